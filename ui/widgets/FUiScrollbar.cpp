/*
 * Draws and runs a horizontal or vertical bar with two buttons, two paging areas and a thumb. A
 * "Set" message gives surface, window and offset, and SetRect gives the place; once both are
 * known, priRecalc computes the parts and builds the thumb image for Display. Buttons, paging
 * areas, wheel, keys and dragging change m_iOffset and report it through ON_SCROLL, while ticks
 * repeat a held part. While m_bScrollInfoSet is false the bar neither draws nor scrolls.
 */
#include "FUiScrollbar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "FDebugTrace.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgetKeys.h"
#include "FUiWidgets.h"

namespace
{

class FUiScrollbarCreator final : public FUiWidgetCreator<FUiScrollbar>
{
};

constexpr int kRepeatDelayMs = 300;
constexpr int kRepeatPeriodMs = 100;

bool SameSize(FIUiPixmap* a, FIUiPixmap* b)
{
    return a->GetWidth() == b->GetWidth() && a->GetHeight() == b->GetHeight();
}

} // namespace

bool RegisterUiScrollbar(FIUiObjectFactory* factory)
{
    bool all = RegisterUiWidgetCreator<FUiScrollbarCreator>(factory, "SCROLLBAR");
    // The call stands left of the && so that one failed name does not stop the others from
    // registering.
    all = RegisterUiWidgetCreator<FUiScrollbarCreator>(factory, "HSCROLLBAR") && all;
    all = RegisterUiWidgetCreator<FUiScrollbarCreator>(factory, "VSCROLLBAR") && all;
    return all;
}

// Cuts the bar along its length into button A, page area, thumb, page area and button B. Take a
// vertical bar from 0 to 120 with buttons of 10, surface 200 and window 50: the track is 100, the
// thumb 25, and offset 100 puts it at 60 to 85. A surface or window below 1 returns default parts.
FUiScrollbarParts ComputeScrollbarParts(bool horizontal, const FRect& rect, int buttonALength,
                                        int buttonBLength, int surface, int window, int offset, int minThumb)
{
    FUiScrollbarParts parts;
    if (surface < 1 || window < 1)
        return parts;
    const int start = horizontal ? rect.left : rect.top;
    const int end = horizontal ? rect.right : rect.bottom;
    // One line across the bar is left free for the separator that Display draws there.
    const int across0 = (horizontal ? rect.top : rect.left) + 1;
    const int across1 = horizontal ? rect.bottom : rect.right;
    auto make = [&](int64_t a0, int64_t a1) {
        const int lo = int(a0);
        const int hi = int(std::max(a0, a1));
        return horizontal ? FRect(lo, across0, hi, across1) : FRect(across0, lo, across1, hi);
    };
    // Buttons longer than the bar leave a track of 0, not a negative one. The 64-bit type is
    // needed because window times track can exceed int.
    const int64_t track = std::max<int64_t>(int64_t(end) - start - buttonALength - buttonBLength, 0);
    const int64_t proportional = std::max<int64_t>(int64_t(window) * track / surface, 1);
    // A long surface would give a thumb too short to see or grab: it keeps a length of its own,
    // and the offsets are spread over the track it leaves.
    const int64_t thumbLength =
        std::min<int64_t>(std::max<int64_t>(proportional, minThumb), std::max<int64_t>(track, 1));
    // A thumb held at its minimum length shares out the track it leaves: track 100, minThumb 20,
    // surface 1000 and window 10 put offset 495 at 80 * 495 / 990 = 40 past button A.
    const int64_t thumbOffset = thumbLength == proportional || surface <= window
                                    ? track * offset / surface
                                    : (track - thumbLength) * offset / (int64_t(surface) - window);
    int64_t thumbStart = int64_t(start) + buttonALength + thumbOffset;
    // At the end the thumb touches button B whatever the rounding left.
    if (int64_t(offset) + window == surface)
        thumbStart = int64_t(end) - buttonBLength - thumbLength;
    const int64_t thumbEnd = thumbStart + thumbLength;
    parts.thumbLength = int(thumbLength);
    parts.buttonA = make(start, int64_t(start) + buttonALength);
    parts.buttonB = make(int64_t(end) - buttonBLength, end);
    parts.thumb = make(thumbStart, thumbEnd);
    parts.pageBefore = make(int64_t(start) + buttonALength, thumbStart);
    parts.pageAfter = make(thumbEnd, int64_t(end) - buttonBLength);
    return parts;
}

