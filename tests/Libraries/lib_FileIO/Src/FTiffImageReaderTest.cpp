/*
 * Checks a TIFF reader against files that the tests write themselves, mostly with a function that
 * gives each sample's value from its column, row and channel, so the expected pixels can be
 * computed again after the read. The fixture gives each test its own folder, addressed by native
 * path when writing and by URL when reading. Separate small models of the pixel layouts, the depth
 * changes and the scaling supply the expected values, independently of the reader's code. Further
 * tests cover cancelling, decode budgets, properties, and files whose tags or offsets have been
 * altered.
 */
#include "FTiffImageReader.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FWideString.h"
#include "HostileTiff.h"
#include "RawTestFolder.h"
#include "TiffTestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using tifftest::TestPixmap;
using tifftest::TiffLayout;
using tifftest::U16;
using tifftest::U32;
using tifftest::WriteTiff;

// Channel values together with their depth in bits, so that values from differently packed types
// can be brought to one depth before they are compared.
struct Triple {
    int r, g, b, bits;
};

// The channels of one pixel of a destination type, read from its layout.
Triple Decode(int type, const uint8_t* p)
{
    // Only these two types are packed into a 32-bit word. Loading four bytes for the others could
    // run past the last three-byte pixel of a row.
    const uint32_t w = (type == 8 || type == 10) ? U32(p) : 0;
    switch (type) {
    case 6:
        return {p[2], p[1], p[0], 8};
    case 7:
    case 14:
        return {p[0], p[1], p[2], 8};
    case 8:
        // The first three bytes hold the top eight bits of each channel, and the fourth holds the
        // low bits: three for red, three for green, two for blue. Bytes 12 56 9A E5 give red 0x12
        // * 8 + 7 = 151, green 0x56 * 8 + 1 = 689 and blue 0x9A * 8 + 2 = 1234.
        return {int(p[0] << 3 | w >> 29), int(p[1] << 3 | ((w >> 26) & 7)),
                int(p[2] << 3 | ((w >> 24) & 3) << 1), 11};
    case 10:
        // Red takes the low 11 bits, green the next 11 and blue the top 10. Blue is doubled so
        // that all three are on an 11-bit scale.
        return {int(w & 2047), int((w >> 11) & 2047), int((w >> 22) << 1), 11};
    case 11:
        return {p[1], p[2], p[3], 8};
    case 12:
        return {p[3], p[2], p[1], 8};
    case 13:
        return {p[2], p[1], p[0], 8};
    case 15:
    case 16:
        return {U16(p), U16(p + 2), U16(p + 4), 16};
    case 17:
        return {U16(p + 4), U16(p + 2), U16(p), 16};
    }
    // An unknown type gives -1 in each channel, which no stored pixel can equal.
    return {-1, -1, -1, 0};
}

// Widening fills with zeros and narrowing drops the low bits without rounding: 0xFE from 8 to 16
// bits is 0xFE00, and 0x1234 from 16 to 8 bits is 0x12.
int Shift(int v, int from, int to)
{
    return to >= from ? v << (to - from) : v >> (from - to);
}

class TiffReaderTest : public ::testing::Test
{
protected:
    // The native path is for libtiff and stdio, which write the files; the URL is what the reader
    // opens.
    std::string Path(const std::string& name) const { return m_folder.NativePath(name); }
    FWideString URL(const std::string& name) const { return m_folder.URL(name); }

    rawtest::RawTestFolder m_folder;
};

TEST_F(TiffReaderTest, NativeTypeComesFromTheLayoutAndOnlyExactSampleCounts)
{
    // The last column is the pixel type the reader should report, with 0 for a layout it does not
    // offer to read.
    const struct {
        const char* name;
        uint16_t photometric, samples, bits;
        std::vector<uint16_t> extra;
        int native;
    } cases[] = {
        {"gray8", PHOTOMETRIC_MINISBLACK, 1, 8, {}, 1},
        {"gray16", PHOTOMETRIC_MINISBLACK, 1, 16, {}, 3},
        {"rgb8", PHOTOMETRIC_RGB, 3, 8, {}, 7},
        {"rgba8", PHOTOMETRIC_RGB, 4, 8, {EXTRASAMPLE_ASSOCALPHA}, 8},
        {"rgb16", PHOTOMETRIC_RGB, 3, 16, {}, 15},
        // The library counts a fourth sample without its tag as an extra sample.
        {"rgb8x4", PHOTOMETRIC_RGB, 4, 8, {}, 8},
        // Any other count would make a straight read write a scanline wider
        // than the pixmap row.
        {"rgb16x4", PHOTOMETRIC_RGB, 4, 16, {}, 0},
        {"rgba16", PHOTOMETRIC_RGB, 4, 16, {EXTRASAMPLE_UNSPECIFIED}, 0},
        {"rgb8x5", PHOTOMETRIC_RGB, 5, 8, {EXTRASAMPLE_UNSPECIFIED}, 0},
        {"gray8x2", PHOTOMETRIC_MINISBLACK, 2, 8, {EXTRASAMPLE_UNSPECIFIED}, 0},
        {"white8", PHOTOMETRIC_MINISWHITE, 1, 8, {}, 0},
        {"sep", PHOTOMETRIC_SEPARATED, 4, 8, {}, 0},
    };
    for (const auto& c : cases) {
        TiffLayout layout;
        layout.width = 5;
        layout.height = 2;
        layout.photometric = c.photometric;
        layout.samples = c.samples;
        layout.bits = c.bits;
        layout.extra = c.extra;
        WriteTiff(Path(c.name), layout,
                  [](uint32_t x, uint32_t y, uint32_t s) { return x * 40 + y * 7 + s; });
        FTiffImageReader reader(URL(c.name));
        // Type starts at -1 so that a reported 0 can be told from a call that set nothing.
        int cols = 0, rows = 0, type = -1;
        reader.GetDimensions(cols, rows, type);
        EXPECT_EQ(type, c.native) << c.name;
        EXPECT_EQ(cols, 5) << c.name;
        EXPECT_EQ(rows, 2) << c.name;
        // An unsupported layout still reports its true width and height, as checked just above;
        // only the type is 0.
        if (c.native == 0) {
            // Nothing is read into any pixmap, however wide a scanline is.
            for (int destination : {1, 7, 8, 15}) {
                // Five pixels of four 16-bit samples make a 40-byte scanline, while type 15 has
                // only 30 bytes for them, so the refusal has to come before the first row is read.
                TestPixmap pixmap(destination, 5, 2);
                EXPECT_THROW(reader.ReadImage(pixmap.Get()), FExceptionUnknownPixelType) << c.name;
            }
        }
    }
}

