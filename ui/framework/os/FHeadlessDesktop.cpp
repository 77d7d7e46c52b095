#include "FHeadlessDesktop.h"

#include <algorithm>

#include "FHeadlessUiWindow.h"
#include "FOsQuitSignal.h"
#include "FUiDispatcher.h"
#include "FWorkLanes.h"

FHeadlessDesktop& GetHeadlessDesktop()
{
    static FHeadlessDesktop desktop;
    return desktop;
}

void FHeadlessDesktop::Reset()
{
    // Windows still alive stay registered: they belong to whoever made them.
    const std::vector<FHeadlessUiWindow*> live = windows;
    *this = FHeadlessDesktop();
    windows = live;
}

namespace
{

bool IsLiveHeadless(const FHeadlessUiWindow* window)
{
    const auto& windows = GetHeadlessDesktop().windows;
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// As the display loop does: windows a period or more past their last tick tick before what
// happened is handed out, and every window ticks once after it.
void CatchUpHeadlessTicks(uint64_t now)
{
    const std::vector<FHeadlessUiWindow*> windows = GetHeadlessDesktop().windows;
    for (FHeadlessUiWindow* window : windows) {
        if (IsLiveHeadless(window) && window->IsTickBehind(now))
            window->TickAt(now);
    }
}

void OweHeadlessTicks(bool woken)
{
    for (FHeadlessUiWindow* window : GetHeadlessDesktop().windows)
        window->OweTick(woken);
}

} // namespace

void HeadlessPumpUntilIdle()
{
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    auto& queue = desktop.queue;
    if (queue.empty())
        return;
    CatchUpHeadlessTicks(desktop.clockMs);
    while (!queue.empty()) {
        std::function<void()> event = std::move(queue.front());
        queue.pop_front();
        DispatchOsEvent(event);
    }
    OweHeadlessTicks(false);
}

void HeadlessAdvanceTime(uint64_t ms)
{
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    if (TakeOsQuitSignal() && desktop.onQuitSignal) {
        CatchUpHeadlessTicks(desktop.clockMs);
        desktop.onQuitSignal();
        OweHeadlessTicks(false);
    }
    if (desktop.beforeTicks)
        desktop.beforeTicks();
    // As the display loop does: work finished elsewhere is delivered once a pass, and what was
    // delivered wakes the windows.
    if (WorkLanesAwaitDelivery())
        CatchUpHeadlessTicks(desktop.clockMs);
    bool delivered = false;
    DispatchOsEvent([&delivered] { delivered = DeliverWorkLanes() > 0; });
    if (delivered)
        OweHeadlessTicks(true);
    desktop.clockMs += ms;
    const uint64_t now = desktop.clockMs;
    // A tick may close windows: take the list first and check each is still there.
    const std::vector<FHeadlessUiWindow*> windows = desktop.windows;
    for (FHeadlessUiWindow* window : windows) {
        if (IsLiveHeadless(window) && window->IsTickDue(now))
            window->TickAt(now);
    }
    HeadlessPumpUntilIdle();
}

bool HeadlessRunUntilQuit(uint64_t maxVirtualMs)
{
    FHeadlessDesktop& desktop = GetHeadlessDesktop();
    HeadlessPumpUntilIdle();
    for (uint64_t spent = 0; !desktop.quit && spent < maxVirtualMs; spent += 10)
        HeadlessAdvanceTime(10);
    return desktop.quit;
}
