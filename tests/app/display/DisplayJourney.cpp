/*
 * Drives Rawbench on a real X display for the journey tests: it starts the program, works it with
 * xdotool's keys and pointer, and asks the X server where windows stand and which one has the
 * keys. RunProgram hands the test body a DisplayJourney from inside the running program, so the
 * program moves on while the body waits and pumps events. A click goes from an object's rectangle
 * through ScreenPoint to the screen, waits until the window is on top there, and counts as done
 * when the press counters and SDL's queue show that it arrived. Screen reads such as KeysIn and
 * StackingPlace take the server's state, which can run ahead of what SDL has heard; Settle waits
 * for the two to agree. The hold helpers at the end stop a save or a copy midway, so that a test
 * can act while it is still under way.
 */
#include "DisplayJourney.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "AnotherProgram.h"
#include "DevelopableRaw.h"
#include "FCodePage.h"
#include "FIPManager.h"
#include "FIUiRelay.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FOsBackend.h"
#include "FSdlPointerHold.h"
#include "FSdlUiWindow.h"
#include "FUiMainWindow.h"
#include "FUiMenu.h"
#include "FUiObject.h"
#include "FUiProgressWindow.h"
#include "FUiReviewWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "RawbenchStart.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "XStacking.h"
#include "XTestInput.h"

namespace
{

// Whether the window manager says it carries out the desktop conventions' `request`.
bool XManagerSupports(uint32_t sdlWindowId, const char* request)
{
    Display* display = nullptr;
    ::Window own = 0;
    if (!XWindowInfo(sdlWindowId, display, own))
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // With False the atom is made if the server has none yet, so a request the manager never heard
    // of is just missing from its list.
    const Atom wanted = XInternAtom(display, request, False);
    bool supported = false;
    // The list of supported requests is a property of the root window. Xlib hands format 32 data
    // over as an array of longs, whatever their size, which is why it can be read as Atoms; data
    // of another format must not be cast so.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False),
                           0, 4096, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32)
        supported = std::find(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count, wanted) !=
                    reinterpret_cast<Atom*>(data) + count;
    // The buffer is the caller's to free even when its type or format was not the wanted one, so
    // this stands outside the check above.
    if (data)
        XFree(data);
    return supported;
}

// Both counters run on through all the runs in the process and are never set back. A reading means
// something only against an earlier one, as ClickAt and ComeBackFromTaskBar compare them.
int g_pressesRead = 0;
int g_keysCame = 0;

// SDL calls a watch as an event enters its queue, before the program takes it out. A counted press
// is therefore one that arrived, not one that was handled; DisplayInputHandled answers the second
// question.
int CountPresses(void*, SDL_Event* event)
{
    if (event->type == SDL_MOUSEBUTTONDOWN && event->button.button == SDL_BUTTON_LEFT)
        ++g_pressesRead;
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
        ++g_keysCame;
    // SDL ignores what a watch returns, unlike a filter's result, so nothing is dropped here.
    return 1;
}

} // namespace

DisplayPressWatch::DisplayPressWatch()
{
    SDL_AddEventWatch(CountPresses, nullptr);
}

DisplayPressWatch::~DisplayPressWatch()
{
    // SDL finds the watch to remove by the function and the pointer together, so both must match
    // those given in the constructor.
    SDL_DelEventWatch(CountPresses, nullptr);
}

int DisplayPressWatch::Read()
{
    // Adds the presses counted by GetSdlPressesMade to those the watch saw, so a click raises the
    // sum whichever of the two counts it.
    return g_pressesRead + static_cast<int>(GetSdlPressesMade());
}

int DisplayPressWatch::KeysCame()
{
    return g_keysCame;
}

bool WriteDisplayRaws(const FScopedTempFolder& folder, const std::string& prefix, int count, uint32_t seed)
{
    for (int i = 1; i <= count; ++i) {
        // Each file gets its own seed: a count of 3 with seed 180 writes IMG_1.q7f to IMG_3.q7f
        // from seeds 181 to 183. The prefix goes before the file name as it is, so it may be a
        // folder path ending in a slash. The first write that fails ends the loop and leaves the
        // earlier files in place.
        const rawtest::Bytes bytes = developtest::MakeSmallDevelopableRaw(seed + uint32_t(i));
        if (!folder.WriteFile(prefix + "IMG_" + std::to_string(i) + ".q7f",
                              std::string(bytes.begin(), bytes.end())))
            return false;
    }
    return true;
}

