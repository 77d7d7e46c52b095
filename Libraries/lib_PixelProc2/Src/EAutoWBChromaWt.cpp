/*
 * Estimates the camera neutral by averaging the pixels that look nearly grey under an assumed
 * white, then moving that white and averaging again. The image is reduced to one pixel per 4 x 8
 * block, with a tone-adjusted copy used only to find crowded colours. A starting white comes from
 * six candidates or the flash setting; weighted means refine it, and brightness-dependent polygons
 * limit it. CalculateNeutral drives the steps and lends the members buffers of the calling thread,
 * valid only during that call. Row bands run in parallel, while order-dependent sums are kept in
 * pixel order so that the split does not alter them.
 */
#include "EAutoWBChromaWt.h"
#include "CpuPaths.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <immintrin.h>
#include <memory>
#include <mutex>
#include <new>

#include "CalculateAutoAdjustSettings.h"
#include "FBandPool.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FGlobalLUTsClass.h"
#include "FLUT.h"
#include "FPixelProc2.h"
#include "FPolygon.h"
#include "FStopwatch.h"
#include "RunInRowBands.h"
#include "ToneLUT.h"

// XYZ whites with Y = 100, ordered by falling Z. ChooseChromaCandidate picks by position and the
// two constants below are indices into this table, so reordering it changes the results.
const FDoubleRGB kChromaCandidateWhites[kChromaCandidates] = {
    {94.9466, 100.0, 138.4398}, {94.38, 100.0, 117.898},    {95.0456, 100.0, 108.9058},
    {95.5475, 100.0, 77.986},   {102.8524, 100.0, 49.5528}, {108.854, 100.0, 33.4394}};

namespace
{

constexpr const char* kFile = "AutoWB_ChromaWt";
constexpr int kFlashCandidate = 1;
constexpr int kDefaultCandidate = 2;

// NaN and infinities become 0 and large values stop at the 32-bit limits, which keeps the cast
// defined. The wide bin counter copies the rule for non-finite values.
int32_t TruncToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Keeps the low 16 bits and wraps instead of saturating: 40000 becomes -25536.
int16_t Low16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

// The cube root with a straight line near 0, as Lab uses it. From 0.008856 up to 15 it is read
// from the table, which starts at -1 and has 625 steps per unit: t = 1 reads entry 1250. The index
// is truncated, so the entry at or just below t is taken without interpolation. NaN fails both
// tests and comes back from pow as NaN.
double LabF(double t, const double* cubeRoot)
{
    if (t <= 0.008856)
        return 7.787 * t + 0.13793103448275862;
    if (t < 15.0)
        return cubeRoot[static_cast<int>((t + 1.0) * 625.0)];
    return std::pow(t, 1.0 / 3.0);
}

// Kept by each calling thread from one image to the next: fresh buffers would cost every
// image their first touch again.
struct FChromaWtScratch {
    // Three floats for each subsample pixel; tone holds the matching three 16-bit values.
    std::vector<float> subsample;
    std::vector<int16_t> tone;
    // Squared chroma of each subsample pixel under the current white, or a value above the limit
    // for a pixel left out.
    std::vector<float> chroma;
    // Bins, counted and weights run in parallel: entry j of each describes the same counted pixel.
    std::vector<int32_t> bins;
    std::vector<int32_t> counted;
    std::vector<double> weights;
    // One weight for each colour bin, not for each pixel.
    std::vector<double> crowdWeights;
    // Six planes of squared chroma, one per candidate white, one after the other.
    std::vector<float> candidates;
    size_t Bytes() const
    {
        // Sizes only grow while the buffers are kept. A subsample pixel takes about 62 bytes over
        // all buffers, so 980 x 367 pixels come to some 22 MB and stay below the limit.
        return subsample.size() * sizeof(float) + tone.size() * sizeof(int16_t) +
               (chroma.size() + candidates.size()) * sizeof(float) +
               (bins.size() + counted.size()) * sizeof(int32_t) +
               (weights.size() + crowdWeights.size()) * sizeof(double);
    }
};

// Buffers larger than this go after their image.
constexpr size_t kKeptScratchBytes = size_t(32) << 20;

FChromaWtScratch& Scratch()
{
    // One set per thread, so estimates running on different calling threads do not share buffers.
    thread_local FChromaWtScratch scratch;
    return scratch;
}

// The crowding histograms of the threads of one white-point pass, kept for the next pass.
std::vector<int32_t>& SlotHistograms()
{
    thread_local std::vector<int32_t> counts;
    return counts;
}

// The margin of a side: trunc(0.01 n) rounded up to a multiple of 4.
int32_t ChromaMargin(int32_t n)
{
    // For 1350 columns, 13 becomes 16; for 1234, 12 stays 12.
    return (static_cast<int32_t>(0.01 * n) + 3) & ~3;
}

FDoubleRGB SubsamplePixel(const float* p)
{
    return {p[0], p[1], p[2]};
}

// LabF of four values where each lies below 15 (the table's reach); false, and nothing
// written, when one does not (or is NaN), for the lanes to go one by one.
[[gnu::target("avx2"), gnu::always_inline]] inline bool LabF4(__m256d t, const double* cubeRoot, __m256d& f)
{
    // Ordered comparisons are false for NaN, so a NaN lane belongs to neither group and sends all
    // four values back to the caller.
    const __m256d small = _mm256_cmp_pd(t, _mm256_set1_pd(0.008856), _CMP_LE_OQ);
    const __m256d inTable = _mm256_cmp_pd(t, _mm256_set1_pd(15.0), _CMP_LT_OQ);
    if (_mm256_movemask_pd(_mm256_or_pd(small, inTable)) != 0xF)
        return false;
    const __m256d line =
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(7.787), t), _mm256_set1_pd(0.13793103448275862));
    // Small lanes would index below the table's start: their index is zeroed, the lane not read.
    const __m256d lookup = _mm256_andnot_pd(small, inTable);
    __m128i index =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(t, _mm256_set1_pd(1.0)), _mm256_set1_pd(625.0)));
    // Narrows the 64-bit lane masks to 32 bits by taking the low half of each, to match the four
    // 32-bit indices.
    const __m128i lookup32 = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(lookup), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    index = _mm_and_si128(index, lookup32);
    // Only the table lanes are loaded; the others keep the straight-line value given as the
    // source.
    const __m256d root = _mm256_mask_i32gather_pd(line, cubeRoot, index, lookup, 8);
    f = _mm256_blendv_pd(root, line, small);
    return true;
}

