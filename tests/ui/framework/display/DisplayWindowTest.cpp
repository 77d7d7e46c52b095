#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DisplayEvents.h"
#include "DisplayWaitRecorder.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FOsBackend.h"
#include "FOsLoopWake.h"
#include "FOsMenuBar.h"
#include "FProbeObject.h"
#include "FScopedTempFolder.h"
#include "FSdlUiWindow.h"
#include "FTestBlock.h"
#include "FUiObject.h"
#include "FUiTestApp.h"
#include "TestWait.h"
// Last: the X library's names would shadow others.
#include "XStacking.h"

extern char** environ;

namespace
{

const char* const kScript = R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="240" DY="120" BgColor="#FFFFFF" X="30" Y="30">
    <BLOCK Name="Blk" X="20" Y="20" W="60" H="40" Color="#00C000" TickAfter="0"/>
    <PROBE Name="Probe"/>
    <MENU>
      <MENUITEM Name="File" Label="File">
        <MENUITEM Name="Open" Label="Open" Key="C-O"><ON_SELECT LocalRelay="Probe" Message="open"/></MENUITEM>
        <MENUITEM Name="Save" Label="Save" Key="CS-S"><ON_SELECT LocalRelay="Probe" Message="save"/></MENUITEM>
      </MENUITEM>
    </MENU>
  </WINDOW>
</UI_SCRIPT>)";

class DisplayWindowTest : public testing::Test
{
protected:
    void SetUp() override { SetOsBackend(EOsBackend::kDisplay); }
    void TearDown() override { SetOsBackend(EOsBackend::kHeadless); }

    static void Pump(int passes = 5)
    {
        for (int i = 0; i < passes; ++i)
            SdlPumpEvents(10);
    }
    static std::vector<std::string> TakeLog()
    {
        std::vector<std::string> log;
        for (const std::string& e : FProbeObject::SharedLog()) {
            if (e.find("Post Creation") == std::string::npos && e.find("tick") == std::string::npos &&
                e.find("enter") == std::string::npos && e.find("leave") == std::string::npos)
                log.push_back(e);
        }
        FProbeObject::SharedLog().clear();
        return log;
    }
};

