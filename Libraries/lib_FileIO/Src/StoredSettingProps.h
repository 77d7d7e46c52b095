#pragma once

// A setting's adjustments as image properties, under the keys of ImagePropKeys.h: what a
// raw file stores, what a rendered image carries and what the browser reads back.

class FPropList;
struct ProcessingSettings;

void SetStoredSettingProps(FPropList& props, const ProcessingSettings& settings);
// An adjustment that `props` lacks reads as `missing`; the colour gains, when their text is
// missing, as `missingGain`.
void GetStoredSettingProps(const FPropList& props, ProcessingSettings& settings, double missing,
                           double missingGain);
