// A damaged file in the review window, through the real program, script and pool: the error
// is shown with its text, no picture of another file stays on screen under its name, and
// once the user acknowledges it the window goes on to the next image or closes. The file is
// still in its folder, so it stays in the browser, marked with why it cannot be shown.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FIPMImage.h"
#include "FImageFileListEntry.h"
#include "FTempDiskFolder.h"
#include "FUiCheckbox.h"
#include "FUiDynaString.h"
#include "FUiFrame.h"
#include "FUiHistogram.h"
#include "FUiImageView.h"
#include "FUiMainWindow.h"
#include "FUiMultiLangString.h"
#include "FUiReviewWindow.h"
#include "FUiTextBox.h"
#include "SampleJourney.h"

namespace
{

struct Damage {
    const char* label;
    const char* sample;
    const char* name; // sorts between "a.q7f" and "c.q7f"
    double keep;
};

const Damage kDamages[] = {
    {"RawHeader", "chart.q7f", "b.q7f", 0.3},
    {"Tiff", "chart.tif", "b.tif", 0.4},
    {"Jpeg", "astronaut.jpg", "b.jpg", 0.3},
};

class ReviewErrorJourney : public ::testing::TestWithParam<Damage>
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(journey::Samples(error), nullptr) << error;
    }
    // The review window shows `name`'s own picture and has nothing left to do.
    static bool ShowsOwnPicture(FAppHarness& app, const std::string& name)
    {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        return app.WaitFor(
            [&] {
                return journey::Reviewing(app) == name && review->IsIdle() && view->GetImage() &&
                       view->GetImage()->GetPixmap();
            },
            3000);
    }
    static std::string Shown(FAppHarness& app, const char* line)
    {
        auto* text = dynamic_cast<FUiDynaString*>(app.Object(std::string("ReviewErrWin.") + line));
        return text ? text->GetShownText().GetNarrow() : "<no line>";
    }
    FTempDiskFolder m_folder;
};

TEST_P(ReviewErrorJourney, TheErrorIsShownAndAcknowledgedThenTheNextImageFollows)
{
    const Damage& damage = GetParam();
    ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
    ASSERT_TRUE(journey::CopySample(m_folder, damage.sample, damage.name, damage.keep));
    ASSERT_TRUE(journey::CopySample(m_folder, "tungsten-cast.q7f", "c.q7f"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        FGenericUiWindow* dialog = app.Window("ReviewErrWin");
        ASSERT_TRUE(view && browser && dialog);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 3), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        ASSERT_TRUE(ShowsOwnPicture(app, "a.q7f"));

        ASSERT_TRUE(app.Click("ReviewWin.Next"));
        ASSERT_TRUE(app.WaitFor([&] { return dialog->IsVisible(); }, 3000))
            << "no error shown for " << damage.name << "; reviewing " << journey::Reviewing(app);
        EXPECT_EQ(journey::Reviewing(app), damage.name);
        EXPECT_EQ(view->GetImage(), nullptr) << "a picture stays on screen under the damaged file's name";
        EXPECT_NE(Shown(app, "Line1").find("could not be shown"), std::string::npos) << Shown(app, "Line1");
        EXPECT_GT(Shown(app, "Line2").size(), 10u) << Shown(app, "Line2");

        const std::string reason = Shown(app, "Line2");
        ASSERT_TRUE(app.Click("ReviewErrWin.OK"));
        EXPECT_FALSE(dialog->IsVisible());
        EXPECT_TRUE(ShowsOwnPicture(app, "c.q7f")) << "reviewing " << journey::Reviewing(app);

        const FWideString damaged = m_folder.GetUrl(damage.name);
        const FImageFileListEntry* kept = browser->GetList().FindByURL(damaged);
        ASSERT_NE(kept, nullptr) << "the damaged file left the browser";
        EXPECT_EQ(browser->GetList().GetCount(), 3);
        EXPECT_FALSE(kept->m_usUnreadable.IsEmpty());
        ASSERT_TRUE(journey::SelectOnly(app, damaged));
        auto* problem = dynamic_cast<FUiFrame*>(app.Object("InformationWin.Problem"));
        auto* said = dynamic_cast<FUiDynaString*>(app.Object("InformationWin.Problem.Reason"));
        ASSERT_TRUE(problem && said);
        EXPECT_TRUE(problem->IsVisible());
        FIUiMultiLangString* why = app.App()->GetDisplayString(kept->m_usUnreadable);
        ASSERT_TRUE(why && why->GetText());
        EXPECT_EQ(said->GetShownText(), *why->GetText());
        // The notice and the information window tell the same kind of fault.
        const bool unreadable = kept->m_usUnreadable == "InfoUnreadableFile";
        EXPECT_EQ(reason.find("could not be read") != std::string::npos, unreadable) << reason;
        // Another image has nothing to say.
        ASSERT_TRUE(journey::SelectOnly(app, m_folder.GetUrl("a.q7f")));
        EXPECT_FALSE(problem->IsVisible());
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// A damaged file that goes from its folder while its notice is up leaves the browser once
// the notice is answered: the list is the folder on disk.
TEST(ReviewErrorGoneJourney, AFileGoneMeanwhileLeavesTheBrowser)
{
    std::string error;
    ASSERT_NE(journey::Samples(error), nullptr) << error;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "a.q7f"));
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "b.q7f", 0.3));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        FGenericUiWindow* dialog = app.Window("ReviewErrWin");
        ASSERT_TRUE(browser && dialog);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, folder.GetUrl("b.q7f")));
        ASSERT_TRUE(app.WaitFor([&] { return dialog->IsVisible(); }, 3000));
        ASSERT_EQ(std::remove((folder.GetPath() + "/b.q7f").c_str()), 0);
        ASSERT_TRUE(app.Click("ReviewErrWin.OK"));
        // Once a worker found the file gone.
        EXPECT_TRUE(app.WaitFor([&] { return !browser->GetList().FindByURL(folder.GetUrl("b.q7f")); }, 300));
        EXPECT_EQ(browser->GetList().GetCount(), 1);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Under a damaged file's notice the review shows nothing of the image before it: its status
