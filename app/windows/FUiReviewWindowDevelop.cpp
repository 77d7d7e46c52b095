// The review window's development: what it asks the engine for, when, and what it shows of the
// answers.

#include "FUiReviewWindow.h"

#include <algorithm>
#include <utility>

#include "FDebugTrace.h"
#include "FFileJobs.h"
#include "FIPEngineService.h"
#include "FIPJob.h"
#include "FIPMImage.h"
#include "FIUiApp.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FUiImageView.h"
#include "FUiIpObject.h"

namespace
{

// The reasons the browser keeps for an image that cannot be shown (display-string names).
constexpr const char* kFileErrorReason = "InfoUnreadableFile";
constexpr const char* kImageErrorReason = "InfoUndevelopable";

// Purposes that show the busy marks while they run.
bool ShowsBusy(int purpose)
{
    return purpose == FUiReviewWindow::kIlluminants || purpose == FUiReviewWindow::kAutoSet ||
           purpose == FUiReviewWindow::kProcessed;
}

template <size_t N>
bool BusyAny(const uint64_t (&tickets)[N])
{
    for (size_t purpose = 0; purpose < N; ++purpose)
        if (ShowsBusy(static_cast<int>(purpose)) && tickets[purpose] != 0)
            return true;
    return false;
}

} // namespace

void FUiReviewWindow::Tick(int elapsedMs)
{
    FUiObject::Tick(elapsedMs);
    priPump();
}

void FUiReviewWindow::priAsk(int purpose, bool cancelRunning)
{
    m_aWanted[purpose] = true;
    m_aCancelRunning[purpose] = m_aCancelRunning[purpose] || cancelRunning;
}

// What waits for another answer: the image and the automatic values wait for a white-balance
// write to be in the file, the automatic image for the automatic values, and a white-balance
// write for a mark or a turn, so that one header is never written twice at once.
bool FUiReviewWindow::priMayGo(int purpose) const
{
    const bool writing = m_aWanted[kWhiteBalance] || m_aTicket[kWhiteBalance] != 0;
    switch (purpose) {
    case kWhiteBalance:
        return m_uChangeTicket == 0 && m_uFileTicket == 0;
    case kAutoSet:
        return !writing;
    case kProcessed:
        return !writing &&
               !(m_nSettingMode == AutoSettingMode && (m_aWanted[kAutoSet] || m_aTicket[kAutoSet] != 0));
    default:
        return true;
    }
}

void FUiReviewWindow::priPump()
{
    // A store asked for while a mark or turn was out goes once it ends, before anything else.
    if (m_bStoreWanted && m_uChangeTicket == 0 && m_uFileTicket == 0 && m_pEntry && !m_bLeaving) {
        m_bStoreWanted = false;
        priStoreSettingsInFile();
    }
    // Leaving the image waits for its settings to be in the file.
    if (m_uStoreTicket != 0 || m_bStoreWanted || m_bLeaving)
        return;
    for (int guard = 0; guard < 8; ++guard) {
        if (m_bClosing) {
            priClose();
            continue;
        }
        if (!m_pEntry && m_pNextEntry) {
            priOpenNext();
            continue;
        }
        break;
    }
    if (!m_pEntry || m_bClosing)
        return;
    priSubmitWanted();
    priSubmitChange();
    if (IsIdle())
        priCameraCheck();
}

void FUiReviewWindow::priSubmitWanted()
{
    if (!m_pEntry || m_bClosing || m_uStoreTicket != 0 || m_bStoreWanted || m_bLeaving)
        return;
    static const int kOrder[] = {kIlluminants, kPreview, kWhiteBalance, kAutoSet,
                                 kProcessed,   kLoupe,   kGrayBalance};
    for (int purpose : kOrder)
        if (m_aWanted[purpose] && priMayGo(purpose))
            priSubmit(purpose);
}

