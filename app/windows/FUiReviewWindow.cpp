/*
 * Messages from the scripts come in by name and go through one table to the window's handlers;
 * what the window has to tell goes back out as named events carrying an untyped pointer. After a
 * handled message, the requests it left wanted are submitted to the engine at once. Choosing
 * another image closes the current one, keeps a copy of the new entry as the next to open and
 * blanks the facts on screen. Once the new file's properties are read they are applied to the
 * image and sent out, or an error is raised. Mode, custom adjustments and view switches are
 * restored from the application's persistent data and stored there again.
 */
#include "FUiReviewWindow.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FIPEngineService.h"
#include "FIPJob.h"
#include "FIUiApp.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FUiObjectFactory.h"

namespace
{

// The constructor registers these names, and the scripts know them by this exact spelling. priFire
// skips a name that FindEvent does not find, so a new event missing from this list would give no
// error, just silence.
const char* const kReviewEvents[] = {
    "ON_INIT",
    "ON_NEW_IMAGE_INFO",
    "ON_WHITE_BALANCE_CHANGED",
    "ON_IMAGE_MARKED_STATE",
    "ON_IMAGE_LOCKED_STATE",
    // Kept for scripts that route them; the window asks its engine service directly and
    // never fires them.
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
    "ON_NO_IMAGE_FACTS",
    // Why the adjustments cannot be stored in the file.
    "ON_STORE_NOT_READY",
    "ON_STORE_NOT_RAW",
    "ON_STORE_READ_ONLY",
    "ON_NOTHING_TO_STORE",
    // Whether the palette's Reset would change the picture, and why not.
    "ON_CAN_RESET_ADJUSTMENTS",
    "ON_NOTHING_TO_RESET",
    "ON_RESET_NOT_RAW",
};

// The names as they stand in an image entry. An index here must mean the same white balance in
// kWbKeys and in m_aWbStringNames, since priTranslateWhiteBalance finds the name in this table and
// uses its index in the other.
const char* const kWbNames[12] = {"Auto",        "Sunlight", "Daylight",     "Shade",
                                  "Overcast",    "Cloudy",   "Incandescent", "Tungsten",
                                  "Fluorescent", "Flash",    "Custom",       "Monochrome"};
// Tag properties that hold the keys of the translated names, in the order of kWbNames. Moving an
// entry in one table alone would show the wrong name for a white balance.
const char* const kWbKeys[12] = {"AutoWBString",         "SunlightWBString", "DaylightWBString",
                                 "ShadeWBString",        "OvercastWBString", "CloudyWBString",
                                 "IncandescentWBString", "TungstenWBString", "FluorescentWBString",
                                 "FlashWBString",        "CustomWBString",   "MonochromeWBString"};

// Guards numbers that come from the tag or the stored state. A NaN compares false with everything,
// so a later range check by comparison could let it through.
bool Finite(double value)
{
    return std::isfinite(value);
}

class FUiReviewWindowCreator : public FIUiObjectCreator
{
public:
    explicit FUiReviewWindowCreator(FIPEngineService* engine) : m_pEngine(engine) {}
    FIUiObject* CreateUiObject(const char* typeName) override
    {
        return new FUiReviewWindow(typeName, m_pEngine);
    }

private:
    // Borrowed and handed to each window made here, so the service has to be there for as long as
    // windows can be created.
    FIPEngineService* m_pEngine;
};

} // namespace

FUiReviewWindow::FUiReviewWindow(const char* typeName, FIPEngineService* engine)
    : FUiObject(typeName), m_engine(engine)
{
    // Done in the constructor so that the events exist before InitUiObject runs.
    for (const char* name : kReviewEvents)
        AddEvent(FWideString(name));
}

