/*
 * Carries out the steps that turn a raw sensor image into finished output rows: dark subtraction
 * (stage 1), resampling into colour, lightness and retinex planes (stage 3), and tone, sharpness
 * and colour conversion (stage 4). A stage checks its request first, then cuts the image into row
 * bands which the worker pool runs through views of the same pixels. StreamOutput joins stages 3
 * and 4 strip by strip, so that the full-size planes need not be held in memory, and hands the
 * rows to a callback in order from top to bottom. Its strips share one kernel cache and a fixed
 * ring of buffers.
 */
#include "FIPEngineStages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "CropSizeRotate.h"
#include "FCamdata.h"
#include "FCamdataAccessors.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FGlobalLUTsClass.h"
#include "FIPERequest.h"
#include "FIPWorkerPool.h"
#include "FLargePageAllocator.h"
#include "FPixelProc2.h"
#include "LinearizeAndDarkSubtract.h"
#include "RotatePixmap.h"
#include "RunInRowBands.h"
#include "ToneLUT.h"

namespace IPEngineStages
{

void Check(bool test, int line, const char* text)
{
    if (!test)
        ReportAssertion("FIPEngine2", line, text, 0, 0);
}

// A null pixmap is let through here, and one without rows is skipped because it has no row 0 whose
// address could be taken.
void TouchStageOutput(const FPixmap* pixmap)
{
    if (pixmap != nullptr && pixmap->GetRows() > 0)
        TouchFreshPages(pixmap->GetRowAddress(0));
}

void TouchStageOutputToOverwrite(const FPixmap* pixmap)
{
    // A negative stride is turned away because its conversion to size_t below would give a huge
    // length.
    if (pixmap == nullptr || pixmap->GetRows() <= 0 || pixmap->GetStride() < 0)
        return;
    const size_t rowBytes = static_cast<size_t>(std::max(pixmap->GetCols(), 0)) *
                            GetPixelTypeBytesPerPixel(pixmap->GetPixelType());
    // The last row counts only its pixels, since the padding after it need not belong to the
    // buffer. With 100 rows of 10 six-byte pixels and a stride of 64 this gives 64 * 99 + 60 =
    // 6396 bytes.
    const size_t bytes =
        static_cast<size_t>(pixmap->GetStride()) * static_cast<size_t>(pixmap->GetRows() - 1) + rowBytes;
    TouchFreshPagesToOverwrite(pixmap->GetRowAddress(0), bytes);
}

// The callback gets half-open row ranges counted from 0 and runs on several threads at once, so it
// may write only what belongs to its own rows or is otherwise synchronised. Callers use the
// results as soon as this returns.
void RunBands(int rows, int threads, const std::function<void(int first, int end)>& band)
{
    StartIPWorkerPool();
    RunInRowBands(rows, BalancedBands(rows, threads, 16), band);
}

namespace
{

constexpr int kProgressRows = 50;
constexpr uint32_t kSkipOutputMatrix = 0x40000;
constexpr int kTableEntries = 65536;

// A pixmap must hold its columns in every row before any row function may read it.
void CheckRows(const FPixmap& pixmap, const char* what)
{
    // The product is taken in 64 bits so that a wide row cannot overflow an int. As negative
    // columns are refused as well, a pixmap that passes has a need of at least zero, and therefore
    // no negative stride.
    const int64_t need =
        static_cast<int64_t>(pixmap.GetCols()) * GetPixelTypeBytesPerPixel(pixmap.GetPixelType());
    if (pixmap.GetCols() < 0 || pixmap.GetRows() < 0 || pixmap.GetStride() < need ||
        (pixmap.GetRows() > 0 && pixmap.GetBuffer() == nullptr))
        throw FExceptionPixelProc2(what);
}

// Raises progress to `value` unless a band already reported more.
void RaiseProgress(FAsyncStatus& status, double value)
{
    double seen = status.m_dProgress.load(std::memory_order_acquire);
    // A failed exchange reloads `seen` with the value another thread stored, so the loop ends
    // either with our value in place or with one at least as high. Progress therefore never runs
    // backwards when bands report out of order.
    while (seen < value &&
           !status.m_dProgress.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
    }
}

// Gives rows [first, end) as a pixmap of their own over the same memory: row 0 of the view is row
// `first` of the original, and writes through the view land there. The view is usable only while
// the original's buffer lives, and the caller must keep the range inside the image.
template <class P>
FPixmapTemplate<P> RowView(const FPixmapTemplate<P>& pixmap, int first, int end)
{
    return FPixmapTemplate<P>(pixmap.GetRowAddress(first), pixmap.GetCols(), end - first, pixmap.GetStride());
}

// Works out the saturation and dark shield levels on the same scale as the output of stage 1. The
// shield level is the mean of the dark image over the shield area, taken per channel and then
// passed through the linearization table if there is one.
void Stage1Levels(FIPERequestStage1& request, const FColorLUT* table)
{
    // Zeroed first, so that each early return below leaves zeros instead of values from an earlier
    // run.
    for (int c = 0; c < 3; ++c)
        request.m_aiSaturationLevel[c] = request.m_aiDarkShieldLevel[c] = 0;
    const FCamdata& camdata = *request.m_pCambData;
    FIntRGB saturation;
    GetCamdataShortRGB(saturation, "RawSaturationLevel", camdata);
    if (saturation.r == 0 && saturation.g == 0 && saturation.b == 0)
        return;
    FRect keep, shield;
    GetCamdataRect(keep, "KeepImageArea", camdata);
    GetCamdataRect(shield, "DarkShieldTop", camdata);
    const FPixmap48RGB& dark = *request.m_pDarkImage;
    // Into image coordinates, then clipped to the image on every side.
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(shield.left) - keep.left);
    // The sensor rectangles are widened to 64 bits before the subtraction, so extreme camera data
    // cannot overflow. With keep.left 20 and a shield from 30 to 90, the columns summed are 10 up
    // to but not including 70.
    const int64_t right = std::min<int64_t>(dark.GetCols(), static_cast<int64_t>(shield.right) - keep.left);
    const int64_t top = std::max<int64_t>(0, static_cast<int64_t>(shield.top) - keep.top);
    const int64_t bottom = std::min<int64_t>(dark.GetRows(), static_cast<int64_t>(shield.bottom) - keep.top);
    // A shield that lies wholly outside the kept image leaves nothing to average, and going on
    // would divide by a count of zero.
    if (top >= bottom || left >= right)
        return;
    uint64_t sum[3] = {0, 0, 0};
    for (int64_t y = top; y < bottom; ++y) {
        const uint16_t* row = dark.GetRow(static_cast<int>(y));
        for (int64_t x = left; x < right; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += row[3 * x + c];
    }
    const uint64_t count = static_cast<uint64_t>(bottom - top) * static_cast<uint64_t>(right - left);
    int32_t mean[3];
    // Adding 0.5 before the cut rounds to nearest: a sum of 1005 over 10 pixels is 100.5 and
    // becomes 101.
    for (int c = 0; c < 3; ++c)
        mean[c] = static_cast<int32_t>(static_cast<double>(sum[c]) / static_cast<double>(count) + 0.5);
    if (mean[0] == 0 && mean[1] == 0 && mean[2] == 0)
        return;
    const int32_t levels[3] = {saturation.r, saturation.g, saturation.b};
    for (int c = 0; c < 3; ++c) {
        // Without a table the rows were subtracted unconverted, so the levels stay raw too.
        if (table != nullptr) {
            const int16_t* t = table->GetChannel(c);
            // The mask keeps the index inside the table, whatever level the camera data gives.
            request.m_aiDarkShieldLevel[c] = t[mean[c] & table->m_iMask];
            request.m_aiSaturationLevel[c] = t[levels[c] & table->m_iMask];
        } else {
            request.m_aiDarkShieldLevel[c] = mean[c];
            request.m_aiSaturationLevel[c] = levels[c];
        }
    }
}

// The detail filter of stage 3 over the produced rectangle. Each output row depends on the
// two rows on either side as they were before filtering, so every band filters a copy of
// its rows with that margin, and the results go back only once every band is done.
void HighPassInBands(FPixmap16SMono& image, double strength, int threads)
{
    constexpr int kMargin = 2;
    const int rows = image.GetRows();
    const int cols = image.GetCols();
    // Small images are filtered whole, in place. The limit is 16 rows per thread, so with 4
    // threads anything under 64 rows takes this path and no band is so thin that its margins
    // outweigh it.
    if (threads <= 1 || rows < 8 * kMargin * threads) {
        HighPassMonoImage(image, strength);
        return;
    }
    // `first` and `end` are the rows the band gives back, while `top` is the image row held in row
    // 0 of its copy. A band of rows 25 to 50 copies rows 23 to 52, so `top` is 23 and its own
    // first row sits at 2 in the copy.
    struct Band {
        int first, end, top;
        std::vector<int16_t> rows;
    };
    std::vector<Band> bands(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i)
        bands[static_cast<size_t>(i)] = {
            RowBandStart(rows, threads, i), RowBandStart(rows, threads, i + 1), 0, {}};
    const size_t width = static_cast<size_t>(cols);
    // One band per index: RunBands over as many rows as there are bands.
    RunBands(threads, threads, [&](int i, int) {
        Band& b = bands[static_cast<size_t>(i)];
        // At the image's own top and bottom the margin is cut off, so the filter meets the same
        // edge there as it would on the whole image.
        b.top = std::max(0, b.first - kMargin);
        const int bottom = std::min(rows, b.end + kMargin);
        b.rows.resize(width * static_cast<size_t>(bottom - b.top));
        for (int y = b.top; y < bottom; ++y)
            std::copy_n(image.GetRow(y), width, b.rows.data() + width * static_cast<size_t>(y - b.top));
        FPixmap16SMono copy(b.rows.data(), cols, bottom - b.top, 0);
        HighPassMonoImage(copy, strength);
    });
    // This must stay a second pass. Writing a band back while a neighbour is still copying its
    // margin would feed that neighbour rows already filtered, and the result would depend on
    // thread timing.
    RunBands(threads, threads, [&](int i, int) {
        const Band& b = bands[static_cast<size_t>(i)];
        for (int y = b.first; y < b.end; ++y)
            std::copy_n(b.rows.data() + width * static_cast<size_t>(y - b.top), width, image.GetRow(y));
    });
}

} // namespace

int ProcessStage1(FIPERequestStage1* request, int threads)
{
    StartIPWorkerPool();
    IPE_CHECK(request != nullptr, "pReq != NULL");
    IPE_CHECK(request->m_pCambData != nullptr, "pReq->m_pCambData != NULL");
    IPE_CHECK(request->m_pDarkImage != nullptr, "pReq->m_pDarkImage != NULL");
    IPE_CHECK(request->m_pOutImage != nullptr, "pReq->m_pOutImage != NULL");
    IPE_CHECK(request->m_pRawImage != nullptr, "pReq->m_pRawImage != NULL");
    TouchStageOutput(request->m_pOutImage);
    FAsyncStatus& status = request->m_Async;
    status.SetProgress(0.0);
    uint32_t* resume = request->m_ResumeState;
    // A state that carries another tag belongs to no stage 1 run, so its row count means nothing
    // here and the work starts at row 0.
    if (resume[kResumeTag] != kResumeTagStage1) {
        resume[kResumeTag] = kResumeTagStage1;
        resume[kResumeStep] = 0;
        resume[kResumeNextRow] = 0;
    }
    const FCamdata& camdata = *request->m_pCambData;
    std::unique_ptr<FColorLUT> table(GetCamdataColorLUT("LinLUTs", camdata));
    const FPixmap48RGB& raw = *request->m_pRawImage;
    const FPixmap48RGB& dark = *request->m_pDarkImage;
    FPixmap48SRGB& out = *request->m_pOutImage;
    LinearizeAndDarkSubtractImage(&dark, &raw, table.get(), &out);
    CheckRows(raw, "Stage 1: raw image rows shorter than their pixels.");
    CheckRows(dark, "Stage 1: dark image rows shorter than their pixels.");
    CheckRows(out, "Stage 1: output image rows shorter than their pixels.");
    const int rows = out.GetRows();
    const int cols = out.GetCols();

    std::vector<int16_t> offsetRow;
    uint32_t count = 0;
    const uint32_t* source = GetCamdataUIntArray("RawOffsetSourceRows", camdata, count);
    if (source != nullptr) {
        // The second entry is the last source row and must lie inside the image, at or after the
        // first. The third is handed on as the step between rows.
        const bool plausible =
            count == 3 && source[1] < static_cast<uint32_t>(rows) && source[1] >= source[0];
        if (plausible) {
            offsetRow.resize(3 * static_cast<size_t>(cols));
            // Masking holds the shift to 0 to 31, the range for which shifting a 32-bit value is
            // defined.
            const uint32_t shift = GetCamdataUInt("RawOffsetFilterShift", camdata) & 31u;
            // Too few rows or a zero step cannot give a trimmed mean: the same as invalid.
            if (!CalculateRawOffsetRow(&dark, offsetRow.data(), source[0], source[1], source[2], shift))
                offsetRow.clear();
        }
        // An empty row stands for both kinds of bad parameters, those refused above and those the
        // calculation rejects. The image is then subtracted without an offset and no error is
        // raised.
        if (offsetRow.empty())
            DebugTrace("Camdata raw offset row parameters '%s' invalid.\n", "RawOffsetSourceRows");
    }

    // The stored row is clamped to the image, so a state left by a taller image gives an empty
    // range and not a negative one.
    const int start =
        static_cast<int>(std::min<uint32_t>(resume[kResumeNextRow], static_cast<uint32_t>(rows)));
    // Rows finished by all bands together, counting those done before a resume. With 4000 rows and
    // a start at 1000, the first report is 1050 / 4000, or 0.2625.
    std::atomic<int> done{start};
    const FColorLUT* t = table.get();
    const int16_t* offsets = offsetRow.empty() ? nullptr : offsetRow.data();
    RunBands(rows - start, threads, [&](int first, int end) {
        int sinceReport = 0;
        for (int y = start + first; y < start + end; ++y) {
            if (offsets != nullptr)
                DarkSubtractRowWithOffset(dark.GetRow(y), raw.GetRow(y), cols, t, out.GetRow(y), offsets);
            else
                DarkSubtractRow(dark.GetRow(y), raw.GetRow(y), cols, t, out.GetRow(y));
            // Bands report in blocks of 50 rows to keep them from contending for the shared
            // counter on every row. A remainder under 50 goes unreported, which the final value of
            // 1.0 makes good.
            if (++sinceReport == kProgressRows) {
                const int reached = done.fetch_add(sinceReport, std::memory_order_acq_rel) + sinceReport;
                RaiseProgress(status, static_cast<double>(reached) / rows);
                sinceReport = 0;
            }
        }
    });

    Stage1Levels(*request, t);
    // Stored before the cancel test, so a cancelled request that is run again with the same state
    // has no rows left for the band loop.
    resume[kResumeNextRow] = static_cast<uint32_t>(rows);
    if (status.IsCancelRequested())
        return kCancelled;
    status.SetProgress(1.0);
    return kCompleted;
}

// The kernel cache lives for this one call. A caller that renders many pieces of the same picture
// passes its own cache to the overload below, as StreamOutput does.
int ProcessStage3(FIPERequestStage3* request, int threads)
{
    FResampleKernelCache kernels;
    return ProcessStage3(request, threads, kernels);
}

// Fills the three planes for the rectangle m_rCrop of the output image. Row 0 and column 0 of each
// plane stand for the rectangle's top left corner, so the planes need to be only as large as the
// rectangle. The detail filter runs afterwards on the lightness plane alone.
int ProcessStage3(FIPERequestStage3* request, int threads, FResampleKernelCache& kernels)
{
    StartIPWorkerPool();
    IPE_CHECK(request != nullptr, "pReq != NULL");
    IPE_CHECK(request->m_pCambData != nullptr, "pReq->m_pCambData != NULL");
    IPE_CHECK(request->m_pOutImage != nullptr, "pReq->m_pOutImage != NULL");
    IPE_CHECK(request->m_pOutImageL != nullptr, "pReq->m_pOutImageL != NULL");
    IPE_CHECK(request->m_pOutImageRtnx != nullptr, "pReq->m_pOutImageRtnx != NULL");
    IPE_CHECK(request->m_pStage2ImageRtnx != nullptr, "pReq->m_pStage2ImageRtnx != NULL");
    IPE_CHECK(request->m_pStage2Image != nullptr, "pReq->m_pStage2Image != NULL");
    IPE_CHECK(request->m_pTempData != nullptr, "pReq->m_pTempData != NULL");
    TouchStageOutput(request->m_pOutImage);
    TouchStageOutput(request->m_pOutImageL);
    TouchStageOutput(request->m_pOutImageRtnx);
    const FLUT* cube = FGlobalLUTsClass::GetCubeRootLUT();
    const FCamdata& camdata = *request->m_pCambData;
    FRect keep, active;
    GetCamdataRect(keep, "KeepImageArea", camdata);
    GetCamdataRect(active, "ActiveImageArea", camdata);
    active.OffsetFrom(keep.left, keep.top);
    double greenWeight = GetCamdataFloat("GreenWeight", camdata);
    int greenHigh = GetCamdataInt("GreenHighLimit", camdata);
    int greenLow = GetCamdataInt("GreenLowLimit", camdata);
    // Defaults apply only if all three values are zero; one value set in the camera data is enough
    // to keep the three as they are.
    if (greenHigh == 0 && greenLow == 0 && greenWeight == 0.0) {
        greenWeight = 0.001;
        greenHigh = 200;
        greenLow = -120;
    }
    // Comes after the defaults on purpose: a weight zeroed earlier could meet two zero limits and
    // be put back to 0.001.
    if (request->m_bGreenWeighting == 0)
        greenWeight = 0.0;

    const FRect crop = request->m_rCrop;
    FPixmap48SRGB& out = *request->m_pOutImage;
    FPixmap16SMono& outL = *request->m_pOutImageL;
    FPixmap16SMono& outRtnx = *request->m_pOutImageRtnx;
    // Bands cut the destinations into row views, so the whole rectangle must fit first.
    const bool fits = crop.left >= 0 && crop.top >= 0 && crop.right > crop.left && crop.bottom > crop.top &&
                      crop.right <= request->m_iOutCols && crop.bottom <= request->m_iOutRows;
    if (!fits)
        throw FExceptionPixelProc2("Stage 3: output rectangle outside the output image.");
    for (const FPixmap* destination : {static_cast<const FPixmap*>(&out), static_cast<const FPixmap*>(&outL),
                                       static_cast<const FPixmap*>(&outRtnx)}) {
        if (destination->GetCols() < crop.Width() || destination->GetRows() < crop.Height())
            throw FExceptionPixelProc2("Stage 3: output image smaller than the output rectangle.");
        CheckRows(*destination, "Stage 3: output rows shorter than their pixels.");
    }
    const unsigned rotation = static_cast<unsigned>(request->m_iRotation);
    // The resampling scale, which becomes the strength of the detail filter. Only the band that
    // begins at row 0 stores it, so the threads do not compete for the entry, and the crop check
    // above ensures that there is such a band.
    std::vector<double> scales(static_cast<size_t>(std::max(1, threads)), 0.0);
    RunBands(crop.Height(), threads, [&](int first, int end) {
        // The band stays in output image coordinates and the full output size is passed with it,
        // so a row is sampled from the same place however the rectangle was divided.
        FRect band(crop.left, crop.top + first, crop.right, crop.top + end);
        FPixmap48SRGB colorView = RowView(out, first, end);
        FPixmap16SMono lView = RowView(outL, first, end);
        FPixmap16SMono rtnxView = RowView(outRtnx, first, end);
        const double s =
            CropSizeRotateMore(*request->m_pStage2Image, active, request->m_iRawCols, request->m_iRawRows,
                               request->m_iOutCols, request->m_iOutRows, band, rotation, *cube, colorView,
                               lView, greenWeight, greenHigh, greenLow, &kernels);
        if (first == 0)
            scales[0] = s;
        if (request->m_bRetinexUnused != 0) {
            // Stage 4 still reads this plane, so it gets a defined value. Zeros serve as well as
            // real data when the gain table it indexes holds the same number throughout.
            for (int y = 0; y < end - first; ++y)
                std::fill_n(rtnxView.GetRow(y), crop.Width(), int16_t{0});
            return;
        }
        CropSizeRotateMono(*request->m_pStage2ImageRtnx, active, request->m_iRawCols, request->m_iRawRows,
                           request->m_iOutCols, request->m_iOutRows, band, rotation, rtnxView, &kernels);
    });
    // The lightness plane may be larger than the rectangle. This view limits the filter to the
    // pixels just produced and keeps the plane's own stride.
    FPixmap16SMono lProduced(outL.GetBuffer(), crop.Width(), crop.Height(), outL.GetStride());
    HighPassInBands(lProduced, scales[0], threads);
    return kCompleted;
}

// Fills three tables of 65536 entries laid end to end in the caller's memory, one per channel, so
// m_pToneLUT must have room for 196608 values. ProcessStage4 reads them back in the same layout.
int GenerateToneLUT(FIPERequestGenerateToneLUT* request)
{
    IPE_CHECK(request != nullptr, "pReq != NULL");
    IPE_CHECK(request->m_pToneLUT != nullptr, "pReq->m_pToneLUT != NULL");
    int16_t* tables = request->m_pToneLUT;
    FColorLUT view(tables, tables + kTableEntries, tables + 2 * kTableEntries, kTableEntries, false);
    MakeToneLUT(request->m_dExposure, request->m_dShadow, request->m_dContrast, request->m_dHighlight,
                request->m_adGain[0], request->m_adGain[1], request->m_adGain[2],
                *FGlobalLUTsClass::GetCubeLUT(), view);
    return kCompleted;
}

// The full output matrix is used only for the older model, and only while the skip bit is clear.
// Otherwise the matrix adjusts saturation alone and the colour space has no part in it.
FColorMatrix Stage4OutputMatrix(int colorSpace, double saturation, bool olderModel, uint32_t skipFlags)
{
    FColorMatrix matrix;
    if (olderModel && (skipFlags & kSkipOutputMatrix) == 0) {
        ComputeOutputMatrix(matrix, colorSpace, saturation);
        return matrix;
    }
    // Scales saturation to the factor SaturationMatrix takes: a saturation of 3 gives -0.5, and 0
    // gives no change in either direction.
    const double d = saturation * (-1.0 / 6.0);
    return SaturationMatrix(d);
}

int ProcessStage4(FIPERequestStage4* request, int threads)
{
    StartIPWorkerPool();
    IPE_CHECK(request != nullptr, "pReq != NULL");
    IPE_CHECK(request->m_pOutImage != nullptr, "pReq->m_pOutImage != NULL");
    IPE_CHECK(request->m_pStage3Image != nullptr, "pReq->m_pStage3Image != NULL");
    IPE_CHECK(request->m_pStage3ImageL != nullptr, "pReq->m_pStage3ImageL != NULL");
    IPE_CHECK(request->m_pStage3ImageRtnx != nullptr, "pReq->m_pStage3ImageRtnx != NULL");
    IPE_CHECK(request->m_pToneLUT != nullptr, "pReq->m_pToneLUT != NULL");
    IPE_CHECK(request->m_pRtnxLUT != nullptr, "pReq->m_pRtnxLUT != NULL");
    TouchStageOutput(request->m_pOutImage);
    // Camera data is optional in this stage, and without it no step is skipped.
    const uint32_t flags =
        request->m_pCambData != nullptr ? GetCamdataUInt("SkipStepFlags", *request->m_pCambData) : 0u;
    FPixmap& out = *request->m_pOutImage;
    const int outType = out.GetPixelType();
    // The transfer table has 16-bit output only for 48-bit rows; the other types get 8 bits.
    const std::unique_ptr<FLUT> transfer =
        MakeOutputTransferLUT(request->m_iColorSpace, outType == FPixmap::PIXEL_48_RGB ? 16 : 8);
    // A saturation that is not a number would make every matrix entry zero: a black picture.
    if (!std::isfinite(request->m_dSaturation))
        throw FExceptionPixelProc2("Stage 4: saturation is not a number.");
    const FColorMatrix matrix = Stage4OutputMatrix(request->m_iColorSpace, request->m_dSaturation,
                                                   request->m_bOlderModel != 0, flags);
    int16_t* tone = request->m_pToneLUT;
    const FColorLUT toneView(tone, tone + kTableEntries, tone + 2 * kTableEntries, kTableEntries, false);
    const FLUT rtnxView(request->m_pRtnxLUT, kTableEntries, false);
    const FPixmap48SRGB& s3 = *request->m_pStage3Image;
    const FPixmap16SMono& L = *request->m_pStage3ImageL;
    const FPixmap16SMono& R = *request->m_pStage3ImageRtnx;
    const bool knownType = outType == FPixmap::PIXEL_24_RGB || outType == FPixmap::PIXEL_32_BGRA ||
                           outType == FPixmap::PIXEL_48_RGB;
    // Row views of the planes must stay inside them; columns are the output function's.
    const bool planesCover =
        s3.GetRows() >= out.GetRows() && L.GetRows() >= out.GetRows() && R.GetRows() >= out.GetRows();
    // Anything the output function refuses is refused by it, in one call, with its text.
    if (threads <= 1 || !knownType || !planesCover) {
        FPixelProc2::ProcessToOutput(s3, L, &R, request->m_dSharpness, toneView, &rtnxView, matrix, *transfer,
                                     request->m_bOlderModel != 0, out);
        return kCompleted;
    }
    CheckRows(out, "Stage 4: output rows shorter than their pixels.");
    // The bands need no margin because each output pixel depends only on the same pixel of the
    // planes. The tables and the matrix are shared by the threads and only read.
    RunBands(out.GetRows(), threads, [&](int first, int end) {
        const FPixmap48SRGB s3View = RowView(s3, first, end);
        const FPixmap16SMono lView = RowView(L, first, end);
        const FPixmap16SMono rView = RowView(R, first, end);
        // The pixel type is known only at run time, so the view is made through the factory with
        // the output's own stride, and the rows land directly in the caller's image.
        std::unique_ptr<FPixmap> outView(
            NewFPixmap(outType, out.GetRowAddress(first), out.GetCols(), end - first, out.GetStride()));
        FPixelProc2::ProcessToOutput(s3View, lView, &rView, request->m_dSharpness, toneView, &rtnxView,
                                     matrix, *transfer, request->m_bOlderModel != 0, *outView);
    });
    return kCompleted;
}

namespace
{

// The buffers of one strip in flight: stage 3's three planes and stage 4's rows, in one
// block from the page store, whose pages outlast the save (a heap would keep them in
// pieces no later block fits).
struct StripSlot {
    FLargeBlock<int16_t> block;
    int16_t* colour = nullptr;
    int16_t* lightness = nullptr;
    int16_t* retinex = nullptr;
    uint8_t* rows = nullptr;
};

// The first strip goes in three pieces, a quarter, a half and the rest, so that its first
// rows reach the writer, which encodes them one after another, while the other threads are
// still on their first strips. Every other boundary stays where it was: a strip's last rows
// are rendered without neighbours below when fewer than the margin remain, so moving the
// boundaries near the bottom would change them; the pieces' own boundaries have the full
// margin on both sides and so give the rows a whole strip gives.
struct StripPlan {
    FRect crop;
    int strips = 0;
    int stripRows = 1;
    int margin = 0;
    bool split = false;
    int firstRows = 0;
    int secondRows = 0;