void Push(SDL_Event event)
{
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// A key pressed with the modifiers `mod` and released, as the display library delivers them.
void PushKey(uint32_t window, SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = KMOD_NONE)
{
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = window;
    key.key.state = SDL_PRESSED;
    key.key.keysym.sym = sym;
    key.key.keysym.scancode = scancode;
    key.key.keysym.mod = mod;
    Push(key);
    key.type = SDL_KEYUP;
    key.key.state = SDL_RELEASED;
    key.key.keysym.mod = KMOD_NONE;
    Push(key);
}

// The server's press or release (`type`) of the key of S, holding `serverState`, as the display
// library hands it over before it queues the key; `display` is the one the window is on.
void PushServerKeyEvent(int type, unsigned int serverState, Display* display = nullptr)
{
    SDL_SysWMmsg message{};
    SDL_VERSION(&message.version);
    message.subsystem = SDL_SYSWM_X11;
    XEvent& xe = message.msg.x11.event;
    xe.type = type;
    xe.xkey.display = display;
    xe.xkey.state = serverState;
    xe.xkey.time = 1000;
    xe.xkey.keycode = 39;
    SDL_Event server{};
    server.type = SDL_SYSWMEVENT;
    server.syswm.msg = &message;
    Push(server);
}

// A key press told first by the server as holding `serverState`; `libraryMod` is the library's own
// count of Shift, Ctrl and Alt.
void PushServerKey(uint32_t window, SDL_Keycode sym, SDL_Scancode scancode, unsigned int serverState,
                   Uint16 libraryMod)
{
    PushServerKeyEvent(KeyPress, serverState);
    PushKey(window, sym, scancode, libraryMod);
}

TEST_F(DisplayWindowTest, MenuClickAcceleratorTextWheelPixelsAndClipboard)
{
    FUiTestApp run(kScript);
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    ASSERT_TRUE(window);
    FSdlWindowProbe probe;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
    ASSERT_GT(probe.menuBarHeight, 0);
    Pump();
    TakeLog();

    // The presented pixels: the bar's grey on top, the block's green below it.
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(ReadSdlWindowPixels(window->GetOsWindow(), width, height, pixels));
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 120 + probe.menuBarHeight);
    EXPECT_EQ(pixels[static_cast<size_t>(width - 2)] & 0xFFFFFF, 0xE6E6E6u);
    EXPECT_EQ(pixels[static_cast<size_t>(probe.menuBarHeight + 30) * width + 40] & 0xFFFFFF, 0x00C000u);
    EXPECT_EQ(pixels[static_cast<size_t>(probe.menuBarHeight + 100) * width + 200] & 0xFFFFFF, 0xFFFFFFu);

    // A click on the title opens the pull-down, whose first row is Open.
    Push(Click(probe.windowId, SDL_MOUSEBUTTONDOWN, 12, probe.menuBarHeight / 2));
    Pump();
    ASSERT_TRUE(probe.menuBar->IsOpen());
    const FRect pull = probe.menuBar->GetPullDownRect();
    ASSERT_TRUE(ReadSdlWindowPixels(window->GetOsWindow(), width, height, pixels));
    EXPECT_EQ(pixels[static_cast<size_t>(pull.top + 2) * width + static_cast<size_t>(pull.right - 3)] &
                  0xFFFFFF,
              0xF8F8F8u);
    Push(Click(probe.windowId, SDL_MOUSEBUTTONDOWN, pull.left + 30, pull.top + 5));
    Push(Click(probe.windowId, SDL_MOUSEBUTTONUP, pull.left + 30, pull.top + 5));
    Pump();
    EXPECT_FALSE(probe.menuBar->IsOpen());
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Probe:open"}));
    // The pull-down is gone from the screen again.
    ASSERT_TRUE(ReadSdlWindowPixels(window->GetOsWindow(), width, height, pixels));
    EXPECT_EQ(pixels[static_cast<size_t>(pull.top + 2) * width + static_cast<size_t>(pull.right - 3)] &
                  0xFFFFFF,
              0xFFFFFFu);

    // The accelerator Ctrl+Shift+S.
    PushKey(probe.windowId, SDLK_s, SDL_SCANCODE_S, KMOD_LCTRL | KMOD_LSHIFT);
    Pump();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Probe:save"}));
    // A busy program reads late, and the library counts Shift, Ctrl and Alt as the keyboard is by
    // then: the server's count as the key went down holds.
    const struct {
        unsigned int server;
        Uint16 library;
        std::vector<std::string> log;
    } held[] = {
        {ShiftMask | ControlMask, KMOD_LCTRL, {"Probe:save"}}, // Shift let go before the library read
        {ControlMask, KMOD_LCTRL | KMOD_LSHIFT, {}},           // Shift pressed after the S
    };
    for (const auto& c : held) {
        PushServerKey(probe.windowId, SDLK_s, SDL_SCANCODE_S, c.server, c.library);
        Pump();
        EXPECT_EQ(TakeLog(), c.log) << "the server held " << c.server << ", the library counted "
                                    << c.library;
    }
    // The shortcut typed twice a moment apart: the library takes the release between for the key's
    // repeat, drops it and marks the second press a repeat; the server told the release, and the
    // press acts. A key held is pressed again by the server with no release: its repeat acts not.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GetWindowFromID(probe.windowId), &info));
    Display* display = info.info.x11.display;
    const struct {
        const char* what;
        bool releasedBetween;
        std::vector<std::string> log;
    } twice[] = {
        {"pressed again", true, {"Probe:save", "Probe:save"}},
        {"held", false, {"Probe:save"}},
    };
    for (const auto& c : twice) {
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.windowID = probe.windowId;
        key.key.state = SDL_PRESSED;
        key.key.keysym.sym = SDLK_s;
        key.key.keysym.scancode = SDL_SCANCODE_S;
        key.key.keysym.mod = KMOD_LCTRL | KMOD_LSHIFT;
        PushServerKeyEvent(KeyPress, ShiftMask | ControlMask, display);
        Push(key);
        if (c.releasedBetween)
            PushServerKeyEvent(KeyRelease, ShiftMask | ControlMask, display);
        PushServerKeyEvent(KeyPress, ShiftMask | ControlMask, display);
        key.key.repeat = 1;
        Push(key);
        PushServerKeyEvent(KeyRelease, ShiftMask | ControlMask, display);
        key.type = SDL_KEYUP;
        key.key.state = SDL_RELEASED;
        key.key.repeat = 0;
        Push(key);
        Pump();
        EXPECT_EQ(TakeLog(), c.log) << c.what;
    }
    // A click holds Shift as the server saw it as the button went down. Reading a keymap late (the
    // pointer came in while the program stood still) the library makes Shift up from the keyboard
    // as it is by then: let go since, or pressed only after the click.
    const struct {
        const char* what;
        Uint32 madeUp; // the library's Shift, made up before the click
        unsigned int server;
    } clicks[] = {
        {"Shift let go after the click", SDL_KEYUP, ShiftMask},
        {"Shift pressed after the click", SDL_KEYDOWN, 0},
    };
    const int blockY = probe.menuBarHeight + 30;
    for (const auto& c : clicks) {
        // Held as the click's row needs it, then changed by the library alone.
        SDL_Event shift{};
        shift.type = c.madeUp == SDL_KEYUP ? SDL_KEYDOWN : SDL_KEYUP;
        shift.key.windowID = probe.windowId;
        shift.key.keysym.sym = SDLK_LSHIFT;
        shift.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
        shift.key.keysym.mod = shift.type == SDL_KEYDOWN ? KMOD_LSHIFT : KMOD_NONE;
        Push(shift);
        shift.type = c.madeUp;
        shift.key.keysym.mod = c.madeUp == SDL_KEYDOWN ? KMOD_LSHIFT : KMOD_NONE;
        Push(shift);
        SDL_SysWMmsg message{};
        SDL_VERSION(&message.version);
        message.subsystem = SDL_SYSWM_X11;
        XEvent& xe = message.msg.x11.event;
        xe.type = ButtonPress;
        xe.xbutton.display = display;
        xe.xbutton.window = info.info.x11.window;
        xe.xbutton.button = Button1;
        xe.xbutton.state = c.server;
        xe.xbutton.time = 1000;
        xe.xbutton.x = 40;
        xe.xbutton.y = blockY;
        SDL_Event server{};
        server.type = SDL_SYSWMEVENT;
        server.syswm.msg = &message;
        Push(server);
        Push(Click(probe.windowId, SDL_MOUSEBUTTONDOWN, 40, blockY));
        Push(Click(probe.windowId, SDL_MOUSEBUTTONUP, 40, blockY));
        Pump();
        TakeLog();
        EXPECT_EQ(FTestBlock::LastPressShift(), c.server == ShiftMask) << c.what;
    }
    // The library's Shift let go again, as the hand did.
    SDL_Event letGo{};
    letGo.type = SDL_KEYUP;
    letGo.key.windowID = probe.windowId;
    letGo.key.keysym.sym = SDLK_LSHIFT;
    letGo.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
    Push(letGo);
    Pump();

    // Typed text reaches the keyboard object, one code per UTF-16 unit.
    FIUiObject* block = window->GetFirstObject();
    ASSERT_TRUE(block);
    window->SetKeyboardObject(block, true);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = probe.windowId;
    std::strcpy(text.text.text, "h\xC3\xA9");
    Push(text);
    Pump();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Blk:key 104", "Blk:key 233"}));

    // One wheel step over the block is one notch.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = probe.windowId;
    wheel.wheel.y = -1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    wheel.wheel.mouseX = 40;
    wheel.wheel.mouseY = probe.menuBarHeight + 30;
    Push(wheel);
    Pump();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Blk:wheel -1"}));

    // The clipboard round trip through the display server.
    const FWideString sent = WideFromUtf8("Bild \xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xB7");
    run.GetApp()->CopyTextToClipboard(sent, window);
    FWideString back;
    run.GetApp()->PasteTextFromClipboard(back, window);
    EXPECT_EQ(Utf8FromWide(back), Utf8FromWide(sent));
}

