#pragma once

// The model behind every thumbnail browser: the entries of one folder as a doubly linked
// chain, the folder readers (synchronous, or as a job of the work lanes), the filter and
// its counters, sorting, the shown range, the thumbnail queue and the batch operations that
// Idle advances.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FWideString.h"

#include "FBlockPool.h"
#include "FEngineAccess.h"
#include "FFileJobs.h"
#include "FIPEngineService.h"

class FIPManagerRequest;
class FImageFileListEntry;
struct FImageFileFacts;
struct FUnreadableImage;

struct ImageCount {
    int m_nCount = 0;
    int64_t m_nBytes = 0;
};

enum BatchKind : int {
    kBatchNone = 1,
    kBatchRotateCW = 2,
    kBatchRotateCCW = 3,
    kBatchMark = 4,
    kBatchUnmark = 5,
    kBatchLock = 6,
    kBatchUnlock = 7,
    kBatchDelete = 8,
};

// Counter indices of m_aCounts.
enum : int {
    kCountAll = 0,
    kCountVisible = 1,
    kCountMarked = 2,
    kCountLocked = 3,
    kCountTransferred = 4,
    kCountSelected = 5,
    kCountRaw = 6,
    kCountKinds = 7,
};

// Bits of AnyMatching.
enum : int {
    kMatchSelected = 0x0001,
    kMatchNotSelected = 0x0002,
    kMatchRaw = 0x0004,
    kMatchNotRaw = 0x0008,
    kMatchCamera = 0x0010,
    kMatchNotCamera = 0x0020,
    kMatchTransferred = 0x0040,
    kMatchNotTransferred = 0x0080,
    kMatchMarked = 0x0100,
    kMatchNotMarked = 0x0200,
    kMatchLocked = 0x0400,
    kMatchNotLocked = 0x0800,
    kMatchVisible = 0x1000,
    kMatchNotVisible = 0x2000,
};

using FEntryApproval = bool (*)(void* context, FImageFileListEntry* entry);
using FEntryStep = bool (*)(void* context, FImageFileListEntry* entry);
using FThumbnailDone = void (*)(void* context, FImageFileListEntry* entry);

// Visible indices [first, end) of the entries whose thumbnails are kept: the rows a view
// shows and those near them. A view that hears of removals after the list made them may
// have let go of thumbnails the list still holds for the range: it names the images it
// lacks in `lacking`, and is handed those again.
struct FShownRange {
    int first = 0;
    int end = 0;
    const std::vector<FWideString>* lacking = nullptr;
    bool operator==(const FShownRange& other) const { return first == other.first && end == other.end; }
    bool Holds(int index) const { return index >= first && index < end; }
};

// One queued thumbnail. The entry is null once its entry left the list.
struct ThumbnailRequest {
    ThumbnailRequest* m_pPrev = nullptr;
    ThumbnailRequest* m_pNext = nullptr;
    FImageFileListEntry* m_pEntry = nullptr;
    // What is asked, and how far it got: in progress once posted to the engine.
    // Null until the job is posted.
    std::unique_ptr<FIPManagerRequest> m_pRequest;
    // The engine's ticket while the job is at the engine, whose answer comes back through the
    // lanes' delivery; 0 otherwise.
    uint64_t m_uTicket = 0;
    int m_nBusyRetries = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;

    bool IsPosted() const;
};

// Image files by name: ".q7f", ".tif", ".tiff", ".jpg", ".jpeg", without regard to case.
bool IsImageFileName(const FWideString& name);
// Files of a folder that count as images and are not empty; false when the folder cannot
// be opened.
bool CountImageFilesInFolder(const FWideString& folderURL, int* count, int64_t* bytes);
// Whether the folder holds an image file that is not empty: the count above, up to the first
// (a camera's card is asked at each change, and each file counted is a question to the camera).
bool FolderHoldsImageFiles(const FWideString& folderURL);
// A byte total as the counts show it: "(12.3 MB)".
FWideString ByteSizeInParentheses(int64_t bytes);

class FImageFileList
{
public:
    // The process's engine service, unless another is given (tests, tools); a null one
    // leaves thumbnails unasked.
    FImageFileList();
    explicit FImageFileList(FIPEngineService* engine);
    // Stops and joins a running scan, empties the list and ends every queued thumbnail.
    ~FImageFileList();
    FImageFileList(const FImageFileList&) = delete;
    FImageFileList& operator=(const FImageFileList&) = delete;

