/*
 * Tests how the reader opens a file, walks its directories, numbers the sections it finds and
 * returns properties. Files are assembled in memory by BribFileBuilder, sometimes damaged on
 * purpose, then written to disk through Put and read back. The tests pin down a split in the work:
 * the constructor refuses a bad signature, version or short header, while directory and section
 * faults surface only in the later calls that need them. Exact exception types and messages are
 * compared, so rewording a message in the reader breaks tests here.
 */
#include "FBribImageReader.h"

#include "BribFileBuilder.h"
#include "BribFormat.h"
#include "BribTestUtil.h"
#include "FPropList.h"
#include "RawTestFolder.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace rawtest;

namespace
{

// GoogleTest builds a new fixture for each test, so the folder and the numbering start afresh
// every time.
struct ReaderTest : ::testing::Test {
    RawTestFolder folder;
    int serial = 0;

    // Gives every file its own name, f0.q7f, f1.q7f and so on, so a test can write another file
    // without replacing one that an earlier reader was opened on.
    FWideString Put(const Bytes& bytes)
    {
        return folder.Write("f" + std::to_string(serial++) + ".q7f", bytes);
    }

    // Opens the file anew and copies the list in its linked order, keeping duplicates, so callers
    // can compare order as well as content. Exceptions from opening or reading pass through to the
    // caller.
    std::vector<std::pair<std::string, std::string>> Properties(const FWideString& url)
    {
        FBribImageReader reader(url.GetBuffer());
        FPropList list(nullptr, "props");
        reader.GetProperties(&list);
        std::vector<std::pair<std::string, std::string>> pairs;
        for (FPropPair* p = list.GetFirstProp(); p; p = p->GetNext())
            pairs.emplace_back(p->GetName().GetNarrow(), p->GetValue().GetNarrow());
        return pairs;
    }
};

// The image type serves as a label that tells images apart when a test checks their order. The
// payload always matches the dimensions at 3 bytes per pixel: the default 4 x 2 gives rows of 12
// bytes and 24 bytes in all.
ImageSection TypedImage(uint32_t type, uint32_t format, uint32_t columns = 4, uint32_t rows = 2)
{
    ImageSection image;
    image.imageType = type;
    image.pixelFormat = format;
    image.columns = columns;
    image.rows = rows;
    image.rowSize = columns * 3;
    image.payload.assign(size_t(columns) * rows * 3, 0x11);
    return image;
}

} // namespace

