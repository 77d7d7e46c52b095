/*
 * Draws a two-state control from skin images and turns clicks and relay messages into state
 * changes and events. Construction binds the skin properties to members and registers the events;
 * InitUiObject then checks the pictures and sizes the layout from them. MouseDown and the "Press"
 * message go through priClick, which tells the script about the change, while "Select", "SetState"
 * and their kin go through priSetState, which only repaints. Both routes do nothing while
 * m_bDisabled is set, and the enabling messages change that flag.
 */
#include "FUiCheckbox.h"

#include <algorithm>

#include "FDebugTrace.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"

class FUiCheckboxCreator final : public FUiWidgetCreator<FUiCheckbox>
{
};

bool RegisterUiCheckbox(FIUiObjectFactory* factory)
{
    // Both registrations run before their results are combined; joining the two calls directly
    // with && would skip RADIO_BUTTON whenever CHECKBOX failed.
    const bool checkbox = RegisterUiWidgetCreator<FUiCheckboxCreator>(factory, "CHECKBOX");
    const bool radio = RegisterUiWidgetCreator<FUiCheckboxCreator>(factory, "RADIO_BUTTON");
    return checkbox && radio;
}

FUiCheckbox::FUiCheckbox(const char* typeName) : FUiObject(typeName)
{
    // priFire looks events up by these names and does nothing for one it cannot find, so a name
    // changed here must change at its callers too.
    AddEvent(FWideString("ON_INIT"));
    AddEvent(FWideString("ON_TRUE"));
    AddEvent(FWideString("ON_FALSE"));
    AddEvent(FWideString("ON_STATE"));
    AddEvent(FWideString("ON_SEND_STATE"));
    // Whether it can be clicked, so that its label greys with it.
    AddEvent(FWideString("ON_ENABLED_STATE"));
    AddBoolProperty("Hidden", false, &m_bHidden, false);
    AddImageProperty("File_On", true, &m_pOn);
    AddImageProperty("File_Off", true, &m_pOff);
    AddImageProperty("File_Disabled", false, &m_pDisabledImage);
    AddImageProperty("File_MouseOver", false, &m_pOverImage);
    // -1 marks a size the skin left out, which lets InitUiObject tell it from an explicit 0.
    AddIntProperty("_MinHSize", false, &m_iMinHSize, -1);
    AddIntProperty("_MinVSize", false, &m_iMinVSize, -1);
    AddIntProperty("_HStretch", false, &m_iHStretch, 0);
    AddIntProperty("_VStretch", false, &m_iVStretch, 0);
    // Bound to m_bState itself, so a control that starts switched on does so without ON_TRUE or
    // ON_STATE.
    AddBoolProperty("_InitialState", false, &m_bState, false);
    AddBoolProperty("_AlwaysSendTrueWhenClicked", false, &m_bAlwaysSendTrue, false);
}

FUiCheckbox::~FUiCheckbox()
{
    ReleaseUiPixmap(m_pOn);
    ReleaseUiPixmap(m_pOff);
    ReleaseUiPixmap(m_pDisabledImage);
    ReleaseUiPixmap(m_pOverImage);
}

bool FUiCheckbox::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        priFire("ON_INIT");
        // The starting condition is announced once here, because later on ON_ENABLED_STATE fires
        // only when the condition changes.
        bool enabled = !m_bDisabled;
        priFire("ON_ENABLED_STATE", &enabled);
        return true;
    }
    if (message == "we're goin' bye-bye")
        return true;
    if (message == "Select" || message == "SetTrue") {
        priSetState(true);
        return true;
    }
    if (message == "Deselect" || message == "SetFalse") {
        priSetState(false);
        return true;
    }
    if (message == "SetState") {
        if (!data)
            return false;
        priSetState(*static_cast<const bool*>(data));
        return true;
    }
    bool enabled = !m_bDisabled, changed = false;
    // The message counts as handled even if the control was already in the requested condition;
    // only the repaint and the event depend on a change.
    if (HandleWidgetEnabling(message, data, enabled, changed)) {
        m_bDisabled = !enabled;
        if (changed) {
            InvalidateWidgetRect(m_pWindow, m_rect, false);
            priFire("ON_ENABLED_STATE", &enabled);
        }
        return true;
    }
    if (message == "Press") {
        priClick(false);
        return true;
    }
    if (message == "StateQuery") {
        if (!data)
            return false;
        *static_cast<bool*>(data) = m_bState;
        return true;
    }
    if (message == "SendState") {
        // Handlers get a pointer to a copy, so writing through it cannot alter m_bState.
        bool state = m_bState;
        priFire("ON_SEND_STATE", &state);
        return true;
    }
    if (message == "SetDisabledTipString") {
        const FWideString* name = static_cast<const FWideString*>(data);
        // A null or empty name clears the reason, and GetToolTip then falls back to the ordinary
        // tip.
        m_pDisabledTip = name && !name->IsEmpty() && m_pApp ? m_pApp->GetDisplayString(*name) : nullptr;
        return true;
    }
    return false;
}

