/*
 * Checks a frame that scrolls a taller box of content in whole line pitches, and that what it
 * draws agrees with what its hit test returns. The script stacks rows whose red value encodes
 * their index, so a drawn pixel can be matched to the widget found at the same point.
 * ScrolledFrameRun starts the application, looks up the frame and its recording scrollbar, and
 * collects the values relayed by SIZECHANGED. With a line of 15 and a spacer of 5 the pitch is 20
 * pixels, and one scroll unit moves the content by that much.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "FIUiPixmap.h"
#include "FProbeObject.h"
#include "FUiScrolledFrame.h"
#include "FUiWidgets.h"
#include "ListTestSupport.h"
#include "WidgetTestSupport.h"

namespace
{

// Rows of 20 pixels, row i painted with red 10 x (i + 1), then a last row of `tail` pixels.
std::string FrameScript(int rows, int tail, int minV = 104)
{
    // Rows and tail add up to the content height: 12 rows and a tail of 10 give 12 x 20 + 10 = 250
    // pixels.
    std::string content;
    for (int i = 0; i < rows; ++i) {
        // Row 0 becomes #0A0000 and row 11 #780000. Two hex digits hold up to 25 rows, whose last
        // red is 250; a longer script would need a smaller step.
        char colour[16];
        std::snprintf(colour, sizeof colour, "#%02X0000", 10 * (i + 1));
        content += std::string(R"(<PAINT Name="R)") + std::to_string(i) +
                   R"(" MinVSize="20" HStretch="1" Color=")" + colour + R"("/>)";
    }
    // A tail of 0 leaves the element out altogether, so the content ends exactly on a row.
    if (tail > 0)
        content +=
            R"(<PAINT Name="Tail" MinVSize=")" + std::to_string(tail) + R"(" HStretch="1" Color="#00FF00"/>)";
    // WithoutContentOrWithoutBar removes or replaces the empty box, the scrollbar and the two size
    // keys by exact text and length, so their spelling here must match that test.
    return WidgetScript(R"(<PROBE Name="Probe"/>
  <WINDOW Name="W" BgColor="#FFFFFF" DX="200" DY="400"><VBOX>
    <SCROLLED_FRAME Name="F" MinHSize="100" MinVSize=")" +
                        std::to_string(minV) + R"(" HStretch="0" VStretch="0" FrameColor="#0000FF"
        FrameThickness="2" LineSize="15" SpacerSize="5" _FillColor="#FFFFFF">
      <VBOX Name="Box">)" +
                        content +
                        R"(</VBOX>
      <SIZECHANGED Relay="Probe" Message="Size"/>
      <SCROLLBAR _Horizontal="false" Thick="12"/>
    </SCROLLED_FRAME></VBOX></WINDOW>)");
}

// The probe's callback captures this object's address, so a run must stay where it was constructed
// and not be moved.
struct ScrolledFrameRun {
    std::unique_ptr<FUiTestApp> run;
    FUiScrolledFrame* frame = nullptr;
    FTestScrollbar* bar = nullptr;
    FProbeObject* probe = nullptr;
    std::string sizes;

    // The callback is set after the application has started, so sizes holds just the reports that
    // arrive later. If the frame was refused, frame and bar both stay null.
    explicit ScrolledFrameRun(const std::string& script)
    {
        run = MakeWidgetRun(
            script, {RegisterUiHVBox, RegisterUiScrolledFrame, RegisterTestScrollbar, RegisterTestPaint});
        frame = dynamic_cast<FUiScrolledFrame*>(FindWidget(*run, "W.F"));
        probe = FProbeObject::FindLive("Probe");
        if (probe)
            probe->SetOnMessage([this](const FProbeRecord& record) {
                if (record.message != "Size" || !record.pointer)
                    return;
                // The payload is three doubles: surface, window and offset. They are turned into
                // text while the message is being delivered, so the pointer is not kept.
                const double* v = static_cast<const double*>(record.pointer);
                sizes += std::to_string(static_cast<int>(v[0])) + "," +
                         std::to_string(static_cast<int>(v[1])) + "," +
                         std::to_string(static_cast<int>(v[2])) + ";";
            });
        if (frame)
            bar = dynamic_cast<FTestScrollbar*>(frame->GetScrollbar());
    }
};

// The surface is the whole pitches in the content plus one: 250 / 20 gives 12, so 13 pitches or
// 260 pixels. The inner height is 104 less two bands of 2, and 100 / 20 makes a window of 5.
TEST(ScrolledFrameTest, ScrollValuesInWholePitches)
{
    ScrolledFrameRun f(FrameScript(12, 10)); // 250 pixels of content
    ASSERT_NE(f.frame, nullptr);
    EXPECT_TRUE(f.frame->IsScrolling());
    EXPECT_EQ(f.frame->GetContentHeight(), 260);
    EXPECT_EQ(f.bar->LastSet(), "13,5,0");
    f.sizes.clear();
    // Laying the frame out again at the minimum size from the script makes it send its values once
    // more, now that the callback listens.
    f.frame->SetRect(f.frame->GetRect().left, f.frame->GetRect().top, 100, 104);
    EXPECT_EQ(f.sizes, "13,5,0;"); // SIZECHANGED carries the same values

    ScrolledFrameRun exact(FrameScript(12, 0)); // 240, a multiple of the pitch, also becomes 260
    ASSERT_NE(exact.frame, nullptr);
    EXPECT_EQ(exact.frame->GetContentHeight(), 260);

    // Three rows need 60 pixels and 296 are free, so surface and window are sent equal. The scroll
    // message is still answered true, yet the offset stays 0.
    ScrolledFrameRun fits(FrameScript(3, 0, 300));
    ASSERT_NE(fits.frame, nullptr);
    EXPECT_FALSE(fits.frame->IsScrolling());
    EXPECT_EQ(fits.bar->LastSet(), "14,14,0"); // inner 296 / pitch 20
    EXPECT_TRUE(fits.bar->Scroll(3));
    EXPECT_EQ(fits.frame->GetOffset(), 0);
}

// Walks one pixel column from the frame's top to 20 pixels below it and compares the hit test with
// the drawn colour at every step.
TEST(ScrolledFrameTest, HitTestsMatchWhatIsDrawnAfterScrolling)
{
    ScrolledFrameRun f(FrameScript(12, 10));
    ASSERT_NE(f.frame, nullptr);
    const FRect r = f.frame->GetRect();
    const FRect inner = f.frame->GetInnerRect();
    FIUiObject* row0 = FindWidget(*f.run, "W.F.Box.R0");
    ASSERT_NE(row0, nullptr);
    // Taken before scrolling, so the shift can be measured: 3 units x 20 pixels = 60.
    const int row0Top = row0->GetRect().top;
    ASSERT_TRUE(f.bar->Scroll(3));
    EXPECT_EQ(f.frame->GetOffset(), 3);
    EXPECT_EQ(row0->GetRect().top, row0Top - 60); // the content moved 60 pixels up

    FIUiPixmap* target = CreateUiPixmap(300, 400, true);
    target->FillRGBA(255, 255, 255, 255);
    f.frame->Display(target, 0, 0, FRect(0, 0, 300, 400));
    // Five pixels inside the left edge, which keeps the column off the frame band and away from
    // the scrollbar on the right.
    const int x = inner.left + 5;
    for (int y = r.top; y < r.bottom + 20; ++y) {
        FIUiObject* hit = f.frame->HitTest(x, y);
        FUiColor drawn;
        target->GetPixel(x, y, drawn);
        // No widget may be reported missing above the bottom edge; from there on the white ground
        // must be untouched.
        if (!hit) {
            EXPECT_GE(y, r.bottom);
            EXPECT_EQ(PixelText(target, x, y), "255,255,255") << y; // nothing spills below the frame
            continue;
        }
        // The frame answers for itself just on its band, above and below the inner rectangle.
        if (hit == f.frame) {
            EXPECT_TRUE(y < inner.top || y >= inner.bottom) << y;
            EXPECT_EQ(PixelText(target, x, y), "0,0,255") << y; // the frame band
            continue;
        }
        FWideString name;
        hit->GetName(name);
        const std::string text = name.GetNarrow();
        // At offset 3 the view covers rows 3 to 7, so the tail, whose name starts with T, must not
        // turn up.
        ASSERT_EQ(text[0], 'R') << y;
        const int index = std::stoi(text.substr(1));
        EXPECT_EQ(drawn.red, 10 * (index + 1)) << y;
        // At the first inner line this is (0 + 60) / 20 = 3, so row R3 is hit and the red drawn
        // there is 40.
        EXPECT_EQ(index, (y - inner.top + 60) / 20) << y;
    }
    // Out-of-range offsets are held to the surface.
    EXPECT_TRUE(f.bar->Scroll(50));
    // The largest offset is the surface less the window, 13 - 5 = 8.
    EXPECT_EQ(f.frame->GetOffset(), 8);
    EXPECT_FALSE(f.frame->UiRelayMessage(FWideString("Scroll"), nullptr));
    ReleaseUiPixmap(target);
}

// Hiding takes away the content alone: the band, the fill and the bar are still drawn, and a point
// where a row would be now hits the frame itself.
TEST(ScrolledFrameTest, HiddenContentKeepsFrameFillAndBar)
{
    ScrolledFrameRun f(FrameScript(12, 10));
    ASSERT_NE(f.frame, nullptr);
    bool hide = false;
    EXPECT_TRUE(f.frame->UiRelayMessage(FWideString("Visibility"), &hide));
    const FRect r = f.frame->GetRect();
    const FRect inner = f.frame->GetInnerRect();
    FIUiPixmap* target = CreateUiPixmap(300, 400, true);
    // A black ground, so that the white found inside must be the frame's own fill.
    target->FillRGBA(0, 0, 0, 255);
    f.frame->Display(target, 0, 0, FRect(0, 0, 300, 400));
    EXPECT_EQ(PixelText(target, r.left, r.top), "0,0,255");                     // frame
    EXPECT_EQ(PixelText(target, inner.left + 3, inner.top + 3), "255,255,255"); // fill, no content
    EXPECT_EQ(PixelText(target, inner.right + 2, inner.top + 3), "0,0,255");    // the stand-in bar
    EXPECT_EQ(f.frame->HitTest(inner.left + 3, inner.top + 3), f.frame);
    EXPECT_EQ(f.frame->HitTest(inner.right + 2, inner.top + 3), f.bar);
    ReleaseUiPixmap(target);

    f.frame->Tick(10);
    EXPECT_EQ(f.bar->GetTicks(), 0); // the bar gets no ticks
    // The wheel still reaches the bar while the content is hidden, unlike the ticks.
    f.frame->MouseWheel(0, 0, 0, -1);
    EXPECT_EQ(f.bar->GetWheel(), -1);
}

TEST(ScrolledFrameTest, WithoutContentOrWithoutBar)
{
    std::string script = FrameScript(0, 0);
    // With no rows the box is empty and can be cut out as one piece, leaving a frame without
    // content, which is still created and draws its band.
    script.replace(script.find(R"(<VBOX Name="Box"></VBOX>)"), 24, "");
    ScrolledFrameRun empty(script);
    ASSERT_NE(empty.frame, nullptr);
    FIUiPixmap* target = CreateUiPixmap(300, 400, true);
    empty.frame->Display(target, 0, 0, FRect(0, 0, 300, 400));
    EXPECT_EQ(PixelText(target, empty.frame->GetRect().left, empty.frame->GetRect().top), "0,0,255");
    ReleaseUiPixmap(target);

    // The bar, unlike the content, is required: without it the frame is not created.
    script = FrameScript(2, 0);
    script.replace(script.find(R"(<SCROLLBAR _Horizontal="false" Thick="12"/>)"), 43, "");
    ScrolledFrameRun noBar(script);
    EXPECT_EQ(noBar.frame, nullptr);
    // Line and spacer of 0 would add up to a pitch of 0; the frame uses 1 instead. The
    // replacements keep the length of the text they overwrite.
    script = FrameScript(2, 0);
    script.replace(script.find(R"(LineSize="15")"), 13, R"(LineSize="0" )");
    script.replace(script.find(R"(SpacerSize="5")"), 14, R"(SpacerSize="0")");
    ScrolledFrameRun zeroPitch(script); // no division by a zero pitch
    ASSERT_NE(zeroPitch.frame, nullptr);
    EXPECT_EQ(zeroPitch.frame->GetLinePitch(), 1);
}

} // namespace
