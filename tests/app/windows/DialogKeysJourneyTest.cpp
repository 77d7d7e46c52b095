// Return in the notices and questions, through the real program and script, as on every
// desktop: it presses the button drawn as the default, and every question that could
// overwrite or delete a file has the choice that keeps it as that default.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FHeldLauncher.h"
#include "FPropList.h"
#include "FTempDiskFolder.h"
#include "FUiButton.h"
#include "FUiMainWindow.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"
#include "FUiPullDownList.h"
#include "FUiScrollList.h"
#include "FUiThumbnails.h"
#include "FWorkLanes.h"
#include "SampleJourney.h"
#include "ScriptCommands.h"

namespace
{

bool KeyJourneyShown(const FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

// Opens the batch dialog on the browser's selection with `out` as its folder, and saves.
bool KeyJourneySave(FAppHarness& app, const FTempDiskFolder& out)
{
    FWideString native = WideFromUtf8(out.GetPath());
    return app.Key("MainWin", EOsKey::kLetter, 'S', true) && KeyJourneyShown(app, "SaveImagesWin") &&
           app.Send("SaveImagesWin.DstDir", "SetText", &native) && app.Click("SaveImagesWin.OK");
}

std::string KeyJourneyFile(const FTempDiskFolder& folder, const std::string& name)
{
    std::string bytes;
    return folder.ReadFile(name, bytes) ? bytes : "<none>";
}

// A question stays until it is answered; Return answers it with its default.
TEST(DialogKeysJourney, ReturnAnswersEachQuestionWithTheChoiceThatKeepsTheFile)
{
    FTempDiskFolder folder, out;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 3, 40));
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"})
        ASSERT_TRUE(out.WriteFile(name, std::string("kept ") + name));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_NE(progress, nullptr);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 3), nullptr);

        // The delete question: Return cancels, the image stays on disk and in the browser.
        ASSERT_TRUE(journey::SelectOnly(app, folder.GetUrl("IMG_1.q7f")));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kDelete));
        ASSERT_TRUE(app.WaitFor([&] { return KeyJourneyShown(app, "ConfirmDeleteWin"); }, 300));
        ASSERT_TRUE(app.Key("ConfirmDeleteWin", EOsKey::kReturn));
        EXPECT_FALSE(KeyJourneyShown(app, "ConfirmDeleteWin")) << "Return did nothing";
        app.RunTicks(20);
        EXPECT_TRUE(folder.Exists("IMG_1.q7f"));

        // A batch of three over three files of the same names: each question, the last one
        // too, skips on Return.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        ASSERT_TRUE(KeyJourneySave(app, out));
        for (int question = 1; question <= 3; ++question) {
            SCOPED_TRACE("question " + std::to_string(question));
            ASSERT_TRUE(app.WaitFor([&] { return KeyJourneyShown(app, "MultiOverwriteWin"); }, 3000))
                << (KeyJourneyShown(app, "OverwriteWin") ? "the question for one came" : "no question came");
            ASSERT_TRUE(app.Key("MultiOverwriteWin", EOsKey::kReturn));
            EXPECT_FALSE(KeyJourneyShown(app, "MultiOverwriteWin")) << "Return did nothing";
        }
        ASSERT_TRUE(app.WaitFor([&] { return !progress->IsBatchRunning(); }, 3000));
        for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"})
            EXPECT_EQ(KeyJourneyFile(out, name), std::string("kept ") + name);
        // Nothing was written: the end names each image and why, and Return closes it.
        ASSERT_TRUE(app.WaitFor([&] { return KeyJourneyShown(app, "ProgressErrWin"); }, 300));
        auto* names = dynamic_cast<FUiMultiText*>(app.Object("ProgressErrWin.Names"));
        ASSERT_NE(names, nullptr);
        EXPECT_EQ(Utf8FromWide(names->GetSourceText()),
                  "IMG_1.q7f — skipped<LF>IMG_2.q7f — skipped<LF>IMG_3.q7f — skipped");
        ASSERT_TRUE(app.Key("ProgressErrWin", EOsKey::kReturn));
        EXPECT_FALSE(KeyJourneyShown(app, "ProgressErrWin"));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Which of the shown question's buttons lies under a point of its window, and which is its
