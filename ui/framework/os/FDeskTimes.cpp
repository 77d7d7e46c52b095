#include "FDeskTimes.h"

#include <algorithm>

namespace
{

// Half the server's clock, less an hour: a kept time goes well before it could compare wrongly.
constexpr uint64_t kKeptForMs = (uint64_t{1} << 31) - 3600 * 1000;
// The user's latest doings kept: enough to find the first since any recent moment.
constexpr size_t kMostDoings = 64;

} // namespace

uint32_t DeskLaterTime(uint32_t a, uint32_t b)
{
    if (a == 0 || b == 0)
        return a != 0 ? a : b;
    return static_cast<int32_t>(a - b) > 0 ? a : b;
}

bool DeskBefore(uint32_t a, uint32_t b)
{
    return a != 0 && b != 0 && static_cast<int32_t>(b - a) > 0;
}

namespace
{

// `time`, or just before `doing` where that is no later.
uint32_t Before(uint32_t time, uint32_t doing)
{
    if (doing == 0)
        return time;
    return time == 0 || !DeskBefore(time, doing) ? doing - 1 : time;
}

} // namespace

uint32_t FDeskTimes::Fresh(const Kept& kept, uint64_t steadyMs)
{
    return kept.time != 0 && steadyMs - kept.steadyMs < kKeptForMs ? kept.time : 0;
}

void FDeskTimes::NoteDoingInProgram(uint32_t time, bool press, uint64_t steadyMs)
{
    if (time == 0)
        return;
    NoteDoingAnywhere(time, press, steadyMs);
    m_inProgram = {DeskLaterTime(time, Fresh(m_inProgram, steadyMs)), steadyMs};
}

void FDeskTimes::NoteDoingAnywhere(uint32_t time, bool press, uint64_t steadyMs)
{
    if (time == 0)
        return;
    // In the server's order, mostly: the display library hands a press over again once a window
    // manager let it through, and the program reads its own doings too.
    const auto at = std::find_if(m_doings.begin(), m_doings.end(),
                                 [time](const Kept& other) { return !DeskBefore(other.time, time); });
    if (at != m_doings.end() && at->time == time) {
        at->press = at->press || press;
        return;
    }
    m_doings.insert(at, Kept{time, steadyMs, press});
    if (m_doings.size() > kMostDoings)
        m_doings.erase(m_doings.begin());
}

void FDeskTimes::NoteActivated(uint32_t time, uint64_t steadyMs)
{
    if (time != 0)
        m_activated = {time, steadyMs};
}

void FDeskTimes::NoteKeysSeen(uint32_t time, uint64_t steadyMs)
{
    if (time != 0)
        m_keysSeen = {DeskLaterTime(time, Fresh(m_keysSeen, steadyMs)), steadyMs};
}

uint32_t FDeskTimes::FirstAfter(uint32_t time, bool pressesOnly, uint64_t steadyMs) const
{
    for (const Kept& kept : m_doings)
        if (Fresh(kept, steadyMs) != 0 && (time == 0 || DeskBefore(time, kept.time)) &&
            (kept.press || !pressesOnly))
            return kept.time;
    return 0;
}

uint32_t FDeskTimes::FirstDoingAfter(uint32_t time, uint64_t steadyMs) const
{
    return FirstAfter(time, false, steadyMs);
}

uint32_t FDeskTimes::DoingElsewhere(uint64_t steadyMs) const
{
    // Before any doing in the program, every doing is elsewhere.
    return FirstDoingAfter(Fresh(m_inProgram, steadyMs), steadyMs);
}

bool FDeskTimes::DoneSince(uint32_t time, uint64_t steadyMs) const
{
    return FirstDoingAfter(time, steadyMs) != 0;
}

uint32_t FDeskTimes::DoingTime(EX11Keys keys, uint64_t steadyMs) const
{
    uint32_t time = Fresh(m_inProgram, steadyMs);
    // The manager's last choice counts only while the keys are the program's (it may have chosen
    // another program's window that went since), and where they were seen last only while no other
    // program has them: a later doing elsewhere is later still.
    if (keys == EX11Keys::kProgram)
        time = DeskLaterTime(time, Fresh(m_activated, steadyMs));
    if (keys != EX11Keys::kOther)
        time = DeskLaterTime(time, Fresh(m_keysSeen, steadyMs));
    return time == 0 ? 0 : Before(time, DoingElsewhere(steadyMs));
}

uint32_t FDeskTimes::MoveTime(uint32_t now, uint64_t steadyMs) const
{
    return Before(now, DoingElsewhere(steadyMs));
}

uint32_t FDeskTimes::KeepTime(uint32_t now, uint32_t since, uint64_t steadyMs) const
{
    return Before(now, FirstAfter(since, true, steadyMs));
}

uint32_t FDeskTimes::Activated(uint64_t steadyMs) const
{
    return Fresh(m_activated, steadyMs);
}

void FDeskTimes::Clear()
{
    *this = FDeskTimes();
}
