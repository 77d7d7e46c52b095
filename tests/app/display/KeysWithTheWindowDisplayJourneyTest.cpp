// Rawbench on its real script and a real display, with a window manager or none, its keys pressed
// on the X server's keyboard: the keyboard stays with the window the photographer works in. A
// palette shown, or clicked into, takes no keys from the window it serves; one put away leaves
// them there, or
// hands them back to it, and raises nothing over it; a dialog of the palette put away gives
// them to the window the palette serves; a click into a window gives it the keys. A download's
// progress window stays above the browser, under its question, as a batch's does.

#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>

#include "AnotherProgram.h"
#include "CamFileApi.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FSdlUiWindow.h"
#include "FUiButton.h"
#include "FUiCopyCameraWindow.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiReviewWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "TestWait.h"
#include "XTestInput.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

namespace
{

class KeysDisplayJourney : public DisplayJourneyTest
{
protected:
    // The review has the keys, under its palette and over the browser, and an arrow it can follow
    // from the image it shows moves it on.
    static void ReviewServed(const DisplayJourney& journey)
    {
        EXPECT_EQ(journey.KeysIn(), "ReviewWin");
        EXPECT_TRUE(journey.StandsAbove("PaletteWin", "ReviewWin") &&
                    journey.StandsAbove("ReviewWin", "MainWin"))
            << journey.Stacking();
        const std::string before = journey.InReview();
        EXPECT_TRUE(journey.ReviewMovesOn(before == "IMG_1.q7f" ? "Right" : "Left"))
            << "the review took no arrow; it holds " << journey.InReview();
    }

    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 3, 160));
    }

    FScopedTempFolder m_images;
};

} // namespace

