// The browser's columns fill its view at every thumbnail size, through the real program and
// script: the main window is sized as a user sizes it so that the view is 1,170 pixels wide,
// and each size is chosen with its key.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
            // The first row: evenly spaced from the view's left edge to its scroll bar.
            int least = view.Width(), most = 0, from = view.left + 1;
            for (int c = 0; c < thumbs->GetColumns(); ++c) {
                const FRect cell = thumbs->GetCell(c)->rect;
                least = std::min(least, cell.left - from);
                most = std::max(most, cell.left - from);
                from = cell.right;
            }
            const int band = right - from;
            EXPECT_LE(most - least, 1) << "gaps between the columns";
            EXPECT_LE(std::abs(band - least), 1)
                << "the band left of the scroll bar is " << band << " pixels, the gaps " << least;
            EXPECT_GE(least, 4) << "the cells touch";
        }
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
