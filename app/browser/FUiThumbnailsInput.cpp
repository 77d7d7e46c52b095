// The thumbnail view's selection: clicks, keys and the selection commands.

#include <vector>

#include "FGenericUiWindow.h"
#include "FImageFileListEntry.h"
#include "FUiThumbnails.h"
#include "FUiWidgetFrame.h"

namespace
{
// Turns clicks, keys and selection commands on the thumbnail cells into changes of each entry's
// m_bSelected flag, and fires events that report them. The cells form a linked list from
// m_pFirstCell; arrows step from m_pCurrentCell, and a Shift-click range runs from m_pAnchorCell.
// Single changes go through priSelectOne and priDeselectOne, which fire their own events, while
// bulk changes go through priChangeSelection, whose callers fire the list events afterwards.
// Public entry points that may change the selection call priOwnAll before they touch a cell.
constexpr uint16_t kReturnKey = 13;
constexpr uint16_t kRightArrow = 145;
constexpr uint16_t kLeftArrow = 146;
constexpr uint16_t kHome = 20;
constexpr uint16_t kEnd = 2;
} // namespace

ThumbnailCell* FUiThumbnails::priCellAt(int x, int y) const
{
    for (ThumbnailCell* cell = m_pFirstCell; cell; cell = cell->next) {
        if (WidgetRectContains(cell->rect, x, y))
            return cell;
    }
    return nullptr;
}

FIUiObject* FUiThumbnails::HitTest(int x, int y)
{
    priCheckBorrowed();
    if (!m_bShown || !WidgetRectContains(m_rect, x, y))
        return nullptr;
    // The scrollbar is asked first, so it wins wherever it lies inside the view; its null falls
    // back to the view itself.
    if (m_pScrollbar) {
        if (FIUiObject* hit = m_pScrollbar->HitTest(x, y))
            return hit;
    }
    return this;
}

void FUiThumbnails::MouseEnter(int, int)
{
    if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
        window->SetKeyboardObject(this, true);
}

void FUiThumbnails::MouseWheel(int x, int y, int flag, int notches)
{
    if (m_bShown && m_pScrollbar)
        m_pScrollbar->MouseWheel(x, y, flag, notches);
}

bool FUiThumbnails::GetDragData(int x, int y, bool, bool, FWideString& dragData)
{
    priCheckBorrowed();
    if (!m_bShown)
        return false;
    // Without m_bList the first cell stands for the whole view and the position is ignored.
    ThumbnailCell* cell = m_bList ? priCellAt(x, y) : m_pFirstCell;
    if (!cell)
        return false;
    dragData = cell->entry->m_usURL;
    return true;
}

void FUiThumbnails::MouseDoubleClick(int x, int y, bool ctrl, bool shift)
{
    priOwnAll();
    if (!m_bShown || !m_bList)
        return;
    if (priCellAt(x, y))
        m_pOnDoubleClick->Fire(nullptr);
    else if (!ctrl && !shift)
        DeselectAll();
}

void FUiThumbnails::priSelectOne(ThumbnailCell* cell)
{
    // Only the current cell moves here; callers that want later Shift-clicks to start from this
    // cell set the anchor themselves.
    m_pCurrentCell = cell;
    cell->entry->m_bSelected = true;
    priInvalidateCell(cell, true);
    FWideString url = cell->entry->m_usURL;
    m_pOnSelectImage->Fire(&url);
    m_pOnSelectImageIfle->Fire(cell->entry);
}

// The caller picks the event, so priPlainClick can report a deselection that a new selection
// follows at once. Current and anchor cells stay put.
void FUiThumbnails::priDeselectOne(ThumbnailCell* cell, RelayEvent* event)
{
    cell->entry->m_bSelected = false;
    priInvalidateCell(cell, true);
    FWideString url = cell->entry->m_usURL;
    event->Fire(&url);
}

