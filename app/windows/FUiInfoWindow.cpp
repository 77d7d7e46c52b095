/*
 * Shows the details of one image, or the fact that there is none or several, by firing events that
 * carry the texts. UiRelayMessage takes what the browser and the review each say, keeps both in
 * Told records, and shows the one being followed. An entry to show goes through priShowEntry,
 * which keeps its own copy, asks the engine for a thumbnail and has priFormat turn the properties
 * into localised text. The same pass builds the clipboard text, so window and clipboard agree on
 * the values. The strings have to be looked up in InitUiObject before the first entry is
 * formatted, or built-in English texts stand in.
 */
#include "FUiInfoWindow.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "ColorCompensation.h"
#include "FDebugTrace.h"
#include "FDisplayBlit.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManagerRequest.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FUiLocalText.h"
#include "FUiManagerCreator.h"
#include "FUiMultiLangString.h"
#include "RelayEvent.h"
#include "SizeTexts.h"
#include "StorageClassRegistry.h"

namespace
{

// The events in their declared order; the enum below indexes them.
constexpr const char* kInfoEventNames[] = {
    "ON_NEW_WINDOW_TITLE_POSTFIX",
    "ON_IS_Q7F_FILE",
    "ON_IS_NOT_Q7F_FILE",
    "ON_NO_IMAGES",
    "ON_ONE_IMAGE",
    "ON_MULTI_IMAGES",
    "ON_IMAGE_ERROR",
    "ON_EXPOSURE_MODE",
    "ON_EXPOSURE_COMP",
    "ON_SHUTTER",
    "ON_APERTURE",
    "ON_METERING",
    "ON_METERING_INDEX",
    "ON_FOCAL_LEN",
    "ON_ISO",
    "ON_WHITE_BALANCE",
    "ON_IMAGE_RESOLUTION",
    "ON_IMAGE_RESOLUTION_INDEX",
    "ON_AUTO_FOCUS",
    "ON_FIRMWARE_VERSION",
    "ON_CAMERA_SERIAL_NO",
    "ON_SHOOTING_MODE",
    "ON_NEW_THUMBNAIL",
    "ON_NEW_IMAGE",
    "ON_NEW_IMAGE_NAME",
    "ON_NEW_IMAGE_TYPE",
    "ON_NEW_IMAGE_PATH",
    "ON_NEW_IMAGE_RES",
    "ON_NEW_IMAGE_SIZE",
    "ON_NEW_IMAGE_LOCK",
    "ON_NEW_IMAGE_MARK",
    "ON_NEW_IMAGE_XFER",
    "ON_REMOVE_ALL_THUMBNAILS",
    "ON_CAPTURE_DATE",
    "ON_CAPTURE_TIME",
    "ON_FLASH_SETTING",
    "ON_GET_Q7F_EXPOSURE_SETTING_LABEL",
    "ON_Q7F_EXPOSURE_SETTING",
    "ON_GET_Q7F_CONTRAST_SETTING_LABEL",
    "ON_Q7F_CONTRAST_SETTING",
    "ON_GET_Q7F_SHADOW_SETTING_LABEL",
    "ON_Q7F_SHADOW_SETTING",
    "ON_GET_Q7F_HIGHLIGHT_SETTING_LABEL",
    "ON_Q7F_HIGHLIGHT_SETTING",
    "ON_GET_Q7F_SATURATION_SETTING_LABEL",
    "ON_Q7F_SATURATION_SETTING",
    "ON_GET_Q7F_SHARPNESS_SETTING_LABEL",
    "ON_Q7F_SHARPNESS_SETTING",
    "ON_GET_Q7F_RETINEX_SETTING_LABEL",
    "ON_Q7F_RETINEX_SETTING",
    "ON_GET_Q7F_COLOR_ADJ_SETTING_LABEL",
    "ON_Q7F_COLOR_ADJ_SETTING",
    "ON_GET_Q7F_ADJ_MODE_SETTING_LABEL",
    "ON_Q7F_ADJ_MODE_SETTING",
    "ON_GET_Q7F_SW_VERSION_LABEL",
    "ON_Q7F_SW_VERSION",
    "ON_GET_COLOR_SPACE_LABEL",
    "ON_COLOR_SPACE",
    "ON_SET_PROC_SETTING_SUMMARY",
    "ON_GET_EXIF_MODIFIED_DATE_LABEL",
    "ON_EXIF_MODIFIED_DATE",
    "ON_EXIF_MODIFIED_TIME",
    "ON_GET_EXIF_RENDER_SW_LABEL",
    "ON_EXIF_RENDER_SW",
    "ON_GET_QUALITY_LABEL",
    "ON_QUALITY",
    "ON_GET_IMAGE_FILENAME_LABEL",
    "ON_GET_IMAGE_TYPE_LABEL",
    "ON_GET_IMAGE_DIR_LABEL",
    "ON_GET_IMAGE_RES_LABEL",
    "ON_GET_IMAGE_FILE_SIZE_LABEL",
    "ON_GET_IMAGE_CAPTURE_DATE_LABEL",
    "ON_GET_IMAGE_CAPTURE_TIME_LABEL",
    "ON_GET_EXPOSURE_MODE_LABEL",
    "ON_GET_EXPOSURE_COMP_LABEL",
    "ON_GET_ISO_LABEL",
    "ON_GET_WHITE_BAL_LABEL",
    "ON_GET_FLASH_LABEL",
    "ON_GET_SHUTTER_SPEED_LABEL",
    "ON_GET_F-STOP_LABEL",
    "ON_GET_METERING_MODE_LABEL",
    "ON_GET_AUTO_FOCUS_LABEL",
    "ON_GET_FOCAL_LENGTH_LABEL",
    "ON_GET_CAPTURE_RES_LABEL",
    "ON_GET_SHOOTING_MODE_LABEL",
    "ON_GET_CAMERA_SERIAL_NO_LABEL",
    "ON_GET_FIRMWARE_VER_LABEL",
    "ON_GET_UNIQUE_ID_LABEL",
    "ON_UNIQUE_ID",
    "ON_IMAGE_READABLE",
    // The processing record in the label and value columns, each line shown only when known;
    // the summary line alone stands for the rest.
    "ON_PROC_CONVERTED",
    "ON_PROC_MODIFIED",
    "ON_SHOW_PROC_CONVERTED",
    "ON_SHOW_PROC_MODIFIED",
    "ON_SHOW_PROC_SUMMARY",
};
// This compares the number of names only. Two names in the wrong order, or an enumerator added
// without its name, get past it and make priFire raise the wrong event.
static_assert(std::size(kInfoEventNames) == FUiInfoWindow::kEventCount);

// Each value is an index into m_events, which the constructor fills in the order of
// kInfoEventNames. A new event therefore goes in at the same position in both lists, and
// kEventCount grows with it.
enum Event : int {
    eTitlePostfix,
    eIsRaw,
    eIsNotRaw,
    eNoImages,
    eOneImage,
    eMultiImages,
    eImageError,
    eExposureMode,
    eExposureComp,
    eShutter,
    eAperture,
    eMetering,
    eMeteringIndex,
    eFocalLen,
    eIso,
    eWhiteBalance,
    eResolution,
    eResolutionIndex,
    eAutoFocus,
    eFirmware,
    eSerial,
    eShootingMode,
    eNewThumbnail,
    eNewImage,
    eName,
    eType,
    ePath,
    eRes,
    eSize,
    eLock,
    eMark,
    eXfer,
    eRemoveThumbnails,
    eCaptureDate,
    eCaptureTime,
    eFlash,
    eExposureLabel,
    eExposureValue,
    eContrastLabel,
    eContrastValue,
    eShadowLabel,
    eShadowValue,
    eHighlightLabel,
    eHighlightValue,
    eSaturationLabel,
    eSaturationValue,
    eSharpnessLabel,
    eSharpnessValue,
    eRetinexLabel,
    eRetinexValue,
    eColorAdjLabel,
    eColorAdjValue,
    eAdjModeLabel,
    eAdjModeValue,
    eSwVersionLabel,
    eSwVersion,
    eColorSpaceLabel,
    eColorSpace,
    eSummary,
    eExifDateLabel,
    eExifDate,
    eExifTime,
    eRenderSwLabel,
    eRenderSw,
    eQualityLabel,
    eQuality,
    eFileNameLabel,
    eTypeLabel,
    eDirLabel,
    eResLabel,
    eSizeLabel,
    eCaptureDateLabel,
    eCaptureTimeLabel,
    eExposureModeLabel,
    eExposureCompLabel,
    eIsoLabel,
    eWhiteBalLabel,
    eFlashLabel,
    eShutterLabel,
    eFStopLabel,
    eMeteringLabel,
    eAutoFocusLabel,
    eFocalLengthLabel,
    eCaptureResLabel,
    eShootingModeLabel,
    eSerialLabel,
    eFirmwareLabel,
    eUniqueIdLabel,
    eUniqueId,
    eImageReadable,
    eProcConverted,
    eProcModified,
    eShowProcConverted,
    eShowProcModified,
    eShowProcSummary,
};

// Script keys of the strings, in StringId order.
constexpr const char* kStringKeys[] = {
    "UnavailableString",
    "SpacerString",
    "ProgramExpModeString",
    "ShutterExpModeString",
    "ApertureExpModeString",
    "ManualExpModeString",
    "InfoWinBitString",
    "InfoWinCustomString",
    "InfoWinModifiedString",
    "AutoWBString",
    "SunlightWBString",
    "DaylightWBString",
    "ShadeWBString",
    "OvercastWBString",
    "CloudyWBString",
    "IncandescentWBString",
    "TungstenWBString",
    "FluorescentWBString",
    "FlashWBString",
    "CustomWBString",
    "MonochromeWBString",
    "FlashOnString",
    "FlashOffString",
    "FlashRedEyeString",
    "8SegMeteringModeString",
    "AverageMeteringModeString",
    "CenterAreaMeteringModeString",
    "AutoFocusSingleString",
    "AutoFocusContinuousString",
    "AutoFocusManualString",
    "ResHighString",
    "ResMedString",
    "ResLowString",
    "SingleFrameDriveModeString",
    "ContinuousDriveModeString",
    "SelfTimerDriveModeString",
    "MirrorLockUpDriveModeString",
    "FStopPrefixString",
    "SecondsPostFixString",
    "BulbModeFixString",
    "CameraString",
    "InfoWinFileName",
    "AdjModeDefaultString",
    "AdjModeAutoString",
    "AdjModeCustomString",
    "SavedQ7FSettingsString",
    "DigitzedString",
    "NoProcInfoString",
    "SaveImagesAssRGB",
    "SaveImagesAsAdobeRGB",
    "SaveImagesAsAppleRGB",
    "SaveImagesAsColorMatchRGB",
    "WBWasOpenString",
    "WBWasCloseString",
};
// Only the count is compared. The keys are matched to StringId by position, so a key out of place
// would load the wrong text without any error.
static_assert(std::size(kStringKeys) == FUiInfoWindow::kStringCount);

using S = FUiInfoWindow::StringId;

// Marks an adjustment the record doesn't hold. It is compared with exact equality, so a value even
// slightly off would be printed as a number.
constexpr double kAbsentAdjustment = -999.9;

// The entry marks an absent property with one blank; an empty text is as absent.
bool IsBlank(const FWideString& text)
{
    // One space counts as blank but two do not, so the two-space filler used for raw images
    // further down is not blank by this test.
    return text.IsEmpty() || text == " ";
}

// The format must hold exactly one conversion, for a double. Text beyond 63 characters is cut off
// by snprintf, which still ends it with a null.
FWideString Printf(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return FWideString(text);
}

// Takes pointers so that the parts aren't copied into the list. None may be null, and each must
// outlive the call.
FWideString Join(std::initializer_list<const FWideString*> parts)
{
    FWideString out;
    for (const FWideString* part : parts)
        out += *part;
    return out;
}

} // namespace

