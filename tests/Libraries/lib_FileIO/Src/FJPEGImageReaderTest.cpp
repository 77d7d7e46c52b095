/*
 * Tests a reader that opens a JPEG from a URL or from memory, reports its size and pixel type, and
 * decodes it into a pixmap supplied by the caller. Opening already reads the header, so unreadable
 * files and excessive dimensions fail in the constructor, while an unsuitable pixmap or an
 * exceeded budget fails in ReadImage. Scale and budget have to be set before ReadImage, which
 * works once per reader; that is why most cases create a new one. Expected pixels come from the
 * generated pattern, with a tolerance for compression loss, or from a native decode of the same
 * file.
 */
#include "FJPEGImageReader.h"
#include "ExifTestBlob.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FPropList.h"
#include "HostileJPEG.h"
#include "JPEGStorageManagers.h"
#include "JPEGTestUtil.h"
#include "RawTestFolder.h"

#include <gtest/gtest.h>

#include <cstring>

using jpegtest::Bytes;
using jpegtest::Picture;

namespace
{

// Keeps the file in memory under a prefix of its own, so names chosen here don't clash with those
// of other tests, and returns the URL to open it by.
FWideString PutFile(const std::string& name, const Bytes& bytes)
{
    return rawtest::PutMemoryFile("jpegreader-" + name, bytes);
}

std::string JpegProp(const FPropList& list, const char* name)
{
    const FPropPair* p = list.FindProp(name);
    // The marker text tells a property that isn't there from one that is there but empty.
    return p != nullptr ? std::string(p->GetValue().GetNarrow()) : std::string("<absent>");
}

template <class E, class F>
std::string JpegMessageOf(F&& f)
{
    // The handler for E stands first because the one for FException would otherwise catch classes
    // derived from it. A wrong exception type is then reported with its own text and doesn't end
    // the test.
    try {
        f();
    } catch (const E& e) {
        return e.GetMessage();
    } catch (const FException& e) {
        return std::string("other FException: ") + e.GetDescription() + " / " + e.GetMessage();
    }
    return "<nothing thrown>";
}

// A little-endian EXIF block with a Make entry, behind a six-byte identifier.
Bytes ExifApp1(const char* identifier, uint32_t firstDirectory = 8)
{
    exiftest::Blob b(false);
    b.Header();
    // Overwrites the header's offset to the first directory, and the directory is written to that
    // same place. A value of 10 therefore still gives a consistent block, just with a gap of two
    // bytes after the 8-byte header.
    b.Put(4, b.U32(firstDirectory));
    b.Directory(firstDirectory, {{271, b.Ascii("MakerCo")}, {34855, b.Short(200)}});
    Bytes data(6 + b.Data().size());
    // Copies a fixed six bytes because the identifier ends in two zeros, where a string copy would
    // stop.
    std::memcpy(data.data(), identifier, 6);
    std::memcpy(data.data() + 6, b.Data().data(), b.Data().size());
    return data;
}

} // namespace

TEST(FJPEGImageReader, MissingFileNamesTheURL)
{
    const FWideString url = PutFile("nothing-here", {});
    const FWideString missing("jpegnowhere://no/such/file.jpg");
    const std::string message =
        JpegMessageOf<FExceptionFileNotFound>([&] { FJPEGImageReader reader(missing); });
    EXPECT_EQ(message, "JPEGImageReader: Cannot open file 'jpegnowhere://no/such/file.jpg'");
}

