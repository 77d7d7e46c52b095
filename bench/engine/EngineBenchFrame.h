#pragma once

#include <cstddef>

// The frame the engine's benchmarks work on, a full sensor's size, three samples a pixel.
inline constexpr int kW = 2640;
inline constexpr int kH = 1760;
inline constexpr size_t kSamples = 3 * static_cast<size_t>(kW) * kH;
