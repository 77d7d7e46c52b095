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

int FUiReviewWindow::GetNextTickMs()
{
    // What the pump has to do now or as soon as the request before it ends.
    bool pending = m_bStoreWanted || m_bClosing || (!m_pImage && m_pNextEntry);
    if (const Image* image = priOpen()) {
        pending = pending || !image->pendingChanges.empty() ||
                  std::any_of(std::begin(image->wanted), std::end(image->wanted), [](bool w) { return w; });
    }
    return pending ? 0 : FUiObject::GetNextTickMs();
}

void FUiReviewWindow::Tick(int elapsedMs)
{
    FUiObject::Tick(elapsedMs);
    priPump();
}

void FUiReviewWindow::priAsk(int purpose, bool cancelRunning)
{
    Image* image = priOpen();
    if (!image)
        return;
    image->wanted[purpose] = true;
    image->cancelRunning[purpose] = image->cancelRunning[purpose] || cancelRunning;
}

// What waits for another answer: the image and the automatic values wait for a white-balance
// write to be in the file, the automatic image for the automatic values, and a white-balance
// write for a mark or a turn, so that one header is never written twice at once.
bool FUiReviewWindow::priMayGo(const Image& image, int purpose) const
{
    const bool writing = image.wanted[kWhiteBalance] || m_uBalanceTicket != 0;
    switch (purpose) {
    case kWhiteBalance:
        return m_uChangeTicket == 0 && m_uFileTicket == 0;
    case kAutoSet:
        return !writing;
    case kProcessed:
        return !writing && !(m_nSettingMode == AutoSettingMode &&
                             (image.wanted[kAutoSet] || image.ticket[kAutoSet] != 0));
    default:
        return true;
    }
}

void FUiReviewWindow::priPump()
{
    // A store asked for while a mark or turn was out goes once it ends, before anything else.
    if (m_bStoreWanted && m_uChangeTicket == 0 && m_uFileTicket == 0 && m_pImage && !m_bLeaving) {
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
        if (!m_pImage && m_pNextEntry) {
            priOpenNext();
            continue;
        }
        break;
    }
    if (!priOpen() || m_bClosing)
        return;
    priSubmitWanted();
    priSubmitChange();
    if (IsIdle())
        priCameraCheck();
}

void FUiReviewWindow::priSubmitWanted()
{
    Image* image = priOpen();
    if (!image || m_bClosing || m_uStoreTicket != 0 || m_bStoreWanted || m_bLeaving)
        return;
    static const int kOrder[] = {kIlluminants, kPreview, kWhiteBalance, kAutoSet,
                                 kProcessed,   kLoupe,   kGrayBalance};
    // A request that cannot go closes the image: nothing more is asked of it.
    for (int purpose : kOrder)
        if (!image->IsClosed() && image->wanted[purpose] && priMayGo(*image, purpose))
            priSubmit(*image, purpose);
}

