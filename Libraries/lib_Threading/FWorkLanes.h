#pragma once

// The one way to do work off the window's thread. A job runs on one of a few fixed workers
// of its kind and its end comes back as a callback on the thread that calls Deliver, which
// the display loop does once per pass.
//
// The contract:
// - A lane is a requester and a purpose (`Key`). A lane runs one job at a time, in the
//   order given; jobs of different lanes run side by side as workers allow.
// - kNewestWins: a newer job of the lane ends the older ones not yet started as
//   superseded, and asks the running one to stop (its token says so); the newer starts once
//   the running one has returned. kQueue: the job waits its turn.
// - Every job ends exactly once: done, failed (its work threw; the reason is the
//   exception's text), cancelled, superseded or stopped. Its `Done` runs in a later Deliver
//   on the delivering thread, in the order the jobs ended, unless its owner was forgotten
//   first; `Done` is always let go on the delivering thread, never on a worker.
// - Work is cooperative: a cancelled job's work goes on until it looks at its token and
//   returns; what it answers then is dropped. A worker held by a stalled call holds only
//   that worker: Deliver never waits for a worker.
// - A job may also be carried out elsewhere, as a chain of other jobs (Begin, then End): it
//   holds its lane, is cancelled, forgotten and stopped like any other, and ends once.
// - Stop ends queued jobs as stopped, asks running ones to stop, waits a bounded time for
//   them, ends those still running as stopped (their workers finish on their own later) and
//   delivers what is owed.
// - Whoever drives work on the delivering thread (an engine run by the window's loop) adds a
//   pump, which each Deliver calls once before it delivers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The groups of workers; a call that stalls in one group never holds another's.
enum class FWorkKind { kEngine, kStorage, kCamera };
inline constexpr int kWorkKindCount = 3;

enum class FLanePolicy { kNewestWins, kQueue };

enum class FWorkEnd { kDone, kFailed, kCancelled, kSuperseded, kStopped };

// Engine work keeps a processor busy: by default the lanes start up to one engine worker per
// processor the process may use (GetProcessorCount), at most 8, and never fewer than two, so
// that two engine lanes always run side by side. Storage and camera workers mostly wait on
// their devices, so their counts do not follow the processors.
int DefaultEngineWorkers();

struct FWorkOutcome {
    uint64_t ticket = 0;
    FWorkEnd end = FWorkEnd::kDone;
    // Why a job failed: the text of what its work threw.
    std::string reason;
    bool IsDone() const { return end == FWorkEnd::kDone; }
};

// What a running job sees of the facility.
class FWorkToken
{
public:
    // The job was cancelled, superseded or stopped: its answer will be dropped.
    bool IsCancelled() const;
    // Cut short because its owner was forgotten (it went), not cancelled or superseded: work
    // that must outlive its owner goes on.
    bool IsForgotten() const;
    // No job: never cancelled, and progress goes nowhere.
    FWorkToken() = default;
    // A share of the work done, 0 to 1, handed to the job's Progress on a later Deliver.
    void SetProgress(double share) const;

    struct State;
    explicit FWorkToken(std::shared_ptr<State> state) : m_pState(std::move(state)) {}

private:
    std::shared_ptr<State> m_pState;
};

class FWorkLanes
{
public:
    struct Key {
        const void* owner = nullptr;
        uintptr_t purpose = 0;
        bool operator==(const Key& other) const { return owner == other.owner && purpose == other.purpose; }
    };

    using Work = std::function<void(const FWorkToken& token)>;
    using Done = std::function<void(const FWorkOutcome& outcome)>;
    using Progress = std::function<void(double share)>;

    struct Workers {
        int engine = DefaultEngineWorkers();
        int storage = 4;
        int camera = 2;
        // At most this long after its last job a worker waits for the next before it lets go
        // of the delivered records that wait (see LetGo).
        std::chrono::milliseconds letGoWait{1000};
    };

    // Workers start as jobs first need them, up to the counts given (at least one each).
    explicit FWorkLanes(Workers workers);
    FWorkLanes() : FWorkLanes(Workers{}) {}
    // Stops, as Stop does.
    ~FWorkLanes();
    FWorkLanes(const FWorkLanes&) = delete;
    FWorkLanes& operator=(const FWorkLanes&) = delete;

    // Any thread. Answers the job's ticket. After Stop the job ends stopped at once.
    uint64_t Submit(FWorkKind kind, const Key& key, FLanePolicy policy, Work work, Done done,
                    Progress progress = {});

    // The same with a value: `work` answers an R, which `done` gets (default-made unless the
    // job is done).
    template <class R, class W, class D>
    uint64_t SubmitFor(FWorkKind kind, const Key& key, FLanePolicy policy, W work, D done)
    {
        auto value = std::make_shared<R>();
        return Submit(
            kind, key, policy,
            [value, work = std::move(work)](const FWorkToken& token) { *value = work(token); },
            [value, done = std::move(done)](const FWorkOutcome& outcome) {
                if (!outcome.IsDone())
                    *value = R{};
                done(outcome, *value);
            });
    }