// The events are added in table order, which is what makes m_events[event] in priFire match the
// enum.
FUiInfoWindow::FUiInfoWindow(const char* typeName, FIPEngineService* engine)
    : FUiObject(typeName), m_engine(engine)
{
    for (size_t i = 0; i < std::size(kInfoEventNames); ++i)
        m_events[i] = AddEvent(FWideString(kInfoEventNames[i]));
}

// The thumbnail callback captures this, so the service is told to forget the window before the
// entry the callback would write to is deleted.
FUiInfoWindow::~FUiInfoWindow()
{
    if (FIPEngineService* service = m_engine.Peek())
        service->Forget(this);
    delete m_pEntry;
}

// Both app and tag may be null. Without an app or a key in the tag the string pointers are null,
// and priTextOr then uses its fallback. m_bListening records whether the listener was really
// added, so that it is only removed in that case.
bool FUiInfoWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    if (app) {
        FWideString language;
        m_bListening = app->AddLanguageListener(this, language);
    }
    if (tag) {
        m_nThumbSize = tag->GetInt(FWideString("_ThumbnailSize"), 0);
        for (int i = 0; i < kStringCount; ++i) {
            const FWideString name = tag->GetString(FWideString(kStringKeys[i]), FWideString());
            m_strings[i] = (app && !name.IsEmpty()) ? app->GetDisplayString(name) : nullptr;
        }
    }
    return true;
}

