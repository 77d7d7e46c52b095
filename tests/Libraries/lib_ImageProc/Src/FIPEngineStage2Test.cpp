/*
 * Exercises the second image-processing stage from outside, comparing its images and measured
 * values with pinned digests, with a repeated measurement or with a reference run of the same
 * input. A fixture builds camera data, a stage-1 image and the request that ties all buffers
 * together. A test may then change the request, and runs it either directly through ProcessStage2
 * or through the engine with idle ticks. Most comparisons go through a snapshot of the output
 * images and result numbers, which must match exactly. The step observer in the request lets tests
 * record steps, hash the image or raise a cancel at a known point. Continuing a cancelled run
 * needs the same request, with its cancel flag cleared first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CalculateAutoAdjustSettings.h"
#include "EngineTestSupport.h"
#include "FCamdata.h"
#include "FCamdataBuilder.h"
#include "FException.h"
#include "FGlobalLUTsClass.h"
#include "FIPERequest.h"
#include "FIPEStage2Setup.h"
#include "FIPEngine2.h"
#include "FIPEngineStages.h"
#include "FPropList.h"
#include "FSyntheticCapture.h"
#include "RawTestFolder.h"

namespace
{

// A developed stage-1 image of a synthetic capture with everything stage 2 needs.
struct Stage2Fixture {
    // The request holds the address of props and of the pixmaps, which in turn point into the
    // vectors here. A fixture therefore has to stay where it was built, and none of the vectors
    // may be resized. Tests that pass a fixture around hold it by unique_ptr for this reason.
    int w, h;
    std::vector<uint8_t> camBytes;
    // Parsed over camBytes, which is declared earlier and so is destroyed later than this reader.
    std::unique_ptr<FCamdata> cam;
    FPropList props{nullptr, "Capture"};
    std::vector<int16_t> image, preMat, scratch, rtnx;
    std::unique_ptr<FPixmap48SRGB> imagePixmap, preMatPixmap, scratchPixmap;
    std::unique_ptr<FPixmap16SMono> rtnxPixmap;
    FIPERequestStage2 request;

    // Builds everything in dependency order: camera bytes, the parsed view, the stage-1 image,
    // then the buffers sized from it. The extra callback is the only way to add camera keys,
    // because the bytes are fixed once Build has run.
    Stage2Fixture(int width, int height, const std::function<void(FCamdataBuilder&)>& extra)
        : w(width), h(height)
    {
        FCamdataBuilder b;
        extra(b); // first: a key given here wins over the calibration's own
        AddPlausibleCalibration(b, w, h);
        camBytes = b.Build();
        cam = std::make_unique<FCamdata>(camBytes.data(), camBytes.size());
        // The cast comes before the multiplication by the height, so the sample count is computed
        // in size_t and not in int. There are three samples for each pixel.
        image.assign(3 * static_cast<size_t>(w) * h, 0);
        imagePixmap = std::make_unique<FPixmap48SRGB>(image.data(), w, h, 0);
        // Only images at least 64 wide and 3 high go through a real stage 1. The tiny sizes, such
        // as 32 x 2 or 7 x 1, take the ramp below instead.
        if (h >= 3 && w >= 64) {
            // The raw and dark pixmaps point into this local capture, which is enough because
            // stage 1 finishes inside the block. Only the output image and the levels outlive it.
            FSyntheticCapture capture = MakeSyntheticCapture(w, h);
            FPixmap48RGB raw(capture.raw.data(), w, h, 0), dark(capture.dark.data(), w, h, 0);
            FIPERequestStage1 s1;
            s1.m_pRawImage = &raw;
            s1.m_pDarkImage = &dark;
            s1.m_pOutImage = imagePixmap.get();
            s1.m_pCambData = cam.get();
            IPEngineStages::ProcessStage1(&s1, 1);
            // Stage 2 takes the levels measured by stage 1 as input, so they are carried by hand
            // from one request to the other. With the ramp image they keep the values the request
            // was constructed with.
            std::copy(std::begin(s1.m_aiSaturationLevel), std::end(s1.m_aiSaturationLevel),
                      request.m_aiSaturationLevel);
            std::copy(std::begin(s1.m_aiDarkShieldLevel), std::end(s1.m_aiDarkShieldLevel),
                      request.m_aiDarkShieldLevel);
        } else {
            // Gives a repeating ramp from 500 to 596, so neighbouring samples differ and two runs
            // start from the same data.
            for (size_t i = 0; i < image.size(); ++i)
                image[i] = static_cast<int16_t>(500 + i % 97);
        }
        preMat.assign(image.size(), 0);
        preMatPixmap = std::make_unique<FPixmap48SRGB>(preMat.data(), w, h, 0);
        // The setup code decides how many scratch rows an image needs. Stage 2 refuses a buffer of
        // the wrong size, so this must not be replaced by the image height.
        const int scratchRows = static_cast<int>(Stage2Setup::ScratchRowsNeeded(w, h));
        scratch.assign(3 * static_cast<size_t>(w) * scratchRows, 0);
        scratchPixmap = std::make_unique<FPixmap48SRGB>(scratch.data(), w, scratchRows, 0);
        rtnx.assign(static_cast<size_t>(w) * h, 0);
        rtnxPixmap = std::make_unique<FPixmap16SMono>(rtnx.data(), w, h, 0);
        // The name "Daylight" is also the entry looked up by the white balance lists in the cl7
        // case further down.
        props.AddProp("WB_DESC", "Daylight");
        props.AddProp("SHUTTER", "0.008");
        request.m_pStage1Image = imagePixmap.get();
        request.m_pStage2PreMatImage = preMatPixmap.get();
        request.m_pCaptureProps = &props;
        request.m_pCambData = cam.get();
        request.m_pTempData = scratchPixmap.get();
        request.m_pRtnxImage = rtnxPixmap.get();
        request.m_dAperture = 8.0;
        request.m_iExposureTime = 8000;
    }
};

// Leaves the camera data with nothing but the plausible calibration.
void NoStage2Keys(FCamdataBuilder&) {}

// Adds the sharpening key on top of the calibration. The tests that expect the full step list, the
// pinned digests or a SharpenRed dump all start from it.
void WithRedSharpen(FCamdataBuilder& b)
{
    b.AddFloat("RedSharpen", 2.0f);
}

using Stage2Test = FEngineTest;

// Checks the order of the steps and the progress seen at each report, then that the numeric
// results are finite and the retinex image is no longer blank.
TEST_F(Stage2Test, RunsEveryStepWithProgressAndFiniteResults)
{
    Stage2Fixture f(160, 120, WithRedSharpen);
    const std::vector<uint8_t> camBefore = f.camBytes;
    std::vector<double> marks;
    std::vector<int> ran;
    // Progress is sampled for each reported step, but only steps that really ran enter the list.
    // That is why there can be 14 marks and 13 entries.
    f.request.m_StepObserver = [&](int step, bool didRun) {
        marks.push_back(f.request.m_Async.GetProgress());
        if (didRun)
            ran.push_back(step);
    };
    ASSERT_EQ(IPEngineStages::ProcessStage2(&f.request, 2), kCompleted);
    EXPECT_EQ(f.request.m_Async.GetProgress(), 1.0);
    // Step 10 does not run with this camera data, yet it is still reported, with didRun false.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}));
    ASSERT_EQ(marks.size(), 14u);
    for (size_t i = 0; i < marks.size(); ++i) {
        // When step i is reported the request still shows mark i. The value 1.0 belongs to index
        // 14, one past the last step, and appears only once the stage has completed.
        EXPECT_DOUBLE_EQ(marks[i], IPEngineStages::Stage2ProgressMark(static_cast<int>(i)));
        EXPECT_GE(marks[i], 0.0);
        EXPECT_LE(marks[i], 1.0);
        if (i > 0) {
            EXPECT_GE(marks[i], marks[i - 1]);
        }
    }
    EXPECT_DOUBLE_EQ(IPEngineStages::Stage2ProgressMark(14), 1.0);
    // The parsed camera data reads from these bytes in place, so a stage that wrote to them would
    // alter the calibration for later runs.
    EXPECT_EQ(f.camBytes, camBefore);
    for (double v : f.request.m_adAutoSettings)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(f.request.m_dRetinex));
    for (double v : f.request.m_adOutputNeutral)
        EXPECT_TRUE(std::isfinite(v));
    // The buffer was filled with zeros, so one sample that differs proves the stage wrote to it.
    EXPECT_NE(f.rtnx, std::vector<int16_t>(f.rtnx.size(), 0));
}

// Compares a run with one skip flag set against a run with no flag. The expected list is the
// baseline minus one step, so a flag that also stopped a neighbouring step would fail.
TEST_F(Stage2Test, EachSkipFlagSwitchesOffItsStep)
{
    struct Case {
        uint32_t flag;
        int step;
    };
    // Flag order and step order are not the same: 0x200000 belongs to step 9 and the higher
    // 0x400000 to step 8.
    const Case cases[] = {{0x200, 1},   {0x800, 3},   {0x4000, 4},   {0x8000, 5},
                          {0x10000, 6}, {0x40000, 7}, {0x200000, 9}, {0x400000, 8}};
    // Each call builds a new fixture, since the flags sit in the camera bytes and the image is
    // changed in place by a run.
    auto ranSteps = [](uint32_t flags) {
        Stage2Fixture f(96, 72, [&](FCamdataBuilder& b) {
            WithRedSharpen(b);
            b.AddUInt32("SkipStepFlags", flags);
        });
        std::vector<int> ran;
        f.request.m_StepObserver = [&](int step, bool didRun) {
            if (didRun)
                ran.push_back(step);
        };
        EXPECT_EQ(IPEngineStages::ProcessStage2(&f.request, 1), kCompleted);
        return ran;
    };
    const std::vector<int> all = ranSteps(0);
    for (const Case& c : cases) {
        std::vector<int> expected = all;
        expected.erase(std::remove(expected.begin(), expected.end(), c.step), expected.end());
        EXPECT_EQ(ranSteps(c.flag), expected) << std::hex << c.flag;
    }
}

// Every observable output of a stage-2 run.
struct Outputs {
    std::vector<int16_t> image, preMat, rtnx;
    // Compared with plain ==, without tolerance. A NaN in either snapshot makes the two unequal,
    // even if both hold it in the same place.
    std::vector<double> results;
    bool operator==(const Outputs&) const = default;
};

// Copies the buffers, so the snapshot stays valid after the fixture is gone. The scratch buffer is
// left out, because its contents are working data and not a result.
Outputs Collect(const Stage2Fixture& f)
{
    Outputs o{f.image, f.preMat, f.rtnx, {}};
    const FIPERequestStage2& r = f.request;
    o.results.assign(std::begin(r.m_adAutoSettings), std::end(r.m_adAutoSettings));
    o.results.push_back(r.m_dRetinex);
    o.results.insert(o.results.end(), std::begin(r.m_adOutputNeutral), std::end(r.m_adOutputNeutral));
    return o;
}

TEST_F(Stage2Test, CancelledAtEveryStepThenContinuedEqualsOneRun)
{
    // "Auto" also measures the white balance from the image, which a continued request
    // must not measure again.
    auto make = [] {
        auto f = std::make_unique<Stage2Fixture>(96, 72, [](FCamdataBuilder& b) {
            WithRedSharpen(b);
            b.AddFloat("LinLUT_ReductionFactor", 0.9f);
        });
        f->request.m_usWhiteBalance = "Auto";
        return f;
    };
    auto once = make();
    ASSERT_EQ(IPEngineStages::ProcessStage2(&once->request, 1), kCompleted);
    const Outputs expected = Collect(*once);

    // The last round cancels after step 12, so at least one step always remains to be left undone.
    // A cancel after step 13 would have nothing left to stop.
    for (int cancelAfter = 0; cancelAfter < 13; ++cancelAfter) {
        auto f = make();
        // The observer is called from within the run, so the cancel lands at the same place each
        // time and does not depend on timing.
        f->request.m_StepObserver = [&](int step, bool) {
            if (step == cancelAfter)
                f->request.m_Async.RequestCancel();
        };
        ASSERT_EQ(IPEngineStages::ProcessStage2(&f->request, 1), kCancelled) << cancelAfter;
        const double at = f->request.m_Async.GetProgress();
        EXPECT_LT(at, 1.0);
        // Continued with the same record: resume state and carried values.
        f->request.m_StepObserver = nullptr;
        // The flag stays set after a cancelled run and would stop the continued one as well. The
        // observer is removed for the same reason, as it could raise the flag again.
        f->request.m_Async.m_bCancel.store(0);
        // The continued part runs on three threads while the reference used one, so this also
        // shows that a resume does not depend on the thread count.
        ASSERT_EQ(IPEngineStages::ProcessStage2(&f->request, 3), kCompleted) << cancelAfter;
        EXPECT_TRUE(Collect(*f) == expected) << "cancelled after step " << cancelAfter;
    }
}

TEST_F(Stage2Test, BadInputsEndInErrors)
{
    FIPEngine2 engine;
    // Posts the request and ticks the engine until the request is final. Through the engine a
    // failure ends as a code and a text in the request, whereas a direct ProcessStage2 call
    // throws, as the tiny-image test shows.
    auto run = [&](FIPERequest& r) {
        engine.Request(&r);
        EXPECT_TRUE(TickUntil([&] { return r.m_Async.IsFinal(); }, [&] { engine.Idle(); }));
        return std::string(r.m_Async.m_usErrorText.GetNarrow());
    };
    {
        Stage2Fixture f(96, 72, NoStage2Keys);
        const std::vector<int16_t> before = f.image;
        // Three rows are not what a 96 x 72 image needs. The size is checked before any pixel is
        // changed, which the comparison with the saved image confirms.
        FPixmap48SRGB small(f.scratch.data(), 96, 3, 0);
        f.request.m_pTempData = &small;
        EXPECT_EQ(run(f.request), "FIPEngine2::priProcessStage2 temporary buffer is the wrong size");
        EXPECT_EQ(f.request.m_Async.GetErrorCode(), kErrInvalid);
        EXPECT_EQ(f.image, before);
    }
    struct Case {
        uint32_t flags;
        std::string text;
    };
    // Both cases use the same 32 x 2 image. Despeckle objects to it first, and only when that step
    // is skipped does the run get as far as retinexing, which has its own size check.
    for (const Case& c : {Case{0, "Despeckle: input image too small"},
                          Case{kSkipDespeckle, "Retinexing: input image too small"}}) {
        Stage2Fixture f(32, 2, [&](FCamdataBuilder& b) { b.AddUInt32("SkipStepFlags", c.flags); });
        // Searches for the text instead of comparing the whole message, so anything placed around
        // it does not matter.
        EXPECT_NE(run(f.request).find(c.text), std::string::npos)
            << f.request.m_Async.m_usErrorText.GetNarrow();
        EXPECT_EQ(f.request.m_Async.GetErrorCode(), kErrException);
    }
    {
        // Calibration values that are not numbers, or keys of the wrong shape, never reach
        // the image: the stage completes with finite results.
        const float nan = std::nanf("");
        Stage2Fixture f(96, 72, [&](FCamdataBuilder& b) {
            b.AddFloatRGB("ChromaDQ", nan, nan, nan);
            b.AddFloat("SpatialDQ", nan);
            b.AddFloatRGB("ColorDQCamRGB", nan, 1, 1);
            b.AddFloatRGB("DarkGainFactor", nan, nan, nan);
            b.AddFloat("RowCorrectionGain", nan);
            // Keys of the wrong shape or type read as absent.
            b.AddFloats("CamToXYZ", {3, 2}, std::vector<float>(6, 1.0f));
            b.AddFloats("SpatialGain", {2, 2}, std::vector<float>(4, 2.0f));
            b.AddFloats("BadPixels", {2}, {1.0f, 2.0f});
            // Stored as a signed integer, where the other tests write this key unsigned. This is
            // the wrong-type case.
            b.AddInt32("SkipStepFlags", 0x4000);
        });
        run(f.request);
        EXPECT_EQ(f.request.m_Async.GetState(), kCompleted) << f.request.m_Async.m_usErrorText.GetNarrow();
        for (double v : f.request.m_adAutoSettings)
            EXPECT_TRUE(std::isfinite(v));
    }
}

// Covers three things: how a dump name is derived from the base path, which files a run leaves
// behind, and how samples are encoded in the file.
TEST_F(Stage2Test, DebugDumpFiles)
{
    FWideString path;
    // The extension is cut off and the step name joined on with a hyphen. The name DoNotDump
    // yields false, which callers take as no file to write.
    EXPECT_TRUE(IPEngineStages::MakeDumpPath("SharpenRed", FWideString("disk:///x/IMG0001.q7f"), path));
    EXPECT_EQ(path, "disk:///x/IMG0001-SharpenRed.tif");
    EXPECT_FALSE(IPEngineStages::MakeDumpPath("DoNotDump", FWideString("disk:///x/IMG0001.q7f"), path));

    rawtest::EnsureDiskStorageClass();
    rawtest::RawTestFolder folder;
    const char* names[] = {"Linearized",      "CorrectionProcess",   "ReplaceBadPixels",
                           "SharpenRed",      "NeutralizeHighlight", "Despeckle1",
                           "ChromaBlurSmall", "ChromaBlur1",         "ColorTransform"};
    // The run without dumps has to come first. Both passes share one folder, so files left by a
    // dumping run would make the absence check fail.
    for (bool dump : {false, true}) {
        Stage2Fixture f(64, 48, WithRedSharpen);
        f.request.m_bDumpStages = dump ? 1 : 0;
        f.request.m_usDumpBase = folder.URL("IMG0001.q7f");
        ASSERT_EQ(IPEngineStages::ProcessStage2(&f.request, 1), kCompleted);
        for (const char* name : names)
            EXPECT_EQ(folder.Exists(std::string("IMG0001-") + name + ".tif"), dump) << name;
        EXPECT_FALSE(folder.Exists("IMG0001-DoNotDump.tif"));
    }

    // Values are written offset by 32768, so the signed range fills the unsigned one.
    std::vector<int16_t> pixel = {-32768, 0, 32767};
    FPixmap48SRGB one(pixel.data(), 1, 1, 0);
    IPEngineStages::DumpImage(one, folder.URL("one.tif"));
    const rawtest::Bytes bytes = folder.Read("one.tif");
    // A TIFF may store its samples in either byte order, so both patterns are accepted. Searching
    // the whole file keeps the check independent of where the pixel data begins.
    const std::vector<uint8_t> little = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF};
    const std::vector<uint8_t> big = {0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF};
    const bool found = std::search(bytes.begin(), bytes.end(), little.begin(), little.end()) != bytes.end() ||
                       std::search(bytes.begin(), bytes.end(), big.begin(), big.end()) != bytes.end();
    EXPECT_TRUE(found);
}

} // namespace

namespace
{

// Repeats the automatic measurement on the finished image and expects the very same doubles. The
// three cases then differ in which output neutral is reported and whether the saturation result is
// kept.
TEST_F(Stage2Test, ResultsAndOutputNeutral)
{
    struct Case {
        const char* name;
        std::function<void(FCamdataBuilder&)> keys;
        bool inputNeutral;
        bool presetNeutral; // the output neutral is the measured one, else (1, 1, 1)
        // With these keys the saturation result must be 0 and the output neutral (1, 1, 1).
        bool cl7;
    };
    const std::vector<Case> cases = {
        {"preset", NoStage2Keys, false, true, false},
        {"input neutral", NoStage2Keys, true, false, false},
        {"cl7",
         [](FCamdataBuilder& b) {
             // Each list maps a white balance name to the name of another key, here the matrix
             // CC_Day and the gains G_Day. Those keys must exist under exactly these names for the
             // lookup to lead anywhere.
             b.AddPropertyList("CL7_WhiteBalanceColorCorrections", {{"Daylight", "CC_Day"}});
             b.AddPropertyList("CL7_WhiteBalanceGains", {{"Daylight", "G_Day"}});
             b.AddFloats("CC_Day", {3, 3}, {0.4f, 0.35f, 0.18f, 0.21f, 0.72f, 0.07f, 0.02f, 0.12f, 0.95f});
             b.AddFloatRGB("G_Day", 1.2f, 1, 1.1f);
         },
         false, false, true},
    };
    for (const Case& c : cases) {
        Stage2Fixture f(96, 72, c.keys);
        if (c.inputNeutral) {
            f.request.m_adInputNeutral[0] = 0.9;
            f.request.m_adInputNeutral[1] = 1.0;
            f.request.m_adInputNeutral[2] = 0.8;
        }
        ASSERT_EQ(IPEngineStages::ProcessStage2(&f.request, 1), kCompleted) << c.name;
        // The same measurement made here on the final image, in the function's own order.
        double exposure, contrast, shadow, highlight, saturation;
        FDoubleRGB gains;
        // The stage works in place, so imagePixmap now holds the final image. The retinex value
        // comes from the request because the measurement needs the one the stage used.
        CalculateAutoAdjustSettings(*f.imagePixmap, *FGlobalLUTsClass::GetCubeRootLUT(),
                                    *FGlobalLUTsClass::GetCubeLUT(), f.request.m_dRetinex, exposure, contrast,
                                    shadow, highlight, saturation, gains);
        const double* r = f.request.m_adAutoSettings;
        // The array order differs from the argument order of the function: shadow sits at index 1
        // and contrast at index 2, while the call returns contrast first.
        EXPECT_EQ(r[0], exposure) << c.name;
        EXPECT_EQ(r[1], shadow) << c.name;
        EXPECT_EQ(r[2], contrast) << c.name;
        EXPECT_EQ(r[3], highlight) << c.name;
        EXPECT_EQ(r[4], c.cl7 ? 0.0 : saturation) << c.name;
        const FDoubleRGB expected = c.presetNeutral ? gains : FDoubleRGB(1, 1, 1);
        EXPECT_EQ(f.request.m_adOutputNeutral[0], expected.r) << c.name;
        EXPECT_EQ(f.request.m_adOutputNeutral[2], expected.b) << c.name;
    }
}

} // namespace

namespace
{

// The user-interface side cancels while the worker develops, then posts the same record
// again: the result equals one uninterrupted run.
TEST_F(Stage2Test, CancelFromTheOtherThreadThenContinue)
{
    auto once = std::make_unique<Stage2Fixture>(128, 96, WithRedSharpen);
    ASSERT_EQ(IPEngineStages::ProcessStage2(&once->request, 1), kCompleted);
    const Outputs expected = Collect(*once);

    FIPEngine2 engine;
    auto f = std::make_unique<Stage2Fixture>(128, 96, WithRedSharpen);
    engine.Request(&f->request);
    // Raised straight after posting, so the worker may not have started, may be half way or may
    // already be done. Both final states are therefore accepted.
    f->request.m_Async.RequestCancel();
    ASSERT_TRUE(TickUntil([&] { return f->request.m_Async.IsFinal(); }, [&] { engine.Idle(); }));
    const int first = f->request.m_Async.GetState();
    EXPECT_TRUE(first == kCancelled || first == kCompleted) << first;
    int posts = 1;
    // Nothing raises the flag again after it is cleared, so one more post should be enough. The
    // limit of 20 only keeps a failure from looping forever.
    while (f->request.m_Async.GetState() == kCancelled && posts < 20) {
        f->request.m_Async.m_bCancel.store(0);
        engine.Request(&f->request);
        ++posts;
        ASSERT_TRUE(TickUntil([&] { return f->request.m_Async.IsFinal(); }, [&] { engine.Idle(); }));
    }
    EXPECT_EQ(f->request.m_Async.GetState(), kCompleted);
    EXPECT_TRUE(Collect(*f) == expected);
}

// The working storage a worker keeps from image to image: a run after a larger and a smaller
// image equals a run on a thread that never developed anything, at any thread count.
TEST_F(Stage2Test, KeptWorkingStorageGivesTheResultsOfFreshStorage)
{
    Outputs fresh;
    // A new thread starts without any kept storage, which makes its result the reference.
    std::thread([&] {
        auto f = std::make_unique<Stage2Fixture>(128, 96, WithRedSharpen);
        ASSERT_EQ(IPEngineStages::ProcessStage2(&f->request, 1), kCompleted);
        fresh = Collect(*f);
    }).join();
    // An ASSERT inside the lambda only leaves the lambda, so the test would go on with an empty
    // snapshot. This check stops it in that case.
    ASSERT_FALSE(fresh.image.empty());
    for (int threads : {1, 3}) {
        // First a larger image than 128 x 96, then a smaller one, so the kept storage has both
        // grown and been used in part before the comparison.
        for (const auto& [w, h] : {std::pair{200, 150}, std::pair{96, 72}}) {
            Stage2Fixture other(w, h, WithRedSharpen);
            ASSERT_EQ(IPEngineStages::ProcessStage2(&other.request, threads), kCompleted);
        }
        auto f = std::make_unique<Stage2Fixture>(128, 96, WithRedSharpen);
        ASSERT_EQ(IPEngineStages::ProcessStage2(&f->request, threads), kCompleted);
        EXPECT_TRUE(Collect(*f) == fresh) << threads << " threads";
    }
}

// A development cancelled while its noise filter runs on the bands leaves the worker's kept
// tables and the page store fit for the next: that development, and the cancelled one
// continued, give the bits of fresh runs. Cancels land at several points of the filter.
TEST_F(Stage2Test, CancelledInTheNoiseFilterLeavesTheNextDevelopmentAsFresh)
{
    Outputs freshA, freshB;
    // The references come from a thread of their own, in which no run is cancelled.
    std::thread([&] {
        Stage2Fixture a(256, 180, WithRedSharpen), b(160, 120, WithRedSharpen);
        ASSERT_EQ(IPEngineStages::ProcessStage2(&a.request, 4), kCompleted);
        ASSERT_EQ(IPEngineStages::ProcessStage2(&b.request, 4), kCompleted);
        freshA = Collect(a);
        freshB = Collect(b);
    }).join();
    ASSERT_FALSE(freshB.image.empty());
    // All rounds share this one thread, so whatever a cancelled run leaves in the kept tables is
    // still there for the runs after it.
    std::thread([&] {
        for (int delayMicroseconds : {0, 100, 300, 700, 1500, 3000}) {
            auto a = std::make_unique<Stage2Fixture>(256, 180, WithRedSharpen);
            std::thread canceller;
            a->request.m_StepObserver = [&](int step, bool) {
                // The report of step 7 comes just before the noise filter begins, so the delay
                // counts from about there.
                if (step == 7)
                    canceller = std::thread([&, delayMicroseconds] {
                        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
                        a->request.m_Async.RequestCancel();
                    });
            };
            const int state = IPEngineStages::ProcessStage2(&a->request, 4);
            // Needed before anything else touches the request. A cancel arriving late would
            // otherwise hit the continued run after its flag was cleared, and destroying an
            // unjoined thread ends the program.
            canceller.join();
            EXPECT_TRUE(state == kCancelled || state == kCompleted) << state;
            // Runs between the cancel and the continuation, so the continued run cannot rely on
            // tables left from its own first part.
            Stage2Fixture b(160, 120, WithRedSharpen);
            ASSERT_EQ(IPEngineStages::ProcessStage2(&b.request, 4), kCompleted);
            EXPECT_TRUE(Collect(b) == freshB) << "after a cancel " << delayMicroseconds << " us into step 8";
            // If step 7 were reported again, the old observer would start a second thread that
            // nobody joins.
            a->request.m_StepObserver = nullptr;
            a->request.m_Async.m_bCancel.store(0);
            // If the cancel came too late, this call gets a record that is already complete and
            // must still leave the same outputs.
            ASSERT_EQ(IPEngineStages::ProcessStage2(&a->request, 4), kCompleted);
            EXPECT_TRUE(Collect(*a) == freshA) << "continued after " << delayMicroseconds << " us";
        }
    }).join();
}

} // namespace

namespace
{

// Hashes the samples as raw bytes, xor first and then multiply, with unsigned wraparound. The
// pinned digests depend on the start value, the multiplier and the byte order of the machine, so
// changing any of these invalidates all of them.
uint64_t Fnv1a(const std::vector<int16_t>& samples)
{
    uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    for (size_t i = 0; i < samples.size() * sizeof(int16_t); ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// Digests of the image after every step, taken on one thread before the steps were
// scheduled in bands: any schedule at any thread count must give these bits.
TEST_F(Stage2Test, EveryStepPinnedToTheBitAtEveryThreadCount)
{
    // Equal neighbours are expected: step 1 leaves the image as step 0 did, and nothing after step
    // 9 changes it. A change in a single entry points to the first step whose result moved.
    const uint64_t pinned[14] = {0x03ed048b45fc3294ull, 0x03ed048b45fc3294ull, 0xbe486bb72c3203abull,
                                 0xaf6810dee050edc9ull, 0x07b674500b609d39ull, 0x38d09b0a43ad93e1ull,
                                 0x6ad220b928518c1cull, 0xfc72ee7f09f08941ull, 0x6272899fb2658869ull,
                                 0x4aa10f89430a1209ull, 0x4aa10f89430a1209ull, 0x4aa10f89430a1209ull,
                                 0x4aa10f89430a1209ull, 0x4aa10f89430a1209ull};
    for (int threads : {1, 2, 3, 8, 13}) {
        // None of the thread counts above one divides 203 rows evenly, so the work cannot be
        // shared out in equal parts.
        Stage2Fixture f(301, 203, WithRedSharpen);
        // Starts at zero, so a step that is never reported fails against its pinned value.
        std::vector<uint64_t> digests(14, 0);
        f.request.m_StepObserver = [&](int step, bool) {
            digests[static_cast<size_t>(step)] = Fnv1a(f.image);
        };
        ASSERT_EQ(IPEngineStages::ProcessStage2(&f.request, threads), kCompleted);
        for (int step = 0; step < 14; ++step) {
            EXPECT_EQ(digests[static_cast<size_t>(step)], pinned[step])
                << "step " << step << ", " << threads << " threads";
        }
    }
}

} // namespace

namespace
{

// The smallest, the widest and a tall image: at many threads (bands of no or one row, halos
// beyond both edges, several bands a thread) the outcome is the one thread's, error or image.
TEST_F(Stage2Test, TinyAndVeryWideImagesEndAsOnOneThread)
{
    // Turns a return code, a status error or an exception into one string, so that failing sizes
    // can be compared just like successful ones.
    auto run = [](int w, int h, int threads, Outputs& out) {
        auto f = std::make_unique<Stage2Fixture>(w, h, WithRedSharpen);
        std::string outcome;
        try {
            outcome = std::to_string(IPEngineStages::ProcessStage2(&f->request, threads));
        } catch (const IPEngineStages::FIPEStatusError& e) {
            outcome = "status " + std::to_string(e.m_iCode) + " " + e.m_pText;
        } catch (const FException& e) {
            outcome = e.GetMessage();
        }
        // Collected after a failure too. An image that was partly processed before the error must
        // hold the same samples at any thread count.
        out = Collect(*f);
        return outcome;
    };
    for (const auto& [w, h] :
         {std::pair{1, 1}, std::pair{2, 3}, std::pair{7, 1}, std::pair{65000, 3}, std::pair{65000, 11},
          // Tall enough for several bands a thread in every banded step.
          std::pair{96, 2600}}) {
        Outputs one, many;
        const std::string first = run(w, h, 1, one);
        EXPECT_EQ(run(w, h, 8, many), first) << w << "x" << h;
        EXPECT_TRUE(many == one) << w << "x" << h << ": " << first;
    }
}

} // namespace
