/*
 * Builds a window from a script tag and runs it until it closes: its look, its chain of objects,
 * its menus, its input and its drawing. InitUiWindow reads the tag, creates the objects, works out
 * the size and only then makes the OS window, which afterwards reports closing, moving, sizing,
 * keys and the mouse back to this object. Commands arrive as text messages in UiRelayMessage, and
 * what happens to the window goes out to the script through named events. Drawing is done in two
 * steps: Invalidate collects dirty rectangles, and Redraw restores the background there, draws the
 * objects, the popup and the tip over it, and presents the result. Visibility has two parts that
 * are kept apart, whether the window is wanted and whether it is held hidden, and the tool windows
 * of an owner follow both. Windows to be deleted later wait in one shared list until
 * RunDeferredUiWindowDeletions empties it.
 */
#include "FGenericUiWindow.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIUiApp.h"
#include "FIUiObject.h"
#include "FIUiPixmap.h"
#include "FNarrowString.h"
#include "FPropList.h"
#include "FUiFont.h"
#include "FUiMenu.h"
#include "FUiMultiLangString.h"
#include "FUiObject.h"
#include "FUiObjectFactory.h"
#include "FUiScriptLimits.h"
#include "FUiWidgetKeys.h"
#include "FUiWindowClass.h"

namespace
{

// The constructor makes one RelayEvent for each name, and InitUiWindow matches the script's child
// tags against them. An event fired under a name that is missing here does nothing and counts as a
// success in priFire, so a new event has to be added to this table first.
const char* const kWindowEvents[] = {
    "ON_CLOSE_PRESSED", "ON_BEING_SHOWN", "ON_BEEN_HIDDEN",  "ON_ACTIVATE",     "ON_CREATE",
    "ON_DEACTIVATE",    "ON_MOVE",        "ON_RESIZE",       "ON_CTRL_I",       "ON_CTRL_E",
    "ON_CTRL_Q",        "ON_LEFT_ARROW",  "ON_RIGHT_ARROW",  "ON_SEND_WINDOW",  "ON_MINIMIZED",
    "ON_MAXIMIZED",     "ON_RESTORED",    "ON_CTRL_SHIFT_F", "ON_CTRL_SHIFT_X",
};

std::vector<FIUiWindow*>& PendingDeletions()
{
    // A local static is built on first use, so the list exists whichever code asks for it first.
    static std::vector<FIUiWindow*> pending;
    return pending;
}

// Vertical neighbours with the same sides, or horizontal ones with the same top and bottom, merge.
bool MergeInto(FRect& into, const FRect& r)
{
    // The +1 and -1 also join rectangles with a gap of one pixel. With sides 0 and 10 alike, rows
    // 0 to 10 and rows 11 to 20 merge, as 11 <= 10 + 1, and give rows 0 to 20. The sides must be
    // equal, so the merged rectangle takes in no more than that gap.
    if (into.left == r.left && into.right == r.right && r.top <= into.bottom + 1 &&
        r.bottom >= into.top - 1) {
        into.top = std::min(into.top, r.top);
        into.bottom = std::max(into.bottom, r.bottom);
        return true;
    }
    if (into.top == r.top && into.bottom == r.bottom && r.left <= into.right + 1 &&
        r.right >= into.left - 1) {
        into.left = std::min(into.left, r.left);
        into.right = std::max(into.right, r.right);
        return true;
    }
    return false;
}

// Rectangles that miss each other in just one direction would still leave a positive size in the
// other. The result is then cleared as a whole, which lets Redraw test the width alone.
FRect Intersection(const FRect& a, const FRect& b)
{
    FRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom));
    if (r.Width() <= 0 || r.Height() <= 0)
        r.Clear();
    return r;
}

// F1 as an accelerator table holds it.
constexpr uint16_t kHelpKeyCode = 112;
// How long a window that is read first takes no press or key once it comes: the desktop's
// double-click time, so that the second click of a pair meant for what was there goes nowhere.
constexpr int kReadFirstMs = 500;

// The data handed to the Ctrl+E, Ctrl+I, Ctrl+Q and arrow events. KeyEvent keeps it on its stack,
// so a handler may read it during the call but must not keep the pointer.
struct FKeyRecord {
    uint16_t code;
    bool ctrl;
    bool shift;
};

// The keys an open list takes from its window: Escape, Return, the arrows, Page Up and Down,
// Home and End.
bool IsListKey(uint16_t code, bool ctrl)
{
    // Escape is tested before ctrl, so it belongs to the list even with Ctrl held; with Ctrl, the
    // other keys go on to the window.
    if (code == kKeyEscape)
        return true;
    if (ctrl)
        return false;
    switch (code) {
    case kKeyEnter:
    case kKeyEnd:
    case kKeyUp:
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyDown:
    case kKeyHome:
    case kKeyRight:
    case kKeyLeft:
        return true;
    default:
        return false;
    }
}

} // namespace

FGenericUiWindow::FGenericUiWindow(FIUiApp* app, FUiWindowClass* windowClass)
    : m_pApp(app), m_pClass(windowClass)
{
    // The window owns these events and deletes them at the very end of the destructor, after
    // everything that might still fire one.
    for (const char* name : kWindowEvents)
        m_events.push_back(new RelayEvent(FWideString(name)));
}

// The order matters. The OS window goes first, then the menus made for it, then the application
// forgets the window, and only then are the objects and pixmaps released. The parent is told near
// the end, so that its list keeps no pointer to a deleted child.
FGenericUiWindow::~FGenericUiWindow()
{
    m_bDestroying = true;
    ReleaseUiPixmap(m_pTipText);
    if (m_pOsWindow)
        m_pOsWindow->Destroy();
    while (m_pFirstMenu) {
        // The next pointer is read before the delete, because the link lives in the menu being
        // deleted.
        FUiMenu* next = m_pFirstMenu->GetNext();
        delete m_pFirstMenu;
        m_pFirstMenu = next;
    }
    if (m_pApp) {
        m_pApp->RemoveLanguageListener(this);
        m_pApp->OnWindowDeleted(this);
    }
    delete m_pBusyAnimation;
    DeleteUiObjectChain(m_pFirstObject);
    ReleaseUiPixmap(m_pSkin);
    ReleaseUiPixmap(m_pBackground);
    ReleaseUiPixmap(m_pWindowPixmap);
    // Works on a copy, so that a change to m_childWindows while the children close cannot disturb
    // the loop. Each child's parent pointer is cleared first, otherwise its own destructor would
    // later call RemoveChildWindow on a window that no longer exists.
    const std::vector<FGenericUiWindow*> children = m_childWindows;
    for (FGenericUiWindow* child : children) {
        child->m_pParentWindow = nullptr;
        child->CloseInstance();
    }
    DeleteOsUiWindow(m_pOsWindow);
    if (m_pParentWindow)
        m_pParentWindow->RemoveChildWindow(this);
    for (RelayEvent* event : m_events)
        delete event;
}

void* FGenericUiWindow::GetOsInfo(int kind)
{
    return m_pOsWindow ? m_pOsWindow->GetOsInfo(kind) : nullptr;
}

bool FGenericUiWindow::SetOsInfo(int kind, void* value)
{
    return m_pOsWindow ? m_pOsWindow->SetOsInfo(kind, value) : false;
}

FIUiObjectFactory* FGenericUiWindow::GetFactory()
{
    return m_pApp ? m_pApp->GetUiObjectFactory() : nullptr;
}

RelayEvent* FGenericUiWindow::FindEvent(const char* name)
{
    // A linear search by name. A null result means the window has no event of that name, which
    // InitUiWindow uses to tell event tags from object tags.
    for (RelayEvent* event : m_events) {
        if (event->GetName() == name)
            return event;
    }
    return nullptr;
}

bool FGenericUiWindow::priFire(const char* eventName, void* data)
{
    RelayEvent* event = FindEvent(eventName);
    // An unknown event reports true, so a caller that passes the result on, as SetVisible does
    // when hiding, sees no failure.
    return event ? event->Fire(data) : true;
}

// Sets the short name, by which GetUiRelay finds the window, and the full name, which is the key
// of its saved state. With an application named "App" and a tag named "Main" the full name is
// "App.Main". Without a Name the full name stays the application's, and m_bNameFound records the
// difference.
bool FGenericUiWindow::InitRelay(FPropList* tag)
{
    bool found = false;
    const FWideString name = tag ? tag->GetString("Name", FWideString(), &found) : FWideString();
    m_bNameFound = found;
    if (found)
        m_usName = name;
    if (m_pApp)
        m_pApp->GetFullName(m_usFullName);
    if (found) {
        m_usFullName += ".";
        m_usFullName += m_usName;
    }
    return true;
}

// Used for a tag with neither BgImage nor BgColor. The size comes from Width and Height here, not
// from DX and DY, and is held to at least 1, so the window always has an area to paint.
void FGenericUiWindow::priMakeDefaultLook(FPropList* tag)
{
    m_bResizable = false;
    const int width = std::clamp(tag->GetInt("Width", 200), 1, kMaxUiWindowSide);
    const int height = std::clamp(tag->GetInt("Height", 100), 1, kMaxUiWindowSide);
    m_rect.SetWidth(width);
    m_rect.SetHeight(height);
    m_usDefaultText = tag->GetString("Text", FWideString());
    m_usDefaultFont = tag->GetString("Font", FWideString("Courier"));
    m_iDefaultFontHeight = tag->GetInt("FontHeight", 14);
}

void FGenericUiWindow::priPaintDefaultLook(int width, int height)
{
    ReleaseUiPixmap(m_pBackground);
    m_pBackground = CreateUiPixmap(width, height, true);
    if (!m_pBackground)
        return;
    const uint8_t greys[4] = {0, 140, 210, 245};
    // Four fills, each one pixel further in, leave three one-pixel rings around a light centre.
    // For 200 x 100 the last fill covers (3, 3) to (197, 97). The size test skips the fills that
    // would turn inside out in a very small window.
    for (int inset = 0; inset < 4; ++inset) {
        const FRect r(inset, inset, width - inset, height - inset);
        if (r.Width() > 0 && r.Height() > 0)
            m_pBackground->FillRectRGBA(r, greys[inset], greys[inset], greys[inset], 255);
    }
    if (!m_usDefaultText.IsEmpty()) {
        // The caption is a temporary pixmap, blended into the background at (20, 20) and released
        // at once. As part of the background it comes back with every Redraw, without being drawn
        // again.
        FIUiPixmap* caption =
            CreateTextUiPixmap(m_usDefaultText.GetBuffer(), m_usDefaultFont.GetBuffer(), m_iDefaultFontHeight,
                               false, false, false, FUiColor(0, 0, 0, 255), nullptr, false);
        if (caption) {
            const FRect source(0, 0, caption->GetWidth(), caption->GetHeight());
            const FRect destination(20, 20, 20 + caption->GetWidth(), 20 + caption->GetHeight());
            caption->BlendBlit(m_pBackground, destination, source);
            ReleaseUiPixmap(caption);
        }
    }
    ReleaseUiPixmap(m_pWindowPixmap);
    // Objects draw into this second pixmap, while m_pBackground stays untouched as the source from
    // which Redraw erases them.
    m_pWindowPixmap = CreateUiPixmap(width, height, true);
    if (m_pWindowPixmap)
        m_pBackground->Blit(m_pWindowPixmap, FRect(0, 0, width, height), FRect(0, 0, width, height));
}

