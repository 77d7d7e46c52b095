// What goes with the review window through the real program and script: its View menu
// ticks what is on, its busy sign turns while the picture is developed, and the
// information window tells of the image in review, with the rows that fit its kind, and
// comes back at the next start when it was open.

#include <gtest/gtest.h>

#include <string>

#include "FAppHarness.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiDynaString.h"
#include "FUiFilmStrip.h"
#include "FUiHVBox.h"
#include "FUiMenu.h"
#include "FUiReviewWindow.h"
#include "SampleJourney.h"

namespace
{

class ReviewCompanionsJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(journey::Samples(error), nullptr) << error;
        ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
        ASSERT_TRUE(journey::CopySample(m_folder, "astronaut.jpg", "b.jpg"));
    }
    static FUiMenuItem* CompanionItem(FAppHarness& app, const std::string& path)
    {
        return dynamic_cast<FUiMenuItem*>(app.App()->GetUiRelay(FWideString(path.c_str())));
    }
    static std::string CompanionText(FAppHarness& app, const std::string& path)
    {
        auto* text = dynamic_cast<FUiDynaString*>(app.Object(path));
        return text ? text->GetShownText().GetNarrow() : "<no text>";
    }
    FTempDiskFolder m_folder;
};

TEST_F(ReviewCompanionsJourney, TheViewMenuTicksThePaletteAndTheWarnings)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FUiMenuItem* palette = CompanionItem(app, "ReviewWin.View.Palette");
        FUiMenuItem* warnings = CompanionItem(app, "ReviewWin.View.Warnings");
        ASSERT_TRUE(palette && warnings);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        // A first start's review brings the palette.
        ASSERT_TRUE(app.Window("PaletteWin")->IsOnScreen());
        EXPECT_TRUE(palette->IsChecked());
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        EXPECT_FALSE(app.Window("PaletteWin")->IsOnScreen());
        EXPECT_FALSE(palette->IsChecked());
        // Its toolbar button is another way to the same state.
        ASSERT_TRUE(app.Click("ReviewWin.Palette"));
        EXPECT_TRUE(palette->IsChecked());

        const bool before = warnings->IsChecked();
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'E', true));
        EXPECT_NE(warnings->IsChecked(), before);
        // The palette's check box turns them back, and the menu follows.
        ASSERT_TRUE(app.Click("PaletteWin.HistSec.Warn"));
        EXPECT_EQ(warnings->IsChecked(), before);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST_F(ReviewCompanionsJourney, TheBusySignTurnsWhileThePictureIsDeveloped)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* busy = dynamic_cast<FUiFilmStrip*>(app.Object("ReviewWin.Busy"));
        ASSERT_TRUE(review && busy);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        EXPECT_FALSE(busy->IsVisible());
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        bool developing = false, unsigned_ = false;
        ASSERT_TRUE(app.WaitFor(
            [&] {
                if (review->IsDeveloping()) {
                    developing = true;
                    unsigned_ = unsigned_ || !busy->IsVisible() || !busy->IsPlaying();
                }
                return journey::Reviewing(app) == "a.q7f" && review->IsIdle();
            },
            3000));
        EXPECT_TRUE(developing);
        EXPECT_FALSE(unsigned_) << "the picture was developed without a busy sign";
        EXPECT_FALSE(busy->IsVisible()) << "the busy sign stays after the picture is shown";
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST_F(ReviewCompanionsJourney, TheInformationWindowTellsOfTheImageInReview)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* rawRows = dynamic_cast<FUiHVBox*>(app.Object("InformationWin.Rows.RawRows"));
        auto* outRows = dynamic_cast<FUiHVBox*>(app.Object("InformationWin.Rows.OutRows"));
        ASSERT_TRUE(review && rawRows && outRows);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "ShowInfoWindow"));
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        EXPECT_EQ(CompanionText(app, "InformationWin.HeadName"), "a.q7f");
        EXPECT_FALSE(rawRows->IsHidden());
        EXPECT_TRUE(outRows->IsHidden());

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        ASSERT_TRUE(
            app.WaitFor([&] { return journey::Reviewing(app) == "b.jpg" && review->IsIdle(); }, 3000));
        EXPECT_EQ(CompanionText(app, "InformationWin.HeadName"), "b.jpg")
            << "the information window stays with the browser's selection";
        EXPECT_TRUE(rawRows->IsHidden()) << "a JPEG shows the raw's stored adjustments";
        EXPECT_FALSE(outRows->IsHidden());
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST_F(ReviewCompanionsJourney, TheInformationWindowOpenAtExitOpensAtStart)
{
    FAppHarness harness;
    ASSERT_TRUE(harness.WriteStateFile(
        "<STATE><PERDATA Name=\"Rawbench.MainWin.WinMgr\" InfoWindowVisible=\"T\"/></STATE>"));
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* info = app.Window("InformationWin");
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(app.WaitFor([&] { return info->IsVisible(); }, 300));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
