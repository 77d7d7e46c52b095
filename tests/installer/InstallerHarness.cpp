#include "InstallerHarness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FBundleFolder.h"
#include "FBundleWriter.h"
#include "FCodePage.h"
#include "FException.h"
#include "FGenericUiApp.h"
#include "FHeadlessDesktop.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FSha256.h"
#include "FUiButton.h"
#include "FUiDynaString.h"
#include "FUiHVBox.h"
#include "FUiInstallCopyControl.h"
#include "FUiInstallerMain.h"
#include "FUiMultiText.h"
#include "FUiScriptFixture.h"
#include "FUiTextBox.h"
#include "FUiWidgets.h"
#include "FXmlParser.h"
#include "InstallerStart.h"
#include "StorageClassRegistry.h"

namespace fs = std::filesystem;

// Each name here becomes an element of the copy control in the harness script that reports to
// CopyProbe. An event left out of the list is not relayed to that probe.
const std::vector<std::string> kCopyEvents = {
    "ON_SEND_DEBUG_OS",
    "ON_SEND_DEBUG_SYS",
    "ON_SEND_DEBUG_TAR",
    "ON_START_COPY",
    "ON_COPY_COMPLETE",
    "ON_COPY_UPDATE_COMPLETE",
    "ON_PROGRESS",
    "ON_SEND_PROP_TREE",
    "ON_SEND_TARGET_EXE_NAME",
    "ON_SEND_TARGET_EXE_FOLDER",
    "ON_SEND_ERROR",
    "ON_SEND_AUTO_LAUNCH_EXE_NAME",
    "ON_COPY_FAILED",
};

// The same arrangement for the main controller, reporting to MainProbe. ON_PROGRESS and
// ON_SEND_TARGET_EXE_NAME are also in the copy list, so the probe that received one tells which
// object sent it.
const std::vector<std::string> kMainEvents = {
    "ON_SHOW_LANGUAGE",
    "ON_ENABLE_LANGUAGE_NEXT",
    "ON_CREATE_WELCOME",
    "ON_CREATE_CHOOSE",
    "ON_SET_CHOOSE_PATH",
    "ON_ENABLE_CHOOSE_NEXT",
    "ON_SHOW_DIR_SELECT",
    "ON_SET_DIR_SELECT_PATH",
    "ON_ENABLE_DIR_SELECT_OK",
    "ON_SEND_RELAY",
    "ON_SHOW_NEW_FOLDER",
    "ON_SET_SPACE_FREE",
    "ON_SHOW_PROGRESS",
    "ON_PROGRESS",
    "ON_CLOSE_PROGRESS",
    "ON_SHOW_INSTALL_SUCCESS",
    "ON_SHOW_INSTALL_COMPLETE",
    "ON_COPY_FILES",
    "ON_REBOOT",
    "ON_FINISH_INSTALL",
    "ON_SEND_COPY_DIR",
    "ON_SEND_LANGUAGE",
    "ON_SHOW_UNINSTALL",
    "ON_SEND_LAUNCH_TREE",
    "ON_SEND_TARGET_EXE_NAME",
    "ON_INIT_UNINSTALL",
    "ON_SEND_UNINSTALL_STAGE",
    "ON_SEND_UNINSTALL_TREE",
    "ON_INSTALL_AUTO_LAUNCH",
    "ON_REMOVE_AUTO_LAUNCH",
    "ON_SEND_PATH_TO_TREE",
    "ON_SHOW_UNINSTALL_REBOOT",
    "ON_SHOW_ERROR",
    "ON_SET_ERROR_TEXT",
};