void DisplayPump()
{
    SdlPumpEvents(10);
}

std::string DisplayWindowManager()
{
    const char* manager = std::getenv("RB_WINDOW_MANAGER");
    return manager ? manager : "";
}

bool DisplayWindowManagerRuns()
{
    const std::string manager = DisplayWindowManager();
    // An unset variable, an empty one and "none" all mean that no window manager runs.
    return !manager.empty() && manager != "none";
}

bool DisplayWindowManagerTakesRequests()
{
    return DisplayWindowManagerRuns() && DisplayWindowManager() != "twm";
}

bool DisplayKeysFollowPointer()
{
    const char* focus = std::getenv("RB_WINDOW_MANAGER_FOCUS");
    return focus && std::string(focus) == "mouse";
}

bool HandKey(const char* key)
{
    // The key goes to whichever window has the keyboard on the server, another program's included.
    // Check KeysIn first where it matters; PushKey is the way to address one window regardless of
    // focus.
    return RunXdotool({"key", key});
}

bool DisplayInputHandled()
{
    SDL_PumpEvents();
    // Peeking without a buffer counts the matching events and leaves them queued. The range runs
    // from button down to button up, so zero means the program has taken both halves of each click
    // out of the queue.
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP) == 0;
}

bool HandPointerTo(int x, int y)
{
    // With --sync xdotool returns once the pointer has moved, so the next step can rely on where
    // it is.
    return RunXdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

bool HandButton(bool down)
{
    // The button stays down between the two calls, which is what makes a drag possible; each press
    // needs its release before the next click.
    return RunXdotool({down ? "mousedown" : "mouseup", "1"});
}

bool DisplayPointerHandled()
{
    // A question to the server, answered after every event it sent before.
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    SDL_PumpEvents();
    // The first range covers motion, button down and button up; the second check covers the raw
    // window system events SDL may queue as well. Both must be empty.
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEBUTTONUP) == 0 &&
           SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_SYSWMEVENT, SDL_SYSWMEVENT) == 0;
}

FGenericUiWindow* DisplayJourney::Window(const char* name) const
{
    // A window of another class gives null, so callers check the result before use.
    return dynamic_cast<FGenericUiWindow*>(m_pApp->FindUiWindow(FWideString(name)));
}

SDL_Window* DisplayJourney::SdlWindow(const char* name) const
{
    FGenericUiWindow* w = Window(name);
    FSdlWindowProbe probe;
    // The id comes from the OS window, so a window that has none yet gives null here even though
    // Window finds it.
    if (!w || !GetSdlWindowProbe(w->GetOsWindow(), probe))
        return nullptr;
    return SDL_GetWindowFromID(probe.windowId);
}

bool DisplayJourney::ScreenPoint(const char* window, int x, int y, int& sx, int& sy) const
{
    FGenericUiWindow* w = Window(window);
    FSdlWindowProbe probe;
    if (!w || !GetSdlWindowProbe(w->GetOsWindow(), probe))
        return false;
    if (!XScreenOrigin(probe.windowId, sx, sy))
        return false;
    // The X origin is the top left of the client area with the menu bar in it, while the program's
    // own coordinates begin below that bar. With the origin at 137,91 and a bar 24 high, the point
    // 50,60 is at 187,175 on the screen. The results count only when this returns true.
    sx += x;
    sy += probe.menuBarHeight + y;
    return true;
}

bool DisplayJourney::Place(const char* window, int x, int y, int width, int height) const
{
    SDL_Window* sdl = SdlWindow(window);
    if (!sdl)
        return false;
    // A manager that takes no pager's move (awesome, twm) is asked by the window itself, as the
    // server lets any client ask: it puts the window's frame where the window asked to stand.
    const bool pager =
        DisplayWindowManagerRuns() && XManagerSupports(SDL_GetWindowID(sdl), "_NET_MOVERESIZE_WINDOW");
    XUserPlaces(SDL_GetWindowID(sdl), x, y, width, height, pager);
    // Without a pager's move the frame may land on x,y with the client area further in, so either
    // origin is accepted below. With no manager, or one that takes the pager's move, the client
    // area itself must be there.
    const bool frameThere = DisplayWindowManagerRuns() && !pager;
    // A manager may hold the window to the least size it says it takes (KDE's does).
    int leastWidth = 0, leastHeight = 0;
    // A width of 300 for a window whose least width is 420 is waited for as 420; otherwise the
    // wait could never end well. The height is passed on but not waited for.
    const int wanted =
        XLeastSize(SDL_GetWindowID(sdl), leastWidth, leastHeight) ? std::max(width, leastWidth) : width;
    // Where the window system has it: KDE's manager moves a window it also holds to its least
    // size without telling the window.
    return WaitUntil(
        [&] {
            FRect r;
            Window(window)->GetWindowRect(r);
            int left = 0, top = 0;
            int outerLeft = 0, outerTop = 0;
            const bool there = (XScreenOrigin(SDL_GetWindowID(sdl), left, top) && left == x && top == y) ||
                               (frameThere && XOuterOrigin(SDL_GetWindowID(sdl), outerLeft, outerTop) &&
                                outerLeft == x && outerTop == y);
            return there && r.Width() == wanted;
        },
        DisplayPump);
}

