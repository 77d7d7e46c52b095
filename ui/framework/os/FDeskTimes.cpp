#include "FDeskTimes.h"

#include <algorithm>

namespace
{

// Half the server's clock, less an hour: a kept time goes well before it could compare wrongly.
constexpr uint64_t kKeptForMs = (uint64_t{1} << 31) - 3600 * 1000;
// The user's latest doings kept: enough to find the first since any recent moment.
constexpr size_t kMostDoings = 64;

// `time`, or just before `doing` where that is no later.
uint32_t Before(uint32_t time, uint32_t doing)
{
    if (doing == 0)
        return time;
    return time == 0 || !DeskBefore(time, doing) ? doing - 1 : time;
}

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

uint32_t FDeskTimes::Fresh(const Kept& kept, uint64_t steadyMs)
{
    // A reading taken before the time was kept (the caller read the clock, then events) is no
    // age at all.
    return kept.time != 0 && (steadyMs < kept.steadyMs || steadyMs - kept.steadyMs < kKeptForMs) ? kept.time
                                                                                                 : 0;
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
        m_activated = {DeskLaterTime(time, Fresh(m_activated, steadyMs)), steadyMs};
}

void FDeskTimes::NoteKeysBrought(uint32_t switchEnd, uint64_t steadyMs)
{
    uint32_t latest = 0;
    for (const Kept& kept : m_doings)
        latest = DeskLaterTime(latest, Fresh(kept, steadyMs));
    latest = DeskLaterTime(latest, switchEnd);
    if (latest != 0)
        m_inProgram = {DeskLaterTime(latest, Fresh(m_inProgram, steadyMs)), steadyMs};
}

uint32_t FDeskTimes::FirstAfter(uint32_t time, uint64_t steadyMs) const
{
    for (const Kept& kept : m_doings)
        if (Fresh(kept, steadyMs) != 0 && (time == 0 || DeskBefore(time, kept.time)))
            return kept.time;
    return 0;
}

uint32_t FDeskTimes::DoingElsewhere(uint64_t steadyMs) const
{
    // Before any doing in the program, every doing is elsewhere.
    return FirstAfter(Fresh(m_inProgram, steadyMs), steadyMs);
}

bool FDeskTimes::DoneSince(uint32_t time, uint64_t steadyMs) const
{
    return FirstAfter(time, steadyMs) != 0;
}

uint32_t FDeskTimes::DoingTime(uint64_t steadyMs) const
{
    const uint32_t time = Fresh(m_inProgram, steadyMs);
    if (time == 0)
        return 0;
    // Managers that move the keys as of their own clock (a fallback as a window goes) would
    // otherwise refuse the program's request for the user's doing, and the server its move.
    return Before(DeskLaterTime(time, Fresh(m_activated, steadyMs)), DoingElsewhere(steadyMs));
}

uint32_t FDeskTimes::MoveTime(uint32_t now, uint64_t steadyMs) const
{
    return Before(now, DoingElsewhere(steadyMs));
}

void FDeskTimes::Clear()
{
    *this = FDeskTimes();
}
