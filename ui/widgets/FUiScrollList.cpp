/*
 * Keeps a linked list of text rows, draws those that fall inside the clip and reports the chosen
 * one through ON_SELECT and ON_SELECT_ID. Messages fill the list and update m_iCount;
 * priUpdateScrollInfo turns count and height into a range for the scroll bar, whose ON_SCROLL
 * comes back as "Scroll" and sets m_iFirstVisible. Drawing caches a text image per row and records
 * its hit rectangle, which the mouse handling then searches, so the list must be drawn before a
 * click can find a new row. m_pSelected is the highlight shared by mouse, keys and messages.
 */
#include "FUiScrollList.h"

#include <algorithm>
#include <vector>

#include "FIGenericUiPixmap.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiFont.h"
#include "FUiMultiLangString.h"
#include "FUiPullDownList.h"
#include "FUiWidgetKeys.h"
#include "FUiWidgets.h"

namespace
{

class FUiScrollListCreator final : public FUiWidgetCreator<FUiScrollList>
{
};

} // namespace

bool RegisterUiScrollList(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiScrollListCreator>(factory, "SCROLLLIST");
}

FUiScrollList::FUiScrollList(const char* typeName) : FUiObject(typeName)
{
    m_pOnSelect = AddEvent(FWideString("ON_SELECT"));
    m_pOnSelectID = AddEvent(FWideString("ON_SELECT_ID"));
    m_pOnAddItem = AddEvent(FWideString("ON_ADD_ITEM"));
    m_pOnSetPulldown = AddEvent(FWideString("ON_SET_PULLDOWN"));
}

FUiScrollList::~FUiScrollList()
{
    priDeleteItems();
    delete m_pScrollbar;
}

// A list that fits its rows takes the height of its entries (one row at least, _FitRows at
// most) and has its window laid out anew, so that no empty band stays below them.
void FUiScrollList::priFitRows()
{
    if (m_iFitRows <= 0)
        return;
    // With _FitRows 8 and rows 20 high, 3 entries want 60, 12 entries want 160 and an empty list
    // still wants 20.
    const int rows = std::clamp(m_iCount, 1, m_iFitRows);
    const int wanted = SaturatedSize(static_cast<long long>(rows) * m_iLineHeight);
    const int before = m_vLayout.GetMinSize();
    // An unchanged height ends here, which spares the window a new layout for rows added beyond
    // the limit.
    if (wanted == before)
        return;
    SetWidgetLayout(m_vLayout, wanted, m_iVStretch);
    // A pull-down's list is not laid out in its window: the pull-down measures it as it opens.
    for (FIUiObject* up = m_pParent; up; up = up->GetParent())
        if (dynamic_cast<FUiPullDownList*>(up))
            return;
    // The difference is positive when the list shrinks: going from 160 to 60 passes 100.
    ReLayoutWidgetWindow(m_pWindow, 0, before - wanted);
}

