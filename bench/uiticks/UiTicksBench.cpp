// The longest single tick of the whole program, started by the harness on its real script
// and ticked as its timer would (every 10 ms), while a photographer works: opening a folder
// of 10,000 raws, stepping through images in the review window, dragging an adjustment
// slider there (a new value each tick) and saving 20 images in one batch. Each figure stands
// beside the ticks of the same program idle in the same run ("idle_*"), so the ratio means
// something on a busy machine. The review figures also give open-to-first-picture and
// step-to-next-picture times (goal: 150 ms each) and the slider's last value to the screen
// beside the engine developing that value alone (goal: 1.3 times).

#include "../support/BesideCopy.h"
#include "../support/HarnessTick.h"
#include "../support/TickFigures.h"
#include "UiTicksPhotos.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BribFileBuilder.h"
#include "DevelopDriver.h"
#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FIPEngineService.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FJPEGLineWriter.h"
#include "FOsKeyInput.h"
#include "FPixmap.h"
#include "FStopwatch.h"
#include "FSyntheticCapture.h"
#include "FTempDiskFolder.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiReviewWindow.h"
#include "FUiThumbnails.h"
#include "PhotoCapture.h"
#include "StorageClassRegistry.h"

namespace bench
{

rawtest::Bytes JpegOf(const std::vector<uint8_t>& rgb, int cols, int rows)
{
    std::vector<uint8_t> memory;
    FJPEGLineWriter writer(&memory, 9, false);
    writer.SetDimensions(cols, rows, FPixmap::PIXEL_24_RGB);
    for (int y = 0; y < rows; ++y)
        writer.WriteLine(const_cast<uint8_t*>(rgb.data() + size_t(y) * size_t(cols) * 3),
                         FPixmap::PIXEL_24_RGB);
    writer.Finish();
    return rawtest::Bytes(memory.begin(), memory.end());
}

bool WriteBrowsingRaws(FTempDiskFolder& folder, int count, std::string& why)
{
    constexpr int kPreviews = 64;
    std::vector<rawtest::Bytes> previews;
    for (int i = 0; i < kPreviews; ++i) {
        std::vector<uint8_t> rgb;
        if (!MakePhotoPicture(480, 320, uint32_t(i + 1), rgb, why))
            return false;
        previews.push_back(JpegOf(rgb, 480, 320));
    }
    for (int i = 0; i < count; ++i) {
        rawtest::BribFileBuilder file;
        file.GetHeader().columns = 2640;
        file.GetHeader().rows = 1760;
        file.GetHeader().uniqueId.fill(0x5A);
        file.GetHeader().uniqueId[0] = uint8_t(i);
        file.GetHeader().uniqueId[1] = uint8_t(i >> 8);
        rawtest::ImageSection section;
        section.imageType = 2;
        section.pixelFormat = 18;
        section.columns = 480;
        section.rows = 320;
        section.payload = previews[size_t(i % kPreviews)];
        file.Top().AddImage(section);
        const rawtest::Bytes bytes = file.Build();
        char name[32];
        std::snprintf(name, sizeof(name), "IMG_%05d.q7f", i);
        if (!folder.WriteFile(name, std::string(bytes.begin(), bytes.end()))) {
            why = std::string("could not write ") + name;
            return false;
        }
    }
    return true;
}

const FTempDiskFolder* BrowsingRawsFolder(int count, std::string& why)
{
    // Removed at exit: the folders hold up to a gigabyte of raws.
    static std::map<int, std::unique_ptr<FTempDiskFolder>> made;
    static std::map<int, std::string> failures;
    std::unique_ptr<FTempDiskFolder>& folder = made[count];
    std::string& failure = failures[count];
    if (!folder && failure.empty()) {
        folder = std::make_unique<FTempDiskFolder>();
        if (!WriteBrowsingRaws(*folder, count, failure))
            folder.reset();
    }
    why = failure;
    return folder.get();
}

} // namespace bench