// Counts the quantile bins of chromas [0, n) four at a time, each as CountQuantileBins
// bins one alone; returns how many it counted.
[[gnu::target("avx2")]] int CountQuantileBinsWide(const float* chroma, int n, double width, int64_t* bins)
{
    const __m256d divisor = _mm256_set1_pd(width);
    const __m256d half = _mm256_set1_pd(0.5);
    // Clears the sign bit, so a single comparison with infinity rejects NaN and both infinities.
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d infinity = _mm256_set1_pd(HUGE_VAL);
    const __m256d last = _mm256_set1_pd(kChromaQuantileBins - 1);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d t =
            _mm256_add_pd(_mm256_div_pd(_mm256_cvtps_pd(_mm_loadu_ps(chroma + j)), divisor), half);
        const __m256d finite = _mm256_cmp_pd(_mm256_and_pd(t, magnitude), infinity, _CMP_LT_OQ);
        const __m256d whole = _mm256_round_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        // Non-finite lanes become bin 0, the result TruncToInt gives in the one-by-one loop; the
        // others are held to the first and last bin.
        const __m256d bin =
            _mm256_and_pd(finite, _mm256_min_pd(_mm256_max_pd(whole, _mm256_setzero_pd()), last));
        alignas(16) int32_t b[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(b), _mm256_cvttpd_epi32(bin));
        // Counted one after another because several lanes may hit the same bin.
        ++bins[b[0]];
        ++bins[b[1]];
        ++bins[b[2]];
        ++bins[b[3]];
    }
    // A multiple of 4; the caller counts the remaining values from here.
    return j;
}

// The mean square root of the chromas (cols x rows of them) that lie below their lower
// quartile, NaN when none does. The quartile is read from 1001 bins a thousandth of the
// largest chroma `cmax` wide; the sum runs in pixel order.
double LowQuartileMeanRoot(const float* chroma, int cols, int rows, float cmax)
{
    const int count = cols * rows;
    const double q = 0.001 * cmax;
    std::vector<int64_t> bins(kChromaQuantileBins, 0);
    CountQuantileBins(chroma, count, q + 1.0, bins.data());
    const double target = 0.25 * cols * rows;
    double running = 0.0;
    double quantile = 0.0;
    for (int b = 0; b < kChromaQuantileBins; ++b) {
        // The quartile is placed linearly inside the bin that reaches the target. With 400 pixels
        // the target is 100; if 80 lie before bin b and it holds 50, the position is b + 20/50 = b
        // + 0.4. The divisor is not 0, because the running count has just risen to or past a
        // target it was still below.
        const double previous = running;
        running += static_cast<double>(bins[b]);
        if (running >= target) {
            quantile = (b + (target - previous) / (running - previous)) * q;
            break;
        }
    }
    double sum = 0.0;
    int64_t n = 0;
    for (int j = 0; j < count; ++j) {
        const float c2 = chroma[j];
        // The comparison is strict, so when all chromas are 0 none lies below the quartile and the
        // result is NaN, which ChooseChromaCandidate leaves out.
        if (c2 < quantile) {
            sum += std::sqrt(static_cast<double>(c2));
            ++n;
        }
    }
    return n > 0 ? sum / static_cast<double>(n) : std::nan("");
}

// Pixel x of a subsample row, one at a time.
template <int K>
void ChromaPixel(const float* row, int x, const FColorMatrix& m, const FDoubleRGB* whites,
                 const double* cubeRoot, float* const* chroma, double* lightness)
{
    // The matrix is applied once and the XYZ reused for every white. The chroma stays squared,
    // which saves a root for each pixel; callers compare it with squared limits.
    const FDoubleRGB xyz = m.Apply(FDoubleRGB(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
    for (int k = 0; k < K; ++k) {
        double L = 0.0, a = 0.0, b = 0.0;
        XYZToLab(xyz.r, xyz.g, xyz.b, whites[k].r, whites[k].g, whites[k].b, cubeRoot, L, a, b);
        chroma[k][x] = static_cast<float>(a * a + b * b);
        // The other whites give no lightness, and a null pointer means the caller wants none.
        if (k == 0 && lightness != nullptr)
            lightness[x] = L;
    }
}

// Per pixel of a subsample row: its chroma squared under each of K whites (as XYZToLab and
// the float cast give it) and, when `lightness` is given, L under the first. Four pixels at
// once where every one stays within the cube-root table; the rest one by one.
template <int K>
[[gnu::target("avx2")]] void ChromaRowWide(const float* row, int n, const FColorMatrix& m,
                                           const FDoubleRGB* whites, const double* cubeRoot,
                                           float* const* chroma, double* lightness)
{
    auto one = [&](int x) { ChromaPixel<K>(row, x, m, whites, cubeRoot, chroma, lightness); };
    // Pixels are three interleaved floats, so steps of 3 collect one channel of four pixels. The
    // last read, p + 2 + 9, is the blue of pixel x + 3 and stays within the row.
    const __m128i stride = _mm_setr_epi32(0, 3, 6, 9);
    __m256d mm[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            mm[i][j] = _mm256_set1_pd(m.m[i][j]);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const float* p = row + 3 * x;
        const __m256d v[3] = {_mm256_cvtps_pd(_mm_i32gather_ps(p, stride, 4)),
                              _mm256_cvtps_pd(_mm_i32gather_ps(p + 1, stride, 4)),
                              _mm256_cvtps_pd(_mm_i32gather_ps(p + 2, stride, 4))};
        __m256d xyz[3];
        for (int i = 0; i < 3; ++i)
            xyz[i] =
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(mm[i][0], v[0]), _mm256_mul_pd(mm[i][1], v[1])),
                              _mm256_mul_pd(mm[i][2], v[2]));
        // The whites' Y differ in none of the callers, but each is honoured.
        __m256d fy, fx, fz;
        // The term of Y is worked out before the loop, as it does not depend on k while the whites
        // share one Y.
        bool wide = LabF4(_mm256_div_pd(xyz[1], _mm256_set1_pd(whites[0].g)), cubeRoot, fy);
        for (int k = 0; wide && k < K; ++k) {
            if (k > 0 && whites[k].g != whites[0].g)
                wide = LabF4(_mm256_div_pd(xyz[1], _mm256_set1_pd(whites[k].g)), cubeRoot, fy);
            wide = wide && LabF4(_mm256_div_pd(xyz[0], _mm256_set1_pd(whites[k].r)), cubeRoot, fx) &&
                   LabF4(_mm256_div_pd(xyz[2], _mm256_set1_pd(whites[k].b)), cubeRoot, fz);
            if (!wide)
                break;
            const __m256d a = _mm256_mul_pd(_mm256_set1_pd(500.0), _mm256_sub_pd(fx, fy));
            const __m256d b = _mm256_mul_pd(_mm256_set1_pd(200.0), _mm256_sub_pd(fy, fz));
            _mm_storeu_ps(chroma[k] + x,
                          _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b))));
            if (k == 0 && lightness != nullptr)
                _mm256_storeu_pd(lightness + x, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(116.0), fy),
                                                              _mm256_set1_pd(16.0)));
        }
        // A lane outside the table may turn up after some whites have been stored. All four pixels
        // are then redone for every white, overwriting what was written.
        if (!wide)
            for (int i = x; i < x + 4; ++i)
                one(i);
    }
    for (; x < n; ++x)
        one(x);
}