// Returns false so that UiRelayMessage can hand the result straight on. Known messages also end
// here when they come without the data they need.
bool FUiInfoWindow::priUnrecognised(const FWideString& message)
{
    FWideString name;
    GetName(name);
    DebugTrace(">>> %s was sent unrecognised msg='%s'\n", Utf8FromWide(name).c_str(),
               Utf8FromWide(message).c_str());
    return false;
}

// Returns true for a message that was taken, even if it changed nothing. The type behind data is
// fixed by the message name and isn't checked: an int for "ThumbnailSize", an FImageFileListEntry
// for the messages that carry an image.
bool FUiInfoWindow::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization")
        return true;
    // The listener is removed here, while the app can still be reached. Clearing the flag keeps a
    // second such message from removing it again.
    if (message == "we're goin' bye-bye") {
        if (m_bListening && GetApp())
            GetApp()->RemoveLanguageListener(this);
        m_bListening = false;
        return true;
    }
    // The texts are read from the string objects each time an entry is formatted, so showing the
    // same entry again is enough to put every label and value in the new language.
    if (message == "Set Language" && data) {
        if (m_pEntry)
            priShowEntry(m_pEntry);
        else
            priShowNoImage();
        return true;
    }
    // Only stores the size. The next priShowEntry compares it with the size the entry's thumbnail
    // was requested at and asks for a new one if they differ.
    if (message == "ThumbnailSize" && data) {
        m_nThumbSize = *static_cast<int*>(data);
        return true;
    }
    // A thumbnail size of zero makes this message fall through to priUnrecognised, as it does for
    // "ShowReviewImage".
    if (message == "ShowImageInfo" && data && m_nThumbSize != 0) {
        const auto* entry = static_cast<const FImageFileListEntry*>(data);
        // Another image chosen in the browser is the user's doing: the window tells of it. The
        // same one told again (the browser's state after a change elsewhere) changes nothing.
        const bool another = m_browser.state != 1 || !m_browser.entry ||
                             !EqualsNoCase(m_browser.entry->m_usURL, entry->m_usURL);
        // This has to come after the comparison above, since it overwrites the record being
        // compared. While the review is followed with A in the browser, A told again changes only
        // the record, but B ends the following of the review and is shown at once.
        priKeep(m_browser, 1, entry);
        if (another)
            m_bFollowReview = false;
        if (!m_bFollowReview)
            priShowEntry(entry);
        return true;
    }
    // While m_bObeyMulti is false the message is accepted without effect, as is "MultipleImages".
    // Otherwise the record is updated even when the review is followed, so that a later
    // "FollowBrowser" shows the current state and not an old one.
    if (message == "NoImage") {
        if (m_bObeyMulti) {
            priKeep(m_browser, 0, nullptr);
            if (!m_bFollowReview)
                priShowNoImage();
        }
        return true;
    }
    if (message == "MultipleImages") {
        if (m_bObeyMulti) {
            priKeep(m_browser, 2, nullptr);
            if (!m_bFollowReview)
                priShowMultiple();
        }
        return true;
    }
    // The image in review, or none; shown while the review is the window in use.
    if (message == "ShowReviewImage" && data && m_nThumbSize != 0) {
        // The record is kept whichever window is followed. An image that arrives while the browser
        // is followed appears once "FollowReview" comes.
        priKeep(m_review, 1, static_cast<const FImageFileListEntry*>(data));
        if (m_bFollowReview)
            priShowEntry(static_cast<const FImageFileListEntry*>(data));
        return true;
    }
    if (message == "ClearReviewImage") {
        priKeep(m_review, 0, nullptr);
        if (m_bFollowReview)
            priShowNoImage();
        return true;
    }
    // Only a real change of side redraws; the same message repeated does nothing. The side
    // switched to is shown from its record, so neither window has to send its state again.
    if (message == "FollowReview" || message == "FollowBrowser") {
        const bool review = message == "FollowReview";
        if (review != m_bFollowReview) {
            m_bFollowReview = review;
            priShowTold(review ? m_review : m_browser);
        }
        return true;
    }
    // The text is the one gathered by the last priFormat, not built anew here.
    if (message == "CopyToClipboard") {
        if (GetApp())
            GetApp()->CopyTextToClipboard(m_usClipboard, GetWindow());
        return true;
    }
    // URLs are compared without regard to case. A record holds an entry only in state 1, because
    // priKeep drops the entry when given null, so writing state 1 here refreshes the copy without
    // changing what the record says.
    if (message == "UpdateImage" && data) {
        const auto* entry = static_cast<const FImageFileListEntry*>(data);
        // What each window last said of the image is as changed when the window is followed again.
        for (Told* told : {&m_browser, &m_review})
            if (told->entry && EqualsNoCase(told->entry->m_usURL, entry->m_usURL))
                priKeep(*told, 1, entry);
        if (m_pEntry && EqualsNoCase(m_pEntry->m_usURL, entry->m_usURL))
            priShowEntry(entry);
        return true;
    }
    // Switches "NoImage" and "MultipleImages" on. No message handled here switches them off again.
    if (message == "ObeyMultiImagesMsgs") {
        m_bObeyMulti = true;
        return true;
    }
    return priUnrecognised(message);
}

