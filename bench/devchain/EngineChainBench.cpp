// A development through the engine's own stages on a 2640 x 1760 synthetic capture: stage 1
// (linearisation and dark subtraction), stage 2 with every step on, the tone table, stage 3
// at full size, stage 4 to 24-bit RGB and JPEG quality 90, beside libvips reading the same
// 16-bit frame, sharpening it, converting it to sRGB and writing JPEG quality 90, in the same
// process and iteration with the same thread count. Frames come decoded (BM_DevChain times
// the decoders). Counters: each stage's time in the fastest run and its ratio to a plain
// copy of the 48-bit frame, the total, the libvips time, "x_vips", and "identical", 1 when
// the JPEG bytes equal a single-threaded run's.
#include <benchmark/benchmark.h>

#include "BenchThreads.h"
#include "BesideCopy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FCamdata.h"
#include "FCamdataBuilder.h"
#include "FHasProperties.h"
#include "FIPERequest.h"
#include "FIPEStage2Setup.h"
#include "FIPEngineStages.h"
#include "FJPEGLineWriter.h"
#include "FPropList.h"
#include "FSyntheticCapture.h"
#include "VipsReference.h"

namespace
{

constexpr int kW = 2640;
constexpr int kH = 1760;
constexpr size_t kPixels = static_cast<size_t>(kW) * kH;

// The last enumerator is the number of stages and sizes the arrays of seconds. The names below are
// indexed by these values, so both lists must keep the same order.
enum { kStage1, kStage2, kTone, kStage3, kStage4, kJpeg, kEngineStages };
const char* const kNames[kEngineStages] = {"stage1", "stage2", "tone", "stage3", "stage4", "jpeg_q90"};

// Holds the inputs, tables and image buffers of a development, so that repeated runs reuse them
// and their allocation stays out of the timings. Pixmaps are built on the vectors' data pointers,
// so each vector is declared before its pixmap and must keep its size.
struct EngineChain {
    std::vector<uint8_t> camBytes;
    std::unique_ptr<FCamdata> cam;
    FSyntheticCapture capture = MakeSyntheticCapture(kW, kH);
    FPropList props{nullptr, "Capture"};
    FPixmap48RGB raw{capture.raw.data(), kW, kH, 0};
    FPixmap48RGB dark{capture.dark.data(), kW, kH, 0};
    std::vector<int16_t> work = std::vector<int16_t>(3 * kPixels);
    std::vector<int16_t> preMat = std::vector<int16_t>(3 * kPixels);
    std::vector<int16_t> rtnx = std::vector<int16_t>(kPixels);
    // Left empty here because its height comes from Stage2Setup. The constructor sizes it and only
    // then creates scratchPixmap, which is why that one is held by pointer.
    std::vector<int16_t> scratch;
    std::vector<int16_t> s3 = std::vector<int16_t>(3 * kPixels);
    std::vector<int16_t> s3L = std::vector<int16_t>(kPixels);
    std::vector<int16_t> s3R = std::vector<int16_t>(kPixels);
    std::vector<int16_t> tone = std::vector<int16_t>(3 * 65536);
    std::vector<int16_t> rtnxLUT = std::vector<int16_t>(65536, 256); // gain 1
    std::vector<uint8_t> rgb = std::vector<uint8_t>(3 * kPixels);
    FPixmap48SRGB workPixmap{work.data(), kW, kH, 0};
    FPixmap48SRGB preMatPixmap{preMat.data(), kW, kH, 0};
    FPixmap16SMono rtnxPixmap{rtnx.data(), kW, kH, 0};
    std::unique_ptr<FPixmap48SRGB> scratchPixmap;
    FPixmap48SRGB s3Pixmap{s3.data(), kW, kH, 0};
    FPixmap16SMono s3LPixmap{s3L.data(), kW, kH, 0};
    FPixmap16SMono s3RPixmap{s3R.data(), kW, kH, 0};
    FPixmap24RGB rgbPixmap{rgb.data(), kW, kH, 0};
    int temp = 0;

