// The browser's file operations on a storage that holds every call: the windows go on
// ticking, the window's thread never waits at the storage, and each operation ends once the
// storage lets go.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FTempDiskFolder.h"
#include "FUiMainWindow.h"

using namespace browsertest;

namespace
{

std::string StalledBytes(const rawtest::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

const char* const kStalledNames[] = {"a.q7f", "b.q7f", "c.q7f", "d.q7f"};

FWideString StalledUrl(const char* name)
{
    FWideString url("latch://");
    url += FWideString(name);
    return url;
}

// Lets the storage go however the test ends.
struct StalledLatchOpener {
    ~StalledLatchOpener() { GetLatchStorageClass().ResetControls(); }
};

struct StalledOperation {
    const char* name;
    // What the user does, on an image that is selected alone.
    std::function<void(FAppHarness& app, FUiMainWindow& browser, const FWideString& url)> start;
    // Whether it is still under way.
    std::function<bool(FUiMainWindow& browser)> running;
    // What it left once it ended.
    std::function<void(FUiMainWindow& browser, const FWideString& url)> check;
};

} // namespace

TEST(StalledStorageJourney, EveryFileOperationOfTheBrowserLeavesTheWindowsTicking)
{
    FTempDiskFolder folder;
    for (const char* name : kStalledNames)
        ASSERT_TRUE(folder.WriteFile(name, StalledBytes(MakeRaw(RawOptions{}))));
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.ResetControls();
    StalledLatchOpener opener;
    FWideString target = folder.GetUrl();
    if (!Utf8FromWide(target).ends_with("/"))
        target += FWideString("/");
    latch.SetTarget(target);

    auto command = [](const char* message) {
        return [message](FAppHarness& app, FUiMainWindow&, const FWideString&) {
            ASSERT_TRUE(app.Send("MainWin.WinMgr", message));
        };
    };
    auto batchRunning = [](FUiMainWindow& browser) { return browser.GetList().IsBatchRunning(); };
    auto entry = [](FUiMainWindow& browser, const FWideString& url) {
        return browser.GetList().FindByURL(url);
    };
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
             EXPECT_EQ(entry(browser, url), nullptr);
             EXPECT_EQ(browser.GetList().GetCount(), 3);
         }},
    };

    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            ASSERT_NE(browser, nullptr);
            ASSERT_TRUE(app.WaitFor([&] { return !browser->GetList().IsReading(); }, 100));
            const std::thread::id window = std::this_thread::get_id();
            const FWideString url = StalledUrl("b.q7f");
            for (const StalledOperation& operation : operations) {
                SCOPED_TRACE(operation.name);
                ASSERT_TRUE(app.WaitFor([&] { return !operation.running(*browser); }, 100));
                if (browser->GetList().FindByURL(url)) {
                    std::vector<FWideString> all;
                    for (const char* name : kStalledNames)
                        all.push_back(StalledUrl(name));
                    ASSERT_TRUE(app.Send("MainWin.WinMgr", "DeselectImageList", &all));
                    FWideString selected = url;
                    ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &selected));
                }
                latch.ResetControls();
                latch.SetHoldEverything(true);
                latch.CloseLatch();
                operation.start(app, *browser, url);
                // The operation reaches the storage on a worker and waits there ...
                ASSERT_TRUE(app.WaitFor([&] { return latch.GetWaitingReads() > 0; }, 10));
                // ... while the windows tick on, their thread never at the storage.
                app.RunTicks(50);
                EXPECT_FALSE(latch.HasHeld(window));
                EXPECT_TRUE(operation.running(*browser));
                EXPECT_GT(latch.GetWaitingReads(), 0);
                latch.OpenLatch();
                ASSERT_TRUE(app.WaitFor([&] { return !operation.running(*browser); }, 100));
                EXPECT_FALSE(latch.HasHeld(window));
                operation.check(*browser, url);
            }
            latch.ResetControls();
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
}
