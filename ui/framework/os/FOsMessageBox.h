#pragma once

// The message box the program draws itself, so that it looks and works the same on every
// desktop, whatever the system offers: the notice's title over its text beside an
// information sign, and an OK button, in the looks of the program's own notices. This is
// its picture and its answer to input; the display backend gives it a window.

#include <cstdint>
#include <string>
#include <vector>

#include "FIOsTextLayer.h"
#include "FRect.h"

class FWideString;

// The lines of `text`, none wider than `maxWidth` where unit i is `advances[i]` wide: broken
// at spaces (which go), after East Asian full stops and commas, or, in a run with neither,
// where the line is full, never inside a surrogate pair. A unit wider than the whole line
// has one of its own. Breaks already in the text are kept. Stops after `maxLines` lines.
std::vector<std::u16string> BreakOsBoxText(const std::u16string& text, const std::vector<int>& advances,
                                           int maxWidth, size_t maxLines);

class FOsMessageBox
{
public:
    // The layout is made here, with `layer`, which must outlive the box.
    FOsMessageBox(const FWideString& title, const FWideString& text, FIOsTextLayer& layer);

    // False when the text layer could not measure the box's fonts: nothing can be drawn.
    bool IsReady() const { return m_bReady; }
    int GetWidth() const { return m_iWidth; }
    int GetHeight() const { return m_iHeight; }
    const FRect& GetButton() const { return m_button; }
    // The lines as shown; a text too long for the box ends in a line "…".
    const std::vector<std::u16string>& GetTitleLines() const { return m_titleLines; }
    const std::vector<std::u16string>& GetTextLines() const { return m_textLines; }

    // The pointer, in the box's own pixels; each answers whether the picture changed. A
    // press and release on the button answers the box.
    bool PointerMove(int x, int y);
    bool PointerDown(int x, int y);
    bool PointerUp(int x, int y);
    bool PointerLeft();
    // OK: Return, Space, the window's close, Escape or a quit. The box has no other answer.
    void Answer() { m_bAnswered = true; }
    bool IsAnswered() const { return m_bAnswered; }

    // The picture, 0xAARRGGBB, GetWidth() by GetHeight(), rows top down.
    void Draw(std::vector<uint32_t>& pixels);

private:
    struct Line {
        const std::u16string* text;
        const FOsFont* font;
        uint32_t colour;
        int x, y;
    };
    void priLayOut();
    bool priOverButton(int x, int y) const;

    FIOsTextLayer& m_layer;
    FOsFont m_titleFont;
    FOsFont m_textFont;
    FOsFont m_buttonFont;
    std::vector<std::u16string> m_titleLines;
    std::vector<std::u16string> m_textLines;
    std::vector<Line> m_lines;
    std::u16string m_buttonLabel;
    int m_iWidth = 0;
    int m_iHeight = 0;
    FRect m_button;
    bool m_bReady = false;
    bool m_bHover = false;
    bool m_bPressed = false; // the pointer went down on the button and is still down
    bool m_bAnswered = false;
};
