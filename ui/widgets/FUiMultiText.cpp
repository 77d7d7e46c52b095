/*
 * Shows wrapped text by advancing one FUiLineBreaking in steps. Display asks for lines as far as
 * the bottom of the view, Tick adds more in short slices, and priTakeLines copies each batch into
 * m_lines and updates the scroll bar. The bar answers with a "Scroll" message, which sets
 * m_iTopLine. A new width, language or set text goes through priDiscard, and the next drawing
 * starts the layout again. Line numbers index both m_lines and the cached pixmaps, and the lines
 * point into text kept by the breaking, so these must be dropped together.
 */
#include "FUiMultiText.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "FDebugTrace.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FIUiWindow.h"
#include "FPropList.h"
#include "FUiFont.h"
#include "FUiMultiLangString.h"
#include "FUiTextMeasure.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"

namespace
{

class FUiMultiTextCreator final : public FUiWidgetCreator<FUiMultiText>
{
};

} // namespace

bool RegisterUiMultiText(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiMultiTextCreator>(factory, "MULTITEXT");
}

FUiMultiText::FUiMultiText(const char* typeName)
    : FUiObject(typeName), m_onAddItem(FWideString("ON_ADD_ITEM"))
{
}

FUiMultiText::~FUiMultiText()
{
    // The scroll bar is deleted here because this widget owns it directly.
    priReleaseLinePixmaps();
    delete m_pScrollbar;
}

bool FUiMultiText::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!app || !tag)
        return false;
    bool found = false;
    const FWideString fontName = tag->GetString("AppFont", FWideString(), &found);
    if (found) {
        m_pFont = app->GetAppFont(fontName);
        // Without a font no text is laid out or drawn, so the widget listens for language changes
        // only when it has one. The "we're goin' bye-bye" message removes the listener.
        if (m_pFont) {
            FWideString language;
            app->AddLanguageListener(this, language);
        }
    }
    bool all = true;
    m_iMinHSize = std::max(tag->GetInt("MinHSize", 0, &found), 0);
    all = all && found;
    m_iMinVSize = std::max(tag->GetInt("MinVSize", 0, &found), 0);
    all = all && found;
    m_iHStretch = tag->GetInt("HStretch", 0, &found);
    all = all && found;
    m_iVStretch = tag->GetInt("VStretch", 0, &found);
    all = all && found;
    if (!all)
        return false;
    m_usSourceName = tag->GetString("MultiLine", FWideString("BlankLine"));
    // The found flag decides whether Display fills a background at all, whatever the default color
    // is.
    m_bgColor = tag->GetColor("BGColor", m_bgColor, &m_bBgColorGiven);
    m_iMargin = std::clamp(tag->GetInt("_Margin", 2), 0, kMaxWidgetSize);
    m_bFitText = tag->GetBool("_FitText", false);
    for (FPropList* child = tag->GetFirstChild(); child; child = child->GetNext()) {
        if (child->GetName() == "SCROLLBAR" && !m_pScrollbar)
            m_pScrollbar = CreateChildWidget(this, child);
        else if (child->GetName() == "ON_ADD_ITEM")
            m_onAddItem.ReadRelay(child);
    }
    // The bar is required: SetRect reserves its width and scrolling is driven by it. Only the
    // first SCROLLBAR child is used.
    if (!m_pScrollbar)
        return false;
    // The bar's ON_SCROLL comes back to UiRelayMessage as "Scroll", carrying the new top line.
    m_pScrollbar->AddEventTarget(FWideString("ON_SCROLL"), FWideString("Scroll"), this);
    int average = 0;
    if (m_pFont)
        m_pFont->GetFontMetrics(nullptr, m_iLineHeight, average);
    m_iLinePitch = std::max(m_iLineHeight, average);
    // Widened to 64 bits so that adding one to the largest minimum cannot overflow.
    SetWidgetLayout(m_hLayout, SaturatedSize(int64_t(m_iMinHSize) + 1), m_iHStretch);
    SetWidgetLayout(m_vLayout, m_iMinVSize, m_iVStretch);
    return true;
}

bool FUiMultiText::ConnectRelays()
{
    // Both results are taken before they are combined, so a failure of the first does not keep the
    // bar from being connected.
    const bool own = m_onAddItem.Connect(m_pWindow);
    const bool bar = m_pScrollbar ? m_pScrollbar->ConnectRelays() : true;
    return own && bar;
}

