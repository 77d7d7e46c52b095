// The adjustment palette as a photographer uses it, through the real program, script and
// pool: it comes and goes with the review window as the browser keeps it wanted, its
// sliders change the picture while they are dragged, its controls follow whatever the
// picture is made with, its tracks line up in every language, its histogram counts the
// image shown and its levels step, and a saved setting can be deleted there.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FIPMImage.h"
#include "FIUiPixmap.h"
#include "FPixmap.h"
#include "FTempDiskFolder.h"
#include "FUiButton.h"
#include "FUiCheckbox.h"
#include "FUiColorAdjust.h"
#include "FUiHistogram.h"
#include "FUiImageView.h"
#include "FUiMultiLangString.h"
#include "FUiPullDownList.h"
#include "FUiReviewWindow.h"
#include "FUiScrollList.h"
#include "FUiSettings.h"
#include "FUiSlider.h"
#include "FUiTextArray.h"
#include "FUiTextBox.h"
#include "SampleJourney.h"

namespace
{

const char* const kSliders[] = {"Exposure",   "Contrast",  "Shadow",   "Highlight",
                                "Saturation", "Sharpness", "FillLight"};

// Whether every pixel of the wheel's picture is a grey (no colour left).
bool WheelIsGrey(const FUiColorAdjust& wheel)
{
    FIUiPixmap* picture = wheel.GetWindowPicture();
    if (!picture)
        return false;
    const FPixmap* pixels = picture->GetDisplayPixmap();
    for (int y = 0; y < pixels->GetRows(); ++y) {
        const uint8_t* p = pixels->GetRowAddress(y);
        for (int x = 0; x < pixels->GetCols(); ++x, p += 4)
            if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 2)
                return false;
    }
    return true;
}

class PaletteJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(journey::Samples(error), nullptr) << error;
        ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
    }
    // Reviews the chart with the palette on screen.
    void Open(FAppHarness& app)
    {
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        if (!app.Window("PaletteWin")->IsOnScreen()) {
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        }
        ASSERT_TRUE(app.Window("PaletteWin")->IsOnScreen());
    }
    // Starts the program, reviews the chart with the palette on screen, then runs `body`.
    void RunOpened(const std::function<void(FAppHarness&)>& body)
    {
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            Open(app);
            if (!HasFatalFailure())
                body(app);
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
    }
    // Saves a setting "Bright" with exposure +1, as the Save Adjustment Setting dialog does.
    static bool SaveBright(FAppHarness& app)
    {
        ProcessingSettings bright;
        bright.Exposure = 1.0;
        FWideString name("Bright");
        return app.Send("Settings", "SettingsData", &bright) &&
               app.Send("SaveSettingWin.Name", "SetText", &name) && app.Send("Settings", "SaveSettings");
    }
    static FUiSlider* Slider(FAppHarness& app, const std::string& name)
    {
        const std::string section = name == "ModeSlider" ? "ModeSec." : "SlidersSec.";
        return dynamic_cast<FUiSlider*>(app.Object("PaletteWin." + section + name));
    }
    static std::string Text(FAppHarness& app, const std::string& path)
    {
        auto* box = dynamic_cast<FUiTextBox*>(app.Object(path));
        return box ? box->GetText().GetNarrow() : "<no text box>";
    }
    // The palette's histogram holds the counts of the pixels the review window shows.
    static ::testing::AssertionResult CountsWhatIsShown(FAppHarness& app)
    {
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        auto* hist = dynamic_cast<FUiHistogram*>(app.Object("PaletteWin.HistSec.Hist"));
        FIPMImage* image = view ? view->GetImage() : nullptr;
        FPixmap* pixmap = image ? image->GetPixmap() : nullptr;
        if (!hist || !pixmap)
            return ::testing::AssertionFailure() << "no image on screen";
        const FIHistogram* shown = hist->GetCounts();
        if (!shown)
            return ::testing::AssertionFailure() << "the palette has no histogram";
        FIHistogram wanted;
        wanted.Compute(*pixmap);
        const auto sameColour = [](const FIHistogram::ColorBin& a, const FIHistogram::ColorBin& b) {
            return a.red == b.red && a.green == b.green && a.blue == b.blue;
        };
        if (shown->GetCount() != wanted.GetCount() ||
            !std::equal(wanted.GetLumBins(), wanted.GetLumBins() + 256, shown->GetLumBins()) ||
            !std::equal(wanted.GetColorBins(), wanted.GetColorBins() + 256, shown->GetColorBins(),
                        sameColour))
            return ::testing::AssertionFailure()
                   << "the palette counts " << shown->GetCount() << " pixels, not the " << pixmap->GetCols()
                   << " x " << pixmap->GetRows() << " shown";
        return ::testing::AssertionSuccess();
    }
    FTempDiskFolder m_folder;
};

