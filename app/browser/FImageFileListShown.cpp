// The shown range of the image file list: the visible entries whose thumbnails are asked for
// and kept, those that give theirs back as they leave it, and the thumbnails owed to those
// that come back into it.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "FImageFileList.h"
#include "FImageFileListEntry.h"

void FImageFileList::Refilter()
{
    if (!m_bShownKnown) {
        FilterChain(m_pHead, m_nFilterMethod, m_bRawOnly, m_aCounts, &m_visible);
        m_bVisibleCurrent = true;
        return;
    }
    // The same walk lets the entries that left the shown range give their thumbnails back.
    std::vector<FImageFileListEntry*> owed;
    FilterChain(m_pHead, m_nFilterMethod, m_bRawOnly, m_aCounts, &m_visible, &m_shown, &owed);
    m_bVisibleCurrent = true;
    priQueueShownOwed(owed);
}

bool FImageFileList::IsShown(const FImageFileListEntry* entry) const
{
    return !m_bShownKnown || (entry->m_bVisible && m_shown.Holds(entry->m_nVisibleIndex));
}

void FImageFileList::SetShownRange(const FShownRange& told)
{
    const FShownRange range{told.first, told.end};
    if (m_bShownKnown && range == m_shown) {
        if (told.lacking != nullptr)
            priHandOverLacking(*told.lacking);
        return;
    }
    const bool known = m_bShownKnown;
    const FShownRange old = m_shown;
    m_bShownKnown = true;
    m_shown = range;
    std::vector<FImageFileListEntry*> owed;
    if (!m_bVisibleCurrent || !known) {
        Refilter();
    } else {
        // Only the entries that left the range or came into it are looked at: a scroll through
        // ten thousand costs what a screenful does.
        const int count = static_cast<int>(m_visible.size());
        for (int i = std::max(0, old.first); i < std::min(old.end, count); ++i)
            if (!range.Holds(i))
                priDropUnshown(m_visible[size_t(i)]);
        for (int i = std::max(0, range.first); i < std::min(range.end, count); ++i)
            if (!old.Holds(i) && m_visible[size_t(i)]->m_bThumbnailOwed)
                owed.push_back(m_visible[size_t(i)]);
        priQueueShownOwed(owed);
    }
    // What is queued for entries no longer shown is not asked; a job already at the engine
    // ends, and its thumbnail goes to the cache alone.
    for (ThumbnailRequest* node = m_pFirstRequest; node != nullptr;) {
        ThumbnailRequest* next = node->m_pNext;
        if (node->m_pEntry != nullptr && !node->IsPosted() && !IsShown(node->m_pEntry)) {
            node->m_pEntry->m_bThumbnailOwed = true;
            priRemoveRequest(node);
        }
        node = next;
    }
    if (told.lacking != nullptr)
        priHandOverLacking(*told.lacking);
}

void FImageFileList::priHandOverLacking(const std::vector<FWideString>& urls)
{
    if (urls.empty() || m_pfnThumbnailDone == nullptr || !m_bShownKnown || !m_bVisibleCurrent)
        return;
    std::unordered_set<std::u16string> wanted;
    for (const FWideString& url : urls)
        wanted.emplace(url.GetBuffer(), size_t(url.GetLength()));
    std::vector<FImageFileListEntry*> held;
    const int count = static_cast<int>(m_visible.size());
    for (int i = std::max(0, m_shown.first); i < std::min(m_shown.end, count); ++i) {
        FImageFileListEntry* e = m_visible[size_t(i)];
        const FWideString& url = e->m_usURL;
        if (e->m_pThumbnail != nullptr &&
            wanted.count(std::u16string(url.GetBuffer(), size_t(url.GetLength()))))
            held.push_back(e);
    }
    // The callback may change the list: what it removed is not handed over.
    const unsigned removals = m_uRemovals;
    for (FImageFileListEntry* e : held) {
        if (m_uRemovals != removals || m_pfnThumbnailDone == nullptr)
            return;
        m_pfnThumbnailDone(m_pThumbnailContext, e);
    }
}

void FImageFileList::priDropUnshown(FImageFileListEntry* entry)
{
    if (entry->m_pThumbnail == nullptr)
        return;
    entry->ReleaseThumbnail();
    entry->m_bThumbnailOwed = true;
}

void FImageFileList::priQueueShownOwed(const std::vector<FImageFileListEntry*>& entries)
{
    // A request still to be queued covers them.
    if (m_owed.asked || entries.empty())
        return;
    ThumbnailRequest* tail = m_pFirstRequest;
    while (tail != nullptr && tail->m_pNext != nullptr)
        tail = tail->m_pNext;
    for (FImageFileListEntry* e : entries) {
        e->m_bThumbnailOwed = false;
        if (e->m_nThumbReqWidth >= 1 && e->m_nThumbReqHeight >= 1)
            tail = priQueueThumbnail(e, e->m_nThumbReqWidth, e->m_nThumbReqHeight, tail);
    }
}

void FImageFileList::priReleaseShownThumbnails()
{
    if (m_bShownKnown && m_bVisibleCurrent)
        for (int i = std::max(0, m_shown.first); i < std::min(m_shown.end, int(m_visible.size())); ++i)
            m_visible[size_t(i)]->ReleaseThumbnail();
}
