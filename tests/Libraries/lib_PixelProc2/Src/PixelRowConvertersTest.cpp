/*
 * Checks row converters against hand-computed pixels, the lookup that picks a converter from two
 * type ids, and the subsampled colour mean together with the flare estimate. The mean and flare
 * tests fill a TestPixmap, pass its pixmap to the function and compare the result with a mean
 * worked out separately. Those means can be compared exactly because sums of whole 16-bit samples
 * stay far below the range where a double starts to round. Refusals go through RowMessage, which
 * turns the exception into its text and checks that the output was left alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ConvertTestPixmap.h"
#include "EstimateFlare.h"
#include "FException.h"
#include "FPixelClassAccessors.h"
#include "PixelRowConverters.h"
#include "SubsampledColorAverage.h"

namespace
{

TEST(PixelRowConverters, KnownValues)
{
    {
        uint8_t src[4];
        // Widening multiplies by 32: 2047 gives 65504, 1024 gives 32768 and 6 gives 192. Full
        // scale therefore ends at 65504, not 65535.
        SetPixelRGB3<FPixelClass30RGBL>(src, 2047, 1024, 6);
        uint8_t dst[6];
        ConvertRow30RGBLTo48RGB(1, src, dst);
        EXPECT_EQ(GetPixelRGB<FPixelClass48RGB>(dst), FIntRGB(65504, 32768, 192));
    }
    {
        // The word packs 11, 11 and 10 bits from the low end up. Each field keeps its top eight
        // bits: 2047 >> 3 is 255, 8 >> 3 is 1 and 1023 >> 2 is 255; the fourth output byte is
        // opaque alpha.
        const uint32_t w = 2047u | 8u << 11 | 1023u << 22;
        const uint8_t src[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        uint8_t dst[4];
        ConvertRow30RGBTo32BGRA(1, src, dst);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{255, 1, 255, 255}));
    }
    {
        uint8_t src[6];
        // Signed samples are cut to the high byte of their bit pattern, without clamping
        // negatives: -1 is 0xFFFF and gives 255, 256 gives 1, 32767 gives 127. The ARGB result is
        // the same pixel with its four bytes reversed.
        Put16(src, -1);
        Put16(src + 2, 256);
        Put16(src + 4, 32767);
        uint8_t dst[4];
        ConvertRow48SRGBTo32BGRA(1, src, dst);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{127, 1, 255, 255}));
        ConvertRow48SRGBTo32ARGB(1, src, dst);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{255, 255, 1, 127}));
    }
    {
        // The source's fourth byte is 0 and comes out as 255, so this conversion is not a plain
        // copy: it forces alpha to opaque.
        const uint8_t src[4] = {10, 20, 30, 0};
        uint8_t dst[4];
        ConvertRow32BGRATo32BGRA(1, src, dst);
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
    }
    {
        // 16-bit words move bit for bit, reversed where the orders differ.
        uint8_t src[6];
        Put16(src, 1);
        Put16(src + 2, 2);
        // Read back as an unsigned word, -3 is 65536 - 3 = 65533, which shows that no clamping or
        // scaling took place.
        Put16(src + 4, -3);
        uint8_t dst[6];
        ConvertRow48SRGBTo48BGR(1, src, dst);
        EXPECT_EQ(GetPixelRGB<FPixelClass48RGB>(dst), FIntRGB(65533, 2, 1));
        ConvertRow48BGRTo48BGR(1, src, dst);
        EXPECT_EQ(GetPixelRGB<FPixelClass48RGB>(dst), FIntRGB(1, 2, 65533));
    }
}

TEST(PixelRowConverters, EveryConverterHonoursItsCount)
{
    for (int src = 6; src <= 17; ++src) {
        for (const int dst : {11, 13, 15, 17}) {
            const FRowConverter fn = GetRowConverter(src, dst);
            // Destination 11 is reachable just from the two sources 16 and 17; for the other ten
            // the lookup must answer with a null pointer, which a caller has to test before
            // calling.
            if (dst == 11 && src != 16 && src != 17) {
                EXPECT_EQ(fn, nullptr);
                continue;
            }
            ASSERT_NE(fn, nullptr) << src << "->" << dst;
            // Room for three pixels of up to six bytes, while at most two are converted, so a
            // converter that runs past its count hits the 0xAB filler instead of leaving the
            // buffer.
            const std::vector<uint8_t> in(6 * 3, 0x5A);
            std::vector<uint8_t> out(6 * 3, 0xAB);
            fn(0, in.data(), out.data());
            EXPECT_EQ(out, std::vector<uint8_t>(18, 0xAB)) << src << "->" << dst;
            fn(2, in.data(), out.data());
            // The limit follows the destination's pixel size; the bytes from there to the end must
            // still hold the filler.
            const size_t written = 2 * size_t(GetPixelTypeBytesPerPixel(dst));
            for (size_t i = written; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xAB) << src << "->" << dst << " byte " << i;
        }
    }
    // A source id below the table's range and a destination that is not offered both give null
    // rather than an exception.
    EXPECT_EQ(GetRowConverter(5, 13), nullptr);
    EXPECT_EQ(GetRowConverter(15, 6), nullptr);
}

// An 8 x 8 image whose grid pixels at rows and columns 2 and 6 hold `grid` and all others
// `other`.
void FillGrid(TestPixmap& p, int grid, int other)
{
    for (int y = 0; y < p.pixmap->GetRows(); ++y) {
        for (int x = 0; x < p.pixmap->GetCols(); ++x) {
            // Four of the 64 pixels get the grid value. Blue is negated so that a reader treating
            // the samples as unsigned would give a different mean.
            const int v = (x == 2 || x == 6) && (y == 2 || y == 6) ? grid : other;
            SetRGB48(p.At(x, y), FIntRGB(v, 2 * v, -v));
        }
    }
}

std::string RowMessage(const FPixmap& p, int step)
{
    // The value 7 is a marker: after a refusal the output must still hold it, so the type check
    // has to come before the first write to the result.
    FDoubleRGB out(7, 7, 7);
    try {
        SubsampledColorAverage(out, p, step);
    } catch (const FExceptionPixelProc2& e) {
        EXPECT_EQ(out, FDoubleRGB(7, 7, 7));
        return e.GetMessage();
    }
    return "(no exception)";
}

TEST(SubsampledColorAverage, VisitsTheGridOnly)
{
    TestPixmap image(16, 8, 8);
    FillGrid(image, 1000, 3000);
    FDoubleRGB out;
    // Sampling starts at step / 2, so step 4 visits rows and columns 2 and 6, exactly the pixels
    // holding 1000; one stray sample would pull the mean towards 3000.
    EXPECT_EQ(SubsampledColorAverage(out, *image.pixmap, 4), FDoubleRGB(1000, 2000, -1000));
    // Steps below 1 act as step 1 and visit all 64 pixels: (4 * 1000 + 60 * 3000) / 64 = 2875.
    for (const int step : {-3, 0, 1}) {
        SubsampledColorAverage(out, *image.pixmap, step);
        EXPECT_DOUBLE_EQ(out.r, (4 * 1000 + 60 * 3000) / 64.0) << step;
    }
    // With step 20 the first sample would be at 10, just past a 10 x 10 image. Nothing is sampled,
    // and the mean must be 0 rather than 0 / 0.
    TestPixmap tiny(16, 10, 10);
    EXPECT_EQ(SubsampledColorAverage(out, *tiny.pixmap, 20), FDoubleRGB(0, 0, 0));
}

// On a tall image split into many bands, every step's mean is the grid's mean as one sweep
// in doubles takes it, to the bit, on any number of threads.
TEST(SubsampledColorAverage, AnySplitGivesTheOneSweepsMean)
{
    TestPixmap image(16, 37, 301);
    uint32_t seed = 12345;
    for (int y = 0; y < 301; ++y)
        for (int x = 0; x < 37; ++x) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on each run.
            // The upper 16 bits less 32768 cover the whole signed sample range.
            seed = seed * 1664525u + 1013904223u;
            const int v = static_cast<int>(seed >> 16) - 32768;
            SetRGB48(image.At(x, y), FIntRGB(v, v / 3, 32767 - (v & 0x7FFF)));
        }
    for (const int step : {1, 3, 4, 7}) {
        double sum[3] = {0, 0, 0};
        int count = 0;
        for (int y = step / 2; y < 301; y += step)
            for (int x = step / 2; x < 37; x += step) {
                const FIntRGB t = GetPixelRGB<FPixelClass48SRGB>(image.At(x, y));
                sum[0] += t.r;
                sum[1] += t.g;
                sum[2] += t.b;
                ++count;
            }
        const FDoubleRGB expected(sum[0] / count, sum[1] / count, sum[2] / count);
        // With step 7 the grid has 43 rows, so 64 threads also covers the case of more threads
        // than sampled rows.
        for (const int threads : {1, 2, 8, 64}) {
            FDoubleRGB out;
            EXPECT_EQ(SubsampledColorAverage(out, *image.pixmap, step, threads), expected)
                << "step " << step << ", " << threads << " threads";
        }
    }
}

TEST(SubsampledColorAverage, ReadsEachAcceptedType)
{
    struct Case {
        int type;
        std::vector<uint8_t> pixel;
        FDoubleRGB mean;
    };
    // The nine pixels are equal, so the mean is one decoded pixel. Type 8 keeps the high eight
    // bits in the first bytes: 0xFF * 8 plus the three low bits in 0xE0 is 2047. Type 10 is the
    // little-endian word 0xFC0007FF, whose top ten bits, 1008, are doubled to 2016. Types 15 and
    // 16 read the same bytes as 65535 and -1, and 17 reverses the order.
    const Case cases[] = {
        {7, {1, 2, 3}, {1, 2, 3}},
        {8, {0xFF, 0x80, 0x00, 0xE0}, {2047, 1024, 0}},
        {10, {0xFF, 0x07, 0x00, 0xFC}, {2047, 0, 2016}},
        {15, {0xFF, 0xFF, 2, 0, 3, 0}, {65535, 2, 3}},
        {16, {0xFF, 0xFF, 2, 0, 3, 0}, {-1, 2, 3}},
        {17, {0xFF, 0xFF, 2, 0, 3, 0}, {3, 2, -1}},
    };
    for (const Case& c : cases) {
        TestPixmap image(c.type, 3, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                std::copy(c.pixel.begin(), c.pixel.end(), image.At(x, y));
        FDoubleRGB out;
        EXPECT_EQ(SubsampledColorAverage(out, *image.pixmap, 1), c.mean) << c.type;
    }
}

// A pixmap that claims id 16 without being of that class.
class ImpostorPixmap : public FPixmap
{
public:
    ImpostorPixmap(void* buffer) : FPixmap(buffer, 1, 1, 6) {}
    int GetPixelType() const override { return PIXEL_48S_RGB; }
};

TEST(SubsampledColorAverage, RefusesOtherTypes)
{
    for (const int type : {6, 13, 1, 9, 18}) {
        TestPixmap image(type, 4, 4);
        EXPECT_EQ(RowMessage(*image.pixmap, 4), "SubsampledColorAverage: Unknown pixel type") << type;
    }
    uint8_t buffer[6] = {};
    ImpostorPixmap impostor(buffer);
    // The id passes the first check, so a different message is expected here: it comes from the
    // later check of the object's class, which keeps a false id from leading to a wrong cast.
    EXPECT_EQ(RowMessage(impostor, 1), "SubsampledAverage: input pixmap ptr is not specified type");
}

TEST(EstimateFlare, IsTheSubsampledMeanTimesTheFactor)
{
    TestPixmap image(16, 12, 9);
    // A uniform image has the same mean on whatever grid is sampled, so the results depend on the
    // factors alone: 1000 * 0.01, 2000 * 0.01 and 500 * 0.02.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            SetRGB48(image.At(x, y), FIntRGB(1000, 2000, 500));
    FDoubleRGB flare;
    EstimateFlare(flare, *image.pixmap, FDoubleRGB(0.01, 0.01, 0.02));
    EXPECT_DOUBLE_EQ(flare.r, 10);
    EXPECT_DOUBLE_EQ(flare.g, 20);
    EXPECT_DOUBLE_EQ(flare.b, 10);
    EstimateFlare(flare, *image.pixmap, FDoubleRGB(0, 0, 0));
    EXPECT_EQ(flare, FDoubleRGB(0, 0, 0));

    TestPixmap display(13, 4, 4);
    EXPECT_THROW(EstimateFlare(flare, *display.pixmap, FDoubleRGB(1, 1, 1)), FExceptionPixelProc2);
}

} // namespace
