/*
 * Serves one request at a time for facts about an image file, for its decoded data or for a header
 * change, by handing it to the loader chosen by the file's extension. A private load request
 * stands between the caller's record and the loader, and priOwnIdle carries the outcome back until
 * the load ends and priFinish frees the retriever. Data requests first look for a cache block
 * under a label made of URL, identity and part, and the load status inside that block lets several
 * retrievers share one load. Progress depends on repeated calls of Idle by the owner.
 */
#include "FDataRetriever.h"

#include "FDataObject.h"
#include "FIPMemoryBudget.h"
#include "FLoaderMailbox.h"

#include "FCache.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FWinThread.h"

#include <cstdio>
#include <memory>

namespace
{

constexpr const char* kUnsupported = "File type not supported.";
// The destructor waits for a running load at most nine times 0.109 s.
constexpr int kDestroyWaitMs = 9 * 109;

// Loader request type of each information sub-kind.
constexpr int kInfoLoaderType[] = {kLoaderImageCount,  kLoaderImage,      kLoaderCamfile,
                                   kLoaderCAMbCamfile, kLoaderProperties, kLoaderUniqueID};

// Outcome only: the caller's cancel byte is the caller's own.
void CopyOutcome(FAsyncStatus& to, const FAsyncStatus& from)
{
    // The source may still be changing on another thread, so its state is read once and decides
    // the rest. Error code and text are written before the end state, so that a reader who sees
    // the end state finds them in place.
    to.SetProgress(from.GetProgress());
    const int state = from.GetState();
    if (state == kInProgress) {
        to.SetState(kInProgress);
        return;
    }
    to.m_iErrorCode.store(from.GetErrorCode());
    to.m_usErrorText = from.m_usErrorText;
    to.SetState(state);
}

// The file's URL and identity, then what part of it the block holds.
FWideString priLabel(const FWideString& url, const FWideString& id, const FWideString& part)
{
    // URL "a.bri", identity "X" and part "-FileImage-0" give "a.bri-X-FileImage-0".
    FWideString label(url);
    label += "-";
    label += id;
    label += part;
    return label;
}

// Compares from the end of the name and folds only A to Z, so other letters must match exactly.
// "P.TIF" ends with ".tif"; an empty extension matches nothing.
bool EndsWithNoCase(const FWideString& url, const FWideString& extension)
{
    const int n = extension.GetLength();
    if (n == 0 || url.GetLength() < n)
        return false;
    const char16_t* tail = url.GetBuffer() + url.GetLength() - n;
    for (int i = 0; i < n; ++i) {
        char16_t a = tail[i];
        char16_t b = extension.GetBuffer()[i];
        a = (a >= u'A' && a <= u'Z') ? char16_t(a + 32) : a;
        b = (b >= u'A' && b <= u'Z') ? char16_t(b + 32) : b;
        if (a != b)
            return false;
    }
    return true;
}

// A non-null m_pCurrent means busy. While a request is open, m_pLoaderReq and m_pLoader are set
// with it; m_pHandle is set for data requests only, and m_bWaitingForBlock only together with
// m_pHandle.
class FDataRetriever final : public FIDataRetriever
{
public:
    explicit FDataRetriever(std::vector<FLoaderTableEntry> table) : m_pCache(GetGlobalCache())
    {
        for (FLoaderTableEntry& entry : table)
            m_table.push_back({nullptr, std::move(entry)});
    }
    ~FDataRetriever() override;

    void Idle() override;
    void Request(FDataRetrieverRequest* req) override;
    bool IsWaitingOnLoad() const override;

private:
    // The loader stays null until a file name first matches the row, then serves every later match
    // until the destructor calls Destroy.
    struct FTableRow {
        FILoader* m_pLoader;
        FLoaderTableEntry m_entry;
    };

    FILoader* priFindLoader(const FDataRetrieverRequest& req);
    void HandleInfoRequest(FDataRetrieverRequest* req);
    void HandleDataRequest(FDataRetrieverRequest* req);
    void priHandleModifyRequest(FDataRetrieverRequest* req);
    FDataObject* priGetCacheDataImage(FDataRetrieverRequest* req, FILoader* loader);
    FDataObject* priGetCacheDataCamfile(FDataRetrieverRequest* req, FILoader* loader);
    bool priGetUniqueID(FDataRetrieverRequest* req, FILoader* loader, FWideString& id);
    bool priRunToEnd(FDataRetrieverRequest* req, FILoader* loader, FLoaderRequest& local);
    void priBegin(FDataRetrieverRequest* req, FILoader* loader, int type);
    void priOwnIdle();
    void priCopyResults();
    void priFinish();
    void priDeleteLoaderRequest();
    void priAbandonLoaderRequest();

