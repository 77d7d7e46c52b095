/*
 * Runs image processing requests one at a time on a worker thread that belongs to the engine.
 * Request fills a single slot and wakes the worker; ThreadMain passes the request to the matching
 * stage through Dispatch, empties the slot and then publishes the final state. Callers follow
 * progress through the request's own status record, as waiting in Idle is limited in time. The
 * slot, events and hook sit in a block that engine and worker both own, so it outlives whichever
 * goes first.
 */
#include "FIPEngine2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>

#include "FDebugTrace.h"
#include "FEvent.h"
#include "FException.h"
#include "FGlobalLUTsClass.h"
#include "FIPERequest.h"
#include "FIPEngineStages.h"
#include "FIPWorkSignal.h"
#include "FIPWorkerPool.h"
#include "FWinThread.h"

// An empty slot means the engine is free. Request fills it and the worker empties it, while the
// hook has a lock of its own because it is copied on one thread and replaced on another.
struct FIPEngineShared {
    FEvent m_requestEvent;
    FEvent m_doneEvent;
    std::atomic<FIPERequest*> m_pSlot{nullptr};
    std::atomic<bool> m_bQuit{false};
    std::mutex m_hookLock;
    FIPEngineHook m_hook;
};

namespace
{

// 0 until set: the machine's default, found on first use (other files' static
// initialisers may ask before this file's have run).
std::atomic<int> s_iThreadCount{0};

// Writes the error before the state: the state is written later, once the slot is empty.
int RecordError(FIPERequest& request, int code, const FWideString& text)
{
    request.m_Async.m_iErrorCode.store(code, std::memory_order_release);
    request.m_Async.m_usErrorText = text;
    return kError;
}

// Returns the state in which the request is to end but does not set it; ThreadMain does that after
// emptying the slot. Exceptions are turned into an error code and text, so that a failing stage
// does not end the worker.
int Dispatch(FIPEngineShared& shared, FIPERequest& request)
{
    FAsyncStatus& status = request.m_Async;
    status.SetProgress(0.0);
    status.m_iErrorCode.store(kErrNone, std::memory_order_release);
    const int threads = GetIPEngineThreadCount();
    try {
        FIPEngineHook hook;
        {
            // The hook is copied under the lock and called outside it, so a slow hook does not
            // block SetHook and a hook may itself replace the hook.
            std::lock_guard<std::mutex> lock(shared.m_hookLock);
            hook = shared.m_hook;
        }
        if (hook)
            hook(request);
        // The record must be of the class its type id names.
        switch (request.GetRequestType()) {
        case kIPEStage1:
            return IPEngineStages::ProcessStage1(dynamic_cast<FIPERequestStage1*>(&request), threads);
        case kIPEStage2:
            return IPEngineStages::ProcessStage2(dynamic_cast<FIPERequestStage2*>(&request), threads);
        case kIPEStage3:
            return IPEngineStages::ProcessStage3(dynamic_cast<FIPERequestStage3*>(&request), threads);
        case kIPEStage4:
            return IPEngineStages::ProcessStage4(dynamic_cast<FIPERequestStage4*>(&request), threads);
        case kIPEGenerateToneLUT:
            return IPEngineStages::GenerateToneLUT(dynamic_cast<FIPERequestGenerateToneLUT*>(&request));
        case kIPECropSizeRotate:
            return IPEngineStages::CropSizeRotateRequest(dynamic_cast<FIPERequestCropSizeRotate*>(&request));
        case kIPERotate:
            return IPEngineStages::RotateRequest(dynamic_cast<FIPERequestRotate*>(&request));
        case kIPEStreamOutput:
            return IPEngineStages::StreamOutput(dynamic_cast<FIPERequestStreamOutput*>(&request), threads);
        default:
            return RecordError(request, kErrUnsupported, "FIPEngine2: Request not supported.");
        }
    } catch (const IPEngineStages::FIPEStatusError& e) {
        return RecordError(request, e.m_iCode, e.m_pText);
    } catch (const FException& e) {
        DebugTrace("FIPEngine2::priHandleRequest caught unhandled FException(%s, %s)\n", e.GetDescription(),
                   e.GetMessage());
        const FNarrowString text("FIPEngine2: %s (%s)", e.GetDescription(), e.GetMessage());
        return RecordError(request, kErrException, FWideString(text.GetCString()));
    } catch (const std::bad_alloc&) {
        DebugTrace("FIPEngine2::priHandleRequest caught unhandled bad_alloc exception\n");
        return RecordError(request, kErrOutOfMemory, "FIPEngine2");
    } catch (...) {
        DebugTrace("FIPEngine2::priHandleRequest caught unhandled unknown exception\n");
        return RecordError(request, kErrException, "FIPEngine2: unknown exception");
    }
}

int ThreadMain(void* argument)
{
    // The worker's own share: the engine may be gone before this thread ends.
    std::unique_ptr<std::shared_ptr<FIPEngineShared>> holder(
        static_cast<std::shared_ptr<FIPEngineShared>*>(argument));
    FIPEngineShared& shared = **holder;
    while (!shared.m_bQuit.load(std::memory_order_acquire)) {
        shared.m_requestEvent.Wait(-1);
        FIPERequest* request = shared.m_pSlot.load(std::memory_order_acquire);
        // A wake-up with an empty slot carries no work, as when the destructor sets the event;
        // going back to the loop test lets the quit flag be seen.
        if (request == nullptr)
            continue;
        const int finalState = Dispatch(shared, *request);
        if (finalState == kCompleted)
            request->m_Async.SetProgress(1.0);
        // The slot is emptied before the state is published, so a caller that sees the final state
        // can send its next request without being told the engine is busy. After SetState the
        // request may be gone, and the worker no longer touches it.
        shared.m_pSlot.store(nullptr, std::memory_order_release);
        request->m_Async.SetState(finalState);
        shared.m_doneEvent.Set();
        SignalIPWorkDone();
    }
    // A request handed over as the engine closed, before this loop took it, is answered
    // rather than left in progress for ever.
    if (FIPERequest* left = shared.m_pSlot.exchange(nullptr, std::memory_order_acq_rel)) {
        left->m_Async.SetState(kCancelled);
        shared.m_doneEvent.Set();
        SignalIPWorkDone();
    }
    return 0;
}

} // namespace