// BgImage wins over BgColor, and a tag with neither gets the default look. The flags set here
// decide how SetClientSize paints the background and whether a saved size is applied.
void FGenericUiWindow::priReadLook(FPropList* tag)
{
    bool hasImage = false;
    const FWideString image = tag->GetString("BgImage", FWideString(), &hasImage);
    bool hasColour = false;
    const FUiColor colour = tag->GetColor("BgColor", m_bgColor, &hasColour);
    if (hasImage) {
        m_pSkin = m_pApp ? m_pApp->LoadUiPixmap(image) : nullptr;
        m_bgX0 = tag->GetInt("BgX0", -1);
        m_bgX1 = tag->GetInt("BgX1", -1);
        m_bgY0 = tag->GetInt("BgY0", -1);
        m_bgY1 = tag->GetInt("BgY1", -1);
        m_bResizable = tag->GetBool("_Resizable", true);
        // Set even when the image could not be loaded, which is why SetClientSize also tests
        // m_pSkin before drawing the skin and otherwise falls back to plain colours.
        m_bSkinned = true;
        if (m_pSkin) {
            const int w = m_pSkin->GetWidth(), h = m_pSkin->GetHeight();
            m_pWindowPixmap = CreateUiPixmap(w, h, true);
            if (m_pWindowPixmap)
                m_pSkin->Blit(m_pWindowPixmap, FRect(0, 0, w, h), FRect(0, 0, w, h));
        }
    } else if (hasColour) {
        m_bgColor = colour;
        m_frameColor = tag->GetColor("FrameColor", FUiColor(0, 0, 0, 255));
        m_iFrameThickness = tag->GetInt("FrameThickness", -1);
        m_bResizable = tag->GetBool("_Resizable", true);
    } else {
        m_bDefaultLook = true;
        priMakeDefaultLook(tag);
    }
}

// Throws when the tag is not a window tag or when the script has an error; CreateUiWindow holds
// the window meanwhile and deletes it. The steps build on each other: the objects give the least
// size, the size is needed for the OS window, the OS window for the menus, and the owner must be
// known before Create.
bool FGenericUiWindow::InitUiWindow(FPropList* tag, FIUiWindow* parent)
{
    if (!tag || !(tag->GetName() == "WINDOW" || tag->GetName() == "WINDOWCLASS"))
        throw FExceptionUiScript("failed trying to initalize a window with a non-window tag!");
    if (!InitRelay(tag))
        return false;
    FWideString current;
    // Remembered so that the farewell message takes the window off the listeners once and not
    // again.
    m_bListening = m_pApp && m_pApp->AddLanguageListener(this, current);

    m_bModal = tag->GetBool("_Modal", false);
    m_bQuestion = tag->GetBool("_Question", false);
    m_bCentreOnParent = tag->GetBool("_CenterOnParent", false);
    m_bCascade = tag->GetBool("_Cascade", false);
    m_bYellowRects = tag->GetBool("_YellowRects", false);
    m_bVisible = tag->GetBool("_Visible", true);
    m_bToolWindow = tag->GetBool("_ToolWindow", false);
    m_bHasGrowIcon = tag->GetBool("_HasGrowIcon", false);
    m_bHideOnClose = tag->GetBool("_HideOnClose", false);
    m_bMessageOnClose = tag->GetBool("_MessageOnClose", false);
    m_usEscapeButton = tag->GetString("_EscapeButton", FWideString());
    m_bReadFirst = tag->GetBool("_ReadFirst", false);
    m_bTopMost = tag->GetBool("_TopMost", false);
    m_disabledColor = tag->GetColor("_DisabledColor", m_disabledColor);
    m_bDrawDisabledColor = tag->GetBool("_DrawDisabledColor", false);
    m_bBagTheTitleBar = tag->GetBool("_BagTheTitleBar", false);
    m_bQuitOnDestroy = tag->GetBool("_QuitOnDestroy", true);
    m_bSaveState = tag->GetBool("_SaveState", false);
    const int x = tag->GetInt("X", 0);
    const int y = tag->GetInt("Y", 0);
    // An empty rectangle at the script's position. The width and height are set later and leave
    // this corner where it is.
    m_rect.Set(x, y, x, y);
    m_usTitle = tag->GetString("WindowTitle", FWideString("Window"));
    m_usDisplayString = tag->GetString("DisplayString", FWideString());
    if (!m_usDisplayString.IsEmpty() && m_pApp) {
        // A display string that the application knows replaces WindowTitle; one without a text
        // gives an empty title. The same lookup runs again on "Set Language".
        if (FIUiMultiLangString* title = m_pApp->GetDisplayString(m_usDisplayString)) {
            const FWideString* text = title->GetText();
            m_usTitle = text ? *text : FWideString();
        }
    }
    priReadLook(tag);

    FIUiObjectFactory* factory = GetFactory();
    FPropList* menuTag = nullptr;
    for (FPropList* child = tag->GetFirstChild(); child; child = child->GetNext()) {
        // Events are looked up before the factory is asked, so a tag with an event's name is never
        // created as an object.
        if (RelayEvent* event = FindEvent(child->GetName().GetNarrow())) {
            event->ReadRelay(child);
            continue;
        }
        if (child->GetName() == "MENU") {
            // Only noted here, since CreateMenus needs the OS window that is made further down.
            // With several MENU tags the last one is used.
            menuTag = child;
            continue;
        }
        if (!factory)
            continue;
        if (child->GetName() == "FILMSTRIP") {
            // The first filmstrip that initialises becomes the busy animation and later ones are
            // skipped. It stays out of the object chain, so Redraw does not draw it with the
            // objects; it appears over the tint while the objects are disabled.
            if (m_pBusyAnimation)
                continue;
            FIUiObject* busy = factory->CreateUiObject("FILMSTRIP");
            if (busy && busy->InitUiObject(m_pApp, this, nullptr, child))
                m_pBusyAnimation = busy;
            else
                delete busy;
            continue;
        }
        FIUiObject* object = factory->CreateUiObject(child->GetName().GetNarrow());
        if (!object)
            continue;
        // An object joins the chain only after it has initialised. Until then this loop owns it
        // and must delete it both on a false result and on an exception.
        bool ok = false;
        try {
            ok = object->InitUiObject(m_pApp, this, nullptr, child);
        } catch (...) {
            // A script error ends the start; the object that raised it is not kept.
            delete object;
            throw;
        }
        if (ok)
            AppendUiObject(m_pFirstObject, object);
        else
            delete object;
    }

    if (!m_bDefaultLook) {
        if (m_pFirstObject) {
            int minW = 0, minH = 0;
            // The least size has to be known before DX and DY are applied, because they can
            // enlarge the window but not press it below its content.
            GetMinSize(minW, minH);
            // Each key is within its limit, but rows and columns of them add up.
            if (minW > kMaxScriptSize || minH > kMaxScriptSize) {
                throw FExceptionUiScript(FNarrowString("window %s needs at least %d x %d pixels; at most %d "
                                                       "x %d are allowed",
                                                       m_usName.GetNarrow(), minW, minH, kMaxScriptSize,
                                                       kMaxScriptSize)
                                             .GetCString());
            }
            m_iScriptWidth = std::clamp(tag->GetInt("DX", 0), 0, kMaxUiWindowSide);
            m_iScriptHeight = std::clamp(tag->GetInt("DY", 0), 0, kMaxUiWindowSide);
            // The larger of the script's size and the content's least size wins, within the cap. A
            // DX of 300 with content that needs 420 gives 420; a DX of 500 gives 500.
            const int w = std::max(m_iScriptWidth, std::min(minW, kMaxUiWindowSide));
            const int h = std::max(m_iScriptHeight, std::min(minH, kMaxUiWindowSide));
            m_rect.SetWidth(w);
            m_rect.SetHeight(h);
            m_pFirstObject->SetRect(0, 0, w, h);
            // Before the first showing this records the size and marks the window stale but makes
            // no pixmaps, as m_bBuffersWanted is still false.
            SetClientSize(w, h);
            priCentreBusyAnimation();
        } else {
            SetClientSize(200, 100);
        }
    }

    // Makes the object that stands for the OS window. The menus are attached to it next, and
    // Create is called further down, once the owner and the title are known.
    m_pOsWindow = CreateOsUiWindow(this);
    if (menuTag)
        CreateMenus(menuTag);
    if (!m_bQuitOnDestroy)
        m_pOsWindow->ClearQuitOnDestroy();
    // A parent handed in by the caller wins; the script's _Parent is looked up by name only
    // without one.
    FGenericUiWindow* owner = dynamic_cast<FGenericUiWindow*>(parent);
    if (!owner && m_pApp) {
        bool hasParent = false;
        const FWideString parentName = tag->GetString("_Parent", FWideString(), &hasParent);
        if (hasParent)
            owner = dynamic_cast<FGenericUiWindow*>(m_pApp->FindUiWindow(parentName));
    }
    if (owner) {
        owner->AddChildWindow(this);
        // A palette whose owner is not on the screen starts held. It keeps its own wish in
        // m_bVisible and appears when the owner's priToolWindowsFollow lets it go.
        m_bHeldHidden = m_bToolWindow && !m_bModal && !(owner->m_bVisible && !owner->m_bHeldHidden);
    }
    FWideString title;
    GetTitle(title);
    // A copy of the script's rectangle, because OnOsMove and OnOsResize write to m_rect as soon as
    // the OS window reports a change.
    const FRect wanted = m_rect;
    m_pOsWindow->Create(owner ? owner->m_pOsWindow : nullptr, title);
    m_pOsWindow->SetClientSize(wanted.Width(), wanted.Height());
    m_pOsWindow->Move(wanted.left, wanted.top);
    m_pOsWindow->GetWindowRect(m_rect);
    // Recorded before any saved state is applied. priLayOut compares against it, so a window
    // restored to another size counts as sized by the user and is not shrunk to its content.
    m_iFitWidth = m_rect.Width();
    m_iFitHeight = m_rect.Height();

    FPropList* entry = (m_bSaveState && m_pApp) ? m_pApp->GetPersistentData(m_usFullName) : nullptr;
    if (entry) {
        // A cascading window ignores its own saved place and follows the top instance of its
        // class. With that one at (100, 80), the new one goes to (115, 95).
        FGenericUiWindow* top = nullptr;
        if (m_pClass && m_bCascade)
            top = dynamic_cast<FGenericUiWindow*>(m_pClass->GetTopInstance());
        bool hasX = false, hasY = false;
        int left = entry->GetInt("X", 40, &hasX);
        int topY = entry->GetInt("Y", 40, &hasY);
        FRect topRect;
        if (top)
            top->GetWindowRect(topRect);
        if (hasX && hasY) {
            if (top) {
                left = topRect.left + 15;
                topY = topRect.top + 15;
            }
            // Coordinates below 1 are raised to 1, so a saved place beyond the left or top edge
            // does not bring the window back out of reach there.
            m_pOsWindow->Move(std::max(left, 1), std::max(topY, 1));
        }
        bool hasDx = false, hasDy = false;
        int dx = entry->GetInt("Dx", 0, &hasDx);
        int dy = entry->GetInt("Dy", 0, &hasDy);
        // A saved size is applied only to a resizable window. A width under 10 becomes 200 and a
        // height under 10 becomes 100, so a state saved from a collapsed window still gives a
        // usable one.
        if (hasDx && hasDy && m_bResizable) {
            if (top) {
                dx = topRect.Width();
                dy = topRect.Height();
            }
            if (dx < 10)
                dx = 200;
            if (dy < 10)
                dy = 100;
            m_pOsWindow->SetClientSize(std::min(dx, kMaxUiWindowSide), std::min(dy, kMaxUiWindowSide));
        }
        m_pOsWindow->GetWindowRect(m_rect);
    }
    Invalidate(nullptr);
    // Last, because showing fires the script's event, makes the pixmaps at the final size and
    // passes visibility on to the tool windows.
    SetVisible(m_bVisible);
    return true;
}

