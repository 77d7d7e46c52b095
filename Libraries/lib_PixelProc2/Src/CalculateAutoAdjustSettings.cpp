/*
 * Derives exposure, contrast, shadow, highlight, saturation and colour gains from the content of a
 * 48-bit image. CalculateAutoAdjustSettings first averages the image down to a small subsample,
 * then counts the samples inside its margins into a brightness histogram and a colour cube. The
 * histogram, turned into cumulative shares, feeds AutoAdjustToneSettings; the cube and the channel
 * maxima feed AutoAdjustColorSettings. The maxima must be complete before counting starts, since
 * they set the scale of the cube's cells. Both passes run in row bands that merge whole-number
 * results under a lock, so the outcome does not depend on the number of threads.
 */
#include "CalculateAutoAdjustSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ColorCompensation.h"
#include "FException.h"
#include "FLargePageAllocator.h"
#include "RunInRowBands.h"

namespace
{

constexpr int kLevels = 7;
// Shares of the counted pixels at which brightness is measured. They must ascend, because the
// search in AutoAdjustToneSettings never steps back. Entry k here belongs with entry k of the
// target and weight tables.
constexpr double kPercentiles[kLevels] = {0.005, 0.02, 0.1, 0.5, 0.9, 0.98, 0.995};
constexpr double kTargets[kLevels] = {60, 75, 95, 150, 205, 235, 255}; // 8-bit, cube-root domain
// Applied to linear values, unlike the other weights, which apply to differences from the targets.
// The dark levels weigh most, and the lowest is ignored.
constexpr double kExposureWeights[kLevels] = {0, 16, 16, 8, 4, 2, 1};
constexpr double kBaseWeights[kLevels] = {0, 0, 0, 0, 0, 0, 0};
// These sum to 0, so an equal shift of all levels leaves contrast alone; only a change in the
// distance between dark and bright levels counts.
constexpr double kContrastWeights[kLevels] = {0, -1, -1, 0, 1, 1, 0};
constexpr double kShadowWeights[kLevels] = {6, -1, -1, 0, 1, 1, 0};
constexpr double kHighlightWeights[kLevels] = {0, 1, 1, 0, -1, -1, 6};
constexpr double kColorWeights[3] = {0.96, 1.0, 1.04};

// The three weights sum to 1, so a gray pixel keeps its value as brightness.
constexpr double kLumaRed = 0.3;
constexpr double kLumaGreen = 0.5;
constexpr double kLumaBlue = 0.2;

constexpr int kFirstRow = 19;
constexpr int kRowStep = 4;
constexpr int kFirstColumn = 13;
constexpr int kGroupWidth = 4;
constexpr int kCubeRootDomainEnd = 0xEFFF;  // 15.0 in Q12, just below
constexpr int kCubeRootDomainStart = -4096; // -1.0 in Q12

// The empty parentheses zero the array. A failed allocation gives null, which the check turns into
// this library's own exception.
template <class T>
std::unique_ptr<T[]> AllocateZeroed(size_t n)
{
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]());
    CheckAutoAdjustAllocation(p.get());
    return p;
}

double Sum(const double* weights, const double* values)
{
    double s = 0.0;
    for (int k = 0; k < kLevels; ++k)
        s += weights[k] * values[k];
    return s;
}

// The averaged image, with the size of its buffer kept apart from the part that holds samples. The
// maxima start at 1 because they are used as divisors, even for a black picture.
struct Subsample {
    FLargeBlock<int16_t> pixels; // bufferRows x bufferCols x 3, zero past the samples
    int bufferRows = 0;
    int bufferCols = 0;
    int sampledRows = 0;
    int sampledCols = 0;
    int32_t maxima[3] = {1, 1, 1};

    const int16_t* Pixel(int y, int x) const
    {
        return pixels.Data() +
               (static_cast<size_t>(y) * static_cast<size_t>(bufferCols) + static_cast<size_t>(x)) * 3;
    }
};

