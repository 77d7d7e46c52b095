// The program's own message box: how its text is broken into lines, how the box is laid out
// around it, how its button answers the pointer, and that Japanese is drawn with real glyphs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FBoxTextLayer.h"
#include "FCodePage.h"
#include "FFreeTypeTextLayer.h"
#include "FOsMessageBox.h"
#include "FWideString.h"

namespace
{

// A terminal's measure: a wide East Asian character takes two columns, any other unit one.
std::vector<int> ColumnAdvances(const std::u16string& text)
{
    std::vector<int> advances;
    for (const char16_t unit : text) {
        const bool wide = (unit >= 0x2E80 && unit <= 0xA4CF) || (unit >= 0xFF00 && unit <= 0xFF60);
        advances.push_back(wide ? 2 : 1);
    }
    return advances;
}

std::string Joined(const std::vector<std::u16string>& lines)
{
    std::u16string all;
    for (size_t i = 0; i < lines.size(); ++i)
        all += (i ? u"|" : u"") + lines[i];
    return Utf16ToUtf8(all);
}

// The box's pixels differ somewhere inside `area`.
bool Differ(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width, const FRect& area)
{
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (a[size_t(y) * width + x] != b[size_t(y) * width + x])
                return true;
    return false;
}

} // namespace

// Lines fit: broken at spaces, after East Asian full stops, or where a run without either is
// full, never inside a surrogate pair; breaks in the text stay; nothing else is lost.
TEST(OsMessageBoxTest, TextIsBrokenIntoLinesThatFit)
{
    const struct {
        const char16_t* text;
        int columns;
        size_t maxLines;
        const char* lines;
    } cases[] = {
        {u"short text", 72, 9, "short text"},
        {u"one two three four", 9, 9, "one two|three|four"},
        {u"kept\nbreak and more", 9, 9, "kept|break and|more"},
        {u"abcdefghijkl", 5, 9, "abcde|fghij|kl"},
        {u"\u8a2d\u5b9a\u3002\u8aad\u307f\u53d6\u308a", 10, 9, "\u8a2d\u5b9a\u3002|\u8aad\u307f\u53d6\u308a"},
        {u"\u3042\u3042\u3042\u3042\u3042\u3042", 6, 9, "\u3042\u3042\u3042|\u3042\u3042\u3042"},
        // A pair that would be cut at the limit moves whole to the next line.
        {u"abc\U0001F600d", 4, 9, "abc|\U0001F600d"},
        // A character wider than the line has one of its own.
        {u"a\u3042b", 1, 9, "a|\u3042|b"},
        {u"blank\n\nline", 9, 9, "blank||line"},
        {u"one two three four", 9, 2, "one two|three"},
    };
    for (const auto& c : cases) {
        const std::u16string text(c.text);
        EXPECT_EQ(Joined(BreakOsBoxText(text, ColumnAdvances(text), c.columns, c.maxLines)), c.lines)
            << Utf16ToUtf8(text);
    }
}

// The box is as tall as its text, with the button in its lower right corner; a text of any
// length ends in "…" within a box that fits a screen.
TEST(OsMessageBoxTest, TheBoxGrowsWithItsTextWithinBounds)
{
    FBoxTextLayer layer;
    const FOsMessageBox one(FWideString("ERROR"), FWideString("Failed to init app!"), layer);
    const FOsMessageBox three(FWideString("ERROR"), FWideString("Failed to init app!\nProgram\nterminating."),
                              layer);
    std::u16string huge(200000, u'x');
    for (size_t i = 7; i < huge.size(); i += 8)
        huge[i] = u' ';
    const FOsMessageBox endless(FWideString("EXCEPTION"), FWideString(huge.c_str()), layer);
    const FOsMessageBox untitled(FWideString(""), FWideString("Only a text"), layer);

    for (const FOsMessageBox* box : {&one, &three, &endless, &untitled}) {
        ASSERT_TRUE(box->IsReady());
        EXPECT_EQ(box->GetButton().right, box->GetWidth() - 12);
        EXPECT_EQ(box->GetButton().bottom, box->GetHeight() - 12);
        // Every line fits beside the sign: the box layer draws each unit half its 13 px wide.
        for (const std::u16string& line : box->GetTextLines())
            EXPECT_LE(int(line.size()) * (13 / 2), box->GetWidth() - 56 - 12) << Utf16ToUtf8(line);
    }
    EXPECT_EQ(Joined(one.GetTitleLines()), "ERROR");
    EXPECT_EQ(Joined(three.GetTextLines()), "Failed to init app!|Program|terminating.");
    EXPECT_GT(three.GetHeight(), one.GetHeight());
    EXPECT_TRUE(untitled.GetTitleLines().empty());
    EXPECT_EQ(endless.GetTextLines().back(), u"\u2026");
    EXPECT_LT(endless.GetHeight(), 720);
}

// Only a press and a release both on the button answer it; the button lights under the
// pointer.
TEST(OsMessageBoxTest, ThePointerAnswersOnlyAPressAndReleaseOnTheButton)
{
    FBoxTextLayer layer;
    const struct {
        const char* name;
        bool downOnButton;
        bool upOnButton;
        bool answered;
    } cases[] = {
        {"press and release on the button", true, true, true},
        {"released elsewhere", true, false, false},
        {"pressed elsewhere", false, true, false},
    };
    for (const auto& c : cases) {
        FOsMessageBox box(FWideString("Turned Pictures"), FWideString("Set aside."), layer);
        const FRect b = box.GetButton();
        const int inX = (b.left + b.right) / 2, inY = (b.top + b.bottom) / 2;
        box.PointerDown(c.downOnButton ? inX : 5, c.downOnButton ? inY : 5);
        box.PointerUp(c.upOnButton ? inX : 5, c.upOnButton ? inY : 5);
        EXPECT_EQ(box.IsAnswered(), c.answered) << c.name;
    }

    FOsMessageBox box(FWideString("Turned Pictures"), FWideString("Set aside."), layer);
    std::vector<uint32_t> away, over;
    box.Draw(away);
    const FRect b = box.GetButton();
    EXPECT_TRUE(box.PointerMove(b.left + 4, b.top + 4));
    box.Draw(over);
    EXPECT_TRUE(Differ(away, over, box.GetWidth(), b));
    EXPECT_TRUE(box.PointerLeft());
    EXPECT_FALSE(box.IsAnswered());
}

// With the installed fonts, a Japanese notice draws its characters, not the boxes of a font
// that lacks them: replacing them by a character no font has changes the picture.
TEST(OsMessageBoxTest, JapaneseIsDrawnWithRealGlyphs)
{
    FFreeTypeTextLayer layer;
    const std::u16string title = u"Rawbench \u306f\u65e2\u306b\u8d77\u52d5\u3057\u3066\u3044\u307e\u3059";
    std::u16string missing = title;
    for (char16_t& unit : missing)
        if (unit >= 0x3000)
            unit = u'\uE000';
    FOsMessageBox japanese(FWideString(title.c_str()), FWideString("Rawbench"), layer);
    FOsMessageBox boxes(FWideString(missing.c_str()), FWideString("Rawbench"), layer);
    ASSERT_TRUE(japanese.IsReady());
    std::vector<uint32_t> drawn, tofu;
    japanese.Draw(drawn);
    boxes.Draw(tofu);
    ASSERT_EQ(drawn.size(), tofu.size());
    EXPECT_TRUE(Differ(drawn, tofu, japanese.GetWidth(), FRect(56, 0, japanese.GetWidth(), 40)));
}