// default.
struct AskedQuestion {
    std::string window = "<none>";
    std::string byDefault;
    std::map<std::string, FRect> buttons;
    std::string At(int x, int y) const
    {
        for (const auto& [name, rect] : buttons)
            if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)
                return name;
        return "<nothing>";
    }
};

AskedQuestion ReadAskedQuestion(const FAppHarness& app)
{
    AskedQuestion asked;
    for (const char* window : {"OverwriteWin", "MultiOverwriteWin"})
        if (KeyJourneyShown(app, window))
            asked.window = window;
    if (asked.window == "<none>")
        return asked;
    for (const auto& [path, tag] : FindTagsOfKind(app.App(), "BUTTON")) {
        if (path.rfind(asked.window + ".", 0) != 0)
            continue;
        if (auto* button = dynamic_cast<FUiObject*>(app.Object(path)))
            asked.buttons[path.substr(asked.window.size() + 1)] = button->GetRect();
    }
    if (auto* found = dynamic_cast<FUiObject*>(app.Window(asked.window)->FindDefaultButton())) {
        FWideString name;
        found->GetName(name);
        asked.byDefault = Utf8FromWide(name);
    }
    return asked;
}

// Six images over six files of the same names: every question of the batch, the last one too,
// has the same buttons in the same places and the same default, so that the hand which
// replaced the first five replaces the sixth, and Return skips each.
TEST(DialogKeysJourney, EveryReplaceQuestionOfABatchKeepsItsButtonsInPlace)
{
    constexpr int kImages = 6;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, kImages, 45));
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "Replace clicked each time" : "Return each time");
        FTempDiskFolder out;
        for (int i = 1; i <= kImages; ++i)
            ASSERT_TRUE(out.WriteFile("IMG_" + std::to_string(i) + ".jpg", "kept"));
        std::vector<AskedQuestion> asked;
        std::string names;
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_NE(progress, nullptr);
            ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), kImages), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(KeyJourneySave(app, out));
            FRect replaceAt;
            for (int question = 1; question <= kImages; ++question) {
                SCOPED_TRACE("question " + std::to_string(question));
                ASSERT_TRUE(app.WaitFor(
                    [&] {
                        return KeyJourneyShown(app, "OverwriteWin") ||
                               KeyJourneyShown(app, "MultiOverwriteWin");
                    },
                    3000));
                asked.push_back(ReadAskedQuestion(app));
                const AskedQuestion& now = asked.back();
                if (question == 1)
                    replaceAt = now.buttons.at("OverWrite");
                if (!replace) {
                    ASSERT_TRUE(app.Key(now.window, EOsKey::kReturn));
                    continue;
                }
                // Where Replace stood in the first question, whatever stands there now.
                const std::string under =
                    now.At((replaceAt.left + replaceAt.right) / 2, (replaceAt.top + replaceAt.bottom) / 2);
                ASSERT_NE(under, "<nothing>");
                ASSERT_TRUE(app.Click(now.window + "." + under));
            }
            ASSERT_TRUE(app.WaitFor([&] { return !progress->IsBatchRunning(); }, 3000));
            ASSERT_TRUE(app.WaitFor(
                [&] {
                    return KeyJourneyShown(app, "ProgressErrWin") || KeyJourneyShown(app, "BatchDoneWin");
                },
                300));
            if (KeyJourneyShown(app, "ProgressErrWin")) {
                auto* list = dynamic_cast<FUiMultiText*>(app.Object("ProgressErrWin.Names"));
                names = list ? Utf8FromWide(list->GetSourceText()) : "<no list>";
            }
            app.Send("ProgressErrWin", "Hide");
            app.Send("BatchDoneWin", "Hide");
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
        ASSERT_EQ(asked.size(), size_t(kImages));
        for (size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i].window, "MultiOverwriteWin") << "question " << i + 1;
            EXPECT_EQ(asked[i].byDefault, "Skip") << "question " << i + 1;
            EXPECT_TRUE(asked[i].buttons == asked[0].buttons) << "question " << i + 1 << " moved its buttons";
        }
        std::string expected;
        for (int i = 1; i <= kImages; ++i) {
            std::string bytes;
            const std::string name = "IMG_" + std::to_string(i) + ".jpg";
            EXPECT_TRUE(out.ReadFile(name, bytes));
            EXPECT_EQ(bytes == "kept", !replace) << name;
            expected += (i > 1 ? "<LF>" : "") + std::string("IMG_") + std::to_string(i) + ".q7f — skipped";
        }
        EXPECT_EQ(names, replace ? "" : expected);
    }
}

