/*
 * Draws a progress bar from two images and takes its orders as named messages. Progress, Reset and
 * ticks all lead to priUpdate, which turns the progress and the elapsed time into a fill width and
 * a slide offset and invalidates the window when what it shows has changed. Display paints from
 * those two cached numbers, and GetNextTickMs works out from the same state when the next tick is
 * due. InitUiObject has to load the background first, since the bar's size comes from it.
 */
#include "FUiProgressBar.h"

#include <algorithm>
#include <cmath>

#include "FDebugTrace.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"

class FUiProgressBarCreator final : public FUiWidgetCreator<FUiProgressBar>
{
};

bool RegisterUiProgressBar(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiProgressBarCreator>(factory, "PROGRESSBAR");
}

FUiProgressBar::FUiProgressBar(const char* typeName) : FUiObject(typeName) {}

FUiProgressBar::~FUiProgressBar()
{
    ReleaseUiPixmap(m_pBackground);
    ReleaseUiPixmap(m_pForeground);
}

bool FUiProgressBar::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Progress") {
        // The data is read as a double, so the sender must pass the address of one.
        if (!data)
            return false;
        const double value = *static_cast<const double*>(data);
        // Not a number counts as no progress.
        m_dProgress = value > 0 ? std::min(value, 1.0) : 0.0;
        priUpdate();
        return true;
    }
    if (message == "Reset") {
        m_dProgress = 0;
        priUpdate();
        return true;
    }
    // Hiding only stops Display from painting; progress and elapsed time go on.
    if (message == "Show" || message == "Hide") {
        m_bVisible = message == "Show";
        InvalidateWidgetRect(m_pWindow, m_rect, true);
        return true;
    }
    return false;
}

bool FUiProgressBar::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!tag)
        return false;
    m_pBackground = LoadPixmapFromTag(tag, "File_BgImage", nullptr);
    m_pForeground = LoadPixmapFromTag(tag, "File_FgImage", nullptr);
    m_iSlideRate = tag->GetInt("SlideRate", 0);
    m_bVisible = tag->GetBool("_Visible", true);
    // The background gives the bar its size: without it there is no bar.
    if (!m_pBackground) {
        DebugTrace("FUiProgressBar::InitUiObject(%s) FAILED: no background image\n",
                   m_usFullName.GetNarrow());
        return false;
    }
    SetWidgetLayout(m_hLayout, m_pBackground->GetWidth(), 0);
    SetWidgetLayout(m_vLayout, m_pBackground->GetHeight(), 0);
    m_rect.Set(0, 0, m_pBackground->GetWidth(), m_pBackground->GetHeight());
    return true;
}

bool FUiProgressBar::SetRect(int x, int y, int, int)
{
    // The offered width and height are ignored: the bar keeps the minimum size that InitUiObject
    // took from the background.
    m_rect.Set(x, y, x + m_hLayout.GetMinSize(), y + m_vLayout.GetMinSize());
    return true;
}

void FUiProgressBar::Tick(int elapsedMs)
{
    // Negative times count as 0, so the slide does not run backwards.
    m_llElapsed += std::max(elapsedMs, 0);
    priUpdate();
}

int FUiProgressBar::GetNextTickMs()
{
    if (!m_pBackground)
        return kNoTickDue;
    const int fill = priFill();
    // The cached width is out of date, so a tick is due at once.
    if (fill != m_iFill)
        return 0;
    // A partly filled bar slides one pixel every 1000 / rate ms while its window shows (hidden
    // itself, it keeps counting).
    const long long rate = m_iSlideRate < 0 ? -static_cast<long long>(m_iSlideRate) : m_iSlideRate;
    if (fill == 0 || rate == 0 || !m_pWindow || !m_pWindow->IsVisible())
        return kNoTickDue;
    // Finds the first ms at which the slide reaches its next whole pixel, rounded up. At rate 30
    // and 40 ms elapsed, the slide is 1, next is 2000, and 2000 / 30 rounds up to 67, so the tick
    // is due in 27 ms.
    const long long next = (rate * m_llElapsed / 1000 + 1) * 1000;
    return TickDueInMs((next + rate - 1) / rate - m_llElapsed);
}

int FUiProgressBar::priFill() const
{
    const int foregroundWidth = m_pForeground ? m_pForeground->GetWidth() : 0;
    // Adding 0.5 rounds to the nearest pixel: 200 wide at 0.333 gives 67. A foreground only 50
    // wide limits that to 50, and a missing one to 0.
    return std::clamp(static_cast<int>(m_pBackground->GetWidth() * m_dProgress + 0.5), 0, foregroundWidth);
}

void FUiProgressBar::priUpdate()
{
    if (!m_pBackground)
        return;
    const int foregroundWidth = m_pForeground ? m_pForeground->GetWidth() : 0;
    const int fill = priFill();
    const bool changed = fill != m_iFill;
    m_iFill = fill;
    // Leaving here also keeps the remainder below from dividing by 0: a fill above 0 needs a
    // foreground at least that wide.
    if (fill == 0) {
        if (changed)
            InvalidateWidgetRect(m_pWindow, m_rect, true);
        return;
    }
    // In 64 bits: a long session at a high rate does not wrap.
    long long slide = (static_cast<long long>(m_iSlideRate) * m_llElapsed / 1000) % foregroundWidth;
    // A negative rate gives a negative remainder: -3 on a pattern 50 wide becomes column 47.
    if (slide < 0)
        slide += foregroundWidth;
    if (static_cast<int>(slide) != m_iSlide || changed) {
        m_iSlide = static_cast<int>(slide);
        InvalidateWidgetRect(m_pWindow, m_rect, true);
    }
}

void FUiProgressBar::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (!m_bVisible || !m_pBackground || !m_pForeground || !target)
        return;
    const FRect bar = OffsetWidgetRect(m_rect, xOffset, yOffset);
    if (!bar.Intersects(clip))
        return;
    // Cut to the clip like every other widget, so that a partial repaint leaves its neighbours alone.
    const auto draw = [&](FIUiPixmap* picture, FRect destination, FRect source) {
        if (ClipWidgetRects(clip, destination, source))
            picture->BlendBlit(target, destination, source);
    };
    draw(m_pBackground, bar, FRect(0, 0, m_pBackground->GetWidth(), m_pBackground->GetHeight()));
    if (m_iFill <= 0)
        return;
    const int foregroundWidth = m_pForeground->GetWidth();
    const int height = std::min(bar.Height(), m_pForeground->GetHeight());
    // A window of the fill's width on the pattern, from the slide offset, wrapping to column 0.
    const int firstEnd = std::min(foregroundWidth, m_iSlide + m_iFill);
    // With a pattern 100 wide, slide 80 and fill 50, this first piece is columns 80 to 99, 20
    // pixels.
    const int firstWidth = firstEnd - m_iSlide;
    if (firstWidth > 0)
        draw(m_pForeground, FRect(bar.left, bar.top, bar.left + firstWidth, bar.top + height),
             FRect(m_iSlide, 0, firstEnd, height));
    // The rest comes from column 0: 50 - 20 = 30 pixels in the same example. With slide 10 the
    // first piece covers the whole fill and nothing is left.
    const int secondEnd = m_iFill >= foregroundWidth ? m_iSlide : m_iFill - firstWidth;
    if (secondEnd > 0)
        draw(m_pForeground,
             FRect(bar.left + firstWidth, bar.top, bar.left + firstWidth + secondEnd, bar.top + height),
             FRect(0, 0, secondEnd, height));
}
