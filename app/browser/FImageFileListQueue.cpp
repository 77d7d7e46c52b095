// The thumbnail queue and the batch operations of the image file list, both advanced by
// Idle in time slices so that the window stays responsive.
#include <algorithm>
#include <chrono>
#include <new>
#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"

namespace
{

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

bool ThumbnailRequest::IsPosted() const
{
    return m_uTicket != 0;
}

// Appends after the given tail (the queue's last node, or null for an empty queue) and
// answers the new node, so that a long run of appends never searches for the tail.
ThumbnailRequest* FImageFileList::priNewThumbnailRequest(ThumbnailRequest* tail)
{
    ThumbnailRequest* node = priAllocRequest();
    node->m_pPrev = tail;
    if (tail != nullptr)
        tail->m_pNext = node;
    else
        m_pFirstRequest = node;
    return node;
}

ThumbnailRequest* FImageFileList::priQueueThumbnail(FImageFileListEntry* entry, int width, int height,
                                                    ThumbnailRequest* tail)
{
    ThumbnailRequest* node = priNewThumbnailRequest(tail);
    node->m_pEntry = entry;
    node->m_nWidth = width;
    node->m_nHeight = height;
    entry->m_nThumbReqWidth = width;
    entry->m_nThumbReqHeight = height;
    return node;
}

void FImageFileList::priRemoveRequest(ThumbnailRequest* node)
{
    if (node->m_pPrev != nullptr)
        node->m_pPrev->m_pNext = node->m_pNext;
    else
        m_pFirstRequest = node->m_pNext;
    if (node->m_pNext != nullptr)
        node->m_pNext->m_pPrev = node->m_pPrev;
    priCancelPosted(node);
    priFreeRequest(node);
}

// A folder's queue is ten thousand nodes made in one go: they come from blocks, not one
// allocation each.
ThumbnailRequest* FImageFileList::priAllocRequest()
{
    ThumbnailRequest* node = m_requests.New();
    if (node == nullptr)
        throw std::bad_alloc();
    return node;
}

void FImageFileList::priFreeRequest(ThumbnailRequest* node)
{
    m_requests.Free(node);
}

FIPEngineService::Key FImageFileList::priThumbnailKey(const ThumbnailRequest* node) const
{
    return FIPEngineService::Key{this, reinterpret_cast<uintptr_t>(node)};
}

void FImageFileList::priCancelPosted(ThumbnailRequest* node)
{
    if (!node->IsPosted())
        return;
    node->m_pRequest->m_Async.RequestCancel();
    if (FIPEngineService* service = m_engine.Peek())
        service->Cancel(priThumbnailKey(node));
}

void FImageFileList::priDetachRequest(ThumbnailRequest* node)
{
    if (node->IsPosted()) {
        priCancelPosted(node);
        node->m_pEntry = nullptr;
        return;
    }
    priRemoveRequest(node);
}

void FImageFileList::priDropRequestsOf(const FImageFileListEntry* entry)
{
    if (entry == nullptr)
        return;
    for (ThumbnailRequest* node = m_pFirstRequest; node != nullptr;) {
        ThumbnailRequest* next = node->m_pNext;
        if (node->m_pEntry == entry)
            priDetachRequest(node);
        node = next;
    }
}

int FImageFileList::GetQueuedThumbnailCount() const
{
    int n = 0;
    for (const ThumbnailRequest* node = m_pFirstRequest; node != nullptr; node = node->m_pNext)
        ++n;
    if (m_owed.asked)
        for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
            n += Passes(e, m_owed.filterMethod, m_owed.rawOnly) && IsShown(e) ? 1 : 0;
    return n;
}

// A folder's ten thousand requests are queued by the next Idle, not by the tick that also
// shows the new list; they are taken under the filter as it was asked.
bool FImageFileList::RequestThumbnails(int width, int height, void* context, FThumbnailDone callback)
{
    if (m_pHead == nullptr)
        return false;
    priQueueOwed();
    m_owed = OwedThumbnails{true, width, height, m_nFilterMethod, m_bRawOnly};
    m_nThumbWidth = width;
    m_nThumbHeight = height;
    m_pThumbnailContext = context;
    m_pfnThumbnailDone = callback;
    return true;
}

void FImageFileList::priQueueOwed()
{
    if (!m_owed.asked)
        return;
    const OwedThumbnails owed = m_owed;
    m_owed = OwedThumbnails{};
    ThumbnailRequest* tail = m_pFirstRequest;
    while (tail != nullptr && tail->m_pNext != nullptr)
        tail = tail->m_pNext;
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext) {
        if (!Passes(e, owed.filterMethod, owed.rawOnly))
            continue;
        if (IsShown(e)) {
            tail = priQueueThumbnail(e, owed.width, owed.height, tail);
            continue;
        }
        // Asked at this size all the same: a batch turns only images that were.
        e->m_nThumbReqWidth = owed.width;
        e->m_nThumbReqHeight = owed.height;
        e->m_bThumbnailOwed = true;
    }
}

