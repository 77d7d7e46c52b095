// A folder of thousands of raws (hard links to four files) through the real program and
// script: every Large thumbnail shown once, scrolled to the end, then a batch save of all of
// them, as shot, to JPEG. Reported beside the same run on a folder of a few images in the
// same iteration: the process's peak resident memory, the cache's peak use and its limit, the
// images written, the cache's refusals and the debug trace's volume. The memory must not grow
// with the folder.
//
//   bench_scale --benchmark_filter='BM_FolderBatch/2000/96'     small raws
//   bench_scale --benchmark_filter='BM_FolderBatch/2000/6000'   24 MP raws (hours)
//
// RB_SCALE_IMAGES stops the batch after that many images have been written (0: all);
// RB_SCALE_REPORT prints the memory to standard error each time that many more were written.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "BesideCopy.h"
#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCache.h"
#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "ThumbnailPages.h"

namespace
{

// Raw files of cols x (2/3 cols) pixels, made once per size and linked into each folder.
const FTempDiskFolder& Originals(int cols)
{
    // The map lives until the process ends, so a later run of the same size links to files already
    // made. The caller gets a reference to the pointed-to folder, which stays valid when another
    // size is added.
    static std::map<int, std::unique_ptr<FTempDiskFolder>> made;
    std::unique_ptr<FTempDiskFolder>& folder = made[cols];
    if (!folder) {
        folder = std::make_unique<FTempDiskFolder>();
        for (int s = 0; s < 4; ++s) {
            developtest::DevelopableRawOptions options;
            options.cols = cols;
            // Widths under 1000 give a square raw: 96 makes 96 x 96, while 6000 makes 6000 x 4000,
            // the 24 MP case.
            options.rows = cols < 1000 ? cols : cols * 2 / 3;
            options.seed = uint32_t(900 + s);
            // The first preview is capped at 1536 columns and at the raw's own width: 1536 for
            // 6000 columns, 96 for 96.
            options.previewCols = {std::min(cols, 1536), 160};
            const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
            folder->WriteFile("o" + std::to_string(s) + ".q7f", std::string(bytes.begin(), bytes.end()));
        }
    }
    return *folder;
}

// Fills a new folder with `count` names for the four originals. A hard link adds a directory entry
// and no file data, so thousands of 24 MP raws take the disk space of four. Returns null as soon
// as one link fails, for example where the file system has no hard links.
std::unique_ptr<FTempDiskFolder> LinkedFolder(int count, int cols)
{
    const FTempDiskFolder& originals = Originals(cols);
    auto folder = std::make_unique<FTempDiskFolder>();
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Padding to five digits keeps name order equal to number order. The originals take turns:
        // image 5 links to o1, image 8 to o0.
        std::snprintf(name, sizeof(name), "img%05d.q7f", i);
        const std::string from = originals.GetPath() + "/o" + std::to_string(i % 4) + ".q7f";
        if (::link(from.c_str(), (folder->GetPath() + "/" + name).c_str()) != 0)
            return nullptr;
    }
    return folder;
}

// A field of /proc/self/status in bytes ("VmHWM:" the peak resident memory since the last
// reset, "VmRSS:" the resident memory now).
int64_t StatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // A matching line looks like "VmHWM:   2048 kB". The search at position 0 is a prefix test,
    // atoll skips the blanks and stops at the unit, and 2048 becomes 2097152 bytes.
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(field)) * 1024;
    // Reached when the field is absent or the file can't be opened. Shown in MiB, -1 byte is
    // practically zero.
    return -1;
}

int64_t PeakResidentBytes()
{
    return StatusBytes("VmHWM:");
}

