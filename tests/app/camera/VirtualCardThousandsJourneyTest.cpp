// A virtual camera's card of two thousand raws through the real program and script, with the
// camera's poll running: F4 shows the card, its first screen of thumbnails is drawn, and a
// download with "Delete from camera" takes every image. The virtual camera lists its folder as
// a camera does, so the listings it made tell what the program asked of the card: a few, not
// a few for each image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FImageFileListEntry.h"
#include "FSanitizers.h"
#include "FScopedTempFolder.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "StandInJourney.h"

namespace
{

// Under the sanitizers, fewer: the same questions per image, in a time they can afford.
#if RB_UNDER_ASAN
constexpr int kVirtualCardImages = 600;
#else
constexpr int kVirtualCardImages = 2000;
#endif

// Listings of the whole run: the card for the browser, the count of its images, the download
// dialog's own read, and a few more for changes of the card.
constexpr uint64_t kVirtualCardListings = 12;

// Every cell of the first screen shows its thumbnail.
bool VirtualCardScreenDrawn(const FUiThumbnails& view)
{
    const int screen = std::min(view.GetCellCount(), view.GetColumns() * view.GetVisibleRows());
    if (screen <= 0)
        return false;
    for (int i = 0; i < screen; ++i) {
        const ThumbnailCell* cell = view.GetCell(i);
        if (!cell || !cell->entry || !cell->entry->m_pThumbnail)
            return false;
    }
    return true;
}

class VirtualCardThousandsJourney : public StandInJourneyTest
{
};

} // namespace

TEST_F(VirtualCardThousandsJourney, F4ShowsTheCardAndADownloadWithDeleteTakesEveryImage)
{
    PlugVirtualCard(m_root, m_image, kVirtualCardImages);
    FScopedTempFolder start, destination;
    const uint64_t listingsBefore = VirtualCamListingsMade();
    const uint64_t examinedBefore = VirtualCamEntriesExamined();
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            const CameraDownloadObjects found = FindCameraDownloadObjects(app);
            auto* const camera = found.camera;
            auto* const browser = found.browser;
            auto* const view = found.view;
            auto* const download = found.download;
            auto* const progress = found.progress;
            ASSERT_TRUE(camera && browser && view && download && progress);
            ShowTheVirtualCard(app);
            ASSERT_TRUE(RunUntilInTime(app,
                                       [&] {
                                           return !browser->GetList().IsReading() &&
                                                  view->GetCellCount() == kVirtualCardImages;
                                       }))
                << view->GetCellCount() << " of " << kVirtualCardImages << " images listed";
            ASSERT_TRUE(RunUntilInTime(app, [&] { return VirtualCardScreenDrawn(*view); }))
                << "the first screen's thumbnails were not drawn";

            DownloadWithDelete(app, destination.GetPath(), kVirtualCardImages);
            ASSERT_TRUE(RunUntilInTime(app, [&] {
                return progress->GetWaitingCount() == 0 && !progress->IsBatchRunning() &&
                       progress->GetState() == FUiProgressWindow::kIdle;
            }));
            EXPECT_FALSE(app.Window("ProgressErrWin")->IsVisible());
            app.Send("MainWin", "Close");
        },
        start.GetPath());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(harness.BodyRan());
    const uint64_t listings = VirtualCamListingsMade() - listingsBefore;
    const uint64_t examined = VirtualCamEntriesExamined() - examinedBefore;
    EXPECT_LE(listings, kVirtualCardListings) << examined << " entries looked at";
    EXPECT_LE(examined, kVirtualCardListings * (kVirtualCardImages + 1));
    EXPECT_EQ(RegularFilesIn(destination.GetPath()), kVirtualCardImages);
    EXPECT_EQ(RegularFilesIn(m_root.Join("VirtualCamera/cf/images")), 0)
        << "every image copied is deleted from the camera";
}
