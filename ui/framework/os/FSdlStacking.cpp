/*
 * Restacks an X11 window by calling Xlib directly, through functions looked up at run time, and
 * reports false when any step towards that call fails.
 */
#include "FSdlStacking.h"

#include <dlfcn.h>

#include <SDL.h>
#include <SDL_syswm.h>

bool RaiseSdlWindowQuietly(SDL_Window* window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL reads this version to know the struct's layout, so it is set before the query.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    using Raise = int (*)(Display*, Window);
    using Flush = int (*)(Display*);
    // The library the display driver loaded; the program does not link it itself.
    static void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    // Looked up once, after the X11 check has passed; a null result is kept too.
    static const auto raise = library ? reinterpret_cast<Raise>(dlsym(library, "XRaiseWindow")) : nullptr;
    static const auto flush = library ? reinterpret_cast<Flush>(dlsym(library, "XFlush")) : nullptr;
    if (!raise || !flush)
        return false;
    raise(info.info.x11.display, info.info.x11.window);
    // Xlib buffers requests, so without this the raise could sit unsent.
    flush(info.info.x11.display);
    return true;
#else
    (void)window;
    return false;
#endif
}
