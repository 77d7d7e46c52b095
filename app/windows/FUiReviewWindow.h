#pragma once

// REVIEW_WIN_MGR: the review window's logic. It shows one image file at a time, feeding the
// display widgets through events. It asks the engine service for what it shows, one lane per
// purpose, so that a newer request of a purpose takes the older one's place, and takes each
// answer on a tick.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "FEngineAccess.h"
#include "FFileJobs.h"
#include "FRect.h"
#include "FUiObject.h"
#include "FUiSaveImageCmd.h"
#include "FWideString.h"
#include "ImageChangeQuery.h"
#include "ProcessingSettings.h"

class FIPEngineService;
class FIPMImage;
struct FIPJobResult;
class FIUiObjectFactory;
class FImageFileListEntry;
class FPropList;

// The data of the neighbour probes: the receiver replaces the pointer with its own entry for
// the neighbour, or with null.
struct FImageNeighbourProbe {
    FImageFileListEntry* m_pEntry = nullptr;
};

// What a worker read of a file beside the engine's answer of its properties: the file's own
// facts and, when asked, whether its folder is read-only.

class FUiReviewWindow : public FUiObject
{
public:
    enum Purpose : int {
        kPreview = 0,
        kIlluminants = 1,
        kAutoSet = 2,
        kProcessed = 3,
        kLoupe = 4,
        kGrayBalance = 5,
        kWhiteBalance = 6,
        kPurposeCount = 7,
    };

    // `engine` (kept, not owned) stands in for the process's engine service; null takes that.
    explicit FUiReviewWindow(const char* typeName, FIPEngineService* engine = nullptr);
    // Cancels every job in flight; a write still out is waited for, with a bound, so that a
    // lifted lock comes back. A lock or delete still with storage is let go, its answer dropped.
    ~FUiReviewWindow() override;
    FUiReviewWindow(const FUiReviewWindow&) = delete;
    FUiReviewWindow& operator=(const FUiReviewWindow&) = delete;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    void Tick(int elapsedMs) override;

    // No job of the window is with the engine.
    bool IsQuiet() const;
    // Nothing in flight and nothing waiting: the image on screen is the last one asked for.
    bool IsIdle() const;
    // The development of the picture on screen is with the engine.
    bool IsDeveloping() const { return m_aTicket[kProcessed] != 0; }
    int GetSettingMode() const { return m_nSettingMode; }
    const ProcessingSettings& GetCustomSettings() const { return m_Custom; }
    const ProcessingSettings& GetAutoSettings() const { return m_Auto; }
    const ProcessingSettings& GetFileSettings() const { return m_File; }
    const FImageFileListEntry* GetEntry() const { return m_pEntry.get(); }
    double GetLoupeMag() const { return m_dLoupeMag; }
    // The magnification the loupe applies to the photograph's pixels: the step, raised on an
    // image the view already enlarges.
    double GetLoupeScale() const;
    int GetFittedWidth() const { return m_nFitW; }
    int GetFittedHeight() const { return m_nFitH; }
    // The store-settings permission, evaluated now.
    bool CanStoreSettings() const;

private:
    // Messages.
    void priListChanged();
    void priToggleLoupe();
    void priStepLoupe(bool up);
    void priResetAdjustments();
    void priShowWhiteBalance();
    void priSetWarning(bool on);
    void priAskDelete();
    void priOpenAnother();
    void priStoreSettingsCommand();
    // Null `url` refreshes the line of the image on screen; otherwise only for that file.
    void priRefreshInfoLine(const FWideString* url);
    void priResize(int width, int height);
    void priSelectedSetting(FWideString& name);
    void priCustomSetting(const ProcessingSettings& given);
    void priColorAdjust(const double* gains);
    void priGrayBalanceAt(double x, double y);
    void priReply(const FWideString& text);

    void priFire(const char* event, void* data = nullptr);
    void priFireBool(const char* event, bool value);
    void priFireText(const char* event, const FWideString& text);
    void priFireDouble(const char* event, double value);

