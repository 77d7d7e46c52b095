/*
 * Exercises FWorkLanes, which runs submitted jobs on worker threads and hands their ends to
 * receivers on the thread that calls Deliver or Stop. Jobs under one key form a lane and take
 * turns, while different keys may run together. A typical test holds a worker at a LanesGate, acts
 * on the lanes meanwhile, opens the gate and then uses LanesDeliverUntil until the expected ends
 * are in a LanesLog. Receivers run on the test's own thread, so the log has no lock; what the jobs
 * write from workers is atomic or guarded.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FException.h"
#include "FWorkLanes.h"
#include "TestWait.h"

namespace
{

using namespace std::chrono_literals;

// A door a worker waits at until the test opens it.
class LanesGate
{
public:
    // The door never closes again, so a worker that comes after Open passes straight through.
    void Open()
    {
        std::lock_guard guard(m_lock);
        m_bOpen = true;
        // One condition variable serves both the workers waiting for the door and the test waiting
        // for arrivals. Waking a single waiter could pick the wrong kind and leave the other
        // asleep.
        m_changed.notify_all();
    }
    // Also tells the test that a worker has arrived.
    void Wait()
    {
        std::unique_lock guard(m_lock);
        ++m_iArrived;
        m_changed.notify_all();
        // The predicate covers spurious wakeups as well as a door opened before this worker came.
        m_changed.wait(guard, [this] { return m_bOpen; });
    }
    // Arrivals are only ever added up, so `count` is the total since the gate was made, not the
    // number waiting now. Gives false after 30 seconds.
    bool AwaitArrivals(int count)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, 30s, [&] { return m_iArrived >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bOpen = false;
    int m_iArrived = 0;
};

// Delivers on this thread until `done` holds; false when a minute passes first.
template <class Pred>
bool LanesDeliverUntil(FWorkLanes& lanes, Pred done, std::chrono::microseconds budget = 4ms)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The wait is kept short because `done` may depend on something no delivery announces,
        // such as a flag a job sets; it is looked at again after each round.
        lanes.WaitForDelivery(5ms);
        lanes.Deliver(budget);
    }
    return true;
}

// Every end of a test, in the order it was delivered.
struct LanesLog {
    std::vector<std::pair<std::string, FWorkEnd>> ends;
    std::map<std::string, int> count;
    // The receiver holds a pointer to this log, so the log must stay where it is for as long as
    // the receiver may be called.
    FWorkLanes::Done Note(const std::string& name)
    {
        return [this, name](const FWorkOutcome& outcome) {
            ends.emplace_back(name, outcome.end);
            ++count[name];
        };
    }
    // Finds the first end under the name, so a second end for the same job shows only in `count`
    // or in the size of `ends`. A name without an end gives -1 cast to the enum.
    FWorkEnd EndOf(const std::string& name) const
    {
        for (const auto& [n, end] : ends)
            if (n == name)
                return end;
        return static_cast<FWorkEnd>(-1);
    }
};

const char* LanesEndName(FWorkEnd end)
{
    // With no default label, a compiler that warns about switches can point out an enumerator
    // added later.
    switch (end) {
    case FWorkEnd::kDone:
        return "done";
    case FWorkEnd::kFailed:
        return "failed";
    case FWorkEnd::kCancelled:
        return "cancelled";
    case FWorkEnd::kSuperseded:
        return "superseded";
    case FWorkEnd::kStopped:
        return "stopped";
    }
    return "?";
}

// Only the address is used, as the owner in the keys; the value is never read. kLaneA and kLaneB
// share it and differ in purpose, so they are separate lanes that one Forget covers together.
int g_lanesOwner = 0;
const FWorkLanes::Key kLaneA{&g_lanesOwner, 1};
const FWorkLanes::Key kLaneB{&g_lanesOwner, 2};

TEST(FWorkLanes, NewestWinsEndsTheOlderJobsAndRunsOnlyTheNewest)
{
    FWorkLanes lanes;
    LanesLog log;
    LanesGate gate;
    std::atomic<bool> firstSawCancel{false};
    std::atomic<int> laterRuns{0};
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kNewestWins,
        [&](const FWorkToken& token) {
            gate.Wait();
            // Read after the gate opens, by which time the second and third jobs have been
            // submitted and the token must show the cancel.
            firstSawCancel = token.IsCancelled();
        },
        log.Note("first"));
    // The first job has to be running before the others come. Still queued, it would be superseded
    // without running and would end ahead of the second.
    ASSERT_TRUE(gate.AwaitArrivals(1));
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kNewestWins, [&](const FWorkToken&) { ++laterRuns; },
        log.Note("second"));
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kNewestWins, [&](const FWorkToken&) { ++laterRuns; },
        log.Note("third"));
    gate.Open();
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return log.ends.size() == 3; }));
    EXPECT_TRUE(firstSawCancel);
    // Of the two later jobs only the third runs; the second was replaced while it waited.
    EXPECT_EQ(laterRuns, 1);
    ASSERT_EQ(log.ends.size(), 3u);
    // The queued one ended when the third came, the running one when it returned.
    EXPECT_EQ(log.ends[0], std::make_pair(std::string("second"), FWorkEnd::kSuperseded));
    EXPECT_EQ(log.ends[1], std::make_pair(std::string("first"), FWorkEnd::kSuperseded));
    EXPECT_EQ(log.ends[2], std::make_pair(std::string("third"), FWorkEnd::kDone));
}

TEST(FWorkLanes, ALaneRunsItsJobsInTurnWhileLanesRunSideBySide)
{
    FWorkLanes lanes;
    LanesLog log;
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> inLaneA{0}, overlapInLane{0};
    for (int i = 0; i < 20; ++i) {
        lanes.Submit(
            FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue,
            [&, i](const FWorkToken&) {
                // fetch_add gives the value before the addition, so anything but 0 means another
                // job of the same lane is inside. The yield below widens the window in which such
                // an overlap would show.
                if (inLaneA.fetch_add(1) != 0)
                    ++overlapInLane;
                std::this_thread::yield();
                {
                    // The lane alone should keep these pushes apart. With the lock, a broken lane
                    // shows up in the overlap count instead of corrupting the vector.
                    std::lock_guard guard(lock);
                    order.push_back(i);
                }
                --inLaneA;
            },
            log.Note("a" + std::to_string(i)));
    }
    // Two lanes that each wait for the other to have started: only side by side can both end.
    LanesGate meet;
    std::atomic<int> met{0};
    for (const FWorkLanes::Key& key :
         {FWorkLanes::Key{&g_lanesOwner, 7}, FWorkLanes::Key{&g_lanesOwner, 8}}) {
        lanes.Submit(
            FWorkKind::kEngine, key, FLanePolicy::kQueue,
            [&](const FWorkToken&) {
                // Whichever job comes second opens the gate for both. Run one after the other, the
                // first would wait for good and the test would fail at the delivery deadline.
                if (++met == 2)
                    meet.Open();
                meet.Wait();
            },
            log.Note("meet"));
    }
    // Twenty queued jobs and the two that meet.
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return log.ends.size() == 22; }));
    EXPECT_EQ(overlapInLane, 0);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    for (const auto& [name, end] : log.ends)
        EXPECT_EQ(end, FWorkEnd::kDone) << name;
    EXPECT_TRUE(lanes.IsIdle());
}

// Jobs submitted together beside a worker left idle by earlier work run side by side, up to
// the lane's workers, rather than all waiting for that one worker.
TEST(FWorkLanes, JobsSubmittedAtOnceBesideAnIdleWorkerRunSideBySide)
{
    // The second count is the one for storage, so three storage jobs may run at once.
    FWorkLanes lanes(FWorkLanes::Workers{1, 3, 1});
    LanesLog log;
    // Leaves one storage worker started and idle before the three held jobs are submitted
    // together.
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [](const FWorkToken&) {}, log.Note("first"));
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return log.ends.size() == 1; }));
    LanesGate gate;
    for (uintptr_t purpose = 1; purpose <= 3; ++purpose)
        lanes.Submit(
            FWorkKind::kStorage, FWorkLanes::Key{&g_lanesOwner, purpose}, FLanePolicy::kQueue,
            [&](const FWorkToken&) { gate.Wait(); }, log.Note("held"));
    // The answer is kept and the gate opened before it is judged, so the held workers can leave
    // even if fewer than three arrived.
    const bool allArrived = gate.AwaitArrivals(3);
    gate.Open();
    EXPECT_TRUE(allArrived) << "the three jobs did not run side by side on three workers";
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return log.ends.size() == 4; }));
}

TEST(FWorkLanes, CancelEndsQueuedJobsUnrunAndDropsARunningJobsAnswer)
{
    FWorkLanes lanes;
    LanesGate gate;
    std::atomic<bool> queuedRan{false};
    FWorkOutcome runningEnd, queuedEnd;
    // Starts at -1 so that the 0 checked at the end must have come from the delivery: a cancelled
    // job hands its receiver a default int, not the 42 its work returned.
    int runningValue = -1;
    lanes.SubmitFor<int>(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue,
        [&](const FWorkToken&) {
            gate.Wait();
            return 42;
        },
        [&](const FWorkOutcome& outcome, int value) {
            runningEnd = outcome;
            runningValue = value;
        });
    // Makes sure the first job is running and the next one is stuck behind it, so that one Cancel
    // meets both states.
    ASSERT_TRUE(gate.AwaitArrivals(1));
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [&](const FWorkToken&) { queuedRan = true; },
        [&](const FWorkOutcome& outcome) { queuedEnd = outcome; });
    lanes.Cancel(kLaneA);
    // A default FWorkOutcome has ticket 0 and a delivered one does not, so the ticket tells
    // whether the receiver has been called.
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return queuedEnd.ticket != 0; }));
    EXPECT_EQ(queuedEnd.end, FWorkEnd::kCancelled);
    EXPECT_EQ(runningEnd.ticket, 0u) << "a running job ends when its work returns";
    gate.Open();
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return runningEnd.ticket != 0; }));
    EXPECT_EQ(runningEnd.end, FWorkEnd::kCancelled);
    EXPECT_EQ(runningValue, 0) << "the cancelled job's answer is dropped";
    EXPECT_FALSE(queuedRan);
}

// An owner about to free what its jobs were given learns whether one still runs.
TEST(FWorkLanes, WithdrawnJobsNotBegunNeverRunAndARunningOneIsToldOf)
{
    // With a single storage worker, the job held in kLaneA also keeps the one in kLaneB from
    // beginning, although their lanes are separate.
    FWorkLanes lanes(FWorkLanes::Workers{1, 1, 1});
    LanesGate gate;
    std::atomic<bool> queuedRan{false};
    lanes.Submit(FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [&](const FWorkToken&) { gate.Wait(); },
                 {});
    ASSERT_TRUE(gate.AwaitArrivals(1));
    lanes.Submit(FWorkKind::kStorage, kLaneB, FLanePolicy::kQueue,
                 [&](const FWorkToken&) { queuedRan = true; }, {});
    // The answer says whether a job under the key is still running: false here, since the job had
    // not begun, and true for kLaneA, whose job stands at the gate.
    EXPECT_FALSE(lanes.Withdraw(kLaneB));
    EXPECT_TRUE(lanes.Withdraw(kLaneA));
    gate.Open();
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return lanes.IsIdle(); }));
    // The same key that gave true gives false once its job has returned.
    EXPECT_FALSE(lanes.Withdraw(kLaneA));
    EXPECT_FALSE(queuedRan);
}

TEST(FWorkLanes, AJobThatThrowsFailsWithTheTextOfWhatItThrew)
{
    FWorkLanes lanes;
    // One exception of the program's own, one standard one and a thrown int, which carries no text
    // and so gets a general reason.
    struct Case {
        const char* name;
        std::function<void()> throwIt;
        const char* reason;
    } cases[] = {
        {"ours", [] { throw FExceptionFileRead("disk gone"); }, "disk gone"},
        {"standard", [] { throw std::runtime_error("bad"); }, "bad"},
        {"other", [] { throw 7; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        FWorkOutcome end;
        lanes.Submit(
            FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [&](const FWorkToken&) { c.throwIt(); },
            [&](const FWorkOutcome& outcome) { end = outcome; });
        // The job and its receiver refer to `c` and `end` of this iteration, so the end must have
        // arrived before the loop moves on.
        ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return end.ticket != 0; })) << c.name;
        EXPECT_EQ(end.end, FWorkEnd::kFailed) << c.name;
        // Looks for the text inside the reason, which may say more than what was thrown.
        EXPECT_NE(end.reason.find(c.reason), std::string::npos) << c.name << ": " << end.reason;
    }
}

// Many threads submit, cancel and forget at once: each job not forgotten ends exactly once,
// on the delivering thread, and none of a forgotten owner's is delivered.
TEST(FWorkLanes, EveryJobEndsExactlyOnceOnTheDeliveringThread)
{
    FWorkLanes lanes(FWorkLanes::Workers{2, 3, 1});
    constexpr int kThreads = 4, kJobs = 300;
    // One counter for each job, so a lost end reads 0 and a doubled one reads 2. Atomics cannot be
    // moved, hence the full size from the start.
    std::vector<std::atomic<int>> ends(kThreads * kJobs);
    std::atomic<int> offThread{0};
    int forgottenOwner = 0;
    std::atomic<int> forgottenDelivered{0};
    const auto deliverer = std::this_thread::get_id();
    std::atomic<int> submitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int j = 0; j < kJobs; ++j) {
                const int id = t * kJobs + j;
                // Five lanes shared by all the threads, with kinds mixed inside a lane. Thread 1
                // at j = 2 makes job 302, storage in lane 2; at j = 12 it makes job 312, engine in
                // the same lane.
                const FWorkLanes::Key key{&ends, static_cast<uintptr_t>(id % 5)};
                const FWorkKind kind = id % 3 == 0 ? FWorkKind::kEngine : FWorkKind::kStorage;
                lanes.Submit(
                    kind, key, j % 2 ? FLanePolicy::kNewestWins : FLanePolicy::kQueue,
                    [](const FWorkToken& token) {
                        if (!token.IsCancelled())
                            std::this_thread::yield();
                    },
                    [&, id](const FWorkOutcome&) {
                        ends[id].fetch_add(1);
                        if (std::this_thread::get_id() != deliverer)
                            ++offThread;
                    });
                lanes.Submit(
                    kind, FWorkLanes::Key{&forgottenOwner, 0}, FLanePolicy::kQueue, [](const FWorkToken&) {},
                    [&](const FWorkOutcome&) { ++forgottenDelivered; });
                if (j % 7 == 0)
                    lanes.Cancel(key);
                // Counted after the submits and the Cancel of the round, so at 1200 no thread has
                // another job to add.
                ++submitted;
            }
        });
    }
    // Delivers and forgets while the other threads are still submitting, which is the contention
    // the test is after.
    while (submitted < kThreads * kJobs) {
        lanes.Deliver();
        lanes.Forget(&forgottenOwner);
    }
    for (std::thread& thread : threads)
        thread.join();
    // Covers jobs of the forgotten owner that were submitted after the loop's last Forget.
    lanes.Forget(&forgottenOwner);
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return lanes.IsIdle(); }));
    // Done, superseded and cancelled jobs all count here: whatever the end is, it must come
    // exactly once.
    for (int id = 0; id < kThreads * kJobs; ++id)
        ASSERT_EQ(ends[id].load(), 1) << "job " << id;
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(lanes.Outstanding(&forgottenOwner), 0);
    // The sum of the three limits, 2 + 3 + 1.
    EXPECT_LE(lanes.GetWorkerCount(), 6);
    // Some of these ends may rightly have been delivered before a Forget reached them, so the test
    // asks only that the number no longer grows.
    const int beforeLast = forgottenDelivered;
    lanes.Forget(&forgottenOwner);
    lanes.Deliver();
    EXPECT_EQ(forgottenDelivered, beforeLast);
}

namespace
{
// Counts the ends on the caller's thread of every copy of it that still held something, as a
// reference count that is not atomic would see them.
struct EndWatch {
    // Shared by every copy, so an end is counted no matter which copy it happens to.
    std::shared_ptr<std::atomic<int>> endsOnCaller = std::make_shared<std::atomic<int>>(0);
    std::thread::id caller = std::this_thread::get_id();
    bool held = true;
    EndWatch() = default;
    EndWatch(const EndWatch&) = default;
    // The source gives up `held`, so the empty shell left behind by a move is not counted when it
    // ends. A real copy keeps `held` set and is counted.
    EndWatch(EndWatch&& other) noexcept
        : endsOnCaller(other.endsOnCaller), caller(other.caller), held(std::exchange(other.held, false))
    {
    }
    ~EndWatch()
    {
        if (held && std::this_thread::get_id() == caller)
            ++*endsOnCaller;
    }
};
} // namespace

// What a delivering thread lets go of (what the ended jobs leave too) goes on a worker once one
// runs, no copy of it left behind; before any does, and once the lanes stopped, on the caller.
TEST(FWorkLanes, WhatIsLetGoGoesOnAWorkerOnceOneRuns)
{
    FWorkLanes lanes(FWorkLanes::Workers{1, 1, 1});
    const auto here = std::this_thread::get_id();
    // Hands LetGo a function that reports the thread it ran on. The promise cannot be copied, so
    // it sits behind a shared_ptr that the lambda can copy and that keeps it alive until the call.
    const auto letGoWhere = [&lanes] {
        auto where = std::make_shared<std::promise<std::thread::id>>();
        std::future<std::thread::id> seen = where->get_future();
        lanes.LetGo([where] { where->set_value(std::this_thread::get_id()); });
        // A default thread id belongs to no thread, so it marks a function that was not run within
        // the minute.
        return seen.wait_for(60s) == std::future_status::ready ? seen.get() : std::thread::id();
    };
    EXPECT_EQ(letGoWhere(), here) << "no worker runs yet";
    LanesLog log;
    // Any job will do here: it makes the lanes start their first worker.
    lanes.Submit(
        FWorkKind::kEngine, kLaneA, FLanePolicy::kQueue, [](const FWorkToken&) {}, log.Note("a"));
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return log.count["a"] == 1; }));
    const std::thread::id worker = letGoWhere();
    EXPECT_NE(worker, here);
    EXPECT_NE(worker, std::thread::id()) << "never let go of";
    {
        std::atomic<bool> ran{false};
        EndWatch watch;
        const std::shared_ptr<std::atomic<int>> endsOnCaller = watch.endsOnCaller;
        // Moved all the way into the lambda. If LetGo copied it and dropped the copy on this
        // thread, `endsOnCaller` would rise above 0.
        lanes.LetGo([watch = std::move(watch), &ran] { ran = true; });
        EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
        EXPECT_EQ(endsOnCaller->load(), 0) << "a copy of what was let go of ended on the caller";
    }
    lanes.Stop();
    // Stopped lanes have no worker to hand the function to, so it runs on the calling thread as it
    // did at the start.
    EXPECT_EQ(letGoWhere(), here) << "after the stop";
}

// A job now and then, as a camera's poll at rest: the record each delivery lets go of waits for
// the worker that wakes for the next job rather than wakes one of its own. What a caller lets go
// of still wakes an idle worker at once.
TEST(FWorkLanes, JobsDeliveredAtRestWakeNoWorkerToLetGo)
{
    FWorkLanes lanes(FWorkLanes::Workers{1, 1, 1, 1h});
    LanesLog log;
    constexpr int kJobs = 40;
    for (int i = 0; i < kJobs; ++i) {
        const std::string name = "poll " + std::to_string(i);
        lanes.Submit(
            FWorkKind::kCamera, kLaneA, FLanePolicy::kQueue, [](const FWorkToken&) {}, log.Note(name));
        // Each job is delivered before the next is submitted, so the lanes come to rest 40 times
        // and each time leave a record to let go of.
        ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return log.count[name] == 1; }));
    }
    EXPECT_EQ(lanes.GetLetGoWakes(), 0u) << "deliveries of " << kJobs << " jobs woke workers to let go";
    std::atomic<bool> freed{false};
    lanes.LetGo([&] { freed = true; });
    EXPECT_TRUE(WaitUntil([&] { return freed.load(); })) << "a caller's release waited for a next job";
    // The one wake is from the LetGo just above; the 40 deliveries added none.
    EXPECT_EQ(lanes.GetLetGoWakes(), 1u);
    lanes.Stop();
}

TEST(FWorkLanes, EndsArriveOnlyThroughDeliverInTheOrderTheyEndedAndWakeOnce)
{
    // Static so that the wake function can reach it without capturing anything. A static keeps its
    // value between repeated runs of the test, hence the reset on the next line.
    static std::atomic<int> wakes{0};
    wakes = 0;
    FWorkLanes lanes;
    lanes.SetWake([] { ++wakes; });
    LanesLog log;
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        lanes.Submit(
            FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [&](const FWorkToken&) { ++ran; },
            log.Note(std::to_string(i)));
    int posted = 0;
    // Puts a function in the delivery queue with no job behind it; like a receiver, it must wait
    // for Deliver.
    lanes.Post(&g_lanesOwner, [&] { ++posted; });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // A worker calls the wake after it queued the end and let go of the lanes' lock: on a busy
    // machine the jobs after it may all have run by then.
    while ((ran < 5 || lanes.GetWorkerJobCount() > 0 || wakes == 0) &&
           std::chrono::steady_clock::now() < deadline)
        lanes.WaitForDelivery(5ms);
    ASSERT_EQ(ran, 5);
    EXPECT_TRUE(log.ends.empty()) << "nothing runs a receiver but Deliver";
    EXPECT_EQ(posted, 0);
    // Five job ends and one posted function were waiting, yet only the first of them to find the
    // queue empty may call the wake.
    EXPECT_EQ(wakes, 1) << "ends before a Deliver make one wake";
    // A Deliver that runs out of time wakes the loop for the rest: here none may.
    ASSERT_TRUE(LanesDeliverUntil(
        lanes, [&] { return log.ends.size() == 5 && posted == 1; }, 1h));
    // All five jobs share one lane, so they end in the order they were submitted and must be
    // delivered in that order.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(log.ends[i].first, std::to_string(i));
    // The queue is empty now, so the next end has to raise the count above this value.
    const int woken = wakes;
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [](const FWorkToken&) {}, log.Note("later"));
    // The worker wakes after it has let go of the job, so the wake may come after the end.
    ASSERT_TRUE(LanesDeliverUntil(
        lanes, [&] { return log.count["later"] == 1 && wakes > woken; }, 1h));
    EXPECT_GT(wakes, woken) << "an end after a Deliver that drained the queue wakes again";
}

TEST(FWorkLanes, ProgressComesThroughDeliverWhileTheJobRuns)
{
    FWorkLanes lanes;
    LanesGate gate;
    std::vector<double> shares;
    bool ended = false;
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue,
        [&](const FWorkToken& token) {
            // Both shares are set before the job reaches the gate, so once AwaitArrivals returns
            // the test knows that 0.25 has already been replaced by 0.5.
            token.SetProgress(0.25);
            token.SetProgress(0.5);
            gate.Wait();
        },
        [&](const FWorkOutcome&) { ended = true; }, [&](double share) { shares.push_back(share); });
    ASSERT_TRUE(gate.AwaitArrivals(1));
    lanes.Deliver();
    EXPECT_EQ(shares, std::vector<double>{0.5}) << "shares between two Delivers make one, the latest";
    gate.Open();
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return ended; }));
}

// A storage call that never returns holds its worker, and nothing else: Deliver answers at
// once, other lanes and kinds go on, and the stop that gives up on it still ends it once.
TEST(FWorkLanes, AStalledWorkerNeverHoldsTheDelivererOrOtherLanes)
{
    // Held by pointer so that the lanes can be destroyed in mid-test, while a worker is still
    // inside a job.
    auto lanes = std::make_unique<FWorkLanes>(FWorkLanes::Workers{1, 2, 1});
    // The job holds a share of the gate, so the gate lasts until the worker has left it, even
    // after the lanes are gone.
    auto stall = std::make_shared<LanesGate>();
    LanesLog log;
    lanes->Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [stall](const FWorkToken&) { stall->Wait(); },
        log.Note("stalled"));
    // In the stalled job's lane, so it can never begin and must be ended by the stop.
    lanes->Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [](const FWorkToken&) {}, log.Note("behind it"));
    ASSERT_TRUE(stall->AwaitArrivals(1));
    // These get past the stall because storage has a second worker and camera jobs have one of
    // their own; kLaneB takes both kinds.
    for (int i = 0; i < 10; ++i) {
        lanes->Submit(
            FWorkKind::kStorage, kLaneB, FLanePolicy::kQueue, [](const FWorkToken&) {},
            log.Note("other lane"));
        lanes->Submit(
            FWorkKind::kCamera, kLaneB, FLanePolicy::kQueue, [](const FWorkToken&) {}, log.Note("camera"));
    }
    ASSERT_TRUE(LanesDeliverUntil(
        *lanes, [&] { return log.count["other lane"] == 10 && log.count["camera"] == 10; }));
    const auto before = std::chrono::steady_clock::now();
    lanes->Deliver();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_EQ(log.count["stalled"], 0);
    // Waits up to 50 ms for the held worker, then ends its job without it. The ends are delivered
    // inside Stop, as no Deliver comes before the checks.
    lanes->Stop(50ms);
    EXPECT_EQ(log.EndOf("stalled"), FWorkEnd::kStopped);
    EXPECT_EQ(log.EndOf("behind it"), FWorkEnd::kStopped);
    EXPECT_TRUE(lanes->IsStopped());
    // The facility may go while its worker is still held; the worker ends on its own.
    lanes.reset();
    stall->Open();
    // The work's late return adds no second end to the one the stop gave it.
    EXPECT_EQ(log.count["stalled"], 1);
}

TEST(FWorkLanes, StopEndsQueuedJobsAsStoppedAndLaterOnesAtOnce)
{
    // A single storage worker, kept busy by the first job, so that the 50 jobs after it are all
    // still queued when the stop comes.
    FWorkLanes lanes(FWorkLanes::Workers{1, 1, 1});
    LanesLog log;
    std::atomic<bool> started{false}, sawStop{false};
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue,
        [&](const FWorkToken& token) {
            started = true;
            // Returns when the stop asks it to.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!token.IsCancelled() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            sawStop = token.IsCancelled();
        },
        log.Note("running"));
    for (int i = 0; i < 50; ++i)
        lanes.Submit(
            FWorkKind::kStorage, FWorkLanes::Key{&g_lanesOwner, static_cast<uintptr_t>(i)},
            FLanePolicy::kQueue, [](const FWorkToken&) {}, log.Note("queued"));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // If the stop came before the job began, it would end unrun and `sawStop` would stay false.
    ASSERT_TRUE(started);
    // The limit is generous because the running job returns by itself as soon as its token shows
    // the stop.
    lanes.Stop(60s);
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(log.EndOf("running"), FWorkEnd::kStopped);
    EXPECT_EQ(log.count["queued"], 50);
    for (const auto& [name, end] : log.ends)
        EXPECT_EQ(end, FWorkEnd::kStopped) << name << " ended " << LanesEndName(end);
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [](const FWorkToken&) {}, log.Note("late"));
    lanes.Deliver();
    EXPECT_EQ(log.EndOf("late"), FWorkEnd::kStopped);
    lanes.Stop();
    // One running, 50 queued and one late job; the second Stop ended nothing twice.
    EXPECT_EQ(log.ends.size(), 52u);
}

// A child forked once the process's workers run has none of them: its work runs on workers of
// its own, and its end does not wait for the parent's.
TEST(FWorkLanes, AForkedChildRunsItsWorkOnItsOwnWorkersAndEnds)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker starts no thread in a child forked from several";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the thread checker starts no thread in a child forked from several";
#endif
#endif
    FWorkLanes* lanes = GetWorkLanes();
    std::atomic<bool> ran{false};
    lanes->Submit(
        FWorkKind::kEngine, kLaneA, FLanePolicy::kQueue, [&](const FWorkToken&) { ran = true; },
        [](const FWorkOutcome&) {});
    ASSERT_TRUE(LanesDeliverUntil(*lanes, [&] { return ran.load(); }));
    // The parent must have live workers at the fork, or the child could pass without having had to
    // replace any.
    ASSERT_GT(lanes->GetWorkerCount(), 0);

    // Only the calling thread exists in the child. The parent's workers do not, though the memory
    // that describes them is copied.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FWorkLanes* own = GetWorkLanes();
        std::atomic<bool> childRan{false};
        own->Submit(
            FWorkKind::kEngine, kLaneA, FLanePolicy::kQueue, [&](const FWorkToken&) { childRan = true; },
            [](const FWorkOutcome&) {});
        const bool done = LanesDeliverUntil(*own, [&] { return childRan.load(); });
        ShutDownWorkLanes();
        // _exit leaves without running the exit handlers and static destructors copied from the
        // parent, or flushing its buffered output a second time.
        _exit(own == lanes ? 2 : done ? 0 : 3);
    }
    int status = -1;
    // Twice the minute the child may spend in LanesDeliverUntil, so a child whose work never ran
    // can still report 3 before the parent gives up.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    pid_t ended = 0;
    // With WNOHANG, waitpid gives 0 while the child is still running and its pid once it has
    // ended.
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (ended == 0) {
        // A stuck child is killed and then waited for, so that neither a process nor a zombie
        // outlives the test.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the parent's facility, 3: its work never ran";
}

TEST(FWorkLanes, ForgetDropsWhatHasEndedAndLetsGoOfReceiversOnItsThread)
{
    FWorkLanes lanes;
    LanesGate gate;
    struct Watch {
        std::thread::id* gone;
        ~Watch() { *gone = std::this_thread::get_id(); }
    };
    std::thread::id runningGone, endedGone;
    int delivered = 0;
    std::atomic<bool> ran{false};
    lanes.Submit(
        FWorkKind::kStorage, kLaneB, FLanePolicy::kQueue, [&](const FWorkToken&) { ran = true; },
        [&, w = std::make_shared<Watch>(Watch{&endedGone})](const FWorkOutcome&) { ++delivered; });
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [&](const FWorkToken&) { gate.Wait(); },
        [&, w = std::make_shared<Watch>(Watch{&runningGone})](const FWorkOutcome&) { ++delivered; });
    ASSERT_TRUE(gate.AwaitArrivals(1));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ran && std::chrono::steady_clock::now() < deadline)
        lanes.WaitForDelivery(5ms);
    ASSERT_TRUE(ran);
    // Returns once the finished job awaits delivery: the other one is held.
    lanes.WaitForDelivery(60s);
    // Both jobs carry this owner under different purposes, so one call reaches the finished job
    // awaiting delivery and the one still at the gate.
    lanes.Forget(&g_lanesOwner);
    EXPECT_EQ(endedGone, std::this_thread::get_id());
    EXPECT_EQ(runningGone, std::this_thread::get_id());
    gate.Open();
    // The held job returns now and the stop delivers whatever is left, so a receiver that had
    // survived Forget would be called here.
    lanes.Stop();
    EXPECT_EQ(delivered, 0);
}

// A job carried out elsewhere holds its lane like any other and ends once: at End, or at
// once when cut short, after which its End is nothing.
TEST(FWorkLanes, AJobCarriedOutElsewhereHoldsItsLaneAndEndsOnce)
{
    FWorkLanes lanes;
    LanesLog log;
    std::atomic<bool> queuedRan{false};
    FWorkToken token;
    // Begin takes the lane without giving any worker a function to run; the lane stays held until
    // End is called with this ticket.
    const uint64_t chain = lanes.Begin(kLaneA, FLanePolicy::kQueue, log.Note("chain"), &token);
    lanes.Submit(
        FWorkKind::kStorage, kLaneA, FLanePolicy::kQueue, [&](const FWorkToken&) { queuedRan = true; },
        log.Note("behind"));
    // Gives the job behind it a chance to start wrongly before the test claims that it did not.
    lanes.WaitForDelivery(20ms);
    lanes.Deliver();
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(log.ends.empty());
    EXPECT_FALSE(token.IsCancelled());
    // The first End settles the outcome and frees the lane; the kDone after it must change
    // nothing.
    lanes.End(chain, FWorkEnd::kFailed, "lost");
    lanes.End(chain, FWorkEnd::kDone);
    ASSERT_TRUE(LanesDeliverUntil(lanes, [&] { return log.ends.size() == 2; }));
    EXPECT_EQ(log.ends[0], std::make_pair(std::string("chain"), FWorkEnd::kFailed));
    EXPECT_EQ(log.ends[1], std::make_pair(std::string("behind"), FWorkEnd::kDone));

    // Each case cuts a begun job short in another way and names the end it must then get.
    struct Case {
        const char* name;
        std::function<void(FWorkLanes&, uint64_t)> cut;
        FWorkEnd end;
    };
    const Case cases[] = {
        {"cancelled", [](FWorkLanes& l, uint64_t) { l.Cancel(kLaneB); }, FWorkEnd::kCancelled},
        {"superseded",
         [](FWorkLanes& l, uint64_t) {
             l.Submit(FWorkKind::kStorage, kLaneB, FLanePolicy::kNewestWins, [](const FWorkToken&) {}, {});
         },
         FWorkEnd::kSuperseded},
        {"stopped", [](FWorkLanes& l, uint64_t) { l.Stop(); }, FWorkEnd::kStopped},
    };
    for (const Case& c : cases) {
        FWorkLanes own;
        LanesLog cutLog;
        FWorkToken cutToken;
        const uint64_t ticket = own.Begin(kLaneB, FLanePolicy::kQueue, cutLog.Note(c.name), &cutToken);
        c.cut(own, ticket);
        EXPECT_TRUE(cutToken.IsCancelled()) << c.name;
        // The job has already ended through the cut, so this kDone must not replace or follow that
        // end.
        own.End(ticket, FWorkEnd::kDone);
        ASSERT_TRUE(LanesDeliverUntil(own, [&] { return !cutLog.ends.empty(); })) << c.name;
        // Stop delivers anything still queued, so a second end would be in the log before its size
        // is checked.
        own.Stop();
        ASSERT_EQ(cutLog.ends.size(), 1u) << c.name;
        EXPECT_EQ(cutLog.ends[0].second, c.end) << c.name << " ended " << LanesEndName(cutLog.ends[0].second);
    }

    // Forgotten: nothing is delivered, and its End is nothing.
    int delivered = 0;
    // The address of the local counter serves as an owner of its own, so the Forget below touches
    // no other job.
    const uint64_t forgotten = lanes.Begin(FWorkLanes::Key{&delivered, 0}, FLanePolicy::kQueue,
                                           [&](const FWorkOutcome&) { ++delivered; });
    lanes.Forget(&delivered);
    lanes.End(forgotten, FWorkEnd::kDone);
    lanes.Deliver();
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(lanes.IsIdle());
}

TEST(FWorkLanes, EachDeliverRunsThePumpsOnceBeforeItDeliversUntilOneIsRemoved)
{
    // Before the lanes: their stop delivers once more, which runs the pumps still added.
    std::vector<std::string> seen;
    // Used only for their addresses, which tell the two pumps apart for RemovePump.
    int a = 0, b = 0;
    FWorkLanes lanes;
    lanes.AddPump(&a, [&] {
        seen.push_back("pump a");
        // What a pump ends is delivered in the same call.
        lanes.Post(&a, [&] { seen.push_back("end a"); });
    });
    lanes.AddPump(&b, [&] { seen.push_back("pump b"); });
    lanes.Deliver();
    lanes.RemovePump(&a);
    lanes.Deliver();
    // The first Deliver runs both pumps in the order they were added and only then delivers what
    // pump a posted. With pump a removed, the second adds just "pump b".
    const std::vector<std::string> expected = {"pump a", "pump b", "end a", "pump b"};
    EXPECT_EQ(seen, expected);
}

} // namespace
