#pragma once

// One call into storage as a job of the work lanes, so that a file on a slow disk or a camera
// that stalls holds a storage worker and never the window that asked. The window looks on its
// ticks whether the work is done, then takes what the work left in state it shares.

#include <chrono>
#include <functional>
#include <memory>

class FFileTask
{
public:
    using Work = std::function<void()>;

    // Never null. When there are no lanes to run it the work runs here, at once.
    static std::unique_ptr<FFileTask> Start(Work work);
    // Work still running or not yet begun is let go: it runs and ends on its own, holding
    // what it captured.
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
};
