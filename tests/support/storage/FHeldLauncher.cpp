/*
 * The constructor gives SetDiskLauncher a callback that shares one State with the object. A
 * launching thread records itself under the lock, then sleeps on the condition variable until
 * Release clears held or kHoldLimit runs out. The test reads the records under the same lock.
 */
#include "FHeldLauncher.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

struct FHeldLauncher::State {
    mutable std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    std::vector<FLaunchRequest> requests;
    std::vector<std::thread::id> threads;
};

FHeldLauncher::FHeldLauncher(int result) : m_pState(std::make_shared<State>())
{
    // The launcher keeps the state, so a late launch never meets a freed one.
    SetDiskLauncher([state = m_pState, result](const FLaunchRequest& request) {
        std::unique_lock guard(state->lock);
        state->requests.push_back(request);
        state->threads.push_back(std::this_thread::get_id());
        state->changed.notify_all();
        // wait_for gives up the lock while it sleeps, so Count and Requests can see a launch that
        // is still held, and Release can get in to end it.
        state->changed.wait_for(guard, kHoldLimit, [&] { return !state->held; });
        return result;
    });
}

FHeldLauncher::~FHeldLauncher()
{
    Release();
    SetDiskLauncher(nullptr);
}

void FHeldLauncher::Release()
{
    std::lock_guard guard(m_pState->lock);
    m_pState->held = false;
    m_pState->changed.notify_all();
}

size_t FHeldLauncher::Count() const
{
    std::lock_guard guard(m_pState->lock);
    return m_pState->requests.size();
}

std::vector<FLaunchRequest> FHeldLauncher::Requests() const
{
    std::lock_guard guard(m_pState->lock);
    return m_pState->requests;
}

bool FHeldLauncher::CameOn(std::thread::id thread) const
{
    std::lock_guard guard(m_pState->lock);
    return std::find(m_pState->threads.begin(), m_pState->threads.end(), thread) != m_pState->threads.end();
}