namespace
{

using bench::JpegOf;
using Clock = std::chrono::steady_clock;

using bench::IdleTicks;
using bench::Tick;
using bench::Ticks;
using bench::TickUntil;

constexpr auto& Report = bench::ReportTicks;

int Count(const FAppHarness& app, const std::string& event)
{
    int n = 0;
    for (const std::string& line : app.Log())
        n += line == event;
    return n;
}

// A click handled as the loop handles it, timed as one more tick.
bool TimedClick(const FAppHarness& app, const std::string& path, Ticks& ticks)
{
    const bench::ThreadTimer timer;
    const bool clicked = app.Click(path);
    ticks.Add(timer.Elapsed());
    return clicked;
}

// ---- A folder of 10,000 raws ----

constexpr int kFolderFiles = 10000;
void BM_OpenFolderOf10000Raws(benchmark::State& state)
{
    std::string why;
    const FTempDiskFolder* folder = bench::BrowsingRawsFolder(kFolderFiles, why);
    if (!folder) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* view = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            if (!browser || !view) {
                state.SkipWithError("no browser");
                return;
            }
            const Ticks idle = IdleTicks();
            FWideString url = folder->GetUrl();
            const auto start = Clock::now();
            app.Send("MainWin.WinMgr", "DirSelected", &url);
            const double command = bench::SecondsSince(start);
            Ticks reading;
            const bool listed = TickUntil(
                reading, [&] { return !browser->GetList().IsReading(); }, 1000000);
            const double listedAt = bench::SecondsSince(start);
            // Then the thumbnails, as far as a minute of them.
            Ticks thumbnails;
            TickUntil(
                thumbnails, [&] { return !browser->GetList().HasQueuedThumbnails(); }, 6000);
            const double seconds = bench::SecondsSince(start);
            if (!listed || browser->GetList().GetCount() != kFolderFiles) {
                state.SkipWithError("the folder was not listed whole");
                return;
            }
            Ticks all = reading;
            all.Append(thumbnails);
            Report(state, all, idle);
            state.counters["command_ms"] = command * 1e3;
            state.counters["max_read_tick_ms"] = reading.Max() * 1e3;
            state.counters["listed_ms"] = listedAt * 1e3;
            state.counters["cells"] = view->GetCellCount();
            state.counters["thumbnails_left"] = browser->GetList().GetQueuedThumbnailCount();
            // The view's own part of the tick that shows the folder: its cells made again for
            // the whole list, the old ones put aside. Shown several times, as one time is at
            // the mercy of the machine's load.
            Ticks shows, after;
            for (int i = 0; i < 15; ++i) {
                const auto shown = Clock::now();
                app.Send("MainWin.Thumbs", "NewThumbnailList", &browser->GetList());
                shows.seconds.push_back(bench::SecondsSince(shown));
                Tick(after);
            }
            state.counters["view_list_min_ms"] = shows.Percentile(0) * 1e3;
            state.counters["view_list_p50_ms"] = shows.Percentile(50) * 1e3;
            state.SetIterationTime(seconds);
            app.Send("MainWin", "Close");
        });
    }
}
BENCHMARK(BM_OpenFolderOf10000Raws)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The review window ----

constexpr int kCols = 2640;
constexpr int kRows = 1760;
constexpr int kReviewImages = 6;

// A developable raw of the photograph capture at the camera's size, its sensor data and
// JPEG previews of the given widths, written into the folder.
void WritePhotoRaw(FTempDiskFolder& folder, const char* name, uint32_t seed, const FSyntheticCapture& capture,
                   std::vector<int> previewCols, int cols = kCols, int rows = kRows)
{
    developtest::DevelopableRawOptions options;
    options.cols = cols;
    options.rows = rows;
    // Another seed gives another unique id, so no result of another file is reused.
    options.seed = seed;
    options.capture = &capture;
    options.jpegPreviews = true;
    options.previewCols = std::move(previewCols);
    const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
    folder.WriteFile(name, std::string(bytes.begin(), bytes.end()));
}

