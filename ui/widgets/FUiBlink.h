/*
 * Declares a widget that owns two images, draws one at a time and lets its ticks decide when to
 * change over.
 */
#pragma once

#include "FUiObject.h"

// BLINK: alternates between an "On" and an "Off" IMAGE every period.
class FUiBlink final : public FUiObject
{
public:
    explicit FUiBlink(const char* typeName);
    ~FUiBlink() override;
    // Not copyable, since the destructor deletes the images through plain pointers.
    FUiBlink(const FUiBlink&) = delete;
    FUiBlink& operator=(const FUiBlink&) = delete;

    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    bool SetRect(int x, int y, int width, int height) override;
    void Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    bool IsShowingOn() const { return m_bShowingOn; }

private:
    int m_iPeriod = 1000;
    FIUiObject* m_pOn = nullptr;
    FIUiObject* m_pOff = nullptr;
    // The "Off" image therefore shows first.
    bool m_bShowingOn = false;
    // Milliseconds gathered since the last flip.
    int m_iAccumulator = 0;
    int m_iWidth = 0;
    int m_iHeight = 0;
};
