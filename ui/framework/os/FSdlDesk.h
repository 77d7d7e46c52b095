#pragma once

// What is in front and where the keys go, with a window manager and without one. The keys move
// in one place only, priSendKeys.
//
// Without a manager the program does the manager's work: it raises windows, keeps palettes over
// the window they serve, gives the keys to the window clicked and back to the window below when
// one goes, and hands back at once the keys the display library gives each window it maps.
//
// With a manager the program asks, as other programs do, and the manager decides. A window the
// user opens carries the time of the user's doing that opened it and is asked to be activated
// as of that time; a dialog is transient for its window and says it is a dialog, modal while it
// waits for an answer; a palette says it takes no keys. A window that comes by itself while
// another program has the keys, or while the user may have gone to one (they did something since
// their latest doing in the program, which no manager has told yet), comes without them and asks
// for attention; once on the screen it takes the keys the user gives it (a task bar, a pager,
// Alt+Tab, a click), and is brought to the workspace the user is on once they come back. Keys a
// manager gives such a window at once as it comes, by a rule of its own, go back where they were.
// After the user pressed in another program, no window of the program keeps the keys until the
// user comes back to it: keys a manager (or the display library) gives one by a rule of its own as
// a window of the program comes or goes go back to that program at once, and keys typed into the
// window meanwhile were meant for it; a window that comes then comes without the keys and asks
// for attention, as every window does that comes without them. The program moves the keys itself
// only from one of its windows to another while one of them holds them, only to a window on the
// screen, and as of the user's doing in the program that it follows (or the moment the keys were
// seen moved among its windows by another's clock while the user was with it), never later than a
// doing elsewhere: the server refuses the move after a later click elsewhere, whoever reads that
// click first. Never when another program or nobody holds them. Keys passed on from a window that
// goes to one not yet on the screen follow it there once it is, unless the user did something
// meanwhile. A press on a window that waits for an answer brings the answer's window the keys.
//
// The desk never waits for the window system: what must follow a window's coming to the screen
// follows its events. It hears the window system's events through one entry, a watch of the
// display library's events, and keeps its own times of the user's doings (FDeskTimes). No error
// of the X server ends the program (FX11Desk).

#include <cstdint>
#include <utility>
#include <vector>

#include "FDeskTimes.h"
#include "FX11Desk.h"

struct SDL_Window;
union SDL_Event;

// What the desk knows of a window of the program.
class FSdlDeskWindow
{
public:
    virtual SDL_Window* DeskSdlWindow() const = 0;
    // The window it belongs to (a palette's, the one it serves).
    virtual FSdlDeskWindow* DeskOwner() const = 0;
    // The window that had the keys when this one was shown.
    virtual FSdlDeskWindow* DeskShownOver() const = 0;
    // A tool window stays over the window it belongs to.
    virtual bool DeskIsToolWindow() const = 0;
    // A palette, a tool window that never takes the keys: they stay with the window it serves.
    virtual bool DeskIsPalette() const = 0;
    // False under a modal window.
    virtual bool DeskIsEnabled() const = 0;
    // A modal window: the windows under it wait for its answer.
    virtual bool DeskWaitsForAnswer() const = 0;

protected:
    ~FSdlDeskWindow() = default;
};

// How a window comes to the screen.
enum class EDeskArrival {
    kPalette, // beside the window it serves, which keeps the keys
    kInFront, // the user opened it: in front, with the keys
    kQuietly, // it came by itself while the user works elsewhere: asks for attention
};

class FSdlDesk
{
public:
    // The display opened: the desk hears its events from now on. It closed: all is forgotten.
    void Listen();
    void Closed();
    // The one entry of the window system's events, as the display library reads them.
    void Hear(const SDL_Event& event);
    // Once a pass of a loop, after its events: what the window system told is acted on.
    void ActOnNews();

    void Add(FSdlDeskWindow* window);
    void Remove(FSdlDeskWindow* window);

    // Whether a window manager runs now: read afresh once the root names another, or the one it
    // named went.
    bool ManagerRuns() const;

    // Before the window is first mapped.
    void Prepare(FSdlDeskWindow* window);
    // How `window`, about to be mapped, comes; then what the desk does before and after the
    // map.
    EDeskArrival ArrivalOf(FSdlDeskWindow* window);
    void BeforeMap(FSdlDeskWindow* window, EDeskArrival arrival);
    void AfterMap(FSdlDeskWindow* window, EDeskArrival arrival);
    // The window system shows the window (again), or shows more of it (`exposed`, its content is
    // wanted): mapped by a manager that framed it, or that moved it to this workspace.
    void Viewable(FSdlDeskWindow* window, bool exposed);

