#pragma once

// PROGRESS_WIN_MGR: the one worker of every conversion and copy. Requests handed in with
// "ProcAndSave" and "CopyFile" are copied into a first-in, first-out queue; each tick
// takes the next, shows it, asks before overwriting, sends it to the bridge object with
// ON_DO_IMAGE_PROC and follows the bridge's replies: its progress, then its end. A folder
// that can take no more (full, gone, not writable) stops the batch's requests to it, as a
// camera that went (or whose card went) stops those from it, and the batch's ending names
// every image not written and why.

#include <chrono>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "FEngineAccess.h"
#include "FFolderFault.h"
#include "FUiIpObjectRequest.h"
#include "FUiObject.h"

class FIPEngineService;
class FIUiObjectFactory;
class FImageFileListEntry;

struct FUiProgressQueueNode {
    bool m_bFirstOfBatch = false;
    FUiIpObjectRequest* m_pRequest = nullptr;
    FUiProgressQueueNode* m_pNext = nullptr;
    // 0 process and save, 1 copy.
    unsigned char m_nKind = 0;
};

class FUiProgressWindow : public FUiObject
{
public:
    enum EState { kIdle = 0, kTakeNext = 1, kSaving = 2, kCopying = 3, kCancelling = 4 };
    // Why an image of the batch was not written, as its ending names it.
    enum class EWhy {
        kUnread,
        kFailed,
        kSkipped,
        kFolderInTheWay,
        kCancelled,
        // Left when the batch stopped because its folder could take no more.
        kStopped,
        kFolderFull,
        kFolderGone,
        kFolderReadOnly,
        // Failed, and left, because the camera or its card went.
        kCameraGone,
        kCardGone,
        kCameraStopped,
        kCardStopped,
        // The camera is there with its card, and the image is not on it any more.
        kGoneFromCamera,
        // Written: the copy a cancel left in place, by what became of its original.
        kKeptCopy,
        kKeptCopyRemoved,
        kKeptCopySpared,
        kKeptCopyUnknown,
        kKeptCopyThere
    };
    static constexpr int kWhyCount = static_cast<int>(EWhy::kKeptCopyThere) + 1;
    // What stops the batch's requests to a folder, or from a camera.
    enum class EStop { kFolderFull, kFolderGone, kFolderReadOnly, kCameraGone, kCardGone };
    // Longest the destructor waits for a bridge to let go of a cancelled request.
    static constexpr int kDestructorPasses = 6000;

    // `engine` (kept, not owned) stands in for the process's engine service; null takes that.
    explicit FUiProgressWindow(const char* typeName, FIPEngineService* engine = nullptr);
    ~FUiProgressWindow() override;
    FUiProgressWindow(const FUiProgressWindow&) = delete;
    FUiProgressWindow& operator=(const FUiProgressWindow&) = delete;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    void ProcessQueue();