TEST_F(TiffReaderTest, ExtraSampleFileReadsAsItsFirstThreeBytes)
{
    TiffLayout layout;
    layout.width = 3;
    layout.height = 2;
    layout.samples = 4;
    layout.extra = {EXTRASAMPLE_ASSOCALPHA};
    WriteTiff(Path("rgba.tif"), layout,
              [](uint32_t x, uint32_t y, uint32_t s) { return 0x60 + x * 16 + y * 5 + s; });
    FTiffImageReader reader(URL("rgba.tif"));
    // The four stored bytes count as packed 11-bit channels, but cutting a channel back to eight
    // bits removes exactly the low bits that came from the fourth byte. What remains is the first
    // three bytes unchanged.
    TestPixmap rgb(7, 3, 2);
    reader.ReadImage(rgb.Get());
    TestPixmap same(8, 3, 2);
    reader.ReadImage(same.Get());
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(rgb.Row(y)[x * 3 + s], 0x60 + x * 16 + y * 5 + s);
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ(same.Row(y)[x * 4 + s], 0x60 + x * 16 + y * 5 + s) << "stored byte for byte";
        }
    }
}

TEST_F(TiffReaderTest, ColourFilesConvertIntoEveryColourDestination)
{
    // High and low bytes differ in each sample, so swapped bytes or rounding would show. The first
    // three bytes of each pixel in px8 are the high bytes of the 16-bit samples, and the fourth
    // supplies the low bits when the pixel is read as type 8.
    const uint32_t px16[2][3] = {{0x1234, 0x5678, 0x9ABC}, {0xFEDC, 0x0123, 0x8001}};
    const uint32_t px8[2][4] = {{0x12, 0x56, 0x9A, 0xE5}, {0xFE, 0x01, 0x80, 0x1B}};
    const struct {
        const char* name;
        uint16_t samples, bits;
        std::vector<uint16_t> extra;
        int native;
    } sources[] = {
        {"c7", 3, 8, {}, 7},
        {"c8", 4, 8, {EXTRASAMPLE_UNSPECIFIED}, 8},
        {"c15", 3, 16, {}, 15},
    };
    for (const auto& src : sources) {
        TiffLayout layout;
        layout.width = 2;
        layout.height = 1;
        layout.samples = src.samples;
        layout.bits = src.bits;
        layout.extra = src.extra;
        WriteTiff(Path(src.name), layout,
                  [&](uint32_t x, uint32_t, uint32_t s) { return src.bits == 16 ? px16[x][s] : px8[x][s]; });
        FTiffImageReader reader(URL(src.name));
        for (int destination = 6; destination <= 17; ++destination) {
            TestPixmap pixmap(destination, 2, 1);
            // Type 9 lies inside the colour range but has no conversion, and its message differs
            // from that of the types rejected further down.
            if (destination == 9) {
                try {
                    reader.ReadImage(pixmap.Get());
                    ADD_FAILURE() << "type 9 read";
                } catch (const FExceptionUnknownPixelType& e) {
                    EXPECT_STREQ(e.GetMessage(), "NOT IMPLEMENTED");
                }
                continue;
            }
            reader.ReadImage(pixmap.Get());
            const int bpp = GetPixelTypeBytesPerPixel(destination);
            for (int x = 0; x < 2; ++x) {
                // Zero-filled and longer than needed; Decode reads only the first four bytes of it
                // for type 8.
                uint8_t source[6] = {};
                Triple in{};
                // A four-sample source is taken as 11-bit channels and not as bytes, so a 16-bit
                // destination keeps the extra bits: red 151 becomes 151 << 5 = 0x12E0, not 0x1200.
                if (src.native == 8) {
                    for (int s = 0; s < 4; ++s)
                        source[s] = uint8_t(px8[x][s]);
                    in = Decode(8, source);
                } else if (src.native == 7) {
                    in = {int(px8[x][0]), int(px8[x][1]), int(px8[x][2]), 8};
                } else {
                    in = {int(px16[x][0]), int(px16[x][1]), int(px16[x][2]), 16};
                }
                const Triple out = Decode(destination, pixmap.Row(0) + x * bpp);
                int expectedB = Shift(in.b, in.bits, out.bits);
                // For example, blue 0x9ABC cut to 11 bits is 1237, and clearing the last bit makes
                // it 1236.
                if (destination == 8 || destination == 10)
                    expectedB &= ~1; // blue keeps ten bits there
                EXPECT_EQ(out.r, Shift(in.r, in.bits, out.bits))
                    << src.name << " -> " << destination << " x" << x;
                EXPECT_EQ(out.g, Shift(in.g, in.bits, out.bits))
                    << src.name << " -> " << destination << " x" << x;
                EXPECT_EQ(out.b, expectedB) << src.name << " -> " << destination << " x" << x;
                const uint8_t* p = pixmap.Row(0) + x * bpp;
                // These four types have a filler byte, first in types 11 and 12 and last in 13 and
                // 14, and the reader has to set it to 255 instead of leaving old memory there.
                if (destination == 11 || destination == 12) {
                    EXPECT_EQ(p[0], 255);
                }
                if (destination == 13 || destination == 14) {
                    EXPECT_EQ(p[3], 255);
                }
            }
        }
        // Colour files are not reduced to the gray types 1 to 5, and 18 and 19 are no destinations
        // either.
        for (int destination : {1, 2, 3, 4, 5, 18, 19}) {
            TestPixmap pixmap(destination, 2, 1);
            try {
                reader.ReadImage(pixmap.Get());
                ADD_FAILURE() << src.name << " read into " << destination;
            } catch (const FExceptionUnknownPixelType& e) {
                EXPECT_STREQ(e.GetMessage(), "Unknown dest pixel type");
            }
        }
    }
}

