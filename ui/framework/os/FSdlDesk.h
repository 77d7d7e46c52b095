#pragma once

// What is in front and where the keys go, with a window manager and without one.
//
// Without a manager the program does the manager's work: it raises windows, keeps palettes over
// the window they serve, gives the keys to the window clicked (its own, or another program's: as of
// now, every doing of the user's up to now read) and back to the window below when one goes. The
// display library gives a window it maps the keys whenever it sees no manager (twm speaks to no
// program, so it sees none there either): where the user works elsewhere they go back before
// anything else is read.
//
// With a manager the program asks and the manager decides. A window the user opens carries the
// time of the user's doing that opened it and is asked for as of that time; a dialog is
// transient for its window, modal while it waits; a palette says it takes no keys. A window that
// comes by itself while the user works in another program, or just did something elsewhere,
// comes without the keys (it says it takes none until it is on the screen), asks for attention
// and takes them once the user gives them to it.
//
// The keys that reach a window of the program are the user's and act there, whoever brought them
// (a click on it or its frame, Alt+Tab, a task bar or pager, a switcher or a script asking for it,
// the pointer where focus follows the mouse, the manager's fallback as another program's window
// goes), unless they are the answer, by the manager or the display library, to a change of the
// program's own not yet answered when the user pressed in another program's window, with
// nothing of the user's since (FDeskJudge says which). Those go back, once for the press and
// window: through the manager, asked to activate the window pressed as of the press (or of its
// activation it undoes, where that came later); without one directly. Whatever the manager does
// then is its own choice. A key typed meanwhile acts where it lands.
//
// The program moves the keys itself only from one of its windows to another while one of them
// holds them (a window that goes hands them to the one the user goes on in before it goes), and
// asks for a window only for the user's doing in the program: as of that doing, or of the
// manager's latest activation since where that came later, and before every doing elsewhere it
// has heard of. When a manager gives the keys of a window the user answered to another program
// instead, the window it served is asked for once more.
//
// The desk never waits for the window system: what must follow a window's coming to the screen
// follows its events. It hears the window system's events through one entry, a watch of the
// display library's events, and keeps its own times of the user's doings (FDeskTimes). No error
// of the X server ends the program (FX11Desk).

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "FDeskJudge.h"
#include "FDeskTimes.h"
#include "FX11Desk.h"

struct SDL_Window;
union SDL_Event;
struct SDL_KeyboardEvent;
struct SDL_MouseButtonEvent;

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
    // A key press the library queued; as a window takes it, Shift, Ctrl and Alt as the server saw
    // them when the key went down. The library's own count follows the keyboard as it is when it
    // reads, and a busy program reads late: a Shift let go meanwhile made Ctrl+Shift+A a Ctrl+A.
    // A press that follows the server's release of its key is queued as a new press.
    void KeyQueued(SDL_KeyboardEvent& key);
    uint16_t ModifiersOf(const SDL_KeyboardEvent& key);
    // The same for a press of a button: false where the server told none, and the window's count
    // stands. What the library made up from a keymap it read late is not what the hand held.
    void PressQueued(const SDL_MouseButtonEvent& press);
    bool ModifiersOf(const SDL_MouseButtonEvent& press, uint16_t& mod);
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
    // The window, no palette, leaves the screen: the window the keys go back to, asked before it
    // is unmapped; what is done just before, and after.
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
    // answered, the keys it took go back to `owner`. Whether the box is raised once mapped.
    bool BeforeBox(SDL_Window* box);
    bool GiveBoxKeys(SDL_Window* box);
    void AfterBox(SDL_Window* owner, bool tookKeys);

