#pragma once

// Whether keys that came to a window of the program are the user's. They are, whoever brought
// them (a click on the window or its frame, Alt+Tab, a task bar or pager, a window switcher, a
// script, the pointer where focus follows the mouse, the manager's fallback as another program's
// window goes), with one exception: the user's latest press went to another program's window, and
// the keys are the answer of the window manager (or of the display library, where none runs) to a
// change of the program's own still unanswered, with nothing of the user's since the change.
// Those keys go back to the window pressed, once for the press, window and cause (a fallback as
// another window went is a cause of its own).
//
// A change of the program's own: a window came in front (a manager may give it, or a window it
// belongs with or was shown over, the keys), a window the program asked the keys or attention for
// (the same; the program's own move of the keys to it answers nothing),
// a window went (a manager falls back once on a window of the program that stood before it: some
// take the window they gave an urgent one's place for focused, keys or none), or a window came by
// itself, saying it takes no keys until it is on the screen (keys given it while it says so are a
// manager's rule; given it after, the user's: no manager that honours what it says gives it any
// on its own). The change may come before the press, where a manager takes its time over the
// window and answers after the press; it stays unanswered until keys came that it explains (a
// fallback: came to any window), the window came again or went, the user did something since it,
// or pressed elsewhere twice since (the manager has answered it by the second).
//
// Nothing of the user's: no press in the program or on its frames, no key typed in it, no key
// that switches windows, no other workspace, and no move of the pointer by the user since the
// change and the press, where it now stands over the program (a window that comes under a still
// pointer is no move, nor the manager's own move of the pointer onto a window it gives the keys).
// A press elsewhere starts the exception anew; a key typed elsewhere brings no keys.
//
// A manager may answer with several moves (fluxbox gives a window it activates, the window it
// belongs with, and that one again): keys that come again to a window an answered change concerns
// are still its answer, with nothing of the user's since, until the manager acts on the latest
// press elsewhere (the window pressed gets the keys); after that too where the change was carried
// out after the press, or only in part before it (the manager answers it after the press).
//
// Events are told in the order the X server sent them, each with the number of the program's
// latest request the server had carried out when it happened; a change with the number of its
// first request: so keys answer a change, and the user's doings come after it, by the server's
// order, however late the program reads them.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

enum class EDeskChange {
    kCame,        // a window came in front, taking keys
    kCameQuietly, // a window came by itself, saying it takes none until it is on the screen
    kWent,        // a window went
    kAsked,       // the program asked for the window, raised it, or gave it the keys
};

// What becomes of keys that came.
struct FDeskVerdict {
    // The user's; else the manager's answer to a change of the program's: they go back, or stay
    // where there is nothing of the user's to go back to (no press elsewhere, or gone back once).
    bool users = true;
    bool back = false;
    // The window of another program they go back to, and the time of the user's press there
    // (0 where they go back to the window that had them as one came by itself).
    unsigned long to = 0;
    uint32_t pressTime = 0;
    // The change the manager answered, and the window that went where it fell back.
    EDeskChange cause = EDeskChange::kCame;
    const void* went = nullptr;
};

class FDeskJudge
{
public:
    // The user pressed in another program's window, `client` (0 for none that could take keys),
    // the event numbered `serial`. What the program changed before the press before it a manager has
    // answered by then.
    void PressedElsewhere(unsigned long client, uint32_t time, unsigned long serial);
    // The user did something that brings the keys to the program, or may, the event numbered
    // `serial`: whatever a manager does next is for it. A change the program made after it is
    // still to be answered.
    void UserCame(unsigned long serial);
    // The program's change to `window`; `holder` is the window of another program that had the
    // keys as one came by itself (0 for none); `with`, the windows of the program it belongs with or
    // was shown over, which a manager may give the keys instead.
    void Changed(const void* window, EDeskChange change, unsigned long serial, unsigned long holder = 0,
                 const std::vector<const void*>& with = {});
    // A window that came by itself takes keys from the request numbered `serial` on.
    void Accepts(const void* window, unsigned long serial);
    // The window of the user's latest press elsewhere had the keys by the event numbered `serial`
    // (or by the request numbered so, where it had them as the program began to hear it): the
    // manager acted on the press, and what it answered before is done with.
    void PressReached(unsigned long serial);
    // The user moved the pointer (the manager's own moves of it not told).
    void PointerMoved();
    // Whether the user's next move of the pointer is worth telling: a press elsewhere stands, and a
    // change it or the change has not seen a move since.
    bool Watching() const;
    // Keys came to `window`, the event numbered `serial`; whether the pointer stands over a window of
    // the program (or a frame around one) now.
    FDeskVerdict KeysCame(const void* window, unsigned long serial, bool pointerOverProgram);
    // The program moved the keys to `window` itself by request `serial`: the keys that come by it
    // are its own doing, which answers nothing it asked of a manager.
    void GaveItself(const void* window, unsigned long serial) { m_own = {window, serial}; }
    // The keys went back from `window`, where the manager fell back as `went` went (null for any
    // other answer): not again for the same press and cause, nor for the same arrival.
    void HandedBack(const void* window, const void* went);
    // Whether keys went back from `window` for the user's latest press elsewhere, while it stands.
    bool WentBack(const void* window) const
    {
        return std::any_of(m_press.handedBack.begin(), m_press.handedBack.end(),
                           [window](const auto& given) { return given.first == window; });
    }
    // Whether a manager may still give `window` keys for its coming or asking.
    bool Awaited(const void* window) const;
    // The user's latest press elsewhere, while it stands: the window, 0 for none.
    unsigned long PressClient() const { return m_press.client; }
    void Forget(const void* window);
    void Clear();

private:
    struct Change {
        const void* window = nullptr;
        EDeskChange kind = EDeskChange::kCame;
        unsigned long serial = 0;
        unsigned long holder = 0;
        // From which request on a window that came by itself takes keys; 0 until it does.
        unsigned long accepted = 0;
        bool answered = false;
        // Answered by keys that came: the manager may move them on among the windows it concerns,
        // till the event numbered `movedTill` (0 while it may still).
        bool moving = false;
        unsigned long movedTill = 0;
        // From which request on the window's next change stands for it; 0 while none came.
        unsigned long replaced = 0;
        std::vector<const void*> with;
        // The user moved the pointer since.
        bool moved = false;
    };
    struct Press {
        unsigned long client = 0;
        uint32_t time = 0;
        unsigned long serial = 0;
        // From which event on its window had the keys; 0 while it has not.
        unsigned long reached = 0;
        // The windows keys went back from, each with the window whose going they answered.
        std::vector<std::pair<const void*, const void*>> handedBack;
        // The user moved the pointer since.
        bool moved = false;
    };
    // Whether keys that came by the event numbered `serial` may still answer it.
    bool Open(const Change& change, unsigned long serial) const;
    bool Explains(const Change& change, const void* window, unsigned long serial) const;
    bool CameAfter(const void* window, unsigned long serial) const;

    Press m_press;
    // The latest changes, oldest first.
    std::vector<Change> m_changes;
    std::pair<const void*, unsigned long> m_own{nullptr, 0};
};
