// Rawbench on its real script and a real display, under a window manager or none, beside loops
// that keep every processor busy: the user leaves Rawbench for another program a moment after a
// window of Rawbench came or went, and comes back 0.2 to 5 s later as users do: by Alt+Tab, a
// click on the title bar, a task bar, a click into the window, by closing the other program's
// window with a click, by the pointer where the keys follow it, by a window switcher, or a script
// asks for Rawbench's window. The keys they bring act in Rawbench: Return answers the ending that
// came meanwhile, the next key acts in the browser, which the keys go back to once the ending is
// answered, and none of them reaches the other program.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnotherProgram.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "TimedHand.h"
#include "WindowSwitcher.h"
#include "XTestInput.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

namespace
{

enum class EWayBack { kClick, kTitleBar, kTaskBar, kAltTab, kClosing, kPointer, kSwitcher, kScript };

struct WayBackCase {
    EWayBack way;
    const char* name;
    // Brought by no press of the pointer: tried soon and long after leaving too, where a rule of
    // time would take their keys for a manager's answer to Rawbench.
    bool alsoLong;
};

const WayBackCase kWaysBack[] = {
    {EWayBack::kClick, "a click into it", false},
    {EWayBack::kTitleBar, "a click on its title bar", false},
    {EWayBack::kTaskBar, "the task bar", false},
    {EWayBack::kAltTab, "Alt+Tab", false},
    {EWayBack::kClosing, "closing the other program's window", false},
    {EWayBack::kPointer, "the pointer, which the keys follow", true},
    {EWayBack::kSwitcher, "a window switcher", true},
    {EWayBack::kScript, "a script's activation", true},
};

// How long after the click elsewhere the user comes back, in milliseconds; fewer where the test
// command runs the journeys a second time (RB_SHORT_JOURNEYS=1, under the sanitizers).
std::vector<int> BackDelaysMs(const WayBackCase& c)
{
    if (c.alsoLong)
        return {500, 5000};
    const char* shortRun = std::getenv("RB_SHORT_JOURNEYS");
    if (shortRun && std::string(shortRun) == "1")
        return {200, 1000};
    return {200, 500, 1000, 3000};
}

// Where no manager runs there is no frame, task bar, keyboard switch, fallback or activation; twm
// takes no request to activate a window; twm, awesome and fvwm as Debian sets them up fall back on
// no window as one closes, but give the keys to what stands under the pointer, or to none;
// blackbox, awesome, fvwm and twm bind no Alt+Tab that switches as it is let go; the pointer
// brings the keys only where the manager was started so.
bool WayBackHere(EWayBack way)
{
    if (way == EWayBack::kClick)
        return true;
    if (!DisplayWindowManagerRuns())
        return false;
    switch (way) {
    case EWayBack::kPointer:
        return DisplayKeysFollowPointer();
    case EWayBack::kAltTab: {
        const std::string manager = DisplayWindowManager();
        return manager != "blackbox" && manager != "awesome" && manager != "fvwm" && manager != "twm";
    }
    case EWayBack::kClosing: {
        const std::string manager = DisplayWindowManager();
        return manager != "awesome" && manager != "fvwm" && manager != "twm";
    }
    case EWayBack::kTaskBar:
    case EWayBack::kSwitcher:
    case EWayBack::kScript:
        return DisplayWindowManagerTakesRequests();
    default:
        return true;
    }
}

// A bound only a hang reaches: mutter on two busy cores takes seconds to act on a click.
constexpr int kKeysComeMs = 30000;

std::string Hex(unsigned long window)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// The way back to `window`, tried once more where the window manager did not act at all: the keys
// stayed where the way left them, Rawbench asked for nothing,
// and the way pressed on none of its windows; `retried` then says so. Whether the keys came;
// `asks` counts the requests of programs heard before it.
bool BackBy(TimedHand& h, EWayBack way, const std::function<void(TimedHand&)>& go, unsigned long window,
            int& asks, std::string& retried)
{
    asks = h.ProgramAsks();
    const int moves = h.KeyMoves();
    go(h);
    if (h.UntilKeysIn(window, kKeysComeMs))
        return true;
    if (way == EWayBack::kClick || way == EWayBack::kTitleBar || h.KeyMoves() != moves ||
        h.ProgramAsks() != asks)
        return false;
    const std::string said =
        "the window manager did not act, the keys stayed in " + Hex(h.KeysHolder()) + ": the way tried again";
    retried += (retried.empty() ? "" : "; ") + said;
    h.Note(said);
    go(h);
    return h.UntilKeysIn(window, kKeysComeMs);
}

// The click into the other program's window `away` at (x, y), tried once more where the window
// manager did not act on it at all (on two busy cores mutter may hold or drop it, or let it through
// to the window without giving it the keys): the keys stayed and no program asked for a window;
// `retried` then says so.
void ClickAway(TimedHand& h, int x, int y, unsigned long away, const AnotherProgram& program,
               std::string& retried)
{
    const int moves = h.KeyMoves(), asks = h.ProgramAsks(), presses = program.Presses();
    const auto said = [&] {
        return std::string(program.Presses() != presses ? "the click reached it, " : "") +
               "the keys stayed in " + Hex(h.KeysHolder());
    };
    // The hand comes to the window from outside it: where the keys follow the pointer, a manager
    // may give them on the pointer's entry only (fvwm's), not to a click under a pointer that
    // stood there while a program took the keys away.
    if (DisplayKeysFollowPointer())
        h.PointTo(x, 2);
    h.Click(x, y);
    if (h.UntilKeysIn(away, kKeysComeMs) || h.KeyMoves() != moves || h.ProgramAsks() != asks)
        return;
    retried = "the window manager did not act on the click elsewhere (" + said() + "): clicked again";
    h.Note(retried);
    h.Click(x, y);
    h.UntilKeysIn(away, kKeysComeMs);
}

// A way tried again is said in the test's output, whatever the row's result.
void SayTriedAgain(const std::string& row, std::string& retried)
{
    if (retried.empty())
        return;
    std::printf("%s: %s\n", row.c_str(), retried.c_str());
    std::fflush(stdout);
    retried.clear();
}

const char* const kEverything = "IMG_1.q7f IMG_2.q7f IMG_3.q7f";

// Keys typed, by name, without Alt and its kin: Alt of Alt+Tab goes to whoever has the keys before
// the switch.
std::string WithoutModifiers(const std::string& typed)
{
    std::string kept;
    for (size_t at = 0; at < typed.size();) {
        const size_t end = std::min(typed.find(' ', at), typed.size());
        const std::string name = typed.substr(at, end - at);
        if (name.rfind("Alt_", 0) != 0 && name.rfind("Control_", 0) != 0 && name.rfind("Shift_", 0) != 0)
            kept += (kept.empty() ? "" : " ") + name;
        at = end + 1;
    }
    return kept;
}

uint32_t IdOf(const DisplayJourney& journey, const char* window)
{
    SDL_Window* sdl = journey.SdlWindow(window);
    return sdl ? SDL_GetWindowID(sdl) : 0;
}

// Where the ending stands: shown by Rawbench or not, and as the X server and the manager hold it.
std::string EndingState(const DisplayJourney& journey, FGenericUiWindow& ending)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(IdOf(journey, "BatchDoneWin"), display, own))
        return "it has no window";
    const int listed = XManagerLists(display, own);
    const ::Window top = XTopLevelOf(display, own);
    return std::string(ending.IsVisible() ? "shown" : "not shown") + " by Rawbench, " +
           XShownState(IdOf(journey, "BatchDoneWin")) + (top != own ? ", framed" : ", not framed") +
           (listed == 1   ? ", managed"
            : listed == 0 ? ", not managed"
                          : "");
}

