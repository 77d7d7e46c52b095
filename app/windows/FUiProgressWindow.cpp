#include "FUiProgressWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FIUiWindow.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FUiCameraObject.h"
#include "FUiObjectFactory.h"
#include "FWorkLanes.h"
#include "ImageChangeQuery.h"
#include "ProgressRequestUrls.h"
#include "SaveFolderLook.h"
#include "StorageClassRegistry.h"

namespace
{

class FUiProgressWindowCreator final : public FIUiObjectCreator
{
public:
    FIUiObject* CreateUiObject(const char* typeName) override { return new FUiProgressWindow(typeName); }
};

void ClearStatus(FAsyncStatus& status)
{
    status.SetProgress(0.0);
    status.SetState(kInitialized);
    status.m_iErrorCode.store(kErrNone);
    status.m_usErrorText.Clear();
    status.m_bCancel.store(0);
}

bool Exists(const FWideString& url, bool& isFolder)
{
    isFolder = false;
    try {
        return ExistsURL(url, isFolder);
    } catch (const FException&) {
        return false;
    }
}

} // namespace

struct FUiProgressWindow::ImageRead {
    uintptr_t lane = 0;
    // Answers still to come: the file's read, and the look at the destination when asked.
    int pending = 0;
    bool readable = false;
    bool thumbnail = false;
    std::unique_ptr<FImageFileListEntry> entry;
    // Written by the storage worker, read once its answer is in.
    bool dstExists = false;
    bool dstIsFolder = false;
    // The destination is the very file the save reads.
    bool dstIsSource = false;
    bool Done() const { return pending == 0; }
};

void CopyProcAndSaveRequest(FUiIpObjectProcAndSaveReq& to, const FUiIpObjectProcAndSaveReq& from)
{
    to = from;
}

void CopyCopyRequest(FUiIpObjectCopyReq& to, const FUiIpObjectCopyReq& from)
{
    to = from;
}

bool RegisterProgressWindowCreator(FIUiObjectFactory* factory)
{
    if (!factory)
        return false;
    auto* creator = new FUiProgressWindowCreator;
    if (factory->Register("PROGRESS_WIN_MGR", creator))
        return true;
    delete creator;
    return false;
}

FUiProgressWindow::FUiProgressWindow(const char* typeName, FIPEngineService* engine)
    : FUiObject(typeName), m_engine(engine)
{
    m_pOnImageInQueue = AddEvent(FWideString("ON_IMAGE_IN_QUEUE"));
    m_pOnImageInfo = AddEvent(FWideString("ON_IMAGE_INFO"));
    m_pOnNoImage = AddEvent(FWideString("ON_NO_IMAGE"));
    m_pOnDstImageName = AddEvent(FWideString("ON_DST_IMAGE_NAME"));
    AddEvent(FWideString("ON_BEGIN_PROC"));
    m_pOnDoImageProc = AddEvent(FWideString("ON_DO_IMAGE_PROC"));
    m_pOnProgress = AddEvent(FWideString("ON_PROGRESS"));
    AddEvent(FWideString("ON_END_PROC"));
    m_pOnQueueEmpty = AddEvent(FWideString("ON_IMAGE_QUEUE_EMPTY"));
    m_pOnImageError = AddEvent(FWideString("ON_IMAGE_ERROR"));
    m_pOnCancel = AddEvent(FWideString("ON_CANCEL"));
    m_pOnShowMultiOverwrite = AddEvent(FWideString("ON_SHOW_MULTI_OVERWRITE"));
    m_pOnShowOverwrite = AddEvent(FWideString("ON_SHOW_OVERWRITE"));
    m_pOnSetReply = AddEvent(FWideString("ON_SET_REPLY"));
    m_pOnUpdateImage = AddEvent(FWideString("ON_UPDATE_IMAGE"));
    m_pOnSetFileX = AddEvent(FWideString("ON_SET_FILE_X"));
    m_pOnSetFileY = AddEvent(FWideString("ON_SET_FILE_Y"));
    m_pOnSetMultiOverwriteName = AddEvent(FWideString("ON_SET_MULTI_OVERWRITE_NAME"));
    m_pOnSetOverwriteName = AddEvent(FWideString("ON_SET_OVERWRITE_NAME"));
    m_pOnNotSaved = AddEvent(FWideString("ON_BATCH_NOT_SAVED"));
    m_pOnBatchProgress = AddEvent(FWideString("ON_BATCH_PROGRESS"));
    m_pOnSourceDeleted = AddEvent(FWideString("ON_SOURCE_DELETED"));
    m_pOnDoneCount = AddEvent(FWideString("ON_DONE_COUNT"));
    m_pOnDoneFolder = AddEvent(FWideString("ON_DONE_FOLDER"));
    m_pOnDoneSeveralFolders = AddEvent(FWideString("ON_DONE_SEVERAL_FOLDERS"));
    m_pOnDoneLeftOut = AddEvent(FWideString("ON_DONE_LEFT_OUT"));
    m_pOnBatchDone = AddEvent(FWideString("ON_BATCH_DONE"));
    m_pOnDoneSomeNotWritten = AddEvent(FWideString("ON_DONE_SOME_NOT_WRITTEN"));
    m_pOnDoneNoneWritten = AddEvent(FWideString("ON_DONE_NONE_WRITTEN"));
    m_pOnOverwriteIsSource = AddEvent(FWideString("ON_OVERWRITE_IS_SOURCE"));
    m_pOnOverwriteIsOther = AddEvent(FWideString("ON_OVERWRITE_IS_OTHER"));
    m_pOnOntoSource = AddEvent(FWideString("ON_COPY_ONTO_SOURCE"));
    m_pOnDoneCopies = AddEvent(FWideString("ON_DONE_COPIES"));
    m_pOnDoneNoCopies = AddEvent(FWideString("ON_DONE_NO_COPIES"));
    m_pOnDoneSourcesRemoved = AddEvent(FWideString("ON_DONE_SOURCES_REMOVED"));
    m_pOnDoneSourcesKept = AddEvent(FWideString("ON_DONE_SOURCES_KEPT"));
    m_pOnDoneSourcesNotRemoved = AddEvent(FWideString("ON_DONE_SOURCES_NOT_REMOVED"));
    m_pOnDoneSourcesAsAsked = AddEvent(FWideString("ON_DONE_SOURCES_AS_ASKED"));
    m_pOnCopyNote = AddEvent(FWideString("ON_COPY_NOTE"));
    m_pOnDoneCancelled = AddEvent(FWideString("ON_DONE_CANCELLED"));
    m_pOnDoneFolderFull = AddEvent(FWideString("ON_DONE_FOLDER_FULL"));
    m_pOnDoneFolderGone = AddEvent(FWideString("ON_DONE_FOLDER_GONE"));
    m_pOnDoneFolderReadOnly = AddEvent(FWideString("ON_DONE_FOLDER_READ_ONLY"));
    m_pOnDoneCameraGone = AddEvent(FWideString("ON_DONE_CAMERA_GONE"));
    m_pOnDoneCardGone = AddEvent(FWideString("ON_DONE_CARD_GONE"));
    m_pOnDoneDetailSomeNotWritten = AddEvent(FWideString("ON_DONE_DETAIL_SOME_NOT_WRITTEN"));
    m_pOnDoneDetailNoneWritten = AddEvent(FWideString("ON_DONE_DETAIL_NONE_WRITTEN"));
    m_pOnDoneDetailNone = AddEvent(FWideString("ON_DONE_DETAIL_NONE"));
    m_pOnDoneHeading = AddEvent(FWideString("ON_DONE_HEADING"));
    m_pOnFailHeading = AddEvent(FWideString("ON_FAIL_HEADING"));
    m_pOnFailDetail = AddEvent(FWideString("ON_FAIL_DETAIL"));
    m_pOnDownloading = AddEvent(FWideString("ON_DOWNLOADING"));
}

