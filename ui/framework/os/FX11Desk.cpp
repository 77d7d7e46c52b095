#include "FX11Desk.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <thread>

uint32_t X11LaterTime(uint32_t a, uint32_t b)
{
    if (a == 0 || b == 0)
        return a != 0 ? a : b;
    return static_cast<int32_t>(a - b) > 0 ? a : b;
}

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace
{

struct X11Of {
    Display* display = nullptr;
    Window window = 0;
    explicit operator bool() const { return display && window; }
};

X11Of Of(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return {};
    return {info.info.x11.display, info.info.x11.window};
}

Atom AtomOf(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

// A request about the window to whatever manages the screen, as the desktop conventions send it.
void AskManager(const X11Of& x, const char* request, std::initializer_list<long> words)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = x.window;
    event.xclient.message_type = AtomOf(x.display, request);
    event.xclient.format = 32;
    std::copy_n(words.begin(), std::min<size_t>(words.size(), 5), event.xclient.data.l);
    XSendEvent(x.display, DefaultRootWindow(x.display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Changes the size hints the window has, keeping the rest of them.
template <typename Edit>
void EditNormalHints(const X11Of& x, Edit edit)
{
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    long supplied = 0;
    XGetWMNormalHints(x.display, x.window, hints, &supplied);
    edit(*hints);
    XSetWMNormalHints(x.display, x.window, hints);
    XFree(hints);
}

// An error of a request that may lose a race is the caller's to judge, and told nowhere.
bool g_requestFailed = false;
int NoteRequestFailed(Display*, XErrorEvent*)
{
    g_requestFailed = true;
    return 0;
}

class RequestTrap
{
public:
    explicit RequestTrap(Display* display) : m_display(display)
    {
        XSync(m_display, False);
        g_requestFailed = false;
        m_previous = XSetErrorHandler(NoteRequestFailed);
    }
    ~RequestTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    RequestTrap(const RequestTrap&) = delete;
    RequestTrap& operator=(const RequestTrap&) = delete;
    bool Failed()
    {
        XSync(m_display, False);
        return g_requestFailed;
    }

private:
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

// A window named by a property of `window`; 0 when there is none.
Window WindowProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data)
        named = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
    if (data)
        XFree(data);
    return named;
}

std::atomic<uint32_t> g_lastUserTime{0};
// When the manager last made a window active, and when the program last moved the keys itself.
std::atomic<uint32_t> g_activatedAt{0};
std::atomic<uint32_t> g_keysMovedAt{0};
std::atomic<uint64_t> g_errorsNoted{0};

// As another program's X library would end it, an error ends nothing here: a request may lose a
// race with the user or a window manager at any moment.
int NoteError(Display* display, XErrorEvent* error)
{
    const uint64_t count = g_errorsNoted.fetch_add(1) + 1;
    // The first ones tell what went wrong; a flood of them would bury everything else.
    constexpr uint64_t kTold = 20;
    if (count > kTold)
        return 0;
    char text[120] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "Rawbench: the X server refused request %u.%u on 0x%lx: %s; going on\n",
                 static_cast<unsigned>(error->request_code), static_cast<unsigned>(error->minor_code),
                 static_cast<unsigned long>(error->resourceid), text);
    if (count == kTold)
        std::fputs("Rawbench: further refusals of the X server are not told\n", stderr);
    return 0;
}

// A cardinal property of `window`; -1 when there is none.
long CardinalProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1 && data)
        value = static_cast<long>(reinterpret_cast<unsigned long*>(data)[0]);
    if (data)
        XFree(data);
    return value;
}

} // namespace

bool X11Has(SDL_Window* window)
{
    return static_cast<bool>(Of(window));
}

void X11KeepGoingOnErrors()
{
    XSetErrorHandler(NoteError);
}

unsigned long X11WindowOf(SDL_Window* window)
{
    return Of(window).window;
}

