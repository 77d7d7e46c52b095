// Rawbench on its real script and a real display, with a window manager or none, driven by a
// hand on the X server's keyboard and mouse: whatever a manager grants or refuses, a window that
// waits for an answer keeps the keys of the window it stands over. A dialog keeps them through a
// click on the window behind it; an ending or a question that came while the user typed in
// another program is in front with the keys however the user comes back; and a batch's
// progress window goes with its batch, also when the batch ended while the browser was
// minimised.

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "AnotherProgram.h"
#include "CamFileApi.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FUiMenu.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "XTestInput.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

namespace
{

uint32_t WindowId(const DisplayJourney& journey, const char* window)
{
    SDL_Window* sdl = journey.SdlWindow(window);
    return sdl ? SDL_GetWindowID(sdl) : 0;
}

class ComingBackDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 3, 200));
    }

    FScopedTempFolder m_images;
};

} // namespace

// Each dialog of the browser, open over it: a click on the browser acts on nothing and leaves the
// keys in the dialog, which Escape then closes.
TEST_F(ComingBackDisplayJourney, ADialogKeepsItsKeysThroughAClickBehindIt)
{
    FScopedTempFolder card;
    ASSERT_TRUE(WriteVirtualCard(card, 2, 210));
    VirtualCamSetRoot(card.Join("VirtualCamera"));
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        ASSERT_TRUE(journey.ClickCell(thumbs->GetFirstCell()));
        struct Case {
            const char* item;
            const char* dialog;
        };
        for (const Case& c : {Case{"MainWin.File.SaveAll", "SaveImagesWin"},
                              Case{"MainWin.Image.WhiteBal", "WhiteBalanceWin"},
                              Case{"MainWin.Edit.Delete", "ConfirmDeleteWin"},
                              Case{"MainWin.File.Download", "DownloadWin"}}) {
            SCOPED_TRACE(c.dialog);
            ASSERT_TRUE(WaitUntil([&] { return journey.Choose(c.item); }, DisplayPump, kSlowCall))
                << "not offered";
            ASSERT_TRUE(WaitUntil([&] { return journey.Shown(c.dialog); }, DisplayPump, kSlowCall));
            ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == c.dialog; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            ASSERT_TRUE(journey.ClickIntoBrowser());
            journey.Settle();
            EXPECT_EQ(journey.KeysIn(), c.dialog) << "a click on the browser took the dialog's keys";
            EXPECT_TRUE(journey.StandsAbove(c.dialog, "MainWin")) << journey.Stacking();
            ASSERT_TRUE(HandKey("Escape"));
            EXPECT_TRUE(WaitUntil([&] { return !journey.Shown(c.dialog); }, DisplayPump, kSlowCall))
                << "Escape did not reach the dialog";
            if (journey.Shown(c.dialog))
                journey.Window(c.dialog)->UiRelayMessage(FWideString("Hide"), nullptr);
            EXPECT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
        }
    }));
    VirtualCamSetRoot("");
}

