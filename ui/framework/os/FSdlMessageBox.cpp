#include "FSdlMessageBox.h"

#include <SDL.h>

#include <algorithm>
#include <string>
#include <utility>

#include "FCodePage.h"
#include "FDisplayThread.h"
#include "FIOsTextLayer.h"
#include "FOsMessageBox.h"
#include "FOsQuitSignal.h"
#include "FOsWindowPlacement.h"
#include "FSdlDesk.h"
#include "FSdlPointerHold.h"
#include "FSdlUiWindow.h"
#include "FWideString.h"
#include "FX11Desk.h"

namespace
{

// The longest the box sleeps between looks at the quit signal.
constexpr int kWaitMs = 50;

std::function<void(const FSdlBoxProbe&)> g_watch;
SDL_Window* g_watched = nullptr;

FRect ScreenRect(SDL_Window* window)
{
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &width, &height);
    return FRect(x, y, x + width, y + height);
}

void Present(SDL_Window* window, FOsMessageBox& box, std::vector<uint32_t>& pixels)
{
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface)
        return;
    box.Draw(pixels);
    const int width = std::min(surface->w, box.GetWidth()), height = std::min(surface->h, box.GetHeight());
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_ARGB8888, pixels.data(), box.GetWidth() * 4,
                      surface->format->format, surface->pixels, surface->pitch);
    SDL_UpdateWindowSurface(window);
}

// The box's answer to one of its own events; true when its picture changed.
bool Handle(FOsMessageBox& box, const SDL_Event& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
            return true;
        case SDL_WINDOWEVENT_LEAVE:
            return box.PointerLeft();
        case SDL_WINDOWEVENT_CLOSE:
            box.Answer();
            return false;
        default:
            return false;
        }
    case SDL_MOUSEMOTION:
        return box.PointerMove(e.motion.x, e.motion.y);
    case SDL_MOUSEBUTTONDOWN:
        return e.button.button == SDL_BUTTON_LEFT && box.PointerDown(e.button.x, e.button.y);
    case SDL_MOUSEBUTTONUP:
        return e.button.button == SDL_BUTTON_LEFT && box.PointerUp(e.button.x, e.button.y);
    case SDL_KEYDOWN:
        // A key held down since before the box came must not answer it unread.
        if (e.key.repeat)
            return false;
        switch (e.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
        case SDLK_ESCAPE:
            box.Answer();
            return false;
        case SDLK_q:
            // Quit works under every notice, this one too.
            if ((e.key.keysym.mod & KMOD_CTRL) && !(e.key.keysym.mod & (KMOD_SHIFT | KMOD_ALT))) {
                RequestOsQuit();
                box.Answer();
            }
            return false;
        default:
            return false;
        }
    default:
        return false;
    }
}

// Closes the display again when the box opened it.
struct FDisplayForBox {
    bool opened = false;
    ~FDisplayForBox()
    {
        if (opened)
            CloseSdlDisplay();
    }
};

} // namespace

bool ShowSdlMessageBox(const FWideString& title, const FWideString& text)
{
    FDisplayForBox display;
    if (!IsSdlDisplayOpen()) {
        std::string error;
        if (!OpenSdlDisplay(error))
            return false;
        display.opened = true;
    }
    FOsMessageBox box(title, text, GetOsTextLayer());
    if (!box.IsReady())
        return false;

    SDL_Window* owner = FindSdlBoxOwner();
    SDL_Rect usable{0, 0, box.GetWidth(), box.GetHeight()};
    SDL_GetDisplayUsableBounds(owner ? std::max(0, SDL_GetWindowDisplayIndex(owner)) : 0, &usable);
    const FRect screen(usable.x, usable.y, usable.x + usable.w, usable.y + usable.h);
    const FRect ownerRect = owner ? ScreenRect(owner) : FRect();
    const FRect placed =
        PlaceOsWindow(FRect(0, 0, box.GetWidth(), box.GetHeight()), owner ? &ownerRect : &screen, screen);
    // Alone, the box is the program on the task bar; on a window, it belongs to that.
    SDL_Window* window =
        SDL_CreateWindow(Utf8FromWide(ShownText(title)).c_str(), placed.left, placed.top, box.GetWidth(),
                         box.GetHeight(), SDL_WINDOW_HIDDEN | (owner ? SDL_WINDOW_SKIP_TASKBAR : 0));
    if (!window)
        return false;
    ApplySdlWindowIcon(window);
    // A window that holds the pointer would keep the clicks meant for the box.
    SDL_CaptureMouse(SDL_FALSE);
    // The first surface may build the window anew, without its owner: before the owner is set.
    SDL_GetWindowSurface(window);
    if (owner)
        SDL_SetWindowModalFor(window, owner);
    FSdlDesk& desk = SdlDesk();
    const bool raise = desk.BeforeBox(window);
    X11PlaceClientAsAsked(window);
    MapSdlWindow(window);
    // Window managers may place a window where they like when it is mapped. (The display
    // library's own move waits for a manager's answer.)
    if (X11Has(window))
        X11MoveClient(window, placed.left, placed.top);
    else
        SDL_SetWindowPosition(window, placed.left, placed.top);
    if (raise && !X11Raise(window))
        SDL_RaiseWindow(window);

    const uint32_t id = SDL_GetWindowID(window);
    std::vector<uint32_t> pixels;
    std::vector<SDL_Event> later;
    std::vector<SDL_Event> made;
    Present(window, box, pixels);
    bool focused = false, took = false;
    while (!box.IsAnswered()) {
        // A quit answers the box; the program's loop acts on the quit once the box is gone.
        if (OsQuitSignalReceived())
            break;
        // Return must answer the box even where no window manager hands it the keyboard; once
        // on the screen it takes them, once, and leaves them to the user afterwards.
        if (!focused) {
            focused = SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS;
            took = !focused && desk.GiveBoxKeys(window);
            focused = focused || took;
        }
        if (g_watch) {
            FSdlBoxProbe probe{id, ScreenRect(window), box.GetButton(), ownerRect};
            g_watched = window;
            g_watch(probe);
            g_watched = nullptr;
        }
        bool changed = false;
        SDL_Event event;
        for (bool have = WaitSdlEvent(event, kWaitMs, window); have; have = SDL_PollEvent(&event) != 0) {
            if (TakeSdlDisplayEvent(event, &made)) {
                // The release of a press a window held before the box came: it takes it afterwards.
                for (const SDL_Event& held : made)
                    if (held.type == SDL_MOUSEBUTTONUP)
                        later.push_back(held);
                continue;
            }
            if (GetSdlEventWindowId(event) == id) {
                NoteSdlPressOn(window, event);
                changed = Handle(box, event) || changed;
            } else {
                HoldSdlEventUnderBox(event, later);
            }
        }
        desk.ActOnNews();
        if (changed && !box.IsAnswered())
            Present(window, box, pixels);
    }
    DestroySdlWindow(window);
    for (SDL_Event& event : later)
        SDL_PushEvent(&event);
    // The keyboard goes back where it was, where no window manager does that.
    desk.AfterBox(owner, took);
    return true;
}

void SetSdlMessageBoxWatch(std::function<void(const FSdlBoxProbe&)> watch)
{
    g_watch = std::move(watch);
}

bool ReadSdlBoxPixels(int& width, int& height, std::vector<uint32_t>& pixels)
{
    return ReadSdlSurfacePixels(g_watched, width, height, pixels);
}
