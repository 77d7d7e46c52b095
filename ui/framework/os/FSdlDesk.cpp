#include "FSdlDesk.h"

#include <SDL.h>

#include <algorithm>

#include "FX11Desk.h"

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
    if (m_pKeysAfterGone == window)
        m_pKeysAfterGone = nullptr;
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
// which a manager keeps it over, modal where it waits for an answer.
void FSdlDesk::priBelongAgain(FSdlDeskWindow* window)
{
    const auto it = std::find_if(m_unowned.begin(), m_unowned.end(),
                                 [window](const auto& unowned) { return unowned.first == window; });
    if (it == m_unowned.end())
        return;
    const unsigned long owner = it->second;
    m_unowned.erase(it);
    if (!priOnScreen(window))
        return;
    X11Own(SdlOf(window), owner);
    if (window->DeskWaitsForAnswer())
        X11MarkDialog(SdlOf(window));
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

std::vector<SDL_Window*> FSdlDesk::priSdlWindows() const
{
    std::vector<SDL_Window*> windows;
    for (const FSdlDeskWindow* window : m_windows)
        if (SDL_Window* sdl = SdlOf(window))
            windows.push_back(sdl);
    return windows;
}

void FSdlDesk::Prepare(FSdlDeskWindow* window) const
{
    // Saved and restored places are the client area's: the frame a manager adds goes around it.
    X11PlaceClientAsAsked(SdlOf(window));
    if (window->DeskIsPalette())
        X11TakeNoKeys(SdlOf(window));
}

uint32_t FSdlDesk::priServerTime() const
{
    for (const FSdlDeskWindow* window : m_windows)
        if (priOnScreen(window))
            if (const uint32_t time = X11ServerTime(SdlOf(window)))
                return time;
    return 0;
}

uint32_t FSdlDesk::priUserTime() const
{
    // A second start's hand-over is the user's latest doing, though no key of theirs reached a
    // window of the program.
    if (m_iAskedAt != 0)
        return m_iAskedAt;
    if (m_bHadKeys && X11LastUserTime() != 0)
        return X11LastUserTime();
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
    m_unowned.erase(std::remove_if(m_unowned.begin(), m_unowned.end(),
                                   [window](const auto& unowned) { return unowned.first == window; }),
                    m_unowned.end());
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
        if (const uint32_t time = priUserTime())
            X11SetShownAt(SdlOf(window), time);
        break;
    case EDeskArrival::kQuietly:
        // A time of 0 asks the manager to show it without the keys; and a window it belongs to
        // would come along over the program the user works in.
        X11SetShownAt(SdlOf(window), 0);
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
    switch (arrival) {
    case EDeskArrival::kPalette:
        // A manager keeps it over the window it serves and gives it no keys.
        if (ManagerRuns())
            return;
        // The display library gives the keys to every window it maps where no manager runs: a
        // palette hands them back at once.
        if (priLive(m_pKeysForPalette))
            priTakeKeys(m_pKeysForPalette);
        m_pKeysForPalette = nullptr;
        BringForward(window);
        return;
    case EDeskArrival::kInFront:
        BringForward(window);
        return;
    case EDeskArrival::kQuietly:
        if (!ManagerRuns() && m_iKeysHolder != 0)
            X11GiveKeysBack(SdlOf(window), m_iKeysHolder);
        m_iKeysHolder = 0;
        X11AskAttention(SdlOf(window), true);
        m_asking.push_back(window);
        return;
    }
}

void FSdlDesk::priAskActive(FSdlDeskWindow* window) const
{
    X11AskActive(SdlOf(window), priUserTime());
}

void FSdlDesk::priTakeKeys(FSdlDeskWindow* window)
{
    // Under a modal window, that one keeps them.
    if (!priOnScreen(window) || window->DeskIsPalette() || !window->DeskIsEnabled())
        return;
    SDL_SetWindowInputFocus(SdlOf(window));
    m_pKeysAfterGone = nullptr;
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
    if (!priOnScreen(window))
        return;
    // The program sends the keys itself from now on.
    m_pKeysAfterGone = nullptr;
    if (ManagerRuns()) {
        // Under a modal window, that one is asked for instead.
        if (priKeepModalInFront(window))
            return;
        if (window->DeskIsPalette()) {
            X11Raise(SdlOf(window));
            return;
        }
        priAskActive(window);
        // A manager may take the request for a steal and refuse it (GNOME's does whenever it saw
        // a later time of the user's than the one asked with). Where the keys are the program's,
        // or the user asked for the window from elsewhere, they go on directly.
        if (priAskedLately() || X11KeysAt(priSdlWindows()) != EX11Keys::kOther) {
            X11Raise(SdlOf(window));
            SDL_SetWindowInputFocus(SdlOf(window));
        }
        m_pActive = window;
        return;
    }
    // Without a manager nothing else gives the window the focus back when a dialog over it
    // goes, and keys would reach no window.
    priRaise(window);
    priRaisePalettes(window);
    if (priKeepModalInFront(window))
        return;
    priTakeKeys(window);
}

// A window under a modal one (the only windows enabled then) must not end up covering it, where
// it would take no click and hide what waits for an answer. Answers whether one was brought
// back in front.
bool FSdlDesk::priKeepModalInFront(FSdlDeskWindow* window)
{
    if (window->DeskIsEnabled())
        return false;
    const bool manager = ManagerRuns();
    FSdlDeskWindow* modal = nullptr;
    for (FSdlDeskWindow* other : m_windows) {
        if (other == window || !other->DeskIsEnabled() || !priOnScreen(other))
            continue;
        if (!manager) {
            priRaiseShownOverAbove(window, other);
            SDL_RaiseWindow(SdlOf(other));
        }
        modal = other;
    }
    if (modal && !modal->DeskIsPalette()) {
        // A manager may take a request for the keys for a steal and refuse it, and leave what
        // waits for an answer under other windows: the keys, come to a window of the program,
        // go on directly, and the window that waits is raised while the program is in front.
        if (manager) {
            priBelongAgain(modal);
            priRaiseShownOverAbove(window, modal);
            X11Raise(SdlOf(modal));
        }
        SDL_SetWindowInputFocus(SdlOf(modal));
        m_pKeysAfterGone = nullptr;
        m_pActive = modal;
    }
    return modal != nullptr;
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

void FSdlDesk::Gone(FSdlDeskWindow* window, FSdlDeskWindow* back, bool hadKeys)
{
    priStopAsking(window);
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), window), m_shown.end());
    // A palette takes no keys: they go to the window it serves, which comes back under it.
    if (back && back->DeskIsPalette())
        if (FSdlDeskWindow* served = Served(back))
            back = served;
    if (back) {
        if (ManagerRuns()) {
            // The manager gives the keys of a window that goes to another, perhaps to one that
            // takes none; the program asks for the one the user came from, and only with the
            // keys it had.
            if (hadKeys) {
                BringForward(back);
                m_pKeysAfterGone = back;
                m_iGoneAtMs = SDL_GetTicks64();
                m_iGoneUserTime = X11LastUserTime();
            }
        } else if (hadKeys || X11KeysAt(priSdlWindows()) != EX11Keys::kOther) {
            // Keys that went with the window would reach no window; another program's stay.
            BringForward(back);
        }
    }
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
        priTakeKeys(served);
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
    if (ManagerRuns())
        return;
    if (m_pActive != window || SDL_GetKeyboardFocus() != SdlOf(window))
        BringForward(window);
}

