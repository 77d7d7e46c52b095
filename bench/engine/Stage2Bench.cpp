// Stage 2 on a 2640 x 1760 photo-like capture (a synthetic one without the photographs)
// with every step on: the whole stage, and each step alone (the set-up's image measurements carried in, as a
// continued request has them), each beside a plain copy of the image made in the same iteration. The argument
// is the thread count (1 and all, or RB_BENCH_THREADS); "identical" is 1 when the threaded whole
// stage equals the single-threaded one byte for byte, "digest32" a digest of its result.
#include <benchmark/benchmark.h>

#include "BenchThreads.h"
#include "BesideCopy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EngineBenchFrame.h"
#include "FCamdata.h"
#include "FCamdataBuilder.h"
#include "FIPERequest.h"
#include "FIPEStage2Setup.h"
#include "FIPEngine2.h"
#include "FIPEngineStages.h"
#include "FPropList.h"
#include "FSyntheticCapture.h"
#include "NeighborizeOutliers.h"
#ifdef RB_WITH_PHOTOS
#include "PhotoCapture.h"
#endif

namespace
{

constexpr int kSteps = 14;

struct Stage2Inputs {
    std::vector<uint8_t> camBytes;
    std::unique_ptr<FCamdata> cam;
    FPropList props{nullptr, "Capture"};
    std::vector<int16_t> stage1 = std::vector<int16_t>(kSamples);
    std::vector<int16_t> work = std::vector<int16_t>(kSamples);
    std::vector<int16_t> copy = std::vector<int16_t>(kSamples);
    std::vector<int16_t> preMat = std::vector<int16_t>(kSamples);
    std::vector<int16_t> rtnx = std::vector<int16_t>(static_cast<size_t>(kW) * kH);
    std::vector<int16_t> scratch;
    FPixmap48SRGB workPixmap{work.data(), kW, kH, 0};
    FPixmap48SRGB preMatPixmap{preMat.data(), kW, kH, 0};
    FPixmap16SMono rtnxPixmap{rtnx.data(), kW, kH, 0};
    std::unique_ptr<FPixmap48SRGB> scratchPixmap;
    int32_t saturation[3] = {}, shield[3] = {};
    FIPEStage2Carry carry;
    bool photo = false;

