#include "FSdlUiWindow.h"

#include <SDL.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FDisplayThread.h"
#include "FIUiPixmap.h"
#include "FOsKeyInput.h"
#include "FOsLoopWake.h"
#include "FOsMenuBar.h"
#include "FOsPointerInput.h"
#include "FOsPresentRows.h"
#include "FOsTickClock.h"
#include "FOsWindowIcon.h"
#include "FOsWindowPlacement.h"
#include "FSdlDesk.h"
#include "FSdlDisplayLoss.h"
#include "FSdlDisplayPress.h"
#include "FSdlPointerHold.h"
#include "FUiDispatcher.h"
#include "FWarmPages.h"
#include "FWorkLanes.h"
#include "FX11Desk.h"

namespace
{

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

class FSdlUiWindow;

struct LoopState {
    std::vector<FSdlUiWindow*> windows; // creation order
    bool quit = false;
    void (*hook)() = nullptr;
    // The pointer's place, asked of the display once for the windows ticked together.
    bool pointerKnown = false;
    int pointerX = 0;
    int pointerY = 0;
    // The program's last copy, and the window that owned the clipboard for it.
    std::string copied;
    unsigned long copiedOwner = 0;
    // The window another program's text is pasted into once that program answers, and when it
    // asked.
    FSdlUiWindow* pasteFor = nullptr;
    uint64_t pasteAskedMs = 0;
};

LoopState& Loop()
{
    static LoopState state;
    return state;
}

void LoopPointer(int& x, int& y)
{
    LoopState& loop = Loop();
    if (!loop.pointerKnown)
        SDL_GetGlobalMouseState(&loop.pointerX, &loop.pointerY);
    loop.pointerKnown = true;
    x = loop.pointerX;
    y = loop.pointerY;
}

bool IsLive(const FSdlUiWindow* window)
{
    const auto& w = Loop().windows;
    return std::find(w.begin(), w.end(), window) != w.end();
}

FOsKeyPress KeyPressOf(const SDL_Keysym& keysym, bool repeat)
{
    FOsKeyPress press;
    press.repeat = repeat;
    const SDL_Keycode sym = keysym.sym;
    switch (sym) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        press.key = EOsKey::kShift;
        return press;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        press.key = EOsKey::kCtrl;
        return press;
    case SDLK_LALT:
        press.key = EOsKey::kAlt;
        return press;
    case SDLK_PAGEUP:
        press.key = EOsKey::kPageUp;
        return press;
    case SDLK_PAGEDOWN:
        press.key = EOsKey::kPageDown;
        return press;
    case SDLK_END:
        press.key = EOsKey::kEnd;
        return press;
    case SDLK_HOME:
        press.key = EOsKey::kHome;
        return press;
    case SDLK_LEFT:
        press.key = EOsKey::kLeft;
        return press;
    case SDLK_UP:
        press.key = EOsKey::kUp;
        return press;
    case SDLK_RIGHT:
        press.key = EOsKey::kRight;
        return press;
    case SDLK_DOWN:
        press.key = EOsKey::kDown;
        return press;
    case SDLK_INSERT:
        press.key = EOsKey::kInsert;
        return press;
    case SDLK_DELETE:
        press.key = EOsKey::kDelete;
        return press;
    case SDLK_BACKSPACE:
        press.key = EOsKey::kBackspace;
        return press;
    case SDLK_TAB:
        press.key = EOsKey::kTab;
        return press;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        press.key = EOsKey::kReturn;
        return press;
    case SDLK_ESCAPE:
        press.key = EOsKey::kEscape;
        return press;
    case SDLK_LEFTBRACKET:
        press.key = EOsKey::kOpenBracket;
        return press;
    case SDLK_RIGHTBRACKET:
        press.key = EOsKey::kCloseBracket;
        return press;
    case SDLK_BACKSLASH:
        press.key = EOsKey::kBackslash;
        return press;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        press.key = EOsKey::kMinus;
        return press;
    case SDLK_EQUALS:
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
        press.key = EOsKey::kEquals;
        return press;
    default:
        break;
    }
    if (sym >= SDLK_a && sym <= SDLK_z) {
        press.key = EOsKey::kLetter;
        press.value = 'A' + (sym - SDLK_a);
    } else if (keysym.scancode >= SDL_SCANCODE_A && keysym.scancode <= SDL_SCANCODE_Z &&
               !(sym >= 32 && sym < 127)) {
        // A layout without Latin letters: the key's place names it.
        press.key = EOsKey::kLetter;
        press.value = 'A' + (keysym.scancode - SDL_SCANCODE_A);
    } else if (sym >= SDLK_0 && sym <= SDLK_9) {
        press.key = EOsKey::kDigit;
        press.value = '0' + (sym - SDLK_0);
    } else if (sym >= SDLK_F1 && sym <= SDLK_F12) {
        press.key = EOsKey::kFunction;
        press.value = 1 + (sym - SDLK_F1);
    }
    return press;
}

// The display library's restore waits until the window is mapped (under a window manager, until
// the manager has taken it on), its hide (and its destruction, which hides it first) until the
// server has unmapped it: waits the program cannot avoid where it uses them.
} // namespace

void MapSdlWindow(SDL_Window* window, bool wait)
{
    // The one wait for the manager left on the display thread: the library maps and stacks a
    // window in one call the program's own stacking relies on.
    const FDisplayLibraryWait mapping;
    if (!wait)
        X11MapWithoutWaiting(window);
    SDL_ShowWindow(window);
}

namespace
{

void RestoreSdlWindow(SDL_Window* window)
{
    const FDisplayLibraryWait mapping;
    SDL_RestoreWindow(window);
}

void HideSdlWindow(SDL_Window* window)
{
    const FDisplayLibraryWait unmapping;
    SDL_HideWindow(window);
}

} // namespace

// Hidden first, as the display library hides it.
void DestroySdlWindow(SDL_Window* window)
{
    const FDisplayLibraryWait unmapping;
    SDL_DestroyWindow(window);
}

namespace
{

class FSdlUiWindow : public FIOsUiWindow, public FSdlDeskWindow
{
public:
    explicit FSdlUiWindow(FIOsUiWindowOwner* owner)
        : m_pOwner(owner), m_keys(owner, &m_menuBar), m_pointer(owner)
    {
        m_keys.copyToClipboard = [](const FWideString& text) { CopySdlClipboard(text); };
        // The program's own copy at once; another program's text once it answers, which nothing
        // waits for: a program that does not answer holds up nothing.
        m_keys.pasteFromClipboard = [this](FWideString& text) {
            if (PasteOwnSdlClipboard(text))
                return true;
            if (!X11AskClipboard(m_pWindow))
                return false;
            Loop().pasteFor = this;
            Loop().pasteAskedMs = NowMs();
            return true;
        };
    }
    ~FSdlUiWindow() override
    {
        if (m_pWindow)
            Destroy();
        if (m_pCursor)
            SDL_FreeCursor(m_pCursor);
    }

