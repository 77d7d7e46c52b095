/*
 * Measures and draws text with the system's fonts and checks widths, heights and ink against
 * figures for DejaVu Sans. Most tests draw through Text, which gives an owning pointer, and then
 * read the pixmap's alpha to find where the ink lies. Measured widths are running totals per
 * UTF-16 unit, and a drawn pixmap is two pixels wider than the last of them. The fixture selects
 * the text layer and the locale before its tests; the font rules at the end are checked without
 * it.
 */
#include "FFreeTypeTextLayer.h"
#include "FIOsTextLayer.h"
#include "FIUiPixmap.h"
#include "FOsFont.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace
{

constexpr char16_t kDejaVu[] = u"DejaVu Sans";

// Pixmaps go back through ReleaseUiPixmap, not delete, also when an assertion leaves the test
// early.
struct PixmapDeleter {
    void operator()(FIUiPixmap* p) const { ReleaseUiPixmap(p); }
};
using Pixmap = std::unique_ptr<FIUiPixmap, PixmapDeleter>;

// Draws in opaque black and gives null on failure. If widths is passed, it needs room for one
// entry per UTF-16 unit of the text.
Pixmap Text(const char16_t* text, const char16_t* face, int height, bool bold = false, bool underline = false,
            int* widths = nullptr)
{
    return Pixmap(CreateTextUiPixmap(text, face, height, bold, false, underline, FUiColor(0, 0, 0, 255),
                                     widths, false));
}

// Counts pixels with any ink from fromRow to the bottom; a faint edge pixel counts as much as a
// solid one.
int CoveredPixels(FIUiPixmap& p, int fromRow = 0)
{
    int n = 0;
    for (int y = fromRow; y < p.GetHeight(); ++y) {
        for (int x = 0; x < p.GetWidth(); ++x)
            n += p.GetAlpha(x, y) > 0 ? 1 : 0;
    }
    return n;
}

class TextLayer : public testing::Test
{
protected:
    // The locale is set again before each test of the fixture because the environment belongs to
    // the whole process, and the last test in here leaves another one behind.
    void SetUp() override
    {
        SelectOsTextLayer(FOsTextLayerKind::kSystemFonts);
        // The character-set rules look at the locale; these tests want a non-Japanese one.
        setenv("LC_ALL", "C.UTF-8", 1);
    }
};

TEST_F(TextLayer, PinnedFontHasStableMetrics)
{
    FFreeTypeTextLayer layer;
    const FOsFont font = ResolveOsFont(kDejaVu, 16, false, false, false, false);
    const std::string file = layer.GetFontFileFor(font, U'H');
    // The exact figures below hold for this font alone, so the test stops here if another one was
    // found.
    ASSERT_NE(file.find("DejaVuSans.ttf"), std::string::npos)
        << "the set-up script installs DejaVu Sans; got " << file;

    int line = 0;
    int average = 0;
    ASSERT_TRUE(MeasureUiText(kDejaVu, 16, false, false, false, &line, &average));
    EXPECT_EQ(line, 16); // a cell height
    EXPECT_EQ(average, 7);
    int widths[11] = {};
    ASSERT_TRUE(MeasureUiTextExtents(u"Hello world", kDejaVu, 16, false, false, false, widths));
    // Each entry is the right end of its letter: H ends at 10 and e at 18, so e is 8 wide.
    const int expected[11] = {10, 18, 22, 26, 34, 38, 49, 57, 63, 67, 76};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(widths[i], expected[i]) << i;

    int drawnWidths[11] = {};
    Pixmap text = Text(u"Hello world", kDejaVu, 16, false, false, drawnWidths);
    ASSERT_TRUE(text);
    // The total of 76 plus one empty column on either side, which is why columns 0 and 77 must
    // have no ink.
    EXPECT_EQ(text->GetWidth(), 78);
    EXPECT_EQ(text->GetHeight(), 16);
    EXPECT_EQ(drawnWidths[10], 76);
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(text->GetAlpha(0, y), 0) << y;
        EXPECT_EQ(text->GetAlpha(77, y), 0) << y;
    }
    // The left stem of the H: about one pixel of ink per row over the cap height.
    int stemRows = 0;
    // The stem may be spread over two columns by smoothing, so their alphas are added: 120 and 100
    // count as a stem row though neither reaches 200 alone.
    for (int y = 0; y < 16; ++y)
        stemRows += text->GetAlpha(2, y) + text->GetAlpha(3, y) >= 200 ? 1 : 0;
    EXPECT_GE(stemRows, 9);
}

