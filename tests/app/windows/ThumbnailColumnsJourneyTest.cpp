// The browser's columns fill its view at every thumbnail size, spaced no wider than its rows
// and centred, through the real program and script: the main window is sized as a user sizes
// it so that the view is 1,170 pixels wide, and each size is chosen with its key.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FTempDiskFolder.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"

namespace
{

TEST(ThumbnailColumnsJourney, AViewOf1170PixelsIsFilledAtEverySize)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 12, 70));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* window = app.Window("MainWin");
        auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
        ASSERT_TRUE(window && thumbs);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 12), nullptr);
        // Sized as the user drags the window's edge, until the view is 1,170 pixels wide.
        FRect frame;
        window->GetWindowRect(frame);
        int width = frame.Width(), height = std::max(frame.Height(), 900);
        for (int tries = 0; tries < 4 && thumbs->GetRect().Width() != 1170; ++tries) {
            width += 1170 - thumbs->GetRect().Width();
            window->OnOsResize(width, height);
            HeadlessPumpUntilIdle();
        }
        ASSERT_EQ(thumbs->GetRect().Width(), 1170);
        const FRect view = thumbs->GetRect();
        const int right = thumbs->GetScrollbar()->GetRect().left;
        struct Size {
            char key;
            int columns;
        };
        // Four Large columns fit beside the scroll bar; four Detailed ones (320 each) do not.
        for (const Size& size : {Size{'1', 10}, Size{'2', 6}, Size{'3', 4}, Size{'4', 3}}) {
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kDigit, size.key));
            HeadlessPumpUntilIdle();
            SCOPED_TRACE(std::string("size key ") + size.key);
            EXPECT_EQ(thumbs->GetColumns(), size.columns);
            // The first row: its columns spaced evenly, never wider apart than its rows, and
            // the same band at the view's left edge as before the scroll bar.
            const int columns = thumbs->GetColumns();
            std::vector<int> gaps;
            for (int c = 1; c < columns; ++c)
                gaps.push_back(thumbs->GetCell(c)->rect.left - thumbs->GetCell(c - 1)->rect.right);
            const int rowGap = thumbs->GetCell(columns)->rect.top - thumbs->GetCell(0)->rect.bottom;
            const auto [least, most] = std::minmax_element(gaps.begin(), gaps.end());
            const int leftBand = thumbs->GetCell(0)->rect.left - (view.left + 1);
            const int rightBand = right - thumbs->GetCell(columns - 1)->rect.right;
            EXPECT_LE(*most - *least, 1) << "gaps between the columns";
            EXPECT_GE(*least, 4) << "the cells touch";
            EXPECT_LE(*most, rowGap) << "the columns lie further apart than the rows";
            EXPECT_LE(std::abs(leftBand - rightBand), 1)
                << "the grid is off the middle: " << leftBand << " pixels at the left, " << rightBand
                << " before the scroll bar";
            EXPECT_GE(std::min(leftBand, rightBand), *least - 1);
        }
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
