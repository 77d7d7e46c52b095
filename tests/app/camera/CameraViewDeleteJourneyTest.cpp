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
#include "FIPEngineService.h"
#include "FImageFileListEntry.h"
#include "FScopedTempFolder.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "StandInJourney.h"
#include "TestWait.h"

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

// Every cell on screen shows its picture.
bool ScreenShowsPictures(const FUiThumbnails& view)
{
    const int first = view.GetFirstRow() * view.GetColumns();
    const int end = std::min(view.GetCellCount(), first + view.GetColumns() * view.GetVisibleRows());
    for (int i = first; i < end; ++i)
        if (!view.GetCell(i)->entry->m_pThumbnail)
            return false;
    return end > first;
}

// The cells that show no picture although the list holds the image's thumbnail, by name.
std::string PicturesHeldButNotShown(const FUiThumbnails& view, const FImageFileList& list)
{
    std::string names;
    for (const ThumbnailCell* cell = view.GetFirstCell(); cell; cell = cell->next) {
        const FImageFileListEntry* held = list.FindByURL(cell->entry->m_usURL);
        if (held && held->m_pThumbnail && !cell->entry->m_pThumbnail)
            names += " " + std::string(cell->entry->m_usFileName.GetNarrow());
    }
    return names;
}

} // namespace

// While a download deletes the card's images from the front, those behind them move up the
// view and onto the screen. The list makes their thumbnails as they come near the screen; the
// view hears of the images gone a few times a second, so a thumbnail often comes while the
// view still places its image a few cells further on, outside the cells it keeps pictures
// for. It must still show it once the image has moved up: most images reached the screen as
// placeholders.
TEST_F(CameraViewDeleteJourney, ImagesMovingOntoTheScreenShowTheirPictures)
{
    constexpr int kImages = 400;
    PlugVirtualCard(m_root, m_image, kImages);
    FScopedTempFolder start;
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            const CameraDownloadObjects found = FindCameraDownloadObjects(app);
            auto* const browser = found.browser;
            auto* const view = found.view;
            ASSERT_TRUE(browser && view);
            FIPEngineService* engine = GetIPEngineService();
            ASSERT_NE(engine, nullptr);
            ShowTheVirtualCard(app);
            const FImageFileList& list = browser->GetList();
            const auto settled = [&] {
                return !list.IsReading() && !list.HasQueuedThumbnails() &&
                       view->GetCellCount() == list.GetCount();
            };
            ASSERT_TRUE(RunUntilInTime(app, [&] { return list.GetCount() == kImages && settled(); }));
            ASSERT_TRUE(ScreenShowsPictures(*view));
            // The cells that keep pictures: the screen's rows and as many again below them.
            const int columns = view->GetColumns();
            const int screenRows = view->GetVisibleRows();
            const int keptRows = 2 * (screenRows + 1);
            // Rounds of one row each, until the row that came into the kept cells in the second
            // round has reached the screen.
            const int rounds = keptRows - screenRows + 2;
            ASSERT_GT(kImages, (keptRows + rounds) * columns) << columns << " columns";

            for (int round = 0; round < rounds; ++round) {
                // A row of images deleted, as the download tells of each: the list lets them go
                // at once and asks for the thumbnails of those that take their places.
                std::vector<FWideString> gone;
                for (const FImageFileListEntry* e = list.m_pHead; e && int(gone.size()) < columns;
                     e = e->m_pNext)
                    gone.push_back(e->m_usURL);
                for (FWideString& url : gone)
                    ASSERT_TRUE(app.Send("MainWin.WinMgr", "DeletingImage", &url));
                // A tick asks the engine; its answers come before the view hears of the row gone,
                // as on a busy window.
                app.RunTicks(1);
                ASSERT_TRUE(WaitUntil([&] { return !list.HasQueuedThumbnails(); },
                                      [&] {
                                          engine->WaitForDelivery(std::chrono::milliseconds(5));
                                          engine->Deliver();
                                      }));
                ASSERT_TRUE(RunUntilInTime(app, settled)) << "round " << round;
                ASSERT_EQ(PicturesHeldButNotShown(*view, list), "") << "round " << round;
            }
            EXPECT_TRUE(ScreenShowsPictures(*view));
            app.Send("MainWin", "Close");
        },
        start.GetPath());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(harness.BodyRan());
}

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
