// A second start's hand-over as the running browser meets it, through the real program and
// script: the browser goes where it was sent and stays where the user put it, and its folder
// tree never highlights the folder it left.

#include <gtest/gtest.h>

#include <string>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiMainWindow.h"
#include "FUiTree.h"
#include "FWorkLanes.h"

namespace
{

std::string RawBytes()
{
    const rawtest::Bytes raw = browsertest::MakeRaw(browsertest::RawOptions{});
    return std::string(raw.begin(), raw.end());
}

void HandOver(FAppHarness& app, const std::string& path)
{
    FWideString native = WideFromUtf8(path);
    app.App()->FireOpenPathEvent(&native);
    app.App()->UiRelayMessage(FWideString("ShowMainWindow"), nullptr);
    // The path is looked for on a storage worker and opened on a later pass.
    EXPECT_TRUE(app.WaitFor([] { return GetWorkLanes()->IsIdle(); }, 300));
}

TEST(HandOverJourney, TheBrowserStaysWhereItIsAndItsTreeLeavesTheOldFolder)
{
    FTempDiskFolder first, other;
    ASSERT_TRUE(first.WriteFile("a.q7f", RawBytes()));
    // A folder the tree does not list: inside a hidden one.
    ASSERT_TRUE(other.MakeFolder(".hidden"));
    ASSERT_TRUE(other.MakeFolder(".hidden/photos"));
    ASSERT_TRUE(other.WriteFile(".hidden/photos/b.q7f", RawBytes()));
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* tree = dynamic_cast<FUiTree*>(app.Object("MainWin.Folders"));
            FGenericUiWindow* main = app.Window("MainWin");
            ASSERT_TRUE(browser && tree && main);
            ASSERT_TRUE(app.WaitFor([&] { return tree->GetSelected() != nullptr; }, 3000));
            // Part of it off the screen's right edge, where the user dragged it.
            int place[2] = {1000, 60};
            ASSERT_TRUE(app.Send("MainWin", "Move", place));
            FRect before;
            main->GetWindowRect(before);
            ASSERT_EQ(before.left, 1000);

            HandOver(app, other.GetPath() + "/.hidden/photos/b.q7f");
            ASSERT_TRUE(app.WaitFor([&] { return browser->GetList().GetCount() == 1; }, 3000));
            ASSERT_NE(browser->GetList().FindByURL(other.GetUrl(".hidden/photos/b.q7f")), nullptr);
            EXPECT_EQ(tree->GetSelected(), nullptr)
                << "the tree still highlights " << Utf8FromWide(tree->GetSelected()->url);
            FRect after;
            main->GetWindowRect(after);
            EXPECT_EQ(after.left, before.left);
            EXPECT_EQ(after.top, before.top);
            app.Send("MainWin", "Close");
        },
        first.GetPath());
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
