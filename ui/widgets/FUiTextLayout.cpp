/*
 * Works on UTF-16 text for the text widgets: shortens it to a pixel width, breaks it into lines,
 * flattens it for the clipboard and parses numbers. Widths come from a caller's measuring
 * function, which fills in one running total per unit, so the last entry is the width of the whole
 * run. Line breaking has two stages: the constructor normalises the source into paragraphs, then
 * Continue makes lines in portions until IsDone, and TakeResult hands them over. The resulting
 * lines are offsets into the normalised text, not the source. Cuts are kept off the middle of
 * surrogate pairs.
 */
#include "FUiTextLayout.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace
{

const char16_t kEllipsis[] = u"...";

// Recognises the two four-unit tags, upper case only, and sets lineBreak to true for BR and false
// for LF. When it returns true the caller has to skip 4 units; otherwise lineBreak is left alone.
bool IsTagAt(const char16_t* text, int length, int i, bool& lineBreak)
{
    if (i + 4 > length || text[i] != u'<' || text[i + 3] != u'>')
        return false;
    if (text[i + 1] == u'B' && text[i + 2] == u'R') {
        lineBreak = true;
        return true;
    }
    if (text[i + 1] == u'L' && text[i + 2] == u'F') {
        lineBreak = false;
        return true;
    }
    return false;
}

// Ideographic comma, ideographic full stop and the prolonged sound mark, which belong to the
// character before them.
bool IsLineStartForbidden(char16_t unit)
{
    return unit == 0x3001 || unit == 0x3002 || unit == 0x30FC;
}

// Above U+00FF, not counting the second half of a pair.
bool IsWideCharStart(char16_t unit)
{
    return unit > 0xFF && !IsLowSurrogate(unit);
}

FWideString Substring(const FWideString& text, int start, int length)
{
    // Assign takes a pointer to the last unit, not past it, hence the - 1. A length of 0 can't be
    // expressed that way and yields the empty string.
    FWideString out;
    if (length > 0)
        out.Assign(text.GetBuffer() + start, text.GetBuffer() + start + length - 1);
    return out;
}

} // namespace

// False only between the two halves of a surrogate pair. Both ends of the text count as
// boundaries, which also keeps the two reads within it.
bool IsUnitBoundary(const char16_t* text, int length, int position)
{
    if (position <= 0 || position >= length)
        return true;
    return !(IsHighSurrogate(text[position - 1]) && IsLowSurrogate(text[position]));
}

// For the units 'a', high, low: from 3 the step to 2 lands inside the pair, so the result is 1.
int PrevCharBoundary(const char16_t* text, int length, int position)
{
    position = std::clamp(position, 0, length);
    if (position == 0)
        return 0;
    --position;
    if (!IsUnitBoundary(text, length, position))
        --position;
    return position;
}

// For the units 'a', high, low: from 1 the step to 2 lands inside the pair, so the result is 3.
int NextCharBoundary(const char16_t* text, int length, int position)
{
    position = std::clamp(position, 0, length);
    if (position == length)
        return length;
    ++position;
    if (!IsUnitBoundary(text, length, position))
        ++position;
    return position;
}

// Moves back only from inside a pair; a position already on a boundary is kept.
int FloorCharBoundary(const char16_t* text, int length, int position)
{
    position = std::clamp(position, 0, length);
    if (!IsUnitBoundary(text, length, position))
        --position;
    return position;
}

// Returns -1 when measuring fails, so callers have to test the sign before comparing. An empty
// text is 0 wide, without the margin. The sum is 64-bit so that the margin can't overflow a very
// large width.
int64_t MeasureTextPixels(const FUiMeasureFn& measure, const FWideString& text)
{
    const int length = text.GetLength();
    if (length == 0)
        return 0;
    std::vector<int> widths(size_t(length), 0);
    if (!measure(text.GetBuffer(), length, widths.data()))
        return -1;
    return int64_t(widths.back()) + kUiTextMargin;
}