void FImageFileList::CancelPending()
{
    m_owed = OwedThumbnails{};
    for (ThumbnailRequest* node = m_pFirstRequest; node != nullptr;) {
        ThumbnailRequest* next = node->m_pNext;
        if (node->IsPosted())
            priCancelPosted(node);
        else
            priRemoveRequest(node);
        node = next;
    }
}

void FImageFileList::ReleaseThumbnails()
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext) {
        e->ReleaseThumbnail();
        e->m_bThumbnailOwed = false;
    }
}

void FImageFileList::Idle()
{
    priFreeCleared(kClearBudget);
    priQueuePass();
    priBatchStep();
}

// A window of requests is at the engine at a time, in the queue's order: enough to keep
// every manager busy, few enough that a long queue costs the engine little. Each one's answer
// comes with a delivery of the lanes, which takes it and posts the next waiting request: the
// queue moves on without a tick, and a tick only posts what was queued since.
void FImageFileList::priQueuePass()
{
    priQueueOwed();
    priPostWaiting();
}

void FImageFileList::priPostWaiting()
{
    if (m_pFirstRequest == nullptr || !m_bEngine)
        return;
    FIPEngineService* service = m_engine.Get();
    for (ThumbnailRequest* node = m_pFirstRequest; node != nullptr && m_nPosted < kPostedAtOnce;) {
        ThumbnailRequest* next = node->m_pNext;
        if (node->IsPosted()) {
            node = next;
            continue;
        }
        // Asked for no longer, or with no engine to ask: it goes without an answer.
        if (node->m_pEntry == nullptr || service == nullptr ||
            (node->m_pRequest && node->m_pRequest->m_Async.IsCancelRequested())) {
            priRemoveRequest(node);
            node = next;
            continue;
        }
        // The record is made when the job is posted: a folder's queue is made in one go.
        node->m_pRequest = std::make_unique<FIPManagerRequest>();
        SetPreviewRequest(*node->m_pRequest, node->m_pEntry->m_usURL, node->m_nWidth, node->m_nHeight);
        node->m_pRequest->m_Async.SetState(kInProgress);
        node->m_uTicket =
            service->Submit(priThumbnailKey(node), JobOfRecord(*node->m_pRequest),
                            [this, node](FIPJobResult& result) { priThumbnailAnswered(node, result); });
        ++m_nPosted;
        node = next;
    }
}

void FImageFileList::priThumbnailAnswered(ThumbnailRequest* node, FIPJobResult& result)
{
    node->m_uTicket = 0;
    --m_nPosted;
    FIPManagerRequest& r = *node->m_pRequest;
    PutResultInRecord(std::move(result), r);
    FImageFileListEntry* done = nullptr;
    const bool wanted = node->m_pEntry != nullptr && !r.m_Async.IsCancelRequested();
    if (r.m_Async.GetState() == kCompleted && wanted) {
        if (r.m_eKind == kReqPreview && TakeThumbnail(*node->m_pEntry, r.m_pOutputImage))
            if (!IsShown(node->m_pEntry))
                priDropUnshown(node->m_pEntry);
        done = node->m_pEntry;
    }
    // A manager that was busy refused the job; the file may be fine: asked again.
    if (r.m_Async.GetState() == kError && r.m_Async.GetErrorCode() == kErrBusy && wanted &&
        node->m_nBusyRetries < kBusyRetries) {
        DebugTrace("FImageFileList: thumbnail of '%s' refused as busy, asked again\n",
                   node->m_pEntry->m_usURL.GetNarrow());
        ++node->m_nBusyRetries;
        node->m_pRequest.reset();
    } else {
        priRemoveRequest(node);
    }
    priPostWaiting();
    // Reported last, since the callback may change the queue or the list.
    if (done != nullptr && m_pfnThumbnailDone != nullptr)
        m_pfnThumbnailDone(m_pThumbnailContext, done);
}

