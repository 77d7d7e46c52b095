/*
 * Runs sets of numbered bands through FBandPool and checks what Run leaves behind once it returns.
 * The calling thread takes bands beside the workers, so a pool with no workers still finishes a
 * set. Band lambdas report through atomics or through elements that belong to one band, and the
 * test reads these after Run has returned or thrown. Other cases cover storage slots, wake calls,
 * threads that fail to start, exceptions, nested sets and cancelling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FBandPool.h"
#include "FWinThread.h"
#include "os/FOsThread.h"

namespace
{

// Spins until `flag` is set, at most a minute; false when it never was.
bool AwaitFlag(const std::atomic<bool>& flag)
{
    // The limit turns a band that never starts into a failed expectation instead of a test that
    // hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(FBandPool, EveryBandRunsExactlyOnceWhateverThePoolAndTheCount)
{
    for (int workers : {0, 1, 3, 7}) {
        FBandPool pool(workers);
        EXPECT_EQ(pool.GetWorkerCount(), workers);
        for (int count : {0, 1, 2, 5, 64, 1000}) {
            // Sized once at construction, because atomics can be neither copied nor moved. For a
            // count of 0 it is empty, so a band run by mistake would have no element to count in.
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            pool.Run(count, [&](int band) { runs[static_cast<size_t>(band)].fetch_add(1); });
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1)
                    << workers << " workers, band " << i << " of " << count;
        }
    }
}

// Bands that run at once never share a working-storage slot: the caller's is 0 and each
// worker has its own below GetSlotCount(); a thread outside the pool has slot 0.
TEST(FBandPool, BandsRunningAtOnceHaveSlotsOfTheirOwn)
{
    FBandPool pool(3);
    ASSERT_EQ(pool.GetSlotCount(), 4);
    EXPECT_EQ(pool.SlotOfThisThread(), 0);
    std::vector<std::atomic<bool>> busy(4);
    std::atomic<int> clashes{0}, outOfRange{0}, onCaller{0};
    const auto caller = std::this_thread::get_id();
    pool.Run(200, [&](int) {
        const int slot = pool.SlotOfThisThread();
        // Leaving here keeps a bad slot from indexing past the four busy flags below.
        if (slot < 0 || slot >= pool.GetSlotCount()) {
            ++outOfRange;
            return;
        }
        if (std::this_thread::get_id() == caller && slot != 0)
            ++onCaller;
        // exchange returns the old value, so true means that another band is inside the same slot
        // at this moment.
        if (busy[size_t(slot)].exchange(true))
            ++clashes;
        // Holding the slot for a while makes bands overlap, so that a shared slot would show.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        busy[size_t(slot)].store(false);
    });
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(onCaller.load(), 0);
    // A band of another pool asks the first pool for its slot. Whichever thread runs it is no
    // worker of the first pool, so the answer is 0.
    FBandPool other(2);
    int seen = -1;
    other.Run(1, [&](int) { seen = pool.SlotOfThisThread(); });
    EXPECT_EQ(seen, 0);
}

TEST(FBandPool, TheCallerAndAWorkerRunBandsAtOnce)
{
    FBandPool pool(1);
    std::atomic<bool> started[2] = {false, false};
    bool sawOther[2] = {false, false};
    std::thread::id ids[2];
    // Neither band can end before both have started, so finishing without a timeout takes two
    // threads. The ids then show that one of them is the caller.
    pool.Run(2, [&](int band) {
        ids[band] = std::this_thread::get_id();
        started[band].store(true);
        // Each band waits for the other: on one thread this would never end.
        sawOther[band] = AwaitFlag(started[1 - band]);
    });
    EXPECT_TRUE(sawOther[0] && sawOther[1]);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_TRUE(ids[0] == std::this_thread::get_id() || ids[1] == std::this_thread::get_id());
}

TEST(FBandPool, ASetThatCanUseEveryWorkerWakesThemInOneCall)
{
    FBandPool pool(3);
    ASSERT_EQ(pool.GetWorkerCount(), 3);
    // Bands beyond the caller's: as many as the workers, more, fewer, none.
    const struct {
        // With 3 workers, 4 bands leave 3 beyond the caller's, which is enough for every worker
        // and costs one wake call. 3 bands leave 2, woken by one call each, and a single band
        // wakes nobody.
        int count;
        long long wakes;
    } cases[] = {{4, 1}, {9, 1}, {3, 2}, {2, 1}, {1, 0}};
    for (const auto& c : cases) {
        std::atomic<int> ran{0};
        // The pool's count runs on from case to case, so only the difference belongs to this set.
        const long long before = pool.GetWakeCalls();
        pool.Run(c.count, [&](int) { ran.fetch_add(1); });
        EXPECT_EQ(ran.load(), c.count);
        EXPECT_EQ(pool.GetWakeCalls() - before, c.wakes) << c.count << " bands";
    }
}

TEST(FBandPool, ThreadsThatCannotStartLeaveAPoolThatStillRunsEveryBand)
{
    // Two of the three starts fail, which leaves one worker; below, four of four fail and leave
    // none.
    OsFailNextThreadStarts(2);
    FBandPool smaller(3);
    EXPECT_EQ(smaller.GetWorkerCount(), 1);
    OsFailNextThreadStarts(4);
    FBandPool none(4);
    // Clears the forced failures so that none carries over to threads started later.
    OsFailNextThreadStarts(0);
    EXPECT_EQ(none.GetWorkerCount(), 0);
    for (FBandPool* pool : {&smaller, &none}) {
        std::vector<int> order;
        std::atomic<int> runs{0};
        pool->Run(50, [&](int band) {
            runs.fetch_add(1);
            // The vector has no lock, so it is filled only where there are no workers and one
            // thread runs the whole set.
            if (pool == &none)
                order.push_back(band);
        });
        EXPECT_EQ(runs.load(), 50);
        if (pool == &none) {
            ASSERT_EQ(order.size(), 50u);
            for (int i = 0; i < 50; ++i)
                EXPECT_EQ(order[static_cast<size_t>(i)], i); // on the caller, in order
        }
    }
}

TEST(FBandPool, TheLowestThrowingBandReachesTheCallerOnceEveryBandHasEnded)
{
    for (int workers : {0, 3}) {
        FBandPool pool(workers);
        std::atomic<int> inside{0};
        std::vector<std::atomic<int>> ran(16);
        std::string caught;
        try {
            pool.Run(16, [&](int band) {
                inside.fetch_add(1);
                ran[static_cast<size_t>(band)].store(1);
                // Band 9 sleeps 0 ms and band 5 sleeps 2 ms, so with workers band 9 may throw
                // first, and band 5 must still be the one reported.
                std::this_thread::sleep_for(std::chrono::milliseconds(band % 3));
                // Counted down before the throw, so a throwing band leaves the balance at 0 too.
                inside.fetch_sub(1);
                if (band == 9 || band == 5)
                    throw std::runtime_error("band " + std::to_string(band));
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "band 5") << workers << " workers";
        EXPECT_EQ(inside.load(), 0);
        // Only bands up to the lowest throwing one are checked; whether later ones ran is left
        // open.
        for (int i = 0; i <= 5; ++i)
            EXPECT_EQ(ran[static_cast<size_t>(i)].load(), 1) << "band " << i;
        // The pool is whole afterwards.
        std::atomic<int> runs{0};
        pool.Run(8, [&](int) { runs.fetch_add(1); });
        EXPECT_EQ(runs.load(), 8);
    }
}

TEST(FBandPool, NestedSetsAndSeveralCallersAtOnceEndWithoutDeadlock)
{
    // Fewer workers than bands at every level, so every level must also run on its caller.
    FBandPool pool(2);
    std::atomic<int> leaves{0};
    auto nested = [&] {
        pool.Run(5, [&](int) { pool.Run(4, [&](int) { pool.Run(3, [&](int) { leaves.fetch_add(1); }); }); });
    };
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back(nested);
    nested();
    for (std::thread& caller : callers)
        caller.join();
    // Three threads and the test's own make 4 callers, each with 5 * 4 * 3 = 60 leaves, 240 in
    // all.
    EXPECT_EQ(leaves.load(), 4 * 5 * 4 * 3);
}

TEST(FBandPool, RunsStartNoThreadAndACancelledSetStillEndsEveryBand)
{
    FBandPool pool(3);
    // Read after the pool is built, so its own thread starts are not counted.
    const long before = GetStartedThreadCount();
    std::atomic<bool> cancel{false};
    std::atomic<int> ended{0};
    // Set 50 raises the flag and nothing lowers it, so sets 51 to 99 run bands that skip their
    // rows. They still count as ended, giving 100 * 8 = 800.
    for (int set = 0; set < 100; ++set)
        pool.Run(8, [&](int band) {
            // A band cancelled mid-way stops at its next row.
            for (int row = 0; row < 1000 && !cancel.load(); ++row)
                if (set == 50 && band == 2 && row == 10)
                    cancel.store(true);
            ended.fetch_add(1);
        });
    EXPECT_EQ(ended.load(), 800);
    EXPECT_EQ(GetStartedThreadCount(), before);
}

} // namespace
