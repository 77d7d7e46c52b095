// Reviewing end to end: the real program on the real script and the real pool, on the
// sample raws, with the review window opened through its own messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FGenericUiApp.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FImageFileListEntry.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FTempDiskFolder.h"
#include "FUiImageView.h"
#include "FUiReviewWindow.h"
#include "SampleJourney.h"

namespace
{

// Drives the review window with the messages its script would send and judges it by pixels,
// settings, message counts and the files on disk. Open shows the window and loads a sample; a test
// then sends a change, waits in WaitForImage and calls Take, which copies the view's pixels into a
// Picture, so an earlier result can be held against a later one. The count in m_nShown links one
// wait to the next, so a change that redraws needs its own WaitForImage before Take. The sample
// folder is made once and shared by the suite, while each test starts its own harness.
struct Picture {
    int cols = 0, rows = 0;
    std::vector<uint8_t> bgra; // rows packed
    uint32_t histogramCount = 0;

    // Mean of red, green and blue over a box given in fractions of the picture.
    void Mean(double x0, double y0, double x1, double y1, double rgb[3]) const
    {
        double sum[3] = {0, 0, 0};
        int n = 0;
        // The bounds are cut to whole pixels and the far edge is left out: 0.45 to 0.55 of 250
        // rows takes rows 112 to 136. Blue comes first in a pixel, so 2 - c turns channel 0 (red)
        // into byte 2 and channel 2 (blue) into byte 0; the fourth byte is not read.
        for (int y = static_cast<int>(rows * y0); y < static_cast<int>(rows * y1); ++y)
            for (int x = static_cast<int>(cols * x0); x < static_cast<int>(cols * x1); ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum[c] += bgra[(static_cast<size_t>(y) * cols + x) * 4 + 2 - c];
        // An empty picture or a box smaller than a pixel gives zeros instead of a division by
        // zero.
        for (int c = 0; c < 3; ++c)
            rgb[c] = n ? sum[c] / n : 0.0;
    }
    // Weighted mean of the whole picture. The weights add up to 1, so the result stays on the 0 to
    // 255 scale of the bytes: means of 100, 150 and 50 give 123.65.
    double Luminance() const
    {
        double rgb[3];
        Mean(0, 0, 1, 1, rgb);
        return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    }
};

class ReviewJourneyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new FTempDiskFolder();
        SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
        std::string error;
        // A failure is only kept here; the tests that need the samples assert on s_made and print
        // s_error.
        s_made = journey::MakeSampleFolder(s_folder->GetPath(), error);
        CloseIPEngine();
        if (!s_made)
            *s_error = error;
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    // Opens a sample in the review window and waits until its processed image is shown.
    void Open(FAppHarness& app, const std::string& name)
    {
        ASSERT_TRUE(app.Send("ReviewWin", "Show"));
        m_window = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        m_view = dynamic_cast<FUiImageView*>(app.Object("ReviewWin.View"));
        ASSERT_NE(m_window, nullptr);
        ASSERT_NE(m_view, nullptr);
        // The watch has to stand before the entry is sent, or the histogram message of the first
        // image could go uncounted and the wait below would run out.
        ASSERT_TRUE(app.Watch("ReviewWin.WinMgr", "ON_DISPLAY_HISTOGRAM"));
        // The entry is a member because its address goes to the window and must outlive this call.
        m_entry.SetURL(s_folder->GetUrl(name));
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ImageFileListEntry", &m_entry));
        ASSERT_TRUE(WaitForImage(app))
            << "developing " << m_window->IsDeveloping() << " entry "
            << (m_window->GetEntry() ? m_window->GetEntry()->m_nCols : -1) << " fit "
            << m_window->GetFittedWidth() << " shown " << Shown(app) << " idle " << m_window->IsIdle()
            << " view " << m_view->GetInnerRect().Width() << "x" << m_view->GetInnerRect().Height();
    }
    // Counts over the whole log, so the number only has meaning against an earlier count.
    int Shown(FAppHarness& app) const
    {
        int count = 0;
        for (const std::string& line : app.Log())
            count += line == "ON_DISPLAY_HISTOGRAM";
        return count;
    }
    // Until a further processed image arrived and nothing else is waiting.
    bool WaitForImage(FAppHarness& app)
    {
        // Starts from the count at the end of the last wait, not from the present one: if the
        // image already arrived during the Send, the count is 2 against a remembered 1 and the
        // wait ends. Counting afresh here would wait for a third image that may never come.
        const int before = m_nShown;
        const bool done = app.WaitFor([&] { return Shown(app) > before && m_window->IsIdle(); }, 3000);
        // Takes in every image that arrived so far, also after a timeout, so the next wait needs a
        // newer one.
        m_nShown = Shown(app);
        return done;
    }
    Picture Take() const
    {
        Picture picture;
        FIPMImage* image = m_view->GetImage();
        FPixmap* pixmap = image ? image->GetPixmap() : nullptr;
        // With no image in the view the Picture stays empty, with zero columns and rows, and its
        // means are zero.
        if (!pixmap)
            return picture;
        picture.cols = pixmap->GetCols();
        picture.rows = pixmap->GetRows();
        for (int y = 0; y < picture.rows; ++y) {
            // Rows lie GetStride() bytes apart, which may be more than cols * 4; only the pixels
            // are copied, so padding cannot disturb a byte for byte comparison.
            const uint8_t* row = pixmap->GetBuffer() + static_cast<size_t>(y) * pixmap->GetStride();
            picture.bgra.insert(picture.bgra.end(), row, row + picture.cols * 4);
        }
        if (FIHistogram* histogram = image->GetHistogramPtr())
            picture.histogramCount = histogram->GetCount();
        return picture;
    }

