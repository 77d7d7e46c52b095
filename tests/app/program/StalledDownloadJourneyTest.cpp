// A download from a storage that holds every call: the windows go on ticking, the window's
// thread never waits at the storage, and the download ends once, whole, when it lets go.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FImageFileList.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FTempDiskFolder.h"
#include "FUiCopyCameraWindow.h"
#include "FUiProgressWindow.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

using namespace browsertest;

namespace
{

// The order matters: the index picks the expected bytes in the list of sources, and the sorted
// directory listing at the end is compared with the same three names.
const char* const kHeldDownloadNames[] = {"a.q7f", "b.q7f", "c.q7f"};

// This also holds before a download has begun, when nothing waits and the state is idle. Callers
// therefore pair it with a count of starts above zero to tell "ended" from "not begun".
bool HeldDownloadDone(const FUiProgressWindow& progress)
{
    return progress.GetWaitingCount() == 0 && !progress.IsBatchRunning() &&
           progress.GetState() == FUiProgressWindow::kIdle;
}

// Counts starts rather than looking for one, so that a second batch started by mistake shows as 2.
long HeldDownloadStarts(const FAppHarness& app)
{
    const std::vector<std::string> log = app.Log();
    return std::count(log.begin(), log.end(), "ON_START_DOWNLOAD_BATCH");
}

struct HeldDownloadCase {
    const char* name;
    // The destination is looked at through the held storage, in this folder of it; else it is
    // an ordinary folder and only the camera's side is held.
    const char* heldDestination;
};

const HeldDownloadCase kHeldDownloadCases[] = {
    {"the copies held", nullptr},
    {"the destination held at the start", "dl"},
};

} // namespace

TEST(StalledDownloadJourney, ADownloadFromAHeldStorageLeavesTheWindowsTickingAndEndsWhole)
{
    for (const HeldDownloadCase& c : kHeldDownloadCases) {
        SCOPED_TRACE(c.name);
        FTempDiskFolder folder;
        std::vector<std::string> sources;
        for (int i = 0; i < 3; ++i) {
            RawOptions options;
            // Widths of 64, 80 and 96, so the images differ and a copy that landed under the wrong
            // name fails the byte comparison.
            options.cols = 64 + 16 * i;
            const rawtest::Bytes raw = MakeRaw(options);
            sources.emplace_back(raw.begin(), raw.end());
            ASSERT_TRUE(folder.WriteFile(kHeldDownloadNames[i], sources.back()));
        }
        FScopedTempFolder typed;
        // Where the files must end up, which need not be what is typed into the dialog: in the
        // second case the opener leads to "dl" while the typed path stays the temporary folder.
        std::string destination = typed.GetPath();
        if (c.heldDestination) {
            ASSERT_TRUE(folder.MakeFolder(c.heldDestination));
            destination = folder.GetPath() + "/" + c.heldDestination;
        }
        // Declared before the harness, so it is destroyed after it and the latch outlives the
        // program that uses it.
        FLatchOnFolder held(folder.GetUrl());
        FLatchStorageClass& latch = *held;

        FAppHarness harness;
        harness.Start(
            [&](FAppHarness& app) {
                auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
                auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
                ASSERT_TRUE(dialog && progress);
                if (c.heldDestination) {
                    FWideString held("latch://");
                    held += FWideString(c.heldDestination);
                    held += FWideString("/");
                    dialog->SetFolderOpener([held](const FWideString&, FWideString& fileName) {
                        return OpenFolderURL(held, fileName, false);
                    });
                }
                FWideString root("latch://");
                ASSERT_TRUE(app.Send("DownloadWin.WinMgr", "DownloadDir", &root));
                // The scan reads the storage as well, so it has to be over before the latch
                // closes; otherwise the read found waiting below could be the scan's.
                ASSERT_TRUE(app.WaitFor([&] { return !dialog->IsScanning(); }, 100));
                ASSERT_EQ(dialog->GetList().GetCount(), 3);
                ASSERT_TRUE(app.Send("DownloadWin", "Show"));
                FWideString native = WideFromUtf8(typed.GetPath());
                app.Send("DownloadWin.DstDir", "SetText", &native);
                // Watched before the download is asked for, so that its start is in the log that
                // HeldDownloadStarts counts.
                ASSERT_TRUE(app.Watch("DownloadWin.WinMgr", "ON_START_DOWNLOAD_BATCH"));

                // The latch is set and closed before the download is asked for, so its first call
                // to the storage is already held.
                latch.ResetControls();
                latch.SetHoldEverything(true);
                latch.CloseLatch();
                const std::thread::id window = std::this_thread::get_id();
                ASSERT_TRUE(app.Send("DownloadWin.WinMgr", "PerformDownload"));
                // The download reaches the storage on a worker and waits there ...
                ASSERT_TRUE(app.WaitFor([&] { return latch.GetWaitingReads() > 0; }, 10));
                // ... while the windows tick on, their thread never at the storage.
                app.RunTicks(50);
                EXPECT_FALSE(latch.HasHeld(window));
                // Neither half is enough alone: the progress window is idle before the batch
                // starts, and a started batch may still be waiting.
                EXPECT_FALSE(HeldDownloadDone(*progress) && HeldDownloadStarts(app) > 0);
                // Pressed again while it waits: still one download.
                if (c.heldDestination) {
                    // The look at the destination is still held here, so the second press meets a
                    // download under way; the count of 1 further down shows that it started no
                    // other.
                    EXPECT_TRUE(dialog->IsLooking());
                    ASSERT_TRUE(app.Send("DownloadWin.WinMgr", "PerformDownload"));
                }
                latch.OpenLatch();
                // The start must be in the log too: between the end of the look and the start of
                // the batch, the other conditions could hold with nothing copied.
                ASSERT_TRUE(app.WaitFor(
                    [&] {
                        return HeldDownloadStarts(app) > 0 && !dialog->IsLooking() &&
                               HeldDownloadDone(*progress);
                    },
                    100));
                EXPECT_FALSE(latch.HasHeld(window));
                EXPECT_FALSE(app.Window("ProgressErrWin")->IsVisible());
                EXPECT_FALSE(app.Window("DownloadWin")->IsVisible());
                EXPECT_EQ(HeldDownloadStarts(app), 1);
                latch.ResetControls();
                app.Send("MainWin", "Close");
            },
            folder.GetPath());
        EXPECT_TRUE(harness.BodyRan());
        // A failed ASSERT inside the body leaves just that lambda, so the failure is picked up
        // here before the destination is examined.
        if (::testing::Test::HasFatalFailure())
            return;
        // Each image copied once and whole, nothing else left in the destination: the folder
        // the storage named, whatever was typed.
        std::vector<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(destination))
            names.push_back(file.path().filename().string());
        // A directory iterator gives no fixed order. Comparing the whole list also catches a
        // partial or temporary file left behind.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.q7f", "b.q7f", "c.q7f"}));
        for (int i = 0; i < 3; ++i) {
            std::ifstream file(destination + "/" + kHeldDownloadNames[i], std::ios::binary);
            const std::string copied{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            // Compared inside EXPECT_TRUE so that a failure prints the file's name and not two
            // binary images.
            EXPECT_TRUE(copied == sources[static_cast<size_t>(i)]) << kHeldDownloadNames[i];
        }
    }
}