// What data points to depends on the event: a text, a bool, an int, the entry, a pixmap or
// nothing. Receivers get a writable pointer, so callers mostly pass a local copy and not the
// entry's own field.
void FUiInfoWindow::priFire(int event, void* data)
{
    m_events[event]->Fire(data);
}

// The receiver writes its label into m_usLabel. If nobody answers, the previous label stays and
// would head the next line, so a line that needs a sure label has to set one before asking.
void FUiInfoWindow::priAskLabel(int event)
{
    m_events[event]->Fire(&m_usLabel);
}

// Null means either that the string was never loaded or that it has no text. The pointer belongs
// to the string object.
const FWideString* FUiInfoWindow::priText(StringId id) const
{
    FIUiMultiLangString* string = m_strings[id];
    return string ? string->GetText() : nullptr;
}

// The fallback replaces a missing text only. A text that is loaded but empty is returned empty.
FWideString FUiInfoWindow::priTextOr(StringId id, const char* fallback) const
{
    const FWideString* text = priText(id);
    return text ? *text : FWideString(fallback);
}

// Relies on m_usUnavailable, which priFormat sets first thing, so it is of use only from there on.
FWideString FUiInfoWindow::priOrUnavailable(const FWideString& value) const
{
    return IsBlank(value) ? m_usUnavailable : value;
}

// raws and ids run in parallel and count applies to both. The match is exact, case included. An
// unknown value comes back unchanged, and so does a known one whose text isn't loaded; a blank
// therefore stays blank, and callers wrap the result in priOrUnavailable where that should read as
// unavailable.
FWideString FUiInfoWindow::priReplace(const FWideString& value, const char* const* raws, const StringId* ids,
                                      int count) const
{
    for (int i = 0; i < count; ++i) {
        if (value == raws[i]) {
            const FWideString* text = priText(ids[i]);
            return text ? *text : value;
        }
    }
    return value;
}

// Used for both the current and the original white balance, so the two read alike. The count is
// taken from kNames alone, so kIds must have an entry for every name. A name outside the list is
// shown as the camera wrote it.
FWideString FUiInfoWindow::priTranslateWB(const FWideString& name) const
{
    static const char* const kNames[] = {"Auto",        "Sunlight", "Daylight",     "Shade",
                                         "Overcast",    "Cloudy",   "Incandescent", "Tungsten",
                                         "Fluorescent", "Flash",    "Custom",       "Monochrome"};
    static const StringId kIds[] = {S::kAutoWB,        S::kSunlightWB, S::kDaylightWB,     S::kShadeWB,
                                    S::kOvercastWB,    S::kCloudyWB,   S::kIncandescentWB, S::kTungstenWB,
                                    S::kFluorescentWB, S::kFlashWB,    S::kCustomWB,       S::kMonochromeWB};
    return priReplace(name, kNames, kIds, static_cast<int>(std::size(kNames)));
}

// Gives one row of two columns, tab between them and CR LF at the end, so "ISO" and "200" become
// "ISO\t200\r\n".
void FUiInfoWindow::priAddLine(const FWideString& label, const FWideString& value)
{
    m_usClipboard += label;
    m_usClipboard += u"\t";
    m_usClipboard += value;
    m_usClipboard += u"\r\n";
}

// States are 0 for no image, 1 for one and 2 for several. The given entry is only borrowed, so the
// record makes its own copy. If the record's own entry is passed in, it is left alone, since a
// copy would gain nothing.
void FUiInfoWindow::priKeep(Told& told, int state, const FImageFileListEntry* entry)
{
    told.state = state;
    if (!entry)
        told.entry.reset();
    else if (entry != told.entry.get())
        told.entry = std::make_unique<FImageFileListEntry>(*entry);
}

// State 1 counts only together with an entry; without one the window shows no image.
void FUiInfoWindow::priShowTold(const Told& told)
{
    if (told.state == 1 && told.entry)
        priShowEntry(told.entry.get());
    else if (told.state == 2)
        priShowMultiple();
    else
        priShowNoImage();
}

// Once in this state a repeat does nothing at all. priShowNoImage differs: it clears the title
// each time and holds back only its event.
void FUiInfoWindow::priShowMultiple()
{
    if (m_nState == 2)
        return;
    FWideString empty;
    priFire(eTitlePostfix, &empty);
    m_nState = 2;
    priFire(eMultiImages, nullptr);
}

void FUiInfoWindow::priShowNoImage()
{
    FWideString empty;
    priFire(eTitlePostfix, &empty);
    if (m_nState != 0) {
        m_nState = 0;
        priFire(eNoImages, nullptr);
    }
}