// The same one pixel at a time, for processors without the wide path.
template <int K>
void ChromaRow(const float* row, int n, const FColorMatrix& m, const FDoubleRGB* whites,
               const double* cubeRoot, float* const* chroma, double* lightness)
{
    for (int x = 0; x < n; ++x)
        ChromaPixel<K>(row, x, m, whites, cubeRoot, chroma, lightness);
}

template <int K>
void ChromaRowFor(const float* row, int n, const FColorMatrix& m, const FDoubleRGB* whites,
                  const double* cubeRoot, float* const* chroma, double* lightness)
{
    // The wide version is compiled for AVX2 whatever the build targets, so it must not be entered
    // without this test.
    if (HasAvx2())
        ChromaRowWide<K>(row, n, m, whites, cubeRoot, chroma, lightness);
    else
        ChromaRow<K>(row, n, m, whites, cubeRoot, chroma, lightness);
}

} // namespace

// Tabulates the cube root from -1 in steps of 0.0016, which is 1/625. LabF and LabF4 both index it
// as (t + 1) * 625, so start and step must change together with them.
std::vector<double> MakeChromaCubeRootTable()
{
    std::vector<double> table(kChromaCubeRootEntries);
    double x = -1.0;
    for (int i = 0; i < kChromaCubeRootEntries; ++i) {
        // Entries below 0 are never read; the power of a negative base is NaN there.
        table[i] = std::pow(x, 1.0 / 3.0);
        // The argument is a running sum and carries its rounding along; computing it as a product
        // of i could change the last bits of entries.
        x += 0.0016;
    }
    return table;
}

// Gives (1 - (j / limit)^3)^3 for whole distances j: 1 at 0, and for a limit of 30 about 0.67 at
// 15. The extra last entry is 0, so an index clamped to the end adds no weight. A limit of 0 or
// less leaves just that one entry.
std::vector<double> MakeTricubeTable(int limit)
{
    std::vector<double> table(static_cast<size_t>(std::max(limit, 0)) + 1, 0.0);
    for (int j = 0; j < limit; ++j) {
        const double r = static_cast<double>(j) / limit;
        const double u = 1.0 - r * r * r;
        table[j] = u * u * u;
    }
    return table;
}

// A colour equal to the white has all three ratios at 1, hence L close to 100 and a = b = 0;
// chroma is therefore the distance from the assumed white.
void XYZToLab(double X, double Y, double Z, double Xn, double Yn, double Zn, const double* cubeRoot,
              double& L, double& a, double& b)
{
    const double fx = LabF(X / Xn, cubeRoot);
    const double fy = LabF(Y / Yn, cubeRoot);
    const double fz = LabF(Z / Zn, cubeRoot);
    L = 116.0 * fy - 16.0;
    a = 500.0 * (fx - fy);
    b = 200.0 * (fy - fz);
}

void ChromaOfPixels(const float* pixels, int n, const FColorMatrix& m, const FDoubleRGB& white,
                    const double* cubeRoot, float* chroma, double* lightness)
{
    // The row routines take a list of output planes, so the single plane is wrapped in a list of
    // one.
    float* const out[1] = {chroma};
    ChromaRowFor<1>(pixels, n, m, &white, cubeRoot, out, lightness);
}

// Adds to the bins without clearing them, so the caller supplies zeros. Values round to the
// nearest bin: with a width of 2, a chroma of 3 gives 3/2 + 0.5 = 2. The loop starts where the
// wide version stopped, or at 0 without it.
void CountQuantileBins(const float* chroma, int n, double width, int64_t* bins)
{
    for (int j = HasAvx2() ? CountQuantileBinsWide(chroma, n, width, bins) : 0; j < n; ++j)
        ++bins[std::clamp(TruncToInt(chroma[j] / width + 0.5), 0, kChromaQuantileBins - 1)];
}

// Looks for the whites under which the greyest quarter of the scene is nearly as grey as under the
// best one, and picks by how many there are. Means of 10, 12, 14, 20, 30 and 40 leave candidates
// 0, 1 and 2, so the second of them, 1, is taken.
int ChooseChromaCandidate(const double means[kChromaCandidates])
{
    double least = 1000000.0;
    // A NaN mean says that no pixel counted for that candidate, so it may neither set the least
    // nor enter the list.
    for (int i = 0; i < kChromaCandidates; ++i)
        if (std::isfinite(means[i]))
            least = std::min(least, means[i]);
    int list[kChromaCandidates];
    int count = 0;
    for (int i = 0; i < kChromaCandidates; ++i) {
        if (!std::isfinite(means[i]))
            continue;
        // Equal to the least counts even when the least is 0 (a perfectly grey scene).
        if (means[i] == least || (means[i] - least) / least < 0.5)
            list[count++] = i;
    }
    // If nearly all candidates fit, or none has a mean, the scene does not tell them apart and the
    // default is used.
    if (count >= 5 || count == 0)
        return kDefaultCandidate;
    if (count >= 3)
        return list[1];
    // With one or two left, the lowest index wins, which is the white with the larger Z.
    return list[0];
}

