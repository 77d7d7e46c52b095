// A card of two thousand images through the real program and script: the browser shows the
// camera's images and every Large thumbnail is seen once, scrolled to the end, then all of them
// are downloaded. The thumbnails off the screen hold no cache memory, so the download dialog
// reads every image's properties and the download takes them all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BrowserFixtures.h"
#include "CamProtocol.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FSanitizers.h"
#include "FScopedTempFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "SimCameraTest.h"
#include "ThumbnailPages.h"

namespace
{

// Under the sanitizers, as many as make the Large thumbnails of their previews alone pass the
// cache's 120 MiB.
#if RB_UNDER_ASAN
constexpr int kCardImages = 900;
#else
constexpr int kCardImages = 2000;
#endif

std::string CardPath(int i)
{
    char name[64];
    std::snprintf(name, sizeof(name), "/cf/images/IMG_%04d.q7f", i);
    return name;
}

class CameraThousandsJourney : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        m_camera.AddFile("/dev/Time", Words({1700000000}), SimCamera::kDefaultFlags | kCamStatusWholeFile);
        browsertest::RawOptions options;
        options.cols = 32;
        options.rows = 24;
        options.previewCols = 16;
        options.previewRows = 12;
        for (int i = 1; i <= kCardImages; ++i) {
            options.idByte = uint8_t(i);
            const rawtest::Bytes raw = browsertest::MakeRaw(options);
            m_camera.AddFile(CardPath(i), SimCamera::Bytes(raw.begin(), raw.end()));
        }
        Plug();
    }
};

} // namespace

TEST_F(CameraThousandsJourney, EveryThumbnailShownThenAllDownloaded)
{
    FScopedTempFolder destination;
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        const CameraDownloadObjects found = FindCameraDownloadObjects(app);
        auto* const camera = found.camera;
        auto* const browser = found.browser;
        auto* const view = found.view;
        auto* const download = found.download;
        auto* const progress = found.progress;
        ASSERT_TRUE(camera && browser && view && download && progress);
        ASSERT_TRUE(RunUntilCamera(
            app, camera, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }, 200));
        ASSERT_TRUE(RunUntilInTime(app, [&] {
            auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin.Camera"));
            return button && button->GetState() != FUiButton::kDisabled;
        }));
        ASSERT_TRUE(app.Click("MainWin.Camera"));
        ASSERT_TRUE(browser->IsCameraMode());
        ASSERT_TRUE(RunUntilInTime(app, [&] { return view->GetCellCount() == kCardImages; }));
        FWideString large("Large");
        ASSERT_TRUE(app.Send("MainWin.Thumbs", "ThumbnailSize", &large));
        const FPagedThumbnails paged = PageThroughThumbnails(app);
        EXPECT_EQ(paged.shown, kCardImages);
        EXPECT_LE(paged.mostHeld, 3 * view->GetColumns() * (view->GetVisibleRows() + 1));

        ASSERT_TRUE(app.Click("MainWin.Download"));
        ASSERT_TRUE(DownloadDialogReady(app));
        EXPECT_EQ(download->GetList().GetCount(), kCardImages);
        FWideString native = WideFromUtf8(destination.GetPath());
        app.Send("DownloadWin.DstDir", "SetText", &native);
        ASSERT_TRUE(app.Click("DownloadWin.OK"));
        ASSERT_TRUE(RunUntilInTime(app, [&] { return !download->IsLooking(); }));
        EXPECT_TRUE(RunUntilInTime(app, [&] {
            return progress->GetWaitingCount() == 0 && !progress->IsBatchRunning() &&
                   progress->GetState() == FUiProgressWindow::kIdle;
        }));
        EXPECT_FALSE(app.Window("ProgressErrWin")->IsVisible());
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(harness.BodyRan());
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(destination.GetPath()))
        files += file.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, kCardImages);
}
