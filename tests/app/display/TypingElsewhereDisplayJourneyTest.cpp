// Rawbench on its real script and a real display, with a window manager or none, while the user
// types in another program: batch after batch is started, and the user goes to the other program
// at once, while Rawbench still hands the keys from the dialog to the batch's progress (or has
// not even read the Return that started it), and types there as each batch ends or asks. Every
// key typed reaches the other program, whatever comes; nothing of Rawbench takes the keys until
// the user comes back to it.

#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "AnotherProgram.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FUiProgressWindow.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "XTestInput.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

namespace
{

// GNOME's window manager is where an ending was seen to take the keys, now and then: many
// arrivals there, fewer under the others; a few where the test command runs the journeys a second
// time (RB_SHORT_JOURNEYS=1, under the sanitizers), the many once being enough.
int Arrivals()
{
    const char* shortRun = std::getenv("RB_SHORT_JOURNEYS");
    if (shortRun && std::string(shortRun) == "1")
        return 4;
    return DisplayWindowManager() == "mutter" ? 50 : 12;
}

// A manager that gives every window it maps the keys, whatever it asks: the program hands them
// back as it reads the manager's move, and a key typed in between reaches no window. Where the
// test's hand types, the program's loop stands still: it types once the window has come.
bool KeysToEveryNewWindow()
{
    return DisplayWindowManager() == "blackbox";
}

// The process group of the window manager the test started, which a journey makes late by
// stopping it; 0 where none runs.
pid_t LateManagerGroup()
{
    const char* group = std::getenv("RB_WINDOW_MANAGER_GROUP");
    const int id = group ? std::atoi(group) : 0;
    return DisplayWindowManagerRuns() && id > 1 ? static_cast<pid_t>(id) : 0;
}

// The manager stopped while it lives, and let go once a window of the program, about to be
// mapped, waits for it; whatever happens, it goes on.
class StoppedManager
{
public:
    explicit StoppedManager(pid_t group) : m_group(group), m_stopped(kill(-group, SIGSTOP) == 0) {}
    ~StoppedManager()
    {
        if (m_thread.joinable())
            m_thread.join();
        kill(-m_group, SIGCONT);
    }
    bool Stopped() const { return m_stopped; }
    // The display library sets a window's user time as it maps it.
    void GoOnAsMapping(unsigned long window)
    {
        m_thread = std::thread([this, window] {
            AnotherProgram::WaitProperty(window, "_NET_WM_USER_TIME");
            kill(-m_group, SIGCONT);
            m_goneOn = true;
        });
    }
    bool GoneOn() const { return m_goneOn; }
    // Goes on once let go, or by itself after `bound` should the program wait for it meanwhile.
    void GoOnWithin(std::chrono::milliseconds bound)
    {
        m_thread = std::thread([this, bound] {
            std::unique_lock<std::mutex> lock(m_lock);
            m_byItself = !m_letGo.wait_for(lock, bound, [this] { return m_released; });
            kill(-m_group, SIGCONT);
            m_goneOn = true;
        });
    }
    void LetGo()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_released = true;
        }
        m_letGo.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool WentOnByItself() const { return m_byItself; }

private:
    pid_t m_group;
    bool m_stopped;
    std::atomic<bool> m_goneOn{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_letGo;
    bool m_released = false;
    std::atomic<bool> m_byItself{false};
};

// Where the keys are once the manager, late, read the user's click into `other`.
struct KeysAfterClick {
    bool otherGot = false;
    bool otherKept = false;
    std::string in;
};

KeysAfterClick ReadKeysAfterClick(const DisplayJourney& journey, AnotherProgram& other)
{
    journey.Settle();
    WaitUntil(
        [&] {
            other.Pump();
            return other.GotKeys();
        },
        DisplayPump, kSlowCall);
    journey.Settle();
    return {other.GotKeys(), other.HasKeys(), journey.KeysIn()};
}

class TypingElsewhereDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 2, 240));
    }

    FScopedTempFolder m_images;
};

} // namespace