// The image is cast without a check of its type and only its pointer is kept, so it must be
// non-null signed 48-bit RGB and outlive the object.
EAutoWBChromaWt::EAutoWBChromaWt(const FPixmap* image, const FDoubleRGB& saturation,
                                 const FPostPolyMatrix& postCoefficients, double fNumber, double exposureTime,
                                 double compensation, bool flash, const FColorMatrix& camToXYZ,
                                 double isoGain, const FDoubleRGB& offset, bool constrain, int threads)
    : m_pImage(static_cast<const FPixmapTemplate<FPixelClass48SRGB>*>(image)), m_iCols(image->GetCols()),
      m_iRows(image->GetRows()), m_Saturation(saturation), m_dFNumber(fNumber), m_dExposureTime(exposureTime),
      m_dCompensation(compensation), m_bFlash(flash), m_CamToXYZ(camToXYZ), m_dIsoGain(isoGain),
      m_bConstrain(constrain), m_iThreads(threads), m_Offset(offset), m_PostCoefficients(postCoefficients)
{
    // With all coefficients zero the correction is skipped for every subsample pixel.
    m_bHasPostCorrection = std::any_of(std::begin(postCoefficients.m), std::end(postCoefficients.m),
                                       [](float c) { return c != 0.0f; });
    ComputeWorkingColorMatrix(m_WorkingMatrix, m_CamToXYZ, FDoubleRGB(1.0, 1.0, 1.0), m_dIsoGain, 0.0);
    // For 4000 x 3000 pixels the margins are 40 and 32, which leaves (4000 - 80) / 4 = 980 columns
    // and (3000 - 64) / 8 = 367 rows of subsample.
    m_iColMargin = ChromaMargin(m_iCols);
    m_iRowMargin = ChromaMargin(m_iRows);
    // A side too short for its margins has no subsample at all.
    m_iSubCols = std::max(0, (m_iCols - 2 * m_iColMargin) >> 2);
    m_iSubRows = std::max(0, (m_iRows - 2 * m_iRowMargin) >> 3);
}

// Derives automatic tone settings from the tone image and applies them to it in place. It must run
// once, after the subsample is filled and before the first white-point pass: a second run would
// adjust values already adjusted. The float subsample, from which the neutral is averaged, is not
// touched.
void EAutoWBChromaWt::priToneAdjust()
{
    const FLUT* cubeRoot = FGlobalLUTsClass::GetCubeRootLUT();
    const FLUT* cube = FGlobalLUTsClass::GetCubeLUT();
    double exposure = 0.0, contrast = 0.0, shadow = 0.0, highlight = 0.0, saturation = 0.0;
    FDoubleRGB gains(1.0, 1.0, 1.0);
    // The tone image is a subsample of a few hundred rows: waking the pool for its two bands
    // costs more than it saves, and the settings are the same on any number of threads.
    CalculateAutoAdjustSettings(*m_pToneImage, *cubeRoot, *cube, 0.0, exposure, contrast, shadow, highlight,
                                saturation, gains, 1);
    FColorLUT tone(kToneLUTSize);
    MakeToneLUT(exposure, shadow, contrast, highlight, gains.r, gains.g, gains.b, *cube, tone);
    priRunBands([&](int first, int end) {
        for (int y = first; y < end; ++y) {
            int16_t* p = m_pToneImage->GetRow(y);
            // The mask turns the cube-root value into an unsigned 16-bit index, so a negative one
            // cannot index before the table.
            for (int x = 0; x < m_iSubCols; ++x)
                for (int c = 0; c < 3; ++c)
                    p[3 * x + c] = tone.GetChannel(c)[cubeRoot->Get(p[3 * x + c]) & 0xFFFF];
        }
    });
}

