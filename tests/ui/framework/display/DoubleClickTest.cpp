// Double clicks on a real display, with the presses made by the X server's test input as a
// hand makes them: whether two presses are a double click depends on when and where the user
// pressed, never on how long the program took before it read the second press.

#include <gtest/gtest.h>

#include <SDL.h>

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
};

TEST_F(DisplayDoubleClickTest, TheDisplaysTimesOfThePressesDecideNotWhenTheProgramReadThem)
{
    FUiTestApp run(kPressScript);
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    ASSERT_TRUE(window);
    FSdlWindowProbe probe;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
    SDL_Window* sdl = SDL_GetWindowFromID(probe.windowId);
    ASSERT_TRUE(WaitUntil([&] { return (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0; }, Pump));
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(sdl, &wx, &wy);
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
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    ASSERT_TRUE(window);
    FSdlWindowProbe probe;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
    SDL_Window* sdl = SDL_GetWindowFromID(probe.windowId);
    ASSERT_TRUE(WaitUntil([&] { return (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0; }, Pump));
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(sdl, &wx, &wy);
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
    SDL_Event made{};
    const bool madeUp = PollSdlHeldPointer(made);
    EXPECT_FALSE(madeUp && made.type == SDL_MOUSEBUTTONUP)
        << "a release was made where the pointer went after it was let go: (" << made.button.x << ", "
        << made.button.y << ") in the window";
    ASSERT_TRUE(WaitUntil([] { return LoggedTimes("Blk:up") == 1; }, Pump)) << PressLog();
    EXPECT_EQ(LoggedTimes("Blk:msg Pressed"), 1) << PressLog();
    int hx = 0, hy = 0;
    EXPECT_FALSE(GetSdlHeldPointer(hx, hy)) << "the press still holds the pointer";
}

} // namespace