    // Engine. A purpose is asked for (priAsk) and goes to the engine on the next pump once
    // what it depends on has arrived; its answer comes to priArrived on a tick.
    void priAsk(int purpose, bool cancelRunning = false);
    // On the tick: closes and opens images, then submits.
    void priPump();
    void priSubmitWanted();
    void priSubmit(int purpose);
    bool priMayGo(int purpose) const;
    void priArrived(int purpose, uint64_t generation, FIPJobResult& result);
    void priPreviewArrived(const FIPJobResult& result);
    void priWhiteBalanceWritten(const FWideString& url, FFileJobs::HeaderWrite& write);
    void priReadWrittenBalance(const FWideString& url, bool done);
    void priFreshPropsArrived(const FWideString& url, FFileJobs::FileRead& read);
    void priClose();
    void priOpenNext();
    void priOpenPropsArrived(const FWideString& url, uint64_t generation, FFileJobs::FileRead& read);
    bool priComplete(int purpose, FIPJobResult& result);
    // The palette's histogram of the image shown.
    void priShowHistogram(FIPMImage* image);
    void priCameraCheck();
    void priProcError(int code);

    // Queueing.
    bool priHasSizedEntry() const;
    void priFit();
    void priQueuePreview();
    void priQueueIlluminants(bool cancelRunning = false);
    void priQueueAutoSet(bool cancelRunning = false);
    void priQueueProcessed(bool cancelRunning = false);
    void priQueueOpening();
    void priRequeueAfterChange();
    void priQueueWhiteBalance();

    // Showing and navigating.
    void priShowEntry(FFileJobs::FileRead& read);
    static FWideString priTitlePostfix(const FImageFileListEntry& entry);
    void priPositionEvents();
    void priBlankFacts();
    void priSwitchTo(const FImageFileListEntry& entry);
    FImageFileListEntry* priProbe(bool next);
    void priGoNeighbour(bool next);
    void priInfoLine(FWideString& line);
    FWideString priTranslateWhiteBalance(const FWideString& name);

    // Commands.
    bool priSettingsMode(double position);
    void priSettingsModeText(const FWideString& text);
    void priSwitchModeSlider(int32_t mode);
    void priSendCheckedMenus();
    void priManualAdjust();
    void priAdjust(double ProcessingSettings::*field, double value);
    void priReply2(const FWideString& name);
    void priRotate(const FWideString& direction);
    void priToggleMark();
    enum class Change { kMark, kTurnRight, kTurnLeft, kLock, kDelete };
    void priQueueChange(Change change);
    void priSubmitChange();
    // A header write of the file on screen is out: the store, a white balance, a mark or a turn.
    bool priWriting() const;
    void priWriteChange(const char* name, const char* value, bool turn);
    void priShowChange(const FWideString& url, uint64_t generation, bool turn, bool mark, bool written,
                       bool done);
    void priTurnedPropsArrived(const FWideString& url, uint64_t generation, FFileJobs::FileRead& read);
    void priToggleLock();
    void priDelete();
    void priStartLock();
    void priLockApplied(const FWideString& url, uint64_t generation, bool locked, bool applied);
    void priStartDelete();
    void priDeleted(const FWideString& url, uint64_t generation, bool deleted);
    // A storage call of the image (a lock, a delete) as a job; `then` gets its answer.
    void priStartFileCall(const FWideString& url, std::function<bool()> work,
                          std::function<void(bool answer)> then);
    void priErrorAcknowledged();
    // The browser drops the file's entry once a worker finds the file gone.
    void priTellIfGone(const FWideString& url);
    // The browser keeps the entry, marked with the reason.
    void priMarkUnreadable(const char* reason);
    void priDeletingImage(const FWideString& url);
    void priUpdateImage(const FImageFileListEntry& other);
    void priUpdatedPropsArrived(const FWideString& url, uint64_t generation, FFileJobs::FileRead& read);
    void priSave();
    void priSaveSettings();
    void priStoreSettingsInFile();
    void priReadStoredSettings(const FWideString& url);
    void priStoredPropsArrived(const FWideString& url, FFileJobs::FileRead& read);
    bool priEvaluatePermission();
    void priFireUpdateImage(FImageFileListEntry* entry);
    bool priAskChangeAllowed();
    void priSetGrayBalance(bool on);

    // Loupe and persistence.
    void priNormaliseLoupe();
    void priLoupeText();
    void priNeedLoupe(const double* values);
    void priRestoreState();
    void priStoreState();
    const ProcessingSettings& priCurrentSettings() const;