TEST_F(TypingElsewhereDisplayJourney, EveryKeyTypedInAnotherProgramReachesIt)
{
    const int arrivals = Arrivals();
    std::string typed, expected;
    int stolen = 0;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(2)) << "the keys are in " << journey.KeysIn();
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        ASSERT_NE(progress, nullptr);
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_TRUE(journey.Browse("latch://"));
        ASSERT_TRUE(journey.Lists(2));
        // Side by side, as on a wide screen: what Rawbench opens over its browser never covers
        // the other program.
        ASSERT_TRUE(journey.Place("MainWin", 10, 40, 860, 600));
        AnotherProgram other(900, 60, 360, 300, DisplayPump);
        ASSERT_TRUE(other.IsShown());
        // GNOME's manager lets a click through to the window under it only a moment after
        // another window came.
        journey.Settle();

        for (int i = 0; i < arrivals; ++i) {
            // Every other batch finds its first image's output there and asks.
            const bool asks = i % 2 == 1;
            const char* comes = asks ? "MultiOverwriteWin" : "BatchDoneWin";
            SCOPED_TRACE(std::to_string(i) + ": " + comes);
            FScopedTempFolder out;
            ASSERT_TRUE(!asks || out.WriteFile("IMG_1.jpg", "kept"));
            // In Rawbench's browser, where nothing of its own or of the other program stands.
            if (journey.KeysIn() != "MainWin") {
                ASSERT_TRUE(journey.ClickIntoBrowser());
            }
            ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            ASSERT_TRUE(journey.Choose("MainWin.Edit.SelectAll"));
            ASSERT_TRUE(journey.Choose("MainWin.File.SaveAll"));
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(journey.App()
                            ->GetUiRelay(FWideString("SaveImagesWin.DstDir"))
                            ->UiRelayMessage(FWideString("SetText"), &native));
            held->CloseLatch();
            // Started by Return in the dialog, every other time before Rawbench has read it, or by
            // a click on OK.
            if (i % 4 < 2) {
                ASSERT_TRUE(
                    WaitUntil([&] { return journey.KeysIn() == "SaveImagesWin"; }, DisplayPump, kSlowCall))
                    << "the keys are in " << journey.KeysIn();
                journey.Settle();
                ASSERT_TRUE(HandKey("Return"));
            } else {
                ASSERT_TRUE(journey.ClickOn("SaveImagesWin", "SaveImagesWin.OK"));
            }

            // Straight to the other program, and typing there while the batch ends or asks.
            ASSERT_TRUE(other.ClickInto(DisplayPump)) << "the other program took no keys";
            const std::string word = "k" + std::to_string(i % 10);
            ASSERT_TRUE(RunXdotool({"type", "--delay", "0", word}));
            expected += (expected.empty() ? "" : " ") + std::string("k ") + word.substr(1);
            ASSERT_TRUE(WaitUntil([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; },
                                  DisplayPump));
            held->OpenLatch();
            FGenericUiWindow* came = journey.Window(comes);
            if (!KeysToEveryNewWindow()) {
                ASSERT_TRUE(RunXdotool({"type", "--delay", "0", "x"}));
            }
            ASSERT_TRUE(WaitUntil([&] { return came->IsVisible(); }, DisplayPump)) << "nothing came";
            journey.Settle();
            if (KeysToEveryNewWindow()) {
                ASSERT_TRUE(RunXdotool({"type", "--delay", "0", "x"}));
            }
            expected += " x";
            ASSERT_TRUE(HandKey("Return"));
            expected += " Return";
            journey.Settle();
            other.Pump();
            if (!other.HasKeys() || other.Typed() != expected) {
                ++stolen;
                ADD_FAILURE() << "the keys are in " << journey.KeysIn() << "; the other program got \""
                              << other.Typed() << "\"";
                break;
            }

            // Back to Rawbench, which answers: Return ends the ending, Escape stops the batch at
            // its question, and its own ending is answered too.
            ASSERT_TRUE(WaitUntil([&] { return journey.TakesKeys(comes); }, DisplayPump, kSlowCall))
                << comes << " never says it takes the keys";
            ASSERT_TRUE(journey.ClickIntoBrowser());
            ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == comes; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            ASSERT_TRUE(WaitUntil([&] { return !came->IsBeingRead(); }, DisplayPump, kSlowCall));
            ASSERT_TRUE(HandKey(asks ? "Escape" : "Return"));
            ASSERT_TRUE(WaitUntil([&] { return !came->IsVisible() && !progress->IsBatchRunning(); },
                                  DisplayPump, kSlowCall));
            if (asks) {
                FGenericUiWindow* ending = journey.Window("ProgressErrWin");
                ASSERT_TRUE(WaitUntil([&] { return ending->IsVisible() && !ending->IsBeingRead(); },
                                      DisplayPump, kSlowCall));
                ASSERT_TRUE(
                    WaitUntil([&] { return journey.KeysIn() == "ProgressErrWin"; }, DisplayPump, kSlowCall))
                    << "the keys are in " << journey.KeysIn();
                ASSERT_TRUE(HandKey("Return"));
                ASSERT_TRUE(WaitUntil([&] { return !ending->IsVisible(); }, DisplayPump, kSlowCall));
            }
            std::string kept;
            EXPECT_TRUE(!asks || (out.ReadFile("IMG_1.jpg", kept) && kept == "kept"))
                << "the image was replaced";
        }
        typed = other.Typed();
    }));
    EXPECT_EQ(stolen, 0);
    EXPECT_EQ(typed, expected) << "not every key reached the other program";
}