FUiReviewWindow::~FUiReviewWindow()
{
    // The order matters: the waiting entry goes first and m_bLeaving is set before the image is
    // released, so that priIsOpen already answers false for anything that asks while the image
    // ends its requests.
    m_pNextEntry.reset();
    m_bLeaving = true;
    m_pImage.reset();
    // Nothing more reaches the window; a write still out puts back the lock it lifted on its
    // own.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    // Covers the requests made in the window's own name; those keyed to the image ended with it
    // above.
    if (FIPEngineService* service = m_engine.Peek())
        service->Forget(this);
}

bool FUiReviewWindow::IsQuiet() const
{
    // The balance ticket is asked for separately because a white-balance write outlives its image:
    // with m_pImage gone or quiet, the engine may still be busy for this window.
    return (!m_pImage || m_pImage->IsQuiet()) && m_uBalanceTicket == 0;
}

bool FUiReviewWindow::IsIdle() const
{
    // Stricter than IsQuiet: a switch under way, an entry waiting to open, a store that is wanted
    // but not yet sent, and the window's change and file tickets all count as work too.
    return !m_bClosing && !m_pNextEntry && m_uStoreTicket == 0 && !m_bStoreWanted && m_uChangeTicket == 0 &&
           m_uFileTicket == 0 && m_uBalanceTicket == 0 && (!m_pImage || m_pImage->IsIdle());
}

// Tells whether an answer for `image` may still be used. Suppose a picture of A is on its way when
// the user picks B: priSwitchTo has closed A and set m_bClosing, so the answer for A is turned
// down even though A is still held.
bool FUiReviewWindow::priIsOpen(const std::weak_ptr<Image>& image) const
{
    // Locked once and kept for the whole test, so the image cannot be destroyed between the
    // comparison and the IsClosed call.
    const std::shared_ptr<Image> held = image.lock();
    return held && held == m_pImage && !held->IsClosed() && !m_bLeaving && !m_bClosing;
}

void FUiReviewWindow::priLeave()
{
    // The image is closed but not released: its entry must stay readable for a notice that names
    // it, and priNeighbour and priRefreshInfoLine still look at it.
    m_bClosing = true;
    if (m_pImage)
        m_pImage->Close();
}

bool FUiReviewWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    // Without a tag the members keep the values they were built with.
    if (tag) {
        m_usFStop = tag->GetString(FWideString("FStopPrefixString"), FWideString());
        m_usSeconds = tag->GetString(FWideString("SecondsSuffixString"), FWideString());
        m_usBulb = tag->GetString(FWideString("BulbModeFixString"), FWideString());
        m_usSpacer = tag->GetString(FWideString("SpacerString"), FWideString());
        // What is kept is the key, not the text. The text is looked up each time it is shown, so a
        // change of language needs no new reading of the tag.
        for (int i = 0; i < 12; ++i)
            m_aWbStringNames[i] = tag->GetString(FWideString(kWbKeys[i]), FWideString());
        // A value that is not finite falls back like a missing one. The initial magnification is
        // not held against the limits here; priRestoreState calls priNormaliseLoupe once the
        // stored value is known too.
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
        // Paired with RemoveLanguageListener in priStoreState.
        app->AddLanguageListener(this, language);
    }
    return true;
}

// ---------------------------------------------------------------- events

void FUiReviewWindow::priFire(const char* event, void* data)
{
    // An event that is not registered is passed over without a word, so callers need not check
    // first.
    if (RelayEvent* relay = FindEvent(FWideString(event)))
        relay->Fire(data);
}

void FUiReviewWindow::priFireBool(const char* event, bool value)
{
    // The receiver gets the address of this call's own parameter. It is good only while Fire runs,
    // so a receiver that needs the value later has to copy it.
    priFire(event, &value);
}

void FUiReviewWindow::priFireText(const char* event, const FWideString& text)
{
    // Receivers take a plain void pointer and could write through it; the copy keeps the caller's
    // constant text as it was.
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
    // UiRelayMessage checks this before the call, so a handler made by Takes is never given a null
    // reference.
    bool takesData;
    // Kept under one common type so that handlers of different signatures fit one table. It must
    // be cast back to its exact type before it is called, which is the work of `call`.
    Erased handler;
    Call call;
};