bool X11ManagerRuns(SDL_Window* any)
{
    const X11Of x = Of(any);
    if (!x)
        return false;
    const Atom check = AtomOf(x.display, "_NET_SUPPORTING_WM_CHECK");
    const Window named = WindowProperty(x.display, DefaultRootWindow(x.display), check);
    if (!named)
        return false;
    // A manager that ended leaves the root's property naming a window that is gone.
    RequestTrap trap(x.display);
    const Window self = WindowProperty(x.display, named, check);
    return !trap.Failed() && self == named;
}

void X11AcceptKeys(SDL_Window* window, bool accept)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    XWMHints* hints = XGetWMHints(x.display, x.window);
    XWMHints none{};
    XWMHints& h = hints ? *hints : none;
    h.flags |= InputHint;
    h.input = accept ? True : False;
    XSetWMHints(x.display, x.window, &h);
    if (hints)
        XFree(hints);
    // Asked to take the focus, the display library would take it.
    const Atom takeFocus = AtomOf(x.display, "WM_TAKE_FOCUS");
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(x.display, x.window, &protocols, &count))
        protocols = nullptr;
    std::vector<Atom> kept(protocols, protocols + (protocols ? count : 0));
    if (protocols)
        XFree(protocols);
    kept.erase(std::remove(kept.begin(), kept.end(), takeFocus), kept.end());
    if (accept)
        kept.push_back(takeFocus);
    XSetWMProtocols(x.display, x.window, kept.data(), static_cast<int>(kept.size()));
    XFlush(x.display);
}

void X11PlaceClientAsAsked(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    EditNormalHints(x, [](XSizeHints& hints) {
        hints.flags |= PWinGravity;
        hints.win_gravity = StaticGravity;
    });
    XFlush(x.display);
}

bool X11ClientOrigin(SDL_Window* window, int& left, int& top)
{
    const X11Of x = Of(window);
    if (!x)
        return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.display, x.window, &attributes) || attributes.map_state != IsViewable)
        return false;
    Window child = 0;
    return XTranslateCoordinates(x.display, x.window, DefaultRootWindow(x.display), 0, 0, &left, &top,
                                 &child) != 0;
}

unsigned long X11Unown(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return 0;
    Window owner = 0;
    if (!XGetTransientForHint(x.display, x.window, &owner))
        owner = 0;
    XDeleteProperty(x.display, x.window, XA_WM_TRANSIENT_FOR);
    XFlush(x.display);
    return owner;
}

void X11Own(SDL_Window* window, unsigned long owner)
{
    const X11Of x = Of(window);
    if (!x || owner == 0)
        return;
    // The owner may have gone meanwhile.
    RequestTrap trap(x.display);
    XSetTransientForHint(x.display, x.window, owner);
}

void X11MarkDialog(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    const Atom dialog = AtomOf(x.display, "_NET_WM_WINDOW_TYPE_DIALOG");
    XChangeProperty(x.display, x.window, AtomOf(x.display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
    const Atom state = AtomOf(x.display, "_NET_WM_STATE"), modal = AtomOf(x.display, "_NET_WM_STATE_MODAL");
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x.display, x.window, &attributes) && attributes.map_state != IsUnmapped) {
        // On screen, the manager keeps the states: it is asked.
        AskManager(x, "_NET_WM_STATE", {1, static_cast<long>(modal), 0, 1});
        XFlush(x.display);
        return;
    }
    // Added to the states the display library set, which a manager reads when it maps the window.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool has = false;
    if (XGetWindowProperty(x.display, x.window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        has = std::find(atoms, atoms + count, modal) != atoms + count;
    }
    if (data)
        XFree(data);
    if (!has)
        XChangeProperty(x.display, x.window, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&modal), 1);
    XFlush(x.display);
}

void X11Withdraw(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    XWithdrawWindow(x.display, x.window, DefaultScreen(x.display));
    XFlush(x.display);
}

void X11MoveClient(SDL_Window* window, int left, int top)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    XMoveWindow(x.display, x.window, left, top);
    XFlush(x.display);
}

