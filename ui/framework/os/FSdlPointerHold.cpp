#include "FSdlPointerHold.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>

#include "FDebugTrace.h"
#include "FOsPointerInput.h"
#include "FSdlDesk.h"
#include "FSdlDisplayPress.h"
#include "FX11Desk.h"

namespace
{

struct HoldState {
    // The window a left press went to, until its release.
    SDL_Window* holder = nullptr;
    // The display library's own events of a motion or release the holder already took from the
    // window system's event; they come right after it.
    bool dropCopies = false;
    // Where the holder last heard the pointer was, on the screen.
    int heldX = 0;
    int heldY = 0;
    // The left button is down as far as the display library knows: its last event of the button
    // was a press. A release that went to no window of the program (a window manager took the
    // pointer meanwhile) leaves it so, and the library drops the next press as no change.
    bool libraryLeftDown = false;
    // The window system's record of the press whose event comes next.
    std::optional<FSdlDisplayPress> press;
    // The latest press, and whether the pointer was told moving since.
    std::optional<FSdlDisplayPress> lastPress;
    bool movedSincePress = false;
};

HoldState& Hold()
{
    static HoldState state;
    return state;
}

std::atomic<uint64_t> g_pressesMade{0};

// Marks the pointer events made for the window that holds the pointer, from the window system's.
constexpr uint32_t kHeldPointerMark = 0x52424850;

int HintOr(const char* name, int fallback)
{
    const char* value = SDL_GetHint(name);
    return value && *value ? std::atoi(value) : fallback;
}

// A press or release of the left button the program makes for one of its windows.
SDL_Event MakeLeftButtonEvent(bool pressed, uint32_t windowId, int x, int y)
{
    SDL_Event made{};
    made.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    made.button.windowID = windowId;
    made.button.which = kHeldPointerMark;
    made.button.button = SDL_BUTTON_LEFT;
    made.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    made.button.clicks = 1;
    made.button.x = x;
    made.button.y = y;
    return made;
}

// The motion, or the release that ends the hold, the holder takes: at (x, y) in its window.
SDL_Event MakeHeldPointerEvent(bool released, int x, int y, int screenX, int screenY)
{
    HoldState& hold = Hold();
    const uint32_t holderId = SDL_GetWindowID(hold.holder);
    SDL_Event made{};
    if (released) {
        made = MakeLeftButtonEvent(false, holderId, x, y);
        hold.holder = nullptr;
    } else {
        made.type = SDL_MOUSEMOTION;
        made.motion.windowID = holderId;
        made.motion.which = kHeldPointerMark;
        made.motion.state = SDL_BUTTON_LMASK;
        made.motion.x = x;
        made.motion.y = y;
    }
    hold.heldX = screenX;
    hold.heldY = screenY;
    return made;
}

// A release where the holder last heard the pointer elsewhere: the motion there was told to
// another window, in an event the holder does not read, or not at all (the display library lets
// go of the pointer a press holds as it hears of a crossing or of keys that came, and the server
// then tells the window under the pointer). The holder hears it first: a drag ends where it was
// let go.
void MoveHeldPointerBeforeRelease(std::vector<SDL_Event>& made, int x, int y, int screenX, int screenY)
{
    const HoldState& hold = Hold();
    if (screenX != hold.heldX || screenY != hold.heldY)
        made.push_back(MakeHeldPointerEvent(false, x, y, screenX, screenY));
}

} // namespace

void HoldSdlPointer(SDL_Window* window, int screenX, int screenY)
{
    HoldState& hold = Hold();
    hold.holder = window;
    hold.heldX = screenX;
    hold.heldY = screenY;
}

void EndSdlPointerHold(SDL_Window* window)
{
    HoldState& hold = Hold();
    if (window && hold.holder == window)
        hold.holder = nullptr;
}

SDL_Window* SdlPointerHolder()
{
    return Hold().holder;
}

void ResetSdlPointerHold()
{
    HoldState& hold = Hold();
    hold.holder = nullptr;
    hold.dropCopies = false;
    hold.libraryLeftDown = false;
    hold.press.reset();
    hold.lastPress.reset();
    hold.movedSincePress = false;
}

