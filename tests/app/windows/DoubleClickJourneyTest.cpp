// A double click on a thumbnail opens the review window, also as the first thing the user does
// after choosing a folder in the tree, closing a notice or closing the review: through the
// real program and script, with the pointer moved and pressed as the display delivers it.

#include <gtest/gtest.h>

#include <string>

#include "FAppHarness.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FImageFileListEntry.h"
#include "FTempDiskFolder.h"
#include "FUiReviewWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "SampleJourney.h"

namespace
{

// The pointer comes to (x, y) and presses twice, each press with the count the display gives
// it. The display counts a series by time and place alone, across its windows: when the click
// just before (on the tree, a notice's button, the window just closed) lay at about the same
// point of its own window, the first press of the double click is counted as the second.
void DoubleClickAt(FHeadlessUiWindow& os, int x, int y, int countedBefore)
{
    os.InjectMouseMove(x, y);
    os.InjectMouseDown(x, y, countedBefore + 1);
    os.InjectMouseUp(x, y);
    os.InjectMouseDown(x, y, countedBefore + 2);
    os.InjectMouseUp(x, y);
    HeadlessPumpUntilIdle();
}

void ClickAt(FHeadlessUiWindow& os, int x, int y)
{
    os.InjectMouseMove(x, y);
    os.InjectMouseDown(x, y, 1);
    os.InjectMouseUp(x, y);
    HeadlessPumpUntilIdle();
}

std::string Name(const ThumbnailCell* cell)
{
    return cell && cell->entry ? cell->entry->m_usFileName.GetNarrow() : "<none>";
}

// Double-clicks the middle of the view's cell `index` and answers whether the review window
// came with that image.
::testing::AssertionResult DoubleClickReviews(FAppHarness& app, int index, int countedBefore)
{
    SCOPED_TRACE("counted on from " + std::to_string(countedBefore));
    auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
    FHeadlessUiWindow* os = app.OsWindow("MainWin");
    ThumbnailCell* cell = thumbs ? thumbs->GetCell(index) : nullptr;
    if (!cell || !os)
        return ::testing::AssertionFailure() << "no cell " << index;
    const std::string name = Name(cell);
    DoubleClickAt(*os, (cell->rect.left + cell->rect.right) / 2, (cell->rect.top + cell->rect.bottom) / 2,
                  countedBefore);
    FGenericUiWindow* review = app.Window("ReviewWin");
    if (!app.WaitFor([&] { return review->IsVisible() && journey::Reviewing(app) == name; }, 300))
        return ::testing::AssertionFailure()
               << "the double click on " << name << " left the review "
               << (review->IsVisible() ? "showing " + journey::Reviewing(app) : std::string("closed"))
               << "; the cell is " << (cell->entry->m_bSelected ? "" : "not ") << "selected";
    return ::testing::AssertionSuccess();
}

class DoubleClickJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two folders side by side, three small raws each.
        FTempDiskFolder made;
        ASSERT_TRUE(journey::WriteSmallRaws(made, 3, 90));
        for (const char* folder : {"first", "second"}) {
            ASSERT_TRUE(m_root.MakeFolder(folder));
            for (int i = 1; i <= 3; ++i) {
                const std::string name = "IMG_" + std::to_string(i) + ".q7f";
                std::string bytes;
                ASSERT_TRUE(made.ReadFile(name, bytes));
                ASSERT_TRUE(m_root.WriteFile(std::string(folder) + "/" + name, bytes));
            }
        }
    }
    FWideString Url(const char* folder) const { return m_root.GetUrl(std::string(folder) + "/"); }
    FTempDiskFolder m_root;
};

TEST_F(DoubleClickJourney, FirstDoubleClickAfterChoosingAFolderInTheTree)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, Url("first"), 3), nullptr);
        auto* tree = dynamic_cast<FUiTree*>(app.Object("MainWin.Folders"));
        FHeadlessUiWindow* os = app.OsWindow("MainWin");
        ASSERT_TRUE(tree && os);
        ASSERT_TRUE(app.WaitFor([&] { return !tree->IsWalking(); }, 3000));
        // The other folder is the first one's neighbour in the tree: the user clicks its name.
        FUiTreeNode* other = nullptr;
        for (FUiTreeNode* node : tree->GetVisibleNodes())
            if (node->label == FWideString("second"))
                other = node;
        ASSERT_NE(other, nullptr) << "the second folder is not in the tree";
        ClickAt(*os, (other->textRect.left + other->textRect.right) / 2,
                (other->textRect.top + other->textRect.bottom) / 2);
        ASSERT_NE(journey::ShowFolder(app, Url("second"), 3), nullptr);
        EXPECT_TRUE(DoubleClickReviews(app, 1, 1));
        // As the display counts a first click.
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEscape));
        EXPECT_TRUE(DoubleClickReviews(app, 2, 0));
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST_F(DoubleClickJourney, FirstDoubleClickAfterClosingANotice)
{
    FAppHarness harness;
    ASSERT_TRUE(harness.RemoveScriptFile("Rawbench-User-Guide.html"));
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, Url("first"), 3), nullptr);
        FGenericUiWindow* notice = app.Window("GuideWin");
        ASSERT_NE(notice, nullptr);
        // Help > User Guide without a guide: a notice, answered with its button.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kFunction, 1));
        ASSERT_TRUE(app.WaitFor([&] { return notice->IsVisible(); }, 1000));
        ASSERT_TRUE(app.Click("GuideWin.OK"));
        ASSERT_FALSE(notice->IsVisible());
        EXPECT_TRUE(DoubleClickReviews(app, 2, 1));
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST_F(DoubleClickJourney, FirstDoubleClickAfterClosingTheReview)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, Url("first"), 3), nullptr);
        FGenericUiWindow* review = app.Window("ReviewWin");
        ASSERT_TRUE(DoubleClickReviews(app, 0, 0));
        // The last click was in the review (its Prev button, at the left end), then Escape closes it.
        ASSERT_TRUE(app.Click("ReviewWin.Prev"));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEscape));
        ASSERT_TRUE(app.WaitFor([&] { return !review->IsVisible(); }, 300));
        EXPECT_TRUE(DoubleClickReviews(app, 1, 1));
        // With its key and with the window's close box, after a double click and a click.
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEscape));
        ASSERT_TRUE(app.WaitFor([&] { return !review->IsVisible(); }, 300));
        EXPECT_TRUE(DoubleClickReviews(app, 0, 2));
        app.OsWindow("ReviewWin")->InjectClose();
        HeadlessPumpUntilIdle();
        ASSERT_TRUE(app.WaitFor([&] { return !review->IsVisible(); }, 300));
        EXPECT_TRUE(DoubleClickReviews(app, 2, 3));
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
