/*
 * Keeps one tree in memory of what an installation is about to make and writes it out after each
 * change, so that a run cut off leaves a record behind. BeginInstallJournal has to come first:
 * notes go into the tree it builds and are dropped while none is open. AddInstallJournalTo merges
 * the tree into the final record and must run before EndInstallJournal frees it. The rest puts the
 * record's folders in place or takes them away through one rename of a staged folder, and finds
 * leftover staged folders by their name prefix. What a staged folder holds is checked before
 * anything in it is deleted.
 */
#include "InstallerJournal.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FLinkFreePath.h"
#include "FPropList.h"
#include "FXmlWriter.h"
#include "InstallerPaths.h"
#include "InstallerRecord.h"
#include "StorageClassRegistry.h"

namespace
{

// The record belongs to the journal, and null means that no journal is open. The watch is
// independent of it: opening or closing a journal leaves the watch set.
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
    // The node's name leads the key, so notes of different kinds with the same value stay apart in
    // one list.
    FWideString key = node->GetName();
    key += "|";
    if (node->GetName() == "FOLDER") {
        // FolderKey gives one spelling with a trailing slash, so the same folder noted with and
        // without it is one note.
        key += FolderKey(node->GetString(FWideString("FolderName"), FWideString()));
        return key;
    }
    if (node->GetName() == "REGISTRY_KEY") {
        // A property that is missing counts as empty text but still gets its bar, so values cannot
        // slide into each other's place: a, nothing, c gives "REGISTRY_KEY|a||c|".
        for (const char* name : {"HKEY_Name", "SubKey_Name", "SubKey_Value"}) {
            key += node->GetString(FWideString(name), FWideString());
            key += "|";
        }
        return key;
    }
    // The first property found decides. A node with neither is keyed by its name alone, so a
    // second one of that name counts as noted already.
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

// A null list holds no notes, which lets AddInstallJournalTo ask before the target list exists.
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
    // Runs before the write: the watch sees the tree already changed while the file still has the
    // state before it.
    if (journal.watch)
        journal.watch();
    // A failed write is only traced, so noting never stops an installation; BeginInstallJournal
    // looks for the file itself.
    if (!WriteRecordMakingItsFolders(journal.record))
        DebugTraceText("The installation's record was not written\n");
}

// The names of the maker folder's way below `folderUrl`, its first the folder a staged folder
// there stands for; empty when the folder is not on the way.
std::vector<FWideString> MakerNamesBelow(const FWideString& folderUrl)
{
    const FUrlParts maker = UrlParts(MakerFolderUrl());
    const FUrlParts folder = UrlParts(folderUrl);
    std::vector<FWideString> names;
    // The size test must come before std::equal, which reads as many parts of the maker's URL as
    // the folder has. With the maker folder at a, b, c, d, e and the folder at a, b, c, the answer
    // is d, e; for the maker folder itself it is empty.
    if (folder.size() < 2 || folder.size() >= maker.size() ||
        !std::equal(folder.begin(), folder.end(), maker.begin()))
        return names;
    for (size_t i = folder.size(); i < maker.size(); ++i) {
        FWideString name;
        // URL parts are escaped while folder listings give plain names, so the names are unescaped
        // to be comparable with them.
        UnescapeURLChars(maker[i], name);
        names.push_back(name);
    }
    return names;
}

// A staged folder of the record holds the rest of the maker folder's way (the folders named
// from `at` on in `below`) and, at the way's end, the record; temporary files anywhere; nothing else.
bool IsStagedRecordTree(const FWideString& url, const std::vector<FWideString>& below, size_t at)
{
    std::vector<FWideString> files, folders;
    // A folder that cannot be listed counts as foreign, so it is kept and not emptied unseen.
    if (!ListFolderNames(url, files, folders))
        return false;
    // With one name in `below`, level 0 may hold only that subfolder and temporary files; level 1
    // may hold the record and temporary files but no folder.
    const bool last = at >= below.size();
    for (const FWideString& name : files) {
        if (!IsInstallerTempName(name) && !(last && name == kUninstallFileName))
            return false;
    }
    for (const FWideString& name : folders) {
        if (last || !(name == below[at]) ||
            !IsStagedRecordTree(FolderKey(ChildUrl(url, name)), below, at + 1))
            return false;
    }
    return true;
}

