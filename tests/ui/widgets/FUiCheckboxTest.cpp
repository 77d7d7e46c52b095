/*
 * Builds one checkbox, radio button or toggle at a time from a small markup script and checks its
 * state, its drawn pixels and the messages it relays. The script helpers wrap the control in an
 * HBOX and hand over the same set of flat test pictures, so one presented pixel tells which
 * picture is showing. The control's events are relayed to an object named "Probe", whose log the
 * tests read as a comma-separated text. Input arrives either as pointer actions on the run or as
 * named relay messages, and the tests pin down where the two differ: clicks report, while setter
 * messages change the state silently.
 */
#include <gtest/gtest.h>

#include <string>

#include "ControlsTestSupport.h"
#include "FProbeObject.h"
#include "FUiCheckbox.h"
#include "FUiToggle.h"
#include "WidgetTestSupport.h"

namespace
{

const FUiColor kOn(200, 0, 0, 255);
const FUiColor kOff(0, 200, 0, 255);
const FUiColor kOver(0, 0, 200, 255);
const FUiColor kDisabled(90, 90, 90, 255);
const FUiColor kCheckClear(0, 0, 0, 0);

// The size and the two colours matter: the fourth value fills the picture and the fifth is its
// first pixel. "wide.png" differs from the others of its group only in being 20 wide instead of
// 16, which makes it the mismatched partner for "off.png".
std::vector<FTestSkin> TwoStateSkins()
{
    return {
        {"on.png", 16, 16, kOn, kOn},
        {"off.png", 16, 16, kOff, kOff},
        {"over.png", 16, 16, kOver, kOver},
        {"disabled.png", 16, 16, kDisabled, kDisabled},
        {"wide.png", 20, 16, kOn, kOn},
        // Opaque but for a transparent first pixel.
        {"tab_on.png", 30, 12, kOn, kCheckClear},
        {"tab_off.png", 30, 12, kOff, kCheckClear},
    };
}

// Each event relays under its own message name, so the probe's log shows which events fired and in
// what order, for example "True,State=true" for a switch to on.
const char* const kCheckEvents =
    R"(<ON_TRUE Relay="Probe" Message="True"/><ON_FALSE Relay="Probe" Message="False"/>
    <ON_STATE Relay="Probe" Message="State"/><ON_SEND_STATE Relay="Probe" Message="Sent"/>
    <ON_INIT Relay="Probe" Message="Init"/>)";

// Both state pictures are always given here, so a script that must lack one has to be written out
// in full. The attributes go into the opening tag unchanged and must be well-formed markup.
std::unique_ptr<FUiTestApp> CheckRun(const std::string& type, const std::string& attributes)
{
    return ControlsRun("<HBOX><" + type + R"( Name="C" File_On="on.png" File_Off="off.png" )" + attributes +
                           ">" + kCheckEvents + "</" + type + "></HBOX>",
                       TwoStateSkins());
}

// Call this only after a run has been built, because the probe is looked up by name and used at
// once. Declaring the data as bool is what makes the log read "State=true" and not just "State",
// so it must come before the first message whose value is checked.
FProbeObject* CheckboxProbe()
{
    FProbeObject* probe = FProbeObject::FindLive("Probe");
    probe->SetDataKind("State", EProbeData::kBool);
    probe->SetDataKind("Sent", EProbeData::kBool);
    return probe;
}

// The result tells whether the control accepted the message, not whether anything changed.
// Messages that carry a value need a pointer to a bool here; with null they are refused.
bool CheckboxSend(FIUiObject* object, const char* message, void* data = nullptr)
{
    return object->UiRelayMessage(FWideString(message), data);
}

TEST(CheckboxTest, CheckBoxFlipsAndFiresItsEvents)
{
    auto run = CheckRun("CHECKBOX", "");
    ASSERT_TRUE(run->GetInitResult());
    FUiCheckbox* box = FindControl<FUiCheckbox>(*run, "W.C");
    ASSERT_NE(box, nullptr);
    FProbeObject* probe = CheckboxProbe();
    // ON_INIT has already fired while the run was being built. Taking the messages also empties
    // the log, so each later check sees only what happened since the previous one.
    EXPECT_EQ(TakeProbeMessages(probe), "Init");
    // Without "_MinHSize" and stretch the control has the on image's size.
    EXPECT_EQ(RectText(box->GetRect()), "0,0,16,16");
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kOff));
    Press(*run, 5, 5);
    Release(*run, 5, 5);
    EXPECT_EQ(TakeProbeMessages(probe), "True,State=true");
    MoveTo(*run, 100, 50);
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kOn));
    Press(*run, 5, 5);
    // Checked before any release: the flip and its events belong to the press.
    EXPECT_EQ(TakeProbeMessages(probe), "False,State=false");
    // The mouse button is still down from the press above, yet the message flips the box again and
    // reports like a click.
    EXPECT_TRUE(CheckboxSend(box, "Press"));
    EXPECT_EQ(TakeProbeMessages(probe), "True,State=true");
    EXPECT_TRUE(box->GetState());
}