// The notices: Return is their OK, and in a dialog it presses the button drawn as the default,
// from its text field too.
TEST(DialogKeysJourney, ReturnClosesTheNoticesAndConfirmsTheDialogs)
{
    FTempDiskFolder folder, out;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 2, 40));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
        ASSERT_NE(progress, nullptr);
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));

        // No folder: the dialog's Return is its Save, which tells why it cannot save.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(KeyJourneyShown(app, "SaveImagesWin"));
        FWideString none;
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &none));
        ASSERT_TRUE(app.Click("SaveImagesWin.DstDir"));
        ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kReturn));
        ASSERT_TRUE(app.WaitFor([&] { return KeyJourneyShown(app, "MessageWin"); }, 300));
        // Under the notice the dialog takes no key.
        ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kReturn));
        ASSERT_TRUE(app.Key("MessageWin", EOsKey::kReturn));
        EXPECT_FALSE(KeyJourneyShown(app, "MessageWin")) << "Return did nothing";
        ASSERT_TRUE(KeyJourneyShown(app, "SaveImagesWin"));

        // A source gone after the dialog counted it: the batch's end is the error notice.
        FWideString native = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
        std::filesystem::remove(folder.GetPath() + "/IMG_2.q7f");
        ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kReturn));
        ASSERT_TRUE(app.WaitFor([&] { return KeyJourneyShown(app, "ProgressErrWin"); }, 30000));
        ASSERT_TRUE(app.Key("ProgressErrWin", EOsKey::kReturn));
        EXPECT_FALSE(KeyJourneyShown(app, "ProgressErrWin")) << "Return did nothing";
        EXPECT_TRUE(out.Exists("IMG_1.jpg"));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// About, a window that only tells, goes by its close box or by Escape as a dialog does; the