    // Any thread: an end reached elsewhere (work another engine carried out) is delivered with
    // the rest, in order, unless its owner is forgotten first.
    void Post(const void* owner, std::function<void()> deliver);

    // Any thread: a job whose work is carried out elsewhere, running from now on; it ends at
    // End (or sooner, when cancelled, superseded or stopped). Answers its ticket; the token
    // tells the one carrying it out whether it was cut short.
    uint64_t Begin(const Key& key, FLanePolicy policy, Done done, FWorkToken* token = nullptr);
    // Any thread: ends a job begun by Begin, once; later calls, and calls for a job already
    // cut short, do nothing. `reason` goes with a failure.
    void End(uint64_t ticket, FWorkEnd end, std::string reason = {});

    // The key's jobs, queued or running, end cancelled.
    void Cancel(const Key& key);
    // Cancel, for an owner about to free what its jobs were given: jobs not yet begun never
    // run. Answers whether one of them is still running (and may still touch it).
    bool Withdraw(const Key& key);
    void CancelOwner(const void* owner);
    // Delivering thread, before the owner goes: its jobs are cancelled and nothing more of it
    // is delivered, not even what has already ended.
    void Forget(const void* owner);

    // Any thread: `release` runs on a worker soon, which lets go there of what it holds. Memory a
    // worker took waits for that worker's allocator as it is freed, and a large block's return to
    // the system for the workers' page faults: the delivering thread waits for neither.
    // An idle worker wakes for it at once. The records of delivered jobs, small, wait instead
    // for the next job of the worker that ran the last one (at most `letGoWait`, and while fewer
    // than 32 wait): at rest a job delivered now and then so wakes no worker but its own.
    void LetGo(std::function<void()> release);

    // Delivering thread: progress, then ended jobs one by one, until none is left or `budget`
    // is spent; what the ended jobs leave is let go on a worker. Answers how many ends it
    // delivered.
    int Deliver(std::chrono::microseconds budget = std::chrono::microseconds{4000});
    // Waits at most `wait` until something awaits Deliver or nothing is queued or running;
    // for tests that run the windows on a simulated clock.
    void WaitForDelivery(std::chrono::milliseconds wait);

    // Delivering thread: `pump` runs at the start of each Deliver until RemovePump (not from
    // inside a pump). One pump per owner.
    void AddPump(const void* owner, std::function<void()> pump);
    void RemovePump(const void* owner);
    // From inside a pump that has work left: the loop passes again within a tick rather than
    // sleeping until something happens. Answered by IsPumpBusy until the next Deliver.
    void KeepPumping();
    bool IsPumpBusy() const;

    // Nothing queued, running or awaiting delivery.
    bool IsIdle() const;
    // Ends or progress wait for Deliver.
    bool AwaitsDelivery() const;
    // The owner's jobs and posted ends not yet delivered.
    int Outstanding(const void* owner) const;
    // Jobs queued for or running on workers (not those carried out elsewhere).
    int GetWorkerJobCount() const;
    // Workers started so far, of all kinds.
    int GetWorkerCount() const;
    // How often LetGo has woken an idle worker, so far.
    uint64_t GetLetGoWakes() const;

    // Called (on any thread, outside every lock) when something comes to await Deliver, so
    // that the display loop runs a pass at once. Many ends before the next Deliver make one
    // call. Null (the default) calls nothing.
    void SetWake(void (*wake)());

    // Bounded: see the contract above. Later submissions end stopped at once. Safe to call
    // twice.
    void Stop(std::chrono::milliseconds wait = std::chrono::milliseconds{5000});
    bool IsStopped() const;

    struct Core;

private:
    std::shared_ptr<Core> m_pCore;
};

// The process's facility, made on first use; null only when it cannot be made.
FWorkLanes* GetWorkLanes();
// The process's facility if there is one; never makes one.
FWorkLanes* PeekWorkLanes();
// Puts `lanes` (kept, not owned; null restores the process's own) in the place of the
// process's facility; answers the one it replaces.
FWorkLanes* SetWorkLanes(FWorkLanes* lanes);
// Stops and deletes the process's own facility; the next GetWorkLanes makes a new one.
void ShutDownWorkLanes();
// Delivers the process's facility's ends, if it has one: the display loop's call, once a pass.
int DeliverWorkLanes();
// Of the process's facility, if there is one: what the display loop asks before it sleeps.
bool WorkLanesAwaitDelivery();
bool WorkLanesPumpBusy();
// Work that an orderly end could not wait for (a worker still inside a call to a device that
// stalls): what it uses must stay, so the process ends without tearing down what is shared.
void NoteWorkLeftRunning(const char* who);
bool IsWorkLeftRunning();
// A run of the program starts with none noted: each run's end (several in one process under
// the tests) is decided by its own.
void ClearWorkLeftRunning();
// The wake of the process's facility, now and of any made later.
void SetWorkLanesWake(void (*wake)());
// Any thread: calls that wake with nothing to deliver, for news the loop's next pass finds by
// itself (a camera that may have come); nothing without one.
void WakeWorkLanesLoop();
