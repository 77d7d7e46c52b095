#include <gtest/gtest.h>

#include "FDeskTimes.h"

namespace
{

constexpr uint64_t kDayMs = 24ull * 3600 * 1000;

TEST(DeskTimes, TheServersClockComparesAcrossItsWrap)
{
    struct Case {
        uint32_t a, b, later;
        bool aBeforeB;
    };
    const Case cases[] = {
        {100, 200, 200, true},
        {0xFFFFFFF0u, 0x10, 0x10, true}, // the clock wrapped between them
        {0x10, 0xFFFFFFF0u, 0x10, false},
        {0, 500, 500, false}, // 0 is no time
        {500, 500, 500, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeskLaterTime(c.a, c.b), c.later) << c.a << " " << c.b;
        EXPECT_EQ(DeskBefore(c.a, c.b), c.aBeforeB) << c.a << " " << c.b;
    }
}

// A doing since the user's latest in the program may be a click into another program that a
// window manager reads late: a move of the keys stays before it, so that the manager's move for it
// still wins. A doing in the program later on is the user's latest again.
TEST(DeskTimes, AMoveStaysBeforeADoingElsewhere)
{
    FDeskTimes times;
    times.NoteDoingInProgram(1000, true, 0);
    EXPECT_EQ(times.MoveTime(1500, 0), 1500u) << "nothing done since: now";
    EXPECT_EQ(times.DoingElsewhere(0), 0u);

    times.NoteDoingAnywhere(1200, true, 0);
    EXPECT_EQ(times.DoingElsewhere(0), 1200u);
    EXPECT_EQ(times.MoveTime(1500, 0), 1199u) << "a click elsewhere since";
    EXPECT_EQ(times.DoingTime(0), 1000u);

    // The display library hands the program its own doing after the one every program hears of.
    times.NoteDoingAnywhere(1300, false, 0);
    times.NoteDoingInProgram(1300, false, 0);
    EXPECT_EQ(times.DoingElsewhere(0), 0u) << "the user came back";
    EXPECT_EQ(times.MoveTime(1500, 0), 1500u);

    // Doings read out of order still count from the first.
    times.NoteDoingAnywhere(1450, false, 0);
    times.NoteDoingAnywhere(1400, true, 0);
    EXPECT_EQ(times.MoveTime(1500, 0), 1399u);
    EXPECT_TRUE(times.DoneSince(1350, 0));
    EXPECT_FALSE(times.DoneSince(1450, 0));
}

// A manager's activation by its own clock (a fallback as a window goes) dates the program's next
// move for the user's doing, so that the server grants it; never as late as a doing elsewhere.
TEST(DeskTimes, TheManagersActivationDatesAMoveUntilADoingElsewhere)
{
    FDeskTimes times;
    EXPECT_EQ(times.DoingTime(0), 0u);
    times.NoteActivated(900, 0);
    EXPECT_EQ(times.DoingTime(0), 0u) << "no doing of the user's in the program yet";
    times.NoteDoingInProgram(1000, true, 0);
    EXPECT_EQ(times.DoingTime(0), 1000u) << "an activation before the doing";
    times.NoteActivated(1200, 0);
    EXPECT_EQ(times.DoingTime(0), 1200u);
    times.NoteDoingAnywhere(1150, true, 0);
    EXPECT_EQ(times.DoingTime(0), 1149u) << "a click elsewhere the manager acted on late";
}

// Keys the user brings to the program from elsewhere (a manager's fallback as the window they
// closed goes, Alt+Tab) make their latest doing the program's own, or the end of the switch,
// whichever came later: a move among its windows then outranks what the manager did for it.
TEST(DeskTimes, KeysTheUserBringsMakeTheirLatestDoingTheProgramsOwn)
{
    FDeskTimes times;
    times.NoteDoingInProgram(1000, true, 0);
    times.NoteDoingAnywhere(1100, true, 0); // the click that closed another program's window
    EXPECT_EQ(times.DoingElsewhere(0), 1100u);
    times.NoteKeysBrought(0, 0);
    EXPECT_EQ(times.DoingTime(0), 1100u);
    EXPECT_EQ(times.DoingElsewhere(0), 0u);

    times.NoteDoingAnywhere(1200, true, 0); // into another program again, and back by Alt+Tab
    times.NoteDoingAnywhere(1300, false, 0);
    times.NoteDoingAnywhere(1310, false, 0);
    times.NoteKeysBrought(1400, 0);
    EXPECT_EQ(times.DoingTime(0), 1400u) << "the Alt let go";
    times.NoteKeysBrought(1350, 0);
    EXPECT_EQ(times.DoingTime(0), 1400u) << "an earlier end never takes the time back";
}

// A time kept longer than half the server's clock would compare as later than every fresh one: a
// program left open 25 days would stop moving the keys among its own windows. It is dropped.
TEST(DeskTimes, ATimeKeptLongerThanHalfTheClockIsDropped)
{
    FDeskTimes times;
    times.NoteDoingInProgram(0x10, true, 0);
    times.NoteDoingAnywhere(0x30, true, 0);
    const uint64_t later = 25 * kDayMs;
    const uint32_t fresh = static_cast<uint32_t>(0x30 + later);
    ASSERT_TRUE(DeskBefore(fresh, 0x30)) << "25 days on, the fresh time compares as the earlier";
    EXPECT_EQ(times.DoingTime(later), 0u);
    EXPECT_EQ(times.DoingElsewhere(later), 0u);
    times.NoteDoingInProgram(fresh, true, later);
    EXPECT_EQ(times.DoingTime(later), fresh);
    EXPECT_EQ(times.MoveTime(fresh + 5, later), fresh + 5);
    // Asked with a reading of the steady clock taken before the time was kept, it counts.
    EXPECT_EQ(times.DoingTime(later - 5), fresh);
    // Kept a day, a time still counts.
    FDeskTimes day;
    day.NoteDoingInProgram(0x20, true, 0);
    EXPECT_EQ(day.DoingTime(kDayMs), 0x20u);
}

} // namespace