bool FUiMultiText::SetRect(int x, int y, int width, int height)
{
    const int oldWidth = m_rect.Width();
    m_rect = FRect(x, y, SaturatedSize(int64_t(x) + std::max(width, 0)),
                   SaturatedSize(int64_t(y) + std::max(height, 0)));
    // The bar's strip is reserved even while the bar is hidden. The wrapping width therefore does
    // not change when the text grows tall enough to show it.
    const int barWidth = m_pScrollbar ? m_pScrollbar->GetLayoutObject(true)->GetMinSize() : 0;
    m_scrollbarRect = FRect(m_rect.right - barWidth, m_rect.top, m_rect.right, m_rect.bottom);
    if (m_pScrollbar)
        m_pScrollbar->SetRect(m_scrollbarRect.left, m_scrollbarRect.top, barWidth, m_rect.Height());
    // Lines broken for another width would overflow or waste the new one.
    if (oldWidth != m_rect.Width())
        priDiscard();
    else if (m_bLaidOut)
        priSetScrollBar();
    return true;
}

int FUiMultiText::GetAvailableWidth() const
{
    // The last pixel is the separator column left of the bar. A widget 300 wide with a bar of 16
    // and a margin of 2 leaves 281 for each line.
    return m_rect.Width() - m_scrollbarRect.Width() - m_iMargin - 1;
}

bool FUiMultiText::priIsEastAsian()
{
    FWideString language;
    // The call is made here for the language it writes into its second argument, with no listener
    // to add.
    if (m_pApp)
        m_pApp->AddLanguageListener(nullptr, language);
    return language == "Japanese" || language == "Chinese";
}

FWideString FUiMultiText::GetSourceText()
{
    // Once a text has been set it replaces the display string for good, even when empty. The
    // single space stands for an empty one, because priLayOut gives up on a text of no length.
    if (m_bTextSet)
        return m_usSetText.IsEmpty() ? FWideString(" ") : m_usSetText;
    FIUiMultiLangString* ds = m_pApp ? m_pApp->GetDisplayString(m_usSourceName) : nullptr;
    if (!ds)
        return FWideString();
    FWideString language;
    m_pApp->AddLanguageListener(nullptr, language);
    // The language has to be selected before GetText, which reads the string for the current
    // selection.
    ds->SelectLanguage(language);
    const FWideString* text = ds->GetText();
    return text ? *text : FWideString();
}

void FUiMultiText::priReleaseLinePixmaps()
{
    for (auto& entry : m_linePixmaps)
        ReleaseUiPixmap(entry.second);
    m_linePixmaps.clear();
}

void FUiMultiText::priDiscard()
{
    // m_iTopLine is left alone, so a new width or language keeps the scroll position until the
    // finished layout clamps it. Clearing m_bLaidOut is what makes priLayOutTo begin again.
    priReleaseLinePixmaps();
    m_pBreaking.reset();
    m_lines.clear();
    m_iTotalHeight = 0;
    m_bLaidOut = false;
}

void FUiMultiText::EnsureLaidOut()
{
    if (!m_usSourceName.IsEmpty())
        priLayOutTo(SIZE_MAX);
}

void FUiMultiText::priLayOut()
{
    priDiscard();
    // Set before the early returns below, so an empty text or a missing font counts as laid out
    // with no lines and is not tried again at each drawing.
    m_bLaidOut = true;
    // A text set is laid out where it is: it may be the names of thousands of images.
    FWideString named;
    const FWideString* source = &m_usSetText;
    if (!m_bTextSet || m_usSetText.IsEmpty()) {
        named = GetSourceText();
        source = &named;
    }
    if (source->IsEmpty() || !m_pFont) {
        DebugTraceText("FUiMultiText::priDisplayList() return because (uiStrLen <= 0)\n");
        return;
    }
    int lineHeight = 0, average = 0;
    m_pFont->GetFontMetrics(nullptr, lineHeight, average);
    m_pBreaking = std::make_unique<FUiLineBreaking>(*source, GetAvailableWidth(), priIsEastAsian(), average,
                                                    MakeFontMeasure(m_pFont, nullptr));
}