// One pixel per group of four adjacent pixels, on every fourth row from row 19. Rows stand
// alone and the maxima are the same in any order, so the rows go in bands.
void MakeSubsample(const FPixmapTemplate<FPixelClass48SRGB>& image, int threads, Subsample& s)
{
    const int W = image.GetCols();
    const int H = image.GetRows();
    // The buffer is one row (column) larger than the samples when H - 39 (W - 31) is a
    // multiple of 4; the statistics window is computed from the buffer's size but never
    // reaches past the samples.
    s.bufferRows = (H - 39) / 4 + 1;
    s.bufferCols = (W - 31) / 4 + 1;
    const size_t rowSamples = static_cast<size_t>(s.bufferCols) * 3;
    // Kept pages of the page store: a plane this size fresh from the system is faulted in
    // on every call.
    if (!s.pixels.Reserve(static_cast<size_t>(s.bufferRows) * rowSamples))
        CheckAutoAdjustAllocation(nullptr);
    const int groups = (W - 28) / 4;
    s.sampledCols = std::min(groups, s.bufferCols);
    // Rows kFirstRow, kFirstRow + kRowStep, ... below H - 20.
    const int rowsBefore = H - 20 - kFirstRow;
    // For H = 100 both counts are 16; for H = 99 the buffer has 16 rows but only 15 are sampled,
    // the last from image row 75.
    s.sampledRows = std::min(s.bufferRows, rowsBefore > 0 ? (rowsBefore + kRowStep - 1) / kRowStep : 0);
    std::mutex lock;
    RunInRowBands(s.bufferRows, std::clamp(BalancedBands(s.bufferRows, threads, 16), 1, s.bufferRows),
                  [&](int first, int end) {
                      int32_t maxima[3] = {1, 1, 1};
                      for (int r = first; r < end; ++r) {
                          int16_t* out = s.pixels.Data() + static_cast<size_t>(r) * rowSamples;
                          // The reserved block is not cleared, so rows past the samples, and the
                          // tail of each sampled row below, are zeroed explicitly.
                          if (r >= s.sampledRows) {
                              std::memset(out, 0, rowSamples * sizeof(int16_t));
                              continue;
                          }
                          const int16_t* row = image.GetRow(kFirstRow + kRowStep * r);
                          for (int gI = 0; gI < s.sampledCols; ++gI) {
                              const int16_t* p =
                                  row + 3 * static_cast<ptrdiff_t>(kFirstColumn + kGroupWidth * gI);
                              for (int c = 0; c < 3; ++c) {
                                  // The sum of four 16-bit values is formed in int and cannot
                                  // overflow. The division truncates towards zero, so a sum of -3
                                  // becomes 0.
                                  const int32_t v = (p[c] + p[c + 3] + p[c + 6] + p[c + 9]) / 4;
                                  out[3 * gI + c] = static_cast<int16_t>(v);
                                  maxima[c] = std::max(maxima[c], v);
                              }
                          }
                          std::fill(out + 3 * static_cast<size_t>(std::max(s.sampledCols, 0)),
                                    out + rowSamples, int16_t{0});
                      }
                      // Each band gathers its own maxima and takes the lock once, at its end.
                      const std::lock_guard<std::mutex> hold(lock);
                      for (int c = 0; c < 3; ++c)
                          s.maxima[c] = std::max(s.maxima[c], maxima[c]);
                  });
}

} // namespace

double ClampRoundTenth(double x, double low, double high)
{
    if (std::isnan(x))
        x = 0.0;
    x = std::clamp(x, low, high);
    return std::floor(10.0 * x + 0.5) * 0.1;
}

// The share of the bias added to highlight, larger the further h is below zero. The comparisons
// are strict, so exactly -1.5 gives 0.7.
double HighlightBiasFactor(double h)
{
    if (h < -1.9)
        return 0.9;
    if (h < -1.5)
        return 0.8;
    if (h < -1.0)
        return 0.7;
    return 0.6;
}

void CheckAutoAdjustAllocation(const void* pointer)
{
    if (pointer == nullptr)
        throw FExceptionPixelProc2("CalculateAutoAdjustSettings: error mallocing memory");
}

