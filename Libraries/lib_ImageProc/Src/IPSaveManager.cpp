/*
 * Carries out one save request at a time as a state machine: it asks the parent manager for each
 * piece of the picture and hands the answers to a TIFF or JPEG line writer. Image properties come
 * first, because they fix the real output size; then the thumbnail, the tags and the colour
 * profile, and last the pixel rows. All questions to the parent go through one reused record,
 * m_PropsReq, so a state must see the last answer end before the next question is set up. Rows
 * arrive either as strips fetched one by one or as a single stream written from a callback, which
 * shares the writer under a lock. Every ending, good or bad, is set on the current request's
 * status, and the idle loop then forgets the request and cleans up.
 */
#include "IPSaveManager.h"

#include "FIPSubManagers.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "FDataRetriever.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIPJob.h"
#include "FIPMImage.h"
#include "FJPEGLineWriter.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FTiffLineWriter.h"
#include "IPOutputProfiles.h"
#include "ImagePropKeys.h"
#include "ProcessingSettings.h"
#include "StoredSettingProps.h"

namespace
{

// The states run in this order, except that kRequestStrip and kWriteStrip alternate until the last
// row is written. A streamed save passes through that pair once. State 0 means that no save is
// under way.
constexpr int kOpenWriter = 1;
constexpr int kRequestSaveProperties = 2;
constexpr int kWaitSaveProperties = 3;
constexpr int kCreateThumbnail = 4;
constexpr int kWriteProperties = 5;
constexpr int kRequestStrip = 6;
constexpr int kWriteStrip = 7;
constexpr int kFinish = 8;

} // namespace

void CopyRequestParameters(FIPManagerRequest& to, const FIPManagerRequest& from)
{
    // Callers in this file set what must differ, such as the kind, the format and the crop, after
    // this call, since the copy fills the record with the source's values.
    FillManagerRequest(JobOfRequest(from), to);
}

// The parent is borrowed and is not deleted here. parentStreams tells whether it may be given a
// row callback in place of strip requests.
IPSaveManager::IPSaveManager(FIPManager* parent, bool parentStreams)
    : m_pParent(parent), m_bParentStreams(parentStreams)
{
}

IPSaveManager::~IPSaveManager()
{
    // The request is detached first and told of the cancel last, so that an unfinished file is
    // already discarded when the requester sees the save end.
    FIPManagerRequest* current = m_pCurReq;
    m_pCurReq = nullptr;
    priCleanup();
    if (current != nullptr)
        current->m_Async.Cancel();
}

// A refused request ends at once with an error on its own status, and a save under way is not
// disturbed. An accepted one is borrowed until it ends, and its first steps run inside this call,
// so it may already have failed on return.
void IPSaveManager::Request(FIPManagerRequest* request)
{
    if (request == nullptr)
        return;
    FAsyncStatus& status = request->m_Async;
    if (m_pCurReq != nullptr) {
        status.Fail(kErrBusy, "IPSaveManager is busy.");
        return;
    }
    if (request->m_eKind != kReqProcAndSave) {
        status.Fail(kErrUnsupported, "IPSaveManager can only handle save requests.");
        return;
    }
    if (request->m_eOutputFormat == kDisplay) {
        status.Fail(kErrInvalid, "IPSaveManager: Cannot save with an output format of kDisplay");
        return;
    }
    // Checked before any file is made, so that a refused save leaves nothing behind.
    if (request->m_eOutputFormat != kRGB24 && request->m_eOutputFormat != kRGB48) {
        status.Fail(kErrInvalid, "IPSaveManager: Unsupported output format.");
        return;
    }
    if (request->m_eFileType != kSaveTIFF && request->m_eFileType != kSaveJPEG) {
        status.Fail(kErrInvalid, "IPSaveManager: Unsupported file type.");
        return;
    }
    // A request record that was used before may still carry an old error code, so it is cleared
    // before the state says that work has begun.
    status.m_iErrorCode.store(kErrNone, std::memory_order_release);
    m_pCurReq = request;
    status.SetState(kInProgress);
    m_iState = kOpenWriter;
    Idle();
}

