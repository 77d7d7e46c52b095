// Rawbench on its real script and a real display: Escape, pressed on the X server's keyboard,
// and the close box, as the display library reports it, on a batch's "Replace File" question
// stop the batch as the question's Cancel does; on the progress window they cancel the batch
// it shows, which ends with its notice and never runs on with nothing on screen.

#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CamFileApi.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FSdlUiWindow.h"
#include "FUiButton.h"
#include "FUiDynaString.h"
#include "FUiIpObject.h"
#include "FUiMenu.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "XTestInput.h"

namespace
{

bool EscapeSetFolder(const DisplayJourney& journey, const std::string& path)
{
    FWideString native = WideFromUtf8(path);
    auto* field = journey.App()->GetUiRelay(FWideString("SaveImagesWin.DstDir"));
    return field && field->UiRelayMessage(FWideString("SetText"), &native);
}

std::string EscapeEnding(const DisplayJourney& journey)
{
    auto* line1 = journey.Object<FUiDynaString>("ProgressErrWin.Line1");
    auto* names = journey.Object<FUiMultiText>("ProgressErrWin.Names");
    if (!line1 || !names || !journey.Window("ProgressErrWin")->IsVisible())
        return "<no ending>";
    return Utf8FromWide(line1->GetShownText()) + ": " + Utf8FromWide(names->GetSourceText());
}

class EscapeDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 2, 140));
    }

    // The browser shows the images, and Save Images is offered for them.
    static void Ready(DisplayJourney& journey)
    {
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        auto* tree = journey.Object<FUiTree>("MainWin.Folders");
        ASSERT_TRUE(thumbs && tree);
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto* save = journey.Object<FUiMenuItem>("MainWin.File.SaveAll");
                return !tree->IsWalking() && thumbs->GetCellCount() == 2 && save && save->IsEnabled();
            },
            DisplayPump));
    }

    // Save Images of both images into `folder`.
    static void Save(DisplayJourney& journey, const std::string& folder)
    {
        ASSERT_TRUE(journey.Choose("MainWin.Edit.SelectAll"));
        ASSERT_TRUE(journey.Choose("MainWin.File.SaveAll"));
        ASSERT_TRUE(EscapeSetFolder(journey, folder));
        ASSERT_TRUE(journey.ClickOn("SaveImagesWin", "SaveImagesWin.OK"));
    }

    FScopedTempFolder m_images;
};

} // namespace

TEST_F(EscapeDisplayJourney, EscapeAndTheCloseBoxOnAReplaceQuestionStopTheBatch)
{
    FScopedTempFolder out;
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"})
        ASSERT_TRUE(out.WriteFile(name, "kept"));
    std::string endings[2];
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        ASSERT_NE(progress, nullptr);
        ASSERT_NO_FATAL_FAILURE(Ready(journey));
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "Escape" : "the close box");
            ASSERT_NO_FATAL_FAILURE(Save(journey, out.GetPath()));
            FGenericUiWindow* question = journey.Window("MultiOverwriteWin");
            ASSERT_TRUE(WaitUntil([&] { return question->IsVisible(); }, DisplayPump, kSlowCall));
            if (pass == 0) {
                ASSERT_TRUE(WaitUntil(
                    [&] { return SDL_GetKeyboardFocus() == journey.SdlWindow("MultiOverwriteWin"); },
                    DisplayPump, kSlowCall))
                    << "the keys do not go to the question";
                ASSERT_TRUE(RunXdotool({"key", "Escape"}));
            } else {
                journey.CloseBox("MultiOverwriteWin");
            }
            EXPECT_TRUE(WaitUntil([&] { return !question->IsVisible(); }, DisplayPump, kSlowCall));
            EXPECT_TRUE(WaitUntil(
                [&] { return !progress->IsBatchRunning() && EscapeEnding(journey) != "<no ending>"; },
                DisplayPump, kSlowCall))
                << "the batch waits at its question";
            endings[pass] = EscapeEnding(journey);
            journey.Window("ProgressErrWin")->UiRelayMessage(FWideString("Hide"), nullptr);
        }
    }));
    for (const std::string& ending : endings)
        EXPECT_EQ(ending, "Cancelled: IMG_1.q7f — cancelled<LF>IMG_2.q7f — cancelled");
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"}) {
        std::string bytes;
        EXPECT_TRUE(out.ReadFile(name, bytes) && bytes == "kept") << name << " was replaced";
    }
}