// Sets m_Neutral to a weighted mean of the pixels whose chroma under the given white is below the
// limit. The first run of the bands selects pixels and finds the range of their tones, the second
// bins and weighs them, and a single sweep sums them. m_Tricube must have been made for the same
// limit, as its index is the chroma itself.
void EAutoWBChromaWt::priComputeWhitePoint(double whiteX, double whiteY, double whiteZ, float limit)
{
    const FColorMatrix m = m_CamToXYZ.ScaledCopy(m_dIsoGain * 0.0156);
    // Chromas are stored squared, so the limit is squared as well.
    const float limit2 = limit * limit;
    double hi[3] = {0.0, 0.0, 0.0};
    double lo[3] = {10000.0, 10000.0, 10000.0};
    std::mutex merge;
    // Pixels are independent and extremes do not depend on order: any split gives the same.
    const FDoubleRGB white(whiteX, whiteY, whiteZ);
    priRunBands([&](int first, int end) {
        double bandHi[3] = {0.0, 0.0, 0.0};
        double bandLo[3] = {10000.0, 10000.0, 10000.0};
        std::vector<float> rowChroma(static_cast<size_t>(m_iSubCols));
        std::vector<double> rowL(static_cast<size_t>(m_iSubCols));
        float* const chromaOut[1] = {rowChroma.data()};
        for (int y = first; y < end; ++y) {
            const float* row = m_pSubsample->GetRow(y);
            const int16_t* tone = m_pToneImage->GetRow(y);
            float* chroma = m_cfChroma + static_cast<size_t>(y) * m_iSubCols;
            // Pixels over the ceiling are measured too, and their results passed over.
            ChromaRowFor<1>(row, m_iSubCols, m, &white, m_CubeRoot.data(), chromaOut, rowL.data());
            for (int x = 0; x < m_iSubCols; ++x) {
                // Twice the squared limit marks the pixel as left out; the second run tests only
                // this value and need not repeat the other conditions.
                chroma[x] = 2.0f * limit2;
                const FDoubleRGB v = SubsamplePixel(row + 3 * x);
                // Written as a negated test so that NaN is rejected too. Since the ceiling is at
                // most the largest subsample value, a pixel that holds this maximum in some
                // channel is left out even in an unsaturated image.
                if (!(v.r < m_Ceiling.r && v.g < m_Ceiling.g && v.b < m_Ceiling.b))
                    continue;
                const double L = rowL[x];
                const float c2 = rowChroma[x];
                // Dark pixels are passed over because their chroma says little; the negation again
                // catches NaN.
                if (!(L > 15.0) || !(c2 < limit2))
                    continue;
                chroma[x] = c2;
                for (int c = 0; c < 3; ++c) {
                    // Only pixels that count widen the range, so the 32 steps per channel are
                    // spent on the nearly grey colours.
                    bandHi[c] = std::max<double>(bandHi[c], tone[3 * x + c]);
                    bandLo[c] = std::min<double>(bandLo[c], tone[3 * x + c]);
                }
            }
        }
        std::lock_guard<std::mutex> hold(merge);
        for (int c = 0; c < 3; ++c) {
            hi[c] = std::max(hi[c], bandHi[c]);
            lo[c] = std::min(lo[c], bandLo[c]);
        }
    });
    double range[3];
    // The added 1 avoids a division by 0 when all tones are equal and keeps the highest one in the
    // last bin: for a spread of 99, 32 * 99 / 100 = 31.68 gives bin 31. Without any counted pixel
    // the range is meaningless, but then nothing is binned.
    for (int c = 0; c < 3; ++c)
        range[c] = hi[c] - lo[c] + 1.0;

    auto binOf = [&](const int16_t* t) {
        int bins[3];
        for (int c = 0; c < 3; ++c)
            bins[c] = std::clamp(TruncToInt(32.0 * (t[c] - lo[c]) / range[c]), 0, 31);
        return 1024 * bins[0] + 32 * bins[1] + bins[2];
    };
    // Each band bins its pixels, counts them in its thread's histogram, and keeps the bin,
    // index and tricube weight of each counted one, in pixel order, at the start of its rows'
    // share of the buffers. The crowding weight needs every band's counts, so the weighted
    // sum, whose order matters, is one sweep after: a pixel left out would add +0 to a sum
    // that is never -0, changing no bit.
    FBandPool* pool = GetRowBandPool();
    // One histogram for each thread slot lets the bands count without locks; a single one is
    // enough when the pool is not used.
    const int slots = pool != nullptr && m_iThreads > 1 ? pool->GetSlotCount() : 1;
    // Fetched here on the calling thread and captured by reference. A call inside the band would
    // return the vector of the worker instead.
    std::vector<int32_t>& counts = SlotHistograms();
    // Resizing leaves counts from an earlier pass in place, so each slot is cleared on its first
    // use and slots never used are passed over when merging.
    counts.resize(static_cast<size_t>(slots) * m_Histogram.size());
    std::unique_ptr<std::atomic<bool>[]> used(new std::atomic<bool>[static_cast<size_t>(slots)]);
    for (int k = 0; k < slots; ++k)
        used[k].store(false, std::memory_order_relaxed);
    // Both are indexed by the first row of a band. Each band writes only its own entries, so no
    // lock is needed, and the sweep below can find the bands without knowing how the rows were
    // split.
    std::vector<int> bandEnd(static_cast<size_t>(m_iSubRows)),
        bandCounted(static_cast<size_t>(m_iSubRows), 0);
    for (int y = 0; y < m_iSubRows; ++y)
        bandEnd[y] = y + 1;
    const int lastTricube = static_cast<int>(m_Tricube.size()) - 1;
    priRunBands([&](int first, int end) {
        const int slot = slots > 1 ? pool->SlotOfThisThread() : 0;
        int32_t* histogram = counts.data() + static_cast<size_t>(slot) * m_Histogram.size();
        // A slot serves one band at a time: only its thread clears it, once.
        if (!used[slot].load(std::memory_order_relaxed)) {
            std::fill(histogram, histogram + m_Histogram.size(), 0);
            used[slot].store(true, std::memory_order_relaxed);
        }
        // The lists of a band start at the index of its first pixel. It cannot count more pixels
        // than its rows hold, so it never runs into the share of the next band.
        const size_t start = static_cast<size_t>(first) * m_iSubCols;
        int32_t* bins = m_pBins + start;
        int32_t* counted = m_pCounted + start;
        double* weights = m_pWeights + start;
        int taken = 0;
        for (int y = first; y < end; ++y)
            for (int x = 0, i = y * m_iSubCols; x < m_iSubCols; ++x, ++i) {
                if (!(m_cfChroma[i] < limit2))
                    continue;
                const int bin = binOf(m_pToneImage->GetPixel(x, y));
                ++histogram[bin];
                // The chroma is rounded to a whole distance, so a root of 12.6 reads entry 13. One
                // that rounds up to the limit reads the last entry, whose weight is 0, but still
                // adds to the count.
                const int index = std::clamp(TruncToInt(std::sqrt(static_cast<double>(m_cfChroma[i])) + 0.5),
                                             0, lastTricube);
                bins[taken] = bin;
                counted[taken] = i;
                weights[taken] = m_Tricube[index];
                ++taken;
            }
        bandEnd[first] = end;
        bandCounted[first] = taken;
    });
    m_Histogram.fill(0);
    for (int k = 0; k < slots; ++k) {
        if (!used[k].load(std::memory_order_relaxed))
            continue;
        const int32_t* histogram = counts.data() + static_cast<size_t>(k) * m_Histogram.size();
        for (size_t b = 0; b < m_Histogram.size(); ++b)
            m_Histogram[b] += histogram[b];
    }
    // Each pixel is divided by the root of its bin's count, so a bin of 100 pixels weighs like 10
    // before the tricube factor. A large surface of one colour therefore pulls the mean less.
    for (size_t b = 0; b < m_Histogram.size(); ++b)
        m_pCrowdWeights[b] = m_Histogram[b] > 0 ? 1.0 / std::sqrt(static_cast<double>(m_Histogram[b])) : 0.0;
    const float* pixels = m_iSubRows > 0 ? m_pSubsample->GetRow(0) : nullptr;
    FDoubleRGB sum;
    int64_t n = 0;
    // Jumps from band to band in row order, which gives pixel order whatever the split.
    for (int y = 0; y < m_iSubRows; y = bandEnd[y]) {
        const size_t start = static_cast<size_t>(y) * m_iSubCols;
        for (size_t j = start; j < start + bandCounted[y]; ++j) {
            const double weight = m_pCrowdWeights[m_pBins[j]] * m_pWeights[j];
            sum.AddInPlace(
                SubsamplePixel(pixels + 3 * static_cast<size_t>(m_pCounted[j])).ScaledCopy(weight));
        }
        n += bandCounted[y];
    }
    // m_Neutral is left as it was, so the loop in CalculateNeutral sees no change and ends.
    if (n == 0) {
        DebugTrace("AutoWB: no pixel near the white point, keeping the previous neutral\n");
        return;
    }
    // The divisor is the number of pixels and not the sum of weights; the common factor drops out
    // in the normalisation.
    m_Neutral = NormalizeNeutral(sum.DivideCopy(static_cast<double>(n)));
}

