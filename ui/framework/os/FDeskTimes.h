#pragma once

// The times of the X server's clock the desk moves the keys by, and the user's doings they come
// from. The clock counts milliseconds and wraps every 49.7 days; two times compare by the half
// of it (X11LaterTime), so a time kept longer than half the clock would compare as later than
// every fresh one: each is kept with the local steady clock's reading and dropped before then.
// Every call takes that reading, in milliseconds.

#include <cstdint>
#include <vector>

#include "FX11Desk.h"

// The later of two times of the X server's clock, which wraps; 0 is no time.
uint32_t DeskLaterTime(uint32_t a, uint32_t b);
// Whether `a` comes before `b` on the wrapping clock; false where either is 0.
bool DeskBefore(uint32_t a, uint32_t b);

class FDeskTimes
{
public:
    // The user pressed (`press`) or typed in a window of the program, at `time`.
    void NoteDoingInProgram(uint32_t time, bool press, uint64_t steadyMs);
    // The user pressed or typed anywhere on the display, the program's windows included.
    void NoteDoingAnywhere(uint32_t time, bool press, uint64_t steadyMs);
    // The manager made a window active at `time`.
    void NoteActivated(uint32_t time, uint64_t steadyMs);
    // The keys were seen in a window of the program, or gone with one to nobody, at `time`, the
    // server's clock as the program read it once every doing of the user's before had reached it,
    // while the user was with the program: moved by a manager's, the display library's or the
    // server's own clock, which a move of the program's for the user's doing must outrank.
    void NoteKeysSeen(uint32_t time, uint64_t steadyMs);

    // The time of the doing the program acts on, `keys` being where the keys are: the user's
    // latest in the program; while the keys are the program's, the manager's activation of one of
    // its windows; while they are not another program's, the moment they were last seen among its
    // windows or gone with one; whichever came last, and never as late as a doing elsewhere
    // since; 0 for none. (A move of the program's own is no doing of the user's: a window stamped
    // with its time would look to a manager as if the user had been at it later than at the
    // manager's task bar.)
    uint32_t DoingTime(EX11Keys keys, uint64_t steadyMs) const;
    // The first doing anywhere since the user's latest in the program: the user may have gone to
    // another program, which a window manager has not told yet; 0 for none.
    uint32_t DoingElsewhere(uint64_t steadyMs) const;
    // Whether the user did anything anywhere after `time`, and the first thing they did.
    bool DoneSince(uint32_t time, uint64_t steadyMs) const;
    uint32_t FirstDoingAfter(uint32_t time, uint64_t steadyMs) const;
    // The time a move of the keys carries, `now` being the server's clock now: now, unless the
    // user did something since their latest doing in the program, which may be a doing elsewhere
    // that a window manager reads late: then just before it, so that the manager's move for it
    // still wins.
    uint32_t MoveTime(uint32_t now, uint64_t steadyMs) const;
    // The time keys kept where a manager put them, or given back there, carry, `since` being the
    // latest moment they are known to have been put there (the manager's choice, a press into
    // that window): now, or just before the first press anywhere after it, which a manager may
    // not have read yet. Keys typed in the window that has them move nobody's keys.
    uint32_t KeepTime(uint32_t now, uint32_t since, uint64_t steadyMs) const;
    // When the manager last chose an active window; 0 for none.
    uint32_t Activated(uint64_t steadyMs) const;

    // Everything forgotten: the display closed.
    void Clear();

private:
    struct Kept {
        uint32_t time = 0;
        uint64_t steadyMs = 0;
        bool press = false;
    };
    static uint32_t Fresh(const Kept& kept, uint64_t steadyMs);

    Kept m_inProgram;
    Kept m_activated;
    Kept m_keysSeen;
    uint32_t FirstAfter(uint32_t time, bool pressesOnly, uint64_t steadyMs) const;

    // The latest doings anywhere, earliest first.
    std::vector<Kept> m_doings;
};
