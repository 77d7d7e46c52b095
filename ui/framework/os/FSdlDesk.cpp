#include "FSdlDesk.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "FDebugTrace.h"
#include "FDisplayThread.h"

namespace
{

SDL_Window* SdlOf(const FSdlDeskWindow* window)
{
    return window ? window->DeskSdlWindow() : nullptr;
}

uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int HearDeskEvent(void* desk, SDL_Event* event)
{
    // Other threads wake the loop through the queue: only the display thread's own reads matter.
    // Read in the loop's wait for its events, it is display work, which waits for nothing.
    if (event->type == SDL_SYSWMEVENT) {
        const FDisplayWork work;
        static_cast<FSdlDesk*>(desk)->Hear(*event);
    } else if (event->type == SDL_KEYDOWN) {
        // Seen before the library queues it: what the desk mends is what the window reads.
        static_cast<FSdlDesk*>(desk)->KeyQueued(event->key);
    } else if (event->type == SDL_MOUSEBUTTONDOWN) {
        static_cast<FSdlDesk*>(desk)->PressQueued(event->button);
    }
    return 1;
}

template <typename T, typename Pred>
void EraseIf(std::vector<T>& items, Pred pred)
{
    items.erase(std::remove_if(items.begin(), items.end(), pred), items.end());
}

} // namespace

FSdlDesk& SdlDesk()
{
    static FSdlDesk desk;
    return desk;
}

void FSdlDesk::Listen()
{
    // The library reads the window system's own events into its queue; a watch sees them as they
    // are read, in the server's order, while their data lives.
    SDL_AddEventWatch(HearDeskEvent, this);
}

void FSdlDesk::Closed()
{
    SDL_DelEventWatch(HearDeskEvent, this);
    X11Forget();
    m_times.Clear();
    m_bActiveNews = m_bWorkspaceNews = false;
    m_bManagerKnown = false;
    m_iCheckWindow = 0;
    m_iHeardPressed = 0;
    m_judge.Clear();
    m_bWatchingPointer = false;
    m_bPressNews = false;
    m_pPressedAsking = nullptr;
    m_iWorkspace = -2;
    m_iSwitchEnd = 0;
    m_pGiveBackFrom = nullptr;
    m_pGiveBackWent = nullptr;
    m_iGiveBackTo = 0;
    m_pAskAgain = nullptr;
    m_bListening = false;
    m_serverKey = FServerKey();
    m_keyNotes.clear();
}

void FSdlDesk::Hear(const SDL_Event& event)
{
    // The library queues a key press right after the server's event of it.
    m_serverKey = FServerKey();
    FX11News news;
    if (!X11ReadNews(event, news))
        return;
    const uint64_t at = SteadyMs();
    switch (news.kind) {
    case EX11News::kNone:
        return;
    case EX11News::kDoingInProgram:
        if (news.keyDown || news.press) {
            m_serverKey.read = true;
            m_serverKey.mod = static_cast<uint16_t>(
                (news.shift ? KMOD_LSHIFT : 0) | (news.ctrl ? KMOD_LCTRL : 0) | (news.alt ? KMOD_LALT : 0));
            m_serverKey.again = news.keyAgain;
        }
        m_times.NoteDoingInProgram(news.time, news.press, at);
        // A key typed as a manager gave the program keys that go back acts where it lands, and
        // undoes nothing of the press elsewhere.
        if (!news.key || !m_pGiveBackFrom)
            priUserCame(news.serial);
        return;
    case EX11News::kDoingAnywhere:
        if (!news.press) {
            m_times.NoteDoingAnywhere(news.time, false, at);
            // Alt+Tab and its kin: the keys that come next may be the user's choice.
            if (news.switching)
                priUserCame(news.serial);
            return;
        }
        // A press on a window of the program is the user's doing in it, also where no event of
        // it comes: on a frame around one, which the manager takes.
        if (unsigned long client = 0, pressed = 0;
            X11PointerOver(priSdlWindows(), news.time, client, &pressed)) {
            DebugTrace("FSdlDesk: the user pressed in the program at %u\n", news.time);
            m_times.NoteDoingInProgram(news.time, true, at);
            priUserCame(news.serial);
            // On the frame of a window that came by itself and does not take keys yet, a manager
            // that reads the press first gives the keys to its frame: it takes them now, and is
            // asked for as of the press.
            if (FSdlDeskWindow* window = priByX(pressed); window && priAsking(window))
                m_pPressedAsking = window;
        } else {
            DebugTrace("FSdlDesk: the user pressed in %lx at %u (event %lu)\n", client, news.time,
                       news.serial);
            m_times.NoteDoingAnywhere(news.time, true, at);
            // Keys due to go back for an earlier press stay where this one puts them.
            ++m_iUserCame;
            m_judge.PressedElsewhere(client, news.time, news.serial);
            m_bPressNews = client != 0;
            priHearPressed(client);
        }
        priWatchPointer();
        return;
    case EX11News::kPointerMoved:
        m_judge.PointerMoved();
        priWatchPointer();
        return;
    case EX11News::kSwitchLetGo:
        m_iSwitchEnd = news.time;
        return;
    case EX11News::kActiveChanged:
        m_times.NoteActivated(news.time, at);
        m_bActiveNews = true;
        return;
    case EX11News::kWorkspaceChanged: {
        // What the manager gives the keys to on the workspace the user went to is theirs. Some
        // managers (awesome) write the same workspace again whenever the keys move.
        const long workspace = X11CurrentWorkspace(priAny());
        if (workspace == m_iWorkspace)
            return;
        m_iWorkspace = workspace;
        priUserCame(news.serial);
        m_bWorkspaceNews = true;
        return;
    }
    case EX11News::kManagerChanged:
        m_bManagerKnown = false;
        return;
    case EX11News::kWindowGone:
        if (news.window == m_iCheckWindow)
            m_bManagerKnown = false;
        return;
    case EX11News::kKeysCame:
        if (FSdlDeskWindow* window = priByX(news.window); window && !window->DeskIsPalette())
            priJudgeKeys(window, news.serial);
        else if (!window && news.window != 0 && news.window == m_iHeardPressed)
            m_judge.PressReached(news.serial);
        return;
    case EX11News::kManagerAnswered:
        for (FAsking& asking : m_asking)
            if (X11WindowOf(SdlOf(asking.window)) == news.window && asking.acceptedAt == 0 &&
                asking.roundTrip != 0 && news.serial >= asking.roundTrip)
                priAccept(asking);
        return;
    }
}

