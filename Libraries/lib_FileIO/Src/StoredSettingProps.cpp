/*
 * Copies a setting's adjustments to and from a property list: seven numbers as floats under a key
 * each, and the three colour gains packed into one text, with both directions using the same keys.
 */
#include "StoredSettingProps.h"

#include <string>

#include "ColorCompensation.h"
#include "FPropList.h"
#include "ImagePropKeys.h"
#include "ProcessingSettings.h"

void SetStoredSettingProps(FPropList& props, const ProcessingSettings& settings)
{
    props.SetFloat(FWideString(propkey::kExposure), settings.Exposure);
    props.SetFloat(FWideString(propkey::kContrast), settings.Contrast);
    // The key is named differently from the field here, as with kFillLight and Retinex below;
    // GetStoredSettingProps repeats these pairings, so changing one side alone breaks the round
    // trip.
    props.SetFloat(FWideString(propkey::kShadow), settings.Blackness);
    props.SetFloat(FWideString(propkey::kHighlight), settings.Highlight);
    props.SetFloat(FWideString(propkey::kSharpness), settings.Sharpness);
    props.SetFloat(FWideString(propkey::kSaturation), settings.Saturation);
    props.SetFloat(FWideString(propkey::kFillLight), settings.Retinex);
    const std::string cc =
        RGBGainsToCCString(settings.ColorAdjustR, settings.ColorAdjustG, settings.ColorAdjustB);
    props.SetString(FWideString(propkey::kColorAdjust), FWideString(cc.c_str()));
}

void GetStoredSettingProps(const FPropList& props, ProcessingSettings& settings, double missing,
                           double missingGain)
{
    settings.Exposure = props.GetFloat(FWideString(propkey::kExposure), missing);
    settings.Contrast = props.GetFloat(FWideString(propkey::kContrast), missing);
    settings.Blackness = props.GetFloat(FWideString(propkey::kShadow), missing);
    settings.Highlight = props.GetFloat(FWideString(propkey::kHighlight), missing);
    settings.Sharpness = props.GetFloat(FWideString(propkey::kSharpness), missing);
    settings.Saturation = props.GetFloat(FWideString(propkey::kSaturation), missing);
    settings.Retinex = props.GetFloat(FWideString(propkey::kFillLight), missing);
    // The flag, not the returned text, decides whether gains were stored; any text that is present
    // goes to the parser.
    bool found = false;
    const FWideString colorAdjust =
        props.GetString(FWideString(propkey::kColorAdjust), FWideString(), &found);
    // The gains share one key, so they are missing together. Returning early skips only the
    // parsing; an adjustment read below this point would be left unset.
    if (!found) {
        settings.ColorAdjustR = settings.ColorAdjustG = settings.ColorAdjustB = missingGain;
        return;
    }
    FDoubleRGB gains;
    CCStringToRGBGains(gains, colorAdjust.GetNarrow());
    settings.ColorAdjustR = gains.r;
    settings.ColorAdjustG = gains.g;
    settings.ColorAdjustB = gains.b;
}
