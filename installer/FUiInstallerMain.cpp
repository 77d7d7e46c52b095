#include "FUiInstallerMain.h"

#include <algorithm>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FIUiWindow.h"
#include "FLinkFreePath.h"
#include "FOsInstanceLeftovers.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FXmlParser.h"
#include "FXmlWriter.h"
#include "InstallerJournal.h"
#include "InstallerPaths.h"
#include "InstallerRecord.h"
#include "StorageClassRegistry.h"

namespace
{

const char* const kInstallerEvents[] = {
    "ON_HIDE_SPLASH",
    "ON_SHOW_LANGUAGE",
    "ON_CLOSE_LANGUAGE",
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
    // Ours: where the user's settings lie, for the uninstall page's choice to remove them.
    "ON_SET_SETTINGS_PLACE",
    // Ours: the heading (a display string's name) and the text of the page after an
    // uninstallation, which says what was kept and why.
    "ON_SET_REMOVED_HEADING",
    "ON_SET_REMOVED_TEXT",
    // Ours: the uninstall page's heading (a display string's name): an installation that is
    // there, or a removal that did not finish.
    "ON_SET_UNINSTALL_HEADING",
    // Ours: the welcome page's note (a display string's name): the start removed an
    // installation that did not finish.
    "ON_SET_WELCOME_NOTE",
};

struct LanguageButton {
    const char* message;
    const char* language;
};
const LanguageButton kLanguageButtons[] = {
    {"EnglishInstall", "English"},
    {"FrenchInstall", "French"},
    {"GermanInstall", "German"},
    {"JapaneseInstall", "Japanese"},
};

} // namespace

FUiInstallerMain::FUiInstallerMain(const char* typeName) : FUiObject(typeName), m_usLanguage("English")
{
    for (const char* name : kInstallerEvents)
        AddEvent(FWideString(name));
    m_pUninstallTree = new FPropList(nullptr, "UNINSTALL");
    m_pOwnFolders = new FPropList(nullptr, "UNINSTALL_FOLDERS");
    m_pOwnFiles = new FPropList(nullptr, "UNINSTALL_FILES");
}

FUiInstallerMain::~FUiInstallerMain()
{
    priEndJournal();
    DeletePropList(m_pUninstallTree);
    DeletePropList(m_pOwnFolders);
    DeletePropList(m_pOwnFiles);
    DeletePropList(m_pPreviousTree);
    DeletePropList(m_pRemovedTree);
}

bool FUiInstallerMain::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

void FUiInstallerMain::priFire(const char* event, void* data)
{
    if (RelayEvent* found = FindEvent(FWideString(event)))
        found->Fire(data);
}

void FUiInstallerMain::priSetAppLanguage(const FWideString& language)
{
    if (m_pApp)
        m_pApp->SetLanguage(language);
}

