/*
 * Holds the image files of a folder as a doubly linked chain of entries that the list owns, with
 * sorting, filtering, counts and selection on top. Entries come in through the append and insert
 * calls, which fix the links and drop the flag that says the visible list is current. A filtering
 * walk then marks each entry visible or hidden and numbers the visible ones, and lookups and
 * neighbour searches work on the same chain. Clearing is split in two: the chain moves to a
 * cleared list at once, and its entries are freed later within a time budget. An entry must lose
 * its requests and its place in any batch before it is freed.
 */
#include "FImageFileList.h"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "FImageFileListEntry.h"
#include "FUiLocalText.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

FImageFileList::FImageFileList() : m_engine(nullptr) {}

FImageFileList::FImageFileList(FIPEngineService* engine) : m_engine(engine), m_bEngine(engine != nullptr) {}

// The order matters: the scan and the batch change end first, then Clear hands the entries to the
// cleared chain, and only then are they freed. Thumbnail requests go last; by then Clear has
// detached those that still named an entry.
FImageFileList::~FImageFileList()
{
    priStopScan();
    priEndBatchChange();
    Clear();
    // The largest budget frees the whole cleared chain now, since no later tick will come for this
    // list.
    priFreeCleared(std::chrono::microseconds::max());
    m_retiredReads.clear();
    while (m_pFirstRequest != nullptr) {
        ThumbnailRequest* node = m_pFirstRequest;
        m_pFirstRequest = node->m_pNext;
        // The posted work is cancelled before its node is freed, so that it is not left pointing
        // at freed memory.
        priCancelPosted(node);
        priFreeRequest(node);
    }
}

// Both links are overwritten, so an entry copied from another chain can be passed in as it is.
void FImageFileList::priLinkAtEnd(FImageFileListEntry* entry)
{
    m_bVisibleCurrent = false;
    entry->m_pPrev = m_pTail;
    entry->m_pNext = nullptr;
    if (m_pTail != nullptr)
        m_pTail->m_pNext = entry;
    else
        m_pHead = entry;
    m_pTail = entry;
}

// Adds the entry to the running totals as well as the chain. The visible count is not touched,
// because whether the entry passes the filter is settled by a filtering walk, which also recounts
// everything from zero.
void FImageFileList::Append(FImageFileListEntry* entry)
{
    priNoteAdded(entry);
    priLinkAtEnd(entry);
    m_aCounts[kCountAll].m_nCount++;
    m_aCounts[kCountAll].m_nBytes += entry->m_nFileSize;
    // One entry may add to several totals: a marked raw file of 300 bytes adds 1 and 300 to the
    // full, marked and raw counts alike.
    auto add = [&](int index, bool yes) {
        if (!yes)
            return;
        m_aCounts[index].m_nCount++;
        m_aCounts[index].m_nBytes += entry->m_nFileSize;
    };
    add(kCountMarked, entry->m_bMarked);
    add(kCountLocked, entry->m_bLocked);
    add(kCountTransferred, entry->m_bTransferred);
    add(kCountSelected, entry->m_bSelected);
    add(kCountRaw, entry->m_bRaw);
}

void FImageFileList::InsertBefore(FImageFileListEntry* entry, FImageFileListEntry* next)
{
    // An entry with no predecessor that is not the head is not linked in this chain, so it gives
    // no position and the new entry goes to the end, as it does for null.
    if (next == nullptr || (next != m_pHead && next->m_pPrev == nullptr)) {
        Append(entry);
        return;
    }
    priNoteAdded(entry);
    m_bVisibleCurrent = false;
    entry->m_pNext = next;
    entry->m_pPrev = next->m_pPrev;
    if (next->m_pPrev != nullptr)
        next->m_pPrev->m_pNext = entry;
    else
        m_pHead = entry;
    next->m_pPrev = entry;
}

void FImageFileList::InsertAfter(FImageFileListEntry* entry, FImageFileListEntry* prev)
{
    if (prev == nullptr) {
        // Without a predecessor the entry becomes the head; an empty list has no head to insert
        // before, so it is appended.
        if (m_pHead == nullptr) {
            Append(entry);
            return;
        }
        InsertBefore(entry, m_pHead);
        return;
    }
    // The mirror of the test in InsertBefore: no successor and not the tail means prev is not
    // linked here.
    if (prev != m_pTail && prev->m_pNext == nullptr) {
        Append(entry);
        return;
    }
    priNoteAdded(entry);
    m_bVisibleCurrent = false;
    entry->m_pPrev = prev;
    entry->m_pNext = prev->m_pNext;
    if (prev->m_pNext != nullptr)
        prev->m_pNext->m_pPrev = entry;
    else
        m_pTail = entry;
    prev->m_pNext = entry;
}

