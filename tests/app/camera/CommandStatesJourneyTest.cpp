// The browser's toolbar and menu commands are on exactly while they act on what the browser
// shows: through the real program and script, after each way the list or its selection empties
// under the user (the camera unplugged, the card taken out, the folder removed, a filter that
// hides everything, the last image deleted).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiMainWindow.h"
#include "FUiMenu.h"
#include "SimCameraTest.h"

namespace
{

// Each toolbar button with the menu item that follows it.
struct BrowserCommand {
    const char* button;
    const char* item;
};
constexpr BrowserCommand kBrowserCommands[] = {
    {"RotateCCW", "Image.RotateLeft"},
    {"RotateCW", "Image.RotateRight"},
    {"Mark", "Image.Mark"},
    {"Lock", "Image.Lock"},
    {"Delete", "Edit.Delete"},
    {"Review", "Image.Review"},
    {"WhiteBal", "Image.WhiteBal"},
    {"SaveAll", "File.SaveAll"},
    {"Download", "File.Download"},
    {"Camera", "View.Camera"},
};
// Menu commands without a button.
constexpr const char* kBrowserMenuOnly[] = {"Edit.SelectAll",    "Edit.DeselectAll",  "Edit.Invert",
                                            "Edit.SelectMarked", "Edit.SelectLocked", "File.DeleteAllCamera"};

bool CommandButtonOn(FAppHarness& app, const std::string& name)
{
    auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin." + name));
    return button && button->GetState() != FUiButton::kDisabled;
}

bool CommandItemOn(FAppHarness& app, const std::string& name)
{
    auto* item = dynamic_cast<FUiMenuItem*>(app.App()->GetUiRelay(WideFromUtf8("MainWin." + name)));
    return item && item->IsEnabled();
}

// The commands that are on, the button's name for a button and its item alike; a button whose
// item disagrees is named with "(item differs)".
std::string CommandsOn(FAppHarness& app)
{
    std::string on;
    for (const BrowserCommand& c : kBrowserCommands) {
        const bool button = CommandButtonOn(app, c.button);
        if (button)
            on += std::string(on.empty() ? "" : " ") + c.button;
        if (button != CommandItemOn(app, c.item))
            on += std::string(on.empty() ? "" : " ") + c.button + "(item differs)";
    }
    for (const char* item : kBrowserMenuOnly)
        if (CommandItemOn(app, item))
            on += std::string(on.empty() ? "" : " ") + item;
    return on;
}

// Ctrl+A once Select All is on: it stays off until a thumbnail is shown.
bool SelectAllByKey(FAppHarness& app)
{
    return RunUntilInTime(app, [&] { return CommandItemOn(app, "Edit.SelectAll"); }) &&
           app.Key("MainWin", EOsKey::kLetter, 'A', true);
}

// The commands on once they are `expected`, or as they stand when the wait's bound passed.
std::string CommandsOnceSettled(FAppHarness& app, const std::string& expected)
{
    RunUntilInTime(app, [&] { return CommandsOn(app) == expected; });
    return CommandsOn(app);
}

std::string ShotRaw()
{
    const rawtest::Bytes raw =
        browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
    return std::string(raw.begin(), raw.end());
}

constexpr const char* kAllSelected = "RotateCCW RotateCW Mark Lock Delete Review WhiteBal SaveAll "
                                     "Edit.SelectAll Edit.DeselectAll Edit.Invert";

class CommandStatesJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        const std::string raw = ShotRaw();
        for (const char* name : {"/cf/images/IMG_0001.q7f", "/cf/images/IMG_0002.q7f"})
            m_camera.AddFile(name, SimCamera::Bytes(raw.begin(), raw.end()));
        Plug();
        m_camera.Unplug();
    }

    // Waits for the camera with its images, shows them and selects them all with Ctrl+A.
    static void ShowAndSelectCameraImages(FAppHarness& app, FUiCameraObject* camera, FUiMainWindow* browser)
    {
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return CommandButtonOn(app, "Camera"); }));
        ASSERT_TRUE(app.Click("MainWin.Camera"));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 2; }));
        ASSERT_TRUE(SelectAllByKey(app));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetSelectedCount() == 2; }));
        const std::string all = "RotateCCW RotateCW Mark Lock Delete Review WhiteBal SaveAll Download Camera "
                                "Edit.SelectAll Edit.DeselectAll Edit.Invert File.DeleteAllCamera";
        EXPECT_EQ(CommandsOnceSettled(app, all), all);
    }
};

} // namespace

