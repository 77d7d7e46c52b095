/*
 * Frames a content box beside a vertical scroll bar and turns the bar's line offset into a pixel
 * position for the box. SetRect decides whether the content needs scrolling, places box and bar,
 * then sends the scroll values out; the bar answers user input with a "Scroll" message, which
 * stores the new offset and places the box again. Both paths share m_iOffset, counted in line
 * pitches, and the content height measured at the last placement. InitUiObject has to succeed
 * before any layout, since it supplies the bar, the pitch and the minimum sizes.
 */
#include "FUiScrolledFrame.h"

#include <algorithm>

#include "FPropList.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"

namespace
{

class FUiScrolledFrameCreator final : public FUiWidgetCreator<FUiScrolledFrame>
{
};

} // namespace

bool RegisterUiScrolledFrame(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiScrolledFrameCreator>(factory, "SCROLLED_FRAME");
}

FUiScrolledFrame::FUiScrolledFrame(const char* typeName) : FUiObject(typeName)
{
    m_pSizeChanged = AddEvent(FWideString("SIZECHANGED"));
}

FUiScrolledFrame::~FUiScrolledFrame()
{
    // The bar is never appended as a child, so this object owns it directly and has to forward
    // relays, drawing and hit tests to it by hand.
    delete m_pScrollbar;
}

// Gives 0 without a bar, so the geometry that subtracts this width still works after a failed
// initialisation.
int FUiScrolledFrame::priScrollbarWidth() const
{
    return m_pScrollbar ? m_pScrollbar->GetLayoutObject(true)->GetMinSize() : 0;
}

bool FUiScrolledFrame::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!tag)
        return false;
    // All required keys are read before AllFound is asked, so one missing key fails the whole
    // widget. SpacerSize and _FillColor are read from the tag itself and stay optional.
    FRequiredWidgetKeys keys(tag);
    keys.Layout(m_iMinHSize, m_iMinVSize, m_iHStretch, m_iVStretch);
    m_iThickness = std::max(0, keys.Int("FrameThickness"));
    const int lineSize = keys.Int("LineSize");
    m_frameColor = keys.Color("FrameColor", m_frameColor);
    if (!keys.AllFound())
        return false;
    // A pitch below one pixel would divide by zero and never scroll.
    m_iPitch = std::max(1, SaturatedSize(static_cast<long long>(lineSize) + tag->GetInt("SpacerSize", 0)));
    m_fillColor = tag->GetColor("_FillColor", m_fillColor, &m_bFillGiven);

    if (FPropList* boxTag = FindContentBoxTag(tag))
        if (FIUiObject* box = CreateChildWidget(this, boxTag))
            AppendChild(box);
    // Only the first SCROLLBAR tag is used. The content box may be absent, but a frame without a
    // bar fails to initialise.
    for (FPropList* child = tag->GetFirstChild(); child; child = child->GetNext()) {
        if (child->GetName() == "SCROLLBAR") {
            m_pScrollbar = CreateChildWidget(this, child);
            break;
        }
    }
    if (!m_pScrollbar)
        return false;
    m_pScrollbar->AddEventTarget(FWideString("ON_SCROLL"), FWideString("Scroll"), this);

    // The minimum leaves at least one pixel inside the border: thickness 2 and a bar 16 wide give
    // 2 * 2 + 1 + 16 = 21. A box with minimum width 100 raises that to 120. Its minimum height is
    // left out because tall content scrolls.
    const int t = m_iThickness;
    const int sw = priScrollbarWidth();
    const int sh = m_pScrollbar->GetLayoutObject(false)->GetMinSize();
    m_iMinHSize = std::max(m_iMinHSize, SaturatedSize(2LL * t + 1 + sw));
    m_iMinVSize = std::max(m_iMinVSize, SaturatedSize(2LL * t + 1 + sh));
    if (m_pFirstChild)
        m_iMinHSize = std::max(
            m_iMinHSize,
            SaturatedSize(static_cast<long long>(m_pFirstChild->GetLayoutObject(true)->GetMinSize()) + sw +
                          2LL * t));
    SetWidgetLayout(m_hLayout, m_iMinHSize, m_iHStretch);
    SetWidgetLayout(m_vLayout, m_iMinVSize, m_iVStretch);
    return true;
}