// Returns m_Neutral limited to the illuminants plausible for the brightness. It also stores
// m_dBrightness, which the final tint needs, and a failed brightness calculation turns the
// constraint off for later calls as well.
FDoubleRGB EAutoWBChromaWt::priConstrainNeutral()
{
    double bv = 0.0;
    if (!RimmBrightnessValue(m_dFNumber, m_dExposureTime, m_dCompensation, m_dIsoGain, bv)) {
        m_bConstrain = false;
        DebugTrace("Defaulting to unconstrained AWB due to missing info\n");
    }
    m_dBrightness = bv;
    FColorMatrix toRimm, fromRimm;
    ComputeWorkingColorMatrix(toRimm, m_CamToXYZ, FDoubleRGB(-1.0, -1.0, -1.0), m_dIsoGain, 0.0);
    if (!FColorMatrix::Inverse(fromRimm, toRimm)) {
        DebugTrace("AutoWB: the camera matrix has no inverse\n");
        return {1.0, 1.0, 1.0};
    }
    const FDoubleRGB v = toRimm.Apply(m_Neutral);
    FRimmPoint p;
    FDoubleRGB n;
    if (m_bConstrain && RimmPointOf(v, p)) {
        // Blends two polygons for brightness between their ranges, but moves the point only if
        // needed. A and B are its places for the two polygons and q lies at fraction d between
        // them. If the second polygon reports the point as not outside, it stays where it is.
        auto blend = [&](int a, int b, double d) {
            const FRimmPoint A = ConstrainToRimmPolygonEx(a, p, true);
            bool notOutside = false;
            const FRimmPoint B = ConstrainToRimmPolygonEx(b, p, true, &notOutside);
            if (notOutside)
                return p;
            const FRimmPoint q{TruncToInt((1.0 - d) * A.x + 0.5) + TruncToInt(d * B.x + 0.5),
                               TruncToInt((1.0 - d) * A.y + 0.5) + TruncToInt(d * B.y + 0.5)};
            const FRimmPoint K = ConstrainToRimmPolygonEx(a, p, false);
            const double ex = static_cast<double>(B.x) - A.x;
            const double ey = static_cast<double>(B.y) - A.y;
            const double length = ex * ex + ey * ey;
            if (length == 0.0)
                return K == p ? p : q; // both forced points coincide: no direction to measure
            // The position of K along the line from A to B, 0 at A and 1 at B. With A = (9000,
            // 9000), B = (10000, 9000) and d = 0.4, K at x = 9300 gives 0.3 and the point becomes
            // (9400, 9000); at x = 9500 it gives 0.5 and the point stays.
            const double t =
                ((static_cast<double>(K.x) - A.x) * ex + (static_cast<double>(K.y) - A.y) * ey) / length;
            return t < d ? q : p;
        };
        FRimmPoint r;
        // Flash has its own polygon and ignores the brightness. Otherwise the factor runs from 0
        // to 1 across each transition: a brightness of 5.3 gives (5.3 - 4.9) * 1.25 = 0.5.
        if (m_bFlash)
            r = ConstrainToRimmPolygonEx(4, p, false);
        else if (bv <= 4.9)
            r = ConstrainToRimmPolygonEx(1, p, false);
        else if (bv <= 5.7)
            r = blend(1, 2, (bv - 4.9) * 1.2500000000000002);
        else if (bv <= 5.8)
            r = ConstrainToRimmPolygonEx(2, p, false);
        else if (bv <= 8.3)
            r = blend(2, 3, (bv - 5.8) * 0.39999999999999986);
        else
            r = ConstrainToRimmPolygonEx(3, p, false);
        n = {r.x / 10000.0, 1.0, r.y / 10000.0};
    } else {
        n = UnconstrainedRimmNeutral(v);
    }
    // Back through the inverse of the same matrix, so the result is a camera neutral again, ready
    // for the next pass.
    return NormalizeNeutral(fromRimm.Apply(n));
}

// Returns an index into kChromaCandidateWhites. Every candidate is scored by the mean chroma of
// its greyest quarter of pixels; a flash picture skips the measurement, and an empty subsample
// gets the default.
int EAutoWBChromaWt::priInitialCandidate()
{
    if (m_bFlash)
        return kFlashCandidate;
    const int count = m_iSubCols * m_iSubRows;
    if (count == 0)
        return kDefaultCandidate;
    const FColorMatrix m = m_CamToXYZ.ScaledCopy(m_dIsoGain * 0.0156);
    // Every candidate in each pass, each with a plane of its chromas: one start of the
    // bands a pass, and the six ordered sums side by side.
    constexpr int K = kChromaCandidates;
    // Planes of count floats lie one behind the other, so bands that write different rows never
    // touch the same element.
    auto plane = [&](int k) { return m_pCandidates + static_cast<size_t>(k) * count; };
    float cmax[K] = {};
    std::mutex merge;
    // NaN chromas never become the largest, in a band or across bands: any split agrees.
    priRunBands([&](int first, int end) {
        float bandMax[K] = {};
        for (int y = first; y < end; ++y) {
            float* rows[K];
            for (int k = 0; k < K; ++k)
                rows[k] = plane(k) + static_cast<size_t>(y) * m_iSubCols;
            ChromaRowFor<K>(m_pSubsample->GetRow(y), m_iSubCols, m, kChromaCandidateWhites, m_CubeRoot.data(),
                            rows, nullptr);
            for (int k = 0; k < K; ++k)
                for (int x = 0; x < m_iSubCols; ++x)
                    bandMax[k] = std::max(bandMax[k], rows[k][x]);
        }
        // The maxima of the band are gathered locally and merged once, so the lock is taken once
        // for each band and not for each pixel.
        std::lock_guard<std::mutex> hold(merge);
        for (int k = 0; k < K; ++k)
            cmax[k] = std::max(cmax[k], bandMax[k]);
    });
    // Each candidate's quartile and sum need only its own plane: one task a candidate, the
    // sum in pixel order within it, as its value depends on the order.
    double means[K];
    // There are only K tasks, so more than K threads would find nothing to do.
    RunInRowBands(K, std::min(m_iThreads, K), [&](int firstK, int endK) {
        for (int k = firstK; k < endK; ++k)
            means[k] = LowQuartileMeanRoot(plane(k), m_iSubCols, m_iSubRows, cmax[k]);
    });
    return ChooseChromaCandidate(means);
}

// Calls of band may run at the same time on different threads. Each may write only to what belongs
// to its rows from first up to but not including end, and must lock anything it shares with the
// others.
void EAutoWBChromaWt::priRunBands(const std::function<void(int first, int end)>& band) const
{
    // Several bands a thread: the pool hands them to whichever thread is free, so one that
    // the system holds up delays a few rows, not an eighth of the image.
    RunInRowBands(m_iSubRows,
                  std::clamp(BalancedBands(m_iSubRows, m_iThreads, 8), 1, std::max(m_iSubRows, 1)), band);
}