void FGenericUiWindow::AddChildWindow(FGenericUiWindow* window)
{
    if (!window)
        return;
    // Links both directions. The list is not searched for the window first, so a caller must add a
    // child just once.
    m_childWindows.push_back(window);
    window->SetParentWindow(this);
}

void FGenericUiWindow::RemoveChildWindow(FGenericUiWindow* window)
{
    // Does nothing for a window that is not in the list. The child's own parent pointer is left
    // alone, as the caller is the child's destructor.
    auto it = std::find(m_childWindows.begin(), m_childWindows.end(), window);
    if (it != m_childWindows.end())
        m_childWindows.erase(it);
}

void FGenericUiWindow::ClearQuitOnDestroy()
{
    m_bQuitOnDestroy = false;
    if (m_pOsWindow)
        m_pOsWindow->ClearQuitOnDestroy();
}

void FGenericUiWindow::CreateMenus(FPropList* menuTag)
{
    // Starts from the last existing menu, so new ones are appended and keep the script's order.
    FUiMenu* last = m_pFirstMenu;
    while (last && last->GetNext())
        last = last->GetNext();
    for (FPropList* child = menuTag ? menuTag->GetFirstChild() : nullptr; child; child = child->GetNext()) {
        auto* menu = new FUiMenu(m_pApp, this);
        // The menu is linked before Init runs, so from then on the destructor's loop owns it, even
        // if Init throws.
        if (last)
            last->SetNext(menu);
        else
            m_pFirstMenu = menu;
        last = menu;
        menu->Init(child);
        if (m_pOsWindow)
            menu->SetOsMenu(m_pOsWindow->CreateMenu(m_pApp, menu, child));
    }
}

bool FGenericUiWindow::ConnectRelays()
{
    bool all = true;
    // Connect stands to the left of &&, so the remaining events are still connected after one has
    // failed. Menus are connected too, but their outcome is not part of the result.
    for (RelayEvent* event : m_events)
        all = event->Connect(this) && all;
    for (FUiMenu* menu = m_pFirstMenu; menu; menu = menu->GetNext())
        menu->ConnectRelays();
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext())
        all = object->ConnectRelays() && all;
    return all;
}

// Resolves a dotted name. For a window "Main", "Main" gives the window itself, while "Main.OK"
// strips the first part and asks the objects and then the menus for "OK". An object therefore
// hides a menu of the same name.
FIUiRelay* FGenericUiWindow::GetUiRelay(const FWideString& name)
{
    if (name == m_usName)
        return this;
    FWideString left, rest;
    if (!name.Split(u".", left, rest) || left.IsEmpty() || rest.IsEmpty() || !(left == m_usName))
        return nullptr;
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext()) {
        if (FIUiRelay* found = object->GetUiRelay(rest))
            return found;
    }
    for (FUiMenu* menu = m_pFirstMenu; menu; menu = menu->GetNext()) {
        if (FIUiRelay* found = menu->GetUiRelay(rest))
            return found;
    }
    return nullptr;
}

int FGenericUiWindow::SendToAllObjects(const FWideString& message, void* data)
{
    // Pre-order without recursion: first child, else next sibling, else climb.
    int count = 0;
    FIUiObject* object = m_pFirstObject;
    while (object) {
        // The object is used again after the message to find its children and neighbours, so a
        // handler must not delete the object it runs on. With A holding B and C, followed by D,
        // the order is A, B, C, D.
        object->UiRelayMessage(message, data);
        ++count;
        if (FIUiObject* child = object->GetFirstChild()) {
            object = child;
            continue;
        }
        // From C this climbs to A, which has a next sibling, and goes on to D. The walk ends when
        // the climb reaches a null parent, which InitUiWindow gives the objects of the top chain.
        while (object && !object->GetNext())
            object = object->GetParent();
        if (object)
            object = object->GetNext();
    }
    return count;
}

// ---- Showing, closing, geometry ----

bool FGenericUiWindow::SetVisible(bool visible)
{
    if (visible && m_bModal && m_pApp) {
        // When the application holds the window back, nothing changes here and no event is fired;
        // the result is the visibility as it was.
        if (m_pApp->HoldModalWindow(this))
            return m_bVisible;
        m_pApp->SetModalWindow(this);
    }
    // A modal window hidden again holds nothing: the modal window in force stays so.
    if (!visible)
        priLeaveModalStack();
    // Must follow priLeaveModalStack, which reads the old value to tell whether this window was
    // the shown one.
    m_bVisible = visible;
    if (visible) {
        priFire("ON_BEING_SHOWN");
        // A held window goes through the rest, its event included, but makes no pixmaps and is not
        // shown. ReleaseHold repeats the call once the hold is gone.
        if (m_pOsWindow && !m_bHeldHidden) {
            // The first real showing makes the pixmaps at the size the OS window has now. The flag
            // is set before SetClientSize, which would otherwise drop the pixmaps instead of
            // making them.
            if (!m_bBuffersWanted) {
                m_bBuffersWanted = true;
                FRect client;
                m_pOsWindow->GetWindowRect(client);
                if (m_bDefaultLook)
                    priPaintDefaultLook(client.Width(), client.Height());
                else
                    SetClientSize(client.Width(), client.Height());
            }
            m_pOsWindow->Show(true, m_bCentreOnParent);
            // Centring on the parent may have moved the window, so the rectangle is read back from
            // the OS.
            m_pOsWindow->GetWindowRect(m_rect);
            Invalidate(nullptr);
            priStartReading();
        }
        priToolWindowsFollow();
        return m_bVisible;
    }
    // A list left open would come back open with the window.
    if (m_pPopup)
        SetPopupObject(m_pPopup, false);
    priEndPresses();
    if (m_pOsWindow)
        m_pOsWindow->Show(false, false);
    priToolWindowsFollow();
    return priFire("ON_BEEN_HIDDEN");
}

// A palette belongs to the window it serves: it leaves the screen with it and comes back
// with it, keeping whether it was wanted.
void FGenericUiWindow::priToolWindowsFollow()
{
    // Wanted and not held: a palette of a palette is therefore hidden along with the outermost
    // owner. Modal tool windows are left out, as they go through the application's modal handling.
    const bool onScreen = m_bVisible && !m_bHeldHidden;
    for (FGenericUiWindow* child : m_childWindows)
        if (child->m_bToolWindow && !child->m_bModal)
            child->priFollowOwner(onScreen);
}

void FGenericUiWindow::priFollowOwner(bool ownerOnScreen)
{
    // No change, nothing to do. This keeps a repeated "Show" of the owner from firing
    // ON_BEING_SHOWN in its palettes again.
    if (m_bHeldHidden == !ownerOnScreen)
        return;
    m_bHeldHidden = !ownerOnScreen;
    // Hides the OS window directly rather than through SetVisible, so m_bVisible keeps the wish
    // and ON_BEEN_HIDDEN is not fired. The way back does use SetVisible, so ON_BEING_SHOWN is
    // fired then.
    if (!ownerOnScreen) {
        if (m_pPopup)
            SetPopupObject(m_pPopup, false);
        priEndPresses();
        if (m_pOsWindow)
            m_pOsWindow->Show(false, false);
        priToolWindowsFollow();
        return;
    }
    if (m_bVisible)
        SetVisible(true);
}

// The flag is set before SetVisible repeats the current wish: a window that is wanted goes through
// the showing without reaching the OS Show call, and its tool windows are hidden with it.
void FGenericUiWindow::HoldHidden()
{
    m_bHeldHidden = true;
    SetVisible(m_bVisible);
}

void FGenericUiWindow::ReleaseHold()
{
    m_bHeldHidden = false;
    SetVisible(m_bVisible);
}

void FGenericUiWindow::Activate()
{
    if (m_pOsWindow)
        m_pOsWindow->Activate();
}

void FGenericUiWindow::Move(int x, int y)
{
    // m_rect is not changed here. It follows when the OS window reports the move to OnOsMove, or
    // when GetWindowRect next asks.
    DebugTrace("Window moved to %i %i\n", x, y);
    if (m_pOsWindow)
        m_pOsWindow->Move(x, y);
}

// Gone from the screen, or no longer to come to it.
void FGenericUiWindow::priLeaveModalStack()
{
    if (!m_bModal || !m_pApp)
        return;
    // The two cases are separate: a window still waiting for its turn is dropped from the waiting
    // ones, and one that is shown also ends its modal state. Callers must therefore clear
    // m_bVisible after this call, not before.
    m_pApp->DropHeldModalWindow(this);
    if (m_bVisible)
        m_pApp->EndModalWindow(this);
}

// For a window without a class: the OS window goes but this object stays, to be deleted by its
// owner.
void FGenericUiWindow::Close()
{
    priLeaveModalStack();
    m_bVisible = false;
    priEndPresses();
    if (m_pOsWindow)
        m_pOsWindow->Destroy();
}

bool FGenericUiWindow::CloseInstance()
{
    // Only a window that belongs to a class can be closed this way; false tells the caller that
    // nothing was done.
    if (!m_pClass)
        return false;
    priLeaveModalStack();
    m_bVisible = false;
    priEndPresses();
    // Gone from the screen now; the object itself once no handler of it runs.
    if (m_pOsWindow) {
        m_pOsWindow->Show(false, false);
        m_pOsWindow->Destroy();
    }
    // Last, because the class takes the instance out of its list and may give the object up; no
    // member is used after it.
    m_pClass->RemoveInstance(this);
    return true;
}

