#include "FFileTask.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "FDebugTrace.h"
#include "FException.h"
#include "FWorkLanes.h"

struct FFileTask::Shared {
    Work work;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

namespace
{

// The work once, to whoever comes first: the worker, or the stop that ended the job unrun.
FFileTask::Work TakeWork(FFileTask::Shared& shared)
{
    std::lock_guard guard(shared.lock);
    return std::exchange(shared.work, nullptr);
}

void RunWork(FFileTask::Shared& shared, FFileTask::Work work)
{
    if (work) {
        // The lanes would take an escaping exception as the job's failure; the task has no one
        // to tell but the trace.
        try {
            work();
        } catch (const FException& error) {
            DebugTrace("FFileTask: storage failed (%s)\n", error.GetMessage());
        } catch (...) {
            DebugTrace("FFileTask: storage failed\n");
        }
        // What the work captured goes with it, on the thread that ran it.
        work = nullptr;
    }
    std::lock_guard guard(shared.lock);
    shared.done = true;
    shared.ended.notify_all();
}

} // namespace

std::unique_ptr<FFileTask> FFileTask::Start(Work work)
{
    std::unique_ptr<FFileTask> task(new FFileTask);
    task->m_pShared = std::make_shared<Shared>();
    task->m_pShared->work = std::move(work);
    FWorkLanes* lanes = GetWorkLanes();
    if (lanes == nullptr) {
        DebugTrace("FFileTask: no lanes, the work runs on the caller's thread\n");
        RunWork(*task->m_pShared, TakeWork(*task->m_pShared));
        return task;
    }
    std::shared_ptr<Shared> shared = task->m_pShared;
    lanes->Submit(
        FWorkKind::kStorage, FWorkLanes::Key{shared.get(), 0}, FLanePolicy::kQueue,
        [shared](const FWorkToken&) {
            if (Work work = TakeWork(*shared))
                RunWork(*shared, std::move(work));
        },
        [shared](const FWorkOutcome&) {
            // A job the lanes' stop ended unrun still runs: a lock put back must not be lost.
            if (Work work = TakeWork(*shared))
                RunWork(*shared, std::move(work));
        });
    return task;
}

FFileTask::~FFileTask()
{
    if (!IsDone())
        DebugTrace("FFileTask: left to end on its own\n");
}

bool FFileTask::IsDone() const
{
    std::lock_guard guard(m_pShared->lock);
    return m_pShared->done;
}

bool FFileTask::WaitDone(std::chrono::milliseconds wait) const
{
    std::unique_lock guard(m_pShared->lock);
    return m_pShared->ended.wait_for(guard, wait, [&] { return m_pShared->done; });
}
