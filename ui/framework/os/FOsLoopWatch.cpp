#include "FOsLoopWatch.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "FDebugTrace.h"
#include "FDisplayThread.h"
#include "os/FOsNudge.h"
#include "os/FOsThread.h"

struct FOsLoopWatch::Shared {
    void (*wake)() = nullptr;
    // Makes the thread take the list again, or end.
    FOsNudge control;
    std::mutex lock;
    std::condition_variable ended;
    std::vector<pollfd> watched;
    // Whether `watched` is watched; cleared once one of them was ready.
    bool armed = false;
    uint64_t generation = 0;
    bool stopping = false;
    bool done = false;
    // Found ready, until the loop takes them.
    std::vector<int> ready;
};

namespace
{

bool SameLoopWatchList(const std::vector<pollfd>& a, const std::vector<pollfd>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].fd != b[i].fd || a[i].events != b[i].events)
            return false;
    }
    return true;
}

void LoopWatchMain(void* argument)
{
    // The thread's own hold: the watch may go while it still waits.
    std::unique_ptr<std::shared_ptr<FOsLoopWatch::Shared>> held(
        static_cast<std::shared_ptr<FOsLoopWatch::Shared>*>(argument));
    FOsLoopWatch::Shared& shared = **held;
    std::vector<pollfd> descriptors;
    bool failed = false;
    for (;;) {
        uint64_t generation = 0;
        {
            std::lock_guard guard(shared.lock);
            if (shared.stopping)
                break;
            descriptors = shared.armed ? shared.watched : std::vector<pollfd>();
            generation = shared.generation;
        }
        descriptors.push_back(pollfd{shared.control.Descriptor(), POLLIN, 0});
        const int count = poll(descriptors.data(), descriptors.size(), -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            DebugTrace("FOsLoopWatch: poll failed (%d); the loop looks on its own\n", errno);
            failed = true;
            break;
        }
        if (descriptors.back().revents != 0)
            shared.control.Drain();
        // What came is told even when the list changed meanwhile: the mount table tells of a
        // change only to the poll that asked.
        bool found = false;
        {
            std::lock_guard guard(shared.lock);
            for (size_t i = 0; i + 1 < descriptors.size(); ++i) {
                if (descriptors[i].revents == 0)
                    continue;
                shared.ready.push_back(descriptors[i].fd);
                found = true;
            }
            // Not watched again until the loop asks, unless it already handed another list.
            if (found && generation == shared.generation)
                shared.armed = false;
        }
        if (found)
            shared.wake();
    }
    {
        std::lock_guard guard(shared.lock);
        shared.done = true;
        shared.ended.notify_all();
    }
    // The loop, told, looks on its own from now on.
    if (failed)
        shared.wake();
}

} // namespace

FOsLoopWatch::FOsLoopWatch(void (*wake)()) : m_pShared(std::make_shared<Shared>())
{
    m_pShared->wake = wake;
    if (m_pShared->control.Descriptor() < 0 || !wake) {
        m_pShared->done = true;
        return;
    }
    auto* held = new std::shared_ptr<Shared>(m_pShared);
    if (!OsStartThread(&LoopWatchMain, held)) {
        delete held;
        m_pShared->done = true;
    }
}

FOsLoopWatch::~FOsLoopWatch()
{
    Stop();
}

bool FOsLoopWatch::IsRunning() const
{
    std::lock_guard guard(m_pShared->lock);
    return !m_pShared->done;
}

void FOsLoopWatch::Watch(std::vector<pollfd> descriptors)
{
    Shared& shared = *m_pShared;
    {
        std::lock_guard guard(shared.lock);
        if (shared.done || (shared.armed && SameLoopWatchList(shared.watched, descriptors)))
            return;
        shared.watched = std::move(descriptors);
        shared.armed = true;
        ++shared.generation;
    }
    shared.control.Nudge();
}

std::vector<int> FOsLoopWatch::TakeReady()
{
    std::lock_guard guard(m_pShared->lock);
    return std::exchange(m_pShared->ready, {});
}

void FOsLoopWatch::Stop()
{
    Shared& shared = *m_pShared;
    {
        std::lock_guard guard(shared.lock);
        if (shared.done)
            return;
        shared.stopping = true;
        shared.watched.clear();
        shared.armed = false;
    }
    shared.control.Nudge();
    // The thread only polls: once nudged it ends at once. Should it not, it holds nothing of
    // the caller's but descriptors it no longer reads.
    CheckDisplayThreadWait(FBlockingCall::kTimedWait, "FOsLoopWatch::Stop");
    std::unique_lock lock(shared.lock);
    if (!shared.ended.wait_for(lock, std::chrono::seconds(5), [&] { return shared.done; }))
        DebugTrace("FOsLoopWatch: the watch's thread did not end\n");
}
