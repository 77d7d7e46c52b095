/*
 * Checks cropping, scaling and quarter turns through three entry points: one writes a colour image
 * plus a lightness image, one handles 16-bit mono, and one handles 4-byte display pixels. A
 * typical test fills a source with seeded noise, runs an entry point into a buffer of the exact
 * output size, and compares the result with a plain copy, an error message or a fill value. The
 * stricter tests recompute each source position in sixteenths of a pixel and ask the one-pixel
 * filters for the expected value, so position arithmetic, table choice and the final store are
 * checked separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ConvertTestPixmap.h"
#include "CropSizeRotate.h"
#include "FException.h"
#include "FLUT.h"
#include "FPixelAccessors.h"

namespace
{

// T[i] = i as a 16-bit pattern, so that the table step changes nothing.
struct IdentityLUT {
    IdentityLUT() : lut(65536)
    {
        // The index is the bit pattern of a signed sample, so the upper half of the table holds
        // the negative values: entry 40000 holds 40000 - 65536 = -25536, and entry 65535 holds -1.
        for (int i = 0; i < 65536; ++i)
            lut.m_pData[i] = int16_t(uint16_t(i));
    }
    FLUT lut;
};

// Fills the whole buffer in one pass, which works because a TestPixmap has no padding between
// rows. The same seed gives the same image, so a failure can be repeated. For 16-bit formats the
// samples lie in 0 to mod - 1, and a mod of 65536 covers the full signed range once the pattern is
// read back with Get16s.
void FillRandomMod(TestPixmap& p, unsigned seed, int mod = 256)
{
    std::mt19937 rng(seed);
    // Pixels of 1, 3 or 4 bytes have 8-bit channels, so each byte gets its own random value and
    // mod has no effect.
    if (p.Bpp() == 1 || p.Bpp() == 4 || p.Bpp() == 3) {
        for (uint8_t& b : p.bytes)
            b = uint8_t(rng());
        return;
    }
    // The bound i + 1 < size keeps the two-byte write inside the buffer even when its size is odd,
    // as with the single byte that a pixmap of zero rows holds.
    for (size_t i = 0; i + 1 < p.bytes.size(); i += 2)
        Put16(&p.bytes[i], int(rng() % unsigned(mod)));
}

// Turns a refusal into a string, so that a test can compare the exact message. A call that
// succeeds gives "(no exception)", which lets valid cases stand in the same table as refused ones.
// An exception of another type passes through and fails the test.
std::string CropMessage(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const FExceptionPixelProc2& e) {
        return e.GetMessage();
    }
    return "(no exception)";
}

// The pair of outputs the colour entry point writes: 48-bit colour and 16-bit lightness of the
// same size. Both start as 0xAB bytes, so a test can tell whether a refused call touched them.
struct MoreOut {
    MoreOut(int cols, int rows) : color(16, cols, rows, 0xAB), l(4, cols, rows, 0xAB) {}
    TestPixmap color;
    TestPixmap l;
};

// Calls the colour entry point with a fixed reference size of 1000 x 800 and without a kernel
// cache. The output pixmaps must be at least as large as outRect, not as outCols x outRows, since
// they receive just that rectangle.
double RunMore(const TestPixmap& source, const FRect& crop, int outCols, int outRows, const FRect& outRect,
               unsigned rot, const FLUT& lut, MoreOut& out, double weight = 0.0, int hi = 0, int lo = 0)
{
    return CropSizeRotateMore(*source.pixmap, crop, 1000, 800, outCols, outRows, outRect, rot, lut,
                              *out.color.pixmap, *out.l.pixmap, weight, hi, lo);
}

TEST(CropSizeRotate, ExactSizeCopiesTheCrop)
{
    IdentityLUT id;
    TestPixmap source(16, 20, 15);
    FillRandomMod(source, 1, 4000);
    // Right and bottom are exclusive: the crop is 13 - 3 = 10 wide and 11 - 4 = 7 high, the same
    // as the output, so no filter is involved and the pixels must match bit for bit.
    const FRect crop(3, 4, 13, 11);
    MoreOut out(10, 7);
    EXPECT_EQ(RunMore(source, crop, 10, 7, FRect(0, 0, 10, 7), 0, id.lut, out), 1.0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_TRUE(std::equal(out.color.At(x, y), out.color.At(x, y) + 6, source.At(3 + x, 4 + y)));

    TestPixmap mono(4, 20, 15);
    FillRandomMod(mono, 2, 65536);
    TestPixmap monoOut(4, 10, 7);
    // A rotation of 360 must act as 0. The mono path also accepts a reference size of 0 x 0, which
    // the colour path refuses.
    CropSizeRotateMono(*mono.pixmap, crop, 0, 0, 10, 7, FRect(0, 0, 10, 7), 360, *monoOut.pixmap);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(Get16u(monoOut.At(x, y)), Get16u(mono.At(3 + x, 4 + y)));

    // The display path keeps byte 3 at scale 1.0.
    TestPixmap display(13, 9, 5);
    FillRandomMod(display, 3);
    TestPixmap displayOut(13, 9, 5);
    // The noise covers the fourth byte too, so comparing whole buffers proves that it is copied.
    // Once the image is scaled, that byte becomes 255 instead.
    CropSizeRotate(*display.pixmap, *displayOut.pixmap, 9, 5, FRect(0, 0, 9, 5), 0);
    EXPECT_EQ(displayOut.bytes, display.bytes);
}

// Fixes the direction of a quarter turn. At 90 degrees, output (x, y) comes from source (2 + y, 4
// - x): output (3, 0) reads (2, 1) and output (0, 5) reads (7, 4).
TEST(CropSizeRotate, QuarterTurnCorners)
{
    TestPixmap mono(4, 12, 10);
    FillRandomMod(mono, 4, 65536);
    const FRect crop(2, 1, 8, 5); // 6 x 4
    // 450 is 360 + 90, so a rotation past a full turn has to reduce to the same quarter turn.
    for (const unsigned rot : {90u, 450u}) {
        TestPixmap out(4, 4, 6);
        CropSizeRotateMono(*mono.pixmap, crop, 0, 0, 4, 6, FRect(0, 0, 4, 6), rot, *out.pixmap);
        EXPECT_EQ(Get16u(out.At(0, 0)), Get16u(mono.At(2, 4))) << "bottom-left";
        EXPECT_EQ(Get16u(out.At(3, 0)), Get16u(mono.At(2, 1))) << "top-left";
        EXPECT_EQ(Get16u(out.At(0, 5)), Get16u(mono.At(7, 4))) << "bottom-right";
    }
}

// Four quarter turns of the exact size through each entry point give the original back.
TEST(CropSizeRotate, FourQuarterTurnsGiveTheOriginal)
{
    TestPixmap display(13, 11, 7);
    FillRandomMod(display, 5);
    // The output size is given as it stands after the turn, so the sizes alternate between 7 x 11
    // and 11 x 7. Odd, unequal sides make a mix-up of rows and columns visible.
    TestPixmap a(13, 7, 11), b(13, 11, 7), c(13, 7, 11), d(13, 11, 7);
    CropSizeRotate(*display.pixmap, *a.pixmap, 7, 11, FRect(0, 0, 7, 11), 90);
    CropSizeRotate(*a.pixmap, *b.pixmap, 11, 7, FRect(0, 0, 11, 7), 90);
    CropSizeRotate(*b.pixmap, *c.pixmap, 7, 11, FRect(0, 0, 7, 11), 90);
    CropSizeRotate(*c.pixmap, *d.pixmap, 11, 7, FRect(0, 0, 11, 7), 90);
    EXPECT_EQ(d.bytes, display.bytes);

    TestPixmap mono(4, 11, 7);
    FillRandomMod(mono, 6, 65536);
    TestPixmap m1(4, 7, 11), m2(4, 11, 7), m3(4, 7, 11), m4(4, 11, 7);
    // The mono chain turns by 270 where the display chain used 90, so both directions are covered.
    CropSizeRotateMono(*mono.pixmap, FRect(0, 0, 11, 7), 0, 0, 7, 11, FRect(0, 0, 7, 11), 270, *m1.pixmap);
    CropSizeRotateMono(*m1.pixmap, FRect(0, 0, 7, 11), 0, 0, 11, 7, FRect(0, 0, 11, 7), 270, *m2.pixmap);
    CropSizeRotateMono(*m2.pixmap, FRect(0, 0, 11, 7), 0, 0, 7, 11, FRect(0, 0, 7, 11), 270, *m3.pixmap);
    CropSizeRotateMono(*m3.pixmap, FRect(0, 0, 7, 11), 0, 0, 11, 7, FRect(0, 0, 11, 7), 270, *m4.pixmap);
    EXPECT_EQ(m4.bytes, mono.bytes);

    // Two half turns are the identity as well.
    TestPixmap h1(4, 11, 7), h2(4, 11, 7);
    CropSizeRotateMono(*mono.pixmap, FRect(0, 0, 11, 7), 0, 0, 11, 7, FRect(0, 0, 11, 7), 180, *h1.pixmap);
    CropSizeRotateMono(*h1.pixmap, FRect(0, 0, 11, 7), 0, 0, 11, 7, FRect(0, 0, 11, 7), 180, *h2.pixmap);
    EXPECT_EQ(h2.bytes, mono.bytes);
}

TEST(CropSizeRotate, RotationsThatAreNotQuarterTurnsThrowBeforeWriting)
{
    IdentityLUT id;
    TestPixmap source(16, 8, 8);
    TestPixmap mono(4, 8, 8);
    TestPixmap display(13, 8, 8);
    // The rotation is unsigned: -90 wraps to 4294967206, which leaves 76 when divided by 90. A
    // negative quarter turn is therefore refused like 45 or 1, and callers must pass 270 instead.
    for (const unsigned rot : {45u, unsigned(-90), 1u}) {
        MoreOut out(8, 8);
        EXPECT_EQ(CropMessage(
                      [&] { RunMore(source, FRect(0, 0, 8, 8), 8, 8, FRect(0, 0, 8, 8), rot, id.lut, out); }),
                  "CropSizeRotateMore: rotation is not multiple of 90 degrees.");
        EXPECT_EQ(CropMessage([&] {
                      CropSizeRotateMono(*mono.pixmap, FRect(0, 0, 8, 8), 0, 0, 8, 8, FRect(0, 0, 8, 8), rot,
                                         *out.l.pixmap);
                  }),
                  "CropSizeRotateMono: rotation is not multiple of 90 degrees.");
        TestPixmap displayOut(13, 8, 8, 0xAB);
        EXPECT_EQ(CropMessage([&] {
                      CropSizeRotate(*display.pixmap, *displayOut.pixmap, 8, 8, FRect(0, 0, 8, 8), rot);
                  }),
                  "CropSizeRotate: rotation is not multiple of 90 degrees.");
        // The buffers still hold their 0xAB fill, which shows that the rotation is checked before
        // the first write. The lightness buffer served as the target of both the colour and the
        // mono call.
        EXPECT_EQ(out.color.bytes, std::vector<uint8_t>(out.color.bytes.size(), 0xAB));
        EXPECT_EQ(out.l.bytes, std::vector<uint8_t>(out.l.bytes.size(), 0xAB));
        EXPECT_EQ(displayOut.bytes, std::vector<uint8_t>(displayOut.bytes.size(), 0xAB));
    }
}

// Geometry the caller could get wrong (crops stored in files among them) is refused
// before anything is read or written.
TEST(CropSizeRotate, BadGeometryIsRefused)
{
    IdentityLUT id;
    TestPixmap source(16, 20, 10);
    struct Case {
        const char* name;
        FRect crop;
        int outCols, outRows;
        FRect outRect;
        int destCols, destRows;
        const char* message;
    };
    // Each refused row breaks one rule and keeps the other sizes consistent, so that the message
    // can be matched to its cause. The one-pixel crop is refused because the scale is taken over
    // the crop width minus one, which would be zero there. The last row shows that shrinking to a
    // single output pixel is allowed.
    const Case cases[] = {
        {"crop past the right edge",
         {10, 0, 21, 10},
         11,
         10,
         {0, 0, 11, 10},
         11,
         10,
         "CropSizeRotateMore: the crop is outside the source image."},
        {"negative crop",
         {-1, 0, 5, 5},
         6,
         5,
         {0, 0, 6, 5},
         6,
         5,
         "CropSizeRotateMore: the crop is outside the source image."},
        {"empty crop",
         {5, 5, 5, 9},
         1,
         4,
         {0, 0, 1, 4},
         1,
         4,
         "CropSizeRotateMore: the crop is outside the source image."},
        {"one-pixel crop scaled",
         {5, 0, 6, 10},
         3,
         10,
         {0, 0, 3, 10},
         3,
         10,
         "CropSizeRotateMore: the crop is too small to scale."},
        {"output rectangle outside the output",
         {0, 0, 20, 10},
         20,
         10,
         {0, 0, 21, 10},
         21,
         10,
         "CropSizeRotateMore: the output rectangle is outside the output image."},
        {"destination smaller than the output rectangle",
         {0, 0, 20, 10},
         20,
         10,
         {0, 0, 20, 10},
         19,
         10,
         "CropSizeRotateMore: an output pixmap is smaller than the output rectangle."},
        {"one-pixel output", {0, 0, 20, 10}, 1, 1, {0, 0, 1, 1}, 1, 1, "(no exception)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoreOut out(c.destCols, c.destRows);
        EXPECT_EQ(
            CropMessage([&] { RunMore(source, c.crop, c.outCols, c.outRows, c.outRect, 0, id.lut, out); }),
            c.message);
    }
    MoreOut out(10, 5);
    // The crop and output are valid here, so the refusal comes from the reference size alone.
    EXPECT_EQ(CropMessage([&] {
                  CropSizeRotateMore(*source.pixmap, FRect(0, 0, 20, 10), 0, 0, 10, 5, FRect(0, 0, 10, 5), 0,
                                     id.lut, *out.color.pixmap, *out.l.pixmap, 0, 0, 0);
              }),
              "CropSizeRotateMore: the reference width is not positive.");
    TestPixmap display(13, 4, 4);
    TestPixmap displayOut(13, 4, 4);
    EXPECT_EQ(
        CropMessage([&] { CropSizeRotate(*display.pixmap, *displayOut.pixmap, 4, 4, FRect(0, 0, 5, 4), 0); }),
        "CropSizeRotate: the output rectangle is outside the output image.");
    // Mono pixels have 2 bytes, so the display entry point must refuse them before reading 4 bytes
    // per pixel.
    TestPixmap mono(4, 4, 4);
    EXPECT_EQ(
        CropMessage([&] { CropSizeRotate(*mono.pixmap, *displayOut.pixmap, 4, 4, FRect(0, 0, 4, 4), 0); }),
        "CropSizeRotate: the source does not have 4-byte pixels.");
}

// Scaling a constant image keeps it constant away from the edges, whatever the scale and
// turn; the edges get the fill.
TEST(CropSizeRotate, ConstantStaysConstant)
{
    TestPixmap mono(4, 40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            Put16(mono.At(x, y), 3000);
    TestPixmap display(13, 40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t* p = display.At(x, y);
            p[0] = 40;
            p[1] = 120;
            p[2] = 200;
            p[3] = 7;
        }
    struct Case {
        int outCols, outRows;
        unsigned rot;
    };
    // The sizes are those after the turn. 30 x 35 at 90 degrees is 35 x 30 before it, so only the
    // columns shrink, while 60 x 20 enlarges one axis by 1.5 and reduces the other to two thirds.
    const Case cases[] = {{20, 15, 0}, {73, 55, 0}, {30, 35, 90}, {41, 31, 180}, {15, 20, 270}, {60, 20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outCols) + "x" + std::to_string(c.outRows) + " rot " +
                     std::to_string(c.rot));
        TestPixmap out(4, c.outCols, c.outRows);
        CropSizeRotateMono(*mono.pixmap, FRect(0, 0, 40, 30), 0, 0, c.outCols, c.outRows,
                           FRect(0, 0, c.outCols, c.outRows), c.rot, *out.pixmap);
        int inner = 0;
        int fills = 0;
        for (int y = 0; y < c.outRows; ++y) {
            for (int x = 0; x < c.outCols; ++x) {
                const int v = Get16s(out.At(x, y));
                // 8000 is the mono fill for positions the filter cannot reach. The source level of
                // 3000 is far enough away that a filtered pixel cannot be taken for fill.
                if (v == 8000) {
                    ++fills;
                    continue;
                }
                ++inner;
                // The 16 rounded coefficients may sum to slightly more or less than 65536. An
                // error of 16 shifts a level of 3000 by 3000 * 16 / 65536, about 0.7, hence the
                // tolerance of 1.
                ASSERT_NEAR(v, 3000, 1) << x << "," << y;
            }
        }
        // Both counts must be above zero, otherwise the loop could pass without having seen a
        // filtered pixel or a fill pixel.
        EXPECT_GT(inner, 0);
        EXPECT_GT(fills, 0);

        TestPixmap dOut(13, c.outCols, c.outRows);
        CropSizeRotate(*display.pixmap, *dOut.pixmap, c.outCols, c.outRows, FRect(0, 0, c.outCols, c.outRows),
                       c.rot);
        for (int y = 0; y < c.outRows; ++y) {
            for (int x = 0; x < c.outCols; ++x) {
                const uint8_t* p = dOut.At(x, y);
                // A scaled display image gets 255 in its fourth byte, in the fill as well as in
                // filtered pixels, although the source holds 7 there.
                ASSERT_EQ(p[3], 255);
                // Bytes are stored as blue, green, red, so the display fill of 0, 0, 255 is pure
                // red.
                if (p[0] == 0 && p[1] == 0 && p[2] == 255)
                    continue; // the fill
                ASSERT_NEAR(p[0], 40, 1);
                ASSERT_NEAR(p[1], 120, 1);
                ASSERT_NEAR(p[2], 200, 1);
            }
        }
    }
}

// A ramp across the source stays monotonic across the output, up and down in size.
TEST(CropSizeRotate, RampStaysMonotonic)
{
    IdentityLUT id;
    TestPixmap source(16, 64, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            SetRGB48(source.At(x, y), FIntRGB(100 * x, 50 * x + 10, 3000 - 40 * x));
    // Sizes well below, just below and well above the 64 source columns, so that reducing and
    // enlarging are both covered.
    for (const int outCols : {23, 40, 63, 97, 150}) {
        SCOPED_TRACE(outCols);
        MoreOut out(outCols, 16);
        RunMore(source, FRect(0, 0, 64, 16), outCols, 16, FRect(0, 0, outCols, 16), 0, id.lut, out);
        // Row 8 is far from the edge fill. With 16 rows scaled over 15 intervals it lies at source
        // row 0.5 + 8 * 15 / 16 = 8.
        const int y = 8;
        // Red and green rise while blue falls, so the start values are the lowest for the first
        // two and the highest for the third. The first filtered pixel then passes whatever its
        // value.
        int previous[3] = {INT32_MIN, INT32_MIN, INT32_MAX};
        int compared = 0;
        for (int x = 0; x < outCols; ++x) {
            const uint8_t* p = out.color.At(x, y);
            const int r = Get16s(p);
            const int g = Get16s(p + 2);
            const int b = Get16s(p + 4);
            // The colour fill is 8000, 0, 0. The ramp cannot be mistaken for it: red ends at 6300
            // and blue does not go below 480 in the source.
            if (r == 8000 && g == 0 && b == 0)
                continue; // the fill near the edges
            ASSERT_GE(r, previous[0]) << x;
            ASSERT_GE(g, previous[1]) << x;
            ASSERT_LE(b, previous[2]) << x;
            previous[0] = r;
            previous[1] = g;
            previous[2] = b;
            ++compared;
        }
        // Guards against a pass in which most pixels were skipped as fill.
        EXPECT_GT(compared, outCols / 2);
    }
}

TEST(CropSizeRotate, FillValuesAndAlphaWhenScaling)
{
    TestPixmap display(13, 10, 10, 50);
    TestPixmap out(13, 20, 20);
    CropSizeRotate(*display.pixmap, *out.pixmap, 20, 20, FRect(0, 0, 20, 20), 0);
    // The corner lies too close to the source edge for the filter, so it gets the fill, while the
    // middle keeps the source level of 50. The fourth byte is 255 in both places, not the 50 the
    // source holds.
    EXPECT_EQ(std::vector<uint8_t>(out.At(0, 0), out.At(0, 0) + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out.At(10, 10)[i], 50, 1);
    EXPECT_EQ(out.At(10, 10)[3], 255);

    TestPixmap mono(4, 10, 10);
    TestPixmap monoOut(4, 20, 20);
    CropSizeRotateMono(*mono.pixmap, FRect(0, 0, 10, 10), 0, 0, 20, 20, FRect(0, 0, 20, 20), 0,
                       *monoOut.pixmap);
    EXPECT_EQ(Get16s(monoOut.At(0, 0)), 8000);
    // The mono source is zero throughout, so a filtered pixel is exactly 0 and cannot be confused
    // with the fill of 8000.
    EXPECT_EQ(Get16s(monoOut.At(10, 10)), 0);
}

// A sub-rectangle of the output is the same as the corresponding part of the whole.
TEST(CropSizeRotate, OutputRectangleIsAWindowOfTheWhole)
{
    TestPixmap mono(4, 50, 40);
    FillRandomMod(mono, 9, 4096);
    const FRect crop(3, 2, 47, 38);
    for (const unsigned rot : {0u, 90u, 180u, 270u}) {
        // The 44 x 36 crop scales to 33 x 27 before the turn, so columns and rows change places at
        // 90 and 270 degrees.
        const bool turned = rot == 90 || rot == 270;
        const int cols = turned ? 27 : 33;
        const int rows = turned ? 33 : 27;
        TestPixmap whole(4, cols, rows);
        CropSizeRotateMono(*mono.pixmap, crop, 0, 0, cols, rows, FRect(0, 0, cols, rows), rot, *whole.pixmap);
        // The window is 15 x 12, and its pixel (0, 0) must equal pixel (5, 7) of the whole.
        // Positions therefore have to be computed from the output coordinate directly, not from
        // the start of the window.
        const FRect part(5, 7, 20, 19);
        TestPixmap window(4, part.Width(), part.Height());
        CropSizeRotateMono(*mono.pixmap, crop, 0, 0, cols, rows, part, rot, *window.pixmap);
        for (int y = 0; y < part.Height(); ++y)
            for (int x = 0; x < part.Width(); ++x)
                ASSERT_EQ(Get16u(window.At(x, y)), Get16u(whole.At(part.left + x, part.top + y))) << rot;
    }
}

TEST(CropSizeRotate, GreenCorrectionAndLightness)
{
    IdentityLUT id;
    TestPixmap source(16, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            SetRGB48(source.At(x, y), FIntRGB(100, 300, 50));
    MoreOut out(4, 4);
    RunMore(source, FRect(0, 0, 4, 4), 4, 4, FRect(0, 0, 4, 4), 0, id.lut, out, 0.001, 200, -120);
    EXPECT_EQ(Get16s(out.color.At(1, 1)), 100);
    // The difference green minus red is 200, within the limits. The weight 0.001 becomes int(0.001
    // * 16384) = 16, so the correction is (200 * 200 * 16) >> 14 = 39 and green becomes 300 + 39.
    // An exact weight would have given 40.
    EXPECT_EQ(Get16s(out.color.At(1, 1) + 2), 339);
    EXPECT_EQ(Get16s(out.color.At(1, 1) + 4), 50);
    // Lightness uses the green from before the correction. The sum is 3366792, which gives 205
    // after the shift; the corrected 339 would give 226.
    EXPECT_EQ(Get16s(out.l.At(1, 1)), (5734 * 100 + 9011 * 300 + 1638 * 50 + 8192) >> 14);

    MoreOut plain(4, 4);
    // With a weight of zero the limits have no effect, even when both are 50, and green stays 300.
    RunMore(source, FRect(0, 0, 4, 4), 4, 4, FRect(0, 0, 4, 4), 0, id.lut, plain, 0.0, 50, 50);
    EXPECT_EQ(Get16s(plain.color.At(2, 3) + 2), 300);

    // A grey above 8192 comes out one lower: the weights sum to 16383.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            SetRGB48(source.At(x, y), FIntRGB(10000, 10000, 10000));
    RunMore(source, FRect(0, 0, 4, 4), 4, 4, FRect(0, 0, 4, 4), 0, id.lut, plain);
    // 10000 * 16383 + 8192 = 163838192, and shifting right by 14 gives 9999. Up to 8192 the
    // rounding term makes up for the missing unit of weight.
    EXPECT_EQ(Get16s(plain.l.At(0, 0)), 9999);
}

// A table holds 16 x 16 phases, each with a 4 x 4 block of 16.16 coefficients in which t = 4 * k +
// n. A sum away from 65536 would brighten or darken the image differently from one phase to the
// next.
TEST(ResampleKernel, PhasesSumToOneAndRadialIsSymmetric)
{
    for (const double s : {0.25, 0.5, 0.9, 1.0, 1.7, 3.0}) {
        const auto radial = BuildResampleKernel(s, s * 1.05);
        const auto separable = BuildResampleKernelSeparable(s, s * 2.0);
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 16; ++j) {
                int64_t sumR = 0;
                int64_t sumS = 0;
                for (int t = 0; t < 16; ++t) {
                    sumR += radial->Phase(i, j)[t];
                    sumS += separable->Phase(i, j)[t];
                    const int k = t / 4;
                    const int n = t % 4;
                    // Mirroring pairs phase i with 15 - i, so phase 0 pairs with 15 and not with
                    // itself. For example, coefficient 1 of phase (2, 5) must equal coefficient 14
                    // of phase (13, 10).
                    ASSERT_EQ(radial->Phase(i, j)[t], radial->Phase(15 - i, 15 - j)[(3 - k) * 4 + 3 - n]);
                    // Swapping the axes must change nothing in the radial table, even though the
                    // two scales passed in differ by 5 percent. The separable table gets scales s
                    // and 2 * s and is checked for its sum alone.
                    ASSERT_EQ(radial->Phase(i, j)[t], radial->Phase(j, i)[n * 4 + k]);
                }
                // Rounding each of 16 coefficients can move the sum by up to 16.
                ASSERT_NEAR(sumR, 65536, 16) << s << " " << i << " " << j;
                ASSERT_NEAR(sumS, 65536, 16) << s << " " << i << " " << j;
            }
        }
    }
    // A scale must be a positive number: zero and NaN are refused when the table is built, before
    // either can reach a division or a coefficient.
    EXPECT_THROW(BuildResampleKernel(0.0, 1.0), FExceptionPixelProc2);
    EXPECT_THROW(BuildResampleKernelSeparable(1.0, std::nan("")), FExceptionPixelProc2);
}

TEST(ResampleKernel, PixelFiltersRefuseEdgePositions)
{
    const auto table = BuildResampleKernel(1.0, 1.0);
    TestPixmap mono(4, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            Put16(mono.At(x, y), 1234);
    int v = 0;
    // Positions are in sixteenths of a pixel: 3 * 16 + 5 is pixel 3 at phase 5. In an 8-pixel row
    // the accepted range is 32 to 95, from pixel 2 up to just before pixel 6.
    ResamplePixelMono(*mono.pixmap, v, 3 * 16 + 5, 4 * 16 + 9, *table);
    EXPECT_NEAR(v, 1234, 1);
    // 31 is one sixteenth below the lowest accepted position, and 6 * 16 = 96 in the next line is
    // the first one past the highest.
    EXPECT_THROW(ResamplePixelMono(*mono.pixmap, v, 31, 40, *table), FExceptionPixelProc2);
    EXPECT_THROW(ResamplePixelMono(*mono.pixmap, v, 40, 6 * 16, *table), FExceptionPixelProc2);
    FIntRGB rgb;
    TestPixmap display(13, 8, 8, 100);
    ResamplePixel32(*display.pixmap, rgb, 60, 60, *table);
    EXPECT_NEAR(rgb.r, 100, 1);
    // The position is valid here, so what is refused is the 2-byte pixel format.
    EXPECT_THROW(ResamplePixel32(*mono.pixmap, rgb, 60, 60, *table), FExceptionPixelProc2);
}

} // namespace

namespace
{

// Interior output pixels equal one filter evaluation at the documented 16.16 position
// with the documented table: a scale ratio of exactly 0.9 takes the separable table.
TEST(CropSizeRotate, InteriorPixelsFollowThePositionsAndTheTableChoice)
{
    TestPixmap mono(4, 11, 10);
    FillRandomMod(mono, 12, 8000);
    TestPixmap out(4, 9, 9);
    // The scale is the output size over the crop size minus one: 9 / 10 = 0.9 across and 9 / 9 = 1
    // down. The ratio lies exactly on the limit, which belongs to the separable table.
    CropSizeRotateMono(*mono.pixmap, FRect(0, 0, 11, 10), 0, 0, 9, 9, FRect(0, 0, 9, 9), 0, *out.pixmap);
    const auto separable = BuildResampleKernelSeparable(0.9, 1.0);
    const auto radial = BuildResampleKernel(0.9, 1.0);
    const uint32_t stepX = uint32_t(65536.0 / 0.9);
    const uint32_t stepY = 65536;
    int differs = 0;
    for (int y = 3; y <= 5; ++y) {
        for (int x = 3; x <= 5; ++x) {
            // Positions start half a pixel in, and the step and the sixteenths are both truncated.
            // For x = 3 the step of 72817 gives 32768 + 218451 = 251219, and shifting by 12 gives
            // 61, which is pixel 3 at phase 13.
            const int qx = int((0x8000 + uint32_t(x) * stepX) >> 12);
            const int qy = int((0x8000 + uint32_t(y) * stepY) >> 12);
            int want = 0;
            int other = 0;
            ResamplePixelMono(*mono.pixmap, want, qx, qy, *separable);
            ResamplePixelMono(*mono.pixmap, other, qx, qy, *radial);
            EXPECT_EQ(Get16s(out.At(x, y)), int16_t(want)) << x << "," << y;
            differs += want != other;
        }
    }
    // If both tables gave the same values, the equality above would not show which one was used.
    EXPECT_GT(differs, 0);

    // The display path rounds its step and its 1/16 positions.
    TestPixmap display(13, 12, 12);
    FillRandomMod(display, 13);
    TestPixmap dOut(13, 17, 17);
    CropSizeRotate(*display.pixmap, *dOut.pixmap, 17, 17, FRect(0, 0, 17, 17), 0);
    const double s = 17.0 / 12.0;
    const auto table = BuildResampleKernel(s, s);
    // Here the scale is the output size over the full source size, not over the size minus one,
    // and positions have no half-pixel start. The step is 46261; for x = 5 the position is (231305
    // + 2048) >> 12 = 56, pixel 3 at phase 8.
    const uint32_t f = uint32_t(65536.0 / s + 0.5);
    for (int x = 5; x <= 9; ++x) {
        const int q = int((uint32_t(x) * f + 0x800) >> 12);
        FIntRGB want;
        ResamplePixel32(*display.pixmap, want, q, q, *table);
        const uint8_t* p = dOut.At(x, x);
        EXPECT_EQ(FIntRGB(p[2], p[1], p[0]), want) << x;
        EXPECT_EQ(p[3], 255);
    }
}

// The whole-image filters against the one-pixel ones, over full-range samples, at the
// display's half size and a working-image enlargement, in every quarter turn.
TEST(CropSizeRotate, WholeImagesEqualTheOnePixelFilters)
{
    const IdentityLUT id;
    TestPixmap display(13, 37, 29);
    FillRandomMod(display, 21);
    TestPixmap working(16, 37, 29);
    FillRandomMod(working, 22, 65536);
    TestPixmap mono(FPixmap::PIXEL_16S_MONO, 37, 29);
    FillRandomMod(mono, 23, 65536);
    for (unsigned rot : {0u, 90u, 180u, 270u}) {
        SCOPED_TRACE(rot);
        const bool turn = rot % 180 != 0;
        const int halfCols = turn ? 14 : 18;
        const int halfRows = turn ? 18 : 14;
        TestPixmap dOut(13, halfCols, halfRows);
        CropSizeRotate(*display.pixmap, *dOut.pixmap, halfCols, halfRows, FRect(0, 0, halfCols, halfRows),
                       rot);
        // The display path takes one scale from the columns before the turn, 18 / 37, and uses it
        // for both axes, although 14 / 29 differs slightly.
        const double s = double(turn ? halfRows : halfCols) / 37.0;
        const auto table = BuildResampleKernel(s, s);
        const uint32_t f = uint32_t(65536.0 / s + 0.5);
        int inner = 0;
        for (int y = 0; y < halfRows; ++y)
            for (int x = 0; x < halfCols; ++x) {
                const uint8_t* p = dOut.At(x, y);
                if (p[0] == 0 && p[1] == 0 && p[2] == 255)
                    continue;
                // Source position of output (x, y) for this turn.
                const uint32_t right = uint32_t(36) << 16, bottom = uint32_t(28) << 16;
                uint32_t sx = 0, sy = 0;
                if (rot == 0) {
                    sx = uint32_t(x) * f, sy = uint32_t(y) * f;
                } else if (rot == 90) {
                    sx = uint32_t(y) * f, sy = bottom - uint32_t(x) * f;
                } else if (rot == 180) {
                    sx = right - uint32_t(x) * f, sy = bottom - uint32_t(y) * f;
                } else {
                    sx = right - uint32_t(y) * f, sy = uint32_t(x) * f;
                }
                FIntRGB want;
                ResamplePixel32(*display.pixmap, want, int((sx + 0x800) >> 12), int((sy + 0x800) >> 12),
                                *table);
                ASSERT_EQ(FIntRGB(p[2], p[1], p[0]), want) << x << "," << y;
                ++inner;
            }
        EXPECT_GT(inner, halfCols * halfRows / 2);

        MoreOut out(turn ? 50 : 70, turn ? 70 : 50);
        RunMore(working, FRect(0, 0, 37, 29), turn ? 50 : 70, turn ? 70 : 50,
                FRect(0, 0, turn ? 50 : 70, turn ? 70 : 50), rot, id.lut, out);
        const auto kernel = BuildResampleKernelSeparable(70.0 / 36.0, 50.0 / 28.0);
        const auto radial = BuildResampleKernel(70.0 / 36.0, 50.0 / 28.0);
        const double ratio = (70.0 / 36.0) / (50.0 / 28.0);
        // The radial table applies when the two scales are within about 10 percent of each other,
        // both limits excluded. Here 1.944 / 1.786 is about 1.089, so the radial table is
        // expected.
        const FResampleKernel& k = ratio > 0.9 && ratio < 1.1 ? *radial : *kernel;
        const uint32_t stepX = uint32_t(65536.0 / (70.0 / 36.0)), stepY = uint32_t(65536.0 / (50.0 / 28.0));
        TestPixmap monoOut(FPixmap::PIXEL_16S_MONO, turn ? 50 : 70, turn ? 70 : 50);
        CropSizeRotateMono(*mono.pixmap, FRect(0, 0, 37, 29), 0, 0, turn ? 50 : 70, turn ? 70 : 50,
                           FRect(0, 0, turn ? 50 : 70, turn ? 70 : 50), rot, *monoOut.pixmap);
        for (int y = 0; y < (turn ? 70 : 50); ++y)
            for (int x = 0; x < (turn ? 50 : 70); ++x) {
                const int alongX = turn ? y : x, alongY = turn ? x : y;
                uint32_t sx = 0x8000 + uint32_t(alongX) * stepX, sy = 0x8000 + uint32_t(alongY) * stepY;
                // At 90 and 180 degrees the source rows run backwards, starting half a pixel
                // before the last row; the next step does the same for columns at 180 and 270. A
                // turn also swaps which output axis drives which source axis.
                if (rot == 90 || rot == 180)
                    sy = ((uint32_t(28) << 16) - 0x8000) - uint32_t(alongY) * stepY;
                if (rot == 180 || rot == 270)
                    sx = ((uint32_t(36) << 16) - 0x8000) - uint32_t(alongX) * stepX;
                const int qx = int(sx >> 12), qy = int(sy >> 12);
                // The filters refuse positions within two pixels of the edge, so these must be
                // skipped before the call. For 37 x 29 the limits are 37 - 2 = 35 and 29 - 2 = 27.
                if (qx < 32 || qy < 32 || qx >= 35 * 16 || qy >= 27 * 16)
                    continue;
                FIntRGB want;
                ResamplePixel48(*working.pixmap, want, FIntRGB(qx, qx, qx), FIntRGB(qy, qy, qy), k);
                const uint8_t* p = out.color.At(x, y);
                // The one-pixel filter can return values beyond 16 bits where it overshoots, while
                // the whole image saturates, so the expected value is clamped first.
                ASSERT_EQ(Get16s(p), std::clamp(want.r, -32768, 32767)) << x << "," << y;
                ASSERT_EQ(Get16s(p + 2), std::clamp(want.g, -32768, 32767));
                ASSERT_EQ(Get16s(p + 4), std::clamp(want.b, -32768, 32767));
                int wantMono = 0;
                ResamplePixelMono(*mono.pixmap, wantMono, qx, qy, k);
                ASSERT_EQ(Get16s(monoOut.At(x, y)), std::clamp(wantMono, -32768, 32767)) << x << "," << y;
            }
    }
}

// The scaled colour image's store (table, green correction, lightness) against its formula
// over the one-pixel filter: full-range samples, a random table, and green weights and
// limits small enough for 32-bit products and too large for them.
TEST(CropSizeRotate, ScaledColourStoreFollowsTheFormula)
{
    TestPixmap working(16, 37, 29);
    FillRandomMod(working, 31, 65536);
    FLUT lut(65536);
    std::mt19937 rng(32);
    // A random table makes each lookup visible: skipping it, applying it twice or applying it
    // after the green correction would change the result.
    for (int i = 0; i < 65536; ++i)
        lut.m_pData[i] = int16_t(rng());
    const auto radial = BuildResampleKernel(45.0 / 36.0, 35.0 / 28.0);
    const uint32_t stepX = uint32_t(65536.0 / (45.0 / 36.0)), stepY = uint32_t(65536.0 / (35.0 / 28.0));
    struct Green {
        double weight;
        int high, low;
    };
    // The third case has its limits reversed. The lower one is tested first, so a difference below
    // 90 gives 90 and a larger one gives -50. The fourth needs 64-bit products: its weight alone
    // becomes 40 * 16384 = 655360.
    for (const Green& green : {Green{0.001, 200, -120}, Green{0.5, 300, -300}, Green{0.02, -50, 90},
                               Green{40.0, 70000, -70000}, Green{-3.0, 1000, -1000}}) {
        SCOPED_TRACE(green.weight);
        MoreOut out(45, 35);
        RunMore(working, FRect(0, 0, 37, 29), 45, 35, FRect(0, 0, 45, 35), 0, lut, out, green.weight,
                green.high, green.low);
        const int64_t k = std::clamp<int64_t>(int64_t(green.weight * 16384.0), -(1 << 28), 1 << 28);
        int inner = 0;
        for (int y = 0; y < 35; ++y)
            for (int x = 0; x < 45; ++x) {
                const int qx = int((0x8000 + uint32_t(x) * stepX) >> 12);
                const int qy = int((0x8000 + uint32_t(y) * stepY) >> 12);
                if (qx < 32 || qy < 32 || qx >= 35 * 16 || qy >= 27 * 16)
                    continue;
                FIntRGB f;
                ResamplePixel48(*working.pixmap, f, FIntRGB(qx, qx, qx), FIntRGB(qy, qy, qy), *radial);
                // Clamping comes before the lookup, because the table has entries for 16-bit
                // values alone.
                const int32_t r = std::clamp(f.r, -32768, 32767), g = std::clamp(f.g, -32768, 32767),
                              b = std::clamp(f.b, -32768, 32767);
                const int32_t lr = lut.Get(r), lg = lut.Get(g), lb = lut.Get(b);
                const int32_t d = lg - lr;
                // Two 16-bit values differ by at most 65535, so limits of 70000 and -70000 leave
                // the difference as it is.
                const int64_t c = std::clamp<int64_t>(
                    d < green.low ? green.low : (d > green.high ? green.high : d), -65536, 65536);
                const uint8_t* p = out.color.At(x, y);
                ASSERT_EQ(Get16s(p), int16_t(lr)) << x << "," << y;
                // The corrected green keeps its low 16 bits and is not saturated, so a sum of
                // 32768 is stored as -32768. An implementation that clamps here would fail this
                // check.
                ASSERT_EQ(Get16s(p + 2), int16_t(uint16_t(int64_t(lg) + ((c * d * k) >> 14))))
                    << x << "," << y;
                ASSERT_EQ(Get16s(p + 4), int16_t(lb)) << x << "," << y;
                // Lightness is formed from the channels before the table and is then looked up
                // itself. Weighting the looked-up channels would give a different result.
                const int64_t l = (5734 * int64_t(r) + 9011 * int64_t(g) + 1638 * int64_t(b) + 8192) >> 14;
                ASSERT_EQ(Get16s(out.l.At(x, y)), int16_t(lut.Get(int32_t(l)))) << x << "," << y;
                ++inner;
            }
        EXPECT_GT(inner, 45 * 35 / 2);
    }
}

// Scales near one, as a save's, near one half and below, in every quarter turn and in
// windows of the output: every pixel against the one-pixel filters, and the fill outside
// their reach.
TEST(CropSizeRotate, NearUnitAndHalfScalesEqualTheOnePixelFilters)
{
    const IdentityLUT id;
    TestPixmap working(16, 70, 50);
    FillRandomMod(working, 41, 65536);
    TestPixmap mono(FPixmap::PIXEL_16S_MONO, 70, 50);
    FillRandomMod(mono, 42, 65536);
    struct Case {
        FRect crop;
        int cols, rows;
        FRect window;
        unsigned rot;
    } cases[] = {
        {FRect(3, 2, 67, 48), 66, 47, FRect(0, 0, 66, 47), 0},
        {FRect(3, 2, 67, 48), 66, 47, FRect(5, 4, 61, 45), 180},
        {FRect(3, 2, 67, 48), 62, 44, FRect(0, 3, 62, 40), 0},
        {FRect(0, 0, 70, 50), 36, 26, FRect(1, 0, 36, 26), 0},
        {FRect(0, 0, 70, 50), 36, 26, FRect(0, 0, 35, 25), 180},
        {FRect(1, 1, 69, 49), 75, 48, FRect(0, 0, 75, 48), 0},
        {FRect(3, 2, 67, 48), 47, 66, FRect(0, 0, 47, 66), 90},
        {FRect(3, 2, 67, 48), 44, 62, FRect(2, 5, 41, 60), 270},
        {FRect(0, 0, 70, 50), 26, 36, FRect(0, 1, 26, 36), 270},
        // Steps of over two pixels, as a thumbnail's.
        {FRect(0, 0, 70, 50), 20, 14, FRect(0, 0, 20, 14), 0},
        {FRect(0, 0, 70, 50), 14, 20, FRect(0, 0, 14, 20), 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows) + " turned " +
                     std::to_string(c.rot));
        const int w = c.window.Width(), h = c.window.Height();
        MoreOut out(w, h);
        RunMore(working, c.crop, c.cols, c.rows, c.window, c.rot, id.lut, out);
        TestPixmap monoOut(FPixmap::PIXEL_16S_MONO, w, h);
        CropSizeRotateMono(*mono.pixmap, c.crop, 0, 0, c.cols, c.rows, c.window, c.rot, *monoOut.pixmap);
        // The scales belong to the source axes, so at a quarter turn the output rows set the
        // horizontal scale. For the first case they are 66 / 63 and 47 / 45.
        const bool turn = c.rot % 180 != 0;
        const double sx = double(turn ? c.rows : c.cols) / (c.crop.Width() - 1),
                     sy = double(turn ? c.cols : c.rows) / (c.crop.Height() - 1);
        const double ratio = sx / sy;
        const auto table =
            ratio > 0.9 && ratio < 1.1 ? BuildResampleKernel(sx, sy) : BuildResampleKernelSeparable(sx, sy);
        const uint32_t stepX = uint32_t(65536.0 / sx), stepY = uint32_t(65536.0 / sy);
        int inner = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The window's offset is added first, so positions count from the whole output and
                // not from the window's corner.
                const uint32_t X = uint32_t(c.window.left + x), Y = uint32_t(c.window.top + y);
                // Source steps along the output's columns and rows for this turn.
                const uint32_t alongX = turn ? Y : X, alongY = turn ? X : Y;
                const bool backX = c.rot == 180 || c.rot == 270, backY = c.rot == 90 || c.rot == 180;
                const uint32_t px = backX ? (uint32_t(c.crop.right - 1) << 16) - 0x8000 - alongX * stepX
                                          : (uint32_t(c.crop.left) << 16) + 0x8000 + alongX * stepX;
                const uint32_t py = backY ? (uint32_t(c.crop.bottom - 1) << 16) - 0x8000 - alongY * stepY
                                          : (uint32_t(c.crop.top) << 16) + 0x8000 + alongY * stepY;
                const int qx = int(px >> 12), qy = int(py >> 12);
                const uint8_t* p = out.color.At(x, y);
                // The limits come from the 70 x 50 source, not from the crop. A crop starting at
                // column 3 begins at position 3.5, or 56 sixteenths, so it has no fill on its left
                // side: the filter reads source pixels outside the crop.
                if (qx < 32 || qy < 32 || qx >= 68 * 16 || qy >= 48 * 16) {
                    ASSERT_EQ(Get16s(p), 8000) << x << "," << y;
                    ASSERT_EQ(Get16s(p + 2), 0);
                    ASSERT_EQ(Get16s(p + 4), 0);
                    ASSERT_EQ(Get16s(monoOut.At(x, y)), 8000);
                    continue;
                }
                FIntRGB f;
                ResamplePixel48(*working.pixmap, f, FIntRGB(qx, qx, qx), FIntRGB(qy, qy, qy), *table);
                const int32_t r = std::clamp(f.r, -32768, 32767), g = std::clamp(f.g, -32768, 32767),
                              b = std::clamp(f.b, -32768, 32767);
                ASSERT_EQ(Get16s(p), r) << x << "," << y;
                ASSERT_EQ(Get16s(p + 2), g) << x << "," << y;
                ASSERT_EQ(Get16s(p + 4), b) << x << "," << y;
                // The lookup is left out because the identity table returns the lightness
                // unchanged.
                const int64_t l = (5734 * int64_t(r) + 9011 * int64_t(g) + 1638 * int64_t(b) + 8192) >> 14;
                ASSERT_EQ(Get16s(out.l.At(x, y)), int16_t(l)) << x << "," << y;
                int m = 0;
                ResamplePixelMono(*mono.pixmap, m, qx, qy, *table);
                ASSERT_EQ(Get16s(monoOut.At(x, y)), std::clamp(m, -32768, 32767)) << x << "," << y;
                ++inner;
            }
        EXPECT_GT(inner, w * h / 2);
    }
}

// Ringing past a bright edge saturates instead of wrapping round to black.
TEST(CropSizeRotate, BrightEdgesSaturate)
{
    const IdentityLUT id;
    TestPixmap working(16, 30, 24);
    TestPixmap mono(4, 30, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) {
            // A checkerboard of 5 x 4 blocks puts full-scale steps in both directions, where the
            // filter overshoots the most.
            const int v = (x / 5 + y / 4) % 2 == 0 ? 32767 : 0;
            for (int c = 0; c < 3; ++c)
                Put16(working.At(x, y) + 2 * c, v);
            Put16(mono.At(x, y), v);
        }
    // One reduction to about half size and one enlargement to about twice the size.
    for (auto [cols, rows] : {std::pair{15, 12}, std::pair{61, 49}}) {
        SCOPED_TRACE(cols);
        MoreOut out(cols, rows);
        RunMore(working, FRect(0, 0, 30, 24), cols, rows, FRect(0, 0, cols, rows), 0, id.lut, out);
        TestPixmap monoOut(4, cols, rows);
        CropSizeRotateMono(*mono.pixmap, FRect(0, 0, 30, 24), 0, 0, cols, rows, FRect(0, 0, cols, rows), 0,
                           *monoOut.pixmap);
        int saturated = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                for (const uint8_t* p : {out.color.At(x, y), out.color.At(x, y) + 2, monoOut.At(x, y)}) {
                    // An overshoot to 33000 that wrapped would read as -32536. The bound of -16384
                    // leaves room for the ordinary undershoot on the dark side and still catches
                    // such a wrap.
                    ASSERT_GT(Get16s(p), -16384) << x << "," << y;
                    saturated += Get16s(p) == 32767;
                }
                ASSERT_GT(Get16s(out.l.At(x, y)), -16384) << x << "," << y;
            }
        // At least one sample must sit exactly on the upper limit, or the pattern has not
        // exercised the clamp.
        EXPECT_GT(saturated, 0);
    }
}

} // namespace

// Bands of one request share one table per scale pair; what they produce is what a call
// that builds its own table gives.
TEST(CropSizeRotate, KeptKernelsAreBuiltOncePerScaleAndChangeNothing)
{
    TestPixmap colour(16, 60, 44);
    FillRandomMod(colour, 21, 30000);
    TestPixmap mono(4, 60, 44);
    FillRandomMod(mono, 22, 30000);
    IdentityLUT table;
    const FRect crop(2, 3, 58, 41);
    struct Size {
        // The crop is 56 x 38, so the first size is a plain copy and builds no table. The others
        // build one each, shared by the colour and mono calls: 49 rows make 7 bands and 14 calls,
        // but a single build.
        int cols, rows, builds;
    } sizes[] = {{56, 38, 0}, {71, 49, 1}, {40, 20, 1}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
        const FRect whole(0, 0, size.cols, size.rows);
        MoreOut alone(size.cols, size.rows);
        RunMore(colour, crop, size.cols, size.rows, whole, 0, table.lut, alone, 0.001, 200, -120);
        TestPixmap monoAlone(4, size.cols, size.rows);
        CropSizeRotateMono(*mono.pixmap, crop, 0, 0, size.cols, size.rows, whole, 0, *monoAlone.pixmap);

        // A new cache for each size makes the build count start from zero. It must outlive the
        // calls that receive its address.
        FResampleKernelCache kernels;
        MoreOut banded(size.cols, size.rows);
        TestPixmap monoBanded(4, size.cols, size.rows);
        for (int top = 0; top < size.rows; top += 7) {
            // The last band may be shorter: 20 rows split into 7, 7 and 6.
            const int bottom = std::min(size.rows, top + 7);
            const FRect band(0, top, size.cols, bottom);
            // These pixmaps are views into the full output: they start at the band's first row and
            // keep the stride of the whole image. The pixels stay owned by the full-size buffers,
            // which must outlive the views.
            std::unique_ptr<FPixmap> c(NewFPixmap(16, banded.color.At(0, top), size.cols, bottom - top,
                                                  banded.color.pixmap->GetStride()));
            std::unique_ptr<FPixmap> l(
                NewFPixmap(4, banded.l.At(0, top), size.cols, bottom - top, banded.l.pixmap->GetStride()));
            std::unique_ptr<FPixmap> m(NewFPixmap(4, monoBanded.At(0, top), size.cols, bottom - top,
                                                  monoBanded.pixmap->GetStride()));
            // The band is given in coordinates of the whole output, while row 0 of each view is
            // the band's top row. Both calls get the same cache.
            CropSizeRotateMore(*colour.pixmap, crop, 1000, 800, size.cols, size.rows, band, 0, table.lut, *c,
                               *l, 0.001, 200, -120, &kernels);
            CropSizeRotateMono(*mono.pixmap, crop, 0, 0, size.cols, size.rows, band, 0, *m, &kernels);
        }
        EXPECT_EQ(kernels.GetBuildCount(), size.builds);
        // Comparing whole buffers also shows that no band wrote over the rows of another and that
        // no seam appears where two bands meet.
        EXPECT_EQ(banded.color.bytes, alone.color.bytes);
        EXPECT_EQ(banded.l.bytes, alone.l.bytes);
        EXPECT_EQ(monoBanded.bytes, monoAlone.bytes);
    }
}
