#pragma once

// A window switcher, as a launcher offers one: another program's window that comes over the
// others and takes the keys; the user types a name and Return, and it asks the window manager to
// activate the window it stands for, as a pager asks, as of that key, and goes. It reads its keys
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
    // Shown for the X window `window`, taking the keys; from any thread.
    void OpenFor(unsigned long window);
    unsigned long XWindow() const;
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
