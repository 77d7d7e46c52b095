// A quit signal (logout's SIGTERM, the terminal's Ctrl+C), Ctrl+Q or the browser's close box
// in the middle of a batch save, through the real program, script and pool: the program ends
// at once without asking, as Quit does, its state written, and every file of the batch is
// either complete or not there.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FImageFileListEntry.h"
#include "FOsQuitSignal.h"
#include "FTempDiskFolder.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"
#include "SavedFileChecks.h"

namespace
{

constexpr int kQuitImages = 6;

std::string QuitName(int i)
{
    return "IMG_00" + std::to_string(i) + ".q7f";
}

// The batch's raws, 640 by 480, their pictures told apart from `firstSeed` on.
void WriteQuitRaws(const FTempDiskFolder& folder, uint32_t firstSeed)
{
    for (int i = 0; i < kQuitImages; ++i) {
        developtest::DevelopableRawOptions options;
        options.cols = 640;
        options.rows = 480;
        options.seed = firstSeed + uint32_t(i);
        const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
        ASSERT_TRUE(folder.WriteFile(QuitName(i), std::string(bytes.begin(), bytes.end())));
    }
}

// A batch stopped part way leaves at least one image and not all of them, each whole and under
// its own name.
void ExpectWholeImagesOfAStoppedBatch(const std::string& folder, int images)
{
    const std::string listing = savedfile::Shell("ls -A '" + folder + "'");
    size_t start = 0;
    int files = 0;
    while (start < listing.size()) {
        const size_t end = listing.find('\n', start);
        const std::string name = listing.substr(start, end - start);
        start = end + 1;
        SCOPED_TRACE(name);
        ++files;
        EXPECT_EQ(name.size(), 11u) << "a temporary or stray file";
        EXPECT_EQ(savedfile::JpegSize(folder + "/" + name), "640 480");
    }
    EXPECT_GE(files, 1);
    EXPECT_LT(files, images) << "the batch ran to its end instead of stopping";
}

} // namespace

TEST(QuitSignalJourney, ASignalDuringABatchSaveEndsAsQuitAndLeavesNoPartialFile)
{
    const std::string missing = savedfile::MissingTools();
    if (!missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    FTempDiskFolder folder, out;
    ASSERT_NO_FATAL_FAILURE(WriteQuitRaws(folder, 700));
    InstallOsQuitSignals();
    FAppHarness harness;
    int savedBeforeSignal = -1;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_TRUE(thumbs && progress);
            ASSERT_TRUE(app.WaitFor(
                [&] { return thumbs->GetCellCount() == kQuitImages && journey::SaveOffered(app); }, 3000));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            ASSERT_TRUE(app.Window("SaveImagesWin")->IsVisible());
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            // Once the destination is looked at.
            ASSERT_TRUE(app.WaitFor([&] { return app.Window("ProgressWin")->IsVisible(); }, 300));
            // Signalled while the second image is being made.
            ASSERT_TRUE(app.WaitFor([&] { return out.Exists("IMG_000.jpg"); }, 30000));
            savedBeforeSignal = 1;
            raise(SIGTERM);
            EXPECT_TRUE(app.WaitFor([] { return GetHeadlessDesktop().quit; }, 200));
        },
        folder.GetPath());
    RestoreOsQuitSignals();
    EXPECT_EQ(status, 0);
    ASSERT_EQ(savedBeforeSignal, 1);

    // Whatever was written is whole; the raws are untouched.
    ExpectWholeImagesOfAStoppedBatch(out.GetPath(), kQuitImages);
    // The storage classes are shut down with the program: the files are looked at directly.
    for (int i = 0; i < kQuitImages; ++i)
        EXPECT_TRUE(std::filesystem::exists(folder.GetPath() + "/" + QuitName(i)));
    std::string state;
    ASSERT_TRUE(harness.ReadStateFile(state));
    // Written at the exit (UTF-16): the browser's folder is in it.
    EXPECT_NE(state.find(std::string("P\0E\0R\0D\0A\0T\0A", 13)), std::string::npos);
}

// Ctrl+Q or the close box while the batch runs: nothing is asked, the batch stops, and what
// was written is whole.
class QuitByHandJourney : public ::testing::TestWithParam<bool>
{
};

TEST_P(QuitByHandJourney, QuittingDuringABatchSaveStopsAtOnceAndLeavesWholeFiles)
{
    const bool closeBox = GetParam();
    const std::string missing = savedfile::MissingTools();
    if (!missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    FTempDiskFolder folder, out;
    ASSERT_NO_FATAL_FAILURE(WriteQuitRaws(folder, 900));
    FAppHarness harness;
    bool quitAsked = false, ended = false;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            ASSERT_TRUE(thumbs);
            ASSERT_TRUE(app.WaitFor(
                [&] { return thumbs->GetCellCount() == kQuitImages && journey::SaveOffered(app); }, 3000));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            ASSERT_TRUE(app.WaitFor([&] { return out.Exists("IMG_000.jpg"); }, 30000));
            if (closeBox)
                dynamic_cast<FHeadlessUiWindow*>(app.Window("MainWin")->GetOsWindow())->InjectClose();
            else
                ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'Q', true));
            quitAsked = true;
            // Nobody answers anything: a question would hold the program here.
            ended = app.WaitFor([] { return GetHeadlessDesktop().quit; }, 200);
        },
        folder.GetPath());
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(quitAsked);
    EXPECT_TRUE(ended) << "the program did not end by itself";
    EXPECT_TRUE(harness.MessageBoxes().empty());
    ExpectWholeImagesOfAStoppedBatch(out.GetPath(), kQuitImages);
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitByHandJourney, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "CloseBox" : "CtrlQ");
                         });