    static FTempDiskFolder* s_folder;
    static bool s_made;
    static std::string* s_error;
    FImageFileListEntry m_entry;
    FUiReviewWindow* m_window = nullptr;
    FUiImageView* m_view = nullptr;
    int m_nShown = 0;
};

FTempDiskFolder* ReviewJourneyTest::s_folder = nullptr;
bool ReviewJourneyTest::s_made = false;
// Allocated at start-up, since both the suite's set-up and the failure messages dereference it.
std::string* ReviewJourneyTest::s_error = new std::string;

TEST_F(ReviewJourneyTest, OpenAdjustAndGoBack)
{
    ASSERT_TRUE(s_made) << *s_error;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        // A failed assertion in Open leaves only Open, so the caller must check and return before
        // it uses m_window or m_view.
        Open(app, "chart.q7f");
        if (HasFatalFailure())
            return;
        Picture first = Take();
        // The view shows the fitted size, and the histogram counts every pixel of it.
        EXPECT_EQ(first.cols, m_window->GetFittedWidth());
        EXPECT_EQ(first.rows, m_window->GetFittedHeight());
        EXPECT_TRUE(first.cols == m_view->GetInnerRect().Width() ||
                    first.rows == m_view->GetInnerRect().Height());
        EXPECT_EQ(first.histogramCount, static_cast<uint32_t>(first.cols * first.rows));

        FWideString automatic("Auto");
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SettingsModeText", &automatic));
        ASSERT_TRUE(WaitForImage(app));
        const Picture autoImage = Take();

        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ManualAdjust"));
        // The step is taken from the custom settings, so it is read only after the switch to
        // manual adjustment.
        double exposure = m_window->GetCustomSettings().Exposure + 1.0;
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure));
        ASSERT_TRUE(WaitForImage(app));
        const Picture brighter = Take();
        EXPECT_GT(brighter.Luminance(), autoImage.Luminance() + 5.0);

        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SettingsModeText", &automatic));
        ASSERT_TRUE(WaitForImage(app));
        const Picture back = Take();
        EXPECT_EQ(back.cols, autoImage.cols);
        // Compared inside EXPECT_TRUE so that a failure prints the message and not the contents of
        // two pixel buffers.
        EXPECT_TRUE(back.bgra == autoImage.bgra) << "the automatic image did not come back byte for byte";
        app.Send("MainWin", "Close");
    });
}

