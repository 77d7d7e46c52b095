#pragma once

// When one window of the message loop ticks next. A window ticks when its portable side asks
// for it (an animation, a caret, a timeout, work done in slices: FIOsUiWindowOwner::
// GetNextTickMs) and once after anything happened (an event, a wake, work delivered), never
// sooner than one timer period after its last tick. With nothing asked and nothing happening
// it does not tick at all, and the loop sleeps.

#include <cstdint>

inline constexpr uint64_t kOsTimerMs = 10;
// No tick is planned.
inline constexpr uint64_t kOsNever = UINT64_MAX;

class FOsTickClock
{
public:
    explicit FOsTickClock(uint64_t now = 0) : m_last(now) {}

    // Something happened that may change what the window shows or has to do: it ticks once
    // more, on the timer's next beat, or at once when work finished elsewhere woke the loop.
    void Owe(bool woken)
    {
        m_bOwed = true;
        m_bWoken = m_bWoken || woken;
    }
    // When the window ticks next, given how long after its last tick its owner asks for one
    // (kOsNoTickDue: not at all).
    uint64_t Due(int askedMs) const;
    // A period or more since the last tick: a window ticks before what happened is handed to
    // it, so that time spent asleep is not counted as time since what happened, as the
    // timer's steady beat never counted more than one period of it.
    bool IsBehind(uint64_t now) const { return now >= m_last + kOsTimerMs; }
    // The tick is taken now: the seconds since the last one.
    double Take(uint64_t now);

private:
    uint64_t m_last;
    // A window is made with one tick owed.
    bool m_bOwed = true;
    bool m_bWoken = false;
};