    // The user opened the window or came back to it: in front, with the keys.
    void BringForward(FSdlDeskWindow* window);
    // The window, no palette, leaves the screen; asked before it is unmapped, made ready for just
    // before, done after.
    FSdlDeskWindow* WayBack(FSdlDeskWindow* window) const;
    void Going(FSdlDeskWindow* window, FSdlDeskWindow* back, bool hadKeys);
    void Gone(FSdlDeskWindow* window, FSdlDeskWindow* back, bool hadKeys);
    // A palette leaves the screen; whether it had the keys is asked before.
    bool HasKeys(FSdlDeskWindow* window) const;
    void PaletteGone(FSdlDeskWindow* palette, bool hadKeys);
    // A press in the window.
    void Pressed(FSdlDeskWindow* window);
    // The window got the keys from the display: false when it handed them on, or back.
    bool KeysCame(FSdlDeskWindow* window);
    // The window lost the keys; a manager may have given them to the frame of a palette.
    void KeysWent(FSdlDeskWindow* window);
    // Whether keys that reach the window are the user's for it: not while it came by itself and
    // the user has not come to it, nor while keys a manager gave it after the user went to another
    // program go back there: keys a manager gave it on its own are typed elsewhere.
    bool TakesKeys(const FSdlDeskWindow* window) const;

    // The window the program last gave the keys to or saw them in, on screen.
    FSdlDeskWindow* Active() const;
    // The window on screen that has the keys (a tool window stands for its owner when asked),
    // else the one the program last made active.
    FSdlDeskWindow* Focused(bool toolForOwner) const;
    // The window a palette serves, when on screen.
    FSdlDeskWindow* Served(const FSdlDeskWindow* palette) const;
    // The program's window behind an X window; null for none.
    SDL_Window* FindByX(unsigned long xWindow) const;

    // A second start handed something over: what it shows, now or once found, is the user's own
    // doing, though another program has the keys.
    void NoteUserAsked();

    // A box the program's own loop shows (a message box), no window of the desk. Before it is
    // mapped; then, until it has the keys, whether it took them: only from a window of the
    // program (or from nobody, where no manager runs), never from another program. Once it is
    // answered, the keys it took go back to `owner`.
    void BeforeBox(SDL_Window* box);
    bool GiveBoxKeys(SDL_Window* box);
    void AfterBox(SDL_Window* owner, bool tookKeys);

private:
    // Why the keys move.
    enum class EKeysCause {
        kUserPress, // the user pressed in the window
        kOpened,    // the user opened the window or came back to it
        kVacant,    // the window that had them went, or the user came to the workspace where a
                    // window waits for an answer: asked for unless another program has them
        kHandOn,    // they came to a window of the program that passes them on
        kGoing,     // the window that holds them goes, and this one goes on in its place
    };
    // A window that came by itself and asks for attention until the user comes to it.
    struct FAsking {
        FSdlDeskWindow* window = nullptr;
        // Who had the keys as it came, as of when, whether that was the program, and when the
        // manager had mapped it.
        unsigned long keysHolder = 0;
        uint32_t heldAt = 0;
        bool keysWereOurs = false;
        uint32_t mappedAt = 0;
        // It takes the keys the user gives it: it is on the screen.
        bool acceptsKeys = false;
        // Keys came to it since it came.
        bool keysCame = false;
    };