void FUiMultiText::priLayOutTo(size_t lines)
{
    // Read before priLayOut, which sets the flag. A breaking that is done and was begun by an
    // earlier call has had its lines taken already, while one begun in this call must still reach
    // priTakeLines.
    const bool begun = m_bLaidOut;
    if (!begun)
        priLayOut();
    if (!m_pBreaking || (begun && m_pBreaking->IsDone()))
        return;
    // A reference, so its size grows as the loop below continues the breaking. Each step is held
    // between 16 and 4096: a request for 5 lines steps by 16, and SIZE_MAX by 4096, which keeps
    // single steps bounded.
    const std::vector<FUiTextLine>& made = m_pBreaking->GetLines();
    // Each drawing asks: only a layout that moves on tells the bar.
    if (begun && made.size() >= lines)
        return;
    // A paragraph makes one line or more.
    while (made.size() < lines && !m_pBreaking->IsDone())
        m_pBreaking->Continue(std::clamp<size_t>(lines - made.size(), 16, 4096));
    priTakeLines();
}

bool FUiMultiText::priTakeLines()
{
    const std::vector<FUiTextLine>& made = m_pBreaking->GetLines();
    // m_lines is a copy of the first part of the breaking's lines, so only those past its present
    // size are appended. This relies on m_lines being emptied whenever the breaking is replaced.
    m_lines.insert(m_lines.end(), made.begin() + std::ptrdiff_t(m_lines.size()), made.end());
    // Each line counts its height plus one pixel: 40 lines of height 14 give 600. The product is
    // made in 64 bits and then saturated.
    m_iTotalHeight = SaturatedSize(int64_t(m_lines.size()) * (int64_t(m_iLineHeight) + 1));
    const bool whole = m_pBreaking->IsDone();
    if (m_iTotalHeight <= 0) {
        DebugTraceText("FUiMultiText::priDisplayList() return because (iDy <= 0)\n");
        return whole;
    }
    priSetScrollBar();
    return whole;
}

void FUiMultiText::priSetScrollBar()
{
    if (!m_pScrollbar)
        return;
    const int count = int(m_lines.size());
    const int visible = m_iLinePitch > 0 ? m_rect.Height() / m_iLinePitch : count;
    // Total, visible and top line, as the bar's "Set" message takes them. The equal first two
    // values stand for a text with nothing to scroll.
    double values[3] = {10.0, 10.0, 0.0};
    // The line scrolled to is kept while the lines after it are still being laid out.
    const bool whole = !m_pBreaking || m_pBreaking->IsDone();
    if (count > visible) {
        if (whole)
            m_iTopLine = std::clamp(m_iTopLine, 0, count - visible);
        values[0] = count;
        values[1] = visible;
        values[2] = std::clamp(m_iTopLine, 0, count - visible);
    } else if (whole) {
        m_iTopLine = 0;
    }
    m_pScrollbar->UiRelayMessage(FWideString("Set"), values);
}

FWideString FUiMultiText::GetLine(int index) const
{
    if (index < 0 || index >= int(m_lines.size()))
        return FWideString();
    const FUiTextLine& line = m_lines[size_t(index)];
    // The stored length is one more than the units returned, so a length of 6 yields 5 units; 0
    // marks a blank line.
    if (line.length == 0 || !m_pBreaking)
        return FWideString(" ");
    const char16_t* units = m_pBreaking->GetText() + line.start;
    return FWideString(units, units + line.length - 1);
}

