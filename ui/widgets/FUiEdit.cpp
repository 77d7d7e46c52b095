/*
 * Implements a one-line text entry box that stores its text as UTF-16 units and keeps, for each
 * unit, the width of the text up to and including it. Those prefix widths drive everything
 * horizontal: pointer hits, cursor, highlight, scrolling and the choice of units to draw. Keys,
 * clipboard calls and relay messages change the text, then priRenderText measures it again and
 * tells the script's relays, and after that the cursor is placed and the view scrolled. That order
 * matters, because cursor and scroll are computed from the widths. Display renders just the
 * visible slice and keeps its pixmap until text, scroll, range or placement changes.
 */
#include "FUiEdit.h"

#include <algorithm>
#include <cstdint>

#include "FGenericUiWindow.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiFont.h"
#include "FUiMultiLangString.h"
#include "FUiTextLayout.h"
#include "FUiWidgetKeys.h"
#include "FUiWidgets.h"

namespace
{

// Ctrl+A arrives as its control code.
constexpr uint16_t kKeySelectAll = 1;

class FUiEditCreator final : public FUiWidgetCreator<FUiEdit>
{
};

// Handled together with Enter in KeyEvent: it gives up the keyboard and fires ON_ENTER_HIT.
constexpr uint16_t kKeyCopyNothing = 3;
constexpr uint16_t kKeyBackspace = 8;
constexpr uint16_t kKeyTab = 9;
constexpr uint16_t kKeyDelete = 127;

// Tick flips the cursor once more than this has passed, so one full on and off cycle takes at
// least 652 ms.
constexpr int kBlinkPeriodMs = 325;
constexpr int kCursorWidth = 1;

// Copies the half-open range [start, end): 2 and 5 give units 2, 3 and 4. Assign takes a pointer
// to the last unit itself, hence the end - 1, and an empty or reversed range must be caught first.
FWideString Units(const FWideString& text, int start, int end)
{
    FWideString out;
    if (end > start)
        out.Assign(text.GetBuffer() + start, text.GetBuffer() + end - 1);
    return out;
}

// Cut to at most `limit` units without splitting a pair.
FWideString CutToUnits(const FWideString& text, int64_t limit)
{
    if (text.GetLength() <= limit)
        return text;
    // With a limit of 3 and a pair at units 2 and 3, the cut falls back to 2. A negative limit
    // counts as 0.
    const int end = FloorCharBoundary(text.GetBuffer(), text.GetLength(), int(std::max<int64_t>(limit, 0)));
    return Units(text, 0, end);
}

// A single line takes pasted line ends and tabs as blanks (a CR LF pair as one)
// and drops other control characters.
FWideString SingleLine(const FWideString& text)
{
    std::vector<char16_t> out;
    const char16_t* units = text.GetBuffer();
    const int length = text.GetLength();
    out.reserve(size_t(length));
    for (int i = 0; i < length; ++i) {
        const char16_t c = units[i];
        // The CR of a CR LF pair is skipped and its LF then adds the blank, so "a", CR, LF, "b"
        // becomes "a b".
        if (c == u'\r' && i + 1 < length && units[i + 1] == u'\n')
            continue;
        // Tested before the range check below, which would otherwise drop these three along with
        // the other control codes.
        if (c == u'\r' || c == u'\n' || c == u'\t')
            out.push_back(u' ');
        else if (c >= 32)
            out.push_back(c);
    }
    FWideString single;
    // Assign needs a real last unit; with nothing kept, size() - 1 would wrap around.
    if (!out.empty())
        single.Assign(out.data(), out.data() + out.size() - 1);
    return single;
}

} // namespace

bool RegisterUiEdit(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiEditCreator>(factory, "EDIT_BOX");
}

