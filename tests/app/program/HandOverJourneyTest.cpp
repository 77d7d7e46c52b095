// A second start's hand-over as the running browser meets it, through the real program and
// script: the browser goes where it was sent and stays where the user put it, its folder tree
// never highlights the folder it left, and the image handed over is the one selection the
// arrows go on from.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FIPMImage.h"
#include "FImageFileListEntry.h"
#include "FTempDiskFolder.h"
#include "FUiImageView.h"
#include "FUiMainWindow.h"
#include "FUiReviewWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "FWorkLanes.h"

namespace
{

// A raw the review can develop, as a handed image is: the browser's fixture raws hold only a
// preview, which the review tells as an image it cannot develop. Each seed its own identity.
std::string RawBytes(uint32_t seed)
{
    const rawtest::Bytes raw = developtest::MakeSmallDevelopableRaw(seed);
    return std::string(raw.begin(), raw.end());
}

void HandOver(FAppHarness& app, const std::string& path)
{
    FWideString native = WideFromUtf8(path);
    app.App()->FireOpenPathEvent(&native);
    app.App()->UiRelayMessage(FWideString("ShowMainWindow"), nullptr);
    // The path is looked for on a storage worker and opened on a later pass.
    EXPECT_TRUE(app.WaitFor([] { return GetWorkLanes()->IsIdle(); }, 300));
}

TEST(HandOverJourney, TheBrowserStaysWhereItIsAndItsTreeLeavesTheOldFolder)
{
    FTempDiskFolder first, other;
    ASSERT_TRUE(first.WriteFile("a.q7f", RawBytes(1)));
    // A folder the tree does not list: inside a hidden one.
    ASSERT_TRUE(other.MakeFolder(".hidden"));
    ASSERT_TRUE(other.MakeFolder(".hidden/photos"));
    ASSERT_TRUE(other.WriteFile(".hidden/photos/b.q7f", RawBytes(2)));
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* tree = dynamic_cast<FUiTree*>(app.Object("MainWin.Folders"));
            FGenericUiWindow* main = app.Window("MainWin");
            ASSERT_TRUE(browser && tree && main);
            ASSERT_TRUE(app.WaitFor([&] { return tree->GetSelected() != nullptr; }, 3000));
            // Part of it off the screen's right edge, where the user dragged it.
            int place[2] = {1000, 60};
            ASSERT_TRUE(app.Send("MainWin", "Move", place));
            FRect before;
            main->GetWindowRect(before);
            ASSERT_EQ(before.left, 1000);

            HandOver(app, other.GetPath() + "/.hidden/photos/b.q7f");
            ASSERT_TRUE(app.WaitFor([&] { return browser->GetList().GetCount() == 1; }, 3000));
            ASSERT_NE(browser->GetList().FindByURL(other.GetUrl(".hidden/photos/b.q7f")), nullptr);
            EXPECT_EQ(tree->GetSelected(), nullptr)
                << "the tree still highlights " << Utf8FromWide(tree->GetSelected()->url);
            FRect after;
            main->GetWindowRect(after);
            EXPECT_EQ(after.left, before.left);
            EXPECT_EQ(after.top, before.top);
            app.Send("MainWin", "Close");
        },
        first.GetPath());
    EXPECT_TRUE(harness.BodyRan());
}

// The browser's selected images by name, in their order.
std::string SelectedNames(FUiMainWindow& browser)
{
    std::string names;
    for (FImageFileListEntry* e = browser.GetList().m_pHead; e; e = e->m_pNext)
        if (e->m_bSelected)
            names += (names.empty() ? "" : " ") + Utf8FromWide(e->m_usFileName);
    return names;
}

// An image handed over while another is selected becomes the selection alone, and the view's
// arrows go on from it: the next one is selected in its place, and nothing else.
TEST(HandOverJourney, TheHandedImageIsTheSelectionTheArrowsGoOnFrom)
{
    FTempDiskFolder folder;
    uint32_t seed = 0;
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f", "d.q7f"})
        ASSERT_TRUE(folder.WriteFile(name, RawBytes(++seed)));
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            FGenericUiWindow* review = app.Window("ReviewWin");
            FGenericUiWindow* notice = app.Window("ReviewErrWin");
            auto* reviewer = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
            auto* picture = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
            ASSERT_TRUE(browser && thumbs && review && notice && reviewer && picture);
            ASSERT_TRUE(app.WaitFor([&] { return thumbs->GetCellCount() == 4; }, 3000));
            // The first image clicked.
            ThumbnailCell* first = thumbs->GetFirstCell();
            FHeadlessUiWindow* os = app.OsWindow("MainWin");
            ASSERT_TRUE(first && os);
            const int x = (first->rect.left + first->rect.right) / 2;
            const int y = (first->rect.top + first->rect.bottom) / 2;
            os->InjectMouseDown(x, y);
            os->InjectMouseUp(x, y);
            HeadlessPumpUntilIdle();
            ASSERT_EQ(SelectedNames(*browser), "a.q7f");

            HandOver(app, folder.GetPath() + "/c.q7f");
            ASSERT_TRUE(app.WaitFor([&] { return review->IsVisible(); }, 3000));
            EXPECT_EQ(SelectedNames(*browser), "c.q7f");
            // Escape leaves a review that shows its picture; a notice would take it instead.
            ASSERT_TRUE(app.WaitFor(
                [&] {
                    FIPMImage* shown = picture->GetImage();
                    return notice->IsVisible() ||
                           (reviewer->GetEntry() && reviewer->IsIdle() && shown && shown->GetPixmap());
                },
                3000));
            const FImageFileListEntry* told = reviewer->GetEntry();
            ASSERT_FALSE(notice->IsVisible())
                << "the review told " << (told ? Utf8FromWide(told->m_usFileName) : "no image") << " as "
                << (told ? Utf8FromWide(told->m_usUnreadable) : "");
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEscape));
            ASSERT_FALSE(review->IsVisible());

            ASSERT_TRUE(app.Key("MainWin", EOsKey::kRight));
            EXPECT_EQ(SelectedNames(*browser), "d.q7f");
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLeft));
            EXPECT_EQ(SelectedNames(*browser), "c.q7f");
            // A Shift-click's range starts there too.
            ASSERT_NE(thumbs->GetAnchorCell(), nullptr);
            EXPECT_EQ(Utf8FromWide(thumbs->GetAnchorCell()->entry->m_usFileName), "c.q7f");
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