bool FUiInstallerMain::UiRelayMessage(const FWideString& message, void* data)
{
    DebugTrace("Message : %s\n", message.GetNarrow());
    if (message == "Post Creation Initialization") {
        m_usDestination = DefaultDestinationUrl();
        if (FindPreviousInstall()) {
            ReadCurrentLanguage();
            if (!(m_usLanguage == "English"))
                priSetAppLanguage(m_usLanguage);
            // An installation cut off is nothing the user chose to keep: it goes unasked.
            if (IsUnfinishedRecord(m_pPreviousTree) && !IsRemovingRecord(m_pPreviousTree)) {
                m_bRemoveUnfinished = true;
                return true;
            }
            priFire("ON_SHOW_UNINSTALL", nullptr);
            FWideString heading(IsRemovingRecord(m_pPreviousTree) ? "UnfinishedRemovalHeading"
                                                                  : "UninstallHeading");
            priFire("ON_SET_UNINSTALL_HEADING", &heading);
            FWideString settings = NativeOf(AppDataFolderUrl());
            priFire("ON_SET_SETTINGS_PLACE", &settings);
        } else if (!m_bRecordDamaged) {
            priFire("ON_SHOW_LANGUAGE", nullptr);
        }
        return true;
    }
    if (message == "we're goin' bye-bye")
        return true;
    if (message == "WindowLocation") {
        if (data) {
            const int32_t* xy = static_cast<const int32_t*>(data);
            m_iWindowX = xy[0];
            m_iWindowY = xy[1];
        }
        return true;
    }
    if (message == "WindowPointer") {
        if (data) {
            m_pShownWindow = static_cast<FIUiWindow*>(data);
            int xy[2] = {m_iWindowX, m_iWindowY};
            m_pShownWindow->UiRelayMessage(FWideString("Move"), xy);
            m_pShownWindow->UiRelayMessage(FWideString("Show"), nullptr);
        }
        return true;
    }
    if (message == "PropTree") {
        if (data)
            MergeIntoUninstallTree(m_pUninstallTree, static_cast<FPropList*>(data));
        return true;
    }
    if (message == "TargetExeName") {
        if (data) {
            m_usTargetExeName = *static_cast<FWideString*>(data);
            priFire("ON_SEND_TARGET_EXE_NAME", data);
        }
        return true;
    }
    if (message == "TargetExeFolder") {
        if (data)
            m_usTargetExeFolder = *static_cast<FWideString*>(data);
        return true;
    }
    if (message == "AutoLaunchExeName") {
        if (data)
            m_usAutoLaunchExe = *static_cast<FWideString*>(data);
        return true;
    }
    for (const LanguageButton& button : kLanguageButtons) {
        if (message == button.message) {
            m_usLanguage = button.language;
            priFire("ON_ENABLE_LANGUAGE_NEXT", nullptr);
            return true;
        }
    }
    if (message == "ShowWelcome") {
        if (!(m_usLanguage == "English"))
            priSetAppLanguage(m_usLanguage);
        priFire("ON_CREATE_WELCOME", nullptr);
        return true;
    }
    if (message == "ShowLanguage") {
        if (!(m_usLanguage == "English")) {
            m_usLanguage = "English";
            priSetAppLanguage(m_usLanguage);
        }
        priFire("ON_SHOW_LANGUAGE", nullptr);
        return true;
    }
    if (message == "ShowChoose") {
        priFire("ON_CREATE_CHOOSE", nullptr);
        FWideString native = NativeOf(m_usDestination);
        priFire("ON_SET_CHOOSE_PATH", &native);
        bool usable = CheckDestination(m_usDestination);
        priFire("ON_ENABLE_CHOOSE_NEXT", &usable);
        return true;
    }
    if (message == "ShowInstallSuccess") {
        priFire("ON_SHOW_INSTALL_SUCCESS", nullptr);
        return true;
    }
    if (message == "ShowDirSelect") {
        priFire("ON_SHOW_DIR_SELECT", nullptr);
        priFire("ON_SEND_RELAY", static_cast<FIUiRelay*>(this));
        // The chooser can show only a folder that exists: the deepest one on the way.
        FWideString destination = m_usDestination;
        for (FUrlParts parts = UrlParts(m_usDestination); parts.size() > 2; parts.pop_back()) {
            if (FIFolder* folder = OpenExistingFolder(JoinParts(parts, true))) {
                destination = folder->GetURL();
                folder->Release();
                break;
            }
        }
        priFire("ON_SET_DIR_SELECT_PATH", &destination);
        bool usable = CheckDestination(m_usDestination);
        priFire("ON_ENABLE_DIR_SELECT_OK", &usable);
        return true;
    }
    if (message == "DirectoryChanged") {
        if (!data)
            return true;
        const FWideString url = *static_cast<FWideString*>(data);
        bool usable = CheckDestination(url);
        if (usable) {
            m_usDestination = url;
            if (!url.IsEmpty()) {
                FWideString native = NativeOf(url);
                priFire("ON_SET_CHOOSE_PATH", &native);
            }
        }
        priFire("ON_ENABLE_DIR_SELECT_OK", &usable);
        return true;
    }
    if (message == "NewFolder") {
        priFire("ON_SHOW_NEW_FOLDER", nullptr);
        return true;
    }
    if (message == "NewFolderName") {
        if (data)
            m_usNewFolderName = *static_cast<FWideString*>(data);
        return true;
    }
    if (message == "CreateNewFolder") {
        priCreateNewFolder();
        return true;
    }
    if (message == "ValidDirectory") {
        bool usable = true;
        priFire("ON_ENABLE_CHOOSE_NEXT", &usable);
        return true;
    }
    if (message == "ShowProgress") {
        priFire("ON_SHOW_PROGRESS", nullptr);
        return true;
    }
    if (message == "Progress") {
        if (data) {
            double value = *static_cast<double*>(data);
            priFire("ON_PROGRESS", &value);
        }
        return true;
    }
    if (message == "CopyFiles") {
        priBeginInstall();
        FWideString language = m_usLanguage;
        priFire("ON_SEND_LANGUAGE", &language);
        FWideString destination = m_usDestination;
        priFire("ON_SEND_COPY_DIR", &destination);
        priFire("ON_COPY_FILES", nullptr);
        return true;
    }
    if (message == "FinishInstall") {
        priFinishInstall();
        return true;
    }
    if (message == "InstallFailed") {
        // Nothing stays half installed: what the copy put in place is taken away again.
        priRollBack();
        FWideString text = data ? *static_cast<FWideString*>(data) : FWideString();
        priShowError(FWideString("ErrorCopyFailed"), text);
        return true;
    }
    if (message == "InstallCancelled") {
        priRollBack();
        if (m_pWindow)
            m_pWindow->UiRelayMessage(FWideString("Close"), nullptr);
        return true;
    }
    if (message == "FolderCreated") {
        // A folder the folder chooser made for this installation is ours to remove later.
        if (data)
            priRecordOwnFolder(*static_cast<FWideString*>(data));
        return true;
    }
    if (message == "ShowInstallComplete") {
        priFire("ON_SHOW_INSTALL_COMPLETE", nullptr);
        return true;
    }
    if (message == "Reboot") {
        priFire("ON_REBOOT", nullptr);
        return true;
    }
    if (message == "Uninstall") {
        priUninstall();
        return true;
    }
    if (message == "RemoveSettings") {
        if (data)
            m_bRemoveSettings = *static_cast<bool*>(data);
        return true;
    }
    if (message == "Error") {
        if (data)
            priShowError(*static_cast<FWideString*>(data), FWideString());
        return true;
    }
    if (message == "MotionFlag") {
        m_bSuppressExit = true;
        return true;
    }
    if (message == "Exit") {
        if (m_bSuppressExit) {
            m_bSuppressExit = false;
            return true;
        }
        if (m_pWindow)
            m_pWindow->UiRelayMessage(FWideString("Close"), nullptr);
        return true;
    }
    return true;
}