TEST_F(ReviewJourneyTest, GrayPointNeutralisesTheCard)
{
    ASSERT_TRUE(s_made) << *s_error;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        Open(app, "tungsten-cast.q7f");
        if (HasFatalFailure())
            return;
        double rgb[3];
        Take().Mean(0.4, 0.45, 0.6, 0.55, rgb);
        // Without a cast to begin with, the check for grey at the end would pass with no
        // correction made. At a blue mean of 100, red must be above 110.
        EXPECT_GT(rgb[0], rgb[2] * 1.1) << "the sample should start with a warm cast";

        bool on = true;
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "EnableGrayBalance", &on));
        // The script routes the mode and the loupe to the view (not to the menu of that name).
        EXPECT_TRUE(m_view->IsGrayBalanceMode());
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ToggleLoupe"));
        EXPECT_TRUE(m_view->IsLoupeEnabled());
        // The second toggle takes back the first before the point is sent.
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ToggleLoupe"));
        // These numbers are the centre of the box measured before and after.
        double point[2] = {0.5, 0.5};
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "GrayBalanceXY", point));
        ASSERT_TRUE(WaitForImage(app));
        Take().Mean(0.4, 0.45, 0.6, 0.55, rgb);
        // Each channel may differ from the mean of the three by 2.5 percent: at a mean of 120, by
        // 3.
        const double grey = (rgb[0] + rgb[1] + rgb[2]) / 3.0;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[c], grey, grey * 0.025) << "channel " << c;
        app.Send("MainWin", "Close");
    });
}

TEST_F(ReviewJourneyTest, APresetWhiteBalanceIsWrittenIntoTheFile)
{
    ASSERT_TRUE(s_made) << *s_error;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        Open(app, "chart.q7f");
        if (HasFatalFailure())
            return;
        FWideString tungsten("Tungsten");
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "Reply2", &tungsten));
        ASSERT_TRUE(WaitForImage(app));
        // A fresh entry with the same URL holds nothing from the window, so its white balance has
        // to come from reading the file. The sample is shared by the suite: a test that runs later
        // gets chart.q7f with this preset in it.
        FImageFileListEntry reread;
        reread.SetURL(m_entry.m_usURL);
        ASSERT_TRUE(reread.GetProps(GetIPEngineService()));
        EXPECT_EQ(std::string(reread.m_usWhiteBalance.GetNarrow()), "Tungsten");
        app.Send("MainWin", "Close");
    });
}

} // namespace

namespace
{

// Needs no sample image, so it neither calls Open nor checks s_made, and it looks up the window
// itself.
TEST_F(ReviewJourneyTest, StateRoundTripsAndTheChooserAnswersInternalNames)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* window = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        ASSERT_NE(window, nullptr);
        FWideString custom("Custom");
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "SettingsModeText", &custom));
        double exposure = 0.75, contrast = -1.25;
        app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure);
        app.Send("ReviewWin.WinMgr", "ContrastChange", &contrast);
        app.Send("ReviewWin.WinMgr", "IncLoupeMag");
        // Has to follow all the changes above, since the saved state is examined right after it.
        app.Send("ReviewWin.WinMgr", "we're goin' bye-bye");
        FWideString fullName;
        window->GetFullName(fullName);
        FPropList* state = app.App()->GetPersistentData(fullName);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->GetInt(FWideString("Mode"), 0), CustomSettingMode);
        // Numbers are kept as text with four decimals, so 0.75 reads "0.7500".
        EXPECT_EQ(std::string(state->GetString(FWideString("Exposure"), FWideString()).GetNarrow()),
                  "0.7500");

        // Another start reads them back.
        state->SetInt(FWideString("Mode"), AutoSettingMode);
        state->SetFloat(FWideString("Shadow"), 0.5);
        app.Send("ReviewWin.WinMgr", "Post Creation Initialization");
        EXPECT_EQ(window->GetSettingMode(), AutoSettingMode);
        EXPECT_DOUBLE_EQ(window->GetCustomSettings().Exposure, 0.75);
        EXPECT_DOUBLE_EQ(window->GetCustomSettings().Contrast, -1.25);
        EXPECT_DOUBLE_EQ(window->GetCustomSettings().Blackness, 0.5);
        // One step of the loupe gives the square root of 3, about 1.73205; the tolerance would
        // still accept it rounded to 1.7321.
        EXPECT_NEAR(window->GetLoupeMag(), std::sqrt(3.0), 1e-4);

        // The chooser shows the English texts and answers with the internal names.
        ASSERT_TRUE(app.Watch("WhiteBalanceWin.WinMgr", "ON_SAVE"));
        ASSERT_NE(app.Probe(), nullptr);
        // Set before the first Save, so that the records carry the chosen name as text.
        app.Probe()->SetDataKind("ON_SAVE", EProbeData::kString);
        std::vector<FWideString> illuminants = {FWideString("Daylight"), FWideString("Tungsten")};
        app.Send("WhiteBalanceWin.WinMgr", "Illuminants", &illuminants);
        // None of the three is among the illuminants sent above. Only "As Shot" has a different
        // internal name, "Original"; the other two come back unchanged.
        for (const char* shown : {"Cloudy", "As Shot", "Candlelight"}) {
            FWideString choice(shown);
            app.Send("WhiteBalanceWin.WinMgr", "Choice", &choice);
            app.Send("WhiteBalanceWin.WinMgr", "Save");
        }
        auto* probe = app.Probe();
        ASSERT_NE(probe, nullptr);
        std::vector<std::string> saved;
        for (const FProbeRecord& record : probe->GetRecords())
            if (record.message == "ON_SAVE")
                saved.push_back(record.data);
        // Compares order and number too, so a missing or doubled ON_SAVE fails.
        EXPECT_EQ(saved, (std::vector<std::string>{"Cloudy", "Original", "Candlelight"}));
        app.Send("MainWin", "Close");
    });
}

} // namespace

