#include "FSdlDesk.h"

#include <SDL.h>

#include <algorithm>

#include "FDebugTrace.h"

namespace
{

SDL_Window* SdlOf(const FSdlDeskWindow* window)
{
    return window ? window->DeskSdlWindow() : nullptr;
}

} // namespace

FSdlDesk& SdlDesk()
{
    static FSdlDesk desk;
    return desk;
}

void FSdlDesk::Add(FSdlDeskWindow* window)
{
    m_windows.push_back(window);
}

void FSdlDesk::Remove(FSdlDeskWindow* window)
{
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
    // The program's last window gone, a new one starts afresh.
    if (m_windows.empty()) {
        m_bHadKeys = false;
        m_iAskedAt = 0;
    }
    if (m_pActive == window)
        m_pActive = nullptr;
    if (m_pKeysForPalette == window)
        m_pKeysForPalette = nullptr;
    if (m_pKeysWhenViewable == window)
        m_pKeysWhenViewable = nullptr;
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), window), m_shown.end());
    m_asking.erase(std::remove(m_asking.begin(), m_asking.end(), window), m_asking.end());
    m_unowned.erase(std::remove_if(m_unowned.begin(), m_unowned.end(),
                                   [window](const auto& unowned) { return unowned.first == window; }),
                    m_unowned.end());
}

void FSdlDesk::priStopAsking(FSdlDeskWindow* window)
{
    const auto it = std::find(m_asking.begin(), m_asking.end(), window);
    if (it == m_asking.end())
        return;
    m_asking.erase(it);
    X11AskAttention(SdlOf(window), false);
}

// The user is back with the program: a window that came by itself belongs to its window again,
// which a manager keeps it over, modal where it waits for an answer. Whether it came so.
bool FSdlDesk::priBelongAgain(FSdlDeskWindow* window)
{
    const auto it = std::find_if(m_unowned.begin(), m_unowned.end(),
                                 [window](const auto& unowned) { return unowned.first == window; });
    if (it == m_unowned.end())
        return false;
    const unsigned long owner = it->second;
    m_unowned.erase(it);
    X11AcceptKeys(SdlOf(window), true);
    if (!priMapped(window))
        return true;
    X11Own(SdlOf(window), owner);
    if (window->DeskWaitsForAnswer())
        X11MarkDialog(SdlOf(window));
    return true;
}

bool FSdlDesk::ManagerRuns() const
{
    for (const FSdlDeskWindow* window : m_windows)
        if (SdlOf(window))
            return X11ManagerRuns(SdlOf(window));
    return false;
}

bool FSdlDesk::priLive(const FSdlDeskWindow* window) const
{
    return window && std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end();
}

bool FSdlDesk::priOnScreen(const FSdlDeskWindow* window) const
{
    SDL_Window* sdl = SdlOf(window);
    return sdl && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0;
}

bool FSdlDesk::priMapped(const FSdlDeskWindow* window) const
{
    return window && std::find(m_shown.begin(), m_shown.end(), window) != m_shown.end();
}

std::vector<SDL_Window*> FSdlDesk::priSdlWindows() const
{
    std::vector<SDL_Window*> windows;
    for (const FSdlDeskWindow* window : m_windows)
        if (SDL_Window* sdl = SdlOf(window))
            windows.push_back(sdl);
    return windows;
}

SDL_Window* FSdlDesk::FindByX(unsigned long xWindow) const
{
    for (const FSdlDeskWindow* window : m_windows)
        if (SDL_Window* sdl = SdlOf(window); sdl && X11WindowOf(sdl) == xWindow)
            return sdl;
    return nullptr;
}

void FSdlDesk::Prepare(FSdlDeskWindow* window) const
{
    // Saved and restored places are the client area's: the frame a manager adds goes around it.
    X11PlaceClientAsAsked(SdlOf(window));
    if (window->DeskIsPalette())
        X11AcceptKeys(SdlOf(window), false);
    X11WatchManager(SdlOf(window));
}

