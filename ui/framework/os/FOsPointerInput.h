#pragma once

// The pointer rules every backend shares: only the left button counts, a press
// while the button is held is not a new press, every second click of a series
// is also a double click, and a window without a title bar is dragged by a
// press that no object took.

#include <cstdint>

class FIOsUiWindowOwner;

// A press as the display reports it. With its time, by the display's own clock, and its place
// on the screen, the display's record decides; without them (a display that tells neither),
// the display's own count of the series does, at the press's place in its window.
struct FOsPress {
    const void* window = nullptr;
    int x = 0;
    int y = 0;
    bool timed = false;
    uint32_t timeMs = 0;
    int clicks = 1;
};

// Which presses are the second half of a double click, judged as the desktop does: two presses
// in a row of the program's, in the same window, near each other and within the double-click
// time of each other by the display's clock, whatever the program did between reading them.
// A press that was a second half starts no pair, so every second click of a series counts.
class FOsClickPairs
{
public:
    void SetLimits(uint32_t doubleClickMs, int radius);
    bool Press(const FOsPress& press);
    // The window is gone: a later window at its address must not pair with its last press.
    void Forget(const void* window);

private:
    uint32_t m_nTimeMs = 500;
    int m_iRadius = 32;
    bool m_bOpen = false;
    FOsPress m_last;
};

// The program's one record, shared by all its windows as the display's is.
FOsClickPairs& OsClickPairs();

// What the display says of a press.
enum class EOsPress {
    kHeld, // the button was already down: no new press
    kSingle,
    kSecond, // the second half of a double click (FOsClickPairs)
};

class FOsPointerInput
{
public:
    explicit FOsPointerInput(FIOsUiWindowOwner* owner) : m_pOwner(owner) {}

    // Coordinates in the client area; the screen point is where the pointer is on the screen.
    void Down(int x, int y, EOsPress press, bool ctrl, bool shift, bool dragWindow, int screenX, int screenY);
    void Up(int x, int y, bool ctrl, bool shift);
    // True when the window is being dragged: it moves by (dx, dy) and no object hears of it.
    bool Move(int x, int y, int screenX, int screenY, int& dx, int& dy);
    // Lost focus or capture: the button counts as released, without an event.
    void Cancel();

    bool IsButtonDown() const { return m_bButtonDown; }
    bool IsDraggingWindow() const { return m_bDragging; }

private:
    FIOsUiWindowOwner* m_pOwner;
    bool m_bButtonDown = false;
    bool m_bDragging = false;
    int m_iScreenX = 0;
    int m_iScreenY = 0;
};

// The 16 by 16 cursor of a picture given as alpha and green per pixel: rows of
// two bytes, high bit first. Opaque pixels (alpha above 128) are white where
// green is above 128 and black otherwise; the rest shows what is below.
struct FOsCursorMasks {
    unsigned char data[32] = {}; // 1 = black
    unsigned char mask[32] = {}; // 1 = drawn
};
FOsCursorMasks BuildOsCursorMasks(const unsigned char* alpha, const unsigned char* green);