FReviewMessage Message(const char* name, FReviewMessage::Plain handler)
{
    // The inner lambda captures nothing, which lets it become a plain function pointer. For that
    // reason it has to be given the table entry and finds the handler there.
    return {name, false, reinterpret_cast<FReviewMessage::Erased>(handler),
            [](const FReviewMessage& m, FUiReviewWindow& window, void*) {
                reinterpret_cast<FReviewMessage::Plain>(m.handler)(window);
            }};
}

// T has to be the very type the sender's pointer points to: the cast from void* is not checked,
// and a wrong T would read foreign memory as that type. For an array T such as `const double[3]`,
// the sender passes the address of the first element.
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

// True means the message was dealt with, even if its handler found nothing to do. False comes from
// missing data or from the base class, which gets the names not in the table.
bool FUiReviewWindow::UiRelayMessage(const FWideString& message, void* data)
{
    using W = FUiReviewWindow;
    using Gains = const double[3];
    using Loupe = const double[6];
    using Size = const int[2];
    // Built once, on the first message, and shared by all windows of this type. The handlers
    // therefore take the window as an argument and may capture nothing.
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
    // A refused message answers true, as handled, and does so before the test for missing data.
    // With a JPEG shown, an "ExposureChange" of 0.5 ends here and leaves the settings untouched.
    // While another entry waits to open, the refusal does not apply, because the image shown is on
    // its way out and the next may be a raw.
    if (m_pImage && !m_pImage->entry.m_bRaw && !m_pNextEntry)
        for (const char* refused : kRawOnly)
            if (name == refused)
                return true;
    for (const FReviewMessage& entry : kMessages) {
        if (name != entry.name)
            continue;
        // Checked ahead of the call because the typed handler dereferences the pointer at once.
        if (entry.takesData && !data)
            return false;
        entry.call(entry, *this, data);
        // What the message asked for goes to the engine now, not a tick later.
        priSubmitWanted();
        return true;
    }
    // Names unknown here may still mean something to the base class.
    return FUiObject::UiRelayMessage(message, data);
}

void FUiReviewWindow::priListChanged()
{
    if (!m_pImage)
        return;
    // The receiver is handed the image's own entry, not a copy, so a new position it writes there
    // is what priPositionEvents reads next.
    priFire("ON_GET_IMAGE_LIST_POS", &m_pImage->entry);
    // While a delete is under way the position is left unannounced.
    if (!m_bDeleting)
        priPositionEvents();
}

void FUiReviewWindow::priSetWarning(bool on)
{
    m_bWarningOn = on;
    priFire(m_bWarningOn ? "ON_SHOW_EXPOSURE_WARNING" : "ON_HIDE_EXPOSURE_WARNING");
}

void FUiReviewWindow::priOpenAnother()
{
    if (!m_pImage)
        return;
    priFire("ON_OPEN_ANOTHER");
    priFire("ON_REVIEW_IMAGE", &m_pImage->entry);
}

// A null `url` stands for a change of language and renews the line of whichever image is held;
// with a URL, the line is renewed only if it is that image's own.
void FUiReviewWindow::priRefreshInfoLine(const FWideString* url)
{
    // The line of an image a notice names stays on screen under the notice: it follows the
    // language as well. One that was never read showed no line.
    const Image* image = m_pImage.get();
    if (!image || (image->IsClosed() && !image->IsSized()) || (url && *url != image->entry.m_usURL))
        return;
    FWideString line;
    priInfoLine(line);
    priFire("ON_NEW_IMAGE_INFO", &line);
}

void FUiReviewWindow::priResize(int width, int height)
{
    // A negative size is taken as 0. The size is kept even with no sized image, so that it is
    // known when one opens.
    m_nViewW = std::max(0, width);
    m_nViewH = std::max(0, height);
    if (!priHasSizedEntry())
        return;
    priRequeueAfterChange();
}

