// A quit signal while a message box's process is up ends that process, and only it: a child
// the thread had before the box is left alone.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "FOsBoxWatch.h"
#include "FOsQuitSignal.h"

namespace
{

pid_t StartSleeper()
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Stands for a box waiting for its answer; it must not act on the signal itself.
        signal(SIGTERM, SIG_IGN);
        signal(SIGINT, SIG_IGN);
        for (;;)
            pause();
    }
    return pid;
}

// The child's end, waited for with a bound only a hang reaches; -1 while it runs.
int EndSignalOf(pid_t pid, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

} // namespace

TEST(OsBoxWatchTest, AQuitSignalEndsTheBoxProcessAndNothingElse)
{
    for (int quit : {SIGTERM, SIGINT}) {
        InstallOsQuitSignals();
        const pid_t earlier = StartSleeper();
        ASSERT_GT(earlier, 0);
        int boxEnd = -1;
        {
            FOsBoxWatch watch;
            const pid_t box = StartSleeper();
            ASSERT_GT(box, 0);
            // Found as the box's process, as a library's box would be.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (watch.GetBoxProcess() != box && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(watch.GetBoxProcess(), box) << "signal " << quit;
            EXPECT_FALSE(OsQuitSignalReceived());
            raise(quit);
            boxEnd = EndSignalOf(box, std::chrono::seconds(30));
            if (boxEnd < 0)
                kill(box, SIGKILL);
        }
        EXPECT_EQ(boxEnd, SIGKILL) << "signal " << quit;
        EXPECT_TRUE(OsQuitSignalReceived());
        EXPECT_TRUE(TakeOsQuitSignal()) << "the loop still acts on the quit";
        EXPECT_EQ(EndSignalOf(earlier, std::chrono::seconds(0)), -1) << "the earlier child runs on";
        kill(earlier, SIGKILL);
        EndSignalOf(earlier, std::chrono::seconds(30));
        RestoreOsQuitSignals();
    }
}

TEST(OsBoxWatchTest, ABoxProcessThatAppearsAfterTheSignalIsEndedToo)
{
    InstallOsQuitSignals();
    raise(SIGTERM);
    int boxEnd = -1;
    {
        FOsBoxWatch watch;
        const pid_t box = StartSleeper();
        ASSERT_GT(box, 0);
        boxEnd = EndSignalOf(box, std::chrono::seconds(30));
        if (boxEnd < 0)
            kill(box, SIGKILL);
    }
    EXPECT_EQ(boxEnd, SIGKILL);
    RestoreOsQuitSignals();
}
