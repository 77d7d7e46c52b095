#include "FSdlDesk.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>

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
    }
    return 1;
}

// Keys a manager gives a window that came by itself, sooner than this after it mapped it, are
// the manager's own rule, not the user's choice: nobody chooses a window that fast.
constexpr int32_t kAtOnceMs = 2000;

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
    m_bActiveNews = m_bWorkspaceNews = m_bKeysNews = false;
    m_pKeysBackFrom = nullptr;
    m_bManagerKnown = false;
    m_iCheckWindow = 0;
    m_iPressedClient = 0;
    m_iPressedAt = 0;
    m_iLastGiven = 0;
    m_iOwnChangeMs = 0;
    m_bPressNews = false;
    m_iUserCameTo = 0;
    m_bManagerDisregardsHints = false;
    m_bListening = false;
}

void FSdlDesk::Hear(const SDL_Event& event)
{
    FX11News news;
    if (!X11ReadNews(event, news))
        return;
    const uint64_t at = SteadyMs();
    switch (news.kind) {
    case EX11News::kNone:
        return;
    case EX11News::kDoingInProgram:
        // Keys typed into a window whose keys were not the user's for it were meant for the
        // program the user had gone to.
        if (const FSdlDeskWindow* window = priByX(news.window); !news.press && window && !TakesKeys(window)) {
            m_times.NoteDoingAnywhere(news.time, false, at);
            return;
        }
        m_times.NoteDoingInProgram(news.time, news.press, at);
        return;
    case EX11News::kDoingAnywhere:
        // A press on a window of the program is the user's doing in it, also where no event of
        // it comes: on a frame around one, which the manager takes.
        if (!news.press) {
            m_times.NoteDoingAnywhere(news.time, false, at);
            return;
        }
        if (unsigned long client = 0; X11PointerOver(priSdlWindows(), news.time, client)) {
            DebugTrace("FSdlDesk: the user pressed in the program at %u\n", news.time);
            m_times.NoteDoingInProgram(news.time, true, at);
            m_pKeysBackFrom = nullptr;
        } else {
            DebugTrace("FSdlDesk: the user pressed in %lx at %u\n", client, news.time);
            m_times.NoteDoingAnywhere(news.time, true, at);
            m_iPressedClient = client;
            m_iPressedAt = news.time;
            m_iUserCameTo = 0;
            m_bPressNews = true;
        }
        return;
    case EX11News::kActiveChanged: {
        m_times.NoteActivated(news.time, at);
        m_bActiveNews = true;
        // The manager made a window of the program active: it read what the user did before, and
        // the user is with the program, unless the manager did so by a rule of its own (a window
        // that came by itself, one that came or went after the user went elsewhere), or the
        // program gave it the keys itself, which the manager only notes, as often as it likes
        // until another window is active.
        const unsigned long active = X11ActiveWindow(priAny());
        if (active == 0 || active == m_iLastGiven)
            return;
        m_iLastGiven = 0;
        if (FSdlDeskWindow* window = priByX(active);
            window && TakesKeys(window) && priUsersKeys(window, news.time))
            m_times.NoteDoingInProgram(news.time, false, at);
        return;
    }
    case EX11News::kUserActivates:
        // The user chose a window of the program on a task bar or pager: their doing in the
        // program, though none of their presses or keys reached it.
        DebugTrace("FSdlDesk: a task bar asks for %lx\n", news.window);
        if (priByX(news.window)) {
            m_iUserCameTo = news.window;
            m_times.NoteDoingInProgram(news.time != 0 ? news.time : X11ServerTime(priAny()), false, at);
        }
        return;
    case EX11News::kWorkspaceChanged:
        m_bWorkspaceNews = true;
        return;
    case EX11News::kManagerChanged:
        m_bManagerKnown = false;
        m_bManagerDisregardsHints = false;
        return;
    case EX11News::kWindowGone:
        if (news.window == m_iCheckWindow)
            m_bManagerKnown = false;
        return;
    case EX11News::kKeysCame: {
        // Keys a manager gave by a rule of its own (to a window that came by itself, as it came; to a
        // palette, as one gives every window it maps or that is clicked the keys, whatever it asks;
        // to any window as one came or went after the user went elsewhere) go back at once, once
        // what came with them is read: the user may have come back meanwhile. Until then keys typed
        // into the window are not its. (The display library tells the program of them later.)
        FSdlDeskWindow* window = priByX(news.window);
        if (!window)
            return;
        if (!window->DeskIsPalette()) {
            if (!priUsersKeys(window, X11ServerTime(SdlOf(window)))) {
                if (!priAsking(window))
                    m_pKeysBackFrom = window;
                m_bKeysNews = true;
            }
            return;
        }
        if (!ManagerRuns())
            return;
        m_bManagerDisregardsHints = true;
        FSdlDeskWindow* back = priKeysBeforePalette(window);
        if (back && priOnScreen(back)) {
            // As of the moment they were seen moved among the program's windows.
            const uint32_t time = m_times.MoveTime(X11ServerTime(SdlOf(back)), at);
            const bool given = X11GiveKeys(SdlOf(back), time);
            DebugTrace("FSdlDesk: keys the manager gave the palette %lx %s to %lx as of %u\n", news.window,
                       given ? "went back" : "could not go back", X11WindowOf(SdlOf(back)), time);
        }
        return;
    }
    }
}

