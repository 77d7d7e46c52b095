// Rawbench on its real script and a real display, under a window manager or none, beside loops
// that keep every processor busy as a batch does: the user starts an action in Rawbench (Return in
// Save Images, a click on Download) and clicks into another program a few milliseconds to a second
// later, in real time, then types there while the action runs and ends. Every line typed reaches
// the other program, no window of Rawbench keeps the keys, and the ending, come after the user
// left, asks for attention. Back in Rawbench with a click into the browser, Return answers the
// ending. Rawbench's windows and the other program's stand apart, as on a wide screen, and the hand
// clicks into the other program only where it sees it: a click that reached no window of the other
// program was held elsewhere than in Rawbench (the row says where). Rawbench gives keys a manager
// took from the other program back at most once for the click and window, never fighting a
// manager that keeps them.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AnotherProgram.h"
#include "CamFileApi.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FUiButton.h"
#include "FUiIpObject.h"
#include "FUiProgressWindow.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "TimedHand.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

namespace
{

// From the action to the click elsewhere, in milliseconds; a few where the test command runs the
// journeys a second time (RB_SHORT_JOURNEYS=1, under the sanitizers).
std::vector<int> ClickDelaysMs()
{
    const char* shortRun = std::getenv("RB_SHORT_JOURNEYS");
    if (shortRun && std::string(shortRun) == "1")
        return {5, 40, 400};
    return {2, 5, 10, 20, 35, 50, 100, 250, 500, 1000};
}

// How long the hand waits for the keys to be back in the other program before it types a line.
constexpr int kKeysBackMs = 5000;

enum class EAction { kSaveByReturn, kDownloadByClick };

class ClickElsewhereDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 2, 250));
        ASSERT_TRUE(WriteVirtualCard(m_card, 2, 260));
        VirtualCamSetRoot(m_card.Join("VirtualCamera"));
    }
    void TearDown() override
    {
        VirtualCamSetRoot("");
        DisplayJourneyTest::TearDown();
    }

    FScopedTempFolder m_images, m_card;
};

unsigned long XOfWindow(const DisplayJourney& journey, const char* name)
{
    SDL_Window* window = journey.SdlWindow(name);
    return window ? XWindowOf(SDL_GetWindowID(window)) : 0;
}

// The X windows the hand's trace names, by name.
std::string WindowNames(const DisplayJourney& journey, const AnotherProgram& other)
{
    char text[64];
    std::snprintf(text, sizeof text, "other 0x%lx", other.XWindow());
    std::string names = text;
    for (const char* name : {"MainWin", "SaveImagesWin", "DownloadWin", "ProgressWin", "BatchDoneWin"}) {
        std::snprintf(text, sizeof text, ", %s 0x%lx", name, XOfWindow(journey, name));
        names += text;
    }
    return names;
}

// A key typed into the other program; `sure` unless a window manager moved the keys to Rawbench
// by a rule of its own in the instant it was typed (or froze the keyboard with a grab of its own
// and let the key go to whoever had the keys then): it may have reached no window. Rawbench hands
// the keys back as it reads the move, and acts on no key meant for the other program.
struct TypedKey {
    std::string name;
    bool sure = true;
};

// `count` lines typed into the other program, each key once it has the keys.
void TypeLines(TimedHand& hand, unsigned long other, const char* key, int count, std::vector<TypedKey>& typed)
{
    for (int line = 0; line < count; ++line) {
        for (const char* typing : {key, "Return"}) {
            if (!hand.UntilKeysIn(other, kKeysBackMs))
                return;
            typed.push_back(TypedKey{typing, hand.KeyWhileKeysIn(typing, other)});
        }
        hand.Pause(150);
    }
}

// The click into the other program; whether it reached it. Under mutter on two cores beside busy
// loops the server sometimes holds a click back for many seconds while every program waits for
// events, until the next window maps: such a click tries nothing. The hand clicks only where the
// other program stands on top; what stood there instead, or where a click stayed, is noted: the
// row names it.
bool ClickInto(TimedHand& hand, const AnotherProgram& other, unsigned long otherTop, int x, int y)
{
    unsigned long top = 0;
    const std::string there = hand.NameAt(x, y, &top);
    if (top != otherTop) {
        hand.Note("no click: the other program's middle shows " + there);
        return false;
    }
    const int presses = other.Presses();
    hand.Click(x, y);
    if (hand.Until([&] { return other.Presses() > presses; }, kKeysBackMs))
        return true;
    hand.Note("the click reached no window of the other program; under the pointer: " +
              hand.NameUnderPointer());
    return false;
}