// Tries the answers in a fixed order: message only, the escape button, hiding, and then the real
// close. A request from the script or a key has internal false, one from the OS window has it
// true.
bool FGenericUiWindow::priCloseRequested(bool internal)
{
    if (m_bMessageOnClose) {
        priFire("ON_CLOSE_PRESSED");
        return true;
    }
    // A window that waits for an answer, or shows work that goes on, is never put away
    // unanswered: Escape and its close box press the button the script names for them, which
    // answers as it does. While that button is not offered the window stays.
    if (FIUiObject* button = FindEscapeButton(); button && m_bVisible) {
        if (m_bChildrenEnabled)
            button->KeyEvent(kKeyEnter, false, false);
        return true;
    }
    if (m_bHideOnClose) {
        SetVisible(false);
        return true;
    }
    if (!internal) {
        // The close is only posted, so the window is not taken down underneath the handler that
        // asked for it. It comes back through OnOsClose as "InternalClose", and the tests above
        // are run again then.
        if (m_pOsWindow && m_pOsWindow->IsCreated())
            m_pOsWindow->PostClose();
        return true;
    }
    if (m_pClass)
        CloseInstance();
    else
        Close();
    return true;
}

void FGenericUiWindow::GetWindowRect(FRect& rect)
{
    // Refreshes the cached rectangle while the OS window exists. Before its creation and after its
    // end the last known one is returned.
    if (m_pOsWindow && m_pOsWindow->IsCreated())
        m_pOsWindow->GetWindowRect(m_rect);
    rect = m_rect;
}

void FGenericUiWindow::priSaveState()
{
    if (!m_bSaveState || !m_pApp)
        return;
    FPropList* entry = m_pApp->GetPersistentData(m_usFullName);
    if (!entry)
        return;
    FRect rect;
    GetWindowRect(rect);
    // The keys X, Y, Dx and Dy must stay the same as those InitUiWindow reads back from the entry.
    entry->SetInt(FWideString("X"), rect.left);
    entry->SetInt(FWideString("Y"), rect.top);
    entry->SetInt(FWideString("Dx"), rect.Width());
    entry->SetInt(FWideString("Dy"), rect.Height());
}

void FGenericUiWindow::GetTitle(FWideString& title)
{
    // The postfix is stored apart, so a new language can replace the title and keep the postfix.
    title = m_usTitle;
    title += m_usTitlePostfix;
}

void FGenericUiWindow::SetCursor(FIUiPixmap* pixmap, int hotX, int hotY)
{
    if (m_pOsWindow)
        m_pOsWindow->SetCursor(pixmap, hotX, hotY);
}

void FGenericUiWindow::GetMinSize(int& width, int& height)
{
    // The first object's layout speaks for the whole window: true asks for the width and false for
    // the height. Without objects a token 20 x 20 is given.
    if (!m_pFirstObject) {
        width = 20;
        height = 20;
        return;
    }
    width = m_pFirstObject->GetLayoutObject(true)->GetMinSize();
    height = m_pFirstObject->GetLayoutObject(false)->GetMinSize();
}

// Sets the size of the drawing side only and leaves the OS window alone. Callers that also want
// the OS window resized do that themselves, as priLayOut does.
void FGenericUiWindow::SetClientSize(int width, int height)
{
    width = std::clamp(width, 0, kMaxUiWindowSide);
    height = std::clamp(height, 0, kMaxUiWindowSide);
    m_rect.SetWidth(width);
    m_rect.SetHeight(height);
    // A window collapsed to nothing keeps its pixmaps; only the recorded size changes.
    if (width <= 0 || height <= 0)
        return;
    ReleaseUiPixmap(m_pBackground);
    if (!m_bBuffersWanted) {
        // A window never shown holds no pixels; the first showing makes them at the size then.
        ReleaseUiPixmap(m_pWindowPixmap);
        Invalidate(nullptr);
        return;
    }
    m_pBackground = CreateUiPixmap(width, height, true);
    if (m_pBackground) {
        const FRect all(0, 0, width, height);
        if (m_bSkinned && m_pSkin) {
            m_pSkin->DrawNineSlice(m_pBackground, m_bgX0, m_bgY0, m_bgX1, m_bgY1, true);
        } else if (m_bDefaultLook) {
            m_pBackground->FillRect(all, FUiColor(245, 245, 245, 255));
        } else {
            m_pBackground->FillRect(all, m_frameColor);
            // For 200 x 100 and a thickness of 2 the inner rectangle runs from (2, 2) to (198,
            // 98), and the frame colour stays visible around it. The default of -1 gives (-1, -1)
            // to (201, 101), larger than the window, so no frame is left to see.
            const FRect inner(m_iFrameThickness, m_iFrameThickness, width - m_iFrameThickness,
                              height - m_iFrameThickness);
            if (inner.Width() > 0 && inner.Height() > 0)
                m_pBackground->FillRect(Intersection(inner, all).Width() > 0 ? inner : all, m_bgColor);
        }
    }
    ReleaseUiPixmap(m_pWindowPixmap);
    m_pWindowPixmap = CreateUiPixmap(width, height, true);
    // The fresh window pixmap starts as a copy of the background, so it holds defined pixels
    // before any object is drawn.
    if (m_pWindowPixmap && m_pBackground)
        m_pBackground->Blit(m_pWindowPixmap, FRect(0, 0, width, height), FRect(0, 0, width, height));
    Invalidate(nullptr);
}

// Gives the objects a new size and then the pixmaps. A false result means the objects refused it
// and the pixmaps are unchanged; OnOsResize then fires no event.
bool FGenericUiWindow::ApplyClientSize(int width, int height)
{
    width = std::clamp(width, 0, kMaxUiWindowSide);
    height = std::clamp(height, 0, kMaxUiWindowSide);
    // The size is the same and the pixmaps exist, so they are kept and only the objects are placed
    // again. This is also the way taken when the OS reports back a size that priLayOut has already
    // applied.
    if (width == m_rect.Width() && height == m_rect.Height() && m_pWindowPixmap) {
        if (m_pFirstObject)
            m_pFirstObject->SetRect(0, 0, width, height);
        priCentreBusyAnimation();
        Invalidate(nullptr);
        return true;
    }
    int minW = 0, minH = 0;
    GetMinSize(minW, minH);
    // Raised to the content's least size first and capped after, so the cap wins if they conflict.
    // A width of 100 with content that needs 240 becomes 240.
    width = std::min(std::max(width, minW), kMaxUiWindowSide);
    height = std::min(std::max(height, minH), kMaxUiWindowSide);
    if (m_pFirstObject && !m_pFirstObject->SetRect(0, 0, width, height))
        return false;
    priCentreBusyAnimation();
    SetClientSize(width, height);
    Invalidate(nullptr);
    return true;
}

void FGenericUiWindow::LayoutObjects()
{
    if (m_pFirstObject)
        m_pFirstObject->SetRect(0, 0, m_rect.Width(), m_rect.Height());
    Invalidate(nullptr);
    priCentreBusyAnimation();
}

// dx and dy are amounts to take off the present size; 0 for both lets the window only grow to its
// content.
void FGenericUiWindow::ReInitLayout(int dx, int dy)
{
    priLayOut(dx, dy, false);
}

void FGenericUiWindow::priLayOut(int dx, int dy, bool anew)
{
    // Kept for the comparison below and for the final move. A centred dialog that goes from 400 to
    // 300 wide at left 100 moves to left 150, so its middle stays at 300.
    const FRect before = m_rect;
    // Still the size the program gave it: neither the user nor a saved state sized it since.
    const bool ours = before.Width() == m_iFitWidth && before.Height() == m_iFitHeight;
    if (m_pFirstObject)
        m_pFirstObject->ReInitLayout();
    else
        DebugTraceText(
            "Ignoring NULL m_pUiObjects and skipping ReInitLayout in m_pUiObjects->ReInitLayout\n");
    int minW = 0, minH = 0;
    GetMinSize(minW, minH);
    // Anew, a window of the program's sizing gives back what it grew beyond its script's size:
    // it takes what its content needs now, and no more than it had. Otherwise it only grows to
    // its content, or shrinks by (dx, dy).
    const bool fromScript = anew && ours;
    // Computed in 64 bits, so an extreme dx cannot overflow before the clamp. With a width of 400,
    // a dx of 50 and content that needs 380, the base is 350 and the result 380.
    long long baseW = static_cast<long long>(m_rect.Width()) - dx;
    long long baseH = static_cast<long long>(m_rect.Height()) - dy;
    if (fromScript) {
        // Takes the script's size, but no more than the window has now. At 600 wide with a script
        // width of 400 and content that needs 450, the base is 400 and the result 450: the extra
        // width from a longer language is given back.
        baseW = std::min<long long>(m_rect.Width(), m_iScriptWidth);
        baseH = std::min<long long>(m_rect.Height(), m_iScriptHeight);
    }
    // Held to the same cap as at set-up: an object may ask for more than the OS can give.
    const int width =
        static_cast<int>(std::clamp<long long>(std::max<long long>(baseW, minW), 0, kMaxUiWindowSide));
    const int height =
        static_cast<int>(std::clamp<long long>(std::max<long long>(baseH, minH), 0, kMaxUiWindowSide));
    // The drawing side is sized before the OS window, so the resize the OS reports afterwards
    // finds matching pixmaps and has little left to do.
    ApplyClientSize(width, height);
    if (m_pOsWindow) {
        // The window's least size is its content's: a minimum kept from before would hold the
        // window larger than what is drawn in it, or let it be made smaller than its content.
        m_pOsWindow->SetMinClientSize(minW, minH);
        m_pOsWindow->SetClientSize(width, height);
    }
    // The new size becomes the program's own, so the next layout still recognises the window as
    // not sized by the user.
    if (ours) {
        m_iFitWidth = m_rect.Width();
        m_iFitHeight = m_rect.Height();
    }
    priCentreBusyAnimation();
    // A dialog that its content makes larger or smaller while shown stays where the eye is.
    if (m_bCentreOnParent && m_bVisible && m_pOsWindow &&
        (before.Width() != m_rect.Width() || before.Height() != m_rect.Height()))
        Move(before.left + (before.Width() - m_rect.Width()) / 2,
             before.top + (before.Height() - m_rect.Height()) / 2);
}

void FGenericUiWindow::priCentreBusyAnimation()
{
    if (!m_pBusyAnimation)
        return;
    // Keeps the animation's own size and changes only its place. A strip 64 wide in a window 400
    // wide starts at 200 - 32 = 168.
    const FRect r = m_pBusyAnimation->GetRect();
    m_pBusyAnimation->SetRect(m_rect.Width() / 2 - r.Width() / 2, m_rect.Height() / 2 - r.Height() / 2,
                              r.Width(), r.Height());
}

// ---- Drawing ----

void FGenericUiWindow::Invalidate(const FRect* rect)
{
    // A null rectangle means the whole window, measured by the pixmap when there is one, since the
    // pixmap is what gets drawn.
    FRect r = rect ? *rect : FRect(0, 0, m_rect.Width(), m_rect.Height());
    if (!rect && m_pWindowPixmap)
        r = FRect(0, 0, m_pWindowPixmap->GetWidth(), m_pWindowPixmap->GetHeight());
    // Looks for an exact duplicate first, so repeated requests for the same area do not lengthen
    // the list.
    for (const FRect& existing : m_dirty) {
        if (existing == r) {
            m_bStale = true;
            return;
        }
    }
    bool merged = false;
    for (FRect& existing : m_dirty) {
        if (MergeInto(existing, r)) {
            merged = true;
            break;
        }
    }
    if (!merged)
        m_dirty.push_back(r);
    // The merge above may have made the first two rectangles neighbours, so they are tried once
    // more. Others are left as they are; an overlap only means that some pixels are drawn twice.
    if (m_dirty.size() >= 2 && MergeInto(m_dirty[0], m_dirty[1]))
        m_dirty.erase(m_dirty.begin() + 1);
    m_bStale = true;
}