void FUiInstallerMain::priShowError(const FWideString& displayString, const FWideString& fallback)
{
    priFire("ON_SHOW_ERROR", nullptr);
    FIUiMultiLangString* string = m_pApp ? m_pApp->GetDisplayString(displayString) : nullptr;
    FWideString text;
    if (string && string->GetText())
        text = *string->GetText();
    if (!fallback.IsEmpty()) {
        if (!text.IsEmpty())
            text += "\n";
        text += fallback;
    }
    if (!text.IsEmpty())
        priFire("ON_SET_ERROR_TEXT", &text);
}

bool FUiInstallerMain::priDefaultFreeSpace(const FWideString& url, int64_t& freeBytes)
{
    // The deepest folder on the way that exists is on the volume the files will go to.
    FUrlParts parts = UrlParts(url);
    while (parts.size() >= 2) {
        if (FIFolder* folder = OpenExistingFolder(JoinParts(parts, true))) {
            freeBytes = folder->GetFreeSpace();
            folder->Release();
            return true;
        }
        parts.pop_back();
    }
    return false;
}

bool FUiInstallerMain::IsWritableDestination(const FWideString& url)
{
    // A folder the removal would never touch cannot take an installation either.
    return !IsProtectedFolderUrl(FolderKey(url)) && IsWritableFolderPath(url);
}

