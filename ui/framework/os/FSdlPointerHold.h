#pragma once

// A left press belongs to the window pressed: the window system gives that window the pointer's
// motion and the release, wherever the pointer goes, until the release. The display library's
// own capture would give them to the window with the keys, which a palette never has, and it
// drops the next press as no change when it missed a release; so the program follows the window
// system's own events here, and makes the events of the held window itself. The library also lets
// go of the pointer a press holds as it hears the pointer enter a window or keys come (KDE's
// manager replays every press on a palette with a crossing): the server then tells the window
// under the pointer, or nobody, and the program follows what it tells any of its windows. A press
// also ends when its window leaves the screen: what comes after reaches no window.

#include <cstdint>
#include <vector>

struct SDL_Window;
union SDL_Event;

// A press the window took: it holds the pointer, seen last at (screenX, screenY).
void HoldSdlPointer(SDL_Window* window, int screenX, int screenY);
// The press of `window` ended: at its release, or the window left the screen or went.
void EndSdlPointerHold(SDL_Window* window);
// The window that holds the pointer; null for none.
SDL_Window* SdlPointerHolder();
// Nothing is held: the display is closed.
void ResetSdlPointerHold();

// Every loop that takes events hands each to this first: true when it was the window system's
// own event, which goes no further (a press's is kept for the press event that follows it).
// With `made`: the events it makes for the program's windows, in order: the motion or release of
// the pointer a window holds pressed, and a press the library drops (it missed a release).
bool TakeSdlDisplayEvent(const SDL_Event& event, std::vector<SDL_Event>* made = nullptr);
// The display library's own copy of a motion or release that went to the window holding the
// pointer through TakeSdlDisplayEvent: dropped.
bool IsSdlHeldPointerCopy(const SDL_Event& event);
// The pointer itself, read while a window holds it, every kHeldPointerPollMs: the window system
// may tell the holder of a motion only in its newer input protocol, which reaches the display
// library alone (a press a window manager let through to the window), or tell nobody of a
// release. True with the motion or release made for the holder (a release elsewhere than the
// holder last heard comes after a motion there).
bool PollSdlHeldPointer(std::vector<SDL_Event>& held);
inline constexpr uint64_t kHeldPointerPollMs = 15;

// Whether the left press `press` on `window` (the program's own, or a box's) is the second half
// of a double click, judged by the window system's record of it; `held`: the button was already
// down, so this is no new press.
bool JudgeSdlPress(const void* window, const SDL_Event& press, bool heldBefore, bool& held);
// For tests: the left presses the loop made itself, where the display library dropped them; and
// where the window that holds the pointer last heard it was, on the screen (false: none holds it).
uint64_t GetSdlPressesMade();
bool GetSdlHeldPointer(int& screenX, int& screenY);
