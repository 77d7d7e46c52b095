// Rawbench on its real script and a real display, with a window manager or none, its pointer moved
// and its button pressed and let go on the X server's own pointer: a drag in the adjustments
// palette, which never takes the keys, ends where the hand lets go of the button, inside the
// palette or beyond it, and the pointer moved afterwards changes nothing; a later drag of
// another control still acts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "AnotherProgram.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FScopedTempFolder.h"
#include "FSdlPointerHold.h"
#include "FUiColorAdjust.h"
#include "FUiSlider.h"
#include "TestWait.h"
#include "XTestInput.h"

namespace
{

class PaletteDragDisplayJourney : public DisplayJourneyTest
{
protected:
    static constexpr int kPaletteLeft = 700;

    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 2, 190));
    }

    // The colour wheel, its section opened, enabled.
    static void OpenWheel(DisplayJourney& journey, FUiColorAdjust*& wheel)
    {
        wheel = journey.Object<FUiColorAdjust>("PaletteWin.WheelSec.Wheel");
        ASSERT_NE(wheel, nullptr);
        if (wheel->GetRect().Height() < 20) {
            ASSERT_TRUE(journey.ClickOn("PaletteWin", "PaletteWin.HdrWheel"));
        }
        ASSERT_TRUE(WaitUntil([&] { return !wheel->IsDisabled() && wheel->GetRect().Height() > 20; },
                              DisplayPump, kSlowCall));
    }

    // The first image in review, its palette beside it with the sliders enabled.
    static void Review(DisplayJourney& journey)
    {
        ASSERT_NO_FATAL_FAILURE(ReviewFirstImage(journey, 2));
        if (!journey.Shown("PaletteWin")) {
            ASSERT_TRUE(HandKey("p"));
        }
        auto* exposure = journey.Object<FUiSlider>("PaletteWin.SlidersSec.S_Exposure");
        ASSERT_NE(exposure, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return journey.Shown("PaletteWin") && !exposure->IsDisabled(); },
                              DisplayPump, kSlowCall));
        // The palette beside the review, not over it, as on a large screen: the user makes the
        // review smaller and puts the palette at its right.
        FRect palette;
        journey.Window("PaletteWin")->GetWindowRect(palette);
        ASSERT_TRUE(journey.Place("ReviewWin", 10, 60, 640, 600));
        ASSERT_TRUE(journey.Place("PaletteWin", kPaletteLeft, 60, palette.Width(), palette.Height()));
        journey.Settle();
    }

    // What the slider says, as the palette shows it beside it.
    static std::string Value(const FUiSlider* slider) { return Utf8FromWide(slider->GetValueText()); }

    FScopedTempFolder m_images;
};

} // namespace