bool FUiScrollList::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!app || !tag)
        return false;
    m_pAppFont = UseWidgetAppFont(app, this, tag);
    m_font.Read(tag);
    FRequiredWidgetKeys keys(tag);
    keys.Layout(m_iMinHSize, m_iMinVSize, m_iHStretch, m_iVStretch);
    m_selectedFontColor = keys.Color("SelectedFontColor", m_selectedFontColor);
    m_disabledFontColor = keys.Color("DisabledFontColor", m_disabledFontColor);
    if (!keys.AllFound())
        return false;
    m_selectedBgColor = tag->GetColor("_SelectedFontBgColor", m_selectedBgColor, &m_bSelectedBgGiven);
    m_bMouseOver = tag->GetBool("_MouseOver", false);
    m_iFitRows = std::clamp(tag->GetInt("_FitRows", 0), 0, 1000);

    // The first SCROLLBAR child decides: if it cannot be built, the list is refused and no later
    // one is tried. FUiScrollbar reads this tag as horizontal unless _Horizontal is false.
    for (FPropList* child = tag->GetFirstChild(); child && !m_pScrollbar; child = child->GetNext()) {
        if (child->GetName() == "SCROLLBAR")
            m_pScrollbar = CreateChildWidget(this, child);
        if (child->GetName() == "SCROLLBAR")
            break;
    }
    if (!m_pScrollbar)
        return false;
    // Moves of the bar arrive as "Scroll" with a pointer to the new offset, which is the first
    // visible row.
    m_pScrollbar->AddEventTarget(FWideString("ON_SCROLL"), FWideString("Scroll"), this);

    int lineHeight = 0;
    int averageWidth = 0;
    if (m_pAppFont)
        m_pAppFont->GetFontMetrics(nullptr, lineHeight, averageWidth);
    else
        MeasureUiText(m_font.face.GetBuffer(), m_font.size, m_font.bold, m_font.italic, m_font.underline,
                      &lineHeight, &averageWidth);
    // A font without metrics would leave no line to divide the height by.
    m_iLineHeight = std::max({m_iLineHeight, averageWidth, lineHeight, 1});
    SetWidgetLayout(m_hLayout, SaturatedSize(static_cast<long long>(m_iMinHSize) + 1), m_iHStretch);
    SetWidgetLayout(m_vLayout, m_iMinVSize, m_iVStretch);
    return true;
}

bool FUiScrollList::ConnectRelays()
{
    bool all = FUiObject::ConnectRelays();
    // The bar is connected even when the base call failed, because its call stands left of the &&.
    if (m_pScrollbar)
        all = m_pScrollbar->ConnectRelays() && all;
    return all;
}

int FUiScrollList::priScrollbarWidth() const
{
    return m_pScrollbar ? m_pScrollbar->GetLayoutObject(true)->GetMinSize() : 0;
}

void FUiScrollList::priInvalidate()
{
    InvalidateWidgetRect(m_pWindow, m_rect, false);
}

// ---- Items ----

void FUiScrollList::priAddItem(bool isDisplayString, const FWideString& textOrName,
                               const FWideString& identifier)
{
    // Appended at the tail, so rows keep the order in which they were given. m_iCount is left
    // alone: the callers set it.
    auto* item = new FUiScrollListItem;
    item->isDisplayString = isDisplayString;
    (isDisplayString ? item->displayStringName : item->text) = textOrName;
    item->identifier = identifier;
    if (m_pLastItem)
        m_pLastItem->next = item;
    else
        m_pFirstItem = item;
    m_pLastItem = item;
}

void FUiScrollList::priDeleteItems()
{
    // Clearing m_pSelected along with the rows keeps it from pointing at a deleted item; m_iCount
    // is again the caller's to change.
    FUiScrollListItem* item = m_pFirstItem;
    while (item) {
        FUiScrollListItem* next = item->next;
        ReleaseUiPixmap(item->textPixmap);
        delete item;
        item = next;
    }
    m_pFirstItem = nullptr;
    m_pLastItem = nullptr;
    m_pSelected = nullptr;
}

// Identifiers need not be unique: the first match in list order wins.
FUiScrollListItem* FUiScrollList::priFindItem(const FWideString& identifier)
{
    for (FUiScrollListItem* item = m_pFirstItem; item; item = item->next)
        if (item->identifier == identifier)
            return item;
    return nullptr;
}

