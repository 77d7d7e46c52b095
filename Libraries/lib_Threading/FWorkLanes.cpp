#include "FWorkLanes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "FDebugTrace.h"
#include "FDisplayThread.h"
#include "FException.h"
#include "FWinThread.h"
#include "os/FOsThread.h"

// One job as the facility keeps it. The worker sees only its work and its token.
struct FWorkToken::State {
    uint64_t ticket = 0;
    FWorkKind kind = FWorkKind::kStorage;
    FWorkLanes::Key key;
    FWorkLanes::Work work;
    // Touched only on the delivering thread once the job is queued.
    FWorkLanes::Done done;
    FWorkLanes::Progress progress;
    bool wantsProgress = false;
    std::weak_ptr<FWorkLanes::Core> core;

    // The fields below are the core's, under its lock.
    enum class Stage { kQueued, kRunning, kEnded } stage = Stage::kQueued;
    // Set when the job must not end as its work says; why is in `cut`.
    std::atomic<bool> cancelled{false};
    FWorkEnd cut = FWorkEnd::kCancelled;
    FWorkOutcome outcome;
    bool forgotten = false;
    double share = -1.0;
    bool progressPending = false;
    // Begun: carried out elsewhere, never by a worker.
    bool external = false;
};

using JobPtr = std::shared_ptr<FWorkToken::State>;

struct FWorkLanes::Core {
    int limit[kWorkKindCount] = {};
    mutable std::mutex lock;
    // Workers wait here for jobs of their kind: one kind's job wakes none of another's.
    std::condition_variable work[kWorkKindCount];
    // Something ended, progressed or a worker left: Stop and WaitForDelivery wait here.
    std::condition_variable changed;
    uint64_t nextTicket = 1;
    std::deque<JobPtr> queued[kWorkKindCount];
    std::vector<JobPtr> running;
    // Ended, awaiting Deliver, in the order they ended.
    std::deque<JobPtr> ended;
    std::vector<JobPtr> progressed;
    int live[kWorkKindCount] = {};
    int idle[kWorkKindCount] = {};
    int startedTotal = 0;
    std::vector<FIThread*> threads;
    bool stopping = false;
    bool stopped = false;
    // A wake went out since the last Deliver.
    bool woken = false;
    void (*wake)() = nullptr;
    // Held while the pumps run, so that one is never removed mid-call.
    std::mutex pumpLock;
    std::vector<std::pair<const void*, std::function<void()>>> pumps;
    // A pump of the last Deliver has work left.
    std::atomic<bool> pumpBusy{false};
    // What a worker lets go of next, before its next job.
    std::vector<std::function<void()>> letGo;
    // An idle worker waits at most `sweep` for its next job before it lets go of what waits;
    // only one waits so at a time.
    std::chrono::milliseconds sweep{1000};
    bool sweeping = false;
    // Workers woken only to let go of what waits.
    uint64_t letGoWakes = 0;

    // Under the lock: the key's queued and running jobs end superseded. Answers whether the
    // caller must wake the loop (outside the lock).
    bool SupersedeLocked(const Key& key);
    // Under the lock: the job takes its ticket and, unless the lanes are stopping (then it
    // ends stopped), its lane's older jobs make way as the policy says. Answers whether the
    // job goes on; `wake` is set when the caller must wake the loop (outside the lock).
    bool AdmitLocked(const JobPtr& job, FLanePolicy policy, bool& wake);
    // Under the lock: the job leaves the workers' hands for good. Answers whether the caller
    // must wake the loop (outside the lock).
    bool EndLocked(const JobPtr& job, FWorkEnd end, std::string reason = {});
    bool CutLocked(const JobPtr& job, FWorkEnd why);
    bool WakeOwedLocked();
    // Under the lock: the first queued job of the kind whose lane runs nothing, taken.
    JobPtr TakeLocked(FWorkKind kind);
    bool LaneBusyLocked(const Key& key) const;
    void StartWorkerLocked(FWorkKind kind, const std::shared_ptr<Core>& self);
    void CallWake();
    // Under the lock: a lane may have come free, so the workers of every kind with jobs queued
    // look again.
    void NotifyQueuedLocked();
    void NotifyAllWorkersLocked();
    // Under the lock: what may wait waits for the worker that ran the last job, as it wakes
    // for the next, until enough has gathered; else an idle worker is woken at once.
    void WakeForLetGoLocked(bool mayWait);
    // `release` is taken to run on a worker soon; false, and left with the caller, when no
    // worker is left to run it.
    bool LetGoSoon(std::function<void()>& release, bool mayWait);
};

