// The folder tree while the browser shows the camera's images, through the real program and
// script: no computer folder stays highlighted, and the one shown before is back with it.
#include <gtest/gtest.h>

#include <string>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FTempDiskFolder.h"
#include "FUiCameraObject.h"
#include "FUiMainWindow.h"
#include "FUiTree.h"
#include "SimCameraTest.h"

namespace
{

// Runs the whole program against a simulated camera and checks which entry the folder tree
// highlights as the browser moves between a computer folder and the camera's images. The fixture
// puts one image on the card and plugs the camera in; each test then starts the harness on a
// temporary folder holding the same image bytes. The body given to the harness finds the live
// objects, drives them by keys and messages, and waits for each state before relying on it. It
// ends by closing the main window.
struct TreeJourneyObjects {
    FUiCameraObject* camera;
    FUiMainWindow* browser;
    FUiTree* tree;
};

TreeJourneyObjects FindTreeJourneyObjects(FAppHarness& app)
{
    // An object of another type comes out as null here, so callers must check all three pointers
    // before use.
    return {dynamic_cast<FUiCameraObject*>(app.Object("Camera")),
            dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr")),
            dynamic_cast<FUiTree*>(app.Object("MainWin.Folders"))};
}

class CameraFolderTreeJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        const rawtest::Bytes raw =
            browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
        // The image is on the card before the camera is plugged in, and the tests wait for a used
        // card before going on.
        m_camera.AddFile("/cf/images/IMG_0001.q7f", SimCamera::Bytes(raw.begin(), raw.end()));
        m_raw.assign(raw.begin(), raw.end());
        Plug();
    }
    std::string m_raw;
};

} // namespace

TEST_F(CameraFolderTreeJourney, NoComputerFolderIsHighlightedInCameraMode)
{
    // Declared before the harness, so it is destroyed after it and the program never outlives its
    // folder.
    FTempDiskFolder folder;
    ASSERT_TRUE(folder.WriteFile("home.q7f", m_raw));
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            const TreeJourneyObjects found = FindTreeJourneyObjects(app);
            auto* const camera = found.camera;
            auto* const browser = found.browser;
            auto* const tree = found.tree;
            ASSERT_TRUE(camera && browser && tree);
            ASSERT_TRUE(app.WaitFor([&] { return tree->GetSelected() != nullptr; }, 3000));
            // A copy, because the tree has no selected entry to ask once the camera's images are
            // shown.
            const FWideString shown = tree->GetSelected()->url;
            ASSERT_TRUE(RunUntilCamera(
                app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
            ASSERT_TRUE(RunUntilCamera(
                app, camera,
                [&] {
                    // Pressed again on each try, as one press may come before the browser can
                    // switch; only the mode ends the wait.
                    app.Key("MainWin", EOsKey::kFunction, 4);
                    return browser->IsCameraMode();
                },
                200));
            // Checked without a further wait, unlike the way back below: the highlight must be
            // gone once the browser reports camera mode.
            EXPECT_EQ(tree->GetSelected(), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kFunction, 3));
            ASSERT_TRUE(app.WaitFor([&] { return tree->GetSelected() != nullptr; }, 3000));
            EXPECT_EQ(tree->GetSelected()->url, shown);
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    // A body that never ran would make none of its checks, and the test would pass without this.
    EXPECT_TRUE(harness.BodyRan());
}

// A language chosen while a camera holding images is connected: the browser stays on what it
// showed, a computer folder with the tree's highlight on it, or the camera's images with none.
TEST_F(CameraFolderTreeJourney, ALanguageChangeKeepsWhatIsShown)
{
    for (const bool cameraMode : {false, true}) {
        SCOPED_TRACE(cameraMode ? "the camera's images shown" : "a computer folder shown");
        FTempDiskFolder folder;
        ASSERT_TRUE(folder.WriteFile("home.q7f", m_raw));
        // Two images here against one on the card, so the list's count alone tells which of the
        // two is shown.
        ASSERT_TRUE(folder.WriteFile("home2.q7f", m_raw));
        FAppHarness harness;
        // The flags start opposite to what is expected and the count at -1, so a body that an
        // ASSERT leaves early fails the checks after it. The strings start equal and would not
        // show that.
        bool stillCameraMode = !cameraMode;
        FWideString before, after, directoryBefore, directoryAfter;
        bool highlighted = cameraMode;
        int listed = -1;
        harness.Start(
            [&](FAppHarness& app) {
                const TreeJourneyObjects found = FindTreeJourneyObjects(app);
                auto* const camera = found.camera;
                auto* const browser = found.browser;
                auto* const tree = found.tree;
                ASSERT_TRUE(camera && browser && tree);
                ASSERT_TRUE(app.WaitFor([&] { return tree->GetSelected() != nullptr; }, 3000));
                ASSERT_TRUE(RunUntilCamera(
                    app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
                // The camera's images are counted on a worker: Camera is offered once they are.
                ASSERT_TRUE(RunUntilInTime(app, [&] {
                    return app.Send("MainWin.WinMgr", "SelectCamera") && browser->IsCameraMode();
                }));
                // Both cases pass through camera mode; the folder case then goes back, so it too
                // has shown the camera's images before the language changes.
                if (!cameraMode) {
                    ASSERT_TRUE(app.Key("MainWin", EOsKey::kFunction, 3));
                }
                const int expected = cameraMode ? 1 : 2;
                ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == expected; }));
                // Empty in camera mode, where nothing is selected, so the last check then compares
                // two empty strings.
                before = tree->GetSelected() ? tree->GetSelected()->url : FWideString();
                directoryBefore = browser->GetDirectoryURL();

                ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectLanguage"));
                FWideString french("French");
                app.Send("LanguageWin.Languages", "SelectID", &french);
                ASSERT_TRUE(app.Click("LanguageWin.OK"));
                RunUntilInTime(app, [&] { return !browser->GetList().IsReading(); });
                // Further ticks give a late change of mode, highlight or list time to show before
                // the state is read.
                app.RunTicks(20);
                stillCameraMode = browser->IsCameraMode();
                highlighted = tree->GetSelected() != nullptr;
                after = tree->GetSelected() ? tree->GetSelected()->url : FWideString();
                directoryAfter = browser->GetDirectoryURL();
                listed = browser->GetList().GetCount();
                app.Send("MainWin", "Close");
            },
            folder.GetPath());
        EXPECT_TRUE(harness.BodyRan());
        EXPECT_EQ(stillCameraMode, cameraMode);
        EXPECT_EQ(listed, cameraMode ? 1 : 2);
        EXPECT_EQ(Utf8FromWide(directoryAfter), Utf8FromWide(directoryBefore));
        EXPECT_EQ(highlighted, !cameraMode) << "the tree's highlight";
        EXPECT_EQ(Utf8FromWide(after), Utf8FromWide(before));
    }
}