// Fills rows first to end - 1 of the subsample and the tone image, each pixel from 4 columns and 8
// rows of the source. Sums is a work row of three floats per column that each band must own, and
// maxima has to be set by the caller.
void EAutoWBChromaWt::priSubsampleRows(int first, int end, FPixmapTemplate<FPixelClassFlt32RGB>& subsample,
                                       FPixmapTemplate<FPixelClass48SRGB>& toneImage, float* sums,
                                       double maxima[3]) const
{
    // The source row follows directly from the band's first row, so bands do not depend on each
    // other: with a margin of 32, subsample row 10 starts at source row 112.
    int32_t r = m_iRowMargin + 8 * first;
    for (int j = first; j < end; ++j) {
        std::fill(sums, sums + 3 * static_cast<size_t>(m_iSubCols), 0.0f);
        for (int i = 0; i < 8; ++i, ++r) {
            const int16_t* row = m_pImage->GetRow(r);
            int k = 0;
            for (int32_t c = m_iColMargin; c < m_iCols - m_iColMargin - 3 && k < m_iSubCols; c += 4, ++k) {
                const int16_t* p = row + 3 * static_cast<ptrdiff_t>(c);
                // At most 32 values of 16 bits are added, which stays near 2^20 and below the 2^24
                // up to which a float holds whole numbers exactly. The sums therefore have no
                // rounding error.
                for (int ch = 0; ch < 3; ++ch)
                    sums[3 * k + ch] += static_cast<float>(p[ch] + p[3 + ch] + p[6 + ch] + p[9 + ch]);
            }
        }
        float* out = subsample.GetRow(j);
        int16_t* tone = toneImage.GetRow(j);
        for (int k = 0; k < m_iSubCols; ++k) {
            // 0.03125 is 1/32, the mean of the 4 x 8 samples. The offset comes off before the
            // correction, which therefore sees offset-free values.
            FDoubleRGB v(sums[3 * k] * 0.03125 - m_Offset.r, sums[3 * k + 1] * 0.03125 - m_Offset.g,
                         sums[3 * k + 2] * 0.03125 - m_Offset.b);
            if (m_bHasPostCorrection) {
                FDoubleRGB corrected;
                m_PostCoefficients.Apply(corrected, v);
                v = corrected;
            }
            out[3 * k] = static_cast<float>(v.r);
            out[3 * k + 1] = static_cast<float>(v.g);
            out[3 * k + 2] = static_cast<float>(v.b);
            // Read back after rounding to float, so that the maxima are on the same footing as the
            // values later compared with the ceiling.
            const FDoubleRGB stored = SubsamplePixel(out + 3 * k);
            maxima[0] = std::max(maxima[0], stored.r);
            maxima[1] = std::max(maxima[1], stored.g);
            maxima[2] = std::max(maxima[2], stored.b);
            const FDoubleRGB w = m_WorkingMatrix.Apply(stored);
            // The tone image holds working-space values cut to 16 bits; the float subsample stays
            // in camera space.
            tone[3 * k] = Low16(TruncToInt(w.r));
            tone[3 * k + 1] = Low16(TruncToInt(w.g));
            tone[3 * k + 2] = Low16(TruncToInt(w.b));
        }
    }
}

