#include "AnotherProgram.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestWait.h"
#include "XStacking.h"
#include "XTestInput.h"

namespace
{

// What a window manager tells programs apart by: its class, and the process that made it. This
// one lives in the test's process, beside Rawbench: it names the process that started the test,
// so that a manager that groups the windows of one process (KDE's) takes it for another program.
void NameAnotherProgram(Display* d, ::Window window, const char* name)
{
    XClassHint kind{const_cast<char*>(name), const_cast<char*>("AnotherProgram")};
    XSetClassHint(d, window, &kind);
    const long pid = static_cast<long>(getppid());
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
}

// Whether the window's top left corner is at (left, top) of the screen, or its frame's where the
// window manager speaks no desktop conventions (twm puts the frame where the window asked to be).
bool StandsAt(Display* d, ::Window window, int left, int top)
{
    ::Window child = 0;
    int x = 0, y = 0;
    if (XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) && x == left && y == top)
        return true;
    XWindowAttributes frame{};
    const char* manager = std::getenv("RB_WINDOW_MANAGER");
    return manager && std::string(manager) == "twm" &&
           XGetWindowAttributes(d, XTopLevelOf(d, window), &frame) && frame.x == left && frame.y == top;
}

// A window of a connection of the test's own is on the screen.
bool IsViewableOn(Display* d, ::Window window)
{
    if (!d || !window)
        return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable;
}

} // namespace

struct AnotherProgram::Connection {
    Display* display = nullptr;
    ::Window window = 0;
};

AnotherProgram::AnotherProgram(int left, int top, int width, int height, const std::function<void()>& step)
    : m_x(std::make_unique<Connection>())
{
    m_x->display = XOpenDisplay(nullptr);
    if (!m_x->display)
        return;
    Display* d = m_x->display;
    m_x->window = XCreateSimpleWindow(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0x336699);
    XStoreName(d, m_x->window, "Another program");
    NameAnotherProgram(d, m_x->window, "another");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, m_x->window, &hints);
    XSizeHints place{};
    place.flags = USPosition | PWinGravity;
    place.x = left;
    place.y = top;
    place.win_gravity = StaticGravity;
    XSetWMNormalHints(d, m_x->window, &place);
    XSelectInput(d, m_x->window, KeyPressMask | ButtonPressMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(d, m_x->window);
    XSync(d, False);
    // A window manager on a busy machine may take long to map it, and frames it first where it
    // likes (KDE's in the corner) before it puts it where it was asked: a click meant for it would
    // land on what it moves away from.
    WaitUntil([&] { return IsShown() && StandsAt(d, m_x->window, left, top); }, step, kSlowCall);
}

AnotherProgram::~AnotherProgram()
{
    if (!m_x->display)
        return;
    if (m_x->window)
        XDestroyWindow(m_x->display, m_x->window);
    XCloseDisplay(m_x->display);
}

bool AnotherProgram::IsShown() const
{
    return IsViewableOn(m_x->display, m_x->window);
}

bool AnotherProgram::ClickInto(const std::function<void()>& step)
{
    if (!IsShown())
        return false;
    Display* d = m_x->display;
    const auto going = [&] {
        Pump();
        if (step)
            step();
    };
    // Where the hand can reach it: a window of Rawbench may have come over it, which a window
    // manager would have raised it from on the click. A busy manager raises it late, and one may
    // refuse: the hand clicks once it sees it there.
    XRaiseWindow(d, m_x->window);
    XSync(d, False);
    int x = 0, y = 0;
    if (!ScreenCentre(x, y))
        return false;
    const ::Window own = XTopLevelOf(d, m_x->window);
    if (!WaitUntil([&] { return XTopAt(d, x, y) == own; }, going, kSlowCall)) {
        std::fprintf(stderr, "the other program's middle, %d,%d, stays covered by 0x%lx\n", x, y,
                     static_cast<unsigned long>(XTopAt(d, x, y)));
        return false;
    }
    const int presses = Presses();
    if (!RunXdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) ||
        !RunXdotool({"click", "1"}))
        return false;
    const bool pressed = WaitUntil([&] { return Presses() > presses; }, going, kSlowCall);
    // A busy window manager gives the keys late; where none runs, Rawbench's loop does as it
    // reads the press.
    const char* manager = std::getenv("RB_WINDOW_MANAGER");
    const bool managed = manager && *manager && std::string(manager) != "none";
    if (pressed && WaitUntil([&] { return HasKeys(); }, going,
                             managed ? std::chrono::milliseconds(kHangBound) : kSlowCall))
        return true;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    std::fprintf(stderr, "a click into the other program (0x%lx) at %d,%d %s; the keys are in 0x%lx\n",
                 static_cast<unsigned long>(m_x->window), x, y, pressed ? "reached it" : "did not reach it",
                 static_cast<unsigned long>(focus));
    return false;
}

bool AnotherProgram::ScreenCentre(int& x, int& y) const
{
    if (!IsShown())
        return false;
    ::Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_x->display, m_x->window, &attributes);
    return XTranslateCoordinates(m_x->display, m_x->window, DefaultRootWindow(m_x->display),
                                 attributes.width / 2, attributes.height / 2, &x, &y, &child) != 0;
}

bool AnotherProgram::UpperPoint(int& x, int& y) const
{
    if (!ScreenCentre(x, y))
        return false;
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_x->display, m_x->window, &attributes);
    y -= attributes.height / 4;
    return true;
}

