/*
 * Implements a UI object whose reactions a test reads back as log lines. The constructor ties
 * script keys to members, and InitUiObject turns their values into the rectangle and the least
 * height. Input handlers write to the same log as the probes, so the order of events between
 * blocks and probes can be checked. The drawing hook and the last Shift state belong to all blocks
 * together, so they carry over from one test to the next unless set again.
 */
#include "FTestBlock.h"

#include <algorithm>

#include "FCodePage.h"
#include "FIUiPixmap.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FUiObjectFactory.h"

FTestBlock::FTestBlock(const char* typeName) : FUiObject(typeName)
{
    AddEvent(FWideString("ON_PRESS"));
    AddColorProperty("Color", false, &m_colour, FUiColor(255, 0, 0, 255));
    AddStringProperty("DragData", false, &m_usDragData, FWideString());
    AddBoolProperty("AcceptDrop", false, &m_bAcceptDrop, false);
    AddIntProperty("X", false, &m_x, 0);
    AddIntProperty("Y", false, &m_y, 0);
    AddIntProperty("W", false, &m_w, 10);
    AddIntProperty("H", false, &m_h, 10);
    AddIntProperty("MinH", false, &m_minH, 0);
    AddIntProperty("TickAfter", false, &m_tickAfter, -1);
    for (bool horizontal : {true, false}) {
        // Starts with no demand in either direction; InitUiObject later raises the vertical one to
        // MinH.
        GetLayoutObject(horizontal)->m_iMinSize = 0;
        GetLayoutObject(horizontal)->m_iSize = 0;
    }
}

bool FTestBlock::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    const bool ok = FUiObject::InitUiObject(app, window, parent, tag);
    // Must follow the base call, after which the members hold the script's values. X 5 and W 10
    // give a right edge of 15, and SetRect does not change it later.
    m_rect.Set(m_x, m_y, m_x + m_w, m_y + m_h);
    GetLayoutObject(false)->m_iMinSize = m_minH;
    GetLayoutObject(false)->m_iSize = m_minH;
    return ok;
}

void FTestBlock::priLog(const std::string& what)
{
    FProbeObject::SharedLog().push_back(Utf8FromWide(m_usName) + ":" + what);
}

bool FTestBlock::UiRelayMessage(const FWideString& message, void* data)
{
    // The data must point to an int; with a null pointer the delay stays as it was, but the
    // message is still logged.
    if (message == FWideString("TickAfter") && data)
        m_tickAfter = *static_cast<const int*>(data);
    priLog("msg " + Utf8FromWide(message));
    return true;
}

namespace
{

std::function<void()>& OnBlockDisplay()
{
    static std::function<void()> onDisplay;
    return onDisplay;
}

} // namespace

void FTestBlock::SetOnDisplay(std::function<void()> onDisplay)
{
    OnBlockDisplay() = std::move(onDisplay);
}

void FTestBlock::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    // Runs before the clip test, so it is called for blocks that end up painting nothing; calling
    // an empty std::function would throw.
    if (OnBlockDisplay())
        OnBlockDisplay()();
    // The clip is in the target's coordinates: move the block there first.
    FRect placed = m_rect;
    placed.Offset(xOffset, yOffset);
    // The overlap of block and clip: a block from 0 to 10 moved by 5 spans 5 to 15, and a clip
    // from 0 to 12 leaves 5 to 12.
    const FRect r(std::max(placed.left, clip.left), std::max(placed.top, clip.top),
                  std::min(placed.right, clip.right), std::min(placed.bottom, clip.bottom));
    // Without an overlap the right edge falls on or before the left one, or the bottom on or above
    // the top.
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    target->FillRect(r, m_colour);
}

void FTestBlock::Paste(const FWideString& text)
{
    priLog("paste " + Utf8FromWide(text));
}

void FTestBlock::Tick(int elapsedMs)
{
    priLog("tick " + std::to_string(elapsedMs));
}

FIUiObject* FTestBlock::HitTest(int x, int y)
{
    // The right and bottom edges are outside, so of two blocks side by side only one claims a
    // point on their border.
    return x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom ? this : nullptr;
}

void FTestBlock::MouseDoubleClick(int, int, bool, bool)
{
    priLog("double");
}

bool FTestBlock::GetDragData(int, int, bool, bool, FWideString& dragData)
{
    // An empty DragData means the block cannot be dragged, and the caller's string stays
    // untouched.
    if (m_usDragData.IsEmpty())
        return false;
    dragData = m_usDragData;
    return true;
}

bool FTestBlock::CanDrop(int, int)
{
    return m_bAcceptDrop;
}

bool FTestBlock::Drop(int, int, bool, bool, const FWideString& dragData)
{
    // Does not look at AcceptDrop itself; that answer comes from CanDrop.
    priLog("drop " + Utf8FromWide(dragData));
    return true;
}

namespace
{

bool g_lastPressShift = false;

} // namespace

bool FTestBlock::LastPressShift()
{
    return g_lastPressShift;
}

bool FTestBlock::MouseDown(int, int, bool, bool shift)
{
    // Kept beside the log, so that the "down" line reads the same with or without Shift.
    g_lastPressShift = shift;
    priLog("down");
    return true;
}

void FTestBlock::MouseUp(int x, int y, bool, bool)
{
    // Logged before the event fires, so "up" precedes whatever the handler logs; nothing here
    // touches the block after Fire.
    priLog("up");
    // Released over itself: pressed. A handler may close the whole window from here.
    if (HitTest(x, y))
        FindEvent(FWideString("ON_PRESS"))->Fire(nullptr);
}

void FTestBlock::MouseEnter(int, int)
{
    priLog("enter");
}

void FTestBlock::MouseLeave(int, int)
{
    priLog("leave");
}

void FTestBlock::MouseWheel(int, int, int, int notches)
{
    priLog("wheel " + std::to_string(notches));
}

void FTestBlock::KeyEvent(uint16_t code, bool, bool)
{
    priLog("key " + std::to_string(code));
}

void FTestBlock::PopupClosed()
{
    priLog("popup closed");
}

bool RegisterTestBlock(FIUiObjectFactory* factory)
{
    auto* creator = new FUiObjectCreatorOf<FTestBlock>;
    if (factory && factory->Register("BLOCK", creator))
        return true;
    // Frees the creator when there is no factory or it refused the name.
    delete creator;
    return false;
}