uint32_t FSdlDesk::priServerTime() const
{
    for (const FSdlDeskWindow* window : m_windows)
        if (priOnScreen(window))
            if (const uint32_t time = X11ServerTime(SdlOf(window)))
                return time;
    return 0;
}

// The time of the doing the program acts on: the user's latest in the program (a press, a key,
// the manager's activation of one of its windows), or a second start's hand-over.
uint32_t FSdlDesk::priDoingTime() const
{
    // A second start's hand-over is the user's doing, though no key of theirs reached a window
    // of the program.
    const uint32_t time =
        X11LaterTime(m_bHadKeys ? X11KeysTime(priSdlWindows()) : 0, priAskedLately() ? m_iAskedAt : 0);
    if (time != 0)
        return time;
    // The program's start is the user's doing too.
    const uint32_t now = priServerTime();
    return now != 0 ? now : X11LastUserTime();
}

void FSdlDesk::NoteUserAsked()
{
    m_iAskedAt = priServerTime();
}

bool FSdlDesk::priAskedLately() const
{
    if (m_iAskedAt == 0)
        return false;
    // What a hand-over opens may come on a later pass, once a worker has found it; what comes
    // long after it, when the user may be elsewhere, comes as anything else does.
    constexpr uint32_t kAskedForMs = 10000;
    return priServerTime() - m_iAskedAt < kAskedForMs;
}

EDeskArrival FSdlDesk::ArrivalOf(FSdlDeskWindow* window) const
{
    if (window->DeskIsPalette())
        return EDeskArrival::kPalette;
    // The program's start, and what the user asked of it from elsewhere, come in front.
    if (!m_bHadKeys || priAskedLately())
        return EDeskArrival::kInFront;
    return X11KeysAt(priSdlWindows()) == EX11Keys::kOther ? EDeskArrival::kQuietly : EDeskArrival::kInFront;
}

void FSdlDesk::BeforeMap(FSdlDeskWindow* window, EDeskArrival arrival)
{
    m_pKeysForPalette = nullptr;
    m_iKeysHolder = 0;
    const auto unowned = std::find_if(m_unowned.begin(), m_unowned.end(),
                                      [window](const auto& entry) { return entry.first == window; });
    if (unowned != m_unowned.end()) {
        m_unowned.erase(unowned);
        X11AcceptKeys(SdlOf(window), true);
    }
    // Told afresh at each showing: a manager forgets the states of a window it withdrew. One that
    // comes by itself is told so once the user is back: a manager would bring the window it
    // belongs to along, or give it the keys.
    if (window->DeskWaitsForAnswer() && arrival != EDeskArrival::kQuietly)
        X11MarkDialog(SdlOf(window));
    switch (arrival) {
    case EDeskArrival::kPalette:
        if (!ManagerRuns())
            m_pKeysForPalette = priKeysBeforePalette(window);
        break;
    case EDeskArrival::kInFront:
        // Stamped with the user's latest doing, the manager gives it the keys.
        if (const uint32_t time = priDoingTime())
            X11SetShownAt(SdlOf(window), time);
        break;
    case EDeskArrival::kQuietly:
        // A time of 0 asks the manager to show it without the keys, and a window that takes none
        // is never given them by one that shows every new window with the keys; and a window it
        // belongs to would come along over the program the user works in.
        X11SetShownAt(SdlOf(window), 0);
        X11AcceptKeys(SdlOf(window), false);
        m_unowned.emplace_back(window, X11Unown(SdlOf(window)));
        if (!ManagerRuns())
            m_iKeysHolder = X11KeysHolder(SdlOf(window));
        break;
    }
}

