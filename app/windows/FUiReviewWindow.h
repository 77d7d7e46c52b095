#pragma once

// REVIEW_WIN_MGR: the review window's logic. It shows one image file at a time, feeding the
// display widgets through events. What it knows and asks of that image is the image's own
// (FUiReviewImage), forgotten whole when the review moves on. It asks the engine service for
// what it shows, one lane per purpose, so that a newer request of a purpose takes the older
// one's place, and takes each answer on a tick.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "FEngineAccess.h"
#include "FFileJobs.h"
#include "FRect.h"
#include "FUiObject.h"
#include "FUiReviewImage.h"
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

class FUiReviewWindow : public FUiObject
{
public:
    enum Purpose : int {
        kPreview = FUiReviewImage::kPreview,
        kIlluminants = FUiReviewImage::kIlluminants,
        kAutoSet = FUiReviewImage::kAutoSet,
        kProcessed = FUiReviewImage::kProcessed,
        kLoupe = FUiReviewImage::kLoupe,
        kGrayBalance = FUiReviewImage::kGrayBalance,
        kWhiteBalance = FUiReviewImage::kWhiteBalance,
        kPurposeCount = FUiReviewImage::kPurposeCount,
    };

    // `engine` (kept, not owned) stands in for the process's engine service; null takes that.
    explicit FUiReviewWindow(const char* typeName, FIPEngineService* engine = nullptr);
    // Forgets the image and every job in flight; a write still out is made all the same, so
    // that a lifted lock comes back. A lock or delete still with storage is let go, its answer
    // dropped.
    ~FUiReviewWindow() override;
    FUiReviewWindow(const FUiReviewWindow&) = delete;
    FUiReviewWindow& operator=(const FUiReviewWindow&) = delete;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    // No job of the window is with the engine.
    bool IsQuiet() const;
    // Nothing in flight and nothing waiting: the image on screen is the last one asked for.
    bool IsIdle() const;
    // The development of the picture on screen is with the engine.
    bool IsDeveloping() const { return m_pImage && m_pImage->ticket[kProcessed] != 0; }
    int GetSettingMode() const { return m_nSettingMode; }
    const ProcessingSettings& GetCustomSettings() const { return m_Custom; }
    const ProcessingSettings& GetAutoSettings() const
    {
        return m_pImage ? m_pImage->autoSettings : m_Defaults;
    }
    const ProcessingSettings& GetFileSettings() const { return m_pImage ? m_pImage->file : m_Defaults; }
    // The image in review, also while a notice names one that cannot be shown.
    const FImageFileListEntry* GetEntry() const { return m_pImage ? &m_pImage->entry : nullptr; }
    double GetLoupeMag() const { return m_dLoupeMag; }
    // The magnification the loupe applies to the photograph's pixels: the step, raised on an
    // image the view already enlarges.
    double GetLoupeScale() const;
    int GetFittedWidth() const { return m_nFitW; }
    int GetFittedHeight() const { return m_nFitH; }
    // Whether the adjustments in force can be stored in the image's file, and if not, why.
    enum class EStore { kCan, kNotReady, kNotRaw, kReadOnly, kStored };
    EStore GetStoreState() const;
    // The store-settings permission, evaluated now.
    bool CanStoreSettings() const { return GetStoreState() == EStore::kCan; }

private:
    using Image = FUiReviewImage;
    using Change = FUiReviewImage::Change;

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
    // Null `url` refreshes the line of the image in review; otherwise only for that file.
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

    // The image in review while it is open: null before it is, once it was left, and while a
    // notice names one that cannot be shown.
    Image* priOpen() const { return m_pImage && !m_pImage->IsClosed() ? m_pImage.get() : nullptr; }
    // Whether an answer about `image` (a write's, which outlives it) is for the image open now.
    bool priIsOpen(const std::weak_ptr<Image>& image) const;
    // Leaves the image in review on the next pass; nothing asked about it arrives any more.
    void priLeave();

