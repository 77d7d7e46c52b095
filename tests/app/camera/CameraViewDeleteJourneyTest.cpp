// A download with "Delete from camera" started while the browser shows the camera's card
// (F4), through the real program and script on the virtual camera: each image the download
// deletes leaves the view as it goes, and the view is drawn for it as one area with the
// window's update. Cell by cell, every removal drew the window once for each thumbnail that
// moved, which made the download several times slower than from a folder's view.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FHeadlessUiWindow.h"
#include "FScopedTempFolder.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "StandInJourney.h"

namespace
{

// More than a screen of the view: the first removals move every thumbnail shown.
constexpr int kCameraViewImages = 24;

// A tick's areas of the view drawn: the images gone, the scroll bar, and the window uncovered
// by a dialog that closed.
constexpr int kViewUpdatesPerTick = 3;

class CameraViewDeleteJourney : public StandInJourneyTest
{
};

// Every cell shows its thumbnail: none comes later to be drawn beside the removals.
bool EveryThumbnailShown(const FUiThumbnails& view, int cells)
{
    if (view.GetCellCount() != cells)
        return false;
    for (const ThumbnailCell* cell = view.GetFirstCell(); cell; cell = cell->next)
        if (!cell->entry || !cell->entry->m_pThumbnail)
            return false;
    return true;
}

} // namespace

TEST_F(CameraViewDeleteJourney, EachTickDrawsTheViewOnceForTheImagesGone)
{
    PlugVirtualCard(m_root, m_image, kCameraViewImages);
    FScopedTempFolder start, destination;
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            const CameraDownloadObjects found = FindCameraDownloadObjects(app);
            auto* const browser = found.browser;
            auto* const view = found.view;
            auto* const progress = found.progress;
            ASSERT_TRUE(browser && view && progress);
            auto* os = dynamic_cast<FHeadlessUiWindow*>(app.Window("MainWin")->GetOsWindow());
            ASSERT_NE(os, nullptr);
            ShowTheVirtualCard(app);
            ASSERT_TRUE(RunUntilInTime(app,
                                       [&] {
                                           return !browser->GetList().IsReading() &&
                                                  !browser->GetList().HasQueuedThumbnails() &&
                                                  EveryThumbnailShown(*view, kCameraViewImages);
                                       }))
                << view->GetCellCount() << " cells";

            DownloadWithDelete(app, destination.GetPath(), kCameraViewImages);
            // Per tick that took images out of the view: how many, and how many areas of the
            // view were drawn.
            int updates = 0;
            os->WatchPresented([&](const FRect& changed) { updates += changed.Intersects(view->GetRect()); });
            std::string seen;
            int worst = 0;
            int cells = view->GetCellCount();
            ASSERT_TRUE(
                RunUntilInTime(app,
                               [&] {
                                   const int gone = cells - view->GetCellCount();
                                   cells = view->GetCellCount();
                                   if (gone > 0) {
                                       seen += " " + std::to_string(gone) + ":" + std::to_string(updates);
                                       worst = std::max(worst, updates);
                                   }
                                   updates = 0;
                                   // The last image leaves once its deletion is seen, which may be after the
                                   // end.
                                   return progress->GetWaitingCount() == 0 && !progress->IsBatchRunning() &&
                                          progress->GetState() == FUiProgressWindow::kIdle && cells == 0;
                               }))
                << cells << " images still shown";
            os->WatchPresented({});
            EXPECT_LE(worst, kViewUpdatesPerTick) << "images gone:areas drawn, per tick:" << seen;
            // Nothing of the card is left to show, and the counts say so.
            EXPECT_EQ(browser->GetList().GetCount(), 0);
            EXPECT_EQ(JourneyText(app, "MainWin.StatusImages"), "0 images on the camera");
            EXPECT_FALSE(app.Window("ProgressErrWin")->IsVisible());
            app.Send("MainWin", "Close");
        },
        start.GetPath());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_EQ(RegularFilesIn(destination.GetPath()), kCameraViewImages);
    EXPECT_EQ(RegularFilesIn(m_root.Join("VirtualCamera/cf/images")), 0)
        << "every image copied is deleted from the camera";
}