// The wait is bounded: a bridge that is never ticked again must not hang the exit.
FUiProgressWindow::~FUiProgressWindow()
{
    // Windows before this one are gone at exit (the browser first): settling the batch
    // here tells nobody.
    for (RelayEvent** event : {&m_pOnImageInQueue,
                               &m_pOnImageInfo,
                               &m_pOnNoImage,
                               &m_pOnDstImageName,
                               &m_pOnDoImageProc,
                               &m_pOnProgress,
                               &m_pOnQueueEmpty,
                               &m_pOnImageError,
                               &m_pOnCancel,
                               &m_pOnShowMultiOverwrite,
                               &m_pOnShowOverwrite,
                               &m_pOnSetReply,
                               &m_pOnUpdateImage,
                               &m_pOnSetFileX,
                               &m_pOnSetFileY,
                               &m_pOnSetMultiOverwriteName,
                               &m_pOnSetOverwriteName,
                               &m_pOnNotSaved,
                               &m_pOnBatchProgress,
                               &m_pOnSourceDeleted,
                               &m_pOnDoneCount,
                               &m_pOnDoneFolder,
                               &m_pOnDoneSeveralFolders,
                               &m_pOnDoneLeftOut,
                               &m_pOnBatchDone,
                               &m_pOnDoneSomeNotWritten,
                               &m_pOnDoneNoneWritten,
                               &m_pOnOverwriteIsSource,
                               &m_pOnOverwriteIsOther,
                               &m_pOnOntoSource,
                               &m_pOnDoneCopies,
                               &m_pOnDoneNoCopies,
                               &m_pOnDoneSourcesRemoved,
                               &m_pOnDoneSourcesKept,
                               &m_pOnDoneSourcesNotRemoved,
                               &m_pOnDoneSourcesAsAsked,
                               &m_pOnCopyNote,
                               &m_pOnDoneCancelled,
                               &m_pOnDoneFolderFull,
                               &m_pOnDoneFolderGone,
                               &m_pOnDoneFolderReadOnly,
                               &m_pOnDoneCameraGone,
                               &m_pOnDoneCardGone,
                               &m_pOnDoneDetailSomeNotWritten,
                               &m_pOnDoneDetailNoneWritten,
                               &m_pOnDoneDetailNone,
                               &m_pOnDoneHeading,
                               &m_pOnFailHeading,
                               &m_pOnFailDetail,
                               &m_pOnDownloading})
        *event = &m_silent;
    if (m_SaveReq.m_Async.IsInProgress())
        m_bCancelPending = true;
    priEmptyQueue();
    priForgetDropped();
    priForgetFiltering();
    m_nState = kCancelling;
    for (int pass = 0; m_nState != kIdle && pass < kDestructorPasses; ++pass) {
        DebugTrace("---FUiProgressWindow::~FUiProgressWindow() looping until idle. [%d]\n", pass);
        try {
            ProcessQueue();
        } catch (...) {
            break;
        }
    }
    // Reads still out end unanswered.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    m_pCurEntry.reset();
}

bool FUiProgressWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    if (tag)
        m_usWhyPrefix = tag->GetString(FWideString("ReasonStrings"), FWideString());
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

int FUiProgressWindow::GetNextTickMs()
{
    // A batch under way follows its request on every tick, and its ending is made ready a slice
    // a tick; once told, its names are freed so too.
    const bool busy = m_bBatchRunning || m_nState != kIdle || m_nWaiting != 0 || m_pLook || m_pFiltering ||
                      !m_dropped.empty() || !m_spent.empty() || (!m_bEndingOpen && !m_endings.empty()) ||
                      (!m_written.empty() && m_written.front()->Done());
    return busy ? 0 : kNoTickDue;
}