bool FUiScrolledFrame::ConnectRelays()
{
    if (m_pScrollbar)
        m_pScrollbar->ConnectRelays();
    return FUiObject::ConnectRelays();
}

FIUiRelay* FUiScrolledFrame::GetUiRelay(const FWideString& name)
{
    return LookUpUiRelayThroughChildren(this, m_pFirstChild, name);
}

FRect FUiScrolledFrame::GetInnerRect() const
{
    const int t = m_iThickness;
    return FRect(m_rect.left + t, m_rect.top + t, m_rect.right - t - priScrollbarWidth(), m_rect.bottom - t);
}

bool FUiScrolledFrame::priPlaceContent()
{
    FIUiObject* box = m_pFirstChild;
    if (!box)
        return true;
    const int t = m_iThickness;
    // The box is placed where it shows, so that its hit tests follow the scroll.
    const long long shift = static_cast<long long>(m_iOffset) * m_iPitch;
    // Worked in 64 bits because offset times pitch can exceed an int. With the frame's top at 50,
    // thickness 2, offset 3 and pitch 12, the box goes to 50 + 2 - 36 = 16, above the frame. The
    // clamp leaves headroom for adding the height to the result.
    const int top = static_cast<int>(
        std::clamp<long long>(static_cast<long long>(m_rect.top) + t - shift, -0x40000000LL, 0x3FFFFFFFLL));
    const int height = m_bScrolling ? box->GetLayoutObject(false)->GetMinSize() : m_iInnerHeight;
    const bool placed = box->SetRect(m_rect.left + t, m_bScrolling ? top : m_rect.top + t,
                                     std::max(0, m_iInnerWidth), std::max(0, height));
    const FRect r = box->GetRect();
    m_iContentHeight = r.Height();
    m_iContentWidth = r.Width();
    // Rounded up to whole pitches so the last partial line can be scrolled to: 100 pixels at pitch
    // 12 become 108, or 9 lines. An exact multiple gains one further pitch.
    if (m_bScrolling)
        m_iContentHeight += m_iPitch - m_iContentHeight % m_iPitch;
    return placed;
}

bool FUiScrolledFrame::SetRect(int x, int y, int width, int height)
{
    // A requested size counts only when that axis stretches and the request reaches the minimum;
    // otherwise the minimum is used.
    height = height >= m_iMinVSize && m_iVStretch != 0 ? height : m_iMinVSize;
    width = width >= m_iMinHSize && m_iHStretch != 0 ? width : m_iMinHSize;
    const int t = m_iThickness;
    const int sw = priScrollbarWidth();
    m_rect = FRect(x, y, x + width, y + height);
    m_iInnerHeight = height - 2 * t;
    m_iInnerWidth = width - 2 * t - sw;
    m_bScrolling = m_pFirstChild && m_iInnerHeight < m_pFirstChild->GetLayoutObject(false)->GetMinSize();
    if (!m_bScrolling)
        m_iOffset = 0;
    bool placed = priPlaceContent();
    if (m_pScrollbar)
        m_pScrollbar->SetRect(x + width - t - sw, y + t, sw, height - 2 * t);
    // The content height is known only after placement, so the offset can be limited only now. If
    // a taller frame reduces it, the box still sits at the old offset and must be placed again.
    const int before = m_iOffset;
    priUpdateScrollInfo();
    if (m_iOffset != before)
        placed = priPlaceContent();
    return placed;
}

void FUiScrolledFrame::priUpdateScrollInfo()
{
    // Surface, window and offset are all in lines, not pixels. An inner height of 60 at pitch 12
    // shows 5 lines; with 9 lines of content the offset runs from 0 to 4.
    const int window = std::max(0, m_iInnerHeight) / m_iPitch;
    int surface = window;
    if (m_bScrolling) {
        surface = m_iContentHeight / m_iPitch;
        // Kept in range here as well: a bar that refuses the values corrects nothing.
        m_iOffset = std::clamp(m_iOffset, 0, std::max(0, surface - window));
    } else {
        m_iOffset = 0;
    }
    // Listeners and the bar receive the same array, in the order surface, window, offset.
    double values[3] = {static_cast<double>(surface), static_cast<double>(window),
                        static_cast<double>(m_iOffset)};
    m_pSizeChanged->Fire(values);
    if (m_pScrollbar)
        m_pScrollbar->UiRelayMessage(FWideString("Set"), values);
}

