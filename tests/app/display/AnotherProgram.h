#pragma once

// Another program's window on the same display, as a terminal is beside Rawbench: the user
// clicks into it and types there. It has its own connection to the X server, so to Rawbench it
// is a stranger's window. As a terminal, it never moves the keys itself: a window manager gives
// them, or where none runs Rawbench does, as a manager would.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class AnotherProgram
{
public:
    // A window at (left, top) of the screen, shown and waited for, with `step` run meanwhile (a
    // window manager may wait for Rawbench's loop).
    AnotherProgram(int left, int top, int width, int height, const std::function<void()>& step = {});
    ~AnotherProgram();
    AnotherProgram(const AnotherProgram&) = delete;
    AnotherProgram& operator=(const AnotherProgram&) = delete;

    bool IsShown() const;
    // A click of the hand into its middle, once it stands on top there, and whether it then has
    // the keys; what the click reached and where the keys went is said on failure. `step` runs
    // meanwhile, as Rawbench's loop goes on beside it: where no window manager runs, Rawbench
    // gives it the keys.
    bool ClickInto(const std::function<void()>& step = {});
    // From now on it takes the keys itself on a press, as some toolkits' programs do where no
    // window manager runs; terminals do not.
    void TakeKeysOnPress() { m_takesKeys = true; }
    // Whether the X server gives it the keys.
    bool HasKeys() const;
    // Its X window, and the top-level window that holds it (a manager's frame, or itself) with
    // where that stands on the screen.
    unsigned long XWindow() const;
    unsigned long TopLevel() const;
    bool Outline(int& left, int& top, int& width, int& height) const;
    // The middle of its window on the screen.
    bool ScreenCentre(int& x, int& y) const;
    // Waits, on a connection of its own (another thread may call it), until the X window has the
    // property `name`.
    static bool WaitProperty(unsigned long window, const char* name);
    // Reads what reached it; the keys typed into it so far, by name, space-separated; whether the
    // X server gave it the keys at all since it was shown.
    void Pump();
    const std::string& Typed() const { return m_typed; }
    bool GotKeys() const { return m_gotKeys; }
    // The presses that reached it; read on any thread.
    int Presses() const { return m_presses.load(); }
    // Its place among the display's top-level windows, bottom first; -1 when unknown.
    int StackingPlace() const;
    // A press on its lower half closes it from now on, as a Close button does; whether it went.
    void CloseOnLowerPress() { m_closes = true; }
    bool Gone() const { return m_gone; }
    // The screen point of its upper and its lower half, to click into it and to close it.
    bool UpperPoint(int& x, int& y) const;
    bool LowerPoint(int& x, int& y) const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    std::string m_typed;
    bool m_gotKeys = false;
    std::atomic<int> m_presses{0};
    bool m_closes = false;
    bool m_takesKeys = false;
    std::atomic<bool> m_gone{false};
};

// A task bar, as a desktop panel is: a dock of another program's that, pressed, asks the window
// manager to activate the window it stands for, as of the press. It reads its presses on a thread
// of its own, however busy the test's loop is.
class TaskBar
{
public:
    // A strip at (left, top) of the screen, shown and waited for.
    TaskBar(int left, int top, int width, int height, const std::function<void()>& step = {});
    ~TaskBar();
    TaskBar(const TaskBar&) = delete;
    TaskBar& operator=(const TaskBar&) = delete;

    bool IsShown() const;
    // The X window its next press asks for.
    void StandFor(unsigned long window) { m_for.store(window); }
    // A point of it on the screen, for the hand to press.
    bool ScreenPoint(int& x, int& y) const;
    // The requests it made.
    int Asked() const { return m_asked.load(); }

private:
    void Listen();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    std::atomic<unsigned long> m_for{0};
    std::atomic<int> m_asked{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
