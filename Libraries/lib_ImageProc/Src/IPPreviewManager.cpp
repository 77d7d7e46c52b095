/*
 * Makes display previews from the preview pictures stored in a file, one request at a time.
 * Request only notes the request; Idle then drives a state machine through properties, cache
 * lookup, choice of picture, load, conversion on a finisher thread, turn, scaling and delivery. A
 * step that fails ends the request's status, upon which priProcessIdle lets the request go and
 * priCleanup gives back what was held. FPreviewReadAhead makes the same choice with the manager's
 * static helpers and loads the frame beforehand, so that the manager can find it in the cache.
 */
#include "IPPreviewManager.h"

#include "FIPSubManagers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "ChromaBlur.h"
#include "ConvertColorPixmap.h"
#include "FCache.h"
#include "FDebugTrace.h"
#include "FDisplayBlit.h"
#include "FIPERequest.h"
#include "FIPEngine2.h"
#include "FIPMImage.h"
#include "FImage.h"
#include "FLoader.h"
#include "FLoaderMailbox.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FRefCountable.h"

namespace
{

// The numbers do not give the order. kRequestImageInfo and kChooseImage alternate for each
// picture, a cache hit goes from kAllocate to kDeliver, and kFinishing leads to kDeliver for an
// unturned picture but back to kRotate for one still to be turned.
enum PreviewState : int {
    kIdleState = 0,
    kRequestProperties = 1,
    kWaitProperties = 2,
    kAllocate = 3,
    kRequestImageInfo = 4,
    kChooseImage = 5,
    kLoadImage = 6,
    kConvertImage = 7,
    kRotate = 8,
    kRotateDone = 9,
    kResize = 10,
    kFinishing = 11,
    kDeliver = 13,
};

// Rows of a display image are aligned to 4 bytes (they are anyway: 4 bytes a pixel).
constexpr int kDisplayRowAlignment = 4;
constexpr int kFilterAmplitude = 1200;
constexpr int kFilterShift = 12;
// A folder's thumbnails come from previews of one size: converting into the last one's
// memory spares a fresh allocation, and faulting in its pages, for every thumbnail.
constexpr int64_t kKeptImageBytes = int64_t(1) << 20;

FPixmap* CachePixmap(FCacheObject* object)
{
    return FIPMCommon::GetStageImageRecord(object)->m_pPixmap;
}

// Left and right exchanged, in place, for 32-bit pixels.
void MirrorRows(FPixmap& image)
{
    const int cols = image.GetCols();
    for (int y = 0; y < image.GetRows(); ++y) {
        // Reverses just the pixels of the row; padding behind them stays where it is.
        auto* row = reinterpret_cast<uint32_t*>(image.GetRowAddress(y));
        std::reverse(row, row + cols);
    }
}

// The decoded frame as a display image.
void FinishFrame(const FPixmap& source, FPixmap& image, bool mirror, bool chroma)
{
    // Runs on the finisher's thread, or on the manager's own when priStartFinish returns false, so
    // it works on its arguments alone.
    ConvertColorPixmap(source, &image, nullptr);
    // Mirrored before it is turned, so the crop (turned back already) falls where it should.
    if (mirror)
        MirrorRows(image);
    if (chroma) {
        ChromaFilterDisplayImage(static_cast<FPixmap_Display&>(image), kFilterAmplitude, kFilterAmplitude,
                                 kFilterAmplitude, kFilterShift);
    }
}

} // namespace

// A single job is used again for each preview. Its pointers are borrowed: m_pFinishData keeps the
// source alive, and the manager's m_pImage and m_pThumb own the targets. A null thumb means the
// picture must still be turned before it can be scaled.
struct IPPreviewManager::FinishJob : FLoaderRequest {
    const FPixmap* source = nullptr;
    FImage* image = nullptr;
    bool mirror = false;
    bool chroma = false;
    // Set when the crop is scaled here too.
    FImage* thumb = nullptr;
    FRect from;
    FRect to;

    // Runs on the finisher's thread; the manager touches none of it meanwhile.
    static void Run(FLoaderRequest& request)
    {
        auto& job = static_cast<FinishJob&>(request);
        // An exception must not leave the thread's function; it becomes a failed status, which
        // priPreviewFinished hands on to the request.
        try {
            FinishFrame(*job.source, *job.image->GetPixmap(), job.mirror, job.chroma);
            if (job.thumb != nullptr)
                CopyDisplayPixmapRect(job.thumb->GetPixmap(), &job.to, job.image->GetPixmap(), &job.from);
            // Comes last, since priPreviewFinished takes over the images once the status is no
            // longer in progress.
            job.m_Async.Complete();
        } catch (const std::bad_alloc&) {
            job.m_Async.Fail(kErrOutOfMemory,
                             "IPPreviewManager: out of memory while converting the preview.");
        } catch (...) {
            job.m_Async.Fail(kErrException, "IPPreviewManager: the preview could not be converted.");
        }
    }
};

IPPreviewManager::IPPreviewManager(FIPManager* parent, FIDataRetriever* retriever, FIIPEngine2* engine)
    : m_pParent(parent), m_pDataRetriever(retriever), m_pEngine(engine)
{
}

// The request is cancelled last, after priCleanup has ended the load, the turn and the conversion,
// so its owner hears of the end when nothing is running for it any more. Parent, retriever and
// engine are not released here.
IPPreviewManager::~IPPreviewManager()
{
    FIPManagerRequest* current = m_pCurReq;
    m_pCurReq = nullptr;
    priCleanup();
    // priCleanup keeps these two images for the next request, so they have to be released
    // separately.
    ReleaseReference(m_pKeptImage);
    ReleaseReference(m_pThumb);
    if (current != nullptr)
        current->m_Async.Cancel();
}

