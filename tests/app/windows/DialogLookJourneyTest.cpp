// How the dialogs and the browser look when a photographer meets them: no dialog keeps an
// empty band below what it holds, the white-balance list is as tall as its entries, both
// delete questions carry a warning and a safe default, the information window's labels
// are readable and its values keep a margin, and the browser's scroll thumb stays long
// enough to grab in a large folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FTempDiskFolder.h"
#include "FUiMultiText.h"
#include "FUiScrollList.h"
#include "FUiScrollbar.h"
#include "FUiText.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"
#include "ScriptCommands.h"

namespace
{

// The script element of a named object inside a window, or null.
FPropList* ElementOf(FAppHarness& app, const std::string& window, const std::string& kind,
                     const std::string& name)
{
    for (const auto& [path, tag] : FindTagsOfKind(app.App(), kind))
        if (path.rfind(window + ".", 0) == 0 && (name.empty() || TagName(tag) == name))
            return tag;
    return nullptr;
}

TEST(DialogLookJourney, DialogsHoldNoEmptyBandAndTheDeleteQuestionsMatch)
{
    std::string error;
    ASSERT_NE(journey::Samples(error), nullptr) << error;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "a.q7f"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        FWideString url = folder.GetUrl("a.q7f");
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &url));
        // The white balance of the image: the list shows its entries, and nothing below them.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'W'));
        // The chooser opens once the engine has listed the file's illuminants.
        ASSERT_TRUE(app.WaitFor([&] { return app.Window("WhiteBalanceWin")->IsVisible(); }, 300));
        auto* list = dynamic_cast<FUiScrollList*>(app.Object("WhiteBalanceWin.Illum"));
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetRect().Height(), list->GetItemCount() * list->GetLineHeight());
        app.Send("WhiteBalanceWin", "Hide");

        for (const char* name :
             {"WhiteBalanceWin", "DownloadWin", "DeleteAllWin", "ConfirmDeleteWin", "AutoLaunchWin",
              "MessageWin", "ProgressErrWin", "ReviewErrWin", "OverwriteWin", "MultiOverwriteWin",
              "SaveSettingWin", "LanguageWin", "GuideWin", "OpenPathWin", "BatchDoneWin", "CopyNoteWin",
              "ConfirmSettingWin", "MakeFolderWin"}) {
            SCOPED_TRACE(name);
            FGenericUiWindow* dialog = app.Window(name);
            ASSERT_NE(dialog, nullptr);
            FRect rect;
            int w = 0, h = 0;
            dialog->GetWindowRect(rect);
            dialog->GetMinSize(w, h);
            EXPECT_EQ(rect.Height(), h) << "an empty band below the content";
        }

        // Both delete questions: a warning sign, and Cancel in the default button's skin.
        for (const char* name : {"DeleteAllWin", "ConfirmDeleteWin"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(ElementOf(app, name, "IMAGE", "Icon"), nullptr) << "no icon";
            FPropList* cancel = ElementOf(app, name, "BUTTON", "Cancel");
            ASSERT_NE(cancel, nullptr);
            FPropList* skin = cancel->GetFirstChild();
            while (skin && !(skin->GetName() == "BGIMAGES"))
                skin = skin->GetNext();
            ASSERT_NE(skin, nullptr);
            EXPECT_EQ(skin->GetString("File_Normal", FWideString()), FWideString("btn_default_n.png"));
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// After File > Language… a dialog takes the size its words need in the language chosen: the
// delete question, asked before and after each change, and every other window are back at
// their English size once English is chosen again, not at the width German gave them.
TEST(DialogLookJourney, DialogsTakeTheSizeOfTheLanguageChosen)
{
    std::string error;
    ASSERT_NE(journey::Samples(error), nullptr) << error;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "a.q7f"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        FWideString url = folder.GetUrl("a.q7f");
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &url));
        using Size = std::pair<int, int>;
        auto sizeOf = [&](const std::string& name) {
            FRect rect;
            app.Window(name)->GetWindowRect(rect);
            return Size(rect.Width(), rect.Height());
        };
        auto sizes = [&] {
            std::map<std::string, Size> all;
            for (FPropList* tag : FindWindowTags(app.App()))
                if (app.Window(TagName(tag)))
                    all[TagName(tag)] = sizeOf(TagName(tag));
            return all;
        };
        // Delete asks; its question's size is read while it is shown, and Cancel answers.
        auto askDelete = [&] {
            Size asked;
            EXPECT_TRUE(app.Key("MainWin", EOsKey::kDelete));
            EXPECT_TRUE(app.Window("ConfirmDeleteWin")->IsVisible());
            asked = sizeOf("ConfirmDeleteWin");
            EXPECT_TRUE(app.Click("ConfirmDeleteWin.Cancel"));
            return asked;
        };
        // File > Language…, a click on the language's line, OK.
        auto choose = [&](const char* language) {
            ASSERT_TRUE(app.Send("MainWin.File.Language", "Select"));
            ASSERT_TRUE(app.Window("LanguageWin")->IsVisible());
            auto* list = dynamic_cast<FUiScrollList*>(app.Object("LanguageWin.Languages"));
            auto* os = dynamic_cast<FHeadlessUiWindow*>(app.Window("LanguageWin")->GetOsWindow());
            ASSERT_TRUE(list && os);
            // Its lines are where they were drawn.
            HeadlessPumpUntilIdle();
            FUiScrollListItem* item = list->GetFirstItem();
            while (item && !(item->identifier == FWideString(language)))
                item = item->next;
            ASSERT_NE(item, nullptr) << language;
            const FRect& r = item->hitRect;
            os->InjectMouseDown((r.left + r.right) / 2, (r.top + r.bottom) / 2, 1);
            os->InjectMouseUp((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            HeadlessPumpUntilIdle();
            ASSERT_TRUE(app.Click("LanguageWin.OK"));
            ASSERT_FALSE(app.Window("LanguageWin")->IsVisible());
            ASSERT_EQ(Utf8FromWide(app.App()->GetCurrentLanguage()), language);
        };

        const Size english = askDelete();
        // The photographer made the folder chooser larger: that size is his, in every language.
        app.Window("DirectoryWin")->GetOsWindow()->SetClientSize(700, 640);
        const std::map<std::string, Size> before = sizes();
        ASSERT_EQ(before.at("DirectoryWin"), Size(700, 640));
        choose("German");
        const Size german = askDelete();
        ASSERT_GT(german.first, english.first) << "the German question is no wider";
        choose("English");
        EXPECT_EQ(askDelete(), english) << "the English question keeps the German size";
        for (const auto& [name, size] : sizes())
            EXPECT_EQ(size, before.at(name)) << name;
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The information window: labels at the body's size (not the small captions' grey), and
// every value, a long image identifier too, ends short of the window's edge.
TEST(DialogLookJourney, TheInformationWindowsLabelsAndValuesAreReadable)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* info = app.Window("InformationWin");
        ASSERT_NE(info, nullptr);
        ASSERT_TRUE(app.Send("InformationWin", "Show"));
        FRect window;
        info->GetWindowRect(window);
        int checked = 0;
        for (const auto& [path, tag] : FindTagsOfKind(app.App(), "TEXT")) {
            if (path.rfind("InformationWin.Rows.Lbl", 0) != 0)
                continue;
            SCOPED_TRACE(path);
            auto* label = dynamic_cast<FUiText*>(app.Object(path));
            ASSERT_NE(label, nullptr);
            ASSERT_NE(label->GetTextPixmap(), nullptr);
            EXPECT_GE(label->GetTextPixmap()->GetHeight(), 14) << "a label in the small captions' size";
            std::string value = path;
            value.replace(value.rfind("Lbl"), 3, "Val");
            if (FUiObject* shown = app.Object(value)) {
                EXPECT_LE(shown->GetRect().right, window.Width() - 8) << value;
            }
            ++checked;
        }
        EXPECT_GT(checked, 20);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The notice that the user guide did not open names where the guide lies: its box holds as
// many lines as the path takes, so the space above OK is that of every other notice, and a
// path too long for its rows scrolls there.
TEST(DialogLookJourney, TheGuidesNoticeKeepsTheSpaceAboveOKOfEveryOtherNotice)
{
    struct Case {
        std::string path;
        bool scrolls;
    };
    const std::string folder = "/home/photographer/Downloads/Rawbench for Linux, version 2.3.0 of the spring";
    const Case cases[] = {
        {"/opt/rawbench/bin/Rawbench-User-Guide.html", false},
        {folder + "/Rawbench-User-Guide.html", false},
        {folder + folder + folder + folder + "/Rawbench-User-Guide.html", true},
    };
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        // The space between what a notice says and the top of its OK.
        ASSERT_TRUE(app.Send("MessageWin", "Show"));
        const int usual =
            app.Object("MessageWin.OK")->GetRect().top - app.Object("MessageWin.Line2")->GetRect().bottom;
        app.Send("MessageWin", "Hide");
        auto* path = dynamic_cast<FUiMultiText*>(app.Object("GuideWin.Path"));
        ASSERT_NE(path, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            FWideString text = WideFromUtf8(c.path);
            ASSERT_TRUE(app.Send("GuideWin.Path", "SetText", &text));
            ASSERT_TRUE(app.Send("GuideWin", "Show"));
            app.RunTicks(2);
            // Below the path's lines, not its box: an empty line of the box is space above OK.
            path->EnsureLaidOut();
            const FRect box = path->GetRect();
            const int lines = box.top + std::min(path->GetTotalHeight(), box.Height());
            EXPECT_EQ(app.Object("GuideWin.OK")->GetRect().top - lines, usual);
            EXPECT_EQ(path->GetTotalHeight() > path->GetRect().Height(), c.scrolls)
                << path->GetLineCount() << " lines in " << path->GetRect().Height() << " rows";
            FRect rect;
            int w = 0, h = 0;
            app.Window("GuideWin")->GetWindowRect(rect);
            app.Window("GuideWin")->GetMinSize(w, h);
            EXPECT_EQ(rect.Height(), h) << "an empty band below the content";
            app.Send("GuideWin", "Hide");
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// In a folder of two thousand images the thumb of the browser's bar is still long enough to
// see and grab.
TEST(DialogLookJourney, TheBrowsersScrollThumbKeepsAGrabbableLength)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
        ASSERT_NE(thumbs, nullptr);
        auto* bar = dynamic_cast<FUiScrollbar*>(thumbs->GetScrollbar());
        ASSERT_NE(bar, nullptr);
        double rows[3] = {2000.0 / 5, 4, 0}; // 2,000 images, five a row, four rows shown
        ASSERT_TRUE(bar->UiRelayMessage(FWideString("Set"), rows));
        EXPECT_GE(bar->GetParts().thumbLength, 24);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
