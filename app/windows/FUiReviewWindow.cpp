#include "FUiReviewWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FEngineAccess.h"
#include "FException.h"
#include "FFileTask.h"
#include "FIPEngineService.h"
#include "FIPJob.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FUiImageView.h"
#include "FUiIpObject.h"
#include "FUiMultiLangString.h"
#include "FUiObjectFactory.h"
#include "StorageClassRegistry.h"

struct FReviewFileFacts {
    FImageFileFacts file;
    // The folder could be opened, and what it said.
    bool folderKnown = false;
    bool folderReadOnly = false;
};

struct FUiReviewWindow::Parked {
    std::unique_ptr<FFileTask> task;
    std::shared_ptr<FReviewFileFacts> facts;
    PropsThen then;
    FIPJobResult result;
};

namespace
{

const char* const kEvents[] = {
    "ON_INIT",
    "ON_NEW_IMAGE_INFO",
    "ON_WHITE_BALANCE_CHANGED",
    "ON_IMAGE_MARKED_STATE",
    "ON_IMAGE_LOCKED_STATE",
    "ON_GET_IMAGE",
    "ON_GET_PREVIEW",
    "ON_DISPLAY_IMAGE",
    "ON_DISPLAY_HISTOGRAM",
    "ON_GET_LOUPE_IMAGE",
    "ON_DISPLAY_LOUPE_IMAGE",
    "ON_LOUPE_MAG_CHANGE",
    "ON_BEGIN_PROCESSING",
    "ON_END_PROCESSING",
    "ON_SHOW_SAVE_IMAGE_DLG",
    "ON_SAVE_IMAGE",
    "ON_GET_CUSTOM_SETTING",
    "ON_SEND_CUSTOM_NAME",
    "ON_SAVE_SETTINGS",
    "ON_SET_DEFAULT_SETTINGS",
    "ON_SET_FILE_X",
    "ON_SET_FILE_Y",
    "ON_SELECT_AUTO",
    "ON_SELECT_CUSTOM",
    "ON_SELECT_DEFAULT",
    "ON_GET_SAVED_SETTING",
    "ON_TELL_SLIDER",
    "ON_CHECK_MENU_DEFAULT",
    "ON_CHECK_MENU_AUTO",
    "ON_CHECK_MENU_CUSTOM",
    "ON_SET_CURRENT_UNSAVED",
    "ON_SEND_CUSTOM",
    "ON_BLANK_SETTING",
    "ON_NEW_IMAGENAME",
    "ON_AT_END_OF_IMAGE_LIST",
    "ON_NOT_AT_END_OF_IMAGE_LIST",
    "ON_AT_START_OF_IMAGE_LIST",
    "ON_NOT_AT_START_OF_IMAGE_LIST",
    "ON_LOUPE_ENABLED",
    "ON_GET_PREV_VISIBLE_IMAGE",
    "ON_GET_NEXT_VISIBLE_IMAGE",
    "ON_GET_IMAGE_LIST_POS",
    "ON_IMAGE_ERROR",
    "ON_FILE_ERROR",
    "ON_NO_CAMERA_ERROR",
    "ON_SET_ERROR_REPLY",
    "ON_CLOSE_WINDOW",
    "ON_GRAY_BAL",
    "ON_GRAY_BALANCE_ENABLED",
    "ON_IS_ROTATE_ALLOWED",
    "ON_UPDATE_IMAGE",
    "ON_DELETING_IMAGE",
    "ON_CLEAR_IMAGE",
    "ON_OPEN_ANOTHER",
    "ON_REVIEW_IMAGE",
    "ON_SET_REPLY",
    "ON_SET_DELETE_TEXT",
    "ON_BRISAL_IMAGE",
    "ON_LOCKED_IMAGE",
    "ON_SHOW_EXPOSURE_WARNING",
    "ON_HIDE_EXPOSURE_WARNING",
    "ON_SHOW_LOUPE",
    "ON_HIDE_LOUPE",
    "ON_SHOW_WHITEBAL_DLG",
    "ON_SET_WHITEBAL_FILENAME",
    "ON_SET_WHITEBAL_REPLY",
    "ON_SET_WHITEBAL",
    "ON_SET_WHITEBAL_NAME",
    "ON_GOT_WHITE_BALS",
    "ON_SET_MENU_UNMARK",
    "ON_SET_MENU_MARK",
    "ON_SET_MENU_UNLOCK",
    "ON_SET_MENU_LOCK",
    "ON_NEW_WINDOW_TITLE_POSTFIX",
    "ON_LOUPE_OFF_IMAGE",
    "ON_DIRECTORY_READ_ONLY",
    "ON_DIRECTORY_NOT_READ_ONLY",
    "ON_ALLOW_SAVE_Q7F_SETTINGS",
    "ON_GET_CAMERA_STATUS",
    "ON_CAN_ROTATE",
    "ON_CAN_MARK",
    "ON_CAN_SAVE_Q7F_SETINGS",
    "ON_REV_LANG_DIALOG",
    "ON_DELETE_FAILED",
    "ON_IMAGE_UNREADABLE",
    "ON_BLANK_IMAGE_FACTS",
    "ON_IMAGE_FACTS",
};

// The reasons the browser keeps for an image that cannot be shown (display-string names).
constexpr const char* kFileErrorReason = "InfoUnreadableFile";
constexpr const char* kImageErrorReason = "InfoUndevelopable";

// Only a file gone from its folder leaves the browser after its error; one that cannot be
// looked at (a camera that went away) stays.
bool IsGone(const FWideString& url)
{
    try {
        bool isFolder = false;
        return !ExistsURL(url, isFolder);
    } catch (const FException&) {
        return false;
    }
}

const char* const kWbNames[12] = {"Auto",        "Sunlight", "Daylight",     "Shade",
                                  "Overcast",    "Cloudy",   "Incandescent", "Tungsten",
                                  "Fluorescent", "Flash",    "Custom",       "Monochrome"};
const char* const kWbKeys[12] = {"AutoWBString",         "SunlightWBString", "DaylightWBString",
                                 "ShadeWBString",        "OvercastWBString", "CloudyWBString",
                                 "IncandescentWBString", "TungstenWBString", "FluorescentWBString",
                                 "FlashWBString",        "CustomWBString",   "MonochromeWBString"};

const double kLoupeSmall = std::sqrt(1.0 / 3.0);
const double kLoupeLarge = std::sqrt(3.0);
// The loupe's smallest step enlarges what the view shows by at least this much.
constexpr double kLoupeFirstOverView = 1.5;

// How long shutdown waits for a write still out, so that a lifted lock comes back.
constexpr auto kShutdownBound = std::chrono::seconds(2);

// The entry's file facts, then the engine's answer of its properties; false when the file
// cannot be opened.
bool TakeProps(FImageFileListEntry& entry, const FReviewFileFacts& facts, FIPJobResult& result)
{
    if (!entry.TakeFileFacts(facts.file))
        return false;
    FIPManagerRequest record;
    PutResultInRecord(std::move(result), record);
    entry.EndProps(record);
    return true;
}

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

FWideString TitlePostfix(const FImageFileListEntry& entry)
{
    FWideString text(" - ");
    text += ShownText(entry.m_usFileName);
    return text;
}

bool Finite(double value)
{
    return std::isfinite(value);
}

class FUiReviewWindowCreator : public FIUiObjectCreator
{
public:
    explicit FUiReviewWindowCreator(FIPManager* pool) : m_pPool(pool) {}
    FIUiObject* CreateUiObject(const char* typeName) override
    {
        return new FUiReviewWindow(typeName, m_pPool);
    }

private:
    FIPManager* m_pPool;
};

} // namespace

FUiReviewWindow::FUiReviewWindow(const char* typeName, FIPManager* pool)
    : FUiObject(typeName), m_pPool(pool), m_engine(pool)
{
    if (!m_pPool) {
        m_pPool = GetIPManagerPool();
        m_bOwnPool = true;
    }
    for (const char* name : kEvents)
        AddEvent(FWideString(name));
}