// Developable raws of photographs at the camera's size, written once.
const FTempDiskFolder* ReviewRaws(int count, std::string& why)
{
    // Removed at exit: the folders hold a gigabyte of raws.
    static std::unique_ptr<FTempDiskFolder> made;
    static int madeCount = 0;
    static std::string failure;
    if (madeCount >= count || !failure.empty()) {
        why = failure;
        return made.get();
    }
    if (!made)
        made = std::make_unique<FTempDiskFolder>();
    for (int i = madeCount; i < count; ++i) {
        FSyntheticCapture capture;
        if (!bench::MakePhotoCapture(kCols, kRows, uint32_t(100 + i), capture, failure)) {
            why = failure;
            return nullptr;
        }
        char name[32];
        std::snprintf(name, sizeof(name), "DSC_%04d.q7f", i);
        WritePhotoRaw(*made, name, uint32_t(100 + i), capture, {kCols / 2, kCols / 8});
    }
    madeCount = count;
    return made.get();
}

// Waits for the browser to list the program's folder and watches the review window's
// pictures; answers false (with the reason in `why`) when it cannot.
bool OpenReview(FAppHarness& app, std::string& why)
{
    auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
    if (!browser || !app.Watch("ReviewWin.WinMgr", "ON_DISPLAY_IMAGE") ||
        !app.Watch("ReviewWin.WinMgr", "ON_DISPLAY_HISTOGRAM")) {
        why = "no review window";
        return false;
    }
    Ticks unused;
    if (!TickUntil(
            unused, [&] { return !browser->GetList().IsReading() && browser->GetList().GetCount() > 0; },
            100000)) {
        why = "the folder was not listed";
        return false;
    }
    return true;
}

// Ticks until a picture (the event) newer than `before` is on screen; answers the seconds
// from `start`, or a negative number when none came.
double UntilShown(FAppHarness& app, Ticks& ticks, const char* event, int before, Clock::time_point start)
{
    if (!TickUntil(
            ticks, [&] { return Count(app, event) > before; }, 100000))
        return -1.0;
    return bench::SecondsSince(start);
}

void BM_ReviewStepThroughImages(benchmark::State& state)
{
    std::string why;
    const FTempDiskFolder* folder = ReviewRaws(kReviewImages, why);
    if (!folder) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        FAppHarness harness;
        harness.Start(
            [&](FAppHarness& app) {
                auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
                if (!review || !OpenReview(app, why)) {
                    state.SkipWithError(why.empty() ? "no review window" : why.c_str());
                    return;
                }
                const Ticks idle = IdleTicks();
                Ticks work;
                const auto openStart = Clock::now();
                app.Send("MainWin.WinMgr", "ReviewImages");
                const double openFirst = UntilShown(app, work, "ON_DISPLAY_IMAGE", 0, openStart);
                const double openDeveloped = UntilShown(app, work, "ON_DISPLAY_HISTOGRAM", 0, openStart);
                TickUntil(
                    work, [&] { return review->IsIdle(); }, 100000);
                double worstStepFirst = 0.0, worstStepDeveloped = 0.0, bestStepFirst = 1e9;
                const auto all = Clock::now();
                for (int i = 1; i < kReviewImages; ++i) {
                    const int shown = Count(app, "ON_DISPLAY_IMAGE");
                    const int developed = Count(app, "ON_DISPLAY_HISTOGRAM");
                    const auto start = Clock::now();
                    app.Send("ReviewWin.WinMgr", "GotoNextImage");
                    const double first = UntilShown(app, work, "ON_DISPLAY_IMAGE", shown, start);
                    const double done = UntilShown(app, work, "ON_DISPLAY_HISTOGRAM", developed, start);
                    if (first < 0 || done < 0) {
                        state.SkipWithError("a step showed nothing");
                        return;
                    }
                    worstStepFirst = std::max(worstStepFirst, first);
                    bestStepFirst = std::min(bestStepFirst, first);
                    worstStepDeveloped = std::max(worstStepDeveloped, done);
                    TickUntil(
                        work, [&] { return review->IsIdle(); }, 100000);
                }
                state.SetIterationTime(bench::SecondsSince(all));
                Report(state, work, idle);
                state.counters["open_first_picture_ms"] = openFirst * 1e3;
                state.counters["open_developed_ms"] = openDeveloped * 1e3;
                state.counters["step_first_picture_worst_ms"] = worstStepFirst * 1e3;
                state.counters["step_first_picture_best_ms"] = bestStepFirst * 1e3;
                state.counters["step_developed_worst_ms"] = worstStepDeveloped * 1e3;
                app.Send("MainWin", "Close");
            },
            folder->GetPath());
    }
}
BENCHMARK(BM_ReviewStepThroughImages)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The engine alone developing the review window's image at its fitted size with one
// exposure: the reference of the slider's time to the screen.
double EngineDevelops(const FWideString& file, int cols, int rows, double exposure,
                      const ProcessingSettings& s)
{
    FIPManagerRequest request;
    developtest::PrepareProcessed(request, file, cols, rows, kDisplay);
    FIPJob job = JobOfRecord(request);
    const int space = job.settings.ColorSpace;
    job.settings = s;
    job.settings.Exposure = exposure;
    job.settings.ColorSpace = space;
    FIPEngineService* service = GetIPEngineService();
    if (service == nullptr)
        return 0.0;
    const auto start = Clock::now();
    const FIPJobResult result = service->Run(std::move(job));
    const double seconds = bench::SecondsSince(start);
    // A reference that failed would make any window look slow.
    if (!result.Completed()) {
        std::fprintf(stderr, "the engine's own development failed: error %d\n", result.error);
        return -1.0;
    }
    return seconds;
}

