#pragma once

// While a message box is up. The display library shows its box in a process of its own, a
// child of the thread that asked for the box, and waits for it without end: the watch finds
// that process and hands it to the quit signal, so that a quit closes the box and goes on as
// Quit does, and no box outlives the program. Only a process this thread started while the
// box is up is ever ended.

#include <sys/types.h>

#include <atomic>
#include <pthread.h>
#include <vector>

class FOsBoxWatch
{
public:
    FOsBoxWatch();
    ~FOsBoxWatch();
    FOsBoxWatch(const FOsBoxWatch&) = delete;
    FOsBoxWatch& operator=(const FOsBoxWatch&) = delete;

    // The box's process, once found; 0 before.
    pid_t GetBoxProcess() const { return m_boxProcess.load(); }

private:
    static void* priRun(void* self);
    void priWatch();

    pid_t m_thread;
    std::vector<pid_t> m_before;
    std::atomic<pid_t> m_boxProcess{0};
    std::atomic<bool> m_bStop{false};
    pthread_t m_watcher{};
    bool m_bStarted = false;
};

// The children the thread `tid` of this process started, as the system lists them.
std::vector<pid_t> GetOsThreadChildren(pid_t tid);
