/*
 * Draws a knob on a track image and turns its position into a stepped value that scripts receive
 * through events. InitUiObject reads the limits, the start fraction and the images, then calls
 * SetRect, which derives the pixel track, the offset, the knob rectangle and the value from that
 * fraction. Mouse input and relay messages later change the offset, from which ComputeValue works
 * out the value. The fraction survives a new layout, while offset and track are pixel figures that
 * SetRect rebuilds. The limits must be accepted before a position is computed, because the
 * conversions divide by the range and the step.
 */
#include "FUiSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "FDebugTrace.h"
#include "FException.h"
#include "FGenericUiWindow.h"
#include "FIUiApp.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FUiLocalText.h"
#include "FUiWidgets.h"

namespace
{

// The text measured to widen the knob for its label: the widest value it shows.
const char* const kKnobMeasureText = "-8.88";

// Values this close to zero are reported as zero.
constexpr double kZeroBand = 0.001;

} // namespace

class FUiSliderCreator final : public FUiWidgetCreator<FUiSlider>
{
};

bool RegisterUiSlider(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiSliderCreator>(factory, "SLIDER");
}

FUiSlider::FUiSlider(const char* typeName) : FUiObject(typeName)
{
    // priFire looks events up by these exact names and does nothing when a name is not found, so a
    // spelling that differs here silences the event without an error.
    AddEvent(FWideString("ON_INIT"));
    AddEvent(FWideString("ON_SEND_VALUE"));
    AddEvent(FWideString("ON_RELEASE"));
    AddEvent(FWideString("ON_SLIDE"));
    AddEvent(FWideString("ON_UPDATE"));
    AddEvent(FWideString("ON_SNAP"));
    AddEvent(FWideString("ON_MANUAL"));
    AddEvent(FWideString("ON_VALUE_TEXT"));
}

FUiSlider::~FUiSlider()
{
    // Without a pressed image both pointers name the same pixmap, so one is cleared first;
    // otherwise it would be released twice.
    if (m_pKnobDown == m_pKnob)
        m_pKnobDown = nullptr;
    ReleaseUiPixmap(m_pBackground);
    ReleaseUiPixmap(m_pKnob);
    ReleaseUiPixmap(m_pKnobDown);
}

