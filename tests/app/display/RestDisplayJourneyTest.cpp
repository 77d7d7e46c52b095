// Rawbench on its real script and a real display, left alone on a folder: its loop sleeps in one
// wait with no time limit, and what comes while it sleeps is acted on at once: a second start's
// file, a worker's finished job, the virtual camera switched on (and off again), and at last a
// quit. What other programs' windows do, coming, going and moving, is not heard at all. Each comes from
// another thread once the loop was found asleep with nothing left to do, and is waited for until it took
// effect.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "CamFileApi.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FIPManager.h"
#include "FImageFileListEntry.h"
#include "FOsQuitSignal.h"
#include "FOsSingleInstance.h"
#include "FScopedTempFolder.h"
#include "FSdlUiWindow.h"
#include "FUiMainWindow.h"
#include "FUiObject.h"
#include "FWorkLanes.h"
#include "RawbenchStart.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

namespace
{

// Where an event of the program is routed, counted for the thread that waits for it.
class RestEventCount : public FIUiRelay
{
public:
    std::atomic<int> found{0};
    std::atomic<int> lost{0};
    bool InitRelay(FPropList*) override { return true; }
    void GetName(FWideString& name) override { name = FWideString("RestEventCount"); }
    void GetFullName(FWideString& name) override { GetName(name); }
    bool ConnectRelays() override { return true; }
    FIUiRelay* GetUiRelay(const FWideString&) override { return nullptr; }
    bool UiRelayMessage(const FWideString&, void* data) override
    {
        // A camera found comes with its address; one lost with none.
        ++(data ? found : lost);
        return true;
    }
    bool AddEventTarget(const FWideString&, const FWideString&, FIUiRelay*) override { return false; }
};

// What one thing that came while the loop slept found.
struct RestArrival {
    bool asleepBefore = false;
    bool actedOn = false;
    uint64_t passes = 0;
};

// Asleep with nothing left: no tick due, no worker busy, nothing waiting for the loop.
bool RestSettled()
{
    return WaitUntil([] { return IsSdlLoopAsleep() && GetWorkLanes()->IsIdle(); });
}

// Waits until the loop sleeps (or, `awake`, until no worker is busy), does `come`, and waits
// until `seen`, counting the loop's passes.
RestArrival ComeWhileAsleep(const std::function<void()>& come, const std::function<bool()>& seen,
                            bool awake = false)
{
    RestArrival arrival;
    if (awake)
        WaitUntil([] { return GetWorkLanes()->IsIdle(); });
    else
        arrival.asleepBefore = RestSettled();
    const uint64_t before = GetSdlLoopPasses();
    come();
    arrival.actedOn = WaitUntil(seen);
    arrival.passes = GetSdlLoopPasses() - before;
    return arrival;
}

class RestDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 6, 210));
        ASSERT_TRUE(WriteDisplayRaws(m_other, "", 1, 230));
        VirtualCamSetRoot(m_camera.Join("VirtualCamera"));
    }
    void TearDown() override
    {
        VirtualCamSetRoot("");
        DisplayJourneyTest::TearDown();
    }

    FScopedTempFolder m_images;
    FScopedTempFolder m_other;
    FScopedTempFolder m_camera;
};

