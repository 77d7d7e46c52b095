#pragma once

// Where a window of the display library stands among the X server's top-level windows, and
// which one has the keyboard, for the tests on a real display: the stacking and the focus are
// the server's, whatever the program believes.
// The including test links the X library.

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// The X connection and window behind a window of the display library; false when it has none.
inline bool XWindowInfo(uint32_t sdlWindowId, Display*& display, ::Window& window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* sdl = SDL_GetWindowFromID(sdlWindowId);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    display = info.info.x11.display;
    window = info.info.x11.window;
    return true;
}

// Whether the window is on the screen: mapped, its frame too where a window manager frames it.
inline bool XViewable(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    XWindowAttributes attributes{};
    return XWindowInfo(sdlWindowId, display, own) && XGetWindowAttributes(display, own, &attributes) &&
           attributes.map_state == IsViewable;
}

// A request about `window` to the window manager, as the desktop conventions send it.
inline void XAskManager(Display* display, ::Window window, const char* request,
                        std::initializer_list<long> words)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, request, False);
    event.xclient.format = 32;
    std::copy_n(words.begin(), std::min<size_t>(words.size(), 5), event.xclient.data.l);
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

// The top-level window that holds `window`: the window manager's frame around it, or the window
// itself where no manager runs; 0 when unknown.
inline ::Window XTopLevelOf(Display* display, ::Window window)
{
    const ::Window rootWindow = DefaultRootWindow(display);
    for (int depth = 0; window && depth < 32; ++depth) {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == rootWindow)
            return window;
        window = parent;
    }
    return 0;
}

// The display's top-level windows, bottom first.
inline std::vector<::Window> XTopLevels(Display* display)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return {};
    std::vector<::Window> all(children, children + count);
    if (children)
        XFree(children);
    return all;
}

// The place of `window` (its frame's, where a window manager frames it) among the display's
// top-level windows, bottom first; -1 when unknown.
inline int XPlaceOf(Display* display, ::Window window)
{
    XSync(display, False);
    window = XTopLevelOf(display, window);
    const std::vector<::Window> all = XTopLevels(display);
    const auto found = std::find(all.begin(), all.end(), window);
    return window && found != all.end() ? static_cast<int>(found - all.begin()) : -1;
}

// The place of a window of the display library, as XPlaceOf.
inline int XStackingPlace(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    return XWindowInfo(sdlWindowId, display, own) ? XPlaceOf(display, own) : -1;
}

// Where the window's top left corner is on the screen, as the X server places it: the program's
// own record of a move may lag behind.
inline bool XScreenOrigin(uint32_t sdlWindowId, int& x, int& y)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return false;
    XSync(display, False);
    ::Window child = 0;
    return XTranslateCoordinates(display, own, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0;
}

// The top left corner of the window's frame where a window manager frames it, else of the
// window itself.
inline bool XOuterOrigin(uint32_t sdlWindowId, int& x, int& y)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return false;
    XSync(display, False);
    XWindowAttributes attributes{};
    const ::Window top = XTopLevelOf(display, own);
    if (!top || !XGetWindowAttributes(display, top, &attributes))
        return false;
    x = attributes.x;
    y = attributes.y;
    return true;
}

// The user puts the window at (x, y) of the screen, `width` by `height`: a window manager is
// asked as a pager asks it, for the user; without one the window is placed as the server lets
// any client place it.
inline void XUserPlaces(uint32_t sdlWindowId, int x, int y, int width, int height, bool managed)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return;
    if (!managed) {
        XMoveResizeWindow(display, own, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display, False);
        return;
    }
    // A manager that made a large window fill the screen (GNOME's does at its first showing)
    // moves it no more: the user takes it out of that first. Both from a pager, the user's doing.
    XAskManager(display, own, "_NET_WM_STATE",
                {0, static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                 static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2});
    // The window's own place (static gravity), all four given.
    XAskManager(display, own, "_NET_MOVERESIZE_WINDOW",
                {StaticGravity | (0xFL << 8) | (2L << 12), x, y, width, height});
    XSync(display, False);
}

// The user minimises the window, as a task bar asks a window manager to.
inline void XMinimise(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return;
    XIconifyWindow(display, own, DefaultScreen(display));
    XSync(display, False);
}

// Whether the manager's list of the windows it manages holds the window: 1 or 0, or -1 where
// it keeps no such list.
inline int XManagerLists(Display* display, ::Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 65536, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) != Success ||
        !data || format != 32) {
        if (data)
            XFree(data);
        return -1;
    }
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    const bool listed = std::find(windows, windows + count, window) != windows + count;
    XFree(data);
    return listed ? 1 : 0;
}

// Whether the window is on the screen ("viewable"), minimised ("minimised": a manager holds it
// unmapped) or neither ("gone"), as the X server and the window manager hold it.
inline const char* XShownState(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return "gone";
    XSync(display, False);
    // A manager that draws the screen itself may keep a minimised window mapped.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    bool iconic = false;
    if (XGetWindowProperty(display, own, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count >= 1)
        iconic = reinterpret_cast<long*>(data)[0] == IconicState;
    if (data)
        XFree(data);
    // fluxbox leaves the state of a window withdrawn while minimised, though it has let it go.
    if (iconic && XManagerLists(display, own) == 0)
        return "gone";
    if (iconic)
        return "minimised";
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, own, &attributes) && attributes.map_state == IsViewable ? "viewable"
                                                                                                 : "gone";
}