TEST(CheckboxTest, SettersAreSilent)
{
    auto run = CheckRun("CHECKBOX", R"(_InitialState="true")");
    ASSERT_TRUE(run->GetInitResult());
    FUiCheckbox* box = FindControl<FUiCheckbox>(*run, "W.C");
    FProbeObject* probe = CheckboxProbe();
    probe->Clear();
    EXPECT_TRUE(box->GetState());
    EXPECT_TRUE(CheckboxSend(box, "Deselect"));
    EXPECT_FALSE(box->GetState());
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kOff));
    EXPECT_TRUE(CheckboxSend(box, "SetTrue"));
    EXPECT_TRUE(box->GetState());
    bool value = false;
    EXPECT_TRUE(CheckboxSend(box, "SetState", &value));
    EXPECT_FALSE(box->GetState());
    // Without a value to read the message is refused.
    EXPECT_FALSE(CheckboxSend(box, "SetState"));
    EXPECT_TRUE(CheckboxSend(box, "Select"));
    EXPECT_TRUE(CheckboxSend(box, "SetFalse"));
    // One check covers all the setters since Clear(), including those that really changed the
    // state.
    EXPECT_EQ(TakeProbeMessages(probe), "");
    EXPECT_FALSE(CheckboxSend(box, "Toggle"));
}

TEST(CheckboxTest, RadioButtonStaysOnAndRepeatsTrueOnlyWhenAsked)
{
    for (bool always : {false, true}) {
        auto run = CheckRun("RADIO_BUTTON", always ? R"(_AlwaysSendTrueWhenClicked="true")" : "");
        ASSERT_TRUE(run->GetInitResult());
        FUiCheckbox* radio = FindControl<FUiCheckbox>(*run, "W.C");
        FProbeObject* probe = CheckboxProbe();
        probe->Clear();
        Press(*run, 5, 5);
        Release(*run, 5, 5);
        EXPECT_EQ(TakeProbeMessages(probe), "True,State=true");
        Press(*run, 5, 5);
        Release(*run, 5, 5);
        // The second click finds the button already on. State is not sent again because nothing
        // changed; only ON_TRUE may repeat, and only with the attribute set.
        EXPECT_EQ(TakeProbeMessages(probe), always ? "True" : "") << always;
        EXPECT_TRUE(radio->GetState());
        // "Press" never repeats the ON_TRUE.
        EXPECT_TRUE(CheckboxSend(radio, "Press"));
        EXPECT_EQ(TakeProbeMessages(probe), "");
        // A sibling's ON_TRUE turns it off silently; a click turns it on again.
        EXPECT_TRUE(CheckboxSend(radio, "Deselect"));
        EXPECT_EQ(TakeProbeMessages(probe), "");
        Press(*run, 5, 5);
        EXPECT_EQ(TakeProbeMessages(probe), "True,State=true");
    }
}

TEST(CheckboxTest, DisabledIgnoresClicksAndSettersButAnswersQueries)
{
    auto run = CheckRun("CHECKBOX", R"(File_Disabled="disabled.png" File_MouseOver="over.png")");
    ASSERT_TRUE(run->GetInitResult());
    FUiCheckbox* box = FindControl<FUiCheckbox>(*run, "W.C");
    FProbeObject* probe = CheckboxProbe();
    bool no = false;
    EXPECT_TRUE(CheckboxSend(box, "SetEnabled", &no));
    EXPECT_FALSE(CheckboxSend(box, "SetEnabled"));
    EXPECT_TRUE(box->IsDisabled());
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kDisabled));
    probe->Clear();
    Press(*run, 5, 5);
    Release(*run, 5, 5);
    // A disabled box still accepts these messages and returns true, but drops their effect.
    EXPECT_TRUE(CheckboxSend(box, "Press"));
    EXPECT_TRUE(CheckboxSend(box, "Select"));
    bool yes = true;
    EXPECT_TRUE(CheckboxSend(box, "SetState", &yes));
    EXPECT_FALSE(box->GetState());
    // Starts as the opposite of the expected answer, so the check fails if the query writes
    // nothing.
    bool state = true;
    EXPECT_TRUE(CheckboxSend(box, "StateQuery", &state));
    EXPECT_FALSE(state);
    EXPECT_FALSE(CheckboxSend(box, "StateQuery"));
    EXPECT_TRUE(CheckboxSend(box, "SendState"));
    // The only entry since Clear(), which also proves that the click and the setters above
    // reported nothing.
    EXPECT_EQ(TakeProbeMessages(probe), "Sent=false");
    // The pointer is over it: the mouse-over picture wins even while disabled.
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kOver));
    MoveTo(*run, 100, 50);
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kDisabled));
    EXPECT_TRUE(CheckboxSend(box, "Enable"));
    // The off picture returns because the state never changed while disabled. The pointer has to
    // be away by now, or the mouse-over picture would show.
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kOff));
}

