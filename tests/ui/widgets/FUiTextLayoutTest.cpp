/*
 * Checks text layout with a measure that needs no font, so expected widths and lines can be worked
 * out by hand. BoxMeasure supplies the widths, Fit turns a number of units into the pixels that
 * just hold them, and LinesOf turns line records back into strings. LayoutLines lays a source out
 * in one go and again in steps, and the line breaking tests compare what it returns. The other
 * tests call the boundary, ellipsis, clipboard and number functions directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "FUiTextLayout.h"

namespace
{

// The box font at 14 pixels: every unit 7 pixels, so n units take 7 n + 2 rendered.
bool BoxMeasure(const char16_t*, int length, int* widths)
{
    // The widths are running totals: three units give 7, 14 and 21. The 2 extra pixels of a
    // rendered text are not in them; Fit adds those.
    for (int i = 0; i < length; ++i)
        widths[i] = 7 * (i + 1);
    return true;
}

// The least width that holds the units: Fit(3) is 23, while 22 holds only two. A negative count
// gives a negative width, Fit(-5) being -33.
int Fit(int units)
{
    return 7 * units + 2;
}

std::vector<std::u16string> LinesOf(const char16_t* text, const std::vector<FUiTextLine>& lines)
{
    // Starts count from the text passed in, so it must be the one the lines were made from. A line
    // of length 0 becomes one blank, which is how the expected lists write an empty line.
    std::vector<std::u16string> out;
    for (const FUiTextLine& line : lines)
        out.push_back(line.length == 0 ? u" " : std::u16string(text + line.start, size_t(line.length)));
    return out;
}

// Reads the result's own text, because the layout drops and replaces characters and the starts
// need not match the source.
std::vector<std::u16string> LinesOf(const FUiLineBreakResult& result)
{
    return LinesOf(result.text.GetBuffer(), result.lines);
}

std::vector<std::u16string> LinesOf(const FUiLineBreaking& breaking)
{
    return LinesOf(breaking.GetText(), breaking.GetLines());
}

// The lines of the whole text at once; laid out a line at a time, and a few at a time, the
// text must give the same.
std::vector<std::u16string> LayoutLines(const std::u16string& source, int width, bool eastAsian = false)
{
    const FUiLineBreakResult result =
        BreakTextLines(FWideString(source.c_str()), width, eastAsian, 7, BoxMeasure);
    const std::vector<std::u16string> lines = LinesOf(result);
    for (size_t step : {size_t(1), size_t(3)}) {
        FUiLineBreaking breaking(FWideString(source.c_str()), width, eastAsian, 7, BoxMeasure);
        size_t before = 0;
        // Continue returns true once the layout is over, so the body sees only unfinished steps,
        // and each must have added exactly step lines. The last step goes unchecked because it may
        // run short: four lines in steps of 3 can end with one.
        while (!breaking.Continue(step)) {
            EXPECT_EQ(breaking.GetLines().size(), before + step) << "a step makes its lines, no fewer";
            before = breaking.GetLines().size();
        }
        EXPECT_EQ(LinesOf(breaking), lines) << "in steps of " << step;
        EXPECT_EQ(breaking.GetTextLength(), result.text.GetLength());
    }
    return lines;
}

using L = std::vector<std::u16string>;

TEST(TextLayoutTest, BoundariesNeverSplitASurrogatePair)
{
    // Four units: a at 0, the pair at 1 and 2, b at 3. Index 2 lies inside the pair, so it moves
    // to 1 or 3, and positions past the ends clamp to 4 and 0.
    const std::u16string t = u"a\U00020BB7b";
    const char16_t* p = t.c_str();
    const int n = int(t.size());
    EXPECT_FALSE(IsUnitBoundary(p, n, 2));
    EXPECT_EQ(NextCharBoundary(p, n, 1), 3);
    EXPECT_EQ(PrevCharBoundary(p, n, 3), 1);
    EXPECT_EQ(FloorCharBoundary(p, n, 2), 1);
    EXPECT_EQ(NextCharBoundary(p, n, 99), 4);
    EXPECT_EQ(PrevCharBoundary(p, n, -3), 0);
}

TEST(TextLayoutTest, EllipsisKeepsTheLongestPrefixThatFits)
{
    const FWideString text("abcdefghijklmnopqrstuvwxyzab"); // 28 units, 198 pixels
    // 60 pixels hold 8 units (58), and the dots take three of them, which leaves five letters.
    // Where neither the text nor the dots fit, ## is shown.
    EXPECT_EQ(FitTextToWidth(text, false, 60, BoxMeasure), "abcde...");
    EXPECT_EQ(FitTextToWidth(text, false, 198, BoxMeasure), text);
    EXPECT_EQ(FitTextToWidth(FWideString("a"), false, 8, BoxMeasure), "##");
    EXPECT_EQ(FitTextToWidth(FWideString("abcd"), false, Fit(3), BoxMeasure), "...");
    EXPECT_EQ(FitTextToWidth(FWideString(""), false, 0, BoxMeasure), "");
    // The last character dropped is a whole pair.
    const FWideString pairs(u"\U00020BB7\U00020BB7\U00020BB7");
    // Five units leave two beside the dots, one whole pair; four leave half a pair, so no
    // character is kept.
    EXPECT_EQ(std::u16string(FitTextToWidth(pairs, false, Fit(5), BoxMeasure).GetBuffer()), u"\U00020BB7...");
    EXPECT_EQ(std::u16string(FitTextToWidth(pairs, false, Fit(4), BoxMeasure).GetBuffer()), u"...");
    // A text far wider than any pixmap is shortened by arithmetic alone.
    const FWideString huge(std::u16string(500000, u'x').c_str());
    EXPECT_EQ(FitTextToWidth(huge, false, Fit(5), BoxMeasure), "xx...");
}

TEST(TextLayoutTest, PathsLoseLeadingFoldersFirst)
{
    struct Case {
        const char* path;
        int units;
        const char* shown;
    };
    // The full D: path has 17 units, the form without its folders 15, the form without its file
    // name 7, and below that only ## is left. The slash path loses one folder at a time, needing
    // 16, 15, 12, 10 and then 5 units. A text without a separator gets the backslash form.
    const Case kCases[] = {
        {"D:\\a\\b\\c\\file.q7f", 17, "D:\\a\\b\\c\\file.q7f"},
        {"D:\\a\\b\\c\\file.q7f", 16, "D:\\...\\file.q7f"},
        {"D:\\a\\b\\c\\file.q7f", 15, "D:\\...\\file.q7f"},
        {"D:\\a\\b\\c\\file.q7f", 14, "D:\\...\\"},
        {"D:\\a\\b\\c\\file.q7f", 7, "D:\\...\\"},
        {"D:\\a\\b\\c\\file.q7f", 6, "##"},
        {"/home/me/a/b.q7f", 15, "/.../me/a/b.q7f"},
        {"/home/me/a/b.q7f", 12, "/.../a/b.q7f"},
        {"/home/me/a/b.q7f", 11, "/.../b.q7f"},
        {"/home/me/a/b.q7f", 9, "/.../"},
        {"/home/me/a/b.q7f", 4, "##"},
        {"/home/me:2020/b.q7f", 13, "/.../b.q7f"},
        {"noseparator.q7f", 5, "\\...\\"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(FitTextToWidth(FWideString(c.path), true, Fit(c.units), BoxMeasure), c.shown)
            << c.path << " in " << c.units;
    EXPECT_EQ(PathSeparatorOf(FWideString("a:b")), u':');
    EXPECT_EQ(PathSeparatorOf(FWideString("a:b/c")), u'/');
}

TEST(TextLayoutTest, LinesBreakAtBlanksAndCutLongWords)
{
    struct Case {
        std::u16string source;
        int units;
        L lines;
    };
    // BR leaves an empty line behind it while LF only ends the line, and a line of nothing but
    // blanks between two LF is dropped. A line break in the source counts as one blank and a tab
    // as nothing. However narrow the width, a line takes at least one whole character, so a pair
    // stays together even at Fit(0).
    const Case kCases[] = {
        {u"hello world foo", 10, {u"hello", u"world foo"}},
        {u"abcdefghijklmnopqrstuvwxy", 10, {u"abcdefghij", u"klmnopqrst", u"uvwxy"}},
        {u"ab cdefghijklmnop", 10, {u"ab", u"cdefghijkl", u"mnop"}},
        {u"one<BR>two", 10, {u"one", u" ", u"two"}},
        {u"one<LF>two", 10, {u"one", u"two"}},
        {u"a<BR><BR>b", 10, {u"a", u" ", u" ", u"b"}},
        {u"a<LF>     <LF>b", 10, {u"a", u"b"}},
        {u"      ", 10, {}},
        {u"a\nb\r\nc\td", 10, {u"a b cd"}},
        {u"  lead", 10, {u"lead"}},
        {u"abc", -5, {u"a", u"b", u"c"}},
        {u"ab\U00020BB7\U00020BB7\U00020BB7", 5, {u"ab\U00020BB7", u"\U00020BB7\U00020BB7"}},
        {u"\U00020BB7", 0, {u"\U00020BB7"}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(LayoutLines(c.source, Fit(c.units)), c.lines)
            << std::string(c.source.begin(), c.source.end());
}

TEST(TextLayoutTest, EastAsianTextBreaksAnywhereButNotBeforeClosingMarks)
{
    struct Case {
        std::u16string source;
        int units;
        L lines;
    };
    // Five units would end the first line before the mark, so the character ahead of the mark
    // moves down with it and the first line keeps four. A source line break vanishes between two
    // East Asian characters but stays a blank between Latin letters.
    const Case kCases[] = {
        {u"あいうえおかきくけ", 5, {u"あいうえお", u"かきくけ"}},
        {u"あいうえお。かき", 5, {u"あいうえ", u"お。かき"}},
        {u"あいうえお、かき", 5, {u"あいうえ", u"お、かき"}},
        {u"あいうえおーかき", 5, {u"あいうえ", u"おーかき"}},
        {u"日\n本", 5, {u"日本"}},
        {u"ab\ncd", 5, {u"ab cd"}},
        {u"abcあいう", 4, {u"abcあ", u"いう"}},
        // A mark that cannot move its line's only character stays where it is.
        {u"あ。", 1, {u"あ", u"。"}},
    };
    for (const Case& c : kCases) {
        const L lines = LayoutLines(c.source, Fit(c.units), true);
        EXPECT_EQ(lines, c.lines) << c.units;
        // A line may start with the full stop only when the line before has a single character,
        // which could not be moved.
        for (size_t i = 1; i < lines.size(); ++i) {
            if (lines[i - 1].size() > 1) {
                EXPECT_NE(lines[i][0], u'\u3002');
            }
        }
    }
}

TEST(TextLayoutTest, LongTextsLoseNothingAndFailuresStopCleanly)
{
    std::u16string source;
    for (int i = 0; i < 100000; ++i)
        source += u"word" + std::u16string(i % 3 == 0 ? u"\n" : u" ");
    // Two words and their blank take 9 of the 10 units and a third would need 14, so 100000 words
    // make 50000 lines.
    const L lines = LayoutLines(source, Fit(10));
    size_t letters = 0;
    for (const std::u16string& line : lines) {
        EXPECT_LE(line.size(), 10u);
        for (char16_t c : line)
            letters += c != u' ';
    }
    EXPECT_EQ(letters, 400000u);
    EXPECT_EQ(lines.size(), 50000u);

    const FUiLineBreakResult failed = BreakTextLines(FWideString("some text"), 100, false, 7,
                                                     [](const char16_t*, int, int*) { return false; });
    EXPECT_FALSE(failed.complete);
    EXPECT_TRUE(failed.lines.empty());
    // A measure that fails halfway ends a layout in steps too, with the lines made so far.
    int measured = 0;
    FUiLineBreaking breaking(FWideString("one<LF>two<LF>three<LF>four"), 100, false, 7,
                             [&](const char16_t* text, int length, int* widths) {
                                 // Two calls succeed and the third fails. Continue still returns
                                 // true, since nothing more will come; only IsComplete tells a
                                 // failed layout from a finished one.
                                 return ++measured <= 2 && BoxMeasure(text, length, widths);
                             });
    EXPECT_TRUE(breaking.Continue(10));
    EXPECT_TRUE(breaking.IsDone());
    EXPECT_FALSE(breaking.IsComplete());
    EXPECT_EQ(LinesOf(breaking), (L{u"one", u"two"}));
}

TEST(TextLayoutTest, ClipboardFormJoinsLinesAndSpellsOutTags)
{
    struct Case {
        const char* source;
        const char* plain;
    };
    // Blanks around a line break merge into one, leading blanks and breaks go, and a text that is
    // not empty ends with CR LF.
    const Case kCases[] = {
        {"a\nb", "a b\r\n"},      {"a \r\nb", "a b\r\n"}, {"  x<BR>  y", "x\r\n\r\ny\r\n"},
        {"x<LF>y", "x\r\ny\r\n"}, {"\n\nx", "x\r\n"},     {"", ""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(PlainTextForClipboard(FWideString(c.source)), c.plain) << c.source;
    std::u16string lines;
    for (int i = 0; i < 200000; ++i)
        lines += u"  line\r\n";
    // Each line gives four letters and a joining blank, except that the last blank is replaced by
    // CR LF: 1000001 units.
    EXPECT_EQ(PlainTextForClipboard(FWideString(lines.c_str())).GetLength(), 200000 * 5 - 1 + 2);
}

TEST(TextLayoutTest, DecimalsSaturateAndComparisonsMatchCase)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading blanks and one sign are accepted, and reading stops at the first other character, so
    // no digits means 0. 2147483648 is one past INT_MAX and is clamped, while -2147483648 is
    // INT_MIN itself.
    const Case kCases[] = {
        {"  42abc", 42},
        {"-5", -5},
        {"+7", 7},
        {"", 0},
        {"x1", 0},
        {"-", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(ParseDecimalSaturated(FWideString(c.text)), c.value) << c.text;
    EXPECT_TRUE(WideTextEquals(FWideString("abc"), FWideString("abc")));
    EXPECT_FALSE(WideTextEquals(FWideString("abc"), FWideString("ABC")));
    EXPECT_FALSE(WideTextEquals(FWideString("abc"), FWideString("abcd")));
}

} // namespace
