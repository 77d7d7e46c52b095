// The progress window's endings as they are made ready, a slice of time a tick: the requests a
// cancel set aside and those a stop leaves, each named with why and freed, the names written
// out in the batch's order, and freed once told.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "FIUiApp.h"
#include "FUiIpObjectRequest.h"
#include "FUiMultiLangString.h"
#include "FUiProgressWindow.h"
#include "ProgressRequestUrls.h"

namespace
{

// Whether a slice of work that has done `done` steps stops here: the clock is read every 64
// steps, and never before the first, so that a tick whose slice was spent before it began, as
// on a busy machine, still makes headway and the batch ends.
bool SliceSpent(int done, std::chrono::steady_clock::time_point end)
{
    return done > 0 && done % 64 == 0 && std::chrono::steady_clock::now() > end;
}

bool IsCameraStop(FUiProgressWindow::EStop stop)
{
    return stop == FUiProgressWindow::EStop::kCameraGone || stop == FUiProgressWindow::EStop::kCardGone;
}

} // namespace

std::chrono::steady_clock::time_point FUiProgressWindow::priSliceEnd() const
{
    return m_bInTick ? m_sliceEnd : std::chrono::steady_clock::now() + kSlice;
}

// A cancelled batch may leave thousands of requests: they are set aside as they stand, in
// order, and told (their names and folders noted, their records freed) a slice at a time.
void FUiProgressWindow::priDropQueue(EWhy why)
{
    if (m_pHead) {
        m_dropped.push_back({m_pHead, m_nBatchTotal - m_nWaiting, why});
        // Grown as they are told, the names would be copied over again whole; the request in
        // service may join them.
        m_notWritten.reserve(m_notWritten.size() + size_t(std::max(m_nWaiting, 0)) + 1);
    }
    m_pHead = nullptr;
    priEmptyQueue();
}

bool FUiProgressWindow::priEndingReady()
{
    return priTellDropped() && priComposeNames();
}

bool FUiProgressWindow::priTellDropped()
{
    if (m_dropped.empty())
        return true;
    const auto end = priSliceEnd();
    int told = 0;
    while (!m_dropped.empty()) {
        Dropped& run = m_dropped.front();
        while (run.head) {
            if (SliceSpent(++told, end))
                return false;
            FUiProgressQueueNode* node = std::exchange(run.head, run.head->m_pNext);
            ++run.position;
            if (const auto* request = static_cast<const FUiIpObjectFileReq*>(node->m_pRequest)) {
                ++m_nDoneDropped;
                m_notWritten.push_back({run.position, RequestFileName(request->m_usFileURL), run.why});
                priNoteFolder(node->m_nKind == 0
                                  ? static_cast<const FUiIpObjectProcAndSaveReq*>(request)->m_usDstURL
                                  : static_cast<const FUiIpObjectCopyReq*>(request)->m_usDstURL);
            }
            delete node->m_pRequest;
            delete node;
        }
        m_dropped.pop_front();
    }
    return true;
}

void FUiProgressWindow::priForgetDropped()
{
    for (Dropped& run : m_dropped) {
        while (run.head) {
            FUiProgressQueueNode* node = std::exchange(run.head, run.head->m_pNext);
            delete node->m_pRequest;
            delete node;
        }
    }
    m_dropped.clear();
}

FWideString FUiProgressWindow::priWhyText(EWhy why) const
{
    // The display string's name after the prefix, and the words where the script has none.
    struct Words {
        const char* name;
        const char* english;
    };
    static const Words kWords[] = {
        {"Unread", "the image could not be read"},
        {"Failed", "the file could not be read or written"},
        {"Skipped", "skipped"},
        {"FolderInTheWay", "a folder has its name"},
        {"Cancelled", "cancelled"},
        {"Stopped", "not tried: the folder could take no more"},
        {"Full", "not enough free space in the folder"},
        {"Gone", "the folder was moved or removed"},
        {"ReadOnly", "the folder cannot be written"},
        {"CameraGone", "the camera was disconnected"},
        {"CardGone", "the memory card was taken out"},
        {"CameraStopped", "not tried: the camera was disconnected"},
        {"CardStopped", "not tried: the memory card was taken out"},
        {"KeptCopy", "copied before the cancel; the copy is kept"},
        {"KeptCopyRemoved",
         "copied before the cancel; the copy is kept and its original was removed from the camera"},
        {"KeptCopySpared",
         "copied before the cancel; the copy is kept and its original is still on the camera, "
         "kept because of the cancel"},
        {"KeptCopyUnknown",
         "copied before the cancel; the copy is kept, and its original may have been removed: "
         "the camera did not answer"},
        {"KeptCopyThere",
         "copied before the cancel; the copy is kept and its original is still on the camera"},
    };
    static_assert(std::size(kWords) == kWhyCount);
    const Words& words = kWords[static_cast<int>(why)];
    if (m_pApp && !m_usWhyPrefix.IsEmpty()) {
        FWideString name = m_usWhyPrefix;
        name += words.name;
        if (FIUiMultiLangString* text = m_pApp->GetDisplayString(name)) {
            if (const FWideString* current = text->GetText())
                return *current;
        }
    }
    return FWideString(words.english);
}

