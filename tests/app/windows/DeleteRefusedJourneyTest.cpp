// A delete in a place that refuses changes (a write-protected card, a read-only disk), through
// the real program and script: the images stay listed with their thumbnails, the status bar
// keeps counting them, and a notice says that they were not deleted and why.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FImageFileListEntry.h"
#include "FTempDiskFolder.h"
#include "FUiDynaString.h"
#include "FUiMainWindow.h"
#include "FUiTextBox.h"
#include "FUiThumbnails.h"
#include "FUiTree.h"
#include "FakeIpPool.h"
#include "StorageClassRegistry.h"

namespace
{

// Used both to register the class and to begin the URL, so that the lookup of such a URL finds the
// read-only class.
constexpr char16_t kLockedCardScheme[] = u"lockedcard";

// The disk's files behind a class whose folders refuse every change, as a locked card's do.
FWideString ReadOnlyPlaceURL(const FTempDiskFolder& folder)
{
    // The static initialiser runs on the first call only, so the scheme is registered once per
    // process however many folders ask for a URL. The wrapper is built around the disk class found
    // here. If there is none, nothing is registered, and the check below fails on each call.
    static const bool registered = [] {
        FWideString rest;
        FIStorageClass* disk = FindStorageClass(FWideString("disk://"), rest);
        if (disk)
            RegisterStorageClass(FWideString(kLockedCardScheme),
                                 new FReadOnlyFolderStorageClass(FWideString(kLockedCardScheme), disk, true));
        return disk != nullptr;
    }();
    EXPECT_TRUE(registered);
    FWideString path;
    FindStorageClass(folder.GetUrl(), path);
    FWideString url(kLockedCardScheme);
    url += u"://";
    url += path;
    return url;
}

std::string DeleteRefusedText(FAppHarness& app, const std::string& path)
{
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    auto* box = dynamic_cast<FUiTextBox*>(app.Object(path));
    return box ? Utf8FromWide(box->GetText()) : "<none>";
}

} // namespace

