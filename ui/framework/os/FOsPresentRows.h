#pragma once

#include <cstdint>

#include "FRect.h"

class FIUiPixmap;

// Copies `source` of `pixmap` to `destination` of a window's 32-bit frame (blue in the low
// byte, alpha in the high), clipped to the frame; pixels outside the pixmap come out 0.
// `opaque` makes every alpha 255, as a screen shows it.
void CopyPresentedPixels(FIUiPixmap* pixmap, const FRect& destination, const FRect& source, uint32_t* frame,
                         int frameWidth, int frameHeight, bool opaque);
