// A configured camera that is plugged in while the program runs but cannot be opened, through
// the real program and script: the user is told once, in the notice window and in the user's language, what
// is wrong and what to do, while the camera stays absent and the windows keep ticking. Plugged in again it is
// told again; once it can be opened it simply arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CamDevice.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FUiCameraObject.h"
#include "FUiDynaString.h"
#include "SimCameraTest.h"

namespace
{

struct Refusal {
    const char* label;
    CamRefusal reason;
    const char* event;
    const char* language;
    const char* title;
    const char* text;
};

const char* const kTitle = "The camera was found but could not be opened.";

const Refusal kRefusals[] = {
    {"AccessDenied", CamRefusal::AccessDenied, "ON_ACCESS_DENIED", "English", kTitle,
     "Access was denied. Allow your user access, then plug it in again."},
    {"InUse", CamRefusal::Busy, "ON_IN_USE", "English", kTitle,
     "Another program is using the camera. Close that program."},
    {"Failed", CamRefusal::Failed, "ON_OPEN_FAILED", "English", kTitle,
     "Plug it in again, or check its line in CameraUsbIds.txt."},
    {"InUseJapanese", CamRefusal::Busy, "ON_IN_USE", "Japanese",
     "カメラが見つかりましたが、開けませんでした。",
     "別のプログラムがカメラを使用中です。そのプログラムを閉じてください。"},
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.label;
}

std::string RefusalShown(FAppHarness& app, const std::string& path)
{
    auto* text = dynamic_cast<FUiDynaString*>(app.Object(path));
    return text ? Utf8FromWide(text->GetShownText()) : std::string("<none>");
}

class CameraRefusalJourney : public SimCameraTest, public ::testing::WithParamInterface<Refusal>
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        m_driver.m_refusal = GetParam().reason;
        Plug();
        m_camera.Unplug();
    }
};

TEST_P(CameraRefusalJourney, TheUserIsToldOnceWhyAndTheCameraStaysAbsent)
{
    const Refusal& refusal = GetParam();
    FAppHarness harness;
    harness.SetStartLanguage(refusal.language);
    int notices = -1, noticesAfterReplug = -1, noticesAtArrival = -1;
    bool polledBehindNotice = false;
    double longest = -1;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        FGenericUiWindow* notice = app.Window("MessageWin");
        ASSERT_TRUE(camera && notice);
        ASSERT_TRUE(app.Watch("Camera", refusal.event));
        const auto told = [&] {
            const std::vector<std::string> log = app.Log();
            return static_cast<int>(std::count(log.begin(), log.end(), refusal.event));
        };
        RunUntilCamera(
            app, camera, [] { return false; }, 60);
        EXPECT_FALSE(notice->IsVisible()) << "nothing is plugged in yet";
        m_camera.Plug();
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return notice->IsVisible(); }, 200));
        EXPECT_EQ(RefusalShown(app, "MessageWin.Line1"), refusal.title);
        EXPECT_EQ(RefusalShown(app, "MessageWin.Line2"), refusal.text);
        EXPECT_FALSE(camera->IsConnected());

        // The polls go on behind the notice, on their worker: no tick waits, and the same
        // camera found again is not told of again, before or after the notice is closed.
        const int attempts = m_driver.OpenAttempts();
        polledBehindNotice = RunUntilInTime(
            app, [&] { return m_driver.OpenAttempts() - attempts >= 10; }, &longest);
        EXPECT_TRUE(notice->IsVisible());
        ASSERT_TRUE(app.Click("MessageWin.OK"));
        EXPECT_FALSE(notice->IsVisible());
        RunUntilCamera(
            app, camera, [] { return false; }, 150);
        EXPECT_FALSE(notice->IsVisible());
        EXPECT_FALSE(camera->IsConnected());
        notices = told();

        // Unplugged and plugged in again, it is news.
        m_camera.Unplug();
        RunUntilCamera(
            app, camera, [] { return false; }, 60);
        EXPECT_FALSE(notice->IsVisible());
        m_camera.Plug();
        EXPECT_TRUE(RunUntilCamera(
            app, camera, [&] { return notice->IsVisible(); }, 200));
        noticesAfterReplug = told();
        app.Send("MessageWin", "Hide");

        // Access granted, or the other program closed: the camera arrives, with nothing more to say.
        m_driver.m_refusal = CamRefusal::None;
        EXPECT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected(); }, 200));
        EXPECT_FALSE(notice->IsVisible());
        noticesAtArrival = told();
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(noticesAfterReplug, 2);
    EXPECT_EQ(noticesAtArrival, 2);
    std::printf("longest tick with the notice up (%s): %.1f ms\n", refusal.label, longest);
    EXPECT_TRUE(polledBehindNotice);
    // A tick that waited on the camera, or on the notice, would show here.
    EXPECT_GE(longest, 0.0);
    EXPECT_LT(longest, 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Reasons, CameraRefusalJourney, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.label; });

} // namespace
