// A batch that ends while the user answers a question of another dialog, through the real
// program and script: the question keeps the keys and the clicks, and the batch's notice,
// which waited, comes once the question is answered.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FLatchStorageClass.h"
#include "FTempDiskFolder.h"
#include "FUiProgressWindow.h"
#include "SampleJourney.h"

namespace
{

// Where a window stands: hidden, on screen and taking input, or on screen under another.
std::string QuestionJourneyState(const FAppHarness& app, const std::string& name)
{
    FGenericUiWindow* window = app.Window(name);
    if (!window || !window->IsVisible())
        return name + " hidden";
    return name + (window->IsOsEnabled() ? " takes input" : " takes no input");
}

} // namespace

TEST(NoticeUnderQuestionJourney, ABatchEndingUnderAQuestionIsToldOnceTheQuestionIsAnswered)
{
    FTempDiskFolder folder, out, second;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 2, 72));
    FLatchOnFolder held(folder.GetUrl());
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_NE(progress, nullptr);
        FWideString root("latch://");
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "DirSelected", &root));
        ASSERT_TRUE(app.WaitFor([&] { return journey::SaveOffered(app); }, 3000));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));

        // The first batch starts and waits at its first image.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        FWideString native = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
        held->CloseLatch();
        ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
        ASSERT_TRUE(
            app.WaitFor([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; }, 3000));

        // A second Save Images, into a folder that is not there yet: the question comes.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_EQ(QuestionJourneyState(app, "SaveImagesWin"), "SaveImagesWin takes input");
        native = WideFromUtf8(second.GetPath() + "/later");
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
        ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
        ASSERT_TRUE(app.WaitFor(
            [&] { return QuestionJourneyState(app, "MakeFolderWin") == "MakeFolderWin takes input"; }, 3000));

        // The first batch ends meanwhile.
        held->OpenLatch();
        ASSERT_TRUE(app.WaitFor([&] { return !progress->IsBatchRunning(); }, 3000));
        app.RunTicks(20);
        EXPECT_EQ(QuestionJourneyState(app, "MakeFolderWin"), "MakeFolderWin takes input");
        EXPECT_EQ(QuestionJourneyState(app, "BatchDoneWin"), "BatchDoneWin hidden");

        // Escape answers the question; then the notice comes, in front of the dialog.
        ASSERT_TRUE(app.Key("MakeFolderWin", EOsKey::kEscape));
        ASSERT_TRUE(app.WaitFor(
            [&] { return QuestionJourneyState(app, "BatchDoneWin") == "BatchDoneWin takes input"; }, 100))
            << QuestionJourneyState(app, "MakeFolderWin") << ", "
            << QuestionJourneyState(app, "BatchDoneWin");
        EXPECT_EQ(QuestionJourneyState(app, "MakeFolderWin"), "MakeFolderWin hidden");
        EXPECT_EQ(QuestionJourneyState(app, "SaveImagesWin"), "SaveImagesWin takes no input");
        ASSERT_TRUE(app.Key("BatchDoneWin", EOsKey::kReturn));
        EXPECT_EQ(QuestionJourneyState(app, "BatchDoneWin"), "BatchDoneWin hidden");
        EXPECT_EQ(QuestionJourneyState(app, "SaveImagesWin"), "SaveImagesWin takes input");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"})
        EXPECT_TRUE(std::filesystem::exists(out.GetPath() + "/" + name)) << name;
    EXPECT_FALSE(std::filesystem::exists(second.GetPath() + "/later"));
}