void IPPreviewManager::Request(FIPManagerRequest* request)
{
    if (request == nullptr)
        return;
    FAsyncStatus& status = request->m_Async;
    // The newcomer's own status fails; the running request is not disturbed.
    if (m_pCurReq != nullptr) {
        status.Fail(kErrBusy, "IPPreviewManager is busy.");
        return;
    }
    if (request->m_eKind != kReqPreview) {
        status.Fail(kErrUnsupported, "IPPreviewManager can only handle Preview requests.");
        return;
    }
    if (request->m_eOutputFormat != kDisplay) {
        status.Fail(kErrInvalid, "IPPreviewManager: cannot process a preview for non-display output format.");
        return;
    }
    // The request may have been used before, so an old error code is cleared before the state
    // becomes in progress.
    status.m_iErrorCode.store(kErrNone, std::memory_order_release);
    m_iState = kRequestProperties;
    m_pCurReq = request;
    // Read and decoded from the next Idle on, so that handing a request over never blocks.
    status.SetState(kInProgress);
}

bool IPPreviewManager::IsWaiting()
{
    // A cancel must reach the load, so a cancelled request is never passed over.
    if (m_pCurReq == nullptr || m_pCurReq->m_Async.IsCancelRequested())
        return false;
    // True tells the caller that an Idle now would find nothing to do but wait: here for the
    // finisher's thread, below for the file.
    if (m_iState == kFinishing)
        return m_pFinishJob->m_Async.IsInProgress();
    return m_iState == kConvertImage && m_pDataRetriever != nullptr && m_pDataRetriever->IsWaitingOnLoad();
}

void IPPreviewManager::Idle()
{
    priProcessIdle();
}

void IPPreviewManager::priProcessIdle()
{
    if (m_pCurReq == nullptr)
        return;
    // The cancel is passed to whichever of the two is running. The state waiting for it then
    // carries the outcome to the request through priFailWith.
    if (m_pCurReq->m_Async.IsCancelRequested()) {
        if (m_pIPEngineReq != nullptr && m_pIPEngineReq->m_Async.IsInProgress())
            m_pIPEngineReq->m_Async.RequestCancel();
        if (m_DataReq.m_Async.IsInProgress())
            m_DataReq.m_Async.RequestCancel();
    }
    // The pass's questions about the file rest on one look at it.
    FHeaderIdentityScope identityScope;
    const auto start = std::chrono::steady_clock::now();
    bool changed = true;
    // Goes on as long as states change and the slice, in seconds, is not used up. A state that has
    // to wait leaves m_iState as it was, which ends the pass instead of spinning.
    while (m_pCurReq != nullptr && changed) {
        const int before = m_iState;
        try {
            // Engine and retriever get their turn before the state runs, so work they finish now
            // is picked up in the same pass.
            if (m_pEngine != nullptr)
                m_pEngine->Idle();
            if (m_pDataRetriever != nullptr)
                m_pDataRetriever->Idle();
            priRunState();
        } catch (...) {
            // The failed status set here makes the test below drop the request and clean up, as
            // for any other ending.
            m_iState = kIdleState;
            m_pCurReq->m_Async.Fail(kErrException, "IPPreviewManager::priProcessIdle: caught exception!");
        }
        if (!m_pCurReq->m_Async.IsInProgress()) {
            // The request is let go before priCleanup, which works without it, so it is not
            // touched once its status is final.
            m_pCurReq = nullptr;
            m_iState = kIdleState;
            priCleanup();
            break;
        }
        changed = m_iState != before;
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        if (spent.count() >= kIdleSlice)
            break;
    }
}

void IPPreviewManager::priRunState()
{
    switch (m_iState) {
    case kRequestProperties:
        priPreviewRequestProperties();
        return;
    case kWaitProperties:
        priPreviewWaitProperties();
        return;
    case kAllocate:
        priHandlePreviewAllocate();
        return;
    case kRequestImageInfo:
        priPreviewRequestImageInfo();
        return;
    case kChooseImage:
        priPreviewChooseImage();
        return;
    case kLoadImage:
        priPreviewLoadImage();
        return;
    case kConvertImage:
        priPreviewConvertImage();
        return;
    case kRotate:
        priPreviewRotate();
        return;
    case kRotateDone:
        priPreviewRotateDone();
        return;
    case kResize:
        priPreviewResize();
        return;
    case kFinishing:
        priPreviewFinished();
        return;
    case kDeliver:
        priPreviewDeliver();
        return;
    // Request sets the current request and a working state together, so this pair should not
    // occur. Failing the request lets priProcessIdle drop it and take new ones.
    case kIdleState:
        DebugTrace(
            "IPPreviewManager: Someone left a request open and the state machine in the Idle state.\n");
        m_pCurReq->m_Async.Fail(kErrException);
        return;
    }
    // Reached for a number without a case, such as 12, which the enum leaves free.
    DebugTrace("IPPreviewManager: IPPreviewManager in an invalid state.\n");
    m_pCurReq->m_Async.Fail(kErrException);
}

void IPPreviewManager::priFail(int errorCode, const char* text)
{
    m_pCurReq->m_Async.Fail(errorCode, text);
}

void IPPreviewManager::priFailWith(const FAsyncStatus& status)
{
    // Takes over the whole status of the part that failed. One that still counts as in progress
    // would keep this request open for good, so it is turned into a failure.
    m_pCurReq->m_Async = status;
    if (m_pCurReq->m_Async.IsInProgress())
        m_pCurReq->m_Async.Fail(kErrException);
}

