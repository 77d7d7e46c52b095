// Double clicks on a real display, with the presses made by the X server's test input as a
// hand makes them: whether two presses are a double click depends on when and where the user
// pressed, never on how long the program took before it read the second press.

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FGenericUiWindow.h"
#include "FOsBackend.h"
#include "FProbeObject.h"
#include "FSdlPointerHold.h"
#include "FSdlUiWindow.h"
#include "FUiTestApp.h"
#include "TestWait.h"
#include "XTestInput.h"

namespace
{

const char* const kPressScript = R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="240" DY="120" BgColor="#FFFFFF" X="30" Y="30">
    <BLOCK Name="Blk" X="20" Y="20" W="60" H="40" Color="#00C000">
      <ON_PRESS LocalRelay="Blk" Message="Pressed"/>
    </BLOCK>
  </WINDOW>
</UI_SCRIPT>)";

int LoggedTimes(const std::string& what)
{
    const auto& log = FProbeObject::SharedLog();
    return static_cast<int>(std::count(log.begin(), log.end(), what));
}

std::string PressLog()
{
    std::string text;
    for (const std::string& e : FProbeObject::SharedLog())
        if (e.find("tick") == std::string::npos)
            text += e + "; ";
    return text;
}

class DisplayDoubleClickTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetOsBackend(EOsBackend::kDisplay);
        SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, std::to_string(kTestDoubleClickMs).c_str());
    }
    void TearDown() override
    {
        SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, nullptr);
        SetOsBackend(EOsBackend::kHeadless);
    }
    static void Pump() { SdlPumpEvents(10); }
    // The script's window once on the screen: what the tests read of it, and where it is.
    static void ShowWindow(FUiTestApp& run, FSdlWindowProbe& probe, SDL_Window*& sdl, int& wx, int& wy)
    {
        ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
        auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
        ASSERT_TRUE(window);
        ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
        sdl = SDL_GetWindowFromID(probe.windowId);
        ASSERT_TRUE(WaitUntil([&] { return (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0; }, Pump));
        SDL_GetWindowPosition(sdl, &wx, &wy);
    }
};

TEST_F(DisplayDoubleClickTest, TheDisplaysTimesOfThePressesDecideNotWhenTheProgramReadThem)
{
    FUiTestApp run(kPressScript);
    FSdlWindowProbe probe;
    SDL_Window* sdl = nullptr;
    int wx = 0, wy = 0;
    ASSERT_NO_FATAL_FAILURE(ShowWindow(run, probe, sdl, wx, wy));
    // The middle of the block, on the screen.
    const std::string x = std::to_string(wx + 50), y = std::to_string(wy + probe.menuBarHeight + 40);
    ASSERT_TRUE(RunXdotool({"mousemove", "--sync", x, y}));
    ASSERT_TRUE(WaitUntil([] { return LoggedTimes("Blk:enter") > 0; }, Pump));
    FProbeObject::SharedLog().clear();

    // The first press is read and handled; its handling (or the work after it) lasts longer
    // than the double-click time, while the user's second press, made at once, waits unread.
    ASSERT_TRUE(RunXdotool({"click", "1"}));
    ASSERT_TRUE(WaitUntil([] { return LoggedTimes("Blk:up") == 1; }, Pump)) << PressLog();
    const Uint32 firstRead = SDL_GetTicks();
    ASSERT_TRUE(RunXdotool({"click", "1"}));
    ASSERT_TRUE(
        WaitUntil([&] { return SDL_TICKS_PASSED(SDL_GetTicks(), firstRead + kTestDoubleClickMs + 100); }));
    ASSERT_TRUE(WaitUntil([] { return LoggedTimes("Blk:up") == 2; }, Pump)) << PressLog();
    EXPECT_EQ(LoggedTimes("Blk:down"), 2) << PressLog();
    EXPECT_EQ(LoggedTimes("Blk:double"), 1)
        << "two presses in a row, made at once, are not a double click: " << PressLog();

    // Two presses further apart than the double-click time, read together because the
    // program was busy meanwhile, are two clicks.
    FProbeObject::SharedLog().clear();
    ASSERT_TRUE(RunXdotool(
        {"click", "1", "sleep", std::to_string((kTestDoubleClickMs + 500) / 1000.0), "click", "1"}));
    ASSERT_TRUE(WaitUntil([] { return LoggedTimes("Blk:up") == 2; }, Pump)) << PressLog();
    EXPECT_EQ(LoggedTimes("Blk:down"), 2) << PressLog();
    EXPECT_EQ(LoggedTimes("Blk:double"), 0)
        << "two presses far apart in time made a double click: " << PressLog();
}