TEST_F(PaletteDragDisplayJourney, ADragEndsWhereTheButtonIsLetGo)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_NO_FATAL_FAILURE(Review(journey));
        FRect palette, review;
        journey.Window("PaletteWin")->GetWindowRect(palette);
        journey.Window("ReviewWin")->GetWindowRect(review);
        int reviewX = 0, reviewY = 0;
        ASSERT_TRUE(
            journey.ScreenPoint("ReviewWin", review.Width() / 2, review.Height() / 2, reviewX, reviewY));

        // Each slider dragged to the right and let go there: within the palette, then beyond its
        // edge, where the knob stops at the end of the track.
        struct Case {
            const char* slider;
            int by; // pixels to the right of the knob; 0 for beyond the palette
        };
        for (const Case& c :
             {Case{"PaletteWin.SlidersSec.S_Exposure", 40}, Case{"PaletteWin.SlidersSec.S_Contrast", 0}}) {
            SCOPED_TRACE(c.slider);
            auto* slider = journey.Object<FUiSlider>(c.slider);
            ASSERT_NE(slider, nullptr);
            const FRect knob = slider->GetKnobRect();
            int fromX = 0, fromY = 0;
            ASSERT_TRUE(journey.ScreenPoint("PaletteWin", (knob.left + knob.right) / 2,
                                            (knob.top + knob.bottom) / 2, fromX, fromY));
            const int toX = c.by ? fromX + c.by : fromX + palette.Width() + 60;
            const std::string before = Value(slider);
            ASSERT_TRUE(HandPointerTo(fromX, fromY));
            ASSERT_TRUE(HandButton(true));
            // In steps, as a hand moves.
            for (int step = 1; step <= 6; ++step)
                ASSERT_TRUE(HandPointerTo(fromX + (toX - fromX) * step / 6, fromY + step % 2));
            EXPECT_TRUE(WaitUntil([&] { return Value(slider) != before; }, DisplayPump, kSlowCall))
                << "the knob did not follow the drag: " << Value(slider);
            ASSERT_TRUE(HandButton(false));
            ASSERT_TRUE(WaitUntil(DisplayPointerHandled, DisplayPump, kSlowCall));
            const std::string kept = Value(slider);
            if (!c.by) {
                EXPECT_EQ(kept, "+2.00") << "let go beyond the palette";
            }
            // The pointer goes on, over the review, back over the track's left end, and off.
            for (const auto& [x, y] : {std::pair{reviewX, reviewY}, std::pair{fromX - 80, fromY},
                                       std::pair{fromX + 30, fromY + 2}, std::pair{5, 5}}) {
                ASSERT_TRUE(HandPointerTo(x, y));
                ASSERT_TRUE(WaitUntil(DisplayPointerHandled, DisplayPump, kSlowCall));
                EXPECT_EQ(Value(slider), kept)
                    << "the knob followed the pointer to " << x << "," << y << " after the button was let go";
            }
        }

        // The colour wheel's point, dragged and let go, stays where it was let go.
        FUiColorAdjust* wheel = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenWheel(journey, wheel));
        const FRect round = wheel->GetRect();
        int cx = 0, cy = 0;
        ASSERT_TRUE(journey.ScreenPoint("PaletteWin", (round.left + round.right) / 2,
                                        (round.top + round.bottom) / 2, cx, cy));
        ASSERT_TRUE(HandPointerTo(cx, cy));
        ASSERT_TRUE(HandButton(true));
        ASSERT_TRUE(HandPointerTo(cx + 20, cy + 10));
        ASSERT_TRUE(HandPointerTo(cx + 40, cy + 25));
        ASSERT_TRUE(HandButton(false));
        ASSERT_TRUE(WaitUntil(DisplayPointerHandled, DisplayPump, kSlowCall));
        auto densities = [&] {
            const int32_t* d = wheel->GetDensities();
            return std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]);
        };
        const std::string set = densities();
        EXPECT_FALSE(wheel->IsDragging()) << "the wheel still drags after the button was let go";
        for (const auto& [x, y] : {std::pair{cx - 50, cy - 40}, std::pair{reviewX, reviewY}}) {
            ASSERT_TRUE(HandPointerTo(x, y));
            ASSERT_TRUE(WaitUntil(DisplayPointerHandled, DisplayPump, kSlowCall));
            EXPECT_EQ(densities(), set) << "the wheel followed the pointer to " << x << "," << y;
        }

        // Once let go, a drag of another slider acts as the first did.
        auto* shadow = journey.Object<FUiSlider>("PaletteWin.SlidersSec.S_Shadow");
        ASSERT_NE(shadow, nullptr);
        const FRect knob = shadow->GetKnobRect();
        int sx = 0, sy = 0;
        ASSERT_TRUE(journey.ScreenPoint("PaletteWin", (knob.left + knob.right) / 2,
                                        (knob.top + knob.bottom) / 2, sx, sy));
        const std::string before = Value(shadow);
        ASSERT_TRUE(HandPointerTo(sx, sy));
        ASSERT_TRUE(HandButton(true));
        ASSERT_TRUE(HandPointerTo(sx - 30, sy));
        ASSERT_TRUE(HandButton(false));
        EXPECT_TRUE(WaitUntil([&] { return Value(shadow) != before; }, DisplayPump, kSlowCall))
            << "a later drag did nothing";
        // The review still has the keys and follows them.
        journey.Settle();
        EXPECT_TRUE(journey.ReviewMovesOn("Right")) << "the keys are in " << journey.KeysIn();
    }));
}

