// How a batch ends, through the real program and script: one notice, once the batch is
// over, whose first line says whether every image was written, some or none; no notice
// waits over the run for the user to close after it. The same for a single save and a
// download.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiDynaString.h"
#include "FUiIpObjectRequest.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"
#include "FUiReviewWindow.h"
#include "FUiTextBox.h"
#include "SampleJourney.h"

namespace
{

std::string HeadlineText(const FAppHarness& app, const std::string& path)
{
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    if (auto* box = dynamic_cast<FUiTextBox*>(app.Object(path)))
        return Utf8FromWide(box->GetText());
    if (auto* names = dynamic_cast<FUiMultiText*>(app.Object(path)))
        return Utf8FromWide(names->GetSourceText());
    return "(no such text)";
}

bool HeadlineShown(const FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

// What the user sees at the end of a batch.
struct HeadlineEnd {
    bool noticeDuringRun = false;
    std::vector<std::string> shown; // the ending windows
    std::string line1, written, notWritten, names;
};

// Runs the batch that `dialog` starts (once it looked at its folder) until it ends, watching
// for a notice while it runs, then reads the ending notice.
HeadlineEnd WaitForHeadline(FAppHarness& app, const std::string& dialog)
{
    auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
    HeadlineEnd end;
    if (!dialog.empty() && !app.WaitFor([&] { return !HeadlineShown(app, dialog); }, 3000)) {
        ADD_FAILURE() << "the batch did not start";
        return end;
    }
    // The batch may not have taken its requests yet: its end is the notice it ends with.
    app.WaitFor(
        [&] {
            const bool notice = HeadlineShown(app, "ProgressErrWin") || HeadlineShown(app, "BatchDoneWin") ||
                                HeadlineShown(app, "MessageWin");
            if (!progress->IsBatchRunning() && progress->GetWaitingCount() == 0)
                return notice;
            end.noticeDuringRun = end.noticeDuringRun || notice;
            return false;
        },
        30000);
    app.RunTicks(2);
    for (const char* window : {"ProgressErrWin", "BatchDoneWin", "MessageWin"})
        if (HeadlineShown(app, window))
            end.shown.push_back(window);
    const std::string notice = end.shown.empty() ? "" : end.shown[0];
    end.line1 = HeadlineText(app, notice + ".Line1");
    end.written = HeadlineText(app, notice + ".Count");
    end.notWritten = HeadlineText(app, notice + ".LeftOut");
    if (notice == "ProgressErrWin")
        end.names = HeadlineText(app, "ProgressErrWin.Names");
    for (const std::string& window : end.shown)
        app.Send(window, "Hide");
    return end;
}

// Three images, of which none, one or all are gone when the batch reaches them.
TEST(BatchHeadlineJourney, TheEndOfABatchSaysWhetherEveryImageWasWritten)
{
    const struct {
        const char* what;
        std::vector<int> gone;
        std::vector<std::string> shown;
        const char* line1;
        const char* written;
        const char* names;
    } kCases[] = {
        {"all written", {}, {"BatchDoneWin"}, "The converted images are saved.", "3", ""},
        {"one not written",
         {2},
         {"ProgressErrWin"},
         "Not every image was written.",
         "2",
         "IMG_2.q7f — the image could not be read"},
        {"none written",
         {1, 2, 3},
         {"ProgressErrWin"},
         "No image was written.",
         "0",
         "IMG_1.q7f — the image could not be read<LF>IMG_2.q7f — the image could not be read<LF>"
         "IMG_3.q7f — the image could not be read"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        FTempDiskFolder folder, out;
        ASSERT_TRUE(journey::WriteSmallRaws(folder, 3, 70));
        HeadlineEnd end;
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 3), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            ASSERT_TRUE(HeadlineShown(app, "SaveImagesWin"));
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            // Gone after the dialog counted them: their saves fail in the batch.
            for (int i : c.gone)
                std::filesystem::remove(folder.GetPath() + "/IMG_" + std::to_string(i) + ".q7f");
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            end = WaitForHeadline(app, "SaveImagesWin");
            app.Send("MainWin", "Close");
        });
        ASSERT_TRUE(harness.BodyRan());
        EXPECT_FALSE(end.noticeDuringRun) << "a notice came up while the batch ran";
        EXPECT_EQ(end.shown, c.shown);
        EXPECT_EQ(end.line1, c.line1);
        EXPECT_EQ(end.written, c.written);
        EXPECT_EQ(end.notWritten, std::to_string(3 - std::stoi(c.written)));
        if (!c.shown.empty() && c.shown[0] == "ProgressErrWin") {
            EXPECT_EQ(end.names, c.names);
        }
    }
}

