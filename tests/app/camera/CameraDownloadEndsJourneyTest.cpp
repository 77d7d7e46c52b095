// How a download from the simulated camera ends, through the real program and script: the
// ending tells what became of each copy's original (removed, or kept by a camera that would
// not delete it), a cancel that comes once a copy is in place keeps the copy and the one
// ending says so, and the dialog proposes the images the user selected. The side bar's camera
// clock runs on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BatchEnding.h"
#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FScopedTempFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiCheckbox.h"
#include "FUiCopyCameraWindow.h"
#include "FUiDateText.h"
#include "FUiDynaString.h"
#include "FUiHVBox.h"
#include "FUiIpObject.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiTextBox.h"
#include "SimCameraTest.h"
#include "SimCardJourney.h"

namespace
{

constexpr uint32_t kEndsCameraClock = 1700000000;
constexpr int kEndsImages = 3;

class CameraDownloadEndsJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        m_camera.AddFile("/dev/Time", Words({kEndsCameraClock}),
                         SimCamera::kDefaultFlags | kCamStatusWholeFile);
        for (int i = 1; i <= kEndsImages; ++i) {
            const std::string raw = SimCardRaw(i);
            m_camera.AddFile(SimCardImagePath(i), SimCamera::Bytes(raw.begin(), raw.end()));
        }
        Plug();
    }

    // Download from Camera on the card, into the test's folder, deleting from the camera.
    void DownloadAndDelete(FAppHarness& app)
    {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
        ASSERT_TRUE(camera && dialog);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 100));
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "Download"));
        ASSERT_TRUE(DownloadDialogReady(app));
        ASSERT_EQ(dialog->GetList().GetCount(), kEndsImages);
        FWideString native = WideFromUtf8(m_destination.GetPath());
        ASSERT_TRUE(app.Send("DownloadWin.DstDir", "SetText", &native));
        ASSERT_TRUE(app.Click("DownloadWin.Delete"));
        ASSERT_TRUE(app.Click("DownloadWin.OK"));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return !dialog->IsLooking(); }));
    }
    bool BatchEnded(FAppHarness& app)
    {
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        return RunUntilInTime(app, [&] {
            return progress && !progress->IsBatchRunning() &&
                   progress->GetState() == FUiProgressWindow::kIdle;
        });
    }
    std::string Copied(int i) const
    {
        std::string bytes;
        m_destination.ReadFile("IMG_000" + std::to_string(i) + ".q7f", bytes);
        return bytes;
    }

    FScopedTempFolder m_destination;
};

} // namespace