void FGenericUiWindow::InvalidateAndUpdate(const FRect* rect)
{
    Invalidate(rect);
    UpdateIfInvalid();
}

// The immediate way to the screen. Without it, a stale window is drawn on a later tick, which
// GetNextTickMs asks for by returning 0.
void FGenericUiWindow::UpdateIfInvalid()
{
    if (m_bStale)
        Redraw();
}

void FGenericUiWindow::Redraw()
{
    // While the display is disabled the dirty list is kept and goes on collecting, so nothing is
    // lost when drawing resumes.
    if (m_bDisplayDisabled || !m_pOsWindow || !m_pOsWindow->IsCreated())
        return;
    // Without a pixmap the OS window is simply filled with the background colour, and the pending
    // rectangles are dropped as that fill covers them.
    if (!m_pWindowPixmap) {
        m_pOsWindow->FillWithColor(m_bgColor);
        m_dirty.clear();
        m_bStale = false;
        return;
    }
    const FRect bounds(0, 0, m_pWindowPixmap->GetWidth(), m_pWindowPixmap->GetHeight());
    if (!m_dirty.empty()) {
        std::vector<FRect> dirty;
        // The list is swapped out first, so an Invalidate made by an object while it draws goes
        // into the empty member list and does not disturb this loop.
        dirty.swap(m_dirty);
        for (const FRect& d : dirty) {
            const FRect clip = Intersection(d, bounds);
            if (clip.Width() <= 0 || !m_bStale)
                continue;
            // Erases by copying the background, then the objects are drawn in chain order, the
            // popup over them and the tip on top.
            if (m_pBackground)
                m_pBackground->Blit(m_pWindowPixmap, clip, clip);
            for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext()) {
                const FRect meet = Intersection(object->GetRect(), clip);
                if (meet.Width() > 0)
                    object->Display(m_pWindowPixmap, 0, 0, meet);
            }
            if (m_pPopup)
                priDisplayPopup(clip);
            priDrawTip(clip);
        }
        // Presenting waits until every rectangle is drawn, so where two overlap the screen gets
        // the finished pixels and not a half-drawn state.
        for (const FRect& d : dirty) {
            const FRect clip = Intersection(d, bounds);
            if (clip.Width() > 0)
                priPresentClipped(clip);
        }
        m_bStale = false;
        return;
    }
    // No rectangles are listed here. A stale window is drawn whole, and one that is not stale goes
    // straight to presenting, which puts the existing pixels on the screen again.
    if (m_bStale) {
        if (m_pBackground)
            m_pBackground->Blit(m_pWindowPixmap, bounds, bounds);
        for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext())
            object->Display(m_pWindowPixmap, 0, 0, object->GetRect());
        if (m_pPopup)
            priDisplayPopup(m_pPopup->GetRect());
        priDrawTip(bounds);
        m_bStale = false;
    }
    priPresentClipped(bounds);
}

// A popup lies on the window's own background, not over the controls it covers, whose
// pixels would show between its items.
void FGenericUiWindow::priDisplayPopup(const FRect& clip)
{
    const FRect area = Intersection(m_pPopup->GetRect(), clip);
    if (area.Width() > 0 && area.Height() > 0 && m_pBackground)
        m_pBackground->Blit(m_pWindowPixmap, area, area);
    m_pPopup->Display(m_pWindowPixmap, 0, 0, clip);
}

void FGenericUiWindow::priPresentClipped(const FRect& rect)
{
    // The tint goes onto a copy, so m_pWindowPixmap keeps its true colours and needs no redraw
    // when the objects are enabled again. If no copy can be made, the untinted pixels are
    // presented instead.
    if (!m_bChildrenEnabled && m_bDrawDisabledColor) {
        FIUiPixmap* tinted = CreateUiPixmap(rect.Width(), rect.Height(), false);
        if (tinted) {
            const FRect local(0, 0, rect.Width(), rect.Height());
            m_pWindowPixmap->Blit(tinted, local, rect);
            // The copy begins at (0, 0) while the rectangle may lie anywhere in the window. For
            // one that starts at (50, 40), the animation is drawn at an offset of (-50, -40),
            // which puts it in its right place.
            tinted->BlendRect(local, m_disabledColor);
            if (m_pBusyAnimation)
                m_pBusyAnimation->Display(tinted, -rect.left, -rect.top, local);
            PresentRect(rect, local, tinted);
            ReleaseUiPixmap(tinted);
            return;
        }
    }
    PresentRect(rect, rect, m_pWindowPixmap);
}

void FGenericUiWindow::PresentRect(const FRect& destination, const FRect& source, FIUiPixmap* pixmap)
{
    if (!m_pOsWindow)
        return;
    // With _YellowRects each presented area flashes yellow before its real pixels, which makes
    // visible what is being redrawn.
    if (m_bYellowRects) {
        FIUiPixmap* yellow = CreateUiPixmap(destination.Width(), destination.Height(), false);
        if (yellow) {
            yellow->FillRGBA(255, 255, 0, 255);
            m_pOsWindow->Present(destination, FRect(0, 0, destination.Width(), destination.Height()), yellow);
            ReleaseUiPixmap(yellow);
        }
    }
    m_pOsWindow->Present(destination, source, pixmap);
}

// Presents the pixels already drawn without drawing again, for a change of state that affects the
// tint and not the content.
void FGenericUiWindow::priPresentWhole(bool tinted)
{
    if (!m_pWindowPixmap || !m_pOsWindow || !m_pOsWindow->IsCreated())
        return;
    const FRect bounds(0, 0, m_pWindowPixmap->GetWidth(), m_pWindowPixmap->GetHeight());
    if (tinted)
        priPresentClipped(bounds);
    else
        PresentRect(bounds, bounds, m_pWindowPixmap);
}

void FGenericUiWindow::EnableWindow()
{
    // Back in front once what covered it went, perhaps on the first click of a pair.
    if (!m_bOsEnabled && m_bVisible)
        priStartReading();
    // Set only after the test above, which needs the old value to see the change from disabled to
    // enabled. Enabling an enabled window does not start the reading time again.
    m_bOsEnabled = true;
    if (m_pOsWindow)
        m_pOsWindow->Enable(true);
    priPresentWhole(!m_bChildrenEnabled && m_bDrawDisabledColor);
}

void FGenericUiWindow::DisableWindow()
{
    // This blocks the whole window at the OS; SetChildrenEnabled blocks its objects. The two flags
    // are independent, and PressDefaultButton asks for both.
    m_bOsEnabled = false;
    if (m_pOsWindow)
        m_pOsWindow->Enable(false);
    if (!m_bChildrenEnabled && m_bDrawDisabledColor)
        priPresentWhole(true);
}

// ---- Commands ----

bool FGenericUiWindow::UiRelayMessage(const FWideString& message, void* data)
{
    // Each branch knows the type behind data, which callers must match exactly. False means an
    // unknown message or missing data. The flag makes this first message work once; the objects
    // are set up before ON_CREATE runs, so its handlers find them ready.
    if (message == "Post Creation Initialization") {
        if (!m_bPostInitDone) {
            m_bPostInitDone = true;
            SendToAllObjects(message, nullptr);
            priFire("ON_CREATE");
            // data travels as void*, so the pointer is cast to FIUiWindow* first. A handler that
            // casts back to that same type gets a correct address even where the base classes lie
            // at different offsets.
            priFire("ON_SEND_WINDOW", static_cast<FIUiWindow*>(this));
        }
        return true;
    }
    if (message == "we're goin' bye-bye") {
        // Taken off the listeners once. The state is saved on every such message, whatever the
        // flag says.
        if (m_pApp && m_bListening) {
            m_pApp->RemoveLanguageListener(this);
            m_bListening = false;
        }
        priSaveState();
        return true;
    }
    if (message == "Disable Window Display.") {
        m_bDisplayDisabled = true;
        return true;
    }
    if (message == "Enable Window Display & Redraw All.") {
        // Every text has taken the new language by now: the window takes the size they need,
        // smaller too, so that a longer language leaves no width behind.
        if (std::exchange(m_bLanguageChanged, false) && m_pFirstObject && !m_bDefaultLook)
            priLayOut(0, 0, true);
        // Drawing is allowed again only after the layout, so the user sees the finished window
        // once and no steps in between.
        m_bDisplayDisabled = false;
        InvalidateAndUpdate(nullptr);
        return true;
    }
    if (message == "Close")
        return priCloseRequested(false);
    if (message == "InternalClose")
        return priCloseRequested(true);
    if (message == "Show") {
        // Runs even for a window already visible and so fires ON_BEING_SHOWN again;
        // "SetVisibility" below acts only on a change.
        SetVisible(true);
        return true;
    }
    if (message == "Hide") {
        if (m_bVisible)
            DebugTrace("%s: hidden\n", Utf8FromWide(m_usFullName).c_str());
        SetVisible(false);
        return true;
    }
    if (message == "Raise") {
        // Shown, restored and brought in front of the user's other windows.
        SetVisible(true);
        if (m_pOsWindow && m_pOsWindow->IsCreated())
            m_pOsWindow->Activate();
        return true;
    }
    if (message == "ToggleVisibility") {
        SetVisible(!m_bVisible);
        return true;
    }
    if (message == "SetVisibility") {
        if (!data)
            return false;
        const bool wanted = *static_cast<bool*>(data);
        if (wanted != m_bVisible)
            SetVisible(wanted);
        return true;
    }
    if (message == "Move") {
        if (!data)
            return false;
        // data points to two ints, x and then y.
        const int* xy = static_cast<int*>(data);
        Move(xy[0], xy[1]);
        priSaveState();
        return true;
    }
    if (message == "Resize") {
        if (!data)
            return false;
        const int* wh = static_cast<int*>(data);
        // Only the OS window is resized here; the objects and pixmaps follow through OnOsResize.
        if (m_pOsWindow)
            m_pOsWindow->SetClientSize(std::clamp(wh[0], 0, kMaxUiWindowSide),
                                       std::clamp(wh[1], 0, kMaxUiWindowSide));
        priSaveState();
        return true;
    }
    if (message == "Set Language") {
        if (!data)
            return false;
        // Only noted, because other texts may not have changed yet. The new layout waits for
        // "Enable Window Display & Redraw All.".
        m_bLanguageChanged = true;
        if (!m_usDisplayString.IsEmpty() && m_pApp) {
            if (FIUiMultiLangString* title = m_pApp->GetDisplayString(m_usDisplayString)) {
                const FWideString* text = title->GetText();
                m_usTitle = text ? *text : FWideString();
                FWideString full;
                GetTitle(full);
                if (m_pOsWindow)
                    m_pOsWindow->SetTitle(full);
            }
        }
        return true;
    }
    if (message == "SetTitlePostfix") {
        if (!data)
            return false;
        m_usTitlePostfix = *static_cast<FWideString*>(data);
        FWideString full;
        GetTitle(full);
        if (m_pOsWindow)
            m_pOsWindow->SetTitle(full);
        return true;
    }
    if (message == "EnableWindow") {
        if (!data)
            return false;
        *static_cast<bool*>(data) ? EnableWindow() : DisableWindow();
        return true;
    }
    if (message == "EnableWindowsChildren" || message == "DisableWindowsChildren") {
        if (!data)
            return false;
        // One value serves two opposite messages: "DisableWindowsChildren" with true disables the
        // objects, and with false it enables them.
        const bool value = *static_cast<bool*>(data);
        SetChildrenEnabled(message == "EnableWindowsChildren" ? value : !value);
        return true;
    }
    if (message == "GetChildWindow") {
        if (!data)
            return false;
        auto* query = static_cast<FUiChildWindowQuery*>(data);
        // Cleared first, so a name that is not found gives a null window while the message still
        // counts as handled. Only direct children are searched, by their short name.
        query->window = nullptr;
        for (FGenericUiWindow* child : m_childWindows) {
            if (child->m_usName == query->name) {
                query->window = child;
                break;
            }
        }
        return true;
    }
    if (message == "SetWaitCursor") {
        int hx = 0, hy = 0;
        // Without an application the cursor is null, which has the same effect as "ResetCursor".
        FIUiPixmap* cursor = m_pApp ? m_pApp->GetWaitCursor(hx, hy) : nullptr;
        SetCursor(cursor, hx, hy);
        return true;
    }
    if (message == "ResetCursor") {
        SetCursor(nullptr, 0, 0);
        return true;
    }
    return false;
}