void IPPreviewManager::priRunRetrieverToEnd()
{
    // Blocks the caller until the load has ended. Used for the image count and, after a cancel, in
    // priCleanup.
    while (m_DataReq.m_Async.IsInProgress())
        m_pDataRetriever->Idle();
}

void IPPreviewManager::priPreviewRequestProperties()
{
    // priCleanup may leave a cancelled properties request with the parent. Until that ends, the
    // parent can still write to this record, so it cannot be used again.
    if (m_PropsReq.m_Async.IsInProgress()) {
        priFail(kErrException, "IPPreviewManager::priPreviewRequestProperties: IP Manager is busy!");
        return;
    }
    DeletePropList(m_pImageProps);
    m_pImageProps = new FPropList(nullptr, "ImageProps");
    m_PropsReq.Reset();
    // The record's own list is replaced by the manager's, which it keeps afterwards.
    DeletePropList(m_PropsReq.m_pImageProps);
    m_PropsReq.m_eKind = kReqProperties;
    m_PropsReq.m_usFileName = m_pCurReq->m_usFileName;
    // Record and manager now point at the same list. priCleanup compares the two pointers to
    // decide who keeps it, and priPreviewWaitProperties ends the sharing.
    m_PropsReq.m_pImageProps = m_pImageProps;
    m_iState = kWaitProperties;
    m_pParent->Request(&m_PropsReq);
}

void IPPreviewManager::priPreviewWaitProperties()
{
    if (m_PropsReq.m_Async.IsInProgress())
        return;
    // From here the manager alone owns the list; otherwise the next request would delete it a
    // second time through the record.
    m_PropsReq.m_pImageProps = nullptr;
    if (m_PropsReq.m_Async.GetState() != kCompleted) {
        priFailWith(m_PropsReq.m_Async);
        return;
    }
    m_iState = kAllocate;
}

void IPPreviewManager::priHandlePreviewAllocate()
{
    FIPManagerRequest& req = *m_pCurReq;
    const FWideString uniqueId = m_pImageProps->GetString("UNIQUEID", "NO-UNIQUEID");
    m_iRotation = m_pImageProps->GetInt("ROTATION", 0);
    m_bMirror = m_pImageProps->GetInt("MIRROR", 0) != 0;
    FWideString tail;
    // The label names the box and crop as asked for, before fitting, plus the turn. A 160 by 160
    // box shown whole and turned by 90 gives "-IPManagerPreview-160x160-0x0x160x160,90".
    tail.Format("-IPManagerPreview-%dx%d-%dx%dx%dx%d,%d", req.m_iOutCols, req.m_iOutRows, req.m_rCrop.left,
                req.m_rCrop.top, req.m_rCrop.right, req.m_rCrop.bottom, m_iRotation);
    if (m_bMirror)
        tail += ",mirrored";
    m_usPreviewLabel = req.m_usFileName;
    m_usPreviewLabel += "-";
    m_usPreviewLabel += uniqueId;
    m_usPreviewLabel += tail;

    m_pCacheObj = GetGlobalCache()->Get(m_usPreviewLabel.GetBuffer(), 0);
    // A hit needs no file access beyond the properties; priPreviewDeliver reads the crop and
    // fitted size from the cached record.
    if (m_pCacheObj != nullptr) {
        m_iState = kDeliver;
        return;
    }
    // The record is overwritten just below, which must not happen while the retriever is still
    // working on it.
    if (m_DataReq.m_Async.IsInProgress()) {
        priFail(kErrException, "IPPreviewManager::priHandlePreviewAllocate: data retriever is busy!");
        return;
    }
    m_DataReq = FDataRetrieverRequest();
    m_DataReq.m_usFileName = req.m_usFileName;
    m_DataReq.m_eKind = kRetrieveInfo;
    m_DataReq.m_iSubKind = kInfoImageCount;
    m_pDataRetriever->Request(&m_DataReq);
    priRunRetrieverToEnd();
    if (m_DataReq.m_Async.GetState() != kCompleted) {
        priFailWith(m_DataReq.m_Async);
        return;
    }
    // Holds the count for now. priPreviewRequestImageInfo counts down before it asks, so 3
    // pictures are looked at as 2, 1, 0, and a count of 0 becomes -1 with nothing asked.
    m_iImageIndex = int(m_DataReq.m_iArg);

    // The choice and the fit work in the frame of the image as stored.
    m_rCrop = req.m_rCrop;
    m_iBoxCols = req.m_iOutCols;
    m_iBoxRows = req.m_iOutRows;
    // The negative angle undoes the turn; priPreviewRotateDone turns crop and fitted size forward
    // again once the pixels are turned.
    if (m_iRotation != 0)
        FIPMCommon::TurnRect(m_rCrop, m_iBoxCols, m_iBoxRows, -m_iRotation);
    // A negative index in a candidate means none was found; both start that way for each request.
    m_Large = Candidate();
    m_Small = Candidate();
    m_iState = kRequestImageInfo;
}

void IPPreviewManager::priPreviewRequestImageInfo()
{
    --m_iImageIndex;
    if (m_iImageIndex >= 0) {
        m_DataReq = FDataRetrieverRequest();
        m_DataReq.m_usFileName = m_pCurReq->m_usFileName;
        m_DataReq.m_eKind = kRetrieveInfo;
        m_DataReq.m_iSubKind = kInfoImage;
        m_DataReq.m_iArg = m_iImageIndex;
        m_pDataRetriever->Request(&m_DataReq);
    }
    m_iState = kChooseImage;
}