    // Folder readers. ReadFolder lists only raw files of a camera folder and leaves out
    // files whose properties cannot be read; the scan keeps both.
    bool ReadFolder(FIPEngineService* engine, const FWideString& folderURL);
    // The same as a job of the work lanes; false while a scan runs. The scan reads into a read
    // of its own, which comes into the list as the job's end is delivered; until IsScanDone
    // answers true the list is the scan's: call nothing else on it.
    bool StartScan(FIPEngineService* engine, const FWideString& folderURL);
    bool IsScanDone();
    // The files a running scan has found so far; 0 when none runs.
    int GetScanFound() const;
    // ReadFolder for the user-interface thread: BeginRead empties the list and starts reading
    // the folder as a job of the work lanes, which also opens it: a folder it cannot open is
    // read as empty. The files read come with the lanes' deliveries. ContinueRead never
    // waits (but for an unbounded budget, which delivers the lanes itself until the job
    // ended: for tools without a loop): each call takes into the list the files delivered
    // since the last one, placed in the list's order, filtered and counted, so that a large
    // folder shows as it is read; it answers true once the job's end was delivered and the
    // list holds every file. Clear, ReadFolder and another BeginRead drop a read under way,
    // never waiting for its reader.
    bool BeginRead(FIPEngineService* engine, const FWideString& folderURL);
    bool ContinueRead(double budgetSeconds);
    bool IsReading() const { return m_pRead != nullptr; }

    void Append(FImageFileListEntry* entry);
    void InsertBefore(FImageFileListEntry* entry, FImageFileListEntry* next);
    void InsertAfter(FImageFileListEntry* entry, FImageFileListEntry* prev);
    void InsertSorted(FImageFileListEntry* entry);
    // Drops the entry's queued thumbnails first, then deletes it and refilters.
    void Remove(FImageFileListEntry* entry);
    void Clear();
    bool Add(FImageFileListEntry* entry);
    void AddCopies(const FImageFileListEntry* first);
    // The file lies in the list's folder.
    bool HoldsFolderOf(const FWideString& fileURL) const;
    FImageFileListEntry* AddFile(FIPEngineService* engine, const FWideString& fileURL);

    void StoreSortMethod(int method);
    void StoreReverseSort(bool reverse);
    void SetFilterMethod(int method);
    void SetBriOnly(bool rawOnly);
    void Refilter();
    void DeselectHidden();

    // Ignores case, so of two files whose names differ only in case the first is found.
    FImageFileListEntry* FindByURL(const FWideString& url) const;
    bool SelectByURL(const FWideString& url, bool select);
    // SelectByURL for each of `urls`, in one walk of the list however many they are.
    void SelectByURLs(const std::vector<FWideString>& urls, bool select);
    // Keeps the reason on the image's entry, which stays listed; null when it is not listed.
    FImageFileListEntry* MarkUnreadable(const FUnreadableImage& image);
    FImageFileListEntry* FirstSelected() const;
    FImageFileListEntry* FirstVisible() const;
    FImageFileListEntry* FirstSelectedRaw() const;
    FImageFileListEntry* FirstRawSelectedOf(const FImageFileListEntry* entry) const;
    bool AnyMatching(int flags) const;
    // AnyMatching of each of `count` flag sets, in one walk of the list; given `selected`, the
    // same walk counts the selected entries too (GetSelectedCount).
    void AnyMatching(const int* flags, bool* found, size_t count, int* selected = nullptr) const;
    int GetCount() const;
    int GetSelectedCount() const;
    bool AllSelectedRawMarked() const;
    bool AllSelectedLocked() const;
    int ForEach(void* context, int (*callback)(void*, FImageFileListEntry*));
    // The entry may be a copy held elsewhere: the list's own entry of that URL is the start.
    FImageFileListEntry* GetPrevVisible(const FImageFileListEntry* entry) const;
    FImageFileListEntry* GetNextVisible(const FImageFileListEntry* entry) const;

    // Sorting.
    void SetSort(int method, bool reverse);
    void SetSortMethod(int method);
    void SetReverseSort(bool reverse);
    void Resort();
    bool Sort(int method);
    void Reverse();