    EngineChain()
    {
        FCamdataBuilder b;
        b.AddFloat("RedSharpen", 2.0f); // the calibration's own switches it off
        AddPlausibleCalibration(b, kW, kH);
        camBytes = b.Build();
        cam = std::make_unique<FCamdata>(camBytes.data(), camBytes.size());
        const int rows = static_cast<int>(Stage2Setup::ScratchRowsNeeded(kW, kH));
        // Must come before the pixmap is made, since assign allocates the storage whose address
        // the pixmap receives.
        scratch.assign(3 * static_cast<size_t>(kW) * rows, 0);
        scratchPixmap = std::make_unique<FPixmap48SRGB>(scratch.data(), kW, rows, 0);
        props.AddProp("WB_DESC", "Auto");
        props.AddProp("SHUTTER", "0.008");
    }

    // One development: each stage's seconds, and the JPEG's bytes in `jpeg`. False when a
    // stage did not complete.
    bool Run(int threads, double (&seconds)[kEngineStages], std::vector<uint8_t>& jpeg)
    {
        auto start = std::chrono::steady_clock::now();
        // Stores the time since the previous lap and restarts the clock, so the stages share out
        // the whole run without gaps, and filling in a request counts towards the stage it feeds.
        // Laps ending 5 ms and 12 ms after the start give 5 ms and 7 ms.
        auto lap = [&](int stage) {
            const auto now = std::chrono::steady_clock::now();
            seconds[stage] = std::chrono::duration<double>(now - start).count();
            start = now;
        };
        FIPERequestStage1 s1;
        s1.m_pRawImage = &raw;
        s1.m_pDarkImage = &dark;
        s1.m_pOutImage = &workPixmap;
        s1.m_pCambData = cam.get();
        // A failure returns before the lap, so this stage and the later ones keep whatever
        // `seconds` held before. The caller must not use the times after false.
        if (IPEngineStages::ProcessStage1(&s1, threads) != kCompleted)
            return false;
        lap(kStage1);

        FIPERequestStage2 s2;
        // The same pixmap that stage 1 wrote is passed in here and later handed to stage 3 as the
        // stage-2 image, so the raw capture stays untouched for the next run while `work` is
        // rewritten.
        s2.m_pStage1Image = &workPixmap;
        s2.m_pStage2PreMatImage = &preMatPixmap;
        s2.m_pCaptureProps = &props;
        s2.m_pCambData = cam.get();
        s2.m_pTempData = scratchPixmap.get();
        s2.m_pRtnxImage = &rtnxPixmap;
        s2.m_dAperture = 8.0;
        s2.m_iExposureTime = 8000;
        // The levels are taken from the stage-1 request after that stage has run, so this copy
        // cannot move above it. The sizes are those of the destination arrays, which the source
        // arrays must match.
        std::memcpy(s2.m_aiSaturationLevel, s1.m_aiSaturationLevel, sizeof(s2.m_aiSaturationLevel));
        std::memcpy(s2.m_aiDarkShieldLevel, s1.m_aiDarkShieldLevel, sizeof(s2.m_aiDarkShieldLevel));
        if (IPEngineStages::ProcessStage2(&s2, threads) != kCompleted)
            return false;
        lap(kStage2);

        FIPERequestGenerateToneLUT t;
        t.m_dExposure = 0.2;
        // Stage 4 reads this same table, so it has to be filled before then.
        t.m_pToneLUT = tone.data();
        if (IPEngineStages::GenerateToneLUT(&t) != kCompleted)
            return false;
        lap(kTone);

        FIPERequestStage3 s3r;
        s3r.m_pStage2Image = &workPixmap;
        s3r.m_pStage2ImageRtnx = &rtnxPixmap;
        // Output size, crop and raw size are all the full frame, so this stage is timed at full
        // size with no reduction.
        s3r.m_iOutCols = kW;
        s3r.m_iOutRows = kH;
        s3r.m_rCrop = FRect(0, 0, kW, kH);
        s3r.m_iRawCols = kW;
        s3r.m_iRawRows = kH;
        s3r.m_pCambData = cam.get();
        s3r.m_pTempData = &temp;
        s3r.m_pOutImage = &s3Pixmap;
        s3r.m_pOutImageL = &s3LPixmap;
        s3r.m_pOutImageRtnx = &s3RPixmap;
        s3r.m_bGreenWeighting = 1;
        if (IPEngineStages::ProcessStage3(&s3r, threads) != kCompleted)
            return false;
        lap(kStage3);

        FIPERequestStage4 s4;
        s4.m_pStage3Image = &s3Pixmap;
        s4.m_pStage3ImageL = &s3LPixmap;
        s4.m_pStage3ImageRtnx = &s3RPixmap;
        s4.m_pCambData = cam.get();
        s4.m_pToneLUT = tone.data();
        s4.m_pRtnxLUT = rtnxLUT.data();
        s4.m_dSaturation = 0.2;
        s4.m_dSharpness = 0.5;
        s4.m_pOutImage = &rgbPixmap;
        if (IPEngineStages::ProcessStage4(&s4, threads) != kCompleted)
            return false;
        lap(kStage4);

        // Drops the previous run's bytes but keeps the vector's capacity, so later runs need few
        // or no reallocations.
        jpeg.clear();
        {
            // The inner block destroys the writer before the lap, so work done in its destructor
            // counts as JPEG time and is over before the caller compares the bytes.
            FJPEGImageWriter writer(&jpeg, 9, false);
            writer.WriteImage(rgbPixmap, FHasProperties());
        }
        lap(kJpeg);
        return true;
    }
};

// Makes a single-threaded reference development, then in each iteration times a plain copy,
// libvips and the chain in turn, so that all three meet similar machine conditions. The fastest of
// each goes into the counters.
void BM_EngineChain(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    // Static, so the thread counts and repeated calls by the library share one chain. The libvips
    // reference takes the chain's raw frame and must therefore be declared after it.
    static EngineChain chain;
    static bench::VipsReference vips(chain.capture.raw, kW, kH);
    std::vector<int16_t> source(3 * kPixels, 1), copy(3 * kPixels);

    double seconds[kEngineStages] = {}, best[kEngineStages] = {};
    std::vector<uint8_t> one, jpeg;
    // Runs outside the timed loop. Its JPEG is what later runs are compared with, and it also
    // touches the buffers once before timing begins.
    if (!chain.Run(1, seconds, one)) {
        state.SkipWithError("a stage did not complete");
        return;
    }
    double bestTotal = 1e9, bestVips = 1e9, bestCopy = 1e9;
    bool identical = true;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), source.data(), copy.size() * sizeof(int16_t));
        // Makes the compiler treat the copied bytes as used, so the memcpy is not removed.
        benchmark::ClobberMemory();
        bestCopy = std::min(bestCopy, bench::SecondsSince(start));

        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(vips.Run(threads));
        bestVips = std::min(bestVips, bench::SecondsSince(start));

        if (!chain.Run(threads, seconds, jpeg)) {
            state.SkipWithError("a stage did not complete");
            return;
        }
        // Once one iteration differs the flag stays false, so a single mismatch in many runs still
        // shows as 0.
        identical = identical && jpeg == one;
        double total = 0.0;
        for (double s : seconds)
            total += s;
        // Only the chain's total is reported as iteration time; the copy and libvips appear in the
        // counters alone.
        state.SetIterationTime(total);
        if (total < bestTotal) {
            bestTotal = total;
            // Keeps all stages of the fastest run together instead of the best of each stage, so
            // the per-stage times add up to total_ms.
            std::copy(std::begin(seconds), std::end(seconds), std::begin(best));
        }
    }
    for (int s = 0; s < kEngineStages; ++s) {
        state.counters[std::string(kNames[s]) + "_ms"] = best[s] * 1e3;
        // A stage of 30 ms beside a best copy of 5 ms gives 6.
        state.counters[std::string(kNames[s]) + "_x_copy"] = best[s] / bestCopy;
    }
    state.counters["copy_ms"] = bestCopy * 1e3;
    state.counters["total_ms"] = bestTotal * 1e3;
    state.counters["vips_ms"] = bestVips * 1e3;
    // Below 1 the chain is faster: 120 ms against 150 ms gives 0.8.
    state.counters["x_vips"] = bestTotal / bestVips;
    state.counters["identical"] = identical ? 1.0 : 0.0;
}

} // namespace

// Manual time makes the minimum of 3 seconds count chain time, so the benchmark takes longer than
// that by the clock.
BENCHMARK(BM_EngineChain)
    ->Apply(bench::OneAndAllThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);
