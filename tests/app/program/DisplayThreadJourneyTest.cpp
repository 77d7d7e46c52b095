#include <gtest/gtest.h>

#include "FAppHarness.h"
#include "FUiDispatcher.h"
#include "FWinThread.h"

// The program on its real script with its display thread checked, as in every test: an event
// of the loop whose handler blocks ends the run at once, naming the call.
TEST(DisplayThreadJourneyDeathTest, AnEventThatBlocksTheDisplayThreadEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            FAppHarness harness;
            harness.Start([](FAppHarness& app) {
                DispatchOsEvent([] { SleepMilliseconds(20); });
                app.Send("MainWin", "Close");
            });
        },
        "The display thread made a sleep: SleepSeconds");
}