// Returns true for a message that was handled and false for an unknown one or for missing data.
// The type behind data depends on the message: a double for the set messages and GetValue, a bool
// for SetEnabled.
bool FUiSlider::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        // Scripts get ON_INIT first, then the value text unconditionally, so a text beside the
        // slider is filled before the knob has ever moved.
        priFire("ON_INIT");
        priValueText(true);
        return true;
    }
    if (message == "we're goin' bye-bye") {
        priStoreValue();
        // InitUiObject handed this pointer to the app as a language listener, so it is withdrawn
        // here before the slider goes away.
        if (m_pApp)
            m_pApp->RemoveLanguageListener(this);
        return true;
    }
    if (message == "Set Language") {
        // Sent even if the text came out unchanged, since the decimal mark depends on the
        // language.
        priValueText(true);
        InvalidateWidgetRect(m_pWindow, m_rect, false);
        return true;
    }
    // Both take a fraction from 0 to 1, not a value between the limits; that is what
    // SetDisplayValue is for. The two differ in that "Set" also fires ON_RELEASE and ON_UPDATE
    // when the knob moves.
    if (message == "SetWithNoUpdate" || message == "Set") {
        if (!data)
            return false;
        priSetFraction(*static_cast<const double*>(data), message == "Set");
        return true;
    }
    if (message == "SetDisplayValue") {
        if (!data)
            return false;
        // Compared in pixels: a value that falls on the knob's present pixel moves nothing and
        // fires nothing.
        const int offset = priOffsetOfValue(*static_cast<const double*>(data));
        if (offset != m_iOffset)
            priMoveAndReport(offset);
        return true;
    }
    if (message == "Increment" || message == "Decrement") {
        priStep(message == "Increment");
        return true;
    }
    if (message == "Reset") {
        // Zero, or the end of the range nearest to it when the range leaves zero out.
        const double value = std::clamp(0.0, m_dLower, m_dUpper);
        const int offset = priOffsetOfValue(value);
        // Written out instead of calling priMoveAndReport because m_dValue takes the exact target,
        // not one recomputed from a whole pixel. The events fire even if the slider already stood
        // there.
        m_iOffset = offset;
        priPlaceKnob(offset);
        m_dFraction = priFractionOf(offset);
        m_dValue = value;
        priFire("ON_RELEASE", &m_dFraction);
        priFire("ON_UPDATE", &m_dValue);
        priInvalidate();
        return true;
    }
    if (message == "SendValue") {
        priFire("ON_SEND_VALUE", &m_dValue);
        return true;
    }
    if (message == "GetValue") {
        if (!data)
            return false;
        *static_cast<double*>(data) = m_dValue;
        return true;
    }
    if (message == "SetEnabled") {
        if (!data)
            return false;
        // The message carries "enabled" while the member holds the opposite, hence the negation.
        const bool disabled = !*static_cast<const bool*>(data);
        if (disabled != m_bDisabled)
            InvalidateWidgetRect(m_pWindow, m_rect, false);
        m_bDisabled = disabled;
        return true;
    }
    // The script name has always been spelt with one g; the library's spelling works too.
    const FWideString& visibilityMessage =
        message == "TogleVisibility" ? FWideString("ToggleVisibility") : message;
    bool changed = false;
    if (HandleWidgetVisibility(visibilityMessage, data, m_bVisible, changed)) {
        // "Visibility" repaints only when it changed something; the other visibility messages
        // repaint each time they are handled.
        if (changed || !(message == "Visibility"))
            priInvalidate();
        return true;
    }
    return false;
}

bool FUiSlider::GetToolTip(FWideString& text)
{
    // The tip explains why the slider cannot act, so an enabled or hidden slider gives none.
    return m_bDisabled && m_bVisible && WidgetTipText(m_pApp, m_pDisabledTip, text);
}