void FSdlDesk::AfterMap(FSdlDeskWindow* window, EDeskArrival arrival)
{
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), window), m_shown.end());
    m_shown.push_back(window);
    const bool manager = ManagerRuns();
    // Where no manager runs, the display library gave the window the keys as it mapped it: what
    // the program does with them next is as of now.
    if (!manager)
        X11NoteKeysMoved(X11ServerTime(SdlOf(window)));
    switch (arrival) {
    case EDeskArrival::kPalette:
        // A manager keeps it over the window it serves and gives it no keys.
        if (manager)
            return;
        priRaise(window);
        if (priLive(m_pKeysForPalette))
            priBringForward(m_pKeysForPalette, EKeysCause::kHandOn);
        m_pKeysForPalette = nullptr;
        return;
    case EDeskArrival::kInFront:
        BringForward(window);
        return;
    case EDeskArrival::kQuietly:
        if (!manager && m_iKeysHolder != 0)
            X11GiveKeysBack(SdlOf(window), m_iKeysHolder, priDoingTime());
        m_iKeysHolder = 0;
        X11AskAttention(SdlOf(window), true);
        m_asking.push_back(window);
        return;
    }
}

void FSdlDesk::BeforeBox(SDL_Window* box) const
{
    // Where another program has the keys, the manager is asked to show it without them.
    std::vector<SDL_Window*> ours = priSdlWindows();
    const bool elsewhere = m_bHadKeys && X11KeysAt(ours) == EX11Keys::kOther;
    X11SetShownAt(box, elsewhere ? 0 : priDoingTime());
}

bool FSdlDesk::GiveBoxKeys(SDL_Window* box)
{
    std::vector<SDL_Window*> ours = priSdlWindows();
    ours.push_back(box);
    const EX11Keys keys = X11KeysAt(ours);
    const bool manager = ManagerRuns();
    if (keys == EX11Keys::kOther || (manager && keys != EX11Keys::kProgram))
        return false;
    if (!X11Has(box))
        return SDL_SetWindowInputFocus(box) == 0;
    return X11GiveKeys(box, manager ? priDoingTime() : priServerTime());
}

void FSdlDesk::AfterBox(SDL_Window* owner, bool tookKeys)
{
    if (!tookKeys || !owner)
        return;
    for (FSdlDeskWindow* window : m_windows)
        if (SdlOf(window) == owner) {
            priBringForward(window, EKeysCause::kVacant);
            return;
        }
}

void FSdlDesk::Viewable(FSdlDeskWindow* window)
{
    if (window != m_pKeysWhenViewable)
        return;
    DebugTrace("FSdlDesk: %lx is on the screen, where keys wait for it\n", X11WindowOf(SdlOf(window)));
    m_pKeysWhenViewable = nullptr;
    priSendKeys(window, EKeysCause::kHandOn);
}

// The one place that moves the keys, to `window`, which takes them (no palette, not under a
// modal window).
void FSdlDesk::priSendKeys(FSdlDeskWindow* window, EKeysCause cause)
{
    SDL_Window* sdl = SdlOf(window);
    if (!sdl || !priMapped(window))
        return;
    const bool manager = ManagerRuns();
    const uint32_t time = priDoingTime();
    const EX11Keys keys = X11KeysAt(priSdlWindows());
    if (manager) {
        // What the user opened, pressed or came back to is asked for; keys passed on from a
        // window of the program are asked for only while they are the program's: a manager may
        // grant a late request though the user has gone to another program meanwhile. Asked as
        // well as moved, they stay where the manager expects them.
        const bool ask = cause == EKeysCause::kHandOn ? keys == EX11Keys::kProgram
                         : cause == EKeysCause::kVacant || cause == EKeysCause::kGoing
                             ? keys != EX11Keys::kOther
                             : true;
        if (ask)
            X11AskActive(sdl, time);
    }
    // Where no manager runs, the program is the manager: as of now, as a manager moves them. So
    // are keys the window about to go holds this moment.
    const uint32_t now =
        !manager || (cause == EKeysCause::kGoing && keys == EX11Keys::kProgram) ? priServerTime() : 0;
    // Without a manager the program is the one that moves them: on the user's press, and
    // wherever they are its own or nobody's (they went with a window), or the user asked for
    // the program from elsewhere. With one, only between its own windows.
    const bool direct = manager
                            ? keys == EX11Keys::kProgram
                            : cause == EKeysCause::kUserPress || keys != EX11Keys::kOther || priAskedLately();
    const char* done = "left";
    if (direct) {
        if (manager && cause != EKeysCause::kUserPress)
            X11Raise(sdl);
        if (!X11Has(sdl)) {
            SDL_SetWindowInputFocus(sdl);
            done = "given";
        } else if (X11GiveKeys(sdl, now != 0 ? now : time)) {
            // Given now: a later showing of it must not take them back from where the user put
            // them meanwhile.
            m_pKeysWhenViewable = m_pKeysWhenViewable == window ? nullptr : m_pKeysWhenViewable;
            done = "given";
        } else if (!X11Viewable(sdl)) {
            // Not on the screen yet (a manager frames it, or brings it from another
            // workspace): once it is.
            m_pKeysWhenViewable = window;
            done = "put off";
        }
    }
    // Read on a failed journey: where the keys went, and why.
    DebugTrace("FSdlDesk: keys to %lx (cause %d, held %d, manager %d) %s as of %u\n", X11WindowOf(sdl),
               static_cast<int>(cause), static_cast<int>(keys), manager ? 1 : 0, done,
               direct ? (now != 0 ? now : time) : time);
    m_pActive = window;
    m_bHadKeys = true;
}

