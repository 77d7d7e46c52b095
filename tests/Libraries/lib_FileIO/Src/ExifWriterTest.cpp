/*
 * Checks WriteExif by encoding property lists into a prefilled buffer and parsing the bytes again.
 * Write runs the encoder and passes its output to ReadDirectoryLE, so the expectations can look up
 * entries by tag and follow their offsets from the start of the buffer. Two tests also feed the
 * bytes to ReadExif, which fills a second list that WrittenProp queries. Defaults, number
 * encodings and texts too long for their place are covered in turn.
 */
#include "ExifWriter.h"
#include "ExifReader.h"
#include "ExifTestBlob.h"
#include "FException.h"
#include "FPropList.h"

#include <gtest/gtest.h>

using exiftest::AsciiLE;
using exiftest::RationalLE;
using exiftest::ReadDirectoryLE;

namespace
{

// The entries were parsed from buffer, and their offsets count from Base(), even where the
// directory itself starts further in.
struct Written {
    // The 0xFF prefill keeps a byte the writer skipped from passing as a written zero.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kExifBufferSize, 0xFF);
    unsigned end = 0;
    std::map<uint16_t, exiftest::Entry> entries;
    const uint8_t* Base() const { return buffer.data(); }
};

Written Write(FPropList& list, unsigned at = 0)
{
    Written w;
    // The fixed 640 x 480 comes back as tags 40962 and 40963, and as COLS and ROWS in the round
    // trip.
    w.end = WriteExif(w.buffer.data(), at, &list, 640, 480);
    w.entries = ReadDirectoryLE(w.buffer.data(), at);
    return w;
}

std::string WrittenProp(const FPropList& list, const char* name)
{
    const FPropPair* p = list.FindProp(name);
    // The marker tells a missing property from one that is present but empty.
    return p != nullptr ? std::string(p->GetValue().GetNarrow()) : std::string("<absent>");
}

} // namespace

TEST(ExifWriter, EmptyListGivesDefaults)
{
    FPropList list(nullptr, "p");
    const Written w = Write(list);
    // The end does not depend on the texts: the test with overlong strings expects the same 1235.
    EXPECT_EQ(w.end, 1235u);
    ASSERT_EQ(w.entries.size(), 26u);
    EXPECT_EQ(exiftest::NextDirectoryLE(w.Base(), 0), 0u);
    EXPECT_EQ(RationalLE(w.Base(), w.entries.at(33434)), std::make_pair(1, 1));
    // The entry's value is read as 32 bits; a 16-bit little-endian value lies in its low half, so
    // the mask drops the rest.
    EXPECT_EQ(w.entries.at(40961).value & 0xFFFF, 65535u);
    EXPECT_EQ(AsciiLE(w.Base(), w.entries.at(36867)), "1970:01:01 00:00:00");
    EXPECT_EQ(w.entries.at(40962).value, 640u);
    EXPECT_EQ(w.entries.at(40963).value, 480u);
    // A missing ID is the default " " padded with '0' to 32 characters: one space and 31 zeros.
    EXPECT_EQ(AsciiLE(w.Base(), w.entries.at(42016)), std::string(32, '0').replace(0, 1, " "));
    const exiftest::Entry& note = w.entries.at(37500);
    EXPECT_EQ(note.type, 7);
    EXPECT_EQ(note.count, kMakerNoteSpan);
    // The maker name fills eight bytes, zero padded. The note's own directory starts two bytes
    // after it, at offset 10, yet its text offsets still count from Base().
    EXPECT_EQ(std::memcmp(w.Base() + note.value, "BRISAL\0\0", 8), 0);
    // The maker note's own texts default to " ", sitting inside their entries.
    const auto noteEntries = ReadDirectoryLE(w.Base(), note.value + 10);
    ASSERT_EQ(noteEntries.size(), 23u);
    EXPECT_EQ(AsciiLE(w.Base(), noteEntries.at(2)), " ");
    EXPECT_EQ(AsciiLE(w.Base(), noteEntries.at(11)), "Identity");
    EXPECT_EQ(AsciiLE(w.Base(), noteEntries.at(12)), "Expo:+0.0");
    EXPECT_EQ(AsciiLE(w.Base(), noteEntries.at(22)), "Qual: 0");
}

