/*
 * Computes window positions and sizes against a screen rectangle by plain arithmetic, without
 * touching a window.
 */
#include "FOsWindowPlacement.h"

#include <algorithm>

FRect PlaceOsWindow(const FRect& window, const FRect* centreOn, const FRect& screen, const FOsFrame& frame)
{
    int left = window.left;
    int top = window.top;
    if (centreOn) {
        left = centreOn->left + (centreOn->Width() - window.Width()) / 2;
        top = centreOn->top + (centreOn->Height() - window.Height()) / 2;
    }
    // The far edges first, so that a window larger than the screen keeps its title bar on it.
    const int outerWidth = frame.left + window.Width() + frame.right;
    const int outerHeight = frame.top + window.Height() + frame.bottom;
    // Clamps the frame's corner, then steps back to the window's. On a screen from 0 to 1000, a
    // window 1200 wide with 5 pixel borders gets -210 from the far edge, the near edge raises that
    // to 0, and the window lands at 5.
    left = std::max(std::min(left - frame.left, screen.right - outerWidth), screen.left) + frame.left;
    top = std::max(std::min(top - frame.top, screen.bottom - outerHeight), screen.top) + frame.top;
    FRect placed = window;
    placed.Offset(left - window.left, top - window.top);
    return placed;
}

bool FitOsWindowSize(int& width, int& height, int chrome, int minWidth, int minHeight, const FRect& screen)
{
    // The least size wins over the screen: 1200 on a 1000 wide screen becomes 1000, or 1100 if
    // that is the minimum.
    const int fitWidth = std::max(std::min(width, screen.Width()), minWidth);
    const int fitHeight = std::max(std::min(height, screen.Height() - chrome), minHeight);
    if (fitWidth >= width && fitHeight >= height)
        return false;
    // A side already below its minimum is left alone, not grown.
    width = std::min(width, fitWidth);
    height = std::min(height, fitHeight);
    return true;
}