void FSdlDesk::priRaise(FSdlDeskWindow* window) const
{
    // The display library's raise also asks for the keys, which a palette never takes.
    if (!window->DeskIsPalette() || !X11Raise(SdlOf(window)))
        SDL_RaiseWindow(SdlOf(window));
}

// Its tool windows stay over the window they belong to, as a window manager keeps them, raised
// without asking for the keys.
void FSdlDesk::priRaisePalettes(FSdlDeskWindow* window) const
{
    for (FSdlDeskWindow* other : m_windows)
        if (other != window && other->DeskOwner() == window && other->DeskIsToolWindow() &&
            priOnScreen(other) && !X11Raise(SdlOf(other)))
            SDL_RaiseWindow(SdlOf(other));
}

void FSdlDesk::BringForward(FSdlDeskWindow* window)
{
    priBringForward(window, EKeysCause::kOpened);
}

void FSdlDesk::priBringForward(FSdlDeskWindow* window, EKeysCause cause)
{
    if (!priOnScreen(window))
        return;
    const bool manager = ManagerRuns();
    // Without a manager nothing else raises the window, or gives it the keys back when a dialog
    // over it goes, and keys would reach no window.
    if (!manager) {
        priRaise(window);
        priRaisePalettes(window);
    }
    // Under a modal window, that one comes, with the keys.
    if (FSdlDeskWindow* modal = priModalOver(window)) {
        priBringModal(window, modal);
        if (!modal->DeskIsPalette())
            priSendKeys(modal, cause);
        return;
    }
    if (window->DeskIsPalette()) {
        if (manager)
            X11Raise(SdlOf(window));
        return;
    }
    priSendKeys(window, cause);
}

// The window that waits for an answer over `window` (the only windows enabled then), where
// `window` is under one; null otherwise.
FSdlDeskWindow* FSdlDesk::priModalOver(FSdlDeskWindow* window) const
{
    if (window->DeskIsEnabled())
        return nullptr;
    FSdlDeskWindow* modal = nullptr;
    for (FSdlDeskWindow* other : m_windows)
        if (other != window && other->DeskIsEnabled() && priMapped(other))
            modal = other;
    return modal;
}

// A window under a modal one must not end up covering it, where it would take no click and hide
// what waits for an answer: the modal one comes back over it, onto the workspace the user is on.
void FSdlDesk::priBringModal(FSdlDeskWindow* window, FSdlDeskWindow* modal)
{
    if (!ManagerRuns()) {
        for (FSdlDeskWindow* other : m_windows) {
            if (other == window || !other->DeskIsEnabled() || !priOnScreen(other))
                continue;
            priRaiseShownOverAbove(window, other);
            SDL_RaiseWindow(SdlOf(other));
        }
        return;
    }
    if (modal->DeskIsPalette())
        return;
    // The user is back: what came by itself belongs to its window again, and comes to the
    // workspace the user came back to, where the window it waits over is.
    priBelongAgain(modal);
    const long here = X11CurrentWorkspace(SdlOf(window));
    const long there = X11WorkspaceOf(SdlOf(modal));
    if (here >= 0 && there >= 0 && here != there)
        X11MoveToWorkspace(SdlOf(modal), here);
    // A manager may leave what waits for an answer under other windows.
    priRaiseShownOverAbove(window, modal);
    X11Raise(SdlOf(modal));
}

