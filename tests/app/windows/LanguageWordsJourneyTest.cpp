// Numbers, dates and photographic words as each language writes them, wherever the program
// shows them: the browser's status line, the information window, the review window's line,
// the palette's sliders and the save dialog all agree.

#include <gtest/gtest.h>

#include <string>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FTempDiskFolder.h"
#include "FUiDynaString.h"
#include "FUiSlider.h"
#include "FUiTextBox.h"
#include "SampleJourney.h"

using namespace browsertest;

namespace
{

std::string ShownText(const FAppHarness& app, const std::string& path)
{
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    auto* box = dynamic_cast<FUiTextBox*>(app.Object(path));
    return box ? Utf8FromWide(box->GetText()) : "<none>";
}

bool Holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(LanguageWordsJourney, NumbersDatesAndExposureModesFollowTheLanguage)
{
    struct Case {
        const char* language;
        const char* date;     // 2024-06-01
        const char* aperture; // f/5.6
        const char* slider;   // the exposure slider at +0.5
        const char* size;     // 800 x 600 x 3 bytes
        const char* aperturePriority;
    };
    const Case cases[] = {
        {"English", "06/01/2024", "f/5.6", "0.5", "1.4 MP (800 x 600 x 3)", "Aperture Priority"},
        {"French", "01/06/2024", "f/5,6", "0,5", "1,4 MP (800 x 600 x 3)", "Priorité à l'ouverture"},
        {"German", "01.06.2024", "f/5,6", "0,5", "1,4 MP (800 x 600 x 3)", "Zeitautomatik"},
        {"Japanese", "2024/06/01", "f/5.6", "0.5", "1.4 MP (800 x 600 x 3)", "絞り優先"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        FTempDiskFolder folder;
        RawOptions raw{.cols = 800, .rows = 600};
        raw.props = {{"TIME", "1717250709"}, {"AP_DESC", "5.6"}, {"SH_DESC", "1/250"},
                     {"PMODE", "A"},         {"AEMODE", "A"},    {"EXPNET", "0.3"}};
        const rawtest::Bytes bytes = MakeRaw(raw);
        ASSERT_TRUE(folder.WriteFile("a.q7f", std::string(bytes.begin(), bytes.end())));
        FAppHarness harness;
        harness.SetStartLanguage(c.language);
        harness.Start(
            [&](FAppHarness& app) {
                ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
                FWideString url = folder.GetUrl("a.q7f");
                ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &url));
                ASSERT_TRUE(app.Send("MainWin.WinMgr", "ShowInfoWindow"));
                // The status bar and the information window fill in once the file's facts are read.
                app.WaitFor(
                    [&] {
                        return Holds(ShownText(app, "MainWin.ImageInfo"), "14:05:09") &&
                               ShownText(app, "InformationWin.Rows.Val6") == c.date;
                    },
                    5);
                const std::string status = ShownText(app, "MainWin.ImageInfo");
                EXPECT_TRUE(Holds(status, c.date)) << status;
                EXPECT_TRUE(Holds(status, c.aperture)) << status;
                EXPECT_TRUE(Holds(status, "14:05:09")) << status;
                EXPECT_EQ(ShownText(app, "InformationWin.Rows.Val6"), c.date);
                EXPECT_EQ(ShownText(app, "InformationWin.Rows.Val7"), c.aperturePriority);
                EXPECT_EQ(ShownText(app, "InformationWin.Rows.Val13"), c.aperture);

                ASSERT_TRUE(app.Send("MainWin.WinMgr", "ReviewImages"));
                ASSERT_TRUE(
                    app.WaitFor([&] { return Holds(ShownText(app, "ReviewWin.InfoLine"), "a.q7f"); }, 300));
                const std::string line = ShownText(app, "ReviewWin.InfoLine");
                EXPECT_TRUE(Holds(line, c.date)) << line;
                EXPECT_TRUE(Holds(line, c.aperture)) << line;

                auto* slider = dynamic_cast<FUiSlider*>(app.Object("PaletteWin.SlidersSec.S_Exposure"));
                ASSERT_NE(slider, nullptr);
                // The palette sets its sliders by the fraction of the track: 0.625 is +0.5.
                double fraction = 0.625;
                ASSERT_TRUE(app.Send("PaletteWin.SlidersSec.S_Exposure", "SetWithNoUpdate", &fraction));
                EXPECT_EQ(Utf8FromWide(slider->GetLabelText()), c.slider);

                ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "Save"));
                ASSERT_TRUE(app.Window("SaveImageWin")->IsVisible());
                EXPECT_EQ(ShownText(app, "SaveImageWin.SrcRes"), c.size);
                app.Send("SaveImageWin", "Hide");
                app.Send("MainWin", "Close");
            },
            folder.GetPath());
        EXPECT_TRUE(harness.BodyRan());
    }
}

} // namespace
