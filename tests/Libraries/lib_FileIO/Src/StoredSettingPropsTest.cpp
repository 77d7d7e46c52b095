/*
 * Checks that processing settings written to a property list come back equal, and that settings
 * absent from the list take the fallbacks the caller passes.
 */
#include <gtest/gtest.h>

#include "FPropList.h"
#include "ImagePropKeys.h"
#include "ProcessingSettings.h"
#include "StoredSettingProps.h"

TEST(StoredSettingProps, WhatIsStoredReadsBackUnderTheKeysFilesUse)
{
    ProcessingSettings stored;
    stored.Exposure = 1.25;
    stored.Blackness = -0.5;
    stored.Contrast = 0.75;
    stored.Highlight = -1.0;
    stored.Saturation = 0.25;
    stored.Sharpness = 2.0;
    stored.Retinex = 0.5;
    stored.ColorAdjustR = stored.ColorAdjustG = stored.ColorAdjustB = 1.0;
    FPropList props(nullptr, "ImageProps");
    SetStoredSettingProps(props, stored);
    // Shadow and fill light keep their stored names, not the fields' names.
    EXPECT_EQ(props.GetFloat(FWideString(propkey::kShadow), 0.0), -0.5);
    EXPECT_EQ(props.GetFloat(FWideString(propkey::kFillLight), 0.0), 0.5);

    ProcessingSettings read;
    // The fallback 9.0 equals none of the stored values, so a key that writer and reader name
    // differently cannot pass for a successful read.
    GetStoredSettingProps(props, read, 9.0, 9.0);
    EXPECT_TRUE(read.AdjustmentsEqual(stored));
}

TEST(StoredSettingProps, MissingValuesTakeTheCallersFallbacks)
{
    FPropList props(nullptr, "ImageProps");
    props.SetFloat(FWideString(propkey::kExposure), 0.5);
    ProcessingSettings read;
    GetStoredSettingProps(props, read, -3.0, 7.0);
    EXPECT_EQ(read.Exposure, 0.5);
    EXPECT_EQ(read.Blackness, -3.0);
    EXPECT_EQ(read.Retinex, -3.0);
    // Colour adjustments take the second fallback, 7.0; the other missing settings checked here
    // take the first, -3.0.
    EXPECT_EQ(read.ColorAdjustR, 7.0);
    EXPECT_EQ(read.ColorAdjustB, 7.0);
}
