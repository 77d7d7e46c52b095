/*
 * Tests two automatic white balance estimates, gray world and chroma weighted, and the RIMM
 * polygons that keep their results among plausible illuminants. Most tests choose an illuminant as
 * a point in RIMM space, turn it into a camera neutral, paint a scene under it with MakeScene and
 * check that the estimate finds it again. The geometry and table helpers are tested alone against
 * simple reference calculations. The passes that work on four values at once or in bands must
 * match the plain ones to the bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ios>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "EAutoWB.h"
#include "EAutoWBChromaWt.h"
#include "FDebugTrace.h"
#include "FPixelProc2.h"
#include "FPolygon.h"

namespace
{

// Camera RGB = linear sRGB.
FColorMatrix CamToXYZ()
{
    FColorMatrix m;
    m.Set(0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505);
    return m;
}

FColorMatrix RimmMatrix()
{
    FColorMatrix m;
    ComputeWorkingColorMatrix(m, CamToXYZ(), FDoubleRGB(-1.0, -1.0, -1.0), 1.0, 0.0);
    return m;
}

// A point holds R/G and B/G times 10000, so (10600, 9000) stands for RIMM (1.06, 1, 0.9). The
// inverse matrix takes that back to camera RGB, where it is normalised.
FDoubleRGB CameraNeutralOfRimmPoint(double x, double y)
{
    FColorMatrix inverse;
    EXPECT_TRUE(FColorMatrix::Inverse(inverse, RimmMatrix()));
    return NormalizeNeutral(inverse.Apply(FDoubleRGB(x / 10000.0, 1.0, y / 10000.0)));
}

// The way back from a camera neutral to a point. Points have whole coordinates, so going there and
// back can be off by a unit or so.
FRimmPoint RimmPointOfNeutral(const FDoubleRGB& n)
{
    FRimmPoint p;
    EXPECT_TRUE(RimmPointOf(RimmMatrix().Apply(n), p));
    return p;
}

// Exposure data for a brightness value of about 0.97: polygon 1, no brightness tint.
constexpr double kF = 2.8, kT = 0.125;
const FIntRGB kSaturation(4000, 4000, 4000);

// Pixmap() makes a view of data on each call, so a copied Scene gets views of its own samples. The
// scene must outlive the view.
struct Scene {
    int cols = 384;
    int rows = 352;
    std::vector<int16_t> data;
    FPixmapTemplate<FPixelClass48SRGB> Pixmap()
    {
        return FPixmapTemplate<FPixelClass48SRGB>(data.data(), cols, rows, 0);
    }
};

// A grey ramp under the illuminant with three complementary colour pairs (each pair sums to
// grey) and a little noise.
Scene MakeScene(const FDoubleRGB& neutral, uint32_t seed)
{
    Scene s;
    s.data.resize(3 * static_cast<size_t>(s.cols) * s.rows);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    // Taking the first pair, 0.6 + 0.15 is 0.75 in each channel, so the patches together favour no
    // colour and the true illuminant stays the right answer.
    const double pairs[6][3] = {{0.6, 0.15, 0.15}, {0.15, 0.6, 0.6},  {0.15, 0.6, 0.15},
                                {0.6, 0.15, 0.6},  {0.15, 0.15, 0.6}, {0.6, 0.6, 0.15}};
    const double n[3] = {neutral.r, neutral.g, neutral.b};
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.cols; ++x) {
            const double grey = 0.04 + 0.81 * x / s.cols;
            double refl[3] = {grey, grey, grey};
            // Six patches of 48 columns from column 48 to 335. The test for x >= 48 is needed
            // because integer division rounds towards zero: columns 1 to 47 would also come out as
            // patch 0.
            const int patch = (x - 48) / 48;
            if (y >= 60 && y < 120 && x >= 48 && patch < 6)
                std::copy_n(pairs[patch], 3, refl);
            // The brightest grey is about 0.85, so samples stay near 3060 at most, well below the
            // saturation level of 4000.
            for (int ch = 0; ch < 3; ++ch)
                s.data[3 * (static_cast<size_t>(y) * s.cols + x) + ch] =
                    static_cast<int16_t>(3600.0 * refl[ch] * n[ch] + noise(random));
        }
    return s;
}

// An fNumber of 0 stands for missing exposure data. This estimate is given the camera to RIMM
// matrix, while ChromaWeighted takes the camera to XYZ matrix.
FDoubleRGB GrayWorld(Scene& s, bool constrain = true, double fNumber = kF)
{
    auto p = s.Pixmap();
    return AutoWhiteBalanceGrayWorld(&p, FPostPolyMatrix(), kSaturation, fNumber, kT, 0.0, RimmMatrix(), 1.0,
                                     FDriftPair(), constrain);
}

// The parameters are in a different order from GrayWorld: the first flag here is flash, not
// constrain, and the compiler would not notice a mix-up.
FDoubleRGB ChromaWeighted(Scene& s, bool flash = false, double fNumber = kF, bool constrain = true)
{
    auto p = s.Pixmap();
    return AutoWhiteBalanceChromaWt(&p, kSaturation, FPostPolyMatrix(), fNumber, kT, 0.0, flash, CamToXYZ(),
                                    1.0, FDoubleRGB(), constrain);
}

// The gray-world result carries the 0.98 / 1.08 tint in RIMM space.
FDoubleRGB Tinted(const FDoubleRGB& n)
{
    FDoubleRGB v = RimmMatrix().Apply(n);
    v.r *= 0.98;
    v.b *= 1.08;
    FColorMatrix inverse;
    FColorMatrix::Inverse(inverse, RimmMatrix());
    return NormalizeNeutral(inverse.Apply(v));
}

// The limit to the polygon applies before the tint is added, so the tint has to be removed before
// a gray-world result is compared with a polygon.
FDoubleRGB Untinted(const FDoubleRGB& n)
{
    FDoubleRGB v = RimmMatrix().Apply(n);
    v.r /= 0.98;
    v.b /= 1.08;
    FColorMatrix inverse;
    FColorMatrix::Inverse(inverse, RimmMatrix());
    return NormalizeNeutral(inverse.Apply(v));
}

double WorstChannelError(const FDoubleRGB& a, const FDoubleRGB& b)
{
    return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

// Returns 0 for a point inside, on an edge or on a corner. PointInPolygon shifts the points it is
// given, so it works on a copy and the distance is measured against the untouched ones.
double DistanceToPolygon(FRimmPoint p, int number)
{
    FRimmPoint points[kMaxRimmPolygonPoints];
    const int count = GetRimmPolygon(points, number);
    FRimmPoint copy[kMaxRimmPolygonPoints];
    std::copy_n(points, count, copy);
    if (PointInPolygon(p.x, p.y, copy, count) != 'o')
        return 0.0;
    const FRimmPoint q = FPolygon(points, count).NearestBoundaryPoint(p);
    return std::hypot(p.x - q.x, p.y - q.y);
}

} // namespace

TEST(RimmPolygonTest, PointInPolygonClassifiesAndTranslates)
{
    // The expected letters mean 'v' on a corner, 'e' on an edge, 'i' inside and 'o' outside.
    struct Case {
        int polygon;
        FRimmPoint p;
        char expected;
    };
    const Case cases[] = {
        {2, {9500, 9700}, 'v'},   {2, {10350, 7750}, 'e'}, {2, {10300, 10000}, 'i'}, {2, {5000, 5000}, 'o'},
        {1, {10000, 10000}, 'i'}, {1, {14700, 5000}, 'v'}, {3, {10000, 10000}, 'i'}, {3, {12000, 9000}, 'o'},
        {4, {10000, 12000}, 'i'}, {4, {9000, 13200}, 'e'}, {4, {10000, 10000}, 'e'}, {4, {10000, 9000}, 'o'},
    };
    for (const Case& c : cases) {
        FRimmPoint points[kMaxRimmPolygonPoints], original[kMaxRimmPolygonPoints];
        const int count = GetRimmPolygon(points, c.polygon);
        GetRimmPolygon(original, c.polygon);
        EXPECT_EQ(PointInPolygon(c.p.x, c.p.y, points, count), c.expected)
            << c.polygon << " " << c.p.x << "," << c.p.y;
        // The function moves the polygon so that the tested point becomes the origin. This is
        // checked on one point and not for a corner hit, so callers must not count on the list
        // after either kind of call.
        if (c.expected != 'v') {
            EXPECT_EQ(points[1], (FRimmPoint{original[1].x - c.p.x, original[1].y - c.p.y}));
        }
    }
    FRimmPoint points[kMaxRimmPolygonPoints];
    EXPECT_EQ(GetRimmPolygon(points, 1), 12);
    EXPECT_EQ(GetRimmPolygon(points, 2), 10);
    EXPECT_EQ(GetRimmPolygon(points, 3), 10);
    EXPECT_EQ(GetRimmPolygon(points, 4), 12);
    // An unknown polygon number gives no points, so callers can recognise it by the count.
    EXPECT_EQ(GetRimmPolygon(points, 5), 0);
    // Far points must not overflow the crossing products.
    const int count = GetRimmPolygon(points, 1);
    // Shifted by a million in each direction, the products reach about 1e12, far more than 32 bits
    // can hold.
    EXPECT_EQ(PointInPolygon(1000000, -1000000, points, count), 'o');
}

TEST(RimmPolygonTest, ConstrainMovesOnlyOutsidePointsToTheNearestBoundaryPoint)
{
    std::mt19937 random(4);
    std::uniform_int_distribution<int> coordinate(2000, 18000);
    for (int polygon = 1; polygon <= 4; ++polygon) {
        FRimmPoint points[kMaxRimmPolygonPoints];
        const int count = GetRimmPolygon(points, polygon);
        for (int i = 0; i < 200; ++i) {
            const FRimmPoint p{coordinate(random), coordinate(random)};
            // Polygon 4 is constrained only through the extended function, so both calls take the
            // same route for it; for 1 to 3 the two functions are compared with the same
            // reference.
            const FRimmPoint q =
                polygon <= 3 ? ConstrainToRimmPolygon(polygon, p) : ConstrainToRimmPolygonEx(4, p, false);
            bool notOutside = false;
            const FRimmPoint ex = ConstrainToRimmPolygonEx(polygon, p, false, &notOutside);
            // A point that is not outside must come back unchanged from both functions, not moved
            // to a nearby edge.
            if (notOutside) {
                EXPECT_EQ(q, p);
                EXPECT_EQ(ex, p);
                continue;
            }
            // Brute force: the nearest point of the boundary, sampled finely.
            double best = 1e30;
            // Edges join neighbouring entries and none is added from the last to the first, so the
            // list itself must close the polygon.
            for (int e = 0; e + 1 < count; ++e)
                for (int s = 0; s <= 2000; ++s) {
                    const double t = s / 2000.0;
                    const double x = points[e].x + t * (points[e + 1].x - points[e].x);
                    const double y = points[e].y + t * (points[e + 1].y - points[e].y);
                    best = std::min(best, std::hypot(p.x - x, p.y - y));
                }
            // Two units of slack cover the rounding to whole coordinates and the steps of the
            // sampled boundary.
            EXPECT_NEAR(std::hypot(p.x - q.x, p.y - q.y), best, 2.0) << polygon;
            EXPECT_NEAR(std::hypot(p.x - ex.x, p.y - ex.y), best, 2.0) << polygon;
        }
    }
    // An illegal number leaves the point alone.
    EXPECT_EQ(ConstrainToRimmPolygon(7, FRimmPoint{1, 2}), (FRimmPoint{1, 2}));
    EXPECT_EQ(ConstrainToRimmPolygonEx(0, FRimmPoint{1, 2}, true), (FRimmPoint{1, 2}));
}

TEST(RimmPolygonTest, BrightnessValueAndClamps)
{
    double bv = 0;
    ASSERT_TRUE(RimmBrightnessValue(2.8, 0.125, 0.5, 2.0, bv));
    // 2.8 squared over 0.125 is 62.72, which gives about 5.97; adding 0.5 and taking off log2(64)
    // = 6 leaves about 0.47.
    EXPECT_NEAR(bv, 3.322 * std::log10(2.8 * 2.8 / 0.125) + 0.5 - std::log2(64.0), 1e-12);
    EXPECT_FALSE(RimmBrightnessValue(0.0, 0.125, 0, 1, bv));
    EXPECT_FALSE(RimmBrightnessValue(2.8, 0.0, 0, 1, bv));
    EXPECT_FALSE(RimmBrightnessValue(2.8, 0.125, 0, 0, bv));
    // A failed call sets the output to 0, so the value from the successful call above is gone.
    EXPECT_EQ(bv, 0.0);

    // The two low channels are first raised to 0.1, then all are scaled to add up to 3, which
    // makes green about 2.73. The results are about 0.22 for red and 0.18 for blue.
    const FDoubleRGB n = UnconstrainedRimmNeutral(FDoubleRGB(0.05, 2.0, 0.05));
    // 0.1, 2.0, 0.1 -> x 3 / 2.2 -> R and B raised to 0.6 and 0.5 -> / G.
    EXPECT_NEAR(n.r, 0.6 / (2.0 * 3 / 2.2), 1e-12);
    EXPECT_EQ(n.g, 1.0);
    EXPECT_NEAR(n.b, 0.5 / (2.0 * 3 / 2.2), 1e-12);
    const FDoubleRGB nan = UnconstrainedRimmNeutral(FDoubleRGB(std::nan(""), std::nan(""), std::nan("")));
    // One check covers all three channels: the sum is finite only if none of them is NaN or
    // infinite.
    EXPECT_TRUE(std::isfinite(nan.r + nan.g + nan.b));
    FRimmPoint p;
    // With green at 0 the ratios do not exist, so the call reports failure. A huge ratio is
    // accepted instead and held at 1000000.
    EXPECT_FALSE(RimmPointOf(FDoubleRGB(1, 0, 1), p));
    EXPECT_TRUE(RimmPointOf(FDoubleRGB(1e9, 1e-9, 1), p));
    EXPECT_EQ(p.x, 1000000);
}

TEST(GrayWorldTest, BinWeights)
{
    EXPECT_EQ(EAutoWB::BinWeight(0), 1.0);
    // Bin 21 is the last one with full weight; brighter bins count less and less.
    EXPECT_EQ(EAutoWB::BinWeight(21), 1.0);
    EXPECT_EQ(EAutoWB::BinWeight(22), 0.99609375);
    EXPECT_EQ(EAutoWB::BinWeight(31), 0.1787109375);
}

TEST(GrayWorldTest, RecoversAKnownCast)
{
    // RIMM points inside polygon 1; the result is the cast with the fixed tint, within 2 %.
    const FRimmPoint casts[] = {{10000, 10000}, {10600, 9000}, {9000, 12500}, {12000, 6000}};
    for (const FRimmPoint& c : casts) {
        // The same neutral paints the scene and gives the expected result, so the error measures
        // the estimate alone.
        const FDoubleRGB neutral = CameraNeutralOfRimmPoint(c.x, c.y);
        Scene s = MakeScene(neutral, 1);
        for (bool constrain : {true, false}) {
            const FDoubleRGB n = GrayWorld(s, constrain);
            EXPECT_LT(WorstChannelError(n, Tinted(neutral)), 0.02)
                << c.x << "," << c.y << " constrain " << constrain << ": " << n.r << " " << n.g << " " << n.b;
        }
    }
}

TEST(GrayWorldTest, StrongCastStaysInsideThePlausibleIlluminants)
{
    const FDoubleRGB neutral = CameraNeutralOfRimmPoint(17000, 2500);
    // Makes sure the cast really lies far outside the polygon; otherwise the limit would have
    // nothing to do and the test would pass without it.
    ASSERT_GT(DistanceToPolygon(RimmPointOfNeutral(neutral), 1), 1000.0);
    Scene s = MakeScene(neutral, 2);
    const FDoubleRGB n = GrayWorld(s);
    // The three units allow for rounding to whole coordinates when the result is turned back into
    // a point.
    EXPECT_LE(DistanceToPolygon(RimmPointOfNeutral(Untinted(n)), 1), 3.0);
    EXPECT_EQ(std::max({n.r, n.g, n.b}), 1.0);
}

TEST(GrayWorldTest, MissingExposureDataGivesTheUnconstrainedPathWithATrace)
{
    const FDoubleRGB neutral = CameraNeutralOfRimmPoint(17000, 2500);
    Scene s = MakeScene(neutral, 2);
    // Has to exist before the estimate runs, since it is there to collect the trace text written
    // during the call.
    FDebugTraceCapture capture;
    const FDoubleRGB n = GrayWorld(s, true, 0.0);
    EXPECT_TRUE(capture.Contains("Defaulting to unconstrained AWB due to missing info\n"));
    // Unconstrained: the strong cast is only clamped, not pulled into polygon 1.
    EXPECT_GT(DistanceToPolygon(RimmPointOfNeutral(Untinted(n)), 1), 100.0);
}

TEST(GrayWorldTest, DegenerateImagesGiveAFiniteNeutral)
{
    struct Case {
        int cols, rows;
        int16_t level;
    };
    // Black, negative and very small images offer no useful samples; the result must still be
    // finite with its largest channel at 1.
    for (const Case& c : {Case{384, 352, 0}, Case{384, 352, -50}, Case{8, 8, 1000}, Case{1, 1, 1000}}) {
        std::vector<int16_t> data(3 * static_cast<size_t>(c.cols) * c.rows, c.level);
        FPixmapTemplate<FPixelClass48SRGB> p(data.data(), c.cols, c.rows, 0);
        const FDoubleRGB n = AutoWhiteBalanceGrayWorld(&p, FPostPolyMatrix(), kSaturation, kF, kT, 0.0,
                                                       RimmMatrix(), 1.0, FDriftPair(), true);
        EXPECT_TRUE(std::isfinite(n.r + n.g + n.b)) << c.cols << "x" << c.rows;
        EXPECT_EQ(std::max({n.r, n.g, n.b}), 1.0);
    }
    // 4 x 4 pixels of three bytes need 48 bytes, so the buffer is large enough and the exception
    // comes from the pixel type.
    std::vector<uint8_t> bytes(64);
    FPixmapTemplate<FPixelClass24RGB> wrong(bytes.data(), 4, 4, 0);
    EXPECT_THROW(AutoWhiteBalanceGrayWorld(&wrong, FPostPolyMatrix(), kSaturation, kF, kT, 0.0, RimmMatrix(),
                                           1.0, FDriftPair(), true),
                 FExceptionPixelProc2);
}

TEST(GrayWorldTest, SaturatedBlocksAndDriftAreLeftOut)
{
    const FDoubleRGB neutral = CameraNeutralOfRimmPoint(10600, 9000);
    Scene s = MakeScene(neutral, 3);
    const FDoubleRGB clean = GrayWorld(s);
    // Clipped magenta blocks in the middle change nothing.
    for (int y = 200; y < 300; ++y)
        for (int x = 100; x < 300; ++x) {
            int16_t* p = &s.data[3 * (static_cast<size_t>(y) * s.cols + x)];
            // Red and blue are put at the saturation level while green stays, which would pull the
            // estimate strongly towards magenta if these blocks were counted.
            p[0] = p[2] = 4000;
        }
    EXPECT_LT(WorstChannelError(GrayWorld(s), clean), 0.02);

    // A dark level added to every sample and reported as drift is taken off again.
    Scene lifted = MakeScene(neutral, 3);
    for (int16_t& v : lifted.data)
        v = static_cast<int16_t>(v + 100);
    FDriftPair drift;
    // The same level at the top and the bottom means that every row has 100 taken off, which
    // exactly undoes the lift above.
    drift.top.level = drift.bottom.level = FDoubleRGB(100, 100, 100);
    auto p = lifted.Pixmap();
    const FDoubleRGB n = AutoWhiteBalanceGrayWorld(&p, FPostPolyMatrix(), kSaturation, kF, kT, 0.0,
                                                   RimmMatrix(), 1.0, drift, true);
    EXPECT_LT(WorstChannelError(n, clean), 0.02);
}

TEST(ChromaWeightedTest, GeometryLabAndCandidateChoice)
{
    std::vector<int16_t> data(3 * 1000 * 700);
    FPixmapTemplate<FPixelClass48SRGB> p(data.data(), 1000, 700, 0);
    EAutoWBChromaWt e(&p, FDoubleRGB(4000, 4000, 4000), FPostPolyMatrix(), kF, kT, 0, false, CamToXYZ(), 1.0,
                      FDoubleRGB(), true);
    EXPECT_EQ(e.GetColMargin(), 12); // trunc(10) rounded up to a multiple of 4
    EXPECT_EQ(e.GetRowMargin(), 8);
    // The 976 columns between the margins give 244 samples, one in four; the 684 rows give 85, one
    // in eight, with the remainder dropped.
    EXPECT_EQ(e.GetSubCols(), (1000 - 24) >> 2);
    EXPECT_EQ(e.GetSubRows(), (700 - 16) >> 3);

    const std::vector<double> cube = MakeChromaCubeRootTable();
    const std::vector<double> tricube = MakeTricubeTable(30);
    EXPECT_EQ(tricube.size(), 31u);
    EXPECT_EQ(tricube[0], 1.0);
    EXPECT_EQ(tricube[30], 0.0);
    // The exact Lab curve, with its straight part below 0.008856. The table is only an
    // approximation of it, hence the wide tolerances below.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    // The third colour lies partly on the straight part of the curve, and the last is around
    // twenty times brighter than white, beyond the usual range.
    for (const FDoubleRGB& xyz : {FDoubleRGB(40, 50, 60), FDoubleRGB(90, 100, 20), FDoubleRGB(0.3, 0.5, 0.2),
                                  FDoubleRGB(2000, 1800, 2500)}) {
        double L = 0, a = 0, b = 0;
        XYZToLab(xyz.r, xyz.g, xyz.b, 95.0456, 100, 108.9058, cube.data(), L, a, b);
        EXPECT_NEAR(L, 116 * f(xyz.g / 100) - 16, 0.5);
        EXPECT_NEAR(a, 500 * (f(xyz.r / 95.0456) - f(xyz.g / 100)), 2.5);
        EXPECT_NEAR(b, 200 * (f(xyz.g / 100) - f(xyz.b / 108.9058)), 1.0);
    }

    const double nan = std::nan("");
    struct Case {
        double means[6];
        int expected;
    };
    // Candidates qualify when their mean is within 1.5 times the smallest, and are listed by
    // index, not by mean. In the fourth row the limit is 7.5, so 3, 4 and 5 qualify and the middle
    // index, 4, wins although 3 has the middle mean.
    const Case cases[] = {
        {{5, 5.1, 5.2, 5.3, 5.4, 9}, 2},     // five within 50 %
        {{5, 5, 5, 5, 5, 5}, 2},             // six
        {{20, 5, 6, 7, 20, 20}, 2},          // three: the second of the list
        {{20, 20, 20, 6, 5, 7}, 4},          // three: the second of the list
        {{20, 5, 20, 6, 20, 20}, 1},         // two: the first
        {{20, 20, 20, 20, 20, 2}, 5},        // one
        {{0, 3, 3, 3, 3, 3}, 0},             // a perfectly grey scene under candidate 0
        {{nan, nan, nan, nan, nan, nan}, 2}, // nothing qualifies
        {{nan, 8, nan, nan, nan, nan}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseChromaCandidate(c.means), c.expected) << c.means[0] << " " << c.means[1];
}

// The row path takes four pixels at once where each stays within the cube-root table: every
// pixel, whichever of its neighbours leave the table (large, negative, NaN, tiny), and the
// tail pixels past the last four, must match XYZToLab to the bit.
TEST(ChromaWeightedTest, RowChromaMatchesLabPixelByPixel)
{
    const std::vector<double> cube = MakeChromaCubeRootTable();
    const FColorMatrix m = CamToXYZ().ScaledCopy(0.0156);
    const float nan = std::nanf("");
    const float specials[] = {0.0f,    -3.0f,    0.05f, 2.0f, 300.0f, 3000.0f,
                              4095.0f, 60000.0f, 1e30f, nan,  -0.0f};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> level(-50.0f, 4200.0f);
    std::vector<float> pixels;
    // Every seventh pixel is a special one. As 7 and 4 share no factor, these pixels fall on each
    // of the four places in a group in turn, next to ordinary neighbours.
    for (int i = 0; i < 400; ++i)
        for (int c = 0; c < 3; ++c)
            pixels.push_back(i % 7 == 3 ? specials[(i / 7 + c) % std::size(specials)] : level(random));
    for (const FDoubleRGB& white :
         {kChromaCandidateWhites[0], kChromaCandidateWhites[5], FDoubleRGB(90, 80, 120)})
        for (const int n : {0, 1, 3, 4, 5, 399, 400}) {
            // One element more than needed, filled with -1, shows whether the call writes past
            // pixel n.
            std::vector<float> chroma(static_cast<size_t>(n) + 1, -1.0f);
            std::vector<double> lightness(static_cast<size_t>(n) + 1, -1.0);
            ChromaOfPixels(pixels.data(), n, m, white, cube.data(), chroma.data(), lightness.data());
            for (int x = 0; x < n; ++x) {
                const float* p = &pixels[3 * static_cast<size_t>(x)];
                const FDoubleRGB xyz = m.Apply(FDoubleRGB(p[0], p[1], p[2]));
                double L = 0, a = 0, b = 0;
                XYZToLab(xyz.r, xyz.g, xyz.b, white.r, white.g, white.b, cube.data(), L, a, b);
                // Squared and added in double and narrowed once at the end; narrowing a and b
                // earlier would change the last bits.
                const float c2 = static_cast<float>(a * a + b * b);
                // Bytes are compared because == would fail on two equal NaNs and would let -0 pass
                // for 0.
                ASSERT_TRUE(std::memcmp(&chroma[x], &c2, sizeof(c2)) == 0) << n << " pixel " << x;
                ASSERT_TRUE(std::memcmp(&lightness[x], &L, sizeof(L)) == 0) << n << " pixel " << x;
            }
            EXPECT_EQ(chroma[n], -1.0f);
            EXPECT_EQ(lightness[n], -1.0);
        }
}

// Quantile bins are counted four chromas at once: every chroma, whatever its neighbours
// (NaN, infinite, negative, far past the last bin, on a half), and the tail past the last
// four, must land in the bin it gets alone, under widths that overflow the quotient too.
TEST(ChromaWeightedTest, QuantileBinsMatchOneChromaAtATime)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::nanf(""), inf,  -inf,   -7.0f,    -0.0f, 0.0f,  0.49f,
                              0.5f,          2.5f, 999.5f, 1000.49f, 1e30f, 3e38f, 1e-40f};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> chroma(0.0f, 1200.0f);
    std::vector<float> values;
    // Special values sit at every third place, so a group of four mixes them with ordinary
    // chromas.
    for (int i = 0; i < 203; ++i)
        values.push_back(i % 3 == 1 ? specials[(i / 3) % std::size(specials)] : chroma(random));
    for (const double width : {1.0, 0.37, 1.2, 1e-300, 1e300})
        for (const int n : {0, 3, 4, 7, 203}) {
            std::vector<int64_t> together(kChromaQuantileBins, 0), alone(kChromaQuantileBins, 0);
            CountQuantileBins(values.data(), n, width, together.data());
            // A count of 1 never fills a group of four, so these calls go through the path for
            // single values and serve as the reference.
            for (int j = 0; j < n; ++j)
                CountQuantileBins(&values[static_cast<size_t>(j)], 1, width, alone.data());
            EXPECT_EQ(together, alone) << "width " << width << ", " << n << " chromas";
        }
}

// The estimate's bits on a few scenes, with and without flash, held against what the
// pixel-by-pixel estimate gave: its passes may be rearranged, never its arithmetic. Left
// unconstrained, so that the last bits are not rounded away to the plausible illuminants.
TEST(ChromaWeightedTest, NeutralsKeepTheirBits)
{
    struct Case {
        FRimmPoint cast;
        uint32_t seed;
        bool flash;
        double expected[3];
    };
    // Hexadecimal literals fix the doubles exactly. If one of these values changes, the arithmetic
    // or its order has changed, even when the neutral still looks right.
    const Case cases[] = {
        {{10000, 10000}, 5, false, {0x1.fcb4e59788756p-1, 1.0, 0x1.ff4a7259bea7cp-1}},
        {{10600, 9000}, 7, false, {1.0, 0x1.b78cf2a2bc06cp-1, 0x1.8997ec3c4efbdp-1}},
        {{9000, 12500}, 3, true, {0x1.1a05a94953e5dp-1, 0x1.95603a0c65a46p-1, 1.0}},
        {{17000, 2500}, 6, false, {1.0, 0x1.4d3975c4f8461p-2, 0x1.427ebef542157p-3}},
        {{12000, 6000}, 9, false, {1.0, 0x1.4037f9a12c82ep-1, 0x1.659d2a5d450c8p-2}},
    };
    for (const Case& c : cases) {
        Scene s = MakeScene(CameraNeutralOfRimmPoint(c.cast.x, c.cast.y), c.seed);
        auto p = s.Pixmap();
        // The same constants apply to one and to eight threads, so splitting the work must not
        // change the order of sums that affect rounding.
        for (const int threads : {1, 8}) {
            const FDoubleRGB n =
                AutoWhiteBalanceChromaWt(&p, kSaturation, FPostPolyMatrix(), kF, kT, 0.0, c.flash, CamToXYZ(),
                                         1.0, FDoubleRGB(), false, threads);
            const double got[3] = {n.r, n.g, n.b};
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(got[k], c.expected[k])
                    << std::hexfloat << c.cast.x << "," << c.cast.y << " threads " << threads << ": "
                    << got[0] << " " << got[1] << " " << got[2];
        }
    }
}

TEST(ChromaWeightedTest, RecoversAKnownCast)
{
    // Inside polygon 1 at a brightness value below 3.2 there is neither a move nor a tint.
    const FRimmPoint casts[] = {{10000, 10000}, {10600, 9000}, {9000, 12500}, {12000, 6000}};
    for (const FRimmPoint& c : casts) {
        const FDoubleRGB neutral = CameraNeutralOfRimmPoint(c.x, c.y);
        Scene s = MakeScene(neutral, 5);
        const FDoubleRGB n = ChromaWeighted(s);
        EXPECT_LT(WorstChannelError(n, neutral), 0.02)
            << c.x << "," << c.y << ": " << n.r << " " << n.g << " " << n.b;
        // Stable under a stop more or less of exposure.
        Scene brighter = s;
        // Capped at 3990, just below saturation at 4000, so the bright samples become flat but are
        // not thrown out as clipped. Their colour is lost, hence the slightly wider tolerance.
        for (int16_t& v : brighter.data)
            v = static_cast<int16_t>(std::min(3990, v * 2));
        EXPECT_LT(WorstChannelError(ChromaWeighted(brighter), neutral), 0.03) << c.x << "," << c.y;
    }
}

TEST(ChromaWeightedTest, StrongCastStaysInsideThePlausibleIlluminants)
{
    const FDoubleRGB neutral = CameraNeutralOfRimmPoint(17000, 2500);
    Scene s = MakeScene(neutral, 6);
    // No tint is taken off first, unlike in the gray-world test, because this estimate adds none
    // at this brightness.
    EXPECT_LE(DistanceToPolygon(RimmPointOfNeutral(ChromaWeighted(s)), 1), 3.0);
    // With flash the flash polygon applies whatever the brightness.
    EXPECT_LE(DistanceToPolygon(RimmPointOfNeutral(ChromaWeighted(s, true)), 4), 3.0);
    // Missing exposure data: unconstrained, traced.
    FDebugTraceCapture capture;
    const FDoubleRGB n = ChromaWeighted(s, false, 0.0);
    EXPECT_TRUE(capture.Contains("Defaulting to unconstrained AWB due to missing info\n"));
    // Well outside the polygon, which shows that the limit was really skipped and not merely met
    // by chance.
    EXPECT_GT(DistanceToPolygon(RimmPointOfNeutral(n), 1), 100.0);
}

TEST(ChromaWeightedTest, DegenerateImagesGiveAFiniteNeutral)
{
    struct Case {
        int cols, rows;
        int16_t level;
    };
    // The second case lies above the saturation level of 4000 in every sample, so the whole image
    // counts as clipped.
    for (const Case& c : {Case{384, 352, 0}, Case{384, 352, 4095}, Case{8, 8, 1000}, Case{1, 1, 1000}}) {
        std::vector<int16_t> data(3 * static_cast<size_t>(c.cols) * c.rows, c.level);
        FPixmapTemplate<FPixelClass48SRGB> p(data.data(), c.cols, c.rows, 0);
        const FDoubleRGB n = AutoWhiteBalanceChromaWt(&p, kSaturation, FPostPolyMatrix(), kF, kT, 0.0, false,
                                                      CamToXYZ(), 1.0, FDoubleRGB(), true);
        EXPECT_TRUE(std::isfinite(n.r + n.g + n.b)) << c.cols << "x" << c.rows;
        EXPECT_EQ(std::max({n.r, n.g, n.b}), 1.0);
    }
}

TEST(AutoWhiteBalanceTest, SameResultFromRunToRunAndAcrossThreads)
{
    const FDoubleRGB neutral = CameraNeutralOfRimmPoint(10600, 9000);
    Scene s = MakeScene(neutral, 7);
    const FDoubleRGB grey = GrayWorld(s), chroma = ChromaWeighted(s);
    // Sized before the threads start, so each thread writes only its own element and the vectors
    // never move. Each also works on its own copy of the scene.
    std::vector<FDoubleRGB> greys(4), chromas(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            Scene copy = s;
            greys[i] = GrayWorld(copy);
            chromas[i] = ChromaWeighted(copy);
        });
    // All threads must have ended before their results are read.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(greys[i], grey);
        EXPECT_EQ(chromas[i], chroma);
    }
}

// The chroma-weighted estimate runs its per-pixel work in bands: any band count must give
// the one-band neutral to the bit, with and without the flash candidate, on sizes whose
// subsample rows do not split evenly.
TEST(ChromaWeightedTest, BandsGiveTheOneBandNeutral)
{
    for (const uint32_t seed : {3u, 9u}) {
        Scene s = MakeScene(CameraNeutralOfRimmPoint(10600, 9000), seed);
        auto p = s.Pixmap();
        for (const bool flash : {false, true}) {
            auto run = [&](int threads) {
                return AutoWhiteBalanceChromaWt(&p, kSaturation, FPostPolyMatrix(), kF, kT, 0.0, flash,
                                                CamToXYZ(), 1.0, FDoubleRGB(), true, threads);
            };
            const FDoubleRGB one = run(1);
            // 500 is more than the 352 rows of the image, so some bands would be empty; 13 gives
            // bands of unequal height.
            for (const int threads : {2, 3, 8, 13, 500})
                EXPECT_EQ(run(threads), one)
                    << "seed " << seed << " flash " << flash << " threads " << threads;
        }
    }
}