void IPPreviewManager::priPreviewChooseImage()
{
    // Skipped when the file holds no picture at all, which leaves both candidates empty and ends
    // in the failure below.
    if (m_iImageIndex >= 0) {
        if (m_DataReq.m_Async.IsInProgress())
            return;
        if (m_DataReq.m_Async.GetState() != kCompleted) {
            priFailWith(m_DataReq.m_Async);
            return;
        }
        Candidate image;
        image.m_iIndex = m_iImageIndex;
        image.m_iCols = int(m_DataReq.m_aiResult[0]);
        image.m_iRows = int(m_DataReq.m_aiResult[1]);
        image.m_iKind = int(m_DataReq.m_aiResult[2]);
        image.m_iPixelType = int(m_DataReq.m_aiResult[3]);
        RateImage(image, m_rCrop, m_Large, m_Small);
        // Goes back to ask about the next lower index until picture 0 has been rated; only then is
        // the choice made.
        if (m_iImageIndex > 0) {
            m_iState = kRequestImageInfo;
            return;
        }
    }
    // The smallest picture that is large enough wins; failing that, the largest of those that are
    // too small.
    m_Chosen = m_Large.m_iIndex >= 0 ? m_Large : m_Small;
    if (m_Chosen.m_iIndex < 0) {
        priFail(kErrNoPreview, "No preview images found in image file");
        return;
    }
    m_iState = kLoadImage;
}

void IPPreviewManager::RateImage(const Candidate& image, const FRect& crop, Candidate& large,
                                 Candidate& small)
{
    // Static and without side effects beyond the two candidates, because FPreviewReadAhead::Start
    // must arrive at the same choice. Pictures of another kind, without a pixel type or without a
    // size are passed over.
    if (image.m_iKind != kImageKindPreview || image.m_iPixelType == 0 || image.m_iCols <= 0 ||
        image.m_iRows <= 0)
        return;
    // Columns are held against the crop's height and rows against its width.
    if (image.m_iCols < crop.Height() && image.m_iRows < crop.Width()) {
        // Too small means short on both sides: for a 160 by 160 crop, 120 by 90 lands here, while
        // 160 by 120 counts as large. Of equally wide pictures the first one met stays, which is
        // the one with the higher index.
        if (small.m_iIndex < 0 || image.m_iCols > small.m_iCols)
            small = image;
    } else if (large.m_iIndex < 0 || image.m_iCols < large.m_iCols) {
        large = image;
    }
}

bool IPPreviewManager::FitImage(const Candidate& chosen, int64_t w, int64_t h, int& fittedCols,
                                int& fittedRows)
{
    // An empty box cannot be fitted (and would divide by zero).
    if (w <= 0 || h <= 0)
        return false;
    // The side that fills the box first sets the scale. 1600 by 1200 in a 160 by 160 box gives 160
    // by 120, and 80 by 60 is enlarged to the same. Fractions are cut off, so 10000 by 10 gives 0
    // rows, which priPreviewLoadImage then refuses.
    const double ic = chosen.m_iCols;
    const double ir = chosen.m_iRows;
    if (ir / ic >= double(h) / double(w)) {
        fittedCols = int(ic * double(h) / ir);
        fittedRows = int(h);
    } else {
        fittedCols = int(w);
        fittedRows = int(ir * double(w) / ic);
    }
    return true;
}

int IPPreviewManager::DecodeReduction(const Candidate& chosen, int fittedCols, int fittedRows)
{
    // A preview shown smaller is decoded smaller, as long as the decoded image still
    // covers the fitted size on both sides; one shown at full size is read as before.
    int reduction = 0;
    // Each step halves the picture, rounding up, and is taken only if the half still covers the
    // fitted size. 1600 by 1200 for 160 by 120 passes 800, 400 and 200 and ends at 3, the highest
    // value; for 500 by 375 it stops at 1, because 400 is less than 500.
    while (reduction < 3 &&
           ((int64_t(chosen.m_iCols) + (int64_t(2) << reduction) - 1) >> (reduction + 1)) >= fittedCols &&
           ((int64_t(chosen.m_iRows) + (int64_t(2) << reduction) - 1) >> (reduction + 1)) >= fittedRows)
        ++reduction;
    return reduction;
}

void IPPreviewManager::priPreviewLoadImage()
{
    if (!FitImage(m_Chosen, m_iBoxCols, m_iBoxRows, m_iFittedCols, m_iFittedRows)) {
        priFail(kErrInvalid,
                "IPPreviewManager::priPreviewLoadImage: cropping rectangle is outside of image size.");
        return;
    }
    // A reference, so the trimming below changes the member that the later states work with.
    FRect& crop = m_rCrop;
    // The crop must begin inside the fitted picture but may reach past its end. A whole 160 by 160
    // box around a 160 by 120 picture is accepted, and its bottom is then trimmed to 120.
    const bool accepted = crop.left >= 0 && crop.top >= 0 && crop.left < m_iFittedCols &&
                          crop.top < m_iFittedRows && crop.right >= 2 && crop.bottom >= 2 &&
                          crop.right > crop.left && crop.bottom > crop.top;
    if (!accepted) {
        priFail(kErrInvalid,
                "IPPreviewManager::priPreviewLoadImage: cropping rectangle is outside of image size.");
        return;
    }
    crop.right = std::min(crop.right, m_iFittedCols);
    crop.bottom = std::min(crop.bottom, m_iFittedRows);

    m_DataReq = FDataRetrieverRequest();
    m_DataReq.m_usFileName = m_pCurReq->m_usFileName;
    m_DataReq.m_eKind = kRetrieveData;
    m_DataReq.m_iSubKind = kDataImage;
    m_DataReq.m_iArg = m_Chosen.m_iIndex;
    m_DataReq.m_bPreview = true;
    // FPreviewReadAhead::Start fills its request with the same values. A change to one must be
    // made to the other, or the frame read ahead would not be the one wanted here.
    m_DataReq.m_iReduction = DecodeReduction(m_Chosen, m_iFittedCols, m_iFittedRows);
    m_iState = kConvertImage;
    m_pDataRetriever->Request(&m_DataReq);
}