void BM_ReviewDragExposureSlider(benchmark::State& state)
{
    constexpr int kDragTicks = 60;
    std::string why;
    const FTempDiskFolder* folder = ReviewRaws(1, why);
    if (!folder) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        FAppHarness harness;
        harness.Start(
            [&](FAppHarness& app) {
                auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
                if (!review || !OpenReview(app, why)) {
                    state.SkipWithError(why.empty() ? "no review window" : why.c_str());
                    return;
                }
                const Ticks idle = IdleTicks();
                Ticks unused;
                app.Send("MainWin.WinMgr", "ReviewImages");
                UntilShown(app, unused, "ON_DISPLAY_HISTOGRAM", 0, Clock::now());
                TickUntil(
                    unused, [&] { return review->IsIdle(); }, 100000);
                app.Send("ReviewWin.WinMgr", "ManualAdjust");
                TickUntil(
                    unused, [&] { return review->IsIdle(); }, 100000);
                const int fitW = review->GetFittedWidth(), fitH = review->GetFittedHeight();

                // The drag: a new value on every tick, as a slider under the pointer sends.
                Ticks drag;
                double exposure = 0.0;
                const auto dragStart = Clock::now();
                for (int i = 0; i < kDragTicks; ++i) {
                    exposure += 0.02;
                    const bench::ThreadTimer timer;
                    app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure);
                    bench::TickTime sent = timer.Elapsed();
                    sent += bench::TimedHarnessTickWithCpu();
                    drag.Add(sent);
                }
                // The last value to the screen, from the pointer's release.
                // The window is idle once the newest development it asked for is shown, which
                // may be before the release already.
                const auto release = Clock::now();
                TickUntil(
                    drag, [&] { return review->IsIdle(); }, 100000);
                const double lastToScreen = bench::SecondsSince(release);
                state.SetIterationTime(bench::SecondsSince(dragStart));

                // One change from rest, beside the engine developing the same value alone; the
                // best of many of each, so that a busy machine's stalls fall out of both.
                constexpr int kSamples = 15;
                double bestWindow = 1e9, bestEngine = 1e9, bestDelivering = 1e9;
                const FWideString file = review->GetEntry() ? review->GetEntry()->m_usURL : FWideString();
                for (int i = 0; i < kSamples; ++i) {
                    exposure += 0.02;
                    const double engine =
                        EngineDevelops(file, fitW, fitH, exposure, review->GetCustomSettings());
                    if (engine < 0.0) {
                        state.SkipWithError("the engine's own development failed");
                        return;
                    }
                    bestEngine = std::min(bestEngine, engine);
                    exposure += 0.02;
                    const int before = Count(app, "ON_DISPLAY_HISTOGRAM");
                    const auto start = Clock::now();
                    app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure);
                    Ticks one;
                    if (UntilShown(app, one, "ON_DISPLAY_HISTOGRAM", before, start) < 0) {
                        state.SkipWithError("no new picture");
                        return;
                    }
                    bestWindow = std::min(bestWindow, bench::SecondsSince(start));
                    // The tick that showed it: the window's own share of the gap.
                    bestDelivering = std::min(bestDelivering, one.seconds.back());
                    TickUntil(
                        one, [&] { return review->IsIdle(); }, 100000);
                }
                Report(state, drag, idle);
                state.counters["release_to_screen_ms"] = lastToScreen * 1e3;
                state.counters["slider_to_screen_ms"] = bestWindow * 1e3;
                state.counters["engine_ms"] = bestEngine * 1e3;
                state.counters["delivering_tick_ms"] = bestDelivering * 1e3;
                state.counters["x_engine"] = bestWindow / bestEngine;
                state.counters["view_w"] = fitW;
                state.counters["view_h"] = fitH;
                app.Send("MainWin", "Close");
            },
            folder->GetPath());
    }
}
BENCHMARK(BM_ReviewDragExposureSlider)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- A batch save of 20 ----

