// The review window's palette (setting modes, adjustments, balance) and its loupe.

#include "FUiReviewWindow.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "FDebugTrace.h"
#include "FIUiApp.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"

namespace
{

// The three steps of loupe type 2 are 0.577, 1 and 1.732, so each step multiplies the
// magnification by the square root of three, and the area by three.
const double kLoupeSmall = std::sqrt(1.0 / 3.0);
const double kLoupeLarge = std::sqrt(3.0);
// The loupe's smallest step enlarges what the view shows by at least this much.
constexpr double kLoupeFirstOverView = 1.5;

} // namespace

// The new state is also kept in the persistent data under the window's full name. Without an
// application or such a list the loupe still toggles, but nothing is remembered.
void FUiReviewWindow::priToggleLoupe()
{
    m_bLoupeOn = !m_bLoupeOn;
    priFire(m_bLoupeOn ? "ON_SHOW_LOUPE" : "ON_HIDE_LOUPE");
    priFireBool("ON_LOUPE_ENABLED", m_bLoupeOn);
    if (FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr)
        state->SetBool(FWideString("LoupeState"), m_bLoupeOn);
}

// Type 2 walks the three fixed steps and stays on the outer one: up from 0.577 gives 1, then
// 1.732, then 1.732 again. Other types add or subtract one whole magnification between m_dLoupeMin
// and m_dLoupeMax.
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
        // At a limit nothing changed, so no new text goes out.
        return;
    }
    priLoupeText();
}

// Works on m_Custom only, so in the other modes it does nothing; priManualAdjust is what copies
// the values in force there and enters the custom mode. The colour gains are left as they are.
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

// Needs a raw image whose list of illuminants has arrived. The dialog is shown first and filled by
// the events after it, with this window named as the one to reply to.
void FUiReviewWindow::priShowWhiteBalance()
{
    const Image* image = priOpen();
    if (!image || !image->entry.m_bRaw || !image->illuminantsReceived)
        return;
    priFire("ON_SHOW_WHITEBAL_DLG");
    priFireText("ON_SET_WHITEBAL_FILENAME", image->entry.m_usFileName);
    priFire("ON_SET_WHITEBAL_REPLY", static_cast<FIUiRelay*>(this));
    // The event carries a pointer to a copy, so a receiver that changes the list leaves the
    // image's own untouched.
    std::vector<FWideString> names = image->illuminants;
    priFire("ON_SET_WHITEBAL", &names);
    priFireText("ON_SET_WHITEBAL_NAME", image->whiteBalance);
}

// Enters the custom mode and asks for the saved setting of this name, but sets no values and
// queues no picture itself. Values come in through priCustomSetting, which does both.
void FUiReviewWindow::priSelectedSetting(FWideString& name)
{
    m_nSettingMode = CustomSettingMode;
    priFire("ON_GET_SAVED_SETTING", &name);
    priFireDouble("ON_SELECT_CUSTOM", 1.0);
    m_bDefaultChecked = m_bAutoChecked = false;
    m_bCustomChecked = true;
    priSendCheckedMenus();
}

// Takes over a whole setting from any mode. The values and the mode are set before the first
// event, so a receiver that asks the window back already finds the new state.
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

// Takes three gains, in the order red, green, blue. All three are checked before the first is
// stored, so a refused call leaves the old gains complete rather than half replaced.
void FUiReviewWindow::priColorAdjust(const double* gains)
{
    if (m_nSettingMode != CustomSettingMode)
        return;
    // Gains that are not finite and positive would reach the pipeline as NaN.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(gains[i]) || gains[i] <= 0.0) {
            DebugTrace("FUiReviewWindow: ColorAdjustChange refused a gain that is not finite and positive\n");
            return;
        }
    m_Custom.ColorAdjustR = gains[0];
    m_Custom.ColorAdjustG = gains[1];
    m_Custom.ColorAdjustB = gains[2];
    priQueueProcessed();
    priEvaluatePermission();
}