FUiEdit::FUiEdit(const char* typeName) : FUiObject(typeName)
{
    m_pOnInit = AddEvent(FWideString("ON_INIT"));
    m_pOnSendString = AddEvent(FWideString("ON_SEND_STRING"));
    m_pOnNewString = AddEvent(FWideString("ON_NEW_STRING"));
    m_pOnEnterHit = AddEvent(FWideString("ON_ENTER_HIT"));
    m_pOnStringNotEmpty = AddEvent(FWideString("ON_STRING_NOT_EMPTY"));
    AddStringProperty("_Text", false, &m_usInitialText, FWideString());
    AddStringProperty("DisplayString", false, &m_usDisplayString, FWideString());
    AddIntProperty("MinHSize", true, &m_iMinHSize, 0);
    AddIntProperty("HStretch", true, &m_iHStretch, 0);
    AddColorProperty("FrameColor", true, &m_frameColor, FUiColor(0, 0, 0, 255));
    AddIntProperty("FrameThickness", true, &m_iFrameThickness, -1);
    // This default does not show by itself: InitUiObject turns filling on only when the tag set
    // _FillColor, and _DisabledColor is drawn only under the same condition.
    AddColorProperty("_FillColor", false, &m_fillColor, FUiColor(255, 255, 255, 255));
    AddColorProperty("_DisabledColor", false, &m_disabledColor, FUiColor(127, 127, 127, 255));
    AddColorProperty("_CursorColor", false, &m_cursorColor, FUiColor(255, 0, 0, 255));
    AddColorProperty("_HighlightColor", false, &m_highlightColor, FUiColor(0, 0, 255, 32));
    AddIntProperty("_MaxTextLen", false, &m_iMaxTextLen, 1000000);
    AddStringProperty("AppFont", false, &m_usAppFont, FWideString());
}

FUiEdit::~FUiEdit()
{
    ReleaseUiPixmap(m_pSlice);
}

bool FUiEdit::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    if (!FUiObject::InitUiObject(app, window, parent, tag) || !app || !tag)
        return false;
    // A negative thickness draws no frame; a limit outside 0 .. the cap is held to it.
    m_iFrameThickness = std::clamp(m_iFrameThickness, 0, kMaxWidgetSize);
    m_iMaxTextLen = std::clamp(m_iMaxTextLen, 0, kMaxEditTextUnits);
    // The starting text is held to the fixed cap, not to _MaxTextLen, which limits typing and
    // pasting only.
    m_usText = CutToUnits(m_usInitialText, kMaxEditTextUnits);
    m_inlineFont.Read(tag);
    if (!m_usAppFont.IsEmpty()) {
        m_pFont = app->GetAppFont(m_usAppFont);
        if (m_pFont) {
            FWideString language;
            app->AddLanguageListener(this, language);
            // _Text wins over DisplayString, and the display string is looked up only when an
            // application font was found.
            if (m_usText.IsEmpty() && !m_usDisplayString.IsEmpty()) {
                if (FIUiMultiLangString* ds = app->GetDisplayString(m_usDisplayString)) {
                    ds->SelectLanguage(language);
                    if (const FWideString* text = ds->GetText())
                        m_usText = CutToUnits(*text, kMaxEditTextUnits);
                }
            }
        }
    }
    m_bFill = WasPropertySet("_FillColor");
    int average = 0;
    m_iLineHeight = 0;
    if (m_pFont)
        m_pFont->GetFontMetrics(nullptr, m_iLineHeight, average);
    else
        MeasureUiText(m_inlineFont.face.GetBuffer(), m_inlineFont.size, m_inlineFont.bold,
                      m_inlineFont.italic, m_inlineFont.underline, &m_iLineHeight, &average);
    // The extra 2 is a one-pixel gap above and below the text, matching the inset Display uses. A
    // line height of 16 with a frame of 1 gives 20.
    m_iHeight = SaturatedSize(int64_t(m_iLineHeight) + 2LL * m_iFrameThickness + 2);
    SetWidgetLayout(m_hLayout, m_iMinHSize, m_iHStretch);
    SetWidgetLayout(m_vLayout, m_iHeight, 0);
    m_rect = FRect(0, 0, m_hLayout.GetMinSize(), m_iHeight);
    return true;
}