FUiReviewWindow::~FUiReviewWindow()
{
    m_pNextEntry.reset();
    m_bLeaving = true;
    // A lock lifted or put back by the worker is waited for, with a bound, so that the file
    // ends locked; those waiting go now; a lock or delete asked by the user is let go.
    if (m_pFileTask && (m_pFileTask->IsDone() || (m_bFileTaskLocks && m_pFileTask->WaitDone(kShutdownBound))))
        priPollFileTask();
    while (!m_fileQueue.empty()) {
        FileCall call = std::move(m_fileQueue.front());
        m_fileQueue.pop_front();
        call.work();
        if (call.then)
            call.then();
    }
    m_fileTaskThen = nullptr;
    m_pFileTask.reset();
    FIPEngineService* service = m_engine.Peek();
    if (service) {
        for (int purpose = 0; purpose < kPurposeCount; ++purpose)
            if (purpose != kWhiteBalance && m_aTicket[purpose] != 0)
                service->Cancel(FIPEngineService::Key{this, static_cast<uintptr_t>(purpose)});
        // A write still out gives its lock back when it ends; the wait is bounded.
        const auto deadline = std::chrono::steady_clock::now() + kShutdownBound;
        while ((m_uStoreTicket != 0 || m_aTicket[kWhiteBalance] != 0 || m_uChangeTicket != 0) &&
               std::chrono::steady_clock::now() < deadline) {
            service->Deliver();
            priRunParked();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        service->Forget(this);
    }
    for (const auto& [url, ticket] : m_relockBy)
        FImageFileListEntry::SetLockOf(url, false, true);
    if (m_bOwnPool)
        ReleaseIPManager(&m_pPool);
}

bool FUiReviewWindow::IsQuiet() const
{
    return std::all_of(std::begin(m_aTicket), std::end(m_aTicket), [](uint64_t t) { return t == 0; });
}

bool FUiReviewWindow::IsIdle() const
{
    return !m_bClosing && !m_pNextEntry && m_uStoreTicket == 0 && m_uUpdateTicket == 0 &&
           m_uOpenTicket == 0 && m_uChangeTicket == 0 && m_pendingChanges.empty() && !m_bStoreWanted &&
           !m_pFileTask && m_fileQueue.empty() && m_parked.empty() && IsQuiet() &&
           std::none_of(std::begin(m_aWanted), std::end(m_aWanted), [](bool wanted) { return wanted; });
}

bool FUiReviewWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    if (tag) {
        m_usFStop = tag->GetString(FWideString("FStopPrefixString"), FWideString());
        m_usSeconds = tag->GetString(FWideString("SecondsSuffixString"), FWideString());
        m_usBulb = tag->GetString(FWideString("BulbModeFixString"), FWideString());
        m_usSpacer = tag->GetString(FWideString("SpacerString"), FWideString());
        for (int i = 0; i < 12; ++i)
            m_aWbStringNames[i] = tag->GetString(FWideString(kWbKeys[i]), FWideString());
        const double initial = tag->GetFloat(FWideString("LoupeInitialMag"), 1.0);
        m_dLoupeMag = Finite(initial) ? initial : 1.0;
        const double low = tag->GetFloat(FWideString("LoupeMinMag"), 1.0);
        const double high = tag->GetFloat(FWideString("LoupeMaxMag"), 4.0);
        m_dLoupeMin = Finite(low) ? low : 1.0;
        m_dLoupeMax = Finite(high) ? high : 4.0;
    }
    if (app) {
        if (FPropList* root = app->GetScriptRoot())
            m_nLoupeType = root->GetInt(FWideString("LoupeType"), 2);
        FWideString language;
        app->AddLanguageListener(this, language);
    }
    return true;
}

// ---------------------------------------------------------------- events

void FUiReviewWindow::priFire(const char* event, void* data)
{
    if (RelayEvent* relay = FindEvent(FWideString(event)))
        relay->Fire(data);
}

void FUiReviewWindow::priFireBool(const char* event, bool value)
{
    priFire(event, &value);
}

void FUiReviewWindow::priFireText(const char* event, const FWideString& text)
{
    FWideString copy = text;
    priFire(event, &copy);
}

void FUiReviewWindow::priFireDouble(const char* event, double value)
{
    priFire(event, &value);
}

// ---------------------------------------------------------------- messages

namespace
{

// One message the window answers. A handler that takes data gets it typed; a null pointer
// for such a message answers false, as for any message whose data is missing.
struct FReviewMessage {
    using Plain = void (*)(FUiReviewWindow&);
    using Erased = void (*)();
    using Call = void (*)(const FReviewMessage&, FUiReviewWindow&, void*);
    const char* name;
    bool takesData;
    Erased handler;
    Call call;
};

FReviewMessage Message(const char* name, FReviewMessage::Plain handler)
{
    return {name, false, reinterpret_cast<FReviewMessage::Erased>(handler),
            [](const FReviewMessage& m, FUiReviewWindow& window, void*) {
                reinterpret_cast<FReviewMessage::Plain>(m.handler)(window);
            }};
}

template <typename T>
FReviewMessage Takes(const char* name, void (*handler)(FUiReviewWindow&, T&))
{
    using Typed = void (*)(FUiReviewWindow&, T&);
    return {name, true, reinterpret_cast<FReviewMessage::Erased>(handler),
            [](const FReviewMessage& m, FUiReviewWindow& window, void* data) {
                reinterpret_cast<Typed>(m.handler)(window, *static_cast<T*>(data));
            }};
}

} // namespace

bool FUiReviewWindow::UiRelayMessage(const FWideString& message, void* data)
{
    using W = FUiReviewWindow;
    using Gains = const double[3];
    using Loupe = const double[6];
    using Size = const int[2];
    static const FReviewMessage kMessages[] = {
        Message("Post Creation Initialization", [](W& w) { w.priRestoreState(); }),
        Message("we're goin' bye-bye", [](W& w) { w.priStoreState(); }),
        Message("GotoPrevImage", [](W& w) { w.priGoNeighbour(false); }),
        Message("GotoNextImage", [](W& w) { w.priGoNeighbour(true); }),
        Message("ImageListChanged", [](W& w) { w.priListChanged(); }),
        Message("ToggleLoupe", [](W& w) { w.priToggleLoupe(); }),
        Message("IncLoupeMag", [](W& w) { w.priStepLoupe(true); }),
        Message("DecLoupeMag", [](W& w) { w.priStepLoupe(false); }),
        Message("SetStringToCurrentUnsaved", [](W& w) { w.priFire("ON_SET_CURRENT_UNSAVED"); }),
        Message("ManualAdjust", [](W& w) { w.priManualAdjust(); }),
        Message("ResetAdjustmentControls", [](W& w) { w.priResetAdjustments(); }),
        Message("WhiteBalPressed", [](W& w) { w.priShowWhiteBalance(); }),
        Message("ToggleGrayBalance", [](W& w) { w.priSetGrayBalance(!w.m_bGrayBalanceOn); }),
        Message("ToggleMark", [](W& w) { w.priToggleMark(); }),
        Message("ToggleLock", [](W& w) { w.priToggleLock(); }),
        Message("ToggleWarning", [](W& w) { w.priSetWarning(!w.m_bWarningOn); }),
        Message("ShowWarning", [](W& w) { w.priSetWarning(true); }),
        Message("HideWarning", [](W& w) { w.priSetWarning(false); }),
        Message("DeletePressed", [](W& w) { w.priAskDelete(); }),
        Message("OpenAnother", [](W& w) { w.priOpenAnother(); }),
        Message("SelectLanguage", [](W& w) { w.priFire("ON_REV_LANG_DIALOG"); }),
        Message("Save", [](W& w) { w.priSave(); }),
        Message("SaveSettings", [](W& w) { w.priSaveSettings(); }),
        Message("SaveQ7FSettings", [](W& w) { w.priStoreSettingsCommand(); }),
        Takes<FWideString>("Set Language", [](W& w, FWideString&) { w.priRefreshInfoLine(nullptr); }),
        Takes<FImageFileListEntry>("ImageFileListEntry",
                                   [](W& w, FImageFileListEntry& e) { w.priSwitchTo(e); }),
        Takes<FImageFileListEntry>("UpdateImageInfo",
                                   [](W& w, FImageFileListEntry& e) { w.priRefreshInfoLine(&e.m_usURL); }),
        Takes<Size>("ImageResize", [](W& w, Size& size) { w.priResize(size[0], size[1]); }),
        Takes<Loupe>("NeedLoupeImage", [](W& w, Loupe& values) { w.priNeedLoupe(values); }),
        Takes<double>("SettingsMode", [](W& w, double& position) { w.priSettingsMode(position); }),
        Takes<FWideString>("SettingsModeText", [](W& w, FWideString& text) { w.priSettingsModeText(text); }),
        Takes<FWideString>("SelectedSetting", [](W& w, FWideString& name) { w.priSelectedSetting(name); }),
        Takes<ProcessingSettings>("CustomSetting",
                                  [](W& w, ProcessingSettings& s) { w.priCustomSetting(s); }),
        Takes<double>("ExposureChange",
                      [](W& w, double& v) { w.priAdjust(&ProcessingSettings::Exposure, v); }),
        Takes<double>("ContrastChange",
                      [](W& w, double& v) { w.priAdjust(&ProcessingSettings::Contrast, v); }),
        Takes<double>("BlacknessChange",
                      [](W& w, double& v) { w.priAdjust(&ProcessingSettings::Blackness, v); }),
        Takes<double>("HighlightChange",
                      [](W& w, double& v) { w.priAdjust(&ProcessingSettings::Highlight, v); }),
        Takes<double>("SaturationChange",
                      [](W& w, double& v) { w.priAdjust(&ProcessingSettings::Saturation, v); }),
        Takes<double>("SharpnessChange",
                      [](W& w, double& v) { w.priAdjust(&ProcessingSettings::Sharpness, v); }),
        Takes<double>("RetinexChange", [](W& w, double& v) { w.priAdjust(&ProcessingSettings::Retinex, v); }),
        Takes<Gains>("ColorAdjustChange", [](W& w, Gains& gains) { w.priColorAdjust(gains); }),
        Takes<FWideString>("Reply2", [](W& w, FWideString& name) { w.priReply2(name); }),
        Takes<Gains>("GrayBalanceXY", [](W& w, Gains& xy) { w.priGrayBalanceAt(xy[0], xy[1]); }),
        Takes<bool>("EnableGrayBalance", [](W& w, bool& on) { w.priSetGrayBalance(on); }),
        Takes<FWideString>("Rotate", [](W& w, FWideString& direction) { w.priRotate(direction); }),
        Takes<FWideString>("Reply", [](W& w, FWideString& text) { w.priReply(text); }),
        Takes<FWideString>("DeletingImage", [](W& w, FWideString& url) { w.priDeletingImage(url); }),
        Takes<FImageFileListEntry>("UpdateImage", [](W& w, FImageFileListEntry& e) { w.priUpdateImage(e); }),
    };
    const std::string name = message.GetNarrow();
    // The adjustments cannot act on a JPEG or TIFF: what its disabled controls would have
    // set is refused here too, so that none of it waits for the next raw.
    static const char* const kRawOnly[] = {"ManualAdjust",    "ResetAdjustmentControls", "ToggleGrayBalance",
                                           "SettingsMode",    "SettingsModeText",        "SelectedSetting",
                                           "CustomSetting",   "ExposureChange",          "ContrastChange",
                                           "BlacknessChange", "HighlightChange",         "SaturationChange",
                                           "SharpnessChange", "RetinexChange",           "ColorAdjustChange",
                                           "GrayBalanceXY",   "WhiteBalPressed"};
    if (m_pEntry && !m_pEntry->m_bRaw && !m_pNextEntry)
        for (const char* refused : kRawOnly)
            if (name == refused)
                return true;
    for (const FReviewMessage& entry : kMessages) {
        if (name != entry.name)
            continue;
        if (entry.takesData && !data)
            return false;
        entry.call(entry, *this, data);
        // What the message asked for goes to the engine now, not a tick later.
        priSubmitWanted();
        return true;
    }
    return FUiObject::UiRelayMessage(message, data);
}