namespace
{

// Workers started: a forked child must not take them for its own.
void WatchForksForWorkLanes();

constexpr uintptr_t kPostedPurpose = ~uintptr_t{0};

int KindIndex(FWorkKind kind)
{
    switch (kind) {
    case FWorkKind::kEngine:
        return 0;
    case FWorkKind::kStorage:
        return 1;
    case FWorkKind::kCamera:
        return 2;
    }
    return 1;
}

struct WorkerStart {
    std::shared_ptr<FWorkLanes::Core> core;
    FWorkKind kind;
};

// Outside every lock: what a job's work threw becomes its reason.
void RunWork(const JobPtr& job, FWorkEnd& end, std::string& reason)
{
    end = FWorkEnd::kDone;
    try {
        job->work(FWorkToken(job));
    } catch (const FException& error) {
        end = FWorkEnd::kFailed;
        reason = error.GetMessage();
    } catch (const std::exception& error) {
        end = FWorkEnd::kFailed;
        reason = error.what();
    } catch (...) {
        end = FWorkEnd::kFailed;
        reason = "unknown exception";
    }
    // What the work captured goes on the thread that ran it.
    job->work = nullptr;
}

int WorkerMain(void* argument)
{
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
    FWorkLanes::Core& core = *start->core;
    const int k = KindIndex(start->kind);
    std::unique_lock<std::mutex> lock(core.lock);
    // A worker that has just run a job is likely woken again soon for the next: while it
    // waits, what is let go meanwhile waits for it rather than wakes another.
    bool ranJob = false;
    bool sweeping = false;
    std::chrono::steady_clock::time_point sweepBy;
    for (;;) {
        if (!core.letGo.empty()) {
            std::vector<std::function<void()>> letGo;
            letGo.swap(core.letGo);
            lock.unlock();
            for (std::function<void()>& release : letGo)
                release();
            letGo.clear();
            lock.lock();
            continue;
        }
        JobPtr job = core.TakeLocked(start->kind);
        if (!job) {
            if (core.stopping) {
                if (sweeping)
                    core.sweeping = false;
                break;
            }
            if (ranJob && !core.sweeping) {
                core.sweeping = sweeping = true;
                sweepBy = std::chrono::steady_clock::now() + core.sweep;
            }
            ranJob = false;
            ++core.idle[k];
            if (sweeping && core.work[k].wait_until(lock, sweepBy) == std::cv_status::timeout)
                core.sweeping = sweeping = false;
            else if (!sweeping)
                core.work[k].wait(lock);
            --core.idle[k];
            continue;
        }
        if (sweeping)
            core.sweeping = sweeping = false;
        ranJob = true;
        lock.unlock();
        FWorkEnd end = FWorkEnd::kDone;
        std::string reason;
        RunWork(job, end, reason);
        lock.lock();
        core.running.erase(std::find(core.running.begin(), core.running.end(), job));
        bool wake = false;
        if (job->stage != FWorkToken::State::Stage::kEnded)
            wake = core.EndLocked(job, job->cancelled ? job->cut : end, std::move(reason));
        // A lane's next job may wait for this one.
        core.NotifyQueuedLocked();
        core.changed.notify_all();
        if (wake) {
            lock.unlock();
            core.CallWake();
            lock.lock();
        }
    }
    --core.live[k];
    core.changed.notify_all();
    return 0;
}

} // namespace

bool FWorkToken::IsCancelled() const
{
    return m_pState && m_pState->cancelled.load(std::memory_order_acquire);
}

bool FWorkToken::IsForgotten() const
{
    if (!m_pState)
        return false;
    std::shared_ptr<FWorkLanes::Core> core = m_pState->core.lock();
    if (!core)
        return false;
    std::lock_guard<std::mutex> guard(core->lock);
    return m_pState->forgotten;
}