// A question over a dialog over this window: the dialog, which waits for the question, comes
// back over this window before the question does, so that this window covers neither. Windows
// the modal one was not shown over keep their places.
void FSdlDesk::priRaiseShownOverAbove(FSdlDeskWindow* window, FSdlDeskWindow* modal) const
{
    std::vector<FSdlDeskWindow*> between;
    FSdlDeskWindow* over = modal->DeskShownOver();
    for (size_t left = m_windows.size(); over && over != window && left > 0; --left) {
        between.push_back(over);
        over = over->DeskShownOver();
    }
    if (over != window)
        return;
    for (auto it = between.rbegin(); it != between.rend(); ++it)
        if (priOnScreen(*it) && !X11Raise(SdlOf(*it)))
            SDL_RaiseWindow(SdlOf(*it));
}

FSdlDeskWindow* FSdlDesk::Served(const FSdlDeskWindow* palette) const
{
    FSdlDeskWindow* served = palette->DeskOwner();
    for (size_t left = m_windows.size(); served && served->DeskIsPalette() && left > 0; --left)
        served = served->DeskOwner();
    return served && !served->DeskIsPalette() && priOnScreen(served) ? served : nullptr;
}

// Whoever has the keys as a palette comes, to have them again once it is mapped: the window the
// program last gave them to (the display's own answer lags behind what the program asked),
// else the window the palette serves.
FSdlDeskWindow* FSdlDesk::priKeysBeforePalette(FSdlDeskWindow* palette) const
{
    if (m_pActive && m_pActive != palette && priLive(m_pActive) && !m_pActive->DeskIsPalette() &&
        priOnScreen(m_pActive))
        return m_pActive;
    return Served(palette);
}

bool FSdlDesk::HasKeys(FSdlDeskWindow* window) const
{
    SDL_Window* sdl = SdlOf(window);
    if (!sdl || (m_pActive != window && SDL_GetKeyboardFocus() != sdl))
        return false;
    // The program's own record lags behind a click into another program.
    return X11KeysAt(priSdlWindows()) != EX11Keys::kOther;
}

// The window the user was in before this one was shown, when that is still on screen (a
// dialog's own opener may have gone meanwhile), else the owner. With neither, as a window
// manager does, a window still on screen, the program's first: the keys never end up nowhere.
FSdlDeskWindow* FSdlDesk::WayBack(FSdlDeskWindow* window) const
{
    // A window opened over it while it stood (a batch's progress over the dialog that started
    // it) is in front of the one it came from.
    for (auto it = m_shown.rbegin(); it != m_shown.rend(); ++it)
        if (*it != window && (*it)->DeskShownOver() == window && !(*it)->DeskIsPalette() && priOnScreen(*it))
            return *it;
    FSdlDeskWindow* back = window->DeskShownOver();
    for (size_t left = m_windows.size(); back && !priOnScreen(back) && left > 0; --left)
        back = back->DeskShownOver();
    if (back && back != window && priOnScreen(back))
        return back;
    if (window->DeskOwner() && SdlOf(window->DeskOwner()))
        return window->DeskOwner();
    for (FSdlDeskWindow* other : m_windows)
        if (other != window && !other->DeskIsPalette() && priOnScreen(other))
            return other;
    return nullptr;
}

