// Rawbench at rest, through the real program and script: once a photographer stops, nothing of
// it asks the loop for a tick, whether the browser shows a folder, the review shows an image
// with its palette, the image's information is shown, a dialog waits, or a camera is connected
// (it is then looked at every 0.3 s, as a camera tells nothing of its power and card), so the
// loop sleeps until something comes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiCameraObject.h"
#include "FUiObject.h"
#include "FUiWindowClass.h"
#include "FWorkLanes.h"
#include "SampleJourney.h"

namespace
{

// Every window of the program, the instances of its window classes too.
std::vector<FGenericUiWindow*> RestWindows(FGenericUiApp* app)
{
    std::vector<FGenericUiWindow*> all;
    for (FIUiWindow* w = app->GetFirstWindow(); w; w = w->GetNextWindow())
        all.push_back(dynamic_cast<FGenericUiWindow*>(w));
    for (FUiWindowClass* c = app->GetFirstWindowClass(); c; c = c->GetNext())
        for (FIUiWindow* w : c->GetInstances())
            all.push_back(dynamic_cast<FGenericUiWindow*>(w));
    return all;
}

void NameAsking(FIUiObject* object, std::vector<std::string>& asking)
{
    for (; object; object = object->GetNext()) {
        if (object->GetNextTickMs() == kNoTickDue)
            continue;
        FWideString name;
        object->GetFullName(name);
        asking.push_back(Utf8FromWide(name) + " in " + std::to_string(object->GetNextTickMs()) + " ms");
        NameAsking(object->GetFirstChild(), asking);
    }
}

// What asks the loop for a tick, by window and object, with the wait it asks for.
std::vector<std::string> Asking(FAppHarness& app)
{
    std::vector<std::string> asking;
    for (FGenericUiWindow* window : RestWindows(app.App())) {
        if (!window || window->GetNextTickMs() == kNoTickDue)
            continue;
        FWideString name;
        window->GetFullName(name);
        asking.push_back(Utf8FromWide(name) + " in " + std::to_string(window->GetNextTickMs()) + " ms");
        NameAsking(window->GetFirstObject(), asking);
    }
    return asking;
}

// At rest once nothing is left for a worker and nothing asks for a tick.
bool AtRest(FAppHarness& app, const std::vector<std::string>& allowed = {})
{
    return app.WaitFor(
        [&] {
            if (!GetWorkLanes()->IsIdle())
                return false;
            for (const std::string& ask : Asking(app)) {
                bool known = false;
                for (const std::string& prefix : allowed)
                    known = known || ask.rfind(prefix, 0) == 0;
                if (!known)
                    return false;
            }
            return true;
        },
        3000);
}

class RestJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(journey::Samples(error), nullptr) << error;
        ASSERT_TRUE(journey::WriteSmallRaws(m_folder, 6, 70));
        // No camera unless the test connects one.
        VirtualCamSetRoot(m_camera.GetPath() + "/VirtualCamera");
    }
    void TearDown() override { VirtualCamSetRoot(""); }

    FTempDiskFolder m_folder;
    FTempDiskFolder m_camera;
};

TEST_F(RestJourney, NothingAsksForATickOnceThePhotographerStops)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 6), nullptr);
        EXPECT_TRUE(AtRest(app)) << "the browser: " << testing::PrintToString(Asking(app));

        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("IMG_1.q7f")));
        if (!app.Window("PaletteWin")->IsOnScreen()) {
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        }
        ASSERT_TRUE(app.Window("PaletteWin")->IsOnScreen());
        EXPECT_TRUE(AtRest(app)) << "the review: " << testing::PrintToString(Asking(app));
        app.Send("ReviewWin", "Close");

        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'I'));
        ASSERT_TRUE(app.Window("InformationWin")->IsOnScreen());
        EXPECT_TRUE(AtRest(app)) << "the information: " << testing::PrintToString(Asking(app));

        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(app.Window("SaveImagesWin")->IsOnScreen());
        EXPECT_TRUE(AtRest(app)) << "the dialog: " << testing::PrintToString(Asking(app));
        app.Send("SaveImagesWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST_F(RestJourney, AConnectedCameraIsLookedAtByItsPollAlone)
{
    ASSERT_TRUE(m_camera.MakeFolder("VirtualCamera"));
    ASSERT_TRUE(m_camera.WriteFile("VirtualCamera/Connected", ""));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 6), nullptr);
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(app.WaitFor([&] { return camera->IsConnected(); }, 300));
        // The camera's poll (asked through the window that ticks the program's own objects),
        // and the clock read from the camera, which goes on by the second.
        EXPECT_TRUE(AtRest(app, {"Rawbench.MainWin in", "Rawbench.MainWin.WinMgr in"}))
            << testing::PrintToString(Asking(app));
        EXPECT_LE(app.Window("MainWin")->GetNextTickMs(), 300);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