    void* GetOsInfo(int kind) override { return kind == kOsInfoHandle && m_pWindow ? &m_pWindow : nullptr; }
    bool SetOsInfo(int, void*) override { return false; }

    bool Create(FIOsUiWindow* ownerWindow, const FWideString& title) override
    {
        if (m_pWindow)
            return true;
        const FOsWindowStyle style = m_pOwner->GetOsWindowStyle();
        m_style = style;
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (style.resizable)
            flags |= SDL_WINDOW_RESIZABLE;
        if (style.titleBarHidden)
            flags |= SDL_WINDOW_BORDERLESS;
        // A tool window belongs to its window, which every manager keeps it over, and says it is a
        // normal window: KDE's manager hides a utility window while the window it belongs to is
        // not the one with the keys, and the program has two, the browser and the review (Image
        // Information, a tool window of the browser, follows the image in review).
        if (style.topMost)
            flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        m_pOwnerWindow = dynamic_cast<FSdlUiWindow*>(ownerWindow);
        if (m_pOwnerWindow)
            flags |= SDL_WINDOW_SKIP_TASKBAR;
        m_iBar = m_menuBar.GetHeight();
        m_menuBar.SetWindowWidth(m_rect.Width());
        m_pWindow = SDL_CreateWindow(Utf8FromWide(title).c_str(), m_rect.left, m_rect.top, m_rect.Width(),
                                     m_rect.Height() + m_iBar, flags);
        if (!m_pWindow) {
            // No client buffer stands behind the rectangle, so later sizing copies nothing.
            m_rect = FRect(m_rect.left, m_rect.top, m_rect.left, m_rect.top);
            return false;
        }
        ApplySdlWindowIcon(m_pWindow);
        if (m_pOwnerWindow && m_pOwnerWindow->m_pWindow)
            SDL_SetWindowModalFor(m_pWindow, m_pOwnerWindow->m_pWindow);
        // The least size is the window system's to hold (priApplyLeastSize): the display
        // library's own would also hold back the program's sizing.
        SDL_SetWindowMinimumSize(m_pWindow, 1, 1);
        m_iId = SDL_GetWindowID(m_pWindow);
        Loop().windows.push_back(this);
        m_tickClock = FOsTickClock(NowMs());
        SdlDesk().Add(this);
        return true;
    }

    void Destroy() override
    {
        if (!m_pWindow)
            return;
        SDL_Window* window = m_pWindow;
        m_pWindow = nullptr;
        OsClickPairs().Forget(this);
        auto& windows = Loop().windows;
        windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
        EndSdlPointerHold(window);
        if (Loop().pasteFor == this)
            Loop().pasteFor = nullptr;
        for (FSdlUiWindow* other : windows) {
            if (other->m_pOwnerWindow == this)
                other->m_pOwnerWindow = nullptr;
            if (other->m_pShownOver == this)
                other->m_pShownOver = nullptr;
        }
        SdlDesk().Remove(this);
        DestroySdlWindow(window);
        if (m_bQuitOnDestroy)
            Loop().quit = true;
        m_pOwner->OnOsDestroyed();
    }

    bool IsCreated() override { return m_pWindow != nullptr; }