void FWorkToken::SetProgress(double share) const
{
    if (!m_pState)
        return;
    std::shared_ptr<FWorkLanes::Core> core = m_pState->core.lock();
    if (!core)
        return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(core->lock);
        if (m_pState->stage != State::Stage::kRunning || !m_pState->wantsProgress || share == m_pState->share)
            return;
        m_pState->share = share;
        if (!m_pState->progressPending) {
            m_pState->progressPending = true;
            core->progressed.push_back(m_pState);
        }
        core->changed.notify_all();
        wake = core->WakeOwedLocked();
    }
    if (wake)
        core->CallWake();
}

bool FWorkLanes::Core::WakeOwedLocked()
{
    if (woken || wake == nullptr)
        return false;
    woken = true;
    return true;
}

void FWorkLanes::Core::CallWake()
{
    void (*call)() = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        call = wake;
    }
    if (call)
        call();
}

void FWorkLanes::Core::NotifyQueuedLocked()
{
    for (int k = 0; k < kWorkKindCount; ++k) {
        if (!queued[k].empty())
            work[k].notify_all();
    }
}

void FWorkLanes::Core::NotifyAllWorkersLocked()
{
    for (std::condition_variable& kind : work)
        kind.notify_all();
}

void FWorkLanes::Core::WakeForLetGoLocked(bool mayWait)
{
    constexpr size_t kGathered = 32;
    if (mayWait && sweeping && letGo.size() < kGathered)
        return;
    for (int k = 0; k < kWorkKindCount; ++k)
        if (idle[k] > 0) {
            work[k].notify_one();
            ++letGoWakes;
            return;
        }
}

bool FWorkLanes::Core::EndLocked(const JobPtr& job, FWorkEnd end, std::string reason)
{
    job->stage = FWorkToken::State::Stage::kEnded;
    job->outcome.ticket = job->ticket;
    job->outcome.end = end;
    job->outcome.reason = std::move(reason);
    changed.notify_all();
    if (job->forgotten)
        return false;
    ended.push_back(job);
    return WakeOwedLocked();
}

bool FWorkLanes::Core::SupersedeLocked(const Key& key)
{
    std::vector<JobPtr> older;
    for (const std::deque<JobPtr>& queue : queued)
        for (const JobPtr& q : queue)
            if (q->key == key)
                older.push_back(q);
    for (const JobPtr& r : running)
        if (r->key == key)
            older.push_back(r);
    bool wake = false;
    for (const JobPtr& o : older)
        wake = CutLocked(o, FWorkEnd::kSuperseded) || wake;
    return wake;
}

bool FWorkLanes::Core::AdmitLocked(const JobPtr& job, FLanePolicy policy, bool& wake)
{
    job->ticket = nextTicket++;
    if (stopping) {
        job->cancelled.store(true);
        job->work = nullptr;
        wake = EndLocked(job, FWorkEnd::kStopped) || wake;
        return false;
    }
    if (policy == FLanePolicy::kNewestWins)
        wake = SupersedeLocked(job->key) || wake;
    return true;
}

bool FWorkLanes::Core::CutLocked(const JobPtr& job, FWorkEnd why)
{
    if (job->stage == FWorkToken::State::Stage::kEnded)
        return false;
    if (job->stage == FWorkToken::State::Stage::kQueued) {
        std::deque<JobPtr>& queue = queued[KindIndex(job->kind)];
        queue.erase(std::remove(queue.begin(), queue.end(), job), queue.end());
        job->cancelled.store(true, std::memory_order_release);
        return EndLocked(job, why);
    }
    if (job->external) {
        // Nobody waits for a chain to look at its token: it ends now, and its End later is
        // nothing.
        running.erase(std::find(running.begin(), running.end(), job));
        job->cancelled.store(true, std::memory_order_release);
        NotifyQueuedLocked();
        return EndLocked(job, why);
    }
    // Running: the first reason given stands, except that a stop overrides it.
    if (!job->cancelled.load(std::memory_order_relaxed) || why == FWorkEnd::kStopped)
        job->cut = why;
    job->cancelled.store(true, std::memory_order_release);
    return false;
}

bool FWorkLanes::Core::LaneBusyLocked(const Key& key) const
{
    return std::any_of(running.begin(), running.end(), [&](const JobPtr& r) { return r->key == key; });
}