void FUiReviewWindow::priSubmit(Image& image, int purpose)
{
    image.wanted[purpose] = false;
    const bool cancelRunning = std::exchange(image.cancelRunning[purpose], false);
    FIPEngineService* service = m_engine.Get();
    if (!service) {
        DebugTrace("FUiReviewWindow: no engine for request %d\n", purpose);
        if (!m_bErrorPending)
            priProcError(kErrInvalid);
        return;
    }
    const FWideString url = image.entry.m_usURL;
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
        job.histogram = !image.entry.m_bRaw;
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
        job = DisplayDevelopmentJob(url, image.loupeCols, image.loupeRows, image.loupeCrop,
                                    priCurrentSettings());
        break;
    case kGrayBalance:
        job.kind = kReqGetGrayBalance;
        job.gray.x = image.grayX;
        job.gray.y = image.grayY;
        break;
    case kWhiteBalance:
        job = FIPJob::Modify(url, "WB_DESC", image.writeWhiteBalance);
        break;
    default:
        return;
    }
    // One busy sign for the development as a whole: it starts with the first of its requests.
    if (ShowsBusy(purpose) && !BusyAny(image.ticket))
        priFire("ON_BEGIN_PROCESSING");
    const auto policy = cancelRunning || purpose == kPreview ? FIPEngineService::Supersede::kCancelRunning
                                                             : FIPEngineService::Supersede::kLetRunningEnd;
    if (purpose == kWhiteBalance) {
        // A locked image is a read-only file: the write's own job lifts the lock for it and
        // puts it back. A newer balance takes the place of one not yet gone to the engine. The
        // write is the window's: it is made, and answered, also once the image was left.
        m_uBalanceTicket = FFileJobs::WriteHeader(
            FWorkLanes::Key{this, kBalanceLane}, service, url, std::move(job),
            [this, weak = std::weak_ptr<Image>(m_pImage)](FFileJobs::HeaderWrite& write) {
                priWhiteBalanceWritten(weak, write);
            },
            FLanePolicy::kNewestWins);
        return;
    }
    // Asked for the image: an answer reaches it only while it is not forgotten.
    const FIPEngineService::Key key{&image, static_cast<uintptr_t>(purpose)};
    Image* asker = &image;
    if (purpose == kLoupe) {
        // The screen point goes with the picture made for it.
        const int x = image.loupeX, y = image.loupeY;
        image.ticket[purpose] = service->Submit(
            key, job,
            [this, asker, x, y](FIPJobResult& result) {
                asker->loupeShownX = x;
                asker->loupeShownY = y;
                priArrived(*asker, kLoupe, result);
            },
            {}, policy);
        return;
    }
    image.ticket[purpose] = service->Submit(
        key, job, [this, asker, purpose](FIPJobResult& result) { priArrived(*asker, purpose, result); }, {},
        policy);
}

void FUiReviewWindow::priArrived(Image& image, int purpose, FIPJobResult& result)
{
    const bool newest = result.ticket == image.ticket[purpose];
    // A closed image's requests were forgotten; while the window goes its targets may be gone.
    if (m_bLeaving || image.IsClosed())
        return;
    if (newest) {
        image.ticket[purpose] = 0;
        if (ShowsBusy(purpose) && !BusyAny(image.ticket))
            priFire("ON_END_PROCESSING");
    }
    if (result.end != FIPJobEnd::kDone || result.state == kCancelled)
        return;
    if (purpose == kPreview) {
        if (newest)
            priPreviewArrived(image, result);
        return;
    }
    // A picture the engine finished after a newer one was asked still shows, unless a newer
    // one is on screen already: a drag shows every development that ends.
    const bool picture = purpose == kProcessed || purpose == kLoupe;
    if (!newest && !(picture && result.Completed() && result.ticket > image.shownTicket[purpose]))
        return;
    if (result.state == kCompleted) {
        if (picture)
            image.shownTicket[purpose] = result.ticket;
        if (!priComplete(image, purpose, result))
            priProcError(kErrMissingImage);
    } else if (result.state == kError) {
        priProcError(result.error);
    }
}

// Other files have no picture but their preview; a raw's own picture follows anyway.
void FUiReviewWindow::priPreviewArrived(Image& image, const FIPJobResult& result)
{
    const bool raw = image.entry.m_bRaw;
    if (result.state == kCompleted) {
        if (result.image) {
            if (!image.processedShown)
                priFire("ON_DISPLAY_IMAGE", result.image.Get());
            if (!raw)
                priShowHistogram(result.image.Get());
        } else if (!raw) {
            priProcError(kErrReaderFailed);
        }
        return;
    }
    if (result.state != kError)
        return;
    if (result.error == kErrNoPreview || result.error == kErrMissingImage) {
        if (!raw)
            priProcError(kErrReaderFailed);
        return;
    }
    priProcError(result.error);
}

