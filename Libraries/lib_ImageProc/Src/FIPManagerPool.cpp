#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "FDebugTrace.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FIPWorkSignal.h"
#include "FPictureTurns.h"
#include "FWinThread.h"
#include "IPPreviewManager.h"

#include <algorithm>
#include <atomic>

namespace
{

FIPManagerPool* s_pPool = nullptr;
// The windows' workers may be the first to ask for the pool.
std::mutex s_poolLock;
// Set by the caller of SetIPManagerPoolSize while the engine's thread may read it.
std::atomic<int> s_iPoolSize{kDefaultIPManagerPoolSize};

FIPManagerFactory& Factory()
{
    static FIPManagerFactory factory;
    return factory;
}

} // namespace

FIPManagerPool::~FIPManagerPool()
{
    while (m_pManagers != nullptr) {
        ManagerNode* node = m_pManagers;
        m_pManagers = node->m_pNext;
        ReleaseIPManager(&node->m_pManager);
        delete node;
    }
    m_pCursor = nullptr;
    m_iManagerCount = 0;
    m_pReadAhead.reset();
    while (m_pWaiting != nullptr) {
        WaitingNode* node = m_pWaiting;
        m_pWaiting = node->m_pNext;
        DebugTrace("FIPManagerPool destroy: request 0x%llx never handled.\n",
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(node->m_pRequest)));
        node->m_pRequest->m_Async.Fail(kErrBusy);
        delete node;
    }
}

bool FIPManagerPool::IsBusy()
{
    return false;
}

int FIPManagerPool::GetQueueLength() const
{
    int n = 0;
    for (WaitingNode* node = m_pWaiting; node != nullptr; node = node->m_pNext)
        ++n;
    return n;
}

FIPManager* FIPManagerPool::GetManager(int index) const
{
    ManagerNode* node = m_pManagers;
    for (int i = 0; node != nullptr && i < index; ++i)
        node = node->m_pNext;
    return index >= 0 && node != nullptr ? node->m_pManager : nullptr;
}

void FIPManagerPool::priHandTo(FIPManager* manager, FIPManagerRequest* request)
{
    request->m_pHandlingManager = manager;
    manager->Request(request);
}

