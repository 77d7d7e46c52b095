#pragma once

// The durations of a program's ticks, with the figures the tick benchmarks report beside
// the same program's idle ticks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "HarnessTick.h"

namespace bench
{

inline double MaxOf(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

inline double PercentileOf(const std::vector<double>& values, int p)
{
    if (values.empty())
        return 0.0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * size_t(p) / 100)];
}

struct Ticks {
    // Wall time of each tick, and beside it the processor time of the ticking thread and the
    // time it waited for a core.
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    std::vector<double> waitedSeconds;

    void Add(const TickTime& time)
    {
        seconds.push_back(time.wall);
        cpuSeconds.push_back(time.cpu);
        waitedSeconds.push_back(time.waited);
    }
    void Append(const Ticks& other)
    {
        seconds.insert(seconds.end(), other.seconds.begin(), other.seconds.end());
        cpuSeconds.insert(cpuSeconds.end(), other.cpuSeconds.begin(), other.cpuSeconds.end());
        waitedSeconds.insert(waitedSeconds.end(), other.waitedSeconds.begin(), other.waitedSeconds.end());
    }
    double Max() const { return MaxOf(seconds); }
    double Percentile(int p) const { return PercentileOf(seconds, p); }
    double MaxCpu() const { return MaxOf(cpuSeconds); }
    double PercentileCpu(int p) const { return PercentileOf(cpuSeconds, p); }
    // The processor time of the tick that was longest in wall time.
    double CpuOfLongest() const { return OfLongest(cpuSeconds); }
    // The time that tick spent ready to run without a core; the rest of it beyond its
    // processor time it was blocked (a lock, a wait).
    double WaitedOfLongest() const { return OfLongest(waitedSeconds); }
    double OfLongest(const std::vector<double>& figures) const
    {
        if (seconds.empty() || figures.size() != seconds.size())
            return 0.0;
        return figures[size_t(std::max_element(seconds.begin(), seconds.end()) - seconds.begin())];
    }
    // Per tick, what was neither its processor time nor a wait for a core: time blocked.
    std::vector<double> Blocked() const
    {
        std::vector<double> blocked;
        for (size_t i = 0; i < seconds.size(); ++i)
            blocked.push_back(std::max(0.0, seconds[i] - cpuSeconds[i] - waitedSeconds[i]));
        return blocked;
    }
    int Over(double limit) const
    {
        return int(std::count_if(seconds.begin(), seconds.end(), [&](double s) { return s > limit; }));
    }
};

inline void Tick(Ticks& ticks)
{
    ticks.Add(TimedHarnessTickWithCpu());
}

inline bool TickUntil(Ticks& ticks, const std::function<bool()>& done, int limit)
{
    for (int i = 0; i < limit; ++i) {
        if (done())
            return true;
        Tick(ticks);
    }
    return done();
}

// The reference: the same program with nothing to do.
inline Ticks IdleTicks()
{
    Ticks idle;
    for (int i = 0; i < 200; ++i)
        Tick(idle);
    return idle;
}

inline void ReportTicks(benchmark::State& state, const Ticks& work, const Ticks& idle)
{
    state.counters["max_tick_ms"] = work.Max() * 1e3;
    state.counters["p99_tick_ms"] = work.Percentile(99) * 1e3;
    state.counters["max_cpu_ms"] = work.MaxCpu() * 1e3;
    state.counters["p99_cpu_ms"] = work.PercentileCpu(99) * 1e3;
    state.counters["longest_tick_cpu_ms"] = work.CpuOfLongest() * 1e3;
    state.counters["longest_tick_waited_ms"] = work.WaitedOfLongest() * 1e3;
    const std::vector<double> blocked = work.Blocked();
    state.counters["max_blocked_ms"] = MaxOf(blocked) * 1e3;
    state.counters["blocked_ms"] = std::accumulate(blocked.begin(), blocked.end(), 0.0) * 1e3;
    state.counters["ticks_over_16ms"] = work.Over(0.016);
    state.counters["ticks"] = double(work.seconds.size());
    state.counters["idle_max_tick_ms"] = idle.Max() * 1e3;
    state.counters["idle_p50_tick_ms"] = idle.Percentile(50) * 1e3;
    state.counters["idle_max_cpu_ms"] = idle.MaxCpu() * 1e3;
    state.counters["x_idle_max"] = idle.Max() > 0 ? work.Max() / idle.Max() : 0.0;
}

} // namespace bench