// Translates rows into the bar's surface, window and offset. With 30 rows of 20 in a height of
// 200, 10 are visible, m_iFirstVisible stays within 0 to 20 and the bar gets 30, 10 and that row.
// Before the list has a height, visible is 0 and a list with rows makes the bar inert until
// SetRect calls this again.
void FUiScrollList::priUpdateScrollInfo()
{
    const int visible = m_rect.Height() / std::max(1, m_iLineHeight);
    // A list that fits its rows shows its scroll bar only when its entries do not fit.
    const bool shown = m_iFitRows <= 0 || m_iCount > visible;
    if (shown != m_bScrollbarShown) {
        m_bScrollbarShown = shown;
        priInvalidate();
    }
    // Equal surface and window mean that everything fits, so the thumb fills the track.
    double values[3] = {10, 10, 0};
    if (m_iCount > visible) {
        // Clamping before sending keeps the bar from correcting the offset itself and firing
        // ON_SCROLL back here.
        m_iFirstVisible = std::clamp(m_iFirstVisible, 0, m_iCount - visible);
        values[0] = m_iCount;
        values[1] = visible;
        values[2] = m_iFirstVisible;
    } else {
        m_iFirstVisible = 0;
    }
    if (m_pScrollbar)
        m_pScrollbar->UiRelayMessage(FWideString("Set"), values);
}

// ---- Messages ----

bool FUiScrollList::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        if (m_pScrollbar)
            m_pScrollbar->UiRelayMessage(message, data);
        priUpdateScrollInfo();
        m_pOnAddItem->Fire(nullptr);
        m_pOnSetPulldown->Fire(nullptr);
        return true;
    }
    if (message == "we're goin' bye-bye") {
        // Leaves the app's listeners, so that no language change is sent to an object that is
        // going away.
        if (m_pApp)
            m_pApp->RemoveLanguageListener(this);
        return false;
    }
    if (message == "Set Language") {
        if (!data)
            return false;
        // The images hold text rendered for the former language; without them priDrawItems renders
        // each row again when it next falls inside the clip.
        for (FUiScrollListItem* item = m_pFirstItem; item; item = item->next)
            ReleaseUiPixmap(item->textPixmap);
        if (m_pAppFont && m_pApp) {
            FWideString language;
            m_pApp->AddLanguageListener(nullptr, language);
            m_pAppFont->SelectLanguage(language);
        }
        priInvalidate();
        return false;
    }
    if (message == "EmptyList") {
        m_iCount = 0;
        priDeleteItems();
        m_pOnAddItem->Fire(nullptr);
        return true;
    }
    if (!data)
        return false;
    if (message == "Scroll") {
        m_iFirstVisible = *static_cast<const int*>(data);
        priInvalidate();
        return true;
    }
    if (message == "NewList" || message == "NewListWithIDs") {
        const auto& strings = *static_cast<const std::vector<FWideString>*>(data);
        const bool withIDs = message == "NewListWithIDs";
        const size_t size = strings.size();
        // With identifiers the texts come first, then as many identifiers; an
        // odd count leaves the last text without one, and it gets an empty one.
        const size_t count = withIDs ? (size + 1) / 2 : size;
        // The old scroll position survives a new list as far as the new count allows, since
        // priUpdateScrollInfo clamps it instead of resetting it.
        m_iCount = static_cast<int>(std::min<size_t>(count, 0x7fffffff));
        priUpdateScrollInfo();
        priDeleteItems();
        // For A, B, C, 1, 2 count is 3: A gets 1, B gets 2 and C gets the empty identifier.
        for (size_t i = 0; i < count; ++i) {
            const FWideString identifier = withIDs && count + i < size ? strings[count + i] : FWideString();
            // A text that names a known display string is stored by name and follows the language;
            // plain "NewList" takes its texts literally.
            const bool isDisplayString = withIDs && m_pApp && m_pApp->GetDisplayString(strings[i]);
            priAddItem(isDisplayString, strings[i], identifier);
        }
        priFitRows();
        priInvalidate();
        return true;
    }
    if (message == "AddToList" || message == "AddToListWithID" || message == "AddStringToListWithID") {
        // data is an array: one string for "AddToList", text and identifier for the other two,
        // whose senders must supply both.
        const auto* strings = static_cast<const FWideString*>(data);
        if (m_iCount < 0x7fffffff)
            ++m_iCount;
        priUpdateScrollInfo();
        // Here the message itself says whether the text is a display-string name; the app is not
        // asked as it is for "NewListWithIDs".
        if (message == "AddToList")
            priAddItem(false, strings[0], FWideString());
        else
            priAddItem(message == "AddStringToListWithID", strings[0], strings[1]);
        priFitRows();
        priInvalidate();
        return true;
    }
    if (message == "SelectText") {
        // Marks the entry that stands for a choice made elsewhere; nothing is sent back.
        const FWideString& wanted = *static_cast<const FWideString*>(data);
        int line = 0;
        for (FUiScrollListItem* item = m_pFirstItem; item; item = item->next, ++line) {
            if (!(item->text == wanted) && !(item->isDisplayString && item->displayStringName == wanted))
                continue;
            priHighlight(item, line, true);
            return true;
        }
        return true;
    }
    if (message == "SelectID") {
        if (!data)
            return false;
        // Reports the item as a click would, but leaves the highlight where it was.
        if (FUiScrollListItem* item = priFindItem(*static_cast<const FWideString*>(data)))
            priFireSelection(item);
        return false;
    }
    if (message == "HighlightID") {
        // Shows which line is in force without choosing it again: no event fires.
        if (!data)
            return false;
        FUiScrollListItem* item = priFindItem(*static_cast<const FWideString*>(data));
        if (!item)
            return true;
        // Unlike "SelectText" this does not scroll, so the highlighted row may stay out of view.
        if (m_pSelected)
            m_pSelected->selected = false;
        m_pSelected = item;
        item->selected = true;
        priInvalidate();
        return true;
    }
    return false;
}