void FUiProgressWindow::Tick(int /*elapsedMs*/)
{
    priTakeWritten();
    // One slice of time a tick for the work of a batch's end: its dropped requests, the names
    // of its ending, then freeing them.
    m_sliceEnd = std::chrono::steady_clock::now() + kSlice;
    m_bInTick = true;
    priTellDropped();
    ProcessQueue();
    priFreeSpent();
    m_bInTick = false;
    // On a tick, not within the hiding of the notice read: the next ending takes its place.
    priShowEnding();
}

void FUiProgressWindow::priAppend(FUiIpObjectRequest* request, unsigned char kind)
{
    auto* node = new FUiProgressQueueNode;
    node->m_pRequest = request;
    node->m_nKind = kind;
    if (m_bNextBeginsBatch) {
        node->m_bFirstOfBatch = true;
        m_bNextBeginsBatch = false;
        // Every request queued before an ending is told is told in it: the starter's words
        // go with them, unless the batch they join has words of its own.
        for (auto [given, kept] : {std::pair{&m_nextWords.doneHeading, &m_batchWords.doneHeading},
                                   std::pair{&m_nextWords.failHeading, &m_batchWords.failHeading},
                                   std::pair{&m_nextWords.failDetail, &m_batchWords.failDetail}}) {
            if (kept->IsEmpty())
                kept->Swap(*given);
        }
        m_nextWords = Words();
    }
    if (kind == 1 && IsCameraURL(static_cast<const FUiIpObjectFileReq*>(request)->m_usFileURL))
        priNoteDownloading(true);
    if (m_pTail)
        m_pTail->m_pNext = node;
    else
        m_pHead = node;
    m_pTail = node;
    ++m_nWaiting;
    ++m_nBatchTotal;
}

void FUiProgressWindow::priEmptyQueue()
{
    while (m_pHead) {
        FUiProgressQueueNode* node = std::exchange(m_pHead, m_pHead->m_pNext);
        delete node->m_pRequest;
        delete node;
    }
    m_pTail = nullptr;
    m_nWaiting = 0;
    m_nBatchTotal = 0;
    m_nTaken = 0;
}

void FUiProgressWindow::priFireText(RelayEvent* event, const FWideString& text)
{
    FWideString copy(text);
    event->Fire(&copy);
}

void FUiProgressWindow::priFireProgress()
{
    double progress = m_dLastProgress;
    m_pOnProgress->Fire(&progress);
    priFireBatchProgress(m_dLastProgress);
}

// A batch that starts shows nothing of the one before it until its first image is taken.
void FUiProgressWindow::priClearFigures()
{
    if (!m_bFiguresShown)
        return;
    m_bFiguresShown = false;
    priFireText(m_pOnSetFileX, FWideString(" "));
    priFireText(m_pOnSetFileY, FWideString(" "));
    double none = 0.0;
    m_pOnBatchProgress->Fire(&none);
}

void FUiProgressWindow::priFireBatchProgress(double imageProgress)
{
    if (m_nBatchTotal <= 0 || m_nPosition <= 0)
        return;
    const double step = std::clamp(imageProgress, 0.0, 1.0);
    double share = std::clamp((m_nPosition - 1 + step) / m_nBatchTotal, 0.0, 1.0);
    m_pOnBatchProgress->Fire(&share);
}

bool FUiProgressWindow::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization")
        return true;
    if (message == "StartOfBatch") {
        m_bNextBeginsBatch = true;
        m_nextWords = Words();
        // Only a starter that asks for the ending notice gets it, also after a batch that never ran.
        if (!m_bBatchRunning) {
            m_bTellWhenDone = false;
            priClearFigures();
        }
        return true;
    }
    if (message == "TellWhenDone") {
        m_bTellWhenDone = true;
        return true;
    }
    // The notice of an ending was closed: the one it names, or whichever is open.
    if (message == "EndingRead") {
        const auto* which = static_cast<const FWideString*>(data);
        if (!which || (*which == "NotSaved") == m_bEndingListed)
            m_bEndingOpen = false;
        return true;
    }
    if (message == "OKCancel") {
        // Requests being looked at for a stopped folder are sorted out first, as they were.
        if (m_pFiltering)
            priFilterStopped(true);
        if (m_bBatchRunning) {
            if (m_SaveReq.m_Async.IsInProgress())
                m_bCancelPending = true;
            priDropQueue(EWhy::kCancelled);
            m_nState = kCancelling;
            m_bBatchCancelled = true;
            m_pOnCancel->Fire(nullptr);
        } else if (m_pWindow) {
            m_pWindow->SetVisible(false);
        }
        return true;
    }
    if (!data)
        return false;
    if (message == "DoneHeading" || message == "FailHeading" || message == "FailDetail") {
        FWideString& words = message == "DoneHeading"   ? m_nextWords.doneHeading
                             : message == "FailHeading" ? m_nextWords.failHeading
                                                        : m_nextWords.failDetail;
        words = *static_cast<const FWideString*>(data);
        return true;
    }
    if (message == "ThumbnailSize") {
        m_nThumbWidth = m_nThumbHeight = *static_cast<const int*>(data);
        m_bThumbSizeSet = true;
        return true;
    }
    if (message == "ProcAndSave") {
        auto* copy = new FUiIpObjectProcAndSaveReq;
        CopyProcAndSaveRequest(*copy, *static_cast<const FUiIpObjectProcAndSaveReq*>(data));
        priAppend(copy, 0);
        return true;
    }
    if (message == "CopyFile") {
        auto* copy = new FUiIpObjectCopyReq;
        CopyCopyRequest(*copy, *static_cast<const FUiIpObjectCopyReq*>(data));
        priAppend(copy, 1);
        return true;
    }
    if (message == "IpReply") {
        priReplied(*static_cast<FUiIpObjectReply*>(data));
        return true;
    }
    if (message == "IsRotateAllowed") {
        auto* query = static_cast<ImageChangeQuery*>(data);
        bool queued = (m_nState == kSaving || (m_pReading && m_nCurKind == 0)) &&
                      EqualsNoCase(query->m_usURL, m_SaveReq.m_usFileURL);
        for (FUiProgressQueueNode* list : {m_pHead, m_pFiltering ? m_pFiltering->head : nullptr,
                                           m_pFiltering ? m_pFiltering->kept : nullptr}) {
            for (FUiProgressQueueNode* node = list; node && !queued; node = node->m_pNext) {
                if (node->m_nKind == 0 && node->m_pRequest &&
                    EqualsNoCase(query->m_usURL,
                                 static_cast<FUiIpObjectFileReq*>(node->m_pRequest)->m_usFileURL))
                    queued = true;
            }
        }
        if (queued)
            query->m_bAllowed = false;
        return true;
    }
    if (message == "Reply") {
        const FWideString& answer = *static_cast<const FWideString*>(data);
        m_bAnswered = true;
        if (answer == "OverWrite") {
            m_bOverwrite = true;
        } else if (answer == "OverWriteAll") {
            m_bOverwrite = true;
            m_bOverwriteAll = true;
        } else {
            m_bOverwrite = false;
            if (answer == "Cancel")
                m_bCancelAnswered = true;
        }
        return true;
    }
    return false;
}