// A window sends the display the pixels it drew itself. Through the display library's own
// renderer, which without a graphics card is a software one, every update drew the whole
// window again on threads of its own, and took processor time from the work the window shows.
TEST_F(DisplayWindowTest, AWindowPresentsItsPixelsWithoutTheLibrarysRenderer)
{
    FUiTestApp run(kScript);
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    ASSERT_TRUE(window);
    FSdlWindowProbe probe;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
    Pump();
    SDL_Window* shown = SDL_GetWindowFromID(probe.windowId);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(SDL_GetRenderer(shown), nullptr);
}

TEST_F(DisplayWindowTest, ClosingTheLastWindowEndsTheLoop)
{
    FUiTestApp run(kScript);
    ASSERT_TRUE(run.GetInitResult());
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    FSdlWindowProbe probe;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
    FProbeObject::SharedLog().clear();
    Pump(8);
    // The 10 ms timer is a deadline of the loop: the block ticked with measured, positive times.
    int ticks = 0;
    for (const std::string& e : FProbeObject::SharedLog()) {
        if (e.rfind("Blk:tick ", 0) == 0) {
            ++ticks;
            EXPECT_GE(std::stoi(e.substr(9)), 0);
        }
    }
    EXPECT_GE(ticks, 2);
    EXPECT_FALSE(SdlQuitRequested());
    window->GetOsWindow()->PostClose();
    Pump();
    EXPECT_TRUE(SdlQuitRequested());
    // Run returns at once now that the loop has ended.
    EXPECT_TRUE(run.GetApp()->Run(false));
}