// A knob held while a key closes its window: the window goes, the hand moves on over the browser
// with the button still down and lets go there. The press ended with the window: reopened, it
// shows what the user last saw, not where the hand let go.
TEST_F(PaletteDragDisplayJourney, APressEndsWhenItsWindowCloses)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        ASSERT_NO_FATAL_FAILURE(Review(journey));
        FUiColorAdjust* wheel = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenWheel(journey, wheel));
        auto densities = [&] {
            const int32_t* d = wheel->GetDensities();
            return std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]);
        };
        struct Case {
            const char* window; // the window the knob is in
            const char* knob;   // a slider, or the wheel
            const char* key;    // closes the window the knob is in
            const char* gone;   // the window that goes
        };
        for (const Case& c : {Case{"PaletteWin", "PaletteWin.SlidersSec.S_Exposure", "Escape", "ReviewWin"},
                              Case{"PaletteWin", "PaletteWin.WheelSec.Wheel", "ctrl+w", "ReviewWin"},
                              Case{"SaveImagesWin", "SaveImagesWin.JpegQ", "Escape", "SaveImagesWin"}}) {
            SCOPED_TRACE(c.knob);
            const bool inSave = std::string(c.window) == "SaveImagesWin";
            if (inSave) {
                // From the browser, the review put away.
                ASSERT_TRUE(HandKey("Escape"));
                ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall));
                ASSERT_TRUE(journey.Choose("MainWin.File.SaveAll"));
                ASSERT_TRUE(
                    WaitUntil([&] { return journey.KeysIn() == "SaveImagesWin"; }, DisplayPump, kSlowCall))
                    << "the keys are in " << journey.KeysIn();
            }
            auto* slider = journey.Object<FUiSlider>(c.knob);
            const bool isWheel = slider == nullptr;
            const auto value = [&] { return isWheel ? densities() : Value(slider); };
            FRect grip = isWheel ? wheel->GetRect() : slider->GetKnobRect();
            int x = 0, y = 0;
            ASSERT_TRUE(journey.ScreenPoint(c.window, (grip.left + grip.right) / 2,
                                            (grip.top + grip.bottom) / 2, x, y));
            const std::string before = value();
            ASSERT_TRUE(HandPointerTo(x, y));
            ASSERT_TRUE(HandButton(true));
            for (int step = 1; step <= 4; ++step)
                ASSERT_TRUE(HandPointerTo(x + 10 * step, y + 3 * step));
            // What the user sees once the window has followed the hand to its last place.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    int hx = 0, hy = 0;
                    return DisplayPointerHandled() && GetSdlHeldPointer(hx, hy) && hx == x + 40 &&
                           hy == y + 12;
                },
                DisplayPump, kSlowCall))
                << "the window does not hold the pointer where the hand is";
            ASSERT_NE(value(), before) << "the knob did not follow the drag";
            const std::string seen = value();

            // Closed with the button still down; the hand goes on over the browser and lets go.
            ASSERT_TRUE(HandKey(c.key));
            ASSERT_TRUE(WaitUntil([&] { return !journey.Shown(c.gone); }, DisplayPump, kSlowCall))
                << c.key << " did not close " << c.gone;
            for (int step = 1; step <= 4; ++step)
                ASSERT_TRUE(HandPointerTo(std::max(5, x - 80 * step), y + 40 * step));
            ASSERT_TRUE(HandButton(false));
            ASSERT_TRUE(WaitUntil(DisplayPointerHandled, DisplayPump, kSlowCall));

            // Opened again: what the user last saw.
            ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            if (inSave) {
                ASSERT_TRUE(journey.Choose("MainWin.File.SaveAll"));
                ASSERT_TRUE(
                    WaitUntil([&] { return journey.Shown("SaveImagesWin"); }, DisplayPump, kSlowCall));
            } else {
                ASSERT_TRUE(HandKey("e"));
                ASSERT_TRUE(WaitUntil(
                    [&] { return journey.InReview() == "IMG_1.q7f" && journey.Shown("PaletteWin"); },
                    DisplayPump, kSlowCall));
            }
            EXPECT_EQ(value(), seen) << "the press went on acting after its window closed";
            // The hand goes on over it, the button up: nothing follows.
            for (const auto& [px, py] : {std::pair{x - 60, y}, std::pair{x + 50, y + 2}}) {
                ASSERT_TRUE(HandPointerTo(px, py));
                ASSERT_TRUE(WaitUntil(DisplayPointerHandled, DisplayPump, kSlowCall));
            }
            EXPECT_EQ(value(), seen) << "the knob followed the pointer with the button up";
            journey.Settle();
            if (inSave) {
                ASSERT_TRUE(HandKey("Escape"));
                ASSERT_TRUE(
                    WaitUntil([&] { return !journey.Shown("SaveImagesWin"); }, DisplayPump, kSlowCall));
            }
        }
    }));
}