bool FUiInstallerMain::CheckDestination(const FWideString& url)
{
    const FWideString& checked = url.IsEmpty() ? m_usDestination : url;
    int64_t freeBytes = 0;
    bool opened = false;
    if (UrlParts(checked).size() >= 2)
        opened =
            m_freeSpaceProbe ? m_freeSpaceProbe(checked, freeBytes) : priDefaultFreeSpace(checked, freeBytes);
    FWideString text;
    if (!opened) {
        text = "0 MB";
        priFire("ON_SET_SPACE_FREE", &text);
        return false;
    }
    text.SetByteSize(freeBytes > 0 ? freeBytes : 0);
    priFire("ON_SET_SPACE_FREE", &text);
    return freeBytes >= kMinFreeBytes && IsWritableDestination(checked);
}

bool FUiInstallerMain::FindPreviousInstall()
{
    DeletePropList(m_pPreviousTree);
    m_bRecordDamaged = false;
    // A write of the record, or its removal, cut off: nothing of it may stay without the record.
    ClearCutOffRecordWrites();
    FIFolder* folder = OpenExistingFolder(MakerFolderUrl());
    if (!folder)
        return false;
    const FWideString name(kUninstallFileName);
    if (FIFile* file = folder->OpenFile(name, kFileRead)) {
        file->Release();
        try {
            FXmlParser parser;
            m_pPreviousTree = parser.ParseFile(folder, name);
        } catch (const FException& e) {
            // A damaged record must not keep the installer from starting: the user is told.
            DebugTrace("FUiInstallerMain::FindPreviousInstall: %s (%s)\n", e.GetDescription(),
                       e.GetMessage());
            m_pPreviousTree = nullptr;
            folder->Release();
            FWideString text("The record of the earlier installation is damaged: ");
            text += NativeOf(ChildUrl(MakerFolderUrl(), name));
            priShowError(FWideString("ErrorDamagedRecord"), text);
            m_bRecordDamaged = true;
            return false;
        }
    }
    folder->Release();
    return m_pPreviousTree != nullptr;
}

void FUiInstallerMain::priCreateNewFolder()
{
    if (m_usNewFolderName.IsEmpty() || !IsPlainEntryName(m_usNewFolderName))
        return;
    FUrlParts parts = UrlParts(m_usDestination);
    if (parts.size() < 2)
        return;
    FWideString escaped;
    EscapeURLChars(m_usNewFolderName, escaped);
    parts.push_back(escaped);
    const FWideString url = JoinParts(parts, true);
    FIFolder* existing = OpenExistingFolder(url);
    FIFolder* folder = existing ? existing : OpenOrCreateFolder(url);
    if (!folder)
        return;
    m_usDestination = folder->GetURL();
    folder->Release();
    FWideString destination = m_usDestination;
    priFire("ON_SEND_PATH_TO_TREE", &destination);
    // Only a folder made here is ours to remove later.
    if (!existing)
        priRecordOwnFolder(m_usDestination);
}

void FUiInstallerMain::priRecordOwnFolder(const FWideString& url)
{
    const FWideString key = FolderKey(url);
    if (key.IsEmpty())
        return;
    FPropList* record = new FPropList(m_pOwnFolders, "FOLDER");
    record->AddProp(FWideString("FolderName"), key);
    if (!AddFolderIdentity(record, key))
        delete record;
}

void FUiInstallerMain::MergeIntoUninstallTree(FPropList* root, FPropList* tree)
{
    if (!root || !tree)
        return;
    FPropList* target = root->FindChild(tree->GetName());
    if (!target)
        target = new FPropList(root, tree->GetName());
    for (FPropList* child = tree->GetFirstChild(); child; child = child->GetNext())
        target->AppendChild(*child);
}