namespace
{

void SetSizeHints(const X11Of& x, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    EditNormalHints(x, [&](XSizeHints& hints) {
        hints.flags |= PMinSize;
        hints.min_width = std::max(1, minWidth);
        hints.min_height = std::max(1, minHeight);
        if (maxWidth > 0 && maxHeight > 0) {
            hints.flags |= PMaxSize;
            hints.max_width = maxWidth;
            hints.max_height = maxHeight;
        }
    });
}

} // namespace

void X11SetLeastSize(SDL_Window* window, int width, int height)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    SetSizeHints(x, width, height, 0, 0);
    XFlush(x.display);
}

void X11SetFixedSize(SDL_Window* window, int width, int height)
{
    const X11Of x = Of(window);
    if (!x || width < 1 || height < 1)
        return;
    // A manager holds a window to its hints: they change first.
    SetSizeHints(x, width, height, width, height);
    XResizeWindow(x.display, x.window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(x.display);
}

bool X11Raise(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return false;
    XRaiseWindow(x.display, x.window);
    XFlush(x.display);
    return true;
}

bool X11FrameOf(SDL_Window* window, FOsFrame& frame)
{
    const X11Of x = Of(window);
    if (!x)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x.display, x.window, AtomOf(x.display, "_NET_FRAME_EXTENTS"), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 4 && data) {
        const auto* sides = reinterpret_cast<const unsigned long*>(data);
        // A frame wider than a screen is no frame to trust.
        constexpr unsigned long kMaxSide = 1024;
        if (std::all_of(sides, sides + 4, [](unsigned long side) { return side <= kMaxSide; })) {
            frame.left = static_cast<int>(sides[0]);
            frame.right = static_cast<int>(sides[1]);
            frame.top = static_cast<int>(sides[2]);
            frame.bottom = static_cast<int>(sides[3]);
            found = true;
        }
    }
    if (data)
        XFree(data);
    return found;
}

bool X11AskFrame(SDL_Window* window, FOsFrame& frame)
{
    const X11Of x = Of(window);
    if (!x)
        return false;
    AskManager(x, "_NET_REQUEST_FRAME_EXTENTS", {});
    // A manager answers at once; one that does not is not waited for long.
    constexpr int kTries = 50;
    for (int i = 0; i < kTries; ++i) {
        XSync(x.display, False);
        if (X11FrameOf(window, frame))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void X11AskAttention(SDL_Window* window, bool ask)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    if (XWMHints* hints = XGetWMHints(x.display, x.window)) {
        if (((hints->flags & XUrgencyHint) != 0) != ask) {
            hints->flags = ask ? hints->flags | XUrgencyHint : hints->flags & ~XUrgencyHint;
            XSetWMHints(x.display, x.window, hints);
        }
        XFree(hints);
    }
    // Added or removed, as an application asks.
    AskManager(x, "_NET_WM_STATE",
               {ask ? 1 : 0, static_cast<long>(AtomOf(x.display, "_NET_WM_STATE_DEMANDS_ATTENTION")), 0, 1});
    XFlush(x.display);
}

bool X11Pointer(SDL_Window* any, int& x, int& y, bool& leftDown)
{
    const X11Of w = Of(any);
    if (!w)
        return false;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(w.display, DefaultRootWindow(w.display), &root, &child, &x, &y, &wx, &wy, &mask))
        return false;
    leftDown = (mask & Button1Mask) != 0;
    return true;
}

bool X11IsOrFrames(SDL_Window* window, unsigned long holder)
{
    const X11Of x = Of(window);
    if (!x || holder == None)
        return false;
    // Up from the window to the root: a manager's frame holds the window, or holds a window that
    // does.
    const Window root = DefaultRootWindow(x.display);
    Window at = x.window;
    RequestTrap trap(x.display);
    for (int depth = 0; at && at != root && depth < 8; ++depth) {
        if (at == holder)
            return true;
        Window top = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display, at, &top, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        at = parent;
    }
    return false;
}