// Innermost first, and only what IsStagedRecordTree allows: anything else keeps its folder.
void RemoveStagedRecordTree(const FWideString& url, const std::vector<FWideString>& below, size_t at)
{
    if (at < below.size())
        RemoveStagedRecordTree(FolderKey(ChildUrl(url, below[at])), below, at + 1);
    if (FIFolder* folder = OpenExistingFolder(url)) {
        std::vector<FWideString> files;
        folder->ListFiles(files);
        // The names are tested again here: a file that came in after the check is left alone, and
        // then keeps its folder, as RemoveFolderIfEmpty takes only empty ones.
        for (const FWideString& name : files) {
            if (IsInstallerTempName(name) || (at >= below.size() && name == kUninstallFileName))
                folder->DeleteFile(name);
        }
        folder->Release();
    }
    RemoveFolderIfEmpty(url);
}

// Clears the staged folder `name` in `parentUrl` when it is one of the record's.
void ClearStagedFolder(const FWideString& parentUrl, const FWideString& name)
{
    std::vector<FWideString> below = MakerNamesBelow(parentUrl);
    if (below.empty())
        return;
    // The first name is the one the staged folder stands in for, so it is not looked for inside.
    // If the way is d, e and the staged folder replaces d, only e may lie in it.
    below.erase(below.begin());
    const FWideString url = FolderKey(ChildUrl(parentUrl, name));
    // The link test comes first, so that a link bearing a staged name is not followed into someone
    // else's folder by the listing.
    if (!IsLinkFreePathBelow(parentUrl, url) || !IsStagedRecordTree(url, below, 0)) {
        DebugTrace("The staged folder %s holds more than a record: it stays\n", url.GetNarrow());
        return;
    }
    RemoveStagedRecordTree(url, below, 0);
}

FWideString NewStageName()
{
    FWideString name(kStagePrefix);
    name += NewInstallId();
    return name;
}

bool IsStageName(const FWideString& name)
{
    // The prefix is a narrow string, so the comparison is made on UTF-8 bytes. The bare prefix
    // with no id after it is not a staged name.
    const std::string bytes = Utf8FromWide(name);
    return bytes.size() > std::strlen(kStagePrefix) &&
           bytes.compare(0, std::strlen(kStagePrefix), kStagePrefix) == 0;
}

} // namespace

bool BeginInstallJournal(const FWideString& rootUrl, const FWideString& installId,
                         const std::vector<FWideString>& plannedFolders)
{
    Journal& journal = TheJournal();
    // A journal still open is dropped here, its notes unmerged.
    DeletePropList(journal.record);
    journal.record = new FPropList(nullptr, "UNINSTALL");
    FPropList* root = new FPropList(journal.record, "INSTALL_ROOT");
    root->SetString(FWideString("FolderName"), FolderKey(rootUrl));
    root->SetString(FWideString("InstallId"), installId);
    // Needs the INSTALL_ROOT node made above: without one the call does nothing.
    MarkRecordUnfinished(journal.record, true);
    FPropList* folders = new FPropList(journal.record, "UNINSTALL_FOLDERS");
    // The nodes get no "Identity", and its absence is what marks them as planned for
    // IsPlannedFolderNode.
    for (const FWideString& url : plannedFolders)
        (new FPropList(folders, "FOLDER"))->AddProp(FWideString("FolderName"), FolderKey(url));
    WriteJournal();
    FIFolder* maker = OpenExistingFolder(MakerFolderUrl());
    bool written = false;
    if (maker) {
        // WriteJournal returns nothing, so the answer is whether the file is there afterwards.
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
        // Each appended node is seen by the next test, so duplicates within `nodes` are dropped as
        // well.
        if (HasNote(list, node))
            continue;
        list->AppendChild(*node);
        added = true;
    }
    // The whole record is written again for each call that adds something, so it is cheaper to
    // pass nodes together; a call with known nodes only costs no write.
    if (added)
        WriteJournal();
}

