#pragma once

// What the journeys of Rawbench on a real display share: the program's runs, the windows and
// objects of the running program, and a hand's input through the X server's test input, each
// waited for until the program has handled it.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FScopedTempFolder.h"

class FLatchOnFolder;
class TaskBar;
struct ThumbnailCell;

// Left presses the display library has handed to the program, and those the program made where
// the library dropped them.
class DisplayPressWatch
{
public:
    DisplayPressWatch();
    ~DisplayPressWatch();
    DisplayPressWatch(const DisplayPressWatch&) = delete;
    DisplayPressWatch& operator=(const DisplayPressWatch&) = delete;
    static int Read();
};

// Writes `count` small raws that develop quickly, <prefix>IMG_1.q7f and on, each from its own
// seed.
bool WriteDisplayRaws(const FScopedTempFolder& folder, const std::string& prefix, int count, uint32_t seed);
// A memory card of the virtual camera in `card`, connected, holding `images` small raws.
bool WriteVirtualCard(const FScopedTempFolder& card, int images, uint32_t seed);
// The folder's address as the program's storages name it; empty when it has none.
FWideString DisplayFolderUrl(const FScopedTempFolder& folder);

// The window manager the test command started on the display ("none", or empty, for none), and
// whether it started one.
std::string DisplayWindowManager();
bool DisplayWindowManagerRuns();
// Whether it started the manager giving the keys to the window the pointer enters
// (RB_WINDOW_MANAGER_FOCUS=mouse).
bool DisplayFocusFollowsMouse();
// One pass of the program's loop.
void DisplayPump();
// A key, or keys with "+", pressed and released on the X server's keyboard: it goes wherever the
// server gives the keys.
bool HandKey(const char* key);
// Every press read so far has been handled, its release too.
bool DisplayInputHandled();
// The X server's pointer moved to (x, y) of the screen, and its left button pressed or let go,
// as a hand does: it goes wherever the server sends it.
bool HandPointerTo(int x, int y);
bool HandButton(bool down);
// Every motion, press and release of the pointer read so far has been handled.
bool DisplayPointerHandled();
// A task bar along the bottom of the screen; the window of the display library it is pressed for,
// the press asking the window manager to activate that one.
std::unique_ptr<TaskBar> NewTaskBar();
bool ChooseFromTaskBar(TaskBar& bar, uint32_t sdlWindowId);

// Holds a copy's worker before each piece while it stands, so that a download waits at its first
// image; let go however the test ends.
class DisplayCopyHold
{
public:
    DisplayCopyHold();
    ~DisplayCopyHold() { Release(); }
    DisplayCopyHold(const DisplayCopyHold&) = delete;
    DisplayCopyHold& operator=(const DisplayCopyHold&) = delete;

    std::function<void(int64_t, int64_t)> Hook() const;
    void Release();
    // Copies waiting at the hold now, and the pieces that came to it.
    int Waiting() const;
    int Passes() const;

private:
    struct State;
    std::shared_ptr<State> m_pState;
};

class DisplayJourney
{
public:
    explicit DisplayJourney(FGenericUiApp* app) : m_pApp(app) {}

    FGenericUiApp* App() const { return m_pApp; }
    FGenericUiWindow* Window(const char* name) const;
    template <class T>
    T* Object(const char* path) const
    {
        return dynamic_cast<T*>(m_pApp->GetUiRelay(FWideString(path)));
    }
    SDL_Window* SdlWindow(const char* name) const;

    // The screen point of (x, y) in a window's client area.
    bool ScreenPoint(const char* window, int x, int y, int& sx, int& sy) const;
    // The screen point of an object's middle.
    bool ScreenPointOf(const char* window, const char* path, int& sx, int& sy) const;
    // The user puts the window's client area at (x, y) of the screen, `width` by `height`, as
    // a pager asks a window manager to (or as the server lets anyone where none runs); waited for
    // until the program knows it there.
    bool Place(const char* window, int x, int y, int width, int height) const;
    // A click of the hand there, handled.
    bool ClickAt(const char* window, int x, int y) const;
    // A click in the middle of an object, handled.
    bool ClickOn(const char* window, const char* path) const;
    // A click into the browser where nothing of Rawbench's stands over it: its lower right
    // corner.
    bool ClickIntoBrowser() const;
    // A key as the display library delivers it to the window.
    void Key(const char* window, SDL_Keycode key) const;
    // The same, queued for the program's loop to find: not yet handled on return.
    void PushKey(const char* window, SDL_Keycode key) const;
    // A click on the window's close box, as the display library reports it, handled.
    void CloseBox(const char* window) const;
    // The window's place among the display's top-level windows, bottom first; -1 when unknown.
    int StackingPlace(const char* window) const;
    // The program's window the X server gives the keyboard to: its script name, "none", or
    // "another window".
    std::string KeysIn() const;
    // The program's windows on screen, bottom first, by script name.
    std::string Stacking() const;
    // Whether the window is shown, and whether one stands above another on the display.
    bool Shown(const char* window) const;
    bool StandsAbove(const char* upper, const char* lower) const;
    // The browser shows the start folder walked, with `images` thumbnails; waited for.
    bool Lists(int images) const;
    // The same, and the browser has the keys.
    bool ListsWithKeys(int images) const;
    // The browser goes to the folder at `url`, as a click in the folder tree asks.
    bool Browse(const char* url) const;
    // The images selected in the browser, by name; "<none>".
    std::string SelectedInBrowser() const;
    // The image the review shows, " (busy)" while it is still at work on it; "<closed>" when
    // the review is not on screen, "<none>" when it shows no image.
    std::string InReview() const;
    // A key of the hand, after which the review shows another image, done with it.
    bool ReviewMovesOn(const char* key) const;
    // A click on a thumbnail of the browser.
    bool ClickCell(const ThumbnailCell* cell) const;
    // A menu item chosen, when it is offered.
    bool Choose(const char* item) const;
    // Lets the focus and stacking the program asked for reach the server and come back as
    // events, as they have by the time a hand presses the next key.
    void Settle() const;

private:
    FGenericUiApp* m_pApp;
};

// Save Images of every image the browser shows through `held`'s storage into `folder`, open and
// filled in, the latch closed: its OK starts the batch.
void OpenHeldSave(DisplayJourney& journey, FLatchOnFolder& held, const std::string& folder);
// The same, begun and waited for until the batch waits at its first image, which the latch holds.
void StartHeldSave(DisplayJourney& journey, FLatchOnFolder& held, const std::string& folder);
// The browser lists `images` with the keys, and the first one is reviewed as the user does it: a
// click, then E.
void ReviewFirstImage(DisplayJourney& journey, int images);

// The display backend and the press watch for each test, and the program's runs: one test may
// run the program more than once, and several tests run in one process.
class DisplayJourneyTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs the program at `exe` on `folder` with a configuration of the test's own, runs `body`
    // before its loop and then ends it, however `body` ended; whether it ran and ended well.
    bool RunProgram(const std::string& exe, const std::string& folder,
                    const std::function<void(DisplayJourney&)>& body);

    FScopedTempFolder m_config;
};