    int GetState() const { return m_nState; }
    // Whether the batch waits for a look at the folder or camera that failed it before going on.
    bool IsLooking() const { return m_pLook != nullptr || m_pFiltering != nullptr; }
    int GetWaitingCount() const { return m_nWaiting; }
    bool IsBatchRunning() const { return m_bBatchRunning; }
    // Endings told and waiting for the one on screen to be read.
    size_t GetEndingsWaiting() const { return m_endings.size(); }
    const FUiIpObjectProcAndSaveReq& GetSaveRequest() const { return m_SaveReq; }
    const FUiIpObjectCopyReq& GetCopyRequest() const { return m_CopyReq; }

private:
    void priAppend(FUiIpObjectRequest* request, unsigned char kind);
    void priEmptyQueue();
    // Each returns true for "again" and false for "stop".
    bool priIdle();
    bool priTakeNext();
    bool priTakeRead();
    void priTakeWritten();
    void priAbandonRead();
    void priReadAhead();
    // The image's file as the browser shows it, and whether its destination is there.
    struct ImageRead;
    std::shared_ptr<ImageRead> priRead(const FWideString& url);
    // `sourceURL`, when given, is the file a save reads: a destination that is that file is
    // told with the overwrite question.
    void priCheckDestination(const std::shared_ptr<ImageRead>& read, const FWideString& dstURL,
                             const FWideString& sourceURL);
    bool priFollow(FUiIpObjectRequest& request, const FWideString& dstURL, bool saving);
    bool priFinish(bool saving);
    bool priCancelling();
    void priEndCancelledSave();
    void priSend(FUiIpObjectRequest& request);
    void priReplied(const FUiIpObjectReply& reply);
    // The request in service ended: reports it and leaves it.
    bool priEnded(bool saving);
    void priReportWritten(const FWideString& url);
    // The request in service was not written: its source joins the names told when the
    // batch ends, with why.
    void priNoteNotWritten(EWhy why);
    // The queue's entries are dropped, each to be told as not written for `why`.
    void priDropQueue(EWhy why);
    // Each works until the tick's slice of time is spent; true once nothing is left to do.
    bool priTellDropped();
    bool priComposeNames();
    void priFreeSpent();
    // The dropped requests are told and the ending's names written out.
    bool priEndingReady();
    std::chrono::steady_clock::time_point priSliceEnd() const;
    void priForgetDropped();
    // The request in service wrote its file.
    void priNoteWritten();
    // A request failed for its folder's sake: the folder is looked at before the batch goes
    // on, and when it bears the failure out, the batch's requests to it stop.
    void priLookAtFolder(const FWideString& dstURL, FFolderFault fault);
    // A request from a camera failed: the camera is looked at before the batch goes on, and
    // when it or its card went, that explains the failure and the requests from it stop.
    void priLookAtCamera(const FWideString& sourceURL);
    bool priLookDone();
    // Goes through the requests queued when a folder stopped the batch, a slice at a time
    // unless `all`; true once through.
    bool priFilterStopped(bool all);
    void priForgetFiltering();
    // Drops a queued request to a folder, or from a camera, that stopped the batch, at
    // `position` in the batch; true when it did.
    bool priDropStopped(FUiProgressQueueNode*& node, int position);
    FWideString priWhyText(EWhy why) const;
    RelayEvent* priStopHeading(EStop stop) const;
    void priFireProgress();
    void priClearFigures();
    // The batch's share done, the image in service counted by its own progress.
    void priFireBatchProgress(double imageProgress);
    void priNoteFolder(const FWideString& dstURL);
    void priTellSourceGone(const FWideString& sourceURL);
    // An ending as its notice tells it: the events that fill the notice's lines in order, each
    // with its text when it has one, and the names of the images not written. Made whole when
    // the batch ends, so that nothing said later (another batch's start or end) changes it.
    struct Told {
        struct Line {
            RelayEvent* event = nullptr;
            bool hasText = false;
            FWideString text;
        };
        std::vector<Line> lines;
        // Told with the names of the images not written; otherwise as a batch done.
        bool listed = false;
        FWideString names;
        void Say(RelayEvent* event) { lines.push_back({event, false, FWideString()}); }
        void Say(RelayEvent* event, const FWideString& text) { lines.push_back({event, true, text}); }
    };
    // Tells how the batch ended, when its starter asked or an image failed, and forgets the
    // batch's counts.
    void priTellEnd();
    // The next ending waiting, shown once no ending of this window is on the screen.
    void priShowEnding();
    // A copy's end: its source's fate counted for the ending, or its refusal told.
    void priNoteCopySource();
    bool priTellOntoSource();
    // The ending's lines on the copies' sources, and the copy a late cancel left in place.
    void priTellSources(Told& told);
    void priEndCancelledCopy();
    // The batch was cancelled and its ending names the copy the cancel left in place.
    bool priKeptOnCancel() const;
    void priFireCopyNote();
    void priFireText(RelayEvent* event, const FWideString& text);
    // A copy from a camera joined the batch, or the batch that held one ended.
    void priNoteDownloading(bool downloading);

    int m_nState = kIdle;
    FEngineAccess m_engine;
    bool m_bThumbSizeSet = false;
    int m_nThumbWidth = 0;
    int m_nThumbHeight = 0;
    std::unique_ptr<FImageFileListEntry> m_pCurEntry;
    // The image's read and the next image's, answered on the loop's delivery; the written
    // files' reads, told of oldest first.
    std::shared_ptr<ImageRead> m_pReading;
    std::shared_ptr<ImageRead> m_pNextRead;
    FWideString m_usNextRead;
    std::deque<std::shared_ptr<ImageRead>> m_written;
    uintptr_t m_uNextLane = 1;
    unsigned char m_nCurKind = 0;
    bool m_bCancelPending = false;
    bool m_bSending = false;
    // Whether the destination was there before the conversion was sent: only a file this
    // request made may be removed when it is cancelled.
    bool m_bDstExisted = false;
    bool m_bDstIsFolder = false;
    bool m_bDstIsSource = false;
    FUiIpObjectProcAndSaveReq m_SaveReq;
    FUiIpObjectCopyReq m_CopyReq;

