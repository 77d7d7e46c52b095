// A download with "Delete from camera" from the virtual camera's card of raws made from the
// sample photographs (500 and 2,000), through the real program on a real display as a
// photographer runs it: started with the card shown (F4), then, the card filled again, the
// same started with a folder shown (F3), in one session of the program; beside a move of the
// same files, as a move to another file system makes it (each copied, then deleted) and as
// one within a file system does (renamed), all in the same run. Beside each download's time it
// gives the processor time of the display thread and of the process's other threads, and for
// the camera's view the share of the cells on screen that showed their picture as they moved.
//
// The test harness's windows present what they draw for nothing, which hides what a display
// costs: run this one on a display, e.g. with scripts/fresh-xvfb.sh 1280x1024 and
// --benchmark_filter=OnADisplay.

#include "VirtualCard.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FOsBackend.h"
#include "FSdlUiWindow.h"
#include "FStopwatch.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "RawbenchStart.h"

namespace
{

using namespace virtualcard;

// Only a hang takes this long.
constexpr std::chrono::minutes kDisplayStageBound{40};

struct DisplayFigures {
    std::string failed;
    double fromCamera = -1;
    double fromFolder = -1;
    double move = -1;
    double rename = -1;
    // The display thread's processor seconds in each download, and those of the process's
    // other threads (the program's workers, and any the display library starts).
    double cameraDisplay = -1;
    double folderDisplay = -1;
    double cameraOther = -1;
    double folderOther = -1;
    // Of the cells on screen while the camera's view moved, the share that showed a picture.
    double cameraPictures = -1;
};

struct DownloadFigures {
    double display = -1;
    double other = -1;
    double pictures = -1;
};

double ProcessCpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The last minute's load average, as `uptime` shows it first.
double LoadAverage()
{
    double load = -1;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

class DisplaySession
{
public:
    DisplaySession(FGenericUiApp* app, int images, DisplayFigures& figures)
        : m_pApp(app), m_nImages(images), m_figures(figures)
    {
    }

    template <class T>
    T* Object(const char* path) const
    {
        return dynamic_cast<T*>(m_pApp->GetUiRelay(FWideString(path)));
    }
    bool Relay(const char* path, const char* message, void* data = nullptr) const
    {
        FIUiRelay* target = m_pApp->GetUiRelay(FWideString(path));
        return target && target->UiRelayMessage(FWideString(message), data);
    }
    bool Shown(const char* window) const
    {
        FIUiWindow* found = m_pApp->FindUiWindow(FWideString(window));
        return found && found->IsVisible();
    }

    // Runs the program's loop until `until` holds; false, with the stage named, when the
    // bound passed first. Each stage's time goes to standard error.
    bool Stage(const char* name, const std::function<bool()>& until)
    {
        const auto start = std::chrono::steady_clock::now();
        auto told = start;
        while (!until()) {
            if (std::chrono::steady_clock::now() - told > std::chrono::minutes(1)) {
                told = std::chrono::steady_clock::now();
                priTell(name, bench::SecondsSince(start));
            }
            if (std::chrono::steady_clock::now() - start > kDisplayStageBound) {
                m_figures.failed = name;
                std::fprintf(stderr, "%d images, %s: not in %.0f s\n", m_nImages, name,
                             bench::SecondsSince(start));
                return false;
            }
            SdlPumpEvents(10);
        }
        std::fprintf(stderr, "%d images, %s: %.1f s\n", m_nImages, name, bench::SecondsSince(start));
        return true;
    }

    // Download from Camera with "Delete from camera" into `into`, as the dialog's buttons do;
    // answers its seconds from the press of its button to the end of the batch, or -1, and
    // in `figures` the processor seconds meanwhile and what the view showed.
    double DownloadWithDelete(const std::string& into, DownloadFigures& figures)
    {
        auto* dialog = Object<FUiCopyCameraWindow>("DownloadWin.WinMgr");
        auto* progress = Object<FUiProgressWindow>("ProgressWin.WinMgr");
        if (!dialog || !progress || !Relay("MainWin.WinMgr", "Download") ||
            !Stage("the download dialog ready", [&] {
                return Shown("DownloadWin") && !dialog->IsScanning() &&
                       dialog->GetList().GetCount() == m_nImages;
            }))
            return -1;
        FWideString native = WideFromUtf8(into);
        Relay("DownloadWin.DstDir", "SetText", &native);
        // What a click on the button does.
        Relay("DownloadWin.Delete", "Select");
        Relay("DownloadWin.Keep", "Deselect");
        Relay("DownloadWin.WinMgr", "DoDelete");
        auto* view = Object<FUiThumbnails>("MainWin.Thumbs");
        long long onScreen = 0, withPicture = 0;
        const auto start = std::chrono::steady_clock::now();
        const double startCpu = GetThreadCpuSeconds();
        const double startProcess = ProcessCpuSeconds();
        Relay("DownloadWin.WinMgr", "PerformDownload");
        if (!Stage("the download with delete", [&] {
                if (view)
                    CountPictures(*view, onScreen, withPicture);
                return !dialog->IsLooking() && !Shown("DownloadWin") && progress->GetWaitingCount() == 0 &&
                       !progress->IsBatchRunning() && progress->GetState() == FUiProgressWindow::kIdle;
            }))
            return -1;
        const double seconds = bench::SecondsSince(start);
        figures.display = GetThreadCpuSeconds() - startCpu;
        figures.other = ProcessCpuSeconds() - startProcess - figures.display;
        figures.pictures = onScreen > 0 ? double(withPicture) / double(onScreen) : -1;
        int copied = 0;
        std::error_code error;
        for (const auto& file : std::filesystem::directory_iterator(into, error))
            copied += file.is_regular_file() ? 1 : 0;
        if (Shown("ProgressErrWin") || copied != m_nImages) {
            m_figures.failed = "a download's copies";
            return -1;
        }
        return seconds;
    }

private:
    // The view's cells on screen, and those of them with a picture (or the mark of an image
    // that could not be shown), added up at each pass of the loop.
    static void CountPictures(const FUiThumbnails& view, long long& onScreen, long long& withPicture)
    {
        const int first = view.GetFirstRow() * view.GetColumns();
        const int end = std::min(view.GetCellCount(), first + view.GetColumns() * view.GetVisibleRows());
        for (int i = first; i < end; ++i) {
            const ThumbnailCell* cell = view.GetCell(i);
            if (!cell || !cell->entry)
                continue;
            ++onScreen;
            withPicture += cell->entry->m_pThumbnail || !cell->entry->m_usUnreadable.IsEmpty() ? 1 : 0;
        }
    }

    // Where a long stage has got to.
    void priTell(const char* stage, double seconds) const
    {
        auto* browser = Object<FUiMainWindow>("MainWin.WinMgr");
        auto* view = Object<FUiThumbnails>("MainWin.Thumbs");
        auto* progress = Object<FUiProgressWindow>("ProgressWin.WinMgr");
        if (!browser || !view || !progress)
            return;
        std::fprintf(stderr, "  %s: %.0f s, %s%s: %d listed%s, %d shown%s, %d waiting to copy\n", stage,
                     seconds, browser->IsCameraMode() ? "camera " : "",
                     Utf8FromWide(browser->GetDirectoryURL()).c_str(), browser->GetList().GetCount(),
                     browser->GetList().IsReading() ? " (reading)" : "", view->GetCellCount(),
                     ScreenDrawn(*view) ? " (screen drawn)" : "", progress->GetWaitingCount());
    }

    FGenericUiApp* m_pApp;
    int m_nImages;
    DisplayFigures& m_figures;
};

// The session: the program started on `run`/start with the virtual camera of `run`, the
// card of `images` shown and downloaded, filled again, the folder shown and the card
// downloaded, then the same files moved.
void RunSession(const FScopedTempFolder& run, const std::string& samples, int images, DisplayFigures& figures)
{
    const std::string cardImages = run.Join("VirtualCamera/cf/images");
    FScopedTempFolder config, runtime;
    VirtualCamSetRoot(run.Join("VirtualCamera"));
    FScopedEnv configHome("XDG_CONFIG_HOME", config.GetPath());
    // The program runs once per user: a folder of its own keeps it apart from any other.
    FScopedEnv runtimeHome("XDG_RUNTIME_DIR", runtime.GetPath());
    FRawbenchExtras extras;
    extras.running = [&](FGenericUiApp* app) {
        DisplaySession session(app, images, figures);
        auto* camera = session.Object<FUiCameraObject>("Camera");
        auto* browser = session.Object<FUiMainWindow>("MainWin.WinMgr");
        auto* view = session.Object<FUiThumbnails>("MainWin.Thumbs");
        const auto close = [&] {
            if (FIUiWindow* main = app->FindUiWindow(FWideString("MainWin")))
                main->UiRelayMessage(FWideString("InternalClose"), nullptr);
        };
        if (!camera || !browser || !view) {
            figures.failed = "the program's objects";
            return close();
        }
        // F4 once the card's images were counted, as the menu's key does.
        if (!session.Stage("the camera's card counted",
                           [&] {
                               auto* button = session.Object<FUiButton>("MainWin.Camera");
                               return camera->IsConnected() && button &&
                                      button->GetState() != FUiButton::kDisabled;
                           }) ||
            !session.Relay("MainWin.WinMgr", "SelectCamera") || !session.Stage("the card shown", [&] {
                return browser->IsCameraMode() && !browser->GetList().IsReading() &&
                       view->GetCellCount() == images && ScreenDrawn(*view);
            }))
            return close();
        DownloadFigures fromCamera;
        figures.fromCamera = session.DownloadWithDelete(run.Join("from_camera"), fromCamera);
        figures.cameraDisplay = fromCamera.display;
        figures.cameraOther = fromCamera.other;
        figures.cameraPictures = fromCamera.pictures;
        // The card filled again, and F3: the folder the program started on.
        if (figures.fromCamera < 0 || !LinkCard(samples, cardImages, images) ||
            !session.Relay("MainWin.WinMgr", "SelectComputer") || !session.Stage("the folder shown", [&] {
                return !browser->IsCameraMode() && !browser->GetList().IsReading();
            }))
            return close();
        DownloadFigures fromFolder;
        figures.fromFolder = session.DownloadWithDelete(run.Join("from_folder"), fromFolder);
        figures.folderDisplay = fromFolder.display;
        figures.folderOther = fromFolder.other;
        // The same files moved, with the storage the program uses and the disk as busy as
        // the downloads left it.
        if (LinkCard(samples, run.Join("moved_from"), images))
            figures.move = CopyFolder(run.Join("moved_from"), run.Join("moved_to"), true);
        if (LinkCard(samples, run.Join("renamed_from"), images))
            figures.rename = RenameFolder(run.Join("renamed_from"), run.Join("renamed_to"));
        close();
    };
    SetOsBackend(EOsBackend::kDisplay);
    if (RunRawbench(WideFromUtf8(std::string(RB_APP_DIR) + "/Rawbench"), WideFromUtf8(run.Join("start")),
                    &extras) != 0 &&
        figures.failed.empty())
        figures.failed = "the program's start";
    SetOsBackend(EOsBackend::kHeadless);
    VirtualCamSetRoot("");
}

// The session in a process of its own, as a photographer starts the program: it is made to
// run once in a process, and a second start in the same one never finished reading the card.
bool RunSessionApart(const FScopedTempFolder& run, const std::string& samples, int images,
                     DisplayFigures& figures)
{
    int answer[2];
    if (::pipe(answer) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(answer[0]);
        ::close(answer[1]);
        return false;
    }
    if (child == 0) {
        ::close(answer[0]);
        DisplayFigures mine;
        RunSession(run, samples, images, mine);
        char line[640];
        const int length = std::snprintf(
            line, sizeof(line), "%.6f %.6f %.6f %.6f %.6f %.6f %.6f %.6f %.6f %s", mine.fromCamera,
            mine.fromFolder, mine.move, mine.rename, mine.cameraDisplay, mine.folderDisplay, mine.cameraOther,
            mine.folderOther, mine.cameraPictures, mine.failed.c_str());
        const bool told =
            length > 0 && ::write(answer[1], line, size_t(std::min<int>(length, sizeof(line) - 1))) > 0;
        ::_exit(told ? 0 : 1);
    }
    ::close(answer[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::read(answer[0], chunk, sizeof(chunk))) > 0;)
        text.append(chunk, size_t(n));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int used = 0;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %n", &figures.fromCamera,
                    &figures.fromFolder, &figures.move, &figures.rename, &figures.cameraDisplay,
                    &figures.folderDisplay, &figures.cameraOther, &figures.folderOther,
                    &figures.cameraPictures, &used) != 9) {
        figures.failed = "the program's process ended without its figures";
        return false;
    }
    figures.failed = text.substr(size_t(used));
    return true;
}

