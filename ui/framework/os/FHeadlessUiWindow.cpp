/*
 * Plays an OS window in memory, with its place on the simulated screen, its pixels, focus, input
 * and ticks. Create registers the window with the desktop and Destroy takes it out; in between,
 * injected input and focus notices wait in the desktop's queue and reach the owner when that is
 * pumped, followed by UpdateIfInvalid. Moves and size changes tell the owner at once. The pixel
 * frame is made at the first Show and from then on follows the client size.
 */
#include "FHeadlessUiWindow.h"

#include <algorithm>

#include "FHeadlessDesktop.h"
#include "FIUiPixmap.h"
#include "FOsBackend.h"
#include "FOsPresentRows.h"
#include "FOsWindowIcon.h"
#include "FOsWindowPlacement.h"
#include "FSdlUiWindow.h"
#include "FUiDispatcher.h"

namespace
{

// Ids count up and are not handed out again, which priQueue relies on to tell a new window from an
// old one at the same address.
int g_nextWindowId = 1;

} // namespace

FHeadlessUiWindow::FHeadlessUiWindow(FIOsUiWindowOwner* owner) : m_pOwner(owner), m_iId(g_nextWindowId++)
{
    m_keys.copyToClipboard = [](const FWideString& text) {
        GetHeadlessDesktop().clipboard = text;
        GetHeadlessDesktop().clipboardHasText = true;
    };
    // False reports that there is no text to paste, and the string is then left untouched.
    m_keys.pasteFromClipboard = [](FWideString& text) {
        if (!GetHeadlessDesktop().clipboardHasText)
            return false;
        text = GetHeadlessDesktop().clipboard;
        return true;
    };
}

// A window still created tells its owner through Destroy, so the owner must be alive at this
// point.
FHeadlessUiWindow::~FHeadlessUiWindow()
{
    if (m_bCreated)
        Destroy();
}

void* FHeadlessUiWindow::GetOsInfo(int kind)
{
    // The pointer leads into this object, so it must not be kept longer than the window.
    return kind == 1 && m_bCreated ? &m_iId : nullptr;
}

bool FHeadlessUiWindow::Create(FIOsUiWindow* ownerWindow, const FWideString& title)
{
    if (m_bCreated)
        return true;
    // An owner window of another kind turns into null here, and the window then counts as having
    // no owner.
    m_pOwnerWindow = dynamic_cast<FHeadlessUiWindow*>(ownerWindow);
    m_usTitle = title;
    m_bCreated = true;
    m_iIconSize = GetOsWindowIcon().size;
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    desktop.windows.push_back(this);
    // The clock starts at the desktop's present time, so the first tick does not count the time
    // before the window existed.
    m_tickClock = FOsTickClock(desktop.clockMs);
    return true;
}

void FHeadlessUiWindow::Destroy()
{
    if (!m_bCreated)
        return;
    // Cleared first, so that a Destroy called again from the owner's OnOsDestroyed returns at
    // once.
    m_bCreated = false;
    m_bShown = false;
    OsClickPairs().Forget(this);
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    desktop.windows.erase(std::remove(desktop.windows.begin(), desktop.windows.end(), this),
                          desktop.windows.end());
    if (desktop.activeWindow == this)
        desktop.activeWindow = nullptr;
    // Other windows may still point here as owner or as the window they came from. Show and
    // priHandFocusBack follow those links, so they are cut before this object can go away.
    for (FHeadlessUiWindow* other : desktop.windows) {
        if (other->m_pOwnerWindow == this)
            other->m_pOwnerWindow = nullptr;
        if (other->m_pActivatedFrom == this)
            other->m_pActivatedFrom = nullptr;
    }
    if (m_bQuitOnDestroy)
        desktop.quit = true;
    // Last on purpose: Destroy touches no member after this call.
    if (m_pOwner)
        m_pOwner->OnOsDestroyed();
}