// A newcomer finds the adjustments: the first review of a first start brings the palette.
// Closed, it stays closed at the next start.
TEST_F(PaletteJourney, AFirstStartsReviewShowsThePalette)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* palette = app.Window("PaletteWin");
        ASSERT_NE(palette, nullptr);
        EXPECT_FALSE(palette->IsOnScreen());
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        EXPECT_TRUE(palette->IsOnScreen());
        ASSERT_TRUE(app.Send("PaletteWin", "Close"));
        EXPECT_FALSE(palette->IsOnScreen());
        app.Send("MainWin", "Close");
    });
    ASSERT_TRUE(harness.BodyRan());
    std::string state;
    ASSERT_TRUE(harness.ReadStateFile(state));
    FAppHarness restarted;
    ASSERT_TRUE(restarted.WriteStateFile(state));
    restarted.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        EXPECT_TRUE(app.Window("ReviewWin")->IsVisible());
        EXPECT_FALSE(app.Window("PaletteWin")->IsOnScreen());
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(restarted.BodyRan());
}

TEST_F(PaletteJourney, ComesAndGoesWithTheReviewWindow)
{
    FAppHarness harness;
    // A user who closed the palette before.
    ASSERT_TRUE(harness.WriteStateFile(
        "<STATE><PERDATA Name=\"Rawbench.MainWin.WinMgr\" AdjustmentPaletteVisible=\"F\"/></STATE>"));
    harness.Start([&](FAppHarness& app) {
        FGenericUiWindow* palette = app.Window("PaletteWin");
        FGenericUiWindow* review = app.Window("ReviewWin");
        ASSERT_TRUE(palette && review);
        EXPECT_FALSE(palette->IsOnScreen());
        // Wanted from the browser: it waits for the review window.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'P'));
        EXPECT_FALSE(palette->IsOnScreen());
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        EXPECT_TRUE(review->IsVisible());
        EXPECT_TRUE(palette->IsOnScreen());

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        EXPECT_FALSE(palette->IsOnScreen());
        ASSERT_TRUE(app.Click("ReviewWin.Palette"));
        EXPECT_TRUE(palette->IsOnScreen());

        // A section folds away and the palette shrinks with it.
        FRect open, folded;
        palette->GetWindowRect(open);
        ASSERT_TRUE(app.Click("PaletteWin.HdrSliders"));
        palette->GetWindowRect(folded);
        EXPECT_LT(folded.Height(), open.Height() - 7 * 18);

        // Closing the review window takes the palette away; it comes back with it.
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'W', true));
        EXPECT_FALSE(review->IsVisible());
        EXPECT_FALSE(palette->IsOnScreen());
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        EXPECT_TRUE(palette->IsOnScreen());
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
    std::string state;
    ASSERT_TRUE(harness.ReadStateFile(state));
    std::erase(state, '\0');
    EXPECT_NE(state.find("AdjustmentPaletteVisible=\"T\""), std::string::npos) << state;
    EXPECT_NE(state.find("AdjustmentPaletteSlidersSectionVisible=\"F\""), std::string::npos) << state;
}

// A drag sends its values while it goes (the newest waits, older ones are dropped) and the
// value where the knob comes to rest; the number beside the track follows the knob.
TEST_F(PaletteJourney, DraggingASliderChangesThePictureLive)
{
    RunOpened([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        FUiSlider* exposure = Slider(app, "S_Exposure");
        ASSERT_TRUE(review && exposure);
        const FRect knob = exposure->GetKnobRect();
        std::vector<double> seen;
        ASSERT_TRUE(journey::Drag(app, "PaletteWin", (knob.left + knob.right) / 2,
                                  (knob.top + knob.bottom) / 2, 40, 0, 4,
                                  [&] { seen.push_back(review->GetCustomSettings().Exposure); }));
        // Every move reached the review window, in custom mode.
        EXPECT_EQ(review->GetSettingMode(), CustomSettingMode);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_GT(seen.front(), 0.0);
        EXPECT_LT(seen.front(), seen.back());
        EXPECT_DOUBLE_EQ(review->GetCustomSettings().Exposure, exposure->GetValue());
        EXPECT_EQ(Text(app, "PaletteWin.SlidersSec.V_Exposure"), exposure->GetValueText().GetNarrow());
        EXPECT_EQ(Text(app, "PaletteWin.SlidersSec.V_Exposure").front(), '+');
        EXPECT_TRUE(journey::WaitForNewPicture(app));
    });
}

