// The first screen of a folder of 1,000 raws from the program's start, its files in the page
// cache: the real program on its real script, started by the harness with the folder as its
// argument and ticked back to back. Two times from the start: the window painted with the
// frames of a screenful of cells, and every one of those cells showing its thumbnail. Several
// starts, so the median stands beside the worst; the start up to the loop is given apart.

#include "../support/BesideCopy.h"
#include "../support/TickFigures.h"
#include "UiTicksPhotos.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FGenericUiWindow.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FStopwatch.h"
#include "FTempDiskFolder.h"
#include "FUiMainWindow.h"
#include "FUiThumbnails.h"

namespace
{

constexpr int kFirstScreenFiles = 1000;
constexpr int kStarts = 5;

// The cells a screen shows at once, as far as the folder fills them.
int ScreenCells(const FUiThumbnails& view)
{
    return std::min(kFirstScreenFiles, view.GetColumns() * view.GetVisibleRows());
}

bool CellsMade(const FUiThumbnails& view)
{
    return view.GetCellCount() >= ScreenCells(view);
}

// A cell is done when its thumbnail came, or when the file was found unreadable.
bool ThumbnailsShown(const FUiThumbnails& view)
{
    if (!CellsMade(view))
        return false;
    const int screen = ScreenCells(view);
    for (int i = 0; i < screen; ++i) {
        const ThumbnailCell* cell = view.GetCell(i);
        if (!cell || !cell->entry || (!cell->entry->m_pThumbnail && cell->entry->m_usUnreadable.IsEmpty()))
            return false;
    }
    return true;
}

// Times from the start, and beside them the processor time the program's thread spent by then:
// on a busy machine the second is what a quiet one would take, less the workers' share.
struct FirstScreen {
    double loop = -1.0;
    // The folder read whole: the list shows the files read so far before.
    double listed = -1.0;
    double loopCpu = -1.0;
    double framesCpu = -1.0;
    double thumbnailsCpu = -1.0;
    double frames = -1.0;
    double thumbnails = -1.0;
    bench::Ticks ticks;
    int cells = 0;
};

double Median(std::vector<double> values)
{
    return bench::PercentileOf(values, 50);
}

void BM_FirstScreenOf1000Raws(benchmark::State& state)
{
    std::string why;
    const FTempDiskFolder* folder = bench::BrowsingRawsFolder(kFirstScreenFiles, why);
    if (!folder) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<FirstScreen> starts;
        for (int i = 0; i < kStarts; ++i) {
            FirstScreen one;
            FAppHarness harness;
            const double cpuStart = GetThreadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            harness.Start(
                [&](FAppHarness& app) {
                    one.loop = bench::SecondsSince(start);
                    one.loopCpu = GetThreadCpuSeconds() - cpuStart;
                    auto* view = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
                    auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
                    FGenericUiWindow* window = app.Window("MainWin");
                    if (!view || !browser || !window)
                        return;
                    const auto noteListed = [&] {
                        if (one.listed < 0 && !browser->GetList().IsReading())
                            one.listed = bench::SecondsSince(start);
                    };
                    const auto made = [&] {
                        noteListed();
                        return CellsMade(*view);
                    };
                    // The window paints what a tick made invalid on its next paint: it is
                    // painted here at once, the paint counted in the time.
                    if (bench::TickUntil(one.ticks, made, 100000)) {
                        window->Update();
                        one.frames = bench::SecondsSince(start);
                        one.framesCpu = GetThreadCpuSeconds() - cpuStart;
                    }
                    if (bench::TickUntil(
                            one.ticks,
                            [&] {
                                noteListed();
                                return ThumbnailsShown(*view);
                            },
                            100000)) {
                        window->Update();
                        one.thumbnails = bench::SecondsSince(start);
                        one.thumbnailsCpu = GetThreadCpuSeconds() - cpuStart;
                    }
                    one.cells = ScreenCells(*view);
                    app.Send("MainWin", "Close");
                },
                folder->GetPath());
            if (one.frames < 0 || one.thumbnails < 0) {
                state.SkipWithError("the first screen was not shown");
                return;
            }
            starts.push_back(std::move(one));
        }
        std::vector<double> listed, loops, frames, thumbnails, loopsCpu, framesCpu, thumbnailsCpu;
        bench::Ticks ticks;
        for (const FirstScreen& one : starts) {
            loops.push_back(one.loop);
            listed.push_back(one.listed);
            loopsCpu.push_back(one.loopCpu);
            framesCpu.push_back(one.framesCpu);
            thumbnailsCpu.push_back(one.thumbnailsCpu);
            frames.push_back(one.frames);
            thumbnails.push_back(one.thumbnails);
            ticks.Append(one.ticks);
        }
        state.SetIterationTime(Median(thumbnails));
        state.counters["to_loop_ms"] = Median(loops) * 1e3;
        state.counters["listed_ms"] = Median(listed) * 1e3;
        state.counters["frames_painted_ms"] = Median(frames) * 1e3;
        state.counters["frames_painted_worst_ms"] = bench::MaxOf(frames) * 1e3;
        state.counters["thumbnails_ms"] = Median(thumbnails) * 1e3;
        state.counters["thumbnails_worst_ms"] = bench::MaxOf(thumbnails) * 1e3;
        state.counters["to_loop_cpu_ms"] = Median(loopsCpu) * 1e3;
        state.counters["frames_painted_cpu_ms"] = Median(framesCpu) * 1e3;
        state.counters["thumbnails_cpu_ms"] = Median(thumbnailsCpu) * 1e3;
        state.counters["x_frames_goal"] = Median(frames) / 0.3;
        state.counters["x_thumbnails_goal"] = Median(thumbnails) / 0.8;
        state.counters["cells"] = starts.front().cells;
        state.counters["max_tick_ms"] = ticks.Max() * 1e3;
        state.counters["max_cpu_ms"] = ticks.MaxCpu() * 1e3;
    }
}
BENCHMARK(BM_FirstScreenOf1000Raws)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