void FImageFileList::priResetBatch()
{
    m_pBatchEntry = nullptr;
    m_pBatchEngine = nullptr;
    m_pBeforeEachContext = nullptr;
    m_pfnBeforeEach = nullptr;
    m_pAfterEachContext = nullptr;
    m_pfnAfterEach = nullptr;
    m_eBatch = kBatchNone;
    ++m_uBatchGeneration;
}

std::vector<FWideString> FImageFileList::TakeUnwrittenChanges()
{
    std::vector<FWideString> taken;
    taken.swap(m_unwrittenChanges);
    return taken;
}

void FImageFileList::ClearPendingFlags()
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        e->m_bPending = false;
}

// Each file's change is asked for here and answered on a later call (an engine job, or a
// lock written on a worker), so that a file whose storage stalls never holds the window.
void FImageFileList::priBatchStep()
{
    if (m_bInIdle)
        return;
    m_bInIdle = true;
    const auto start = std::chrono::steady_clock::now();
    while (m_eBatch != kBatchNone && !IsBatchChangeOut() && SecondsSince(start) < kBatchBudget) {
        const unsigned generation = m_uBatchGeneration;
        FImageFileListEntry* e = m_pBatchEntry;
        if (e == nullptr || !e->m_bPending) {
            priAdvanceBatch();
            continue;
        }
        e->m_bPending = false;
        bool report = true;
        FImageFileListEntry* reported = e;
        switch (m_eBatch) {
        case kBatchRotateCW:
        case kBatchRotateCCW:
            if (m_pfnBeforeEach != nullptr && !m_pfnBeforeEach(m_pBeforeEachContext, e))
                report = false;
            else if (generation == m_uBatchGeneration && priSubmitBatchChange(e))
                continue;
            break;
        case kBatchMark:
        case kBatchUnmark:
            if (priSubmitBatchChange(e))
                continue;
            break;
        case kBatchLock:
        case kBatchUnlock: {
            priStartFileWrite(e, m_eBatch == kBatchLock, false);
            continue;
        }
        case kBatchDelete:
            // Asked before the file is touched: a refusal must be able to keep it.
            if (m_pfnBeforeEach != nullptr && !m_pfnBeforeEach(m_pBeforeEachContext, e)) {
                report = false;
            } else if (generation == m_uBatchGeneration && !e->m_bLocked) {
                priStartFileWrite(e, false, true);
                continue;
            }
            break;
        default:
            break;
        }
        priBatchFileDone(reported, report, generation);
    }
    m_bInIdle = false;
}

void FImageFileList::priAdvanceBatch()
{
    FImageFileListEntry* next = m_pBatchEntry;
    while (next != nullptr && !next->m_bPending)
        next = next->m_pNext;
    m_pBatchEntry = next;
    if (next == nullptr)
        priResetBatch();
}

void FImageFileList::priBatchFileDone(FImageFileListEntry* reported, bool report, unsigned generation)
{
    if (generation == m_uBatchGeneration && m_eBatch != kBatchNone) {
        if (report && m_pfnAfterEach != nullptr && !m_pfnAfterEach(m_pAfterEachContext, reported))
            priResetBatch();
        else if (generation == m_uBatchGeneration)
            priAdvanceBatch();
    }
    // An answer comes with a delivery of the lanes: the batch goes on from there, not from
    // the next Idle (within Idle this does nothing).
    priBatchStep();
}

FIPEngineService* FImageFileList::priBatchService()
{
    return m_pBatchService ? m_pBatchService : m_engine.Get();
}

