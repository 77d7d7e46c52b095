// What lets the display loop sleep: the plan of a window's next tick, and the watch that wakes
// the loop for the descriptors the display library does not know.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "FIOsUiWindow.h"
#include "FOsLoopWatch.h"
#include "FOsQuitSignal.h"
#include "FOsSingleInstance.h"
#include "FOsTickClock.h"
#include "FPrivateMounts.h"
#include "FScopedTempFolder.h"
#include "TestWait.h"

namespace
{

TEST(OsTickClockTest, AWindowTicksWhenItsOwnerAsksOrSomethingHappened)
{
    struct Case {
        const char* what;
        bool owed;
        bool woken;
        int asked;
        uint64_t due;
    };
    // Last tick at 1000: nothing sooner than one period after it, but when woken.
    const Case kCases[] = {
        {"nothing asked, nothing happened", false, false, kOsNoTickDue, kOsNever},
        {"every beat", false, false, 0, 1010},
        {"later", false, false, 325, 1325},
        {"sooner than a beat", false, false, 3, 1010},
        {"something happened", true, false, kOsNoTickDue, 1010},
        {"work delivered", true, true, kOsNoTickDue, 1001},
        {"asked later, but something happened", true, false, 500, 1010},
        {"asked sooner than the beat, and woken", true, true, 4, 1001},
    };
    for (const Case& c : kCases) {
        FOsTickClock clock(990);
        clock.Take(1000);
        if (c.owed)
            clock.Owe(c.woken);
        EXPECT_EQ(clock.Due(c.asked), c.due) << c.what;
    }
}

TEST(OsTickClockTest, AMadeWindowOwesATickAndATickTakesTheTimeSinceTheLast)
{
    FOsTickClock clock(2000);
    EXPECT_EQ(clock.Due(kOsNoTickDue), 2010u);
    EXPECT_FALSE(clock.IsBehind(2009));
    EXPECT_TRUE(clock.IsBehind(2010));
    EXPECT_DOUBLE_EQ(clock.Take(2350), 0.35);
    // Taken: nothing more is owed, and a clock read back in time counts nothing.
    EXPECT_EQ(clock.Due(kOsNoTickDue), kOsNever);
    EXPECT_DOUBLE_EQ(clock.Take(2300), 0.0);
    EXPECT_EQ(clock.Due(0), 2360u);
}

std::atomic<int> g_loopWatchWakes{0};

void CountLoopWatchWake()
{
    ++g_loopWatchWakes;
}

struct WatchedPipe {
    int fds[2] = {-1, -1};
    WatchedPipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~WatchedPipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void Write() const { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    void Drain() const
    {
        char sink[16];
        while (read(fds[0], sink, sizeof sink) > 0) {
        }
    }
    pollfd Readable() const { return pollfd{fds[0], POLLIN, 0}; }
};

// A descriptor that comes ready wakes the loop once; the loop handles it and watches again.
TEST(OsLoopWatchTest, ADescriptorReadyWakesTheLoopOnceUntilItWatchesAgain)
{
    g_loopWatchWakes = 0;
    WatchedPipe a, b;
    FOsLoopWatch watch(&CountLoopWatchWake);
    ASSERT_TRUE(watch.IsRunning());
    watch.Watch({a.Readable(), b.Readable()});
    EXPECT_TRUE(watch.TakeReady().empty());
    b.Write();
    ASSERT_TRUE(WaitUntil([] { return g_loopWatchWakes == 1; }));
    EXPECT_EQ(watch.TakeReady(), std::vector<int>{b.fds[0]});
    EXPECT_TRUE(watch.TakeReady().empty());
    // Still readable, but not watched until the loop asks again: it does not wake on and on.
    a.Write();
    watch.Watch({a.Readable(), b.Readable()});
    ASSERT_TRUE(WaitUntil([] { return g_loopWatchWakes == 2; }));
    EXPECT_EQ(watch.TakeReady(), (std::vector<int>{a.fds[0], b.fds[0]}));
    a.Drain();
    b.Drain();
    // Another list is watched from now on.
    watch.Watch({b.Readable()});
    b.Write();
    ASSERT_TRUE(WaitUntil([] { return g_loopWatchWakes == 3; }));
    EXPECT_EQ(watch.TakeReady(), std::vector<int>{b.fds[0]});
    watch.Stop();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(g_loopWatchWakes, 3);
}

// What the loop watches of the single-instance socket: the socket, its connections, and when
// the first of them is up.
TEST(OsLoopWatchTest, TheInstanceSocketTellsWhatToWatchAndWhenAConnectionIsUp)
{
    FScopedTempFolder folder;
    FOsSingleInstance running(folder.GetPath());
    EXPECT_TRUE(running.GetWatchedDescriptors().empty());
    ASSERT_TRUE(running.Listen("RestWatch"));
    EXPECT_EQ(running.GetWatchedDescriptors(), std::vector<int>{running.GetListenDescriptor()});
    EXPECT_EQ(running.GetWaitMs(), -1);

    g_loopWatchWakes = 0;
    FOsLoopWatch watch(&CountLoopWatchWake);
    std::vector<pollfd> watched;
    for (int fd : running.GetWatchedDescriptors())
        watched.push_back(pollfd{fd, POLLIN, 0});
    watch.Watch(watched);
    // A start that connects and says nothing: the loop wakes, keeps the connection, and knows
    // when to close it.
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = running.SocketPath("RestWatch");
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(WaitUntil([] { return g_loopWatchWakes == 1; }));
    running.SetConnectionTimeout(60000);
    running.Poll();
    EXPECT_EQ(running.GetWatchedDescriptors().size(), 2u);
    const int wait = running.GetWaitMs();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 60000);
    close(client);
}

// A change of the mount table is told once, to the first who asks: the watch that asked says
// which descriptor it was, as the loop must read the table rather than ask it again.
TEST(OsLoopWatchTest, AMountWakesTheLoopAndNamesTheMountTable)
{
    if (SmallDiskOfThisRun().empty()) {
        FScopedTempFolder folder;
        std::string output;
        const int status = RunTestOnSmallDisk(folder.GetPath(), 1 << 20, output);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoPrivateMounts)
            GTEST_SKIP() << "no private mounts for tests here";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        return;
    }
    // In a process of mounts of its own: a second disk comes while the table is watched.
    const int mounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mounts, 0);
    g_loopWatchWakes = 0;
    FOsLoopWatch watch(&CountLoopWatchWake);
    watch.Watch({pollfd{mounts, POLLPRI, 0}});
    // Mounted by another process, as a disk is.
    FScopedTempFolder second;
    const pid_t mounter = fork();
    if (mounter == 0)
        _exit(MountSmallDisk(second.GetPath(), 1 << 20) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(mounter, &status, 0), mounter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(WaitUntil([] { return g_loopWatchWakes == 1; }));
    EXPECT_EQ(watch.TakeReady(), std::vector<int>{mounts});
    pollfd again{mounts, POLLPRI, 0};
    EXPECT_EQ(poll(&again, 1, 0), 0) << "asked again, the table still tells of the change";
    watch.Stop();
    umount2(second.GetPath().c_str(), MNT_DETACH);
    close(mounts);
}

// A quit signal or request makes the quit's descriptor readable, until it is taken.
TEST(OsLoopWatchTest, AQuitRequestWakesTheLoopUntilItIsTaken)
{
    InstallOsQuitSignals();
    const int quit = GetOsQuitSignalDescriptor();
    ASSERT_GE(quit, 0);
    g_loopWatchWakes = 0;
    FOsLoopWatch watch(&CountLoopWatchWake);
    watch.Watch({pollfd{quit, POLLIN, 0}});
    RequestOsQuit();
    ASSERT_TRUE(WaitUntil([] { return g_loopWatchWakes == 1; }));
    EXPECT_TRUE(TakeOsQuitSignal());
    pollfd after{quit, POLLIN, 0};
    EXPECT_EQ(poll(&after, 1, 0), 0);
    RestoreOsQuitSignals();
}

} // namespace