constexpr int kBatch = 20;

// Raws of photographs for a batch, written once per folder: the camera's size divided by
// `shrink`, with one preview of `previewCols`.
bool WriteBatchRaws(std::unique_ptr<FTempDiskFolder>& made, std::string& failure, int count, int shrink,
                    int previewCols, const char* prefix, uint32_t seed)
{
    if (made || !failure.empty())
        return made != nullptr;
    const int cols = kCols / shrink, rows = kRows / shrink;
    FSyntheticCapture capture;
    if (!bench::MakePhotoCapture(cols, rows, seed, capture, failure))
        return false;
    made = std::make_unique<FTempDiskFolder>();
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "%s_%04d.q7f", prefix, i);
        WritePhotoRaw(*made, name, seed * 1000 + uint32_t(i), capture, {previewCols}, cols, rows);
    }
    return true;
}

const FTempDiskFolder* BatchRaws(std::string& why)
{
    // Removed at exit: the folders hold a gigabyte of raws.
    static std::unique_ptr<FTempDiskFolder> made;
    static std::string failure;
    WriteBatchRaws(made, failure, kBatch, 1, kCols / 8, "BAT", 7);
    why = failure;
    return made.get();
}

// The batch dialog, opened on the whole list with `out` as its destination; the key that
// opens it, which hands the dialog the list, is timed as one more tick into `opening`.
bool OpenBatchDialog(const FAppHarness& app, const FTempDiskFolder& out, benchmark::State& state,
                     Ticks* opening = nullptr)
{
    const bench::ThreadTimer timer;
    const bool pressed = app.Key("MainWin", EOsKey::kLetter, 'S', true);
    if (opening)
        opening->Add(timer.Elapsed());
    if (!pressed || !app.Window("SaveImagesWin")->IsVisible()) {
        state.SkipWithError("no batch dialog");
        return false;
    }
    FWideString native = WideFromUtf8(out.GetPath());
    return app.Send("SaveImagesWin.DstDir", "SetText", &native);
}