TEST_F(ReaderTest, HeaderFieldsOfEveryVersion)
{
    struct Case {
        uint32_t version;
        uint32_t headerSize;
        bool hasExtData;
    };
    // Version 2.0 is the only one here without a label and extended data, although the older 1.0
    // has them, so a plain "at least this version" check in the reader would fail. Version 3.5
    // also has a longer header, 256 bytes instead of 240.
    const Case cases[] = {{kVersion10, 240, true}, {kVersion20, 240, false}, {kVersion21, 240, true},
                          {kVersion22, 240, true}, {kVersion30, 240, true},  {kVersion35, 256, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        BribFileBuilder file(c.version);
        BribHeader& h = file.GetHeader();
        h.headerSize = c.headerSize;
        for (size_t i = 0; i < 16; ++i)
            h.uniqueId[i] = uint8_t(i * 7 + 1);
        h.markBits = 1;
        h.columns = 3008;
        h.rows = 2000;
        h.rotation = 270;
        h.SetLabel("Cloudy");
        h.SetExtData(3, 2, 1.5f);
        // Slot 31 is the last of the 32, so this catches a table that is read one entry short or
        // from a shifted position.
        h.SetExtData(31, 10, -0.25f);
        file.Top().AddProperties({{"A", "1"}});

        FBribImageReader reader(Put(file.Build()).GetBuffer());
        EXPECT_EQ(reader.GetDimensions(), std::make_pair(3008, 2000));
        EXPECT_EQ(0, std::memcmp(reader.GetUniqueID(), h.uniqueId.data(), 16));
        EXPECT_EQ(reader.GetMarkBits(), 1u);
        EXPECT_EQ(reader.GetRotation(), 270u);
        if (c.hasExtData) {
            ASSERT_NE(reader.GetWBLabel(), nullptr);
            EXPECT_STREQ(reader.GetWBLabel(), "Cloudy");
            EXPECT_EQ(reader.GetExtDataCount(), 32);
            EXPECT_EQ(reader.GetExtDataType(3), 2);
            // The value comes back as the raw 32 bits, not as a number, hence the comparison with
            // the bit pattern of the float.
            EXPECT_EQ(reader.GetExtDataValue(3), std::bit_cast<uint32_t>(1.5f));
            EXPECT_EQ(reader.GetExtDataType(31), 10);
            EXPECT_EQ(reader.GetExtDataValue(31), std::bit_cast<uint32_t>(-0.25f));
        } else {
            // The builder was given a label and extended data for this version as well, yet the
            // reader must report none: a null label and zeros.
            EXPECT_EQ(reader.GetWBLabel(), nullptr);
            EXPECT_EQ(reader.GetExtDataCount(), 0);
            EXPECT_EQ(reader.GetExtDataType(3), 0);
            EXPECT_EQ(reader.GetExtDataValue(3), 0u);
        }
        // One below and one above the valid range 0 to 31. Both must give zero rather than throw
        // or read outside the table.
        for (int slot : {-1, 32}) {
            EXPECT_EQ(reader.GetExtDataType(slot), 0);
            EXPECT_EQ(reader.GetExtDataValue(slot), 0u);
        }
        // The directory still follows the header's own trailer layout.
        EXPECT_EQ(Properties(Put(file.Build())).size(), 1u);
    }
}

TEST_F(ReaderTest, LabelWithoutZeroStaysWithinItsField)
{
    for (uint32_t version : {kVersion22, kVersion30}) {
        BribFileBuilder file(version);
        file.GetHeader().label.fill('W');
        // The types are filled with the letter A, so a label read that ran on into them would
        // return more than the 32 W's.
        file.GetHeader().extTypes.fill(0x41);
        FBribImageReader reader(Put(file.Build()).GetBuffer());
        ASSERT_NE(reader.GetWBLabel(), nullptr);
        EXPECT_EQ(std::string(reader.GetWBLabel()), std::string(32, 'W'));
    }
}

TEST_F(ReaderTest, RefusedFilesNameTheURL)
{
    // For every refusal in this test whose message is checked, the message is the URL itself and
    // nothing else.
    const FWideString missing = folder.URL("missing.q7f");
    auto thrown = Thrown([&] { FBribImageReader r(missing.GetBuffer()); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionFileNotFound>());
    EXPECT_EQ(thrown.message, missing.GetNarrow());

    Bytes notBrib = SmallValidFile();
    PatchCode(notBrib, 0, "BRIB");
    const FWideString notBribUrl = Put(notBrib);
    thrown = Thrown([&] { FBribImageReader r(notBribUrl.GetBuffer()); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionNotABrib>());
    EXPECT_EQ(thrown.message, notBribUrl.GetNarrow());

    // The version is the 32-bit field at offset 4, behind the signature. The value 0x00010000 is
    // refused here although kVersion10 files open, so the two are not the same number.
    for (uint32_t version : {0x00010000u, 0x00040000u, 0x00312E31u, 0u}) {
        Bytes bytes = SmallValidFile();
        PatchU32(bytes, 4, version);
        const FWideString url = Put(bytes);
        thrown = Thrown([&] { FBribImageReader r(url.GetBuffer()); });
        EXPECT_EQ(thrown.type, TypeName<FExceptionBribIncompatible>()) << std::hex << version;
        EXPECT_EQ(thrown.message, url.GetNarrow());
    }

    // Three bytes cannot hold even the four-byte signature, so this is an end-of-file error and
    // not a wrong signature.
    const FWideString tiny = Put(Bytes{'B', 'R', 'I'});
    EXPECT_EQ(Thrown([&] { FBribImageReader r(tiny.GetBuffer()); }).type, TypeName<FExceptionEOF>());
    // Too short for a version-2 header.
    Bytes shortHeader = SmallValidFile();
    shortHeader.resize(200);
    const FWideString shortUrl = Put(shortHeader);
    EXPECT_EQ(Thrown([&] { FBribImageReader r(shortUrl.GetBuffer()); }).type, TypeName<FExceptionEOF>());
}

TEST_F(ReaderTest, OpeningReadsOnlyTheHeaderAndADirectoryFailureLasts)
{
    BribFileBuilder file;
    file.GetHeader().columns = 10;
    file.Top().AddProperties({{"A", "1"}});
    // The constructor must not follow this offset, so opening and the header getters still work.
    // The first call that needs the directory finds header bytes where the section should start.
    file.trailerOffset = 8; // inside the header
    FBribImageReader reader(Put(file.Build()).GetBuffer());
    EXPECT_EQ(reader.GetDimensions().first, 10);
    // The second attempt must fail like the first. A reader that marked the directory as loaded
    // before checking it would report zero images here.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto thrown = Thrown([&] { reader.GetImageCount(); });
        EXPECT_EQ(thrown.type, TypeName<FExceptionBribReader>());
        EXPECT_EQ(thrown.message, "Expected a directory section but got something else.");
    }
    FPropList list(nullptr, "p");
    EXPECT_EQ(Thrown([&] { reader.GetProperties(&list); }).type, TypeName<FExceptionBribReader>());
    // The directory is checked before anything is added, so the caller's list stays empty.
    EXPECT_EQ(list.GetPropCount(), 0);
}

TEST_F(ReaderTest, DirectoryVersionIsRefused)
{
    BribFileBuilder file;
    // Only the directory carries the unsupported version. The header keeps a valid one, so the
    // message names the directory section and not the URL.
    file.Top().version = 0x00040000;
    file.Top().AddProperties({{"A", "1"}});
    FBribImageReader reader(Put(file.Build()).GetBuffer());
    const auto thrown = Thrown([&] { reader.GetCamfileCount(); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionBribIncompatible>());
    EXPECT_EQ(thrown.message, "Directory section version");
}

TEST_F(ReaderTest, DirectoryLayoutsGoByTheirOwnVersion)
{
    struct Case {
        const char* name;
        uint32_t header;
        uint32_t top;
        uint32_t nested;
        uint32_t headSize;
        uint32_t entrySize;
    };
    // The layout must follow each directory's own version, not the header's, which is why the
    // versions are mixed. The sizes other than 16 and 20 appear only in rows that contain a
    // version 3 directory, where the reader has to use the stated head and entry sizes instead of
    // fixed ones.
    const Case cases[] = {
        {"v2 file, v2 dirs", kVersion22, kVersion22, kVersion22, 16, 20},
        {"v1.0 file, v1.0 dirs", kVersion10, kVersion10, kVersion10, 16, 20},
        {"v3 file, v3 dirs", kVersion30, kVersion30, kVersion30, 16, 20},
        {"v3 dir with larger head and entries", kVersion30, kVersion35, kVersion30, 28, 32},
        {"v3 dir inside a v2 file", kVersion22, kVersion22, kVersion30, 24, 24},
        {"v2 dir inside a v3 file", kVersion30, kVersion30, kVersion21, 16, 20},
        {"v3 top dir in a v2 file", kVersion21, kVersion30, kVersion22, 20, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BribFileBuilder file(c.header);
        file.gap = 3;
        BribDirectory& top = file.Top();
        top.version = c.top;
        top.headSize = c.headSize;
        BribDirectory& nested = top.AddDirectory(c.nested);
        nested.headSize = c.headSize;
        // The entry size is set for each entry separately. The entry in the top directory that
        // points to the nested one keeps the builder's default.
        nested.AddProperties({{"N", "nested"}}).entrySize = c.entrySize;
        top.AddProperties({{"T", "top"}}).entrySize = c.entrySize;
        top.AddCamfile(0, Bytes{9, 8, 7}).entrySize = c.entrySize;
        const FWideString url = Put(file.Build());
        EXPECT_EQ(Properties(url),
                  (std::vector<std::pair<std::string, std::string>>{{"N", "nested"}, {"T", "top"}}));
        FBribImageReader reader(url.GetBuffer());
        EXPECT_EQ(reader.GetCamfileCount(), 1);
    }
}

TEST_F(ReaderTest, VersionThreeTrailerIsHighWordFirst)
{
    // A 2.x-style four-byte trailer after a 3.x header is read as the last 8 bytes.
    BribFileBuilder file(kVersion30);
    file.Top().AddProperties({{"A", "1"}});
    file.trailerSize = 4;
    FBribImageReader reader(Put(file.Build()).GetBuffer());
    // The upper half of the 8 bytes comes from whatever precedes the short trailer, so the exact
    // error is not pinned down. "nothing" is the type Thrown reports when no exception was raised.
    EXPECT_NE(Thrown([&] { reader.GetImageCount(); }).type, "nothing");

    BribFileBuilder good(kVersion30);
    good.Top().AddProperties({{"A", "1"}});
    Bytes bytes = good.Build();
    // The high word sits at size - 8 and is zero in a file this small. The offset itself is in the
    // last four bytes.
    EXPECT_EQ(LoadU32(bytes, bytes.size() - 8), 0u);
    EXPECT_EQ(Properties(Put(bytes)).size(), 1u);
}

TEST_F(ReaderTest, NestedSectionsComeFirstAndImagesBeforeImage2)
{
    // Sections are added in an order that differs from the expected one, so neither file order nor
    // a simple walk of the top directory can pass.
    BribFileBuilder file;
    BribDirectory& top = file.Top();
    top.AddProperties({{"order", "top-1"}});
    top.AddImage(TypedImage(2, 3), true); // image 3: "IMA2" after the nested one
    top.AddDirectory().AddProperties({{"order", "nested-1"}});
    top.AddImage(TypedImage(1, 4));          // image 1
    top.AddSection("XXXX", Bytes(40, 0xEE)); // never opened
    BribDirectory& second = top.AddDirectory(kVersion30);
    second.AddProperties({{"order", "nested-2"}});
    second.AddImage(TypedImage(0, 13), true); // image 2
    second.AddImage(TypedImage(3, 29));       // image 0: nested "IMAG" before top's
    top.AddProperties({{"order", "top-2"}});
    const FWideString url = Put(file.Build());

    EXPECT_EQ(Properties(url),
              (std::vector<std::pair<std::string, std::string>>{
                  {"order", "nested-1"}, {"order", "nested-2"}, {"order", "top-1"}, {"order", "top-2"}}));
    FBribImageReader reader(url.GetBuffer());
    ASSERT_EQ(reader.GetImageCount(), 4);
    EXPECT_EQ(reader.GetCamfileCount(), 0);
    // Indexed by image number. All "IMAG" sections come first, nested before top (types 3 and 1),
    // then all "IMA2" sections, again nested before top (types 0 and 2).
    const int expectedTypes[] = {3, 1, 0, 2};
    for (int n = 0; n < 4; ++n) {
        int dims[2], pixmapType = -1, imageType = -1;
        reader.GetImageInfo(n, dims, pixmapType, imageType);
        EXPECT_EQ(imageType, expectedTypes[n]) << n;
    }
}

TEST_F(ReaderTest, OnlyNestedDirectories)
{
    BribFileBuilder file;
    file.Top().AddDirectory().AddProperties({{"a", "1"}});
    BribDirectory& b = file.Top().AddDirectory();
    // The rule holds at every depth: b's own nested directory is listed before b's properties, so
    // "b" precedes "c".
    b.AddDirectory().AddProperties({{"b", "2"}});
    b.AddProperties({{"c", "3"}});
    EXPECT_EQ(Properties(Put(file.Build())),
              (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(ReaderTest, MissingSectionNamesTypeAndRelativeIndex)
{
    BribFileBuilder file;
    file.Top().AddCamfile(0, Bytes{1});
    file.Top().AddCamfile(1, Bytes{2});
    file.Top().AddImage(TypedImage(1, 0));
    file.Top().AddImage(TypedImage(2, 3), true);
    FBribImageReader reader(Put(file.Build()).GetBuffer());
    int size = 0, kind = 0, dims[2], pixmapType, imageType;

    auto thrown = Thrown([&] { reader.GetCamfileInfo(2, size, kind); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionIndexOutOfRange>());
    // The message prints the section type as the decimal value of its four-character code, so the
    // number depends on byte order.
    EXPECT_EQ(thrown.message, "FBribImageReaderImpl::FindSection type 1179468099 index 2");

    thrown = Thrown([&] { reader.GetImageInfo(2, dims, pixmapType, imageType); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionIndexOutOfRange>());
    // The index counts within one section type. Image 2 is past the single "IMAG" section, so the
    // search goes on among the "IMA2" sections with 2 - 1 = 1, and there is only one of those, at
    // index 0. The type 843140425 is 0x32414D49, the bytes of "IMA2" in little-endian order.
    EXPECT_EQ(thrown.message, "FBribImageReaderImpl::FindSection type 843140425 index 1");

    // A negative index must be refused before the null arguments matter, and it is reported
    // unchanged.
    thrown = Thrown([&] { reader.ReadCamfile(-1, &size, 4, nullptr, nullptr); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionIndexOutOfRange>());
    EXPECT_EQ(thrown.message, "FBribImageReaderImpl::FindSection type 1179468099 index -1");
}

TEST_F(ReaderTest, PropertiesInBothLayouts)
{
    // Covers a two-byte UTF-8 character, one that needs a surrogate pair in UTF-16, a repeated
    // name, an empty value and an empty name. None of these may be dropped or merged.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"CAMMODEL", "Model \xC3\xA9 \xF0\x9F\x93\xB7"},
        {"ISO", "200"},
        {"ISO", "400"},
        {"EMPTY", ""},
        {"", "x"}};
    for (uint32_t version : {kVersion10, kVersion20, kVersion22}) {
        SCOPED_TRACE(version);
        BribFileBuilder file;
        // The version passed here selects the layout of this one section. The next section always
        // uses 2.2, so two layouts can meet in one file and must add up to 5 + 1 = 6 properties.
        file.Top().AddProperties(pairs, version);
        file.Top().AddProperties({{"ISO", "800"}}, kVersion22);
        FBribImageReader reader(Put(file.Build()).GetBuffer());
        FPropList list(nullptr, "p");
        reader.GetProperties(&list);
        ASSERT_EQ(list.GetPropCount(), 6);
        FPropPair* p = list.GetFirstProp();
        const std::u16string model = Utf16(pairs[0].second);
        // Compared as UTF-16 units, so a surrogate pair that was split or replaced would show up.
        EXPECT_EQ(std::u16string(p->GetValue().GetBuffer()), model);
        std::vector<std::string> isos;
        for (; p; p = p->GetNext()) {
            if (p->GetName() == "ISO")
                isos.push_back(p->GetValue().GetNarrow());
        }
        // Repeated names stay separate entries, in section order and, within a section, in stored
        // order.
        EXPECT_EQ(isos, (std::vector<std::string>{"200", "400", "800"}));
    }
}

TEST_F(ReaderTest, UnterminatedLastStringEndsAtThePool)
{
    PropertySection section;
    section.pairs = {{"A", "1"}, {"B", "last"}};
    // Leaves out the zero after "last", so only the end of the pool can stop the string.
    section.terminateLast = false;
    BribFileBuilder file;
    file.Top().AddProperties(section);
    file.Top().AddSection("XXXX", Bytes{'z', 0, 'z', 0}); // text right after the pool must not leak in
    EXPECT_EQ(Properties(Put(file.Build())),
              (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "last"}}));
}

TEST_F(ReaderTest, RefusedPropertySections)
{
    struct Case {
        const char* name;
        void (*change)(PropertySection&);
        std::string type;
        const char* message;
    };
    // Property sections have versions of their own: 3.0 is refused here although headers and
    // directories accept it. The huge count and pool size test the bounds arithmetic, since
    // 0x7FFFFFFF two-byte units are 0xFFFFFFFE bytes and adding an offset to that in 32 bits would
    // wrap to a small number.
    const Case cases[] = {
        {"magic", [](PropertySection& s) { s.magic = FourCC("SECq"); }, TypeName<FExceptionBribReader>(),
         "Expected a property section but got something else."},
        {"version 3", [](PropertySection& s) { s.version = kVersion30; },
         TypeName<FExceptionBribIncompatible>(), "Property list section version"},
        {"version 1", [](PropertySection& s) { s.version = 0x00010000; },
         TypeName<FExceptionBribIncompatible>(), "Property list section version"},
        {"char type", [](PropertySection& s) { s.charType = 1; }, TypeName<FExceptionBribReader>(),
         "Property list character type not unicode."},
        {"encryption", [](PropertySection& s) { s.encryption = 2; }, TypeName<FExceptionBribReader>(),
         "Encrypted properties are not currently handled."},
        {"huge count", [](PropertySection& s) { s.count = 0xFFFFFFFF; }, TypeName<FExceptionBribReader>(),
         "Property list runs past the end of the file."},
        {"huge pool", [](PropertySection& s) { s.poolUnits = 0x7FFFFFFF; }, TypeName<FExceptionBribReader>(),
         "Property list runs past the end of the file."},
        {"pool too small for the starts", [](PropertySection& s) { s.poolUnits = 2; },
         TypeName<FExceptionBribReader>(), "Property entry lies outside the string pool."},
        {"1.0 lengths past the pool",
         [](PropertySection& s) {
             s.version = kVersion10;
             // The four strings hold 4 + 5 + 5 + 4 = 18 characters, so they cannot all lie within
             // 5 units. Version 1.0 has its own case because its stored lengths must be checked
             // too.
             s.poolUnits = 5;
         },
         TypeName<FExceptionBribReader>(), "Property entry lies outside the string pool."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropertySection section;
        // Two pairs are needed so that some strings start well inside the pool and a shortened
        // pool leaves them outside.
        section.pairs = {{"NAME", "value"}, {"OTHER", "text"}};
        c.change(section);
        BribFileBuilder file;
        file.Top().AddProperties(section);
        const FWideString url = Put(file.Build());
        // Properties both opens the file and reads the list, so the message comparison below is
        // what shows that the property section was refused.
        const auto thrown = Thrown([&] { Properties(url); });
        EXPECT_EQ(thrown.type, c.type);
        EXPECT_EQ(thrown.message, c.message);
    }
}
