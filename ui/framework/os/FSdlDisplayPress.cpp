#include "FSdlDisplayPress.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <array>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/extensions/XInput2.h>

namespace
{

// A motion the X server told in its input extension's event, whose data lives only while the
// display library hands the event to a watch: kept here, by the event's number, for the loop.
struct ExtensionMotion {
    unsigned int cookie = 0;
    unsigned long serial = 0;
    unsigned long window = 0;
    int x = 0;
    int y = 0;
    int rootX = 0;
    int rootY = 0;
    bool leftDown = false;
};
// A busy loop reads the events long after the watch saw them: the latest ones are kept.
std::array<ExtensionMotion, 256> g_motions;
size_t g_nextMotion = 0;
// The extension's events come under its major opcode on this display.
Display* g_motionDisplay = nullptr;
int g_motionOpcode = 0;

int KeepExtensionMotion(void*, SDL_Event* event)
{
    // Other threads push events of their own: only the display thread's are read.
    if (event->type != SDL_SYSWMEVENT || !event->syswm.msg || event->syswm.msg->subsystem != SDL_SYSWM_X11)
        return 1;
    const XGenericEventCookie& cookie = event->syswm.msg->msg.x11.event.xcookie;
    if (cookie.type != GenericEvent || cookie.evtype != XI_Motion || !cookie.data)
        return 1;
    if (cookie.display != g_motionDisplay) {
        int firstEvent = 0, firstError = 0;
        g_motionDisplay = cookie.display;
        if (!XQueryExtension(cookie.display, "XInputExtension", &g_motionOpcode, &firstEvent, &firstError))
            g_motionOpcode = 0;
    }
    if (g_motionOpcode == 0 || cookie.extension != g_motionOpcode)
        return 1;
    const auto* device = static_cast<const XIDeviceEvent*>(cookie.data);
    ExtensionMotion& kept = g_motions[g_nextMotion++ % g_motions.size()];
    kept.cookie = cookie.cookie;
    kept.serial = cookie.serial;
    kept.window = device->event;
    kept.x = static_cast<int>(device->event_x);
    kept.y = static_cast<int>(device->event_y);
    kept.rootX = static_cast<int>(device->root_x);
    kept.rootY = static_cast<int>(device->root_y);
    kept.leftDown = device->buttons.mask_len > 0 && XIMaskIsSet(device->buttons.mask, 1);
    return 1;
}

const ExtensionMotion* FindExtensionMotion(const XGenericEventCookie& cookie)
{
    for (const ExtensionMotion& kept : g_motions)
        if (kept.cookie == cookie.cookie && kept.serial == cookie.serial && kept.window != 0)
            return &kept;
    return nullptr;
}

} // namespace
#endif

void EnableSdlDisplayEvents()
{
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
#if defined(SDL_VIDEO_DRIVER_X11)
    // The display library asks for the pointer's motions over its windows in the input
    // extension's events, which the server sends in place of the older ones: where nothing holds
    // the pointer, they are all the program is told of a drag.
    g_motions = {};
    g_motionDisplay = nullptr;
    SDL_DelEventWatch(KeepExtensionMotion, nullptr);
    SDL_AddEventWatch(KeepExtensionMotion, nullptr);
#endif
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
    unsigned long reported = x.xany.window;
    switch (x.type) {
    case GenericEvent: {
        const ExtensionMotion* kept = FindExtensionMotion(x.xcookie);
        if (!kept)
            return false;
        pointer.motion = true;
        state = kept->leftDown ? Button1Mask : 0;
        rootX = kept->rootX;
        rootY = kept->rootY;
        pointer.x = kept->x;
        pointer.y = kept->y;
        reported = kept->window;
        break;
    }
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
                   info.info.x11.window != reported)) {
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