bool DisplayJourney::ClickAt(const char* window, int x, int y) const
{
    int sx = 0, sy = 0;
    // Read before anything is clicked: the press is recognised later by the count having gone
    // above this value.
    const int before = DisplayPressWatch::Read();
    // A window just opened comes on the screen once a window manager has taken it on: the hand
    // clicks what it sees.
    SDL_Window* sdl = SdlWindow(window);
    if (!sdl || !WaitUntil([&] { return XViewable(SDL_GetWindowID(sdl)); }, DisplayPump))
        return false;
    if (!ScreenPoint(window, x, y, sx, sy))
        return false;
    // The hand clicks what it sees there: a window that went may leave its frame a while, another
    // that came may stand over the point, and a busy manager raises a window late.
    if (!WaitUntil([&] { return XOnTopAt(SDL_GetWindowID(sdl), sx, sy); }, DisplayPump)) {
        std::fprintf(stderr, "no click on %s at %d,%d of the screen: %s stands there\n", window, sx, sy,
                     XDescribeTopAt(SDL_GetWindowID(sdl), sx, sy).c_str());
        return false;
    }
    // A busy manager may still be placing a window it already shows: the point is read again once
    // the pointer is there, and the hand clicks only where the window stood still meanwhile.
    const auto still = [&] {
        // A move to where the pointer already is makes no motion for the wait to see.
        int px = -1, py = -1;
        SDL_GetGlobalMouseState(&px, &py);
        // Skipping the move when the pointer is already there keeps --sync from waiting for a
        // motion that will not come.
        if ((px != sx || py != sy) &&
            !RunXdotool({"mousemove", "--sync", std::to_string(sx), std::to_string(sy)}))
            return false;
        int nx = 0, ny = 0;
        if (!ScreenPoint(window, x, y, nx, ny))
            return false;
        if (nx == sx && ny == sy)
            return XOnTopAt(SDL_GetWindowID(sdl), sx, sy);
        std::fprintf(stderr, "%s moved from under the pointer (%d,%d to %d,%d of the screen): aimed again\n",
                     window, sx, sy, nx, ny);
        // The new aim is kept for the next round of the wait, which moves the pointer there and
        // checks again. A window that moves from 100,100 to 120,130 thus costs one more round and
        // not a failed click.
        sx = nx;
        sy = ny;
        return false;
    };
    if (!WaitUntil(still, DisplayPump)) {
        std::fprintf(stderr,
                     "no click on %s at %d,%d of the screen: it did not stand still, or %s stands there\n",
                     window, sx, sy, XDescribeTopAt(SDL_GetWindowID(sdl), sx, sy).c_str());
        return false;
    }
    // Both conditions are needed. The count shows that the press reached Rawbench and not another
    // program, and the empty queue that the program has taken it, so that a caller may look at its
    // effect.
    if (RunXdotool({"click", "1"}) &&
        WaitUntil([&] { return DisplayPressWatch::Read() > before && DisplayInputHandled(); }, DisplayPump))
        return true;
    std::fprintf(stderr, "a click on %s at %d,%d of the screen landed in %s\n", window, sx, sy,
                 XDescribeTopAt(SDL_GetWindowID(sdl), sx, sy).c_str());
    return false;
}