void FUiReviewWindow::priListChanged()
{
    if (!m_pEntry)
        return;
    priFire("ON_GET_IMAGE_LIST_POS", m_pEntry.get());
    if (!m_bDeleting)
        priPositionEvents();
}

void FUiReviewWindow::priToggleLoupe()
{
    m_bLoupeOn = !m_bLoupeOn;
    priFire(m_bLoupeOn ? "ON_SHOW_LOUPE" : "ON_HIDE_LOUPE");
    priFireBool("ON_LOUPE_ENABLED", m_bLoupeOn);
    if (FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr)
        state->SetBool(FWideString("LoupeState"), m_bLoupeOn);
}

void FUiReviewWindow::priStepLoupe(bool up)
{
    if (m_nLoupeType == 2) {
        if (up)
            m_dLoupeMag = m_dLoupeMag < 1.0 ? 1.0 : kLoupeLarge;
        else
            m_dLoupeMag = m_dLoupeMag > 1.0 ? 1.0 : kLoupeSmall;
    } else if (up && m_dLoupeMag < m_dLoupeMax) {
        m_dLoupeMag += 1.0;
    } else if (!up && m_dLoupeMag > m_dLoupeMin) {
        m_dLoupeMag -= 1.0;
    } else {
        return;
    }
    priLoupeText();
}

void FUiReviewWindow::priResetAdjustments()
{
    if (m_nSettingMode != CustomSettingMode)
        return;
    m_Custom.Exposure = m_Custom.Blackness = m_Custom.Contrast = m_Custom.Highlight = 0.0;
    m_Custom.Saturation = m_Custom.Sharpness = m_Custom.Retinex = 0.0;
    // The controls show what the picture is made with.
    priFire("ON_SEND_CUSTOM", &m_Custom);
    priQueueProcessed();
    priEvaluatePermission();
}

void FUiReviewWindow::priShowWhiteBalance()
{
    if (!m_pEntry || !m_pEntry->m_bRaw || !m_bIlluminantsReceived)
        return;
    priFire("ON_SHOW_WHITEBAL_DLG");
    priFireText("ON_SET_WHITEBAL_FILENAME", m_pEntry->m_usFileName);
    priFire("ON_SET_WHITEBAL_REPLY", static_cast<FIUiRelay*>(this));
    std::vector<FWideString> names = m_illuminantNames;
    priFire("ON_SET_WHITEBAL", &names);
    priFireText("ON_SET_WHITEBAL_NAME", m_usWhiteBalance);
}

void FUiReviewWindow::priSetWarning(bool on)
{
    m_bWarningOn = on;
    priFire(m_bWarningOn ? "ON_SHOW_EXPOSURE_WARNING" : "ON_HIDE_EXPOSURE_WARNING");
}

void FUiReviewWindow::priAskDelete()
{
    priFire("ON_SET_REPLY", static_cast<FIUiRelay*>(this));
    int four = 4;
    priFire("ON_SET_DELETE_TEXT", &four);
}

void FUiReviewWindow::priOpenAnother()
{
    if (!m_pEntry)
        return;
    priFire("ON_OPEN_ANOTHER");
    priFire("ON_REVIEW_IMAGE", m_pEntry.get());
}

void FUiReviewWindow::priStoreSettingsCommand()
{
    if (!m_pEntry || !m_pEntry->m_bRaw || !m_bAutoReceived)
        return;
    priStoreSettingsInFile();
}

void FUiReviewWindow::priRefreshInfoLine(const FWideString* url)
{
    if (!m_pEntry || (url && *url != m_pEntry->m_usURL))
        return;
    FWideString line;
    priInfoLine(line);
    priFire("ON_NEW_IMAGE_INFO", &line);
}

void FUiReviewWindow::priResize(int width, int height)
{
    m_nViewW = std::max(0, width);
    m_nViewH = std::max(0, height);
    if (!priHasSizedEntry())
        return;
    priRequeueAfterChange();
}

void FUiReviewWindow::priSelectedSetting(FWideString& name)
{
    m_nSettingMode = CustomSettingMode;
    priFire("ON_GET_SAVED_SETTING", &name);
    priFireDouble("ON_SELECT_CUSTOM", 1.0);
    m_bDefaultChecked = m_bAutoChecked = false;
    m_bCustomChecked = true;
    priSendCheckedMenus();
}

void FUiReviewWindow::priCustomSetting(const ProcessingSettings& given)
{
    m_Custom = given;
    m_nSettingMode = CustomSettingMode;
    priFireDouble("ON_SELECT_CUSTOM", 1.0);
    // The controls and the mode follow the setting the picture is now made with.
    priFire("ON_SEND_CUSTOM", &m_Custom);
    priFireDouble("ON_TELL_SLIDER", 1.0);
    m_bDefaultChecked = m_bAutoChecked = false;
    m_bCustomChecked = true;
    priSendCheckedMenus();
    priQueueProcessed();
    priEvaluatePermission();
}

void FUiReviewWindow::priColorAdjust(const double* gains)
{
    if (m_nSettingMode != CustomSettingMode)
        return;
    // Gains that are not finite and positive would reach the pipeline as NaN.
    for (int i = 0; i < 3; ++i)
        if (!Finite(gains[i]) || gains[i] <= 0.0) {
            DebugTrace("FUiReviewWindow: ColorAdjustChange refused a gain that is not finite and positive\n");
            return;
        }
    m_Custom.ColorAdjustR = gains[0];
    m_Custom.ColorAdjustG = gains[1];
    m_Custom.ColorAdjustB = gains[2];
    priQueueProcessed();
    priEvaluatePermission();
}

void FUiReviewWindow::priGrayBalanceAt(double x, double y)
{
    if (Finite(x) && Finite(y) && priHasSizedEntry() && m_pEntry->m_bRaw && m_bProcessedShown) {
        const double fx = std::clamp(x, 0.0, 1.0);
        const double fy = std::clamp(y, 0.0, 1.0);
        m_nGrayX = std::min(m_nImageW - 1, static_cast<int>(m_nImageW * fx));
        m_nGrayY = std::min(m_nImageH - 1, static_cast<int>(m_nImageH * fy));
        priAsk(kGrayBalance);
    }
    priEvaluatePermission();
}

void FUiReviewWindow::priReply(const FWideString& text)
{
    if (text == FWideString("Delete"))
        priDelete();
    else if (text == FWideString("ErrorAcknowleged"))
        priErrorAcknowledged();
}

// ---------------------------------------------------------------- engine

