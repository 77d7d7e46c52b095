// The download offers the card as it is, through the real program and script: images added to
// the card while it stayed connected are offered from the camera's view, with the images
// selected there proposed.
#include <gtest/gtest.h>

#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FScopedTempFolder.h"
#include "FUiCameraObject.h"
#include "FUiCheckbox.h"
#include "FUiCopyCameraWindow.h"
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