// Reset, a saved setting and the file's own values move the knobs, the numbers and the mode.
TEST_F(PaletteJourney, TheControlsFollowWhatThePictureIsMadeWith)
{
    RunOpened([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        FUiSlider* exposure = Slider(app, "S_Exposure");
        FUiSlider* mode = Slider(app, "ModeSlider");
        ASSERT_TRUE(review && exposure && mode);

        ASSERT_TRUE(SaveBright(app));
        FWideString name("Bright");

        // Reset is offered while some value is not zero.
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SelectedSetting", &name));
        EXPECT_NEAR(exposure->GetFraction(), 0.75, 0.01);
        ASSERT_TRUE(app.Click("PaletteWin.ModeSec.Reset"));
        EXPECT_EQ(review->GetSettingMode(), CustomSettingMode);
        EXPECT_NEAR(exposure->GetFraction(), 0.5, 0.01);
        EXPECT_EQ(Text(app, "PaletteWin.SlidersSec.V_Exposure"), "0.00");
        EXPECT_NEAR(mode->GetFraction(), 1.0, 0.01);

        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SettingsModeText", &(name = FWideString("Default"))));
        EXPECT_NEAR(mode->GetFraction(), 0.0, 0.01);
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SelectedSetting", &(name = FWideString("Bright"))));
        EXPECT_DOUBLE_EQ(review->GetCustomSettings().Exposure, 1.0);
        EXPECT_NEAR(exposure->GetValue(), 1.0, 1e-9);
        EXPECT_EQ(Text(app, "PaletteWin.SlidersSec.V_Exposure"), "+1.00");
        EXPECT_NEAR(mode->GetFraction(), 1.0, 0.01) << "the mode stays where it was";

        // The file's own values, as shot.
        const double asShot = review->GetFileSettings().Exposure;
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kDigit, '1', true));
        EXPECT_EQ(review->GetSettingMode(), Q7FSettingMode);
        EXPECT_NEAR(exposure->GetValue(), asShot, 0.03);
        EXPECT_NEAR(mode->GetFraction(), 0.0, 0.01);
    });
}

// Reset is offered only while it would change the picture: off, and saying why, once the
// seven adjustments are at zero, on again as soon as one is moved, and on for values that
// come from a saved setting.
TEST_F(PaletteJourney, ResetIsOfferedOnlyWhenSomethingIsToReset)
{
    RunOpened([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* reset = dynamic_cast<FUiButton*>(app.Object("PaletteWin.ModeSec.Reset"));
        FUiSlider* exposure = Slider(app, "S_Exposure");
        ASSERT_TRUE(review && reset && exposure);
        const auto off = [&] { return reset->GetState() == FUiButton::kDisabled; };
        const auto tip = [&] {
            FWideString text;
            return reset->GetToolTip(text) ? Utf8FromWide(text) : std::string("<no tip>");
        };
        // Whatever the picture opened with, zero is one Reset away at most.
        if (!off()) {
            ASSERT_TRUE(app.Click("PaletteWin.ModeSec.Reset"));
        }
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle(); }, 3000));
        EXPECT_TRUE(off()) << "Reset offered with every adjustment at zero";
        EXPECT_EQ(tip(), "The adjustments are already at zero");

        const FRect knob = exposure->GetKnobRect();
        ASSERT_TRUE(journey::Drag(app, "PaletteWin", (knob.left + knob.right) / 2,
                                  (knob.top + knob.bottom) / 2, 40, 0, 4));
        EXPECT_FALSE(off()) << "exposure " << review->GetCustomSettings().Exposure;
        ASSERT_TRUE(app.Click("PaletteWin.ModeSec.Reset"));
        EXPECT_NEAR(exposure->GetFraction(), 0.5, 0.01);
        EXPECT_TRUE(off());

        // The values of a saved setting, and of the file as shot when it holds some.
        ASSERT_TRUE(SaveBright(app));
        FWideString name("Bright");
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SelectedSetting", &name));
        EXPECT_FALSE(off()) << "exposure " << review->GetCustomSettings().Exposure;
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kDigit, '1', true));
        ProcessingSettings zero = review->GetFileSettings();
        zero.Exposure = zero.Contrast = zero.Blackness = zero.Highlight = 0.0;
        zero.Saturation = zero.Sharpness = zero.Retinex = 0.0;
        EXPECT_EQ(off(), review->GetFileSettings().AdjustmentsNearlyEqual(zero));
    });
}