// A point of the frame's title bar above the window's client area, clear of its buttons.
bool TitleBarPoint(const DisplayJourney& journey, const char* window, int& x, int& y)
{
    int fx = 0, fy = 0, fw = 0, fh = 0, cx = 0, cy = 0;
    if (!XFrameRect(IdOf(journey, window), fx, fy, fw, fh) || !XScreenOrigin(IdOf(journey, window), cx, cy) ||
        cy <= fy)
        return false;
    x = fx + fw / 3;
    y = (fy + cy) / 2;
    return true;
}

class WayBackDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 3, 270));
    }

    FScopedTempFolder m_images;
};

} // namespace

TEST_F(WayBackDisplayJourney, KeysBroughtBackActInRawbench)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        ASSERT_NE(progress, nullptr);
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_TRUE(journey.Browse("latch://"));
        ASSERT_TRUE(journey.Lists(3));
        // Side by side, as on a wide screen.
        ASSERT_TRUE(journey.Place("MainWin", 10, 40, 860, 600));
        AnotherProgram other(900, 60, 360, 300, DisplayPump);
        ASSERT_TRUE(other.IsShown());
        // What reached it by a manager's choice, not by Rawbench's.
        std::string excused;
        const std::unique_ptr<TaskBar> bar = DisplayWindowManagerTakesRequests() ? NewTaskBar() : nullptr;
        // Below the browser, clear of where the pointer stands when the user calls it.
        const std::unique_ptr<WindowSwitcher> switcher =
            DisplayWindowManagerTakesRequests() ? std::make_unique<WindowSwitcher>(300, 720, 480, 60)
                                                : nullptr;
        ASSERT_TRUE(!switcher || switcher->Ready());
        std::unique_ptr<AnotherProgram> closing;
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        ASSERT_NE(thumbs, nullptr);
        // The presses Rawbench has handled, for the hand to wait for.
        std::atomic<int> presses{0};
        const auto step = [&] {
            DisplayPump();
            other.Pump();
            if (closing)
                closing->Pump();
            if (DisplayInputHandled())
                presses = DisplayPressWatch::Read();
        };
        journey.Settle();
        TimedHand hand;
        ASSERT_TRUE(hand.Ready()) << "no test input on the display";
        const BusyLoops busy;

        for (const WayBackCase& c : kWaysBack) {
            if (!WayBackHere(c.way))
                continue;
            for (const int delay : BackDelaysMs(c)) {
                // fluxbox takes a press on a title bar within a quarter second of any other press
                // for a double click, which shades the window.
                if (c.way == EWayBack::kTitleBar && DisplayWindowManager() == "fluxbox" && delay < 300)
                    continue;
                const std::string row = std::string("back by ") + c.name + " " + std::to_string(delay) +
                                        " ms after a click elsewhere";
                SCOPED_TRACE(row + ", beside " + std::to_string(busy.Count()) + " busy loops");
                // Where the user goes: the other program, or a window of another that they close.
                if (c.way == EWayBack::kClosing) {
                    closing = std::make_unique<AnotherProgram>(900, 420, 300, 200, step);
                    closing->CloseOnLowerPress();
                }
                AnotherProgram* away = closing ? closing.get() : &other;
                int ax = 0, ay = 0;
                ASSERT_TRUE(away->UpperPoint(ax, ay));
                const unsigned long awayWindow = away->XWindow();

                // The way back to a window of Rawbench, on the hand's thread; the points are
                // found first, on this one.
                const auto wayTo = [&](const char* window) -> std::function<void(TimedHand&)> {
                    int x = 0, y = 0;
                    // On a picture of the browser, which stays selected for E; on the ending's
                    // margin.
                    const auto within = [&] {
                        const ThumbnailCell* cell = thumbs->GetFirstCell();
                        if (std::string(window) == "MainWin" && cell)
                            journey.ScreenPoint("MainWin", (cell->rect.left + cell->rect.right) / 2,
                                                (cell->rect.top + cell->rect.bottom) / 2, x, y);
                        else
                            journey.ScreenPoint(window, 8, 8, x, y);
                    };
                    switch (c.way) {
                    case EWayBack::kClick: {
                        // The key waits until the click is read: a manager may let the press
                        // through only after it gave the window the keys.
                        within();
                        return [x, y, &presses](TimedHand& h) {
                            const int before = presses.load();
                            h.Click(x, y);
                            h.Until([&] { return presses.load() > before; }, kKeysComeMs);
                        };
                    }
                    case EWayBack::kTitleBar:
                        // Framed by the manager once it has taken the window on.
                        if (!WaitUntil([&] { return TitleBarPoint(journey, window, x, y); }, step))
                            return [](TimedHand& h) { h.Note("no title bar found"); };
                        return [x, y](TimedHand& h) { h.Click(x, y); };
                    case EWayBack::kTaskBar:
                        bar->StandFor(XWindowOf(IdOf(journey, window)));
                        bar->ScreenPoint(x, y);
                        return [x, y](TimedHand& h) { h.Click(x, y); };
                    case EWayBack::kAltTab: {
                        // Alt held until the switch shows, as a hand does: some managers switch
                        // on Tab (a busy one late), the others as Alt is let go, which one that
                        // reads Tab after the release never hears.
                        const unsigned long away = other.XWindow();
                        return [away](TimedHand& h) {
                            h.Watch(away);
                            h.Hold("Alt_L", true);
                            h.Pause(60);
                            const unsigned long from = h.KeysHolder();
                            h.Key("Tab");
                            h.UntilSwitchBegins(from, kKeysComeMs);
                            h.Hold("Alt_L", false);
                        };
                    }
                    case EWayBack::kClosing: {
                        int lx = 0, ly = 0;
                        closing->LowerPoint(lx, ly);
                        // Back once it is gone: keys a manager gave a window of Rawbench before
                        // are not the way back.
                        const AnotherProgram* gone = closing.get();
                        return [lx, ly, gone](TimedHand& h) {
                            h.Click(lx, ly);
                            h.Until([gone] { return gone->Gone(); }, kKeysComeMs);
                        };
                    }
                    case EWayBack::kPointer:
                        // From the other program onto the window, no button pressed.
                        within();
                        return [x, y, ax, ay](TimedHand& h) {
                            h.PointTo(ax, ay);
                            h.PointTo(x, y);
                        };
                    case EWayBack::kSwitcher: {
                        const unsigned long target = XWindowOf(IdOf(journey, window));
                        WindowSwitcher* chooser = switcher.get();
                        return [target, chooser](TimedHand& h) {
                            chooser->OpenFor(target);
                            if (!h.Until([chooser] { return chooser->Holds(); }, kKeysComeMs)) {
                                h.Note("the switcher never held the keyboard");
                                return;
                            }
                            for (const char* key : {"r", "a", "w", "Return"})
                                h.Key(key);
                        };
                    }
                    case EWayBack::kScript: {
                        // As `xdotool windowactivate` asks: for the user, as of no time.
                        const std::string target = std::to_string(XWindowOf(IdOf(journey, window)));
                        return [target](TimedHand& h) {
                            h.Note("a script asks for " + target);
                            if (!RunXdotool({"windowactivate", target}))
                                h.Note("the script failed");
                        };
                    }
                    }
                    return {};
                };
                std::string retried;
                // Rawbench asks for none of the other program's windows once the user is back: the
                // keys are theirs, even where the manager would refuse the request.
                int asksBefore = 0;
                const auto askedBack = [&](unsigned long away) {
                    return hand.ProgramAsksFor(away, asksBefore);
                };

                // A manager may give the window that came the keys a while after it is shown: the
                // user clicks into it before going back to the browser.
                if (closing) {
                    hand.Do([&](TimedHand& h) {
                        h.Click(ax, ay);
                        h.UntilKeysIn(awayWindow, kKeysComeMs);
                    });
                    ASSERT_TRUE(hand.Finish(step));
                    ASSERT_TRUE(closing->HasKeys()) << hand.KeysTrace();
                }
                // In the browser, Save Images filled in; Return starts the batch, which waits at its
                // first image, and the user clicks elsewhere a moment later.
                if (closing || journey.KeysIn() != "MainWin") {
                    int fx = 0, fy = 0, fw = 0, fh = 0;
                    XFrameRect(IdOf(journey, "MainWin"), fx, fy, fw, fh);
                    ASSERT_TRUE(journey.ClickIntoBrowser())
                        << "the browser is " << XShownState(IdOf(journey, "MainWin")) << ", framed at " << fx
                        << "," << fy << " " << fw << "x" << fh;
                }
                ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, step))
                    << "the keys are in " << journey.KeysIn();
                // Opened with its key, as the user does.
                FScopedTempFolder out;
                ASSERT_TRUE(journey.Choose("MainWin.Edit.SelectAll"));
                ASSERT_TRUE(HandKey("ctrl+s"));
                ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "SaveImagesWin"; }, step))
                    << "the keys are in " << journey.KeysIn();
                FWideString folder = WideFromUtf8(out.GetPath());
                ASSERT_TRUE(journey.App()
                                ->GetUiRelay(FWideString("SaveImagesWin.DstDir"))
                                ->UiRelayMessage(FWideString("SetText"), &folder));
                held->CloseLatch();
                journey.Settle();
                hand.Do([&](TimedHand& h) {
                    h.Key("Return");
                    h.Pause(20);
                    h.Click(ax, ay);
                    h.UntilKeysIn(awayWindow, kKeysComeMs);
                });
                ASSERT_TRUE(hand.Finish(step));
                std::string trace = hand.KeysTrace();
                ASSERT_TRUE(WaitUntil(
                    [&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; }, step))
                    << "the batch did not start";

                // It ends while the user is away: the ending comes by itself. The user clicks there
                // again, and comes back to it `delay` later, and answers it with Return once it
                // takes keys (a window that came by itself is read first).
                held->OpenLatch();
                FGenericUiWindow* ending = journey.Window("BatchDoneWin");
                // The user goes back to it once it is on the screen (a busy manager maps it late).
                ASSERT_TRUE(WaitUntil(
                    [&] { return ending->IsVisible() && XViewable(IdOf(journey, "BatchDoneWin")); }, step))
                    << "nothing came: " << EndingState(journey, *ending);
                const std::function<void(TimedHand&)> toEnding = wayTo("BatchDoneWin");
                const unsigned long endingWindow = XWindowOf(IdOf(journey, "BatchDoneWin"));
                std::atomic<bool> read{false};
                const auto stepReading = [&] {
                    step();
                    read = !ending->IsBeingRead();
                };
                hand.Do([&](TimedHand& h) {
                    // Whether it says it takes keys, and the keys leaving the other program.
                    h.Watch(endingWindow);
                    if (!closing)
                        h.Watch(awayWindow);
                    ClickAway(h, ax, ay, awayWindow, *away, retried);
                    h.Pause(delay);
                    // A manager gives a window that says it takes none no keys: mutter its frame.
                    if (!h.Until([&] { return h.SaysItTakesKeys(endingWindow); }, kKeysComeMs))
                        h.Note("the ending never said it takes keys");
                    if (BackBy(h, c.way, toEnding, endingWindow, asksBefore, retried) &&
                        h.UntilKeyboardFree(kKeysComeMs) && h.Until([&] { return read.load(); }, kKeysComeMs))
                        h.Key("Return");
                });
                ASSERT_TRUE(hand.Finish(stepReading));
                SayTriedAgain(row + ", to the ending", retried);
                trace += "then, from the click elsewhere after the ending came\n" + hand.KeysTrace();
                other.Pump();
                ASSERT_TRUE(
                    WaitUntil([&] { return !ending->IsVisible() && !progress->IsBatchRunning(); }, step))
                    << "Return did not answer the ending; the keys are in " << journey.KeysIn()
                    << "; the other program got \"" << other.Typed()
                    << "\"\nthe keys went, ms from the action:\n"
                    << trace;

                // Answered, it leaves the keys to the browser, where the next key acts.
                ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, step))
                    << "once the ending was answered the keys are in " << journey.KeysIn()
                    << "\nthe keys went, ms from the action:\n"
                    << trace;
                EXPECT_EQ(askedBack(awayWindow), 0) << "Rawbench asked for the other program's window once "
                                                       "the user was back with the ending\n"
                                                       "the keys went, ms from the click elsewhere:\n"
                                                    << hand.KeysTrace();
                // Typed once no grab of the manager's holds the keyboard (mutter's, after a press on
                // a title bar, may outlast the ending on a busy machine).
                const unsigned long browser = XWindowOf(IdOf(journey, "MainWin"));
                std::string typed;
                const auto deselect = [&](TimedHand& h) {
                    if (!h.UntilKeysIn(browser, kKeysComeMs))
                        typed = "never typed: the server never gave the browser the keys";
                    else if (!h.UntilKeyboardFree(kKeysComeMs))
                        typed = "never typed: a grab held the keyboard";
                    else {
                        h.Hold("Control_L", true);
                        h.Hold("Shift_L", true);
                        h.Key("a");
                        h.Hold("Shift_L", false);
                        h.Hold("Control_L", false);
                        typed = "typed";
                    }
                };
                other.Pump();
                const std::string otherBefore = other.Typed();
                hand.Do(deselect);
                ASSERT_TRUE(hand.Finish(step));
                // Where the keys follow the pointer, a manager gives them, as a window of the
                // program goes, to the window under the pointer (mutter does, late on a busy machine,
                // after Rawbench gave them to the browser, and may then act on Rawbench's request
                // for the browser): the manager's choice, Rawbench asking nothing meanwhile (the hand
                // counts the requests of each of its runs). The user's pointer then comes to the
                // browser, and the keys act there. (What reached the other program is read as it
                // comes: it reads late on a busy machine.)
                other.Pump();
                if (DisplayKeysFollowPointer() &&
                    !WaitUntil([&] { return journey.SelectedInBrowser() == "<none>"; }, step, kSlowCall) &&
                    WaitUntil([&] { return other.Typed() != otherBefore; }, step, kSlowCall) &&
                    hand.ProgramAsks() == 0) {
                    int bx = 0, by = 0;
                    ASSERT_TRUE(journey.ScreenPointOf("MainWin", "MainWin.Thumbs", bx, by));
                    excused = WithoutModifiers(other.Typed());
                    std::printf("%s: the manager gave the keys to the window under the pointer as the ending "
                                "went (\"%s\" reached it): the pointer brought to the browser\n",
                                row.c_str(), excused.c_str());
                    std::fflush(stdout);
                    hand.Do([&](TimedHand& h) {
                        h.PointTo(bx, by);
                        deselect(h);
                    });
                    ASSERT_TRUE(hand.Finish(step));
                }
                EXPECT_TRUE(WaitUntil([&] { return journey.SelectedInBrowser() == "<none>"; }, step))
                    << "Ctrl+Shift+A left selected " << journey.SelectedInBrowser() << "; " << typed
                    << "; Rawbench has the keys in " << journey.KeysIn() << " (browser 0x" << std::hex
                    << browser << std::dec
                    << "); requests of a program as the hand typed: " << hand.ProgramAsks()
                    << "; the other program had \"" << otherBefore
                    << "\" before\nthe keys went, ms from the hand's start:\n"
                    << hand.KeysTrace();

                // Away again at once, and back to the browser the same way after the same time.
                if (c.way == EWayBack::kClosing) {
                    closing = std::make_unique<AnotherProgram>(900, 420, 300, 200, step);
                    closing->CloseOnLowerPress();
                    away = closing.get();
                    ASSERT_TRUE(away->UpperPoint(ax, ay));
                }
                const unsigned long againWindow = away->XWindow();
                const std::function<void(TimedHand&)> toBrowser = wayTo("MainWin");
                const unsigned long browserWindow = XWindowOf(IdOf(journey, "MainWin"));
                hand.Do([&](TimedHand& h) {
                    if (!closing)
                        h.Watch(againWindow);
                    ClickAway(h, ax, ay, againWindow, *away, retried);
                    h.Pause(delay);
                    if (BackBy(h, c.way, toBrowser, browserWindow, asksBefore, retried) &&
                        h.UntilKeyboardFree(kKeysComeMs)) {
                        h.Hold("Control_L", true);
                        h.Key("a");
                        h.Hold("Control_L", false);
                    }
                });
                ASSERT_TRUE(hand.Finish(step));
                SayTriedAgain(row + ", to the browser", retried);
                trace = hand.KeysTrace();
                other.Pump();
                EXPECT_TRUE(WaitUntil([&] { return journey.SelectedInBrowser() == kEverything; }, step))
                    << "Ctrl+A left selected " << journey.SelectedInBrowser() << "; the keys are in "
                    << journey.KeysIn() << "\nthe keys went (browser 0x" << std::hex << browserWindow
                    << ", away 0x" << againWindow << std::dec << "), ms from the click elsewhere:\n"
                    << trace;
                EXPECT_EQ(WithoutModifiers(other.Typed()), excused)
                    << "keys meant for Rawbench reached the other program";
                EXPECT_EQ(askedBack(againWindow), 0) << "Rawbench asked for the other program's window once "
                                                        "the user was back with the browser\n"
                                                        "the keys went, ms from the click elsewhere:\n"
                                                     << hand.KeysTrace();
                closing.reset();
                if (HasFailure())
                    return;
            }
        }
    }));
}