// Turns a dragged thumb position back into an offset, the reverse of ComputeScrollbarParts. With a
// thumb free to start anywhere from 10 to 85, surface 200 and window 50, position 60 gives 150 *
// 50 / 75 = 100. A thumb with no room to move gives 0.
int ScrollbarDragOffset(int surface, int window, int start, int minStart, int maxStart)
{
    if (maxStart <= minStart || surface <= window)
        return 0;
    const int64_t range = int64_t(surface) - window;
    const int64_t position = std::clamp<int64_t>(int64_t(start) - minStart, 0, int64_t(maxStart) - minStart);
    return int(range * position / (int64_t(maxStart) - minStart));
}

// Casting NaN or a double beyond int is undefined in C++, so such values become 0 or the nearest
// limit; others lose their fraction toward zero, 2.9 giving 2 and -2.9 giving -2.
int ScrollValueFromDouble(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(std::trunc(value));
}

FUiScrollbar::FUiScrollbar(const char* typeName) : FUiObject(typeName)
{
    m_pOnScroll = AddEvent(FWideString("ON_SCROLL"));
    m_pOnInit = AddEvent(FWideString("ON_INIT"));
}

FUiScrollbar::~FUiScrollbar()
{
    for (FIUiPixmap** pixmap : {&m_pButtonANormal, &m_pButtonAPressed, &m_pButtonBNormal, &m_pButtonBPressed,
                                &m_pSlider, &m_pThumb, &m_pKnurls})
        ReleaseUiPixmap(*pixmap);
}

bool FUiScrollbar::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!tag)
        return false;
    // The tag name fixes the direction; a plain SCROLLBAR asks _Horizontal and lies horizontal
    // without it.
    if (m_typeName == "HSCROLLBAR")
        m_bHorizontal = true;
    else if (m_typeName == "VSCROLLBAR")
        m_bHorizontal = false;
    else
        m_bHorizontal = tag->GetBool("_Horizontal", true);

    // Everything is read before this flag is tested; images loaded by then are released in the
    // destructor.
    bool all = true;
    bool found = false;
    m_iStretch = std::max(tag->GetInt("Stretch", 0, &found), 0);
    all = all && found;
    m_bgColor = tag->GetColor("BgColor", m_bgColor, &found);
    all = all && found;
    m_bgClickColor = tag->GetColor("BgClickColor", m_bgClickColor, &found);
    all = all && found;
    m_pButtonANormal = LoadPixmapFromTag(tag, "File_ButtonANormal", &found);
    all = all && found;
    m_pButtonAPressed = LoadPixmapFromTag(tag, "File_ButtonAPressed", &found);
    all = all && found;
    m_pButtonBNormal = LoadPixmapFromTag(tag, "File_ButtonBNormal", &found);
    all = all && found;
    m_pButtonBPressed = LoadPixmapFromTag(tag, "File_ButtonBPressed", &found);
    all = all && found;
    m_pSlider = LoadPixmapFromTag(tag, "File_Slider", &found);
    all = all && found;
    m_pKnurls = LoadPixmapFromTag(tag, "File_SliderKnurls", &found);
    all = all && found;
    m_sliderResizeRect = tag->GetRect("SliderResizeRect", FRect(), &found);
    // Optional, hence no found flag; the check after it still belongs to SliderResizeRect.
    m_iMinThumb = std::clamp(tag->GetInt("_MinThumbLength", 1, nullptr), 1, kMaxWidgetSize);
    all = all && found;
    if (!all)
        return false;
    // All four button images must share one size, because parts and minimum sizes are computed
    // from the normal image of button A.
    if (!SameSize(m_pButtonANormal, m_pButtonAPressed) || !SameSize(m_pButtonBNormal, m_pButtonBPressed) ||
        !SameSize(m_pButtonANormal, m_pButtonBNormal))
        return false;
    const int w = m_pButtonANormal->GetWidth();
    const int h = m_pButtonANormal->GetHeight();
    if (m_bHorizontal ? m_pKnurls->GetHeight() > h : m_pKnurls->GetWidth() > w)
        return false;

    if (m_bHorizontal) {
        // Room for both buttons and one more button length between them: images 16 wide give 48.
        m_iMinWidth = SaturatedSize(3LL * w);
        m_iMinHeight = h + m_iSeparator;
        SetWidgetLayout(m_hLayout, m_iMinWidth, m_iStretch);
        SetWidgetLayout(m_vLayout, m_iMinHeight, 0);
    } else {
        m_iMinWidth = w + m_iSeparator;
        m_iMinHeight = SaturatedSize(3LL * h);
        SetWidgetLayout(m_hLayout, m_iMinWidth, 0);
        SetWidgetLayout(m_vLayout, m_iMinHeight, m_iStretch);
    }
    m_parts.buttonA = FRect(0, 0, w, h);
    m_parts.buttonB = FRect(0, 0, w, h);
    return true;
}