void FSdlDesk::ActOnNews()
{
    // After the press, and as a manager moves the keys (its choice of where they go as a window
    // of the program goes may undo the press).
    if (m_bPressNews || m_bActiveNews) {
        m_bPressNews = false;
        priKeysToPressed();
    }
    if (m_bKeysNews) {
        m_bKeysNews = false;
        if (FSdlDeskWindow* window = priByX(X11KeysHolder(priAny())))
            priGiveBackArrivalKeys(window) || priTakeBackKeys(window);
    }
    if (m_bActiveNews) {
        m_bActiveNews = false;
        if (ManagerRuns()) {
            // The manager's choice of a window that takes no keys is known as of its time only
            // now: the hand-on, refused as of an earlier time, is made again.
            priKeysBackFromPalette();
            const unsigned long holder = X11KeysHolder(priAny());
            for (FSdlDeskWindow* window : m_shown)
                if (holder != 0 && X11WindowOf(SdlOf(window)) == holder) {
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
    if (m_pKeysBackFrom == window)
        m_pKeysBackFrom = nullptr;
    priForgetArrival(window);
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), window), m_shown.end());
    m_asking.erase(std::remove_if(m_asking.begin(), m_asking.end(),
                                  [window](const FAsking& asking) { return asking.window == window; }),
                   m_asking.end());
    m_unowned.erase(std::remove_if(m_unowned.begin(), m_unowned.end(),
                                   [window](const auto& unowned) { return unowned.first == window; }),
                    m_unowned.end());
}

// The window had the keys since it came: it came with them.
void FSdlDesk::priForgetArrival(const FSdlDeskWindow* window)
{
    m_arrivals.erase(std::remove_if(m_arrivals.begin(), m_arrivals.end(),
                                    [window](const FArrival& arrival) { return arrival.window == window; }),
                     m_arrivals.end());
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
    m_asking.erase(std::remove_if(m_asking.begin(), m_asking.end(),
                                  [window](const FAsking& asking) { return asking.window == window; }),
                   m_asking.end());
    X11AskAttention(SdlOf(window), false);
}