TEST_F(KeysDisplayJourney, APaletteLeavesTheKeysWithTheWindowItServes)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        // The first image clicked, as the user chooses it.
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        ThumbnailCell* first = thumbs->GetFirstCell();
        while (first && Utf8FromWide(first->entry->m_usFileName) != "IMG_1.q7f")
            first = first->next;
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(journey.ClickCell(first));
        ASSERT_TRUE(
            WaitUntil([&] { return journey.SelectedInBrowser() == "IMG_1.q7f"; }, DisplayPump, kSlowCall));

        // I: the image's information, beside the browser, which keeps the keys.
        ASSERT_TRUE(HandKey("i"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("InformationWin"); }, DisplayPump, kSlowCall));
        journey.Settle();
        EXPECT_EQ(journey.KeysIn(), "MainWin") << "I";
        ASSERT_TRUE(HandKey("Right"));
        EXPECT_TRUE(
            WaitUntil([&] { return journey.SelectedInBrowser() == "IMG_2.q7f"; }, DisplayPump, kSlowCall))
            << "Right after I moved nothing: " << journey.SelectedInBrowser() << ", keys in "
            << journey.KeysIn();
        ASSERT_TRUE(HandKey("i"));
        ASSERT_TRUE(WaitUntil([&] { return !journey.Shown("InformationWin"); }, DisplayPump, kSlowCall));

        // E, then P: the adjustments beside the review, which keeps the keys.
        ASSERT_TRUE(HandKey("e"));
        ASSERT_TRUE(WaitUntil([&] { return journey.InReview() == "IMG_2.q7f"; }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ReviewWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        // The review may come with its palette, as the user left it: P puts it away first.
        journey.Settle();
        if (journey.Shown("PaletteWin")) {
            ASSERT_TRUE(HandKey("p"));
            ASSERT_TRUE(WaitUntil([&] { return !journey.Shown("PaletteWin"); }, DisplayPump, kSlowCall));
        }
        ASSERT_TRUE(HandKey("p"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("PaletteWin"); }, DisplayPump, kSlowCall));
        journey.Settle();
        EXPECT_EQ(journey.KeysIn(), "ReviewWin") << "P";
        ASSERT_TRUE(HandKey("Right"));
        EXPECT_TRUE(WaitUntil([&] { return journey.InReview() == "IMG_3.q7f"; }, DisplayPump, kSlowCall))
            << "Right after P moved nothing";

        // Clicks into the palette (a slider, the histogram, a section's header, which makes the
        // palette shorter) leave the keys with the review, under a window manager too.
        for (const char* path :
             {"PaletteWin.ModeSec.ModeSlider", "PaletteWin.HistSec.Hist", "PaletteWin.HdrWheel"}) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(journey.ClickOn("PaletteWin", path));
            journey.Settle();
            ReviewServed(journey);
        }

        // The palette's close box: nothing comes over the review, which has the keys.
        journey.CloseBox("PaletteWin");
        ASSERT_TRUE(WaitUntil([&] { return !journey.Shown("PaletteWin"); }, DisplayPump, kSlowCall));
        journey.Settle();
        EXPECT_EQ(journey.KeysIn(), "ReviewWin") << "the palette's close box";
        EXPECT_TRUE(journey.StandsAbove("ReviewWin", "MainWin")) << journey.Stacking();

        // Reviewed again with the palette wanted: it comes with the review, which has the keys.
        ASSERT_TRUE(HandKey("p"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("PaletteWin"); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(HandKey("ctrl+w"));
        ASSERT_TRUE(WaitUntil([&] { return !journey.Shown("ReviewWin"); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall));
        ASSERT_TRUE(HandKey("e"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("ReviewWin") && journey.Shown("PaletteWin"); },
                              DisplayPump, kSlowCall));
        journey.Settle();
        EXPECT_EQ(journey.KeysIn(), "ReviewWin") << "the review opened with its palette";
        EXPECT_TRUE(journey.StandsAbove("PaletteWin", "ReviewWin")) << journey.Stacking();

        // The palette's list of saved settings to delete, put away each way: the keys are back
        // in the review, the palette above it and nothing else.
        for (const char* how : {"Escape", "the close box", "Cancel"}) {
            SCOPED_TRACE(how);
            ASSERT_TRUE(journey.Window("DeleteSettingWin")->UiRelayMessage(FWideString("Show"), nullptr));
            ASSERT_TRUE(
                WaitUntil([&] { return journey.KeysIn() == "DeleteSettingWin"; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            if (how == std::string("Escape"))
                ASSERT_TRUE(HandKey("Escape"));
            else if (how == std::string("the close box"))
                journey.CloseBox("DeleteSettingWin");
            else
                ASSERT_TRUE(journey.ClickOn("DeleteSettingWin", "DeleteSettingWin.Cancel"));
            ASSERT_TRUE(
                WaitUntil([&] { return !journey.Shown("DeleteSettingWin"); }, DisplayPump, kSlowCall));
            journey.Settle();
            ReviewServed(journey);
        }

        // Keys gone from every window, as a window that went leaves them where no window manager
        // runs, or in another program: a click into the review gives them to it, and one into
        // the browser brings the browser forward with them.
        AnotherProgram other(1000, 700, 200, 150);
        if (DisplayWindowManagerRuns()) {
            ASSERT_TRUE(other.ClickInto(DisplayPump));
        } else {
            XDropKeyboardFocus(SDL_GetWindowID(journey.SdlWindow("ReviewWin")));
            ASSERT_EQ(journey.KeysIn(), "none");
        }
        FRect review;
        journey.Window("ReviewWin")->GetWindowRect(review);
        ASSERT_TRUE(journey.ClickAt("ReviewWin", review.Width() / 2, review.Height() / 2));
        EXPECT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ReviewWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        EXPECT_TRUE(journey.StandsAbove("PaletteWin", "ReviewWin")) << journey.Stacking();
        // Where the review does not cover it: the user made the review smaller, which a window
        // manager may have made as large as the screen.
        ASSERT_TRUE(journey.Place("ReviewWin", 10, 60, 640, 600));
        FRect browser;
        journey.Window("MainWin")->GetWindowRect(browser);
        ASSERT_TRUE(journey.ClickAt("MainWin", browser.Width() - 20, browser.Height() - 20));
        EXPECT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        EXPECT_TRUE(journey.StandsAbove("MainWin", "ReviewWin")) << journey.Stacking();
    }));
}

// Image Information dragged by its title bar, where a window manager draws one: whatever the
// manager does with the keys of a window that takes none, they end with the review.
TEST_F(KeysDisplayJourney, InformationDraggedByItsTitleBarLeavesTheKeysWithTheReview)
{
    if (!DisplayWindowManagerRuns())
        GTEST_SKIP() << "no title bar where no window manager runs";
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        ASSERT_TRUE(journey.ClickCell(thumbs->GetFirstCell()));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall));
        if (!journey.Shown("InformationWin")) {
            ASSERT_TRUE(HandKey("i"));
        }
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("InformationWin"); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(HandKey("e"));
        ASSERT_TRUE(WaitUntil([&] { return journey.InReview() == "IMG_1.q7f"; }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ReviewWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        // Information beside the review, where its title bar can be reached.
        FRect info;
        journey.Window("InformationWin")->GetWindowRect(info);
        ASSERT_TRUE(journey.Place("ReviewWin", 10, 60, 640, 600));
        ASSERT_TRUE(journey.Place("InformationWin", 760, 120, info.Width(), info.Height()));
        journey.Settle();
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ReviewWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();

        int fx = 0, fy = 0, fw = 0, fh = 0;
        ASSERT_TRUE(XFrameRect(SDL_GetWindowID(journey.SdlWindow("InformationWin")), fx, fy, fw, fh));
        int cx = 0, cy = 0;
        ASSERT_TRUE(journey.ScreenPoint("InformationWin", 0, 0, cx, cy));
        ASSERT_GT(cy - fy, 6) << "no title bar above the window";
        const int x = fx + fw / 3, y = fy + (cy - fy) / 2;
        ASSERT_TRUE(HandPointerTo(x, y));
        ASSERT_TRUE(HandButton(true));
        for (int step = 1; step <= 4; ++step)
            ASSERT_TRUE(HandPointerTo(x + 10 * step, y + 5 * step));
        // Let go once the window follows, as a user does: a busy manager may start its move only
        // after a drag the hand made in a few milliseconds, and drop it if the button is up by then.
        const bool followed = WaitUntil(
            [&] {
                FRect moved;
                journey.Window("InformationWin")->GetWindowRect(moved);
                return moved.left != 760;
            },
            DisplayPump, kSlowCall);
        ASSERT_TRUE(HandButton(false));
        ASSERT_TRUE(followed) << "the title bar's drag moved nothing while the button was held";
        journey.Settle();
        EXPECT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ReviewWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        EXPECT_TRUE(journey.ReviewMovesOn("Right")) << "the keys are in " << journey.KeysIn();
        ASSERT_TRUE(HandKey("Escape"));
        EXPECT_TRUE(WaitUntil([&] { return journey.InReview() == "<closed>"; }, DisplayPump, kSlowCall))
            << "Escape did not close the review";
    }));
}