bool FUiEdit::SetRect(int x, int y, int width, int height)
{
    const int w = PlacedWidgetLength(m_hLayout, width);
    const int h = PlacedWidgetLength(m_vLayout, height);
    m_rect = FRect(x, y, x + w, y + h);
    ReleaseUiPixmap(m_pSlice);
    // A new width can leave the cursor outside the view, so it is set again to its own position
    // just to scroll. Passing true keeps the anchor, and with it the selection.
    priSetCursor(m_iCursor, true);
    return true;
}

// Fills widths[i] with the width of the text through unit i, using the application font if there
// is one and the inline font otherwise. The length must be at least 1, because the string is built
// from a pointer to its last unit, and widths must have room for that many entries.
bool FUiEdit::priMeasure(const char16_t* text, int length, int* widths)
{
    const FWideString units(text, text + length - 1);
    if (m_pFont)
        return m_pFont->MeasureText(nullptr, units, widths);
    return MeasureUiTextExtents(units.GetBuffer(), m_inlineFont.face.GetBuffer(), m_inlineFont.size,
                                m_inlineFont.bold, m_inlineFont.italic, m_inlineFont.underline, widths);
}

// Returns a pixmap the caller has to release, or null for an empty range. Display keeps it in
// m_pSlice.
FIUiPixmap* FUiEdit::priRenderSlice(int start, int end)
{
    const FWideString units = Units(m_usText, start, end);
    if (units.IsEmpty())
        return nullptr;
    if (m_pFont)
        return m_pFont->RenderText(nullptr, units, false);
    return RenderInlineFontText(m_inlineFont, units, nullptr);
}

// Has to follow every change of m_usText and come before the cursor is placed, since stale widths
// would misplace cursor and scroll. Despite the name it draws nothing: it drops the old slice,
// measures the text again and fires the two text events, even if the text is the same as before.
void FUiEdit::priRenderText()
{
    ReleaseUiPixmap(m_pSlice);
    m_widths.clear();
    // A string chosen by SetTextString is read once more here and then let go, so later edits are
    // not overwritten by it.
    if (m_pFont && m_pPendingString) {
        if (const FWideString* text = m_pPendingString->GetText())
            m_usText = CutToUnits(*text, kMaxEditTextUnits);
        m_pPendingString = nullptr;
    }
    const int length = m_usText.GetLength();
    if (length > 0) {
        // Only the visible part is ever drawn, so any length can be measured and edited.
        m_widths.assign(size_t(length), 0);
        // If measuring fails the widths stay empty. Then priWidth answers 0, pointer hits land at
        // position 0, and neither text nor highlight is drawn, while the text itself is kept.
        if (!priMeasure(m_usText.GetBuffer(), length, m_widths.data()))
            m_widths.clear();
    }
    // The relays get the address of the live text, not a copy.
    m_pOnSendString->Fire(&m_usText);
    bool notEmpty = !m_usText.IsEmpty();
    m_pOnStringNotEmpty->Fire(&notEmpty);
}

// Width of the text through the given unit. Index -1 stands for "before the first unit" and gives
// 0, so callers can pass position - 1 without a check, and an index past the end gives the full
// width. With widths 5, 11, 18, the indexes -1, 1 and 9 give 0, 11 and 18.
int FUiEdit::priWidth(int index) const
{
    if (index < 0 || m_widths.empty())
        return 0;
    return m_widths[size_t(std::min<int64_t>(index, int64_t(m_widths.size()) - 1))];
}

// Takes any position: it is held to the text, and one inside a surrogate pair moves on to the
// pair's end. Without extend the anchor follows, which drops the selection.
void FUiEdit::priSetCursor(int position, bool extend)
{
    const char16_t* units = m_usText.GetBuffer();
    const int length = m_usText.GetLength();
    position = std::clamp(position, 0, length);
    if (!IsUnitBoundary(units, length, position))
        ++position;
    m_iCursor = position;
    if (!extend)
        m_iAnchor = position;
    priScrollToCursor();
}