TEST_F(RestDisplayJourney, WhatComesWhileTheLoopSleepsIsActedOnAtOnce)
{
    const std::string handed = m_other.Join("IMG_1.q7f");
    RestEventCount cameraFound;
    RestArrival handOver, worker, camera, pulled, quit;
    std::atomic<int> listed{-1};
    std::atomic<bool> ended{false};
    bool ran = false;

    FScopedEnv config("XDG_CONFIG_HOME", m_config.GetPath());
    SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
    FRawbenchExtras extras;
    extras.running = [&](FGenericUiApp* app) {
        auto* cameraObject = dynamic_cast<FUiObject*>(app->GetUiRelay(FWideString("Camera")));
        auto* browser = dynamic_cast<FUiMainWindow*>(app->GetUiRelay(FWideString("MainWin.WinMgr")));
        ASSERT_TRUE(cameraObject && browser);
        cameraObject->FindEvent(FWideString("ON_CONNECTED"))->AddTarget(FWideString("Found"), &cameraFound);
        const std::string name = Utf8FromWide(app->GetAppName());
        FWideString handedUrl;
        ASSERT_TRUE(NativePathToURL(WideFromUtf8(handed), handedUrl));
        std::thread other([&] {
            // A second start hands a file of another folder over; the browser goes there.
            bool taken = false;
            handOver = ComeWhileAsleep(
                [&] {
                    FOsSingleInstance second;
                    taken = second.HandOver(name, BuildOsHandOverRecords(WideFromUtf8(handed)), 60000);
                },
                [&] { return taken; });
            RestSettled();
            GetWorkLanes()->Post(&listed, [&] { listed = browser->GetList().FindByURL(handedUrl) ? 1 : 0; });
            WaitUntil([&] { return listed >= 0; });
            // A worker's job ends; its end reaches the loop's thread.
            std::atomic<bool> delivered{false};
            worker = ComeWhileAsleep(
                [&] {
                    GetWorkLanes()->Submit(
                        FWorkKind::kStorage, FWorkLanes::Key{&delivered, 0}, FLanePolicy::kQueue,
                        [](const FWorkToken&) {},
                        [&](const FWorkOutcome& outcome) { delivered = outcome.IsDone(); });
                },
                [&] { return delivered.load(); });
            // The virtual camera is switched on.
            camera = ComeWhileAsleep(
                [&] {
                    std::filesystem::create_directories(m_camera.Join("VirtualCamera"));
                    std::ofstream(m_camera.Join("VirtualCamera/Connected")).put('1');
                },
                [&] { return cameraFound.found > 0; });
            // Switched off: let go of at once, and the loop sleeps again. While a camera is
            // connected it is looked at every 0.3 s, as it tells nothing of its power and card.
            pulled =
                ComeWhileAsleep([&] { std::filesystem::remove(m_camera.Join("VirtualCamera/Connected")); },
                                [&] { return cameraFound.lost > 0; }, true);
            // The session asks it to end.
            quit = ComeWhileAsleep([] { RequestOsQuit(); }, [&] { return ended.load(); });
        });
        ran = app->Run(false);
        ended = true;
        other.join();
    };
    EXPECT_EQ(RunRawbench(WideFromUtf8(RB_APP_DIR "/Rawbench"), WideFromUtf8(m_images.GetPath()), &extras),
              0);
    EXPECT_TRUE(ran);
    const struct {
        const char* what;
        const RestArrival& arrival;
    } kArrivals[] = {{"hand-over", handOver},
                     {"worker", worker},
                     {"camera", camera},
                     {"camera pulled", pulled},
                     {"quit", quit}};
    for (const auto& a : kArrivals) {
        if (&a.arrival != &pulled) {
            EXPECT_TRUE(a.arrival.asleepBefore) << a.what;
        }
        EXPECT_TRUE(a.arrival.actedOn) << a.what;
        // A few passes for what it brings, not a look every 10 ms while it came.
        EXPECT_LE(a.arrival.passes, 40u) << a.what;
    }
    EXPECT_EQ(listed, 1) << "the browser does not list the file handed over";
}

// Rawbench hears of the root window its properties only (the manager's, the workspace's, the
// active window): the server sends it nothing as another program's window maps, moves or goes.
TEST_F(RestDisplayJourney, OtherProgramsWindowsAreNotHeard)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_TRUE(journey.ListsWithKeys(6)) << "the keys are in " << journey.KeysIn();
        Display* display = nullptr;
        ::Window own = 0;
        ASSERT_TRUE(XWindowInfo(SDL_GetWindowID(journey.SdlWindow("MainWin")), display, own));
        XWindowAttributes root{};
        ASSERT_TRUE(XGetWindowAttributes(display, DefaultRootWindow(display), &root));
        EXPECT_EQ(root.your_event_mask & ~PropertyChangeMask, 0)
            << "Rawbench asks the root for events 0x" << std::hex << root.your_event_mask;
    }));
}

} // namespace
