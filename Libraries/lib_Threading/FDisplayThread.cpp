/*
 * Decides whether the calling thread may block now. Scope objects raise and lower counters kept
 * per thread, so they must end on the thread that began them, and CheckDisplayThreadWait compares
 * the counters when a blocking call is about to be made. The switch and the fault handler are
 * shared by all threads and therefore atomic.
 */
#include "FDisplayThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace
{

thread_local int t_workDepth = 0;
thread_local int t_teardownDepth = 0;
// The work depth at which a wait is allowed; -1 for none.
thread_local int t_allowedDepth = -1;

#ifdef NDEBUG
constexpr bool kCheckedBuild = false;
#else
constexpr bool kCheckedBuild = true;
#endif

std::atomic<bool> g_on{kCheckedBuild};
// Null stands for Abort.
std::atomic<FDisplayWaitFault> g_fault{nullptr};

const char* CallName(FBlockingCall call)
{
    switch (call) {
    case FBlockingCall::kSleep:
        return "a sleep";
    case FBlockingCall::kTimedWait:
        return "a timed wait";
    case FBlockingCall::kUntimedWait:
        return "an untimed wait";
    case FBlockingCall::kSocketWait:
        return "a socket wait";
    }
    return "a blocking call";
}

void Abort(FBlockingCall call, const char* what)
{
    std::fprintf(stderr, "The display thread made %s: %s\n", CallName(call), what ? what : "");
    std::fflush(stderr);
    std::abort();
}

} // namespace

FDisplayWork::FDisplayWork()
{
    ++t_workDepth;
}

FDisplayWork::~FDisplayWork()
{
    --t_workDepth;
}

FDisplayWaitAllowed::FDisplayWaitAllowed() : m_iOuter(t_allowedDepth)
{
    // Records the depth, not a flag: at depth 1 a wait passes because 1 equals 1, but work begun
    // inside makes the depth 2 and its waits are faults until it ends. The outer value is put back
    // afterwards, so these scopes nest.
    t_allowedDepth = t_workDepth;
}

FDisplayWaitAllowed::~FDisplayWaitAllowed()
{
    t_allowedDepth = m_iOuter;
}

FDisplayTeardown::FDisplayTeardown()
{
    ++t_teardownDepth;
}

FDisplayTeardown::~FDisplayTeardown()
{
    --t_teardownDepth;
}

bool IsDisplayWork()
{
    return t_workDepth > 0 && t_teardownDepth == 0;
}

void CheckDisplayThreadWait(FBlockingCall call, const char* what)
{
    if (!g_on.load(std::memory_order_relaxed))
        return;
    // Teardown is tested first, so there only an untimed wait is a fault, whatever the work depth.
    // Otherwise a thread with no display work, at depth 0, may make any call.
    const bool fault = t_teardownDepth > 0 ? call == FBlockingCall::kUntimedWait
                                           : t_workDepth > 0 && t_workDepth != t_allowedDepth;
    if (!fault)
        return;
    // A handler that returns lets the caller go on to its blocking call.
    const FDisplayWaitFault handler = g_fault.load(std::memory_order_acquire);
    (handler ? handler : Abort)(call, what);
}

void SetDisplayThreadCheck(bool on)
{
    g_on.store(on, std::memory_order_relaxed);
}

bool IsDisplayThreadCheckOn()
{
    return g_on.load(std::memory_order_relaxed);
}

FDisplayWaitFault SetDisplayWaitFault(FDisplayWaitFault fault)
{
    return g_fault.exchange(fault, std::memory_order_acq_rel);
}
