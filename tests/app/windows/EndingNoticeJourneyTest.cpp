// The notice that ends a batch, through the real program and script: a click or key meant for
// the progress window, which the notice comes in place of, never closes it unread; once read
// it closes as any notice does. Notices closed one after another hand the keyboard back to the
// window under them.

#include <gtest/gtest.h>

#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiObject.h"
#include "FUiProgressWindow.h"
#include "SampleJourney.h"

namespace
{

bool EndingShown(const FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

// The user's hand, at once, without reading: a click where the object is, or a key.
void StrayClick(FAppHarness& app, const std::string& window, const std::string& path, int clicks)
{
    const FRect r = app.Object(path)->GetRect();
    FHeadlessUiWindow* os = app.OsWindow(window);
    os->InjectMouseDown((r.left + r.right) / 2, (r.top + r.bottom) / 2, clicks);
    os->InjectMouseUp((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    HeadlessPumpUntilIdle();
}

void StrayKey(FAppHarness& app, const std::string& window, EOsKey key)
{
    FHeadlessUiWindow* os = app.OsWindow(window);
    os->InjectKeyDown(key);
    os->InjectKeyUp(key);
    HeadlessPumpUntilIdle();
}

// A second click on Cancel, a Cancel clicked as the batch ends by itself, or a key pressed
// twice: whatever reaches the ending within the double-click time after it came goes nowhere,
// while a click once it was read closes it.
TEST(EndingNoticeJourney, AClickOrKeyMeantForTheProgressWindowLeavesTheEndingOpen)
{
    const struct {
        const char* what;
        bool cancel; // the batch is cancelled, else it ends by itself
        const char* ending;
    } kCases[] = {
        {"Cancel clicked twice", true, "ProgressErrWin"},
        {"Cancel clicked as the batch ends", false, "BatchDoneWin"},
    };
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 4, 80));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        FTempDiskFolder out;
        std::string after;
        bool closedOnceRead = false;
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_NE(progress, nullptr);
            ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 4), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            FWideString native = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
            ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
            ASSERT_TRUE(
                app.WaitFor([&] { return progress->GetState() == FUiProgressWindow::kSaving; }, 3000));
            if (c.cancel)
                StrayClick(app, "ProgressWin", "ProgressWin.Cancel", 1);
            ASSERT_TRUE(app.WaitFor([&] { return EndingShown(app, c.ending); }, 30000));
            // The click that follows lands where the ending's OK now is, as the second of a
            // pair and alone; then the keys that answer a notice.
            const std::string ok = std::string(c.ending) + ".OK";
            StrayClick(app, c.ending, ok, 2);
            StrayClick(app, c.ending, ok, 1);
            app.RunTicks(20);
            StrayKey(app, c.ending, EOsKey::kReturn);
            StrayKey(app, c.ending, EOsKey::kEscape);
            after = EndingShown(app, c.ending) ? "open" : "closed";
            ASSERT_TRUE(app.Click(ok));
            closedOnceRead = !EndingShown(app, c.ending);
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
        EXPECT_EQ(after, "open") << "the ending was closed before it was read";
        EXPECT_TRUE(closedOnceRead) << "the ending took no click once read";
    }
}

// Two notices, one over the other: once both are answered, the keys go to the window the user
// was in, as they would after one.
TEST(EndingNoticeJourney, NoticesClosedInTurnGiveTheKeyboardBack)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(journey::WriteSmallRaws(folder, 1, 90));
    FAppHarness harness;
    std::string active;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        FHeadlessUiWindow* main = app.OsWindow("MainWin");
        ASSERT_EQ(GetHeadlessDesktop().activeWindow, main);
        ASSERT_TRUE(app.Send("MessageWin", "Show"));
        ASSERT_TRUE(app.Send("BatchDoneWin", "Show"));
        ASSERT_TRUE(EndingShown(app, "MessageWin") && EndingShown(app, "BatchDoneWin"));
        ASSERT_TRUE(app.Key("BatchDoneWin", EOsKey::kReturn));
        ASSERT_TRUE(app.Key("MessageWin", EOsKey::kReturn));
        app.RunTicks(2);
        ASSERT_FALSE(EndingShown(app, "MessageWin") || EndingShown(app, "BatchDoneWin"));
        for (const char* name : {"MainWin", "MessageWin", "BatchDoneWin", "ProgressWin"})
            if (GetHeadlessDesktop().activeWindow == app.OsWindow(name))
                active = name;
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
    EXPECT_EQ(active, "MainWin") << "no window of the program has the keyboard";
}

} // namespace
