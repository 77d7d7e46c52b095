#include "WindowSwitcher.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

struct WindowSwitcher::Connection {
    Display* display = nullptr;
    ::Window window = 0;
    // Written to wake the thread: to open, or to end.
    int wake = -1;
};

WindowSwitcher::WindowSwitcher(int left, int top, int width, int height) : m_x(std::make_unique<Connection>())
{
    m_x->display = XOpenDisplay(nullptr);
    if (!m_x->display)
        return;
    Display* d = m_x->display;
    // Over everything, unframed, as switchers come; never the manager's to place or to focus.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x664433;
    attributes.event_mask = KeyPressMask;
    m_x->window = XCreateWindow(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(d, m_x->window, "Window switcher");
    XSync(d, False);
    m_x->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Listen(); });
}

WindowSwitcher::~WindowSwitcher()
{
    m_stop.store(true);
    if (m_x->wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_x->wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_x->wake >= 0)
        close(m_x->wake);
    if (!m_x->display)
        return;
    XDestroyWindow(m_x->display, m_x->window);
    XCloseDisplay(m_x->display);
}

bool WindowSwitcher::Ready() const
{
    return m_x->display != nullptr && m_x->wake >= 0;
}

unsigned long WindowSwitcher::XWindow() const
{
    return m_x->window;
}

void WindowSwitcher::OpenFor(unsigned long window)
{
    m_for.store(window);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_x->wake, &one, sizeof one);
}

void WindowSwitcher::Listen()
{
    Display* d = m_x->display;
    if (!d)
        return;
    const Atom activate = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    pollfd watched[2] = {{ConnectionNumber(d), POLLIN, 0}, {m_x->wake, POLLIN, 0}};
    while (!m_stop.load()) {
        if (XPending(d) == 0) {
            // While a manager holds the keyboard for a moment of its own, the switcher asks again
            // as soon as the server has anything new; otherwise it sleeps until woken.
            poll(watched, 2, m_wanted ? 5 : -1);
            uint64_t woken = 0;
            if (read(m_x->wake, &woken, sizeof woken) == sizeof woken && !m_stop.load() &&
                m_for.load() != 0) {
                // No manager stands between: it is on the screen once the server has read the map.
                XMapRaised(d, m_x->window);
                XSync(d, False);
                m_wanted = true;
            }
            if (m_wanted && !m_stop.load() &&
                XGrabKeyboard(d, m_x->window, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                    GrabSuccess) {
                m_wanted = false;
                m_holds.store(true);
            }
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != KeyPress || XLookupKeysym(&event.xkey, 0) != XK_Return || !m_holds.load())
            continue;
        // Lets the keyboard go and goes, then asks as of the key: the keys never were its own.
        XUngrabKeyboard(d, event.xkey.time);
        XUnmapWindow(d, m_x->window);
        m_holds.store(false);
        XEvent ask{};
        ask.xclient.type = ClientMessage;
        ask.xclient.window = m_for.load();
        ask.xclient.message_type = activate;
        ask.xclient.format = 32;
        ask.xclient.data.l[0] = 2;
        ask.xclient.data.l[1] = static_cast<long>(event.xkey.time);
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
        XFlush(d);
        ++m_asked;
    }
}