JobPtr FWorkLanes::Core::TakeLocked(FWorkKind kind)
{
    std::deque<JobPtr>& queue = queued[KindIndex(kind)];
    std::vector<const Key*> passed;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        const JobPtr& job = *it;
        // An older job of the lane that could not start keeps the newer behind it.
        const bool behind =
            std::any_of(passed.begin(), passed.end(), [&](const Key* key) { return *key == job->key; });
        if (behind || LaneBusyLocked(job->key)) {
            passed.push_back(&job->key);
            continue;
        }
        JobPtr taken = job;
        queue.erase(it);
        taken->stage = FWorkToken::State::Stage::kRunning;
        running.push_back(taken);
        return taken;
    }
    return nullptr;
}

void FWorkLanes::Core::StartWorkerLocked(FWorkKind kind, const std::shared_ptr<Core>& self)
{
    const int k = KindIndex(kind);
    // An idle worker counts until it wakes, so jobs queued in one breath would all wait for
    // the one worker that was idle: another starts while queued jobs outnumber the idle.
    if (idle[k] >= static_cast<int>(queued[k].size()) || live[k] >= limit[k])
        return;
    WatchForksForWorkLanes();
    auto* start = new WorkerStart{self, kind};
    FIThread* thread = CreateWinThread(WorkerMain, start, 2);
    if (!thread || (thread->IsDone() && thread->GetResult() == kThreadResultFailed)) {
        // The worker never ran, so the start is still ours.
        delete start;
        DeleteThread(thread);
        DebugTrace("FWorkLanes: no worker could be started\n");
        return;
    }
    ++live[k];
    ++startedTotal;
    threads.push_back(thread);
}

int DefaultEngineWorkers()
{
    return std::clamp(GetProcessorCount(), 2, 8);
}

FWorkLanes::FWorkLanes(Workers workers) : m_pCore(std::make_shared<Core>())
{
    m_pCore->limit[KindIndex(FWorkKind::kEngine)] = std::max(1, workers.engine);
    m_pCore->limit[KindIndex(FWorkKind::kStorage)] = std::max(1, workers.storage);
    m_pCore->limit[KindIndex(FWorkKind::kCamera)] = std::max(1, workers.camera);
    m_pCore->sweep = workers.letGoWait;
}

FWorkLanes::~FWorkLanes()
{
    Stop();
}

uint64_t FWorkLanes::Submit(FWorkKind kind, const Key& key, FLanePolicy policy, Work work, Done done,
                            Progress progress)
{
    auto job = std::make_shared<FWorkToken::State>();
    job->kind = kind;
    job->key = key;
    job->work = std::move(work);
    job->done = std::move(done);
    job->wantsProgress = static_cast<bool>(progress);
    job->progress = std::move(progress);
    job->core = m_pCore;
    Core& core = *m_pCore;
    bool wake = false;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(core.lock);
        const bool admitted = core.AdmitLocked(job, policy, wake);
        ticket = job->ticket;
        if (admitted) {
            core.queued[KindIndex(kind)].push_back(job);
            core.StartWorkerLocked(kind, m_pCore);
            if (core.live[KindIndex(kind)] == 0) {
                // Nothing will ever run it: it fails now rather than waits for ever.
                core.queued[KindIndex(kind)].pop_back();
                job->work = nullptr;
                wake = core.EndLocked(job, FWorkEnd::kFailed, "no worker could be started") || wake;
            }
            core.work[KindIndex(kind)].notify_all();
        }
    }
    if (wake)
        core.CallWake();
    return ticket;
}

void FWorkLanes::Post(const void* owner, std::function<void()> deliver)
{
    auto job = std::make_shared<FWorkToken::State>();
    job->key = Key{owner, kPostedPurpose};
    job->done = [deliver = std::move(deliver)](const FWorkOutcome&) { deliver(); };
    Core& core = *m_pCore;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(core.lock);
        job->ticket = core.nextTicket++;
        wake = core.EndLocked(job, FWorkEnd::kDone);
    }
    if (wake)
        core.CallWake();
}