void FUiReviewWindow::priWhiteBalanceWritten(const std::weak_ptr<Image>& image, FFileJobs::HeaderWrite& write)
{
    // A newer balance is out: its answer is the one that counts.
    if (write.end == FWorkEnd::kSuperseded)
        return;
    m_uBalanceTicket = 0;
    const bool done = write.end == FWorkEnd::kDone && write.write.end == FIPJobEnd::kDone;
    if (done && write.write.state != kCompleted)
        DebugTrace("FUiReviewWindow: white balance not written: error %d\n", write.write.error);
    if (!done || !priIsOpen(image))
        return;
    // The others see the file as written once it is read again.
    const FWideString url = m_pImage->entry.m_usURL;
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
    if (m_pImage) {
        m_pImage->Close();
        // A notice still names the image that cannot be shown: its facts stay until it is
        // answered. Otherwise it is forgotten whole.
        if (!m_bErrorPending)
            m_pImage.reset();
    }
    if (!m_pNextEntry) {
        priFire("ON_CLEAR_IMAGE");
        if (!m_pImage) {
            priTellFacts();
            priBlankSettings();
        }
    }
    priFire("ON_END_PROCESSING");
}

void FUiReviewWindow::priOpenNext()
{
    m_pImage = std::make_shared<Image>(*m_pNextEntry, m_Defaults, m_engine);
    m_pNextEntry.reset();
    Image& image = *m_pImage;
    priFire("ON_GET_IMAGE_LIST_POS", &image.entry);
    priFire("ON_NEW_IMAGENAME", &image.entry);
    priFireText("ON_NEW_WINDOW_TITLE_POSTFIX", priTitlePostfix(image.entry));
    priBlankFacts();
    priPositionEvents();
    // Its properties are read by the engine; the opening goes on when they arrive. Nothing
    // is asked of the engine for the image before its size is known.
    FIPEngineService* service = m_engine.Get();
    if (!service) {
        priProcError(kErrFileIO);
        return;
    }
    FFileJobs::ReadAsk ask;
    ask.folder = true;
    ask.policy = FLanePolicy::kNewestWins;
    Image* asker = &image;
    image.openTicket =
        FFileJobs::Read(FWorkLanes::Key{asker, Image::kOpenRead}, service, image.entry.m_usURL, ask,
                        [this, asker](FFileJobs::FileRead& read) { priOpenPropsArrived(*asker, read); });
}

void FUiReviewWindow::priOpenPropsArrived(Image& image, FFileJobs::FileRead& read)
{
    if (read.end == FWorkEnd::kSuperseded)
        return;
    image.openTicket = 0;
    if (m_bLeaving || image.IsClosed())
        return;
    priShowEntry(read);
    if (priHasSizedEntry())
        priQueueOpening();
}