// The user clicks into the other program while the window manager, busy, has not yet read the
// click; meanwhile Rawbench's batch ends and its progress window, which had the keys, goes, and
// the ending comes. The manager, reading the click late, gives the other program the keys as of
// the click's time: nothing Rawbench did meanwhile outranks it, and the ending, come after a click
// elsewhere, comes without the keys. (openbox and fluxbox, reading late that the progress window
// went, which they still took for the one with the keys, give them to another window of
// Rawbench's by a rule of their own, and KDE's manager does too and keeps them there when
// Rawbench asks it for the window clicked: there the program's part is the click's keys.)
TEST_F(TypingElsewhereDisplayJourney, AClickTheWindowManagerReadsLateStillMovesTheKeys)
{
    const pid_t manager = LateManagerGroup();
    if (manager == 0)
        GTEST_SKIP() << "no window manager to make late";
    KeysAfterClick keys;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(2)) << "the keys are in " << journey.KeysIn();
        ASSERT_TRUE(journey.Place("MainWin", 10, 40, 860, 600));
        AnotherProgram other(900, 60, 360, 300, DisplayPump);
        ASSERT_TRUE(other.IsShown());
        // GNOME's manager lets a click through to the window under it only a moment after
        // another window came.
        journey.Settle();
        ASSERT_TRUE(journey.ClickIntoBrowser());
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        FScopedTempFolder out;
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_NO_FATAL_FAILURE(StartHeldSave(journey, held, out.GetPath()));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ProgressWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        journey.Settle();

        // The manager stops a moment; the click waits for it.
        {
            StoppedManager late(manager);
            ASSERT_TRUE(late.Stopped());
            int x = 0, y = 0;
            ASSERT_TRUE(other.ScreenCentre(x, y));
            ASSERT_TRUE(RunXdotool({"mousemove", std::to_string(x), std::to_string(y)}));
            ASSERT_TRUE(RunXdotool({"click", "1"}));
            // The batch ends: the progress window goes, and the ending, about to be mapped, waits
            // for the manager, which reads the click then.
            late.GoOnAsMapping(XWindowOf(SDL_GetWindowID(journey.SdlWindow("BatchDoneWin"))));
            held->OpenLatch();
            ASSERT_TRUE(WaitUntil([&] { return late.GoneOn() && !progress->IsBatchRunning(); }, DisplayPump));
        }
        keys = ReadKeysAfterClick(journey, other);
    }));
    EXPECT_TRUE(keys.otherGot) << "the click into the other program was undone; the keys are in " << keys.in;
    const std::string name = DisplayWindowManager();
    if (name != "openbox" && name != "fluxbox" && name != "kwin") {
        EXPECT_TRUE(keys.otherKept) << "the keys went to " << keys.in;
    }
}