void FUiProgressWindow::ProcessQueue()
{
    for (;;) {
        bool again = false;
        switch (m_nState) {
        case kIdle:
            again = priIdle();
            break;
        case kTakeNext:
            again = priTakeNext();
            break;
        case kSaving:
            again = priFollow(m_SaveReq, m_SaveReq.m_usDstURL, true);
            break;
        case kCopying:
            again = priFollow(m_CopyReq, m_CopyReq.m_usDstURL, false);
            break;
        default:
            again = priCancelling();
            break;
        }
        if (!again)
            return;
    }
}

bool FUiProgressWindow::priIdle()
{
    // The batch goes on once the folder or camera that failed it was looked at, and its
    // requests to it or from it were told as left.
    if (m_pLook && !priLookDone())
        return false;
    if (m_pFiltering && !priFilterStopped(false))
        return false;
    if (m_nWaiting != 0) {
        m_pOnNoImage->Fire(nullptr);
        if (!m_pHead) {
            m_nWaiting = 0;
        } else if (m_pHead->m_bFirstOfBatch) {
            m_bOverwriteAll = false;
            m_bCancelAnswered = false;
        }
        if (m_bCancelAnswered) {
            priDropQueue(EWhy::kCancelled);
            m_bNextBeginsBatch = true;
            // The ending waits for the dropped requests to be told, a slice a tick.
            if (m_bBatchRunning) {
                m_bBatchCancelled = true;
                if (priEndingReady()) {
                    m_bBatchRunning = false;
                    m_pOnQueueEmpty->Fire(nullptr);
                    priTellEnd();
                }
            }
            return false;
        }
        if (m_nWaiting != 0) {
            m_nState = kTakeNext;
            m_bBatchRunning = true;
            m_pOnImageInQueue->Fire(nullptr);
            return true;
        }
    }
    if (m_bBatchRunning && priEndingReady()) {
        m_bBatchRunning = false;
        priEmptyQueue();
        m_bNextBeginsBatch = true;
        m_pOnQueueEmpty->Fire(nullptr);
        m_pOnNoImage->Fire(nullptr);
        priTellEnd();
    }
    return false;
}

void FUiProgressWindow::priNoteNotWritten(EWhy why)
{
    m_bCurrentOpen = false;
    m_notWritten.push_back(
        {m_nPosition, RequestFileName(m_nCurKind == 0 ? m_SaveReq.m_usFileURL : m_CopyReq.m_usFileURL), why});
}

void FUiProgressWindow::priNoteWritten()
{
    m_bCurrentOpen = false;
    ++m_nDoneWritten;
}

// Where the batch's requests were to go: one folder, or several.
void FUiProgressWindow::priNoteFolder(const FWideString& dstURL)
{
    const FWideString folder = RequestFolder(dstURL);
    if (folder.IsEmpty())
        return;
    if (m_usDoneFolder.IsEmpty() && !m_bSeveralFolders)
        m_usDoneFolder = folder;
    else if (!EqualsNoCase(m_usDoneFolder, folder))
        m_bSeveralFolders = true;
}

struct FUiProgressWindow::Look {
    uintptr_t lane = 0;
    // The folder looked at, or the camera's root.
    FWideString place;
    bool done = false;
    // Written by the worker, read once its answer is in: whether the place bears the failure
    // out now, and why. A folder that takes files again (another folder put in its place) and
    // a camera still there with its card do not.
    bool stops = false;
    EStop why = EStop::kFolderGone;
    // The failed request's name in the ending, which the camera's absence explains.
    size_t noted = SIZE_MAX;
    // The camera is there with its card, and lists the image's folder without the image.
    bool sourceGone = false;
    // The failed request's image, on the camera.
    FWideString source;
};