bool DisplayJourney::ClickOn(const char* window, const char* path) const
{
    auto* object = Object<FUiObject>(path);
    if (!object)
        return false;
    const FRect r = object->GetRect();
    // The rectangle is in the window's own coordinates, and ClickAt turns its middle into a screen
    // point, menu bar included. An object spanning 10 to 50 is hit at 30.
    return ClickAt(window, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Finds the same middle as ClickOn but does not touch the pointer, for callers that move the hand
// themselves.
bool DisplayJourney::ScreenPointOf(const char* window, const char* path, int& sx, int& sy) const
{
    auto* object = Object<FUiObject>(path);
    if (!object)
        return false;
    const FRect r = object->GetRect();
    return ScreenPoint(window, (r.left + r.right) / 2, (r.top + r.bottom) / 2, sx, sy);
}

bool DisplayJourney::ClickIntoBrowser() const
{
    auto* thumbs = Object<FUiObject>("MainWin.Thumbs");
    SDL_Window* sdl = SdlWindow("MainWin");
    if (!thumbs || !sdl)
        return false;
    // The lower half of the thumbnails holds none of the few images a journey lists; a window
    // of Rawbench (a batch's progress) may stand over part of it, and a busy manager may take a
    // while to show the browser above another program.
    const FRect r = thumbs->GetRect();
    // These values stay in use if SDL cannot tell the bounds of the display.
    SDL_Rect screen{0, 0, 1280, 1024};
    SDL_GetDisplayBounds(0, &screen);
    int x = 0, y = 0;
    const auto free = [&] {
        // Tries points 60 apart from the bottom right corner, 30 in from the edges, staying in the
        // lower half. For thumbnails spanning 0,0 to 600,400 the rows are 370, 310 and 250, each
        // from 570 leftwards to 90. A point off the screen or under another window is passed over.
        for (int down = r.bottom - 30; down > (r.top + r.bottom) / 2; down -= 60)
            for (int across = r.right - 30; across > r.left + 30; across -= 60) {
                int sx = 0, sy = 0;
                if (ScreenPoint("MainWin", across, down, sx, sy) && sx >= screen.x && sy >= screen.y &&
                    sx < screen.x + screen.w && sy < screen.y + screen.h &&
                    XOnTopAt(SDL_GetWindowID(sdl), sx, sy)) {
                    // Kept in the window's coordinates and not as sx,sy, since ClickAt converts
                    // them itself and would otherwise add the origin twice.
                    x = across;
                    y = down;
                    return true;
                }
            }
        return false;
    };
    if (WaitUntil(free, DisplayPump))
        return ClickAt("MainWin", x, y);
    // Nothing was free, so the report names what stands at the first point tried.
    int sx = 0, sy = 0;
    ScreenPoint("MainWin", r.right - 30, r.bottom - 30, sx, sy);
    std::fprintf(stderr, "no point of the browser's thumbnails is free to click; at %d,%d stands %s\n", sx,
                 sy, XDescribeTopAt(SDL_GetWindowID(sdl), sx, sy).c_str());
    return false;
}

std::string DisplayJourney::WindowsOver(int x, int y, int width, int height) const
{
    std::string over;
    for (FIUiWindow* window = m_pApp->GetFirstWindow(); window; window = window->GetNextWindow()) {
        auto* generic = dynamic_cast<FGenericUiWindow*>(window);
        FSdlWindowProbe probe;
        if (!generic || !GetSdlWindowProbe(generic->GetOsWindow(), probe) || !XViewable(probe.windowId))
            continue;
        int left = 0, top = 0, w = 0, h = 0;
        // The frame counts where the window has one, since it covers the screen as well. Otherwise
        // the client area is taken, with the menu bar's height added to SDL's size.
        if (!XFrameRect(probe.windowId, left, top, w, h)) {
            SDL_Window* sdl = SDL_GetWindowFromID(probe.windowId);
            if (!sdl || !XScreenOrigin(probe.windowId, left, top))
                continue;
            SDL_GetWindowSize(sdl, &w, &h);
            h += probe.menuBarHeight;
        }
        // Windows that merely touch the area do not count: one from 0 to 100 is not over an area
        // that begins at 100.
        if (left >= x + width || top >= y + height || left + w <= x || top + h <= y)
            continue;
        FWideString named;
        generic->GetName(named);
        char where[64];
        std::snprintf(where, sizeof where, " at %d,%d %dx%d", left, top, w, h);
        over += (over.empty() ? "" : ", ") + Utf8FromWide(named) + where;
    }
    return over;
}

// Puts the key straight into SDL's queue for the named window, past the X server and the keyboard
// focus. It proves nothing about where a real key would go; HandKey does that. The events wait
// there until somebody pumps, as Key does.
void DisplayJourney::PushKey(const char* window, SDL_Keycode key) const
{
    FGenericUiWindow* w = Window(window);
    FSdlWindowProbe probe;
    if (!w || !GetSdlWindowProbe(w->GetOsWindow(), probe))
        return;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = probe.windowId;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
    // SDL_PushEvent copies the event, so the same one can be changed and pushed again as the
    // release.
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

// Sends the event SDL makes when a window is asked to close, without needing a frame to click;
// with no window manager there is none.
void DisplayJourney::CloseBox(const char* window) const
{
    FSdlWindowProbe probe;
    FGenericUiWindow* w = Window(window);
    if (!w || !GetSdlWindowProbe(w->GetOsWindow(), probe))
        return;
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = probe.windowId;
    SDL_PushEvent(&e);
    DisplayPump();
}

void DisplayJourney::Key(const char* window, SDL_Keycode key) const
{
    PushKey(window, key);
    DisplayPump();
}

int DisplayJourney::StackingPlace(const char* window) const
{
    FGenericUiWindow* w = Window(window);
    FSdlWindowProbe probe;
    if (!w || !GetSdlWindowProbe(w->GetOsWindow(), probe))
        return -1;
    return XStackingPlace(probe.windowId);
}

std::string DisplayJourney::KeysIn() const
{
    bool asked = false;
    unsigned long focus = 0;
    std::string name = "another window";
    for (FIUiWindow* window = m_pApp->GetFirstWindow(); window; window = window->GetNextWindow()) {
        FSdlWindowProbe probe;
        auto* generic = dynamic_cast<FGenericUiWindow*>(window);
        if (!generic || !GetSdlWindowProbe(generic->GetOsWindow(), probe))
            continue;
        if (!asked) {
            // The focus is asked for once, through the first window that has an OS window, and
            // compared with all of them. Asking per window could mix two moments if the keys moved
            // in between.
            focus = XKeyboardFocus(probe.windowId);
            asked = true;
        }
        if (focus == XWindowOf(probe.windowId)) {
            FWideString named;
            generic->GetName(named);
            name = Utf8FromWide(named);
        }
    }
    // X uses 0 for no focus and 1 for focus that follows the pointer's root window; neither is a
    // window. With no window to ask through, the focus stays 0 and the answer is "none" too.
    return focus <= 1 ? "none" : name;
}

std::string DisplayJourney::Stacking() const
{
    std::vector<std::pair<int, std::string>> shown;
    for (FIUiWindow* window = m_pApp->GetFirstWindow(); window; window = window->GetNextWindow()) {
        auto* generic = dynamic_cast<FGenericUiWindow*>(window);
        FSdlWindowProbe probe;
        if (!generic || !GetSdlWindowProbe(generic->GetOsWindow(), probe))
            continue;
        SDL_Window* sdl = SDL_GetWindowFromID(probe.windowId);
        if (!sdl || !(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN))
            continue;
        FWideString named;
        generic->GetName(named);
        shown.emplace_back(XStackingPlace(probe.windowId), Utf8FromWide(named));
    }
    // Sorting by place puts the lowest first: MainWin at 3, PaletteWin at 7 and ReviewWin at 5
    // give "MainWin < ReviewWin < PaletteWin".
    std::sort(shown.begin(), shown.end());
    std::string text;
    for (const auto& [place, name] : shown)
        text += (text.empty() ? "" : " < ") + name;
    return text;
}

void DisplayJourneyTest::SetUp()
{
    SetOsBackend(EOsBackend::kDisplay);
}

void DisplayJourneyTest::TearDown()
{
    // Tests that run later in the same process get the headless backend again.
    SetOsBackend(EOsBackend::kHeadless);
}

bool DisplayJourneyTest::RunProgram(const std::string& exe, const std::string& folder,
                                    const std::function<void(DisplayJourney&)>& body)
{
    // The settings folder belongs to the fixture and not to the run, so a second RunProgram in one
    // test finds what the first saved. The test of windows opening where they were left depends on
    // this.
    FScopedEnv config("XDG_CONFIG_HOME", m_config.GetPath());
    // An earlier run's end removed the engine's pool: a program starts with the default.
    SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
    // Tells a program that ran from one that ended before the hook was called, which could still
    // return status 0.
    bool ran = false;
    FRawbenchExtras extras;
    extras.running = [&](FGenericUiApp* app) {
        ran = true;
        // Each run of the program opens the display library anew, and its end drops every watch.
        const DisplayPressWatch presses;
        DisplayJourney journey(app);
        // A failed ASSERT in the body returns from the body alone, so the closing steps below
        // still run and the program ends. Such a failure is recorded by the test framework and
        // does not make RunProgram return false.
        body(journey);
        // Whatever the journey left open, the program ends.
        for (FIUiWindow* window = app->GetFirstWindow(); window; window = window->GetNextWindow())
            if (window->IsModal() && window->IsVisible())
                window->UiRelayMessage(FWideString("Hide"), nullptr);
        if (FIUiWindow* main = app->GetFirstWindow())
            main->UiRelayMessage(FWideString("InternalClose"), nullptr);
    };
    const int status = RunRawbench(WideFromUtf8(exe), WideFromUtf8(folder), &extras);
    return ran && status == 0;
}

bool DisplayJourney::Shown(const char* window) const
{
    FGenericUiWindow* shown = Window(window);
    return shown && shown->IsVisible();
}

bool DisplayJourney::TakesKeys(const char* window) const
{
    SDL_Window* sdl = SdlWindow(window);
    Display* display = nullptr;
    ::Window own = 0;
    if (!sdl || !XWindowInfo(SDL_GetWindowID(sdl), display, own))
        return false;
    // Makes the server work through the requests already sent, so that the hints read next are up
    // to date.
    XSync(display, False);
    XWMHints* hints = XGetWMHints(display, own);
    // A window refuses the keys only if it says so: missing hints, or hints without the input
    // flag, count as taking them.
    const bool takes = !hints || !(hints->flags & InputHint) || hints->input;
    if (hints)
        XFree(hints);
    return takes;
}

// Chooses a window from the task bar and waits for the keys to land in the window `lands`, which
// need not be the chosen one. It asks a second time only if the first request had no visible
// effect at all.
bool DisplayJourney::ComeBackFromTaskBar(TaskBar& bar, const char* chosen, const char* lands) const
{
    SDL_Window* sdl = SdlWindow(chosen);
    if (!sdl)
        return false;
    // A starved manager may act late: the second request is waited for as long as a hang allows.
    for (int tries = 0; tries < 2; ++tries) {
        // All three readings are taken before the request, so that whatever it causes shows up as
        // a difference.
        const std::string before = KeysIn();
        const int presses = DisplayPressWatch::Read();
        const int came = DisplayPressWatch::KeysCame();
        bool moved = false;
        if (!ChooseFromTaskBar(bar, SDL_GetWindowID(sdl)))
            return false;
        if (WaitUntil(
                [&] {
                    const std::string now = KeysIn();
                    // Remembers that the keys went somewhere else even if they have come back by
                    // the time the wait ends.
                    moved = moved || now != before;
                    return now == lands;
                },
                DisplayPump, tries == 0 ? std::chrono::milliseconds(kSlowCall) : kHangBound))
            return true;
        // If the keys moved, or Rawbench got a press or the focus, the request was acted on and
        // the wrong result is the answer. Asking again then could hide a real failure, so the loop
        // ends.
        const bool heard = DisplayPressWatch::Read() != presses || DisplayPressWatch::KeysCame() != came;
        if (moved || heard || tries > 0)
            break;
        std::printf("the window manager did not act on the task bar's request for %s (the keys stayed in %s, "
                    "Rawbench heard nothing): chosen once more\n",
                    chosen, before.c_str());
    }
    std::fprintf(stderr, "chosen from the task bar, %s: the keys are in %s, not in %s\n", chosen,
                 KeysIn().c_str(), lands);
    return false;
}

bool DisplayJourney::StandsAbove(const char* upper, const char* lower) const
{
    // A window without an OS window has place -1, so it counts as below any window with a place of
    // 0 or more, and two such windows are not above each other.
    return StackingPlace(upper) > StackingPlace(lower);
}

bool DisplayJourney::Choose(const char* item) const
{
    auto* chosen = Object<FUiMenuItem>(item);
    // Sends the menu item its message directly, without opening the menu or using the pointer. An
    // item the user could not choose, missing or disabled, gives false.
    return chosen && chosen->IsEnabled() && chosen->UiRelayMessage(FWideString("Select"), nullptr);
}

void DisplayJourney::Settle() const
{
    // Gives late events a while to come in first. Checking the focus at once could find both sides
    // in agreement just before a change.
    for (int i = 0; i < 20; ++i)
        DisplayPump();
    WaitUntil(
        [&] {
            const std::string keys = KeysIn();
            SDL_Window* focused = SDL_GetKeyboardFocus();
            // The server may already name ReviewWin while SDL still holds MainWin as focused, and
            // a key handled then could go wrong. Where the keys are in none of Rawbench's windows
            // there is nothing to compare. A wait that runs out is not reported, so callers check
            // KeysIn themselves.
            return keys == "none" || keys == "another window" || focused == SdlWindow(keys.c_str());
        },
        DisplayPump, kSlowCall);
}

bool DisplayJourney::Lists(int images) const
{
    auto* thumbs = Object<FUiThumbnails>("MainWin.Thumbs");
    auto* tree = Object<FUiTree>("MainWin.Folders");
    // Both are needed: the count alone could match for a moment while the folder tree is still
    // being walked.
    return thumbs && tree &&
           WaitUntil([&] { return !tree->IsWalking() && thumbs->GetCellCount() == images; }, DisplayPump);
}

bool DisplayJourney::ListsWithKeys(int images) const
{
    return Lists(images) && WaitUntil([&] { return KeysIn() == "MainWin"; }, DisplayPump, kSlowCall);
}

bool DisplayJourney::Browse(const char* url) const
{
    FWideString folder(url);
    FIUiRelay* browser = m_pApp->GetUiRelay(FWideString("MainWin.WinMgr"));
    // The message carries a pointer to this local string, which lives only until the function
    // returns.
    return browser && browser->UiRelayMessage(FWideString("DirSelected"), &folder);
}

std::string DisplayJourney::SelectedInBrowser() const
{
    auto* browser = Object<FUiMainWindow>("MainWin.WinMgr");
    std::string selected;
    for (FImageFileListEntry* e = browser ? browser->GetList().m_pHead : nullptr; e; e = e->m_pNext)
        if (e->m_bSelected)
            selected += (selected.empty() ? "" : " ") + Utf8FromWide(e->m_usFileName);
    return selected.empty() ? "<none>" : selected;
}

std::string DisplayJourney::InReview() const
{
    auto* review = Object<FUiReviewWindow>("ReviewWin.WinMgr");
    const FImageFileListEntry* entry = review ? review->GetEntry() : nullptr;
    // Checked before the entry, since a hidden review may still hold one.
    if (!Shown("ReviewWin"))
        return "<closed>";
    if (!entry)
        return "<none>";
    // The mark makes a plain comparison with a file name fail until the review is idle, so waiting
    // for "IMG_1.q7f" also waits for its work to end.
    return Utf8FromWide(entry->m_usFileName) + (review->IsIdle() ? "" : " (busy)");
}

bool DisplayJourney::ReviewMovesOn(const char* key) const
{
    // Call this on an idle review: if the text already ended in " (busy)", the same image becoming
    // idle would look like a move.
    const std::string before = InReview();
    if (!HandKey(key))
        return false;
    return WaitUntil(
        [&] {
            const std::string now = InReview();
            return now != before && now.find("busy") == std::string::npos;
        },
        DisplayPump, kSlowCall);
}

bool DisplayJourney::ClickCell(const ThumbnailCell* cell) const
{
    // A null cell gives false, so a search for a name that is not among the thumbnails ends as a
    // failed click.
    return cell && ClickAt("MainWin", (cell->rect.left + cell->rect.right) / 2,
                           (cell->rect.top + cell->rect.bottom) / 2);
}

void OpenHeldSave(DisplayJourney& journey, FLatchOnFolder& held, const std::string& folder)
{
    ASSERT_TRUE(journey.Browse("latch://"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto* save = journey.Object<FUiMenuItem>("MainWin.File.SaveAll");
            return save && save->IsEnabled();
        },
        DisplayPump));
    ASSERT_TRUE(journey.Choose("MainWin.Edit.SelectAll"));
    ASSERT_TRUE(journey.Choose("MainWin.File.SaveAll"));
    FWideString native = WideFromUtf8(folder);
    ASSERT_TRUE(journey.App()
                    ->GetUiRelay(FWideString("SaveImagesWin.DstDir"))
                    ->UiRelayMessage(FWideString("SetText"), &native));
    // The latch closes last, so that the browsing and selecting above go on unhindered and the
    // reads from here on are held.
    held->CloseLatch();
}

void StartHeldSave(DisplayJourney& journey, FLatchOnFolder& held, const std::string& folder)
{
    auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
    ASSERT_NE(progress, nullptr);
    // A failed ASSERT in a called function returns from that function alone; this check stops here
    // too, before a click on a dialog that may not be open.
    ASSERT_NO_FATAL_FAILURE(OpenHeldSave(journey, held, folder));
    ASSERT_TRUE(journey.ClickOn("SaveImagesWin", "SaveImagesWin.OK"));
    // Once a read is waiting at the latch, the batch is in the middle of its work and stays there
    // until the test opens it.
    ASSERT_TRUE(
        WaitUntil([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; }, DisplayPump));
}

FWideString DisplayFolderUrl(const FScopedTempFolder& folder)
{
    FWideString url;
    // A path that cannot be turned into a URL gives an empty one.
    if (!NativePathToURL(WideFromUtf8(folder.GetPath()), url))
        url = FWideString();
    return url;
}

bool WriteVirtualCard(const FScopedTempFolder& card, int images, uint32_t seed)
{
    for (const char* folder : {"VirtualCamera/dev", "VirtualCamera/cf/images"})
        std::filesystem::create_directories(card.Join(folder));
    // The card's size and free space in KiB, as little-endian words.
    const char state[8] = {'\x40', '\x42', '\x0f', '\x00', '\x80', '\x1a', '\x06', '\x00'};
    // The length is given because the data holds zero bytes, at the first of which a plain C
    // string would end.
    return card.WriteFile("VirtualCamera/dev/CF", std::string(state, sizeof state)) &&
           card.WriteFile("VirtualCamera/Connected", "") &&
           WriteDisplayRaws(card, "VirtualCamera/cf/images/", images, seed);
}

void ReviewFirstImage(DisplayJourney& journey, int images)
{
    ASSERT_TRUE(journey.ListsWithKeys(images)) << "the keys are in " << journey.KeysIn();
    auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
    ASSERT_TRUE(journey.ClickCell(thumbs->GetFirstCell()));
    // The next key goes to whichever window has the focus, so the click must have left it in the
    // browser.
    ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall));
    ASSERT_TRUE(HandKey("e"));
    ASSERT_TRUE(WaitUntil([&] { return journey.InReview() == "IMG_1.q7f"; }, DisplayPump, kSlowCall));
    journey.Settle();
}