// Order matters here. The limits come before the stored value, which is scaled by them; the knob
// is enlarged before its size enters the minimum size; SetRect runs last because it needs the
// images, the limits and the fraction.
bool FUiSlider::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (!tag)
        return false;
    bool fontFound = false, sizeFound = false, colourFound = false;
    // These three calls only ask whether the attributes exist; their results are dropped, and
    // m_font reads the real ones below.
    tag->GetString("Font", FWideString(), &fontFound);
    tag->GetInt("FontSize", 0, &sizeFound);
    tag->GetColor("FontColor", FUiColor(0, 0, 0, 255), &colourFound);
    if (!fontFound || !sizeFound || !colourFound)
        return false;
    m_font.Read(tag);
    m_pDisabledTip = ReadWidgetTip(app, tag, "DisabledTipString");
    m_bDontScaleKnob = tag->GetBool("DontScaleKnob", false);
    m_bHorizontal = tag->GetBool("_Horizontal", true);
    m_bDisplayValue = tag->GetBool("_DisplayValue", true);
    m_pBackground = LoadPixmapFromTag(tag, "File_Image_Bg", nullptr);
    m_pKnob = LoadPixmapFromTag(tag, "File_Image_Knob", nullptr);
    m_pKnobDown = LoadPixmapFromTag(tag, "File_Image_Knob_Down", nullptr);
    // From here on the two pointers may be equal. Code that releases or replaces the knob has to
    // check for that.
    if (!m_pKnobDown)
        m_pKnobDown = m_pKnob;
    // One knob rectangle, sized from m_pKnob, is used to draw both images, so they have to agree
    // in size.
    if (m_pKnob && m_pKnobDown != m_pKnob &&
        (m_pKnob->GetWidth() != m_pKnobDown->GetWidth() ||
         m_pKnob->GetHeight() != m_pKnobDown->GetHeight())) {
        ReleaseUiPixmap(m_pKnob);
        ReleaseUiPixmap(m_pKnobDown);
        throw FExceptionUiScript(
            "FUiCheckbox::InitUiObject() failed: on and off images are NOT the same size!");
    }
    if (!priReadLimits(tag))
        return false;
    m_resize = tag->GetRect("ResizeRect", FRect());
    m_label = tag->GetRect("LabelRect", FRect());
    m_bVisible = tag->GetBool("_Visible", true);
    m_bDisplayIntegers = tag->GetBool("_DisplayIntegers", false);
    m_bLiveUpdate = tag->GetBool("_LiveUpdate", false);
    m_bPersistent = tag->GetBool("_UsePersistentData", false);
    // Replaces the fraction that priReadLimits took from "Init", if a stored value is found.
    priRestoreValue();
    if (m_bDisplayValue && !m_bDontScaleKnob && m_pKnob)
        priEnlargeKnob();
    if (!m_pBackground || !m_pKnob) {
        DebugTrace("FUiSlider::InitUiObject(%s) FAILED: no background or knob image\n",
                   m_usFullName.GetNarrow());
        return false;
    }
    const int backgroundLength = m_bHorizontal ? m_pBackground->GetWidth() : m_pBackground->GetHeight();
    const int knobLength = m_bHorizontal ? m_pKnob->GetWidth() : m_pKnob->GetHeight();
    if (knobLength >= backgroundLength) {
        // A knob that fills the track has nowhere to go; every position would divide by zero.
        DebugTrace("FUiSlider::InitUiObject(%s) FAILED: the knob is not shorter than the track\n",
                   m_usFullName.GetNarrow());
        return false;
    }
    if (m_bHorizontal) {
        m_iMinWidth = m_pBackground->GetWidth();
        m_iMinHeight = std::max(m_pBackground->GetHeight(), m_pKnob->GetHeight());
        // Centres a track thinner than the knob: a knob 30 high over a track 10 high puts the
        // track 10 down. A track that is thicker stays at 0.
        m_iBackgroundOffset = std::max(0, (m_pKnob->GetHeight() - m_pBackground->GetHeight()) / 2);
    } else {
        m_iMinWidth = std::max(m_pBackground->GetWidth(), m_pKnob->GetWidth());
        m_iMinHeight = m_pBackground->GetHeight();
        m_iBackgroundOffset = std::max(0, (m_pKnob->GetWidth() - m_pBackground->GetWidth()) / 2);
    }
    SetWidgetLayout(m_hLayout, m_iMinWidth, 0);
    SetWidgetLayout(m_vLayout, m_iMinHeight, 0);
    // Turns the start fraction into offset, knob rectangle and value; until this call the track
    // length is 0.
    SetRect(0, 0, m_iMinWidth, m_iMinHeight);
    // Its value is written with the language's decimal mark.
    if (app) {
        FWideString language;
        app->AddLanguageListener(this, language);
    }
    return true;
}

// Fails the whole initialisation on unusable limits, so that later code may divide by the range
// and the step without checking. "Init" is more lenient: outside the range it is moved to the
// nearer end, and when it is not finite the lower end is used.
bool FUiSlider::priReadLimits(FPropList* tag)
{
    m_dStep = tag->GetFloat("Step", 0);
    m_dLower = tag->GetFloat("Lower", 0);
    m_dUpper = tag->GetFloat("Upper", 0);
    const double init = tag->GetFloat("Init", 0);
    // Two finite limits can still overflow here: 1e308 minus -1e308 is infinite, which is why the
    // range gets its own check.
    const double range = m_dUpper - m_dLower;
    // Outside these limits every position would divide by zero or give no number.
    bool ok = std::isfinite(m_dLower) && std::isfinite(m_dUpper) && std::isfinite(range) && range > 0 &&
              std::isfinite(m_dStep) && m_dStep > 0;
    // Snapping needs at least one whole step inside the range, or there would be no tick spacing
    // to work with.
    if (ok && priIsSnapMode() && m_dStep > range)
        ok = false;
    if (!ok) {
        DebugTrace("FUiSlider::InitUiObject(%s) FAILED: needs Upper > Lower and 0 < Step (<= Upper - Lower "
                   "when snapping)\n",
                   m_usFullName.GetNarrow());
        return false;
    }
    // With Lower -10, Upper 10 and Init 5 this is 15 / 20 = 0.75.
    const double fraction = std::isfinite(init) ? (init - m_dLower) / range : 0;
    m_dFraction = std::clamp(fraction, 0.0, 1.0);
    return true;
}

