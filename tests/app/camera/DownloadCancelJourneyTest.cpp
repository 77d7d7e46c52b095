// The download dialog and the download's end as they follow what is there, through the real
// program and script: a cancel once a copy is in place ends the download within the camera's
// patience while the camera is silent, its one ending says what is known of the original, and the browser
// shows the card as it is once the camera answers again; the free space beside the destination
// is that of the folder typed; and images a download removed leave the browser's list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BatchEnding.h"
#include "BrowserFixtures.h"
#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FImageFileList.h"
#include "FIpFileCopy.h"
#include "FScopedTempFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiDynaString.h"
#include "FUiIpObject.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiTextBox.h"
#include "SimCameraTest.h"
#include "SimCardJourney.h"
#include "StandInJourney.h"

namespace
{

constexpr int kCancelImages = 3;

bool CancelBatchOver(FAppHarness& app)
{
    auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
    return progress && !progress->IsBatchRunning() && progress->GetState() == FUiProgressWindow::kIdle;
}

// Typed into a window's field as the user does: the field clicked, its text taken whole and
// typed over.
void TypeInto(FAppHarness& app, const std::string& window, const std::string& field, const std::string& text)
{
    ASSERT_TRUE(app.Click(window + "." + field));
    ASSERT_TRUE(app.Key(window, EOsKey::kLetter, 'A', true));
    dynamic_cast<FHeadlessUiWindow*>(app.Window(window)->GetOsWindow())->InjectText(text);
    HeadlessPumpUntilIdle();
}

class DownloadCancelJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        for (int i = 1; i <= kCancelImages; ++i) {
            const std::string raw = SimCardRaw(i);
            m_camera.AddFile(SimCardImagePath(i), SimCamera::Bytes(raw.begin(), raw.end()));
        }
        Plug();
    }
    void TearDown() override { m_camera.Release(); }

    // The card in the browser's camera view, and the download dialog open on it.
    void OpenOnTheCard(FAppHarness& app)
    {
        ASSERT_NO_FATAL_FAILURE(ShowTheSimCard(app, kCancelImages));
        ASSERT_TRUE(app.Click("MainWin.Download"));
        ASSERT_TRUE(DownloadDialogReady(app));
    }
    int CardImages() const
    {
        int images = 0;
        for (int i = 1; i <= kCancelImages; ++i)
            images += m_camera.HasFile(SimCardImagePath(i)) ? 1 : 0;
        return images;
    }
    FScopedTempFolder m_destination;
};

} // namespace

