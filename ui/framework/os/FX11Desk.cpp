#include "FX11Desk.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <initializer_list>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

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

std::atomic<uint64_t> g_errorsNoted{0};
// The input extension's events come to the program under its major opcode; 0 until known.
std::atomic<int> g_inputOpcode{0};
// The keys that switch windows with others, by key code: those of Ctrl, Alt and the logo key.
std::atomic<bool> g_switchKeys[256];
// The window the server's clock is read on, never mapped.
X11Of g_clock;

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

uint64_t X11ErrorsNoted()
{
    return g_errorsNoted.load();
}

void X11Forget()
{
    // Closed with the display's connection.
    g_clock = X11Of();
}

unsigned long X11WindowOf(SDL_Window* window)
{
    return Of(window).window;
}

bool X11ManagerRuns(SDL_Window* any, unsigned long& check)
{
    check = 0;
    const X11Of x = Of(any);
    if (!x)
        return false;
    const Atom property = AtomOf(x.display, "_NET_SUPPORTING_WM_CHECK");
    const Window named = WindowProperty(x.display, DefaultRootWindow(x.display), property);
    if (!named)
        return false;
    // A manager that ended leaves the root's property naming a window that is gone; its going is
    // heard from now on.
    RequestTrap trap(x.display);
    XSelectInput(x.display, named, StructureNotifyMask);
    const Window self = WindowProperty(x.display, named, property);
    if (trap.Failed() || self != named)
        return false;
    check = named;
    return true;
}

bool X11RedirectHeld(SDL_Window* any)
{
    const X11Of x = Of(any);
    if (!x)
        return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x.display, DefaultRootWindow(x.display), &attributes) &&
           (attributes.all_event_masks & SubstructureRedirectMask) != 0;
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