void FUiInstallerMain::priBeginInstall()
{
    // Taken before anything is written: every folder missing now that exists at the end was made here.
    std::vector<FWideString> places = InstallPlaces();
    const FWideString destination = FolderKey(m_usDestination);
    places.push_back(destination);
    m_wayFolders = MissingFoldersOnTheWay(places);
    FPropList* root = m_pUninstallTree->FindChild("INSTALL_ROOT");
    if (!root)
        root = new FPropList(m_pUninstallTree, "INSTALL_ROOT");
    const FWideString id = NewInstallId();
    root->SetString(FWideString("FolderName"), destination);
    root->SetString(FWideString("InstallId"), id);
    // The record is written before anything is made, and names each thing before it is made,
    // the destination among them: a destination made here is named as planned, and one that is
    // there is stamped before anything goes into it. Whenever the installation is cut off, its
    // record is trusted to remove what it made.
    FIFolder* existing = OpenExistingFolder(destination);
    if (existing)
        existing->Release();
    m_bJournalOpen = true;
    BeginInstallJournal(destination, id, m_wayFolders);
    // One the owner may not write is left to the copy, which refuses it.
    if (existing) {
        WriteInstallStamp(destination, id);
    } else if (IsWritableFolderPath(destination)) {
        if (FIFolder* made = OpenOrCreateFolder(destination)) {
            made->Release();
            WriteInstallStamp(destination, id);
        }
    }
}

void FUiInstallerMain::priWriteStamp()
{
    const FPropList* root = m_pUninstallTree->FindChild("INSTALL_ROOT");
    if (!root)
        return;
    const FWideString folder = root->GetString(FWideString("FolderName"), FWideString());
    if (FIFolder* existing = OpenExistingFolder(folder)) {
        existing->Release();
        WriteInstallStamp(folder, root->GetString(FWideString("InstallId"), FWideString()));
    }
}

void FUiInstallerMain::priRecordWayFolders()
{
    FPropList* list = m_pUninstallTree->FindChild("UNINSTALL_FOLDERS");
    auto recorded = [&](const FWideString& url) {
        for (FPropList* node = list ? list->GetFirstChild() : nullptr; node; node = node->GetNext()) {
            if (FolderKey(node->GetString(FWideString("FolderName"), FWideString())) == url)
                return node;
        }
        return static_cast<FPropList*>(nullptr);
    };
    for (const FWideString& url : m_wayFolders) {
        if (FPropList* node = recorded(url)) {
            AddFolderIdentity(node, url);
            continue;
        }
        FPropList record(nullptr, "FOLDER");
        record.AddProp(FWideString("FolderName"), url);
        if (!AddFolderIdentity(&record, url))
            continue;
        if (!list)
            list = new FPropList(m_pUninstallTree, "UNINSTALL_FOLDERS");
        list->AppendChild(record);
    }
}

bool FUiInstallerMain::priWriteUninstallRecord(bool finished)
{
    priWriteStamp();
    MergeIntoUninstallTree(m_pUninstallTree, m_pOwnFolders);
    while (FPropList* child = m_pOwnFolders->GetFirstChild())
        delete child;
    priRecordWayFolders();
    const FWideString name(kUninstallFileName);
    FPropList* record = new FPropList(m_pOwnFiles, "FILE");
    record->AddProp(FWideString("FileName"), ChildUrl(MakerFolderUrl(), name));
    MergeIntoUninstallTree(m_pUninstallTree, m_pOwnFiles);
    // Each list is merged once: a second write must not record the files twice.
    while (FPropList* child = m_pOwnFiles->GetFirstChild())
        delete child;
    // What was noted and made but never reported (an object that failed half-way) is recorded too.
    AddInstallJournalTo(m_pUninstallTree);
    MarkRecordUnfinished(m_pUninstallTree, !finished);
    const bool written = WriteRecordMakingItsFolders(m_pUninstallTree);
    priEndJournal();
    return written;
}

void FUiInstallerMain::priEndJournal()
{
    if (m_bJournalOpen)
        EndInstallJournal();
    m_bJournalOpen = false;
}

void FUiInstallerMain::priFinishInstall()
{
    priFire("ON_CLOSE_PROGRESS", nullptr);
    priFire("ON_SHOW_INSTALL_SUCCESS", nullptr);
    // Whatever fails from here on, the record of what is in place gets written.
    bool failed = false;
    FWideString failure;
    try {
        priFire("ON_FINISH_INSTALL", nullptr);
    } catch (const FException& e) {
        failed = true;
        failure = WideFromUtf8(e.GetMessage());
    }
    WriteTargetAppFiles();
    MergeIntoUninstallTree(m_pUninstallTree, m_pOwnFolders);
    while (FPropList* child = m_pOwnFolders->GetFirstChild())
        delete child;
    FWideString destination = m_usDestination;
    priFire("ON_INSTALL_AUTO_LAUNCH", &destination);
    // The programs of the launch list are started only from a stamped destination.
    priWriteStamp();
    priFire("ON_SEND_LAUNCH_TREE", m_pUninstallTree);
    if (!priWriteUninstallRecord(true))
        throw FException("The Target Directory doesn't exist!  Can't write uninstall file\n");
    if (failed)
        throw FException(Utf8FromWide(failure).c_str());
}

