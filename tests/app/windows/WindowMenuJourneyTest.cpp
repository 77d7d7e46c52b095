// The browser's Window menu through the real program and script: it ticks the information
// window and the adjustment palette while they are open, whichever way they were opened or
// closed, and at the next start.

#include <gtest/gtest.h>

#include <string>

#include "FAppHarness.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiMenu.h"
#include "SampleJourney.h"

namespace
{

class WindowMenuJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(journey::Samples(error), nullptr) << error;
        ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
    }
    // What the Window menu shows against each window, beside whether the window is open.
    static std::string Ticks(FAppHarness& app)
    {
        std::string seen;
        for (const char* item : {"Information", "Palette"}) {
            auto* entry = dynamic_cast<FUiMenuItem*>(
                app.App()->GetUiRelay(FWideString((std::string("MainWin.Window.") + item).c_str())));
            seen += std::string(item) + (entry && entry->IsChecked() ? " ticked" : " unticked");
            const char* window = item[0] == 'I' ? "InformationWin" : "PaletteWin";
            seen += app.Window(window)->IsOnScreen() ? " open; " : " closed; ";
        }
        return seen;
    }
    FTempDiskFolder m_folder;
};

TEST_F(WindowMenuJourney, ItTicksTheWindowsThatAreOpen)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 1), nullptr);
        EXPECT_EQ(Ticks(app), "Information unticked closed; Palette unticked closed; ");
        // Its key, then the window's own close box.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'I'));
        EXPECT_EQ(Ticks(app), "Information ticked open; Palette unticked closed; ");
        ASSERT_TRUE(app.Send("InformationWin", "Close"));
        EXPECT_EQ(Ticks(app), "Information unticked closed; Palette unticked closed; ");
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'I'));

        // A first review brings the palette; the review's key and the palette's close box
        // take it away.
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, m_folder.GetUrl("a.q7f")));
        EXPECT_EQ(Ticks(app), "Information ticked open; Palette ticked open; ");
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'P'));
        EXPECT_EQ(Ticks(app), "Information ticked open; Palette unticked closed; ");
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'P'));
        EXPECT_EQ(Ticks(app), "Information ticked open; Palette ticked open; ");
        ASSERT_TRUE(app.Send("PaletteWin", "Close"));
        EXPECT_EQ(Ticks(app), "Information ticked open; Palette unticked closed; ");
        app.Send("MainWin", "Close");
    });
    ASSERT_TRUE(harness.BodyRan());

    // Open at the exit, the information window comes back ticked.
    std::string state;
    ASSERT_TRUE(harness.ReadStateFile(state));
    FAppHarness restarted;
    ASSERT_TRUE(restarted.WriteStateFile(state));
    restarted.Start([&](FAppHarness& app) {
        ASSERT_TRUE(app.WaitFor([&] { return app.Window("InformationWin")->IsOnScreen(); }, 1000));
        EXPECT_EQ(Ticks(app), "Information ticked open; Palette unticked closed; ");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(restarted.BodyRan());
}

} // namespace