void X11MapWithoutWaiting(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    // The library waits for a map notice of the window: one the program sends itself comes
    // ahead of the manager's, and is taken by that wait alone.
    XEvent notice{};
    notice.xmap.type = MapNotify;
    notice.xmap.display = x.display;
    notice.xmap.event = x.window;
    notice.xmap.window = x.window;
    XSendEvent(x.display, x.window, False, StructureNotifyMask, &notice);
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

void X11Resize(SDL_Window* window, int width, int height)
{
    const X11Of x = Of(window);
    if (!x || width < 1 || height < 1)
        return;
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

void X11AskFrame(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return;
    AskManager(x, "_NET_REQUEST_FRAME_EXTENTS", {});
    XFlush(x.display);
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

namespace
{

// What the events the server sent before an answer, read with it, hold for the program.
struct WaitingLook {
    // A press of the program's windows at this time, if not 0.
    Time pressAt = 0;
    const std::vector<Window>* ours = nullptr;
    bool pointer = false;
    bool ownPress = false;
};

Bool LookAtWaiting(Display*, XEvent* event, XPointer look)
{
    auto* seen = reinterpret_cast<WaitingLook*>(look);
    switch (event->type) {
    case ButtonPress:
        seen->ownPress = seen->ownPress || (seen->ours && event->xbutton.time == seen->pressAt &&
                                            std::find(seen->ours->begin(), seen->ours->end(),
                                                      event->xbutton.window) != seen->ours->end());
        seen->pointer = true;
        break;
    case ButtonRelease:
    case MotionNotify:
        seen->pointer = true;
        break;
    default:
        break;
    }
    // Looked at, left in its place.
    return False;
}

void LookAtWaitingEvents(Display* display, WaitingLook& look)
{
    if (XEventsQueued(display, QueuedAlready) == 0)
        return;
    XEvent unused;
    XCheckIfEvent(display, &unused, LookAtWaiting, reinterpret_cast<XPointer>(&look));
}

} // namespace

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
    // A release or motion sent before the answer, unread yet, comes first: on a busy machine the
    // pointer may have left the button it was let go over.
    WaitingLook look;
    LookAtWaitingEvents(w.display, look);
    if (look.pointer)
        return false;
    leftDown = (mask & Button1Mask) != 0;
    return true;
}

namespace
{

// Whether `inner` is `outer` or lies within it, up to the root. Either may be gone meanwhile: the
// caller traps the requests.
bool IsOrHolds(Display* display, Window outer, Window inner)
{
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; inner != None && inner != PointerRoot && inner != root && depth < 16; ++depth) {
        if (inner == outer)
            return true;
        Window top = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, inner, &top, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        inner = parent;
    }
    return false;
}

} // namespace

bool X11IsOrFrames(SDL_Window* window, unsigned long holder)
{
    const X11Of x = Of(window);
    if (!x || holder == None)
        return false;
    // A manager's frame holds the window, or holds a window that does.
    RequestTrap trap(x.display);
    return IsOrHolds(x.display, holder, x.window);
}

namespace
{

// Whether the atom list property of `window` holds `atom`.
bool HasAtom(Display* display, Window window, Atom property, Atom atom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool has = false;
    if (XGetWindowProperty(display, window, property, 0, 32, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        has = std::find(atoms, atoms + count, atom) != atoms + count;
    }
    if (data)
        XFree(data);
    return has;
}

// The state a manager gave a window it took on (normal, iconic or withdrawn); -1 where it gave none.
long ClientState(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom state = AtomOf(display, "WM_STATE");
    long value = -1;
    if (XGetWindowProperty(display, window, state, 0, 1, False, state, &type, &format, &count, &after,
                           &data) == Success &&
        type == state)
        value = format == 32 && count >= 1 && data ? reinterpret_cast<const long*>(data)[0] : WithdrawnState;
    if (data)
        XFree(data);
    return value;
}

bool HasClientState(Display* display, Window window)
{
    return ClientState(display, window) >= 0;
}

// The child of the root that holds `window`: the frame a manager put around it, or itself; 0 when
// it is gone.
Window TopLevelOf(Display* display, Window window)
{
    const Window rootWindow = DefaultRootWindow(display);
    for (int depth = 0; window != None && depth < 16; ++depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == rootWindow)
            return window;
        window = parent;
    }
    return 0;
}

// The children of `window` join `next`, the next level of a search down a frame; a window with
// many is no frame and is passed over.
void AddChildren(Display* display, Window window, std::vector<Window>& next)
{
    constexpr unsigned int kMostChildren = 32;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    if (children && count <= kMostChildren)
        next.insert(next.end(), children, children + count);
    if (children)
        XFree(children);
}

// The client a manager marks in the top-level window `top` (the frame around it, a few levels
// down), else `top` itself.
Window ClientIn(Display* display, Window top)
{
    std::vector<Window> level{top};
    // Another program's frame has few children; a window with many is no manager's frame.
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (const Window window : level) {
            if (HasClientState(display, window))
                return window;
            AddChildren(display, window, next);
        }
        level.swap(next);
    }
    return top;
}

// Whom the keys `holder` has belong to: one of `ours` (the window, a window inside it, or a
// manager's frame holding one a few levels down: some managers nest the window in a frame
// within the frame), a client of another program (a manager marks every client it manages), or
// nobody.
EX11Keys OwnerOf(Display* display, Window holder, const std::vector<Window>& ours)
{
    const auto isOurs = [&](Window window) {
        return std::find(ours.begin(), ours.end(), window) != ours.end();
    };
    const Window rootWindow = DefaultRootWindow(display);
    RequestTrap trap(display);
    bool client = false;
    // Up to the root.
    constexpr int kMostLevels = 16;
    Window at = holder;
    for (int level = 0; at && at != rootWindow && level < kMostLevels; ++level) {
        if (isOurs(at))
            return EX11Keys::kProgram;
        client = client || HasClientState(display, at);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        at = parent;
    }
    // Down a few levels: a frame holds its client.
    std::vector<Window> level{holder};
    constexpr int kDepth = 3;
    // Another program's window has few children; a window with many is no manager's frame.
    for (int depth = 0; depth <= kDepth && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (const Window window : level) {
            if (isOurs(window))
                return EX11Keys::kProgram;
            if (depth > 0)
                client = client || HasClientState(display, window);
            if (depth == kDepth)
                continue;
            AddChildren(display, window, next);
        }
        level.swap(next);
    }
    return client ? EX11Keys::kOther : EX11Keys::kNobody;
}

// The X connection of `ours`, and their X windows.
X11Of WindowsOf(const std::vector<SDL_Window*>& ours, std::vector<Window>& windows)
{
    X11Of any;
    for (SDL_Window* window : ours)
        if (const X11Of x = Of(window)) {
            any = x;
            windows.push_back(x.window);
        }
    return any;
}

} // namespace

