/*
 * Compares two sets of image adjustments and translates the setting mode between its forms:
 * numeric code, slider position, control label and the text stored in an image. The functions keep
 * no state, so they can be called in any order. A code outside the three known ones is not an
 * error and falls to each switch's default. SettingModeShownText reads back what
 * SettingModeStoredText wrote, so their literals must change together.
 */
#include "ProcessingSettings.h"

#include <cmath>
#include <cstring>

#include "FWideString.h"

namespace
{

// The ten adjustment fields in record order, so both comparisons walk one list.
constexpr double ProcessingSettings::*kAdjustmentFields[] = {
    &ProcessingSettings::Exposure,     &ProcessingSettings::Blackness,    &ProcessingSettings::Contrast,
    &ProcessingSettings::Highlight,    &ProcessingSettings::Saturation,   &ProcessingSettings::Sharpness,
    &ProcessingSettings::Retinex,      &ProcessingSettings::ColorAdjustR, &ProcessingSettings::ColorAdjustG,
    &ProcessingSettings::ColorAdjustB,
};

} // namespace

// Stops at the first field that differs. A NaN equals nothing, so a record holding one differs
// even from itself.
bool ProcessingSettings::AdjustmentsEqual(const ProcessingSettings& other) const
{
    for (auto field : kAdjustmentFields)
        if (!(this->*field == other.*field))
            return false;
    return true;
}

bool ProcessingSettings::AdjustmentsNearlyEqual(const ProcessingSettings& other) const
{
    // Written as "not below" so that a NaN on either side counts as a difference.
    for (auto field : kAdjustmentFields)
        if (!(std::fabs(this->*field - other.*field) < kNearlyEqualLimit))
            return false;
    return true;
}

// Linear: -2 gives 0, 0 gives 0.5 and +2 gives 1; a value of 3 gives 1.25, beyond the 0 to 1
// range.
double ProcessingSettings::SliderPosition(double value)
{
    return (value + 2.0) * 0.25;
}

// The limits lie halfway between the stops 0, 0.5 and 1 of SliderPositionOfSettingMode, so the
// three known codes survive a trip through the slider and back; an unknown code returns as
// Q7FSettingMode.
int32_t SettingModeFromSliderPosition(double position)
{
    if (position < 0.25)
        return Q7FSettingMode;
    if (position <= 0.75)
        return AutoSettingMode;
    return CustomSettingMode;
}

double SliderPositionOfSettingMode(int32_t code)
{
    switch (code) {
    case AutoSettingMode:
        return 0.5;
    case CustomSettingMode:
        return 1.0;
    default:
        return 0.0;
    }
}

const char* SettingModeLabel(int32_t code)
{
    switch (code) {
    case AutoSettingMode:
        return "Auto";
    case CustomSettingMode:
        return "Custom";
    case Q7FSettingMode:
        return "Default";
    default:
        return "";
    }
}

namespace
{

// A name the text can carry as it is: printable ASCII without '?'; others stand as the plain
// custom text.
bool IsPlainCustomName(const FWideString& name)
{
    if (name.IsEmpty())
        return false;
    const char16_t* p = name.GetBuffer();
    for (int i = 0; i < name.GetLength(); ++i)
        if (p[i] > 126 || p[i] == u'?')
            return false;
    return true;
}

} // namespace

FWideString SettingModeStoredText(int32_t code, const FWideString& customName)
{
    switch (code) {
    case AutoSettingMode:
        return FWideString("Auto Setting Mode");
    case Q7FSettingMode:
        return FWideString("Q7F Setting Mode");
    case CustomSettingMode: {
        // The name "Beach" gives "Custom: Beach", which SettingModeShownText passes through whole;
        // a refused name gives this fixed text, shown as just "Custom".
        if (!IsPlainCustomName(customName))
            return FWideString("Custom Setting Mode");
        FWideString text("Custom: ");
        text += customName;
        return text;
    }
    default:
        return FWideString("Unknown Setting Mode");
    }
}

FWideString SettingModeShownText(const FWideString& stored)
{
    if (stored == "Auto Setting Mode")
        return FWideString("Auto");
    // Both texts are understood on reading, though SettingModeStoredText writes only the second.
    if (stored == "Default Setting Mode" || stored == "Q7F Setting Mode")
        return FWideString("Default");
    if (stored == "Custom Setting Mode")
        return FWideString("Custom");
    return stored;
}

int32_t ColorSpaceFromChoiceName(const FWideString& name, int32_t current)
{
    struct Choice {
        const char* name;
        int32_t number;
    };
    static constexpr Choice kChoices[] = {
        {"PC", kColorSpaceSRGB},
        {"MAC", kColorSpaceAppleRGB},
        {"ColorMatch", kColorSpaceColorMatchRGB},
        {"Adobe", kColorSpaceAdobeRGB},
    };
    for (const Choice& choice : kChoices)
        if (name == choice.name)
            return choice.number;
    // With a current number of 3, an unlisted name yields 3 again.
    return current;
}