TEST(ExifWriter, ValueEncodings)
{
    struct Case {
        const char* property;
        const char* value;
        uint16_t tag;
        int32_t numerator;
        int32_t denominator;
    };
    // Whole shutter and focal values get denominator 1, decimals get 10, and "24.56" is cut to
    // 245/10, not rounded to 246. EXPNET keeps 10 even for "-1". For "2.8 to 4.5" the second
    // number counts: 2 x log2(4.5) = 4.34 gives 43/10.
    const Case cases[] = {
        {"SH_DESC", "1/250", 33434, 1, 250},
        {"SH_DESC", "0.5", 33434, 5, 10},
        {"SH_DESC", "8", 33434, 8, 1},
        {"SH_DESC", "BULB", 33434, 0, 1},
        {"AP_DESC", "5.6", 33437, 56, 10},
        {"EXPNET", "0.3", 37380, 3, 10},
        {"EXPNET", "0.7", 37380, 7, 10},
        {"EXPNET", "-1", 37380, -10, 10},
        {"LENSARANGE", "2.8 to 4.5", 37381, 43, 10},
        {"LENSARANGE", "junk", 37381, 0, 10},
        {"FLENGTH", "50", 37386, 50, 1},
        {"FLENGTH", "24.56", 37386, 245, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.value);
        // A fresh list per case is needed because several cases set the same property.
        FPropList list(nullptr, "p");
        list.AddProp(c.property, c.value);
        const Written w = Write(list);
        EXPECT_EQ(RationalLE(w.Base(), w.entries.at(c.tag)), std::make_pair(c.numerator, c.denominator));
    }
    FPropList list(nullptr, "p");
    // Sixteen characters, so the expected ID gains sixteen '0' to reach 32.
    list.AddProp("rpUniqueID", "0123456789ABCDEF");
    list.AddProp("PMODE", "M");
    list.AddProp("rpColorSpace", "2");
    list.AddProp("WB_DESC", "Auto");
    // Replaces the default maker name at the head of the note; five letters leave three zero
    // bytes.
    list.AddProp("CAMMANUF", "TALVO");
    const Written w = Write(list);
    EXPECT_EQ(AsciiLE(w.Base(), w.entries.at(42016)), "0123456789ABCDEF0000000000000000");
    EXPECT_EQ(w.entries.at(34850).value & 0xFFFF, 1u);
    EXPECT_EQ(w.entries.at(41986).value & 0xFFFF, 1u);
    EXPECT_EQ(w.entries.at(40961).value & 0xFFFF, 1u);
    EXPECT_EQ(w.entries.at(41987).value & 0xFFFF, 0u);
    EXPECT_EQ(std::memcmp(w.Base() + w.entries.at(37500).value, "TALVO\0\0\0", 8), 0);
}

