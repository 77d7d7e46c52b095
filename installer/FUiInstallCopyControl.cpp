/*
 * Carries out an installation in steps driven by messages and ticks. A message starts the copy:
 * the install list becomes flat file entries, and each tick then opens one entry or copies one
 * chunk of it. A file is written under a temporary name, noted in the journal if it is to be
 * uninstalled, and renamed into place, with an earlier file set aside. However the copy ends, the
 * current files are released, the asides are dropped or put back, and the recorded lists are sent
 * before the closing event. m_iIndex and m_iRemaining say where the copy stands.
 */
#include "FUiInstallCopyControl.h"

#include <algorithm>

#include "FBundleFolder.h"
#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FLinkFreePath.h"
#include "FPropList.h"
#include "FUiObjectFactory.h"
#include "FUiStyles.h"
#include "FXmlParser.h"
#include "InstallerJournal.h"
#include "InstallerPaths.h"
#include "InstallerRecord.h"
#include "StorageClassRegistry.h"

namespace
{

// Folder groups deeper than this are refused: a linked folder could loop.
constexpr int kMaxFolderDepth = 32;

// The constructor registers events from this list, and the firing code skips an event that
// FindEvent does not return, so a new event must be added here as well.
const char* const kCopyControlEvents[] = {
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
    "ON_DELETE_ERROR",
    "ON_SEND_AUTO_LAUNCH_EXE_NAME",
    // Ours: the copy ended early; the lists of what was done have been sent.
    "ON_COPY_FAILED",
    // Ours: the user stopped the copy; the lists of what was done have been sent.
    "ON_COPY_CANCELLED",
};

const char* const kListKeys[] = {"Bundle", "Folder", "Name", "Style", "SwitchedStyle"};
const char* const kGroupKeys[] = {"Name", "Filename", "AutoLaunchExe", "Style", "SwitchedStyle"};
const char* const kTargetKeys[] = {"Name",     "Install_OS",   "DestDir",   "DestFileName",
                                   "Language", "Uninstall",    "TargetExe", "AutoLaunchExe",
                                   "Style",    "SwitchedStyle"};
const char* const kLaunchKeys[] = {"Name", "RunTime", "CommandLine", "Style", "SwitchedStyle"};

// An unknown key stops the installation, because a misspelled "DestDir" or "Uninstall" would
// otherwise be passed over and its default used. The exception is caught in priStartCopy and shown
// as the copy's error. N is deduced, so a new key only needs a place in its table.
template <size_t N>
void CheckKeys(FPropList* node, const char* const (&known)[N])
{
    for (FPropPair* pair = node->GetFirstProp(); pair; pair = pair->GetNext()) {
        const bool isKnown = std::any_of(std::begin(known), std::end(known),
                                         [&](const char* key) { return pair->GetName() == key; });
        if (isKnown)
            continue;
        FWideString text("The install list has an unknown key \"");
        text += pair->GetName();
        text += "\" in ";
        text += node->GetName();
        text += ".";
        throw FExceptionUiScript(Utf8FromWide(text).c_str());
    }
}

bool IsStyleElement(FPropList* node)
{
    return node->GetName() == "STYLE" || node->GetName() == "SWITCHED_STYLE";
}

// priExpand pairs these with its folders by index, so both lists must keep the same order.
const char* const kPlaceholders[] = {"<TARGETDIR>", "<TEMPDIR>", "<SYSTEMDIR>", "<EXTENSIONS>"};

// Checked before expansion: an expanded folder may hold "<" and ">" of its own.
bool HasUnknownPlaceholder(const FWideString& text)
{
    const std::u16string units(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
    // Each "<" is matched with the next ">" and the piece between them must be a known token.
    // "<TARGETDIR>/bin" passes, "<TARGETDIR>/<OTHER>" fails on its second token, and a "<" that is
    // never closed counts as ordinary text.
    for (size_t open = units.find(u'<'); open != std::u16string::npos; open = units.find(u'<', open + 1)) {
        const size_t close = units.find(u'>', open);
        if (close == std::u16string::npos)
            return false;
        const std::u16string token = units.substr(open, close - open + 1);
        const bool known = std::any_of(std::begin(kPlaceholders), std::end(kPlaceholders),
                                       [&](const char* name) { return FWideString(token.c_str()) == name; });
        if (!known)
            return true;
    }
    return false;
}

[[noreturn]] void ThrowListError(const char* what, const FWideString& value)
{
    FWideString text(what);
    text += " \"";
    text += value;
    text += "\"";
    throw FExceptionUiScript(Utf8FromWide(text).c_str());
}

// Lets a unique_ptr hold a counted object, so that an exception on the way out still releases it.
struct Released {
    template <class T>
    void operator()(T* object) const
    {
        if (object)
            object->Release();
    }
};

} // namespace

// Goes through the text once and builds the result apart from it, so a replacement that holds the
// token is not expanded again: replacing "a" by "aa" in "aba" gives "aabaa" and ends. An empty
// token would match everywhere without moving on, hence the early return.
void ReplaceAllTokens(FWideString& text, const FWideString& token, const FWideString& replacement)
{
    const int tokenLength = token.GetLength();
    if (tokenLength == 0)
        return;
    std::u16string result;
    const char16_t* units = text.GetBuffer();
    const int length = text.GetLength();
    int i = 0;
    while (i < length) {
        if (i + tokenLength <= length &&
            FWideString::priCompareUnits(units + i, token.GetBuffer(), tokenLength) == 0) {
            result.append(replacement.GetBuffer(), static_cast<size_t>(replacement.GetLength()));
            i += tokenLength;
            continue;
        }
        result.push_back(units[i]);
        ++i;
    }
    text = FWideString(result.c_str());
}

FUiInstallCopyControl::FUiInstallCopyControl(const char* typeName) : FUiObject(typeName)
{
    for (const char* name : kCopyControlEvents)
        AddEvent(FWideString(name));
    // Stands until a "TargetDirectory" message brings the user's choice.
    m_usTargetDirectory = DefaultDestinationUrl();
}

FUiInstallCopyControl::~FUiInstallCopyControl()
{
    // Must come before the rest of the teardown: it closes the file being written and removes its
    // temporary copy, which needs the destination folder still open.
    priReleaseCurrent(true);
    if (m_pArchive)
        m_pArchive->Release();
    DeletePropList(m_pInstallList);
    DeletePropList(m_pFilesRoot);
    DeletePropList(m_pFoldersRoot);
    DeletePropList(m_pLaunchRoot);
}

bool FUiInstallCopyControl::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    // The file is opened only to learn its URL. That URL later leads to the archive, or to the
    // folder in which loose files and the update list lie.
    if (FIFile* file = app ? app->OpenScriptFile(FWideString(kInstallListName)) : nullptr) {
        m_usContainerURL = file->GetURL();
        file->Release();
    }
    if (app && !m_bSystemForced) {
        app->GetOsName(m_usOsName);
        // Both editions share one name, so list entries for "Windows98" also match the second one.
        if (m_usOsName == "Windows98_SE")
            m_usOsName = "Windows98";
        if (m_usOsName.IsEmpty())
            m_usOsName = kSystemName;
    }
    return true;
}