// Resizes the knob so that its label area fits the measuring text. Failure at any stage simply
// keeps the knob as loaded.
void FUiSlider::priEnlargeKnob()
{
    FIUiPixmap* text = RenderInlineFontText(m_font, FWideString(kKnobMeasureText), nullptr);
    if (!text)
        return;
    // The knob's border around the label is kept and the label's width is exchanged for the
    // text's: knob 20, label 12 and text 18 give 26. The sum is done in 64 bits and checked before
    // it is narrowed to int.
    const long long width = static_cast<long long>(m_pKnob->GetWidth()) + text->GetWidth() - m_label.Width();
    const long long height =
        static_cast<long long>(m_pKnob->GetHeight()) + text->GetHeight() - m_label.Height();
    ReleaseUiPixmap(text);
    if (width <= 0 || height <= 0 || width > kMaxUiWindowSide || height > kMaxUiWindowSide)
        return;
    FIUiPixmap* larger = CreateUiPixmap(static_cast<int>(width), static_cast<int>(height), true);
    if (!larger)
        return;
    m_pKnob->DrawNineSliceRect(larger, m_resize, true);
    // The shared pointer has to move to the new image before the old one is released, or it would
    // be left dangling.
    if (m_pKnobDown == m_pKnob)
        m_pKnobDown = larger;
    ReleaseUiPixmap(m_pKnob);
    m_pKnob = larger;
}

// Recomputes all pixel figures from m_dFraction, which it leaves untouched, so repeated layouts do
// not add up rounding losses. No event is fired.
bool FUiSlider::SetRect(int x, int y, int width, int height)
{
    // The slider is as large as its images: a longer track would run past the drawn one.
    m_rect.Set(x, y, x + PlacedWidgetLength(m_hLayout, width), y + PlacedWidgetLength(m_vLayout, height));
    if (!m_pBackground || !m_pKnob)
        return true;
    if (m_bHorizontal) {
        m_iAcross = (m_rect.Height() - m_pKnob->GetHeight()) / 2;
        // The knob's start can travel only over what the knob leaves free: a width of 200 and a
        // knob of 20 give a track of 180. It is never negative, which priClampOffset relies on.
        m_iTrack = std::max(0, m_rect.Width() - m_pKnob->GetWidth());
    } else {
        m_iAcross = (m_rect.Width() - m_pKnob->GetWidth()) / 2;
        m_iTrack = std::max(0, m_rect.Height() - m_pKnob->GetHeight());
    }
    // Truncated to a whole pixel: fraction 0.75 on a track of 180 gives offset 135.
    m_iOffset = priClampOffset(static_cast<long long>(m_iTrack * m_dFraction));
    priPlaceKnob(m_iOffset);
    m_dValue = ComputeValue();
    return true;
}

// The stored figure is a value, not a fraction, so it keeps its meaning if the script's range
// changes: 5 is fraction 0.5 in 0 to 10, but 0.25 in 0 to 20.
void FUiSlider::priRestoreValue()
{
    FPropList* stored = m_bPersistent && m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr;
    bool found = false;
    const double value = stored ? stored->GetFloat("Value", 0, &found) : 0;
    // A damaged state file leaves the script's own start value.
    if (found && std::isfinite(value))
        m_dFraction = std::clamp((value - m_dLower) / (m_dUpper - m_dLower), 0.0, 1.0);
}

