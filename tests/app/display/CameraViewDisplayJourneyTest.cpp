// Rawbench on its real script and a real display, with the virtual camera plugged in and its
// images shown: a download with "Delete from camera" that finds an image already taken off the
// card takes that image out of the camera's view as it does the images it removed, so that a
// card left empty is shown empty, without F5.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "CamFileApi.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FScopedTempFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiTextBox.h"
#include "FUiThumbnails.h"
#include "TestWait.h"
#include "XTestInput.h"

namespace
{

class CameraViewDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 1, 200));
        ASSERT_TRUE(WriteVirtualCard(m_card, 2, 210));
        VirtualCamSetRoot(m_card.Join("VirtualCamera"));
    }
    void TearDown() override
    {
        VirtualCamSetRoot("");
        DisplayJourneyTest::TearDown();
    }

    FScopedTempFolder m_images, m_card, m_out;
};

} // namespace

TEST_F(CameraViewDisplayJourney, AnImageFoundGoneLeavesTheCamerasView)
{
    int cells = -1, listed = -1;
    std::string status;
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        auto* camera = journey.Object<FUiCameraObject>("Camera");
        auto* browser = journey.Object<FUiMainWindow>("MainWin.WinMgr");
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        auto* cameraButton = journey.Object<FUiButton>("MainWin.Camera");
        auto* download = journey.Object<FUiButton>("MainWin.Download");
        auto* dialog = journey.Object<FUiCopyCameraWindow>("DownloadWin.WinMgr");
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        ASSERT_TRUE(camera && browser && thumbs && cameraButton && download && dialog && progress);
        ASSERT_TRUE(WaitUntil(
            [&] {
                return camera->IsConnected() && camera->GetCardUsed() > 0 &&
                       cameraButton->GetState() != FUiButton::kDisabled;
            },
            DisplayPump));
        ASSERT_TRUE(journey.ClickOn("MainWin", "MainWin.Camera"));
        ASSERT_TRUE(
            WaitUntil([&] { return browser->IsCameraMode() && thumbs->GetCellCount() == 2; }, DisplayPump));

        ASSERT_TRUE(WaitUntil([&] { return download->GetState() != FUiButton::kDisabled; }, DisplayPump));
        ASSERT_TRUE(journey.ClickOn("MainWin", "MainWin.Download"));
        ASSERT_TRUE(WaitUntil(
            [&] { return journey.Window("DownloadWin")->IsVisible() && dialog->GetImagesInScope() == 2; },
            DisplayPump, kSlowCall));
        FWideString folder = WideFromUtf8(m_out.GetPath());
        ASSERT_TRUE(journey.App()
                        ->GetUiRelay(FWideString("DownloadWin.DstDir"))
                        ->UiRelayMessage(FWideString("SetText"), &folder));
        ASSERT_TRUE(journey.ClickOn("DownloadWin", "DownloadWin.Delete"));
        // Taken off the card by other means once the dialog counted it.
        ASSERT_EQ(std::remove(m_card.Join("VirtualCamera/cf/images/IMG_2.q7f").c_str()), 0);
        ASSERT_TRUE(journey.ClickOn("DownloadWin", "DownloadWin.OK"));
        ASSERT_TRUE(WaitUntil(
            [&] { return !progress->IsBatchRunning() && journey.Window("ProgressErrWin")->IsVisible(); },
            DisplayPump, kSlowCall))
            << "no ending";
        // The view hears of images gone a few times a second.
        WaitUntil([&] { return thumbs->GetCellCount() == 0 && browser->GetList().GetCount() == 0; },
                  DisplayPump, kSlowCall);
        cells = thumbs->GetCellCount();
        listed = browser->GetList().GetCount();
        auto* text = journey.Object<FUiTextBox>("MainWin.StatusImages");
        status = text ? Utf8FromWide(text->GetText()) : "<no status>";
    }));
    EXPECT_EQ(cells, 0) << "the camera's view still shows an image of a card now empty";
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(status.find("1 image"), std::string::npos) << status;
    EXPECT_TRUE(std::filesystem::exists(m_out.Join("IMG_1.q7f")));
}