// Writing 5 sets the peak back to the memory resident now, not to zero, so whatever the process
// still holds from an earlier run counts towards the next peak. The temporary stream closes at the
// end of the statement, which flushes the write.
void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The defaults are what a run that gave up early returns. Its `shown` of 0 then differs from the
// image count, and BM_FolderBatch reports the error from that.
struct FolderRun {
    int shown = 0;
    int written = 0;
    bool errorShown = false;
    double pagedSeconds = 0;
    double batchSeconds = 0;
    int64_t peakResident = 0;
    int64_t cachePeak = 0;
    uint32_t cacheLimit = 0;
    int64_t refusals = 0;
    int64_t dumps = 0;
    int64_t traceBytes = 0;
};

// Drives one whole session from inside the harness callback: list, page, save, measure, close. The
// figures are copied into `run` while the program is still up, and the trace totals after it has
// ended.
FolderRun RunFolder(int count, int cols, int stopAfter, int reportEvery)
{
    FolderRun run;
    std::unique_ptr<FTempDiskFolder> folder = LinkedFolder(count, cols);
    FTempDiskFolder out;
    if (!folder)
        return run;
    // Atomic, so that trace text can be counted from whichever thread sends it.
    std::atomic<int64_t> refusals{0}, dumps{0}, traced{0};
    // The sink only counts, by length and by the opening words, and doesn't pass the text on. It
    // refers to locals of this function, so the previous sink must be back before they go.
    FDebugSink previous = SetDebugSink([&](const char* text) {
        traced += int64_t(std::strlen(text));
        if (std::strncmp(text, "Cache is full!", 14) == 0)
            ++refusals;
        else if (std::strncmp(text, "FCache debug dump:", 18) == 0)
            ++dumps;
    });
    // Comes after LinkedFolder, whose making of the originals could otherwise set the peak. The
    // program's start-up is still included.
    ResetPeakResident();
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* view = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            // Paging may start only when the view lists every file, or the count of shown
            // thumbnails would fall short.
            if (!view || !progress || !app.WaitFor([&] { return view->GetCellCount() == count; }, 100000))
                return;
            // The cache's peak starts here, later than the resident peak, and so covers paging and
            // the batch but not the first listing.
            GetGlobalCache()->ResetPeakUsedBytes();
            FWideString large("Large");
            app.Send("MainWin.Thumbs", "ThumbnailSize", &large);
            auto start = std::chrono::steady_clock::now();
            run.shown = PageThroughThumbnails(app).shown;
            run.pagedSeconds = bench::SecondsSince(start);
            app.Key("MainWin", EOsKey::kLetter, 'A', true);
            app.Key("MainWin", EOsKey::kLetter, 'S', true);
            // The destination must be set before OK is clicked, because written() looks for the
            // results in `out`.
            FWideString native = WideFromUtf8(out.GetPath());
            app.Send("SaveImagesWin.DstDir", "SetText", &native);
            // The clock restarts here, so opening and filling in the save window isn't part of the
            // batch time.
            start = std::chrono::steady_clock::now();
            app.Click("SaveImagesWin.OK");
            // Counts by scanning the directory, so each call costs more as the folder fills. A
            // file counts once its name exists, even if its contents are still being written.
            const auto written = [&] {
                int n = 0;
                for (const auto& file : std::filesystem::directory_iterator(out.GetPath()))
                    n += file.path().extension() == ".jpg" ? 1 : 0;
                return n;
            };
            // Waits for the batch to begin first. The next wait takes "not running" as finished
            // and would otherwise end at once.
            app.WaitFor([&] { return progress->IsBatchRunning(); }, 1000);
            int polls = 0;
            int reported = 0;
            app.WaitFor(
                [&] {
                    if (!progress->IsBatchRunning())
                        return true;
                    // With no stop and no report the directory is never scanned during the batch.
                    // Otherwise only every 50th poll scans it, which keeps the counting from
                    // weighing on the time measured.
                    if ((stopAfter <= 0 && reportEvery <= 0) || ++polls % 50 != 0)
                        return false;
                    const int now = written();
                    if (reportEvery > 0 && now >= reported + reportEvery) {
                        // Rounds down to a multiple, so that reports stay on round marks: every
                        // 100 with 237 written gives 200, and the next report comes at 300 or
                        // more.
                        reported = now - now % reportEvery;
                        std::fprintf(stderr,
                                     "%d of %d written in %.0f s: resident %.0f MiB, peak %.0f MiB, cache "
                                     "%.0f of %.0f MiB\n",
                                     now, count, bench::SecondsSince(start),
                                     double(StatusBytes("VmRSS:")) / (1 << 20),
                                     double(PeakResidentBytes()) / (1 << 20),
                                     double(GetGlobalCache()->GetUsedBytes()) / (1 << 20),
                                     double(GetGlobalCache()->GetSize()) / (1 << 20));
                    }
                    // Since the count is taken only now and then, the batch can pass `stopAfter`
                    // by some images before it is stopped.
                    return stopAfter > 0 && now >= stopAfter;
                },
                1 << 30);
            // Read before the final scan, which would otherwise add to the batch time.
            run.batchSeconds = bench::SecondsSince(start);
            run.written = written();
            run.errorShown = app.Window("ProgressErrWin")->IsVisible();
            run.peakResident = PeakResidentBytes();
            run.cachePeak = GetGlobalCache()->GetPeakUsedBytes();
            run.cacheLimit = GetGlobalCache()->GetSize();
            // Still running when `stopAfter` ended the wait, so the batch is cancelled before the
            // main window closes.
            if (progress->IsBatchRunning())
                app.Send("ProgressWin.WinMgr", "OKCancel");
            app.Send("MainWin", "Close");
        },
        folder->GetPath());
    // The harness has finished by now. Restoring the sink here ends the use of the counters above
    // before they leave scope.
    SetDebugSink(std::move(previous));
    run.refusals = refusals;
    run.dumps = dumps;
    run.traceBytes = traced;
    return run;
}

