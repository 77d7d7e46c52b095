// Escape and the close box, through the real program and script: on a window that waits for an
// answer they give the answer of its Cancel, so that whoever waits for it goes on; on the
// progress window they cancel the work it shows, which never runs on with nothing on screen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BatchEnding.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FTempDiskFolder.h"
#include "FUiProgressWindow.h"
#include "SampleJourney.h"
#include "ScriptCommands.h"

namespace
{

enum class EPutAway { kCancel, kEscape, kCloseBox };

const char* PutAwayName(EPutAway how)
{
    return how == EPutAway::kCancel ? "Cancel" : how == EPutAway::kEscape ? "Escape" : "the close box";
}

bool EscapeShown(const FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

// Puts the window away as the user does: its own Cancel (the button Escape stands for), Escape,
// or the close box.
bool PutAway(FAppHarness& app, const std::string& window, EPutAway how)
{
    switch (how) {
    case EPutAway::kCancel: {
        FWideString button;
        for (FPropList* tag : FindWindowTags(app.App()))
            if (TagName(tag) == window)
                button = tag->GetString("_EscapeButton", FWideString());
        return !button.IsEmpty() && app.Click(window + "." + Utf8FromWide(button));
    }
    case EPutAway::kEscape:
        return app.Key(window, EOsKey::kEscape);
    case EPutAway::kCloseBox:
        if (FHeadlessUiWindow* os = app.OsWindow(window)) {
            app.ReadFirst(window);
            os->InjectClose();
            HeadlessPumpUntilIdle();
            return true;
        }
        return false;
    }
    return false;
}

// Every window that names the button Escape stands for, shown with its reply objects answering
// the probe: Escape and the close box put it away with the answer, and nothing but the answer,
// that its Cancel gives.
TEST(EscapeAnswersJourney, EscapeAndTheCloseBoxGiveTheAnswerOfTheWindowsCancel)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FProbeObject* probe = app.Probe();
        ASSERT_NE(probe, nullptr);
        probe->SetDataKind("Reply", EProbeData::kString);
        probe->SetDataKind("Reply2", EProbeData::kString);
        const auto replies = FindTagsOfKind(app.App(), "REPLY_REQUEST");
        // Every dialog and notice with a button says which one Escape stands for.
        for (const auto& [path, button] : FindTagsOfKind(app.App(), "BUTTON")) {
            const std::string window = path.substr(0, path.find('.'));
            for (FPropList* tag : FindWindowTags(app.App())) {
                if (TagName(tag) == window && tag->GetBool("_Modal", false)) {
                    EXPECT_FALSE(tag->GetString("_EscapeButton", FWideString()).IsEmpty())
                        << window << " names no button for Escape";
                }
            }
        }
        int windows = 0;
        for (FPropList* tag : FindWindowTags(app.App())) {
            const std::string window = TagName(tag);
            // The progress window's Cancel has a journey of its own below.
            if (tag->GetString("_EscapeButton", FWideString()).IsEmpty() || window == "ProgressWin")
                continue;
            ++windows;
            // What the button does beyond its window's reply objects shows as its press.
            ASSERT_TRUE(app.Watch(window + "." + Utf8FromWide(tag->GetString("_EscapeButton", FWideString())),
                                  "ON_PRESS"));
            std::string answers[3];
            bool hidden[3] = {};
            for (EPutAway how : {EPutAway::kCancel, EPutAway::kEscape, EPutAway::kCloseBox}) {
                SCOPED_TRACE(window + " put away with " + PutAwayName(how));
                for (const auto& [path, reply] : replies) {
                    if (path.rfind(window + ".", 0) == 0) {
                        ASSERT_TRUE(app.Send(path, "Relay", static_cast<FIUiRelay*>(probe)));
                    }
                }
                ASSERT_TRUE(app.Send(window, "Show"));
                ASSERT_TRUE(EscapeShown(app, window));
                probe->Clear();
                ASSERT_TRUE(PutAway(app, window, how));
                app.RunTicks(2);
                for (const FProbeRecord& record : probe->GetRecords())
                    answers[int(how)] += record.message + " " + record.data + ";";
                hidden[int(how)] = !EscapeShown(app, window);
                // Whatever the answer showed goes, so that the next window comes alone.
                for (const char* after : {"MessageWin", "DirectoryWin", "MakeFolderWin", "ConfirmSettingWin"})
                    if (after != window)
                        app.Send(after, "Hide");
                app.Send(window, "Hide");
            }
            EXPECT_TRUE(hidden[0]) << window << ": its Cancel left it on screen";
            EXPECT_EQ(answers[1], answers[0]) << window << ": Escape answered otherwise than its Cancel";
            EXPECT_EQ(hidden[1], hidden[0]) << window << ": Escape";
            EXPECT_EQ(answers[2], answers[0])
                << window << ": the close box answered otherwise than its Cancel";
            EXPECT_EQ(hidden[2], hidden[0]) << window << ": the close box";
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Saved into a folder that holds the images' JPEGs already, a batch asks before replacing
// each; put away unanswered, the question stops the batch as its Cancel does, and the ending
// names every image not written. The files in the folder are kept.
TEST(EscapeAnswersJourney, AReplaceQuestionPutAwayStopsTheBatch)
{
    const struct {
        const char* question;
        int images;
        EPutAway how;
    } kCases[] = {
        {"MultiOverwriteWin", 3, EPutAway::kEscape},
        {"MultiOverwriteWin", 3, EPutAway::kCloseBox},
        {"MultiOverwriteWin", 1, EPutAway::kEscape},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.question) + " put away with " + PutAwayName(c.how));
        FTempDiskFolder folder, out;
        ASSERT_TRUE(journey::WriteSmallRaws(folder, c.images, 50));
        std::vector<std::string> kept;
        for (int i = 1; i <= c.images; ++i) {
            kept.push_back("IMG_" + std::to_string(i) + ".jpg");
            ASSERT_TRUE(out.WriteFile(kept.back(), "kept " + kept.back()));
        }
        BatchEnding end;
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), c.images), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            ASSERT_TRUE(EscapeShown(app, "SaveImagesWin"));
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            ASSERT_TRUE(app.WaitFor([&] { return EscapeShown(app, c.question); }, 3000));
            ASSERT_TRUE(PutAway(app, c.question, c.how));
            EXPECT_FALSE(EscapeShown(app, c.question));
            end = WaitForBatchEnding(app, 3000);
            app.Send("ProgressErrWin", "Hide");
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
        ASSERT_TRUE(end.shown) << "the batch waits for ever";
        EXPECT_EQ(end.line1, "Cancelled");
        EXPECT_EQ(end.count, "0");
        EXPECT_EQ(end.leftOut, std::to_string(c.images));
        ASSERT_EQ(end.names.size(), size_t(c.images));
        for (int i = 0; i < c.images; ++i)
            EXPECT_EQ(end.names[i], "IMG_" + std::to_string(i + 1) + ".q7f — cancelled");
        for (const std::string& name : kept) {
            std::string bytes;
            EXPECT_TRUE(out.ReadFile(name, bytes) && bytes == "kept " + name) << name << " was replaced";
        }
    }
}