    void Show(bool show, bool centre) override
    {
        if (!m_pWindow)
            return;
        FSdlDesk& desk = SdlDesk();
        if (!show) {
            priEndPress();
            if (!priOnScreen(this)) {
                // Minimised, or on another workspace: the manager would bring it back with the
                // window it belongs to, though it is done with.
                if (m_bMapped) {
                    X11Withdraw(m_pWindow);
                    if (DeskIsPalette())
                        desk.PaletteGone(this, false);
                    else
                        desk.Gone(this, nullptr, false);
                }
                m_bMapped = false;
                return;
            }
            m_bMapped = false;
            // Asked before hiding: a window manager may move the focus as soon as it goes.
            const bool hadKeys = desk.HasKeys(this);
            if (DeskIsPalette()) {
                HideSdlWindow(m_pWindow);
                desk.PaletteGone(this, hadKeys);
                return;
            }
            FSdlDeskWindow* back = desk.WayBack(this);
            desk.Going(this, back, hadKeys);
            HideSdlWindow(m_pWindow);
            desk.Gone(this, back, hadKeys);
            return;
        }
        // A window on screen stays where it is, wherever the user put it: shown again (a
        // second start's hand-over raises the browser) it only comes back and to the front. A
        // palette shown again, as one that follows the image is, moves nothing.
        if (m_bHasClient && priOnScreen(this)) {
            if (SDL_GetWindowFlags(m_pWindow) & SDL_WINDOW_MINIMIZED)
                RestoreSdlWindow(m_pWindow);
            if (!DeskIsPalette())
                desk.BringForward(this);
            return;
        }
        if (!m_bHasClient) {
            // Hidden windows hold no pixels; the owner repaints all of it once shown.
            m_client.assign(static_cast<size_t>(m_rect.Width()) * static_cast<size_t>(m_rect.Height()),
                            0xFF000000);
            m_bHasClient = true;
            // The first surface can make the display library build the window anew, where it
            // was created and without its owner: that happens here, while it is hidden, so that
            // the placement below is the one shown, not the corner of the screen.
            SDL_GetWindowSurface(m_pWindow);
            desk.Prepare(this);
            priApplyLeastSize();
        }
        SDL_Rect usable{0, 0, 1024, 768};
        SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(m_pWindow)), &usable);
        const FRect screen(usable.x, usable.y, usable.x + usable.w, usable.y + usable.h);
        // A manager's frame lies around the window, on the screen too.
        bool borrowed = false;
        const FOsFrame frame = priFrame(borrowed);
        // A window the user may resize comes no larger than the screen: the script's size, or
        // one saved on a larger screen, would put its far edges out of reach.
        int width = m_rect.Width();
        int height = m_rect.Height();
        const FOsWindowStyle style = m_pOwner->GetOsWindowStyle();
        const FRect inside(screen.left + frame.left, screen.top + frame.top, screen.right - frame.right,
                           screen.bottom - frame.bottom);
        if (style.resizable &&
            FitOsWindowSize(width, height, m_iBar, style.minWidth, style.minHeight, inside))
            SetClientSize(width, height);
        m_pShownOver = priFocusedWindow(false);
        // A dialog without an owner of its own belongs to the window it was opened from, and a
        // window manager keeps it, placed on that one, over it.
        FSdlUiWindow* owner = m_pOwnerWindow ? m_pOwnerWindow : priFocusedWindow();
        if (owner && owner->m_pWindow && (m_pOwnerWindow || (centre && !m_style.toolWindow)))
            SDL_SetWindowModalFor(m_pWindow, owner->m_pWindow);
        FRect around = screen;
        if (centre && owner)
            owner->GetWindowRect(around);
        // The menu bar is part of the window on screen.
        const FRect whole(m_rect.left, m_rect.top, m_rect.right, m_rect.bottom + m_iBar);
        const FRect placed = PlaceOsWindow(whole, centre ? &around : nullptr, screen, frame);
        m_placing = {borrowed, centre, whole, around, screen, frame};
        Move(placed.left, placed.top);
        priMoveClient();
        if (SDL_GetWindowFlags(m_pWindow) & SDL_WINDOW_MINIMIZED)
            RestoreSdlWindow(m_pWindow);
        const EDeskArrival arrival = desk.ArrivalOf(this);
        desk.BeforeMap(this, arrival);
        // A window that comes while the user is elsewhere may stay off the screen until they come
        // back (KDE's manager keeps a tool window so): the program does not wait for it.
        MapSdlWindow(m_pWindow, arrival != EDeskArrival::kQuietly || !X11RedirectHeld(m_pWindow));
        m_bMapped = true;
        // Window managers may place a window where they like when it is mapped.
        priMoveClient();
        desk.AfterMap(this, arrival);
        priCompose();
    }

    // A window shown without waiting for the manager and hidden before the manager took it on is
    // mapped by the manager all the same, late: it goes again as soon as that shows. Whether it
    // did.
    bool priWithdrawnLate()
    {
        if (m_bMapped || !X11Viewable(m_pWindow))
            return false;
        DebugTrace("FSdlUiWindow: %lx came after it was hidden: withdrawn again\n", X11WindowOf(m_pWindow));
        X11Withdraw(m_pWindow);
        return true;
    }

    // A press held in the window ends as it leaves the screen: the motion and the release that
    // come after it reach no window.
    void priEndPress()
    {
        if (SdlPointerHolder() == m_pWindow)
            EndSdlPointerHold(m_pWindow);
        else if (m_pointer.IsButtonDown() && !X11Has(m_pWindow))
            SDL_CaptureMouse(SDL_FALSE);
        m_pointer.Cancel();
    }

    // The frame a window manager puts around the window: its own, once framed or told, else the
    // one around another window of the program of its kind.
    FOsFrame priFrame(bool& borrowed) const
    {
        FOsFrame frame;
        borrowed = false;
        if (!SdlDesk().ManagerRuns() || X11FrameOf(m_pWindow, frame))
            return frame;
        // Asked again, not waited for: the display thread never waits for a manager.
        X11AskFrame(m_pWindow);
        borrowed = true;
        for (FSdlUiWindow* other : Loop().windows)
            if (other != this && other->m_style.toolWindow == m_style.toolWindow &&
                other->m_style.titleBarHidden == m_style.titleBarHidden && other->m_pWindow &&
                X11FrameOf(other->m_pWindow, frame))
                return frame;
        return FOsFrame();
    }

    // Placed with another window's frame, its own not told yet: placed again as it comes to the
    // screen, framed by then, where its own frame differs (a manager frames a dialog apart).
    void priPlaceInOwnFrame()
    {
        if (!m_placing.borrowed)
            return;
        m_placing.borrowed = false;
        FOsFrame own;
        if (!X11FrameOf(m_pWindow, own))
            return;
        const FOsFrame& used = m_placing.frame;
        if (own.left == used.left && own.top == used.top && own.right == used.right &&
            own.bottom == used.bottom)
            return;
        const FRect placed = PlaceOsWindow(m_placing.whole, m_placing.centred ? &m_placing.around : nullptr,
                                           m_placing.screen, own);
        Move(placed.left, placed.top);
    }

    // The window where the program has it; the client area's place, whatever frame a window
    // manager adds around it.
    void priMoveClient()
    {
        if (!X11Has(m_pWindow))
            SDL_SetWindowPosition(m_pWindow, m_rect.left, m_rect.top);
        else
            X11MoveClient(m_pWindow, m_rect.left, m_rect.top);
    }

    // The least size the user may give a window that may be resized: the display library's own
    // call raises the window each time.
    void priApplyLeastSize()
    {
        if (!m_style.resizable)
            return;
        const int width = std::max(1, m_style.minWidth), height = std::max(1, m_style.minHeight + m_iBar);
        if (X11Has(m_pWindow))
            X11SetLeastSize(m_pWindow, width, height);
        else
            SDL_SetWindowMinimumSize(m_pWindow, width, height);
    }

    // With `ownerOfTool`, a tool window stands for the window it belongs to.
    FSdlUiWindow* priFocusedWindow(bool ownerOfTool = true) const
    {
        FSdlUiWindow* found = static_cast<FSdlUiWindow*>(SdlDesk().Focused(ownerOfTool));
        return found == this ? nullptr : found;
    }

    static bool priOnScreen(const FSdlUiWindow* window)
    {
        return window->m_pWindow && (SDL_GetWindowFlags(window->m_pWindow) & SDL_WINDOW_SHOWN) != 0;
    }

    // ---- What the desk knows of the window ----

    SDL_Window* DeskSdlWindow() const override { return m_pWindow; }
    FSdlDeskWindow* DeskOwner() const override { return m_pOwnerWindow; }
    FSdlDeskWindow* DeskShownOver() const override { return m_pShownOver; }
    bool DeskIsToolWindow() const override { return m_style.toolWindow; }
    bool DeskIsPalette() const override { return m_style.toolWindow && !m_style.takesKeys; }
    bool DeskIsEnabled() const override { return m_bEnabled; }
    bool DeskWaitsForAnswer() const override { return m_style.waitsForAnswer; }

    void Move(int left, int top) override
    {
        if (left == m_rect.left && top == m_rect.top)
            return;
        m_rect.Offset(left - m_rect.left, top - m_rect.top);
        if (!m_pWindow)
            return;
        priMoveClient();
        m_pOwner->OnOsMove(left, top);
    }

    void SetClientSize(int width, int height) override
    {
        width = std::max(width, 1);
        height = std::max(height, 1);
        if (width == m_rect.Width() && height == m_rect.Height())
            return;
        priResizeClient(width, height);
        if (!m_pWindow)
            return;
        // The display library raises a window on screen that the user may not resize whenever
        // it sizes it: a window that follows its content would come over the one in use. And it
        // waits for a window manager to answer: the window system tells the size in an event.
        if (!X11Has(m_pWindow))
            SDL_SetWindowSize(m_pWindow, width, height + m_iBar);
        else if (m_style.resizable)
            X11Resize(m_pWindow, width, height + m_iBar);
        else
            X11SetFixedSize(m_pWindow, width, height + m_iBar);
        m_pOwner->OnOsResize(width, height);
    }

    void SetMinClientSize(int width, int height) override
    {
        if (width == m_style.minWidth && height == m_style.minHeight)
            return;
        m_style.minWidth = width;
        m_style.minHeight = height;
        if (m_pWindow)
            priApplyLeastSize();
    }

    // The user resized the window.
    void SetClientSizeFromOs(int width, int height)
    {
        priResizeClient(width, height);
        m_pOwner->OnOsResize(width, height);
    }

    void priResizeClient(int width, int height)
    {
        if (!m_bHasClient) {
            m_rect.SetWidth(width);
            m_rect.SetHeight(height);
            m_menuBar.SetWindowWidth(width);
            return;
        }
        Pixels client(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000);
        for (int y = 0; y < std::min(height, m_rect.Height()); ++y) {
            for (int x = 0; x < std::min(width, m_rect.Width()); ++x)
                client[static_cast<size_t>(y) * width + x] =
                    m_client[static_cast<size_t>(y) * m_rect.Width() + x];
        }
        m_client.swap(client);
        m_rect.SetWidth(width);
        m_rect.SetHeight(height);
        m_menuBar.SetWindowWidth(width);
    }

    void GetWindowRect(FRect& rect) override { rect = m_rect; }

    void Present(const FRect& destination, const FRect& source, FIUiPixmap* pixmap) override
    {
        if (!pixmap || !m_bHasClient)
            return;
        CopyPresentedPixels(pixmap, destination, source, m_client.data(), m_rect.Width(), m_rect.Height(),
                            true);
        priComposePart(destination);
    }

    void FillWithColor(const FUiColor& colour) override
    {
        std::fill(m_client.begin(), m_client.end(),
                  0xFF000000u | uint32_t(colour.red) << 16 | uint32_t(colour.green) << 8 |
                      uint32_t(colour.blue));
        priCompose();
    }

    void Enable(bool enable) override { m_bEnabled = enable; }
    void Activate() override
    {
        if (m_pWindow)
            SdlDesk().BringForward(this);
    }
    void SetTitle(const FWideString& title) override
    {
        if (m_pWindow)
            // The window manager drops a title that is not valid UTF-8 and keeps the last one.
            SDL_SetWindowTitle(m_pWindow, Utf8FromWide(ShownText(title)).c_str());
    }

    void SetCursor(FIUiPixmap* pixmap, int hotX, int hotY) override
    {
        if (!pixmap) {
            SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
            priReplaceCursor(arrow);
            return;
        }
        if (pixmap->GetWidth() != 16 || pixmap->GetHeight() != 16)
            return;
        unsigned char alpha[256], green[256];
        for (int i = 0; i < 256; ++i) {
            FUiColor c;
            pixmap->GetPixel(i % 16, i / 16, c);
            alpha[i] = c.alpha;
            green[i] = c.green;
        }
        FOsCursorMasks masks = BuildOsCursorMasks(alpha, green);
        priReplaceCursor(SDL_CreateCursor(masks.data, masks.mask, 16, 16, std::clamp(hotX, 0, 15),
                                          std::clamp(hotY, 0, 15)));
    }

    void ShowCursor(bool show) override
    {
        if (show == m_bCursorShown)
            return;
        m_bCursorShown = show;
        SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
    }

    void ClearQuitOnDestroy() override { m_bQuitOnDestroy = false; }

    void PostClose() override
    {
        if (!m_pWindow)
            return;
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_CLOSE;
        event.window.windowID = m_iId;
        m_bPostedClose = true;
        SDL_PushEvent(&event);
    }

    FIOsUiMenu* CreateMenu(FIOsMenuTexts* app, FIGenericUiMenu* menu, FPropList* tag) override
    {
        if (m_pWindow || !tag)
            return nullptr;
        return m_menuBar.AddMenu(app, menu, tag);
    }

    bool OfferMenuKey(uint16_t code, bool shift, bool ctrl, bool alt) override
    {
        const bool taken = m_menuBar.OfferKey(code, shift, ctrl, alt);
        // A pull-down left open closes when a key chooses.
        if (IsLive(this) && m_pWindow && m_menuBar.TakeChanged())
            priCompose();
        return taken;
    }

    // ---- The loop's side ----

    uint32_t GetId() const { return m_iId; }
    SDL_Window* GetSdlWindow() const { return m_pWindow; }
    // Another program's text came for the paste the window asked for.
    void PasteAnswered(const FWideString& text) { m_pOwner->Paste(text); }
    FSdlUiWindow* GetOwnerWindow() const { return m_pOwnerWindow; }
    bool IsToolWindow() const { return m_style.toolWindow; }
    bool IsOnScreen() const
    {
        return m_pWindow && (SDL_GetWindowFlags(m_pWindow) & (SDL_WINDOW_SHOWN | SDL_WINDOW_MINIMIZED |
                                                              SDL_WINDOW_HIDDEN)) == SDL_WINDOW_SHOWN;
    }
    // What the window last drew, again (the display lost it).
    void Recompose() { priCompose(); }
    FIOsUiWindowOwner* GetOwner() const { return m_pOwner; }
    FOsMenuBar& GetMenuBar() { return m_menuBar; }
    int GetBarHeight() const { return m_iBar; }

    void HandleEvent(const SDL_Event& e);

    bool IsTickDue(uint64_t now) { return m_pWindow && now >= GetNextTick(); }
    uint64_t GetNextTick() { return m_pWindow ? m_tickClock.Due(m_pOwner->GetNextTickMs()) : kOsNever; }
    void OweTick(bool woken) { m_tickClock.Owe(woken); }
    bool IsTickBehind(uint64_t now) const { return m_pWindow && m_tickClock.IsBehind(now); }
    void TickAt(uint64_t now)
    {
        const double seconds = m_tickClock.Take(now);
        // The pointer left when it is outside the client area or over another window.
        int gx = 0, gy = 0;
        LoopPointer(gx, gy);
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(m_pWindow, &wx, &wy);
        const bool outside =
            gx < wx || gy < wy + m_iBar || gx >= wx + m_rect.Width() || gy >= wy + m_iBar + m_rect.Height();
        FSdlUiWindow* self = this;
        DispatchOsEvent([self, seconds, outside, gx, gy] {
            if (outside || SDL_GetMouseFocus() != self->m_pWindow)
                self->m_pOwner->MouseLeftWindow(gx, gy);
            if (IsLive(self))
                self->m_pOwner->Tick(seconds);
        });
        if (IsLive(self))
            m_pOwner->UpdateIfInvalid();
    }