// The tracks start at one x whatever the labels are in the language shown.
TEST_F(PaletteJourney, TheTracksLineUpInEveryLanguage)
{
    for (const char* language : {"English", "French", "German", "Japanese"}) {
        FAppHarness harness;
        harness.SetStartLanguage(language);
        harness.Start([&](FAppHarness& app) {
            int left = -1;
            for (const char* name : kSliders) {
                FUiSlider* slider = Slider(app, std::string("S_") + name);
                FUiObject* label = app.Object(std::string("PaletteWin.SlidersSec.L_") + name);
                ASSERT_TRUE(slider && label) << name;
                if (left < 0)
                    left = slider->GetRect().left;
                EXPECT_EQ(slider->GetRect().left, left) << language << " " << name;
                EXPECT_LE(label->GetRect().right, left) << language << " " << name;
                EXPECT_EQ(label->GetRect().top + label->GetRect().Height() / 2,
                          slider->GetRect().top + slider->GetRect().Height() / 2)
                    << language << " " << name;
            }
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
    }
}

// Once the adjustments are stored in the file, Store in File is off and says that nothing is
// left to store, in the language shown; on a JPEG it says that adjustments are for raws.
TEST_F(PaletteJourney, StoreInFileSaysWhyItIsOff)
{
    struct Case {
        const char* language;
        const char* stored;
        const char* rawOnly;
    };
    const Case cases[] = {
        {"English", "The adjustments are stored in the file", "Adjustments apply to raw images only"},
        {"French", "Les corrections sont écrites dans le fichier",
         "Les corrections ne s'appliquent qu'aux images RAW"},
        {"German", "Die Korrekturen sind in der Datei gespeichert", "Korrekturen gelten nur für Raw-Bilder"},
        {"Japanese", "調整はファイルに保存されています", "調整は RAW 画像にのみ適用できます"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Each start stores into a raw of its own.
        FTempDiskFolder folder;
        ASSERT_TRUE(journey::CopySample(folder, "chart.q7f", "a.q7f"));
        ASSERT_TRUE(journey::CopySample(folder, "astronaut.jpg", "0.jpg"));
        FAppHarness harness;
        harness.SetStartLanguage(c.language);
        harness.Start([&](FAppHarness& app) {
            auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
            auto* store = dynamic_cast<FUiButton*>(app.Object("PaletteWin.ModeSec.StoreInRaw"));
            FUiSlider* exposure = Slider(app, "S_Exposure");
            ASSERT_TRUE(review && store && exposure);
            ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 2), nullptr);
            ASSERT_TRUE(journey::ReviewAndWait(app, folder.GetUrl("a.q7f")));
            if (!app.Window("PaletteWin")->IsOnScreen()) {
                ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
            }
            const auto tip = [&] {
                FWideString text;
                return store->GetToolTip(text) ? Utf8FromWide(text) : std::string("<no tip>");
            };
            const FRect knob = exposure->GetKnobRect();
            ASSERT_TRUE(journey::Drag(app, "PaletteWin", (knob.left + knob.right) / 2,
                                      (knob.top + knob.bottom) / 2, 40, 0, 4));
            ASSERT_TRUE(app.WaitFor(
                [&] { return review->IsIdle() && store->GetState() != FUiButton::kDisabled; }, 3000));
            ASSERT_TRUE(app.Click("PaletteWin.ModeSec.StoreInRaw"));
            // Written on a worker; the file's values come back on a later pass.
            ASSERT_TRUE(app.WaitFor(
                [&] {
                    return review->IsIdle() && review->GetStoreState() == FUiReviewWindow::EStore::kStored;
                },
                3000));
            EXPECT_EQ(store->GetState(), FUiButton::kDisabled);
            EXPECT_EQ(tip(), c.stored);

            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLeft));
            ASSERT_TRUE(
                app.WaitFor([&] { return journey::Reviewing(app) == "0.jpg" && review->IsIdle(); }, 3000));
            EXPECT_EQ(store->GetState(), FUiButton::kDisabled);
            EXPECT_EQ(tip(), c.rawOnly);
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
    }
}

// A JPEG or TIFF picture has no development: its histogram comes with its picture, also after
// a raw, after an adjustment that does not apply to it, after a turn, and back to the raw.
TEST_F(PaletteJourney, TheHistogramCountsThePictureShown)
{
    ASSERT_TRUE(journey::CopySample(m_folder, "astronaut.jpg", "b.jpg"));
    ASSERT_TRUE(journey::CopySample(m_folder, "chart.tif", "c.tif"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        ASSERT_TRUE(review && view);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 3), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        if (!app.Window("PaletteWin")->IsOnScreen()) {
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        }
        EXPECT_TRUE(CountsWhatIsShown(app)) << "a.q7f";
        const auto settled = [&](const char* name) {
            return app.WaitFor(
                [&] { return journey::Reviewing(app) == name && review->IsIdle() && view->GetImage(); },
                3000);
        };
        const auto portrait = [&] {
            FPixmap* pixmap = view->GetImage() ? view->GetImage()->GetPixmap() : nullptr;
            return pixmap && pixmap->GetRows() > pixmap->GetCols();
        };

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        ASSERT_TRUE(settled("b.jpg"));
        EXPECT_TRUE(CountsWhatIsShown(app)) << "b.jpg";
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ManualAdjust"));
        double exposure = review->GetCustomSettings().Exposure + 1.0;
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure));
        ASSERT_TRUE(settled("b.jpg"));
        EXPECT_TRUE(CountsWhatIsShown(app)) << "b.jpg adjusted";

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        ASSERT_TRUE(settled("c.tif"));
        EXPECT_FALSE(portrait());
        EXPECT_TRUE(CountsWhatIsShown(app)) << "c.tif";
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kCloseBracket, ']', true));
        ASSERT_TRUE(app.WaitFor([&] { return review->IsIdle() && portrait(); }, 3000));
        EXPECT_TRUE(CountsWhatIsShown(app)) << "c.tif turned";

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLeft));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLeft));
        ASSERT_TRUE(settled("a.q7f"));
        EXPECT_TRUE(CountsWhatIsShown(app)) << "a.q7f again";
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST_F(PaletteJourney, TheWarningLevelsStep)
{
    RunOpened([&](FAppHarness& app) {
        auto* hist = dynamic_cast<FUiHistogram*>(app.Object("PaletteWin.HistSec.Hist"));
        ASSERT_NE(hist, nullptr);
        const int shadow = hist->GetShadowLevel();
        const int highlight = hist->GetHighlightLevel();
        ASSERT_TRUE(app.Click("PaletteWin.HistSec.ShPlus"));
        ASSERT_TRUE(app.Click("PaletteWin.HistSec.ShPlus"));
        ASSERT_TRUE(app.Click("PaletteWin.HistSec.HiMinus"));
        EXPECT_EQ(hist->GetShadowLevel(), shadow + 2);
        EXPECT_EQ(hist->GetHighlightLevel(), highlight - 1);
        EXPECT_EQ(Text(app, "PaletteWin.HistSec.ShVal"), std::to_string(shadow + 2));
        EXPECT_EQ(Text(app, "PaletteWin.HistSec.HiVal"), std::to_string(highlight - 1));
        // A step shows the marks, and the box says so.
        bool shown = false;
        ASSERT_TRUE(app.Send("PaletteWin.HistSec.Warn", "StateQuery", &shown));
        EXPECT_TRUE(shown);
        ASSERT_TRUE(app.Click("PaletteWin.HistSec.Warn"));
        ASSERT_TRUE(app.Send("PaletteWin.HistSec.Warn", "StateQuery", &shown));
        EXPECT_FALSE(shown);
    });
}

