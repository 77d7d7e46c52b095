// Batch endings through the real program and script, as a photographer meets them: a
// notice's list that opens at its first line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BatchEnding.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FHeadlessUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiMultiText.h"
#include "SampleJourney.h"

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