void FUiInstallCopyControl::SetSystemForTest(const FWideString& osName, const FWideString& systemURL,
                                             const FWideString& tempURL)
{
    // From here on InitUiObject leaves the system name alone and priTakeSpecialFolders leaves the
    // folders alone, whichever order the calls come in.
    m_bSystemForced = true;
    m_usOsName = osName;
    m_usSystemURL = systemURL;
    m_usTempURL = tempURL;
}

// Takes over the tree: it is deleted when another list replaces it or when this object goes.
void FUiInstallCopyControl::SetInstallList(FPropList* root)
{
    DeletePropList(m_pInstallList);
    m_pInstallList = root;
}

void FUiInstallCopyControl::priTakeSpecialFolders()
{
    if (m_bSystemForced)
        return;
    m_usSystemURL = SpecialFolderUrl(kSpecialPathSystemRoot);
    m_usTempURL = SpecialFolderUrl(kSpecialPathTemp);
    m_usExtensionsURL = SpecialFolderUrl(7);
}

// Makes only the roots that are not there yet. Records already gathered survive, so priStartCopy
// and priSendLists can call this at any time.
void FUiInstallCopyControl::priCreateRoots()
{
    if (!m_pFilesRoot)
        m_pFilesRoot = new FPropList(nullptr, "UNINSTALL_FILES");
    if (!m_pFoldersRoot)
        m_pFoldersRoot = new FPropList(nullptr, "UNINSTALL_FOLDERS");
    if (!m_pLaunchRoot)
        m_pLaunchRoot = new FPropList(nullptr, "LAUNCH_LIST");
}

// The caller releases the folder it gets. An archive counts only if it holds the install list;
// otherwise the folder around the container's URL is opened, and null comes back when that is not
// possible either.
FIFolder* FUiInstallCopyControl::priOpenSourceRoot()
{
    if (m_usContainerURL.IsEmpty())
        return nullptr;
    // The script storage names the archive's container (the installer itself), or
    // the list's own file when the installer runs beside loose files.
    FIFolder* archive = nullptr;
    try {
        archive = new FBundleFolder(m_usContainerURL);
        if (archive->Exists(FWideString(kInstallListName), nullptr))
            return archive;
    } catch (const FException& e) {
        DebugTrace("FUiInstallCopyControl: no archive in %s (%s)\n", m_usContainerURL.GetNarrow(),
                   e.GetMessage());
    }
    // Reached with an open archive when it lacks the install list or the lookup threw. If the
    // constructor threw, the pointer is still null.
    if (archive)
        archive->Release();
    FUrlParts parts = UrlParts(m_usContainerURL);
    if (parts.size() < 3)
        return nullptr;
    // Dropping the last part turns the URL of a file into that of its folder.
    parts.pop_back();
    return OpenExistingFolder(JoinParts(parts, true));
}

void FUiInstallCopyControl::priOpenInstallList()
{
    DeletePropList(m_pInstallList);
    FIFolder* root = priOpenSourceRoot();
    if (!root)
        return;
    try {
        FXmlParser parser;
        m_pInstallList = parser.ParseFile(root, FWideString(kInstallListName));
    } catch (const FException& e) {
        DebugTrace("FUiInstallCopyControl: the install list does not read: %s (%s)\n", e.GetDescription(),
                   e.GetMessage());
        // A list that does not read is treated as a missing one; the user hears of it only when
        // priStartCopy finds no list and fails the copy.
        m_pInstallList = nullptr;
    }
    root->Release();
}

