/*
 * Sends synthetic keyboard and mouse input to an X display from a thread of its own and logs, with
 * millisecond stamps, where the server puts the keyboard focus. Do() clears the last run's records
 * and starts the thread; the steps called there send input, then sample the focus through
 * NoteKeys(), which first drains queued events with ReadEvents(). Both write the trace and the
 * counts without a lock, so other threads read them once Finish() has returned true. BusyLoops,
 * apart from that, loads the processors with spinning threads.
 */
#include "TimedHand.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sched.h>

#include <algorithm>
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

// Keeps Xlib's types and macros out of the header, which just declares this struct.
struct TimedHand::Connection {
    Display* display = nullptr;
    Atom activate = None;
};

TimedHand::TimedHand() : m_x(std::make_unique<Connection>())
{
    m_x->display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    // Without the XTest extension no input can be sent, so the display is closed and nulled, and
    // Ready() then reports false as for a failed open.
    if (m_x->display && !XTestQueryExtension(m_x->display, &event, &error, &major, &minor)) {
        XCloseDisplay(m_x->display);
        m_x->display = nullptr;
    }
    if (!m_x->display)
        return;
    // Requests to the window manager go to the root, for whoever listens there to hear too.
    m_x->activate = XInternAtom(m_x->display, "_NET_ACTIVE_WINDOW", False);
    // The server passes a message sent to the root on to clients that selected a matching event
    // mask. The same mask also brings news of top-level windows coming and going, which
    // ReadEvents() drops as not being of a watched window.
    XSelectInput(m_x->display, DefaultRootWindow(m_x->display), SubstructureNotifyMask);
}

