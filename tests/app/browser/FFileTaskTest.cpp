/*
 * Checks that file tasks run on the storage workers of the shared work lanes rather than on
 * threads of their own, and that a task still queued when the lanes stop is run all the same. Each
 * test first installs its own lanes through FileTaskLanes, then starts tasks that block on a
 * condition variable, so the workers stay occupied until the test opens the gate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FFileTask.h"
#include "FWinThread.h"
#include "FWorkLanes.h"

namespace
{

using namespace std::chrono_literals;

// The process's lanes replaced by the test's for as long as it lives.
struct FileTaskLanes {
    FWorkLanes lanes{FWorkLanes::Workers{1, 2, 1}};
    // Must stay below lanes: members are built in order, and the lanes have to exist before they
    // are installed.
    FWorkLanes* previous = SetWorkLanes(&lanes);
    ~FileTaskLanes()
    {
        lanes.Stop();
        SetWorkLanes(previous == &lanes ? nullptr : previous);
    }
};

TEST(FFileTask, ManyTasksShareTheLanesStorageWorkersInsteadOfAThreadEach)
{
    FileTaskLanes own;
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    const long before = GetStartedThreadCount();
    std::vector<std::unique_ptr<FFileTask>> tasks;
    std::atomic<int> ran{0};
    for (int i = 0; i < 30; ++i) {
        tasks.push_back(FFileTask::Start([&] {
            std::unique_lock guard(lock);
            opened.wait(guard, [&] { return open; });
            ++ran;
        }));
    }
    EXPECT_LE(GetStartedThreadCount() - before, 2);
    EXPECT_FALSE(tasks.front()->IsDone()) << "a stalled call holds its worker, not the caller";
    {
        std::lock_guard guard(lock);
        open = true;
        opened.notify_all();
    }
    for (const auto& task : tasks)
        ASSERT_TRUE(task->WaitDone(60s));
    EXPECT_EQ(ran, 30);
}

// A lock put back is a task that must run even when the lanes stop before it began.
TEST(FFileTask, WorkTheLanesStoppedBeforeItBeganStillRuns)
{
    FileTaskLanes own;
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    auto held = FFileTask::Start([&] {
        std::unique_lock guard(lock);
        opened.wait_for(guard, 60s, [&] { return open; });
    });
    // With held, this blocks both storage workers, so the next task has to stay queued.
    auto other = FFileTask::Start([&] {
        std::unique_lock guard(lock);
        opened.wait_for(guard, 60s, [&] { return open; });
    });
    std::atomic<bool> putBack{false};
    auto queued = FFileTask::Start([&] { putBack = true; });
    EXPECT_FALSE(queued->IsDone());
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        std::lock_guard guard(lock);
        open = true;
        opened.notify_all();
    });
    // 10 ms runs out well before the opener's 50 ms, so both workers are still blocked when the
    // lanes give up waiting.
    own.lanes.Stop(10ms);
    opener.join();
    EXPECT_TRUE(putBack);
    EXPECT_TRUE(queued->IsDone());
    // Both blocked tasks use the mutex, condition and flag on this stack, so they must finish
    // before the test returns.
    ASSERT_TRUE(held->WaitDone(60s));
    ASSERT_TRUE(other->WaitDone(60s));
}

} // namespace