void FUiProgressWindow::priLookAtFolder(const FWideString& dstURL, FFolderFault fault)
{
    auto look = std::make_shared<Look>();
    look->place = RequestFolder(dstURL);
    if (look->place.IsEmpty())
        return;
    look->lane = m_uNextLane++;
    m_pLook = look;
    const FWideString folder = look->place;
    FFileJobs::Call(
        FWorkLanes::Key{this, look->lane}, folder,
        [look, folder, fault] {
            bool isFolder = false;
            if (!Exists(folder, isFolder) || !isFolder) {
                look->stops = true;
                look->why = EStop::kFolderGone;
                return true;
            }
            if (fault == FFolderFault::kNoRoom) {
                // The write met the end of the room, and the folder is still there.
                look->stops = true;
                look->why = EStop::kFolderFull;
            } else if (fault == FFolderFault::kReadOnly) {
                FWideString name;
                FIFolder* opened = nullptr;
                try {
                    opened = OpenFolderURL(folder, name, false);
                    look->stops = opened && opened->IsReadOnly();
                    look->why = EStop::kFolderReadOnly;
                } catch (const FException&) {
                }
                if (opened)
                    opened->Release();
            }
            // A folder gone from its place that another took: the batch writes there.
            return true;
        },
        [look](const FWorkOutcome&, bool) { look->done = true; });
}

void FUiProgressWindow::priLookAtCamera(const FWideString& sourceURL)
{
    const FWideString root = RequestCameraRoot(sourceURL);
    if (root.IsEmpty() || m_notWritten.empty())
        return;
    auto look = std::make_shared<Look>();
    look->place = root;
    look->source = sourceURL;
    look->noted = m_notWritten.size() - 1;
    look->lane = m_uNextLane++;
    m_pLook = look;
    FFileJobs::Call(
        FWorkLanes::Key{this, look->lane}, root,
        [look, root, sourceURL] {
            ECameraLook camera = LookAtCamera(root);
            if (camera == ECameraLook::kThere) {
                // Taken from the camera before its turn (downloaded and removed, or deleted).
                const ECameraImage image =
                    LookForImageOnCamera(RequestFolder(sourceURL), RequestFileName(sourceURL));
                look->sourceGone = image == ECameraImage::kGone;
                // A camera that went while it was asked: its going is what explains the failure.
                if (image == ECameraImage::kUnanswered)
                    camera = LookAtCamera(root);
            }
            switch (camera) {
            case ECameraLook::kThere:
                break;
            case ECameraLook::kGone:
                look->stops = true;
                look->why = EStop::kCameraGone;
                break;
            case ECameraLook::kNoCard:
                look->stops = true;
                look->why = EStop::kCardGone;
                break;
            }
            return true;
        },
        [look](const FWorkOutcome&, bool) { look->done = true; });
}

// Once the folder or camera was looked at: a failure it bears out stops the batch's requests
// to it, or from it.
bool FUiProgressWindow::priLookDone()
{
    if (!m_pLook->done)
        return false;
    const std::shared_ptr<Look> look = std::move(m_pLook);
    if (!look->stops) {
        if (!look->sourceGone)
            return true;
        if (look->noted < m_notWritten.size())
            m_notWritten[look->noted].why = EWhy::kGoneFromCamera;
        // The browser takes it out of the camera's view, as it does an image the copy removed.
        FWideString url = look->source;
        m_pOnSourceDeleted->Fire(&url);
        return true;
    }
    if (look->noted < m_notWritten.size())
        m_notWritten[look->noted].why = look->why == EStop::kCardGone ? EWhy::kCardGone : EWhy::kCameraGone;
    m_stopped.push_back({look->place, look->why});
    // The queue is gone through a slice a tick: a batch of thousands may be stopped.
    m_pFiltering = std::make_unique<Filtering>();
    m_pFiltering->head = std::exchange(m_pHead, nullptr);
    m_pFiltering->position = m_nBatchTotal - m_nWaiting;
    m_pFiltering->waiting = m_nWaiting;
    m_pTail = nullptr;
    return priFilterStopped(false);
}

// The copy's worker deleted the source unless that failed: the browser hears of it only
// once the file is gone.
void FUiProgressWindow::priTellSourceGone(const FWideString& sourceURL)
{
    FFileJobs::Call(
        FWorkLanes::Key{this, m_uNextLane++}, sourceURL,
        [sourceURL] {
            bool isFolder = false;
            return !Exists(sourceURL, isFolder);
        },
        [this, sourceURL](const FWorkOutcome&, bool gone) {
            if (!gone)
                return;
            FWideString url = sourceURL;
            m_pOnSourceDeleted->Fire(&url);
        });
}