// The camera leaves, or its card does, while its images are shown and selected: the browser
// is back on the computer's folder, where nothing is selected.
TEST_F(CommandStatesJourney, TheCameraOrItsCardGoingLeavesNoCommandOnForImagesNoLongerThere)
{
    for (const bool wholeCamera : {true, false}) {
        SCOPED_TRACE(wholeCamera ? "camera unplugged" : "card taken out");
        FTempDiskFolder folder;
        ASSERT_TRUE(folder.WriteFile("home.q7f", ShotRaw()));
        m_camera.AddFile("/dev/CF", Words({1000000, 400000}), SimCamera::kDefaultFlags | kCamStatusWholeFile);
        m_camera.Plug();
        FAppHarness harness;
        const int status = harness.Start(
            [&](FAppHarness& app) {
                auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
                auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
                ASSERT_TRUE(camera && browser);
                ShowAndSelectCameraImages(app, camera, browser);

                if (wholeCamera)
                    m_camera.Unplug();
                else
                    m_camera.AddFile("/dev/CF", Words({0, 0}),
                                     SimCamera::kDefaultFlags | kCamStatusWholeFile);
                ASSERT_TRUE(RunUntilCamera(
                    app, camera,
                    [&] { return !browser->IsCameraMode() && browser->GetList().GetCount() == 1; }, 400))
                    << browser->GetList().GetCount();
                const std::string folderShown = "SaveAll Edit.SelectAll Edit.Invert";
                EXPECT_EQ(CommandsOnceSettled(app, folderShown), folderShown);
                // What is offered acts: Ctrl+A selects the folder's image, and the commands follow.
                ASSERT_TRUE(SelectAllByKey(app));
                EXPECT_EQ(CommandsOnceSettled(app, kAllSelected), kAllSelected);
                app.Send("MainWin", "Close");
            },
            folder.GetPath());
        EXPECT_EQ(status, 0);
    }
}

// The computer's own routes to an empty list or selection.
TEST_F(CommandStatesJourney, AFolderRemovedFilteredOutOrDeletedToItsLastImageLeavesNoCommandOn)
{
    enum class Route { kFolderRemoved, kFilterHidesAll, kMarkedHidden, kLastImageDeleted };
    const struct {
        Route route;
        const char* what;
        const char* left;
    } kCases[] = {
        {Route::kFolderRemoved, "the folder removed, then F5", ""},
        // The images are still the folder's: Save Images saves them, as the dialog says.
        {Route::kFilterHidesAll, "only marked images shown, none marked", "SaveAll"},
        // Select Marked picks among the thumbnails shown, and the marked one is not.
        {Route::kMarkedHidden, "the image marked, then only unmarked ones shown", "SaveAll"},
        {Route::kLastImageDeleted, "the last image deleted", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        FTempDiskFolder holder;
        const std::string path = holder.GetPath() + "/shots";
        ASSERT_TRUE(std::filesystem::create_directory(path));
        ASSERT_TRUE(holder.WriteFile("shots/one.q7f", ShotRaw()));
        FAppHarness harness;
        const int status = harness.Start(
            [&](FAppHarness& app) {
                auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
                ASSERT_TRUE(browser);
                ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 1; }));
                ASSERT_TRUE(SelectAllByKey(app));
                ASSERT_EQ(CommandsOnceSettled(app, kAllSelected), kAllSelected);
                switch (c.route) {
                case Route::kFolderRemoved:
                    std::filesystem::remove_all(path);
                    ASSERT_TRUE(app.Key("MainWin", EOsKey::kFunction, 5));
                    break;
                case Route::kFilterHidesAll:
                    ASSERT_TRUE(app.Key("MainWin", EOsKey::kDigit, '2', true));
                    break;
                case Route::kMarkedHidden:
                    ASSERT_TRUE(app.Click("MainWin.Mark"));
                    ASSERT_TRUE(RunUntilInTime(app, [&] {
                        const FImageFileListEntry* first = browser->GetList().m_pHead;
                        return first && first->m_bMarked && CommandItemOn(app, "Edit.SelectMarked");
                    }));
                    ASSERT_TRUE(app.Key("MainWin", EOsKey::kDigit, '3', true));
                    break;
                case Route::kLastImageDeleted:
                    ASSERT_TRUE(app.Click("MainWin.Delete"));
                    ASSERT_TRUE(app.Window("ConfirmDeleteWin")->IsVisible());
                    ASSERT_TRUE(app.Click("ConfirmDeleteWin.Delete"));
                    break;
                }
                ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetSelectedCount() == 0; }));
                EXPECT_EQ(CommandsOnceSettled(app, c.left), c.left);
                app.Send("MainWin", "Close");
            },
            path);
        EXPECT_EQ(status, 0);
    }
}