TEST(ExifWriter, RoundTripThroughTheReader)
{
    FPropList source(nullptr, "p");
    const std::pair<const char*, const char*> pairs[] = {
        {"SH_DESC", "1/250"},
        {"AP_DESC", "5.6"},
        {"ISO", "400"},
        {"TIME", "1196763630"},
        {"EXPNET", "-0.7"},
        {"FLENGTH", "35"},
        {"FLASH", "ON"},
        {"AEMODE", "C"},
        {"PMODE", "S"},
        {"CAMSERIAL", "SN-0042"},
        {"WB_DESC", "Daylight"},
        {"LENSFRANGE", "18-55mm"},
        {"rpColorSpace", "3"},
        {"rpExposureCompensation", "1.5"},
        {"rpContrast", "-0.3"},
        {"rpShadow", "0.2"},
        {"rpHighlight", "-1"},
        {"rpSaturation", "0.5"},
        {"rpSharpness", "1"},
        {"rpFillFlash", "0.4"},
        {"rpColorAdjust", "warm"},
        {"rpSettingMode", "Portrait"},
        {"rpQuality", "9"},
        {"FIRMVERS", "1.02"},
        {"rpMNSoftware", "Rawbench"},
        {"BRACKET", "3 frames"},
        {"rpUniqueID", "00112233445566778899AABBCCDDEEFF"},
    };
    for (const auto& p : pairs) {
        source.AddProp(p.first, p.second);
    }
    // With the directory at 8 and the base still at 0, offsets counted from the directory instead
    // of the base would make the reader look in the wrong place.
    Written w = Write(source, 8);
    FPropList read(nullptr, "r");
    EXPECT_TRUE(ReadExif(w.Base(), 0, w.end, 8, false, &read));
    // Differs from the source list in two ways: COLS and ROWS come from Write, and seven of the rp
    // values return with four decimals ("1.5" as "1.5000"), because they travel as numbers and not
    // as text.
    const std::pair<const char*, const char*> expected[] = {
        {"SH_DESC", "1/250"},
        {"AP_DESC", "5.6"},
        {"ISO", "400"},
        {"TIME", "1196763630"},
        {"EXPNET", "-0.7"},
        {"FLENGTH", "35"},
        {"FLASH", "ON"},
        {"AEMODE", "C"},
        {"PMODE", "S"},
        {"COLS", "640"},
        {"ROWS", "480"},
        {"CAMSERIAL", "SN-0042"},
        {"WB_DESC", "Daylight"},
        {"LENSFRANGE", "18-55mm"},
        {"rpColorSpace", "3"},
        {"rpExposureCompensation", "1.5000"},
        {"rpContrast", "-0.3000"},
        {"rpShadow", "0.2000"},
        {"rpHighlight", "-1.0000"},
        {"rpSaturation", "0.5000"},
        {"rpSharpness", "1.0000"},
        {"rpFillFlash", "0.4000"},
        {"rpColorAdjust", "warm"},
        {"rpSettingMode", "Portrait"},
        {"rpQuality", "9"},
        {"FIRMVERS", "1.02"},
        {"rpMNSoftware", "Rawbench"},
        {"BRACKET", "3 frames"},
        {"rpUniqueID", "00112233445566778899AABBCCDDEEFF"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(WrittenProp(read, e.first), e.second) << e.first;
    }
}

TEST(ExifWriter, LongTextsStayInsideTheMakerNoteAndTheBuffer)
{
    FPropList list(nullptr, "p");
    // 300 characters still fit and must come back whole, while the 400 of FIRMVERS are cut and the
    // 5000 of rpMNSoftware exceed the entire output.
    list.AddProp("CAMSERIAL", std::string(300, 'S').c_str());
    list.AddProp("FIRMVERS", std::string(400, 'F').c_str());
    list.AddProp("rpMNSoftware", std::string(5000, 'M').c_str());
    const Written w = Write(list);
    // Nothing past the fixed layout: the directory after the maker note is intact.
    EXPECT_EQ(w.end, 1235u);
    EXPECT_EQ(AsciiLE(w.Base(), w.entries.at(42016)), " " + std::string(31, '0'));
    FPropList read(nullptr, "r");
    ReadExif(w.Base(), 0, w.end, 0, false, &read);
    EXPECT_EQ(WrittenProp(read, "CAMSERIAL"), std::string(300, 'S'));
    const std::string firmware = WrittenProp(read, "FIRMVERS");
    EXPECT_LT(firmware.size(), 400u);
    // The exact cut is left open, but what remains must be pure 'F': neither bytes of a
    // neighbouring text nor WrittenProp's "<absent>" would match.
    EXPECT_EQ(firmware, std::string(firmware.size(), 'F'));
    // A buffer too small for the directory is refused before anything is written.
    std::vector<uint8_t> small(1000, 0xFF);
    // The last argument is the buffer's capacity; 1000 bytes are fewer than the 1235 the layout
    // takes.
    EXPECT_THROW(WriteExif(small.data(), 0, &list, 1, 1, unsigned(small.size())), FException);
    EXPECT_EQ(small, std::vector<uint8_t>(1000, 0xFF));
}