TEST_F(TiffReaderTest, GrayFilesConvertByTheirOwnRules)
{
    TiffLayout layout;
    layout.width = 2;
    layout.height = 1;
    layout.samples = 1;
    layout.bits = 16;
    layout.photometric = PHOTOMETRIC_MINISBLACK;
    WriteTiff(Path("g16.tif"), layout, [](uint32_t x, uint32_t, uint32_t) { return x ? 0x0010 : 0xABCD; });
    FTiffImageReader reader16(URL("g16.tif"));
    const struct {
        int type;
        uint32_t expected;
    } cases[] = {{1, 0xAB}, {2, 0x0ABC}, {3, 0xABCD}, {4, 0xABCD}, {5, 0x0ABC}};
    // Narrowing is a plain shift: 0xABCD gives 0xAB for eight bits and 0x0ABC for twelve, while
    // types 3 and 4 take the value as it is.
    for (const auto& c : cases) {
        TestPixmap pixmap(c.type, 2, 1);
        reader16.ReadImage(pixmap.Get());
        const uint8_t* p = pixmap.Row(0);
        // The number of bytes to load follows the destination: one for type 1, four for type 5 and
        // two for the others.
        const uint32_t v = c.type == 1 ? p[0] : c.type == 5 ? U32(p) : U16(p);
        EXPECT_EQ(v, c.expected) << "type " << c.type;
    }
    // Gray is not expanded to colour.
    TestPixmap colour(7, 2, 1);
    EXPECT_THROW(reader16.ReadImage(colour.Get()), FExceptionUnknownPixelType);

    // The layout is reused, so only the depth and height change; it is still one gray sample per
    // pixel.
    layout.bits = 8;
    layout.height = 2;
    WriteTiff(Path("g8.tif"), layout, [](uint32_t x, uint32_t, uint32_t) { return 0x40 + x; });
    FTiffImageReader reader8(URL("g8.tif"));
    TestPixmap mono(1, 2, 2);
    reader8.ReadImage(mono.Get());
    EXPECT_EQ(mono.Row(0)[0], 0x40);
    EXPECT_EQ(mono.Row(0)[1], 0x41);
    // Eight-bit gray can be read only as it is; widening it to 16 bits is refused.
    TestPixmap wide(3, 2, 2);
    try {
        reader8.ReadImage(wide.Get());
        ADD_FAILURE();
    } catch (const FExceptionUnknownPixelType& e) {
        EXPECT_STREQ(e.GetMessage(), "TiffReader: Unknown destination pixel type");
    }
    // Scaling is refused for eight-bit gray even when the destination has the same type. The 2x2
    // file would come out as a single pixel.
    reader8.SetScale(1);
    TestPixmap half(1, 1, 1);
    try {
        reader8.ReadImage(half.Get());
        ADD_FAILURE();
    } catch (const FExceptionUnknownPixelType& e) {
        EXPECT_STREQ(e.GetMessage(), "TiffReader:Scaling: Unknown source pixel type");
    }
}

