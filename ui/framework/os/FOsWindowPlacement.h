#pragma once

#include "FRect.h"

// Where a window goes when it is shown: centred on `centreOn` when one is given, and in any
// case moved so that as much of it as fits lies on the screen, its top left corner first.
// The size is kept.
FRect PlaceOsWindow(const FRect& window, const FRect* centreOn, const FRect& screen);

// The client size of a window that may be resized, brought within the screen: a window
// larger than the screen shrinks to it, never below its least size. `chrome` is the height
// the window adds to its client area (its menu bar). Answers whether the size changed.
bool FitOsWindowSize(int& width, int& height, int chrome, int minWidth, int minHeight, const FRect& screen);
