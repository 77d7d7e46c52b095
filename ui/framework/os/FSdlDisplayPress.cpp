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
    return true;
#else
    (void)event;
    (void)press;
    return false;
#endif
}