bool FSdlDesk::TakesKeys(const FSdlDeskWindow* window) const
{
    return window != m_pKeysBackFrom &&
           std::none_of(m_asking.begin(), m_asking.end(),
                        [window](const FAsking& asking) { return asking.window == window; });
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

// Where the keys are now is known, among the program's windows or gone with one, moved there by
// a clock not the user's (a manager's, the display library's, the server's as a window goes): as
// of now, once every doing of the user's before has been read, unless one was elsewhere.
void FSdlDesk::priNoteKeysSeen()
{
    const uint32_t now = priNow();
    if (now != 0 && m_times.DoingElsewhere(SteadyMs()) == 0 && priKeysAt() != EX11Keys::kOther)
        m_times.NoteKeysSeen(now, SteadyMs());
}

// The time of the doing the program acts on: the user's latest in the program (a press, a key,
// the manager's activation of one of its windows), or a second start's hand-over; never as late
// as a doing elsewhere since.
uint32_t FSdlDesk::priDoingTime()
{
    const uint32_t now = priNow();
    const uint64_t at = SteadyMs();
    // A second start's hand-over is the user's doing, though no key of theirs reached a window
    // of the program.
    const uint32_t time =
        DeskLaterTime(m_bHadKeys ? m_times.DoingTime(priKeysAt(), at) : 0, priAskedLately() ? m_iAskedAt : 0);
    // The program's start is the user's doing too.
    return m_times.MoveTime(time != 0 ? time : now, at);
}

void FSdlDesk::NoteUserAsked()
{
    // The user's doing in the program, though no key of theirs reached a window of it: what they
    // did before it in another program is behind them.
    m_iAskedAt = priNow();
    m_times.NoteDoingInProgram(m_iAskedAt, false, SteadyMs());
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
    // or is on another workspace. A window that belonged to one there would not come at all.
    if (keys == EX11Keys::kNobody && ManagerRuns() &&
        std::none_of(m_shown.begin(), m_shown.end(),
                     [](const FSdlDeskWindow* shown) { return X11Viewable(SdlOf(shown)); }))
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
        if (const uint32_t time = priDoingTime())
            X11SetShownAt(SdlOf(window), time);
        break;
    case EDeskArrival::kQuietly:
        // A time of 0 asks the manager to show it without the keys, and one that takes none is
        // given them by no manager that honours it; and a window it belongs to would come along
        // over the program the user works in. Keys given all the same go back to whoever had
        // them.
        X11SetShownAt(SdlOf(window), 0);
        X11AcceptKeys(SdlOf(window), false);
        m_unowned.emplace_back(window, X11Unown(SdlOf(window)));
        m_iKeysHeldAt = priNow();
        m_iKeysHolder = X11KeysHolder(SdlOf(window));
        m_bKeysWereOurs = priKeysAt() == EX11Keys::kProgram;
        // Where they are as of now: a manager that gives a new window the keys as of the latest
        // time it saw, older, is refused by the server.
        if (ManagerRuns() && !m_bKeysWereOurs) {
            const bool kept = priKeysBack(SdlOf(window), m_iKeysHolder, m_iKeysHeldAt, false, m_iKeysHeldAt);
            DebugTrace("FSdlDesk: %lx comes quietly; the keys stay in %lx%s\n", X11WindowOf(SdlOf(window)),
                       m_iKeysHolder, kept ? " as of now" : "");
        }
        break;
    }
}

