// A virtual camera's card of 2,000 raws made from the sample photographs, through the real
// program and script with the camera's poll running, beside the same work on a disk folder of
// the same files in the same run: the card listed after F4 beside the folder listed after
// choosing it, the first screen of thumbnails after that, and a download of the card (plain,
// and with "Delete from camera") beside a folder-to-folder copy of the same files.

#include "../support/BesideCopy.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FCopyableFile.h"
#include "FGenericUiWindow.h"
#include "FImageFileListEntry.h"
#include "FScopedTempFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiIpObject.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "SimCameraRig.h"
#include "StorageClassRegistry.h"

namespace
{

constexpr int kCardImages = 2000;

bool ScreenDrawn(const FUiThumbnails& view)
{
    const int screen = std::min(view.GetCellCount(), view.GetColumns() * view.GetVisibleRows());
    if (screen <= 0)
        return false;
    for (int i = 0; i < screen; ++i) {
        const ThumbnailCell* cell = view.GetCell(i);
        if (!cell || !cell->entry || (!cell->entry->m_pThumbnail && cell->entry->m_usUnreadable.IsEmpty()))
            return false;
    }
    return true;
}

FWideString DiskURL(const std::string& native)
{
    FWideString url;
    NativePathToURL(WideFromUtf8(native), url);
    return url;
}

// The sample photographs' raws linked under 2,000 names into `folder`.
bool LinkCard(const std::string& samples, const std::string& folder)
{
    std::filesystem::create_directories(folder);
    const char* photos[] = {"astronaut", "chelsea", "coffee", "rocket"};
    for (int i = 1; i <= kCardImages; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/IMG_%04d.q7f", i);
        const std::string source = samples + "/" + photos[(i - 1) % 4] + ".q7f";
        if (::link(source.c_str(), (folder + name).c_str()) != 0)
            return false;
    }
    return true;
}

struct Figures {
    double listed = -1;
    double screen = -1;
    double download = -1;
    double downloadDelete = -1;
};

// The program from its start on an empty folder; `open` shows the card or the folder.
template <typename Open>
bool Browse(const std::string& start, bool camera, Open open, Figures& figures, const std::string& into,
            const std::string& intoDelete)
{
    FAppHarness harness;
    bool ok = false;
    harness.Start(
        [&](FAppHarness& app) {
            auto* cam = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* view = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            if (!cam || !browser || !view || !dialog || !progress)
                return;
            if (camera && !app.RunUntil(
                              [&] {
                                  auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin.Camera"));
                                  return cam->IsConnected() && button &&
                                         button->GetState() != FUiButton::kDisabled;
                              },
                              100000))
                return;
            const auto start = std::chrono::steady_clock::now();
            open(app);
            if (!app.RunUntil(
                    [&] { return !browser->GetList().IsReading() && view->GetCellCount() == kCardImages; },
                    1000000))
                return;
            figures.listed = bench::SecondsSince(start);
            const auto listed = std::chrono::steady_clock::now();
            if (!app.RunUntil([&] { return ScreenDrawn(*view); }, 1000000))
                return;
            figures.screen = bench::SecondsSince(listed);
            if (!camera) {
                ok = true;
                app.Send("MainWin", "Close");
                return;
            }
            for (const bool withDelete : {false, true}) {
                if (!app.Send("MainWin.WinMgr", "Download") ||
                    !app.RunUntil(
                        [&] { return app.Window("DownloadWin")->IsVisible() && !dialog->IsScanning(); },
                        1000000))
                    return;
                FWideString native = WideFromUtf8(withDelete ? intoDelete : into);
                app.Send("DownloadWin.DstDir", "SetText", &native);
                if (withDelete)
                    app.Click("DownloadWin.Delete");
                const auto begun = std::chrono::steady_clock::now();
                app.Click("DownloadWin.OK");
                if (!app.RunUntil(
                        [&] {
                            return !dialog->IsLooking() && progress->GetWaitingCount() == 0 &&
                                   !progress->IsBatchRunning() &&
                                   progress->GetState() == FUiProgressWindow::kIdle;
                        },
                        10000000))
                    return;
                (withDelete ? figures.downloadDelete : figures.download) = bench::SecondsSince(begun);
            }
            ok = true;
            app.Send("MainWin", "Close");
        },
        start);
    return ok;
}

// The folder-to-folder copy of the same files, chunked as the bridge copies; with `remove`
// each source goes once copied.
double CopyFolder(const std::string& from, const std::string& to, bool remove)
{
    std::filesystem::create_directories(to);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : std::filesystem::directory_iterator(from)) {
        const std::string name = file.path().filename().string();
        FIFile* source = OpenFileURL(DiskURL(file.path().string()), kFileRead);
        auto* copyable = dynamic_cast<FCopyableFile*>(source);
        int total = 0;
        if (!copyable || !copyable->BeginCopy(DiskURL(to + "/" + name), &total, FUiIpObject::kCopyChunk))
            return -1;
        while (copyable->CopyChunk(FUiIpObject::kCopyChunk) > 0) {
        }
        copyable->EndCopy();
        source->Release();
        if (remove)
            DeleteFileURL(DiskURL(file.path().string()));
    }
    return bench::SecondsSince(start);
}

