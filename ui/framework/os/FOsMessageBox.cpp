/*
 * Lays out and paints a notice box with an information sign, a title, a text and one button, and
 * follows the pointer over that button. The constructor cleans the texts, picks a face, breaks
 * them into lines and lets priLayOut place them once. The placed lines point into m_titleLines,
 * m_textLines and m_buttonLabel, so these must not change afterwards. The pointer methods change
 * only the hover and pressed flags and return whether to draw again; Draw then paints the whole
 * picture from that state.
 */
#include "FOsMessageBox.h"

#include <algorithm>

#include "FCodePage.h"
#include "FWideString.h"

namespace
{

// The measures and colours of the script's notices, so that this box looks like them.
constexpr int kBoxWidth = 460;
constexpr int kMargin = 12;
constexpr int kSignSize = 32;
// Text starts at 12 + 32 + 12 = 56, right of the sign, which leaves 460 - 56 - 12 = 392 pixels for
// a line.
constexpr int kTextLeft = kMargin + kSignSize + kMargin;
constexpr int kTextWidth = kBoxWidth - kTextLeft - kMargin;
constexpr int kTitleGap = 6;
constexpr int kLeading = 2;
constexpr int kButtonGap = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kTitleHeight = 14; // the script's "Body"
constexpr int kTextHeight = 12;  // the script's "Small"
constexpr size_t kMaxTitleLines = 3;
constexpr size_t kMaxTextLines = 30;
// More than the lines above can show; an exception's message may be of any length.
constexpr size_t kMaxTextUnits = 16384;

// These carry no alpha: BlendInto makes each pixel opaque, and Draw adds it to the background
// itself.
constexpr uint32_t kBackground = 0x222222;
constexpr uint32_t kTitleColour = 0xE6E6E6;
constexpr uint32_t kBoxTextColour = 0xA8A8A8;
constexpr uint32_t kSignColour = 0x3D8FD6;
constexpr uint32_t kButtonEdge = 0x141414;
constexpr uint32_t kButtonFace = 0x2F6FA8;
constexpr uint32_t kButtonHover = 0x3A7CB8;
constexpr uint32_t kButtonPressed = 0x285E8F;

// UTF-16 writes a character above U+FFFF as a lead and a trail unit; the code below must not part
// the two.
bool IsLead(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsTrail(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Kana and their punctuation, the common ideographs and the full-width forms. The ideographs are
// shared with Chinese, so such a text counts as well.
bool IsJapaneseUnit(char16_t unit)
{
    return (unit >= 0x3000 && unit <= 0x30FF) || (unit >= 0x4E00 && unit <= 0x9FFF) ||
           (unit >= 0xFF00 && unit <= 0xFFEF);
}

// What a line can show: lone surrogates as U+FFFD, tabs and other controls as spaces.
std::u16string Printable(const FWideString& text, size_t limit, bool& cut)
{
    const FWideString shown = ShownText(text);
    std::u16string out;
    // Tells the caller that text is missing, so that FitLines can show it even when the rest fits.
    cut = static_cast<size_t>(shown.GetLength()) > limit;
    const size_t length = std::min(static_cast<size_t>(shown.GetLength()), limit);
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = shown.GetBuffer()[i];
        // Dropped, so that "\r\n" makes one line break and not a break with a space before it.
        if (unit == u'\r')
            continue;
        out += unit < 0x20 && unit != u'\n' ? u' ' : unit;
    }
    // A pair cut in two by the limit would show as a box.
    if (!out.empty() && IsLead(out.back()))
        out.pop_back();
    return out;
}

// Turns the layer's cumulative widths into one per unit: 7, 15, 20 become 7, 8, 5. `ok` can only
// go from true to false, so one flag serves several calls; after a failure the layer is not asked
// again and the widths stay 0.
std::vector<int> Advances(FIOsTextLayer& layer, const FOsFont& font, const std::u16string& text, bool& ok)
{
    std::vector<int> advances(text.size(), 0);
    if (text.empty())
        return advances;
    std::vector<int> prefix(text.size(), 0);
    ok = ok && layer.GetPrefixWidths(font, text.data(), static_cast<int>(text.size()), prefix.data());
    for (size_t i = 0; ok && i < text.size(); ++i)
        advances[i] = prefix[i] - (i > 0 ? prefix[i - 1] : 0);
    return advances;
}

// Lines that fit, the last one "…" when more would follow.
std::vector<std::u16string> FitLines(const std::u16string& text, const std::vector<int>& advances,
                                     size_t maxLines, bool cut)
{
    // Asks for one line more than may be shown, which tells a text that just fits from one that
    // goes on. A title that needs five lines comes back as four, is cut to three, and its third
    // line is replaced by the ellipsis as a whole.
    std::vector<std::u16string> lines = BreakOsBoxText(text, advances, kTextWidth, maxLines + 1);
    if (lines.size() > maxLines || cut) {
        lines.resize(std::min(lines.size(), maxLines));
        if (lines.empty())
            lines.emplace_back();
        lines.back().assign(1, u'\u2026');
    }
    return lines;
}

void BlendInto(uint32_t& pixel, uint32_t colour, int alpha)
{
    if (alpha <= 0)
        return;
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        const int from = static_cast<int>((pixel >> shift) & 0xFF);
        const int to = static_cast<int>((colour >> shift) & 0xFF);
        out |= static_cast<uint32_t>(from + ((to - from) * alpha + 127) / 255) << shift;
    }
    pixel = out;
}

// How much of pixel (x, y) a shape covers, from 4 x 4 samples: edges without jags.
template <class Inside>
int Coverage(int x, int y, const Inside& inside)
{
    // The samples sit in the middle of their cells, at 0.125, 0.375, 0.625 and 0.875. All 16
    // inside give 255, eight give 127.
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1 : 0;
    return hits * 255 / 16;
}

bool InRoundedRect(double x, double y, double left, double top, double right, double bottom, double radius)
{
    // How far the point lies beyond the inner rectangle that holds the corner centres; 0 along the
    // straight sides, so the circle test matters only in the corners. With radius 3, a point 0.5
    // from both edges has 2.5 each way, and 12.5 > 9 puts it outside.
    const double dx = std::max({left + radius - x, 0.0, x - (right - radius)});
    const double dy = std::max({top + radius - y, 0.0, y - (bottom - radius)});
    return x >= left && x <= right && y >= top && y <= bottom && dx * dx + dy * dy <= radius * radius;
}

// Blends a shape, given as a test on points, into the pixels of `area`. There is no clipping: the
// area must lie inside the image.
template <class Inside>
void Fill(std::vector<uint32_t>& pixels, int width, const FRect& area, uint32_t colour, const Inside& inside)
{
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            BlendInto(pixels[static_cast<size_t>(y) * width + x], colour, Coverage(x, y, inside));
}

} // namespace

