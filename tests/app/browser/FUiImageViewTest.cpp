/*
 * Drives an FUiImageView inside a headless review window and checks its sizes, events, mouse
 * handling and drawn pixels. Each test builds a ViewRun, which turns a tag from ViewTag into a
 * running window, finds the view and has the probe write down the events the view sends. Tests
 * then send messages or mouse calls, and compare the text from TakeEvents, the view's getters and
 * single pixels with values worked out from the fixed 400 x 300 layout. Images are reference
 * counted, so many steps depend on who holds a reference when a message is sent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FDebugTrace.h"
#include "FGenericUiWindow.h"
#include "FHeadlessUiWindow.h"
#include "FProbeObject.h"
#include "FUiImageView.h"
#include "ReviewDisplayTestSupport.h"

namespace
{

// These two must agree with the tag in ViewTag: #102030 is 16, 32, 48 and #404040 is 64, 64, 64.
// If one side changes alone, the pixel checks fail although the view draws as told.
const FUiColor kFrame(16, 32, 48, 255);
const FUiColor kViewFill(64, 64, 64, 255);
// Differs from the frame and fill colours, so one pixel is enough to tell which of the three was
// drawn there.
const FUiColor kPhoto(200, 100, 50, 255);

// Each event is relayed under a second, shorter name. The recorder in ViewRun compares these
// Message names, so renaming one here means changing it there and in the expected texts too.
const char* const kViewEvents = R"(<ON_NEW_IMAGE Relay="Probe" Message="NewImage"/>
  <ON_IMAGE_RESIZE Relay="Probe" Message="Resize"/>
  <ON_NEED_LOUPE_IMAGE Relay="Probe" Message="NeedLoupe"/>
  <ON_REPORT_GRAY_BALANCE_XY Relay="Probe" Message="GrayXY"/>)";

// A 400 x 300 view with a frame of 2: the inner area is (2, 2) to (398, 298).
std::string ViewTag(const std::string& more = "", bool stretch = false,
                    const std::string& events = kViewEvents)
{
    // The text in `more` lands among the attributes, so it can add keys but must not repeat one
    // already written here: an XML tag may not carry the same attribute twice.
    return std::string(
               R"(<IMAGE_VIEW Name="V" File_EyeDropperIcon="eye.png" MinHSize="400" MinVSize="300" )") +
           (stretch ? R"(HStretch="1" VStretch="1")" : R"(HStretch="0" VStretch="0")") +
           R"( FrameColor="#102030" FrameThickness="2" FillColor="#404040" Font="DejaVu Sans" FontSize="12" )" +
           more + ">" + events + "</IMAGE_VIEW>";
}

// Keeps one running window and the events seen since they were last taken. The probe's callback
// holds a pointer to this object, so it must stay at one address while the callback is set.
struct ViewRun {
    explicit ViewRun(const std::string& more = "", bool stretch = false)
        : run(ReviewRun(ViewTag(more, stretch), 400, 300))
    {
        view = ReviewWidget<FUiImageView>(*run, "V");
        probe = ReviewProbe();
        probe->SetOnMessage([this](const FProbeRecord& record) {
            // How many doubles lie behind the payload pointer: six for a loupe request (two
            // fractions, width, height, left, top) and two for a gray pick. Nothing at run time
            // checks this, so a wrong count would read past the view's data.
            const int count = record.message == "Resize" ? 0 : record.message == "NeedLoupe" ? 6 : 2;
            std::string text = record.message;
            // A resize carries two ints where the other payloads are doubles, so it needs its own
            // cast. An event with no payload, or of another kind, is recorded by its bare name.
            if (record.message == "Resize" && record.pointer) {
                const int* size = static_cast<const int*>(record.pointer);
                text += " " + std::to_string(size[0]) + "x" + std::to_string(size[1]);
            } else if (record.pointer && (record.message == "NeedLoupe" || record.message == "GrayXY")) {
                const double* values = static_cast<const double*>(record.pointer);
                for (int k = 0; k < count; ++k) {
                    char number[32];
                    // Four significant digits keep the expected texts short: 26 / 51 is recorded
                    // as 0.5098 and -10 / 100 as -0.1.
                    std::snprintf(number, sizeof(number), " %.4g", values[k]);
                    text += number;
                }
            }
            events.push_back(text);
        });
    }
    // Members are destroyed in reverse order, so `events` is gone before `run` takes the window
    // down. Without this reset, an event sent during that teardown would be added to a destroyed
    // vector.
    ~ViewRun() { probe->SetOnMessage({}); }

    // The data goes as an untyped pointer, so the caller must pass the type the message expects:
    // int for the warning limits, bool for switches, double for the crop transparency. The result
    // tells whether the view accepted the message.
    bool Send(const char* message, void* data = nullptr)
    {
        return view->UiRelayMessage(FWideString(message), data);
    }
    // Sends an image and gives the test's reference back.
    bool Show(FTestImage* image)
    {
        const bool handled = Send("NewImage", image);
        // From here on only the view may be keeping the image alive. A test that looks at the
        // image afterwards must call AddRef before Show, or the pointer may already be dead.
        image->Release();
        return handled;
    }
    std::string Pixel(int x, int y) { return DrawnPixel(*run, x, y); }
    std::string TakeEvents()
    {
        std::string all;
        for (const std::string& e : events)
            all += (all.empty() ? "" : ",") + e;
        // Emptying the list makes each call report only what came since the one before. Tests also
        // call this without using the result, to drop events from their set-up.
        events.clear();
        return all;
    }

    std::unique_ptr<FUiTestApp> run;
    FUiImageView* view = nullptr;
    FProbeObject* probe = nullptr;
    std::vector<std::string> events;
};

TEST(ImageViewTest, ReportsItsInnerSizeAndCentresImagesThatFitRefusingLargerOnes)
{
    ViewRun v;
    ASSERT_NE(v.view, nullptr);
    v.Send("Post Creation Initialization");
    // 400 - 2 x 2 by 300 - 2 x 2: the size reported is the room inside the frame, not that of the
    // whole view.
    EXPECT_EQ(v.TakeEvents(), "Resize 396x296");

    struct Case {
        int cols, rows;
        bool shown;
        int left, top;
    };
    // An odd remainder rounds down: for 100 x 51 the left is 2 + 296 / 2 = 150 and the top 2 + 245
    // / 2 = 124. The limit is inclusive, so 396 x 296 fits and one more column or row does not. An
    // empty image is accepted and sits at the middle.
    const Case cases[] = {
        {396, 296, true, 2, 2},    {397, 296, false, 0, 0}, {396, 297, false, 0, 0},
        {100, 51, true, 150, 124}, {1, 1, true, 199, 149},  {0, 0, true, 200, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        FDebugTraceCapture trace;
        auto* image = new FTestImage(c.cols, c.rows, kPhoto);
        image->AddRef();
        // A refused image still counts as a handled message; the refusal shows only in the trace
        // and in the empty view.
        EXPECT_TRUE(v.Show(image));
        if (!c.shown) {
            // The case before this one left a picture in the view, so null also means that a
            // refused image takes the old one away.
            EXPECT_EQ(v.view->GetImage(), nullptr);
            EXPECT_TRUE(trace.Contains("ERROR: ImageView control was sent an image that is too big!!!\n"));
            EXPECT_TRUE(trace.Contains("ERROR: ImageView control was sent an image that's too big!!!\n"));
            // One reference is the test's own: the view kept none on the image it refused.
            EXPECT_EQ(image->GetRefs(), 1u);
            image->Release();
            continue;
        }
        EXPECT_EQ(v.view->GetImage(), image);
        EXPECT_EQ(v.view->GetImageRect(), FRect(c.left, c.top, c.left + c.cols, c.top + c.rows));
        image->Release();
    }

    // The 100 x 51 picture exactly: frame, fill, first and last photo pixels.
    auto* image = new FTestImage(100, 51, kPhoto);
    v.Show(image);
    EXPECT_EQ(v.Pixel(0, 0), Rgb(kFrame));
    EXPECT_EQ(v.Pixel(1, 150), Rgb(kFrame));
    EXPECT_EQ(v.Pixel(2, 2), Rgb(kViewFill));
    EXPECT_EQ(v.Pixel(149, 124), Rgb(kViewFill));
    // The image covers columns 150 to 249 and rows 124 to 174; the right and bottom of its
    // rectangle, 250 and 175, are the first positions outside it.
    EXPECT_EQ(v.Pixel(150, 124), Rgb(kPhoto));
    EXPECT_EQ(v.Pixel(249, 174), Rgb(kPhoto));
    EXPECT_EQ(v.Pixel(250, 174), Rgb(kViewFill));
    EXPECT_EQ(v.Pixel(249, 175), Rgb(kViewFill));

    EXPECT_FALSE(v.Send("NewImage"));
    EXPECT_TRUE(v.Send("Clear"));
    EXPECT_EQ(v.view->GetImage(), nullptr);
    EXPECT_EQ(v.Pixel(150, 124), Rgb(kViewFill));
}

TEST(ImageViewTest, ALayoutChangeReportsTheNewSizeAndDropsTheImage)
{
    // Stretching is needed here so that the view follows the window's new size.
    ViewRun v("", true);
    auto* image = new FTestImage(100, 51, kPhoto);
    image->AddRef();
    v.Show(image);
    ASSERT_EQ(image->GetRefs(), 2u);
    v.TakeEvents();
    ReviewWindow(*v.run)->OnOsResize(500, 320);
    // 500 - 4 by 320 - 4, the frame taken off both sides.
    EXPECT_EQ(v.TakeEvents(), "Resize 496x316");
    EXPECT_EQ(v.view->GetImage(), nullptr);
    // Only the test's reference is left, so the view gave its own back when it dropped the image,
    // not merely when it is destroyed.
    EXPECT_EQ(image->GetRefs(), 1u);
    EXPECT_EQ(v.view->GetInnerRect(), FRect(2, 2, 498, 318));
    image->Release();
}

TEST(ImageViewTest, EveryImageReferenceIsReturnedWhenTheViewGoes)
{
    // The counter is shared by the whole program, so the test compares with its starting value and
    // not with zero.
    const int before = FTestImage::GetLiveCount();
    {
        ViewRun v;
        v.Show(new FTestImage(100, 51, kPhoto));
        FLoupeImageMessage loupe{new FTestImage(64, 64, kPhoto), 10, 10};
        v.Send("NewLoupeImage", &loupe);
        loupe.image->Release();
        // Both pointers were released by the test, so the two images still alive are held by the
        // view: one as the picture, one as the loupe.
        EXPECT_EQ(FTestImage::GetLiveCount(), before + 2);
    }
    EXPECT_EQ(FTestImage::GetLiveCount(), before);
}

TEST(ImageViewTest, WarningsTintShadowsFirstThenHighlights)
{
    ViewRun v(R"(ShadowColor="#0000FF" HighlightColor="#FF0000")");
    // Pixels: black; pure blue (luminance 38, with a channel at 255: both tests hold);
    // red 255 with green 128 (luminance 147); mid grey.
    auto* image = new FTestImage(4, 1, FUiColor(100, 100, 100, 255));
    image->SetPixel(0, 0, FUiColor(0, 0, 0, 255));
    image->SetPixel(1, 0, FUiColor(0, 0, 255, 255));
    image->SetPixel(2, 0, FUiColor(255, 128, 0, 255));
    v.Show(image);
    const int left = v.view->GetImageRect().left;
    const int top = v.view->GetImageRect().top;
    int shadow = 40, highlight = 250;
    bool on = true;
    EXPECT_TRUE(v.Send("SetShadowWarning", &shadow));
    EXPECT_TRUE(v.Send("SetHighlightWarning", &highlight));
    EXPECT_TRUE(v.Send("EnableWarnings", &on));
    EXPECT_EQ(v.Pixel(left, top), "0,0,255");
    // With limits 40 and 250 this pixel passes both tests. Red here would mean that the highlight
    // tint had won over the shadow tint.
    EXPECT_EQ(v.Pixel(left + 1, top), "0,0,255");
    EXPECT_EQ(v.Pixel(left + 2, top), "255,0,0");
    EXPECT_EQ(v.Pixel(left + 3, top), "100,100,100");
    on = false;
    v.Send("EnableWarnings", &on);
    EXPECT_EQ(v.Pixel(left + 1, top), "0,0,255");
    // This is the pixel that proves the tint is gone; the blue one above has the same colour with
    // warnings on or off.
    EXPECT_EQ(v.Pixel(left + 2, top), "255,128,0");
    EXPECT_FALSE(v.Send("SetShadowWarning"));
}

TEST(ImageViewTest, HalfStrengthWarningBlendsTowardTheColour)
{
    // The colour has four parts, the last being its strength: 64 is 100, 82 is 130, 00 is 0 and 80
    // is 128, about half of 255.
    ViewRun v(R"(ShadowColor="#64820080")");
    auto* image = new FTestImage(1, 1, FUiColor(0, 0, 0, 255));
    v.Show(image);
    int shadow = 10;
    bool on = true;
    v.Send("SetShadowWarning", &shadow);
    v.Send("EnableWarnings", &on);
    // (0 x 127 + 100 x 128) / 256 and (130 x 128) / 256.
    EXPECT_EQ(v.Pixel(199, 149), "50,65,0");
}

TEST(ImageViewTest, AnInvisibleViewNeitherDrawsNorIsHit)
{
    ViewRun v(R"(_Visible="false")");
    v.Show(new FTestImage(100, 51, kPhoto));
    // White is neither the frame, the fill nor the photo colour, so nothing of the view reached
    // the window.
    EXPECT_EQ(v.Pixel(0, 0), "255,255,255");
    EXPECT_EQ(v.Pixel(150, 124), "255,255,255");
    EXPECT_EQ(v.view->HitTest(150, 124), nullptr);
    EXPECT_FALSE(v.view->MouseDown(150, 124, false, false));
}

TEST(ImageViewTest, CropTransparencySetsShadeAndBarAlphas)
{
    ViewRun v;
    struct Case {
        double x;
        int shade, bar;
    };
    // The shade alpha is 255 times the value, cut to a whole number: 0.5 gives 127. The bar alpha
    // runs from 55 to 255, so 0.5 gives 55 + 100 = 155 and the bars stay visible at zero. Values
    // outside 0 to 1 are brought to the nearer end.
    const Case cases[] = {{0.5, 127, 155}, {0.0, 0, 55}, {1.0, 255, 255}, {-3.0, 0, 55}, {7.0, 255, 255}};
    for (const Case& c : cases) {
        double x = c.x;
        EXPECT_TRUE(v.Send("CropTransparency", &x));
        EXPECT_EQ(v.view->GetCropImageColor().alpha, c.shade) << c.x;
        EXPECT_EQ(v.view->GetCropBarColor().alpha, c.bar) << c.x;
    }
    FDebugTraceCapture trace;
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(v.Send("CropTransparency", &nan));
    // 255 is what the last case, 7.0, left behind. NaN passes no range comparison, so it needs a
    // check of its own before it is turned into an alpha.
    EXPECT_EQ(v.view->GetCropBarColor().alpha, 255);
    EXPECT_TRUE(trace.Contains("CropTransparency"));
    EXPECT_FALSE(v.Send("CropTransparency"));
}

TEST(ImageViewTest, CropBarsDragShadeTheImageOutsideAndMayCross)
{
    ViewRun v(R"(_Crop="true" _CropBarColor="#00FF00" _CropImageColor="#0000FF")");
    v.Show(new FTestImage(100, 51, kPhoto));
    // Full strength makes bars and shade cover what lies below, so the pixels can be compared with
    // the plain colours without working out a blend.
    double opaque = 1.0;
    v.Send("CropTransparency", &opaque);
    // Image (150, 124)-(250, 175); bars of the frame's thickness 2 outside it.
    EXPECT_EQ(v.view->GetCropBar(0), FRect(148, 0, 150, 300));
    EXPECT_EQ(v.view->GetCropBar(1), FRect(0, 122, 400, 124));
    EXPECT_EQ(v.view->GetCropBar(2), FRect(250, 0, 252, 300));
    EXPECT_EQ(v.view->GetCropBar(3), FRect(0, 175, 400, 177));
    EXPECT_EQ(v.Pixel(149, 10), "0,255,0");
    EXPECT_EQ(v.Pixel(150, 124), Rgb(kPhoto));

    // The left bar to a quarter, the top bar to row 134.
    EXPECT_TRUE(v.view->MouseDown(149, 10, false, false));
    v.view->MouseMove(175, 134);
    v.view->MouseUp(175, 134, false, false);
    // (175 - 150) / 100. The pointer's own column counts, not its distance from where the bar was
    // grabbed at 149, and the bar then ends at 175. The row also moved to 134, but a vertical bar
    // ignores it.
    EXPECT_DOUBLE_EQ(v.view->GetCropFraction(0), 0.25);
    EXPECT_DOUBLE_EQ(v.view->GetCropFraction(1), 0.0);
    EXPECT_EQ(v.view->GetCropBar(0), FRect(173, 0, 175, 300));
    EXPECT_EQ(v.Pixel(160, 150), "0,0,255"); // left of the left bar
    EXPECT_EQ(v.Pixel(174, 150), "0,255,0"); // the bar
    EXPECT_EQ(v.Pixel(180, 150), Rgb(kPhoto));

    v.view->MouseDown(200, 123, false, false);
    v.view->MouseMove(200, 134);
    v.view->MouseUp(200, 134, false, false);
    // The top edge now lies at row 134, that is 10 / 51 of the height, with the bar in the two
    // rows above it.
    EXPECT_EQ(v.view->GetCropBar(1), FRect(0, 132, 400, 134));
    EXPECT_EQ(v.Pixel(200, 128), "0,0,255"); // above the top bar, middle column
    EXPECT_EQ(v.Pixel(160, 128), "0,0,255"); // above, left column
    EXPECT_EQ(v.Pixel(200, 150), Rgb(kPhoto));

    // Left past right: the fractions stay crossed and both bars are drawn from them.
    v.view->MouseDown(174, 10, false, false);
    v.view->MouseMove(240, 10);
    v.view->MouseUp(240, 10, false, false);
    v.view->MouseDown(251, 10, false, false);
    v.view->MouseMove(160, 10);
    v.view->MouseUp(160, 10, false, false);
    // (240 - 150) / 100 for the left bar and (160 - 150) / 100 for the right one.
    EXPECT_DOUBLE_EQ(v.view->GetCropFraction(0), 0.9);
    EXPECT_DOUBLE_EQ(v.view->GetCropFraction(2), 0.1);
    // Row 10 is above the image, where no shade is drawn, so both crossed bars can be seen there.
    EXPECT_EQ(v.Pixel(239, 10), "0,255,0");
    EXPECT_EQ(v.Pixel(161, 10), "0,255,0");
    // Over the image the shading comes after the bars and covers them where they cross.
    EXPECT_EQ(v.Pixel(239, 150), "0,0,255");
    EXPECT_EQ(v.Pixel(200, 150), "0,0,255");
    // Dragged past the image the bar stops at its last column.
    v.view->MouseDown(239, 10, false, false);
    v.view->MouseMove(399, 10);
    v.view->MouseUp(399, 10, false, false);
    // Column 249 gives 99 / 100; a fraction of 1 would name a column past the image.
    EXPECT_DOUBLE_EQ(v.view->GetCropFraction(0), 0.99);
}

TEST(ImageViewTest, LoupeFollowsWithinTenPixelsOfTheImageWhileTheButtonIsHeld)
{
    ViewRun v;
    v.Show(new FTestImage(100, 51, kPhoto));
    bool on = true;
    EXPECT_TRUE(v.Send("SetEnabled", &on));
    v.TakeEvents();
    // Without a button the pointer only passes over the picture.
    v.view->MouseMove(200, 150);
    EXPECT_FALSE(v.view->IsPointerOverImage());
    EXPECT_EQ(v.TakeEvents(), "");
    // The button stays down from here to the MouseUp below, so the moves in between can leave the
    // ten-pixel margin and come back without a new press.
    EXPECT_TRUE(v.view->MouseDown(140, 150, false, false));
    EXPECT_TRUE(v.view->IsPointerOverImage());
    // Centre (140, 150): fractions -0.1 and 26 / 51, the loupe 64 x 64 at (108, 118).
    EXPECT_EQ(v.TakeEvents(), "NeedLoupe -0.1 0.5098 64 64 108 118");
    v.view->MouseMove(139, 150);
    EXPECT_FALSE(v.view->IsPointerOverImage());
    EXPECT_EQ(v.TakeEvents(), "");
    // The last point of the margin at the other corner: the image ends at (250, 175), so columns
    // up to 259 and rows up to 184 count, and 260 is already outside.
    v.view->MouseMove(259, 184);
    EXPECT_TRUE(v.view->IsPointerOverImage());
    // A new image while the pointer is over the old one asks for a loupe image at once.
    v.TakeEvents();
    v.Show(new FTestImage(100, 51, kPhoto));
    // (259 - 150) / 100 and (184 - 124) / 51, with the loupe's corner 32 pixels left of and above
    // the pointer. Fractions above 1 are passed on as they are.
    EXPECT_EQ(v.TakeEvents(), "NeedLoupe 1.09 1.176 64 64 227 152");
    v.view->MouseMove(260, 150);
    EXPECT_FALSE(v.view->IsPointerOverImage());
    v.view->MouseMove(200, 150);
    EXPECT_TRUE(v.view->IsPointerOverImage());

    // The button up takes the loupe away, and later moves bring none.
    auto* magnified = new FTestImage(64, 64, FUiColor(240, 240, 240, 255));
    FLoupeImageMessage loupe{magnified, 168, 118};
    EXPECT_TRUE(v.Send("NewLoupeImage", &loupe));
    magnified->Release();
    // Ten pixels above the centre (200, 150), clear of the centre mark and well inside the
    // outline.
    EXPECT_EQ(v.Pixel(200, 140), "240,240,240");
    v.view->MouseUp(200, 150, false, false);
    EXPECT_FALSE(v.view->IsPointerOverImage());
    EXPECT_FALSE(v.view->IsLoupeDrawn());
    EXPECT_NE(v.Pixel(200, 140), "240,240,240");
    v.TakeEvents();
    v.view->MouseMove(210, 150);
    EXPECT_EQ(v.TakeEvents(), "");

    bool state = false;
    EXPECT_TRUE(v.Send("CheckLoupeState", &state));
    // The answer is written through the pointer sent with the message, hence the start value of
    // false.
    EXPECT_TRUE(state);
    EXPECT_TRUE(v.Send("ToggleLoupe"));
    EXPECT_FALSE(v.view->IsLoupeEnabled());
    v.view->MouseDown(200, 150, false, false);
    v.view->MouseMove(205, 150);
    v.view->MouseUp(205, 150, false, false);
    EXPECT_EQ(v.TakeEvents(), "");
}

TEST(ImageViewTest, LoupePastTheEdgeIsAnchoredWithItsReadout)
{
    ViewRun v;
    v.Show(new FTestImage(100, 51, kPhoto));
    bool on = true;
    v.Send("SetEnabled", &on);
    // The loupe starts 20 pixels left of the image: the manager sends a 44-wide image.
    v.view->MouseDown(162, 150, false, false);
    auto* magnified = new FTestImage(44, 64, FUiColor(240, 240, 240, 255));
    // The readout takes its numbers from this pixel. Three different channels, one with a single
    // digit, show both their order and the padding to three digits.
    magnified->SetPixel(11, 32, FUiColor(7, 120, 255, 255));
    FLoupeImageMessage loupe{magnified, 130, 118};
    EXPECT_TRUE(v.Send("NewLoupeImage", &loupe));
    EXPECT_EQ(magnified->GetRefs(), 2u);
    EXPECT_EQ(v.Pixel(140, 150), "0,0,0");       // the part of the loupe without image
    EXPECT_EQ(v.Pixel(152, 160), "240,240,240"); // the image, against the loupe's right edge
    EXPECT_EQ(v.Pixel(130, 150), "0,0,0");       // outline
    // Centre mark on a light pixel is black.
    EXPECT_EQ(v.Pixel(159, 147), "0,0,0");
    EXPECT_TRUE(v.view->IsLoupeDrawn());
    auto* os = dynamic_cast<FHeadlessUiWindow*>(ReviewWindow(*v.run)->GetOsWindow());
    // The pointer is hidden while the loupe is drawn and must come back with LoupeOffImage, which
    // is checked further down.
    EXPECT_FALSE(os->IsCursorShown());
    EXPECT_EQ(v.view->GetReadoutText(), "007 120 255");
    // Past the image's bottom (182 > 175) only: the label goes top right.
    const FRect label = v.view->GetReadoutRect();
    // The loupe spans columns 130 to 194 and starts at row 118; the label keeps 3 pixels from the
    // right edge and 2 from the top.
    EXPECT_EQ(label.right, 194 - 3);
    EXPECT_EQ(label.top, 118 + 2);

    FLoupeImageMessage none{nullptr, 0, 0};
    EXPECT_TRUE(v.Send("NewLoupeImage", &none));
    EXPECT_TRUE(v.Send("LoupeOffImage"));
    EXPECT_FALSE(v.view->IsLoupeDrawn());
    EXPECT_EQ(magnified->GetRefs(), 1u);
    EXPECT_EQ(v.Pixel(140, 150), Rgb(kViewFill));
    EXPECT_TRUE(os->IsCursorShown());
    magnified->Release();
}

TEST(ImageViewTest, ReadoutCornerFollowsTheEdgesTheLoupePasses)
{
    ViewRun v;
    v.Show(new FTestImage(200, 150, kPhoto));
    ASSERT_EQ(v.view->GetImageRect(), FRect(100, 75, 300, 225));
    bool on = true;
    v.Send("SetEnabled", &on);
    struct Case {
        int left, top;
        bool labelLeft, labelTop;
    };
    // The loupe is 64 wide and high and the image ends at (300, 225): 250 + 64 = 314 passes the
    // right edge, 170 + 64 = 234 passes the bottom, while 120 + 64 and 100 + 64 stay inside.
    const Case cases[] = {
        {120, 100, false, false}, // inside: bottom right
        {250, 100, true, false},  // past the right edge: bottom left
        {120, 170, false, true},  // past the bottom: top right
        {250, 170, true, true},   // both: top left
    };
    v.view->MouseDown(152, 132, false, false);
    for (const Case& c : cases) {
        auto* magnified = new FTestImage(64, 64, FUiColor(10, 10, 10, 255));
        v.view->MouseMove(c.left + 32, c.top + 32);
        FLoupeImageMessage loupe{magnified, c.left, c.top};
        v.Send("NewLoupeImage", &loupe);
        magnified->Release();
        // The colour is not used. The call has the view drawn with this case's loupe before the
        // label's place is asked for.
        v.Pixel(0, 0);
        const FRect label = v.view->GetReadoutRect();
        EXPECT_EQ(label.left == c.left + 2, c.labelLeft) << c.left << "," << c.top;
        EXPECT_EQ(label.right == c.left + 64 - 3, !c.labelLeft) << c.left << "," << c.top;
        EXPECT_EQ(label.top == c.top + 2, c.labelTop) << c.left << "," << c.top;
        EXPECT_EQ(label.bottom == c.top + 64 - 3, !c.labelTop) << c.left << "," << c.top;
        EXPECT_EQ(v.view->GetReadoutText(), "010 010 010");
    }
    // The centre mark turns white on a dark pixel.
    EXPECT_EQ(v.Pixel(250 + 32 - 3, 170 + 32), "255,255,255");
}

TEST(ImageViewTest, GrayBalanceModeMarksTheLoupeCentreWithTheEyedropper)
{
    ViewRun v;
    v.Show(new FTestImage(200, 150, kPhoto));
    bool on = true;
    v.Send("SetEnabled", &on);
    v.view->MouseDown(182, 132, false, false);
    auto* magnified = new FTestImage(64, 64, FUiColor(10, 10, 10, 255));
    FLoupeImageMessage loupe{magnified, 150, 100};
    v.Send("NewLoupeImage", &loupe);
    magnified->Release();
    // The icon's bottom-left corner sits on the centre (182, 132).
    EXPECT_EQ(v.Pixel(190, 124), "10,10,10");
    v.Send("EnableGrayBalance", &on);
    // The test has already released this image, so the pointer is good only because the view still
    // holds it. When the same image replaces itself, the view must not drop the old reference
    // before it has the new one.
    v.Send("NewLoupeImage", &loupe);
    EXPECT_EQ(v.Pixel(190, 124), "250,250,0");
    EXPECT_EQ(v.Pixel(190, 133), "10,10,10");
}

TEST(ImageViewTest, GrayPickReportsFractionsBelowOneWhileInsideTheImage)
{
    ViewRun v;
    v.Show(new FTestImage(100, 51, kPhoto));
    bool on = true;
    EXPECT_TRUE(v.Send("EnableGrayBalance", &on));
    v.TakeEvents();
    EXPECT_TRUE(v.view->MouseDown(249, 124, false, false));
    v.view->MouseMove(300, 130);
    v.view->MouseMove(150, 174);
    v.view->MouseUp(150, 174, false, false);
    v.view->MouseMove(200, 150);
    // The press gives 99 / 100 and 0 / 51, the second move 0 / 100 and 50 / 51. The move to column
    // 300 is outside the image and reports nothing, nor do the release and the move after it.
    EXPECT_EQ(v.TakeEvents(), "GrayXY 0.99 0,GrayXY 0 0.9804");
    EXPECT_TRUE(v.Send("ToggleGrayBalance"));
    v.view->MouseDown(200, 150, false, false);
    EXPECT_EQ(v.TakeEvents(), "");
}

TEST(ImageViewTest, GrayBalancePointerNeedsASixteenPixelPicture)
{
    struct Case {
        const char* file;
        bool kept;
    };
    for (const Case c : {Case{"cursor.png", true}, Case{"cursor8.png", false}}) {
        // The capture must exist before the view, as the picture is loaded and checked while the
        // view is created.
        FDebugTraceCapture trace;
        ViewRun v(std::string("File_Cursor=\"") + c.file + "\" CursorX=\"3\" CursorY=\"12\"");
        // A picture of the wrong size costs only the special pointer; the view itself is still
        // created.
        ASSERT_NE(v.view, nullptr);
        EXPECT_EQ(v.view->GetCursorPicture() != nullptr, c.kept) << c.file;
        EXPECT_EQ(trace.Contains("not 16x16"), !c.kept) << c.file;
        bool on = true;
        v.Send("EnableGrayBalance", &on);
        v.view->MouseEnter(200, 150);
        auto* os = dynamic_cast<FHeadlessUiWindow*>(ReviewWindow(*v.run)->GetOsWindow());
        EXPECT_EQ(os->GetCursor() != "arrow", c.kept) << c.file;
        v.view->MouseLeave(500, 500);
        EXPECT_EQ(os->GetCursor(), "arrow");
    }
}

TEST(ImageViewTest, MissingRequiredKeysFailTheView)
{
    for (const char* key : {"FrameThickness", "FillColor", "MinHSize", "File_EyeDropperIcon"}) {
        std::string tag = ViewTag();
        const size_t at = tag.find(std::string(key) + "=");
        ASSERT_NE(at, std::string::npos);
        // Turns the key into an unknown one, such as NotFillColor, which leaves the tag well
        // formed. The view then fails for the missing key and not for broken XML.
        tag.insert(at, "Not");
        auto run = ReviewRun(tag, 400, 300);
        EXPECT_EQ(ReviewWidget<FUiImageView>(*run, "V"), nullptr) << key;
    }
}

} // namespace
