/*
 * Checks CopyPresentedPixels against a frame built one pixel at a time. A 7 by 5 pixmap gets a
 * different colour in each pixel, so a shifted or swapped row shows up. Each pair of rectangles is
 * then copied into a 10 by 6 frame, with and without forced opacity, and the whole frame is
 * compared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FIUiPixmap.h"
#include "FOsPresentRows.h"
#include "FUiColor.h"

namespace
{

// Packs blue into the lowest byte and alpha into the highest: red 20, green 20, blue 3, alpha 102
// give 0x66141403, or 0xFF141403 when opaque.
uint32_t Word(const FUiColor& c, bool opaque)
{
    return uint32_t(c.blue) | uint32_t(c.green) << 8 | uint32_t(c.red) << 16 |
           uint32_t(opaque ? 255 : c.alpha) << 24;
}

// The row copy must match what one pixel at a time gives, clipping included.
TEST(PresentRows, RowsCopyAsPixelByPixelWouldWithEveryClip)
{
    FIUiPixmap* pixmap = CreateUiPixmap(7, 5, false);
    ASSERT_NE(pixmap, nullptr);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x)
            pixmap->FillRectRGBA(FRect(x, y, x + 1, y + 1), uint8_t(10 * x), uint8_t(20 * y), uint8_t(x + y),
                                 uint8_t(100 + x));
    }
    struct Case {
        const char* what;
        FRect destination, source;
    };
    const Case cases[] = {
        {"inside", FRect(1, 1, 8, 6), FRect(0, 0, 7, 5)},
        {"past the frame's right and bottom", FRect(5, 4, 12, 9), FRect(0, 0, 7, 5)},
        {"above and left of the frame", FRect(-3, -2, 4, 3), FRect(0, 0, 7, 5)},
        {"source partly outside the pixmap", FRect(0, 0, 6, 4), FRect(3, 2, 9, 6)},
        {"source left of the pixmap", FRect(0, 0, 4, 4), FRect(-2, -1, 2, 3)},
        {"smaller source than destination", FRect(2, 2, 9, 7), FRect(1, 1, 3, 2)},
        {"entirely off the frame", FRect(20, 20, 27, 25), FRect(0, 0, 7, 5)},
    };
    constexpr int kW = 10, kH = 6;
    for (const Case& c : cases) {
        for (bool opaque : {false, true}) {
            // The filler value must survive wherever the copy has no business writing.
            std::vector<uint32_t> frame(kW * kH, 0x12345678u), expected = frame;
            // Nothing is scaled: a 2 by 1 source in a 7 by 5 destination fills two pixels.
            const int width = std::min(c.destination.Width(), c.source.Width());
            const int height = std::min(c.destination.Height(), c.source.Height());
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int fx = c.destination.left + x, fy = c.destination.top + y;
                    if (fx < 0 || fy < 0 || fx >= kW || fy >= kH)
                        continue;
                    FUiColor colour;
                    // A source position outside the pixmap is not skipped; the frame must take
                    // whatever colour holds after this call.
                    pixmap->GetPixel(c.source.left + x, c.source.top + y, colour);
                    expected[fy * kW + fx] = Word(colour, opaque);
                }
            }
            CopyPresentedPixels(pixmap, c.destination, c.source, frame.data(), kW, kH, opaque);
            EXPECT_EQ(frame, expected) << c.what << (opaque ? ", opaque" : "");
        }
    }
    ReleaseUiPixmap(pixmap);
}

} // namespace