// The given entry may be m_pEntry itself, as on a change of language, and then no copy is made.
// Everything after the copy works on m_pEntry, since the caller's entry is neither changed nor
// kept.
void FUiInfoWindow::priShowEntry(const FImageFileListEntry* entry)
{
    FWideString title(" - ");
    title += entry->m_usFileName;
    priFire(eTitlePostfix, &title);
    // eOneImage marks the change from none or several to one. Going from one image straight to
    // another raises only the title and detail events.
    if (m_nState != 1) {
        m_nState = 1;
        priFire(eOneImage, nullptr);
    }
    if (entry != m_pEntry) {
        // Copy first: the given entry may be a copy that the old one shares a thumbnail with.
        auto* copy = new FImageFileListEntry(*entry);
        delete m_pEntry;
        m_pEntry = copy;
    }
    // Cleared in the copy alone, so the caller's entry keeps its selection. This copy is what
    // eNewThumbnail passes on.
    m_pEntry->m_bSelected = false;
    // A thumbnail of the window's own size is made by the engine and shown when it comes; the
    // one the entry has is shown meanwhile.
    if (m_nThumbSize > 0 &&
        (m_pEntry->m_nThumbReqWidth != m_nThumbSize || m_pEntry->m_nThumbReqHeight != m_nThumbSize)) {
        // Noted before the request goes out, so that showing the same copy again at the same size
        // doesn't ask twice. With a size of 160 and an entry requested at 96, one request for 160
        // by 160 is made.
        m_pEntry->m_nThumbReqWidth = m_pEntry->m_nThumbReqHeight = m_nThumbSize;
        if (FIPEngineService* service = m_engine.Get()) {
            FIPManagerRequest preview;
            SetPreviewRequest(preview, m_pEntry->m_usURL, m_nThumbSize, m_nThumbSize);
            // The answer may come after m_pEntry has been replaced, so the callback carries the
            // URL by value and priThumbnailArrived compares it with the entry shown by then.
            const FWideString url = m_pEntry->m_usURL;
            service->Submit(FIPEngineService::Key{this, 0}, JobOfRecord(preview),
                            [this, url](FIPJobResult& result) { priThumbnailArrived(url, result); });
        }
    }
    priShowThumbnail();
    priFormat();
    // After the details: an image that could not be shown says why (the name of the text).
    if (m_pEntry->m_usUnreadable.IsEmpty()) {
        priFire(eImageReadable, nullptr);
    } else {
        FWideString reason = m_pEntry->m_usUnreadable;
        priFire(eImageError, &reason);
    }
}

// An answer for an image no longer shown is dropped. The comparison can be exact because the URL
// was copied from m_pEntry itself. TakeThumbnail is tried only on a completed job; if either
// fails, the thumbnail already on display stays.
void FUiInfoWindow::priThumbnailArrived(const FWideString& url, FIPJobResult& result)
{
    if (!m_pEntry || !(m_pEntry->m_usURL == url))
        return;
    if (!result.Completed() || !TakeThumbnail(*m_pEntry, result.image.Get())) {
        DebugTrace("Information window: thumbnail of the image could not be read.\n");
        return;
    }
    priShowThumbnail();
}

// The old thumbnails are removed first, so a second call, when the engine's picture arrives,
// replaces the earlier one and doesn't add to it. eNewThumbnail is fired even for an entry without
// a picture; eNewImage needs real pixels and positive dimensions.
void FUiInfoWindow::priShowThumbnail()
{
    priFire(eRemoveThumbnails, nullptr);
    priFire(eNewThumbnail, m_pEntry);
    FIPMImage* thumb = m_pEntry->m_pThumbnail;
    if (!thumb)
        return;
    FPixmap* source = thumb->GetPixmap();
    const int width = m_pEntry->m_nThumbCols;
    const int height = m_pEntry->m_nThumbRows;
    if (!source || width <= 0 || height <= 0)
        return;
    // The pixels are copied into a pixmap made for this event, which is released as soon as the
    // event returns. A receiver can't count on it after that unless it takes its own hold on it.
    if (FIUiPixmap* pixmap = CreateUiPixmap(width, height, true)) {
        const FRect rect(0, 0, width, height);
        CopyDisplayPixmapRect(pixmap->GetDisplayPixmap(), &rect, source, &rect);
        priFire(eNewImage, pixmap);
        ReleaseUiPixmap(pixmap);
    }
}