FIPEngine2::FIPEngine2() : m_pShared(std::make_shared<FIPEngineShared>())
{
    // Built here, once, so that engines starting together never time out on the tables'
    // lock.
    try {
        FGlobalLUTsClass::GetCubeRootLUT();
        FGlobalLUTsClass::GetCubeLUT();
    } catch (const FException&) {
        // The stages ask again and report the failure in their request.
    }
    StartIPWorkerPool();
    // The thread argument is a raw pointer, so a heap copy of the shared pointer carries the
    // worker's ownership. ThreadMain frees it; if the thread did not start, it is freed below
    // instead.
    auto* argument = new std::shared_ptr<FIPEngineShared>(m_pShared);
    m_pThread = CreateWinThread(ThreadMain, argument, 2);
    // A thread that could not start reports done at once; its loop only ends on quit.
    if (m_pThread == nullptr || (m_pThread->IsDone() && m_pThread->GetResult() == kThreadResultFailed)) {
        m_bNoWorker = true;
        delete argument;
    }
}

// The quit flag is set before the event, so the woken worker finds it. A running request is asked
// to cancel, and the wait for the thread is bounded; a worker that takes longer still holds its
// own share of the block.
FIPEngine2::~FIPEngine2()
{
    m_pShared->m_bQuit.store(true, std::memory_order_release);
    if (FIPERequest* running = m_pShared->m_pSlot.load(std::memory_order_acquire))
        running->m_Async.RequestCancel();
    m_pShared->m_requestEvent.Set();
    bool done = m_pThread == nullptr || m_pThread->IsDone();
    for (int waited = 0; !done && waited < kShutdownLimitMs; waited += kShutdownPollMs) {
        SleepMilliseconds(kShutdownPollMs);
        done = m_pThread->IsDone();
    }
    if (!done)
        DebugTrace("FIPEngine2::~FIPEngine2: processing thread failed to exit!\n");
    DeleteThread(m_pThread);
}