// Under a modal window Ctrl+Q is Quit, pressed in the modal window or in the window it
// disables; Ctrl+Page Up, which the windows hear with the same code, is not.
TEST_F(DisplayWindowTest, UnderAModalWindowCtrlQEndsTheLoopFromEitherWindow)
{
    const char* const script = R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="240" DY="120" BgColor="#FFFFFF" X="30" Y="30"><PROBE Name="Probe"/></WINDOW>
  <WINDOW Name="N" DX="160" DY="80" BgColor="#DDDDDD" _Parent="W" _Modal="true" _HideOnClose="true"
          _Visible="false"/>
</UI_SCRIPT>)";
    const auto press = [](uint32_t windowId, SDL_Keycode sym, SDL_Scancode code) {
        PushKey(windowId, sym, code, KMOD_LCTRL);
    };
    for (const char* pressedIn : {"N", "W"}) {
        SCOPED_TRACE(pressedIn);
        FUiTestApp run(script);
        ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
        auto* notice = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("N")));
        auto* target = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString(pressedIn)));
        ASSERT_TRUE(notice && target);
        ASSERT_TRUE(notice->UiRelayMessage(FWideString("Show"), nullptr));
        FSdlWindowProbe probe;
        ASSERT_TRUE(GetSdlWindowProbe(target->GetOsWindow(), probe));
        Pump();
        press(probe.windowId, SDLK_PAGEUP, SDL_SCANCODE_PAGEUP);
        Pump();
        EXPECT_FALSE(SdlQuitRequested()) << "Ctrl+Page Up quit";
        press(probe.windowId, SDLK_q, SDL_SCANCODE_Q);
        Pump();
        EXPECT_TRUE(SdlQuitRequested()) << "Ctrl+Q did nothing";
    }
}

// A window whose content asks for less height shrinks on screen with it, with no band left
// below what it draws; content that asks for more again is also the least the user may leave.
TEST_F(DisplayWindowTest, TheWindowOnScreenFollowsItsContentsHeightBothWays)
{
    FUiTestApp run(R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="240" DY="200" BgColor="#FFFFFF" X="30" Y="30" _Resizable="true">
    <BLOCK Name="Blk" X="0" Y="0" W="20" H="20" MinH="200" Color="#00C000"/>
  </WINDOW>
</UI_SCRIPT>)");
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    auto* block = dynamic_cast<FUiObject*>(run.GetApp()->GetUiRelay(FWideString("W.Blk")));
    ASSERT_TRUE(window && block);
    ASSERT_TRUE(window->UiRelayMessage(FWideString("Show"), nullptr));
    Pump();
    FSdlWindowProbe probe;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
    SDL_Window* sdl = SDL_GetWindowFromID(probe.windowId);
    ASSERT_TRUE(sdl);
    for (const auto& [minH, less, expected] : {std::tuple{120, 80, 120}, std::tuple{260, 0, 260}}) {
        SCOPED_TRACE(minH);
        block->GetLayoutObject(false)->m_iMinSize = minH;
        window->ReInitLayout(0, less);
        Pump();
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(ReadSdlWindowPixels(window->GetOsWindow(), width, height, pixels));
        EXPECT_EQ(height, expected + probe.menuBarHeight);
        EXPECT_EQ(pixels[static_cast<size_t>(height - 1) * width + 200] & 0xFFFFFF, 0xFFFFFFu)
            << "the bottom row is not the window's background";
        // As a window manager holds the user to it.
        int minWidth = 0, minHeight = 0;
        EXPECT_TRUE(XLeastSize(probe.windowId, minWidth, minHeight));
        EXPECT_EQ(minHeight, expected + probe.menuBarHeight);
    }
}

// F1 in a palette, which has no menu, is the Help of the window it serves.
TEST_F(DisplayWindowTest, F1InAPaletteIsTheHelpOfTheWindowItServes)
{
    FUiTestApp run(R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="240" DY="120" BgColor="#FFFFFF" X="30" Y="30">
    <PROBE Name="Probe"/>
    <MENU>
      <MENUITEM Name="Help" Label="Help">
        <MENUITEM Name="Guide" Label="Guide" Key="F1"><ON_SELECT LocalRelay="Probe" Message="help"/></MENUITEM>
      </MENUITEM>
    </MENU>
  </WINDOW>
  <WINDOW Name="P" DX="120" DY="80" BgColor="#E0E0E0" X="300" Y="30" _Parent="W" _ToolWindow="true"/>
</UI_SCRIPT>)");
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto* palette = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("P")));
    FSdlWindowProbe probe;
    ASSERT_TRUE(palette && GetSdlWindowProbe(palette->GetOsWindow(), probe));
    Pump();
    TakeLog();
    PushKey(probe.windowId, SDLK_F1, SDL_SCANCODE_F1);
    Pump();
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Probe:help"}));
}