// The saved-setting field names a setting only while its values are in force: another
// mode, an adjustment or its deletion ends that, and the save dialog says the same.
TEST_F(PaletteJourney, TheSavedSettingFieldNamesOnlyTheSettingInForce)
{
    RunOpened([&](FAppHarness& app) {
        auto field = [&] {
            FWideString text;
            app.Send("PaletteWin.ModeSec.SavedSet", "GetText", &text);
            return std::string(text.GetNarrow());
        };
        // What the save dialog says of the adjustments: the mode, then the setting.
        auto saveDialogSays = [&] {
            EXPECT_TRUE(app.Click("ReviewWin.SaveImage"));
            auto* mode = dynamic_cast<FUiTextArray*>(app.Object("SaveImageWin.Mode"));
            FIUiMultiLangString* word =
                mode ? app.App()->GetDisplayString(mode->GetTextAt(mode->GetIndex())) : nullptr;
            FWideString name;
            app.Send("SaveImageWin.SettingName", "GetText", &name);
            app.Send("SaveImageWin", "Hide");
            return std::string(word && word->GetText() ? word->GetText()->GetNarrow() : "<none>") + " / " +
                   name.GetNarrow();
        };
        ASSERT_TRUE(SaveBright(app));
        FWideString name("Bright");
        EXPECT_EQ(field(), "(not saved)") << "the as-shot values are not the setting's";

        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SelectedSetting", &name));
        EXPECT_EQ(field(), "Bright");
        EXPECT_EQ(saveDialogSays(), "Custom / Bright");
        // Another mode puts other values in force; back in custom mode they are the setting's.
        double position = 0.0;
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SettingsMode", &position));
        EXPECT_EQ(field(), "(not saved)");
        position = 1.0;
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SettingsMode", &position));
        EXPECT_EQ(field(), "Bright");
        // Deleted, it names nothing.
        ASSERT_TRUE(app.Send("Settings", "SelectedForDeletion", &name));
        ASSERT_TRUE(app.Send("Settings", "DeleteSetting"));
        EXPECT_EQ(field(), "(not saved)");
        EXPECT_EQ(saveDialogSays(), "Custom / (not saved)");

        // An adjustment makes values of the user's own.
        ASSERT_TRUE(SaveBright(app));
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SelectedSetting", &name));
        ASSERT_EQ(field(), "Bright");
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ManualAdjust"));
        double exposure = 0.5;
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure));
        EXPECT_EQ(field(), "(not saved)");
        EXPECT_EQ(saveDialogSays(), "Custom / (not saved)");
    });
}

