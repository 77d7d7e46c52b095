// A quit signal while a message box's process is up ends that process, and only it: a child
// the thread had before the box is left alone.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "FCodePage.h"
#include "FOsBoxWatch.h"
#include "FOsQuitSignal.h"
#include "FOsUiAppCommon.h"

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

// The display library's box never wraps: its text is broken into lines that fit, at spaces,
// after East Asian full stops, or at the limit in a run that has neither; nothing is lost.
TEST(OsBoxTextTest, LongTextsAreBrokenIntoLinesThatFit)
{
    const struct {
        const char16_t* text;
        int columns;
        const char16_t* wrapped;
    } cases[] = {
        {u"short text", 72, u"short text"},
        {u"one two three four", 9, u"one two\nthree\nfour"},
        {u"kept\nbreak and more", 9, u"kept\nbreak and\nmore"},
        {u"abcdefghijkl", 5, u"abcde\nfghij\nkl"},
        // Wide characters count two; a line ends after a full stop where it can.
        {u"\u8a2d\u5b9a\u3002\u8aad\u307f\u53d6\u308a", 10, u"\u8a2d\u5b9a\u3002\n\u8aad\u307f\u53d6\u308a"},
        {u"\u3042\u3042\u3042\u3042\u3042\u3042", 6, u"\u3042\u3042\u3042\n\u3042\u3042\u3042"},
    };
    for (const auto& c : cases) {
        const FWideString wrapped = WrapOsBoxText(FWideString(c.text), c.columns);
        EXPECT_EQ(Utf8FromWide(wrapped), Utf8FromWide(FWideString(c.wrapped)))
            << Utf8FromWide(FWideString(c.text));
    }
}