// Fills each line as far as it goes, then cuts at the last good place. With advances of 10 and a
// width of 50, "abc defg" overflows at "e", goes back to the space and gives "abc" and "defg". It
// stops at maxLines, and the rest of the text is left out.
std::vector<std::u16string> BreakOsBoxText(const std::u16string& text, const std::vector<int>& advances,
                                           int maxWidth, size_t maxLines)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    int width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lines.size() >= maxLines)
            return lines;
        // A newline ends the line even when it is empty, so blank lines are kept.
        if (text[i] == u'\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
            width = 0;
            continue;
        }
        width += i < advances.size() ? advances[i] : 0;
        // The first character of a line is accepted even if it is too wide, a surrogate pair as a
        // whole. Without that, no line could take it and the cut would make no progress.
        if (width <= maxWidth || i == start || (IsTrail(text[i]) && i == start + 1))
            continue;
        // Unit i runs past the end: the line ends at its last place to break.
        size_t cut = 0;
        bool dropped = false;
        // Searches backwards for a space, which is dropped, or for the place after an ideographic
        // full stop or comma, which stays on the line. Stopping above `start` keeps the cut from
        // making an empty line.
        for (size_t j = i; j > start && cut == 0; --j) {
            if (text[j] == u' ') {
                cut = j;
                dropped = true;
            } else if (text[j - 1] == u'\u3002' || text[j - 1] == u'\u3001') {
                cut = j;
            }
        }
        // No place to break: the line is cut before unit i, or before its pair when i is a trail.
        if (cut == 0)
            cut = IsTrail(text[i]) && IsLead(text[i - 1]) ? i - 1 : i;
        lines.push_back(text.substr(start, cut - start));
        start = cut + (dropped ? 1 : 0);
        // What was carried over to the new line is measured again, up to and including unit i. If
        // unit i was the dropped space, the loop does not run and the width is 0.
        width = 0;
        for (size_t j = start; j <= i; ++j)
            width += j < advances.size() ? advances[j] : 0;
    }
    if (lines.size() < maxLines)
        lines.push_back(text.substr(start));
    return lines;
}

