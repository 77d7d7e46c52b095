#include "TimedHand.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sched.h>

#include <chrono>
#include <cstdio>

#include "TestWait.h"

namespace
{

long long HandNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct TimedHand::Connection {
    Display* display = nullptr;
};

TimedHand::TimedHand() : m_x(std::make_unique<Connection>())
{
    m_x->display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (m_x->display && !XTestQueryExtension(m_x->display, &event, &error, &major, &minor)) {
        XCloseDisplay(m_x->display);
        m_x->display = nullptr;
    }
}

TimedHand::~TimedHand()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_x->display)
        XCloseDisplay(m_x->display);
}

bool TimedHand::Ready() const
{
    return m_x->display != nullptr;
}

void TimedHand::Do(std::function<void(TimedHand&)> moves)
{
    if (m_thread.joinable())
        m_thread.join();
    m_trace.clear();
    m_lastHolder = 0;
    m_startNs = HandNowNs();
    m_busy = true;
    m_thread = std::thread([this, moves = std::move(moves)] {
        if (Ready()) {
            NoteKeys();
            moves(*this);
            NoteKeys();
        }
        m_busy = false;
    });
}

bool TimedHand::Finish(const std::function<void()>& step)
{
    const bool done = WaitUntil([&] { return !Busy(); }, step);
    if (done && m_thread.joinable())
        m_thread.join();
    return done;
}

int TimedHand::Elapsed() const
{
    return static_cast<int>((HandNowNs() - m_startNs) / 1000000);
}

void TimedHand::NoteKeys()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_x->display, &focus, &revert);
    if (focus == m_lastHolder && !m_trace.empty())
        return;
    m_lastHolder = focus;
    char line[64];
    std::snprintf(line, sizeof line, "%d 0x%lx\n", Elapsed(), static_cast<unsigned long>(focus));
    m_trace += line;
}

void TimedHand::Key(const char* name)
{
    const KeyCode code = XKeysymToKeycode(m_x->display, XStringToKeysym(name));
    if (code == 0)
        return;
    char line[64];
    std::snprintf(line, sizeof line, "%d key %s\n", Elapsed(), name);
    m_trace += line;
    XTestFakeKeyEvent(m_x->display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_x->display, code, False, CurrentTime);
    XSync(m_x->display, False);
    NoteKeys();
}

void TimedHand::Hold(const char* name, bool down)
{
    const KeyCode code = XKeysymToKeycode(m_x->display, XStringToKeysym(name));
    if (code == 0)
        return;
    char line[64];
    std::snprintf(line, sizeof line, "%d key %s %s\n", Elapsed(), name, down ? "down" : "up");
    m_trace += line;
    XTestFakeKeyEvent(m_x->display, code, down ? True : False, CurrentTime);
    XSync(m_x->display, False);
    NoteKeys();
}

bool TimedHand::KeyWhileKeysIn(const char* name, unsigned long window)
{
    Display* display = m_x->display;
    // The window's focus changes and the keys it gets reach the hand too.
    if (window != m_watched) {
        XSelectInput(display, window, FocusChangeMask | KeyPressMask);
        m_watched = window;
    }
    XSync(display, False);
    XEvent event;
    while (XCheckTypedWindowEvent(display, window, FocusOut, &event) ||
           XCheckTypedWindowEvent(display, window, KeyPress, &event)) {
    }
    NoteKeys();
    const bool before = m_lastHolder == window;
    Key(name);
    // The server holds keys back while a window manager's grab freezes the keyboard, and gives
    // them to whoever has the keys once it lets go: the key reached the window if the window
    // says so.
    const long long end = HandNowNs() + 2000LL * 1000000;
    bool got = false;
    while (!got && HandNowNs() < end) {
        got = XCheckTypedWindowEvent(display, window, KeyPress, &event) != 0;
        if (!got)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool left = XCheckTypedWindowEvent(display, window, FocusOut, &event) != 0;
    const bool sure = before && !left && got;
    if (!sure)
        m_trace += got ? "  (the keys moved meanwhile)\n" : "  (the key never reached the window)\n";
    return sure;
}

void TimedHand::Click(int x, int y)
{
    XTestFakeMotionEvent(m_x->display, DefaultScreen(m_x->display), x, y, CurrentTime);
    XTestFakeButtonEvent(m_x->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_x->display, 1, False, CurrentTime);
    XSync(m_x->display, False);
    NoteKeys();
}

void TimedHand::Pause(int ms)
{
    const long long end = HandNowNs() + static_cast<long long>(ms) * 1000000;
    // Where the keys are, every few milliseconds: a window that takes them a moment shows.
    while (HandNowNs() < end) {
        NoteKeys();
        const long long left = end - HandNowNs();
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<long long>(left, 2000000)));
    }
    NoteKeys();
}

