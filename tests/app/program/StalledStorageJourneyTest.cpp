// The file operations of every window on a storage that holds every call: the windows go on
// ticking, the window's thread never waits at the storage, and each operation ends once the
// storage lets go.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BrowserFixtures.h"
#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FIPEngineService.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FTempDiskFolder.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiReviewWindow.h"
#include "FUiSaveImageWindow.h"
#include "FUiSaveImagesAsWindow.h"
#include "FUiSettings.h"
#include "FUiTree.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

using namespace browsertest;

namespace
{

std::string StalledBytes(const rawtest::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The tests rely on these four: the first works on b and drops a, and the second deletes c,
// removes b from the disk and ends with a and d.
const char* const kStalledNames[] = {"a.q7f", "b.q7f", "c.q7f", "d.q7f"};

FWideString StalledUrl(const char* name)
{
    FWideString url("latch://");
    url += FWideString(name);
    return url;
}

// The folder tree's walk to the start folder has ended: its answer, come later, would show
// that folder in place of the one the test chose.
bool StalledTreeSettled(FAppHarness& app)
{
    auto* tree = dynamic_cast<FUiTree*>(app.Object("MainWin.Folders"));
    // A missing tree gives false at once, which fails the caller's ASSERT instead of using up the
    // wait.
    return tree && app.WaitFor([tree] { return !tree->IsWalking(); }, 3000);
}

// Starts an operation with the storage holding every call and checks it on the window's
// thread: the operation reaches the storage on a worker and waits there, while the windows
// tick on, their thread never at the storage; once the storage lets go it ends.
void RunWithStalledStorage(FAppHarness& app, FLatchStorageClass& latch, const std::function<void()>& start,
                           const std::function<bool()>& running)
{
    const std::thread::id window = std::this_thread::get_id();
    // The latch is closed before start() runs, so the very first storage call of the operation is
    // held. Any reads the test needs beforehand must have ended by now.
    latch.ResetControls();
    latch.SetHoldEverything(true);
    latch.CloseLatch();
    start();
    // Without a call known to be waiting, the ticks could pass before the worker reached the
    // storage, and the checks below would prove nothing.
    ASSERT_TRUE(app.WaitFor([&] { return latch.GetWaitingReads() > 0; }, 10));
    app.RunTicks(50);
    EXPECT_FALSE(latch.HasHeld(window));
    EXPECT_TRUE(running());
    // Still waiting after the ticks, so the operation was held throughout and did not get round
    // the storage.
    EXPECT_GT(latch.GetWaitingReads(), 0);
    latch.OpenLatch();
    // A failed ASSERT here returns from this helper alone; both callers look at HasFatalFailure
    // afterwards to stop their loop.
    ASSERT_TRUE(app.WaitFor([&] { return !running(); }, 100));
    EXPECT_FALSE(latch.HasHeld(window));
}

// One row of the browser's table. `running` is asked before `start` as well and must be false
// then, so that a true answer during the hold comes from this operation.
struct StalledOperation {
    const char* name;
    // What the user does, on an image that is selected alone.
    std::function<void(FAppHarness& app, FUiMainWindow& browser, const FWideString& url)> start;
    // Whether it is still under way.
    std::function<bool(FUiMainWindow& browser)> running;
    // What it left once it ended.
    std::function<void(FUiMainWindow& browser, const FWideString& url)> check;
};

// The same three steps for the other windows. `running` and `check` take no arguments because the
// rows capture the windows they need from the test's body.
struct StalledWindowOperation {
    const char* name;
    // What the user does; the storage holds from before it.
    std::function<void(FAppHarness& app)> start;
    // Whether it is still under way.
    std::function<bool()> running;
    // What it left once it ended.
    std::function<void()> check;
};

// Jobs of the window, with the engine or on the lanes, not yet delivered.
bool StalledWindowHasWork(const void* window)
{
    // Either service may be absent, which counts as no work. Both have to be asked, since a window
    // can have jobs with the engine, on the lanes or with both.
    FIPEngineService* engine = PeekIPEngineService();
    FWorkLanes* lanes = PeekWorkLanes();
    return (engine && engine->Outstanding(window) > 0) || (lanes && lanes->Outstanding(window) > 0);
}

// Pictures the information window has shown so far.
long StalledInfoPictures(const FAppHarness& app)
{
    // The log goes on growing through the run, so a caller notes the count first and looks for a
    // higher one afterwards.
    const std::vector<std::string> log = app.Log();
    return std::count(log.begin(), log.end(), "ON_NEW_IMAGE");
}

// Whether the settings file in the folder holds `text` (the file is UTF-16, little-endian).
bool StalledSettingsFileHolds(const FTempDiskFolder& folder, const std::string& text)
{
    // Reads the file from the disk folder directly, not through the latch. A file that can't be
    // read gives false, so a caller that expects a text to be absent must also look for one that
    // is present.
    std::string bytes;
    if (!folder.ReadFile(std::string("config/") + FUiSettings::kFileName, bytes))
        return false;
    // Each character is followed by a zero byte, so "Stalled" is looked for as 14 bytes. This
    // works for ASCII text alone. The braces matter: they make a string of these two characters,
    // where parentheses would mean a count and a fill character.
    std::string wide;
    for (char c : text)
        wide += std::string{c, '\0'};
    return bytes.find(wide) != std::string::npos;
}

} // namespace

TEST(StalledStorageJourney, EveryFileOperationOfTheBrowserLeavesTheWindowsTicking)
{
    FTempDiskFolder folder;
    for (const char* name : kStalledNames)
        ASSERT_TRUE(folder.WriteFile(name, StalledBytes(MakeRaw(RawOptions{}))));
    std::filesystem::create_directory(folder.GetPath() + "/into");
    // Declared before the harness, so the latch is still there while the program shuts down.
    FLatchOnFolder held(folder.GetUrl());
    FLatchStorageClass& latch = *held;

    // Makes a `start` step that sends one message without data. An ASSERT that fails in it leaves
    // just the inner lambda; the loop finds the failure through HasFatalFailure.
    auto command = [](const char* message) {
        return [message](FAppHarness& app, FUiMainWindow&, const FWideString&) {
            ASSERT_TRUE(app.Send("MainWin.WinMgr", message));
        };
    };
    auto batchRunning = [](FUiMainWindow& browser) { return browser.GetList().IsBatchRunning(); };
    // Looked up anew for each check instead of kept, because the delete row takes the entry out of
    // the list; a null result then means it is gone.
    auto entry = [](FUiMainWindow& browser, const FWideString& url) {
        return browser.GetList().FindByURL(url);
    };
    // The checks are handed no harness, so the body stores its own here before the rows run; the
    // copy row reads the log through it.
    const FAppHarness* journey = nullptr;
    // The rows build on each other and must keep this order: the folder read fills the list,
    // unlock needs the lock before it, and the delete takes b away, so the copy uses a.
    const StalledOperation operations[] = {
        {"folder read",
         [](FAppHarness& app, FUiMainWindow&, const FWideString&) {
             FWideString root("latch://");
             ASSERT_TRUE(app.Send("MainWin.WinMgr", "DirSelected", &root));
         },
         [](FUiMainWindow& browser) { return browser.GetList().IsReading(); },
         [](FUiMainWindow& browser, const FWideString&) { EXPECT_EQ(browser.GetList().GetCount(), 4); }},
        {"mark", command("Mark"), batchRunning,
         [&](FUiMainWindow& browser, const FWideString& url) {
             ASSERT_NE(entry(browser, url), nullptr);
             EXPECT_TRUE(entry(browser, url)->m_bMarked);
         }},
        {"lock", command("Lock"), batchRunning,
         [&](FUiMainWindow& browser, const FWideString& url) {
             ASSERT_NE(entry(browser, url), nullptr);
             EXPECT_TRUE(entry(browser, url)->m_bLocked);
         }},
        {"unlock", command("Lock"), batchRunning,
         [&](FUiMainWindow& browser, const FWideString& url) {
             // The same "Lock" message as in the row before: sent for a locked image, it takes the
             // lock off.
             ASSERT_NE(entry(browser, url), nullptr);
             EXPECT_FALSE(entry(browser, url)->m_bLocked);
         }},
        {"rotate", command("RotateCW"), batchRunning,
         [&](FUiMainWindow& browser, const FWideString& url) { EXPECT_NE(entry(browser, url), nullptr); }},
        {"delete",
         [](FAppHarness& app, FUiMainWindow&, const FWideString&) {
             FWideString reply("Delete");
             ASSERT_TRUE(app.Send("MainWin.WinMgr", "Reply", &reply));
         },
         batchRunning,
         [&](FUiMainWindow& browser, const FWideString& url) {
             // One of the four images is gone, so three are left, and b can't be selected for the
             // row that follows.
             EXPECT_EQ(entry(browser, url), nullptr);
             EXPECT_EQ(browser.GetList().GetCount(), 3);
         }},
        {"copy dropped on a folder",
         [](FAppHarness& app, FUiMainWindow&, const FWideString&) {
             // The dropped file comes first and the folder it lands on last.
             std::vector<FWideString> drop = {StalledUrl("a.q7f"), StalledUrl("into/")};
             ASSERT_TRUE(app.Send("MainWin.WinMgr", "CopyFile", &drop));
         },
         [](FUiMainWindow& browser) { return StalledWindowHasWork(&browser); },
         [&](FUiMainWindow&, const FWideString&) {
             // The copy is followed through the window's outstanding jobs, not the list's batch
             // state, so the log has to show that a copy batch really started, and started once.
             const std::vector<std::string> log = journey->Log();
             EXPECT_EQ(std::count(log.begin(), log.end(), "ON_START_COPY_BATCH"), 1);
         }},
    };

    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            ASSERT_NE(browser, nullptr);
            journey = &app;
            // Set before the rows run, so that the copy's start is in the log its check counts.
            ASSERT_TRUE(app.Watch("MainWin.WinMgr", "ON_START_COPY_BATCH"));
            // The list's own reading at the start must be over, as must the tree's walk, before a
            // latch closes; otherwise their calls could be the ones found waiting.
            ASSERT_TRUE(app.WaitFor([&] { return !browser->GetList().IsReading(); }, 100));
            ASSERT_TRUE(StalledTreeSettled(app));
            const FWideString url = StalledUrl("b.q7f");
            for (const StalledOperation& operation : operations) {
                SCOPED_TRACE(operation.name);
                ASSERT_TRUE(app.WaitFor([&] { return !operation.running(*browser); }, 100));
                // Leaves b selected alone, as the `start` steps expect: all four are deselected
                // first, whatever the last row left. After the delete b is not found, so the copy
                // row skips this.
                if (browser->GetList().FindByURL(url)) {
                    std::vector<FWideString> all;
                    for (const char* name : kStalledNames)
                        all.push_back(StalledUrl(name));
                    ASSERT_TRUE(app.Send("MainWin.WinMgr", "DeselectImageList", &all));
                    FWideString selected = url;
                    ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &selected));
                }
                RunWithStalledStorage(
                    app, latch, [&] { operation.start(app, *browser, url); },
                    [&] { return operation.running(*browser); });
                // The check would judge an operation that never ended, and the later rows need
                // what this one leaves.
                if (::testing::Test::HasFatalFailure())
                    return;
                operation.check(*browser, url);
            }
            latch.ResetControls();
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    // If the program never reached the body, none of the checks in it were made and the test would
    // pass without this.
    EXPECT_TRUE(harness.BodyRan());
}