    // Thumbnail queue and batch operations, advanced by Idle. Only the entries of the shown
    // range are asked for thumbnails and keep them: a folder of thousands would otherwise
    // hold every thumbnail in the cache and leave no room to develop an image. The others
    // give theirs back and are asked again once the range reaches them. Until a view tells
    // its range, every entry counts as shown.
    bool RequestThumbnails(int width, int height, void* context, FThumbnailDone callback);
    void CancelPending();
    void ReleaseThumbnails();
    void SetShownRange(const FShownRange& range);
    bool IsShown(const FImageFileListEntry* entry) const;
    void Idle();
    bool RotateSelected(FIPEngineService* engine, bool clockwise, void* approvalContext,
                        FEntryApproval approval, void* stepContext, FEntryStep step);
    bool MarkSelected(FIPEngineService* engine, bool mark, void* stepContext, FEntryStep step);
    bool LockSelected(bool lock, void* stepContext, FEntryStep step);
    // The approval is asked before each file is touched; a refusal keeps file and entry.
    bool DeleteSelected(void* approvalContext, FEntryApproval approval, void* stepContext, FEntryStep step);
    bool DeleteUnlockedRaw(void* approvalContext, FEntryApproval approval, void* stepContext,
                           FEntryStep step);
    void ClearPendingFlags();
    bool IsBatchRunning() const { return m_eBatch != kBatchNone; }
    // A file's change of a batch is out (its engine job, its lock write or its move to the
    // trash), also after its
    // batch ended: the next batch starts its first file once it is answered.
    bool IsBatchChangeOut() const { return m_uBatchTicket != 0; }
    // URLs of the files whose mark or rotation a batch could not write, oldest
    // first, handed over once: the window that started the batch tells the user.
    std::vector<FWideString> TakeUnwrittenChanges();
    bool HasQueuedThumbnails() const { return m_pFirstRequest != nullptr || m_owed.asked; }
    // Entries (and dropped reads) that Clear took out and Idle has yet to free.
    bool HasClearedEntries() const { return m_pCleared != nullptr || !m_retiredReads.empty(); }
    // Changes whenever an entry is deleted; the token expires with the list. Whoever keeps
    // the list's entry pointers across calls checks both before touching them.
    unsigned GetRemovals() const { return m_uRemovals; }
    std::weak_ptr<const void> GetLifeToken() const { return m_pLife; }
    int GetQueuedThumbnailCount() const;
    // The visible entries in their order as the last filter left them, so that a view of ten
    // thousand need not walk the chain; null once the chain changed since.
    const std::vector<FImageFileListEntry*>* GetVisibleEntries() const
    {
        return m_bVisibleCurrent ? &m_visible : nullptr;
    }

    // Freeing cleared entries per Idle or ContinueRead call.
    static constexpr std::chrono::microseconds kClearBudget{1000};
    // Seconds of batch work per Idle call.
    static constexpr double kBatchBudget = 0.008;
    // The engine lane of a batch's changes.
    static constexpr uintptr_t kBatchLane = 1;
    // Times a thumbnail refused by a busy manager is asked again.
    static constexpr int kBusyRetries = 3;
    // Thumbnail jobs at the engine at once.
    static constexpr int kPostedAtOnce = 32;
    // Property jobs of a read at the engine at once: enough that its managers never run dry.
    static constexpr size_t kPropsAhead = 256;
    // While a folder is read, what the reader handed over is taken into the list once it is
    // at least 1/kTakeGrowth of what the list holds.
    static constexpr size_t kTakeGrowth = 4;
    // ... or once it has waited this long.
    static constexpr std::chrono::milliseconds kTakeWait{300};

