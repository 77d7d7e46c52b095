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
// waits for an answer; a palette says it takes no keys; a window that comes by itself while
// another program has the keys comes without them and asks for attention, and is brought to the
// workspace the user is on once they come back. The program moves the keys itself only from one
// of its windows to another while one of them holds them (a window under a dialog hands them to
// the dialog, a palette's frame to the window it serves, a window going to the one the user came
// from), only to a window on the screen, and only as of the time of the doing that caused the
// move: a later doing elsewhere keeps them. Never when another program or nobody holds them.
// Keys passed on from a window about to go, which holds them that moment, move as of then: a
// manager that moved them itself by its own clock, on the click that closes it, has the server
// refuse the click's time, and would give them to the window it belongs to once it went. The
// window going waits for the one taking them to be on the screen.
//
// No error of the X server ends the program (FX11Desk).

#include <cstdint>
#include <utility>
#include <vector>

#include "FX11Desk.h"

struct SDL_Window;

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
    void Add(FSdlDeskWindow* window);
    void Remove(FSdlDeskWindow* window);

    // Whether a window manager runs now; asked whenever a manager's work is about to be done.
    bool ManagerRuns() const;

    // Before the window is first mapped.
    void Prepare(FSdlDeskWindow* window) const;
    // How `window`, about to be mapped, comes; then what the desk does before and after the
    // map.
    EDeskArrival ArrivalOf(FSdlDeskWindow* window) const;
    void BeforeMap(FSdlDeskWindow* window, EDeskArrival arrival);
    void AfterMap(FSdlDeskWindow* window, EDeskArrival arrival);
    // The window system shows the window (again): mapped by a manager that moved it to this
    // workspace, or that put it on the screen later than the program mapped it.
    void Viewable(FSdlDeskWindow* window);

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
    // The window got the keys from the display: false when it handed them on.
    bool KeysCame(FSdlDeskWindow* window);
    // The window lost the keys; a manager may have given them to the frame of a palette.
    void KeysWent(FSdlDeskWindow* window);
    // What the window system told of the manager's doings.
    void Heard(EX11News news);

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
    void BeforeBox(SDL_Window* box) const;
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
        kGoing,     // the window that holds them is about to go, and this one goes on in its place
    };

    bool priOnScreen(const FSdlDeskWindow* window) const;
    bool priMapped(const FSdlDeskWindow* window) const;
    bool priLive(const FSdlDeskWindow* window) const;
    void priBringForward(FSdlDeskWindow* window, EKeysCause cause);
    bool priHandOn(FSdlDeskWindow* window);
    void priSendKeys(FSdlDeskWindow* window, EKeysCause cause);
    void priRaise(FSdlDeskWindow* window) const;
    void priRaisePalettes(FSdlDeskWindow* window) const;
    FSdlDeskWindow* priModalOver(FSdlDeskWindow* window) const;
    void priBringModal(FSdlDeskWindow* window, FSdlDeskWindow* modal);
    void priRaiseShownOverAbove(FSdlDeskWindow* window, FSdlDeskWindow* modal) const;
    FSdlDeskWindow* priKeysBeforePalette(FSdlDeskWindow* palette) const;
    void priKeysBackFromPalette();
    std::vector<SDL_Window*> priSdlWindows() const;
    uint32_t priDoingTime() const;
    uint32_t priServerTime() const;
    bool priAskedLately() const;

    void priStopAsking(FSdlDeskWindow* window);
    bool priBelongAgain(FSdlDeskWindow* window);

    std::vector<FSdlDeskWindow*> m_windows; // creation order
    // The windows the program mapped and has not hidden since, in the order they came, wherever
    // a manager put them (minimised, on another workspace).
    std::vector<FSdlDeskWindow*> m_shown;
    // Windows that came by themselves and ask for attention until the user comes to them.
    std::vector<FSdlDeskWindow*> m_asking;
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
    // Before a window that came by itself was mapped where no manager runs: the display library
    // gives every window it maps the keys, and they go back here.
    unsigned long m_iKeysHolder = 0;
    // Where a palette's keys go back to once it is mapped.
    FSdlDeskWindow* m_pKeysForPalette = nullptr;
    // The keys go here once the window system shows it: a manager brings it from another
    // workspace.
    FSdlDeskWindow* m_pKeysWhenViewable = nullptr;
};

FSdlDesk& SdlDesk();