// Escape with the saved settings' list open closes the list and leaves the palette; a list
// open when the palette goes is closed when it comes back.
TEST_F(PaletteJourney, EscapeClosesTheOpenListOnly)
{
    RunOpened([&](FAppHarness& app) {
        FGenericUiWindow* palette = app.Window("PaletteWin");
        auto listOpen = [&] { return palette->GetPopupObject() != nullptr; };
        ASSERT_TRUE(app.Click("PaletteWin.ModeSec.SavedSet"));
        ASSERT_TRUE(listOpen());
        ASSERT_TRUE(app.Key("PaletteWin", EOsKey::kEscape));
        EXPECT_FALSE(listOpen());
        EXPECT_TRUE(palette->IsOnScreen());

        ASSERT_TRUE(app.Click("PaletteWin.ModeSec.SavedSet"));
        ASSERT_TRUE(listOpen());
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        ASSERT_FALSE(palette->IsOnScreen());
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        ASSERT_TRUE(palette->IsOnScreen());
        EXPECT_FALSE(listOpen());
        // With nothing open, Escape closes the palette as before.
        ASSERT_TRUE(app.Key("PaletteWin", EOsKey::kEscape));
        EXPECT_FALSE(palette->IsOnScreen());
    });
}

// The keys stay with the review, never with the palette; a list open in the palette takes them
// from there as a dialog's list does: Escape closes the list alone, the arrows move in it, Return
// chooses. A press in the review closes the list; closed, it leaves the keys to the review.
TEST_F(PaletteJourney, AnOpenListTakesItsKeysFromTheReview)
{
    RunOpened([&](FAppHarness& app) {
        FGenericUiWindow* palette = app.Window("PaletteWin");
        FGenericUiWindow* review = app.Window("ReviewWin");
        auto* saved = dynamic_cast<FUiPullDownList*>(app.Object("PaletteWin.ModeSec.SavedSet"));
        ASSERT_TRUE(saved);
        ASSERT_TRUE(SaveBright(app));
        auto listOpen = [&] { return palette->GetPopupObject() != nullptr; };

        ASSERT_TRUE(app.Click("PaletteWin.ModeSec.SavedSet"));
        ASSERT_TRUE(listOpen());
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEscape));
        EXPECT_FALSE(listOpen()) << "Escape left the list open";
        EXPECT_TRUE(review->IsVisible()) << "Escape on the palette's open list closed the review";
        EXPECT_TRUE(palette->IsOnScreen());

        ASSERT_TRUE(app.Click("PaletteWin.ModeSec.SavedSet"));
        ASSERT_TRUE(listOpen());
        for (EOsKey key : {EOsKey::kHome, EOsKey::kDown, EOsKey::kDown})
            ASSERT_TRUE(app.Key("ReviewWin", key));
        EXPECT_NE(saved->GetDisplayText().GetNarrow(), std::string("Bright")) << "an arrow chose";
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kReturn));
        EXPECT_FALSE(listOpen()) << "Return left the list open";
        EXPECT_EQ(saved->GetDisplayText().GetNarrow(), std::string("Bright"));
        auto* reviewMgr = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        ASSERT_NE(reviewMgr, nullptr);
        EXPECT_DOUBLE_EQ(reviewMgr->GetCustomSettings().Exposure, 1.0);
        EXPECT_TRUE(review->IsVisible());

        // A press in the review closes the list, and Escape is the review's again.
        ASSERT_TRUE(app.Click("PaletteWin.ModeSec.SavedSet"));
        ASSERT_TRUE(listOpen());
        ASSERT_TRUE(app.Click("ReviewWin.View"));
        EXPECT_FALSE(listOpen()) << "a press in the review left the list open";
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEscape));
        EXPECT_FALSE(review->IsVisible());
    });
}