TEST_F(KeysDisplayJourney, ADownloadsProgressWindowStaysAboveTheBrowser)
{
    FScopedTempFolder card, out;
    ASSERT_TRUE(WriteVirtualCard(card, 2, 170));
    ASSERT_TRUE(out.WriteFile("IMG_1.q7f", "kept"));
    VirtualCamSetRoot(card.Join("VirtualCamera"));
    std::string stacking = "<no question>", keys;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        auto* download = journey.Object<FUiButton>("MainWin.Download");
        auto* dialog = journey.Object<FUiCopyCameraWindow>("DownloadWin.WinMgr");
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        ASSERT_TRUE(download && dialog && progress);
        ASSERT_TRUE(WaitUntil([&] { return download->GetState() != FUiButton::kDisabled; }, DisplayPump));
        ASSERT_TRUE(journey.ClickOn("MainWin", "MainWin.Download"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("DownloadWin") && dialog->GetImagesInScope() == 2; },
                              DisplayPump, kSlowCall));
        FWideString folder = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(journey.App()
                        ->GetUiRelay(FWideString("DownloadWin.DstDir"))
                        ->UiRelayMessage(FWideString("SetText"), &folder));
        ASSERT_TRUE(journey.ClickOn("DownloadWin", "DownloadWin.OK"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("MultiOverwriteWin"); }, DisplayPump, kSlowCall));
        journey.Settle();
        stacking = journey.Stacking();
        keys = journey.KeysIn();
        ASSERT_TRUE(HandKey("Escape"));
        ASSERT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning() && journey.Shown("ProgressErrWin"); },
                              DisplayPump, kSlowCall));
    }));
    VirtualCamSetRoot("");
    EXPECT_EQ(stacking, "MainWin < ProgressWin < MultiOverwriteWin");
    EXPECT_EQ(keys, "MultiOverwriteWin");
    std::string kept;
    EXPECT_TRUE(out.ReadFile("IMG_1.q7f", kept) && kept == "kept");
}

// A batch's progress has just come, with the keys, and the user moves them at once: a quick click
// into the browser, or the browser chosen from a task bar. The keys stay where the user put them,
// also past the moment a window manager's own choice after the dialog went could come.
TEST_F(KeysDisplayJourney, KeysTheUserMovesAreNeverTakenBack)
{
    struct Case {
        const char* how;
        bool fromTaskBar;
    };
    for (const Case& c : {Case{"a click", false}, Case{"a task bar", true}}) {
        if (c.fromTaskBar && !DisplayWindowManagerTakesRequests())
            continue;
        // fluxbox hands a window chosen from its task bar on to the transient that had the keys
        // just before, by itself, now and then: where they go is the manager's choice. Said, not
        // passed over in silence (the click ran first).
        if (c.fromTaskBar && DisplayWindowManager() == "fluxbox")
            GTEST_SKIP() << "fluxbox chooses itself where keys from its task bar go: the task bar's case is "
                            "not tried";
        SCOPED_TRACE(c.how);
        FScopedTempFolder out;
        std::string wentTo;
        EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
            ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
            auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
            FLatchOnFolder held(DisplayFolderUrl(m_images));
            const std::unique_ptr<TaskBar> bar = c.fromTaskBar ? NewTaskBar() : nullptr;
            ASSERT_NO_FATAL_FAILURE(StartHeldSave(journey, held, out.GetPath()));
            ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ProgressWin"; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            if (c.fromTaskBar) {
                ASSERT_TRUE(journey.ComeBackFromTaskBar(*bar, "MainWin", "MainWin"));
            } else {
                ASSERT_TRUE(journey.ClickIntoBrowser());
            }
            ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            // Watched by the program's own clock, well past a second after the user moved them.
            const uint64_t movedAt = SDL_GetTicks64();
            WaitUntil(
                [&] {
                    if (wentTo.empty() && journey.KeysIn() != "MainWin")
                        wentTo = journey.KeysIn();
                    return SDL_GetTicks64() - movedAt > 1500;
                },
                DisplayPump, kSlowCall);
            EXPECT_EQ(wentTo, "") << "the keys the user moved to the browser were taken to " << wentTo;
            EXPECT_TRUE(journey.Shown("ProgressWin") && progress->IsBatchRunning());
            held->OpenLatch();
            ASSERT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump));
        }));
    }
}
