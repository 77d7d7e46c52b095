#pragma once

// One call into storage on a thread of its own, so that a file on a slow disk or a camera
// that stalls holds the worker and never the window that asked. The window looks on its
// ticks whether the work is done, then takes what the work left in state it shares.

#include <chrono>
#include <functional>
#include <memory>

class FIThread;

class FFileTask
{
public:
    using Work = std::function<void()>;

    // Never null. When no thread can be started the work runs here, at once.
    static std::unique_ptr<FFileTask> Start(Work work);
    // Work still running is let go: it ends on its own, holding what it captured.
    ~FFileTask();
    FFileTask(const FFileTask&) = delete;
    FFileTask& operator=(const FFileTask&) = delete;

    bool IsDone() const;
    // Waits at most `wait` for the work to end; answers IsDone.
    bool WaitDone(std::chrono::milliseconds wait) const;

    struct Shared;

private:
    FFileTask() = default;

    std::shared_ptr<Shared> m_pShared;
    FIThread* m_pThread = nullptr;
};
