/*
 * Gives scripted objects their default behaviour: start-up from a script tag, naming, relay
 * lookup, and forwarding of ticks and layout to the children. A derived class declares its events
 * and properties first; InitUiObject then stores the app, window and parent, reads the relays,
 * builds the name and fills the properties. ConnectRelays is a separate walk over the tree. Each
 * object owns its events and the chain of its children, while the app, window and parent pointers
 * are only borrowed.
 */
#include "FUiObject.h"

#include <algorithm>

#include "FDebugTrace.h"
#include "FIUiApp.h"
#include "FIUiWindow.h"
#include "FPropList.h"

FUiObject::FUiObject(const char* typeName) : m_typeName(typeName ? typeName : "") {}

FUiObject::~FUiObject()
{
    // The app pointer is set by InitUiObject, so an object that was only constructed has no
    // listener to remove.
    if (m_pApp)
        m_pApp->RemoveLanguageListener(this);
    RelayEvent* event = m_pFirstEvent;
    while (event) {
        RelayEvent* next = event->GetNext();
        delete event;
        event = next;
    }
    // Siblings reached through m_pNext are left alone: they belong to whoever holds the head of
    // the chain.
    DeleteUiObjectChain(m_pFirstChild);
}

// Builds on the parent's full name, so the parent must have been through this first. "Ok" under
// "Main.Bar" becomes "Main.Bar.Ok"; an unnamed object takes over "Main.Bar" unchanged.
bool FUiObject::InitRelay(FPropList* tag)
{
    bool found = false;
    // A name set before start-up survives when the tag has none, but it does not count as given
    // and so stays out of the full name.
    const FWideString name = tag ? tag->GetString("Name", m_usName, &found) : m_usName;
    m_bNameGiven = found;
    if (found)
        m_usName = name;
    if (m_pParent)
        m_pParent->GetFullName(m_usFullName);
    else if (m_pWindow)
        m_pWindow->GetFullName(m_usFullName);
    else if (m_pApp)
        m_pApp->GetFullName(m_usFullName);
    else
        m_usFullName.Clear();
    if (m_bNameGiven) {
        m_usFullName += ".";
        m_usFullName += m_usName;
    }
    return true;
}

bool FUiObject::ConnectRelays()
{
    bool all = true;
    for (RelayEvent* event = m_pFirstEvent; event; event = event->GetNext()) {
        // An object outside a window connects its events through the app instead.
        const bool ok = m_pWindow ? event->Connect(m_pWindow) : event->ConnectToApp(m_pApp);
        all = ok && all;
    }
    // The call stands left of the && so that the remaining children are still connected after one
    // has failed.
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext())
        all = child->ConnectRelays() && all;
    return all;
}

FIUiRelay* FUiObject::GetUiRelay(const FWideString& name)
{
    return name == m_usName ? this : nullptr;
}

// For "Bar.Ok" a container named "Bar" strips its own part and asks its children for "Ok". An
// unnamed container passes the whole name on, and the first child that answers wins.
FIUiRelay* FUiObject::ContainerGetUiRelay(const FWideString& name)
{
    if (!m_bNameGiven) {
        for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
            if (FIUiRelay* found = child->GetUiRelay(name))
                return found;
        }
        return nullptr;
    }
    if (name == m_usName)
        return this;
    FWideString left, rest;
    if (!name.Split(u".", left, rest) || !(left == m_usName))
        return nullptr;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext()) {
        if (FIUiRelay* found = child->GetUiRelay(rest))
            return found;
    }
    return nullptr;
}

bool FUiObject::UiRelayMessage(const FWideString&, void*)
{
    return false;
}

bool FUiObject::AddEventTarget(const FWideString&, const FWideString&, FIUiRelay*)
{
    return true;
}

bool FUiObject::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    m_pApp = app;
    m_pWindow = window;
    m_pParent = parent;
    // Only events already declared with AddEvent can receive relays, so the declarations must come
    // before start-up.
    if (m_pFirstEvent && tag) {
        for (FPropList* child = tag->GetFirstChild(); child; child = child->GetNext()) {
            // Two spellings are read: an EVENT element that names the event in its Name attribute,
            // and an element whose own name is the event's. Unknown names are skipped without an
            // error.
            if (child->GetName() == "EVENT") {
                bool found = false;
                const FWideString eventName = child->GetString("Name", FWideString(), &found);
                if (RelayEvent* event = found ? FindEvent(eventName) : nullptr)
                    event->ReadSendTags(child);
            } else if (RelayEvent* event = FindEvent(child->GetName())) {
                event->ReadRelay(child);
            }
        }
    }
    // The name comes before the properties because their error traces print the full name.
    const bool relayOk = InitRelay(tag);
    if (!LoadScriptedProps(app, tag)) {
        DebugTrace("FUiObject::InitUiObject(%s) FAILED! Did not get all required props.\n",
                   m_usFullName.GetNarrow());
        return false;
    }
    return relayOk;
}