// A failure before anything is asked (no engine, a turn before any thumbnail) answers false.
// The write's own job lifts a locked file's lock for it and puts it back; the entry keeps
// showing it.
bool FImageFileList::priSubmitBatchChange(FImageFileListEntry* e)
{
    const bool turn = m_eBatch == kBatchRotateCW || m_eBatch == kBatchRotateCCW;
    const bool mark = m_eBatch == kBatchMark;
    e->m_bChangeUnwritten = false;
    // An answer still out belongs to the service that was asked, kept after the batch ends.
    if (m_pBatchEngine != nullptr)
        m_pBatchService = m_pBatchEngine;
    FIPEngineService* service = priBatchService();
    if (service == nullptr || m_pBatchEngine == nullptr || e->m_usURL.IsEmpty() ||
        (turn && (e->m_nThumbReqWidth < 1 || e->m_nThumbReqHeight < 1)))
        return false;
    m_batchChange = BatchChange{};
    m_batchChange.entry = e;
    m_batchChange.url = e->m_usURL;
    m_batchChange.generation = m_uBatchGeneration;
    const unsigned generation = m_uBatchGeneration;
    FIPJob job = turn ? FIPJob::Modify(m_batchChange.url, "ROTATION",
                                       FWideString(m_eBatch == kBatchRotateCW ? "+90" : "-90"))
                      : FIPJob::Modify(m_batchChange.url, "MARKBITS", FWideString(mark ? "1" : "0"));
    m_uBatchTicket =
        FFileJobs::WriteHeader(FWorkLanes::Key{this, kBatchLane}, service, m_batchChange.url, std::move(job),
                               [this, generation, turn, mark](FFileJobs::HeaderWrite& w) {
                                   priBatchChangeWritten(generation, turn, mark, w);
                               });
    return true;
}

void FImageFileList::priBatchChangeWritten(unsigned generation, bool turn, bool mark,
                                           FFileJobs::HeaderWrite& w)
{
    m_uBatchTicket = 0;
    const bool written = w.end == FWorkEnd::kDone && w.write.Completed();
    if (!written)
        DebugTrace("FImageFileList: the change to '%s' was not written: error %d\n",
                   m_batchChange.url.GetNarrow(), w.write.error);
    FImageFileListEntry* e = m_batchChange.entry;
    const bool current = generation == m_uBatchGeneration;
    if (e == nullptr || !current) {
        if (e != nullptr && written && !turn)
            e->m_bMarked = mark;
        m_batchChange = BatchChange{};
        priBatchFileDone(nullptr, false, generation);
        return;
    }
    e->m_bChangeUnwritten = !written;
    if (!written || !turn) {
        if (written)
            e->m_bMarked = mark;
        else
            m_unwrittenChanges.push_back(m_batchChange.url);
        m_batchChange = BatchChange{};
        priBatchFileDone(e, true, generation);
        return;
    }
    // A turn is read back from the file, its thumbnail with it.
    std::swap(e->m_nCols, e->m_nRows);
    FFileJobs::ReadAsk ask;
    ask.thumbWidth = e->m_nThumbReqWidth;
    ask.thumbHeight = e->m_nThumbReqHeight;
    m_uBatchTicket = FFileJobs::Read(
        FWorkLanes::Key{this, kBatchLane}, priBatchService(), m_batchChange.url, ask,
        [this, generation](FFileJobs::FileRead& read) { priBatchTurnRead(generation, read); });
}

void FImageFileList::priBatchTurnRead(unsigned generation, FFileJobs::FileRead& read)
{
    m_uBatchTicket = 0;
    FImageFileListEntry* e = m_batchChange.entry;
    m_batchChange = BatchChange{};
    if (e == nullptr || generation != m_uBatchGeneration) {
        priBatchFileDone(e, e != nullptr, generation);
        return;
    }
    // Reading the file again does not make it a transferred one, or not one.
    const bool transferred = e->m_bTransferred;
    read.ApplyTo(*e);
    e->m_bTransferred = transferred;
    if (read.TakeThumbnailInto(*e) && !IsShown(e))
        priDropUnshown(e);
    priBatchFileDone(e, true, generation);
}

void FImageFileList::priEndBatchChange()
{
    priResetBatch();
    // A change still out ends on its own: its job puts back any lock it lifted.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    for (FIPEngineService* used : {m_engine.Peek(), m_pBatchService})
        if (used != nullptr)
            used->Forget(this);
    m_uBatchTicket = 0;
}

void FImageFileList::priStartFileWrite(FImageFileListEntry* e, bool lock, bool trash)
{
    m_batchChange = BatchChange{};
    m_batchChange.entry = e;
    m_batchChange.url = e->m_usURL;
    m_batchChange.generation = m_uBatchGeneration;
    m_uBatchTicket = FFileJobs::Call(
        FWorkLanes::Key{this, kBatchLane}, e->m_usURL,
        [url = e->m_usURL, transferred = e->m_bTransferred, lock, trash] {
            if (!trash)
                return FImageFileListEntry::SetLockOf(url, transferred, lock);
            FImageFileListEntry file;
            file.SetURL(url);
            return file.DeleteImage();
        },
        [this, lock, trash](const FWorkOutcome&, bool applied) { priFileWritten(lock, trash, applied); });
}