TEST_F(TiffReaderTest, ScaledReadsAverageAlongTheRowAndSkipRows)
{
    TiffLayout layout;
    // Odd sizes on purpose: halving 101 by 51 gives 50 by 25, and the last column and row are
    // dropped.
    layout.width = 101;
    layout.height = 51;
    layout.bits = 16;
    auto value = [](uint32_t x, uint32_t y, uint32_t s) { return (x * 977 + y * 131 + s * 7001) % 65536; };
    WriteTiff(Path("s.tif"), layout, value);
    FTiffImageReader reader(URL("s.tif"));
    reader.SetScale(1);
    int cols = 0, rows = 0, type = 0;
    reader.GetDimensions(cols, rows, type);
    ASSERT_EQ(cols, 50);
    ASSERT_EQ(rows, 25);
    TestPixmap pixmap(15, 50, 25);
    reader.ReadImage(pixmap.Get());
    for (int y : {0, 3, 24}) {
        for (int x : {0, 17, 49}) {
            for (int s = 0; s < 3; ++s) {
                // Only columns are averaged. Output row y comes from file row 2y alone, and row 2y
                // + 1 does not contribute.
                const uint32_t mean = (value(2 * x, 2 * y, s) + value(2 * x + 1, 2 * y, s)) / 2;
                EXPECT_EQ(U16(pixmap.Row(y) + x * 6 + s * 2), mean) << x << "," << y << " s" << s;
            }
        }
    }

    TestPixmap rgb8(7, 50, 25);
    reader.ReadImage(rgb8.Get());
    // Output row 3 is file row 6, where the first two red samples are 786 and 1763. Their mean is
    // 1274, and the top byte of that is 4.
    EXPECT_EQ(rgb8.Row(3)[0], ((value(0, 6, 0) + value(1, 6, 0)) / 2) >> 8);

    // The scale is a power of two and can be changed on an open reader: 2 divides by four, so 101
    // by 51 becomes 25 by 12, and 0 restores the full size.
    reader.SetScale(2);
    reader.GetDimensions(cols, rows, type);
    EXPECT_EQ(cols, 25);
    EXPECT_EQ(rows, 12);
    reader.SetScale(0);
    reader.GetDimensions(cols, rows, type);
    EXPECT_EQ(cols, 101);
}

TEST_F(TiffReaderTest, ScaledExtraSampleFileAveragesElevenBitChannels)
{
    TiffLayout layout;
    layout.width = 4;
    layout.height = 2;
    layout.samples = 4;
    layout.extra = {EXTRASAMPLE_UNSPECIFIED};
    // The first two pixels have nearly equal colour bytes but opposite fourth bytes, so the result
    // shows whether the low bits took part in the average.
    const uint8_t bytes[4][4] = {
        {0x10, 0x20, 0x30, 0xFF}, {0x11, 0x21, 0x31, 0x00}, {1, 2, 3, 4}, {5, 6, 7, 8}};
    WriteTiff(Path("l.tif"), layout, [&](uint32_t x, uint32_t, uint32_t s) { return bytes[x][s]; });
    FTiffImageReader reader(URL("l.tif"));
    reader.SetScale(1);
    TestPixmap pixmap(15, 2, 1);
    reader.ReadImage(pixmap.Get());
    const Triple a = Decode(8, bytes[0]);
    const Triple b = Decode(8, bytes[1]);
    // Red is 135 and 136 in 11 bits; the mean is cut to 135, and 135 << 5 = 4320 is the 16-bit
    // result.
    EXPECT_EQ(U16(pixmap.Row(0)), ((a.r + b.r) / 2) << 5);
    EXPECT_EQ(U16(pixmap.Row(0) + 2), ((a.g + b.g) / 2) << 5);
    // Blue is 390 and 392. Their mean of 391 loses its last bit, since blue has ten bits in this
    // layout, so 390 << 5 = 12480 is expected.
    EXPECT_EQ(U16(pixmap.Row(0) + 4), (((a.b + b.b) / 2) & ~1) << 5);
}

// The reader's own scaling applied to a full read: file row y s, and the mean of
// pixels x s to x s + s - 1 of it, channel by channel.
std::vector<uint32_t> ScaleFullRead(const TestPixmap& full, int channels, int bytes, int cols, int rows,
                                    int scale)
{
    // The source must have at least cols * scale columns and rows * scale rows. Sizes made by
    // shifting right satisfy that: 75 >> 2 is 18, and 18 * 4 = 72.
    std::vector<uint32_t> out;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = full.Row(y * scale);
        for (int x = 0; x < cols; ++x) {
            for (int c = 0; c < channels; ++c) {
                uint64_t sum = 0;
                for (int k = 0; k < scale; ++k) {
                    // With scale 4, output column 2 and k = 1, the source pixel is 9. For channel
                    // 1 of a three-channel 16-bit row that is byte (9 * 3 + 1) * 2 = 56.
                    const uint8_t* p = row + (size_t(x * scale + k) * channels + c) * bytes;
                    sum += bytes == 2 ? U16(p) : *p;
                }
                // The division cuts off the remainder, as the reader is expected to do.
                out.push_back(uint32_t(sum / uint64_t(scale)));
            }
        }
    }
    return out;
}

std::vector<uint32_t> Samples(const TestPixmap& pixmap, int channels, int bytes, int cols, int rows)
{
    // Lists the samples by row, pixel and channel, the order ScaleFullRead uses, so the two
    // vectors compare directly. Each row is addressed through Row, which keeps padding at the row
    // ends out of the result.
    std::vector<uint32_t> out;
    for (int y = 0; y < rows; ++y)
        for (int i = 0; i < cols * channels; ++i) {
            const uint8_t* p = pixmap.Row(y) + size_t(i) * bytes;
            out.push_back(bytes == 2 ? U16(p) : *p);
        }
    return out;
}