void FHeadlessUiWindow::Show(bool show, bool centre)
{
    if (!m_bCreated)
        return;
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    // A window on screen stays where it is; shown again it only comes to the front.
    if (show && m_bShown) {
        Activate();
        return;
    }
    if (show) {
        const FRect screen(0, 0, desktop.screenWidth, desktop.screenHeight);
        FHeadlessUiWindow* owner = m_pOwnerWindow;
        // A dialog without an owner of its own belongs to the window it was opened from (a
        // palette's owner when a palette had the focus).
        if (!owner) {
            // If Activate ran before the window was shown, it is itself the active one, and the
            // window it was activated from takes that part.
            owner = desktop.activeWindow == this ? m_pActivatedFrom : desktop.activeWindow;
            while (owner && owner->m_pOwnerWindow && owner->m_pOwner->GetOsWindowStyle().toolWindow)
                owner = owner->m_pOwnerWindow;
            if (owner && (owner == this || !owner->m_bShown))
                owner = nullptr;
        }
        // The size is settled before the place, since centring depends on it.
        priFitScreen(screen);
        FRect around = screen;
        if (centre && owner)
            owner->GetWindowRect(around);
        const FRect placed = PlaceOsWindow(m_rect, centre ? &around : nullptr, screen);
        // Only the position is taken over: with m_rect.left at 100 and placed.left at 560 the
        // window shifts by 460 and keeps its width. The owner gets no OnOsMove for this.
        m_rect.Offset(placed.left - m_rect.left, placed.top - m_rect.top);
        m_bShown = true;
        // Zero stands for not shown yet; the count includes this window, so it is at least 1 once
        // set.
        if (m_iWindowsWhenFirstShown == 0)
            m_iWindowsWhenFirstShown = static_cast<int>(desktop.windows.size());
        if (!m_bHasFrame) {
            m_bHasFrame = true;
            priResizeFrame(m_rect.Width(), m_rect.Height());
        }
        Activate();
    } else {
        // Cleared before the focus moves on, so that the walk in priHandFocusBack passes over this
        // window as hidden.
        m_bShown = false;
        if (desktop.activeWindow == this)
            priHandFocusBack();
    }
}

// As a window manager does: the window the user was in before this one came, when it is still
// on screen (a dialog's own opener may have gone meanwhile), else the owner, else a window
// still on screen, the program's first.
void FHeadlessUiWindow::priHandFocusBack()
{
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    FHeadlessUiWindow* back = m_pActivatedFrom;
    // If A opened B and B opened C, hiding C while B is hidden walks from B to A. The count of
    // windows limits the steps, so links that form a ring still end the loop.
    for (size_t left = desktop.windows.size(); back && !back->m_bShown && left > 0; --left)
        back = back->m_pActivatedFrom;
    if (!back || !back->m_bShown || back == this) {
        desktop.activeWindow = m_pOwnerWindow;
        // The list is in creation order, so the earliest window that qualifies wins; an owner set
        // just above ends the loop at once.
        for (FHeadlessUiWindow* window : desktop.windows) {
            if (desktop.activeWindow)
                break;
            if (window != this && window->m_bShown && !window->m_pOwner->GetOsWindowStyle().toolWindow)
                desktop.activeWindow = window;
        }
        return;
    }
    // Set directly and not through Activate, which could overwrite the window that back itself
    // came from and would queue OnDeactivate for the window being hidden.
    desktop.activeWindow = back;
    back->priQueue([back] {
        back->m_pOwner->OnActivate();
        back->m_pOwner->OnZOrderChanged();
    });
}

// A window the user may resize comes no larger than the screen: the script's size, or one
// saved on a larger screen, would put its far edges out of reach.
void FHeadlessUiWindow::priFitScreen(const FRect& screen)
{
    if (!m_pOwner)
        return;
    const FOsWindowStyle style = m_pOwner->GetOsWindowStyle();
    int width = m_rect.Width();
    int height = m_rect.Height();
    if (style.resizable && FitOsWindowSize(width, height, 0, style.minWidth, style.minHeight, screen))
        SetClientSize(width, height);
}

// An unchanged position returns early, so an owner that answers OnOsMove by moving to the same
// place does not start a loop.
void FHeadlessUiWindow::Move(int left, int top)
{
    if (left == m_rect.left && top == m_rect.top)
        return;
    m_rect.Offset(left - m_rect.left, top - m_rect.top);
    if (m_bCreated && m_pOwner)
        m_pOwner->OnOsMove(left, top);
}

void FHeadlessUiWindow::SetClientSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // The frame is compared too, so a rectangle that already has the size does not hide a frame
    // that differs. Before the first Show there is no frame and the rectangle alone decides.
    if (width == m_rect.Width() && height == m_rect.Height() &&
        (!m_bHasFrame || (width == m_iFrameWidth && height == m_iFrameHeight)))
        return;
    m_rect.SetWidth(width);
    m_rect.SetHeight(height);
    if (m_bHasFrame)
        priResizeFrame(width, height);
    if (m_bCreated && m_pOwner)
        m_pOwner->OnOsResize(width, height);
}

void FHeadlessUiWindow::priResizeFrame(int width, int height)
{
    // The new frame starts as zeros and takes over the shared top left part. Going from 100x80 to
    // 120x60 keeps 100 columns of 60 rows, and the 20 new columns stay 0. Old and new rows differ
    // in length, so each index uses its own width.
    std::vector<uint32_t, FWarmAllocator<uint32_t>> frame(
        static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int y = 0; y < std::min(height, m_iFrameHeight); ++y) {
        for (int x = 0; x < std::min(width, m_iFrameWidth); ++x)
            frame[static_cast<size_t>(y) * width + x] = m_frame[static_cast<size_t>(y) * m_iFrameWidth + x];
    }
    m_frame.swap(frame);
    m_iFrameWidth = width;
    m_iFrameHeight = height;
}