std::string Joined(const std::vector<TypedKey>& keys)
{
    std::string text;
    for (const TypedKey& key : keys)
        text += (text.empty() ? "" : " ") + key.name + (key.sure ? "" : "?");
    return text;
}

// Whether the keys the other program got, by name, space-separated, are those typed: each sure one,
// each other one or not.
bool GotAsTyped(const std::string& got, const std::vector<TypedKey>& typed)
{
    std::vector<std::string> names;
    for (size_t at = 0; at < got.size();) {
        const size_t end = std::min(got.find(' ', at), got.size());
        names.push_back(got.substr(at, end - at));
        at = end + 1;
    }
    size_t next = 0;
    for (const TypedKey& key : typed) {
        if (next < names.size() && names[next] == key.name)
            ++next;
        else if (key.sure)
            return false;
    }
    return next == names.size();
}

} // namespace

TEST_F(ClickElsewhereDisplayJourney, AClickIntoAnotherProgramRightAfterAnActionKeepsItsKeys)
{
    const std::vector<int> delays = ClickDelaysMs();
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(2)) << "the keys are in " << journey.KeysIn();
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        auto* bridge = journey.Object<FUiIpObject>("ProgressWin.Bridge");
        ASSERT_TRUE(progress && bridge);
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_TRUE(journey.Browse("latch://"));
        ASSERT_TRUE(journey.Lists(2));
        // Side by side, as on a wide screen: what Rawbench opens over its browser never covers
        // the other program.
        ASSERT_TRUE(journey.Place("MainWin", 10, 40, 860, 600));
        AnotherProgram other(900, 60, 360, 300, DisplayPump);
        ASSERT_TRUE(other.IsShown());
        int ox = 0, oy = 0;
        ASSERT_TRUE(other.ScreenCentre(ox, oy));
        const unsigned long otherWindow = other.XWindow();
        const unsigned long otherTop = other.TopLevel();
        int left = 0, top = 0, width = 0, height = 0;
        ASSERT_TRUE(other.Outline(left, top, width, height));
        // Every window Rawbench shows here stands over its browser, clear of the other program.
        const auto clear = [&] { return journey.WindowsOver(left, top, width, height).empty(); };
        journey.Settle();
        ASSERT_TRUE(WaitUntil(clear, DisplayPump, kSlowCall))
            << "Rawbench's windows cover the other program: "
            << journey.WindowsOver(left, top, width, height);
        TimedHand hand;
        ASSERT_TRUE(hand.Ready()) << "no test input on the display";
        const BusyLoops busy;
        const auto step = [&] {
            DisplayPump();
            other.Pump();
        };
        std::vector<TypedKey> expected;
        bool failed = false;
        int heldClicks = 0, rows = 0;
        for (const EAction action : {EAction::kSaveByReturn, EAction::kDownloadByClick}) {
            for (const int delay : delays) {
                if (failed)
                    break;
                const bool save = action == EAction::kSaveByReturn;
                SCOPED_TRACE(std::string(save ? "Return in Save Images" : "a click on Download") +
                             ", the click elsewhere " + std::to_string(delay) + " ms later, beside " +
                             std::to_string(busy.Count()) + " busy loops");
                if (journey.KeysIn() != "MainWin") {
                    ASSERT_TRUE(journey.ClickIntoBrowser());
                }
                ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, step))
                    << "the keys are in " << journey.KeysIn();
                ASSERT_TRUE(clear()) << "Rawbench's windows cover the other program: "
                                     << journey.WindowsOver(left, top, width, height);
                FScopedTempFolder out;
                FWideString folder = WideFromUtf8(out.GetPath());
                DisplayCopyHold copies;
                std::function<void(TimedHand&)> act;
                if (save) {
                    ASSERT_TRUE(journey.Choose("MainWin.Edit.SelectAll"));
                    ASSERT_TRUE(journey.Choose("MainWin.File.SaveAll"));
                    ASSERT_TRUE(journey.App()
                                    ->GetUiRelay(FWideString("SaveImagesWin.DstDir"))
                                    ->UiRelayMessage(FWideString("SetText"), &folder));
                    held->CloseLatch();
                    act = [](TimedHand& h) { h.Key("Return"); };
                } else {
                    bridge->SetCopyPieceHook(copies.Hook());
                    ASSERT_TRUE(WaitUntil([&] { return journey.Choose("MainWin.File.Download"); }, step));
                    ASSERT_TRUE(WaitUntil([&] { return journey.Shown("DownloadWin"); }, step));
                    ASSERT_TRUE(journey.App()
                                    ->GetUiRelay(FWideString("DownloadWin.DstDir"))
                                    ->UiRelayMessage(FWideString("SetText"), &folder));
                    // Once the dialog has read the card: a click on a disabled OK does nothing.
                    ASSERT_TRUE(WaitUntil(
                        [&] {
                            auto* ok = journey.Object<FUiButton>("DownloadWin.OK");
                            return ok && ok->GetState() != FUiButton::kDisabled;
                        },
                        step));
                }
                const char* dialog = save ? "SaveImagesWin" : "DownloadWin";
                ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == dialog; }, step))
                    << "the keys are in " << journey.KeysIn();
                journey.Settle();
                if (!save) {
                    // Where a window manager that places a dialog late has put it.
                    int bx = -1, by = -1, placedX = 0, placedY = 0, same = 0;
                    ASSERT_TRUE(WaitUntil(
                        [&] {
                            const bool still =
                                journey.ScreenPointOf("DownloadWin", "DownloadWin.OK", placedX, placedY) &&
                                placedX == bx && placedY == by &&
                                XOnTopAt(SDL_GetWindowID(journey.SdlWindow("DownloadWin")), placedX, placedY);
                            same = still ? same + 1 : 0;
                            bx = placedX;
                            by = placedY;
                            journey.Settle();
                            return same >= 3;
                        },
                        {}, kSlowCall));
                    act = [bx, by](TimedHand& h) { h.Click(bx, by); };
                }

                // The action, the click elsewhere, and lines typed there while the action runs.
                std::vector<TypedKey> typed;
                bool reached = true;
                const FDebugTraceCapture said;
                const int pressesBefore = DisplayPressWatch::Read();
                hand.Do([&, delay](TimedHand& h) {
                    act(h);
                    h.Pause(delay);
                    reached = ClickInto(h, other, otherTop, ox, oy);
                    if (reached)
                        TypeLines(h, otherWindow, "l", 3, typed);
                });
                ASSERT_TRUE(hand.Finish(step));
                std::string trace = hand.KeysTrace();
                ASSERT_TRUE(WaitUntil(
                    [&] {
                        return progress->IsBatchRunning() &&
                               (save ? held->GetWaitingReads() > 0 : copies.Waiting() > 0);
                    },
                    step))
                    << "the action did not start";
                // It ends, and the ending comes while the user types on.
                if (save)
                    held->OpenLatch();
                else
                    copies.Release();
                FGenericUiWindow* ending = journey.Window("BatchDoneWin");
                ASSERT_TRUE(WaitUntil([&] { return ending->IsVisible(); }, step)) << "nothing came";
                hand.Do([&](TimedHand& h) {
                    h.Pause(200);
                    TypeLines(h, otherWindow, "e", 2, typed);
                });
                ASSERT_TRUE(hand.Finish(step));
                trace += "then\n" + hand.KeysTrace();
                journey.Settle();
                other.Pump();
                expected.insert(expected.end(), typed.begin(), typed.end());
                const bool asks = XAsksAttention(SDL_GetWindowID(journey.SdlWindow("BatchDoneWin")));
                // Nothing typed for the other program acted in Rawbench: a Return or an E in the
                // browser opens the review.
                const std::string review = journey.InReview();
                const std::string over = journey.WindowsOver(left, top, width, height);
                ++rows;
                heldClicks += reached ? 0 : 1;
                // A click that reached no window of the other program was held where the row's trace
                // says (a manager's grab on its frame, late on a busy machine): never by Rawbench,
                // whose windows took no press but the action's. (Its watch of the user's doings
                // anywhere hears every press on the display, held or not.)
                const int rawbenchPresses = DisplayPressWatch::Read() - pressesBefore - (save ? 0 : 1);
                if (!reached && rawbenchPresses > 0) {
                    failed = true;
                    ADD_FAILURE() << "the click into the other program reached Rawbench but not the other "
                                     "program; over the other program now: "
                                  << (over.empty() ? "nothing of Rawbench's" : over) << "\nthe keys went ("
                                  << WindowNames(journey, other) << "), ms from the action:\n"
                                  << trace;
                    break;
                }
                // A window of Rawbench that came over the other program, which the hand saw instead of
                // it and did not click.
                if (!over.empty() || trace.find("no click:") != std::string::npos) {
                    failed = true;
                    ADD_FAILURE() << "a window of Rawbench came over the other program: "
                                  << (over.empty() ? "gone since" : over) << "\nthe keys went ("
                                  << WindowNames(journey, other) << "), ms from the action:\n"
                                  << trace;
                    break;
                }
                // Rawbench gives the other program back keys a manager took from it at most once for
                // the click, window and cause (a window that comes after another, each given the
                // keys, is answered each; so is a fallback as another window goes): it never fights
                // a manager that keeps them.
                const std::string text = said.GetText();
                std::map<std::string, int> givenBack;
                int mostBack = 0;
                for (size_t at = text.find(" go back to "); at != std::string::npos;
                     at = text.find(" go back to ", at + 1)) {
                    const size_t from = text.rfind(' ', at - 1);
                    const size_t cause = text.find(" (", at), end = text.find('\n', at);
                    const std::string why = cause < end ? text.substr(cause, end - cause) : "";
                    mostBack = std::max(mostBack, ++givenBack[text.substr(from + 1, at - from - 1) + why]);
                }
                if (mostBack > 1) {
                    failed = true;
                    ADD_FAILURE() << "Rawbench moved the keys of one window back " << mostBack
                                  << " times for one click\nthe keys went (" << WindowNames(journey, other)
                                  << "), ms from the action:\n"
                                  << trace;
                    break;
                }
                if (typed.size() != (reached ? 10u : 4u) || !GotAsTyped(other.Typed(), expected) ||
                    !other.HasKeys() || journey.KeysIn() != "another window" || !asks ||
                    review != "<closed>") {
                    failed = true;
                    ADD_FAILURE() << "the keys are in " << journey.KeysIn() << "; the other program got \""
                                  << other.Typed() << "\" of \"" << Joined(expected)
                                  << "\" (? a key typed as a manager moved the keys; " << typed.size() / 2
                                  << " of 5 lines typed); the ending " << (asks ? "asks" : "does not ask")
                                  << " for attention; the review shows " << review << "\nthe keys went ("
                                  << WindowNames(journey, other) << "), ms from the action:\n"
                                  << trace;
                    break;
                }

                // Back to Rawbench with a click into the browser; Return answers the ending there.
                ASSERT_TRUE(WaitUntil([&] { return journey.TakesKeys("BatchDoneWin"); }, step))
                    << "the ending never says it takes the keys";
                ASSERT_TRUE(journey.ClickIntoBrowser());
                ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "BatchDoneWin"; }, step))
                    << "the keys are in " << journey.KeysIn();
                ASSERT_TRUE(WaitUntil([&] { return !ending->IsBeingRead(); }, step));
                ASSERT_TRUE(HandKey("Return"));
                ASSERT_TRUE(
                    WaitUntil([&] { return !ending->IsVisible() && !progress->IsBatchRunning(); }, step))
                    << "Return did not answer the ending; the keys are in " << journey.KeysIn();
            }
        }
        EXPECT_LT(heldClicks, rows) << "no click into the other program reached it";
        if (heldClicks > 0)
            std::printf("%d of %d clicks into the other program were held elsewhere than in Rawbench\n",
                        heldClicks, rows);
    }));
}
