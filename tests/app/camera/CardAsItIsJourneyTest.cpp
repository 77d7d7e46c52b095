// The download offers and tells the card as it is, through the real program and script: images
// added to the card while it stayed connected are offered from the camera's view with the
// images selected there proposed, no second download of the card is offered while one runs,
// and an image taken off the card before its turn is told as no longer on the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "BatchEnding.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FScopedTempFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiCheckbox.h"
#include "FUiCopyCameraWindow.h"
#include "FUiIpObject.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "SimCameraTest.h"
#include "SimCardJourney.h"

namespace
{

constexpr int kAsItIsImages = 3;

class CardAsItIsJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        for (int i = 1; i <= kAsItIsImages; ++i)
            PutImage(i);
        Plug();
    }
    void TearDown() override { m_camera.Release(); }

    void PutImage(int i)
    {
        const std::string raw = SimCardRaw(i);
        m_camera.AddFile(SimCardImagePath(i), SimCamera::Bytes(raw.begin(), raw.end()));
    }
    // The card says how much of it is used, as a camera does once a file came or went.
    void CardUsed(uint32_t kib)
    {
        m_camera.AddFile("/dev/CF", Words({1000000, kib}), SimCamera::kDefaultFlags | kCamStatusWholeFile);
    }
    // Download from Camera in the camera's view, as the user chooses it, into the test's folder.
    void OpenTheDialog(FAppHarness& app)
    {
        ASSERT_TRUE(app.Click("MainWin.Download"));
        ASSERT_TRUE(DownloadDialogReady(app));
        FWideString native = WideFromUtf8(m_destination.GetPath());
        ASSERT_TRUE(app.Send("DownloadWin.DstDir", "SetText", &native));
    }
    // Download pressed: the destination is looked at, then the images are queued.
    void Start(FAppHarness& app)
    {
        auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(app.Click("DownloadWin.OK"));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return !dialog->IsLooking(); }));
    }
    bool Ended(FAppHarness& app)
    {
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        return RunUntilInTime(app, [&] {
            return progress && !progress->IsBatchRunning() && progress->GetWaitingCount() == 0 &&
                   progress->GetState() == FUiProgressWindow::kIdle;
        });
    }
    bool Copied(int i) const
    {
        std::string bytes;
        return m_destination.ReadFile("IMG_000" + std::to_string(i) + ".q7f", bytes) &&
               bytes == SimCardRaw(i);
    }
    static bool Offered(FAppHarness& app)
    {
        auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin.Download"));
        return button && button->GetState() != FUiButton::kDisabled;
    }

    FScopedTempFolder m_destination;
};

} // namespace

// Two images come onto the card after the browser listed it: Download offers all five under
// "All", proposes the one selected in the view, and downloads the five.
TEST_F(CardAsItIsJourney, TheDialogOffersWhatTheCardHoldsWhenItOpens)
{
    int listed = 0, proposedInScope = 0, allInScope = 0, written = 0;
    bool selectedProposed = false;
    std::string allCount;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
        ASSERT_TRUE(camera && dialog);
        ASSERT_NO_FATAL_FAILURE(ShowTheSimCard(app, kAsItIsImages));
        FWideString url = camera->GetRootURL();
        url += WideFromUtf8(SimCardImagePath(2));
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &url));
        PutImage(4);
        PutImage(5);
        CardUsed(420000);
        ASSERT_NO_FATAL_FAILURE(OpenTheDialog(app));
        listed = dialog->GetList().GetCount();
        auto* selected = dynamic_cast<FUiCheckbox*>(app.Object("DownloadWin.Selected"));
        selectedProposed = selected && selected->GetState();
        proposedInScope = dialog->GetImagesInScope();
        ASSERT_TRUE(app.Click("DownloadWin.All"));
        allInScope = dialog->GetImagesInScope();
        allCount = JourneyText(app, "DownloadWin.AllCount");
        ASSERT_NO_FATAL_FAILURE(Start(app));
        ASSERT_TRUE(Ended(app));
        written = std::atoi(JourneyText(app, "BatchDoneWin.Count").c_str());
        app.Send("BatchDoneWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listed, 5);
    EXPECT_TRUE(selectedProposed);
    EXPECT_EQ(proposedInScope, 1);
    EXPECT_EQ(allInScope, 5);
    EXPECT_EQ(allCount.rfind("(5 images, ", 0), 0u) << allCount;
    EXPECT_EQ(written, 5);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(Copied(i)) << i;
}

