#include <gtest/gtest.h>

#include <string>

#include "FCodePage.h"
#include "FUiLocalText.h"
#include "FWideString.h"

namespace
{

// The plain style again whatever a test set.
class LocalSizes : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetLocalTextStyle(u'.', std::string(), std::string());
        SetLocalByteUnits(std::u16string());
    }
};

TEST_F(LocalSizes, SizesTakeTheLanguagesMarkAndUnits)
{
    SetLocalTextStyle(u',', std::string(), std::string());
    SetLocalByteUnits(u"o Ko Mo Go To");
    struct Case {
        int64_t bytes;
        const char* shown;
    };
    for (const Case& c : {Case{512, "512 o"}, Case{2048, "2,00 Ko"}, Case{12900000, "12,3 Mo"},
                          Case{int64_t(4) << 30, "4,00 Go"}, Case{int64_t(3) << 40, "3,00 To"}})
        EXPECT_EQ(Utf8FromWide(LocalByteSize(c.bytes)), c.shown) << c.bytes;

    // A size written another way, such as the free space's "%.3g", takes them too; a text
    // that does not end in a size keeps its words.
    for (const auto& [text, shown] : {std::pair{"1.5 GB", "1,5 Go"}, std::pair{"0 MB", "0 Mo"},
                                      std::pair{"RGB", "RGB"}, std::pair{"3.5 MBit", "3,5 MBit"}}) {
        FWideString size(text);
        UseLocalByteUnit(size);
        EXPECT_EQ(Utf8FromWide(size), shown) << text;
    }
}

TEST_F(LocalSizes, AListThatDoesNotNameEveryUnitKeepsTheEnglishOnes)
{
    for (const char16_t* units : {u"", u"o Ko Mo", u"o Ko Mo Go To Po"}) {
        SetLocalByteUnits(units);
        EXPECT_EQ(Utf8FromWide(LocalByteSize(12900000)), "12.3 MB");
    }
}

} // namespace