// When the window of another program the user pressed in gets the keys, the manager has acted on
// the press: heard for the latest such window only.
void FSdlDesk::priHearPressed(unsigned long client)
{
    const unsigned long previous = std::exchange(m_iHeardPressed, client);
    unsigned long asOf = 0;
    if (X11HearKeysOf(priAny(), client, previous == m_iCheckWindow ? 0 : previous, asOf))
        m_judge.PressReached(asOf);
}

// Keys came to `window`, the event numbered `serial` telling so: judged as they come, in the
// server's order of what the user and the program did.
void FSdlDesk::priJudgeKeys(FSdlDeskWindow* window, unsigned long serial)
{
    const FDeskVerdict verdict = m_judge.KeysCame(window, serial, priPointerOverProgram());
    const unsigned long x = X11WindowOf(SdlOf(window));
    // Only to a window on the screen that takes keys: the one pressed may have gone with the press,
    // and the keys are the user's then.
    const bool gone = verdict.back && !X11TakesKeys(SdlOf(window), verdict.to);
    if (verdict.back && !gone) {
        DebugTrace("FSdlDesk: keys came to %lx (event %lu), the manager's answer to change %d\n", x, serial,
                   static_cast<int>(verdict.cause));
        m_pGiveBackFrom = window;
        m_iGiveBackTo = verdict.to;
        m_iGiveBackPress = verdict.pressTime;
        m_eGiveBackCause = verdict.cause;
        m_pGiveBackWent = static_cast<const FSdlDeskWindow*>(verdict.went);
        m_iGiveBackFor = m_iUserCame;
        return;
    }
    // Gone back once for the press already: the manager keeps its choice, and the press stands.
    if (!verdict.users && !gone && m_judge.PressClient() != 0) {
        DebugTrace(
            "FSdlDesk: keys came to %lx (event %lu), the manager's answer to change %d, again: they stay\n",
            x, serial, static_cast<int>(verdict.cause));
        return;
    }
    m_times.NoteKeysBrought(m_iSwitchEnd, SteadyMs());
    // The manager's answer to a window the user opened is no doing of theirs.
    if (!verdict.users && !gone) {
        DebugTrace("FSdlDesk: keys came to %lx (event %lu), the manager's answer to change %d\n", x, serial,
                   static_cast<int>(verdict.cause));
        return;
    }
    DebugTrace("FSdlDesk: keys came to %lx (event %lu) by the user's doing\n", x, serial);
    priUserCame(serial);
}

// The user did something that brings the keys to the program, or may, the event numbered `serial`:
// what a manager does next is for it, whatever it did before.
void FSdlDesk::priUserCame(unsigned long serial)
{
    m_judge.UserCame(serial);
    ++m_iUserCame;
    priWatchPointer();
}

// A change of the program's own that a manager may answer, as of the next request.
void FSdlDesk::priChanged(FSdlDeskWindow* window, EDeskChange change, unsigned long holder)
{
    SDL_Window* sdl = SdlOf(window);
    if (!X11Has(sdl))
        return;
    // The windows it belongs with, or was shown over.
    std::vector<const void*> with;
    for (const FSdlDeskWindow* other : {window->DeskOwner(), window->DeskShownOver()})
        for (size_t left = m_windows.size(); other && other != window && left > 0; --left) {
            if (std::find(with.begin(), with.end(), other) == with.end())
                with.push_back(other);
            other = other->DeskOwner();
        }
    DebugTrace("FSdlDesk: change %d of %lx at request %lu\n", static_cast<int>(change), X11WindowOf(sdl),
               X11NextRequest(sdl));
    m_judge.Changed(window, change, X11NextRequest(sdl), holder, with);
    priWatchPointer();
}

bool FSdlDesk::priPointerOverProgram() const
{
    int x = 0, y = 0;
    bool over = false;
    return X11PointerAt(priSdlWindows(), x, y, over) && over;
}

// The user's moves of the pointer are heard only while one may tell their keys from a manager's
// answer: a few a press elsewhere, none at rest or while the user works in another program.
void FSdlDesk::priWatchPointer()
{
    const bool watch = m_judge.Watching();
    if (watch == m_bWatchingPointer)
        return;
    m_bWatchingPointer = watch;
    X11HearPointer(priAny(), watch);
}