namespace
{

// Whether `holder` is one of `ours`, or a manager's frame that holds one of them (a few levels
// down: some managers nest the window in a frame within the frame).
bool IsOursOrFrame(Display* display, Window holder, const std::vector<Window>& ours)
{
    std::vector<Window> level{holder};
    constexpr int kDepth = 3;
    // Another program's window has few children; a window with many is no manager's frame.
    constexpr unsigned int kMostChildren = 32;
    RequestTrap trap(display);
    for (int depth = 0; depth <= kDepth && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (const Window window : level) {
            if (std::find(ours.begin(), ours.end(), window) != ours.end())
                return true;
            if (depth == kDepth)
                continue;
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, window, &root, &parent, &children, &count))
                continue;
            if (children && count <= kMostChildren)
                next.insert(next.end(), children, children + count);
            if (children)
                XFree(children);
        }
        level.swap(next);
    }
    return false;
}

} // namespace

EX11Keys X11KeysAt(const std::vector<SDL_Window*>& ours)
{
    X11Of any;
    std::vector<Window> windows;
    for (SDL_Window* window : ours)
        if (const X11Of x = Of(window)) {
            any = x;
            windows.push_back(x.window);
        }
    if (!any)
        return EX11Keys::kNobody;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(any.display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(any.display))
        return EX11Keys::kNobody;
    return IsOursOrFrame(any.display, focus, windows) ? EX11Keys::kProgram : EX11Keys::kOther;
}

bool X11HoldsKeys(SDL_Window* window)
{
    const X11Of x = Of(window);
    return x && X11KeysHolder(window) == x.window;
}

unsigned long X11KeysHolder(SDL_Window* any)
{
    const X11Of x = Of(any);
    if (!x)
        return 0;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x.display, &focus, &revert);
    return focus;
}

void X11GiveKeysBack(SDL_Window* any, unsigned long holder, uint32_t time)
{
    const X11Of x = Of(any);
    if (!x || holder == None || time == 0)
        return;
    // The holder may have gone meanwhile.
    RequestTrap trap(x.display);
    XSetInputFocus(x.display, holder, RevertToPointerRoot, time);
    X11NoteKeysMoved(time);
}

bool X11Viewable(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return false;
    // The window may be gone meanwhile.
    RequestTrap trap(x.display);
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x.display, x.window, &attributes) && attributes.map_state == IsViewable;
}

bool X11GiveKeys(SDL_Window* window, uint32_t time)
{
    const X11Of x = Of(window);
    // Never as of whenever the server reads the request: it would undo what the user did
    // meanwhile in another program.
    if (!x || time == 0 || !X11Viewable(window))
        return false;
    // Unmapped, framed anew or gone between the look and the request: refused, not fatal.
    RequestTrap trap(x.display);
    XSetInputFocus(x.display, x.window, RevertToParent, time);
    if (trap.Failed())
        return false;
    X11NoteKeysMoved(time);
    return true;
}

EX11News X11ReadEvent(const SDL_Event& event)
{
    const SDL_SysWMmsg* message = event.type == SDL_SYSWMEVENT ? event.syswm.msg : nullptr;
    if (!message || message->subsystem != SDL_SYSWM_X11)
        return EX11News::kNone;
    const XEvent& x = message->msg.x11.event;
    if (x.type == KeyPress || x.type == ButtonPress) {
        const Time time = x.type == KeyPress ? x.xkey.time : x.xbutton.time;
        if (time != 0)
            g_lastUserTime.store(static_cast<uint32_t>(time), std::memory_order_relaxed);
        return EX11News::kNone;
    }
    if (x.type != PropertyNotify || x.xproperty.window != DefaultRootWindow(x.xproperty.display))
        return EX11News::kNone;
    Display* display = x.xproperty.display;
    if (x.xproperty.atom == AtomOf(display, "_NET_ACTIVE_WINDOW")) {
        g_activatedAt.store(static_cast<uint32_t>(x.xproperty.time), std::memory_order_relaxed);
        return EX11News::kActiveChanged;
    }
    if (x.xproperty.atom == AtomOf(display, "_NET_CURRENT_DESKTOP"))
        return EX11News::kWorkspaceChanged;
    return EX11News::kNone;
}

