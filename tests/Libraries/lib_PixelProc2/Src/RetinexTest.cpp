/*
 * Exercises multi-scale retinex, first its building blocks (row statistics, halving, upsampling
 * with blending, pyramid smoothing, gain table, fill light suggestion) and then whole runs through
 * the Retinex helper. Mono and Rgb own packed sample vectors and hand out pixmaps that point into
 * them, so a result is read straight from the vector after the call. Expected values are
 * constants, closed formulas or slow sample-by-sample recomputations. Whole runs are also compared
 * with one another, over concurrent callers, thread counts and reused scratch storage, and must
 * agree to the bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "FException.h"
#include "Retinex.h"

namespace
{

// One signed 16-bit sample per pixel, rows packed without gaps. A pixmap from Pixmap() borrows the
// vector's storage, so it must not outlive the object or be used after the vector is resized or
// swapped.
struct Mono {
    int cols;
    int rows;
    std::vector<int16_t> data;
    Mono(int c, int r, int16_t v = 0) : cols(c), rows(r), data(static_cast<size_t>(c) * r, v) {}
    FRetinexImage Pixmap() { return FRetinexImage(data.data(), cols, rows, 0); }
    int16_t& At(int x, int y) { return data[static_cast<size_t>(y) * cols + x]; }
};

// The three-channel counterpart of Mono, with samples interleaved: channel ch of pixel (x, y) is
// at 3 * (y * cols + x) + ch.
struct Rgb {
    int cols;
    int rows;
    std::vector<int16_t> data;
    Rgb(int c, int r, int16_t v = 0) : cols(c), rows(r), data(3 * static_cast<size_t>(c) * r, v) {}
    FPixmapTemplate<FPixelClass48SRGB> Pixmap()
    {
        return FPixmapTemplate<FPixelClass48SRGB>(data.data(), cols, rows, 0);
    }
};

// A lit scene with deep shadows: a smooth gradient, a dark block and a little noise.
Rgb RetinexScene(int cols, int rows, uint32_t seed)
{
    Rgb s(cols, rows);
    // A fixed seed makes the scene repeatable, which the tests that compare two runs on equal
    // scenes rely on.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Integer arithmetic: with 240 columns, column 120 gets 200 + 1500 = 1700. The block's
            // level of 40 less the largest noise is still 20, so no sample becomes zero or
            // negative.
            int level = 200 + 3000 * x / cols;
            if (x > cols / 3 && x < cols / 2 && y > rows / 4)
                level = 40;
            for (int ch = 0; ch < 3; ++ch)
                s.data[3 * (static_cast<size_t>(y) * cols + x) + ch] =
                    static_cast<int16_t>(level + noise(random));
        }
    return s;
}

// Runs the whole algorithm with exposure values for which a fill light can be suggested, and
// returns that suggestion. The image result lands in out.data through the borrowed pixmap.
double Retinex(Rgb& in, Mono& out, double t = 1.0 / 60, double n = 4.0, int iso = 100,
               const std::atomic<bool>* cancel = nullptr)
{
    FRetinexImage o = out.Pixmap();
    return MultiScaleRetinex(in.Pixmap(), o, t, n, iso, cancel);
}

} // namespace

TEST(RetinexTest, MinMaxMeanIsTheMeanOfTruncatedRowMeans)
{
    Mono m(3, 2);
    // The negative row tells truncation from flooring: floored, -7 / 3 would be -3 and the final
    // mean -1 instead of 0.
    m.data = {1, 2, 2, -7, 0, 0};
    int lo = 0, hi = 0;
    // Row means 5 / 3 = 1 and -7 / 3 = -2; (1 - 2) / 2 = 0 toward zero.
    EXPECT_EQ(RetinexMinMaxMean(m.Pixmap(), lo, hi), 0);
    EXPECT_EQ(lo, -7);
    EXPECT_EQ(hi, 2);
}

TEST(RetinexTest, DownsampleOddSizes)
{
    Mono in(5, 3);
    // Samples encode their position, so each average names its sources: the first output is (0 +
    // 10 + 100 + 110) / 4 = 55. Odd sizes round up, 5 x 3 to 3 x 2.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            in.At(x, y) = static_cast<int16_t>(10 * x + 100 * y);
    Mono out(3, 2);
    FRetinexImage i = in.Pixmap(), o = out.Pixmap();
    double mean = 0;
    RetinexDownsample2x(&i, &o, &mean);
    // Row 0 from rows 0 and 1; row 1 from row 2 twice. The last column averages 3 and 4.
    EXPECT_EQ(out.data, (std::vector<int16_t>{55, 75, 85, 205, 225, 235}));
    EXPECT_DOUBLE_EQ(mean, (55 + 75 + 85 + 205 + 225 + 235) / 6.0);
    // A destination that does not have the halved size is refused, as is a missing source.
    Mono tooSmall(1, 1);
    FRetinexImage t = tooSmall.Pixmap();
    EXPECT_THROW(RetinexDownsample2x(&i, &t, nullptr), FException);
    EXPECT_THROW(RetinexDownsample2x(nullptr, &o, nullptr), FException);
}

TEST(RetinexTest, UpsampleBlendIsExactOnConstantsAndRamps)
{
    // The output is one column wider than twice the coarse image, the case that arises when an odd
    // width was halved with rounding up.
    Mono coarse(6, 5, 1234), fine(12, 10, 77), out(13, 10);
    // Scratch size depends on the coarse width. The 4-wide ramp further down reuses this buffer,
    // which was sized for 6.
    std::vector<int16_t> scratch(RetinexUpsampleScratch(6));
    FRetinexImage c = coarse.Pixmap(), f = fine.Pixmap(), o = out.Pixmap();
    RetinexUpsampleBlend(&c, &f, &o, 1.0, 0.0, scratch.data());
    EXPECT_EQ(out.data, std::vector<int16_t>(out.data.size(), 1234)); // column 12 repeats
    // The fine image is both input and output here, so blending in place has to work. The halves
    // become 128 / 256, and 1311 * 128 >> 8 drops the fraction of 655.5 to give 655.
    RetinexUpsampleBlend(&c, &f, &f, 0.5, 0.5, scratch.data());
    EXPECT_EQ(fine.data, std::vector<int16_t>(fine.data.size(), (1234 * 128 + 77 * 128) >> 8));

    // A vertical ramp stays a ramp in the interior rows.
    Mono ramp(4, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            ramp.At(x, y) = static_cast<int16_t>(64 * y);
    Mono up(8, 16), zero(8, 16);
    FRetinexImage r = ramp.Pixmap(), u = up.Pixmap(), z = zero.Pixmap();
    RetinexUpsampleBlend(&r, &z, &u, 1.0, 0.0, scratch.data());
    // A coarse slope of 64 per row becomes 32 per fine row: coarse row k yields 64k - 16 and 64k +
    // 16. Rows near the top and bottom are left out because repeated edge rows flatten the ramp
    // there.
    for (int y = 5; y < 10; ++y)
        EXPECT_EQ(up.At(3, y + 1) - up.At(3, y), 32) << y;
    EXPECT_THROW(RetinexUpsampleBlend(&r, &z, &u, 1.0, 0.0, nullptr), FException);
}

// The blend follows its definition sample by sample also where the interpolation row
// nears the 16-bit limits: moderate values with a bright or dark band three columns wide,
// at every column in turn, so that the eight-at-a-time path must notice the band wherever
// it is and leave those rows to the exact one.
TEST(RetinexTest, UpsampleBlendEqualsItsDefinitionNearTheLimits)
{
    // 35 columns are four groups of eight and three left over, so both the wide steps and the
    // remainder are exercised. The output is 71 wide, one more than the fine image.
    const int kc = 35, kr = 9, oc = 2 * kc + 1, orows = 2 * kr;
    Mono coarse(kc, kr), fine(2 * kc, orows), out(oc, orows);
    std::mt19937 random(5);
    // Within 20000 the filter cannot overflow: its absolute weights add up to 36 / 32, so the
    // largest result is 22500. Trouble with 16 bits can thus come from the band alone.
    std::uniform_int_distribution<int> moderate(-20000, 20000);
    for (int y = 0; y < kr; ++y)
        for (int x = 0; x < kc; ++x)
            coarse.At(x, y) = static_cast<int16_t>(moderate(random));
    for (int16_t& v : fine.data)
        v = static_cast<int16_t>(moderate(random));
    const int64_t A = 179, B = 102; // the weights 0.7 and 0.4 in 256ths, rounded
    // Gives coarse row k smoothed by 1-2-1 down and then across, with two repeated samples at each
    // end so that the four-tap filter needs no edge cases. It reads coarse by reference, so it
    // sees whatever data is swapped in at the time.
    auto smoothed = [&](int k) {
        // The edges differ. Rows above the top become row 0, smoothed from rows 0, 0 and 1. A row
        // past the bottom is not pulled back: k = 9 reads row 8 three times and so gives it
        // without vertical smoothing.
        k = std::max(k, 0);
        auto row = [&](int r) { return &coarse.data[static_cast<size_t>(std::clamp(r, 0, kr - 1)) * kc]; };
        std::vector<int> v(kc), s(kc + 4);
        for (int x = 0; x < kc; ++x)
            v[x] = static_cast<int16_t>((row(k - 1)[x] + 2 * row(k)[x] + row(k + 1)[x]) >> 2);
        for (int x = 0; x < kc; ++x)
            s[x + 2] =
                static_cast<int16_t>((v[std::max(x - 1, 0)] + 2 * v[x] + v[std::min(x + 1, kc - 1)]) >> 2);
        s[0] = s[1] = s[2];
        s[kc + 2] = s[kc + 3] = s[kc + 1];
        return s;
    };
    std::vector<int16_t> scratch(RetinexUpsampleScratch(kc));
    // The band is three columns wide because 1-2-1 smoothing across would flatten a narrower one;
    // with three equal neighbours the middle column keeps the full 32767 or -32768.
    for (int spike = 0; spike < kc; ++spike) {
        Mono c = coarse;
        for (int y = 0; y < kr; ++y)
            for (int x = std::max(spike - 1, 0); x <= std::min(spike + 1, kc - 1); ++x)
                c.At(x, y) = static_cast<int16_t>(spike % 2 == 0 ? 32767 : -32768);
        // Puts the banded samples where the lambda reads them. The pixmaps must be made after
        // this, since swapping vectors also swaps the storage they point to; the second swap
        // restores the moderate values for the next column.
        std::swap(c.data, coarse.data);
        FRetinexImage cp = coarse.Pixmap(), fp = fine.Pixmap(), op = out.Pixmap();
        RetinexUpsampleBlend(&cp, &fp, &op, 0.7, 0.4, scratch.data());
        for (int l = 0; l < orows; ++l) {
            const int k = l / 2;
            const bool even = l % 2 == 0;
            // Even output rows lean towards the coarse row above and odd ones towards the row
            // below. The weights 25, 9, -1 and -1 add up to 32, hence the shift by 5.
            const std::vector<int> s0 = smoothed(k), near = smoothed(even ? k - 1 : k + 1),
                                   other = smoothed(even ? k + 1 : k - 1),
                                   far = smoothed(even ? k - 2 : k + 2);
            std::vector<int> t(kc + 4);
            for (int p = 0; p < kc + 4; ++p)
                t[p] = static_cast<int16_t>((25 * s0[p] + 9 * near[p] - other[p] - far[p]) >> 5);
            for (int i = 0; i < oc; ++i) {
                // Column 70 repeats column 69, the last one the fine image has. There j is 36, so
                // the furthest tap, j + 2 = 38, is the last padded entry.
                const int at = std::min(i, 2 * kc - 1);
                const int j = at / 2 + 2;
                const int64_t v = at % 2 == 0 ? (25 * t[j] + 9 * t[j - 1] - t[j + 1] - t[j - 2]) >> 5
                                              : (25 * t[j] + 9 * t[j + 1] - t[j - 1] - t[j + 2]) >> 5;
                // The blended value keeps its low 16 bits, so it wraps instead of saturating. The
                // weights add up to 281 / 256, so large samples can exceed the range.
                const int16_t want =
                    static_cast<int16_t>(static_cast<uint16_t>((v * A + fine.At(at, l) * B) >> 8));
                ASSERT_EQ(out.At(i, l), want) << "spike " << spike << " row " << l << " column " << i;
            }
        }
        std::swap(c.data, coarse.data);
    }
}

TEST(RetinexTest, PyramidSmoothOfAConstantIsThatConstant)
{
    // The sizes cover odd dimensions, a wide flat image and a single column, for which no scratch
    // may be needed; the lower bound of 1 keeps the buffer from being empty.
    for (auto [cols, rows] : {std::pair{37, 23}, std::pair{400, 9}, std::pair{1, 5}}) {
        Mono in(cols, rows, 900), out(cols, rows);
        std::vector<int16_t> scratch(std::max<int64_t>(RetinexPyramidScratch(cols, rows), 1));
        FRetinexImage i = in.Pixmap(), o = out.Pixmap();
        const FRetinexStatistics s = RetinexPyramidSmooth(&i, &o, scratch.data(), scratch.size());
        EXPECT_EQ(out.data, in.data) << cols << "x" << rows;
        // The statistics are checked just for widths up to twice the statistics width and for
        // images at least two pixels each way; the smoothed samples are checked in each case.
        if (cols > 2 * kRetinexStatisticsWidth)
            continue;
        if (cols >= 2 && rows >= 2) {
            EXPECT_EQ(s.mean, 900);
        }
    }
    Mono in(64, 64, 5);
    FRetinexImage i = in.Pixmap();
    // Sixteen samples are too few for a 64 x 64 pyramid, and the call must refuse by the size
    // passed in rather than write past the array.
    int16_t few[16];
    EXPECT_THROW(RetinexPyramidSmooth(&i, &i, few, 16), FException);
}

TEST(RetinexTest, UniformImagesGiveADefinedResult)
{
    // Around 1975 the shifted log image has mean 0, where the level ratios would be 0 / 0.
    for (int level : {0, 500, 1972, 1975, 1979, 4000}) {
        Rgb in(40, 30, static_cast<int16_t>(level));
        Mono out(40, 30, 12345);
        Retinex(in, out);
        for (int16_t v : out.data)
            ASSERT_EQ(v, out.data[0]) << level;
        if (level >= 1972 && level <= 1979) {
            EXPECT_EQ(out.data[0], 0) << level;
        }
    }
}

TEST(RetinexTest, ShadowsGetPositiveValuesAndAFillLightIsSuggested)
{
    Rgb in = RetinexScene(240, 160, 1);
    // Row 100 crosses the block at columns 81 to 119. Column 100 has level 40 and column 230 has
    // 3075, so the order of the two outputs is the reverse of the input's.
    Mono out(240, 160);
    const double fill = Retinex(in, out, 1.0 / 60, 4.0, 100);
    // The dark block lies well below its surroundings: retinex lifts it.
    EXPECT_GT(out.At(100, 100), out.At(230, 100));
    EXPECT_GE(fill, 0.0);
    // The suggestion comes in whole tenths.
    EXPECT_EQ(fill, std::round(fill * 10) / 10);
}

TEST(RetinexTest, FillLightSuggestion)
{
    // The extremes count in thousandths of a natural logarithm: -3000 and 2000 enter the expected
    // formula as exp(-3.0) and exp(2.0).
    const FRetinexStatistics s{0, -3000, 2000};
    // Missing exposure data: no suggestion.
    EXPECT_EQ(RetinexSuggestedFillLight(s, 1.0 / 60, 0.4, 100), 0.0);
    EXPECT_EQ(RetinexSuggestedFillLight(s, 0.0, 4.0, 100), 0.0);
    EXPECT_EQ(RetinexSuggestedFillLight(s, 1.0 / 60, 4.0, 0), 0.0);
    // High ISO or long exposure: none either.
    EXPECT_EQ(RetinexSuggestedFillLight(s, 1.0 / 60, 4.0, 800), 0.0);
    EXPECT_EQ(RetinexSuggestedFillLight(s, 2.0, 4.0, 100), 0.0);
    // The factor 1.44269504 is 1 / ln 2, so these are base-2 logarithms: av of 4.0 squared over
    // 1/60, about 9.91, and sv of 0.32 * 100, which is 5. G is then about 36, and 0.8 * ln(37) +
    // 0.5 is about 3.39, truncated to 3, for a suggestion of 0.3.
    const double av = std::log(16.0 * 60) * 1.44269504, sv = std::log(32.0) * 1.44269504;
    const double G = (std::exp(2.0) - std::exp(-3.0)) * (av - sv);
    EXPECT_DOUBLE_EQ(RetinexSuggestedFillLight(s, 1.0 / 60, 4.0, 100),
                     0.1 * std::trunc(0.8 * std::log(G + 1) + 0.5));
    // At ISO 500 the factor is 0.4 instead of 0.8 and sv uses 0.32 * 500 = 160. The value before
    // truncation is about 1.70, so the suggestion drops to 0.1.
    EXPECT_DOUBLE_EQ(
        RetinexSuggestedFillLight(s, 1.0 / 60, 4.0, 500),
        0.1 * std::trunc(
                  0.4 * std::log(0.0 +
                                 (std::exp(2.0) - std::exp(-3.0)) * (av - std::log(160.0) * 1.44269504) + 1) +
                  0.5));
    // A very wide, short image reaches no level 200 wide: statistics 0, no suggestion.
    Rgb wide(2000, 3, 800);
    Mono out(2000, 3);
    EXPECT_EQ(Retinex(wide, out), 0.0);
}

TEST(RetinexTest, CancelAndErrors)
{
    Rgb in = RetinexScene(30, 20, 2);
    Mono out(30, 20, 77);
    // The flag is set before the call: a cancelled run returns 0 and must leave the output as it
    // was, here 77 throughout.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(Retinex(in, out, 1.0 / 60, 4.0, 100, &cancel), 0.0);
    EXPECT_EQ(out.data, std::vector<int16_t>(out.data.size(), 77));

    Rgb small(2, 9);
    Mono smallOut(2, 9);
    try {
        Retinex(small, smallOut);
        FAIL();
    } catch (const FExceptionPixelProc2& e) {
        EXPECT_STREQ(e.GetMessage(), "Retinexing: input image too small");
    }
    // The output must match the input's size; one column less is refused.
    Mono shortOut(29, 20);
    EXPECT_THROW(Retinex(in, shortOut), FExceptionPixelProc2);
}

TEST(RetinexTest, SameResultFromRunToRunAndAcrossThreads)
{
    Rgb in = RetinexScene(160, 120, 3);
    Mono first(160, 120);
    const double fill = Retinex(in, first);
    // Both vectors get their full size before a thread starts, so no element moves while the
    // threads write, each to its own index. The shared scene is just read and copied.
    std::vector<Mono> outs(4, Mono(160, 120));
    std::vector<double> fills(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            Rgb copy = in;
            fills[i] = Retinex(copy, outs[i]);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(outs[i].data, first.data);
        EXPECT_EQ(fills[i], fill);
    }
}

TEST(RetinexTest, GainTable)
{
    FLUT table(kRetinexGainLUTSize);
    // 256 stands for a gain of 1, so strength 0 must leave the whole table at that value.
    MakeRetinexGainLUT(&table, 0.0, 256);
    for (int i = 0; i < kRetinexGainLUTSize; ++i)
        ASSERT_EQ(table.Get(i), 256);

    MakeRetinexGainLUT(&table, 0.5, 256);
    // The largest gain is exp(1.33 * strength): for 0.5 that is 256 * 1.9445, truncated to 497.
    const int limit = static_cast<int>(std::trunc(256 * std::exp(1.33 * 0.5)));
    EXPECT_EQ(table.Get(0), 256);
    // Gain must not fall as the retinex value rises, checked outwards from 0 in both directions.
    // The loop stops at -32767; the check on 0x8000, the 16-bit pattern of -32768, covers the one
    // value left.
    for (int m = 1; m < 32768; ++m) {
        ASSERT_GE(table.Get(m), table.Get(m - 1)) << m;
        ASSERT_LE(table.Get(-m), table.Get(-m + 1)) << m;
    }
    EXPECT_EQ(table.Get(32767), limit);
    EXPECT_LT(table.Get(-32767), 256);
    EXPECT_EQ(table.Get(0x8000), table.Get(0x8001));

    // Strengths beyond the 16-bit range saturate instead of wrapping negative.
    MakeRetinexGainLUT(&table, 10.0, 256);
    EXPECT_EQ(table.Get(32767), 32767);
    for (int m = 0; m < 32768; ++m)
        ASSERT_GT(table.Get(m), 0) << m;

    // The table must have exactly the expected size; a shorter one and a null pointer are refused
    // before use.
    FLUT wrong(256);
    EXPECT_THROW(MakeRetinexGainLUT(&wrong, 1.0, 256), FException);
    EXPECT_THROW(MakeRetinexGainLUT(nullptr, 1.0, 256), FException);
}

TEST(RetinexTest, MinMaxMeanOfWideRowsMatchesSampleBySample)
{
    // Wide enough for the eight-sample steps, with extremes in the steps and in the tail.
    std::mt19937 random(4);
    std::uniform_int_distribution<int> value(-32768, 32767);
    // 8 is a single step without a tail, 37 is four steps and a tail of five, and 1000 is steps
    // alone.
    for (int cols : {8, 37, 1000}) {
        Mono m(cols, 5);
        for (int16_t& v : m.data)
            v = static_cast<int16_t>(value(random));
        int64_t sumOfMeans = 0;
        int wantLo = 32767, wantHi = -32768;
        for (int y = 0; y < m.rows; ++y) {
            int64_t sum = 0;
            for (int x = 0; x < cols; ++x) {
                sum += m.At(x, y);
                wantLo = std::min<int>(wantLo, m.At(x, y));
                wantHi = std::max<int>(wantHi, m.At(x, y));
            }
            // Each row mean is truncated before it is added, so the result can differ from the
            // mean over the whole image; the function under test must round at the same two
            // places.
            sumOfMeans += sum / cols;
        }
        int lo = 0, hi = 0;
        EXPECT_EQ(RetinexMinMaxMean(m.Pixmap(), lo, hi), sumOfMeans / m.rows) << cols;
        EXPECT_EQ(lo, wantLo) << cols;
        EXPECT_EQ(hi, wantHi) << cols;
    }
}

TEST(RetinexTest, SameResultForAnyThreadCountAndKeptStorage)
{
    Rgb in = RetinexScene(203, 117, 8);
    Mono expected(203, 117);
    const double fill = Retinex(in, expected);
    // One scratch object serves the runs in turn, so leftovers of an earlier run or another thread
    // count must not influence a later result.
    FRetinexScratch scratch;
    for (int threads : {1, 2, 3, 8}) {
        Mono out(203, 117);
        FRetinexImage o = out.Pixmap();
        EXPECT_EQ(MultiScaleRetinex(in.Pixmap(), o, 1.0 / 60, 4.0, 100, nullptr, scratch, threads), fill);
        EXPECT_EQ(out.data, expected.data) << threads;
    }
    // A smaller image in the storage the larger one left.
    Rgb small = RetinexScene(64, 40, 9);
    Mono fresh(64, 40), kept(64, 40);
    Retinex(small, fresh);
    FRetinexImage k = kept.Pixmap();
    MultiScaleRetinex(small.Pixmap(), k, 1.0 / 60, 4.0, 100, nullptr, scratch, 4);
    EXPECT_EQ(kept.data, fresh.data);
}

TEST(RetinexTest, WorkingPlanesBeyondTheImageCapAreRefusedBeforeAllocation)
{
    // 2^32 pixels: the pyramid scratch would still be addressable, its planes would not.
    int16_t sample[3] = {};
    FPixmapTemplate<FPixelClass48SRGB> in(sample, 1 << 16, 1 << 16, 6);
    FRetinexImage out(sample, 1 << 16, 1 << 16, 2);
    FRetinexScratch scratch;
    EXPECT_THROW(MultiScaleRetinex(in, out, 1.0 / 60, 4.0, 100, nullptr, scratch, 1), std::bad_alloc);
    EXPECT_EQ(scratch.Bytes(), 0u);
}