TEST(StalledStorageJourney, EveryFileOperationOfTheOtherWindowsLeavesTheWindowsTicking)
{
    FTempDiskFolder folder;
    // The saves' folders and the settings' folder, behind the held storage too.
    ASSERT_TRUE(folder.MakeFolder("single") && folder.MakeFolder("batch") && folder.MakeFolder("config"));
    // Seeds 760 to 763, one for each file, so the four images are not made from the same options.
    uint32_t seed = 760;
    for (const char* name : kStalledNames) {
        // These images are saved as JPEG files further down, so they have to be ones the program
        // can develop; the small size keeps that short.
        developtest::DevelopableRawOptions options;
        options.cols = 160;
        options.rows = 120;
        options.seed = seed++;
        const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
        ASSERT_TRUE(folder.WriteFile(name, StalledBytes(bytes)));
    }
    FLatchOnFolder held(folder.GetUrl());
    FLatchStorageClass& latch = *held;

    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            auto* single = dynamic_cast<FUiSaveImageWindow*>(app.Object("SaveImageWin.WinMgr"));
            auto* several = dynamic_cast<FUiSaveImagesAsWindow*>(app.Object("SaveImagesWin.WinMgr"));
            // Kept as a plain object because just its address is needed, to ask for the work
            // outstanding for this window.
            FUiObject* info = app.Object("InformationWin.WinMgr");
            auto* settings = dynamic_cast<FUiSettings*>(app.Object("Settings"));
            ASSERT_TRUE(browser && review && progress && single && several && info && settings);
            // From here the settings are written through the latch into the "config" folder, where
            // StalledSettingsFileHolds reads them back from the disk.
            settings->SetFolderURL(StalledUrl("config"));
            // The dialogs look at their folders through the held storage.
            single->SetFolderOpener([](const FWideString&, FWideString& fileName) {
                return OpenFolderURL(StalledUrl("single/"), fileName, false);
            });
            several->SetFolderOpener([](const FWideString&, FWideString& fileName) {
                return OpenFolderURL(StalledUrl("batch/"), fileName, false);
            });
            ASSERT_TRUE(StalledTreeSettled(app));
            FWideString root("latch://");
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "DirSelected", &root));
            ASSERT_TRUE(app.WaitFor(
                [&] { return !browser->GetList().IsReading() && browser->GetList().GetCount() == 4; }, 300));
            FWideString b = StalledUrl("b.q7f");
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &b));
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "ReviewImages"));
            // The review window must show b and be idle before the first row: the rows that follow
            // step on from this image.
            ASSERT_TRUE(app.WaitFor([&] { return review->GetEntry() && review->IsIdle(); }, 3000));
            ASSERT_TRUE(app.Watch("InformationWin.WinMgr", "ON_NEW_IMAGE"));

            auto reviewing = [&] { return !review->IsIdle(); };
            // An empty address when no image is shown, so a check fails on the comparison instead
            // of following a null entry.
            auto shown = [&] { return review->GetEntry() ? review->GetEntry()->m_usURL : FWideString(); };
            auto send = [](const char* path, const char* message) {
                return [path, message](FAppHarness& app) { ASSERT_TRUE(app.Send(path, message)); };
            };
            auto sendText = [](const char* path, const char* message, const char* text) {
                return [path, message, text](FAppHarness& app) {
                    FWideString data(text);
                    ASSERT_TRUE(app.Send(path, message, &data));
                };
            };
            // Takes the path by value into the step, because callers pass a temporary string. It
            // types the folder and presses OK, so the dialog has to be open already.
            auto saveTo = [](const char* dialog, const std::string& to) {
                return [dialog, to](FAppHarness& app) {
                    FWideString native = WideFromUtf8(to);
                    ASSERT_TRUE(app.Send(std::string(dialog) + ".DstDir", "SetText", &native));
                    ASSERT_TRUE(app.Click(std::string(dialog) + ".OK"));
                };
            };
            // A save counts as over once the batch has ended and the progress window has gone, so
            // the next row doesn't start under a window still on show.
            auto saving = [&] {
                return progress->IsBatchRunning() || app.Window("ProgressWin")->IsVisible();
            };
            // Filled by a row's `start` and compared in its `check`; both capture them by
            // reference, so they have to live outside the table.
            int rotation = 0;
            long pictures = 0;
            // Searches again at each call, since saving and deleting change the entries and an
            // iterator kept from before could be stale.
            auto namedSetting = [&] {
                const auto& entries = settings->GetEntries();
                return std::find_if(entries.begin(), entries.end(), [](const FUiSettingEntry& entry) {
                    return entry.m_usName == FWideString(u"Stalled");
                });
            };
            auto settingsWriting = [&] { return settings->GetWritesOut() > 0; };
            // The order is a walk through the images: b is marked, locked and rotated, next goes
            // to c, c is saved and deleted, which leaves the window on d, and back from d comes b,
            // whose file has gone, and then a. Rows can't be moved or left out without changing
            // the names the later checks expect.
            const StalledWindowOperation operations[] = {
                {"review: mark", send("ReviewWin.WinMgr", "ToggleMark"), reviewing,
                 [&] { EXPECT_TRUE(review->GetEntry()->m_bMarked); }},
                {"review: lock", send("ReviewWin.WinMgr", "ToggleLock"), reviewing,
                 [&] { EXPECT_TRUE(review->GetEntry()->m_bLocked); }},
                {"review: unlock", send("ReviewWin.WinMgr", "ToggleLock"), reviewing,
                 [&] { EXPECT_FALSE(review->GetEntry()->m_bLocked); }},
                {"review: rotate",
                 [&](FAppHarness& app) {
                     // Noted before the turn, so the check needs just a different value and
                     // doesn't depend on the rotation the image came with.
                     rotation = review->GetEntry()->m_nRotation;
                     FWideString clockwise("+90");
                     ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "Rotate", &clockwise));
                 },
                 reviewing, [&] { EXPECT_NE(review->GetEntry()->m_nRotation, rotation); }},
                {"review: settings stored in the file",
                 [&](FAppHarness& app) {
                     // sendText returns a step, which is called on the spot. The exposure of 0.5
                     // is set after the switch to "Custom" and then stored; the next row resets
                     // the custom settings to 0.0.
                     sendText("ReviewWin.WinMgr", "SettingsModeText", "Custom")(app);
                     double exposure = 0.5;
                     ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure));
                     ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SaveQ7FSettings"));
                 },
                 reviewing, [&] { EXPECT_DOUBLE_EQ(review->GetFileSettings().Exposure, 0.5); }},
                {"review: adjustments reset", send("ReviewWin.WinMgr", "ResetAdjustmentControls"), reviewing,
                 [&] { EXPECT_DOUBLE_EQ(review->GetCustomSettings().Exposure, 0.0); }},
                {"review: next image", send("ReviewWin.WinMgr", "GotoNextImage"), reviewing,
                 [&] { EXPECT_EQ(shown(), StalledUrl("c.q7f")); }},
                {"review: save of the image",
                 [&](FAppHarness& app) {
                     ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "Save"));
                     ASSERT_TRUE(app.Window("SaveImageWin")->IsVisible());
                     // The window shows c.q7f since the row before, so the file expected in
                     // "single" is c.jpg.
                     saveTo("SaveImageWin", folder.GetPath() + "/single")(app);
                 },
                 [&] { return single->IsLooking() || saving(); },
                 [&] { EXPECT_TRUE(folder.Exists("single/c.jpg")); }},
                // Closed while its folder is looked at: nothing is saved or asked.
                {"review: a save closed before its folder answered",
                 [&](FAppHarness& app) {
                     ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "Save"));
                     saveTo("SaveImageWin", folder.GetPath() + "/single")(app);
                     // Cancelled while the look at the folder is still held, so its answer arrives
                     // for a dialog that is already closed.
                     ASSERT_TRUE(app.Click("SaveImageWin.Cancel"));
                 },
                 [&] { return single->IsLooking(); },
                 [&] {
                     // c.jpg is in the folder from the row before, so a save that went on
                     // regardless could ask about overwriting it; that is why the question's
                     // window is among those looked at.
                     for (const char* other : {"OverwriteWin", "MessageWin", "ProgressWin"})
                         EXPECT_FALSE(app.Window(other)->IsVisible()) << other;
                 }},
                {"review: delete", sendText("ReviewWin.WinMgr", "Reply", "Delete"), reviewing,
                 [&] {
                     EXPECT_NE(shown(), StalledUrl("c.q7f"));
                     EXPECT_EQ(browser->GetList().FindByURL(StalledUrl("c.q7f")), nullptr);
                     EXPECT_FALSE(folder.Exists("c.q7f"));
                 }},
                // b goes behind the window's back: stepping back to it ends in the notice, whose
                // answer looks whether the file is gone, and goes on the way the user went.
                {"review: an image gone from its folder",
                 [&](FAppHarness& app) {
                     // Removes the file on the disk itself, past the closed latch, so the list
                     // still has b. The ASSERT also makes sure the file was there until now.
                     ASSERT_TRUE(std::filesystem::remove(folder.GetPath() + "/b.q7f"));
                     send("ReviewWin.WinMgr", "GotoPrevImage")(app);
                 },
                 reviewing, [&] { EXPECT_EQ(shown(), StalledUrl("b.q7f")); }},
                {"review: the notice acknowledged", send("ReviewErrWin", "Hide"),
                 [&] { return reviewing() || StalledWindowHasWork(review); },
                 [&] {
                     // Going back from b leads to a, and b leaves the list. The row also waits for
                     // the window's outstanding jobs, because the look for the file can be under
                     // way while the review itself is idle.
                     EXPECT_EQ(shown(), StalledUrl("a.q7f"));
                     EXPECT_EQ(browser->GetList().FindByURL(StalledUrl("b.q7f")), nullptr);
                 }},
                {"information: thumbnail and facts",
                 [&](FAppHarness& app) {
                     app.Send("ReviewWin", "Hide");
                     ASSERT_TRUE(app.Send("MainWin.WinMgr", "ShowInfoWindow"));
                     FWideString a = StalledUrl("a.q7f");
                     ASSERT_TRUE(app.Send("MainWin.Thumbs", "DeselectAll"));
                     ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &a));
                     // Counted after the selection, so a picture shown during the Send itself
                     // isn't taken for the one that had to wait for the storage.
                     pictures = StalledInfoPictures(app);
                 },
                 [&] { return StalledWindowHasWork(info); },
                 // The thumbnail of the window's own size, once it came.
                 [&] { EXPECT_GT(StalledInfoPictures(app), pictures); }},
                // Two saves in a row: the file ends with the second.
                {"palette: a named setting saved twice",
                 [&](FAppHarness& app) {
                     // Both saves are made while the storage is held, under one name. The later
                     // value must win in memory and in the file: 0.5, not 0.25.
                     for (double exposure : {0.25, 0.5}) {
                         ProcessingSettings values;
                         values.Exposure = exposure;
                         ASSERT_TRUE(app.Send("Settings", "SettingsData", &values));
                         sendText("SaveSettingWin.Name", "SetText", "Stalled")(app);
                         ASSERT_TRUE(app.Send("Settings", "SaveSettings"));
                     }
                     // The entry is in the palette at once, before any write has ended.
                     ASSERT_NE(namedSetting(), settings->GetEntries().end());
                 },
                 settingsWriting,
                 [&] {
                     ASSERT_NE(namedSetting(), settings->GetEntries().end());
                     EXPECT_DOUBLE_EQ(namedSetting()->m_Settings.Exposure, 0.5);
                     // The file has the value with two decimals, so 0.5 is looked for as "0.50".
                     EXPECT_TRUE(StalledSettingsFileHolds(folder, "Exposure=\"0.50\""));
                 }},
                {"palette: a named setting deleted",
                 [&](FAppHarness& app) {
                     // Deleting takes two messages in this order: the first names the setting, the
                     // second removes it.
                     sendText("Settings", "SelectedForDeletion", "Stalled")(app);
                     ASSERT_TRUE(app.Send("Settings", "DeleteSetting"));
                 },
                 settingsWriting,
                 [&] {
                     EXPECT_EQ(namedSetting(), settings->GetEntries().end());
                     // Shows that the file could be read and has content; without this, the
                     // absence of the name below would also hold for a missing file.
                     EXPECT_TRUE(StalledSettingsFileHolds(folder, "<SETTINGS"));
                     EXPECT_FALSE(StalledSettingsFileHolds(folder, "Stalled"));
                 }},
                {"batch save",
                 [&](FAppHarness& app) {
                     ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
                     ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
                     // The two key presses must bring up the dialog before saveTo types into it
                     // and clicks OK.
                     ASSERT_TRUE(app.Window("SaveImagesWin")->IsVisible());
                     saveTo("SaveImagesWin", folder.GetPath() + "/batch")(app);
                 },
                 [&] { return several->IsLooking() || saving(); },
                 [&] {
                     // The images still in the folder: c was deleted in the review window and b
                     // was removed from the disk.
                     for (const char* name : {"batch/a.jpg", "batch/d.jpg"})
                         EXPECT_TRUE(folder.Exists(name)) << name;
                 }},
            };

            for (const StalledWindowOperation& operation : operations) {
                SCOPED_TRACE(operation.name);
                // The rows follow different signs of work, so each waits until its own sign is
                // clear; work left from an earlier row would otherwise pass for this one's.
                ASSERT_TRUE(app.WaitFor([&] { return !operation.running(); }, 100));
                RunWithStalledStorage(
                    app, latch, [&] { operation.start(app); }, operation.running);
                if (::testing::Test::HasFatalFailure())
                    return;
                operation.check();
            }
            // Takes the hold off before the window closes, so the shutdown doesn't meet the
            // settings of the last row.
            latch.ResetControls();
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
}
