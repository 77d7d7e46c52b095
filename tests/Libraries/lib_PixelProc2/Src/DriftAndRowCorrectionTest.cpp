/*
 * Checks the arithmetic that corrects a scanned image row by row: drift measured in a dark shield,
 * its interpolation over the rows, the fixed-point row transform with its gain table, and row
 * offsets derived from the left and right shield columns. The row transform is compared bit for
 * bit with a plain per-pixel reference, so the order of shifts, truncations and float or double
 * products in that reference matters. Interpolated drift, gains and row offsets feed the row
 * transform, and the image-level run must equal those steps done by hand for every row, at each
 * thread count tried. The remaining tests use inputs whose results can be worked out on paper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CalculateDrift.h"
#include "CorrectRowSegments.h"
#include "CorrectionsTestImage.h"
#include "FCamdataAccessors.h"
#include "FException.h"

namespace
{

// Lets the loops address a colour by index; every index other than 0 and 1 gives blue.
double Ch(const FDoubleRGB& v, int c)
{
    return c == 0 ? v.r : (c == 1 ? v.g : v.b);
}

// Turns the outcome into a string that can be compared: the exception's message, or an empty
// string when the call succeeds. Exceptions of other types pass through and fail the test.
std::string DriftError(const FPixmapTemplate<FPixelClass48SRGB>* image, const FRect& r)
{
    try {
        FDrift d;
        CalculateDrift(d, image, r);
    } catch (const FExceptionPixelProc2& e) {
        return e.GetMessage();
    }
    return "";
}

TEST(CalculateDrift, ConstantShieldHasItsLevelAndNoSlope)
{
    TestImage48 im(100, 20);
    std::fill(im.pixels.begin(), im.pixels.end(), int16_t{64});
    auto pm = im.Pixmap();
    FDrift d;
    CalculateDrift(d, &pm, FRect(0, 5, 100, 15));
    EXPECT_EQ(d.level, FDoubleRGB(64, 64, 64));
    EXPECT_EQ(d.slope, FDoubleRGB(0, 0, 0));
}

TEST(CalculateDrift, RampAcrossTheFullWidthGivesTheLeastSquaresSlopeTimesWidth)
{
    TestImage48 im(100, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 100; ++x)
            for (int c = 0; c < 3; ++c)
                im.At(x, y, c) = static_cast<int16_t>(x);
    auto pm = im.Pixmap();
    FDrift d;
    CalculateDrift(d, &pm, FRect(0, 0, 100, 4));
    // The values 0 to 99 have the mean 49.5, which is the level at the middle of the row.
    EXPECT_DOUBLE_EQ(d.level.g, 49.5);
    // The slope is the change over the whole width and not per column. The expected 99.99 equals
    // 100 * (1 - 1 / 100^2), slightly less than a rise of 1 per column times 100 columns.
    EXPECT_NEAR(d.slope.r, 99.99, 1e-9);
}

TEST(CalculateDrift, ChecksImageAndRowsButNotAnEmptyRectangle)
{
    TestImage48 im(10, 10);
    auto pm = im.Pixmap();
    FPixmapTemplate<FPixelClass48SRGB> noBuffer(nullptr, 10, 10, 0);
    EXPECT_EQ(DriftError(nullptr, FRect(0, 0, 1, 1)), "CalculateDrift: input image is NULL");
    EXPECT_EQ(DriftError(&noBuffer, FRect(0, 0, 1, 1)), "CalculateDrift: Input image has NULL buffer");
    // The bottom row is exclusive: 10 is accepted for an image of 10 rows, 11 is not.
    EXPECT_EQ(DriftError(&pm, FRect(0, 0, 10, 10)), "");
    EXPECT_EQ(DriftError(&pm, FRect(0, 0, 10, 11)), "Calculate drift: DarkShield out of range");
    // The row check comes before any question of emptiness: this rectangle holds no rows, but its
    // top lies outside the image.
    EXPECT_EQ(DriftError(&pm, FRect(0, 10, 10, 10)), "Calculate drift: DarkShield out of range");
    // Columns beyond the image are not read.
    EXPECT_EQ(DriftError(&pm, FRect(-5, 0, 50, 2)), "");

    FDrift d;
    // A value left over from earlier use, to show that an empty rectangle resets the result and
    // does not merely leave it alone.
    d.level.r = 7;
    CalculateDrift(d, &pm, FRect(4, 3, 4, 8));
    EXPECT_EQ(d.level, FDoubleRGB());
    EXPECT_EQ(d.slope, FDoubleRGB());
}

TEST(CalculateDrift, RowInterpolationRunsFromTopToBottom)
{
    // The twelve numbers are top slope, top level, bottom slope and bottom level, each as red,
    // green and blue.
    const double c[12] = {1, 2, 3, 10, 20, 30, 3, 4, 5, 30, 40, 50};
    const FDriftPair pair = FDriftPair::FromCoefficients(c);
    FDrift d;
    InterpolateDriftForRow(d, pair, 0, 11);
    EXPECT_EQ(d.level, FDoubleRGB(10, 20, 30));
    InterpolateDriftForRow(d, pair, 10, 11);
    EXPECT_EQ(d.slope, FDoubleRGB(3, 4, 5));
    // Row 5 of 11 lies at 5 / 10 of the way, so red's level is halfway between 10 and 30.
    InterpolateDriftForRow(d, pair, 5, 11);
    EXPECT_EQ(d.level, FDoubleRGB(20, 30, 40));
    EXPECT_EQ(d.slope, FDoubleRGB(2, 3, 4));
    // One row: no division by zero.
    InterpolateDriftForRow(d, pair, 0, 1);
    EXPECT_EQ(d.level, FDoubleRGB(10, 20, 30));
}

// ---- TransformRowFixed against a plain per-pixel reference ----

struct RowParams {
    // In the reference below, k1 scales the difference to the left pixel and k2 the square of that
    // difference. At segment boundaries k3 scales the left pixel itself and k4 is a constant added
    // there.
    FDoubleRGB k1, k2, k3, k4;
    int32_t interval = 0;
    FDrift drift;
    FDoubleRGB offset;
    FPostPolyMatrix poly;
    // Gain factors at evenly spaced positions along the row. Left empty, the row gets no gain
    // table at all.
    std::vector<float> nodes; // triples
    FDoubleRGB gain{1, 1, 1};
};

// Converts to fixed point with 14 fractional bits and cuts towards zero, so 0.05 becomes 819 (from
// 819.2) and -0.03 becomes -491 (from -491.52). Rounding to nearest would break the bit
// comparison.
int64_t T14(double v)
{
    return static_cast<int64_t>(std::trunc(v * 16384.0));
}

// Computes every pixel in three stages: linear corrections with drift and offset removed, then the
// nine-term colour polynomial, then the interpolated gain. It reads from in and writes to out, so
// the left pixel is always the original one, which an in-place version has to remember before
// overwriting it.
std::vector<int16_t> ReferenceTransform(const std::vector<int16_t>& in, uint32_t cols, const RowParams& p)
{
    std::vector<int16_t> out(in.size());
    const uint32_t nn = static_cast<uint32_t>(p.nodes.size() / 3);
    // Node index and gain of each column: a float boundary walked column by column.
    const float step = nn >= 2 ? static_cast<float>(cols) / static_cast<float>(nn - 1) : 0.0f;
    std::vector<uint32_t> nodeOf(cols, 0);
    std::vector<uint32_t> sinceNode(cols, 0);
    float boundary = step;
    uint32_t k = 0, since = 0;
    for (uint32_t x = 0; x < cols; ++x) {
        // Moves on by at most one node per column. With 7 columns and 13 nodes the step is about
        // 0.58, yet column 2 is only at node 2. Adding the float step again and again also carries
        // its rounding along, which a multiplication would not reproduce.
        if (nn >= 2 && k + 1 < nn && static_cast<float>(x) >= boundary) {
            ++k;
            since = 0;
            boundary += step;
        }
        nodeOf[x] = k;
        sinceNode[x] = since++;
    }
    for (uint32_t x = 0; x < cols; ++x) {
        int64_t w[3];
        for (int c = 0; c < 3; ++c) {
            const int64_t v = in[3 * x + c];
            // Column 0 has no left pixel and uses itself, so its difference terms vanish.
            const int64_t prev = x == 0 ? v : in[3 * (x - 1) + c];
            const int64_t d = v - prev;
            // The slope covers the whole width, so it is divided by the columns and truncated
            // once: 12.5 over 640 columns gives exactly 320 per column.
            const int64_t s = static_cast<int64_t>(std::trunc(16384.0 * Ch(p.drift.slope, c) / cols));
            // The line passes through the drift level at column cols / 2. In the same example
            // column 0 gets the level minus 320 * 320 = 102400, which is 6.25 or half the slope.
            const int64_t D = T14(Ch(p.drift.level, c)) - s * (cols / 2) + s * x;
            // The squared difference is shifted down by 14 first, so k2 applies to d * d / 16384;
            // a difference of 128 counts as 1.
            int64_t t = v * 16384 + T14(Ch(p.k1, c)) * d + T14(Ch(p.k2, c)) * ((d * d) >> 14);
            // Column 0 counts as a boundary too. Intervals of 0 and 1 switch the term off, and the
            // first test also keeps the modulo from dividing by zero.
            if (p.interval > 1 && x % p.interval == 0)
                t += T14(Ch(p.k3, c)) * prev + T14(Ch(p.k4, c));
            // The shift rounds down, also for negative values. The limit of 2^20 bounds the
            // squares below by 2^26 and the cubes by 2^32, so the sums of products have ample room
            // in 64 bits.
            w[c] = std::clamp<int64_t>((t - D - T14(Ch(p.offset, c))) >> 14, -(1 << 20), 1 << 20);
        }
        auto sq = [](int64_t v) { return (v * v) >> 14; };
        // The order fixes the meaning of the coefficients: the squares of red, green and blue,
        // then red-green, red-blue and green-blue, then the cubes. Every product is shifted back
        // by 14, for cubes after each multiplication, so 16384 squared is 16384 again.
        const int64_t terms[9] = {sq(w[0]),
                                  sq(w[1]),
                                  sq(w[2]),
                                  (w[0] * w[1]) >> 14,
                                  (w[0] * w[2]) >> 14,
                                  (w[1] * w[2]) >> 14,
                                  (w[0] * sq(w[0])) >> 14,
                                  (w[1] * sq(w[1])) >> 14,
                                  (w[2] * sq(w[2])) >> 14};
        int64_t pw[3];
        for (int c = 0; c < 3; ++c) {
            int64_t sum = 0;
            // Each output channel owns nine consecutive coefficients, so red starts at 0, green at
            // 9 and blue at 18.
            for (int j = 0; j < 9; ++j)
                sum += T14(p.poly.m[9 * c + j]) * terms[j];
            pw[c] = std::clamp<int64_t>(w[c] + (sum >> 14), -(1 << 24), 1 << 24);
        }
        for (int c = 0; c < 3; ++c) {
            // The gain carries 22 fractional bits, since 4194304 is 2^22. The shift by 8 further
            // down leaves 14, and a gain of 1 then multiplies by exactly 16384.
            const double g = Ch(p.gain, c) * 4194304.0;
            int64_t acc;
            if (nn == 0) {
                acc = static_cast<int64_t>(static_cast<float>(g) * 1.0f);
            } else {
                const uint32_t kk = nodeOf[x];
                const float* nd = p.nodes.data();
                // The first node is multiplied in float and the later ones in double. The two can
                // differ in the last bits, so both forms must stay as they are for the results to
                // match.
                const int64_t base = kk == 0 ? static_cast<int64_t>(static_cast<float>(g) * nd[c])
                                             : static_cast<int64_t>(g * nd[3 * kk + c]);
                // Gain added per column up to the next node, truncated to an integer. Each node
                // starts from its own base, so the truncation error does not build up over the
                // row. The last node has nothing to interpolate towards and stays constant.
                const int64_t inc =
                    kk + 1 < nn ? static_cast<int64_t>(((nd[3 * (kk + 1) + c] - nd[3 * kk + c]) / step) *
                                                       static_cast<float>(g))
                                : 0;
                acc = base + inc * sinceNode[x];
            }
            int64_t o = (pw[c] * (acc >> 8)) >> 14;
            // Only the upper end is limited. A negative value beyond 16 bits keeps its low bits:
            // -40000 is stored as 25536.
            out[3 * x + c] = static_cast<int16_t>(o > 32000 ? 32000 : o);
        }
    }
    return out;
}

// Takes the row by value because the transform works in place; the caller's row remains usable as
// input for the reference.
std::vector<int16_t> RunTransform(std::vector<int16_t> row, uint32_t cols, const RowParams& p)
{
    TransformRowFixed(row.data(), cols, p.k1, p.k2, p.k3, p.k4, p.interval, p.drift, p.offset, p.poly,
                      p.nodes.empty() ? nullptr : p.nodes.data(), static_cast<uint32_t>(p.nodes.size() / 3),
                      p.gain);
    return row;
}

// About one sample in five lies between 31000 and 32699, so some cross the limit of 32000. The
// others lie between -300 and 5699 and include negative values.
std::vector<int16_t> RandomRow(uint32_t cols, std::mt19937& rng)
{
    std::vector<int16_t> row(3 * cols);
    for (auto& v : row)
        v = static_cast<int16_t>(rng() % 5 == 0 ? 31000 + rng() % 1700
                                                : static_cast<int>(rng() % 6000) - 300);
    return row;
}

TEST(TransformRowFixed, NeutralParametersOnlyClipAbove32000)
{
    RowParams p;
    // Thirteen equal nodes send the row through the interpolating path while every increment is
    // zero.
    p.nodes.assign(13 * 3, 1.0f);
    std::mt19937 rng(5);
    const uint32_t cols = 301;
    std::vector<int16_t> row = RandomRow(cols, rng);
    // Both ends of the 16-bit range: the lowest value has to pass unchanged, the highest has to
    // become 32000.
    row[0] = -32768;
    row[1] = 32767;
    const std::vector<int16_t> out = RunTransform(row, cols, p);
    for (size_t i = 0; i < row.size(); ++i)
        ASSERT_EQ(out[i], std::min<int16_t>(row[i], 32000)) << "sample " << i;
}

TEST(TransformRowFixed, SegmentTermOnlyAtBoundariesWithTheLeftPixel)
{
    std::mt19937 rng(9);
    const uint32_t cols = 1100;
    const std::vector<int16_t> row = RandomRow(cols, rng);
    RowParams base;
    RowParams seg = base;
    seg.k3 = {0.01, 0.02, 0.03};
    seg.k4 = {0.5, 0.5, 0.5};
    // Intervals 0 and 1 must have no effect. With 512 the boundaries fall on columns 0, 512 and
    // 1024.
    for (int interval : {0, 1, 512}) {
        seg.interval = interval;
        const auto a = RunTransform(row, cols, base);
        const auto b = RunTransform(row, cols, seg);
        ASSERT_EQ(b, ReferenceTransform(row, cols, seg)) << "interval " << interval;
        for (uint32_t x = 0; x < cols; ++x) {
            const bool boundary = interval > 1 && x % interval == 0;
            if (boundary)
                continue;
            ASSERT_EQ(b[3 * x], a[3 * x]) << "interval " << interval << " column " << x;
        }
    }
}

TEST(TransformRowFixed, EveryPolynomialFormMatchesTheFullReference)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coef(-0.02f, 0.02f);
    // Which coefficients are nonzero: none, each channel's own square and cube, all three squares,
    // or all nine. The results must not depend on whether a pattern gets a shorter calculation.
    enum Pattern { Zero, OwnChannel, Squares, Full };
    for (Pattern pat : {Zero, OwnChannel, Squares, Full}) {
        // The first three widths have fewer columns than there are gain nodes; 640 columns contain
        // ten segment starts at the interval of 64.
        for (uint32_t cols : {1u, 2u, 7u, 640u}) {
            RowParams p;
            p.k1 = {0.05, -0.03, 0.02};
            p.k2 = {0.001, 0.0, -0.002};
            p.k3 = {0.01, 0.01, 0.01};
            p.k4 = {2.0, 2.0, 2.0};
            p.interval = 64;
            p.drift.slope = {12.5, -8.0, 3.3};
            p.drift.level = {5.25, -2.5, 1.0};
            p.offset = {1.5, -0.75, 0.2};
            p.gain = {1.7, 1.0, 2.1};
            for (int i = 0; i < 13 * 3; ++i)
                p.nodes.push_back(0.9f + 0.01f * static_cast<float>(rng() % 30));
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 9; ++k) {
                    // For green the own-channel pattern selects term 1, its square, and term 7,
                    // its cube.
                    const bool use = pat == Full || (pat == Squares && k < 3) ||
                                     (pat == OwnChannel && (k == c || k == 6 + c));
                    p.poly.m[9 * c + k] = use ? coef(rng) : 0.0f;
                }
            const auto row = RandomRow(cols, rng);
            ASSERT_EQ(RunTransform(row, cols, p), ReferenceTransform(row, cols, p))
                << "pattern " << pat << " columns " << cols;
        }
    }
}

// Large offsets and gains drive results far below the 16-bit range, past 32 bits too; the
// store keeps the integer's low 16 bits wherever it lies.
TEST(TransformRowFixed, ResultsFarBelowRangeKeepTheirLowSixteenBits)
{
    struct Case {
        double offset;
        double gain;
    };
    // The cube term carries the largest offsets' results past -2^31.
    const Case cases[] = {{3000.0, 7.0}, {50000.0, 40.0}, {120000.0, 1000.0}, {-120000.0, 1000.0}};
    std::mt19937 rng(13);
    for (const Case& k : cases) {
        RowParams p;
        p.k1 = {0.05, -0.03, 0.02};
        p.drift.slope = {12.5, -8.0, 3.3};
        // The channels get different shares of the offset, so one row covers several magnitudes.
        // The negative offset in the last case drives results upwards instead, to the limit of
        // 32000.
        p.offset = {k.offset, k.offset / 2, k.offset / 3};
        p.gain = {k.gain, k.gain / 3, 1.0};
        p.nodes.assign(13 * 3, 1.0f);
        // Red's cube goes into red and half of green's cube into green. For an offset of 120000
        // red is near -120000 and its cube term near -6.4 million; a gain of 1000 then gives about
        // -6.6e9, beyond 32 bits.
        p.poly.m[6] = 1.0f;
        p.poly.m[9 + 7] = 0.5f;
        const auto row = RandomRow(641, rng);
        ASSERT_EQ(RunTransform(row, 641, p), ReferenceTransform(row, 641, p))
            << "offset " << k.offset << " gain " << k.gain;
    }
}

// A single node has no neighbour to interpolate with, so its factor of 2 holds for all columns and
// 1000 becomes 2000.
TEST(TransformRowFixed, OneGainNodeIsAConstantGain)
{
    RowParams p;
    p.nodes = {2.0f, 2.0f, 2.0f};
    std::vector<int16_t> row(3 * 50, 1000);
    const auto out = RunTransform(row, 50, p);
    for (int16_t v : out)
        ASSERT_EQ(v, 2000);
}

TEST(PostPolyMatrix, ZeroCoefficientsRoundHalfUp)
{
    FPostPolyMatrix m;
    FDoubleRGB out;
    // Halves go upwards and not away from zero: 2.5 becomes 3, but -2.5 becomes -2.
    m.Apply(out, FDoubleRGB(2.5, -2.5, 7.2));
    EXPECT_EQ(out, FDoubleRGB(3.0, -2.0, 7.0));
    m.m[0] = 0.5f; // r^2 into red
    // The square is scaled by 1 / 16384, so 16384 contributes 16384 * 0.5 = 8192 on top of its own
    // value.
    m.Apply(out, FDoubleRGB(16384.0, 0.0, 0.0));
    EXPECT_EQ(out.r, 16384.0 + 8192.0);
}

TEST(TransformImageFixed, ThreadedRunIsBitIdenticalToOneThreadAndToTheRowByRowDriver)
{
    TestImage48 single = RandomImage48(257, 97, 3);
    TestImage48 rowByRow = single;
    std::vector<float> table(5 * 7 * 3);
    std::mt19937 rng(2);
    for (auto& v : table)
        v = 0.8f + 0.01f * static_cast<float>(rng() % 40);
    FCamdataGainTable gains;
    // The gain table holds a plain pointer into the vector, as the settings do for the row
    // offsets. Both vectors must stay alive and keep their size until the last transform has run.
    gains.m_pData = table.data();
    gains.m_iColumns = 7;
    gains.m_iRows = 5;
    std::vector<FDoubleRGB> offsets(97);
    // Every row has different offsets, so a thread that used the wrong row index would change the
    // result.
    for (int i = 0; i < 97; ++i)
        offsets[i] = {0.1 * i, -0.05 * i, 1.0};

    FRowTransformSettings st;
    st.columnFilter = {0.03, 0.03, 0.03};
    st.segmentInterval = 50;
    st.segmentCapacitance = {0.01, 0.01, 0.01};
    const double drift[12] = {4, 5, 6, 1, 2, 3, -4, -5, -6, 3, 2, 1};
    st.drift = FDriftPair::FromCoefficients(drift);
    st.rowOffsets = offsets.data();
    st.flare = {0.5, 0.5, 0.5};
    st.poly.m[3] = 0.01f;
    st.gainTable = &gains;
    st.gain = {1.5, 1.0, 1.8};
    TransformImageFixed(single.Pixmap(), st, 1);

    // Seven triples, one per table column: the table is interpolated between its rows here, and
    // the row transform interpolates between the columns.
    std::vector<float> gainRow(7 * 3);
    for (int y = 0; y < 97; ++y) {
        FDrift d;
        InterpolateDriftForRow(d, st.drift, y, 97);
        InterpolateGainTableRow(gains, y, 97, gainRow.data());
        FDoubleRGB o = offsets[y];
        // Flare is added to the row's own offset, and the transform then subtracts the sum.
        o.AddInPlace(st.flare);
        TransformRowFixed(rowByRow.Row(y), 257, st.columnFilter, st.columnFilterSquare, st.segmentCapacitance,
                          st.segmentFeedThrough, st.segmentInterval, d, o, st.poly, gainRow.data(), 7,
                          st.gain);
    }
    ASSERT_EQ(single.pixels, rowByRow.pixels);

    // 200 threads are more than the 97 rows.
    for (int threads : {2, 4, 7, 200}) {
        // The same size and seed recreate the input, because the earlier run overwrote its image.
        TestImage48 threaded = RandomImage48(257, 97, 3);
        TransformImageFixed(threaded.Pixmap(), st, threads);
        ASSERT_EQ(threaded.pixels, single.pixels) << threads << " threads";
    }
}

TEST(InterpolateGainTableRow, EndsAreTableRowsAndTheMiddleIsTheirMean)
{
    std::vector<float> table = {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8};
    FCamdataGainTable t;
    t.m_pData = table.data();
    t.m_iColumns = 2;
    t.m_iRows = 2;
    std::vector<float> out(6);
    InterpolateGainTableRow(t, 0, 101, out.data());
    EXPECT_EQ(out, std::vector<float>({1, 2, 3, 4, 5, 6}));
    InterpolateGainTableRow(t, 100, 101, out.data());
    EXPECT_EQ(out, std::vector<float>({3, 4, 5, 6, 7, 8}));
    // Row 50 of 101 has the weight 50 / 100, halfway between the two table rows. Dividing by the
    // number of rows instead of rows minus one would miss both this value and the last row.
    InterpolateGainTableRow(t, 50, 101, out.data());
    EXPECT_EQ(out, std::vector<float>({2, 3, 4, 5, 6, 7}));
}

// ---- CorrectRowSegments ----

// An image at dark level 0 whose shield columns carry per-row values.
struct ShieldImage {
    static constexpr int kCols = 40;
    TestImage48 im;
    explicit ShieldImage(int rows) : im(kCols, rows) {}
    // Writes columns 2 to 8 including both ends, the default left limits of Offsets; the right
    // shield covers 30 to 36 in the same way.
    void SetLeft(int y, int c, int16_t v)
    {
        for (int x = 2; x <= 8; ++x)
            im.At(x, y, c) = v;
    }
    void SetRight(int y, int c, int16_t v)
    {
        for (int x = 30; x <= 36; ++x)
            im.At(x, y, c) = v;
    }
    std::vector<FDoubleRGB> Offsets(bool colourAverage, double gain = 0.8, double scale = 16.0, int l0 = 2,
                                    int l1 = 8, int r0 = 30, int r1 = 36, FRect active = FRect(0, 0, 40, 0),
                                    int threads = 1)
    {
        // A bottom of 0 stands for the full height, since a default argument cannot refer to the
        // image's row count.
        if (active.bottom == 0)
            active.bottom = im.rows;
        // Filled with 9 beforehand, so zeros in the result must have been written by the call.
        std::vector<FDoubleRGB> out(im.rows, FDoubleRGB(9, 9, 9));
        // Twelve zeros mean no drift in level or slope, so shield values reach the calculation as
        // they were set.
        const double zero[12] = {};
        CorrectRowSegments(out.data(), im.Pixmap(), im.rows, l0, l1, r0, r1, FDoubleRGB(),
                           FDriftPair::FromCoefficients(zero), gain, scale, active, colourAverage, threads);
        return out;
    }
};

// Rows with shields of their own, some unusable, on many threads give the one thread's
// offsets exactly.
TEST(CorrectRowSegments, AnyThreadCountGivesTheOneThreadsOffsets)
{
    constexpr int kRows = 1100;
    ShieldImage s(kRows);
    uint32_t seed = 99;
    for (int y = 0; y < kRows; ++y)
        for (int c = 0; c < 3; ++c) {
            // Unsigned arithmetic wraps around and gives the same sequence in every run.
            seed = seed * 1664525u + 1013904223u;
            s.SetLeft(y, c, static_cast<int16_t>((seed >> 20) % 90));
            // Every 97th row gets an unusable right shield while its left one stays within 0 to
            // 89, so both kinds of rows fall into the threads' shares.
            s.SetRight(y, c, static_cast<int16_t>(y % 97 == 0 ? 30000 : (seed >> 12) % 90));
        }
    for (const bool colourAverage : {false, true}) {
        const std::vector<FDoubleRGB> one = s.Offsets(colourAverage);
        for (const int threads : {2, 8, 33})
            EXPECT_TRUE(s.Offsets(colourAverage, 0.8, 16.0, 2, 8, 30, 36, FRect(0, 0, 40, 0), threads) == one)
                << threads << " threads";
    }
}

// Compares exactly, without a tolerance.
bool AllZero(const std::vector<FDoubleRGB>& v)
{
    for (const auto& o : v)
        if (!(o == FDoubleRGB()))
            return false;
    return true;
}

TEST(CorrectRowSegments, UnusableParametersGiveZeroOffsets)
{
    struct Case {
        const char* name;
        int rows;
        int l0, l1, r0, r1;
        double gain, scale;
        int activeTop, activeBottom;
    };
    // Each case departs from a usable setup (30 rows, shields 2 to 8 and 30 to 36, gain 0.8, scale
    // 16, all rows active) in one respect. The last one ends at 40, one past the final column 39.
    const Case cases[] = {
        {"narrow left", 30, 2, 4, 30, 36, 0.8, 16, 0, 30},
        {"narrow right", 30, 2, 8, 30, 32, 0.8, 16, 0, 30},
        {"short active", 30, 2, 8, 30, 36, 0.8, 16, 5, 14},
        {"zero gain", 30, 2, 8, 30, 36, 0.0, 16, 0, 30},
        {"zero scale", 30, 2, 8, 30, 36, 0.8, 0.0, 0, 30},
        {"three rows", 3, 2, 8, 30, 36, 0.8, 16, 0, 3},
        {"shield at column 0", 30, 0, 8, 30, 36, 0.8, 16, 0, 30},
        {"shield past the row", 30, 2, 8, 30, 40, 0.8, 16, 0, 30},
    };
    for (const Case& c : cases) {
        ShieldImage s(c.rows);
        for (int y = 0; y < c.rows; ++y)
            for (int ch = 0; ch < 3; ++ch) {
                // A level of 20 on both sides gives nonzero offsets in a usable setup, so zeros
                // here come from the parameters.
                s.SetLeft(y, ch, 20);
                s.SetRight(y, ch, 20);
            }
        EXPECT_TRUE(AllZero(s.Offsets(false, c.gain, c.scale, c.l0, c.l1, c.r0, c.r1,
                                      FRect(0, c.activeTop, 40, c.activeBottom))))
            << c.name;
    }
}

TEST(CorrectRowSegments, CleanShieldsGiveZeroOffsets)
{
    ShieldImage s(60);
    EXPECT_TRUE(AllZero(s.Offsets(false)));
    EXPECT_TRUE(AllZero(s.Offsets(true)));
}

TEST(CorrectRowSegments, ConstantOffsetDecaysFromTheBottomAsTheBackwardPassStarts)
{
    const int rows = 50;
    ShieldImage s(rows);
    for (int y = 0; y < rows; ++y)
        for (int c = 0; c < 3; ++c) {
            s.SetLeft(y, c, 20);
            s.SetRight(y, c, 20);
        }
    const auto out = s.Offsets(false, 0.8, 16.0);
    const double alpha = 1.0 - std::exp(-1.0 / 16.0);
    // A smoothing that runs upwards from zero reaches 20 * (1 - (1 - alpha)^(rows - i)) at row i,
    // and the offset is 0.8 times what is left of the 20. With 1 - alpha = 0.939 that is about
    // 15.03 in the last row and about 0.70 in row 0.
    for (int i = 0; i < rows; ++i)
        EXPECT_NEAR(out[i].g, 0.8 * 20 * std::pow(1 - alpha, rows - i), 1e-9) << "row " << i;
}

TEST(CorrectRowSegments, AnInvalidSideIsIgnoredAndASpikeRowIsRemoved)
{
    const int rows = 40;
    ShieldImage both(rows), leftBad(rows);
    for (int y = 0; y < rows; ++y)
        for (int c = 0; c < 3; ++c) {
            const int16_t v = static_cast<int16_t>(10 + y % 7);
            both.SetLeft(y, c, v);
            both.SetRight(y, c, v);
            // Only red on the left is off, by 150. Once that side is dropped, the right shield
            // carries the same values as before, so the offsets must be exactly equal.
            leftBad.SetLeft(y, c, c == 0 ? v + 150 : v);
            leftBad.SetRight(y, c, v);
        }
    EXPECT_EQ(both.Offsets(false), leftBad.Offsets(false));

    // Row 12 alone is at 50 on both sides while all other rows are 0; a single deviating row must
    // not produce an offset anywhere.
    ShieldImage spike(rows);
    for (int c = 0; c < 3; ++c) {
        spike.SetLeft(12, c, 50);
        spike.SetRight(12, c, 50);
    }
    EXPECT_TRUE(AllZero(spike.Offsets(false)));
}

TEST(CorrectRowSegments, ColourAverageKeepsGreyOffsets)
{
    const int rows = 40;
    ShieldImage s(rows);
    for (int y = 0; y < rows; ++y)
        for (int c = 0; c < 3; ++c) {
            // All three channels get the same value from 5 to 15, so averaging over the colours
            // can change the offsets by rounding at most.
            s.SetLeft(y, c, static_cast<int16_t>(5 + (y * 7) % 11));
            s.SetRight(y, c, static_cast<int16_t>(5 + (y * 7) % 11));
        }
    const auto plain = s.Offsets(false);
    const auto averaged = s.Offsets(true);
    for (int i = 0; i < rows; ++i) {
        EXPECT_NEAR(averaged[i].r, plain[i].r, 1e-9);
        EXPECT_NEAR(averaged[i].b, plain[i].b, 1e-9);
    }
}

TEST(CorrectRowSegments, ActiveAreaBeyondTheRowsStaysInsideTheArray)
{
    ShieldImage s(30);
    for (int y = 0; y < 30; ++y)
        for (int c = 0; c < 3; ++c)
            s.SetRight(y, c, 20);
    // Top past the middle and bottom past the end: clamped, no access outside the array.
    const auto out = s.Offsets(false, 0.8, 16, 2, 8, 30, 36, FRect(0, 18, 40, 90));
    // This asks for finite numbers and does not fix the offsets' values.
    for (const auto& o : out)
        EXPECT_TRUE(std::isfinite(o.r) && std::isfinite(o.g) && std::isfinite(o.b));
}

} // namespace
