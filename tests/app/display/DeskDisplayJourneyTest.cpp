// Rawbench on its real script and a real display, with a window manager or none, driven by a
// hand on the X server's keyboard and mouse: what is in front and where the keys go change only
// when the user asks. A window that follows the image (Image Information, the palette) never
// comes over the review or takes its keys, and stays on the screen whichever of the browser and
// the review has them; a window opens where the user left it, to the pixel; and what comes by
// itself while the user types in another program takes none of their keys.

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "AnotherProgram.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FSdlUiWindow.h"
#include "FUiMenu.h"
#include "FUiProgressWindow.h"
#include "FUiReviewWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "XTestInput.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

namespace
{

uint32_t SdlId(const DisplayJourney& journey, const char* window)
{
    SDL_Window* sdl = journey.SdlWindow(window);
    return sdl ? SDL_GetWindowID(sdl) : 0;
}

// The window's client area on the screen, as the X server has it.
std::string ClientOrigin(const DisplayJourney& journey, const char* window)
{
    int x = 0, y = 0;
    if (!XScreenOrigin(SdlId(journey, window), x, y))
        return "<unknown>";
    return std::to_string(x) + "," + std::to_string(y);
}

class DeskDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 3, 180));
    }

    // A click on the thumbnail of `name`, as the user chooses an image.
    static bool ClickThumbnail(const DisplayJourney& journey, const std::string& name)
    {
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        ThumbnailCell* cell = thumbs ? thumbs->GetFirstCell() : nullptr;
        while (cell && Utf8FromWide(cell->entry->m_usFileName) != name)
            cell = cell->next;
        return journey.ClickCell(cell);
    }

    // Whether `window` stands over the middle of a thumbnail of the browser.
    static bool CoversAThumbnail(const DisplayJourney& journey, const char* window)
    {
        SDL_Window* sdl = journey.SdlWindow(window);
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        int left = 0, top = 0;
        if (!sdl || !thumbs || !XScreenOrigin(SDL_GetWindowID(sdl), left, top))
            return true;
        FRect r;
        journey.Window(window)->GetWindowRect(r);
        for (const ThumbnailCell* cell = thumbs->GetFirstCell(); cell; cell = cell->next) {
            int x = 0, y = 0;
            journey.ScreenPoint("MainWin", (cell->rect.left + cell->rect.right) / 2,
                                (cell->rect.top + cell->rect.bottom) / 2, x, y);
            if (x >= left && x < left + r.Width() && y >= top && y < top + r.Height())
                return true;
        }
        return false;
    }

    FScopedTempFolder m_images;
};

} // namespace