TEST(CheckboxTest, MissingOrMismatchedImagesRefuseTheControl)
{
    // In order: no off picture, no on picture, a file that is not among the skins, and two
    // pictures of different widths (16 and 20).
    const char* const kBad[] = {
        R"(<CHECKBOX Name="C" File_On="on.png"/>)",
        R"(<CHECKBOX Name="C" File_Off="off.png"/>)",
        R"(<CHECKBOX Name="C" File_On="on.png" File_Off="missing.png"/>)",
        R"(<RADIO_BUTTON Name="C" File_On="on.png" File_Off="wide.png"/>)",
    };
    for (const char* tag : kBad) {
        auto run = ControlsRun(std::string("<HBOX>") + tag + "</HBOX>", TwoStateSkins());
        // The run itself still succeeds; only the faulty control is left out.
        ASSERT_TRUE(run->GetInitResult()) << tag;
        EXPECT_EQ(FindWidget(*run, "W.C"), nullptr) << tag;
    }
    auto run = ControlsRun(R"(<HBOX><CHECKBOX Name="C" File_On="on.png" File_Off="off.png" _MinHSize="30"
        _HStretch="1"/></HBOX>)",
                           TwoStateSkins());
    FUiCheckbox* box = FindControl<FUiCheckbox>(*run, "W.C");
    ASSERT_NE(box, nullptr);
    // The minimum of 30 replaces the picture's width of 16, and stretching then widens the box to
    // 200, while the height stays at the picture's 16.
    EXPECT_EQ(box->GetLayoutObject(true)->GetMinSize(), 30);
    EXPECT_FALSE(box->GetLayoutObject(true)->m_bFixed);
    EXPECT_EQ(RectText(box->GetRect()), "0,0,200,16");

    auto hidden = CheckRun("CHECKBOX", R"(Hidden="true")");
    FUiCheckbox* invisible = FindControl<FUiCheckbox>(*hidden, "W.C");
    ASSERT_NE(invisible, nullptr);
    EXPECT_EQ(PresentedPixel(*hidden, 5, 5), "255,255,255,255");
    // A hidden control exists and can be found by name, but it is neither drawn nor hit.
    EXPECT_EQ(invisible->HitTest(5, 5), nullptr);
}

std::unique_ptr<FUiTestApp> ToggleRun(const std::string& attributes, const std::string& children)
{
    return ControlsRun(R"(<HBOX><TOGGLE Name="T" )" + attributes + ">" + children + "</TOGGLE></HBOX>",
                       TwoStateSkins());
}

const char* const kPictures = R"(<ON File_Image="tab_on.png"/><OFF File_Image="tab_off.png"/>)";

TEST(ToggleTest, PicturesArePlacedDrawnAndHitByAlpha)
{
    auto run = ToggleRun("", kPictures);
    ASSERT_TRUE(run->GetInitResult());
    FUiToggle* toggle = FindControl<FUiToggle>(*run, "W.T");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->GetState()); // on unless the script says otherwise
    EXPECT_EQ(RectText(toggle->GetRect()), "0,0,30,12");
    EXPECT_EQ(toggle->GetLayoutObject(true)->GetMinSize(), 30);
    EXPECT_EQ(PresentedPixel(*run, 10, 5), ColourText(kOn));
    // Pixel 0,0 is the transparent one, so a point inside the rectangle still misses the toggle.
    EXPECT_EQ(toggle->HitTest(0, 0), nullptr);
    EXPECT_EQ(toggle->HitTest(10, 5), toggle);
    Press(*run, 10, 5);
    EXPECT_FALSE(toggle->GetState());
    // A second press before the release is ignored.
    EXPECT_TRUE(toggle->MouseDown(10, 5, false, false));
    EXPECT_FALSE(toggle->GetState());
    Release(*run, 10, 5);
    EXPECT_EQ(PresentedPixel(*run, 10, 5), ColourText(kOff));
    Press(*run, 10, 5);
    Release(*run, 10, 5);
    EXPECT_TRUE(toggle->GetState());
}