void FSdlDesk::KeyQueued(SDL_KeyboardEvent& key)
{
    // The library takes a release that a press of the same key follows within 2 ms for the key's
    // repeat: it drops the release and marks the press a repeat, which no shortcut acts on. The
    // server told the release: the press is a new one.
    if (m_serverKey.read && m_serverKey.again)
        key.repeat = 0;
    constexpr size_t kKept = 64;
    if (m_keyNotes.size() >= kKept)
        m_keyNotes.pop_front();
    m_keyNotes.push_back({key.timestamp, static_cast<int>(key.keysym.scancode), key.repeat, m_serverKey});
    m_serverKey = FServerKey();
}

void FSdlDesk::PressQueued(const SDL_MouseButtonEvent& press)
{
    constexpr size_t kKept = 64;
    if (m_keyNotes.size() >= kKept)
        m_keyNotes.pop_front();
    m_keyNotes.push_back({press.timestamp, -static_cast<int>(press.button), 0, m_serverKey});
    m_serverKey = FServerKey();
}

bool FSdlDesk::ModifiersOf(const SDL_MouseButtonEvent& press, uint16_t& mod)
{
    const auto note = std::find_if(m_keyNotes.begin(), m_keyNotes.end(), [&press](const FKeyNote& n) {
        return n.timestamp == press.timestamp && n.scancode == -static_cast<int>(press.button);
    });
    if (note == m_keyNotes.end())
        return false;
    const FServerKey server = note->server;
    m_keyNotes.erase(m_keyNotes.begin(), note + 1);
    mod = server.mod;
    return server.read;
}

uint16_t FSdlDesk::ModifiersOf(const SDL_KeyboardEvent& key)
{
    const auto note = std::find_if(m_keyNotes.begin(), m_keyNotes.end(), [&key](const FKeyNote& n) {
        return n.timestamp == key.timestamp && n.scancode == static_cast<int>(key.keysym.scancode) &&
               n.repeat == key.repeat;
    });
    if (note == m_keyNotes.end())
        return key.keysym.mod;
    const FServerKey server = note->server;
    // Those before it went to no window (dropped under a box).
    m_keyNotes.erase(m_keyNotes.begin(), note + 1);
    if (!server.read)
        return key.keysym.mod;
    constexpr uint16_t kHeld = KMOD_SHIFT | KMOD_CTRL | KMOD_ALT;
    return static_cast<uint16_t>((key.keysym.mod & ~kHeld) | server.mod);
}

void FSdlDesk::ActOnNews()
{
    if (std::exchange(m_bPressNews, false) && !ManagerRuns())
        priKeysToPressed();
    if (FSdlDeskWindow* pressed = std::exchange(m_pPressedAsking, nullptr); priLive(pressed)) {
        if (FAsking* asking = priAsking(pressed); asking && asking->acceptedAt == 0)
            priAccept(*asking);
        Pressed(pressed);
    }
    if (m_pGiveBackFrom)
        priGiveBack();
    if (m_bActiveNews) {
        m_bActiveNews = false;
        if (FSdlDeskWindow* again = std::exchange(m_pAskAgain, nullptr);
            again && m_iAskAgainFor == m_iUserCame && priLive(again) && priOnScreen(again) &&
            priKeysAt() == EX11Keys::kOther && m_times.DoingElsewhere(SteadyMs()) == 0) {
            DebugTrace(
                "FSdlDesk: the manager gave the keys to another program as of %u: %lx asked for again\n",
                m_times.Activated(SteadyMs()), X11WindowOf(SdlOf(again)));
            priSendKeys(again, EKeysCause::kVacant);
            m_pAskAgain = nullptr;
        }
        if (ManagerRuns()) {
            priAskingMadeActive();
            // The manager's choice of a window that takes no keys is known as of its time only
            // now: the hand-on, refused as of an earlier time, is made again.
            priKeysBackFromPalette();
            // Not keys that went back to where the user pressed: the manager may not have moved
            // them yet.
            const unsigned long holder = X11KeysHolder(priAny());
            for (FSdlDeskWindow* window : m_shown)
                if (holder != 0 && X11WindowOf(SdlOf(window)) == holder) {
                    if (!m_judge.WentBack(window))
                        priHandOn(window);
                    break;
                }
            priCarryOutHandOn();
        }
    }
    if (m_bWorkspaceNews) {
        m_bWorkspaceNews = false;
        if (ManagerRuns())
            priBackToWorkspace();
    }
}

// Where no manager runs the program does its work: the window of another program the user
// pressed in gets the keys, wherever they were among the program's windows or nobody's, as of now
// (the display library gives a window it maps the keys as of whenever it does), every doing of
// the user's up to now read: a press in the program since keeps them.
void FSdlDesk::priKeysToPressed()
{
    SDL_Window* any = priAny();
    const unsigned long client = m_judge.PressClient();
    if (!any || client == 0)
        return;
    const uint32_t now = priNow();
    if (now == 0 || m_judge.PressClient() != client || priKeysAt() == EX11Keys::kOther ||
        !X11TakesKeys(any, client))
        return;
    const bool given = X11GiveKeysTo(any, client, now);
    DebugTrace("FSdlDesk: the user pressed in %lx, which %s the keys as of %u\n", client,
               given ? "gets" : "could not get", now);
}

