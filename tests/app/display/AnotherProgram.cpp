#include "AnotherProgram.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>

#include "TestWait.h"
#include "XStacking.h"
#include "XTestInput.h"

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
    // A window manager on a busy machine may take long to map it.
    WaitUntil([&] { return IsShown(); }, step);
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
    if (!m_x->display || !m_x->window)
        return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(m_x->display, m_x->window, &attributes) && attributes.map_state == IsViewable;
}

bool AnotherProgram::ClickInto(const std::function<void()>& step)
{
    if (!IsShown())
        return false;
    // Where the hand can reach it: a window of Rawbench may have come over it, which a window
    // manager would have raised it from on the click.
    XRaiseWindow(m_x->display, m_x->window);
    XSync(m_x->display, False);
    int x = 0, y = 0;
    if (!ScreenCentre(x, y) || !RunXdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) ||
        !RunXdotool({"click", "1"}))
        return false;
    return WaitUntil([&] { return HasKeys(); },
                     [&] {
                         Pump();
                         if (step)
                             step();
                     });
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
    return focus == m_x->window;
}

unsigned long AnotherProgram::XWindow() const
{
    return m_x->window;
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
            // Where no window manager gives it the keys, the program takes them on a click.
            XSetInputFocus(m_x->display, m_x->window, RevertToPointerRoot, event.xbutton.time);
            XSync(m_x->display, False);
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
