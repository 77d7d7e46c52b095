// File > Save Images As... with every image of a folder of 10,000 raws selected, through the
// real program on its real script: the time from the key to the dialog painted on the screen,
// the first time and again, beside the same dialog opened on a folder of one raw in the same
// run ("x_one" is the ratio). "counted_ms" is the time from the key until the dialog shows
// what its images come to (counts, sizes, resolution), "max_tick_ms" the longest tick
// meanwhile; "select_all_ms" is the Ctrl+A that selected them, the step before.

#include "../support/TickFigures.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FGenericUiWindow.h"
#include "FImageFileList.h"
#include "FOsKeyInput.h"
#include "FTempDiskFolder.h"
#include "FUiMainWindow.h"
#include "FUiSaveImagesAsWindow.h"

namespace
{

constexpr int kMany = 10000;

// `count` hard links to four small raws, so that the folder costs the disk little.
const FTempDiskFolder* LinkedRaws(int count, std::string& why)
{
    static std::map<int, std::unique_ptr<FTempDiskFolder>> made;
    static FTempDiskFolder originals;
    static bool written = [] {
        for (int s = 0; s < 4; ++s) {
            developtest::DevelopableRawOptions options;
            options.cols = 96;
            options.rows = 64;
            options.seed = uint32_t(610 + s);
            const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
            if (!originals.WriteFile("o" + std::to_string(s) + ".q7f",
                                     std::string(bytes.begin(), bytes.end())))
                return false;
        }
        return true;
    }();
    if (!written) {
        why = "the raws were not written";
        return nullptr;
    }
    std::unique_ptr<FTempDiskFolder>& folder = made[count];
    if (folder)
        return folder.get();
    folder = std::make_unique<FTempDiskFolder>();
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "IMG_%05d.q7f", i);
        const std::string from = originals.GetPath() + "/o" + std::to_string(i % 4) + ".q7f";
        if (::link(from.c_str(), (folder->GetPath() + "/" + name).c_str()) != 0) {
            why = "could not link " + std::string(name);
            folder.reset();
            return nullptr;
        }
    }
    return folder.get();
}

struct Opening {
    double shown = -1.0;   // the key handled and the dialog painted
    double counted = -1.0; // the dialog shows what its images come to
    double shownAgain = -1.0;
    double selectAll = -1.0;
    bench::Ticks ticks;
};

// Opens the dialog with every image selected, twice: the first time and after a Cancel.
Opening OpenOn(const FTempDiskFolder& folder, int count, std::string& why)
{
    Opening result;
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* dialog = dynamic_cast<FUiSaveImagesAsWindow*>(app.Object("SaveImagesWin.WinMgr"));
            FGenericUiWindow* window = app.Window("SaveImagesWin");
            if (!browser || !dialog || !window) {
                why = "no browser or dialog";
                return;
            }
            if (!app.WaitFor(
                    [&] { return !browser->GetList().IsReading() && browser->GetList().GetCount() == count; },
                    100000)) {
                why = "the folder was not listed";
                return;
            }
            {
                const bench::ThreadTimer all;
                app.Key("MainWin", EOsKey::kLetter, 'A', true);
                result.selectAll = all.Elapsed().wall;
            }
            app.RunTicks(20);
            for (int pass = 0; pass < 2; ++pass) {
                const bench::ThreadTimer timer;
                app.Key("MainWin", EOsKey::kLetter, 'S', true);
                if (!window->IsVisible()) {
                    why = "the dialog was not shown";
                    return;
                }
                window->Update();
                const double shown = timer.Elapsed().wall;
                (pass == 0 ? result.shown : result.shownAgain) = shown;
                if (pass == 0) {
                    bench::TickUntil(
                        result.ticks,
                        [&] { return dialog->IsCounted() && dialog->GetImagesInScope() == count; }, 100000);
                    window->Update();
                    result.counted = timer.Elapsed().wall;
                }
                app.Send("SaveImagesWin", "Hide");
                app.RunTicks(5);
            }
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    return result;
}

void BM_SaveImagesDialogOpensWith10000Selected(benchmark::State& state)
{
    std::string why;
    const FTempDiskFolder* many = LinkedRaws(kMany, why);
    const FTempDiskFolder* one = many ? LinkedRaws(1, why) : nullptr;
    if (!many || !one) {
        state.SkipWithError(why.c_str());
        return;
    }
    // The process's first program pays for what every later one finds made (fonts, skins).
    OpenOn(*one, 1, why);
    for (auto _ : state) {
        const Opening reference = OpenOn(*one, 1, why);
        const Opening opening = OpenOn(*many, kMany, why);
        if (!why.empty() || reference.shown < 0 || opening.shown < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(opening.shown);
        state.counters["shown_ms"] = opening.shown * 1e3;
        state.counters["one_shown_ms"] = reference.shown * 1e3;
        state.counters["x_one"] = opening.shown / reference.shown;
        state.counters["again_ms"] = opening.shownAgain * 1e3;
        state.counters["one_again_ms"] = reference.shownAgain * 1e3;
        state.counters["x_one_again"] = opening.shownAgain / reference.shownAgain;
        state.counters["counted_ms"] = opening.counted * 1e3;
        state.counters["one_counted_ms"] = reference.counted * 1e3;
        state.counters["select_all_ms"] = opening.selectAll * 1e3;
        state.counters["one_select_all_ms"] = reference.selectAll * 1e3;
        state.counters["max_tick_ms"] = opening.ticks.Max() * 1e3;
    }
}
BENCHMARK(BM_SaveImagesDialogOpensWith10000Selected)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