// A compressed strip decodes only from its first row on, and a tile only as a whole:
// each scale must still give exactly what the full read gives, scaled.
TEST_F(TiffReaderTest, CompressedAndTiledFilesReadAtEveryScaleAsTheirFullReadScaled)
{
    // A tile size of 0 means strips. Several strip heights do not divide evenly by the scale
    // steps, so wanted rows fall in the middle of a strip: at scale 1, file row 6 is the second
    // row of the second strip when strips have five rows.
    const struct {
        const char* name;
        uint16_t compression, photometric, samples, bits;
        uint32_t tile, rowsPerStrip;
        uint16_t predictor;
        int native;
    } cases[] = {
        {"lzw8", COMPRESSION_LZW, PHOTOMETRIC_RGB, 3, 8, 0, 5, 0, 7},
        {"lzw16", COMPRESSION_LZW, PHOTOMETRIC_RGB, 3, 16, 0, 7, PREDICTOR_HORIZONTAL, 15},
        {"lzwgray16", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 1, 16, 0, 6, PREDICTOR_HORIZONTAL, 3},
        {"deflate8", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 3, 8, 0, 9, PREDICTOR_HORIZONTAL, 7},
        {"deflate16", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 3, 16, 0, 4, 0, 15},
        {"jpegycc8", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 3, 8, 0, 16, 0, 7},
        {"jpegrgb8", COMPRESSION_JPEG, PHOTOMETRIC_RGB, 3, 8, 0, 16, 0, 7},
        // One strip for the whole picture.
        {"lzw8whole", COMPRESSION_LZW, PHOTOMETRIC_RGB, 3, 8, 0, 1000, 0, 7},
        {"none8tiles", COMPRESSION_NONE, PHOTOMETRIC_RGB, 3, 8, 16, 0, 0, 7},
        {"lzw8tiles", COMPRESSION_LZW, PHOTOMETRIC_RGB, 3, 8, 16, 0, 0, 7},
        {"deflate16tiles", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 3, 16, 32, 0, PREDICTOR_HORIZONTAL,
         15},
        {"jpegycc8tiles", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 3, 8, 16, 0, 0, 7},
    };
    // Neither size is a multiple of the tile sizes 16 and 32, so the tiles on the right and bottom
    // edges are only partly used: 75 is 4 * 16 + 11 and 53 is 3 * 16 + 5.
    constexpr int kWidth = 75;
    constexpr int kHeight = 53;
    // Texture as well as gradients, so that a wrong row or column shows.
    auto value = [](uint32_t x, uint32_t y, uint32_t s) {
        return ((x * 997 + y * 1499 + s * 7919) ^ (x * y * 13)) & 0xFFFF;
    };
    for (const auto& c : cases) {
        TiffLayout layout;
        layout.width = kWidth;
        layout.height = kHeight;
        layout.compression = c.compression;
        layout.photometric = c.photometric;
        layout.samples = c.samples;
        layout.bits = c.bits;
        layout.tile = c.tile;
        layout.rowsPerStrip = c.rowsPerStrip;
        layout.predictor = c.predictor;
        WriteTiff(Path(c.name), layout, value);
        const int channels = c.samples;
        const int bytes = c.bits / 8;

        FTiffImageReader reader(URL(c.name));
        int cols = 0, rows = 0, type = -1;
        reader.GetDimensions(cols, rows, type);
        ASSERT_EQ(type, c.native) << c.name;
        TestPixmap full(c.native, kWidth, kHeight);
        ASSERT_NO_THROW(reader.ReadImage(full.Get())) << c.name;
        // JPEG changes the samples, so only the lossless files can be held against the formula.
        // For JPEG the full read itself serves as the reference for the scaled reads.
        if (c.compression != COMPRESSION_JPEG) {
            // The formula gives 16-bit values, of which an eight-bit file keeps the low byte.
            const uint32_t mask = bytes == 2 ? 0xFFFF : 0xFF;
            std::vector<uint32_t> expected;
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    for (int s = 0; s < channels; ++s)
                        expected.push_back(value(x, y, uint32_t(s)) & mask);
            EXPECT_EQ(Samples(full, channels, bytes, kWidth, kHeight), expected) << c.name;
        }
        for (int n = 1; n <= 4; ++n) {
            // A new reader for each scale, so that no decoder position or row buffer carries over
            // from the read before.
            FTiffImageReader scaled(URL(c.name));
            scaled.SetScale(n);
            scaled.GetDimensions(cols, rows, type);
            // Scale 4 divides by 16 and leaves 4 by 3 pixels of the 75 by 53.
            ASSERT_EQ(cols, kWidth >> n);
            ASSERT_EQ(rows, kHeight >> n);
            TestPixmap thumbnail(c.native, cols, rows);
            ASSERT_NO_THROW(scaled.ReadImage(thumbnail.Get())) << c.name << " scale " << n;
            EXPECT_EQ(Samples(thumbnail, channels, bytes, cols, rows),
                      ScaleFullRead(full, channels, bytes, cols, rows, 1 << n))
                << c.name << " scale " << n;
        }
    }
}

TEST_F(TiffReaderTest, SetCancelByteEndsTheReadOfStripsAndTiles)
{
    // Strips and tiles are both tried, since each has to notice the cancel byte.
    for (uint32_t tile : {0u, 16u}) {
        TiffLayout layout;
        layout.width = 40;
        layout.height = 30;
        layout.tile = tile;
        layout.compression = COMPRESSION_LZW;
        const std::string name = tile ? "cancel-tiles.tif" : "cancel-strips.tif";
        WriteTiff(Path(name), layout, [](uint32_t x, uint32_t y, uint32_t) { return x + y; });
        FTiffImageReader reader(URL(name));
        // The reader is given the address and not the value, so the byte must outlive the read. It
        // is set before the read starts, which makes the outcome independent of timing.
        const char cancel = 1;
        reader.SetCancel(&cancel);
        TestPixmap pixmap(7, 40, 30);
        EXPECT_THROW(reader.ReadImage(pixmap.Get()), FExceptionFileRead) << name;
        // A cancelled read throws the ordinary read exception; this flag is what tells it from a
        // real failure.
        EXPECT_TRUE(reader.Cancelled()) << name;
        // Detaching the byte lets the same reader finish a read, and that read also clears the
        // flag.
        reader.SetCancel(nullptr);
        EXPECT_NO_THROW(reader.ReadImage(pixmap.Get())) << name;
        EXPECT_FALSE(reader.Cancelled()) << name;
    }
}