// On true the finisher has the work and the data object belongs to m_pFinishData. On false nothing
// has been taken over, and the caller still owns the data and converts the frame itself.
bool IPPreviewManager::priStartFinish(FIDataObject* data, const FPixmap& source, bool chroma)
{
    try {
        // The thread is set up with the first conversion and then kept for later requests.
        if (!m_pFinisher) {
            m_pFinishJob = std::make_unique<FinishJob>();
            m_pFinisher = std::make_unique<FLoaderMailbox>("IPPreviewManager", &FinishJob::Run);
        }
        FinishJob& job = *m_pFinishJob;
        job.source = &source;
        job.image = m_pImage;
        job.mirror = m_bMirror;
        job.chroma = chroma;
        job.thumb = nullptr;
        // Without a turn the crop can be scaled in the same job. It goes into the manager's own
        // thumb, not into a cache block, so the block is made only after the conversion has
        // succeeded. The thumb is used again while the crop size stays the same.
        if (m_iRotation == 0) {
            priCropRects(source, job.from, job.to);
            if (m_pThumb == nullptr || m_pThumb->GetPixmap()->GetCols() != job.to.Width() ||
                m_pThumb->GetPixmap()->GetRows() != job.to.Height()) {
                ReleaseReference(m_pThumb);
                m_pThumb =
                    new FImage(job.to.Width(), job.to.Height(), FPixmap::PIXEL_32_BGRA, kDisplayRowAlignment);
            }
            job.thumb = m_pThumb;
        }
        // Set before the job is posted: the source pixels live in this object and must outlast the
        // thread's work.
        m_pFinishData = data;
        m_pFinisher->Post(job);
        if (job.m_Async.IsInProgress() || job.m_Async.GetState() == kCompleted)
            return true;
        // No thread to run it: done here instead.
        m_pFinishData = nullptr;
        return false;
    } catch (...) {
        m_pFinishData = nullptr;
        return false;
    }
}

void IPPreviewManager::priPreviewFinished()
{
    FinishJob& job = *m_pFinishJob;
    if (job.m_Async.IsInProgress())
        return;
    // The status can be final while the mailbox still counts the job as pending. Waiting for that
    // too makes the job and its images free for use again.
    priWaitForFinish();
    if (FIDataObject* data = std::exchange(m_pFinishData, nullptr))
        data->Release();
    if (job.m_Async.GetState() != kCompleted) {
        priFailWith(job.m_Async);
        return;
    }
    // No thumb was made, so the picture is converted but still has to be turned and scaled.
    if (job.thumb == nullptr) {
        m_iState = kRotate;
        return;
    }
    FPixmap* target = priAllocPreviewBlock();
    if (target == nullptr)
        return;
    const FPixmap* thumb = job.thumb->GetPixmap();
    // Copied row by row because the cache block's rows may lie at a different distance from each
    // other than the thumb's.
    const size_t rowBytes = size_t(thumb->GetCols()) * 4;
    for (int y = 0; y < thumb->GetRows(); ++y)
        std::memcpy(target->GetRowAddress(y), thumb->GetRowAddress(y), rowBytes);
    priKeepImage();
    m_iState = kDeliver;
}

void IPPreviewManager::priWaitForFinish()
{
    // priCleanup calls this whatever state was reached, also before a first conversion has made
    // the finisher.
    if (!m_pFinisher)
        return;
    // A conversion of a small frame: it ends in a moment, and its images are ours.
    while (m_pFinisher->IsPending(*m_pFinishJob))
        m_pFinisher->Idle();
}

void IPPreviewManager::priPreviewConvertImage()
{
    if (m_DataReq.m_Async.IsInProgress())
        return;
    // The handle is taken out of the record at once, so that priCleanup does not release it a
    // second time. The guard below releases it on the ways out of this method.
    FIDataObject* data = m_DataReq.GetDataObject();
    m_DataReq.m_aiResult[0] = 0;
    struct DataGuard {
        FIDataObject* object;
        ~DataGuard()
        {
            if (object != nullptr)
                object->Release();
        }
    } guard{data};
    if (m_DataReq.m_Async.GetState() != kCompleted) {
        priFailWith(m_DataReq.m_Async);
        return;
    }
    FPixmap* source = data != nullptr ? data->GetImagePixmapPtr() : nullptr;
    if (source == nullptr) {
        priFail(kErrMissingImage, "IPPreviewManager::priPreviewConvertImage: no image data came back.");
        return;
    }
    ReleaseReference(m_pImage);
    m_pImage = priTakeImage(source->GetCols(), source->GetRows());
    // Decided on the image's own size, so a reduced decode is filtered as the full one is.
    const int64_t pixels = int64_t(m_Chosen.m_iCols) * m_Chosen.m_iRows;
    const bool chroma = m_pImageProps->GetInt("PROCESSABLE", 0) != 0 && pixels < kChromaFilterPixels;
    if (priStartFinish(data, *source, chroma)) {
        // The data now belongs to m_pFinishData, and priPreviewFinished or priCleanup releases it.
        guard.object = nullptr;
        m_iState = kFinishing;
        return;
    }
    // The same work without the thread. The crop is not scaled here, so an unturned picture goes
    // on to kResize and not straight to delivery.
    FinishFrame(*source, *m_pImage->GetPixmap(), m_bMirror, chroma);
    m_iState = m_iRotation != 0 ? kRotate : kResize;
}

