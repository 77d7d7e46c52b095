/*
 * Lays out a row or column of child widgets inside one rectangle. Requirements travel upwards
 * first: InitUiObject makes the children and priRequirements combines their layout records into
 * the box's own. Space then travels down, when SetRect has priDistribute split the length along
 * the axis and passes every child its part. Hiding swaps both layout records for empty ones and
 * keeps the real ones in m_savedH and m_savedV, and m_bHideChildren makes layout, drawing, ticks
 * and hit tests skip the children until priRestore puts the records back.
 */
#include "FUiHVBox.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"

namespace
{

class FUiHVBoxCreator final : public FUiWidgetCreator<FUiHVBox>
{
};

} // namespace

bool RegisterUiHVBox(FIUiObjectFactory* factory)
{
    const bool h = RegisterUiWidgetCreator<FUiHVBoxCreator>(factory, "HBOX");
    const bool v = RegisterUiWidgetCreator<FUiHVBoxCreator>(factory, "VBOX");
    return h && v;
}

// The type name alone picks the axis: HBOX is horizontal, any other name vertical.
FUiHVBox::FUiHVBox(const char* typeName) : FUiObject(typeName), m_bHorizontal(GetTypeName() == "HBOX")
{
    AddBoolProperty("_HideChildren", false, &m_bHideChildren, false);
    // By default a box stretches along its own axis with weight 100 and not across it.
    AddIntProperty("_HStretch", false, &m_iHStretch, m_bHorizontal ? 100 : 0);
    AddIntProperty("_VStretch", false, &m_iVStretch, m_bHorizontal ? 0 : 100);
    m_pOnGetChildVisibility = AddEvent(FWideString("ON_GET_CHILD_VISIBILITY"));
}

bool FUiHVBox::ConnectRelays()
{
    bool all = true;
    // The child's call stands before "&& all", so the remaining children are still connected after
    // one has failed.
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext())
        all = child->ConnectRelays() && all;
    return all;
}

FIUiRelay* FUiHVBox::GetUiRelay(const FWideString& name)
{
    return LookUpUiRelayThroughChildren(this, m_pFirstChild, name);
}

// Handles the show and hide messages; every message, known or not, returns true. Each hiding
// branch first makes sure that the box is shown, because a second priSaveAndCollapse would
// overwrite the saved records with the empty ones.
bool FUiHVBox::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "HideChildren") {
        if (!m_bHideChildren) {
            priSaveAndCollapse();
            // The height comes from the saved record, since m_vLayout has already been emptied by
            // the collapse.
            ReLayoutWidgetWindow(m_pWindow, 0, m_savedV.GetSize());
        }
    } else if (message == "ShowChildren") {
        if (priRestore())
            ReLayoutWidgetWindow(m_pWindow, 0, 0);
    } else if (message == "Visibility") {
        if (!data)
            return true;
        if (*static_cast<const bool*>(data)) {
            if (priRestore())
                ReLayoutWidgetWindow(m_pWindow, 0, 0);
        } else if (!m_bHideChildren) {
            priSaveAndCollapse();
            ReLayoutWidgetWindow(m_pWindow, 0, 0);
        }
    } else if (message == "ToggleChildren") {
        // priRestore returns false for a box that was showing, which is exactly the case where the
        // toggle has to hide it.
        if (priRestore()) {
            ReLayoutWidgetWindow(m_pWindow, 0, 0);
        } else {
            priSaveAndCollapse();
            ReLayoutWidgetWindow(m_pWindow, 0, m_savedV.GetSize());
        }
    }
    return true;
}

bool FUiHVBox::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    if (!app || !window || !tag)
        return false;
    if (!FUiObject::InitUiObject(app, window, parent, tag))
        return false;
    m_bShowOutline = app->GetShowTheHVBoxes();
    // Events are connected only once every object exists, so nothing can
    // answer this yet; it stays for scripts that name it.
    m_pOnGetChildVisibility->Fire(&m_bHideChildren);

    // Children join in tag order, which is also their order along the axis. A tag that yields no
    // widget is skipped.
    for (FPropList* childTag = tag->GetFirstChild(); childTag; childTag = childTag->GetNext()) {
        if (FIUiObject* child = CreateChildWidget(this, childTag))
            AppendChild(child);
    }

    FLayoutObject& along = priAlong();
    FLayoutObject& across = priAcross();
    // Negative stretches count as 0, so they cannot enter a parent's sum of weights.
    along.m_iStretch = std::max(m_bHorizontal ? m_iHStretch : m_iVStretch, 0);
    across.m_iStretch = std::max(m_bHorizontal ? m_iVStretch : m_iHStretch, 0);
    m_bAlongZeroed = false;
    priRequirements();
    // A box that starts hidden has its requirements worked out first, so that the records saved
    // here are the ones a later ShowChildren needs. priSaveAndCollapse sets the flag again.
    if (m_bHideChildren) {
        m_bHideChildren = false;
        priSaveAndCollapse();
    }
    return true;
}

