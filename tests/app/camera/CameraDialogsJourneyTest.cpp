// The camera's dialogs through the real program and script: Return downloads, as the default
// button of every dialog does; when the camera or its card goes, the dialog about images that
// are no longer there closes, and one notice, in front, says why; the browser takes clicks
// again once it is answered.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FScopedTempFolder.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiDeleteAllWindow.h"
#include "FUiDynaString.h"
#include "FUiMainWindow.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"
#include "SimCameraTest.h"

namespace
{

std::string GoneLine(FAppHarness& app, const std::string& path)
{
    auto* line = dynamic_cast<FUiDynaString*>(app.Object(path));
    return line ? Utf8FromWide(line->GetShownText()) : "<none>";
}

// A window name that isn't found also counts as not shown, so a false result alone doesn't prove
// that a window closed. The journey therefore asserts that the dialog is shown before it takes the
// camera or card away.
bool GoneShown(FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

// Whether the user can act in the window: it is shown and no modal window holds it.
bool GoneTakesInput(FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    // The enabled flag is read from the headless desktop's window, not from the FGenericUiWindow.
    // If either is missing, the answer is false.
    auto* os = shown ? dynamic_cast<FHeadlessUiWindow*>(shown->GetOsWindow()) : nullptr;
    return os && os->IsShown() && os->IsEnabled();
}

enum class Gone { kCamera, kCard };

struct GoneCase {
    // Used as the trace, the printed parameter and, stripped to letters and digits, the test's
    // name. Rows must still differ after that stripping, since GoogleTest refuses duplicate names.
    const char* name;
    bool cameraMode;    // the browser shows the camera's images, else a computer folder
    // "DownloadWin" takes the download path in the test; any other value takes the delete-all
    // path, so a row for a third dialog needs a branch of its own.
    const char* dialog; // the dialog open when it goes
    Gone gone;
    // Compared exactly with the notice's first line.
    const char* title;
};

const GoneCase kGoneCases[] = {
    {"download from a computer folder, camera unplugged", false, "DownloadWin", Gone::kCamera,
     "The camera was disconnected."},
    {"download from the camera's images, camera unplugged", true, "DownloadWin", Gone::kCamera,
     "The camera was disconnected."},
    {"delete all, camera unplugged", true, "DeleteAllWin", Gone::kCamera, "The camera was disconnected."},
    {"download, card taken out", false, "DownloadWin", Gone::kCard,
     "The memory card was taken out of the camera."},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoneCase; otherwise a failure prints the struct's raw bytes.
void PrintTo(const GoneCase& c, std::ostream* out)
{
    *out << c.name;
}

// Serves both TEST_P and TEST_F tests. The TEST_F ones have no parameter, so GetParam() must not
// be called from SetUp or the helpers; TakeAway gets its case as an argument for that reason.
class CameraDialogsJourney : public SimCameraTest, public ::testing::WithParamInterface<GoneCase>
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        const rawtest::Bytes raw =
            browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
        // Both images go on the card before Plug(), so the program finds them there when the
        // camera appears. They share the same bytes and differ by name alone.
        for (const char* name : {"/cf/images/IMG_0001.q7f", "/cf/images/IMG_0002.q7f"})
            m_camera.AddFile(name, SimCamera::Bytes(raw.begin(), raw.end()));
        Plug();
    }

    // Taking the card leaves the camera plugged in and overwrites /dev/CF with two zero words; the
    // test then waits for GetCardUsed() to fall to 0.
    void TakeAway(Gone gone)
    {
        if (gone == Gone::kCamera)
            m_camera.Unplug();
        else
            m_camera.AddFile("/dev/CF", Words({0, 0}), SimCamera::kDefaultFlags | kCamStatusWholeFile);
    }
};

} // namespace

