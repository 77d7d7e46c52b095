#pragma once

// What is in front and where the keys go. Where a window manager runs it decides, and the
// program only asks: windows it opens for the user are asked to be activated, palettes tell it
// they take no keys, and a window that comes by itself while the user works in another program
// asks for attention instead of taking the keys. Where none runs, the program does the
// manager's work: it raises, keeps palettes over the window they serve, and gives the keys to
// the window clicked and back to the window below when one goes.

#include <cstdint>
#include <utility>
#include <vector>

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

    // The user opened the window or came back to it: in front, with the keys.
    void BringForward(FSdlDeskWindow* window);
    // The window, no palette, leaves the screen; asked before it is unmapped, done after.
    FSdlDeskWindow* WayBack(FSdlDeskWindow* window) const;
    void Gone(FSdlDeskWindow* window, FSdlDeskWindow* back, bool hadKeys);
    // A palette leaves the screen; whether it had the keys is asked before.
    bool HasKeys(FSdlDeskWindow* window) const;
    void PaletteGone(FSdlDeskWindow* palette, bool hadKeys);
    // A press in the window.
    void Pressed(FSdlDeskWindow* window);
    // The window got the keys from the display: false when a modal window took them back.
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

    // A second start handed something over: what it shows, now or once found, is the user's own
    // doing, though another program has the keys.
    void NoteUserAsked();

private:
    bool priOnScreen(const FSdlDeskWindow* window) const;
    bool priLive(const FSdlDeskWindow* window) const;
    void priTakeKeys(FSdlDeskWindow* window);
    void priRaise(FSdlDeskWindow* window) const;
    void priRaisePalettes(FSdlDeskWindow* window) const;
    bool priKeepModalInFront(FSdlDeskWindow* window);
    void priRaiseShownOverAbove(FSdlDeskWindow* window, FSdlDeskWindow* modal) const;
    FSdlDeskWindow* priKeysBeforePalette(FSdlDeskWindow* palette) const;
    void priKeysBackFromPalette();
    void priAskActive(FSdlDeskWindow* window) const;
    std::vector<SDL_Window*> priSdlWindows() const;
    uint32_t priUserTime() const;
    uint32_t priServerTime() const;
    bool priAskedLately() const;

    void priStopAsking(FSdlDeskWindow* window);
    bool priManagerTookKeys(FSdlDeskWindow* window) const;
    void priBelongAgain(FSdlDeskWindow* window);

    std::vector<FSdlDeskWindow*> m_windows; // creation order
    // The windows on screen, in the order they came.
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
    // Where the keys of a window that went were sent, when (the display library's ms), and the user's
    // last doing then: a manager may give them to a window of its choosing meanwhile.
    FSdlDeskWindow* m_pKeysAfterGone = nullptr;
    uint64_t m_iGoneAtMs = 0;
    uint32_t m_iGoneUserTime = 0;
};

FSdlDesk& SdlDesk();
