/*
 * Sends pixel counts and warning-level steps to a HISTOGRAM widget and checks the picture it
 * builds, the events it announces and the levels it stores between runs. HistogramRun creates the
 * window and a probe for the events; TestCounts makes counts from a tiny image whose pixels are
 * known. Picture reads the widget's own bitmap, while DrawnPixel reads the window that bitmap is
 * painted into. Tests that compare events first clear the probe, through Events or StepTo, so that
 * earlier messages do not mix in.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FDebugTrace.h"
#include "FGenericUiWindow.h"
#include "FIPMImage.h"
#include "FIUiPixmap.h"
#include "FPixmap.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FUiHistogram.h"
#include "ReviewDisplayTestSupport.h"

namespace
{

// The ShText and HiText events carry a level as text, Sh and Hi carry it as a number. Expected
// event strings use these short names.
const char* const kHistogramEvents = R"(<ON_UPDATESHADOWWARNING Relay="Probe" Message="ShText"/>
  <ON_UPDATEHIGHLIGHTWARNING Relay="Probe" Message="HiText"/>
  <ON_ENABLE_WARNINGS Relay="Probe" Message="Enable"/>
  <ON_SET_SHADOW_WARNING Relay="Probe" Message="Sh"/>
  <ON_SET_HIGHLIGHT_WARNING Relay="Probe" Message="Hi"/>
  <ON_SET_SHOW_WARNINGS Relay="Probe" Message="Show"/>)";

// Given keys replace the whole default set and are not added to it, so a caller lists every key it
// wants besides the name and the size.
std::string HistogramTag(int width, int height, const std::string& keys = "")
{
    const std::string size =
        "MinHSize=\"" + std::to_string(width) + "\" MinVSize=\"" + std::to_string(height) + "\" ";
    return R"(<HISTOGRAM Name="H" )" + size +
           (keys.empty()
                ? R"(HStretch="0" VStretch="0" FrameColor="#141414" FrameThickness="1" FillColor="#1A1A1A")"
                : keys) +
           ">" + kHistogramEvents + "</HISTOGRAM>";
}

struct HistogramRun {
    // The prepare function gets the app early enough to put a state file in place before the
    // widget reads its stored levels.
    HistogramRun(int width = 256, int height = 100, const std::function<void(FUiTestApp&)>& prepare = {})
        : run(ReviewRun(HistogramTag(width, height), width, height, prepare))
    {
        histogram = ReviewWidget<FUiHistogram>(*run, "H");
        probe = ReviewProbe();
        // Set after the window exists, so events from startup are recorded without values. Show
        // gets no kind and is listed by its bare name.
        probe->SetDataKind("ShText", EProbeData::kString);
        probe->SetDataKind("HiText", EProbeData::kString);
        probe->SetDataKind("Sh", EProbeData::kInt);
        probe->SetDataKind("Hi", EProbeData::kInt);
        probe->SetDataKind("Enable", EProbeData::kBool);
    }
    bool Send(const char* message, void* data = nullptr)
    {
        return histogram->UiRelayMessage(FWideString(message), data);
    }
    // Steps the levels to the values given, then forgets the events.
    void StepTo(int shadow, int highlight)
    {
        // The order matters because the widget refuses a step that would make the two levels meet.
        // Going from 10/11 to 249/250 with the shadow first would be refused at 10 and loop
        // forever; raising the highlight first makes room. The target needs shadow below
        // highlight, both within 0 to 255.
        while (histogram->GetHighlightLevel() < highlight)
            Send("IncHighlightWarning");
        while (histogram->GetShadowLevel() < shadow)
            Send("IncShadowWarning");
        while (histogram->GetShadowLevel() > shadow)
            Send("DecShadowWarning");
        while (histogram->GetHighlightLevel() > highlight)
            Send("DecHighlightWarning");
        Events();
    }
    std::string Events()
    {
        std::string all;
        for (const FProbeRecord& r : probe->GetRecords()) {
            if (r.message == "Post Creation Initialization")
                continue;
            all += (all.empty() ? "" : ",") + r.message + (r.data.empty() ? "" : "=" + r.data);
        }
        probe->Clear();
        return all;
    }
    std::string Picture(int x, int y) const
    {
        FUiColor c;
        histogram->GetPicture()->GetPixel(x, y, c);
        return Rgb(c);
    }

    std::unique_ptr<FUiTestApp> run;
    FUiHistogram* histogram = nullptr;
    FProbeObject* probe = nullptr;
};

// Counts of a 10 x 10 display image of black pixels, with the given pixels replaced.
struct TestCounts {
    explicit TestCounts(const std::vector<FUiColor>& pixels = {}, int cols = 10, int rows = 10)
        : bytes(size_t(cols) * rows * 4 + 4, 0)
    {
        for (size_t i = 0; i < pixels.size(); ++i) {
            bytes[i * 4] = pixels[i].blue;
            bytes[i * 4 + 1] = pixels[i].green;
            bytes[i * 4 + 2] = pixels[i].red;
        }
        FPixmap_Display pixmap(bytes.data(), cols, rows, cols * 4);
        counts.Compute(pixmap);
    }
    std::vector<uint8_t> bytes;
    FIHistogram counts;
};

// The background after the framework's blended fills, worked out on a pixmap of its own.
std::string Marked(std::initializer_list<FUiColor> fills)
{
    // Blending through the framework itself gives the expected colour the same rounding as the
    // widget's. The fills are applied in the order given, so a band must be listed before the line
    // on top of it.
    FIUiPixmap* p = CreateUiPixmap(1, 1, false);
    p->FillRGBA(190, 190, 190, 255);
    for (const FUiColor& fill : fills)
        p->BlendRect(FRect(0, 0, 1, 1), fill);
    FUiColor c;
    p->GetPixel(0, 0, c);
    ReleaseUiPixmap(p);
    return Rgb(c);
}

TEST(HistogramTest, LevelsMapToColumnsWithTheEndsFixed)
{
    struct Case {
        int cols, level, column;
    };
    // With 128 columns two levels share one, so level 127 lands in column 63. Level 1 still goes
    // to column 1, which leaves column 0 to level 0 alone.
    const Case cases[] = {{128, 0, 0}, {128, 1, 1},     {128, 2, 1},     {128, 127, 63}, {128, 255, 127},
                          {256, 0, 0}, {256, 100, 100}, {256, 255, 255}, {3, 0, 0},      {3, 255, 2},
                          {2, 0, 1},   {1, 0, 0},       {1, 255, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(FUiHistogram::LevelColumn(c.level, c.cols), c.column) << c.cols << " " << c.level;
    // Starts at 3 because two columns are a special case: the table has level 0 in column 1 there.
    for (int cols = 3; cols <= 256; ++cols) {
        EXPECT_EQ(FUiHistogram::LevelColumn(0, cols), 0);
        EXPECT_EQ(FUiHistogram::LevelColumn(255, cols), cols - 1);
        for (int level = 1; level < 256; ++level)
            ASSERT_GE(FUiHistogram::LevelColumn(level, cols), FUiHistogram::LevelColumn(level - 1, cols));
    }
}

TEST(HistogramTest, OnePercentBandsAndTheirJoinOnOneHundredRows)
{
    // At 256 columns each level has its own, so the x given to Picture is the level itself. The
    // 100 rows make the row numbers below easy to work out.
    HistogramRun h;
    ASSERT_NE(h.histogram, nullptr);
    // One pixel each of red 128 and red 129 in 100: f = 0.01 for each, and luminance
    // levels 38 and 39 hold 1 % each.
    TestCounts counts({FUiColor(128, 0, 0, 255), FUiColor(129, 0, 0, 255)});
    // The remaining 98 pixels are black, so level 0 is tall in each channel.
    EXPECT_TRUE(h.Send("Display", &counts.counts));
    const std::string red = "220,80,130";
    const std::string background = "190,190,190";
    // Level 128 after empty levels: U = 39, joined down to the previous top 100.
    EXPECT_EQ(h.Picture(128, 38), background);
    EXPECT_EQ(h.Picture(128, 39), red);
    EXPECT_EQ(h.Picture(128, 99), red);
    // Level 129 after a 1 % level: rows 39 to 50 (D = 51).
    EXPECT_EQ(h.Picture(129, 39), red);
    EXPECT_EQ(h.Picture(129, 50), red);
    EXPECT_EQ(h.Picture(129, 51), background);
    // The level after them joins down from the previous bottom; the next lies below the picture.
    EXPECT_EQ(h.Picture(130, 50), background);
    EXPECT_EQ(h.Picture(130, 51), red);
    EXPECT_EQ(h.Picture(131, 99), background);
    // Luminance area from U = 39 to the bottom.
    EXPECT_EQ(h.Picture(38, 38), background);
    EXPECT_EQ(h.Picture(38, 39), "100,100,100");
    EXPECT_EQ(h.Picture(38, 99), "100,100,100");
    // Every channel and the luminance at level 0: index 15.
    EXPECT_EQ(h.Picture(0, 50), Marked({FUiColor(20, 20, 20, 255), FUiColor(70, 120, 255, 60)}));
    // The copy on screen.
    EXPECT_EQ(DrawnPixel(*h.run, 128, 50), red);

    // Null data keeps the picture and is still handled; so is an unknown message.
    EXPECT_TRUE(h.Send("Display"));
    EXPECT_EQ(h.Picture(128, 50), red);
    EXPECT_TRUE(h.Send("NoSuchMessage"));
}

// The picture keeps the counts it was sent: the image that made them counts again, or goes,
// while the levels still step.
TEST(HistogramTest, LevelStepsRedrawTheCountsSentEvenAfterTheirImageWent)
{
    HistogramRun h;
    ASSERT_NE(h.histogram, nullptr);
    // Held by pointer so that the counts can be destroyed while the widget lives on.
    auto counts = std::make_unique<TestCounts>(std::vector<FUiColor>{FUiColor(128, 0, 0, 255)});
    ASSERT_TRUE(h.Send("Display", &counts->counts));
    const std::string red = "220,80,130";
    ASSERT_EQ(h.Picture(128, 99), red);
    TestCounts black;
    // Overwrites the sent object in place with the counts of a black image. A widget that had kept
    // just the address would lose the red in column 128 at its next redraw.
    counts->counts = black.counts;
    h.StepTo(11, 250);
    EXPECT_EQ(h.Picture(128, 99), red);
    counts.reset();
    // A real step from 11 back to 10, so the picture is built again now that the counts are gone.
    h.StepTo(10, 250);
    EXPECT_EQ(h.Picture(128, 99), red);
}

TEST(HistogramTest, WarningMarksAndAnEmptyHistogram)
{
    // No levels are set here: a new widget without stored state starts at shadow 10 and highlight
    // 250.
    HistogramRun h;
    TestCounts none({}, 0, 0);
    ASSERT_EQ(none.counts.GetCount(), 0u);
    h.Send("Display", &none.counts);
    const FUiColor shadowBand(70, 120, 255, 60), shadowLine(70, 120, 255, 90);
    const FUiColor highBand(255, 70, 100, 50), highLine(255, 70, 100, 80);
    // Shadow 10: band over columns 0 to 11, line at 10; highlight 250: band 249 to 255, line 250.
    struct Case {
        int column;
        std::string colour;
    };
    // Each band reaches one column beyond its level toward the middle: 11 for shadow 10, 249 for
    // highlight 250. Columns 12 and 248 are the first plain ones on either side.
    const Case cases[] = {
        {0, Marked({shadowBand})},  {10, Marked({shadowBand, shadowLine})},
        {11, Marked({shadowBand})}, {12, Marked({})},
        {128, Marked({})},          {248, Marked({})},
        {249, Marked({highBand})},  {250, Marked({highBand, highLine})},
        {255, Marked({highBand})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h.Picture(c.column, 0), c.colour) << c.column;
        // The top and bottom rows agree because the marks run over the full height.
        EXPECT_EQ(h.Picture(c.column, 99), c.colour) << c.column;
    }
}

TEST(HistogramTest, WideWidgetsBuildAtMostOneColumnPerLevel)
{
    for (int width : {300, 1000}) {
        HistogramRun h(width, 40);
        ASSERT_NE(h.histogram, nullptr);
        FDebugTraceCapture trace;
        // A white pixel puts a count at level 255, the far end of the mapping, where a column
        // outside the picture would show up first.
        TestCounts counts({FUiColor(255, 255, 255, 255)});
        h.Send("Display", &counts.counts);
        ASSERT_NE(h.histogram->GetPicture(), nullptr);
        EXPECT_EQ(h.histogram->GetPicture()->GetWidth(), 256);
        EXPECT_EQ(h.histogram->GetPicture()->GetHeight(), 40);
        EXPECT_FALSE(trace.Contains("Bad Mapping"));
        // Scaled over the whole widget.
        EXPECT_NE(DrawnPixel(*h.run, width - 1, 20), "255,255,255");
    }
    // Below 256 the picture is as wide as the widget. Two columns are the narrow case in which
    // level 0 maps to column 1.
    HistogramRun narrow(2, 10);
    TestCounts counts({FUiColor(9, 9, 9, 255)});
    narrow.Send("Display", &counts.counts);
    ASSERT_NE(narrow.histogram->GetPicture(), nullptr);
    EXPECT_EQ(narrow.histogram->GetPicture()->GetWidth(), 2);
}

TEST(HistogramTest, StepsAreBoundedAndAnnounced)
{
    HistogramRun h;
    h.Events();
    struct Case {
        int shadow, highlight;
        const char* message;
        bool warnings;
        std::string events;
        int shadowAfter, highlightAfter;
    };
    // An accepted step sends the text, then the number, and also Show if warnings were off. Steps
    // that would make the levels meet (249/250 and 10/11) or leave 0 to 255 send nothing and
    // change nothing.
    const Case cases[] = {
        {10, 250, "IncShadowWarning", false, "ShText=11,Sh=11,Show", 11, 250},
        {10, 250, "IncShadowWarning", true, "ShText=11,Sh=11", 11, 250},
        {10, 250, "DecHighlightWarning", false, "HiText=249,Hi=249,Show", 10, 249},
        {249, 250, "IncShadowWarning", false, "", 249, 250},
        {10, 11, "DecHighlightWarning", false, "", 10, 11},
        {10, 255, "IncHighlightWarning", false, "", 10, 255},
        {0, 250, "DecShadowWarning", false, "", 0, 250},
        {1, 250, "DecShadowWarning", false, "ShText=0,Sh=0,Show", 0, 250},
    };
    for (const Case& c : cases) {
        h.StepTo(c.shadow, c.highlight);
        ASSERT_EQ(h.histogram->GetShadowLevel(), c.shadow);
        ASSERT_EQ(h.histogram->GetHighlightLevel(), c.highlight);
        // Puts the warnings in the state the case needs; the events this causes are dropped so
        // that just the step is compared.
        h.Send(c.warnings ? "EnableWarnings" : "DisableWarnings");
        h.Events();
        // Refused steps return true as well: the result tells that the message was handled, not
        // that a level moved.
        EXPECT_TRUE(h.Send(c.message));
        const std::string what =
            std::string(c.message) + " at " + std::to_string(c.shadow) + "/" + std::to_string(c.highlight);
        EXPECT_EQ(h.Events(), c.events) << what;
        EXPECT_EQ(h.histogram->GetShadowLevel(), c.shadowAfter) << what;
        EXPECT_EQ(h.histogram->GetHighlightLevel(), c.highlightAfter) << what;
    }
    h.Send("EnableWarnings");
    // The last case left the levels at 0 and 250. Enabling announces both again, while disabling
    // sends the flag alone.
    EXPECT_EQ(h.Events(), "Enable=true,Sh=0,Hi=250");
    h.Send("DisableWarnings");
    EXPECT_EQ(h.Events(), "Enable=false");
}

// A file that cannot be opened gives an empty string instead of an error.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HistogramTest, LevelsPersistAcrossRunsWithinTheirRange)
{
    std::string state;
    {
        HistogramRun first;
        first.StepTo(12, 248);
        // The state file is read after the run has finished, when the levels have been written to
        // it.
        first.run->Finish();
        auto tree = first.run->ReadStateFile();
        ASSERT_TRUE(tree);
        FPropList* entry = tree->GetFirstChild();
        // Entries are found by the dotted path of app, window and widget. The loop ends with null
        // if there is no such entry, which the assertion below catches.
        while (entry && !(entry->GetString("Name", FWideString()) == "TestApp.W.H"))
            entry = entry->GetNext();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetInt("ShadowValue", -1), 12);
        EXPECT_EQ(entry->GetInt("HighlightValue", -1), 248);
        // Copied out while the first run still exists; its block then ends, so the two apps never
        // overlap.
        state = ReadWhole(first.run->GetAppDataPath() + "/TestApp.state.xml");
    }
    const auto prepare = [](const std::string& text) {
        // The returned function keeps its own copy of the text, so it does not depend on the
        // string passed in.
        return [text](FUiTestApp& run) { run.WriteAppDataFile("TestApp.state.xml", text); };
    };
    {
        HistogramRun second(256, 100, prepare(state));
        EXPECT_EQ(second.histogram->GetShadowLevel(), 12);
        EXPECT_EQ(second.histogram->GetHighlightLevel(), 248);
        // The startup events show no values because they arrive before HistogramRun has told the
        // probe their data kinds.
        EXPECT_EQ(second.Events(), "ShText,Sh,HiText,Hi,Enable");
    }
    // Values no step could reach come back within range.
    HistogramRun third(
        256, 100,
        prepare(R"(<STATE><PERDATA Name="TestApp.W.H" ShadowValue="-5" HighlightValue="999"/></STATE>)"));
    // -5 is raised to 0 and 999 lowered to 255.
    EXPECT_EQ(third.histogram->GetShadowLevel(), 0);
    EXPECT_EQ(third.histogram->GetHighlightLevel(), 255);
}

TEST(HistogramTest, MissingKeysFailTheWidget)
{
    // These keys are the default set without FrameThickness; lacking that one key, the widget is
    // not created.
    auto run = ReviewRun(
        HistogramTag(256, 100, R"(HStretch="0" VStretch="0" FrameColor="#141414" FillColor="#1A1A1A")"), 256,
        100);
    EXPECT_EQ(ReviewWidget<FUiHistogram>(*run, "H"), nullptr);
}

} // namespace
