/*
 * Plans a window's next tick from its last one, as the earlier of an owed tick and an asked one;
 * taking a tick settles the debt.
 */
#include "FOsTickClock.h"

#include <algorithm>

#include "FIOsUiWindow.h"

namespace
{

// A woken window still lets this much pass since its last tick.
constexpr uint64_t kWokenGapMs = 1;

} // namespace

uint64_t FOsTickClock::Due(int askedMs) const
{
    uint64_t due = kOsNever;
    if (m_bOwed)
        due = m_last + (m_bWoken ? kWokenGapMs : kOsTimerMs);
    // With the last tick at 100, asking for 5 gives 110 and asking for 50 gives 150.
    if (askedMs != kOsNoTickDue)
        due = std::min(due,
                       m_last + std::max<uint64_t>(static_cast<uint64_t>(std::max(askedMs, 0)), kOsTimerMs));
    return due;
}

double FOsTickClock::Take(uint64_t now)
{
    // An earlier `now` yields zero, as the unsigned difference would wrap.
    const double seconds = now > m_last ? static_cast<double>(now - m_last) * 0.001 : 0.0;
    m_last = std::max(m_last, now);
    m_bOwed = false;
    m_bWoken = false;
    return seconds;
}
