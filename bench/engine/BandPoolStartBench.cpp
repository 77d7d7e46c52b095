// What a start of the band pool costs the short banded passes of stage 2: a set of one band a
// slot, each band a fixed slice of arithmetic (about as long as a small pass's band), run many
// times. "start_us" is how long after the set's start the last band began, on average;
// "caller_us" how long after it the caller began its own first band (what waking the workers
// costs the caller before any work of its own); "set_us" a whole set's time, beside "band_us",
// one band alone on the caller; "wakes" the calls made to wake workers, per set.
#include <benchmark/benchmark.h>

#include "BenchThreads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "FBandPool.h"
#include "FIPWorkerPool.h"

namespace
{

using Clock = std::chrono::steady_clock;

double Spin(int steps)
{
    double x = 1.0;
    for (int i = 0; i < steps; ++i)
        x = std::sqrt(x + 1.0);
    return x;
}

void BM_BandPoolStart(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const int steps = static_cast<int>(state.range(1));
    FBandPool& pool = StartIPWorkerPool();
    const int count = std::min(threads, pool.GetSlotCount());
    std::atomic<double> sink{0.0};
    double bandSeconds = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        sink.store(Spin(steps));
        bandSeconds = std::min(bandSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    double lateSum = 0.0, setSum = 0.0, callerSum = 0.0;
    long sets = 0;
    const long long wakesBefore = pool.GetWakeCalls();
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            std::atomic<int64_t> lastStart{0};
            std::atomic<int64_t> callerStart{-1};
            const auto t0 = Clock::now();
            pool.Run(count, [&](int) {
                const int64_t at = (Clock::now() - t0).count();
                int64_t none = -1;
                if (pool.SlotOfThisThread() == 0)
                    callerStart.compare_exchange_strong(none, at, std::memory_order_relaxed);
                int64_t seen = lastStart.load(std::memory_order_relaxed);
                while (at > seen && !lastStart.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
                }
                sink.store(Spin(steps), std::memory_order_relaxed);
            });
            setSum += std::chrono::duration<double>(Clock::now() - t0).count();
            lateSum += std::chrono::duration<double>(Clock::duration(lastStart.load())).count();
            callerSum +=
                std::chrono::duration<double>(Clock::duration(std::max<int64_t>(callerStart.load(), 0)))
                    .count();
            ++sets;
        }
    }
    benchmark::DoNotOptimize(sink.load());
    state.counters["threads"] = count;
    state.counters["wakes"] =
        static_cast<double>(pool.GetWakeCalls() - wakesBefore) / static_cast<double>(sets);
    state.counters["start_us"] = lateSum / static_cast<double>(sets) * 1e6;
    state.counters["caller_us"] = callerSum / static_cast<double>(sets) * 1e6;
    state.counters["set_us"] = setSum / static_cast<double>(sets) * 1e6;
    state.counters["band_us"] = bandSeconds * 1e6;
}

void StartArgs(benchmark::internal::Benchmark* b)
{
    for (int threads : bench::ThreadCountsOr({2, 4, bench::AllThreads()}))
        for (int steps : {2000, 20000})
            b->Args({threads, steps});
    b->Unit(benchmark::kMillisecond)->Iterations(5);
}

BENCHMARK(BM_BandPoolStart)->Apply(StartArgs);

} // namespace
