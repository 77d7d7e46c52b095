#pragma once

// A user's hand in real time: on a thread and a connection to the X server of its own, it presses
// keys and clicks at the moments the journey gives, however busy Rawbench's loop is, and notes
// where the X server puts the keys meanwhile. And busy loops on every processor the test may use,
// as a batch loads the machine.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TimedHand
{
public:
    TimedHand();
    ~TimedHand();
    TimedHand(const TimedHand&) = delete;
    TimedHand& operator=(const TimedHand&) = delete;

    bool Ready() const;
    // Runs `moves` on the hand's thread, from now; Busy() until they are done. The moves call
    // the hand's own steps below.
    void Do(std::function<void(TimedHand&)> moves);
    bool Busy() const { return m_busy.load(); }
    // Waits until the moves are done, running `step` meanwhile (Rawbench's loop goes on).
    bool Finish(const std::function<void()>& step);

    // The hand's steps, on its thread: a key by its X name ("Return", "a"), pressed and let go; a
    // click of the left button at a point of the screen; a pause of `ms` milliseconds, in which
    // the keys' moves are noted; a wait, up to `boundMs`, until the X window `window` has the
    // keys. Each is sent at once.
    void Key(const char* name);
    // A key held down or let go, as Alt is through Alt+Tab.
    void Hold(const char* name, bool down);
    // The same where the X window `window` has the keys: whether it had them from right before the
    // key until it got the key (a window manager may move them in between, and back, or freeze the
    // keyboard a moment and let the key go elsewhere).
    bool KeyWhileKeysIn(const char* name, unsigned long window);
    void Click(int x, int y);
    // The pointer moved to a point of the screen, no button pressed.
    void PointTo(int x, int y);
    void Pause(int ms);
    bool UntilKeysIn(unsigned long window, int boundMs);
    // The X window the keys were last seen in.
    unsigned long KeysHolder() const { return m_lastHolder; }
    // The same until no program holds the keyboard for itself (a manager's switch of windows, a
    // drag of a title bar), which would take a key typed meanwhile.
    bool UntilKeyboardFree(int boundMs);
    // After Tab, with Alt held, `from` having had the keys as Tab went down: waits, up to
    // `boundMs`, for the window manager's sign that it took the switch on, as a hand waits for the
    // switch to show. The keys left `from`, or the manager holds the keyboard for itself once Tab's
    // own hold of it ended, as `from` hears where the hand watches it (a manager that reads Tab late
    // and Alt's release before its hold never ends the switch).
    bool UntilSwitchBegins(unsigned long from, int boundMs);
    // The same until `done`, which another thread's work makes true; a line of the hand's own in
    // its trace.
    bool Until(const std::function<bool()>& done, int boundMs);
    void Note(const std::string& text);
    // What happens to the X window `window` reaches the hand and is noted in its trace: the keys
    // leaving it, and whether it says it takes keys (ICCCM's input hint).
    void Watch(unsigned long window);
    // Moves of the keys the hand saw since the moves began, and requests of a program (source 1,
    // not a task bar's or a user's tool's) that a window manager activate a window: all of them,
    // and those for `window` from the `since`-th on, up to now (once the moves are done too).
    int KeyMoves() const { return m_moves; }
    int ProgramAsks();
    int ProgramAsksFor(unsigned long window, int since);
    // Whether a window it watches says it takes keys, as last heard.
    bool SaysItTakesKeys(unsigned long window);
    // The first named window under the pointer (a frame's client), with its X window.
    std::string NameUnderPointer();
    // The same at (x, y) of the screen, and the top-level window there (a frame), 0 for the root.
    std::string NameAt(int x, int y, unsigned long* topLevel = nullptr);
    // Milliseconds since the moves began.
    int Elapsed() const;

    // Where the keys went since the moves began, "<ms> <window>", and the keys pressed,
    // "<ms> key <name>", a line each.
    std::string KeysTrace() const;

private:
    void NoteKeys();
    void ReadEvents();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    std::thread m_thread;
    std::atomic<bool> m_busy{false};
    std::string m_trace;
    unsigned long m_lastHolder = 0;
    int m_moves = 0;
    std::vector<unsigned long> m_programAsked;
    // What the hand heard of a window it watches since it last looked: the keys leaving it (for a
    // grab's moment too), a key reaching it; whether a grab of the keyboard holds its keys now, and
    // how many began; whether it says it takes keys (-1 unknown).
    struct Watched {
        unsigned long window = 0;
        bool left = false;
        bool gotKey = false;
        bool grabbed = false;
        int grabs = 0;
        int takesKeys = -1;
    };
    Watched* priWatched(unsigned long window);
    std::vector<Watched> m_watched;
    long long m_startNs = 0;
};

// Loops that keep every processor the test may use busy while it lives.
class BusyLoops
{
public:
    BusyLoops();
    ~BusyLoops();
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    int Count() const { return static_cast<int>(m_loops.size()); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_loops;
};
