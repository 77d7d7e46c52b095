/*
 * Drives a button in a headless window with injected mouse and key input, relay messages and
 * window ticks, then checks its state, its drawn colours, its size and the events it sends.
 * ButtonRun() gives the tests a 40 by 20 button with one colour for each state and all its events
 * wired to the probe. The probe collects records until they are taken or cleared, so tests clear
 * it after a setup step whose events they do not want to compare. Cases that depend on the
 * button's parent or on a dialog write their own script.
 */
#include <gtest/gtest.h>

#include <string>

#include "ControlsTestSupport.h"
#include "FGenericUiApp.h"
#include "FHeadlessDesktop.h"
#include "FProbeObject.h"
#include "FUiButton.h"
#include "FUiWidgets.h"
#include "FUiWindowClass.h"
#include "WidgetTestSupport.h"

namespace
{

// One record name for each event, so a test can compare the whole order in a single string such as
// "Down,Press,Up".
const char* const kEvents =
    R"(<ON_PRESS Relay="Probe" Message="Press"/><ON_DOWN Relay="Probe" Message="Down"/>
    <ON_UP Relay="Probe" Message="Up"/><ON_ENABLED_STATE Relay="Probe" Message="Enabled"/>)";

// The attributes go into the button's own tag and the children after its events. The four colours
// are those for normal, mouse over, pressed and disabled.
std::unique_ptr<FUiTestApp> ButtonRun(const std::string& attributes, const std::string& children = "",
                                      const std::vector<FTestSkin>& skins = {})
{
    return ControlsRun(R"(<HBOX><BUTTON Name="B" MinHSize="40" MinVSize="20" ColorN="#102030" ColorO="#203040"
        ColorP="#304050" ColorD="#405060" )" +
                           attributes + ">" + kEvents + children + "</BUTTON></HBOX>",
                       skins);
}

// Events recorded before this call carry no value. That is why the report of the starting state
// reads "Enabled" while later ones read "Enabled=true".
FProbeObject* ButtonProbe()
{
    FProbeObject* probe = FProbeObject::FindLive("Probe");
    probe->SetDataKind("Enabled", EProbeData::kBool);
    return probe;
}

TEST(ButtonTest, ClickReleaseOutsideAndSlidingOffAndOn)
{
    auto run = ButtonRun("");
    ASSERT_TRUE(run->GetInitResult());
    FUiButton* button = FindControl<FUiButton>(*run, "W.B");
    ASSERT_NE(button, nullptr);
    FProbeObject* probe = ButtonProbe();
    EXPECT_EQ(RectText(button->GetRect()), "0,0,40,20");
    probe->Clear();

    // A click counts on release: "Press" comes between "Down" and "Up", after the mouse button has
    // been let go over the widget.
    Press(*run, 10, 10);
    EXPECT_EQ(button->GetState(), FUiButton::kPressed);
    Release(*run, 10, 10);
    EXPECT_EQ(TakeProbeMessages(probe), "Down,Press,Up");
    EXPECT_EQ(button->GetState(), FUiButton::kOver);

    // Releasing outside gives up the click. "Up" still pairs with "Down", but no "Press" is sent.
    Press(*run, 10, 10);
    Release(*run, 100, 50);
    EXPECT_EQ(TakeProbeMessages(probe), "Down,Up");
    EXPECT_EQ(button->GetState(), FUiButton::kNormal);

    Press(*run, 10, 10);
    MoveTo(*run, 100, 50);
    EXPECT_EQ(button->GetState(), FUiButton::kOver); // held outside
    MoveTo(*run, 12, 12);
    EXPECT_EQ(button->GetState(), FUiButton::kPressed);
    Release(*run, 12, 12);
    // Sliding off sends "Up" and sliding back sends another "Down", so a listener sees pairs even
    // though the mouse button was held all the time.
    EXPECT_EQ(TakeProbeMessages(probe), "Down,Up,Down,Press,Up");
}

