// A download from the virtual camera, through the real program and script: its card is the
// folder the browser shows, and a download into that folder with "Delete from camera" is
// refused before anything is written or deleted, with a notice that says why.
#include <gtest/gtest.h>

#include <string>

#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FScopedTempFolder.h"
#include "FUiProgressWindow.h"
#include "StandInJourney.h"

namespace
{

class VirtualCameraJourney : public StandInJourneyTest
{
};

} // namespace

// The virtual camera's card is the folder the browser shows: the dialog proposes that folder,
// and a download into it with "Delete from camera" would replace each image by itself and
// then delete it.
TEST_F(VirtualCameraJourney, TheVirtualCamerasOwnFolderIsRefused)
{
    WriteStandInCard(m_root, "VirtualCamera", m_image);
    ASSERT_TRUE(m_root.WriteFile("VirtualCamera/Connected", ""));
    VirtualCamSetRoot(m_root.Join("VirtualCamera"));
    RegisterProcessCameraClass();
    const std::string images = m_root.Join("VirtualCamera/cf/images");
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_NE(progress, nullptr);
            DownloadWithDelete(app);
            FWideString proposed;
            ASSERT_TRUE(app.Send("DownloadWin.DstDir", "GetText", &proposed));
            EXPECT_EQ(Utf8FromWide(proposed), images) << "the browser's folder is proposed";
            EXPECT_EQ(JourneyText(app, "DownloadWin.Notice"), kOntoSourceNotice);
            EXPECT_TRUE(JourneyShown(app, "DownloadWin"));
            app.RunTicks(20);
            EXPECT_FALSE(progress->IsBatchRunning());
            EXPECT_FALSE(JourneyShown(app, "OverwriteWin") || JourneyShown(app, "MultiOverwriteWin"));
            app.Send("MainWin", "Close");
        },
        images);
    EXPECT_EQ(status, 0);
    std::string left;
    EXPECT_TRUE(m_root.ReadFile("VirtualCamera/cf/images/IMG_0001.q7f", left));
    EXPECT_TRUE(left == m_image) << "the image is gone or changed";
}