    bool priOnScreen(const FSdlDeskWindow* window) const;
    bool priMapped(const FSdlDeskWindow* window) const;
    bool priLive(const FSdlDeskWindow* window) const;
    SDL_Window* priAny() const;
    EX11Keys priKeysAt() const;
    void priBringForward(FSdlDeskWindow* window, EKeysCause cause);
    bool priHandOn(FSdlDeskWindow* window);
    void priSendKeys(FSdlDeskWindow* window, EKeysCause cause);
    bool priCarryOutHandOn();
    bool priUsersKeys(FSdlDeskWindow* window, uint32_t now);
    bool priGiveBackArrivalKeys(FSdlDeskWindow* window);
    bool priTakeBackKeys(FSdlDeskWindow* window);
    void priKeysToPressed();
    void priAskLate(FSdlDeskWindow* window, uint32_t now);
    FSdlDeskWindow* priByX(unsigned long xWindow) const;
    bool priKeysBack(SDL_Window* any, unsigned long holder, uint32_t heldAt, bool wereOurs, uint32_t now);
    void priRaise(FSdlDeskWindow* window) const;
    void priRaisePalettes(FSdlDeskWindow* window) const;
    FSdlDeskWindow* priModalOver(FSdlDeskWindow* window) const;
    void priBringModal(FSdlDeskWindow* window, FSdlDeskWindow* modal);
    void priRaiseShownOverAbove(FSdlDeskWindow* window, FSdlDeskWindow* modal) const;
    FSdlDeskWindow* priKeysBeforePalette(FSdlDeskWindow* palette) const;
    void priKeysBackFromPalette();
    void priBackToWorkspace();
    std::vector<SDL_Window*> priSdlWindows() const;
    uint32_t priNow();
    uint32_t priDoingTime();
    void priNoteKeysSeen();
    bool priAskedLately();
    FAsking* priAsking(const FSdlDeskWindow* window);
    void priForgetArrival(const FSdlDeskWindow* window);

    void priStopAsking(FSdlDeskWindow* window);
    bool priBelongAgain(FSdlDeskWindow* window);

    std::vector<FSdlDeskWindow*> m_windows; // creation order
    // The windows the program mapped and has not hidden since, in the order they came, wherever
    // a manager put them (minimised, on another workspace).
    std::vector<FSdlDeskWindow*> m_shown;
    std::vector<FAsking> m_asking;
    // Windows that came in front lately, when (the steady clock), and whether they were exposed
    // since: one that has had no keys when the user turns out to have gone elsewhere came without.
    struct FArrival {
        FSdlDeskWindow* window = nullptr;
        uint64_t atMs = 0;
        bool exposed = false;
    };
    std::vector<FArrival> m_arrivals;
    // When a window of the program last came or went (the steady clock): a manager acts on that
    // by rules of its own for a while, a busy one late.
    uint64_t m_iOwnChangeMs = 0;
    // The X window a task bar or pager last asked for, for the user, until keys came to it or the
    // user pressed elsewhere.
    unsigned long m_iUserCameTo = 0;
    // The window keys a manager gave after the user went to another program went back from: keys
    // typed into it meanwhile were meant for that program.
    FSdlDeskWindow* m_pKeysBackFrom = nullptr;
    // Windows that came by themselves without the window they belong to, and that one's X
    // window, until the user comes back to the program.
    std::vector<std::pair<FSdlDeskWindow*, unsigned long>> m_unowned;
    FSdlDeskWindow* m_pActive = nullptr;
    // A window of the program has had the keys: before that, whatever comes is the start the
    // user asked for.
    bool m_bHadKeys = false;
    // When a second start last handed something over, by the display's clock; 0 for none since
    // the user came to the program.
    uint32_t m_iAskedAt = 0;
    // Who had the keys before a window that comes by itself was mapped, as of when.
    unsigned long m_iKeysHolder = 0;
    uint32_t m_iKeysHeldAt = 0;
    bool m_bKeysWereOurs = false;
    // The window of another program the user last pressed in, and when: the keys go there once
    // whoever moves them has read the press.
    unsigned long m_iPressedClient = 0;
    uint32_t m_iPressedAt = 0;
    // The X window the program last gave the keys to itself.
    unsigned long m_iLastGiven = 0;
    // Where a palette's keys go back to once it is mapped.
    FSdlDeskWindow* m_pKeysForPalette = nullptr;
    // Keys passed on to a window not yet on the screen go there once it is, unless the user did
    // something since `m_iHandOnAt`.
    FSdlDeskWindow* m_pKeysWhenViewable = nullptr;
    uint32_t m_iHandOnAt = 0;
    EKeysCause m_eHandOnCause = EKeysCause::kGoing;

    FDeskTimes m_times;
    // What the window system told that waits for the next pass.
    bool m_bActiveNews = false;
    bool m_bKeysNews = false;
    bool m_bPressNews = false;
    bool m_bWorkspaceNews = false;
    // The manager, as last read, and the check window it names, whose going is heard.
    mutable bool m_bManagerKnown = false;
    mutable bool m_bManager = false;
    mutable unsigned long m_iCheckWindow = 0;
    // The display's root is heard.
    bool m_bListening = false;
    // The manager was seen to give keys to a window that says it takes none.
    bool m_bManagerDisregardsHints = false;
};

FSdlDesk& SdlDesk();