    // Engine. A purpose is asked for (priAsk) and goes to the engine on the next pump once
    // what it depends on has arrived; its answer comes to priArrived on a tick.
    void priAsk(int purpose, bool cancelRunning = false);
    // On the tick: closes and opens images, then submits.
    void priPump();
    void priSubmitWanted();
    void priSubmit(Image& image, int purpose);
    bool priMayGo(const Image& image, int purpose) const;
    void priArrived(Image& image, int purpose, FIPJobResult& result);
    void priPreviewArrived(Image& image, const FIPJobResult& result);
    void priWhiteBalanceWritten(const std::weak_ptr<Image>& image, FFileJobs::HeaderWrite& write);
    void priFreshPropsArrived(const FWideString& url, FFileJobs::FileRead& read);
    void priClose();
    void priOpenNext();
    void priOpenPropsArrived(Image& image, FFileJobs::FileRead& read);
    bool priComplete(Image& image, int purpose, FIPJobResult& result);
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
    // The palette's values for no image, or one that cannot be shown: the defaults, unless
    // the user's own values are in force.
    void priBlankSettings();
    // The information window follows the image in review: its facts, or none.
    void priTellFacts();
    void priSwitchTo(const FImageFileListEntry& entry);
    // The neighbour the user reaches by stepping one way: a file already told to be damaged
    // while the browser shows its folder is stepped over. Null when there is none.
    FImageFileListEntry* priNeighbour(bool next);
    // After the image in review went, one way or another: the neighbour the way the user last
    // went, else the other way.
    FImageFileListEntry* priNeighbourOnward();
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
    void priQueueChange(Change change);
    void priSubmitChange();
    // A header write of the file on screen is out: the store, a white balance, a mark or a turn.
    bool priWriting() const;
    void priWriteChange(const char* name, const char* value, bool turn);
    void priShowChange(const std::weak_ptr<Image>& image, const FWideString& url, bool turn, bool mark,
                       bool written, bool done);
    void priTurnedPropsArrived(const std::weak_ptr<Image>& image, FFileJobs::FileRead& read);
    void priToggleLock();
    void priDelete();
    void priStartLock();
    void priLockApplied(const std::weak_ptr<Image>& image, const FWideString& url, bool locked, bool applied);
    void priStartDelete();
    void priDeleted(const std::weak_ptr<Image>& image, const FWideString& url, bool deleted);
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
    void priUpdatedPropsArrived(Image& image, FFileJobs::FileRead& read);
    void priSave();
    void priSaveSettings();
    void priStoreSettingsInFile();
    void priReadStoredSettings(const std::weak_ptr<Image>& image);
    void priStoredPropsArrived(const std::weak_ptr<Image>& image, FFileJobs::FileRead& read);
    bool priEvaluatePermission();
    void priTellCanReset();
    void priFireUpdateImage(FImageFileListEntry* entry);
    bool priAskChangeAllowed();
    void priSetGrayBalance(bool on);

    // Loupe and persistence.
    void priNormaliseLoupe();
    void priLoupeText();
    // Tells the figure again when the scale it stands for changed.
    void priRefreshLoupeText();
    long priLoupePercent() const;
    void priNeedLoupe(const double* values);
    void priRestoreState();
    void priStoreState();
    const ProcessingSettings& priCurrentSettings() const;

    // The window's own lanes: the writes of an image's file outlive the image, so that what
    // the user asked of the file is done and the browser hears of it. The white-balance write
    // keeps its purpose's number.
    static constexpr uintptr_t kBalanceLane = kWhiteBalance;
    static constexpr uintptr_t kStoreLane = kPurposeCount;
    // Re-reading the file after a white-balance write.
    static constexpr uintptr_t kFreshPropsLane = kPurposeCount + 1;
    // Writing a mark or a turn into the file on screen, then reading it again after a turn.
    static constexpr uintptr_t kChangeLane = kPurposeCount + 2;
    // A lock or a delete of the file on screen.
    static constexpr uintptr_t kFileLane = kPurposeCount + 3;
    // Whether the file of an acknowledged error is gone.
    static constexpr uintptr_t kGoneLane = kPurposeCount + 4;

    FEngineAccess m_engine;
    // The settings store with the engine; 0 when none runs.
    uint64_t m_uStoreTicket = 0;
    // A store waits for the mark or turn that is out.
    bool m_bStoreWanted = false;
    bool m_bLeaving = false;

    // The image in review, and the browser's entry chosen to be opened next.
    std::shared_ptr<Image> m_pImage;
    std::unique_ptr<FImageFileListEntry> m_pNextEntry;
    // The way the user last stepped: a damaged file is passed in that direction.
    bool m_bStepForward = true;
    int m_nViewW = 0, m_nViewH = 0;
    int m_nFitW = 0, m_nFitH = 0;
    long m_nShownLoupePercent = -1; // the figure the loupe's text last told

    ProcessingSettings m_Defaults, m_Custom;
    int32_t m_nSettingMode = Q7FSettingMode;
    bool m_bDefaultChecked = false, m_bAutoChecked = false, m_bCustomChecked = false;

    bool m_bLoupeOn = false;
    bool m_bGrayBalanceOn = false;
    bool m_bWarningOn = false;
    bool m_bErrorPending = false;
    bool m_bNoCameraError = false;
    bool m_bUpdatingItself = false;
    bool m_bDeleting = false;

    int m_nLoupeType = 2;
    double m_dLoupeMag = 1.0, m_dLoupeMin = 1.0, m_dLoupeMax = 4.0;

    FWideString m_usFStop, m_usSeconds, m_usBulb, m_usSpacer;
    FWideString m_aWbStringNames[12];

    bool m_bClosing = false;
    // The white-balance write with the engine; 0 when none is out.
    uint64_t m_uBalanceTicket = 0;
    // The mark or turn with the engine, or the read after a turn; 0 when none is out.
    uint64_t m_uChangeTicket = 0;
    // The lock or delete of the image on screen with a storage worker; 0 when none is out.
    uint64_t m_uFileTicket = 0;
};

// Registers "REVIEW_WIN_MGR"; objects made with a null service use the process's.
bool RegisterReviewWindowCreator(FIUiObjectFactory* factory, FIPEngineService* engine = nullptr);