    std::vector<FTableRow> m_table;
    FCache* m_pCache;
    // The caller's record, not owned. It must outlive the request, because each Idle writes to it.
    FDataRetrieverRequest* m_pCurrent = nullptr;
    // Owned here, apart from the caller's record, so that a loader thread that will not stop can
    // be left with it after the caller's record is gone.
    std::unique_ptr<FLoaderRequest> m_pLoaderReq;
    // The loader that was given m_pLoaderReq, borrowed from its table row. It is needed until the
    // load request is deleted or abandoned.
    FILoader* m_pLoader = nullptr;
    // The handle of the current data request, and whether it waits for a load of the
    // same block that another retriever runs.
    FDataObject* m_pHandle = nullptr;
    bool m_bWaitingForBlock = false;
};

// Ends whatever is open so that no caller is left with a request in progress, then gives up the
// loaders. Loaders go last because deleting or abandoning the load request still calls into them.
FDataRetriever::~FDataRetriever()
{
    // Nothing was posted for a block another retriever loads, and its status is not ours.
    if (m_bWaitingForBlock) {
        // Cancelled before priFinish, which forgets m_pCurrent. With the load request deleted as
        // well, the steps below find nothing to do.
        m_pCurrent->m_Async.Cancel();
        priFinish();
    }
    if (m_pLoaderReq) {
        // The cancel is only asked for; the loop then gives the thread up to 981 sleeps of 1 ms to
        // notice it.
        m_pLoaderReq->m_Async.RequestCancel();
        for (int waited = 0; waited < kDestroyWaitMs && m_pLoaderReq->m_Async.IsInProgress(); ++waited)
            SleepMilliseconds(1);
        if (m_pLoaderReq->m_Async.IsInProgress()) {
            DebugTrace("~FDataRetriever(): load request still busy in destructor.\n");
            priAbandonLoaderRequest();
        } else {
            try {
                // The load has ended, so this passes its outcome to the caller and the block and
                // closes the request in the usual way.
                priOwnIdle();
            } catch (...) {
                // A destructor must not throw.
            }
        }
    }
    // Reached with a request still open after an abandoned load, which leaves the caller's status
    // untouched, or after priOwnIdle threw.
    if (m_pCurrent && m_pCurrent->m_Async.IsInProgress()) {
        DebugTrace("~FDataRetriever: Current request still active in destructor\n");
        m_pCurrent->m_Async.Cancel();
    }
    m_pCurrent = nullptr;
    if (m_pHandle) {
        m_pHandle->Release();
        m_pHandle = nullptr;
    }
    priDeleteLoaderRequest();
    for (FTableRow& row : m_table) {
        if (row.m_pLoader)
            row.m_pLoader->Destroy();
        row.m_pLoader = nullptr;
    }
}

// Refuses a second request without disturbing the first. A request may be over when this returns,
// either refused or already answered, so the caller must look at its status and not count on a
// later Idle.
void FDataRetriever::Request(FDataRetrieverRequest* req)
{
    if (m_pCurrent) {
        req->m_Async.Fail(kErrBusy, "FDataRetriever");
        return;
    }
    try {
        switch (req->m_eKind) {
        case kRetrieveInfo:
            HandleInfoRequest(req);
            return;
        case kRetrieveData:
            HandleDataRequest(req);
            return;
        case kRetrieveModify:
            priHandleModifyRequest(req);
            return;
        default:
            req->m_Async.Fail(kErrInvalid, "FDataRetriever:Request unknown request");
            return;
        }
    } catch (const FException& e) {
        char text[kDebugTraceLimit];
        std::snprintf(text, sizeof(text), "FDataRetriever: Caught unhandled Brisal exception: %s (%s)",
                      e.GetDescription(), e.GetMessage());
        // Closing first makes the retriever ready for the next request. The record itself is the
        // caller's and still valid, so the failure can be written to it afterwards.
        priFinish();
        req->m_Async.Fail(kErrException, text);
    } catch (...) {
        priFinish();
        req->m_Async.Fail(kErrException, "FDataRetriever: Caught unhandled unknown exception");
    }
}

// Loaders run before the retriever's own step, so a load that ends during this call is reported by
// the same call. Every loader made so far gets its turn, not just the one in use.
void FDataRetriever::Idle()
{
    for (FTableRow& row : m_table) {
        if (row.m_pLoader)
            row.m_pLoader->Idle();
    }
    priOwnIdle();
}

// False as soon as a cancel is asked for, so that the owner goes on calling Idle, which is what
// passes the cancel to a load of this retriever's own.
bool FDataRetriever::IsWaitingOnLoad() const
{
    if (!m_pCurrent || !m_pLoaderReq || m_pCurrent->m_Async.IsCancelRequested())
        return false;
    // No loader works on the load request in this case, so its copied status would stay in
    // progress; the block's status is the one that moves.
    if (m_bWaitingForBlock)
        return m_pHandle->GetLoadStatus()->IsInProgress();
    return m_pLoaderReq->m_Async.IsInProgress();
}

// The first matching row wins, and its loader is made here if needed. "A.TIFF" passes over ".tif",
// because its last four characters are "TIFF", and matches ".tiff". Null when no extension fits.
FILoader* FDataRetriever::priFindLoader(const FDataRetrieverRequest& req)
{
    for (FTableRow& row : m_table) {
        for (const FWideString& extension : row.m_entry.m_extensions) {
            if (!EndsWithNoCase(req.m_usFileName, extension))
                continue;
            if (!row.m_pLoader)
                row.m_pLoader = row.m_entry.m_pfnFactory();
            return row.m_pLoader;
        }
    }
    return nullptr;
}

// Marks the retriever busy, so callers finish their checks first: a request refused before this
// point leaves nothing to undo. The fresh load request keeps its defaults for whatever the caller
// of this method does not set.
void FDataRetriever::priBegin(FDataRetrieverRequest* req, FILoader* loader, int type)
{
    StartRequest(req->m_Async);
    m_pCurrent = req;
    m_pLoader = loader;
    m_pLoaderReq = std::make_unique<FLoaderRequest>();
    m_pLoaderReq->m_usFileURL = req->m_usFileName;
    m_pLoaderReq->m_eType = type;
}

void FDataRetriever::HandleInfoRequest(FDataRetrieverRequest* req)
{
    FILoader* loader = priFindLoader(*req);
    if (!loader) {
        req->m_Async.Fail(kErrUnsupported, kUnsupported);
        return;
    }
    const intptr_t subKind = req->m_iSubKind;
    // The sub-kind is used as an index below; the check keeps it within the table's six entries, 0
    // to 5.
    if (subKind < kInfoImageCount || subKind > kInfoUniqueID) {
        req->m_Async.Fail(kErrInvalid, "FDataRetriever:HandleInfoRequest unknown info request");
        return;
    }
    priBegin(req, loader, kInfoLoaderType[subKind]);
    // An index for images, a list for properties and identity.
    m_pLoaderReq->m_iArg = req->m_iArg;
    loader->Request(m_pLoaderReq.get());
    // A loader that answered within Request is reported at once, without waiting for the next
    // Idle.
    priOwnIdle();
}

// Finds or makes the cache block, then lets the block's load status choose: completed ends the
// request with no load, in progress waits for the other retriever, and anything else starts a load
// into the block.
void FDataRetriever::HandleDataRequest(FDataRetrieverRequest* req)
{
    FILoader* loader = priFindLoader(*req);
    if (!loader) {
        req->m_Async.Fail(kErrUnsupported, kUnsupported);
        return;
    }
    const intptr_t subKind = req->m_iSubKind;
    FDataObject* handle = nullptr;
    if (subKind == kDataImage)
        handle = priGetCacheDataImage(req, loader);
    else if (subKind == kDataCamfile || subKind == kDataCAMbCamfile)
        handle = priGetCacheDataCamfile(req, loader);
    else {
        req->m_Async.Fail(kErrInvalid, "FDataRetriever:HandleDataRequest unknown data request");
        return;
    }
    // The helper has already written the failure to the request, and the retriever is not yet
    // busy.
    if (!handle)
        return;
    // Cast to the interface first, because GetDataObject turns the word back into an FIDataObject
    // pointer. The word is set before the data is ready and goes back to 0 if the load fails.
    req->m_aiResult[0] = reinterpret_cast<intptr_t>(static_cast<FIDataObject*>(handle));
    const int type = subKind == kDataImage     ? kLoaderImage
                     : subKind == kDataCamfile ? kLoaderCamfile
                                               : kLoaderCAMbCamfile;
    priBegin(req, loader, type);
    m_pHandle = handle;
    if (subKind == kDataImage) {
        m_pLoaderReq->m_iArg = req->m_iArg;
        m_pLoaderReq->m_iReduction = req->m_iReduction;
        m_pLoaderReq->m_bPreview = req->m_bPreview;
        m_pLoaderReq->m_pTarget = handle->GetImagePixmapPtr();
    } else {
        m_pLoaderReq->SetBuffer(handle->GetCamfileData());
    }
    const FAsyncStatus& block = *handle->GetLoadStatus();
    // For a completed block this makes the load request look completed too, so priOwnIdle below
    // ends it without a loader.
    CopyOutcome(m_pLoaderReq->m_Async, block);
    // Another retriever is filling the block: wait for its load instead of racing it.
    if (block.IsInProgress()) {
        m_bWaitingForBlock = true;
        return;
    }
    // Covers a new block and one whose earlier load failed or was cancelled. The priOwnIdle that
    // follows copies the running state into the block, which is how other retrievers learn that it
    // is being filled.
    if (block.GetState() != kCompleted)
        loader->Request(m_pLoaderReq.get());
    priOwnIdle();
}

void FDataRetriever::priHandleModifyRequest(FDataRetrieverRequest* req)
{
    FILoader* loader = priFindLoader(*req);
    if (!loader) {
        req->m_Async.Fail(kErrUnsupported,
                          "FDataRetriever::priHandleModifyRequest: File type not supported.");
        return;
    }
    priBegin(req, loader, kLoaderModify);
    // The list of changes travels in the caller's sub-kind word but in the loader's argument word.
    m_pLoaderReq->m_iArg = req->m_iSubKind;
    loader->Request(m_pLoaderReq.get());
    priOwnIdle();
}

// Runs a small load to its end inside the call, turning the loader's Idle itself. The caller's
// status is written only when the load does not complete.
bool FDataRetriever::priRunToEnd(FDataRetrieverRequest* req, FILoader* loader, FLoaderRequest& local)
{
    loader->Request(&local);
    // The request usually lives on the caller's stack, so an end state is not enough: the loader
    // must also have let go of it before this returns.
    while (local.m_Async.IsInProgress() || loader->IsHolding(local))
        loader->Idle();
    if (local.m_Async.GetState() == kCompleted)
        return true;
    CopyOutcome(req->m_Async, local.m_Async);
    return false;
}

// Reads the identity that goes into the cache label, so that a changed file under the same URL
// gets a new block. A list without the entry yields "NO-UNIQUEID", and the label is then told
// apart by URL and part alone.
bool FDataRetriever::priGetUniqueID(FDataRetrieverRequest* req, FILoader* loader, FWideString& id)
{
    std::unique_ptr<FPropList> list = std::make_unique<FPropList>(nullptr, "UniqueIDProp");
    FLoaderRequest local;
    local.m_usFileURL = req->m_usFileName;
    local.m_eType = kLoaderUniqueID;
    local.SetList(list.get());
    if (!priRunToEnd(req, loader, local))
        return false;
    id = list->GetString(FWideString("UNIQUEID"), FWideString("NO-UNIQUEID"));
    return true;
}

// Returns a handle with one reference, or null with the failure already in the request. Only a
// cache miss needs the image information, which gives the size of the new block.
FDataObject* FDataRetriever::priGetCacheDataImage(FDataRetrieverRequest* req, FILoader* loader)
{
    FWideString id;
    if (!priGetUniqueID(req, loader, id))
        return nullptr;
    FWideString frame;
    frame.Format("-FileImage-%d", int(req->m_iArg));
    // Index 2 with reduction 1 gives "-FileImage-2-Reduced-1"; reduction 0 adds nothing. The
    // preview flag is not in the label, so preview and other requests for the same frame share a
    // block.
    if (req->m_iReduction > 0) {
        FWideString reduced;
        reduced.Format("-Reduced-%d", req->m_iReduction);
        frame += reduced;
    }
    const FWideString label = priLabel(req->m_usFileName, id, frame);
    FCacheObject* block = m_pCache->Get(label.GetBuffer(), 0);
    if (!block) {
        FLoaderRequest info;
        info.m_usFileURL = req->m_usFileName;
        info.m_eType = kLoaderImage;
        info.m_iArg = req->m_iArg;
        // Must match the later load, since the block and its pixmap are sized from this answer.
        info.m_iReduction = req->m_iReduction;
        if (!priRunToEnd(req, loader, info))
            return nullptr;
        // Refused before the frame is read rather than after minutes of work.
        if (!ImageFitsMemory(info.m_iColumns, int(info.m_iRows))) {
            req->m_Async.Fail(kErrOutOfMemory,
                              "FDataRetriever: the image is too large for this computer's memory.");
            return nullptr;
        }
        if (req->m_iDevelopFrames > 0)
            PrepareDevelopmentPages(info.m_iColumns, int(info.m_iRows), req->m_iDevelopFrames);
        block = NewFrameBlock(*m_pCache, label, info.m_iImageKind, info.m_iPixelType, info.m_iColumns,
                              int(info.m_iRows));
        if (!block) {
            req->m_Async.Fail(kErrOutOfMemory, "FDataRetriever: no cache memory for the image.");
            return nullptr;
        }
    }
    auto* handle = new FDataObject(0, block);
    // The handle took a reference of its own, so this one is dropped, and only after that; the
    // block then lives as long as its handles or the cache keep it.
    block->Release();
    return handle;
}

// Same path as for images, with a label for each of the two sections, so both can be cached for
// one file.
FDataObject* FDataRetriever::priGetCacheDataCamfile(FDataRetrieverRequest* req, FILoader* loader)
{
    FWideString id;
    if (!priGetUniqueID(req, loader, id))
        return nullptr;
    const bool camb = req->m_iSubKind == kDataCAMbCamfile;
    const FWideString label =
        priLabel(req->m_usFileName, id, FWideString(camb ? "-FileCAMbFile" : "-FileCamfile"));
    FCacheObject* block = m_pCache->Get(label.GetBuffer(), 0);
    if (!block) {
        FLoaderRequest info;
        info.m_usFileURL = req->m_usFileName;
        info.m_eType = camb ? kLoaderCAMbCamfile : kLoaderCamfile;
        if (!priRunToEnd(req, loader, info))
            return nullptr;
        // For camera data the loader answers with the kind code in m_iColumns and the size in
        // bytes in m_iArg.
        block = NewCamfileBlock(*m_pCache, label, info.m_iColumns, int(info.m_iArg));
        if (!block) {
            req->m_Async.Fail(kErrOutOfMemory, "FDataRetriever: no cache memory for the camera data.");
            return nullptr;
        }
    }
    auto* handle = new FDataObject(1, block);
    block->Release();
    return handle;
}

// Moves the current request one step: follow a foreign load or pass on a cancel, copy the outcome
// to caller and block, and close the request once the load has ended. Does nothing when no request
// is open.
void FDataRetriever::priOwnIdle()
{
    if (!m_pCurrent)
        return;
    if (!m_pLoaderReq)
        throw FException("FDataRetriever::Idle() current request has no load request.");
    FLoaderRequest& loaderReq = *m_pLoaderReq;
    // The other side may finish between two reads: each decision rests on one read of the
    // state, taken before the outcome is copied, so nothing ends with a copy still in progress.
    if (m_bWaitingForBlock) {
        const FAsyncStatus& block = *m_pHandle->GetLoadStatus();
        if (block.IsInProgress()) {
            m_pCurrent->m_Async.SetProgress(block.GetProgress());
            return;
        }
        // From here the request ends like one of its own. If the other load failed or was
        // cancelled, this request reports the same and starts no load itself.
        CopyOutcome(loaderReq.m_Async, block);
        m_bWaitingForBlock = false;
    }
    if (m_pCurrent->m_Async.IsCancelRequested())
        loaderReq.m_Async.RequestCancel();
    const int state = loaderReq.m_Async.GetState();
    CopyOutcome(m_pCurrent->m_Async, loaderReq.m_Async);
    if (m_pCurrent->m_eKind == kRetrieveData) {
        FAsyncStatus& block = *m_pHandle->GetLoadStatus();
        // Other retrievers with a handle on this block watch this status. It has to be written
        // before the handle is released below.
        CopyOutcome(block, loaderReq.m_Async);
    }
    if (state == kInProgress)
        return;
    priCopyResults();
    if (m_pCurrent->m_eKind == kRetrieveData && state != kCompleted) {
        m_pHandle->Release();
        m_pCurrent->m_aiResult[0] = 0;
    }
    // After success the reference now belongs to the caller. priFinish would release a handle
    // still held here and clear the result.
    m_pHandle = nullptr;
    priFinish();
}

// Only information requests copy numbers back. Properties and identity have no case, because the
// loader was given the caller's own list to fill.
void FDataRetriever::priCopyResults()
{
    if (m_pCurrent->m_eKind != kRetrieveInfo)
        return;
    const FLoaderRequest& loaderReq = *m_pLoaderReq;
    switch (m_pCurrent->m_iSubKind) {
    case kInfoImageCount:
        m_pCurrent->m_iArg = loaderReq.m_iArg;
        return;
    case kInfoImage:
        m_pCurrent->m_aiResult[0] = loaderReq.m_iColumns;
        m_pCurrent->m_aiResult[1] = loaderReq.m_iRows;
        m_pCurrent->m_aiResult[2] = loaderReq.m_iImageKind;
        m_pCurrent->m_aiResult[3] = loaderReq.m_iPixelType;
        return;
    case kInfoCamfile:
    case kInfoCAMbCamfile:
        // Both kinds of camera data answer with their size and kind code.
        m_pCurrent->m_iArg = loaderReq.m_iArg;
        m_pCurrent->m_aiResult[0] = loaderReq.m_iColumns;
        return;
    }
}

// Returns the retriever to idle after success, failure or an exception, and changes nothing when
// already idle. It sets no status, so whoever calls it must see to that. m_pLoader is cleared last
// because deleting the load request still asks it.
void FDataRetriever::priFinish()
{
    if (m_pHandle) {
        m_pHandle->Release();
        if (m_pCurrent)
            m_pCurrent->m_aiResult[0] = 0;
        m_pHandle = nullptr;
    }
    m_bWaitingForBlock = false;
    priDeleteLoaderRequest();
    m_pCurrent = nullptr;
    m_pLoader = nullptr;
}

void FDataRetriever::priDeleteLoaderRequest()
{
    if (!m_pLoaderReq)
        return;
    // The thread may still be letting go of a finished request: it deletes the record then,
    // so that nobody waits for it here.
    if (m_pLoader && m_pLoader->IsHolding(*m_pLoaderReq)) {
        // Ownership leaves the unique_ptr before the callback gets it; otherwise the record would
        // be deleted twice.
        FLoaderRequest* held = m_pLoaderReq.release();
        m_pLoader->Abandon(*held, [held] { delete held; });
        return;
    }
    m_pLoaderReq.reset();
}

// Gives up a load whose thread did not stop in time. The record and the data handle pass to the
// callback, so the memory being written stays alive until the loader is done with it.
void FDataRetriever::priAbandonLoaderRequest()
{
    FLoaderRequest* orphan = m_pLoaderReq.release();
    FDataObject* handle = m_pHandle;
    m_pHandle = nullptr;
    if (m_pCurrent)
        m_pCurrent->m_aiResult[0] = 0;
    if (handle) {
        // No later request may find, or load into, a block a stray thread still writes.
        handle->GetBlock()->SetLabel(u"");
        // Ends the wait of other retrievers that hold this block and watch its status.
        handle->GetLoadStatus()->Cancel();
    }
    // The last use of the handle here: the callback may release it, and the retriever keeps no
    // reference.
    m_pLoader->Abandon(*orphan, [orphan, handle] {
        delete orphan;
        if (handle)
            handle->Release();
    });
}

} // namespace