bool FUiScrolledFrame::UiRelayMessage(const FWideString& message, void* data)
{
    // Handled ahead of the null check because this message needs no data here. The bar gets it
    // first, then the current scroll values.
    if (message == "Post Creation Initialization") {
        if (m_pScrollbar)
            m_pScrollbar->UiRelayMessage(message, data);
        priUpdateScrollInfo();
        return true;
    }
    if (!data)
        return false;
    // The data must point to an int here and to a bool for "Visibility"; neither is checked.
    if (message == "Scroll") {
        m_iOffset = m_bScrolling ? std::max(0, *static_cast<const int*>(data)) : 0;
        const int window = std::max(0, m_iInnerHeight) / m_iPitch;
        if (m_bScrolling)
            m_iOffset = std::min(m_iOffset, std::max(0, m_iContentHeight / m_iPitch - window));
        priPlaceContent();
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        return true;
    }
    if (message == "Visibility") {
        m_bContentShown = *static_cast<const bool*>(data);
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        return true;
    }
    return false;
}

void FUiScrolledFrame::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (!target)
        return;
    const int t = m_iThickness;
    const int sw = priScrollbarWidth();
    const FRect& r = m_rect;
    const FRect bands[] = {
        FRect(r.left, r.top, r.right - sw, r.top + t),
        FRect(r.left, r.bottom - t, r.right, r.bottom),
        FRect(r.left, r.top, r.left + t, r.bottom),
        FRect(r.right - t, r.top, r.right, r.bottom),
    };
    if (t > 0)
        for (const FRect& band : bands)
            FillWidgetRect(target, OffsetWidgetRect(band, xOffset, yOffset), clip, m_frameColor);
    // The fill also covers the strip under the bar, so it has to come before the bar and the
    // content.
    if (m_bFillGiven)
        FillWidgetRect(
            target,
            OffsetWidgetRect(FRect(r.left + t, r.top + t, r.right - t, r.bottom - t), xOffset, yOffset), clip,
            m_fillColor);
    if (m_pScrollbar)
        m_pScrollbar->Display(target, xOffset, yOffset, clip);
    if (m_pFirstChild && m_bContentShown) {
        // Content never spills over the frame, however far it is scrolled.
        const FRect inner = IntersectWidgetRects(OffsetWidgetRect(GetInnerRect(), xOffset, yOffset), clip);
        if (!IsWidgetRectEmpty(inner))
            m_pFirstChild->Display(target, xOffset, yOffset, inner);
    }
}

int FUiScrolledFrame::GetNextTickMs()
{
    return m_pFirstChild ? m_pFirstChild->GetNextTickMs() : kNoTickDue;
}

void FUiScrolledFrame::Tick(int elapsedMs)
{
    if (m_pFirstChild)
        m_pFirstChild->Tick(elapsedMs);
}

FIUiObject* FUiScrolledFrame::HitTest(int x, int y)
{
    if (!WidgetRectContains(m_rect, x, y))
        return nullptr;
    if (m_pScrollbar)
        if (FIUiObject* hit = m_pScrollbar->HitTest(x, y))
            return hit;
    // A scrolled box extends beyond the frame, so its hit test is asked only for points inside the
    // visible area. Points that nothing else claims belong to the frame.
    if (m_pFirstChild && m_bContentShown && WidgetRectContains(GetInnerRect(), x, y))
        if (FIUiObject* hit = m_pFirstChild->HitTest(x, y))
            return hit;
    return this;
}

// The offset is not touched here: the bar works out the new one and reports it through "Scroll".
void FUiScrolledFrame::MouseWheel(int x, int y, int flag, int notches)
{
    if (m_pScrollbar)
        m_pScrollbar->MouseWheel(x, y, flag, notches);
}