// program goes on.
TEST(DialogKeysJourney, AboutGoesByItsCloseBoxOrEscapeAndTheProgramStays)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        for (const bool closeBox : {true, false}) {
            SCOPED_TRACE(closeBox ? "the close box" : "Escape");
            ASSERT_TRUE(app.Send("SplashWin.WinMgr", "ShowSplash"));
            ASSERT_TRUE(app.RunUntil([&] { return KeyJourneyShown(app, "SplashWin"); }, 100));
            if (closeBox)
                app.OsWindow("SplashWin")->InjectClose();
            else
                ASSERT_TRUE(app.Key("SplashWin", EOsKey::kEscape));
            EXPECT_TRUE(app.RunUntil([&] { return !KeyJourneyShown(app, "SplashWin"); }, 100))
                << "About is still there";
            EXPECT_FALSE(GetHeadlessDesktop().quit) << "the program ends with About";
            EXPECT_TRUE(KeyJourneyShown(app, "MainWin"));
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// A dialog's open list, of buttons or of lines, takes the keys: Escape closes it alone, the
// arrows move in it without choosing, and Return chooses the choice reached, neither the
// dialog's default button nor nothing.
TEST(DialogKeysJourney, AnOpenListTakesEscapeTheArrowsAndReturn)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 1, 40));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        FGenericUiWindow* dialog = app.Window("SaveImagesWin");
        auto* sizes = dynamic_cast<FUiScrollList*>(app.Object("SaveImagesWin.OutSize.List"));
        ASSERT_TRUE(dialog && sizes);
        ASSERT_TRUE(app.WaitFor([&] { return dialog->IsVisible() && sizes->GetItemCount() >= 2; }, 300));
        FUiScrollListItem* lastButOne = sizes->GetFirstItem();
        while (lastButOne->next->next)
            lastButOne = lastButOne->next;
        const struct {
            const char* pulldown;
            std::string before;
            std::string lastButOne;
        } cases[] = {
            {"SaveImagesWin.FileType", "JPEG_EXIF", "TIFF8"},
            {"SaveImagesWin.OutSize", Utf8FromWide(sizes->GetFirstItem()->identifier),
             Utf8FromWide(lastButOne->identifier)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pulldown);
            FWideString id = WideFromUtf8(c.before);
            ASSERT_TRUE(app.Send(c.pulldown, "SetID", &id));
            auto chosen = [&] {
                FWideString now;
                app.Send(c.pulldown, "GetID", &now);
                return Utf8FromWide(now);
            };
            ASSERT_TRUE(app.Click(c.pulldown));
            ASSERT_NE(dialog->GetPopupObject(), nullptr);
            ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kEscape));
            EXPECT_EQ(dialog->GetPopupObject(), nullptr) << "Escape left the list open";
            EXPECT_TRUE(dialog->IsVisible()) << "Escape on the open list closed the dialog";

            ASSERT_TRUE(app.Click(c.pulldown));
            ASSERT_NE(dialog->GetPopupObject(), nullptr);
            ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kEnd));
            ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kUp));
            EXPECT_EQ(chosen(), c.before) << "an arrow chose";
            ASSERT_NE(dialog->GetPopupObject(), nullptr);
            ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kReturn));
            EXPECT_EQ(dialog->GetPopupObject(), nullptr) << "Return left the list open";
            EXPECT_EQ(chosen(), c.lastButOne);
            EXPECT_TRUE(dialog->IsVisible()) << "Return on the open list pressed the dialog's button";
        }
        app.Send("SaveImagesWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// What an open pull-down shows highlighted: a line of its list, or a row of its buttons.
std::string KeyJourneyHighlight(FIUiObject* object)
{
    for (; object; object = object->GetNext()) {
        if (auto* list = dynamic_cast<FUiScrollList*>(object))
            return list->GetSelectedItem() ? "line " + Utf8FromWide(list->GetSelectedItem()->identifier) : "";
        if (auto* row = dynamic_cast<FUiButton*>(object)) {
            FWideString name;
            row->GetName(name);
            if (row->GetState() == FUiButton::kOver)
                return Utf8FromWide(name);
            continue;
        }
        const std::string inside = KeyJourneyHighlight(object->GetFirstChild());
        if (!inside.empty())
            return inside;
    }
    return "";
}

// A list the user turned down with Escape after moving in it opens again with nothing
// highlighted, and Return then closes it with nothing chosen, whether it holds buttons or lines.
TEST(DialogKeysJourney, AListTurnedDownOpensWithNothingChosen)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 1, 40));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        FGenericUiWindow* dialog = app.Window("SaveImagesWin");
        auto* sizes = dynamic_cast<FUiScrollList*>(app.Object("SaveImagesWin.OutSize.List"));
        ASSERT_TRUE(dialog && sizes);
        ASSERT_TRUE(app.WaitFor([&] { return dialog->IsVisible() && sizes->GetItemCount() >= 2; }, 300));
        for (const char* pulldown : {"SaveImagesWin.FileType", "SaveImagesWin.OutSize"}) {
            SCOPED_TRACE(pulldown);
            auto* pull = dynamic_cast<FUiPullDownList*>(app.Object(pulldown));
            ASSERT_NE(pull, nullptr);
            auto chosen = [&] {
                FWideString now;
                app.Send(pulldown, "GetID", &now);
                return Utf8FromWide(now);
            };
            const std::string before = chosen();
            ASSERT_TRUE(app.Click(pulldown));
            ASSERT_NE(dialog->GetPopupObject(), nullptr);
            ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kEnd));
            ASSERT_NE(KeyJourneyHighlight(pull->GetBox()), "") << "End reached nothing";
            ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kEscape));
            ASSERT_EQ(dialog->GetPopupObject(), nullptr);

            ASSERT_TRUE(app.Click(pulldown));
            ASSERT_NE(dialog->GetPopupObject(), nullptr);
            EXPECT_EQ(KeyJourneyHighlight(pull->GetBox()), "") << "the line turned down is still highlighted";
            ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kReturn));
            EXPECT_EQ(dialog->GetPopupObject(), nullptr) << "Return left the list open";
            EXPECT_EQ(chosen(), before) << "Return chose the line turned down";
            EXPECT_TRUE(dialog->IsVisible());
        }
        app.Send("SaveImagesWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// In the folder chooser's name field Return makes the folder, as its button beside it does;
// then Return chooses, as OK does.
TEST(DialogKeysJourney, ReturnInAFieldDoesTheFieldsOwnWorkFirst)
{
    FTempDiskFolder root;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FWideString native = WideFromUtf8(root.GetPath());
        ASSERT_TRUE(app.Send("SaveImagesWin", "Show"));
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
        ASSERT_TRUE(app.Click("SaveImagesWin.Browse"));
        ASSERT_TRUE(KeyJourneyShown(app, "DirectoryWin"));
        ASSERT_TRUE(app.Click("DirectoryWin.NewName"));
        dynamic_cast<FHeadlessUiWindow*>(app.Window("DirectoryWin")->GetOsWindow())->InjectText("Prints");
        HeadlessPumpUntilIdle();
        ASSERT_TRUE(app.Key("DirectoryWin", EOsKey::kReturn));
        EXPECT_TRUE(app.WaitFor([&] { return root.Exists("Prints"); }, 300)) << "no folder was made";
        EXPECT_TRUE(KeyJourneyShown(app, "DirectoryWin")) << "Return in the name closed the chooser";
        app.RunTicks(5);
        ASSERT_TRUE(app.Key("DirectoryWin", EOsKey::kReturn));
        EXPECT_FALSE(KeyJourneyShown(app, "DirectoryWin"));
        FWideString chosen;
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "GetText", &chosen));
        EXPECT_EQ(Utf8FromWide(chosen), root.GetPath() + "/Prints");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// F1 opens the user guide from Save Images and from its question whether to make a folder, as