// Takes the entry out without freeing it. Head and tail move only when they are this entry, so
// unlinking one that has no links and is neither end changes nothing in the chain. For the only
// entry both ends become null.
void FImageFileList::priUnlink(FImageFileListEntry* entry)
{
    m_bVisibleCurrent = false;
    if (entry->m_pPrev != nullptr)
        entry->m_pPrev->m_pNext = entry->m_pNext;
    else if (m_pHead == entry)
        m_pHead = entry->m_pNext;
    if (entry->m_pNext != nullptr)
        entry->m_pNext->m_pPrev = entry->m_pPrev;
    else if (m_pTail == entry)
        m_pTail = entry->m_pPrev;
    // Null links are how InsertBefore and InsertAfter recognise an entry outside the chain.
    entry->m_pPrev = entry->m_pNext = nullptr;
}

// Frees the entry, so it must have been made with new and the caller's pointer is dead afterwards.
void FImageFileList::Remove(FImageFileListEntry* entry)
{
    if (entry == nullptr)
        return;
    priDropRequestsOf(entry);
    // The batch moves on to the next entry before the unlink, which sets m_pNext to null and would
    // end the batch early.
    if (m_pBatchEntry == entry)
        m_pBatchEntry = entry->m_pNext;
    // A change still out for it is answered without it.
    if (m_batchChange.entry == entry)
        m_batchChange.entry = nullptr;
    priUnlink(entry);
    delete entry;
    // Goes up whenever entries leave the list: once for each Remove, and once for a Clear whatever
    // the number of entries.
    ++m_uRemovals;
    Refilter();
}

// Empties the list at once but frees no listed entry here. Everything that could still reach an
// entry (the read, the batch, the requests) is stopped or detached before the chain is handed
// over.
void FImageFileList::Clear()
{
    // A dropped read's reader may still be waiting for the engine: it is told to stop and
    // left to end, its entries freed with the cleared ones.
    priRetireRead();
    priResetBatch();
    m_batchChange.entry = nullptr;
    // A change not yet written is not made; one written ends, and any lock it lifted comes back.
    if (m_uBatchTicket != 0)
        if (FWorkLanes* lanes = PeekWorkLanes())
            lanes->Cancel(FWorkLanes::Key{this, kBatchLane});
    m_owed = OwedThumbnails{};
    for (ThumbnailRequest* node = m_pFirstRequest; node != nullptr;) {
        // The successor is taken first, since detaching may change the node.
        ThumbnailRequest* next = node->m_pNext;
        if (node->m_pEntry != nullptr)
            priDetachRequest(node);
        node = next;
    }
    // Ten thousand entries take longer to free than a tick may last: they go on later ticks,
    // but the thumbnails of those shown go back to the cache now.
    priReleaseShownThumbnails();
    if (m_pTail != nullptr) {
        // The whole chain goes in front of what earlier clears left, by joining its tail to the
        // old cleared head. That takes the same time for ten entries as for ten thousand.
        m_pTail->m_pNext = m_pCleared;
        m_pCleared = m_pHead;
    }
    m_pHead = m_pTail = nullptr;
    m_bVisibleCurrent = false;
    ++m_uRemovals;
    Refilter();
}

// Frees retired reads first, then cleared entries, until the budget is spent. What remains stays
// in m_pCleared for the next call.
void FImageFileList::priFreeCleared(std::chrono::microseconds budget)
{
    // The largest budget means all of them (and would overflow the clock).
    const bool all = budget == std::chrono::microseconds::max();
    const auto end = std::chrono::steady_clock::now() + (all ? std::chrono::microseconds(0) : budget);
    int n = 0;
    if (!priFreeRetiredReads(all, end, n))
        return;
    while (m_pCleared != nullptr) {
        // The clock is read only at every sixteenth count, so a call may run slightly past its
        // budget. The return comes before the delete, leaving m_pCleared on an entry that is still
        // whole.
        if (!all && ++n % 16 == 0 && std::chrono::steady_clock::now() >= end)
            return;
        FImageFileListEntry* next = m_pCleared->m_pNext;
        delete m_pCleared;
        m_pCleared = next;
    }
}

// The list owns the entry from here on. Sorting again with the current method and direction brings
// it from the end to its place.
bool FImageFileList::Add(FImageFileListEntry* entry)
{
    if (entry == nullptr)
        return false;
    Append(entry);
    SetSort(m_nSortMethod, m_bReverse);
    return true;
}