bool FUiScrollbar::AddEventTarget(const FWideString& eventName, const FWideString& message, FIUiRelay* target)
{
    // No other event can be wired this way; FUiScrollList uses it to receive "Scroll".
    if (!(eventName == "ON_SCROLL"))
        return false;
    m_pOnScroll->AddTarget(message, target);
    return true;
}

bool FUiScrollbar::SetRect(int x, int y, int width, int height)
{
    // Less room than the minimum is not honoured: the bar then reaches beyond the width or height
    // it was given.
    m_rect = FRect(x, y, SaturatedSize(int64_t(x) + std::max(width, m_iMinWidth)),
                   SaturatedSize(int64_t(y) + std::max(height, m_iMinHeight)));
    m_bLayedOut = true;
    priRecalc();
    return true;
}

void FUiScrollbar::priRecalc()
{
    // Needs both a place and a valid range, so whichever of SetRect and "Set" comes second does
    // the work.
    if (!m_bLayedOut || !m_bScrollInfoSet)
        return;
    const int along = m_bHorizontal ? m_pButtonANormal->GetWidth() : m_pButtonANormal->GetHeight();
    const int alongB = m_bHorizontal ? m_pButtonBNormal->GetWidth() : m_pButtonBNormal->GetHeight();
    m_parts = ComputeScrollbarParts(m_bHorizontal, m_rect, along, alongB, m_iSurface, m_iWindow, m_iOffset,
                                    m_iMinThumb);
    // Buttons keep their image size across the bar.
    const int w = m_pButtonANormal->GetWidth();
    const int h = m_pButtonANormal->GetHeight();
    m_parts.buttonA.SetWidth(w);
    m_parts.buttonA.SetHeight(h);
    m_parts.buttonB.SetWidth(w);
    m_parts.buttonB.SetHeight(h);

    // The thumb image depends on the thumb's length, so it is composed anew: the slider stretched
    // by its resize band, then the knurls centred on it.
    ReleaseUiPixmap(m_pThumb);
    m_pThumb = CreateUiPixmap(m_parts.thumb.Width(), m_parts.thumb.Height(), false);
    if (!m_pThumb)
        return;
    m_pThumb->FillRGBA(0, 0, 0, 0);
    const FRect band(m_sliderResizeRect.left, m_sliderResizeRect.top, m_sliderResizeRect.right + 1,
                     m_sliderResizeRect.bottom + 1);
    m_pSlider->DrawNineSliceRect(m_pThumb, band, true);
    const int kw = m_pKnurls->GetWidth();
    const int kh = m_pKnurls->GetHeight();
    // An odd gap is rounded up: a thumb 25 wide with knurls of 8 starts them at 9.
    const int kx = (m_pThumb->GetWidth() - kw + 1) / 2;
    const int ky = (m_pThumb->GetHeight() - kh + 1) / 2;
    m_pKnurls->BlendBlit(m_pThumb, FRect(kx, ky, kx + kw, ky + kh), FRect(0, 0, kw, kh));
}

// Moves the thumb by pixels during a drag without priRecalc, which would derive the place from the
// offset and make the thumb jump on short surfaces. The image stays valid because the length does
// not change.
void FUiScrollbar::priMoveThumb(int start)
{
    const int length = m_parts.thumbLength;
    const FRect& a = m_parts.buttonA;
    const FRect& b = m_parts.buttonB;
    if (m_bHorizontal) {
        m_parts.thumb.left = start;
        m_parts.thumb.right = start + length;
        m_parts.pageBefore = FRect(a.right, a.top, start, a.bottom);
        // The end is kept from lying before the start, so the area is empty at worst.
        m_parts.pageAfter = FRect(start + length, a.top, std::max(b.left, start + length), a.bottom);
    } else {
        m_parts.thumb.top = start;
        m_parts.thumb.bottom = start + length;
        m_parts.pageBefore = FRect(a.left, a.bottom, a.right, start);
        m_parts.pageAfter = FRect(a.left, start + length, a.right, std::max(b.top, start + length));
    }
}

