// Rawbench on its real script and a real display, and a second start of the real program run
// beside it as a user runs it on a file: the file handed over is reviewed, also when it came into
// the folder after the browser listed it, and once the review is closed it is the browser's
// selection, alone, and the browser's arrows go on from it, not from the image clicked before.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AnotherProgram.h"
#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FImageFileListEntry.h"
#include "FOsSingleInstance.h"
#include "FScopedTempFolder.h"
#include "FUiMainWindow.h"
#include "FUiReviewWindow.h"
#include "FUiThumbnails.h"
#include "TestWait.h"
#include "XTestInput.h"

namespace
{

// `Rawbench <path>` started as a second program with this process's environment (its
// configuration and runtime folders), as a user starts it while the first one runs. The first
// one's loop, which reads the hand-over, runs only once the journey ends: the journey reads it
// meanwhile with the same reader in the loop's place, handing the program what the loop hands
// it. Whether the second program ended well.
bool SecondStart(FGenericUiApp* app, const std::string& path)
{
    FOsSingleInstance reader;
    ConnectSdlHandOver(reader, app);
    if (!reader.Listen(Utf8FromWide(app->GetAppName())))
        return false;
    std::string exe = RB_APP_DIR "/Rawbench";
    std::string argument = path;
    std::vector<char*> argv = {exe.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = -1;
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                 [&] {
                                     reader.Poll();
                                     DisplayPump();
                                 });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HandOverDisplayJourney : public DisplayJourneyTest
{
};

} // namespace

// The image handed over is listed, or was copied into the folder after the browser listed it: the
// browser reads the folder again for it, as F5 does, and goes on the same way.
TEST_F(HandOverDisplayJourney, TheHandedImageIsTheSelectionAndTheArrowsGoOnFromIt)
{
    struct Case {
        const char* what;
        const char* handed;
        bool copiedIn;
        // An arrow from the handed image, the image it selects, and the arrow back.
        const char* away;
        const char* next;
        const char* back;
    };
    for (const Case& c :
         {Case{"an image listed", "IMG_3.q7f", false, "Right", "IMG_4.q7f", "Left"},
          Case{"an image copied in after the listing", "IMG_5.q7f", true, "Left", "IMG_4.q7f", "Right"}}) {
        SCOPED_TRACE(c.what);
        FScopedTempFolder images;
        ASSERT_TRUE(WriteDisplayRaws(images, "", 4, 190));
        EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", images.GetPath(), [&](DisplayJourney& journey) {
            auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
            ASSERT_NE(thumbs, nullptr);
            ASSERT_TRUE(journey.Lists(4));
            ThumbnailCell* first = thumbs->GetFirstCell();
            ASSERT_NE(first, nullptr);
            ASSERT_TRUE(journey.ClickCell(first));
            ASSERT_TRUE(WaitUntil([&] { return journey.SelectedInBrowser() == "IMG_1.q7f"; }, DisplayPump,
                                  kSlowCall));
            if (c.copiedIn) {
                FScopedTempFolder elsewhere;
                std::string bytes;
                ASSERT_TRUE(WriteDisplayRaws(elsewhere, "", 5, 190) && elsewhere.ReadFile(c.handed, bytes));
                ASSERT_TRUE(images.WriteFile(c.handed, bytes));
            }

            // The second start comes from a terminal, which has the keys: the review it asks for
            // comes in front with them all the same.
            AnotherProgram terminal(900, 600, 300, 200);
            ASSERT_TRUE(terminal.ClickInto(DisplayPump));
            ASSERT_TRUE(SecondStart(journey.App(), images.Join(c.handed)));
            ASSERT_TRUE(WaitUntil([&] { return journey.InReview() == c.handed; }, DisplayPump, kSlowCall))
                << "the review shows " << journey.InReview();
            EXPECT_EQ(journey.SelectedInBrowser(), c.handed);
            EXPECT_FALSE(journey.Shown("OpenPathWin"));
            ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "ReviewWin"; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            ASSERT_TRUE(RunXdotool({"key", "Escape"}));
            ASSERT_TRUE(WaitUntil([&] { return journey.InReview() == "<closed>"; }, DisplayPump, kSlowCall));
            ASSERT_TRUE(WaitUntil([&] { return journey.KeysIn() == "MainWin"; }, DisplayPump, kSlowCall))
                << "the keys are in " << journey.KeysIn();
            EXPECT_EQ(journey.SelectedInBrowser(), c.handed);
            EXPECT_EQ(thumbs->GetCellCount(), c.copiedIn ? 5 : 4);

            ASSERT_TRUE(RunXdotool({"key", c.away}));
            EXPECT_TRUE(
                WaitUntil([&] { return journey.SelectedInBrowser() == c.next; }, DisplayPump, kSlowCall))
                << c.away << " from the handed image left selected: " << journey.SelectedInBrowser();
            ASSERT_TRUE(RunXdotool({"key", c.back}));
            EXPECT_TRUE(
                WaitUntil([&] { return journey.SelectedInBrowser() == c.handed; }, DisplayPump, kSlowCall))
                << c.back << " back left selected: " << journey.SelectedInBrowser();
        }));
    }
}