void IPSaveManager::Idle()
{
    priProcessIdle();
}

void IPSaveManager::priProcessIdle()
{
    if (m_pCurReq == nullptr)
        return;
    // A cancel is only passed on to the sub-request here. The save itself ends when that
    // sub-request does, through priFailWithSubRequest, or at the next priCancelledBeforeSend.
    if (m_pCurReq->m_Async.IsCancelRequested() && m_PropsReq.m_Async.IsInProgress())
        m_PropsReq.m_Async.RequestCancel();
    const auto start = std::chrono::steady_clock::now();
    bool changed = true;
    // An unchanged state means that the save is waiting for the parent, so the tick ends.
    // Otherwise states follow each other until kIdleSlice is used up; the time is checked after a
    // state has run, so each tick makes at least one step.
    while (m_pCurReq != nullptr && changed) {
        const int before = m_iState;
        try {
            priRunState();
        } catch (const FException& e) {
            // The writer's own words say why, such as a size the format cannot hold; a folder
            // that could not take the file is told as such.
            m_iState = 0;
            // The writer is still alive at this point, as cleanup comes further down, so it can be
            // asked about the folder when the exception does not tell.
            const int folderError = priFolderError(FolderFaultOf(e));
            m_pCurReq->m_Async.Fail(folderError != kErrNone ? folderError : kErrException, e.GetMessage());
        } catch (...) {
            m_iState = 0;
            // There is no known exception type to question here, which leaves the writer as the
            // only source for a folder fault.
            const int folderError = priFolderError(FFolderFault::kNone);
            m_pCurReq->m_Async.Fail(folderError != kErrNone ? folderError : kErrException,
                                    "IPSaveManager::priProcessIdle: caught exception!");
        }
        // States only set the status to end a save; the pointer, the state and the resources are
        // all let go here.
        if (!m_pCurReq->m_Async.IsInProgress()) {
            m_pCurReq = nullptr;
            m_iState = 0;
            priCleanup();
            break;
        }
        changed = m_iState != before;
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        if (spent.count() >= kIdleSlice)
            break;
    }
}

void IPSaveManager::priRunState()
{
    switch (m_iState) {
    case kOpenWriter:
        priOpenWriter();
        return;
    case kRequestSaveProperties:
        priSaveRequestProperties();
        return;
    case kWaitSaveProperties:
        priSaveWaitProperties();
        return;
    case kCreateThumbnail:
        priSaveCreateThumbnail();
        return;
    case kWriteProperties:
        priSaveWriteProperties();
        return;
    case kRequestStrip:
        // Strips and streams share the two states. The choice rests on the file name and a
        // constructor argument, so both states decide alike, and m_pSink is there when the waiting
        // side needs it.
        if (priStreams())
            priSaveRequestStream();
        else
            priSaveRequestStrip();
        return;
    case kWriteStrip:
        if (priStreams())
            priSaveWaitStream();
        else
            priSaveWriteStrip();
        return;
    case kFinish:
        priSaveFinish();
        return;
    case 0:
        // Failing the request lets the loop drop it. Left open, it would keep the manager busy for
        // good.
        DebugTrace(
            "IPSaveManager: Someone left the a request open and the state machine in the Idle state.\n");
        m_pCurReq->m_Async.Fail(kErrException);
        return;
    }
    DebugTrace("IPSaveManager: IPSaveManager in an invalid state.\n");
    m_pCurReq->m_Async.Fail(kErrException);
}

// A picture from another camera is rendered whole per request, not streamed by the engine:
// it keeps the strips, which also keep each tick short.
bool IPSaveManager::priStreams() const
{
    return m_bParentStreams && !IsNonRawImageFile(m_pCurReq->m_usFileName);
}