void FUiScrollbar::priInvalidate(const FRect& rect)
{
    InvalidateWidgetRect(m_pWindow, rect, false);
}

void FUiScrollbar::priFire()
{
    int offset = m_iOffset;
    m_pOnScroll->Fire(&offset);
}

const FRect& FUiScrollbar::priPartRect(int part) const
{
    switch (part) {
    case kButtonA:
        return m_parts.buttonA;
    case kButtonB:
        return m_parts.buttonB;
    case kPageBefore:
        return m_parts.pageBefore;
    default:
        return m_parts.pageAfter;
    }
}

// Moves by a signed distance within the range. With fireAlways, held parts and keys report even at
// an end where nothing moves; the wheel stays silent there. The 64-bit sum cannot overflow before
// it is clamped.
void FUiScrollbar::priStep(int64_t delta, bool fireAlways)
{
    const int64_t wanted = std::clamp<int64_t>(int64_t(m_iOffset) + delta, 0, priMaxOffset());
    const bool changed = wanted != m_iOffset;
    m_iOffset = int(wanted);
    if (!changed && !fireAlways)
        return;
    priRecalc();
    priInvalidate(m_rect);
    priFire();
}

bool FUiScrollbar::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        m_pOnInit->Fire(nullptr);
        return true;
    }
    if (message == "Set") {
        if (!data)
            return false;
        // data must point to three doubles: surface, window and offset.
        const double* values = static_cast<const double*>(data);
        const int surface = ScrollValueFromDouble(values[0]);
        const int window = ScrollValueFromDouble(values[1]);
        int offset = ScrollValueFromDouble(values[2]);
        if (surface == m_iSurface && window == m_iWindow && offset == m_iOffset && m_bScrollInfoSet)
            return true;
        m_iSurface = surface;
        m_iWindow = window;
        m_bScrollInfoSet = true;
        if (window < 1 || surface < 1 || surface < window) {
            DebugTrace(
                "FUiScrollbar::UiRelayMessage(\"Set\", surf=%d, win=%d, offset=%d) bad window and/or bad "
                "surface sizes!!!\n",
                surface, window, offset);
            // An inert bar reports nothing: there is no offset a target could use.
            m_bScrollInfoSet = false;
            m_iOffset = 0;
            priInvalidate(m_rect);
            return true;
        }
        // An offset within range is taken silently; one outside is corrected and reported: surface
        // 30, window 10 and offset 25 fire 20.
        const int corrected = std::clamp(offset, 0, surface - window);
        if (corrected != offset) {
            offset = corrected;
            m_pOnScroll->Fire(&offset);
        }
        m_iOffset = offset;
        priRecalc();
        priInvalidate(m_rect);
        return true;
    }
    if (message == "Set100%") {
        if (m_iSurface == 100 && m_iWindow == 100 && m_iOffset == 0 && m_bScrollInfoSet)
            return true;
        // Surface equals window here, so the thumb fills the track and 0 is the one possible
        // offset.
        m_iOffset = 0;
        m_iSurface = 100;
        m_iWindow = 100;
        m_bScrollInfoSet = true;
        priRecalc();
        priInvalidate(m_rect);
        return true;
    }
    return false;
}

void FUiScrollbar::Display(FIUiPixmap* target, int, int, const FRect& clip)
{
    if (!m_bLayedOut) {
        DebugTraceText("FUiScrollbar::Display() !draw becasue !m_bLayedOut\n");
        return;
    }
    if (!m_bScrollInfoSet) {
        DebugTraceText("FUiScrollbar::Display() !draw becasue !m_bScrollInfoSet\n");
        return;
    }
    const FRect separator = m_bHorizontal ? FRect(m_rect.left, m_rect.top, m_rect.right, m_rect.top + 1)
                                          : FRect(m_rect.left, m_rect.top, m_rect.left + 1, m_rect.bottom);
    FillWidgetRect(target, separator, clip, m_separatorColor);
    DrawWidgetPicture(m_highlighted[kButtonA] ? m_pButtonAPressed : m_pButtonANormal, target, m_parts.buttonA,
                      clip);
    // At offset 0 nothing lies before the thumb, and at the far end nothing after it.
    if (!IsWidgetRectEmpty(m_parts.pageBefore))
        FillWidgetRect(target, m_parts.pageBefore, clip,
                       m_highlighted[kPageBefore] ? m_bgClickColor : m_bgColor);
    DrawWidgetPicture(m_pThumb, target, m_parts.thumb, clip);
    if (!IsWidgetRectEmpty(m_parts.pageAfter))
        FillWidgetRect(target, m_parts.pageAfter, clip,
                       m_highlighted[kPageAfter] ? m_bgClickColor : m_bgColor);
    DrawWidgetPicture(m_highlighted[kButtonB] ? m_pButtonBPressed : m_pButtonBNormal, target, m_parts.buttonB,
                      clip);
}