// it does in the browser; the dialog and the question stay as they were.
TEST(DialogKeysJourney, F1OpensTheGuideFromADialogAndItsQuestion)
{
    FTempDiskFolder folder, root;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 1, 30));
    FHeldLauncher launcher;
    launcher.Release();
    FAppHarness harness;
    size_t launches[2] = {0, 0};
    bool stayed[2] = {false, false};
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        const auto launched = [&](size_t count) {
            return app.WaitFor([&] { return launcher.Count() >= count && GetWorkLanes()->IsIdle(); }, 300);
        };
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(KeyJourneyShown(app, "SaveImagesWin"));
        ASSERT_TRUE(app.Key("SaveImagesWin", EOsKey::kFunction, 1));
        launched(1);
        launches[0] = launcher.Count();
        stayed[0] = KeyJourneyShown(app, "SaveImagesWin");
        // A folder that is not there: the question comes over the dialog.
        FWideString missing = WideFromUtf8(root.GetPath() + "/later");
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &missing));
        ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
        ASSERT_TRUE(app.WaitFor([&] { return KeyJourneyShown(app, "MakeFolderWin"); }, 300));
        ASSERT_TRUE(app.Key("MakeFolderWin", EOsKey::kFunction, 1));
        launched(2);
        launches[1] = launcher.Count();
        stayed[1] = KeyJourneyShown(app, "MakeFolderWin") && !root.Exists("later");
        app.Send("MakeFolderWin", "Hide");
        app.Send("SaveImagesWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_EQ(launches[0], 1u) << "F1 in Save Images opened nothing";
    EXPECT_EQ(launches[1], 2u) << "F1 in the question opened nothing";
    EXPECT_TRUE(stayed[0] && stayed[1]);
    for (const FLaunchRequest& request : launcher.Requests()) {
        ASSERT_EQ(request.m_argv.size(), 2u);
        EXPECT_EQ(request.m_argv[1], harness.ScriptPath("Rawbench-User-Guide.html"));
    }
}

