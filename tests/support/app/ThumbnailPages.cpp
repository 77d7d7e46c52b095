/*
 * Scrolls the thumbnail view one screenful at a time and waits for each page to fill before
 * measuring it. After each complete page it counts the thumbnails held by the browser's list and
 * by the view, and keeps the highest count. Both objects are looked up by path, and the result
 * stays at zero when either is missing.
 */
#include "ThumbnailPages.h"

#include <algorithm>

#include "FAppHarness.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FUiMainWindow.h"
#include "FUiThumbnails.h"

namespace
{

int ListHolders(const FImageFileList& list)
{
    int n = 0;
    for (const FImageFileListEntry* e = list.m_pHead; e; e = e->m_pNext)
        n += e->m_pThumbnail ? 1 : 0;
    return n;
}

int ViewHolders(const FUiThumbnails& view)
{
    int n = 0;
    // A cell may have no entry yet; it then counts as holding nothing.
    for (ThumbnailCell* cell = view.GetFirstCell(); cell; cell = cell->next)
        n += cell->entry && cell->entry->m_pThumbnail ? 1 : 0;
    return n;
}

} // namespace

FPagedThumbnails PageThroughThumbnails(FAppHarness& app)
{
    FPagedThumbnails paged;
    auto* view = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
    auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
    if (!view || !browser)
        return paged;
    const int columns = view->GetColumns();
    const int rows = view->GetVisibleRows();
    const int count = view->GetCellCount();
    for (int row = 0; row * columns < count; row += rows) {
        int first = row;
        app.Send("MainWin.Thumbs", "Scroll", &first);
        // With 4 columns, 3 visible rows and 30 cells, the pages start at rows 0, 3 and 6 and
        // cover cells 0-11, 12-23 and 24-29; min() cuts the last page short.
        const int from = row * columns;
        const int to = std::min(count, (row + rows) * columns);
        const bool all = app.WaitFor(
            [&] {
                for (int i = from; i < to; ++i) {
                    ThumbnailCell* cell = view->GetCell(i);
                    if (!cell || !cell->entry->m_pThumbnail)
                        return false;
                }
                return true;
            },
            500);
        if (!all)
            break;
        paged.shown = to;
        // The list and the view are compared, not added, as both may refer to the same thumbnails.
        paged.mostHeld = std::max({paged.mostHeld, ListHolders(browser->GetList()), ViewHolders(*view)});
    }
    return paged;
}
