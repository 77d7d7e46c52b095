#pragma once

// What the window system itself says of a press: the display library hands its own event over
// just before the press event it makes of it, and counts clicks by when it read them, which
// may be long after the user pressed.

#include <cstdint>

union SDL_Event;

struct FSdlDisplayPress {
    uint32_t timeMs = 0; // the display server's clock
    int screenX = 0;
    int screenY = 0;
    bool held = false; // the button was already down
};

// Asks the display library for the window system's own events, on an open display.
void EnableSdlDisplayEvents();
// True when `event` is the window system's own event of a left press; fills `press`.
bool ReadSdlDisplayPress(const SDL_Event& event, FSdlDisplayPress& press);