// Where the guide cannot be opened, F1 in a question tells so at once, in front of the
// question that asked; once that notice is read the question has the keys again and answers
// as it would have, and the notice comes no second time.
TEST(DialogKeysJourney, F1InAQuestionTellsAtOnceThatTheGuideCouldNotOpen)
{
    FTempDiskFolder folder, root;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 1, 35));
    FHeldLauncher launcher(3);
    launcher.Release();
    const struct {
        const char* question;
        std::function<bool(FAppHarness&)> ask;
    } kQuestions[] = {
        {"ConfirmDeleteWin",
         [&](FAppHarness& app) {
             return journey::SelectOnly(app, folder.GetUrl("IMG_1.q7f")) &&
                    app.Key("MainWin", EOsKey::kDelete);
         }},
        {"MakeFolderWin",
         [&](FAppHarness& app) {
             FWideString missing = WideFromUtf8(root.GetPath() + "/later");
             return app.Key("MainWin", EOsKey::kLetter, 'A', true) &&
                    app.Key("MainWin", EOsKey::kLetter, 'S', true) &&
                    app.Send("SaveImagesWin.DstDir", "SetText", &missing) && app.Click("SaveImagesWin.OK");
         }},
    };
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        FGenericUiWindow* notice = app.Window("GuideWin");
        ASSERT_NE(notice, nullptr);
        size_t launches = 0;
        for (const auto& q : kQuestions) {
            SCOPED_TRACE(q.question);
            ASSERT_TRUE(q.ask(app));
            ASSERT_TRUE(app.WaitFor([&] { return KeyJourneyShown(app, q.question); }, 300));
            ASSERT_TRUE(app.Key(q.question, EOsKey::kFunction, 1));
            ++launches;
            ASSERT_TRUE(
                app.WaitFor([&] { return launcher.Count() == launches && GetWorkLanes()->IsIdle(); }, 300));
            app.RunTicks(2);
            EXPECT_TRUE(notice->IsVisible()) << "F1 told nothing";
            EXPECT_EQ(app.App()->GetModalInFront(), notice) << "the notice is not in front";
            EXPECT_EQ(GetHeadlessDesktop().activeWindow, app.OsWindow("GuideWin"));
            ASSERT_TRUE(app.Key("GuideWin", EOsKey::kReturn));
            EXPECT_FALSE(notice->IsVisible());
            EXPECT_TRUE(KeyJourneyShown(app, q.question)) << "the question went with the notice";
            EXPECT_EQ(GetHeadlessDesktop().activeWindow, app.OsWindow(q.question))
                << "the keys did not come back";
            // Its Cancel, as the question would have taken it before: the image stays, no
            // folder is made.
            ASSERT_TRUE(app.Key(q.question, EOsKey::kEscape));
            EXPECT_FALSE(KeyJourneyShown(app, q.question));
            app.RunTicks(20);
            EXPECT_FALSE(notice->IsVisible()) << "the notice came a second time";
            app.Send("SaveImagesWin", "Hide");
        }
        EXPECT_TRUE(folder.Exists("IMG_1.q7f"));
        EXPECT_FALSE(root.Exists("later"));
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Every button drawn in the default button's skin is its window's default, and no window has
// two: the look and the key cannot disagree.
TEST(DialogKeysJourney, TheDefaultButtonIsTheOneDrawnAsSuch)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        std::map<std::string, std::vector<std::string>> drawn;
        for (const auto& [path, tag] : FindTagsOfKind(app.App(), "BUTTON")) {
            FPropList* skin = tag->GetFirstChild();
            while (skin && !(skin->GetName() == "BGIMAGES"))
                skin = skin->GetNext();
            if (skin && skin->GetString("File_Normal", FWideString()) == FWideString("btn_default_n.png"))
                drawn[path.substr(0, path.find('.'))].push_back(path);
        }
        for (const char* window :
             {"MessageWin", "ConfirmDeleteWin", "OverwriteWin", "MultiOverwriteWin", "ProgressErrWin",
              "BatchDoneWin", "SaveImageWin", "SaveImagesWin", "DownloadWin"})
            EXPECT_EQ(drawn[window].size(), 1u) << window << " has no single default button";
        EXPECT_EQ(drawn["OverwriteWin"], std::vector<std::string>{"OverwriteWin.Cancel"});
        EXPECT_EQ(drawn["MultiOverwriteWin"], std::vector<std::string>{"MultiOverwriteWin.Skip"});
        EXPECT_EQ(drawn["DownloadWin"], std::vector<std::string>{"DownloadWin.OK"});
        for (FPropList* windowTag : FindWindowTags(app.App())) {
            const std::string window = TagName(windowTag);
            FGenericUiWindow* shown = app.Window(window);
            if (!shown)
                continue;
            SCOPED_TRACE(window);
            FIUiObject* found = shown->FindDefaultButton();
            const std::vector<std::string>& expected = drawn[window];
            ASSERT_LE(expected.size(), 1u);
            EXPECT_EQ(found, expected.empty() ? nullptr : app.Object(expected[0]));
        }
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