TEST(ButtonTest, StatesDrawTheirColours)
{
    auto run = ButtonRun("");
    ASSERT_TRUE(run->GetInitResult());
    // The hex colours of ButtonRun() in decimal: #102030 is 16,32,48, and each further state adds
    // 16 to each channel.
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "16,32,48,255");
    MoveTo(*run, 5, 5);
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "32,48,64,255");
    Press(*run, 5, 5);
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "48,64,80,255");
    Release(*run, 5, 5);
    FindControl<FUiButton>(*run, "W.B")->UiRelayMessage(FWideString("Disable"), nullptr);
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "64,80,96,255");
    // x 45 lies past the button's 40 pixels, so the white window shows there.
    EXPECT_EQ(PresentedPixel(*run, 45, 5), "255,255,255,255");
}

TEST(ButtonTest, DisabledIgnoresInputAndEnablingReportsOnce)
{
    auto run = ButtonRun(R"(_Disabled="true")");
    ASSERT_TRUE(run->GetInitResult());
    FUiButton* button = FindControl<FUiButton>(*run, "W.B");
    FProbeObject* probe = ButtonProbe();
    // "Post Creation Initialization" reported the starting state.
    EXPECT_EQ(TakeProbeMessages(probe), "Enabled");
    // Neither the mouse nor a key may reach a disabled button: no event is sent and the state
    // stays disabled.
    Press(*run, 10, 10);
    Release(*run, 10, 10);
    ControlsOs(*run)->InjectKey(13);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(TakeProbeMessages(probe), "");
    EXPECT_EQ(button->GetState(), FUiButton::kDisabled);

    // The second "Enable" changes nothing and reports nothing, yet is still handled.
    EXPECT_TRUE(button->UiRelayMessage(FWideString("Enable"), nullptr));
    EXPECT_TRUE(button->UiRelayMessage(FWideString("Enable"), nullptr));
    EXPECT_EQ(TakeProbeMessages(probe), "Enabled=true");
    bool off = false;
    // Without its bool the message is refused and the button keeps its state, so the records below
    // start with the change to false.
    EXPECT_FALSE(button->UiRelayMessage(FWideString("SetEnabled"), nullptr));
    EXPECT_TRUE(button->UiRelayMessage(FWideString("SetEnabled"), &off));
    EXPECT_TRUE(button->UiRelayMessage(FWideString("ToggleEnabled"), nullptr));
    EXPECT_EQ(TakeProbeMessages(probe), "Enabled=false,Enabled=true");
    // Message names are case-sensitive.
    EXPECT_FALSE(button->UiRelayMessage(FWideString("enable"), nullptr));
}

// The release arrives while the button is disabled. If the held state survived that, the click
// after enabling would not give the full sequence of a fresh one.
TEST(ButtonTest, DisablingWhileHeldDoesNotLeaveTheButtonStuck)
{
    auto run = ButtonRun("");
    ASSERT_TRUE(run->GetInitResult());
    FUiButton* button = FindControl<FUiButton>(*run, "W.B");
    FProbeObject* probe = ButtonProbe();
    Press(*run, 10, 10);
    button->UiRelayMessage(FWideString("Disable"), nullptr);
    Release(*run, 10, 10);
    button->UiRelayMessage(FWideString("Enable"), nullptr);
    probe->Clear();
    Press(*run, 10, 10);
    Release(*run, 10, 10);
    EXPECT_EQ(TakeProbeMessages(probe), "Down,Press,Up");
}

TEST(ButtonTest, ClickKeysGiveTheKeyboardBackAndPress)
{
    auto run = ButtonRun("");
    ASSERT_TRUE(run->GetInitResult());
    FUiButton* button = FindControl<FUiButton>(*run, "W.B");
    FGenericUiWindow* window = ControlsWindow(*run);
    FProbeObject* probe = ButtonProbe();
    // Each of these codes sends "Press" alone, without "Down" or "Up", and gives up the keyboard.
    // So the button has to grab it again in every round.
    for (uint16_t code : {uint16_t(13), uint16_t(32), uint16_t(3)}) {
        probe->Clear();
        EXPECT_TRUE(button->UiRelayMessage(FWideString("GrabKeyboard"), nullptr));
        EXPECT_EQ(window->GetKeyboardObject(), button);
        ControlsOs(*run)->InjectKey(code);
        HeadlessPumpUntilIdle();
        EXPECT_EQ(TakeProbeMessages(probe), "Press") << code;
        EXPECT_EQ(window->GetKeyboardObject(), nullptr) << code;
    }
    button->UiRelayMessage(FWideString("GrabKeyboard"), nullptr);
    // Any other key, here 65, presses nothing and leaves the keyboard with the button.
    ControlsOs(*run)->InjectKey(65);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(TakeProbeMessages(probe), "");
    EXPECT_EQ(window->GetKeyboardObject(), button);
}

