#pragma once

// MAIN_WIN_MGR: the logic of the main browser window. It owns the image file list of the
// folder being browsed, turns the script's commands into operations on it and fires the
// events that keep thumbnails, menus, counters and texts current.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "FEngineAccess.h"
#include "FFileJobs.h"
#include "FImageFileList.h"
#include "FShownWhileReading.h"
#include "FUiIpObjectRequest.h"
#include "FUiObject.h"
#include "FWideString.h"
#include "ImageChangeQuery.h"

class FIPEngineService;
struct FIPJobResult;
class FIUiMultiLangString;
class FIUiObjectFactory;
class FImageFileListEntry;

class FUiMainWindow : public FUiObject
{
public:
    // Events in their order of declaration.
    enum Event : int {
#define RB_MAIN_EVENT(name) name,
#include "FUiMainWindowEvents.inc"
#undef RB_MAIN_EVENT
        kEventCount
    };

    // `engine` (kept, not owned) stands in for the process's engine service; null takes that.
    explicit FUiMainWindow(const char* typeName, FIPEngineService* engine = nullptr);
    ~FUiMainWindow() override;
    FUiMainWindow(const FUiMainWindow&) = delete;
    FUiMainWindow& operator=(const FUiMainWindow&) = delete;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;
    // Connects a target to one of the events from code, as a script's EVENT tag would.
    bool AddEventTarget(const FWideString& eventName, const FWideString& message, FIUiRelay* target) override;

    FImageFileList& GetList()
    {
        return m_ImageFileList;
    }
    bool IsCameraMode() const
    {
        return m_bCameraMode;
    }
    int GetThumbnailSize() const
    {
        return m_nThumbnailSize;
    }
    const FWideString& GetDirectoryURL() const
    {
        return m_usDirectoryURL;
    }
    // Open the given image in review once the list is idle.
    void SetPendingReview(const FWideString& url)
    {
        m_usPendingReviewURL = url;
    }

    static const char* EventName(Event event);

    // A white-balance write (with its lock's lift and put-back) or its read-back is out.
    bool HasWritesOut() const;
    // A count of the camera's images is under way.
    bool IsCountingCamera() const
    {
        return m_pCameraCount != nullptr;
    }
    struct CameraCount;

    // While a download deletes what it copies, the view hears of the files gone at most this
    // often: each time the browser is drawn again, which on a display drawn in software costs
    // about what a copy does. A file gone after a quiet spell leaves it with the next tick.
    static constexpr int kGoneToldGapMs = 200;

    // Seconds of folder reading per command or tick: a large folder is read across ticks.
    static constexpr double kReadBudget = 0.004;
    double m_dReadBudget = kReadBudget;

private:
    bool priDispatch(const FWideString& message, void* data);
    bool priPanelCommand(const FWideString& message);
    bool priFire(Event event, void* data = nullptr);
    void priCloseCameraDialogs(Event closing, Event tell);
    void priFireBool(Event event, bool value);
    void priFireText(Event event, const FWideString& text);
    void priFireInt(Event event, int value);

