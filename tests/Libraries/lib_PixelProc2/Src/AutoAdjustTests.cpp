/*
 * Checks the automatic tone, saturation and gain settings computed from a 16-bit image, and the
 * helpers they are built from. Most tests fill an Image, pass it through AutoSettings and hold the
 * result against ExpectSane, which knows the permitted ranges, before checking what is special to
 * that image. Random images come from fixed seeds, so a failure repeats. The tone step is also
 * called directly with a distribution, to reach cases that are hard to produce from pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "CalculateAutoAdjustSettings.h"
#include "FException.h"
#include "FGlobalLUTsClass.h"

namespace
{

// The starting value 9 lies outside every range that ExpectSane accepts, so an output the
// calculation forgets to set is noticed.
struct Settings {
    double exposure = 9, contrast = 9, shadow = 9, highlight = 9, saturation = 9;
    FDoubleRGB gains{9, 9, 9};
};

// The pixmap works on the buffer of data, so data has to be declared first, and must not be
// resized afterwards. Rows follow each other without padding, which at() relies on.
struct Image {
    int cols, rows;
    std::vector<int16_t> data;
    FPixmapTemplate<FPixelClass48SRGB> pixmap;
    Image(int c, int r, int16_t v = 0)
        : cols(c), rows(r), data(static_cast<size_t>(c) * r * 3, v), pixmap(data.data(), c, r, 0)
    {
    }
    int16_t* at(int x, int y) { return data.data() + (static_cast<size_t>(y) * cols + x) * 3; }
};

Settings AutoSettings(const Image& img, double bias = 0.0, int threads = 1)
{
    Settings s;
    CalculateAutoAdjustSettings(img.pixmap, *FGlobalLUTsClass::GetCubeRootLUT(),
                                *FGlobalLUTsClass::GetCubeLUT(), bias, s.exposure, s.contrast, s.shadow,
                                s.highlight, s.saturation, s.gains, threads);
    return s;
}

bool OnTenthGrid(double v)
{
    // Tenths such as 0.3 have no exact binary form, so a small distance from the nearest whole
    // number is accepted.
    return std::fabs(v * 10.0 - std::round(v * 10.0)) < 1e-9;
}

void ExpectSane(const Settings& s, const char* what)
{
    for (double v : {s.exposure, s.contrast, s.shadow, s.highlight}) {
        EXPECT_TRUE(std::isfinite(v)) << what;
        EXPECT_GE(v, -1.5) << what;
        EXPECT_LE(v, 1.5) << what;
        EXPECT_TRUE(OnTenthGrid(v)) << what << " " << v;
    }
    EXPECT_TRUE(std::isfinite(s.saturation)) << what;
    EXPECT_GE(s.saturation, -1.0) << what;
    EXPECT_LE(s.saturation, 1.0) << what;
    EXPECT_TRUE(OnTenthGrid(s.saturation)) << what;
    for (double g : {s.gains.r, s.gains.g, s.gains.b}) {
        EXPECT_TRUE(std::isfinite(g)) << what;
        EXPECT_GT(g, 0.0) << what;
        EXPECT_LE(g, 1.0) << what;
    }
    // Gains only ever lower a channel: they are scaled so that the largest is exactly 1.
    EXPECT_EQ(std::max({s.gains.r, s.gains.g, s.gains.b}), 1.0) << what;
}

} // namespace

TEST(AutoAdjust, ClampRoundTenthAndHighlightBias)
{
    struct Case {
        double x, low, high, expected;
    };
    // A value of -0.05 lies half way between two tenths and goes up to 0, not to -0.1. NaN becomes
    // 0, while infinity is treated like any value that is too large and ends at the upper limit.
    const Case cases[] = {{0.349, -1.5, 1.5, 0.3},   {0.36, -1.5, 1.5, 0.4},  {-2.0, -1.5, 1.5, -1.5},
                          {1.44, -1.0, 1.0, 1.0},    {-0.05, -1.5, 1.5, 0.0}, {NAN, -1.5, 1.5, 0.0},
                          {INFINITY, -1.0, 1.0, 1.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(ClampRoundTenth(c.x, c.low, c.high), c.expected, 1e-12) << c.x;

    struct Bias {
        double h, factor;
    };
    // The factor rises in steps as the highlight falls, and a limit belongs to the milder step:
    // -1.5 still gives 0.7 and -1.6 gives 0.8, -1.9 still gives 0.8 and -1.95 gives 0.9.
    for (const auto& b : {Bias{-1.0, 0.6}, Bias{-1.5, 0.7}, Bias{-1.6, 0.8}, Bias{-1.95, 0.9}, Bias{0.5, 0.6},
                          Bias{-1.2, 0.7}, Bias{-1.9, 0.8}})
        EXPECT_EQ(HighlightBiasFactor(b.h), b.factor) << b.h;
    EXPECT_THROW(CheckAutoAdjustAllocation(nullptr), FExceptionPixelProc2);
}

// One grey everywhere fills one cell of the cube: the colour weights give densities 0, 1
// and 2, and no spread means saturation 0.7.
TEST(AutoAdjust, UniformGreyAtManyLevelsAndSizes)
{
    // The densities are in hundredths, so the gains are 1, about 0.977 and about 0.955.
    const FDoubleRGB grey{1.0, std::pow(10.0, -0.01), std::pow(10.0, -0.02)};
    // 32 x 40 is the smallest size that is analysed; the odd sizes leave a remainder when the
    // image is divided into samples.
    for (auto [w, h] : {std::pair{32, 40}, std::pair{35, 43}, std::pair{64, 64}, std::pair{301, 203}}) {
        for (int16_t v : {-500, 0, 1, 37, 410, 2000, 4096, 12000, 24000, 32767}) {
            Image img(w, h, v);
            const Settings s = AutoSettings(img);
            ExpectSane(s, "grey");
            EXPECT_NEAR(s.gains.r, grey.r, 1e-12) << w << "x" << h << " v " << v;
            EXPECT_NEAR(s.gains.g, grey.g, 1e-12) << w << "x" << h << " v " << v;
            EXPECT_NEAR(s.gains.b, grey.b, 1e-12) << w << "x" << h << " v " << v;
            EXPECT_NEAR(s.saturation, 0.7, 1e-12) << w << "x" << h << " v " << v;
        }
    }
}

TEST(AutoAdjust, DarkImageGetsFullExposure)
{
    Image img(200, 160, 20);
    const Settings s = AutoSettings(img);
    ExpectSane(s, "dark");
    EXPECT_NEAR(s.exposure, 1.5, 1e-12);
}

TEST(AutoAdjust, TooSmallImagesGiveNeutralSettings)
{
    // 31 x 100 and 100 x 39 each miss one limit by a single pixel, so both dimensions are tested
    // on their own. With 0 x 0 the image has no samples at all.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{31, 100}, std::pair{100, 39}, std::pair{1, 1}}) {
        Image img(w, h, 1000);
        const Settings s = AutoSettings(img);
        EXPECT_EQ(s.exposure, 0.0);
        EXPECT_EQ(s.contrast, 0.0);
        EXPECT_EQ(s.shadow, 0.0);
        EXPECT_EQ(s.highlight, 0.0);
        EXPECT_EQ(s.saturation, 0.0);
        EXPECT_EQ(s.gains, FDoubleRGB(1, 1, 1));
    }
}

TEST(AutoAdjust, RandomImagesStayInRange)
{
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 40; ++trial) {
        const int w = 32 + static_cast<int>(rng() % 200);
        const int h = 40 + static_cast<int>(rng() % 200);
        Image img(w, h);
        // The lowest level may be negative, as 16-bit signed samples can be.
        const int lo = -600 + static_cast<int>(rng() % 2000);
        const int span = 1 + static_cast<int>(rng() % 30000);
        for (auto& v : img.data)
            v = static_cast<int16_t>(std::min(32767, lo + static_cast<int>(rng() % span)));
        // Gives a bias from -3.0 to 3.0 in tenths. The cast comes before the subtraction, because
        // the generator's unsigned result would wrap around below 30.
        const double bias = (static_cast<int>(rng() % 61) - 30) / 10.0;
        ExpectSane(AutoSettings(img, bias), "random");
    }
}

// Every percentile in the darkest bin gives negative linear levels: the gain falls back
// to its cap (two stops) instead of dividing into a negative or infinite value.
TEST(AutoAdjust, DarkOrEmptyDistributionsGiveFiniteSettings)
{
    const FLUT& cubeRoot = *FGlobalLUTsClass::GetCubeRootLUT();
    const FLUT& cube = *FGlobalLUTsClass::GetCubeLUT();
    // A cumulative distribution that is already 1 in its first bin: whatever percentile is looked
    // up, the answer is bin 0.
    std::vector<double> F(632, 1.0);
    double e = 9, c = 9, s = 9, h = 9;
    AutoAdjustToneSettings(F.data(), 632, cubeRoot, cube, 0.0, e, c, s, h);
    EXPECT_NEAR(e, 1.5, 1e-12);
    for (double v : {c, s, h}) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_LE(std::fabs(v), 1.5);
    }
    // An empty distribution puts every percentile at bin 0.
    double e2 = 9, c2 = 9, s2 = 9, h2 = 9;
    // The pointer is null here, so the size must be checked before the distribution is read. The
    // results must equal those of the first call exactly.
    AutoAdjustToneSettings(nullptr, 0, cubeRoot, cube, 0.0, e2, c2, s2, h2);
    EXPECT_EQ(e2, e);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(h2, h);
}

TEST(AutoAdjust, ColourfulImageGetsLessSaturation)
{
    Image img(128, 128);
    std::mt19937 rng(7);
    // The three channels are drawn independently, which spreads the colours widely; that spread
    // must pull the saturation below the 0.7 of a plain grey.
    for (auto& v : img.data)
        v = static_cast<int16_t>(rng() % 20000);
    const Settings colourful = AutoSettings(img);
    ExpectSane(colourful, "colourful");
    EXPECT_LT(colourful.saturation, 0.7);
    // A red cast asks for less red.
    Image cast(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            int16_t* p = cast.at(x, y);
            // The level stays between 1000 and 5950, so twice the level still fits into 16 bits
            // and red keeps the exact ratio of 2.
            const int16_t v = static_cast<int16_t>(1000 + 50 * ((x + y) % 100));
            p[0] = static_cast<int16_t>(v * 2);
            p[1] = v;
            p[2] = v;
        }
    const Settings red = AutoSettings(cast);
    ExpectSane(red, "cast");
    EXPECT_LT(red.gains.r, red.gains.g);
}

// Tall enough that the samples and the counts both split into several bands: each band's
// share differs (dark and neutral above, bright and red below), so a band lost or counted
// twice would move the settings.
TEST(AutoAdjust, SettingsDoNotDependOnTheThreadCount)
{
    for (const auto& [w, h] : {std::pair{301, 1103}, std::pair{96, 2047}}) {
        Image img(w, h);
        std::mt19937 rng(static_cast<uint32_t>(w));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int16_t* p = img.at(x, y);
                // The level climbs by 12 per row. In the image of 2047 rows it reaches about
                // 25000, and twice that would not fit into 16 bits, so the sum is limited before
                // the cast.
                const int level = 200 + 12 * y + static_cast<int>(rng() % 400);
                p[0] = static_cast<int16_t>(std::min(32000, level * (y > h / 2 ? 2 : 1)));
                p[1] = static_cast<int16_t>(std::min(32000, level));
                p[2] = static_cast<int16_t>(std::min(32000, level - 150));
            }
        const Settings one = AutoSettings(img);
        ExpectSane(one, "banded");
        for (int threads : {2, 3, 8}) {
            const Settings many = AutoSettings(img, 0.0, threads);
            // Compared without a tolerance: the bands must be put together so that not even the
            // last bit depends on the thread count.
            EXPECT_EQ(many.exposure, one.exposure) << threads;
            EXPECT_EQ(many.contrast, one.contrast) << threads;
            EXPECT_EQ(many.shadow, one.shadow) << threads;
            EXPECT_EQ(many.highlight, one.highlight) << threads;
            EXPECT_EQ(many.saturation, one.saturation) << threads;
            EXPECT_EQ(many.gains, one.gains) << threads;
        }
    }
}
