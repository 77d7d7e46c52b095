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
    attributes.event_mask = KeyPressMask | FocusChangeMask;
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
    bool asked = false;
    pollfd watched[2] = {{ConnectionNumber(d), POLLIN, 0}, {m_x->wake, POLLIN, 0}};
    while (!m_stop.load()) {
        if (XPending(d) == 0) {
            poll(watched, 2, -1);
            uint64_t woken = 0;
            if (read(m_x->wake, &woken, sizeof woken) == sizeof woken && !m_stop.load() &&
                m_for.load() != 0) {
                asked = false;
                // No manager stands between: it is on the screen once the server has read the map.
                XMapRaised(d, m_x->window);
                XSync(d, False);
                XSetInputFocus(d, m_x->window, RevertToParent, CurrentTime);
                XFlush(d);
            }
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        switch (event.type) {
        case KeyPress: {
            if (XLookupKeysym(&event.xkey, 0) != XK_Return || asked)
                break;
            XEvent ask{};
            ask.xclient.type = ClientMessage;
            ask.xclient.window = m_for.load();
            ask.xclient.message_type = activate;
            ask.xclient.format = 32;
            ask.xclient.data.l[0] = 2;
            ask.xclient.data.l[1] = static_cast<long>(event.xkey.time);
            XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &ask);
            XFlush(d);
            asked = true;
            ++m_asked;
            break;
        }
        case FocusOut:
            // It goes once the manager moved the keys: gone before, it would hand them to the root
            // as of the moment it went, which an activation as of the key could not undo.
            if (asked && (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed)) {
                XUnmapWindow(d, m_x->window);
                XFlush(d);
                asked = false;
            }
            break;
        default:
            break;
        }
    }
}
