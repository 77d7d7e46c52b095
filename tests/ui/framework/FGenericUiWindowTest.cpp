/*
 * Runs small UI scripts on a headless desktop and checks the windows that come out of them:
 * geometry, presented pixels, closing, saved state, input routing and window class instances.
 * Nearly every test builds an FUiTestApp from script text, looks windows up by name, then acts by
 * relay message, direct call or injected input. Queued work takes effect when the queue is pumped
 * and drawing when the window updates or ticks, so those steps come before the checks. The desktop
 * (queue, quit flag, message boxes) and the probe log are shared, so tests clear them before the
 * step they measure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FTestBlock.h"
#include "FUiObjectFactory.h"
#include "FUiScriptLimits.h"
#include "FUiTestApp.h"
#include "FUiWindowClass.h"

namespace
{

// Wraps window tags in a root element. The root name TestApp is relied on elsewhere: it is the
// relay name of the application, the stem of the state file and the prefix of saved entries such
// as "TestApp.W". Both arguments are pasted in unescaped, so they must already be valid markup.
std::string WindowScript(const std::string& body, const std::string& rootAttributes = "")
{
    return "<UI_SCRIPT Name=\"TestApp\" HasPersistantDataStore=\"true\" " + rootAttributes + ">" + body +
           "</UI_SCRIPT>";
}

// Gives null when the name is unknown or the window is of another type. Many callers use the
// result unchecked, so a wrong name in a script shows up as a crash and not as a failed
// expectation.
FGenericUiWindow* Window(FUiTestApp& run, const char* name)
{
    return dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString(name)));
}

// Passes null through, so Os(Window(run, "W")) can be nested and the result checked once.
FHeadlessUiWindow* Os(FGenericUiWindow* window)
{
    return window ? dynamic_cast<FHeadlessUiWindow*>(window->GetOsWindow()) : nullptr;
}

// "r,g,b,a" of a presented pixel.
std::string Pixel(FHeadlessUiWindow* os, int x, int y)
{
    // The pixel is packed with alpha in the top byte, then red, green and blue. For example
    // 0xFF102030 becomes "16,32,48,255". The value is unsigned, so the shift by 24 leaves alpha
    // alone without a mask.
    const uint32_t p = os->GetPixel(x, y);
    return std::to_string((p >> 16) & 0xFF) + "," + std::to_string((p >> 8) & 0xFF) + "," +
           std::to_string(p & 0xFF) + "," + std::to_string(p >> 24);
}

// The shared log since the last call, without Post-Creation lines.
std::vector<std::string> TakeLog()
{
    std::vector<std::string> log;
    for (const std::string& entry : FProbeObject::SharedLog()) {
        if (entry.find("Post Creation") == std::string::npos)
            log.push_back(entry);
    }
    // Clears everything, including the lines that were filtered out above. Tests therefore also
    // call this just to throw away what setup or an earlier step logged.
    FProbeObject::SharedLog().clear();
    return log;
}

TEST(GenericUiWindowTest, DefaultLookIsAFixedGreyPanel)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="W"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiWindow* window = Window(run, "W");
    HeadlessPumpUntilIdle();
    // Presents what is dirty; the pixels are read from the OS window, so this has to come first.
    window->UpdateIfInvalid();
    FHeadlessUiWindow* os = Os(window);
    ASSERT_TRUE(os && os->IsShown());
    FRect rect;
    window->GetWindowRect(rect);
    EXPECT_EQ(rect.Width(), 200);
    EXPECT_EQ(rect.Height(), 100);
    EXPECT_FALSE(window->IsResizable());
    // Steps inward along the diagonal: a black outer ring, two grey rings one pixel wide each,
    // then the panel's fill. The last check at (199, 99) is the far corner of a 200 by 100 window,
    // counting from 0.
    EXPECT_EQ(Pixel(os, 0, 0), "0,0,0,255");
    EXPECT_EQ(Pixel(os, 1, 1), "140,140,140,255");
    EXPECT_EQ(Pixel(os, 2, 2), "210,210,210,255");
    EXPECT_EQ(Pixel(os, 100, 50), "245,245,245,255");
    EXPECT_EQ(Pixel(os, 199, 99), "0,0,0,255");
    int w = 0, h = 0;
    window->GetMinSize(w, h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 20);
}

TEST(GenericUiWindowTest, PlainLookSizesAndFrame)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="Empty" BgColor="#102030"/>
        <WINDOW Name="Framed" BgColor="#E0E0E0" FrameColor="#000000" FrameThickness="2" DX="1" DY="1">
          <BLOCK Name="B" X="10" Y="10" W="5" H="5" Color="#00FF00"/></WINDOW>)"));
    ASSERT_TRUE(run.GetInitResult());
    HeadlessPumpUntilIdle();
    FRect rect;
    Window(run, "Empty")->GetWindowRect(rect);
    EXPECT_EQ(rect.Width(), 200); // no objects: 200 by 100
    EXPECT_EQ(rect.Height(), 100);
    EXPECT_TRUE(Window(run, "Empty")->IsResizable());
    FGenericUiWindow* framed = Window(run, "Framed");
    framed->GetWindowRect(rect);
    EXPECT_EQ(rect.Width(), 1); // the block asks for no room: DX stands
    FHeadlessUiWindow* os = Os(framed);
    // The temporary vector lives until the end of this statement, which is long enough only
    // because the message is handled inside the call. A queued message would need storage that
    // outlives it.
    framed->UiRelayMessage(FWideString("Resize"), std::vector<int>{40, 30}.data());
    HeadlessPumpUntilIdle();
    framed->UpdateIfInvalid();
    // A frame two pixels thick covers indexes 0 and 1, so (2, 2) is the first background pixel,
    // 0xE0 being 224. The point (12, 12) lies in the 5 by 5 block whether its offset of 10 counts
    // from the window edge (10 to 14) or from inside the frame (12 to 16).
    EXPECT_EQ(Pixel(os, 1, 1), "0,0,0,255");
    EXPECT_EQ(Pixel(os, 2, 2), "224,224,224,255");
    EXPECT_EQ(Pixel(os, 12, 12), "0,255,0,255");
}

TEST(GenericUiWindowTest, ReLayoutHoldsTheClientWithinTheCap)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="W" BgColor="#E0E0E0" DX="30" DY="20">
          <BLOCK Name="B" X="0" Y="0" W="5" H="5"/></WINDOW>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiWindow* window = Window(run, "W");
    ASSERT_NE(window->GetFirstObject(), nullptr);
    // An object that asks for more room than any window may have.
    window->GetFirstObject()->GetLayoutObject(true)->m_iMinSize = 3 * kMaxUiWindowSide;
    // Zero steps ask for a new layout without any resize. The width is then driven by the object's
    // minimum of three times the cap and must be cut to the cap, while the height keeps the
    // script's 20, because the minimum was set on the horizontal layout only.
    window->ReInitLayout(0, 0);
    FRect rect;
    Os(window)->GetWindowRect(rect);
    EXPECT_EQ(rect.Width(), kMaxUiWindowSide);
    EXPECT_EQ(rect.Height(), 20);
    // A shrink by a huge negative step (a grow) is capped too, without overflow.
    window->GetFirstObject()->GetLayoutObject(true)->m_iMinSize = 0;
    // The arguments are amounts to shrink by. The width goes from the cap to cap - (cap - 30) =
    // 30. For the height, 20 minus the smallest int is 2147483668, which is beyond the int range,
    // so the sum must be clamped or widened before it is stored.
    window->ReInitLayout(kMaxUiWindowSide - 30, std::numeric_limits<int>::min());
    Os(window)->GetWindowRect(rect);
    EXPECT_EQ(rect.Width(), 30);
    EXPECT_EQ(rect.Height(), kMaxUiWindowSide);
}

TEST(GenericUiWindowTest, SkinnedWindowStretchesItsSkinWithFixedCorners)
{
    FUiTestApp run(WindowScript(
        R"(<WINDOW Name="W" BgImage="window_skin.png" BgX0="4" BgX1="59" BgY0="4" BgY1="43"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiWindow* window = Window(run, "W");
    EXPECT_TRUE(window->IsResizable());
    // Advancing the clock by 10 makes the window tick, and the tick draws too, so no explicit
    // UpdateIfInvalid is needed here.
    HeadlessAdvanceTime(10);
    FHeadlessUiWindow* os = Os(window);
    EXPECT_EQ(Pixel(os, 0, 0), "255,0,0,255"); // the skin's marked corner pixel, unscaled
    // The neighbour of the marked corner pixel must already have the skin's plain colour. If
    // corners were stretched along with the middle, red could spread into this pixel.
    EXPECT_EQ(Pixel(os, 1, 1), "40,80,120,255");
    EXPECT_EQ(Pixel(os, 150, 70), "40,80,120,255");
    EXPECT_EQ(Pixel(os, 199, 99), "40,80,120,255");
}

TEST(GenericUiWindowTest, SavedStateIsReadCorrectedAndWritten)
{
    // The false leaves Init to the test, so that the state file can be written before the
    // application reads it.
    FUiTestApp run(WindowScript(R"(<WINDOW Name="W" BgColor="#FFFFFF" _SaveState="true"/>)"), false);
    run.WriteAppDataFile("TestApp.state.xml",
                         "<STATE><PERDATA Name=\"TestApp.W\" X=\"0\" Y=\"-5\" Dx=\"5\" Dy=\"5\"/></STATE>");
    ASSERT_TRUE(run.Init());
    FGenericUiWindow* window = Window(run, "W");
    FRect rect;
    window->GetWindowRect(rect);
    // Both parts of the saved entry are corrected: position (0, -5) is raised to (1, 1), and the 5
    // by 5 size gives way to 200 by 100. Right and bottom are exclusive, hence 1 + 200 = 201 and 1
    // + 100 = 101.
    EXPECT_EQ(rect, FRect(1, 1, 201, 101));
    int to[2] = {300, 200};
    window->UiRelayMessage(FWideString("Move"), to);
    // The entry is live: moves and resizes are recorded in it as they happen, and the same pointer
    // is read again after the resize below.
    FPropList* entry = run.GetApp()->GetPersistentData(FWideString("TestApp.W"));
    EXPECT_EQ(entry->GetInt("X", 0), 300);
    EXPECT_EQ(entry->GetInt("Y", 0), 200);
    int size[2] = {320, 240};
    window->UiRelayMessage(FWideString("Resize"), size);
    EXPECT_EQ(entry->GetInt("Dx", 0), 320);
    // The state file is read back only after Finish, which ends the run. The saved values must be
    // those of the last move and resize, not the corrected ones from the start.
    run.Finish();
    auto state = run.ReadStateFile();
    ASSERT_TRUE(state);
    FPropList* saved = state->GetFirstChild();
    EXPECT_EQ(saved->GetInt("Dy", 0), 240);
    EXPECT_EQ(saved->GetInt("X", 0), 300);
}

// A tool window leaves the screen with its owner and comes back with it, still wanted;
// shown while its owner is away, it waits for it. Other owned windows stay as they are.
TEST(GenericUiWindowTest, ToolWindowsFollowTheirOwner)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="Owner" _Visible="false"/>
        <WINDOW Name="Tool" _Parent="Owner" _ToolWindow="true" _Visible="false"/>
        <WINDOW Name="Plain" _Parent="Owner" _Visible="true"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiWindow* owner = Window(run, "Owner");
    FGenericUiWindow* tool = Window(run, "Tool");
    FGenericUiWindow* plain = Window(run, "Plain");
    ASSERT_TRUE(owner && tool && plain);
    // The owner is still hidden. IsVisible reports what was asked for, while IsOnScreen and the OS
    // window report what is really displayed, so the two disagree until the owner appears.
    tool->SetVisible(true);
    EXPECT_TRUE(tool->IsVisible());
    EXPECT_FALSE(tool->IsOnScreen());
    EXPECT_FALSE(Os(tool)->IsShown());
    owner->SetVisible(true);
    EXPECT_TRUE(tool->IsOnScreen());
    EXPECT_TRUE(Os(tool)->IsShown());
    owner->SetVisible(false);
    EXPECT_TRUE(tool->IsVisible());
    EXPECT_FALSE(Os(tool)->IsShown());
    EXPECT_TRUE(Os(plain)->IsShown());
    // Hiding the tool while its owner is away withdraws the wish itself, so the owner's return
    // must not bring it back.
    tool->SetVisible(false);
    owner->SetVisible(true);
    EXPECT_FALSE(Os(tool)->IsShown());
}

TEST(GenericUiWindowTest, DirtyListMergesAndOnlyDirtyAreasArePresented)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="W" BgColor="#FFFFFF" DX="100" DY="100"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiWindow* window = Window(run, "W");
    HeadlessPumpUntilIdle();
    window->UpdateIfInvalid();
    FHeadlessUiWindow* os = Os(window);
    // Forgets the first full paint; otherwise its rectangle would be counted with those of the
    // updates below.
    os->ClearPresented();

    const FRect a(10, 10, 20, 20);
    window->Invalidate(&a);
    window->Invalidate(&a);
    EXPECT_EQ(window->GetDirtyList().size(), 1u);
    const FRect below(10, 21, 20, 30); // one pixel apart, same sides
    window->Invalidate(&below);
    ASSERT_EQ(window->GetDirtyList().size(), 1u);
    // The first area ends before row 20 and the second starts at row 21. The merged rectangle
    // takes in the gap row as well, so a little more is redrawn but only one area is presented.
    EXPECT_EQ(window->GetDirtyList()[0], FRect(10, 10, 20, 30));
    const FRect apart(50, 50, 60, 60);
    window->Invalidate(&apart);
    EXPECT_EQ(window->GetDirtyList().size(), 2u);
    window->UpdateIfInvalid();
    // Exactly the two entries of the dirty list are presented, in list order, and not the whole
    // window or one rectangle around both.
    EXPECT_EQ(os->GetPresented(), (std::vector<FRect>{FRect(10, 10, 20, 30), FRect(50, 50, 60, 60)}));

    os->ClearPresented();
    window->UiRelayMessage(FWideString("Disable Window Display."), nullptr);
    window->Invalidate(&a);
    window->UpdateIfInvalid();
    EXPECT_TRUE(os->GetPresented().empty());
    // Enabling presents at once: the check follows without a pump or an UpdateIfInvalid in
    // between.
    window->UiRelayMessage(FWideString("Enable Window Display & Redraw All."), nullptr);
    EXPECT_FALSE(os->GetPresented().empty());
}

TEST(GenericUiWindowTest, CloseMatrix)
{
    // One way of closing a window and what should come of it. The keys are attributes pasted into
    // the tag, and instance chooses between a window class instance and a plain window.
    struct Case {
        const char* keys;
        bool instance;
        const char* message; // "Close", "InternalClose" or "os" (the user closes the window)
        const char* outcome; // "event", "hidden", "gone"
    };
    // The rows fix an order of precedence: _MessageOnClose wins over _HideOnClose, as the first
    // row sets both and expects only the event, and a window with neither is destroyed. Who asks
    // for the close, and whether the window is an instance, must not change that.
    const Case cases[] = {
        {"_MessageOnClose=\"true\" _HideOnClose=\"true\"", false, "Close", "event"},
        {"_MessageOnClose=\"true\"", true, "InternalClose", "event"},
        {"_MessageOnClose=\"true\"", false, "os", "event"},
        {"_HideOnClose=\"true\"", false, "Close", "hidden"},
        {"_HideOnClose=\"true\"", true, "os", "hidden"},
        {"", false, "Close", "gone"},
        {"", false, "InternalClose", "gone"},
        {"", true, "Close", "gone"},
        {"", true, "os", "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + (c.instance ? " instance " : " window ") + c.message);
        // The close event has a target in every case, even where it should stay silent. An outcome
        // other than "event" therefore comes from the keys and not from a missing handler.
        const std::string tag = std::string("<") + (c.instance ? "WINDOWCLASS" : "WINDOW") + " Name=\"C\" " +
                                c.keys + "><ON_CLOSE_PRESSED Relay=\"Probe\" Message=\"Pressed\"/></" +
                                (c.instance ? "WINDOWCLASS" : "WINDOW") + ">";
        FUiTestApp run(WindowScript("<PROBE Name=\"Probe\"/><WINDOW Name=\"Main\"/>" + tag));
        ASSERT_TRUE(run.GetInitResult());
        FGenericUiWindow* window = nullptr;
        if (c.instance) {
            // CreateWindow takes an array of two names, the class and then the parent. No window
            // in this script bears the second name, so the instance gets no parent from it.
            FWideString names[2] = {FWideString("C"), FWideString("NoParent")};
            run.GetApp()->UiRelayMessage(FWideString("CreateWindow"), names);
            window = dynamic_cast<FGenericUiWindow*>(
                run.GetApp()->FindWindowClass(FWideString("C"))->GetTopInstance());
        } else {
            window = Window(run, "C");
        }
        ASSERT_NE(window, nullptr);
        HeadlessPumpUntilIdle();
        FHeadlessUiWindow* os = Os(window);
        // The flag belongs to the shared desktop. It is cleared after setup so that the check
        // below sees only the effect of this case's close.
        GetHeadlessDesktop().quit = false;
        // The two messages are posted to the queue, so the window is closed from within the loop
        // rather than under a direct call from the test. After the pump, window may point to a
        // destroyed object and must not be used again.
        if (std::string(c.message) == "os")
            os->InjectClose();
        else
            GetHeadlessDesktop().queue.push_back(
                [window, c] { window->UiRelayMessage(FWideString(c.message), nullptr); });
        HeadlessPumpUntilIdle();
        // The order of the tests matters. The event is looked for first, then the OS window is
        // searched for by address in the desktop's list, and only if it is still there is it
        // dereferenced for IsShown. Calling IsShown earlier would touch a destroyed window in the
        // "gone" cases.
        const std::string outcome =
            FProbeObject::FindLive("Probe")->GetMessages().find("Pressed") != std::string::npos
                ? "event"
                : (std::find(GetHeadlessDesktop().windows.begin(), GetHeadlessDesktop().windows.end(), os) ==
                           GetHeadlessDesktop().windows.end()
                       ? "gone"
                       : (os->IsShown() ? "shown" : "hidden"));
        EXPECT_EQ(outcome, c.outcome);
        // Only a plain window ends the loop when it goes; class instances never do.
        EXPECT_EQ(GetHeadlessDesktop().quit, outcome == "gone" && !c.instance);
        if (c.instance && outcome == "gone") {
            EXPECT_EQ(run.GetApp()->FindWindowClass(FWideString("C"))->GetTopInstance(), nullptr);
        }
    }
}

TEST(GenericUiWindowTest, ShowingFiresAroundTheOsAndHoldsHidden)
{
    FUiTestApp run(WindowScript(R"(<PROBE Name="P"/><WINDOW Name="W" _Visible="false">
        <ON_BEING_SHOWN Relay="P" Message="BeingShown"/><ON_BEEN_HIDDEN Relay="P" Message="BeenHidden"/></WINDOW>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiWindow* window = Window(run, "W");
    FHeadlessUiWindow* os = Os(window);
    FProbeObject* probe = FProbeObject::FindLive("P");
    std::vector<std::string> seen;
    // Records whether the OS window is on screen at the moment each event arrives, which the
    // probe's own list of messages could not tell.
    probe->SetOnMessage(
        [&](const FProbeRecord& r) { seen.push_back(r.message + (os->IsShown() ? " shown" : " hidden")); });
    bool yes = true, no = false;
    window->UiRelayMessage(FWideString("SetVisibility"), &yes);
    window->UiRelayMessage(FWideString("SetVisibility"), &yes); // unchanged: nothing
    window->UiRelayMessage(FWideString("SetVisibility"), &no);
    // ON_BEING_SHOWN fires before the OS window appears and ON_BEEN_HIDDEN after it has gone, so
    // both see it hidden. The repeated "yes" adds nothing, which leaves two entries for three
    // messages.
    EXPECT_EQ(seen, (std::vector<std::string>{"BeingShown hidden", "BeenHidden hidden"}));
    // A Show that arrives during the hold is remembered, not dropped: the window stays off screen
    // until ReleaseHold and then appears without a second Show.
    window->HoldHidden();
    window->UiRelayMessage(FWideString("Show"), nullptr);
    EXPECT_FALSE(os->IsShown());
    window->ReleaseHold();
    EXPECT_TRUE(os->IsShown());
    // The callback refers to locals that are destroyed before run is, so it must be detached
    // before the application's shutdown can send further messages.
    probe->SetOnMessage(nullptr);
}

// Sets up one 200 by 100 window for the input tests. Back fills it, A covers x and y from 10 to
// 49, and Pop covers x from 100 to 139. Back comes first, so it wins over the other two unless one
// of them is made the popup. Only A offers drag data and only Back accepts drops. The raw window
// pointers are borrowed from the application and live no longer than m_run.
class WindowInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_run =
            std::make_unique<FUiTestApp>(WindowScript(R"(<WINDOW Name="W" BgColor="#FFFFFF" DX="200" DY="100">
              <BLOCK Name="Back" X="0" Y="0" W="200" H="100" Color="#FFFFFF" AcceptDrop="true"/>
              <BLOCK Name="A" X="10" Y="10" W="40" H="40" Color="#FF0000" DragData="photo"/>
              <BLOCK Name="Pop" X="100" Y="10" W="40" H="40" Color="#0000FF"/>
              <ON_CTRL_E Relay="Probe" Message="CtrlE"/><ON_CTRL_Q Relay="Probe" Message="CtrlQ"/>
              <ON_CTRL_I Relay="Probe" Message="CtrlI"/><ON_CTRL_SHIFT_F Relay="Probe" Message="CtrlShiftF"/>
              <ON_CTRL_SHIFT_X Relay="Probe" Message="CtrlShiftX"/>
            </WINDOW><PROBE Name="Probe"/><BLOCK Name="Top"/>)",
                                                      "File_DragAndDropCursorNo=\"cursor_no.png\" "
                                                      "File_DragAndDropCursorYes=\"cursor_yes.png\""),
                                         false);
        // The accepting cursor white, so that the two can be told apart.
        WriteTestPng(m_run->GetScriptFolder().Join("cursor_yes.png"), 16, 16, FUiColor(255, 255, 255, 255),
                     FUiColor(255, 255, 255, 255));
        // Comes after the cursor image is written, because the script names that file. A failed
        // ASSERT in SetUp keeps the test body from running, so tests may use m_window and m_os
        // without checking them.
        ASSERT_TRUE(m_run->Init());
        m_window = Window(*m_run, "W");
        m_os = Os(m_window);
        HeadlessPumpUntilIdle();
        TakeLog();
    }
    // Looks a block up by its path, so "A" becomes "W.A". An unknown name or a relay that is not
    // an object gives null.
    FIUiObject* Block(const char* name)
    {
        return dynamic_cast<FIUiObject*>(
            m_window->GetUiRelay(FWideString((std::string("W.") + name).c_str())));
    }
    // Block lines only ("A:down"), without enter and leave when asked.
    std::vector<std::string> Log(bool withHover = true)
    {
        // Empties the shared log through TakeLog, so lines left out here are gone and cannot be
        // fetched by a second call with other arguments.
        std::vector<std::string> log;
        for (const std::string& entry : TakeLog()) {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // test for the prefix.
            if (entry.rfind("Probe:", 0) == 0)
                continue;
            if (withHover ||
                (entry.find(":enter") == std::string::npos && entry.find(":leave") == std::string::npos))
                log.push_back(entry);
        }
        return log;
    }
    std::unique_ptr<FUiTestApp> m_run;
    FGenericUiWindow* m_window = nullptr;
    FHeadlessUiWindow* m_os = nullptr;
};

TEST_F(WindowInputTest, HoverFollowsThePointerAndLeavesWithIt)
{
    // The first two points also lie within A, the third only within Back. The object found stays
    // the same throughout, so three moves must log a single enter.
    m_os->InjectMouseMove(20, 20);
    m_os->InjectMouseMove(25, 25);
    m_os->InjectMouseMove(150, 90);
    HeadlessPumpUntilIdle();
    // Back is the first top-level object and covers everything, so it takes the hover.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Back:enter"}));
    m_os->InjectPointerLeft();
    HeadlessPumpUntilIdle();
    EXPECT_EQ(Log(), (std::vector<std::string>{"Back:leave"}));
    EXPECT_EQ(m_window->GetHoverObject(), nullptr);
}

TEST_F(WindowInputTest, PopupGetsThePointerFirstAndAClickOutsideClosesIt)
{
    // Back covers the whole window and would normally take the pointer everywhere. Only as the
    // popup can Pop be found at (110, 20).
    m_window->SetPopupObject(Block("Pop"), true);
    m_os->InjectMouseMove(110, 20);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(m_window->GetHoverObject(), Block("Pop"));
    TakeLog();
    // Lies to the left of Pop, whose columns start at 100, and so counts as a click outside. The
    // popup has to be closed before the press is passed on, which is why the order of the first
    // two log lines is checked.
    m_os->InjectMouseDown(20, 20);
    m_os->InjectMouseUp(20, 20);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(m_window->GetPopupObject(), nullptr);
    const auto log = Log(false);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Pop:popup closed");
    EXPECT_EQ(log[1], "Back:down"); // the click still reaches what lies below
}

TEST_F(WindowInputTest, DragStartsBeyondThreePixelsAndDropsOnlyWhereAccepted)
{
    // Drags need the object under the pointer to offer data: make A the hover object.
    m_window->SetPopupObject(Block("A"), true);
    m_os->InjectMouseDown(20, 20);
    // The distance is measured on each axis, not along the line: (23, 23) is 3 away both ways and
    // does not start a drag, although the straight distance is about 4.2. The next move, 4 along x
    // alone, does.
    m_os->InjectMouseMove(23, 23); // 3 pixels: not yet
    HeadlessPumpUntilIdle();
    EXPECT_EQ(m_os->GetCursor(), "arrow");
    m_os->InjectMouseMove(24, 20); // 4 pixels: dragging, over A which refuses
    HeadlessPumpUntilIdle();
    EXPECT_NE(m_os->GetCursor(), "arrow");
    const std::string refused = m_os->GetCursor();
    // With A no longer the popup, the next point is searched for in the usual way and finds Back.
    // The drag goes on, as it belongs to the press and not to the popup.
    m_window->SetPopupObject(Block("A"), false);
    m_os->InjectMouseMove(150, 80); // over Back, which accepts
    HeadlessPumpUntilIdle();
    // This can only tell the cursors apart because the fixture gives the accepting one its own
    // white image.
    EXPECT_NE(m_os->GetCursor(), refused);
    TakeLog();
    m_os->InjectMouseUp(150, 80);
    HeadlessPumpUntilIdle();
    const auto log = Log(false);
    // The text after "drop" is A's DragData, which shows that the data travelled from the pressed
    // object to the one under the pointer at release.
    EXPECT_NE(std::find(log.begin(), log.end(), "Back:drop photo"), log.end());
    EXPECT_EQ(m_os->GetCursor(), "arrow");
}

TEST_F(WindowInputTest, DoubleClickEndsADrag)
{
    m_window->SetPopupObject(Block("A"), true);
    m_os->InjectMouseDown(20, 20);
    m_os->InjectMouseMove(30, 30);
    HeadlessPumpUntilIdle();
    ASSERT_NE(m_os->GetCursor(), "arrow");
    // The last argument is the click count. The second click must both cancel the running drag,
    // which brings the arrow back, and still reach A as a double click.
    m_os->InjectMouseDown(30, 30, 2);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(m_os->GetCursor(), "arrow");
    const auto log = Log(false);
    EXPECT_NE(std::find(log.begin(), log.end(), "A:double"), log.end());
}

TEST_F(WindowInputTest, MovesAndResizesFromTheOsFireWithTheirValues)
{
    FProbeObject* probe = FProbeObject::FindLive("Probe");
    // Targets are added at run time, since the fixture's script has no handlers for these two
    // events.
    m_window->FindEvent("ON_MOVE")->AddTarget(FWideString("Moved"), probe);
    m_window->FindEvent("ON_RESIZE")->AddTarget(FWideString("Resized"), probe);
    std::vector<std::string> values;
    probe->SetOnMessage([&](const FProbeRecord& r) {
        // The event's data is a pair of ints, x and y for a move and width and height for a
        // resize. It is turned into text during the callback, so the pointer is not kept.
        const int* pair = static_cast<const int*>(r.pointer);
        values.push_back(r.message + " " + std::to_string(pair[0]) + "," + std::to_string(pair[1]));
    });
    // No pump follows: both events must fire before Move and SetClientSize return.
    m_os->Move(300, 200);
    m_os->SetClientSize(150, 90);
    probe->SetOnMessage(nullptr);
    EXPECT_EQ(values, (std::vector<std::string>{"Moved 300,200", "Resized 150,90"}));
}

TEST_F(WindowInputTest, WheelGoesToCaptureElseHover)
{
    // No mouse move came before this, so the wheel's own position has to find the object. The
    // enter that may go with it is filtered out by Log(false).
    m_os->InjectWheel(20, 20, -2);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(Log(false), (std::vector<std::string>{"Back:wheel -2"}));
    m_window->SetMouseCapture(Block("Pop"), true);
    // Capture has one holder at a time. A's request is refused while Pop has it, and the next
    // wheel goes to Pop even though (20, 20) is outside its area.
    EXPECT_FALSE(m_window->SetMouseCapture(Block("A"), true));
    m_os->InjectWheel(20, 20, 1);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(Log(false), (std::vector<std::string>{"Pop:wheel 1"}));
}

TEST_F(WindowInputTest, KeysGoToTheKeyboardObjectAndWindowEvents)
{
    FProbeObject* probe = FProbeObject::FindLive("Probe");
    probe->Clear();
    m_window->SetKeyboardObject(Block("A"), true);
    struct Case {
        uint16_t code;
        bool ctrl, shift;
        std::vector<std::string> blocks;
        const char* events;
    };
    const Case cases[] = {
        {5, true, false, {"A:key 5"}, "CtrlE"},
        {5, true, true, {"A:key 5"}, ""}, // Ctrl+Shift+E fires nothing
        {17, true, false, {"A:key 17"}, "CtrlQ"},
        {9, true, false, {"A:key 9"}, "CtrlI"},
        {6, true, true, {}, "CtrlShiftF"},
        {24, true, true, {}, "CtrlShiftX"},
        {65, false, false, {"A:key 65"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The probe's messages pile up, so without this each case would also see the events of the
        // earlier ones.
        probe->Clear();
        m_os->InjectKey(c.code, c.ctrl, c.shift);
        HeadlessPumpUntilIdle();
        EXPECT_EQ(Log(false), c.blocks);
        EXPECT_EQ(probe->GetMessages(), c.events);
    }
    // Escape goes to nobody, and never closes a window whose closing ends the program.
    GetHeadlessDesktop().quit = false;
    m_os->InjectKey(27);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(Log(false), std::vector<std::string>{});
    EXPECT_FALSE(GetHeadlessDesktop().quit);
}

TEST_F(WindowInputTest, TicksCarryWholeMilliseconds)
{
    // The whole 37 milliseconds arrive in one tick that carries the elapsed time, not in several
    // ticks of a fixed length.
    HeadlessAdvanceTime(37);
    const auto log = Log(false);
    // The first window ticks the application's own objects first.
    EXPECT_EQ(log, (std::vector<std::string>{"Top:tick 37", "Back:tick 37", "A:tick 37", "Pop:tick 37"}));
    HeadlessAdvanceTime(5); // not due yet
    EXPECT_TRUE(Log(false).empty());
}

TEST(GenericUiWindowTest, DisabledChildrenShowTheTintAndRunTheBusyAnimation)
{
    FUiTestApp run(
        WindowScript(R"(<WINDOW Name="W" BgColor="#FFFFFF" DX="100" DY="60" _DrawDisabledColor="true">
          <BLOCK Name="Work" X="0" Y="0" W="1" H="1" Color="#FFFFFF"/>
          <FILMSTRIP Name="Busy" X="0" Y="0" W="10" H="10" Color="#FF0000"/>
          <FILMSTRIP Name="Second"/></WINDOW>)"),
        false);
    // Any object type stands in for the animation.
    run.GetApp()->GetUiObjectFactory()->Register("FILMSTRIP", new FUiObjectCreatorOf<FTestBlock>);
    // The type is registered before Init, because the script's FILMSTRIP tags need a creator when
    // the objects are built.
    ASSERT_TRUE(run.Init());
    FGenericUiWindow* window = Window(run, "W");
    FHeadlessUiWindow* os = Os(window);
    HeadlessAdvanceTime(10);
    EXPECT_EQ(Pixel(os, 50, 30), "255,255,255,255");
    TakeLog();
    bool off = false;
    // The flag is captured by reference and is read when the queue runs, so it has to stay in
    // scope until the pump below.
    GetHeadlessDesktop().queue.push_back(
        [&] { window->UiRelayMessage(FWideString("EnableWindowsChildren"), &off); });
    HeadlessPumpUntilIdle();
    HeadlessAdvanceTime(10);
    // The script has two FILMSTRIP objects, but only the first one plays. Second must leave no
    // line at all, while the disabled Work block goes on ticking.
    const auto log = TakeLog();
    // The animation is not a child like the others: it only plays and ticks while the tree is disabled.
    EXPECT_EQ(log, (std::vector<std::string>{"Busy:msg Play", "Work:tick 10", "Busy:tick 10"}));
    EXPECT_EQ(Pixel(os, 50, 30), "127,127,127,255"); // white under the default tint, black at half
    EXPECT_EQ(Pixel(os, 5, 5), "255,0,0,255");       // the animation drawn over the tint
    // The animation cannot be reached by its path either, so scripts cannot send it messages as
    // they can to a child.
    EXPECT_EQ(window->GetUiRelay(FWideString("W.Busy")), nullptr);
}

TEST(GenericUiWindowTest, TitleEnablingAndCursorCommands)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="W" BgColor="#FFFFFF" DX="100" DY="60" WindowTitle="Browser">
          <BLOCK Name="Work" X="0" Y="0" W="10" H="10" Color="#FFFFFF"/></WINDOW>)",
                                R"(File_WaitCursor="cursor_yes.png" WaitCursor_X="3" WaitCursor_Y="4")"),
                   false);
    WriteTestPng(run.GetScriptFolder().Join("cursor_yes.png"), 16, 16, FUiColor(255, 255, 255, 255),
                 FUiColor(255, 255, 255, 255));
    ASSERT_TRUE(run.Init());
    HeadlessPumpUntilIdle();
    FGenericUiWindow* window = Window(run, "W");
    FHeadlessUiWindow* os = Os(window);
    ASSERT_NE(os, nullptr);
    // Returns what the window returns, which is whether it handled the message.
    auto command = [&](const char* message, void* data) {
        return window->UiRelayMessage(FWideString(message), data);
    };

    FWideString postfix(" - IMG_0001");
    EXPECT_TRUE(command("SetTitlePostfix", &postfix));
    EXPECT_EQ(os->GetTitle(), "Browser - IMG_0001");
    // Each postfix replaces the one before it. It is joined to the title from the script and not
    // to the title shown at the moment, so repeated calls do not pile up.
    FWideString none;
    EXPECT_TRUE(command("SetTitlePostfix", &none));
    EXPECT_EQ(os->GetTitle(), "Browser");

    bool no = false, yes = true;
    EXPECT_TRUE(command("EnableWindow", &no));
    EXPECT_FALSE(os->IsEnabled());
    EXPECT_TRUE(command("EnableWindow", &yes));
    EXPECT_TRUE(os->IsEnabled());
    // "DisableWindowsChildren" true disables the tree, false enables it again.
    EXPECT_TRUE(command("DisableWindowsChildren", &yes));
    EXPECT_FALSE(window->AreChildrenEnabled());
    EXPECT_TRUE(command("DisableWindowsChildren", &no));
    EXPECT_TRUE(window->AreChildrenEnabled());

    EXPECT_TRUE(command("SetWaitCursor", nullptr));
    // The headless cursor is described by one letter per pixel, and the white test image of 16 by
    // 16 gives 256 of them.
    EXPECT_EQ(os->GetCursor(), std::string(256, 'W'));
    EXPECT_TRUE(command("ResetCursor", nullptr));
    EXPECT_EQ(os->GetCursor(), "arrow");

    // Commands that carry data are not handled without it.
    for (const char* message : {"SetTitlePostfix", "EnableWindow", "DisableWindowsChildren"})
        EXPECT_FALSE(command(message, nullptr)) << message;
}

TEST(GenericUiWindowTest, EscapedExceptionIsReportedAndTheLoopGoesOn)
{
    // No FUiTestApp is made here, so the test clears the desktop itself. Otherwise message boxes
    // left by an earlier test would spoil the count below.
    GetHeadlessDesktop().Reset();
    testing::internal::CaptureStdout();
    GetHeadlessDesktop().queue.push_back([] { throw FExceptionUiScript("bad relay"); });
    // An int has no common base with FException, so it tests the catch-all path, which can report
    // only a fixed text. Each exception must be caught per queue entry, or the third entry would
    // never run.
    GetHeadlessDesktop().queue.push_back([] { throw 42; });
    bool later = false;
    GetHeadlessDesktop().queue.push_back([&] { later = true; });
    HeadlessPumpUntilIdle();
    // Ends the capture before any expectation runs, so that failure messages are printed normally
    // and do not land in the compared text.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(later);
    EXPECT_EQ(
        out,
        "Caught unhandled FException: User Interface Script Error (bad relay)\nCaught unknown unhandled\n");
    const auto& boxes = GetHeadlessDesktop().messageBoxes;
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], (std::pair<std::string, std::string>{"EXCEPTION",
                                                             "E: User Interface Script Error (bad relay)"}));
    EXPECT_EQ(boxes[1],
              (std::pair<std::string, std::string>{"EXCEPTION", "Caught unknown unhandled exception."}));
}

TEST(WindowClassTest, CascadingInstancesFollowTheTopOne)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="Main"/>
        <WINDOWCLASS Name="Dialog" BgColor="#FFFFFF" _SaveState="true" _Cascade="true"/>)"),
                   false);
    run.WriteAppDataFile(
        "TestApp.state.xml",
        "<STATE><PERDATA Name=\"TestApp.Dialog\" X=\"100\" Y=\"50\" Dx=\"300\" Dy=\"200\"/></STATE>");
    ASSERT_TRUE(run.Init());
    FWideString names[2] = {FWideString("Dialog"), FWideString("NoParent")};
    run.GetApp()->UiRelayMessage(FWideString("CreateWindow"), names);
    run.GetApp()->UiRelayMessage(FWideString("CreateWindow"), names);
    FUiWindowClass* dialog = run.GetApp()->FindWindowClass(FWideString("Dialog"));
    ASSERT_EQ(dialog->GetInstances().size(), 2u);
    FRect older, newer;
    dynamic_cast<FGenericUiWindow*>(dialog->GetInstances()[1])->GetWindowRect(older);
    dynamic_cast<FGenericUiWindow*>(dialog->GetInstances()[0])->GetWindowRect(newer);
    // The first instance opens at the saved place: 100 + 300 = 400 and 50 + 200 = 250. The second
    // is shifted by 15 both ways from the top one and keeps its size. Instances are listed newest
    // first, so index 1 is the older.
    EXPECT_EQ(older, FRect(100, 50, 400, 250));
    EXPECT_EQ(newer, FRect(115, 65, 415, 265));
    // Two instances exist already, so this asks for two more than the cap allows. The surplus
    // requests must be refused without disturbing those already open.
    for (int i = 0; i < kMaxUiScriptWindows; ++i)
        run.GetApp()->UiRelayMessage(FWideString("CreateWindow"), names);
    EXPECT_EQ(dialog->GetInstances().size(),
              static_cast<size_t>(kMaxUiScriptWindows)); // no more than the cap
}

TEST(WindowClassTest, DynamicRelaysReachTheInstancesOfTheMoment)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="Main"/><PROBE Name="P"/>
        <WINDOWCLASS Name="Dialog" _Visible="true"><BLOCK Name="Info"/></WINDOWCLASS>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    // The relays are fetched while the class has no instances and are used unchanged to the end of
    // the test. They must look up their targets at each message, and with nobody to reach, Top
    // reports the message as not handled.
    FIUiRelay* top = app->GetUiRelay(FWideString("Dialog.Top"));
    FIUiRelay* all = app->GetUiRelay(FWideString("Dialog.All"));
    FIUiRelay* info = app->GetUiRelay(FWideString("Dialog.All.Info"));
    ASSERT_TRUE(top && all && info);
    EXPECT_FALSE(top->UiRelayMessage(FWideString("Show"), nullptr));

    FUiWindowClass* dialog = app->FindWindowClass(FWideString("Dialog"));
    FWideString names[2] = {FWideString("Dialog"), FWideString("NoParent")};
    for (int i = 0; i < 3; ++i)
        app->UiRelayMessage(FWideString("CreateWindow"), names);
    ASSERT_EQ(dialog->GetInstances().size(), 3u);
    // A copy is needed, because activating and closing instances reorders and shortens the class's
    // own list.
    const std::vector<FIUiWindow*> made = dialog->GetInstances(); // newest first
    HeadlessPumpUntilIdle();

    // "Hide" to all: the older ones first, the top one last.
    std::vector<FIUiWindow*> order;
    for (FIUiWindow* w : made)
        dynamic_cast<FGenericUiWindow*>(w)
            ->FindEvent("ON_BEEN_HIDDEN")
            ->AddTarget(FWideString("Hidden"), FProbeObject::FindLive("P"));
    // The event does not say which window sent it, so each call looks for windows that have become
    // invisible since the last one. The search in order keeps a window from being entered twice.
    FProbeObject::FindLive("P")->SetOnMessage([&](const FProbeRecord&) {
        for (FIUiWindow* w : made) {
            if (!w->IsVisible() && std::find(order.begin(), order.end(), w) == order.end())
                order.push_back(w);
        }
    });
    EXPECT_TRUE(all->UiRelayMessage(FWideString("Hide"), nullptr));
    FProbeObject::FindLive("P")->SetOnMessage(nullptr);
    // With the newest at index 0, the older ones come first in list order, 1 then 2, and the top
    // one is last. Hiding the top one first could make another instance the top one halfway
    // through.
    EXPECT_EQ(order, (std::vector<FIUiWindow*>{made[1], made[2], made[0]}));

    TakeLog();
    EXPECT_TRUE(info->UiRelayMessage(FWideString("Ping"), nullptr));
    // One Ping gives three log lines, one from the Info block of each instance.
    EXPECT_EQ(TakeLog().size(), 3u);

    // Activating an older instance makes it the top one; Top reaches it without reconnecting.
    dynamic_cast<FGenericUiWindow*>(made[2])->OnActivate();
    EXPECT_EQ(dialog->GetTopInstance(), made[2]);
    // Closing the top one makes the next one the top.
    GetHeadlessDesktop().queue.push_back([&] { top->UiRelayMessage(FWideString("InternalClose"), nullptr); });
    HeadlessPumpUntilIdle();
    // Activation had put made[2] in front of made[0] and made[1]. Once it is closed, made[0] moves
    // up and two instances remain.
    EXPECT_EQ(dialog->GetTopInstance(), made[0]);
    EXPECT_EQ(dialog->GetInstances().size(), 2u);
}

TEST(WindowClassTest, InstancesMadeForAParentAreItsChildWindows)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="Main"/><WINDOWCLASS Name="Dialog" BgColor="#FFFFFF"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FWideString names[2] = {FWideString("Dialog"), FWideString("Main")};
    run.GetApp()->UiRelayMessage(FWideString("CreateWindow"), names);
    FIUiWindow* instance = run.GetApp()->FindWindowClass(FWideString("Dialog"))->GetTopInstance();
    ASSERT_NE(instance, nullptr);
    // The query carries the name in and the answer out. The window pointer starts as null, so the
    // check below shows that the message filled it in.
    FUiChildWindowQuery query{FWideString("Dialog"), nullptr};
    EXPECT_TRUE(Window(run, "Main")->UiRelayMessage(FWideString("GetChildWindow"), &query));
    EXPECT_EQ(query.window, instance);
    // The parent in the script must also be the owner on the OS side, which the query alone would
    // not show.
    EXPECT_EQ(Os(dynamic_cast<FGenericUiWindow*>(instance))->GetOwnerWindow(), Os(Window(run, "Main")));
    // The owner is a plain window: closing it ends the loop; its instances go with it at exit.
    GetHeadlessDesktop().queue.push_back(
        [&] { Window(run, "Main")->UiRelayMessage(FWideString("Close"), nullptr); });
    HeadlessPumpUntilIdle();
    EXPECT_TRUE(GetHeadlessDesktop().quit);
}

TEST(WindowClassTest, ButtonInsideClosesItsOwnInstance)
{
    FUiTestApp run(WindowScript(R"(<WINDOW Name="Main"/>
        <WINDOWCLASS Name="Dialog" _Modal="true" BgColor="#FFFFFF" DX="100" DY="60">
          <BLOCK Name="Close" X="10" Y="10" W="30" H="20"><ON_PRESS LocalRelay="" Message="InternalClose"/></BLOCK>
        </WINDOWCLASS>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    FWideString dialogName("Dialog");
    // Takes a single name, unlike CreateWindow with its array of two. No instance is open yet, so
    // one is created.
    app->UiRelayMessage(FWideString("ShowTopOrCreateWindow"), &dialogName);
    FUiWindowClass* dialog = app->FindWindowClass(dialogName);
    auto* instance = dynamic_cast<FGenericUiWindow*>(dialog->GetTopInstance());
    ASSERT_NE(instance, nullptr);
    // The class is modal, so Main takes no input while the instance lives. It must be enabled
    // again when the instance closes, even though the close starts inside the instance's own
    // button.
    EXPECT_FALSE(Window(run, "Main")->IsOsEnabled());
    FHeadlessUiWindow* os = Os(instance);
    os->InjectMouseMove(20, 20);
    os->InjectMouseDown(20, 20);
    os->InjectMouseUp(20, 20); // the handler closes the window whose block is still running
    HeadlessPumpUntilIdle();
    EXPECT_EQ(dialog->GetTopInstance(), nullptr);
    EXPECT_TRUE(Window(run, "Main")->IsOsEnabled());
    EXPECT_FALSE(GetHeadlessDesktop().quit);
}

TEST(GenericUiWindowTest, ScriptedWindowDrivenByInputShowsExpectedPixels)
{
    // Toggle carries two handlers for one press: one reaches a block in its own window, the other
    // asks the application, by its script name, for the dialog. The key event asks for the same
    // dialog, so both ways in can be compared.
    FUiTestApp run(WindowScript(R"(<WINDOW Name="W" BgColor="#FFFFFF" FrameColor="#000000" FrameThickness="1"
          DX="120" DY="80">
          <BLOCK Name="Toggle" X="10" Y="10" W="20" H="20" Color="#00FF00">
            <ON_PRESS LocalRelay="Shade" Message="Show"/>
            <ON_PRESS Relay="TestApp" Message="ShowTopOrCreateWindow" Data="Dialog"/></BLOCK>
          <BLOCK Name="Shade" X="60" Y="40" W="30" H="20" Color="#0000FF"/>
          <ON_CTRL_SHIFT_F Relay="TestApp" Message="ShowTopOrCreateWindow" Data="Dialog"/>
        </WINDOW>
        <WINDOWCLASS Name="Dialog" BgColor="#FF00FF" DX="40" DY="30">
          <BLOCK Name="Dismiss" X="5" Y="5" W="10" H="10" Color="#FFFF00">
            <ON_PRESS LocalRelay="" Message="InternalClose"/></BLOCK>
        </WINDOWCLASS>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiWindow* window = Window(run, "W");
    FHeadlessUiWindow* os = Os(window);
    FUiWindowClass* dialog = run.GetApp()->FindWindowClass(FWideString("Dialog"));
    ASSERT_TRUE(os && dialog);
    HeadlessPumpUntilIdle();
    HeadlessAdvanceTime(10);
    EXPECT_EQ(Pixel(os, 0, 0), "0,0,0,255");       // frame
    EXPECT_EQ(Pixel(os, 5, 5), "255,255,255,255"); // background
    EXPECT_EQ(Pixel(os, 15, 15), "0,255,0,255");   // first block
    EXPECT_EQ(Pixel(os, 70, 50), "0,0,255,255");   // second block
    EXPECT_EQ(Pixel(os, 119, 79), "0,0,0,255");
    EXPECT_EQ(dialog->GetTopInstance(), nullptr);

    // From here on everything arrives as injected input. A click on the first block
    // makes a dialog, which draws its own background and block.
    TakeLog();
    os->InjectMouseMove(15, 15);
    os->InjectMouseDown(15, 15);
    os->InjectMouseUp(15, 15);
    HeadlessPumpUntilIdle();
    // The request for the dialog leaves no line here, since it goes to the application and not to
    // an object that logs. The dialog's existence is checked separately below.
    EXPECT_EQ(TakeLog(),
              (std::vector<std::string>{"Toggle:enter", "Toggle:down", "Toggle:up", "Shade:msg Show"}));
    HeadlessAdvanceTime(10);
    FHeadlessUiWindow* shown = Os(dynamic_cast<FGenericUiWindow*>(dialog->GetTopInstance()));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->IsShown());
    EXPECT_EQ(Pixel(shown, 2, 2), "255,0,255,255");
    EXPECT_EQ(Pixel(shown, 8, 8), "255,255,0,255");
    EXPECT_EQ(Pixel(shown, 39, 29), "255,0,255,255");
    EXPECT_EQ(Pixel(os, 15, 15), "0,255,0,255"); // the first window is unchanged
    EXPECT_EQ(Pixel(os, 70, 50), "0,0,255,255");

    // A click on the dialog's block closes it from inside its own handler; Ctrl+Shift+F
    // in the first window (an event without data of its own) makes a new one.
    shown->InjectMouseMove(8, 8);
    shown->InjectMouseDown(8, 8);
    shown->InjectMouseUp(8, 8);
    HeadlessPumpUntilIdle();
    EXPECT_EQ(dialog->GetTopInstance(), nullptr);
    os->InjectKey(6, true, true);
    HeadlessPumpUntilIdle();
    HeadlessAdvanceTime(10);
    // Has to be fetched again: the earlier pointer belonged to the dialog that was closed, and
    // this is the window of a new instance.
    shown = Os(dynamic_cast<FGenericUiWindow*>(dialog->GetTopInstance()));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(Pixel(shown, 8, 8), "255,255,0,255");

    // A resize from the OS side redraws the new area.
    const int size[2] = {150, 90};
    // The cast is there only because the message takes an untyped pointer that is not const. The
    // array itself is const, so the handler must do no more than read it.
    window->UiRelayMessage(FWideString("Resize"), const_cast<int*>(size));
    HeadlessAdvanceTime(10);
    // This point lay outside the old 120 by 80 area, so it can be white only if the buffer grew
    // and was redrawn. The frame must also have moved from (119, 79) to the new corner at (149,
    // 89).
    EXPECT_EQ(Pixel(os, 140, 85), "255,255,255,255");
    EXPECT_EQ(Pixel(os, 149, 89), "0,0,0,255");
}

} // namespace

TEST(GenericUiWindowTest, HiddenWindowsHoldNoPixelsUntilFirstShown)
{
    std::string body = R"(<WINDOW Name="Main" BgColor="#FFFFFF" DX="20" DY="20"/>
        <WINDOW Name="Later" BgColor="#102030" DX="300" DY="200" _Visible="false">
          <BLOCK Name="B" X="10" Y="10" W="5" H="5" Color="#00FF00"/></WINDOW>)";
    // Default looks and sized plain looks alike.
    for (int i = 0; i < 200; ++i) {
        // Odd numbers get a plain look at the largest size a script may ask for, even ones the
        // default look. If hidden windows set pixels aside, a hundred windows of that size would
        // show up at once in the byte count.
        body += "<WINDOW Name=\"Huge" + std::to_string(i) + "\" _Visible=\"false\"";
        const std::string side = std::to_string(kMaxScriptSize);
        body += i % 2 ? " BgColor=\"#000000\" DX=\"" + side + "\" DY=\"" + side +
                            "\"><BLOCK W=\"1\" H=\"1\"/></WINDOW>"
                      : " Text=\"Hidden\"/>";
    }
    FUiTestApp run(WindowScript(body));
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    HeadlessPumpUntilIdle();
    size_t hiddenBytes = 0;
    for (int i = 0; i < 200; ++i) {
        FGenericUiWindow* huge = Window(run, ("Huge" + std::to_string(i)).c_str());
        ASSERT_TRUE(huge);
        // Updating a hidden window must not create its buffers, so this is done on purpose before
        // the bytes are counted. Both the window's own buffers and the OS window's frame are added
        // up.
        huge->UpdateIfInvalid();
        hiddenBytes += huge->GetBufferBytes() + Os(huge)->GetFrameBytes();
    }
    EXPECT_EQ(hiddenBytes, 0u);
    FRect rect;
    // Huge1 has an odd number and so is one of those with an explicit size.
    Window(run, "Huge1")->GetWindowRect(rect);
    EXPECT_EQ(rect.Width(), kMaxScriptSize); // the size is kept, only the pixels wait

    FGenericUiWindow* later = Window(run, "Later");
    FHeadlessUiWindow* os = Os(later);
    // Resizes the window while it is still hidden. The new size has to be kept for later without
    // setting any pixels aside.
    later->UiRelayMessage(FWideString("Resize"), std::vector<int>{40, 30}.data());
    HeadlessPumpUntilIdle();
    later->UpdateIfInvalid();
    EXPECT_EQ(later->GetBufferBytes() + os->GetFrameBytes(), 0u);

    later->SetVisible(true);
    HeadlessPumpUntilIdle();
    later->UpdateIfInvalid();
    ASSERT_TRUE(os->IsShown());
    // Two buffers of 40 by 30 at 4 bytes a pixel make 9600 bytes, and the OS frame is one such
    // buffer, 4800 bytes. The script's 300 by 200 would give far more, so this also shows that the
    // resize made while hidden was used.
    EXPECT_EQ(later->GetBufferBytes(), 2u * 40 * 30 * 4);
    EXPECT_EQ(os->GetFrameBytes(), 40u * 30 * 4);
    EXPECT_EQ(Pixel(os, 2, 2), "16,32,48,255");
    EXPECT_EQ(Pixel(os, 12, 12), "0,255,0,255");
    EXPECT_EQ(Pixel(os, 39, 29), "16,32,48,255");
}
