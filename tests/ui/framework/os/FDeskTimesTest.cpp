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
    EXPECT_EQ(times.DoingTime(EX11Keys::kOther, 0), 1000u);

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

// The manager's choice of an active window counts as the program's time only while the keys
// are the program's, and never outranks a doing elsewhere since the user's latest in the program.
TEST(DeskTimes, TheManagersChoiceCountsWhileTheKeysAreTheProgramsOwn)
{
    FDeskTimes times;
    times.NoteDoingInProgram(1000, true, 0);
    times.NoteActivated(1200, 0);
    EXPECT_EQ(times.DoingTime(EX11Keys::kProgram, 0), 1200u);
    EXPECT_EQ(times.DoingTime(EX11Keys::kOther, 0), 1000u);
    times.NoteDoingAnywhere(1150, true, 0);
    EXPECT_EQ(times.DoingTime(EX11Keys::kProgram, 0), 1149u);
}

// Keys confirmed where they were put carry now, unless the user pressed somewhere since: that
// press may yet move them. Keys typed move nobody's keys.
TEST(DeskTimes, KeysKeptWhereTheyWerePutYieldOnlyToALaterPress)
{
    FDeskTimes times;
    times.NoteDoingInProgram(1000, true, 0);
    times.NoteDoingAnywhere(1100, true, 0); // the click into another program
    times.NoteActivated(1110, 0);           // which the manager read
    EXPECT_EQ(times.Activated(0), 1110u);
    times.NoteDoingAnywhere(1200, false, 0); // typing there
    EXPECT_EQ(times.KeepTime(1300, 1110, 0), 1300u);
    times.NoteDoingAnywhere(1260, true, 0); // a click the manager may not have read
    EXPECT_EQ(times.KeepTime(1300, 1110, 0), 1259u);
}

// A time kept longer than half the server's clock would compare as later than every fresh one: a
// program left open 25 days would stop moving the keys among its own windows. It is dropped.
TEST(DeskTimes, ATimeKeptLongerThanHalfTheClockIsDropped)
{
    FDeskTimes times;
    times.NoteDoingInProgram(0x10, true, 0);
    times.NoteActivated(0x30, 0);
    const uint64_t later = 25 * kDayMs;
    const uint32_t fresh = static_cast<uint32_t>(0x30 + later);
    ASSERT_TRUE(DeskBefore(fresh, 0x30)) << "25 days on, the fresh time compares as the earlier";
    EXPECT_EQ(times.DoingTime(EX11Keys::kProgram, later), 0u);
    times.NoteDoingInProgram(fresh, true, later);
    EXPECT_EQ(times.DoingTime(EX11Keys::kProgram, later), fresh);
    EXPECT_EQ(times.MoveTime(fresh + 5, later), fresh + 5);
    // Kept a day, a time still counts.
    FDeskTimes day;
    day.NoteDoingInProgram(0x20, true, 0);
    EXPECT_EQ(day.DoingTime(EX11Keys::kOther, kDayMs), 0x20u);
}

} // namespace
