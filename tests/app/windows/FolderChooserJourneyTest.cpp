// The folder chooser as the save dialog's Browse… opens it, through the real program and
// script: it opens on the folder the dialog proposes, also one that a save has yet to make,
// and never shows an earlier choice as the one proposed.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiButton.h"
#include "FUiTree.h"
#include "StorageClassRegistry.h"

namespace
{

class FolderChooserJourney : public ::testing::Test
{
protected:
    static std::string Text(FAppHarness& app, const std::string& path)
    {
        FWideString text;
        app.Send(path, "GetText", &text);
        return Utf8FromWide(text);
    }
    // Browse… with this folder proposed in the batch dialog.
    static bool Browse(FAppHarness& app, const std::string& proposed)
    {
        FWideString native = WideFromUtf8(proposed);
        auto* tree = dynamic_cast<FUiTree*>(app.Object("DirectoryWin.Tree"));
        // The tree walks to the folder as its levels are listed, on later passes.
        return tree && app.Send("SaveImagesWin", "Show") &&
               app.Send("SaveImagesWin.DstDir", "SetText", &native) && app.Click("SaveImagesWin.Browse") &&
               app.Window("DirectoryWin")->IsVisible() &&
               app.WaitFor([tree] { return !tree->IsWalking(); }, 3000);
    }
    // The folder highlighted, "" for none.
    static std::string Highlighted(FUiTree* tree)
    {
        return tree->GetSelected() ? Utf8FromWide(tree->GetSelected()->url) : "";
    }
    // Whether the tree shows the folder among its rows, open.
    static bool ShowsOpen(FUiTree* tree, const FWideString& url)
    {
        const std::vector<FUiTreeNode*> rows = tree->GetVisibleNodes();
        const int first = tree->GetFirstVisibleRow();
        for (int i = first; i < std::min<int>(rows.size(), first + tree->GetVisibleRows()); ++i)
            if (rows[i]->url == url)
                return rows[i]->expanded;
        return false;
    }
    // Whether the folder is among the rows the tree shows.
    static bool InView(FUiTree* tree, const std::string& url)
    {
        const std::vector<FUiTreeNode*> rows = tree->GetVisibleNodes();
        const int first = tree->GetFirstVisibleRow();
        for (int i = first; i < std::min<int>(rows.size(), first + tree->GetVisibleRows()); ++i)
            if (Utf8FromWide(rows[i]->url) == url)
                return true;
        return false;
    }
    // A folder's URL as the tree names it, with its final slash.
    std::string Folder(const std::string& relative) const
    {
        return Utf8FromWide(m_root.GetUrl(relative)) + "/";
    }
    FTempDiskFolder m_root;
};

TEST_F(FolderChooserJourney, ItOpensOnTheProposedFolderEvenOneNotYetMade)
{
    ASSERT_TRUE(m_root.MakeFolder("earlier"));
    ASSERT_TRUE(m_root.MakeFolder("home"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* tree = dynamic_cast<FUiTree*>(app.Object("DirectoryWin.Tree"));
        ASSERT_NE(tree, nullptr);
        // An earlier choice.
        ASSERT_TRUE(Browse(app, m_root.GetPath() + "/earlier"));
        EXPECT_EQ(Highlighted(tree), Folder("earlier"));
        ASSERT_TRUE(app.Click("DirectoryWin.OK"));

        // A pictures folder the first save will make: the tree opens on the folder it goes
        // in, with nothing highlighted, and OK keeps the proposal.
        const std::string pictures = m_root.GetPath() + "/home/Pictures";
        ASSERT_TRUE(Browse(app, pictures));
        EXPECT_EQ(Highlighted(tree), "") << "an earlier choice stays highlighted";
        EXPECT_TRUE(ShowsOpen(tree, WideFromUtf8(Folder("home"))));
        EXPECT_EQ(Text(app, "DirectoryWin.Path"), pictures);
        ASSERT_TRUE(app.Click("DirectoryWin.OK"));
        EXPECT_FALSE(app.Window("DirectoryWin")->IsVisible());
        EXPECT_EQ(Text(app, "SaveImagesWin.DstDir"), pictures);

        // Made since: found, though the tree listed its parent without it.
        ASSERT_TRUE(m_root.MakeFolder("home/Pictures"));
        ASSERT_TRUE(Browse(app, pictures));
        EXPECT_EQ(Highlighted(tree), Folder("home/Pictures"));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The pictures folder of a first save, in a home that is a volume of its own: the chooser
// opens on the deepest folder that exists, with the name of the first one missing ready to
// be made there; OK without making it keeps the proposal.
TEST_F(FolderChooserJourney, AFolderNotYetMadeOpensOnItsNearestParentWithItsNameReady)
{
    ASSERT_TRUE(m_root.MakeFolder("home"));
    const std::string home = m_root.GetPath() + "/home";
    FScopedEnv homeEnv("HOME", home);
    FWideString homeURL;
    ASSERT_TRUE(NativePathToURL(WideFromUtf8(home), homeURL));
    if (homeURL.GetBuffer()[homeURL.GetLength() - 1] != u'/')
        homeURL += FWideString("/");
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* tree = dynamic_cast<FUiTree*>(app.Object("DirectoryWin.Tree"));
        auto* create = dynamic_cast<FUiButton*>(app.Object("DirectoryWin.Create"));
        ASSERT_TRUE(tree && create);
        const struct {
            const char* proposed;
            const char* ready;
        } cases[] = {{"/Pictures", "Pictures"}, {"/2026/June", "2026"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.proposed);
            ASSERT_TRUE(Browse(app, home + c.proposed));
            EXPECT_TRUE(app.WaitFor([&] { return ShowsOpen(tree, homeURL); }, 3000))
                << "the tree does not open on the home folder";
            EXPECT_EQ(Highlighted(tree), "");
            EXPECT_TRUE(app.WaitFor([&] { return Text(app, "DirectoryWin.NewName") == c.ready; }, 3000))
                << "the new folder's name reads \"" << Text(app, "DirectoryWin.NewName") << "\"";
            EXPECT_NE(create->GetState(), FUiButton::kDisabled);
            EXPECT_EQ(Text(app, "DirectoryWin.Path"), home + c.proposed);
            ASSERT_TRUE(app.Click("DirectoryWin.Cancel"));
        }

        // Made where the chooser opened, and chosen.
        ASSERT_TRUE(Browse(app, home + "/Pictures"));
        ASSERT_TRUE(app.WaitFor([&] { return Text(app, "DirectoryWin.NewName") == "Pictures"; }, 3000));
        ASSERT_TRUE(app.Click("DirectoryWin.Create"));
        FWideString made = homeURL;
        made += FWideString("Pictures/");
        EXPECT_TRUE(app.WaitFor([&] { return Highlighted(tree) == Utf8FromWide(made); }, 3000))
            << "highlighted: " << Highlighted(tree);
        EXPECT_TRUE(m_root.Exists("home/Pictures"));
        ASSERT_TRUE(app.Click("DirectoryWin.OK"));
        EXPECT_EQ(Text(app, "SaveImagesWin.DstDir"), home + "/Pictures");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The photographer names a new folder and makes it: whatever the order of Create, Return and
// OK, it is made once, where the chooser stood, and becomes the choice, highlighted in view,
// though folders were made above it meanwhile; the name empties, so that Return then presses
// OK.
TEST_F(FolderChooserJourney, ANewFolderIsMadeOnceAndBecomesTheChoice)
{
    // The chooser stands on a folder among many, which the new one goes in: the tree opens it,
    // and the new folder lies below the rows shown.
    for (int i = 10; i < 50; ++i)
        ASSERT_TRUE(m_root.MakeFolder("f" + std::to_string(i)));
    const std::string at = m_root.GetPath() + "/f30";
    using Step = std::function<void(FAppHarness&)>;
    const Step create = [](FAppHarness& app) { ASSERT_TRUE(app.Click("DirectoryWin.Create")); };
    const Step ok = [](FAppHarness& app) { ASSERT_TRUE(app.Click("DirectoryWin.OK")); };
    const Step enter = [](FAppHarness& app) { ASSERT_TRUE(app.Key("DirectoryWin", EOsKey::kReturn)); };
    const struct {
        const char* name;
        std::vector<Step> make;
        Step choose;
    } cases[] = {
        {"create-return", {create}, enter},
        // A double click on Create, and Return pressed again before the folder is made.
        {"create-twice-ok", {create, create}, ok},
        {"return-twice-return", {enter, enter}, enter},
    };
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* tree = dynamic_cast<FUiTree*>(app.Object("DirectoryWin.Tree"));
        ASSERT_NE(tree, nullptr);
        FGenericUiWindow* chooser = app.Window("DirectoryWin");
        FGenericUiWindow* notice = app.Window("MessageWin");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string made = at + "/" + c.name;
            const std::string madeURL = Folder(std::string("f30/") + c.name);
            ASSERT_TRUE(Browse(app, at));
            ASSERT_EQ(Highlighted(tree), Folder("f30"));
            ASSERT_TRUE(app.Click("DirectoryWin.NewName"));
            dynamic_cast<FHeadlessUiWindow*>(chooser->GetOsWindow())->InjectText(c.name);
            HeadlessPumpUntilIdle();
            // A download's folder, say, made above it meanwhile.
            const std::string beside = std::string("e-") + c.name;
            ASSERT_TRUE(m_root.MakeFolder(beside));
            for (const Step& step : c.make)
                step(app);
            const bool shown = app.WaitFor(
                [&] {
                    const std::vector<FUiTreeNode*> rows = tree->GetVisibleNodes();
                    return Highlighted(tree) == madeURL &&
                           std::any_of(rows.begin(), rows.end(), [&](const FUiTreeNode* row) {
                               return Utf8FromWide(row->url) == Folder(beside);
                           });
                },
                3000);
            EXPECT_TRUE(shown) << "highlighted: " << Highlighted(tree);
            EXPECT_TRUE(chooser->IsVisible()) << "the chooser closed before the folder was made";
            EXPECT_TRUE(InView(tree, madeURL)) << "the new folder is out of view";
            EXPECT_EQ(Text(app, "DirectoryWin.Path"), made);
            EXPECT_EQ(Text(app, "DirectoryWin.NewName"), "");
            if (chooser->IsVisible())
                c.choose(app);
            EXPECT_FALSE(chooser->IsVisible());
            EXPECT_EQ(Text(app, "SaveImagesWin.DstDir"), made);
            app.RunTicks(5);
            EXPECT_TRUE(m_root.Exists(std::string("f30/") + c.name));
            EXPECT_FALSE(m_root.Exists(std::string("f30/") + c.name + "/" + c.name))
                << "the folder was made in itself";
            EXPECT_FALSE(notice->IsVisible()) << "a notice was shown";
            if (notice->IsVisible())
                app.Send("MessageWin", "Hide");
            if (chooser->IsVisible())
                app.Send("DirectoryWin", "Hide");
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