void FImageFileList::priFileWritten(bool lock, bool trash, bool applied)
{
    m_uBatchTicket = 0;
    FImageFileListEntry* e = m_batchChange.entry;
    const unsigned generation = m_batchChange.generation;
    m_batchChange = BatchChange{};
    if (trash && e != nullptr && applied) {
        Remove(e);
        priBatchFileDone(nullptr, true, generation);
        return;
    }
    if (e != nullptr && applied && !trash)
        e->m_bLocked = lock;
    priBatchFileDone(e, e != nullptr, generation);
}

bool FImageFileList::priStartBatch(BatchKind kind, FIPEngineService* engine, void* approvalContext,
                                   FEntryApproval approval, bool setApproval, void* stepContext,
                                   FEntryStep step)
{
    FImageFileListEntry* first = nullptr;
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext) {
        if (e->m_bPending) {
            first = e;
            break;
        }
    }
    if (first == nullptr)
        return false;
    const void* keptApprovalContext = m_pBeforeEachContext;
    const FEntryApproval keptApproval = m_pfnBeforeEach;
    priResetBatch();
    if (setApproval) {
        m_pBeforeEachContext = approvalContext;
        m_pfnBeforeEach = approval;
    } else {
        m_pBeforeEachContext = const_cast<void*>(keptApprovalContext);
        m_pfnBeforeEach = keptApproval;
    }
    m_pAfterEachContext = stepContext;
    m_pfnAfterEach = step;
    m_pBatchEngine = engine;
    m_pBatchEntry = first;
    m_eBatch = kind;
    return true;
}

bool FImageFileList::RotateSelected(FIPEngineService* engine, bool clockwise, void* approvalContext,
                                    FEntryApproval approval, void* stepContext, FEntryStep step)
{
    if (engine == nullptr || FirstSelected() == nullptr)
        return false;
    ClearPendingFlags();
    // Pictures from other cameras turn too: their turns are kept beside them.
    for (FImageFileListEntry* e = FirstSelected(); e != nullptr; e = e->m_pNext)
        e->m_bPending = e->m_bSelected;
    return priStartBatch(clockwise ? kBatchRotateCW : kBatchRotateCCW, engine, approvalContext, approval,
                         true, stepContext, step);
}

bool FImageFileList::MarkSelected(FIPEngineService* engine, bool mark, void* stepContext, FEntryStep step)
{
    if (engine == nullptr || FirstSelected() == nullptr)
        return false;
    ClearPendingFlags();
    for (FImageFileListEntry* e = FirstSelected(); e != nullptr; e = e->m_pNext)
        e->m_bPending = e->m_bSelected && e->m_bRaw && e->m_bMarked != mark;
    return priStartBatch(mark ? kBatchMark : kBatchUnmark, engine, nullptr, nullptr, false, stepContext,
                         step);
}

bool FImageFileList::LockSelected(bool lock, void* stepContext, FEntryStep step)
{
    if (FirstSelected() == nullptr)
        return false;
    ClearPendingFlags();
    for (FImageFileListEntry* e = FirstSelected(); e != nullptr; e = e->m_pNext)
        e->m_bPending = e->m_bSelected && e->m_bLocked != lock;
    return priStartBatch(lock ? kBatchLock : kBatchUnlock, nullptr, nullptr, nullptr, false, stepContext,
                         step);
}

bool FImageFileList::DeleteSelected(void* approvalContext, FEntryApproval approval, void* stepContext,
                                    FEntryStep step)
{
    if (FirstSelected() == nullptr)
        return false;
    ClearPendingFlags();
    for (FImageFileListEntry* e = FirstSelected(); e != nullptr; e = e->m_pNext)
        e->m_bPending = e->m_bSelected && !e->m_bLocked;
    return priStartBatch(kBatchDelete, nullptr, approvalContext, approval, true, stepContext, step);
}

bool FImageFileList::DeleteUnlockedRaw(void* approvalContext, FEntryApproval approval, void* stepContext,
                                       FEntryStep step)
{
    if (m_pHead == nullptr)
        return false;
    ClearPendingFlags();
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        e->m_bPending = e->m_bRaw && !e->m_bLocked;
    return priStartBatch(kBatchDelete, nullptr, approvalContext, approval, true, stepContext, step);
}