void FUiEdit::priScrollToCursor()
{
    const char16_t* units = m_usText.GetBuffer();
    const int length = m_usText.GetLength();
    const int t = m_iFrameThickness;
    const int64_t innerLeft = int64_t(m_rect.left) + t + 1;
    const int64_t innerRight = int64_t(m_rect.right) - t - 1;
    const int64_t c = priWidth(m_iCursor - 1);
    const int oldScroll = m_iScroll;
    // Cursor beyond the right edge: scroll just far enough to bring it back to that edge. With the
    // inner area from 2 to 98 and 150 pixels of text before the cursor, the scroll becomes 150 + 2
    // - 98 = 54.
    if (innerLeft + c - m_iScroll > innerRight) {
        m_iScroll = int(std::max<int64_t>(c + innerLeft - innerRight, 0));
    } else if (m_iScroll >= c) {
        // One character stays visible left of the cursor.
        const int before = PrevCharBoundary(units, length, m_iCursor);
        // Scroll to where the character before the cursor begins. With widths 5, 11, 18, cursor 2
        // and scroll 11, that character starts at unit 1 and the scroll drops to 5.
        m_iScroll = before == 0 ? 0 : priWidth(before - 1);
    }
    if (m_iScroll != oldScroll)
        ReleaseUiPixmap(m_pSlice);
}

// Removes the selected units and leaves cursor and anchor where they began; false means nothing
// was selected. The widths are out of date afterwards, so the caller must run priRenderText before
// placing the cursor.
bool FUiEdit::priDeleteSelection()
{
    if (m_iAnchor == m_iCursor)
        return false;
    const int start = std::min(m_iAnchor, m_iCursor);
    const int end = std::max(m_iAnchor, m_iCursor);
    m_usText.Erase(start, end - start);
    m_iAnchor = m_iCursor = start;
    return true;
}

// Inserts at the cursor and moves it behind the new units. Any selection has to be deleted first,
// since the anchor is simply overwritten, and the caller measures the text again.
void FUiEdit::priInsert(const FWideString& units)
{
    m_usText.Insert(units.GetBuffer(), m_iCursor);
    m_iCursor += units.GetLength();
    m_iAnchor = m_iCursor;
}

void FUiEdit::priInvalidate(bool update)
{
    InvalidateWidgetRect(m_pWindow, m_rect, update);
}

// Used when a message has replaced the whole text: the old cursor, selection and scroll mean
// nothing for the new one.
void FUiEdit::priReset()
{
    m_iCursor = m_iAnchor = m_iScroll = 0;
    m_bFocused = false;
    m_bBlinkOn = false;
    ReleaseUiPixmap(m_pSlice);
    priInvalidate(true);
}

// Each character is split at its middle: a pointer left of it gives the position before, right of
// it the position after.
int FUiEdit::PositionAt(int x) const
{
    const int length = m_usText.GetLength();
    if (m_widths.empty() || length == 0)
        return 0;
    // Turns the window x into a distance from the start of the text. With widths 10, 20, 30, left
    // edge 0, frame 1 and no scroll, x = 16 gives 14, which is short of the second character's
    // middle at 15, so the position is 1; x = 18 gives 16 and position 2.
    const int64_t xp = int64_t(x) + m_iScroll - m_iFrameThickness - m_rect.left - 1;
    auto w = [this](int i) { return int64_t(priWidth(i)); };
    if (xp < w(0) / 2)
        return 0;
    int position = length;
    for (int i = 0; i + 1 < length; ++i) {
        if (xp < w(i) + (w(i + 1) - w(i)) / 2) {
            position = i + 1;
            break;
        }
    }
    if (IsUnitBoundary(m_usText.GetBuffer(), length, position))
        return position;
    // Between the halves of a pair: the nearer edge of the whole character.
    const int64_t before = w(position - 2);
    // The pair occupies units position - 1 and position, so these two widths lie just before and
    // just after the whole character. For a pair at the very start, priWidth(-1) supplies the 0.
    const int64_t after = w(position);
    return xp < before + (after - before) / 2 ? position - 1 : position + 1;
}