// At the menus' size the accents of É and Ö rise above the line: they still show above the
// letter, with about as much ink as on the small letter, whose accent lies inside the line.
TEST_F(TextLayer, CapitalAccentsShowAboveTheLetter)
{
    // Ink of the rows above the first row `plain` inks.
    const auto accentInk = [](const char16_t* accented, const char16_t* plain) {
        Pixmap a = Text(accented, kDejaVu, 14);
        Pixmap b = Text(plain, kDejaVu, 14);
        int top = 0;
        // The count from row top down equals the full count until an inked row is left out, so top
        // stops one past the first inked row. With first ink in row 4 it stops at 5, and the sum
        // below takes rows 0 to 3.
        while (top < b->GetHeight() && CoveredPixels(*b, top) == CoveredPixels(*b, 0))
            ++top;
        int ink = 0;
        for (int y = 0; y + 1 < top; ++y)
            for (int x = 0; x < a->GetWidth(); ++x)
                ink += a->GetAlpha(x, y);
        return ink;
    };
    struct Case {
        const char16_t* capital;
        const char16_t* plainCapital;
        const char16_t* small;
        const char16_t* plainSmall;
    };
    for (const Case& c : {Case{u"É", u"E", u"é", u"e"}, Case{u"Ö", u"O", u"ö", u"o"}}) {
        const int inLine = accentInk(c.small, c.plainSmall);
        // Without ink here the comparison below would hold for any capital, even one with no
        // accent.
        ASSERT_GT(inLine, 0);
        EXPECT_GE(accentInk(c.capital, c.plainCapital), inLine * 2 / 3)
            << "the accent of a capital is cut away";
    }
}

TEST_F(TextLayer, MissingGlyphsComeFromFallbackFonts)
{
    FFreeTypeTextLayer layer;
    const FOsFont font = ResolveOsFont(kDejaVu, 16, false, false, false, false);
    // DejaVu Sans is asked for, but the file named for these characters must be another font's.
    for (char32_t c : {U'日', U'語', U'한'}) {
        const std::string file = layer.GetFontFileFor(font, c);
        EXPECT_FALSE(file.empty());
        EXPECT_EQ(file.find("DejaVu"), std::string::npos)
            << "no CJK fallback font for U+" << std::hex << uint32_t(c);
    }
    for (const char16_t* text : {u"日本語", u"한국어"}) {
        int widths[3] = {};
        Pixmap p = Text(text, kDejaVu, 16, false, false, widths);
        ASSERT_TRUE(p);
        // A glyph of these scripts is about as wide as it is high, so more than half the 16 pixel
        // height is expected.
        EXPECT_GT(widths[0], 8);
        EXPECT_EQ(p->GetWidth(), widths[2] + 2);
        // Each of the three glyphs has ink in its own cell.
        int previous = 0;
        for (int i = 0; i < 3; ++i) {
            int ink = 0;
            for (int y = 0; y < 16; ++y) {
                // The glyph's cell runs from the previous running width to its own, moved right by
                // one for the empty left column.
                for (int x = 1 + previous; x < 1 + widths[i]; ++x)
                    ink += p->GetAlpha(x, y) > 0 ? 1 : 0;
            }
            EXPECT_GT(ink, 20) << "glyph " << i;
            previous = widths[i];
        }
    }
}