// The message decides what data points to: an FWideString for "TargetDirectory" and "Language", an
// FPropList for "UninstallTree". The casts are unchecked, so a sender must keep to this. Null is
// ignored for these three, the other messages do not look at data, and the answer is true even for
// an unknown message.
bool FUiInstallCopyControl::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        // Without a container there is no list to open. The roots are not made here then, but
        // priStartCopy makes them if a copy is started after SetInstallList.
        if (m_usContainerURL.IsEmpty())
            return true;
        priOpenInstallList();
        priTakeSpecialFolders();
        priCreateRoots();
        return true;
    }
    if (message == "we're goin' bye-bye") {
        // The window was closed or the program asked to quit mid-copy: nothing may stay
        // half installed, so the copy ends as Cancel ends it. Nothing may escape the teardown.
        try {
            priCancelCopy();
        } catch (const FException& e) {
            DebugTrace("FUiInstallCopyControl: the copy was not taken back: %s (%s)\n", e.GetDescription(),
                       e.GetMessage());
        } catch (...) {
            DebugTraceText("FUiInstallCopyControl: the copy was not taken back\n");
        }
        return true;
    }
    if (message == "TargetDirectory") {
        if (data)
            m_usTargetDirectory = *static_cast<FWideString*>(data);
        return true;
    }
    if (message == "Language") {
        if (data)
            m_usLanguage = *static_cast<FWideString*>(data);
        return true;
    }
    if (message == "CopyFiles") {
        m_bUpdateMode = false;
        priStartCopy();
        return true;
    }
    if (message == "CopyUpdateFiles") {
        m_bUpdateMode = true;
        priStartCopy();
        return true;
    }
    if (message == "UninstallTree") {
        if (data)
            priUninstall(static_cast<FPropList*>(data));
        return true;
    }
    if (message == "CancelCopy") {
        priCancelCopy();
        return true;
    }
    return true;
}

void FUiInstallCopyControl::priCancelCopy()
{
    // Nothing is left to cancel before a copy starts or after it has ended, so a late "CancelCopy"
    // or the closing of the window does not undo a finished installation.
    if (m_iRemaining <= 0)
        return;
    priReleaseCurrent(true);
    // Set before any event fires, so that a tick arriving meanwhile finds no work.
    m_iRemaining = 0;
    // Has to come before the lists are sent: putting an earlier file back also removes the record
    // of the file that had replaced it, and a record sent too early would let the uninstaller
    // delete the user's own file.
    priRestoreAsides();
    priSendLists();
    if (RelayEvent* event = FindEvent(FWideString("ON_COPY_CANCELLED")))
        event->Fire(nullptr);
}

void FUiInstallCopyControl::priExpand(FWideString& text) const
{
    // In the order of kPlaceholders. The folders are kept as URLs and go into the text as native
    // paths.
    const FWideString folders[] = {m_usTargetDirectory, m_usTempURL, m_usSystemURL, m_usExtensionsURL};
    for (size_t i = 0; i < std::size(kPlaceholders); ++i)
        ReplaceAllTokens(text, FWideString(kPlaceholders[i]), NativeOf(folders[i]));
}

void FUiInstallCopyControl::ReadFileList()
{
    m_entries.clear();
    if (!m_pInstallList)
        return;
    for (FPropList* list = m_pInstallList->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == "FILELIST"))
            continue;
        CheckKeys(list, kListKeys);
        m_bSourceIsArchive = list->GetBool(FWideString("Bundle"), true);
        m_usSourceFolderName = list->GetString(FWideString("Folder"), FWideString());
        // An update list beside the installer may be anyone's: only the archive is trusted.
        if (m_bUpdateMode && !m_bSourceIsArchive)
            throw FExceptionUiScript("An update list may only copy files of the installer's own archive.");
        // The name is added as a single step below the installer's folder, so it has to be one
        // plain entry name.
        if (!m_bSourceIsArchive && !IsPlainEntryName(m_usSourceFolderName))
            ThrowListError("The install list names an unsafe source folder", m_usSourceFolderName);
        for (FPropList* group = list->GetFirstChild(); group; group = group->GetNext()) {
            if (IsStyleElement(group))
                continue;
            CheckKeys(group, kGroupKeys);
            const bool folderGroup = group->GetName() == "FOLDER";
            const bool groupAutoLaunch = group->GetBool(FWideString("AutoLaunchExe"), false);
            for (FPropList* target = group->GetFirstChild(); target; target = target->GetNext())
                priReadTarget(target, group, folderGroup, groupAutoLaunch);
        }
    }
}

