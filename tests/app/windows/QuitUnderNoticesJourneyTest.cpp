// Ctrl+Q while a notice, a question or a dialog holds the program, and in the review window
// and its palette, through the real program and script: it ends the program as File > Quit
// does, from the notice and from the windows it disables. Ctrl+Page Up, which reaches a
// window with the same key code, quits nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FPropList.h"
#include "FTempDiskFolder.h"
#include "SampleJourney.h"

namespace
{

bool QuitJourneyShown(const FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

// Presses Ctrl+Q in `window` and waits for the program to end; a program that goes on is
// closed the menu's way, so that the test ends.
bool QuitJourneyCtrlQ(FAppHarness& app, const std::string& window)
{
    if (!app.Key(window, EOsKey::kLetter, 'Q', true))
        return false;
    const bool quit = app.RunUntil([] { return GetHeadlessDesktop().quit; }, 100);
    if (!quit)
        app.Send("MainWin", "Close");
    return quit;
}

std::vector<std::string> ModalWindowsOfTheScript()
{
    std::vector<std::string> names;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        for (FPropList* tag = app.App()->GetScriptRoot()->GetFirstChild(); tag; tag = tag->GetNext())
            if (tag->GetName() == "WINDOW" && tag->GetBool("_Modal", false))
                names.push_back(Utf8FromWide(tag->GetString("Name", FWideString())));
        app.Send("MainWin", "Close");
    });
    return names;
}

// Whichever notice or dialog is up, Ctrl+Q in it quits.
TEST(QuitUnderNoticesJourney, CtrlQQuitsFromEveryModalWindowOfTheScript)
{
    const std::vector<std::string> modal = ModalWindowsOfTheScript();
    ASSERT_GE(modal.size(), 10u);
    for (const std::string& name : modal) {
        SCOPED_TRACE(name);
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            ASSERT_TRUE(app.Send(name, "Show"));
            ASSERT_TRUE(QuitJourneyShown(app, name));
            ASSERT_FALSE(app.Window("MainWin")->IsOsEnabled()) << "not a modal window";
            EXPECT_TRUE(QuitJourneyCtrlQ(app, name)) << "Ctrl+Q did nothing";
        });
        EXPECT_TRUE(harness.BodyRan());
    }
}

// The delete question, asked as the user asks it: Ctrl+Page Up in it changes nothing, and
// Ctrl+Q in the browser under it quits and deletes nothing.
TEST(QuitUnderNoticesJourney, UnderAQuestionCtrlQQuitsFromTheBrowserAndCtrlPageUpDoesNot)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 2, 60));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::SelectOnly(app, folder.GetUrl("IMG_1.q7f")));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kDelete));
        ASSERT_TRUE(app.WaitFor([&] { return QuitJourneyShown(app, "ConfirmDeleteWin"); }, 300));
        ASSERT_TRUE(app.Key("ConfirmDeleteWin", EOsKey::kPageUp, 0, true));
        app.RunTicks(10);
        EXPECT_FALSE(GetHeadlessDesktop().quit) << "Ctrl+Page Up quit";
        EXPECT_TRUE(QuitJourneyShown(app, "ConfirmDeleteWin"));
        EXPECT_TRUE(QuitJourneyCtrlQ(app, "MainWin")) << "Ctrl+Q under the question did nothing";
    });
    EXPECT_TRUE(harness.BodyRan());
    // The storage classes end with the program: the file is looked at directly.
    EXPECT_TRUE(std::filesystem::exists(folder.GetPath() + "/IMG_1.q7f"));
}

// A batch that stops to ask whether to replace files: Ctrl+Q quits there too, and the files
// the question was about are left as they were.
TEST(QuitUnderNoticesJourney, CtrlQQuitsFromTheQuestionOfARunningBatch)
{
    FTempDiskFolder folder, out;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 2, 61));
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"})
        ASSERT_TRUE(out.WriteFile(name, "kept"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 2), nullptr);
        // Save is offered once the images were read, which on a busy machine is later.
        ASSERT_TRUE(app.WaitFor([&] { return journey::SaveOffered(app); }, 3000));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(QuitJourneyShown(app, "SaveImagesWin"));
        FWideString native = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
        ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
        ASSERT_TRUE(app.WaitFor([&] { return QuitJourneyShown(app, "MultiOverwriteWin"); }, 3000));
        EXPECT_TRUE(QuitJourneyCtrlQ(app, "MultiOverwriteWin"));
    });
    EXPECT_TRUE(harness.BodyRan());
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"}) {
        std::ifstream file(out.GetPath() + "/" + name);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, "kept") << name;
    }
}

// In the review window, and in its palette once a slider has the keyboard, Ctrl+Q quits as
// File > Quit does in the browser.
TEST(QuitUnderNoticesJourney, CtrlQQuitsFromTheReviewAndItsPalette)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 1, 62));
    for (const std::string window : {"ReviewWin", "PaletteWin"}) {
        SCOPED_TRACE(window);
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
            ASSERT_TRUE(journey::ReviewThroughBrowser(app, folder.GetUrl("IMG_1.q7f")));
            ASSERT_TRUE(app.WaitFor([&] { return app.Window("PaletteWin")->IsOnScreen(); }, 300));
            ASSERT_TRUE(app.Click("PaletteWin.SlidersSec.S_Exposure"));
            EXPECT_TRUE(QuitJourneyCtrlQ(app, window)) << "Ctrl+Q did nothing";
        });
        EXPECT_TRUE(harness.BodyRan());
    }
}

} // namespace
