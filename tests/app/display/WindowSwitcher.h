#pragma once

// A window switcher, as a launcher offers one: another program's window that comes over the
// others and holds the keyboard (the keys stay where they were, as launchers do); the user types a
// name and Return, and it lets the keyboard go, goes, and asks the window manager to activate the
// window it stands for, as a pager asks, as of that key. It reads its keys
// on a thread and a connection of its own, however busy the test's loop is.

#include <atomic>
#include <memory>
#include <thread>

class WindowSwitcher
{
public:
    // Its window at (left, top) of the screen, not yet shown.
    WindowSwitcher(int left, int top, int width, int height);
    ~WindowSwitcher();
    WindowSwitcher(const WindowSwitcher&) = delete;
    WindowSwitcher& operator=(const WindowSwitcher&) = delete;

    bool Ready() const;
    // Shown for the X window `window`, holding the keyboard; from any thread.
    void OpenFor(unsigned long window);
    // Whether it holds the keyboard, until Return.
    bool Holds() const { return m_holds.load(); }
    unsigned long XWindow() const;
    // The requests it made.
    int Asked() const { return m_asked.load(); }

private:
    void Listen();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    std::atomic<unsigned long> m_for{0};
    std::atomic<int> m_asked{0};
    std::atomic<bool> m_holds{false};
    // Shown, the keyboard not yet held (a manager may hold it a moment); the thread's own.
    bool m_wanted = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