// The program falls behind right after it took the press, as a busy machine stops it a while: the
// hand drags on and lets go before the program reads anything more. Once it goes on, the knob is
// where the hand let go: inside the palette, beyond it over the review, or over another program's
// window below it. The display library lets go of the pointer a press holds as it hears the
// pointer enter one of its windows (KDE's manager replays every press on the palette with such a
// crossing; the hand may go out and back): what is told after that goes to whichever window is
// under the pointer, or to none.
TEST_F(PaletteDragDisplayJourney, ADragTheProgramFellBehindOnEndsWhereItWasLetGo)
{
    // Below where the palette stands, from before Rawbench starts.
    constexpr int kElsewhereTop = 880, kElsewhereWidth = 340;
    AnotherProgram elsewhere(kPaletteLeft, kElsewhereTop, kElsewhereWidth, 100);
    ASSERT_TRUE(elsewhere.IsShown());
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        // The user comes to the browser from the other program.
        ASSERT_TRUE(journey.Lists(2));
        ASSERT_TRUE(journey.ClickIntoBrowser());
        ASSERT_NO_FATAL_FAILURE(Review(journey));
        FRect palette;
        journey.Window("PaletteWin")->GetWindowRect(palette);
        int elsewhereX = 0, elsewhereY = 0;
        ASSERT_TRUE(elsewhere.ScreenCentre(elsewhereX, elsewhereY));
        enum class EWay { kInside, kBeyond, kElsewhere };
        struct Case {
            const char* slider;
            EWay way;
        };
        constexpr int kBy = 40;
        for (const Case& c : {Case{"PaletteWin.SlidersSec.S_Exposure", EWay::kInside},
                              Case{"PaletteWin.SlidersSec.S_Contrast", EWay::kBeyond},
                              Case{"PaletteWin.SlidersSec.S_Shadow", EWay::kElsewhere}}) {
            SCOPED_TRACE(c.slider);
            auto* slider = journey.Object<FUiSlider>(c.slider);
            ASSERT_NE(slider, nullptr);
            const FRect knob = slider->GetKnobRect();
            int fromX = 0, fromY = 0;
            ASSERT_TRUE(journey.ScreenPoint("PaletteWin", (knob.left + knob.right) / 2,
                                            (knob.top + knob.bottom) / 2, fromX, fromY));
            const int offset = slider->GetOffset();
            // The hand's way, in steps.
            std::vector<std::pair<int, int>> way;
            const int toX = c.way == EWay::kBeyond ? fromX - palette.Width() - 60 : fromX - kBy;
            int y = fromY;
            if (c.way == EWay::kElsewhere) {
                ASSERT_LT(std::abs(elsewhereX - fromX), kElsewhereWidth / 2 - kBy)
                    << "the other program's window is not below the knob";
                y = elsewhereY;
                for (int step = 1; step <= 3; ++step)
                    way.emplace_back(fromX, fromY + (y - fromY) * step / 3);
            }
            for (int step = 1; step <= 6; ++step)
                way.emplace_back(fromX + (toX - fromX) * step / 6, y + step % 2);
            ASSERT_TRUE(HandPointerTo(fromX, fromY));
            ASSERT_TRUE(HandButton(true));
            ASSERT_TRUE(WaitUntil(
                [&] {
                    int hx = 0, hy = 0;
                    return DisplayPointerHandled() && GetSdlHeldPointer(hx, hy);
                },
                DisplayPump, kSlowCall))
                << "the press did not hold the pointer";
            if (c.way == EWay::kElsewhere) {
                // Out over the other program and back, the program following.
                for (const int to : {elsewhereY, fromY}) {
                    ASSERT_TRUE(HandPointerTo(fromX, to));
                    ASSERT_TRUE(WaitUntil(DisplayPointerHandled, DisplayPump, kSlowCall));
                }
            }
            // No pass of the program's loop from here until the button is up.
            for (const auto& [x, y] : way)
                ASSERT_TRUE(HandPointerTo(x, y));
            ASSERT_TRUE(HandButton(false));
            ASSERT_TRUE(WaitUntil(
                [&] {
                    int hx = 0, hy = 0;
                    return DisplayPointerHandled() && !GetSdlHeldPointer(hx, hy);
                },
                DisplayPump, kSlowCall))
                << "the press still holds the pointer";
            if (c.way == EWay::kBeyond) {
                EXPECT_EQ(Value(slider), "-2.00") << "let go beyond the palette";
            } else {
                EXPECT_EQ(slider->GetOffset(), offset - kBy)
                    << "the knob is not where the hand let go: " << Value(slider);
            }
        }
    }));
}