FIUiObject* FUiScrollbar::HitTest(int x, int y)
{
    return WidgetRectContains(m_rect, x, y) ? this : nullptr;
}

bool FUiScrollbar::MouseDown(int x, int y, bool, bool)
{
    if (!m_bScrollInfoSet)
        return true;
    m_bDragging = false;
    // Shared by the four parts that scroll. m_held lasts until the release, m_highlighted only
    // while the pointer is also over the part, and the repeat in Tick follows the highlight.
    // ON_SCROLL fires even when the offset was already at its limit.
    auto press = [&](int part, int64_t wanted) {
        SetWidgetMouseCapture(m_pWindow, this, true);
        m_highlighted[part] = true;
        m_held[part] = true;
        m_iOffset = int(std::clamp<int64_t>(wanted, 0, std::max(priMaxOffset(), 0)));
        priRecalc();
        priInvalidate(m_rect);
        priFire();
    };
    const int64_t offset = m_iOffset;
    if (WidgetRectContains(m_parts.buttonA, x, y)) {
        press(kButtonA, offset - 1);
    } else if (WidgetRectContains(m_parts.pageBefore, x, y)) {
        press(kPageBefore, offset - m_iWindow);
    } else if (WidgetRectContains(m_parts.thumb, x, y)) {
        SetWidgetMouseCapture(m_pWindow, this, true);
        m_bDragging = true;
        // Pointer and thumb start are remembered together, so the thumb moves by the pointer's
        // travel instead of jumping to it.
        m_iDragPointer = priAlong(x, y);
        m_iDragThumbStart = m_bHorizontal ? m_parts.thumb.left : m_parts.thumb.top;
    } else if (WidgetRectContains(m_parts.pageAfter, x, y)) {
        press(kPageAfter, offset + m_iWindow);
    } else if (WidgetRectContains(m_parts.buttonB, x, y)) {
        press(kButtonB, offset + 1);
    }
    return true;
}

void FUiScrollbar::MouseUp(int, int, bool, bool)
{
    if (!m_bScrollInfoSet)
        return;
    if (m_bDragging) {
        SetWidgetMouseCapture(m_pWindow, this, false);
        m_bDragging = false;
        // Lets the thumb settle from the dragged pixel to the place its offset works out to.
        priRecalc();
        priInvalidate(m_rect);
        return;
    }
    for (int part : {kButtonA, kButtonB, kPageBefore, kPageAfter}) {
        if (!m_held[part])
            continue;
        SetWidgetMouseCapture(m_pWindow, this, false);
        m_held[part] = false;
        if (m_highlighted[part]) {
            m_highlighted[part] = false;
            m_bRepeatArmed = false;
            priInvalidate(priPartRect(part));
        }
    }
}

void FUiScrollbar::MouseMove(int x, int y)
{
    if (m_bDragging) {
        const FRect& a = m_parts.buttonA;
        const FRect& b = m_parts.buttonB;
        // Limits for the thumb's start: right after button A, up to where its end meets button B.
        const int minStart = m_bHorizontal ? a.right : a.bottom;
        const int maxStart = (m_bHorizontal ? b.left : b.top) - m_parts.thumbLength;
        const int64_t wanted = int64_t(m_iDragThumbStart) + priAlong(x, y) - m_iDragPointer;
        // maxStart can fall below minStart when the thumb has no room, and std::clamp needs its
        // limits in order.
        const int start = int(std::clamp<int64_t>(wanted, minStart, std::max(minStart, maxStart)));
        const int current = m_bHorizontal ? m_parts.thumb.left : m_parts.thumb.top;
        if (start == current)
            return;
        m_iOffset = ScrollbarDragOffset(m_iSurface, m_iWindow, start, minStart, maxStart);
        priMoveThumb(start);
        priInvalidate(m_rect);
        priFire();
        return;
    }
    for (int part : {kButtonA, kButtonB, kPageBefore, kPageAfter}) {
        if (!m_held[part])
            continue;
        // Leaving the held part stops the repeat and coming back starts it with a fresh delay,
        // while the capture and m_held stay.
        const bool inside = WidgetRectContains(priPartRect(part), x, y);
        if (m_highlighted[part] && !inside) {
            m_highlighted[part] = false;
            m_bRepeatArmed = false;
            priInvalidate(priPartRect(part));
        } else if (!m_highlighted[part] && inside) {
            m_highlighted[part] = true;
            priInvalidate(priPartRect(part));
        }
        return;
    }
}