// ---- Placement and drawing ----

bool FUiScrollList::SetRect(int x, int y, int width, int height)
{
    m_rect = FRect(x, y, x + width, y + height);
    const int s = priScrollbarWidth();
    m_scrollbarRect = FRect(m_rect.right - s, m_rect.top, m_rect.right, m_rect.bottom);
    // The bar takes the right edge over the whole height even while hidden, so it is in place when
    // the row count brings it back.
    if (m_pScrollbar)
        m_pScrollbar->SetRect(m_rect.right - s, y, s, height);
    // Comes last because the number of visible rows depends on the new height.
    priUpdateScrollInfo();
    return true;
}

void FUiScrollList::priRender(FUiScrollListItem* item)
{
    // A space stands in for an empty text or a display string that is not found.
    FWideString text(" ");
    if (item->isDisplayString) {
        FIUiMultiLangString* string = m_pApp ? m_pApp->GetDisplayString(item->displayStringName) : nullptr;
        if (string) {
            FWideString language;
            m_pApp->AddLanguageListener(nullptr, language);
            string->SelectLanguage(language);
            if (const FWideString* current = string->GetText())
                text = *current;
        }
    } else if (!item->text.IsEmpty()) {
        text = item->text;
    }
    item->textPixmap = m_pAppFont ? m_pAppFont->RenderText(nullptr, text, false)
                                  : RenderInlineFontText(m_font, text, nullptr);
}

void FUiScrollList::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (!target || IsWidgetRectEmpty(IntersectWidgetRects(OffsetWidgetRect(m_rect, xOffset, yOffset), clip)))
        return;
    const int s = priScrollbarWidth();
    // With the bar shown, text stops one column short of it to leave room for the black line: a
    // right edge of 200 and a bar 16 wide put the end of the text at 183, the line in column 183
    // and the bar from 184.
    m_textArea = FRect(m_rect.left, m_rect.top, m_bScrollbarShown ? m_rect.right - s - 1 : m_rect.right,
                       m_rect.bottom);
    if (m_pScrollbar && m_bScrollbarShown) {
        m_pScrollbar->Display(target, xOffset, yOffset, clip);
        const FRect column(m_scrollbarRect.left - 1, m_scrollbarRect.top, m_scrollbarRect.left,
                           m_scrollbarRect.bottom);
        FillWidgetRect(target, OffsetWidgetRect(column, xOffset, yOffset), clip, FUiColor(0, 0, 0, 255));
    }
    const FRect itemClip = IntersectWidgetRects(FRect(xOffset + m_rect.left, yOffset + m_rect.top,
                                                      xOffset + m_textArea.right, yOffset + m_rect.bottom),
                                                clip);
    // Position of row 0, which lies above the list once it is scrolled: five rows of 20 hidden
    // above a top of 40 give -60, so row 5 lands on 40. The wide type and the clamp keep a very
    // long list from overflowing int.
    const long long top = static_cast<long long>(yOffset) + m_rect.top -
                          static_cast<long long>(m_iFirstVisible) * m_iLineHeight;
    priDrawItems(target, xOffset, static_cast<int>(std::clamp<long long>(top, INT32_MIN / 2, INT32_MAX / 2)),
                 itemClip);
}

