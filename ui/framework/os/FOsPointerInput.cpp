#include "FOsPointerInput.h"

#include "FIOsUiWindow.h"

#include <cstdlib>

namespace
{
// Every press the program takes, in any window: a pair is only the two presses in a row.
unsigned long g_pressSerial = 0;
// How far apart the two presses of a double click may lie, as the display allows.
constexpr int kPairRadius = 32;
} // namespace

bool FOsClickPairs::Press(int x, int y, int clicks)
{
    const unsigned long serial = ++g_pressSerial;
    const bool second = clicks >= 2 && m_bOpen && m_nSerial + 1 == serial &&
                        std::abs(x - m_iX) <= kPairRadius && std::abs(y - m_iY) <= kPairRadius;
    m_bOpen = !second;
    m_iX = x;
    m_iY = y;
    m_nSerial = serial;
    return second;
}

void FOsPointerInput::Down(int x, int y, int clicks, bool ctrl, bool shift, bool dragWindow, int screenX,
                           int screenY)
{
    if (m_bButtonDown && clicks < 2)
        return;
    m_bButtonDown = true;
    m_iScreenX = screenX;
    m_iScreenY = screenY;
    const bool second = m_pairs.Press(x, y, clicks);
    const bool handled = m_pOwner->MouseDown(0, x, y, ctrl, shift);
    if (second)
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