void BM_BatchSave20Images(benchmark::State& state)
{
    std::string why;
    const FTempDiskFolder* folder = BatchRaws(why);
    if (!folder) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        FTempDiskFolder out;
        FAppHarness harness;
        harness.Start(
            [&](FAppHarness& app) {
                auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
                FGenericUiWindow* progress = app.Window("ProgressWin");
                Ticks unused;
                if (!browser || !progress ||
                    !TickUntil(
                        unused, [&] { return browser->GetList().GetCount() == kBatch; }, 100000)) {
                    state.SkipWithError("the folder was not listed");
                    return;
                }
                const Ticks idle = IdleTicks();
                if (!OpenBatchDialog(app, out, state))
                    return;
                Ticks work;
                const auto start = Clock::now();
                if (!TimedClick(app, "SaveImagesWin.OK", work)) {
                    state.SkipWithError("no OK");
                    return;
                }
                const auto saved = [&] {
                    int n = 0;
                    for (const auto& f : std::filesystem::directory_iterator(out.GetPath()))
                        n += f.path().extension() == ".jpg";
                    return n;
                };
                const bool done = TickUntil(
                    work, [&] { return !progress->IsVisible() && saved() == kBatch; }, 1000000);
                state.SetIterationTime(bench::SecondsSince(start));
                if (!done) {
                    state.SkipWithError("the batch did not save 20 images");
                    return;
                }
                Report(state, work, idle);
                state.counters["images_per_s"] = kBatch / bench::SecondsSince(start);
                app.Send("MainWin", "Close");
            },
            folder->GetPath());
    }
}
BENCHMARK(BM_BatchSave20Images)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The start of a batch of 2,000 ----

constexpr int kLargeBatch = 2000;

const FTempDiskFolder* LargeBatchRaws(std::string& why)
{
    // A tenth of the camera's size: the start reads every file's properties but develops only
    // the first before the figure ends, and 2,000 raws of the camera's size would fill 50 GB.
    static std::unique_ptr<FTempDiskFolder> made;
    static std::string failure;
    WriteBatchRaws(made, failure, kLargeBatch, 10, kCols / 20, "BIG", 9);
    why = failure;
    return made.get();
}

// The ticks from the batch dialog's OK (its click included) until the first file is being
// written; the batch is then cancelled.
void BM_BatchOf2000Starts(benchmark::State& state)
{
    std::string why;
    const FTempDiskFolder* folder = LargeBatchRaws(why);
    if (!folder) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        FTempDiskFolder out;
        FAppHarness harness;
        harness.Start(
            [&](FAppHarness& app) {
                auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
                auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
                Ticks unused;
                if (!browser || !progress ||
                    !TickUntil(
                        unused,
                        [&] {
                            return !browser->GetList().IsReading() &&
                                   browser->GetList().GetCount() == kLargeBatch;
                        },
                        1000000)) {
                    state.SkipWithError("the folder was not listed");
                    return;
                }
                // Idle means every thumbnail made, as far as a minute of them.
                TickUntil(
                    unused, [&] { return !browser->GetList().HasQueuedThumbnails(); }, 6000);
                const Ticks idle = IdleTicks();
                Ticks opening;
                if (!OpenBatchDialog(app, out, state, &opening))
                    return;
                const auto writing = [&] {
                    return std::filesystem::directory_iterator(out.GetPath()) !=
                           std::filesystem::directory_iterator();
                };
                Ticks work;
                const auto start = Clock::now();
                if (!TimedClick(app, "SaveImagesWin.OK", work)) {
                    state.SkipWithError("no OK");
                    return;
                }
                double savingAt = -1.0;
                const bool started = TickUntil(
                    work,
                    [&] {
                        if (savingAt < 0 && progress->GetState() == FUiProgressWindow::kSaving)
                            savingAt = bench::SecondsSince(start);
                        return writing();
                    },
                    1000000);
                const double firstFile = bench::SecondsSince(start);
                state.SetIterationTime(firstFile);
                if (!started) {
                    state.SkipWithError("the batch wrote nothing");
                    return;
                }
                Report(state, work, idle);
                state.counters["first_file_ms"] = firstFile * 1e3;
                state.counters["ok_click_ms"] = work.seconds.front() * 1e3;
                state.counters["ok_click_cpu_ms"] = work.cpuSeconds.front() * 1e3;
                state.counters["open_dialog_ms"] = opening.seconds.front() * 1e3;
                state.counters["open_dialog_cpu_ms"] = opening.cpuSeconds.front() * 1e3;
                state.counters["saving_state_ms"] = savingAt * 1e3;
                app.Click("ProgressWin.Cancel");
                app.WaitFor([&] { return !progress->IsBatchRunning(); }, 3000);
                app.Send("MainWin", "Close");
            },
            folder->GetPath());
    }
}
BENCHMARK(BM_BatchOf2000Starts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