TEST_P(CameraDialogsJourney, TheDialogAboutTheCameraClosesAndOneNoticeSaysWhy)
{
    const GoneCase& c = GetParam();
    {
        SCOPED_TRACE(c.name);
        FAppHarness harness;
        // The starting values are the failing ones. An ASSERT inside the lambda leaves just the
        // lambda, and the expectations after Start still run, so an early exit can't pass as
        // success.
        bool dialogLeft = true, noticeShown = false, mainFree = false, noticeFree = false;
        std::string title, text;
        const int status = harness.Start([&](FAppHarness& app) {
            auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            ASSERT_TRUE(camera && browser);
            // Waiting for a used figure above 0 matters for the card case: its later wait for 0
            // would otherwise be met at once, before the card had been read.
            ASSERT_TRUE(RunUntilCamera(
                app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
            if (c.cameraMode) {
                // SelectCamera is sent again on each pass until the browser accepts it and reports
                // camera mode; while Send answers false, the mode isn't looked at.
                ASSERT_TRUE(RunUntilInTime(app, [&] {
                    return app.Send("MainWin.WinMgr", "SelectCamera") && browser->IsCameraMode();
                }));
                ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 2; }));
            } else if (browser->IsCameraMode()) {
                // The browser may already show the camera by now, so a computer-folder case
                // switches it back.
                ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectComputer"));
            }
            // Compared as std::string, because == on two char pointers would compare addresses.
            if (std::string(c.dialog) == "DownloadWin") {
                ASSERT_TRUE(app.Click("MainWin.Download"));
                ASSERT_TRUE(DownloadDialogReady(app));
            } else {
                auto* deleteAll = dynamic_cast<FUiDeleteAllWindow*>(app.Object("DeleteAllWin.WinMgr"));
                ASSERT_TRUE(deleteAll);
                ASSERT_TRUE(app.Send("MainWin.WinMgr", "DeleteAllCameraImages"));
                // The camera is taken away after the dialog has finished reading, so the case
                // tests a filled dialog and not an interrupted read.
                ASSERT_TRUE(RunUntilInTime(app, [&] { return !deleteAll->IsReading(); }));
            }
            ASSERT_TRUE(GoneShown(app, c.dialog));

            TakeAway(c.gone);
            RunUntilCamera(
                app, camera,
                [&] { return c.gone == Gone::kCamera ? !camera->IsConnected() : camera->GetCardUsed() == 0; },
                200);
            // Five more ticks after the camera object has changed give the windows time to react
            // before their state is read.
            app.RunTicks(5);
            dialogLeft = GoneShown(app, c.dialog);
            noticeShown = GoneShown(app, "MessageWin");
            title = GoneLine(app, "MessageWin.Line1");
            text = GoneLine(app, "MessageWin.Line2");
            // Read before OK is clicked, since the click dismisses the notice that these values
            // describe.
            noticeFree = GoneTakesInput(app, "MessageWin");
            // Answered, the notice gives the browser back.
            ASSERT_TRUE(app.Click("MessageWin.OK"));
            app.RunTicks(2);
            mainFree = GoneTakesInput(app, "MainWin");
            app.Send("MainWin", "Close");
        });
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(dialogLeft) << "the dialog still shows what is gone";
        EXPECT_TRUE(noticeShown);
        EXPECT_TRUE(noticeFree) << "the notice does not take the user's answer";
        EXPECT_EQ(title, c.title);
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(mainFree) << "the browser is still held once the notice was answered";
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, CameraDialogsJourney, ::testing::ValuesIn(kGoneCases),
                         [](const ::testing::TestParamInfo<GoneCase>& info) {
                             // GoogleTest doesn't accept spaces or commas in test names, so
                             // "delete all, camera unplugged" becomes "deleteallcameraunplugged".
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// Without a dialog about it open, the camera leaves quietly: the side bar says so.
TEST_F(CameraDialogsJourney, WithNoDialogOpenTheCameraLeavesWithoutANotice)
{
    FAppHarness harness;
    bool noticeShown = true;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        ASSERT_TRUE(camera);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        m_camera.Unplug();
        RunUntilCamera(
            app, camera, [&] { return !camera->IsConnected(); }, 200);
        // The same five ticks in which the parameterised test expects its notice, so its absence
        // here means that none was raised in that time.
        app.RunTicks(5);
        noticeShown = GoneShown(app, "MessageWin");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(noticeShown);
}

// Return in the download dialog is its Download, from the destination's field too, as in
// every other dialog; before the card is read it does nothing, as the button is unavailable.
TEST_F(CameraDialogsJourney, ReturnDownloads)
{
    // Declared before the harness and so destroyed after it: the folder outlives the program that
    // writes into it.
    FScopedTempFolder destination;
    FAppHarness harness;
    bool shownAfterReturn = true;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_TRUE(camera && dialog && progress);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        ASSERT_TRUE(app.Click("MainWin.Download"));
        ASSERT_TRUE(DownloadDialogReady(app));
        FWideString native = WideFromUtf8(destination.GetPath());
        ASSERT_TRUE(app.Send("DownloadWin.DstDir", "SetText", &native));
        // The click moves into the destination's field, so that Return is pressed from there and
        // not from the button.
        ASSERT_TRUE(app.Click("DownloadWin.DstDir"));
        ASSERT_TRUE(app.Key("DownloadWin", EOsKey::kReturn));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return !dialog->IsLooking(); }));
        shownAfterReturn = GoneShown(app, "DownloadWin");
        // Idle alone is not enough: no batch may be running and nothing may be waiting. EXPECT,
        // not ASSERT, lets the closing messages below go out even after a timeout.
        EXPECT_TRUE(RunUntilInTime(app, [&] {
            return !progress->IsBatchRunning() && progress->GetWaitingCount() == 0 &&
                   progress->GetState() == FUiProgressWindow::kIdle;
        }));
        app.Send("BatchDoneWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(shownAfterReturn) << "Return did not download";
    std::string copied;
    EXPECT_TRUE(destination.ReadFile("IMG_0001.q7f", copied));
    EXPECT_TRUE(destination.ReadFile("IMG_0002.q7f", copied));
}