private:
    void priReplaceCursor(SDL_Cursor* cursor)
    {
        if (!cursor)
            return;
        SDL_SetCursor(cursor);
        if (m_pCursor)
            SDL_FreeCursor(m_pCursor);
        m_pCursor = cursor;
    }

    // The client pixels below the bar, then the bar and any open pull-down over them.
    void priCompose()
    {
        if (!m_pWindow || !m_bHasClient)
            return;
        SDL_Surface* surface = SDL_GetWindowSurface(m_pWindow);
        if (!surface)
            return;
        const int width = surface->w, height = surface->h;
        m_frame.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000);
        for (int y = 0; y < std::min(m_rect.Height(), height - m_iBar); ++y) {
            const int cols = std::min(m_rect.Width(), width);
            if (cols > 0)
                std::memcpy(&m_frame[static_cast<size_t>(y + m_iBar) * width],
                            &m_client[static_cast<size_t>(y) * m_rect.Width()],
                            static_cast<size_t>(cols) * 4);
        }
        m_menuBar.Draw(m_frame.data(), width, height);
        SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_ARGB8888, m_frame.data(), width * 4,
                          surface->format->format, surface->pixels, surface->pitch);
        SDL_UpdateWindowSurface(m_pWindow);
        m_pComposed = surface;
        m_iComposedW = width;
        m_iComposedH = height;
    }

    // Only the part of the client pixels that changed, straight onto the window: a press that
    // redraws a few buttons sends the display those, not the whole window each time.
    void priComposePart(const FRect& part)
    {
        if (m_menuBar.IsOpen()) {
            // A pull-down lies over the client pixels.
            priCompose();
            return;
        }
        SDL_Surface* surface = m_pWindow && m_bHasClient ? SDL_GetWindowSurface(m_pWindow) : nullptr;
        if (!surface)
            return;
        if (surface != m_pComposed || surface->w != m_iComposedW || surface->h != m_iComposedH) {
            // A new surface (the window was sized) holds nothing yet.
            priCompose();
            return;
        }
        const int left = std::max(0, part.left), top = std::max(0, part.top);
        const int right = std::min({part.right, m_rect.Width(), surface->w});
        const int bottom = std::min({part.bottom, m_rect.Height(), surface->h - m_iBar});
        if (right <= left || bottom <= top)
            return;
        const uint32_t* from = &m_client[static_cast<size_t>(top) * m_rect.Width() + left];
        auto* to = static_cast<uint8_t*>(surface->pixels) +
                   static_cast<size_t>(top + m_iBar) * surface->pitch +
                   static_cast<size_t>(left) * surface->format->BytesPerPixel;
        SDL_ConvertPixels(right - left, bottom - top, SDL_PIXELFORMAT_ARGB8888, from, m_rect.Width() * 4,
                          surface->format->format, to, surface->pitch);
        const SDL_Rect changed{left, top + m_iBar, right - left, bottom - top};
        SDL_UpdateWindowSurfaceRects(m_pWindow, &changed, 1);
    }

    // The window moved to (left, top), as the display library reckons it.
    void priNoteMoved(int left, int top)
    {
        // It reckons a move from the window's parent when it reads the event, which a window
        // manager may have changed meanwhile (the window hidden, or framed anew): the window
        // system says where the window is now, if on screen.
        if (X11Has(m_pWindow) && !X11ClientOrigin(m_pWindow, left, top))
            return;
        if (!m_bMinimised && !m_bMaximised && (left != m_rect.left || top != m_rect.top)) {
            m_rect.Offset(left - m_rect.left, top - m_rect.top);
            m_pOwner->OnOsMove(left, top);
        }
    }

    void priSyncModifiers(Uint16 mod)
    {
        m_keys.SetModifiers((mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_LALT) != 0);
    }

    FIOsUiWindowOwner* m_pOwner;
    FSdlUiWindow* m_pOwnerWindow = nullptr;
    // The window that had the focus when this one was shown.
    FSdlUiWindow* m_pShownOver = nullptr;
    SDL_Window* m_pWindow = nullptr;
    SDL_Cursor* m_pCursor = nullptr;
    uint32_t m_iId = 0;
    FOsWindowStyle m_style;
    FRect m_rect{40, 40, 240, 140};
    int m_iBar = 0;
    // A window's size each: made from pages touched beforehand (FWarmAllocator).
    using Pixels = std::vector<uint32_t, FWarmAllocator<uint32_t>>;
    Pixels m_client;
    bool m_bHasClient = false;
    Pixels m_frame;
    // The surface the last whole picture went to.
    SDL_Surface* m_pComposed = nullptr;
    int m_iComposedW = 0;
    int m_iComposedH = 0;
    FOsMenuBar m_menuBar;
    FOsKeyInput m_keys;
    FOsPointerInput m_pointer;
    bool m_bQuitOnDestroy = true;
    bool m_bEnabled = true;
    bool m_bCursorShown = true;
    bool m_bPostedClose = false;
    bool m_bMinimised = false;
    bool m_bMaximised = false;
    // Shown by the program and not hidden since, wherever a manager put it.
    bool m_bMapped = false;
    // How it was last placed as it was shown.
    struct Placing {
        bool borrowed = false; // with the frame of another window of its kind
        bool centred = false;
        FRect whole, around, screen;
        FOsFrame frame;
    } m_placing;
    FOsTickClock m_tickClock;
};