// Keys a manager gave a window of the program as its answer to a change of the program's own go
// back where the user had put them, while the window still has them.
void FSdlDesk::priGiveBack()
{
    // Whatever the user did up to now is heard first: a busy program reads late, and a press
    // since (on the window that got the keys, or closing the one they would go to) keeps them.
    priNow();
    if (!m_pGiveBackFrom)
        return;
    FSdlDeskWindow* from = std::exchange(m_pGiveBackFrom, nullptr);
    const unsigned long to = std::exchange(m_iGiveBackTo, 0);
    if (!priLive(from) || m_iGiveBackFor != m_iUserCame || !X11HoldsKeys(SdlOf(from))) {
        DebugTrace("FSdlDesk: keys the manager gave %lx stay: %s\n", X11WindowOf(SdlOf(from)),
                   m_iGiveBackFor != m_iUserCame ? "the user may have come since" : "they went on");
        return;
    }
    // Counted as they go back, not as they came: keys that went on by themselves meanwhile may
    // come again.
    const FSdlDeskWindow* went = std::exchange(m_pGiveBackWent, nullptr);
    m_judge.HandedBack(from, went);
    priWatchPointer();
    priKeysBack(SdlOf(from), to, m_iGiveBackPress);
    // Read by the click journey: once per click, window and cause.
    if (went && priLive(went))
        DebugTrace(
            "FSdlDesk: keys the manager gave %lx go back to %lx, where the user pressed at %u (a fallback "
            "as %lx went)\n",
            X11WindowOf(SdlOf(from)), to, m_iGiveBackPress, X11WindowOf(SdlOf(went)));
    else
        DebugTrace("FSdlDesk: keys the manager gave %lx go back to %lx, where the user pressed at %u\n",
                   X11WindowOf(SdlOf(from)), to, m_iGiveBackPress);
    // It came while the user was elsewhere: it asks for attention until they come to it.
    if (m_eGiveBackCause == EDeskChange::kCame)
        priAskLate(from);
}

// Keys a manager (or the display library) gave a window of the program go back to `holder`,
// another program's window: through the manager, as of the user's press there (`pressTime`, 0
// where they go back to the window that had them as one came by itself), or of the manager's
// activation of the program's window that undid it, where that came later (a manager that moved
// the keys by its own clock refuses an older request). Where none runs directly, as of now (the
// display library gives them as of whenever it maps a window), every doing up to now read.
void FSdlDesk::priKeysBack(SDL_Window* any, unsigned long holder, uint32_t pressTime)
{
    if (holder <= 1)
        return;
    const uint64_t at = SteadyMs();
    if (ManagerRuns())
        X11AskActiveFor(
            any, holder,
            DeskLaterTime(pressTime != 0 ? pressTime : m_times.DoingTime(at), m_times.Activated(at)));
    else
        X11GiveKeysTo(any, holder, priNow());
}

void FSdlDesk::Add(FSdlDeskWindow* window)
{
    m_windows.push_back(window);
    // Which frame a manager puts around it is asked at once, to be known once it is shown.
    if (ManagerRuns())
        X11AskFrame(SdlOf(window));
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
    if (m_pGiveBackFrom == window)
        m_pGiveBackFrom = nullptr;
    if (m_pGiveBackWent == window)
        m_pGiveBackWent = nullptr;
    if (m_pPressedAsking == window)
        m_pPressedAsking = nullptr;
    if (m_pAskAgain == window)
        m_pAskAgain = nullptr;
    m_judge.Forget(window);
    EraseIf(m_arrivals, [window](const FSdlDeskWindow* other) { return other == window; });
    EraseIf(m_shown, [window](const FSdlDeskWindow* other) { return other == window; });
    EraseIf(m_asking, [window](const FAsking& asking) { return asking.window == window; });
    EraseIf(m_unowned, [window](const auto& unowned) { return unowned.first == window; });
}

FSdlDesk::FAsking* FSdlDesk::priAsking(const FSdlDeskWindow* window)
{
    const auto it = std::find_if(m_asking.begin(), m_asking.end(),
                                 [window](const FAsking& asking) { return asking.window == window; });
    return it == m_asking.end() ? nullptr : &*it;
}

void FSdlDesk::priStopAsking(FSdlDeskWindow* window)
{
    if (!priAsking(window))
        return;
    EraseIf(m_asking, [window](const FAsking& asking) { return asking.window == window; });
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
    if (m_bManagerKnown)
        return m_bManager;
    SDL_Window* any = priAny();
    if (!any)
        return false;
    m_bManager = X11ManagerRuns(any, m_iCheckWindow);
    m_bManagerKnown = true;
    return m_bManager;
}

SDL_Window* FSdlDesk::priAny() const
{
    for (const FSdlDeskWindow* window : m_windows)
        if (SDL_Window* sdl = SdlOf(window))
            return sdl;
    return nullptr;
}

EX11Keys FSdlDesk::priKeysAt() const
{
    return X11KeysAt(priSdlWindows(), ManagerRuns());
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
    return SdlOf(priByX(xWindow));
}

FSdlDeskWindow* FSdlDesk::priByX(unsigned long xWindow) const
{
    for (FSdlDeskWindow* window : m_windows)
        if (SDL_Window* sdl = SdlOf(window); sdl && xWindow != 0 && X11WindowOf(sdl) == xWindow)
            return window;
    return nullptr;
}