// A batch ends, or asks, while the user types in another program; the user comes back as users
// do: from the task bar (where a window manager runs) to the browser or to what came itself, or
// with a click into the browser. What waits is in front, over the other program too, with the
// keys, which answer it.
TEST_F(ComingBackDisplayJourney, WhatCameWhileTheUserWasElsewhereIsFoundOnComingBack)
{
    // The click into the browser comes also after a manager put the keys in the browser under
    // what came, as one does by a rule of its own.
    enum class EWay { kBrowserFromTaskBar, kItselfFromTaskBar, kClick, kClickWithKeysInBrowser };
    struct Case {
        const char* what;
        bool replace; // the folder already holds the first image's output: the question comes
        const char* comes;
        EWay way;
    };
    for (const Case& c :
         {Case{"the ending, the browser from the task bar", false, "BatchDoneWin", EWay::kBrowserFromTaskBar},
          Case{"the ending itself, from the task bar", false, "BatchDoneWin", EWay::kItselfFromTaskBar},
          Case{"the ending, by a click", false, "BatchDoneWin", EWay::kClick},
          Case{"the ending, by a click into the browser that has the keys", false, "BatchDoneWin",
               EWay::kClickWithKeysInBrowser},
          Case{"a question, the browser from the task bar", true, "MultiOverwriteWin",
               EWay::kBrowserFromTaskBar},
          Case{"a question itself, from the task bar", true, "MultiOverwriteWin", EWay::kItselfFromTaskBar},
          Case{"a question, by a click", true, "MultiOverwriteWin", EWay::kClick},
          Case{"a question, by a click into the browser that has the keys", true, "MultiOverwriteWin",
               EWay::kClickWithKeysInBrowser}}) {
        const bool fromTaskBar = c.way == EWay::kBrowserFromTaskBar || c.way == EWay::kItselfFromTaskBar;
        if (fromTaskBar && !DisplayWindowManagerTakesRequests())
            continue;
        SCOPED_TRACE(c.what);
        FScopedTempFolder out;
        ASSERT_TRUE(!c.replace || out.WriteFile("IMG_1.jpg", "kept"));
        EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
            ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
            auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
            FLatchOnFolder held(DisplayFolderUrl(m_images));
            ASSERT_NO_FATAL_FAILURE(StartHeldSave(journey, held, out.GetPath()));
            const std::unique_ptr<TaskBar> bar = fromTaskBar ? NewTaskBar() : nullptr;

            // The user works in another program over the browser while it comes.
            AnotherProgram other(300, 200, 500, 300);
            ASSERT_TRUE(other.ClickInto(DisplayPump)) << "the other program has no keys";
            journey.Settle();
            held->OpenLatch();
            FGenericUiWindow* came = journey.Window(c.comes);
            ASSERT_TRUE(WaitUntil([&] { return came->IsVisible(); }, DisplayPump));
            journey.Settle();
            ASSERT_TRUE(other.HasKeys()) << "the keys went to " << journey.KeysIn();

            // Back to Rawbench, a while after it came: it takes keys by then.
            ASSERT_TRUE(WaitUntil([&] { return journey.TakesKeys(c.comes); }, DisplayPump, kSlowCall))
                << "it never says it takes the keys";
            if (c.way == EWay::kClickWithKeysInBrowser) {
                XGiveKeys(WindowId(journey, "MainWin"));
                ASSERT_TRUE(journey.ClickIntoBrowser());
            } else if (c.way == EWay::kClick) {
                ASSERT_TRUE(journey.ClickIntoBrowser());
            } else {
                ASSERT_TRUE(journey.ComeBackFromTaskBar(
                    *bar, c.way == EWay::kItselfFromTaskBar ? c.comes : "MainWin", c.comes));
            }
            EXPECT_TRUE(WaitUntil([&] { return journey.KeysIn() == c.comes; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            journey.Settle();
            EXPECT_TRUE(journey.StandsAbove(c.comes, "MainWin")) << journey.Stacking();
            EXPECT_GT(journey.StackingPlace(c.comes), other.StackingPlace())
                << "it lies under the other program";
            EXPECT_FALSE(XAsksAttention(WindowId(journey, c.comes))) << "it still asks for attention";

            // The keys answer it: Return ends the ending, Escape stops the batch at its question.
            ASSERT_TRUE(WaitUntil([&] { return !came->IsBeingRead(); }, DisplayPump, kSlowCall));
            ASSERT_TRUE(HandKey(c.replace ? "Escape" : "Return"));
            EXPECT_TRUE(WaitUntil([&] { return !came->IsVisible(); }, DisplayPump, kSlowCall))
                << "the key did not answer it";
            EXPECT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump, kSlowCall))
                << "the batch still waits";
        }));
        std::string kept;
        if (c.replace) {
            EXPECT_TRUE(out.ReadFile("IMG_1.jpg", kept) && kept == "kept") << "the image was replaced";
        }
    }
}