void BM_DownloadWithDeleteFromEachViewOnADisplay(benchmark::State& state)
{
    const int images = static_cast<int>(state.range(0));
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run it under xvfb-run (scripts/fresh-xvfb.sh)");
        return;
    }
    FScopedTempFolder work;
    const std::string samples = work.Join("samples");
    if (!MakeSamples(samples)) {
        state.SkipWithError("the sample photographs could not be made");
        return;
    }
    for (auto _ : state) {
        FScopedTempFolder run;
        const std::string cardImages = MakeVirtualCamera(run);
        for (const char* made : {"start", "from_camera", "from_folder"})
            std::filesystem::create_directories(run.Join(made));
        if (!LinkCard(samples, cardImages, images)) {
            state.SkipWithError("the card could not be made");
            return;
        }
        const double loadBefore = LoadAverage();
        DisplayFigures figures;
        RunSessionApart(run, samples, images, figures);
        const double loadAfter = LoadAverage();
        if (!figures.failed.empty() || figures.fromCamera <= 0 || figures.fromFolder <= 0) {
            const std::string why = figures.failed.empty() ? "a download" : figures.failed;
            state.SkipWithError(("a run did not finish: " + why).c_str());
            return;
        }
        const double move = figures.move;
        const double rename = figures.rename;
        if (move <= 0 || rename <= 0) {
            state.SkipWithError("the files could not be moved");
            return;
        }
        std::fprintf(
            stderr,
            "%d images, download with delete: from the camera's view %.1f s (%.1f/s, display thread "
            "%.1f s, other threads %.1f s, %.0f%% of the cells on screen with their picture), from a "
            "folder's view %.1f s (%.1f/s, display thread %.1f s, other threads %.1f s), %.2fx; a "
            "move of the same files %.1f s (copied then deleted), %.3f s (renamed); load %.1f to "
            "%.1f\n",
            images, figures.fromCamera, images / figures.fromCamera, figures.cameraDisplay,
            figures.cameraOther, 100 * figures.cameraPictures, figures.fromFolder,
            images / figures.fromFolder, figures.folderDisplay, figures.folderOther,
            figures.fromCamera / figures.fromFolder, move, rename, loadBefore, loadAfter);
        state.SetIterationTime(figures.fromCamera);
        state.counters["camera_view_s"] = figures.fromCamera;
        state.counters["folder_view_s"] = figures.fromFolder;
        state.counters["camera_view_display_cpu_s"] = figures.cameraDisplay;
        state.counters["folder_view_display_cpu_s"] = figures.folderDisplay;
        state.counters["camera_view_other_cpu_s"] = figures.cameraOther;
        state.counters["folder_view_other_cpu_s"] = figures.folderOther;
        state.counters["camera_view_pictures"] = figures.cameraPictures;
        state.counters["x_camera_folder"] = figures.fromCamera / figures.fromFolder;
        state.counters["move_s"] = move;
        state.counters["x_camera_move"] = figures.fromCamera / move;
        state.counters["x_folder_move"] = figures.fromFolder / move;
        state.counters["rename_s"] = rename;
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = loadAfter;
    }
}
BENCHMARK(BM_DownloadWithDeleteFromEachViewOnADisplay)
    ->Arg(500)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