// The ending names every image not written, in the batch's order: a cancelled batch of
// thousands is written out a slice a tick, into room made for it all. The order is sorted,
// not the names, which would each be copied as they moved.
bool FUiProgressWindow::priComposeNames()
{
    if (m_notWritten.empty())
        return true;
    const auto end = priSliceEnd();
    if (!m_pEnding) {
        m_pEnding = std::make_unique<Ending>();
        Ending& ending = *m_pEnding;
        ending.order.resize(m_notWritten.size());
        std::iota(ending.order.begin(), ending.order.end(), size_t(0));
        const auto byPosition = [this](size_t a, size_t b) {
            return m_notWritten[a].position < m_notWritten[b].position;
        };
        if (!std::is_sorted(ending.order.begin(), ending.order.end(), byPosition))
            std::stable_sort(ending.order.begin(), ending.order.end(), byPosition);
        int64_t length = 0;
        for (const NotWritten& item : m_notWritten) {
            FWideString& words = ending.whyText[static_cast<int>(item.why)];
            if (words.IsEmpty())
                words = priWhyText(item.why);
            length += item.name.GetLength() + words.GetLength() + 7;
        }
        ending.text.Reserve(int(std::min<int64_t>(length, INT32_MAX - 1)));
    }
    Ending& ending = *m_pEnding;
    for (int written = 0; ending.next < ending.order.size(); ++written) {
        if (SliceSpent(written, end))
            return false;
        const NotWritten& item = m_notWritten[ending.order[ending.next++]];
        if (!ending.text.IsEmpty())
            ending.text += u"<LF>";
        ending.text += item.name;
        ending.text += u" \u2014 ";
        ending.text += ending.whyText[static_cast<int>(item.why)];
    }
    return true;
}

void FUiProgressWindow::priFreeSpent()
{
    const auto end = priSliceEnd();
    for (int freed = 0; !m_spent.empty(); ++freed) {
        if (SliceSpent(freed, end))
            return;
        m_spent.pop_back();
    }
}

// The requests queued when a folder or camera stopped the batch: those to it, or from it, are
// told as left, the others go back to the queue in order, ahead of any queued since.
bool FUiProgressWindow::priFilterStopped(bool all)
{
    Filtering& filter = *m_pFiltering;
    const auto end = priSliceEnd();
    for (int looked = 0; filter.head; ++looked) {
        if (!all && SliceSpent(looked, end))
            return false;
        FUiProgressQueueNode* node = std::exchange(filter.head, filter.head->m_pNext);
        node->m_pNext = nullptr;
        if (!priDropStopped(node, ++filter.position)) {
            (filter.keptTail ? filter.keptTail->m_pNext : filter.kept) = node;
            filter.keptTail = node;
            ++filter.keptCount;
        }
    }
    const int queuedSince = m_nWaiting - filter.waiting;
    if (filter.kept) {
        filter.keptTail->m_pNext = m_pHead;
        if (!m_pHead)
            m_pTail = filter.keptTail;
        m_pHead = filter.kept;
    }
    m_nWaiting = filter.keptCount + queuedSince;
    m_pFiltering.reset();
    // The image read ahead may be one that is no longer to be written.
    priReadAhead();
    return true;
}

void FUiProgressWindow::priForgetFiltering()
{
    if (!m_pFiltering)
        return;
    for (FUiProgressQueueNode* list : {m_pFiltering->head, m_pFiltering->kept}) {
        while (list) {
            FUiProgressQueueNode* node = std::exchange(list, list->m_pNext);
            delete node->m_pRequest;
            delete node;
        }
    }
    m_pFiltering.reset();
}

// A request to a folder, or from a camera, that stopped the batch is told as left, and its
// entry deleted.
bool FUiProgressWindow::priDropStopped(FUiProgressQueueNode*& node, int position)
{
    const auto* request = static_cast<const FUiIpObjectFileReq*>(node->m_pRequest);
    if (!request || m_stopped.empty())
        return false;
    const FWideString& dstURL = node->m_nKind == 0
                                    ? static_cast<const FUiIpObjectProcAndSaveReq*>(request)->m_usDstURL
                                    : static_cast<const FUiIpObjectCopyReq*>(request)->m_usDstURL;
    const FWideString folder = RequestFolder(dstURL);
    const FWideString camera = RequestCameraRoot(request->m_usFileURL);
    const auto stop = std::find_if(m_stopped.begin(), m_stopped.end(), [&](const Stop& stop) {
        const FWideString& place = IsCameraStop(stop.why) ? camera : folder;
        return !place.IsEmpty() && stop.place == place;
    });
    if (stop == m_stopped.end())
        return false;
    const EWhy why = stop->why == EStop::kCameraGone ? EWhy::kCameraStopped
                     : stop->why == EStop::kCardGone ? EWhy::kCardStopped
                                                     : EWhy::kStopped;
    ++m_nDoneDropped;
    m_notWritten.push_back({position, RequestFileName(request->m_usFileURL), why});
    priNoteFolder(dstURL);
    delete node->m_pRequest;
    delete node;
    node = nullptr;
    return true;
}