namespace
{

// Whether the top-level window `child` under the pointer is one of `windows` or a frame around
// one; else in `client` the window of another program under it, as a manager marks it (where
// none runs, the top-level window), or 0.
bool UnderPointerIsOurs(Display* display, const std::vector<Window>& windows, Window child,
                        unsigned long& client, unsigned long* ours = nullptr)
{
    client = 0;
    if (child == None)
        return false;
    RequestTrap trap(display);
    // Down the windows under the pointer (a manager's frame may hold dozens of its own beside the
    // client) to one of ours, or to a client a manager marks.
    Window at = child;
    for (int depth = 0; depth < 8 && at != None; ++depth) {
        if (std::find(windows.begin(), windows.end(), at) != windows.end()) {
            if (ours)
                *ours = at;
            return true;
        }
        if (HasClientState(display, at)) {
            client = at;
            break;
        }
        Window root = 0, under = None;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, at, &root, &under, &x, &y, &wx, &wy, &mask))
            break;
        at = under;
    }
    // A frame's own part (its title bar) around one of ours.
    if (client == 0)
        for (const Window own : windows)
            if (TopLevelOf(display, own) == child) {
                if (ours)
                    *ours = own;
                return true;
            }
    // A frame's own part around another program's window: the window it frames; the top-level
    // window itself where nothing is marked.
    if (client == 0)
        client = ClientIn(display, child);
    return false;
}

} // namespace

bool X11PointerOver(const std::vector<SDL_Window*>& ours, uint32_t pressAt, unsigned long& client,
                    unsigned long* pressed)
{
    client = 0;
    std::vector<Window> windows;
    const X11Of any = WindowsOf(ours, windows);
    if (!any)
        return false;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(any.display, DefaultRootWindow(any.display), &root, &child, &x, &y, &wx, &wy, &mask))
        return false;
    // The press itself, sent to one of ours and read with the answer, says where it went: the
    // pointer may have moved on since.
    WaitingLook look;
    look.pressAt = pressAt;
    look.ours = &windows;
    LookAtWaitingEvents(any.display, look);
    if (look.ownPress)
        return true;
    return UnderPointerIsOurs(any.display, windows, child, client, pressed);
}

bool X11PointerAt(const std::vector<SDL_Window*>& ours, int& x, int& y, bool& overOurs)
{
    overOurs = false;
    std::vector<Window> windows;
    const X11Of any = WindowsOf(ours, windows);
    if (!any)
        return false;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(any.display, DefaultRootWindow(any.display), &root, &child, &x, &y, &wx, &wy, &mask))
        return false;
    unsigned long client = 0;
    overOurs = UnderPointerIsOurs(any.display, windows, child, client);
    return true;
}

unsigned long X11AskManagerBack(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x)
        return 0;
    int left = 0, top = 0;
    Window child = 0;
    if (!XTranslateCoordinates(x.display, x.window, DefaultRootWindow(x.display), 0, 0, &left, &top, &child))
        return 0;
    // Where it stands, as its static gravity places it: a manager moves nothing, and tells it so,
    // as the conventions have it, in a notice of its own.
    const unsigned long asked = NextRequest(x.display);
    XWindowChanges changes{};
    changes.x = left;
    changes.y = top;
    XConfigureWindow(x.display, x.window, CWX | CWY, &changes);
    XFlush(x.display);
    return asked;
}