// Shared by the test and the thread that copies; all fields are read and written under the lock.
struct DisplayCopyHold::State {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = true;
    int waiting = 0;
    int passes = 0;
};

DisplayCopyHold::DisplayCopyHold() : m_pState(std::make_shared<State>()) {}

std::function<void(int64_t, int64_t)> DisplayCopyHold::Hook() const
{
    // The hook holds its own reference to the state, so it stays valid if the copy outlives the
    // DisplayCopyHold.
    return [state = m_pState](int64_t, int64_t) {
        std::unique_lock guard(state->lock);
        ++state->passes;
        ++state->waiting;
        // Waiting gives up the lock, so Release and the counters can get in. The condition covers
        // a release that came before the wait, which then passes straight through. The time limit
        // lets the copy go on if the test never releases it.
        state->changed.wait_for(guard, kHangBound, [&] { return !state->holding; });
        --state->waiting;
    };
}

void DisplayCopyHold::Release()
{
    std::lock_guard guard(m_pState->lock);
    m_pState->holding = false;
    // Several copies may be waiting, and all of them must go on. Nothing sets the hold again, so
    // later calls are counted but not stopped.
    m_pState->changed.notify_all();
}

int DisplayCopyHold::Waiting() const
{
    std::lock_guard guard(m_pState->lock);
    return m_pState->waiting;
}

int DisplayCopyHold::Passes() const
{
    std::lock_guard guard(m_pState->lock);
    return m_pState->passes;
}

std::unique_ptr<TaskBar> NewTaskBar()
{
    SDL_Rect screen{0, 0, 1280, 1024};
    SDL_GetDisplayBounds(0, &screen);
    constexpr int kHeight = 28;
    // The bar lies along the bottom left edge: on a screen of 1280 by 1024 it is at 0,996.
    return std::make_unique<TaskBar>(screen.x, screen.y + screen.h - kHeight, 240, kHeight, DisplayPump);
}

bool ChooseFromTaskBar(TaskBar& bar, uint32_t sdlWindowId)
{
    int x = 0, y = 0;
    if (!bar.ScreenPoint(x, y))
        return false;
    // The bar must know which window it stands for before it is clicked, and the count is read
    // before the click for the same reason as in ClickAt.
    bar.StandFor(XWindowOf(sdlWindowId));
    const int asked = bar.Asked();
    return RunXdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) &&
           RunXdotool({"click", "1"}) &&
           WaitUntil([&] { return bar.Asked() > asked; }, DisplayPump, kSlowCall);
}
