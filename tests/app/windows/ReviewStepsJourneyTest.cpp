// Stepping through a folder in the review window, through the real program and script: every
// frame the window presents while it moves on shows a picture, the last one until the next
// is drawn, never the empty view; and the loupe's figure is the scale the loupe shows.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FImageFileListEntry.h"
#include "FTempDiskFolder.h"
#include "FUiImageView.h"
#include "FUiReviewWindow.h"
#include "FUiTextBox.h"
#include "SampleJourney.h"

namespace
{

// The view's fill (FillColor of the script's IMAGE_VIEW), as the headless frame holds it.
constexpr uint32_t kViewFill = 0x404040;

// Whether the middle of the view, where every fitted picture lies, is the bare fill.
bool ViewBlank(const FHeadlessUiWindow& os, const FRect& inner)
{
    const int cx = (inner.left + inner.right) / 2, cy = (inner.top + inner.bottom) / 2;
    for (int dy = -8; dy <= 8; dy += 4)
        for (int dx = -8; dx <= 8; dx += 4)
            if ((os.GetPixel(cx + dx, cy + dy) & 0xFFFFFF) != kViewFill)
                return false;
    return true;
}

TEST(ReviewStepsJourney, SteppingKeepsTheLastPictureUntilTheNextIsDrawn)
{
    FTempDiskFolder folder;
    constexpr int kImages = 6;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, kImages, 80));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        FHeadlessUiWindow* os = app.OsWindow("ReviewWin");
        ASSERT_TRUE(view && os);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), kImages), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, folder.GetUrl("IMG_1.q7f")));
        ASSERT_FALSE(ViewBlank(*os, view->GetInnerRect())) << "no picture after the first image";

        // Every frame presented over the view from here on, as the user would see it.
        const FRect inner = view->GetInnerRect();
        int frames = 0;
        std::vector<std::string> blanks;
        os->WatchPresented([&](const FRect& changed) {
            if (changed.right <= inner.left || changed.left >= inner.right || changed.bottom <= inner.top ||
                changed.top >= inner.bottom)
                return;
            ++frames;
            if (ViewBlank(*os, inner))
                blanks.push_back(journey::Reviewing(app));
        });
        for (int step = 2; step <= kImages; ++step) {
            ASSERT_TRUE(app.Click("ReviewWin.Next"));
            ASSERT_TRUE(journey::WaitForNewPicture(app)) << "step " << step;
            EXPECT_EQ(journey::Reviewing(app), "IMG_" + std::to_string(step) + ".q7f");
        }
        // And back, with the key as a user steps.
        for (int step = kImages - 1; step >= 1; --step) {
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLeft));
            ASSERT_TRUE(journey::WaitForNewPicture(app)) << "step back to " << step;
            EXPECT_EQ(journey::Reviewing(app), "IMG_" + std::to_string(step) + ".q7f");
        }
        os->WatchPresented({});
        EXPECT_GE(frames, 2 * (kImages - 1)) << "the steps presented too few frames to tell";
        std::string seen;
        for (const std::string& name : blanks)
            seen += " " + name;
        EXPECT_TRUE(blanks.empty()) << blanks.size() << " of " << frames
                                    << " frames showed the empty view, while moving to:" << seen;
        // An image that cannot be shown still never stands under another's picture: the
        // review error journeys hold that.
    });
}

// The loupe's figure for the image in review, as the window shows it.
std::string Figure(FAppHarness& app)
{
    auto* text = dynamic_cast<FUiTextBox*>(app.Object("ReviewWin.LoupeMag"));
    return text ? std::string(text->GetText().GetNarrow()) : "<no text>";
}

// The figure the loupe's own scale makes: the loupe shows the photograph at this scale.
std::string TrueFigure(FAppHarness& app)
{
    auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
    return review ? std::to_string(std::lround(review->GetLoupeScale() * 100.0)) + "%" : "<no review>";
}

TEST(ReviewStepsJourney, TheLoupeFigureIsTheScaleOfTheImageShown)
{
    // Three photographs of one shape and three sizes: the view fits each to the same width,
    // and the loupe enlarges each by a scale of its own.
    FTempDiskFolder folder;
    const int widths[] = {96, 144, 120};
    for (int i = 0; i < 3; ++i) {
        developtest::DevelopableRawOptions options;
        options.cols = widths[i];
        options.rows = widths[i] * 2 / 3;
        options.seed = 40 + uint32_t(i);
        const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
        ASSERT_TRUE(folder.WriteFile("IMG_" + std::to_string(i + 1) + ".q7f",
                                     std::string(bytes.begin(), bytes.end())));
    }
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        ASSERT_NE(review, nullptr);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 3), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, folder.GetUrl("IMG_2.q7f")));
        const std::string first = Figure(app);
        EXPECT_EQ(first, TrueFigure(app));
        const int fit = review->GetFittedWidth();
        // To each neighbour and back, in both orders: the figure is always the image's own.
        for (EOsKey key : {EOsKey::kLeft, EOsKey::kRight, EOsKey::kRight, EOsKey::kLeft}) {
            ASSERT_TRUE(app.Key("ReviewWin", key));
            ASSERT_TRUE(journey::WaitForNewPicture(app));
            ASSERT_EQ(review->GetFittedWidth(), fit) << "the images no longer share their fit";
            EXPECT_EQ(Figure(app), TrueFigure(app)) << "reviewing " << journey::Reviewing(app);
        }
        EXPECT_EQ(journey::Reviewing(app), "IMG_2.q7f");
        EXPECT_EQ(Figure(app), first) << "the same image in the same view";
        // A step of the loupe and back, and a turn of the picture and back.
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEquals, 0, true));
        EXPECT_EQ(Figure(app), TrueFigure(app));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kMinus, 0, true));
        EXPECT_EQ(Figure(app), first);
        for (EOsKey key : {EOsKey::kCloseBracket, EOsKey::kOpenBracket}) {
            ASSERT_TRUE(app.Key("ReviewWin", key, 0, true));
            ASSERT_TRUE(journey::WaitForNewPicture(app));
            EXPECT_EQ(Figure(app), TrueFigure(app)) << "after a turn";
        }
        EXPECT_EQ(Figure(app), first);
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
