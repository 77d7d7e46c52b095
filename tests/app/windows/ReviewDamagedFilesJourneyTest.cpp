// Damaged files in the review window, through the real program, script and pool: each is
// told once per visit, the review steps past them in the direction the user went (or closes
// when nothing readable is left), nothing of another image stands beside a damaged one in
// any window, and Quit works while the notice is up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FIPMImage.h"
#include "FImageFileListEntry.h"
#include "FTempDiskFolder.h"
#include "FUiButton.h"
#include "FUiDynaString.h"
#include "FUiFrame.h"
#include "FUiImage.h"
#include "FUiImageView.h"
#include "FUiReviewWindow.h"
#include "FUiSlider.h"
#include "SampleJourney.h"

namespace
{

// A folder of raws, each whole or cut short to a third.
struct DamagedFolderFile {
    const char* name;
    bool damaged;
};

class ReviewDamagedJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(journey::Samples(error), nullptr) << error;
    }
    void Fill(const std::vector<DamagedFolderFile>& files)
    {
        for (const DamagedFolderFile& file : files)
            ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", file.name, file.damaged ? 0.3 : 1.0));
    }
    static int Notices(FAppHarness& app)
    {
        int count = 0;
        for (const std::string& line : app.Log())
            count += line == "ON_FILE_ERROR" || line == "ON_IMAGE_ERROR";
        return count;
    }
    // Waits until the notice is up, or the review shows a picture of its own, or it closed.
    static void Settle(FAppHarness& app)
    {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        app.WaitFor(
            [&] {
                return app.Window("ReviewErrWin")->IsVisible() || !app.Window("ReviewWin")->IsVisible() ||
                       (review->IsIdle() && view->GetImage() && view->GetImage()->GetPixmap());
            },
            3000);
        // A notice that would come again comes within these ticks.
        app.RunTicks(30);
    }
    FTempDiskFolder m_folder;
};

struct StepCase {
    const char* label;
    std::vector<DamagedFolderFile> files;
    const char* start;
    bool left; // the step from the start
    int notices;
    const char* ends; // the image shown at the end, or null when the review closed
};

class ReviewDamagedStepJourney : public ReviewDamagedJourney, public ::testing::WithParamInterface<StepCase>
{
};