// Each numbered step adds its row under the current m_usLabel, fires its value, and then asks for
// the label of the next step. Moving, adding or removing a step therefore means changing the
// request at the end of the step before it, or rows get their neighbour's label.
void FUiInfoWindow::priFormat()
{
    m_usClipboard = FWideString();
    // Read again on each pass so that a change of language takes effect, and before any step,
    // since priOrUnavailable and the joins below depend on them.
    m_usUnavailable = priTextOr(S::kUnavailable, "Unavailable");
    m_usSpacer = priTextOr(S::kSpacer, "  ");
    // The spacer decides the spacing of the other joins: exactly one space gives " " and ": ",
    // anything else gives two spaces and a colon followed by two.
    const bool single = m_usSpacer == " ";
    m_usSeparator = FWideString(single ? " " : "  ");
    m_usColonSeparator = FWideString(single ? ": " : ":  ");
    if (!m_pEntry)
        return;
    const FImageFileListEntry& e = *m_pEntry;
    priFire(e.m_bRaw ? eIsRaw : eIsNotRaw, nullptr);

    // 1 file name
    m_usLabel = priTextOr(S::kFileName, "File Name:");
    FWideString value = e.m_usFileName;
    priAddLine(m_usLabel, value);
    priFire(eName, &value);
    priAskLabel(eTypeLabel);

    // 2 type
    value = e.m_bRaw    ? FWideString("Q7F")
            : e.m_bJpeg ? FWideString("JPEG")
            : e.m_bTiff ? FWideString("TIFF")
                        : m_usUnavailable;
    priAddLine(m_usLabel, value);
    priFire(eType, &value);
    priAskLabel(eResLabel);

    // 3 resolution
    // Every pixel counts once, a raw's as a picture's.
    value = ResolutionText(e.m_nCols, e.m_nRows);
    priAddLine(m_usLabel, value);
    priFire(eRes, &value);
    priAskLabel(eSizeLabel);

    // 4 file size
    value = LocalByteSize(e.m_nFileSize);
    priAddLine(m_usLabel, value);
    priFire(eSize, &value);
    priAskLabel(eDirLabel);

    // 5 folder
    {
        // An image on the camera has no folder worth showing, so a URL whose first part is
        // "camera", in any case, gives the camera's name. For others the last part, the file name,
        // is taken off and the rest becomes the folder.
        std::vector<FWideString> parts;
        SplitURL(e.m_usURL, parts);
        if (!parts.empty() && parts.front().CompareNoCase("camera") == 0) {
            value = priTextOr(S::kCamera, "CAMERA");
        } else {
            if (!parts.empty())
                parts.pop_back();
            FWideString folder;
            JoinURL(parts, folder, true);
            value = FWideString();
            // If the folder can't be put as a native path, its URL is shown in place of it.
            if (!URLToNativePath(folder, value))
                value = folder;
        }
    }
    priAddLine(m_usLabel, value);
    priFire(ePath, &value);
    bool flag = e.m_bLocked;
    priFire(eLock, &flag);
    flag = e.m_bMarked;
    priFire(eMark, &flag);
    flag = e.m_bTransferred;
    priFire(eXfer, &flag);
    priAskLabel(eCaptureDateLabel);

    // 6 capture date and time
    if (IsBlank(e.m_usDate)) {
        value = m_usUnavailable;
        priFire(eCaptureDate, &value);
        // The time shown beside the date is the last image's no longer.
        FWideString none;
        priFire(eCaptureTime, &none);
    } else {
        FWideString date = e.m_usDate;
        FWideString time = e.m_usTime;
        priFire(eCaptureDate, &date);
        priFire(eCaptureTime, &time);
        // The clipboard has date and time in one row, while the window gets them as two events.
        value = Join({&e.m_usDate, &m_usSeparator, &e.m_usTime});
    }
    priAddLine(m_usLabel, value);
    priAskLabel(eExposureModeLabel);

    // 7 exposure mode
    {
        // The ids follow the order of the raw letters here, not that of StringId: "A" is aperture
        // and "S" is shutter.
        static const char* const kRaw[] = {"P", "A", "S", "M"};
        static const StringId kIds[] = {S::kProgramExp, S::kApertureExp, S::kShutterExp, S::kManualExp};
        value = priReplace(e.m_usProgramMode, kRaw, kIds, 4);
    }
    priAddLine(m_usLabel, value);
    priFire(eExposureMode, &value);
    priAskLabel(eExposureCompLabel);

    // 8 exposure compensation
    value = priOrUnavailable(e.m_usExposureComp);
    // The bracket is added only to a known compensation: "0.3" with a bracket of "2" gives "0.3
    // (AB 2)". The decimal mark is localised after that, so it covers both numbers.
    if (!IsBlank(e.m_usExposureComp) && !IsBlank(e.m_usBracket)) {
        value += " (AB ";
        value += e.m_usBracket;
        value += ")";
    }
    UseLocalDecimalMark(value);
    priAddLine(m_usLabel, value);
    priFire(eExposureComp, &value);
    priAskLabel(eIsoLabel);

    // 9 ISO
    value = priOrUnavailable(e.m_usIso);
    priAddLine(m_usLabel, value);
    priFire(eIso, &value);
    priAskLabel(eWhiteBalLabel);

    // 10 white balance
    value = priTranslateWB(e.m_usWhiteBalance);
    // The original setting is added only if known and different. With the fallback texts, "Shade"
    // that was once "Auto" reads "Shade (ex-Auto)".
    if (!(e.m_usOrigWhiteBalance == e.m_usWhiteBalance) && !IsBlank(e.m_usOrigWhiteBalance)) {
        value += priTextOr(S::kWbWasOpen, " (ex-");
        value += priTranslateWB(e.m_usOrigWhiteBalance);
        value += priTextOr(S::kWbWasClose, ")");
    }
    value = priOrUnavailable(value);
    priAddLine(m_usLabel, value);
    priFire(eWhiteBalance, &value);
    priAskLabel(eFlashLabel);

    // 11 flash
    {
        static const char* const kRaw[] = {"ON", "OFF", "REDEYE"};
        static const StringId kIds[] = {S::kFlashOn, S::kFlashOff, S::kFlashRedEye};
        value = priOrUnavailable(priReplace(e.m_usFlash, kRaw, kIds, 3));
    }
    priAddLine(m_usLabel, value);
    priFire(eFlash, &value);
    priAskLabel(eShutterLabel);

    // 12 shutter
    if (e.m_usShutter.Find(FWideString("BULB"))) {
        const FWideString* bulb = priText(S::kBulb);
        value = bulb ? *bulb : e.m_usShutter;
    } else if (IsBlank(e.m_usShutter)) {
        value = m_usUnavailable;
    } else {
        value = e.m_usShutter;
        value += priTextOr(S::kSecondsPostfix, "s");
    }
    UseLocalDecimalMark(value);
    priAddLine(m_usLabel, value);
    priFire(eShutter, &value);
    priAskLabel(eFStopLabel);

    // 13 aperture
    if (IsBlank(e.m_usAperture)) {
        value = m_usUnavailable;
    } else {
        // The prefix goes only on a known value, so "2.8" gives "f/2.8" and a blank one plain
        // "Unavailable", with the fallback texts.
        value = priTextOr(S::kFStopPrefix, "f/");
        value += e.m_usAperture;
    }
    UseLocalDecimalMark(value);
    priAddLine(m_usLabel, value);
    priFire(eAperture, &value);
    priAskLabel(eMeteringLabel);

    // 14 metering
    {
        static const char* const kRaw[] = {"8", "A", "C"};
        static const StringId kIds[] = {S::kMetering8Seg, S::kMeteringAverage, S::kMeteringCenter};
        value = priOrUnavailable(priReplace(e.m_usAEMode, kRaw, kIds, 3));
    }
    priAddLine(m_usLabel, value);
    priFire(eMetering, &value);
    int code = e.m_nAEModeCode;
    priFire(eMeteringIndex, &code);
    priAskLabel(eAutoFocusLabel);

    // 15 focus
    {
        static const char* const kRaw[] = {"AF-S", "AF-C", "MF"};
        static const StringId kIds[] = {S::kFocusSingle, S::kFocusContinuous, S::kFocusManual};
        value = priOrUnavailable(priReplace(e.m_usAFMode, kRaw, kIds, 3));
    }
    priAddLine(m_usLabel, value);
    priFire(eAutoFocus, &value);
    priAskLabel(eFocalLengthLabel);

    // 16 focal length
    value = priOrUnavailable(e.m_usFocalLength);
    UseLocalDecimalMark(value);
    priAddLine(m_usLabel, value);
    priFire(eFocalLen, &value);
    priAskLabel(eCaptureResLabel);

    // 17 capture resolution
    {
        static const char* const kRaw[] = {"HI", "MED", "LOW"};
        static const StringId kIds[] = {S::kResHigh, S::kResMed, S::kResLow};
        value = priOrUnavailable(priReplace(e.m_usResolution, kRaw, kIds, 3));
    }
    priAddLine(m_usLabel, value);
    priFire(eResolution, &value);
    code = e.m_nResolutionCode;
    priFire(eResolutionIndex, &code);
    priAskLabel(eShootingModeLabel);

    // 18 drive mode
    {
        // "2S" and "10S" share one text, so the length of the self-timer delay isn't shown.
        static const char* const kRaw[] = {"SINGLE", "MULTI", "2S", "10S", "UP"};
        static const StringId kIds[] = {S::kDriveSingle, S::kDriveContinuous, S::kDriveSelfTimer,
                                        S::kDriveSelfTimer, S::kDriveMirror};
        value = priOrUnavailable(priReplace(e.m_usDriveMode, kRaw, kIds, 5));
    }
    priAddLine(m_usLabel, value);
    priFire(eShootingMode, &value);
    priAskLabel(eSerialLabel);

    // 19 camera and serial number
    if (!IsBlank(e.m_usCameraName)) {
        value = e.m_usCameraName;
        value += " ";
        value += e.m_usCameraSerial;
    } else {
        value = e.m_usCameraSerial;
    }
    value = priOrUnavailable(value);
    priAddLine(m_usLabel, value);
    priFire(eSerial, &value);
    priAskLabel(eFirmwareLabel);

    // 20 firmware
    value = priOrUnavailable(e.m_usFirmware);
    priAddLine(m_usLabel, value);
    priFire(eFirmware, &value);
    priAskLabel(eUniqueIdLabel);

    // 21 unique id
    value = priOrUnavailable(e.m_usUniqueID);
    priAddLine(m_usLabel, value);
    priFire(eUniqueId, &value);

    // Comes last because its rows follow the others in the clipboard. It uses m_pEntry without a
    // test, which the early return above makes valid.
    priProcessingSection();
}

