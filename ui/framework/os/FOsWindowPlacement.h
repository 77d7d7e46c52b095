#pragma once

#include "FRect.h"

// The frame a window manager draws around a window, in pixels on each side.
struct FOsFrame {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where a window goes when it is shown: centred on `centreOn` when one is given, and in any
// case moved so that as much of it and its frame as fits lies on the screen, the frame's top
// left corner first. The size is kept; the window, not its frame, is centred.
FRect PlaceOsWindow(const FRect& window, const FRect* centreOn, const FRect& screen,
                    const FOsFrame& frame = FOsFrame());

// The client size of a window that may be resized, brought within the screen: a window
// larger than the screen shrinks to it, never below its least size. `chrome` is the height
// the window adds to its client area (its menu bar). Answers whether the size changed.
bool FitOsWindowSize(int& width, int& height, int chrome, int minWidth, int minHeight, const FRect& screen);
