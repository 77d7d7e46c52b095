// Rawbench on its real script and a real display, driven through the X server's test input as
// a user's hand drives it: a double click on a thumbnail opens the review window, also as the
// first thing the user does after choosing a folder in the tree, closing a notice or closing
// the review, and also when the program takes longer over the first press than the
// double-click time, as it may at those very moments on a busy machine. Then a batch's
// "Replace File" questions, answered by clicks, each open on the browser.

#include <gtest/gtest.h>

#include <SDL.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DisplayJourney.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FImageFileListEntry.h"
#include "FOsBackend.h"
#include "FScopedTempFolder.h"
#include "FSdlUiWindow.h"
#include "FUiMainWindow.h"
#include "FUiReviewWindow.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "RawbenchStart.h"
#include "TestWait.h"
#include "XStacking.h"
#include "XTestInput.h"

namespace
{

void Pump()
{
    DisplayPump();
}

class Journey : public DisplayJourney
{
public:
    explicit Journey(FGenericUiApp* app) : DisplayJourney(app) {}

    ThumbnailCell* Cell(int index) const
    {
        auto* thumbs = Object<FUiThumbnails>("MainWin.Thumbs");
        return thumbs ? thumbs->GetCell(index) : nullptr;
    }

    // The folder's `count` cells are shown with their thumbnails.
    bool ShowsThumbnails(const std::string& folder, int count) const
    {
        auto* thumbs = Object<FUiThumbnails>("MainWin.Thumbs");
        if (!thumbs || thumbs->GetCellCount() != count)
            return false;
        for (ThumbnailCell* cell = thumbs->GetFirstCell(); cell; cell = cell->next)
            if (!cell->entry || !cell->entry->m_pThumbnail ||
                Utf8FromWide(cell->entry->m_usURL).find(folder) == std::string::npos)
                return false;
        return true;
    }

    std::string Reviewing() const
    {
        FGenericUiWindow* review = Window("ReviewWin");
        auto* manager = Object<FUiReviewWindow>("ReviewWin.WinMgr");
        const FImageFileListEntry* entry = manager ? manager->GetEntry() : nullptr;
        return review && review->IsVisible() && entry ? entry->m_usFileName.GetNarrow() : "<none>";
    }

