// A download from the virtual camera, through the real program and script: its card is the
// folder the browser shows, and a download into that folder with "Delete from camera" is
// refused before anything is written or deleted, with a notice that says why; a download the
// camera leaves (pulled, or its card taken out) stops there and one notice says so; an image
// taken off the card by other means is never told as still on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "BatchEnding.h"
#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FScopedTempFolder.h"
#include "FUiHVBox.h"
#include "FUiIpObject.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "StandInJourney.h"

namespace
{

class VirtualCameraJourney : public StandInJourneyTest
{
};

} // namespace

// The virtual camera's card is the folder the browser shows: the dialog proposes that folder,
// and a download into it with "Delete from camera" would replace each image by itself and
// then delete it.
TEST_F(VirtualCameraJourney, TheVirtualCamerasOwnFolderIsRefused)
{
    WriteStandInCard(m_root, "VirtualCamera", m_image);
    ASSERT_TRUE(m_root.WriteFile("VirtualCamera/Connected", ""));
    VirtualCamSetRoot(m_root.Join("VirtualCamera"));
    RegisterProcessCameraClass();
    const std::string images = m_root.Join("VirtualCamera/cf/images");
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_NE(progress, nullptr);
            DownloadWithDelete(app);
            FWideString proposed;
            ASSERT_TRUE(app.Send("DownloadWin.DstDir", "GetText", &proposed));
            EXPECT_EQ(Utf8FromWide(proposed), images) << "the browser's folder is proposed";
            EXPECT_EQ(JourneyText(app, "DownloadWin.Notice"), kOntoSourceNotice);
            EXPECT_TRUE(JourneyShown(app, "DownloadWin"));
            app.RunTicks(20);
            EXPECT_FALSE(progress->IsBatchRunning());
            EXPECT_FALSE(JourneyShown(app, "OverwriteWin") || JourneyShown(app, "MultiOverwriteWin"));
            app.Send("MainWin", "Close");
        },
        images);
    EXPECT_EQ(status, 0);
    std::string left;
    EXPECT_TRUE(m_root.ReadFile("VirtualCamera/cf/images/IMG_0001.q7f", left));
    EXPECT_TRUE(left == m_image) << "the image is gone or changed";
}