// Walks all rows, not just the visible ones, because priItemAt searches their hit rectangles and
// scrolling shifts every one of them.
void FUiScrollList::priDrawItems(FIUiPixmap* target, int xOffset, int lineTop, const FRect& clip)
{
    long long y = lineTop;
    const int x = xOffset + m_rect.left + m_iLeftMargin;
    const int right = xOffset + m_textArea.right;
    for (FUiScrollListItem* item = m_pFirstItem; item; item = item->next, y += m_iLineHeight) {
        // Lines outside the clip keep a hit band but are neither rendered nor painted.
        if (y + m_iLineHeight <= clip.top || y >= clip.bottom || IsWidgetRectEmpty(clip)) {
            const int band = static_cast<int>(std::clamp<long long>(y, INT32_MIN / 2, INT32_MAX / 2));
            item->hitRect = FRect(x, band, right, band + m_iLineHeight);
            continue;
        }
        if (!item->textPixmap)
            priRender(item);
        if (!item->textPixmap)
            continue;
        FUiColor colour = m_font.colour;
        if (item->selected)
            colour = m_selectedFontColor;
        else if (m_pAppFont)
            m_pAppFont->GetColor(colour);
        // The colour is applied at drawing time, so one cached image serves both the normal and
        // the highlighted state.
        if (auto* generic = dynamic_cast<FIGenericUiPixmap*>(item->textPixmap))
            generic->SetRGB(colour.red, colour.green, colour.blue);
        const int height = item->textPixmap->GetHeight();
        // Centres the image in its row: 14 high in a row of 20 starts 3 down. The hit rectangle
        // follows the image, so the gaps above and below a drawn text do not react to a click.
        const int top = static_cast<int>(y) + ((m_iLineHeight - height) >> 1);
        item->hitRect = FRect(x, top, right, top + height);
        if (m_bSelectedBgGiven && item->selected)
            FillWidgetRect(target, item->hitRect, clip, m_selectedBgColor);
        DrawWidgetPicture(item->textPixmap, target,
                          FRect(x, top, x + item->textPixmap->GetWidth(), top + height), clip);
    }
}

// ---- Input ----

int FUiScrollList::GetNextTickMs()
{
    return m_pScrollbar ? m_pScrollbar->GetNextTickMs() : kNoTickDue;
}

void FUiScrollList::Tick(int elapsedMs)
{
    if (m_pScrollbar)
        m_pScrollbar->Tick(elapsedMs);
}

void FUiScrollList::MouseWheel(int x, int y, int flag, int notches)
{
    if (m_pScrollbar && m_bScrollbarShown)
        m_pScrollbar->MouseWheel(x, y, flag, notches);
}

FIUiObject* FUiScrollList::HitTest(int x, int y)
{
    if (!WidgetRectContains(m_rect, x, y))
        return nullptr;
    if (m_pScrollbar && m_bScrollbarShown)
        if (FIUiObject* hit = m_pScrollbar->HitTest(x, y))
            return hit;
    return this;
}

FUiScrollListItem* FUiScrollList::priItemAt(int x, int y)
{
    for (FUiScrollListItem* item = m_pFirstItem; item; item = item->next)
        if (WidgetRectContains(item->hitRect, x, y))
            return item;
    return nullptr;
}