TEST(FJPEGImageReader, ScalesAndDimensions)
{
    const FWideString url = PutFile("scale.jpg", jpegtest::Encode(1000, 600, 3));
    FJPEGImageReader reader(url);
    const std::pair<int, int> expected[] = {{1000, 600}, {500, 300}, {250, 150}, {125, 75}};
    for (int n = 0; n < 4; ++n) {
        // The scale is a power of two: n = 3 divides by 8, so 1000 x 600 becomes 125 x 75. It can
        // be changed as often as needed until the picture is read.
        reader.SetScale(n);
        int cols = 0, rows = 0, type = 0;
        reader.GetDimensions(cols, rows, type);
        EXPECT_EQ(std::make_pair(cols, rows), expected[n]) << n;
        EXPECT_EQ(type, FPixmap::PIXEL_24_RGB);
    }
    reader.SetScale(2);
    Picture out(FPixmap::PIXEL_24_RGB, 250, 150);
    reader.ReadImage(*out);
    // Reduced decoding keeps the picture: compare one pixel with the pattern's 4 x 4 mean.
    const uint8_t* p = out.pixmap->GetRowAddress(10) + 3 * 20;
    // Blue depends on the row only: 4 x 4 pixels average rows 40 to 43.
    EXPECT_NEAR(p[2], (jpegtest::PatternB(0, 40) + jpegtest::PatternB(0, 43)) / 2, 12);
    // The first ReadImage used up the input, so a second one on the same reader is an error and
    // doesn't decode again.
    EXPECT_THROW(reader.ReadImage(*out), FExceptionJPEG);
}