// Measures seven brightness levels, finds the exposure factor that brings them near their targets
// in linear terms, then takes the other settings from what distance remains after that exposure.
// Without bins all levels are taken as 0.
void AutoAdjustToneSettings(const double* cumulative, int bins, const FLUT& cubeRoot, const FLUT& cube,
                            double bias, double& exposure, double& contrast, double& shadow,
                            double& highlight)
{
    double P[kLevels] = {};
    if (bins > 0 && cumulative != nullptr) {
        int i = 0;
        for (int k = 0; k < kLevels; ++k) {
            // Finds the first bin whose cumulative share reaches the percentile, going on from the
            // previous level's bin. Shares of 0.01, 0.3 and 1.0 give bins 0, 1, 1, 2, 2, 2, 2. The
            // search stops at the last bin even if rounding keeps its share short.
            while (i < bins - 1 && !(cumulative[i] >= kPercentiles[k]))
                ++i;
            P[k] = i;
        }
    }

    double Z[kLevels];
    double T[kLevels];
    for (int k = 0; k < kLevels; ++k) {
        // Levels and targets are on an 8-bit scale, while the tables use 16 steps per unit; cube
        // takes both to linear values.
        Z[k] = cube.Get(static_cast<int32_t>(std::lround(16.0 * P[k])));
        T[k] = cube.Get(static_cast<int32_t>(std::lround(16.0 * kTargets[k])));
    }
    const double cap = std::pow(4.0, 10.0 / 7.0);
    double G = Sum(kExposureWeights, T) / Sum(kExposureWeights, Z);
    // The negated test also catches NaN from 0 divided by 0, and the cap catches infinity, so a
    // picture whose levels are all zero gets the strongest brightening.
    if (!(G >= 0.0) || G > cap)
        G = cap;
    G = std::pow(G, 0.7); // at most 4, two stops

    double D[kLevels];
    for (int k = 0; k < kLevels; ++k) {
        // Held to the table's domain (-1.0 to just below 15.0) so that a bright level
        // pushed up by G cannot wrap into the entries of negative inputs.
        const double index = std::clamp(std::round(G * Z[k]), static_cast<double>(kCubeRootDomainStart),
                                        static_cast<double>(kCubeRootDomainEnd));
        // Where the level lands once the exposure factor is applied, back on the 8-bit scale. A
        // positive D means it is still darker than its target.
        const double V = cubeRoot.Get(static_cast<int32_t>(index)) * 0.0625;
        D[k] = kTargets[k] - V;
    }

    const double b = ClampRoundTenth(bias, -1.5, 1.5);
    // The factor in stops: a ratio of 2 becomes 2 to the power 0.7, which gives an exposure of
    // 0.7. The base weights are all 0 and add nothing.
    exposure = ClampRoundTenth(std::log2(G) + Sum(kBaseWeights, D), -1.5, 1.5);
    contrast = ClampRoundTenth(0.005 * Sum(kContrastWeights, D) + 0.5 * b, -1.5, 1.5);
    shadow = ClampRoundTenth(0.004 * Sum(kShadowWeights, D), -1.5, 1.5);
    const double h = 0.003 * Sum(kHighlightWeights, D);
    // With h = -1.2 and a bias of 1, the factor is 0.7 and highlight becomes -0.5.
    highlight = ClampRoundTenth(h + HighlightBiasFactor(h) * b, -1.5, 1.5);
}

