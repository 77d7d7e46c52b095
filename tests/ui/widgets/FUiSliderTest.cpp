/*
 * Runs sliders built from inline scripts and checks how pixels, fractions and values turn into one
 * another, which events follow, and which scripts are refused. The slider keeps the knob's offset
 * in pixels; dividing it by the track length gives the fraction that Release, Slide and Snap
 * carry, while Update and the label carry the value on the step grid. SliderRun writes the test
 * images and starts the application, SliderSend delivers messages directly, and the pointer
 * helpers go through the application. SliderProbe sets how payloads are recorded, so it comes
 * before the events whose numbers are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ControlsTestSupport.h"
#include "FCodePage.h"
#include "FIUiPixmap.h"
#include "FProbeObject.h"
#include "FUiScriptFixture.h"
#include "FUiSlider.h"
#include "FUiWidgetFrame.h"
#include "FUiWidgets.h"
#include "WidgetTestSupport.h"

namespace
{

// Two distinct opaque colours, so a single pixel tells the track from the knob and both from the
// white window.
const FUiColor kTrack(60, 60, 60, 255);
const FUiColor kKnob(250, 200, 0, 255);

// The track length is the background's length less the knob's, and the sizes are chosen for round
// results: 110 - 10 = 100, 1010 - 10 = 1000, upright again 110 - 10 = 100. sl_short.png leaves 0,
// and sl_knob_odd.png is 12 wide to clash with the 10 of the normal knob.
std::vector<FTestSkin> SliderSkins()
{
    return {
        {"sl_bg.png", 110, 6, kTrack, kTrack},      {"sl_knob.png", 10, 16, kKnob, kKnob},
        {"sl_knob_down.png", 10, 16, kKnob, kKnob}, {"sl_knob_odd.png", 12, 16, kKnob, kKnob},
        {"sl_long.png", 1010, 6, kTrack, kTrack},   {"sl_vbg.png", 6, 110, kTrack, kTrack},
        {"sl_vknob.png", 16, 10, kKnob, kKnob},     {"sl_short.png", 10, 6, kTrack, kTrack},
    };
}

const char* const kFont = R"(Font="DejaVu Sans" FontSize="10" FontColor="#000000" )";
// ON_SNAP and ON_VALUE_TEXT are left out because they add to or change the events expected; the
// tests that want them pass them as extraEvents.
const char* const kSliderEvents =
    R"(<ON_RELEASE Relay="Probe" Message="Release"/><ON_UPDATE Relay="Probe" Message="Update"/>
    <ON_SLIDE Relay="Probe" Message="Slide"/><ON_MANUAL Relay="Probe" Message="Manual"/>
    <ON_SEND_VALUE Relay="Probe" Message="Sent"/><ON_INIT Relay="Probe" Message="Init"/>)";

// The attributes complete the opening SLIDER tag and the extra events follow the standard ones, so
// both must be well-formed fragments at those places.
std::unique_ptr<FUiTestApp> SliderRun(const std::string& attributes, const std::string& extraEvents = "")
{
    return ControlsRun(std::string(R"(<HBOX><SLIDER Name="S" )") + kFont + attributes + ">" + kSliderEvents +
                           extraEvents + "</SLIDER></HBOX>",
                       SliderSkins());
}

// A horizontal slider 0..10 by 1 whose track is 100 pixels long.
std::string Plain(const std::string& more = "")
{
    return R"(File_Image_Bg="sl_bg.png" File_Image_Knob="sl_knob.png" Lower="0" Upper="10" Step="1"
        DontScaleKnob="true" )" +
           more;
}

// These messages carry a double, which the probe prints after the equals sign; Manual and Init are
// expected without data. A run must be alive, since the probe is looked up among live objects and
// used unchecked.
FProbeObject* SliderProbe()
{
    FProbeObject* probe = FProbeObject::FindLive("Probe");
    for (const char* message : {"Release", "Update", "Slide", "Sent", "Snap"})
        probe->SetDataKind(message, EProbeData::kDouble);
    return probe;
}

// The payload travels as an untyped pointer, so its type must fit the message: a double for Set, a
// bool for SetEnabled. Leaving it out tests how a message answers without data.
bool SliderSend(FUiSlider* slider, const char* message, void* data = nullptr)
{
    return slider->UiRelayMessage(FWideString(message), data);
}

// Places the knob at an exact offset of a 100-pixel track without events.
void PlaceAt(FUiSlider* slider, int offset)
{
    // Half a pixel is added because the slider cuts the product down to a whole pixel. Offset 47
    // gives 0.475 x 100 = 47.5 and so 47, where a plain 0.47 could fall just short through
    // rounding. Offset 100 gives 1.005, which is held to 1.
    double fraction = (offset + 0.5) / 100;
    SliderSend(slider, "SetWithNoUpdate", &fraction);
    // A failed assertion leaves this helper but not the calling test, which goes on with the knob
    // in the wrong place.
    ASSERT_EQ(slider->GetOffset(), offset);
}

// On a 100-pixel track for 0 to 10, ten pixels are one step. Offset 47 is 4.7 and goes to 5,
// offset 96 is 9.6 and goes to 10. The two exact halves, 45 and 5, take the lower tick here, while
// offset 6 already gives 1.
TEST(SliderTest, ComputedValuesSnapToTheStepGrid)
{
    auto run = SliderRun(Plain());
    ASSERT_TRUE(run->GetInitResult());
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    // The widget is as long as the background and as high as the taller knob.
    EXPECT_EQ(RectText(slider->GetRect()), "0,0,110,16");
    EXPECT_EQ(slider->GetTrack(), 100);
    struct Case {
        int offset;
        double value;
        const char* label;
    };
    const Case kCases[] = {
        {47, 5, "5.0"}, {45, 4, "4.0"}, {96, 10, "10.0"}, {0, 0, "0.0"},
        {4, 0, "0.0"},  {5, 0, "0.0"},  {6, 1, "1.0"},    {100, 10, "10.0"},
    };
    for (const Case& c : kCases) {
        PlaceAt(slider, c.offset);
        EXPECT_DOUBLE_EQ(slider->ComputeValue(), c.value) << c.offset;
        EXPECT_DOUBLE_EQ(slider->GetValue(), c.value) << c.offset;
        EXPECT_EQ(Utf8FromWide(slider->GetLabelText()), c.label) << c.offset;
    }
}

TEST(SliderTest, IntegerLabelsAndValuesNearZero)
{
    auto run = SliderRun(Plain(R"(_DisplayIntegers="true")"));
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    PlaceAt(slider, 47);
    EXPECT_EQ(Utf8FromWide(slider->GetLabelText()), "5");

    // A grid that passes close by zero.
    auto zero = SliderRun(R"(File_Image_Bg="sl_bg.png" File_Image_Knob="sl_knob.png" Lower="-1.0004" Upper="1"
        Step="0.5" DontScaleKnob="true")");
    // The grid starts at the lower limit, so its ticks are -1.0004, -0.5004, -0.0004, 0.4996 and
    // 0.9996. The tick -0.0004 must come out as exactly 0, so the two checks below compare without
    // a tolerance.
    FUiSlider* z = FindControl<FUiSlider>(*zero, "W.S");
    ASSERT_NE(z, nullptr);
    PlaceAt(z, 50); // v = -0.0002
    EXPECT_EQ(z->ComputeValue(), 0.0);
    PlaceAt(z, 60); // v = 0.19984, on the tick -0.0004
    EXPECT_EQ(z->ComputeValue(), 0.0);
    // -1.0004 + 0.8 x 2.0004 = 0.59992, nearest to the tick 0.4996, which is far enough from zero
    // to be kept.
    PlaceAt(z, 80);
    EXPECT_NEAR(z->ComputeValue(), 0.4996, 1e-9);
}

TEST(SliderTest, SetClampsTheFractionAndReports)
{
    auto run = SliderRun(Plain());
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    FProbeObject* probe = SliderProbe();
    // Init was relayed during the start. Taking the messages also empties the probe, so the next
    // comparison sees new ones alone.
    EXPECT_EQ(TakeProbeMessages(probe), "Init");
    double fraction = 1.5;
    EXPECT_TRUE(SliderSend(slider, "Set", &fraction));
    // Release carries the clamped fraction 1 and Update the value 10 it stands for.
    EXPECT_EQ(TakeProbeMessages(probe), "Release=1,Update=10");
    EXPECT_EQ(slider->GetKnobRect().right, 110);
    EXPECT_TRUE(SliderSend(slider, "Set", &fraction)); // no move, no events
    EXPECT_EQ(TakeProbeMessages(probe), "");
    fraction = -0.5;
    EXPECT_TRUE(SliderSend(slider, "Set", &fraction));
    EXPECT_EQ(TakeProbeMessages(probe), "Release=0,Update=0");
    EXPECT_EQ(slider->GetKnobRect().left, 0);
    // Moves the knob away from the lower end first; otherwise the fall to 0 for a NaN would be no
    // move and would fire nothing.
    fraction = 0.73;
    SliderSend(slider, "Set", &fraction);
    probe->Clear();
    fraction = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(SliderSend(slider, "Set", &fraction));
    EXPECT_EQ(slider->GetOffset(), 0);
    EXPECT_EQ(TakeProbeMessages(probe), "Release=0,Update=0");
    // Both messages read a fraction from the payload and answer false when there is none.
    EXPECT_FALSE(SliderSend(slider, "Set"));
    EXPECT_FALSE(SliderSend(slider, "SetWithNoUpdate"));

    double value = 0;
    // The assignment yields the variable itself, so its address can be passed in the same
    // expression. The value 7 on a range of 10 is the fraction 0.7, or 70 pixels.
    EXPECT_TRUE(SliderSend(slider, "SetDisplayValue", &(value = 7)));
    EXPECT_EQ(slider->GetOffset(), 70);
    EXPECT_EQ(TakeProbeMessages(probe), "Release=0.7,Update=7");
    // Values outside the range place the knob at the end, never beyond it.
    EXPECT_TRUE(SliderSend(slider, "SetDisplayValue", &(value = 1e300)));
    EXPECT_EQ(slider->GetOffset(), 100);
    EXPECT_TRUE(SliderSend(slider, "SetDisplayValue", &(value = -1e300)));
    EXPECT_EQ(slider->GetOffset(), 0);
    EXPECT_EQ(slider->GetKnobRect().left, 0);
    probe->Clear();
    // One step is a tenth of the range, so the fraction goes from 0 to 0.1.
    EXPECT_TRUE(SliderSend(slider, "Increment"));
    EXPECT_EQ(TakeProbeMessages(probe), "Release=0.1,Update=1");
    EXPECT_TRUE(SliderSend(slider, "Decrement"));
    EXPECT_TRUE(SliderSend(slider, "Decrement"));
    // The second step down starts at the lower end and still reports, unlike Set, which stays
    // silent when the knob does not move.
    EXPECT_EQ(TakeProbeMessages(probe), "Release=0,Update=0,Release=0,Update=0");
    // The answer is written through the pointer. The variable still held -1e300, so the 0 must
    // come from the slider.
    EXPECT_TRUE(SliderSend(slider, "GetValue", &value));
    EXPECT_EQ(value, 0);
    // Sends the value on request through an event of its own, without Release or Update.
    EXPECT_TRUE(SliderSend(slider, "SendValue"));
    EXPECT_EQ(TakeProbeMessages(probe), "Sent=0");
    EXPECT_FALSE(SliderSend(slider, "GetValue"));
}

TEST(SliderTest, InitAndResetStayOnTheTrack)
{
    auto run = SliderRun(Plain(R"(Init="50")"));
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    // Init is given as a value, and 50 lies beyond the upper limit of 10, so the knob starts at
    // the end of the track.
    EXPECT_EQ(slider->GetOffset(), 100);
    EXPECT_EQ(slider->GetValue(), 10);
    EXPECT_TRUE(SliderSend(slider, "Reset"));
    EXPECT_EQ(slider->GetOffset(), 0);
    EXPECT_EQ(slider->GetValue(), 0);

    // A range that leaves zero out resets to its nearest end.
    auto shifted = SliderRun(R"(File_Image_Bg="sl_bg.png" File_Image_Knob="sl_knob.png" Lower="5" Upper="10"
        Step="1" Init="7.5" DontScaleKnob="true")");
    FUiSlider* s = FindControl<FUiSlider>(*shifted, "W.S");
    ASSERT_NE(s, nullptr);
    // (7.5 - 5) / 5 = 0.5, half of the 100 pixels. Reset aims at the value 0, which this range
    // lacks, and so ends at 5.
    EXPECT_EQ(s->GetOffset(), 50);
    EXPECT_TRUE(SliderSend(s, "Reset"));
    EXPECT_EQ(s->GetOffset(), 0);
    EXPECT_EQ(s->GetValue(), 5);
}

// Runs the same gestures with and without the value shown on the knob. The difference appears
// while dragging: with the value shown Update accompanies Slide, without it Slide comes alone.
TEST(SliderTest, ClicksBesideTheKnobStepAndDraggingSlides)
{
    for (bool displayValue : {false, true}) {
        auto run = SliderRun(
            Plain(std::string(R"(Init="5" _DisplayValue=")") + (displayValue ? "true" : "false") + "\""));
        FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
        ASSERT_NE(slider, nullptr);
        FProbeObject* probe = SliderProbe();
        probe->Clear();
        EXPECT_EQ(RectText(slider->GetKnobRect()), "50,0,60,16");
        // Position 5 is left of the knob, so the click moves it one step down, from 0.5 to 0.4,
        // and not to the pointer. Position 100 then lies right of the knob and steps back up.
        Press(*run, 5, 8);
        Release(*run, 5, 8);
        EXPECT_EQ(TakeProbeMessages(probe), "Manual,Release=0.4,Update=4");
        Press(*run, 100, 8);
        Release(*run, 100, 8);
        EXPECT_EQ(TakeProbeMessages(probe), "Manual,Release=0.5,Update=5");

        // Position 55 is on the knob, which spans 50 to 60, so the press grabs it without moving
        // it. The move to 75 adds 20 pixels to the offset of 50, giving 0.7.
        Press(*run, 55, 8);
        EXPECT_EQ(TakeProbeMessages(probe), "Manual");
        MoveTo(*run, 75, 30); // across the axis does not matter
        EXPECT_EQ(TakeProbeMessages(probe), displayValue ? "Slide=0.7,Update=7" : "Slide=0.7");
        // The pointer runs far past the widget and still drives the drag, while the knob stops at
        // the end of the track.
        MoveTo(*run, 500, 8);
        EXPECT_EQ(slider->GetOffset(), 100);
        EXPECT_EQ(slider->GetKnobRect().right, 110);
        probe->Clear();
        Release(*run, 500, 8);
        EXPECT_EQ(TakeProbeMessages(probe), "Release=1");
        MoveTo(*run, 20, 8); // no longer captured
        EXPECT_EQ(slider->GetOffset(), 100);
    }
}

// A live slider sends its values while dragged without showing them on the knob, and on
// release only a value the drag has not sent yet; a text beside it follows every change.
TEST(SliderTest, LiveUpdatesAndTheValueText)
{
    auto run = SliderRun(Plain(R"(Init="5" _DisplayValue="false" _LiveUpdate="true")"),
                         R"(<ON_VALUE_TEXT Relay="Probe" Message="Text"/>)");
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    FProbeObject* probe = SliderProbe();
    probe->SetDataKind("Text", EProbeData::kString);
    probe->Clear();
    Press(*run, 55, 8);
    MoveTo(*run, 75, 8);
    // The value text has a sign and two decimals and comes after the numeric events.
    EXPECT_EQ(TakeProbeMessages(probe), "Manual,Slide=0.7,Update=7,Text=+7.00");
    // The drag has already sent Update=7, so the release adds nothing but the fraction.
    Release(*run, 75, 8);
    EXPECT_EQ(TakeProbeMessages(probe), "Release=0.7");
    // A press and release without a move: nothing changed, nothing more to send.
    Press(*run, 75, 8);
    Release(*run, 75, 8);
    EXPECT_EQ(TakeProbeMessages(probe), "Manual,Release=0.7");
    double fraction = 0.25;
    SliderSend(slider, "SetWithNoUpdate", &fraction);
    // Fraction 0.25 is 2.5 on the scale and goes to the tick 2. SetWithNoUpdate holds back Release
    // and Update but not the text, which has to follow the knob.
    EXPECT_EQ(TakeProbeMessages(probe), "Text=+2.00");

    auto decimals = SliderRun(R"(File_Image_Bg="sl_bg.png" File_Image_Knob="sl_knob.png" Lower="-2" Upper="2"
        Step="0.05" DontScaleKnob="true" _DisplayValue="false")");
    FUiSlider* fine = FindControl<FUiSlider>(*decimals, "W.S");
    ASSERT_NE(fine, nullptr);
    // The first pair names its type so that the others can be bare braces. On the range -2 to 2
    // the fraction 0.7 is -2 + 0.7 x 4 = 0.8, shown as +0.80, while zero is shown without a sign.
    for (const auto& [at, text] : {std::pair{0.0, "-2.00"}, {0.5, "0.00"}, {0.7, "+0.80"}}) {
        // A writable copy, because the loop variable is const and SliderSend takes a plain
        // pointer.
        double where = at;
        SliderSend(fine, "SetWithNoUpdate", &where);
        EXPECT_EQ(fine->GetValueText().GetNarrow(), std::string(text)) << at;
    }
}

// With an ON_SNAP event in the script a click sends the knob to the tick nearest the pointer
// instead of stepping, and Snap is the one message it relays. The pairs 125 and 126, and 624 and
// 626, lie on either side of a change of tick.
TEST(SliderTest, SnapModeGoesToTheNearestTick)
{
    auto run =
        SliderRun(R"(File_Image_Bg="sl_long.png" File_Image_Knob="sl_knob.png" Lower="0" Upper="4" Step="1"
        _DisplayValue="false")",
                  R"(<ON_SNAP Relay="Probe" Message="Snap"/>)");
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    ASSERT_EQ(slider->GetTrack(), 1000);
    FProbeObject* probe = SliderProbe();
    struct Case {
        int x;
        const char* snapped;
        int knobLeft;
        double value;
    };
    // Inner ticks centre the knob on k x (1010 / 4) pixels.
    const Case kCases[] = {
        {125, "Snap=0", 0, 0},    {126, "Snap=0.25", 247, 1}, {500, "Snap=0.5", 499, 2},
        {875, "Snap=1", 1000, 4}, {624, "Snap=0.5", 499, 2},  {626, "Snap=0.75", 751, 3},
    };
    // The division is in whole numbers, 1010 / 4 = 252, and half the knob, 5, is taken off to
    // centre it. That puts the inner ticks at 252 - 5 = 247, 504 - 5 = 499 and 756 - 5 = 751,
    // while the outer ones sit at the track's ends, 0 and 1000.
    for (const Case& c : kCases) {
        probe->Clear();
        Press(*run, c.x, 8);
        Release(*run, c.x, 8);
        EXPECT_EQ(TakeProbeMessages(probe), c.snapped) << c.x;
        EXPECT_EQ(slider->GetKnobRect().left, c.knobLeft) << c.x;
        EXPECT_EQ(slider->GetValue(), c.value) << c.x;
    }
}

// The offset counts upwards from the bottom, so the knob's top is the track length less the
// offset: 100 at the lower end and 0 at the upper one.
TEST(SliderTest, VerticalSlidersHaveTheirLowerEndAtTheBottom)
{
    auto run = SliderRun(R"(File_Image_Bg="sl_vbg.png" File_Image_Knob="sl_vknob.png" Lower="0" Upper="10"
        Step="1" _Horizontal="false" DontScaleKnob="true")");
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(RectText(slider->GetRect()), "0,0,16,110");
    EXPECT_EQ(RectText(slider->GetKnobRect()), "0,100,16,110");
    EXPECT_EQ(slider->GetValue(), 0);
    double fraction = 1;
    SliderSend(slider, "Set", &fraction);
    EXPECT_EQ(RectText(slider->GetKnobRect()), "0,0,16,10");
    EXPECT_EQ(slider->GetValue(), 10);
    FProbeObject* probe = SliderProbe();
    probe->Clear();
    // The knob is at the top, from 0 to 10, so a press at 60 is on the side of the lower end and
    // takes one step off, from 1 to 0.9.
    Press(*run, 8, 60); // below the knob: one step down
    Release(*run, 8, 60);
    EXPECT_EQ(TakeProbeMessages(probe), "Manual,Release=0.9,Update=9");
    // Dragging up raises the value.
    Press(*run, 8, 15);
    // The knob now spans 10 to 20, so the press at 15 grabbed it; ten pixels up bring the offset
    // from 90 to 100.
    MoveTo(*run, 8, 5);
    EXPECT_EQ(slider->GetOffset(), 100);
    Release(*run, 8, 5);
}

// Two outcomes are told apart. Unusable limits or absent parts leave the slider out while the
// start succeeds, whereas knob images of different sizes raise a script error that ends the start.
TEST(SliderTest, BadLimitsAndMissingPartsRefuseTheSlider)
{
    const std::string kImages =
        R"(File_Image_Bg="sl_bg.png" File_Image_Knob="sl_knob.png" DontScaleKnob="true" )";
    // The tag normally closes itself and events is empty. Where the tag is left open, events holds
    // the child element and the closing tag.
    struct Case {
        std::string tag;
        std::string events;
    };
    // The limits come first: an empty range, a reversed one, steps of zero and below, and none
    // given. A step of 2 on a range of 1 is refused with ON_SNAP present, as no whole step fits.
    // After that a required key or image is lacking, and in the last case 10 - 10 leaves no track.
    const Case kCases[] = {
        {std::string(R"(<SLIDER Name="S" )") + kFont + kImages + R"(Lower="0" Upper="0" Step="1"/>)", ""},
        {std::string(R"(<SLIDER Name="S" )") + kFont + kImages + R"(Lower="5" Upper="1" Step="1"/>)", ""},
        {std::string(R"(<SLIDER Name="S" )") + kFont + kImages + R"(Lower="0" Upper="10" Step="0"/>)", ""},
        {std::string(R"(<SLIDER Name="S" )") + kFont + kImages + R"(Lower="0" Upper="10" Step="-1"/>)", ""},
        {std::string(R"(<SLIDER Name="S" )") + kFont + kImages + R"(/>)", ""}, // every limit 0
        {std::string(R"(<SLIDER Name="S" )") + kFont + kImages + R"(Lower="0" Upper="1" Step="2">)",
         R"(<ON_SNAP Relay="Probe" Message="Snap"/></SLIDER>)"},
        {std::string(R"(<SLIDER Name="S" Font="DejaVu Sans" FontSize="10" )") + kImages +
             R"(Lower="0" Upper="10" Step="1"/>)",
         ""},
        {std::string(R"(<SLIDER Name="S" )") + kFont +
             R"(File_Image_Knob="sl_knob.png" DontScaleKnob="true" Lower="0" Upper="10" Step="1"/>)",
         ""},
        {std::string(R"(<SLIDER Name="S" )") + kFont +
             R"(File_Image_Bg="sl_bg.png" File_Image_Knob="missing.png" Lower="0" Upper="10" Step="1"/>)",
         ""},
        // The knob fills the whole track.
        {std::string(R"(<SLIDER Name="S" )") + kFont +
             R"(File_Image_Bg="sl_short.png" File_Image_Knob="sl_knob.png" DontScaleKnob="true" Lower="0"
             Upper="10" Step="1"/>)",
         ""},
    };
    for (const Case& c : kCases) {
        auto run = ControlsRun("<HBOX>" + c.tag + c.events + "</HBOX>", SliderSkins());
        ASSERT_TRUE(run->GetInitResult()) << c.tag;
        EXPECT_EQ(FindWidget(*run, "W.S"), nullptr) << c.tag;
    }
    // Straight in the window, which deletes the object whose script error ends the start.
    auto odd = ControlsRun(std::string(R"(<SLIDER Name="S" )") + kFont + kImages +
                               R"(File_Image_Knob_Down="sl_knob_odd.png" Lower="0" Upper="10" Step="1"/>)",
                           SliderSkins());
    // The pressed knob is 12 pixels wide and the normal one 10, which triggers the size error.
    EXPECT_FALSE(odd->GetInitResult());
    EXPECT_NE(odd->GetInitException().find("on and off images are NOT the same size!"), std::string::npos)
        << odd->GetInitException();
    // Inside a box the error travels through the box, which must not keep (or leak) the slider.
    auto boxed = ControlsRun(std::string(R"(<VBOX><HBOX><SLIDER Name="S" )") + kFont + kImages +
                                 R"(File_Image_Knob_Down="sl_knob_odd.png" Lower="0" Upper="10" Step="1"/>)" +
                                 "</HBOX></VBOX>",
                             SliderSkins());
    EXPECT_FALSE(boxed->GetInitResult());
    EXPECT_NE(boxed->GetInitException().find("on and off images are NOT the same size!"), std::string::npos)
        << boxed->GetInitException();
    // Straight in the script, outside any window: the application does not keep it either.
    auto loose = MakeWidgetRun(
        WidgetScript(std::string(R"(<SLIDER Name="S" )") + kFont + kImages +
                     R"(File_Image_Knob_Down="sl_knob_odd.png" Lower="0" Upper="10" Step="1"/>)"),
        {RegisterUiWidgets}, [](FUiTestApp& run) {
            // This run does not go through ControlsRun, so it has to write the images into the
            // script folder itself. Without them the slider could not get as far as comparing the
            // two knob sizes.
            for (const FTestSkin& skin : SliderSkins())
                WriteTestPng(run.GetScriptFolder().Join(skin.name), skin.width, skin.height, skin.fill,
                             skin.mark);
        });
    EXPECT_FALSE(loose->GetInitResult());
    EXPECT_NE(loose->GetInitException().find("on and off images are NOT the same size!"), std::string::npos)
        << loose->GetInitException();
}

// The label rectangle 2,2,7,13 includes both ends, so it is 6 wide and 12 high, and the knob grows
// by whatever the text needs beyond that. A text 30 pixels wide would give 10 + 30 - 6 = 34 and
// shorten the track to 1010 - 34 = 976.
TEST(SliderTest, KnobWidensForItsLabel)
{
    auto run = SliderRun(R"(File_Image_Bg="sl_long.png" File_Image_Knob="sl_knob.png" Lower="0" Upper="10"
        Step="1" LabelRect="2,2,7,13" ResizeRect="3,3,6,12")");
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    FUiInlineFont font;
    font.face = FWideString("DejaVu Sans");
    font.size = 10;
    // The expected size is taken from this sample text, not from the value shown, in the same face
    // and size as the script's font. The test owns the pixmap and releases it below.
    FIUiPixmap* text = RenderInlineFontText(font, FWideString("-8.88"), nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(slider->GetKnobRect().Width(), 10 + text->GetWidth() - 6);
    EXPECT_EQ(slider->GetKnobRect().Height(), 16 + text->GetHeight() - 12);
    EXPECT_EQ(slider->GetTrack(), 1010 - slider->GetKnobRect().Width());
    ReleaseUiPixmap(text);
    // Drawn: the knob's own colour where the label leaves it.
    EXPECT_EQ(PresentedPixel(*run, 0, 0), ColourText(kKnob));
}

// Init="5" puts the knob at 50 to 60, so x 55 tests the knob, while x 5 reads the bare track.
TEST(SliderTest, DisabledOrHiddenSlidersIgnoreThePointer)
{
    auto run = SliderRun(Plain(R"(Init="5")"));
    FUiSlider* slider = FindControl<FUiSlider>(*run, "W.S");
    ASSERT_NE(slider, nullptr);
    bool enabled = false;
    EXPECT_TRUE(SliderSend(slider, "SetEnabled", &enabled));
    // Still found under the pointer, for its tip, but it takes no press.
    EXPECT_EQ(slider->HitTest(55, 8), slider);
    EXPECT_FALSE(slider->MouseDown(55, 8, false, false));
    enabled = true;
    SliderSend(slider, "SetEnabled", &enabled);
    EXPECT_EQ(slider->HitTest(55, 8), slider);
    EXPECT_EQ(PresentedPixel(*run, 5, 8), ColourText(kTrack));
    // The spelling with one g is the name the slider answers to, so it must stay as it is. Once
    // hidden, the slider is no longer hit and the window's white shows in its place.
    EXPECT_TRUE(SliderSend(slider, "TogleVisibility"));
    EXPECT_EQ(slider->HitTest(55, 8), nullptr);
    EXPECT_EQ(PresentedPixel(*run, 5, 8), "255,255,255,255");
    EXPECT_TRUE(SliderSend(slider, "Show"));
    EXPECT_EQ(PresentedPixel(*run, 5, 8), ColourText(kTrack));
    // Visibility needs a bool to say which state is meant and answers false without one, whereas
    // Show and the toggle need no payload.
    EXPECT_FALSE(SliderSend(slider, "Visibility"));
}

} // namespace