unsigned long X11ActiveWindow(SDL_Window* any)
{
    const X11Of x = Of(any);
    return x ? WindowProperty(x.display, DefaultRootWindow(x.display),
                              AtomOf(x.display, "_NET_ACTIVE_WINDOW"))
             : 0;
}

EX11Keys X11KeysAt(const std::vector<SDL_Window*>& ours, bool manager)
{
    std::vector<Window> windows;
    const X11Of any = WindowsOf(ours, windows);
    if (!any)
        return EX11Keys::kNobody;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(any.display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(any.display))
        return EX11Keys::kNobody;
    const EX11Keys owner = OwnerOf(any.display, focus, windows);
    // Where no manager runs, no window is marked: whatever is not the program's is another's.
    return !manager && owner == EX11Keys::kNobody ? EX11Keys::kOther : owner;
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

bool X11TakesKeys(SDL_Window* any, unsigned long window)
{
    const X11Of x = Of(any);
    if (!x || window == None)
        return false;
    // It may be gone meanwhile.
    RequestTrap trap(x.display);
    XWindowAttributes attributes{};
    // A menu or a tip of another program's (override-redirect) is no window to type into.
    if (!XGetWindowAttributes(x.display, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.c_class != InputOutput || attributes.override_redirect)
        return false;
    const Atom typeAtom = AtomOf(x.display, "_NET_WM_WINDOW_TYPE");
    for (const char* kind : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP"})
        if (HasAtom(x.display, window, typeAtom, AtomOf(x.display, kind)))
            return false;
    bool takes = true;
    if (XWMHints* hints = XGetWMHints(x.display, window)) {
        takes = (hints->flags & InputHint) == 0 || hints->input;
        XFree(hints);
    }
    return takes && !trap.Failed();
}

bool X11GiveKeysTo(SDL_Window* any, unsigned long holder, uint32_t time)
{
    const X11Of x = Of(any);
    if (!x || holder == None || time == 0)
        return false;
    // The holder may have gone meanwhile.
    RequestTrap trap(x.display);
    XSetInputFocus(x.display, holder, RevertToPointerRoot, time);
    return !trap.Failed();
}

bool X11HearKeysOf(SDL_Window* any, unsigned long window, unsigned long previous, unsigned long& asOf)
{
    asOf = 0;
    const X11Of x = Of(any);
    if (!x)
        return false;
    // Either may be gone meanwhile.
    RequestTrap trap(x.display);
    if (previous != None && previous != window)
        XSelectInput(x.display, previous, NoEventMask);
    if (window == None)
        return false;
    asOf = NextRequest(x.display);
    XSelectInput(x.display, window, FocusChangeMask);
    // It may have them already: the manager read the press before the program did.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x.display, &focus, &revert);
    return IsOrHolds(x.display, window, focus) && !trap.Failed();
}

void X11AskActiveFor(SDL_Window* from, unsigned long window, uint32_t time)
{
    const X11Of x = Of(from);
    if (!x || window == None)
        return;
    // As an application asks for a window, naming its own that has the keys.
    AskManager(X11Of{x.display, window}, "_NET_ACTIVE_WINDOW",
               {1, static_cast<long>(time), static_cast<long>(x.window)});
    XFlush(x.display);
}

unsigned long X11NextRequest(SDL_Window* any)
{
    const X11Of x = Of(any);
    return x ? NextRequest(x.display) : 0;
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

bool X11OutOfSight(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x || X11Viewable(window))
        return false;
    // A manager states a window it took on normal or iconic; until then it has no state, or the
    // withdrawn one of its last hiding. The window may be gone meanwhile.
    RequestTrap trap(x.display);
    const long state = ClientState(x.display, x.window);
    return state == NormalState || state == IconicState;
}

bool X11GiveKeys(SDL_Window* window, uint32_t time, unsigned long* request)
{
    const X11Of x = Of(window);
    // Never as of whenever the server reads the request: it would undo what the user did
    // meanwhile in another program.
    if (!x || time == 0 || !X11Viewable(window))
        return false;
    // Unmapped, framed anew or gone between the look and the request: refused, not fatal.
    RequestTrap trap(x.display);
    if (request)
        *request = NextRequest(x.display);
    XSetInputFocus(x.display, x.window, RevertToParent, time);
    return !trap.Failed();
}

namespace
{

bool ReadRawDoing(const XGenericEventCookie& cookie, FX11News& news)
{
    const int opcode = g_inputOpcode.load(std::memory_order_relaxed);
    if (opcode == 0 || cookie.extension != opcode || !cookie.data)
        return false;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    const bool switching =
        raw->detail >= 0 && raw->detail < 256 && g_switchKeys[raw->detail].load(std::memory_order_relaxed);
    news.time = static_cast<uint32_t>(raw->time);
    news.serial = cookie.serial;
    switch (cookie.evtype) {
    case XI_RawKeyPress:
        news.kind = EX11News::kDoingAnywhere;
        news.switching = switching;
        break;
    case XI_RawKeyRelease:
        // Only the end of a switch of windows, at which a manager makes the one chosen active.
        if (!switching)
            return false;
        news.kind = EX11News::kSwitchLetGo;
        break;
    case XI_RawButtonPress:
        // The wheel's steps are presses of buttons 4 to 7: turning it moves nobody's keys.
        if (raw->detail > 3)
            return false;
        news.kind = EX11News::kDoingAnywhere;
        news.press = true;
        break;
    case XI_RawMotion:
        news.kind = EX11News::kPointerMoved;
        break;
    default:
        return false;
    }
    return news.time != 0;
}

// Whether the server sends a key held down no releases as it repeats it (the display library asks
// it to): then a press that follows a release is a new one. Asked once per display.
bool HeldKeysRepeatWithoutRelease(Display* display)
{
    static Display* asked = nullptr;
    static bool without = false;
    if (display != asked) {
        Bool supported = False;
        without = display && XkbGetDetectableAutoRepeat(display, &supported) && supported;
        asked = display;
    }
    return without;
}

// Which keys switch windows with others, as the keyboard maps them now.
void ReadSwitchKeys(Display* display)
{
    for (std::atomic<bool>& key : g_switchKeys)
        key.store(false, std::memory_order_relaxed);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return;
    for (const int modifier : {ControlMapIndex, Mod1MapIndex, Mod4MapIndex})
        for (int i = 0; i < map->max_keypermod; ++i)
            if (const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i]; code != 0)
                g_switchKeys[code].store(true, std::memory_order_relaxed);
    XFreeModifiermap(map);
}

// Whether a press or release of a window of the program happened over it: one the window holds
// the pointer for comes to it wherever it is made, over another program's window too.
bool Inside(const XButtonEvent& button)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    // The window may be gone meanwhile.
    RequestTrap trap(button.display);
    if (!XGetGeometry(button.display, button.window, &root, &x, &y, &width, &height, &border, &depth))
        return true;
    return button.x >= 0 && button.y >= 0 && button.x < static_cast<int>(width) &&
           button.y < static_cast<int>(height);
}

} // namespace

bool X11ReadNews(const SDL_Event& event, FX11News& news)
{
    news = FX11News();
    const SDL_SysWMmsg* message = event.type == SDL_SYSWMEVENT ? event.syswm.msg : nullptr;
    if (!message || message->subsystem != SDL_SYSWM_X11)
        return false;
    const XEvent& x = message->msg.x11.event;
    switch (x.type) {
    case GenericEvent:
        return ReadRawDoing(x.xcookie, news);
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease: {
        // A click acts as it is let go, and a manager may take that moment for the user's latest.
        const bool key = x.type == KeyPress || x.type == KeyRelease;
        if (!key && (x.xbutton.button > 3 || !Inside(x.xbutton)))
            return false;
        // The release of a key pressed in another window, the keys come meanwhile, was done there.
        static std::bitset<256> pressedHere;
        bool again = false;
        if (key) {
            const size_t code = x.xkey.keycode & 0xff;
            const bool here = x.type == KeyPress || pressedHere.test(code);
            again = x.type == KeyPress && !pressedHere.test(code);
            pressedHere.set(code, x.type == KeyPress);
            if (!here)
                return false;
        }
        news.kind = EX11News::kDoingInProgram;
        news.press = x.type == ButtonPress;
        news.key = key;
        news.keyDown = x.type == KeyPress;
        if (news.keyDown || news.press) {
            const unsigned int state = key ? x.xkey.state : x.xbutton.state;
            news.shift = (state & ShiftMask) != 0;
            news.ctrl = (state & ControlMask) != 0;
            news.alt = (state & Mod1Mask) != 0;
            news.keyAgain = again && HeldKeysRepeatWithoutRelease(x.xkey.display);
        }
        news.time = static_cast<uint32_t>(key ? x.xkey.time : x.xbutton.time);
        news.window = x.xany.window;
        news.serial = x.xany.serial;
        return news.time != 0;
    }
    case DestroyNotify:
        news.kind = EX11News::kWindowGone;
        news.window = x.xdestroywindow.window;
        return true;
    case FocusIn:
        // A manager's grab for its own keys, or the keys moving within the window, move nothing.
        if (x.xfocus.mode == NotifyGrab || x.xfocus.mode == NotifyUngrab ||
            x.xfocus.detail == NotifyInferior || x.xfocus.detail == NotifyPointer) {
            DebugTrace("FX11Desk: keys came to %lx (mode %d, detail %d): not heard\n",
                       static_cast<unsigned long>(x.xfocus.window), x.xfocus.mode, x.xfocus.detail);
            return false;
        }
        news.kind = EX11News::kKeysCame;
        news.window = x.xfocus.window;
        news.serial = x.xfocus.serial;
        return true;
    case ConfigureNotify:
        if (!x.xconfigure.send_event || x.xconfigure.event != x.xconfigure.window)
            return false;
        news.kind = EX11News::kManagerAnswered;
        news.window = x.xconfigure.window;
        news.serial = x.xconfigure.serial;
        return true;
    case PropertyNotify:
        break;
    default:
        return false;
    }
    Display* display = x.xproperty.display;
    news.time = static_cast<uint32_t>(x.xproperty.time);
    news.serial = x.xproperty.serial;
    news.window = x.xproperty.window;
    const Atom atom = x.xproperty.atom;
    if (x.xproperty.window != DefaultRootWindow(display))
        return false;
    if (atom == AtomOf(display, "_NET_ACTIVE_WINDOW")) {
        news.kind = EX11News::kActiveChanged;
    } else if (atom == AtomOf(display, "_NET_CURRENT_DESKTOP")) {
        news.kind = EX11News::kWorkspaceChanged;
    } else if (atom == AtomOf(display, "_NET_SUPPORTING_WM_CHECK")) {
        news.kind = EX11News::kManagerChanged;
    }
    return news.kind != EX11News::kNone;
}

namespace
{

// What this connection already asked of the input extension at the root for all master devices:
// the display library may have asked for some events itself, which a new selection would drop.
void ReadRootInputMask(Display* display, Window root, unsigned char* bits, size_t size)
{
    int count = 0;
    if (XIEventMask* selected = XIGetSelectedEvents(display, root, &count)) {
        for (int i = 0; i < count; ++i)
            if (selected[i].deviceid == XIAllMasterDevices)
                std::copy_n(selected[i].mask,
                            std::min<size_t>(static_cast<size_t>(selected[i].mask_len), size), bits);
        XFree(selected);
    }
}

} // namespace

void X11HearRoot(SDL_Window* any)
{
    const X11Of x = Of(any);
    if (!x)
        return;
    // Added to what the display library asks of the root, if anything: the root's properties (the
    // active window, the workspace, the manager). Not its windows' comings and goings, which
    // every other program's window's move would tell.
    constexpr long kHeard = PropertyChangeMask;
    const Window root = DefaultRootWindow(x.display);
    XWindowAttributes attributes{};
    const long mask = XGetWindowAttributes(x.display, root, &attributes) ? attributes.your_event_mask : 0;
    if ((mask & kHeard) != kHeard)
        XSelectInput(x.display, root, mask | kHeard);
}

void X11Listen(SDL_Window* any)
{
    const X11Of x = Of(any);
    if (!x)
        return;
    XSetWindowAttributes clockAttributes{};
    clockAttributes.event_mask = PropertyChangeMask;
    g_clock.display = x.display;
    g_clock.window = XCreateWindow(x.display, DefaultRootWindow(x.display), -1, -1, 1, 1, 0, 0, InputOnly,
                                   CopyFromParent, CWEventMask, &clockAttributes);
    X11HearRoot(any);
    const Window root = DefaultRootWindow(x.display);
    // The user's presses and keys anywhere, as the input extension tells them to whoever asks at
    // the root: the display library has announced its version of the extension, if the server
    // has one, and may have asked for some of these itself.
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (XQueryExtension(x.display, "XInputExtension", &opcode, &firstEvent, &firstError)) {
        RequestTrap trap(x.display);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        ReadRootInputMask(x.display, root, bits, sizeof bits);
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask wanted{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(x.display, root, &wanted, 1);
        if (!trap.Failed()) {
            ReadSwitchKeys(x.display);
            g_inputOpcode.store(opcode, std::memory_order_relaxed);
        }
    }
    XFlush(x.display);
}

void X11HearPointer(SDL_Window* any, bool hear)
{
    const X11Of x = Of(any);
    if (!x || g_inputOpcode.load(std::memory_order_relaxed) == 0)
        return;
    const Window root = DefaultRootWindow(x.display);
    RequestTrap trap(x.display);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    ReadRootInputMask(x.display, root, bits, sizeof bits);
    if (hear)
        XISetMask(bits, XI_RawMotion);
    else
        XIClearMask(bits, XI_RawMotion);
    XIEventMask wanted{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(x.display, root, &wanted, 1);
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
    X11Of x = Of(window);
    if (!x)
        return 0;
    // On a window of its own that no manager watches: a manager that moves the keys as of the
    // latest time it saw would otherwise see this one.
    if (x.display == g_clock.display && g_clock.window)
        x.window = g_clock.window;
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

unsigned long X11ClipboardOwner(SDL_Window* any)
{
    const X11Of x = Of(any);
    return x ? XGetSelectionOwner(x.display, AtomOf(x.display, "CLIPBOARD")) : 0;
}

bool X11AskClipboard(SDL_Window* window)
{
    const X11Of x = Of(window);
    if (!x || X11ClipboardOwner(window) == None)
        return false;
    // What an earlier answer left is no answer to this ask.
    const Atom property = AtomOf(x.display, "_RAWBENCH_PASTE");
    XDeleteProperty(x.display, x.window, property);
    XConvertSelection(x.display, AtomOf(x.display, "CLIPBOARD"), AtomOf(x.display, "UTF8_STRING"), property,
                      x.window, CurrentTime);
    XFlush(x.display);
    return true;
}

bool X11ClipboardAnswer(const SDL_Event& event, SDL_Window* window, std::string& utf8)
{
    utf8.clear();
    const X11Of x = Of(window);
    const SDL_SysWMmsg* message = event.type == SDL_SYSWMEVENT ? event.syswm.msg : nullptr;
    if (!x || !message || message->subsystem != SDL_SYSWM_X11)
        return false;
    const XSelectionEvent& answer = message->msg.x11.event.xselection;
    const Atom property = AtomOf(x.display, "_RAWBENCH_PASTE");
    if (answer.type != SelectionNotify || answer.requestor != x.window ||
        answer.selection != AtomOf(x.display, "CLIPBOARD"))
        return false;
    if (answer.property != property)
        return true;
    // Text a user pastes is short; more than this is given up, not read.
    constexpr long kMostWords = 1 << 20;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom utf8String = AtomOf(x.display, "UTF8_STRING");
    if (XGetWindowProperty(x.display, x.window, property, 0, kMostWords, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 8 && after == 0) {
        const auto* bytes = reinterpret_cast<const char*>(data);
        if (type == utf8String) {
            utf8.assign(bytes, count);
        } else if (type == XA_STRING) {
            // Latin-1.
            for (unsigned long i = 0; i < count; ++i) {
                const auto c = static_cast<unsigned char>(bytes[i]);
                if (c < 0x80) {
                    utf8 += static_cast<char>(c);
                } else {
                    utf8 += static_cast<char>(0xC0 | (c >> 6));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
        }
    }
    if (data)
        XFree(data);
    // An answer in pieces is not read, nor left behind.
    XDeleteProperty(x.display, x.window, property);
    return true;
}

bool X11WaitForEvents(SDL_Window* any, int timeoutMs, int wake)
{
    const X11Of x = Of(any);
    if (!x)
        return false;
    XFlush(x.display);
    // What came already, read while a request was answered, waits in the library, not on the line.
    if (XEventsQueued(x.display, QueuedAfterReading) > 0)
        return true;
    pollfd watched[2] = {{ConnectionNumber(x.display), POLLIN, 0}, {wake, POLLIN, 0}};
    while (poll(watched, wake >= 0 ? 2 : 1, timeoutMs) < 0 && errno == EINTR) {
    }
    return true;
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
bool X11OutOfSight(SDL_Window*)
{
    return false;
}
bool X11PointerOver(const std::vector<SDL_Window*>&, uint32_t, unsigned long& client, unsigned long*)
{
    client = 0;
    return false;
}
bool X11PointerAt(const std::vector<SDL_Window*>&, int&, int&, bool& overOurs)
{
    overOurs = false;
    return false;
}
unsigned long X11AskManagerBack(SDL_Window*)
{
    return 0;
}
unsigned long X11ActiveWindow(SDL_Window*)
{
    return 0;
}
bool X11GiveKeys(SDL_Window*, uint32_t, unsigned long*)
{
    return false;
}
uint64_t X11ErrorsNoted()
{
    return 0;
}
void X11Forget() {}
bool X11ReadNews(const SDL_Event&, FX11News& news)
{
    news = FX11News();
    return false;
}
void X11Listen(SDL_Window*) {}
void X11HearRoot(SDL_Window*) {}
void X11HearPointer(SDL_Window*, bool) {}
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
bool X11ManagerRuns(SDL_Window*, unsigned long& check)
{
    check = 0;
    return false;
}
bool X11RedirectHeld(SDL_Window*)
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
void X11MapWithoutWaiting(SDL_Window*) {}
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
void X11Resize(SDL_Window*, int, int) {}
bool X11Raise(SDL_Window*)
{
    return false;
}
bool X11FrameOf(SDL_Window*, FOsFrame&)
{
    return false;
}
void X11AskFrame(SDL_Window*) {}
void X11AskAttention(SDL_Window*, bool) {}
EX11Keys X11KeysAt(const std::vector<SDL_Window*>&, bool)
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
bool X11GiveKeysTo(SDL_Window*, unsigned long, uint32_t)
{
    return false;
}
bool X11TakesKeys(SDL_Window*, unsigned long)
{
    return false;
}
bool X11HearKeysOf(SDL_Window*, unsigned long, unsigned long, unsigned long& asOf)
{
    asOf = 0;
    return false;
}
void X11AskActiveFor(SDL_Window*, unsigned long, uint32_t) {}
unsigned long X11NextRequest(SDL_Window*)
{
    return 0;
}
void X11SetShownAt(SDL_Window*, uint32_t) {}
uint32_t X11ServerTime(SDL_Window*)
{
    return 0;
}
void X11AskActive(SDL_Window*, uint32_t) {}
bool X11WaitForEvents(SDL_Window*, int, int)
{
    return false;
}
unsigned long X11ClipboardOwner(SDL_Window*)
{
    return 0;
}
bool X11AskClipboard(SDL_Window*)
{
    return false;
}
bool X11ClipboardAnswer(const SDL_Event&, SDL_Window*, std::string& utf8)
{
    utf8.clear();
    return false;
}

#endif