bool FUiThumbnails::MouseDown(int x, int y, bool ctrl, bool shift)
{
    priOwnAll();
    if (!m_bShown)
        return false;
    if (!m_bList)
        return true;
    if (FGenericUiWindow* window = GetWidgetWindow(m_pWindow))
        window->SetKeyboardObject(this, true);
    ThumbnailCell* cell = priCellAt(x, y);
    if (!cell) {
        if (!ctrl)
            DeselectAll();
        return true;
    }
    // Shift is tested before Ctrl, so Ctrl+Shift acts as Shift. On a selected cell it removes that
    // cell alone, not a range.
    if (shift) {
        if (cell->entry->m_bSelected)
            priDeselectOne(cell, m_pOnDeselectImage);
        else
            priShiftClick(cell);
    } else if (ctrl) {
        if (cell->entry->m_bSelected) {
            priDeselectOne(cell, m_pOnDeselectImage);
        } else {
            m_pAnchorCell = cell;
            priSelectOne(cell);
        }
    } else {
        priPlainClick(cell);
    }
    return true;
}

void FUiThumbnails::priShiftClick(ThumbnailCell* cell)
{
    m_pCurrentCell = cell;
    if (!m_pAnchorCell)
        m_pAnchorCell = m_pFirstCell;
    std::vector<FWideString> urls;
    ThumbnailCell* end = nullptr;
    bool inRange = false;
    for (ThumbnailCell* c = m_pFirstCell; c; c = c->next) {
        // Whichever of the clicked cell and the anchor comes first opens the range and the other
        // ends it, so both directions work. With the anchor fifth and a click on the second, cells
        // two to five are taken; if both are the same cell, the range is that one.
        if (!inRange && (c == cell || c == m_pAnchorCell)) {
            inRange = true;
            end = c == cell ? m_pAnchorCell : cell;
        }
        // Cells already selected are skipped, so the event lists only the newly selected URLs.
        if (inRange && !c->entry->m_bSelected) {
            c->entry->m_bSelected = true;
            priInvalidateCell(c, false);
            urls.push_back(c->entry->m_usURL);
        }
        if (inRange && c == end)
            break;
    }
    priUpdateWindow();
    m_pOnSelectImageList->Fire(&urls);
}

void FUiThumbnails::priPlainClick(ThumbnailCell* cell)
{
    ThumbnailCell* selected = nullptr;
    int count = 0;
    // Counting stops at two, since only none, one or several matters below.
    for (ThumbnailCell* c = m_pFirstCell; c && count < 2; c = c->next) {
        if (c->entry->m_bSelected) {
            selected = c;
            ++count;
        }
    }
    // Already the one selected: the arrows and Shift-clicks still go on from it.
    if (count == 1 && selected == cell) {
        m_pCurrentCell = m_pAnchorCell = cell;
        return;
    }
    // The old selection goes before the new one is announced. With none selected, DeselectAll
    // still fires, with an empty list.
    if (count == 1)
        priDeselectOne(selected, m_pOnDeselectImageNoUpdate);
    else
        DeselectAll();
    m_pAnchorCell = cell;
    priSelectOne(cell);
}

void FUiThumbnails::priArrow(bool right)
{
    // The caller has checked that m_pCurrentCell is set. At either end of the list the selection
    // stays as it is.
    ThumbnailCell* to = right ? m_pCurrentCell->next : m_pCurrentCell->prev;
    if (!to)
        return;
    // The image reached is selected alone, as Home and End do, so that the next command acts on
    // the image the user went on to and not on those left behind.
    priPlainClick(to);
}

void FUiThumbnails::priSetCurrent(const FWideString& url)
{
    priCheckBorrowed();
    ThumbnailCell* cell = m_pFirstCell;
    while (cell && !(cell->entry->m_usURL == url))
        cell = cell->next;
    // No flag changes and no event fires. An unknown URL clears both cells: arrows then go to the
    // scrollbar, and the next Shift-click ranges from the first cell.
    m_pCurrentCell = m_pAnchorCell = cell;
}