// The order of the list decides, not the position in the path: "a/b\c" gives the backslash. A text
// with no separator gets the backslash too.
char16_t PathSeparatorOf(const FWideString& path)
{
    const char16_t* p = path.GetBuffer();
    const char16_t* end = p + path.GetLength();
    // "/" before ":": on this system a colon is an ordinary character of a name.
    for (char16_t separator : {u'\\', u'/', u':'})
        if (std::find(p, end, separator) != end)
            return separator;
    return u'\\';
}

// Returns the text unchanged if it fits, otherwise the longest shortened form that does, or "##"
// when even the shortest is too wide. A path loses folders after its first separator; other text
// loses characters at its end.
FWideString FitTextToWidth(const FWideString& text, bool isPath, int width, const FUiMeasureFn& measure)
{
    auto fits = [&](const FWideString& candidate) {
        const int64_t w = MeasureTextPixels(measure, candidate);
        // A failed measurement counts as not fitting, so if measuring keeps failing the result is
        // "##".
        return w >= 0 && w <= width;
    };
    if (text.IsEmpty() || fits(text))
        return text;
    const char16_t* units = text.GetBuffer();
    const int length = text.GetLength();

    if (isPath) {
        const char16_t separator = PathSeparatorOf(text);
        const char16_t* end = units + length;
        const char16_t* first = std::find(units, end, separator);
        FWideString prefix;
        std::vector<int> restStarts; // where the rest begins after dropping k folders
        // Without a separator there is a single candidate, the separator, "..." and the separator
        // again, with nothing behind.
        if (first == end) {
            prefix += separator;
            restStarts.push_back(length);
        } else {
            const int split = int(first - units) + 1;
            prefix = Substring(text, 0, split);
            // For "C:\a\b\f.txt" the prefix is "C:\" and the starts are 5, 7 and 12, giving
            // "C:\...\b\f.txt", then "C:\...\f.txt", then "C:\...\".
            for (int i = split; i < length; ++i)
                if (units[i] == separator)
                    restStarts.push_back(i + 1);
            restStarts.push_back(length);
        }
        FWideString head = prefix;
        head += kEllipsis;
        head += separator;
        auto candidate = [&](size_t k) {
            FWideString c = head;
            c += Substring(text, restStarts[k], length - restStarts[k]);
            return c;
        };
        // Widths shrink as folders go, so the first candidate that fits is found by bisection.
        size_t lo = 0;
        // One past the last candidate; if lo ends up here, none of them fits.
        size_t hi = restStarts.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (fits(candidate(mid)))
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo < restStarts.size())
            return candidate(lo);
        return FWideString("##");
    }

    // The longest prefix (whole characters) that fits with "..." behind it.
    std::vector<int> bounds;
    // bounds[k] is the length in units of the first k characters. The full length is left out, as
    // the whole text is already known not to fit.
    for (int i = 0; i < length; i = NextCharBoundary(units, length, i))
        bounds.push_back(i);
    auto candidate = [&](size_t k) {
        FWideString c = Substring(text, 0, bounds[k]);
        c += kEllipsis;
        return c;
    };
    // Testing the bare "..." first establishes what the search relies on: the candidate at lo
    // fits.
    if (!fits(candidate(0)))
        return FWideString("##");
    size_t lo = 0;
    size_t hi = bounds.size() - 1;
    while (lo < hi) {
        // Rounded up so that lo = mid makes progress: with lo 3 and hi 4, rounding down would pick
        // 3 again and loop forever.
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(candidate(mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    return candidate(lo);
}

namespace
{

// Breaks greedily: each line takes as many units as fit, then moves back to a break opportunity.
// It keeps the text pointer and references to the measuring function, the line list and the
// completion flag, so all of these have to outlive it.
class LineBreaker
{
public:
    // Lines of `text` (the normalised text, `length` units) go to `lines`; a failed measure
    // clears `complete`.
    LineBreaker(int width, bool eastAsian, int averageWidth, const FUiMeasureFn& measure,
                const char16_t* text, int length, std::vector<FUiTextLine>& lines, bool& complete)
        : m_width(width), m_eastAsian(eastAsian), m_average(averageWidth > 0 ? averageWidth : 7),
          m_measure(measure), m_text(text), m_length(length), m_lines(lines), m_complete(complete)
    {
    }

    // Makes the next line of units [s, end) of the normalised text and moves s past it;
    // false when nothing of them is left, or the measuring function failed.
    bool Line(int& s, int end)
    {
        const char16_t* t = m_text;
        if (!m_complete)
            return false;
        // Spaces at the start of a line are dropped, so the gap at a break doesn't indent the next
        // line and a paragraph of spaces alone makes no line.
        while (s < end && t[s] == u' ')
            ++s;
        if (s >= end)
            return false;
        int fitting = 0;
        if (!priFitting(s, end, fitting))
            return false;
        int cut = 0;
        if (s + fitting >= end) {
            cut = end;
        } else {
            cut = priBreakBefore(s, s + fitting);
            if (cut <= s) {
                // A word wider than the line: cut after its last character that fits,
                // and take at least one character.
                cut = FloorCharBoundary(t, end, s + fitting);
                if (cut <= s)
                    cut = NextCharBoundary(t, end, s);
            }
            int next = cut;
            while (next < end && t[next] == u' ')
                ++next;
            // Looks past spaces at what would start the next line. If it may not stand there, the
            // last character of this line moves down with it: for two ideographs and a full stop
            // with room for two, the line keeps one. This is skipped if it would leave the line
            // empty.
            if (next < end && IsLineStartForbidden(t[next])) {
                const int back = PrevCharBoundary(t, end, cut);
                if (priHasVisible(s, back))
                    cut = back;
            }
        }
        priAppend(s, cut);
        // cut lies beyond s on every path, so repeated calls come to an end.
        s = cut;
        return true;
    }

    // An empty line at the end of the text, which gives it a valid offset and no units.
    void BlankLine() { m_lines.push_back(FUiTextLine{m_length, 0}); }

private:
    // How many units from s fit in the width (at most end - s).
    bool priFitting(int s, int end, int& fitting)
    {
        const char16_t* t = m_text;
        // Measures about twice what the line should hold rather than the whole paragraph: a width
        // of 210 and an average of 7 give 60 + 16 = 76 units.
        int64_t chunk = std::max<int64_t>(16, 2 * int64_t(std::max(m_width, 0)) / m_average + 16);
        for (;;) {
            const int count = int(std::min<int64_t>(chunk, end - s));
            m_widths.assign(size_t(count), 0);
            if (!m_measure(t + s, count, m_widths.data())) {
                m_complete = false;
                return false;
            }
            int k = 0;
            while (k < count && int64_t(m_widths[size_t(k)]) + kUiTextMargin <= m_width)
                ++k;
            // k is final if a unit was too wide or the paragraph ended. Otherwise the whole
            // portion fitted, and a doubled one is measured from s again, since the totals start
            // there.
            if (k < count || count == end - s) {
                fitting = k;
                return true;
            }
            chunk *= 2;
        }
    }

    // The last break opportunity in (s, limit]: the line then holds [s, break).
    int priBreakBefore(int s, int limit) const
    {
        // Returns s when there is no opportunity. t[limit] is read, so limit has to lie before the
        // paragraph's end, as it does when Line calls this. For "ab cd" with limit 4 the result is
        // 2, the space.
        const char16_t* t = m_text;
        for (int b = limit; b > s; --b) {
            if (t[b] == u' ')
                return b;
            // A low surrogate is skipped because breaking before it would split its pair.
            if (!m_eastAsian || IsLowSurrogate(t[b]))
                continue;
            // East Asian text may break on either side of a character above U+00FF, without a
            // space.
            if (IsWideCharStart(t[b]) || (t[b - 1] > 0xFF && !IsHighSurrogate(t[b - 1])))
                return b;
        }
        return s;
    }

    bool priHasVisible(int s, int end) const
    {
        const char16_t* t = m_text;
        for (int i = s; i < end; ++i)
            if (t[i] != u' ')
                return true;
        return false;
    }

    // Stores a range without trailing spaces and copies no text; a range of spaces alone adds no
    // line.
    void priAppend(int s, int end)
    {
        const char16_t* t = m_text;
        while (end > s && t[end - 1] == u' ')
            --end;
        if (end > s)
            m_lines.push_back(FUiTextLine{s, end - s});
    }

    int m_width;
    bool m_eastAsian;
    int m_average;
    const FUiMeasureFn& m_measure;
    const char16_t* m_text;
    int m_length;
    std::vector<FUiTextLine>& m_lines;
    bool& m_complete;
    std::vector<int> m_widths;
};

} // namespace

// A range [start, end) of the normalised units; blankAfter asks for an empty line behind it, as
// the BR tag does.
struct FUiLineBreaking::Paragraph {
    int start;
    int end;
    bool blankAfter;
};

struct FUiLineBreaking::Breaker : LineBreaker {
    using LineBreaker::LineBreaker;
};

FUiLineBreaking::FUiLineBreaking(const FWideString& source, int width, bool eastAsian, int averageWidth,
                                 FUiMeasureFn measure)
    : m_measure(std::move(measure))
{
    const char16_t* src = source.GetBuffer();
    const int length = source.GetLength();

    // Normalise first, remembering where each paragraph ends and how.
    std::vector<char16_t, FWarmAllocator<char16_t>>& units = m_units;
    // Normalising never adds units, so the source length plus the terminator is enough room.
    units.reserve(size_t(length) + 1);
    int start = 0;
    for (int i = 0; i < length;) {
        bool lineBreak = false;
        // Tags end a paragraph and leave no units: "ab<BR>cd" becomes "abcd" with the paragraphs
        // [0, 2), followed by a blank line, and [2, 4).
        if (IsTagAt(src, length, i, lineBreak)) {
            m_paragraphs.push_back(Paragraph{start, int(units.size()), lineBreak});
            start = int(units.size());
            i += 4;
            continue;
        }
        const char16_t c = src[i];
        if (c >= 32) {
            units.push_back(c);
        } else if (c == u'\n') {
            // A line end of the source is a word gap; in East Asian text only after a
            // Latin character.
            const char16_t before = i > 0 ? src[i - 1] : u' ';
            if (!eastAsian || (before < 0xFF && before != u'\r' && before != u'\n' && before != u'\t'))
                units.push_back(u' ');
        }
        ++i;
    }
    // The last paragraph is added even if empty, so there is at least one.
    m_paragraphs.push_back(Paragraph{start, int(units.size()), false});
    const int count = int(units.size());
    // Ended as a string is, for a reader of the text.
    units.push_back(0);
    // The breaker keeps a pointer into the units and a reference to m_measure, so m_units must not
    // grow after this, and the member is passed rather than the moved-from parameter.
    m_pBreaker = std::make_unique<Breaker>(width, eastAsian, averageWidth, m_measure, units.data(), count,
                                           m_lines, m_bComplete);
}

FUiLineBreaking::~FUiLineBreaking() = default;

// Adds at most the given number of lines and keeps its place in m_next, m_bStarted and m_at for
// the next call. It can return false right after the last line, because the end of a paragraph is
// noticed only on the following pass.
bool FUiLineBreaking::Continue(size_t lines)
{
    // The limit keeps the sum from wrapping when SIZE_MAX is passed to ask for everything.
    const size_t target = m_lines.size() + std::min(lines, SIZE_MAX - m_lines.size());
    while (!IsDone() && m_lines.size() < target) {
        const Paragraph& p = m_paragraphs[m_next];
        if (m_bStarted && m_pBreaker->Line(m_at, p.end))
            continue;
        if (!m_bStarted) {
            m_bStarted = true;
            m_at = p.start;
            continue;
        }
        // The paragraph is laid out.
        if (m_bComplete && p.blankAfter)
            m_pBreaker->BlankLine();
        ++m_next;
        m_bStarted = false;
    }
    return IsDone();
}

// A failed measurement also counts as done, which stops Continue from trying again.
bool FUiLineBreaking::IsDone() const
{
    return m_next >= m_paragraphs.size() || !m_bComplete;
}

int FUiLineBreaking::GetTextLength() const
{
    // The terminator added by the constructor is not part of the text.
    return int(m_units.size()) - 1;
}

// Moves the lines out, so call it once, when breaking has finished. If complete is false, the
// lines cover only what was laid out before measuring failed.
FUiLineBreakResult FUiLineBreaking::TakeResult()
{
    FUiLineBreakResult result;
    if (GetTextLength() > 0)
        result.text.Assign(m_units.data(), m_units.data() + GetTextLength() - 1);
    result.lines = std::move(m_lines);
    result.complete = m_bComplete;
    return result;
}

FUiLineBreakResult BreakTextLines(const FWideString& source, int width, bool eastAsian, int averageWidth,
                                  const FUiMeasureFn& measure)
{
    FUiLineBreaking breaking(source, width, eastAsian, averageWidth, measure);
    breaking.Continue(SIZE_MAX);
    return breaking.TakeResult();
}

// Source line ends become single spaces and tags become real line ends: "one\n  two<BR>three"
// gives "one two", an empty line and "three". The result ends with a line end unless the source is
// empty.
FWideString PlainTextForClipboard(const FWideString& source)
{
    const char16_t* src = source.GetBuffer();
    const int length = source.GetLength();
    if (length == 0)
        return FWideString();
    // Built in a vector: appending unit by unit to a string would copy it each time.
    std::vector<char16_t> out;
    out.reserve(size_t(length) + 2);
    auto put = [&out](const char16_t* text) {
        for (; *text; ++text)
            out.push_back(*text);
    };
    bool atLineStart = true;
    bool pendingBlank = false;
    for (int i = 0; i < length;) {
        bool lineBreak = false;
        if (IsTagAt(src, length, i, lineBreak)) {
            put(lineBreak ? u"\r\n\r\n" : u"\r\n");
            i += 4;
            atLineStart = true;
            // A space still waiting is dropped at a tag, so the line before it gets no trailing
            // blank.
            pendingBlank = false;
            continue;
        }
        const char16_t c = src[i];
        if (c == u'\r' || c == u'\n') {
            const bool blankBefore = i > 0 && src[i - 1] == u' ';
            while (i < length && (src[i] == u'\r' || src[i] == u'\n'))
                ++i;
            // The space is only noted here and written before the next kept character. None is due
            // at the very start or where the source already had one.
            pendingBlank = !out.empty() && !blankBefore;
            atLineStart = true;
            continue;
        }
        ++i;
        if (atLineStart && (c == u' ' || c == u'\t'))
            continue;
        if (pendingBlank)
            out.push_back(u' ');
        pendingBlank = false;
        atLineStart = false;
        out.push_back(c);
    }
    put(u"\r\n");
    FWideString plain;
    // Assign wants the last unit itself; the line end just added guarantees there is one.
    plain.Assign(out.data(), out.data() + out.size() - 1);
    return plain;
}

// Reads blanks, an optional sign and digits up to the first other character: " -12x" gives -12,
// and a text without digits 0. Values out of range stop at the limits of int32_t.
int32_t ParseDecimalSaturated(const FWideString& text)
{
    const char16_t* p = text.GetBuffer();
    const char16_t* end = p + text.GetLength();
    while (p < end && (*p == u' ' || *p == u'\t'))
        ++p;
    bool negative = false;
    if (p < end && (*p == u'+' || *p == u'-')) {
        negative = *p == u'-';
        ++p;
    }
    int64_t value = 0;
    // One above the largest int32_t, so that the negated cap is exactly the smallest one. Capping
    // at each digit also keeps value * 10 well within 64 bits.
    const int64_t cap = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; p < end && *p >= u'0' && *p <= u'9'; ++p)
        value = std::min(cap, value * 10 + (*p - u'0'));
    if (negative)
        return int32_t(-value);
    return int32_t(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

bool WideTextEquals(const FWideString& a, const FWideString& b)
{
    // The lengths are compared first because std::equal reads as many units from b as a has.
    return a.GetLength() == b.GetLength() &&
           std::equal(a.GetBuffer(), a.GetBuffer() + a.GetLength(), b.GetBuffer());
}