bool AnotherProgram::LowerPoint(int& x, int& y) const
{
    if (!ScreenCentre(x, y))
        return false;
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_x->display, m_x->window, &attributes);
    y += attributes.height / 4;
    return true;
}

bool AnotherProgram::WaitProperty(unsigned long window, const char* name)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom property = XInternAtom(display, name, False);
    const bool found = WaitUntil([&] {
        int count = 0;
        Atom* atoms = XListProperties(display, window, &count);
        const bool has = atoms && std::find(atoms, atoms + count, property) != atoms + count;
        if (atoms)
            XFree(atoms);
        return has;
    });
    XCloseDisplay(display);
    return found;
}

bool AnotherProgram::HasKeys() const
{
    if (!m_x->display)
        return false;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_x->display, &focus, &revert);
    return m_x->window != 0 && focus == m_x->window;
}

unsigned long AnotherProgram::XWindow() const
{
    return m_x->window;
}

unsigned long AnotherProgram::TopLevel() const
{
    return m_x->display && m_x->window ? XTopLevelOf(m_x->display, m_x->window) : 0;
}

bool AnotherProgram::Outline(int& left, int& top, int& width, int& height) const
{
    XWindowAttributes attributes{};
    const ::Window outer = TopLevel();
    if (!outer || !XGetWindowAttributes(m_x->display, outer, &attributes))
        return false;
    left = attributes.x;
    top = attributes.y;
    width = attributes.width + 2 * attributes.border_width;
    height = attributes.height + 2 * attributes.border_width;
    return true;
}

void AnotherProgram::Pump()
{
    if (!m_x->display)
        return;
    while (XPending(m_x->display) > 0) {
        XEvent event;
        XNextEvent(m_x->display, &event);
        if (event.type == ButtonPress) {
            ++m_presses;
            XWindowAttributes attributes{};
            if (m_closes && XGetWindowAttributes(m_x->display, m_x->window, &attributes) &&
                event.xbutton.y >= attributes.height / 2) {
                XDestroyWindow(m_x->display, m_x->window);
                XSync(m_x->display, False);
                m_x->window = 0;
                m_gone = true;
                return;
            }
            if (m_takesKeys) {
                XSetInputFocus(m_x->display, m_x->window, RevertToPointerRoot, event.xbutton.time);
                XSync(m_x->display, False);
            }
        } else if (event.type == FocusIn) {
            m_gotKeys = true;
        } else if (event.type == KeyPress) {
            const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
            m_typed += (m_typed.empty() ? "" : " ") + std::string(name ? name : "?");
        }
    }
}

int AnotherProgram::StackingPlace() const
{
    return m_x->display ? XPlaceOf(m_x->display, m_x->window) : -1;
}

struct TaskBar::Connection {
    Display* display = nullptr;
    ::Window window = 0;
    // Written to end the thread's wait.
    int stop = -1;
};

TaskBar::TaskBar(int left, int top, int width, int height, const std::function<void()>& step)
    : m_x(std::make_unique<Connection>())
{
    m_x->display = XOpenDisplay(nullptr);
    if (!m_x->display)
        return;
    Display* d = m_x->display;
    m_x->window = XCreateSimpleWindow(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0x445566);
    XStoreName(d, m_x->window, "Task bar");
    NameAnotherProgram(d, m_x->window, "taskbar");
    // A panel: managers keep it on top, frame it not, and never give it the keys.
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, m_x->window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(d, m_x->window, &hints);
    XSizeHints place{};
    place.flags = USPosition | PWinGravity;
    place.x = left;
    place.y = top;
    place.win_gravity = StaticGravity;
    XSetWMNormalHints(d, m_x->window, &place);
    XSelectInput(d, m_x->window, ButtonPressMask);
    XMapRaised(d, m_x->window);
    XSync(d, False);
    WaitUntil([&] { return IsShown() && StandsAt(d, m_x->window, left, top); }, step, kSlowCall);
    m_x->stop = eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { Listen(); });
}

TaskBar::~TaskBar()
{
    m_stop.store(true);
    if (m_x->stop >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_x->stop, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_x->stop >= 0)
        close(m_x->stop);
    if (!m_x->display)
        return;
    if (m_x->window)
        XDestroyWindow(m_x->display, m_x->window);
    XCloseDisplay(m_x->display);
}

bool TaskBar::IsShown() const
{
    return IsViewableOn(m_x->display, m_x->window);
}

bool TaskBar::ScreenPoint(int& x, int& y) const
{
    if (!IsShown())
        return false;
    ::Window child = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_x->display, m_x->window, &attributes);
    return XTranslateCoordinates(m_x->display, m_x->window, DefaultRootWindow(m_x->display),
                                 attributes.width / 2, attributes.height / 2, &x, &y, &child) != 0;
}

void TaskBar::Listen()
{
    Display* d = m_x->display;
    if (!d)
        return;
    pollfd watched[2] = {{ConnectionNumber(d), POLLIN, 0}, {m_x->stop, POLLIN, 0}};
    while (!m_stop.load()) {
        if (XPending(d) == 0) {
            poll(watched, 2, -1);
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        const unsigned long target = m_for.load();
        if (event.type != ButtonPress || target == 0)
            continue;
        // As a pager asks, for the user, as of the press.
        XEvent ask{};
        ask.xclient.type = ClientMessage;
        ask.xclient.window = target;
        ask.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        ask.xclient.format = 32;
        ask.xclient.data.l[0] = 2;
        ask.xclient.data.l[1] = static_cast<long>(event.xbutton.time);
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
        XFlush(d);
        ++m_asked;
    }
}