FIPManager* FIPManagerPool::priCreateManager()
{
    try {
        const FIPManagerFactory& factory = Factory();
        return factory ? factory() : CreateIPManager2();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void FIPManagerPool::Request(FIPManagerRequest* request)
{
    if (request == nullptr)
        return;
    // A manager starting a load must not wait for it: the caller has others to hand out.
    FIPNoWaitScope noWait;
    request->m_Async.m_iErrorCode.store(kErrNone, std::memory_order_release);
    request->m_Async.SetState(kInitialized);

    for (ManagerNode* node = m_pManagers; node != nullptr; node = node->m_pNext) {
        if (!node->m_pManager->IsBusy()) {
            priHandTo(node->m_pManager, request);
            return;
        }
    }
    if (m_iManagerCount < s_iPoolSize) {
        FIPManager* manager = priCreateManager();
        ManagerNode* node = nullptr;
        if (manager != nullptr) {
            node = new (std::nothrow) ManagerNode{manager, nullptr};
            if (node == nullptr)
                ReleaseIPManager(&manager);
        }
        if (node != nullptr) {
            ManagerNode** tail = &m_pManagers;
            while (*tail != nullptr)
                tail = &(*tail)->m_pNext;
            *tail = node;
            if (m_pCursor == nullptr)
                m_pCursor = node;
            ++m_iManagerCount;
            priHandTo(manager, request);
            return;
        }
        // Without any manager the request would wait for ever.
        if (m_iManagerCount == 0) {
            request->m_Async.Fail(kErrOutOfMemory, "FIPManagerPool: unable to create a manager.");
            return;
        }
    }
    WaitingNode* waiting = new (std::nothrow) WaitingNode{request, nullptr, false};
    if (waiting == nullptr) {
        request->m_Async.Fail(kErrOutOfMemory, "FIPManagerPool: out of memory.");
        return;
    }
    WaitingNode** tail = &m_pWaiting;
    while (*tail != nullptr)
        tail = &(*tail)->m_pNext;
    *tail = waiting;
    request->m_Async.SetState(kInProgress);
}

void FIPManagerPool::Idle()
{
    if (m_pCursor == nullptr)
        return;
    // Managers are ticked without waiting, so that one whose load is still running never
    // holds up another whose load has finished; the pool waits instead, once a round has
    // passed without any request finishing, for the first that does.
    if (m_pCursor == m_pManagers) {
        if (m_bQuietRound && IPIdleMayWait())
            WaitForIPWork(m_uRoundStart, kIdleWaitMs);
        m_uRoundStart = GetIPWorkCount();
    }
    FIPNoWaitScope noWait;
    while (m_pCursor != nullptr) {
        FIPManager* manager = m_pCursor->m_pManager;
        bool ticked = false;
        if (manager->IsBusy() && !manager->IsWaiting()) {
            manager->Idle();
            ticked = true;
        }
        FIPManagerRequest* request = m_pWaiting != nullptr && !manager->IsBusy() ? priTakeWaiting() : nullptr;
        if (request != nullptr) {
            priHandTo(manager, request);
            // Started now rather than a round later: the hand-over already runs on the thread
            // that ticks, and this stays the call's one ticked manager.
            if (manager->IsBusy()) {
                manager->Idle();
                ticked = true;
            }
        }
        m_pCursor = m_pCursor->m_pNext;
        if (ticked)
            break;
    }
    if (m_pCursor == nullptr) {
        m_pCursor = m_pManagers;
        m_bQuietRound = GetIPWorkCount() == m_uRoundStart;
    }
    priReadAhead();
}

FIPManagerRequest* FIPManagerPool::priTakeWaiting()
{
    // A request whose frame is still being read ahead is passed over: the manager would only
    // wait for that load, with its own loader idle, while a later request could decode.
    for (WaitingNode** link = &m_pWaiting; *link != nullptr; link = &(*link)->m_pNext) {
        WaitingNode* node = *link;
        FIPManagerRequest* request = node->m_pRequest;
        if (node->m_bReadAhead && m_pReadAhead && !request->m_Async.IsCancelRequested() &&
            m_pReadAhead->IsLoading(*request))
            continue;
        *link = node->m_pNext;
        delete node;
        return request;
    }
    return nullptr;
}

int FIPManagerPool::GetReadAheadLoads() const
{
    return m_pReadAhead ? m_pReadAhead->GetRunningLoads() : 0;
}

void FIPManagerPool::priReadAhead()
{
    if (!m_pReadAhead && m_pWaiting != nullptr && !m_bReadAheadTried) {
        m_bReadAheadTried = true;
        // The managers keep a core each; the rest decode ahead of them, a few at most, and one
        // more, which takes up the core a decoder leaves while its next file waits for this thread.
        const int freeCores = GetProcessorCount() - s_iPoolSize;
        const int loads = freeCores > 0 ? std::min(4, freeCores) + 1 : 0;
        if (loads > 0)
            m_pReadAhead = std::make_unique<FPreviewReadAhead>(loads);
    }
    if (!m_pReadAhead)
        return;
    m_pReadAhead->Idle();
    // The oldest waiting requests go to the managers next: those behind them are read ahead.
    int next = m_iManagerCount;
    for (WaitingNode* node = m_pWaiting; node != nullptr && m_pReadAhead->HasRoom(); node = node->m_pNext) {
        if (next-- > 0 || node->m_bReadAhead)
            continue;
        node->m_bReadAhead = true;
        if (!node->m_pRequest->m_Async.IsCancelRequested())
            m_pReadAhead->Start(*node->m_pRequest);
    }
}

FIPManagerPool* GetIPManagerPool()
{
    std::lock_guard guard(s_poolLock);
    if (s_pPool == nullptr)
        s_pPool = new (std::nothrow) FIPManagerPool();
    return s_pPool;
}

void SetIPManagerPoolSize(int n)
{
    s_iPoolSize = n > 0 ? n : 0;
    if (s_iPoolSize == 0) {
        FIPManagerPool* pool = nullptr;
        {
            std::lock_guard guard(s_poolLock);
            pool = std::exchange(s_pPool, nullptr);
        }
        delete pool;
    }
    // Closing the pool ends a run: the next one reads the pictures' turns afresh.
    if (s_iPoolSize == 0)
        ForgetPictureTurns();
}

int GetIPManagerPoolSize()
{
    return s_iPoolSize;
}

FIPManagerFactory SetIPManagerFactory(FIPManagerFactory factory)
{
    FIPManagerFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

void ReleaseIPManager(FIPManager** holder)
{
    if (holder == nullptr)
        return;
    FIPManager* manager = *holder;
    *holder = nullptr;
    if (manager != nullptr && dynamic_cast<FIPManagerPool*>(manager) == nullptr)
        delete manager;
}
