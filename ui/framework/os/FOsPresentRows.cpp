/*
 * Copies a rectangle of a pixmap into a window's frame. The clip is worked out once, and then the
 * rows go over in one of two ways: by memcpy straight from the display pixmap's buffer when the
 * whole clipped source lies inside it, or pixel by pixel through GetPixel, which also serves a
 * pixmap without such a buffer.
 */
#include "FOsPresentRows.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "FIUiPixmap.h"
#include "FPixmap.h"
#include "FUiColor.h"

// The display pixmap's blue, green, red, alpha bytes read as one little-endian word are the
// frame's layout, so whole rows copy as they stand.
static_assert(std::endian::native == std::endian::little);

void CopyPresentedPixels(FIUiPixmap* pixmap, const FRect& destination, const FRect& source, uint32_t* frame,
                         int frameWidth, int frameHeight, bool opaque)
{
    if (!pixmap || !frame)
        return;
    const int width = std::min(destination.Width(), source.Width());
    const int height = std::min(destination.Height(), source.Height());
    // Clip once to the frame instead of per pixel.
    const int x0 = std::max(0, -destination.left);
    // With a frame 100 wide and a width of 50, a destination.left of -10 gives x0 = 10 and x1 =
    // 50, and a destination.left of 80 gives x0 = 0 and x1 = 20.
    const int x1 = std::min(width, frameWidth - destination.left);
    const int y0 = std::max(0, -destination.top);
    const int y1 = std::min(height, frameHeight - destination.top);
    if (x0 >= x1 || y0 >= y1)
        return;
    const uint32_t alpha = opaque ? 0xFF000000u : 0u;
    const FPixmap_Display* display = pixmap->GetDisplayPixmap();
    // The row copy checks no bounds, so a single edge outside the display pixmap sends every row
    // through GetPixel.
    const bool inside = display && display->GetBuffer() && source.left + x0 >= 0 && source.top + y0 >= 0 &&
                        source.left + x1 <= display->GetCols() && source.top + y1 <= display->GetRows();
    for (int y = y0; y < y1; ++y) {
        uint32_t* out = frame + static_cast<size_t>(destination.top + y) * static_cast<size_t>(frameWidth) +
                        (destination.left + x0);
        const int count = x1 - x0;
        if (inside) {
            std::memcpy(out, display->GetPixel(source.left + x0, source.top + y), size_t(count) * 4);
            if (opaque) {
                for (int i = 0; i < count; ++i)
                    out[i] |= alpha;
            }
            continue;
        }
        for (int i = 0; i < count; ++i) {
            FUiColor c;
            pixmap->GetPixel(source.left + x0 + i, source.top + y, c);
            out[i] = uint32_t(c.blue) | uint32_t(c.green) << 8 | uint32_t(c.red) << 16 |
                     uint32_t(c.alpha) << 24 | alpha;
        }
    }
}