void FSdlDesk::Prepare(FSdlDeskWindow* window)
{
    // Saved and restored places are the client area's: the frame a manager adds goes around it.
    X11PlaceClientAsAsked(SdlOf(window));
    if (window->DeskIsPalette())
        X11AcceptKeys(SdlOf(window), false);
    if (!m_bListening && X11Has(SdlOf(window))) {
        X11Listen(SdlOf(window));
        m_bListening = true;
        // Where the user works as the program starts: a manager that writes the same workspace
        // again (fvwm, awesome) moves nobody.
        m_iWorkspace = X11CurrentWorkspace(SdlOf(window));
    } else if (m_bListening) {
        X11HearRoot(SdlOf(window));
    }
}

// The server's clock now; by then every doing of the user's the server had seen has reached the
// desk, which a move of the keys as of now must not undo.
uint32_t FSdlDesk::priNow()
{
    // Read on a window of the program's own that no manager watches.
    const uint32_t now = X11ServerTime(priAny());
    // The round trip put them in the queue; read, they reach the watch.
    SDL_PumpEvents();
    return now;
}

// The time a move of the keys carries: the user's latest doing of the program's own, or a second
// start's hand-over. Where no manager runs nothing else moves them but the display library, as
// of whenever it maps a window, and other programs as they are pressed: as of now, once every
// doing up to now is read, before any elsewhere since. The program's start is the user's doing.
uint32_t FSdlDesk::priMoveTime()
{
    const uint64_t at = SteadyMs();
    const uint32_t time =
        DeskLaterTime(m_bHadKeys ? m_times.DoingTime(at) : 0, priAskedLately() ? m_iAskedAt : 0);
    if (time != 0 && ManagerRuns())
        return time;
    return m_times.MoveTime(priNow(), at);
}

void FSdlDesk::NoteUserAsked()
{
    // The user's doing in the program, though no key of theirs reached a window of it: what they
    // did before it in another program is behind them.
    m_iAskedAt = priNow();
    m_times.NoteDoingInProgram(m_iAskedAt, false, SteadyMs());
    // Now: the requests made so far were made for it.
    priUserCame(X11NextRequest(priAny()));
}

bool FSdlDesk::priAskedLately()
{
    if (m_iAskedAt == 0)
        return false;
    // What a hand-over opens may come on a later pass, once a worker has found it; what comes
    // long after it, when the user may be elsewhere, comes as anything else does.
    constexpr uint32_t kAskedForMs = 10000;
    const uint32_t now = priNow();
    return now != 0 && now - m_iAskedAt < kAskedForMs;
}

EDeskArrival FSdlDesk::ArrivalOf(FSdlDeskWindow* window)
{
    if (window->DeskIsPalette())
        return EDeskArrival::kPalette;
    // Every doing of the user's up to now read: a click elsewhere a moment ago counts.
    priNow();
    // The program's start, and what the user asked of it from elsewhere, come in front.
    if (!m_bHadKeys || priAskedLately())
        return EDeskArrival::kInFront;
    const EX11Keys keys = priKeysAt();
    if (keys == EX11Keys::kOther)
        return EDeskArrival::kQuietly;
    // Nobody has the keys and no window of the program is on the screen: the user minimised it,
    // or is on another workspace. A window that belonged to one there would not come at all. (One
    // a busy manager has yet to take on, as the start's first, is on its way to the screen.)
    if (keys == EX11Keys::kNobody && ManagerRuns() &&
        std::all_of(m_shown.begin(), m_shown.end(),
                    [](const FSdlDeskWindow* shown) { return X11OutOfSight(SdlOf(shown)); }))
        return EDeskArrival::kQuietly;
    // The user did something since their latest doing in the program: a click into another
    // program, say, which a manager has not read yet. (priAskedLately read everything up to now.)
    const uint32_t elsewhere = m_times.DoingElsewhere(SteadyMs());
    if (elsewhere == 0)
        return EDeskArrival::kInFront;
    DebugTrace(
        "FSdlDesk: %lx comes quietly: the user did something at %u, after their latest in the program\n",
        X11WindowOf(SdlOf(window)), elsewhere);
    return EDeskArrival::kQuietly;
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
        if (const uint32_t time = priMoveTime())
            X11SetShownAt(SdlOf(window), time);
        break;
    case EDeskArrival::kQuietly:
        // A time of 0 asks the manager to show it without the keys, and one that takes none is
        // given them by no manager that honours it; and a window it belongs to would come along
        // over the program the user works in.
        X11SetShownAt(SdlOf(window), 0);
        X11AcceptKeys(SdlOf(window), false);
        m_unowned.emplace_back(window, X11Unown(SdlOf(window)));
        m_iKeysHolder = priKeysAt() == EX11Keys::kOther ? X11KeysHolder(SdlOf(window)) : 0;
        break;
    }
    // Its map comes next: the change a manager (or the display library) may answer with the keys.
    if (arrival != EDeskArrival::kPalette)
        priChanged(window, arrival == EDeskArrival::kQuietly ? EDeskChange::kCameQuietly : EDeskChange::kCame,
                   m_iKeysHolder);
}

