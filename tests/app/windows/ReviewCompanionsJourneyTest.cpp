// What goes with the review window through the real program and script: its View menu
// ticks what is on, its busy sign turns while the picture is developed, and the
// information window tells of the image in review, with the rows that fit its kind, and
// comes back at the next start when it was open.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiDynaString.h"
#include "FUiFilmStrip.h"
#include "FUiHVBox.h"
#include "FUiMenu.h"
#include "FUiReviewWindow.h"
#include "SampleJourney.h"

namespace
{

// Drives the whole program through FAppHarness and checks the windows and controls around a review
// by what they show. The fixture lays out a folder with a raw and a JPEG; a test body then runs as
// a lambda inside Start, finds controls by their dotted script paths, shows the folder in the
// browser, opens an image and sends keys, clicks or script messages. As developing takes time,
// results are polled with WaitFor before they are checked. The lambda ends by closing MainWin, and
// BodyRan is asked only after Start has returned.
class ReviewCompanionsJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps googletest from running the test body, so no program is
        // started without its samples.
        std::string error;
        ASSERT_NE(journey::Samples(error), nullptr) << error;
        // The new names fix the order the tests step through: a Right key goes from the raw a.q7f
        // to the JPEG b.jpg.
        ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
        ASSERT_TRUE(journey::CopySample(m_folder, "astronaut.jpg", "b.jpg"));
    }
    static FUiMenuItem* CompanionItem(FAppHarness& app, const std::string& path)
    {
        // Null when the path names nothing or an object that is no menu item, so callers assert
        // the pointer before using it.
        return dynamic_cast<FUiMenuItem*>(app.App()->GetUiRelay(FWideString(path.c_str())));
    }
    static std::string CompanionText(FAppHarness& app, const std::string& path)
    {
        auto* text = dynamic_cast<FUiDynaString*>(app.Object(path));
        // A missing control gives a text that equals no file name, so the comparison fails with a
        // readable message instead of a null dereference.
        return text ? text->GetShownText().GetNarrow() : "<no text>";
    }
    // Googletest builds a new fixture for each test, so no test sees another's files. The harness
    // is a local of the test body and is gone before this member is destroyed.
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

        // The starting state is read rather than assumed; the two switches below must then give
        // its opposite and the same value again.
        const bool before = warnings->IsChecked();
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'E', true));
        EXPECT_NE(warnings->IsChecked(), before);
        // The palette's check box turns them back, and the menu follows.
        ASSERT_TRUE(app.Click("PaletteWin.HistSec.Warn"));
        EXPECT_EQ(warnings->IsChecked(), before);
        app.Send("MainWin", "Close");
    });
    // A failed ASSERT inside the lambda leaves only the lambda. This line catches the other case,
    // a program that never ran the body and so checked nothing.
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
        // Hidden before the review starts, so a sign seen later belongs to the review.
        EXPECT_FALSE(busy->IsVisible());
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        bool developing = false, unsigned_ = false;
        ASSERT_TRUE(app.WaitFor(
            [&] {
                // The condition also samples: it looks at the sign on each poll, because nothing
                // of it is left to see once the picture is done. Both flags only ever go from
                // false to true, so a single developing poll with the sign hidden or standing
                // still is enough to fail the test.
                if (review->IsDeveloping()) {
                    developing = true;
                    unsigned_ = unsigned_ || !busy->IsVisible() || !busy->IsPlaying();
                }
                // Idleness alone does not say which image is shown, so the name is asked as well.
                return journey::Reviewing(app) == "a.q7f" && review->IsIdle();
            },
            3000));
        // Without this, a run in which no poll met the developing would pass the next check with
        // nothing observed.
        EXPECT_TRUE(developing);
        EXPECT_FALSE(unsigned_) << "the picture was developed without a busy sign";
        EXPECT_FALSE(busy->IsVisible()) << "the busy sign stays after the picture is shown";
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The busy sign has a place of its own in the status line, after the text, so that it is never
// drawn over the file name the line starts with; the text keeps its place when it goes.
TEST_F(ReviewCompanionsJourney, TheBusySignHasItsOwnPlaceInTheStatusLine)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* busy = dynamic_cast<FUiFilmStrip*>(app.Object("ReviewWin.Busy"));
        FUiObject* line = app.Object("ReviewWin.InfoLine");
        ASSERT_TRUE(review && busy && line);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        FRect during, text;
        ASSERT_TRUE(app.WaitFor(
            [&] {
                // Both rectangles are taken in the same poll, so they belong to one layout; the
                // last poll with the sign visible is the one kept.
                if (busy->IsVisible()) {
                    during = busy->GetRect();
                    text = line->GetRect();
                }
                return journey::Reviewing(app) == "a.q7f" && review->IsIdle();
            },
            3000));
        ASSERT_GT(during.Width(), 0) << "never seen turning";
        EXPECT_FALSE(during.Intersects(text)) << "the busy sign at " << during.left << ".." << during.right
                                              << " over the text at " << text.left << ".." << text.right;
        // Stricter than not overlapping, which a sign left of the text would also satisfy. With
        // the text ending at 200, a sign starting at 200 passes and one at 199 fails.
        EXPECT_GE(during.left, text.right);
        // Compares the place now, with the sign hidden, to the one kept while it was visible.
        EXPECT_EQ(line->GetRect(), text) << "the text moved when the busy sign went";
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
        // Opened before the review, so the window has to follow the change of image while it is
        // already up.
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "ShowInfoWindow"));
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        EXPECT_EQ(CompanionText(app, "InformationWin.HeadName"), "a.q7f");
        EXPECT_FALSE(rawRows->IsHidden());
        EXPECT_TRUE(outRows->IsHidden());

        // The step is made in the review window and not in the browser, which is what lets the two
        // disagree about the current image.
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