void FUiMultiText::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    const FRect area = OffsetWidgetRect(
        FRect(m_rect.left, m_rect.top, m_scrollbarRect.left - 1, m_rect.bottom), xOffset, yOffset);
    if (m_bBgColorGiven)
        FillWidgetRect(target, OffsetWidgetRect(m_rect, xOffset, yOffset), clip, m_bgColor);
    const int visible = m_iLinePitch > 0 ? m_rect.Height() / m_iLinePitch + 1 : 0;
    if (!m_usSourceName.IsEmpty())
        priLayOutTo(size_t(std::max(m_iTopLine, 0)) + size_t(visible) + 1);
    const FRect textClip = IntersectWidgetRects(area, clip);
    const int count = int(m_lines.size());
    if (!IsWidgetRectEmpty(textClip) && m_pFont && m_iLinePitch > 0 && count > 0) {
        const int first = std::clamp(m_iTopLine, 0, count);
        const int last = int(std::min<int64_t>(int64_t(first) + visible, count));
        // Lines scrolled out of view give their pixmaps back.
        for (auto it = m_linePixmaps.begin(); it != m_linePixmaps.end();) {
            if (it->first < first || it->first >= last) {
                ReleaseUiPixmap(it->second);
                it = m_linePixmaps.erase(it);
            } else {
                ++it;
            }
        }
        for (int k = first; k < last; ++k) {
            // The reference is to the cache entry itself, so a pixmap rendered here is reused by
            // later drawings. A failed rendering leaves the entry null and is tried again next
            // time.
            FIUiPixmap*& pixmap = m_linePixmaps[k];
            if (!pixmap)
                pixmap = m_pFont->RenderText(nullptr, GetLine(k), false);
            if (!pixmap)
                continue;
            const int x = m_rect.left + xOffset + m_iMargin;
            const int y = m_rect.top + yOffset + (k - m_iTopLine) * m_iLinePitch;
            DrawWidgetPicture(pixmap, target, FRect(x, y, x + pixmap->GetWidth(), y + pixmap->GetHeight()),
                              textClip);
        }
    }
    // The same height test decides in HitTest whether the bar can be hit, so the two must be kept
    // alike.
    if (m_iTotalHeight > m_rect.Height() && m_pScrollbar) {
        const FRect separator(m_scrollbarRect.left - 1, m_scrollbarRect.top, m_scrollbarRect.left,
                              m_scrollbarRect.bottom);
        FillWidgetRect(target, OffsetWidgetRect(separator, xOffset, yOffset), clip, FUiColor(0, 0, 0, 255));
        m_pScrollbar->Display(target, xOffset, yOffset, clip);
    }
}

// Zero asks for another tick at once while lines remain; after that the bar alone sets the pace.
int FUiMultiText::GetNextTickMs()
{
    // Lines still to be laid out take a slice of every tick.
    if (m_pBreaking && !m_pBreaking->IsDone())
        return 0;
    return m_pScrollbar ? m_pScrollbar->GetNextTickMs() : kNoTickDue;
}

void FUiMultiText::Tick(int elapsedMs)
{
    if (m_pScrollbar)
        m_pScrollbar->Tick(elapsedMs);
    if (!m_pBreaking || m_pBreaking->IsDone())
        return;
    // The lines after those shown: a slice of time a tick. Only the bar shows the change.
    const auto start = std::chrono::steady_clock::now();
    // Kept to tell whether the bar was showing before this slice, since it needs redrawing if it
    // shows now or did before.
    const int before = m_iTotalHeight;
    // The breaking continues before the clock is read, so each tick makes progress however slow a
    // step is. The slice is 2000 microseconds, checked between steps, so a tick can run over by
    // one step.
    while (!m_pBreaking->Continue(32) && std::chrono::steady_clock::now() - start < kLayOutSlice) {
    }
    priTakeLines();
    if (before > m_rect.Height() || m_iTotalHeight > m_rect.Height())
        InvalidateWidgetRect(m_pWindow,
                             FRect(m_scrollbarRect.left - 1, m_scrollbarRect.top, m_scrollbarRect.right,
                                   m_scrollbarRect.bottom),
                             false);
}

FIUiObject* FUiMultiText::HitTest(int x, int y)
{
    if (!WidgetRectContains(m_rect, x, y))
        return nullptr;
    // While the bar is hidden its strip belongs to the text.
    if (m_pScrollbar && m_iTotalHeight > m_rect.Height())
        if (FIUiObject* hit = m_pScrollbar->HitTest(x, y))
            return hit;
    return this;
}

void FUiMultiText::MouseWheel(int x, int y, int flag, int notches)
{
    // The text does not move by itself here; m_iTopLine changes when the bar sends "Scroll".
    if (m_pScrollbar)
        m_pScrollbar->MouseWheel(x, y, flag, notches);
}

