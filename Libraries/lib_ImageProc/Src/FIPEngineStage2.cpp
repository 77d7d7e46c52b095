/*
 * Develops a 48-bit RGB image in place through fourteen numbered steps, from row and gain
 * correction through the noise filter to the retinex plane and the automatic settings.
 * ProcessStage2 checks the request, derives one set of parameters for the call and runs the steps
 * in order, keeping its place in the request's resume state so that a cancelled request goes on
 * where it stopped. Argument builders turn camera data and parameters into plain numbers, which
 * the step functions hand to the pixel code. Steps also feed each other: the colour transform
 * shares the pre-matrix image with the noise filter, and the retinex result goes on to the
 * automatic settings.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "CalculateAutoAdjustSettings.h"
#include "ChromaBlur.h"
#include "CorrectBadPixels.h"
#include "CorrectRowSegments.h"
#include "Despeckle.h"
#include "EstimateFlare.h"
#include "FCamdata.h"
#include "FCamdataAccessors.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FGlobalLUTsClass.h"
#include "FIPERequest.h"
#include "FIPEStage2Calls.h"
#include "FIPEStage2Setup.h"
#include "FIPEngineStages.h"
#include "FIPMemoryBudget.h"
#include "FIPWorkerPool.h"
#include "FIRNoiseReduction.h"
#include "FImage.h"
#include "FPixelProc2.h"
#include "FPropList.h"
#include "FTiffLineWriter.h"
#include "NeighborizeOutliers.h"
#include "RedSharpenRow.h"
#include "Retinex.h"
#include "RunInRowBands.h"

namespace IPEngineStages
{

namespace
{

// Step numbers run from 0 to 13 and are stored in the resume state, so renumbering them would
// change where a cancelled request continues. Steps 10 and 13 do no work but keep their places in
// both tables below.
constexpr int kSteps = 14;
// Only the ratios count, since Stage2ProgressMark divides by the sum. The noise filter, step 8,
// weighs 10.0 of 20.84 and so moves the progress from about 0.324 to 0.804.
constexpr double kWeights[kSteps] = {1.502, 0.001, 0.255, 0.25,  0.584, 1.5,   2.214,
                                     0.453, 10.0,  1.709, 2.225, 0.075, 0.071, 0.001};
// Indexed by step; the image is dumped after the step, even if the step chose not to run. Both
// null and "DoNotDump" write no file: Dump stops at the first, MakeDumpPath at the second.
constexpr const char* kDumpNames[kSteps] = {"CorrectionProcess",
                                            "ReplaceBadPixels",
                                            "SharpenRed",
                                            "NeutralizeHighlight",
                                            "Despeckle1",
                                            "ChromaBlurSmall",
                                            "ChromaBlur1",
                                            "ColorTransform",
                                            "DoNotDump",
                                            "DoNotDump",
                                            "DoNotDump",
                                            "DoNotDump",
                                            nullptr,
                                            nullptr};

// Tables and small buffers the steps keep from one image to the next, per engine thread.
// The large working planes come from the page store, which keeps their pages mapped.
struct Stage2Scratch {
    // One offset per image row, cleared and refilled by each StepCorrection. The row transform
    // reads it through a raw pointer, so it must not be resized until that call returns.
    std::vector<FDoubleRGB> rowOffsets;
    // Cell-by-cell product of the spatial and shading gains, three floats per cell; used only when
    // the camera data has both tables.
    std::vector<float> gainProduct;
    FIRScratch noiseFilter;
    FRetinexScratch retinex;
};

Stage2Scratch& Scratch()
{
    // Being thread-local, the buffers need no lock. A row worker calling Scratch() would get a
    // different, empty set, so a step takes its reference on the engine thread and passes that on.
    thread_local Stage2Scratch scratch;
    return scratch;
}

// A coring or filter table of zero amplitude: values pass unchanged. Used where the
// calibration gives no positive amplitude, which the shared tanh tables refuse.
const FColorLUT& ZeroTable()
{
    // Built once, on first use; the language makes that initialisation safe when several threads
    // arrive together.
    static const FColorLUT table(512);
    return table;
}

const FColorLUT& TanhOrZero(const FDoubleRGB& amplitude)
{
    // One unusable channel sends all three to the zero table: an amplitude of (4, 4, 0) filters
    // nothing, not even red and green. The finite test is there for infinity, which would pass the
    // comparison with zero.
    const bool usable = std::isfinite(amplitude.r) && std::isfinite(amplitude.g) &&
                        std::isfinite(amplitude.b) && amplitude.r > 0.0 && amplitude.g > 0.0 &&
                        amplitude.b > 0.0;
    return usable ? *FGlobalLUTsClass::GetTanhLUTs(amplitude, FDoubleRGB(0.8, 0.8, 0.8)) : ZeroTable();
}

FDoubleRGB Times(const FDoubleRGB& a, const FDoubleRGB& b)
{
    return {a.r * b.r, a.g * b.g, a.b * b.b};
}

FDoubleRGB Scale(const FDoubleRGB& a, double s)
{
    return {a.r * s, a.g * s, a.b * s};
}

int Trunc(double v)
{
    return std::isfinite(v) ? static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
}

uint32_t ChromaSumShift(const FCamdata& cam)
{
    bool found = false;
    // The found flag separates a stored 0, which is used as it is, from a missing entry, which
    // becomes 3.
    const uint16_t v = GetCamdataUShort("ChromaSumShift", cam, &found);
    return found ? v : 3u;
}

// What every step works on, for the length of one ProcessStage2 call. It holds references to the
// request, its camera data and the caller's local parameters, so it must not outlive that call.
struct Stage2Context {
    FIPERequestStage2& request;
    const FCamdata& cam;
    FStage2Params& p;
    FPixmap48SRGB& image;
    int threads;
};

void StepCorrection(Stage2Context& c)
{
    // The flare and the row offsets are both measured before TransformImageFixed applies them
    // together with the gains. The step has no cancel point inside, so the image is never left
    // half corrected by a cancelled request.
    const FCamdata& cam = c.cam;
    FStage2Params& p = c.p;
    const int rows = c.image.GetRows();
    const int cols = c.image.GetCols();
    FDoubleRGB flare;
    EstimateFlare(flare, c.image, Stage2Setup::CamFloatRGB("FlareFactor", cam, FDoubleRGB(0, 0, 0)),
                  c.threads);
    const FStage2ColumnFilters filters = Stage2ColumnFilters(p, cam);
    const FDoubleRGB cf = filters.filter;

    // The gains are the engine's own table: the camera data stays as it was read.
    std::unique_ptr<FCamdataGainTable> spatial(GetCamdataGainTable("SpatialGain", cam));
    std::unique_ptr<FCamdataGainTable> shading(GetCamdataGainTable("Shading", cam));
    FCamdataGainTable product;
    // Without a shading table the spatial gains are used alone; without a spatial table the
    // pointer stays null, even if shading exists.
    const FCamdataGainTable* gains = spatial.get();
    if (spatial && shading) {
        // The product pairs cells by index, so tables of different shape would read past the
        // smaller one or multiply gains of unrelated places.
        Check(spatial->m_iColumns == shading->m_iColumns, __LINE__, "uiSpatialGainCols == uiShadingCols");
        Check(spatial->m_iRows == shading->m_iRows, __LINE__, "uiSpatialGainRows == uiShadingRows");
        // Each factor is widened before multiplying, so the count is not computed in int.
        const size_t n = 3 * static_cast<size_t>(spatial->m_iColumns) * static_cast<size_t>(spatial->m_iRows);
        std::vector<float>& buffer = Scratch().gainProduct;
        buffer.resize(n);
        for (size_t i = 0; i < n; ++i)
            buffer[i] = spatial->m_pData[i] * shading->m_pData[i];
        product = {buffer.data(), spatial->m_iColumns, spatial->m_iRows};
        gains = &product;
    }

    double rg = Stage2Setup::CamFloat("RowCorrectionGain", cam);
    double rs = Stage2Setup::CamFloat("RowCorrectionScale", cam);
    // A scale of 0, or the pair of scale 12 and gain near 0.8, is replaced by the built-in pair
    // for the mode; any other pair is kept, such as 12 with 0.85. The gain is compared with a
    // tolerance because 0.8 has no exact binary form.
    if (rs == 0.0 || (rs == 12.0 && std::fabs(rg - 0.8) < 0.01)) {
        rg = p.m_bRowOffsetMode ? 0.75 : 0.9;
        rs = p.m_bRowOffsetMode ? 13.0 : 22.0;
    }
    // Two column pairs, left and right. They stay zero when the camera data has no matrix and the
    // image has neither of the two known widths.
    int32_t range[4] = {0, 0, 0, 0};
    const uint32_t dims[2] = {2, 2};
    if (const FCamdataMatrix* m = cam.GetMatrix("DarkShieldColRange", kCamdataUInt32, 2, dims)) {
        const uint32_t* v = m->GetData<uint32_t>();
        // Capped at the largest int32_t, so that a huge unsigned value cannot turn into a negative
        // column.
        for (int i = 0; i < 4; ++i)
            range[i] = static_cast<int32_t>(std::min<uint32_t>(v[i], 0x7FFFFFFF));
    } else {
        // For images 2304 columns wide; the narrow set is the same columns halved for 1152, for
        // example 2292 to 1146.
        static constexpr int32_t kWide[4] = {6, 14, 2292, 2300};
        static constexpr int32_t kNarrow[4] = {3, 7, 1146, 1150};
        if (cols == 2304)
            std::copy_n(kWide, 4, range);
        else if (cols == 1152)
            std::copy_n(kNarrow, 4, range);
        DebugTrace("Camdata dark shield '%s' not found.\n", "DarkShieldColRange");
    }
    std::vector<FDoubleRGB>& offsets = Scratch().rowOffsets;
    offsets.assign(static_cast<size_t>(rows), FDoubleRGB());
    CorrectRowSegments(offsets.data(), c.image, static_cast<uint32_t>(rows), range[0], range[1], range[2],
                       range[3], cf, p.m_Drift, rg, rs, p.m_rActive, p.m_bRowOffsetMode, c.threads);
    if (p.m_bBulb)
        flare = FDoubleRGB(0, 0, 0);
    const double capacitance = Stage2Setup::CamFloat("SegmentCapacitance", cam);
    const double feedThrough = Stage2Setup::CamFloat("SegmentChargeFeedThrough", cam);

    // Holds raw pointers into the offsets and the gain table, whose owners above must stay alive
    // until TransformImageFixed returns.
    FRowTransformSettings settings;
    settings.columnFilter = cf;
    settings.columnFilterSquare = filters.square;
    settings.segmentCapacitance = FDoubleRGB(capacitance, capacitance, capacitance);
    settings.segmentFeedThrough = FDoubleRGB(feedThrough, feedThrough, feedThrough);
    settings.segmentInterval = GetCamdataInt("SegmentBoundaryInterval", cam);
    settings.drift = p.m_Drift;
    settings.rowOffsets = offsets.data();
    settings.flare = flare;
    settings.poly = p.m_Post;
    // Skipping the spatial gain drops the shading with it, since the two were already multiplied
    // into one table.
    settings.gainTable = (p.m_uSkipFlags & kSkipSpatialGain) != 0 ? nullptr : gains;
    settings.gain = Scale(p.m_W, p.m_iIsoGain);
    TransformImageFixed(c.image, settings, c.threads);
}

bool StepBadPixels(Stage2Context& c)
{
    // Returning false tells the step observer that nothing ran. An empty selection further down
    // still counts as a run.
    if ((c.p.m_uSkipFlags & kSkipBadPixels) != 0)
        return false;
    uint32_t count = 0;
    const uint32_t* list = GetCamdataUIntArray("BadPixels", c.cam, count);
    if (list == nullptr)
        return false;
    uint32_t badnessCount = 0;
    const uint8_t* badness = GetCamdataByteArray("BPBadness", c.cam, badnessCount);
    // Without badness values every listed pixel is corrected; with them the list is narrowed to
    // what passes a threshold that depends on the exposure time.
    std::vector<uint32_t> kept(list, list + count);
    if (badness != nullptr) {
        Check(count == badnessCount, __LINE__, "uiBPCount == uiBPBadnessCount");
        uint32_t levelCount = 0, timeCount = 0;
        const uint32_t* levels = GetCamdataUIntArray("BadPixThreshLevels", c.cam, levelCount);
        const float* times = GetCamdataFloatArray("BadPixThreshTimes", c.cam, timeCount);
        // Scales the stored shutter value by a millionth, so 20000 becomes 0.02.
        const float seconds = static_cast<float>(Stage2Setup::CamFloat("CaptureShutter", c.cam) * 0.000001);
        const uint8_t threshold = CalculateBadPixelThreshold(seconds, levels, levelCount, times, timeCount);
        kept = SelectBadPixels(list, count, badness, badnessCount, threshold);
    }
    // The negated left and top of the keep rectangle: a left edge of -8 gives 8. A positive edge
    // wraps round as unsigned arithmetic does, 8 giving 4294967288.
    const uint32_t origin[2] = {static_cast<uint32_t>(-c.p.m_rKeep.left),
                                static_cast<uint32_t>(-c.p.m_rKeep.top)};
    CorrectBadPixels(c.image, kept.data(), static_cast<uint32_t>(kept.size()), origin);
    return true;
}

bool StepRedSharpen(Stage2Context& c)
{
    // Truncated before it is doubled, so the amount is always even: 1.9 gives 2, and 0.9 gives 0,
    // which skips the step.
    const int amount = 2 * Trunc(Stage2Setup::CamFloat("RedSharpen", c.cam));
    if (amount == 0 || c.p.m_bMonochrome)
        return false;
    int left = GetCamdataInt("RedLeftWeight", c.cam);
    int right = GetCamdataInt("RedRightWeight", c.cam);
    // Two zero weights count as not given, and the whole weight then goes to the left; a single
    // zero is kept as it is.
    if (left == 0 && right == 0) {
        left = 2048;
        right = 0;
    }
    RedSharpenImage(c.image, amount, left, right, c.threads);
    return true;
}

bool StepNeutralizeHighlight(Stage2Context& c)
{
    const FStage2Params& p = c.p;
    if (!(p.m_Saturation.g > 0) || p.m_bMonochrome || (p.m_uSkipFlags & kSkipNeutralizeHighlight) != 0)
        return false;
    // A copy, so the model-specific cuts below do not reach the shared parameters.
    FIntRGB s = p.m_Saturation;
    if (p.m_bMV3) {
        // Integer arithmetic, applied in sequence: a saturation of 9600 in each channel becomes
        // 9300, and red then drops by 9300 / 6 to 7750.
        s = {s.r - s.r / 32, s.g - s.g / 32, s.b - s.b / 32};
        s.r -= s.r / 6;
    } else if (p.m_bMV60) {
        // The limits on red and blue use the already lowered green. With 6400 in each channel all
        // become 6300 and red falls to 5513, below its cap of 5907; blue stays at 6300, under its
        // cap of 6693.
        s = {s.r - s.r / 64, s.g - s.g / 64, s.b - s.b / 64};
        s.r -= s.r / 8;
        s.r = std::min(s.r, s.g - s.g / 16);
        s.b = std::min(s.b, s.g + s.g / 16);
    }
    FIntRGB low, clip, chroma;
    NeighborizeThresholds(FDoubleRGB(1, 1, 1), s, low, clip, chroma);
    const int count = NeighborizeImage(c.image, p.m_bBulb, low, clip, chroma, c.threads);
    DebugTrace("----------> %d pixels neighborized.\n", count);
    return true;
}

bool StepDespeckle(Stage2Context& c)
{
    if ((c.p.m_uSkipFlags & kSkipDespeckle) != 0)
        return false;
    DespeckleImage(c.image, c.p.m_bDespecklePerChannel, c.threads);
    return true;
}

bool StepChromaSmall(Stage2Context& c)
{
    const FStage2ChromaArgs a = Stage2SmallChromaArgs(c.p, c.cam);
    if (!a.run)
        return false;
    BinomialChromaDQImage(c.image, TanhOrZero(a.amplitude), a.sumShift, c.threads);
    return true;
}

bool StepChroma(Stage2Context& c)
{
    const FStage2ChromaArgs a = Stage2ChromaArgs(c.p, c.cam);
    if (!a.run)
        return false;
    SpatialChromaDQImage(c.image, a.strength, TanhOrZero(a.amplitude), a.sumShift, c.threads);
    return true;
}

bool StepColorTransform(Stage2Context& c)
{
    // Applies the colour matrix with noise coring and removes the colour cast of the darkest
    // pixels. The size check comes before the row loop, so a pre-matrix image that is too small
    // throws while the working image is still untransformed.
    const FStage2Params& p = c.p;
    if ((p.m_uSkipFlags & kSkipColorTransform) != 0)
        return false;
    const FStage2ColorArgs a = Stage2ColorArgs(p, c.cam);
    const FColorMatrixFixed Q = a.matrix.ToFixed();
    const FDoubleRGB& q = a.noise;
    const FColorLUT& t = TanhOrZero(q);
    FIntRGB b;
    AverageDarkestPixels(b, c.image, q.r, q.g, q.b, 0, 0, 0, c.threads);
    // Takes the weighted grey part out of the dark level, leaving only its colour: (10, 20, 30)
    // has a shift of 80 / 4 = 20 and becomes (-10, 0, 10). The offsets therefore correct tint, not
    // overall brightness.
    const int32_t shift = (b.r + 2 * b.g + b.b) >> 2;
    b = {b.r - shift, b.g - shift, b.b - shift};
    // The pre-matrix rows go along only when the noise filter is enabled; StepFIR later reads the
    // same image.
    const bool pair = !p.m_bFIRDisabled && c.request.m_pStage2PreMatImage != nullptr;
    FPixmap48SRGB* preMat = c.request.m_pStage2PreMatImage;
    if (pair && (preMat->GetCols() < c.image.GetCols() || preMat->GetRows() < c.image.GetRows()))
        throw FExceptionPixelProc2("Stage 2: pre-matrix image smaller than the working image.");
    const int cols = c.image.GetCols();
    const FStage2ColorTransform transform(Q, t, b.r, b.g, b.b, -500, 24000);
    StartIPWorkerPool();
    // Each call touches only its own rows and shares the transform read-only, so the chunks need
    // no lock.
    RunRowChunks(c.image.GetRows(), c.threads, 16, [&](int first, int end) {
        for (int y = first; y < end; ++y)
            transform.Apply(c.image.GetRow(y), pair ? preMat->GetRow(y) : nullptr, cols);
    });
    return true;
}

// False when the request was cancelled before the filter changed the image: the step
// runs again whole when the request is continued.
bool StepFIR(Stage2Context& c, bool& ran)
{
    const FStage2FIRArgs a = Stage2FIRArgs(c.p, c.cam);
    // Set before any return, because the caller reports it to the observer. A filter that leaves
    // the image as it is still counts as having run; only a cancelled one makes the function
    // answer false.
    ran = a.run && c.request.m_pStage2PreMatImage != nullptr;
    if (!ran)
        return true;
    const FAsyncStatus& status = c.request.m_Async;
    const FIRResult result =
        FIRNoiseReduction(c.image, *c.request.m_pStage2PreMatImage, a.ref, a.edgeRef, a.imgEdgeRef,
                          a.locality, a.sigmoid, a.edgeScale, a.meanScale, a.exponent, a.m, a.g,
                          Scratch().noiseFilter, c.threads, [&status] { return status.IsCancelRequested(); });
    switch (result) {
    case FIRResult::kFiltered:
    case FIRResult::kLeftAsIs:
        return true;
    case FIRResult::kCancelled:
        return false;
    case FIRResult::kNoMemory:
        // An image left unfiltered would pass for a finished one.
        throw FIPEStatusError{kErrOutOfMemory, "Stage 2: not enough memory for the noise filter."};
    }
    return true;
}

bool StepChromaBlur(Stage2Context& c)
{
    const FStage2ChromaArgs a = Stage2ChromaBlurArgs(c.p, c.cam);
    if (!a.run)
        return false;
    ChromaBlurImage(c.image, 5.0, 5.0, 5.0, a.strength, TanhOrZero(a.amplitude), static_cast<int>(a.sumShift),
                    c.threads);
    return true;
}

void StepRetinex(Stage2Context& c)
{
    FPixmap48SRGB& image = c.image;
    FPixmap16SMono& rtnx = *c.request.m_pRtnxImage;
    const int cols = image.GetCols();
    const int rows = image.GetRows();
    if (cols < 3 || rows < 3)
        throw FExceptionPixelProc2("Retinexing: input image too small");
    // The active area, clipped to the image; an unusable one means the whole image.
    FRect a = c.p.m_rActive;
    // The copy is clipped, not the parameter. An area from -4 to 5000 on an image 2304 wide
    // becomes 0 to 2304.
    a.left = std::max(a.left, 0);
    a.top = std::max(a.top, 0);
    a.right = std::min(a.right, cols);
    a.bottom = std::min(a.bottom, rows);
    if (a.Width() < 3 || a.Height() < 3)
        a = FRect(0, 0, cols, rows);
    // The views start at the area's corner but keep the full images' strides, so moving down a row
    // stays in the same column of the full plane.
    const FPixmap48SRGB in(image.GetPixel(a.left, a.top), a.Width(), a.Height(), image.GetStride());
    FRetinexImage out(rtnx.GetPixel(a.left, a.top), a.Width(), a.Height(), rtnx.GetStride());
    const FAsyncStatus& status = c.request.m_Async;
    // Kept in the request, not in a local, because the automatic settings need it one step later,
    // possibly in a continued call.
    c.request.m_dRetinex =
        MultiScaleRetinex(in, out, c.p.m_dExposureSeconds, c.request.m_dAperture, Trunc(c.request.m_dISO),
                          Scratch().retinex, c.threads, [&status] { return status.IsCancelRequested(); });
    // Extends the plane above and below the area, but only in the area's own columns. It must come
    // before the sideways pass, which relies on these rows being filled.
    for (int x = a.left; x < a.right; ++x) {
        for (int y = 0; y < a.top; ++y)
            *rtnx.GetPixel(x, y) = *rtnx.GetPixel(x, a.top);
        for (int y = a.bottom; y < rows; ++y)
            *rtnx.GetPixel(x, y) = *rtnx.GetPixel(x, a.bottom - 1);
    }
    // Copies each row's edge values outwards, so a corner takes the area's corner value: with the
    // area starting at (2, 3), pixel (0, 0) gets the value of (2, 3) by way of (2, 0).
    for (int y = 0; y < rows; ++y) {
        int16_t* row = rtnx.GetRow(y);
        std::fill(row, row + a.left, row[a.left]);
        std::fill(row + a.right, row + cols, row[a.right - 1]);
    }
}

void StepAutoSettings(Stage2Context& c)
{
    double o[5] = {};
    FDoubleRGB neutral(0, 0, 0);
    CalculateAutoAdjustSettings(c.image, *FGlobalLUTsClass::GetCubeRootLUT(), *FGlobalLUTsClass::GetCubeLUT(),
                                c.request.m_dRetinex, o[0], o[1], o[2], o[3], o[4], neutral, c.threads);
    double* r = c.request.m_adAutoSettings;
    r[0] = o[0];
    // The second and third results change places between the calculation's order and the
    // request's.
    r[1] = o[2];
    r[2] = o[1];
    r[3] = o[3];
    r[4] = c.p.m_bCL7 ? 0.0 : o[4];
    // The calculated neutral is passed on only for a preset; otherwise the request gets 1 in each
    // channel, which is neutral as a factor.
    const FDoubleRGB out = c.p.m_bPreset ? neutral : FDoubleRGB(1, 1, 1);
    c.request.m_adOutputNeutral[0] = out.r;
    c.request.m_adOutputNeutral[1] = out.g;
    c.request.m_adOutputNeutral[2] = out.b;
}

// The chroma amplitude of steps 5, 6 and 9 before their own last factors.
FDoubleRGB ChromaAmplitude(const FStage2Params& p, const FCamdata& cam, int& spatial)
{
    // Truncated before and after scaling, and the first cut matters: 5.7 with a noise scale of 1.5
    // gives 5, then 7.5, then 7, where a single cut would give 8.
    spatial = Trunc(Trunc(Stage2Setup::CamFloat("SpatialDQ", cam)) * p.m_dNoiseScale);
    const FDoubleRGB q = Stage2Setup::CamFloatRGB("ChromaDQ", cam, FDoubleRGB(0, 0, 0));
    return Times(Scale(q, p.m_dNoiseScale), p.m_W);
}

double FIRValue(const FCamdata& cam, const char* key, double fallback)
{
    // A camera value of 0 counts as not given, so zero can never be chosen through the camera
    // data.
    const double v = Stage2Setup::CamFloat(key, cam);
    return v != 0.0 ? v : fallback;
}

} // namespace

FStage2ColumnFilters Stage2ColumnFilters(const FStage2Params& p, const FCamdata& cam)
{
    // The single value is the default for all three channels when there is no per-channel entry.
    const double all = Stage2Setup::CamFloat("ColumnFilter", cam);
    FDoubleRGB cf = Stage2Setup::CamFloatRGB("ColumnFilterRGB", cam, FDoubleRGB(all, all, all));
    // Lowers green only where it equals red, as it does when the single value filled all channels:
    // 0.5 becomes 0.47. It has to precede the square filter, whose default is this adjusted value.
    if (p.m_bMV60 && cf.g == cf.r)
        cf.g *= 0.94;
    // Read whether or not the frames are accumulated; only the default differs.
    const FDoubleRGB square =
        Stage2Setup::CamFloatRGB("ColumnFilterSquareRGB", cam, p.m_bBulb ? FDoubleRGB(0, 0, 0) : cf);
    return {cf, square};
}

FStage2ChromaArgs Stage2SmallChromaArgs(const FStage2Params& p, const FCamdata& cam)
{
    FStage2ChromaArgs a;
    const int cb = Trunc(Stage2Setup::CamFloat("ChromaBlur", cam));
    // Unlike the two later chroma steps this one also runs for monochrome, with the amplitude
    // doubled below.
    a.run = cb != 0 && (p.m_uSkipFlags & kSkipChromaSmall) == 0;
    a.sumShift = ChromaSumShift(cam);
    int spatial = 0;
    FDoubleRGB q = ChromaAmplitude(p, cam, spatial);
    if (p.m_bMonochrome)
        q = Scale(q, 2.0);
    q = Scale(q, p.m_iIsoGain * 2.0);
    // All channels share the mean, so (2, 4, 6) gives 4 for each. One zero channel therefore does
    // not by itself push TanhOrZero to the zero table.
    const double m = (q.r + q.g + q.b) / 3.0;
    a.amplitude = FDoubleRGB(m, m, m);
    return a;
}

FStage2ChromaArgs Stage2ChromaArgs(const FStage2Params& p, const FCamdata& cam)
{
    FStage2ChromaArgs a;
    const int cb = Trunc(Stage2Setup::CamFloat("ChromaBlur", cam));
    a.run = cb != 0 && !p.m_bMonochrome && (p.m_uSkipFlags & kSkipChroma) == 0;
    a.sumShift = ChromaSumShift(cam);
    int spatial = 0;
    const FDoubleRGB q = Scale(ChromaAmplitude(p, cam, spatial), p.m_iIsoGain);
    const double m = (q.r + q.g + q.b) / 3.0;
    a.amplitude = FDoubleRGB(m, m, m);
    // The gain counts in whole tenths: a gain of 2 with a spatial value of 7 gives 20 * 7 = 140.
    a.strength = Trunc(p.m_iIsoGain * 10.0) * spatial;
    return a;
}

FStage2ChromaArgs Stage2ChromaBlurArgs(const FStage2Params& p, const FCamdata& cam)
{
    FStage2ChromaArgs a;
    const int cb = Trunc(Stage2Setup::CamFloat("ChromaBlur", cam));
    // Needs a blur value of at least 101 after truncation, while the two earlier chroma steps run
    // for any value other than 0.
    a.run = cb > 100 && !p.m_bMonochrome && (p.m_uSkipFlags & kSkipChromaBlur) == 0;
    a.sumShift = ChromaSumShift(cam);
    int spatial = 0;
    // Comes to a third of the ISO ratio, and the channels keep their own amplitudes instead of
    // sharing a mean.
    a.amplitude = Scale(ChromaAmplitude(p, cam, spatial), p.m_dIsoRatio * 2.0 / 3.0 / 2.0);
    // Half the product of the ratio in tenths and the spatial value: a ratio of 3 and a value of 7
    // give 210, then 105.
    a.strength = static_cast<int>(static_cast<unsigned>(Trunc(p.m_dIsoRatio * 10.0) * spatial) >> 1);
    return a;
}

FStage2ColorArgs Stage2ColorArgs(const FStage2Params& p, const FCamdata& cam)
{
    FStage2ColorArgs a;
    a.matrix = p.m_U;
    // Must match the run condition in Stage2FIRArgs: when the filter is on, the scale is left out
    // of the matrix here and handed to the filter instead.
    const bool fir = !p.m_bFIRDisabled && !p.m_bMonochrome;
    if (p.m_bOlderModel)
        ComputeWorkingColorMatrix(a.matrix, p.m_U, p.m_V, fir ? 1.0 : p.m_dReducedRatio, -1.0 / 30.0);
    if (fir) {
        // Normalises the matrix so that its green row sums to 1 and keeps the factor for the
        // filter to put back. A green row of (-0.2, 1.8, 0.4) sums to 2, so the matrix is halved
        // and greenSum is 2. A zero or non-finite sum leaves both alone.
        const double g = a.matrix.m[1][0] + a.matrix.m[1][1] + a.matrix.m[1][2];
        if (g != 0.0 && std::isfinite(g)) {
            a.matrix = a.matrix.ScaledCopy(1.0 / g);
            a.greenSum = g;
        }
    }
    FDoubleRGB q = Stage2Setup::CamFloatRGB("ColorDQCamRGB", cam, FDoubleRGB(0, 0, 0));
    // Three zeros mean no camera value. The default falls as the ISO ratio rises, and the ratio is
    // capped at 8: ratio 1 gives 4.0, and 8 or more gives about 2.38.
    if (q.r == 0.0 && q.g == 0.0 && q.b == 0.0) {
        const double v = 4.0 / std::pow(std::min(p.m_dIsoRatio, 8.0), 0.25);
        q = FDoubleRGB(v, v, v);
    }
    q = Times(Scale(q, p.m_dNoiseScale), Scale(p.m_W, p.m_iIsoGain));
    // Zero amplitudes make StepColorTransform pick the table that changes nothing, so the matrix
    // still applies without coring.
    if ((p.m_uSkipFlags & kSkipColorNoise) != 0)
        q = FDoubleRGB(0, 0, 0);
    a.noise = q;
    return a;
}

FStage2FIRArgs Stage2FIRArgs(const FStage2Params& p, const FCamdata& cam)
{
    FStage2FIRArgs a;
    a.run = !p.m_bFIRDisabled && !p.m_bMonochrome;
    const double I = p.m_dCaptureISO;
    double ref, edgeRef, imgEdgeRef, locality;
    // These two models use fixed numbers for the first four values and ignore the camera's entries
    // for them; the four values after the branch come from the camera data for every model. The
    // ISO limits are exclusive, so exactly 1200 gives a locality of 1.5 and 1201 gives 2.
    if (p.m_bMV3 || p.m_bMV60) {
        ref = I > 1200 ? 0.000846 : 0.00093;
        edgeRef = I > 600 ? 0.000846 : 0.001606;
        imgEdgeRef = I > 1200 ? 0.008455 : (I > 600 ? 0.012682 : 0.016064);
        locality = I > 1200 ? 2 : (I > 600 ? 1.5 : 1);
    } else {
        ref = FIRValue(cam, "FIR_ProportionLocalMeanRef", I > 2400 ? 0.008 : (I > 1200 ? 0.001 : 0.0011));
        edgeRef = FIRValue(cam, "FIR_ProportionLocalMeanEdgeRef", I > 600 ? 0.001 : 0.0019);
        imgEdgeRef = FIRValue(cam, "FIR_ProportionLocalMeanImgWithEdgeRef",
                              I > 2400 ? 0.015 : (I > 1200 ? 0.01 : (I > 600 ? 0.015 : 0.019)));
        locality = FIRValue(cam, "FIR_Locality", I > 2400 ? 3 : (I > 1200 ? 2 : (I > 600 ? 1.5 : 1)));
    }
    a.ref = static_cast<float>(ref);
    a.edgeRef = static_cast<float>(edgeRef);
    a.imgEdgeRef = static_cast<float>(imgEdgeRef);
    a.locality = static_cast<float>(locality);
    a.edgeScale = static_cast<float>(FIRValue(cam, "FIR_ScaleFactorEdgeRef", 5.0));
    a.meanScale = static_cast<float>(FIRValue(cam, "FIR_ScaleFactorLocalMeanEdgeRef", 7.0));
    a.sigmoid = static_cast<float>(FIRValue(cam, "FIR_SigmoidOffset", 0.55));
    a.exponent = static_cast<float>(FIRValue(cam, "FIR_EdgeMapExponent", 0.7));
    // The filter scales its output by min(m, 7) x g and sizes its tables by g.
    a.m = static_cast<float>(Stage2ColorArgs(p, cam).greenSum);
    a.g = static_cast<float>(p.m_dReducedRatio);
    return a;
}

namespace
{

void Dump(Stage2Context& c, const char* name)
{
    // The null test must come first, because MakeDumpPath builds a string from the name.
    if (c.request.m_bDumpStages == 0 || name == nullptr)
        return;
    FWideString path;
    if (MakeDumpPath(name, c.request.m_usDumpBase, path))
        DumpImage(c.image, path);
}

} // namespace

double Stage2ProgressMark(int step)
{
    // Divided by the weights' own sum (20.84), so the marks end at exactly 1.
    double total = 0.0;
    for (double w : kWeights)
        total += w;
    // Adds the weights of the steps before this one, so step 8 gives 6.759 / 20.84, about 0.324. A
    // negative step gives 0.
    double sum = 0.0;
    for (int s = 0; s < std::clamp(step, 0, kSteps); ++s)
        sum += kWeights[s];
    return step >= kSteps ? 1.0 : sum / total;
}

bool MakeDumpPath(const char* stepName, const FWideString& base, FWideString& path)
{
    if (FWideString(stepName) == "DoNotDump")
        return false;
    // Less the raw file's extension, such as ".q7f".
    path = base;
    // Drops four characters whatever they are: "IMG1.q7f" with step Despeckle1 gives
    // "IMG1-Despeckle1.tif". A shorter base is dropped whole, leaving "-Despeckle1.tif".
    if (base.GetLength() >= 4)
        path.DropRight(4);
    else
        path.Clear();
    path += "-";
    path += stepName;
    path += ".tif";
    return true;
}

void DumpImage(const FPixmap48SRGB& image, const FWideString& path)
{
    FTiffLineWriter writer(path, false);
    FPropList properties(nullptr, "Properties");
    writer.WriteTags(&properties);
    writer.SetDimensions(image.GetCols(), image.GetRows(), FPixmap::PIXEL_48_RGB);
    std::vector<uint16_t> line(3 * static_cast<size_t>(image.GetCols()));
    for (int y = 0; y < image.GetRows(); ++y) {
        const int16_t* row = image.GetRow(y);
        // Moves the signed samples to the unsigned range of the file: -32768 becomes 0, 0 becomes
        // 32768 and 32767 becomes 65535.
        for (size_t i = 0; i < line.size(); ++i)
            line[i] = static_cast<uint16_t>(row[i] + 32768);
        writer.WriteLine(line.data(), FPixmap::PIXEL_48_RGB);
    }
    writer.Finish();
}

// Answers kCompleted or kCancelled; bad requests and lack of memory leave as exceptions. The stage
// 1 image is the working image and is overwritten, so after a cancel it holds the result of the
// steps done so far and must be kept with the resume state.
int ProcessStage2(FIPERequestStage2* request, int threads)
{
    StartIPWorkerPool();
    IPE_CHECK(request != nullptr, "pReq != NULL");
    IPE_CHECK(request->m_pCambData != nullptr, "pReq->m_pCambData != NULL");
    IPE_CHECK(request->m_pStage1Image != nullptr, "pReq->m_pStage1Image != NULL");
    IPE_CHECK(request->m_pRtnxImage != nullptr, "pReq->m_pRtnxImage != NULL");
    IPE_CHECK(request->m_pTempData != nullptr, "pReq->m_pTempData != NULL");
    IPE_CHECK(request->m_pCaptureProps != nullptr, "pReq->m_pCaptureProps != NULL");
    FPixmap48SRGB& image = *request->m_pStage1Image;
    // Stage 2's working planes are the largest a development has: kept for the next.
    FitPageBudgetToImage(image.GetCols(), image.GetRows());
    TouchStageOutput(request->m_pStage2PreMatImage);
    const FPixmap48SRGB& scratch = *request->m_pTempData;
    if (scratch.GetCols() < image.GetCols() ||
        scratch.GetRows() < Stage2Setup::ScratchRowsNeeded(image.GetCols(), image.GetRows()))
        throw FIPEStatusError{kErrInvalid, "FIPEngine2::priProcessStage2 temporary buffer is the wrong size"};
    // The retinex step fills this plane over the full size of the working image, borders included,
    // so a smaller one is refused before any step has changed the image.
    const FPixmap16SMono& rtnx = *request->m_pRtnxImage;
    if (rtnx.GetCols() < image.GetCols() || rtnx.GetRows() < image.GetRows())
        throw FExceptionPixelProc2("Stage 2: retinex image smaller than the working image.");

    FAsyncStatus& status = request->m_Async;
    uint32_t* resume = request->m_ResumeState;
    // Another stage's tag, or none, starts from step 0. After completion the tag and the step
    // count of 14 remain, so a repeated call with the same state runs no step and answers
    // completed.
    if (resume[kResumeTag] != kResumeTagStage2) {
        resume[kResumeTag] = kResumeTagStage2;
        resume[kResumeStep] = 0;
        resume[kResumeNextRow] = 0;
        resume[kResumePass] = 0;
        status.SetProgress(0.0);
    }

    // Built anew on every call, also a continued one, since only the resume state and the request
    // carry over.
    FStage2Params p;
    Stage2Setup::Run(*request, p, threads);
    request->m_bOlderModel = p.m_bOlderModel ? 1 : 0;
    Stage2Context c{*request, *request->m_pCambData, p, image, threads};

    while (resume[kResumeStep] < static_cast<uint32_t>(kSteps)) {
        // Checked before the step starts, so the stored step number still names work that has not
        // been done.
        if (status.IsCancelRequested())
            return kCancelled;
        const int step = static_cast<int>(resume[kResumeStep]);
        status.SetProgress(Stage2ProgressMark(step));
        // The image as it came in, before the first step changes it.
        if (step == 0)
            Dump(c, "Linearized");
        bool ran = true;
        switch (step) {
        case 0:
            StepCorrection(c);
            break;
        case 1:
            ran = StepBadPixels(c);
            break;
        case 2:
            ran = StepRedSharpen(c);
            break;
        case 3:
            ran = StepNeutralizeHighlight(c);
            break;
        case 4:
            ran = StepDespeckle(c);
            break;
        case 5:
            ran = StepChromaSmall(c);
            break;
        case 6:
        case 9:
            // One pass each; once done it is marked, so a continued request never filters
            // the image twice.
            if (resume[kResumePass] < 1) {
                ran = step == 6 ? StepChroma(c) : StepChromaBlur(c);
                resume[kResumePass] = 1;
                // The step number is not advanced here, but the pass mark is set: the continued
                // request skips the filter and moves on. The observer therefore hears of this step
                // twice, first as run and then as not run.
                if (ran && status.IsCancelRequested()) {
                    if (request->m_StepObserver)
                        request->m_StepObserver(step, ran);
                    return kCancelled;
                }
            } else {
                ran = false;
            }
            break;
        case 7:
            ran = StepColorTransform(c);
            break;
        case 8:
            // Leaves with step 8 still stored and without telling the observer.
            if (!StepFIR(c, ran))
                return kCancelled;
            break;
        case 10:
            ran = false;
            break;
        case 11:
            // Written whole here, after the noise filter's planes have gone back to the
            // store: a first development takes their pages instead of fresh ones.
            TouchStageOutputToOverwrite(request->m_pRtnxImage);
            StepRetinex(c);
            // A retinex cut short is recomputed whole by a continued request.
            if (status.IsCancelRequested())
                return kCancelled;
            break;
        case 12:
            StepAutoSettings(c);
            break;
        default:
            break;
        }
        // Reached only by steps that were not cut short. Step 13 has no case of its own and is
        // reported as run.
        if (request->m_StepObserver)
            request->m_StepObserver(step, ran);
        status.SetProgress(Stage2ProgressMark(step + 1));
        Dump(c, kDumpNames[step]);
        // Advanced last, once the step's work is complete; from here a continued request will not
        // repeat it.
        resume[kResumeStep] = static_cast<uint32_t>(step + 1);
        resume[kResumeNextRow] = 0;
        // Cleared for the next step: a mark left by step 6 would make step 9 skip its filter.
        resume[kResumePass] = 0;
    }
    status.SetProgress(1.0);
    return kCompleted;
}

} // namespace IPEngineStages