namespace
{

// The message sent to the probe is the event's own name, so ON_REBOOT arrives at MainProbe as the
// message ON_REBOOT and a test can look for it by that name.
std::string Relays(const std::vector<std::string>& events, const std::string& probe)
{
    std::string text;
    for (const std::string& event : events)
        text += "      <" + event + " Relay=\"" + probe + "\" Message=\"" + event + "\"/>\n";
    return text;
}

// The controller and the copy control talk as a working installer script connects them.
std::string HarnessScript(const std::string& extra)
{
    // Some events appear twice in a control: once from the generated probe list and once wired to
    // the other control, so a probe watches the exchange without replacing it. The extra text
    // lands unescaped between the probes and the window, so it must be well-formed XML that is
    // valid as a child of the script's root.
    return R"(<UI_SCRIPT Name="Rawbench" AppName="RawbenchSetup">
  <LANGUAGES>
    <LANGUAGE Name="English" Default="true"/><LANGUAGE Name="French"/><LANGUAGE Name="German"/><LANGUAGE Name="Japanese"/>
  </LANGUAGES>
  <FONTS><APPFONT Name="Body" Height="14" Color="#000000"><MSWFONT><English Fontname="DejaVu Sans"/></MSWFONT></APPFONT></FONTS>
  <DISPLAY_STRING Name="ErrorCopyFailed" AppFont="Body"><English Text="Copy failed."/><French Text="Copie impossible."/></DISPLAY_STRING>
  <DISPLAY_STRING Name="ErrorDiskFull" AppFont="Body"><English Text="The disk is full."/><French Text="Le disque est plein."/></DISPLAY_STRING>
  <PROBE Name="CopyProbe"/>
  <PROBE Name="MainProbe"/>
)" + extra +
           R"(
  <WINDOW Name="SetupWin" DX="200" DY="100" BgColor="#E0E0E0" _MessageOnClose="true">
    <ON_CLOSE_PRESSED Relay="MainProbe" Message="WindowClosePressed"/>
    <VBOX>
    <INSTALLER_MAIN Name="Main">
)" + Relays(kMainEvents, "MainProbe") +
           R"(      <ON_SEND_LANGUAGE Relay="SetupWin.Copy" Message="Language"/>
      <ON_SEND_COPY_DIR Relay="SetupWin.Copy" Message="TargetDirectory"/>
      <ON_COPY_FILES Relay="SetupWin.Copy" Message="CopyFiles"/>
      <ON_SEND_UNINSTALL_TREE Relay="SetupWin.Copy" Message="UninstallTree"/>
    </INSTALLER_MAIN>
    <COPY_CONTROL Name="Copy">
)" + Relays(kCopyEvents, "CopyProbe") +
           R"(      <ON_SEND_TARGET_EXE_NAME Relay="SetupWin.Main" Message="TargetExeName"/>
      <ON_SEND_TARGET_EXE_FOLDER Relay="SetupWin.Main" Message="TargetExeFolder"/>
      <ON_SEND_AUTO_LAUNCH_EXE_NAME Relay="SetupWin.Main" Message="AutoLaunchExeName"/>
      <ON_SEND_PROP_TREE Relay="SetupWin.Main" Message="PropTree"/>
      <ON_PROGRESS Relay="SetupWin.Main" Message="Progress"/>
      <ON_COPY_COMPLETE Relay="SetupWin.Main" Message="FinishInstall"/>
      <ON_COPY_FAILED Relay="SetupWin.Main" Message="InstallFailed"/>
    </COPY_CONTROL>
    </VBOX>
  </WINDOW>
</UI_SCRIPT>
)";
}

} // namespace

// With an empty name the temporary folder itself is the home. Otherwise the home is a path of that
// name inside it, which lets a test choose an awkward folder name.
InstallerHarness::InstallerHarness(const std::string& homeName)
    : m_home(std::make_unique<FScopedTempFolder>())
{
    m_homePath = homeName.empty() ? m_home->GetPath() : m_home->Join(homeName);
    priSetUpHome();
}

// No temporary folder is created here, so m_home stays null and the home's lifetime is the
// caller's concern. This lets several harnesses work on one home in turn.
InstallerHarness::InstallerHarness(const SharedHome& home) : m_homePath(home.path)
{
    priSetUpHome();
}