// ---- Events from the OS window ----

void FGenericUiWindow::OnOsClose()
{
    UiRelayMessage(FWideString("InternalClose"), nullptr);
}

// A notice never holds the program, and no window of it lacks its Quit: Ctrl+Q is the
// program's Quit in every window, unless the script gives the window a Ctrl+Q of its own. A
// window whose closing ends the program decides by its own keys while it takes input: its menu
// holds Quit, when it has one.
bool FGenericUiWindow::OnQuitKey()
{
    if (!m_pApp || (!m_bModal && m_bOsEnabled && priClosingEndsProgram()))
        return false;
    // The event object exists in every window, so its presence says nothing. Only an attached
    // relay shows that the script uses Ctrl+Q itself.
    if (const RelayEvent* own = FindEvent("ON_CTRL_Q"); own && own->GetFirstRelay())
        return false;
    m_pApp->UiRelayMessage(FWideString("QuitRequested"), nullptr);
    return true;
}

// A palette or a dialog has no menu of its own: Help is in the menu of the window it serves,
// else in the program's first window. A dialog holds that window's other commands while it is
// open, never its guide.
bool FGenericUiWindow::OnHelpKey()
{
    // The nearest owner is asked first, then its owner in turn, and the first menu that takes the
    // key ends the search.
    for (FGenericUiWindow* owner = m_pParentWindow; owner; owner = owner->m_pParentWindow)
        if (owner->m_pOsWindow && owner->m_pOsWindow->OfferMenuKey(kHelpKeyCode, false, false, false))
            return true;
    FIUiWindow* front = this;
    while (front->GetPrevWindow())
        front = front->GetPrevWindow();
    auto* first = dynamic_cast<FGenericUiWindow*>(front);
    // Only a modal window goes on to the program's first window, and not when it is that window
    // itself. False means that the key was not used.
    return m_bModal && first && first != this && first->m_pOsWindow &&
           first->m_pOsWindow->OfferMenuKey(kHelpKeyCode, false, false, false);
}

bool FGenericUiWindow::priClosingEndsProgram() const
{
    // A window that hides, or only sends a message when closed, does not end the program even when
    // m_bQuitOnDestroy is set.
    return m_bQuitOnDestroy && !m_bHideOnClose && !m_bMessageOnClose;
}

size_t FGenericUiWindow::GetBufferBytes() const
{
    size_t bytes = 0;
    for (FIUiPixmap* pixmap : {m_pBackground, m_pWindowPixmap}) {
        // Counts four bytes a pixel, widened before the multiplication so that large sides do not
        // overflow an int. At 800 x 600 each pixmap gives 1,920,000 and both together 3,840,000.
        // The skin and the tip are not included.
        if (pixmap)
            bytes += static_cast<size_t>(pixmap->GetWidth()) * static_cast<size_t>(pixmap->GetHeight()) * 4;
    }
    return bytes;
}

void FGenericUiWindow::OnOsResize(int width, int height)
{
    if (ApplyClientSize(width, height)) {
        int size[2] = {std::max(width, 0), std::max(height, 0)};
        int minW = 0, minH = 0;
        GetMinSize(minW, minH);
        // The event reports the size raised to the content's least, as the layout used it. An OS
        // size of 100 x 50 with a least size of 240 x 80 is reported as 240 x 80.
        size[0] = std::max(size[0], minW);
        size[1] = std::max(size[1], minH);
        priFire("ON_RESIZE", size);
    }
}

void FGenericUiWindow::OnOsMove(int left, int top)
{
    // Shifts the rectangle by the difference, so the size stays as it is. The array lives on the
    // stack, and handlers may use it only during the event.
    m_rect.Offset(left - m_rect.left, top - m_rect.top);
    int position[2] = {left, top};
    priFire("ON_MOVE", position);
}

void FGenericUiWindow::OnActivate()
{
    // Keeps the class's order current; InitUiWindow relies on it when it asks for the top instance
    // to cascade from.
    if (m_pClass)
        m_pClass->BringInstanceToFront(this);
    priFire("ON_ACTIVATE");
}

void FGenericUiWindow::OnDeactivate()
{
    priFire("ON_DEACTIVATE");
}

void FGenericUiWindow::OnZOrderChanged()
{
    if (m_pClass)
        m_pClass->BringInstanceToFront(this);
}

void FGenericUiWindow::OnMinimized()
{
    priFire("ON_MINIMIZED");
}

void FGenericUiWindow::OnMaximized()
{
    priFire("ON_MAXIMIZED");
}

void FGenericUiWindow::OnRestored()
{
    priFire("ON_RESTORED");
}

FOsWindowStyle FGenericUiWindow::GetOsWindowStyle()
{
    FOsWindowStyle style;
    style.resizable = m_bResizable;
    style.toolWindow = m_bToolWindow;
    // A tool window the user answers with a key (a batch's progress, cancelled with Escape) takes
    // the keys; any other serves the window it belongs to, which keeps them.
    style.takesKeys = !m_bToolWindow || !m_usEscapeButton.IsEmpty();
    style.waitsForAnswer = m_bModal;
    style.topMost = m_bTopMost;
    style.titleBarHidden = m_bBagTheTitleBar;
    // The least size is taken from the content, so objects that are there to be measured must
    // already have been created.
    GetMinSize(style.minWidth, style.minHeight);
    return style;
}

void FGenericUiWindow::OnOsDestroyed()
{
    // At shutdown everything already said goodbye before the state was saved.
    if (m_pApp && m_pApp->IsShuttingDown())
        return;
    UiRelayMessage(FWideString("we're goin' bye-bye"), nullptr);
}

// ---- Input ----

FIUiObject* FGenericUiWindow::priHitTopLevel(int x, int y)
{
    // Tries the top chain in order and takes the first hit, which may be an object nested inside
    // the one asked.
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext()) {
        if (FIUiObject* hit = object->HitTest(x, y))
            return hit;
    }
    return nullptr;
}

bool FGenericUiWindow::SetMouseCapture(FIUiObject* object, bool on)
{
    if (!object)
        return false;
    if (on) {
        // The capture cannot be taken from another object. Asking again as the present holder
        // succeeds, and only the holder can release it.
        if (m_pCapture && m_pCapture != object)
            return false;
        m_pCapture = object;
        return true;
    }
    if (m_pCapture != object)
        return false;
    m_pCapture = nullptr;
    return true;
}

bool FGenericUiWindow::SetKeyboardObject(FIUiObject* object, bool on)
{
    if (!object)
        return false;
    if (on) {
        // Unlike the mouse capture, the keyboard passes to whoever asks for it. The old holder is
        // told before the pointer changes.
        if (m_pKeyboard)
            m_pKeyboard->KeyboardFocusLost();
        m_pKeyboard = object;
        return true;
    }
    if (m_pKeyboard != object)
        return false;
    m_pKeyboard->KeyboardFocusLost();
    m_pKeyboard = nullptr;
    return true;
}

namespace
{

FIUiObject* FindDefaultIn(FIUiObject* object)
{
    // Depth first: an object, then what is inside it, then its next sibling. With several default
    // buttons the first in that order wins.
    for (; object; object = object->GetNext()) {
        if (object->IsDefaultButton())
            return object;
        if (FIUiObject* inside = FindDefaultIn(object->GetFirstChild()))
            return inside;
    }
    return nullptr;
}

} // namespace

FIUiObject* FGenericUiWindow::FindDefaultButton() const
{
    return FindDefaultIn(m_pFirstObject);
}

FIUiObject* FGenericUiWindow::FindEscapeButton()
{
    if (m_usEscapeButton.IsEmpty())
        return nullptr;
    FWideString path = m_usName;
    path += ".";
    path += m_usEscapeButton;
    // A name can also lead to a relay that is no object, such as something in a menu. The cast
    // then gives null, and the window is treated as having no escape button.
    return dynamic_cast<FIUiObject*>(GetUiRelay(path));
}

void FGenericUiWindow::priStartReading()
{
    if (!m_bReadFirst)
        return;
    // Tick counts this down. The second flag makes the first tick pass without counting, as it may
    // cover time from before the window came.
    m_iReadingMs = kReadFirstMs;
    m_bReadingBegins = true;
}

bool FGenericUiWindow::PressDefaultButton()
{
    if (!m_bVisible || !m_bOsEnabled || !m_bChildrenEnabled)
        return false;
    FIUiObject* button = FindDefaultButton();
    if (!button)
        return false;
    // Sends the button a Return key, the same way priCloseRequested presses the escape button, so
    // the button answers as it would to the keyboard.
    button->KeyEvent(kKeyEnter, false, false);
    return true;
}

void FGenericUiWindow::SetPopupObject(FIUiObject* object, bool on)
{
    auto closeCurrent = [this] {
        // The rectangle is read and m_pPopup cleared before PopupClosed runs. A handler that calls
        // SetPopupObject from there then finds no popup open and does not close it a second time.
        const FRect r = m_pPopup->GetRect();
        Invalidate(&r);
        FIUiObject* popup = m_pPopup;
        m_pPopup = nullptr;
        popup->PopupClosed();
        // The popup may have held the mouse, and the hovered object may lie inside it. Both are
        // dropped; the next MouseMove finds what is really under the pointer.
        m_pCapture = nullptr;
        if (m_pHover) {
            FIUiObject* hover = m_pHover;
            m_pHover = nullptr;
            hover->MouseLeave(0, 0);
        }
    };
    if (on) {
        // At most one popup is open, so the old one closes first. Turning one on with a null
        // object therefore just closes the open one, and turning off an object that is not the
        // popup does nothing.
        if (m_pPopup)
            closeCurrent();
        if (!object)
            return;
        m_pPopup = object;
        object->PopupOpened();
        const FRect r = object->GetRect();
        Invalidate(&r);
    } else if (object && object == m_pPopup) {
        closeCurrent();
    }
}