    // Double-clicks the middle of cell `index`. The program handles the first press, and then
    // takes longer than the double-click time before it reads the second, which the user made
    // at once. Answers whether the review came with the cell's image.
    testing::AssertionResult DoubleClickReviews(int index) const
    {
        ThumbnailCell* cell = Cell(index);
        if (!cell || !cell->entry)
            return testing::AssertionFailure() << "no cell " << index;
        const std::string name = cell->entry->m_usFileName.GetNarrow();
        Settle();
        int sx = 0, sy = 0;
        if (!ScreenPoint("MainWin", (cell->rect.left + cell->rect.right) / 2,
                         (cell->rect.top + cell->rect.bottom) / 2, sx, sy) ||
            !RunXdotool({"mousemove", "--sync", std::to_string(sx), std::to_string(sy)}))
            return testing::AssertionFailure() << "the pointer did not come to " << name;
        // The user clicks the browser once it shows there: a window manager's frame of the review
        // just closed stays until the manager has read that the review went, and takes a click.
        const uint32_t browser = SDL_GetWindowID(SdlWindow("MainWin"));
        if (!WaitUntil([&] { return XOnTopAt(browser, sx, sy); }, Pump, kSlowCall))
            return testing::AssertionFailure() << "another window stays over " << name;
        const int before = DisplayPressWatch::Read();
        if (!RunXdotool({"click", "1"}) ||
            !WaitUntil([&] { return DisplayPressWatch::Read() == before + 1 && DisplayInputHandled(); },
                       Pump))
            return testing::AssertionFailure() << "the first press on " << name << " was not handled";
        const bool selected = cell->entry->m_bSelected;
        const Uint32 firstHandled = SDL_GetTicks();
        if (!RunXdotool({"click", "1"}))
            return testing::AssertionFailure() << "no second press";
        WaitUntil([&] { return SDL_TICKS_PASSED(SDL_GetTicks(), firstHandled + kTestDoubleClickMs + 100); });
        if (!WaitUntil([&] { return DisplayPressWatch::Read() == before + 2 && DisplayInputHandled(); },
                       Pump))
            return testing::AssertionFailure() << "the second press on " << name << " was not handled";
        if (!WaitUntil([&] { return Reviewing() == name; }, Pump, kSlowCall))
            return testing::AssertionFailure()
                   << "the double click on " << name << " left the review showing " << Reviewing()
                   << "; the first press " << (selected ? "selected it" : "did not select it");
        return testing::AssertionSuccess();
    }
};

class DoubleClickDisplayJourney : public DisplayJourneyTest
{
protected:
    void SetUp() override
    {
        DisplayJourneyTest::SetUp();
        for (const char* folder : {"first", "second"}) {
            ASSERT_EQ(mkdir(m_root.Join(folder).c_str(), 0700), 0);
            ASSERT_TRUE(WriteDisplayRaws(m_root, std::string(folder) + "/", 3, 90));
        }
        // The program's folder without its user guide, so that Help shows a notice.
        DIR* dir = opendir(RB_APP_DIR);
        ASSERT_NE(dir, nullptr);
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name.find("User-Guide") != std::string::npos)
                continue;
            ASSERT_EQ(symlink((std::string(RB_APP_DIR) + "/" + name).c_str(), m_program.Join(name).c_str()),
                      0);
        }
        closedir(dir);
    }

    // Runs the program on the first folder with `body`, then ends it.
    void Run(const std::function<void(Journey&)>& body)
    {
        FScopedEnv time("SDL_MOUSE_DOUBLE_CLICK_TIME", std::to_string(kTestDoubleClickMs));
        EXPECT_TRUE(
            RunProgram(m_program.Join("Rawbench"), m_root.Join("first"), [&](DisplayJourney& started) {
                Journey journey(started.App());
                const bool shown = WaitUntil([&] { return journey.ShowsThumbnails("first", 3); }, Pump);
                EXPECT_TRUE(shown) << "the first folder's thumbnails never came";
                if (shown)
                    body(journey);
            }));
    }

    FScopedTempFolder m_root;
    FScopedTempFolder m_program;
};