bool FUiProgressWindow::priTakeNext()
{
    if (m_pReading)
        return priTakeRead();
    if (m_nWaiting == 0 || !m_pHead) {
        m_nWaiting = 0;
        if (!m_pHead)
            m_pTail = nullptr;
        m_nState = kIdle;
        return true;
    }
    FUiProgressQueueNode* node = m_pHead;
    m_pHead = node->m_pNext;
    if (!m_pHead)
        m_pTail = nullptr;
    --m_nWaiting;
    // One that joined the batch for a folder that stopped it is not tried.
    if (priDropStopped(node, m_nBatchTotal - m_nWaiting))
        return true;
    ++m_nTaken;
    ++m_nDoneTaken;
    m_nPosition = m_nBatchTotal - m_nWaiting;
    m_nCurKind = node->m_nKind;
    std::unique_ptr<FUiIpObjectRequest> request(node->m_pRequest);
    delete node;
    if (!request) {
        m_nState = kIdle;
        return true;
    }
    m_pCurEntry = std::make_unique<FImageFileListEntry>();
    if (m_nCurKind == 0) {
        ClearStatus(m_SaveReq.m_Async);
        CopyProcAndSaveRequest(m_SaveReq, *static_cast<FUiIpObjectProcAndSaveReq*>(request.get()));
        m_SaveReq.m_pReturnRelay = this;
        m_SaveReq.m_nUserData = 0;
        m_SaveReq.m_bProgressReplies = true;
        m_pCurEntry->SetURL(m_SaveReq.m_usFileURL);
    } else {
        CopyCopyRequest(m_CopyReq, *static_cast<FUiIpObjectCopyReq*>(request.get()));
        m_CopyReq.m_pReturnRelay = this;
        m_CopyReq.m_nUserData = 1;
        m_CopyReq.m_bProgressReplies = true;
        m_pCurEntry->SetURL(m_CopyReq.m_usFileURL);
    }
    request.reset();
    m_bCurrentOpen = true;
    priNoteFolder(m_nCurKind == 0 ? m_SaveReq.m_usDstURL : m_CopyReq.m_usDstURL);

    FWideString text;
    text.Format("%i", m_nBatchTotal - m_nWaiting);
    m_bFiguresShown = true;
    priFireText(m_pOnSetFileX, text);
    m_dLastProgress = 0.0;
    priFireProgress();
    text.Format("%i", m_nBatchTotal);
    priFireText(m_pOnSetFileY, text);
    priFireText(m_pOnDstImageName,
                RequestFileName(m_nCurKind == 0 ? m_SaveReq.m_usDstURL : m_CopyReq.m_usDstURL));

    // The image is read on a worker: its file may be on a camera that stalls.
    const FWideString& dstURL = m_nCurKind == 0 ? m_SaveReq.m_usDstURL : m_CopyReq.m_usDstURL;
    if (m_pNextRead && m_usNextRead == m_pCurEntry->m_usURL)
        m_pReading = std::move(m_pNextRead);
    else
        m_pReading = priRead(m_pCurEntry->m_usURL);
    // Looked at now, not ahead: an image before it in the batch may have written it.
    if (!(m_nCurKind == 0 && m_SaveReq.m_bSecondPass))
        priCheckDestination(m_pReading, dstURL, m_nCurKind == 0 ? m_SaveReq.m_usFileURL : FWideString());
    priReadAhead();
    return priTakeRead();
}

std::shared_ptr<FUiProgressWindow::ImageRead> FUiProgressWindow::priRead(const FWideString& url)
{
    auto read = std::make_shared<ImageRead>();
    read->lane = m_uNextLane++;
    read->pending = 1;
    FFileJobs::ReadAsk ask;
    ask.thumbWidth = m_nThumbWidth;
    ask.thumbHeight = m_nThumbHeight;
    FFileJobs::Read(FWorkLanes::Key{this, read->lane}, m_engine.Get(), url, ask,
                    [this, read](FFileJobs::FileRead& answer) {
                        read->entry = answer.MakeEntry(read->readable, read->thumbnail);
                        --read->pending;
                        priTakeWritten();
                    });
    return read;
}

void FUiProgressWindow::priCheckDestination(const std::shared_ptr<ImageRead>& read, const FWideString& dstURL,
                                            const FWideString& sourceURL)
{
    ++read->pending;
    FFileJobs::Call(
        FWorkLanes::Key{this, read->lane}, dstURL,
        [read, dstURL, sourceURL] {
            read->dstExists = Exists(dstURL, read->dstIsFolder);
            read->dstIsSource = read->dstExists && !read->dstIsFolder && !sourceURL.IsEmpty() &&
                                IsSameFileURL(dstURL, sourceURL);
            return true;
        },
        [read](const FWorkOutcome&, bool) { --read->pending; });
}

// The image after this one is read while this one is processed, so that the batch never
// waits for a read between two images.
void FUiProgressWindow::priReadAhead()
{
    if (m_pNextRead)
        PeekWorkLanes()->Cancel(FWorkLanes::Key{this, m_pNextRead->lane});
    m_pNextRead.reset();
    m_usNextRead = FWideString();
    if (!m_pHead || !m_pHead->m_pRequest)
        return;
    m_usNextRead = static_cast<FUiIpObjectFileReq*>(m_pHead->m_pRequest)->m_usFileURL;
    m_pNextRead = priRead(m_usNextRead);
}

// The image's properties decide whether it is processed; its thumbnail is shown meanwhile.
// Its read is answered on the loop's delivery; until then the tick looks and goes on.
bool FUiProgressWindow::priTakeRead()
{
    if (!m_pReading->Done())
        return false;
    const std::shared_ptr<ImageRead> read = std::move(m_pReading);
    m_bDstExisted = read->dstExists;
    m_bDstIsFolder = read->dstIsFolder;
    m_bDstIsSource = read->dstIsSource;
    if (read->entry)
        m_pCurEntry = std::move(read->entry);
    if (!read->readable) {
        priNoteNotWritten(EWhy::kUnread);
        priLookAtCamera(m_nCurKind == 0 ? m_SaveReq.m_usFileURL : m_CopyReq.m_usFileURL);
        m_pOnImageError->Fire(nullptr);
        m_nState = kIdle;
        m_nCurKind = 0;
        return true;
    }
    if (m_nCurKind == 0 && m_SaveReq.m_bFileSettings && m_pCurEntry->m_bPropsLoaded) {
        const int colorSpace = m_SaveReq.m_Settings.ColorSpace;
        m_SaveReq.m_Settings = m_pCurEntry->m_Settings;
        m_SaveReq.m_Settings.ColorSpace = colorSpace;
    }
    if (read->thumbnail)
        m_pOnImageInfo->Fire(m_pCurEntry.get());
    m_nState = m_nCurKind == 1 ? kCopying : kSaving;
    return true;
}

// A request that nobody took out of its first state would be sent again without end.
void FUiProgressWindow::priSend(FUiIpObjectRequest& request)
{
    // A refusal answered while the request is handed over is followed on return.
    m_bSending = true;
    m_pOnDoImageProc->Fire(&request);
    m_bSending = false;
    if (request.m_Async.GetState() == kInitialized)
        request.m_Async.Fail(kErrInvalid, "no image-processing object took the request");
}