// The chain given must not be this list's own: each copy lands at the end, so the walk would never
// get there.
void FImageFileList::AddCopies(const FImageFileListEntry* first)
{
    // One sort at the end: sorting after every copy would cost the square of the count.
    for (const FImageFileListEntry* e = first; e != nullptr; e = e->m_pNext)
        Append(new FImageFileListEntry(*e));
    SetSort(m_nSortMethod, m_bReverse);
}

// True only for a file directly in this folder: the URL without its last part must equal the
// folder's. A URL of fewer than two parts has no folder to compare.
bool FImageFileList::HoldsFolderOf(const FWideString& fileURL) const
{
    std::vector<FWideString> parts;
    SplitURL(fileURL, parts);
    if (parts.size() < 2)
        return false;
    parts.pop_back();
    FWideString folder;
    JoinURL(parts, folder, true);
    return folder == m_usFolderURL;
}

// Null means nothing was added: the file is already listed, lies in another folder, or its URL or
// properties could not be taken. Until release() the unique_ptr frees the entry on each of those
// ways out.
FImageFileListEntry* FImageFileList::AddFile(FIPEngineService* engine, const FWideString& fileURL)
{
    if (FindByURL(fileURL) != nullptr || !HoldsFolderOf(fileURL))
        return nullptr;
    auto entry = std::make_unique<FImageFileListEntry>();
    // SetURL answers true when it fails, the opposite of LoadPropsAndThumbnail below.
    if (entry->SetURL(fileURL))
        return nullptr;
    if (!entry->LoadPropsAndThumbnail(engine, m_nThumbWidth, m_nThumbWidth))
        return nullptr;
    FImageFileListEntry* placed = entry.release();
    InsertSorted(placed);
    Refilter();
    return placed;
}

// Keeps the method and refilters without calling SetSort itself; the next Add or AddCopies sorts
// by the stored value.
void FImageFileList::StoreSortMethod(int method)
{
    if (method == m_nSortMethod)
        return;
    m_nSortMethod = method;
    Refilter();
}

void FImageFileList::StoreReverseSort(bool reverse)
{
    if (reverse == m_bReverse)
        return;
    m_bReverse = reverse;
    Refilter();
}

void FImageFileList::SetFilterMethod(int method)
{
    if (method == m_nFilterMethod)
        return;
    m_nFilterMethod = method;
    Refilter();
}

void FImageFileList::SetBriOnly(bool rawOnly)
{
    if (rawOnly == m_bRawOnly)
        return;
    m_bRawOnly = rawOnly;
    Refilter();
}

bool FImageFileList::priPasses(const FImageFileListEntry* e) const
{
    return Passes(e, m_nFilterMethod, m_bRawOnly);
}

// The raw condition comes first and holds for every method. Then 1 passes all, 2 marked, 3
// unmarked, 4 locked and 5 unlocked files; any other method passes none.
bool FImageFileList::Passes(const FImageFileListEntry* e, int filterMethod, bool rawOnly)
{
    if (!e->m_bRaw && rawOnly)
        return false;
    switch (filterMethod) {
    case 1:
        return true;
    case 2:
        return e->m_bMarked;
    case 3:
        return !e->m_bMarked;
    case 4:
        return e->m_bLocked;
    case 5:
        return !e->m_bLocked;
    default:
        return false;
    }
}

namespace
{

void CountEntry(const FImageFileListEntry* e, ImageCount (&counts)[kCountKinds])
{
    // The flags must stand in the order of the kCount indices. The false is the place of the
    // visible count, which FilterChain keeps itself.
    const bool counted[kCountKinds] = {
        true, false, e->m_bMarked, e->m_bLocked, e->m_bTransferred, e->m_bSelected, e->m_bRaw};
    for (int i = 0; i < kCountKinds; ++i) {
        if (i == kCountVisible || !counted[i])
            continue;
        counts[i].m_nCount++;
        counts[i].m_nBytes += e->m_nFileSize;
    }
}

} // namespace