// One run of the program, as a tester's session: each route in turn.
TEST_F(DoubleClickDisplayJourney, EveryDoubleClickOpensTheReviewAndEveryReplaceQuestionSitsOnTheBrowser)
{
    Run([&](Journey& journey) {
        FGenericUiWindow* review = journey.Window("ReviewWin");
        FGenericUiWindow* notice = journey.Window("GuideWin");
        ASSERT_TRUE(review && notice);
        {
            SCOPED_TRACE("just after choosing a folder in the tree");
            auto* tree = journey.Object<FUiTree>("MainWin.Folders");
            ASSERT_NE(tree, nullptr);
            ASSERT_TRUE(WaitUntil([&] { return !tree->IsWalking(); }, Pump));
            // The other folder is the first one's neighbour: the user scrolls the tree to it.
            const auto second = [&]() -> FUiTreeNode* {
                const FRect view = tree->GetRect();
                for (FUiTreeNode* node : tree->GetVisibleNodes())
                    if (node->label == FWideString("second") && node->textRect.top >= view.top &&
                        node->textRect.bottom <= view.bottom)
                        return node;
                return nullptr;
            };
            const FRect view = tree->GetRect();
            int sx = 0, sy = 0;
            ASSERT_TRUE(journey.ScreenPoint("MainWin", (view.left + view.right) / 2,
                                            (view.top + view.bottom) / 2, sx, sy));
            for (int i = 0; i < 40 && !second(); ++i) {
                ASSERT_TRUE(RunXdotool(
                    {"mousemove", "--sync", std::to_string(sx), std::to_string(sy), "click", "5"}));
                Pump();
                Pump();
            }
            FUiTreeNode* other = second();
            ASSERT_NE(other, nullptr) << "the second folder is not in the tree";
            ASSERT_TRUE(journey.ClickAt("MainWin", (other->textRect.left + other->textRect.right) / 2,
                                        (other->textRect.top + other->textRect.bottom) / 2));
            ASSERT_TRUE(WaitUntil([&] { return journey.ShowsThumbnails("second", 3); }, Pump))
                << "second folder";
            EXPECT_TRUE(journey.DoubleClickReviews(1));
        }
        {
            SCOPED_TRACE("just after closing the review");
            journey.Key("ReviewWin", SDLK_ESCAPE);
            ASSERT_TRUE(WaitUntil([&] { return !review->IsVisible(); }, Pump));
            EXPECT_TRUE(journey.DoubleClickReviews(2));
            journey.Key("ReviewWin", SDLK_ESCAPE);
            ASSERT_TRUE(WaitUntil([&] { return !review->IsVisible(); }, Pump));
        }
        {
            SCOPED_TRACE("just after closing a notice");
            // Help > User Guide, without a guide: a notice, answered with its button.
            journey.Key("MainWin", SDLK_F1);
            ASSERT_TRUE(WaitUntil([&] { return notice->IsVisible(); }, Pump));
            auto* ok = journey.Object<FUiObject>("GuideWin.OK");
            ASSERT_NE(ok, nullptr);
            const FRect r = ok->GetRect();
            ASSERT_TRUE(journey.ClickAt("GuideWin", (r.left + r.right) / 2, (r.top + r.bottom) / 2));
            ASSERT_TRUE(WaitUntil([&] { return !notice->IsVisible(); }, Pump));
            EXPECT_TRUE(journey.DoubleClickReviews(0));
        }
        {
            SCOPED_TRACE("each Replace File question of a batch");
            // Each question, answered by a click, opens centred on the browser, the window
            // whose progress palette asks it, as the first does: answering one gave the palette
            // the user's attention, and the next was placed at the screen's centre.
            FScopedTempFolder out;
            for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"})
                ASSERT_TRUE(out.WriteFile(name, "kept"));
            journey.Key("ReviewWin", SDLK_ESCAPE);
            ASSERT_TRUE(WaitUntil([&] { return !review->IsVisible(); }, Pump));
            auto* browser = journey.Object<FUiMainWindow>("MainWin.WinMgr");
            FGenericUiWindow* dialog = journey.Window("SaveImagesWin");
            ASSERT_TRUE(browser && dialog);
            std::vector<FWideString> all;
            for (FImageFileListEntry* e = browser->GetList().m_pHead; e; e = e->m_pNext)
                all.push_back(e->m_usURL);
            ASSERT_TRUE(browser->UiRelayMessage(FWideString("SelectImageList"), &all));
            ASSERT_TRUE(browser->UiRelayMessage(FWideString("ProcAndSave"), nullptr));
            ASSERT_TRUE(WaitUntil([&] { return dialog->IsVisible(); }, Pump));
            FWideString folder = WideFromUtf8(out.GetPath());
            ASSERT_TRUE(journey.Object<FUiObject>("SaveImagesWin.DstDir")
                            ->UiRelayMessage(FWideString("SetText"), &folder));
            ASSERT_TRUE(journey.ClickOn("SaveImagesWin", "SaveImagesWin.OK"));
            // The middle of a window as the program places dialogs on it.
            const auto middle = [&](const char* name) {
                FRect r;
                journey.Window(name)->GetWindowRect(r);
                return std::to_string((r.left + r.right) / 2) + "," + std::to_string((r.top + r.bottom) / 2);
            };
            std::vector<std::string> centres;
            for (const char* question : {"MultiOverwriteWin", "MultiOverwriteWin", "MultiOverwriteWin"}) {
                FGenericUiWindow* shown = journey.Window(question);
                ASSERT_TRUE(WaitUntil([&] { return shown->IsVisible(); }, Pump))
                    << "question " << centres.size() + 1;
                centres.push_back(middle(question));
                ASSERT_TRUE(journey.ClickOn(question, (std::string(question) + ".OverWrite").c_str()));
            }
            const std::string browserMiddle = middle("MainWin");
            EXPECT_EQ(centres, std::vector<std::string>(3, browserMiddle))
                << "the progress palette's middle is " << middle("ProgressWin");
        }
    });
}

} // namespace
