/*
 * Drives real worker threads through CreateWinThread, then checks the sleep helpers and the
 * stopwatch's clocks. A thread test starts one of the small functions in the unnamed namespace,
 * polls with WaitDone, reads the function's int through GetResult and disposes of the thread with
 * DeleteThread. Where the worker must still be running when it is looked at, a Gate on the test's
 * stack holds it until the test sets the event, so the Gate has to outlive the worker's last use
 * of it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "FDebugTrace.h"
#include "FEvent.h"
#include "FStopwatch.h"
#include "FWinThread.h"
#include "os/FOsThread.h"

namespace
{

// Polls instead of joining, so a worker that never ends costs 60 seconds and a failed assertion
// rather than a hung run.
bool WaitDone(FIThread* thread)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!thread->IsDone()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ReturnArgument(void* argument)
{
    return *static_cast<int*>(argument);
}

int Throws(void*)
{
    throw std::runtime_error("worker failed");
}

// Touches most of 256 KiB of stack.
int UsesDeepStack(void*)
{
    volatile char block[256 * 1024];
    std::memset(const_cast<char*>(block), 1, sizeof block);
    int sum = 0;
    // Reads one byte in every 4096, each set to 1, so the sum is 262144 / 4096 = 64, the result
    // WorkersHaveALargeStack expects.
    for (size_t i = 0; i < sizeof block; i += 4096)
        sum += block[i];
    return sum;
}

struct Gate {
    FEvent go;
    std::atomic<bool> finished{false};
};

int WaitsForGate(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    gate->go.Wait(FSyncObject::kInfinite);
    gate->finished = true;
    return 9;
}

int OwnNice(void*)
{
    errno = 0;
    // Linux keeps a nice value for each thread, so the kernel thread id picks out this worker's
    // value and not the main thread's.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

} // namespace

TEST(FWinThread, LevelsMapToThreadPriorities)
{
    // All expectations are relative to the nice value the process already has. With base 0, level
    // 0 gives 10, level 1 gives 5, and 2, 7 and -1 leave it at 0.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    struct Case {
        int level;
        int nice;
    };
    // Lowering a thread's priority needs no privilege.
    const Case cases[] = {{0, base + 10}, {1, base + 5}, {2, base}, {7, base}, {-1, base}};
    for (const Case& c : cases) {
        // Linux nice values stop at 19. With base 12, level 0 would need 22, which no thread can
        // show, so that case is passed over.
        if (c.nice > 19)
            continue;
        FIThread* thread = CreateWinThread(OwnNice, nullptr, c.level);
        ASSERT_TRUE(WaitDone(thread));
        EXPECT_EQ(c.nice, thread->GetResult()) << "level " << c.level;
        EXPECT_EQ(c.level, thread->GetPriority());
        DeleteThread(thread);
    }
}

TEST(FWinThread, StoresTheFunctionsResult)
{
    int value = 1234;
    FIThread* thread = CreateWinThread(ReturnArgument, &value, 2);
    ASSERT_NE(nullptr, thread);
    ASSERT_TRUE(WaitDone(thread));
    EXPECT_EQ(1234, thread->GetResult());
    DeleteThread(thread);
    EXPECT_EQ(nullptr, thread);
    // The first call set the caller's pointer to null; a second call with that null must do
    // nothing.
    DeleteThread(thread);
    EXPECT_EQ(nullptr, thread);
}

TEST(FWinThread, AThrowingFunctionEndsDoneWithTheFailureResult)
{
    FIThread* thread = CreateWinThread(Throws, nullptr, 2);
    ASSERT_TRUE(WaitDone(thread));
    EXPECT_EQ(static_cast<int>(0xDEADBEEF), thread->GetResult());
    DeleteThread(thread);
}

TEST(FWinThread, AFailedStartReportsDoneInsteadOfLeavingTheOwnerWaiting)
{
    FDebugTraceCapture capture;
    // Only the next start fails, so the first CreateWinThread uses the failure up and the second
    // one below runs normally.
    OsFailNextThreadStarts(1);
    int value = 5;
    FIThread* thread = CreateWinThread(ReturnArgument, &value, 2);
    ASSERT_NE(nullptr, thread);
    // Checked without WaitDone: no worker exists that could report done later, so it must already
    // hold when CreateWinThread returns.
    EXPECT_TRUE(thread->IsDone());
    EXPECT_EQ(kThreadResultFailed, thread->GetResult());
    EXPECT_TRUE(capture.Contains("FWinThread:CreateThread() failed"));
    DeleteThread(thread);
    // The next start works again.
    thread = CreateWinThread(ReturnArgument, &value, 2);
    ASSERT_TRUE(WaitDone(thread));
    EXPECT_EQ(5, thread->GetResult());
    DeleteThread(thread);
}

TEST(FWinThread, PriorityLevelIsStoredWhateverItMaps)
{
    Gate gate;
    FIThread* thread = CreateWinThread(WaitsForGate, &gate, 0);
    EXPECT_EQ(0, thread->GetPriority());
    // The worker is blocked at the gate, so neither this check nor the pending result can race
    // with its end.
    EXPECT_FALSE(thread->IsDone());
    EXPECT_EQ(kThreadResultPending, thread->GetResult());
    thread->SetPriority(7);
    EXPECT_EQ(7, thread->GetPriority());
    thread->SetPriority(1);
    EXPECT_EQ(1, thread->GetPriority());
    gate.go.Set();
    ASSERT_TRUE(WaitDone(thread));
    EXPECT_EQ(9, thread->GetResult());
    DeleteThread(thread);
}

TEST(FWinThread, WorkersHaveALargeStack)
{
    FIThread* thread = CreateWinThread(UsesDeepStack, nullptr, 2);
    ASSERT_TRUE(WaitDone(thread));
    EXPECT_EQ(64, thread->GetResult());
    DeleteThread(thread);
}

TEST(FWinThread, DeletingARunningThreadNeverKillsIt)
{
    FDebugTraceCapture capture;
    Gate gate;
    FIThread* thread = CreateWinThread(WaitsForGate, &gate, 2);
    // The gate is still closed, so the destructor is certain to meet a running thread.
    DeleteThread(thread);
    EXPECT_TRUE(capture.Contains("WARNING: Forcibly terminating thread in FWinThread destructor"));
    // The worker goes on and finishes on its own, writing nothing freed.
    gate.go.Set();
    // The thread object is gone, so WaitDone has nothing to ask; the flag in the gate is polled
    // instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gate.finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Setting `finished` is the worker's last touch of the gate.
    EXPECT_TRUE(gate.finished);
}

TEST(Sleep, TruncatesAndClamps)
{
    const auto start = std::chrono::steady_clock::now();
    // A negative, a sub-millisecond and a NaN duration must each return promptly; the five seconds
    // only allow for a loaded machine.
    SleepSeconds(-5.0);
    SleepSeconds(0.0004);
    SleepSeconds(std::nan(""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    const auto before = std::chrono::steady_clock::now();
    SleepMilliseconds(2);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1));
}

// Two threads that never block, made to share one core: what each spends beyond its own
// processor time is waiting for that core, and the wait reading must count it.
TEST(FStopwatch, TimeReadyButWithoutACoreIsTheWait)
{
    if (!std::ifstream("/proc/thread-self/schedstat"))
        GTEST_SKIP() << "the system does not tell a thread's wait";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
    int core = 0;
    // Takes the first core the process may use, since core 0 can be excluded from its affinity
    // mask.
    while (!CPU_ISSET(core, &allowed))
        ++core;
    struct Seen {
        double wall = 0.0, cpu = 0.0, waited = 0.0;
    };
    Seen seen[2];
    std::atomic<int> pinned{0};
    // Unequal shares, so that a reading of the running time instead would not pass.
    const auto spin = [&](Seen& out, double work) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
        ++pinned;
        // Neither thread takes its baseline before both are pinned; otherwise the first could do
        // its work alone on the core.
        while (pinned.load() < 2) {
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpu = GetThreadCpuSeconds();
        const double waited = GetThreadWaitSeconds();
        while (GetThreadCpuSeconds() - cpu < work) {
        }
        // Read in the reverse order, so that the wall time holds every other interval.
        out.waited = GetThreadWaitSeconds() - waited;
        out.cpu = GetThreadCpuSeconds() - cpu;
        out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::thread a(spin, std::ref(seen[0]), 0.06);
    std::thread b(spin, std::ref(seen[1]), 0.015);
    a.join();
    b.join();
    double shared = 0.0;
    for (const Seen& s : seen) {
        // Wall time beyond the thread's own processor time was spent off the core. For 15 ms off,
        // the wait reading must lie between 5.5 and 17 ms.
        const double off = s.wall - s.cpu;
        EXPECT_GE(s.waited, 0.5 * off - 0.002) << "wall " << s.wall << " s, cpu " << s.cpu << " s";
        EXPECT_LE(s.waited, off + 0.002) << "wall " << s.wall << " s, cpu " << s.cpu << " s";
        shared += off;
    }
    // Without real contention both off times would be near zero and the bounds above would accept
    // a reading of nothing. Sharing evenly, the threads lose about 15 ms each, well over this
    // limit.
    EXPECT_GE(shared, 0.01) << "the two threads did not take turns on the core";
}

TEST(FStopwatch, IntervalsAndTicks)
{
    EXPECT_DOUBLE_EQ(1e-9, GetSecondsPerTick());
    FStopwatch watch;
    EXPECT_EQ(0.0, watch.GetLastInterval());
    EXPECT_EQ(0, watch.GetCount());
    watch.Start();
    // An interval counts only once Stop closes it, so a running watch still reports 0.
    EXPECT_EQ(0.0, watch.GetLastInterval());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    watch.Stop();
    const double interval = watch.GetLastInterval();
    EXPECT_GE(interval, 0.001);
    EXPECT_GE(watch.GetElapsed(), interval);
    EXPECT_EQ(1, watch.GetCount());
    watch.Start();
    watch.Stop();
    EXPECT_EQ(2, watch.GetCount());
    EXPECT_GE(watch.GetTotal(), interval);
    watch.Reset();
    EXPECT_EQ(0.0, watch.GetLastInterval());
    EXPECT_EQ(0.0, watch.GetTotal());
}