// A single save that fails: one notice, in the words of a save, naming the image.
TEST(BatchHeadlineJourney, AFailedSingleSaveIsToldOnce)
{
    FTempDiskFolder folder, out;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 1, 70));
    HeadlineEnd end;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, folder.GetUrl("IMG_1.q7f")));
        ASSERT_TRUE(app.WaitFor([&] { return review->GetEntry() && review->IsIdle(); }, 3000));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'S', true));
        FWideString native = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(app.Send("SaveImageWin.DstDir", "SetText", &native));
        std::filesystem::remove(folder.GetPath() + "/IMG_1.q7f");
        ASSERT_TRUE(app.Click("SaveImageWin.OK"));
        end = WaitForHeadline(app, "SaveImageWin");
        app.Send("MainWin", "Close");
    });
    ASSERT_TRUE(harness.BodyRan());
    EXPECT_FALSE(end.noticeDuringRun);
    EXPECT_EQ(end.shown, std::vector<std::string>{"ProgressErrWin"});
    EXPECT_EQ(end.line1, "The image could not be saved.");
    EXPECT_EQ(end.names, "IMG_1.q7f — the image could not be read");
}

// A download started as the download dialog starts it: "complete" only when every image was
// written.
TEST(BatchHeadlineJourney, ADownloadIsCompleteOnlyWhenEveryImageWasWritten)
{
    for (const bool oneGone : {false, true}) {
        SCOPED_TRACE(oneGone ? "one image gone" : "every image there");
        FTempDiskFolder card, out;
        ASSERT_TRUE(journey::WriteSmallRaws(card, 2, 70));
        HeadlineEnd end;
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            FUiObject* dialog = app.Object("DownloadWin.WinMgr");
            ASSERT_NE(dialog, nullptr);
            dialog->FindEvent(FWideString("ON_START_DOWNLOAD_BATCH"))->Fire(nullptr);
            for (const char* name : {"IMG_1.q7f", "IMG_2.q7f"}) {
                FUiIpObjectCopyReq copy;
                copy.m_usFileURL = card.GetUrl(name);
                copy.m_usDstURL = out.GetUrl(name);
                ASSERT_TRUE(app.Send("ProgressWin.WinMgr", "CopyFile", &copy));
            }
            if (oneGone)
                std::filesystem::remove(card.GetPath() + "/IMG_2.q7f");
            end = WaitForHeadline(app, "");
            app.Send("MainWin", "Close");
        });
        ASSERT_TRUE(harness.BodyRan());
        EXPECT_FALSE(end.noticeDuringRun);
        if (oneGone) {
            EXPECT_EQ(end.shown, std::vector<std::string>{"ProgressErrWin"});
            EXPECT_EQ(end.line1, "Not every image was written.");
            EXPECT_EQ(end.names, "IMG_2.q7f — the image could not be read");
        } else {
            EXPECT_EQ(end.shown, std::vector<std::string>{"BatchDoneWin"});
            EXPECT_EQ(end.line1, "The download is complete.");
        }
    }
}

} // namespace

// A batch cancelled part way: the ending it would have had comes all the same, headed by the
// cancel, with the true counts, and names every image the cancel left; a clash answered Skip
// on the way is named as skipped.
TEST(BatchHeadlineJourney, ACancelledBatchEndsHeadedByItsCancelWithTheTrueCounts)
{
    constexpr int kImages = 30;
    FTempDiskFolder folder, out;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, kImages, 90));
    // Sorted by name, the second image saved is IMG_10.
    ASSERT_TRUE(out.WriteFile("IMG_10.jpg", "the user's own"));
    HeadlineEnd end;
    int written = 0;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_NE(progress, nullptr);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), kImages), nullptr);
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(HeadlineShown(app, "SaveImagesWin"));
        FWideString native = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
        ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
        ASSERT_TRUE(app.WaitFor([&] { return HeadlineShown(app, "MultiOverwriteWin"); }, 30000));
        ASSERT_TRUE(app.Click("MultiOverwriteWin.Skip"));
        // Cancelled once three more are written.
        auto jpegs = [&] {
            int n = 0;
            for (const auto& entry : std::filesystem::directory_iterator(out.GetPath()))
                n += entry.path().extension() == ".jpg";
            return n;
        };
        ASSERT_TRUE(app.WaitFor([&] { return jpegs() >= 4; }, 30000));
        ASSERT_TRUE(app.Click("ProgressWin.Cancel"));
        end = WaitForHeadline(app, "");
        written = jpegs() - 1;
        app.Send("MainWin", "Close");
    });
    ASSERT_TRUE(harness.BodyRan());
    EXPECT_EQ(end.shown, std::vector<std::string>{"ProgressErrWin"});
    EXPECT_EQ(end.line1, "Cancelled");
    EXPECT_EQ(end.written, std::to_string(written));
    EXPECT_EQ(end.notWritten, std::to_string(kImages - written));
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        const size_t next = end.names.find("<LF>", start);
        names.push_back(
            end.names.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos)
            break;
        start = next + 4;
    }
    ASSERT_EQ(names.size(), size_t(kImages - written)) << end.names;
    EXPECT_EQ(names[0], "IMG_10.q7f — skipped");
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_NE(names[i].find(" — cancelled"), std::string::npos) << names[i];
}