    void priUpdateState();
    void priTickWork();
    void priUpdateFolderTexts();
    // `selected` is the list's GetSelectedCount when the caller has it at hand.
    void priUpdateImageInfo(int selected = -1);
    void priStatusTexts();
    FWideString priWord(FIUiMultiLangString* string, const char* fallback) const;
    FWideString priCountWord(int count, FIUiMultiLangString* one, FIUiMultiLangString* many,
                             const char* fallback) const;
    void priMenuState();
    void priRefreshVisible();
    void priRequestThumbnails(bool afterRead);
    void priFillList();
    void priListRead();
    // False when no read is under way.
    bool priReadSlice(double budgetSeconds);
    void priShowFolder(const FWideString& url);
    // Handlers of the script's commands, one each.
    void priPostCreation();
    void priLeaving();
    void priRefreshList();
    void priReviewImages();
    void priListPosition(FImageFileListEntry& given);
    void priDeleting(const FWideString& url);
    void priDropIfGone(const FWideString& url);
    // An entry whose file is gone leaves the list; the view hears of it with the tick.
    void priTakeOut(FImageFileListEntry* entry);
    // The entries taken out since the view last heard of some leave it together, and the
    // state is told once.
    void priTellGone(int elapsedMs);
    bool priReply2All(const FWideString& name);
    bool priWhiteBalancePressed();
    void priSetLanguage(const FWideString& language);
    void priNextLanguage();
    void priAutoLaunchWindow();
    // The auto-launch program's answer, which comes after the dialog has shown.
    void priAutoLaunchAnswered(bool on);
    void priDownload();
    void priDownloadRunning(bool running);
    void priDeleteAllCameraImages();
    void priCameraClock(int secondsSinceEpoch);
    // The camera's clock as last read, run on by this computer's clock while it is shown.
    void priAdvanceCameraClock();
    void priShowCameraClock(int64_t seconds);
    void priOpenLink(const char* key, const char* file, uintptr_t lane);
    void priUserGuide();
    // The notice of a guide that did not open: not installed, or nothing opened it.
    // `askedFrom`: the modal window in front when the guide was asked for.
    void priGuideNotOpened(const FWideString& url, bool installed, FIUiWindow* askedFrom);
    void priCopyPair(const std::vector<FWideString>& pair);
    void priCameraConnected(const FWideString* url);
    void priCardPresent(const int* capacityKiB);
    void priCardUsed(unsigned used);
    // The card's capacity and used space, written the current language's way.
    void priCardSizeTexts();
    void priSelectOne(const FWideString& url, bool select, bool update);
    void priSelectMany(const std::vector<FWideString>& urls, bool select);
    void priSelectionChanged(bool update);
    void priFilter(const FWideString& word);
    void priSort(const FWideString& word);
    void priReverse(const FWideString& word);
    void priBriOnly(const FWideString& word);
    void priThumbnailSize(int size);
    void priRotate(bool clockwise);
    void priMark();
    void priLock();
    void priDeletePressed();
    void priDeleteReply(const FWideString& reply);
    void priUpdateImage(FImageFileListEntry* given);
    void priStartUp();
    void priLanguageChosen();
    // The filter, order and raw-only choice in force, to the menus and the view.
    void priTellListSettings();
    // Opens a path given to a start of the program: a folder, or an image (selected, then
    // reviewed at once when a second start handed it over). False, with a notice, for a path
    // that names nothing, and for another kind of file when handed over.
    bool priOpenPath(const FWideString& nativePath, bool reviewAtOnce);
    void priOpenHandedPath(const FWideString& nativePath);
    bool priOpenFoundPath(const FWideString& url, bool isFolder, bool reviewAtOnce);
    // `exists`: the path names an image that is there but could not be read.
    void priCannotOpen(const FWideString& nativePath, bool exists = false);
    void priCannotReadImage(const FWideString& url);
    // Selects the image once its folder is read, then reviews it at once or when idle.
    // `readSince`: the folder is read from the start after the image was given.
    void priSelectWhenRead(const FWideString& url, bool reviewAtOnce, bool readSince);
    void priPendingNotListed(const FWideString& url);
    void priTellUnwritten();
    // Images a delete left in place are told once the batch ends, with why.
    void priTellUndeleted();
    void priSelectPending();
    // A list read again (F5, a card that changed) selects again what was selected and is still
    // there, once it is read.
    void priKeepSelection();
    std::vector<FWideString> priSelectedURLs() const;
    void priSelectKept();
    void priCopyFile(const FWideString& source, const FWideString& destination);
    bool priReply2(FImageFileListEntry* entry, const FWideString& name);
    bool priAskIlluminants(FImageFileListEntry* entry);
    void priIlluminantsArrived(const FWideString& url, FIPJobResult& result);
    void priWriteEnded(const FWideString& url, FFileJobs::HeaderWrite& write);
    void priWrittenFileRead(const FWideString& url, FFileJobs::FileRead& read);
    // A file not yet in the list joins it once it has a thumbnail.
    void priUpdatedFileRead(const FWideString& url, FFileJobs::FileRead& read);
    void priShowUpdated(FImageFileListEntry* entry);
    void priShowAdded(const FImageFileListEntry& added);
    // The engine lane of one file: its writes and the re-reading after them, newest first.
    uintptr_t priFileLane(const FWideString& url);
    void priShowComputerImages();
    void priSelectCamera();
    // Counts the camera's images on a worker; the answer is taken within `wait` or on a tick.
    void priCheckCameraImages();
    void priStopCameraCount();
    void priTestFolderReadOnly(const FWideString& url);
    void priTakeCameraCount(CameraCount& count, const FWorkOutcome& outcome);
    FWideString priCameraFolder() const;
    void priReadState();
    void priWriteState();
    void priReadDisplayString(FPropList* tag, const char* key, FIUiMultiLangString*& target);
    void priPiece(FIUiMultiLangString* string, const char* fallback, FWideString& out) const;

    static bool priPerImageRefresh(void* context, FImageFileListEntry* entry);
    static void priThumbnailArrived(void* context, FImageFileListEntry* entry);
    static void priThumbnailAfterRead(void* context, FImageFileListEntry* entry);
    static bool priRotateAllowed(void* context, FImageFileListEntry* entry);
    static bool priDeletedFile(void* context, FImageFileListEntry* entry);
    static bool priAfterDelete(void* context, FImageFileListEntry* entry);