// The bridge answers the request in service with its progress, then once with its end.
void FUiProgressWindow::priReplied(const FUiIpObjectReply& reply)
{
    const bool saving = m_nState == kSaving && reply.m_pRequest == &m_SaveReq;
    const bool copying = m_nState == kCopying && reply.m_pRequest == &m_CopyReq;
    if (m_bSending || (!saving && !copying))
        return;
    const FAsyncStatus& status = reply.m_pRequest->m_Async;
    if (status.GetState() == kInProgress) {
        if (status.GetProgress() != m_dLastProgress) {
            m_dLastProgress = status.GetProgress();
            priFireProgress();
        }
        return;
    }
    priEnded(saving);
}

bool FUiProgressWindow::priEnded(bool saving)
{
    const FAsyncStatus& status = (saving ? m_SaveReq.m_Async : m_CopyReq.m_Async);
    const FWideString& dstURL = saving ? m_SaveReq.m_usDstURL : m_CopyReq.m_usDstURL;
    switch (status.GetState()) {
    case kCompleted:
        // The copy's own worker has marked a camera source as taken.
        priReportWritten(dstURL);
        priNoteWritten();
        if (!saving)
            priNoteCopySource();
        break;
    case kCancelled:
        priNoteNotWritten(EWhy::kCancelled);
        break;
    default:
        // A copy refused as its own destination has a notice of its own, naming it.
        if (!saving && priTellOntoSource()) {
            m_bCurrentOpen = false;
            break;
        }
        switch (status.GetErrorCode()) {
        case kErrFolderFull:
            priNoteNotWritten(EWhy::kFolderFull);
            priLookAtFolder(dstURL, FFolderFault::kNoRoom);
            break;
        case kErrFolderGone:
            priNoteNotWritten(EWhy::kFolderGone);
            priLookAtFolder(dstURL, FFolderFault::kGone);
            break;
        case kErrFolderReadOnly:
            priNoteNotWritten(EWhy::kFolderReadOnly);
            priLookAtFolder(dstURL, FFolderFault::kReadOnly);
            break;
        default:
            priNoteNotWritten(EWhy::kFailed);
            priLookAtCamera(saving ? m_SaveReq.m_usFileURL : m_CopyReq.m_usFileURL);
            break;
        }
        m_pOnImageError->Fire(nullptr);
        break;
    }
    return priFinish(saving);
}

bool FUiProgressWindow::priFollow(FUiIpObjectRequest& request, const FWideString& dstURL, bool saving)
{
    switch (request.m_Async.GetState()) {
    case kInitialized: {
        if (!m_bAwaiting) {
            m_dLastProgress = 0.0;
            priFireProgress();
            if (saving && m_SaveReq.m_bSecondPass) {
                m_bDstExisted = true;
                priSend(request);
                return true;
            }
            const bool exists = m_bDstExisted;
            const bool isFolder = m_bDstIsFolder;
            if (!exists || (m_bOverwriteAll && !isFolder)) {
                priSend(request);
                return true;
            }
            if (isFolder) {
                priNoteNotWritten(EWhy::kFolderInTheWay);
                return priFinish(saving);
            }
            m_bAwaiting = true;
            m_bAnswered = false;
            FWideString native;
            URLToNativePath(dstURL, native);
            // A copy's question names its file too: the last question's name must not stay.
            (saving && m_bDstIsSource ? m_pOnOverwriteIsSource : m_pOnOverwriteIsOther)->Fire(nullptr);
            // Within a batch every question keeps the batch's buttons in their places, its last
            // one too: a hand that answered the others alike would meet Cancel there.
            // The batch's total counts the request in service and every one waiting.
            const bool batch = m_nBatchTotal > 1 || m_bTellWhenDone;
            if (!batch) {
                m_pOnShowOverwrite->Fire(nullptr);
                priFireText(m_pOnSetOverwriteName, native);
            } else {
                m_pOnShowMultiOverwrite->Fire(nullptr);
                priFireText(m_pOnSetMultiOverwriteName, native);
            }
            m_pOnSetReply->Fire(static_cast<FIUiRelay*>(this));
            return false;
        }
        if (!m_bAnswered)
            return false;
        m_bAwaiting = false;
        if (!m_bOverwrite) {
            // "Cancel" ends the batch here: this image and the rest are cancelled.
            if (m_bCancelAnswered)
                m_bBatchCancelled = true;
            priNoteNotWritten(m_bCancelAnswered ? EWhy::kCancelled : EWhy::kSkipped);
            return priFinish(saving);
        }
        priSend(request);
        return true;
    }
    case kInProgress:
        // Its progress and its end come as replies.
        return false;
    default:
        // Refused while it was handed over.
        return priEnded(saving);
    }
}

// Nothing is fired here: the bridge's last reply may come while the window's widgets are
// being destroyed. The next image's start moves the bar on.
bool FUiProgressWindow::priFinish(bool saving)
{
    m_nState = kIdle;
    ClearStatus(saving ? m_SaveReq.m_Async : m_CopyReq.m_Async);
    if (!saving)
        m_nCurKind = 0;
    return true;
}

void FUiProgressWindow::priReportWritten(const FWideString& url)
{
    m_written.push_back(priRead(url));
}

// Written files are told about once their properties are read, oldest first.
void FUiProgressWindow::priTakeWritten()
{
    while (!m_written.empty() && m_written.front()->Done()) {
        const std::shared_ptr<ImageRead> written = std::move(m_written.front());
        m_written.pop_front();
        if (written->entry)
            m_pOnUpdateImage->Fire(written->entry.get());
    }
}