// Text begins at left + frame + 1, so the bar covers the last pixel column of the character before
// the cursor, or the first text column at position 0. With left edge 0, frame 1 and no scroll,
// that is x = 2 at the start and x = 11 after a 10-pixel character.
int FUiEdit::GetCursorX() const
{
    const int c = m_iCursor == 0 ? 1 : priWidth(m_iCursor - 1);
    return m_rect.left + m_iFrameThickness + c - m_iScroll;
}

void FUiEdit::GetHighlight(int& left, int& width) const
{
    width = 0;
    left = 0;
    if (m_iAnchor == m_iCursor || m_widths.empty())
        return;
    const int start = std::min(m_iAnchor, m_iCursor);
    const int end = std::max(m_iAnchor, m_iCursor);
    const int t = m_iFrameThickness;
    if (start == 0) {
        width = priWidth(end - 1) + 1;
        left = m_rect.left + t + 1 - m_iScroll;
    } else {
        // A selection inside the text starts on the last column of the character before it, the
        // same column as the cursor bar. With widths 10, 20, 30 and units 1 and 2 selected, the
        // width is 30 - 10 + 1 = 21.
        width = priWidth(end - 1) - priWidth(start - 1) + 1;
        left = m_rect.left + t + priWidth(start - 1) - m_iScroll;
    }
}

void FUiEdit::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    const FRect r = OffsetWidgetRect(m_rect, xOffset, yOffset);
    const int t = m_iFrameThickness;
    if (t > 0) {
        FillWidgetRect(target, FRect(r.left, r.top, r.right, r.top + t), clip, m_frameColor);
        FillWidgetRect(target, FRect(r.left, r.bottom - t, r.right, r.bottom), clip, m_frameColor);
        FillWidgetRect(target, FRect(r.left, r.top, r.left + t, r.bottom), clip, m_frameColor);
        FillWidgetRect(target, FRect(r.right - t, r.top, r.right, r.bottom), clip, m_frameColor);
    }
    if (m_bFill)
        FillWidgetRect(target, FRect(r.left + t, r.top + t, r.right - t, r.bottom - t), clip,
                       m_bEnabled ? m_fillColor : m_disabledColor);
    // The bar shows only without a selection, and it is drawn before the text so that glyphs lie
    // over it.
    if (m_bBlinkOn && m_iAnchor == m_iCursor) {
        const int x = GetCursorX() + xOffset;
        FillWidgetRect(target, FRect(x, r.top + t + 1, x + kCursorWidth, r.bottom - t - 3), clip,
                       m_cursorColor);
    }
    const FRect textClip =
        IntersectWidgetRects(FRect(r.left + t + 1, r.top + t + 1, r.right - t - 1, r.bottom - t - 1), clip);
    if (IsWidgetRectEmpty(textClip))
        return;
    const int length = m_usText.GetLength();
    if (length > 0 && !m_widths.empty()) {
        // The units whose glyphs can reach into the visible part.
        const int64_t viewLeft = int64_t(m_iScroll) - 2;
        const int64_t viewRight = int64_t(m_iScroll) + (m_rect.Width() - 2 * t - 2) + 2;
        // Both searches rely on widths that never decrease. Take widths 10, 20, 30, 40, 50, a
        // scroll of 20 and 15 visible pixels: the view runs from 18 to 37, start is 1 because unit
        // 1 ends at 20, and end is 3 + 1 = 4, so units 1 to 3 are drawn.
        int start = int(std::upper_bound(m_widths.begin(), m_widths.end(), viewLeft) - m_widths.begin());
        int end = int(std::upper_bound(m_widths.begin(), m_widths.end(), viewRight) - m_widths.begin()) + 1;
        // Both ends widen to whole characters, so that half a pair is never rendered.
        start = FloorCharBoundary(m_usText.GetBuffer(), length, start);
        end = std::min(end, length);
        if (!IsUnitBoundary(m_usText.GetBuffer(), length, end))
            ++end;
        // The pixmap serves again as long as the same units are visible; a blink or a highlight
        // change costs no new rendering.
        if (!m_pSlice || start != m_iSliceStart || end != m_iSliceEnd) {
            ReleaseUiPixmap(m_pSlice);
            m_iSliceStart = start;
            m_iSliceEnd = end;
            if (start < end)
                m_pSlice = priRenderSlice(start, end);
        }
        if (m_pSlice) {
            // The slice goes where its first unit lies in the full text. In the example above that
            // is 10 - 20, ten pixels left of the text edge, and textClip cuts off the overhang.
            const int x = r.left + t + 1 - m_iScroll + priWidth(start - 1);
            const int y = r.top + t + 1;
            DrawWidgetPicture(m_pSlice, target,
                              FRect(x, y, x + m_pSlice->GetWidth(), y + m_pSlice->GetHeight()), textClip);
        }
    }
    int left = 0, width = 0;
    GetHighlight(left, width);
    if (width > 0) {
        const int x = left + xOffset;
        const int y = r.top + t + 1;
        // Composited, like the highlight picture it stands for, so the text shows through.
        const FRect tint = IntersectWidgetRects(FRect(x, y, x + width, y + m_iLineHeight), textClip);
        if (target && !IsWidgetRectEmpty(tint))
            target->BlendRect(tint, m_highlightColor);
    }
}