void FUiReviewWindow::priReply(const FWideString& text)
{
    // The comparison is exact, so the scripts must send these very spellings. Other replies are
    // ignored, yet the message still counts as handled.
    if (text == FWideString("Delete"))
        priDelete();
    else if (text == FWideString("ErrorAcknowleged"))
        priErrorAcknowledged();
}

// ---------------------------------------------------------------- showing

void FUiReviewWindow::priShowEntry(FFileJobs::FileRead& fileRead)
{
    Image& image = *m_pImage;
    FImageFileListEntry& entry = image.entry;
    // ApplyTo runs only after a read that ended as done, so a read that failed or was cut short
    // leaves the entry as the browser gave it.
    const bool read = fileRead.props.end == FIPJobEnd::kDone && fileRead.ApplyTo(entry);
    // The entry answers a file it could not read with blank properties; without a size
    // there is nothing to show, and the user must hear why.
    if (!read || entry.m_nCols <= 0 || entry.m_nRows <= 0) {
        // A zero size makes IsSized false. With it, a closed image no longer has its info line
        // renewed by priRefreshInfoLine.
        image.width = image.height = 0;
        priProcError(kErrFileIO);
        return;
    }
    // A JPEG or TIFF brings no settings of its own, so the defaults take their place.
    image.file = entry.m_bRaw ? entry.m_Settings : m_Defaults;
    priFire("ON_SET_DEFAULT_SETTINGS", &image.file);
    // In these two modes the controls follow the image, and the file's values stand in as its
    // automatic ones for now. In custom mode the user's values carry over from image to image, so
    // nothing is sent.
    if (m_nSettingMode == AutoSettingMode || m_nSettingMode == Q7FSettingMode) {
        image.autoSettings = image.file;
        priFire("ON_SEND_CUSTOM", &image.autoSettings);
    }
    // Set only after the checks above, so a file that failed them never counts as sized.
    image.width = entry.m_nCols;
    image.height = entry.m_nRows;
    priTellFacts();
    priFireBool("ON_IMAGE_MARKED_STATE", entry.m_bMarked);
    priFireBool("ON_IMAGE_LOCKED_STATE", entry.m_bLocked);
    FWideString line;
    priInfoLine(line);
    priFire("ON_NEW_IMAGE_INFO", &line);
    // m_bWarningOn itself is not changed. With the warning on, a JPEG hides it and the next raw
    // shows it again.
    priFire(entry.m_bRaw && m_bWarningOn ? "ON_SHOW_EXPOSURE_WARNING" : "ON_HIDE_EXPOSURE_WARNING");
    priFireBool("ON_BRISAL_IMAGE", entry.m_bRaw);
    priTellCanReset();
    if (entry.m_bRaw) {
        priFireBool("ON_LOUPE_ENABLED", m_bLoupeOn);
        priFire(m_bLoupeOn ? "ON_SHOW_LOUPE" : "ON_HIDE_LOUPE");
    }
    // Mind the sense: this event carries true when the image is not locked, the reverse of
    // ON_IMAGE_LOCKED_STATE.
    priFireBool("ON_LOCKED_IMAGE", !entry.m_bLocked);
    // The menu offers the opposite of the present state: a locked image gets "unlock", a marked
    // one "unmark".
    priFire(entry.m_bLocked ? "ON_SET_MENU_UNLOCK" : "ON_SET_MENU_LOCK");
    priFire(entry.m_bMarked ? "ON_SET_MENU_UNMARK" : "ON_SET_MENU_MARK");
    // If the folder's state could not be learned, folderReadOnly keeps its earlier value and
    // neither folder event is sent.
    if (fileRead.folderKnown) {
        image.folderReadOnly = fileRead.folderReadOnly;
        priFireBool("ON_DIRECTORY_READ_ONLY", image.folderReadOnly);
        priFireBool("ON_DIRECTORY_NOT_READ_ONLY", !image.folderReadOnly);
        priEvaluatePermission();
    }
    // Marking needs a raw in a folder that can be written. Rotation is also allowed for other
    // pictures, so for a JPEG in a read-only folder ON_CAN_ROTATE carries true and ON_CAN_MARK
    // false.
    const bool can = entry.m_bRaw && !image.folderReadOnly;
    // A picture's turn is not written into it: a read-only folder does not stop it.
    priFireBool("ON_CAN_ROTATE", can || !entry.m_bRaw);
    priFireBool("ON_CAN_MARK", can);
    // Again, for controls that took no state while they were off.
    priFireBool("ON_IMAGE_MARKED_STATE", entry.m_bMarked);
}