// Smooths the cube in place, so the caller's counts are gone afterwards. The weighted mean colour
// then gives the gains, and the scatter of the colours gives the saturation.
void AutoAdjustColorSettings(uint32_t* cube, const int32_t maxima[3], FDoubleRGB& gains, double& saturation)
{
    constexpr int N = kAutoAdjustCubeSide;
    const auto at = [cube](int r, int g, int b) -> uint32_t& { return cube[r + N * g + N * N * b]; };
    // Each pass adds the next cell's count from before the pass; cells with an index of 31
    // never change.
    const int step[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& s : step) {
        // The indices must rise: each cell then reads a neighbour this pass has not yet changed.
        for (int b = 0; b < N - 1; ++b)
            for (int g = 0; g < N - 1; ++g)
                for (int r = 0; r < N - 1; ++r)
                    at(r, g, b) += at(r + s[0], g + s[1], b + s[2]);
    }

    double sw = 0.0;
    double sxyz[3] = {0.0, 0.0, 0.0};
    double sc[3] = {0.0, 0.0, 0.0};
    double sc2[3] = {0.0, 0.0, 0.0};
    for (int b = 0; b < N; ++b) {
        for (int g = 0; g < N; ++g) {
            for (int r = 0; r < N; ++r) {
                const uint32_t n = at(r, g, b);
                if (n == 0)
                    continue;
                // The eighth root keeps large even areas from ruling the result: a count of 1
                // weighs about 0.09 and a count of 255 weighs 1. An empty cell would weigh 0, so
                // skipping it changes nothing.
                const double w = std::pow(static_cast<double>(n) + 1.0, 0.125) - 1.0;
                const double xyz[3] = {r + 1.0, g + 1.0, b + 1.0};
                const double sum = xyz[0] + xyz[1] + xyz[2] + 1.0;
                sw += w;
                for (int c = 0; c < 3; ++c) {
                    const double chroma = xyz[c] / sum;
                    sxyz[c] += xyz[c] * w;
                    sc[c] += chroma * w;
                    sc2[c] += chroma * chroma * w;
                }
            }
        }
    }
    // No counted pixels: neutral gains and no saturation change, returned before the divisions by
    // sw.
    if (!(sw > 0.0)) {
        gains.Set(1.0, 1.0, 1.0);
        saturation = 0.0;
        return;
    }

    double a[3];
    // The mean cell position is scaled back to the channel's own range. The added 100 keeps ratios
    // between very dark channels moderate and every value above zero.
    for (int c = 0; c < 3; ++c)
        a[c] = (sxyz[c] / sw / 32.0 * maxima[c] + 100.0) * kColorWeights[c];
    const double m = std::min({a[0], a[1], a[2]});
    double v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = std::min(1.0, std::pow(a[c] / m, -0.5));
    // Through the filter notation, so the gains lie on its 1/100-density grid.
    int32_t densities[3];
    RGBGainsToCCDensities(densities, v[0], v[1], v[2]);
    CCDensitiesToRGBGains(gains, densities[0], densities[1], densities[2]);

    double variance = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double mean = sc[c] / sw;
        variance += sc2[c] / sw - mean * mean;
    }
    // Rounding can leave a one-cell variance slightly below 0.
    const double sigma = std::sqrt(std::max(0.0, variance));
    // Uniform colour gives a spread of 0 and a saturation of 0.7; wide scatter pushes the spread
    // towards 1 and the saturation towards -0.7. A sigma near 0.13 leaves it at 0.
    const double spread = sigma > 0.0 ? std::exp(-0.09 / sigma) : 0.0;
    saturation = ClampRoundTenth(0.7 * (1.0 - 2.0 * spread), -1.0, 1.0);
}

