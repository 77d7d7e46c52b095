// The folder chooser as the save dialog's Browse… opens it, through the real program and
// script: it opens on the folder the dialog proposes, also one that a save has yet to make,
// and never shows an earlier choice as the one proposed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiTree.h"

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

} // namespace
