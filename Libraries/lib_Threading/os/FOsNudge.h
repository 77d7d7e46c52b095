#pragma once

// A descriptor that a thread asleep in poll() is woken through from another thread: a watch's
// way of taking a new list, or of ending.
class FOsNudge
{
public:
    FOsNudge();
    ~FOsNudge();
    FOsNudge(const FOsNudge&) = delete;
    FOsNudge& operator=(const FOsNudge&) = delete;

    // Negative when the system gave none.
    int Descriptor() const { return m_iFd; }
    // Any thread: the descriptor becomes readable until drained.
    void Nudge() const;
    // The polling thread, once woken by it.
    void Drain() const;

private:
    int m_iFd;
};