bool FSdlDesk::KeysCame(FSdlDeskWindow* window)
{
    // Read late, the display's word may be stale: the keys a window was mapped with where no
    // manager runs went straight back.
    if (X11Has(SdlOf(window)) && !X11HoldsKeys(SdlOf(window)))
        return false;
    priStopAsking(window);
    priBelongAgain(window);
    // The user is with the program: what they asked from elsewhere has come.
    m_iAskedAt = 0;
    // A manager brings a window under a modal one to the front on a click; it takes no input
    // there, so the modal one comes back over it, with the keys.
    if (priKeepModalInFront(window))
        return false;
    if (priManagerTookKeys(window)) {
        SDL_SetWindowInputFocus(SdlOf(m_pKeysAfterGone));
        return false;
    }
    // The user's own doing ends the watch; the keys coming where they were sent do not.
    if (window != m_pKeysAfterGone)
        m_pKeysAfterGone = nullptr;
    // A palette given the keys all the same hands them on, directly: a manager may refuse to.
    if (window->DeskIsPalette()) {
        if (FSdlDeskWindow* back = priKeysBeforePalette(window))
            if (!priKeepModalInFront(back))
                priTakeKeys(back);
        return false;
    }
    m_pActive = window;
    m_bHadKeys = true;
    return true;
}

// Whether a manager gave the keys that came to `window` by a choice of its own, once a window
// went whose keys the program sent elsewhere (to a window opened over it, which the manager does
// not know of): it may do so after the program sent them, with no doing of the user's between.
bool FSdlDesk::priManagerTookKeys(FSdlDeskWindow* window) const
{
    constexpr uint64_t kManagerAnswersMs = 1000;
    FSdlDeskWindow* sent = m_pKeysAfterGone;
    if (!sent || sent == window || !priOnScreen(sent) || sent->DeskIsPalette() || !sent->DeskIsEnabled() ||
        SDL_GetTicks64() - m_iGoneAtMs > kManagerAnswersMs || X11LastUserTime() != m_iGoneUserTime)
        return false;
    // A click gives the keys before the program reads the press.
    int x = 0, y = 0;
    bool pressed = false;
    return !X11Pointer(SdlOf(window), x, y, pressed) || !pressed;
}

void FSdlDesk::KeysWent(FSdlDeskWindow*)
{
    priKeysBackFromPalette();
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
        if (FSdlDeskWindow* back = priKeysBeforePalette(palette))
            if (!priKeepModalInFront(back))
                priTakeKeys(back);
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