// A saved setting the arrows reached and the user turned down, by Escape or by a press in the
// review, is no longer highlighted when the list opens again, and Return then closes the list
// with nothing applied.
TEST_F(PaletteJourney, ASettingTurnedDownIsNotChosenAtTheNextOpening)
{
    RunOpened([&](FAppHarness& app) {
        FGenericUiWindow* palette = app.Window("PaletteWin");
        auto* saved = dynamic_cast<FUiPullDownList*>(app.Object("PaletteWin.ModeSec.SavedSet"));
        auto* list = dynamic_cast<FUiScrollList*>(app.Object("PaletteWin.ModeSec.SavedSet.List"));
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        ASSERT_TRUE(saved && list && review);
        ASSERT_TRUE(SaveBright(app));
        auto listOpen = [&] { return palette->GetPopupObject() != nullptr; };
        auto highlighted = [&] {
            const FUiScrollListItem* item = list->GetSelectedItem();
            return item ? Utf8FromWide(item->text) : std::string("<none>");
        };
        const struct {
            const char* how;
            std::function<bool()> turnDown;
        } ways[] = {
            {"Escape", [&] { return app.Key("ReviewWin", EOsKey::kEscape); }},
            {"a press in the review", [&] { return app.Click("ReviewWin.View"); }},
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way.how);
            const std::string before = Utf8FromWide(saved->GetDisplayText());
            const double exposure = review->GetCustomSettings().Exposure;
            ASSERT_TRUE(app.Click("PaletteWin.ModeSec.SavedSet"));
            ASSERT_TRUE(listOpen());
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kEnd));
            ASSERT_EQ(highlighted(), "Bright");
            ASSERT_TRUE(way.turnDown());
            ASSERT_FALSE(listOpen());

            ASSERT_TRUE(app.Click("PaletteWin.ModeSec.SavedSet"));
            ASSERT_TRUE(listOpen());
            EXPECT_EQ(highlighted(), "<none>") << "the setting turned down is still highlighted";
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kReturn));
            EXPECT_FALSE(listOpen()) << "Return left the list open";
            EXPECT_EQ(Utf8FromWide(saved->GetDisplayText()), before)
                << "Return chose the setting turned down";
            EXPECT_DOUBLE_EQ(review->GetCustomSettings().Exposure, exposure);
            EXPECT_TRUE(app.Window("ReviewWin")->IsVisible());
        }
    });
}