bool TakeSdlDisplayEvent(const SDL_Event& event, std::vector<SDL_Event>* made)
{
    if (made)
        made->clear();
    HoldState& hold = Hold();
    if ((event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) &&
        event.button.button == SDL_BUTTON_LEFT && event.button.which != kHeldPointerMark)
        hold.libraryLeftDown = event.type == SDL_MOUSEBUTTONDOWN;
    if (event.type != SDL_SYSWMEVENT)
        return false;
    FSdlDisplayPress press;
    const bool pressed = ReadSdlDisplayPress(event, press);
    if (pressed) {
        hold.press = press;
        hold.lastPress = press;
        hold.movedSincePress = false;
    }
    hold.dropCopies = false;
    if (!made)
        return true;
    FSdlDisplayPointer pointer;
    if (hold.holder && ReadSdlDisplayPointer(event, hold.holder, pointer)) {
        // A button that was not down before this event, though a window holds it, was let go
        // where the window system told nobody (the window hidden meanwhile): the press ends all
        // the same.
        const bool released = !pointer.leftWasDown || !pointer.leftDown;
        hold.movedSincePress = hold.movedSincePress || pointer.motion;
        // A release the server held back while a window manager froze the pointer for a press of
        // its own comes placed where the pointer went since. Told no motion since the press, the
        // button was let go where it was pressed.
        if (pointer.leftRelease && !hold.movedSincePress && hold.lastPress &&
            SdlDesk().FindByX(hold.lastPress->window) == hold.holder) {
            pointer.x = hold.lastPress->x;
            pointer.y = hold.lastPress->y;
            pointer.screenX = hold.lastPress->screenX;
            pointer.screenY = hold.lastPress->screenY;
        }
        if (released)
            DebugTrace("FSdlPointerHold: let go as of the window system's event %d at %lu, at (%d, %d) on "
                       "the screen\n",
                       pointer.kind, pointer.time, pointer.screenX, pointer.screenY);
        if (released || pointer.motion) {
            if (pointer.leftRelease && hold.movedSincePress)
                MoveHeldPointerBeforeRelease(*made, pointer.x, pointer.y, pointer.screenX, pointer.screenY);
            made->push_back(
                MakeHeldPointerEvent(released, pointer.x, pointer.y, pointer.screenX, pointer.screenY));
            hold.dropCopies = true;
        }
    }
    // A new press the library will drop as no change: made here for the window pressed.
    if (pressed && !press.held && hold.libraryLeftDown)
        if (SDL_Window* window = SdlDesk().FindByX(press.window)) {
            made->push_back(MakeLeftButtonEvent(true, SDL_GetWindowID(window), press.x, press.y));
            g_pressesMade.fetch_add(1);
        }
    return true;
}

bool IsSdlHeldPointerCopy(const SDL_Event& event)
{
    const HoldState& hold = Hold();
    if (!hold.holder && !hold.dropCopies)
        return false;
    if (event.type == SDL_MOUSEMOTION)
        return event.motion.which != kHeldPointerMark;
    return event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT &&
           event.button.which != kHeldPointerMark;
}

bool PollSdlHeldPointer(std::vector<SDL_Event>& held)
{
    held.clear();
    const HoldState& hold = Hold();
    if (!hold.holder)
        return false;
    int x = 0, y = 0, left = 0, top = 0;
    bool down = true;
    if (!X11Pointer(hold.holder, x, y, down))
        return false;
    const bool released = !down;
    if (!released && x == hold.heldX && y == hold.heldY)
        return false;
    if (released)
        DebugTrace("FSdlPointerHold: let go as the pointer is read, at (%d, %d) on the screen\n", x, y);
    SDL_GetWindowPosition(hold.holder, &left, &top);
    if (released)
        MoveHeldPointerBeforeRelease(held, x - left, y - top, x, y);
    held.push_back(MakeHeldPointerEvent(released, x - left, y - top, x, y));
    return true;
}

bool JudgeSdlPress(const void* window, const SDL_Event& e, bool heldBefore, bool& held)
{
    HoldState& hold = Hold();
    FOsPress press;
    press.window = window;
    if (hold.press) {
        press.timed = true;
        press.timeMs = hold.press->timeMs;
        press.x = hold.press->screenX;
        press.y = hold.press->screenY;
        held = hold.press->held;
        hold.press.reset();
    } else {
        // An event the display library made up, or a window system that tells nothing.
        press.x = e.button.x;
        press.y = e.button.y;
        press.clicks = e.button.clicks;
        held = heldBefore && e.button.clicks < 2;
    }
    // The display library's own limits, which the user may set.
    OsClickPairs().SetLimits(
        static_cast<uint32_t>(std::max(0, HintOr(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, 500))),
        std::max(0, HintOr(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, 32)));
    return OsClickPairs().Press(press);
}

uint64_t GetSdlPressesMade()
{
    return g_pressesMade.load();
}

bool GetSdlHeldPointer(int& screenX, int& screenY)
{
    const HoldState& hold = Hold();
    screenX = hold.heldX;
    screenY = hold.heldY;
    return hold.holder != nullptr;
}