void FHeadlessUiWindow::Present(const FRect& destination, const FRect& source, FIUiPixmap* pixmap)
{
    if (!pixmap)
        return;
    m_presented.push_back(destination);
    CopyPresentedPixels(pixmap, destination, source, m_frame.data(), m_iFrameWidth, m_iFrameHeight, false);
    // Called after the copy, so the watcher already finds the new pixels in the frame.
    if (m_presentWatcher)
        m_presentWatcher(destination);
}

void FHeadlessUiWindow::FillWithColor(const FUiColor& colour)
{
    // Blue sits in the lowest byte and alpha in the highest: opaque pure red becomes 0xFFFF0000.
    const uint32_t value = uint32_t(colour.blue) | uint32_t(colour.green) << 8 | uint32_t(colour.red) << 16 |
                           uint32_t(colour.alpha) << 24;
    std::fill(m_frame.begin(), m_frame.end(), value);
    m_presented.push_back(FRect(0, 0, m_iFrameWidth, m_iFrameHeight));
    if (m_presentWatcher)
        m_presentWatcher(m_presented.back());
}

// A point outside the frame reads as 0, the same as a pixel that was not painted yet.
uint32_t FHeadlessUiWindow::GetPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_iFrameWidth || y >= m_iFrameHeight)
        return 0;
    return m_frame[static_cast<size_t>(y) * m_iFrameWidth + x];
}

void FHeadlessUiWindow::Activate()
{
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    if (!m_bCreated || desktop.activeWindow == this)
        return;
    FHeadlessUiWindow* previous = desktop.activeWindow;
    desktop.activeWindow = this;
    // Back in front from a window that came over it (a notice over a notice going), the window
    // keeps the one it came from: the way back never runs in a circle, which would end nowhere.
    if (!(previous && previous->m_pActivatedFrom == this))
        m_pActivatedFrom = previous;
    // The active window has changed already, but both notices wait in the queue, with the loss of
    // focus ahead of the gain.
    if (previous && previous->m_pOwner)
        previous->priQueue([previous] { previous->m_pOwner->OnDeactivate(); });
    priQueue([this] {
        m_pOwner->OnActivate();
        m_pOwner->OnZOrderChanged();
    });
}

void FHeadlessUiWindow::SetCursor(FIUiPixmap* pixmap, int, int)
{
    if (!pixmap || pixmap->GetWidth() != 16 || pixmap->GetHeight() != 16) {
        m_cursor = "arrow";
        return;
    }
    // A 16x16 cursor becomes 256 characters, row by row, so pixel (x, y) is at y * 16 + x. Alpha
    // up to 128 gives a dot; above that, green over 128 gives W and the rest B.
    m_cursor.clear();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            FUiColor c;
            pixmap->GetPixel(x, y, c);
            m_cursor += c.alpha <= 128 ? '.' : (c.green > 128 ? 'W' : 'B');
        }
    }
}

// Unlike InjectClose, this reaches the owner even when the window is disabled.
void FHeadlessUiWindow::PostClose()
{
    priQueue([this] { m_pOwner->OnOsClose(); });
}

void FHeadlessUiWindow::priQueue(std::function<void()> event)
{
    // Found again by id on arrival: the window may be gone, and its address taken by another.
    const int id = m_iId;
    GetHeadlessDesktop().queue.push_back([id, event = std::move(event)] {
        auto live = [id]() -> FHeadlessUiWindow* {
            for (FHeadlessUiWindow* w : GetHeadlessDesktop().windows) {
                if (w->m_iId == id)
                    return w;
            }
            return nullptr;
        };
        // An event for a window that is not registered, because it was destroyed or not yet
        // created, is dropped here before its captured pointer is used.
        if (!live())
            return;
        event();
        // The window may be gone after its own handler.
        if (FHeadlessUiWindow* self = live())
            self->m_pOwner->UpdateIfInvalid();
    });
}

void FHeadlessUiWindow::InjectMouseDown(int x, int y, int clicks, bool ctrl, bool shift)
{
    priQueue([=, this] {
        // Tested when the event runs and not when it is injected, so a window disabled by an
        // earlier event in the queue ignores this press.
        if (!m_bEnabled)
            return;
        // A second press while the button is held is not a new press.
        if (m_bButtonDown && clicks < 2)
            return;
        m_bButtonDown = true;
        // This display gives no times: its count of the series stands for them.
        FOsPress press;
        press.window = this;
        press.x = x;
        press.y = y;
        press.clicks = clicks;
        // The owner gets MouseDown for both presses of a pair, and MouseDoubleClick in addition
        // after the second.
        const bool second = OsClickPairs().Press(press);
        m_pOwner->MouseDown(0, x, y, ctrl, shift);
        if (second)
            m_pOwner->MouseDoubleClick(0, x, y, ctrl, shift);
    });
}

