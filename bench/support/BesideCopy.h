#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>

#include <benchmark/benchmark.h>

// Times a stage and a plain copy of its input in the same iteration and reports the
// fastest of each, so that a busy machine disturbs their ratio least. Benchmarks that
// use it should also call UseManualTime().
namespace bench
{

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs body() and returns its seconds; `cpu` gets the processor seconds of all the
// process's threads meanwhile.
template <typename Body>
double TimeWithCpu(Body body, double& cpu)
{
    const std::clock_t startCpu = std::clock();
    const auto start = std::chrono::steady_clock::now();
    body();
    const double seconds = SecondsSince(start);
    cpu = static_cast<double>(std::clock() - startCpu) / CLOCKS_PER_SEC;
    return seconds;
}

// `restore` runs untimed before each pass (to reset buffers the stage works in place).
template <typename Restore, typename Copy, typename Body>
void RunBesideCopy(benchmark::State& state, Restore restore, Copy copy, Body body)
{
    double bestBody = 1e9;
    double bestCopy = 1e9;
    for (auto _ : state) {
        restore();
        auto start = std::chrono::steady_clock::now();
        copy();
        benchmark::ClobberMemory();
        bestCopy = std::min(bestCopy, SecondsSince(start));

        start = std::chrono::steady_clock::now();
        body();
        benchmark::ClobberMemory();
        const double seconds = SecondsSince(start);
        bestBody = std::min(bestBody, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["best_ms"] = bestBody * 1e3;
    state.counters["copy_ms"] = bestCopy * 1e3;
    state.counters["x_copy"] = bestBody / bestCopy;
}

template <typename Copy, typename Body>
void RunBesideCopy(benchmark::State& state, Copy copy, Body body)
{
    RunBesideCopy(
        state, [] {}, copy, body);
}

} // namespace bench