void FUiSlider::priStoreValue()
{
    if (FPropList* stored = m_bPersistent && m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr)
        stored->SetFloat("Value", m_dValue);
}

double FUiSlider::priFractionOf(int offset) const
{
    // A track of length 0, as before the first layout, yields the lower end instead of a division
    // by zero.
    return m_iTrack > 0 ? static_cast<double>(offset) / m_iTrack : 0.0;
}

// Takes 64 bits so that callers can pass sums or products beyond int and have them limited before
// the cast.
int FUiSlider::priClampOffset(long long offset) const
{
    return static_cast<int>(std::clamp<long long>(offset, 0, m_iTrack));
}

// Inverse of the value computation, without the step grid. For limits -10 and 10 and a track of
// 180, the value 5 gives 15 * 180 / 20 = 135.
int FUiSlider::priOffsetOfValue(double value) const
{
    // NaN would pass through the clamp and make the integer cast undefined, so it becomes the
    // lower end.
    if (std::isnan(value))
        value = m_dLower;
    value = std::clamp(value, m_dLower, m_dUpper);
    return priClampOffset(static_cast<long long>((value - m_dLower) * m_iTrack / (m_dUpper - m_dLower)));
}

void FUiSlider::priPlaceKnob(long long position)
{
    if (!m_pKnob)
        return;
    m_iKnobPosition = priClampOffset(position);
    const int width = m_pKnob->GetWidth();
    const int height = m_pKnob->GetHeight();
    if (m_bHorizontal) {
        const int left = m_rect.left + m_iKnobPosition;
        m_knob.Set(left, m_rect.top + m_iAcross, left + width, m_rect.top + m_iAcross + height);
    } else {
        // Screen y grows downwards while positions grow upwards, so the position is taken from the
        // far end: on a track of 100, position 30 puts the knob 70 below the top.
        const int top = m_rect.top + (m_iTrack - m_iKnobPosition);
        m_knob.Set(m_rect.left + m_iAcross, top, m_rect.left + m_iAcross + width, top + height);
    }
}

// Rounds the raw position to the step grid, which is counted from Lower and not from zero. Both
// ends catch half a step, so they can be reached even if the range is no whole number of steps.
double FUiSlider::ComputeValue() const
{
    const double range = m_dUpper - m_dLower;
    const double half = m_dStep / 2;
    double v = m_dLower + range * priFractionOf(m_iOffset);
    if (v > m_dUpper)
        v = m_dUpper;
    double result = v;
    if (v >= m_dLower && v <= m_dLower + half) {
        result = m_dLower;
    } else if (std::fabs(v) < kZeroBand) {
        result = 0;
    } else if (m_dLower + half <= m_dUpper) {
        if (v >= m_dUpper - half) {
            result = m_dUpper;
        } else {
            // The grid index whose interval (lower + (k - 1/2) step, lower + (k + 1/2) step] holds v;
            // ticks whose interval would reach past the upper end are not searched.
            const double k = std::ceil((v - m_dLower) / m_dStep - 0.5);
            const double last = std::floor((range / m_dStep) - 1.5) + 1;
            // Past the last searched tick the result stays at v: for 0 to 10 with step 3, v = 8
            // gives k = 3 while last is 2, so 8 is returned.
            if (k >= 0 && k <= std::max(last, 0.0))
                result = m_dLower + k * m_dStep;
        }
    }
    // A grid tick can miss zero by a rounding error, which would otherwise print as a negative
    // zero.
    if (std::fabs(result) < kZeroBand)
        result = 0;
    return result;
}

FWideString FUiSlider::GetLabelText() const
{
    return priFormatValue("%.01f", "%.01f");
}

