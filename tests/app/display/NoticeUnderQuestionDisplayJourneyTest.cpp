// Rawbench on its real script and a real display: a batch that ends while the user answers a
// question of a second Save Images leaves the question in front of every window of the
// program, and the dialog it belongs to in front of the browser; brought to the front as a
// window manager does on a click, the question takes the click, and the batch's notice comes
// after it, in front, where Return answers it.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FScopedTempFolder.h"
#include "FUiMenu.h"
#include "FUiProgressWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"
#include "XTestInput.h"

namespace
{

const char* const kProgramWindows[] = {"MainWin", "SaveImagesWin", "MakeFolderWin", "BatchDoneWin",
                                       "ProgressWin"};

// The program's windows on screen, bottom first, as "name(takes input)" or "name(no input)".
std::string StackingOf(const DisplayJourney& journey)
{
    std::vector<std::pair<int, std::string>> shown;
    for (const char* name : kProgramWindows) {
        SDL_Window* window = journey.SdlWindow(name);
        if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN))
            continue;
        shown.emplace_back(journey.StackingPlace(name),
                           std::string(name) +
                               (journey.Window(name)->IsOsEnabled() ? "(takes input)" : "(no input)"));
    }
    std::sort(shown.begin(), shown.end());
    std::ostringstream text;
    for (const auto& [place, name] : shown)
        text << name << " ";
    return text.str();
}

// The program's window in front of the others.
std::string FrontOf(const DisplayJourney& journey)
{
    std::string front;
    int top = -1;
    for (const char* name : kProgramWindows) {
        SDL_Window* window = journey.SdlWindow(name);
        if (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) && journey.StackingPlace(name) > top) {
            top = journey.StackingPlace(name);
            front = name;
        }
    }
    return front;
}

bool Choose(const DisplayJourney& journey, const char* item)
{
    auto* chosen = journey.Object<FUiMenuItem>(item);
    return chosen && chosen->IsEnabled() && chosen->UiRelayMessage(FWideString("Select"), nullptr);
}

bool SetFolder(const DisplayJourney& journey, const std::string& path)
{
    FWideString native = WideFromUtf8(path);
    auto* field = journey.App()->GetUiRelay(FWideString("SaveImagesWin.DstDir"));
    return field && field->UiRelayMessage(FWideString("SetText"), &native);
}

class NoticeUnderQuestionDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        ASSERT_TRUE(WriteDisplayRaws(m_images, "", 2, 120));
    }

    FScopedTempFolder m_images;
    FScopedTempFolder m_out;
};

} // namespace

TEST_F(NoticeUnderQuestionDisplayJourney, TheQuestionStaysInFrontAndTheNoticeComesAfterIt)
{
    EXPECT_TRUE(RunProgram(RB_APP_DIR "/Rawbench", m_images.GetPath(), [&](DisplayJourney& journey) {
        FLatchOnFolder held(DisplayFolderUrl(m_images));
        auto* thumbs = journey.Object<FUiThumbnails>("MainWin.Thumbs");
        auto* progress = journey.Object<FUiProgressWindow>("ProgressWin.WinMgr");
        ASSERT_TRUE(thumbs && progress);
        // The start folder first, so that its coming cannot replace the held one.
        auto* tree = journey.Object<FUiTree>("MainWin.Folders");
        ASSERT_TRUE(tree);
        ASSERT_TRUE(journey.Lists(2));
        ASSERT_TRUE(journey.Browse("latch://"));
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto* save = journey.Object<FUiMenuItem>("MainWin.File.SaveAll");
                return thumbs->GetCellCount() == 2 && save && save->IsEnabled();
            },
            DisplayPump))
            << thumbs->GetCellCount() << " cells";

        // The first batch starts and waits at its first image.
        ASSERT_TRUE(Choose(journey, "MainWin.Edit.SelectAll"));
        ASSERT_TRUE(Choose(journey, "MainWin.File.SaveAll"));
        ASSERT_TRUE(SetFolder(journey, m_out.GetPath()));
        held->CloseLatch();
        ASSERT_TRUE(journey.ClickOn("SaveImagesWin", "SaveImagesWin.OK"));
        ASSERT_TRUE(WaitUntil([&] { return progress->IsBatchRunning() && held->GetWaitingReads() > 0; },
                              DisplayPump));

        // A second Save Images, into a folder that is not there yet: the question comes.
        ASSERT_TRUE(Choose(journey, "MainWin.File.SaveAll"));
        ASSERT_TRUE(SetFolder(journey, m_out.GetPath() + "/later"));
        ASSERT_TRUE(journey.ClickOn("SaveImagesWin", "SaveImagesWin.OK"));
        ASSERT_TRUE(WaitUntil([&] { return journey.Window("MakeFolderWin")->IsVisible(); }, DisplayPump));

        // The first batch ends meanwhile.
        held->OpenLatch();
        ASSERT_TRUE(WaitUntil([&] { return !progress->IsBatchRunning(); }, DisplayPump));
        for (int i = 0; i < 30; ++i)
            DisplayPump();
        const std::string atTheEnd = StackingOf(journey);
        EXPECT_EQ(FrontOf(journey), "MakeFolderWin") << atTheEnd;
        EXPECT_GT(journey.StackingPlace("SaveImagesWin"), journey.StackingPlace("MainWin")) << atTheEnd;

        // Brought to the front as a window manager does on a click, the question takes the click.
        SDL_RaiseWindow(journey.SdlWindow("MakeFolderWin"));
        DisplayPump();
        ASSERT_TRUE(journey.ClickOn("MakeFolderWin", "MakeFolderWin.Cancel"));
        EXPECT_TRUE(
            WaitUntil([&] { return !journey.Window("MakeFolderWin")->IsVisible(); }, DisplayPump, kSlowCall))
            << "the question took no click: " << StackingOf(journey);

        // The batch's notice comes in front, and Return answers it.
        ASSERT_TRUE(WaitUntil([&] { return FrontOf(journey) == "BatchDoneWin"; }, DisplayPump, kSlowCall))
            << StackingOf(journey);
        EXPECT_TRUE(journey.Window("BatchDoneWin")->IsOsEnabled()) << StackingOf(journey);
        EXPECT_GT(journey.StackingPlace("SaveImagesWin"), journey.StackingPlace("MainWin"))
            << StackingOf(journey);
        ASSERT_TRUE(WaitUntil([&] { return SDL_GetKeyboardFocus() == journey.SdlWindow("BatchDoneWin"); },
                              DisplayPump, kSlowCall))
            << "the keys do not go to the notice";
        // Read before it is answered: a key at once would be one meant for what was there.
        ASSERT_TRUE(WaitUntil([&] { return !journey.Window("BatchDoneWin")->IsBeingRead(); }, DisplayPump,
                              kSlowCall));
        ASSERT_TRUE(RunXdotool({"key", "Return"}));
        EXPECT_TRUE(
            WaitUntil([&] { return !journey.Window("BatchDoneWin")->IsVisible(); }, DisplayPump, kSlowCall))
            << "Return did not answer the notice";
        EXPECT_EQ(FrontOf(journey), "SaveImagesWin") << StackingOf(journey);
    }));
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"})
        EXPECT_TRUE(std::filesystem::exists(m_out.GetPath() + "/" + name)) << name;
    EXPECT_FALSE(std::filesystem::exists(m_out.GetPath() + "/later"));
}