// Downloaded into a folder that holds the card's images already, the download asks before
// replacing each; Escape on the question stops it as the question's Cancel does, and its ending
// names each image not copied. The folder's files and the card stay as they were.
TEST_F(CameraDialogsJourney, EscapeOnAReplaceQuestionStopsTheDownload)
{
    FScopedTempFolder destination;
    // Each file gets its own text, such as "kept IMG_0001.q7f", so a file that was replaced or
    // swapped shows up in the comparison at the end.
    for (const char* name : {"IMG_0001.q7f", "IMG_0002.q7f"})
        ASSERT_TRUE(destination.WriteFile(name, std::string("kept ") + name));
    FAppHarness harness;
    bool asked = false, stopped = false;
    std::string line1, names;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_TRUE(camera && progress);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        ASSERT_TRUE(app.Click("MainWin.Download"));
        ASSERT_TRUE(DownloadDialogReady(app));
        FWideString native = WideFromUtf8(destination.GetPath());
        ASSERT_TRUE(app.Send("DownloadWin.DstDir", "SetText", &native));
        ASSERT_TRUE(app.Click("DownloadWin.OK"));
        asked = RunUntilInTime(app, [&] { return GoneShown(app, "MultiOverwriteWin"); });
        ASSERT_TRUE(asked);
        // One Escape, on the first question, has to end the whole batch; the second image is
        // expected to be listed as cancelled too.
        ASSERT_TRUE(app.Key("MultiOverwriteWin", EOsKey::kEscape));
        stopped = RunUntilInTime(app, [&] {
            return !progress->IsBatchRunning() && progress->GetWaitingCount() == 0 &&
                   GoneShown(app, "ProgressErrWin");
        });
        line1 = GoneLine(app, "ProgressErrWin.Line1");
        if (auto* list = dynamic_cast<FUiMultiText*>(app.Object("ProgressErrWin.Names")))
            names = Utf8FromWide(list->GetSourceText());
        app.Send("ProgressErrWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    // ASSERT, because without the ending the texts compared below were not read from a finished
    // download.
    ASSERT_TRUE(stopped) << "the download waits for ever";
    EXPECT_EQ(line1, "Cancelled");
    // The list's source text still holds its line-break mark, so both images are checked as one
    // string, which also fixes their order.
    EXPECT_EQ(names, "IMG_0001.q7f — cancelled<LF>IMG_0002.q7f — cancelled");
    for (const char* name : {"IMG_0001.q7f", "IMG_0002.q7f"}) {
        std::string bytes;
        EXPECT_TRUE(destination.ReadFile(name, bytes) && bytes == std::string("kept ") + name) << name;
    }
    EXPECT_TRUE(m_camera.HasFile("/cf/images/IMG_0001.q7f") && m_camera.HasFile("/cf/images/IMG_0002.q7f"));
}