// The computed value as text: whole numbers when the script asks for them, else the formats.
FWideString FUiSlider::priFormatValue(const char* positive, const char* other) const
{
    char text[64];
    const double value = ComputeValue();
    // The fraction part is cut, not rounded: 2.9 shows 2 and -2.9 shows -2. The clamp keeps the
    // cast inside the range of long long.
    if (m_bDisplayIntegers)
        std::snprintf(text, sizeof text, "%lld",
                      static_cast<long long>(std::clamp(std::trunc(value), -9e18, 9e18)));
    else
        std::snprintf(text, sizeof text, value > 0 ? positive : other, value);
    FWideString shown(text);
    UseLocalDecimalMark(shown);
    return shown;
}

// The state is complete before the first event fires, so a handler that queries the slider already
// sees the new position. The fraction is taken back from the whole pixel, so it may differ
// slightly from the one requested.
void FUiSlider::priMoveAndReport(int offset)
{
    m_iOffset = priClampOffset(offset);
    priPlaceKnob(m_iOffset);
    m_dFraction = priFractionOf(m_iOffset);
    m_dValue = ComputeValue();
    priFire("ON_RELEASE", &m_dFraction);
    priFire("ON_UPDATE", &m_dValue);
    priInvalidate();
}

void FUiSlider::priSetFraction(double fraction, bool report)
{
    // Written as a negation so that NaN, for which each comparison is false, also becomes 0.
    if (!(fraction >= 0))
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    const int offset = priClampOffset(static_cast<long long>(fraction * m_iTrack));
    if (offset == m_iOffset)
        return;
    if (report) {
        priMoveAndReport(offset);
        return;
    }
    m_iOffset = offset;
    priPlaceKnob(offset);
    m_dFraction = priFractionOf(offset);
    m_dValue = ComputeValue();
    priInvalidate();
}

// Unlike priSetFraction it fires its events even if the knob cannot move, for instance when
// stepping up at the upper end.
void FUiSlider::priStep(bool up)
{
    double v = ComputeValue() + (up ? m_dStep : -m_dStep);
    // A last step that would overshoot is shortened to the limit: 9 plus a step of 2 in a range up
    // to 10 gives 10.
    v = up ? std::min(v, m_dUpper) : std::max(v, m_dLower);
    m_iOffset = priOffsetOfValue(v);
    priPlaceKnob(m_iOffset);
    m_dFraction = priFractionOf(m_iOffset);
    m_dValue = v;
    priFire("ON_RELEASE", &m_dFraction);
    priFire("ON_UPDATE", &m_dValue);
    priInvalidate();
}

void FUiSlider::priSnap()
{
    // Limited so that the tick spacing stays an integer operation; beyond a
    // pixel per tick every larger count places the knob alike.
    const double ticks = std::floor((m_dUpper - m_dLower) / m_dStep);
    const long long n = static_cast<long long>(std::clamp(ticks, 1.0, 1e9));
    const double doubled = 2.0 * static_cast<double>(n);
    long long k = 0;
    if (m_dFraction >= 1 - 1 / doubled) {
        m_dFraction = 1;
        k = n;
    } else {
        // The first tick whose interval [(2k - 1) h, (2k + 1) h] holds the fraction, h = 1 / 2n.
        k = std::clamp<long long>(static_cast<long long>(std::ceil((m_dFraction * doubled - 1) / 2)), 0,
                                  n - 1);
        m_dFraction = static_cast<double>(k) / static_cast<double>(n);
    }
    const int length = m_bHorizontal ? m_rect.Width() : m_rect.Height();
    const int knobLength = m_bHorizontal ? m_pKnob->GetWidth() : m_pKnob->GetHeight();
    // The ends are placed directly because the whole-pixel spacing below loses the remainder: a
    // length of 100 with 30 ticks gives 3 pixels each, only 90 in all.
    if (k == 0)
        priPlaceKnob(0);
    else if (k == n)
        priPlaceKnob(m_iTrack);
    else
        priPlaceKnob(k * (length / n) - knobLength / 2);
    m_iOffset = priClampOffset(static_cast<long long>(m_iTrack * m_dFraction));
    m_dValue = ComputeValue();
}