void IPPreviewManager::priPreviewRotate()
{
    // Only the turned columns and rows are wanted; the empty rectangle just fills the parameter.
    FRect empty;
    int cols = m_pImage->GetPixmap()->GetCols();
    int rows = m_pImage->GetPixmap()->GetRows();
    FIPMCommon::RotateRect(empty, cols, rows, double(m_iRotation));
    ReleaseReference(m_pRotImage);
    m_pRotImage = new FImage(cols, rows, FPixmap::PIXEL_32_BGRA, kDisplayRowAlignment);
    m_pIPEngineReq = std::make_unique<FIPERequestRotate>();
    // The cast relies on priTakeImage, which makes this image as 32-bit BGRA.
    m_pIPEngineReq->m_pInImage = static_cast<FPixmap_Display*>(m_pImage->GetPixmap());
    m_pIPEngineReq->m_pOutImage = m_pRotImage->GetPixmap();
    m_pIPEngineReq->m_iAngle = m_iRotation;
    m_iState = kRotateDone;
    m_pEngine->Request(m_pIPEngineReq.get());
}

void IPPreviewManager::priPreviewRotateDone()
{
    if (m_pIPEngineReq->m_Async.IsInProgress())
        return;
    const int state = m_pIPEngineReq->m_Async.GetState();
    // A turn that did not complete leaves a partly turned image, which is never cached.
    if (state != kCompleted) {
        // The status is copied out before the engine request that holds it is destroyed.
        priFailWith(m_pIPEngineReq->m_Async);
        m_pIPEngineReq.reset();
        priReleaseImages();
        return;
    }
    m_pIPEngineReq.reset();
    ReleaseReference(m_pImage);
    m_pImage = m_pRotImage;
    m_pRotImage = nullptr;
    // Undoes the backward turn from priHandlePreviewAllocate, so crop and fitted size match the
    // turned pixels and are stored in the frame the caller asked in.
    FIPMCommon::TurnRect(m_rCrop, m_iFittedCols, m_iFittedRows, m_iRotation);
    m_iState = kResize;
}

FPixmap* IPPreviewManager::priAllocPreviewBlock()
{
    const int cropCols = m_rCrop.Width();
    const int cropRows = m_rCrop.Height();
    m_pCacheObj =
        FIPMCommon::AllocCacheImage(m_usPreviewLabel.GetBuffer(), FPixmap::PIXEL_32_BGRA, cropCols, cropRows);
    FPixmap* target = m_pCacheObj != nullptr ? CachePixmap(m_pCacheObj) : nullptr;
    // A block of that label made elsewhere with another size is not ours to fill.
    if (target == nullptr || target->GetPixelType() != FPixmap::PIXEL_32_BGRA ||
        target->GetCols() != cropCols || target->GetRows() != cropRows) {
        if (m_pCacheObj != nullptr) {
            m_pCacheObj->Release();
            m_pCacheObj = nullptr;
        }
        ReleaseReference(m_pImage);
        priFail(kErrOutOfMemory, "IPPreviewManager::priPreviewResize: Cache allocation failed.");
        return nullptr;
    }
    FIPMStageImageRecord* record = FIPMCommon::GetStageImageRecord(m_pCacheObj);
    m_pCacheObj->SetPriority(kPreviewPriority);
    // The record carries the trimmed crop and the fitted size, in this order. priPreviewDeliver
    // reads them back, also for a later request that finds the block in the cache and has computed
    // neither.
    record->m_aiGeometry[0] = m_rCrop.left;
    record->m_aiGeometry[1] = m_rCrop.top;
    record->m_aiGeometry[2] = m_rCrop.right;
    record->m_aiGeometry[3] = m_rCrop.bottom;
    record->m_aiGeometry[4] = m_iFittedCols;
    record->m_aiGeometry[5] = m_iFittedRows;
    return target;
}

void IPPreviewManager::priCropRects(const FPixmap& source, FRect& from, FRect& to) const
{
    // The crop's part of the image, scaled as the whole image is scaled to the fitted size.
    const int64_t ic = source.GetCols();
    const int64_t ir = source.GetRows();
    // The start is rounded down and the end up, so no pixel that is partly covered is lost. With
    // 200 source columns fitted to 160, a crop from 10 to 21 reads 12 to 27. The source sizes are
    // 64-bit, which keeps the products from overflowing.
    from = FRect(int32_t(m_rCrop.left * ic / m_iFittedCols), int32_t(m_rCrop.top * ir / m_iFittedRows),
                 int32_t((m_rCrop.right * ic + m_iFittedCols - 1) / m_iFittedCols),
                 int32_t((m_rCrop.bottom * ir + m_iFittedRows - 1) / m_iFittedRows));
    // Leaves at least one source pixel, also when a small picture is enlarged. The bounds are in
    // order because the crop was checked to begin inside the fitted picture.
    from.right = std::clamp(from.right, from.left + 1, int32_t(ic));
    from.bottom = std::clamp(from.bottom, from.top + 1, int32_t(ir));
    to = FRect(0, 0, m_rCrop.Width(), m_rCrop.Height());
}

void IPPreviewManager::priPreviewResize()
{
    // Reached for turned pictures and for those converted without the finisher; the others were
    // scaled in its job.
    FPixmap* target = priAllocPreviewBlock();
    if (target == nullptr)
        return;
    FPixmap* source = m_pImage->GetPixmap();
    FRect from, to;
    priCropRects(*source, from, to);
    CopyDisplayPixmapRect(target, &to, source, &from);
    priKeepImage();
    m_iState = kDeliver;
}