// The camera stops answering once the first copy is in place: kept, its transfer mark is
// being set; deleted, its original is being removed. Cancel ends the download within the
// camera's patience by the windows' clock, keeps the copy, and the one notice that ends the
// download says what is known of the original. Once the camera answers again, the browser shows the card as
// it is and the camera serves the next request.
TEST_F(DownloadCancelJourney, ACancelWhileTheCameraIsSilentEndsWithinItsPatience)
{
    const struct {
        const char* name;
        bool deleteSources;
        const char* words;
    } cases[] = {
        {"kept", false, "copied before the cancel; the copy is kept and its original is still on the camera"},
        {"deleted", true,
         "copied before the cancel; the copy is kept, and its original may have been removed: the camera did "
         "not answer"},
    };
    constexpr int kTickMs = 10;
    // The kept case leaves the card as it was for the deleted one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FScopedTempFolder destination;
        const auto copied = [&](int i) {
            std::string bytes;
            destination.ReadFile("IMG_000" + std::to_string(i) + ".q7f", bytes);
            return bytes;
        };
        auto silent = std::make_shared<std::atomic<bool>>(false);
        int ticks = 0;
        double wallMs = 0;
        BatchEnding end;
        bool copyNoted = true;
        int shownAfter = -1;
        bool connectedAfter = false;
        FAppHarness harness;
        const int status = harness.Start([&](FAppHarness& app) {
            auto* bridge = dynamic_cast<FUiIpObject*>(app.Object("ProgressWin.Bridge"));
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
            ASSERT_TRUE(bridge && browser && camera);
            ASSERT_NO_FATAL_FAILURE(OpenOnTheCard(app));
            // Once the first copy is in place, the camera answers nothing more.
            bridge->SetCopyPlacedHook([this, silent] {
                if (!silent->exchange(true))
                    m_camera.Stall();
            });
            TypeInto(app, "DownloadWin", "DstDir", destination.GetPath());
            if (c.deleteSources) {
                ASSERT_TRUE(app.Click("DownloadWin.Delete"));
            }
            ASSERT_TRUE(app.Click("DownloadWin.OK"));
            ASSERT_TRUE(RunUntilInTime(app, [&] { return silent->load(); }));

            ASSERT_TRUE(app.Click("ProgressWin.Cancel"));
            const auto cancelled = std::chrono::steady_clock::now();
            // By the windows' clock, each tick 10 ms of it.
            EXPECT_TRUE(app.RunUntil(
                [&] {
                    if (CancelBatchOver(app))
                        return true;
                    ++ticks;
                    return false;
                },
                4 * FIpFileCopy::kCancelPatienceMs / kTickMs))
                << "the download waited on the camera";
            wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cancelled)
                         .count();
            end = ReadBatchEnding(app);
            copyNoted = JourneyShown(app, "CopyNoteWin");
            app.Send("ProgressErrWin", "Hide");

            // The camera answers again: what became of the original shows in the browser.
            m_camera.Release();
            ASSERT_TRUE(RunUntilInTime(app, [&] { return bridge->IsCopyQuiet(); }));
            EXPECT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == CardImages(); }))
                << browser->GetList().GetCount() << " shown, " << CardImages() << " on the card";
            // The next listing (F5) shows the card as it is, and the camera is there.
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "RefreshList"));
            EXPECT_TRUE(RunUntilInTime(app, [&] {
                return !browser->GetList().IsReading() && browser->GetList().GetCount() == CardImages();
            }));
            shownAfter = browser->GetList().GetCount();
            connectedAfter = RunUntilCamera(
                app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200);
            app.Send("MainWin", "Close");
        });
        EXPECT_EQ(status, 0);
        std::printf("%s: Cancel to the end of the download: %d ms by the windows' clock, %.1f ms wall\n",
                    c.name, ticks * kTickMs, wallMs);
        EXPECT_LE(ticks * kTickMs, FIpFileCopy::kCancelPatienceMs + 5 * kTickMs);
        EXPECT_TRUE(end.shown);
        EXPECT_FALSE(copyNoted) << "a second notice about the image in place";
        EXPECT_EQ(end.line1, "Cancelled");
        EXPECT_EQ(end.count, "1");
        const std::vector<std::string> names = {std::string("IMG_0001.q7f — ") + c.words,
                                                "IMG_0002.q7f — cancelled", "IMG_0003.q7f — cancelled"};
        EXPECT_EQ(end.names, names);
        EXPECT_TRUE(copied(1) == SimCardRaw(1)) << "the copy in place was not kept";
        EXPECT_EQ(copied(2), "") << "an image after the cancel was copied";
        EXPECT_EQ(shownAfter, CardImages());
        EXPECT_TRUE(connectedAfter) << "the camera did not serve the status poll again";
        for (int i = 2; i <= kCancelImages; ++i)
            EXPECT_TRUE(m_camera.HasFile(SimCardImagePath(i))) << i;
        if (!c.deleteSources) {
            EXPECT_TRUE(m_camera.HasFile(SimCardImagePath(1)));
        }
    }
}