// A window that comes while the user works in another program may stay off the screen until they
// come back (KDE's manager keeps a tool window of a program not in use unmapped, a busy one maps
// late; here the manager is stopped): Rawbench goes on meanwhile, never waiting for the map, and
// the window, mapped once the manager goes on, asks for attention while the other program keeps
// the keys.
TEST_F(TypingElsewhereDisplayJourney, AWindowThatComesWhileTheUserIsElsewhereNeverHoldsTheProgram)
{
    const pid_t manager = LateManagerGroup();
    if (manager == 0)
        GTEST_SKIP() << "no window manager to keep a window off the screen";
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(2)) << "the keys are in " << journey.KeysIn();
        ASSERT_TRUE(journey.Place("MainWin", 10, 40, 860, 600));
        AnotherProgram other(900, 60, 360, 300, DisplayPump);
        ASSERT_TRUE(other.IsShown());
        journey.Settle();
        ASSERT_TRUE(journey.ClickIntoBrowser());
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        FScopedTempFolder out;
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_NO_FATAL_FAILURE(StartHeldSave(journey, held, out.GetPath()));
        int x = 0, y = 0;
        ASSERT_TRUE(other.ScreenCentre(x, y));
        ASSERT_TRUE(RunXdotool({"mousemove", std::to_string(x), std::to_string(y)}));
        ASSERT_TRUE(RunXdotool({"click", "1"}));
        ASSERT_TRUE(WaitUntil([&] { return other.HasKeys(); }, DisplayPump, kSlowCall))
            << "the click into the other program did not give it the keys";
        journey.Settle();

        FGenericUiWindow* ending = journey.Window("BatchDoneWin");
        SDL_Window* endingSdl = journey.SdlWindow("BatchDoneWin");
        ASSERT_TRUE(ending && endingSdl);
        StoppedManager stopped(manager);
        ASSERT_TRUE(stopped.Stopped());
        stopped.GoOnWithin(std::chrono::seconds(20));
        held->OpenLatch();
        EXPECT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning() && ending->IsVisible(); }, DisplayPump,
                              kSlowCall))
            << "the batch did not end";
        EXPECT_FALSE(stopped.WentOnByItself()) << "the program waited for the manager to map the ending";
        EXPECT_FALSE(XViewable(SDL_GetWindowID(endingSdl)))
            << "the ending is on the screen, the manager stopped";
        stopped.LetGo();
        EXPECT_TRUE(WaitUntil([&] { return XViewable(SDL_GetWindowID(endingSdl)); }, DisplayPump, kSlowCall))
            << "the ending never came on the screen";
        EXPECT_TRUE(
            WaitUntil([&] { return XAsksAttention(SDL_GetWindowID(endingSdl)); }, DisplayPump, kSlowCall))
            << "the ending does not ask for attention";
        journey.Settle();
        EXPECT_TRUE(other.HasKeys()) << "the keys are in " << journey.KeysIn();
    }));
}

// The user presses Return in Save Images and clicks into the other program a moment later, while
// the window manager, busy, has read neither: Rawbench starts the batch, its dialog goes and its
// progress window comes. The manager, reading the click once the progress window is on its way,
// gives the other program the keys: nothing Rawbench asked for or did for the Return outranks the
// click, and the progress window comes without the keys. (A manager reading late that the dialog
// went may give the keys to the window it belonged to by a rule of its own, fluxbox always,
// xfwm4 now and then: the program's part is the click's keys, and none for what came after it.)
TEST_F(TypingElsewhereDisplayJourney, AClickRightAfterStartingABatchKeepsTheKeys)
{
    const pid_t manager = LateManagerGroup();
    if (manager == 0)
        GTEST_SKIP() << "no window manager to make late";
    KeysAfterClick keys;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(2)) << "the keys are in " << journey.KeysIn();
        ASSERT_TRUE(journey.Place("MainWin", 10, 40, 860, 600));
        AnotherProgram other(900, 60, 360, 300, DisplayPump);
        ASSERT_TRUE(other.IsShown());
        journey.Settle();
        ASSERT_TRUE(journey.ClickIntoBrowser());
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        FScopedTempFolder out;
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_NO_FATAL_FAILURE(OpenHeldSave(journey, held, out.GetPath()));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "SaveImagesWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        journey.Settle();

        // The manager stops a moment; the click waits for it, the Return does not.
        {
            StoppedManager late(manager);
            ASSERT_TRUE(late.Stopped());
            int x = 0, y = 0;
            ASSERT_TRUE(other.ScreenCentre(x, y));
            ASSERT_TRUE(HandKey("Return"));
            ASSERT_TRUE(RunXdotool({"mousemove", std::to_string(x), std::to_string(y)}));
            ASSERT_TRUE(RunXdotool({"click", "1"}));
            // The progress window, about to be mapped, waits for the manager, which reads the
            // click then.
            late.GoOnAsMapping(XWindowOf(SDL_GetWindowID(journey.SdlWindow("ProgressWin"))));
            ASSERT_TRUE(WaitUntil([&] { return late.GoneOn() && progress->IsBatchRunning(); }, DisplayPump));
        }
        keys = ReadKeysAfterClick(journey, other);
        held->OpenLatch();
        ASSERT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump));
    }));
    EXPECT_TRUE(keys.otherGot) << "the click into the other program was undone; the keys are in " << keys.in;
    EXPECT_TRUE(keys.otherKept || keys.in != "ProgressWin")
        << "the progress window, come after the click, took the keys";
}