// The summary is shown exactly when there is neither a converted nor a changed line. Both texts
// are fired even when empty, which clears what the last image left, and before the events that
// show or hide them.
void FUiInfoWindow::priProcessingLines(const FWideString& converted, const FWideString& changed)
{
    bool showConverted = !converted.IsEmpty();
    bool showChanged = !changed.IsEmpty();
    bool showSummary = !showConverted && !showChanged;
    FWideString text = converted;
    priFire(eProcConverted, &text);
    text = changed;
    priFire(eProcModified, &text);
    priFire(eShowProcConverted, &showConverted);
    priFire(eShowProcModified, &showChanged);
    priFire(eShowProcSummary, &showSummary);
}

// Picks one of five cases: a raw image, one with no separate conversion time, one with a full
// processing record, one with only a modification date, and one with no record. withLines is true
// for the raw and full-record cases and decides whether the settings also go to the clipboard; the
// value events are fired in all cases.
void FUiInfoWindow::priProcessingSection()
{
    const FImageFileListEntry& e = *m_pEntry;
    bool withLines = false;
    FWideString summary;
    const FWideString modified = priTextOr(S::kModified, "Modified");
    FWideString softwareSuffix;
    if (!IsBlank(e.m_usSoftware))
        softwareSuffix = Join({&m_usSpacer, &e.m_usSoftware});
    // Date, separator and time, then the spacer and the software if known. It is built even from
    // blank parts, so the branches check m_usExifDate before using it as a modified line.
    const FWideString exifStamp = Join({&e.m_usExifDate, &m_usSeparator, &e.m_usExifTime, &softwareSuffix});
    FWideString converted, changed;

    if (e.m_bRaw) {
        summary = priTextOr(S::kSavedSettings, "Saved Q7F Settings");
        m_usLabel = summary;
        m_usLabel += ":";
        // A heading row: the single space keeps the value column while showing nothing in it.
        priAddLine(m_usLabel, FWideString(" "));
        withLines = true;
    } else if (IsBlank(e.m_usDigitizedTime) ||
               (e.m_usDate == e.m_usDigitizedDate && e.m_usTime == e.m_usDigitizedTime)) {
        // Reached when no conversion time is recorded, or when it equals the capture time and so
        // tells nothing new. A modification date, if there is one, still replaces the summary, but
        // no row goes to the clipboard.
        summary = priTextOr(S::kNoProcInfo, "Processing Information Unavailable");
        if (!IsBlank(e.m_usExifDate)) {
            summary = Join({&modified, &m_usSpacer, &exifStamp});
            changed = exifStamp;
        }
    } else if (!IsBlank(e.m_usSettingMode)) {
        withLines = true;
        if (const FWideString* digitized = priText(S::kDigitized))
            m_usLabel = *digitized;
        const FWideString value = Join({&e.m_usDigitizedDate, &m_usSeparator, &e.m_usDigitizedTime});
        priAddLine(m_usLabel, value);
        summary = Join({&m_usLabel, &m_usSpacer, &value});
        converted = value;
        // A blank modification date is not taken as a difference, but a different time is enough
        // by itself. Digitised at 10:00 and modified at 10:05 on the same day counts as modified;
        // equal stamps give the converted line alone.
        if ((!IsBlank(e.m_usExifDate) && !(e.m_usExifDate == e.m_usDigitizedDate)) ||
            !(e.m_usExifTime == e.m_usDigitizedTime)) {
            m_usLabel = modified;
            summary += m_usSpacer;
            summary += "+";
            summary += m_usSpacer;
            summary += exifStamp;
            priAddLine(m_usLabel, exifStamp);
            // A record without a modification date has no modified line to show.
            if (!IsBlank(e.m_usExifDate))
                changed = exifStamp;
        }
    } else if (!IsBlank(e.m_usExifDate)) {
        m_usLabel = modified;
        summary = Join({&m_usLabel, &m_usSpacer, &exifStamp});
        // This one row goes to the clipboard although withLines stays false, so no settings follow
        // it.
        priAddLine(m_usLabel, exifStamp);
        changed = exifStamp;
    } else {
        // Converted elsewhere, with no record of how: say so.
        summary = priTextOr(S::kNoProcInfo, "Processing Information Unavailable");
    }
    priFire(eSummary, &summary);
    priProcessingLines(converted, changed);
    // The label of the first setting is needed only for a clipboard row. The loop below asks for
    // the later ones in either case.
    if (withLines)
        priAskLabel(eExposureLabel);

    const ProcessingSettings& s = e.m_Settings;
    // The three arrays run in parallel, but nextLabels is one step ahead: round 0 fires
    // eExposureValue and then asks for eContrastLabel, and the last round asks for the colour
    // adjustment's label used after the loop.
    const double adjustments[] = {s.Exposure,   s.Contrast,  s.Blackness, s.Highlight,
                                  s.Saturation, s.Sharpness, s.Retinex};
    const int valueEvents[] = {eExposureValue,   eContrastValue,  eShadowValue, eHighlightValue,
                               eSaturationValue, eSharpnessValue, eRetinexValue};
    const int nextLabels[] = {eContrastLabel,  eShadowLabel,  eHighlightLabel, eSaturationLabel,
                              eSharpnessLabel, eRetinexLabel, eColorAdjLabel};
    FWideString value;
    for (size_t i = 0; i < std::size(adjustments); ++i) {
        // The sign is always printed, with one decimal: 0.5 gives "+0.5", 0 gives "+0.0" and -12
        // gives "-12.0", before the decimal mark is localised.
        value = adjustments[i] == kAbsentAdjustment ? m_usUnavailable : Printf("%+1.1f", adjustments[i]);
        UseLocalDecimalMark(value);
        if (withLines)
            priAddLine(m_usLabel, value);
        priFire(valueEvents[i], &value);
        priAskLabel(nextLabels[i]);
    }

    // Unavailable only when all three channels are absent, since they are shown together as one
    // text.
    if (s.ColorAdjustR == kAbsentAdjustment && s.ColorAdjustG == kAbsentAdjustment &&
        s.ColorAdjustB == kAbsentAdjustment)
        value = m_usUnavailable;
    else
        value = FWideString(RGBGainsToCCString(s.ColorAdjustR, s.ColorAdjustG, s.ColorAdjustB).c_str());
    if (withLines)
        priAddLine(m_usLabel, value);
    priFire(eColorAdjValue, &value);

    // Colour space
    if (e.m_bRaw) {
        // A raw image gets two spaces here, and likewise for quality and adjustment mode. The
        // event still goes out, so the last image's value is overwritten, but no label is asked
        // for and no row is added.
        value = FWideString("  ");
    } else {
        priAskLabel(eColorSpaceLabel);
        static const char* const kSpaces[] = {"sRGB",       "AdobeRGB",    "AppleRGB",       "EbuRGB",
                                              "Corbis RGB", "SMPTE-C RGB", "ColorMatch RGB", "WideGamut RGB",
                                              "BruceRGB",   "ROMM RGB"};
        // Codes 2 to 11 map to places 0 to 9, so 2 is sRGB and 11 is ROMM RGB. The range test
        // guards the array; any other code reads unavailable.
        value = (e.m_nColorSpace >= 2 && e.m_nColorSpace <= 11) ? FWideString(kSpaces[e.m_nColorSpace - 2])
                                                                : m_usUnavailable;
        if (withLines)
            priAddLine(m_usLabel, value);
    }
    priFire(eColorSpace, &value);

    // Quality
    if (e.m_bRaw) {
        value = FWideString("  ");
    } else {
        // A label of its own is set before asking, so the row isn't headed by the previous one if
        // nobody answers.
        m_usLabel = FWideString("Quality:");
        priAskLabel(eQualityLabel);
        const FWideString bit = priTextOr(S::kBit, "bit");
        if (IsBlank(e.m_usQuality)) {
            value = m_usUnavailable;
        } else if (e.m_usQuality == "24") {
            // The stored figure counts the bits of all three channels and the text those of one:
            // 24 / 3 gives 8, and 48 / 3 gives 16. Any other quality is shown as stored.
            value = FWideString("8 ");
            value += bit;
        } else if (e.m_usQuality == "48") {
            value = FWideString("16 ");
            value += bit;
        } else {
            value = e.m_usQuality;
        }
        if (withLines)
            priAddLine(m_usLabel, value);
    }
    priFire(eQuality, &value);

    // Adjustment mode
    if (e.m_bRaw) {
        value = FWideString("  ");
    } else {
        priAskLabel(eAdjModeLabel);
        const FWideString& mode = e.m_usSettingMode;
        if (IsBlank(mode)) {
            value = m_usUnavailable;
        } else if (mode == "Q7F") {
            value = mode;
        } else if (mode == "Default" || mode == "Auto" || mode == "Custom") {
            static const char* const kRaw[] = {"Default", "Auto", "Custom"};
            static const StringId kIds[] = {S::kAdjDefault, S::kAdjAuto, S::kAdjCustom};
            value = priReplace(mode, kRaw, kIds, 3);
        } else {
            // For a mode that is none of the known words, such as "Custom Sunset", the first part
            // is replaced by the local text for custom and the rest kept: "Custom: Sunset" with
            // single spacing. If it can't be split, or that text isn't loaded, the mode is shown
            // as stored.
            FWideString head;
            FWideString rest;
            const FWideString* custom = priText(S::kCustom);
            if (custom && mode.Split(u" ", head, rest))
                value = Join({custom, &m_usColonSeparator, &rest});
            else
                value = mode;
        }
        if (withLines)
            priAddLine(m_usLabel, value);
    }
    priFire(eAdjModeValue, &value);
}

// The name given here is the one the factory knows this manager by, so it has to stay the same as
// in whatever asks for it.
bool RegisterInfoWindowManager(FIUiObjectFactory* factory)
{
    return RegisterUiManager<FUiInfoWindow>(factory, "INFO_WIN_MGR");
}