void X11WatchManager(SDL_Window* any)
{
    static Display* watched = nullptr;
    const X11Of x = Of(any);
    if (!x || x.display == watched)
        return;
    watched = x.display;
    // Added to what the display library asks of the root, if anything.
    const Window root = DefaultRootWindow(x.display);
    XWindowAttributes attributes{};
    const long mask = XGetWindowAttributes(x.display, root, &attributes) ? attributes.your_event_mask : 0;
    XSelectInput(x.display, root, mask | PropertyChangeMask);
    XFlush(x.display);
}

uint32_t X11KeysTime(const std::vector<SDL_Window*>& ours)
{
    const uint32_t user = g_lastUserTime.load(std::memory_order_relaxed);
    const uint32_t moved = g_keysMovedAt.load(std::memory_order_relaxed);
    uint32_t activated = g_activatedAt.load(std::memory_order_relaxed);
    // The manager's last choice counts only while the keys are the program's (a frame of one of
    // its windows among them): it chose one of them, and a later doing elsewhere is later still.
    if (activated != 0 && X11KeysAt(ours) != EX11Keys::kProgram)
        activated = 0;
    return X11LaterTime(X11LaterTime(user, moved), activated);
}

void X11NoteKeysMoved(uint32_t time)
{
    g_keysMovedAt.store(X11LaterTime(time, g_keysMovedAt.load(std::memory_order_relaxed)),
                        std::memory_order_relaxed);
}

long X11CurrentWorkspace(SDL_Window* any)
{
    const X11Of x = Of(any);
    return x ? CardinalProperty(x.display, DefaultRootWindow(x.display),
                                AtomOf(x.display, "_NET_CURRENT_DESKTOP"))
             : -1;
}

long X11WorkspaceOf(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return -1;
    const long workspace = CardinalProperty(x.display, x.window, AtomOf(x.display, "_NET_WM_DESKTOP"));
    // On every workspace.
    return workspace == 0xFFFFFFFFL ? -1 : workspace;
}

void X11MoveToWorkspace(SDL_Window* window, long workspace)
{
    const X11Of x = Of(window);
    if (!x || workspace < 0)
        return;
    // As an application asks.
    AskManager(x, "_NET_WM_DESKTOP", {workspace, 1});
    XFlush(x.display);
}

uint32_t X11LastUserTime()
{
    return g_lastUserTime.load(std::memory_order_relaxed);
}

void X11SetShownAt(SDL_Window* window, uint32_t time)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    const unsigned long value = time;
    XChangeProperty(x.display, x.window, AtomOf(x.display, "_NET_WM_USER_TIME"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XFlush(x.display);
}

namespace
{

struct TimeProbe {
    Window window;
    Atom property;
};

Bool IsTimeProbe(Display*, XEvent* event, XPointer probe)
{
    const auto* p = reinterpret_cast<const TimeProbe*>(probe);
    return event->type == PropertyNotify && event->xproperty.window == p->window &&
           event->xproperty.atom == p->property;
}

} // namespace

uint32_t X11ServerTime(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return 0;
    TimeProbe probe{x.window, AtomOf(x.display, "_RAWBENCH_TIME_PROBE")};
    // An empty append changes nothing but is stamped with the server's time.
    XChangeProperty(x.display, x.window, probe.property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    // By the end of the round trip the stamp is in the queue, if the window reports changes.
    XSync(x.display, False);
    XEvent event;
    if (!XCheckIfEvent(x.display, &event, IsTimeProbe, reinterpret_cast<XPointer>(&probe)))
        return 0;
    return static_cast<uint32_t>(event.xproperty.time);
}

void X11AskActive(SDL_Window* window, uint32_t time)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    // As an application asks, at the user's time.
    AskManager(x, "_NET_ACTIVE_WINDOW", {1, static_cast<long>(time)});
    XFlush(x.display);
}

namespace
{

// Whether `done` came true, asked every 2 ms for at most `forMs`.
template <typename Done>
bool AwaitFor(int forMs, Done done)
{
    constexpr int kEveryMs = 2;
    for (int waited = 0; waited < forMs; waited += kEveryMs) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kEveryMs));
    }
    return false;
}

} // namespace

