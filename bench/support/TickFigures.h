#pragma once

// The durations of a program's ticks, with the figures the tick benchmarks report beside
// the same program's idle ticks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "HarnessTick.h"

namespace bench
{

struct Ticks {
    std::vector<double> seconds;

    double Max() const { return seconds.empty() ? 0.0 : *std::max_element(seconds.begin(), seconds.end()); }
    double Percentile(int p) const
    {
        if (seconds.empty())
            return 0.0;
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, sorted.size() * size_t(p) / 100)];
    }
    int Over(double limit) const
    {
        return int(std::count_if(seconds.begin(), seconds.end(), [&](double s) { return s > limit; }));
    }
};

inline void Tick(Ticks& ticks)
{
    ticks.seconds.push_back(TimedHarnessTick());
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
    state.counters["ticks_over_16ms"] = work.Over(0.016);
    state.counters["ticks"] = double(work.seconds.size());
    state.counters["idle_max_tick_ms"] = idle.Max() * 1e3;
    state.counters["idle_p50_tick_ms"] = idle.Percentile(50) * 1e3;
    state.counters["x_idle_max"] = idle.Max() > 0 ? work.Max() / idle.Max() : 0.0;
}

} // namespace bench