    // The engine lanes of the settings store and of re-reading the file after a white-balance
    // write, beside the purposes.
    static constexpr uintptr_t kStoreLane = kPurposeCount;
    static constexpr uintptr_t kFreshPropsLane = kPurposeCount + 1;
    // Re-reading the file on screen after a change made elsewhere.
    static constexpr uintptr_t kUpdatePropsLane = kPurposeCount + 2;
    // Reading the properties of the image being opened.
    static constexpr uintptr_t kOpenPropsLane = kPurposeCount + 3;
    // Writing a mark or a turn into the file on screen, then reading it again after a turn.
    static constexpr uintptr_t kChangeLane = kPurposeCount + 4;
    // A lock or a delete of the file on screen.
    static constexpr uintptr_t kFileLane = kPurposeCount + 5;
    // Whether the file of an acknowledged error is gone.
    static constexpr uintptr_t kGoneLane = kPurposeCount + 6;

    FEngineAccess m_engine;
    // The settings store with the engine; 0 when none runs.
    uint64_t m_uStoreTicket = 0;
    // A store waits for the mark or turn that is out.
    bool m_bStoreWanted = false;
    bool m_bLeaving = false;

    std::unique_ptr<FImageFileListEntry> m_pEntry;
    std::unique_ptr<FImageFileListEntry> m_pNextEntry;
    int m_nImageW = 0, m_nImageH = 0;
    int m_nViewW = 0, m_nViewH = 0;
    int m_nFitW = 0, m_nFitH = 0;
    int m_nShownFitW = 0; // the fit the loupe's text was last made for

    ProcessingSettings m_Defaults, m_File, m_Auto, m_Custom;
    int32_t m_nSettingMode = Q7FSettingMode;
    bool m_bDefaultChecked = false, m_bAutoChecked = false, m_bCustomChecked = false;

    bool m_bAutoReceived = false;
    bool m_bIlluminantsReceived = false;
    bool m_bProcessedShown = false;
    bool m_bLoupeOn = false;
    bool m_bGrayBalanceOn = false;
    bool m_bWarningOn = false;
    bool m_bErrorPending = false;
    bool m_bNoCameraError = false;
    bool m_bUpdatingItself = false;
    bool m_bDeleting = false;
    bool m_bFolderReadOnly = false;

    int m_nLoupeType = 2;
    double m_dLoupeMag = 1.0, m_dLoupeMin = 1.0, m_dLoupeMax = 4.0;

    std::vector<FWideString> m_illuminantNames;
    FWideString m_usWhiteBalance;
    // The value the next white-balance write puts in the file.
    FWideString m_usWriteWhiteBalance;

    FWideString m_usFStop, m_usSeconds, m_usBulb, m_usSpacer;
    FWideString m_aWbStringNames[12];

    // The newest job of each purpose with the engine; 0 when none is out.
    uint64_t m_aTicket[kPurposeCount] = {};
    bool m_aWanted[kPurposeCount] = {};
    // The wanted job cancels the running one of its purpose instead of letting it end.
    bool m_aCancelRunning[kPurposeCount] = {};
    // The newest picture shown of each purpose, so that an older one arriving late is not.
    uint64_t m_aShownTicket[kPurposeCount] = {};
    // Counts the images opened: an answer for an image closed since is dropped.
    uint64_t m_uGeneration = 0;
    bool m_bClosing = false;
    // The re-reading of the file on screen with the engine; 0 when none is out.
    uint64_t m_uUpdateTicket = 0;
    // The properties of the image being opened with the engine; 0 when none is out.
    uint64_t m_uOpenTicket = 0;
    // The mark or turn with the engine, or the read after a turn; 0 when none is out.
    uint64_t m_uChangeTicket = 0;
    // Mark, turn, lock and delete presses of the image on screen, waiting for the write before them.
    std::deque<Change> m_pendingChanges;
    // The lock or delete of the image on screen with a storage worker; 0 when none is out.
    uint64_t m_uFileTicket = 0;
    // What the next loupe and gray-balance jobs ask, kept from the message that wanted them.
    FRect m_rLoupeCrop;
    int m_nLoupeCols = 0, m_nLoupeRows = 0;
    int m_nLoupeX = 0, m_nLoupeY = 0;
    // The screen point of the loupe picture being shown.
    int m_nLoupeShownX = 0, m_nLoupeShownY = 0;
    int m_nGrayX = 0, m_nGrayY = 0;
};

// Registers "REVIEW_WIN_MGR"; objects made with a null service use the process's.
bool RegisterReviewWindowCreator(FIUiObjectFactory* factory, FIPEngineService* engine = nullptr);