TEST_F(DeskDisplayJourney, AWindowThatFollowsTheImageNeverComesOverTheReview)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        ASSERT_TRUE(ClickThumbnail(journey, "IMG_1.q7f"));
        ASSERT_TRUE(
            WaitUntil([&] { return journey.SelectedInBrowser() == "IMG_1.q7f"; }, DisplayPump, kSlowCall));
        ASSERT_TRUE(HandKey("i"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("InformationWin"); }, DisplayPump, kSlowCall));
        journey.Settle();

        // The review, paged with the arrows while the image's information follows it.
        ASSERT_TRUE(HandKey("e"));
        ASSERT_TRUE(WaitUntil([&] { return journey.InReview() == "IMG_1.q7f"; }, DisplayPump, kSlowCall));
        if (!journey.Shown("PaletteWin")) {
            ASSERT_TRUE(HandKey("p"));
            ASSERT_TRUE(WaitUntil([&] { return journey.Shown("PaletteWin"); }, DisplayPump, kSlowCall));
        }
        for (const char* key : {"Right", "Right", "Left", "Left"}) {
            SCOPED_TRACE(key);
            journey.Settle();
            ASSERT_EQ(journey.KeysIn(), "ReviewWin");
            ASSERT_TRUE(journey.ReviewMovesOn(key))
                << "the review took no arrow: it holds " << journey.InReview() << ", the keys are in "
                << journey.KeysIn();
            journey.Settle();
            EXPECT_EQ(journey.KeysIn(), "ReviewWin");
            EXPECT_TRUE(journey.StandsAbove("ReviewWin", "MainWin") &&
                        journey.StandsAbove("ReviewWin", "InformationWin") &&
                        journey.StandsAbove("PaletteWin", "ReviewWin"))
                << journey.Stacking();
            EXPECT_STREQ(XShownState(SdlId(journey, "InformationWin")), "viewable")
                << "Image Information left the screen while the review has the keys";
        }

        // White Balance, put away with its Cancel: the review has the keys again.
        ASSERT_TRUE(HandKey("w"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("WhiteBalanceWin"); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "WhiteBalanceWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        ASSERT_TRUE(journey.ClickOn("WhiteBalanceWin", "WhiteBalanceWin.Cancel"));
        ASSERT_TRUE(WaitUntil([&] { return !journey.Shown("WhiteBalanceWin"); }, DisplayPump, kSlowCall));
        journey.Settle();
        EXPECT_EQ(journey.KeysIn(), "ReviewWin") << "after White Balance's Cancel";
        EXPECT_TRUE(journey.StandsAbove("ReviewWin", "MainWin") &&
                    journey.StandsAbove("ReviewWin", "InformationWin"))
            << journey.Stacking();

        // Back in the browser, a click on a thumbnail leaves the keys there.
        ASSERT_TRUE(HandKey("ctrl+w"));
        ASSERT_TRUE(WaitUntil([&] { return !journey.Shown("ReviewWin"); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        journey.Settle();
        EXPECT_STREQ(XShownState(SdlId(journey, "InformationWin")), "viewable");
        EXPECT_TRUE(journey.StandsAbove("InformationWin", "MainWin")) << journey.Stacking();
        // The user moves Image Information off the thumbnails to click them: a manager may have put
        // it over them as it came back with the browser (fvwm does).
        if (journey.Shown("InformationWin") && CoversAThumbnail(journey, "InformationWin")) {
            ASSERT_TRUE(journey.Place("InformationWin", 840, 420, 420, 560));
            journey.Settle();
            ASSERT_EQ(journey.KeysIn(), "MainWin");
        }
        for (const char* name : {"IMG_2.q7f", "IMG_1.q7f", "IMG_3.q7f"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(ClickThumbnail(journey, name));
            ASSERT_TRUE(
                WaitUntil([&] { return journey.SelectedInBrowser() == name; }, DisplayPump, kSlowCall));
            journey.Settle();
            EXPECT_EQ(journey.KeysIn(), "MainWin") << journey.Stacking();
        }
        ASSERT_TRUE(HandKey("Left"));
        EXPECT_TRUE(
            WaitUntil([&] { return journey.SelectedInBrowser() == "IMG_2.q7f"; }, DisplayPump, kSlowCall))
            << "Left moved nothing: " << journey.SelectedInBrowser() << ", the keys are in "
            << journey.KeysIn();
    }));
}

// The program's windows are drawn as other programs' are, with the kind of colour every window
// manager draws a frame for: a manager may draw the frame of a window of another kind black.
TEST_F(DeskDisplayJourney, EveryWindowHasTheVisualOfOtherPrograms)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
        ASSERT_TRUE(ClickThumbnail(journey, "IMG_1.q7f"));
        ASSERT_TRUE(HandKey("e"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("ReviewWin"); }, DisplayPump, kSlowCall));
        for (const char* window : {"MainWin", "ReviewWin", "PaletteWin", "SaveImagesWin"})
            EXPECT_EQ(XVisualClass(SdlId(journey, window)), TrueColor) << window;
    }));
}

TEST_F(DeskDisplayJourney, EveryWindowOpensWhereItWasLeft)
{
    // Where the user puts the browser, made smaller than the screen, and where each start then
    // finds it and a dialog.
    const int leftAt = 137, topAt = 91;
    std::vector<std::string> browser, dialog, dialogAgain;
    std::string placedAt;
    bool onScreen = true;
    for (int start = 0; start < 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
            ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
            if (start == 0) {
                // A manager that takes no pager's move (twm) puts the frame there, the browser within.
                ASSERT_TRUE(journey.Place("MainWin", leftAt, topAt, 900, 700))
                    << "the browser is at " << ClientOrigin(journey, "MainWin");
                ASSERT_TRUE(WaitUntil(
                    [&] {
                        FRect r;
                        journey.Window("MainWin")->GetWindowRect(r);
                        return ClientOrigin(journey, "MainWin") ==
                               std::to_string(r.left) + "," + std::to_string(r.top);
                    },
                    DisplayPump, kSlowCall))
                    << "the browser is at " << ClientOrigin(journey, "MainWin") << " but knows it elsewhere";
                placedAt = ClientOrigin(journey, "MainWin");
            }
            browser.push_back(ClientOrigin(journey, "MainWin"));
            int x = 0, y = 0;
            onScreen = onScreen && XOuterOrigin(SdlId(journey, "MainWin"), x, y) && x >= 0 && y >= 0;
            // A dialog, shown twice on the browser.
            for (std::vector<std::string>* where : {&dialog, &dialogAgain}) {
                ASSERT_TRUE(journey.Choose("MainWin.File.Language"));
                ASSERT_TRUE(WaitUntil([&] { return journey.Shown("LanguageWin"); }, DisplayPump, kSlowCall));
                journey.Settle();
                // A busy manager may carry out the program's placing after its own a while later.
                if (!dialog.empty())
                    WaitUntil([&] { return ClientOrigin(journey, "LanguageWin") == dialog.front(); },
                              DisplayPump, kSlowCall);
                where->push_back(ClientOrigin(journey, "LanguageWin"));
                ASSERT_TRUE(HandKey("Escape"));
                ASSERT_TRUE(WaitUntil([&] { return !journey.Shown("LanguageWin"); }, DisplayPump, kSlowCall));
            }
        }));
    }
    EXPECT_EQ(browser, std::vector<std::string>(5, placedAt));
    EXPECT_TRUE(onScreen) << "the browser's frame left the screen";
    ASSERT_FALSE(dialog.empty());
    EXPECT_EQ(dialog, std::vector<std::string>(5, dialog.front()));
    EXPECT_EQ(dialogAgain, dialog) << "a dialog shown again came elsewhere";
}