// Both constructors end here, so the environment already points into the test home before an
// installer can be launched. The scoped variables are members and therefore last as long as the
// harness.
void InstallerHarness::priSetUpHome()
{
    fs::create_directories(m_homePath);
    EnsureDiskStorageClass();
    m_envHome = std::make_unique<FScopedEnv>("HOME", Home());
    m_envConfig = std::make_unique<FScopedEnv>("XDG_CONFIG_HOME", ConfigHome());
    m_envData = std::make_unique<FScopedEnv>("XDG_DATA_HOME", DataHome());
    fs::create_directories(ConfigHome());
    fs::create_directories(DataHome());
    fs::create_directories(Home() + "/Downloads");
}

// The body of a destructor runs before the members are destroyed, so the app is deleted while the
// environment settings and the temporary folder are still in place.
InstallerHarness::~InstallerHarness()
{
    Stop();
}

FWideString InstallerHarness::InstallerUrl() const
{
    FWideString url;
    NativePathToURL(WideFromUtf8(InstallerPath()), url);
    return url;
}

// Puts the harness script and the install list ahead of the payload. The payload should not reuse
// the names ui.xml or InstallList.xml, since nothing here filters duplicates.
bool InstallerHarness::WriteInstaller(const std::string& installList,
                                      const std::vector<ArchiveMember>& payload,
                                      const std::string& extraScript)
{
    std::vector<ArchiveMember> members = {{"ui.xml", HarnessScript(extraScript)},
                                          {"InstallList.xml", installList}};
    members.insert(members.end(), payload.begin(), payload.end());
    return WriteInstallerOf(members);
}