// Checks one target and turns it into one or more entries. A target for another language is
// skipped without a word, but a bad name or folder throws and so ends the whole copy before its
// first file is opened.
void FUiInstallCopyControl::priReadTarget(FPropList* target, FPropList* group, bool folderGroup,
                                          bool groupAutoLaunch)
{
    CheckKeys(target, kTargetKeys);
    const FWideString installOS = target->GetString(FWideString("Install_OS"), FWideString("All"));
    const FWideString language = target->GetString(FWideString("Language"), FWideString("All"));
    if (!(installOS == m_usOsName || installOS == "AllWindows"))
        return;
    if (!(language == m_usLanguage || language == "All"))
        return;

    InstallFileRecord entry;
    entry.m_installOS = installOS;
    entry.m_fileName = group->GetString(FWideString("Filename"), FWideString("FileName"));
    if (!IsPlainEntryName(entry.m_fileName))
        ThrowListError("The install list names an unsafe file", entry.m_fileName);
    entry.m_destFileName =
        target->GetString(FWideString("DestFileName"), FWideString(), &entry.m_bDestNameGiven);
    // The flag tells a name that was not given, where the source name is used, from one given but
    // unusable, which is an error.
    if (entry.m_bDestNameGiven && !IsPlainEntryName(entry.m_destFileName))
        ThrowListError("The install list names an unsafe file", entry.m_destFileName);

    FWideString destDir = target->GetString(FWideString("DestDir"), FWideString());
    if (HasUnknownPlaceholder(destDir))
        ThrowListError("The install list has an unknown placeholder in", destDir);
    priExpand(destDir);
    // Lists written for the other platform separate folders with "\".
    ReplaceAllTokens(destDir, FWideString("\\"), FWideString("/"));
    entry.m_destFolderPath = destDir;
    FWideString destURL;
    try {
        // A path that cannot be converted and one that throws both leave the URL empty, so the
        // test below reports them in the same way as a folder outside the destination.
        if (!NativePathToURL(destDir, destURL))
            destURL.Clear();
    } catch (const FException&) {
        destURL.Clear();
    }
    if (destURL.IsEmpty() || !IsUrlInside(destURL, m_usTargetDirectory))
        ThrowListError("The install list names a folder outside the destination:", destDir);
    entry.m_destFolderURL = JoinParts(UrlParts(destURL), true);
    entry.m_bUninstall = target->GetBool(FWideString("Uninstall"), true);
    entry.m_bFolderGroup = folderGroup;
    entry.m_bTargetExe = target->GetBool(FWideString("TargetExe"), false);
    // The group's setting is only the default; a target that has the key itself overrides it.
    entry.m_bAutoLaunch = target->GetBool(FWideString("AutoLaunchExe"), groupAutoLaunch);
    entry.m_runTime = "Never";

    if (entry.m_bTargetExe) {
        // The handlers get pointers to local copies, so whatever they do to the text does not
        // reach the entry.
        FWideString name = entry.m_bDestNameGiven ? entry.m_destFileName : entry.m_fileName;
        if (RelayEvent* event = FindEvent(FWideString("ON_SEND_TARGET_EXE_NAME")))
            event->Fire(&name);
        FWideString folder = entry.m_destFolderURL;
        if (RelayEvent* event = FindEvent(FWideString("ON_SEND_TARGET_EXE_FOLDER")))
            event->Fire(&folder);
    }
    if (entry.m_bAutoLaunch) {
        // The name the file is stored under, so that the program is found where it is.
        FWideString url =
            ChildUrl(entry.m_destFolderURL, entry.m_bDestNameGiven ? entry.m_destFileName : entry.m_fileName);
        if (RelayEvent* event = FindEvent(FWideString("ON_SEND_AUTO_LAUNCH_EXE_NAME")))
            event->Fire(&url);
    }

    if (!target->GetFirstChild()) {
        priAddEntry(entry);
        return;
    }
    // Each child makes an entry of its own with its own run time and command line. A target with
    // two children is therefore copied twice, and priFinishEntry must cope with finding its own
    // earlier copy.
    for (FPropList* launch = target->GetFirstChild(); launch; launch = launch->GetNext()) {
        CheckKeys(launch, kLaunchKeys);
        entry.m_runTime = launch->GetString(FWideString("RunTime"), FWideString("Never"));
        entry.m_commandLine = launch->GetString(FWideString("CommandLine"), FWideString());
        priExpand(entry.m_commandLine);
        priAddEntry(entry);
    }
}

// Adds a single file as it is, or walks a folder group and adds an entry for each file found. The
// walk uses the one entry as its working state: m_subPath and m_fileName are changed on the way
// down and put back at the end, so the caller can go on with its next folder or launch child.
void FUiInstallCopyControl::priAddEntry(InstallFileRecord& entry)
{
    if (!entry.m_bFolderGroup) {
        m_entries.push_back(entry);
        return;
    }
    const FWideString savedSubPath = entry.m_subPath;
    const FWideString savedName = entry.m_fileName;
    if (!entry.m_subPath.IsEmpty())
        entry.m_subPath += "/";
    entry.m_subPath += entry.m_fileName;
    // A path of n names has n - 1 separators, so 32 names (31 separators) still pass and a
    // thirty-third is refused. The test comes before the folder is opened, which ends a loop of
    // links.
    if (std::count(entry.m_subPath.GetBuffer(), entry.m_subPath.GetBuffer() + entry.m_subPath.GetLength(),
                   u'/') >= kMaxFolderDepth)
        ThrowListError("The install list's folder is too deep:", entry.m_subPath);
    // A folder that does not open adds no entries.
    std::unique_ptr<FIFolder, Released> folder(priOpenSourceFolder(entry.m_subPath));
    if (folder) {
        std::vector<FWideString> folders, files;
        folder->ListFolders(folders);
        folder->ListFiles(files);
        for (const FWideString& name : folders) {
            entry.m_fileName = name;
            priAddEntry(entry);
        }
        for (const FWideString& name : files) {
            // Archive members below the group's folder come with their own sub-path.
            if (!IsPlainRelativePath(name))
                ThrowListError("The installer's archive holds an unsafe name:", name);
            InstallFileRecord file = entry;
            FWideString before, after;
            FWideString rest = name;
            // Moves the folders in the member's name over to the sub-path, leaving only the file
            // name. In a group "a", the member "b/c/d.txt" ends with sub-path "a/b/c" and name
            // "d.txt".
            while (rest.Split(u"/", before, after)) {
                file.m_subPath += "/";
                file.m_subPath += before;
                rest = after;
            }
            file.m_fileName = rest;
            file.m_bFolderGroup = false;
            m_entries.push_back(file);
        }
    }
    entry.m_subPath = savedSubPath;
    entry.m_fileName = savedName;
}

// Returns a folder the caller must release, or null. In the archive the sub-path is opened in one
// go below its root; beside loose files a URL is built from the container's folder, the list's
// source folder and the pieces of the sub-path.
FIFolder* FUiInstallCopyControl::priOpenSourceFolder(const FWideString& subPath)
{
    if (m_bSourceIsArchive) {
        FIFolder* root = priOpenSourceRoot();
        if (!root || subPath.IsEmpty())
            return root;
        FIFolder* sub = root->OpenSubFolder(subPath, false);
        root->Release();
        return sub;
    }
    FUrlParts parts = UrlParts(m_usContainerURL);
    if (parts.size() < 3)
        return nullptr;
    parts.pop_back();
    FWideString escaped;
    EscapeURLChars(m_usSourceFolderName, escaped);
    parts.push_back(escaped);
    std::vector<FWideString> pieces;
    if (!subPath.IsEmpty())
        SplitString(subPath, pieces, FWideString("/"));
    for (const FWideString& piece : pieces) {
        // Escaped piece by piece, after the split, so that a special character in a name cannot be
        // read as part of the URL's structure.
        EscapeURLChars(piece, escaped);
        parts.push_back(escaped);
    }
    return OpenExistingFolder(JoinParts(parts, true));
}