void FUiReviewWindow::priSubmit(int purpose)
{
    m_aWanted[purpose] = false;
    const bool cancelRunning = std::exchange(m_aCancelRunning[purpose], false);
    FIPEngineService* service = m_engine.Get();
    if (!service) {
        DebugTrace("FUiReviewWindow: no engine for request %d\n", purpose);
        if (!m_bErrorPending)
            priProcError(kErrInvalid);
        return;
    }
    const FWideString& url = m_pEntry->m_usURL;
    FIPJob job;
    job.file = url;
    switch (purpose) {
    case kPreview:
        job.kind = kReqPreview;
        job.outputFormat = kDisplay;
        job.outCols = m_nFitW;
        job.outRows = m_nFitH;
        job.crop = FRect(0, 0, m_nFitW, m_nFitH);
        job.settings.ColorSpace = kColorSpaceSRGB;
        // A picture is never developed: what it shows is its preview, counted with it.
        job.histogram = !m_pEntry->m_bRaw;
        break;
    case kIlluminants:
        job.kind = kReqIlluminants;
        break;
    case kAutoSet:
        job.kind = kReqAutoSet;
        break;
    case kProcessed:
        job =
            DisplayDevelopmentJob(url, m_nFitW, m_nFitH, FRect(0, 0, m_nFitW, m_nFitH), priCurrentSettings());
        job.histogram = true;
        break;
    case kLoupe:
        job = DisplayDevelopmentJob(url, m_nLoupeCols, m_nLoupeRows, m_rLoupeCrop, priCurrentSettings());
        break;
    case kGrayBalance:
        job.kind = kReqGetGrayBalance;
        job.gray.x = m_nGrayX;
        job.gray.y = m_nGrayY;
        break;
    case kWhiteBalance:
        job = FIPJob::Modify(url, "WB_DESC", m_usWriteWhiteBalance);
        break;
    default:
        return;
    }
    // One busy sign for the development as a whole: it starts with the first of its requests.
    if (ShowsBusy(purpose) && !BusyAny(m_aTicket))
        priFire("ON_BEGIN_PROCESSING");
    const FIPEngineService::Key key{this, static_cast<uintptr_t>(purpose)};
    const auto policy = cancelRunning || purpose == kPreview ? FIPEngineService::Supersede::kCancelRunning
                                                             : FIPEngineService::Supersede::kLetRunningEnd;
    if (purpose == kWhiteBalance) {
        // A locked image is a read-only file: the write's own job lifts the lock for it and
        // puts it back. A newer balance takes the place of one not yet gone to the engine.
        m_aTicket[purpose] = FFileJobs::WriteHeader(
            FWorkLanes::Key{this, static_cast<uintptr_t>(purpose)}, service, url, std::move(job),
            [this, url](FFileJobs::HeaderWrite& write) { priWhiteBalanceWritten(url, write); },
            FLanePolicy::kNewestWins);
        return;
    }
    if (purpose == kLoupe) {
        // The screen point goes with the picture made for it.
        const int x = m_nLoupeX, y = m_nLoupeY;
        const uint64_t generation = m_uGeneration;
        m_aTicket[purpose] = service->Submit(
            key, job,
            [this, x, y, generation](FIPJobResult& result) {
                m_nLoupeShownX = x;
                m_nLoupeShownY = y;
                priArrived(kLoupe, generation, result);
            },
            {}, policy);
        return;
    }
    const uint64_t generation = m_uGeneration;
    m_aTicket[purpose] = service->Submit(
        key, job,
        [this, purpose, generation](FIPJobResult& result) { priArrived(purpose, generation, result); }, {},
        policy);
}

void FUiReviewWindow::priArrived(int purpose, uint64_t generation, FIPJobResult& result)
{
    const bool newest = result.ticket == m_aTicket[purpose];
    // Answers for an image closed since, or while the window goes, are dropped.
    if (generation != m_uGeneration || m_bLeaving || m_bClosing || !m_pEntry)
        return;
    if (newest) {
        m_aTicket[purpose] = 0;
        if (ShowsBusy(purpose) && !BusyAny(m_aTicket))
            priFire("ON_END_PROCESSING");
    }
    if (result.end != FIPJobEnd::kDone || result.state == kCancelled)
        return;
    if (purpose == kPreview) {
        if (newest)
            priPreviewArrived(result);
        return;
    }
    // A picture the engine finished after a newer one was asked still shows, unless a newer
    // one is on screen already: a drag shows every development that ends.
    const bool picture = purpose == kProcessed || purpose == kLoupe;
    if (!newest && !(picture && result.Completed() && result.ticket > m_aShownTicket[purpose]))
        return;
    if (result.state == kCompleted) {
        if (picture)
            m_aShownTicket[purpose] = result.ticket;
        if (!priComplete(purpose, result))
            priProcError(kErrMissingImage);
    } else if (result.state == kError) {
        priProcError(result.error);
    }
}