TEST(ToggleTest, LabelIsCentredOverThePictures)
{
    auto run = ToggleRun("", std::string(kPictures) + R"(<TEXT DisplayString="Ok" AppFont="Body"/>)");
    ASSERT_TRUE(run->GetInitResult());
    FUiToggle* toggle = FindControl<FUiToggle>(*run, "W.T");
    ASSERT_NE(toggle, nullptr);
    FIUiObject* label = toggle->GetLabel();
    ASSERT_NE(label, nullptr);
    const FRect outer = toggle->GetRect();
    const FRect inner = label->GetRect();
    // An empty label could pass the centring checks below without proving anything.
    ASSERT_GT(inner.Width(), 0);
    ASSERT_GT(inner.Height(), 0);
    EXPECT_GE(outer.Width(), 30);
    // Half of the spare width, rounded down: a label 14 wide in a toggle 30 wide would start at 8.
    EXPECT_EQ(inner.left - outer.left, (outer.Width() - inner.Width()) / 2);
    EXPECT_EQ(inner.top - outer.top, (outer.Height() - inner.Height()) / 2);
    // The label does not take the clicks of the pictures.
    Press(*run, 1, 1);
    Release(*run, 1, 1);
    EXPECT_FALSE(toggle->GetState());
}

TEST(ToggleTest, RadioButtonTurnsOnOnceAndSendsItsMessage)
{
    auto run = ToggleRun(R"(Type="RadioButton" InitialState="false")",
                         std::string(kPictures) + R"(<ONRELAY Relay="Probe" Message="Chosen"/>)");
    ASSERT_TRUE(run->GetInitResult());
    FUiToggle* toggle = FindControl<FUiToggle>(*run, "W.T");
    ASSERT_NE(toggle, nullptr);
    FProbeObject* probe = CheckboxProbe();
    probe->Clear();
    Press(*run, 10, 5);
    Release(*run, 10, 5);
    EXPECT_EQ(TakeProbeMessages(probe), "Chosen");
    Press(*run, 10, 5);
    Release(*run, 10, 5);
    EXPECT_TRUE(toggle->GetState());
    // The toggle was already on, so the second click neither turns it off nor sends the message
    // again.
    EXPECT_EQ(TakeProbeMessages(probe), "");
    EXPECT_TRUE(CheckboxSend(toggle, "Off"));
    EXPECT_TRUE(CheckboxSend(toggle, "On"));
    // Ends on off, so that the next click is a real change and must send "Chosen" once more.
    EXPECT_TRUE(CheckboxSend(toggle, "Off"));
    EXPECT_EQ(TakeProbeMessages(probe), "");
    EXPECT_FALSE(toggle->GetState());
    Press(*run, 10, 5);
    Release(*run, 10, 5);
    EXPECT_EQ(TakeProbeMessages(probe), "Chosen");
    EXPECT_FALSE(CheckboxSend(toggle, "Flip"));
}

TEST(ToggleTest, WithoutBothPicturesThereIsNoToggleAndAnUnknownRelayIsReported)
{
    auto run = ToggleRun("", R"(<ON File_Image="tab_on.png"/>)");
    ASSERT_TRUE(run->GetInitResult());
    EXPECT_EQ(FindWidget(*run, "W.T"), nullptr);

    auto unresolved = ToggleRun(R"(Type="Tab" InitialState="false")",
                                std::string(kPictures) + R"(<ONRELAY Relay="Nobody" Message="Chosen"/>)");
    FUiToggle* toggle = FindControl<FUiToggle>(*unresolved, "W.T");
    ASSERT_NE(toggle, nullptr);
    // No object is called "Nobody", so connecting reports failure, but the toggle stays usable and
    // the press below still turns it on.
    EXPECT_FALSE(toggle->ConnectRelays());
    EXPECT_TRUE(toggle->MouseDown(10, 5, false, false));
    EXPECT_TRUE(toggle->GetState());
}

} // namespace
