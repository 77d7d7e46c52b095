/*
 * Shows one frame at a time from an image whose frames are stacked from top to bottom, and can
 * play a range of them in a loop. Relay messages pick a frame, step, play, stop or give a new loop
 * as text. Tick gathers elapsed time and moves to the next frame, while GetNextTickMs tells the
 * caller when that is due and must follow the same timing rule. Frame numbers from messages pass
 * through priNormalise, so the current frame stays inside the image that Display and HitTest
 * index.
 */
#include "FUiFilmStrip.h"

#include <algorithm>
#include <cstdio>

#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"

class FUiFilmStripCreator final : public FUiWidgetCreator<FUiFilmStrip>
{
};

bool RegisterUiFilmStrip(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiFilmStripCreator>(factory, "FILMSTRIP");
}

FUiFilmStrip::FUiFilmStrip(const char* typeName) : FUiObject(typeName)
{
    AddImageProperty("File_Image", true, &m_pImage);
    AddIntProperty("NumFrames", true, &m_iFrameCount, 0);
    AddIntProperty("_FrameNo", false, &m_iFrame, 0);
    // -1 means the strip is not animated; InitUiObject tests for exactly this value.
    AddIntProperty("_Period", false, &m_iPeriod, -1);
    AddBoolProperty("_Visible", false, &m_bVisible, true);
}

FUiFilmStrip::~FUiFilmStrip()
{
    ReleaseUiPixmap(m_pImage);
}

// Wraps any number into 0 .. count - 1. The remainder keeps the sign of a negative number, hence
// the correction: with 8 frames, 10 gives 2 and -1 gives 7. The wide parameter lets callers add or
// subtract 1 without overflow.
int FUiFilmStrip::priNormalise(long long frame) const
{
    if (m_iFrameCount <= 0)
        return 0;
    frame %= m_iFrameCount;
    if (frame < 0)
        frame += m_iFrameCount;
    return static_cast<int>(frame);
}

void FUiFilmStrip::priRedraw()
{
    InvalidateWidgetRect(m_pWindow, m_rect, true);
}

void FUiFilmStrip::priSetFrame(int frame)
{
    if (frame == m_iFrame)
        return;
    m_iFrame = frame;
    priRedraw();
}

// Does nothing on a strip without a period until an Animate message has given it one. Both
// starting and stopping go back to frame 0, not to the loop's first frame.
void FUiFilmStrip::priPlay(bool play)
{
    if (!m_bAnimatable || play == m_bPlaying)
        return;
    m_iTime = 0;
    if (play) {
        priSetFrame(0);
        m_bPlaying = true;
    } else {
        m_bPlaying = false;
        m_iFrame = 0;
        priRedraw();
    }
}

// Reads "first-last,period,delay". "2-5,100,500" loops frames 2 to 5 at 100 ms each, but holds
// frame 2 for 500 ms in every round.
bool FUiFilmStrip::priAnimate(const FWideString& text)
{
    int first = 0, last = 0, period = 0, delay = 0;
    // All four numbers or nothing: a partial text leaves the strip as it was.
    if (std::sscanf(text.GetNarrow(), "%d-%d,%d,%d", &first, &last, &period, &delay) != 4)
        return false;
    period = std::max(period, 0);
    delay = std::max(delay, 0);
    const int start = priNormalise(first);
    const int end = priNormalise(last);
    // Repeating the running loop's own text must not throw it back to its first frame.
    if (m_bPlaying && start == m_iLoopStart && end == m_iLoopEnd && period == m_iPeriod &&
        delay == m_iStartDelay)
        return true;
    m_bAnimatable = true;
    m_bPlaying = true;
    m_iTime = 0;
    m_iLoopStart = start;
    m_iLoopEnd = end;
    m_iFrame = start;
    m_iPeriod = period;
    m_iStartDelay = delay;
    priRedraw();
    return true;
}

bool FUiFilmStrip::UiRelayMessage(const FWideString& message, void* data)
{
    bool changed = false;
    if (HandleWidgetVisibility(message, data, m_bVisible, changed)) {
        // The two named messages repaint even when no change was reported.
        if (changed || message == "Visibility" || message == "ToggleVisibility")
            priRedraw();
        return true;
    }
    if (message == "FrameNum" || message == "StrFrameNum") {
        if (!data)
            return false;
        long long frame = 0;
        if (message == "FrameNum") {
            frame = *static_cast<const int*>(data);
        } else if (std::sscanf(static_cast<const FWideString*>(data)->GetNarrow(), "%lld", &frame) != 1) {
            frame = 0;
        }
        // Choosing a frame stops playback directly; priPlay would go back to frame 0.
        m_bPlaying = false;
        priSetFrame(priNormalise(frame));
        return true;
    }
    if (message == "IncrementFrame" || message == "DecrementFrame") {
        priSetFrame(priNormalise(static_cast<long long>(m_iFrame) + (message == "IncrementFrame" ? 1 : -1)));
        return true;
    }
    if (message == "SetPlay") {
        if (!data)
            return false;
        priPlay(*static_cast<const bool*>(data));
        return true;
    }
    if (message == "Play" || message == "Stop") {
        priPlay(message == "Play");
        return true;
    }
    if (message == "Animate") {
        if (!data)
            return false;
        // The result is not passed on: malformed text changes nothing, yet the message counts as
        // handled.
        priAnimate(*static_cast<const FWideString*>(data));
        return true;
    }
    return false;
}