void FUiInstallCopyControl::priStartCopy()
{
    // A copy still under way is let go first, so that its temporary file is closed and deleted
    // before the destination is cleared.
    priReleaseCurrent(true);
    // A copy that was cut off here before gets its earlier files back and its pieces cleared.
    ClearInterruptedCopy(m_usTargetDirectory);
    m_iIndex = 0;
    m_iStartAttempts = 0;
    m_missingFolders.clear();
    priCreateRoots();
    if (m_bUpdateMode) {
        // An update reads its own list afresh at every start, in place of the install list held so
        // far.
        DeletePropList(m_pInstallList);
        FUrlParts parts = UrlParts(m_usContainerURL);
        if (parts.size() >= 3) {
            parts.pop_back();
            if (FIFolder* folder = OpenExistingFolder(JoinParts(parts, true))) {
                try {
                    FXmlParser parser;
                    m_pInstallList = parser.ParseFile(folder, FWideString(kUpdateListName));
                } catch (const FException&) {
                    m_pInstallList = nullptr;
                }
                folder->Release();
            }
        }
        if (!m_pInstallList) {
            // No update list means there is nothing to update. This is a normal end and reports
            // completion, while a missing install list below is an error.
            m_iRemaining = m_iTotal = 0;
            priFinishCopy();
            return;
        }
    } else if (!m_pInstallList) {
        priFailCopy(FWideString("The installer's list of files is missing or damaged."));
        return;
    }
    try {
        // Styles are applied first, because ReadFileList then reads the keys from the nodes
        // themselves.
        ApplyStyles(m_pInstallList->GetFirstChild());
        ReadFileList();
    } catch (const FException& e) {
        // Entries read before the bad one are dropped, so none of a faulty list is ever copied.
        m_entries.clear();
        priFailCopy(WideFromUtf8(e.GetMessage()));
        return;
    }
    if (!m_bUpdateMode || !m_entries.empty()) {
        if (RelayEvent* event = FindEvent(FWideString("ON_START_COPY")))
            event->Fire(nullptr);
    }
    // From here on ticks find work. m_iTotal stays fixed for the progress fraction while
    // m_iRemaining counts down.
    m_iTotal = m_iRemaining = static_cast<int>(m_entries.size());
    // An empty update list has nothing to announce; an empty install list still reports its start.
    if (m_bUpdateMode && m_entries.empty()) {
        priFinishCopy();
        return;
    }
    double zero = 0.0;
    if (RelayEvent* event = FindEvent(FWideString("ON_PROGRESS")))
        event->Fire(&zero);
    FWideString os = m_usOsName, sys = m_usSystemURL, tar = m_usTargetDirectory;
    if (RelayEvent* event = FindEvent(FWideString("ON_SEND_DEBUG_OS")))
        event->Fire(&os);
    if (RelayEvent* event = FindEvent(FWideString("ON_SEND_DEBUG_SYS")))
        event->Fire(&sys);
    if (RelayEvent* event = FindEvent(FWideString("ON_SEND_DEBUG_TAR")))
        event->Fire(&tar);
    if (m_entries.empty())
        priFinishCopy();
}

int FUiInstallCopyControl::GetNextTickMs()
{
    // One step of the copy a tick.
    return m_iRemaining > 0 && m_iIndex < static_cast<int>(m_entries.size()) ? 0 : kNoTickDue;
}

void FUiInstallCopyControl::Tick(int)
{
    if (m_iRemaining <= 0 || m_iIndex >= static_cast<int>(m_entries.size()))
        return;
    try {
        // An open source file marks an entry in progress. The first tick of an entry opens its
        // files and the following ones copy a chunk each; priReleaseCurrent clears the pointer, so
        // the next tick starts the next entry or tries the same one again.
        if (!m_pSourceFile)
            priStartEntry();
        else
            priCopyChunk();
    } catch (const FException& e) {
        // Nothing may leave a tick half done: the copy ends with its error shown.
        priFailCopy(WideFromUtf8(e.GetMessage()));
    } catch (...) {
        priFailCopy(FWideString("Some kind of problem copying files during install!"));
    }
}

// With sub-path "a/b" and file "c.txt" this gives "a/b/c.txt", the full name of an archive member
// and the one shown in error texts.
FWideString FUiInstallCopyControl::priSourceName(const InstallFileRecord& entry) const
{
    FWideString name = entry.m_subPath;
    if (!name.IsEmpty())
        name += "/";
    name += entry.m_fileName;
    return name;
}

// Walks from the outermost folder inwards and notes each one that does not exist yet. It must run
// before priStartEntry creates them, as afterwards the installation's folders could not be told
// from the user's.
void FUiInstallCopyControl::priNoteMissingFolders(const FWideString& destURL)
{
    const FUrlParts parts = UrlParts(destURL);
    if (parts.size() < 3)
        return;
    FUrlParts prefix(parts.begin(), parts.begin() + 2);
    // The first two parts are the base and are not checked, and the last part is the file itself.
    // For parts s, h, a, b, f.txt the folders checked are a and then a/b.
    for (size_t i = 2; i + 1 < parts.size(); ++i) {
        prefix.push_back(parts[i]);
        const FWideString url = JoinParts(prefix, true);
        if (FIFolder* folder = OpenExistingFolder(url)) {
            folder->Release();
            continue;
        }
        // Names differing in case are different folders here, and each must be removable.
        if (std::find(m_missingFolders.begin(), m_missingFolders.end(), url) == m_missingFolders.end())
            m_missingFolders.push_back(url);
    }
}