bool TimedHand::UntilKeysIn(unsigned long window, int boundMs)
{
    const long long end = HandNowNs() + static_cast<long long>(boundMs) * 1000000;
    while (HandNowNs() < end) {
        NoteKeys();
        if (m_lastHolder == window)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool TimedHand::UntilKeyboardFree(int boundMs)
{
    Display* display = m_x->display;
    return Until(
        [display] {
            // Taken and let go at once: whoever has the keys keeps them.
            const int grabbed = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                                              GrabModeAsync, CurrentTime);
            if (grabbed != GrabSuccess)
                return false;
            XUngrabKeyboard(display, CurrentTime);
            XSync(display, False);
            return true;
        },
        boundMs);
}

bool TimedHand::Until(const std::function<bool()>& done, int boundMs)
{
    const long long end = HandNowNs() + static_cast<long long>(boundMs) * 1000000;
    while (HandNowNs() < end) {
        NoteKeys();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void TimedHand::Note(const std::string& text)
{
    char line[32];
    std::snprintf(line, sizeof line, "%d ", Elapsed());
    m_trace += line + text + "\n";
}

std::string TimedHand::NameUnderPointer()
{
    Display* display = m_x->display;
    ::Window at = DefaultRootWindow(display);
    std::string name = "the root";
    // Down the windows under the point to the first one named (a frame's client).
    for (int depth = 0; depth < 8; ++depth) {
        ::Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, at, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
            break;
        char* text = nullptr;
        if (XFetchName(display, child, &text) && text) {
            char line[64];
            std::snprintf(line, sizeof line, "0x%lx ", static_cast<unsigned long>(child));
            name = line + std::string("\"") + text + "\"";
            XFree(text);
            return name;
        }
        at = child;
    }
    return name;
}

std::string TimedHand::NameAt(int x, int y, unsigned long* topLevel)
{
    Display* display = m_x->display;
    const ::Window root = DefaultRootWindow(display);
    ::Window at = root;
    if (topLevel)
        *topLevel = 0;
    // Down the windows that hold the point to the first one named.
    for (int depth = 0; depth < 8; ++depth) {
        ::Window child = 0;
        int wx = 0, wy = 0;
        if (!XTranslateCoordinates(display, root, at, x, y, &wx, &wy, &child) || child == None)
            break;
        if (topLevel && at == root)
            *topLevel = child;
        char* text = nullptr;
        if (XFetchName(display, child, &text) && text) {
            char line[64];
            std::snprintf(line, sizeof line, "0x%lx ", static_cast<unsigned long>(child));
            const std::string name = line + std::string("\"") + text + "\"";
            XFree(text);
            return name;
        }
        at = child;
    }
    return "the root";
}

std::string TimedHand::KeysTrace() const
{
    return m_trace;
}

BusyLoops::BusyLoops()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int count = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    for (int i = 0; i < count; ++i)
        m_loops.emplace_back([this] {
            volatile unsigned long spun = 0;
            while (!m_stop.load(std::memory_order_relaxed))
                spun = spun + 1;
        });
}

BusyLoops::~BusyLoops()
{
    m_stop = true;
    for (std::thread& loop : m_loops)
        loop.join();
}