// A batch the user started ends, or asks, while the user types in another program: what comes
// takes none of the keys, brings no window of Rawbench over that program, and asks for
// attention; once the user comes to it, it is answered.
TEST_F(DeskDisplayJourney, WhatComesWhileTheUserWorksElsewhereTakesNoKeys)
{
    struct Case {
        const char* what;
        bool replace; // the folder already holds the first image's output
        const char* comes;
    };
    for (const Case& c : {Case{"the batch's ending", false, "BatchDoneWin"},
                          Case{"a Replace File question", true, "MultiOverwriteWin"}}) {
        SCOPED_TRACE(c.what);
        FScopedTempFolder out;
        ASSERT_TRUE(!c.replace || out.WriteFile("IMG_1.jpg", "kept"));
        std::string typed;
        EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
            ASSERT_TRUE(journey.ListsWithKeys(3)) << "the keys are in " << journey.KeysIn();
            auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
            ASSERT_NE(progress, nullptr);
            // The images through a storage that holds their reads: the batch waits at its first
            // image until the user is elsewhere.
            FLatchOnFolder held(DisplayFolderUrl(m_images));
            ASSERT_NO_FATAL_FAILURE(StartHeldSave(journey, held, out.GetPath()));

            // The user clicks into another program over the browser and types there.
            AnotherProgram other(300, 200, 500, 300);
            ASSERT_TRUE(other.IsShown());
            ASSERT_TRUE(other.ClickInto(DisplayPump)) << "the other program has no keys";
            journey.Settle();
            held->OpenLatch();
            FGenericUiWindow* came = journey.Window(c.comes);
            ASSERT_TRUE(WaitUntil([&] { return came->IsVisible(); }, DisplayPump));
            journey.Settle();
            EXPECT_TRUE(other.HasKeys()) << "the keys went to " << journey.KeysIn();
            ASSERT_TRUE(HandKey("l"));
            ASSERT_TRUE(HandKey("s"));
            ASSERT_TRUE(HandKey("Return"));
            WaitUntil([&] { return other.Typed() == "l s Return"; },
                      [&] {
                          DisplayPump();
                          other.Pump();
                      },
                      kSlowCall);
            typed = other.Typed();
            EXPECT_TRUE(came->IsVisible()) << "the keys for the other program answered it unread";
            EXPECT_GT(other.StackingPlace(), journey.StackingPlace("MainWin"))
                << "the browser came over the other program";
            EXPECT_TRUE(XAsksAttention(SdlId(journey, c.comes))) << "it does not ask for attention";

            // The user comes to it and answers it.
            ASSERT_TRUE(WaitUntil([&] { return !came->IsBeingRead(); }, DisplayPump, kSlowCall));
            ASSERT_TRUE(journey.ClickOn(c.comes, c.replace ? "MultiOverwriteWin.Skip" : "BatchDoneWin.OK"));
            ASSERT_TRUE(WaitUntil([&] { return !came->IsVisible(); }, DisplayPump, kSlowCall));
            ASSERT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump));
        }));
        EXPECT_EQ(typed, "l s Return") << "the keys typed for the other program went elsewhere";
        std::string kept;
        if (c.replace) {
            EXPECT_TRUE(out.ReadFile("IMG_1.jpg", kept) && kept == "kept")
                << "the skipped image was replaced";
        }
    }
}