// Other files have no picture but their preview; a raw's own picture follows anyway.
void FUiReviewWindow::priPreviewArrived(const FIPJobResult& result)
{
    if (result.state == kCompleted) {
        if (result.image) {
            if (!m_bProcessedShown)
                priFire("ON_DISPLAY_IMAGE", result.image.Get());
            if (!m_pEntry->m_bRaw)
                priShowHistogram(result.image.Get());
        } else if (!m_pEntry->m_bRaw) {
            priProcError(kErrReaderFailed);
        }
        return;
    }
    if (result.state != kError)
        return;
    if (result.error == kErrNoPreview || result.error == kErrMissingImage) {
        if (!m_pEntry->m_bRaw)
            priProcError(kErrReaderFailed);
        return;
    }
    priProcError(result.error);
}

void FUiReviewWindow::priWhiteBalanceWritten(const FWideString& url, FFileJobs::HeaderWrite& write)
{
    // A newer balance is out: its answer is the one that counts.
    if (write.end == FWorkEnd::kSuperseded)
        return;
    m_aTicket[kWhiteBalance] = 0;
    const bool done = write.end == FWorkEnd::kDone && write.write.end == FIPJobEnd::kDone;
    if (done && write.write.state != kCompleted)
        DebugTrace("FUiReviewWindow: white balance not written to '%s': error %d\n", url.GetNarrow(),
                   write.write.error);
    priReadWrittenBalance(url, done);
}

void FUiReviewWindow::priReadWrittenBalance(const FWideString& url, bool done)
{
    const bool current = !m_bLeaving && m_pEntry && m_pEntry->m_usURL == url;
    if (!current || m_bClosing || !done)
        return;
    // The others see the file as written once it is read again.
    FFileJobs::Read(FWorkLanes::Key{this, kFreshPropsLane}, m_engine.Get(), url, {},
                    [this, url](FFileJobs::FileRead& read) { priFreshPropsArrived(url, read); });
}

void FUiReviewWindow::priFreshPropsArrived(const FWideString& url, FFileJobs::FileRead& read)
{
    if (m_bLeaving)
        return;
    FImageFileListEntry fresh;
    fresh.SetURL(url);
    if (read.ApplyTo(fresh))
        priFireUpdateImage(&fresh);
}

void FUiReviewWindow::priClose()
{
    m_bClosing = false;
    ++m_uGeneration;
    if (FIPEngineService* service = m_engine.Peek()) {
        for (int purpose = 0; purpose < kPurposeCount; ++purpose) {
            // A write is let end: its lock comes back when it does.
            if (purpose == kWhiteBalance || m_aTicket[purpose] == 0)
                continue;
            service->Cancel(FIPEngineService::Key{this, static_cast<uintptr_t>(purpose)});
        }
    }
    for (int purpose = 0; purpose < kPurposeCount; ++purpose) {
        if (purpose != kWhiteBalance)
            m_aTicket[purpose] = 0;
        m_aWanted[purpose] = false;
        m_aCancelRunning[purpose] = false;
        m_aShownTicket[purpose] = 0;
    }
    m_uUpdateTicket = 0;
    m_uOpenTicket = 0;
    m_pendingChanges.clear();
    m_bAutoReceived = m_bIlluminantsReceived = m_bProcessedShown = false;
    if (!m_bErrorPending)
        m_pEntry.reset();
    if (!m_pNextEntry)
        priFire("ON_CLEAR_IMAGE");
    priFire("ON_END_PROCESSING");
}