bool FUiHVBox::ReInitLayout()
{
    // Recomputing now would write the children's minimums into the collapsed records and give a
    // hidden box its space back.
    if (m_bHideChildren)
        return true;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext())
        child->ReInitLayout();
    priRequirements();
    return true;
}

// Along the axis the minimums add up; across it the largest one counts. An HBOX with children of
// 30 x 10 and 50 x 20 needs 80 x 20, or 82 x 22 with the outline. Across, the box is fixed only if
// every child is. A box without children passes both "all fixed" tests and ends up with no stretch
// along its axis.
void FUiHVBox::priRequirements()
{
    FLayoutObject& along = priAlong();
    FLayoutObject& across = priAcross();
    long long alongMin = 0;
    int acrossMin = 0;
    bool acrossFixed = true;
    bool allFixedAlong = true;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
        const FLayoutObject* childAlong = child->GetLayoutObject(m_bHorizontal);
        const FLayoutObject* childAcross = child->GetLayoutObject(!m_bHorizontal);
        alongMin += std::max(childAlong->GetMinSize(), 0);
        acrossMin = std::max(acrossMin, childAcross->GetMinSize());
        int size = 0;
        // GetFixedSize is used for its answer here; the size it fills in is not read.
        acrossFixed = childAcross->GetFixedSize(size) && acrossFixed;
        allFixedAlong = childAlong->GetFixedSize(size) && allFixedAlong;
    }
    const int outline = m_bShowOutline ? 2 : 0;
    along.m_bFixed = false;
    along.m_iMinSize = SaturatedSize(alongMin + outline);
    across.m_bFixed = acrossFixed;
    across.m_iMinSize = SaturatedSize(static_cast<long long>(acrossMin) + outline);
    // If every child is fixed, none could use extra length, so the box stops asking for it. The
    // former stretch is stored only on the first such run; later runs find m_bAlongZeroed set and
    // leave the stored value alone.
    if (allFixedAlong) {
        if (!m_bAlongZeroed && along.m_iStretch != 0) {
            m_bAlongZeroed = true;
            m_iAlongBeforeZero = along.m_iStretch;
        }
        along.m_iStretch = 0;
    } else if (m_bAlongZeroed) {
        // A child stretches again (a nested box shown again, say): so does the box.
        m_bAlongZeroed = false;
        if (along.m_iStretch == 0)
            along.m_iStretch = m_iAlongBeforeZero;
    }
    if (across.m_bFixed)
        across.m_iSize = across.m_iMinSize;
}

// Must not be called while the box is hidden, as the saved records would be lost. Both axes are
// emptied, so the box takes no room in either direction.
void FUiHVBox::priSaveAndCollapse()
{
    m_savedH = m_hLayout;
    m_savedV = m_vLayout;
    m_bHideChildren = true;
    for (FLayoutObject* layout : {&m_hLayout, &m_vLayout}) {
        *layout = FLayoutObject();
        layout->m_iMinSize = 0;
        layout->m_iSize = 0;
        layout->SetSize(0);
    }
}

bool FUiHVBox::priRestore()
{
    if (!m_bHideChildren)
        return false;
    m_hLayout = m_savedH;
    m_vLayout = m_savedV;
    m_bHideChildren = false;
    return true;
}

// Refuses a rectangle below the box's minimum in either direction. A hidden box accepts any
// rectangle and ignores it, leaving m_rect and the children as they were.
bool FUiHVBox::SetRect(int x, int y, int width, int height)
{
    if (m_bHideChildren)
        return true;
    if (width < m_hLayout.GetMinSize() || height < m_vLayout.GetMinSize())
        return false;
    // One pixel on each side, matching the 2 that priRequirements adds for the outline.
    const int inset = m_bShowOutline ? 1 : 0;
    const int cx = x + inset;
    const int cy = y + inset;
    const int cw = width - 2 * inset;
    const int ch = height - 2 * inset;
    // The children's records must hold their new positions and sizes before the loop below reads
    // them. On failure m_rect keeps its old value.
    if (!priDistribute(m_bHorizontal ? cx : cy, m_bHorizontal ? cw : ch))
        return false;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
        const FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
        if (m_bHorizontal)
            child->SetRect(layout->GetPosition(), cy, layout->GetSize(), ch);
        else
            child->SetRect(cx, layout->GetPosition(), cw, layout->GetSize());
    }
    m_hLayout.SetPosition(x);
    m_vLayout.SetPosition(y);
    m_hLayout.m_iSize = width;
    m_vLayout.m_iSize = height;
    m_rect = OffsetWidgetRect(FRect(0, 0, width, height), x, y);
    return true;
}