FOsMessageBox::FOsMessageBox(const FWideString& title, const FWideString& text, FIOsTextLayer& layer)
    : m_layer(layer), m_buttonLabel(u"OK")
{
    bool titleCut = false, textCut = false;
    const std::u16string shownTitle = Printable(title, kMaxTextUnits, titleCut);
    const std::u16string shownText = Printable(text, kMaxTextUnits, textCut);
    // Japanese as the script writes it, in its Japanese face; other texts in its Latin one.
    const bool japanese = std::any_of(shownTitle.begin(), shownTitle.end(), IsJapaneseUnit) ||
                          std::any_of(shownText.begin(), shownText.end(), IsJapaneseUnit);
    const char16_t* face = japanese ? u"WenQuanYi Micro Hei" : u"DejaVu Sans";
    m_titleFont = ResolveOsFont(face, kTitleHeight, false, false, false, japanese);
    m_textFont = ResolveOsFont(face, kTextHeight, false, false, false, japanese);
    // The button shares the title's font, which is why priLayOut centres its label by the title's
    // height.
    m_buttonFont = m_titleFont;

    bool ok = true;
    const std::vector<int> titleAdvances = Advances(layer, m_titleFont, shownTitle, ok);
    const std::vector<int> textAdvances = Advances(layer, m_textFont, shownText, ok);
    // An empty text gets no lines at all, where BreakOsBoxText would return one empty line;
    // priLayOut leaves out the gap on that ground.
    if (!shownTitle.empty())
        m_titleLines = FitLines(shownTitle, titleAdvances, kMaxTitleLines, titleCut);
    if (!shownText.empty())
        m_textLines = FitLines(shownText, textAdvances, kMaxTextLines, textCut);
    m_bReady = ok;
    priLayOut();
}

// Places the lines from top to bottom, then the button, and derives the box's height from them. It
// appends to m_lines, so it may run only once, after the lines and fonts are set.
void FOsMessageBox::priLayOut()
{
    int titleHeight = 0, textHeight = 0, average = 0;
    m_bReady = m_bReady && m_layer.GetMetrics(m_titleFont, titleHeight, average) &&
               m_layer.GetMetrics(m_textFont, textHeight, average);
    int y = kMargin;
    for (const std::u16string& line : m_titleLines) {
        m_lines.push_back({&line, &m_titleFont, kTitleColour, kTextLeft, y});
        y += titleHeight + kLeading;
    }
    // Replaces the leading after the last title line by the wider gap, so 6 pixels lie between
    // title and text and not 8.
    if (!m_titleLines.empty() && !m_textLines.empty())
        y += kTitleGap - kLeading;
    for (const std::u16string& line : m_textLines) {
        m_lines.push_back({&line, &m_textFont, kBoxTextColour, kTextLeft, y});
        y += textHeight + kLeading;
    }
    // The button goes below the text or the sign, whichever reaches lower. Without any text this
    // is 44 + 16 = 60, and the box is 60 + 24 + 12 = 96 high.
    const int top = std::max(y, kMargin + kSignSize) + kButtonGap;
    m_button = FRect(kBoxWidth - kMargin - kButtonWidth, top, kBoxWidth - kMargin, top + kButtonHeight);
    m_iWidth = kBoxWidth;
    m_iHeight = m_button.bottom + kMargin;

    std::vector<int> prefix(m_buttonLabel.size(), 0);
    int labelWidth = 0;
    if (m_layer.GetPrefixWidths(m_buttonFont, m_buttonLabel.data(), static_cast<int>(m_buttonLabel.size()),
                                prefix.data()))
        labelWidth = prefix.back();
    m_lines.push_back({&m_buttonLabel, &m_buttonFont, kTitleColour,
                       m_button.left + (kButtonWidth - labelWidth) / 2,
                       m_button.top + (kButtonHeight - titleHeight) / 2});
}

