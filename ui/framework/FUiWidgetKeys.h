#pragma once

#include <algorithm>
#include <cstdint>

// The codes the display layer gives the keys that move within a widget or an open list.
inline constexpr uint16_t kKeyEnd = 2;
inline constexpr uint16_t kKeyEnter = 13;
inline constexpr uint16_t kKeyEscape = 27;
inline constexpr uint16_t kKeyUp = 14;
inline constexpr uint16_t kKeyPageUp = 17;
inline constexpr uint16_t kKeyPageDown = 18;
inline constexpr uint16_t kKeyDown = 19;
inline constexpr uint16_t kKeyHome = 20;
inline constexpr uint16_t kKeyRight = 145;
inline constexpr uint16_t kKeyLeft = 146;

// The line of `count` (at least one) that a key moves a list's highlight to from line `from`
// (-1: none), a page being `page` lines: Down from none reaches the first line and Up the
// last. -1 for a key that moves nothing.
inline int ListKeyStep(uint16_t code, int from, int count, int page)
{
    const int last = count - 1;
    int to = from;
    switch (code) {
    case kKeyDown:
        to = from + 1;
        break;
    case kKeyUp:
        to = from < 0 ? last : from - 1;
        break;
    case kKeyPageDown:
        to = from + page;
        break;
    case kKeyPageUp:
        to = from < 0 ? 0 : from - page;
        break;
    case kKeyHome:
        to = 0;
        break;
    case kKeyEnd:
        to = last;
        break;
    default:
        return -1;
    }
    return std::clamp(to, 0, last);
}