TimedHand::~TimedHand()
{
    // The thread uses the display, so it must end before the connection closes.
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
    // Assigning to a std::thread that is still joinable ends the process; joining also means
    // nobody else writes the fields reset below.
    if (m_thread.joinable())
        m_thread.join();
    // What came meanwhile is not of these moves.
    if (Ready())
        ReadEvents();
    // The records of past events are cleared, but grabbed and takesKeys stay: they describe how
    // the window stands now, and no new event would restate them.
    for (Watched& watched : m_watched) {
        watched.left = watched.gotKey = false;
        watched.grabs = 0;
    }
    m_trace.clear();
    // With no last holder, the first sample in NoteKeys() is logged without being counted as a
    // move.
    m_lastHolder = 0;
    m_moves = 0;
    m_programAsked.clear();
    m_startNs = HandNowNs();
    // Set before the thread starts: set inside it, a Finish() called at once could find the hand
    // idle and return early.
    m_busy = true;
    m_thread = std::thread([this, moves = std::move(moves)] {
        if (Ready()) {
            // Logs who has the keys before the first move, so that later changes have a starting
            // point.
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
    // When the wait gives up, the thread is left running and joinable; the next Do() or the
    // destructor joins it.
    if (done && m_thread.joinable())
        m_thread.join();
    return done;
}

int TimedHand::Elapsed() const
{
    return static_cast<int>((HandNowNs() - m_startNs) / 1000000);
}

// The pointer leads into m_watched, so a later Watch() that adds a window may leave it dangling.
TimedHand::Watched* TimedHand::priWatched(unsigned long window)
{
    for (Watched& watched : m_watched)
        if (watched.window == window)
            return &watched;
    return nullptr;
}

void TimedHand::Watch(unsigned long window)
{
    if (window == 0 || priWatched(window))
        return;
    // Selected before the hints are read, so a change in between still arrives as a
    // PropertyNotify. Several clients may select key presses on one window, so listening here
    // takes none from its owner.
    XSelectInput(m_x->display, window, FocusChangeMask | KeyPressMask | PropertyChangeMask);
    Watched watched;
    watched.window = window;
    if (XWMHints* hints = XGetWMHints(m_x->display, window)) {
        // A window that leaves the input hint unset counts as taking keys; only a hint set to
        // False gives 0. With no hints at all, takesKeys stays -1.
        watched.takesKeys = (hints->flags & InputHint) == 0 || hints->input ? 1 : 0;
        XFree(hints);
    }
    m_watched.push_back(watched);
}

int TimedHand::ProgramAsks()
{
    // Those sent long before and not read yet count as before now.
    if (Ready())
        ReadEvents();
    return static_cast<int>(m_programAsked.size());
}

int TimedHand::ProgramAsksFor(unsigned long window, int since)
{
    if (Ready())
        ReadEvents();
    // The index is clamped to the list: with three requests, since -1 counts from the first and
    // since 5 gives an empty range, hence 0.
    const auto from = m_programAsked.begin() + std::min<size_t>(std::max(since, 0), m_programAsked.size());
    return static_cast<int>(std::count(from, m_programAsked.end(), window));
}

bool TimedHand::SaysItTakesKeys(unsigned long window)
{
    ReadEvents();
    const Watched* watched = priWatched(window);
    // Unknown (-1) and unwatched windows both give false.
    return watched && watched->takesKeys == 1;
}

void TimedHand::ReadEvents()
{
    Display* display = m_x->display;
    char line[96];
    // XPending() flushes what is still unsent and counts what has arrived, so XNextEvent() does
    // not block here.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage) {
            // Handled before the lookup of watched windows, since a request may name a window the
            // hand does not watch.
            if (event.xclient.message_type != m_x->activate)
                continue;
            const long source = event.xclient.data.l[0];
            if (source == 1)
                m_programAsked.push_back(event.xclient.window);
            std::snprintf(line, sizeof line, "%d 0x%lx asked for (%s)\n", Elapsed(),
                          static_cast<unsigned long>(event.xclient.window),
                          source == 1 ? "by a program" : "for the user");
            m_trace += line;
            continue;
        }
        Watched* watched = priWatched(event.xany.window);
        if (!watched)
            continue;
        switch (event.type) {
        case FocusOut:
            watched->left = true;
            // A grab takes the keys away for a while without moving the focus, so it is not
            // counted as a move. In the other modes the focus itself left, and this event shows it
            // even if the focus came back between two samples.
            if (event.xfocus.mode == NotifyGrab) {
                watched->grabbed = true;
                ++watched->grabs;
            } else {
                watched->grabbed = false;
                ++m_moves;
            }
            break;
        case FocusIn:
            // Ends the grab but leaves `left` set, so a brief loss of the keys still shows
            // afterwards.
            if (event.xfocus.mode == NotifyUngrab)
                watched->grabbed = false;
            break;
        case KeyPress:
            watched->gotKey = true;
            break;
        case PropertyNotify: {
            if (event.xproperty.atom != XA_WM_HINTS)
                break;
            XWMHints* hints = XGetWMHints(display, watched->window);
            const int takes = !hints || (hints->flags & InputHint) == 0 || hints->input ? 1 : 0;
            if (hints)
                XFree(hints);
            // A program may write the same hints again; only a change gets a line in the trace.
            if (takes != watched->takesKeys) {
                watched->takesKeys = takes;
                std::snprintf(line, sizeof line, "%d 0x%lx says it takes %s\n", Elapsed(), watched->window,
                              takes ? "keys" : "no keys");
                m_trace += line;
            }
            break;
        }
        default:
            break;
        }
    }
}

void TimedHand::NoteKeys()
{
    ReadEvents();
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_x->display, &focus, &revert);
    // An unchanged holder adds no line, except as the first line of an empty trace. Samples A, A,
    // B log A and B, and count one move here.
    if (focus == m_lastHolder && !m_trace.empty())
        return;
    if (m_lastHolder != 0 && focus != m_lastHolder)
        ++m_moves;
    m_lastHolder = focus;
    char line[64];
    std::snprintf(line, sizeof line, "%d 0x%lx\n", Elapsed(), static_cast<unsigned long>(focus));
    m_trace += line;
}

void TimedHand::Key(const char* name)
{
    // An unknown name or a key missing from the keyboard gives 0, and nothing is sent or logged.
    // The code names a physical key without its modifiers: "A" presses the same key as "a".
    const KeyCode code = XKeysymToKeycode(m_x->display, XStringToKeysym(name));
    if (code == 0)
        return;
    char line[64];
    std::snprintf(line, sizeof line, "%d key %s\n", Elapsed(), name);
    m_trace += line;
    XTestFakeKeyEvent(m_x->display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_x->display, code, False, CurrentTime);
    // Waits until the server has processed both events, so the sample that follows is taken after
    // them.
    XSync(m_x->display, False);
    NoteKeys();
}