constexpr double kMiB = 1024.0 * 1024.0;

void BM_FolderBatch(benchmark::State& state)
{
    const int count = int(state.range(0));
    const int cols = int(state.range(1));
    const char* stop = std::getenv("RB_SCALE_IMAGES");
    const int stopAfter = stop ? std::atoi(stop) : 0;
    const char* report = std::getenv("RB_SCALE_REPORT");
    const int reportEvery = report ? std::atoi(report) : 0;
    for (auto _ : state) {
        // The small folder goes first: memory kept after the large run would raise the reference's
        // peak, as the reset starts from what is resident. It ignores the stop and report
        // settings, so its batch runs to its end.
        const FolderRun reference = RunFolder(8, cols, 0, 0);
        const FolderRun run = RunFolder(count, cols, stopAfter, reportEvery);
        if (run.shown != count)
            state.SkipWithError("not every thumbnail was shown");
        state.SetIterationTime(run.batchSeconds);
        state.counters["shown"] = run.shown;
        state.counters["written"] = run.written;
        state.counters["error_notice"] = run.errorShown ? 1 : 0;
        state.counters["paged_s"] = run.pagedSeconds;
        state.counters["batch_s"] = run.batchSeconds;
        state.counters["peak_rss_mib"] = double(run.peakResident) / kMiB;
        state.counters["ref_peak_rss_mib"] = double(reference.peakResident) / kMiB;
        state.counters["cache_peak_mib"] = double(run.cachePeak) / kMiB;
        state.counters["ref_cache_peak_mib"] = double(reference.cachePeak) / kMiB;
        state.counters["cache_limit_mib"] = double(run.cacheLimit) / kMiB;
        state.counters["refusals"] = double(run.refusals);
        state.counters["dumps"] = double(run.dumps);
        state.counters["trace_mib"] = double(run.traceBytes) / kMiB;
    }
}
// Each pair is image count and raw width. Manual time reports the batch alone; wall time would add
// the reference folder, the start-up and the paging.
BENCHMARK(BM_FolderBatch)
    ->Args({2000, 96})
    ->Args({10000, 96})
    ->Args({2000, 6000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