// Reduces the image, adjusts the tone copy, picks a starting white, refines it and tints the
// result into m_Neutral. The order is fixed: the candidate test needs the cube-root table, and the
// white-point passes need the adjusted tone image, the ceiling and a matching tricube table.
void EAutoWBChromaWt::CalculateNeutral()
{
    FStopwatch watch;
    watch.Start();
    auto lap = [&watch] {
        const double t = watch.GetElapsed();
        watch.Start();
        return t;
    };
    const size_t count = static_cast<size_t>(m_iSubCols) * static_cast<size_t>(m_iSubRows);
    FChromaWtScratch& scratch = Scratch();
    // Every element read below is written first, so kept buffers need no clearing.
    auto reserve = [&](auto& buffer, size_t n, int line, const char* test) {
        try {
            if (buffer.size() < n)
                buffer.resize(n);
        } catch (const std::bad_alloc&) {
            ReportAssertion(kFile, line, test, 0, 0);
        }
    };
    // The extra element keeps the vector from being empty when the subsample has no pixels, as the
    // data pointer of an empty vector may be null.
    reserve(scratch.subsample, 3 * count + 1, 425, "pcBuf != NULL");
    reserve(scratch.tone, 3 * count + 1, 429, "pcBufTA != NULL");
    reserve(scratch.chroma, count + 1, 433, "m_cfChroma != NULL");
    reserve(scratch.bins, count, 433, "m_cfChroma != NULL");
    reserve(scratch.counted, count, 433, "m_cfChroma != NULL");
    reserve(scratch.weights, count, 433, "m_cfChroma != NULL");
    reserve(scratch.crowdWeights, m_Histogram.size(), 433, "m_cfChroma != NULL");
    reserve(scratch.candidates, kChromaCandidates * count, 433, "m_cfChroma != NULL");
    // Frees oversized buffers on every way out, exceptions included. Declared before the pixmaps
    // and Detach, it is destroyed after them, so nothing still refers to the memory when it goes.
    struct Trim {
        FChromaWtScratch& scratch;
        ~Trim()
        {
            if (scratch.Bytes() > kKeptScratchBytes)
                scratch = FChromaWtScratch();
        }
    } trim{scratch};
    FPixmapTemplate<FPixelClassFlt32RGB> subsample(scratch.subsample.data(), m_iSubCols, m_iSubRows,
                                                   12 * m_iSubCols);
    FPixmapTemplate<FPixelClass48SRGB> toneImage(scratch.tone.data(), m_iSubCols, m_iSubRows, 6 * m_iSubCols);
    m_pSubsample = &subsample;
    m_pToneImage = &toneImage;
    m_cfChroma = scratch.chroma.data();
    m_pBins = scratch.bins.data();
    m_pCounted = scratch.counted.data();
    m_pWeights = scratch.weights.data();
    m_pCrowdWeights = scratch.crowdWeights.data();
    m_pCandidates = scratch.candidates.data();
    // The member pointers lead into buffers of the calling thread and into local pixmaps, so they
    // are nulled before those can go away, also when a step throws.
    struct Detach {
        EAutoWBChromaWt* self;
        ~Detach()
        {
            self->m_pSubsample = nullptr;
            self->m_pToneImage = nullptr;
            self->m_cfChroma = nullptr;
            self->m_pBins = nullptr;
            self->m_pCounted = nullptr;
            self->m_pWeights = nullptr;
            self->m_pCrowdWeights = nullptr;
            self->m_pCandidates = nullptr;
        }
    } detach{this};

    // Subsample: one pixel per 4 columns x 8 rows.
    double maxima[3] = {0.0, 0.0, 0.0};
    std::mutex merge;
    priRunBands([&](int first, int end) {
        // A work row for each band, as several bands may run at once.
        std::vector<float> sums(3 * static_cast<size_t>(m_iSubCols));
        double bandMaxima[3] = {0.0, 0.0, 0.0};
        priSubsampleRows(first, end, subsample, toneImage, sums.data(), bandMaxima);
        std::lock_guard<std::mutex> hold(merge);
        for (int c = 0; c < 3; ++c)
            maxima[c] = std::max(maxima[c], bandMaxima[c]);
    });
    DebugTrace("-- Subsample time        %gs\n", lap());
    // The lower of saturation and the largest value found, as pixels at or above it are ignored by
    // the white-point passes.
    m_Ceiling = {std::min(m_Saturation.r, maxima[0]), std::min(m_Saturation.g, maxima[1]),
                 std::min(m_Saturation.b, maxima[2])};

    priToneAdjust();
    DebugTrace("-- Tone Adjust time      %gs\n", lap());
    // The table limit has to match the chroma limit passed below: 45 for the first wide search,
    // then 30 for the refining passes.
    m_Tricube = MakeTricubeTable(45);
    // The same every time: made once.
    static const std::vector<double> cubeRoots = MakeChromaCubeRootTable();
    m_CubeRoot = cubeRoots;
    DebugTrace("-- Gen CubeLUT time      %gs\n", lap());

    const int candidate = priInitialCandidate();
    DebugTrace("-- Initial WP time        %gs\n", lap());
    DebugTrace("---- LAB = %gs; Quantile = %gs\n", 0.0, 0.0);
    const FDoubleRGB& white = kChromaCandidateWhites[candidate];
    // Where no pixel qualifies, the candidate's own white stands.
    FColorMatrix toCamera;
    // The candidate is an XYZ white, so the inverse camera matrix turns it into a camera neutral.
    m_Neutral = FColorMatrix::Inverse(toCamera, m_CamToXYZ) ? NormalizeNeutral(toCamera.Apply(white))
                                                            : FDoubleRGB(1.0, 1.0, 1.0);
    priComputeWhitePoint(white.r, white.g, white.b, 45.0f);
    // Limited before the refining starts, so that the narrower search begins from a plausible
    // white.
    m_Neutral = priConstrainNeutral();
    DebugTrace("-- First Compute WP time %gs\n", lap());

    m_Tricube = MakeTricubeTable(30);
    // Any value above 0.005 will do; it lets the first pass run.
    double change = 100.0;
    // At most five passes, ending when the mean relative change of the three channels is 0.005 or
    // less. Changes of 0.003, 0.001 and 0.005 average 0.003 and end it.
    for (int pass = 0; change > 0.005 && pass < 5; ++pass) {
        const FDoubleRGB previous = m_Neutral;
        const FDoubleRGB xyz = m_CamToXYZ.Apply(m_Neutral);
        // The negated test also catches a NaN in Y, which would otherwise reach the division
        // below.
        if (!(xyz.g > 0.0) || !std::isfinite(xyz.r + xyz.g + xyz.b)) {
            DebugTrace("AutoWB: the neutral has no white point, loop ended\n");
            break;
        }
        // The white is scaled to Y = 100, like the candidates, so chroma limits and the lightness
        // threshold keep their meaning.
        priComputeWhitePoint(100.0 * xyz.r / xyz.g, 100.0, 100.0 * xyz.b / xyz.g, 30.0f);
        const FDoubleRGB& n = m_Neutral;
        change = (std::fabs((previous.r - n.r) / n.r) + std::fabs((previous.g - n.g) / n.g) +
                  std::fabs((previous.b - n.b) / n.b)) *
                 static_cast<double>(0.33333334f);
    }
    // The passes do not limit their result, so the constraint is applied once more at the end.
    m_Neutral = priConstrainNeutral();
    DebugTrace("-- White Point Loop time  %gs\n", lap());

    // A tint in RIMM that fades in with brightness, whether or not the constraint is on: none at
    // 3.2, full from 5.7. At 4.2, s is 0.4, so red is multiplied by 0.992 and blue by 1.032. If
    // the matrix has no inverse the neutral stays untinted.
    if (m_dBrightness > 3.2) {
        const float s = m_dBrightness >= 5.7 ? 1.0f : static_cast<float>((m_dBrightness - 3.2) * 0.4);
        FColorMatrix toRimm, fromRimm;
        ComputeWorkingColorMatrix(toRimm, m_CamToXYZ, FDoubleRGB(-1.0, -1.0, -1.0), m_dIsoGain, 0.0);
        if (FColorMatrix::Inverse(fromRimm, toRimm)) {
            FDoubleRGB v = toRimm.Apply(m_Neutral);
            v.r *= 1.0 - static_cast<double>(0.02f) * s;
            v.b *= 1.0 + static_cast<double>(0.08f) * s;
            m_Neutral = fromRimm.Apply(v);
        }
    }
    m_Neutral = NormalizeNeutral(m_Neutral);
    DebugTrace("Final RGB Neutral  = %g %g %g\n", m_Neutral.r, m_Neutral.g, m_Neutral.b);
}

FDoubleRGB AutoWhiteBalanceChromaWt(const FPixmap* image, const FIntRGB& saturation,
                                    const FPostPolyMatrix& postCoefficients, double fNumber,
                                    double exposureTime, double compensation, bool flash,
                                    const FColorMatrix& camToXYZ, double isoGain, const FDoubleRGB& offset,
                                    bool constrain, int threads)
{
    // The null test comes first, as the second reads from the image; the constructor relies on
    // both.
    if (image == nullptr || image->GetPixelType() != FPixmap::PIXEL_48S_RGB)
        throw FExceptionPixelProc2("AutoWhiteBalanceChromaWt: the image must be signed 48-bit RGB");
    FDoubleRGB level;
    level.FromIntRGB(saturation);
    EAutoWBChromaWt estimator(image, level, postCoefficients, fNumber, exposureTime, compensation, flash,
                              camToXYZ, isoGain, offset, constrain, threads);
    estimator.CalculateNeutral();
    return estimator.GetNeutral();
}
