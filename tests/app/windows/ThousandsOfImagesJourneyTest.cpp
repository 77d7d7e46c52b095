// A folder of two thousand raws through the real program and script, as a photographer goes
// through a full card: every thumbnail is shown once at every size, scrolled to the end, then
// one image is reviewed and saved alone and all of them are saved in one batch. Thumbnails off
// the screen hold no cache memory, so a development always finds room.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FSanitizers.h"
#include "FTempDiskFolder.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"
#include "ThumbnailPages.h"

namespace
{

// Under the sanitizers a development takes ten times as long: the folder there holds as many
// images as make its Large thumbnails alone pass the cache's 120 MiB, which is where the
// browser used to leave no room.
#if RB_UNDER_ASAN
constexpr int kManyImages = 640;
#else
constexpr int kManyImages = 2000;
#endif

std::string ManyName(int i, const char* extension = "q7f")
{
    char name[32];
    std::snprintf(name, sizeof(name), "img%05d.%s", i, extension);
    return name;
}

// `count` hard links to four small raws of their own, so that the folder costs the disk little.
bool MakeManyRaws(const FTempDiskFolder& originals, const FTempDiskFolder& folder, int count)
{
    for (int s = 0; s < 4; ++s) {
        developtest::DevelopableRawOptions options;
        options.cols = 96;
        options.rows = 96;
        options.seed = uint32_t(840 + s);
        const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
        if (!originals.WriteFile("o" + std::to_string(s) + ".q7f", std::string(bytes.begin(), bytes.end())))
            return false;
    }
    for (int i = 0; i < count; ++i) {
        const std::string from = originals.GetPath() + "/o" + std::to_string(i % 4) + ".q7f";
        if (::link(from.c_str(), (folder.GetPath() + "/" + ManyName(i)).c_str()) != 0)
            return false;
    }
    return true;
}

int FilesIn(const std::string& folder)
{
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder))
        files += file.is_regular_file() ? 1 : 0;
    return files;
}

// In the save dialog shown, the folder typed in and OK clicked; true once the progress window
// has written everything without a notice of failure.
bool SaveInto(FAppHarness& app, const std::string& dialog, const FTempDiskFolder& to)
{
    auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
    FWideString native = WideFromUtf8(to.GetPath());
    return progress && app.Window(dialog)->IsVisible() && app.Send(dialog + ".DstDir", "SetText", &native) &&
           app.Click(dialog + ".OK") && app.WaitFor([&] { return progress->IsBatchRunning(); }, 300) &&
           app.WaitFor([&] { return !progress->IsBatchRunning(); }, 300000) &&
           !app.Window("ProgressErrWin")->IsVisible();
}

} // namespace

TEST(ThousandsOfImagesJourney, EveryThumbnailShownThenReviewSaveAndBatchOfAll)
{
    FTempDiskFolder originals, folder, single, batch;
    ASSERT_TRUE(MakeManyRaws(originals, folder, kManyImages));
    const FWideString last = folder.GetUrl(ManyName(kManyImages - 1));
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* view = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            ASSERT_TRUE(view);
            ASSERT_TRUE(app.WaitFor([&] { return view->GetCellCount() == kManyImages; }, 3000));
            // Large last: the folder's Large thumbnails alone would fill the cache.
            for (const char* size : {"Small", "Detailed", "Medium", "Large"}) {
                SCOPED_TRACE(size);
                FWideString mode(size);
                ASSERT_TRUE(app.Send("MainWin.Thumbs", "ThumbnailSize", &mode));
                const FPagedThumbnails paged = PageThroughThumbnails(app);
                EXPECT_EQ(paged.shown, kManyImages);
                // What is on screen and a screenful either side, never the folder.
                const int screen = view->GetColumns() * (view->GetVisibleRows() + 1);
                EXPECT_LE(paged.mostHeld, 3 * screen);
            }

            // The last image reviewed, then saved alone from the review window.
            ASSERT_TRUE(journey::ReviewAndWait(app, last));
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'S', true));
            EXPECT_TRUE(SaveInto(app, "SaveImageWin", single));
            app.Send("ReviewWin", "Hide");

            // All of them in one batch, as shot.
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            EXPECT_TRUE(SaveInto(app, "SaveImagesWin", batch));
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_EQ(FilesIn(single.GetPath()), 1);
    EXPECT_TRUE(std::filesystem::exists(single.GetPath() + "/" + ManyName(kManyImages - 1, "jpg")));
    EXPECT_EQ(FilesIn(batch.GetPath()), kManyImages);
}