// Only marks the request as failed. The caller must return straight after, and the idle loop does
// the cleanup.
void IPSaveManager::priFail(int errorCode, const char* text)
{
    m_pCurReq->m_Async.Fail(errorCode, text);
}

void IPSaveManager::priFailWithSubRequest()
{
    // The whole status is taken over, so a cancelled sub-request ends the save as cancelled and a
    // failed one passes on its error. A status still in progress would leave the save open, hence
    // the check after it.
    m_pCurReq->m_Async = m_PropsReq.m_Async;
    if (m_pCurReq->m_Async.IsInProgress())
        m_pCurReq->m_Async.Fail(kErrException);
    // Rows the engine wrote failed for the folder's sake: the writer knows it.
    const int folderError = priFolderError(FFolderFault::kNone);
    // Only an error gets the folder's code; a cancel stays a cancel.
    if (m_pCurReq->m_Async.GetState() == kError && folderError != kErrNone)
        m_pCurReq->m_Async.m_iErrorCode.store(folderError, std::memory_order_release);
}

// The error of a save whose folder could not take the file, told by the exception or by the
// writer; kErrNone when the folder was not the reason.
int IPSaveManager::priFolderError(FFolderFault fault) const
{
    // The exception's own fault takes precedence. The writer can be null, for instance when its
    // constructor threw.
    if (fault == FFolderFault::kNone && m_pWriter != nullptr)
        fault = m_pWriter->GetFolderFault();
    return FolderFaultError(fault);
}

// Prepares m_PropsReq as a processed-image request with the save's own settings. On true the
// caller still has to set format and crop, move the state and send it; on false the save has
// already been ended and the caller just returns. The record can be busy even at the start of a
// save, when the parent still holds a cancelled request from the one before.
bool IPSaveManager::priStartImageRequest(const char* busyText)
{
    if (m_PropsReq.m_Async.IsInProgress()) {
        priFail(kErrException, busyText);
        return false;
    }
    if (priCancelledBeforeSend())
        return false;
    m_PropsReq.Reset();
    CopyRequestParameters(m_PropsReq, *m_pCurReq);
    m_PropsReq.m_eKind = kReqProcessed;
    return true;
}

// Catches a cancel that came while no sub-request was running, which the forwarding in
// priProcessIdle cannot pass on.
bool IPSaveManager::priCancelledBeforeSend()
{
    if (!m_pCurReq->m_Async.IsCancelRequested())
        return false;
    m_pCurReq->m_Async.Cancel();
    return true;
}

void IPSaveManager::priOpenWriter()
{
    const FIPManagerRequest& req = *m_pCurReq;
    // A provisional count from the crop as requested; priFitToImage replaces it once the image
    // size is known.
    m_iRowsToWrite = req.m_rCrop.bottom - req.m_rCrop.top;
    m_iRowsWritten = 0;
    m_usOutputFile = req.m_usOutputFile;
    // A JPEG file holds 8 bits a channel: its strips are asked as 24-bit rows.
    m_eStripFormat = req.m_eFileType == kSaveJPEG ? kRGB24 : req.m_eOutputFormat;
    // The writer's pixel type follows the strip format, not the requested one: a JPEG save asked
    // for as kRGB48 gets kRGB24 strips and PIXEL_24_RGB lines.
    m_iWriterPixelType = m_eStripFormat == kRGB48 ? FPixmap::PIXEL_48_RGB : FPixmap::PIXEL_24_RGB;
    if (req.m_eFileType == kSaveJPEG)
        m_pWriter =
            std::make_unique<FJPEGLineWriter>(m_usOutputFile, req.m_iJPEGQuality, req.m_bJPEGFlag != 0);
    else
        m_pWriter = std::make_unique<FTiffLineWriter>(m_usOutputFile, false);
    m_pCurReq->m_Async.SetProgress(0.0);
    m_iState = kRequestSaveProperties;
}