// The free space beside the destination is the typed folder's: a folder that does not exist
// shows as unknown, never as the figure of the folder before it, and the notice a download
// attempt left goes once another folder is typed.
TEST_F(DownloadCancelJourney, TheFreeSpaceIsTheTypedFoldersAndUnknownWhereItCannotBeRead)
{
    std::string typedExisting, typedMissing, noticeMissing, noticeAfter, typedBack;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        ASSERT_NO_FATAL_FAILURE(OpenOnTheCard(app));
        const auto settled = [&](const std::function<bool()>& until) { return RunUntilInTime(app, until); };
        const auto figure = [&] {
            const std::string text = JourneyText(app, "DownloadWin.FreeSpace");
            return text.ends_with(" GB") || text.ends_with(" MB");
        };
        TypeInto(app, "DownloadWin", "DstDir", m_destination.GetPath());
        EXPECT_TRUE(settled(figure));
        typedExisting = JourneyText(app, "DownloadWin.FreeSpace");

        TypeInto(app, "DownloadWin", "DstDir", m_destination.Join("missing"));
        EXPECT_TRUE(settled([&] { return JourneyText(app, "DownloadWin.FreeSpace") == "Unknown"; }));
        typedMissing = JourneyText(app, "DownloadWin.FreeSpace");
        auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
        ASSERT_TRUE(app.Click("DownloadWin.OK"));
        ASSERT_TRUE(settled([&] { return !dialog->IsLooking(); }));
        noticeMissing = JourneyText(app, "DownloadWin.Notice");

        TypeInto(app, "DownloadWin", "DstDir", m_destination.GetPath());
        EXPECT_TRUE(settled(figure));
        typedBack = JourneyText(app, "DownloadWin.FreeSpace");
        noticeAfter = JourneyText(app, "DownloadWin.Notice");
        app.Send("DownloadWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(typedExisting.ends_with("B")) << typedExisting;
    EXPECT_EQ(typedMissing, "Unknown") << "another folder's figure stood beside a folder that does not exist";
    EXPECT_EQ(noticeMissing, "The destination folder does not exist or cannot be written.");
    EXPECT_TRUE(typedBack.ends_with("B")) << typedBack;
    EXPECT_EQ(noticeAfter, " ") << "the notice was about the folder typed before";
    for (int i = 1; i <= kCancelImages; ++i)
        EXPECT_TRUE(m_camera.HasFile(SimCardImagePath(i))) << i;
}

namespace
{

class DownloadRemovalJourney : public StandInJourneyTest
{
};

} // namespace

// The virtual camera's card is a folder of this computer, and the browser may show it as that
// folder: the images a download with "Delete from camera" removed leave the browser's list
// without F5.
TEST_F(DownloadRemovalJourney, RemovedImagesLeaveTheFolderShownWithoutARefresh)
{
    WriteStandInCard(m_root, "VirtualCamera", m_image);
    ASSERT_TRUE(m_root.WriteFile("VirtualCamera/cf/images/IMG_0002.q7f", m_image));
    ASSERT_TRUE(m_root.WriteFile("VirtualCamera/Connected", ""));
    VirtualCamSetRoot(m_root.Join("VirtualCamera"));
    RegisterProcessCameraClass();
    const std::string images = m_root.Join("VirtualCamera/cf/images");
    FScopedTempFolder destination;
    int shownBefore = -1, shownAfter = -1;
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_TRUE(browser && progress);
            ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 2; }));
            shownBefore = browser->GetList().GetCount();
            auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
            auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
            ASSERT_TRUE(camera && dialog);
            ASSERT_TRUE(
                RunUntilInTime(app, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }));
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "Download"));
            ASSERT_TRUE(DownloadDialogReady(app));
            TypeInto(app, "DownloadWin", "DstDir", destination.GetPath());
            ASSERT_TRUE(app.Click("DownloadWin.Delete"));
            ASSERT_TRUE(app.Click("DownloadWin.OK"));
            ASSERT_TRUE(RunUntilInTime(app, [&] { return !dialog->IsLooking() && CancelBatchOver(app); }));
            EXPECT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 0; }))
                << browser->GetList().GetCount() << " removed images still shown";
            shownAfter = browser->GetList().GetCount();
            app.Send("BatchDoneWin", "Hide");
            app.Send("MainWin", "Close");
        },
        images);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shownBefore, 2);
    EXPECT_EQ(shownAfter, 0);
    std::string copied;
    EXPECT_TRUE(destination.ReadFile("IMG_0001.q7f", copied) && copied == m_image);
    EXPECT_TRUE(destination.ReadFile("IMG_0002.q7f", copied) && copied == m_image);
}
