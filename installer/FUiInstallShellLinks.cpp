/*
 * Makes desktop entries and folders from an install list, starts the installation's own programs
 * at named stages, and at uninstallation takes back what was recorded. Relayed messages drive it.
 * The folder, directory and executable messages must come before the one that brings the list,
 * because placeholders are expanded while the list is read. The records gathered then wait in
 * m_links until the create message notes them in the journal, writes them and sends the result out
 * as an uninstall tree. Removal works from such a tree alone and compares what is on disk with it
 * before deleting.
 */
#include "FUiInstallShellLinks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "FBundleFolder.h"
#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FLinkFreePath.h"
#include "FPropList.h"
#include "FSha256.h"
#include "FUiInstallCopyControl.h"
#include "FXmlParser.h"
#include "InstallerJournal.h"
#include "InstallerPaths.h"
#include "InstallerRecord.h"
#include "StorageClassRegistry.h"

namespace
{

// Waited between two program starts of one stage, not before the first.
constexpr int kLaunchPauseMs = 200;

// One hook shared by all instances. While it is empty, priStartStage really sleeps. As a
// function-local static it is built on first use, so the order of static initialisation does not
// matter.
std::function<void(int)>& Pause()
{
    static std::function<void(int)> pause;
    return pause;
}

// The arguments as a program receives them: split at blanks, double quotes grouping.
std::vector<std::string> SplitArguments(const std::string& text)
{
    // Quotes group but are dropped, and there is no escape for a quote. The text -f "My File"x
    // gives the two arguments -f and My Filex; an unclosed quote runs to the end of the text.
    std::vector<std::string> args;
    std::string current;
    // The flag any tells an empty quoted argument from no argument: a "" b gives three arguments,
    // while two blanks in a row add nothing between a and b.
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        args.push_back(current);
    return args;
}

// One Exec argument, quoted when it holds a reserved character.
std::string QuoteExecArgument(const std::string& arg)
{
    static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // An empty argument has to be written as a pair of quotes, or it would vanish from the command
    // line.
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
        // A percent sign starts a field code in an Exec key, so it is doubled whether or not the
        // argument is quoted: 50% becomes 50%% without quotes.
        if (c == '%')
            out += '%';
    }
    return quote ? "\"" + out + "\"" : out;
}

