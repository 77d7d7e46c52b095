#pragma once

// The display backend: windows of the display server through SDL2 (X11 driver),
// with the self-drawn menu bar above the client area and the windows' ticks as
// deadlines of the one message loop, which sleeps while none is due.

#include <cstdint>
#include <string>
#include <vector>

#include "FIOsUiWindow.h"

class FOsMenuBar;
class FOsSingleInstance;
class FIOsUiAppOwner;
class FIOsUiApp;
struct SDL_Window;
union SDL_Event;

FIOsUiWindow* CreateSdlUiWindow(FIOsUiWindowOwner* owner);
FIOsUiApp* CreateSdlUiApp(FIOsUiAppOwner* owner);
// What a second start hands over through `instance` reaches the program: the user's own doing,
// which comes in front though another program has the keys.
void ConnectSdlHandOver(FOsSingleInstance& instance, FIOsUiAppOwner* owner);

// Opens the display once per process; the reason on failure.
bool OpenSdlDisplay(std::string& error);
void CloseSdlDisplay();
bool IsSdlDisplayOpen();

// What the message box needs of the program's windows. The window a box is placed on: the
// one with the keyboard focus (a palette stands for its owner), else the largest one shown;
// null when none is shown.
SDL_Window* FindSdlBoxOwner();
// Gives a window the program's icon.
void ApplySdlWindowIcon(SDL_Window* window);
// A window's presented pixels, 0xAARRGGBB rows top down, as its surface holds them.
bool ReadSdlSurfacePixels(SDL_Window* window, int& width, int& height, std::vector<uint32_t>& pixels);
uint32_t GetSdlEventWindowId(const SDL_Event& event);
// A left press on a window that is not one of the program's (a box's): it breaks a double click.
void NoteSdlPressOn(const void* window, const SDL_Event& press);
// An event for the program's windows while a box waits for its answer: they redraw what the
// display lost, the user's input to them is dropped, and the rest waits in `later` until the
// box is gone.
void HoldSdlEventUnderBox(const SDL_Event& event, std::vector<SDL_Event>& later);

// One pass of the loop: waits up to `waitMs` (negative: for as long as it takes; less when a
// tick is due) for events or a wake, dispatches them, then runs the ticks that are due.
void SdlPumpEvents(int waitMs);
// The loop's wait for its next event, up to `timeoutMs` (-1 without end), or a wake from another
// thread; whether one came. `any` is a window of the display, if there is one.
bool WaitSdlEvent(SDL_Event& event, int timeoutMs, SDL_Window* any);
// The clipboard: the program's copy, and the text it put there as long as it still owns it (where
// the display is not X, whatever the display library's clipboard holds).
void CopySdlClipboard(const FWideString& text);
bool PasteOwnSdlClipboard(FWideString& text);
// Maps a window of the display library, which waits until it is on the screen (under a window
// manager, until the manager has taken it on), unless told not to wait.
void MapSdlWindow(SDL_Window* window, bool wait = true);
// Destroys a window of the display library, which waits until the server has unmapped it.
void DestroySdlWindow(SDL_Window* window);
// For tests on other threads: the loop's passes so far, and whether it now waits with no
// tick due and no time limit.
uint64_t GetSdlLoopPasses();
bool IsSdlLoopAsleep();
// A window that ends the loop was destroyed.
bool SdlQuitRequested();
// A new application starts with a loop that has not ended.
void ResetSdlQuit();
// Called once per pass, inside the dispatcher (the instance socket, the volumes).
void SetSdlLoopHook(void (*hook)());

// What tests and the screenshot tool read of a display window.
struct FSdlWindowProbe {
    uint32_t windowId = 0;
    int menuBarHeight = 0;
    FOsMenuBar* menuBar = nullptr;
};
bool GetSdlWindowProbe(FIOsUiWindow* window, FSdlWindowProbe& probe);
// The window's presented pixels (0xAARRGGBB, the bar's rows first) as the
// surface holds them.
bool ReadSdlWindowPixels(FIOsUiWindow* window, int& width, int& height, std::vector<uint32_t>& pixels);