// Opens the source and a temporary destination file for the current entry, leaving the bytes to
// later ticks. The source comes first, so a member that cannot be read makes no folder or file at
// the destination.
void FUiInstallCopyControl::priStartEntry()
{
    InstallFileRecord& entry = m_entries[static_cast<size_t>(m_iIndex)];
    FUrlParts destParts = UrlParts(entry.m_destFolderURL);
    std::vector<FWideString> pieces;
    if (!entry.m_subPath.IsEmpty())
        SplitString(entry.m_subPath, pieces, FWideString("/"));
    FWideString escaped;
    for (const FWideString& piece : pieces) {
        EscapeURLChars(piece, escaped);
        destParts.push_back(escaped);
    }
    const FWideString destFolderURL = JoinParts(destParts, true);
    m_usDestName = entry.m_bDestNameGiven ? entry.m_destFileName : entry.m_fileName;
    entry.m_destURL = ChildUrl(destFolderURL, m_usDestName);
    // Only folders added by this call go to the journal. On a second attempt, or for a further
    // file in the same folder, they are already in the list and nothing new is passed on.
    const size_t noted = m_missingFolders.size();
    priNoteMissingFolders(entry.m_destURL);
    // Named in the installation's record before the copy makes them.
    NotePlannedFolders("UNINSTALL_FOLDERS",
                       std::vector<FWideString>(m_missingFolders.begin() + static_cast<std::ptrdiff_t>(noted),
                                                m_missingFolders.end()));

    const FWideString from = priSourceName(entry);
    try {
        // The archive stays open for the whole copy; its members are found by their full names.
        if (m_bSourceIsArchive && !m_pArchive)
            m_pArchive = priOpenSourceRoot();
        else if (!m_bSourceIsArchive)
            m_pSourceFolder = priOpenSourceFolder(entry.m_subPath);
        FIFolder* source = m_bSourceIsArchive ? m_pArchive : m_pSourceFolder;
        if (!source) {
            FWideString text;
            text.Format("Unable to open source or destination folder! %s\n",
                        entry.m_destFolderURL.GetNarrow());
            throw FException(Utf8FromWide(text).c_str());
        }
        // The archive is opened at its root, so the member's full name is needed. A loose source
        // folder was opened with its sub-path, so the bare file name is enough.
        m_pSourceFile = source->OpenFile(m_bSourceIsArchive ? from : entry.m_fileName, kFileRead);
        if (!m_pSourceFile)
            throw FException("Unable to open source or destination file!");
    } catch (const FException& e) {
        DebugTrace("Caught unhandled FException: %s (%s)\n", e.GetDescription(), e.GetMessage());
        // Clears the half-opened state so that the next tick comes back to this function and not
        // to priCopyChunk. The archive is not closed by this and serves the next attempt too.
        priReleaseCurrent(true);
        // The next tick tries again, a few times only: a member that is not there stays away.
        if (++m_iStartAttempts < kMaxStartAttempts)
            return;
        FWideString text("Error copying from ");
        text += from;
        text += " to ";
        text += NativeOf(entry.m_destURL);
        text += ": the installer's copy of the file cannot be read.";
        priFailCopy(text);
        return;
    }
    // The count belongs to a single entry; the next one gets its full number of attempts.
    m_iStartAttempts = 0;

    // A folder the owner may not write is refused even where the system would let us.
    if (!IsWritableFolderPath(destFolderURL)) {
        FWideString text("The folder ");
        text += NativeOf(destFolderURL);
        text += " cannot be written: choose another destination.";
        priFailCopy(text);
        return;
    }
    // The copy goes to a temporary file beside its place and is put there only when whole.
    m_pDestFolder = OpenOrCreateFolder(destFolderURL);
    if (m_pDestFolder)
        m_pTempFile = m_pDestFolder->CreateTempFile(FWideString(kCopyTempPrefix), m_usTempName);
    // Covers a folder that could not be opened as well, since the temporary file then stays null.
    if (!m_pTempFile) {
        FWideString text("Error copying from ");
        text += from;
        text += " to ";
        text += NativeOf(entry.m_destURL);
        text += ": the destination folder cannot be written.";
        priFailCopy(text);
        return;
    }
    m_iBytesLeft = m_pSourceFile->GetSize();
    m_iBytesDone = 0;
    m_digest = FSha256();
    // An empty file needs no chunk and is put in place within this tick.
    if (m_iBytesLeft == 0)
        priFinishEntry();
}

// Copies one chunk, or what is left if that is less. The length to copy was fixed when the entry
// was opened, so a source that ends early is an error and not a shorter file.
void FUiInstallCopyControl::priCopyChunk()
{
    const InstallFileRecord& entry = m_entries[static_cast<size_t>(m_iIndex)];
    const int n = static_cast<int>(std::min<uint64_t>(kChunkSize, m_iBytesLeft));
    m_buffer.resize(kChunkSize);
    int got = 0;
    // One read may give less than asked for, so it is repeated until the chunk is full or nothing
    // more comes.
    while (got < n) {
        const int some = m_pSourceFile->ReadSome(m_buffer.data() + got, n - got);
        if (some <= 0)
            break;
        got += some;
    }
    // priFailCopy releases the open files and ends the copy, so each use must be followed by a
    // return.
    auto fail = [&](const char* why) {
        FWideString text("Error copying from ");
        text += priSourceName(entry);
        text += " to ";
        text += NativeOf(entry.m_destURL);
        text += why;
        priFailCopy(text);
    };
    if (got < n) {
        fail(": the installer's copy of the file is cut short.");
        return;
    }
    try {
        m_pTempFile->Write(m_buffer.data(), n);
    } catch (const FException&) {
        fail(": the file could not be written (is the disk full?).");
        return;
    }
    // Added only after the write succeeded, so the digest and m_iBytesDone cover exactly the bytes
    // handed to the temporary file.
    m_digest.Add(m_buffer.data(), static_cast<size_t>(n));
    m_iBytesDone += static_cast<uint64_t>(n);
    m_iBytesLeft -= static_cast<uint64_t>(n);
    if (m_iBytesLeft == 0)
        priFinishEntry();
}