void IPSaveManager::priSaveRequestProperties()
{
    if (m_PropsReq.m_Async.IsInProgress()) {
        priFail(kErrException, "IPSaveManager::priSaveRequestProperties: IP Manager is busy!");
        return;
    }
    if (priCancelledBeforeSend())
        return;
    m_PropsReq.Reset();
    m_PropsReq.m_eKind = kReqProperties;
    m_PropsReq.m_usFileName = m_pCurReq->m_usFileName;
    // The record brings the list that the answer is read from in priSaveWaitProperties.
    if (m_PropsReq.m_pImageProps == nullptr)
        m_PropsReq.m_pImageProps = new FPropList(nullptr, "ImageProps");
    m_iState = kWaitSaveProperties;
    m_pParent->Request(&m_PropsReq);
}

// The stages fit the output size to the image's aspect ratio and clamp the crop to it; the
// file gets the size of the rows they will deliver.
bool IPSaveManager::priFitToImage()
{
    const FIPManagerRequest& req = *m_pCurReq;
    const int imageCols = m_pWriteProps->GetInt("COLS", 0);
    const int imageRows = m_pWriteProps->GetInt("ROWS", 0);
    int cols = req.m_iOutCols;
    int rows = req.m_iOutRows;
    FRect crop = req.m_rCrop;
    if (imageCols <= 0 || imageRows <= 0 || cols <= 0 || rows <= 0) {
        priFail(kErrInvalid, "IPSaveManager: the image or output size is not known.");
        return false;
    }
    // The side that is too long for the image is shortened. A 4000 x 2000 image has aspect 0.5, so
    // a 1000 x 1000 box becomes 1000 x 500; a 2000 x 4000 image turns the same box into 500 x
    // 1000. A difference of one is left alone as rounding: 1000 x 501 stays as it is, since 500 is
    // not below 501 - 1.
    const double aspect = double(imageRows) / double(imageCols);
    if (double(rows) / double(cols) > aspect) {
        const int v = int(aspect * cols);
        if (v < rows - 1)
            rows = v;
    } else {
        const int v = int(rows / aspect);
        if (v < cols - 1)
            cols = v;
    }
    // The crop's top left corner must lie inside the fitted size, but an overhang to the right or
    // below is cut off. With 500 fitted rows, a crop from 0 to 1000 becomes 0 to 500.
    if (crop.left < 0 || crop.top < 0 || crop.left >= cols || crop.top >= rows || crop.right <= crop.left ||
        crop.bottom <= crop.top) {
        priFail(kErrInvalid, "IPSaveManager: Cropping rectangle out of bounds.");
        return false;
    }
    crop.right = std::min(crop.right, cols);
    crop.bottom = std::min(crop.bottom, rows);
    m_rFittedCrop = crop;
    // The file's height, the end of the row loop and the progress all rest on this count, so it
    // must match the fitted crop.
    m_iRowsToWrite = crop.bottom - crop.top;
    return true;
}

void IPSaveManager::priSaveWaitProperties()
{
    if (m_PropsReq.m_Async.IsInProgress())
        return;
    if (m_PropsReq.m_Async.GetState() != kCompleted) {
        priFailWithSubRequest();
        return;
    }
    // The properties are cloned because m_PropsReq is reset for the thumbnail, while the tags are
    // written only after that.
    DeletePropList(m_pWriteProps);
    m_pWriteProps = m_PropsReq.m_pImageProps != nullptr ? m_PropsReq.m_pImageProps->Clone()
                                                        : new FPropList(nullptr, "ImageProps");
    if (!priFitToImage())
        return;
    // The size can be given to the writer only now, since the fitted crop depends on the image's
    // own size.
    m_pWriter->SetDimensions(m_rFittedCrop.right - m_rFittedCrop.left, m_iRowsToWrite, m_iWriterPixelType);
    m_iState = kCreateThumbnail;
}