void FIPEngine2::Request(FIPERequest* request)
{
    if (request == nullptr)
        return;
    // Gives a request still in progress a short chance to finish before this one is judged against
    // a busy slot.
    Idle();
    if (m_bNoWorker) {
        request->m_Async.Fail(kErrException, "FIPEngine2: no worker thread.");
        return;
    }
    const int type = request->GetRequestType();
    if (type < 0 || type > kIPELastType) {
        request->m_Async.Fail(kErrUnsupported, "FIPEngine2: Unsupported request.");
        return;
    }
    FIPERequest* held = m_pShared->m_pSlot.load(std::memory_order_acquire);
    if (held == request)
        return; // already running; its status must not be touched
    if (held != nullptr) {
        request->m_Async.Fail(kErrBusy, "FIPEngine2");
        return;
    }
    // The status and the done event are reset before the slot is filled. Done later, this could
    // wipe out the result of a worker that had already finished; the release store makes the reset
    // visible to it.
    FAsyncStatus& status = request->m_Async;
    status.SetProgress(0.0);
    status.m_iErrorCode.store(kErrNone, std::memory_order_release);
    status.m_usErrorText.Clear();
    status.SetState(kInProgress);
    m_pShared->m_doneEvent.Reset();
    m_pShared->m_pSlot.store(request, std::memory_order_release);
    m_pShared->m_requestEvent.Set();
    // A short request may be complete on return, but the caller must still check its state.
    Idle();
}

// Returns at once when nothing is running or waiting is not allowed here. The wait has a limit, so
// returning does not prove that the request is done.
void FIPEngine2::Idle()
{
    if (m_pShared->m_pSlot.load(std::memory_order_acquire) == nullptr || !IPIdleMayWait())
        return;
    m_pShared->m_doneEvent.Wait(kIdleWaitMs);
}

bool FIPEngine2::IsRunning() const
{
    return m_pShared->m_pSlot.load(std::memory_order_acquire) != nullptr;
}

// Takes effect from the next request dispatched; one that has already copied the old hook goes on
// with it.
void FIPEngine2::SetHook(FIPEngineHook hook)
{
    std::lock_guard<std::mutex> lock(m_pShared->m_hookLock);
    m_pShared->m_hook = std::move(hook);
}

// Returns null when there is no memory for the engine object, so callers must test the result.
FIIPEngine2* CreateIPEngine2()
{
    return new (std::nothrow) FIPEngine2();
}

// The caller's pointer is cleared before the delete, which may take a while as the destructor
// waits for the worker. A null engine is accepted.
void ReleaseIPEngine2(FIIPEngine2** holder)
{
    if (holder == nullptr)
        return;
    FIIPEngine2* engine = *holder;
    *holder = nullptr;
    delete engine;
}

// Zero or a negative count restores the machine's default, and larger counts stop at 64, so 100
// becomes 64. Dispatch reads the value when it starts, so a running request keeps its count.
void SetIPEngineThreadCount(int threads)
{
    s_iThreadCount.store(threads > 0 ? std::min(threads, 64) : 0, std::memory_order_relaxed);
}

// Without a setting the processor count is used, held between 1 and 8: a machine with 16 gets 8.
int GetIPEngineThreadCount()
{
    const int set = s_iThreadCount.load(std::memory_order_relaxed);
    return set > 0 ? set : std::clamp(GetProcessorCount(), 1, 8);
}