void IPPreviewManager::priPreviewDeliver()
{
    FIPManagerRequest& req = *m_pCurReq;
    auto* image = new FIPMCommon::Image(m_pCacheObj);
    // The manager's reference is given up only after the new image has been made from the object;
    // from here on the object is reached through the image.
    m_pCacheObj->Release();
    FCacheObject* object = image->GetCacheObject();
    // Cleared so that priCleanup, which takes the label off an undelivered block, leaves this one
    // alone.
    m_pCacheObj = nullptr;
    const FIPMStageImageRecord* record = FIPMCommon::GetStageImageRecord(object);
    // The request now reports what was made and not what was asked: a 160 by 160 box around a 1600
    // by 1200 picture comes back as 160 by 120.
    req.m_rCrop = FRect(record->m_aiGeometry[0], record->m_aiGeometry[1], record->m_aiGeometry[2],
                        record->m_aiGeometry[3]);
    req.m_iOutCols = record->m_aiGeometry[4];
    req.m_iOutRows = record->m_aiGeometry[5];
    // A request used again may still hold an earlier image, which is released before the pointer
    // is replaced.
    req.ReleaseOutputImage();
    req.m_pOutputImage = image;
    auto* props = new FPropList(nullptr, "Props");
    // The image gets its own copy, because priCleanup deletes the manager's list right after
    // delivery.
    props->CopyPropsFrom(*m_pImageProps);
    props->AddProp(FWideString("Filename"), req.m_usFileName);
    image->SetProperties(props);
    // Completed only when image, size and properties are in place, since the owner may read them
    // from this moment on.
    req.m_Async.Complete();
    m_iState = kIdleState;
}

FImage* IPPreviewManager::priTakeImage(int cols, int rows)
{
    // The kept image is handed over only on an exact match of size, and the caller then owns it.
    // It still shows the previous picture, which the conversion overwrites.
    if (m_pKeptImage != nullptr && m_pKeptImage->GetPixmap()->GetCols() == cols &&
        m_pKeptImage->GetPixmap()->GetRows() == rows)
        return std::exchange(m_pKeptImage, nullptr);
    // One of another size is freed before the new one is made, so the two do not take up memory
    // together.
    ReleaseReference(m_pKeptImage);
    return new FImage(cols, rows, FPixmap::PIXEL_32_BGRA, kDisplayRowAlignment);
}

void IPPreviewManager::priKeepImage()
{
    const FPixmap* pixmap = m_pImage->GetPixmap();
    // The limit is 1048576 bytes at 4 bytes a pixel: 640 by 400 takes 1024000 and is kept, 640 by
    // 480 takes 1228800 and is released.
    if (int64_t(pixmap->GetStride()) * pixmap->GetRows() > kKeptImageBytes) {
        ReleaseReference(m_pImage);
        return;
    }
    ReleaseReference(m_pKeptImage);
    m_pKeptImage = std::exchange(m_pImage, nullptr);
}

void IPPreviewManager::priReleaseImages()
{
    ReleaseReference(m_pImage);
    ReleaseReference(m_pRotImage);
}

void IPPreviewManager::priCleanup()
{
    // Records other threads may still write are not touched: they are cancelled and left
    // for their owner to finish with.
    if (m_PropsReq.m_Async.IsInProgress()) {
        m_PropsReq.m_Async.RequestCancel();
        // The parent may still fill the list: it stays with the record.
        if (m_PropsReq.m_pImageProps == m_pImageProps)
            m_pImageProps = nullptr;
    } else {
        if (m_PropsReq.m_pImageProps == m_pImageProps)
            m_PropsReq.m_pImageProps = nullptr;
        m_PropsReq.m_usFileName.Clear();
        m_PropsReq.Reset();
    }
    // Unlike the properties request, this one is waited for: the record is a member that the
    // retriever writes to, and it may be needed again at once.
    if (m_DataReq.m_Async.IsInProgress()) {
        m_DataReq.m_Async.RequestCancel();
        priRunRetrieverToEnd();
    }
    // Only a data request's first result word is a handle; information requests put the
    // image's columns there.
    if (m_DataReq.m_eKind == kRetrieveData && m_DataReq.GetDataObject() != nullptr) {
        FIDataObject* data = m_DataReq.GetDataObject();
        m_DataReq.m_aiResult[0] = 0;
        data->Release();
    }
    // The engine reads and writes the images released further down, so the turn has to end first,
    // cancelled or not.
    if (m_pIPEngineReq != nullptr) {
        m_pIPEngineReq->m_Async.RequestCancel();
        while (m_pIPEngineReq->m_Async.IsInProgress())
            m_pEngine->Idle();
        m_pIPEngineReq.reset();
    }
    // For the same reason the conversion must be over before its source data and target image are
    // released.
    priWaitForFinish();
    if (FIDataObject* data = std::exchange(m_pFinishData, nullptr))
        data->Release();
    DeletePropList(m_pImageProps);
    priReleaseImages();
    // A preview not delivered must never be found: its block loses its label and goes first.
    if (m_pCacheObj != nullptr) {
        m_pCacheObj->SetLabel(u"");
        m_pCacheObj->SetPriority(0);
        m_pCacheObj->Release();
        m_pCacheObj = nullptr;
    }
    m_usPreviewLabel.Clear();
}

FIPManager* CreateIPPreviewManager(FIPManager* parent, FIDataRetriever* retriever, FIIPEngine2* engine)
{
    // Gives null when there is no memory for the manager, so the caller has to test the result.
    return new (std::nothrow) IPPreviewManager(parent, retriever, engine);
}

// One load at a time with its own retriever. The retriever works on the address of the request, so
// the slot must stay where it is while loading is true, from Start until Idle sees the end.
struct FPreviewReadAhead::Slot {
    FIDataRetriever* retriever = nullptr;
    FDataRetrieverRequest request;
    bool loading = false;
};

