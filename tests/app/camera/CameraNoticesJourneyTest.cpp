// What the photographer is told around the camera, through the real program and script:
// the camera's clock as soon as the camera is there, the browser's list after a download
// that deletes from the card and after "delete all", and the notice that ends a download.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "BrowserFixtures.h"
#include "CamProtocol.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FScopedTempFolder.h"
#include "FTempDiskFolder.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiDateText.h"
#include "FUiDeleteAllWindow.h"
#include "FUiDynaString.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiTextBox.h"
#include "SimCameraTest.h"

namespace
{

constexpr uint32_t kNoticeCameraClock = 1700000000;
// Card attributes: bit 0 locked.
constexpr uint32_t kNoticeLocked = 1;
const char* const kNoticeImages[] = {"/cf/images/IMG_0001.q7f", "/cf/images/IMG_0002.q7f",
                                     "/cf/images/IMG_0003.q7f"};

std::string NoticeText(FAppHarness& app, const std::string& path)
{
    if (auto* box = dynamic_cast<FUiTextBox*>(app.Object(path)))
        return Utf8FromWide(box->GetText());
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    return "<none>";
}

bool NoticeShown(const FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

class CameraNoticesJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        m_camera.AddFile("/dev/Time", Words({kNoticeCameraClock}),
                         SimCamera::kDefaultFlags | kCamStatusWholeFile);
        const rawtest::Bytes raw =
            browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
        for (const char* name : kNoticeImages)
            m_camera.AddFile(name, SimCamera::Bytes(raw.begin(), raw.end()));
    }

    // The program starts with the camera plugged in and is shown the card's images.
    static void ChooseCamera(FAppHarness& app)
    {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        ASSERT_TRUE(camera && browser);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        ASSERT_TRUE(RunUntilInTime(
            app, [&] { return app.Send("MainWin.WinMgr", "SelectCamera") && browser->IsCameraMode(); }));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 3; }));
    }

    static bool BatchEnded(const FUiProgressWindow& progress)
    {
        return progress.GetWaitingCount() == 0 && !progress.IsBatchRunning() &&
               progress.GetState() == FUiProgressWindow::kIdle;
    }
};

} // namespace

// The camera is busy when it arrives and its clock does not read: choosing the camera reads
// it again, rather than leaving it blank until the user sets it.
TEST_F(CameraNoticesJourney, TheClockIsReadAgainWhenTheCameraIsChosen)
{
    m_camera.StallSelect("/dev/Time", 1, true);
    Plug();
    FAppHarness harness;
    std::string before, clock, expected;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        ASSERT_TRUE(camera);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        // Two polls, each waited for: the camera's calls run in order, so the clock's read
        // that came with the connection has failed by then.
        RunUntilCamera(
            app, camera, [] { return false; }, 60);
        m_camera.Release();
        before = NoticeText(app, "MainWin.CameraBox.CamDetails.Clock");
        ASSERT_NO_FATAL_FAILURE(ChooseCamera(app));
        FWideString date, time;
        FormatDateString(date, kNoticeCameraClock);
        FormatTimeString(time, kNoticeCameraClock);
        expected = Utf8FromWide(date) + "  " + Utf8FromWide(time);
        RunUntilCamera(
            app, camera, [&] { return NoticeText(app, "MainWin.CameraBox.CamDetails.Clock") == expected; },
            200);
        clock = NoticeText(app, "MainWin.CameraBox.CamDetails.Clock");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(before, " ") << "the busy camera's clock was read after all";
    EXPECT_EQ(clock, expected);
}

// One image is locked: the card keeps it, and the browser lists it alone.
TEST_F(CameraNoticesJourney, ImagesDownloadedAndDeletedLeaveTheList)
{
    m_camera.SetAttributes(kNoticeImages[1], kNoticeLocked);
    Plug();
    FScopedTempFolder destination;
    FAppHarness harness;
    int listed = -1;
    bool told = false;
    std::string statusLine, count, where, leftOut, heading;
    const int status = harness.Start([&](FAppHarness& app) {
        ASSERT_NO_FATAL_FAILURE(ChooseCamera(app));
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_TRUE(dialog && progress);
        ASSERT_TRUE(app.Click("MainWin.Download"));
        ASSERT_TRUE(DownloadDialogReady(app));
        FWideString native = WideFromUtf8(destination.GetPath());
        app.Send("DownloadWin.DstDir", "SetText", &native);
        ASSERT_TRUE(app.Click("DownloadWin.Delete"));
        ASSERT_TRUE(app.Click("DownloadWin.OK"));
        // The destination is looked at on a worker; the copies are sent once it answered.
        ASSERT_TRUE(RunUntilInTime(app, [&] { return !dialog->IsLooking(); }));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return BatchEnded(*progress); }));
        told = NoticeShown(app, "BatchDoneWin");
        count = NoticeText(app, "BatchDoneWin.Count");
        where = NoticeText(app, "BatchDoneWin.Folder");
        leftOut = NoticeText(app, "BatchDoneWin.LeftOut");
        heading = NoticeText(app, "BatchDoneWin.Line1");
        // The status bar's count comes once the whole folder is read, after its cells.
        RunUntilInTime(app, [&] {
            return browser->GetList().GetCount() == 1 &&
                   NoticeText(app, "MainWin.StatusImages").rfind("1 image on the camera", 0) == 0;
        });
        listed = browser->GetList().GetCount();
        statusLine = NoticeText(app, "MainWin.StatusImages");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(told);
    EXPECT_EQ(heading, "The download is complete.");
    EXPECT_EQ(count, "3");
    EXPECT_EQ(where, destination.GetPath());
    EXPECT_EQ(leftOut, "0");
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(statusLine.rfind("1 image on the camera", 0), 0u) << statusLine;
    EXPECT_TRUE(m_camera.HasFile(kNoticeImages[1]));
    EXPECT_FALSE(m_camera.HasFile(kNoticeImages[0]));
}

TEST_F(CameraNoticesJourney, DeleteAllLeavesNoImagesOnTheCamera)
{
    Plug();
    FAppHarness harness;
    std::string statusLine;
    const int status = harness.Start([&](FAppHarness& app) {
        ASSERT_NO_FATAL_FAILURE(ChooseCamera(app));
        auto* manager = dynamic_cast<FUiDeleteAllWindow*>(app.Object("DeleteAllWin.WinMgr"));
        ASSERT_TRUE(manager);
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "DeleteAllCameraImages"));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return !manager->IsReading() && !manager->IsDeleting(); }));
        ASSERT_TRUE(app.Click("DeleteAllWin.OK"));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return !manager->IsReading() && !manager->IsDeleting(); }));
        // The browser hears of files gone a few times a second, not at once.
        RunUntilInTime(app, [&] {
            statusLine = NoticeText(app, "MainWin.StatusImages");
            return statusLine == "0 images on the camera";
        });
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(statusLine, "0 images on the camera");
}
