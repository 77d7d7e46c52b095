/*
 * Drives the engine from the test's own thread and swaps in managers whose timing the test
 * decides. The tick loops alternate a caller's step with a short wait for finished work, up to a
 * deadline. Both factory classes replace the process-wide manager factory when built; when
 * destroyed they close the engine first and then put the previous factory back, so their lifetimes
 * must nest. The fixture resets that same global state before and after a test.
 */
#include "EngineTestSupport.h"

#include <atomic>
#include <thread>
#include <utility>

#include "FCache.h"
#include "FIPEngineService.h"
#include "FIPWorkSignal.h"
#include "FLatchStorageClass.h"

bool TickUntil(const std::function<bool()>& done, const std::function<void()>& tick,
               std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is checked before the deadline, so one that already holds succeeds even with a
    // deadline of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Taken before the tick, so that work ending between the tick and the wait is not missed.
        const uint64_t finished = GetIPWorkCount();
        tick();
        // Managers never wait; like a window, the test does not spin while their threads work.
        if (!done())
            WaitForIPWork(finished, 1);
    }
    return true;
}

bool TickPoolUntilFinal(FIPManagerRequest& request, std::chrono::milliseconds deadline)
{
    return TickUntil([&] { return request.m_Async.IsFinal(); },
                     [] {
                         if (FIPManagerPool* pool = GetIPManagerPool())
                             pool->Idle();
                         std::this_thread::yield();
                     },
                     deadline);
}

FFakeManager::FFakeManager(std::string name, std::shared_ptr<FFakeManagerLog> log, int idlesPerRequest)
    : m_name(std::move(name)), m_pLog(std::move(log)), m_iIdlesPerRequest(idlesPerRequest)
{
}

FFakeManager::~FFakeManager()
{
    // The log is shared, so the test can still read it after the pool has deleted this manager.
    m_pLog->m_events.push_back("delete " + m_name);
    ++m_pLog->m_iDeleted;
}

void FFakeManager::Idle()
{
    m_pLog->m_events.push_back("idle " + m_name);
    // With two idles a request, the first call leaves 1 and returns, the second reaches 0 and ends
    // it. A setting of 0 or 1 ends it at the first call.
    if (m_pRequest == nullptr || --m_iIdlesLeft > 0)
        return;
    FIPManagerRequest* request = m_pRequest;
    // Cleared before the final state is set, so whoever reacts to that state finds the manager
    // free.
    m_pRequest = nullptr;
    request->m_Async.SetProgress(1.0);
    if (m_iFinalState == kError)
        request->m_Async.Fail(kErrException, "fake failure");
    else
        request->m_Async.SetState(m_iFinalState);
}

void FFakeManager::Request(FIPManagerRequest* request)
{
    m_pLog->m_events.push_back("request " + m_name);
    // A second request fails at once; the one being held keeps its countdown.
    if (m_pRequest != nullptr) {
        request->m_Async.Fail(kErrBusy, "fake is busy");
        return;
    }
    m_pRequest = request;
    m_iIdlesLeft = m_iIdlesPerRequest;
    request->m_Async.SetState(kInProgress);
}

FFakeManagerFactory::FFakeManagerFactory(int idlesPerRequest)
    : m_pLog(std::make_shared<FFakeManagerLog>()), m_iIdlesPerRequest(idlesPerRequest)
{
    // The lambda keeps a pointer to this object, so it must be uninstalled before the object goes.
    m_previous = SetIPManagerFactory([this]() -> FIPManager* {
        if (m_bFailing)
            return nullptr;
        // The third manager is "C". A failing creation returns earlier and uses up no letter.
        const std::string name(1, static_cast<char>('A' + m_iCreated++));
        return new FFakeManager(name, m_pLog, m_iIdlesPerRequest);
    });
}

FFakeManagerFactory::~FFakeManagerFactory()
{
    // The pool's managers were made here; they go before the factory does.
    CloseIPEngine();
    SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
    SetIPManagerFactory(std::move(m_previous));
}

// Shared by the factory and its managers, so it lives as long as the last of them. Once released
// is set, it stays set.
struct FHeldPropertiesFactory::Gate {
    std::string suffix;
    std::atomic<bool> released{false};
    std::atomic<bool> holding{false};
};

namespace
{

// Wraps one of the program's managers and owns it. A matching property request is parked in
// m_pHeld without the inner manager hearing of it; the rest is passed through.
class FHoldingManager : public FIPManager
{
public:
    FHoldingManager(FIPManager* inner, std::shared_ptr<FHeldPropertiesFactory::Gate> gate)
        : m_pInner(inner), m_pGate(std::move(gate))
    {
    }
    ~FHoldingManager() override
    {
        // The inner manager never saw this request, so nobody else would end it.
        if (m_pHeld != nullptr)
            priEnd(kCancelled);
        ReleaseIPManager(&m_pInner);
    }