// The window in front: the headless desktop's active window.
std::string Front()
{
    FHeadlessUiWindow* active = GetHeadlessDesktop().activeWindow;
    auto* owner = active ? dynamic_cast<FGenericUiWindow*>(active->GetOwner()) : nullptr;
    // Covers both no active window and one whose owner is of another type.
    if (!owner)
        return "<none>";
    FWideString name;
    owner->GetName(name);
    return name.GetNarrow();
}

// A save from the review window, and storing the adjustments in the raw, leave the review in
// front with its palette, and the information window goes on telling of the image in review,
// though the browser's selection is another image.
TEST_F(ReviewCompanionsJourney, SavingFromTheReviewKeepsItInFrontAndTheInformationWithIt)
{
    // Makes the folder raw, JPEG, raw, so that c.q7f is two steps to the right of a.q7f.
    ASSERT_TRUE(journey::CopySample(m_folder, "tungsten-cast.q7f", "c.q7f"));
    // A folder apart from the shown one, so the saved c.jpg does not join the images under review.
    FTempDiskFolder out;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        FGenericUiWindow* palette = app.Window("PaletteWin");
        FGenericUiWindow* progress = app.Window("ProgressWin");
        ASSERT_TRUE(review && palette && progress);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 3), nullptr);
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "ShowInfoWindow"));
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        ASSERT_TRUE(
            app.WaitFor([&] { return journey::Reviewing(app) == "c.q7f" && review->IsIdle(); }, 3000));
        ASSERT_EQ(CompanionText(app, "InformationWin.HeadName"), "c.q7f");
        // Either window may hold the front here, so the name found is remembered and must be the
        // same after storing and after saving.
        const std::string front = Front();
        ASSERT_TRUE(front == "ReviewWin" || front == "PaletteWin") << front;

        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ManualAdjust"));
        double exposure = 0.5;
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure));
        // Ctrl+R is sent only once the review is idle and says the settings can be stored.
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle() && review->CanStoreSettings(); }, 3000));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'R', true));
        ASSERT_TRUE(app.WaitFor(
            [&] { return review->IsIdle() && std::fabs(review->GetFileSettings().Exposure - 0.5) < 1e-3; },
            3000));
        // Gives a window that would come forward late the time to do so; checked at once, the
        // front could look right too early.
        app.RunTicks(20);
        EXPECT_EQ(Front(), front) << "storing in the raw brought another window forward";
        EXPECT_TRUE(palette->IsOnScreen());
        EXPECT_EQ(CompanionText(app, "InformationWin.HeadName"), "c.q7f");
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(app.Window("SaveImageWin")->IsVisible());
        FWideString native = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(app.Send("SaveImageWin.DstDir", "SetText", &native));
        ASSERT_TRUE(app.Click("SaveImageWin.OK"));
        // The file may exist before the save has finished, so the progress window must be gone
        // too. The limit is ten times that of the other waits here.
        ASSERT_TRUE(app.WaitFor([&] { return out.Exists("c.jpg") && !progress->IsVisible(); }, 30000));
        app.RunTicks(20);
        EXPECT_EQ(Front(), front) << "the save brought another window forward";
        EXPECT_TRUE(palette->IsOnScreen());
        EXPECT_EQ(CompanionText(app, "InformationWin.HeadName"), "c.q7f")
            << "the information window fell back to the browser's selection";

        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST_F(ReviewCompanionsJourney, TheInformationWindowOpenAtExitOpensAtStart)
{
    FAppHarness harness;
    // Written before Start, so that the program finds the state when it comes up.
    ASSERT_TRUE(harness.WriteStateFile(
        "<STATE><PERDATA Name=\"Rawbench.MainWin.WinMgr\" InfoWindowVisible=\"T\"/></STATE>"));
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* info = app.Window("InformationWin");
        ASSERT_NE(info, nullptr);
        // No ShowInfoWindow is sent in this test, so the stored state has to open the window.
        EXPECT_TRUE(app.WaitFor([&] { return info->IsVisible(); }, 300));
        // With the main window, not once every other window of the program was made after it.
        auto* mainOs = dynamic_cast<FHeadlessUiWindow*>(app.Window("MainWin")->GetOsWindow());
        auto* infoOs = dynamic_cast<FHeadlessUiWindow*>(info->GetOsWindow());
        ASSERT_TRUE(mainOs && infoOs);
        // Equal counts mean that no window was made between the two first showings: 5 and 5 pass,
        // 5 and 12 fail.
        EXPECT_EQ(infoOs->GetWindowsWhenFirstShown(), mainOs->GetWindowsWhenFirstShown())
            << "the main window was shown with " << mainOs->GetWindowsWhenFirstShown()
            << " windows made, the information window with " << infoOs->GetWindowsWhenFirstShown();
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