uint64_t FWorkLanes::Begin(const Key& key, FLanePolicy policy, Done done, FWorkToken* token)
{
    auto job = std::make_shared<FWorkToken::State>();
    job->kind = FWorkKind::kStorage;
    job->key = key;
    job->done = std::move(done);
    job->external = true;
    job->core = m_pCore;
    if (token != nullptr)
        *token = FWorkToken(job);
    Core& core = *m_pCore;
    bool wake = false;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(core.lock);
        const bool admitted = core.AdmitLocked(job, policy, wake);
        ticket = job->ticket;
        if (admitted) {
            job->stage = FWorkToken::State::Stage::kRunning;
            core.running.push_back(job);
        }
    }
    if (wake)
        core.CallWake();
    return ticket;
}

void FWorkLanes::End(uint64_t ticket, FWorkEnd end, std::string reason)
{
    Core& core = *m_pCore;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(core.lock);
        auto it = std::find_if(core.running.begin(), core.running.end(), [ticket](const JobPtr& job) {
            return job->external && job->ticket == ticket;
        });
        if (it == core.running.end())
            return;
        JobPtr job = *it;
        core.running.erase(it);
        wake = core.EndLocked(job, end, std::move(reason));
        // A lane's next job may wait for this one.
        core.NotifyQueuedLocked();
    }
    if (wake)
        core.CallWake();
}

void FWorkLanes::AddPump(const void* owner, std::function<void()> pump)
{
    std::lock_guard<std::mutex> guard(m_pCore->pumpLock);
    m_pCore->pumps.emplace_back(owner, std::move(pump));
}

void FWorkLanes::RemovePump(const void* owner)
{
    std::lock_guard<std::mutex> guard(m_pCore->pumpLock);
    auto& pumps = m_pCore->pumps;
    pumps.erase(
        std::remove_if(pumps.begin(), pumps.end(), [owner](const auto& p) { return p.first == owner; }),
        pumps.end());
}

void FWorkLanes::Cancel(const Key& key)
{
    Core& core = *m_pCore;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(core.lock);
        std::vector<JobPtr> hit;
        for (const std::deque<JobPtr>& queue : core.queued)
            for (const JobPtr& q : queue)
                if (q->key == key)
                    hit.push_back(q);
        for (const JobPtr& r : core.running)
            if (r->key == key)
                hit.push_back(r);
        for (const JobPtr& job : hit)
            wake = core.CutLocked(job, FWorkEnd::kCancelled) || wake;
    }
    if (wake)
        core.CallWake();
}

bool FWorkLanes::Withdraw(const Key& key)
{
    Cancel(key);
    std::lock_guard<std::mutex> guard(m_pCore->lock);
    return std::any_of(m_pCore->running.begin(), m_pCore->running.end(), [&](const JobPtr& r) {
        return r->key == key && r->stage == FWorkToken::State::Stage::kRunning;
    });
}

void FWorkLanes::CancelOwner(const void* owner)
{
    std::vector<Key> keys;
    {
        std::lock_guard<std::mutex> guard(m_pCore->lock);
        for (const std::deque<JobPtr>& queue : m_pCore->queued)
            for (const JobPtr& q : queue)
                if (q->key.owner == owner)
                    keys.push_back(q->key);
        for (const JobPtr& r : m_pCore->running)
            if (r->key.owner == owner)
                keys.push_back(r->key);
    }
    for (const Key& key : keys)
        Cancel(key);
}

void FWorkLanes::Forget(const void* owner)
{
    Core& core = *m_pCore;
    // Let go of below, outside the lock: a receiver's captures may reach back here.
    std::vector<Done> dropped;
    {
        std::lock_guard<std::mutex> guard(core.lock);
        auto owned = [owner](const JobPtr& job) { return job->key.owner == owner; };
        auto forget = [&](const JobPtr& job) {
            job->forgotten = true;
            dropped.push_back(std::move(job->done));
            job->progress = nullptr;
        };
        for (std::deque<JobPtr>& queue : core.queued) {
            for (const JobPtr& job : queue) {
                if (!owned(job))
                    continue;
                forget(job);
                job->cancelled.store(true, std::memory_order_release);
                job->stage = FWorkToken::State::Stage::kEnded;
            }
            queue.erase(std::remove_if(queue.begin(), queue.end(), owned), queue.end());
        }
        // A chain's job leaves `running` when cut.
        for (const JobPtr& job : std::vector<JobPtr>(core.running)) {
            if (!owned(job))
                continue;
            forget(job);
            core.CutLocked(job, FWorkEnd::kCancelled);
        }
        for (const JobPtr& job : core.ended)
            if (owned(job))
                forget(job);
        core.ended.erase(std::remove_if(core.ended.begin(), core.ended.end(), owned), core.ended.end());
        core.progressed.erase(std::remove_if(core.progressed.begin(), core.progressed.end(), owned),
                              core.progressed.end());
        core.changed.notify_all();
    }
}