// For a display string the target receives its name, not the translated text.
void FUiScrollList::priFireSelection(FUiScrollListItem* item)
{
    // Copies: a target may change the list while the events run.
    FWideString text = item->isDisplayString ? item->displayStringName : item->text;
    FWideString identifier = item->identifier;
    m_pOnSelect->Fire(&text);
    m_pOnSelectID->Fire(&identifier);
}

void FUiScrollList::priSelectAt(int x, int y)
{
    FUiScrollListItem* item = priItemAt(x, y);
    if (!item)
        return;
    if (m_pSelected)
        m_pSelected->selected = false;
    // Set before the events fire: a target that empties the list resets m_pSelected, and the
    // comparison below then leaves the deleted item untouched.
    m_pSelected = item;
    priFireSelection(item);
    // The events may have emptied the list.
    if (m_pSelected == item && priItemAt(x, y) == item)
        item->selected = true;
    priInvalidate();
}

bool FUiScrollList::MouseDown(int x, int y, bool, bool)
{
    priSelectAt(x, y);
    return true;
}

void FUiScrollList::priHighlight(FUiScrollListItem* item, int line, bool centre)
{
    if (m_pSelected)
        m_pSelected->selected = false;
    m_pSelected = item;
    item->selected = true;
    const int visible = std::max(1, m_rect.Height() / std::max(1, m_iLineHeight));
    // A row already in view does not move the list. With 10 visible rows, centring row 30 makes 25
    // the first; stepping by key to row 12 while row 0 is first makes 3 the first, so row 12
    // appears at the bottom.
    if (line < m_iFirstVisible || line >= m_iFirstVisible + visible) {
        if (centre)
            m_iFirstVisible = std::max(0, line - visible / 2);
        else
            m_iFirstVisible = line < m_iFirstVisible ? line : line - visible + 1;
        priUpdateScrollInfo();
    }
    priInvalidate();
}

bool FUiScrollList::PopupKey(uint16_t code)
{
    if (code == kKeyEnter) {
        if (!m_pSelected)
            return false;
        priFireSelection(m_pSelected);
        return true;
    }
    if (!m_pFirstItem)
        return true;
    std::vector<FUiScrollListItem*> lines;
    for (FUiScrollListItem* item = m_pFirstItem; item; item = item->next)
        lines.push_back(item);
    const auto at = std::find(lines.begin(), lines.end(), m_pSelected);
    const int from = at == lines.end() ? -1 : static_cast<int>(at - lines.begin());
    // One row less than fits, so a page step keeps a row of context: 10 visible rows step by 9.
    const int page = std::max(1, m_rect.Height() / std::max(1, m_iLineHeight) - 1);
    const int to = ListKeyStep(code, from, static_cast<int>(lines.size()), page);
    if (to >= 0 && to != from)
        priHighlight(lines[static_cast<size_t>(to)], to, false);
    return true;
}

void FUiScrollList::ClearHighlight()
{
    if (!m_pSelected)
        return;
    m_pSelected->selected = false;
    m_pSelected = nullptr;
    priInvalidate();
}

void FUiScrollList::MouseEnter(int, int)
{
    if (m_bMouseOver)
        SetWidgetMouseCapture(m_pWindow, this, true);
}

void FUiScrollList::MouseLeave(int, int)
{
    if (m_bMouseOver)
        SetWidgetMouseCapture(m_pWindow, this, false);
}

void FUiScrollList::MouseMove(int x, int y)
{
    if (!m_bMouseOver)
        return;
    FUiScrollListItem* item = priItemAt(x, y);
    if (!item || item == m_pSelected)
        return;
    if (m_pSelected)
        m_pSelected->selected = false;
    // Hovering moves the same m_pSelected that Return reads in PopupKey, without firing an event.
    m_pSelected = item;
    item->selected = true;
    priInvalidate();
}