private:
    // Why the keys move.
    enum class EKeysCause {
        kUserPress, // the user pressed in the window
        kOpened,    // the user opened the window or came back to it
        kVacant,    // the window that had them went, or the user came to the workspace where a
                    // window waits for an answer
        kHandOn,    // they came to a window of the program that passes them on
        kGoing,     // the window that holds them goes, and this one goes on in its place
    };
    // A window that came by itself and asks for attention until the user comes to it.
    struct FAsking {
        FSdlDeskWindow* window = nullptr;
        // The request that let it take keys, once it is on the screen; 0 until then.
        unsigned long acceptedAt = 0;
        // The request the manager answers once it is done taking it on; 0 until asked.
        unsigned long roundTrip = 0;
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
    void priJudgeKeys(FSdlDeskWindow* window, unsigned long serial);
    void priHearPressed(unsigned long client);
    void priUserCame(unsigned long serial);
    void priChanged(FSdlDeskWindow* window, EDeskChange change, unsigned long holder = 0);
    bool priPointerOverProgram() const;
    void priWatchPointer();
    void priKeysToPressed();
    void priGiveBack();
    void priKeysBack(SDL_Window* any, unsigned long holder, uint32_t pressTime);
    void priAskLate(FSdlDeskWindow* window);
    void priAccept(FAsking& asking);
    void priAskingMadeActive();
    FSdlDeskWindow* priByX(unsigned long xWindow) const;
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
    uint32_t priMoveTime();
    bool priAskedLately();
    FAsking* priAsking(const FSdlDeskWindow* window);
    void priStopAsking(FSdlDeskWindow* window);
    bool priBelongAgain(FSdlDeskWindow* window);

    std::vector<FSdlDeskWindow*> m_windows; // creation order
    // The windows the program mapped and has not hidden since, in the order they came, wherever
    // a manager put them (minimised, on another workspace).
    std::vector<FSdlDeskWindow*> m_shown;
    std::vector<FAsking> m_asking;
    // Windows that came in front and were not exposed since: one that has had no keys when the
    // user turns out to have gone elsewhere came without.
    std::vector<FSdlDeskWindow*> m_arrivals;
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
    // The window of another program that had the keys before a window that comes by itself was
    // mapped; 0 for none.
    unsigned long m_iKeysHolder = 0;
    // Whether keys that come are the user's, and whether the user's moves of the pointer are heard
    // for it.
    FDeskJudge m_judge;
    bool m_bWatchingPointer = false;
    // The user pressed in another program's window, which gets the keys where no manager runs.
    bool m_bPressNews = false;
    // The user pressed on a window (or its frame) that came by itself and asks for attention.
    FSdlDeskWindow* m_pPressedAsking = nullptr;
    // The end of the user's latest switch of windows by the keyboard.
    uint32_t m_iSwitchEnd = 0;
    // The server's key or button press just read, and each press queued since, oldest first (a
    // button's scancode is its number, negated).
    struct FServerKey {
        bool read = false;
        uint16_t mod = 0;
        // It went down after the server told its release.
        bool again = false;
    };
    struct FKeyNote {
        uint32_t timestamp = 0;
        int scancode = 0;
        uint8_t repeat = 0;
        FServerKey server;
    };
    FServerKey m_serverKey;
    std::deque<FKeyNote> m_keyNotes;
    // Keys a manager gave a window of the program that go back to the window of another program
    // the user pressed in, as of the press (or that had them as a window came by itself).
    FSdlDeskWindow* m_pGiveBackFrom = nullptr;
    // Where the manager fell back as this window went.
    const FSdlDeskWindow* m_pGiveBackWent = nullptr;
    unsigned long m_iGiveBackTo = 0;
    uint32_t m_iGiveBackPress = 0;
    EDeskChange m_eGiveBackCause = EDeskChange::kCame;
    // How often the user did something that may have brought the keys to the program, and how
    // often as keys were found to go back: they go back only if the user did nothing such since.
    uint64_t m_iUserCame = 0;
    uint64_t m_iGiveBackFor = 0;
    // The window the program last asked a manager for, for the user's doing in it: where the
    // manager gives the keys to another program instead as of its own clock (its fallback as the
    // window that had them goes, which the server let outrank the request), asked for once more as
    // of then, unless the user did something since.
    FSdlDeskWindow* m_pAskAgain = nullptr;
    uint64_t m_iAskAgainFor = 0;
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
    bool m_bWorkspaceNews = false;
    // The workspace the user was last seen on; -2 before any was read.
    long m_iWorkspace = -2;
    // The manager, as last read, and the check window it names, whose going is heard.
    mutable bool m_bManagerKnown = false;
    mutable bool m_bManager = false;
    mutable unsigned long m_iCheckWindow = 0;
    // The window of another program the user last pressed in, whose getting the keys is heard.
    unsigned long m_iHeardPressed = 0;
    // The display's root is heard.
    bool m_bListening = false;
};

FSdlDesk& SdlDesk();