int FUiSlider::priAxisCoordinate(int x, int y) const
{
    // Only differences between two of these coordinates are used, so a negated y is enough to make
    // upward movement count as an increase.
    return m_bHorizontal ? x : -y;
}

// There is no attribute for snapping: a relay attached to ON_SNAP is what turns it on.
bool FUiSlider::priIsSnapMode() const
{
    const RelayEvent* snap = FindEvent(FWideString("ON_SNAP"));
    return snap && snap->GetFirstRelay();
}

void FUiSlider::Display(FIUiPixmap* target, int xOffset, int yOffset, const FRect& clip)
{
    if (!m_bVisible || IsWidgetRectEmpty(m_rect) || !m_pBackground || !m_pKnob)
        return;
    if (!OffsetWidgetRect(m_rect, xOffset, yOffset).Intersects(clip))
        return;
    const int backgroundX = m_rect.left + (m_bHorizontal ? 0 : m_iBackgroundOffset);
    const int backgroundY = m_rect.top + (m_bHorizontal ? m_iBackgroundOffset : 0);
    DrawWidgetPicture(
        m_pBackground, target,
        OffsetWidgetRect(FRect(backgroundX, backgroundY, backgroundX + m_pBackground->GetWidth(),
                               backgroundY + m_pBackground->GetHeight()),
                         xOffset, yOffset),
        clip);
    // A disabled slider stands for no value: its track shows, its knob does not.
    if (m_bDisabled)
        return;
    FIUiPixmap* knob = m_bPressed && m_pKnobDown ? m_pKnobDown : m_pKnob;
    DrawWidgetPicture(knob, target, OffsetWidgetRect(m_knob, xOffset, yOffset), clip);
    if (!m_bDisplayValue)
        return;
    FIUiPixmap* text = RenderInlineFontText(m_font, GetLabelText(), nullptr);
    if (!text)
        return;
    // Text wider than the label rectangle hangs over it on both sides. Vertically it starts at the
    // label's top and is not centred.
    const int left = m_knob.left + m_label.left + (m_label.Width() - text->GetWidth()) / 2;
    const int top = m_knob.top + m_label.top;
    DrawWidgetPicture(text, target,
                      OffsetWidgetRect(FRect(left, top, left + text->GetWidth(), top + text->GetHeight()),
                                       xOffset, yOffset),
                      clip);
    ReleaseUiPixmap(text);
}

FIUiObject* FUiSlider::HitTest(int x, int y)
{
    // Disabled, it is still found under the pointer, so that its tip says why.
    if (!m_bVisible)
        return nullptr;
    return WidgetRectContains(m_rect, x, y) ? this : nullptr;
}

// A press on the knob starts a drag. Beside it, a snapping slider notes the place and waits for
// the release, and any other pages by one step at once.
bool FUiSlider::MouseDown(int x, int y, bool, bool)
{
    if (m_bDisabled)
        return false;
    if (WidgetRectContains(m_knob, x, y)) {
        m_bCaptured = SetWidgetMouseCapture(m_pWindow, this, true);
        m_bPressed = true;
        priFire("ON_MANUAL");
        // Read after ON_MANUAL, so a handler that moves the slider also moves the starting point
        // of the drag.
        m_iDragStart = m_iOffset;
        m_iDownPosition = priAxisCoordinate(x, y);
        // Baseline for MouseUp, which with live update sends a final value only if it differs from
        // this.
        m_dReported = ComputeValue();
        priInvalidate();
        return true;
    }
    if (priIsSnapMode()) {
        m_bPressed = true;
        m_iDragStart = m_iOffset;
        m_iDownPosition = priAxisCoordinate(x, y);
        // Only the fraction changes here; knob and offset follow when MouseUp calls priSnap. As
        // the mouse was not captured, MouseMove ignores this press.
        const int along = m_bHorizontal ? x - m_rect.left : m_rect.bottom - y;
        m_dFraction = std::clamp(priFractionOf(along), 0.0, 1.0);
        return true;
    }
    priFire("ON_MANUAL");
    // The right and bottom edges do not belong to the knob, so x equal to the right edge is
    // already beyond it.
    const bool beyond = m_bHorizontal ? x >= m_knob.right : y < m_knob.top;
    const bool before = m_bHorizontal ? x < m_knob.left : y >= m_knob.bottom;
    if (beyond)
        priStep(true);
    else if (before)
        priStep(false);
    return true;
}