void FSdlUiWindow::HandleEvent(const SDL_Event& e)
{
    // A palette takes no keys: a manager that gave it them all the same (one gives every window
    // it maps or that is clicked the keys) hands it keys meant for the window it serves.
    if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT) && DeskIsPalette()) {
        if (auto* served = static_cast<FSdlUiWindow*>(SdlDesk().Served(this)))
            served->HandleEvent(e);
        return;
    }
    const bool ctrl = m_keys.IsCtrl(), shift = m_keys.IsShift();
    switch (e.type) {
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED: {
            if (priWithdrawnLate())
                break;
            priPlaceInOwnFrame();
            priCompose();
            SdlDesk().Viewable(this, true);
            // Exposed anew after a manager moved and resized it at once, telling the move nowhere.
            int left = 0, top = 0;
            SDL_GetWindowPosition(m_pWindow, &left, &top);
            priNoteMoved(left, top);
            break;
        }
        case SDL_WINDOWEVENT_SHOWN:
            if (priWithdrawnLate())
                break;
            priCompose();
            SdlDesk().Viewable(this, false);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            const int width = e.window.data1, height = std::max(1, e.window.data2 - m_iBar);
            if (width != m_rect.Width() || height != m_rect.Height()) {
                SetClientSizeFromOs(width, height);
                // A manager that moves and resizes a window at once (KDE's, held to its least
                // size) may tell only the new size: where it stands is read afresh.
                int left = 0, top = 0;
                SDL_GetWindowPosition(m_pWindow, &left, &top);
                priNoteMoved(left, top);
            }
            priCompose();
            break;
        }
        case SDL_WINDOWEVENT_MOVED:
            priNoteMoved(e.window.data1, e.window.data2);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            m_bMinimised = true;
            m_pOwner->OnMinimized();
            break;
        case SDL_WINDOWEVENT_MAXIMIZED:
            m_bMaximised = true;
            m_pOwner->OnMaximized();
            break;
        case SDL_WINDOWEVENT_RESTORED:
            if (m_bMinimised || m_bMaximised) {
                m_bMinimised = m_bMaximised = false;
                m_pOwner->OnRestored();
                // A manager may move the window before it tells it is restored, a move not noted
                // while it was maximised.
                int left = 0, top = 0;
                SDL_GetWindowPosition(m_pWindow, &left, &top);
                priNoteMoved(left, top);
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (!SdlDesk().KeysCame(this))
                break;
            priSyncModifiers(static_cast<Uint16>(SDL_GetModState()));
            m_pOwner->OnActivate();
            m_pOwner->OnZOrderChanged();
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            m_keys.SetModifiers(false, false, false);
            // A press the window holds ends at its release, which still comes to it.
            if (SdlPointerHolder() != m_pWindow)
                m_pointer.Cancel();
            m_menuBar.Close();
            m_pOwner->OnDeactivate();
            if (IsLive(this))
                SdlDesk().KeysWent(this);
            break;
        case SDL_WINDOWEVENT_LEAVE:
            m_pOwner->MouseLeftWindow(-1, -1);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            // A disabled window ignores the user's close; its own request still counts, and a
            // window whose closing ends the program takes it: a notice never holds the program.
            if (m_bEnabled || m_bPostedClose || m_bQuitOnDestroy)
                m_pOwner->OnOsClose();
            m_bPostedClose = false;
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT)
            break;
        // Shift, Ctrl and Alt as the server saw them as the button went down.
        if (uint16_t server = 0; SdlDesk().ModifiersOf(e.button, server))
            priSyncModifiers(server);
        // Every press counts for the pairs, taken or not.
        bool held = false;
        const bool second = JudgeSdlPress(this, e, m_pointer.IsButtonDown(), held);
        // A press on a window under a modal one brings that one forward, with the keys.
        SdlDesk().Pressed(this);
        // Read on a failed journey: where a press went, and how it was taken.
        DebugTrace("FSdlUiWindow: %u pressed at (%d, %d)%s%s%s\n", SDL_GetWindowID(m_pWindow), e.button.x,
                   e.button.y, second ? ", a second" : "", held ? ", held" : "",
                   m_bEnabled ? "" : ", disabled");
        if (!IsLive(this) || !m_bEnabled)
            break;
        if (m_menuBar.IsOpen() || e.button.y < m_iBar) {
            m_menuBar.MouseDown(e.button.x, e.button.y);
            break;
        }
        int gx = 0, gy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        m_pointer.Down(e.button.x, e.button.y - m_iBar,
                       held     ? EOsPress::kHeld
                       : second ? EOsPress::kSecond
                                : EOsPress::kSingle,
                       m_keys.IsCtrl(), m_keys.IsShift(), m_style.titleBarHidden, gx, gy);
        if (IsLive(this) && m_pointer.IsButtonDown()) {
            if (X11Has(m_pWindow))
                HoldSdlPointer(m_pWindow, gx, gy);
            else
                SDL_CaptureMouse(SDL_TRUE);
        }
        break;
    }
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT)
            break;
        DebugTrace("FSdlUiWindow: %u let go at (%d, %d)%s\n", SDL_GetWindowID(m_pWindow), e.button.x,
                   e.button.y, m_pointer.IsButtonDown() ? "" : ", held by nothing");
        EndSdlPointerHold(m_pWindow);
        SDL_CaptureMouse(SDL_FALSE);
        if (m_bEnabled)
            m_pointer.Up(e.button.x, e.button.y - m_iBar, ctrl, shift);
        else
            m_pointer.Cancel();
        break;
    case SDL_MOUSEMOTION: {
        if (!m_bEnabled)
            break;
        if (m_menuBar.IsOpen()) {
            m_menuBar.MouseMove(e.motion.x, e.motion.y);
            break;
        }
        int gx = 0, gy = 0, dx = 0, dy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        if (m_pointer.Move(e.motion.x, e.motion.y - m_iBar, gx, gy, dx, dy) && (dx || dy))
            Move(m_rect.left + dx, m_rect.top + dy);
        break;
    }
    case SDL_MOUSEWHEEL: {
        if (!m_bEnabled)
            break;
        int notches = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            notches = -notches;
        if (notches != 0)
            m_pOwner->MouseWheel(e.wheel.mouseX, e.wheel.mouseY - m_iBar, 0, notches);
        break;
    }
    case SDL_KEYDOWN: {
        const FOsKeyPress press = KeyPressOf(e.key.keysym, e.key.repeat != 0);
        const uint16_t held = SdlDesk().ModifiersOf(e.key);
        // A modifier's own press: the server's count is of those held before it.
        const bool modifier =
            press.key == EOsKey::kShift || press.key == EOsKey::kCtrl || press.key == EOsKey::kAlt;
        priSyncModifiers(modifier ? e.key.keysym.mod : held);
        if (m_bEnabled)
            m_keys.KeyDown(press);
        else
            m_keys.DisabledKeyDown(press);
        break;
    }
    case SDL_KEYUP:
        m_keys.KeyUp(KeyPressOf(e.key.keysym, false).key);
        break;
    case SDL_TEXTINPUT:
        if (m_bEnabled)
            m_keys.Text(e.text.text);
        break;
    default:
        break;
    }
    if (IsLive(this) && m_menuBar.TakeChanged())
        priCompose();
}