// A dialog first shown long after the start is where it was placed, on its owner, and not
// where its hidden window was made: its first picture must not move it.
TEST_F(DisplayWindowTest, ADialogIsCentredOnItsOwnerTheFirstTimeItShows)
{
    const char* const script = R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="600" DY="400" BgColor="#FFFFFF" X="200" Y="150">
    <BLOCK Name="Blk" X="20" Y="20" W="60" H="40" Color="#00C000"/>
  </WINDOW>
  <WINDOW Name="D" DX="200" DY="100" BgColor="#E0E0E0" _Parent="W" _Modal="true" _CenterOnParent="true"
          _HideOnClose="true" _Visible="false">
    <BLOCK Name="Blk2" X="10" Y="10" W="40" H="20" Color="#0000C0"/>
  </WINDOW>
</UI_SCRIPT>)";
    FUiTestApp run(script);
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto* owner = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    auto* dialog = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("D")));
    ASSERT_TRUE(owner && dialog);
    Pump();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first showing" : "second showing");
        dialog->UiRelayMessage(FWideString("Show"), nullptr);
        Pump(10);
        FRect around, placed;
        owner->GetWindowRect(around);
        dialog->GetWindowRect(placed);
        FSdlWindowProbe probe;
        ASSERT_TRUE(GetSdlWindowProbe(dialog->GetOsWindow(), probe));
        int x = -1, y = -1;
        SDL_GetWindowPosition(SDL_GetWindowFromID(probe.windowId), &x, &y);
        EXPECT_NEAR(x + placed.Width() / 2, (around.left + around.right) / 2, 1);
        EXPECT_NEAR(y + placed.Height() / 2, (around.top + around.bottom + probe.menuBarHeight) / 2,
                    probe.menuBarHeight);
        EXPECT_EQ(x, placed.left);
        EXPECT_EQ(y, placed.top);
        dialog->UiRelayMessage(FWideString("Hide"), nullptr);
        Pump();
    }
}

// A notice of no window of its own that comes after another dialog went (a delete question,
// then its failure) opens on the window the user is in, and the keys go back to that window,
// also on a display without a window manager, where a window that goes leaves the focus
// nowhere.
TEST_F(DisplayWindowTest, ANoticeAfterADialogWentOpensOnTheWindowAndTheKeysGoBackToIt)
{
    const char* const script = R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="600" DY="400" BgColor="#FFFFFF" X="60" Y="80">
    <BLOCK Name="Blk" X="20" Y="20" W="60" H="40" Color="#00C000"/>
  </WINDOW>
  <WINDOW Name="Q" DX="200" DY="100" BgColor="#E0E0E0" _Modal="true" _CenterOnParent="true"
          _HideOnClose="true" _Visible="false">
    <BLOCK Name="Blk2" X="10" Y="10" W="40" H="20" Color="#0000C0"/>
  </WINDOW>
  <WINDOW Name="N" DX="220" DY="90" BgColor="#E0E0E0" _Modal="true" _CenterOnParent="true"
          _HideOnClose="true" _Visible="false">
    <BLOCK Name="Blk3" X="10" Y="10" W="40" H="20" Color="#C00000"/>
  </WINDOW>
</UI_SCRIPT>)";
    FUiTestApp run(script);
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto window = [&](const char* name) {
        return dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString(name)));
    };
    FGenericUiWindow* main = window("W");
    FGenericUiWindow* question = window("Q");
    FGenericUiWindow* notice = window("N");
    ASSERT_TRUE(main && question && notice);
    FSdlWindowProbe mainProbe;
    ASSERT_TRUE(GetSdlWindowProbe(main->GetOsWindow(), mainProbe));
    SDL_Window* mainSdl = SDL_GetWindowFromID(mainProbe.windowId);
    Pump(10);
    question->UiRelayMessage(FWideString("Show"), nullptr);
    Pump(10);
    question->UiRelayMessage(FWideString("Hide"), nullptr);
    Pump(10);
    EXPECT_TRUE(WaitUntil([&] { return SDL_GetKeyboardFocus() == mainSdl; }, [] { Pump(1); }))
        << "the keys go to no window";
    notice->UiRelayMessage(FWideString("Show"), nullptr);
    Pump(10);
    FRect around, placed;
    main->GetWindowRect(around);
    notice->GetWindowRect(placed);
    EXPECT_NEAR((placed.left + placed.right) / 2, (around.left + around.right) / 2, 1)
        << "the notice is at " << placed.left << "," << placed.top << ", the window at " << around.left << ","
        << around.top;
    EXPECT_NEAR((placed.top + placed.bottom) / 2, (around.top + around.bottom + mainProbe.menuBarHeight) / 2,
                mainProbe.menuBarHeight + 1);
    notice->UiRelayMessage(FWideString("Hide"), nullptr);
    Pump();
}

