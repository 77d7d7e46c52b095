// Where the program's windows appear on a 1920 x 1080 screen: on it, beside each other,
// and dialogs on the window they were opened from.

#include <gtest/gtest.h>

#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FPropList.h"
#include "FTempDiskFolder.h"
#include "SampleJourney.h"
#include "ScriptCommands.h"

namespace
{

std::string PlacementText(const FRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

bool Overlap(const FRect& a, const FRect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(WindowPlacementJourney, WindowsSitOnTheScreenBesideEachOtherAndDialogsOnTheirOwner)
{
    std::string error;
    ASSERT_NE(journey::Samples(error), nullptr) << error;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "a.q7f"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        const FRect screen(0, 0, GetHeadlessDesktop().screenWidth, GetHeadlessDesktop().screenHeight);
        auto rectOf = [&](const char* name) {
            FRect rect;
            app.Window(name)->GetWindowRect(rect);
            return rect;
        };
        auto onScreen = [&](const FRect& r) {
            return r.left >= screen.left && r.top >= screen.top && r.right <= screen.right &&
                   r.bottom <= screen.bottom;
        };
        // The information window is asked for; the palette comes with the review by itself.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'I'));
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, folder.GetUrl("a.q7f")));
        ASSERT_TRUE(app.Window("InformationWin")->IsOnScreen());
        ASSERT_TRUE(app.Window("PaletteWin")->IsOnScreen());
        for (const char* name : {"MainWin", "InformationWin", "ReviewWin", "PaletteWin"})
            EXPECT_TRUE(onScreen(rectOf(name))) << name << " at " << PlacementText(rectOf(name));
        EXPECT_FALSE(Overlap(rectOf("MainWin"), rectOf("InformationWin")));
        EXPECT_FALSE(Overlap(rectOf("ReviewWin"), rectOf("PaletteWin")));
        EXPECT_FALSE(Overlap(rectOf("PaletteWin"), rectOf("InformationWin")))
            << PlacementText(rectOf("PaletteWin")) << " over " << PlacementText(rectOf("InformationWin"));

        // The chooser has no owner in the script: it opens on the review window.
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'W'));
        ASSERT_TRUE(app.Window("WhiteBalanceWin")->IsVisible());
        const FRect review = rectOf("ReviewWin");
        const FRect chooser = rectOf("WhiteBalanceWin");
        EXPECT_NEAR((chooser.left + chooser.right) / 2, (review.left + review.right) / 2, 1);
        EXPECT_NEAR((chooser.top + chooser.bottom) / 2, (review.top + review.bottom) / 2, 1);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Every modal dialog of the script, the first time it shows, sits centred on the window it
// belongs to (its owner in the script, else the browser it was opened from).
TEST(WindowPlacementJourney, EveryDialogOpensCentredOnItsOwnerTheFirstTime)
{
    FTempDiskFolder folder;
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            // The browser away from the screen's centre, so that a dialog centred on the screen
            // or left where the script put it shows as misplaced.
            app.Window("MainWin")->Move(0, 0);
            int checked = 0;
            for (FPropList* tag : FindWindowTags(app.App())) {
                if (!tag->GetBool("_Modal", false))
                    continue;
                const std::string name = TagName(tag);
                const std::string owner = Utf8FromWide(tag->GetString("_Parent", FWideString("MainWin")));
                SCOPED_TRACE(name + " on " + owner);
                FGenericUiWindow* dialog = app.Window(name);
                ASSERT_NE(dialog, nullptr);
                ASSERT_NE(app.Window(owner), nullptr);
                // A dialog without an owner opens from the window the user works in.
                if (auto* os = dynamic_cast<FHeadlessUiWindow*>(app.Window(owner)->GetOsWindow()))
                    os->Activate();
                ASSERT_TRUE(app.Send(name, "Show"));
                FRect around, placed;
                app.Window(owner)->GetWindowRect(around);
                dialog->GetWindowRect(placed);
                EXPECT_NEAR((placed.left + placed.right) / 2, (around.left + around.right) / 2, 1)
                    << PlacementText(placed);
                EXPECT_NEAR((placed.top + placed.bottom) / 2, (around.top + around.bottom) / 2, 1)
                    << PlacementText(placed);
                app.Send(name, "Hide");
                ++checked;
            }
            EXPECT_GT(checked, 10);
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
}

// On a screen smaller than the script's browser, the first start and a start with a placement
// saved on a larger screen both open the browser within the screen, laid out to the size
// it got.
TEST(WindowPlacementJourney, TheBrowserFitsASmallScreen)
{
    const struct {
        const char* what;
        const char* state;
    } kCases[] = {
        {"first start", nullptr},
        {"saved on a larger screen",
         R"(<STATE><PERDATA Name="Rawbench.MainWin" X="600" Y="200" Dx="1900" Dy="1160"/></STATE>)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        FTempDiskFolder folder;
        FAppHarness harness;
        GetHeadlessDesktop().screenWidth = 1280;
        GetHeadlessDesktop().screenHeight = 1024;
        if (c.state) {
            ASSERT_TRUE(harness.WriteStateFile(c.state));
        }
        harness.Start(
            [&](FAppHarness& app) {
                FRect rect;
                app.Window("MainWin")->GetWindowRect(rect);
                EXPECT_GE(rect.left, 0) << PlacementText(rect);
                EXPECT_GE(rect.top, 0) << PlacementText(rect);
                EXPECT_LE(rect.right, 1280) << PlacementText(rect);
                EXPECT_LE(rect.bottom, 1024) << PlacementText(rect);
                // The content follows: the thumbnails end inside the window.
                FUiObject* thumbs = app.Object("MainWin.Thumbs");
                ASSERT_NE(thumbs, nullptr);
                EXPECT_LE(thumbs->GetRect().right, rect.Width()) << PlacementText(thumbs->GetRect());
                app.Send("MainWin", "Close");
            },
            folder.GetPath());
        EXPECT_TRUE(harness.BodyRan());
    }
}

} // namespace
