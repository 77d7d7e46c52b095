// Batch endings through the real program and script, as a photographer meets them: two batch
// saves whose endings meet (the first ends while the second's "Create it?" is open, its notice
// waits for the answer and comes headed by its own counts, and the second, ending while the
// first's notice is still unread, waits for it instead of writing over it), and a notice's list
// that opens at its first line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BatchEnding.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessUiWindow.h"
#include "FLatchStorageClass.h"
#include "FTempDiskFolder.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"
#include "SampleJourney.h"

namespace
{

bool OwnEndingsShown(const FAppHarness& app, const std::string& name)
{
    FGenericUiWindow* window = app.Window(name);
    return window && window->IsVisible();
}

} // namespace

TEST(OwnEndingsJourney, EachBatchIsToldInItsOwnNoticeWithItsOwnHeading)
{
    FTempDiskFolder folder, out, second;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 3, 72));
    FLatchOnFolder held(folder.GetUrl());
    const std::string later = second.GetPath() + "/later";
    BatchEnding first, whileSecondRan, secondEnding;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_NE(progress, nullptr);
        FWideString root("latch://");
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "DirSelected", &root));
        ASSERT_TRUE(app.WaitFor([&] { return journey::SaveOffered(app); }, 3000));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));

        // A: the three images into one folder, held at its first image; its last source is
        // taken away meanwhile.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        FWideString native = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
        held->CloseLatch();
        ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
        ASSERT_TRUE(
            app.WaitFor([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; }, 3000));
        ASSERT_TRUE(std::filesystem::remove(folder.GetPath() + "/IMG_3.q7f"));

        // B: the same images into a folder not there yet; "Create it?" stays open while A ends.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        native = WideFromUtf8(later);
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
        ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
        ASSERT_TRUE(app.WaitFor([&] { return OwnEndingsShown(app, "MakeFolderWin"); }, 3000));
        held->OpenLatch();
        ASSERT_TRUE(app.WaitFor([&] { return !progress->IsBatchRunning(); }, 3000));
        app.RunTicks(5);
        ASSERT_FALSE(OwnEndingsShown(app, "ProgressErrWin")) << "A's ending waits for the answer";

        // Create: B starts, and A's ending comes.
        ASSERT_TRUE(app.Click("MakeFolderWin.Create"));
        ASSERT_TRUE(app.WaitFor([&] { return OwnEndingsShown(app, "ProgressErrWin"); }, 3000));
        first = ReadBatchEnding(app);

        // B ends while A's notice is unread.
        ASSERT_TRUE(app.WaitFor(
            [&] {
                return std::filesystem::exists(later + "/IMG_2.jpg") && !progress->IsBatchRunning() &&
                       progress->GetWaitingCount() == 0;
            },
            3000));
        app.RunTicks(5);
        whileSecondRan = ReadBatchEnding(app);

        // Read and closed, A's notice makes way for B's.
        ASSERT_TRUE(app.Click("ProgressErrWin.OK"));
        ASSERT_TRUE(app.WaitFor([&] { return OwnEndingsShown(app, "ProgressErrWin"); }, 100));
        secondEnding = ReadBatchEnding(app);
        ASSERT_TRUE(app.Click("ProgressErrWin.OK"));
        app.RunTicks(5);
        EXPECT_FALSE(OwnEndingsShown(app, "ProgressErrWin"));
        EXPECT_FALSE(OwnEndingsShown(app, "BatchDoneWin"));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());

    // A's ending, shown after the question, is headed by its own counts: two of three written.
    EXPECT_TRUE(first.shown);
    EXPECT_EQ(first.line1, "Not every image was written.");
    EXPECT_EQ(first.line2, "The file could not be read or written.");
    EXPECT_EQ(first.count, "2");
    EXPECT_EQ(first.folder, out.GetPath());
    EXPECT_EQ(first.leftOut, "1");
    ASSERT_EQ(first.names.size(), 1u);
    EXPECT_EQ(first.names[0], "IMG_3.q7f — the image could not be read");

    // B's end wrote nothing into it.
    EXPECT_EQ(whileSecondRan.line1, first.line1);
    EXPECT_EQ(whileSecondRan.count, first.count);
    EXPECT_EQ(whileSecondRan.folder, first.folder);
    EXPECT_EQ(whileSecondRan.leftOut, first.leftOut);
    EXPECT_EQ(whileSecondRan.names, first.names);

    // B's own notice, with its own folder and counts.
    EXPECT_TRUE(secondEnding.shown);
    EXPECT_EQ(secondEnding.line1, "Not every image was written.");
    EXPECT_EQ(secondEnding.count, "2");
    EXPECT_EQ(secondEnding.folder, later);
    EXPECT_EQ(secondEnding.leftOut, "1");
    ASSERT_EQ(secondEnding.names.size(), 1u);
    EXPECT_EQ(secondEnding.names[0], "IMG_3.q7f — the image could not be read");
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"}) {
        EXPECT_TRUE(std::filesystem::exists(out.GetPath() + "/" + name)) << name;
        EXPECT_TRUE(std::filesystem::exists(later + "/" + name)) << name;
    }
}

// A notice's list of images not written opens at its first line, the image that failed first,
// wherever the list of the notice before was left.
TEST(OwnEndingsJourney, ANoticesListOpensAtItsFirstLine)
{
    constexpr int kImages = 12;
    FTempDiskFolder folder, out;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, kImages, 31));
    // A folder in the way of each image's file: every image fails, and the list scrolls.
    for (int i = 1; i <= kImages; ++i)
        ASSERT_TRUE(std::filesystem::create_directory(out.GetPath() + "/IMG_" + std::to_string(i) + ".jpg"));
    int scrolledTo = 0, opensAt = -1;
    std::string firstShown;
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* names = dynamic_cast<FUiMultiText*>(app.Object("ProgressErrWin.Names"));
            ASSERT_NE(names, nullptr);
            ASSERT_TRUE(app.WaitFor([&] { return journey::SaveOffered(app); }, 3000));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            for (int batch = 0; batch < 2; ++batch) {
                ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
                FWideString native = WideFromUtf8(out.GetPath());
                ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
                ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
                const BatchEnding end = WaitForBatchEnding(app);
                ASSERT_TRUE(end.shown);
                ASSERT_EQ(end.names.size(), size_t(kImages));
                app.RunTicks(5);
                if (batch == 0) {
                    // The user scrolls down the list with the wheel, reads, and closes the notice.
                    FHeadlessUiWindow* os = app.OsWindow("ProgressErrWin");
                    ASSERT_NE(os, nullptr);
                    const FRect r = names->GetRect();
                    for (int turn = 0; turn < 20; ++turn)
                        os->InjectWheel((r.left + r.right) / 2, (r.top + r.bottom) / 2, -1);
                    app.RunTicks(2);
                    scrolledTo = names->GetTopLine();
                } else {
                    opensAt = names->GetTopLine();
                    firstShown = Utf8FromWide(names->GetLine(opensAt));
                }
                ASSERT_TRUE(app.Click("ProgressErrWin.OK"));
            }
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_GT(scrolledTo, 0) << "the first notice's list did not scroll";
    EXPECT_EQ(opensAt, 0);
    EXPECT_EQ(firstShown.rfind("IMG_1.q7f — ", 0), 0u) << firstShown;
}
