// A virtual camera's card of raws made from the sample photographs (2,000; fewer to see how a
// slow reading grows), through the real program and script with the camera's poll running and
// the windows' clock kept at the wall clock's pace, as on a desktop, beside the same work on a
// disk folder of the same files in the same run: the card listed after F4 beside the folder
// listed after choosing it, the first screen of thumbnails after that, and a download of the
// card (plain, and with "Delete from camera") beside a folder-to-folder copy (and move) of the
// same files.

#include "../support/BesideCopy.h"
#include "VirtualCard.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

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

using namespace virtualcard;

// Each stage of the run ends within this, or the run is reported as not finished.
constexpr std::chrono::minutes kStageBound{40};

// Ticks the windows at the pace of the wall clock (10 ms a tick) until `until` holds; false
// when the bound passed first.
bool RunPaced(FAppHarness& app, const std::function<bool()>& until, const std::function<void()>& tell)
{
    const auto start = std::chrono::steady_clock::now();
    auto told = start;
    for (int ticks = 0; !until(); ++ticks) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > kStageBound)
            return false;
        if (now - told > std::chrono::minutes(1)) {
            told = now;
            tell();
        }
        app.RunTicks(1);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * (ticks + 1));
    }
    return true;
}

struct Figures {
    // The stage that did not finish, if one did not.
    std::string failed;
    double listed = -1;
    double screen = -1;
    double download = -1;
    double downloadDelete = -1;
    double copy = -1;
    double move = -1;
};

// The program from its start on an empty folder; `open` shows the card or the folder. For the
// card, `into` and `intoDelete` are the downloads' destinations, and `sources` the folders of
// the same files copied and moved beside them.
template <typename Open>
bool Browse(const std::string& start, bool camera, int images, Open open, Figures& figures,
            const std::string& into, const std::string& intoDelete,
            const std::pair<std::string, std::string>& sources)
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
            const auto stage = [&](const char* name, const std::function<bool()>& until) {
                const auto begun = std::chrono::steady_clock::now();
                const auto tell = [&] {
                    std::fprintf(stderr, "  %s: %.0f s, %s: %d listed%s, %d waiting to copy\n", name,
                                 bench::SecondsSince(begun), Utf8FromWide(browser->GetDirectoryURL()).c_str(),
                                 view->GetCellCount(), browser->GetList().IsReading() ? " (reading)" : "",
                                 progress->GetWaitingCount());
                };
                if (RunPaced(app, until, tell)) {
                    std::fprintf(stderr, "%s %s: %.1f s\n", camera ? "card" : "folder", name,
                                 bench::SecondsSince(begun));
                    return true;
                }
                figures.failed = name;
                return false;
            };
            if (!cam || !browser || !view || !dialog || !progress) {
                figures.failed = "the program's objects";
                return;
            }
            // The folder it starts on is shown first; what is opened is timed from there.
            if (!stage("the start folder shown", [&] {
                    return !browser->GetDirectoryURL().IsEmpty() && !browser->GetList().IsReading();
                }))
                return;
            if (camera && !stage("the camera's card counted", [&] {
                    auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin.Camera"));
                    return cam->IsConnected() && button && button->GetState() != FUiButton::kDisabled;
                }))
                return;
            const auto start = std::chrono::steady_clock::now();
            open(app);
            if (!stage("listed", [&] {
                    return (camera ? browser->IsCameraMode() : !browser->GetDirectoryURL().IsEmpty()) &&
                           !browser->GetList().IsReading() && view->GetCellCount() == images;
                }))
                return;
            figures.listed = bench::SecondsSince(start);
            const auto listed = std::chrono::steady_clock::now();
            if (!stage("the first screen drawn", [&] { return ScreenDrawn(*view); }))
                return;
            figures.screen = bench::SecondsSince(listed);
            if (!camera) {
                ok = true;
                app.Send("MainWin", "Close");
                return;
            }
            for (const bool withDelete : {false, true}) {
                if (!app.Send("MainWin.WinMgr", "Download") || !stage("the download dialog ready", [&] {
                        return app.Window("DownloadWin")->IsVisible() && !dialog->IsScanning();
                    }))
                    return;
                if (dialog->GetList().GetCount() != images) {
                    figures.failed = "the download dialog's list";
                    return;
                }
                FWideString native = WideFromUtf8(withDelete ? intoDelete : into);
                app.Send("DownloadWin.DstDir", "SetText", &native);
                if (withDelete)
                    app.Click("DownloadWin.Delete");
                // The folder-to-folder copy (or move) of the same files just before, with the
                // storage classes the program uses and the disk as busy as it leaves it.
                (withDelete ? figures.move : figures.copy) =
                    withDelete ? CopyFolder(sources.second, sources.second + "_moved", true)
                               : CopyFolder(sources.first, sources.first + "_copied", false);
                const auto begun = std::chrono::steady_clock::now();
                app.Click("DownloadWin.OK");
                if (!stage(withDelete ? "the download with delete" : "the download", [&] {
                        return !dialog->IsLooking() && !app.Window("DownloadWin")->IsVisible() &&
                               progress->GetWaitingCount() == 0 && !progress->IsBatchRunning() &&
                               progress->GetState() == FUiProgressWindow::kIdle;
                    }))
                    return;
                (withDelete ? figures.downloadDelete : figures.download) = bench::SecondsSince(begun);
                if (app.Window("ProgressErrWin")->IsVisible()) {
                    figures.failed = "a download reported errors";
                    return;
                }
                std::error_code error;
                int copied = 0;
                for (const auto& file :
                     std::filesystem::directory_iterator(withDelete ? intoDelete : into, error))
                    copied += file.is_regular_file() ? 1 : 0;
                if (copied != images) {
                    figures.failed = "a download's copies";
                    return;
                }
            }
            ok = true;
            app.Send("MainWin", "Close");
        },
        start);
    return ok;
}

