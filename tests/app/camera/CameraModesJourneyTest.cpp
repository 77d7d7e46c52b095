// The camera as the browser shows it, through the real program and script: a simulated
// camera arrives while the user browses a folder, the side bar shows its power, card and
// clock, the toolbar switches to its images and back, the clock is set, and the camera
// leaves again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "BrowserFixtures.h"
#include "CamDevice.h"
#include "CamProtocol.h"
#include "CamSupport.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FOsWallClock.h"
#include "FTempDiskFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiDateText.h"
#include "FUiDynaString.h"
#include "FUiFrame.h"
#include "FUiMainWindow.h"
#include "FUiMenu.h"
#include "FUiMultiLangString.h"
#include "FUiTextArray.h"
#include "FUiTextBox.h"
#include "FWorkLanes.h"
#include "SimCameraTest.h"

namespace
{

constexpr uint32_t kCameraClock = 1700000000;

uint32_t Word(const SimCamera::Bytes& bytes)
{
    return bytes.size() < 4 ? 0
                            : uint32_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24);
}

std::string Raw()
{
    const rawtest::Bytes raw =
        browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
    return std::string(raw.begin(), raw.end());
}

std::string Text(FAppHarness& app, const std::string& path)
{
    if (auto* box = dynamic_cast<FUiTextBox*>(app.Object(path)))
        return Utf8FromWide(box->GetText());
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    if (auto* choice = dynamic_cast<FUiTextArray*>(app.Object(path))) {
        FIUiMultiLangString* text = app.App()->GetDisplayString(choice->GetTextAt(choice->GetIndex()));
        return text && text->GetText() ? Utf8FromWide(*text->GetText()) : "<no string>";
    }
    return "<none>";
}

bool Ticked(FAppHarness& app, const char* path)
{
    auto* item = dynamic_cast<FUiMenuItem*>(app.App()->GetUiRelay(FWideString(path)));
    return item && item->IsChecked();
}

bool Enabled(FAppHarness& app, const char* path)
{
    auto* button = dynamic_cast<FUiButton*>(app.Object(path));
    return button && button->GetState() != FUiButton::kDisabled;
}

class CameraModesJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        m_camera.AddFile("/dev/Time", Words({kCameraClock}), SimCamera::kDefaultFlags | kCamStatusWholeFile);
        const std::string raw = Raw();
        for (const char* name :
             {"/cf/images/IMG_0001.q7f", "/cf/images/IMG_0002.q7f", "/cf/images/IMG_0003.q7f"})
            m_camera.AddFile(name, SimCamera::Bytes(raw.begin(), raw.end()));
        Plug();
    }
};

} // namespace

