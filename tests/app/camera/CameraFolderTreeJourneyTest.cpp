// The folder tree while the browser shows the camera's images, through the real program and
// script: no computer folder stays highlighted, and the one shown before is back with it.
#include <gtest/gtest.h>

#include <string>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FTempDiskFolder.h"
#include "FUiCameraObject.h"
#include "FUiMainWindow.h"
#include "FUiTree.h"
#include "SimCameraTest.h"

namespace
{

class CameraFolderTreeJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        const rawtest::Bytes raw =
            browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
        m_camera.AddFile("/cf/images/IMG_0001.q7f", SimCamera::Bytes(raw.begin(), raw.end()));
        m_raw.assign(raw.begin(), raw.end());
        Plug();
    }
    std::string m_raw;
};

} // namespace

TEST_F(CameraFolderTreeJourney, NoComputerFolderIsHighlightedInCameraMode)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(folder.WriteFile("home.q7f", m_raw));
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* tree = dynamic_cast<FUiTree*>(app.Object("MainWin.Folders"));
            ASSERT_TRUE(camera && browser && tree);
            ASSERT_TRUE(app.WaitFor([&] { return tree->GetSelected() != nullptr; }, 3000));
            const FWideString shown = tree->GetSelected()->url;
            ASSERT_TRUE(RunUntilCamera(
                app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
            ASSERT_TRUE(RunUntilCamera(
                app, camera,
                [&] {
                    app.Key("MainWin", EOsKey::kFunction, 4);
                    return browser->IsCameraMode();
                },
                200));
            EXPECT_EQ(tree->GetSelected(), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kFunction, 3));
            ASSERT_TRUE(app.WaitFor([&] { return tree->GetSelected() != nullptr; }, 3000));
            EXPECT_EQ(tree->GetSelected()->url, shown);
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
}