void FUiProgressWindow::priAbandonRead()
{
    FWorkLanes* lanes = PeekWorkLanes();
    for (std::shared_ptr<ImageRead>* read : {&m_pReading, &m_pNextRead}) {
        if (*read && lanes)
            lanes->Cancel(FWorkLanes::Key{this, (*read)->lane});
        read->reset();
    }
}

// A conversion the cancel came too late for is kept and shown like any finished one. The
// writers replace a file whole, so a cancelled one leaves none; should a file this request
// made be there all the same, it is removed outright: the user's Trash holds only what the
// user deleted.
void FUiProgressWindow::priEndCancelledSave()
{
    const FWideString written = m_SaveReq.m_usDstURL;
    if (m_SaveReq.m_Async.GetState() == kCompleted) {
        priReportWritten(written);
        priNoteWritten();
        return;
    }
    // The writers replace a file whole, so a cancelled conversion leaves no partial file;
    // only a file this request made is taken away, on a worker, also when the window goes
    // first.
    if (m_bDstExisted)
        return;
    FFileJobs::Call(
        FWorkLanes::Key{this, 0}, written,
        [written] {
            bool isFolder = false;
            if (!Exists(written, isFolder) || isFolder)
                return false;
            try {
                DeleteFileURL(written);
            } catch (const FException& e) {
                DebugTrace("FUiProgressWindow: the cancelled '%s' was not removed: %s\n", written.GetNarrow(),
                           e.GetMessage());
                return false;
            }
            return true;
        },
        [](const FWorkOutcome&, bool) {}, true);
}

// The transfer mark is set through the file information, which opens for reading: opening
// the source for writing would truncate a disk-backed camera file.
bool FUiProgressWindow::priCancelling()
{
    priEmptyQueue();
    priAbandonRead();
    // A cancel waits for no look at a folder or camera: nothing is left to stop.
    if (m_pLook) {
        if (FWorkLanes* lanes = PeekWorkLanes())
            lanes->Cancel(FWorkLanes::Key{this, m_pLook->lane});
        m_pLook.reset();
    }
    if (m_SaveReq.m_Async.IsInProgress()) {
        if (m_SaveReq.m_Async.IsCancelRequested())
            return false;
        m_SaveReq.m_Async.RequestCancel();
        m_bCancelPending = true;
        return true;
    }
    if (m_CopyReq.m_Async.IsInProgress()) {
        if (m_CopyReq.m_Async.IsCancelRequested())
            return false;
        m_CopyReq.m_Async.RequestCancel();
        return true;
    }
    if (m_bCancelPending) {
        m_bCancelPending = false;
        priEndCancelledSave();
    }
    priEndCancelledCopy();
    // Whatever the cancel found taken and not ended: read, asked about or not yet sent.
    if (m_bCurrentOpen)
        priNoteNotWritten(EWhy::kCancelled);
    ClearStatus(m_SaveReq.m_Async);
    ClearStatus(m_CopyReq.m_Async);
    m_bAwaiting = false;
    m_nState = kIdle;
    return true;
}

void FUiProgressWindow::priNoteCopySource()
{
    switch (m_CopyReq.m_eSourceFate) {
    case kCopySourceRemoved:
        ++m_nSourcesRemoved;
        priTellSourceGone(m_CopyReq.m_usFileURL);
        return;
    case kCopySourceKept:
        ++m_nSourcesKept;
        ++m_nSourcesNotRemoved;
        return;
    case kCopySourceKeptOnCancel:
        // Kept as the user asked by cancelling: no removal failed.
        ++m_nSourcesKept;
        return;
    case kCopySourceUnknown:
        // Neither removed nor kept: the copy's own notice says so.
        return;
    default:
        ++m_nSourcesKept;
        return;
    }
}

// A copy onto its own source is refused with words of its own, naming the file.
bool FUiProgressWindow::priTellOntoSource()
{
    if (m_CopyReq.m_Async.GetErrorCode() != kErrCopyOntoSource)
        return false;
    m_pOnOntoSource->Fire(nullptr);
    priFireCopyNote();
    return true;
}

// The cancel came while the copy was being put in place: the copy stays and is shown like any
// other, and the batch's one ending names it with what became of its source.
void FUiProgressWindow::priEndCancelledCopy()
{
    if (m_CopyReq.m_Async.GetState() != kCompleted)
        return;
    priReportWritten(m_CopyReq.m_usDstURL);
    priNoteWritten();
    priNoteCopySource();
    // An original not asked to go is still where it was: worth saying of a camera's.
    EWhy why = IsCameraURL(m_CopyReq.m_usFileURL) ? EWhy::kKeptCopyThere : EWhy::kKeptCopy;
    switch (m_CopyReq.m_eSourceFate) {
    case kCopySourceRemoved:
        why = EWhy::kKeptCopyRemoved;
        break;
    case kCopySourceKeptOnCancel:
        why = EWhy::kKeptCopySpared;
        break;
    case kCopySourceUnknown:
        why = EWhy::kKeptCopyUnknown;
        break;
    case kCopySourceKept:
        why = EWhy::kKeptCopyThere;
        break;
    default:
        break;
    }
    m_notWritten.push_back({m_nPosition, RequestFileName(m_CopyReq.m_usFileURL), why});
}

bool FUiProgressWindow::priKeptOnCancel() const
{
    return m_bBatchCancelled &&
           std::any_of(m_notWritten.begin(), m_notWritten.end(),
                       [](const NotWritten& item) { return item.why >= EWhy::kKeptCopy; });
}

// The copy's notice names the destination, as the user typed or chose its folder.
void FUiProgressWindow::priFireCopyNote()
{
    FWideString native;
    if (!URLToNativePath(m_CopyReq.m_usDstURL, native))
        native = RequestFileName(m_CopyReq.m_usDstURL);
    priFireText(m_pOnCopyNote, native);
}