bool InstallerHarness::WriteInstallerOf(const std::vector<ArchiveMember>& members)
{
    FBundleWriter writer;
    bool ok = true;
    // The call stands to the left of the && so that each member is still offered to the writer
    // after an earlier one has failed, while one failure is enough to keep the result false.
    for (const ArchiveMember& member : members)
        ok = writer.AddMember(member.name,
                              std::vector<unsigned char>(member.bytes.begin(), member.bytes.end())) &&
             ok;
    // The archive is appended behind these bytes, giving the layout of an executable that carries
    // its own bundle. The text is never meant to run.
    const std::string stub = "stand-in executable\n";
    std::vector<unsigned char> file(stub.begin(), stub.end());
    if (!ok || !writer.AppendTo(file))
        return false;
    std::ofstream out(InstallerPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// A member that can't be opened and a member of zero length both come back as an empty string, so
// a caller that must tell them apart needs another check.
std::string BuiltArchiveMember(const char* name)
{
    FBundleFolder archive(UrlOf(RB_SETUP_EXECUTABLE));
    FIFile* file = archive.OpenFile(FWideString(name), kFileRead);
    if (!file)
        return std::string();
    std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
    if (!bytes.empty())
        file->Read(bytes.data(), static_cast<int>(bytes.size()));
    file->Release();
    return bytes;
}

bool InstallerHarness::WriteBuiltInstaller(const std::string& licence,
                                           const std::function<std::string(const std::string&)>& editScript)
{
    // The built installer's archive as it is (its script, skins, list, guide, menu entry
    // template, icons and type), around a stand-in program and packed script.
    std::vector<ArchiveMember> members = {{"InstallList.xml", ReadWholeFile(RB_SETUP_LIST_WITH_APP)},
                                          {"LICENSE", licence},
                                          {"Rawbench", "#!/bin/sh\nexit 0\n"},
                                          {"ui.btb", "packed script"}};
    // The replacements are already in the list, so the archive's own copies of those names are
    // skipped below. Members are added to the same list as they are read, so a name listed twice
    // is also taken once.
    FBundleFolder archive(UrlOf(RB_SETUP_EXECUTABLE));
    std::vector<FWideString> names;
    archive.ListFiles(names);
    for (const FWideString& name : names) {
        const std::string member = Utf8FromWide(name);
        const bool replaced = std::any_of(members.begin(), members.end(),
                                          [&](const ArchiveMember& taken) { return taken.name == member; });
        if (replaced)
            continue;
        std::string bytes = BuiltArchiveMember(member.c_str());
        // An empty std::function is false here, which leaves the script unchanged. The edit
        // receives the whole script text and its return value is what gets packed.
        if (member == "ui.xml" && editScript)
            bytes = editScript(bytes);
        members.push_back({member, bytes});
    }
    return WriteInstallerOf(members);
}

bool InstallerHarness::Start(const std::string& installList, const std::vector<ArchiveMember>& payload,
                             const std::string& extraScript)
{
    return WriteInstaller(installList, payload, extraScript) && Launch();
}

// Any earlier app is deleted before the desktop is reset, so it can't leave state behind in the
// new run. The probe and widget types are registered before the script is read, because the script
// creates objects of those types. On failure the function returns false with m_pApp still set; the
// next Stop, Launch or the destructor deletes it.
bool InstallerHarness::Launch()
{
    Stop();
    GetHeadlessDesktop().Reset();
    m_pApp = CreateGenericUiApp();
    RegisterProbe(m_pApp->GetUiObjectFactory());
    RegisterUiWidgets(m_pApp->GetUiObjectFactory());
    if (!installer::BrisalMain(m_pApp, FWideString("RawbenchSetup"), FWideString()))
        return false;
    bool another = false;
    // An FException is also recorded as a test failure with its description, whereas a plain false
    // from InitFromScript is reported only through the return value.
    try {
        if (!m_pApp->InitFromScript(new FBundleFolder(InstallerUrl()), FWideString("ui.xml"), another))
            return false;
    } catch (const FException& e) {
        ADD_FAILURE() << e.GetDescription() << " (" << e.GetMessage() << ")";
        return false;
    }
    // The loop's first pass, before the user can do anything: the window's first tick.
    HeadlessAdvanceTime(10);
    return true;
}

// Clearing the pointer makes a second call harmless, which matters because Launch and the
// destructor both call this whatever a test has already done.
void InstallerHarness::Stop()
{
    if (m_pApp)
        DeleteGenericUiApp(m_pApp);
    m_pApp = nullptr;
}

// Null when no app is running, when the script has no object at this path, or when the object
// there is of another type. The path matches the names in the harness script.
FUiInstallCopyControl* InstallerHarness::Copy() const
{
    return m_pApp ? dynamic_cast<FUiInstallCopyControl*>(m_pApp->GetUiRelay(FWideString("SetupWin.Copy")))
                  : nullptr;
}

FUiInstallerMain* InstallerHarness::Main() const
{
    return m_pApp ? dynamic_cast<FUiInstallerMain*>(m_pApp->GetUiRelay(FWideString("SetupWin.Main")))
                  : nullptr;
}

// Looks the probe up by name among live probes instead of going through m_pApp.
FProbeObject* InstallerHarness::CopyProbe() const
{
    return FProbeObject::FindLive("CopyProbe");
}

FProbeObject* InstallerHarness::MainProbe() const
{
    return FProbeObject::FindLive("MainProbe");
}

// Walks the controller through its pages in the order a user would, beginning with the language
// choice. The last message leads to the copy because the script relays ON_COPY_FILES to the copy
// control. Main() is not checked, so a launched harness script is required.
void InstallerHarness::StartInstall(const char* languageMessage)
{
    for (const char* message : {languageMessage, "ShowWelcome", "ShowChoose", "ShowProgress", "CopyFiles"})
        Main()->UiRelayMessage(FWideString(message), nullptr);
}

// Each event is taken off the queue before it runs, so it may queue further events. The limit
// stops an event that keeps requeueing itself after 100 runs, and whatever remains stays queued.
// The result is the desktop's quit flag, not whether the queue was emptied.
bool InstallerHarness::RunQueuedEvents()
{
    auto& queue = GetHeadlessDesktop().queue;
    for (int i = 0; i < 100 && !queue.empty(); ++i) {
        auto event = queue.front();
        queue.pop_front();
        event();
    }
    return GetHeadlessDesktop().quit;
}

// Presses and releases at the middle of the button, so a rectangle from left 10 to right 50 is hit
// at x 30. True means that the button was found and got both events, not that it acted on them.
bool InstallerHarness::Click(const char* button) const
{
    auto* object = m_pApp ? dynamic_cast<FUiButton*>(m_pApp->GetUiRelay(FWideString(button))) : nullptr;
    if (!object)
        return false;
    const FRect rect = object->GetRect();
    const int x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
    object->MouseDown(x, y, false, false);
    object->MouseUp(x, y, false, false);
    return true;
}

// Tries each text widget type in turn, since they expose their text through different calls. A
// name that matches none yields a placeholder such as "(no Title)", which makes a failed
// comparison explain itself.
std::string InstallerHarness::ShownText(const char* name) const
{
    FIUiRelay* relay = m_pApp ? m_pApp->GetUiRelay(FWideString(name)) : nullptr;
    if (auto* multi = dynamic_cast<FUiMultiText*>(relay))
        return Utf8FromWide(multi->GetSourceText());
    if (auto* box = dynamic_cast<FUiTextBox*>(relay))
        return Utf8FromWide(box->GetText());
    if (auto* dyna = dynamic_cast<FUiDynaString*>(relay))
        return Utf8FromWide(dyna->GetShownText());
    return std::string("(no ") + name + ")";
}

// False covers both a hidden page and a page that doesn't exist, so a misspelled name passes a
// check that a page is not shown.
bool InstallerHarness::ShowsPage(const char* page) const
{
    const std::string name = std::string("SetupWin.") + page;
    auto* box = m_pApp ? dynamic_cast<FUiHVBox*>(m_pApp->GetUiRelay(FWideString(name.c_str()))) : nullptr;
    return box && !box->IsHidden();
}

// Returns how many ticks were used, or -1 when the limit runs out. The remainder is tested before
// each tick, so a copy needing 3 ticks must be given a limit of at least 4, and one with nothing
// left returns 0. The copy control must exist.
int InstallerHarness::TickCopy(int limit)
{
    FUiInstallCopyControl* copy = Copy();
    for (int ticks = 0; ticks < limit; ++ticks) {
        if (copy->GetRemaining() <= 0)
            return ticks;
        copy->Tick(10);
    }
    return -1;
}

// Folders get a trailing slash, and sorting removes the dependence on directory order, so the
// result can be compared with a literal list. A folder that doesn't exist gives an empty list, the
// same as an empty folder.
std::vector<std::string> InstallerHarness::ListTree(const std::string& folder) const
{
    std::vector<std::string> names;
    std::error_code error;
    if (!fs::exists(folder, error))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        names.push_back(fs::relative(entry.path(), folder).generic_string() +
                        (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// The second string of each pair and the list argument are raw attribute text, quotes included,
// and are inserted without escaping. An empty list argument leaves the FILELIST element without
// attributes.
std::string FileList(const std::vector<std::pair<std::string, std::string>>& groups, const std::string& list)
{
    std::string text = "<INSTALL_LIST>\n  <FILELIST" + (list.empty() ? std::string() : " " + list) + ">\n";
    for (const auto& [file, target] : groups)
        text += "    <GROUP Filename=\"" + file + "\"><TARGET " + target + "/></GROUP>\n";
    return text + "  </FILELIST>\n</INSTALL_LIST>\n";
}

FWideString UrlOf(const std::string& path)
{
    FWideString url;
    NativePathToURL(WideFromUtf8(path), url);
    return url;
}

// Binary mode keeps the bytes unchanged for hashing and packing. A file that can't be opened reads
// as an empty string.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as
// existing.
bool PathExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Maps relative paths to the mode in decimal, followed by a SHA-256 digest for regular files. An
// ordinary file with permissions 0644 has mode 0100644, so its value starts with 33188. Two equal
// snapshots therefore agree on names, types, permissions and contents, but times and owners are
// not compared.
std::map<std::string, std::string> SnapshotTree(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    // The error_code forms keep the walk from throwing: a folder that can't be opened gives an end
    // iterator at once and so an empty map.
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::path& path = it->path();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        std::string value = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            FSha256 digest;
            const std::string bytes = ReadWholeFile(path.string());
            digest.Add(bytes.data(), bytes.size());
            value += " " + digest.FinishHex();
        }
        entries[fs::relative(path, folder).generic_string()] = value;
    }
    return entries;
}

// The parser takes a folder and a file name, so the path is split first. Null stands for each kind
// of failure: a path with no URL, a folder that won't open or a file that won't parse.
std::unique_ptr<FPropList> ReadXmlFile(const std::string& path)
{
    const fs::path p(path);
    FWideString url, name;
    if (!NativePathToURL(WideFromUtf8(p.parent_path().string()), url))
        return nullptr;
    FIFolder* folder = OpenFolderURL(url, name, false);
    if (!folder)
        return nullptr;
    std::unique_ptr<FPropList> root;
    try {
        FXmlParser parser;
        root.reset(parser.ParseFile(folder, WideFromUtf8(p.filename().string())));
    } catch (...) {
        root.reset();
    }
    folder->Release();
    return root;
}

// Writes one line per node, indented two spaces per level, with properties in stored order, so two
// trees can be compared as text. A null node gives an empty string.
std::string DumpTree(const FPropList* node, int depth, bool identities)
{
    if (!node)
        return std::string();
    std::string text(static_cast<size_t>(depth) * 2, ' ');
    text += Utf8FromWide(node->GetName());
    for (FPropPair* pair = node->GetFirstProp(); pair; pair = pair->GetNext()) {
        const std::string name = Utf8FromWide(pair->GetName());
        // These values differ with file contents or between installs. Leaving them out lets trees
        // be compared by structure and their remaining properties.
        if (!identities && (name == "Size" || name == "Sha256" || name == "Identity" || name == "InstallId"))
            continue;
        text += " " + name + "=" + Utf8FromWide(pair->GetValue());
    }
    text += "\n";
    for (FPropList* child = node->GetFirstChild(); child; child = child->GetNext())
        text += DumpTree(child, depth + 1, identities);
    return text;
}

namespace
{

// What a shell command writes to standard output.
std::string CommandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        // A line longer than 511 characters arrives in several pieces, which simply join up again.
        // The exit status from pclose is dropped, so a caller that needs it must have the command
        // print it.
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

} // namespace

// What desktop-file-validate says about an entry: empty when it has nothing to say.
std::string ValidateDesktopEntry(const std::string& path)
{
    // The shell prints the validator's status as the last line, so only silence together with
    // status 0 equals the expected text. A warning with status 0 is still returned, and so is the
    // shell's complaint if the tool isn't installed. The path is in single quotes and must not
    // contain one.
    const std::string output = CommandOutput("desktop-file-validate '" + path + "' 2>&1; echo \"exit $?\"");
    return output == "exit 0\n" ? std::string() : output;
}

// Runs the project's own CMake function through a small generated script and returns the entry it
// wrote. The program text goes through a file so that quotes, dollars or backslashes in it need no
// escaping in CMake code. Both output streams are temporaries, closed at the end of their
// statements and so before CMake reads the files.
std::string CMakeWrittenEntry(const std::string& program)
{
    FScopedTempFolder work;
    std::ofstream(work.Join("program")) << program;
    std::ofstream(work.Join("entry.cmake"))
        << "include(\"" RB_INSTALL_STEPS "\")\n"
        << "file(READ \"" << work.Join("program") << "\" program)\n"
        << "rb_desktop_entry(\"" RB_DESKTOP_TEMPLATE "\" \"${program}\" entry)\n"
        << "file(WRITE \"" << work.Join("entry") << "\" \"${entry}\")\n";
    // Any output, errors included, fails the test but doesn't stop it, so the function still
    // returns whatever was written, or an empty string if nothing was.
    EXPECT_EQ(CommandOutput("'" RB_CMAKE_COMMAND "' -P '" + work.Join("entry.cmake") + "' 2>&1"), "");
    return ReadWholeFile(work.Join("entry"));
}