void NotePlannedFolders(const char* listName, const std::vector<FWideString>& folderUrls)
{
    if (!IsInstallJournalOpen() || folderUrls.empty())
        return;
    // Owns the nodes during the call only; the journal keeps copies, so they may go at return.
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
        // The journal's root carries the "Unfinished" mark, which must not get into the record of
        // a finished installation.
        if (list->GetName() == "INSTALL_ROOT")
            continue;
        FPropList* target = tree->FindChild(list->GetName());
        for (const FPropList* node = list->GetFirstChild(); node; node = node->GetNext()) {
            // What the caches looked like before is for a removal of what was cut off only.
            if (node->GetName() == "CACHES_BEFORE" || HasNote(target, node))
                continue;
            const bool folder = node->GetName() == "FOLDER" || (node->GetName() == "SHELL_LINK" &&
                                                                node->GetBool(FWideString("Folder"), false));
            // The journal's node is const and stays planned; the identity is added to this copy.
            FPropList copy(nullptr, node->GetName());
            copy.CopyPropsFrom(*node);
            if (folder && IsPlannedFolderNode(node)) {
                // A planned folder that was made is recorded as any folder made; one that was
                // never made is nothing to remove.
                const FWideString url = node->GetName() == "FOLDER"
                                            ? node->GetString(FWideString("FolderName"), FWideString())
                                            : FWideString();
                // A planned SHELL_LINK gives no URL here and is left out, like a FOLDER whose
                // identity cannot be taken.
                if (url.IsEmpty() || !AddFolderIdentity(&copy, url))
                    continue;
            }
            // Made only once a node is to be added, so a list whose nodes were all skipped leaves
            // no empty list in the tree.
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
    // The mark is taken out, not set to false, so a finished record has no such property at all.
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
    // Only the presence of the property counts: an empty identity still makes the node a recorded
    // folder, not a planned one.
    bool found = false;
    node->GetString(FWideString("Identity"), FWideString(), &found);
    return !found;
}

bool IsRemovableFolderNode(const FPropList* record, const FPropList* node, const FWideString& url)
{
    // A node with an identity has to match it even in an unfinished record, so a folder replaced
    // since then stays. Only a planned node of an unfinished record is accepted by its name.
    return MatchesRecordedIdentity(node, url) || (IsUnfinishedRecord(record) && IsPlannedFolderNode(node));
}

void RemoveInstallerTemps(const FWideString& folderUrl)
{
    FIFolder* folder = OpenExistingFolder(folderUrl);
    if (!folder)
        return;
    // The listing takes a save's temporary file that no one holds open; ours go by name.
    std::vector<FWideString> names;
    folder->ListFiles(names);
    for (const FWideString& name : names) {
        if (!IsInstallerTempName(name))
            continue;
        // Caught for each file, so one that cannot be deleted does not keep the others from going.
        try {
            folder->DeleteFile(name);
        } catch (const FException& e) {
            DebugTrace("RemoveInstallerTemps: %s stays (%s)\n", name.GetNarrow(), e.GetMessage());
        }
    }
    folder->Release();
}

void MarkRecordRemoving(FPropList* record, bool stamped)
{
    if (FPropList* root = record ? record->FindChild("INSTALL_ROOT") : nullptr) {
        // Changes the tree in memory only; the caller has to write the record before it removes
        // anything.
        root->SetBool(FWideString("Removing"), true);
        root->SetBool(FWideString("RemovingStamped"), stamped);
    }
}

bool IsRemovingRecord(const FPropList* record)
{
    const FPropList* root = record ? record->FindChild("INSTALL_ROOT") : nullptr;
    return root && root->GetBool(FWideString("Removing"), false);
}

bool IsRemovingStampedRecord(const FPropList* record)
{
    const FPropList* root = record ? record->FindChild("INSTALL_ROOT") : nullptr;
    // The order matters: IsRemovingRecord is false for a missing root, which keeps the null
    // pointer from being used.
    return IsRemovingRecord(record) && root->GetBool(FWideString("RemovingStamped"), false);
}

bool WriteRecordMakingItsFolders(FPropList* record)
{
    const FWideString name(kUninstallFileName);
    // With the folder already there nothing needs staging, and the result of this write is final.
    if (FIFolder* maker = OpenExistingFolder(MakerFolderUrl())) {
        const bool written = WritePropListXml(record, maker, name);
        maker->Release();
        return written;
    }
    // The deepest folder on the way that is there, and the first missing one below it.
    const FUrlParts parts = UrlParts(MakerFolderUrl());
    FIFolder* parent = nullptr;
    // `have` is lowered before each try, so the search starts at the maker folder's parent and
    // ends at two parts. For a way of 5 parts where only the first 3 exist, it stops at 3:
    // parts[3] is the missing folder and parts[4] lies inside it.
    size_t have = parts.size();
    while (!parent && have > 2)
        parent = OpenExistingFolder(JoinParts(FUrlParts(parts.begin(), parts.begin() + --have), true));
    if (!parent)
        return false;
    const FWideString parentUrl = FolderKey(parent->GetURL());
    const FWideString stage = NewStageName();
    FWideString escaped, missing;
    EscapeURLChars(stage, escaped);
    UnescapeURLChars(parts[have], missing);
    FUrlParts staged = UrlParts(parentUrl);
    staged.push_back(escaped);
    // The staged name takes the place of parts[have], and what follows is copied as it is, being
    // escaped already. In the example the staged URL is the 3 existing parts, the staged name and
    // parts[4].
    staged.insert(staged.end(), parts.begin() + static_cast<std::ptrdiff_t>(have) + 1, parts.end());
    bool written = false;
    if (FIFolder* maker = OpenOrCreateFolder(JoinParts(staged, true))) {
        // The record must be written before the rename, or a cut between the two would leave
        // folders in place with no record in them.
        written = WritePropListXml(record, maker, name);
        maker->Release();
    }
    if (written) {
        try {
            parent->Rename(stage, missing);
        } catch (const FException& e) {
            DebugTrace("The record's folders were not put in place: %s\n", e.GetMessage());
        }
        bool isFolder = false;
        // The outcome is read from the parent folder, not from the rename: the folder must be
        // there and the staged one gone. If both exist, someone else made the folder meanwhile.
        written = parent->Exists(missing, &isFolder) && isFolder && !parent->Exists(stage, &isFolder);
    }
    if (!written)
        ClearStagedFolder(parentUrl, stage);
    parent->Release();
    if (written)
        return true;
    // Made meanwhile (the application's first start): the record goes into it as it is.
    if (FIFolder* maker = OpenExistingFolder(MakerFolderUrl())) {
        written = WritePropListXml(record, maker, name);
        maker->Release();
    }
    return written;
}

void ClearCutOffRecordWrites()
{
    // A staged folder lies beside the folder it stands for, on the maker folder's way.
    FUrlParts parts = UrlParts(MakerFolderUrl());
    while (parts.size() > 2) {
        // Shortened before the listing, so the maker folder itself is not searched for staged
        // folders: a way of 5 parts is looked at with 4, 3 and 2.
        parts.pop_back();
        const FWideString url = JoinParts(parts, true);
        std::vector<FWideString> files, folders;
        // A level that is missing or unreadable is passed over; those above it are still searched.
        if (!ListFolderNames(url, files, folders))
            continue;
        for (const FWideString& name : folders) {
            if (IsStageName(name))
                ClearStagedFolder(url, name);
        }
    }
    RemoveInstallerTemps(MakerFolderUrl());
}

void RemoveRecordAndItsFolders(const FPropList* record)
{
    // The outermost of the application-data and maker folders that the installation made and
    // that holds nothing but the record's way: it goes whole, staged first.
    const FUrlParts maker = UrlParts(MakerFolderUrl());
    const FWideString appData = FolderKey(AppDataFolderUrl());
    std::vector<FWideString> candidates;
    // The maker's way is one part longer than the application-data folder's, so more than 3 means
    // that folder has at least 3 parts; one nearer the top is not a candidate.
    if (maker.size() > 3 && IsUrlInside(MakerFolderUrl(), appData))
        candidates.push_back(appData);
    candidates.push_back(FolderKey(MakerFolderUrl()));
    // True when the record lists the folder and it may still be removed, so a folder that was
    // there before the installation is not taken.
    auto made = [&](const FWideString& url) {
        for (const FPropList* list = record->GetFirstChild(); list; list = list->GetNext()) {
            if (!(list->GetName() == "UNINSTALL_FOLDERS"))
                continue;
            for (const FPropList* node = list->GetFirstChild(); node; node = node->GetNext()) {
                if (FolderKey(node->GetString(FWideString("FolderName"), FWideString())) == url &&
                    IsRemovableFolderNode(record, node, url))
                    return true;
            }
        }
        return false;
    };
    for (const FWideString& url : candidates) {
        FUrlParts parentParts = UrlParts(url);
        FWideString name;
        UnescapeURLChars(parentParts.back(), name);
        parentParts.pop_back();
        const FWideString parentUrl = JoinParts(parentParts, true);
        std::vector<FWideString> way = MakerNamesBelow(parentUrl);
        if (way.empty() || !made(url) || !IsLinkFreePathBelow(parentUrl, url))
            continue;
        // For the application-data folder the maker's name remains, to be found inside; for the
        // maker folder nothing remains, so the record lies directly in it.
        way.erase(way.begin());
        // Anything foreign in the application-data folder rules out only that candidate; the maker
        // folder is tried next by itself.
        if (!IsStagedRecordTree(url, way, 0))
            continue;
        FIFolder* parent = OpenExistingFolder(parentUrl);
        if (!parent)
            continue;
        const FWideString stage = NewStageName();
        try {
            // After this rename the record is gone from its place in one step; if the removal is
            // cut off here, ClearCutOffRecordWrites finds the staged folder later.
            parent->Rename(name, stage);
        } catch (const FException& e) {
            DebugTrace("The record's folder %s was not taken: %s\n", url.GetNarrow(), e.GetMessage());
        }
        bool isFolder = false;
        const bool staged = parent->Exists(stage, &isFolder);
        parent->Release();
        if (staged) {
            ClearStagedFolder(parentUrl, stage);
            return;
        }
    }
    // Reached when neither folder could be taken whole: the record file alone goes and the folder
    // stays.
    if (FIFolder* folder = OpenExistingFolder(MakerFolderUrl())) {
        folder->DeleteFile(FWideString(kUninstallFileName));
        folder->Release();
    }
}