// The point is given as fractions of the photograph, from 0 to 1 on each axis; values outside are
// moved to the edge. It is taken only once a processed picture of a raw image is shown.
void FUiReviewWindow::priGrayBalanceAt(double x, double y)
{
    Image* image = priOpen();
    if (std::isfinite(x) && std::isfinite(y) && priHasSizedEntry() && image->entry.m_bRaw &&
        image->processedShown) {
        const double fx = std::clamp(x, 0.0, 1.0);
        const double fy = std::clamp(y, 0.0, 1.0);
        // A fraction of exactly 1 would land one pixel past the edge: at a width of 4000 it gives
        // 4000, which is held to 3999, while 0.5 gives 2000.
        image->grayX = std::min(image->width - 1, static_cast<int>(image->width * fx));
        image->grayY = std::min(image->height - 1, static_cast<int>(image->height * fy));
        priAsk(kGrayBalance);
    }
    priEvaluatePermission();
}

// ---------------------------------------------------------------- setting modes

const ProcessingSettings& FUiReviewWindow::priCurrentSettings() const
{
    // The result is a reference to the live settings of the mode, not a copy. In the custom mode
    // that is m_Custom itself, so a caller that needs the values to stay put must copy them.
    if (m_nSettingMode == AutoSettingMode)
        return GetAutoSettings();
    if (m_nSettingMode == CustomSettingMode)
        return m_Custom;
    return GetFileSettings();
}

// The order of the tests decides which reason the user hears: a file that is not raw is reported
// as such even in a read-only folder. The automatic values must have arrived in every mode, so
// priReply2, which clears autoReceived, also turns storing off until they come again.
FUiReviewWindow::EStore FUiReviewWindow::GetStoreState() const
{
    const Image* image = priOpen();
    if (!image)
        return EStore::kNotReady;
    if (!image->entry.m_bRaw)
        return EStore::kNotRaw;
    if (image->folderReadOnly)
        return EStore::kReadOnly;
    if (!image->autoReceived)
        return EStore::kNotReady;
    // As shot, the file's own values are in force: they are what the file holds.
    bool differs = false;
    // Only the automatic and custom modes can differ from the file. The comparison is a near one,
    // so tiny numeric differences do not offer a store that would change nothing.
    if (m_nSettingMode == AutoSettingMode)
        differs = !image->autoSettings.AdjustmentsNearlyEqual(image->file);
    else if (m_nSettingMode == CustomSettingMode)
        differs = !m_Custom.AdjustmentsNearlyEqual(image->file);
    return differs ? EStore::kCan : EStore::kStored;
}

// Brings both commands, reset and store, in line with the present state. It has to be called after
// every change to the mode, the custom values or what has arrived for the image, or the palette
// shows outdated permissions.
bool FUiReviewWindow::priEvaluatePermission()
{
    priTellCanReset();
    const EStore state = GetStoreState();
    // Why the command is off, told before it is turned off, so that its tip says so.
    switch (state) {
    case EStore::kCan:
        break;
    case EStore::kNotReady:
        priFire("ON_STORE_NOT_READY");
        break;
    case EStore::kNotRaw:
        priFire("ON_STORE_NOT_RAW");
        break;
    case EStore::kReadOnly:
        priFire("ON_STORE_READ_ONLY");
        break;
    case EStore::kStored:
        priFire("ON_NOTHING_TO_STORE");
        break;
    }
    const bool allowed = state == EStore::kCan;
    priFireBool("ON_ALLOW_SAVE_Q7F_SETTINGS", allowed);
    return allowed;
}

// Reset takes the values on screen and zeroes the seven adjustments; the gains stay.
void FUiReviewWindow::priTellCanReset()
{
    // Compares the current values with a copy that has the seven adjustments at zero. With an
    // exposure of 0.5 the two differ and reset is offered; with only a red gain of 1.2 they are
    // equal and it is not.
    const Image* image = priOpen();
    const ProcessingSettings& current = priCurrentSettings();
    ProcessingSettings reset = current;
    reset.Exposure = reset.Blackness = reset.Contrast = reset.Highlight = 0.0;
    reset.Saturation = reset.Sharpness = reset.Retinex = 0.0;
    const bool raw = image && image->entry.m_bRaw;
    const bool can = raw && !current.AdjustmentsNearlyEqual(reset);
    // Why it is off, told first, so that its tip says so.
    if (raw && !can)
        priFire("ON_NOTHING_TO_RESET");
    else if (!raw)
        priFire("ON_RESET_NOT_RAW");
    priFireBool("ON_CAN_RESET_ADJUSTMENTS", can);
}

