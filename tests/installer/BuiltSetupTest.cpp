/*
 * Runs the built installer through the harness and checks the files, desktop entries, registry
 * file and uninstall record it leaves on disk. An install starts with a launch, goes on through
 * the script's pages or StartInstall, and copies its files while TickCopy runs. A second launch on
 * the same home finds the record of the first and offers removal, so the order of launches within
 * a test matters. Expected values come from the source documents, from members of the built
 * archive, or from a snapshot of the home folder taken before the first launch.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FBundleFolder.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FIStorageClass.h"
#include "FPropList.h"
#include "FUiInstallCopyControl.h"
#include "FUiInstallerMain.h"
#include "FUiScriptFixture.h"
#include "FWorkLanes.h"
#include "InstallerHarness.h"
#include "TestWait.h"

namespace
{

// Sends a message without data to the main controller, as a script event would. The controller
// comes from the harness, so a launch has to have succeeded first.
void Send(InstallerHarness& h, const char* message)
{
    h.Main()->UiRelayMessage(FWideString(message), nullptr);
}

} // namespace

// Opens the setup executable itself as an archive, so the list of names shows what was really
// packed and not what the build meant to pack. The names are full member paths, which is why the
// icon is looked up with its folders.
TEST(BuiltSetup, CarriesItsScriptListAndFilesInTheAppendedArchive)
{
    EnsureDiskStorageClass();
    FBundleFolder archive(UrlOf(RB_SETUP_EXECUTABLE));
    std::vector<FWideString> members;
    archive.ListFiles(members);
    std::vector<std::string> names;
    for (const FWideString& member : members)
        names.push_back(Utf8FromWide(member));
    for (const char* needed :
         {"ui.xml", "InstallList.xml", "prog_bg.png", "prog_fg.png", "Rawbench-User-Guide.html", "LICENSE",
          "rawbench.desktop.in", "rawbench-mime.xml", "hicolor/256x256/apps/" RB_APP_ID ".png", "chk_on.png"})
        EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
    // The developers' read-me is no user's document.
    EXPECT_EQ(std::find(names.begin(), names.end(), "README.md"), names.end());
}

// Goes the whole way round with the real setup: install in German, launch again, remove. The
// second launch has to find the state the first left on disk, so both share one harness and its
// home folder.
TEST(BuiltSetup, InstallsWithItsOwnScriptAndRemovesItAllOnTheNextStart)
{
    InstallerHarness h;
    // The harness launches whatever lies at its installer path, so the built setup is copied there
    // before the first launch.
    std::filesystem::copy_file(RB_SETUP_EXECUTABLE, h.InstallerPath());
    ASSERT_TRUE(h.Launch());
    ASSERT_NE(h.Main(), nullptr);
    ASSERT_NE(h.Copy(), nullptr);
    h.StartInstall("GermanInstall");
    EXPECT_GT(h.TickCopy(), 0);
    // The guide lies beside the program, where Help looks for it, and the licence with it.
    EXPECT_EQ(ReadWholeFile(h.Destination() + "/Rawbench-User-Guide.html"), ReadWholeFile(RB_SOURCE_GUIDE));
    EXPECT_EQ(ReadWholeFile(h.Destination() + "/LICENSE"), ReadWholeFile(RB_SOURCE_LICENSE));
    // The record is kept as text because the second launch is compared with it, after the
    // installer that wrote it has gone.
    const std::string record = DumpTree(ReadXmlFile(h.MakerFolder() + "/Uninstall.xml").get());
    EXPECT_NE(record.find("Rawbench-User-Guide.html"), std::string::npos) << record;
    EXPECT_EQ(Utf8FromWide(h.App()->GetCurrentLanguage()), "German");
    // The language went to the registry store as well, and was recorded.
    EXPECT_NE(ReadWholeFile(h.MakerFolder() + "/Registry.tsv").find("Language\tREG_SZ\tGerman"),
              std::string::npos);
    // The language has to be in the record too, or removal would leave its registry value behind
    // and the store file with it.
    EXPECT_NE(record.find("SubKey_Value=Language"), std::string::npos) << record;
    // A build with the application installs it beside its packed script, where its start looks.
    if (std::filesystem::exists(h.Destination() + "/Rawbench")) {
        // This part runs just when the setup was built with the application; a setup without it
        // passes on the checks above.
        const auto perms = std::filesystem::status(h.Destination() + "/Rawbench").permissions();
        EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
        FBundleFolder script(UrlOf(h.Destination() + "/ui.btb"));
        for (const char* member : {"ui.xml", "win_main.xml", "strings.xml"}) {
            FIFile* file = script.OpenFile(FWideString(member), kFileRead);
            EXPECT_NE(file, nullptr) << member;
            if (file) {
                EXPECT_GT(file->GetSize(), 0) << member;
                // OpenFile hands over a reference, so the file is released once its size has been
                // read.
                file->Release();
            }
        }
        EXPECT_NE(record.find("ui.btb"), std::string::npos) << record;
    }

    // The first launch had nothing to uninstall. This one reads the record back, and the tree it
    // holds has to give the same text as the file did.
    ASSERT_TRUE(h.Launch());
    ASSERT_NE(h.Main()->GetPreviousUninstallTree(), nullptr);
    EXPECT_EQ(DumpTree(h.Main()->GetPreviousUninstallTree()), record);
    EXPECT_EQ(Utf8FromWide(h.App()->GetCurrentLanguage()), "German");

    // The script hands the record through the stages to the copy control.
    Send(h, "Uninstall");
    // Removal is complete when the destination and both bookkeeping files have gone. The registry
    // file vanishes because its last value was removed with the rest.
    EXPECT_FALSE(std::filesystem::exists(h.Destination()));
    EXPECT_FALSE(std::filesystem::exists(h.MakerFolder() + "/Uninstall.xml"));
    EXPECT_FALSE(std::filesystem::exists(h.MakerFolder() + "/Registry.tsv"));
}

namespace
{

// Gives the nine permission bits of a file without its type bits, so a regular file of mode
// 0100755 gives 0755. When stat fails the result is -1, which no real mode can be.
int Mode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

} // namespace

// The built script and the list a build with the application packs, around a stand-in program.
TEST(BuiltSetup, InstallsTheApplicationWithDesktopEntriesThatOpenRawFiles)
{
    // Follows the desktop integration through both directions: the menu entry, the icons, the file
    // type and the caches appear at install and go at removal, while a foreign entry of the same
    // name stays untouched from start to end.
    InstallerHarness h;
    // Another program's entry of the same name is kept, and not recorded as ours.
    std::filesystem::create_directories(h.Home() + "/Desktop");
    const std::string theirs = "[Desktop Entry]\nType=Application\nName=Theirs\nExec=theirs\n";
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the installer starts.
    std::ofstream(h.Home() + "/Desktop/Rawbench.desktop") << theirs;
    ASSERT_TRUE(h.WriteBuiltInstaller());
    ASSERT_TRUE(h.Launch());
    h.StartInstall("JapaneseInstall");
    EXPECT_GT(h.TickCopy(), 0);

    const std::string menuEntry = h.DataHome() + "/applications/" RB_APP_ID ".desktop";
    EXPECT_EQ(Mode(h.Destination() + "/Rawbench") & 0111, 0111);
    const std::string entry = ReadWholeFile(menuEntry);
    // The expected lines carry their line end, so a value with something more after it does not
    // pass. The paths are built from the destination because the packed entry is a template that
    // is filled in at install.
    for (const std::string& line :
         {"TryExec=" + h.Destination() + "/Rawbench\n", "Exec=\"" + h.Destination() + "/Rawbench\" %F\n",
          std::string("Icon=" RB_APP_ID "\n"), std::string("Categories=Graphics;Photography;\n"),
          std::string("MimeType=image/x-rawbench-raw;image/jpeg;image/tiff;inode/directory;\n"),
          std::string("StartupWMClass=Rawbench\n")})
        EXPECT_NE(entry.find(line), std::string::npos) << line << entry;
    EXPECT_EQ(ValidateDesktopEntry(menuEntry), "");
    // The foreign desktop entry has to survive the install byte for byte; the same check is
    // repeated after removal.
    EXPECT_EQ(ReadWholeFile(h.Home() + "/Desktop/Rawbench.desktop"), theirs);
    // The icon the entry names and the type it opens, in the user's data folder, and the
    // desktop's caches of both.
    for (const char* size : {"16x16", "48x48", "256x256"}) {
        const std::string icon = h.DataHome() + "/icons/hicolor/" + size + "/apps/" RB_APP_ID ".png";
        EXPECT_EQ(ReadWholeFile(icon),
                  BuiltArchiveMember((std::string("hicolor/") + size + "/apps/" RB_APP_ID ".png").c_str()))
            << icon;
    }
    EXPECT_EQ(ReadWholeFile(h.DataHome() + "/mime/packages/rawbench.xml"),
              BuiltArchiveMember("rawbench-mime.xml"));
    // A line in globs2 starts with a weight before the type, so the search takes the part from the
    // type onwards.
    EXPECT_NE(ReadWholeFile(h.DataHome() + "/mime/globs2").find("image/x-rawbench-raw:*.q7f"),
              std::string::npos);
    EXPECT_NE(ReadWholeFile(h.DataHome() + "/applications/mimeinfo.cache")
                  .find("image/x-rawbench-raw=" RB_APP_ID ".desktop"),
              std::string::npos);
    EXPECT_NE(ReadWholeFile(h.MakerFolder() + "/Registry.tsv").find("Japanese"), std::string::npos);
    const std::string record = DumpTree(ReadXmlFile(h.MakerFolder() + "/Uninstall.xml").get());
    // The link is recorded with its plain path, whereas the file record just below names the file
    // by URL. Removal depends on each form being kept as it was written.
    EXPECT_NE(record.find("SHELL_LINK Link_Name=" + menuEntry + " Folder=F"), std::string::npos) << record;
    EXPECT_NE(
        record.find("FILE FileName=" + Utf8FromWide(UrlOf(h.DataHome())) + "/mime/packages/rawbench.xml"),
        std::string::npos)
        << record;
    // Recording the foreign entry would make the uninstall delete it, so its absence here matters
    // as much as the unchanged contents.
    EXPECT_EQ(record.find("Desktop/Rawbench.desktop"), std::string::npos) << record;

    ASSERT_TRUE(h.Launch());
    EXPECT_EQ(Utf8FromWide(h.App()->GetCurrentLanguage()), "Japanese");
    Send(h, "Uninstall");
    // The installer is stopped before the folders are looked at, so the checks see the state it
    // finally leaves.
    h.Stop();
    EXPECT_FALSE(PathExists(menuEntry));
    EXPECT_EQ(ReadWholeFile(h.Home() + "/Desktop/Rawbench.desktop"), theirs);
    // The icon and type folders did not exist before the install, so they have to go completely,
    // and with them what the caches added.
    EXPECT_FALSE(PathExists(h.DataHome() + "/icons"));
    EXPECT_FALSE(PathExists(h.DataHome() + "/mime"));
    EXPECT_FALSE(PathExists(h.DataHome() + "/applications/mimeinfo.cache"));
}

namespace
{

// Gives the window's rectangle, or a default one when the name is unknown or belongs to another
// kind of object. The caller therefore checks that the first width is above zero before it
// compares later sizes with it.
FRect WindowRect(InstallerHarness& h, const char* name)
{
    FRect rect;
    if (auto* window = dynamic_cast<FGenericUiWindow*>(h.App()->FindUiWindow(FWideString(name))))
        window->GetWindowRect(rect);
    return rect;
}

// A window that does not exist counts as not shown, so a false result alone does not tell a closed
// window from a missing one.
bool IsShown(InstallerHarness& h, const char* name)
{
    auto* window = dynamic_cast<FGenericUiWindow*>(h.App()->FindUiWindow(FWideString(name)));
    return window && window->IsVisible();
}

} // namespace

// The pages as a user walks them: one window size throughout, a way out on every page,
// and a destination chosen in the folder chooser (a folder made there goes at removal).
TEST(BuiltSetup, ThePagesKeepTheWindowsSizeOfferCancelAndLetTheUserChooseTheFolder)
{
    InstallerHarness h;
    std::filesystem::create_directories(h.Home() + "/Programs");
    ASSERT_TRUE(h.WriteBuiltInstaller());
    // The snapshot is taken after Programs and the installer file are in place and before the
    // launch, so the comparison at the end covers just what the installer itself changed.
    const std::map<std::string, std::string> before = SnapshotTree(h.Home());
    ASSERT_TRUE(h.Launch());
    const FRect first = WindowRect(h, "SetupWin");
    ASSERT_GT(first.Width(), 0);
    // Compares width and height but not the position, and names the page in the failure, since the
    // same check is used after several steps.
    auto sameSize = [&](const char* page) {
        const FRect now = WindowRect(h, "SetupWin");
        EXPECT_EQ(now.Width(), first.Width()) << page;
        EXPECT_EQ(now.Height(), first.Height()) << page;
    };
    // Looking up the relay proves that the page has the button without pressing it, which would
    // end the walk.
    EXPECT_NE(h.App()->GetUiRelay(FWideString("SetupWin.LanguagePage.Cancel")), nullptr);
    EXPECT_TRUE(h.Click("SetupWin.LanguagePage.LangEnglish"));
    EXPECT_TRUE(h.Click("SetupWin.LanguagePage.LanguageNext"));
    sameSize("welcome");
    EXPECT_NE(h.App()->GetUiRelay(FWideString("SetupWin.WelcomePage.Cancel")), nullptr);
    EXPECT_TRUE(h.Click("SetupWin.WelcomePage.WelcomeNext"));
    sameSize("destination");
    EXPECT_EQ(h.ShownText("SetupWin.ChoosePage.ChoosePath"), h.Destination());

    // Change... opens the chooser; a folder made in it and then chosen becomes the destination.
    ASSERT_TRUE(h.Click("SetupWin.ChoosePage.ChangeButton"));
    EXPECT_TRUE(IsShown(h, "DirectoryWin"));
    FIUiRelay* chooser = h.App()->GetUiRelay(FWideString("DirectoryWin.WinMgr"));
    ASSERT_NE(chooser, nullptr);
    // The chooser is given the folder as a URL with a closing slash, in place of a click on a row
    // of the tree.
    FWideString programs = UrlOf(h.Home() + "/Programs/");
    chooser->UiRelayMessage(FWideString("DirSelected"), &programs);
    FWideString name("Rawbench Studio");
    FIUiRelay* field = h.App()->GetUiRelay(FWideString("DirectoryWin.NewName"));
    ASSERT_NE(field, nullptr);
    // Messages carry their data as a bare pointer, so the strings are locals that live past the
    // call.
    field->UiRelayMessage(FWideString("SetText"), &name);
    // The folder is made on a storage worker and chosen on a later pass of the loop; a second
    // Create then has no name to make again inside it.
    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(h.Click("DirectoryWin.Create"));
        // Waits until the work lanes are idle. The headless clock moves on 10 at a time meanwhile,
        // as the loop needs to run for the result to be taken up.
        ASSERT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { HeadlessAdvanceTime(10); }));
    }
    // Had the second press made the name again, the new folder would lie inside the first one and
    // show up here.
    EXPECT_FALSE(PathExists(h.Home() + "/Programs/Rawbench Studio/Rawbench Studio"));
    ASSERT_TRUE(h.Click("DirectoryWin.OK"));
    EXPECT_FALSE(IsShown(h, "DirectoryWin"));
    // From here on the install goes to the chosen folder and not to the default destination, so
    // the program is looked for below this path.
    const std::string chosen = h.Home() + "/Programs/Rawbench Studio";
    EXPECT_EQ(h.ShownText("SetupWin.ChoosePage.ChoosePath"), chosen);
    sameSize("destination after choosing");

    EXPECT_TRUE(h.Click("SetupWin.ChoosePage.InstallButton"));
    sameSize("progress");
    EXPECT_NE(h.App()->GetUiRelay(FWideString("SetupWin.ProgressPage.CancelButton")), nullptr);
    EXPECT_GT(h.TickCopy(), 0);
    sameSize("installed");
    EXPECT_TRUE(PathExists(chosen + "/Rawbench"));

    ASSERT_TRUE(h.Launch());
    EXPECT_NE(h.App()->GetUiRelay(FWideString("SetupWin.UninstallPage.CancelUninstall")), nullptr);
    EXPECT_TRUE(h.Click("SetupWin.UninstallPage.UninstallButton"));
    EXPECT_EQ(WindowRect(h, "SetupWin").Height(), first.Height());
    // The snapshot needs the installer stopped. Equality means that the folder made in the chooser
    // has gone too, while Programs, which was there before, remains.
    h.Stop();
    EXPECT_EQ(SnapshotTree(h.Home()), before);
}

// Presses Cancel on one of the first three pages per round. Each round has its own harness, so
// nothing written in one can hide in the next one's snapshot.
TEST(BuiltSetup, CancelOnTheFirstPagesEndsTheInstallerWithoutWritingAnything)
{
    for (const char* page : {"LanguagePage", "WelcomePage", "ChoosePage"}) {
        SCOPED_TRACE(page);
        InstallerHarness h;
        ASSERT_TRUE(h.WriteBuiltInstaller());
        const std::map<std::string, std::string> before = SnapshotTree(h.Home());
        ASSERT_TRUE(h.Launch());
        h.Click("SetupWin.LanguagePage.LangGerman");
        // Walks as far as the wanted page: no Next for the language page, one for the welcome
        // page, two for the destination page.
        if (std::string(page) != "LanguagePage")
            h.Click("SetupWin.LanguagePage.LanguageNext");
        if (std::string(page) == "ChoosePage")
            h.Click("SetupWin.WelcomePage.WelcomeNext");
        // The desktop's quit flag outlives a single harness, so it is cleared here and a quit seen
        // below comes from this Cancel.
        GetHeadlessDesktop().quit = false;
        ASSERT_TRUE(h.Click((std::string("SetupWin.") + page + ".Cancel").c_str()));
        EXPECT_TRUE(h.RunQueuedEvents());
        h.Stop();
        EXPECT_EQ(SnapshotTree(h.Home()), before);
    }
}