TEST(DeleteRefusedJourney, ImagesADeleteCouldNotRemoveStayListedAndTheUserIsToldWhy)
{
    FTempDiskFolder folder;
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f"}) {
        const rawtest::Bytes raw = browsertest::MakeRaw(browsertest::RawOptions{});
        ASSERT_TRUE(folder.WriteFile(name, std::string(raw.begin(), raw.end())));
    }
    // Filled inside the body and compared after Start returns. If an ASSERT leaves the body early,
    // those not yet filled keep these empty values and fail the checks below as well.
    std::string line1, line2, status;
    std::vector<std::string> singular;
    int cells = 0, listed = 0;
    bool told = false;
    FAppHarness harness;
    const int exit = harness.Start(
        [&](FAppHarness& app) {
            auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
            auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
            ASSERT_TRUE(browser && thumbs);
            // The tree's walk to the start folder would show that folder again when it ends.
            auto* tree = dynamic_cast<FUiTree*>(app.Object("MainWin.Folders"));
            ASSERT_TRUE(tree && app.WaitFor([tree] { return !tree->IsWalking(); }, 3000));
            FWideString place = ReadOnlyPlaceURL(folder);
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "DirSelected", &place));
            // Both conditions are needed: the list must have finished reading, and the thumbnails
            // must have caught up with its three images, before the keys and clicks act on them.
            ASSERT_TRUE(app.WaitFor(
                [&] { return !browser->GetList().IsReading() && thumbs->GetCellCount() == 3; }, 3000));
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
            ASSERT_TRUE(app.Click("MainWin.Delete"));
            ASSERT_TRUE(app.Window("ConfirmDeleteWin")->IsVisible());
            ASSERT_TRUE(app.Click("ConfirmDeleteWin.Delete"));
            // The question is expected as soon as Delete is clicked, but the refusal is waited
            // for, since it may come some ticks after the confirmation.
            ASSERT_TRUE(app.WaitFor([&] { return app.Window("MessageWin")->IsVisible(); }, 3000));
            told = true;
            // Everything about the first refusal is read now, because the second delete below puts
            // other words in the same notice.
            line1 = DeleteRefusedText(app, "MessageWin.Line1");
            line2 = DeleteRefusedText(app, "MessageWin.Line2");
            cells = thumbs->GetCellCount();
            listed = browser->GetList().GetCount();
            status = DeleteRefusedText(app, "MainWin.StatusImages");
            // The notice must be gone before the next delete, or the second wait for it would
            // succeed at once on the old one.
            app.Send("MessageWin", "Hide");

            // One image refused: the notice speaks of that one image, in every language.
            std::vector<FWideString> others;
            // Collects the URLs of all but b.q7f. With three entries listed that makes two, and
            // deselecting them leaves one selected. This relies on the refused delete having kept
            // both the entries and their selection, which the count of 1 confirms.
            for (FImageFileListEntry* e = browser->GetList().m_pHead; e; e = e->m_pNext)
                if (!(e->m_usFileName == FWideString("b.q7f")))
                    others.push_back(e->m_usURL);
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "DeselectImageList", &others));
            ASSERT_EQ(browser->GetList().GetSelectedCount(), 1);
            ASSERT_TRUE(app.Click("MainWin.Delete"));
            ASSERT_TRUE(app.Click("ConfirmDeleteWin.Delete"));
            ASSERT_TRUE(app.WaitFor([&] { return app.Window("MessageWin")->IsVisible(); }, 3000));
            // The language changes while the notice is open and no further delete is made, so the
            // lines already shown must follow it. The order here is the order of the expected
            // texts at the end.
            for (const char* language : {"English", "French", "German", "Japanese"}) {
                FWideString name(language);
                ASSERT_TRUE(app.Send("MainWin.WinMgr", "SetLang", &name));
                singular.push_back(DeleteRefusedText(app, "MessageWin.Line1") + " / " +
                                   DeleteRefusedText(app, "MessageWin.Line2"));
            }
            app.Send("MessageWin", "Hide");
            // Closing the main window ends the program, which lets Start return the exit code
            // checked below.
            app.Send("MainWin", "Close");
        },
        folder.GetPath());
    EXPECT_EQ(exit, 0);
    EXPECT_TRUE(told);
    EXPECT_EQ(line1, "The images could not be deleted.");
    EXPECT_EQ(line2, "The folder is read-only or write-protected, like a locked card or a read-only disk. "
                     "The images are kept.");
    EXPECT_EQ(cells, 3) << "the thumbnails stay";
    EXPECT_EQ(listed, 3);
    // Only the beginning is compared, so the status bar may say more after the count.
    EXPECT_EQ(status.rfind("3 images", 0), 0u) << status;
    // Looks on the real disk path, not through the lockedcard scheme, so the result does not
    // depend on the class under test.
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f"})
        EXPECT_TRUE(std::filesystem::exists(folder.GetPath() + "/" + name)) << name;
    // Compares all four languages at once, each entry being Line1 and Line2 joined by " / ". Both
    // lines must be in the singular: "The image is kept", where the refusal of three said "The
    // images are kept".
    EXPECT_EQ(singular,
              (std::vector<std::string>{
                  "The image could not be deleted. / The folder is read-only or write-protected, like a "
                  "locked card or a read-only disk. The image is kept.",
                  "L'image n'a pas pu être supprimée. / Le dossier est en lecture seule ou protégé en "
                  "écriture, comme une carte verrouillée. L'image est conservée.",
                  "Das Bild konnte nicht gelöscht werden. / Der Ordner ist schreibgeschützt, etwa auf einer "
                  "gesperrten Karte. Das Bild bleibt erhalten.",
                  "画像を削除できませんでした。 / "
                  "フォルダーが読み取り専用か書き込み禁止です（ロックされたカードなど）。"
                  "画像はそのまま残ります。"}));
}
