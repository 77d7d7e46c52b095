// Cancelling a batch through the real program, script and pool, at the moment the file being
// converted is already written but not yet reported: what is on disk is either kept whole
// or gone, and nothing goes to the user's Trash; the batch ends with the notice it would
// have had, headed by the cancel when the image was not written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FImageFileListEntry.h"
#include "FTempDiskFolder.h"
#include "FUiDynaString.h"
#include "FUiMainWindow.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"
#include "SampleJourney.h"
#include "SavedFileChecks.h"

namespace
{

// The files in the user's Trash, by name.
std::string TrashedFiles()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string names;
    std::error_code error;
    const std::filesystem::path files = std::filesystem::path(data ? data : "") / "Trash" / "files";
    for (const auto& entry : std::filesystem::directory_iterator(files, error))
        names += entry.path().filename().string() + " ";
    return names;
}

// The cancel comes after 0, 1, 2 ... ticks of the conversion, until one is late enough to
// find the batch done: one of them comes while the file is being finished.
TEST(CancelledBatchJourney, ACancelledFileIsKeptWholeOrGoneAndNeverTrashed)
{
    const std::string missing = savedfile::MissingTools();
    if (!missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    // The file is written beside the raw, in the folder browsed.
    FTempDiskFolder raws;
    developtest::DevelopableRawOptions options;
    options.cols = 320;
    options.rows = 240;
    options.seed = 900;
    const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
    ASSERT_TRUE(raws.WriteFile("IMG_100.q7f", std::string(bytes.begin(), bytes.end())));
    const std::string written = raws.GetPath() + "/IMG_100.jpg";
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_TRUE(browser && progress);
        ASSERT_NE(journey::ShowFolder(app, raws.GetUrl(), 1), nullptr);
        FWideString folder = raws.GetUrl();
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(app.Click("SaveImagesWin.Browse"));
        ASSERT_TRUE(app.Send("DirectoryWin.WinMgr", "DirSelected", &folder));
        ASSERT_TRUE(app.Click("DirectoryWin.OK"));
        ASSERT_TRUE(app.Send("SaveImagesWin", "Hide"));

        for (int ticks = 0; ticks < 3000; ++ticks) {
            SCOPED_TRACE("cancelled after " + std::to_string(ticks) + " ticks");
            std::remove(written.c_str());
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            ASSERT_TRUE(app.WaitFor([&] { return progress->GetState() == FUiProgressWindow::kSaving; }, 300));
            app.RunTicks(ticks);
            if (!progress->IsBatchRunning())
                break; // done before the cancel: every moment of it was tried
            ASSERT_TRUE(app.Click("ProgressWin.Cancel"));
            ASSERT_TRUE(app.WaitFor([&] { return !progress->IsBatchRunning(); }, 3000));

            ASSERT_EQ(TrashedFiles(), "");
            const bool kept = std::filesystem::exists(written);
            const std::string ending = kept ? "BatchDoneWin" : "ProgressErrWin";
            ASSERT_TRUE(app.WaitFor([&] { return app.Window(ending)->IsVisible(); }, 3000)) << ending;
            if (!kept) {
                auto* line1 = dynamic_cast<FUiDynaString*>(app.Object("ProgressErrWin.Line1"));
                auto* names = dynamic_cast<FUiMultiText*>(app.Object("ProgressErrWin.Names"));
                ASSERT_TRUE(line1 && names);
                EXPECT_EQ(Utf8FromWide(line1->GetShownText()), "Cancelled");
                EXPECT_EQ(Utf8FromWide(names->GetSourceText()), "IMG_100.q7f — cancelled");
            }
            app.Send(ending, "Hide");
            if (!kept)
                continue;
            ASSERT_EQ(savedfile::JpegSize(written), "320 240");
            // Kept, so the browser shows it like any finished file.
            ASSERT_TRUE(app.WaitFor(
                [&] { return browser->GetList().FindByURL(raws.GetUrl("IMG_100.jpg")) != nullptr; }, 3000));
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
