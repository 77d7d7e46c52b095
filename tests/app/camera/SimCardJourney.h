#pragma once

// What the camera's download journeys share: the simulated camera's card of numbered images,
// each raw told apart by its id byte, and the texts and windows the journeys look at.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiDynaString.h"
#include "FUiMainWindow.h"
#include "FUiTextBox.h"
#include "SimCameraTest.h"

inline std::string SimCardImagePath(int i)
{
    return "/cf/images/IMG_000" + std::to_string(i) + ".q7f";
}

inline std::string SimCardRaw(int i)
{
    browsertest::RawOptions options;
    options.previewCols = 16;
    options.previewRows = 12;
    options.idByte = uint8_t(i);
    const rawtest::Bytes raw = browsertest::MakeRaw(options);
    return std::string(raw.begin(), raw.end());
}

inline std::string JourneyText(FAppHarness& app, const std::string& path)
{
    if (auto* box = dynamic_cast<FUiTextBox*>(app.Object(path)))
        return Utf8FromWide(box->GetText());
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    return "<none>";
}

inline bool JourneyShown(FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

// As the user does: once the card is read and its images counted, Camera in the browser, and
// the card's images listed.
inline void ShowTheSimCard(FAppHarness& app, int images)
{
    auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
    auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
    ASSERT_TRUE(camera && browser);
    ASSERT_TRUE(RunUntilCamera(
        app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 100));
    ASSERT_TRUE(RunUntilInTime(app, [&] {
        auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin.Camera"));
        return button && button->GetState() != FUiButton::kDisabled;
    }));
    ASSERT_TRUE(app.Click("MainWin.Camera"));
    ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == images; }));
}