int FWorkLanes::Deliver(std::chrono::microseconds budget)
{
    Core& core = *m_pCore;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    {
        std::lock_guard<std::mutex> guard(core.pumpLock);
        core.pumpBusy.store(false, std::memory_order_relaxed);
        for (const auto& [owner, pump] : core.pumps) {
            try {
                pump();
            } catch (...) {
                DebugTrace("FWorkLanes: a pump threw\n");
            }
        }
    }
    std::vector<std::pair<Progress, double>> shares;
    {
        std::lock_guard<std::mutex> guard(core.lock);
        core.woken = false;
        for (const JobPtr& job : core.progressed) {
            job->progressPending = false;
            if (job->stage == FWorkToken::State::Stage::kRunning && !job->cancelled && !job->forgotten)
                shares.emplace_back(job->progress, job->share);
        }
        core.progressed.clear();
    }
    for (auto& [callback, share] : shares) {
        try {
            callback(share);
        } catch (...) {
            DebugTrace("FWorkLanes: a progress receiver threw\n");
        }
    }
    shares.clear();
    int delivered = 0;
    bool left = false;
    std::vector<JobPtr> ends;
    for (;;) {
        JobPtr job;
        {
            std::lock_guard<std::mutex> guard(core.lock);
            if (core.ended.empty()) {
                // Drained: an end that came meanwhile, and woke no one, must not keep the
                // next one from waking.
                core.woken = false;
                break;
            }
            if (delivered > 0 && std::chrono::steady_clock::now() >= deadline) {
                left = true;
                break;
            }
            job = std::move(core.ended.front());
            core.ended.pop_front();
            job->progress = nullptr;
        }
        ++delivered;
        Done done = std::move(job->done);
        if (done) {
            try {
                done(job->outcome);
            } catch (...) {
                DebugTrace("FWorkLanes: the receiver of ticket %llu threw\n",
                           static_cast<unsigned long long>(job->ticket));
            }
        }
        ends.push_back(std::move(job));
    }
    // Records only, small: they may wait for a worker that wakes anyway.
    if (!ends.empty()) {
        std::function<void()> release = [ends = std::move(ends)]() mutable { ends.clear(); };
        if (!core.LetGoSoon(release, true))
            release();
    }
    if (left) {
        // The rest comes on the next pass, at once rather than on the next tick.
        bool wake = false;
        {
            std::lock_guard<std::mutex> guard(core.lock);
            wake = core.WakeOwedLocked();
        }
        if (wake)
            core.CallWake();
    }
    return delivered;
}

bool FWorkLanes::Core::LetGoSoon(std::function<void()>& release, bool mayWait)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto alive = std::accumulate(std::begin(live), std::end(live), 0);
    if (stopping || alive == 0)
        return false;
    letGo.push_back(std::move(release));
    WakeForLetGoLocked(mayWait);
    return true;
}

void FWorkLanes::LetGo(std::function<void()> release)
{
    // No worker to take it: here, then. Never a copy: what it holds must go on one thread.
    if (!m_pCore->LetGoSoon(release, false))
        release();
}

void FWorkLanes::WaitForDelivery(std::chrono::milliseconds wait)
{
    CheckDisplayThreadWait(FBlockingCall::kTimedWait, "FWorkLanes::WaitForDelivery");
    Core& core = *m_pCore;
    std::unique_lock<std::mutex> lock(core.lock);
    core.changed.wait_for(lock, wait, [&core] {
        const bool queued = std::any_of(std::begin(core.queued), std::end(core.queued),
                                        [](const std::deque<JobPtr>& q) { return !q.empty(); });
        return !core.ended.empty() || !core.progressed.empty() || (!queued && core.running.empty()) ||
               core.stopped;
    });
}