// As a photographer does it, with a card of a few dozen raws: once the fifth image is copied
// the camera is pulled (its folder's "Connected" goes), or its card is taken out ("dev/CF" says
// a capacity of 0). The download stops at the next image, the progress window closes, and one
// notice says why, with the true counts and each image not copied named; the copies made are
// whole and the card keeps every image.
TEST_F(VirtualCameraJourney, ADownloadTheCameraLeavesStopsThereAndSaysWhy)
{
    constexpr int kImages = 30;
    constexpr int kCopiedBefore = 5;
    const struct {
        const char* what;
        bool card;
        const char* heading;
        const char* failed;
        const char* notTried;
    } cases[] = {
        {"camera pulled", false, "The camera was disconnected.", "the camera was disconnected",
         "not tried: the camera was disconnected"},
        {"card taken out", true, "The memory card was taken out of the camera.",
         "the memory card was taken out", "not tried: the memory card was taken out"},
    };
    using Clock = std::chrono::steady_clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FScopedTempFolder root, destination;
        WriteStandInCard(root, "VirtualCamera", m_image);
        ASSERT_NO_FATAL_FAILURE(LinkStandInImages(root, "VirtualCamera", kImages));
        ASSERT_TRUE(root.WriteFile("VirtualCamera/Connected", ""));
        VirtualCamSetRoot(root.Join("VirtualCamera"));
        RegisterProcessCameraClass();
        const std::string camera = root.Join("VirtualCamera");
        auto placed = std::make_shared<std::atomic<int>>(0);
        auto departed = std::make_shared<std::atomic<bool>>(false);
        Clock::time_point departure, ended;
        int ticks = 0;
        BatchEnding end;
        bool progressShown = true, otherNotice = true;
        FAppHarness harness;
        const int status = harness.Start(
            [&](FAppHarness& app) {
                auto* bridge = dynamic_cast<FUiIpObject*>(app.Object("ProgressWin.Bridge"));
                auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
                ASSERT_TRUE(bridge && progress);
                // On the copy's worker, once the fifth copy is in place.
                bridge->SetCopyPlacedHook([&, placed, departed] {
                    if (++*placed != kCopiedBefore)
                        return;
                    if (c.card)
                        root.WriteFile("VirtualCamera/dev/CF", std::string(8, '\0'));
                    else
                        std::filesystem::rename(camera + "/Connected", root.Join("Connected"));
                    departure = Clock::now();
                    departed->store(true);
                });
                ASSERT_NO_FATAL_FAILURE(DownloadFromCard(app, destination.GetPath(), kImages, false));
                ASSERT_TRUE(RunUntilInTime(app, [&] { return departed->load(); }));
                ASSERT_TRUE(RunUntilInTime(app, [&] {
                    ++ticks;
                    return !progress->IsBatchRunning() && progress->GetWaitingCount() == 0;
                }));
                ended = Clock::now();
                bridge->SetCopyPlacedHook({});
                end = ReadBatchEnding(app);
                progressShown = JourneyShown(app, "ProgressWin");
                otherNotice = JourneyShown(app, "MessageWin") || JourneyShown(app, "CopyNoteWin") ||
                              JourneyShown(app, "BatchDoneWin");
                app.Send("ProgressErrWin", "Hide");
                app.Send("MainWin", "Close");
            },
            root.Join("VirtualCamera/cf/images"));
        EXPECT_EQ(status, 0);
        std::printf("%s: from the departure to the end of the download: %.1f ms, %d ticks\n", c.what,
                    std::chrono::duration<double, std::milli>(ended - departure).count(), ticks);
        EXPECT_FALSE(progressShown) << "the progress window stayed";
        EXPECT_FALSE(otherNotice) << "more than one notice";
        int copied = 0;
        for (const auto& file : std::filesystem::directory_iterator(destination.GetPath())) {
            std::string bytes;
            EXPECT_TRUE(destination.ReadFile(file.path().filename().string(), bytes) && bytes == m_image)
                << file.path() << " is not whole";
            ++copied;
        }
        EXPECT_EQ(copied, kCopiedBefore);
        ExpectStopped(end, c.heading, c.failed, c.notTried, kCopiedBefore, kImages);
        if (!end.names.empty()) {
            EXPECT_EQ(end.names[0].rfind("IMG_0006.q7f", 0), 0u) << end.names[0];
        }
        int left = 0;
        for (const auto& file : std::filesystem::directory_iterator(root.Join("VirtualCamera/cf/images")))
            left += file.is_regular_file() ? 1 : 0;
        EXPECT_EQ(left, kImages) << "the card lost images";
    }
}