TEST(ButtonTest, RepeatStartsOnTheTickAfterTheDelayThenFiresEveryTick)
{
    auto run = ButtonRun(R"(Repeat="true")");
    ASSERT_TRUE(run->GetInitResult());
    FProbeObject* probe = ButtonProbe();
    HeadlessAdvanceTime(10);
    // Drops the report of the starting state; the second clear, after the press, drops its "Down".
    // What follows is then from the repeat alone.
    probe->Clear();
    Press(*run, 10, 10);
    probe->Clear();
    // Held 210 ms after 21 ticks of 10 ms: the repeat is armed, nothing fired yet.
    for (int i = 0; i < 21; ++i)
        HeadlessAdvanceTime(10);
    EXPECT_EQ(TakeProbeMessages(probe), "");
    // The 22nd tick is the first to fire. From then on each tick sends one "Press", with no
    // further delay between them.
    HeadlessAdvanceTime(10);
    EXPECT_EQ(TakeProbeMessages(probe), "Press");
    for (int i = 0; i < 3; ++i)
        HeadlessAdvanceTime(10);
    EXPECT_EQ(TakeProbeMessages(probe), "Press,Press,Press");
    // Off the button the repeat pauses, back on it resumes.
    MoveTo(*run, 100, 50);
    // Clears the "Up" sent on leaving, as the clear after the return drops the "Down". The five
    // ticks in between have to stay silent.
    probe->Clear();
    for (int i = 0; i < 5; ++i)
        HeadlessAdvanceTime(10);
    EXPECT_EQ(TakeProbeMessages(probe), "");
    MoveTo(*run, 10, 10);
    probe->Clear();
    HeadlessAdvanceTime(10);
    // Back on the button the very next tick fires; the starting delay is not waited for again.
    EXPECT_EQ(TakeProbeMessages(probe), "Press");
    Release(*run, 10, 10);
    // The release over the button still counts as a click of its own, on top of the repeated ones.
    EXPECT_EQ(TakeProbeMessages(probe), "Press,Up");
    // 300 ms is longer than the starting delay, so a repeat still armed after the release would
    // show up here.
    for (int i = 0; i < 30; ++i)
        HeadlessAdvanceTime(10);
    EXPECT_EQ(TakeProbeMessages(probe), "");
}

const FUiColor kSkinColour(200, 100, 50, 255);
// Fully transparent, used for the corner pixel (0, 0) of the skins to test hits by alpha.
const FUiColor kClear(0, 0, 0, 0);

std::vector<FTestSkin> ButtonSkins()
{
    return {
        {"b_normal.png", 16, 16, kSkinColour, kClear},
        {"b_pressed.png", 16, 16, FUiColor(50, 100, 200, 255), kClear},
        {"b_small.png", 8, 8, kSkinColour, kClear},
    };
}

TEST(ButtonTest, SkinWithoutContentTakesTheImageSizeAndHitsByAlpha)
{
    auto run = ButtonRun(R"(HStretch="5")",
                         R"(<BGIMAGES ScalingRect="4,4,11,11" LabelRect="4,4,11,11" File_Normal="b_normal.png"
                             File_Pressed="b_pressed.png"/>)",
                         ButtonSkins());
    ASSERT_TRUE(run->GetInitResult());
    FUiButton* button = FindControl<FUiButton>(*run, "W.B");
    ASSERT_TRUE(button->HasSkin());
    // The image's 16 by 16 replaces the 40 by 20 minimum of ButtonRun(). Such a button is fixed in
    // the layout, so the HStretch of 5 given above ends up as 0.
    EXPECT_EQ(RectText(button->GetRect()), "0,0,16,16");
    EXPECT_TRUE(button->GetLayoutObject(true)->m_bFixed);
    EXPECT_EQ(button->GetLayoutObject(true)->GetStretch(), 0);
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "200,100,50,255");
    // The transparent corner of the drawn picture is not part of the button.
    EXPECT_EQ(button->HitTest(0, 0), nullptr);
    EXPECT_EQ(button->HitTest(5, 5), button);
    Press(*run, 5, 5);
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "50,100,200,255");
    Release(*run, 5, 5);
}