// While a download that deletes from the camera runs, Download from Camera is not offered and
// Ctrl+D opens nothing; once it ended, it is offered again.
TEST_F(CardAsItIsJourney, NoSecondDownloadIsOfferedWhileOneRuns)
{
    auto gate = std::make_shared<CopyStepGate>();
    bool offeredWhileRunning = true, dialogWhileRunning = true, offeredAfter = false;
    std::string written, removed;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* bridge = dynamic_cast<FUiIpObject*>(app.Object("ProgressWin.Bridge"));
        ASSERT_NE(bridge, nullptr);
        struct Opener {
            std::shared_ptr<CopyStepGate> gate;
            ~Opener() { gate->Open(); }
        } opener{gate};
        ASSERT_NO_FATAL_FAILURE(ShowTheSimCard(app, kAsItIsImages));
        ASSERT_TRUE(Offered(app));
        ASSERT_NO_FATAL_FAILURE(OpenTheDialog(app));
        bridge->SetCopyPlacedHook([gate] { gate->Pass(); });
        ASSERT_TRUE(app.Click("DownloadWin.Delete"));
        ASSERT_NO_FATAL_FAILURE(Start(app));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return gate->Reached(); }));
        app.RunTicks(5);
        offeredWhileRunning = Offered(app);
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'D', true));
        app.RunTicks(5);
        dialogWhileRunning = JourneyShown(app, "DownloadWin");
        if (dialogWhileRunning)
            app.Send("DownloadWin", "Hide");
        gate->Open();
        ASSERT_TRUE(Ended(app));
        written = JourneyText(app, "BatchDoneWin.Count");
        removed = JourneyText(app, "BatchDoneWin.Sources.Removed");
        ASSERT_TRUE(app.Click("BatchDoneWin.OK"));
        app.RunTicks(5);
        offeredAfter = Offered(app);
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(offeredWhileRunning) << "Download from Camera offered while a download runs";
    EXPECT_FALSE(dialogWhileRunning) << "Ctrl+D opened a second download";
    EXPECT_EQ(written, "3");
    EXPECT_EQ(removed, "3");
    EXPECT_TRUE(offeredAfter);
    for (int i = 1; i <= kAsItIsImages; ++i) {
        EXPECT_TRUE(Copied(i)) << i;
        EXPECT_FALSE(m_camera.HasFile(SimCardImagePath(i))) << i;
    }
}

// An image taken off the card after the dialog read it: the download copies the others, and
// its ending names that one as no longer on the camera, with no words of a read or write that
// failed.
TEST_F(CardAsItIsJourney, AnImageGoneFromTheCardBeforeItsTurnIsToldAsSuch)
{
    BatchEnding end;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        ASSERT_NO_FATAL_FAILURE(ShowTheSimCard(app, kAsItIsImages));
        ASSERT_NO_FATAL_FAILURE(OpenTheDialog(app));
        m_camera.RemoveFile(SimCardImagePath(2));
        CardUsed(390000);
        ASSERT_NO_FATAL_FAILURE(Start(app));
        ASSERT_TRUE(Ended(app));
        end = ReadBatchEnding(app);
        app.Send("ProgressErrWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(end.shown);
    EXPECT_EQ(end.line1, "Not every image was written.");
    EXPECT_EQ(end.line2, " ");
    EXPECT_EQ(end.count, "2");
    EXPECT_EQ(end.leftOut, "1");
    EXPECT_EQ(end.names, std::vector<std::string>{"IMG_0002.q7f — no longer on the camera"});
    EXPECT_TRUE(Copied(1));
    EXPECT_TRUE(Copied(3));
}