void FWorkLanes::KeepPumping()
{
    m_pCore->pumpBusy.store(true, std::memory_order_relaxed);
}

bool FWorkLanes::IsPumpBusy() const
{
    return m_pCore->pumpBusy.load(std::memory_order_relaxed);
}

bool FWorkLanes::AwaitsDelivery() const
{
    const Core& core = *m_pCore;
    std::lock_guard<std::mutex> guard(core.lock);
    return !core.ended.empty() || !core.progressed.empty();
}

bool FWorkLanes::IsIdle() const
{
    const Core& core = *m_pCore;
    std::lock_guard<std::mutex> guard(core.lock);
    const bool queued = std::any_of(std::begin(core.queued), std::end(core.queued),
                                    [](const std::deque<JobPtr>& q) { return !q.empty(); });
    return !queued && core.running.empty() && core.ended.empty();
}

int FWorkLanes::Outstanding(const void* owner) const
{
    const Core& core = *m_pCore;
    std::lock_guard<std::mutex> guard(core.lock);
    int count = 0;
    for (const std::deque<JobPtr>& queue : core.queued)
        for (const JobPtr& job : queue)
            count += job->key.owner == owner ? 1 : 0;
    for (const JobPtr& job : core.running)
        count += job->key.owner == owner && !job->forgotten ? 1 : 0;
    for (const JobPtr& job : core.ended)
        count += job->key.owner == owner ? 1 : 0;
    return count;
}

int FWorkLanes::GetWorkerJobCount() const
{
    const Core& core = *m_pCore;
    std::lock_guard<std::mutex> guard(core.lock);
    size_t count = 0;
    for (const std::deque<JobPtr>& queue : core.queued)
        count += queue.size();
    for (const JobPtr& job : core.running)
        count += job->external ? 0 : 1;
    return static_cast<int>(count);
}

int FWorkLanes::GetWorkerCount() const
{
    std::lock_guard<std::mutex> guard(m_pCore->lock);
    return m_pCore->startedTotal;
}

uint64_t FWorkLanes::GetLetGoWakes() const
{
    std::lock_guard<std::mutex> guard(m_pCore->lock);
    return m_pCore->letGoWakes;
}

void FWorkLanes::SetWake(void (*wake)())
{
    std::lock_guard<std::mutex> guard(m_pCore->lock);
    m_pCore->wake = wake;
}

bool FWorkLanes::IsStopped() const
{
    std::lock_guard<std::mutex> guard(m_pCore->lock);
    return m_pCore->stopped;
}

void FWorkLanes::Stop(std::chrono::milliseconds wait)
{
    Core& core = *m_pCore;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<FIThread*> threads;
    {
        std::unique_lock<std::mutex> lock(core.lock);
        if (core.stopped)
            return;
        core.stopping = true;
        for (std::deque<JobPtr>& queue : core.queued) {
            const std::deque<JobPtr> cut = queue;
            for (const JobPtr& job : cut)
                core.CutLocked(job, FWorkEnd::kStopped);
        }
        for (const JobPtr& job : std::vector<JobPtr>(core.running))
            core.CutLocked(job, FWorkEnd::kStopped);
        core.NotifyAllWorkersLocked();
        const auto allLeft = [&core] {
            return std::all_of(std::begin(core.live), std::end(core.live), [](int n) { return n == 0; });
        };
        if (!allLeft())
            CheckDisplayThreadWait(FBlockingCall::kTimedWait, "FWorkLanes::Stop");
        const bool left = core.changed.wait_until(lock, deadline, allLeft);
        if (!left)
            NoteWorkLeftRunning("FWorkLanes::Stop");
        // A worker still held keeps the core alive; its job ends here, once.
        for (const JobPtr& job : std::vector<JobPtr>(core.running))
            core.EndLocked(job, FWorkEnd::kStopped);
        core.stopped = true;
        core.changed.notify_all();
        threads.swap(core.threads);
    }
    for (FIThread*& thread : threads)
        DeleteThread(thread);
    while (Deliver(std::chrono::hours(1)) > 0) {
    }
    // What no worker let go of any more goes here.
    std::vector<std::function<void()>> letGo;
    {
        std::lock_guard<std::mutex> guard(core.lock);
        letGo.swap(core.letGo);
    }
    for (std::function<void()>& release : letGo)
        release();
}