// The user steps once from a readable image and then only answers the notices.
TEST_P(ReviewDamagedStepJourney, EachDamagedFileIsToldOnceAndTheReviewGoesOnTheWayTheUserWent)
{
    const StepCase& c = GetParam();
    Fill(c.files);
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* notice = app.Window("ReviewErrWin");
        FGenericUiWindow* window = app.Window("ReviewWin");
        ASSERT_TRUE(notice && window);
        ASSERT_TRUE(app.Watch("ReviewWin.WinMgr", "ON_FILE_ERROR"));
        ASSERT_TRUE(app.Watch("ReviewWin.WinMgr", "ON_IMAGE_ERROR"));
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), static_cast<int>(c.files.size())), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl(c.start)));
        Settle(app);
        if (!notice->IsVisible()) {
            ASSERT_EQ(journey::Reviewing(app), c.start);
            ASSERT_TRUE(app.Key("ReviewWin", c.left ? EOsKey::kLeft : EOsKey::kRight));
            Settle(app);
        }
        // Bounded: a review that tells without end answers more notices than the files.
        for (int answered = 0; notice->IsVisible() && answered <= static_cast<int>(c.files.size());
             ++answered) {
            ASSERT_TRUE(app.Click("ReviewErrWin.OK"));
            Settle(app);
        }
        EXPECT_FALSE(notice->IsVisible()) << "still telling; reviewing " << journey::Reviewing(app);
        EXPECT_EQ(Notices(app), c.notices);
        if (c.ends) {
            EXPECT_TRUE(window->IsVisible());
            EXPECT_EQ(journey::Reviewing(app), c.ends);
        } else {
            EXPECT_FALSE(window->IsVisible()) << "reviewing " << journey::Reviewing(app);
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

const StepCase kStepCases[] = {
    {"TwoDamagedLast", {{"a.q7f", false}, {"b.q7f", true}, {"c.q7f", true}}, "a.q7f", false, 2, "a.q7f"},
    {"BackwardsPastOne", {{"a.q7f", false}, {"b.q7f", true}, {"c.q7f", false}}, "c.q7f", true, 1, "a.q7f"},
    {"BackwardsPastTwo",
     {{"a.q7f", false}, {"b.q7f", true}, {"c.q7f", true}, {"d.q7f", false}},
     "d.q7f",
     true,
     2,
     "a.q7f"},
    {"BackwardsToTheFirst", {{"a.q7f", true}, {"b.q7f", false}}, "b.q7f", true, 1, "b.q7f"},
    {"NothingReadable", {{"a.q7f", true}, {"b.q7f", true}, {"c.q7f", true}}, "b.q7f", false, 3, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Folders, ReviewDamagedStepJourney, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.label; });

// Once told, a damaged file is stepped over without a further notice while the folder is
// shown; a step with nothing readable beyond it leaves the review where it is.
TEST_F(ReviewDamagedJourney, AFileToldOnceIsSteppedOverQuietly)
{
    Fill({{"a.q7f", false}, {"b.q7f", true}, {"c.q7f", false}});
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* notice = app.Window("ReviewErrWin");
        ASSERT_TRUE(app.Watch("ReviewWin.WinMgr", "ON_FILE_ERROR"));
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 3), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        Settle(app);
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        Settle(app);
        ASSERT_TRUE(notice->IsVisible());
        ASSERT_TRUE(app.Click("ReviewErrWin.OK"));
        Settle(app);
        ASSERT_EQ(journey::Reviewing(app), "c.q7f");
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLeft));
        Settle(app);
        EXPECT_FALSE(notice->IsVisible());
        EXPECT_EQ(journey::Reviewing(app), "a.q7f");
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        Settle(app);
        EXPECT_FALSE(notice->IsVisible());
        EXPECT_EQ(journey::Reviewing(app), "c.q7f");
        EXPECT_EQ(Notices(app), 1);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Under a damaged file's notice the information window tells of the damaged file, not of the