    int m_nWaiting = 0;
    int m_nBatchTotal = 0;
    int m_nTaken = 0;
    FUiProgressQueueNode* m_pHead = nullptr;
    FUiProgressQueueNode* m_pTail = nullptr;
    double m_dLastProgress = 0.0;
    // The window shows an image's place in its batch, which the next batch must not inherit.
    bool m_bFiguresShown = false;

    bool m_bBatchRunning = false;
    bool m_bNextBeginsBatch = true;
    bool m_bAwaiting = false;
    bool m_bAnswered = false;
    bool m_bOverwrite = false;
    bool m_bOverwriteAll = false;
    bool m_bCancelAnswered = false;

    RelayEvent* m_pOnImageInQueue = nullptr;
    RelayEvent* m_pOnImageInfo = nullptr;
    RelayEvent* m_pOnNoImage = nullptr;
    RelayEvent* m_pOnDstImageName = nullptr;
    RelayEvent* m_pOnDoImageProc = nullptr;
    RelayEvent* m_pOnProgress = nullptr;
    RelayEvent* m_pOnQueueEmpty = nullptr;
    RelayEvent* m_pOnImageError = nullptr;
    RelayEvent* m_pOnCancel = nullptr;
    RelayEvent* m_pOnShowMultiOverwrite = nullptr;
    RelayEvent* m_pOnShowOverwrite = nullptr;
    RelayEvent* m_pOnSetReply = nullptr;
    RelayEvent* m_pOnUpdateImage = nullptr;
    RelayEvent* m_pOnSetFileX = nullptr;
    RelayEvent* m_pOnSetFileY = nullptr;
    RelayEvent* m_pOnSetMultiOverwriteName = nullptr;
    RelayEvent* m_pOnSetOverwriteName = nullptr;
    RelayEvent* m_pOnNotSaved = nullptr;
    RelayEvent* m_pOnBatchProgress = nullptr;
    RelayEvent* m_pOnSourceDeleted = nullptr;
    RelayEvent* m_pOnDoneCount = nullptr;
    RelayEvent* m_pOnDoneFolder = nullptr;
    RelayEvent* m_pOnDoneSeveralFolders = nullptr;
    RelayEvent* m_pOnDoneLeftOut = nullptr;
    RelayEvent* m_pOnBatchDone = nullptr;
    RelayEvent* m_pOnDoneSomeNotWritten = nullptr;
    RelayEvent* m_pOnDoneNoneWritten = nullptr;
    RelayEvent* m_pOnOverwriteIsSource = nullptr;
    RelayEvent* m_pOnOverwriteIsOther = nullptr;
    RelayEvent* m_pOnOntoSource = nullptr;
    RelayEvent* m_pOnDoneCopies = nullptr;
    RelayEvent* m_pOnDoneNoCopies = nullptr;
    RelayEvent* m_pOnDoneSourcesRemoved = nullptr;
    RelayEvent* m_pOnDoneSourcesKept = nullptr;
    RelayEvent* m_pOnDoneSourcesNotRemoved = nullptr;
    RelayEvent* m_pOnDoneSourcesAsAsked = nullptr;
    RelayEvent* m_pOnCopyNote = nullptr;
    RelayEvent* m_pOnDoneCancelled = nullptr;
    RelayEvent* m_pOnDoneFolderFull = nullptr;
    RelayEvent* m_pOnDoneFolderGone = nullptr;
    RelayEvent* m_pOnDoneFolderReadOnly = nullptr;
    RelayEvent* m_pOnDoneCameraGone = nullptr;
    RelayEvent* m_pOnDoneCardGone = nullptr;
    RelayEvent* m_pOnDoneDetailSomeNotWritten = nullptr;
    RelayEvent* m_pOnDoneDetailNoneWritten = nullptr;
    RelayEvent* m_pOnDoneDetailNone = nullptr;
    RelayEvent* m_pOnDoneHeading = nullptr;
    RelayEvent* m_pOnFailHeading = nullptr;
    RelayEvent* m_pOnFailDetail = nullptr;
    RelayEvent* m_pOnDownloading = nullptr;
    // The words a starter gives its batch's ending (display string names): the heading of the
    // notice of a batch done, and the heading and detail of one that failed. Those given are
    // kept for the requests the starter queues next; the batch has its first starter's, a
    // starter that joins it giving only what the batch lacks.
    struct Words {
        FWideString doneHeading;
        FWideString failHeading;
        FWideString failDetail;
    };
    Words m_nextWords;
    Words m_batchWords;
    // Endings told and not yet shown, oldest first; one is on the screen until it is read.
    std::deque<Told> m_endings;
    bool m_bEndingOpen = false;
    bool m_bEndingListed = false;
    // The batch holds a copy from a camera.
    bool m_bDownloading = false;
    // The batch's copies that were written: their sources removed, kept, and kept although
    // their removal was asked.
    int m_nSourcesRemoved = 0;
    int m_nSourcesKept = 0;
    int m_nSourcesNotRemoved = 0;
    // Position of the request in service within its batch, from 1.
    int m_nPosition = 0;
    // The batch's ending notice: asked for, requests taken, dropped unwritten and written,
    // where they were to go.
    bool m_bTellWhenDone = false;
    bool m_bBatchCancelled = false;
    int m_nDoneTaken = 0;
    int m_nDoneDropped = 0;
    int m_nDoneWritten = 0;
    FWideString m_usDoneFolder;
    bool m_bSeveralFolders = false;
    // The request in service is taken and not yet told as written or not.
    bool m_bCurrentOpen = false;
    // The batch's sources the ending names: those not written, and the copy a cancel left in
    // place. Their place in the batch, name, and why.
    struct NotWritten {
        int position = 0;
        FWideString name;
        EWhy why = EWhy::kFailed;
    };
    std::vector<NotWritten> m_notWritten;
    // Runs of requests the batch dropped, not yet told: the first's node, the position before
    // it in the batch, and why.
    struct Dropped {
        FUiProgressQueueNode* head = nullptr;
        int position = 0;
        EWhy why = EWhy::kCancelled;
    };
    std::deque<Dropped> m_dropped;
    // The ending's names as they are written out, in the batch's order, with each reason's
    // words.
    struct Ending {
        std::vector<size_t> order;
        size_t next = 0;
        FWideString text;
        FWideString whyText[kWhyCount];
    };
    std::unique_ptr<Ending> m_pEnding;
    // The names of an ending told, freed a slice a tick.
    std::vector<NotWritten> m_spent;
    static constexpr std::chrono::microseconds kSlice{2000};
    std::chrono::steady_clock::time_point m_sliceEnd;
    bool m_bInTick = false;
    // The folders and cameras (by their root) that stopped the batch, and why; the first one
    // heads the ending.
    struct Stop {
        FWideString place;
        EStop why = EStop::kFolderFull;
    };
    std::vector<Stop> m_stopped;
    struct Look;
    std::shared_ptr<Look> m_pLook;
    // The requests being gone through for a stopped folder: those left to look at, the next
    // one's place in the batch less one, those kept, and how many were waiting.
    struct Filtering {
        FUiProgressQueueNode* head = nullptr;
        int position = 0;
        FUiProgressQueueNode* kept = nullptr;
        FUiProgressQueueNode* keptTail = nullptr;
        int keptCount = 0;
        int waiting = 0;
    };
    std::unique_ptr<Filtering> m_pFiltering;
    // The display strings of the reasons are this prefix and the reason's name.
    FWideString m_usWhyPrefix;
    // Stands for every event while the manager is destroyed.
    RelayEvent m_silent{FWideString("")};
};

// Copies every field of a save request, the status block included.
void CopyProcAndSaveRequest(FUiIpObjectProcAndSaveReq& to, const FUiIpObjectProcAndSaveReq& from);
void CopyCopyRequest(FUiIpObjectCopyReq& to, const FUiIpObjectCopyReq& from);

// Registers "PROGRESS_WIN_MGR".
bool RegisterProgressWindowCreator(FIUiObjectFactory* factory);