FWideString FUiReviewWindow::priTitlePostfix(const FImageFileListEntry& entry)
{
    FWideString text(" - ");
    text += ShownText(entry.m_usFileName);
    return text;
}

void FUiReviewWindow::priPositionEvents()
{
    if (m_pImage) {
        // The index counts from 0 and the shown number from 1. With 5 images, index 0 gives the
        // start, not the end, and "1" of "5"; index 4 gives the end, since 5 == 4 + 1. A single
        // image is at both ends.
        const int index = m_pImage->entry.m_nVisibleIndex;
        const int count = m_pImage->entry.m_nVisibleCount;
        priFire(index > 0 ? "ON_NOT_AT_START_OF_IMAGE_LIST" : "ON_AT_START_OF_IMAGE_LIST");
        priFire(count == index + 1 ? "ON_AT_END_OF_IMAGE_LIST" : "ON_NOT_AT_END_OF_IMAGE_LIST");
        priFireText("ON_SET_FILE_X", FWideString(std::to_string(index + 1).c_str()));
        priFireText("ON_SET_FILE_Y", FWideString(std::to_string(count).c_str()));
    } else {
        // With no image the list counts as being at both its ends, at 0 of 0.
        priFire("ON_AT_START_OF_IMAGE_LIST");
        priFire("ON_AT_END_OF_IMAGE_LIST");
        priFireText("ON_SET_FILE_X", FWideString("0"));
        priFireText("ON_SET_FILE_Y", FWideString("0"));
    }
}

void FUiReviewWindow::priSwitchTo(const FImageFileListEntry& entry)
{
    if (m_pImage && entry.m_usURL == m_pImage->entry.m_usURL)
        return;
    // Comes before the new entry is stored and announced, so that no late answer for the old image
    // can pass priIsOpen and appear beside the new name.
    priLeave();
    // A copy, since the caller's entry may belong to the browser. Another switch before this one
    // opens simply replaces it.
    m_pNextEntry = std::make_unique<FImageFileListEntry>(entry);
    priFire("ON_NEW_IMAGENAME", m_pNextEntry.get());
    priFireText("ON_NEW_WINDOW_TITLE_POSTFIX", priTitlePostfix(*m_pNextEntry));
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
    // The menu entries match the false states just sent: an image neither marked nor locked is
    // offered "mark" and "lock".
    priFire("ON_SET_MENU_MARK");
    priFire("ON_SET_MENU_LOCK");
    // Nothing is offered that cannot act yet: the white balance waits for the image's
    // illuminants, storing for its values.
    priFireBool("ON_GOT_WHITE_BALS", false);
    priFire("ON_STORE_NOT_READY");
    priFireBool("ON_ALLOW_SAVE_Q7F_SETTINGS", false);
    priFire("ON_RESET_NOT_RAW");
    priFireBool("ON_CAN_RESET_ADJUSTMENTS", false);
    priFire("ON_BLANK_IMAGE_FACTS");
}

void FUiReviewWindow::priBlankSettings()
{
    // The event hands out a pointer that can be written through; the copy keeps m_Defaults out of
    // reach.
    ProcessingSettings defaults = m_Defaults;
    priFire("ON_SET_DEFAULT_SETTINGS", &defaults);
    // In custom mode the controls hold the user's own values, which must outlast the image.
    if (m_nSettingMode != CustomSettingMode)
        priFire("ON_SEND_CUSTOM", &defaults);
}