TEST_F(EscapeDisplayJourney, EscapeAndTheCloseBoxOnTheProgressWindowCancelTheBatch)
{
    std::string endings[2];
    bool hiddenWhileRunning = false;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        ASSERT_NE(progress, nullptr);
        ASSERT_NO_FATAL_FAILURE(Ready(journey));
        // The images through a storage that holds their reads, so that the batch waits at its
        // first image until the test lets it go.
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_TRUE(journey.Browse("latch://"));
        ASSERT_NO_FATAL_FAILURE(Ready(journey));
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "Escape" : "the close box");
            FScopedTempFolder out;
            held->CloseLatch();
            ASSERT_NO_FATAL_FAILURE(Save(journey, out.GetPath()));
            FGenericUiWindow* window = journey.Window("ProgressWin");
            ASSERT_TRUE(WaitUntil([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; },
                                  DisplayPump));
            ASSERT_TRUE(window->IsVisible());
            if (pass == 0)
                journey.Key("ProgressWin", SDLK_ESCAPE);
            else
                journey.CloseBox("ProgressWin");
            held->OpenLatch();
            EXPECT_TRUE(WaitUntil(
                [&] {
                    hiddenWhileRunning =
                        hiddenWhileRunning || (progress->IsBatchRunning() && !window->IsVisible());
                    return !progress->IsBatchRunning() && EscapeEnding(journey) != "<no ending>";
                },
                DisplayPump, kSlowCall))
                << "no ending: the batch " << (progress->IsBatchRunning() ? "runs on" : "ended otherwise");
            endings[pass] = EscapeEnding(journey);
            journey.Window("ProgressErrWin")->UiRelayMessage(FWideString("Hide"), nullptr);
            for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"})
                EXPECT_FALSE(std::filesystem::exists(out.GetPath() + "/" + name)) << name;
        }
    }));
    EXPECT_FALSE(hiddenWhileRunning) << "the batch ran on with nothing on screen";
    for (const std::string& ending : endings)
        EXPECT_EQ(ending, "Cancelled: IMG_1.q7f — cancelled<LF>IMG_2.q7f — cancelled");
}

// Escape pressed on the keyboard while a batch the user started runs, with no click into the
// progress window first, cancels it: the progress window has the keys while its batch runs, and
// they go back to the browser after the ending. A click into the browser meanwhile lets the
// user browse, the progress window staying above it.
TEST_F(EscapeDisplayJourney, EscapeCancelsTheBatchWithoutAClickAndTheBrowserStillBrowses)
{
    std::string cancelled;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        ASSERT_TRUE(progress && thumbs);
        ASSERT_NO_FATAL_FAILURE(Ready(journey));
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        ASSERT_TRUE(journey.Browse("latch://"));
        ASSERT_NO_FATAL_FAILURE(Ready(journey));
        FScopedTempFolder out;

        held->CloseLatch();
        ASSERT_NO_FATAL_FAILURE(Save(journey, out.GetPath()));
        ASSERT_TRUE(WaitUntil([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; },
                              DisplayPump));
        journey.Settle();
        EXPECT_EQ(journey.KeysIn(), "ProgressWin") << "while its batch runs";
        ASSERT_TRUE(HandKey("Escape"));
        held->OpenLatch();
        ASSERT_TRUE(
            WaitUntil([&] { return !progress->IsBatchRunning() && EscapeEnding(journey) != "<no ending>"; },
                      DisplayPump, kSlowCall))
            << "Escape did not cancel: the batch "
            << (progress->IsBatchRunning() ? "runs on" : "ended otherwise");
        cancelled = EscapeEnding(journey);
        FGenericUiWindow* ending = journey.Window("ProgressErrWin");
        ASSERT_TRUE(WaitUntil([&] { return !ending->IsBeingRead(); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(journey.ClickOn("ProgressErrWin", "ProgressErrWin.OK"));
        ASSERT_TRUE(WaitUntil([&] { return !ending->IsVisible(); }, DisplayPump, kSlowCall));
        journey.Settle();
        EXPECT_EQ(journey.KeysIn(), "MainWin") << "after the ending";

        // Browsing while the batch runs.
        held->CloseLatch();
        ASSERT_NO_FATAL_FAILURE(Save(journey, out.GetPath()));
        ASSERT_TRUE(WaitUntil([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; },
                              DisplayPump));
        ThumbnailCell* first = thumbs->GetFirstCell();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(journey.ClickCell(first));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        const std::string before = journey.SelectedInBrowser();
        ASSERT_TRUE(HandKey("Right"));
        EXPECT_TRUE(WaitUntil([&] { return journey.SelectedInBrowser() != before; }, DisplayPump, kSlowCall))
            << "Right moved nothing from " << before;
        EXPECT_TRUE(journey.Shown("ProgressWin") && journey.StandsAbove("ProgressWin", "MainWin"))
            << journey.Stacking();
        held->OpenLatch();
        ASSERT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump));
    }));
    EXPECT_EQ(cancelled, "Cancelled: IMG_1.q7f — cancelled<LF>IMG_2.q7f — cancelled");
}