int FUiEdit::GetNextTickMs()
{
    if (!m_bFocused || !m_pWindow || !m_pWindow->IsVisible())
        return kNoTickDue;
    // The + 1 is there because Tick flips only when the period is exceeded: from 0 the next tick
    // is due in 326 ms, and at 325 nothing would happen.
    return TickDueInMs(static_cast<long long>(kBlinkPeriodMs) - m_iBlinkTime + 1);
}

void FUiEdit::Tick(int elapsedMs)
{
    if (!m_bFocused)
        return;
    m_iBlinkTime += std::max(elapsedMs, 0);
    if (m_iBlinkTime <= kBlinkPeriodMs)
        return;
    if (m_pWindow && m_pWindow->IsVisible())
        priInvalidate(false);
    m_bBlinkOn = !m_bBlinkOn;
    // Surplus time is dropped, so a long pause flips the cursor once and not several times.
    m_iBlinkTime = 0;
}

FIUiObject* FUiEdit::HitTest(int x, int y)
{
    return WidgetRectContains(m_rect, x, y) ? this : nullptr;
}

// Places the cursor under the pointer and starts a drag; with shift the old anchor stays and the
// selection grows to the click. The blink restarts in its shown half, so the cursor is visible at
// once.
bool FUiEdit::MouseDown(int x, int, bool, bool shift)
{
    if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
        window->SetKeyboardObject(this, true);
    SetWidgetMouseCapture(m_pWindow, this, true);
    m_bFocused = true;
    m_bBlinkOn = true;
    m_iBlinkTime = 0;
    m_bDragging = true;
    priSetCursor(PositionAt(x), shift);
    priInvalidate(false);
    return true;
}

void FUiEdit::MouseMove(int x, int)
{
    if (!m_bDragging)
        return;
    // The anchor set by MouseDown stays, so the selection follows the pointer, and dragging past
    // an edge scrolls the text.
    priSetCursor(PositionAt(x), true);
    priInvalidate(false);
}

void FUiEdit::MouseUp(int, int, bool, bool)
{
    m_bDragging = false;
    SetWidgetMouseCapture(m_pWindow, this, false);
}

