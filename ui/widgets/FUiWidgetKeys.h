#pragma once

#include <cstdint>

// The codes the display layer gives the keys that move within a widget.
inline constexpr uint16_t kKeyEnd = 2;
inline constexpr uint16_t kKeyEnter = 13;
inline constexpr uint16_t kKeyUp = 14;
inline constexpr uint16_t kKeyPageUp = 17;
inline constexpr uint16_t kKeyPageDown = 18;
inline constexpr uint16_t kKeyDown = 19;
inline constexpr uint16_t kKeyHome = 20;
inline constexpr uint16_t kKeyRight = 145;
inline constexpr uint16_t kKeyLeft = 146;