// Splits length among the children in three stages: fixed sizes come off first, then stretching
// children share what is left by weight within their minimums and maximums, then positions are
// added up from start. Returns false as soon as the room goes negative; some children may then
// already have new sizes, but no position has been written.
bool FUiHVBox::priDistribute(int start, int length)
{
    // Sizes and weights in 64 bits: script stretches and sizes may reach the
    // limits of 32 bits, and 1000 x weight must not wrap.
    long long room = length;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
        FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
        // The last placement left set sizes and rewritten weights in the records, so they are
        // reset before sharing starts again.
        layout->Reset();
        layout->SetWeight(std::max(layout->GetWeight(), 0));
    }
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
        FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
        int size = 0;
        if (!layout->GetFixedSize(size))
            continue;
        layout->SetSize(size);
        room -= size;
        if (room < 0)
            return false;
    }
    // Each round either settles one child at its limit and starts over, or hands out the rest and
    // ends, so there are at most as many rounds as stretching children, plus one. Example: room
    // 200 and two equal weights give 100 each; if the first has a minimum of 120 it gets that, and
    // the second shares the remaining 80 alone.
    for (;;) {
        int count = 0;
        long long sum = 0;
        for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
            const FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
            if (layout->IsSizeSet())
                continue;
            ++count;
            sum += layout->GetWeight();
        }
        if (count == 0)
            break;
        for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
            FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
            if (layout->IsSizeSet())
                continue;
            // Weights become thousandths of the unsettled sum: 1 and 2 turn into 333 and 666. If
            // they are all 0 the children share equally. A later round rescales them, so 666 left
            // alone becomes 1000.
            const long long permille = sum != 0 ? 1000LL * layout->GetWeight() / sum : 1000LL / count;
            layout->SetWeight(static_cast<int>(permille));
        }
        FLayoutObject* limited = nullptr;
        int limit = 0;
        for (FIUiObject* child = m_pFirstChild; child && !limited; child = child->GetNext()) {
            FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
            if (layout->IsSizeSet())
                continue;
            const long long share = layout->GetWeight() * room / 1000;
            if (share < layout->GetMinSize()) {
                limited = layout;
                limit = layout->GetMinSize();
            } else if (layout->HasMaxSize() && share > layout->GetMaxSize()) {
                limited = layout;
                limit = layout->GetMaxSize();
            }
        }
        // A settled child changes both the room and the sum of weights, so the others' shares must
        // be worked out afresh.
        if (limited) {
            limited->SetSize(limit);
            room -= limit;
            if (room < 0)
                return false;
            continue;
        }
        // The last unsettled child takes the remainder, so that rounding loses no pixels: room 100
        // over three equal weights gives 33, 33 and 34.
        long long rest = room;
        FLayoutObject* last = nullptr;
        for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
            FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
            if (layout->IsSizeSet())
                continue;
            last = layout;
        }
        for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
            FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
            if (layout->IsSizeSet())
                continue;
            if (layout == last) {
                layout->SetSize(static_cast<int>(rest));
                break;
            }
            const long long share = layout->GetWeight() * room / 1000;
            layout->SetSize(static_cast<int>(share));
            rest -= share;
        }
        break;
    }
    // Children are packed without gaps. If all are fixed or held at their maximum, the unused
    // length stays empty at the end.
    long long position = start;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
        FLayoutObject* layout = child->GetLayoutObject(m_bHorizontal);
        layout->SetPosition(static_cast<int>(std::clamp<long long>(position, INT32_MIN, INT32_MAX)));
        position += layout->GetSize();
    }
    return true;
}

void FUiHVBox::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (m_bHideChildren)
        return;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
        // Each child receives a clip cut to its own rectangle, so it cannot paint over its
        // neighbours through that clip, and children outside the repainted area are skipped.
        const FRect area = IntersectWidgetRects(OffsetWidgetRect(child->GetRect(), xOffset, yOffset), clip);
        if (!IsWidgetRectEmpty(area))
            child->Display(target, xOffset, yOffset, area);
    }
    // Drawn after the children so that the outline lies on top of them.
    if (m_bShowOutline && target) {
        const FUiColor colour = m_bHorizontal ? FUiColor(0, 0, 255, 128) : FUiColor(255, 0, 0, 128);
        target->DrawFrame(OffsetWidgetRect(m_rect, xOffset, yOffset), colour, &clip);
    }
}

int FUiHVBox::GetNextTickMs()
{
    // While hidden the box reports no tick due, since Tick would not pass one on.
    return m_bHideChildren ? kNoTickDue : FUiObject::GetNextTickMs();
}

void FUiHVBox::Tick(int elapsedMs)
{
    if (m_bHideChildren)
        return;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext())
        child->Tick(elapsedMs);
}

FIUiObject* FUiHVBox::HitTest(int x, int y)
{
    if (m_bHideChildren)
        return nullptr;
    // The first child with a hit wins. The box does not return itself, so a point that no child
    // claims gives null.
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
        if (FIUiObject* hit = child->HitTest(x, y))
            return hit;
    }
    return nullptr;
}