bool FUiFilmStrip::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    if (!FUiObject::InitUiObject(app, window, parent, tag) || !m_pImage || m_iFrameCount <= 0)
        return false;
    const int height = m_pImage->GetHeight();
    // Frames must divide the image evenly and be at least 2 pixels high. With 8 frames a height of
    // 96 gives 12, while 100 leaves 4 over and is refused.
    if (height / m_iFrameCount <= 1 || height % m_iFrameCount != 0)
        return false;
    m_iFrameWidth = m_pImage->GetWidth();
    m_iFrameHeight = height / m_iFrameCount;
    m_iFrame = priNormalise(m_iFrame);
    m_iLoopStart = 0;
    m_iLoopEnd = m_iFrameCount - 1;
    // Has to be read before the next line turns -1 into 0.
    m_bAnimatable = m_iPeriod != -1;
    m_iPeriod = std::max(m_iPeriod, 0);
    SetWidgetLayout(m_hLayout, m_iFrameWidth, 0);
    SetWidgetLayout(m_vLayout, m_iFrameHeight, 0);
    m_rect.Set(0, 0, m_iFrameWidth, m_iFrameHeight);
    return true;
}

bool FUiFilmStrip::SetRect(int x, int y, int width, int height)
{
    m_rect.Set(x, y, x + PlacedWidgetLength(m_hLayout, width), y + PlacedWidgetLength(m_vLayout, height));
    return true;
}

int FUiFilmStrip::GetNextTickMs()
{
    if (!m_bPlaying || !m_bVisible || !m_pWindow || !m_pWindow->IsVisible())
        return kNoTickDue;
    // The start delay replaces the period on the loop's first frame; Tick makes the same choice.
    const bool holding = m_iStartDelay > 0 && m_iFrame == m_iLoopStart;
    return TickDueInMs(static_cast<long long>(holding ? m_iStartDelay : m_iPeriod) - m_iTime + 1);
}

void FUiFilmStrip::Tick(int elapsedMs)
{
    if (!m_bPlaying)
        return;
    m_iTime = SaturatedSize(static_cast<long long>(m_iTime) + std::max(elapsedMs, 0));
    const bool holding = m_iStartDelay > 0 && m_iFrame == m_iLoopStart;
    if (m_iTime <= (holding ? m_iStartDelay : m_iPeriod))
        return;
    // A range written backwards (or outside the loop) still ends at its last frame.
    m_iFrame = (m_iFrame == m_iLoopEnd) ? m_iLoopStart : priNormalise(static_cast<long long>(m_iFrame) + 1);
    // Surplus time is dropped, so a late tick moves on by one frame and skips none.
    m_iTime = 0;
    priRedraw();
}

void FUiFilmStrip::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (!m_bVisible || !m_pImage || !target)
        return;
    FRect destination = OffsetWidgetRect(m_rect, xOffset, yOffset);
    // Drawn at frame size even if the layout gave the strip a larger rectangle.
    destination.SetWidth(m_iFrameWidth);
    destination.SetHeight(m_iFrameHeight);
    // With frames 12 pixels high, frame 3 takes rows 36 up to but not including 48.
    FRect source(0, m_iFrameHeight * m_iFrame, m_iFrameWidth, m_iFrameHeight * (m_iFrame + 1));
    if (ClipWidgetRects(clip, destination, source))
        m_pImage->BlendBlit(target, destination, source);
}

FIUiObject* FUiFilmStrip::HitTest(int x, int y)
{
    // A hidden strip is not there for the pointer.
    if (!m_bVisible || !WidgetRectContains(m_rect, x, y))
        return nullptr;
    // Pixels with an alpha of 128 or less let the pointer through. The row is counted within the
    // current frame, so the clickable shape changes as the strip plays.
    if (m_pImage && m_pImage->GetAlpha(x - m_rect.left, m_iFrameHeight * m_iFrame + y - m_rect.top) <= 128)
        return nullptr;
    return this;
}