std::vector<FLoaderTableEntry> GetDefaultLoaderTable()
{
    return {
        {&CreateBRIbLoader, {FWideString(".xxx"), FWideString(".bri"), FWideString(".q7f")}},
        {&CreateTiffLoader, {FWideString(".tif")}},
        {&CreateTiffLoader, {FWideString(".tiff")}},
        {&CreateJPEGLoader, {FWideString(".jpg")}},
        {&CreateJPEGLoader, {FWideString(".jpeg")}},
    };
}

// Decides by factory rather than by a list of extensions, so rows added to the default table for
// these two loaders count at once. A table passed to CreateDataRetriever has no effect here.
bool IsNonRawImageFile(const FWideString& url)
{
    for (const FLoaderTableEntry& entry : GetDefaultLoaderTable()) {
        if (entry.m_pfnFactory != &CreateJPEGLoader && entry.m_pfnFactory != &CreateTiffLoader)
            continue;
        for (const FWideString& extension : entry.m_extensions)
            if (EndsWithNoCase(url, extension))
                return true;
    }
    return false;
}

FIDataRetriever* CreateDataRetriever()
{
    return CreateDataRetriever(GetDefaultLoaderTable());
}

FIDataRetriever* CreateDataRetriever(std::vector<FLoaderTableEntry> table)
{
    return new FDataRetriever(std::move(table));
}

// Accepts a null holder. Deleting can take about a second when a load is still running, and a
// request still open has ended by the time this returns.
void ReleaseDataRetriever(FIDataRetriever*& holder)
{
    delete holder;
    holder = nullptr;
}