// Nothing here lets a held key go later, so the moves must pair each down with an up.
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
    // The window's focus changes and the keys it gets reach the hand too.
    Watch(window);
    // Drains older events before the flags are cleared, so they are not taken for results of this
    // key, and refreshes m_lastHolder for `before`.
    NoteKeys();
    // `window` must not be 0: Watch() ignores it, and there would be no entry to point to.
    Watched* watched = priWatched(window);
    watched->left = watched->gotKey = false;
    const bool before = m_lastHolder == window;
    Key(name);
    // The server holds keys back while a window manager's grab freezes the keyboard, and gives
    // them to whoever has the keys once it lets go: the key reached the window if the window
    // says so.
    const long long end = HandNowNs() + 2000LL * 1000000;
    while (!watched->gotKey && HandNowNs() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReadEvents();
    }
    const bool got = watched->gotKey;
    // A key that arrives is not enough: if a manager grabs the keyboard for a moment and then lets
    // the key through, `left` is set and the answer is false.
    const bool sure = before && !watched->left && got;
    if (!sure)
        m_trace += got ? "  (the keys moved meanwhile)\n" : "  (the key never reached the window)\n";
    return sure;
}

void TimedHand::Click(int x, int y)
{
    // The motion goes first because the button events act wherever the pointer is.
    XTestFakeMotionEvent(m_x->display, DefaultScreen(m_x->display), x, y, CurrentTime);
    XTestFakeButtonEvent(m_x->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_x->display, 1, False, CurrentTime);
    XSync(m_x->display, False);
    NoteKeys();
}

void TimedHand::PointTo(int x, int y)
{
    char line[64];
    std::snprintf(line, sizeof line, "%d pointer to %d,%d\n", Elapsed(), x, y);
    m_trace += line;
    XTestFakeMotionEvent(m_x->display, DefaultScreen(m_x->display), x, y, CurrentTime);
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
        // Sleeps 2 ms or what is left, whichever is shorter: Pause(5) samples at about 0, 2 and 4
        // ms, then once more at the end.
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<long long>(left, 2000000)));
    }
    NoteKeys();
}

bool TimedHand::UntilKeysIn(unsigned long window, int boundMs)
{
    const long long end = HandNowNs() + static_cast<long long>(boundMs) * 1000000;
    // A bound of 0 or less returns false without looking.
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
            // The server refuses the grab while another client holds the keyboard. A successful
            // one sends grab-mode focus events as well, so a watched window with the keys records
            // this probe in `left` and `grabs`.
            if (grabbed != GrabSuccess)
                return false;
            XUngrabKeyboard(display, CurrentTime);
            XSync(display, False);
            return true;
        },
        boundMs);
}

bool TimedHand::UntilSwitchBegins(unsigned long from, int boundMs)
{
    Display* display = m_x->display;
    const KeyCode tab = XKeysymToKeycode(display, XK_Tab);
    const bool began = Until(
        [&] {
            // Until() calls NoteKeys() before this check, so the holder is fresh.
            if (m_lastHolder != from)
                return true;
            // Tab's own hold ends as the server handles its release; what the hand heard up to
            // the answer came before.
            char keys[32] = {};
            XQueryKeymap(display, keys);
            // The map has one bit per key code: code 23 is bit 7 of byte 2.
            if ((keys[tab / 8] & (1 << (tab % 8))) != 0)
                return false;
            // Reading the key map waited for the server's answer, so grab events sent before it
            // are already here to be read. If `from` is not watched, only the focus leaving it can
            // end the wait.
            ReadEvents();
            const Watched* watched = priWatched(from);
            return watched && watched->grabbed;
        },
        boundMs);
    // A focus that moved already has its line from NoteKeys(); a grab leaves the holder unchanged
    // and needs its own.
    if (began && m_lastHolder == from)
        Note("the window manager holds the keyboard");
    return began;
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
    // Only the number goes through the small buffer, so the text may be of any length.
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
        // Fails when the pointer is on another screen; a child of None means no deeper window lies
        // under it. With no name found on the way down, the answer stays "the root".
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
        // Translates from the root at each level, so x and y remain screen coordinates while `at`
        // descends.
        if (!XTranslateCoordinates(display, root, at, x, y, &wx, &wy, &child) || child == None)
            break;
        // Set at the first level only: for an unnamed frame 0x60 around a client 0x22 named
        // "Save", topLevel is 0x60 and the name is that of 0x22.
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
    // Counts the processors this process may run on, not those of the machine: limited to 2 of 8,
    // it starts 2 loops. If the query fails, one loop runs.
    const int count = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    for (int i = 0; i < count; ++i)
        m_loops.emplace_back([this] {
            // Volatile, so the compiler must keep the counting.
            volatile unsigned long spun = 0;
            while (!m_stop.load(std::memory_order_relaxed))
                spun = spun + 1;
        });
}

BusyLoops::~BusyLoops()
{
    // Must come before the joins, which would otherwise wait forever.
    m_stop = true;
    for (std::thread& loop : m_loops)
        loop.join();
}
