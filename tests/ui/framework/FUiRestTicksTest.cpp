// The windows' ticks as the loop plans them, on the headless desktop's clock: a window is
// ticked when an object of it asks for a tick and once after anything happened, and not at all
// while neither is so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FProbeObject.h"
#include "FUiTestApp.h"

namespace
{

std::string RestScript(const std::string& blockKeys)
{
    return R"(<UI_SCRIPT Name="TestApp"><WINDOW Name="W" DX="200" DY="100" BgColor="#FFFFFF">
        <BLOCK Name="Blk" X="20" Y="20" W="40" H="30" )" +
           blockKeys + R"(/></WINDOW></UI_SCRIPT>)";
}

// The block's ticks and input since the last call, as "tick <ms>" and the like.
std::vector<std::string> TakeBlockLog()
{
    std::vector<std::string> log;
    for (const std::string& entry : FProbeObject::SharedLog()) {
        if (entry.rfind("Blk:", 0) == 0 && entry.find("Post Creation") == std::string::npos)
            log.push_back(entry.substr(4));
    }
    FProbeObject::SharedLog().clear();
    return log;
}

void RestAdvance(int steps)
{
    for (int i = 0; i < steps; ++i)
        HeadlessAdvanceTime(10);
}

TEST(RestTicksTest, AWindowAtRestIsNotTickedAndWhatComesTicksItWithoutTheTimeAsleep)
{
    FUiTestApp run(RestScript(""));
    ASSERT_TRUE(run.GetInitResult());
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    auto* os = window ? dynamic_cast<FHeadlessUiWindow*>(window->GetOsWindow()) : nullptr;
    ASSERT_TRUE(os);
    // What the start owed is done within a few beats.
    HeadlessPumpUntilIdle();
    RestAdvance(5);
    EXPECT_EQ(window->GetNextTickMs(), kNoTickDue);
    TakeBlockLog();
    RestAdvance(1000);
    EXPECT_EQ(TakeBlockLog(), std::vector<std::string>{});

    // The pointer comes: the window first ticks with the ten seconds asleep, then takes the
    // pointer, then ticks once more a beat later, and once when a tip would be due where the
    // pointer rests (the block has none).
    os->InjectMouseMove(30, 30);
    HeadlessPumpUntilIdle();
    RestAdvance(100);
    const std::vector<std::string> log = TakeBlockLog();
    ASSERT_EQ(log.size(), 4u) << testing::PrintToString(log);
    EXPECT_GE(std::stoi(log[0].substr(5)), 10000) << log[0];
    EXPECT_EQ(log[1], "enter");
    EXPECT_EQ(log[2], "tick 10");
    EXPECT_EQ(log[3], "tick 600");
    RestAdvance(1000);
    EXPECT_EQ(TakeBlockLog(), std::vector<std::string>{});
}

TEST(RestTicksTest, AWindowIsTickedWhenAnObjectOfItAsks)
{
    FUiTestApp run(RestScript(R"(TickAfter="30")"));
    ASSERT_TRUE(run.GetInitResult());
    HeadlessPumpUntilIdle();
    RestAdvance(5);
    TakeBlockLog();
    // Thirty beats of the clock: a tick every third one, each with the time it waited.
    RestAdvance(30);
    EXPECT_EQ(TakeBlockLog(), std::vector<std::string>(10, "tick 30"));
    // Never sooner than a beat after the last.
    FIUiRelay* block = run.GetApp()->GetUiRelay(FWideString("W.Blk"));
    ASSERT_NE(block, nullptr);
    int soon = 3;
    block->UiRelayMessage(FWideString("TickAfter"), &soon);
    RestAdvance(1);
    TakeBlockLog();
    RestAdvance(4);
    EXPECT_EQ(TakeBlockLog(), std::vector<std::string>(4, "tick 10"));
}

} // namespace