// The user minimises the browser while a batch runs, and comes back once it ended: the ending is
// answered, and the progress window, done with, stays away.
TEST_F(ComingBackDisplayJourney, ABatchThatEndedWhileTheBrowserWasMinimisedTakesItsProgressAlong)
{
    if (!DisplayWindowManagerRuns())
        GTEST_SKIP() << "nothing minimises a window where no window manager runs";
    if (!DisplayWindowManagerTakesRequests())
        GTEST_SKIP() << "the window manager takes no task bar's request";
    FScopedTempFolder out;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_NO_FATAL_FAILURE(StartHeldSave(journey, held, out.GetPath()));
        const std::unique_ptr<TaskBar> bar = NewTaskBar();
        journey.Settle();
        // The manager takes the progress window along, or leaves it, as it sees fit.
        XMinimise(WindowId(journey, "MainWin"));
        ASSERT_TRUE(
            WaitUntil([&] { return std::string(XShownState(WindowId(journey, "MainWin"))) == "minimised"; },
                      DisplayPump, kSlowCall));
        held->OpenLatch();
        ASSERT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump));
        journey.Settle();

        ASSERT_TRUE(journey.ComeBackFromTaskBar(*bar, "MainWin", "BatchDoneWin"));
        ASSERT_TRUE(WaitUntil([&] { return !journey.Window("BatchDoneWin")->IsBeingRead(); }, DisplayPump,
                              kSlowCall));
        ASSERT_TRUE(HandKey("Return"));
        ASSERT_TRUE(WaitUntil([&] { return !journey.Shown("BatchDoneWin"); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        journey.Settle();
        EXPECT_FALSE(journey.Shown("ProgressWin"));
        EXPECT_STREQ(XShownState(WindowId(journey, "ProgressWin")), "gone")
            << "the progress window of a batch that ended is still there";
    }));
}

// A batch ends while the user is on another workspace; back on the browser's, what came waits in
// front of the browser there, with the keys, which answer it.
TEST_F(ComingBackDisplayJourney, WhatCameWhileTheUserWasOnAnotherWorkspaceIsFoundOnComingBack)
{
    if (!DisplayWindowManagerRuns())
        GTEST_SKIP() << "no workspaces where no window manager runs";
    FScopedTempFolder out;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        const uint32_t browser = WindowId(journey, "MainWin");
        const long home = XCurrentWorkspace(browser);
        if (home < 0)
            GTEST_SKIP() << "the window manager tells no workspaces";
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_NO_FATAL_FAILURE(StartHeldSave(journey, held, out.GetPath()));
        journey.Settle();

        XGoToWorkspace(browser, home + 1);
        if (!WaitUntil([&] { return XCurrentWorkspace(browser) == home + 1; }, DisplayPump, kSlowCall)) {
            held->OpenLatch();
            WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump);
            GTEST_SKIP() << "the window manager keeps one workspace";
        }
        journey.Settle();
        held->OpenLatch();
        FGenericUiWindow* came = journey.Window("BatchDoneWin");
        ASSERT_TRUE(WaitUntil([&] { return came->IsVisible(); }, DisplayPump));
        journey.Settle();

        XGoToWorkspace(browser, home);
        ASSERT_TRUE(WaitUntil([&] { return XCurrentWorkspace(browser) == home; }, DisplayPump, kSlowCall));
        EXPECT_TRUE(WaitUntil(
            [&] { return std::string(XShownState(WindowId(journey, "BatchDoneWin"))) == "viewable"; },
            DisplayPump, kSlowCall))
            << "it stays on the other workspace";
        EXPECT_TRUE(WaitUntil([&] { return journey.KeysIn() == "BatchDoneWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        journey.Settle();
        EXPECT_TRUE(journey.StandsAbove("BatchDoneWin", "MainWin")) << journey.Stacking();
        ASSERT_TRUE(WaitUntil([&] { return !came->IsBeingRead(); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(HandKey("Return"));
        EXPECT_TRUE(WaitUntil([&] { return !came->IsVisible(); }, DisplayPump, kSlowCall))
            << "Return did not answer it";
        EXPECT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
    }));
}