void FUiReviewWindow::priTellFacts()
{
    if (m_pImage)
        priFire("ON_IMAGE_FACTS", &m_pImage->entry);
    else
        priFire("ON_NO_IMAGE_FACTS");
}

FImageFileListEntry* FUiReviewWindow::priNeighbour(bool next)
{
    // From the image last chosen, so that quick presses of an arrow each move one further.
    const FImageFileListEntry* from = m_pNextEntry ? m_pNextEntry.get() : GetEntry();
    if (!from)
        return nullptr;
    const int index = from->m_nVisibleIndex;
    // Turned away by the known position before the browser is asked. With 3 images, index 2 has no
    // next and index 0 no previous.
    if (next ? index >= from->m_nVisibleCount - 1 : index <= 0)
        return nullptr;
    // The probe needs an entry that may be changed, and `from` is constant, so the search starts
    // from a copy.
    FImageFileListEntry temporary(*from);
    FImageFileListEntry* at = &temporary;
    // Bounded by the images there are, whatever the receiver answers.
    for (int left = std::max(1, from->m_nVisibleCount); left > 0; --left) {
        // The probe goes out with the present entry and comes back with its neighbour. If image 1
        // cannot be shown, a step from 0 goes round twice: the first pass yields 1, the second
        // asks from 1 and returns 2.
        FImageNeighbourProbe probe{at};
        priFire(next ? "ON_GET_NEXT_VISIBLE_IMAGE" : "ON_GET_PREV_VISIBLE_IMAGE", &probe);
        // A pointer that comes back unchanged means nobody answered or there is no neighbour.
        // Stopping here also keeps the address of `temporary` from being returned.
        if (!probe.m_pEntry || probe.m_pEntry == at)
            return nullptr;
        // The browser marks a file once the user was told it cannot be shown.
        if (probe.m_pEntry->m_usUnreadable.IsEmpty())
            return probe.m_pEntry;
        at = probe.m_pEntry;
    }
    return nullptr;
}

FImageFileListEntry* FUiReviewWindow::priNeighbourOnward()
{
    // Goes on in the direction of the last step and turns back if nothing is left there: after
    // stepping forward to the last image, the one before it is found.
    FImageFileListEntry* neighbour = priNeighbour(m_bStepForward);
    return neighbour ? neighbour : priNeighbour(!m_bStepForward);
}

void FUiReviewWindow::priGoNeighbour(bool next)
{
    FImageFileListEntry* neighbour = priNeighbour(next);
    if (!neighbour)
        return;
    // Recorded only when there is somewhere to go, so a press at the end of the list does not turn
    // the direction priNeighbourOnward follows.
    m_bStepForward = next;
    Image* image = priOpen();
    if (image && (m_nSettingMode == AutoSettingMode || m_nSettingMode == Q7FSettingMode)) {
        // Puts the controls back to the file's own values before the image is left. It has to
        // happen ahead of priSwitchTo, which closes the image.
        image->autoSettings = image->file;
        priFire("ON_SEND_CUSTOM", &image->autoSettings);
        priEvaluatePermission();
    }
    priSwitchTo(*neighbour);
}

FWideString FUiReviewWindow::priTranslateWhiteBalance(const FWideString& name)
{
    // Finds the entry's name in the table and shows the text under the tag's key for the same
    // index. With no application, key, display string or text, the name is shown as it is.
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
    // The built-in text is used when there is no application, no key or no text for it, so the
    // line can be formed even with an empty tag.
    auto shown = [this](const FWideString& key, const char* fallback) {
        if (m_pApp && !key.IsEmpty())
            if (FIUiMultiLangString* text = m_pApp->GetDisplayString(key))
                if (const FWideString* value = text->GetText())
                    return *value;
        return FWideString(fallback);
    };
    const FWideString spacer = shown(m_usSpacer, "  ");
    // The caller must make sure there is an image; this is not checked here.
    const FImageFileListEntry& entry = m_pImage->entry;
    entry.GetInfoLine(line, shown(m_usFStop, "f/"), shown(m_usSeconds, "s"), shown(m_usBulb, "BULB"), spacer);
    // A single space stands for no white balance. Such an entry gets neither the spacer nor a
    // name, so the line does not end in a dangling gap.
    if (entry.m_usWhiteBalance != FWideString(" ")) {
        line += spacer;
        line += priTranslateWhiteBalance(entry.m_usWhiteBalance);
    }
}