// A manager gives the keys of a window that goes to the window it belongs to; where the user goes
// on in a window opened over it (a batch's progress over the dialog that started it), that window
// takes them before, and the manager is let take note: its own choice, made late on a busy
// machine, would come after a click of the user's elsewhere and undo it.
void FSdlDesk::Going(FSdlDeskWindow* window, FSdlDeskWindow* back, bool hadKeys)
{
    if (!hadKeys || !back || back->DeskShownOver() != window || back->DeskIsPalette() || !ManagerRuns())
        return;
    // A manager frames a new window before it shows it, and keys go only to a window shown:
    // this one waits for it, rather than leave the manager to choose once it went.
    const bool viewable = X11AwaitViewable(SdlOf(back));
    priBringForward(back, EKeysCause::kGoing);
    const bool active = X11AwaitActive(SdlOf(back));
    DebugTrace("FSdlDesk: %lx goes, %lx takes its keys: %s, %s\n", X11WindowOf(SdlOf(window)),
               X11WindowOf(SdlOf(back)), viewable ? "on the screen" : "not on the screen",
               active ? "active" : "not made active");
}

void FSdlDesk::Gone(FSdlDeskWindow* window, FSdlDeskWindow* back, bool hadKeys)
{
    priStopAsking(window);
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), window), m_shown.end());
    if (m_pKeysWhenViewable == window)
        m_pKeysWhenViewable = nullptr;
    // A palette takes no keys: they go to the window it serves, which comes back under it.
    if (back && back->DeskIsPalette())
        if (FSdlDeskWindow* served = Served(back))
            back = served;
    // Only the keys the window had go on: another program's stay. Where no manager runs, keys
    // that went with the window would reach no window.
    if (back && (hadKeys || (!ManagerRuns() && X11KeysAt(priSdlWindows()) != EX11Keys::kOther)))
        priBringForward(back, EKeysCause::kVacant);
    // The user is back with it: the next dialog opens over the window it serves, never over the
    // screen for want of one.
    if (m_pActive == window)
        m_pActive = back;
}

void FSdlDesk::PaletteGone(FSdlDeskWindow* palette, bool hadKeys)
{
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), palette), m_shown.end());
    FSdlDeskWindow* served = Served(palette);
    if (hadKeys && served && !ManagerRuns())
        priBringForward(served, EKeysCause::kHandOn);
    if (m_pActive == palette)
        m_pActive = served;
}

void FSdlDesk::Pressed(FSdlDeskWindow* window)
{
    // A manager gives the keys to the window clicked (to a palette's frame, some); without one
    // the program does, and a palette's press leaves them with the window it serves.
    if (window->DeskIsPalette()) {
        priKeysBackFromPalette();
        return;
    }
    if (ManagerRuns()) {
        // What came by itself took no keys from the manager: clicked, it is the user's. And a
        // manager may keep the keys of a window clicked in a window of the program's over it
        // (one gives them to a window's transient): they go to the window clicked.
        const bool quiet = priBelongAgain(window);
        if (quiet)
            priStopAsking(window);
        if (quiet || !X11HoldsKeys(SdlOf(window)))
            priBringForward(window, EKeysCause::kUserPress);
        return;
    }
    if (m_pActive != window || SDL_GetKeyboardFocus() != SdlOf(window))
        priBringForward(window, EKeysCause::kUserPress);
}

bool FSdlDesk::KeysCame(FSdlDeskWindow* window)
{
    // Read late, the display's word may be stale: the keys a window was mapped with where no
    // manager runs went straight back.
    if (X11Has(SdlOf(window)) && !X11HoldsKeys(SdlOf(window)))
        return false;
    DebugTrace("FSdlDesk: keys came to %lx\n", X11WindowOf(SdlOf(window)));
    priStopAsking(window);
    priBelongAgain(window);
    // The user is with the program: what they asked from elsewhere has come.
    m_iAskedAt = 0;
    if (priHandOn(window))
        return false;
    m_pActive = window;
    m_bHadKeys = true;
    return true;
}

// Keys that came to a window that takes none hand themselves on: whether they did.
bool FSdlDesk::priHandOn(FSdlDeskWindow* window)
{
    // A manager brings a window under a modal one to the front on a click, or from a task bar;
    // it takes no input there, so the modal one comes back over it, with the keys.
    if (FSdlDeskWindow* modal = priModalOver(window)) {
        priBringModal(window, modal);
        if (!modal->DeskIsPalette())
            priSendKeys(modal, EKeysCause::kHandOn);
        return true;
    }
    // A palette given the keys all the same hands them on, directly: a manager may refuse to.
    if (window->DeskIsPalette()) {
        if (FSdlDeskWindow* back = priKeysBeforePalette(window))
            priBringForward(back, EKeysCause::kHandOn);
        return true;
    }
    return false;
}