    // Thumbnails came after a read: the visible list is told at the end of the tick.
    bool m_bStateAfterThumbnails = false;
    // The state walks the whole list and no thumbnail changes it: told when the last has come,
    // or at once when a selected image's arrives (the information window shows it).
    bool m_bStateOwed = false;
    bool m_bStateNow = false;
    // A folder of ten thousand is handed to the view a dozen times while read, not per tick.
    FShownWhileReading m_ShownWhileReading;
    FUiIpObjectCopyReq m_CopyReq;
    FImageFileList m_ImageFileList;
    FIUiMultiLangString* m_pFStopPrefix = nullptr;
    FIUiMultiLangString* m_pSecondsSuffix = nullptr;
    FIUiMultiLangString* m_pBulbText = nullptr;
    FIUiMultiLangString* m_pSpacer = nullptr;
    // Words of the status bar's texts.
    FIUiMultiLangString* m_pImageWord = nullptr;
    FIUiMultiLangString* m_pImagesWord = nullptr;
    FIUiMultiLangString* m_pOnCameraWord = nullptr;
    FIUiMultiLangString* m_pShownWord = nullptr;
    FIUiMultiLangString* m_pSelectedWord = nullptr;
    FIUiMultiLangString* m_pShownOneWord = nullptr;
    FIUiMultiLangString* m_pSelectedOneWord = nullptr;
    bool m_bInfoWindowVisible = false;
    bool m_bAdjustmentPaletteVisible = false;
    bool m_bModeSectionVisible = false;
    bool m_bSlidersSectionVisible = false;
    bool m_bWheelSectionVisible = false;
    bool m_bHistogramSectionVisible = false;
    bool m_bCameraMode = false;
    bool m_bAutoLaunch = false;
    // The user clicked the dialog's box since its state was asked: a late answer keeps it.
    bool m_bAutoLaunchToggled = false;
    // A download runs: no second one is offered.
    bool m_bDownloadRunning = false;
    int m_nThumbnailSize = -1;
    bool m_bCameraHasImages = false;
    unsigned m_uLastCardUsed = 0;
    int64_t m_iCardBytes = 0;
    FWideString m_usDirectoryURL;
    FWideString m_usStartURL;
    FWideString m_usPendingReviewURL;
    FWideString m_usPendingSelectURL;
    bool m_bReviewWhenRead = false;
    // The read the image waiting to be selected waits for began after it was given: a list
    // without it is the last word.
    bool m_bPendingReadSince = false;
    std::vector<FWideString> m_keptSelection;
    bool m_bCameraConnected = false;
    bool m_bCardPresent = false;
    FWideString m_usCameraURL;
    bool m_bUpdateImages = false;
    FIUiRelay* m_pInfoWinMgr = nullptr;
    bool m_bLanguageListener = false;
    // The shown folder's write test, made once per folder read: it creates a file, far too
    // slow for the state update that every arriving thumbnail runs.
    FWideString m_usReadOnlyTestedURL;
    bool m_bDirReadOnly = false;

    RelayEvent* m_apEvents[kEventCount] = {};

    static constexpr uintptr_t kIlluminantsLane = 1;
    static constexpr uintptr_t kCameraCountLane = 2;
    // How long the window's end waits for a count of the camera's images under way.
    static constexpr std::chrono::milliseconds kCameraCountEndWait{5000};
    static constexpr uintptr_t kFolderTestLane = 3;
    static constexpr uintptr_t kTalvoLinkLane = 4;
    static constexpr uintptr_t kSupportLinkLane = 5;
    static constexpr uintptr_t kQ7fLinkLane = 6;
    static constexpr uintptr_t kUserGuideLane = 7;
    static constexpr uintptr_t kHandOverLane = 8;
    static constexpr uintptr_t kCopyFileLane = 9;
    static constexpr uintptr_t kUndeletedLane = 10;
    static constexpr uintptr_t kGoneLane = 11;
    static constexpr uintptr_t kFirstFileLane = 16;
    FEngineAccess m_engine;
    std::map<FWideString, uintptr_t> m_fileLanes;
    uintptr_t m_uNextLane = kFirstFileLane;
    // White-balance writes of each file still out; the file is read back after its last.
    std::map<FWideString, int> m_writes;
    // Re-reading a file has lanes of its own beside its writes, so neither supersedes the other.
    static constexpr uintptr_t kUpdateLaneBit = uintptr_t(1) << (sizeof(uintptr_t) * 8 - 1);

    // The URLs of the entries taken out that the view has not heard of.
    std::vector<FWideString> m_goneFromView;
    int m_nSinceGoneToldMs = kGoneToldGapMs;

    // The delete under way: the file asked about last, how many were asked, and the files
    // that stayed.
    FWideString m_usDeletingURL;
    int m_nDeletesAsked = 0;
    std::vector<FWideString> m_undeleted;

    bool m_bCameraClockKnown = false;
    int64_t m_iCameraClockRead = 0;
    int64_t m_iCameraClockShown = 0;
    std::chrono::steady_clock::time_point m_CameraClockReadAt;

    std::shared_ptr<CameraCount> m_pCameraCount;
    bool m_bRecountCamera = false;
    // Changes with every camera or card change, so that a count of an earlier card is dropped.
    uint64_t m_uCameraEpoch = 0;
};

// Registers MAIN_WIN_MGR. Objects it makes use `engine` (kept, not owned) in place of the
// process's engine service when it is not null.
bool RegisterMainWindowCreator(FIUiObjectFactory* factory, FIPEngineService* engine = nullptr);