// Strips or tiles that all name one short stream decode far more than the file holds: the
// budget ends the read, naming the limit, and a file within it reads as before.
TEST_F(TiffReaderTest, TheBudgetEndsAReadThatDecodesTooMuchOrTakesTooLong)
{
    const struct {
        const char* name;
        uint32_t rowsPerStrip, tile;
    } cases[] = {{"shared-strips.tif", 64, 0}, {"shared-tiles.tif", 0, 256}};
    // Full size is 4096 * 4096 * 3 bytes, or 48 MB, against a limit of 8 MB.
    constexpr uint64_t kLimit = uint64_t(8) << 20;
    for (const auto& c : cases) {
        tifffixture::SharedStreamLayout layout;
        layout.width = 4096;
        layout.height = 4096;
        layout.rowsPerStrip = c.rowsPerStrip;
        layout.tile = c.tile;
        const FWideString url = m_folder.Write(c.name, tifffixture::SharedStreamTiff(layout));
        FTiffImageReader reader(url);
        // The thumbnail is only 256 by 256, yet the rows and columns it needs touch each strip and
        // each tile, so nearly the whole picture has to be decoded.
        reader.SetScale(4);
        int cols = 0, rows = 0, type = 0;
        reader.GetDimensions(cols, rows, type);
        ASSERT_EQ(type, 7) << c.name;
        TestPixmap thumbnail(7, cols, rows);
        // Each budget sets one limit and leaves the other at zero, which must not act as a limit;
        // otherwise the message would name the wrong one.
        const struct {
            FTiffDecodeBudget budget;
            const char* says;
        } limits[] = {{{kLimit, 0.0}, "more than the 8 MB allowed"}, {{0, 1e-9}, "takes longer than"}};
        for (const auto& limit : limits) {
            reader.SetBudget(limit.budget);
            try {
                reader.ReadImage(thumbnail.Get());
                ADD_FAILURE() << c.name << " read whole";
            } catch (const FExceptionTIFF& e) {
                EXPECT_NE(std::string(e.GetMessage()).find(limit.says), std::string::npos)
                    << c.name << ": " << e.GetMessage();
            }
            // Running out of budget is not a cancellation, and callers can tell the two apart by
            // this flag.
            EXPECT_FALSE(reader.Cancelled()) << c.name;
        }

        // Within its budget the same file reads, every pixel the stream's gray.
        reader.SetBudget(kTiffPreviewBudget);
        ASSERT_NO_THROW(reader.ReadImage(thumbnail.Get())) << c.name;
        // The last byte of the last row, at index 3 * 256 - 1 = 767, checks that the read reached
        // the far corner.
        EXPECT_EQ(thumbnail.Row(rows - 1)[3 * cols - 1], 128) << c.name;
    }
}

TEST_F(TiffReaderTest, BigEndianSixteenBitFilesComeOutInHostOrder)
{
    TiffLayout layout;
    layout.width = 2;
    layout.height = 2;
    layout.bits = 16;
    // The "b" makes libtiff write big-endian, so the 16-bit samples have to be swapped on a
    // little-endian host.
    layout.mode = "wb";
    WriteTiff(Path("be.tif"), layout,
              [](uint32_t x, uint32_t y, uint32_t s) { return 0x0102 * (x + 1) + y * 0x1000 + s; });
    FTiffImageReader reader(URL("be.tif"));
    TestPixmap pixmap(15, 2, 2);
    reader.ReadImage(pixmap.Get());
    // Second row, second pixel (6 bytes in), third channel (4 more): 0x0204 + 0x1000 + 2 = 0x1206.
    // Without the swap it would read 0x0612.
    EXPECT_EQ(U16(pixmap.Row(1) + 6 + 4), 0x0102 * 2 + 0x1000 + 2);
}

TEST_F(TiffReaderTest, UnreadableLayoutsFailCleanly)
{
    TiffLayout planar;
    planar.planar = PLANARCONFIG_SEPARATE;
    WriteTiff(Path("planar.tif"), planar, [](uint32_t, uint32_t, uint32_t s) { return s; });
    // Opening a file with separate planes succeeds; the layout is refused only when pixels are
    // asked for.
    FTiffImageReader planarReader(URL("planar.tif"));
    TestPixmap pixmap(7, 4, 3);
    try {
        planarReader.ReadImage(pixmap.Get());
        ADD_FAILURE();
    } catch (const FExceptionUnknownPixelType& e) {
        EXPECT_STREQ(e.GetMessage(), "Tiff planar config is not contiguous");
    }
}

TEST_F(TiffReaderTest, PixmapSmallerThanTheImageIsRefused)
{
    TiffLayout layout;
    WriteTiff(Path("p.tif"), layout, [](uint32_t, uint32_t, uint32_t) { return 1; });
    FTiffImageReader reader(URL("p.tif"));
    // The default layout is 4 by 3, so the first pixmap is one column short and the second one row
    // short.
    for (auto size : {std::pair{3, 3}, std::pair{4, 2}}) {
        TestPixmap pixmap(7, size.first, size.second);
        EXPECT_THROW(reader.ReadImage(pixmap.Get()), FExceptionPixmapTooSmall);
    }
    // Four pixels of three bytes need 12 bytes, but the stride is 9. Checking columns and rows
    // alone would let each row run into the next.
    TestPixmap narrowRows(7, 4, 3, 9); // a stride too small for its columns
    EXPECT_THROW(reader.ReadImage(narrowRows.Get()), FExceptionPixmapTooSmall);
}