bool FOsMessageBox::priOverButton(int x, int y) const
{
    return x >= m_button.left && x < m_button.right && y >= m_button.top && y < m_button.bottom;
}

// True only when the pointer came onto the button or left it, so other moves need no redraw.
bool FOsMessageBox::PointerMove(int x, int y)
{
    const bool over = priOverButton(x, y);
    if (over == m_bHover)
        return false;
    m_bHover = over;
    return true;
}

bool FOsMessageBox::PointerDown(int x, int y)
{
    // Updates the hover first, since a press may come at a place no move was told of.
    const bool moved = PointerMove(x, y);
    if (!m_bHover)
        return moved;
    m_bPressed = true;
    return true;
}

bool FOsMessageBox::PointerUp(int x, int y)
{
    const bool moved = PointerMove(x, y);
    if (!m_bPressed)
        return moved;
    // A click counts only when it began and ends on the button; let go elsewhere, it just ends the
    // press.
    m_bPressed = false;
    if (m_bHover)
        Answer();
    return true;
}

bool FOsMessageBox::PointerLeft()
{
    // A point outside the button clears the hover. The press is kept, so coming back with it held
    // shows the button pressed again.
    return PointerMove(-1, -1);
}

void FOsMessageBox::Draw(std::vector<uint32_t>& pixels)
{
    const int width = m_iWidth;
    // Sets size and content in one step, so the caller's vector may have any size before.
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(m_iHeight), 0xFF000000 | kBackground);

    // The information sign: a disc with an "i" cut out of it.
    const double cx = kMargin + kSignSize / 2.0, cy = kMargin + kSignSize / 2.0, r = kSignSize / 2.0;
    Fill(pixels, width, FRect(kMargin, kMargin, kMargin + kSignSize, kMargin + kSignSize), kSignColour,
         [=](double x, double y) {
             // The centre is at (28, 28): the stem is 3 wide and runs from 24 to 37, the dot has
             // radius 2 around a point 8 above the centre. What is cut out shows the background.
             const bool disc = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
             const bool stem = x >= cx - 1.5 && x <= cx + 1.5 && y >= cy - 4 && y <= cy + 9;
             const bool dot = (x - cx) * (x - cx) + (y - cy + 8) * (y - cy + 8) <= 4.0;
             return disc && !stem && !dot;
         });

    const FRect& b = m_button;
    // The pressed colour shows only while the pointer is on the button, which tells the user
    // whether letting go will answer.
    const uint32_t face = m_bPressed && m_bHover ? kButtonPressed : (m_bHover ? kButtonHover : kButtonFace);
    Fill(pixels, width, b, kButtonEdge,
         [&b](double x, double y) { return InRoundedRect(x, y, b.left, b.top, b.right, b.bottom, 3); });
    // The face lies one pixel inside the edge colour with a radius smaller by one, so a thin rim
    // remains all round.
    Fill(pixels, width, b, face, [&b](double x, double y) {
        return InRoundedRect(x, y, b.left + 1, b.top + 1, b.right - 1, b.bottom - 1, 2);
    });

    FOsTextImage image;
    for (const Line& line : m_lines) {
        // A line that cannot be rendered is left out and the others are still drawn.
        if (line.text->empty() || !m_layer.Render(*line.font, line.text->data(),
                                                  static_cast<int>(line.text->size()), nullptr, image))
            continue;
        // The image keeps a column of margin before the first unit.
        for (int iy = 0; iy < image.height; ++iy) {
            const int y = line.y + iy;
            if (y < 0 || y >= m_iHeight)
                continue;
            for (int ix = 0; ix < image.width; ++ix) {
                const int x = line.x - 1 + ix;
                if (x < 0 || x >= width)
                    continue;
                const uint8_t coverage = image.pixels[(static_cast<size_t>(iy) * image.width + ix) * 4 + 1];
                BlendInto(pixels[static_cast<size_t>(y) * width + x], line.colour, coverage);
            }
        }
    }
}