void FUiReviewWindow::priOpenNext()
{
    m_illuminantNames.clear();
    m_pEntry = std::move(m_pNextEntry);
    priFire("ON_GET_IMAGE_LIST_POS", m_pEntry.get());
    priFire("ON_NEW_IMAGENAME", m_pEntry.get());
    priFireText("ON_NEW_WINDOW_TITLE_POSTFIX", priTitlePostfix(*m_pEntry));
    priBlankFacts();
    priPositionEvents();
    // Nothing is asked of the engine for the image before its size is known.
    m_nImageW = m_nImageH = 0;
    // Its properties are read by the engine; the opening goes on when they arrive.
    FIPEngineService* service = m_engine.Get();
    if (!service) {
        priProcError(kErrFileIO);
        return;
    }
    const FWideString url = m_pEntry->m_usURL;
    const uint64_t generation = m_uGeneration;
    FFileJobs::ReadAsk ask;
    ask.folder = true;
    ask.policy = FLanePolicy::kNewestWins;
    m_uOpenTicket = FFileJobs::Read(
        FWorkLanes::Key{this, kOpenPropsLane}, service, url, ask,
        [this, url, generation](FFileJobs::FileRead& read) { priOpenPropsArrived(url, generation, read); });
}

void FUiReviewWindow::priOpenPropsArrived(const FWideString& url, uint64_t generation,
                                          FFileJobs::FileRead& read)
{
    if (read.end == FWorkEnd::kSuperseded)
        return;
    m_uOpenTicket = 0;
    if (generation != m_uGeneration || m_bLeaving || m_bClosing || !m_pEntry || m_pEntry->m_usURL != url)
        return;
    priShowEntry(read);
    if (priHasSizedEntry())
        priQueueOpening();
}

bool FUiReviewWindow::priComplete(int purpose, FIPJobResult& result)
{
    switch (purpose) {
    case kIlluminants: {
        m_usWhiteBalance = m_pEntry->m_usWhiteBalance;
        m_illuminantNames.clear();
        if (result.props)
            for (FPropPair* pair = result.props->GetFirstProp(); pair; pair = pair->GetNext())
                m_illuminantNames.push_back(pair->GetName());
        m_bIlluminantsReceived = !m_illuminantNames.empty();
        if (!m_bFolderReadOnly)
            priFireBool("ON_GOT_WHITE_BALS", m_bIlluminantsReceived);
        m_bIlluminantsReceived = true;
        return true;
    }
    case kAutoSet:
        m_Auto = result.job.settings;
        m_Auto.ColorSpace = kColorSpaceSRGB;
        m_bAutoReceived = true;
        priEvaluatePermission();
        if (m_nSettingMode == AutoSettingMode)
            priFire("ON_SEND_CUSTOM", &m_Auto);
        return true;
    case kProcessed: {
        FIPMImage* image = result.image.Get();
        if (!image)
            return false;
        m_bProcessedShown = true;
        priFire("ON_DISPLAY_IMAGE", image);
        priShowHistogram(image);
        return true;
    }
    case kLoupe: {
        if (!result.image)
            return false;
        FLoupeImageMessage record{result.image.Get(), m_nLoupeShownX, m_nLoupeShownY};
        priFire("ON_DISPLAY_LOUPE_IMAGE", &record);
        return true;
    }
    case kGrayBalance: {
        double gains[3] = {result.job.settings.ColorAdjustR, result.job.settings.ColorAdjustG,
                           result.job.settings.ColorAdjustB};
        priFire("ON_GRAY_BAL", gains);
        return true;
    }
    default:
        return true;
    }
}

void FUiReviewWindow::priShowHistogram(FIPMImage* image)
{
    // Made with the picture on the engine side; a service that did not make it leaves it here.
    if (!image->GetHistogramPtr())
        image->GetHistogram();
    priFire("ON_DISPLAY_HISTOGRAM", image->GetHistogramPtr());
}

void FUiReviewWindow::priCameraCheck()
{
    if (!m_pEntry || !m_pEntry->m_bCamera)
        return;
    bool reachable = true;
    priFire("ON_GET_CAMERA_STATUS", &reachable);
    if (!reachable) {
        priProcError(kErrMissingImage);
        m_bErrorPending = false;
    }
}

