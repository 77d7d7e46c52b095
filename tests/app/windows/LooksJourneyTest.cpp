// How the dialogs look through the real program and script: a pull-down opens as one list
// box, a list whose entries fit shows no scroll bar, dialogs mark their default button and hug
// their content, and the end of a batch is told over the browser.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FIUiPixmap.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FTempDiskFolder.h"
#include "FUiProgressWindow.h"
#include "FUiPullDownList.h"
#include "FUiScrollList.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"
#include "ScriptCommands.h"

namespace
{

std::string Colour(FIUiPixmap* pixmap, int x, int y)
{
    FUiColor c;
    pixmap->GetPixel(x, y, c);
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
    return text;
}

// The rows of a pixel column of the window, from top to bottom, that are not `expected`.
std::vector<std::string> OtherPixels(FGenericUiWindow* window, int x, int top, int bottom,
                                     const std::string& expected)
{
    std::vector<std::string> other;
    FIUiPixmap* pixmap = window->GetWindowPixmap();
    for (int y = top; y < bottom; ++y)
        if (Colour(pixmap, x, y) != expected)
            other.push_back(std::to_string(x) + "," + std::to_string(y) + " " + Colour(pixmap, x, y));
    return other;
}

// Every pull-down of the save dialogs opens as one framed list box, its entries on one fill
// from its top to its bottom, with no scroll bar for entries that fit.
TEST(LooksJourney, APullDownOpensAsOneListBox)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        std::vector<std::string> pulldowns;
        for (const auto& [path, tag] : FindTagsOfKind(app.App(), "PULLDOWN"))
            if (path.rfind("SaveImagesWin.", 0) == 0 || path.rfind("SaveImageWin.", 0) == 0)
                pulldowns.push_back(path);
        ASSERT_GE(pulldowns.size(), 6u);
        for (const std::string& path : pulldowns) {
            SCOPED_TRACE(path);
            const std::string name = path.substr(0, path.find('.'));
            FGenericUiWindow* window = app.Window(name);
            ASSERT_TRUE(app.Send(name, "Show"));
            auto* pulldown = dynamic_cast<FUiPullDownList*>(app.Object(path));
            ASSERT_NE(pulldown, nullptr);
            // The size list is filled as the dialog's images are: five sizes.
            if (auto* list = dynamic_cast<FUiScrollList*>(app.Object(path + ".List"));
                list && list->GetItemCount() == 0) {
                std::vector<FWideString> items = {FWideString("one"),   FWideString("two"),
                                                  FWideString("three"), FWideString("1"),
                                                  FWideString("2"),     FWideString("3")};
                ASSERT_TRUE(app.Send(path + ".List", "NewListWithIDs", &items));
            }
            ASSERT_TRUE(app.Click(path));
            ASSERT_TRUE(pulldown->IsOpen());
            app.RunTicks(2);
            const FRect box = pulldown->GetBox()->GetRect();
            ASSERT_GT(box.Height(), 20);
            EXPECT_GE(box.Width(), pulldown->GetRect().Width());
            // The frame all round, and the fill down the box's right side: no gap between
            // entries where the dialog shows through.
            EXPECT_EQ(OtherPixels(window, box.left, box.top, box.bottom, "#4A4A4A"),
                      std::vector<std::string>{});
            EXPECT_EQ(OtherPixels(window, box.right - 1, box.top, box.bottom, "#4A4A4A"),
                      std::vector<std::string>{});
            EXPECT_EQ(OtherPixels(window, box.right - 4, box.top + 1, box.bottom - 1, "#333333"),
                      std::vector<std::string>{});
            if (auto* list = dynamic_cast<FUiScrollList*>(app.Object(path + ".List"))) {
                EXPECT_FALSE(list->IsScrollbarShown()) << list->GetItemCount() << " entries";
            }
            // Its last entry takes a click anywhere along its row, and the box rolls up.
            auto* os = dynamic_cast<FHeadlessUiWindow*>(window->GetOsWindow());
            ASSERT_NE(os, nullptr);
            os->InjectMouseDown(box.right - 6, box.bottom - 4, 1);
            os->InjectMouseUp(box.right - 6, box.bottom - 4);
            HeadlessPumpUntilIdle();
            EXPECT_FALSE(pulldown->IsOpen()) << "the last entry took no click";
            app.Send(name, "Hide");
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The white balance of an image: its illuminants fit, and no scroll bar stands beside them.
TEST(LooksJourney, TheWhiteBalanceListShowsNoScrollBarForEntriesThatFit)
{
    std::string error;
    ASSERT_NE(journey::Samples(error), nullptr) << error;
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "a.q7f"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::SelectOnly(app, folder.GetUrl("a.q7f")));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'W'));
        ASSERT_TRUE(app.WaitFor([&] { return app.Window("WhiteBalanceWin")->IsVisible(); }, 300));
        auto* list = dynamic_cast<FUiScrollList*>(app.Object("WhiteBalanceWin.Illum"));
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->GetItemCount(), 2);
        EXPECT_FALSE(list->IsScrollbarShown()) << list->GetItemCount() << " entries";
        // A click where the bar stood picks the entry there.
        EXPECT_EQ(list->HitTest(list->GetRect().right - 2, list->GetRect().top + 2), list);
        app.Send("WhiteBalanceWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Start When Camera Connects marks its default button, and the question of Delete Saved
// Setting and the notice of a path that cannot be opened are as tall as their content, with
// no empty band.
TEST(LooksJourney, DialogsMarkTheirDefaultButtonAndHugTheirContent)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        struct Case {
            const char* window;
            int defaults; // buttons in the default button's skin
        };
        for (const Case& c :
             {Case{"AutoLaunchWin", 1}, Case{"ConfirmSettingWin", 1}, Case{"OpenPathWin", 1}}) {
            SCOPED_TRACE(c.window);
            int defaults = 0;
            for (const auto& [path, tag] : FindTagsOfKind(app.App(), "BUTTON")) {
                FPropList* skin = tag->FindChild("BGIMAGES");
                defaults += path.rfind(std::string(c.window) + ".", 0) == 0 && skin &&
                            skin->GetString("File_Normal", FWideString()) == FWideString("btn_default_n.png");
            }
            EXPECT_EQ(defaults, c.defaults);
            FGenericUiWindow* dialog = app.Window(c.window);
            ASSERT_NE(dialog, nullptr);
            FRect rect;
            int w = 0, h = 0;
            dialog->GetWindowRect(rect);
            dialog->GetMinSize(w, h);
            EXPECT_EQ(rect.Height(), h) << "an empty band below the content";
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The end of a batch save is told over the browser, also when no window has the focus as the
// progress window goes (a desktop may give it to none).
TEST(LooksJourney, TheEndOfABatchIsToldOverTheBrowser)
{
    FTempDiskFolder folder, out;
    developtest::DevelopableRawOptions options;
    options.cols = 160;
    options.rows = 120;
    const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
    ASSERT_TRUE(folder.WriteFile("IMG_1.q7f", std::string(bytes.begin(), bytes.end())));
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_TRUE(thumbs && progress);
            ASSERT_TRUE(
                app.WaitFor([&] { return thumbs->GetCellCount() == 1 && journey::SaveOffered(app); }, 3000));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            ASSERT_TRUE(app.WaitFor(
                [&] {
                    GetHeadlessDesktop().activeWindow = nullptr;
                    return app.Window("BatchDoneWin")->IsVisible();
                },
                30000));
            FRect notice, browser;
            app.Window("BatchDoneWin")->GetWindowRect(notice);
            app.Window("MainWin")->GetWindowRect(browser);
            EXPECT_NEAR((notice.left + notice.right) / 2, (browser.left + browser.right) / 2, 1);
            EXPECT_NEAR((notice.top + notice.bottom) / 2, (browser.top + browser.bottom) / 2, 1);
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