// Stores edges, not a size: (10, 20, 30, 5) becomes left 10, top 20, right 40, bottom 25. Children
// are not moved.
bool FUiObject::SetRect(int x, int y, int width, int height)
{
    m_rect.Set(x, y, x + width, y + height);
    return true;
}

// The children's results are dropped, so a failure below does not show here.
bool FUiObject::ReInitLayout()
{
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext())
        child->ReInitLayout();
    return true;
}

void FUiObject::Tick(int elapsedMs)
{
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext())
        child->Tick(elapsedMs);
}

// With children due in 50 and 20 ms the answer is 20; without children it stays kNoTickDue.
int FUiObject::GetNextTickMs()
{
    int soonest = kNoTickDue;
    for (FIUiObject* child = m_pFirstChild; child; child = child->GetNext())
        soonest = std::min(soonest, child->GetNextTickMs());
    return soonest;
}

// Climbs from parent to parent, coordinates unchanged, until an override handles it; at the root
// the event is dropped.
void FUiObject::MouseWheel(int x, int y, int flag, int notches)
{
    if (m_pParent)
        m_pParent->MouseWheel(x, y, flag, notches);
}

void FUiObject::Copy(FWideString&)
{
    DebugTraceText("This copy request is not being handled.\n");
}

void FUiObject::Cut(FWideString&)
{
    DebugTraceText("This cut request is not being handled.\n");
}

void FUiObject::Paste(const FWideString&)
{
    DebugTraceText("This paste request is not being handled.\n");
}

// Needs nothing from InitUiObject, since the factory's dump calls it on objects that were only
// constructed. Children are not listed.
void FUiObject::DebugDump()
{
    DebugTrace("OBJECT TYPE: %s\n", m_typeName.c_str());
    DumpScriptedProps();
    for (RelayEvent* event = m_pFirstEvent; event; event = event->GetNext())
        DebugTrace("   EVENT: %s\n", event->GetName().GetNarrow());
}

// The object deletes the event later. Names are not checked for duplicates, and FindEvent returns
// the first match, so a second event of the same name would get no relays from the script.
RelayEvent* FUiObject::AddEvent(const FWideString& eventName)
{
    RelayEvent* event = new RelayEvent(eventName);
    if (!m_pFirstEvent) {
        m_pFirstEvent = event;
        return event;
    }
    RelayEvent* last = m_pFirstEvent;
    while (last->GetNext())
        last = last->GetNext();
    last->SetNext(event);
    return event;
}

RelayEvent* FUiObject::FindEvent(const FWideString& eventName) const
{
    for (RelayEvent* event = m_pFirstEvent; event; event = event->GetNext()) {
        if (event->GetName() == eventName)
            return event;
    }
    return nullptr;
}

// Yields null before InitUiObject has set the app, even when the attribute is there.
FIUiPixmap* FUiObject::LoadPixmapFromTag(FPropList* tag, const char* attribute, bool* found)
{
    bool present = false;
    const FWideString file = tag ? tag->GetString(attribute, FWideString(), &present) : FWideString();
    FIUiPixmap* pixmap = (present && m_pApp) ? m_pApp->LoadUiPixmap(file) : nullptr;
    if (found)
        *found = pixmap != nullptr;
    return pixmap;
}

// Links the siblings only; the child learns its parent from its own InitUiObject.
void FUiObject::AppendChild(FIUiObject* child)
{
    AppendUiObject(m_pFirstChild, child);
}

void DeleteUiObjectChain(FIUiObject*& first)
{
    FIUiObject* object = first;
    // The holder is emptied first, so that nothing run by the destructors can reach a half-deleted
    // chain through it.
    first = nullptr;
    while (object) {
        FIUiObject* next = object->GetNext(); // fetched before the object goes
        delete object;
        object = next;
    }
}

void AppendUiObject(FIUiObject*& first, FIUiObject* object)
{
    if (!object)
        return;
    // Old links are overwritten, not unhooked: the object must already be out of any other chain,
    // or its former neighbours would still point at it.
    object->SetNext(nullptr);
    object->SetPrev(nullptr);
    if (!first) {
        first = object;
        return;
    }
    FIUiObject* last = first;
    while (last->GetNext())
        last = last->GetNext();
    last->SetNext(object);
    object->SetPrev(last);
}

bool InitNonVisualUiObject(FUiObject* object, FIUiApp* app, FIUiWindow* window, FIUiObject* parent,
                           FPropList* tag)
{
    // The base start-up, not the object's own: an override may be this very function.
    object->FUiObject::InitUiObject(app, window, parent, tag);
    // Replaces both layouts after the tag was read, so sizes given in the script have no effect on
    // them.
    for (bool horizontal : {true, false}) {
        FLayoutObject* layout = object->GetLayoutObject(horizontal);
        *layout = FLayoutObject();
        layout->m_iMinSize = 0;
        layout->m_iSize = 0;
    }
    object->FUiObject::SetRect(0, 0, 0, 0);
    return true;
}