// Delete…, a choice, and a confirmation: the setting leaves the list and the file.
TEST_F(PaletteJourney, ASavedSettingIsDeletedAfterAConfirmation)
{
    RunOpened([&](FAppHarness& app) {
        auto* settings = dynamic_cast<FUiSettings*>(app.Object("Settings"));
        ASSERT_NE(settings, nullptr);
        FWideString name("Warm");
        ASSERT_TRUE(app.Send("SaveSettingWin.Name", "SetText", &name));
        ASSERT_TRUE(app.Send("Settings", "SaveSettings"));
        ASSERT_EQ(settings->GetEntries().size(), 2u);

        ASSERT_TRUE(app.Click("PaletteWin.ModeSec.DelSet"));
        FGenericUiWindow* chooser = app.Window("DeleteSettingWin");
        FGenericUiWindow* question = app.Window("ConfirmSettingWin");
        ASSERT_TRUE(chooser && question);
        ASSERT_TRUE(chooser->IsVisible());
        FWideString id("Custom0");
        app.Send("DeleteSettingWin.Names", "SelectID", &id);
        ASSERT_TRUE(app.Click("DeleteSettingWin.OK"));
        ASSERT_TRUE(question->IsVisible());
        EXPECT_EQ(Text(app, "ConfirmSettingWin.Name"), "Warm");
        // Cancel keeps it.
        ASSERT_TRUE(app.Click("ConfirmSettingWin.Cancel"));
        EXPECT_EQ(settings->GetEntries().size(), 2u);
        ASSERT_TRUE(app.Click("DeleteSettingWin.OK"));
        ASSERT_TRUE(app.Click("ConfirmSettingWin.Delete"));
        EXPECT_FALSE(question->IsVisible());
        EXPECT_FALSE(chooser->IsVisible());
        EXPECT_EQ(settings->GetEntries().size(), 1u);
        // Nothing left to delete.
        ASSERT_FALSE(app.Click("PaletteWin.ModeSec.DelSet") && chooser->IsVisible());
    });
}

// On a JPEG the adjustments cannot act: their controls are unavailable and say why, a drag,
// the mode's keys and the save dialog set nothing, and the raw after it is made as before.
TEST_F(PaletteJourney, OnAJpegTheAdjustmentsAreUnavailableAndNothingLeaks)
{
    ASSERT_TRUE(journey::CopySample(m_folder, "astronaut.jpg", "0.jpg"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* wheel = dynamic_cast<FUiColorAdjust*>(app.Object("PaletteWin.WheelSec.Wheel"));
        auto* reset = dynamic_cast<FUiButton*>(app.Object("PaletteWin.ModeSec.Reset"));
        auto* saved = dynamic_cast<FUiPullDownList*>(app.Object("PaletteWin.ModeSec.SavedSet"));
        auto* store = dynamic_cast<FUiCheckbox*>(app.Object("SaveImageWin.StoreInRaw"));
        FUiSlider* exposure = Slider(app, "S_Exposure");
        ASSERT_TRUE(review && wheel && reset && saved && store && exposure);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("0.jpg")));
        if (!app.Window("PaletteWin")->IsOnScreen()) {
            ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        }
        auto unavailable = [&](bool off) {
            for (const char* name : kSliders)
                EXPECT_EQ(Slider(app, std::string("S_") + name)->IsDisabled(), off) << name;
            EXPECT_EQ(Slider(app, "ModeSlider")->IsDisabled(), off);
            EXPECT_EQ(wheel->IsDisabled(), off);
            EXPECT_EQ(WheelIsGrey(*wheel), off) << "the wheel keeps its colours while disabled";
            // On the raw, Reset is on only with something to reset.
            if (off) {
                EXPECT_EQ(reset->GetState(), FUiButton::kDisabled);
            }
            EXPECT_EQ(saved->GetButtonState() == 3, off);
        };
        unavailable(true);
        FWideString tip;
        ASSERT_TRUE(exposure->GetToolTip(tip));
        EXPECT_EQ(tip.GetNarrow(), std::string("Adjustments apply to raw images only"));
        ASSERT_TRUE(wheel->GetToolTip(tip));

        const int mode = review->GetSettingMode();
        const ProcessingSettings custom = review->GetCustomSettings();
        const FRect knob = exposure->GetKnobRect();
        ASSERT_TRUE(journey::Drag(app, "PaletteWin", (knob.left + knob.right) / 2,
                                  (knob.top + knob.bottom) / 2, 40, 0, 4));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kDigit, '3', true));
        EXPECT_EQ(review->GetSettingMode(), mode);
        EXPECT_TRUE(review->GetCustomSettings().AdjustmentsNearlyEqual(custom));

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(app.Window("SaveImageWin")->IsVisible());
        EXPECT_TRUE(store->IsDisabled()) << "a JPEG offers to store the adjustments in the raw file";
        EXPECT_FALSE(store->GetState());
        ASSERT_TRUE(app.Click("SaveImageWin.Cancel"));

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        ASSERT_TRUE(
            app.WaitFor([&] { return journey::Reviewing(app) == "a.q7f" && review->IsIdle(); }, 3000));
        unavailable(false);
        EXPECT_EQ(review->GetSettingMode(), mode) << "the mode set on the JPEG went to the raw";
        EXPECT_TRUE(review->GetCustomSettings().AdjustmentsNearlyEqual(custom))
            << "the values set on the JPEG went to the raw";
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

} // namespace