// A camera that will not delete (busy, or its card write-protected): every image is copied
// and stays on the card, and the ending says so beside the count of images written.
TEST_F(CameraDownloadEndsJourney, ACameraThatKeepsItsImagesIsToldInTheEnding)
{
    m_camera.SetRefuseDelete(true);
    std::string removed, kept, written;
    bool sourcesShown = false, notRemovedShown = false, ended = false;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        ASSERT_NO_FATAL_FAILURE(DownloadAndDelete(app));
        ASSERT_TRUE(BatchEnded(app));
        ended = JourneyShown(app, "BatchDoneWin");
        written = JourneyText(app, "BatchDoneWin.Count");
        removed = JourneyText(app, "BatchDoneWin.Sources.Removed");
        kept = JourneyText(app, "BatchDoneWin.Sources.Kept");
        auto* sources = dynamic_cast<FUiHVBox*>(app.Object("BatchDoneWin.Sources"));
        auto* notRemoved = dynamic_cast<FUiHVBox*>(app.Object("BatchDoneWin.Sources.NotRemoved"));
        sourcesShown = sources && !sources->IsHidden();
        notRemovedShown = notRemoved && !notRemoved->IsHidden();
        app.Send("BatchDoneWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(written, "3");
    EXPECT_TRUE(sourcesShown);
    EXPECT_EQ(removed, "0");
    EXPECT_EQ(kept, "3");
    EXPECT_TRUE(notRemovedShown) << "the ending says the camera kept what it was asked to delete";
    for (int i = 1; i <= kEndsImages; ++i) {
        EXPECT_TRUE(m_camera.HasFile(SimCardImagePath(i))) << i;
        EXPECT_TRUE(Copied(i) == SimCardRaw(i)) << i;
    }
}

// The user cancels while the first copy is in place and its original not yet deleted: the copy
// stays, the original stays, the rest is not copied, and the one notice that ends the download
// names the copy kept and says the cancel kept the original, which counts as kept, not as one
// the camera would not delete. Nothing waits for the copy's worker, held as it is.
TEST_F(CameraDownloadEndsJourney, ACancelOnceTheCopyIsInPlaceKeepsItAndSaysSo)
{
    auto gate = std::make_shared<CopyStepGate>();
    BatchEnding end;
    std::string kept, removed;
    bool copyNoted = true, notRemovedShown = true;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* bridge = dynamic_cast<FUiIpObject*>(app.Object("ProgressWin.Bridge"));
        ASSERT_NE(bridge, nullptr);
        bridge->SetCopyPlacedHook([gate] { gate->Pass(); });
        struct Opener {
            std::shared_ptr<CopyStepGate> gate;
            ~Opener() { gate->Open(); }
        } opener{gate};
        ASSERT_NO_FATAL_FAILURE(DownloadAndDelete(app));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return gate->Reached(); }));
        ASSERT_TRUE(app.Click("ProgressWin.Cancel"));
        ASSERT_TRUE(BatchEnded(app));
        gate->Open();
        end = ReadBatchEnding(app);
        copyNoted = JourneyShown(app, "CopyNoteWin");
        kept = JourneyText(app, "ProgressErrWin.Sources.Kept");
        removed = JourneyText(app, "ProgressErrWin.Sources.Removed");
        auto* notRemoved = dynamic_cast<FUiHVBox*>(app.Object("ProgressErrWin.Sources.NotRemoved"));
        notRemovedShown = notRemoved && !notRemoved->IsHidden();
        app.Send("ProgressErrWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(end.shown);
    EXPECT_FALSE(copyNoted) << "a second notice about the image in place";
    EXPECT_EQ(end.line1, "Cancelled");
    EXPECT_EQ(end.line2, "Not every image was written.");
    EXPECT_EQ(end.count, "1");
    EXPECT_EQ(end.leftOut, "2");
    EXPECT_EQ(kept, "1");
    EXPECT_EQ(removed, "0");
    EXPECT_FALSE(notRemovedShown) << "an original the cancel kept told as one that could not be removed";
    const std::vector<std::string> names = {
        "IMG_0001.q7f — copied before the cancel; the copy is kept and its original is still on the camera, "
        "kept because of the cancel",
        "IMG_0002.q7f — cancelled", "IMG_0003.q7f — cancelled"};
    EXPECT_EQ(end.names, names);
    EXPECT_TRUE(Copied(1) == SimCardRaw(1));
    EXPECT_EQ(Copied(2), "");
    for (int i = 1; i <= kEndsImages; ++i)
        EXPECT_TRUE(m_camera.HasFile(SimCardImagePath(i))) << i;
}

// In the camera's view, with two images selected, Download proposes those two.
TEST_F(CameraDownloadEndsJourney, TheDialogProposesTheSelectedImages)
{
    bool all = true, selected = false;
    int inScope = 0;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
        ASSERT_TRUE(camera && browser && dialog);
        ASSERT_NO_FATAL_FAILURE(ShowTheSimCard(app, kEndsImages));
        for (int i : {2, 3}) {
            FWideString url = camera->GetRootURL();
            url += WideFromUtf8(SimCardImagePath(i));
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &url));
        }
        ASSERT_TRUE(app.Click("MainWin.Download"));
        ASSERT_TRUE(DownloadDialogReady(app));
        auto* allButton = dynamic_cast<FUiCheckbox*>(app.Object("DownloadWin.All"));
        auto* selectedButton = dynamic_cast<FUiCheckbox*>(app.Object("DownloadWin.Selected"));
        ASSERT_TRUE(allButton && selectedButton);
        all = allButton->GetState();
        selected = selectedButton->GetState();
        inScope = dialog->GetImagesInScope();
        app.Send("DownloadWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(all);
    EXPECT_TRUE(selected);
    EXPECT_EQ(inScope, 2);
}

// The side bar shows the camera's clock as read, then runs it on second by second.
TEST_F(CameraDownloadEndsJourney, TheCameraClockRunsOnWhileShown)
{
    std::string first, later, read;
    std::set<std::string> runOn;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        ASSERT_NE(camera, nullptr);
        // The texts as the program writes dates, in its language.
        auto shown = [](uint32_t seconds) {
            FWideString date, time;
            FormatDateString(date, seconds);
            FormatTimeString(time, seconds);
            return Utf8FromWide(date) + "  " + Utf8FromWide(time);
        };
        read = shown(kEndsCameraClock);
        for (uint32_t s = 1; s < 600; ++s)
            runOn.insert(shown(kEndsCameraClock + s));
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 100));
        const std::string clock = "MainWin.CameraBox.CamDetails.Clock";
        ASSERT_TRUE(RunUntilInTime(app, [&] { return JourneyText(app, clock) == read; }));
        first = JourneyText(app, clock);
        // A second of this computer's clock, bounded by what only a hang reaches.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (JourneyText(app, clock) == first && std::chrono::steady_clock::now() < limit)
            app.RunTicks(1);
        later = JourneyText(app, clock);
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(first, read);
    EXPECT_TRUE(runOn.count(later)) << "the clock did not run on: " << later;
}