// During a batch Escape and the close box on the progress window act as its Cancel: the batch
// stops with the ending a cancel has, and the window stays on screen while the work it shows
// goes on. With nothing running, they put the window away.
TEST(EscapeAnswersJourney, TheProgressWindowPutAwayCancelsItsWork)
{
    constexpr int kImages = 8;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, kImages, 60));
    for (EPutAway how : {EPutAway::kEscape, EPutAway::kCloseBox}) {
        SCOPED_TRACE(PutAwayName(how));
        FTempDiskFolder out;
        BatchEnding end;
        bool hiddenWhileRunning = false;
        bool idleHidden = false;
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_NE(progress, nullptr);
            ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), kImages), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            ASSERT_TRUE(
                app.WaitFor([&] { return progress->GetState() == FUiProgressWindow::kSaving; }, 3000));
            ASSERT_TRUE(progress->IsBatchRunning());
            ASSERT_TRUE(EscapeShown(app, "ProgressWin"));
            ASSERT_TRUE(PutAway(app, "ProgressWin", how));
            // Until the batch is over, its window shows it.
            app.WaitFor(
                [&] {
                    hiddenWhileRunning = hiddenWhileRunning ||
                                         (progress->IsBatchRunning() && !EscapeShown(app, "ProgressWin"));
                    return !progress->IsBatchRunning();
                },
                3000);
            end = WaitForBatchEnding(app, 3000);
            app.Send("ProgressErrWin", "Hide");
            app.Send("BatchDoneWin", "Hide");
            ASSERT_TRUE(app.Send("ProgressWin", "Show"));
            ASSERT_TRUE(PutAway(app, "ProgressWin", how));
            idleHidden = !EscapeShown(app, "ProgressWin");
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
        EXPECT_FALSE(hiddenWhileRunning) << "the batch ran on with nothing on screen";
        ASSERT_TRUE(end.shown) << "no ending";
        EXPECT_EQ(end.line1, "Cancelled");
        EXPECT_LT(std::stoi(end.count.empty() ? "0" : end.count), kImages);
        ASSERT_FALSE(end.names.empty());
        EXPECT_NE(end.names.back().find(" — cancelled"), std::string::npos) << end.names.back();
        EXPECT_TRUE(idleHidden) << "with nothing running the window stayed";
    }
}

} // namespace