FPreviewReadAhead::FPreviewReadAhead(int loads)
{
    // The number of slots is the number of files that can load at once; with 0, Start does
    // nothing.
    for (int i = 0; i < loads; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->retriever = CreateDataRetriever();
        m_slots.push_back(std::move(slot));
    }
}

FPreviewReadAhead::~FPreviewReadAhead()
{
    for (std::unique_ptr<Slot>& slot : m_slots) {
        if (slot->loading)
            slot->request.m_Async.RequestCancel();
        // Cancels and ends a load still running, then drops what it holds.
        ReleaseDataRetriever(slot->retriever);
        // Looked at only after the retriever is gone, when nothing can write the result any more.
        if (slot->request.m_eKind == kRetrieveData && slot->request.GetDataObject() != nullptr)
            slot->request.GetDataObject()->Release();
    }
}

bool FPreviewReadAhead::HasRoom() const
{
    return GetRunningLoads() < int(m_slots.size());
}

int FPreviewReadAhead::GetRunningLoads() const
{
    int n = 0;
    for (const std::unique_ptr<Slot>& slot : m_slots)
        n += slot->loading ? 1 : 0;
    return n;
}

bool FPreviewReadAhead::IsLoading(const FIPManagerRequest& request) const
{
    // Compares the file name alone, so a request for another size of the same file also counts as
    // loading.
    for (const std::unique_ptr<Slot>& slot : m_slots)
        if (slot->loading && slot->request.m_Async.IsInProgress() &&
            slot->request.m_usFileName == request.m_usFileName)
            return true;
    return false;
}

bool FPreviewReadAhead::priAsk(Slot& slot, const FWideString& url, int subKind, intptr_t arg)
{
    // Overwrites the slot's request, so the slot must not be loading; Start passes only such
    // slots.
    slot.request = FDataRetrieverRequest();
    slot.request.m_usFileName = url;
    slot.request.m_eKind = kRetrieveInfo;
    slot.request.m_iSubKind = subKind;
    slot.request.m_iArg = arg;
    slot.retriever->Request(&slot.request);
    // The loaders answer information at once.
    while (slot.request.m_Async.IsInProgress())
        slot.retriever->Idle();
    return slot.request.m_Async.GetState() == kCompleted;
}

void FPreviewReadAhead::Start(const FIPManagerRequest& request)
{
    const int w = request.m_iOutCols;
    const int h = request.m_iOutRows;
    // The turn is not known here, as no properties are read. A square box shown whole stays the
    // same under quarter turns, so the choice made now fits whatever turn the manager finds later;
    // other shapes are left to it.
    if (request.m_eKind != kReqPreview || request.m_eOutputFormat != kDisplay || w <= 0 || w != h ||
        request.m_rCrop != FRect(0, 0, w, h))
        return;
    Slot* slot = nullptr;
    for (std::unique_ptr<Slot>& s : m_slots)
        if (!s->loading && slot == nullptr)
            slot = s.get();
    if (slot == nullptr)
        return;
    const FWideString& url = request.m_usFileName;
    FHeaderIdentityScope identityScope;
    // The manager's own choice, from the same answers; a file it cannot read is left to it.
    try {
        if (!priAsk(*slot, url, kInfoImageCount, 0))
            return;
        IPPreviewManager::Candidate large, small;
        // Goes from the last picture to the first, as the manager does, so that pictures of equal
        // width are decided the same way.
        for (int index = int(slot->request.m_iArg) - 1; index >= 0; --index) {
            if (!priAsk(*slot, url, kInfoImage, index))
                return;
            IPPreviewManager::Candidate image;
            image.m_iIndex = index;
            image.m_iCols = int(slot->request.m_aiResult[0]);
            image.m_iRows = int(slot->request.m_aiResult[1]);
            image.m_iKind = int(slot->request.m_aiResult[2]);
            image.m_iPixelType = int(slot->request.m_aiResult[3]);
            IPPreviewManager::RateImage(image, request.m_rCrop, large, small);
        }
        const IPPreviewManager::Candidate chosen = large.m_iIndex >= 0 ? large : small;
        int fittedCols = 0, fittedRows = 0;
        if (chosen.m_iIndex < 0 || !IPPreviewManager::FitImage(chosen, w, h, fittedCols, fittedRows))
            return;
        slot->request = FDataRetrieverRequest();
        slot->request.m_usFileName = url;
        slot->request.m_eKind = kRetrieveData;
        slot->request.m_iSubKind = kDataImage;
        slot->request.m_iArg = chosen.m_iIndex;
        slot->request.m_bPreview = true;
        slot->request.m_iReduction = IPPreviewManager::DecodeReduction(chosen, fittedCols, fittedRows);
        slot->retriever->Request(&slot->request);
        // Set after the request was accepted: if Request throws, the slot stays free for another
        // file.
        slot->loading = true;
        // Gives the new load its first step at once, and the running ones another.
        Idle();
    } catch (...) {
        // Reading ahead is only a saving: the manager meets the same file and reports it.
    }
}

void FPreviewReadAhead::Idle()
{
    for (std::unique_ptr<Slot>& slot : m_slots) {
        if (!slot->loading)
            continue;
        // A slot is freed when its load ends, whatever the outcome; a failure is not reported from
        // here.
        slot->retriever->Idle();
        if (slot->request.m_Async.IsInProgress())
            continue;
        // The frame stays in the cache, with its load's outcome, for the manager to find.
        if (FIDataObject* data = slot->request.GetDataObject())
            data->Release();
        // Cleared so that the destructor does not release the same object again.
        slot->request.m_aiResult[0] = 0;
        slot->loading = false;
    }
}
