// The program's own message box on a real display: on screen with its title, alone or on the
// main window, answered by OK, Return, Escape, its close button or a quit signal, and by
// nothing else; the windows under it take no input meanwhile; an escaped exception told in it.

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "DisplayEvents.h"
#include "FException.h"
#include "FGenericUiWindow.h"
#include "FIOsUiApp.h"
#include "FOsBackend.h"
#include "FOsQuitSignal.h"
#include "FProbeObject.h"
#include "FSdlMessageBox.h"
#include "FSdlUiWindow.h"
#include "FUiDispatcher.h"
#include "FUiTestApp.h"

namespace
{

// The window as the display shows it to a user: mapped and viewable, and its title as the
// window manager reads it (UTF-8); empty when it is not on screen.
std::string TitleOnScreen(uint32_t windowId)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return std::string();
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, info.info.x11.window, &attributes) ||
        attributes.map_state != IsViewable)
        return std::string();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, info.info.x11.window, XInternAtom(display, "_NET_WM_NAME", False), 0,
                           1024, False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return title;
}

void PushToBox(SDL_Event event)
{
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

SDL_Event BoxKey(uint32_t window, SDL_Keycode key, bool repeat = false)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    return e;
}

void ClickAt(uint32_t window, int x, int y)
{
    PushToBox(Click(window, SDL_MOUSEBUTTONDOWN, x, y));
    PushToBox(Click(window, SDL_MOUSEBUTTONUP, x, y));
}

// What a box showed while it waited, and whether it outlived what was done to it.
struct FBoxSeen {
    std::string title;
    FSdlBoxProbe probe;
    bool stillUp = false;
};

// Shows a box; once it is on screen, `act` runs on it. A box still up one pass later is
// answered with Return, and so is one that never comes on screen, so that no case hangs.
FBoxSeen ShowBoxAndAct(const char* title, const std::function<void(const FSdlBoxProbe&)>& act)
{
    FBoxSeen seen;
    bool acted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    SetSdlMessageBoxWatch([&](const FSdlBoxProbe& probe) {
        if (acted) {
            seen.stillUp = true;
            PushToBox(BoxKey(probe.windowId, SDLK_RETURN));
            return;
        }
        seen.title = TitleOnScreen(probe.windowId);
        if (seen.title.empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                PushToBox(BoxKey(probe.windowId, SDLK_RETURN));
            return;
        }
        seen.probe = probe;
        acted = true;
        act(probe);
    });
    ShowOsMessageBox(WideFromUtf8(title), FWideString("A notice for the user."));
    SetSdlMessageBoxWatch(nullptr);
    return seen;
}

class MessageBoxTest : public testing::Test
{
protected:
    void SetUp() override { SetOsBackend(EOsBackend::kDisplay); }
    void TearDown() override { SetOsBackend(EOsBackend::kHeadless); }
};

} // namespace

TEST_F(MessageBoxTest, OnlyItsOwnAnswersEndTheBox)
{
    const struct {
        const char* name;
        std::function<void(const FSdlBoxProbe&)> act;
        bool answers;
    } cases[] = {
        {"Return", [](const FSdlBoxProbe& p) { PushToBox(BoxKey(p.windowId, SDLK_RETURN)); }, true},
        {"Enter", [](const FSdlBoxProbe& p) { PushToBox(BoxKey(p.windowId, SDLK_KP_ENTER)); }, true},
        {"Escape", [](const FSdlBoxProbe& p) { PushToBox(BoxKey(p.windowId, SDLK_ESCAPE)); }, true},
        {"a click on OK",
         [](const FSdlBoxProbe& p) {
             ClickAt(p.windowId, (p.button.left + p.button.right) / 2, (p.button.top + p.button.bottom) / 2);
         },
         true},
        {"its close button",
         [](const FSdlBoxProbe& p) {
             SDL_Event e{};
             e.type = SDL_WINDOWEVENT;
             e.window.event = SDL_WINDOWEVENT_CLOSE;
             e.window.windowID = p.windowId;
             PushToBox(e);
         },
         true},
        {"a click beside OK", [](const FSdlBoxProbe& p) { ClickAt(p.windowId, 5, 5); }, false},
        {"a letter", [](const FSdlBoxProbe& p) { PushToBox(BoxKey(p.windowId, SDLK_a)); }, false},
        {"a Return held since before the box",
         [](const FSdlBoxProbe& p) { PushToBox(BoxKey(p.windowId, SDLK_RETURN, true)); }, false},
    };
    for (const auto& c : cases) {
        const FBoxSeen seen = ShowBoxAndAct("ERROR", c.act);
        EXPECT_EQ(seen.title, "ERROR") << c.name << ": the box was never on screen";
        EXPECT_EQ(seen.stillUp, !c.answers) << c.name;
    }
}