void FUiReviewWindow::priRestoreState()
{
    priFire("ON_INIT");
    FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr;
    if (state) {
        // The present value serves as the fallback, so a missing key changes nothing, and a stored
        // value that is not finite is dropped the same way.
        auto read = [state](const char* key, double& value) {
            const double stored = state->GetFloat(FWideString(key), value);
            if (Finite(stored))
                value = stored;
        };
        read("LoupeMag", m_dLoupeMag);
        read("Exposure", m_Custom.Exposure);
        // Blackness is stored under "Shadow". priStoreState uses the same key, and the two must
        // change together or the saved value is lost.
        read("Shadow", m_Custom.Blackness);
        read("Contrast", m_Custom.Contrast);
        read("Highlight", m_Custom.Highlight);
        read("Saturation", m_Custom.Saturation);
        read("Sharpness", m_Custom.Sharpness);
        read("Retinex", m_Custom.Retinex);
        read("RedAdjust", m_Custom.ColorAdjustR);
        read("GreenAdjust", m_Custom.ColorAdjustG);
        read("BlueAdjust", m_Custom.ColorAdjustB);
        // With no stored mode this reads as Q7FSettingMode. A number that matches none of the
        // branches leaves the mode and the checks as they were.
        const int mode = state->GetInt(FWideString("Mode"), Q7FSettingMode);
        if (mode == AutoSettingMode) {
            m_nSettingMode = mode;
            m_bAutoChecked = true;
            ProcessingSettings automatic = GetAutoSettings();
            // The slider has three places: 0.0 for the file's settings, 0.5 for automatic and 1.0
            // for custom.
            priFireDouble("ON_TELL_SLIDER", 0.5);
            priFireDouble("ON_SELECT_CUSTOM", 0.5);
            priFire("ON_SELECT_AUTO");
            priFire("ON_SEND_CUSTOM", &automatic);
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
    // Sent outside the block above, so that the controls get a definite state on a first run too,
    // when nothing has been stored.
    priFire(m_bWarningOn ? "ON_SHOW_EXPOSURE_WARNING" : "ON_HIDE_EXPOSURE_WARNING");
    priFireBool("ON_LOUPE_ENABLED", m_bLoupeOn);
    priFire(m_bLoupeOn ? "ON_SHOW_LOUPE" : "ON_HIDE_LOUPE");
    priFireBool("ON_GRAY_BALANCE_ENABLED", m_bGrayBalanceOn);
    // Must follow the reading of "LoupeMag", which may lie outside the limits of the tag, and come
    // before the magnification is announced.
    priNormaliseLoupe();
    priLoupeText();
    priEvaluatePermission();
}

void FUiReviewWindow::priStoreState()
{
    // Done before the state is looked up, because the early return below must not leave a closing
    // window among the listeners.
    if (m_pApp)
        m_pApp->RemoveLanguageListener(this);
    FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr;
    if (!state)
        return;
    // These keys and types mirror the reads in priRestoreState. Of the adjustments only the custom
    // ones are stored; the file's and the automatic ones belong to an image and are found anew
    // with it.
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

bool RegisterReviewWindowCreator(FIUiObjectFactory* factory, FIPEngineService* engine)
{
    if (!factory)
        return false;
    auto* creator = new FUiReviewWindowCreator(engine);
    // Once registered, the creator is left to the factory. If the factory refuses it, it still
    // belongs to this function and is deleted below.
    if (factory->Register("REVIEW_WIN_MGR", creator))
        return true;
    delete creator;
    return false;
}
