#pragma once

// What the window system itself says of a press: the display library hands its own event over
// just before the press event it makes of it, and counts clicks by when it read them, which
// may be long after the user pressed.

#include <cstdint>

struct SDL_Window;
union SDL_Event;

struct FSdlDisplayPress {
    uint32_t timeMs = 0; // the display server's clock
    int screenX = 0;
    int screenY = 0;
    bool held = false; // the button was already down
    // The window system's window pressed, and the place in it.
    unsigned long window = 0;
    int x = 0;
    int y = 0;
};

// Asks the display library for the window system's own events, on an open display.
void EnableSdlDisplayEvents();
// True when `event` is the window system's own event of a left press; fills `press`.
bool ReadSdlDisplayPress(const SDL_Event& event, FSdlDisplayPress& press);

// What the window system says of the pointer while a window holds a left press: it gives the
// window pressed every motion and the release, wherever the pointer is, until the release.
struct FSdlDisplayPointer {
    bool motion = false;      // the pointer moved
    bool leftWasDown = false; // the left button was down before the event
    bool leftDown = false;    // and after it
    bool leftRelease = false; // the event is the left button's own release
    int x = 0;                // in the client area of the holding window, the menu bar's too
    int y = 0;
    int screenX = 0;
    int screenY = 0;
    int kind = 0; // the window system's own kind of event, and its time, for traces
    unsigned long time = 0;
};
// True when `event` is the window system's own event of the pointer: a motion, a press, a release
// or a crossing; fills `pointer`, placed in `holder`.
bool ReadSdlDisplayPointer(const SDL_Event& event, SDL_Window* holder, FSdlDisplayPointer& pointer);