    // The thumbnail queue's way to the engine; none for a list made with a null service.
    FEngineAccess m_engine;
    bool m_bEngine = true;
    FWideString m_usFolderURL;
    bool m_bInIdle = false;
    int m_nSortMethod = 1;
    bool m_bReverse = false;
    int m_nFilterMethod = 1;
    bool m_bRawOnly = false;
    BatchKind m_eBatch = kBatchNone;
    FImageFileListEntry* m_pHead = nullptr;
    FImageFileListEntry* m_pTail = nullptr;
    FImageFileListEntry* m_pBatchEntry = nullptr;
    // The batch's service; null once it ended.
    FIPEngineService* m_pBatchEngine = nullptr;
    void* m_pBeforeEachContext = nullptr;
    FEntryApproval m_pfnBeforeEach = nullptr;
    void* m_pAfterEachContext = nullptr;
    FEntryStep m_pfnAfterEach = nullptr;
    void* m_pThumbnailContext = nullptr;
    FThumbnailDone m_pfnThumbnailDone = nullptr;
    ThumbnailRequest* m_pFirstRequest = nullptr;
    int m_nThumbWidth = 0;
    int m_nThumbHeight = 0;
    bool m_bShownKnown = false;
    FShownRange m_shown;
    ImageCount m_aCounts[kCountKinds];

    // Test hook: called by the scan after each file it found.
    void (*m_pfnScanProgress)(void* context, int placed) = nullptr;
    void* m_pScanProgressContext = nullptr;

private:
    // Links an entry in after the tail without counting it.
    void priLinkAtEnd(FImageFileListEntry* entry);
    // An entry put in from outside while a folder is read: the read leaves its file out.
    void priNoteAdded(const FImageFileListEntry* entry);

public:
    // A folder read under way (defined with the reader's code).
    struct FolderRead;
    // An entry for the named file with its own facts, asking its properties (`asked`) when it
    // can be opened; null for a file the read leaves out.
    static std::unique_ptr<FImageFileListEntry> PrepareEntry(const FolderRead& read, const FWideString& name,
                                                             bool& asked);
    // Whether an entry shows under the filter, and Refilter over a chain of entries.
    static bool Passes(const FImageFileListEntry* entry, int filterMethod, bool rawOnly);
    // `visible`, when given, gets the visible entries in their order. With `shown`, an entry
    // outside it gives back its thumbnail, and `owedShown` gets the entries inside it whose
    // thumbnail is owed.
    static void FilterChain(FImageFileListEntry* head, int filterMethod, bool rawOnly,
                            ImageCount (&counts)[kCountKinds],
                            std::vector<FImageFileListEntry*>* visible = nullptr,
                            const FShownRange* shown = nullptr,
                            std::vector<FImageFileListEntry*>* owedShown = nullptr);
    // Orders entries as Sort orders the list, setting each one's sort key.
    static void SortEntries(std::vector<FImageFileListEntry*>& entries, int method);
    // An entry with its key as the user's locale compares it, made once per entry.
    struct SortItem {
        std::string collation;
        FImageFileListEntry* entry = nullptr;
    };
    static SortItem MakeSortItem(FImageFileListEntry* entry, int method);
    // Sort's order: ties the locale leaves are broken by the key's units, then by URL.
    static bool SortsBefore(const SortItem& a, const SortItem& b);

private:
    std::shared_ptr<FolderRead> priOpenRead(FIPEngineService* engine, const FWideString& folderURL, bool scan,
                                            bool listOnThread);
    void priFinishRead();
    // A reader's end was delivered: a scan's entries come into the list.
    void priReaderEnded(FolderRead& read);
    // Puts a read's entries in the list: spliced in as the reader linked them when they fit.
    void priTakeFound(FolderRead& read);
    // A sliced read's files read so far (with `rest`, also those it left unfinished) go into
    // the list in its order: merged with those taken before while nothing else changed the
    // list, else sorted with the list's own.
    void priTakeReady(FolderRead& read, bool rest);