TEST_F(TextLayer, PrefixWidthsHaveOneEntryPerUnit)
{
    // A character outside the basic plane takes two units; the lead unit alone adds nothing.
    const char16_t text[] = u"a\U0001D400b";
    int widths[4] = {};
    ASSERT_TRUE(MeasureUiTextExtents(text, kDejaVu, 20, false, false, false, widths));
    // The units are a, the lead, the trail and b: entry 1 repeats entry 0, and the character's
    // width appears at entry 2.
    EXPECT_EQ(widths[1], widths[0]);
    EXPECT_GT(widths[2], widths[1]);
    EXPECT_GT(widths[3], widths[2]);
    int drawn[4] = {};
    Pixmap p = Text(text, kDejaVu, 20, false, false, drawn);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetWidth(), widths[3] + 2);
    // Drawing must report the same widths as measuring, or callers that lay out by one and draw by
    // the other would drift apart.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(drawn[i], widths[i]);
}

TEST_F(TextLayer, StylesChangeTheGlyphs)
{
    Pixmap regular = Text(u"Wide", kDejaVu, 20);
    Pixmap bold = Text(u"Wide", kDejaVu, 20, true);
    Pixmap underlined = Text(u"Wide", kDejaVu, 20, false, true);
    ASSERT_TRUE(regular && bold && underlined);
    EXPECT_GT(bold->GetWidth(), regular->GetWidth());
    EXPECT_GT(CoveredPixels(*bold), CoveredPixels(*regular));
    // The underline lies below the baseline, where "Wide" has no ink.
    EXPECT_EQ(underlined->GetWidth(), regular->GetWidth());
    // Counting starts at row 16 of 20. The line must add more than half the text's width in
    // pixels, which stray ink below the baseline would not reach.
    EXPECT_GT(CoveredPixels(*underlined, 16), CoveredPixels(*regular, 16) + regular->GetWidth() / 2);
}

TEST_F(TextLayer, UnknownFacesAndBadSizes)
{
    // An unknown face falls back to the default font; a height that is not positive fails.
    Pixmap fallback = Text(u"Text", u"No Such Face 123", 16);
    ASSERT_TRUE(fallback);
    EXPECT_GT(CoveredPixels(*fallback), 0);
    // A height of zero, a huge height and an overlong line all give null instead of a pixmap.
    EXPECT_FALSE(Text(u"Text", kDejaVu, 0));
    EXPECT_FALSE(Text(u"Text", kDejaVu, 100000));
    EXPECT_FALSE(Text(std::u16string(3000, u'W').c_str(), kDejaVu, 16));
    EXPECT_FALSE(MeasureUiText(kDejaVu, -3, false, false, false, nullptr, nullptr));
}

TEST_F(TextLayer, ChineseFaceRenders)
{
    Pixmap p = Text(u"中文", u"chinese", 16);
    ASSERT_TRUE(p);
    // The special face name raises the height: 16 asked for gives 19, as in the table of
    // CharacterSetRules.
    EXPECT_EQ(p->GetHeight(), 19);
    EXPECT_GT(CoveredPixels(*p), 40);
}

TEST(OsFont, CharacterSetRules)
{
    struct Case {
        const char16_t* face;
        bool bold;
        bool japanese;
        FOsFont expected;
    };
    // The Chinese face is matched by its whole name in either case, so "Chinese Sans" stays an
    // ordinary face. It wins over the Japanese flag, and bold shows in its size, 21 against 19,
    // while the weight stays 400. For other faces bold gives weight 700 and the Japanese flag sets
    // the language.
    const Case cases[] = {
        {u"Chinese", true, true, {"", "zh-tw", 21, 400, false, false}},
        {u"CHINESE", false, false, {"", "zh-tw", 19, 400, false, false}},
        {u"DejaVu Sans", true, true, {"DejaVu Sans", "ja", 16, 700, false, false}},
        {u"DejaVu Sans", true, false, {"DejaVu Sans", "", 16, 700, false, false}},
        {u"Chinese Sans", false, false, {"Chinese Sans", "", 16, 400, false, false}},
    };
    for (const Case& c : cases) {
        const FOsFont f = ResolveOsFont(c.face, 16, c.bold, false, false, c.japanese);
        EXPECT_EQ(f, c.expected) << std::u16string(c.face).size() << " " << c.japanese;
    }
    EXPECT_EQ(CreateOsFont(nullptr, 16, false, false, false), nullptr);

    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_TRUE(IsOsJapaneseSystem());
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_FALSE(IsOsJapaneseSystem());
}

} // namespace