// Returns whether the target takes the drop, which MouseUp uses to decide whether to call Drop.
// Without a cursor for refusal there is no dragging at all, as MouseDown makes the same test
// before it arms a drag.
bool FGenericUiWindow::priUpdateDragCursor(FIUiObject* target, int x, int y)
{
    int hx = 0, hy = 0;
    FIUiPixmap* refused = m_pApp ? m_pApp->GetDragNoCursor(hx, hy) : nullptr;
    if (!refused || !m_pPressed[0] || !m_bDragging || !target)
        return false;
    if (target->CanDrop(x, y)) {
        FIUiPixmap* accepted = m_pApp->GetDragYesCursor(hx, hy);
        SetCursor(accepted, hx, hy);
        return true;
    }
    m_pApp->GetDragNoCursor(hx, hy);
    SetCursor(refused, hx, hy);
    return false;
}

// A press ends when the window leaves the screen or its objects take no input: the object
// pressed keeps what it showed last, and what the user does with the button still down
// elsewhere reaches none of them.
void FGenericUiWindow::priEndPresses()
{
    for (FIUiObject*& pressed : m_pPressed) {
        // Taken by reference and cleared before PressEnded is called, so a handler that comes back
        // here finds the slot empty and the press ends once.
        FIUiObject* object = pressed;
        pressed = nullptr;
        if (object)
            object->PressEnded(m_iPointerX, m_iPointerY);
    }
    m_pCapture = nullptr;
    priEndDrag();
    m_bDragArmed = false;
}

void FGenericUiWindow::priEndDrag()
{
    // The cursor is reset only when a drag had changed it. A drag that is armed but not begun
    // stays armed; clearing m_bDragArmed is left to the caller.
    if (m_bDragging)
        SetCursor(nullptr, 0, 0);
    m_bDragging = false;
}

void FGenericUiWindow::MouseMove(int x, int y)
{
    // Noted even while the objects are disabled, since the tip and the end of a press use the last
    // position.
    m_iPointerX = x;
    m_iPointerY = y;
    if (!m_bChildrenEnabled)
        return;
    // The pointer has to travel more than 3 pixels in one direction, so a slightly shaky click is
    // no drag. Pressed at x 100, 103 is still a click and 104 begins the drag.
    if (m_bDragArmed && !m_bDragging && (std::abs(x - m_iDragX) > 3 || std::abs(y - m_iDragY) > 3)) {
        m_bDragging = true;
        m_iDragX = x;
        m_iDragY = y;
        int hx = 0, hy = 0;
        FIUiPixmap* refused = m_pApp ? m_pApp->GetDragNoCursor(hx, hy) : nullptr;
        SetCursor(refused, hx, hy);
    }
    // The pointer was outside the window in between, so the cursor is set back on its first move
    // inside.
    if (m_bCursorResetPending) {
        SetCursor(nullptr, 0, 0);
        m_bCursorResetPending = false;
    }
    // The holder of the capture gets each move, and hovering is still worked out below for the
    // other objects.
    if (m_pCapture)
        m_pCapture->MouseMove(x, y);
    FIUiObject* target = nullptr;
    // The popup is asked first, as it is drawn over the controls it covers.
    FIUiObject* popupHit = m_pPopup ? m_pPopup->HitTest(x, y) : nullptr;
    if (popupHit) {
        if (popupHit == m_pHover)
            return;
        if (m_pHover)
            m_pHover->MouseLeave(x, y);
        m_pHover = popupHit;
        popupHit->MouseEnter(x, y);
        target = popupHit;
    } else {
        if (m_pHover) {
            // Still over the same object, so it gets no second MouseEnter. HitTest must return the
            // object itself; a hit on something nested inside it counts as a change.
            if (m_pHover->HitTest(x, y) == m_pHover)
                return;
            FIUiObject* hover = m_pHover;
            m_pHover = nullptr;
            hover->MouseLeave(x, y);
        }
        // With no button 0 press under way, whatever lies under the pointer becomes the hovered
        // object, and no drag target is needed.
        if (!m_pPressed[0]) {
            if (FIUiObject* hit = priHitTopLevel(x, y)) {
                m_pHover = hit;
                hit->MouseEnter(x, y);
            }
            return;
        }
        // During a press only the pressed object, or something inside it, can become hovered, so
        // the others do not light up as the pointer passes. They are looked up below merely as
        // places to drop on.
        if (FIUiObject* hit = m_pPressed[0]->HitTest(x, y)) {
            m_pHover = hit;
            hit->MouseEnter(x, y);
            target = hit;
        } else {
            target = priHitTopLevel(x, y);
            if (!target)
                return;
        }
    }
    priUpdateDragCursor(target, x, y);
}

bool FGenericUiWindow::MouseDown(int button, int x, int y, bool ctrl, bool shift)
{
    // Meant for the window that was there before this one came.
    if (IsBeingRead())
        return false;
    // A press means the user knows what the object is: its tip goes until the pointer moves on.
    priHideTip();
    // -1 stops the waiting for this object. priTipTick sets it back to 0 when the hovered object
    // changes.
    m_iTipWaitMs = -1;
    // Brings the hover up to date first, as the press goes to m_pHover and a press may come
    // without a move before it.
    MouseMove(x, y);
    // A press here ends a list open in a palette of this window, as one outside any list does.
    priClosePaletteLists();
    if (m_pPopup && !m_pPopup->HitTest(x, y)) {
        const FRect r = m_pPopup->GetRect();
        Invalidate(&r);
        FIUiObject* popup = m_pPopup;
        m_pPopup = nullptr;
        popup->PopupClosed();
        // The click goes on to what lies below.
        MouseMove(x, y);
    }
    if (!m_pHover || button < 0 || button > 1)
        return false;
    // Both buttons remember the pressed object, but only button 0 is passed on to it as MouseDown.
    m_pPressed[button] = m_pHover;
    if (button != 0)
        return false;
    // A press during a drag (the first half of a double click) ends it with the arrow before arming anew.
    priEndDrag();
    int hx = 0, hy = 0;
    // Only arms the drag: the object supplies its data now, and MouseMove starts the drag after
    // enough movement. This comes before the object's MouseDown, whose handler may end the press
    // and with it the drag.
    if (m_pApp && m_pApp->GetDragNoCursor(hx, hy) && m_pHover->GetDragData(x, y, ctrl, shift, m_usDragData)) {
        m_bDragArmed = true;
        m_bDragging = false;
        m_iDragX = x;
        m_iDragY = y;
    }
    return m_pPressed[0]->MouseDown(x, y, ctrl, shift);
}

void FGenericUiWindow::MouseUp(int button, int x, int y, bool ctrl, bool shift)
{
    if (m_bDragging) {
        if (FIUiObject* hit = priHitTopLevel(x, y)) {
            // A drop happens only where the target has just accepted the position. Elsewhere the
            // drag ends without effect.
            if (priUpdateDragCursor(hit, x, y))
                hit->Drop(x, y, ctrl, shift, m_usDragData);
        }
        SetCursor(nullptr, 0, 0);
        m_bDragging = false;
        m_bDragArmed = false;
    } else {
        m_bDragArmed = false;
    }
    if (button >= 0 && button <= 1 && m_pPressed[button]) {
        // The release goes to the object that was pressed, wherever the pointer is now. The slot
        // is cleared first, so a handler that ends all presses does not reach this object again.
        FIUiObject* pressed = m_pPressed[button];
        m_pPressed[button] = nullptr;
        if (button == 0)
            pressed->MouseUp(x, y, ctrl, shift);
    }
    // During the press the hover was held to the pressed object; now the object really under the
    // pointer can take it.
    MouseMove(x, y);
}

bool FGenericUiWindow::MouseDoubleClick(int button, int x, int y, bool ctrl, bool shift)
{
    if (IsBeingRead())
        return false;
    priEndDrag();
    MouseMove(x, y);
    if (!m_pHover || button < 0 || button > 1)
        return false;
    // Treated as a new press, so the following MouseUp still reaches the object.
    m_pPressed[button] = m_pHover;
    if (button == 0)
        m_pHover->MouseDoubleClick(x, y, ctrl, shift);
    return true;
}

void FGenericUiWindow::MouseWheel(int x, int y, int flag, int notches)
{
    MouseMove(x, y);
    // The holder of the capture takes the wheel before the object under the pointer.
    if (FIUiObject* target = m_pCapture ? m_pCapture : m_pHover)
        target->MouseWheel(x, y, flag, notches);
}

void FGenericUiWindow::MouseLeftWindow(int x, int y)
{
    // Only the hover ends here. A press stays, so a button released outside can still be delivered
    // to its object.
    m_bCursorResetPending = true;
    if (m_pHover) {
        FIUiObject* hover = m_pHover;
        m_pHover = nullptr;
        hover->MouseLeave(x, y);
    }
}

void FGenericUiWindow::SetChildrenEnabled(bool enable)
{
    if (enable == m_bChildrenEnabled)
        return;
    m_bChildrenEnabled = enable;
    if (!enable) {
        if (m_pBusyAnimation)
            m_pBusyAnimation->UiRelayMessage(FWideString("Play"), nullptr);
        // Cleared before the presses are ended and the popup is closed, so no object still counts
        // as hovered. The popup needs no rectangle of its own invalidated, as the whole window is
        // redrawn below.
        m_pHover = nullptr;
        priEndPresses();
        if (m_pPopup) {
            FIUiObject* popup = m_pPopup;
            m_pPopup = nullptr;
            popup->PopupClosed();
        }
    }
    InvalidateAndUpdate(nullptr);
}

FGenericUiWindow* FGenericUiWindow::priPaletteWithOpenList() const
{
    for (FGenericUiWindow* child : m_childWindows)
        if (child->m_bToolWindow && child->m_pPopup && child->IsOnScreen())
            return child;
    return nullptr;
}

void FGenericUiWindow::priClosePaletteLists()
{
    // Goes through every tool window rather than stopping at the first, and takes hidden ones too,
    // unlike priPaletteWithOpenList.
    for (FGenericUiWindow* child : m_childWindows)
        if (child->m_bToolWindow && child->m_pPopup)
            child->SetPopupObject(child->m_pPopup, false);
}

void FGenericUiWindow::priPopupKey(uint16_t code)
{
    // Escape is not offered to the list at all. Other keys climb from the popup through its
    // parents until one takes them.
    if (code != kKeyEscape)
        // The popup, then what it belongs to (a pull-down's box, then the pull-down).
        for (FIUiObject* object = m_pPopup; object; object = object->GetParent())
            if (object->PopupKey(code))
                return;
    // Escape, or Return with no choice reached: the list closes, nothing in it is confirmed.
    if (m_pPopup && (code == kKeyEscape || code == kKeyEnter))
        SetPopupObject(m_pPopup, false);
}