TEST_F(CameraModesJourney, TheCameraArrivesIsBrowsedHasItsClockSetAndLeaves)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(folder.WriteFile("home.q7f", Raw()));
    m_camera.Unplug();
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* details = dynamic_cast<FUiFrame*>(app.Object("MainWin.CameraBox.CamDetails"));
            ASSERT_TRUE(camera && browser && details);
            EXPECT_EQ(Text(app, "MainWin.CameraBox.CamState"), "No camera connected");
            EXPECT_FALSE(details->IsVisible());
            EXPECT_FALSE(Enabled(app, "MainWin.Camera"));
            // The folder given at start is read on a worker.
            EXPECT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 1; }))
                << browser->GetList().GetCount();

            m_camera.Plug();
            ASSERT_TRUE(RunUntilCamera(
                app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
            EXPECT_EQ(Text(app, "MainWin.CameraBox.CamState"), "Camera connected");
            EXPECT_TRUE(details->IsVisible());
            EXPECT_EQ(Text(app, "MainWin.CameraBox.CamDetails.Power"), "Mains");
            EXPECT_EQ(Text(app, "MainWin.CameraBox.CamDetails.Card"), "Inserted");
            EXPECT_EQ(Text(app, "MainWin.CameraBox.CamDetails.CardCapacity"), "1.00 GB");
            EXPECT_FALSE(Text(app, "MainWin.CameraBox.CamDetails.CardUsed").empty());
            FWideString date, time;
            FormatDateString(date, kCameraClock);
            FormatTimeString(time, kCameraClock);
            EXPECT_EQ(Text(app, "MainWin.CameraBox.CamDetails.Clock"),
                      Utf8FromWide(date) + "  " + Utf8FromWide(time));
            // Still browsing the folder: the camera waits to be chosen.
            EXPECT_FALSE(browser->IsCameraMode());
            EXPECT_TRUE(RunUntilInTime(app, [&] { return Enabled(app, "MainWin.Camera"); }));

            ASSERT_TRUE(app.Click("MainWin.Camera"));
            EXPECT_TRUE(browser->IsCameraMode());
            // The folder is read on the list's thread; its cells show as they come, the status
            // bar's count once the whole folder is read.
            EXPECT_TRUE(RunUntilInTime(app, [&] {
                return browser->GetList().GetCount() == 3 &&
                       Text(app, "MainWin.StatusImages").find("3 images on the camera") != std::string::npos;
            })) << browser->GetList().GetCount();
            EXPECT_TRUE(Ticked(app, "MainWin.View.Camera"));
            EXPECT_FALSE(Ticked(app, "MainWin.View.Computer"));
            EXPECT_NE(Text(app, "MainWin.StatusImages").find("3 images on the camera"), std::string::npos)
                << Text(app, "MainWin.StatusImages");

            // The clock is set to this computer's local time, counted as the camera counts it.
            const int64_t now = GetOsCalendarTime();
            ASSERT_TRUE(app.Click("MainWin.CameraBox.CamDetails.SetClock"));
            // The write runs on the camera's worker; a loaded machine may finish it a few ticks later.
            SimCamera::Bytes clock;
            ASSERT_TRUE(RunUntilCamera(
                app, camera,
                [&] { return m_camera.GetFile("/dev/Time", clock) && Word(clock) != kCameraClock; }, 200));
            const int64_t local = now + GetOsLocalTimeOffset(now);
            EXPECT_NEAR(double(Word(clock)), double(local), 5.0);
            // The window reads the clock back from the camera, again on the worker.
            FormatDateString(date, Word(clock));
            EXPECT_TRUE(RunUntilCamera(
                app, camera,
                [&] {
                    return Text(app, "MainWin.CameraBox.CamDetails.Clock").rfind(Utf8FromWide(date), 0) == 0;
                },
                200))
                << Text(app, "MainWin.CameraBox.CamDetails.Clock");

            ASSERT_TRUE(app.Key("MainWin", EOsKey::kFunction, 3));
            EXPECT_FALSE(browser->IsCameraMode());
            EXPECT_TRUE(Ticked(app, "MainWin.View.Computer"));
            EXPECT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 1; }))
                << browser->GetList().GetCount();
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kFunction, 4));
            EXPECT_TRUE(browser->IsCameraMode());

            // The camera leaves: the card goes with it and the browser is back on the computer.
            m_camera.Unplug();
            ASSERT_TRUE(RunUntilCamera(
                app, camera, [&] { return !camera->IsConnected(); }, 200));
            EXPECT_EQ(Text(app, "MainWin.CameraBox.CamState"), "No camera connected");
            EXPECT_FALSE(details->IsVisible());
            EXPECT_FALSE(browser->IsCameraMode());
            EXPECT_FALSE(Enabled(app, "MainWin.Camera"));
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(harness.MessageBoxes().empty());
}

