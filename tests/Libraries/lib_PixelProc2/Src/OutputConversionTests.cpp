/*
 * Runs the final pixel stage on small synthetic images and compares the results with values worked
 * out by hand or by a simpler path. ProcessToOutput takes a three-channel image, a detail plane
 * and an optional retinex plane through the tone table, matrix and transfer table to 8-bit or
 * 16-bit pixels. Two groups lean on equivalence: whole images against single rows, long rows
 * against single pixels, and a prepared colour transform against its row-by-row reference. Other
 * tests cover the dark-pixel average, whose result must not depend on the thread count. Random
 * inputs come from fixed seeds, so a failure repeats exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CreateColorSpaceWhitePoint.h"
#include "FException.h"
#include "FGlobalLUTsClass.h"
#include "FPixelProc2.h"
#include "ToneLUT.h"

namespace
{

// Owns the samples and gives the library a pixmap over the same buffer, so a test can fill `data`
// directly and read the result back through `at`. Rows are packed: cols * rows * kChannels samples
// with no padding.
template <class P>
struct OutImage {
    // Must stay declared before `pixmap`: members are built in declaration order, and the pixmap
    // is given data.data(). The vector starts zeroed, so a detail or retinex plane that a test
    // leaves alone is all zeros.
    std::vector<typename P::Sample> data;
    FPixmapTemplate<P> pixmap;
    OutImage(int cols, int rows)
        : data(static_cast<size_t>(cols) * rows * P::kChannels), pixmap(data.data(), cols, rows, 0)
    {
    }
    typename P::Sample* at(int x, int y) { return pixmap.GetPixel(x, y); }
};

using Stage3 = OutImage<FPixelClass48SRGB>;
using OutMono = OutImage<FPixelClass16SMono>;

// A tone table that returns its index (positive half), a transfer table of index >> 4.
struct IdentityTables {
    // 65536 entries give one for each 16-bit sample pattern, with negative samples landing in the
    // upper half.
    FColorLUT tone{65536};
    FLUT transfer{65536};
    IdentityTables()
    {
        for (int i = 0; i < 65536; ++i) {
            // Indices from 32768 up stand for negative samples and map to 0. Without this the
            // table would turn -1 (index 65535) into something other than black.
            const int16_t v = static_cast<int16_t>(i < 32768 ? i : 0);
            tone.m_pRedData[i] = tone.m_pGreenData[i] = tone.m_pBlueData[i] = v;
            // The highest code is 32767 >> 4 = 2047, which is too big for 8 bits, so tests with
            // 8-bit output either keep their values low or mask the code.
            transfer.m_pData[i] = static_cast<int16_t>(i < 32768 ? i >> 4 : 0);
        }
    }
};

// Turns the outcome of a call into a string, so success and failure can be compared with the same
// EXPECT_EQ. Only FException is caught; another exception type leaves the helper and fails the
// test through gtest.
std::string OutMessageOf(auto&& f)
{
    try {
        f();
    } catch (const FException& e) {
        return e.GetMessage();
    }
    return "(no exception)";
}

} // namespace

TEST(ProcessToOutput, HandComputedPixelsForEachOutputType)
{
    IdentityTables t;
    Stage3 src(2, 1);
    OutMono L(2, 1);
    // With the offsets 150 and -96 the first pixel becomes 1750, 950, 470, giving codes 109, 59,
    // 29. The second becomes 3904, -80, -96, giving 244, 0, 0, so it also covers clamping at zero.
    const int16_t px[2][3] = {{1600, 800, 320}, {4000, 16, 0}};
    std::memcpy(src.data.data(), px, sizeof(px));
    L.data = {100, -64};
    // k = 0.5: detail gain 1.5, d = (L x 24576) >> 14.
    const int d[2] = {150, -96};
    const FColorMatrix identity = FColorMatrix::Identity();

    OutImage<FPixelClass24RGB> rgb(2, 1);
    FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0.5, t.tone, nullptr, identity, t.transfer,
                                 false, rgb.pixmap);
    OutImage<FPixelClass32BGRA> bgra(2, 1);
    FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0.5, t.tone, nullptr, identity, t.transfer,
                                 false, bgra.pixmap);
    OutImage<FPixelClass48RGB> wide(2, 1);
    FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0.5, t.tone, nullptr, identity, t.transfer,
                                 false, wide.pixmap);
    for (int x = 0; x < 2; ++x) {
        for (int c = 0; c < 3; ++c) {
            // The detail offset is the same for the three channels of a pixel, and negative sums
            // end up black through the lower half of the tables.
            const int v = std::max(0, px[x][c] + d[x]);
            const int code = v >> 4;
            EXPECT_EQ(rgb.at(x, 0)[c], code & 0xFF) << x << "," << c;
            // Blue comes first in memory here, so channel c is read from byte 2 - c; byte 3 is the
            // alpha checked after the loop.
            EXPECT_EQ(bgra.at(x, 0)[2 - c], code & 0xFF) << x << "," << c;
            EXPECT_EQ(wide.at(x, 0)[c], code) << x << "," << c;
        }
        EXPECT_EQ(bgra.at(x, 0)[3], 255);
    }
}

TEST(ProcessToOutput, SoftToeRollsOffNegativeValues)
{
    // A bright pixel: a = 32.
    EXPECT_EQ(FPixelProc2::SoftToe(-600, 4000), -32);
    // The curve is ((v + a + 512)^2 >> 11) - a. For v = 0 and a = 32 that is (544 * 544 >> 11) -
    // 32 = 144 - 32 = 112, so zero is lifted. For -600 the bracket is negative and counts as 0,
    // leaving -a.
    EXPECT_EQ(FPixelProc2::SoftToe(0, 4000), 112);
    // The toe ends at v = 512 - a, here 480, where 1024 * 1024 >> 11 = 512 gives back exactly v.
    // Just below, 479 gives 511 - 32 = 479, so the join has no step.
    EXPECT_EQ(FPixelProc2::SoftToe(480, 4000), 480);
    EXPECT_EQ(FPixelProc2::SoftToe(479, 4000), ((479 + 544) * (479 + 544) >> 11) - 32);
    // A dark pixel rolls off harder: a = 512 - (100 >> 1) = 462.
    EXPECT_EQ(FPixelProc2::SoftToe(-10, 100), ((-10 + 462 + 512) * (-10 + 462 + 512) >> 11) - 462);
    // With a = 462 the toe ends at 512 - 462 = 50, and from there the value passes through
    // unchanged.
    EXPECT_EQ(FPixelProc2::SoftToe(50, 100), 50);
    // The extreme case: a = 512 + 16384 = 16896, and -32768 + 16896 + 512 is still negative, so
    // the result is -a. It also shows that a is not capped at 512 for negative brightness.
    EXPECT_EQ(FPixelProc2::SoftToe(-32768, -32768), -16896);
}

TEST(ProcessToOutput, RetinexGainOfOneMatchesThePlainPath)
{
    IdentityTables t;
    FLUT gain(65536);
    // 256 is the gain table's value for one. Filling the whole table makes the gain independent of
    // the retinex plane, which stays zero here.
    std::fill(gain.m_pData, gain.m_pData + 65536, int16_t{256});
    Stage3 src(64, 2);
    OutMono L(64, 2);
    OutMono rtx(64, 2);
    for (size_t i = 0; i < src.data.size(); ++i)
        src.data[i] = static_cast<int16_t>(900 + 18 * i); // within the cube table's range
    OutImage<FPixelClass48RGB> plain(64, 2), lifted(64, 2);
    const FColorMatrix identity = FColorMatrix::Identity();
    // The zero detail plane adds nothing, so the two calls differ only in the retinex path. That
    // path goes through cube-root tables and back, hence the tolerance of one code in the
    // comparison.
    FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0.0, t.tone, nullptr, identity, t.transfer,
                                 false, plain.pixmap);
    FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, &rtx.pixmap, 0.0, t.tone, &gain, identity, t.transfer,
                                 false, lifted.pixmap);
    for (size_t i = 0; i < plain.data.size(); ++i)
        EXPECT_NEAR(lifted.data[i], plain.data[i], 1) << i;
    // Doubling the gain lifts every channel.
    std::fill(gain.m_pData, gain.m_pData + 65536, int16_t{512});
    FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, &rtx.pixmap, 0.0, t.tone, &gain, identity, t.transfer,
                                 false, lifted.pixmap);
    for (size_t i = 0; i < plain.data.size(); ++i)
        EXPECT_GT(lifted.data[i], plain.data[i]) << i;
}

TEST(ProcessToOutput, RetinexPathKeepsValuesBelowTheCubeTablesDark)
{
    // Deep negatives (strong negative detail) and a large gain on the cube's small negative
    // values must not index the tables' bright top half.
    IdentityTables t;
    FLUT gain(65536);
    const FColorMatrix identity = FColorMatrix::Identity();
    // Three levels lie below -4096, one sits on it and two lie above. The loop over x < 3 relies
    // on this order, as does the use of pixel 3 as the reference.
    const int16_t levels[] = {-32768, -20000, -4097, -4096, 0, 1000};
    Stage3 src(6, 1);
    OutMono L(6, 1), rtx(6, 1);
    for (int x = 0; x < 6; ++x)
        std::fill_n(src.at(x, 0), 3, levels[x]);
    // A gain of 256 leaves values as they are, while 32767 is the largest the table can hold and
    // pushes small negative cube-table values as far as they can go.
    for (int16_t g : {int16_t{256}, int16_t{32767}}) {
        std::fill(gain.m_pData, gain.m_pData + 65536, g);
        OutImage<FPixelClass48RGB> out(6, 1);
        FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, &rtx.pixmap, 0.0, t.tone, &gain, identity,
                                     t.transfer, false, out.pixmap);
        const int floor = out.at(3, 0)[0]; // -4096, the tables' lowest entry
        EXPECT_LE(floor, 51) << g;         // cube root of 0 is 819, code 819 >> 4
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(out.at(x, 0)[c], floor) << levels[x] << " gain " << g;
        // Order has to survive as well: level 0 may not come out brighter than level 1000, even at
        // the largest gain.
        EXPECT_LE(out.at(4, 0)[0], out.at(5, 0)[0]) << g;
        EXPECT_LE(out.at(4, 0)[0], 51) << g;
    }
}

TEST(ProcessToOutput, RejectsUnknownTypesAndMismatchedSizes)
{
    IdentityTables t;
    Stage3 src(4, 3);
    OutMono L(4, 3);
    const FColorMatrix identity = FColorMatrix::Identity();
    OutImage<FPixelClass8Mono> grey(4, 3);
    // The message is compared word for word, so rewording it in the library means changing it here
    // too.
    EXPECT_EQ(OutMessageOf([&] {
                  FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0, t.tone, nullptr, identity,
                                               t.transfer, false, grey.pixmap);
              }),
              "FPixelProc2::ProcessToOutput: unknown output pixel type.");

    // Takes the output as the base FPixmap, so images of different sizes go through one helper.
    // The gain table is passed even when there is no retinex plane, which the call must accept.
    const auto run = [&](const Stage3& s, const OutMono& l, const OutMono* r, FPixmap& out) {
        FLUT gain(65536);
        return OutMessageOf([&] {
            FPixelProc2::ProcessToOutput(s.pixmap, l.pixmap, r ? &r->pixmap : nullptr, 0, t.tone, &gain,
                                         identity, t.transfer, false, out);
        });
    };
    const std::string mismatch = "FPixelProc2::ProcessToOutput: image sizes do not match.";
    OutImage<FPixelClass24RGB> out(4, 3);
    OutImage<FPixelClass24RGB> narrow(3, 3);
    Stage3 shortSrc(4, 2);
    OutMono shortL(4, 2), thinL(3, 3), shortR(4, 2);
    EXPECT_EQ(run(src, L, nullptr, out.pixmap), "(no exception)");
    // Width must agree exactly: a 3-column output is refused although the 4-column planes could
    // fill it. The row count is looser, as planes may be taller than the output but not shorter.
    EXPECT_EQ(run(src, L, nullptr, narrow.pixmap), mismatch);
    EXPECT_EQ(run(shortSrc, L, nullptr, out.pixmap), mismatch);
    EXPECT_EQ(run(src, shortL, nullptr, out.pixmap), mismatch);
    // The detail plane has enough rows here but one column too few, so width and height are each
    // tested on their own.
    EXPECT_EQ(run(src, thinL, nullptr, out.pixmap), mismatch);
    EXPECT_EQ(run(src, L, &shortR, out.pixmap), mismatch);
    // Fewer output rows than the planes is fine: only those rows are converted.
    OutImage<FPixelClass24RGB> fewer(4, 2);
    EXPECT_EQ(run(src, L, nullptr, fewer.pixmap), "(no exception)");
}

namespace
{

// The pipeline's own tables for one output space, with neutral settings.
struct Pipeline {
    FColorLUT tone{65536};
    std::unique_ptr<FLUT> transfer;
    FColorMatrix matrix;
    // `bits` has to match the output type: the tests use 8 for the RGB24 and BGRA32 images and 16
    // for RGB48. `exposure` goes only into the tone table, so the matrix and transfer table stay
    // the same whatever its value.
    Pipeline(int space, int bits, double exposure = 0.0)
    {
        MakeToneLUT(exposure, 0, 0, 0, 1, 1, 1, *FGlobalLUTsClass::GetCubeLUT(), tone);
        transfer = MakeOutputTransferLUT(space, bits);
        ComputeOutputMatrix(matrix, space, 0.0);
    }
};

} // namespace

// A grey ramp stays grey through the tone table, the output matrix and the transfer
// table, in every output space, at both depths: within one 8-bit code, and within 24
// 16-bit codes (the Q13 matrix and four-decimal tables meet the steep start of the curve).
TEST(ProcessToOutput, NeutralInputStaysNeutral)
{
    const int n = 256;
    Stage3 src(n, 1);
    OutMono L(n, 1);
    for (int x = 0; x < n; ++x) {
        // The ramp runs from -200 at x = 0, through 0 at x = 5, to 10000 at x = 255, so it covers
        // slightly negative input as well as highlights.
        const int16_t v = static_cast<int16_t>(-200 + x * 40);
        std::fill(src.at(x, 0), src.at(x, 0) + 3, v);
    }
    for (int space = 1; space < kColorSpaceCount; ++space) {
        Pipeline p8(space, 8);
        OutImage<FPixelClass24RGB> out8(n, 1);
        FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0, p8.tone, nullptr, p8.matrix,
                                     *p8.transfer, false, out8.pixmap);
        // The 16-bit call also turns the soft toe on, so neutrality is checked with and without
        // it. One 8-bit code spans 257 16-bit codes, which makes the limit of 24 much tighter than
        // one 8-bit code.
        Pipeline p16(space, 16);
        OutImage<FPixelClass48RGB> out16(n, 1);
        FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0, p16.tone, nullptr, p16.matrix,
                                     *p16.transfer, true, out16.pixmap);
        for (int x = 0; x < n; ++x) {
            const uint8_t* a = out8.at(x, 0);
            EXPECT_LE(std::max({a[0], a[1], a[2]}) - std::min({a[0], a[1], a[2]}), 1)
                << "space " << space << " x " << x;
            const uint16_t* b = out16.at(x, 0);
            EXPECT_LE(std::max({b[0], b[1], b[2]}) - std::min({b[0], b[1], b[2]}), 24)
                << "space " << space << " x " << x;
            // Brighter input must not give a darker green, which would show up as a wrapped index
            // or a dip in a table. Equal neighbours are allowed because dark or clipped pixels
            // share a code.
            if (x > 0) {
                EXPECT_GE(out8.at(x, 0)[1], out8.at(x - 1, 0)[1]);
                EXPECT_GE(out16.at(x, 0)[1], out16.at(x - 1, 0)[1]);
            }
        }
    }
}

// A bright, saturated working-space red goes past the top of the Q12 range after the output
// matrix; it must clip to full red rather than wrap round to black.
TEST(ProcessToOutput, BrightSaturatedColoursClampInsteadOfWrapping)
{
    Stage3 src(3, 1);
    OutMono L(3, 1);
    // Pixel x is lit only in channel x, so the checks below read the diagonal: channel x of pixel
    // x must be at full scale.
    const int16_t px[3][3] = {{10000, 0, 0}, {0, 10000, 0}, {0, 0, 10000}};
    std::memcpy(src.data.data(), px, sizeof(px));
    for (int space : {2, 3, 4, 8}) {
        Pipeline p8(space, 8, 6.0);
        // Guards the premise of the test. The input must reach 16384, four times 4096, after the
        // tone table; if it stayed lower, the matrix might not overflow and the checks would prove
        // nothing.
        ASSERT_EQ(p8.tone.m_pRedData[10000], 16384);
        OutImage<FPixelClass24RGB> out8(3, 1);
        OutImage<FPixelClass32BGRA> outBGRA(3, 1);
        FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0, p8.tone, nullptr, p8.matrix,
                                     *p8.transfer, false, out8.pixmap);
        FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0, p8.tone, nullptr, p8.matrix,
                                     *p8.transfer, true, outBGRA.pixmap);
        Pipeline p16(space, 16, 6.0);
        OutImage<FPixelClass48RGB> out16(3, 1);
        FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, nullptr, 0, p16.tone, nullptr, p16.matrix,
                                     *p16.transfer, false, out16.pixmap);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(out8.at(x, 0)[x], 255) << "space " << space << " primary " << x;
            EXPECT_EQ(outBGRA.at(x, 0)[2 - x], 255) << "space " << space << " primary " << x;
            EXPECT_EQ(out16.at(x, 0)[x], 65535) << "space " << space << " primary " << x;
        }
    }
    // A detail plane that pushes past the signed range clips too.
    IdentityTables t;
    Stage3 bright(1, 1);
    OutMono detail(1, 1);
    // The detail gain is 1 + 3 = 4, so the sum is 30000 + 120000 = 150000. Clipping gives 32767
    // and code 2047; keeping just the low 16 bits would give 18928 and code 1183.
    std::fill(bright.data.begin(), bright.data.end(), int16_t{30000});
    detail.data[0] = 30000;
    OutImage<FPixelClass48RGB> out(1, 1);
    FPixelProc2::ProcessToOutput(bright.pixmap, detail.pixmap, nullptr, 3.0, t.tone, nullptr,
                                 FColorMatrix::Identity(), t.transfer, false, out.pixmap);
    EXPECT_EQ(out.at(0, 0)[0], 32767 >> 4);
}

TEST(Stage2Transform, CoringAndClamping)
{
    FColorLUT zero(512);
    FColorMatrixFixed identity = FColorMatrix::Identity().ToFixed();
    // 30000 and -600 lie outside the limits of -500 to 24000 that this form applies by itself, and
    // the other four values lie inside and must come through unchanged.
    int16_t row[6] = {30000, -600, 100, 5, 6, 7};
    TransformStage2Row(row, 2, identity, zero, 0, 0, 0);
    const int16_t expected[6] = {24000, -500, 100, 5, 6, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(row[i], expected[i]) << i;

    // Offsets come off first; the pair form stores the cored values and clamps to its limits.
    int16_t pair[3] = {1100, 1200, 1300};
    int16_t cored[3] = {};
    TransformStage2RowPair(pair, cored, 1, identity, zero, 100, 100, 100, 0, 1150);
    EXPECT_EQ(cored[0], 1000);
    EXPECT_EQ(cored[1], 1100);
    EXPECT_EQ(cored[2], 1200);
    EXPECT_EQ(pair[0], 1000);
    EXPECT_EQ(pair[1], 1100);
    EXPECT_EQ(pair[2], 1150);

    // A soft-limiting table: small values and small chroma differences shrink, large
    // ones pass almost unchanged.
    FColorLUT soft(512);
    for (int j = -255; j <= 255; ++j) {
        // The table entry is the amount taken away, capped at 20 either way. Differences up to 20
        // can therefore be removed in full, while larger ones lose only a small, fixed part.
        const int16_t v = static_cast<int16_t>(std::clamp(j, -20, 20));
        // Masking with 511 puts negative differences in the upper half, so j = -1 is stored at
        // index 511.
        soft.m_pRedData[j & 511] = soft.m_pGreenData[j & 511] = soft.m_pBlueData[j & 511] = v;
    }
    int16_t small[3] = {1010, 1000, 1000};
    TransformStage2Row(small, 1, identity, soft, 0, 0, 0);
    EXPECT_LT(std::abs(small[0] - small[1]), 10);
    int16_t large[3] = {3000, 1000, 1000};
    TransformStage2Row(large, 1, identity, soft, 0, 0, 0);
    // The original difference is 2000, and a correction of at most 20 per entry must leave more
    // than 1900 of it.
    EXPECT_GT(large[0] - large[1], 1900);
}

// The prepared transform against the per-row reference: every sample value, runs that do
// not fill a vector, offsets at the ends of the range, and matrices whose dot needs more
// than 32 bits.
TEST(Stage2Transform, PreparedTransformEqualsTheRowReference)
{
    std::mt19937 rng(77);
    FColorLUT soft(4096);
    for (int j = 0; j < 4096; ++j)
        for (int c = 0; c < 3; ++c)
            soft.GetChannel(c)[j] = static_cast<int16_t>(int(rng() % 20001) - 10000);
    FColorLUT zero(512);
    FColorMatrix typical;
    typical.Set(1.7, -0.5, -0.2, -0.3, 1.6, -0.3, 0.1, -0.6, 1.5);
    FColorMatrixFixed huge = typical.ToFixed();
    // Times a 16-bit sample, these coefficients go far beyond 32 bits: 2000000000 * 32767 is about
    // 6.5e13. A 32-bit sum would give a different result from the reference.
    huge.m[0][0] = 2000000000;
    huge.m[2][1] = -1500000000;
    // `table` is a plain pointer, so `soft` and `zero` must outlive the cases. The last case has
    // offsets of 65535 and -65535, which take sample minus offset out to -98303 and 98302, well
    // past 16 bits.
    struct Case {
        const FColorLUT* table;
        FColorMatrixFixed matrix;
        int offsets[3];
        int low, high;
    } cases[] = {
        {&soft, typical.ToFixed(), {12, -40, 7}, -500, 24000},
        {&zero, FColorMatrix::Identity().ToFixed(), {0, 0, 0}, INT16_MIN, INT16_MAX},
        {&soft, huge, {-32768, 32767, 0}, -500, 24000},
        {&soft, typical.ToFixed(), {65535, -65535, 100}, 0, 1150},
    };
    for (const Case& c : cases) {
        const FStage2ColorTransform prepared(c.matrix, *c.table, c.offsets[0], c.offsets[1], c.offsets[2],
                                             c.low, c.high);
        // The counts sit around a group of eight: less than one group, exactly one, one over, and
        // 131 = 16 * 8 + 3 for many groups with a remainder.
        for (int count : {1, 7, 8, 9, 131}) {
            std::vector<int16_t> samples(3 * static_cast<size_t>(count));
            for (int16_t& v : samples)
                v = static_cast<int16_t>(rng());
            // Set after the random fill, so the ends of the sample range occur in every run,
            // including the one with a single pixel.
            samples[0] = INT16_MIN;
            samples.back() = INT16_MAX;
            std::vector<int16_t> expected = samples, expectedCored(samples.size());
            std::vector<int16_t> got = samples, gotCored(samples.size());
            TransformStage2RowPair(expected.data(), expectedCored.data(), count, c.matrix, *c.table,
                                   c.offsets[0], c.offsets[1], c.offsets[2], c.low, c.high);
            prepared.Apply(got.data(), gotCored.data(), count);
            EXPECT_EQ(got, expected) << count;
            EXPECT_EQ(gotCored, expectedCored) << count;
            // TransformStage2Row has no limit arguments and clamps to -500 and 24000, so only
            // cases with those limits can be compared with it. This branch also covers Apply
            // without a cored buffer.
            if (c.low == -500 && c.high == 24000) {
                std::vector<int16_t> plain = samples, reference = samples;
                TransformStage2Row(reference.data(), count, c.matrix, *c.table, c.offsets[0], c.offsets[1],
                                   c.offsets[2]);
                prepared.Apply(plain.data(), nullptr, count);
                EXPECT_EQ(plain, reference) << count;
            }
        }
    }
}

namespace
{

// Returning the image by value is sound for the pixmap's pointer: the result is built in place or
// the vector is moved, and a moved vector keeps its buffer.
Stage3 Uniform(int cols, int rows, int16_t r, int16_t g, int16_t b)
{
    Stage3 img(cols, rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            int16_t* p = img.at(x, y);
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return img;
}

} // namespace

TEST(AverageDarkestPixels, TooFewSamplesGiveZero)
{
    const Stage3 img = Uniform(100, 100, 10, 10, 10);
    // Starts at 7 so that a call which returns early without writing the result is noticed.
    FIntRGB out(7, 7, 7);
    AverageDarkestPixels(out, img.pixmap, 4, 4, 4, 0, 0, 0);
    EXPECT_EQ(out, FIntRGB(0, 0, 0));
    // An empty image has no samples at all and must give zero rather than divide by a count of
    // zero.
    const Stage3 none(0, 0);
    AverageDarkestPixels(out, none.pixmap, 4, 4, 4, 0, 0, 0);
    EXPECT_EQ(out, FIntRGB(0, 0, 0));
}

TEST(AverageDarkestPixels, MeanOfTheDarkPatchPulledTowardZero)
{
    // Left half dark (offset-corrected 10, 10, 10), right half bright and outside the
    // histogram; samples every 4th row and pixel from 20 to below 380.
    Stage3 img = Uniform(400, 400, 1010, 1020, 1030);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 200; ++x) {
            int16_t* p = img.at(x, y);
            p[0] = 110;
            p[1] = 120;
            p[2] = 130;
        }
    FIntRGB out;
    AverageDarkestPixels(out, img.pixmap, 4, 4, 4, 100, 110, 120);
    // Rows 20 to 376 in steps of 4 make 90, and columns 20 to 196 in the dark half make 45, so n =
    // 4050. The extra 200 in the divisor pulls the mean down: 40500 / 4250 = 9 in integer
    // division, not 10.
    const int n = 90 * 45;
    EXPECT_EQ(out, FIntRGB(10 * n / (n + 200), 10 * n / (n + 200), 10 * n / (n + 200)));
    // A width too small for any bin gives zero rather than an empty histogram.
    AverageDarkestPixels(out, img.pixmap, 0, 0, 0, 100, 110, 120);
    EXPECT_EQ(out, FIntRGB(0, 0, 0));
    // Comparisons with NaN are false, so a check written the wrong way round would let it through;
    // the result must be zero here too.
    AverageDarkestPixels(out, img.pixmap, NAN, 0, 0, 100, 110, 120);
    EXPECT_EQ(out, FIntRGB(0, 0, 0));
}

// Enough sampled rows for several bands, each with its own share of dark pixels (darker
// further down): a band's counts or sums lost or added twice would move the mean.
TEST(AverageDarkestPixels, SameOnAnyThreadCount)
{
    Stage3 img = Uniform(301, 1403, 0, 0, 0);
    std::mt19937 rng(5);
    for (int y = 0; y < 1403; ++y)
        for (int x = 0; x < 301; ++x) {
            int16_t* p = img.at(x, y);
            // Falls from 40 in the top rows to 5 in the last ones, since 1402 / 40 = 35. Rows in
            // different bands therefore contribute different sums.
            const int base = 40 - y / 40;
            p[0] = static_cast<int16_t>(base + static_cast<int>(rng() % 30));
            p[1] = static_cast<int16_t>(base + static_cast<int>(rng() % 20));
            p[2] = static_cast<int16_t>(base + static_cast<int>(rng() % 40));
        }
    FIntRGB one;
    AverageDarkestPixels(one, img.pixmap, 6, 6, 6, 0, 0, 0);
    // Makes sure the reference holds a real average; otherwise the thread counts could agree
    // simply by all returning zero.
    EXPECT_NE(one, FIntRGB(0, 0, 0));
    for (int threads : {2, 3, 8}) {
        FIntRGB many(7, 7, 7);
        AverageDarkestPixels(many, img.pixmap, 6, 6, 6, 0, 0, 0, threads);
        EXPECT_EQ(many, one) << threads;
    }
}

// Rows long enough for the eight-pixel loop give, pixel for pixel, what the one-pixel loop
// gives for each pixel alone: random and saturated samples, random tables (negative entries
// and indices that wrap), small and large gains and matrices, every flag and output type.
TEST(ProcessToOutput, WideRowsEqualPixelByPixel)
{
    // A small linear congruential generator: the 32-bit state wraps by design and the upper 16
    // bits become the sample, as the low bits of such a generator repeat quickly.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int16_t>(seed >> 16);
    };
    FColorLUT tone(65536);
    FLUT transfer(65536);
    FLUT gain(65536);
    // Fills the three channels through the red pointer, which depends on their 65536-entry tables
    // lying one after another in a single block, starting with red.
    for (int i = 0; i < 3 * 65536; ++i)
        tone.m_pRedData[i] = next();
    for (int i = 0; i < 65536; ++i) {
        transfer.m_pData[i] = next();
        gain.m_pData[i] = next();
    }
    // 43 pixels: five full groups of eight, then three that are left for the one-pixel loop.
    constexpr int kCols = 8 * 5 + 3;
    std::vector<int16_t> src(3 * kCols), l(kCols), rtx(kCols);
    const int16_t extremes[] = {INT16_MIN, INT16_MAX, -4097, -4096, 0, 511, -1, 32000};
    // Rounds take turns: extremes in the image, extremes in the detail plane, then random values
    // in both. The step of 3 shares no factor with 8, so the detail plane still visits all eight
    // extremes.
    const auto fill = [&](int round) {
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = round % 3 == 0 ? extremes[(i + round) % 8] : next();
        for (int i = 0; i < kCols; ++i) {
            l[i] = round % 3 == 1 ? extremes[(i * 3 + round) % 8] : next();
            rtx[i] = next();
        }
    };
    FColorMatrix big;
    // At the Q13 scale, the largest row sum is 5.5 * 8192 * 32768, about 1.48e9, and fits in 31
    // bits. The first row of `huge` adds up to 16, giving 2^32, which does not.
    big.Set(3.9, -1.2, 0.4, -0.3, 2.9, -1.1, 0.2, -0.9, 3.8); // fits 32-bit sums
    FColorMatrix huge;
    huge.Set(12.0, -3.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0); // needs 64-bit sums
    const FColorMatrixFixed matrices[] = {FColorMatrix::Identity().ToFixed(),
                                          SaturationMatrix(-0.05).ToFixed(), big.ToFixed(), huge.ToFixed()};
    for (int round = 0; round < 24; ++round) {
        fill(round);
        for (const FColorMatrixFixed& m : matrices)
            for (double gainK : {1.0, 1.5, -2.0, 3.99, 4.0, 30.0})
                for (bool withRetinex : {false, true})
                    for (bool softToe : {false, true}) {
                        // A null retinex row selects the plain path, although the gain table is
                        // still passed. The gains in this loop are the full factor; at the scale
                        // where 1.5 is 24576, 3.99 stays just below 65536 and 4.0 reaches it.
                        const int16_t* r = withRetinex ? rtx.data() : nullptr;
                        std::vector<uint8_t> wide32(4 * kCols), one32(4 * kCols);
                        std::vector<uint8_t> wide24(3 * kCols), one24(3 * kCols);
                        std::vector<uint16_t> wide48(3 * kCols), one48(3 * kCols);
                        FPixelProc2::ProcessToOutputRow32BGRA(src.data(), l.data(), r, gainK, tone, &gain, m,
                                                              transfer, softToe, wide32.data(), kCols);
                        FPixelProc2::ProcessToOutputRow24RGB(src.data(), l.data(), r, gainK, tone, &gain, m,
                                                             transfer, softToe, wide24.data(), kCols);
                        FPixelProc2::ProcessToOutputRow48RGB(src.data(), l.data(), r, gainK, tone, &gain, m,
                                                             transfer, softToe, wide48.data(), kCols);
                        for (int x = 0; x < kCols; ++x) {
                            const int16_t* s = src.data() + 3 * x;
                            // The offset is added only to a real row, so the single-pixel calls
                            // take the plain path whenever the wide call does.
                            const int16_t* rx = r != nullptr ? r + x : nullptr;
                            FPixelProc2::ProcessToOutputRow32BGRA(s, &l[x], rx, gainK, tone, &gain, m,
                                                                  transfer, softToe, &one32[4 * x], 1);
                            FPixelProc2::ProcessToOutputRow24RGB(s, &l[x], rx, gainK, tone, &gain, m,
                                                                 transfer, softToe, &one24[3 * x], 1);
                            FPixelProc2::ProcessToOutputRow48RGB(s, &l[x], rx, gainK, tone, &gain, m,
                                                                 transfer, softToe, &one48[3 * x], 1);
                        }
                        const std::string where =
                            "round " + std::to_string(round) + " gain " + std::to_string(gainK) +
                            " retinex " + std::to_string(withRetinex) + " toe " + std::to_string(softToe);
                        // ASSERT ends the test at the first mismatch, because a broken loop would
                        // otherwise report thousands of combinations. `where` names the round,
                        // gain and flags but not the matrix.
                        ASSERT_EQ(wide32, one32) << where;
                        ASSERT_EQ(wide24, one24) << where;
                        ASSERT_EQ(wide48, one48) << where;
                    }
    }
}

// A whole large image with a retinex plane (where the tone of each cube root is looked up
// once per image) equals the same rows converted one call at a time.
TEST(ProcessToOutput, LargeRetinexImageEqualsItsRows)
{
    uint32_t seed = 777;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int16_t>(seed >> 16);
    };
    FColorLUT tone(65536);
    FLUT transfer(65536);
    FLUT gain(65536);
    for (int i = 0; i < 3 * 65536; ++i)
        tone.m_pRedData[i] = next();
    for (int i = 0; i < 65536; ++i) {
        transfer.m_pData[i] = next();
        // Keeps the gain between 0 and 1023, just under four times the neutral 256.
        gain.m_pData[i] = static_cast<int16_t>(next() & 1023);
    }
    constexpr int kCols = 523;
    // 523 * 520 = 271960 pixels, above 262144. Shrinking the image could drop it below the size at
    // which the per-image lookup is used, and the test would then compare a path with itself.
    constexpr int kRows = 520; // over a quarter of a million pixels
    Stage3 src(kCols, kRows);
    OutMono L(kCols, kRows), rtx(kCols, kRows);
    // Every seventh sample is the maximum and every eleventh the minimum; where both apply, such
    // as i = 77, the maximum wins.
    for (size_t i = 0; i < src.data.size(); ++i)
        src.data[i] = i % 7 == 0 ? INT16_MAX : (i % 11 == 0 ? INT16_MIN : next());
    for (size_t i = 0; i < L.data.size(); ++i) {
        // Dividing by 8 holds the detail within -4096 to 4095, so at a gain of 1.5 it adds at most
        // 6144 either way.
        L.data[i] = static_cast<int16_t>(next() / 8);
        rtx.data[i] = next();
    }
    const FColorMatrix m = SaturationMatrix(-0.05);
    for (bool softToe : {false, true}) {
        OutImage<FPixelClass32BGRA> whole(kCols, kRows), rows(kCols, kRows);
        FPixelProc2::ProcessToOutput(src.pixmap, L.pixmap, &rtx.pixmap, 0.5, tone, &gain, m, transfer,
                                     softToe, whole.pixmap);
        // The row function takes the finished factor and a fixed-point matrix, while the image
        // function takes k and adds one itself. That is why 0.5 above and 1.5 here describe the
        // same conversion.
        for (int y = 0; y < kRows; ++y)
            FPixelProc2::ProcessToOutputRow32BGRA(
                src.pixmap.GetRow(y), L.pixmap.GetRow(y), rtx.pixmap.GetRow(y), 1.5, tone, &gain, m.ToFixed(),
                transfer, softToe, reinterpret_cast<uint8_t*>(rows.pixmap.GetRow(y)), kCols);
        ASSERT_EQ(whole.data, rows.data) << softToe;
    }
}
