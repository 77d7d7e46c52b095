/*
 * Measures intervals as differences of steady-clock ticks, kept as integers and turned into
 * seconds only when read. Start marks the beginning, and Stop adds the interval to the running
 * total.
 */
#include "FStopwatch.h"

#include "os/FOsThread.h"

#include <chrono>

struct FStopwatch::Record {
    int64_t start = 0;
    int64_t stop = 0;
    int64_t accumulated = 0;
    int32_t count = 0;
    int32_t running = 0;
};

FStopwatch::FStopwatch() : m_pRecord(std::make_unique<Record>()) {}

FStopwatch::~FStopwatch() = default;

void FStopwatch::Reset()
{
    *m_pRecord = Record();
}

void FStopwatch::Start()
{
    m_pRecord->start = GetPerformanceCounter();
    // Makes the last interval read 0 until the next Stop.
    m_pRecord->stop = m_pRecord->start;
    m_pRecord->running = 1;
}

void FStopwatch::Stop()
{
    m_pRecord->stop = GetPerformanceCounter();
    m_pRecord->running = 0;
    ++m_pRecord->count;
    // Starts at 100 and 200 with stops at 130 and 250 accumulate 30 + 50 = 80 ticks over a count
    // of 2, with a last interval of 50.
    m_pRecord->accumulated += m_pRecord->stop - m_pRecord->start;
}

double FStopwatch::GetElapsed() const
{
    // Reads the clock afresh, so the value keeps growing after a Stop.
    return static_cast<double>(GetPerformanceCounter() - m_pRecord->start) * GetSecondsPerTick();
}

double FStopwatch::GetLastInterval() const
{
    return static_cast<double>(m_pRecord->stop - m_pRecord->start) * GetSecondsPerTick();
}

double FStopwatch::GetTotal() const
{
    return static_cast<double>(m_pRecord->accumulated) * GetSecondsPerTick();
}

int FStopwatch::GetCount() const
{
    return m_pRecord->count;
}

double GetSecondsPerTick()
{
    using Period = std::chrono::steady_clock::period;
    // A clock that ticks in nanoseconds has the period 1/1000000000, which gives 1e-9 seconds.
    return static_cast<double>(Period::num) / static_cast<double>(Period::den);
}

int64_t GetPerformanceCounter()
{
    return static_cast<int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

double GetThreadCpuSeconds()
{
    return OsThreadCpuSeconds();
}

double GetThreadWaitSeconds()
{
    return OsThreadWaitSeconds();
}