void BM_VirtualCardBesideAFolder(benchmark::State& state)
{
    const int images = static_cast<int>(state.range(0));
    FScopedTempFolder work;
    const std::string samples = work.Join("samples");
    if (!MakeSamples(samples)) {
        state.SkipWithError("the sample photographs could not be made");
        return;
    }
    RegisterProcessCameraClass();
    for (auto _ : state) {
        FScopedTempFolder run;
        const std::string card = run.Join("VirtualCamera");
        const std::string folder = run.Join("folder");
        const std::string folderDelete = run.Join("folder_delete");
        const std::string cardImages = MakeVirtualCamera(run);
        for (const char* made : {"start", "download", "download_delete"})
            std::filesystem::create_directories(run.Join(made));
        if (!LinkCard(samples, cardImages, images) || !LinkCard(samples, folder, images) ||
            !LinkCard(samples, folderDelete, images)) {
            state.SkipWithError("the card could not be made");
            return;
        }
        // The folder first, the card after it: each run of the program starts as the last ended.
        Figures camera, disk;
        const FWideString folderURL = DiskURL(folder);
        const bool diskOk = Browse(run.Join("start"), false, images,
                                   [&](FAppHarness& app) {
                                       FWideString url = folderURL;
                                       app.Send("MainWin.Folders", "SelectDir", &url);
                                   },
                                   disk, std::string(), std::string(), {});
        VirtualCamSetRoot(card);
        const uint64_t listingsBefore = VirtualCamListingsMade();
        const bool cameraOk =
            diskOk && Browse(run.Join("start"), true, images,
                             [](FAppHarness& app) { app.Key("MainWin", EOsKey::kFunction, 4); }, camera,
                             run.Join("download"), run.Join("download_delete"), {folder, folderDelete});
        const uint64_t listings = VirtualCamListingsMade() - listingsBefore;
        VirtualCamSetRoot("");
        const double copy = camera.copy;
        const double move = camera.move;
        if (!cameraOk || !diskOk || copy <= 0 || move <= 0) {
            const std::string why = !camera.failed.empty() ? "the card: " + camera.failed
                                    : !disk.failed.empty() ? "the folder: " + disk.failed
                                                           : std::string("the folder's copy");
            std::fprintf(stderr, "not finished: %s (card listed in %.1f s, screen %.1f s)\n", why.c_str(),
                         camera.listed, camera.screen);
            state.SkipWithError(("a run did not finish: " + why).c_str());
            return;
        }
        state.SetIterationTime(camera.listed + camera.screen);
        state.counters["card_listed_s"] = camera.listed;
        state.counters["folder_listed_s"] = disk.listed;
        state.counters["x_listed"] = camera.listed / disk.listed;
        state.counters["card_screen_s"] = camera.screen;
        state.counters["folder_screen_s"] = disk.screen;
        state.counters["x_screen"] = camera.screen / disk.screen;
        state.counters["download_per_s"] = images / camera.download;
        state.counters["copy_per_s"] = images / copy;
        state.counters["x_download"] = camera.download / copy;
        state.counters["download_delete_per_s"] = images / camera.downloadDelete;
        state.counters["move_per_s"] = images / move;
        state.counters["x_download_delete"] = camera.downloadDelete / move;
        state.counters["card_listings"] = static_cast<double>(listings);
    }
}
BENCHMARK(BM_VirtualCardBesideAFolder)
    ->Arg(200)
    ->Arg(500)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