FSdlUiWindow* FindWindow(uint32_t id)
{
    for (FSdlUiWindow* w : Loop().windows) {
        if (w->GetId() == id)
            return w;
    }
    return nullptr;
}

uint32_t EventWindowId(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT:
        return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return e.key.windowID;
    case SDL_TEXTINPUT:
        return e.text.windowID;
    case SDL_MOUSEMOTION:
        return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return e.button.windowID;
    case SDL_MOUSEWHEEL:
        return e.wheel.windowID;
    default:
        return 0;
    }
}

bool g_displayOpen = false;

// Read by other threads that wake the loop: the event they push, and the descriptor the loop's
// wait watches beside the display's connection.
std::atomic<uint32_t> g_wakeEvent{0};
std::atomic<bool> g_wakePending{false};
std::atomic<int> g_wakeDescriptor{-1};
// Read by tests on other threads: passes so far, and whether the loop waits with no tick due.
std::atomic<uint64_t> g_loopPasses{0};
std::atomic<bool> g_loopAsleep{false};
// What happens to the windows under a box waits for its answer; beyond this much, it is lost.
constexpr size_t kMaxHeldEvents = 4096;

} // namespace

void WakeOsLoop()
{
    const uint32_t type = g_wakeEvent.load(std::memory_order_acquire);
    if (type == 0 || g_wakePending.exchange(true))
        return;
    SDL_Event event{};
    event.type = type;
    if (SDL_PushEvent(&event) != 1) {
        g_wakePending.store(false);
        return;
    }
    if (const int wake = g_wakeDescriptor.load(std::memory_order_acquire); wake >= 0) {
        const uint64_t one = 1;
        // Full, it wakes the loop all the same.
        if (write(wake, &one, sizeof one) < 0) {
        }
    }
}