    StripPlan(const FRect& c, int rows, int m) : crop(c), stripRows(rows), margin(m)
    {
        // With strips of 256 rows and a margin of 16, the pieces have 64, 128 and 64 rows. With
        // strips of 32 the first two would take 16 each and leave nothing for the third, so the
        // strip stays whole.
        firstRows = std::max({1, margin, stripRows / 4});
        secondRows = std::max({1, margin, stripRows / 2});
        split =
            crop.Height() > stripRows && int64_t{stripRows} - firstRows - secondRows >= std::max(margin, 1);
        // Rounds up so that a short last strip is counted. A height of 1000 in strips of 256 gives
        // 4, and the split adds 2 because one strip becomes three.
        strips = static_cast<int>((static_cast<int64_t>(crop.Height()) + stripRows - 1) / stripRows) +
                 (split ? 2 : 0);
    }

    // Offset of strip `index` from the rectangle's top.
    int64_t Offset(int index) const
    {
        if (!split)
            return int64_t{index} * stripRows;
        if (index <= 1)
            return int64_t{index} * firstRows;
        if (index == 2)
            return int64_t{firstRows} + secondRows;
        return int64_t{index - 2} * stripRows;
    }

    // Rows [top, top + height) are written; [first, end) are rendered.
    void Bounds(int index, int& top, int& height, int& first, int& end) const
    {
        top = static_cast<int>(crop.top + Offset(index));
        // The last strip is cut at the rectangle's bottom: at offset 768 of 1000 rows its height
        // is 232, not 256.
        height = static_cast<int>(std::min<int64_t>(Offset(index + 1) - Offset(index), crop.bottom - top));
        // The margin is dropped whole when it does not fit. Above, the limit is row 0 of the
        // output image, so rendering may begin above the rectangle; below, it is the rectangle's
        // bottom.
        first = top < margin ? top : top - margin;
        end = crop.bottom - (top + height) < margin ? top + height : top + height + margin;
    }
};

// True when every entry of the retinex gain table is the same: the plane it is read
// through then cannot change a pixel.
bool RetinexGainIsConstant(const int16_t* table)
{
    // A null table counts as not constant, so the plane is rendered as usual and the missing table
    // is left to the check in stage 4.
    return table != nullptr &&
           std::all_of(table, table + kTableEntries, [first = table[0]](int16_t v) { return v == first; });
}

// Runs stages 3 and 4 for one strip on the calling thread and leaves the finished rows in
// slot.rows. The shared request is only read: the strip builds its own requests from it, so
// several strips can be rendered at the same time, provided that each has its own slot.
void RenderStrip(const FIPERequestStreamOutput& request, const StripPlan& plan, int index, StripSlot& slot,
                 FResampleKernelCache& kernels, bool retinexUnused)
{
    int top, height, first, end;
    plan.Bounds(index, top, height, first, end);
    const int cols = plan.crop.Width();
    const int rows = end - first;
    const size_t pixels = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    const size_t written = static_cast<size_t>(cols) * static_cast<size_t>(height);
    const int bytes = GetPixelTypeBytesPerPixel(request.m_iOutputType);
    // The block is counted in 16-bit samples, so a byte count is halved and rounded up: 9 bytes of
    // output rows need 5 samples.
    const size_t rowSamples = (static_cast<size_t>(bytes) * written + 1) / 2;
    if (!slot.block.Reserve(5 * pixels + rowSamples))
        throw std::bad_alloc();
    // The pointers are set anew for every strip, because the offsets follow the strip's row count.
    // Colour takes three samples per pixel, and lightness and retinex one each, five in all, with
    // the output rows behind them.
    slot.colour = slot.block.Data();
    slot.lightness = slot.colour + 3 * pixels;
    slot.retinex = slot.lightness + pixels;
    slot.rows = reinterpret_cast<uint8_t*>(slot.retinex + pixels);
    FPixmap48SRGB colour(slot.colour, cols, rows, 0);
    FPixmap16SMono lightness(slot.lightness, cols, rows, 0);
    FPixmap16SMono retinex(slot.retinex, cols, rows, 0);
    // The margin rows serve only stage 3's neighbourhoods: stage 4 works on each pixel alone,
    // so only the rows that are written are converted.
    const int skipped = top - first;
    FPixmap48SRGB colourWritten = RowView(colour, skipped, skipped + height);
    FPixmap16SMono lightnessWritten = RowView(lightness, skipped, skipped + height);
    FPixmap16SMono retinexWritten = RowView(retinex, skipped, skipped + height);
    const std::unique_ptr<FPixmap> out(
        NewFPixmap(request.m_iOutputType, slot.rows, cols, height, cols * bytes));

    const FIPERequestStage3& from3 = request.m_Stage3;
    FIPERequestStage3 stage3;
    stage3.m_pStage2Image = from3.m_pStage2Image;
    stage3.m_pStage2ImageRtnx = from3.m_pStage2ImageRtnx;
    stage3.m_iOutCols = from3.m_iOutCols;
    stage3.m_iOutRows = from3.m_iOutRows;
    // The only geometry that differs from strip to strip. The output size stays that of the whole
    // picture, so all strips share one scale and join without a seam.
    stage3.m_rCrop = FRect(plan.crop.left, first, plan.crop.right, end);
    stage3.m_iRotation = from3.m_iRotation;
    stage3.m_iRawCols = from3.m_iRawCols;
    stage3.m_iRawRows = from3.m_iRawRows;
    stage3.m_pCambData = from3.m_pCambData;
    // Stage 3 only tests this pointer for null, so any valid address will do.
    stage3.m_pTempData = &slot;
    stage3.m_pOutImage = &colour;
    stage3.m_pOutImageL = &lightness;
    stage3.m_pOutImageRtnx = &retinex;
    stage3.m_bGreenWeighting = from3.m_bGreenWeighting;
    stage3.m_bRetinexUnused = retinexUnused ? 1 : 0;
    // One thread, because the strips themselves are already spread over the pool.
    ProcessStage3(&stage3, 1, kernels);

    const FIPERequestStage4& from4 = request.m_Stage4;
    FIPERequestStage4 stage4;
    stage4.m_pStage3Image = &colourWritten;
    stage4.m_pStage3ImageL = &lightnessWritten;
    stage4.m_pStage3ImageRtnx = &retinexWritten;
    stage4.m_pCambData = from4.m_pCambData;
    stage4.m_pToneLUT = from4.m_pToneLUT;
    stage4.m_pRtnxLUT = from4.m_pRtnxLUT;
    stage4.m_iColorSpace = from4.m_iColorSpace;
    stage4.m_dSharpness = from4.m_dSharpness;
    stage4.m_dSaturation = from4.m_dSaturation;
    stage4.m_pOutImage = out.get();
    stage4.m_bOlderModel = from4.m_bOlderModel;
    ProcessStage4(&stage4, 1);
}

} // namespace

// Renders and writes the rectangle of m_Stage3 without ever holding it whole. Strips are rendered
// in parallel and may finish in any order, but m_WriteRows gets them strictly from the top, one
// call at a time, on whichever worker thread is writing. An exception from rendering or from the
// callback stops the run and is thrown again here.
int StreamOutput(FIPERequestStreamOutput* request, int threads)
{
    IPE_CHECK(request != nullptr, "pReq != NULL");
    IPE_CHECK(static_cast<bool>(request->m_WriteRows), "pReq->m_WriteRows");
    const int type = request->m_iOutputType;
    if (type != FPixmap::PIXEL_24_RGB && type != FPixmap::PIXEL_32_BGRA && type != FPixmap::PIXEL_48_RGB)
        throw FExceptionPixelProc2("Stream output: unknown pixel type of the rows.");
    const FIPERequestStage3& s3 = request->m_Stage3;
    const FRect crop = s3.m_rCrop;
    if (crop.left < 0 || crop.top < 0 || crop.right <= crop.left || crop.bottom <= crop.top ||
        crop.right > s3.m_iOutCols || crop.bottom > s3.m_iOutRows)
        throw FExceptionPixelProc2("Stream output: output rectangle outside the output image.");
    // A margin no larger than a strip keeps the extra rows rendered on either side within one
    // strip's height.
    if (request->m_iStripRows <= 0 || request->m_iStripMargin < 0 ||
        request->m_iStripMargin > request->m_iStripRows)
        throw FExceptionPixelProc2("Stream output: strip height or margin out of range.");
    FAsyncStatus& status = request->m_Async;
    const StripPlan plan(crop, request->m_iStripRows, request->m_iStripMargin);
    // More workers than strips would have nothing to do. The upper bound is at least 1, since the
    // rectangle was found to have rows.
    threads = std::clamp(threads, 1, plan.strips);
    // A few strips more than threads, so that a thread finishing early finds work while the
    // strip to write next is still being made; no more, or memory grows with the threads.
    const int window = threads + 2;
    std::vector<StripSlot> slots(static_cast<size_t>(window));
    FResampleKernelCache kernels;
    const bool retinexUnused = RetinexGainIsConstant(request->m_Stage4.m_pRtnxLUT);

    // This mutex guards the next six variables. `next` is the first strip not yet taken, `written`
    // the number already handed over, and `writing` is true while some worker is in the write
    // loop.
    std::mutex lock;
    std::condition_variable changed;
    int next = 0;
    int written = 0;
    bool writing = false;
    bool stop = false;
    std::exception_ptr failure;
    std::vector<char> done(static_cast<size_t>(plan.strips), 0);
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> hold(lock);
        // Only the first exception is kept, as later ones may merely follow from it. The waiting
        // workers must be woken, or they would sleep on for a slot that is never freed.
        if (!failure)
            failure = e;
        stop = true;
        changed.notify_all();
    };
    // Each worker takes the next strip while the window has room; whoever finishes the strip
    // due next writes every finished strip in order. One worker alone does all of it.
    auto worker = [&](int, int) {
        for (;;) {
            int index;
            {
                std::unique_lock<std::mutex> hold(lock);
                // Strips in flight lie in [written, written + window), so no two of them share a
                // slot. With 4 threads the window is 6, and strip 6, which reuses slot 0, has to
                // wait until strip 0 is written.
                changed.wait(hold, [&] { return stop || next >= plan.strips || next < written + window; });
                if (stop || next >= plan.strips)
                    return;
                // Cancelling is noticed only when a strip is about to be taken. That strip is then
                // never rendered, so `written` stays below the total and the result is kCancelled.
                if (status.IsCancelRequested()) {
                    stop = true;
                    changed.notify_all();
                    return;
                }
                index = next++;
            }
            try {
                RenderStrip(*request, plan, index, slots[static_cast<size_t>(index % window)], kernels,
                            retinexUnused);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            std::unique_lock<std::mutex> hold(lock);
            done[static_cast<size_t>(index)] = 1;
            // The strip can be left to the current writer, who looks at `done` under this same
            // lock before clearing `writing`. A strip marked done is therefore either seen by that
            // writer or found by the next worker to get here.
            if (writing)
                continue;
            writing = true;
            while (!stop && written < plan.strips && done[static_cast<size_t>(written)] != 0) {
                const int w = written;
                // The lock is released during the callback so that the others can go on rendering.
                // The slot stays untouched meanwhile, because `written` has not moved past this
                // strip.
                hold.unlock();
                try {
                    int top, height, first, end;
                    plan.Bounds(w, top, height, first, end);
                    StripSlot& slot = slots[static_cast<size_t>(w % window)];
                    const int bytes = GetPixelTypeBytesPerPixel(type);
                    // Rebuilt from the same bounds and the same packed stride as in RenderStrip,
                    // so it describes exactly the rows stored there.
                    const std::unique_ptr<FPixmap> rows(
                        NewFPixmap(type, slot.rows, crop.Width(), height, crop.Width() * bytes));
                    request->m_WriteRows(*rows);
                } catch (...) {
                    hold.lock();
                    writing = false;
                    // fail() takes the lock itself, and a std::mutex must not be locked twice by
                    // one thread, so it has to be released first.
                    hold.unlock();
                    fail(std::current_exception());
                    return;
                }
                hold.lock();
                // Only now may the slot be used again. Raising `written` before the callback
                // returned would let another worker render over rows still being read.
                written = w + 1;
                RaiseProgress(status, static_cast<double>(written) / plan.strips);
                changed.notify_all();
            }
            writing = false;
        }
    };
    RunBands(threads, threads, worker);
    // The workers have finished, so the shared state is read without the lock. A failure is tested
    // first because it also leaves strips unwritten and would otherwise pass for a cancel.
    if (failure)
        std::rethrow_exception(failure);
    if (written < plan.strips)
        return kCancelled;
    status.SetProgress(1.0);
    return kCompleted;
}

// Works on the calling thread in a single call, without bands, and reports neither progress nor
// cancelling; an exception from the resampler passes straight to the caller.
int CropSizeRotateRequest(FIPERequestCropSizeRotate* request)
{
    IPE_CHECK(request != nullptr, "pReq != NULL");
    IPE_CHECK(request->m_pInImage != nullptr, "pReq->m_pInImage != NULL");
    IPE_CHECK(request->m_pOutImage != nullptr, "pReq->m_pOutImage != NULL");
    CropSizeRotate(*request->m_pInImage, *request->m_pOutImage, request->m_iOutCols, request->m_iOutRows,
                   request->m_rCrop, static_cast<unsigned>(request->m_iRotation));
    return kCompleted;
}

int RotateRequest(FIPERequestRotate* request)
{
    IPE_CHECK(request != nullptr, "pReq != NULL");
    IPE_CHECK(request->m_pInImage != nullptr, "pReq->m_pInImage != NULL");
    IPE_CHECK(request->m_pOutImage != nullptr, "pReq->m_pOutImage != NULL");
    Rotate(*request->m_pInImage, *request->m_pOutImage, static_cast<double>(request->m_iAngle));
    return kCompleted;
}

} // namespace IPEngineStages
