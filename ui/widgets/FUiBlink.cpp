/*
 * Shows one of two images of the same size and swaps them as time passes. Initialisation reads the
 * period and both images from the script tag and takes the widget's size from them, throwing when
 * the script leaves any of this out. Ticks add up elapsed time until it exceeds the period, then
 * flip the flag that drawing reads and invalidate the rectangle.
 */
#include "FUiBlink.h"

#include "FException.h"
#include "FIUiApp.h"
#include "FIUiWindow.h"
#include "FPropList.h"
#include "FUiObjectFactory.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"

class FUiBlinkCreator final : public FUiWidgetCreator<FUiBlink>
{
};

bool RegisterUiBlink(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiBlinkCreator>(factory, "BLINK");
}

FUiBlink::FUiBlink(const char* typeName) : FUiObject(typeName) {}

FUiBlink::~FUiBlink()
{
    delete m_pOn;
    delete m_pOff;
}

bool FUiBlink::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    if (!FUiObject::InitUiObject(app, window, parent, tag) || !tag)
        return false;
    bool found = false;
    m_iPeriod = tag->GetInt("Period", 1000, &found);
    if (!found)
        throw FExceptionUiScript("FUiBlink::InitUiObject() failed: missing required property 'Period'!");
    FIUiObjectFactory* factory = window ? window->GetFactory() : (app ? app->GetUiObjectFactory() : nullptr);
    for (FPropList* child = tag->GetFirstChild(); child && factory; child = child->GetNext()) {
        if (!(child->GetName() == "IMAGE"))
            continue;
        const FWideString name = child->GetString("Name", FWideString());
        // The first image of each name wins: a second "On" or an image of another name finds no
        // free slot and is skipped.
        FIUiObject** slot = name == "On" ? &m_pOn : (name == "Off" ? &m_pOff : nullptr);
        if (!slot || *slot)
            continue;
        // The image stays even when its own initialisation fails.
        *slot = factory->CreateUiObject(child->GetName().GetNarrow());
        if (*slot)
            (*slot)->InitUiObject(app, window, this, child);
    }
    if (!m_pOn || !m_pOff)
        throw FExceptionUiScript("FUiBlink::InitUiObject() failed: do not have both on and off images!");
    m_iWidth = m_pOn->GetLayoutObject(true)->GetMinSize();
    m_iHeight = m_pOn->GetLayoutObject(false)->GetMinSize();
    if (m_pOff->GetLayoutObject(true)->GetMinSize() != m_iWidth ||
        m_pOff->GetLayoutObject(false)->GetMinSize() != m_iHeight) {
        // Cleared as well as deleted, because the destructor deletes both pointers again.
        delete m_pOn;
        delete m_pOff;
        m_pOn = nullptr;
        m_pOff = nullptr;
        throw FExceptionUiScript("FUiBlink::InitUiObject() failed: on and off images are not the same size!");
    }
    // A box gives the blink the room of its images.
    SetWidgetLayout(m_hLayout, m_iWidth, 0);
    SetWidgetLayout(m_vLayout, m_iHeight, 0);
    m_rect.Set(0, 0, m_iWidth, m_iHeight);
    return true;
}

// The room offered is ignored: the blink keeps the size its images gave it in InitUiObject.
bool FUiBlink::SetRect(int x, int y, int, int)
{
    for (FIUiObject* image : {m_pOn, m_pOff}) {
        if (image)
            image->SetRect(x, y, m_iWidth, m_iHeight);
    }
    m_rect.Set(x, y, x + m_iWidth, y + m_iHeight);
    return true;
}

void FUiBlink::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (FIUiObject* shown = m_bShowingOn ? m_pOn : m_pOff)
        shown->Display(target, xOffset, yOffset, clip);
}

int FUiBlink::GetNextTickMs()
{
    if (!m_pWindow || !m_pWindow->IsVisible())
        return kNoTickDue;
    // Tick flips only once the total is past the period, hence the 1 added: with a period of 1000
    // and 400 gathered, the next tick is due in 601 ms.
    return TickDueInMs(static_cast<long long>(m_iPeriod) - m_iAccumulator + 1);
}

void FUiBlink::Tick(int elapsedMs)
{
    m_iAccumulator = SaturatedSize(static_cast<long long>(m_iAccumulator) + (elapsedMs > 0 ? elapsedMs : 0));
    if (m_iAccumulator <= m_iPeriod)
        return;
    m_bShowingOn = !m_bShowingOn;
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    // Time beyond the period is dropped, not carried over: a flip at 1300 of 1000 starts again
    // from 0.
    m_iAccumulator = 0;
}
