// The progress window's endings as they are made ready, a slice of time a tick: the requests a
// cancel set aside and those a stop leaves, each named with why and freed, the names written
// out in the batch's order, and freed once told; and each ending told whole, then shown in its
// notice once the one before was read.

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
        {"GoneFromCamera", "no longer on the camera"},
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

// One notice ends a batch: the images not written, by name and why, whenever one was not;
// otherwise what was written, when the starter asked. Its first line says whether every
// image was written, some or none; a cancel or a folder that stopped the batch heads it
// instead, the second line then saying how much was written. A single image that failed
// keeps its starter's words. The notice is told whole here, from the batch's own counts and
// its starter's words, and waits while another ending is on the screen.
void FUiProgressWindow::priTellEnd()
{
    const int total = m_nDoneTaken + m_nDoneDropped;
    const bool listed = !m_notWritten.empty();
    if (listed || (m_bTellWhenDone && total > 0)) {
        Told told;
        told.listed = listed;
        // The starter's words first: the lines below replace those the counts decide.
        if (!m_batchWords.doneHeading.IsEmpty())
            told.Say(m_pOnDoneHeading, m_batchWords.doneHeading);
        if (!m_batchWords.failHeading.IsEmpty())
            told.Say(m_pOnFailHeading, m_batchWords.failHeading);
        if (!m_batchWords.failDetail.IsEmpty())
            told.Say(m_pOnFailDetail, m_batchWords.failDetail);
        FWideString text;
        text.Format("%i", m_nDoneWritten);
        told.Say(m_pOnDoneCount, text);
        if (m_bSeveralFolders) {
            told.Say(m_pOnDoneSeveralFolders);
        } else {
            FWideString native;
            if (!m_usDoneFolder.IsEmpty())
                URLToNativePath(m_usDoneFolder, native);
            told.Say(m_pOnDoneFolder, native);
        }
        text.Format("%i", total - m_nDoneWritten);
        told.Say(m_pOnDoneLeftOut, text);
        // A cancel that came once everything was written changed nothing, unless it kept the
        // copy in flight: the batch ends as it would have.
        const bool cancelled = m_bBatchCancelled && (m_nDoneWritten < total || priKeptOnCancel());
        if (cancelled || !m_stopped.empty()) {
            if (m_nDoneWritten < total)
                told.Say(m_nDoneWritten == 0 ? m_pOnDoneDetailNoneWritten : m_pOnDoneDetailSomeNotWritten);
            else
                told.Say(m_pOnDoneDetailNone);
            told.Say(cancelled ? m_pOnDoneCancelled : priStopHeading(m_stopped.front().why));
        } else {
            if (m_nDoneWritten < total && (!listed || total > 1))
                told.Say(m_nDoneWritten == 0 ? m_pOnDoneNoneWritten : m_pOnDoneSomeNotWritten);
            // Images skipped on the user's word, or gone from the camera before their turn, are
            // no failure for the starter's words to explain.
            const bool failures =
                std::any_of(m_notWritten.begin(), m_notWritten.end(), [](const NotWritten& item) {
                    return item.why != EWhy::kSkipped && item.why != EWhy::kGoneFromCamera;
                });
            if (listed && !failures)
                told.Say(m_pOnDoneDetailNone);
        }
        priTellSources(told);
        if (listed && m_pEnding)
            told.names.Swap(m_pEnding->text);
        m_endings.push_back(std::move(told));
    }
    // The names are freed a slice a tick too.
    if (!m_spent.empty())
        m_spent.clear();
    m_spent.swap(m_notWritten);
    m_pEnding.reset();
    m_stopped.clear();
    m_nSourcesRemoved = m_nSourcesKept = m_nSourcesNotRemoved = 0;
    m_bTellWhenDone = false;
    m_bBatchCancelled = false;
    m_nDoneTaken = 0;
    m_nDoneDropped = 0;
    m_nDoneWritten = 0;
    m_nPosition = 0;
    m_usDoneFolder = FWideString();
    m_bSeveralFolders = false;
    m_batchWords = Words();
    priNoteDownloading(false);
    priShowEnding();
}

// The notices are single windows: a second ending written into one that is open would
// replace the first before it was read.
void FUiProgressWindow::priShowEnding()
{
    if (m_bEndingOpen || m_endings.empty())
        return;
    Told told = std::move(m_endings.front());
    m_endings.pop_front();
    m_bEndingOpen = true;
    m_bEndingListed = told.listed;
    for (Told::Line& line : told.lines) {
        if (line.hasText)
            line.event->Fire(&line.text);
        else
            line.event->Fire(nullptr);
    }
    // Handed over as it stands: its taker may keep it rather than copy it.
    if (told.listed)
        m_pOnNotSaved->Fire(&told.names);
    else
        m_pOnBatchDone->Fire(nullptr);
}

RelayEvent* FUiProgressWindow::priStopHeading(EStop stop) const
{
    switch (stop) {
    case EStop::kFolderFull:
        return m_pOnDoneFolderFull;
    case EStop::kFolderGone:
        return m_pOnDoneFolderGone;
    case EStop::kFolderReadOnly:
        return m_pOnDoneFolderReadOnly;
    case EStop::kCameraGone:
        return m_pOnDoneCameraGone;
    case EStop::kCardGone:
        return m_pOnDoneCardGone;
    }
    return m_pOnDoneFolderGone;
}

void FUiProgressWindow::priTellSources(Told& told)
{
    if (m_nSourcesRemoved + m_nSourcesKept == 0) {
        told.Say(m_pOnDoneNoCopies);
        return;
    }
    FWideString text;
    text.Format("%i", m_nSourcesRemoved);
    told.Say(m_pOnDoneSourcesRemoved, text);
    text.Format("%i", m_nSourcesKept);
    told.Say(m_pOnDoneSourcesKept, text);
    told.Say(m_nSourcesNotRemoved > 0 ? m_pOnDoneSourcesNotRemoved : m_pOnDoneSourcesAsAsked);
    told.Say(m_pOnDoneCopies);
}

void FUiProgressWindow::priNoteDownloading(bool downloading)
{
    if (m_bDownloading == downloading)
        return;
    m_bDownloading = downloading;
    m_pOnDownloading->Fire(&downloading);
}
