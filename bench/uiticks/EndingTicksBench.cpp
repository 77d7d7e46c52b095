// The ending of a cancelled batch of 10,000 images, through the whole program on its real
// script and ticked as its timer would: from the Cancel click to the notice on the screen,
// naming every image the cancel left, and on to the last of its names laid out, then a
// scroll to its last name. Beside it, in the same run, the same ending of a batch of 10
// images and the ticks of the program idle, so that the ratios mean something on a busy
// machine.

#include "../support/BesideCopy.h"
#include "../support/HarnessTick.h"
#include "../support/TickFigures.h"

#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiIpObjectRequest.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"

namespace
{

struct EndingFigures {
    bool ok = false;
    // From the click to the notice drawn, and its longest tick.
    double seconds = 0.0;
    // To the last name laid out.
    double laidOutSeconds = 0.0;
    bench::Ticks ticks;
    int lines = 0;
    // The tick that scrolls the list to its end.
    double scrollSeconds = 0.0;
};

// Queues `images` saves of one raw and cancels the batch once its first image is taken.
EndingFigures CancelledEnding(FAppHarness& app, const FTempDiskFolder& folder, int images)
{
    EndingFigures figures;
    auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
    auto* names = dynamic_cast<FUiMultiText*>(app.Object("ProgressErrWin.Names"));
    if (!progress || !names)
        return figures;
    app.Send("ProgressWin.WinMgr", "StartOfBatch");
    app.Send("ProgressWin.WinMgr", "TellWhenDone");
    for (int i = 0; i < images; ++i) {
        FUiIpObjectProcAndSaveReq request;
        request.m_usFileURL = folder.GetUrl("IMG_1.q7f");
        request.m_usDstURL = folder.GetUrl("out/IMG_" + std::to_string(i) + ".jpg");
        request.m_bJpeg = 1;
        request.m_nOutCols = 96;
        request.m_nOutRows = 64;
        request.m_rCrop = FRect(0, 0, 96, 64);
        app.Send("ProgressWin.WinMgr", "ProcAndSave", &request);
    }
    app.Send("ProgressWin", "Show");
    bench::Ticks unused;
    if (!bench::TickUntil(
            unused,
            [&] { return progress->IsBatchRunning() && progress->GetState() != FUiProgressWindow::kIdle; },
            1000))
        return figures;
    const auto start = std::chrono::steady_clock::now();
    const bench::ThreadTimer click;
    if (!app.Click("ProgressWin.Cancel"))
        return figures;
    figures.ticks.Add(click.Elapsed());
    FGenericUiWindow* ending = app.Window("ProgressErrWin");
    if (!bench::TickUntil(
            figures.ticks, [&] { return ending->IsVisible(); }, 100000))
        return figures;
    // One more tick draws it.
    bench::Tick(figures.ticks);
    figures.seconds = bench::SecondsSince(start);
    // The names below those shown are laid out on the ticks after.
    if (!bench::TickUntil(
            figures.ticks, [&] { return names->IsLaidOut(); }, 100000))
        return figures;
    figures.laidOutSeconds = bench::SecondsSince(start);
    figures.lines = names->GetLineCount();
    int last = names->GetLineCount() - 1;
    const bench::ThreadTimer scroll;
    names->UiRelayMessage(FWideString("Scroll"), &last);
    bench::Tick(figures.ticks);
    figures.scrollSeconds = scroll.Elapsed().wall;
    app.Send("ProgressErrWin", "Hide");
    figures.ok = true;
    return figures;
}

void BM_CancelledBatchOf10000EndsWithItsNames(benchmark::State& state)
{
    FTempDiskFolder folder;
    developtest::DevelopableRawOptions options;
    options.cols = 96;
    options.rows = 64;
    const rawtest::Bytes raw = developtest::MakeDevelopableRaw(options);
    if (!folder.WriteFile("IMG_1.q7f", std::string(raw.begin(), raw.end())) || !folder.MakeFolder("out")) {
        state.SkipWithError("no raw");
        return;
    }
    for (auto _ : state) {
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            const bench::Ticks idle = bench::IdleTicks();
            const EndingFigures small = CancelledEnding(app, folder, 10);
            const EndingFigures large = CancelledEnding(app, folder, 10000);
            if (!small.ok || !large.ok) {
                state.SkipWithError("no ending");
                app.Send("MainWin", "Close");
                return;
            }
            state.SetIterationTime(large.seconds);
            bench::ReportTicks(state, large.ticks, idle);
            state.counters["ending_ms"] = large.seconds * 1e3;
            state.counters["ending_lines"] = large.lines;
            state.counters["names_laid_out_ms"] = large.laidOutSeconds * 1e3;
            state.counters["scroll_to_end_ms"] = large.scrollSeconds * 1e3;
            state.counters["ten_ending_ms"] = small.seconds * 1e3;
            state.counters["ten_max_tick_ms"] = small.ticks.Max() * 1e3;
            state.counters["x_ten"] = small.seconds > 0 ? large.seconds / small.seconds : 0.0;
            app.Send("MainWin", "Close");
        });
    }
}
BENCHMARK(BM_CancelledBatchOf10000EndsWithItsNames)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