void FUiReviewWindow::priSendCheckedMenus()
{
    priFireBool("ON_CHECK_MENU_DEFAULT", m_bDefaultChecked);
    priFireBool("ON_CHECK_MENU_AUTO", m_bAutoChecked);
    priFireBool("ON_CHECK_MENU_CUSTOM", m_bCustomChecked);
}

// Returns true in every case, also for a position it ignored. The picture is queued and the mode
// events are sent only when the mode really changes, while the menus and permissions are refreshed
// even if it does not.
bool FUiReviewWindow::priSettingsMode(double position)
{
    if (!std::isfinite(position)) {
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
            ProcessingSettings automatic = GetAutoSettings();
            priFire("ON_SEND_CUSTOM", &automatic);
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

// Does by name what priSettingsMode does by slider position, and moves the slider to match.
void FUiReviewWindow::priSettingsModeText(const FWideString& text)
{
    m_bDefaultChecked = m_bAutoChecked = m_bCustomChecked = false;
    // Zero stands for a name that is not known, which relies on none of the three modes having
    // that value.
    int32_t mode = 0;
    if (text == FWideString("Default"))
        mode = Q7FSettingMode;
    else if (text == FWideString("Auto"))
        mode = AutoSettingMode;
    else if (text == FWideString("Custom"))
        mode = CustomSettingMode;
    // An unknown name leaves the mode in force and the picture as they are, but all three menu
    // checks go out cleared.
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
        // In the default mode this copy is not sent; the other two modes show their values in the
        // controls.
        ProcessingSettings shown = mode == AutoSettingMode ? GetAutoSettings() : m_Custom;
        if (mode == Q7FSettingMode)
            priFire("ON_SELECT_DEFAULT");
        else
            priFire("ON_SEND_CUSTOM", &shown);
        const double position = SliderPositionOfSettingMode(mode);
        priFireDouble("ON_SELECT_CUSTOM", position);
        priFireDouble("ON_TELL_SLIDER", position);
    }
    priSendCheckedMenus();
    priEvaluatePermission();
}

// Turns the values in force into the starting point of the custom mode, replacing what m_Custom
// held. No picture is queued, since the values it is made with stay the same.
void FUiReviewWindow::priManualAdjust()
{
    // Must come before the mode changes: afterwards priCurrentSettings would return m_Custom
    // itself and the values on screen would be lost.
    m_Custom = priCurrentSettings();
    m_nSettingMode = CustomSettingMode;
    m_bDefaultChecked = m_bAutoChecked = false;
    m_bCustomChecked = true;
    priFireDouble("ON_TELL_SLIDER", 1.0);
    priFireDouble("ON_SELECT_CUSTOM", 1.0);
    priSendCheckedMenus();
    priFire("ON_SET_CURRENT_UNSAVED");
}

// One method serves all the adjustments: the member pointer says which field of m_Custom is set.
void FUiReviewWindow::priAdjust(double ProcessingSettings::*field, double value)
{
    if (m_nSettingMode != CustomSettingMode)
        return;
    // A NaN would reach the file when the settings are stored; infinities become the limits.
    if (std::isnan(value)) {
        DebugTrace("FUiReviewWindow: an adjustment that is not a number was ignored\n");
        return;
    }
    // Limits the value to the range from -2 to 2, so 3.5 is stored as 2. The clamp would let a NaN
    // through, hence the test above.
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

// Takes the name of the chosen white balance, queues it to be written and shows it at once,
// without waiting for the write.
void FUiReviewWindow::priReply2(const FWideString& name)
{
    Image* image = priOpen();
    if (!image)
        return;
    // A file without a recorded original shows and gets "Auto", never a blank name.
    FWideString shown = name;
    if (name == FWideString("Original")) {
        shown = image->entry.m_usOrigWhiteBalance;
        if (shown.IsEmpty() || shown == FWideString(" "))
            shown = FWideString("Auto");
    }
    // The automatic values belonged to the old balance. Until new ones arrive, GetStoreState
    // answers that it is not ready.
    image->autoReceived = false;
    image->writeWhiteBalance = shown;
    priQueueWhiteBalance();
    image->whiteBalance = shown;
    image->entry.m_usWhiteBalance = shown;
    priFire("ON_WHITE_BALANCE_CHANGED", &image->entry);
}

// ---------------------------------------------------------------- loupe and state

void FUiReviewWindow::priNormaliseLoupe()
{
    // Moves any magnification onto a step that priStepLoupe can go on from. For type 2, 0.8
    // becomes 0.577 and 3 becomes 1.732; for the others, 2.4 becomes 2 and 2.5 becomes 3. The
    // limits are not applied here.
    if (m_nLoupeType == 2) {
        if (m_dLoupeMag < 1.0)
            m_dLoupeMag = kLoupeSmall;
        else if (m_dLoupeMag > 1.0)
            m_dLoupeMag = kLoupeLarge;
    } else {
        m_dLoupeMag = std::floor(m_dLoupeMag + 0.5);
    }
}

// The scale the loupe really uses, as against m_dLoupeMag, which is only the chosen step. Without
// a sized image or a fitted view, the step is used as it is.
double FUiReviewWindow::GetLoupeScale() const
{
    const int width = m_pImage ? m_pImage->width : 0;
    if (width <= 0 || m_nFitW <= 0)
        return m_dLoupeMag;
    // On an image the view enlarges, the steps scale up with it: the smallest still shows
    // the photograph larger than the view does.
    const double view = static_cast<double>(m_nFitW) / width;
    const double first = m_nLoupeType == 2 ? kLoupeSmall : std::max(m_dLoupeMin, kLoupeSmall);
    // A photograph 3000 wide shown 6000 wide has a view of 2. For type 2 the factor is 1.5 * 2 /
    // 0.577, about 5.2, so the smallest step gives 3, which is 1.5 times the view. Shown 1500
    // wide, the factor would be below 1 and is held at 1.
    return m_dLoupeMag * std::max(1.0, kLoupeFirstOverView * view / first);
}

long FUiReviewWindow::priLoupePercent() const
{
    const double percent = GetLoupeScale() * 100.0;
    // The upper limit keeps the rounded number within a 32-bit long; a scale that is not finite
    // gives 0.
    return std::isfinite(percent) ? std::lround(std::clamp(percent, 0.0, 1e9)) : 0;
}

void FUiReviewWindow::priLoupeText()
{
    // The magnification the loupe shows, in per cent of the photograph's own pixels.
    m_nShownLoupePercent = priLoupePercent();
    FWideString text((std::to_string(m_nShownLoupePercent) + "%").c_str());
    priFire("ON_LOUPE_MAG_CHANGE", &text);
}

// The scale also depends on the image width and the fitted view, so the text can go out of date
// without a step being taken. It is sent again only when the whole per cent differs.
void FUiReviewWindow::priRefreshLoupeText()
{
    if (priLoupePercent() != m_nShownLoupePercent)
        priLoupeText();
}

// The first two values are the loupe's centre as fractions of the photograph, the next two its
// width and height in pixels, and the last two are passed on with the request.
void FUiReviewWindow::priNeedLoupe(const double* v)
{
    Image* image = priOpen();
    if (!image || !image->entry.m_bRaw || !image->IsSized() || !image->processedShown)
        return;
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(v[i]))
            return;
    const double m = GetLoupeScale();
    const double W = image->width, H = image->height;
    // The centre is scaled and half the loupe taken off: at a width of 4000, a fraction of 0.5, a
    // scale of 1 and a loupe 200 wide, left is 1900.
    const int left = static_cast<int>(W * v[0] * m - v[2] * 0.5);
    const int top = static_cast<int>(m * (H * v[1]) - v[3] * 0.5);
    const int lw = static_cast<int>(v[2]), lh = static_cast<int>(v[3]);
    // Only a loupe wholly outside the scaled photograph, or one without a size, is turned away.
    // One that hangs over an edge goes on, so the crop may start below zero or end past the image.
    if (lw <= 0 || lh <= 0 || left + lw <= 0 || top + lh <= 0 || left >= W * m || top >= H * m) {
        priFire("ON_LOUPE_OFF_IMAGE");
        return;
    }
    image->loupeCols = static_cast<int>(W * m);
    image->loupeRows = static_cast<int>(m * H);
    image->loupeCrop = FRect(left, top, left + lw, top + lh);
    image->loupeX = static_cast<int>(v[4]);
    image->loupeY = static_cast<int>(v[5]);
    priAsk(kLoupe);
}