TEST_F(DisplayWindowTest, AWakeFromAnotherThreadTicksTheWindowsBeforeTheirTimer)
{
    FUiTestApp run(kScript);
    ASSERT_TRUE(run.GetInitResult());
    const auto ticks = [] {
        int n = 0;
        for (const std::string& e : FProbeObject::SharedLog())
            n += e.rfind("Blk:tick ", 0) == 0;
        return n;
    };
    FProbeObject::SharedLog().clear();
    ASSERT_TRUE(WaitUntil([&] { return ticks() > 0; }, [] { SdlPumpEvents(10); }));
    FProbeObject::SharedLog().clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Many wakes before the pass make one; a thread of its own, as the engine's is.
    std::thread waker([] {
        for (int i = 0; i < 50; ++i)
            WakeOsLoop();
    });
    waker.join();
    // Without the wake a pass that does not wait would tick nothing: the timer is 8 ms away.
    SdlPumpEvents(0);
    EXPECT_EQ(ticks(), 1);
    // The wake was taken, so a later one wakes again.
    FProbeObject::SharedLog().clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    WakeOsLoop();
    SdlPumpEvents(0);
    EXPECT_EQ(ticks(), 1);
}

// One pass that may wait for as long as it takes. `whileAsleep` runs on another thread once the
// loop is found waiting with no tick due; should nothing end the pass, the hang bound wakes it,
// so that a loop that never wakes fails rather than hangs. Answers whether the loop was seen
// asleep.
bool PassWaitingForever(const std::function<void()>& whileAsleep = {})
{
    std::atomic<bool> done{false};
    std::atomic<bool> asleep{false};
    std::thread other([&] {
        const bool ended = WaitUntil([&] {
            if (IsSdlLoopAsleep() && !asleep.exchange(true) && whileAsleep)
                whileAsleep();
            return done.load();
        });
        if (!ended)
            WakeOsLoop();
    });
    SdlPumpEvents(-1);
    done = true;
    other.join();
    return asleep;
}

int BlockTicks(std::vector<int>* elapsed = nullptr)
{
    int n = 0;
    for (const std::string& e : FProbeObject::SharedLog()) {
        if (e.rfind("Blk:tick ", 0) != 0)
            continue;
        ++n;
        if (elapsed)
            elapsed->push_back(std::stoi(e.substr(9)));
    }
    return n;
}

// The loop sleeps in one wait while nothing asks for a tick, is woken by what comes from
// another thread, ticks the windows after it, and wakes by itself when a tick is due.
TEST_F(DisplayWindowTest, TheLoopSleepsUntilATickIsDueOrSomethingComes)
{
    FUiTestApp run(R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="240" DY="120" BgColor="#FFFFFF" X="30" Y="30">
    <BLOCK Name="Blk" X="20" Y="20" W="60" H="40" Color="#00C000"/>
  </WINDOW>
</UI_SCRIPT>)");
    ASSERT_TRUE(run.GetInitResult());
    // Settled once a pass finds the loop asleep; the wake from another thread ends the one
    // wait and ticks the window after it.
    ASSERT_TRUE(WaitUntil([] {
        FProbeObject::SharedLog().clear();
        return PassWaitingForever([] { WakeOsLoop(); });
    }));
    ASSERT_TRUE(WaitUntil([] { return BlockTicks() > 0; }, [] { SdlPumpEvents(10); }));
    // Asleep again at once, for as long as nothing comes: one pass from the sleep to the wake.
    uint64_t asleepAt = 0;
    EXPECT_TRUE(PassWaitingForever([&] {
        asleepAt = GetSdlLoopPasses();
        WakeOsLoop();
    }));
    EXPECT_EQ(GetSdlLoopPasses() - asleepAt, 1u);

    // A block that asks for a tick 30 ms after each one is ticked then, the loop waking by
    // itself: it never sleeps without a limit meanwhile.
    FIUiRelay* block = run.GetApp()->GetUiRelay(FWideString("W.Blk"));
    ASSERT_NE(block, nullptr);
    int after = 30;
    block->UiRelayMessage(FWideString("TickAfter"), &after);
    FProbeObject::SharedLog().clear();
    ASSERT_TRUE(WaitUntil([] { return BlockTicks() >= 3; }, [] { EXPECT_FALSE(PassWaitingForever()); }));
    std::vector<int> elapsed;
    BlockTicks(&elapsed);
    // The first may be the one the wake owed.
    for (size_t i = 1; i < elapsed.size(); ++i)
        EXPECT_GE(elapsed[i], after) << i;
}