void FUiReviewWindow::priProcError(int code)
{
    DebugTrace("FUiReviewWindow::priProcError %d\n", code);
    m_bNoCameraError = false;
    if (m_pEntry && m_pEntry->m_bCamera) {
        bool reachable = true;
        priFire("ON_GET_CAMERA_STATUS", &reachable);
        m_bNoCameraError = !reachable;
    }
    if (m_bNoCameraError) {
        DebugTrace("FUiReviewWindow::priProcError says no-camera error\n");
        m_bClosing = true;
        priFire("ON_NO_CAMERA_ERROR");
    } else if (code == kErrNoPreview) {
        DebugTrace("FUiReviewWindow::priProcError ignoring Missing Preview\n");
        return;
    } else if (code == 5 || code == 6 || code == 7 || code == 8 || code == 10) {
        DebugTrace("FUiReviewWindow::priProcError says File Error\n");
        m_bClosing = true;
        priFire("ON_FILE_ERROR");
        priMarkUnreadable(kFileErrorReason);
    } else {
        DebugTrace("FUiReviewWindow::priProcError says Processing Error\n");
        m_bClosing = true;
        priFire("ON_IMAGE_ERROR");
        priMarkUnreadable(kImageErrorReason);
    }
    priFire("ON_SET_ERROR_REPLY", static_cast<FIUiRelay*>(this));
    m_bErrorPending = true;
}

void FUiReviewWindow::priMarkUnreadable(const char* reason)
{
    if (!m_pEntry)
        return;
    FUnreadableImage image{m_pEntry->m_usURL, FWideString(reason)};
    priFire("ON_IMAGE_UNREADABLE", &image);
}

// ---------------------------------------------------------------- queueing

bool FUiReviewWindow::priHasSizedEntry() const
{
    // No request before the view's size is known: a 0 x 0 image helps nobody.
    return m_pEntry && m_nImageW > 0 && m_nImageH > 0 && m_nViewW > 0 && m_nViewH > 0;
}

void FUiReviewWindow::priFit()
{
    const int64_t w = m_nImageW, h = m_nImageH, vw = m_nViewW, vh = m_nViewH;
    if (vw * h < w * vh) {
        m_nFitW = static_cast<int>(vw);
        m_nFitH = static_cast<int>(h * vw / w);
    } else {
        m_nFitH = static_cast<int>(vh);
        m_nFitW = static_cast<int>(w * vh / h);
    }
    m_nFitW = std::max(1, m_nFitW);
    m_nFitH = std::max(1, m_nFitH);
    if (m_nFitW != m_nShownFitW) {
        m_nShownFitW = m_nFitW;
        priLoupeText();
    }
}

void FUiReviewWindow::priQueuePreview()
{
    if (!priHasSizedEntry() || (m_pEntry->m_bRaw && m_bProcessedShown))
        return;
    priFit();
    priAsk(kPreview);
}

void FUiReviewWindow::priQueueIlluminants(bool cancelRunning)
{
    if (!priHasSizedEntry() || !m_pEntry->m_bRaw)
        return;
    priAsk(kIlluminants, cancelRunning);
}

void FUiReviewWindow::priQueueAutoSet(bool cancelRunning)
{
    if (!priHasSizedEntry() || !m_pEntry->m_bRaw)
        return;
    priAsk(kAutoSet, cancelRunning);
}

void FUiReviewWindow::priQueueProcessed(bool cancelRunning)
{
    if (!priHasSizedEntry() || !m_pEntry->m_bRaw)
        return;
    priFit();
    priAsk(kProcessed, cancelRunning);
}

void FUiReviewWindow::priQueueOpening()
{
    priQueuePreview();
    priQueueIlluminants(true);
    priQueueAutoSet(true);
    priQueueProcessed(true);
}

// The file or the view changed: what is developed now is of no use any more.
void FUiReviewWindow::priRequeueAfterChange()
{
    if (!m_bIlluminantsReceived)
        priQueueIlluminants(true);
    if (!m_bAutoReceived)
        priQueueAutoSet(true);
    if (!m_bProcessedShown)
        priQueuePreview();
    priQueueProcessed(true);
}

void FUiReviewWindow::priQueueWhiteBalance()
{
    if (!priHasSizedEntry() || !m_pEntry->m_bRaw)
        return;
    priAsk(kWhiteBalance);
    priRequeueAfterChange();
}
