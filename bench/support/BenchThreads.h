#pragma once

// The thread counts threaded benchmarks measure at. "all" is every core the process may use
// (its affinity and its cgroup's quota), so that under `taskset -c 0-3` it is 4. The
// environment variable RB_BENCH_THREADS replaces a benchmark's own counts with a list such
// as "1,2,4,all" or "3"; it is read when the benchmarks are registered.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FBandPool.h"
#include "FWinThread.h"

namespace bench
{

inline int AllThreads()
{
    return GetProcessorCount();
}

// The counts RB_BENCH_THREADS lists, each once and in its order; without it (or with
// nothing usable in it), `defaults` less those above AllThreads().
inline std::vector<int> ThreadCountsOr(const std::vector<int>& defaults)
{
    std::vector<int> counts;
    auto add = [&](int n) {
        if (n >= 1 && std::find(counts.begin(), counts.end(), n) == counts.end())
            counts.push_back(n);
    };
    if (const char* listed = std::getenv("RB_BENCH_THREADS")) {
        std::string text(listed);
        std::replace(text.begin(), text.end(), ',', ' ');
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            char* end = nullptr;
            const long n = std::strtol(word.c_str(), &end, 10);
            if (word == "all")
                add(AllThreads());
            else if (*end == '\0' && n >= 1 && n <= 1024)
                add(static_cast<int>(n));
            else
                std::fprintf(stderr, "RB_BENCH_THREADS: '%s' is not a thread count\n", word.c_str());
        }
    }
    if (counts.empty())
        for (int n : defaults)
            if (n <= AllThreads())
                add(n);
    return counts;
}

// 1, 2, 4 and all.
inline std::vector<int> ScalingThreadCounts()
{
    return ThreadCountsOr({1, 2, 4, AllThreads()});
}

inline void ThreadCounts(benchmark::internal::Benchmark* b)
{
    for (int n : ScalingThreadCounts())
        b->Arg(n);
}

// 1 and all.
inline void OneAndAllThreads(benchmark::internal::Benchmark* b)
{
    for (int n : ThreadCountsOr({1, AllThreads()}))
        b->Arg(n);
}

// The counts above one, for benchmarks that measure each beside one thread; all when none is.
inline void ThreadCountsBesideOne(benchmark::internal::Benchmark* b)
{
    bool any = false;
    for (int n : ScalingThreadCounts())
        if (n > 1) {
            b->Arg(n);
            any = true;
        }
    if (!any)
        b->Arg(AllThreads());
}

// Kernels that split rows across threads run their bands on the process's band pool, as under
// the engine: one is made here, once, with a worker for every thread beyond the caller's of
// the largest count measured.
inline void UseBandPool()
{
    static const std::unique_ptr<FBandPool> pool = [] {
        const std::vector<int> counts = ScalingThreadCounts();
        auto made = std::make_unique<FBandPool>(*std::max_element(counts.begin(), counts.end()) - 1);
        FBandPool::SetProcessPool(made.get());
        return made;
    }();
}

// The reference for a threaded figure: seconds of a loop that is perfectly parallel (chunks
// of arithmetic on registers, no memory) on `threads` threads of the process's band pool, the
// chunks taken as the kernels take theirs. Its speedup is what the machine gives the process
// at that moment; a kernel's speedup over it is the kernel's own efficiency.
inline double ParallelLoopSeconds(int threads)
{
    constexpr int kChunks = 256;
    std::atomic<int> next{0};
    std::atomic<uint64_t> sink{0};
    auto work = [&](int) {
        for (int c = next.fetch_add(1); c < kChunks; c = next.fetch_add(1)) {
            double x = 1.0 + c;
            for (int i = 0; i < 8000; ++i)
                x = std::sqrt(x + 1.0);
            sink.fetch_add(static_cast<uint64_t>(x));
        }
    };
    const auto start = std::chrono::steady_clock::now();
    FBandPool* pool = FBandPool::GetProcessPool();
    if (pool != nullptr && threads > 1)
        pool->Run(std::min(threads, pool->GetSlotCount()), work);
    else
        work(0);
    benchmark::DoNotOptimize(sink.load());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times run(1, cpu) and run(threads, cpu) in turn in every iteration, each returning its
// seconds and setting `cpu` to the processor seconds it took, beside the parallel loop on
// as many threads. Counters: "one_ms" and "n_ms" the best of each, "x_threads" their ratio,
// "loop_x" the loop's gain on N threads (what the machine gave), "x_of_loop" the ratio of
// the two gains, "cpu_x" the least processor time at N threads over the best single time.
template <typename Run>
void RunBesideOne(benchmark::State& state, int threads, Run run)
{
    double bestOne = 1e9, bestMany = 1e9, bestCpu = 1e9, loopOne = 1e9, loopMany = 1e9, cpu = 0;
    for (auto _ : state) {
        bestOne = std::min(bestOne, run(1, cpu));
        const double seconds = run(threads, cpu);
        bestMany = std::min(bestMany, seconds);
        bestCpu = std::min(bestCpu, cpu);
        state.SetIterationTime(seconds);
        loopOne = std::min(loopOne, ParallelLoopSeconds(1));
        loopMany = std::min(loopMany, ParallelLoopSeconds(threads));
    }
    state.counters["one_ms"] = bestOne * 1e3;
    state.counters["n_ms"] = bestMany * 1e3;
    state.counters["x_threads"] = bestOne / bestMany;
    state.counters["loop_x"] = loopOne / loopMany;
    state.counters["x_of_loop"] = bestOne / bestMany / (loopOne / loopMany);
    state.counters["cpu_x"] = bestCpu / bestOne;
}

} // namespace bench