// A click the program reads late, once the hand has moved on: the release went where it was let
// go, not where the pointer is by the time the program looks.
TEST_F(DisplayDoubleClickTest, AClickReadAfterThePointerMovedOnPressesWhereItWasLetGo)
{
    FUiTestApp run(kPressScript);
    FSdlWindowProbe probe;
    SDL_Window* sdl = nullptr;
    int wx = 0, wy = 0;
    ASSERT_NO_FATAL_FAILURE(ShowWindow(run, probe, sdl, wx, wy));
    // Into the block from beside it (a move to where the pointer already is waits for ever).
    const std::string y = std::to_string(wy + probe.menuBarHeight + 40);
    ASSERT_TRUE(RunXdotool({"mousemove", "--sync", std::to_string(wx + 150), y}));
    ASSERT_TRUE(RunXdotool({"mousemove", "--sync", std::to_string(wx + 45), y}));
    ASSERT_TRUE(WaitUntil([] { return LoggedTimes("Blk:enter") > 0; }, Pump));
    FProbeObject::SharedLog().clear();

    ASSERT_TRUE(RunXdotool({"mousedown", "1"}));
    ASSERT_TRUE(WaitUntil([] { return LoggedTimes("Blk:down") == 1; }, Pump)) << PressLog();
    // Let go and away, far outside the window, before the program reads either.
    ASSERT_TRUE(RunXdotool(
        {"mouseup", "1", "mousemove", "--sync", std::to_string(wx + 600), std::to_string(wy + 500)}));
    // The pointer read while the block holds it; the release waits unread behind the answer.
    std::vector<SDL_Event> made;
    PollSdlHeldPointer(made);
    for (const SDL_Event& event : made)
        EXPECT_NE(event.type, SDL_MOUSEBUTTONUP)
            << "a release was made where the pointer went after it was let go: (" << event.button.x << ", "
            << event.button.y << ") in the window";
    ASSERT_TRUE(WaitUntil([] { return LoggedTimes("Blk:up") == 1; }, Pump)) << PressLog();
    EXPECT_EQ(LoggedTimes("Blk:msg Pressed"), 1) << PressLog();
    int hx = 0, hy = 0;
    EXPECT_FALSE(GetSdlHeldPointer(hx, hy)) << "the press still holds the pointer";
}

// The server's own press and release of a window, as the display library hands them over.
SDL_Event WindowSystemButton(SDL_SysWMmsg& message, unsigned long window, bool press, int x, int y, int rootX,
                             int rootY, unsigned long time)
{
    message = SDL_SysWMmsg{};
    SDL_VERSION(&message.version);
    message.subsystem = SDL_SYSWM_X11;
    XEvent& xe = message.msg.x11.event;
    xe.type = press ? ButtonPress : ButtonRelease;
    xe.xbutton.window = window;
    xe.xbutton.button = Button1;
    xe.xbutton.state = press ? 0 : Button1Mask;
    xe.xbutton.time = time;
    xe.xbutton.x = x;
    xe.xbutton.y = y;
    xe.xbutton.x_root = rootX;
    xe.xbutton.y_root = rootY;
    xe.xbutton.same_screen = True;
    SDL_Event event{};
    event.type = SDL_SYSWMEVENT;
    event.syswm.msg = &message;
    return event;
}

