// Rawbench without a camera, through the real program and script, where every way a camera
// comes tells of it: the camera object asks for no tick while none is connected, a camera
// plugged in is looked for when its notice comes and opened once the transport lets it, one
// refused is looked at again until it opens, and one pulled out is let go at once.

#include <gtest/gtest.h>

#include "CamFileApi.h"
#include "FScopedTempFolder.h"
#include "SimCameraTest.h"

namespace
{

class CameraRestJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        // No virtual camera: its folder is watched, empty.
        VirtualCamSetRoot(m_virtual.GetPath() + "/VirtualCamera");
        m_driver.m_bTellsNotices = true;
        m_camera.Unplug();
        Plug();
    }
    void TearDown() override { VirtualCamSetRoot(""); }

    FScopedTempFolder m_virtual;
};

TEST_F(CameraRestJourney, ACameraIsLookedForWhenItsNoticeComesAndNotOtherwise)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        ASSERT_NE(camera, nullptr);
        // The first look finds none, and learns that every way a camera comes tells of it.
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->GetNextTickMs() == kNoTickDue; }, 300));
        EXPECT_FALSE(camera->IsConnected());
        app.RunTicks(100);
        EXPECT_EQ(camera->GetNextTickMs(), kNoTickDue);
        EXPECT_FALSE(camera->IsConnected());

        // Plugged in: its notice has it looked for, and the transport asks for the look that
        // opens it, once it has had the time a camera needs to come up.
        m_camera.Plug();
        m_driver.Notify(true);
        ASSERT_TRUE(RunUntilCamera(
            app, camera,
            [&] { return camera->GetNextTickMs() != kNoTickDue && camera->GetNextTickMs() > 1000; }, 100));
        EXPECT_FALSE(camera->IsConnected());
        {
            std::lock_guard lock(m_rig.clockLock);
            m_rig.now += kUsbArrivalDelayMs / 1000.0;
        }
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected(); }, 1000));

        // Pulled out: let go of at the look its notice brings.
        m_camera.Unplug();
        m_driver.Notify(false);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return !camera->IsConnected(); }, 100));
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->GetNextTickMs() == kNoTickDue; }, 100));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Plugged in while another program holds it: nothing tells when that program lets go, so the
// camera is looked at again a few times a second while it stays refused, and it comes once it
// can be opened. Pulled out, nothing is looked at any more.
TEST_F(CameraRestJourney, ARefusedCameraIsLookedAtAgainUntilItOpens)
{
    m_driver.m_refusal = CamRefusal::Busy;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->GetNextTickMs() == kNoTickDue; }, 300));
        m_camera.Plug();
        m_driver.Notify(true);
        ASSERT_TRUE(RunUntilCamera(
            app, camera,
            [&] { return camera->GetNextTickMs() != kNoTickDue && camera->GetNextTickMs() > 1000; }, 100));
        {
            std::lock_guard lock(m_rig.clockLock);
            m_rig.now += kUsbArrivalDelayMs / 1000.0;
        }
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return CamDevRefused().m_reason == CamRefusal::Busy; }, 1000));
        const int next = camera->GetNextTickMs();
        EXPECT_GE(next, 200) << "a refused camera is looked at too often";
        EXPECT_LE(next, 1000) << "a refused camera is not looked at again";
        const int attempts = m_driver.OpenAttempts();
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return m_driver.OpenAttempts() > attempts + 2; }, 1000))
            << "tried " << m_driver.OpenAttempts() - attempts << " times more; next tick in "
            << camera->GetNextTickMs() << " ms";
        EXPECT_FALSE(camera->IsConnected());

        // The other program closed.
        m_driver.m_refusal = CamRefusal::None;
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected(); }, 1000))
            << "next tick in " << camera->GetNextTickMs() << " ms";

        m_camera.Unplug();
        m_driver.Notify(false);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return !camera->IsConnected() && camera->GetNextTickMs() == kNoTickDue; },
            100))
            << "next tick in " << camera->GetNextTickMs() << " ms";
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
