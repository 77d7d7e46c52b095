/*
 * Runs one thread that sleeps in poll on an inotify descriptor and a nudge, and calls back when an
 * entry matching a spot changes. Start, SetSpots and Stop alter the shared state under its lock
 * and nudge a running thread; on a new generation it drops its old watches and adds those of the
 * new spots. The callback runs with that lock held, so it must not call back into the same object.
 * The thread holds its own reference to the shared state, which therefore outlives the object if
 * the thread ends late.
 */
#include "CamPathWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "FDebugTrace.h"
#include "FDisplayThread.h"
#include "os/FOsNudge.h"
#include "os/FOsThread.h"

struct CamPathWatch::Shared {
    int notices = -1;
    // Makes the thread take the spots again, or end.
    FOsNudge control;
    std::mutex lock;
    std::condition_variable ended;
    std::vector<CamWatchedSpot> spots;
    // Raised with each new set of spots; the thread compares it with the last one it took.
    uint64_t generation = 0;
    std::function<void()> changed;
    bool running = false;
    bool stopping = false;

    ~Shared()
    {
        if (notices >= 0)
            close(notices);
    }
};

namespace
{

constexpr uint32_t kCamSpotEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool NameInSpot(const CamWatchedSpot& spot, const char* name)
{
    // A name shorter than the prefix does not match: for "fw", "fw0" does and "f" does not.
    return std::string(name).compare(0, spot.prefix.size(), spot.prefix) == 0;
}

// Reads the notices that came; whether one of them is about a spot.
bool ReadSpotNotices(int notices, const std::vector<CamWatchedSpot>& spots,
                     const std::map<int, std::vector<size_t>>& spotsOfWatch)
{
    bool relevant = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking, so the loop ends when the queue is empty instead of
        // hanging here.
        const ssize_t got = read(notices, buffer, sizeof buffer);
        if (got <= 0)
            return relevant;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Notices vary in size: the name field's length, padding included, is added to the
            // fixed part to reach the next one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // A folder gone or moved, or notices lost: whatever it held may have changed. (A
            // watch let go of says so too, which tells nothing of the folder.)
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) {
                relevant = true;
                continue;
            }
            const auto found = spotsOfWatch.find(event->wd);
            if (found == spotsOfWatch.end() || event->len == 0)
                continue;
            // Two spots on one folder share a watch, so a watch leads to a list of spots.
            for (size_t index : found->second)
                relevant = relevant || NameInSpot(spots[index], event->name);
        }
    }
}

void CamPathWatchMain(void* argument)
{
    std::unique_ptr<std::shared_ptr<CamPathWatch::Shared>> held(
        static_cast<std::shared_ptr<CamPathWatch::Shared>*>(argument));
    CamPathWatch::Shared& shared = **held;
    std::vector<CamWatchedSpot> spots;
    uint64_t seen = 0;
    std::set<int> watched;
    bool tell = false;
    for (;;) {
        {
            std::lock_guard guard(shared.lock);
            // Checked before the callback, so that a change noted before Stop is not told after
            // it.
            if (shared.stopping)
                break;
            if (tell && shared.changed)
                shared.changed();
            tell = false;
            if (seen != shared.generation) {
                seen = shared.generation;
                spots = shared.spots;
                for (int wd : watched)
                    inotify_rm_watch(shared.notices, wd);
                watched.clear();
            }
        }
        // Adding a folder watched already keeps its watch; one made since is watched from now
        // on, and what came into it before is told.
        std::map<int, std::vector<size_t>> spotsOfWatch;
        std::set<int> now;
        for (size_t i = 0; i < spots.size(); ++i) {
            const int wd = inotify_add_watch(shared.notices, spots[i].folder.c_str(), kCamSpotEvents);
            if (wd < 0)
                continue;
            spotsOfWatch[wd].push_back(i);
            now.insert(wd);
            // With no earlier watches, as just after new spots were taken, nothing counts as newly
            // come; otherwise the start itself would be told.
            tell = tell || (!watched.empty() && watched.count(wd) == 0);
        }
        watched = now;
        // Goes round to make the call before sleeping; once the set of watches stays the same, the
        // pass reaches poll.
        if (tell)
            continue;
        pollfd descriptors[2] = {{shared.notices, POLLIN, 0}, {shared.control.Descriptor(), POLLIN, 0}};
        if (poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            DebugTrace("CamPathWatch: poll failed (%d)\n", errno);
            break;
        }
        if (descriptors[1].revents != 0)
            shared.control.Drain();
        if (descriptors[0].revents != 0)
            tell = ReadSpotNotices(shared.notices, spots, spotsOfWatch);
    }
    std::lock_guard guard(shared.lock);
    // Reached after a failed poll as well as after Stop, so IsWatching turns false and a later
    // Start makes a new thread.
    shared.running = false;
    shared.ended.notify_all();
}

} // namespace

CamPathWatch::CamPathWatch() : m_pShared(std::make_shared<Shared>()) {}

CamPathWatch::~CamPathWatch()
{
    Stop();
}

bool CamPathWatch::Start(std::vector<CamWatchedSpot> spots, std::function<void()> changed)
{
    Shared& shared = *m_pShared;
    {
        std::lock_guard guard(shared.lock);
        if (shared.running) {
            shared.changed = std::move(changed);
            shared.spots = std::move(spots);
            ++shared.generation;
        } else {
            if (shared.notices < 0)
                shared.notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (shared.notices < 0 || shared.control.Descriptor() < 0)
                return false;
            shared.changed = std::move(changed);
            shared.spots = std::move(spots);
            ++shared.generation;
            shared.stopping = false;
            // The thread takes ownership of this heap copy through the void pointer; it is freed
            // here only when no thread began.
            auto* held = new std::shared_ptr<Shared>(m_pShared);
            if (!OsStartThread(&CamPathWatchMain, held)) {
                delete held;
                return false;
            }
            // Can be set after the thread is started, because that thread must first take the lock
            // held here.
            shared.running = true;
            return true;
        }
    }
    shared.control.Nudge();
    return true;
}

bool CamPathWatch::IsWatching() const
{
    std::lock_guard guard(m_pShared->lock);
    return m_pShared->running && !m_pShared->stopping;
}

void CamPathWatch::SetSpots(std::vector<CamWatchedSpot> spots)
{
    Shared& shared = *m_pShared;
    {
        std::lock_guard guard(shared.lock);
        if (!shared.running)
            return;
        shared.spots = std::move(spots);
        ++shared.generation;
    }
    shared.control.Nudge();
}

void CamPathWatch::Stop()
{
    Shared& shared = *m_pShared;
    {
        std::lock_guard guard(shared.lock);
        if (!shared.running)
            return;
        shared.stopping = true;
    }
    shared.control.Nudge();
    // The thread only waits on notices: nudged, it ends at once.
    CheckDisplayThreadWait(FBlockingCall::kTimedWait, "CamPathWatch::Stop");
    std::unique_lock lock(shared.lock);
    if (!shared.ended.wait_for(lock, std::chrono::seconds(5), [&] { return !shared.running; }))
        DebugTrace("CamPathWatch: the watch's thread did not end\n");
    // Frees whatever the callback captured; a thread still running after the timeout finds it
    // empty and calls nothing.
    shared.changed = nullptr;
}