    Stage2Inputs()
    {
        FCamdataBuilder b;
        b.AddFloat("RedSharpen", 2.0f); // the calibration's own switches it off
        AddPlausibleCalibration(b, kW, kH);
        camBytes = b.Build();
        cam = std::make_unique<FCamdata>(camBytes.data(), camBytes.size());
        // Photo-like frames where the photographs are installed.
        FSyntheticCapture capture;
#ifdef RB_WITH_PHOTOS
        std::string why;
        photo = bench::MakePhotoCapture(kW, kH, 1, capture, why);
#endif
        if (!photo)
            capture = MakeSyntheticCapture(kW, kH);
        FPixmap48RGB raw(capture.raw.data(), kW, kH, 0), dark(capture.dark.data(), kW, kH, 0);
        FPixmap48SRGB out(stage1.data(), kW, kH, 0);
        FIPERequestStage1 s1;
        s1.m_pRawImage = &raw;
        s1.m_pDarkImage = &dark;
        s1.m_pOutImage = &out;
        s1.m_pCambData = cam.get();
        IPEngineStages::ProcessStage1(&s1, GetIPEngineThreadCount());
        std::memcpy(saturation, s1.m_aiSaturationLevel, sizeof(saturation));
        std::memcpy(shield, s1.m_aiDarkShieldLevel, sizeof(shield));
        const int rows = static_cast<int>(Stage2Setup::ScratchRowsNeeded(kW, kH));
        scratch.assign(3 * static_cast<size_t>(kW) * rows, 0);
        scratchPixmap = std::make_unique<FPixmap48SRGB>(scratch.data(), kW, rows, 0);
        props.AddProp("WB_DESC", "Auto");
        props.AddProp("SHUTTER", "0.008");
        // The carried measurements of a first run.
        Restore();
        FIPERequestStage2 r;
        Fill(r);
        r.m_StepObserver = [&r](int, bool) { r.m_Async.RequestCancel(); };
        IPEngineStages::ProcessStage2(&r, GetIPEngineThreadCount());
        carry = r.m_Carry;
    }
    void Restore()
    {
        std::memcpy(work.data(), stage1.data(), kSamples * sizeof(int16_t));
    }
    void Fill(FIPERequestStage2& r)
    {
        r.m_pStage1Image = &workPixmap;
        r.m_pStage2PreMatImage = &preMatPixmap;
        r.m_pCaptureProps = &props;
        r.m_pCambData = cam.get();
        r.m_pTempData = scratchPixmap.get();
        r.m_pRtnxImage = &rtnxPixmap;
        r.m_dAperture = 8.0;
        r.m_iExposureTime = 8000;
        std::memcpy(r.m_aiSaturationLevel, saturation, sizeof(saturation));
        std::memcpy(r.m_aiDarkShieldLevel, shield, sizeof(shield));
    }
    // `stepSeconds`, when given, gets each step's time (the set-up's in the first step),
    // and `stepCpu` each step's processor time of all threads.
    void RunWhole(int threads, double* stepSeconds = nullptr, double* stepCpu = nullptr)
    {
        FIPERequestStage2 r;
        Fill(r);
        auto last = std::chrono::steady_clock::now();
        std::clock_t lastCpu = std::clock();
        if (stepSeconds != nullptr)
            r.m_StepObserver = [&](int step, bool) {
                const auto now = std::chrono::steady_clock::now();
                const std::clock_t nowCpu = std::clock();
                stepSeconds[step] = std::chrono::duration<double>(now - last).count();
                if (stepCpu != nullptr)
                    stepCpu[step] = static_cast<double>(nowCpu - lastCpu) / CLOCKS_PER_SEC;
                last = now;
                lastCpu = nowCpu;
            };
        IPEngineStages::ProcessStage2(&r, threads);
    }
    // The set-up of a first request alone (drift table, automatic white balance).
    void RunSetup(int threads, double& seconds, double& cpu)
    {
        FIPERequestStage2 r;
        Fill(r);
        FStage2Params p;
        const std::clock_t startCpu = std::clock();
        const auto start = std::chrono::steady_clock::now();
        Stage2Setup::Run(r, p, threads);
        seconds = bench::SecondsSince(start);
        cpu = static_cast<double>(std::clock() - startCpu) / CLOCKS_PER_SEC;
    }
    void RunStep(int step, int threads)
    {
        FIPERequestStage2 r;
        Fill(r);
        r.m_Carry = carry;
        r.m_ResumeState[kResumeTag] = kResumeTagStage2;
        r.m_ResumeState[kResumeStep] = static_cast<uint32_t>(step);
        r.m_StepObserver = [&r](int, bool) { r.m_Async.RequestCancel(); };
        IPEngineStages::ProcessStage2(&r, threads);
    }
};

Stage2Inputs& GetStage2Inputs()
{
    static Stage2Inputs inputs;
    return inputs;
}

void BM_Stage2Whole(benchmark::State& state)
{
    Stage2Inputs& in = GetStage2Inputs();
    const int threads = static_cast<int>(state.range(0));
    in.Restore();
    in.RunWhole(1);
    const std::vector<int16_t> one = in.work;
    in.Restore();
    in.RunWhole(threads);
    const double same = one == in.work ? 1.0 : 0.0;
    // The low 32 bits of the FNV-1a digest of the results (working and retinex images), to
    // hold one build's bits against another's.
    uint64_t digest = 1469598103934665603ull;
    for (int16_t v : in.work)
        digest = (digest ^ static_cast<uint16_t>(v)) * 1099511628211ull;
    for (int16_t v : in.rtnx)
        digest = (digest ^ static_cast<uint16_t>(v)) * 1099511628211ull;
    bench::RunBesideCopy(
        state, [&] { in.Restore(); },
        [&] { std::memcpy(in.copy.data(), in.stage1.data(), kSamples * sizeof(int16_t)); },
        [&] { in.RunWhole(threads); });
    state.counters["identical"] = same;
    state.counters["digest32"] = static_cast<double>(digest & 0xFFFFFFFFu);
}

// The whole stage on N threads (2, 4 and all, or RB_BENCH_THREADS) beside the same on one
// thread, alternating in every iteration: "x_threads" is the best single-threaded time over the best
// threaded. Per step N, from the whole runs: "sN_1_ms" and "sN_n_ms" (step 0's with the set-up's), "sN_x"
// their ratio, and "sN_cpu" the processor time of all threads at the threaded count over the single-threaded
// time (above 1: work the split adds; the gap to "sN_x" times the thread count is time threads spent
// waiting). "setup_*" the same for the set-up of a first request alone.
void BM_Stage2ThreadsBesideOne(benchmark::State& state)
{
    Stage2Inputs& in = GetStage2Inputs();
    const int threads = static_cast<int>(state.range(0));
    constexpr int kRows = kSteps + 1; // the set-up's row last
    double bestOne = 1e9, bestThreads = 1e9;
    double one[kRows], many[kRows], cpu[kRows], step[kRows] = {}, stepCpu[kRows] = {};
    std::fill(std::begin(one), std::end(one), 1e9);
    std::fill(std::begin(many), std::end(many), 1e9);
    std::fill(std::begin(cpu), std::end(cpu), 1e9);
    auto run = [&](int n, double* best, double* bestCpu) {
        in.Restore();
        in.RunSetup(n, step[kSteps], stepCpu[kSteps]);
        in.Restore();
        const auto start = std::chrono::steady_clock::now();
        in.RunWhole(n, step, stepCpu);
        const double seconds = bench::SecondsSince(start);
        for (int s = 0; s < kRows; ++s) {
            best[s] = std::min(best[s], step[s]);
            if (bestCpu != nullptr)
                bestCpu[s] = std::min(bestCpu[s], stepCpu[s]);
        }
        return seconds;
    };
    double loopOne = 1e9, loopMany = 1e9;
    for (auto _ : state) {
        bestOne = std::min(bestOne, run(1, one, nullptr));
        const double seconds = run(threads, many, cpu);
        bestThreads = std::min(bestThreads, seconds);
        state.SetIterationTime(seconds);
        loopOne = std::min(loopOne, bench::ParallelLoopSeconds(1));
        loopMany = std::min(loopMany, bench::ParallelLoopSeconds(threads));
    }
    state.counters["threads"] = threads;
    state.counters["loop_x"] = loopOne / loopMany;
    state.counters["x_of_loop"] = bestOne / bestThreads / (loopOne / loopMany);
    state.counters["photo"] = in.photo ? 1.0 : 0.0;
    state.counters["one_ms"] = bestOne * 1e3;
    state.counters["threads_ms"] = bestThreads * 1e3;
    state.counters["x_threads"] = bestOne / bestThreads;
    for (int s = 0; s < kRows; ++s) {
        if (one[s] < 1e-3)
            continue;
        const std::string name = s == kSteps ? std::string("setup") : "s" + std::to_string(s);
        state.counters[name + "_1_ms"] = one[s] * 1e3;
        state.counters[name + "_n_ms"] = many[s] * 1e3;
        state.counters[name + "_x"] = one[s] / many[s];
        state.counters[name + "_cpu"] = cpu[s] / one[s];
    }
}

void BM_Stage2Step(benchmark::State& state)
{
    Stage2Inputs& in = GetStage2Inputs();
    const int step = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    bench::RunBesideCopy(
        state, [&] { in.Restore(); },
        [&] { std::memcpy(in.copy.data(), in.stage1.data(), kSamples * sizeof(int16_t)); },
        [&] { in.RunStep(step, threads); });
}

// Highlight neutralizing alone on the image as it enters that step, on N threads beside one
// thread in the same iterations (RunBesideOne's counters; "cpu_x" above 1 is the work the
// bands add), "count" the pixels mended.
void BM_NeighborizeBesideOne(benchmark::State& state)
{
    Stage2Inputs& in = GetStage2Inputs();
    const int threads = static_cast<int>(state.range(0));
    static const std::vector<int16_t> entering = [&in] {
        std::vector<int16_t> out(kSamples);
        in.Restore();
        FIPERequestStage2 r;
        in.Fill(r);
        r.m_StepObserver = [&](int step, bool) {
            if (step == 2) {
                std::memcpy(out.data(), in.work.data(), kSamples * sizeof(int16_t));
                r.m_Async.RequestCancel();
            }
        };
        IPEngineStages::ProcessStage2(&r, 1);
        return out;
    }();
    const FIntRGB saturation(in.saturation[0] - in.shield[0], in.saturation[1] - in.shield[1],
                             in.saturation[2] - in.shield[2]);
    FIntRGB low, clip, chroma;
    NeighborizeThresholds(FDoubleRGB(1, 1, 1), saturation, low, clip, chroma);
    int count = 0;
    bench::RunBesideOne(state, threads, [&](int n, double& cpu) {
        std::memcpy(in.work.data(), entering.data(), kSamples * sizeof(int16_t));
        return bench::TimeWithCpu(
            [&] { count = NeighborizeImage(in.workPixmap, false, low, clip, chroma, n); }, cpu);
    });
    state.counters["count"] = count;
}

void WholeArgs(benchmark::internal::Benchmark* b)
{
    bench::OneAndAllThreads(b);
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

void StepArgs(benchmark::internal::Benchmark* b)
{
    for (int threads : bench::ThreadCountsOr({1, bench::AllThreads()}))
        for (int step = 0; step < kSteps; ++step)
            b->Args({step, threads});
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_Stage2Whole)->Apply(WholeArgs);
BENCHMARK(BM_Stage2Step)->Apply(StepArgs);
BENCHMARK(BM_NeighborizeBesideOne)
    ->Apply(bench::ThreadCountsBesideOne)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK(BM_Stage2ThreadsBesideOne)
    ->Apply(bench::ThreadCountsBesideOne)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

} // namespace