bool OpenSdlDisplay(std::string& error)
{
    if (g_displayOpen)
        return true;
    // Windows must be placeable, which only the X11 driver allows; the user may still choose.
    if (!SDL_getenv("SDL_VIDEODRIVER"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // The library picks a DirectColor visual where the server offers one, and some window
    // managers draw the frames of such windows black: TrueColor, as other programs use. The user
    // may still choose a visual.
    if (!SDL_getenv("SDL_VIDEO_X11_NODIRECTCOLOR") && !SDL_getenv("SDL_VIDEO_X11_VISUALID"))
        SDL_setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 1);
    // The program takes SIGINT and SIGTERM itself, to end as Quit does.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // A press's motion and release go to the window pressed, as the window system sends them
    // (TakeSdlDisplayEvent), not to the window with the keys, where the library's capture takes them.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The windows are drawn here and send the display only the part that changed. Left to
    // itself the library hands each update to a renderer of its own, which without a graphics
    // card draws the whole window again in software on every update, on threads of its own,
    // as busy as the processors allow. The user may still choose.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        if (error.empty())
            error = "no display";
        return false;
    }
    // The library's own handler of the X server's errors ends the program.
    X11KeepGoingOnErrors();
    SdlDesk().Listen();
    SDL_StartTextInput();
    // Double clicks are judged by the window system's own times of the presses.
    EnableSdlDisplayEvents();
    WatchSdlDisplayLoss();
    const uint32_t wake = SDL_RegisterEvents(1);
    g_wakeEvent.store(wake == static_cast<uint32_t>(-1) ? 0 : wake, std::memory_order_release);
    g_wakeDescriptor.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), std::memory_order_release);
    g_displayOpen = true;
    return true;
}

void CloseSdlDisplay()
{
    if (!g_displayOpen)
        return;
    g_wakeEvent.store(0, std::memory_order_release);
    if (const int wake = g_wakeDescriptor.exchange(-1); wake >= 0)
        close(wake);
    ResetSdlPointerHold();
    SdlDesk().Closed();
    SDL_StopTextInput();
    SDL_Quit();
    g_wakePending.store(false);
    g_displayOpen = false;
}

FIOsUiWindow* CreateSdlUiWindow(FIOsUiWindowOwner* owner)
{
    return new FSdlUiWindow(owner);
}

bool ReadSdlSurfacePixels(SDL_Window* window, int& width, int& height, std::vector<uint32_t>& pixels)
{
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface)
        return false;
    width = surface->w;
    height = surface->h;
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
                             SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) == 0;
}

bool IsSdlDisplayOpen()
{
    return g_displayOpen;
}

void ApplySdlWindowIcon(SDL_Window* window)
{
    const FOsWindowIcon& icon = GetOsWindowIcon();
    if (!window || icon.size == 0)
        return;
    // The surface only borrows the pixels; SDL copies them into the window's icon.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(icon.rgba.data()), icon.size, icon.size, 32,
                                           icon.size * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface)
        return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

SDL_Window* FindSdlBoxOwner()
{
    auto* found = static_cast<FSdlUiWindow*>(SdlDesk().Focused(false));
    // A tool window stands for the window it belongs to.
    while (found && found->IsToolWindow() && found->GetOwnerWindow())
        found = found->GetOwnerWindow();
    if (found)
        return found->GetSdlWindow();
    // Without the focus, the largest window shown is taken for the main one.
    int64_t largest = 0;
    for (FSdlUiWindow* window : Loop().windows) {
        int width = 0, height = 0;
        if (!window->IsOnScreen())
            continue;
        SDL_GetWindowSize(window->GetSdlWindow(), &width, &height);
        if (int64_t(width) * height > largest) {
            largest = int64_t(width) * height;
            found = window;
        }
    }
    return found ? found->GetSdlWindow() : nullptr;
}

uint32_t GetSdlEventWindowId(const SDL_Event& event)
{
    return EventWindowId(event);
}

namespace
{

// The event goes to the window it names, if still there.
void HandToWindow(const SDL_Event& event)
{
    FSdlUiWindow* window = FindWindow(EventWindowId(event));
    if (!window)
        return;
    DispatchOsEvent([window, event] { window->HandleEvent(event); });
    // Every event that invalidated something is followed by one redraw.
    if (IsLive(window))
        window->GetOwner()->UpdateIfInvalid();
}

} // namespace

void NoteSdlPressOn(const void* window, const SDL_Event& press)
{
    bool held = false;
    if (press.type == SDL_MOUSEBUTTONDOWN && press.button.button == SDL_BUTTON_LEFT)
        JudgeSdlPress(window, press, false, held);
}

void HoldSdlEventUnderBox(const SDL_Event& event, std::vector<SDL_Event>& later)
{
    std::vector<SDL_Event> made;
    if (TakeSdlDisplayEvent(event, &made)) {
        // A press ends at its release, which the window that holds it takes once the box is gone.
        for (const SDL_Event& held : made)
            if (held.type == SDL_MOUSEBUTTONUP && later.size() < kMaxHeldEvents)
                later.push_back(held);
        return;
    }
    if (IsSdlHeldPointerCopy(event))
        return;
    switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
        // Dropped, but still the program's last press.
        if (FSdlUiWindow* window = FindWindow(event.button.windowID))
            NoteSdlPressOn(window, event);
        return;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
        // The box is modal: what the user does to another window goes nowhere.
        return;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            return;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            if (FSdlUiWindow* window = FindWindow(event.window.windowID))
                window->Recompose();
        }
        break;
    default:
        break;
    }
    if (later.size() < kMaxHeldEvents)
        later.push_back(event);
}

namespace
{

// An answer later than this is no longer for the Ctrl+V that asked.
constexpr uint64_t kPasteAnswerMs = 1000;

// The answer to the paste a window asked for: pasted there, if it still has the keys.
bool TakePasteAnswer(const SDL_Event& event)
{
    FSdlUiWindow* window = Loop().pasteFor;
    std::string utf8;
    if (!window || !IsLive(window) || !X11ClipboardAnswer(event, window->GetSdlWindow(), utf8))
        return false;
    Loop().pasteFor = nullptr;
    if (!utf8.empty() && NowMs() - Loop().pasteAskedMs < kPasteAnswerMs &&
        SDL_GetKeyboardFocus() == window->GetSdlWindow()) {
        const FWideString text = WideFromUtf8(utf8);
        DispatchOsEvent([window, text] { window->PasteAnswered(text); });
        if (IsLive(window))
            window->GetOwner()->UpdateIfInvalid();
    }
    return true;
}

SDL_Window* AnySdlWindow()
{
    return Loop().windows.empty() ? nullptr : Loop().windows.front()->GetSdlWindow();
}

} // namespace

