#include "FSdlDisplayPress.h"

#include <SDL.h>
#include <SDL_syswm.h>

void EnableSdlDisplayEvents()
{
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool ReadSdlDisplayPress(const SDL_Event& event, FSdlDisplayPress& press)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    const SDL_SysWMmsg* message = event.type == SDL_SYSWMEVENT ? event.syswm.msg : nullptr;
    if (!message || message->subsystem != SDL_SYSWM_X11)
        return false;
    const XEvent& x = message->msg.x11.event;
    if (x.type != ButtonPress || x.xbutton.button != Button1)
        return false;
    press.timeMs = static_cast<uint32_t>(x.xbutton.time);
    press.screenX = x.xbutton.x_root;
    press.screenY = x.xbutton.y_root;
    press.held = (x.xbutton.state & Button1Mask) != 0;
    press.window = x.xbutton.window;
    press.x = x.xbutton.x;
    press.y = x.xbutton.y;
    return true;
#else
    (void)event;
    (void)press;
    return false;
#endif
}

bool ReadSdlDisplayPointer(const SDL_Event& event, SDL_Window* holder, FSdlDisplayPointer& pointer)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    const SDL_SysWMmsg* message = event.type == SDL_SYSWMEVENT ? event.syswm.msg : nullptr;
    if (!message || message->subsystem != SDL_SYSWM_X11)
        return false;
    const XEvent& x = message->msg.x11.event;
    unsigned int state = 0;
    int rootX = 0, rootY = 0;
    switch (x.type) {
    case MotionNotify:
        pointer.motion = true;
        state = x.xmotion.state;
        pointer.x = x.xmotion.x;
        pointer.y = x.xmotion.y;
        rootX = x.xmotion.x_root;
        rootY = x.xmotion.y_root;
        break;
    case ButtonPress:
    case ButtonRelease:
        pointer.motion = false;
        // The state is the buttons' before the event.
        state = x.xbutton.state;
        pointer.x = x.xbutton.x;
        pointer.y = x.xbutton.y;
        rootX = x.xbutton.x_root;
        rootY = x.xbutton.y_root;
        break;
    case EnterNotify:
    case LeaveNotify:
        pointer.motion = false;
        state = x.xcrossing.state;
        pointer.x = x.xcrossing.x;
        pointer.y = x.xcrossing.y;
        rootX = x.xcrossing.x_root;
        rootY = x.xcrossing.y_root;
        break;
    default:
        return false;
    }
    pointer.screenX = rootX;
    pointer.screenY = rootY;
    pointer.kind = x.type;
    pointer.time = x.type == ButtonPress || x.type == ButtonRelease ? x.xbutton.time : 0;
    pointer.leftWasDown = (state & Button1Mask) != 0;
    pointer.leftDown = pointer.leftWasDown;
    if ((x.type == ButtonPress || x.type == ButtonRelease) && x.xbutton.button == Button1) {
        pointer.leftDown = x.type == ButtonPress;
        pointer.leftRelease = x.type == ButtonRelease;
    }
    // Reported to another window than the holder (none holds it in the window system's view):
    // placed from the screen.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (holder && (!SDL_GetWindowWMInfo(holder, &info) || info.subsystem != SDL_SYSWM_X11 ||
                   info.info.x11.window != x.xany.window)) {
        int left = 0, top = 0;
        SDL_GetWindowPosition(holder, &left, &top);
        pointer.x = rootX - left;
        pointer.y = rootY - top;
    }
    return true;
#else
    (void)event;
    (void)holder;
    (void)pointer;
    return false;
#endif
}
