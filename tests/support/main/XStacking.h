#pragma once

// Where a window of the display library stands among the X server's top-level windows, and
// which one has the keyboard, for the tests on a real display: the stacking and the focus are
// the server's, whatever the program believes.
// The including test links the X library.

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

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

// The window's place among the display's top-level windows, bottom first; -1 when unknown.
// Under a window manager, its frame's place.
inline int XStackingPlace(uint32_t sdlWindowId)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return -1;
    XSync(display, False);
    own = XTopLevelOf(display, own);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!own || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return -1;
    int place = -1;
    for (unsigned int i = 0; i < count; ++i)
        if (children[i] == own)
            place = static_cast<int>(i);
    if (children)
        XFree(children);
    return place;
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