    bool priPasses(const FImageFileListEntry* entry) const;
    bool priRead(FIPEngineService* engine, const FWideString& folderURL, bool scan);
    void priUnlink(FImageFileListEntry* entry);
    void priResetBatch();
    bool priStartBatch(BatchKind kind, FIPEngineService* engine, void* approvalContext,
                       FEntryApproval approval, bool setApproval, void* stepContext, FEntryStep step);
    ThumbnailRequest* priQueueThumbnail(FImageFileListEntry* entry, int width, int height,
                                        ThumbnailRequest* tail);
    ThumbnailRequest* priNewThumbnailRequest(ThumbnailRequest* tail);
    ThumbnailRequest* priAllocRequest();
    // Queues what RequestThumbnails asked for and was not queued yet.
    void priQueueOwed();
    // An entry out of the shown range gives its thumbnail back, owed until it is shown again.
    void priDropUnshown(FImageFileListEntry* entry);
    // Queues the shown entries whose thumbnails are owed, at the size each was asked for.
    void priQueueShownOwed(const std::vector<FImageFileListEntry*>& entries);
    // The shown entries named that hold a thumbnail go to the thumbnail callback again.
    void priHandOverLacking(const std::vector<FWideString>& urls);
    // The shown entries give their thumbnails back to the cache now; Clear frees them later.
    void priReleaseShownThumbnails();
    void priFreeRequest(ThumbnailRequest* node);
    void priRemoveRequest(ThumbnailRequest* node);
    // A posted job still running is cancelled; its result is dropped when it ends.
    void priCancelPosted(ThumbnailRequest* node);
    // Each request is its own lane of the list at the engine.
    FIPEngineService::Key priThumbnailKey(const ThumbnailRequest* node) const;
    // Posts waiting requests while fewer than kPostedAtOnce are at the engine.
    void priPostWaiting();
    void priThumbnailAnswered(ThumbnailRequest* node, FIPJobResult& result);
    void priDropRequestsOf(const FImageFileListEntry* entry);
    void priDetachRequest(ThumbnailRequest* node);
    void priQueuePass();
    void priBatchStep();
    // Each file of a batch: its change asked for, then answered on a later call.
    FIPEngineService* priBatchService();
    bool priSubmitBatchChange(FImageFileListEntry* entry);
    void priBatchChangeWritten(unsigned generation, bool turn, bool mark, FFileJobs::HeaderWrite& write);
    void priBatchTurnRead(unsigned generation, FFileJobs::FileRead& read);
    // The lock (or, with `trash`, the move to the trash) is written on a worker and answered
    // on a later call.
    void priStartFileWrite(FImageFileListEntry* entry, bool lock, bool trash);
    void priFileWritten(bool lock, bool trash, bool applied);
    // Reports the file whose change ended (null: its entry left the list) and moves on.
    void priBatchFileDone(FImageFileListEntry* reported, bool report, unsigned generation);
    void priAdvanceBatch();
    // Before the list goes: nothing of a change still out is answered later (its job puts back
    // any lock it lifted).
    void priEndBatchChange();
    void priStopScan();
    void priFreeCleared(std::chrono::microseconds budget);
    // Clear drops the read under way; its reader is left to end.
    void priRetireRead();
    // Frees the dropped reads' entries whose readers have ended, counting each in `n` as
    // priFreeCleared does; false once `end` has passed (unless `all`).
    bool priFreeRetiredReads(bool all, std::chrono::steady_clock::time_point end, int& n);

    std::shared_ptr<FolderRead> m_pRead;
    // The scan's read; null when none runs.
    std::shared_ptr<FolderRead> m_pScanRead;
    // Changes whenever a batch starts or ends, so a step can tell that a callback
    // replaced or ended the batch it runs in.
    unsigned m_uBatchGeneration = 0;
    // The file of the change out; its entry is null once it left the list.
    struct BatchChange {
        FImageFileListEntry* entry = nullptr;
        FWideString url;
        unsigned generation = 0;
    };
    BatchChange m_batchChange;
    uint64_t m_uBatchTicket = 0;
    // The service of the last batch, kept while the list lives: an answer still out may be its.
    FIPEngineService* m_pBatchService = nullptr;
    // Counts entries deleted, so a report can tell whether its entry may have gone.
    unsigned m_uRemovals = 0;
    // Chained by m_pNext; nothing but priFreeCleared touches them.
    FImageFileListEntry* m_pCleared = nullptr;
    // Reads that Clear dropped, until their readers have ended and their entries are freed.
    std::vector<std::shared_ptr<FolderRead>> m_retiredReads;
    FBlockPool<ThumbnailRequest, &ThumbnailRequest::m_pNext> m_requests;
    struct OwedThumbnails {
        bool asked = false;
        int width = 0;
        int height = 0;
        int filterMethod = 1;
        bool rawOnly = false;
    };
    OwedThumbnails m_owed;
    // Requests at the engine now.
    int m_nPosted = 0;
    std::vector<FWideString> m_unwrittenChanges;
    std::vector<FImageFileListEntry*> m_visible;
    bool m_bVisibleCurrent = false;
    std::shared_ptr<const void> m_pLife = std::make_shared<int>(0);
};
