#pragma once

// One tick of a program run by the test harness, timed. The harness first lets the engine's
// thread catch up with the simulated clock; that wait is the test's, not the window's, so it
// is left out of the time.

#include <chrono>
#include <functional>
#include <utility>

#include "FHeadlessDesktop.h"
#include "FStopwatch.h"

namespace bench
{

// A tick's wall time beside the processor time its thread spent: a tick that is long in wall
// time but short in processor time waited or was preempted by other load.
struct TickTime {
    double wall = 0.0;
    double cpu = 0.0;
    // Of the wall time, what the thread spent ready to run but without a core.
    double waited = 0.0;
};

inline TickTime TimedHarnessTickWithCpu()
{
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    std::function<void()> catchUp = std::move(desktop.beforeTicks);
    if (catchUp)
        catchUp();
    const double cpuStart = GetThreadCpuSeconds();
    const double waitStart = GetThreadWaitSeconds();
    const auto start = std::chrono::steady_clock::now();
    HeadlessAdvanceTime(10);
    TickTime time;
    time.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    time.cpu = GetThreadCpuSeconds() - cpuStart;
    time.waited = GetThreadWaitSeconds() - waitStart;
    desktop.beforeTicks = std::move(catchUp);
    return time;
}

inline double TimedHarnessTick()
{
    return TimedHarnessTickWithCpu().wall;
}

} // namespace bench