void FSdlDesk::AfterMap(FSdlDeskWindow* window, EDeskArrival arrival)
{
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), window), m_shown.end());
    m_shown.push_back(window);
    const bool manager = ManagerRuns();
    const uint64_t at = SteadyMs();
    m_iOwnChangeMs = at;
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
        m_arrivals.erase(std::remove_if(m_arrivals.begin(), m_arrivals.end(),
                                        [&](const FArrival& other) {
                                            return other.window == window || at - other.atMs >= kAtOnceMs;
                                        }),
                         m_arrivals.end());
        m_arrivals.push_back(FArrival{window, at, false});
        // Not on the screen yet while a manager takes it on: it takes the keys once it is.
        if (!priOnScreen(window)) {
            m_pKeysWhenViewable = window;
            m_eHandOnCause = EKeysCause::kOpened;
            m_iHandOnAt = priNow();
            DebugTrace("FSdlDesk: %lx takes the keys once on the screen\n", X11WindowOf(SdlOf(window)));
            return;
        }
        BringForward(window);
        return;
    case EDeskArrival::kQuietly: {
        m_asking.erase(std::remove_if(m_asking.begin(), m_asking.end(),
                                      [window](const FAsking& other) { return other.window == window; }),
                       m_asking.end());
        m_asking.push_back(FAsking{window, m_iKeysHolder, m_iKeysHeldAt, m_bKeysWereOurs, 0, false, false});
        // The display library waited for the map: the manager has taken the window on by now.
        const uint32_t mappedAt = priNow();
        if (FAsking* asking = priAsking(window))
            asking->mappedAt = mappedAt;
        // The display library gave it the keys as it mapped it, where no manager runs.
        if (!manager)
            priKeysBack(SdlOf(window), m_iKeysHolder, m_iKeysHeldAt, m_bKeysWereOurs, mappedAt);
        m_iKeysHolder = 0;
        X11AskAttention(SdlOf(window), true);
        return;
    }
    }
}

void FSdlDesk::BeforeBox(SDL_Window* box)
{
    if (m_bListening)
        X11HearRoot(box);
    // Where another program has the keys, the manager is asked to show it without them.
    const bool elsewhere = m_bHadKeys && priKeysAt() == EX11Keys::kOther;
    X11SetShownAt(box, elsewhere ? 0 : priDoingTime());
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
    return X11GiveKeys(box, priDoingTime());
}

void FSdlDesk::AfterBox(SDL_Window* owner, bool tookKeys)
{
    if (!tookKeys || !owner)
        return;
    priNoteKeysSeen();
    for (FSdlDeskWindow* window : m_windows)
        if (SdlOf(window) == owner) {
            priBringForward(window, EKeysCause::kVacant);
            return;
        }
}