void CopySdlClipboard(const FWideString& text)
{
    LoopState& loop = Loop();
    loop.copied = Utf8FromWide(text);
    SDL_SetClipboardText(loop.copied.c_str());
    loop.copiedOwner = X11ClipboardOwner(AnySdlWindow());
}

bool PasteOwnSdlClipboard(FWideString& text)
{
    SDL_Window* any = AnySdlWindow();
    // Elsewhere than on X the display library's own clipboard answers at once.
    if (!X11Has(any)) {
        char* bytes = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
        if (bytes) {
            text = WideFromUtf8(bytes);
            SDL_free(bytes);
        }
        return !text.IsEmpty();
    }
    const LoopState& loop = Loop();
    const unsigned long owner = X11ClipboardOwner(any);
    if (owner == 0 || owner != loop.copiedOwner)
        return false;
    text = WideFromUtf8(loop.copied);
    return !text.IsEmpty();
}

void SetSdlLoopHook(void (*hook)())
{
    Loop().hook = hook;
}

bool SdlQuitRequested()
{
    return Loop().quit;
}

void ResetSdlQuit()
{
    Loop().quit = false;
}

namespace
{

// Windows a period or more past their last tick tick before what happened is handed out.
void CatchUpSdlTicks(uint64_t now)
{
    Loop().pointerKnown = false;
    const std::vector<FSdlUiWindow*> windows = Loop().windows;
    for (FSdlUiWindow* w : windows) {
        if (IsLive(w) && w->IsTickBehind(now))
            w->TickAt(now);
    }
}

} // namespace

bool WaitSdlEvent(SDL_Event& event, int timeoutMs, SDL_Window* any)
{
    const uint64_t end = timeoutMs < 0 ? kOsNever : NowMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        // A wake that came before the look below is found by it: none is lost.
        if (const int wake = g_wakeDescriptor.load(std::memory_order_acquire); wake >= 0) {
            uint64_t count = 0;
            if (read(wake, &count, sizeof count) < 0) {
            }
        }
        // The window system's events read and handed to the watches: display work, as the rest.
        if (SDL_PollEvent(&event) != 0)
            return true;
        const uint64_t now = NowMs();
        if (now >= end)
            return false;
        const int left = end == kOsNever ? -1 : static_cast<int>(std::min<uint64_t>(end - now, INT_MAX));
        // Only the wait itself may block.
        const FDisplayIdle idle;
        if (!X11WaitForEvents(any, left, g_wakeDescriptor.load(std::memory_order_acquire)))
            return SDL_WaitEventTimeout(&event, left) != 0;
    }
}

void SdlPumpEvents(int waitMs)
{
    // The pass, its drawing included, is display work; only its wait for what comes next may block.
    const FDisplayWork work;
    const uint64_t start = NowMs();
    uint64_t earliest = waitMs < 0 ? kOsNever : start + static_cast<uint64_t>(waitMs);
    for (FSdlUiWindow* w : Loop().windows)
        earliest = std::min(earliest, w->GetNextTick());
    // Work run by the passes themselves (an engine without a thread of its own) keeps them coming.
    if (WorkLanesPumpBusy())
        earliest = std::min(earliest, start + kOsTimerMs);
    if (SdlPointerHolder())
        earliest = std::min(earliest, start + kHeldPointerPollMs);
    // One wait for whatever comes first: an event, a wake from another thread, a tick due.
    const int timeout =
        earliest == kOsNever
            ? -1
            : static_cast<int>(std::min<uint64_t>(earliest > start ? earliest - start : 0, INT_MAX));
    SDL_Event event;
    g_loopAsleep.store(timeout < 0);
    bool have = WaitSdlEvent(event, timeout,
                             Loop().windows.empty() ? nullptr : Loop().windows.front()->GetSdlWindow());
    g_loopAsleep.store(false);
    g_loopPasses.fetch_add(1);
    const bool happened = have;
    if (have)
        CatchUpSdlTicks(NowMs());
    bool woken = false;
    // What the window system's own events make for the windows, beside the library's.
    std::vector<SDL_Event> made;
    while (have) {
        if (event.type != 0 && event.type == g_wakeEvent.load(std::memory_order_relaxed)) {
            woken = true;
            g_wakePending.store(false);
        } else if (TakePasteAnswer(event)) {
        } else if (TakeSdlDisplayEvent(event, &made)) {
            for (const SDL_Event& taken : made)
                HandToWindow(taken);
        } else if (!IsSdlHeldPointerCopy(event)) {
            HandToWindow(event);
        }
        have = SDL_PollEvent(&event) != 0;
    }
    if (PollSdlHeldPointer(made))
        for (const SDL_Event& held : made)
            HandToWindow(held);
    // What the window system told the desk besides, once the windows had their events.
    DispatchOsEvent([] { SdlDesk().ActOnNews(); });
    if (Loop().hook)
        DispatchOsEvent(Loop().hook);
    // Work finished off this thread reaches its requesters once a pass, before the ticks.
    bool delivered = false;
    DispatchOsEvent([&delivered] { delivered = DeliverWorkLanes() > 0; });
    woken = woken || delivered;
    const uint64_t now = NowMs();
    Loop().pointerKnown = false;
    const std::vector<FSdlUiWindow*> windows = Loop().windows;
    for (FSdlUiWindow* w : windows) {
        if (!IsLive(w))
            continue;
        if (happened || woken)
            w->OweTick(woken);
        if (w->IsTickDue(now))
            w->TickAt(now);
    }
}

uint64_t GetSdlLoopPasses()
{
    return g_loopPasses.load();
}

bool IsSdlLoopAsleep()
{
    return g_loopAsleep.load();
}

bool GetSdlWindowProbe(FIOsUiWindow* window, FSdlWindowProbe& probe)
{
    auto* sdl = dynamic_cast<FSdlUiWindow*>(window);
    if (!sdl || !sdl->IsCreated())
        return false;
    probe.windowId = sdl->GetId();
    probe.menuBarHeight = sdl->GetBarHeight();
    probe.menuBar = &sdl->GetMenuBar();
    return true;
}

bool ReadSdlWindowPixels(FIOsUiWindow* window, int& width, int& height, std::vector<uint32_t>& pixels)
{
    auto* sdl = dynamic_cast<FSdlUiWindow*>(window);
    return sdl && ReadSdlSurfacePixels(sdl->GetSdlWindow(), width, height, pixels);
}