void FSdlDesk::KeysWent(FSdlDeskWindow*)
{
    priKeysBackFromPalette();
}

void FSdlDesk::Heard(EX11News news)
{
    if (news == EX11News::kNone || !ManagerRuns())
        return;
    if (news == EX11News::kActiveChanged) {
        // The manager's choice of a window that takes no keys is known as of its time only now:
        // the hand-on, refused as of an earlier time, is made again.
        priKeysBackFromPalette();
        const std::vector<SDL_Window*> ours = priSdlWindows();
        const unsigned long holder = ours.empty() ? 0 : X11KeysHolder(ours.front());
        for (FSdlDeskWindow* window : m_shown)
            if (holder != 0 && X11WindowOf(SdlOf(window)) == holder) {
                priHandOn(window);
                break;
            }
        return;
    }
    // The user came to a workspace where a window waits under a modal one that came while they
    // were on another: the modal one comes here too, with the keys.
    const std::vector<SDL_Window*> ours = priSdlWindows();
    const long here = ours.empty() ? -1 : X11CurrentWorkspace(ours.front());
    if (here < 0)
        return;
    for (FSdlDeskWindow* window : m_shown) {
        const long at = X11WorkspaceOf(SdlOf(window));
        FSdlDeskWindow* modal = (at == here || at < 0) ? priModalOver(window) : nullptr;
        if (!modal || modal->DeskIsPalette())
            continue;
        const long modalAt = X11WorkspaceOf(SdlOf(modal));
        if (modalAt == here || modalAt < 0)
            return;
        priBringModal(window, modal);
        priSendKeys(modal, EKeysCause::kVacant);
        return;
    }
}

// A manager may give the keys of a palette clicked, or dragged by its title bar, to the frame it
// put around it, where they reach no window: they go back to the window that had them, or the
// one the palette serves.
void FSdlDesk::priKeysBackFromPalette()
{
    if (!ManagerRuns())
        return;
    std::vector<SDL_Window*> ours = priSdlWindows();
    const unsigned long holder = ours.empty() ? 0 : X11KeysHolder(ours.front());
    if (holder == 0)
        return;
    for (FSdlDeskWindow* palette : m_windows) {
        if (!palette->DeskIsPalette() || !priOnScreen(palette) || !X11IsOrFrames(SdlOf(palette), holder))
            continue;
        // The user is with the program: what they asked from elsewhere has come.
        m_iAskedAt = 0;
        if (FSdlDeskWindow* back = priKeysBeforePalette(palette))
            priBringForward(back, EKeysCause::kHandOn);
        return;
    }
}

FSdlDeskWindow* FSdlDesk::Active() const
{
    return priLive(m_pActive) && priOnScreen(m_pActive) ? m_pActive : nullptr;
}

FSdlDeskWindow* FSdlDesk::Focused(bool toolForOwner) const
{
    SDL_Window* focused = SDL_GetKeyboardFocus();
    FSdlDeskWindow* found = nullptr;
    for (FSdlDeskWindow* window : m_windows) {
        SDL_Window* sdl = SdlOf(window);
        if (sdl && sdl == focused &&
            (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_SHOWN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) ==
                SDL_WINDOW_SHOWN)
            found = window;
    }
    if (!found && priLive(m_pActive)) {
        SDL_Window* sdl = SdlOf(m_pActive);
        if ((SDL_GetWindowFlags(sdl) & (SDL_WINDOW_SHOWN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) ==
            SDL_WINDOW_SHOWN)
            found = m_pActive;
    }
    for (size_t left = m_windows.size();
         toolForOwner && found && found->DeskIsToolWindow() && found->DeskOwner() && left > 0; --left)
        found = found->DeskOwner();
    return found;
}
