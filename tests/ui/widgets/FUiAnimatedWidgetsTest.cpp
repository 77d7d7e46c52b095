/*
 * Starts headless runs from small script snippets and checks the film strip, progress bar, timer,
 * clock and blink widgets as time passes. A test builds its run, looks the widget up by its dotted
 * name, drives it with relay messages and reads the result from getters, presented pixels or the
 * probe's records. Time comes in two ways: a direct Tick() call gives the widget an exact number
 * of milliseconds, while HeadlessAdvanceTime() goes through the window's own ticks. Widget and
 * probe pointers belong to a run, so the run has to outlive their use. The desktop clock is shared
 * by the whole process, and the clock tests reset it before they set a calendar time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ControlsTestSupport.h"
#include "FCodePage.h"
#include "FHeadlessDesktop.h"
#include "FOsWallClock.h"
#include "FProbeObject.h"
#include "FUiBlink.h"
#include "FUiClock.h"
#include "FUiFilmStrip.h"
#include "FUiProgressBar.h"
#include "FUiTimer.h"
#include "WidgetTestSupport.h"

namespace
{

// Three colours that differ from each other and from the white of an unpainted window, so one
// pixel tells background, foreground, marked pixel and nothing drawn apart.
const FUiColor kBack(10, 20, 30, 255);
const FUiColor kFore(0, 200, 0, 255);
const FUiColor kMark(255, 0, 0, 255);

// The sizes carry the cases. The 320 rows of strip.png divide into ten frames of 32, while 321
// rows do not divide by ten. The 40 pixel foreground is narrower than its 200 pixel background and
// so acts as a sliding pattern, whose marked column shows the offset. blink_big.png is two pixels
// wider than the other blink images.
std::vector<FTestSkin> AnimationSkins()
{
    return {
        {"pb_back.png", 200, 10, kBack, kBack},    {"pb_fore40.png", 40, 10, kFore, kMark},
        {"pb_fore200.png", 200, 10, kFore, kFore}, {"strip.png", 32, 320, kFore, kMark},
        {"strip_odd.png", 32, 321, kFore, kMark},  {"blink_on.png", 12, 12, kMark, kMark},
        {"blink_off.png", 12, 12, kBack, kBack},   {"blink_big.png", 14, 12, kBack, kBack},
    };
}

// Puts the widget in a box inside the window "W". Tests that expect a script error to end the
// start call ControlsRun() directly instead.
std::unique_ptr<FUiTestApp> AnimationRun(const std::string& body)
{
    return ControlsRun("<HBOX>" + body + "</HBOX>", AnimationSkins());
}

// Call this after the run has been created, because it looks up the live probe. Setting the data
// kind makes a tick's progress part of its record, as in "Tick=0.25"; the other timer events are
// recorded by their bare names.
FProbeObject* Probe()
{
    FProbeObject* probe = FProbeObject::FindLive("Probe");
    probe->SetDataKind("Tick", EProbeData::kDouble);
    return probe;
}

// The result tells whether the object accepted the message, not whether anything changed. The data
// pointer must point to the type that the message reads: int for "FrameNum", bool for "SetPlay",
// double for "Progress", a wide string for "Animate" and two uint32_t for "SetTimer".
bool Send(FIUiObject* object, const char* message, void* data = nullptr)
{
    return object->UiRelayMessage(FWideString(message), data);
}

// ---- Film strip ----

TEST(FilmStripTest, FramesAndStartingFrameNormalised)
{
    struct Case {
        int frameNo;
        int frame;
    };
    // A starting frame outside the strip wraps in both directions: 12 becomes 12 - 10 = 2, and -21
    // becomes -21 + 30 = 9. A plain C++ remainder would leave -21 at -1.
    for (const Case c : {Case{-1, 9}, Case{12, 2}, Case{0, 0}, Case{-21, 9}}) {
        auto run = AnimationRun(R"(<FILMSTRIP Name="F" File_Image="strip.png" NumFrames="10" _FrameNo=")" +
                                std::to_string(c.frameNo) + R"("/>)");
        FUiFilmStrip* strip = FindControl<FUiFilmStrip>(*run, "W.F");
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->GetFrame(), c.frame) << c.frameNo;
        EXPECT_EQ(RectText(strip->GetRect()), "0,0,32,32");
    }
    // The frame count has to be given, be positive and divide the image height exactly, and the
    // image has to load.
    const char* const kBad[] = {
        R"(<FILMSTRIP Name="F" File_Image="strip.png"/>)",
        R"(<FILMSTRIP Name="F" File_Image="strip.png" NumFrames="0"/>)",
        R"(<FILMSTRIP Name="F" File_Image="strip.png" NumFrames="-4"/>)",
        R"(<FILMSTRIP Name="F" File_Image="strip.png" NumFrames="320"/>)", // frames of one row are too small
        R"(<FILMSTRIP Name="F" File_Image="strip_odd.png" NumFrames="10"/>)",
        R"(<FILMSTRIP Name="F" File_Image="missing.png" NumFrames="10"/>)",
    };
    for (const char* tag : kBad) {
        auto run = AnimationRun(tag);
        // A bad film strip is dropped without ending the script: the start succeeds and just the
        // widget is absent. Clock and blink errors, tested further down, end the start instead.
        ASSERT_TRUE(run->GetInitResult()) << tag;
        EXPECT_EQ(FindWidget(*run, "W.F"), nullptr) << tag;
    }
}

TEST(FilmStripTest, AnimateHoldsTheFirstFrameForTheDelay)
{
    auto run = AnimationRun(R"(<FILMSTRIP Name="F" File_Image="strip.png" NumFrames="10"/>)");
    FUiFilmStrip* strip = FindControl<FUiFilmStrip>(*run, "W.F");
    ASSERT_NE(strip, nullptr);
    // Without a period "Play" does nothing.
    EXPECT_TRUE(Send(strip, "Play"));
    EXPECT_FALSE(strip->IsPlaying());
    // The text reads as first frame, last frame, period and delay: frames 2 to 5, 100 ms for each
    // frame, and 500 ms on the first.
    FWideString text("2-5,100,500");
    EXPECT_TRUE(Send(strip, "Animate", &text));
    EXPECT_TRUE(strip->IsPlaying());
    EXPECT_EQ(strip->GetFrame(), 2);
    // A frame changes once the elapsed time exceeds its limit, and counting then starts again from
    // zero. If the 1 ms beyond 500 were carried over, the later Tick(100) would already reach 101
    // and move to frame 4.
    strip->Tick(500);
    EXPECT_EQ(strip->GetFrame(), 2); // exactly the delay is not more than it
    strip->Tick(1);
    EXPECT_EQ(strip->GetFrame(), 3);
    strip->Tick(100);
    EXPECT_EQ(strip->GetFrame(), 3);
    strip->Tick(1);
    EXPECT_EQ(strip->GetFrame(), 4);
    strip->Tick(101);
    EXPECT_EQ(strip->GetFrame(), 5);
    // Frame 5 is the last of the range, so the next change goes back to 2, not on to 6, and the
    // 500 ms hold applies again.
    strip->Tick(101);
    EXPECT_EQ(strip->GetFrame(), 2);
    strip->Tick(101);
    EXPECT_EQ(strip->GetFrame(), 2); // held again
    // The same text while playing does not restart the animation.
    strip->Tick(450);
    EXPECT_TRUE(Send(strip, "Animate", &text));
    strip->Tick(10);
    EXPECT_EQ(strip->GetFrame(), 3);
    // "FrameNum" stops the animation.
    int frame = -3;
    // The number wraps over the whole strip and not over the animated range: -3 + 10 = 7.
    EXPECT_TRUE(Send(strip, "FrameNum", &frame));
    EXPECT_EQ(strip->GetFrame(), 7);
    EXPECT_FALSE(strip->IsPlaying());
    strip->Tick(1000);
    EXPECT_EQ(strip->GetFrame(), 7);
    // "Play" after an "Animate" knows the period; it restarts from frame 0.
    EXPECT_TRUE(Send(strip, "Play"));
    EXPECT_TRUE(strip->IsPlaying());
    EXPECT_EQ(strip->GetFrame(), 0);
    // Stepping back from frame 0 wraps to the last frame, 9. Unlike "FrameNum", a step leaves the
    // animation playing.
    EXPECT_TRUE(Send(strip, "DecrementFrame"));
    EXPECT_EQ(strip->GetFrame(), 9);
    EXPECT_TRUE(strip->IsPlaying());
    // "Stop" also rewinds to frame 0, while "FrameNum" stops on the frame it was given.
    EXPECT_TRUE(Send(strip, "Stop"));
    EXPECT_FALSE(strip->IsPlaying());
    EXPECT_EQ(strip->GetFrame(), 0);
}

// Here the period comes from the script, so "SetPlay" can start the strip without an earlier
// "Animate".
TEST(FilmStripTest, MessagesAndThePeriodFromTheScript)
{
    auto run = AnimationRun(R"(<FILMSTRIP Name="F" File_Image="strip.png" NumFrames="10" _Period="50"/>)");
    FUiFilmStrip* strip = FindControl<FUiFilmStrip>(*run, "W.F");
    ASSERT_NE(strip, nullptr);
    bool play = true;
    EXPECT_TRUE(Send(strip, "SetPlay", &play));
    EXPECT_TRUE(strip->IsPlaying());
    // On the window's 10 ms ticks: a frame change once more than 50 ms have passed.
    for (int i = 0; i < 6; ++i)
        HeadlessAdvanceTime(10);
    // Five ticks add up to exactly 50 ms, which is not enough; the sixth makes 60 and moves the
    // strip one frame.
    EXPECT_EQ(strip->GetFrame(), 1);
    // The number arrives as text and wraps like the numeric message: 13 - 10 = 3. It stops the
    // strip as well.
    FWideString number("13");
    EXPECT_TRUE(Send(strip, "StrFrameNum", &number));
    EXPECT_EQ(strip->GetFrame(), 3);
    EXPECT_FALSE(strip->IsPlaying());
    EXPECT_TRUE(Send(strip, "IncrementFrame"));
    EXPECT_EQ(strip->GetFrame(), 4);
    // Texts that are not the four numbers change nothing.
    for (const char* bad : {"", "3-4", "x-y,z,w", "1-2,3"}) {
        FWideString text(bad);
        // A malformed text still counts as a handled message, so the result is true and the
        // unchanged state is what shows the refusal.
        EXPECT_TRUE(Send(strip, "Animate", &text));
        EXPECT_FALSE(strip->IsPlaying()) << bad;
    }
    // These messages need data and report false without it. An unknown name such as "Rewind" gives
    // the same answer.
    for (const char* message : {"FrameNum", "StrFrameNum", "SetPlay", "Animate", "Visibility"})
        EXPECT_FALSE(Send(strip, message)) << message;
    EXPECT_FALSE(Send(strip, "Rewind"));
    // Drawn: frame 4's rows; the marked first pixel belongs to frame 0 only.
    EXPECT_EQ(PresentedPixel(*run, 0, 0), ColourText(kFore));
    int frame = 0;
    EXPECT_TRUE(Send(strip, "FrameNum", &frame));
    EXPECT_EQ(PresentedPixel(*run, 0, 0), ColourText(kMark));
    // Hiding affects both drawing and hit testing: the white window shows through, and the mouse
    // finds nothing where the strip was.
    EXPECT_TRUE(Send(strip, "Hide"));
    EXPECT_EQ(PresentedPixel(*run, 0, 0), "255,255,255,255");
    EXPECT_EQ(strip->HitTest(5, 5), nullptr);
    EXPECT_TRUE(Send(strip, "ToggleVisibility"));
    EXPECT_EQ(strip->HitTest(5, 5), strip);
}

// ---- Progress bar ----

TEST(ProgressBarTest, FillFollowsTheProgressAndRefusesBadInput)
{
    auto run =
        AnimationRun(R"(<PROGRESSBAR Name="P" File_BgImage="pb_back.png" File_FgImage="pb_fore200.png"/>)");
    FUiProgressBar* bar = FindControl<FUiProgressBar>(*run, "W.P");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(RectText(bar->GetRect()), "0,0,200,10");
    struct Case {
        double progress;
        int fill;
    };
    // The fill is the progress times the 200 pixel width, limited to 0 and 200. 0.333 gives 66.6
    // and ends as 67, so the value is not cut off. NaN counts as empty and infinity as full. The
    // cases run on one bar, so each also has to replace the state left by the one before.
    const Case kCases[] = {
        {0.333, 67},
        {1.7, 200},
        {-0.2, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1.0, 200},
        {0.0, 0},
        {std::numeric_limits<double>::infinity(), 200},
    };
    for (const Case& c : kCases) {
        double progress = c.progress;
        EXPECT_TRUE(Send(bar, "Progress", &progress));
        EXPECT_EQ(bar->GetFillWidth(), c.fill) << c.progress;
        EXPECT_FALSE(std::isnan(bar->GetProgress()));
    }
    EXPECT_FALSE(Send(bar, "Progress"));
    double full = 1;
    Send(bar, "Progress", &full);
    // Column 199 is the last one, so it has the foreground colour just when the bar is completely
    // full.
    EXPECT_EQ(PresentedPixel(*run, 199, 5), ColourText(kFore));
    // "Reset" redraws the empty bar at once.
    ControlsOs(*run)->ClearPresented();
    EXPECT_TRUE(Send(bar, "Reset"));
    // This looks at the presented picture before PresentedPixel() is called, because that helper
    // repaints whatever is waiting and would hide a missing redraw.
    EXPECT_FALSE(ControlsOs(*run)->GetPresented().empty());
    EXPECT_EQ(ColourText(FUiColor(10, 20, 30, 255)), PresentedPixel(*run, 199, 5));
    // Nothing changed: nothing is redrawn.
    ControlsOs(*run)->ClearPresented();
    Send(bar, "Reset");
    EXPECT_TRUE(ControlsOs(*run)->GetPresented().empty());

    // The background image is required, since the bar takes its size from it. Without it the
    // widget is dropped and the start still succeeds.
    auto missing = AnimationRun(R"(<PROGRESSBAR Name="P" File_FgImage="pb_fore200.png"/>)");
    ASSERT_TRUE(missing->GetInitResult());
    EXPECT_EQ(FindWidget(*missing, "W.P"), nullptr);
    // Without a foreground the bar keeps its size and draws nothing.
    auto plain = AnimationRun(R"(<PROGRESSBAR Name="P" File_BgImage="pb_back.png"/>)");
    FUiProgressBar* empty = FindControl<FUiProgressBar>(*plain, "W.P");
    ASSERT_NE(empty, nullptr);
    // Full progress gives a fill of 0 when there is no foreground to draw, and the background is
    // left out too, as the white pixel shows.
    Send(empty, "Progress", &full);
    EXPECT_EQ(empty->GetFillWidth(), 0);
    EXPECT_EQ(PresentedPixel(*plain, 5, 5), "255,255,255,255");
}

// The slide rate is in pixels per second, and the offset wraps at the pattern's width of 40. The
// offset is the pattern column drawn at the left edge, so the marked column 0 appears at x = 40 -
// offset.
TEST(ProgressBarTest, PatternSlidesWithTimeAndWraps)
{
    auto run = AnimationRun(R"(<PROGRESSBAR Name="P" File_BgImage="pb_back.png" File_FgImage="pb_fore40.png"
        SlideRate="50" _Visible="false"/>)");
    FUiProgressBar* bar = FindControl<FUiProgressBar>(*run, "W.P");
    ASSERT_NE(bar, nullptr);
    double progress = 0.15; // 30 pixels
    Send(bar, "Progress", &progress);
    EXPECT_EQ(bar->GetFillWidth(), 30);
    for (int i = 0; i < 100; ++i)
        HeadlessAdvanceTime(10);
    EXPECT_EQ(bar->GetSlideOffset(), 10); // 50 mod 40
    for (int i = 0; i < 100; ++i)
        HeadlessAdvanceTime(10);
    // Two seconds at 50 pixels each make 100, and 100 mod 40 is 20. The total is what wraps; the
    // count does not begin again at each second.
    EXPECT_EQ(bar->GetSlideOffset(), 20);
    // Hidden, it kept counting; shown, it draws at the current offset.
    EXPECT_EQ(PresentedPixel(*run, 5, 5), "255,255,255,255");
    EXPECT_TRUE(Send(bar, "Show"));
    // Columns 20..39 and then 0..9: the marked column 0 lands at x 20.
    EXPECT_EQ(PresentedPixel(*run, 20, 0), ColourText(kMark));
    // The neighbours fix the edges of the picture: x 19 shows pattern column 39, x 29 is the last
    // of the 30 filled pixels, and x 30 is background again.
    EXPECT_EQ(PresentedPixel(*run, 19, 0), ColourText(kFore));
    EXPECT_EQ(PresentedPixel(*run, 29, 0), ColourText(kFore));
    EXPECT_EQ(PresentedPixel(*run, 30, 0), ColourText(kBack));
    // 100 ms later the pattern stands at 105 mod 40: columns 25..39 then 0..14.
    for (int i = 0; i < 10; ++i)
        HeadlessAdvanceTime(10);
    EXPECT_EQ(bar->GetSlideOffset(), 25);
    // With the offset at 25 the mark moves to 40 - 25 = 15, five pixels further left than before.
    EXPECT_EQ(PresentedPixel(*run, 15, 0), ColourText(kMark));
    EXPECT_EQ(PresentedPixel(*run, 14, 0), ColourText(kFore));
}

// A negative rate also has to leave the offset within 0 to 39: -50 + 80 = 30.
TEST(ProgressBarTest, NegativeRateSlidesTheOtherWay)
{
    auto run = AnimationRun(R"(<PROGRESSBAR Name="P" File_BgImage="pb_back.png" File_FgImage="pb_fore40.png"
        SlideRate="-50"/>)");
    FUiProgressBar* bar = FindControl<FUiProgressBar>(*run, "W.P");
    ASSERT_NE(bar, nullptr);
    double progress = 0.5;
    Send(bar, "Progress", &progress);
    // Half of 200 would be 100, but the fill stops at the 40 pixels that the pattern has.
    EXPECT_EQ(bar->GetFillWidth(), 40); // no wider than the pattern
    bar->Tick(1000);
    EXPECT_EQ(bar->GetSlideOffset(), 30);
}

// ---- Timer ----

std::unique_ptr<FUiTestApp> TimerRun(const std::string& attributes)
{
    // All six events go to the same probe under names of their own, so its records give their
    // order as well as their count.
    return AnimationRun(R"(<TIMER Name="T" )" + attributes + R"(>
        <ON_BEGIN Relay="Probe" Message="Begin"/><ON_TICK Relay="Probe" Message="Tick"/>
        <ON_PAUSED Relay="Probe" Message="Paused"/><ON_UNPAUSED Relay="Probe" Message="Unpaused"/>
        <ON_CANCELED Relay="Probe" Message="Canceled"/><ON_END Relay="Probe" Message="End"/></TIMER>)");
}

TEST(TimerTest, RunsToItsEndOnTheWindowTicks)
{
    auto run = TimerRun(R"(_Period="1000" _Tick="100")");
    FUiTimer* timer = FindControl<FUiTimer>(*run, "W.T");
    ASSERT_NE(timer, nullptr);
    // The timer is a widget without a picture and takes no room in the layout.
    EXPECT_EQ(timer->GetRect().Width(), 0);
    EXPECT_EQ(timer->GetLayoutObject(true)->GetMinSize(), 0);
    FProbeObject* probe = Probe();
    probe->Clear();
    // 120 ticks of 10 ms make 1200 ms, which is past the period of 1000 ms, so the timer has ended
    // by the time the records are read.
    EXPECT_TRUE(Send(timer, "Begin"));
    for (int i = 0; i < 120; ++i)
        HeadlessAdvanceTime(10);
    const std::vector<FProbeRecord>& records = probe->GetRecords();
    // The checks below index the first record and the last two, so a short list has to fail here
    // first.
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records.front().message, "Begin");
    int ticks = 0;
    double last = 0;
    // Leaves out "Begin" at the front and the closing pair "Tick=1" and "End". The ticks between
    // them must show strictly rising progress.
    for (size_t i = 1; i + 2 < records.size(); ++i) {
        EXPECT_EQ(records[i].message, "Tick");
        const double progress = std::stod(records[i].data);
        EXPECT_GT(progress, last);
        last = progress;
        ++ticks;
    }
    // The interval fits ten times into the period. The bounds leave one tick of room on either
    // side, because ticks fire on 10 ms steps and after the interval has been passed.
    EXPECT_GE(ticks, 9);
    EXPECT_LE(ticks, 11);
    EXPECT_EQ(records[records.size() - 2].message + "=" + records[records.size() - 2].data, "Tick=1");
    EXPECT_EQ(records.back().message, "End");
    EXPECT_FALSE(timer->IsRunning());
    // It can run again.
    probe->Clear();
    EXPECT_TRUE(Send(timer, "Begin"));
    EXPECT_EQ(TakeProbeMessages(probe), "Begin");
}

TEST(TimerTest, OneLongTickFiresSeveralEventsWithOneProgress)
{
    auto run = TimerRun(R"(_Period="1000" _Tick="100")");
    FUiTimer* timer = FindControl<FUiTimer>(*run, "W.T");
    FProbeObject* probe = Probe();
    Send(timer, "Begin");
    probe->Clear();
    // 250 ms hold two whole intervals. Both events report the progress at the end of the tick, 250
    // / 1000, and not the moments at 100 and 200. The remaining 50 ms are kept, so 50 more reach
    // the interval and 1 more passes it, at 301 / 1000.
    timer->Tick(250);
    EXPECT_EQ(TakeProbeMessages(probe), "Tick=0.25,Tick=0.25");
    timer->Tick(50); // the interval is reached, not passed
    EXPECT_EQ(TakeProbeMessages(probe), "");
    timer->Tick(1);
    EXPECT_EQ(TakeProbeMessages(probe), "Tick=0.301");
}

// An interval that is missing, equal to the period or longer than it cannot start the timer, nor
// can negative values. "Begin" is still reported as handled, so IsRunning() is what tells a
// refusal.
TEST(TimerTest, BeginRefusedWithoutAUsableInterval)
{
    for (const char* attributes : {R"(_Period="1000")", R"(_Period="100" _Tick="100")",
                                   R"(_Period="50" _Tick="100")", R"(_Period="-5" _Tick="-1")", ""}) {
        auto run = TimerRun(attributes);
        FUiTimer* timer = FindControl<FUiTimer>(*run, "W.T");
        ASSERT_NE(timer, nullptr);
        FProbeObject* probe = Probe();
        probe->Clear();
        EXPECT_TRUE(Send(timer, "Begin"));
        EXPECT_FALSE(timer->IsRunning()) << attributes;
        timer->Tick(5000);
        EXPECT_EQ(TakeProbeMessages(probe), "") << attributes;
    }
    // "SetTimer" makes it usable while idle, and changes nothing while running.
    auto run = TimerRun("");
    FUiTimer* timer = FindControl<FUiTimer>(*run, "W.T");
    FProbeObject* probe = Probe();
    // Period first, then interval.
    uint32_t values[2] = {400, 100};
    EXPECT_FALSE(Send(timer, "SetTimer"));
    EXPECT_TRUE(Send(timer, "SetTimer", values));
    EXPECT_TRUE(Send(timer, "Begin"));
    EXPECT_TRUE(timer->IsRunning());
    // Had the running timer taken these values, the next tick would fire every 10 ms and not come
    // near its end.
    uint32_t other[2] = {100000, 10};
    EXPECT_TRUE(Send(timer, "SetTimer", other));
    probe->Clear();
    // 401 ms hold four intervals of 100 and pass the period of 400. The four events carry 401 /
    // 400 = 1.0025 without a limit; the closing tick is then sent with exactly 1 before "End".
    timer->Tick(401);
    EXPECT_EQ(TakeProbeMessages(probe), "Tick=1.0025,Tick=1.0025,Tick=1.0025,Tick=1.0025,Tick=1,End");
}

TEST(TimerTest, PausingAndCancelling)
{
    auto run = TimerRun(R"(_Period="1000" _Tick="100")");
    FUiTimer* timer = FindControl<FUiTimer>(*run, "W.T");
    FProbeObject* probe = Probe();
    probe->Clear();
    EXPECT_TRUE(Send(timer, "Pause")); // idle: nothing
    EXPECT_TRUE(Send(timer, "Unpause"));
    EXPECT_TRUE(Send(timer, "Cancel"));
    EXPECT_EQ(TakeProbeMessages(probe), "");
    Send(timer, "Begin");
    EXPECT_TRUE(Send(timer, "Pause"));
    EXPECT_TRUE(timer->IsPaused());
    // 5000 ms is five times the period, so a paused timer that still counted would send ticks and
    // "End" here.
    timer->Tick(5000); // paused: no time passes
    EXPECT_TRUE(Send(timer, "Cancel"));
    // Cancelling a paused timer unpauses it first, so a listener sees the same sequence as with
    // the explicit "Unpause" below.
    EXPECT_EQ(TakeProbeMessages(probe), "Begin,Paused,Unpaused,Canceled");
    EXPECT_FALSE(timer->IsPaused());
    EXPECT_FALSE(timer->IsRunning());
    Send(timer, "Begin");
    Send(timer, "Pause");
    Send(timer, "Unpause");
    Send(timer, "Cancel");
    EXPECT_EQ(TakeProbeMessages(probe), "Begin,Paused,Unpaused,Canceled");
    EXPECT_FALSE(Send(timer, "Stop"));
}

// ---- Clock ----

TEST(ClockTest, ShowsTheShiftedTimeOfDay)
{
    struct Case {
        int64_t time;
        int delta;
        const char* text;
    };
    // The shift is in hours, and the result wraps around the day both ways. 02:10 less 5 hours
    // becomes 21:10 of the day before. 1000000 hours are 16 more than whole days, so 12:00 becomes
    // 04:00. Seconds are cut off and not rounded: 86399 is still 23:59.
    const Case kCases[] = {
        {20 * 3600 + 30 * 60, 9, "05:30"},
        {2 * 3600 + 10 * 60, -5, "21:10"},
        {0, 0, "00:00"},
        {86399, 0, "23:59"},
        {-60, 0, "23:59"},
        {12 * 3600, 1000000, "04:00"},
        {1700000000, -1000001, "05:13"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Utf8FromWide(FUiClock::FormatTime(c.time, c.delta)), c.text) << c.time << " " << c.delta;
}

TEST(ClockTest, RendersFromTheWallClockAndFollowsIt)
{
    // The calendar time is kept against the desktop's clock, which the run below starts from
    // 0: an earlier test of the process may have left it anywhere.
    GetHeadlessDesktop().Reset();
    // One second before the minute changes. With the shift of 9 hours, 20:30:59 shows as 05:30,
    // and a single second more has to turn it into 05:31.
    SetHeadlessCalendarTime(20 * 3600 + 30 * 60 + 59);
    auto run = AnimationRun(
        R"(<CLOCK Name="C" Font="DejaVu Sans" FontSize="12" FontColor="#000000" GmtDelta="9"/>)");
    FUiClock* clock = FindControl<FUiClock>(*run, "W.C");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(Utf8FromWide(clock->GetText()), "05:30");
    EXPECT_GT(clock->GetRect().Width(), 0);
    EXPECT_GT(clock->GetRect().Height(), 0);
    EXPECT_EQ(clock->HitTest(1, 1), clock);
    HeadlessAdvanceTime(1000);
    EXPECT_EQ(Utf8FromWide(clock->GetText()), "05:31");
    // Sets the calendar time back without much time passing. The next window tick picks it up,
    // 02:10 plus 9 hours, so the clock reads the calendar and does not count ticks itself.
    SetHeadlessCalendarTime(2 * 3600 + 10 * 60);
    HeadlessAdvanceTime(10);
    EXPECT_EQ(Utf8FromWide(clock->GetText()), "11:10");
}

// Each round leaves out one of the three font keys; any gap has to end the start with the same
// message.
TEST(ClockTest, MissingFontKeysEndTheScript)
{
    for (const char* keys :
         {R"(FontSize="12" FontColor="#000000")", R"(Font="DejaVu Sans" FontColor="#000000")",
          R"(Font="DejaVu Sans" FontSize="12")"}) {
        // Straight in the window, which deletes the object whose script error ends the start.
        auto run = ControlsRun(std::string(R"(<CLOCK Name="C" )") + keys + "/>", AnimationSkins());
        EXPECT_FALSE(run->GetInitResult()) << keys;
        EXPECT_NE(run->GetInitException().find(
                      "FUiClock::InitUiObject() failed: missing required font property(s)"),
                  std::string::npos)
            << run->GetInitException();
    }
}

// ---- Blink ----

const char* const kBlinkImages = R"(<IMAGE Name="On" File_Image="blink_on.png"/>
    <IMAGE Name="Off" File_Image="blink_off.png"/>)";

TEST(BlinkTest, FlipsOnlyAfterMoreThanThePeriod)
{
    auto run = AnimationRun(std::string(R"(<BLINK Name="B" Period="500">)") + kBlinkImages + "</BLINK>");
    FUiBlink* blink = FindControl<FUiBlink>(*run, "W.B");
    ASSERT_NE(blink, nullptr);
    EXPECT_EQ(RectText(blink->GetRect()), "0,0,12,12");
    EXPECT_FALSE(blink->IsShowingOn());
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kBack));
    // The blink starts on its "Off" image, and exactly 500 ms is not yet more than the period.
    blink->Tick(500);
    EXPECT_FALSE(blink->IsShowingOn());
    blink->Tick(1);
    EXPECT_TRUE(blink->IsShowingOn());
    EXPECT_EQ(PresentedPixel(*run, 5, 5), ColourText(kMark));
    // On the window's ticks: the 51st tick of 10 ms passes 500 ms.
    for (int i = 0; i < 50; ++i)
        HeadlessAdvanceTime(10);
    EXPECT_TRUE(blink->IsShowingOn());
    HeadlessAdvanceTime(10);
    EXPECT_FALSE(blink->IsShowingOn());
    EXPECT_FALSE(Send(blink, "Show"));
}

TEST(BlinkTest, ScriptErrorsEndTheScript)
{
    struct Case {
        std::string body;
        const char* message;
    };
    // The three errors are no period, one image of the pair, and a pair of 12 and 14 pixels width.
    // The message is searched for within the exception text, so what surrounds it may differ.
    const Case kCases[] = {
        {std::string(R"(<BLINK Name="B">)") + kBlinkImages + "</BLINK>",
         "FUiBlink::InitUiObject() failed: missing required property 'Period'!"},
        {R"(<BLINK Name="B" Period="500"><IMAGE Name="On" File_Image="blink_on.png"/></BLINK>)",
         "FUiBlink::InitUiObject() failed: do not have both on and off images!"},
        {R"(<BLINK Name="B" Period="500"><IMAGE Name="On" File_Image="blink_on.png"/>
            <IMAGE Name="Off" File_Image="blink_big.png"/></BLINK>)",
         "FUiBlink::InitUiObject() failed: on and off images are not the same size!"},
    };
    for (const Case& c : kCases) {
        auto run = ControlsRun(c.body, AnimationSkins());
        EXPECT_FALSE(run->GetInitResult()) << c.body;
        EXPECT_NE(run->GetInitException().find(c.message), std::string::npos) << run->GetInitException();
    }
}

// ---- Ticks asked for ----

// The window's loop sleeps unless an object asks for a tick: each of these asks only while
// what it shows or does changes with time, and then for the tick that changes it.
TEST(AnimatedWidgetsTest, AskForATickOnlyWhileTimeChangesThem)
{
    auto timerRun = TimerRun(R"(_Period="1000" _Tick="100")");
    FUiTimer* timer = FindControl<FUiTimer>(*timerRun, "W.T");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->GetNextTickMs(), kNoTickDue);
    Send(timer, "Begin");
    EXPECT_EQ(timer->GetNextTickMs(), 101); // more than the interval fires
    // The answer is the time still left, not the whole interval: 101 - 60 = 41.
    timer->Tick(60);
    EXPECT_EQ(timer->GetNextTickMs(), 41);
    Send(timer, "Pause");
    EXPECT_EQ(timer->GetNextTickMs(), kNoTickDue);

    auto blinkRun = AnimationRun(std::string(R"(<BLINK Name="B" Period="500">)") + kBlinkImages + "</BLINK>");
    FUiBlink* blink = FindControl<FUiBlink>(*blinkRun, "W.B");
    ASSERT_NE(blink, nullptr);
    blink->Tick(200);
    EXPECT_EQ(blink->GetNextTickMs(), 301);
    // In a window off the screen it blinks for no one.
    ASSERT_TRUE(blinkRun->GetApp()->FindUiWindow(FWideString("W"))->SetVisible(false));
    EXPECT_EQ(blink->GetNextTickMs(), kNoTickDue);

    auto stripRun = AnimationRun(R"(<FILMSTRIP Name="F" File_Image="strip.png" NumFrames="10"/>)");
    FUiFilmStrip* strip = FindControl<FUiFilmStrip>(*stripRun, "W.F");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->GetNextTickMs(), kNoTickDue);
    FWideString animation("2-5,100,500");
    Send(strip, "Animate", &animation);
    EXPECT_EQ(strip->GetNextTickMs(), 501); // the first frame is held for the delay
    strip->Tick(501);
    EXPECT_EQ(strip->GetNextTickMs(), 101);
    Send(strip, "Stop");
    EXPECT_EQ(strip->GetNextTickMs(), kNoTickDue);

    auto barRun =
        AnimationRun(R"(<PROGRESSBAR Name="P" File_BgImage="pb_back.png" File_FgImage="pb_fore40.png"
        SlideRate="50"/>)");
    FUiProgressBar* bar = FindControl<FUiProgressBar>(*barRun, "W.P");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetNextTickMs(), kNoTickDue); // empty: nothing slides
    double progress = 0.15;
    Send(bar, "Progress", &progress);
    // One pixel takes 1000 / 50 = 20 ms. Here reaching the time is enough, so it is 20 and not 21
    // as with the "more than" rule of the timer, blink and film strip.
    EXPECT_EQ(bar->GetNextTickMs(), 20); // 50 pixels a second
    bar->Tick(15);
    EXPECT_EQ(bar->GetNextTickMs(), 5);

    GetHeadlessDesktop().Reset();
    SetHeadlessCalendarTime(20 * 3600 + 30 * 60 + 45);
    auto clockRun = AnimationRun(R"(<CLOCK Name="C" Font="DejaVu Sans" FontSize="12" FontColor="#000000"/>)");
    FUiClock* clock = FindControl<FUiClock>(*clockRun, "W.C");
    // From second 45 to the full minute are 15 seconds. Setting the calendar to 01:00 makes the
    // shown text stale, so the tick is due at once.
    ASSERT_NE(clock, nullptr);
    // Hours and minutes: the next change comes with the next minute, or with a clock set anew.
    EXPECT_EQ(clock->GetNextTickMs(), 15000);
    SetHeadlessCalendarTime(3600);
    EXPECT_EQ(clock->GetNextTickMs(), 0);
}

} // namespace