void FSdlDesk::Viewable(FSdlDeskWindow* window, bool exposed)
{
    // What came by itself takes the keys the user gives it once it is on the screen: a manager
    // gives a window that says it takes none no keys, from a task bar or Alt+Tab either. Once its
    // content is wanted, after the events that came with that: a manager that gives it the keys
    // all the same as it maps it does so by then, and is known by it.
    FAsking* asking = priAsking(window);
    // Nothing waited for the map: it came now.
    if (asking && asking->mappedAt == 0)
        asking->mappedAt = X11ServerTime(SdlOf(window));
    if (exposed && asking && !asking->acceptsKeys && X11Viewable(SdlOf(window))) {
        asking->acceptsKeys = true;
        X11AcceptKeys(SdlOf(window), true);
    }
    // One that came in front, its content now wanted, without the keys, the user having gone
    // elsewhere meanwhile (before the manager read the doing that opened it): it came without them.
    const auto arrival = std::find_if(m_arrivals.begin(), m_arrivals.end(), [window](const FArrival& other) {
        return other.window == window && !other.exposed;
    });
    if (exposed && arrival != m_arrivals.end()) {
        arrival->exposed = true;
        if (!asking && m_times.DoingElsewhere(SteadyMs()) != 0 && !X11HoldsKeys(SdlOf(window)))
            priAskLate(window, X11ServerTime(SdlOf(window)));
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

// The one place that moves the keys, to `window`, which takes them (no palette, not under a
// modal window).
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
    const uint32_t asked = priDoingTime();
    m_pActive = window;
    m_bHadKeys = true;
    // The user went to another program since their latest doing in this one: the keys stay theirs
    // there. Nothing is asked of a manager, which may not have read that doing yet (one that grants
    // a request whatever its time would undo it), and nothing moved: a manager may date the move
    // for that doing no later than the user's doing here.
    if (const uint32_t elsewhere = m_times.DoingElsewhere(SteadyMs())) {
        DebugTrace("FSdlDesk: keys to %lx (cause %d) left: the user did something elsewhere at %u\n",
                   X11WindowOf(sdl), static_cast<int>(cause), elsewhere);
        return;
    }
    // The program gives it the keys: the user is with it.
    priStopAsking(window);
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
            X11AskActive(sdl, asked);
    }
    // Without a manager the program is the one that moves them: on the user's press, and
    // wherever they are its own or nobody's (they went with a window), or the user asked for
    // the program from elsewhere. With one, only between its own windows.
    const bool direct = manager
                            ? keys == EX11Keys::kProgram
                            : cause == EKeysCause::kUserPress || keys != EX11Keys::kOther || priAskedLately();
    const char* done = "left";
    const uint32_t time = asked;
    if (direct) {
        if (manager && cause != EKeysCause::kUserPress)
            X11Raise(sdl);
        if (!X11Has(sdl)) {
            SDL_SetWindowInputFocus(sdl);
            done = "given";
        } else if (X11GiveKeys(sdl, time)) {
            // The server refuses a time older than the keys' last move silently: a manager (or the
            // display library) moved them among the program's windows since by a clock of its own,
            // or the user did something elsewhere. In the first case they follow once the program
            // sees where they are, as of then, unless the user did something meanwhile.
            const bool held = X11HoldsKeys(sdl);
            if (held) {
                m_iLastGiven = X11WindowOf(sdl);
                priForgetArrival(window);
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
    // Read on a failed journey: where the keys went, and why.
    DebugTrace("FSdlDesk: keys to %lx (cause %d, held %d, manager %d) %s as of %u\n", X11WindowOf(sdl),
               static_cast<int>(cause), static_cast<int>(keys), manager ? 1 : 0, done, time);
}

// Whether keys that came to `window` (`now` being the server's clock) are the user's choice, not
// a manager's rule (or the display library's): a task bar or pager asked for the window for the
// user; or the user did nothing elsewhere since their latest doing in the program; or nothing of
// the program came or went lately, which is what a manager acts on by rules of its own (its focus
// on a new window, its fallback as one goes), late on a busy machine, unless the user's latest
// doing is a press in another program. A window that came by itself takes none while it says it
// takes none, nor the first that come at once as it came from a manager that gives every new
// window the keys, whatever it asks.
bool FSdlDesk::priUsersKeys(FSdlDeskWindow* window, uint32_t now)
{
    if (m_iUserCameTo != 0 && X11WindowOf(SdlOf(window)) == m_iUserCameTo)
        return true;
    const uint64_t at = SteadyMs();
    // The user's latest doing, a moment ago, is a press in another program: what a manager does
    // after it is its own, however quiet the program was (its activation for an earlier press
    // here, late on a busy machine, among it).
    if (const uint32_t elsewhere = m_times.DoingElsewhere(at);
        m_iPressedClient != 0 && elsewhere != 0 && !DeskBefore(m_iPressedAt, elsewhere) &&
        !m_times.DoneSince(m_iPressedAt, at) && static_cast<int32_t>(now - m_iPressedAt) < kAtOnceMs)
        return false;
    if (const FAsking* asking = priAsking(window)) {
        if (!asking->acceptsKeys)
            return false;
        const bool atOnce = asking->mappedAt == 0 || static_cast<int32_t>(now - asking->mappedAt) < kAtOnceMs;
        if (m_bManagerDisregardsHints && !asking->keysCame && atOnce)
            return false;
    }
    return m_times.DoingElsewhere(at) == 0 || at - m_iOwnChangeMs >= static_cast<uint64_t>(kAtOnceMs);
}

// Keys a manager gave a window that came by itself by a rule of its own go back where they were,
// as of now, unless the user did something since. Whether they went.
bool FSdlDesk::priGiveBackArrivalKeys(FSdlDeskWindow* window)
{
    FAsking* asking = priAsking(window);
    if (!asking || (asking->keysHolder <= 1 && m_iPressedClient == 0) || !ManagerRuns() ||
        !X11HoldsKeys(SdlOf(window)))
        return false;
    const uint32_t now = priNow();
    if (now == 0)
        return false;
    // Keys given to a window that says it takes none are the manager's own rule.
    if (!asking->acceptsKeys)
        m_bManagerDisregardsHints = true;
    if (priUsersKeys(window, now)) {
        asking->keysCame = true;
        return false;
    }
    const bool back =
        priKeysBack(SdlOf(window), asking->keysHolder, asking->heldAt, asking->keysWereOurs, now);
    // Not back where the manager moved them again meanwhile: tried again as they come again.
    asking->keysCame = asking->keysCame || back;
    DebugTrace("FSdlDesk: keys the manager gave %lx as it came %s\n", X11WindowOf(SdlOf(window)),
               back ? "went back" : "could not go back");
    return back;
}

// Keys a manager (or the display library) gave a window of the program by a rule of its own
// after the user pressed in another program go back there at once; keys typed into the window
// meanwhile were meant for it. One that came lately came without the keys: it asks for attention.
// Whether they went back.
bool FSdlDesk::priTakeBackKeys(FSdlDeskWindow* window)
{
    if (priAsking(window) || window->DeskIsPalette() || !X11HoldsKeys(SdlOf(window)))
        return false;
    const uint32_t now = priNow();
    if (now == 0)
        return false;
    if (priUsersKeys(window, now)) {
        if (m_pKeysBackFrom == window)
            m_pKeysBackFrom = nullptr;
        return false;
    }
    // The user pressed in another program since their latest doing in this one.
    const uint64_t at = SteadyMs();
    if (m_iPressedClient == 0 || DeskBefore(m_iPressedAt, m_times.DoingElsewhere(at)))
        return false;
    m_pKeysBackFrom = window;
    const bool back = priKeysBack(SdlOf(window), 0, 0, true, now);
    DebugTrace("FSdlDesk: keys the manager gave %lx after the user pressed in %lx %s\n",
               X11WindowOf(SdlOf(window)), m_iPressedClient, back ? "went back" : "could not go back");
    const auto arrival = std::find_if(m_arrivals.begin(), m_arrivals.end(),
                                      [window](const FArrival& other) { return other.window == window; });
    if (arrival != m_arrivals.end() && at - arrival->atMs < static_cast<uint64_t>(kAtOnceMs))
        priAskLate(window, now);
    return back;
}

// The user pressed in another program's window a moment ago, their latest doing, and the keys are
// still, or again, in a window of the program or nobody's: they go there, whoever else moves them
// (a manager that passed the press on to nobody, or undid it as a window of the program went; where
// none runs, a program that does not take the keys on a press); never to a window that takes none
// (a dock, the desktop).
void FSdlDesk::priKeysToPressed()
{
    SDL_Window* any = priAny();
    if (!any || m_iPressedClient == 0)
        return;
    const uint32_t now = priNow();
    const uint32_t elsewhere = m_times.DoingElsewhere(SteadyMs());
    if (now == 0 || elsewhere == 0 || DeskBefore(m_iPressedAt, elsewhere) ||
        static_cast<int32_t>(now - m_iPressedAt) >= kAtOnceMs || priKeysAt() == EX11Keys::kOther ||
        !X11TakesKeys(any, m_iPressedClient))
        return;
    const unsigned long from = X11KeysHolder(any);
    const bool moved = priKeysBack(any, 0, 0, true, now);
    DebugTrace("FSdlDesk: the user pressed in %lx, where the keys %s from %lx\n", m_iPressedClient,
               moved ? "went" : "could not go", from);
}

// A window that came in front turns out to have come after the user went elsewhere, without the
// keys: it asks for attention, as one that came by itself, until the user comes to it.
void FSdlDesk::priAskLate(FSdlDeskWindow* window, uint32_t now)
{
    priForgetArrival(window);
    if (priAsking(window) || window->DeskIsPalette())
        return;
    m_asking.push_back(FAsking{window, m_iPressedClient, m_iPressedAt, false, now, true, true});
    X11AskAttention(SdlOf(window), true);
    DebugTrace("FSdlDesk: %lx came without the keys, the user elsewhere since %u: it asks for attention\n",
               X11WindowOf(SdlOf(window)), m_times.DoingElsewhere(SteadyMs()));
}

// Keys a manager (or the display library) moved to a window that came by itself go back: to
// whoever had them as it came (as of `heldAt`), or the program the user pressed in since (or
// just before, where they were nobody's: the program has seen no doing of the user's since), which
// they went to; as of now, unless the user pressed elsewhere after the latest moment they are
// known to have been put there (the manager's choice, the press into it): a manager may not have
// read that press yet. Whether they went.
bool FSdlDesk::priKeysBack(SDL_Window* any, unsigned long holder, uint32_t heldAt, bool wereOurs,
                           uint32_t now)
{
    const uint64_t at = SteadyMs();
    const uint32_t elsewhere = m_times.DoingElsewhere(at);
    const bool pressUnread = elsewhere != 0 && !DeskBefore(m_iPressedAt, elsewhere);
    if (m_iPressedClient != 0 &&
        (wereOurs || (holder <= 1 && pressUnread) || DeskBefore(heldAt, m_iPressedAt)))
        holder = m_iPressedClient;
    if (holder <= 1 || now == 0)
        return false;
    uint32_t since = m_times.Activated(at);
    if (holder == m_iPressedClient)
        since = DeskLaterTime(since, m_iPressedAt);
    // Where no manager runs, programs take the keys themselves as they are pressed.
    if (!ManagerRuns())
        since = DeskLaterTime(since, heldAt);
    // The server keeps the keys where they are, silently, for a time older than their last move.
    return X11GiveKeysTo(any, holder, m_times.KeepTime(now, since, at)) && X11KeysHolder(any) == holder;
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
    priStopAsking(modal);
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

// A manager gives the keys of a window that goes to the window it belongs to; where the user goes
// on in a window opened over it (a batch's progress over the dialog that started it), that window
// takes them before, or, not yet on the screen, once it is: the manager's own choice, made late on
// a busy machine, would come after a click of the user's elsewhere and undo it, or leave the keys
// in the window it belongs to.
void FSdlDesk::Going(FSdlDeskWindow* window, FSdlDeskWindow* back, bool hadKeys)
{
    if (!hadKeys || !back || back->DeskShownOver() != window || back->DeskIsPalette() || !ManagerRuns())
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
    m_iOwnChangeMs = SteadyMs();
    if (hadKeys)
        priNoteKeysSeen();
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
    m_iOwnChangeMs = SteadyMs();
    if (hadKeys)
        priNoteKeysSeen();
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), palette), m_shown.end());
    FSdlDeskWindow* served = Served(palette);
    if (hadKeys && served && !ManagerRuns())
        priBringForward(served, EKeysCause::kHandOn);
    if (m_pActive == palette)
        m_pActive = served;
}

void FSdlDesk::Pressed(FSdlDeskWindow* window)
{
    // The user is with the program: keys they type reach the window that has them.
    m_pKeysBackFrom = nullptr;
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
    // manager runs went straight back.
    if (X11Has(SdlOf(window)) && !X11HoldsKeys(SdlOf(window)))
        return false;
    if (priGiveBackArrivalKeys(window) || priTakeBackKeys(window))
        return false;
    DebugTrace("FSdlDesk: keys came to %lx\n", X11WindowOf(SdlOf(window)));
    priNoteKeysSeen();
    priForgetArrival(window);
    if (m_pKeysBackFrom == window)
        m_pKeysBackFrom = nullptr;
    if (m_iUserCameTo == X11WindowOf(SdlOf(window)))
        m_iUserCameTo = 0;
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