TEST(ButtonTest, BadSkinsFallBackToTheColours)
{
    // Any one of these faults drops the whole skin but neither the button nor the start of the
    // script. The label corners are inclusive, so 0 to 16 are 17 columns, one more than the image
    // has.
    const char* const kBad[] = {
        // no LabelRect
        R"(<BGIMAGES ScalingRect="4,4,11,11" File_Normal="b_normal.png" File_Pressed="b_pressed.png"/>)",
        // no pressed image
        R"(<BGIMAGES ScalingRect="4,4,11,11" LabelRect="4,4,11,11" File_Normal="b_normal.png"/>)",
        // an image that does not load
        R"(<BGIMAGES _NoLabel="true" File_Normal="b_normal.png" File_Pressed="missing.png"/>)",
        // images of different sizes
        R"(<BGIMAGES _NoLabel="true" File_Normal="b_normal.png" File_Pressed="b_small.png"/>)",
        // a label area larger than the image
        R"(<BGIMAGES ScalingRect="4,4,11,11" LabelRect="0,0,16,3" File_Normal="b_normal.png"
            File_Pressed="b_pressed.png"/>)",
    };
    for (const char* skin : kBad) {
        auto run = ButtonRun("", skin, ButtonSkins());
        ASSERT_TRUE(run->GetInitResult()) << skin;
        FUiButton* button = FindControl<FUiButton>(*run, "W.B");
        ASSERT_NE(button, nullptr) << skin;
        EXPECT_FALSE(button->HasSkin()) << skin;
        EXPECT_EQ(RectText(button->GetRect()), "0,0,40,20") << skin;
        // (30, 15) lies outside a 16 by 16 image but inside the 40 by 20 button, so the colour
        // there shows that the plain drawing is in use.
        EXPECT_EQ(PresentedPixel(*run, 30, 15), "16,32,48,255") << skin;
    }
}

TEST(ButtonTest, LabelBoxSitsInTheLabelAreaAndShiftsWhilePressed)
{
    auto run = ButtonRun(R"(PressedLabelX="3" PressedLabelY="2")",
                         R"(<BGIMAGES ScalingRect="4,4,11,11" LabelRect="4,4,11,11" File_Normal="b_normal.png"
                             File_Pressed="b_pressed.png"/>
                           <HBOX><RECT Name="L" MinHSize="30" MinVSize="10" HStretch="0" VStretch="0"
                             Color="#00FF00"/></HBOX>)",
                         ButtonSkins());
    ASSERT_TRUE(run->GetInitResult());
    FUiButton* button = FindControl<FUiButton>(*run, "W.B");
    ASSERT_TRUE(button->HasSkin());
    // The content's minimum plus the skin around the label area: 30 + 16 - 8 by 10 + 16 - 8.
    EXPECT_EQ(button->GetLayoutObject(true)->GetMinSize(), 40); // MinHSize is larger
    EXPECT_EQ(button->GetLayoutObject(false)->GetMinSize(), 20);
    // Offers 40 by 25, but the button keeps its height of 20. The label starts 4 pixels in from
    // the button's corner: 10 + 4 and 5 + 4.
    EXPECT_TRUE(button->SetRect(10, 5, 50, 30));
    FIUiObject* leaf = FindWidget(*run, "W.B.L");
    ASSERT_NE(leaf, nullptr);
    // It does not stretch: the label area gets the content's share of the minimum only.
    EXPECT_EQ(RectText(button->GetRect()), "10,5,50,25");
    EXPECT_EQ(leaf->GetRect().left, 14);
    EXPECT_EQ(leaf->GetRect().top, 9);
    EXPECT_TRUE(button->SetRect(0, 0, 40, 20));
    ControlsWindow(*run)->Invalidate(nullptr);
    // At rest the green label covers x 4 to 33 and y 4 to 13, so (4, 4) is its first pixel and
    // (36, 15) is still skin.
    EXPECT_EQ(PresentedPixel(*run, 4, 4), "0,255,0,255");
    EXPECT_EQ(PresentedPixel(*run, 36, 15), "200,100,50,255");
    // Pressing shifts the label by 3 and 2, to x 7 to 36 and y 6 to 15. The two pixels swap roles:
    // (4, 4) is now pressed skin and (36, 15) the label's last pixel.
    Press(*run, 2, 2);
    ControlsWindow(*run)->Invalidate(nullptr);
    EXPECT_EQ(PresentedPixel(*run, 4, 4), "50,100,200,255");
    EXPECT_EQ(PresentedPixel(*run, 36, 15), "0,255,0,255");
    Release(*run, 2, 2);
}

