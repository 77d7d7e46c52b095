// A batch save through the real program and script, as the photographer follows it: the
// progress bar shows the share of the batch done, within the step of the image in service,
// and when the batch ends a notice says how many images were written and where.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiDynaString.h"
#include "FUiProgressBar.h"
#include "FUiProgressWindow.h"
#include "FUiTextBox.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"

namespace
{

std::string BatchEndsText(const FAppHarness& app, const std::string& path)
{
    if (auto* box = dynamic_cast<FUiTextBox*>(app.Object(path)))
        return Utf8FromWide(box->GetText());
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    return "(no such text)";
}

bool BatchEndsShown(const FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

struct BarSample {
    int image = 0;
    double bar = 0;
    // Pixels filled, and the width the share asks for.
    int fill = 0;
    int fillAsked = 0;
};

} // namespace

TEST(BatchEndsJourney, TheBarFollowsTheBatchAndTheEndIsTold)
{
    constexpr int kImages = 4;
    FTempDiskFolder folder, out;
    for (int i = 1; i <= kImages; ++i) {
        developtest::DevelopableRawOptions options;
        options.cols = 160;
        options.rows = 120;
        options.seed = uint32_t(i);
        const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
        ASSERT_TRUE(
            folder.WriteFile("IMG_" + std::to_string(i) + ".q7f", std::string(bytes.begin(), bytes.end())));
    }

    std::vector<BarSample> samples;
    std::string count, where, leftOut;
    bool told = false;
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            auto* bar = dynamic_cast<FUiProgressBar*>(app.Object("ProgressWin.Bar"));
            ASSERT_TRUE(thumbs && progress && bar);
            ASSERT_TRUE(app.WaitFor(
                [&] { return thumbs->GetCellCount() == kImages && journey::SaveOffered(app); }, 3000));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            ASSERT_TRUE(app.Window("SaveImagesWin")->IsVisible());
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            // Every tick of the batch: which image the window names, and the bar.
            ASSERT_TRUE(app.WaitFor(
                [&] {
                    if (!progress->IsBatchRunning())
                        return !samples.empty();
                    const double share = bar->GetProgress();
                    samples.push_back({std::atoi(BatchEndsText(app, "ProgressWin.X").c_str()), share,
                                       bar->GetFillWidth(), int(bar->GetRect().Width() * share + 0.5)});
                    return false;
                },
                30000));
            told = BatchEndsShown(app, "BatchDoneWin");
            count = BatchEndsText(app, "BatchDoneWin.Count");
            where = BatchEndsText(app, "BatchDoneWin.Folder");
            leftOut = BatchEndsText(app, "BatchDoneWin.LeftOut");
            EXPECT_FALSE(progress->IsBatchRunning());
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_TRUE(told);
    EXPECT_EQ(count, std::to_string(kImages));
    EXPECT_EQ(where, out.GetPath());
    EXPECT_EQ(leftOut, "0");

    // Never back, within the step of the image named, and drawn as wide: the first tick that is
    // not, if any.
    ASSERT_FALSE(samples.empty());
    double last = 0;
    for (const BarSample& s : samples) {
        const bool inStep = s.image < 1 || (s.bar >= double(s.image - 1) / kImages - 1e-9 &&
                                            s.bar <= double(s.image) / kImages + 1e-9);
        if (s.bar < last - 1e-9 || !inStep || std::abs(s.fill - s.fillAsked) > 1) {
            ADD_FAILURE() << "image " << s.image << " of " << kImages << ": bar at " << s.bar << " after "
                          << last << ", " << s.fill << " pixels filled of " << s.fillAsked;
            break;
        }
        last = s.bar;
    }
    for (int i = 1; i <= kImages; ++i)
        EXPECT_TRUE(std::filesystem::exists(out.GetPath() + "/IMG_" + std::to_string(i) + ".jpg")) << i;
}