void FUiInstallCopyControl::priFinishEntry()
{
    const InstallFileRecord& entry = m_entries[static_cast<size_t>(m_iIndex)];
    // Taken once, as FinishHex starts the digest over.
    const std::string sha = m_digest.FinishHex();
    FPropList record(nullptr, "FILE");
    record.AddProp(FWideString("FileName"), entry.m_destURL);
    AddDigest(&record, m_iBytesDone, sha);
    // The whole copy is named in the installation's record before it takes its place.
    if (entry.m_bUninstall)
        NoteInInstallJournal("UNINSTALL_FILES", {&record});
    try {
        // The file is closed before it is renamed, and the null pointer keeps priReleaseCurrent
        // from releasing it again if a later step throws.
        m_pTempFile->Release();
        m_pTempFile = nullptr;
        // A rename, not a synced replace: a cut-off install is run again, and syncing
        // every file would make installing many times slower than copying. An earlier
        // file is set aside, not deleted, until the whole copy is done: a cancelled
        // installation puts it back.
        bool isFolder = false;
        if (m_pDestFolder->Exists(m_usDestName, &isFolder)) {
            FWideString aside(kAsidePrefix);
            aside += m_usDestName;
            if (m_pDestFolder->Exists(aside, &isFolder)) {
                // Set aside already by this copy (a list naming the file twice): ours goes.
                if (!m_pDestFolder->DeleteFile(m_usDestName))
                    throw FExceptionFileWrite("the old file cannot be removed");
            } else {
                m_pDestFolder->Rename(m_usDestName, aside);
                // Noted only once the earlier file really has its new name. When one is already
                // set aside, no second note is made, so the older file stays the one to put back.
                m_asides.push_back({m_pDestFolder->GetURL(), m_usDestName, entry.m_destURL});
            }
        }
        m_pDestFolder->Rename(m_usTempName, m_usDestName);
        // The result is checked by looking: the temporary name must be gone and the final one
        // present.
        if (m_pDestFolder->Exists(m_usTempName, &isFolder) || !m_pDestFolder->Exists(m_usDestName, &isFolder))
            throw FExceptionFileWrite("the copy cannot be renamed");
        // With the name cleared, a later priReleaseCurrent(true) has no temporary file to delete.
        m_usTempName.Clear();
        // Anything the installer may start, now or later, needs the execute permission; other
        // files keep the attributes they have.
        const bool startable = entry.m_bTargetExe || entry.m_bAutoLaunch || !(entry.m_runTime == "Never");
        if (startable) {
            if (FIFile* file = m_pDestFolder->OpenFile(m_usDestName, kFileRead)) {
                FFileInfo info;
                file->GetInfo(info);
                info.m_iFlags |= kFileAttrExecutable;
                try {
                    file->SetAttributes(info);
                } catch (const FException&) {
                    file->Release();
                    // Passed on to the outer handler, so a program that cannot be made executable
                    // fails the copy. The file is released first, as that handler does not know
                    // it.
                    throw;
                }
                file->Release();
            }
        }
    } catch (const FException&) {
        FWideString text("Error copying from ");
        text += priSourceName(entry);
        text += " to ";
        text += NativeOf(entry.m_destURL);
        text += ": the file could not be put in place.";
        priFailCopy(text);
        return;
    }
    // Recorded only now that the file is in its place, so the list sent at the end names no file
    // that was never put there.
    if (entry.m_bUninstall)
        m_pFilesRoot->AppendChild(record);
    if (!(entry.m_runTime == "Never")) {
        FPropList* launch = new FPropList(m_pLaunchRoot, "LAUNCH");
        launch->AddProp(FWideString("FileName"), entry.m_destURL);
        launch->AddProp(FWideString("CommandLine"), entry.m_commandLine);
        launch->AddProp(FWideString("RunTime"), entry.m_runTime);
    }
    priAdvance();
}

void FUiInstallCopyControl::priAdvance()
{
    ++m_iIndex;
    --m_iRemaining;
    // With four files, the first one done leaves three and reports 0.25; the last one reports 1.0.
    double fraction = m_iTotal > 0 ? static_cast<double>(m_iTotal - m_iRemaining) / m_iTotal : 1.0;
    if (RelayEvent* event = FindEvent(FWideString("ON_PROGRESS")))
        event->Fire(&fraction);
    // The temporary file has become the real one, so nothing is to be deleted here.
    priReleaseCurrent(false);
    if (m_iRemaining <= 0)
        priFinishCopy();
}

// Lets go of everything that belongs to the current entry, but not of the archive. Each pointer is
// cleared as it is released, so a second call does nothing. The order matters: the temporary file
// is closed, then deleted, and only then is its folder released.
void FUiInstallCopyControl::priReleaseCurrent(bool removeTemp)
{
    if (m_pTempFile) {
        m_pTempFile->Release();
        m_pTempFile = nullptr;
    }
    if (removeTemp && m_pDestFolder && !m_usTempName.IsEmpty()) {
        try {
            // A failed deletion is swallowed, because this also runs from the destructor and on
            // the way out of other errors.
            m_pDestFolder->DeleteFile(m_usTempName);
        } catch (const FException&) {
        }
    }
    m_usTempName.Clear();
    if (m_pDestFolder) {
        m_pDestFolder->Release();
        m_pDestFolder = nullptr;
    }
    if (m_pSourceFile) {
        m_pSourceFile->Release();
        m_pSourceFile = nullptr;
    }
    if (m_pSourceFolder) {
        m_pSourceFolder->Release();
        m_pSourceFolder = nullptr;
    }
    m_iBytesLeft = 0;
}