void BM_VirtualCardOf2000BesideAFolder(benchmark::State& state)
{
    FScopedTempFolder work;
    const std::string samples = work.Join("samples");
    if (std::system((std::string(RB_MAKE_SAMPLES) + " '" + samples + "' >/dev/null").c_str()) != 0 ||
        !std::filesystem::exists(samples + "/astronaut.q7f")) {
        state.SkipWithError("the sample photographs could not be made");
        return;
    }
    RegisterProcessCameraClass();
    for (auto _ : state) {
        FScopedTempFolder run;
        const std::string card = run.Join("VirtualCamera");
        const std::string folder = run.Join("folder");
        const std::string folderDelete = run.Join("folder_delete");
        std::filesystem::create_directories(card + "/dev");
        std::filesystem::create_directories(run.Join("start"));
        run.WriteFile("VirtualCamera/Connected", "");
        const SimCamera::Bytes words = SimCameraRig::Words({64u << 20, 32u << 20});
        run.WriteFile("VirtualCamera/dev/CF", std::string(words.begin(), words.end()));
        if (!LinkCard(samples, card + "/cf/images") || !LinkCard(samples, folder) ||
            !LinkCard(samples, folderDelete)) {
            state.SkipWithError("the card could not be made");
            return;
        }
        VirtualCamSetRoot(card);
        Figures camera, disk;
        const uint64_t listingsBefore = VirtualCamListingsMade();
        const bool cameraOk = Browse(
            run.Join("start"), true, [](FAppHarness& app) { app.Key("MainWin", EOsKey::kFunction, 4); },
            camera, run.Join("download"), run.Join("download_delete"));
        const uint64_t listings = VirtualCamListingsMade() - listingsBefore;
        VirtualCamSetRoot("");
        const FWideString folderURL = DiskURL(folder);
        const bool diskOk = Browse(
            run.Join("start"), false,
            [&](FAppHarness& app) {
                FWideString url = folderURL;
                app.Send("MainWin.WinMgr", "DirSelected", &url);
            },
            disk, std::string(), std::string());
        const double copy = CopyFolder(folder, run.Join("copy"), false);
        const double move = CopyFolder(folderDelete, run.Join("move"), true);
        if (!cameraOk || !diskOk || copy <= 0 || move <= 0) {
            state.SkipWithError("a run did not finish");
            return;
        }
        state.SetIterationTime(camera.listed + camera.screen);
        state.counters["card_listed_s"] = camera.listed;
        state.counters["folder_listed_s"] = disk.listed;
        state.counters["x_listed"] = camera.listed / disk.listed;
        state.counters["card_screen_s"] = camera.screen;
        state.counters["folder_screen_s"] = disk.screen;
        state.counters["x_screen"] = camera.screen / disk.screen;
        state.counters["download_per_s"] = kCardImages / camera.download;
        state.counters["copy_per_s"] = kCardImages / copy;
        state.counters["x_download"] = camera.download / copy;
        state.counters["download_delete_per_s"] = kCardImages / camera.downloadDelete;
        state.counters["move_per_s"] = kCardImages / move;
        state.counters["x_download_delete"] = camera.downloadDelete / move;
        state.counters["card_listings"] = static_cast<double>(listings);
    }
}
BENCHMARK(BM_VirtualCardOf2000BesideAFolder)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