bool FUiCheckbox::GetToolTip(FWideString& text)
{
    if (m_bHidden)
        return false;
    if (m_bDisabled && m_pDisabledTip)
        return WidgetTipText(m_pApp, m_pDisabledTip, text);
    return WidgetTipText(m_pApp, m_pTip, text);
}

bool FUiCheckbox::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    // Either the type name from construction or the tag's own name makes this a radio button; with
    // a null tag only the former counts.
    m_bRadio = m_typeName == "RADIO_BUTTON" || (tag && tag->GetName() == "RADIO_BUTTON");
    if (!FUiObject::InitUiObject(app, window, parent, tag)) {
        DebugTrace("FUiCheckbox::InitUiObject(%s) FAILED!\n", m_usFullName.GetNarrow());
        return false;
    }
    // The default size is taken from the on picture alone, so both pictures must match: a 16 by 16
    // on picture with a 16 by 18 off picture makes initialisation fail.
    if (!m_pOn || !m_pOff || m_pOn->GetWidth() != m_pOff->GetWidth() ||
        m_pOn->GetHeight() != m_pOff->GetHeight()) {
        ReleaseUiPixmap(m_pOn);
        ReleaseUiPixmap(m_pOff);
        return false;
    }
    if (m_iMinHSize == -1)
        m_iMinHSize = m_pOn->GetWidth();
    if (m_iMinVSize == -1)
        m_iMinVSize = m_pOn->GetHeight();
    SetWidgetLayout(m_hLayout, m_iMinHSize, m_iHStretch);
    SetWidgetLayout(m_vLayout, m_iMinVSize, m_iVStretch);
    m_rect.Set(0, 0, m_hLayout.GetMinSize(), m_vLayout.GetMinSize());
    m_pTip = ReadWidgetTip(app, tag, "TipString");
    m_pDisabledTip = ReadWidgetTip(app, tag, "DisabledTipString");
    return true;
}

bool FUiCheckbox::SetRect(int x, int y, int width, int height)
{
    m_rect.Set(x, y, x + PlacedWidgetLength(m_hLayout, width), y + PlacedWidgetLength(m_vLayout, height));
    return true;
}

void FUiCheckbox::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (m_bHidden)
        return;
    // The over and disabled images are optional; where the skin omits the one that would apply,
    // the choice falls through to the plain on or off picture.
    FIUiPixmap* picture = nullptr;
    if (m_bMouseOver && m_pOverImage)
        picture = m_pOverImage;
    else if (m_bDisabled && m_pDisabledImage)
        picture = m_pDisabledImage;
    else
        picture = m_bState ? m_pOn : m_pOff;
    if (!picture || !target)
        return;
    // The picture's top-left part as large as the rectangle, one to one.
    const int width = std::min(m_rect.Width(), picture->GetWidth());
    // For example, a 20 by 20 picture in a 30 by 12 rectangle shows its top 12 rows at full width
    // and leaves the remaining 10 columns untouched.
    const int height = std::min(m_rect.Height(), picture->GetHeight());
    FRect destination = OffsetWidgetRect(
        FRect(m_rect.left, m_rect.top, m_rect.left + width, m_rect.top + height), xOffset, yOffset);
    FRect source(0, 0, width, height);
    if (ClipWidgetRects(clip, destination, source))
        picture->BlendBlit(target, destination, source);
}

FIUiObject* FUiCheckbox::HitTest(int x, int y)
{
    // A hidden control cannot be clicked.
    return !m_bHidden && WidgetRectContains(m_rect, x, y) ? this : nullptr;
}

bool FUiCheckbox::MouseDown(int, int, bool, bool)
{
    priClick(true);
    return true;
}

void FUiCheckbox::MouseEnter(int, int)
{
    m_bMouseOver = true;
    InvalidateWidgetRect(m_pWindow, m_rect, false);
}

void FUiCheckbox::MouseLeave(int, int)
{
    m_bMouseOver = false;
    InvalidateWidgetRect(m_pWindow, m_rect, false);
}

// Flips the state, except that a radio button already on stays on. In that case a mouse click can
// still repeat ON_TRUE if _AlwaysSendTrueWhenClicked is set, but "Press" stays silent, and
// ON_STATE is not sent either way.
void FUiCheckbox::priClick(bool byMouse)
{
    if (m_bDisabled)
        return;
    if (m_bRadio && m_bState) {
        if (byMouse && m_bAlwaysSendTrue)
            priFire("ON_TRUE");
        return;
    }
    m_bState = !m_bState;
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    priFire(m_bState ? "ON_TRUE" : "ON_FALSE");
    // Read again after the first event, so if a handler of ON_TRUE or ON_FALSE changed the state
    // by message, ON_STATE carries the newer value.
    bool state = m_bState;
    priFire("ON_STATE", &state);
}

// A disabled control keeps its state even against messages, so a script has to enable it before
// setting it.
void FUiCheckbox::priSetState(bool state)
{
    if (m_bDisabled || m_bState == state)
        return;
    m_bState = state;
    InvalidateWidgetRect(m_pWindow, m_rect, true);
}

void FUiCheckbox::priFire(const char* eventName, void* data)
{
    if (RelayEvent* event = FindEvent(FWideString(eventName)))
        event->Fire(data);
}