TEST(ButtonTest, ShowAndHide)
{
    auto run = ButtonRun(R"(Hidden="true")");
    ASSERT_TRUE(run->GetInitResult());
    FUiButton* button = FindControl<FUiButton>(*run, "W.B");
    // A hidden button leaves the window white and, as checked at the end, cannot be hit either.
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "255,255,255,255");
    EXPECT_TRUE(button->UiRelayMessage(FWideString("Show"), nullptr));
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "16,32,48,255");
    EXPECT_EQ(button->HitTest(5, 5), button);
    EXPECT_TRUE(button->UiRelayMessage(FWideString("Hide"), nullptr));
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "255,255,255,255");
    EXPECT_EQ(button->HitTest(5, 5), nullptr);
}

TEST(ButtonTest, ContentBoxSizesTheButtonWhichKeepsItsMinimumUnlessItStretches)
{
    for (bool stretch : {false, true}) {
        // The button sits straight in the window with no minimum of its own, so its size comes
        // from the content: 30 by 12. Only the stretching variant takes up the 200 by 100 it is
        // offered.
        auto run = ControlsRun(std::string(R"(<BUTTON Name="B" ColorN="#102030" )") +
                               (stretch ? R"(HStretch="1" VStretch="1")" : "") +
                               R"(><HBOX><RECT MinHSize="30" MinVSize="12" HStretch="1" VStretch="1"
                                  Color="#00FF00"/></HBOX></BUTTON>)");
        ASSERT_TRUE(run->GetInitResult());
        FUiButton* button = FindControl<FUiButton>(*run, "W.B");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetLayoutObject(true)->GetMinSize(), 30);
        EXPECT_EQ(button->GetLayoutObject(false)->GetMinSize(), 12);
        // The window offers its whole client area.
        EXPECT_EQ(RectText(button->GetRect()), stretch ? "0,0,200,100" : "0,0,30,12") << stretch;
    }
}

// The button's own press closes the dialog it sits in; the button carries on
// with its release (state, ON_UP) on a window whose deletion waits.
TEST(ButtonTest, PressThatClosesItsDialogIsSafe)
{
    // The script needs a window class to open the dialog from, so it is written out in full here.
    // "Press" goes to the dialog and just "Up" to the probe.
    auto run = MakeWidgetRun(WidgetScript(R"(<PROBE Name="Probe"/><WINDOW Name="Main"/>
        <WINDOWCLASS Name="Dialog" _Modal="true" BgColor="#FFFFFF" DX="100" DY="60">
          <HBOX><BUTTON Name="Close" MinHSize="40" MinVSize="20"><ON_PRESS LocalRelay="" Message="InternalClose"/>
            <ON_UP Relay="Probe" Message="Up"/></BUTTON></HBOX>
        </WINDOWCLASS>)"),
                             {RegisterUiWidgets});
    ASSERT_TRUE(run->GetInitResult());
    FGenericUiApp* app = run->GetApp();
    FWideString dialogName("Dialog");
    app->UiRelayMessage(FWideString("ShowTopOrCreateWindow"), &dialogName);
    FUiWindowClass* dialog = app->FindWindowClass(dialogName);
    auto* instance = dynamic_cast<FGenericUiWindow*>(dialog->GetTopInstance());
    ASSERT_NE(instance, nullptr);
    auto* os = dynamic_cast<FHeadlessUiWindow*>(instance->GetOsWindow());
    FProbeObject* probe = ButtonProbe();
    probe->Clear();
    // Input goes into the dialog's own headless window, as this run has no window "W". All three
    // mouse events are injected before the dispatcher runs.
    os->InjectMouseMove(10, 10);
    os->InjectMouseDown(10, 10);
    os->InjectMouseUp(10, 10);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(dialog->GetTopInstance(), nullptr);
    // "Up" follows "Press", so this record shows that the button finished its release after it had
    // asked the dialog to close.
    EXPECT_EQ(TakeProbeMessages(probe), "Up");
}

} // namespace
