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
    // The wall clock is read outermost, so that a preemption between two readings falls
    // within the wall time and never only within the wait.
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = GetThreadCpuSeconds();
    const double waitStart = GetThreadWaitSeconds();
    HeadlessAdvanceTime(10);
    TickTime time;
    time.waited = GetThreadWaitSeconds() - waitStart;
    time.cpu = GetThreadCpuSeconds() - cpuStart;
    time.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    desktop.beforeTicks = std::move(catchUp);
    return time;
}

inline double TimedHarnessTick()
{
    return TimedHarnessTickWithCpu().wall;
}

} // namespace bench
