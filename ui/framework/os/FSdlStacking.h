#pragma once

// Raising a window without asking for the keyboard: the display library's own raise also asks
// a window manager to activate the window, and a palette must never take the keys from the
// window it serves.

struct SDL_Window;

// Raises `window` over its siblings; false where the display offers no such raise.
bool RaiseSdlWindowQuietly(SDL_Window* window);
