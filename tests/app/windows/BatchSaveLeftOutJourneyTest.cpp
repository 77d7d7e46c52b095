// A batch save through the real program and script over a selection that holds raws that do
// not read: the user is told which files will not be saved and why before anything starts,
// the others are saved on the user's word, and when the batch ends the user is told which
// image it could not save.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"

namespace
{

std::string ShownNames(const FAppHarness& app, const std::string& path)
{
    auto* names = dynamic_cast<FUiMultiText*>(app.Object(path));
    return names ? Utf8FromWide(names->GetSourceText()) : std::string("(no such text)");
}

} // namespace

TEST(BatchSaveLeftOutJourney, UnreadableRawsAreNamedBeforeAndFailedSavesAfter)
{
    FTempDiskFolder folder, out;
    for (const char* name : {"IMG_1.q7f", "IMG_2.q7f", "IMG_3.q7f"}) {
        developtest::DevelopableRawOptions options;
        options.cols = 160;
        options.rows = 120;
        const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
        ASSERT_TRUE(folder.WriteFile(name, std::string(bytes.begin(), bytes.end())));
    }
    for (const char* name : {"BAD_1.q7f", "BAD_2.q7f"})
        ASSERT_TRUE(folder.WriteFile(name, "BRIb and then nothing a raw file holds"));

    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_TRUE(thumbs && progress);
            ASSERT_TRUE(
                app.WaitFor([&] { return thumbs->GetCellCount() == 5 && journey::SaveOffered(app); }, 3000));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            ASSERT_TRUE(app.Window("SaveImagesWin")->IsVisible());
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            // Gone after the dialog counted it: its save fails in the batch.
            std::filesystem::remove(folder.GetPath() + "/IMG_2.q7f");
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));

            // Once the destination is looked at.
            ASSERT_TRUE(app.WaitFor([&] { return app.Window("SaveLeftOutWin")->IsVisible(); }, 300));
            EXPECT_FALSE(app.Window("ProgressWin")->IsVisible()) << "nothing starts before the user's word";
            EXPECT_EQ(ShownNames(app, "SaveLeftOutWin.Names"), "BAD_1.q7f<LF>BAD_2.q7f");
            ASSERT_TRUE(app.Click("SaveLeftOutWin.SaveOthers"));
            EXPECT_FALSE(app.Window("SaveLeftOutWin")->IsVisible());

            ASSERT_TRUE(app.WaitFor([&] { return app.Window("ProgressErrWin")->IsVisible(); }, 30000));
            EXPECT_EQ(ShownNames(app, "ProgressErrWin.Names"), "IMG_2.q7f — the image could not be read");
            EXPECT_FALSE(progress->IsBatchRunning());
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_TRUE(std::filesystem::exists(out.GetPath() + "/IMG_1.jpg"));
    EXPECT_TRUE(std::filesystem::exists(out.GetPath() + "/IMG_3.jpg"));
    EXPECT_FALSE(std::filesystem::exists(out.GetPath() + "/BAD_1.jpg"));
}