// image before it (marked and locked here, and still the browser's selection): its name, no
// lock or mark, and why it cannot be shown. Once the review is back on that image, so is it.
TEST_F(ReviewDamagedJourney, TheInformationWindowTellsOfTheDamagedFileUnderItsNotice)
{
    Fill({{"a.q7f", false}, {"b.q7f", true}});
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* name = dynamic_cast<FUiDynaString*>(app.Object("InformationWin.HeadName"));
        auto* lock = dynamic_cast<FUiImage*>(app.Object("InformationWin.LockIc"));
        auto* mark = dynamic_cast<FUiImage*>(app.Object("InformationWin.MarkIc"));
        auto* problem = dynamic_cast<FUiFrame*>(app.Object("InformationWin.Problem"));
        FGenericUiWindow* notice = app.Window("ReviewErrWin");
        ASSERT_TRUE(review && name && lock && mark && problem && notice);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "ShowInfoWindow"));
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        ASSERT_TRUE(app.Click("ReviewWin.Mark"));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle() && review->GetEntry()->m_bMarked; }, 3000));
        ASSERT_TRUE(app.Click("ReviewWin.Lock"));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle() && review->GetEntry()->m_bLocked; }, 3000));
        ASSERT_TRUE(app.WaitFor([&] { return lock->IsVisible() && mark->IsVisible(); }, 300));

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        Settle(app);
        ASSERT_TRUE(notice->IsVisible());
        EXPECT_EQ(name->GetShownText().GetNarrow(), std::string("b.q7f"));
        EXPECT_FALSE(lock->IsVisible()) << "the last image's lock stays";
        EXPECT_FALSE(mark->IsVisible()) << "the last image's mark stays";
        EXPECT_TRUE(problem->IsVisible()) << "nothing says why the image is not shown";

        ASSERT_TRUE(app.Click("ReviewErrWin.OK"));
        Settle(app);
        ASSERT_EQ(journey::Reviewing(app), "a.q7f");
        EXPECT_EQ(name->GetShownText().GetNarrow(), std::string("a.q7f"));
        EXPECT_TRUE(lock->IsVisible() && mark->IsVisible());
        EXPECT_FALSE(problem->IsVisible());
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Nor does the palette keep the last image's facts under the notice: its sliders leave the
// adjustments stored in that file, and neither storing into the raw nor the white balance is
// offered for a file that cannot be shown.
TEST_F(ReviewDamagedJourney, ThePaletteKeepsNothingOfTheLastImageUnderTheNotice)
{
    Fill({{"a.q7f", false}, {"b.q7f", true}});
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* exposure = dynamic_cast<FUiSlider*>(app.Object("PaletteWin.SlidersSec.S_Exposure"));
        auto* store = dynamic_cast<FUiButton*>(app.Object("PaletteWin.ModeSec.StoreInRaw"));
        auto* balance = dynamic_cast<FUiButton*>(app.Object("ReviewWin.WhiteBal"));
        FGenericUiWindow* notice = app.Window("ReviewErrWin");
        ASSERT_TRUE(review && exposure && store && balance && notice);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        // a's own adjustments, stored in it and shown as they are.
        FWideString custom("Custom");
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SettingsModeText", &custom));
        double value = 1.0;
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ExposureChange", &value));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle() && review->CanStoreSettings(); }, 3000));
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SaveQ7FSettings"));
        ASSERT_TRUE(
            app.WaitFor([&] { return review->IsIdle() && review->GetFileSettings().Exposure > 0.9; }, 3000));
        FWideString asShot("Default");
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SettingsModeText", &asShot));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle(); }, 3000));
        ASSERT_NEAR(exposure->GetValue(), 1.0, 1e-6);
        ASSERT_NE(balance->GetState(), FUiButton::kDisabled);

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        Settle(app);
        ASSERT_TRUE(notice->IsVisible());
        EXPECT_NEAR(exposure->GetValue(), 0.0, 1e-6) << "the last image's stored exposure stays";
        EXPECT_EQ(store->GetState(), FUiButton::kDisabled);
        EXPECT_EQ(balance->GetState(), FUiButton::kDisabled);
        ASSERT_TRUE(app.Click("ReviewErrWin.OK"));
        Settle(app);
        ASSERT_EQ(journey::Reviewing(app), "a.q7f");
        EXPECT_NEAR(exposure->GetValue(), 1.0, 1e-6);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// While a damaged file's notice is up, Ctrl+Q and the main window's close box end the program.
struct QuitWay {
    const char* label;
    bool closeBox;
};

class ReviewDamagedQuitJourney : public ReviewDamagedJourney, public ::testing::WithParamInterface<QuitWay>
{
};

TEST_P(ReviewDamagedQuitJourney, QuitWorksWhileTheNoticeIsUp)
{
    Fill({{"a.q7f", true}, {"b.q7f", true}});
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* notice = app.Window("ReviewErrWin");
        FGenericUiWindow* main = app.Window("MainWin");
        ASSERT_TRUE(notice && main);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("b.q7f")));
        Settle(app);
        ASSERT_TRUE(notice->IsVisible());
        if (GetParam().closeBox) {
            auto* os = dynamic_cast<FHeadlessUiWindow*>(main->GetOsWindow());
            ASSERT_NE(os, nullptr);
            os->InjectClose();
            HeadlessPumpUntilIdle();
        } else {
            // The notice has the keyboard, as the desktop gives it to a modal window.
            ASSERT_TRUE(app.Key("ReviewErrWin", EOsKey::kLetter, 'Q', true));
        }
        EXPECT_TRUE(app.WaitFor([] { return GetHeadlessDesktop().quit; }, 100));
        if (!GetHeadlessDesktop().quit)
            app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

INSTANTIATE_TEST_SUITE_P(Ways, ReviewDamagedQuitJourney,
                         ::testing::Values(QuitWay{"CtrlQ", false}, QuitWay{"CloseBox", true}),
                         [](const ::testing::TestParamInfo<QuitWay>& info) { return info.param.label; });

} // namespace