namespace
{

// Never destroyed at exit: services made before it may still post to it from their own
// destructors. ShutDownWorkLanes is the end of it.
FWorkLanes*& OwnLanes()
{
    static FWorkLanes* lanes = nullptr;
    return lanes;
}

FWorkLanes*& GivenLanes()
{
    static FWorkLanes* lanes = nullptr;
    return lanes;
}

std::atomic<void (*)()>& ProcessWake()
{
    static std::atomic<void (*)()> wake{nullptr};
    return wake;
}

// Workers reach the facility too, and the first of them may make it.
std::mutex& LanesLock()
{
    static std::mutex lock;
    return lock;
}

void HoldLanesForFork()
{
    LanesLock().lock();
}

void ReleaseLanesAfterFork()
{
    LanesLock().unlock();
}

// A child forked from the process has none of its workers: the facilities it inherited would
// queue work nothing runs and, at their stop, wait for ever on threads that are not there.
// They are left as they are, unused; the child makes its own when it needs one.
void ForgetLanesInForkedChild()
{
    OwnLanes() = nullptr;
    GivenLanes() = nullptr;
    LanesLock().unlock();
}

void WatchForksForWorkLanes()
{
    static const bool watched = OsOnFork(HoldLanesForFork, ReleaseLanesAfterFork, ForgetLanesInForkedChild);
    (void)watched;
}

} // namespace

FWorkLanes* GetWorkLanes()
{
    std::lock_guard guard(LanesLock());
    if (GivenLanes() != nullptr)
        return GivenLanes();
    FWorkLanes*& own = OwnLanes();
    if (!own) {
        own = new FWorkLanes();
        own->SetWake(ProcessWake().load(std::memory_order_acquire));
    }
    return own;
}

FWorkLanes* PeekWorkLanes()
{
    std::lock_guard guard(LanesLock());
    return GivenLanes() != nullptr ? GivenLanes() : OwnLanes();
}

FWorkLanes* SetWorkLanes(FWorkLanes* lanes)
{
    std::lock_guard guard(LanesLock());
    FWorkLanes* previous = GivenLanes() != nullptr ? GivenLanes() : OwnLanes();
    GivenLanes() = lanes;
    return previous;
}

void ShutDownWorkLanes()
{
    std::unique_ptr<FWorkLanes> own;
    {
        std::lock_guard guard(LanesLock());
        own.reset(std::exchange(OwnLanes(), nullptr));
    }
    if (own)
        own->Stop();
}

namespace
{

std::atomic<bool>& WorkLeftRunning()
{
    static std::atomic<bool> left{false};
    return left;
}

} // namespace

void NoteWorkLeftRunning(const char* who)
{
    DebugTrace("%s: work is left running at the end\n", who);
    WorkLeftRunning().store(true, std::memory_order_release);
}

bool IsWorkLeftRunning()
{
    return WorkLeftRunning().load(std::memory_order_acquire);
}

void ClearWorkLeftRunning()
{
    WorkLeftRunning().store(false, std::memory_order_release);
}

int DeliverWorkLanes()
{
    FWorkLanes* lanes = PeekWorkLanes();
    return lanes ? lanes->Deliver() : 0;
}

bool WorkLanesAwaitDelivery()
{
    FWorkLanes* lanes = PeekWorkLanes();
    return lanes && lanes->AwaitsDelivery();
}

bool WorkLanesPumpBusy()
{
    FWorkLanes* lanes = PeekWorkLanes();
    return lanes && lanes->IsPumpBusy();
}

void WakeWorkLanesLoop()
{
    if (void (*wake)() = ProcessWake().load(std::memory_order_acquire))
        wake();
}

void SetWorkLanesWake(void (*wake)())
{
    std::lock_guard guard(LanesLock());
    ProcessWake().store(wake, std::memory_order_release);
    if (OwnLanes())
        OwnLanes()->SetWake(wake);
}
