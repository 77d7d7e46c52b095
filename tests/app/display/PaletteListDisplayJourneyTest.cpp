// Rawbench on its real script and a real display, its keys pressed on the X server's keyboard:
// the adjustments palette takes no keys, which stay with the review it serves, yet its list of
// saved settings, while open, takes them as a dialog's list does. Escape closes only the list,
// the arrows move in it, Return chooses; once the list is closed, or a click into the review
// closed it, the keys act on the review again.

#include <gtest/gtest.h>

#include <string>

#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FImageFileListEntry.h"
#include "FScopedTempFolder.h"
#include "FUiPullDownList.h"
#include "FUiReviewWindow.h"
#include "FUiScrollList.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "TestWait.h"
#include "XTestInput.h"

namespace
{

// The line of the open list the keys reached, or the one last chosen.
std::string Highlighted(const DisplayJourney& journey)
{
    auto* list = journey.Object<FUiScrollList>("PaletteWin.ModeSec.SavedSet.List");
    const FUiScrollListItem* item = list ? list->GetSelectedItem() : nullptr;
    return item ? Utf8FromWide(item->text) : "<none>";
}

class PaletteListDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 3, 180));
    }

    FScopedTempFolder m_images;
};

} // namespace

TEST_F(PaletteListDisplayJourney, AnOpenListTakesItsKeysFromTheReview)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        auto* tree = journey.Object<FUiTree>("MainWin.Folders");
        auto* saved = journey.Object<FUiPullDownList>("PaletteWin.ModeSec.SavedSet");
        auto* list = journey.Object<FUiScrollList>("PaletteWin.ModeSec.SavedSet.List");
        FGenericUiWindow* palette = journey.Window("PaletteWin");
        ASSERT_TRUE(thumbs && tree && saved && list && palette);
        ASSERT_TRUE(journey.Lists(3));
        // A setting of the user's own, so that the list has a line below the first.
        FWideString name("Warm");
        ASSERT_TRUE(journey.App()
                        ->GetUiRelay(FWideString("SaveSettingWin.Name"))
                        ->UiRelayMessage(FWideString("SetText"), &name));
        ASSERT_TRUE(journey.App()
                        ->GetUiRelay(FWideString("Settings"))
                        ->UiRelayMessage(FWideString("SaveSettings"), nullptr));

        // The first image reviewed, as the user does it: a click, then E.
        ThumbnailCell* first = thumbs->GetFirstCell();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(journey.ClickCell(first));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        ASSERT_TRUE(HandKey("e"));
        ASSERT_TRUE(WaitUntil([&] { return journey.InReview() == "IMG_1.q7f"; }, DisplayPump, kSlowCall));
        ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ReviewWin"; }, DisplayPump, kSlowCall))
            << "the keys are in " << journey.KeysIn();
        if (!palette->IsOnScreen()) {
            ASSERT_TRUE(HandKey("p"));
        }
        ASSERT_TRUE(WaitUntil([&] { return palette->IsOnScreen() && saved->GetButtonState() != 3; },
                              DisplayPump, kSlowCall));
        ASSERT_GE(list->GetItemCount(), 2);
        const std::string firstLine = Utf8FromWide(list->GetFirstItem()->text);
        const std::string second = Utf8FromWide(list->GetFirstItem()->next->text);

        auto open = [&] {
            ASSERT_TRUE(journey.ClickOn("PaletteWin", "PaletteWin.ModeSec.SavedSet"));
            ASSERT_TRUE(
                WaitUntil([&] { return palette->GetPopupObject() != nullptr; }, DisplayPump, kSlowCall))
                << "the list did not open";
        };
        auto closed = [&] { return palette->GetPopupObject() == nullptr; };

        // Escape closes the list alone.
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(HandKey("Escape"));
        EXPECT_TRUE(WaitUntil(closed, DisplayPump, kSlowCall)) << "Escape left the list open";
        EXPECT_EQ(journey.InReview(), "IMG_1.q7f") << "Escape on the open list closed the review";
        ASSERT_TRUE(journey.Window("ReviewWin")->IsVisible());

        // The arrows move in the list, Right too stays there, and Return chooses.
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(HandKey("Home"));
        EXPECT_TRUE(WaitUntil([&] { return Highlighted(journey) == firstLine; }, DisplayPump, kSlowCall))
            << "Home reached " << Highlighted(journey);
        ASSERT_TRUE(HandKey("Down"));
        EXPECT_TRUE(WaitUntil([&] { return Highlighted(journey) == second; }, DisplayPump, kSlowCall))
            << "Down reached " << Highlighted(journey);
        ASSERT_TRUE(HandKey("Right"));
        ASSERT_TRUE(HandKey("Return"));
        EXPECT_TRUE(WaitUntil(closed, DisplayPump, kSlowCall)) << "Return left the list open";
        EXPECT_TRUE(WaitUntil([&] { return Utf8FromWide(saved->GetDisplayText()) == second; }, DisplayPump,
                              kSlowCall))
            << "Return chose " << Utf8FromWide(saved->GetDisplayText());
        // The chosen setting develops the image again.
        WaitUntil([&] { return journey.InReview().find("busy") == std::string::npos; }, DisplayPump,
                  kSlowCall);
        EXPECT_EQ(journey.InReview(), "IMG_1.q7f") << "a key meant for the list moved the review";

        // Closed, the list leaves the keys to the review.
        ASSERT_TRUE(HandKey("Right"));
        EXPECT_TRUE(WaitUntil([&] { return journey.InReview() == "IMG_2.q7f"; }, DisplayPump, kSlowCall))
            << "Right after the list closed: the review shows " << journey.InReview() << ", keys in "
            << journey.KeysIn();

        // A click into the review closes an open list, and the keys act on the review.
        ASSERT_NO_FATAL_FAILURE(open());
        FRect review;
        journey.Window("ReviewWin")->GetWindowRect(review);
        ASSERT_TRUE(journey.ClickAt("ReviewWin", review.Width() / 2, review.Height() / 2));
        EXPECT_TRUE(WaitUntil(closed, DisplayPump, kSlowCall))
            << "a click into the review left the list open";
        // An arrow the review can follow from the image it shows.
        const std::string before = journey.InReview();
        ASSERT_TRUE(HandKey(before == "IMG_3.q7f" ? "Left" : "Right"));
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string now = journey.InReview();
                return now != before && now != "<closed>";
            },
            DisplayPump, kSlowCall))
            << "an arrow after a click into the review: the review shows " << journey.InReview()
            << ", keys in " << journey.KeysIn();
    }));
}