// The class of the window's visual: TrueColor, DirectColor or another.
inline int XVisualClass(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    XWindowAttributes attributes{};
    if (!XWindowInfo(sdlWindowId, display, own) || !XGetWindowAttributes(display, own, &attributes) ||
        !attributes.visual)
        return -1;
    return attributes.visual->c_class;
}

// The window manager's frame around the window, where one frames it: its outer place and size.
inline bool XFrameRect(uint32_t sdlWindowId, int& x, int& y, int& width, int& height)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return false;
    XSync(display, False);
    const ::Window top = XTopLevelOf(display, own);
    XWindowAttributes attributes{};
    if (!top || top == own || !XGetWindowAttributes(display, top, &attributes))
        return false;
    x = attributes.x;
    y = attributes.y;
    width = attributes.width;
    height = attributes.height;
    return true;
}

// Whether the window asks for the user's attention: the urgency hint, or the window manager's
// state of a window that demands it.
inline bool XAsksAttention(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return false;
    XSync(display, False);
    bool asks = false;
    if (XWMHints* hints = XGetWMHints(display, own)) {
        asks = (hints->flags & XUrgencyHint) != 0;
        XFree(hints);
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom demands = XInternAtom(display, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
    if (XGetWindowProperty(display, own, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        for (unsigned long i = 0; i < count; ++i)
            asks = asks || reinterpret_cast<Atom*>(data)[i] == demands;
    if (data)
        XFree(data);
    return asks;
}

// The least size the window tells a window manager; false when it tells none.
inline bool XLeastSize(uint32_t sdlWindowId, int& width, int& height)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return false;
    XSync(display, False);
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display, own, &hints, &supplied) || !(hints.flags & PMinSize))
        return false;
    width = hints.min_width;
    height = hints.min_height;
    return true;
}

// The X window the server gives the keyboard to: 0 for none, 1 for the pointer's root.
inline unsigned long XKeyboardFocus(uint32_t anySdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(anySdlWindowId, display, own))
        return 0;
    XSync(display, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

// The X window behind a window of the display library; 0 when unknown.
inline unsigned long XWindowOf(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    return XWindowInfo(sdlWindowId, display, own) ? own : 0;
}

// Puts the keyboard in the window directly, as a window manager does by a rule of its own.
inline void XGiveKeys(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return;
    XSetInputFocus(display, own, RevertToParent, CurrentTime);
    XSync(display, False);
}

// Takes the keyboard from every window, as another program that took it and went would leave
// it.
inline void XDropKeyboardFocus(uint32_t anySdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(anySdlWindowId, display, own))
        return;
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
}

// The top-level window a press at (x, y) of the screen lands in; 0 for the root. A manager's
// frame stays mapped until it has read that its window went, and takes the presses there
// meanwhile. A manager's input-only windows (KDE's around each frame, for its edges) show
// nothing and are passed over.
inline ::Window XTopAt(Display* display, int x, int y)
{
    const std::vector<::Window> all = XTopLevels(display);
    for (auto window = all.rbegin(); window != all.rend(); ++window) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, *window, &attributes) && attributes.map_state == IsViewable &&
            attributes.c_class == InputOutput && x >= attributes.x && y >= attributes.y &&
            x < attributes.x + attributes.width + 2 * attributes.border_width &&
            y < attributes.y + attributes.height + 2 * attributes.border_width)
            return *window;
    }
    return 0;
}

// Whether the window (its frame, where a manager frames it) is the top-level window a press at
// (x, y) lands in.
inline bool XOnTopAt(uint32_t sdlWindowId, int x, int y)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return false;
    XSync(display, False);
    const ::Window top = XTopLevelOf(display, own);
    return top && XTopAt(display, x, y) == top;
}

// For a failure's message: the top-level window at (x, y), and what it holds.
inline std::string XDescribeTopAt(uint32_t anySdlWindowId, int x, int y)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(anySdlWindowId, display, own))
        return "no display";
    const ::Window top = XTopAt(display, x, y);
    char line[160];
    XWindowAttributes a{};
    XGetWindowAttributes(display, top, &a);
    std::snprintf(line, sizeof line, "0x%lx at %d,%d %dx%d", static_cast<unsigned long>(top), a.x, a.y,
                  a.width, a.height);
    std::string text = top ? line : "the root";
    // The first named window in it: the client a frame holds.
    std::vector<::Window> look{top};
    for (size_t i = 0; top && i < look.size() && i < 64; ++i) {
        char* name = nullptr;
        if (XFetchName(display, look[i], &name) && name) {
            text += std::string(" \"") + name + "\"";
            XFree(name);
            break;
        }
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, look[i], &root, &parent, &children, &count) && children) {
            look.insert(look.end(), children, children + count);
            XFree(children);
        }
    }
    return text;
}

// The workspace the user is on, as the window manager tells it; -1 when it tells none.
inline long XCurrentWorkspace(uint32_t anySdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(anySdlWindowId, display, own))
        return -1;
    XSync(display, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long workspace = -1;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_CURRENT_DESKTOP", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        workspace = reinterpret_cast<long*>(data)[0];
    if (data)
        XFree(data);
    return workspace;
}

// The user goes to another workspace, as a pager asks the window manager.
inline void XGoToWorkspace(uint32_t anySdlWindowId, long workspace)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(anySdlWindowId, display, own))
        return;
    XAskManager(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", {workspace, CurrentTime});
    XSync(display, False);
}