void IPSaveManager::priSaveCreateThumbnail()
{
    if (!priStartImageRequest("IPSaveManager::priSaveCreateThumbnail: IP Manager is busy!"))
        return;
    // These override the save's own settings copied just before. The crop spans the full square
    // box, so the thumbnail shows the whole picture and not the part being saved.
    m_PropsReq.m_iColorSpace = kDefaultColorSpace;
    m_PropsReq.m_eOutputFormat = kRGB24;
    m_PropsReq.m_iOutCols = kThumbnailSize;
    m_PropsReq.m_iOutRows = kThumbnailSize;
    m_PropsReq.m_rCrop = FRect(0, 0, kThumbnailSize, kThumbnailSize);
    m_iState = kWriteProperties;
    m_pParent->Request(&m_PropsReq);
}

void IPSaveManager::priWriteSettings(FPropList& list) const
{
    const FIPManagerRequest& req = *m_pCurReq;
    FWideString software = req.m_usSoftwareName;
    FWideString version;
    // The last part is padded to four digits: 1, 2, 3 and 45 append " 1.2.3.0045" to the software
    // name.
    version.Format(" %d.%d.%d.%04d", req.m_aiVersion[0], req.m_aiVersion[1], req.m_aiVersion[2],
                   req.m_aiVersion[3]);
    software += version;
    list.SetString(propkey::kSoftware, software);
    list.SetString(propkey::kMakerNoteSoftware, software);
    list.SetInt(propkey::kColorSpace, req.m_iColorSpace);
    ProcessingSettings settings;
    ReadBackSettings(req, settings);
    SetStoredSettingProps(list, settings);
    list.SetString(propkey::kSettingMode, SettingModeStoredText(req.m_iSettingMode, req.m_usSettingName));
    list.SetInt(propkey::kQuality, req.m_iJPEGQuality);
}

void IPSaveManager::priSaveWriteProperties()
{
    const double progress = m_PropsReq.m_Async.GetProgress();
    // The thumbnail accounts for the first half of the progress, so 0.4 of it shows as 0.2 of the
    // save. The rows fill the rest.
    m_pCurReq->m_Async.SetProgress(0.5 * std::clamp(progress, 0.0, 1.0));
    if (m_PropsReq.m_Async.IsInProgress())
        return;
    if (m_PropsReq.m_Async.GetState() != kCompleted) {
        priFailWithSubRequest();
        return;
    }
    FIPMImage* thumbnail = m_PropsReq.m_pOutputImage;
    FPixmap* pixmap = thumbnail != nullptr ? thumbnail->GetPixmap() : nullptr;
    if (pixmap == nullptr) {
        priFail(kErrMissingImage, "IPSaveManager::priSaveWriteProperties: no thumbnail came back.");
        return;
    }
    // Thumbnail, tags and profile all go to the writer before the first row does; keep new header
    // data ahead of kRequestStrip too.
    m_pWriter->WriteThumbnail(*pixmap);
    m_PropsReq.ReleaseOutputImage();

    priWriteSettings(*m_pWriteProps);
    m_pWriter->WriteTags(m_pWriteProps);

    const int space = m_pCurReq->m_iColorSpace;
    const bool jpegInSRGB = m_pCurReq->m_eFileType == kSaveJPEG && space == kDefaultColorSpace;
    // A JPEG in the default colour space is written without a profile, while a TIFF in that space
    // still gets one. Where a profile is wanted but empty, the save fails unless the request marks
    // it as optional.
    if (!jpegInSRGB) {
        const std::vector<uint8_t>& profile = GetOutputProfile(space);
        if (!profile.empty()) {
            m_pWriter->WriteProfile(unsigned(profile.size()), profile.data());
        } else if (m_pCurReq->m_bProfileOptional == 0) {
            priFail(kErrNoProfile, "IPSaveManager::priSaveWriteProperties: Color profile missing.");
            return;
        }
    }
    DeletePropList(m_pWriteProps);
    m_iState = kRequestStrip;
}

