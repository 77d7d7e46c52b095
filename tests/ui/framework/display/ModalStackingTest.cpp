// A modal window stays in front of the windows it holds, whatever the program does to them
// meanwhile: the display library raises a window whose least size it sets, and a window the
// program raises under a modal one would cover it, taking no click, until the user found it.
#include <gtest/gtest.h>

#include <string>

#include "FGenericUiWindow.h"
#include "FOsBackend.h"
#include "FSdlUiWindow.h"
#include "FUiObject.h"
#include "FUiTestApp.h"
#include "XStacking.h"

namespace
{

const char* const kStackScript = R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd">
  <WINDOW Name="W" DX="400" DY="300" BgColor="#FFFFFF" X="30" Y="30" _Resizable="true">
    <BLOCK Name="Blk" X="0" Y="0" W="20" H="20" MinH="200" Color="#00C000"/>
  </WINDOW>
  <WINDOW Name="D" DX="200" DY="100" BgColor="#E0E0E0" _Parent="W" _Modal="true" _CenterOnParent="true"
          _HideOnClose="true" _Visible="false"/>
  <WINDOW Name="N" DX="160" DY="80" BgColor="#C0C0C0" _Modal="true" _CenterOnParent="true"
          _HideOnClose="true" _Visible="false"/>
</UI_SCRIPT>)";

void Pump()
{
    for (int i = 0; i < 10; ++i)
        SdlPumpEvents(10);
}

int StackingPlace(FGenericUiWindow* window)
{
    FSdlWindowProbe probe;
    return GetSdlWindowProbe(window->GetOsWindow(), probe) ? XStackingPlace(probe.windowId) : -1;
}

} // namespace

TEST(ModalStackingTest, AWindowUnderAModalOneNeverComesInFrontOfIt)
{
    SetOsBackend(EOsBackend::kDisplay);
    {
        FUiTestApp run(kStackScript);
        ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
        auto* main = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
        auto* dialog = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("D")));
        auto* block = dynamic_cast<FUiObject*>(run.GetApp()->GetUiRelay(FWideString("W.Blk")));
        ASSERT_TRUE(main && dialog && block);
        ASSERT_TRUE(main->UiRelayMessage(FWideString("Show"), nullptr));
        Pump();
        ASSERT_TRUE(dialog->UiRelayMessage(FWideString("Show"), nullptr));
        Pump();
        ASSERT_GT(StackingPlace(dialog), StackingPlace(main)) << "the dialog did not come in front";

        // The main window's content changes its least size (a side panel shown or hidden).
        for (int minH : {260, 120}) {
            block->GetLayoutObject(false)->m_iMinSize = minH;
            main->ReInitLayout(0, 0);
            Pump();
            EXPECT_GT(StackingPlace(dialog), StackingPlace(main))
                << "a least height of " << minH << " brought the main window over the dialog";
        }
        // The program asks for the main window (a second start's hand-over).
        main->UiRelayMessage(FWideString("Raise"), nullptr);
        Pump();
        EXPECT_GT(StackingPlace(dialog), StackingPlace(main)) << "raising the main window covered the dialog";

        // Once the dialog is answered, the main window comes to the front as before.
        dialog->UiRelayMessage(FWideString("Hide"), nullptr);
        main->UiRelayMessage(FWideString("Raise"), nullptr);
        Pump();
        EXPECT_GE(StackingPlace(main), 0);
    }
    SetOsBackend(EOsBackend::kHeadless);
}

// A notice over a dialog: the user clicks the dialog and a window manager brings it to the
// front with the keys. It takes no input there, so the notice comes back over it, with the keys.
TEST(ModalStackingTest, AWindowBroughtOverTheModalOneHandsTheFrontBack)
{
    SetOsBackend(EOsBackend::kDisplay);
    {
        FUiTestApp run(kStackScript);
        ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
        const auto window = [&](const char* name) {
            return dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString(name)));
        };
        FGenericUiWindow* dialog = window("D");
        FGenericUiWindow* notice = window("N");
        ASSERT_TRUE(window("W") && dialog && notice);
        for (const char* name : {"W", "D", "N"}) {
            window(name)->UiRelayMessage(FWideString("Show"), nullptr);
            Pump();
        }
        ASSERT_GT(StackingPlace(notice), StackingPlace(dialog));
        FSdlWindowProbe dialogProbe, noticeProbe;
        ASSERT_TRUE(GetSdlWindowProbe(dialog->GetOsWindow(), dialogProbe));
        ASSERT_TRUE(GetSdlWindowProbe(notice->GetOsWindow(), noticeProbe));
        SDL_Window* dialogSdl = SDL_GetWindowFromID(dialogProbe.windowId);
        SDL_RaiseWindow(dialogSdl);
        SDL_SetWindowInputFocus(dialogSdl);
        Pump();
        EXPECT_GT(StackingPlace(notice), StackingPlace(dialog))
            << "the dialog, which takes no input, is in front";
        EXPECT_EQ(SDL_GetKeyboardFocus(), SDL_GetWindowFromID(noticeProbe.windowId))
            << "the keys go to the dialog";
        notice->UiRelayMessage(FWideString("Hide"), nullptr);
        dialog->UiRelayMessage(FWideString("Hide"), nullptr);
        Pump();
    }
    SetOsBackend(EOsBackend::kHeadless);
}