// Closes the archive, adds the noted folders to their list and sends the three lists. It runs at
// the end of every copy, also one that failed or was cancelled.
void FUiInstallCopyControl::priSendLists()
{
    if (m_pArchive) {
        m_pArchive->Release();
        m_pArchive = nullptr;
    }
    priCreateRoots();
    for (const FWideString& url : m_missingFolders) {
        FPropList* folder = new FPropList(m_pFoldersRoot, "FOLDER");
        folder->AddProp(FWideString("FolderName"), url);
        // A folder noted but never made (the copy stopped first) has no identity and is never removed.
        AddFolderIdentity(folder, url);
    }
    m_missingFolders.clear();
    if (RelayEvent* event = FindEvent(FWideString("ON_SEND_PROP_TREE"))) {
        // One event carries all three trees, one after the other; a handler can tell them apart by
        // the name of the root. They still belong to this object, which deletes them in its
        // destructor.
        event->Fire(m_pFoldersRoot);
        event->Fire(m_pFilesRoot);
        event->Fire(m_pLaunchRoot);
    }
}

void FUiInstallCopyControl::priFinishCopy()
{
    // The copy is whole, so the earlier files are no longer needed. From here on it cannot be
    // taken back.
    priDropAsides();
    priSendLists();
    if (RelayEvent* event =
            FindEvent(FWideString(m_bUpdateMode ? "ON_COPY_UPDATE_COMPLETE" : "ON_COPY_COMPLETE")))
        event->Fire(nullptr);
}

void FUiInstallCopyControl::priSendError(const FWideString& text)
{
    DebugTrace("FUiInstallCopyControl: %s\n", Utf8FromWide(text).c_str());
    // The event takes a pointer to a text that may be changed, so it gets a copy of the constant
    // one.
    FWideString copy = text;
    if (RelayEvent* event = FindEvent(FWideString("ON_SEND_ERROR")))
        event->Fire(&copy);
}

// Ends the copy from any step. The current files are released and the count set to zero before a
// handler can run; then the earlier files go back, and the error, the lists and "ON_COPY_FAILED"
// follow in that order. Callers must return at once, since the entry's files are closed.
void FUiInstallCopyControl::priFailCopy(const FWideString& text)
{
    priReleaseCurrent(true);
    m_iRemaining = 0;
    priRestoreAsides();
    priSendError(text);
    // What was put in place is still recorded, so that the uninstaller can remove it.
    priSendLists();
    FWideString copy = text;
    if (RelayEvent* event = FindEvent(FWideString("ON_COPY_FAILED")))
        event->Fire(&copy);
}

void FUiInstallCopyControl::priDropAsides()
{
    for (const Aside& aside : m_asides) {
        if (FIFolder* folder = OpenExistingFolder(aside.folderURL)) {
            FWideString name(kAsidePrefix);
            name += aside.name;
            folder->DeleteFile(name);
            folder->Release();
        }
    }
    m_asides.clear();
}

void FUiInstallCopyControl::priRestoreAsides()
{
    // Newest first, so that a file replaced twice ends as it first was.
    for (auto it = m_asides.rbegin(); it != m_asides.rend(); ++it) {
        // A folder that no longer opens is passed over, and the other files are still put back.
        FIFolder* folder = OpenExistingFolder(it->folderURL);
        if (!folder)
            continue;
        FWideString name(kAsidePrefix);
        name += it->name;
        try {
            // The new file has to make way before the earlier one can take its name again. If it
            // cannot be removed, the earlier file stays under its set-aside name.
            if (folder->DeleteFile(it->name))
                folder->Rename(name, it->name);
        } catch (const FException& e) {
            DebugTrace("FUiInstallCopyControl: %s was not put back (%s)\n", it->name.GetNarrow(),
                       e.GetMessage());
        }
        folder->Release();
        // The earlier file is not this installation's to remove.
        for (FPropList* node = m_pFilesRoot ? m_pFilesRoot->GetFirstChild() : nullptr; node;) {
            // Read before the node is deleted, as it cannot be asked afterwards. The loop goes
            // through all records, because a file copied twice has two with the same URL.
            FPropList* next = node->GetNext();
            if (node->GetString(FWideString("FileName"), FWideString()) == it->url)
                delete node;
            node = next;
        }
    }
    m_asides.clear();
}

void FUiInstallCopyControl::priUninstall(FPropList* root)
{
    // The record is a file anyone on the account can edit: only files inside the destination
    // it was stamped for, still as they were written, and folders the installation made go.
    const FWideString destination = RemovalRoot(root);
    // Only a copy into a stamped destination can have set earlier files aside; one not yet
    // stamped holds at most the stamp's temporary file.
    if (TrustedInstallRoot(root) == destination)
        ClearInterruptedCopy(destination);
    else
        RemoveInstallerTemps(destination);
    // Files go before folders, so that a folder the installation made can be empty by the time its
    // turn comes.
    RemoveRecordedFiles(root);
    RemoveRecordedFolders(root, destination);
}

// Ties the class to the tag "COPY_CONTROL", so the factory can create it when a script names that
// tag.
bool RegisterInstallCopyControl(FIUiObjectFactory* factory)
{
    return RegisterInstallerCreator<FUiInstallCopyControl>(factory, "COPY_CONTROL");
}
