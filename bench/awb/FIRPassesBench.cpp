// The noise filter's smoothing passes over a 2640 x 1760 float image, and the whole filter,
// each run on N threads beside the same on one thread in every iteration (N from the thread
// counts: 1, 2, 4 and all, or RB_BENCH_THREADS). Counters: the best times ("one_ms",
// "n_ms"), "x_threads" their ratio, "efficiency" that over N, "loop_x" the ratio for a
// perfectly parallel loop in the same iterations (what the machine gave the process), and
// "cpu_x": the processor time of all threads at N over that of one thread, the lowest of each.
// A pass whose threads slow one another shows "cpu_x" above 1: work that costs more the
// more threads share the machine's caches and memory.
// The passes: down the columns with a constant decay (RGB and mono) and with the edge
// weights (RGB), along the rows with a constant decay (RGB, with its columns: the whole
// two-way smoothing).
#include <benchmark/benchmark.h>

#include "BenchThreads.h"
#include "BesideCopy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "FIRNoiseReduction.h"
#include "FLargePageAllocator.h"
#include "FSyntheticCapture.h"
#include "os/FOsThread.h"

namespace
{

constexpr int kFirCols = 2640;
constexpr int kFirRows = 1760;
constexpr size_t kFirPixels = static_cast<size_t>(kFirCols) * kFirRows;

using RGB = FPixmapTemplate<FPixelClassFlt32RGB>;
using Mono = FPixmapTemplate<FPixelClassFlt32Mono>;
using Image = FPixmapTemplate<FPixelClass48SRGB>;

// A plane from the page store, as the filter's own planes are (whole large pages).
struct Plane {
    FLargeBlock<float> block;
    explicit Plane(size_t count) { block.Reserve(count); }
    float* data() { return block.Data(); }
    float& operator[](size_t i) { return block.Data()[i]; }
};

// Log-ratio-like samples (smooth, with noise) and edge-like weights in (0, 1].
struct Planes {
    std::vector<float> rgb, mono;
    Plane weights, rgbWork, monoWork;
    std::vector<int16_t> stage1, noisy, image, reference;
    Planes()
        : rgb(3 * kFirPixels), mono(kFirPixels), weights(kFirPixels), rgbWork(rgb.size()),
          monoWork(mono.size()), stage1(3 * kFirPixels), noisy(stage1.size()), image(stage1.size()),
          reference(stage1.size())
    {
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        std::uniform_real_distribution<float> weight(0.05f, 1.0f);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = std::sin(static_cast<float>(i % 7919) * 0.001f) + noise(rng);
        for (size_t i = 0; i < kFirPixels; ++i) {
            mono[i] = weight(rng);
            weights[i] = weight(rng);
        }
        const FSyntheticCapture capture = MakeSyntheticCapture(kFirCols, kFirRows, 7);
        std::normal_distribution<double> sensor(0.0, 40.0);
        for (size_t i = 0; i < stage1.size(); ++i) {
            stage1[i] = static_cast<int16_t>(capture.raw[i] - capture.dark[i]);
            noisy[i] = static_cast<int16_t>(std::clamp(stage1[i] + std::lround(sensor(rng)), -500L, 24000L));
        }
    }
    void Restore()
    {
        std::memcpy(rgbWork.data(), rgb.data(), rgb.size() * sizeof(float));
        std::memcpy(monoWork.data(), mono.data(), mono.size() * sizeof(float));
        std::memcpy(image.data(), noisy.data(), noisy.size() * sizeof(int16_t));
        std::memcpy(reference.data(), stage1.data(), stage1.size() * sizeof(int16_t));
    }
};

Planes& GetPlanes()
{
    bench::UseBandPool();
    SetLargePageBudget(size_t(1) << 30);
    static Planes planes;
    return planes;
}

// The pass on one thread and on N in every iteration, from the same inputs.
template <class Pass>
void BesideOneThread(benchmark::State& state, Pass pass)
{
    Planes& p = GetPlanes();
    const int threads = static_cast<int>(state.range(0));
    double one = 1e9, many = 1e9, cpuOne = 1e9, cpuMany = 1e9;
    auto timed = [&](int n, double& best, double& bestCpu) {
        p.Restore();
        const double cpu = OsProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        pass(p, n);
        benchmark::ClobberMemory();
        const double seconds = bench::SecondsSince(start);
        best = std::min(best, seconds);
        bestCpu = std::min(bestCpu, OsProcessCpuSeconds() - cpu);
        return seconds;
    };
    double loopOne = 1e9, loopMany = 1e9;
    for (auto _ : state) {
        timed(1, one, cpuOne);
        state.SetIterationTime(timed(threads, many, cpuMany));
        loopOne = std::min(loopOne, bench::ParallelLoopSeconds(1));
        loopMany = std::min(loopMany, bench::ParallelLoopSeconds(threads));
    }
    state.counters["loop_x"] = loopOne / loopMany;
    state.counters["one_ms"] = one * 1e3;
    state.counters["n_ms"] = many * 1e3;
    state.counters["x_threads"] = one / many;
    state.counters["efficiency"] = one / many / threads;
    state.counters["cpu_x"] = cpuMany / cpuOne;
}

constexpr float kDecay = 0.967f; // the log ratio's decay at this size

void BM_FIRColumnsConstantRGB(benchmark::State& state)
{
    BesideOneThread(state, [](Planes& p, int n) {
        RGB image(p.rgbWork.data(), kFirCols, kFirRows, 0);
        FIRSmoothColumns(image, nullptr, kDecay, n);
    });
}

void BM_FIRColumnsWeightedRGB(benchmark::State& state)
{
    BesideOneThread(state, [](Planes& p, int n) {
        RGB image(p.rgbWork.data(), kFirCols, kFirRows, 0);
        const Mono weights(p.weights.data(), kFirCols, kFirRows, 0);
        FIRSmoothColumns(image, &weights, kDecay, n);
    });
}

void BM_FIRColumnsConstantMono(benchmark::State& state)
{
    BesideOneThread(state, [](Planes& p, int n) {
        Mono image(p.monoWork.data(), kFirCols, kFirRows, 0);
        FIRSmoothColumns(image, kDecay, n);
    });
}

void BM_FIRSmooth2DRGB(benchmark::State& state)
{
    BesideOneThread(state, [](Planes& p, int n) {
        RGB image(p.rgbWork.data(), kFirCols, kFirRows, 0);
        FIRSmooth2D(image, image, 0.0011f, n);
    });
}

void BM_FIRWholeFilter(benchmark::State& state)
{
    static FIRScratch scratch;
    BesideOneThread(state, [](Planes& p, int n) {
        Image image(p.image.data(), kFirCols, kFirRows, 0);
        Image reference(p.reference.data(), kFirCols, kFirRows, 0);
        FIRNoiseReduction(image, reference, 0.0011f, 0.0019f, 0.019f, 1.0f, 0.55f, 5.0f, 7.0f, 0.7f, 1.0f,
                          1.0f, scratch, n);
    });
}

void Args(benchmark::internal::Benchmark* b)
{
    bench::ThreadCountsBesideOne(b);
    b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

} // namespace

BENCHMARK(BM_FIRColumnsConstantRGB)->Apply(Args);
BENCHMARK(BM_FIRColumnsWeightedRGB)->Apply(Args);
BENCHMARK(BM_FIRColumnsConstantMono)->Apply(Args);
BENCHMARK(BM_FIRSmooth2DRGB)->Apply(Args);
BENCHMARK(BM_FIRWholeFilter)->Apply(Args);