TEST(FJPEGImageReader, RowConversionsMatchTheNativeDecode)
{
    const FWideString url = PutFile("convert.jpg", jpegtest::Encode(37, 5, 3));
    Picture native(FPixmap::PIXEL_24_RGB, 37, 5);
    {
        FJPEGImageReader reader(url);
        reader.ReadImage(*native);
    }
    // The last pixel of the last row, column 36 of row 4, is the one that goes wrong when a
    // conversion miscounts the width or the row stride. Taking the expected values from a native
    // decode keeps compression loss out of the comparison.
    const uint8_t* n = native.pixmap->GetRowAddress(4) + 3 * 36;
    const uint8_t r = n[0], g = n[1], b = n[2];
    struct Case {
        int type;
        Bytes last; // the last pixel of the last row
    };
    auto le32 = [](uint32_t v) {
        return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    // Copies the value in the machine's own byte order, since 48-bit pixels are stored as native
    // 16-bit words. The packed 30-bit values go through le32 instead, which fixes the order to
    // little-endian.
    auto u16 = [](int v) {
        const uint16_t w = uint16_t(v);
        Bytes out(2);
        std::memcpy(out.data(), &w, 2);
        return out;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    const Case cases[] = {
        {FPixmap::PIXEL_24_BGR, {b, g, r}},
        {FPixmap::PIXEL_30_RGBL, le32(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16)},
        {FPixmap::PIXEL_30_RGB, le32(uint32_t(r) << 3 | uint32_t(g) << 14 | uint32_t(b >> 0) << 24)},
        {FPixmap::PIXEL_32_ARGB, {255, r, g, b}},
        {FPixmap::PIXEL_32_ABGR, {255, b, g, r}},
        {FPixmap::PIXEL_32_BGRA, {b, g, r, 255}},
        {FPixmap::PIXEL_32_RGBA, {r, g, b, 255}},
        {FPixmap::PIXEL_48_RGB, cat({u16(r << 8), u16(g << 8), u16(b << 8)})},
        {FPixmap::PIXEL_48S_RGB, cat({u16(r << 8), u16(g << 8), u16(b << 8)})},
        {FPixmap::PIXEL_48_BGR, cat({u16(b << 8), u16(g << 8), u16(r << 8)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Picture out(c.type, 37, 5);
        FJPEGImageReader reader(url);
        reader.ReadImage(*out);
        const int bpp = GetPixelTypeBytesPerPixel(c.type);
        const uint8_t* last = out.pixmap->GetRowAddress(4) + bpp * 36;
        EXPECT_EQ(Bytes(last, last + bpp), c.last);
    }
    // 48-bit channels step by 256 from 0 to 0xFF00.
    Picture deep(FPixmap::PIXEL_48_RGB, 37, 5);
    // The low byte of each channel must stay 0, as an 8-bit value is only shifted: 255 becomes
    // 0xFF00, not 0xFFFF.
    FJPEGImageReader(url).ReadImage(*deep);
    for (int i = 0; i < 37 * 5 * 3; ++i) {
        uint16_t v;
        std::memcpy(&v, deep.bytes.data() + 2 * i, 2);
        ASSERT_EQ(v & 0xFF, 0) << i;
    }
    struct Refusal {
        int type;
        const char* message;
    };
    const Refusal refusals[] = {
        {FPixmap::PIXEL_30_BGRL, "NOT IMPLEMENTED"},
        {FPixmap::PIXEL_8_MONO, "Unknown dest pixel type"},
        {FPixmap::PIXEL_16_MONO, "Unknown dest pixel type"},
        {FPixmap::PIXEL_FLT32_RGB, "Unknown dest pixel type"},
    };
    for (const Refusal& c : refusals) {
        Picture out(c.type, 37, 5);
        FJPEGImageReader reader(url);
        // The destination type is checked when reading, so the constructor must succeed for these
        // as well.
        EXPECT_EQ(JpegMessageOf<FExceptionUnknownPixelType>([&] { reader.ReadImage(*out); }), c.message)
            << c.type;
    }
}

TEST(FJPEGImageReader, GrayFilesReadIntoMonoOnly)
{
    const FWideString url = PutFile("gray.jpg", jpegtest::Encode(20, 10, 1));
    FJPEGImageReader reader(url);
    int cols = 0, rows = 0, type = 0;
    reader.GetDimensions(cols, rows, type);
    EXPECT_EQ(type, FPixmap::PIXEL_8_MONO);
    Picture rgb(FPixmap::PIXEL_24_RGB, 20, 10);
    // Gray isn't expanded to colour: a 24-bit destination is refused although it is big enough.
    EXPECT_EQ(JpegMessageOf<FExceptionUnknownPixelType>([&] { reader.ReadImage(*rgb); }),
              "JPEGReader: Unknown source pixel type");
    Picture mono(FPixmap::PIXEL_8_MONO, 20, 10);
    FJPEGImageReader again(url);
    again.ReadImage(*mono);
    // One byte per pixel and 20 per row, so this is column 7 of row 5.
    EXPECT_NEAR(mono.bytes[5 * 20 + 7], jpegtest::PatternR(7, 5), 6);
}

TEST(FJPEGImageReader, DamagedAndForeignFiles)
{
    // Must exist before the first reader, since it can only show messages logged during its
    // lifetime.
    FDebugTraceCapture trace;
    EXPECT_EQ(JpegMessageOf<FExceptionJPEG>([&] { FJPEGImageReader r(PutFile("empty.jpg", {})); }),
              "Empty input file");
    EXPECT_TRUE(trace.Contains("JPEGIO Error: Empty input file"));

    const Bytes whole = jpegtest::Encode(64, 64, 3);
    // Cut short inside the entropy-coded data: rows are completed, a warning is logged.
    const Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    {
        FJPEGImageReader reader(PutFile("cut.jpg", cut));
        Picture out(FPixmap::PIXEL_24_RGB, 64, 64);
        // A truncated file isn't an error here. ReadImage returns normally, so a caller that needs
        // the complete picture has to ask EndedEarly afterwards.
        reader.ReadImage(*out);
        EXPECT_TRUE(trace.Contains("JPEGLib message: Premature end of JPEG file"));
        EXPECT_TRUE(reader.EndedEarly());
    }
    {
        FJPEGImageReader reader(PutFile("whole.jpg", whole));
        Picture out(FPixmap::PIXEL_24_RGB, 64, 64);
        reader.ReadImage(*out);
        EXPECT_FALSE(reader.EndedEarly());
    }
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    EXPECT_THROW(FJPEGImageReader r(PutFile("text.jpg", text)), FExceptionJPEG);
    {
        FJPEGImageReader reader(PutFile("small.jpg", whole));
        // One column too few is enough for a refusal; the picture isn't cropped to fit.
        Picture small(FPixmap::PIXEL_24_RGB, 63, 64);
        EXPECT_THROW(reader.ReadImage(*small), FExceptionJPEGPixmapTooSmall);
    }
    {
        FJPEGImageReader reader(PutFile("cmyk.jpg", jpegtest::Encode(16, 16, 4)));
        int cols, rows, type;
        // Four-component files can be opened, but no pixel type stands for them, so asking for the
        // dimensions is what fails.
        EXPECT_EQ(JpegMessageOf<FExceptionUnknownPixelType>([&] { reader.GetDimensions(cols, rows, type); }),
                  "JPEGImageReader: while getting dimensions");
    }
}

TEST(FJPEGImageReader, DimensionsAreCheckedBeforeDecoding)
{
    // A frame header claiming 60000 x 60000 pixels: refused when the header is read.
    Bytes huge = jpegtest::Encode(16, 16, 3);
    for (size_t i = 2; i + 9 < huge.size(); ++i) {
        // FF C0 starts a baseline frame header. Two bytes of length and one of precision follow,
        // which puts the height at i + 5 and the width at i + 7, high byte first: 0xEA60 is 60000.
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60; // height
            huge[i + 7] = 0xEA, huge[i + 8] = 0x60; // width
            break;
        }
    }
    const std::string message =
        JpegMessageOf<FExceptionJPEG>([&] { FJPEGImageReader r(huge.data(), huge.size()); });
    EXPECT_EQ(message, "JPEGImageReader: image of 60000 x 60000 pixels is too large");
}

TEST(FJPEGImageReader, LargeProgressiveFilesDecodeOrFailClearly)
{
    const Bytes big = jpegtest::Encode(2048, 1536, 3, true, 85);
    {
        FJPEGImageReader reader(big.data(), big.size());
        reader.SetScale(3);
        // Scale 3 divides both sides by 8: 2048 x 1536 becomes 256 x 192.
        Picture out(FPixmap::PIXEL_24_RGB, 256, 192);
        reader.ReadImage(*out);
    }
    {
        FJPEGImageReader reader(big.data(), big.size());
        Picture out(FPixmap::PIXEL_24_RGB, 2048, 1536);
        reader.ReadImage(*out);
        const uint8_t* p = out.pixmap->GetRowAddress(700) + 3 * 900;
        EXPECT_NEAR(p[2], jpegtest::PatternB(900, 700), 8);
    }
    // Above the coder's memory limit the library refuses with its own message.
    const size_t old = SetJPEGMemoryLimit(size_t(2) << 20);
    std::string message;
    try {
        FJPEGImageReader reader(big.data(), big.size());
        Picture out(FPixmap::PIXEL_24_RGB, 2048, 1536);
        reader.ReadImage(*out);
        message = "<decoded>";
    } catch (const FExceptionJPEG& e) {
        message = e.GetMessage();
    }
    SetJPEGMemoryLimit(old);
    // The library may word its refusal in more than one way. Leaving out the first letter of
    // "upport" accepts the word in either case and with a prefix.
    EXPECT_TRUE(message == "<decoded>" || message.find("upport") != std::string::npos ||
                message.find("memory") != std::string::npos)
        << message;
    EXPECT_NE(message, "<decoded>") << "the lowered limit should have been reached";
}

// A few hundred kilobytes can ask a decoder for minutes and gigabytes: many progressive
// scans, each a pass over the picture, or a huge declared size whose coefficients are all
// held. Each limit stops the decode with a message that names it.
TEST(FJPEGImageReader, DecodeBudgetsStopWhatWouldCostTooMuch)
{
    const Bytes fewScans = jpegfixture::ManyScanJPEG(64, 48, 60);
    const Bytes manyScans = jpegfixture::ManyScanJPEG(64, 48, 1000);
    // Makes sure that the fixture really has the scans the cases below depend on.
    ASSERT_EQ(jpegfixture::CountScans(manyScans), 1000);
    // Only the declared size changes; the scan data is still that of a 64 x 48 picture. The file
    // stays small while the memory it asks for grows.
    const Bytes hugeDeclared = jpegfixture::WithDeclaredSize(fewScans, 12000, 9000);
    // The file used with this budget has 60 scans and stays below the 100 allowed, so the time of
    // 1e-9 is what stops it.
    const FJPEGDecodeBudget instant{100, 0, 1e-9};
    const char set = 1;
    struct Case {
        const char* name;
        const Bytes& file;
        FJPEGDecodeBudget budget;
        const char* cancel;
        const char* failure; // empty: decodes
    } cases[] = {
        {"60 scans, preview", fewScans, kJPEGPreviewBudget, nullptr, ""},
        {"1000 scans, picture", manyScans, kJPEGPictureBudget, nullptr, "more than 100 scans"},
        {"1000 scans, preview", manyScans, kJPEGPreviewBudget, nullptr, "more than 100 scans"},
        {"12000 x 9000 declared, preview", hugeDeclared, kJPEGPreviewBudget, nullptr,
         "decoding needs 310 MB of memory, more than the 160 MB allowed"},
        {"no time", fewScans, instant, nullptr, "the decode took more than"},
        {"cancelled", fewScans, kJPEGPictureBudget, &set, "cancelled"},
    };
    for (const Case& c : cases) {
        FJPEGImageReader reader(c.file.data(), c.file.size());
        // Scale 3 shrinks the output of the 12000 x 9000 case to 1500 x 1125, yet the memory
        // needed is still 310 MB: the coefficients are held for the full declared size.
        reader.SetScale(3);
        int cols = 0, rows = 0, type = 0;
        reader.GetDimensions(cols, rows, type);
        // The cancel flag is passed as a pointer and may be null. The one used here is already
        // set, so the decode has to stop with its own message.
        reader.SetBudget(c.budget, c.cancel);
        Picture out(FPixmap::PIXEL_24_RGB, cols, rows);
        const std::string message = JpegMessageOf<FExceptionJPEG>([&] { reader.ReadImage(*out); });
        if (*c.failure == 0) {
            EXPECT_EQ(message, "<nothing thrown>") << c.name;
        } else {
            EXPECT_NE(message.find(c.failure), std::string::npos) << c.name << ": " << message;
        }
        // Cancelled() tells a stop asked for by the caller from a failure: it must stay false when
        // a limit ended the decode.
        EXPECT_EQ(reader.Cancelled(), c.cancel != nullptr) << c.name;
    }
}

TEST(FJPEGImageReader, PropertiesComeFromTheFirstApp1Only)
{
    const Bytes plain = jpegtest::Encode(8, 8, 3);
    struct Case {
        const char* name;
        Bytes file;
        const char* make;
    };
    // An APP1 block with another identifier. In the "second" case it counts as the first one, and
    // the reader doesn't go on to look for the EXIF block that is also in the file.
    const Bytes other = {'h', 't', 't', 'p', ':', '/', '/', 'x', 0, 0, 0, 0, 0, 0, 0, 0};
    // Both identifiers, "Exif" and "Jfif", are accepted. A first directory at 10 instead of 8
    // gives no properties, and neither does a block that ends after the two byte-order letters; in
    // both cases the file still opens and nothing is thrown.
    const Case cases[] = {
        {"exif", jpegtest::WithMarker(plain, 0xE1, ExifApp1("Exif\0\0")), "MakerCo"},
        {"jfif", jpegtest::WithMarker(plain, 0xE1, ExifApp1("Jfif\0\0")), "MakerCo"},
        {"offset", jpegtest::WithMarker(plain, 0xE1, ExifApp1("Exif\0\0", 10)), "<absent>"},
        {"second", jpegtest::WithMarker(jpegtest::WithMarker(plain, 0xE1, ExifApp1("Exif\0\0")), 0xE1, other),
         "<absent>"},
        {"none", plain, "<absent>"},
        {"short", jpegtest::WithMarker(plain, 0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}), "<absent>"},
    };
    for (const Case& c : cases) {
        FJPEGImageReader reader(c.file.data(), c.file.size());
        // A new list for each case, so a value found earlier can't hide that a later file has
        // none.
        FPropList list(nullptr, "p");
        reader.GetProperties(&list);
        EXPECT_EQ(JpegProp(list, "CAMMANUF"), c.make) << c.name;
    }
}
