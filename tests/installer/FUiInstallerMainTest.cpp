/*
 * Drives an installer through the relay messages its script would send, then checks the events a
 * probe received and the files left on disk. A harness starts the installer with an install list
 * and archive members; MainSend hands a message to the main object, and Events and Data reduce the
 * probe's records to text that can be compared. Start has to come first, then MainDeclareKinds
 * before the messages whose text is read, and Clear where earlier events would be in the way.
 * MainInstall joins these steps into a whole installation, after which tests read the written XML
 * back or launch a second run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FUiInstallCopyControl.h"
#include "FUiInstallerMain.h"
#include "FUiObjectFactory.h"
#include "InstallerHarness.h"
#include "InstallerPaths.h"
#include "InstallerStart.h"
#include "StorageClassRegistry.h"

namespace
{

// The search starts again one character after each hit, so overlapping occurrences count too: "aa"
// is found twice in "aaa".
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The first file is stored under a new name and marked as the target program; the second has no
// DestFileName and keeps its own, so an installation leaves Rawbench and ui.btb in the
// destination.
const char* const kAppList = R"(<INSTALL_LIST><FILELIST>
  <GROUP Filename="rawbench.bin"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>" DestFileName="Rawbench" TargetExe="T"/></GROUP>
  <GROUP Filename="ui.btb"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>"/></GROUP>
</FILELIST></INSTALL_LIST>)";

const std::vector<ArchiveMember> kAppFiles = {{"rawbench.bin", "program"}, {"ui.btb", "script"}};

// The ON_ events a probe received, in order.
std::string Events(FProbeObject* probe)
{
    std::string text;
    for (const FProbeRecord& record : probe->GetRecords()) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        if (record.message.rfind("ON_", 0) != 0)
            continue;
        text += (text.empty() ? "" : ",") + record.message;
    }
    return text;
}

// Gives one entry for each arrival of the message, so comparing with a vector of one element also
// proves that it came exactly once.
std::vector<std::string> Data(FProbeObject* probe, const std::string& message)
{
    std::vector<std::string> data;
    for (const FProbeRecord& record : probe->GetRecords()) {
        if (record.message == message)
            data.push_back(record.data);
    }
    return data;
}

// Message data travels as an untyped pointer, so the probe has to be told what it points at before
// it can record text. ON_INIT_UNINSTALL and ON_SEND_UNINSTALL_TREE are not declared: their test
// looks at the pointer itself.
void MainDeclareKinds(FProbeObject* probe)
{
    for (const char* text : {"ON_SET_SPACE_FREE", "ON_SET_CHOOSE_PATH", "ON_SET_DIR_SELECT_PATH",
                             "ON_SET_ERROR_TEXT", "ON_SEND_UNINSTALL_STAGE", "ON_SEND_PATH_TO_TREE",
                             "ON_SEND_LANGUAGE", "ON_SEND_COPY_DIR", "ON_INSTALL_AUTO_LAUNCH"})
        probe->SetDataKind(text, EProbeData::kString);
    for (const char* flag : {"ON_ENABLE_CHOOSE_NEXT", "ON_ENABLE_DIR_SELECT_OK"})
        probe->SetDataKind(flag, EProbeData::kBool);
}

// The text is taken by value and its address passed on, so the data lives until the relay call
// returns and no longer.
void MainSend(InstallerHarness& h, const char* message, FWideString text)
{
    h.Main()->UiRelayMessage(FWideString(message), &text);
}

void MainSend(InstallerHarness& h, const char* message)
{
    h.Main()->UiRelayMessage(FWideString(message), nullptr);
}

// Runs an installation in the language through the script's connections, to its end.
void MainInstall(InstallerHarness& h, const char* languageButton, const std::string& list = kAppList,
                 const std::vector<ArchiveMember>& files = kAppFiles)
{
    // A failed ASSERT_ returns from this function alone and the calling test goes on, so its later
    // checks may fail as well. These macros need a function that returns void.
    ASSERT_TRUE(h.Start(list, files));
    MainDeclareKinds(h.MainProbe());
    // The button only stores the choice; ShowWelcome makes it the current language, so both are
    // sent, in this order.
    MainSend(h, languageButton);
    MainSend(h, "ShowWelcome");
    MainSend(h, "CopyFiles");
    // Copying goes on in ticks after CopyFiles, so the files and the uninstall record may be
    // looked at only after this call.
    ASSERT_GT(h.TickCopy(), 0);
}

// A factory that records the names in the order registered and refuses one of them.
class RecordingFactory : public FIUiObjectFactory
{
public:
    explicit RecordingFactory(std::string refused = "") : m_refused(std::move(refused)) {}
    bool Register(const char* typeName, FIUiObjectCreator* creator) override
    {
        // The name goes down before the refusal is decided, so a refused type is listed too and
        // the list can be compared with that of a run without refusals.
        names.push_back(typeName);
        if (!creator || m_refused == typeName)
            return false;
        m_factory.Register(typeName, creator);
        return true;
    }
    FIUiObject* CreateUiObject(const char* typeName) override { return m_factory.CreateUiObject(typeName); }
    void GetCounts(int& registered, int& created) override { m_factory.GetCounts(registered, created); }
    void DumpCreators() override {}
    std::vector<std::string> names;

private:
    std::string m_refused;
    FUiObjectFactory m_factory;
};

} // namespace

TEST(InstallerStart, RegistersTheBuiltTypesInOrderAndGoesOnPastARefusal)
{
    RecordingFactory all;
    EXPECT_TRUE(installer::RegisterInstallerTypes(&all));
    EXPECT_EQ(all.names,
              (std::vector<std::string>{"INSTALLER_MAIN", "INSTALLER_MAIN_WIN", "DIRECTORY_WIN_MGR", "REBOOT",
                                        "REGISTRY", "SHELL_LINK", "COPY_CONTROL", "AUTO_LAUNCH_MGR"}));

    RecordingFactory refusing("INSTALLER_MAIN");
    // One refusal makes the result false but does not end the registration: COPY_CONTROL, six
    // places after the refused name, can still be created.
    EXPECT_FALSE(installer::RegisterInstallerTypes(&refusing));
    EXPECT_EQ(refusing.names, all.names);
    FIUiObject* copy = refusing.CreateUiObject("COPY_CONTROL");
    EXPECT_NE(copy, nullptr);
    delete copy;
    // Managers of the application have no creator here.
    EXPECT_EQ(refusing.CreateUiObject("MAIN_WIN_MGR"), nullptr);
}

TEST(InstallerStart, HookLeavesTheApplicationsDefaultVersion)
{
    FGenericUiApp* app = CreateGenericUiApp();
    EXPECT_TRUE(installer::BrisalMain(app, FWideString("RawbenchSetup"), FWideString("ignored")));
    // Twice is a second registration of every name.
    EXPECT_FALSE(installer::BrisalMain(app, FWideString("RawbenchSetup"), FWideString()));
    const FUiVersion version = app->GetVersion();
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);
    EXPECT_TRUE(installer::g_usArg1.IsEmpty());
    DeleteGenericUiApp(app);
}

TEST(InstallerMain, StartsWithTheLanguagePageWhenNothingIsInstalled)
{
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    EXPECT_EQ(Events(h.MainProbe()), "ON_SHOW_LANGUAGE");
    EXPECT_EQ(Utf8FromWide(h.Main()->GetDestination()), Utf8FromWide(UrlOf(h.Destination())) + "/");
}

TEST(InstallerMain, ChecksTheFreeSpaceOfTheDestinationsVolume)
{
    // opens is what the probe returns, freeBytes what it fills in, and usable whether the Next
    // button should be enabled. The limit is 15000000 bytes inclusive: one byte less is refused,
    // and a volume that cannot be opened counts as having no room.
    struct Case {
        bool opens;
        int64_t freeBytes;
        bool usable;
    } const cases[] = {
        {true, 15000000, true},
        {true, 14999999, false},
        {true, 0, false},
        {false, 0, false},
    };
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    MainDeclareKinds(h.MainProbe());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeBytes);
        h.Main()->SetFreeSpaceProbe([&](const FWideString&, int64_t& bytes) {
            bytes = c.freeBytes;
            return c.opens;
        });
        h.MainProbe()->Clear();
        MainSend(h, "ShowChoose");
        EXPECT_EQ(Events(h.MainProbe()),
                  "ON_CREATE_CHOOSE,ON_SET_CHOOSE_PATH,ON_SET_SPACE_FREE,ON_ENABLE_CHOOSE_NEXT");
        // This text stays for a volume that does not open. Otherwise SetByteSize words the size,
        // so the test holds no format of its own.
        FWideString expected("0 MB");
        if (c.opens)
            expected.SetByteSize(c.freeBytes);
        EXPECT_EQ(Data(h.MainProbe(), "ON_SET_SPACE_FREE"),
                  (std::vector<std::string>{Utf8FromWide(expected)}));
        EXPECT_EQ(Data(h.MainProbe(), "ON_ENABLE_CHOOSE_NEXT"),
                  (std::vector<std::string>{c.usable ? "true" : "false"}));
        EXPECT_EQ(Data(h.MainProbe(), "ON_SET_CHOOSE_PATH"), (std::vector<std::string>{h.Destination()}));
    }
}

TEST(InstallerMain, DirectoryChangedKeepsTheDestinationUnlessTheFolderIsUsable)
{
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    MainDeclareKinds(h.MainProbe());
    const FWideString before = h.Main()->GetDestination();
    const FWideString small = UrlOf(h.Home() + "/small");
    h.Main()->SetFreeSpaceProbe([&](const FWideString& url, int64_t& bytes) {
        bytes = url == small ? 1000 : 20000000;
        return true;
    });
    for (const FWideString& refused : {small, FWideString("disk://"), FWideString("nonsense")}) {
        h.MainProbe()->Clear();
        MainSend(h, "DirectoryChanged", refused);
        EXPECT_EQ(Data(h.MainProbe(), "ON_ENABLE_DIR_SELECT_OK"), (std::vector<std::string>{"false"}));
        EXPECT_TRUE(h.Main()->GetDestination() == before);
    }
    // With the real volume: the deepest folder that exists decides, here the temporary home's.
    h.Main()->SetFreeSpaceProbe(nullptr);
    h.MainProbe()->Clear();
    const FWideString chosen = UrlOf(h.Home() + "/not/yet/there");
    MainSend(h, "DirectoryChanged", chosen);
    // The real amount differs from machine to machine, so only the text for no room is ruled out.
    // The volume needs enough space, or the folder would be refused.
    EXPECT_NE(Data(h.MainProbe(), "ON_SET_SPACE_FREE"), (std::vector<std::string>{"0 MB"}));
    EXPECT_EQ(Data(h.MainProbe(), "ON_SET_CHOOSE_PATH"),
              (std::vector<std::string>{h.Home() + "/not/yet/there"}));
    EXPECT_TRUE(h.Main()->GetDestination() == chosen);
}

TEST(InstallerMain, CreateNewFolderRecordsOnlyAFolderItMade)
{
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    MainDeclareKinds(h.MainProbe());
    // The home itself takes no installation; a folder in it does.
    MainSend(h, "DirectoryChanged", UrlOf(h.Home()));
    EXPECT_FALSE(h.Main()->GetDestination() == FolderKey(UrlOf(h.Home())));
    std::filesystem::create_directories(h.Home() + "/Apps");
    MainSend(h, "DirectoryChanged", UrlOf(h.Home() + "/Apps"));
    h.MainProbe()->Clear();
    MainSend(h, "CreateNewFolder");
    EXPECT_EQ(Events(h.MainProbe()), "");

    // A name has to be a single step down: ".." would lead out of the chosen folder and "a/b" two
    // levels into it. Neither is announced.
    for (const char* refused : {"..", "a/b"}) {
        MainSend(h, "NewFolderName", FWideString(refused));
        MainSend(h, "CreateNewFolder");
    }
    EXPECT_EQ(Events(h.MainProbe()), "");

    // Existing is there beforehand, so the request only moves into it. Mine is then made inside
    // Existing, because the folder entered last is the one new folders go into.
    std::filesystem::create_directories(h.Home() + "/Apps/Existing");
    MainSend(h, "NewFolderName", FWideString("Existing"));
    MainSend(h, "CreateNewFolder");
    MainSend(h, "NewFolderName", FWideString("Mine"));
    MainSend(h, "CreateNewFolder");
    EXPECT_TRUE(std::filesystem::is_directory(h.Home() + "/Apps/Existing/Mine"));
    const std::string mine = Utf8FromWide(UrlOf(h.Home() + "/Apps")) + "/Existing/Mine/";
    EXPECT_EQ(Data(h.MainProbe(), "ON_SEND_PATH_TO_TREE"),
              (std::vector<std::string>{Utf8FromWide(UrlOf(h.Home() + "/Apps")) + "/Existing/", mine}));
    // Both folders were sent to the tree, but only Mine was made by the installer, so it alone may
    // be listed for removal. DumpTree leaves the identity out unless its third argument is true.
    EXPECT_EQ(DumpTree(h.Main()->GetOwnFolderList()),
              "UNINSTALL_FOLDERS\n  FOLDER FolderName=" + mine + "\n");
    // Recorded with the identity that removal checks before it takes the folder away.
    EXPECT_NE(DumpTree(h.Main()->GetOwnFolderList(), 0, true).find(" Identity="), std::string::npos);
}

TEST(InstallerMain, ExitIsSkippedOnceAfterMotionFlag)
{
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    h.MainProbe()->Clear();
    MainSend(h, "MotionFlag");
    MainSend(h, "Exit");
    // GetMessages is used instead of Events, which would drop WindowClosePressed for lack of the
    // ON_ prefix.
    EXPECT_EQ(h.MainProbe()->GetMessages(), "");
    MainSend(h, "Exit");
    EXPECT_EQ(h.MainProbe()->GetMessages(), "WindowClosePressed");
}

TEST(InstallerMain, LanguageButtonsChooseAndTheLanguagePageGoesBackToEnglish)
{
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    MainSend(h, "FrenchInstall");
    EXPECT_EQ(Utf8FromWide(h.App()->GetCurrentLanguage()), "English");
    MainSend(h, "ShowWelcome");
    EXPECT_EQ(Utf8FromWide(h.App()->GetCurrentLanguage()), "French");
    // Going back resets two values: the installer's stored choice and the application's current
    // language.
    MainSend(h, "ShowLanguage");
    EXPECT_EQ(Utf8FromWide(h.Main()->GetLanguage()), "English");
    EXPECT_EQ(Utf8FromWide(h.App()->GetCurrentLanguage()), "English");
}

TEST(InstallerMain, MergesListsOfOneNameIntoOneChildInArrivalOrder)
{
    // A list made with a parent hangs itself under it, which is why the results of new are not
    // kept below.
    FPropList root(nullptr, "UNINSTALL");
    FPropList first(nullptr, "UNINSTALL_FILES");
    (new FPropList(&first, "FILE"))->AddProp(FWideString("FileName"), FWideString("one"));
    FPropList other(nullptr, "LAUNCH_LIST");
    FPropList second(nullptr, "UNINSTALL_FILES");
    (new FPropList(&second, "FILE"))->AddProp(FWideString("FileName"), FWideString("two"));
    // The first call creates UNINSTALL_FILES under the root; the third finds it there and adds its
    // FILE behind the first one, though LAUNCH_LIST came between. A null list changes nothing.
    FUiInstallerMain::MergeIntoUninstallTree(&root, &first);
    FUiInstallerMain::MergeIntoUninstallTree(&root, &other);
    FUiInstallerMain::MergeIntoUninstallTree(&root, &second);
    FUiInstallerMain::MergeIntoUninstallTree(&root, nullptr);
    EXPECT_EQ(DumpTree(&root),
              "UNINSTALL\n  UNINSTALL_FILES\n    FILE FileName=one\n    FILE FileName=two\n  "
              "LAUNCH_LIST\n");
    // Merging copies: the source still has its child afterwards.
    EXPECT_EQ(first.GetChildCount(), 1);
}

TEST(InstallerMain, UninstallRunsItsStagesInOrderEvenWithoutAnEarlierInstallation)
{
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    MainDeclareKinds(h.MainProbe());
    h.MainProbe()->Clear();
    MainSend(h, "Uninstall");
    // Each stage is announced before its work: the auto-launch removal follows PreDeletion, the
    // tree follows Deletion, and the reboot page comes after PostUninstall.
    EXPECT_EQ(Events(h.MainProbe()), "ON_INIT_UNINSTALL,ON_SEND_UNINSTALL_STAGE,ON_REMOVE_AUTO_LAUNCH,"
                                     "ON_SEND_UNINSTALL_STAGE,ON_SEND_UNINSTALL_TREE,ON_SEND_UNINSTALL_STAGE,"
                                     "ON_SHOW_UNINSTALL_REBOOT");
    EXPECT_EQ(Data(h.MainProbe(), "ON_SEND_UNINSTALL_STAGE"),
              (std::vector<std::string>{"PreDeletion", "Deletion", "PostUninstall"}));
    // Nothing was installed, so both messages carry a null tree and their receivers have to cope
    // with that. The comparison of events above covers their arrival, which this loop alone would
    // not notice if missing.
    for (const FProbeRecord& record : h.MainProbe()->GetRecords()) {
        if (record.message == "ON_INIT_UNINSTALL" || record.message == "ON_SEND_UNINSTALL_TREE") {
            EXPECT_EQ(record.pointer, nullptr) << record.message;
        }
    }
}

TEST(InstallerMain, FinishWritesTheUninstallRecordAndTheApplicationsPreferences)
{
    InstallerHarness h;
    MainInstall(h, "FrenchInstall");
    EXPECT_EQ(Events(h.MainProbe()),
              "ON_SHOW_LANGUAGE,ON_ENABLE_LANGUAGE_NEXT,ON_CREATE_WELCOME,ON_SEND_LANGUAGE,ON_SEND_COPY_DIR,"
              "ON_COPY_FILES,"
              "ON_SEND_TARGET_EXE_NAME,ON_PROGRESS,"
              "ON_PROGRESS,ON_PROGRESS,ON_CLOSE_PROGRESS,ON_SHOW_INSTALL_SUCCESS,ON_FINISH_INSTALL,"
              "ON_INSTALL_AUTO_LAUNCH,ON_SEND_LAUNCH_TREE");
    const std::string data = Utf8FromWide(UrlOf(h.DataHome()));
    const std::string dest = data + "/Talvo/Rawbench";
    const std::string appData = Utf8FromWide(UrlOf(h.AppData()));
    // Addresses are URLs, folders with a closing slash and files without. The record lists itself,
    // so an uninstallation can remove it too, and LAUNCH_LIST is empty because no group asks for
    // auto-launch.
    const std::string expected = "UNINSTALL\n"
                                 "  INSTALL_ROOT FolderName=" +
                                 dest +
                                 "/\n"
                                 // The folders made before the copy, in the order of the places they lead to.
                                 "  UNINSTALL_FOLDERS\n"
                                 "    FOLDER FolderName=" +
                                 appData +
                                 "/\n"
                                 "    FOLDER FolderName=" +
                                 appData +
                                 "/Talvo/\n"
                                 "    FOLDER FolderName=" +
                                 data +
                                 "/Talvo/\n"
                                 "    FOLDER FolderName=" +
                                 dest +
                                 "/\n"
                                 "  UNINSTALL_FILES\n"
                                 "    FILE FileName=" +
                                 dest +
                                 "/Rawbench\n"
                                 "    FILE FileName=" +
                                 dest +
                                 "/ui.btb\n"
                                 "    FILE FileName=" +
                                 dest +
                                 "/Preferences.xml\n"
                                 "    FILE FileName=" +
                                 appData +
                                 "/Rawbench.state.xml\n"
                                 "    FILE FileName=" +
                                 appData +
                                 "/Talvo/Uninstall.xml\n"
                                 "  LAUNCH_LIST\n";
    std::unique_ptr<FPropList> record = ReadXmlFile(h.MakerFolder() + "/Uninstall.xml");
    EXPECT_EQ(DumpTree(record.get()), expected);
    // Every folder carries its identity and every file but the record itself its size and
    // digest; the destination holds the stamp the record's id names.
    const std::string full = DumpTree(record.get(), 0, true);
    // Four folders give four identities. Five files give four digests: a digest of the record kept
    // inside the record would change the very content it describes.
    EXPECT_EQ(Count(full, " Identity="), 4);
    EXPECT_EQ(Count(full, " Sha256="), 4);
    EXPECT_NE(full.find("Rawbench/Preferences.xml Size="), std::string::npos) << full;
    // The pointer leads into record, which must stay alive while it is used. The null check lets
    // an unreadable file fail the assertion below instead of crashing here.
    const FPropList* root = record ? record->FindChild("INSTALL_ROOT") : nullptr;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(ReadWholeFile(h.Destination() + "/.rawbench-install"),
              "Rawbench installation " +
                  Utf8FromWide(root->GetString(FWideString("InstallId"), FWideString())) + "\n");

    // The same single entry is expected in two places, beside the program and in the application's
    // data folder; the application can take its language from either.
    const std::string language = "STATE\n  PERDATA Name=BrisalLanguageSelector CurrentLanguage=French\n";
    EXPECT_EQ(DumpTree(ReadXmlFile(h.Destination() + "/Preferences.xml").get()), language);
    EXPECT_EQ(DumpTree(ReadXmlFile(h.AppData() + "/Rawbench.state.xml").get()), language);
    // No auto-launch program in the list: only the application and the state.
    EXPECT_EQ(DumpTree(ReadXmlFile(h.MakerFolder() + "/AutoLaunchPreferences.xml").get()),
              "AUTO_LAUNCH_PREFS Application_Name=" + dest + "/Rawbench State=True\n");

    // A second run finds the installation and shows its uninstall page in French.
    ASSERT_TRUE(h.Launch());
    EXPECT_EQ(Events(h.MainProbe()), "ON_SHOW_UNINSTALL");
    EXPECT_EQ(Utf8FromWide(h.App()->GetCurrentLanguage()), "French");
    EXPECT_EQ(DumpTree(h.Main()->GetPreviousUninstallTree()), expected);
}

TEST(InstallerMain, ADestinationWithADoubleQuoteStillReadsBack)
{
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    // Quotes, an ampersand and angle brackets all have a meaning in XML, so they must be escaped
    // on writing and restored on reading for the addresses to survive.
    const std::string quoted = h.Home() + "/My \"best\" & <apps>";
    MainSend(h, "DirectoryChanged", UrlOf(quoted));
    MainSend(h, "CopyFiles");
    ASSERT_GT(h.TickCopy(), 0);
    EXPECT_EQ(ReadWholeFile(quoted + "/Rawbench"), "program");
    const std::string written = DumpTree(ReadXmlFile(h.MakerFolder() + "/Uninstall.xml").get());
    EXPECT_NE(written.find(Utf8FromWide(UrlOf(quoted + "/Rawbench"))), std::string::npos) << written;
    ASSERT_TRUE(h.Launch());
    EXPECT_EQ(Events(h.MainProbe()), "ON_SHOW_UNINSTALL");
    EXPECT_EQ(DumpTree(h.Main()->GetPreviousUninstallTree()), written);
}

TEST(InstallerMain, TheApplicationsStateFileKeepsItsOtherEntries)
{
    InstallerHarness h;
    std::filesystem::create_directories(h.AppData());
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // installer reads it.
    std::ofstream(h.AppData() + "/Rawbench.state.xml")
        << R"(<STATE><PERDATA Name="MainWin" X="10"/><PERDATA Name="BrisalLanguageSelector" CurrentLanguage="English"/></STATE>)";
    MainInstall(h, "GermanInstall");
    // Only the language entry changes, in its own place; MainWin keeps its position and its X
    // value.
    EXPECT_EQ(
        DumpTree(ReadXmlFile(h.AppData() + "/Rawbench.state.xml").get()),
        "STATE\n  PERDATA Name=MainWin X=10\n  PERDATA Name=BrisalLanguageSelector CurrentLanguage=German\n");
    // The user's own file is not the installer's to remove.
    const std::string record = DumpTree(ReadXmlFile(h.MakerFolder() + "/Uninstall.xml").get());
    EXPECT_EQ(record.find("Rawbench.state.xml"), std::string::npos) << record;
}

TEST(InstallerMain, DamagedFilesOfAnEarlierRunAreReportedOrReplaced)
{
    InstallerHarness h;
    // A state file that does not read gives the language entry alone.
    std::filesystem::create_directories(h.AppData());
    std::ofstream(h.AppData() + "/Rawbench.state.xml") << "<STATE><PERDATA Name=";
    MainInstall(h, "JapaneseInstall");
    EXPECT_EQ(DumpTree(ReadXmlFile(h.AppData() + "/Rawbench.state.xml").get()),
              "STATE\n  PERDATA Name=BrisalLanguageSelector CurrentLanguage=Japanese\n");

    // A record that does not read: an error page, neither road.
    std::ofstream(h.MakerFolder() + "/Uninstall.xml") << "<UNINSTALL><UNINSTALL_FILES";
    // Opening the stream emptied the good record that MainInstall wrote. Launch still succeeds,
    // since an unreadable record is shown as a page and not treated as a failed start.
    ASSERT_TRUE(h.Launch());
    EXPECT_EQ(Events(h.MainProbe()), "ON_SHOW_ERROR,ON_SET_ERROR_TEXT");
}

TEST(InstallerMain, AutoLaunchPreferencesNameTheProgramWhereItWasStored)
{
    InstallerHarness h;
    // Both programs go to bin, below the destination, and under new names, so neither the
    // destination itself nor the Filename values would give the right addresses.
    const std::string list = R"(<INSTALL_LIST><FILELIST>
      <GROUP Filename="rawbench.bin"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>/bin" DestFileName="Rawbench" TargetExe="T"/></GROUP>
      <GROUP Filename="watch.bin" AutoLaunchExe="T"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>/bin" DestFileName="RawbenchWatch"/></GROUP>
    </FILELIST></INSTALL_LIST>)";
    MainInstall(h, "EnglishInstall", list, {{"rawbench.bin", "program"}, {"watch.bin", "watcher"}});
    const std::string bin = Utf8FromWide(UrlOf(h.Destination())) + "/bin";
    // The auto-launch program is given as a name and a folder with a closing slash, the
    // application as one full address.
    EXPECT_EQ(DumpTree(ReadXmlFile(h.MakerFolder() + "/AutoLaunchPreferences.xml").get()),
              "AUTO_LAUNCH_PREFS AutoLaunchApplication_Name=RawbenchWatch AutoLaunchApplication_Path=" + bin +
                  "/ Application_Name=" + bin + "/Rawbench State=True\n");
    // Preferences lie beside the program.
    EXPECT_TRUE(PathExists(h.Destination() + "/bin/Preferences.xml"));
}

TEST(InstallerMain, TheApplicationStartsInTheLanguageTheInstallerSeeded)
{
    InstallerHarness h;
    MainInstall(h, "FrenchInstall");
    h.Stop();
    // English is the script's default, so French can come only from what the installer stored.
    const std::string script =
        R"(<UI_SCRIPT Name="Rawbench" AppName="RawbenchWnd" HasPersistantDataStore="true">
      <LANGUAGES><LANGUAGE Name="English" Default="true"/><LANGUAGE Name="French"/></LANGUAGES>
      <WINDOW Name="MainWin" DX="100" DY="100"/></UI_SCRIPT>)";
    const std::string scriptFolder = h.Home() + "/appscript";
    std::filesystem::create_directories(scriptFolder);
    std::ofstream(scriptFolder + "/ui.xml") << script;
    // Once from the state file, once (without it) from the preferences beside the program.
    for (const bool withState : {true, false}) {
        SCOPED_TRACE(withState);
        // The order of the two turns matters: once the state file is removed, the first source
        // cannot be tried any more.
        if (!withState)
            std::filesystem::remove(h.AppData() + "/Rawbench.state.xml");
        FGenericUiApp* app = CreateGenericUiApp();
        // Set before InitFromScript, because the preferences beside the program are found through
        // this folder.
        app->SetExecutableFolderURL(UrlOf(h.Destination() + "/"));
        FWideString name;
        bool another = false;
        EXPECT_TRUE(app->InitFromScript(OpenFolderURL(UrlOf(scriptFolder + "/"), name, false),
                                        FWideString("ui.xml"), another));
        EXPECT_EQ(Utf8FromWide(app->GetCurrentLanguage()), "French");
        DeleteGenericUiApp(app);
    }
}

TEST(InstallerMain, ErrorShowsTheNamedStringInTheCurrentLanguage)
{
    InstallerHarness h;
    ASSERT_TRUE(h.Start(kAppList, kAppFiles));
    MainDeclareKinds(h.MainProbe());
    // A null text means that ON_SET_ERROR_TEXT must not arrive: an unknown name still opens the
    // error page but leaves it without text.
    struct Case {
        const char* languageButton;
        const char* name;
        const char* events;
        const char* text;
    } const cases[] = {
        {"EnglishInstall", "ErrorDiskFull", "ON_SHOW_ERROR,ON_SET_ERROR_TEXT", "The disk is full."},
        {"FrenchInstall", "ErrorDiskFull", "ON_SHOW_ERROR,ON_SET_ERROR_TEXT", "Le disque est plein."},
        {"EnglishInstall", "NoSuchString", "ON_SHOW_ERROR", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own language, whatever the previous one left, and Clear then removes
        // the events this caused.
        MainSend(h, c.languageButton);
        MainSend(h, "ShowWelcome");
        h.MainProbe()->Clear();
        MainSend(h, "Error", FWideString(c.name));
        EXPECT_EQ(Events(h.MainProbe()), c.events);
        if (c.text) {
            EXPECT_EQ(Data(h.MainProbe(), "ON_SET_ERROR_TEXT"), (std::vector<std::string>{c.text}));
        }
    }
}