// The display thread waits for nothing but its next event: a sleep, a wait on a descriptor, on a
// condition variable or the display library's wait for the window system's next event anywhere
// else on it is a fault, in a window's drawing and in a watch of the window system's events as the
// loop reads them too; the loop's own wait is none.
TEST_F(DisplayWindowTest, EveryWaitOfTheDisplayThreadButItsLoopsWaitIsAFault)
{
    FUiTestApp run(kScript);
    ASSERT_TRUE(run.GetInitResult());
    Pump();
    int descriptors[2] = {-1, -1};
    ASSERT_EQ(pipe(descriptors), 0);
    const struct {
        const char* call;
        std::function<void()> wait;
    } waits[] = {
        {"nanosleep", [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }},
        {"poll",
         [&] {
             pollfd nothing{descriptors[0], POLLIN, 0};
             poll(&nothing, 1, 1);
         }},
        {"pselect",
         [&] {
             fd_set quiet;
             FD_ZERO(&quiet);
             FD_SET(descriptors[0], &quiet);
             const timespec limit{0, 1000000};
             pselect(descriptors[0] + 1, &quiet, nullptr, nullptr, &limit, nullptr);
         }},
        {"epoll_wait",
         [&] {
             const int watch = epoll_create1(EPOLL_CLOEXEC);
             epoll_event event{};
             event.events = EPOLLIN;
             epoll_ctl(watch, EPOLL_CTL_ADD, descriptors[0], &event);
             epoll_wait(watch, &event, 1, 1);
             close(watch);
         }},
        // The standard library's timed waits: the steady clock's and the system clock's.
        {"pthread_cond_clockwait",
         [] {
             std::mutex lock;
             std::condition_variable nothing;
             std::unique_lock<std::mutex> held(lock);
             nothing.wait_for(held, std::chrono::milliseconds(1));
         }},
        {"pthread_cond_timedwait",
         [] {
             std::mutex lock;
             std::condition_variable nothing;
             std::unique_lock<std::mutex> held(lock);
             nothing.wait_until(held, std::chrono::system_clock::now() + std::chrono::milliseconds(1));
         }},
        // Woken by a thread that can tell only once the wait holds no more of the lock.
        {"pthread_cond_wait",
         [] {
             std::mutex lock;
             std::condition_variable told;
             bool said = false;
             std::unique_lock<std::mutex> held(lock);
             std::thread teller([&] {
                 const std::lock_guard<std::mutex> guard(lock);
                 said = true;
                 told.notify_one();
             });
             told.wait(held, [&] { return said; });
             held.unlock();
             teller.join();
         }},
        // The library's wait watches the server's connection alone, as a request's answer does.
        {"SDL_WaitEventTimeout", [] { SDL_WaitEventTimeout(nullptr, 1); }},
        // An event queued first ends it at once, and stays for the loop.
        {"SDL_WaitEvent",
         [] {
             SDL_Event queued{};
             queued.type = SDL_USEREVENT;
             SDL_PushEvent(&queued);
             SDL_WaitEvent(nullptr);
         }},
    };
    {
        FDisplayWaitRecorder recorder;
        Pump(20);
        EXPECT_TRUE(recorder.Calls().empty()) << recorder.Calls().front();
    }
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    ASSERT_NE(window, nullptr);
    FSdlWindowProbe probe;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
    SDL_Window* sdl = SDL_GetWindowFromID(probe.windowId);
    ASSERT_NE(sdl, nullptr);
    int changes = 0;
    for (const bool drawing : {true, false}) {
        for (const auto& [call, wait] : waits) {
            SCOPED_TRACE(std::string(call) + (drawing ? " in drawing" : " in the event watch"));
            FDisplayWaitRecorder recorder;
            const auto watch = [](void* wait, SDL_Event* event) {
                if (event->type == SDL_SYSWMEVENT)
                    (*static_cast<const std::function<void()>*>(wait))();
                return 1;
            };
            if (drawing) {
                FTestBlock::SetOnDisplay(wait);
                // Drawn again by the loop's next pass.
                window->Invalidate(nullptr);
                WakeOsLoop();
            } else {
                SDL_AddEventWatch(watch, const_cast<std::function<void()>*>(&wait));
                // A change on the window that the window system tells the program of.
                SDL_SetWindowTitle(sdl, std::to_string(++changes).c_str());
            }
            Pump(20);
            FTestBlock::SetOnDisplay({});
            SDL_DelEventWatch(watch, const_cast<std::function<void()>*>(&wait));
            const std::vector<std::string> calls = recorder.Calls();
            EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end())
                << "faults: " << testing::PrintToString(calls);
        }
    }
    close(descriptors[0]);
    close(descriptors[1]);
}