void IPSaveManager::priSaveRequestStrip()
{
    if (!priStartImageRequest("IPSaveManager::priSaveRequestStrip: IP Manager is busy!"))
        return;
    m_PropsReq.m_eOutputFormat = m_eStripFormat;
    // The last strip is cut to the rows that remain, so the strips add up to exactly
    // m_iRowsToWrite.
    m_iStripHeight = std::min(m_iRowsToWrite - m_iRowsWritten, int32_t(kStripRows));
    const int32_t stripTop = m_rFittedCrop.top + m_iRowsWritten;
    // Margin rows are asked for around the strip but not written. If strips had 200 rows and the
    // margin were 10, a crop of 0 to 500 would be asked for as 0 to 210, 190 to 410 and 390 to
    // 500. The top margin may reach above the crop, as it is measured from row 0 of the image,
    // whereas the bottom one never passes the end of the crop.
    m_iTopMargin = stripTop < kStripMargin ? 0 : kStripMargin;
    m_iBottomMargin = m_rFittedCrop.bottom - (stripTop + m_iStripHeight) < kStripMargin ? 0 : kStripMargin;
    m_PropsReq.m_rCrop.left = m_rFittedCrop.left;
    m_PropsReq.m_rCrop.right = m_rFittedCrop.right;
    m_PropsReq.m_rCrop.top = stripTop - m_iTopMargin;
    m_PropsReq.m_rCrop.bottom = stripTop + m_iStripHeight + m_iBottomMargin;
    m_iState = kWriteStrip;
    m_pParent->Request(&m_PropsReq);
}

void IPSaveManager::priSaveWriteStrip()
{
    if (m_PropsReq.m_Async.IsInProgress())
        return;
    if (m_PropsReq.m_Async.GetState() != kCompleted) {
        priFailWithSubRequest();
        return;
    }
    FIPMImage* image = m_PropsReq.m_pOutputImage;
    FPixmap* pixmap = image != nullptr ? image->GetPixmap() : nullptr;
    // Rows are read only from a strip of exactly the size asked for.
    if (pixmap == nullptr || pixmap->GetPixelType() != m_iWriterPixelType ||
        pixmap->GetCols() != m_rFittedCrop.right - m_rFittedCrop.left ||
        pixmap->GetRows() != m_iTopMargin + m_iStripHeight + m_iBottomMargin) {
        priFail(kErrException, "IPSaveManager::priSaveWriteStrip: the strip does not match the image.");
        return;
    }
    // Skips the top margin and stops before the bottom one, so neighbouring strips do not repeat
    // rows in the file.
    for (int row = 0; row < m_iStripHeight; ++row)
        m_pWriter->WriteLine(pixmap->GetRowAddress(m_iTopMargin + row), m_iWriterPixelType);
    m_iRowsWritten += m_iStripHeight;
    m_PropsReq.ReleaseOutputImage();
    // Rows move the progress from 0.5 to 0.98: 250 of 500 rows give 0.74. The remainder is kept
    // for finishing the file.
    m_pCurReq->m_Async.SetProgress(0.5 + 0.48 * double(m_iRowsWritten) / double(m_iRowsToWrite));
    m_iState = m_iRowsWritten < m_iRowsToWrite ? kRequestStrip : kFinish;
}