void FGenericUiWindow::KeyEvent(uint16_t code, bool ctrl, bool shift)
{
    if (IsBeingRead())
        return;
    // An open list takes its keys first, and alone.
    if (m_pPopup && IsListKey(code, ctrl)) {
        priPopupKey(code);
        return;
    }
    // A palette never has the keys, as they stay with the window it serves: a list open in one
    // takes them from here.
    if (FGenericUiWindow* palette = IsListKey(code, ctrl) ? priPaletteWithOpenList() : nullptr) {
        // The palette has a popup open, so its own KeyEvent handles the key in the branch above
        // and does not pass it further.
        palette->KeyEvent(code, ctrl, shift);
        return;
    }
    if (code == 27) {
        // Escape closes what can be closed without losing anything: a dialog or a window that
        // hides. A window whose closing ends the program is never one stray key from quitting.
        if (!priClosingEndsProgram())
            UiRelayMessage(FWideString("Close"), nullptr);
        return;
    }
    if (code == kKeyEnter && !ctrl) {
        // The object with the keyboard may claim Return, as a text field with several lines would.
        // Otherwise the default button is pressed, and without one the key goes on to the keyboard
        // object.
        if (!(m_pKeyboard && m_pKeyboard->TakesReturnKey()) && PressDefaultButton())
            return;
    }
    if (ctrl && shift && code == 6) {
        priFire("ON_CTRL_SHIFT_F");
        return;
    }
    if (ctrl && shift && code == 24) {
        priFire("ON_CTRL_SHIFT_X");
        return;
    }
    if (m_pKeyboard)
        m_pKeyboard->KeyEvent(code, ctrl, shift);
    // The keyboard object has had the key by now. The events below are for keys without Shift, and
    // they fire in addition to what that object did.
    if (shift)
        return;
    FKeyRecord record{code, ctrl, shift};
    if (ctrl && code == 5)
        priFire("ON_CTRL_E", &record);
    else if (ctrl && code == 9)
        priFire("ON_CTRL_I", &record);
    else if (ctrl && code == 17)
        priFire("ON_CTRL_Q", &record);
    else if (!ctrl && code == 145)
        priFire("ON_RIGHT_ARROW", &record);
    else if (!ctrl && code == 146)
        priFire("ON_LEFT_ARROW", &record);
}

void FGenericUiWindow::Copy(FWideString& text)
{
    // Without an object that has the keyboard the text is left as the caller passed it.
    if (m_pKeyboard)
        m_pKeyboard->Copy(text);
}

void FGenericUiWindow::Cut(FWideString& text)
{
    if (m_pKeyboard)
        m_pKeyboard->Cut(text);
}

void FGenericUiWindow::Paste(const FWideString& text)
{
    if (m_pKeyboard)
        m_pKeyboard->Paste(text);
}

void FGenericUiWindow::Tick(double seconds)
{
    // Fractions of a millisecond are cut off: 0.0169 seconds counts as 16 ms.
    const int ms = static_cast<int>(seconds * 1000.0);
    // The first tick once it came also counts the time before: on a busy machine that alone
    // may be longer than the whole moment.
    if (m_iReadingMs > 0 && m_bVisible && !std::exchange(m_bReadingBegins, false))
        m_iReadingMs = std::max(0, m_iReadingMs - std::max(ms, 0));
    // A window with this flag also drives the application's own clock, ahead of its objects.
    if (m_bTickWindow && m_pApp)
        m_pApp->Tick(ms);
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext())
        object->Tick(ms);
    if (!m_bChildrenEnabled && m_pBusyAnimation)
        m_pBusyAnimation->Tick(ms);
    priTipTick(ms);
}

int FGenericUiWindow::GetNextTickMs()
{
    // priTipNextTickMs answers kNoTickDue, and this method passes it on unconverted, so both
    // constants must have the same value.
    static_assert(kNoTickDue == kOsNoTickDue);
    // What was invalidated outside a pass is drawn on the next tick.
    if (m_bStale && !m_bDisplayDisabled && m_pOsWindow && m_pOsWindow->IsCreated())
        return 0;
    // Each part names its next due time and the smallest wins, so the caller need not wake earlier
    // than something here asks for.
    int soonest = priTipNextTickMs();
    // The moment's first tick only starts it.
    if (m_iReadingMs > 0 && m_bVisible)
        soonest = std::min(soonest, m_bReadingBegins ? 0 : m_iReadingMs);
    if (m_bTickWindow && m_pApp)
        soonest = std::min(soonest, m_pApp->GetNextTickMs());
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext())
        soonest = std::min(soonest, object->GetNextTickMs());
    if (!m_bChildrenEnabled && m_pBusyAnimation)
        soonest = std::min(soonest, m_pBusyAnimation->GetNextTickMs());
    return soonest;
}

// ---- Tool tips ----

namespace
{
// A pointer resting this long on an object shows its tip.
constexpr int kToolTipDelayMs = 600;
const FUiColor kTipFill{60, 60, 60, 255};
const FUiColor kTipBorder{20, 20, 20, 255};
} // namespace

void FGenericUiWindow::priTipTick(int elapsedMs)
{
    // Disabled objects or a hidden window count as no hover, so an open tip goes away on the next
    // tick.
    FIUiObject* hover = m_bChildrenEnabled && m_bVisible ? m_pHover : nullptr;
    if (hover != m_pTipObject) {
        priHideTip();
        m_pTipObject = hover;
        // The wait begins at 0 on the tick that notices the change, and the time of that tick is
        // not counted.
        m_iTipWaitMs = 0;
        return;
    }
    if (!hover || m_iTipWaitMs < 0 || m_pTipText)
        return;
    // With ticks of 250 ms the sum runs 250, 500, 750, and the tip comes on the third.
    m_iTipWaitMs += elapsedMs;
    if (m_iTipWaitMs < kToolTipDelayMs)
        return;
    FWideString text;
    if (hover->GetToolTip(text))
        priShowTip(text);
    else
        m_iTipWaitMs = -1;
}

int FGenericUiWindow::priTipNextTickMs() const
{
    FIUiObject* hover = m_bChildrenEnabled && m_bVisible ? m_pHover : nullptr;
    // The hover changed since the last tick, so a tick is wanted at once to hide the old tip and
    // start the new wait.
    if (hover != m_pTipObject)
        return 0;
    if (!hover || m_iTipWaitMs < 0 || m_pTipText)
        return kNoTickDue;
    // What is left of the delay: after 250 ms of waiting, 350 more.
    return kToolTipDelayMs - m_iTipWaitMs;
}

void FGenericUiWindow::priShowTip(const FWideString& text)
{
    // The script names the font of tips on its root ("TipFont"); without one there are none.
    FPropList* root = m_pApp ? m_pApp->GetScriptRoot() : nullptr;
    const FWideString fontName = root ? root->GetString("TipFont", FWideString()) : FWideString();
    FIUiFont* font = fontName.IsEmpty() ? nullptr : m_pApp->GetAppFont(fontName);
    m_pTipText = font ? font->RenderText(nullptr, text, false) : nullptr;
    if (!m_pTipText)
        return;
    // Leaves 6 pixels on each side of the text and 3 above and below. priDrawTip places the text
    // at these same offsets, so both must change together.
    const int width = m_pTipText->GetWidth() + 12;
    const int height = m_pTipText->GetHeight() + 6;
    const int windowWidth = m_pWindowPixmap ? m_pWindowPixmap->GetWidth() : m_rect.Width();
    const int windowHeight = m_pWindowPixmap ? m_pWindowPixmap->GetHeight() : m_rect.Height();
    // Below and right of the pointer, kept inside the window.
    int left = std::clamp(m_iPointerX + 8, 0, std::max(0, windowWidth - width));
    // A tip that would pass the lower edge goes above the pointer. In a window 300 high with the
    // pointer at 290 and a tip 20 high, 310 + 20 is too low, so the top becomes 290 - 20 - 4 =
    // 266.
    int top = m_iPointerY + 20;
    if (top + height > windowHeight)
        top = std::max(0, m_iPointerY - height - 4);
    m_tipRect = FRect(left, top, left + width, top + height);
    Invalidate(&m_tipRect);
}

void FGenericUiWindow::priHideTip()
{
    if (!m_pTipText)
        return;
    ReleaseUiPixmap(m_pTipText);
    m_pTipText = nullptr;
    // The old area is kept for Invalidate, because the member is emptied first and the pixels
    // under the tip still have to be restored.
    const FRect was = m_tipRect;
    m_tipRect = FRect();
    Invalidate(&was);
}

void FGenericUiWindow::priDrawTip(const FRect& clip)
{
    if (!m_pTipText || !m_pWindowPixmap)
        return;
    const FRect area = Intersection(m_tipRect, clip);
    if (area.Width() <= 0 || area.Height() <= 0)
        return;
    m_pWindowPixmap->FillRect(area, kTipFill);
    // Draws the frame of the whole tip but limits it to the area being redrawn, so a partial
    // redraw does not put a border through the middle of the tip.
    m_pWindowPixmap->DrawFrame(m_tipRect, kTipBorder, &area);
    const FRect text(m_tipRect.left + 6, m_tipRect.top + 3, m_tipRect.left + 6 + m_pTipText->GetWidth(),
                     m_tipRect.top + 3 + m_pTipText->GetHeight());
    const FRect shown = Intersection(text, area);
    if (shown.Width() <= 0 || shown.Height() <= 0)
        return;
    // Shifts the source by what the clip cuts off. With the text at left 106 and its shown part
    // starting at 110, copying begins 4 pixels into the text.
    const FRect source(shown.left - text.left, shown.top - text.top, shown.right - text.left,
                       shown.bottom - text.top);
    m_pTipText->BlendBlit(m_pWindowPixmap, shown, source);
}

FIUiWindow* CreateUiWindow(FIUiApp* app, FPropList* tag, FUiWindowClass* windowClass, FIUiWindow* parent)
{
    // Holds the window while it is set up, so a false result or a script error deletes it. After a
    // success the caller owns it.
    std::unique_ptr<FGenericUiWindow> window(new FGenericUiWindow(app, windowClass));
    if (!window->InitUiWindow(tag, parent))
        return nullptr;
    return window.release();
}

void DeleteUiWindowLater(FIUiWindow* window)
{
    // Null and repeated requests are ignored, so a window waiting in the list is not entered, and
    // later deleted, twice.
    if (window && !IsUiWindowDeletionPending(window))
        PendingDeletions().push_back(window);
}

void RunDeferredUiWindowDeletions()
{
    // Deleting a window may close its child instances, which queue more.
    while (!PendingDeletions().empty()) {
        // Each round takes the list away whole, because a destructor may add to it and growing a
        // vector would break the loop running over it. The outer loop repeats until no new entries
        // appear.
        std::vector<FIUiWindow*> batch;
        batch.swap(PendingDeletions());
        for (FIUiWindow* window : batch)
            delete window;
    }
}

bool IsUiWindowDeletionPending(FIUiWindow* window)
{
    const auto& pending = PendingDeletions();
    // Compares pointers and does not look into the window.
    return std::find(pending.begin(), pending.end(), window) != pending.end();
}