TEST_F(TiffReaderTest, MissingOrForeignFilesThrowFileNotFoundWithTheURL)
{
    m_folder.Write("text.tif", rawtest::Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
    // A file that is absent and one that is no TIFF give the same exception, so the message has to
    // carry the name.
    for (const char* name : {"missing.tif", "text.tif"}) {
        try {
            FTiffImageReader reader(URL(name));
            ADD_FAILURE() << name;
        } catch (const FExceptionFileNotFound& e) {
            const std::string message = e.GetMessage();
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix.
            EXPECT_EQ(message.rfind("TiffImageReader: Cannot open file '", 0), 0u) << message;
            EXPECT_NE(message.find(name), std::string::npos) << message;
        }
    }
}

TEST_F(TiffReaderTest, PropertiesWithoutExifComeFromTheBaselineTags)
{
    TiffLayout layout;
    layout.width = 7;
    layout.height = 5;
    layout.make = "Maker";
    layout.model = "Model 9";
    layout.software = "Soft 1.0";
    layout.date = "2007:12:04 10:20:30";
    WriteTiff(Path("props.tif"), layout, [](uint32_t, uint32_t, uint32_t) { return 0; });
    FTiffImageReader reader(URL("props.tif"));
    reader.SetScale(1); // the full size is reported whatever the scale
    FPropList list(nullptr, "props");
    reader.GetProperties(&list);
    EXPECT_EQ(list.GetString("ROWS", "", nullptr), FWideString("5"));
    EXPECT_EQ(list.GetString("COLS", "", nullptr), FWideString("7"));
    EXPECT_EQ(list.GetString("CAMMANUF", "", nullptr), FWideString("Maker"));
    EXPECT_EQ(list.GetString("CAMMODEL", "", nullptr), FWideString("Model 9"));
    EXPECT_EQ(list.GetString("rpSoftware", "", nullptr), FWideString("Soft 1.0"));
    // The date is converted without a time zone shift: midnight of that day is 1196726400, and
    // 10:20:30 adds 37230 seconds.
    EXPECT_EQ(list.GetInt("EXIF_DATETIME", 0, nullptr), 1196763630);

    TiffLayout bare;
    WriteTiff(Path("bare.tif"), bare, [](uint32_t, uint32_t, uint32_t) { return 0; });
    FTiffImageReader bareReader(URL("bare.tif"));
    FPropList bareList(nullptr, "props");
    bareReader.GetProperties(&bareList);
    // Only ROWS and COLS are present. A tag missing from the file adds no property at all, not an
    // empty one.
    EXPECT_EQ(bareList.GetPropCount(), 2);
    EXPECT_EQ(bareList.FindProp("CAMMANUF"), nullptr);
}

// Patches the EXIF directory pointer of a file written by libtiff.
void WriteWithExifPointer(const std::string& path, uint64_t offset, const std::vector<uint8_t>& tail)
{
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    // A fatal assertion leaves only this helper, not the test that called it, which goes on with
    // whatever file there is.
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_MAKE, "Maker");
    // The pointer is stored without any Exif directory being written, so it leads wherever the
    // test wants.
    TIFFSetField(tif, TIFFTAG_EXIFIFD, offset);
    uint8_t row[6] = {};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
    // The tail is appended after libtiff has closed the file, so the image and its directory are
    // not disturbed.
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite(tail.data(), 1, tail.size(), f);
    fclose(f);
}

TEST_F(TiffReaderTest, DamagedOrMisplacedExifDirectoriesNeverStopTheOtherProperties)
{
    std::vector<uint8_t> garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 37 + 11);
    const struct {
        const char* name;
        // The first two offsets lie past the end of this very small file, while 9 and 3 point just
        // behind and into the eight-byte TIFF header, where the bytes form no proper directory.
        uint64_t offset;
    } cases[] = {{"past.tif", 1u << 20}, {"huge.tif", uint64_t(1) << 40}, {"inside.tif", 9}, {"odd.tif", 3}};
    for (const auto& c : cases) {
        WriteWithExifPointer(Path(c.name), c.offset, garbage);
        FTiffImageReader reader(URL(c.name));
        FPropList list(nullptr, "props");
        EXPECT_NO_THROW(reader.GetProperties(&list)) << c.name;
        // Not throwing is not enough: the baseline tags must still be delivered when the Exif part
        // yields nothing.
        EXPECT_EQ(list.GetString("CAMMANUF", "", nullptr), FWideString("Maker")) << c.name;
        EXPECT_EQ(list.GetString("COLS", "", nullptr), FWideString("2")) << c.name;
    }
}