// As a tester does it on the virtual camera, from the folder's view or the camera's: once some
// images are copied, an image further on is taken off the card, the last one too, so that the
// card is empty when its turn comes. The download copies every other image, and its ending names
// that one as no longer on the camera, with nothing that says its original is kept; the browser
// no longer shows it, and a card the download emptied is shown empty.
TEST_F(VirtualCameraJourney, AnImageGoneFromTheCardBeforeItsTurnIsToldAsSuch)
{
    constexpr int kImages = 12;
    const struct {
        const char* what;
        bool deleteSources;
        bool cameraView;
        // Taken off the card once this many images are copied.
        int copied;
        const char* gone;
    } cases[] = {
        {"keep on camera, from the folder's view", false, false, 5, "IMG_0009.q7f"},
        {"delete from camera, from the folder's view", true, false, 5, "IMG_0009.q7f"},
        {"delete from camera, from the camera's view", true, true, 5, "IMG_0009.q7f"},
        {"delete from camera, the last image, from the camera's view", true, true, kImages - 1,
         "IMG_0012.q7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool deleteSources = c.deleteSources;
        FScopedTempFolder root, destination;
        ASSERT_NO_FATAL_FAILURE(PlugVirtualCard(root, m_image, kImages));
        const std::string images = root.Join("VirtualCamera/cf/images");
        auto placed = std::make_shared<std::atomic<int>>(0);
        BatchEnding end;
        bool goneShown = true;
        int shownAfter = -1;
        FAppHarness harness;
        const int status = harness.Start(
            [&](FAppHarness& app) {
                auto* bridge = dynamic_cast<FUiIpObject*>(app.Object("ProgressWin.Bridge"));
                ASSERT_NE(bridge, nullptr);
                bridge->SetCopyPlacedHook([&, placed] {
                    if (++*placed == c.copied)
                        std::remove((images + "/" + c.gone).c_str());
                });
                if (c.cameraView) {
                    ASSERT_NO_FATAL_FAILURE(ShowTheVirtualCard(app));
                }
                ASSERT_NO_FATAL_FAILURE(DownloadFromCard(app, destination.GetPath(), kImages, deleteSources));
                end = WaitForBatchEnding(app);
                bridge->SetCopyPlacedHook({});
                auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
                auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
                ASSERT_TRUE(browser && thumbs);
                const auto shows = [&] {
                    for (ThumbnailCell* cell = thumbs->GetFirstCell(); cell; cell = cell->next)
                        if (cell->entry && Utf8FromWide(cell->entry->m_usFileName) == c.gone)
                            return true;
                    return false;
                };
                const int left = deleteSources ? 0 : kImages - 1;
                RunUntilInTime(app, [&] { return !shows() && thumbs->GetCellCount() == left; });
                goneShown = shows();
                shownAfter = thumbs->GetCellCount();
                app.Send("ProgressErrWin", "Hide");
                app.Send("MainWin", "Close");
            },
            images);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(end.shown) << "no ending";
        EXPECT_EQ(end.line1, "Not every image was written.");
        EXPECT_EQ(end.line2, " ");
        EXPECT_EQ(end.count, std::to_string(kImages - 1));
        EXPECT_EQ(end.leftOut, "1");
        EXPECT_EQ(end.names, std::vector<std::string>{std::string(c.gone) + " — no longer on the camera"});
        EXPECT_EQ(RegularFilesIn(destination.GetPath()), kImages - 1);
        EXPECT_EQ(RegularFilesIn(images), deleteSources ? 0 : kImages - 1);
        EXPECT_FALSE(goneShown) << "the browser still shows the image gone from the card";
        EXPECT_EQ(shownAfter, deleteSources ? 0 : kImages - 1);
    }
}

// As a tester does it from the camera's view, with "Delete from camera": the last image is
// taken off the card once it is copied, before the download removes it. The download is
// complete and tells every original as removed, none as still on the camera, and the view
// no longer shows the image.
TEST_F(VirtualCameraJourney, AnImageTakenOffTheCardOnceCopiedIsToldAsRemoved)
{
    constexpr int kImages = 4;
    FScopedTempFolder root, destination;
    ASSERT_NO_FATAL_FAILURE(PlugVirtualCard(root, m_image, kImages));
    const std::string images = root.Join("VirtualCamera/cf/images");
    auto placed = std::make_shared<std::atomic<int>>(0);
    bool done = false, notRemovedShown = true;
    std::string removed, kept, written;
    int shownAfter = -1;
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* bridge = dynamic_cast<FUiIpObject*>(app.Object("ProgressWin.Bridge"));
            auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            ASSERT_TRUE(bridge && thumbs);
            // On the copy's worker, once the last copy is in place.
            bridge->SetCopyPlacedHook([&, placed] {
                if (++*placed == kImages)
                    std::remove((images + "/IMG_0004.q7f").c_str());
            });
            ASSERT_NO_FATAL_FAILURE(ShowTheVirtualCard(app));
            ASSERT_NO_FATAL_FAILURE(DownloadFromCard(app, destination.GetPath(), kImages, true));
            WaitForBatchEnding(app);
            bridge->SetCopyPlacedHook({});
            done = JourneyShown(app, "BatchDoneWin");
            written = JourneyText(app, "BatchDoneWin.Count");
            removed = JourneyText(app, "BatchDoneWin.Sources.Removed");
            kept = JourneyText(app, "BatchDoneWin.Sources.Kept");
            auto* notRemoved = dynamic_cast<FUiHVBox*>(app.Object("BatchDoneWin.Sources.NotRemoved"));
            notRemovedShown = notRemoved && !notRemoved->IsHidden();
            RunUntilInTime(app, [&] { return thumbs->GetCellCount() == 0; });
            shownAfter = thumbs->GetCellCount();
            app.Send("BatchDoneWin", "Hide");
            app.Send("MainWin", "Close");
        },
        images);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(done) << "the download did not end as complete";
    EXPECT_EQ(written, std::to_string(kImages));
    EXPECT_EQ(removed, std::to_string(kImages));
    EXPECT_EQ(kept, "0");
    EXPECT_FALSE(notRemovedShown) << "an original gone from the card is told as still on the camera";
    EXPECT_EQ(RegularFilesIn(destination.GetPath()), kImages);
    EXPECT_EQ(RegularFilesIn(images), 0);
    EXPECT_EQ(shownAfter, 0) << "the camera's view still shows the image gone from the card";
}