void FUiInstallerMain::priRunRemoval(FPropList* tree, bool withLaunches)
{
    priFire("ON_INIT_UNINSTALL", tree);
    if (withLaunches) {
        m_usUninstallStage = "PreDeletion";
        priFire("ON_SEND_UNINSTALL_STAGE", &m_usUninstallStage);
        priFire("ON_REMOVE_AUTO_LAUNCH", nullptr);
    }
    m_usUninstallStage = "Deletion";
    priFire("ON_SEND_UNINSTALL_STAGE", &m_usUninstallStage);
    priFire("ON_SEND_UNINSTALL_TREE", tree);
    if (withLaunches) {
        m_usUninstallStage = "PostUninstall";
        priFire("ON_SEND_UNINSTALL_STAGE", &m_usUninstallStage);
    }
    if (tree)
        priRemoveLeftovers(tree);
}

void FUiInstallerMain::priRemoveLeftovers(FPropList* tree)
{
    const FWideString root = RemovalRoot(tree);
    // A preference file being written when an installation was cut off.
    RemoveInstallerTemps(AppDataFolderUrl());
    RemoveInstallerTemps(MakerFolderUrl());
    // What is still as the installation left it keeps the installation: its record stays, and
    // the stamp that vouches for it, so that a later removal can finish.
    m_kept = KeptAfterRemoval(tree, root);
    if (std::any_of(m_kept.begin(), m_kept.end(),
                    [](const FKeptEntry& kept) { return IsStillInstalled(kept.reason); }))
        return;
    if (FIFolder* maker = root.IsEmpty() ? nullptr : OpenExistingFolder(MakerFolderUrl())) {
        // The auto-launch preference goes with the program it names.
        const FWideString prefs(kAutoLaunchPrefsName);
        bool isFolder = false;
        if (maker->Exists(prefs, &isFolder) && !isFolder) {
            FPropList* prefsTree = nullptr;
            try {
                FXmlParser parser;
                prefsTree = parser.ParseFile(maker, prefs);
            } catch (const FException&) {
                prefsTree = nullptr;
            }
            const FWideString program =
                prefsTree ? prefsTree->GetString(FWideString("Application_Name"), FWideString())
                          : FWideString();
            if (!program.IsEmpty() && IsUrlInside(program, root))
                maker->DeleteFile(prefs);
            DeletePropList(prefsTree);
        }
        maker->Release();
    }
    RemoveOsInstanceLeftovers(kProgramName);
    RemoveRecordedStateFile(tree);
    // The stamp goes after every file of the destination and before its folders; the record last.
    RemoveInstallStamp(root);
    RemoveRecordedFolders(tree, root);
    RemoveRecordAndItsFolders(tree);
    m_kept = KeptAfterRemoval(tree, root);
}

void FUiInstallerMain::priRollBack()
{
    MergeIntoUninstallTree(m_pUninstallTree, m_pOwnFolders);
    while (FPropList* child = m_pOwnFolders->GetFirstChild())
        delete child;
    // The installation did not finish: the record says so until the removal is done.
    priWriteUninstallRecord(false);
    priRunRemoval(m_pUninstallTree, false);
    // A later run starts afresh.
    DeletePropList(m_pUninstallTree);
    m_pUninstallTree = new FPropList(nullptr, "UNINSTALL");
}

int FUiInstallerMain::GetNextTickMs()
{
    return m_bRemoveUnfinished ? 0 : FUiObject::GetNextTickMs();
}

void FUiInstallerMain::Tick(int elapsedMs)
{
    FUiObject::Tick(elapsedMs);
    if (!m_bRemoveUnfinished)
        return;
    m_bRemoveUnfinished = false;
    priRemoveUnfinished();
}

