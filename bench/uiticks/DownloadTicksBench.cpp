// The longest tick of the whole program while it downloads 200 images from a simulated
// camera that stops answering for 8 s halfway through, keeping them on the camera or
// removing each once copied, beside the same program's idle ticks in the same run. The
// camera's stall is real time; the program ticks every 10 ms.

#include "../support/BesideCopy.h"
#include "../support/TickFigures.h"
#include "UiTicksPhotos.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FScopedTempFolder.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiProgressWindow.h"
#include "PhotoCapture.h"
#include "SimCamera.h"
#include "SimCameraRig.h"

namespace
{

// The stall begins at half this count. It must stay at or below 256, as one byte of each raw's id
// tells the images apart.
constexpr int kImages = 200;
constexpr auto kStall = std::chrono::seconds(8);

// Raws as the camera writes them: a photograph's JPEG preview and 256 KiB standing for the
// sensor data.
bool CardImages(std::vector<SimCamera::Bytes>& images, std::string& why)
{
    std::vector<rawtest::Bytes> previews;
    // Eight pictures are made and shared out by i % 8, so images 0, 8 and 16 have the same
    // preview; making 200 would only lengthen the setup.
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> rgb;
        if (!bench::MakePhotoPicture(480, 320, uint32_t(i + 11), rgb, why))
            return false;
        previews.push_back(bench::JpegOf(rgb, 480, 320));
    }
    rawtest::Bytes bulk(256 << 10);
    // The low byte of i * 131 repeats every 256 bytes (0, 131, 6 and so on), and i >> 11 shifts
    // that pattern by one after every 2048 bytes, so the blocks are not all alike.
    for (size_t i = 0; i < bulk.size(); ++i)
        bulk[i] = uint8_t(i * 131 + (i >> 11));
    for (int i = 0; i < kImages; ++i) {
        rawtest::BribFileBuilder file;
        file.GetHeader().columns = 2640;
        file.GetHeader().rows = 1760;
        file.GetHeader().uniqueId.fill(0x3C);
        // Images 0 to 199 each get their own first byte over a common filler, so no two raws share
        // an id.
        file.GetHeader().uniqueId[0] = uint8_t(i);
        rawtest::ImageSection preview;
        preview.imageType = 2;
        preview.pixelFormat = 18;
        // These must match the size the previews were made with above.
        preview.columns = 480;
        preview.rows = 320;
        preview.payload = previews[size_t(i % 8)];
        file.Top().AddImage(preview);
        file.Top().AddSection("BULK", bulk);
        const rawtest::Bytes bytes = file.Build();
        images.emplace_back(bytes.begin(), bytes.end());
    }
    return true;
}

// The rig's camera with the card's images, plugged in.
struct PluggedCamera : SimCameraRig {
    // The files are added before Plug, so the card is already full when the program meets the
    // camera.
    explicit PluggedCamera(const std::vector<SimCamera::Bytes>& images)
    {
        for (int i = 0; i < kImages; ++i)
            camera.AddFile(NameOf(i), images[size_t(i)]);
        Plug();
    }
    static std::string NameOf(int i)
    {
        char name[48];
        // Numbers on the card start at 1: image 0 is IMG_0001 and image 199 is IMG_0200.
        // ImagesLeft asks by the same names, so both follow a change here.
        std::snprintf(name, sizeof(name), "/cf/images/IMG_%04d.q7f", i + 1);
        return name;
    }
    int ImagesLeft() const
    {
        int n = 0;
        for (int i = 0; i < kImages; ++i)
            n += camera.HasFile(NameOf(i));
        return n;
    }
};

// Looks at the folder itself, not below it, and counts names ending in exactly ".q7f", so a file
// under another extension is not taken for a finished copy. A folder that cannot be opened throws.
int FilesIn(const std::string& folder)
{
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(folder))
        n += f.path().extension() == ".q7f";
    return n;
}

