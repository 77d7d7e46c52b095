#pragma once

#include <climits>
#include <cstdint>

#include "FIOsObject.h"
#include "FRect.h"
#include "FUiColor.h"
#include "FWideString.h"

class FIGenericUiMenu;
class FIOsUiMenu;
class FIOsMenuTexts;
class FIUiPixmap;
class FPropList;

// How the OS window is to be made.
struct FOsWindowStyle {
    bool resizable = true;
    bool toolWindow = false;
    // A tool window that takes no keys is a palette: they stay with the window it serves.
    bool takesKeys = true;
    // A window that waits for an answer: the windows of the program under it take no input.
    bool waitsForAnswer = false;
    bool topMost = false;
    bool titleBarHidden = false;
    int minWidth = 0;
    int minHeight = 0;
};

// A window that asks for no tick: nothing it shows or does changes by time alone.
inline constexpr int kOsNoTickDue = INT_MAX;

// What the OS window reports to the portable window that owns it.
class FIOsUiWindowOwner
{
public:
    virtual ~FIOsUiWindowOwner() = default;
    virtual void OnOsClose() = 0;
    virtual void OnOsResize(int width, int height) = 0;
    virtual void OnOsMove(int left, int top) = 0;
    virtual void OnActivate() = 0;
    virtual void OnDeactivate() = 0;
    virtual void OnZOrderChanged() = 0;
    virtual void OnMinimized() = 0;
    virtual void OnMaximized() = 0;
    virtual void OnRestored() = 0;
    virtual bool MouseDown(int button, int x, int y, bool ctrl, bool shift) = 0;
    virtual void MouseUp(int button, int x, int y, bool ctrl, bool shift) = 0;
    virtual bool MouseDoubleClick(int button, int x, int y, bool ctrl, bool shift) = 0;
    virtual void MouseMove(int x, int y) = 0;
    virtual void MouseWheel(int x, int y, int flag, int notches) = 0;
    virtual void MouseLeftWindow(int x, int y) = 0;
    virtual void KeyEvent(uint16_t code, bool ctrl, bool shift) = 0;
    // Ctrl+Q that no menu accelerator of the window took, also while the window is disabled:
    // true when the window answered it as the program's Quit.
    virtual bool OnQuitKey() { return false; }
    // F1 that no menu accelerator of the window took: true when a window it belongs to took
    // it as Help.
    virtual bool OnHelpKey() { return false; }
    // The keyboard object's selection for Ctrl+C and Ctrl+X, and Ctrl+V's text.
    virtual void Copy(FWideString& text) = 0;
    virtual void Cut(FWideString& text) = 0;
    virtual void Paste(const FWideString& text) = 0;
    virtual void Tick(double seconds) = 0;
    // How many milliseconds after its last tick the window needs the next one: 0 on the
    // timer's next beat, kOsNoTickDue when nothing it shows or does changes by time alone.
    // Asked before the loop sleeps; whatever happens ticks every window once anyway.
    virtual int GetNextTickMs() { return 0; }
    virtual void UpdateIfInvalid() = 0;
    // While the application shuts down the OS window's end says no farewell.
    virtual void OnOsDestroyed() = 0;
    virtual FOsWindowStyle GetOsWindowStyle() { return FOsWindowStyle(); }
};

// The operating-system side of one window: geometry, showing, presenting pixels.
class FIOsUiWindow : public FIOsObject
{
public:
    ~FIOsUiWindow() override = default;

    virtual bool Create(FIOsUiWindow* ownerWindow, const FWideString& title) = 0;
    virtual void Destroy() = 0;
    virtual bool IsCreated() = 0;
    virtual void Show(bool show, bool centre) = 0;
    virtual void Move(int left, int top) = 0;
    virtual void SetClientSize(int width, int height) = 0;
    // The least client size the user may give the window, which follows its content.
    virtual void SetMinClientSize(int /*width*/, int /*height*/) {}
    // The last normal rectangle of the client area on the screen; never changes the window's state.
    virtual void GetWindowRect(FRect& rect) = 0;
    virtual void Present(const FRect& destination, const FRect& source, FIUiPixmap* pixmap) = 0;
    virtual void FillWithColor(const FUiColor& colour) = 0;
    virtual void Enable(bool enable) = 0;
    virtual void Activate() = 0;
    virtual void SetTitle(const FWideString& title) = 0;
    // Null means the arrow.
    virtual void SetCursor(FIUiPixmap* pixmap, int hotX, int hotY) = 0;
    virtual void ShowCursor(bool show) = 0;
    // Destroying the window will not end the message loop.
    virtual void ClearQuitOnDestroy() = 0;
    // A close request that arrives later, as if the user asked.
    virtual void PostClose() = 0;
    // The OS side of one pull-down, made only before the window exists; null
    // afterwards or without a tag. Owned by the OS window.
    virtual FIOsUiMenu* CreateMenu(FIOsMenuTexts* app, FIGenericUiMenu* menu, FPropList* tag) = 0;
    // A key offered to the window's menu accelerators as if pressed in it; true when one took it.
    virtual bool OfferMenuKey(uint16_t /*code*/, bool /*shift*/, bool /*ctrl*/, bool /*alt*/)
    {
        return false;
    }
};

FIOsUiWindow* CreateOsUiWindow(FIOsUiWindowOwner* owner);
void DeleteOsUiWindow(FIOsUiWindow*& window);