// A download's progress window takes the keys as a batch's does: Escape stops the download
// without a click into it first, before it copied every image, and leaves no part of a copy.
TEST_F(EscapeDisplayJourney, EscapeCancelsADownloadWithoutAClick)
{
    constexpr int kImages = 3;
    FScopedTempFolder card, out;
    ASSERT_TRUE(WriteVirtualCard(card, kImages, 220));
    VirtualCamSetRoot(card.Join("VirtualCamera"));
    std::string ending = "<not run>";
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        auto* bridge = journey.Object<FUiIpObject>("ProgressWin.Bridge");
        ASSERT_TRUE(progress && bridge);
        ASSERT_NO_FATAL_FAILURE(Ready(journey));
        // The download waits at its first image until the test lets it go.
        DisplayCopyHold held;
        bridge->SetCopyPieceHook(held.Hook());
        ASSERT_TRUE(
            WaitUntil([&] { return journey.Choose("MainWin.File.Download"); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("DownloadWin"); }, DisplayPump, kSlowCall));
        FWideString folder = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(journey.App()
                        ->GetUiRelay(FWideString("DownloadWin.DstDir"))
                        ->UiRelayMessage(FWideString("SetText"), &folder));
        // Clicked once, once the dialog has read the card: OK acts on the release, which a busy
        // machine delivers after the press is seen, and a second click would land in the browser.
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto* ok = journey.Object<FUiButton>("DownloadWin.OK");
                return ok && ok->GetState() != FUiButton::kDisabled;
            },
            DisplayPump, kSlowCall));
        ASSERT_TRUE(journey.ClickOn("DownloadWin", "DownloadWin.OK"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("ProgressWin"); }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return progress->IsBatchRunning() && held.Waiting() > 0; }, DisplayPump))
            << "the download " << (progress->IsBatchRunning() ? "never reached its first image" : "ended");
        EXPECT_EQ(held.Passes(), 1) << "held past its first image";
        EXPECT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ProgressWin"; }, DisplayPump, kSlowCall))
            << "while the download runs, the keys are in " << journey.KeysIn();
        ASSERT_TRUE(HandKey("Escape"));
        // A cancel waits for no copy: the download ends while its first image is still held.
        EXPECT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump, kSlowCall))
            << "Escape did not stop the download";
        held.Release();
        ASSERT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning() && bridge->IsCopyQuiet(); },
                              DisplayPump, kSlowCall))
            << "the download " << (progress->IsBatchRunning() ? "runs on" : "left a copy at work");
        ending = EscapeEnding(journey);
    }));
    VirtualCamSetRoot("");
    // Whatever was copied is whole, and no part of a copy is left.
    int copied = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out.GetPath())) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        std::string bytes, source;
        EXPECT_TRUE(out.ReadFile(std::filesystem::relative(entry.path(), out.GetPath()).string(), bytes) &&
                    card.ReadFile("VirtualCamera/cf/images/" + name, source) && bytes == source)
            << name << " is not a whole image of the card";
        ++copied;
    }
    EXPECT_LT(copied, kImages) << "Escape did not stop the download";
    EXPECT_EQ(ending, "Cancelled: IMG_1.q7f — cancelled<LF>IMG_2.q7f — cancelled<LF>IMG_3.q7f — cancelled");
}