// Filters, numbers and counts the chain in one walk. With method 2 and entries marked, unmarked,
// marked, the indices become 0, -1, 1 and the visible count 2. The vectors and the range are
// optional; a null one skips its part.
void FImageFileList::FilterChain(FImageFileListEntry* head, int filterMethod, bool rawOnly,
                                 ImageCount (&counts)[kCountKinds],
                                 std::vector<FImageFileListEntry*>* visible, const FShownRange* shown,
                                 std::vector<FImageFileListEntry*>* owedShown)
{
    if (visible != nullptr)
        visible->clear();
    for (ImageCount& count : counts)
        count = ImageCount{};
    // With a method outside 1 to 5 an entry keeps the visibility and index it had, unless the raw
    // condition hides it.
    const bool known = filterMethod >= 1 && filterMethod <= 5;
    for (FImageFileListEntry* e = head; e != nullptr; e = e->m_pNext) {
        if (!e->m_bRaw && rawOnly) {
            e->m_bVisible = false;
            e->m_nVisibleIndex = -1;
        } else if (known) {
            if (Passes(e, filterMethod, rawOnly)) {
                e->m_bVisible = true;
                e->m_nVisibleIndex = counts[kCountVisible].m_nCount;
                counts[kCountVisible].m_nCount++;
                counts[kCountVisible].m_nBytes += e->m_nFileSize;
            } else {
                e->m_bVisible = false;
                e->m_nVisibleIndex = -1;
            }
        }
        CountEntry(e, counts);
        if (visible != nullptr && e->m_bVisible)
            visible->push_back(e);
        // Only entries in the shown range keep their thumbnails. One outside it gives its
        // thumbnail back and is marked as owed, so that it is listed in owedShown when a later
        // walk finds it in range.
        if (shown != nullptr) {
            if (e->m_bVisible && shown->Holds(e->m_nVisibleIndex)) {
                if (e->m_bThumbnailOwed && owedShown != nullptr)
                    owedShown->push_back(e);
            } else if (e->m_pThumbnail != nullptr) {
                e->ReleaseThumbnail();
                e->m_bThumbnailOwed = true;
            }
        }
    }
    // A second walk, because the total is known only once the first has seen the last entry.
    for (FImageFileListEntry* e = head; e != nullptr; e = e->m_pNext)
        e->m_nVisibleCount = counts[kCountVisible].m_nCount;
}

// Goes by the visibility the last filtering left, then refilters because the selection has
// changed.
void FImageFileList::DeselectHidden()
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (!e->m_bVisible)
            e->m_bSelected = false;
    Refilter();
}

// Ignores letter case and returns the first match in list order.
FImageFileListEntry* FImageFileList::FindByURL(const FWideString& url) const
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (EqualsNoCase(e->m_usURL, url))
            return e;
    return nullptr;
}

// Sets the flag alone; the counts in m_aCounts are not brought up to date here.
bool FImageFileList::SelectByURL(const FWideString& url, bool select)
{
    FImageFileListEntry* e = FindByURL(url);
    if (e == nullptr)
        return false;
    e->m_bSelected = select;
    return true;
}

namespace
{

// A URL as FindByURL compares it: ASCII letters in one case.
std::u16string FoldedURL(const FWideString& url)
{
    std::u16string key(url.GetBuffer(), static_cast<size_t>(url.GetLength()));
    for (char16_t& unit : key)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - (u'a' - u'A'));
    return key;
}

} // namespace

void FImageFileList::SelectByURLs(const std::vector<FWideString>& urls, bool select)
{
    // A few are looked for one by one; thousands (a whole folder selected) would walk the
    // list once each.
    constexpr size_t kLookedForAlone = 8;
    if (urls.size() <= kLookedForAlone) {
        for (const FWideString& url : urls)
            SelectByURL(url, select);
        return;
    }
    std::unordered_map<std::u16string, FImageFileListEntry*> listed;
    // emplace keeps the first entry of a repeated key, the same one FindByURL would return.
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        listed.emplace(FoldedURL(e->m_usURL), e);
    for (const FWideString& url : urls) {
        const auto found = listed.find(FoldedURL(url));
        if (found != listed.end())
            found->second->m_bSelected = select;
    }
}

FImageFileListEntry* FImageFileList::MarkUnreadable(const FUnreadableImage& image)
{
    FImageFileListEntry* e = FindByURL(image.url);
    if (e != nullptr)
        e->m_usUnreadable = image.reason;
    return e;
}

FImageFileListEntry* FImageFileList::FirstSelected() const
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected)
            return e;
    return nullptr;
}

FImageFileListEntry* FImageFileList::FirstVisible() const
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bVisible)
            return e;
    return nullptr;
}

FImageFileListEntry* FImageFileList::FirstSelectedRaw() const
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected && e->m_bRaw)
            return e;
    return nullptr;
}