TEST_F(TiffReaderTest, FilesOverTheSizeCapReportNoReadableImage)
{
    TIFF* tif = TIFFOpen(Path("wide.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // One column more than the reader accepts, with a single row and one byte per pixel to keep
    // the file small.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kMaxTiffDimension + 1);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::vector<uint8_t> row(kMaxTiffDimension + 1);
    TIFFWriteScanline(tif, row.data(), 0, 0);
    TIFFClose(tif);
    FTiffImageReader reader(URL("wide.tif"));
    // The values start at -1, so the zeros below must have been set by the call. Unlike an
    // unsupported layout, an oversized file also reports no width or height.
    int cols = -1, rows = -1, type = -1;
    reader.GetDimensions(cols, rows, type);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(cols, 0);
    EXPECT_EQ(rows, 0);
    FPropList list(nullptr, "props");
    reader.GetProperties(&list);
    // The properties still give the real width, so a user can be told how large the refused image
    // is.
    EXPECT_EQ(list.GetString("COLS", "", nullptr),
              FWideString(std::to_string(kMaxTiffDimension + 1).c_str()));
}

TEST_F(TiffReaderTest, ReaderWorksOverTheInMemoryStorageClass)
{
    TiffLayout layout;
    layout.width = 3;
    layout.height = 2;
    WriteTiff(Path("m.tif"), layout, [](uint32_t x, uint32_t y, uint32_t s) { return x + 10 * y + 100 * s; });
    const rawtest::Bytes bytes = m_folder.Read("m.tif");
    // The same bytes are registered as a memory file, so the reader has to work through the
    // storage layer and not through a path on disk.
    FTiffImageReader reader(rawtest::PutMemoryFile("tiff-reader-memory.tif", bytes));
    TestPixmap pixmap(7, 3, 2);
    reader.ReadImage(pixmap.Get());
    // Row 1, third pixel, third channel: 2 + 10 * 1 + 100 * 2 = 212, which still fits in a byte.
    EXPECT_EQ(pixmap.Row(1)[2 * 3 + 2], 2 + 10 + 200);
}

} // namespace

namespace
{

// Sets the value of a one-value SHORT or LONG entry of the first directory of
// a little-endian file.
bool PatchEntry(rawtest::Bytes& file, uint16_t tag, uint32_t value)
{
    auto u16 = [&](size_t at) { return uint16_t(file[at] | file[at + 1] << 8); };
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    const size_t directory = tifftest::U32(&file[4]);
    const unsigned count = u16(directory);
    for (unsigned i = 0; i < count; ++i) {
        // A two-byte count precedes the entries, and each entry has 12 bytes: tag (2), type (2),
        // count (4), value (4). With the directory at 8, the second entry starts at 8 + 2 + 12 =
        // 22 and its value at 30.
        const size_t entry = directory + 2 + 12 * i;
        if (u16(entry) != tag)
            continue;
        // A SHORT sits in the first two bytes of the value field, so only those are replaced and
        // the value is cut to 16 bits.
        if (u16(entry + 2) == TIFF_SHORT) {
            file[entry + 8] = uint8_t(value);
            file[entry + 9] = uint8_t(value >> 8);
        } else {
            for (int b = 0; b < 4; ++b)
                file[entry + 8 + b] = uint8_t(value >> (8 * b));
        }
        return true;
    }
    // False means that the tag is not in the directory; the caller treats that as a test failure,
    // since the file would be unchanged.
    return false;
}

TEST_F(TiffReaderTest, DamagedLayoutTagsAreRefusedOrReadSafely)
{
    const struct {
        const char* name;
        uint16_t tag;
        uint32_t value;
    } patches[] = {
        {"more samples", TIFFTAG_SAMPLESPERPIXEL, 5},
        {"fewer samples", TIFFTAG_SAMPLESPERPIXEL, 1},
        {"fewer rows per strip", TIFFTAG_ROWSPERSTRIP, 1},
        {"more rows per strip", TIFFTAG_ROWSPERSTRIP, 1000},
        {"wider", TIFFTAG_IMAGEWIDTH, 4000},
        {"taller", TIFFTAG_IMAGELENGTH, 4000},
        {"short strip", TIFFTAG_STRIPBYTECOUNTS, 10},
        {"strip past the end", TIFFTAG_STRIPOFFSETS, 1u << 30},
        {"sixteen bits", TIFFTAG_BITSPERSAMPLE, 16},
    };
    TiffLayout layout;
    // Six pixels of three bytes and five rows make a strip of 90 bytes. A byte count of 10 is too
    // short for that, and a width or height of 4000 asks for far more than is stored.
    layout.width = 6;
    layout.height = 5;
    layout.rowsPerStrip = 5; // one strip, so that one offset and one count describe it
    // Little-endian, because PatchEntry reads and writes the directory in that order.
    layout.mode = "wl";
    WriteTiff(Path("base.tif"), layout,
              [](uint32_t x, uint32_t y, uint32_t s) { return x * 30 + y * 3 + s; });
    const rawtest::Bytes base = m_folder.Read("base.tif");
    for (const auto& p : patches) {
        // Starts from the untouched bytes each time, so a patch never adds to the one before.
        rawtest::Bytes bytes = base;
        ASSERT_TRUE(PatchEntry(bytes, p.tag, p.value)) << p.name;
        m_folder.Write("patched.tif", bytes);
        // Both outcomes are accepted, an FException or a completed read. Other exceptions, crashes
        // and sanitizer reports are what make this test fail.
        try {
            FTiffImageReader reader(URL("patched.tif"));
            int cols = 0, rows = 0, type = 0;
            reader.GetDimensions(cols, rows, type);
            FPropList list(nullptr, "props");
            reader.GetProperties(&list);
            // Exactly the reported size: any write past it is an overflow the
            // sanitizers report.
            for (int destination : {type == 0 ? 7 : type, 7, 15}) {
                TestPixmap pixmap(destination, cols, rows);
                try {
                    // Has its own handler so that a refusal for one destination type does not stop
                    // the remaining types from being tried.
                    reader.ReadImage(pixmap.Get());
                } catch (const FException&) {
                }
            }
        } catch (const FException&) {
        }
    }
}

} // namespace
