#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DisplayWaitRecorder.h"
#include "FBandPool.h"
#include "FDisplayThread.h"
#include "FEvent.h"
#include "FWinThread.h"
#include "FWorkLanes.h"

namespace
{

enum class Scope { kNone, kWork, kTeardown, kWorkInTeardown, kWaitAllowed, kWorkInWaitAllowed };

void CallIn(Scope scope, FBlockingCall call)
{
    switch (scope) {
    case Scope::kNone:
        CheckDisplayThreadWait(call, "call");
        return;
    case Scope::kWork: {
        const FDisplayWork work;
        CheckDisplayThreadWait(call, "call");
        return;
    }
    case Scope::kTeardown: {
        const FDisplayTeardown end;
        CheckDisplayThreadWait(call, "call");
        return;
    }
    case Scope::kWorkInTeardown: {
        const FDisplayTeardown end;
        const FDisplayWork work;
        CheckDisplayThreadWait(call, "call");
        return;
    }
    case Scope::kWaitAllowed: {
        const FDisplayWork work;
        const FDisplayIdle idle;
        CheckDisplayThreadWait(call, "call");
        return;
    }
    case Scope::kWorkInWaitAllowed: {
        const FDisplayWork work;
        const FDisplayIdle idle;
        const FDisplayWork inside;
        CheckDisplayThreadWait(call, "call");
        return;
    }
    }
}

} // namespace

// Display work may not block at all, but for the loop's wait for its next event, in which display
// work (the events read) may not block again; the end may wait, with a bound; other code may do
// as it likes.
TEST(DisplayThreadCheck, WhichCallsAreFaultsWhere)
{
    const struct Case {
        Scope scope;
        FBlockingCall call;
        bool fault;
    } cases[] = {
        {Scope::kNone, FBlockingCall::kUntimedWait, false},
        {Scope::kNone, FBlockingCall::kSleep, false},
        {Scope::kWork, FBlockingCall::kSleep, true},
        {Scope::kWork, FBlockingCall::kTimedWait, true},
        {Scope::kWork, FBlockingCall::kUntimedWait, true},
        {Scope::kWork, FBlockingCall::kSocketWait, true},
        {Scope::kTeardown, FBlockingCall::kTimedWait, false},
        {Scope::kTeardown, FBlockingCall::kSleep, false},
        {Scope::kTeardown, FBlockingCall::kUntimedWait, true},
        {Scope::kWorkInTeardown, FBlockingCall::kTimedWait, false},
        {Scope::kWaitAllowed, FBlockingCall::kSocketWait, false},
        {Scope::kWaitAllowed, FBlockingCall::kSleep, false},
        {Scope::kWorkInWaitAllowed, FBlockingCall::kSocketWait, true},
        {Scope::kWorkInWaitAllowed, FBlockingCall::kSleep, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scope " << int(c.scope) << ", call " << int(c.call));
        FDisplayWaitRecorder recorder;
        CallIn(c.scope, c.call);
        EXPECT_EQ(recorder.Calls().size(), c.fault ? 1u : 0u);
    }
    FDisplayWaitRecorder recorder;
    SetDisplayThreadCheck(false);
    CallIn(Scope::kWork, FBlockingCall::kSleep);
    EXPECT_TRUE(recorder.Calls().empty()) << "the check is off";
}

// Each blocking primitive asks before it blocks, on the display thread only; a look that
// cannot block (a wait of no time, a sleep of none) is no fault.
TEST(DisplayThreadCheck, ThePrimitivesAskBeforeTheyBlock)
{
    FDisplayWaitRecorder recorder;
    FEvent event;
    FWorkLanes lanes;
    FBandPool pool(2);
    int descriptors[2] = {-1, -1};
    ASSERT_EQ(pipe(descriptors), 0);
    pollfd quiet{descriptors[0], POLLIN, 0};
    std::mutex lock;
    std::condition_variable nothing;
    {
        const FDisplayWork work;
        poll(&quiet, 1, 0);
        poll(&quiet, 1, 1);
        SleepMilliseconds(0);
        event.Wait(0);
        {
            std::unique_lock<std::mutex> held(lock);
            nothing.wait_for(held, std::chrono::milliseconds(0));
            nothing.wait_until(held, std::chrono::system_clock::now());
        }
        SleepMilliseconds(1);
        event.Wait(1);
        event.Set();
        event.Wait(FSyncObject::kInfinite);
        lanes.WaitForDelivery(std::chrono::milliseconds(1));
        std::thread([] { SleepMilliseconds(1); }).join();
    }
    close(descriptors[0]);
    close(descriptors[1]);
    // The sleep and the timed wait's condition variable ask again, and a poll asks: every test
    // program's do (tests/support/main/sleep).
    const std::vector<std::string> expected = {"poll",
                                               "SleepSeconds",
                                               "nanosleep",
                                               "FSyncObject::Wait",
                                               "pthread_cond_clockwait",
                                               "FSyncObject::Wait",
                                               "FWorkLanes::WaitForDelivery"};
    EXPECT_EQ(recorder.Calls(), expected);
}

// A poll with no descriptor to watch (none, or only ones of -1, which it passes over) is a sleep
// by another name and asks as one; a look of no time asks nothing.
TEST(DisplayThreadCheck, APollWithNothingToWatchIsASleep)
{
    pollfd ignored{-1, POLLIN, 0};
    for (const bool ppolls : {false, true}) {
        for (const nfds_t count : {nfds_t{0}, nfds_t{1}}) {
            for (const int timeoutMs : {0, 1}) {
                const char* const call = ppolls ? "ppoll" : "poll";
                SCOPED_TRACE(testing::Message() << call << (count ? " of a descriptor of -1" : " of none")
                                                << " for " << timeoutMs << " ms");
                FDisplayWaitRecorder recorder;
                {
                    const FDisplayWork work;
                    const timespec timeout{0, timeoutMs * 1000000L};
                    if (ppolls)
                        ppoll(count ? &ignored : nullptr, count, &timeout, nullptr);
                    else
                        poll(count ? &ignored : nullptr, count, timeoutMs);
                }
                const std::vector<std::string> expected =
                    timeoutMs ? std::vector<std::string>{call} : std::vector<std::string>{};
                EXPECT_EQ(recorder.Calls(), expected);
            }
        }
    }
}

// As a failed assertion: the default ends the program at once, naming the call.
TEST(DisplayThreadCheckDeathTest, ASleepInDisplayWorkEndsTheProgramNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const FDisplayWork work;
            SleepMilliseconds(1);
        },
        "The display thread made a sleep: SleepSeconds");
}