// A card with no raw image on it, empty or with only a JPEG: Download from Camera says there is
// nothing to download and offers no Download, so that no download of nothing starts; a click
// or Return on Download starts nothing, and no progress window comes.
TEST_F(VirtualCameraJourney, ACardWithoutRawImagesOffersNothingToDownload)
{
    const struct {
        const char* what;
        bool jpeg;
    } cases[] = {{"empty card", false}, {"only a JPEG", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FScopedTempFolder root, destination;
        WriteStandInCard(root, "VirtualCamera", m_image);
        std::filesystem::remove(root.Join("VirtualCamera/cf/images/IMG_0001.q7f"));
        if (c.jpeg) {
            const rawtest::Bytes jpeg = browsertest::MakeJpeg(32, 24);
            ASSERT_TRUE(root.WriteFile("VirtualCamera/cf/images/IMG_0002.JPG",
                                       std::string(jpeg.begin(), jpeg.end())));
        }
        ASSERT_TRUE(root.WriteFile("VirtualCamera/Connected", ""));
        VirtualCamSetRoot(root.Join("VirtualCamera"));
        RegisterProcessCameraClass();
        bool enabled = true, progressShown = true, running = true;
        std::string notice, allCount;
        FAppHarness harness;
        const int status = harness.Start(
            [&](FAppHarness& app) {
                auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
                auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
                auto* ok = dynamic_cast<FUiButton*>(app.Object("DownloadWin.OK"));
                ASSERT_TRUE(camera && progress && ok);
                ASSERT_TRUE(RunUntilInTime(app, [&] {
                    auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin.Download"));
                    return camera->IsConnected() && button && button->GetState() != FUiButton::kDisabled;
                }));
                ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'D', true));
                ASSERT_TRUE(DownloadDialogReady(app));
                FWideString native = WideFromUtf8(destination.GetPath());
                ASSERT_TRUE(app.Send("DownloadWin.DstDir", "SetText", &native));
                app.RunTicks(5);
                enabled = ok->GetState() != FUiButton::kDisabled;
                notice = JourneyText(app, "DownloadWin.Notice");
                allCount = JourneyText(app, "DownloadWin.AllCount");
                app.Click("DownloadWin.OK");
                app.Key("DownloadWin", EOsKey::kReturn);
                app.RunTicks(20);
                progressShown = JourneyShown(app, "ProgressWin");
                running = progress->IsBatchRunning();
                app.Send("DownloadWin", "Hide");
                app.Send("MainWin", "Close");
            },
            destination.GetPath());
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(enabled) << "Download offered with nothing to download";
        EXPECT_EQ(notice, "The card holds no raw images to download.");
        EXPECT_EQ(allCount.rfind("(0 images", 0), 0u) << allCount;
        EXPECT_FALSE(progressShown) << "a progress window came for nothing";
        EXPECT_FALSE(running);
        EXPECT_EQ(RegularFilesIn(destination.GetPath()), 0);
    }
}