// The card's images are built once, while each iteration gets a new camera, destination and
// program. A run lists the card, measures idle ticks, starts the download, stalls the camera at
// half the files, releases it and ticks on to the end.
void DownloadWhileTheCameraStalls(benchmark::State& state, bool deleteFromCamera)
{
    std::vector<SimCamera::Bytes> images;
    std::string why;
    if (!CardImages(images, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        // Locals are destroyed in reverse order, so the harness goes before the folder and the
        // camera its program was using.
        PluggedCamera plugged(images);
        FScopedTempFolder destination;
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
            auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            if (!camera || !dialog || !progress) {
                state.SkipWithError("no camera, download or progress window");
                return;
            }
            // Its answers come in real time while the harness's ticks take none: each tick waits
            // for the camera's calls first.
            bench::Ticks unused;
            const bool connected = bench::TickUntil(
                unused,
                [&] {
                    app.WaitFor([&] { return camera->AreCallsEnded(); }, 0);
                    return camera->IsConnected() && camera->GetCardUsed() > 0;
                },
                200);
            // The order matters: Download is sent once the camera is connected, and the listing is
            // waited for once the message was taken.
            if (!connected || !app.Send("MainWin.WinMgr", "Download") ||
                !bench::TickUntil(
                    unused, [&] { return !dialog->IsScanning(); }, 100000)) {
                state.SkipWithError("the card was not listed");
                return;
            }
            // Idle ticks are measured with the card listed and no download begun, so that neither
            // adds to the reference.
            const bench::Ticks idle = bench::IdleTicks();
            FWideString native = WideFromUtf8(destination.GetPath());
            app.Send("DownloadWin.DstDir", "SetText", &native);
            const auto done = [&] {
                return progress->GetWaitingCount() == 0 && !progress->IsBatchRunning() &&
                       progress->GetState() == FUiProgressWindow::kIdle;
            };
            bench::Ticks work;
            const auto start = std::chrono::steady_clock::now();
            // Paced as the program's timer paces it, so that the camera's real time passes.
            const auto pacedTick = [&] {
                // The next time is set before the tick: a tick of 3 ms is followed by 7 ms of
                // sleep, one of 25 ms by none. Lost time is not caught up with a burst of ticks.
                const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
                bench::Tick(work);
                std::this_thread::sleep_until(next);
            };
            // Delete has to be clicked before OK, which starts the download. When the images are
            // to be kept, its button is left alone.
            if ((deleteFromCamera && !app.Click("DownloadWin.Delete")) || !app.Click("DownloadWin.OK")) {
                state.SkipWithError("no Download or Delete button");
                return;
            }
            // The stall waits for 100 files in the destination, or for a download that ended
            // sooner. The folder is read between ticks, so the reading is not counted in their
            // figures.
            while (FilesIn(destination.GetPath()) < kImages / 2 && !done())
                pacedTick();
            plugged.camera.Stall();
            const auto stallEnd = std::chrono::steady_clock::now() + kStall;
            // Ticking goes on for the whole stall, as a tick held up by the silent camera is what
            // this looks for; at 10 ms each, that is at most about 800 ticks.
            while (std::chrono::steady_clock::now() < stallEnd)
                pacedTick();
            plugged.camera.Release();
            // The limit turns a download that never ends into an error: 200000 ticks of at least
            // 10 ms are over half an hour.
            for (int i = 0; i < 200000 && !done(); ++i)
                pacedTick();
            // This time holds the 8 s stall and the sleeps between ticks, so it tells little about
            // copying speed; the tick figures are the result to read.
            state.SetIterationTime(bench::SecondsSince(start));
            if (!done()) {
                state.SkipWithError("the download did not end");
                return;
            }
            bench::ReportTicks(state, work, idle);
            state.counters["copied"] = FilesIn(destination.GetPath());
            state.counters["stalled_calls"] = plugged.camera.StalledCalls();
            state.counters["left_on_camera"] = plugged.ImagesLeft();
            app.Send("MainWin", "Close");
        });
    }
}

void BM_Download200WhileTheCameraStalls8s(benchmark::State& state)
{
    DownloadWhileTheCameraStalls(state, false);
}
// One iteration, as each takes more than the 8 s of the stall in real time.
BENCHMARK(BM_Download200WhileTheCameraStalls8s)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Download200AndDeleteWhileTheCameraStalls8s(benchmark::State& state)
{
    DownloadWhileTheCameraStalls(state, true);
}
BENCHMARK(BM_Download200AndDeleteWhileTheCameraStalls8s)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
