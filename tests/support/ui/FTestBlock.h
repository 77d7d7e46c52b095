#pragma once

// BLOCK: a test object with a fixed rectangle from its script keys (X, Y, W, H)
// that paints itself in Color, asks for a tick TickAfter ms after each one (none when
// negative, the default; the message "TickAfter" with an int sets it), asks its window for a height of at
// least MinH, is hit inside its rectangle, fires ON_PRESS when released, can be dragged (DragData) and accept
// drops (AcceptDrop), and logs every input it receives to the probes' shared log as "<name>:<what>".
// A test may run something of its own in every block's drawing (SetOnDisplay). Text pasted into
// it is logged as "paste <text>".

#include <functional>

#include "FUiObject.h"

class FIUiObjectFactory;

class FTestBlock : public FUiObject
{
public:
    explicit FTestBlock(const char* typeName);

    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool SetRect(int, int, int, int) override { return true; }
    void Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override { return m_tickAfter < 0 ? kNoTickDue : m_tickAfter; }
    FIUiObject* HitTest(int x, int y) override;
    void MouseDoubleClick(int x, int y, bool ctrl, bool shift) override;
    bool GetDragData(int x, int y, bool ctrl, bool shift, FWideString& dragData) override;
    bool CanDrop(int x, int y) override;
    bool Drop(int x, int y, bool ctrl, bool shift, const FWideString& dragData) override;
    bool MouseDown(int x, int y, bool ctrl, bool shift) override;
    void MouseUp(int x, int y, bool ctrl, bool shift) override;
    void MouseEnter(int x, int y) override;
    void MouseLeave(int x, int y) override;
    void MouseWheel(int x, int y, int flag, int notches) override;
    void KeyEvent(uint16_t code, bool ctrl, bool shift) override;
    void PopupClosed() override;
    void Paste(const FWideString& text) override;

    // Runs in every block's drawing from now on; empty for nothing.
    static void SetOnDisplay(std::function<void()> onDisplay);
    // Whether Shift was held, as the window told, at the latest press on any block.
    static bool LastPressShift();

private:
    void priLog(const std::string& what);

    FUiColor m_colour;
    FWideString m_usDragData;
    bool m_bAcceptDrop = false;
    int m_x = 0, m_y = 0, m_w = 0, m_h = 0, m_minH = 0;
    int m_tickAfter = -1;
};

bool RegisterTestBlock(FIUiObjectFactory* factory);
