// Rawbench on its real script and a real display: the notice that ends a batch takes no click
// or key that reaches it at once, as the display library delivers them, since those were meant
// for the progress window it came in place of; once read, it closes on the hand's click. Two
// notices answered in turn with the keyboard give the keys back to the browser.

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FSdlUiWindow.h"
#include "FUiMenu.h"
#include "FUiObject.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "XTestInput.h"

namespace
{

// A press and release in the middle of an object, as the display library reports them: the
// second press of a double click.
void NoticeKeysPushPress(const DisplayJourney& journey, const char* window, const char* path)
{
    FSdlWindowProbe probe;
    auto* object = journey.Object<FUiObject>(path);
    if (!object || !GetSdlWindowProbe(journey.Window(window)->GetOsWindow(), probe))
        return;
    const FRect r = object->GetRect();
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = probe.windowId;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 2;
    e.button.x = (r.left + r.right) / 2;
    e.button.y = probe.menuBarHeight + (r.top + r.bottom) / 2;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

class NoticeKeysDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 2, 160));
    }

    FScopedTempFolder m_images;
    FScopedTempFolder m_out;
};

} // namespace

TEST_F(NoticeKeysDisplayJourney, TheEndingTakesNoClickOrKeyMeantForTheProgressWindow)
{
    std::string atOnce = "<not tried>";
    bool closedOnceRead = false;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        auto* tree = journey.Object<FUiTree>("MainWin.Folders");
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        ASSERT_TRUE(thumbs && tree && progress);
        ASSERT_TRUE(journey.Lists(2));
        // The images through a storage that holds their reads: the batch waits at its first.
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_TRUE(journey.Browse("latch://"));
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto* save = journey.Object<FUiMenuItem>("MainWin.File.SaveAll");
                return thumbs->GetCellCount() == 2 && save && save->IsEnabled();
            },
            DisplayPump));
        ASSERT_TRUE(journey.Choose("MainWin.Edit.SelectAll"));
        ASSERT_TRUE(journey.Choose("MainWin.File.SaveAll"));
        FWideString native = WideFromUtf8(m_out.GetPath());
        ASSERT_TRUE(journey.Object<FUiObject>("SaveImagesWin.DstDir")
                        ->UiRelayMessage(FWideString("SetText"), &native));
        held->CloseLatch();
        ASSERT_TRUE(journey.ClickOn("SaveImagesWin", "SaveImagesWin.OK"));
        ASSERT_TRUE(WaitUntil([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; },
                              DisplayPump));
        ASSERT_TRUE(journey.ClickOn("ProgressWin", "ProgressWin.Cancel"));
        held->OpenLatch();
        FGenericUiWindow* ending = journey.Window("ProgressErrWin");
        ASSERT_TRUE(WaitUntil([&] { return ending->IsVisible(); }, DisplayPump, kSlowCall));
        // The second click of the pair on Cancel, where the ending's OK now is, and the keys
        // that answer a notice, as they reach it before it could be read.
        // All reach the program together, however busy the machine.
        NoticeKeysPushPress(journey, "ProgressErrWin", "ProgressErrWin.OK");
        journey.PushKey("ProgressErrWin", SDLK_RETURN);
        journey.PushKey("ProgressErrWin", SDLK_ESCAPE);
        DisplayPump();
        atOnce = ending->IsVisible() ? "open" : "closed";
        // Read, it closes on the hand's click.
        ASSERT_TRUE(WaitUntil([&] { return !ending->IsBeingRead(); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(journey.ClickOn("ProgressErrWin", "ProgressErrWin.OK"));
        closedOnceRead = WaitUntil([&] { return !ending->IsVisible(); }, DisplayPump, kSlowCall);
    }));
    EXPECT_EQ(atOnce, "open") << "the ending closed before it could be read";
    EXPECT_TRUE(closedOnceRead) << "the ending took no click once read";
}

TEST_F(NoticeKeysDisplayJourney, TwoNoticesAnsweredInTurnGiveTheKeysBackToTheBrowser)
{
    std::string focused = "<not tried>";
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        ASSERT_NE(thumbs, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return thumbs->GetCellCount() == 2; }, DisplayPump));
        ASSERT_TRUE(WaitUntil([&] { return SDL_GetKeyboardFocus() == journey.SdlWindow("MainWin"); },
                              DisplayPump, kSlowCall));
        // Two notices in one pass of the program, as the ends of two pieces of work come.
        journey.Window("MessageWin")->UiRelayMessage(FWideString("Show"), nullptr);
        journey.Window("BatchDoneWin")->UiRelayMessage(FWideString("Show"), nullptr);
        for (const char* notice : {"BatchDoneWin", "MessageWin"}) {
            SCOPED_TRACE(notice);
            FGenericUiWindow* window = journey.Window(notice);
            ASSERT_TRUE(WaitUntil([&] { return SDL_GetKeyboardFocus() == journey.SdlWindow(notice); },
                                  DisplayPump, kSlowCall))
                << "the keys do not go to the notice in front";
            ASSERT_TRUE(WaitUntil([&] { return !window->IsBeingRead(); }, DisplayPump, kSlowCall));
            ASSERT_TRUE(RunXdotool({"key", "Return"}));
            ASSERT_TRUE(WaitUntil([&] { return !window->IsVisible(); }, DisplayPump, kSlowCall));
        }
        WaitUntil([&] { return SDL_GetKeyboardFocus() == journey.SdlWindow("MainWin"); }, DisplayPump,
                  kSlowCall);
        focused = "none";
        for (const char* name : {"MainWin", "MessageWin", "BatchDoneWin", "ProgressWin", "SaveImagesWin"})
            if (SDL_GetKeyboardFocus() == journey.SdlWindow(name))
                focused = name;
    }));
    EXPECT_EQ(focused, "MainWin");
}