// Before any window the box stands alone in the middle of the screen, with its title in any
// language.
TEST_F(MessageBoxTest, AloneTheBoxIsCentredOnTheScreen)
{
    const char* title = "Rawbench \u306f\u65e2\u306b\u8d77\u52d5\u3057\u3066\u3044\u307e\u3059";
    SDL_Rect usable{};
    FBoxSeen seen = ShowBoxAndAct(title, [&](const FSdlBoxProbe& p) {
        SDL_GetDisplayUsableBounds(0, &usable);
        PushToBox(BoxKey(p.windowId, SDLK_RETURN));
    });
    ASSERT_EQ(seen.title, title);
    EXPECT_EQ(seen.probe.owner.Width(), 0);
    EXPECT_NEAR((seen.probe.window.left + seen.probe.window.right) / 2, usable.x + usable.w / 2, 1);
    EXPECT_NEAR((seen.probe.window.top + seen.probe.window.bottom) / 2, usable.y + usable.h / 2, 1);
}

// On the program's window: centred on it, and a click meant for that window while the box
// waits goes nowhere.
TEST_F(MessageBoxTest, OnTheMainWindowTheBoxIsCentredAndHoldsItsInput)
{
    const char* const script = R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="600" DY="400" BgColor="#FFFFFF" X="200" Y="150">
    <BLOCK Name="BoxBlk" X="20" Y="20" W="60" H="40" Color="#00C000"/>
  </WINDOW>
</UI_SCRIPT>)";
    FUiTestApp run(script);
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
    ASSERT_TRUE(window);
    FSdlWindowProbe main;
    ASSERT_TRUE(GetSdlWindowProbe(window->GetOsWindow(), main));
    for (int i = 0; i < 5; ++i)
        SdlPumpEvents(10);
    FProbeObject::SharedLog().clear();

    const FBoxSeen seen = ShowBoxAndAct("EXCEPTION", [&](const FSdlBoxProbe& p) {
        ClickAt(main.windowId, 40, main.menuBarHeight + 40);
        PushToBox(BoxKey(p.windowId, SDLK_ESCAPE));
    });
    ASSERT_EQ(seen.title, "EXCEPTION");
    FRect around;
    window->GetWindowRect(around);
    EXPECT_EQ(seen.probe.owner.left, around.left);
    EXPECT_EQ(seen.probe.owner.top, around.top);
    EXPECT_NEAR((seen.probe.window.left + seen.probe.window.right) / 2,
                (seen.probe.owner.left + seen.probe.owner.right) / 2, 1);
    EXPECT_NEAR((seen.probe.window.top + seen.probe.window.bottom) / 2,
                (seen.probe.owner.top + seen.probe.owner.bottom) / 2, 1);
    for (int i = 0; i < 5; ++i)
        SdlPumpEvents(10);
    for (const std::string& logged : FProbeObject::SharedLog())
        EXPECT_EQ(logged.find("BoxBlk:down"), std::string::npos)
            << "the click under the box reached the window";
}

// A quit signal answers the box at once, and the loop still sees the quit; a box after it
// never waits.
TEST_F(MessageBoxTest, AQuitSignalAnswersTheBoxAndTheLoopStillQuits)
{
    for (int signal : {SIGTERM, SIGINT}) {
        InstallOsQuitSignals();
        const FBoxSeen seen =
            ShowBoxAndAct("Turned Pictures", [signal](const FSdlBoxProbe&) { raise(signal); });
        EXPECT_EQ(seen.title, "Turned Pictures") << signal;
        EXPECT_FALSE(seen.stillUp) << signal;
        EXPECT_TRUE(TakeOsQuitSignal()) << signal;
        bool watched = false;
        SetSdlMessageBoxWatch([&watched](const FSdlBoxProbe& p) {
            watched = true;
            PushToBox(BoxKey(p.windowId, SDLK_RETURN));
        });
        ShowOsMessageBox(FWideString("After the quit"), FWideString("Not shown."));
        SetSdlMessageBoxWatch(nullptr);
        EXPECT_FALSE(watched) << signal;
        RestoreOsQuitSignals();
    }
}

// An exception that escapes a handler reaches the user in the box, not only standard output.
TEST_F(MessageBoxTest, AnEscapedExceptionIsToldInTheBox)
{
    std::string title;
    SetSdlMessageBoxWatch([&title](const FSdlBoxProbe& p) {
        title = TitleOnScreen(p.windowId);
        if (!title.empty())
            PushToBox(BoxKey(p.windowId, SDLK_RETURN));
    });
    DispatchOsEvent([] { throw FException("a handler failed"); });
    SetSdlMessageBoxWatch(nullptr);
    EXPECT_EQ(title, "EXCEPTION");
}