void FSdlDesk::AfterMap(FSdlDeskWindow* window, EDeskArrival arrival)
{
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), window), m_shown.end());
    m_shown.push_back(window);
    const bool manager = ManagerRuns();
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
        if (std::find(m_arrivals.begin(), m_arrivals.end(), window) == m_arrivals.end())
            m_arrivals.push_back(window);
        // Not on the screen yet while a manager takes it on: it takes the keys once it is.
        if (!priOnScreen(window)) {
            m_pKeysWhenViewable = window;
            m_eHandOnCause = EKeysCause::kOpened;
            m_iHandOnAt = priNow();
            DebugTrace("FSdlDesk: %lx takes the keys once on the screen\n", X11WindowOf(SdlOf(window)));
            return;
        }
        BringForward(window);
        break;
    case EDeskArrival::kQuietly:
        EraseIf(m_asking, [window](const FAsking& other) { return other.window == window; });
        m_asking.push_back(FAsking{window, 0});
        m_iKeysHolder = 0;
        X11AskAttention(SdlOf(window), true);
        break;
    }
    // The display library gives a window it maps the keys where it sees no manager, as of whenever
    // it does: where the user works elsewhere they go back before anything else is read.
    if (!manager) {
        priNow();
        if (m_pGiveBackFrom == window)
            priGiveBack();
    }
}

bool FSdlDesk::BeforeBox(SDL_Window* box)
{
    if (m_bListening)
        X11HearRoot(box);
    // Where another program has the keys, the manager is asked to show it without them, and it is
    // not raised: a manager may give a window raised the keys.
    const bool elsewhere = m_bHadKeys && priKeysAt() == EX11Keys::kOther;
    X11SetShownAt(box, elsewhere ? 0 : priMoveTime());
    return !elsewhere || !ManagerRuns();
}

