#pragma once

#include <cstdint>
#include <vector>

#include "BribFileBuilder.h"

namespace bench
{

// A JPEG of packed 8-bit RGB rows, as a camera embeds its preview.
rawtest::Bytes JpegOf(const std::vector<uint8_t>& rgb, int cols, int rows);

} // namespace bench