void IPSaveManager::priSaveRequestStream()
{
    if (!priStartImageRequest("IPSaveManager::priSaveRequestStrip: IP Manager is busy!"))
        return;
    m_PropsReq.m_eOutputFormat = m_eStripFormat;
    // The whole fitted crop is asked for at once and without margins, as the rows come in order
    // through the callback.
    m_PropsReq.m_rCrop = m_rFittedCrop;
    // The sink is shared by the save and the callback, and only borrows the writer. The callback
    // captures the sink and not this object, so a late call after the save has ended finds a null
    // writer instead of a destroyed one.
    m_pSink = std::make_shared<RowSink>();
    m_pSink->writer = m_pWriter.get();
    m_pSink->pixelType = m_iWriterPixelType;
    const int32_t cols = m_rFittedCrop.right - m_rFittedCrop.left;
    const int32_t total = m_iRowsToWrite;
    m_PropsReq.m_WriteRows = [sink = m_pSink, cols, total](const FPixmap& rows) {
        // Held for the whole block of rows, so that cleanup cannot destroy the writer in the
        // middle of a line.
        const std::lock_guard<std::mutex> hold(sink->lock);
        // Rows are taken only in the file's width and pixel type, and never past its end.
        if (sink->writer == nullptr)
            throw FExceptionPixelProc2("IPSaveManager: the save ended before its rows.");
        // With 500 rows in total and 480 written, a block of 30 is refused, because only 20 are
        // left.
        if (rows.GetPixelType() != sink->pixelType || rows.GetCols() != cols ||
            rows.GetRows() > total - sink->rows)
            throw FExceptionPixelProc2("IPSaveManager: the rows do not match the image.");
        for (int row = 0; row < rows.GetRows(); ++row)
            sink->writer->WriteLine(rows.GetRowAddress(row), sink->pixelType);
        sink->rows += rows.GetRows();
    };
    m_iState = kWriteStrip;
    m_pParent->Request(&m_PropsReq);
}

void IPSaveManager::priSaveWaitStream()
{
    int32_t rows = 0;
    {
        const std::lock_guard<std::mutex> hold(m_pSink->lock);
        rows = m_pSink->rows;
    }
    m_pCurReq->m_Async.SetProgress(0.5 + 0.48 * double(rows) / double(m_iRowsToWrite));
    if (m_PropsReq.m_Async.IsInProgress())
        return;
    if (m_PropsReq.m_Async.GetState() != kCompleted) {
        priFailWithSubRequest();
        return;
    }
    if (rows != m_iRowsToWrite) {
        priFail(kErrException, "IPSaveManager::priSaveWriteStrip: the strip does not match the image.");
        return;
    }
    m_iRowsWritten = rows;
    // The callback is dropped and the writer detached before kFinish, so that no row can reach the
    // file while it is being finished.
    m_PropsReq.m_WriteRows = nullptr;
    {
        const std::lock_guard<std::mutex> hold(m_pSink->lock);
        m_pSink->writer = nullptr;
    }
    m_iState = kFinish;
}

void IPSaveManager::priSaveFinish()
{
    // Must come before the writer is released, since an unfinished writer throws its file away. If
    // it throws, the writer is still there to be asked about the folder, and cleanup then discards
    // the file.
    m_pWriter->Finish();
    m_pWriter.reset();
    m_pCurReq->m_Async.SetProgress(1.0);
    m_pCurReq->m_Async.Complete();
    m_iState = 0;
}

// Runs after every save and from the destructor. After a successful save the writer is already
// gone, so nothing is discarded.
void IPSaveManager::priCleanup()
{
    // A sub-request the parent still holds must not be reset under it: it is cancelled,
    // and a next save finds the record busy until the parent lets it go.
    if (m_PropsReq.m_Async.IsInProgress())
        m_PropsReq.m_Async.RequestCancel();
    else
        m_PropsReq.Reset();
    DeletePropList(m_pWriteProps);
    // The sink must let go of the writer before the writer is destroyed below. Taking the lock
    // also waits for a block of rows that is just being written.
    if (m_pSink != nullptr) {
        const std::lock_guard<std::mutex> hold(m_pSink->lock);
        m_pSink->writer = nullptr;
    }
    m_pSink.reset();
    // A writer that was not finished discards its temporary file: the destination keeps
    // whatever it held before.
    if (m_pWriter != nullptr) {
        m_pWriter.reset();
        DebugTrace("IPSaveManager: unfinished save discarded.\n");
    }
    m_usOutputFile.Clear();
}

// Returns null when memory runs out. The caller owns the manager.
FIPManager* CreateIPSaveManager(FIPManager* parent, bool parentStreams)
{
    return new (std::nothrow) IPSaveManager(parent, parentStreams);
}
