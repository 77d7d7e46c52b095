#include "FOsPointerInput.h"

#include "FIOsUiWindow.h"

#include <cstdlib>

void FOsClickPairs::SetLimits(uint32_t doubleClickMs, int radius)
{
    m_nTimeMs = doubleClickMs;
    m_iRadius = radius;
}

bool FOsClickPairs::Press(const FOsPress& press)
{
    bool second = m_bOpen && press.window == m_last.window && press.timed == m_last.timed &&
                  std::abs(press.x - m_last.x) <= m_iRadius && std::abs(press.y - m_last.y) <= m_iRadius;
    // The display's clock wraps; a press is never earlier than the one before it.
    if (second)
        second = press.timed ? press.timeMs - m_last.timeMs <= m_nTimeMs : press.clicks >= 2;
    m_bOpen = !second;
    m_last = press;
    return second;
}

void FOsClickPairs::Forget(const void* window)
{
    if (m_last.window == window)
        m_bOpen = false;
}

FOsClickPairs& OsClickPairs()
{
    static FOsClickPairs pairs;
    return pairs;
}

void FOsPointerInput::Down(int x, int y, EOsPress press, bool ctrl, bool shift, bool dragWindow, int screenX,
                           int screenY)
{
    // The display, not this window's memory, tells whether the button was held: a release that
    // went to another window (a notice opened from the press, this window hidden under it)
    // leaves the button down here, and the next press must still be one.
    if (press == EOsPress::kHeld)
        return;
    m_bButtonDown = true;
    m_iScreenX = screenX;
    m_iScreenY = screenY;
    const bool handled = m_pOwner->MouseDown(0, x, y, ctrl, shift);
    if (press == EOsPress::kSecond)
        m_pOwner->MouseDoubleClick(0, x, y, ctrl, shift);
    m_bDragging = dragWindow && !handled;
}

void FOsPointerInput::Up(int x, int y, bool ctrl, bool shift)
{
    m_bDragging = false;
    if (!m_bButtonDown)
        return;
    m_bButtonDown = false;
    m_pOwner->MouseUp(0, x, y, ctrl, shift);
}

bool FOsPointerInput::Move(int x, int y, int screenX, int screenY, int& dx, int& dy)
{
    dx = dy = 0;
    if (m_bDragging) {
        dx = screenX - m_iScreenX;
        dy = screenY - m_iScreenY;
        m_iScreenX = screenX;
        m_iScreenY = screenY;
        return true;
    }
    m_iScreenX = screenX;
    m_iScreenY = screenY;
    m_pOwner->MouseMove(x, y);
    return false;
}

void FOsPointerInput::Cancel()
{
    m_bButtonDown = false;
    m_bDragging = false;
}

FOsCursorMasks BuildOsCursorMasks(const unsigned char* alpha, const unsigned char* green)
{
    FOsCursorMasks masks;
    for (int i = 0; i < 256; ++i) {
        if (alpha[i] <= 128)
            continue;
        const int byte = (i / 16) * 2 + (i % 16) / 8;
        const unsigned char bit = static_cast<unsigned char>(0x80 >> (i % 8));
        masks.mask[byte] |= bit;
        if (green[i] <= 128)
            masks.data[byte] |= bit;
    }
    return masks;
}