// A card change while the camera stalls: the browser counts the card on a worker, so the
// message and the ticks go on, and the count lands once the camera answers again.
TEST_F(CameraModesJourney, AStallingCameraNeverHoldsTheBrowsersCount)
{
    FAppHarness harness;
    double longest = -1;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        ASSERT_TRUE(camera && browser);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return Enabled(app, "MainWin.Camera"); }));
        // Browsing the computer: reading the card's folder is the camera view's business.
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectComputer"));
        ASSERT_FALSE(browser->IsCameraMode());

        // Bounded, so that a window that did wait would end the test rather than hang it, and
        // long enough that the count still waits when the test looks, however loaded the machine.
        m_camera.Stall(std::chrono::seconds(60));
        using Clock = std::chrono::steady_clock;
        const Clock::time_point sent = Clock::now();
        unsigned used = unsigned(camera->GetCardUsed()) + 1;
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "CameraStorageChange", &used));
        longest = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        // The ticks go on until the count's worker waits in the stall, and some beyond.
        double ticking = 0;
        EXPECT_TRUE(RunUntilInTime(
            app, [&] { return m_camera.StalledCalls() > 0; }, &ticking));
        longest = std::max(longest, ticking);
        TickUntil(
            app, [] { return false; }, 20, ticking);
        longest = std::max(longest, ticking);
        EXPECT_TRUE(browser->IsCountingCamera());
        m_camera.Release();
        EXPECT_TRUE(RunUntilInTime(app, [&] { return !browser->IsCountingCamera(); }));
        EXPECT_TRUE(Enabled(app, "MainWin.Camera"));
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    std::printf("longest step while the camera stalled: %.1f ms\n", longest);
    // A step that waited for the camera would last until the stall ends, seconds.
    EXPECT_GE(longest, 0.0);
    EXPECT_LT(longest, 1000.0);
}

// The camera object's polls while the camera stalls: the ticks and its messages go on with
// what it last saw, the polls that fall due meanwhile do not pile up behind the stalled one,
// and the answers come back once the camera does.
TEST_F(CameraModesJourney, AStallingCameraNeverHoldsTheCameraObjectsPolls)
{
    FAppHarness harness;
    double longest = -1;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        ASSERT_TRUE(camera);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        FWorkLanes* lanes = GetWorkLanes();
        ASSERT_NE(lanes, nullptr);

        m_camera.Stall(std::chrono::seconds(60));
        double ticking = 0;
        // A poll falls due every thirty ticks.
        EXPECT_TRUE(RunUntilInTime(
            app, [&] { return m_camera.StalledCalls() > 0; }, &ticking));
        longest = ticking;
        TickUntil(
            app, [] { return false; }, 100, ticking);
        longest = std::max(longest, ticking);
        bool connected = false;
        using Clock = std::chrono::steady_clock;
        const Clock::time_point asked = Clock::now();
        ASSERT_TRUE(camera->UiRelayMessage(FWideString("IsCameraConnected"), &connected));
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        EXPECT_TRUE(connected);
        EXPECT_EQ(lanes->Outstanding(camera), 1);

        m_camera.Release();
        EXPECT_TRUE(RunUntilInTime(app, [&] { return lanes->Outstanding(camera) == 0; }));
        m_camera.Unplug();
        EXPECT_TRUE(RunUntilCamera(
            app, camera, [&] { return !camera->IsConnected(); }, 200));
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    std::printf("longest step while the camera stalled: %.1f ms\n", longest);
    // A step that waited for the camera would last until the stall ends, seconds.
    EXPECT_GE(longest, 0.0);
    EXPECT_LT(longest, 1000.0);
}

// A camera without a battery file, left idle: each of the status poll's rounds asks for the
// file once, where a missing file was asked for again and again at once.
TEST_F(CameraModesJourney, ACameraWithoutABatteryFileIsAskedForItOncePerPoll)
{
    m_camera.RemoveFile("/dev/Battery");
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        ASSERT_TRUE(camera);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        // Three rounds of thirty ticks, each tick once the camera's calls have ended.
        m_camera.ClearSteps();
        RunUntilCamera(
            app, camera, [] { return false; }, 90);
        int asks = 0, cardReads = 0;
        for (const SimCamera::Step& step : m_camera.Steps()) {
            asks += step.path == "/dev/Battery";
            cardReads += step.path == "/dev/CF";
        }
        EXPECT_GT(cardReads, 0) << "the poll ran";
        EXPECT_EQ(asks, 3) << "asks for the missing file in three rounds of the poll";
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
}