// The escapes of a desktop entry's string values.
std::string EscapeValue(const std::string& text)
{
    // For Exec values this runs after the quoting, so backslashes added there are doubled too: a$b
    // is first quoted as "a\$b" and ends up in the file as "a\\$b".
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// One argument of an entry's Exec key as the template writers give it: always quoted,
// the characters quoting reserves escaped, then the entry's own escape of backslashes,
// and "%" doubled so that it is no field code.
std::string QuotedExecArgument(const std::string& arg)
{
    // The quoting escapes come first because the second pass must double the backslashes they add.
    // A dollar sign in a path ends up as \\$, and a single backslash as four.
    std::string escaped;
    for (char c : arg) {
        if (c == '\\' || c == '"' || c == '`' || c == '$')
            escaped += '\\';
        escaped += c;
    }
    std::string out = "\"";
    for (char c : escaped) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out + "\"";
}

// The Exec value of a template entry. A "%" in the program's path is written "%%", which
// some launchers do not undo before they look for the program: then a shell starts it.
std::string TemplateExec(const std::string& program)
{
    std::string exec = QuotedExecArgument(program);
    // The shell gets the program as $0 and whatever follows it in the Exec value as "$@", so exec
    // replaces the shell with the program and passes the arguments on unsplit.
    if (program.find('%') != std::string::npos)
        exec = "/bin/sh -c " + QuotedExecArgument("exec \"$0\" \"$@\"") + " " + exec;
    return exec;
}

// TryExec holds a bare path and not a command line, so there are no quotes here and a percent sign
// stays single.
std::string TryExecValue(const std::string& program)
{
    std::string out;
    for (char c : program) {
        out += c;
        if (c == '\\')
            out += '\\';
    }
    return out;
}

// The search goes on behind the inserted value, so a value that contains the token is not expanded
// again and cannot loop.
void ReplaceAll(std::string& text, const std::string& token, const std::string& value)
{
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

// The value of the first line "key=value" of an entry's text; false without one.
bool EntryValue(const std::string& text, const std::string& key, std::string& value)
{
    // Matches at line starts only, so looking for Exec does not hit the TryExec line. Group
    // headers are not considered: the first matching line of the whole text counts.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, key.size() + 1, key + "=") == 0) {
            // With "Exec=/a" at offset 0 the line ends at 7 and the key takes 4 characters, so the
            // value starts at 5 and is 7 - 0 - 4 - 1 = 2 characters long.
            value = text.substr(at + key.size() + 1, end - at - key.size() - 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

// A longer template counts as unreadable, and its shortcut is dropped.
constexpr size_t kMaxTemplateBytes = 64 * 1024;
// Limit for an installed entry read back at removal. A longer one is not recognised and therefore
// stays on disk.
constexpr size_t kMaxEntryBytes = 256 * 1024;

// Both ways of failing, a false result and an exception, come back as an empty URL. Callers rely
// on that and treat an empty URL as a refusal.
FWideString UrlOfNative(const FWideString& native)
{
    FWideString url;
    try {
        if (!NativePathToURL(native, url))
            url.Clear();
    } catch (const FException&) {
        url.Clear();
    }
    return url;
}

} // namespace

// Passing an empty function brings the real sleep back. The hook applies to all instances.
void FUiInstallShellLinks::SetPause(std::function<void(int ms)> pause)
{
    Pause() = std::move(pause);
}

// The name becomes a file name inside a shortcut folder. A slash would lead out of that folder,
// and refusing a leading dot covers "." and ".." as well as hidden files. Control characters are
// refused too; an empty name fails before its first character is read.
bool FUiInstallShellLinks::IsUsableName(const FWideString& description)
{
    if (description.IsEmpty() || description.GetBuffer()[0] == u'.')
        return false;
    for (int i = 0; i < description.GetLength(); ++i) {
        const char16_t c = description.GetBuffer()[i];
        if (c == u'/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Arguments are split and quoted one by one, then the finished line is escaped once as a string
// value. The target /opt/My App/run with the arguments -n "a b" gives "/opt/My App/run" -n "a b".
std::string FUiInstallShellLinks::ExecLine(const FWideString& target, const FWideString& arguments)
{
    std::string line = QuoteExecArgument(Utf8FromWide(target));
    for (const std::string& arg : SplitArguments(Utf8FromWide(arguments))) {
        line += ' ';
        line += QuoteExecArgument(arg);
    }
    return EscapeValue(line);
}

// The two markers take the same path in different forms: bare for TryExec, quoted as a command for
// Exec. Swapping them would break paths with blanks.
std::string FUiInstallShellLinks::FillEntryTemplate(const std::string& templateText,
                                                    const FWideString& program)
{
    const std::string path = Utf8FromWide(program);
    std::string text = templateText;
    ReplaceAll(text, "@RB_DESKTOP_TRYEXEC@", TryExecValue(path));
    ReplaceAll(text, "@RB_DESKTOP_EXEC@", TemplateExec(path));
    return text;
}

// Called once for the journal and again for the file itself. The text must depend on the record
// alone, or the digest noted beforehand would not match the file. With a template, the description
// and arguments are not used.
std::string FUiInstallShellLinks::EntryText(const ShortcutRecord& record)
{
    if (!record.templateText.empty())
        return FillEntryTemplate(record.templateText, record.target);
    return "[Desktop Entry]\nType=Application\nName=" + EscapeValue(Utf8FromWide(record.description)) +
           "\nTryExec=" + TryExecValue(Utf8FromWide(record.target)) +
           "\nExec=" + ExecLine(record.target, record.arguments) + "\nTerminal=false\n";
}

// Recognises an entry by its own text: the TryExec path must lie below the installation root
// without links, and Exec must start with a command this class would write for that path. Both
// lines are needed, so a template lacking one of them gives an entry that removal keeps.
bool FUiInstallShellLinks::IsEntryOfInstallation(const std::string& text, const FWideString& rootUrl)
{
    std::string tryExec, exec;
    if (rootUrl.IsEmpty() || !EntryValue(text, "TryExec", tryExec) || !EntryValue(text, "Exec", exec))
        return false;
    std::string program;
    for (size_t i = 0; i < tryExec.size(); ++i) {
        // Undoes TryExecValue: of two backslashes one is skipped, and a single one is taken as it
        // stands.
        if (tryExec[i] == '\\' && i + 1 < tryExec.size() && tryExec[i + 1] == '\\')
            ++i;
        program += tryExec[i];
    }
    const FWideString url = UrlOfNative(WideFromUtf8(program));
    if (url.IsEmpty() || !IsUrlInside(url, rootUrl) || !IsLinkFreePathBelow(rootUrl, url))
        return false;
    const FWideString wide = WideFromUtf8(program);
    // Templates quote the program in any case, generated entries only where needed: /opt/app/run
    // may appear with or without quotes. A change to either writer must keep entries already
    // installed recognisable here.
    for (const std::string& started : {TemplateExec(program), ExecLine(wide, FWideString())}) {
        // The program must be followed by the end of the value or a blank, so /opt/app/run does
        // not match /opt/app/runner.
        if (exec == started || exec.compare(0, started.size() + 1, started + " ") == 0)
            return true;
    }
    return false;
}

FUiInstallShellLinks::FUiInstallShellLinks(const char* typeName)
    : FUiObject(typeName), m_usOsName(kSystemName), m_usTargetExeName(kProgramName), m_usStage("UNKNOWN")
{
    // priCreateLinks looks the event up by this same name to send its uninstall trees.
    AddEvent(FWideString("ON_SEND_UNINSTALL_TREE"));
}

// The three lists deleted here are owned. m_pLaunchTree is not among them: it belongs to whoever
// sent it.
FUiInstallShellLinks::~FUiInstallShellLinks()
{
    DeletePropList(m_pInstallList);
    DeletePropList(m_pUninstallList);
    DeletePropList(m_pDesktopFiles);
}

bool FUiInstallShellLinks::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    FWideString name;
    if (app)
        app->GetOsName(name);
    // An empty answer keeps the default name, which the Install_OS filter compares with.
    if (!name.IsEmpty())
        m_usOsName = name;
    return true;
}

bool FUiInstallShellLinks::UiRelayMessage(const FWideString& message, void* data)
{
    // Every message is answered false, also those acted on.
    FWideString* text = static_cast<FWideString*>(data);
    if (message == "Post Creation Initialization") {
        // Until this message has come these URLs are unset, and priIsInShortcutFolder refuses
        // paths while its roots are empty.
        m_usDesktopURL = SpecialFolderUrl(kSpecialPathDesktop);
        m_usProgramsURL = SpecialFolderUrl(kSpecialPathPrograms);
        m_usTempURL = SpecialFolderUrl(kSpecialPathTemp);
        m_usStartupURL = SpecialFolderUrl(kSpecialPathStartup);
        m_usSystemURL = SpecialFolderUrl(kSpecialPathSystemRoot);
    } else if ((message == "TargetExeName" || message == "ExecutableName") && text) {
        m_usTargetExeName = *text;
    } else if (message == "CreateLinks") {
        priCreateLinks();
    } else if (message == "InstallStage" && text) {
        m_usStage = *text;
        // The programs start at once, within this message, so the launch tree must have been
        // handed over before. Relaying the same stage twice starts them twice.
        priStartStage();
    } else if (message == "LaunchTree" && data) {
        // Only the pointer is kept, so the tree must stay alive as long as further stages may be
        // relayed.
        m_pLaunchTree = static_cast<FPropList*>(data);
    } else if (message == "TargetDirectory" && text) {
        m_usTargetDirectory = *text;
    } else if (message == "ShellLinkFile" && data) {
        // Here data points to an array of strings, not to a single text; its first element is the
        // archive's location.
        priReadInstallList(static_cast<FWideString*>(data));
    } else if (message == "UninstallTree" && data) {
        priUninstall(static_cast<FPropList*>(data));
    }
    return false;
}

void FUiInstallShellLinks::priExpand(FWideString& text) const
{
    ReplaceAllTokens(text, FWideString("&quot;"), FWideString("\""));
    // Replaced before the folders, so an executable name that itself holds <TARGETDIR> is still
    // expanded by the loop below.
    ReplaceAllTokens(text, FWideString("<EXE>"), m_usTargetExeName);
    const std::pair<const char*, const FWideString*> folders[] = {
        {"<TARGETDIR>", &m_usTargetDirectory}, {"<DESKTOP>", &m_usDesktopURL},
        {"<TEMPDIR>", &m_usTempURL},           {"<STARTMENU>", &m_usProgramsURL},
        {"<STARTUP>", &m_usStartupURL},        {"<SYSTEMDIR>", &m_usSystemURL},
    };
    // The folders are kept as URLs, but targets, arguments and links need native paths.
    for (const auto& [token, url] : folders)
        ReplaceAllTokens(text, FWideString(token), NativeOf(*url));
}

void FUiInstallShellLinks::priReadInstallList(const FWideString* pair)
{
    // Just the parsed tree is replaced. Records read from an earlier list stay in m_links, and the
    // new ones are added behind them.
    DeletePropList(m_pInstallList);
    m_pInstallList = ReadInstallListAt(pair);
    if (!m_pInstallList)
        return;
    // Must be set before the loop, because priReadTemplate opens the archive at this location.
    m_usListLocation = pair[0];
    for (FPropList* list = m_pInstallList->GetFirstChild(); list; list = list->GetNext()) {
        if (list->GetName() == "DESKTOP_FILES") {
            m_desktopPlan.iconTheme = list->GetString(FWideString("Icons"), FWideString());
            m_desktopPlan.iconName = list->GetString(FWideString("IconName"), FWideString());
            m_desktopPlan.typesMember = list->GetString(FWideString("Types"), FWideString());
            m_desktopPlan.typesName = list->GetString(FWideString("TypesName"), FWideString());
            continue;
        }
        if (!(list->GetName() == "SHORTCUTS"))
            continue;
        for (FPropList* entry = list->GetFirstChild(); entry; entry = entry->GetNext()) {
            const FWideString os = entry->GetString(FWideString("Install_OS"), FWideString("AllWindows"));
            // "AllWindows" is accepted on whatever system this runs; another value has to equal
            // m_usOsName.
            if (!(os == "AllWindows" || os == m_usOsName))
                continue;
            ShortcutRecord record;
            record.target = entry->GetString(FWideString("Target_Name"), FWideString("Full Path to File"));
            FWideString link = entry->GetString(FWideString("Link"), FWideString("Link Location"));
            record.description = entry->GetString(FWideString("Desc"), FWideString("Description for .lnk"));
            record.arguments = entry->GetString(FWideString("Arguments"), FWideString());
            record.folder = entry->GetBool(FWideString("Folder"), false);
            record.fileName = entry->GetString(FWideString("FileName"), record.description);
            const FWideString templateName = entry->GetString(FWideString("Template"), FWideString());
            // An entry whose template cannot be used is dropped, not written with the generated
            // text instead. The other entries are still read.
            if (!templateName.IsEmpty() && !priReadTemplate(templateName, record.templateText)) {
                DebugTrace("FUiInstallShellLinks: the template %s does not read\n", templateName.GetNarrow());
                continue;
            }
            priExpand(record.target);
            priExpand(link);
            priExpand(record.arguments);
            // Done after the expansion, so that backslashes brought in by a placeholder are turned
            // as well. Target and arguments keep theirs, since there they may be meant literally.
            ReplaceAllTokens(link, FWideString("\\"), FWideString("/"));
            // Both names are checked before the path is built from one of them. A folder record
            // uses its link alone, so its names do not matter.
            if (!record.folder && (!IsUsableName(record.description) || !IsUsableName(record.fileName))) {
                DebugTrace("FUiInstallShellLinks: refusing the shortcut name %s\n",
                           Utf8FromWide(record.description).c_str());
                continue;
            }
            // For a folder the link is the whole path. For an entry, the link /home/u/Desktop and
            // the file name Editor give /home/u/Desktop/Editor.desktop.
            record.linkPath = link;
            if (!record.folder) {
                record.linkPath += "/";
                record.linkPath += record.fileName;
                record.linkPath += ".desktop";
            }
            m_links.push_back(record);
        }
    }
}

// Opens the list's location as a folder or, if it is a file, as a bundle. The caller must release
// the result, and null stands for any failure caught here.
FIFolder* FUiInstallShellLinks::priOpenArchive() const
{
    bool isFolder = false, exists = false;
    try {
        exists = !m_usListLocation.IsEmpty() && ExistsURL(m_usListLocation, isFolder);
    } catch (const FException&) {
        exists = false;
    }
    if (!exists)
        return nullptr;
    try {
        return isFolder ? OpenExistingFolder(m_usListLocation) : new FBundleFolder(m_usListLocation);
    } catch (const FException& e) {
        DebugTrace("FUiInstallShellLinks: no archive at %s (%s)\n", m_usListLocation.GetNarrow(),
                   e.GetMessage());
        return nullptr;
    }
}

bool FUiInstallShellLinks::priReadTemplate(const FWideString& name, std::string& text) const
{
    FIFolder* archive = priOpenArchive();
    FIFile* file = archive ? archive->OpenFile(name, kFileRead) : nullptr;
    bool ok = false;
    if (file) {
        try {
            // The size is checked before the buffer is allocated, and a short read counts as
            // failure. An empty file passes here but fails the marker test at the end.
            if (file->GetSize() <= kMaxTemplateBytes) {
                text.resize(static_cast<size_t>(file->GetSize()));
                ok = text.empty() ||
                     file->Read(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
            }
        } catch (const FException&) {
            ok = false;
        }
        file->Release();
    }
    if (archive)
        archive->Release();
    // A template names the program where the installers fill it in.
    return ok && text.find("@RB_DESKTOP_EXEC@") != std::string::npos;
}

// The gate for both creating and removing: a path must lie below the desktop, programs or startup
// folder and be reached without links. An unset root is skipped, so with none set every path is
// refused.
bool FUiInstallShellLinks::priIsInShortcutFolder(const FWideString& url) const
{
    for (const FWideString* root : {&m_usDesktopURL, &m_usProgramsURL, &m_usStartupURL}) {
        if (!root->IsEmpty() && IsUrlInside(url, *root) && IsLinkFreePathBelow(*root, url))
            return true;
    }
    return false;
}

bool FUiInstallShellLinks::priWriteEntry(ShortcutRecord& record)
{
    const FWideString url = UrlOfNative(record.linkPath);
    FUrlParts parts = UrlParts(url);
    if (parts.size() < 3 || !priIsInShortcutFolder(url))
        return false;
    FWideString name;
    // The last part of a URL is escaped, while the folder's methods take the plain file name.
    UnescapeURLChars(parts.back(), name);
    parts.pop_back();
    const FWideString folderUrl = JoinParts(parts, true);
    FIFolder* folder = OpenOrCreateFolder(folderUrl);
    if (!folder)
        return false;
    // An entry of that name is another program's, or the user's: it stays as it is.
    bool isFolder = false;
    if (folder->Exists(name, &isFolder)) {
        DebugTrace("FUiInstallShellLinks: keeping the existing %s\n", record.linkPath.GetNarrow());
        folder->Release();
        return false;
    }
    const std::string bytes = EntryText(record);
    // Desktops trust a launcher on the desktop only when it may be run.
    const bool executable = IsUrlInside(folderUrl, m_usDesktopURL);
    const bool written = WriteWholeFile(folder, name, bytes, executable);
    folder->Release();
    if (written) {
        // Taken from the bytes in memory, not read back from disk. Removal compares the file with
        // this digest and keeps one that was edited since.
        FSha256 digest;
        digest.Add(bytes.data(), bytes.size());
        record.sha = digest.FinishHex();
        record.size = bytes.size();
    }
    return written;
}

void FUiInstallShellLinks::priNoteLinks() const
{
    // Each entry and folder to make is named in the installation's record first: the entries
    // with what they will hold, the folders as planned.
    FPropList list(nullptr, "UNINSTALL_SHELL_LINKS");
    for (const ShortcutRecord& record : m_links) {
        const FWideString url = UrlOfNative(record.linkPath);
        // Starts as true, and a failed check leaves it so: a path whose state is unknown is not
        // noted as something this installation makes.
        bool isFolder = false, exists = true;
        try {
            exists = url.IsEmpty() || ExistsURL(url, isFolder);
        } catch (const FException&) {
            exists = true;
        }
        if (exists || !priIsInShortcutFolder(url))
            continue;
        FPropList* node = new FPropList(&list, "SHELL_LINK");
        node->AddProp(FWideString("Link_Name"), record.linkPath);
        node->SetBool(FWideString("Folder"), record.folder);
        if (!record.folder) {
            const std::string bytes = EntryText(record);
            FSha256 digest;
            digest.Add(bytes.data(), bytes.size());
            AddDigest(node, bytes.size(), digest.FinishHex());
        }
    }
    // These are borrowed pointers into the local list, which has to outlive the call that journals
    // them.
    std::vector<const FPropList*> nodes;
    for (const FPropList* node = list.GetFirstChild(); node; node = node->GetNext())
        nodes.push_back(node);
    NoteInInstallJournal("UNINSTALL_SHELL_LINKS", nodes);
}

void FUiInstallShellLinks::priCreateLinks()
{
    // Must run before anything is made, because it leaves out paths that already exist.
    priNoteLinks();
    // Records are handled in list order. A folder record should come before the entries inside it:
    // writing an entry creates its folder, which then counts as existing and is not recorded for
    // removal.
    for (ShortcutRecord& record : m_links) {
        if (!record.folder) {
            record.created = priWriteEntry(record);
            continue;
        }
        // Only a folder made here is recorded: an existing one is the user's.
        const FWideString url = UrlOfNative(record.linkPath);
        // The three shortcut folders themselves are refused, so that removal never gets a record
        // for one of them.
        if (!priIsInShortcutFolder(url) || FolderKey(url) == FolderKey(m_usDesktopURL) ||
            FolderKey(url) == FolderKey(m_usProgramsURL) || FolderKey(url) == FolderKey(m_usStartupURL))
            continue;
        if (FIFolder* existing = OpenExistingFolder(url)) {
            existing->Release();
            continue;
        }
        if (FIFolder* folder = OpenOrCreateFolder(url)) {
            record.created = true;
            folder->Release();
        }
    }
    // The icon and the type the entries name, and the caches that read the entries.
    if (!m_desktopPlan.IsEmpty() || std::any_of(m_links.begin(), m_links.end(), [](const ShortcutRecord& r) {
            return r.created && !r.folder;
        })) {
        FIFolder* archive = m_desktopPlan.IsEmpty() ? nullptr : priOpenArchive();
        DeletePropList(m_pDesktopFiles);
        // With an empty plan the archive is null.
        m_pDesktopFiles = InstallDesktopFiles(archive, m_desktopPlan);
        if (archive)
            archive->Release();
        // The receiver gets a pointer to a tree this object still owns and deletes on the next run
        // or in its destructor.
        if (RelayEvent* event = FindEvent(FWideString("ON_SEND_UNINSTALL_TREE")))
            event->Fire(m_pDesktopFiles);
    }
    // Without records no tree is sent. With records of which none was created, an empty tree still
    // goes out.
    if (m_links.empty())
        return;
    DeletePropList(m_pUninstallList);
    m_pUninstallList = new FPropList(nullptr, "UNINSTALL_SHELL_LINKS");
    for (const ShortcutRecord& record : m_links) {
        if (!record.created)
            continue;
        FPropList* node = new FPropList(m_pUninstallList, "SHELL_LINK");
        node->AddProp(FWideString("Link_Name"), record.linkPath);
        node->SetBool(FWideString("Folder"), record.folder);
        // What removal checks before it takes an entry or a folder away.
        if (record.folder)
            AddFolderIdentity(node, UrlOfNative(record.linkPath));
        else
            AddDigest(node, record.size, record.sha);
    }
    if (RelayEvent* event = FindEvent(FWideString("ON_SEND_UNINSTALL_TREE")))
        event->Fire(m_pUninstallList);
}

void FUiInstallShellLinks::priStartStage()
{
    if (!m_pLaunchTree)
        return;
    // Only programs of this installation are started: below the destination stamped for it,
    // reached without links.
    const FWideString root = TrustedInstallRoot(m_pLaunchTree);
    // Spans all launch lists of the stage, and refused programs do not count: three programs
    // started means two pauses, 400 ms together.
    bool first = true;
    for (FPropList* list = m_pLaunchTree->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == "LAUNCH_LIST"))
            continue;
        for (FPropList* entry = list->GetFirstChild(); entry; entry = entry->GetNext()) {
            if (!(entry->GetString(FWideString("RunTime"), FWideString("Install stage in which to launch")) ==
                  m_usStage))
                continue;
            const FWideString file =
                entry->GetString(FWideString("FileName"), FWideString("URL to Launch File"));
            const FWideString commandLine =
                entry->GetString(FWideString("CommandLine"), FWideString("command line parameters"));
            // All three tests must hold. An empty root refuses every program, and the link check
            // stops a path that lies below the root by name but leads elsewhere.
            if (root.IsEmpty() || !IsUrlInside(file, root) || !IsLinkFreePathBelow(root, file)) {
                DebugTrace("FUiInstallShellLinks: not starting %s\n", file.GetNarrow());
                continue;
            }
            if (!first) {
                if (Pause())
                    Pause()(kLaunchPauseMs);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(kLaunchPauseMs));
            }
            first = false;
            // The disk class starts a program with its arguments split, never through a shell.
            LaunchFileURL(file, commandLine.GetBuffer());
        }
    }
}

void FUiInstallShellLinks::priUninstall(FPropList* tree)
{
    // Entries first, then their folders, each only when it is still what was made:
    // an entry with its recorded content, a folder with its recorded identity and empty.
    std::vector<const FPropList*> entries, folders;
    for (FPropList* list = tree->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == "UNINSTALL_SHELL_LINKS"))
            continue;
        for (FPropList* entry = list->GetFirstChild(); entry; entry = entry->GetNext())
            (entry->GetBool(FWideString("Folder"), false) ? folders : entries).push_back(entry);
    }
    // From here on removal relies on the tree alone, and a later create message would find no
    // records.
    m_links.clear();
    // An entry goes only when it is still the text written for this installation's program.
    const FWideString root = RemovalRoot(tree);
    auto urlOf = [](const FPropList* entry) {
        return UrlOfNative(entry->GetString(FWideString("Link_Name"), FWideString("Native Path to Link")));
    };
    for (const FPropList* entry : entries) {
        const FWideString url = urlOf(entry);
        FUrlParts parts = UrlParts(url);
        if (parts.size() < 3 || !priIsInShortcutFolder(url))
            continue;
        FWideString name;
        UnescapeURLChars(parts.back(), name);
        const int n = name.GetLength();
        // The length test must come first, since the pointer is moved back by the 8 characters of
        // ".desktop". The digest shows the file is unchanged, the last test that it starts this
        // installation's program; failing either keeps it.
        if (n < 8 || !(FWideString(name.GetBuffer() + n - 8) == ".desktop") ||
            !MatchesRecordedDigest(entry, url) || !priIsEntryOfInstallation(url, root)) {
            DebugTrace("FUiInstallShellLinks: keeping %s\n", url.GetNarrow());
            continue;
        }
        parts.pop_back();
        if (FIFolder* folder = OpenExistingFolder(JoinParts(parts, true))) {
            folder->DeleteFile(name);
            folder->Release();
        }
    }
    // An entry being written when an installation was cut off left its temporary file beside it.
    for (const FPropList* entry : entries) {
        FUrlParts parts = UrlParts(urlOf(entry));
        if (parts.size() < 3)
            continue;
        parts.pop_back();
        const FWideString folder = JoinParts(parts, true);
        if (priIsInShortcutFolder(folder))
            RemoveInstallerTemps(folder);
    }
    // Comes after the entries because a folder is removed only when empty.
    for (const FPropList* entry : folders) {
        const FWideString url = FolderKey(urlOf(entry));
        if (!priIsInShortcutFolder(url) || url == FolderKey(m_usDesktopURL) ||
            url == FolderKey(m_usProgramsURL) || url == FolderKey(m_usStartupURL) ||
            !IsRemovableFolderNode(tree, entry, url))
            continue;
        RemoveFolderIfEmpty(url);
    }
    // The icon and the type go with the entries that name them, and the caches follow.
    RemoveDesktopFiles(tree);
}

// Any failure to read leaves the text empty. That has no TryExec line, so the answer is false and
// the entry stays.
bool FUiInstallShellLinks::priIsEntryOfInstallation(const FWideString& url, const FWideString& root) const
{
    FIFile* file = nullptr;
    try {
        file = OpenFileURL(url, kFileRead);
    } catch (const FException&) {
        file = nullptr;
    }
    if (!file)
        return false;
    std::string text;
    try {
        if (file->GetSize() <= kMaxEntryBytes) {
            text.resize(static_cast<size_t>(file->GetSize()));
            if (!text.empty() &&
                file->Read(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
                text.clear();
        }
    } catch (const FException&) {
        text.clear();
    }
    file->Release();
    return IsEntryOfInstallation(text, root);
}

bool RegisterInstallShellLinks(FIUiObjectFactory* factory)
{
    return RegisterInstallerCreator<FUiInstallShellLinks>(factory, "SHELL_LINK");
}