// Continues the walk that FirstSelectedRaw begins: the search starts after the given entry, so
// passing each result back in visits all selected raw files once.
FImageFileListEntry* FImageFileList::FirstRawSelectedOf(const FImageFileListEntry* entry) const
{
    if (entry == nullptr)
        return nullptr;
    for (FImageFileListEntry* e = entry->m_pNext; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected && e->m_bRaw)
            return e;
    return nullptr;
}

bool FImageFileList::AnyMatching(int flags) const
{
    bool found = false;
    AnyMatching(&flags, &found, 1);
    return found;
}

// The window asks several of these at once: one walk, one mask an entry, no branches per bit.
void FImageFileList::AnyMatching(const int* flags, bool* found, size_t count, int* selected) const
{
    size_t left = count;
    for (size_t i = 0; i < count; ++i)
        found[i] = false;
    if (selected != nullptr)
        *selected = 0;
    // Each property has two neighbouring bits, one for yes and the next higher for no, so exactly
    // one of them is set. A query can thus ask for marked, for unmarked, or, with neither bit, not
    // care.
    const auto bit = [](bool yes, int set) { return yes ? set : set << 1; };
    // A count needs the whole list; the answers alone end the walk once all are in.
    for (const FImageFileListEntry* e = m_pHead; e != nullptr && (left > 0 || selected != nullptr);
         e = e->m_pNext) {
        if (selected != nullptr)
            *selected += e->m_bSelected ? 1 : 0;
        const int mask = bit(e->m_bSelected, kMatchSelected) | bit(e->m_bRaw, kMatchRaw) |
                         bit(e->m_bCamera, kMatchCamera) | bit(e->m_bTransferred, kMatchTransferred) |
                         bit(e->m_bMarked, kMatchMarked) | bit(e->m_bLocked, kMatchLocked) |
                         bit(e->m_bVisible, kMatchVisible);
        for (size_t i = 0; i < count; ++i) {
            // Fourteen bits: seven properties of two each. Flags with none of them set match the
            // first entry, but an empty list still answers false.
            const int wanted = flags[i] & 0x3FFF;
            if (!found[i] && (mask & wanted) == wanted) {
                found[i] = true;
                --left;
            }
        }
    }
}

int FImageFileList::GetCount() const
{
    int n = 0;
    for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        ++n;
    return n;
}

int FImageFileList::GetSelectedCount() const
{
    int n = 0;
    for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        n += e->m_bSelected ? 1 : 0;
    return n;
}

// Also true when no raw file is selected, so a caller that needs one must ask separately.
bool FImageFileList::AllSelectedRawMarked() const
{
    for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected && e->m_bRaw && !e->m_bMarked)
            return false;
    return true;
}

bool FImageFileList::AllSelectedLocked() const
{
    for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected && !e->m_bLocked)
            return false;
    return true;
}

// Calls back for every entry and returns the last answer, or 0 for an empty list; no answer stops
// the walk. The successor is read beforehand, so the callback may remove its own entry but not the
// one after it.
int FImageFileList::ForEach(void* context, int (*callback)(void*, FImageFileListEntry*))
{
    int result = 0;
    for (FImageFileListEntry* e = m_pHead; e != nullptr;) {
        FImageFileListEntry* next = e->m_pNext;
        result = callback(context, e);
        e = next;
    }
    return result;
}

FImageFileListEntry* FImageFileList::GetPrevVisible(const FImageFileListEntry* entry) const
{
    // The entry is looked up by URL, so a copy from another list serves too. It need not pass the
    // filter itself.
    const FImageFileListEntry* own = entry != nullptr ? FindByURL(entry->m_usURL) : nullptr;
    if (own == nullptr)
        return nullptr;
    for (FImageFileListEntry* e = own->m_pPrev; e != nullptr; e = e->m_pPrev)
        if (priPasses(e))
            return e;
    return nullptr;
}

// Works as GetPrevVisible does, towards the tail; null means no later entry passes or the given
// one is not listed.
FImageFileListEntry* FImageFileList::GetNextVisible(const FImageFileListEntry* entry) const
{
    const FImageFileListEntry* own = entry != nullptr ? FindByURL(entry->m_usURL) : nullptr;
    if (own == nullptr)
        return nullptr;
    for (FImageFileListEntry* e = own->m_pNext; e != nullptr; e = e->m_pNext)
        if (priPasses(e))
            return e;
    return nullptr;
}

FWideString ByteSizeInParentheses(int64_t bytes)
{
    FWideString text("(");
    text += LocalByteSize(bytes);
    text += ")";
    return text;
}