void FUiInstallerMain::priRemoveUnfinished()
{
    bool edited = false;
    bool removing = false;
    FWideString root;
    try {
        removing = priRemovePrevious(edited, root);
    } catch (const FException& e) {
        // The window has no page yet: the user is told what stayed, as after any removal.
        DebugTrace("FUiInstallerMain: the unfinished installation was not removed (%s)\n", e.GetMessage());
        removing = !root.IsEmpty() && !edited;
        m_kept = KeptAfterRemoval(m_pPreviousTree, root);
    }
    bool isFolder = false;
    bool recorded = true;
    try {
        recorded = ExistsURL(ChildUrl(MakerFolderUrl(), FWideString(kUninstallFileName)), isFolder);
    } catch (const FException&) {
        recorded = true;
    }
    // While the record stays, something it names is still installed: an installation now
    // would write its own record over it, and the user is told why it stays instead.
    if (removing && !recorded) {
        DeletePropList(m_pRemovedTree);
        m_pRemovedTree = m_pPreviousTree;
        m_pPreviousTree = nullptr;
        m_kept.clear();
        // As at a first start: the pages speak English until a language is chosen.
        if (!(m_usLanguage == "English")) {
            m_usLanguage = "English";
            priSetAppLanguage(m_usLanguage);
        }
        FWideString note("UnfinishedRemoved");
        priFire("ON_SET_WELCOME_NOTE", &note);
        priFire("ON_SHOW_LANGUAGE", nullptr);
        return;
    }
    priFire("ON_SHOW_UNINSTALL_REBOOT", nullptr);
    priShowRemovalReport(removing, edited, root);
}

void FUiInstallerMain::priUninstall()
{
    bool edited = false;
    FWideString root;
    const bool removing = priRemovePrevious(edited, root);
    priFire("ON_SHOW_UNINSTALL_REBOOT", nullptr);
    if (m_pPreviousTree)
        priShowRemovalReport(removing, edited, root);
}

bool FUiInstallerMain::priRemovePrevious(bool& edited, FWideString& root)
{
    m_bRemoveUnfinished = false;
    m_kept.clear();
    m_namedOutside.clear();
    m_namedWholeFolders.clear();
    // A destination that is there but not the installation's own is not touched, nor is
    // anything else: the record stays, so that a later run can remove it all. Nor is anything
    // by a record that names installed files where the installation puts none: it was edited.
    root = RemovalRoot(m_pPreviousTree);
    if (m_pPreviousTree && !root.IsEmpty())
        m_namedOutside = NamedWhereTheInstallationPutsNothing(m_pPreviousTree, root, m_namedWholeFolders);
    edited = !m_namedOutside.empty() || !m_namedWholeFolders.empty();
    const bool removing = !m_pPreviousTree || (!root.IsEmpty() && !edited);
    if (removing) {
        // Cut off, the removal is found and finished by the next start.
        if (m_pPreviousTree && !IsRemovingRecord(m_pPreviousTree)) {
            MarkRecordRemoving(m_pPreviousTree, TrustedInstallRoot(m_pPreviousTree) == root);
            if (!WriteRecordMakingItsFolders(m_pPreviousTree))
                DebugTraceText("FUiInstallerMain: the record was not marked as being removed\n");
        }
        priRunRemoval(m_pPreviousTree, true);
        if (m_bRemoveSettings)
            priRemoveSettings();
    }
    return removing;
}

FWideString FUiInstallerMain::priReportText(const char* name) const
{
    FIUiMultiLangString* string = m_pApp ? m_pApp->GetDisplayString(FWideString(name)) : nullptr;
    return string && string->GetText() ? *string->GetText() : FWideString();
}