void FHeadlessUiWindow::InjectMouseUp(int x, int y, bool ctrl, bool shift)
{
    priQueue([=, this] {
        // Released even while the window is disabled; otherwise the next single press would be
        // taken for a repeat and ignored.
        m_bButtonDown = false;
        if (m_bEnabled)
            m_pOwner->MouseUp(0, x, y, ctrl, shift);
    });
}

void FHeadlessUiWindow::InjectMouseMove(int x, int y)
{
    priQueue([=, this] {
        if (m_bEnabled)
            m_pOwner->MouseMove(x, y);
    });
}

void FHeadlessUiWindow::InjectWheel(int x, int y, int notches)
{
    priQueue([=, this] {
        if (m_bEnabled)
            m_pOwner->MouseWheel(x, y, 0, notches);
    });
}

// Hands the code straight to the owner, past m_keys, which InjectKeyDown goes through.
void FHeadlessUiWindow::InjectKey(uint16_t code, bool ctrl, bool shift)
{
    priQueue([=, this] {
        if (m_bEnabled)
            m_pOwner->KeyEvent(code, ctrl, shift);
    });
}

void FHeadlessUiWindow::InjectClose()
{
    priQueue([this] {
        // A window whose closing ends the program takes its close box also under a modal
        // window: a notice never holds the program.
        if (m_bEnabled || m_bQuitOnDestroy)
            m_pOwner->OnOsClose();
    });
}

void FHeadlessUiWindow::InjectPointerLeft()
{
    priQueue([this] { m_pOwner->MouseLeftWindow(-1, -1); });
}

void FHeadlessUiWindow::TickAt(uint64_t now)
{
    // The time is taken before the owner runs, so a tick nested inside its Tick measures from now
    // and does not count the same span twice.
    const double seconds = m_tickClock.Take(now);
    FHeadlessUiWindow* self = this;
    DispatchOsEvent([self, seconds] { self->m_pOwner->Tick(seconds); });
    const auto& windows = GetHeadlessDesktop().windows;
    // Tick may have destroyed this window. The saved pointer is compared with the live list before
    // any member is read.
    if (std::find(windows.begin(), windows.end(), self) != windows.end())
        m_pOwner->UpdateIfInvalid();
}

FIOsUiMenu* FHeadlessUiWindow::CreateMenu(FIOsMenuTexts* app, FIGenericUiMenu* menu, FPropList* tag)
{
    // Menus are added before Create; afterwards, or without a tag, the caller gets null.
    if (m_bCreated || !tag)
        return nullptr;
    return m_menuBar.AddMenu(app, menu, tag);
}

void FHeadlessUiWindow::InjectKeyDown(EOsKey key, int value, bool repeat)
{
    priQueue([=, this] {
        if (m_bEnabled)
            m_keys.KeyDown(FOsKeyPress{key, value, repeat});
        else
            m_keys.DisabledKeyDown(FOsKeyPress{key, value, repeat});
    });
}

void FHeadlessUiWindow::InjectKeyUp(EOsKey key)
{
    // Passed on whether or not the window is enabled, so a key held while the window becomes
    // disabled is still released.
    priQueue([=, this] { m_keys.KeyUp(key); });
}

void FHeadlessUiWindow::InjectText(const std::string& utf8)
{
    priQueue([=, this] {
        if (m_bEnabled)
            m_keys.Text(utf8);
    });
}

void FHeadlessUiWindow::ChooseMenuItem(int menuIndex, int position)
{
    priQueue([=, this] {
        // The menu index goes into the high byte and the position into the low one: menu 2,
        // position 5 gives 0x0205. Values above 255 lose their upper bits.
        if (m_bEnabled)
            m_menuBar.Command(((menuIndex & 255) << 8) | (position & 255));
    });
}

FIOsUiWindow* CreateOsUiWindow(FIOsUiWindowOwner* owner)
{
    if (GetOsBackend() == EOsBackend::kDisplay)
        return CreateSdlUiWindow(owner);
    return new FHeadlessUiWindow(owner);
}

void DeleteOsUiWindow(FIOsUiWindow*& window)
{
    // Deleting a window that is still created calls the owner's OnOsDestroyed, and the caller's
    // pointer is not yet null during that call.
    delete window;
    window = nullptr;
}