void FUiEdit::KeyboardFocusLost()
{
    m_bFocused = false;
    m_bBlinkOn = false;
    priInvalidate(true);
    // ON_NEW_STRING reports the end of editing and fires whether or not the text changed.
    m_pOnNewString->Fire(nullptr);
}

// The code is either one of the key constants or a single UTF-16 unit of text, so a character
// outside the basic plane arrives as two calls.
void FUiEdit::KeyEvent(uint16_t code, bool ctrl, bool shift)
{
    priInvalidate(false);
    // Pointer and length describe the text before this key; the branches below use them only until
    // they change it.
    const char16_t* units = m_usText.GetBuffer();
    const int length = m_usText.GetLength();
    // Ctrl+A takes the whole text, so that typing replaces it.
    if (ctrl && code == kKeySelectAll) {
        m_iAnchor = 0;
        priSetCursor(length, true);
        return;
    }
    switch (code) {
    case kKeyEnd:
        priSetCursor(length, shift);
        return;
    case kKeyHome:
        priSetCursor(0, shift);
        return;
    case kKeyLeft:
        if (m_iCursor > 0)
            priSetCursor(PrevCharBoundary(units, length, m_iCursor), shift);
        return;
    case kKeyRight:
        priSetCursor(NextCharBoundary(units, length, m_iCursor), shift);
        return;
    case kKeyEnter:
    case kKeyCopyNothing:
        if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
            window->SetKeyboardObject(this, false);
        m_pOnEnterHit->Fire(nullptr);
        return;
    case kKeyBackspace:
        // With nothing selected, the character before the cursor is selected first, so a pair goes
        // as a whole. At the start of the text nothing gets selected, nothing is deleted and no
        // event fires.
        if (m_iAnchor == m_iCursor && m_iCursor > 0)
            m_iAnchor = PrevCharBoundary(units, length, m_iCursor);
        if (priDeleteSelection()) {
            priRenderText();
            priSetCursor(m_iCursor, false);
        }
        return;
    case kKeyDelete:
        if (m_iAnchor == m_iCursor)
            m_iAnchor = NextCharBoundary(units, length, m_iCursor);
        if (priDeleteSelection()) {
            priRenderText();
            priSetCursor(m_iCursor, false);
        }
        return;
    // These have no use in a single line and must not reach the code below, which inserts any code
    // from 32 up as text.
    case kKeyTab:
    case kKeyUp:
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyDown:
        return;
    default:
        break;
    }
    // Other control codes are shortcuts that reached the box, not text.
    if (code < 32)
        return;
    // The first half of a pair goes in only when its second half will fit too,
    // and the second half of a refused pair is refused with it.
    const bool refusedHalf = m_bHalfRefused;
    m_bHalfRefused = false;
    if (refusedHalf && IsLowSurrogate(char16_t(code)))
        return;
    // With a limit of 10 and 9 units present, a first half would need 11 and is refused; with 8
    // present, both halves fit.
    const int needed = IsHighSurrogate(char16_t(code)) ? 2 : 1;
    if (int64_t(length) + needed > m_iMaxTextLen) {
        m_bHalfRefused = needed == 2;
        return;
    }
    // The selection goes only after the limit check, so a refused key leaves text and selection as
    // they were.
    priDeleteSelection();
    FWideString unit;
    unit.Append(char16_t(code));
    m_usText.Insert(unit.GetBuffer(), m_iCursor);
    priRenderText();
    // After a first half the cursor waits between the halves for the second.
    m_iAnchor = ++m_iCursor;
    // Scrolls directly, because priSetCursor would move a cursor standing inside a pair.
    priScrollToCursor();
}

bool FUiEdit::TakesReturnKey()
{
    return m_pOnEnterHit && m_pOnEnterHit->GetFirstRelay() && !m_usText.IsEmpty();
}

void FUiEdit::Copy(FWideString& text)
{
    // Without a selection the caller's string is left as it was.
    if (m_iAnchor == m_iCursor)
        return;
    text = Units(m_usText, std::min(m_iAnchor, m_iCursor), std::max(m_iAnchor, m_iCursor));
}

