// Save Images As... with a folder's thousands of images selected, through the real program and
// script: the dialog is on screen while it is still counting what it was given, says so, and
// fills in the counts once they are known; a choice made meanwhile acts on the whole list.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiCheckbox.h"
#include "FUiDynaString.h"
#include "FUiMainWindow.h"
#include "FUiSaveImagesAsWindow.h"
#include "FUiTextBox.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"

namespace
{

// More than two of the dialog's counting slices.
constexpr int kSelectedImages = 2 * FUiSaveImagesAsWindow::kCountSlice + 100;

// `count` hard links to one small raw, so that the folder costs the disk little.
bool MakeLinkedRaws(const FTempDiskFolder& original, const FTempDiskFolder& folder, int count)
{
    developtest::DevelopableRawOptions options;
    options.cols = 64;
    options.rows = 48;
    const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
    if (!original.WriteFile("o.q7f", std::string(bytes.begin(), bytes.end())))
        return false;
    for (int i = 0; i < count; ++i) {
        const std::string name = folder.GetPath() + "/img" + std::to_string(10000 + i) + ".q7f";
        if (::link((original.GetPath() + "/o.q7f").c_str(), name.c_str()) != 0)
            return false;
    }
    return true;
}

std::string Shown(FAppHarness& app, const std::string& path)
{
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    auto* box = dynamic_cast<FUiTextBox*>(app.Object(path));
    return box ? Utf8FromWide(box->GetText()) : "<none>";
}

bool On(FAppHarness& app, const std::string& radio)
{
    auto* box = dynamic_cast<FUiCheckbox*>(app.Object("SaveImagesWin." + radio));
    return box && box->GetState();
}

TEST(ManySelectedSaveJourney, TheDialogShowsAtOnceAndFillsInWhatItCounts)
{
    FTempDiskFolder original, folder;
    ASSERT_TRUE(MakeLinkedRaws(original, folder, kSelectedImages));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* dialog = dynamic_cast<FUiSaveImagesAsWindow*>(app.Object("SaveImagesWin.WinMgr"));
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        ASSERT_TRUE(dialog && browser);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), kSelectedImages), nullptr);
        ASSERT_TRUE(app.WaitFor([&] { return !browser->GetList().IsReading(); }, 3000));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        ASSERT_EQ(browser->GetList().GetSelectedCount(), kSelectedImages);

        // On screen at the key, counting still.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(app.Window("SaveImagesWin")->IsVisible());
        EXPECT_FALSE(dialog->IsCounted()) << "the dialog came only once it had counted";
        EXPECT_EQ(Shown(app, "SaveImagesWin.ResInfo"), "Counting the images…");
        EXPECT_EQ(Shown(app, "SaveImagesWin.CountSelected"), " ");

        // Filled in on the next ticks.
        ASSERT_TRUE(app.WaitFor([&] { return dialog->IsCounted(); }, 300));
        const std::string images = "(" + std::to_string(kSelectedImages) + " images, ";
        EXPECT_EQ(Shown(app, "SaveImagesWin.CountSelected").rfind(images, 0), 0u)
            << Shown(app, "SaveImagesWin.CountSelected");
        EXPECT_EQ(Shown(app, "SaveImagesWin.CountAll").rfind(images, 0), 0u);
        EXPECT_EQ(Shown(app, "SaveImagesWin.ResInfo"), "0.00 MP (64 x 48)");
        EXPECT_TRUE(On(app, "RadioSelected"));
        EXPECT_EQ(dialog->GetImagesInScope(), kSelectedImages);
        ASSERT_TRUE(app.Click("SaveImagesWin.Cancel"));

        // A scope chosen before the counting ends holds the whole list, and stays chosen.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_FALSE(dialog->IsCounted());
        ASSERT_TRUE(app.Click("SaveImagesWin.RadioAll"));
        EXPECT_TRUE(dialog->IsCounted());
        EXPECT_TRUE(On(app, "RadioAll"));
        EXPECT_FALSE(On(app, "RadioSelected"));
        EXPECT_EQ(dialog->GetImagesInScope(), kSelectedImages);
        EXPECT_EQ(Shown(app, "SaveImagesWin.CountAll").rfind(images, 0), 0u);
        ASSERT_TRUE(app.Click("SaveImagesWin.Cancel"));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