bool X11AwaitActive(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return false;
    const Atom active = AtomOf(x.display, "_NET_ACTIVE_WINDOW");
    // A manager takes note at once; a busy one is not waited for long.
    return AwaitFor(200, [&] {
        XSync(x.display, False);
        return WindowProperty(x.display, DefaultRootWindow(x.display), active) == x.window;
    });
}

bool X11AwaitViewable(SDL_Window* window)
{
    // A busy manager frames a window late; a second of it is waited for.
    return AwaitFor(1000, [&] { return X11Viewable(window); });
}

#else

bool X11Has(SDL_Window*)
{
    return false;
}
void X11KeepGoingOnErrors() {}
bool X11Viewable(SDL_Window*)
{
    return false;
}
bool X11GiveKeys(SDL_Window*, uint32_t)
{
    return false;
}
EX11News X11ReadEvent(const SDL_Event&)
{
    return EX11News::kNone;
}
void X11WatchManager(SDL_Window*) {}
uint32_t X11KeysTime(const std::vector<SDL_Window*>&)
{
    return 0;
}
void X11NoteKeysMoved(uint32_t) {}
long X11CurrentWorkspace(SDL_Window*)
{
    return -1;
}
long X11WorkspaceOf(SDL_Window*)
{
    return -1;
}
void X11MoveToWorkspace(SDL_Window*, long) {}
unsigned long X11WindowOf(SDL_Window*)
{
    return 0;
}
bool X11ManagerRuns(SDL_Window*)
{
    return false;
}
void X11AcceptKeys(SDL_Window*, bool) {}
void X11PlaceClientAsAsked(SDL_Window*) {}
bool X11ClientOrigin(SDL_Window*, int&, int&)
{
    return false;
}
unsigned long X11Unown(SDL_Window*)
{
    return 0;
}
void X11Own(SDL_Window*, unsigned long) {}
void X11MarkDialog(SDL_Window*) {}
void X11Withdraw(SDL_Window*) {}
bool X11IsOrFrames(SDL_Window*, unsigned long)
{
    return false;
}
bool X11Pointer(SDL_Window*, int&, int&, bool&)
{
    return false;
}
void X11MoveClient(SDL_Window*, int, int) {}
void X11SetLeastSize(SDL_Window*, int, int) {}
void X11SetFixedSize(SDL_Window*, int, int) {}
bool X11Raise(SDL_Window*)
{
    return false;
}
bool X11FrameOf(SDL_Window*, FOsFrame&)
{
    return false;
}
bool X11AskFrame(SDL_Window*, FOsFrame&)
{
    return false;
}
void X11AskAttention(SDL_Window*, bool) {}
EX11Keys X11KeysAt(const std::vector<SDL_Window*>&)
{
    return EX11Keys::kNobody;
}
bool X11HoldsKeys(SDL_Window*)
{
    return false;
}
unsigned long X11KeysHolder(SDL_Window*)
{
    return 0;
}
void X11GiveKeysBack(SDL_Window*, unsigned long, uint32_t) {}
uint32_t X11LastUserTime()
{
    return 0;
}
void X11SetShownAt(SDL_Window*, uint32_t) {}
uint32_t X11ServerTime(SDL_Window*)
{
    return 0;
}
void X11AskActive(SDL_Window*, uint32_t) {}
bool X11AwaitActive(SDL_Window*)
{
    return false;
}
bool X11AwaitViewable(SDL_Window*)
{
    return false;
}

#endif
