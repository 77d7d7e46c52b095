/*
 * Tests FIPEngineService, which runs jobs on a manager and brings their ends back to the
 * requester, against a scripted manager whose behaviour is picked by file name. Submitted jobs end
 * in a callback, made when a thread delivers through the service or its lanes, or when the service
 * stops; results of Run and Post go to the caller that waits for them. In pumped mode the tests'
 * own calls move the manager along, in thread mode the service's thread does. Waits are bounded in
 * time, so a lost job shows as a failure and not as a hung test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FPropList.h"
#include "FWorkLanes.h"
#include "TestWait.h"

namespace
{

using Clock = std::chrono::steady_clock;

// An image that notes the thread its histogram was made on; the test owns it.
class MeasuredImage : public FCountingImage
{
public:
    FIHistogram* GetHistogramPtr() override { return m_pHistogram.get(); }
    // Makes a new histogram on each call and destroys the previous one, so a pointer from an
    // earlier call no longer holds. GetHistogramPtr only gives what is there, or null, and leaves
    // the count in made alone.
    FIHistogram* GetHistogram() override
    {
        madeOn = std::this_thread::get_id();
        ++made;
        m_pHistogram = std::make_unique<FIHistogram>();
        return m_pHistogram.get();
    }

    std::thread::id madeOn;
    int made = 0;

private:
    std::unique_ptr<FIHistogram> m_pHistogram;
};

// A pool that ends each request after a number of its own Idle calls, chosen per file name:
// "slow" never ends unless cancelled, "deaf" never ends at all, "throw" refuses the hand-over,
// "lost" leaves the record untouched, "fail" ends in error 8. Held, its Idle does not return
// until let go.
class ScriptedPool : public FIPManager
{
public:
    // Never busy, so the pool itself sets no limit on the requests it holds at once; the stop test
    // needs six.
    bool IsBusy() override { return false; }
    // Notes the calling thread first, so refused and lost requests leave a trace too, but counts
    // only those it keeps. A kept record is a bare pointer that Idle goes on using until the
    // request ends, so the service must keep it alive that long.
    void Request(FIPManagerRequest* request) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_threads.push_back(std::this_thread::get_id());
        const std::string name = request->m_usFileName.GetNarrow();
        if (name == "throw")
            throw std::runtime_error("refused");
        if (name == "lost")
            return;
        request->m_Async.SetState(kInProgress);
        m_held.push_back(request);
        ++m_requests;
    }
    // One step for all held requests. The gate has its own lock, which is released before m_lock
    // is taken, so Requests, Threads and Hold stay usable from the test's thread while an Idle is
    // held.
    void Idle() override
    {
        {
            std::unique_lock<std::mutex> gate(m_gateLock);
            // Set under the gate's lock before the wait: a test that sees IsHolding return true
            // knows that an Idle has entered and stays inside until Hold(false).
            m_bInside = m_bHeld;
            m_gate.wait(gate, [this] { return !m_bHeld; });
            m_bInside = false;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_threads.push_back(std::this_thread::get_id());
        for (auto it = m_held.begin(); it != m_held.end();) {
            FIPManagerRequest* r = *it;
            const std::string name = r->m_usFileName.GetNarrow();
            // The count starts at 0 for a new record and is raised before it is compared. So
            // "fail" ends in its second Idle and an ordinary name in its third, after progress of
            // 0.1, 0.2 and 0.3.
            int& ticks = m_ticks[r];
            ++ticks;
            r->m_Async.SetProgress(ticks / 10.0);
            bool end = false;
            // The order of the branches matters. "deaf" is tested before the cancel and so ignores
            // it; the cancel is tested before the normal ends and so wins even on the tick that
            // would have completed the job.
            if (name == "deaf") {
                end = false;
            } else if (r->m_Async.IsCancelRequested()) {
                r->m_Async.Cancel();
                end = true;
            } else if (name == "fail" && ticks >= 2) {
                r->m_Async.Fail(kErrReaderFailed, "cannot read");
                end = true;
            } else if (name != "slow" && name != "fail" && ticks >= 3) {
                // Echoes the file name, so a test can tell which job a result belongs to.
                r->m_pImageProps->AddProp(FWideString("SEEN"), r->m_usFileName);
                if (name == "picture" && picture) {
                    picture->AddRef();
                    r->m_pOutputImage = picture;
                }
                // Comes back to the requester as the exposure in the job's settings, which the
                // first test checks.
                r->m_dExposure = 1.25;
                r->m_Async.Complete();
                end = true;
            }
            if (end) {
                // The count goes with the record, because a later record at the same address must
                // start from zero. ticks refers into the map and must not be used after this.
                m_ticks.erase(r);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }
    int Requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    void Hold(bool held)
    {
        std::lock_guard<std::mutex> gate(m_gateLock);
        m_bHeld = held;
        m_gate.notify_all();
    }
    // An Idle is held now.
    bool IsHolding()
    {
        std::lock_guard<std::mutex> gate(m_gateLock);
        return m_bInside;
    }
    // Given to requests for "picture", one reference each.
    FIPMImage* picture = nullptr;

    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threads;
    }

private:
    std::mutex m_lock;
    // Guarded by m_lock, as are the tick counts, the thread list and m_requests; the two flags at
    // the end belong to m_gateLock.
    std::vector<FIPManagerRequest*> m_held;
    std::map<FIPManagerRequest*, int> m_ticks;
    std::vector<std::thread::id> m_threads;
    int m_requests = 0;
    std::mutex m_gateLock;
    std::condition_variable m_gate;
    bool m_bHeld = false;
    bool m_bInside = false;
};

FIPJob Job(const char* file)
{
    FIPJob job;
    job.kind = kReqProcessed;
    job.file = FWideString(file);
    return job;
}

struct Outcome {
    FIPJobEnd end = FIPJobEnd::kDone;
    int state = -1;
    int error = -1;
    std::string text;
    std::string seen;
    double exposure = 0.0;
    std::thread::id thread;
};

// Collects results in order of arrival. outcomes has no lock, so a test must not read it while
// another thread may be running callbacks. The callbacks hold the recorder's address, so it must
// stay in place until its jobs have ended or been forgotten.
struct Recorder {
    std::vector<Outcome> outcomes;
    FIPEngineService::Done Take()
    {
        return [this](FIPJobResult& r) {
            Outcome o;
            o.end = r.end;
            o.state = r.state;
            o.error = r.error;
            o.text = r.errorText.GetNarrow();
            // A result can come without properties; seen then stays empty.
            if (r.props)
                o.seen = r.props->GetString(FWideString("SEEN"), FWideString()).GetNarrow();
            o.exposure = r.job.settings.Exposure;
            // Taken inside the callback, so it names the thread that delivers and not the one that
            // ran the job.
            o.thread = std::this_thread::get_id();
            outcomes.push_back(o);
        };
    }
};

// Calls Deliver on this thread until done holds, with short sleeps in between. In pumped mode
// these calls are also what moves the pool along. done is checked first, so nothing is delivered
// if it already holds; false means that kHangBound has passed.
bool DeliverUntil(FIPEngineService& service, const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + kHangBound;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        service.Deliver();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Only the address serves as identity; the value is not read. A key is such an address with a
// number: a new job replaces the older one under the same key, whereas Forget takes the address
// alone.
const int owner = 0;
const FIPEngineService::Key kLane{&owner, 1};

TEST(EngineService, AJobEndsOnceOnTheDeliveringThreadWithWhatTheManagerWrote)
{
    for (auto mode : {FIPEngineService::Mode::kPumped, FIPEngineService::Mode::kThread}) {
        ScriptedPool pool;
        FIPEngineService service(&pool, mode);
        Recorder rec;
        const uint64_t ticket = service.Submit(kLane, Job("a.raw"), rec.Take());
        EXPECT_NE(ticket, 0u);
        ASSERT_TRUE(DeliverUntil(service, [&] { return !rec.outcomes.empty(); }));
        // Further deliveries must bring nothing; an end handed out twice would raise the count
        // above one.
        for (int i = 0; i < 5; ++i)
            service.Deliver();
        ASSERT_EQ(rec.outcomes.size(), 1u);
        const Outcome& o = rec.outcomes[0];
        EXPECT_EQ(o.end, FIPJobEnd::kDone);
        EXPECT_EQ(o.state, kCompleted);
        EXPECT_EQ(o.seen, "a.raw");
        EXPECT_EQ(o.exposure, 1.25);
        EXPECT_EQ(o.thread, std::this_thread::get_id());
        EXPECT_TRUE(service.IsIdle());
        if (mode == FIPEngineService::Mode::kThread) {
            // The window thread never called the pool.
            for (std::thread::id id : pool.Threads())
                EXPECT_NE(id, std::this_thread::get_id());
        }
    }
}

// Three ways to go wrong: the manager reports an error itself, throws while taking the request, or
// returns without touching the record. The last must not leave the job waiting for good; it ends
// as kErrBusy.
TEST(EngineService, FailuresEndInTheirErrorWithText)
{
    struct Case {
        const char* file;
        int error;
    };
    for (const Case& c :
         {Case{"fail", kErrReaderFailed}, Case{"throw", kErrException}, Case{"lost", kErrBusy}}) {
        ScriptedPool pool;
        FIPEngineService service(&pool, FIPEngineService::Mode::kPumped);
        Recorder rec;
        service.Submit(kLane, Job(c.file), rec.Take());
        ASSERT_TRUE(DeliverUntil(service, [&] { return !rec.outcomes.empty(); })) << c.file;
        EXPECT_EQ(rec.outcomes[0].state, kError) << c.file;
        EXPECT_EQ(rec.outcomes[0].error, c.error) << c.file;
        EXPECT_FALSE(rec.outcomes[0].text.empty()) << c.file;
    }
}

TEST(EngineService, TheNewestJobOfARequesterWins)
{
    ScriptedPool pool;
    FIPEngineService service(&pool, FIPEngineService::Mode::kPumped);
    Recorder rec;
    // Queued and not yet handed over: the older ends superseded without reaching a manager.
    service.Submit(kLane, Job("one"), rec.Take());
    service.Submit(kLane, Job("two"), rec.Take());
    ASSERT_TRUE(DeliverUntil(service, [&] { return rec.outcomes.size() == 2; }));
    EXPECT_EQ(rec.outcomes[0].end, FIPJobEnd::kSuperseded);
    EXPECT_EQ(rec.outcomes[1].seen, "two");
    EXPECT_EQ(pool.Requests(), 1);

    // Running: cancelled when a newer one comes.
    rec.outcomes.clear();
    service.Submit(kLane, Job("slow"), rec.Take());
    // This one Deliver hands "slow" to the pool, so the next Submit meets a running job and not a
    // queued one.
    service.Deliver();
    service.Submit(kLane, Job("three"), rec.Take());
    ASSERT_TRUE(DeliverUntil(service, [&] { return rec.outcomes.size() == 2; }));
    EXPECT_EQ(rec.outcomes[0].end, FIPJobEnd::kSuperseded);
    EXPECT_EQ(rec.outcomes[1].seen, "three");

    // Let run: the older one ends as done, then the newer one starts.
    rec.outcomes.clear();
    service.Submit(kLane, Job("four"), rec.Take());
    // "four" is handed over here and needs three Idles, so it is still running when the next two
    // come. "six" then displaces the queued "five", whose end arrives first.
    service.Deliver();
    service.Submit(kLane, Job("five"), rec.Take(), {}, FIPEngineService::Supersede::kLetRunningEnd);
    service.Submit(kLane, Job("six"), rec.Take(), {}, FIPEngineService::Supersede::kLetRunningEnd);
    ASSERT_TRUE(DeliverUntil(service, [&] { return rec.outcomes.size() == 3; }));
    EXPECT_EQ(rec.outcomes[0].end, FIPJobEnd::kSuperseded); // "five", never started
    EXPECT_EQ(rec.outcomes[1].seen, "four");
    EXPECT_EQ(rec.outcomes[2].seen, "six");
    EXPECT_TRUE(service.IsIdle());
}

TEST(EngineService, CancelledAndForgottenJobs)
{
    ScriptedPool pool;
    FIPEngineService service(&pool, FIPEngineService::Mode::kThread);
    Recorder rec;
    // A second address stands for another window. Its two jobs below use the numbers 1 and 2, so
    // Forget has to find them by the address alone.
    const int other = 0;
    const FIPEngineService::Key otherLane{&other, 1};
    service.Submit(kLane, Job("slow"), rec.Take());
    // Waiting until the pool holds the job makes this the cancel of a running job and not of a
    // queued one.
    ASSERT_TRUE(DeliverUntil(service, [&] { return pool.Requests() == 1; }));
    service.Cancel(kLane);
    ASSERT_TRUE(DeliverUntil(service, [&] { return rec.outcomes.size() == 1; }));
    EXPECT_EQ(rec.outcomes[0].end, FIPJobEnd::kCancelled);

    // A closed window hears nothing, not even of a job that has already ended.
    Recorder gone;
    service.Submit(otherLane, Job("quick"), gone.Take());
    service.Submit(FIPEngineService::Key{&other, 2}, Job("slow"), gone.Take());
    // Waited for without delivering: the quick one may end meanwhile, and must not be heard.
    const auto deadline = Clock::now() + kHangBound;
    while (pool.Requests() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(pool.Requests(), 3);
    // Gives "quick" time for its three Idles, so that its end can already be waiting when Forget
    // comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    service.Forget(&other);
    EXPECT_EQ(service.Outstanding(&other), 0);
    for (int i = 0; i < 20; ++i) {
        service.Deliver();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gone.outcomes.empty());
    ASSERT_TRUE(DeliverUntil(service, [&] { return service.IsIdle(); }));
}

// The wake function captures nothing, so it counts in a global. It is atomic because the count can
// rise while the test's thread is polling it.
std::atomic<int> g_wakes{0};

TEST(EngineService, EndsGoThroughTheLanesDeliveryWhichWakesTheLoopOnlyForThem)
{
    g_wakes = 0;
    FWorkLanes lanes;
    lanes.SetWake([] { ++g_wakes; });
    ScriptedPool pool;
    FIPEngineService service(&pool, FIPEngineService::Mode::kThread, &lanes);
    // A job waited for comes back to its caller: nothing waits for the window loop.
    EXPECT_EQ(service.Run(Job("quick")).end, FIPJobEnd::kDone);
    EXPECT_EQ(g_wakes.load(), 0);
    Recorder rec;
    service.Submit(kLane, Job("quick"), rec.Take());
    const auto deadline = Clock::now() + kHangBound;
    // Nothing is delivered in this loop, so the wake has to come without any help from the test's
    // thread.
    while (g_wakes.load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(g_wakes.load(), 1);
    // The wake came with the job already waiting: the display loop's one Deliver of the
    // lanes hands it over, without the service.
    EXPECT_EQ(lanes.Deliver(), 1);
    ASSERT_EQ(rec.outcomes.size(), 1u);
    EXPECT_EQ(rec.outcomes[0].end, FIPJobEnd::kDone);
}

// A service that goes with ends still awaiting the lanes' delivery leaves nothing there that
// would reach it.
TEST(EngineService, AServiceGoneBeforeTheLanesDeliverLeavesNothingBehind)
{
    FWorkLanes lanes;
    ScriptedPool pool;
    Recorder rec;
    {
        FIPEngineService service(&pool, FIPEngineService::Mode::kPumped, &lanes);
        service.Submit(kLane, Job("a"), rec.Take());
        service.Stop();
        // The end of this late job would need a delivery, and the service goes before one happens.
        // Its callback must never run, which is why one outcome is expected below and not two.
        service.Submit(kLane, Job("after the stop"), rec.Take());
    }
    EXPECT_EQ(lanes.Deliver(), 0);
    EXPECT_TRUE(lanes.IsIdle());
    ASSERT_EQ(rec.outcomes.size(), 1u);
    EXPECT_EQ(rec.outcomes[0].end, FIPJobEnd::kStopped);
}

TEST(EngineService, ProgressArrivesOnTheDeliveringThreadNewestFirst)
{
    ScriptedPool pool;
    FIPEngineService service(&pool, FIPEngineService::Mode::kPumped);
    Recorder rec;
    std::vector<double> shares;
    service.Submit(kLane, Job("a"), rec.Take(), [&](double s) { shares.push_back(s); });
    ASSERT_TRUE(DeliverUntil(service, [&] { return !rec.outcomes.empty(); }));
    ASSERT_FALSE(shares.empty());
    // Steps may be missed between two deliveries, but a share must not repeat or go back; the pool
    // sets 0.1, 0.2 and 0.3.
    for (size_t i = 1; i < shares.size(); ++i)
        EXPECT_GT(shares[i], shares[i - 1]);
}

TEST(EngineService, StoppingEndsEveryJobOnceAndKeepsRecordsAManagerStillHolds)
{
    ScriptedPool pool;
    Recorder rec;
    {
        FIPEngineService service(&pool, FIPEngineService::Mode::kThread);
        for (uintptr_t lane = 0; lane < 6; ++lane)
            service.Submit({&owner, lane}, Job(lane == 0 ? "deaf" : "slow"), rec.Take());
        // All six must be with the pool before the stop. A "deaf" job still in the queue would
        // leave no record in the pool's hands, and the abandoned count below would not be 1.
        ASSERT_TRUE(DeliverUntil(service, [&] { return pool.Requests() == 6; }));
        // Stop makes the callbacks itself, so all six outcomes are there without another Deliver.
        // It gives up on "deaf" after its wait and keeps that record, because the pool still has
        // the pointer.
        service.Stop(std::chrono::milliseconds(100));
        EXPECT_EQ(rec.outcomes.size(), 6u);
        for (const Outcome& o : rec.outcomes)
            EXPECT_TRUE(o.end == FIPJobEnd::kStopped || o.state == kCancelled);
        EXPECT_EQ(service.GetAbandonedCount(), 1);
        // Later work ends at once.
        service.Submit(kLane, Job("late"), rec.Take());
        service.Deliver();
        ASSERT_EQ(rec.outcomes.size(), 7u);
        EXPECT_EQ(rec.outcomes.back().end, FIPJobEnd::kStopped);
        EXPECT_TRUE(service.IsStopped());
    }
    EXPECT_EQ(rec.outcomes.size(), 7u);
}

// A manager's step that never returns holds the engine thread: Stop gives up on it past its
// own wait instead of waiting with no bound, and the service may go once the thread left.
TEST(EngineService, StoppingHasABoundWhenAManagersStepNeverReturns)
{
    ScriptedPool pool;
    Recorder rec;
    FIPEngineService service(&pool, FIPEngineService::Mode::kThread);
    service.Submit(kLane, Job("slow"), rec.Take());
    ASSERT_TRUE(DeliverUntil(service, [&] { return pool.Requests() == 1; }));
    // The gate closes only once the job is in the pool; IsHolding then confirms that the engine
    // thread is inside Idle before Stop is tried.
    pool.Hold(true);
    ASSERT_TRUE(WaitUntil([&] { return pool.IsHolding(); }));
    std::atomic<bool> stopped{false};
    // Stop runs on its own thread, so that a Stop without a bound shows as a failed check after 30
    // seconds and not as a test that hangs.
    std::thread stopper([&] {
        service.Stop(std::chrono::milliseconds(50));
        stopped = true;
    });
    const bool bounded = WaitUntil([&] { return stopped.load(); }, {}, std::chrono::seconds(30));
    // Read before the gate opens, since the engine thread may end at any moment after that.
    const bool leftInStep = !service.HasThreadEnded();
    // Has to come before the join: if Stop did wait for the manager's step, the join would never
    // return with the gate still closed.
    pool.Hold(false);
    stopper.join();
    EXPECT_TRUE(bounded) << "Stop waited for the manager's step";
    EXPECT_TRUE(leftInStep);
    EXPECT_TRUE(WaitUntil([&] { return service.HasThreadEnded(); }));
}

TEST(EngineService, AThreadThatRunsAJobWaitsForItsResultAlone)
{
    ScriptedPool pool;
    FIPEngineService service(&pool, FIPEngineService::Mode::kThread);
    Recorder rec;
    service.Submit(kLane, Job("window"), rec.Take());
    FIPJobResult quick, slow;
    std::thread scan([&] {
        quick = service.Run(Job("scan"));
        // "slow" ends only on a cancel, so it is the limit of 30 milliseconds that lets this call
        // return.
        slow = service.Run(Job("slow"), std::chrono::milliseconds(30));
    });
    scan.join();
    EXPECT_TRUE(quick.Completed());
    ASSERT_TRUE(quick.props);
    EXPECT_EQ(std::string(quick.props->GetString(FWideString("SEEN"), FWideString()).GetNarrow()), "scan");
    EXPECT_EQ(slow.end, FIPJobEnd::kCancelled);
    // Only the window's own job comes through Deliver.
    ASSERT_TRUE(DeliverUntil(service, [&] { return service.IsIdle(); }));
    ASSERT_EQ(rec.outcomes.size(), 1u);
    EXPECT_EQ(rec.outcomes[0].seen, "window");
}

// A folder scan posts many jobs and collects them itself; a manager deaf to cancel keeps the
// record of a waited job and lets its caller go.
TEST(EngineService, PostedJobsWaitInTheirBoxesAndAWaitEndsEvenWithADeafManager)
{
    for (const auto mode : {FIPEngineService::Mode::kThread, FIPEngineService::Mode::kPumped}) {
        SCOPED_TRACE(mode == FIPEngineService::Mode::kThread ? "thread" : "pumped");
        ScriptedPool pool;
        FIPEngineService service(&pool, mode);
        Recorder rec;
        std::vector<std::shared_ptr<FIPEngineService::Posted>> boxes;
        for (const char* file : {"a", "b", "slow", "fail"})
            boxes.push_back(service.Post(Job(file)));
        // The box's key reaches one posted job among the four. Without this cancel "slow" would
        // never end and the loop below would run to its deadline.
        service.Cancel(FIPEngineService::PostedKey(boxes[2]));
        std::vector<FIPJobResult> results(boxes.size());
        std::vector<bool> taken(boxes.size(), false);
        const auto deadline = Clock::now() + kHangBound;
        while (std::find(taken.begin(), taken.end(), false) != taken.end() && Clock::now() < deadline) {
            // Needed in pumped mode, where no other thread moves the manager; TakePosted works on
            // the box alone.
            service.Pump();
            for (size_t i = 0; i < boxes.size(); ++i)
                if (!taken[i])
                    taken[i] = service.TakePosted(boxes[i], results[i]);
        }
        ASSERT_EQ(std::count(taken.begin(), taken.end(), true), 4);
        EXPECT_TRUE(results[0].Completed());
        ASSERT_TRUE(results[1].props);
        EXPECT_EQ(std::string(results[1].props->GetString(FWideString("SEEN"), FWideString()).GetNarrow()),
                  "b");
        EXPECT_EQ(results[2].end, FIPJobEnd::kCancelled);
        EXPECT_EQ(results[3].state, kError);
        EXPECT_EQ(results[3].error, kErrReaderFailed);
        // A box gives its result once; nothing went to Deliver.
        FIPJobResult again;
        EXPECT_TRUE(service.TakePosted(boxes[1], again));
        EXPECT_FALSE(again.props);
        EXPECT_EQ(service.Deliver(), 0);

        const auto start = Clock::now();
        // Here the cancel at the time limit has no effect on the manager. The caller is let go all
        // the same, and the record counts as abandoned because the pool still points to it.
        FIPJobResult deaf = service.Run(Job("deaf"), std::chrono::milliseconds(20));
        EXPECT_EQ(deaf.end, FIPJobEnd::kCancelled);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(service.GetAbandonedCount(), 1);
    }
}

// A folder reader may still wait on its boxes when the list that started it is gone and the
// service with it: the box alone wakes it with the job's end and gives the result.
TEST(EngineService, APostedBoxOutlivesItsService)
{
    ScriptedPool pool;
    auto service = std::make_unique<FIPEngineService>(&pool, FIPEngineService::Mode::kThread);
    std::vector<std::shared_ptr<FIPEngineService::Posted>> boxes;
    for (const char* file : {"a", "b", "c", "d", "e", "f"})
        boxes.push_back(service->Post(Job(file)));
    std::atomic<bool> woken{false};
    // Waits on the box posted last, the likeliest to be unfinished when the service goes.
    // AwaitPosted needs no service object, only the box, which boxes keeps alive past the join.
    std::thread waiter([&] { woken = FIPEngineService::AwaitPosted(boxes.back(), kHangBound); });
    service.reset();
    waiter.join();
    EXPECT_TRUE(woken);
    for (size_t i = 0; i < boxes.size(); ++i) {
        FIPJobResult result;
        ASSERT_TRUE(FIPEngineService::TakePosted(boxes[i], result)) << i;
        // How far the pool came before the reset is a matter of timing, so either end is right,
        // but each box must have one.
        EXPECT_TRUE(result.end == FIPJobEnd::kDone || result.end == FIPJobEnd::kStopped) << i;
    }
}

TEST(EngineService, ManyThreadsSubmitWhileTheWindowDelivers)
{
    ScriptedPool pool;
    FIPEngineService service(&pool, FIPEngineService::Mode::kThread);
    std::atomic<int> ended{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            // Each sender has seven keys of its own, t * 100 + i % 7: for t = 2 and i = 9 that is
            // 202. Fifty jobs on seven keys replace each other at times, and a replaced job must
            // still call back, so 4 * 50 = 200 ends are due.
            for (int i = 0; i < 50; ++i)
                service.Submit({&pool, static_cast<uintptr_t>(t * 100 + i % 7)}, Job("x"),
                               [&](FIPJobResult&) { ended.fetch_add(1); });
        });
    }
    for (std::thread& s : senders)
        s.join();
    ASSERT_TRUE(DeliverUntil(service, [&] { return ended.load() == 200; }));
    EXPECT_TRUE(service.IsIdle());
}

TEST(EngineService, AnAskedHistogramIsMadeWithThePictureAwayFromTheDeliveringThread)
{
    for (const bool asked : {true, false}) {
        // Declared before the pool and the service, so it outlives whatever references they still
        // hold.
        MeasuredImage image;
        ScriptedPool pool;
        pool.picture = &image;
        FIPEngineService service(&pool, FIPEngineService::Mode::kThread);
        FIPJob job = Job("picture");
        job.histogram = asked;
        bool ended = false;
        // Stays -1 if the result brings another picture or none, which matches neither of the
        // expected counts.
        int made = -1;
        service.Submit(kLane, job, [&](FIPJobResult& r) {
            ended = true;
            // Made before the picture reaches the thread that delivers it.
            made = r.image.Get() == &image ? image.made : -1;
        });
        ASSERT_TRUE(DeliverUntil(service, [&] { return ended; }));
        EXPECT_EQ(made, asked ? 1 : 0) << asked;
        if (asked) {
            EXPECT_NE(image.madeOn, std::this_thread::get_id());
        }
    }
}

} // namespace
