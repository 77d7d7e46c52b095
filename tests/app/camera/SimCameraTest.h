#pragma once

// The simulated camera of SimCameraRig as a test fixture: fixtures add their files, then
// Plug() the driver in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>

#include "CamDevice.h"
#include "CamProtocol.h"
#include "CamSupport.h"
#include "FAppHarness.h"
#include "FGenericUiWindow.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "SimCamera.h"
#include "SimCameraRig.h"
#include "SimUsbDriver.h"
#include "TestWait.h"

// The harness's ticks take no real time, the camera answers in real time: while looking
// for a change of the camera, the test waits before every tick for the camera's calls to
// end, so that their answers come with that tick's pass, and the change counts once every
// call asked by then was answered.
inline bool RunUntilCamera(FAppHarness& app, FUiCameraObject* camera, const std::function<bool()>& until,
                           int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        if (camera->IsSettled() && until())
            return true;
        if (!WaitUntil([&] { return camera->AreCallsEnded(); }))
            return false;
        app.RunTicks(1);
    }
    return until();
}

// How long a journey waits for a worker's result: only a hang takes this long, however loaded
// the machine.
constexpr std::chrono::seconds kCameraJourneyBound{180};

// Ticks the windows until `until` holds, or until the bound passed: the workers that the
// windows wait for run in real time, while the harness's ticks take none. Answers whether it
// held, with the longest tick in milliseconds when asked.
inline bool RunUntilInTime(FAppHarness& app, const std::function<bool()>& until, double* longest = nullptr)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point limit = Clock::now() + kCameraJourneyBound;
    if (longest)
        *longest = 0;
    while (!until()) {
        const Clock::time_point start = Clock::now();
        if (start >= limit)
            return false;
        app.RunUntil([] { return false; }, 1);
        if (longest)
            *longest =
                std::max(*longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return true;
}

// After Download: a card still being read is handed to the dialog, which shows once it is
// read; answers whether it did, in time.
inline bool DownloadDialogReady(FAppHarness& app)
{
    auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
    return dialog && RunUntilInTime(app, [&] {
               FGenericUiWindow* shown = app.Window("DownloadWin");
               return shown && shown->IsVisible() && !dialog->IsScanning();
           });
}

// What a download journey through the browser looks at; each null when the script has none.
struct CameraDownloadObjects {
    FUiCameraObject* camera;
    FUiMainWindow* browser;
    FUiThumbnails* view;
    FUiCopyCameraWindow* download;
    FUiProgressWindow* progress;
};

inline CameraDownloadObjects FindCameraDownloadObjects(FAppHarness& app)
{
    return {dynamic_cast<FUiCameraObject*>(app.Object("Camera")),
            dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr")),
            dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs")),
            dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr")),
            dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"))};
}

// Ticks the windows until `until` holds, at most `ticks` times; answers whether it held, with
// the longest tick in milliseconds.
inline bool TickUntil(FAppHarness& app, const std::function<bool()>& until, int ticks, double& longest)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    longest = 0;
    bool first = true;
    return app.RunUntil(
        [&] {
            const Clock::time_point now = Clock::now();
            if (!first)
                longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            first = false;
            last = now;
            return until();
        },
        ticks);
}

// Holds a copy's worker at a step until the test opens it; the wait is bounded, so that a
// test that fails first never leaves the worker stuck.
struct CopyStepGate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;

    void Pass()
    {
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::minutes(3), [&] { return open; });
    }
    void Open()
    {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    bool Reached()
    {
        std::lock_guard guard(lock);
        return reached;
    }
};

class SimCameraTest : public ::testing::Test
{
protected:
    static SimCamera::Bytes Words(std::initializer_list<uint32_t> words)
    {
        return SimCameraRig::Words(words);
    }

    void Plug() { m_rig.Plug(); }

    SimCameraRig m_rig;
    SimCamera& m_camera = m_rig.camera;
    SimUsbDriver& m_driver = m_rig.driver;
};