// Another program's text is pasted once that program answers, which nothing waits for: the loop
// goes on meanwhile, here until the program (the test itself, on a connection of its own) has read
// the ask and answered it; a program that never answers holds up nothing.
TEST_F(DisplayWindowTest, APasteWaitsForNoOtherProgram)
{
    FUiTestApp run(kScript);
    ASSERT_TRUE(run.GetInitResult());
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    ASSERT_NE(window, nullptr);
    FSdlWindowProbe probe;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), probe));
    window->SetKeyboardObject(window->GetFirstObject(), true);
    ASSERT_TRUE(WaitUntil([&] { return SDL_GetKeyboardFocus() == SDL_GetWindowFromID(probe.windowId); },
                          [] { SdlPumpEvents(10); }));
    Pump();
    TakeLog();

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const ::Window owner = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(other, "UTF8_STRING", False);
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the owner answers" : "the owner never answers");
        XSetSelectionOwner(other, clipboard, owner, CurrentTime);
        XSync(other, False);
        PushKey(probe.windowId, SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
        Pump();
        // The ask reached the owner while the loop went on; what was typed after Ctrl+V was taken too.
        SDL_Event typed{};
        typed.type = SDL_TEXTINPUT;
        typed.text.windowID = probe.windowId;
        std::strcpy(typed.text.text, "x");
        Push(typed);
        XEvent ask{};
        ASSERT_TRUE(WaitUntil([&] {
            Pump(1);
            return XCheckTypedWindowEvent(other, owner, SelectionRequest, &ask) != 0;
        })) << "the ask never came";
        if (answers) {
            const std::string text = "Bild \xC3\xA9t\xC3\xA9";
            XChangeProperty(other, ask.xselectionrequest.requestor, ask.xselectionrequest.property, utf8, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
            XEvent answer{};
            answer.xselection.type = SelectionNotify;
            answer.xselection.requestor = ask.xselectionrequest.requestor;
            answer.xselection.selection = ask.xselectionrequest.selection;
            answer.xselection.target = ask.xselectionrequest.target;
            answer.xselection.property = ask.xselectionrequest.property;
            answer.xselection.time = ask.xselectionrequest.time;
            XSendEvent(other, ask.xselectionrequest.requestor, False, 0, &answer);
            XSync(other, False);
            EXPECT_TRUE(WaitUntil(
                [&] {
                    for (const std::string& e : TakeLog())
                        if (e == "Blk:paste Bild \xC3\xA9t\xC3\xA9")
                            return true;
                    return false;
                },
                [] { SdlPumpEvents(10); }, kSlowCall))
                << "the answer was not pasted";
        } else {
            Pump();
            const std::vector<std::string> log = TakeLog();
            EXPECT_NE(std::find(log.begin(), log.end(), "Blk:key 120"), log.end())
                << "what was typed after Ctrl+V";
            EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                                     [](const std::string& e) { return e.rfind("Blk:paste", 0) == 0; }));
        }
    }
    XDestroyWindow(other, owner);
    XCloseDisplay(other);
}

TEST_F(DisplayWindowTest, ASecondStartHandsItsPathToTheRunningLoop)
{
    FScopedTempFolder runtime;
    chmod(runtime.GetPath().c_str(), 0700);
    FScopedEnv env("XDG_RUNTIME_DIR", runtime.GetPath());
    FUiTestApp run(R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd" _SingleInstApp="true"
        _DeclareAppName="TestAppLock">
  <ON_OPEN_PATH_EVENT Relay="W.Probe" Message="OpenPath"/>
  <ON_SHOW_MAIN_WINDOW Relay="W.Probe" Message="Shown"/>
  <WINDOW Name="W" DX="120" DY="80" BgColor="#FFFFFF"><PROBE Name="Probe"/></WINDOW>
</UI_SCRIPT>)");
    ASSERT_TRUE(run.GetInitResult());
    ASSERT_FALSE(run.GetAnotherInstance());
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    FProbeObject* probe = FProbeObject::FindLive("Probe");
    ASSERT_TRUE(window && probe);
    probe->SetDataKind("OpenPath", EProbeData::kString);
    // The path closes the window, which ends the loop.
    probe->SetOnMessage([window](const FProbeRecord& r) {
        if (r.message == "OpenPath")
            window->UiRelayMessage(FWideString("Close"), nullptr);
    });
    FSdlWindowProbe sdl;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), sdl));
    // Should nothing arrive, the window is closed after a while so that the loop ends anyway.
    static uint32_t s_window;
    s_window = sdl.windowId;
    const SDL_TimerID guard = SDL_AddTimer(
        20000,
        [](Uint32, void*) -> Uint32 {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            e.window.windowID = s_window;
            SDL_PushEvent(&e);
            return 0;
        },
        nullptr);

    // The second start: another process, in another working folder, with a relative path.
    const std::string work = runtime.Join("work");
    mkdir(work.c_str(), 0700);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    std::string program = RB_HANDOVER_PEER;
    std::vector<std::string> args = {program,       runtime.GetPath(), "TestAppWnd",
                                     "TestAppLock", "Day 1/IMG 7.q7f", "5"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    EXPECT_TRUE(run.GetApp()->Run(false));
    SDL_RemoveTimer(guard);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    std::vector<std::string> got;
    for (const FProbeRecord& r : probe->GetRecords()) {
        if (r.message == "OpenPath")
            got.push_back("open " + r.data);
        else if (r.message == "Shown")
            got.push_back("shown");
    }
    EXPECT_EQ(got, (std::vector<std::string>{"shown", "open " + work + "/Day 1/IMG 7.q7f"}));
}

} // namespace