bool FSdlDesk::GiveBoxKeys(SDL_Window* box)
{
    std::vector<SDL_Window*> ours = priSdlWindows();
    ours.push_back(box);
    const bool manager = ManagerRuns();
    const EX11Keys keys = X11KeysAt(ours, manager);
    if (keys == EX11Keys::kOther || (manager && keys != EX11Keys::kProgram))
        return false;
    if (!X11Has(box))
        return SDL_SetWindowInputFocus(box) == 0;
    return X11GiveKeys(box, priMoveTime());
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

void FSdlDesk::Viewable(FSdlDeskWindow* window, bool exposed)
{
    // What came by itself takes the keys the user gives it once it is on the screen: a manager
    // gives a window that says it takes none no keys, from a task bar or Alt+Tab either. Not before
    // the manager is done taking it on (one that gives every window it maps the keys all the same,
    // late on a busy machine, does so by then): it answers a request asked of it now once it is.
    FAsking* asking = priAsking(window);
    if (exposed && asking && asking->acceptedAt == 0 && asking->roundTrip == 0 &&
        X11Viewable(SdlOf(window))) {
        if (ManagerRuns())
            asking->roundTrip = X11AskManagerBack(SdlOf(window));
        else
            priAccept(*asking);
        DebugTrace("FSdlDesk: %lx is on the screen: it takes keys %s\n", X11WindowOf(SdlOf(window)),
                   asking->acceptedAt != 0 ? "now" : "once the manager answers");
    }
    // One that came in front, its content now wanted, without the keys, the user having gone
    // elsewhere meanwhile (before the manager read the doing that opened it): it came without them.
    const auto arrival = std::find(m_arrivals.begin(), m_arrivals.end(), window);
    if (exposed && arrival != m_arrivals.end()) {
        m_arrivals.erase(arrival);
        if (!asking && m_times.DoingElsewhere(SteadyMs()) != 0 && !X11HoldsKeys(SdlOf(window)))
            priAskLate(window);
    }
    if (window == m_pKeysWhenViewable)
        priCarryOutHandOn();
}

// Keys passed on to a window not yet on the screen, once it is: unless the user did something
// since, or another program has them. Whether they moved.
bool FSdlDesk::priCarryOutHandOn()
{
    FSdlDeskWindow* window = m_pKeysWhenViewable;
    if (!window)
        return false;
    if (!priLive(window) || !priMapped(window) || m_times.DoneSince(m_iHandOnAt, SteadyMs()) ||
        priKeysAt() == EX11Keys::kOther) {
        DebugTrace("FSdlDesk: keys no longer wait for %lx: %s\n", X11WindowOf(SdlOf(window)),
                   !priLive(window) || !priMapped(window) ? "it went" : "the user did something since");
        m_pKeysWhenViewable = nullptr;
        return false;
    }
    if (!X11Viewable(SdlOf(window)))
        return false;
    DebugTrace("FSdlDesk: %lx is on the screen, where keys wait for it\n", X11WindowOf(SdlOf(window)));
    priSendKeys(window, m_eHandOnCause);
    return m_pKeysWhenViewable == nullptr;
}

// The one place that moves the keys among the program's windows, to `window`, which takes them
// (no palette, not under a modal window).
void FSdlDesk::priSendKeys(FSdlDeskWindow* window, EKeysCause cause)
{
    SDL_Window* sdl = SdlOf(window);
    if (!sdl || !priMapped(window))
        return;
    const bool manager = ManagerRuns();
    const EX11Keys keys = priKeysAt();
    // The user moved on: keys passed on earlier stay where they are.
    if (window != m_pKeysWhenViewable && (cause == EKeysCause::kUserPress || cause == EKeysCause::kOpened))
        m_pKeysWhenViewable = nullptr;
    m_pActive = window;
    m_bHadKeys = true;
    // The user went to another program since their latest doing in this one: the keys stay theirs
    // there. Nothing is asked of a manager, which may not have read that doing yet (one that grants
    // a request whatever its time would undo it), and nothing moved. Read up to now first: a move
    // dated before a click the server has (awesome's answer to it carries an older time) would
    // keep the keys from the window clicked.
    if (manager)
        priNow();
    if (const uint32_t elsewhere = m_times.DoingElsewhere(SteadyMs())) {
        DebugTrace("FSdlDesk: keys to %lx (cause %d) left: the user did something elsewhere at %u\n",
                   X11WindowOf(sdl), static_cast<int>(cause), elsewhere);
        return;
    }
    // The program gives it the keys: the user is with it.
    priStopAsking(window);
    const uint32_t time = priMoveTime();
    // Asked for, wherever a manager put the keys meanwhile (the window of another program that
    // had them before a window the user answered): the user's latest doing is in the program. And
    // moved where they are among the program's windows, to stay where the manager expects them.
    // Without a manager the program is the one that moves them: on the user's press, and wherever
    // they are its own or nobody's (they went with a window), or the user asked for the program
    // from elsewhere.
    const bool direct = manager
                            ? keys == EX11Keys::kProgram
                            : cause == EKeysCause::kUserPress || keys != EX11Keys::kOther || priAskedLately();
    const char* done = "asked for";
    unsigned long request = 0;
    if (manager || direct)
        priChanged(window, EDeskChange::kAsked);
    if (manager) {
        X11AskActive(sdl, time);
        m_pAskAgain = cause == EKeysCause::kUserPress ? nullptr : window;
        m_iAskAgainFor = m_iUserCame;
    }
    if (direct) {
        if (manager && cause != EKeysCause::kUserPress)
            X11Raise(sdl);
        if (!X11Has(sdl)) {
            SDL_SetWindowInputFocus(sdl);
            done = "given";
        } else if (const bool heldBefore = X11HoldsKeys(sdl); X11GiveKeys(sdl, time, &request)) {
            // The server refuses a time older than the keys' last move silently: a manager (or the
            // display library) moved them since by a clock of its own. They follow as the manager
            // activates the window asked for, or once the program sees where they went.
            const bool held = X11HoldsKeys(sdl);
            // They came by the program's own request: no manager's answer to what it asked.
            if (held && !heldBefore)
                m_judge.GaveItself(window, request);
            if (held) {
                m_arrivals.erase(std::remove(m_arrivals.begin(), m_arrivals.end(), window), m_arrivals.end());
                if (m_pKeysWhenViewable == window)
                    m_pKeysWhenViewable = nullptr;
            } else {
                m_pKeysWhenViewable = window;
                m_eHandOnCause = cause;
                m_iHandOnAt = priNow();
            }
            done = held ? "given" : "refused";
        } else if (!X11Viewable(sdl)) {
            // Not on the screen yet (a manager frames it, or brings it from another
            // workspace): once it is.
            m_pKeysWhenViewable = window;
            m_eHandOnCause = cause;
            m_iHandOnAt = priNow();
            done = "put off";
        }
    }
    // What a manager does for the request, or the display library, comes after the press the
    // user may have made meanwhile elsewhere.
    // Read on a failed journey: where the keys went, and why.
    DebugTrace("FSdlDesk: keys to %lx (cause %d, held %d by %lx, manager %d) %s as of %u\n", X11WindowOf(sdl),
               static_cast<int>(cause), static_cast<int>(keys), X11KeysHolder(sdl), manager ? 1 : 0, done,
               time);
}

// The manager made active a window that came by itself before it took keys (a task bar, Alt+Tab, a
// switcher asked for it before the manager answered the program): the user chose it. It takes keys
// now, and those the manager gave its frame go to it, as of the manager's activation.
void FSdlDesk::priAskingMadeActive()
{
    const unsigned long active = X11ActiveWindow(priAny());
    for (FAsking& asking : m_asking) {
        FSdlDeskWindow* window = asking.window;
        if (asking.acceptedAt != 0 || active == 0 || X11WindowOf(SdlOf(window)) != active)
            continue;
        priAccept(asking);
        const unsigned long holder = X11KeysHolder(SdlOf(window));
        if (X11HoldsKeys(SdlOf(window)) || !X11IsOrFrames(SdlOf(window), holder))
            return;
        DebugTrace("FSdlDesk: the manager made %lx active and gave its frame the keys: they go to it\n",
                   active);
        m_times.NoteKeysBrought(m_iSwitchEnd, SteadyMs());
        priUserCame(X11NextRequest(SdlOf(window)));
        priBringForward(window, EKeysCause::kOpened);
        return;
    }
}

void FSdlDesk::priAccept(FAsking& asking)
{
    asking.acceptedAt = X11NextRequest(SdlOf(asking.window));
    DebugTrace("FSdlDesk: %lx takes keys from request %lu on\n", X11WindowOf(SdlOf(asking.window)),
               asking.acceptedAt);
    m_judge.Accepts(asking.window, asking.acceptedAt);
    X11AcceptKeys(SdlOf(asking.window), true);
}

// A window that came in front turns out to have come after the user went elsewhere, without the
// keys: it asks for attention, as one that came by itself, until the user comes to it.
void FSdlDesk::priAskLate(FSdlDeskWindow* window)
{
    if (priAsking(window) || window->DeskIsPalette())
        return;
    // It takes keys: those that come are the user's.
    m_asking.push_back(FAsking{window, 1});
    // A manager may answer with the keys (fvwm gives an urgent window them).
    priChanged(window, EDeskChange::kAsked);
    X11AskAttention(SdlOf(window), true);
    DebugTrace("FSdlDesk: %lx came without the keys, the user elsewhere since %u: it asks for attention\n",
               X11WindowOf(SdlOf(window)), m_times.DoingElsewhere(SteadyMs()));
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
    // A manager may give a window the program raises the keys (xfwm4 does): once the user went to
    // another program since their latest doing in this one, nothing is raised, and the keys stay
    // theirs there. Read up to now first: a click the server has, unread, counts.
    const bool elsewhere = manager && (priNow(), m_times.DoingElsewhere(SteadyMs()) != 0);
    // Under a modal window, that one comes, with the keys.
    if (FSdlDeskWindow* modal = priModalOver(window)) {
        if (!elsewhere)
            priBringModal(window, modal);
        if (!modal->DeskIsPalette())
            priSendKeys(modal, cause);
        return;
    }
    if (window->DeskIsPalette()) {
        if (manager && !elsewhere)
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
    priStopAsking(modal);
    const long here = X11CurrentWorkspace(SdlOf(window));
    const long there = X11WorkspaceOf(SdlOf(modal));
    if (here >= 0 && there >= 0 && here != there)
        X11MoveToWorkspace(SdlOf(modal), here);
    // A manager may leave what waits for an answer under other windows. Raised, the windows may
    // be given the keys: a press elsewhere that comes meanwhile gets them back.
    priChanged(modal, EDeskChange::kAsked);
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
    return priKeysAt() != EX11Keys::kOther;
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

// The window the user goes on in (the one it was shown over, or a batch's progress opened over the
// dialog that started it) takes the keys of a window that goes before it goes, or, not yet on the
// screen, once it is. Left to the manager, its choice as the window goes, made late on a busy
// machine, would come after a click of the user's elsewhere and undo it, or go to another
// program's window stacked higher, as of a clock of its own that no later request of the
// program's for the user's doing outranks.
void FSdlDesk::Going(FSdlDeskWindow* window, FSdlDeskWindow* back, bool hadKeys)
{
    // Its unmap comes after the hand-on below: a manager's fallback as it goes answers it. Where
    // another window of the program has the keys already, no manager falls back, unless it has yet
    // to give them this one, as it was asked to or it came.
    if (FSdlDeskWindow* holder = priByX(X11KeysHolder(SdlOf(window)));
        !holder || holder == window || m_judge.Awaited(window))
        priChanged(window, EDeskChange::kWent);
    if (!hadKeys || !back || back->DeskIsPalette() || !ManagerRuns())
        return;
    m_pKeysWhenViewable = back;
    m_eHandOnCause = EKeysCause::kGoing;
    m_iHandOnAt = priNow();
    const bool moved = priCarryOutHandOn();
    DebugTrace("FSdlDesk: %lx goes, %lx takes its keys %s\n", X11WindowOf(SdlOf(window)),
               X11WindowOf(SdlOf(back)), moved ? "now" : "once on the screen");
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
    if (back && (hadKeys || (!ManagerRuns() && priKeysAt() != EX11Keys::kOther)))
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
    // Under a window that waits for an answer, the click is for that one, wherever the keys were:
    // it comes with them.
    const bool underModal = priModalOver(window) != nullptr;
    if (ManagerRuns()) {
        // Read late, the press may be older than a click elsewhere since, which the window
        // asked for must not undo (a manager that honours a request whatever its time would).
        priNow();
        // What came by itself took no keys from the manager: clicked, it is the user's. And a
        // manager may keep the keys of a window clicked in a window of the program's over it
        // (one gives them to a window's transient): they go to the window clicked.
        const bool quiet = priBelongAgain(window) || priAsking(window);
        if (quiet)
            priStopAsking(window);
        if (quiet || underModal || !X11HoldsKeys(SdlOf(window)))
            priBringForward(window, EKeysCause::kUserPress);
        return;
    }
    if (underModal || m_pActive != window || SDL_GetKeyboardFocus() != SdlOf(window))
        priBringForward(window, EKeysCause::kUserPress);
}

bool FSdlDesk::KeysCame(FSdlDeskWindow* window)
{
    // Read late, the display's word may be stale: the keys a window was mapped with where no
    // manager runs went straight back. Keys a manager gave by a rule of its own go back.
    if ((X11Has(SdlOf(window)) && !X11HoldsKeys(SdlOf(window))) || window == m_pGiveBackFrom)
        return false;
    DebugTrace("FSdlDesk: keys came to %lx\n", X11WindowOf(SdlOf(window)));
    m_pAskAgain = nullptr;
    m_arrivals.erase(std::remove(m_arrivals.begin(), m_arrivals.end(), window), m_arrivals.end());
    priStopAsking(window);
    priBelongAgain(window);
    // The user is with the program: what they asked from elsewhere has come.
    m_iAskedAt = 0;
    if (priHandOn(window))
        return false;
    // Keys a manager gave another window of the program in place of one that goes on where the
    // window that had them went (the window that one belongs to) follow it.
    if (m_pKeysWhenViewable == window)
        m_pKeysWhenViewable = nullptr;
    else if (priCarryOutHandOn())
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

// The user came to a workspace where a window waits under a modal one that came while they were
// on another: the modal one comes here too, with the keys.
void FSdlDesk::priBackToWorkspace()
{
    const long here = X11CurrentWorkspace(priAny());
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
    const unsigned long holder = X11KeysHolder(priAny());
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