// A window manager that freezes the pointer for a press of its own and lets it through late hands
// the release on placed where the pointer went meanwhile: with no motion told since the press,
// the button was let go where it was pressed; a drag still ends where it was let go.
TEST_F(DisplayDoubleClickTest, AReleaseHeldBackByAManagerEndsWhereThePointerWasTold)
{
    FUiTestApp run(kPressScript);
    FSdlWindowProbe probe;
    SDL_Window* sdl = nullptr;
    int wx = 0, wy = 0;
    ASSERT_NO_FATAL_FAILURE(ShowWindow(run, probe, sdl, wx, wy));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info) && info.subsystem == SDL_SYSWM_X11);
    const unsigned long xw = info.info.x11.window;
    struct Case {
        const char* what;
        bool dragged;
        int upX, upY;
    };
    for (const Case& c : {Case{"a click", false, 50, 40}, Case{"a drag", true, 600, 500}}) {
        SCOPED_TRACE(c.what);
        ResetSdlPointerHold();
        std::vector<SDL_Event> made;
        SDL_SysWMmsg pressMessage, motionMessage, releaseMessage;
        ASSERT_TRUE(TakeSdlDisplayEvent(
            WindowSystemButton(pressMessage, xw, true, 50, 40, wx + 50, wy + 40, 1000), &made));
        // As the window does with the press.
        HoldSdlPointer(sdl, wx + 600, wy + 500);
        if (c.dragged) {
            SDL_Event motion =
                WindowSystemButton(motionMessage, xw, false, 600, 500, wx + 600, wy + 500, 1005);
            XEvent& xe = motionMessage.msg.x11.event;
            xe.type = MotionNotify;
            xe.xmotion.state = Button1Mask;
            xe.xmotion.x = 600;
            xe.xmotion.y = 500;
            xe.xmotion.x_root = wx + 600;
            xe.xmotion.y_root = wy + 500;
            ASSERT_TRUE(TakeSdlDisplayEvent(motion, &made));
        }
        // Let go at once; the server places it where the pointer went later, far outside.
        ASSERT_TRUE(TakeSdlDisplayEvent(
            WindowSystemButton(releaseMessage, xw, false, 600, 500, wx + 600, wy + 500, 1010), &made));
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].type, SDL_MOUSEBUTTONUP);
        EXPECT_EQ(made[0].button.x, c.upX);
        EXPECT_EQ(made[0].button.y, c.upY);
        int hx = 0, hy = 0;
        EXPECT_FALSE(GetSdlHeldPointer(hx, hy));
    }
    ResetSdlPointerHold();
}

// A release told to another window (the display library let go of the pointer the press held),
// where the window last heard the pointer elsewhere: it hears the pointer come there first, as a
// drag ends where it was let go.
TEST_F(DisplayDoubleClickTest, AReleaseToldElsewhereComesAfterAMotionThere)
{
    FUiTestApp run(kPressScript);
    FSdlWindowProbe probe;
    SDL_Window* sdl = nullptr;
    int wx = 0, wy = 0;
    ASSERT_NO_FATAL_FAILURE(ShowWindow(run, probe, sdl, wx, wy));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info) && info.subsystem == SDL_SYSWM_X11);
    const unsigned long xw = info.info.x11.window;
    ResetSdlPointerHold();
    std::vector<SDL_Event> made;
    SDL_SysWMmsg pressMessage, motionMessage, releaseMessage;
    ASSERT_TRUE(TakeSdlDisplayEvent(
        WindowSystemButton(pressMessage, xw, true, 50, 40, wx + 50, wy + 40, 1000), &made));
    HoldSdlPointer(sdl, wx + 50, wy + 40);
    SDL_Event motion = WindowSystemButton(motionMessage, xw, false, 60, 40, wx + 60, wy + 40, 1005);
    XEvent& xe = motionMessage.msg.x11.event;
    xe.type = MotionNotify;
    xe.xmotion.state = Button1Mask;
    ASSERT_TRUE(TakeSdlDisplayEvent(motion, &made));
    ASSERT_EQ(made.size(), 1u);
    // Let go over another window, placed in its own.
    ASSERT_TRUE(TakeSdlDisplayEvent(
        WindowSystemButton(releaseMessage, xw + 1, false, 20, 30, wx + 300, wy + 200, 1010), &made));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].type, SDL_MOUSEMOTION);
    EXPECT_EQ(made[0].motion.x, 300);
    EXPECT_EQ(made[0].motion.y, 200);
    EXPECT_EQ(made[1].type, SDL_MOUSEBUTTONUP);
    EXPECT_EQ(made[1].button.x, 300);
    EXPECT_EQ(made[1].button.y, 200);
    ResetSdlPointerHold();
}

} // namespace