void CalculateAutoAdjustSettings(const FPixmapTemplate<FPixelClass48SRGB>& image, const FLUT& cubeRoot,
                                 const FLUT& cube, double bias, double& exposure, double& contrast,
                                 double& shadow, double& highlight, double& saturation, FDoubleRGB& gains,
                                 int threads)
{
    // Too small for the sampling grid and its borders: every setting is neutral, and the bias is
    // ignored.
    if (image.GetRows() < kAutoAdjustMinRows || image.GetCols() < kAutoAdjustMinCols) {
        exposure = contrast = shadow = highlight = saturation = 0.0;
        gains.Set(1.0, 1.0, 1.0);
        return;
    }
    Subsample s;
    MakeSubsample(image, threads, s);

    // The table's value at the top of its domain decides the number of bins: 4080 there would give
    // 256.
    const int lumaBins = cubeRoot.Get(kCubeRootDomainEnd) / 16 + 1;
    if (lumaBins < 1)
        throw FExceptionPixelProc2("CalculateAutoAdjustSettings: the cube-root table is not valid.");
    auto histogram = AllocateZeroed<uint64_t>(static_cast<size_t>(lumaBins));
    auto cells = AllocateZeroed<uint32_t>(kAutoAdjustCubeCells);

    // A tenth of the buffer is left out on each side: with 105 buffer rows, rows 10 to 94 are
    // counted, or fewer if the samples end sooner.
    const int rowMargin = s.bufferRows / 10;
    const int colMargin = s.bufferCols / 10;
    const int rowEnd = std::min(s.bufferRows - rowMargin, s.sampledRows);
    const int colEnd = std::min(s.bufferCols - colMargin, s.sampledCols);
    // Fixed-point factors that spread each channel over cells 0 to 31. With a maximum of 1000 the
    // factor is 536870, so 1000 falls in cell 31 and 500 in cell 15. The products need 64 bits.
    const int64_t scale[3] = {0x1FFFFFFF / s.maxima[0], 0x1FFFFFFF / s.maxima[1], 0x1FFFFFFF / s.maxima[2]};
    uint64_t total = 0;
    // Counts are sums of whole numbers, the same whichever band adds them; one band per
    // thread, each with its own counts, keeps the merging small.
    const int countedRows = std::max(rowEnd - rowMargin, 0);
    const int bands = std::clamp(BalancedBands(countedRows, threads, 64), 1, std::max(countedRows, 1));
    std::mutex lock;
    RunInRowBands(countedRows, bands, [&](int first, int end) {
        auto ownHistogram = AllocateZeroed<uint64_t>(static_cast<size_t>(lumaBins));
        auto ownCells = AllocateZeroed<uint32_t>(kAutoAdjustCubeCells);
        uint64_t ownTotal = 0;
        for (int y = rowMargin + first; y < rowMargin + end; ++y) {
            for (int x = colMargin; x < colEnd; ++x) {
                const int16_t* p = s.Pixel(y, x);
                const double Y = kLumaRed * p[0] + kLumaGreen * p[1] + kLumaBlue * p[2];
                const int bin = cubeRoot.Get(static_cast<int32_t>(std::floor(Y))) / 16;
                if (bin < 0 || bin >= lumaBins)
                    ReportAssertion(__FILE__, __LINE__, "uiLumaIdx>=0 && uiLumaIdx<uiNLUMABINS", 0, 0);
                ++ownHistogram[static_cast<size_t>(bin)];
                ++ownTotal;
                int cell[3];
                for (int c = 0; c < 3; ++c)
                    cell[c] = static_cast<int>((std::max<int64_t>(p[c], 0) * scale[c]) >> 24);
                ++ownCells[static_cast<size_t>(cell[0] + kAutoAdjustCubeSide * cell[1] +
                                               kAutoAdjustCubeSide * kAutoAdjustCubeSide * cell[2])];
            }
        }
        // Adds the band's counts to the shared ones in a single locked step, so the counting loop
        // itself needs no lock.
        const std::lock_guard<std::mutex> hold(lock);
        for (int i = 0; i < lumaBins; ++i)
            histogram[static_cast<size_t>(i)] += ownHistogram[static_cast<size_t>(i)];
        for (int i = 0; i < kAutoAdjustCubeCells; ++i)
            cells[static_cast<size_t>(i)] += ownCells[static_cast<size_t>(i)];
        total += ownTotal;
    });

    auto cumulative = AllocateZeroed<double>(static_cast<size_t>(lumaBins));
    uint64_t running = 0;
    for (int i = 0; i < lumaBins; ++i) {
        running += histogram[static_cast<size_t>(i)];
        cumulative[static_cast<size_t>(i)] =
            total > 0 ? static_cast<double>(running) / static_cast<double>(total) : 0.0;
    }

    // Results are gathered in locals and copied out last, so an exception on the way leaves the
    // caller's values as they were.
    double e = 0.0, c = 0.0, sh = 0.0, hi = 0.0, sat = 0.0;
    FDoubleRGB g;
    AutoAdjustToneSettings(total > 0 ? cumulative.get() : nullptr, total > 0 ? lumaBins : 0, cubeRoot, cube,
                           bias, e, c, sh, hi);
    AutoAdjustColorSettings(cells.get(), s.maxima, g, sat);
    exposure = e;
    contrast = c;
    shadow = sh;
    highlight = hi;
    saturation = sat;
    gains = g;
}