    bool IsBusy() override { return m_pHeld != nullptr || m_pInner->IsBusy(); }
    bool IsWaiting() override { return m_pHeld == nullptr && m_pInner->IsWaiting(); }
    void Idle() override
    {
        if (m_pHeld == nullptr) {
            m_pInner->Idle();
            return;
        }
        // Cancel is looked at before the gate, so a request both cancelled and released ends as
        // cancelled.
        if (m_pHeld->m_Async.IsCancelRequested()) {
            priEnd(kCancelled);
            return;
        }
        // priEnd empties m_pHeld first, so from the next call on Idle drives the inner manager,
        // which now has the request.
        if (m_pGate->released.load())
            m_pInner->Request(priEnd(kInitialized));
    }
    void Request(FIPManagerRequest* request) override
    {
        const std::string file = request->m_usFileName.GetNarrow();
        const std::string& suffix = m_pGate->suffix;
        // The length test comes before the subtraction below, which would wrap around for a name
        // shorter than the suffix.
        if (request->m_eKind != kReqProperties || m_pGate->released.load() || file.size() < suffix.size() ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
            m_pInner->Request(request);
            return;
        }
        m_pHeld = request;
        request->m_Async.SetState(kInProgress);
        m_pGate->holding.store(true);
    }

private:
    // Lets go of the held request in this state; kInitialized hands it on.
    FIPManagerRequest* priEnd(int state)
    {
        FIPManagerRequest* request = std::exchange(m_pHeld, nullptr);
        m_pGate->holding.store(false);
        request->m_Async.SetState(state);
        return request;
    }

    FIPManager* m_pInner;
    std::shared_ptr<FHeldPropertiesFactory::Gate> m_pGate;
    FIPManagerRequest* m_pHeld = nullptr;
};

} // namespace

FHeldPropertiesFactory::FHeldPropertiesFactory(std::string fileName) : m_pGate(std::make_shared<Gate>())
{
    // The slash makes the whole name match: "a.raw" holds "/x/a.raw" but not "/x/ba.raw".
    m_pGate->suffix = "/" + fileName;
    m_previous = SetIPManagerFactory(
        [gate = m_pGate]() -> FIPManager* { return new FHoldingManager(CreateIPManager2(), gate); });
}

FHeldPropertiesFactory::~FHeldPropertiesFactory()
{
    // Opened first, so that no further request is held while the engine closes.
    Release();
    // The pool's managers were made here; they go before the factory does.
    CloseIPEngine();
    SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
    SetIPManagerFactory(std::move(m_previous));
}

bool FHeldPropertiesFactory::IsHolding() const
{
    return m_pGate->holding.load();
}

void FHeldPropertiesFactory::Release()
{
    m_pGate->released.store(true);
}

uint32_t FCountingImage::AddRef()
{
    ++m_iAddRefs;
    return ++m_uRefCount;
}

uint32_t FCountingImage::Release()
{
    ++m_iReleases;
    // A release too many is counted above but leaves the count at 0, where an unsigned decrement
    // would wrap.
    if (m_uRefCount == 0)
        return 0;
    if (--m_uRefCount == 0)
        ++m_iDeletes;
    return m_uRefCount;
}

void FEngineTest::ResetEngineState()
{
    CloseIPEngine();
    SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
    SetIPManagerFactory(nullptr);
    FCache* cache = GetGlobalCache();
    // A limit of zero drives the entries out; the next line restores the normal limit.
    cache->SetSize(0);
    cache->SetSize(FCache::kDefaultLimit);
    GetLatchStorageClass().ResetControls();
}

void FEngineTest::SetUp()
{
    m_pConfig = std::make_unique<FScopedTempFolder>();
    m_pConfigEnv = std::make_unique<FScopedEnv>("XDG_CONFIG_HOME", m_pConfig->GetPath());
    ResetEngineState();
    // Started last, so that traces of the reset stay out of the test's capture.
    m_pTrace = std::make_unique<FDebugTraceCapture>();
}

void FEngineTest::TearDown()
{
    // Runs while the test's configuration folder and trace still exist; the variable then goes
    // before the folder it names.
    ResetEngineState();
    m_pTrace.reset();
    m_pConfigEnv.reset();
    m_pConfig.reset();
}

const std::string& FEngineTest::ConfigPath() const
{
    return m_pConfig->GetPath();
}
