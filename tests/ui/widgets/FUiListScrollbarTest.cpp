/*
 * Places one scroll bar definition, kBar, in a list, a scrolled frame and a folder tree, turns the
 * mouse wheel over the widget, and compares its first visible position with what the bar reports.
 * Total and visible lengths reach the bar in lines or steps, not in pixels, and a negative wheel
 * value moves away from the start. The tree test also has to wait for background work before its
 * rows can be counted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FIUiPixmap.h"
#include "FMemStorageClass.h"
#include "FUiScrollList.h"
#include "FUiScrollbar.h"
#include "FUiScrolledFrame.h"
#include "FUiTree.h"
#include "FUiWidgets.h"
#include "FWorkLanes.h"
#include "ListTestSupport.h"
#include "TestWait.h"
#include "WidgetTestSupport.h"

// The lists with the real skinned scroll bar: its ON_SCROLL comes back to
// them as "Scroll", and what they send it is what it shows.

namespace
{

// The tree test replaces the first ten characters, the bracket and the word SCROLLBAR, with
// another element name, so this text has to keep starting with exactly those.
const char kBar[] = R"(<SCROLLBAR _Horizontal="false" Stretch="100" BgColor="#C0C0C0" BgClickColor="#808080"
    File_ButtonANormal="button_normal.png" File_ButtonAPressed="button_pressed.png"
    File_ButtonBNormal="button_normal.png" File_ButtonBPressed="button_pressed.png"
    File_Slider="button_normal.png" File_SliderKnurls="button_pressed.png" SliderResizeRect="4,4,11,11"/>)";

TEST(ListScrollbarTest, ScrollListDrivenByTheRealBar)
{
    auto run =
        MakeWidgetRun(WidgetScript(std::string(R"(<WINDOW Name="W" BgColor="#FFFFFF" DX="200" DY="100"><VBOX>
    <SCROLLLIST Name="L" MinHSize="80" MinVSize="50" HStretch="1" VStretch="1" Font="DejaVu Sans" FontSize="12"
      SelectedFontColor="#FF0000" DisabledFontColor="#808080">)") +
                                   kBar + "</SCROLLLIST></VBOX></WINDOW>"),
                      {RegisterUiHVBox, RegisterUiScrollList, RegisterUiScrollbar});
    auto* list = dynamic_cast<FUiScrollList*>(FindWidget(*run, "W.L"));
    ASSERT_NE(list, nullptr);
    auto* bar = dynamic_cast<FUiScrollbar*>(list->GetScrollbar());
    ASSERT_NE(bar, nullptr);
    // Makes room for eight whole lines and 3 pixels more. The remainder does not count as a
    // visible line, so the bar is told 8.
    list->SetRect(0, 0, 120, 8 * list->GetLineHeight() + 3);
    std::vector<FWideString> lines;
    for (int i = 0; i < 20; ++i)
        lines.emplace_back(("line " + std::to_string(i)).c_str());
    list->UiRelayMessage(FWideString("NewList"), &lines);
    EXPECT_EQ(bar->GetSurface(), 20);
    EXPECT_EQ(bar->GetWindowLength(), 8);
    list->MouseWheel(5, 5, 0, -3); // three notches away from the start
    EXPECT_EQ(bar->GetOffset(), 3);
    EXPECT_EQ(list->GetFirstVisibleLine(), 3);
    list->MouseWheel(5, 5, 0, -100);
    // A turn far past the end stops at 20 - 8 = 12, where the last line is at the bottom of the
    // list.
    EXPECT_EQ(list->GetFirstVisibleLine(), 12);
    FIUiPixmap* target = CreateUiPixmap(200, 200, true);
    // No pixel is compared; the call just has to get through drawing the list and its bar while
    // scrolled to the end.
    list->Display(target, 0, 0, FRect(0, 0, 200, 200));
    ReleaseUiPixmap(target);
    // The bar stands at the right edge, so a point 2 pixels inside that edge belongs to it and not
    // to the list.
    EXPECT_EQ(list->HitTest(list->GetRect().right - 2, 5), bar);
}

TEST(ListScrollbarTest, ScrolledFrameDrivenByTheRealBar)
{
    std::string rows;
    for (int i = 0; i < 12; ++i)
        rows += R"(<PAINT Name="R)" + std::to_string(i) + R"(" MinVSize="20" HStretch="1" Color="#FF0000"/>)";
    auto run =
        MakeWidgetRun(WidgetScript(R"(<WINDOW Name="W" BgColor="#FFFFFF" DX="200" DY="300"><VBOX>
    <SCROLLED_FRAME Name="F" MinHSize="100" MinVSize="104" HStretch="0" VStretch="0" FrameColor="#0000FF"
        FrameThickness="2" LineSize="20"><VBOX>)" +
                                   rows + "</VBOX>" + kBar + "</SCROLLED_FRAME></VBOX></WINDOW>"),
                      {RegisterUiHVBox, RegisterUiScrolledFrame, RegisterUiScrollbar, RegisterTestPaint});
    auto* frame = dynamic_cast<FUiScrolledFrame*>(FindWidget(*run, "W.F"));
    ASSERT_NE(frame, nullptr);
    auto* bar = dynamic_cast<FUiScrollbar*>(frame->GetScrollbar());
    ASSERT_NE(bar, nullptr);
    // The bar counts in steps of LineSize, 20 pixels. The inside is 104 - 2 * 2 = 100 high, which
    // makes 5 visible steps. The twelve rows give a surface of 13, one step more than 240 / 20.
    EXPECT_EQ(bar->GetSurface(), 13);
    EXPECT_EQ(bar->GetWindowLength(), 5);
    frame->MouseWheel(5, 5, 0, -2);
    EXPECT_EQ(frame->GetOffset(), 2);
    const FRect inner = frame->GetInnerRect();
    // Two steps move the content up by 40 pixels, the height of R0 and R1, so a point just below
    // the inner top edge falls on R2.
    EXPECT_EQ(frame->HitTest(inner.left + 3, inner.top + 1), FindWidget(*run, "W.F.R2"));
}

TEST(ListScrollbarTest, FolderTreeDrivenByTheRealBar)
{
    // The folders are made before the run, because the tree starts listing its root as soon as it
    // is built. The names go from V10 to V39, all with two digits, so order by name is also order
    // by number and V10 comes first.
    FMemStorageClass* mem = RegisterMemStorageClass(FWideString("barmem"));
    for (int i = 0; i < 30; ++i)
        mem->MakeFolder(FWideString(("vols/V" + std::to_string(10 + i)).c_str()));
    // One picture serves for the seven icon keys, since the test looks at rows and not at icons.
    std::string icons;
    for (const char* key : {"File_DiskIcon", "File_RemovableDiskIcon", "File_CDRomIcon", "File_FolderIcon",
                            "File_OpenFolderIcon", "File_IsClosedIcon", "File_IsOpenIcon"})
        icons += std::string(key) + R"(="button_normal.png" )";
    std::string bar = kBar;
    // The length of 10 covers the old element name with its bracket and leaves the attributes
    // untouched.
    bar.replace(0, 10, "<VSCROLLBAR");
    auto run = MakeWidgetRun(WidgetScript(R"(<WINDOW Name="W" BgColor="#FFFFFF" DX="200" DY="100"><VBOX>
    <DIRTREE Name="T" MinHSize="100" MinVSize="40" HStretch="1" VStretch="1" Font="DejaVu Sans" FontSize="12"
      SelectedFontColor="#FFFFFF" SelectedBgColor="#000080" DisabledFontColor="#808080" LowerLeftColor="#00FF00"
      _RootURL="barmem://vols/" )" + icons +
                                          ">" + bar + "</DIRTREE></VBOX></WINDOW>"),
                             {RegisterUiHVBox, RegisterUiTree, RegisterUiScrollbar});
    auto* tree = dynamic_cast<FUiTree*>(FindWidget(*run, "W.T"));
    ASSERT_NE(tree, nullptr);
    // The tree lists its volumes, and walks to a folder, on storage workers.
    const auto settled = [] {
        // Idle lanes are the condition to wait for, and DeliverWorkLanes is passed as the step to
        // run meanwhile.
        return WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); });
    };
    // The row count is not settled until the listing has finished, so the 30 volumes can be
    // compared with the bar only after this wait.
    ASSERT_TRUE(settled());
    auto* vbar = dynamic_cast<FUiScrollbar*>(tree->GetVScrollbar());
    ASSERT_NE(vbar, nullptr);
    EXPECT_EQ(vbar->GetSurface(), 30);
    EXPECT_EQ(vbar->GetWindowLength(), tree->GetVisibleRows());
    tree->MouseWheel(5, 5, 0, -4);
    EXPECT_EQ(tree->GetFirstVisibleRow(), 4);
    // Up from the first volume selects the undrawn root.
    FWideString first("barmem://vols/V10/");
    tree->UiRelayMessage(FWideString("SelectDir"), &first);
    // Selecting a folder starts another walk on the workers, so the scroll position and the
    // selection need a second wait.
    ASSERT_TRUE(settled());
    EXPECT_EQ(tree->GetFirstVisibleRow(), 0); // scrolled back to show it
    tree->KeyEvent(14, false, false);
    EXPECT_EQ(tree->GetSelected(), tree->GetRoot());
    FIUiPixmap* target = CreateUiPixmap(200, 100, true);
    // Draws while the selected root has no row of its own; the call has to cope with that, and no
    // pixel is compared.
    tree->Display(target, 0, 0, FRect(0, 0, 200, 100));
    ReleaseUiPixmap(target);
}

} // namespace
