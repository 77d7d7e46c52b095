#pragma once

// The times of the X server's clock the desk moves the keys by, and the user's doings they come
// from. The clock counts milliseconds and wraps every 49.7 days; two times compare by the half
// of it (DeskBefore), so a time kept longer than half the clock would compare as later than
// every fresh one: each is kept with the local steady clock's reading and dropped before then.
// Every call takes that reading, in milliseconds.

#include <cstdint>
#include <vector>

// The later of two times of the X server's clock, which wraps; 0 is no time.
uint32_t DeskLaterTime(uint32_t a, uint32_t b);
// Whether `a` comes before `b` on the wrapping clock; false where either is 0.
bool DeskBefore(uint32_t a, uint32_t b);

class FDeskTimes
{
public:
    // The user pressed (`press`) or typed in a window of the program, at `time`: a doing of the
    // program's own.
    void NoteDoingInProgram(uint32_t time, bool press, uint64_t steadyMs);
    // The user pressed or typed anywhere on the display, the program's windows included.
    void NoteDoingAnywhere(uint32_t time, bool press, uint64_t steadyMs);
    // The manager made a window active at `time`, by its own clock: a move of the program's for the
    // user's doing must outrank it.
    void NoteActivated(uint32_t time, uint64_t steadyMs);
    // The user brought the keys to the program (a keyboard switch, a task bar, a manager's
    // fallback as another program's window went): their latest doing anywhere, or the end of a
    // keyboard switch, `switchEnd`, where that came later, is the program's own.
    void NoteKeysBrought(uint32_t switchEnd, uint64_t steadyMs);

    // The time a move of the keys for the user's latest doing of the program's own carries: that
    // doing, or the manager's latest activation since where that came later, and in any case
    // before every doing elsewhere since; 0 for none.
    uint32_t DoingTime(uint64_t steadyMs) const;
    // The first doing anywhere since the user's latest in the program: the user may have gone to
    // another program, which a window manager has not told yet; 0 for none.
    uint32_t DoingElsewhere(uint64_t steadyMs) const;
    // Whether the user did anything anywhere after `time`.
    bool DoneSince(uint32_t time, uint64_t steadyMs) const;
    // The manager's latest activation of a window; 0 for none.
    uint32_t Activated(uint64_t steadyMs) const { return Fresh(m_activated, steadyMs); }
    // `now`, the server's clock, or just before the first doing elsewhere where that came no
    // later.
    uint32_t MoveTime(uint32_t now, uint64_t steadyMs) const;

    // Everything forgotten: the display closed.
    void Clear();

private:
    struct Kept {
        uint32_t time = 0;
        uint64_t steadyMs = 0;
        bool press = false;
    };
    static uint32_t Fresh(const Kept& kept, uint64_t steadyMs);
    uint32_t FirstAfter(uint32_t time, uint64_t steadyMs) const;

    Kept m_inProgram;
    Kept m_activated;
    // The latest doings anywhere, earliest first.
    std::vector<Kept> m_doings;
};
