#include "FFileTask.h"

#include <condition_variable>
#include <mutex>

#include "FDebugTrace.h"
#include "FException.h"
#include "FWinThread.h"

struct FFileTask::Shared {
    Work work;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

namespace
{

void RunWork(FFileTask::Shared& shared)
{
    // An escaping exception would end the process on the worker.
    try {
        shared.work();
    } catch (const FException& error) {
        DebugTrace("FFileTask: storage failed (%s)\n", error.GetMessage());
    } catch (...) {
        DebugTrace("FFileTask: storage failed\n");
    }
    // What the work captured goes with it, on the thread that ran it.
    shared.work = nullptr;
    std::lock_guard guard(shared.lock);
    shared.done = true;
    shared.ended.notify_all();
}

int FileTaskMain(void* argument)
{
    std::unique_ptr<std::shared_ptr<FFileTask::Shared>> held(
        static_cast<std::shared_ptr<FFileTask::Shared>*>(argument));
    RunWork(**held);
    return 0;
}

} // namespace

std::unique_ptr<FFileTask> FFileTask::Start(Work work)
{
    std::unique_ptr<FFileTask> task(new FFileTask);
    task->m_pShared = std::make_shared<Shared>();
    task->m_pShared->work = std::move(work);
    auto* handover = new std::shared_ptr<Shared>(task->m_pShared);
    FIThread* thread = CreateWinThread(FileTaskMain, handover, 2);
    if (!thread || (thread->IsDone() && thread->GetResult() == kThreadResultFailed)) {
        // The worker never ran, so the handover is still ours.
        delete handover;
        DeleteThread(thread);
        DebugTrace("FFileTask: no thread, the work runs on the caller's\n");
        RunWork(*task->m_pShared);
        return task;
    }
    task->m_pThread = thread;
    return task;
}

FFileTask::~FFileTask()
{
    if (m_pThread && !m_pThread->IsDone())
        DebugTrace("FFileTask: left to end on its own\n");
    DeleteThread(m_pThread);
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