void FUiSlider::MouseMove(int x, int y)
{
    if (m_bDisabled || !m_bPressed || !m_bCaptured)
        return;
    // Measured from the press, not from the previous move, so a pointer that overshoots the end
    // picks the knob up again at the same spot. Start 40, pressed at x = 100 and now at 130 gives
    // 70.
    const long long moved = static_cast<long long>(m_iDragStart) + priAxisCoordinate(x, y) -
                            static_cast<long long>(m_iDownPosition);
    const int c = priClampOffset(moved);
    if (c != m_iOffset) {
        // Shifts the drawn knob by the change in offset instead of setting it to the offset, so
        // that a gap left by snapping does not make it jump.
        priPlaceKnob(static_cast<long long>(m_iKnobPosition) + c - m_iOffset);
        m_iOffset = c;
        m_dFraction = priFractionOf(c);
        priFire("ON_SLIDE", &m_dFraction);
        // With neither option set, m_dValue stays as it was until the release.
        if (m_bDisplayValue || m_bLiveUpdate) {
            m_dValue = ComputeValue();
            priFire("ON_UPDATE", &m_dValue);
            m_dReported = m_dValue;
        }
    }
    priInvalidate();
}

void FUiSlider::MouseUp(int, int, bool, bool)
{
    if (!m_bPressed)
        return;
    if (m_bCaptured)
        SetWidgetMouseCapture(m_pWindow, this, false);
    m_bCaptured = false;
    m_bPressed = false;
    // Disabled meanwhile (its window was closed, its image went): the press ends all the same,
    // or the knob would follow the pointer once enabled again; it changes nothing more.
    if (m_bDisabled)
        return;
    // Snapping reports the tick's fraction through ON_SNAP alone; ON_RELEASE and ON_UPDATE belong
    // to the other branch.
    if (priIsSnapMode()) {
        priSnap();
        priFire("ON_SNAP", &m_dFraction);
    } else {
        priFire("ON_RELEASE", &m_dFraction);
        // The value where the knob came to rest, unless the drag already sent it.
        m_dValue = ComputeValue();
        if (m_bLiveUpdate && m_dValue != m_dReported) {
            m_dReported = m_dValue;
            priFire("ON_UPDATE", &m_dValue);
        }
    }
    priInvalidate();
}

void FUiSlider::priFire(const char* eventName, void* data)
{
    if (RelayEvent* event = FindEvent(FWideString(eventName)))
        event->Fire(data);
}

void FUiSlider::priInvalidate()
{
    InvalidateWidgetRect(m_pWindow, m_rect, false);
    // The text is computed from the offset, so it can change during a drag even when m_dValue is
    // not being refreshed.
    priValueText(false);
}

FWideString FUiSlider::GetValueText() const
{
    return priFormatValue("+%.2f", "%.2f");
}

// A text beside the slider shows the value with the precision of its steps; it is sent only
// when it changes, since a drag moves the knob pixel by pixel.
void FUiSlider::priValueText(bool always)
{
    FWideString text = GetValueText();
    if (!always && text == m_usValueText)
        return;
    // Remembered before firing, so a handler that causes another repaint finds the text unchanged
    // and does not set off the event again. The pointer passed on is to a local and is valid only
    // during the call.
    m_usValueText = text;
    priFire("ON_VALUE_TEXT", &text);
}