void FUiScrollbar::MouseEnter(int x, int y)
{
    for (int part : {kButtonA, kButtonB, kPageBefore, kPageAfter}) {
        if (m_held[part] && !m_highlighted[part] && WidgetRectContains(priPartRect(part), x, y)) {
            m_highlighted[part] = true;
            priInvalidate(priPartRect(part));
        }
    }
}

void FUiScrollbar::MouseLeave(int, int)
{
    for (int part : {kButtonA, kButtonB, kPageBefore, kPageAfter}) {
        if (m_highlighted[part]) {
            m_highlighted[part] = false;
            m_bRepeatArmed = false;
            priInvalidate(priPartRect(part));
        }
    }
}

int FUiScrollbar::GetNextTickMs()
{
    if (!m_bScrollInfoSet)
        return kNoTickDue;
    bool held = false;
    for (int p : {kButtonA, kButtonB, kPageBefore, kPageAfter})
        held = held || m_highlighted[p];
    if (!held)
        return kNoTickDue;
    // The first tick arms the repeat; it steps once the delay, then each period, is passed.
    if (!m_bRepeatArmed)
        return 0;
    // One more than the remainder, because Tick lets a time equal to the limit pass without
    // acting: right after arming this asks for 301.
    return TickDueInMs(static_cast<long long>(m_bRepeatFast ? kRepeatPeriodMs : kRepeatDelayMs) -
                       m_iRepeatTime + 1);
}

void FUiScrollbar::Tick(int elapsedMs)
{
    if (!m_bScrollInfoSet)
        return;
    int part = -1;
    for (int p : {kButtonA, kButtonB, kPageBefore, kPageAfter}) {
        if (m_highlighted[p]) {
            part = p;
            break;
        }
    }
    if (part < 0)
        return;
    // The first tick just starts the clock, so time that elapsed before the press does not count.
    if (!m_bRepeatArmed) {
        m_bRepeatArmed = true;
        m_bRepeatFast = false;
        m_iRepeatTime = 0;
        return;
    }
    m_iRepeatTime += std::max(elapsedMs, 0);
    if (!m_bRepeatFast) {
        if (m_iRepeatTime <= kRepeatDelayMs)
            return;
        // Passing the delay does not scroll yet: it carries the surplus over and switches to the
        // short period. Ticks of 301 and 100 after arming scroll on the second one, 401 in all.
        m_iRepeatTime -= kRepeatDelayMs;
        m_bRepeatFast = true;
        return;
    }
    if (m_iRepeatTime <= kRepeatPeriodMs)
        return;
    // One step per tick however long it took; the surplus stays for later ticks.
    m_iRepeatTime -= kRepeatPeriodMs;
    // The order has to match the part numbers: button A, button B, page before, page after.
    const int steps[kPartCount] = {-1, 1, -m_iWindow, m_iWindow};
    priStep(steps[part], true);
}

void FUiScrollbar::MouseWheel(int, int, int, int notches)
{
    if (!m_bScrollInfoSet)
        return;
    priStep(-int64_t(notches), false);
}

void FUiScrollbar::KeyEvent(uint16_t code, bool, bool)
{
    if (!m_bScrollInfoSet)
        return;
    // Arrows work along the bar's own direction; the page keys work in both.
    if ((code == kKeyUp && !m_bHorizontal) || (code == kKeyLeft && m_bHorizontal))
        priStep(-1, true);
    else if ((code == kKeyDown && !m_bHorizontal) || (code == kKeyRight && m_bHorizontal))
        priStep(1, true);
    else if (code == kKeyPageUp)
        priStep(-m_iWindow, true);
    else if (code == kKeyPageDown)
        priStep(m_iWindow, true);
}
