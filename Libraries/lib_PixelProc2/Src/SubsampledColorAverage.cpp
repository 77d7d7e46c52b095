/*
 * Averages the colour of a sparse grid of pixels. The public function turns the pixel type into a
 * template argument, which sets the class check, the pixel stride and the accessor. The template
 * counts the grid, sums it in row bands and divides once at the end.
 */
#include "SubsampledColorAverage.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "FException.h"
#include "FPixelClassAccessors.h"
#include "RunInRowBands.h"

namespace
{

template <class P>
FDoubleRGB SubsampledAverage(const FPixmap& pixmap, int step, int threads)
{
    const auto* typed = dynamic_cast<const FPixmapTemplate<P>*>(&pixmap);
    if (typed == nullptr)
        throw FExceptionPixelProc2("SubsampledAverage: input pixmap ptr is not specified type");
    const int64_t start = step / 2;
    const int64_t rows = typed->GetRows();
    const int64_t cols = typed->GetCols();
    // Rounds up to count the grid rows inside the image. With 10 rows and step 4 the start is 2
    // and (10 - 2 + 3) / 4 = 2, for rows 2 and 6.
    const int gridRows = rows > start ? static_cast<int>((rows - start + step - 1) / step) : 0;
    const int64_t gridCols = cols > start ? (cols - start + step - 1) / step : 0;
    // Whole samples summed whole: any split of the rows gives the same sums, and a double
    // holds them exactly (below 2^53), as one sweep in doubles had them.
    int64_t sum[3] = {0, 0, 0};
    // Bands add into locals and take the lock once at their end, so threads do not contend for it
    // per pixel.
    std::mutex merge;
    auto band = [&](int first, int end) {
        int64_t r = 0, g = 0, b = 0;
        for (int64_t k = first; k < end; ++k) {
            const uint8_t* row = typed->GetRowAddress(int(start + k * step));
            for (int64_t x = start; x < cols; x += step) {
                const FIntRGB t = GetPixelRGB<P>(row + x * P::kBytesPerPixel);
                r += t.r;
                g += t.g;
                b += t.b;
            }
        }
        std::lock_guard<std::mutex> hold(merge);
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
    };
    // Bands split grid rows, not image rows. The inner max keeps the clamp's bounds in order when
    // the grid is empty; RunInRowBands then returns without calling the band.
    RunInRowBands(gridRows, std::clamp(BalancedBands(gridRows, threads, 32), 1, std::max(gridRows, 1)), band);
    const int64_t count = gridCols * gridRows;
    if (count == 0)
        return {0.0, 0.0, 0.0};
    return {double(sum[0]) / double(count), double(sum[1]) / double(count), double(sum[2]) / double(count)};
}

} // namespace

FDoubleRGB& SubsampledColorAverage(FDoubleRGB& out, const FPixmap& pixmap, int step, int threads)
{
    if (step < 1)
        step = 1;
    // The result is assigned after the average returns, so a throw leaves `out` as it was.
    switch (pixmap.GetPixelType()) {
    case FPixmap::PIXEL_24_RGB:
        out = SubsampledAverage<FPixelClass24RGB>(pixmap, step, threads);
        return out;
    case FPixmap::PIXEL_30_RGBL:
        out = SubsampledAverage<FPixelClass30RGBL>(pixmap, step, threads);
        return out;
    case FPixmap::PIXEL_30_RGB:
        out = SubsampledAverage<FPixelClass30RGB>(pixmap, step, threads);
        return out;
    case FPixmap::PIXEL_48_RGB:
        out = SubsampledAverage<FPixelClass48RGB>(pixmap, step, threads);
        return out;
    case FPixmap::PIXEL_48S_RGB:
        out = SubsampledAverage<FPixelClass48SRGB>(pixmap, step, threads);
        return out;
    case FPixmap::PIXEL_48_BGR:
        out = SubsampledAverage<FPixelClass48BGR>(pixmap, step, threads);
        return out;
    }
    throw FExceptionPixelProc2("SubsampledColorAverage: Unknown pixel type");
}