bool FUiReviewWindow::priComplete(Image& image, int purpose, FIPJobResult& result)
{
    switch (purpose) {
    case kIlluminants: {
        image.whiteBalance = image.entry.m_usWhiteBalance;
        image.illuminants.clear();
        if (result.props)
            for (FPropPair* pair = result.props->GetFirstProp(); pair; pair = pair->GetNext())
                image.illuminants.push_back(pair->GetName());
        if (!image.folderReadOnly)
            priFireBool("ON_GOT_WHITE_BALS", !image.illuminants.empty());
        image.illuminantsReceived = true;
        return true;
    }
    case kAutoSet:
        image.autoSettings = result.job.settings;
        image.autoSettings.ColorSpace = kColorSpaceSRGB;
        image.autoReceived = true;
        priEvaluatePermission();
        if (m_nSettingMode == AutoSettingMode)
            priFire("ON_SEND_CUSTOM", &image.autoSettings);
        return true;
    case kProcessed: {
        FIPMImage* picture = result.image.Get();
        if (!picture)
            return false;
        image.processedShown = true;
        priFire("ON_DISPLAY_IMAGE", picture);
        priShowHistogram(picture);
        return true;
    }
    case kLoupe: {
        if (!result.image)
            return false;
        FLoupeImageMessage record{result.image.Get(), image.loupeShownX, image.loupeShownY};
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
    const Image* image = priOpen();
    if (!image || !image->entry.m_bCamera)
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
    if (m_pImage && m_pImage->entry.m_bCamera) {
        bool reachable = true;
        priFire("ON_GET_CAMERA_STATUS", &reachable);
        m_bNoCameraError = !reachable;
    }
    if (m_bNoCameraError) {
        DebugTrace("FUiReviewWindow::priProcError says no-camera error\n");
        priLeave();
        priFire("ON_NO_CAMERA_ERROR");
    } else if (code == kErrNoPreview) {
        DebugTrace("FUiReviewWindow::priProcError ignoring Missing Preview\n");
        return;
    } else if (code == 5 || code == 6 || code == 7 || code == 8 || code == 10) {
        DebugTrace("FUiReviewWindow::priProcError says File Error\n");
        priLeave();
        priFire("ON_FILE_ERROR");
        priMarkUnreadable(kFileErrorReason);
    } else {
        DebugTrace("FUiReviewWindow::priProcError says Processing Error\n");
        priLeave();
        priFire("ON_IMAGE_ERROR");
        priMarkUnreadable(kImageErrorReason);
    }
    priBlankSettings();
    priFire("ON_SET_ERROR_REPLY", static_cast<FIUiRelay*>(this));
    m_bErrorPending = true;
}

void FUiReviewWindow::priMarkUnreadable(const char* reason)
{
    if (!m_pImage)
        return;
    // The image in review says why, as the browser's entry does.
    m_pImage->entry.m_usUnreadable = FWideString(reason);
    FUnreadableImage image{m_pImage->entry.m_usURL, m_pImage->entry.m_usUnreadable};
    priFire("ON_IMAGE_UNREADABLE", &image);
    priTellFacts();
}

// ---------------------------------------------------------------- queueing

bool FUiReviewWindow::priHasSizedEntry() const
{
    // No request before the view's size is known: a 0 x 0 image helps nobody.
    const Image* image = priOpen();
    return image && image->IsSized() && m_nViewW > 0 && m_nViewH > 0;
}

void FUiReviewWindow::priFit()
{
    const int64_t w = m_pImage->width, h = m_pImage->height, vw = m_nViewW, vh = m_nViewH;
    if (vw * h < w * vh) {
        m_nFitW = static_cast<int>(vw);
        m_nFitH = static_cast<int>(h * vw / w);
    } else {
        m_nFitH = static_cast<int>(vh);
        m_nFitW = static_cast<int>(w * vh / h);
    }
    m_nFitW = std::max(1, m_nFitW);
    m_nFitH = std::max(1, m_nFitH);
    // The figure depends on the photograph's width as much as on the fit: another image, or
    // the same one read anew, can keep the fit and change the scale.
    priRefreshLoupeText();
}

void FUiReviewWindow::priQueuePreview()
{
    if (!priHasSizedEntry() || (m_pImage->entry.m_bRaw && m_pImage->processedShown))
        return;
    priFit();
    priAsk(kPreview);
}

void FUiReviewWindow::priQueueIlluminants(bool cancelRunning)
{
    if (!priHasSizedEntry() || !m_pImage->entry.m_bRaw)
        return;
    priAsk(kIlluminants, cancelRunning);
}

void FUiReviewWindow::priQueueAutoSet(bool cancelRunning)
{
    if (!priHasSizedEntry() || !m_pImage->entry.m_bRaw)
        return;
    priAsk(kAutoSet, cancelRunning);
}

void FUiReviewWindow::priQueueProcessed(bool cancelRunning)
{
    if (!priHasSizedEntry() || !m_pImage->entry.m_bRaw)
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
    const Image* image = priOpen();
    if (!image)
        return;
    if (!image->illuminantsReceived)
        priQueueIlluminants(true);
    if (!image->autoReceived)
        priQueueAutoSet(true);
    if (!image->processedShown)
        priQueuePreview();
    priQueueProcessed(true);
}

void FUiReviewWindow::priQueueWhiteBalance()
{
    if (!priHasSizedEntry() || !m_pImage->entry.m_bRaw)
        return;
    priAsk(kWhiteBalance);
    priRequeueAfterChange();
}