bool FUiMultiText::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization")
        return m_pScrollbar ? m_pScrollbar->UiRelayMessage(message, data) : true;
    if (message == "we're goin' bye-bye") {
        if (m_pApp)
            m_pApp->RemoveLanguageListener(this);
        return true;
    }
    if (message == "Set Language") {
        if (!data)
            return false;
        // Both the display string and the line breaking rule depend on the language, so even a
        // text set at run time has to be broken again.
        priDiscard();
        priInvalidate();
        return true;
    }
    if (message == "Scroll") {
        if (!data)
            return false;
        // Stored unclamped, since the lines up to it may not be laid out yet; Display and
        // priSetScrollBar limit it where they use it.
        m_iTopLine = *static_cast<const int*>(data);
        priInvalidate();
        return true;
    }
    if (message == "AddToList") {
        if (!data)
            return false;
        m_usSourceName = *static_cast<const FWideString*>(data);
        priInvalidate();
        return true;
    }
    if (message == "EmptyList") {
        // m_bLaidOut is not cleared, so a text already laid out does not come back at the next
        // drawing; the list stays empty until something calls priDiscard.
        priReleaseLinePixmaps();
        m_pBreaking.reset();
        m_lines.clear();
        m_onAddItem.Fire(nullptr);
        return true;
    }
    if (message == "SetText" || message == "TakeText") {
        if (!data)
            return false;
        // A long text given up by its sender (the names of thousands of images) is taken
        // whole, not copied; the sender is left with what was here.
        if (message == "TakeText")
            m_usSetText.Swap(*static_cast<FWideString*>(data));
        else
            m_usSetText = *static_cast<const FWideString*>(data);
        // Must be set before priFitText, which measures whatever GetSourceText returns.
        m_bTextSet = true;
        // Another text is read from its first line, not from where the last one was left.
        m_iTopLine = 0;
        priDiscard();
        priFitText();
        priInvalidate();
        return true;
    }
    if (message == "CopyToClipboard") {
        // Taken from the source text and not from the wrapped lines, so the breaks made to fit the
        // width are not copied.
        const FWideString plain = PlainTextForClipboard(GetSourceText());
        if (!plain.IsEmpty() && m_pApp)
            m_pApp->CutTextToClipboard(plain, m_pWindow);
        return true;
    }
    return false;
}

// A short text leaves no empty lines below it, a long one still scrolls. The lines are counted
// at the least width the box can have, so that they never outnumber the rows it gets.
void FUiMultiText::priFitText()
{
    if (!m_bFitText || !m_pFont || m_iLineHeight <= 0)
        return;
    const int barWidth = m_pScrollbar ? m_pScrollbar->GetLayoutObject(true)->GetMinSize() : 0;
    const int width = std::max(m_rect.Width(), m_iMinHSize) - barWidth - m_iMargin - 1;
    int lineHeight = 0, average = 0;
    m_pFont->GetFontMetrics(nullptr, lineHeight, average);
    // A separate breaking, used for counting and then dropped, so it can stop early without
    // disturbing the layout that Display and Tick advance.
    FUiLineBreaking breaking(GetSourceText(), width, priIsEastAsian(), average,
                             MakeFontMeasure(m_pFont, nullptr));
    // Counting stops once the lines surely exceed MinVSize. With 100 and a line height of 14 this
    // is 7, and the eighth line would already need 120.
    const size_t most = size_t(m_iMinVSize / (m_iLineHeight + 1)) + 1;
    while (!breaking.IsDone() && breaking.GetLines().size() <= most)
        breaking.Continue(16);
    // Counted as the scroll bar counts the text's height.
    const int line = m_iLineHeight + 1;
    const int64_t needed = int64_t(std::max<size_t>(breaking.GetLines().size(), 1)) * line;
    // In the same case 3 lines give a height of 45 and 8 are cut to 100. The upper bound is raised
    // to one line when MinVSize is smaller, because std::clamp needs its bounds in order.
    const int height = int(std::clamp<int64_t>(needed, line, std::max(m_iMinVSize, line)));
    const int before = m_vLayout.GetMinSize();
    if (height == before)
        return;
    // The layout has to hold the new height before the window is laid out again. Going from 100 to
    // 45 passes 55, and growing passes a negative number.
    SetWidgetLayout(m_vLayout, height, m_iVStretch);
    // The window gives back the rows the box no longer needs, or makes room for more.
    ReLayoutWidgetWindow(m_pWindow, 0, before - height);
}

void FUiMultiText::priInvalidate()
{
    InvalidateWidgetRect(m_pWindow, m_rect, false);
}