void FUiThumbnails::KeyEvent(uint16_t code, bool ctrl, bool shift)
{
    priOwnAll();
    if (code == kReturnKey && !ctrl) {
        if (m_nCellCount > 0)
            m_pOnReturnKey->Fire(nullptr);
        return;
    }
    if ((code == kRightArrow || code == kLeftArrow) && m_pCurrentCell) {
        priArrow(code == kRightArrow);
        return;
    }
    // Home and End choose the first or last image, as a click on it would, and show it.
    if ((code == kHome || code == kEnd) && !ctrl && !shift && m_bList && m_pFirstCell) {
        ThumbnailCell* cell = code == kHome ? m_pFirstCell : m_pLastCell;
        priPlainClick(cell);
        const int columns = GetColumns();
        // Rounds up to whole rows: 10 cells in 4 columns give 13 / 4 = 3 rows, so with 2 visible
        // rows End starts at row 1. The wide type keeps the sum from overflowing.
        const int rows = static_cast<int>((static_cast<long long>(m_nCellCount) + columns - 1) / columns);
        m_nFirstRow = code == kHome ? 0 : std::max(0, rows - GetVisibleRows());
        priUpdateScrollbar();
        priRelayout(false);
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        return;
    }
    if (m_pScrollbar)
        m_pScrollbar->KeyEvent(code, ctrl, shift);
}

// The predicate says which entries to flip, and the new state decides which list gets the URL.
// Firing is left to the callers, so handlers run once all flags are settled.
template <class F>
void FUiThumbnails::priChangeSelection(F change, std::vector<FWideString>& selected,
                                       std::vector<FWideString>& deselected)
{
    for (ThumbnailCell* cell = m_pFirstCell; cell; cell = cell->next) {
        FImageFileListEntry& entry = *cell->entry;
        if (!change(entry))
            continue;
        entry.m_bSelected = !entry.m_bSelected;
        priInvalidateCell(cell, false);
        (entry.m_bSelected ? selected : deselected).push_back(entry.m_usURL);
    }
    priUpdateWindow();
}

void FUiThumbnails::SelectAll()
{
    priOwnAll();
    std::vector<FWideString> selected;
    std::vector<FWideString> deselected;
    priChangeSelection([](const FImageFileListEntry& e) { return !e.m_bSelected; }, selected, deselected);
    // With two of three cells already selected, just one flips, and the single-image events fire
    // before the list event.
    if (selected.size() == 1) {
        // The pair names the newly selected cell, which is what its receivers record.
        for (ThumbnailCell* cell = m_pFirstCell; cell; cell = cell->next) {
            if (cell->entry->m_usURL == selected.front()) {
                FWideString url = selected.front();
                m_pOnSelectImage->Fire(&url);
                m_pOnSelectImageIfle->Fire(cell->entry);
                break;
            }
        }
    }
    m_pOnSelectImageList->Fire(&selected);
}

void FUiThumbnails::DeselectAll()
{
    priOwnAll();
    std::vector<FWideString> selected;
    std::vector<FWideString> deselected;
    priChangeSelection([](const FImageFileListEntry& e) { return e.m_bSelected; }, selected, deselected);
    m_pOnDeselectImageList->Fire(&deselected);
}

void FUiThumbnails::priInvert()
{
    std::vector<FWideString> selected;
    std::vector<FWideString> deselected;
    priChangeSelection([](const FImageFileListEntry&) { return true; }, selected, deselected);
    m_pOnSelectImageList->Fire(&selected);
    m_pOnDeselectImageList->Fire(&deselected);
}

void FUiThumbnails::priSelectByFlag(bool locked)
{
    std::vector<FWideString> selected;
    std::vector<FWideString> deselected;
    priChangeSelection(
        [locked](const FImageFileListEntry& e) {
            // Flipping where flag and selection differ leaves exactly the flagged entries
            // selected.
            const bool flag = locked ? e.m_bLocked : e.m_bMarked;
            return flag != e.m_bSelected;
        },
        selected, deselected);
    m_pOnSelectImageList->Fire(&selected);
    m_pOnDeselectImageList->Fire(&deselected);
}
