#include "InstallerJournal.h"

#include <cstring>
#include <memory>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FPropList.h"
#include "FXmlWriter.h"
#include "InstallerPaths.h"
#include "InstallerRecord.h"

namespace
{

struct Journal {
    FPropList* record = nullptr;
    std::function<void()> watch;
};

Journal& TheJournal()
{
    static Journal journal;
    return journal;
}

// What tells two notes of one list apart: the file, folder or entry they name, or the value.
FWideString NoteKey(const FPropList* node)
{
    FWideString key = node->GetName();
    key += "|";
    if (node->GetName() == "FOLDER") {
        key += FolderKey(node->GetString(FWideString("FolderName"), FWideString()));
        return key;
    }
    if (node->GetName() == "REGISTRY_KEY") {
        for (const char* name : {"HKEY_Name", "SubKey_Name", "SubKey_Value"}) {
            key += node->GetString(FWideString(name), FWideString());
            key += "|";
        }
        return key;
    }
    for (const char* name : {"FileName", "Link_Name"}) {
        bool found = false;
        const FWideString value = node->GetString(FWideString(name), FWideString(), &found);
        if (found) {
            key += value;
            break;
        }
    }
    return key;
}

bool HasNote(const FPropList* list, const FPropList* node)
{
    const FWideString key = NoteKey(node);
    for (const FPropList* child = list ? list->GetFirstChild() : nullptr; child; child = child->GetNext()) {
        if (NoteKey(child) == key)
            return true;
    }
    return false;
}

void WriteJournal()
{
    Journal& journal = TheJournal();
    if (!journal.record)
        return;
    if (journal.watch)
        journal.watch();
    FIFolder* maker = OpenOrCreateFolder(MakerFolderUrl());
    if (!maker) {
        DebugTraceText("The installation's record cannot be written: no maker folder\n");
        return;
    }
    if (!WritePropListXml(journal.record, maker, FWideString(kUninstallFileName)))
        DebugTraceText("The installation's record was not written\n");
    maker->Release();
}

} // namespace

bool BeginInstallJournal(const FWideString& rootUrl, const FWideString& installId,
                         const std::vector<FWideString>& plannedFolders)
{
    Journal& journal = TheJournal();
    DeletePropList(journal.record);
    journal.record = new FPropList(nullptr, "UNINSTALL");
    FPropList* root = new FPropList(journal.record, "INSTALL_ROOT");
    root->SetString(FWideString("FolderName"), FolderKey(rootUrl));
    root->SetString(FWideString("InstallId"), installId);
    MarkRecordUnfinished(journal.record, true);
    FPropList* folders = new FPropList(journal.record, "UNINSTALL_FOLDERS");
    for (const FWideString& url : plannedFolders)
        (new FPropList(folders, "FOLDER"))->AddProp(FWideString("FolderName"), FolderKey(url));
    WriteJournal();
    FIFolder* maker = OpenExistingFolder(MakerFolderUrl());
    bool written = false;
    if (maker) {
        written = maker->Exists(FWideString(kUninstallFileName), nullptr);
        maker->Release();
    }
    return written;
}

bool IsInstallJournalOpen()
{
    return TheJournal().record != nullptr;
}

void NoteInInstallJournal(const char* listName, const std::vector<const FPropList*>& nodes)
{
    FPropList* record = TheJournal().record;
    if (!record)
        return;
    FPropList* list = record->FindChild(listName);
    if (!list)
        list = new FPropList(record, listName);
    bool added = false;
    for (const FPropList* node : nodes) {
        if (HasNote(list, node))
            continue;
        list->AppendChild(*node);
        added = true;
    }
    if (added)
        WriteJournal();
}

void NotePlannedFolders(const char* listName, const std::vector<FWideString>& folderUrls)
{
    if (!IsInstallJournalOpen() || folderUrls.empty())
        return;
    std::vector<std::unique_ptr<FPropList>> folders;
    std::vector<const FPropList*> nodes;
    for (const FWideString& url : folderUrls) {
        folders.emplace_back(new FPropList(nullptr, "FOLDER"));
        folders.back()->AddProp(FWideString("FolderName"), FolderKey(url));
        nodes.push_back(folders.back().get());
    }
    NoteInInstallJournal(listName, nodes);
}

void AddInstallJournalTo(FPropList* tree)
{
    const FPropList* record = TheJournal().record;
    if (!record || !tree)
        return;
    for (const FPropList* list = record->GetFirstChild(); list; list = list->GetNext()) {
        if (list->GetName() == "INSTALL_ROOT")
            continue;
        FPropList* target = tree->FindChild(list->GetName());
        for (const FPropList* node = list->GetFirstChild(); node; node = node->GetNext()) {
            // What the caches looked like before is for a removal of what was cut off only.
            if (node->GetName() == "CACHES_BEFORE" || HasNote(target, node))
                continue;
            const bool folder = node->GetName() == "FOLDER" || (node->GetName() == "SHELL_LINK" &&
                                                                node->GetBool(FWideString("Folder"), false));
            FPropList copy(nullptr, node->GetName());
            copy.CopyPropsFrom(*node);
            if (folder && IsPlannedFolderNode(node)) {
                // A planned folder that was made is recorded as any folder made; one that was
                // never made is nothing to remove.
                const FWideString url = node->GetName() == "FOLDER"
                                            ? node->GetString(FWideString("FolderName"), FWideString())
                                            : FWideString();
                if (url.IsEmpty() || !AddFolderIdentity(&copy, url))
                    continue;
            }
            if (!target)
                target = new FPropList(tree, list->GetName());
            target->AppendChild(copy);
        }
    }
}

void EndInstallJournal()
{
    DeletePropList(TheJournal().record);
}

void SetInstallJournalWatch(std::function<void()> watch)
{
    TheJournal().watch = std::move(watch);
}

void MarkRecordUnfinished(FPropList* record, bool unfinished)
{
    FPropList* root = record ? record->FindChild("INSTALL_ROOT") : nullptr;
    if (!root)
        return;
    if (unfinished)
        root->SetBool(FWideString("Unfinished"), true);
    else if (FPropPair* mark = root->FindProp(FWideString("Unfinished")))
        root->RemoveProp(mark);
}

bool IsUnfinishedRecord(const FPropList* record)
{
    const FPropList* root = record ? record->FindChild("INSTALL_ROOT") : nullptr;
    return root && root->GetBool(FWideString("Unfinished"), false);
}

bool IsPlannedFolderNode(const FPropList* node)
{
    bool found = false;
    node->GetString(FWideString("Identity"), FWideString(), &found);
    return !found;
}

bool IsRemovableFolderNode(const FPropList* record, const FPropList* node, const FWideString& url)
{
    return MatchesRecordedIdentity(node, url) || (IsUnfinishedRecord(record) && IsPlannedFolderNode(node));
}

void RemoveInstallerTemps(const FWideString& folderUrl)
{
    FIFolder* folder = OpenExistingFolder(folderUrl);
    if (!folder)
        return;
    std::vector<FWideString> names;
    folder->ListFiles(names);
    for (const FWideString& name : names) {
        const std::string bytes = Utf8FromWide(name);
        for (const char* prefix : {kCopyTempPrefix, kEntryTempPrefix}) {
            if (bytes.compare(0, std::strlen(prefix), prefix) != 0)
                continue;
            try {
                folder->DeleteFile(name);
            } catch (const FException& e) {
                DebugTrace("RemoveInstallerTemps: %s stays (%s)\n", bytes.c_str(), e.GetMessage());
            }
            break;
        }
    }
    folder->Release();
}