namespace
{

TEST_F(ReviewJourneyTest, AFileDamagedWhileReviewedSettlesAndIsNotWritten)
{
    ASSERT_TRUE(s_made) << *s_error;
    std::string bytes;
    ASSERT_TRUE(s_folder->ReadFile("chart.q7f", bytes));
    // Works on a copy, because chart.q7f is shared with the other tests.
    ASSERT_TRUE(s_folder->WriteFile("damaged.q7f", bytes));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        Open(app, "damaged.q7f");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(app.Watch("ReviewWin.WinMgr", "ON_FILE_ERROR"));
        ASSERT_TRUE(app.Watch("ReviewWin.WinMgr", "ON_IMAGE_ERROR"));
        // Cut short behind the window's back, then a change that needs the file again.
        const std::string damaged = bytes.substr(0, bytes.size() / 3);
        ASSERT_TRUE(s_folder->WriteFile("damaged.q7f", damaged));
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ManualAdjust"));
        double exposure = 0.5;
        // Taken before the change is sent, so an image that arrives during the Send still counts.
        // WaitForImage would not do here: it waits for a picture, and an error may come instead.
        const int shown = Shown(app);
        ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "ExposureChange", &exposure));
        auto errors = [&] {
            // One copy of the log serves both counts, so each begin and end belong to the same
            // vector.
            const std::vector<std::string> log = app.Log();
            return std::count(log.begin(), log.end(), "ON_FILE_ERROR") +
                   std::count(log.begin(), log.end(), "ON_IMAGE_ERROR");
        };
        // The engine may still hold the decoded capture and show the change; if it goes
        // back to the file, the damage is one error. Either way the window settles.
        EXPECT_TRUE(
            app.WaitFor([&] { return (errors() > 0 || Shown(app) > shown) && m_window->IsIdle(); }, 3000));
        // Both kinds of error are added up, so one fault reported as a file error and again as an
        // image error fails.
        EXPECT_LE(errors(), 1);
        FWideString acknowledged("ErrorAcknowleged");
        app.Send("ReviewWin.WinMgr", "Reply", &acknowledged);
        // The result is not checked; the wait only gives outstanding work time to finish before
        // the file is read.
        app.WaitFor([&] { return m_window->IsIdle(); }, 3000);
        std::string after;
        ASSERT_TRUE(s_folder->ReadFile("damaged.q7f", after));
        // Compared with the shortened bytes, so any write shows, even one that made the file whole
        // again.
        EXPECT_TRUE(after == damaged) << "the window wrote into a file nobody asked it to change";
        app.Send("MainWin", "Close");
    });
}

} // namespace