void FUiEdit::Cut(FWideString& text)
{
    Copy(text);
    if (priDeleteSelection()) {
        priRenderText();
        priSetCursor(m_iCursor, false);
        priInvalidate(false);
    }
}

void FUiEdit::Paste(const FWideString& text)
{
    // Deleting first makes room: with a limit of 10, 8 units of text and 3 of them selected, 5
    // units can be pasted.
    const bool deleted = priDeleteSelection();
    // Only the pasted text yields to the limit: what the user already typed stays.
    const int64_t room = std::max<int64_t>(int64_t(m_iMaxTextLen) - m_usText.GetLength(), 0);
    // Blanks are settled before cutting, so a CR LF pair uses up one unit of the room and not two.
    const FWideString pasted = CutToUnits(SingleLine(text), room);
    // After a deletion the rest must run even if nothing is left to paste, since the text has
    // changed and needs measuring.
    if (!deleted && pasted.IsEmpty())
        return;
    priInsert(pasted);
    priRenderText();
    priSetCursor(m_iCursor, false);
    priInvalidate(false);
}

// Returns true for a message it handled. What data points to depends on the message: SetText reads
// a string from it, GetText writes one, and messages that need data return false when it is null.
bool FUiEdit::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        m_pOnInit->Fire(nullptr);
        // InitUiObject leaves the text unmeasured; this fills the widths and sends the starting
        // text to the relays.
        priRenderText();
        priInvalidate(false);
        return true;
    }
    if (message == "Set Language") {
        if (!data)
            return false;
        priRenderText();
        priInvalidate(false);
        return true;
    }
    if (message == "we're goin' bye-bye") {
        if (m_pApp)
            m_pApp->RemoveLanguageListener(this);
        return true;
    }
    bool changed = false;
    if (message == "Enable" || message == "Disable" || message == "SetEnabled") {
        if (!HandleWidgetEnabling(message, data, m_bEnabled, changed))
            return false;
        if (changed)
            priInvalidate(false);
        return true;
    }
    if (message == "GrabKeyboard") {
        // Acts as a click on the left edge, released at once so that neither drag nor mouse
        // capture stays behind.
        MouseDown(m_rect.left, m_rect.top, false, false);
        MouseUp(m_rect.left, m_rect.top, false, false);
        return true;
    }
    if (message == "GetText") {
        if (!data)
            return false;
        *static_cast<FWideString*>(data) = m_usText;
        return true;
    }
    if (message == "SetText") {
        if (!data)
            return false;
        m_usText = CutToUnits(*static_cast<const FWideString*>(data), kMaxEditTextUnits);
        priRenderText();
        priReset();
        return true;
    }
    if (message == "SetTextString") {
        if (!data)
            return false;
        FIUiMultiLangString* ds =
            m_pApp ? m_pApp->GetDisplayString(*static_cast<const FWideString*>(data)) : nullptr;
        if (ds) {
            m_pPendingString = ds;
            if (const FWideString* text = ds->GetText())
                m_usText = CutToUnits(*text, kMaxEditTextUnits);
            priInvalidate(false);
        }
        // Runs for an unknown name too: the text then stays, but the events fire and the cursor
        // returns to the start.
        priRenderText();
        priReset();
        return true;
    }
    if (message == "EmptyText") {
        m_usText.Clear();
        priRenderText();
        priReset();
        return true;
    }
    if (message == "SendText") {
        if (!data || !m_pApp)
            return false;
        // Expects two strings in a row: the name of the relay, then the message that relay is to
        // receive with the live text as its data.
        const FWideString* names = static_cast<const FWideString*>(data);
        if (FIUiRelay* relay = m_pApp->GetUiRelay(names[0]))
            relay->UiRelayMessage(names[1], &m_usText);
        return true;
    }
    return false;
}