void FUiInstallerMain::priShowRemovalReport(bool removed, bool edited, const FWideString& root)
{
    const bool installed = std::any_of(m_kept.begin(), m_kept.end(),
                                       [](const FKeptEntry& kept) { return IsStillInstalled(kept.reason); });
    FWideString heading(!removed ? "UninstallKept" : installed ? "UninstallPartial" : "UninstallDone");
    priFire("ON_SET_REMOVED_HEADING", &heading);
    // The page's text box breaks lines at <LF> and paragraphs at <BR>.
    FWideString text;
    auto paragraph = [&](const char* name, const std::vector<FWideString>& urls) {
        if (urls.empty())
            return;
        if (!text.IsEmpty())
            text += "<BR>";
        text += priReportText(name);
        for (const FWideString& url : urls) {
            if (!text.IsEmpty())
                text += "<LF>";
            text += NativeOf(url);
        }
    };
    const FWideString record = ChildUrl(MakerFolderUrl(), FWideString(kUninstallFileName));
    if (!removed) {
        // Only what is known: the record and what it names. Its destination may be any folder
        // (the record may have been edited), so it is not named as if it were the installation's.
        std::vector<FWideString> named = RecordedLeftovers(m_pPreviousTree, FWideString());
        auto told = [&](const FWideString& url) {
            return url == record ||
                   std::find(m_namedOutside.begin(), m_namedOutside.end(), url) != m_namedOutside.end();
        };
        named.erase(std::remove_if(named.begin(), named.end(), told), named.end());
        if (edited) {
            paragraph("KeptEdited", {record});
            paragraph("KeptEditedFolder", {root});
            paragraph("KeptOutside", m_namedOutside);
            paragraph("KeptWholeFolders", m_namedWholeFolders);
        } else {
            paragraph("KeptDamaged", {record});
        }
        paragraph("KeptNamed", named);
    } else {
        const std::pair<EKeptReason, const char*> kReasons[] = {
            {EKeptReason::kNotDeleted, "KeptNotDeleted"}, {EKeptReason::kThroughLink, "KeptThroughLink"},
            {EKeptReason::kUnmarked, "KeptUnmarked"},     {EKeptReason::kChanged, "KeptChanged"},
            {EKeptReason::kNotWritten, "KeptNotWritten"},
        };
        for (const auto& [reason, name] : kReasons) {
            std::vector<FWideString> urls;
            for (const FKeptEntry& kept : m_kept) {
                if (kept.reason == reason)
                    urls.push_back(kept.url);
            }
            paragraph(name, urls);
        }
        if (installed)
            paragraph("KeptRecord", {record});
        if (FIFolder* settings = m_bRemoveSettings ? nullptr : OpenExistingFolder(AppDataFolderUrl())) {
            settings->Release();
            paragraph("KeptSettings", {AppDataFolderUrl()});
        }
    }
    priFire("ON_SET_REMOVED_TEXT", &text);
}

void FUiInstallerMain::priRemoveSettings()
{
    // The user asked for it: the application-data folder goes whole, never through a link;
    // but for the maker folder while it keeps the record of what is still installed.
    const FWideString settings = AppDataFolderUrl();
    FUrlParts parts = UrlParts(settings);
    if (parts.size() < 4)
        return;
    parts.pop_back();
    const FWideString parent = JoinParts(parts, true);
    if (!IsLinkFreePathBelow(parent, settings))
        return;
    FIFolder* folder = OpenExistingFolder(settings);
    if (!folder)
        return;
    try {
        bool isFolder = false;
        const FWideString record = ChildUrl(MakerFolderUrl(), FWideString(kUninstallFileName));
        const bool recordStays = IsUrlInside(MakerFolderUrl(), settings) && ExistsURL(record, isFolder);
        if (!recordStays) {
            folder->DeleteFolder(settings, 1);
        } else {
            std::vector<FWideString> files, folders;
            folder->ListFiles(files);
            folder->ListFolders(folders);
            for (const FWideString& name : files)
                folder->DeleteFile(name);
            for (const FWideString& name : folders) {
                const FWideString url = FolderKey(ChildUrl(settings, name));
                if (!(url == FolderKey(MakerFolderUrl())) && !IsUrlInside(MakerFolderUrl(), url))
                    folder->DeleteFolder(url, 1);
            }
        }
    } catch (const FException& e) {
        DebugTrace("FUiInstallerMain: the settings stay (%s)\n", e.GetMessage());
    }
    folder->Release();
}

bool RegisterInstallerMain(FIUiObjectFactory* factory)
{
    return RegisterInstallerCreator<FUiInstallerMain>(factory, "INSTALLER_MAIN");
}
