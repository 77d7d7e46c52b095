// The review window's commands as a photographer gives them, through the real program,
// script and pool: keys, the white-balance chooser, the loupe and the toolbar's state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FHeldLauncher.h"
#include "FIPMImage.h"
#include "FIUiPixmap.h"
#include "FImageFileListEntry.h"
#include "FPixmap.h"
#include "FTempDiskFolder.h"
#include "FUiCheckbox.h"
#include "FUiImageView.h"
#include "FUiReviewWindow.h"
#include "FUiScrollList.h"
#include "FUiTextBox.h"
#include "FUiThumbnails.h"
#include "FUiWhiteBalance.h"
#include "FWorkLanes.h"
#include "SampleJourney.h"

namespace
{

class ReviewCommandsJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(journey::Samples(error), nullptr) << error;
    }
    FTempDiskFolder m_folder;
};

// W opens the chooser with the image's own white balance marked in the list.
TEST_F(ReviewCommandsJourney, TheChooserMarksTheImagesWhiteBalance)
{
    ASSERT_TRUE(journey::CopySample(m_folder, "tungsten-cast.q7f", "a.q7f"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* list = dynamic_cast<FUiScrollList*>(app.Object("WhiteBalanceWin.Illum"));
        auto* chooser = dynamic_cast<FUiWhiteBalance*>(app.Object("WhiteBalanceWin.WinMgr"));
        ASSERT_TRUE(review && list && chooser);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        const std::string own = review->GetEntry()->m_usWhiteBalance.GetNarrow();
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'W'));
        ASSERT_TRUE(app.Window("WhiteBalanceWin")->IsVisible());
        ASSERT_NE(list->GetSelectedItem(), nullptr) << "nothing marked for " << own;
        EXPECT_EQ(list->GetSelectedItem()->text.GetNarrow(), own);
        // OK without a new choice keeps the white balance as it was.
        ASSERT_TRUE(app.Click("WhiteBalanceWin.OK"));
        ASSERT_TRUE(journey::WaitForNewPicture(app));
        EXPECT_EQ(review->GetEntry()->m_usWhiteBalance.GetNarrow(), own);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The arrow keys go from image to image and Ctrl+= and Ctrl+- change the loupe, as the
// menus say; the menu shows the arrows themselves, whatever the language.
TEST_F(ReviewCommandsJourney, ArrowAndLoupeKeysDoWhatTheMenusShow)
{
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f"})
        ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", name));
    FAppHarness harness;
    harness.SetStartLanguage("German");
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        ASSERT_NE(review, nullptr);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 3), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("b.q7f")));
        auto reviewing = [&](const char* name) {
            return app.WaitFor([&] { return journey::Reviewing(app) == name && review->IsIdle(); }, 3000);
        };
        ASSERT_TRUE(reviewing("b.q7f"));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        EXPECT_TRUE(reviewing("c.q7f")) << journey::Reviewing(app);
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLeft));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLeft));
        EXPECT_TRUE(reviewing("a.q7f")) << journey::Reviewing(app);

        const double before = review->GetLoupeMag();
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEquals, 0, true));
        EXPECT_GT(review->GetLoupeMag(), before);
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kMinus, 0, true));
        EXPECT_DOUBLE_EQ(review->GetLoupeMag(), before);

        auto* os = dynamic_cast<FHeadlessUiWindow*>(app.Window("ReviewWin")->GetOsWindow());
        ASSERT_NE(os, nullptr);
        std::string shortcuts;
        for (const auto& item : os->GetMenuBar().GetMenus().front()->GetItems())
            shortcuts += "[" + Utf8FromWide(item.shortcut) + "]";
        EXPECT_EQ(shortcuts.find("Left"), std::string::npos) << shortcuts;
        EXPECT_EQ(shortcuts.find("Right"), std::string::npos) << shortcuts;
        EXPECT_NE(shortcuts.find("[\u2190][\u2192]"), std::string::npos) << shortcuts;
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The toolbar's mark and lock show the state of the image on screen and change it.
TEST_F(ReviewCommandsJourney, TheToolbarShowsMarkAndLock)
{
    for (const char* name : {"a.q7f", "b.q7f"})
        ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", name));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* mark = dynamic_cast<FUiCheckbox*>(app.Object("ReviewWin.Mark"));
        auto* lock = dynamic_cast<FUiCheckbox*>(app.Object("ReviewWin.Lock"));
        ASSERT_TRUE(review && mark && lock);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        // b is marked in the browser before it is reviewed.
        FWideString b = m_folder.GetUrl("b.q7f");
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &b));
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'M'));
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        auto reviewing = [&](const char* name) {
            return app.WaitFor([&] { return journey::Reviewing(app) == name && review->IsIdle(); }, 3000);
        };
        ASSERT_TRUE(reviewing("a.q7f"));
        EXPECT_FALSE(mark->GetState());
        EXPECT_FALSE(lock->GetState());
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        ASSERT_TRUE(reviewing("b.q7f"));
        EXPECT_TRUE(mark->GetState());

        ASSERT_TRUE(app.Click("ReviewWin.Mark"));
        // The mark is written by the engine and shown once it is in the file.
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle(); }, 3000));
        EXPECT_FALSE(review->GetEntry()->m_bMarked);
        EXPECT_FALSE(mark->GetState());
        // So is the lock, by a worker: the window shows it once the file has it.
        ASSERT_TRUE(app.Click("ReviewWin.Lock"));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle(); }, 3000));
        EXPECT_TRUE(review->GetEntry()->m_bLocked);
        EXPECT_TRUE(lock->GetState());
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'L'));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle(); }, 3000));
        EXPECT_FALSE(review->GetEntry()->m_bLocked);
        EXPECT_FALSE(lock->GetState()) << "the menu's lock shows on the toolbar";
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The loupe on a photograph the view enlarges: every step shows it larger than the view
// does, the text says by how much; the loupe comes only while the button is held, follows
// the pointer then, and leaves nothing behind when the button goes up.
TEST_F(ReviewCommandsJourney, TheLoupeMagnifiesAndLeavesNothingBehind)
{
    ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        auto* text = dynamic_cast<FUiTextBox*>(app.Object("ReviewWin.LoupeMag"));
        FGenericUiWindow* window = app.Window("ReviewWin");
        ASSERT_TRUE(review && view && text && window);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        const double viewScale = double(review->GetFittedWidth()) / review->GetEntry()->m_nCols;
        ASSERT_GT(viewScale, 1.0) << "the sample should be enlarged by the view";
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'Z'));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kMinus, 0, true));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kMinus, 0, true));
        double last = 0.0;
        for (int step = 0; step < 3; ++step) {
            const double scale = review->GetLoupeScale();
            EXPECT_GE(scale, viewScale * 1.5 - 1e-9) << "step " << step;
            EXPECT_GT(scale, last) << "step " << step;
            last = scale;
            EXPECT_EQ(text->GetText().GetNarrow(), std::to_string(std::lround(scale * 100)) + "%");
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEquals, 0, true));
        }

        auto* os = dynamic_cast<FHeadlessUiWindow*>(window->GetOsWindow());
        const FRect image = view->GetImageRect();
        const int cx = (image.left + image.right) / 2, cy = (image.top + image.bottom) / 2;
        // Passing over the picture brings no loupe: it would hide what the user looks at.
        os->InjectMouseMove(cx, cy);
        HeadlessPumpUntilIdle();
        app.WaitFor([&] { return review->IsIdle(); }, 300);
        EXPECT_FALSE(view->IsLoupeDrawn()) << "a loupe without a button held";
        // The button brings it, and it follows the pointer while held.
        os->InjectMouseDown(cx, cy);
        HeadlessPumpUntilIdle();
        ASSERT_TRUE(app.WaitFor([&] { return view->IsLoupeDrawn() && review->IsIdle(); }, 300))
            << "no loupe with the button held";
        os->InjectMouseMove(cx + 30, cy + 10);
        HeadlessPumpUntilIdle();
        ASSERT_TRUE(app.WaitFor(
            [&] {
                const FRect r = view->GetLoupeRect();
                return view->IsLoupeDrawn() && review->IsIdle() && (r.left + r.right) / 2 == cx + 30;
            },
            300))
            << "the loupe did not follow the held pointer";
        // Where the loupe was, the photograph shows once the button is up.
        auto photographShowsAt = [&](int x, int y) {
            window->UpdateIfInvalid();
            FUiColor shown;
            window->GetWindowPixmap()->GetPixel(x, y, shown);
            FPixmap* pixmap = view->GetImage()->GetPixmap();
            const uint8_t* p = pixmap->GetRowAddress(y - image.top) + ptrdiff_t(x - image.left) * 4;
            return shown.red == p[2] && shown.green == p[1] && shown.blue == p[0];
        };
        const FRect was = view->GetLoupeRect();
        EXPECT_FALSE(photographShowsAt(was.left, was.top)) << "the loupe's frame should be drawn there";
        os->InjectMouseUp(cx + 30, cy + 10);
        HeadlessPumpUntilIdle();
        app.WaitFor([&] { return review->IsIdle(); }, 300);
        EXPECT_FALSE(view->IsLoupeDrawn());
        EXPECT_TRUE(photographShowsAt(was.left, was.top)) << "the loupe stayed behind";
        os->InjectMouseMove(cx, cy);
        HeadlessPumpUntilIdle();
        app.WaitFor([&] { return review->IsIdle(); }, 300);
        EXPECT_FALSE(view->IsLoupeDrawn()) << "the loupe came back without the button";
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The loupe's readout digits stand out from their box on any picture: each colour keeps a
// contrast of at least 4.5 to 1 against the box laid over black and over white.
TEST_F(ReviewCommandsJourney, TheLoupeReadoutIsReadable)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        ASSERT_NE(view, nullptr);
        auto linear = [](double c) {
            c /= 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        auto luminance = [&](double r, double g, double b) {
            return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
        };
        const FUiColor box = view->GetReadoutGround();
        ASSERT_GT(box.alpha, 0) << "the digits need a box of their own";
        for (const int under : {0, 255}) {
            const double a = box.alpha / 255.0;
            auto over = [&](int c) { return c * a + under * (1 - a); };
            const double ground = luminance(over(box.red), over(box.green), over(box.blue));
            for (int channel = 0; channel < 3; ++channel) {
                const FUiColor c = view->GetReadoutColour(channel);
                const double digit = luminance(c.red, c.green, c.blue);
                const double contrast = (std::max(digit, ground) + 0.05) / (std::min(digit, ground) + 0.05);
                EXPECT_GE(contrast, 4.5) << "channel " << channel << " over " << under;
            }
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// Names whose bytes are not UTF-8 (a Latin-1 "é", a stray byte) are reviewed like any other.
TEST_F(ReviewCommandsJourney, NamesThatAreNotUtf8AreReviewed)
{
    ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
    ASSERT_TRUE(journey::CopySample(m_folder, "tungsten-cast.q7f", "caf\xe9.q7f"));
    ASSERT_TRUE(journey::CopySample(m_folder, "astronaut.jpg", "d\xff\xfe.jpg"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        FUiThumbnails* thumbs = journey::ShowFolder(app, m_folder.GetUrl(), 3);
        ASSERT_TRUE(review && view && thumbs);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        for (ThumbnailCell* cell = thumbs->GetFirstCell(); cell; cell = cell->next) {
            const FWideString url = cell->entry->m_usURL;
            if (cell->entry->m_usFileName == FWideString("a.q7f"))
                continue;
            ASSERT_TRUE(journey::ReviewThroughBrowser(app, url));
            EXPECT_TRUE(app.WaitFor(
                [&] {
                    return review->GetEntry() && review->GetEntry()->m_usURL == url && review->IsIdle() &&
                           view->GetImage();
                },
                3000))
                << "reviewing " << journey::Reviewing(app) << " instead of " << url.GetNarrow();
            EXPECT_FALSE(app.Window("ReviewErrWin")->IsVisible()) << url.GetNarrow();
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace

namespace
{

// Chooses an item of a window's menu bar by the labels of its pull-down and item, as a click
// on them does; false when the bar has no such item.
bool ChooseMenuItem(FAppHarness& app, const std::string& window, const std::string& menu,
                    const std::string& item)
{
    auto* os = dynamic_cast<FHeadlessUiWindow*>(app.Window(window)->GetOsWindow());
    if (!os)
        return false;
    FOsMenuBar& bar = os->GetMenuBar();
    for (const auto& pulldown : bar.GetMenus()) {
        if (Utf8FromWide(pulldown->GetTitle()) != menu)
            continue;
        const auto& items = pulldown->GetItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].shown && items[i].enabled && Utf8FromWide(items[i].label) == item)
                return bar.Command(pulldown->GetIndex() << 8 | int(i));
    }
    return false;
}

} // namespace

// F1 and Help > User Guide in the review window, and F1 in its palette, hand the guide to the
// desktop's opener, as they do in the browser; a guide that does not open is told over the
// review window.
TEST_F(ReviewCommandsJourney, HelpOpensTheGuideFromTheReview)
{
    ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
    for (const int opener : {0, 3}) {
        SCOPED_TRACE(opener == 0 ? "opened" : "no program for the guide");
        FHeldLauncher launcher(opener);
        launcher.Release();
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
            ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
            const auto launched = [&](size_t count) {
                return app.WaitFor([&] { return launcher.Count() == count && GetWorkLanes()->IsIdle(); },
                                   300);
            };
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kFunction, 1));
            ASSERT_TRUE(launched(1)) << "F1 opened nothing";
            if (opener != 0) {
                // The notice stands over the window the user asked from.
                FGenericUiWindow* notice = app.Window("GuideWin");
                ASSERT_TRUE(notice->IsVisible());
                FRect review, placed;
                app.Window("ReviewWin")->GetWindowRect(review);
                notice->GetWindowRect(placed);
                EXPECT_NEAR((placed.left + placed.right) / 2, (review.left + review.right) / 2, 1);
                app.Send("GuideWin", "Hide");
            }
            ASSERT_TRUE(ChooseMenuItem(app, "ReviewWin", "Help", "User Guide"));
            ASSERT_TRUE(launched(2)) << "Help > User Guide opened nothing";
            app.Send("GuideWin", "Hide");
            // The palette, once a slider has the keyboard, has no menu: F1 is the review's.
            ASSERT_TRUE(app.Window("PaletteWin")->IsOnScreen());
            ASSERT_TRUE(app.Click("PaletteWin.SlidersSec.S_Exposure"));
            ASSERT_TRUE(app.Key("PaletteWin", EOsKey::kFunction, 1));
            ASSERT_TRUE(launched(3)) << "F1 in the palette opened nothing";
            for (const FLaunchRequest& request : launcher.Requests()) {
                ASSERT_EQ(request.m_argv.size(), 2u);
                EXPECT_EQ(request.m_argv[1], harness.ScriptPath("Rawbench-User-Guide.html"));
            }
            app.Send("GuideWin", "Hide");
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
    }
}
