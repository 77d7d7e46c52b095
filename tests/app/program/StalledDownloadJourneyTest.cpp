// A download from a storage that holds every call: the windows go on ticking, the window's
// thread never waits at the storage, and the download ends once, whole, when it lets go.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FTempDiskFolder.h"
#include "FUiCopyCameraWindow.h"
#include "FUiProgressWindow.h"
#include "FWorkLanes.h"

using namespace browsertest;

namespace
{

const char* const kHeldDownloadNames[] = {"a.q7f", "b.q7f", "c.q7f"};

struct HeldDownloadLatchOpener {
    ~HeldDownloadLatchOpener() { GetLatchStorageClass().ResetControls(); }
};

bool HeldDownloadDone(const FUiProgressWindow& progress)
{
    return progress.GetWaitingCount() == 0 && !progress.IsBatchRunning() &&
           progress.GetState() == FUiProgressWindow::kIdle;
}

} // namespace

TEST(StalledDownloadJourney, ADownloadFromAHeldStorageLeavesTheWindowsTickingAndEndsWhole)
{
    FTempDiskFolder folder;
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        RawOptions options;
        options.cols = 64 + 16 * i;
        const rawtest::Bytes raw = MakeRaw(options);
        sources.emplace_back(raw.begin(), raw.end());
        ASSERT_TRUE(folder.WriteFile(kHeldDownloadNames[i], sources.back()));
    }
    FScopedTempFolder destination;
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.ResetControls();
    HeldDownloadLatchOpener opener;
    FWideString target = folder.GetUrl();
    if (!Utf8FromWide(target).ends_with("/"))
        target += FWideString("/");
    latch.SetTarget(target);

    FAppHarness harness;
    int batchStarts = 0;
    harness.Start(
        [&](FAppHarness& app) {
            auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_TRUE(dialog && progress);
            FWideString root("latch://");
            ASSERT_TRUE(app.Send("DownloadWin.WinMgr", "DownloadDir", &root));
            ASSERT_TRUE(app.WaitFor([&] { return !dialog->IsScanning(); }, 100));
            ASSERT_EQ(dialog->GetList().GetCount(), 3);
            FWideString native = WideFromUtf8(destination.GetPath());
            app.Send("DownloadWin.DstDir", "SetText", &native);
            ASSERT_TRUE(app.Watch("DownloadWin.WinMgr", "ON_START_DOWNLOAD_BATCH"));

            latch.ResetControls();
            latch.SetHoldEverything(true);
            latch.CloseLatch();
            const std::thread::id window = std::this_thread::get_id();
            ASSERT_TRUE(app.Send("DownloadWin.WinMgr", "PerformDownload"));
            // The copy reaches the storage on a worker and waits there ...
            ASSERT_TRUE(app.WaitFor([&] { return latch.GetWaitingReads() > 0; }, 10));
            // ... while the windows tick on, their thread never at the storage.
            app.RunTicks(50);
            EXPECT_FALSE(latch.HasHeld(window));
            EXPECT_FALSE(HeldDownloadDone(*progress));
            latch.OpenLatch();
            ASSERT_TRUE(app.WaitFor([&] { return HeldDownloadDone(*progress); }, 100));
            EXPECT_FALSE(latch.HasHeld(window));
            EXPECT_FALSE(app.Window("ProgressErrWin")->IsVisible());
            for (const std::string& line : app.Log())
                batchStarts += line.find("ON_START_DOWNLOAD_BATCH") != std::string::npos;
            latch.ResetControls();
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_EQ(batchStarts, 1);
    // Each image copied once and whole, nothing else left in the destination.
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(destination.GetPath()))
        names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.q7f", "b.q7f", "c.q7f"}));
    for (int i = 0; i < 3; ++i) {
        std::string copied;
        EXPECT_TRUE(destination.ReadFile(kHeldDownloadNames[i], copied));
        EXPECT_TRUE(copied == sources[static_cast<size_t>(i)]) << kHeldDownloadNames[i];
    }
}
