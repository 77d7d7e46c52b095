#pragma once

// TIFF files that cost a reader far more than their size suggests, for the tests of the
// decode limits: a small picture's worth of bytes that declares a huge one, every strip or
// tile naming the same short Deflate stream of one gray level.

#include <cstdint>
#include <vector>

namespace tifffixture
{

struct SharedStreamLayout {
    uint32_t width = 65536;
    uint32_t height = 65536;
    // Strips of this many rows; 0 for tiles.
    uint32_t rowsPerStrip = 64;
    // The side of square tiles (a multiple of 16) when rowsPerStrip is 0.
    uint32_t tile = 0;
};

// An 8-bit RGB little-endian file whose every strip or tile decodes to gray 128.
std::vector<uint8_t> SharedStreamTiff(const SharedStreamLayout& layout);

} // namespace tifffixture