void FUiReviewWindow::Tick(int elapsedMs)
{
    FUiObject::Tick(elapsedMs);
    // Answers come here, on the window's thread, within a share of the tick.
    if (FIPEngineService* service = m_engine.Peek())
        service->Deliver();
    // Storage work out gets a short wait, once a tick: a fast disk answers within it.
    if (m_pFileTask)
        m_pFileTask->WaitDone(m_fileWait);
    else if (!m_parked.empty())
        m_parked.front()->task->WaitDone(m_fileWait);
    priRunParked();
    priPollFileTask();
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
        return m_uChangeTicket == 0 && !m_pFileTask;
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
    if (m_bStoreWanted && m_uChangeTicket == 0 && !m_pFileTask && m_pEntry && !m_bLeaving) {
        m_bStoreWanted = false;
        priStoreSettingsInFile();
    }
    // Leaving the image waits for its settings to be in the file.
    // A lock being lifted belongs to a write already asked for: that write goes first too.
    if (m_uStoreTicket != 0 || m_bStoreWanted || m_bLiftOut || m_bLeaving)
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
    // A locked image is a read-only file: the lock is lifted for the write only, and put back
    // by the last write of the file. The write stays wanted while the worker lifts it.
    if (purpose == kWhiteBalance && !priLockLifted(m_pEntry->m_bLocked))
        return;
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
        m_aTicket[purpose] = service->Submit(
            key, job, [this, url](FIPJobResult& result) { priWhiteBalanceWritten(url, result); }, {}, policy);
        if (m_relockBy.count(url) != 0)
            m_relockBy[url] = m_aTicket[purpose];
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

std::function<void(FIPJobResult&)> FUiReviewWindow::priWithFacts(const FWideString& url, bool folder,
                                                                 PropsThen then)
{
    auto parked = std::make_shared<Parked>();
    parked->facts = std::make_shared<FReviewFileFacts>();
    parked->then = std::move(then);
    parked->task = FFileTask::Start([url, folder, facts = parked->facts] {
        facts->file = FImageFileListEntry::ReadFileFacts(url);
        std::vector<FWideString> parts;
        SplitURL(url, parts);
        if (!folder || parts.size() < 2)
            return;
        parts.pop_back();
        FWideString folderURL, fileName;
        JoinURL(parts, folderURL, true);
        if (FIFolder* opened = OpenFolderURL(folderURL, fileName, false)) {
            facts->folderReadOnly = opened->IsReadOnly();
            opened->Release();
            facts->folderKnown = true;
        }
    });
    return [this, parked](FIPJobResult& result) {
        parked->task->WaitDone(m_fileWait);
        parked->result = std::move(result);
        m_parked.push_back(parked);
        priRunParked();
    };
}

void FUiReviewWindow::priRunParked()
{
    for (size_t i = 0; i < m_parked.size();) {
        if (!m_parked[i]->task->IsDone()) {
            ++i;
            continue;
        }
        const std::shared_ptr<Parked> ready = m_parked[i];
        m_parked.erase(m_parked.begin() + static_cast<std::ptrdiff_t>(i));
        ready->then(ready->result, *ready->facts);
        // What ran may have parked or run others: look again from the start.
        i = 0;
    }
}

bool FUiReviewWindow::priLockLifted(bool needed)
{
    if (!needed || m_bLiftTried) {
        m_bLiftTried = false;
        return true;
    }
    const FWideString url = m_pEntry->m_usURL;
    const bool transferred = m_pEntry->m_bTransferred;
    const uint64_t generation = m_uGeneration;
    auto applied = std::make_shared<bool>(false);
    auto answered = std::make_shared<bool>(false);
    m_bLiftOut = true;
    priStartFileTask(
        [url, transferred, applied] { *applied = FImageFileListEntry::SetLockOf(url, transferred, false); },
        [this, url, generation, applied, answered] {
            m_bLiftOut = false;
            // The image is not closed while its lift is out (see priPump).
            const bool current =
                !m_bLeaving && generation == m_uGeneration && m_pEntry && m_pEntry->m_usURL == url;
            if (!current) {
                // The write that wanted it will not come: the lock goes back at once.
                if (*applied)
                    priRelock(url, {});
                return;
            }
            // A lock that would not lift lets the write go anyway, and fail as the file says.
            m_bLiftTried = true;
            if (*applied) {
                m_pEntry->m_bLocked = false;
                m_relockBy[url] = 0;
            }
            // Answered on a later tick: the write that waited goes now, even if the image is
            // to close meanwhile.
            if (*answered) {
                if (m_aWanted[kWhiteBalance] && priMayGo(kWhiteBalance))
                    priSubmit(kWhiteBalance);
                else if (!m_pendingChanges.empty())
                    priSubmitChange(true);
            }
        },
        true);
    *answered = true;
    // A worker that answered at once lets the write go now.
    return std::exchange(m_bLiftTried, false);
}

void FUiReviewWindow::priRelock(const FWideString& url, std::function<void()> then)
{
    const bool shown = m_pEntry && m_pEntry->m_usURL == url;
    const bool transferred = shown && m_pEntry->m_bTransferred;
    auto lock = [url, transferred] { return FImageFileListEntry::SetLockOf(url, transferred, true); };
    if (m_bLeaving) {
        // The window goes: nothing is left to answer a worker.
        lock();
        if (then)
            then();
        return;
    }
    auto applied = std::make_shared<bool>(false);
    priStartFileTask([lock, applied] { *applied = lock(); },
                     [this, url, applied, then] {
                         // The entry on screen of the same file, even one opened again since,
                         // learns the lock.
                         if (*applied && !m_bLeaving && m_pEntry && m_pEntry->m_usURL == url)
                             m_pEntry->m_bLocked = true;
                         if (then)
                             then();
                     },
                     true);
}

void FUiReviewWindow::priRelockAfter(const FWideString& url, uint64_t ticket, std::function<void()> then)
{
    auto owed = m_relockBy.find(url);
    if (owed == m_relockBy.end() || owed->second != ticket) {
        then();
        return;
    }
    m_relockBy.erase(owed);
    priRelock(url, std::move(then));
}

void FUiReviewWindow::priWhiteBalanceWritten(const FWideString& url, FIPJobResult& result)
{
    if (result.ticket == m_aTicket[kWhiteBalance])
        m_aTicket[kWhiteBalance] = 0;
    if (result.end == FIPJobEnd::kDone && result.state != kCompleted)
        DebugTrace("FUiReviewWindow: white balance not written to '%s': error %d\n", url.GetNarrow(),
                   result.error);
    const bool done = result.end == FIPJobEnd::kDone;
    priRelockAfter(url, result.ticket, [this, url, done] { priReadWrittenBalance(url, done); });
}

void FUiReviewWindow::priReadWrittenBalance(const FWideString& url, bool done)
{
    const bool current = !m_bLeaving && m_pEntry && m_pEntry->m_usURL == url;
    if (!current || m_bClosing || !done)
        return;
    // The others see the file as written once its properties are read again.
    if (FIPEngineService* service = m_engine.Get())
        service->Submit(
            FIPEngineService::Key{this, kFreshPropsLane}, FIPJob::Properties(url),
            priWithFacts(url, false, [this, url](FIPJobResult& props, const FReviewFileFacts& facts) {
                priFreshPropsArrived(url, props, facts);
            }));
}

void FUiReviewWindow::priFreshPropsArrived(const FWideString& url, FIPJobResult& result,
                                           const FReviewFileFacts& facts)
{
    if (m_bLeaving || result.end != FIPJobEnd::kDone)
        return;
    FImageFileListEntry fresh;
    fresh.SetURL(url);
    if (TakeProps(fresh, facts, result))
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
    m_bLiftTried = false;
    // A lock lifted for a write that never went comes back now.
    for (auto owed = m_relockBy.begin(); owed != m_relockBy.end();) {
        if (owed->second != 0) {
            ++owed;
            continue;
        }
        priRelock(owed->first, {});
        owed = m_relockBy.erase(owed);
    }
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
    priFireText("ON_NEW_WINDOW_TITLE_POSTFIX", TitlePostfix(*m_pEntry));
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
    m_uOpenTicket = service->Submit(
        FIPEngineService::Key{this, kOpenPropsLane}, FIPJob::Properties(url),
        priWithFacts(url, true, [this, url, generation](FIPJobResult& props, const FReviewFileFacts& facts) {
            priOpenPropsArrived(url, generation, props, facts);
        }));
}

void FUiReviewWindow::priOpenPropsArrived(const FWideString& url, uint64_t generation, FIPJobResult& result,
                                          const FReviewFileFacts& facts)
{
    if (result.ticket != m_uOpenTicket)
        return;
    m_uOpenTicket = 0;
    if (generation != m_uGeneration || m_bLeaving || m_bClosing || !m_pEntry || m_pEntry->m_usURL != url)
        return;
    priShowEntry(result, facts);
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

// ---------------------------------------------------------------- showing

void FUiReviewWindow::priShowEntry(FIPJobResult& props, const FReviewFileFacts& facts)
{
    FImageFileListEntry& entry = *m_pEntry;
    const bool read = props.end == FIPJobEnd::kDone && TakeProps(entry, facts, props);
    // The entry answers a file it could not read with blank properties; without a size
    // there is nothing to show, and the user must hear why.
    if (!read || entry.m_nCols <= 0 || entry.m_nRows <= 0) {
        m_nImageW = m_nImageH = 0;
        priProcError(kErrFileIO);
        return;
    }
    m_File = entry.m_bRaw ? entry.m_Settings : m_Defaults;
    priFire("ON_SET_DEFAULT_SETTINGS", &m_File);
    if (m_nSettingMode == AutoSettingMode || m_nSettingMode == Q7FSettingMode) {
        m_Auto = m_File;
        priFire("ON_SEND_CUSTOM", &m_Auto);
    }
    m_nImageW = entry.m_nCols;
    m_nImageH = entry.m_nRows;
    priFire("ON_IMAGE_FACTS", &entry);
    priFireBool("ON_IMAGE_MARKED_STATE", entry.m_bMarked);
    priFireBool("ON_IMAGE_LOCKED_STATE", entry.m_bLocked);
    FWideString line;
    priInfoLine(line);
    priFire("ON_NEW_IMAGE_INFO", &line);
    priFire(entry.m_bRaw && m_bWarningOn ? "ON_SHOW_EXPOSURE_WARNING" : "ON_HIDE_EXPOSURE_WARNING");
    priFireBool("ON_BRISAL_IMAGE", entry.m_bRaw);
    if (entry.m_bRaw) {
        priFireBool("ON_LOUPE_ENABLED", m_bLoupeOn);
        priFire(m_bLoupeOn ? "ON_SHOW_LOUPE" : "ON_HIDE_LOUPE");
    }
    priFireBool("ON_LOCKED_IMAGE", !entry.m_bLocked);
    priFire(entry.m_bLocked ? "ON_SET_MENU_UNLOCK" : "ON_SET_MENU_LOCK");
    priFire(entry.m_bMarked ? "ON_SET_MENU_UNMARK" : "ON_SET_MENU_MARK");
    if (facts.folderKnown) {
        m_bFolderReadOnly = facts.folderReadOnly;
        priFireBool("ON_DIRECTORY_READ_ONLY", m_bFolderReadOnly);
        priFireBool("ON_DIRECTORY_NOT_READ_ONLY", !m_bFolderReadOnly);
        priEvaluatePermission();
    }
    const bool can = entry.m_bRaw && !m_bFolderReadOnly;
    // A picture's turn is not written into it: a read-only folder does not stop it.
    priFireBool("ON_CAN_ROTATE", can || !entry.m_bRaw);
    priFireBool("ON_CAN_MARK", can);
    // Again, for controls that took no state while they were off.
    priFireBool("ON_IMAGE_MARKED_STATE", entry.m_bMarked);
}

void FUiReviewWindow::priPositionEvents()
{
    if (m_pEntry) {
        const int index = m_pEntry->m_nVisibleIndex;
        const int count = m_pEntry->m_nVisibleCount;
        priFire(index > 0 ? "ON_NOT_AT_START_OF_IMAGE_LIST" : "ON_AT_START_OF_IMAGE_LIST");
        priFire(count == index + 1 ? "ON_AT_END_OF_IMAGE_LIST" : "ON_NOT_AT_END_OF_IMAGE_LIST");
        priFireText("ON_SET_FILE_X", FWideString(std::to_string(index + 1).c_str()));
        priFireText("ON_SET_FILE_Y", FWideString(std::to_string(count).c_str()));
    } else {
        priFire("ON_AT_START_OF_IMAGE_LIST");
        priFire("ON_AT_END_OF_IMAGE_LIST");
        priFireText("ON_SET_FILE_X", FWideString("0"));
        priFireText("ON_SET_FILE_Y", FWideString("0"));
    }
}

void FUiReviewWindow::priSwitchTo(const FImageFileListEntry& entry)
{
    if (m_pEntry && entry.m_usURL == m_pEntry->m_usURL)
        return;
    m_bClosing = true;
    m_pNextEntry = std::make_unique<FImageFileListEntry>(entry);
    priFire("ON_NEW_IMAGENAME", m_pNextEntry.get());
    priFireText("ON_NEW_WINDOW_TITLE_POSTFIX", TitlePostfix(*m_pNextEntry));
    priBlankFacts();
}

void FUiReviewWindow::priBlankFacts()
{
    // Until the file's own facts arrive, and for good when it cannot be read, nothing of the
    // last file stays beside its name.
    FWideString blank(" ");
    priFire("ON_NEW_IMAGE_INFO", &blank);
    priFireBool("ON_IMAGE_MARKED_STATE", false);
    priFireBool("ON_IMAGE_LOCKED_STATE", false);
    priFireBool("ON_CAN_MARK", false);
    priFire("ON_SET_MENU_MARK");
    priFire("ON_SET_MENU_LOCK");
    priFire("ON_BLANK_IMAGE_FACTS");
}

FImageFileListEntry* FUiReviewWindow::priProbe(bool next)
{
    // From the image last chosen, so that quick presses of an arrow each move one further.
    const FImageFileListEntry* from = m_pNextEntry ? m_pNextEntry.get() : m_pEntry.get();
    if (!from)
        return nullptr;
    const int index = from->m_nVisibleIndex;
    if (next ? index >= from->m_nVisibleCount - 1 : index <= 0)
        return nullptr;
    FImageFileListEntry temporary(*from);
    FImageNeighbourProbe probe{&temporary};
    priFire(next ? "ON_GET_NEXT_VISIBLE_IMAGE" : "ON_GET_PREV_VISIBLE_IMAGE", &probe);
    return probe.m_pEntry == &temporary ? nullptr : probe.m_pEntry;
}

void FUiReviewWindow::priGoNeighbour(bool next)
{
    FImageFileListEntry* neighbour = priProbe(next);
    if (!neighbour)
        return;
    if (m_nSettingMode == AutoSettingMode || m_nSettingMode == Q7FSettingMode) {
        m_Auto = m_File;
        priFire("ON_SEND_CUSTOM", &m_Auto);
        priEvaluatePermission();
    }
    priSwitchTo(*neighbour);
}

FWideString FUiReviewWindow::priTranslateWhiteBalance(const FWideString& name)
{
    for (int i = 0; i < 12; ++i) {
        if (name != FWideString(kWbNames[i]))
            continue;
        if (m_pApp && !m_aWbStringNames[i].IsEmpty())
            if (FIUiMultiLangString* text = m_pApp->GetDisplayString(m_aWbStringNames[i]))
                if (const FWideString* shown = text->GetText()) {
                    DebugTrace("RevWind translated to %s\n", shown->GetNarrow());
                    return *shown;
                }
        break;
    }
    return name;
}

void FUiReviewWindow::priInfoLine(FWideString& line)
{
    auto shown = [this](const FWideString& key, const char* fallback) {
        if (m_pApp && !key.IsEmpty())
            if (FIUiMultiLangString* text = m_pApp->GetDisplayString(key))
                if (const FWideString* value = text->GetText())
                    return *value;
        return FWideString(fallback);
    };
    const FWideString spacer = shown(m_usSpacer, "  ");
    m_pEntry->GetInfoLine(line, shown(m_usFStop, "f/"), shown(m_usSeconds, "s"), shown(m_usBulb, "BULB"),
                          spacer);
    if (m_pEntry->m_usWhiteBalance != FWideString(" ")) {
        line += spacer;
        line += priTranslateWhiteBalance(m_pEntry->m_usWhiteBalance);
    }
}

// ---------------------------------------------------------------- setting modes

const ProcessingSettings& FUiReviewWindow::priCurrentSettings() const
{
    if (m_nSettingMode == AutoSettingMode)
        return m_Auto;
    if (m_nSettingMode == CustomSettingMode)
        return m_Custom;
    return m_File;
}

bool FUiReviewWindow::CanStoreSettings() const
{
    if (m_bFolderReadOnly || !m_bAutoReceived || !m_pEntry || !m_pEntry->m_bRaw)
        return false;
    if (m_nSettingMode == AutoSettingMode)
        return !m_Auto.AdjustmentsNearlyEqual(m_File);
    if (m_nSettingMode == CustomSettingMode)
        return !m_Custom.AdjustmentsNearlyEqual(m_File);
    return false;
}

bool FUiReviewWindow::priEvaluatePermission()
{
    const bool allowed = CanStoreSettings();
    priFireBool("ON_ALLOW_SAVE_Q7F_SETTINGS", allowed);
    return allowed;
}

void FUiReviewWindow::priSendCheckedMenus()
{
    priFireBool("ON_CHECK_MENU_DEFAULT", m_bDefaultChecked);
    priFireBool("ON_CHECK_MENU_AUTO", m_bAutoChecked);
    priFireBool("ON_CHECK_MENU_CUSTOM", m_bCustomChecked);
}

bool FUiReviewWindow::priSettingsMode(double position)
{
    if (!Finite(position)) {
        DebugTrace("FUiReviewWindow: SettingsMode ignored a position that is not a number\n");
        return true;
    }
    m_bDefaultChecked = m_bAutoChecked = m_bCustomChecked = false;
    priFireDouble("ON_TELL_SLIDER", position);
    const int32_t mode = SettingModeFromSliderPosition(position);
    m_bDefaultChecked = mode == Q7FSettingMode;
    m_bAutoChecked = mode == AutoSettingMode;
    m_bCustomChecked = mode == CustomSettingMode;
    if (mode != m_nSettingMode) {
        m_nSettingMode = mode;
        priQueueProcessed();
        if (mode == Q7FSettingMode) {
            priFire("ON_SELECT_DEFAULT");
            priFire("ON_CHECK_MENU_DEFAULT");
        } else if (mode == AutoSettingMode) {
            priFire("ON_SEND_CUSTOM", &m_Auto);
            priFire("ON_SELECT_AUTO");
            priFire("ON_CHECK_MENU_AUTO");
        } else {
            priFire("ON_SELECT_CUSTOM");
            priFire("ON_SEND_CUSTOM", &m_Custom);
            priFire("ON_CHECK_MENU_CUSTOM");
        }
    }
    priSendCheckedMenus();
    priEvaluatePermission();
    return true;
}

void FUiReviewWindow::priSettingsModeText(const FWideString& text)
{
    m_bDefaultChecked = m_bAutoChecked = m_bCustomChecked = false;
    int32_t mode = 0;
    if (text == FWideString("Default"))
        mode = Q7FSettingMode;
    else if (text == FWideString("Auto"))
        mode = AutoSettingMode;
    else if (text == FWideString("Custom"))
        mode = CustomSettingMode;
    if (mode == 0) {
        priSendCheckedMenus();
        return;
    }
    m_bDefaultChecked = mode == Q7FSettingMode;
    m_bAutoChecked = mode == AutoSettingMode;
    m_bCustomChecked = mode == CustomSettingMode;
    if (mode != m_nSettingMode) {
        m_nSettingMode = mode;
        priQueueProcessed();
        if (mode == Q7FSettingMode)
            priFire("ON_SELECT_DEFAULT");
        else
            priFire("ON_SEND_CUSTOM", mode == AutoSettingMode ? &m_Auto : &m_Custom);
        const double position = SliderPositionOfSettingMode(mode);
        priFireDouble("ON_SELECT_CUSTOM", position);
        priFireDouble("ON_TELL_SLIDER", position);
    }
    priSendCheckedMenus();
    priEvaluatePermission();
}

void FUiReviewWindow::priManualAdjust()
{
    m_Custom = priCurrentSettings();
    m_nSettingMode = CustomSettingMode;
    m_bDefaultChecked = m_bAutoChecked = false;
    m_bCustomChecked = true;
    priFireDouble("ON_TELL_SLIDER", 1.0);
    priFireDouble("ON_SELECT_CUSTOM", 1.0);
    priSendCheckedMenus();
    priFire("ON_SET_CURRENT_UNSAVED");
}

void FUiReviewWindow::priAdjust(double ProcessingSettings::*field, double value)
{
    if (m_nSettingMode != CustomSettingMode)
        return;
    // A NaN would reach the file when the settings are stored; infinities become the limits.
    if (std::isnan(value)) {
        DebugTrace("FUiReviewWindow: an adjustment that is not a number was ignored\n");
        return;
    }
    m_Custom.*field = std::clamp(value, -2.0, 2.0);
    priQueueProcessed();
    priEvaluatePermission();
}

// ---------------------------------------------------------------- balance

void FUiReviewWindow::priSetGrayBalance(bool on)
{
    m_bGrayBalanceOn = on;
    priFireBool("ON_GRAY_BALANCE_ENABLED", m_bGrayBalanceOn);
    if (FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr)
        state->SetBool(FWideString("GrayBalanceState"), m_bGrayBalanceOn);
}

void FUiReviewWindow::priReply2(const FWideString& name)
{
    if (!m_pEntry)
        return;
    // A file without a recorded original shows and gets "Auto", never a blank name.
    FWideString shown = name;
    if (name == FWideString("Original")) {
        shown = m_pEntry->m_usOrigWhiteBalance;
        if (shown.IsEmpty() || shown == FWideString(" "))
            shown = FWideString("Auto");
    }
    m_bAutoReceived = false;
    m_usWriteWhiteBalance = shown;
    priQueueWhiteBalance();
    m_usWhiteBalance = shown;
    m_pEntry->m_usWhiteBalance = shown;
    priFire("ON_WHITE_BALANCE_CHANGED", m_pEntry.get());
}

// ---------------------------------------------------------------- file commands

bool FUiReviewWindow::priAskChangeAllowed()
{
    ImageChangeQuery query{m_pEntry->m_usURL, true};
    priFire("ON_IS_ROTATE_ALLOWED", &query);
    return query.m_bAllowed;
}

void FUiReviewWindow::priFireUpdateImage(FImageFileListEntry* entry)
{
    m_bUpdatingItself = true;
    priFire("ON_UPDATE_IMAGE", entry);
    m_bUpdatingItself = false;
}

void FUiReviewWindow::priRotate(const FWideString& direction)
{
    const bool clockwise = direction == FWideString("+90");
    if (!clockwise && direction != FWideString("-90"))
        return;
    if (!m_pEntry || !priAskChangeAllowed())
        return;
    priQueueChange(clockwise ? Change::kTurnRight : Change::kTurnLeft);
}

void FUiReviewWindow::priToggleMark()
{
    if (!m_pEntry || !m_pEntry->m_bRaw)
        return;
    priQueueChange(Change::kMark);
}

void FUiReviewWindow::priQueueChange(Change change)
{
    // Bounds what a held key can pile up.
    constexpr size_t kMaxPendingChanges = 8;
    if (m_pendingChanges.size() < kMaxPendingChanges)
        m_pendingChanges.push_back(change);
    priSubmitChange();
}

// One press at a time: a press waits for the write before it, so that each mark toggles what
// the file holds and each turn adds to the last.
void FUiReviewWindow::priSubmitChange(bool lifted)
{
    // A press made while the image opens waits for its properties, the mark among them. One
    // whose lock has just been lifted goes even while the image closes: it was asked before.
    if (m_pendingChanges.empty() || !m_pEntry || (m_bClosing && !lifted) || m_bLeaving ||
        m_uOpenTicket != 0 || priWriting())
        return;
    const Change change = m_pendingChanges.front();
    m_pendingChanges.pop_front();
    bool went = true;
    switch (change) {
    case Change::kMark:
        went = priWriteChange("MARKBITS", m_pEntry->m_bMarked ? "0" : "1", false);
        break;
    case Change::kTurnRight:
        went = priWriteChange("ROTATION", "+90", true);
        break;
    case Change::kTurnLeft:
        went = priWriteChange("ROTATION", "-90", true);
        break;
    case Change::kLock:
        priStartLock();
        return;
    case Change::kDelete:
        priStartDelete();
        break;
    }
    // It goes again once the worker has lifted the lock.
    if (!went)
        m_pendingChanges.push_front(change);
}

bool FUiReviewWindow::priWriting() const
{
    return m_uChangeTicket != 0 || m_pFileTask || !m_fileQueue.empty() || m_uStoreTicket != 0 ||
           m_bStoreWanted || m_aWanted[kWhiteBalance] || m_aTicket[kWhiteBalance] != 0;
}

bool FUiReviewWindow::priWriteChange(const char* name, const char* value, bool turn)
{
    FIPEngineService* service = m_engine.Get();
    if (!service) {
        DebugTrace("FUiReviewWindow: no engine to write %s\n", name);
        return true;
    }
    FImageFileListEntry& entry = *m_pEntry;
    const FWideString url = entry.m_usURL;
    // A locked raw file is read-only: the lock is lifted for the write and put back when it
    // ends, wherever the window is by then. A picture's turn is kept apart from the file.
    if (!priLockLifted(entry.m_bLocked && entry.m_bRaw))
        return false;
    const uint64_t generation = m_uGeneration;
    m_uChangeTicket = service->Submit(
        FIPEngineService::Key{this, kChangeLane}, FIPJob::Modify(url, name, FWideString(value)),
        [this, url, generation, turn, mark = FWideString(value) == FWideString("1")](FIPJobResult& result) {
            priChangeWritten(url, generation, turn, mark, result);
        });
    if (m_relockBy.count(url) != 0)
        m_relockBy[url] = m_uChangeTicket;
    return true;
}

void FUiReviewWindow::priChangeWritten(const FWideString& url, uint64_t generation, bool turn, bool mark,
                                       FIPJobResult& result)
{
    if (result.ticket == m_uChangeTicket)
        m_uChangeTicket = 0;
    const bool written = result.Completed();
    if (!written)
        DebugTrace("FUiReviewWindow: change not written to '%s': error %d\n", url.GetNarrow(), result.error);
    const bool done = result.end == FIPJobEnd::kDone;
    priRelockAfter(url, result.ticket, [this, url, generation, turn, mark, written, done] {
        priShowChange(url, generation, turn, mark, written, done);
    });
}

void FUiReviewWindow::priShowChange(const FWideString& url, uint64_t generation, bool turn, bool mark,
                                    bool written, bool done)
{
    // The image may have been left, or left and opened again: the answer belongs to the image
    // it was asked for only.
    const bool current =
        !m_bLeaving && !m_bClosing && generation == m_uGeneration && m_pEntry && m_pEntry->m_usURL == url;
    if (!current && written && !m_bLeaving) {
        // The image was left, but the file changed: the others read it again; nothing of the
        // answer reaches the image on screen.
        FImageFileListEntry changed;
        changed.SetURL(url);
        priFireUpdateImage(&changed);
        return;
    }
    if (!current || !done)
        return;
    FImageFileListEntry& entry = *m_pEntry;
    if (turn) {
        // The file is read again whether or not the turn was written, so that what is shown is
        // what the file holds.
        if (FIPEngineService* service = m_engine.Get())
            m_uChangeTicket = service->Submit(
                FIPEngineService::Key{this, kChangeLane}, FIPJob::Properties(url),
                priWithFacts(url, false,
                             [this, url, generation](FIPJobResult& props, const FReviewFileFacts& facts) {
                                 priTurnedPropsArrived(url, generation, props, facts);
                             }));
        return;
    }
    if (written)
        entry.m_bMarked = mark;
    priFireBool("ON_IMAGE_MARKED_STATE", entry.m_bMarked);
    priFireUpdateImage(&entry);
    priFire(entry.m_bMarked ? "ON_SET_MENU_UNMARK" : "ON_SET_MENU_MARK");
}

void FUiReviewWindow::priTurnedPropsArrived(const FWideString& url, uint64_t generation, FIPJobResult& result,
                                            const FReviewFileFacts& facts)
{
    if (result.ticket == m_uChangeTicket)
        m_uChangeTicket = 0;
    if (m_bLeaving || m_bClosing || generation != m_uGeneration || !m_pEntry || m_pEntry->m_usURL != url ||
        result.end != FIPJobEnd::kDone)
        return;
    FImageFileListEntry& entry = *m_pEntry;
    // Reading the file again does not make it a transferred one, or not one.
    const bool transferred = entry.m_bTransferred;
    if (!TakeProps(entry, facts, result))
        DebugTrace("FUiReviewWindow: properties of '%s' not read again\n", url.GetNarrow());
    entry.m_bTransferred = transferred;
    priFireUpdateImage(&entry);
    m_nImageW = entry.m_nCols;
    m_nImageH = entry.m_nRows;
    priRequeueAfterChange();
}

void FUiReviewWindow::priToggleLock()
{
    if (!m_pEntry)
        return;
    priQueueChange(Change::kLock);
}

void FUiReviewWindow::priDelete()
{
    if (!m_pEntry || !priAskChangeAllowed())
        return;
    priQueueChange(Change::kDelete);
}

void FUiReviewWindow::priStartFileTask(std::function<void()> work, std::function<void()> then, bool lock)
{
    // One call at a time, in the order asked: a lock put back never overtakes the one before.
    m_fileQueue.push_back(FileCall{std::move(work), std::move(then), lock});
    if (m_pFileTask)
        return;
    priNextFileTask();
}

void FUiReviewWindow::priNextFileTask()
{
    // The destructor runs what is left itself.
    if (m_bLeaving)
        return;
    while (!m_pFileTask && !m_fileQueue.empty()) {
        FileCall call = std::move(m_fileQueue.front());
        m_fileQueue.pop_front();
        m_fileTaskThen = std::move(call.then);
        m_bFileTaskLocks = call.lock;
        m_pFileTask = FFileTask::Start(std::move(call.work));
        m_pFileTask->WaitDone(m_fileWait);
        priPollFileTask();
    }
}

void FUiReviewWindow::priPollFileTask()
{
    if (!m_pFileTask || !m_pFileTask->IsDone())
        return;
    m_pFileTask.reset();
    std::function<void()> then = std::move(m_fileTaskThen);
    m_fileTaskThen = nullptr;
    if (then)
        then();
    priNextFileTask();
}

// Acts on the lock the user sees: a press waits behind a write that lifted it, until the
// write has put it back.
void FUiReviewWindow::priStartLock()
{
    const FImageFileListEntry& entry = *m_pEntry;
    const FWideString url = entry.m_usURL;
    const bool locked = !entry.m_bLocked;
    const bool transferred = entry.m_bTransferred;
    const uint64_t generation = m_uGeneration;
    auto applied = std::make_shared<bool>(false);
    priStartFileTask(
        [url, locked, transferred, applied] {
            *applied = FImageFileListEntry::SetLockOf(url, transferred, locked);
        },
        [this, url, generation, locked, applied] { priLockApplied(url, generation, locked, *applied); });
}

void FUiReviewWindow::priLockApplied(const FWideString& url, uint64_t generation, bool locked, bool applied)
{
    if (!applied)
        DebugTrace("FUiReviewWindow: lock of '%s' not changed\n", url.GetNarrow());
    const bool current =
        !m_bLeaving && !m_bClosing && generation == m_uGeneration && m_pEntry && m_pEntry->m_usURL == url;
    if (!current) {
        // The image was left: the others still hear that its file changed.
        if (applied && !m_bLeaving) {
            FImageFileListEntry changed;
            changed.SetURL(url);
            changed.m_bLocked = locked;
            priFireUpdateImage(&changed);
        }
        return;
    }
    FImageFileListEntry& entry = *m_pEntry;
    if (applied)
        entry.m_bLocked = locked;
    priFireBool("ON_IMAGE_LOCKED_STATE", entry.m_bLocked);
    priFireBool("ON_LOCKED_IMAGE", !entry.m_bLocked);
    priFireUpdateImage(&entry);
    priFire(entry.m_bLocked ? "ON_SET_MENU_UNLOCK" : "ON_SET_MENU_LOCK");
}

void FUiReviewWindow::priStartDelete()
{
    // The lock is the one the user sees, with no write lifting it now.
    if (m_pEntry->m_bLocked)
        return;
    const FWideString url = m_pEntry->m_usURL;
    const uint64_t generation = m_uGeneration;
    auto deleted = std::make_shared<bool>(false);
    priStartFileTask(
        [url, deleted] {
            FImageFileListEntry file;
            file.SetURL(url);
            *deleted = file.DeleteImage();
        },
        [this, url, generation, deleted] { priDeleted(url, generation, *deleted); });
}

void FUiReviewWindow::priDeleted(const FWideString& url, uint64_t generation, bool deleted)
{
    if (m_bLeaving)
        return;
    const bool current = !m_bClosing && generation == m_uGeneration && m_pEntry && m_pEntry->m_usURL == url;
    if (!deleted) {
        DebugTrace("FUiReviewWindow: '%s' was not deleted\n", url.GetNarrow());
        // The image stays; the user hears why nothing went.
        if (current)
            priFire("ON_DELETE_FAILED");
        return;
    }
    // A step taken meanwhile stands; otherwise the neighbour is found before the browser,
    // told below, drops the entry.
    FImageFileListEntry* neighbour = nullptr;
    if (current) {
        neighbour = priProbe(true);
        if (!neighbour)
            neighbour = priProbe(false);
    }
    // The browser drops its entry on this event, so it comes only for a file that is gone.
    FWideString copy = url;
    m_bDeleting = true;
    priFire("ON_DELETING_IMAGE", &copy);
    m_bDeleting = false;
    if (!current)
        return;
    if (neighbour)
        priSwitchTo(*neighbour);
    else
        m_bClosing = true;
}

void FUiReviewWindow::priErrorAcknowledged()
{
    // The notice acknowledges whenever it goes away; without an error there is nothing to
    // answer, and moving on would skip an image the user is looking at.
    if (!m_bErrorPending && !m_bNoCameraError)
        return;
    bool nothingLeft = true;
    if (m_pEntry) {
        FImageFileListEntry* neighbour = priProbe(true);
        if (!neighbour)
            neighbour = priProbe(false);
        FWideString url = m_pEntry->m_usURL;
        if (IsGone(url))
            priFire("ON_DELETING_IMAGE", &url);
        m_bErrorPending = false;
        nothingLeft = !neighbour;
        if (neighbour)
            priSwitchTo(*neighbour);
        else
            m_bClosing = true;
    }
    // A window left without an image to show closes rather than stay empty.
    if (m_bNoCameraError || nothingLeft)
        priFire("ON_CLOSE_WINDOW");
    m_bNoCameraError = false;
    m_bErrorPending = false;
}

void FUiReviewWindow::priDeletingImage(const FWideString& url)
{
    if (!m_pEntry || url != m_pEntry->m_usURL)
        return;
    FImageFileListEntry* neighbour = priProbe(true);
    if (!neighbour)
        neighbour = priProbe(false);
    if (neighbour)
        priSwitchTo(*neighbour);
    else
        m_bClosing = true;
}

void FUiReviewWindow::priUpdateImage(const FImageFileListEntry& other)
{
    if (m_bUpdatingItself || !m_pEntry || other.m_usURL != m_pEntry->m_usURL)
        return;
    FImageFileListEntry& entry = *m_pEntry;
    if (other.m_bMarked != entry.m_bMarked) {
        entry.m_bMarked = other.m_bMarked;
        priFireBool("ON_IMAGE_MARKED_STATE", entry.m_bMarked);
    }
    if (other.m_bLocked != entry.m_bLocked) {
        entry.m_bLocked = other.m_bLocked;
        priFireBool("ON_IMAGE_LOCKED_STATE", entry.m_bLocked);
    }
    const ProcessingSettings settings = other.m_bRaw ? other.m_Settings : m_File;
    bool changed = false;
    if (!settings.AdjustmentsEqual(m_File)) {
        changed = true;
        m_File = settings;
        priFire("ON_SET_DEFAULT_SETTINGS", &m_File);
        if (m_nSettingMode == Q7FSettingMode) {
            priFire("ON_SEND_CUSTOM", &m_File);
            priEvaluatePermission();
        }
    }
    if (!changed && other.m_nRotation == entry.m_nRotation && other.m_nFileSize == entry.m_nFileSize &&
        other.m_usWhiteBalance == entry.m_usWhiteBalance &&
        other.m_usDigitizedTime == entry.m_usDigitizedTime &&
        other.m_usDigitizedDate == entry.m_usDigitizedDate)
        return;
    // The file is read again by the engine; the window goes on and takes the answer on a tick.
    FIPEngineService* service = m_engine.Get();
    if (!service)
        return;
    const FWideString url = entry.m_usURL;
    const uint64_t generation = m_uGeneration;
    m_uUpdateTicket = service->Submit(
        FIPEngineService::Key{this, kUpdatePropsLane}, FIPJob::Properties(url),
        priWithFacts(url, false,
                     [this, url, generation](FIPJobResult& result, const FReviewFileFacts& facts) {
                         priUpdatedPropsArrived(url, generation, result, facts);
                     }));
}

void FUiReviewWindow::priUpdatedPropsArrived(const FWideString& url, uint64_t generation,
                                             FIPJobResult& result, const FReviewFileFacts& facts)
{
    if (result.ticket != m_uUpdateTicket)
        return;
    m_uUpdateTicket = 0;
    if (generation != m_uGeneration || m_bLeaving || m_bClosing || !m_pEntry || m_pEntry->m_usURL != url ||
        result.end != FIPJobEnd::kDone)
        return;
    FImageFileListEntry& entry = *m_pEntry;
    // A file gone meanwhile fails in the jobs that follow, which tell the user.
    if (!TakeProps(entry, facts, result))
        DebugTrace("FUiReviewWindow: '%s' could not be opened again\n", url.GetNarrow());
    m_nImageW = entry.m_nCols;
    m_nImageH = entry.m_nRows;
    if (entry.m_bRaw) {
        m_bIlluminantsReceived = false;
        if (!m_bFolderReadOnly)
            priFireBool("ON_GOT_WHITE_BALS", false);
        m_bAutoReceived = false;
        m_bProcessedShown = false;
        priEvaluatePermission();
        priQueueOpening();
    } else {
        priQueuePreview();
    }
}

// ---------------------------------------------------------------- saving

void FUiReviewWindow::priSave()
{
    if (!m_pEntry)
        return;
    FUiSaveImageCmd command;
    command.m_usSrcURL = m_pEntry->m_usURL;
    command.m_nSettingMode = m_nSettingMode;
    command.m_Settings = priCurrentSettings();
    command.m_nWidth = m_nImageW;
    command.m_nHeight = m_nImageH;
    priFire("ON_SHOW_SAVE_IMAGE_DLG");
    priFireBool("ON_CAN_SAVE_Q7F_SETINGS", CanStoreSettings());
    priFire("ON_SAVE_IMAGE", &command);
    FWideString customName;
    priFire("ON_GET_CUSTOM_SETTING", &customName);
    priFire("ON_SEND_CUSTOM_NAME", &customName);
}

void FUiReviewWindow::priSaveSettings()
{
    if (m_nSettingMode != AutoSettingMode && m_nSettingMode != CustomSettingMode &&
        m_nSettingMode != Q7FSettingMode)
        return;
    ProcessingSettings settings = priCurrentSettings();
    priFire("ON_SAVE_SETTINGS", &settings);
}

void FUiReviewWindow::priStoreSettingsInFile()
{
    FIPEngineService* service = m_engine.Get();
    if (!service || m_uStoreTicket != 0)
        return;
    if (m_uChangeTicket != 0 || m_pFileTask) {
        m_bStoreWanted = true;
        return;
    }
    FImageFileListEntry& entry = *m_pEntry;
    // The lock is lifted for the write and put back when the store ends, whatever its outcome.
    if (!priLockLifted(entry.m_bLocked)) {
        m_bStoreWanted = true;
        return;
    }
    auto owed = m_relockBy.find(entry.m_usURL);
    const bool locked = owed != m_relockBy.end() && owed->second == 0;
    if (locked)
        m_relockBy.erase(owed);
    FIPManagerRequest modify;
    modify.m_eKind = kReqModify;
    modify.m_usFileName = entry.m_usURL;
    SetStoredSettingProps(*modify.m_pImageProps, priCurrentSettings());
    const FWideString url = entry.m_usURL;
    m_uStoreTicket = service->Submit(
        FIPEngineService::Key{this, kStoreLane}, JobOfRecord(modify),
        [this, url, locked](FIPJobResult& result) { priStoredSettings(url, locked, result); });
}

void FUiReviewWindow::priStoredSettings(const FWideString& url, bool relock, const FIPJobResult& result)
{
    if (!result.Completed())
        DebugTrace("FUiReviewWindow: settings not stored in '%s': error %d\n", url.GetNarrow(), result.error);
    // The store counts as out until its lock is back, so that the window does not move on.
    if (relock) {
        priRelock(url, [this, url] { priReadStoredSettings(url); });
        return;
    }
    priReadStoredSettings(url);
}

void FUiReviewWindow::priReadStoredSettings(const FWideString& url)
{
    m_uStoreTicket = 0;
    // While the window goes, its event targets may be gone already.
    const bool current = !m_bLeaving && m_pEntry && m_pEntry->m_usURL == url;
    if (!current)
        return;
    // The values as stored come back by a read, before the window moves on.
    FIPEngineService* service = m_engine.Get();
    if (!service)
        return;
    m_uStoreTicket = service->Submit(
        FIPEngineService::Key{this, kStoreLane}, FIPJob::Properties(url),
        priWithFacts(url, false, [this, url](FIPJobResult& props, const FReviewFileFacts& facts) {
            priStoredPropsArrived(url, props, facts);
        }));
}

void FUiReviewWindow::priStoredPropsArrived(const FWideString& url, FIPJobResult& result,
                                            const FReviewFileFacts& facts)
{
    if (result.ticket != m_uStoreTicket)
        return;
    m_uStoreTicket = 0;
    if (m_bLeaving || !m_pEntry || m_pEntry->m_usURL != url || result.end != FIPJobEnd::kDone)
        return;
    FImageFileListEntry& entry = *m_pEntry;
    TakeProps(entry, facts, result);
    priFireUpdateImage(&entry);
    m_File = entry.m_bRaw ? entry.m_Settings : m_Defaults;
    priFire("ON_SET_DEFAULT_SETTINGS", &m_File);
    priEvaluatePermission();
}

// ---------------------------------------------------------------- loupe and state

void FUiReviewWindow::priNormaliseLoupe()
{
    if (m_nLoupeType == 2) {
        if (m_dLoupeMag < 1.0)
            m_dLoupeMag = kLoupeSmall;
        else if (m_dLoupeMag > 1.0)
            m_dLoupeMag = kLoupeLarge;
    } else {
        m_dLoupeMag = std::floor(m_dLoupeMag + 0.5);
    }
}

double FUiReviewWindow::GetLoupeScale() const
{
    if (m_nImageW <= 0 || m_nFitW <= 0)
        return m_dLoupeMag;
    // On an image the view enlarges, the steps scale up with it: the smallest still shows
    // the photograph larger than the view does.
    const double view = static_cast<double>(m_nFitW) / m_nImageW;
    const double first = m_nLoupeType == 2 ? kLoupeSmall : std::max(m_dLoupeMin, kLoupeSmall);
    return m_dLoupeMag * std::max(1.0, kLoupeFirstOverView * view / first);
}

void FUiReviewWindow::priLoupeText()
{
    // The magnification the loupe shows, in per cent of the photograph's own pixels.
    FWideString text((std::to_string(static_cast<int>(std::lround(GetLoupeScale() * 100.0))) + "%").c_str());
    priFire("ON_LOUPE_MAG_CHANGE", &text);
}

void FUiReviewWindow::priNeedLoupe(const double* v)
{
    if (!m_pEntry || !m_pEntry->m_bRaw || m_nImageW <= 0 || m_nImageH <= 0 || !m_bProcessedShown)
        return;
    for (int i = 0; i < 6; ++i)
        if (!Finite(v[i]))
            return;
    const double m = GetLoupeScale();
    const double W = m_nImageW, H = m_nImageH;
    const int left = static_cast<int>(W * v[0] * m - v[2] * 0.5);
    const int top = static_cast<int>(m * (H * v[1]) - v[3] * 0.5);
    const int lw = static_cast<int>(v[2]), lh = static_cast<int>(v[3]);
    if (lw <= 0 || lh <= 0 || left + lw <= 0 || top + lh <= 0 || left >= W * m || top >= H * m) {
        priFire("ON_LOUPE_OFF_IMAGE");
        return;
    }
    m_nLoupeCols = static_cast<int>(W * m);
    m_nLoupeRows = static_cast<int>(m * H);
    m_rLoupeCrop = FRect(left, top, left + lw, top + lh);
    m_nLoupeX = static_cast<int>(v[4]);
    m_nLoupeY = static_cast<int>(v[5]);
    priAsk(kLoupe);
}

void FUiReviewWindow::priRestoreState()
{
    priFire("ON_INIT");
    FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr;
    if (state) {
        auto read = [state](const char* key, double& value) {
            const double stored = state->GetFloat(FWideString(key), value);
            if (Finite(stored))
                value = stored;
        };
        read("LoupeMag", m_dLoupeMag);
        read("Exposure", m_Custom.Exposure);
        read("Shadow", m_Custom.Blackness);
        read("Contrast", m_Custom.Contrast);
        read("Highlight", m_Custom.Highlight);
        read("Saturation", m_Custom.Saturation);
        read("Sharpness", m_Custom.Sharpness);
        read("Retinex", m_Custom.Retinex);
        read("RedAdjust", m_Custom.ColorAdjustR);
        read("GreenAdjust", m_Custom.ColorAdjustG);
        read("BlueAdjust", m_Custom.ColorAdjustB);
        const int mode = state->GetInt(FWideString("Mode"), Q7FSettingMode);
        if (mode == AutoSettingMode) {
            m_nSettingMode = mode;
            m_bAutoChecked = true;
            m_Auto = m_Defaults;
            priFireDouble("ON_TELL_SLIDER", 0.5);
            priFireDouble("ON_SELECT_CUSTOM", 0.5);
            priFire("ON_SELECT_AUTO");
            priFire("ON_SEND_CUSTOM", &m_Auto);
        } else if (mode == CustomSettingMode) {
            m_nSettingMode = mode;
            m_bCustomChecked = true;
            priFireDouble("ON_TELL_SLIDER", 1.0);
            priFireDouble("ON_SELECT_CUSTOM", 1.0);
            priFire("ON_SEND_CUSTOM", &m_Custom);
            priFire("ON_CHECK_MENU_CUSTOM");
        } else if (mode == Q7FSettingMode) {
            m_nSettingMode = mode;
            m_bDefaultChecked = true;
            priFireDouble("ON_TELL_SLIDER", 0.0);
            priFire("ON_SELECT_DEFAULT");
            priFire("ON_CHECK_MENU_DEFAULT");
            priFire("ON_SET_CURRENT_UNSAVED");
        }
        priSendCheckedMenus();
        m_bWarningOn = state->GetBool(FWideString("WarningState"), false);
        m_bLoupeOn = state->GetBool(FWideString("LoupeState"), false);
        m_bGrayBalanceOn = state->GetBool(FWideString("GrayBalanceState"), false);
    }
    priFire(m_bWarningOn ? "ON_SHOW_EXPOSURE_WARNING" : "ON_HIDE_EXPOSURE_WARNING");
    priFireBool("ON_LOUPE_ENABLED", m_bLoupeOn);
    priFire(m_bLoupeOn ? "ON_SHOW_LOUPE" : "ON_HIDE_LOUPE");
    priFireBool("ON_GRAY_BALANCE_ENABLED", m_bGrayBalanceOn);
    priNormaliseLoupe();
    priLoupeText();
    priEvaluatePermission();
}

void FUiReviewWindow::priStoreState()
{
    if (m_pApp)
        m_pApp->RemoveLanguageListener(this);
    FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr;
    if (!state)
        return;
    state->SetFloat(FWideString("LoupeMag"), m_dLoupeMag);
    state->SetBool(FWideString("LoupeState"), m_bLoupeOn);
    state->SetBool(FWideString("GrayBalanceState"), m_bGrayBalanceOn);
    state->SetBool(FWideString("WarningState"), m_bWarningOn);
    state->SetInt(FWideString("Mode"), m_nSettingMode);
    state->SetFloat(FWideString("Exposure"), m_Custom.Exposure);
    state->SetFloat(FWideString("Shadow"), m_Custom.Blackness);
    state->SetFloat(FWideString("Contrast"), m_Custom.Contrast);
    state->SetFloat(FWideString("Highlight"), m_Custom.Highlight);
    state->SetFloat(FWideString("Saturation"), m_Custom.Saturation);
    state->SetFloat(FWideString("Sharpness"), m_Custom.Sharpness);
    state->SetFloat(FWideString("Retinex"), m_Custom.Retinex);
    state->SetFloat(FWideString("RedAdjust"), m_Custom.ColorAdjustR);
    state->SetFloat(FWideString("GreenAdjust"), m_Custom.ColorAdjustG);
    state->SetFloat(FWideString("BlueAdjust"), m_Custom.ColorAdjustB);
}

bool RegisterReviewWindowCreator(FIUiObjectFactory* factory, FIPManager* pool)
{
    if (!factory)
        return false;
    auto* creator = new FUiReviewWindowCreator(pool);
    if (factory->Register("REVIEW_WIN_MGR", creator))
        return true;
    delete creator;
    return false;
}