// line, histogram, mark and lock go blank, and the title names the damaged file, readably
// though its name is not UTF-8.
TEST(ReviewErrorBlankJourney, UnderTheNoticeNothingOfTheLastImageStays)
{
    std::string error;
    ASSERT_NE(journey::Samples(error), nullptr) << error;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "a.q7f"));
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "b\xe9.q7f", 0.3));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* mark = dynamic_cast<FUiCheckbox*>(app.Object("ReviewWin.Mark"));
        auto* lock = dynamic_cast<FUiCheckbox*>(app.Object("ReviewWin.Lock"));
        auto* line = dynamic_cast<FUiTextBox*>(app.Object("ReviewWin.InfoLine"));
        auto* histogram = dynamic_cast<FUiHistogram*>(app.Object("PaletteWin.HistSec.Hist"));
        FGenericUiWindow* window = app.Window("ReviewWin");
        FGenericUiWindow* dialog = app.Window("ReviewErrWin");
        ASSERT_TRUE(review && mark && lock && line && histogram && window && dialog);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, folder.GetUrl("a.q7f")));
        ASSERT_TRUE(app.Click("ReviewWin.Mark"));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle() && review->GetEntry()->m_bMarked; }, 3000));
        ASSERT_TRUE(app.Click("ReviewWin.Lock"));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle() && review->GetEntry()->m_bLocked; }, 3000));
        ASSERT_TRUE(mark->GetState() && lock->GetState());
        ASSERT_NE(histogram->GetCounts(), nullptr);
        ASSERT_NE(line->GetText().GetNarrow(), std::string(" "));

        ASSERT_TRUE(app.Click("ReviewWin.Next"));
        ASSERT_TRUE(app.WaitFor([&] { return dialog->IsVisible(); }, 3000)) << journey::Reviewing(app);
        FWideString title;
        window->GetTitle(title);
        // U+FFFD stands for the byte that is not UTF-8.
        EXPECT_NE(Utf8FromWide(title).find(" - b\xEF\xBF\xBD.q7f"), std::string::npos) << Utf8FromWide(title);
        EXPECT_EQ(line->GetText().GetNarrow(), std::string(" ")) << "the last image's status line stays";
        EXPECT_EQ(histogram->GetCounts(), nullptr) << "the last image's histogram stays";
        EXPECT_FALSE(mark->GetState());
        EXPECT_FALSE(lock->GetState());
        EXPECT_TRUE(mark->IsDisabled());
        ASSERT_TRUE(app.Click("ReviewErrWin.OK"));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// With nothing after the damaged image and nothing before it, the acknowledged error closes
// the review window instead of leaving it empty.
TEST_P(ReviewErrorJourney, TheOnlyImageDamagedClosesTheWindow)
{
    const Damage& damage = GetParam();
    ASSERT_TRUE(journey::CopySample(m_folder, damage.sample, damage.name, damage.keep));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* dialog = app.Window("ReviewErrWin");
        FGenericUiWindow* review = app.Window("ReviewWin");
        ASSERT_TRUE(dialog && review);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl(damage.name)));
        ASSERT_TRUE(app.WaitFor([&] { return dialog->IsVisible(); }, 3000));
        // Closed by its title bar, it counts as acknowledged too.
        ASSERT_TRUE(app.Send("ReviewErrWin", "Close"));
        EXPECT_FALSE(dialog->IsVisible());
        EXPECT_TRUE(app.WaitFor([&] { return !review->IsVisible(); }, 300));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The file went behind the program's back, so that the delete the user confirms fails: the
// notice says the image could not be deleted, and once it is closed the image is still the
// one reviewed.
TEST(ReviewDeleteJourney, ADeleteThatFailsSaysSoAndKeepsTheImage)
{
    std::string error;
    ASSERT_NE(journey::Samples(error), nullptr) << error;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "a.q7f"));
    ASSERT_TRUE(journey::CopySample(folder, "tungsten-cast.q7f", "b.q7f"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* line1 = dynamic_cast<FUiDynaString*>(app.Object("ReviewErrWin.Line1"));
        FGenericUiWindow* question = app.Window("ConfirmDeleteWin");
        FGenericUiWindow* notice = app.Window("ReviewErrWin");
        ASSERT_TRUE(review && line1 && question && notice);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, folder.GetUrl("a.q7f")));
        ASSERT_TRUE(
            app.WaitFor([&] { return journey::Reviewing(app) == "a.q7f" && review->IsIdle(); }, 3000));

        ASSERT_EQ(std::remove((folder.GetPath() + "/a.q7f").c_str()), 0);
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kDelete));
        ASSERT_TRUE(question->IsVisible());
        ASSERT_TRUE(app.Click("ConfirmDeleteWin.Delete"));
        ASSERT_TRUE(app.WaitFor([&] { return notice->IsVisible(); }, 3000));
        const std::string said = line1->GetShownText().GetNarrow();
        EXPECT_NE(said.find("could not be deleted"), std::string::npos) << said;
        ASSERT_TRUE(app.Click("ReviewErrWin.OK"));
        EXPECT_FALSE(notice->IsVisible());
        app.RunTicks(20);
        EXPECT_EQ(journey::Reviewing(app), "a.q7f");
        EXPECT_TRUE(folder.Exists("b.q7f"));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReviewErrorJourney, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.label; });

} // namespace
