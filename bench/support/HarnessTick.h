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

    TickTime& operator+=(const TickTime& other)
    {
        wall += other.wall;
        cpu += other.cpu;
        waited += other.waited;
        return *this;
    }
};

// The calling thread's times from its making to Elapsed(). The wall clock is read outermost,
// so that a preemption between two readings falls within the wall time and never only
// within the wait.
class ThreadTimer
{
public:
    ThreadTimer()
        : m_start(std::chrono::steady_clock::now()), m_cpu(GetThreadCpuSeconds()),
          m_waited(GetThreadWaitSeconds())
    {
    }
    TickTime Elapsed() const
    {
        TickTime time;
        time.waited = GetThreadWaitSeconds() - m_waited;
        time.cpu = GetThreadCpuSeconds() - m_cpu;
        time.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        return time;
    }

private:
    std::chrono::steady_clock::time_point m_start;
    double m_cpu;
    double m_waited;
};

inline TickTime TimedHarnessTickWithCpu()
{
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    std::function<void()> catchUp = std::move(desktop.beforeTicks);
    if (catchUp)
        catchUp();
    const ThreadTimer timer;
    HeadlessAdvanceTime(10);
    const TickTime time = timer.Elapsed();
    desktop.beforeTicks = std::move(catchUp);
    return time;
}

inline double TimedHarnessTick()
{
    return TimedHarnessTickWithCpu().wall;
}

} // namespace bench
