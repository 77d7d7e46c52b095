/*
 * Exercises FUiInstallShellLinks from its text building up to the changes it makes on disk. The
 * first two tests call its static functions directly and compare strings. The other two drive an
 * object by messages against the folders an InstallerHarness provides: a shortcut list becomes
 * desktop entries, the entries come back as a property tree of records, and a tree of that shape
 * later steers removal or program launches. Both of these need the destination to carry a stamp
 * whose id equals the InstallId in the tree's INSTALL_ROOT node.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "FUiInstallShellLinks.h"
#include "InstallerHarness.h"
#include "InstallerRecord.h"

namespace fs = std::filesystem;

namespace
{

// Gives the nine permission bits only, with the file type masked off, or -1 when stat fails.
// Because stat follows symbolic links, the mode is that of the link's target.
int LinkMode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Of these nine entries, six are kept when the list is read and four are written to disk: the
// Rawbench menu folder, the entry in it, the desktop entry and the autostart entry. The rest cover
// another system, names with a slash in them, a folder that is no place for shortcuts, and a group
// that would stand for the whole start menu.
const char* const kShortcutList = R"(<INSTALL_LIST>
  <SHORTCUTS>
    <GROUP Link="<STARTMENU>\Rawbench" Desc="Rawbench" Folder="T"/>
    <LINK Target_Name="<TARGETDIR>/<EXE>" Link="<STARTMENU>\Rawbench" Desc="Rawbench" Arguments="--open &quot;My Pictures&quot;"/>
    <LINK Target_Name="<TARGETDIR>/<EXE>" Link="<DESKTOP>" Desc="Rawbench 100%"/>
    <LINK Target_Name="<TARGETDIR>/<EXE>" Link="<STARTUP>" Desc="Rawbench" Install_OS="Linux"/>
    <LINK Target_Name="<TARGETDIR>/<EXE>" Link="<DESKTOP>" Desc="Skipped" Install_OS="WindowsXP"/>
    <LINK Target_Name="x" Link="<DESKTOP>" Desc="../escape"/>
    <LINK Target_Name="x" Link="<DESKTOP>" Desc="a/b"/>
    <LINK Target_Name="x" Link="<TEMPDIR>" Desc="Elsewhere"/>
    <GROUP Link="<STARTMENU>" Desc="Whole menu" Folder="T"/>
  </SHORTCUTS>
</INSTALL_LIST>)";

} // namespace

TEST(InstallShellLinks, ExecLinesQuoteWhatAShellOrTheLauncherWouldRead)
{
    // The target is one word however many spaces it has, while the arguments are split first and
    // then quoted word by word. Escaping happens twice, once for the quoted word and once for the
    // desktop entry's string value, so $ gains two backslashes and a single backslash becomes
    // four. A percent sign is doubled because Exec reads it as the start of a field code, but it
    // needs no quotes: 50% gives 50%%.
    struct Case {
        const char* target;
        const char* arguments;
        const char* expected;
    } const cases[] = {
        {"/opt/rb/Rawbench", "", "/opt/rb/Rawbench"},
        {"/home/u/My Apps/Rawbench", "--x", "\"/home/u/My Apps/Rawbench\" --x"},
        {"/opt/rb/Rawbench", "\"a b\" $(rm) `id` 50%",
         "/opt/rb/Rawbench \"a b\" \"\\\\$(rm)\" \"\\\\`id\\\\`\" 50%%"},
        {"/opt/q\"uote", "back\\slash", "\"/opt/q\\\\\"uote\" \"back\\\\\\\\slash\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FUiInstallShellLinks::ExecLine(FWideString(c.target), FWideString(c.arguments)), c.expected)
            << c.target << " " << c.arguments;
    // The name becomes a file name, so anything that could leave the folder, hide the file or put
    // a control character in it is refused.
    for (const char* refused : {"", ".", "..", "../x", "a/b", ".hidden", "tab\there"})
        EXPECT_FALSE(FUiInstallShellLinks::IsUsableName(WideFromUtf8(refused))) << refused;
    // Spaces, parentheses and a dot inside the name are fine; only a leading dot is refused.
    EXPECT_TRUE(FUiInstallShellLinks::IsUsableName(FWideString("Rawbench 2.3 (beta)")));
}

// One template, two writers: RawbenchSetup fills it in as `cmake --install` does, for any
// path, and the result is a valid entry.
TEST(InstallShellLinks, TheMenuEntryIsTheTextCMakeWritesForTheSameProgram)
{
    const std::string templateText = ReadWholeFile(RB_DESKTOP_TEMPLATE);
    // Without the placeholder both writers would return the same unfilled text, and the comparison
    // below would prove nothing.
    ASSERT_NE(templateText.find("@RB_DESKTOP_EXEC@"), std::string::npos);
    FScopedTempFolder folder;
    for (const char* program : {"/opt/rawbench/Rawbench", "/home/a b/Rawbench", "/home/q\"uote/Rawbench",
                                "/home/100% sure/Rawbench", "/home/$HOME `id`/Rawbench",
                                "/home/back\\slash/Rawbench", "/home/ça/Rawbench"}) {
        SCOPED_TRACE(program);
        const std::string entry =
            FUiInstallShellLinks::FillEntryTemplate(templateText, WideFromUtf8(program));
        EXPECT_EQ(entry, CMakeWrittenEntry(program));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the validator reads it.
        std::ofstream(folder.Join("entry.desktop")) << entry;
        EXPECT_EQ(ValidateDesktopEntry(folder.Join("entry.desktop")), "");
    }
}

TEST(InstallShellLinks, MakesDesktopEntriesInTheUsersFoldersAndRemovesOnlyThose)
{
    InstallerHarness h;
    ASSERT_TRUE(h.WriteInstaller(kShortcutList, {}));
    const std::string desktop = h.Home() + "/Desktop";
    const std::string menu = h.DataHome() + "/applications";
    const std::string autostart = h.ConfigHome() + "/autostart";
    FUiInstallShellLinks links("SHELL_LINK");
    // Initialization goes first, since the event looked up below is used without a null check and
    // must exist by then.
    links.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    std::vector<std::string> records;
    std::unique_ptr<FPropList> sent;
    FProbeObject probe("PROBE");
    links.FindEvent(FWideString("ON_SEND_UNINSTALL_TREE"))->AddTarget(FWideString("Tree"), &probe);
    // A clone is kept so that the tree can be examined and reused after the message returns,
    // whatever the sender does with its own.
    probe.SetOnMessage(
        [&](const FProbeRecord& record) { sent.reset(static_cast<FPropList*>(record.pointer)->Clone()); });
    FWideString dest = UrlOf(h.Destination());
    // The list is named by two strings: the installer's URL and the file's name within it.
    FWideString pair[2] = {h.InstallerUrl(), FWideString("InstallList.xml")};
    links.UiRelayMessage(FWideString("TargetDirectory"), &dest);
    links.UiRelayMessage(FWideString("ShellLinkFile"), pair);
    EXPECT_EQ(links.GetShortcuts().size(), 6u);
    EXPECT_FALSE(links.UiRelayMessage(FWideString("CreateLinks"), nullptr));

    const std::string entry = ReadWholeFile(menu + "/Rawbench/Rawbench.desktop");
    // TryExec takes the bare program path, while Exec adds the arguments. The XML &quot; marks are
    // decoded to real quotes, which keep My Pictures together as one argument, and the word is
    // quoted again on output.
    EXPECT_EQ(entry, "[Desktop Entry]\nType=Application\nName=Rawbench\nTryExec=" + h.Destination() +
                         "/Rawbench\nExec=" + h.Destination() +
                         "/Rawbench --open \"My Pictures\"\nTerminal=false\n");
    // In Name the percent sign stays single, as field codes matter only in Exec.
    EXPECT_NE(ReadWholeFile(desktop + "/Rawbench 100%.desktop").find("Name=Rawbench 100%\n"),
              std::string::npos);
    // The entry on the desktop has the execute bit for owner, group and others, whereas the one in
    // the menu has none.
    EXPECT_EQ(LinkMode(desktop + "/Rawbench 100%.desktop") & 0111, 0111);
    EXPECT_EQ(LinkMode(menu + "/Rawbench/Rawbench.desktop") & 0111, 0);
    EXPECT_TRUE(PathExists(autostart + "/Rawbench.desktop"));
    EXPECT_FALSE(PathExists(desktop + "/Skipped.desktop"));
    // From the desktop folder, ../escape would have landed here, in the home folder.
    EXPECT_FALSE(PathExists(h.Home() + "/escape.desktop"));
    ASSERT_NE(sent, nullptr);
    // Records follow the order of the list, so the menu folder stands before the entry inside it.
    // Removal must still manage to delete both, as checked further down.
    EXPECT_EQ(DumpTree(sent.get()), "UNINSTALL_SHELL_LINKS\n"
                                    "  SHELL_LINK Link_Name=" +
                                        menu +
                                        "/Rawbench Folder=T\n"
                                        "  SHELL_LINK Link_Name=" +
                                        menu +
                                        "/Rawbench/Rawbench.desktop Folder=F\n"
                                        "  SHELL_LINK Link_Name=" +
                                        desktop +
                                        "/Rawbench 100%.desktop Folder=F\n"
                                        "  SHELL_LINK Link_Name=" +
                                        autostart + "/Rawbench.desktop Folder=F\n");

    // The user's own entries stay, and so does the folder that holds one; an edited
    // record naming other files or the whole menu reaches nothing.
    std::ofstream(desktop + "/Mine.desktop") << "[Desktop Entry]\n";
    std::ofstream(h.Home() + "/notes.txt") << "keep";
    FPropList tree(nullptr, "UNINSTALL");
    FPropList* list = tree.AppendChild(*sent);
    // The entries start programs of a destination stamped for the record's installation.
    fs::create_directories(h.Destination());
    ASSERT_TRUE(WriteInstallStamp(UrlOf(h.Destination()), FWideString("00112233445566778899aabbccddeeff")));
    FPropList* root = new FPropList(&tree, "INSTALL_ROOT");
    root->AddProp(FWideString("FolderName"), UrlOf(h.Destination() + "/"));
    root->AddProp(FWideString("InstallId"), FWideString("00112233445566778899aabbccddeeff"));
    for (const std::string& edited : {h.Home() + "/notes.txt", menu, desktop})
        (new FPropList(list, "SHELL_LINK"))->AddProp(FWideString("Link_Name"), WideFromUtf8(edited));
    // Four steps from the first child pass the genuine records and reach the first edited one,
    // notes.txt, which now claims to be a folder.
    list->GetFirstChild()->GetNext()->GetNext()->GetNext()->GetNext()->SetBool(FWideString("Folder"), true);
    links.UiRelayMessage(FWideString("UninstallTree"), &tree);
    // This folder goes because it held nothing but the installed entry; the desktop folder keeps
    // Mine.desktop and therefore stays.
    EXPECT_FALSE(PathExists(menu + "/Rawbench"));
    EXPECT_FALSE(PathExists(desktop + "/Rawbench 100%.desktop"));
    EXPECT_FALSE(PathExists(autostart + "/Rawbench.desktop"));
    EXPECT_TRUE(PathExists(desktop + "/Mine.desktop"));
    EXPECT_EQ(ReadWholeFile(h.Home() + "/notes.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(menu));
}

TEST(InstallShellLinks, StartsTheProgramsOfAStageWithoutAShellAndOnlyFromTheDestination)
{
    InstallerHarness h;
    fs::create_directories(h.Destination() + "/bin");
    for (const char* program : {"/bin/first", "/bin/second", "/bin/later"}) {
        std::ofstream(h.Destination() + program) << "#!/bin/sh\n";
        fs::permissions(h.Destination() + program, fs::perms::owner_all);
    }
    // The file really exists, so its absence from the started programs is not down to a missing
    // path.
    std::ofstream(h.Home() + "/outside") << "#!/bin/sh\n";
    std::vector<std::vector<std::string>> started;
    std::vector<int> pauses;
    // The replacement launcher records each argument vector and reports 0, so none of the scripts
    // is actually run.
    SetDiskLauncher([&](const FLaunchRequest& request) {
        started.push_back(request.m_argv);
        return 0;
    });
    FUiInstallShellLinks::SetPause([&](int ms) { pauses.push_back(ms); });

    const std::string dest = Utf8FromWide(UrlOf(h.Destination()));
    FPropList tree(nullptr, "UNINSTALL");
    FPropList* list = new FPropList(&tree, "LAUNCH_LIST");
    // Only the PreReboot stage is sent in this test. That leaves bin/later waiting for its own
    // stage, and the outside program is refused for its location although its stage matches.
    struct Launch {
        std::string file;
        const char* commandLine;
        const char* runTime;
    } const launches[] = {
        {dest + "/bin/first", "--setup; rm -rf ~ $(id)", "PreReboot"},
        {dest + "/bin/later", "", "PostUninstall"},
        {Utf8FromWide(UrlOf(h.Home())) + "/outside", "", "PreReboot"},
        {dest + "/bin/second", "\"two words\"", "PreReboot"},
    };
    for (const Launch& launch : launches) {
        FPropList* node = new FPropList(list, "LAUNCH");
        node->AddProp(FWideString("FileName"), WideFromUtf8(launch.file));
        node->AddProp(FWideString("CommandLine"), FWideString(launch.commandLine));
        node->AddProp(FWideString("RunTime"), FWideString(launch.runTime));
    }
    FPropList* root = new FPropList(&tree, "INSTALL_ROOT");
    root->AddProp(FWideString("FolderName"), WideFromUtf8(dest + "/"));
    root->AddProp(FWideString("InstallId"), FWideString("00112233445566778899aabbccddeeff"));
    // Only a destination that holds the stamp of the record's installation is trusted.
    FUiInstallShellLinks unstamped("SHELL_LINK");
    FWideString early("PreReboot");
    // The tree arrives before the stage here, just as in the successful run below, so the missing
    // stamp is the only reason nothing starts.
    unstamped.UiRelayMessage(FWideString("LaunchTree"), &tree);
    unstamped.UiRelayMessage(FWideString("InstallStage"), &early);
    EXPECT_TRUE(started.empty());
    ASSERT_TRUE(WriteInstallStamp(UrlOf(h.Destination()), FWideString("00112233445566778899aabbccddeeff")));

    FUiInstallShellLinks links("SHELL_LINK");
    FWideString stage("PreReboot");
    // A stage announced before the tree has arrived finds no launches and starts nothing. It does
    // not use the stage up either, since the same message works once the tree is there.
    links.UiRelayMessage(FWideString("InstallStage"), &stage);
    EXPECT_TRUE(started.empty());
    links.UiRelayMessage(FWideString("LaunchTree"), &tree);
    links.UiRelayMessage(FWideString("InstallStage"), &stage);
    // Both hooks are set through static or free functions and hold references to this test's local
    // vectors, so they are cleared before those go out of scope.
    SetDiskLauncher(nullptr);
    FUiInstallShellLinks::SetPause(nullptr);
    // Command lines are split at spaces, with quotes grouping words and then dropped, so "two
    // words" arrives as one argument. The semicolon, ~ and $(id) reach the program as plain text
    // because no shell interprets them. Programs start in list order.
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{
                           {h.Destination() + "/bin/first", "--setup;", "rm", "-rf", "~", "$(id)"},
                           {h.Destination() + "/bin/second", "two words"}}));
    // Two starts lead to one pause of 200 ms; the skipped launches and the refused run add none.
    EXPECT_EQ(pauses, (std::vector<int>{200}));
}
