/*
 * Decides which recorded files and folders an uninstallation may remove, and reports what stays
 * behind. A destination counts as trusted only while its stamp file holds the install id from the
 * record, and file removal inside it rests on that. Files must also still match their recorded
 * size and SHA-256, and folders go only when empty, deepest first. Since removing the stamp ends
 * that trust, recorded files have to go before it. RemovalRoot handles the in-between cases, where
 * an installation or removal was cut off and the stamp is not there.
 */
#include "InstallerRecord.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FFolderIdentity.h"
#include "FIStorageClass.h"
#include "FLinkFreePath.h"
#include "FPropList.h"
#include "FReplacingFile.h"
#include "FSha256.h"
#include "FUiInstallShellLinks.h"
#include "InstallerDesktopFiles.h"
#include "InstallerJournal.h"
#include "InstallerPaths.h"
#include "StorageClassRegistry.h"

namespace
{

// Part of the stamp's exact bytes: changing this text makes TrustedInstallRoot refuse each
// destination stamped with the earlier wording.
constexpr const char* kStampHeading = "Rawbench installation ";

// Writer and checker both build the stamp here, so they agree byte for byte. A 32-digit id gives
// 22 + 32 + 1 = 55 bytes, well below the 256 that TrustedInstallRoot reads.
std::string StampBytes(const FWideString& installId)
{
    return kStampHeading + Utf8FromWide(installId) + "\n";
}

// Returns an empty string for a file that does not open, fails while being read or is larger than
// the limit; a file of exactly `limit` bytes is still read. Callers cannot tell these cases from
// an empty file, which suits them: no stamp is empty, because it starts with the heading.
std::string ReadSmallFile(const FWideString& url, size_t limit)
{
    FIFile* file = nullptr;
    try {
        file = OpenFileURL(url, kFileRead);
    } catch (const FException&) {
        return std::string();
    }
    if (!file)
        return std::string();
    std::string bytes;
    try {
        if (file->GetSize() <= limit) {
            bytes.resize(static_cast<size_t>(file->GetSize()));
            if (!bytes.empty())
                file->Read(bytes.data(), static_cast<int>(bytes.size()));
        }
    } catch (const FException&) {
        bytes.clear();
    }
    file->Release();
    return bytes;
}

// Counts URL parts, so a folder has a greater depth than the folders above it;
// RemoveRecordedFolders sorts by this.
size_t Depth(const FWideString& url)
{
    return UrlParts(url).size();
}

// A folder the installation may have made: inside its destination, or the destination
// and the folders above it, or a folder on the way to one of the places it writes to.
// Nothing inside a destination it has not yet stamped: its copy comes after the stamp.
bool MayHaveMade(const FWideString& url, const FWideString& trustedRoot, bool copied)
{
    // MissingFoldersOnTheWay starts at three parts too, so a shorter URL was never noted there as
    // a folder to be made.
    if (UrlParts(url).size() < 3)
        return false;
    if (!trustedRoot.IsEmpty()) {
        // Before the copy only the destination itself qualifies; a folder below it needs `copied`.
        // Either way the path must be free of links, or the removal could act on a folder
        // elsewhere.
        if (IsUrlInside(url, trustedRoot))
            return (copied || url == trustedRoot) && IsLinkFreePathBelow(trustedRoot, url);
        if (IsUrlInside(trustedRoot, url))
            return true;
    }
    // Here the test runs the other way round: `url` has to be one of the places or a folder above
    // one. A folder below a place, such as one the user made on the desktop, does not qualify.
    const std::vector<FWideString> places = InstallPlaces();
    return std::any_of(places.begin(), places.end(),
                       [&](const FWideString& place) { return IsUrlInside(place, url); });
}

// Nothing but the installer's temporary files, and empty folders when `folders`, a few levels down.
bool HoldsOnlyTemps(const FWideString& url, bool folders, int depth)
{
    std::vector<FWideString> fileNames, folderNames;
    // Too deep and unreadable both count as holding something else, so doubt keeps the folder. An
    // empty folder passes, because all_of is true for an empty list.
    if (depth > 8 || !ListFolderNames(url, fileNames, folderNames))
        return false;
    if (!std::all_of(fileNames.begin(), fileNames.end(), IsInstallerTempName))
        return false;
    if (!folders)
        return folderNames.empty();
    return std::all_of(folderNames.begin(), folderNames.end(), [&](const FWideString& name) {
        return HoldsOnlyTemps(FolderKey(ChildUrl(url, name)), true, depth + 1);
    });
}

} // namespace

// A name that is nothing but the prefix is refused; at least one character must follow it.
// ClearInterruptedCopyIn deletes what passes here, so a looser match would cost the user files.
bool IsInstallerTempName(const FWideString& name)
{
    const std::string bytes = Utf8FromWide(name);
    for (const char* prefix : {kCopyTempPrefix, kEntryTempPrefix}) {
        const size_t length = std::strlen(prefix);
        if (bytes.size() > length && bytes.compare(0, length, prefix) == 0)
            return true;
    }
    return IsReplacingTempName(bytes.c_str());
}

// Writes to a temporary file in the same folder and then puts it in place of `name`, so a failure
// during the writing leaves an earlier file of that name as it was. Returns false on failure,
// after deleting the temporary file.
bool WriteWholeFile(FIFolder* folder, const FWideString& name, const std::string& bytes, bool executable)
{
    FWideString tempName;
    FIFile* temp = folder->CreateTempFile(FWideString(kEntryTempPrefix), tempName);
    if (!temp)
        return false;
    try {
        temp->Write(bytes.data(), static_cast<int>(bytes.size()));
        // The attributes are read first and one flag is added, so that the file's other flags are
        // kept.
        if (executable) {
            FFileInfo info;
            temp->GetInfo(info);
            info.m_iFlags |= kFileAttrExecutable;
            temp->SetAttributes(info);
        }
        // The file is released before it is renamed into place. The pointer is cleared so that the
        // handler below does not release it a second time when ReplaceFile throws.
        temp->Release();
        temp = nullptr;
        folder->ReplaceFile(tempName, name);
        return true;
    } catch (const FException&) {
        if (temp)
            temp->Release();
        folder->DeleteFile(tempName);
        return false;
    }
}

// Hashes the file in blocks of 64 KiB, so its size does not matter for memory. The size is the sum
// of the bytes actually read, and so belongs to the same content as the hash. When this returns
// false, `size` and `sha` must not be used: after a read error they cover only the part read so
// far.
bool DigestFileAt(const FWideString& url, uint64_t& size, std::string& sha)
{
    FIFile* file = nullptr;
    try {
        file = OpenFileURL(url, kFileRead);
    } catch (const FException&) {
        return false;
    }
    if (!file)
        return false;
    FSha256 digest;
    size = 0;
    bool ok = true;
    try {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            const int n = file->ReadSome(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                break;
            digest.Add(buffer.data(), static_cast<size_t>(n));
            size += static_cast<uint64_t>(n);
        }
    } catch (const FException&) {
        ok = false;
    }
    file->Release();
    sha = digest.FinishHex();
    return ok;
}

// The size is stored as decimal text, and MatchesRecordedDigest compares it as text, so the format
// must stay plain digits without padding: "0042" would not match a file of 42 bytes.
void AddDigest(FPropList* node, uint64_t size, const std::string& sha)
{
    node->SetString(FWideString("Size"), FWideString(std::to_string(size).c_str()));
    node->SetString(FWideString("Sha256"), FWideString(sha.c_str()));
}

// The node is touched only after the whole file was read. On failure it gets neither value, and
// MatchesRecordedDigest will then refuse the file.
bool AddDigestOfFile(FPropList* node, const FWideString& url)
{
    uint64_t size = 0;
    std::string sha;
    if (!DigestFileAt(url, size, sha))
        return false;
    AddDigest(node, size, sha);
    return true;
}

// True only when the file can be read now and both size and hash equal the record. A node lacking
// either value never matches, so a file recorded without a digest is not removed.
bool MatchesRecordedDigest(const FPropList* node, const FWideString& url)
{
    bool hasSize = false, hasSha = false;
    const FWideString size = node->GetString(FWideString("Size"), FWideString(), &hasSize);
    const FWideString sha = node->GetString(FWideString("Sha256"), FWideString(), &hasSha);
    if (!hasSize || !hasSha)
        return false;
    uint64_t actualSize = 0;
    std::string actualSha;
    if (!DigestFileAt(url, actualSize, actualSha))
        return false;
    return Utf8FromWide(size) == std::to_string(actualSize) && Utf8FromWide(sha) == actualSha;
}

bool AddFolderIdentity(FPropList* node, const FWideString& url)
{
    const FWideString identity = GetFolderIdentity(url);
    if (identity.IsEmpty())
        return false;
    node->SetString(FWideString("Identity"), identity);
    return true;
}

// An empty recorded identity has to be refused explicitly: GetFolderIdentity also gives an empty
// string when it has no identity, and two empty strings would otherwise count as a match.
bool MatchesRecordedIdentity(const FPropList* node, const FWideString& url)
{
    bool found = false;
    const FWideString recorded = node->GetString(FWideString("Identity"), FWideString(), &found);
    return found && !recorded.IsEmpty() && recorded == GetFolderIdentity(url);
}

// Makes 32 lower-case hex digits from four 32-bit words, highest digit first: the word 0x1234abcd
// adds "1234abcd". TrustedInstallRoot turns down ids shorter than 16 characters, so keep the
// length above that.
FWideString NewInstallId()
{
    std::random_device device;
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 4; ++i) {
        const uint32_t word = device();
        for (int shift = 28; shift >= 0; shift -= 4)
            id += kHex[(word >> shift) & 15];
    }
    return FWideString(id.c_str());
}

// The destination has to exist already; this does not create it. Once the stamp is written,
// TrustedInstallRoot accepts the folder for a record with the same id.
bool WriteInstallStamp(const FWideString& rootUrl, const FWideString& installId)
{
    FIFolder* folder = OpenExistingFolder(rootUrl);
    if (!folder)
        return false;
    const bool written = WriteWholeFile(folder, FWideString(kInstallStampName), StampBytes(installId), false);
    folder->Release();
    return written;
}

// Returns the recorded destination in FolderKey form, or an empty string unless everything holds:
// an id of at least 16 characters, a folder that is not protected, no links on the way, and a
// stamp with exactly the expected bytes. A null record gives an empty string too.
FWideString TrustedInstallRoot(const FPropList* record)
{
    const FPropList* installRoot = record ? record->FindChild("INSTALL_ROOT") : nullptr;
    if (!installRoot)
        return FWideString();
    const FWideString root = FolderKey(installRoot->GetString(FWideString("FolderName"), FWideString()));
    const FWideString id = installRoot->GetString(FWideString("InstallId"), FWideString());
    if (root.IsEmpty() || id.GetLength() < 16 || IsProtectedFolderUrl(root) ||
        !IsLinkFreePathBelow(root, root))
        return FWideString();
    const FWideString stamp = ChildUrl(root, FWideString(kInstallStampName));
    if (!IsLinkFreePathBelow(root, stamp) || ReadSmallFile(stamp, 256) != StampBytes(id)) {
        DebugTrace("The record's destination %s holds no stamp of this installation\n", root.GetNarrow());
        return FWideString();
    }
    return root;
}

// Call this after RemoveRecordedFiles. With the stamp gone TrustedInstallRoot returns an empty
// string, and files in the destination are no longer removable.
void RemoveInstallStamp(const FWideString& rootUrl)
{
    if (rootUrl.IsEmpty())
        return;
    if (FIFolder* folder = OpenExistingFolder(rootUrl)) {
        folder->DeleteFile(FWideString(kInstallStampName));
        folder->Release();
    }
}

// Gives what the record claims, without any check. Use TrustedInstallRoot or RemovalRoot before
// removing anything on the strength of it.
FWideString RecordedInstallRoot(const FPropList* record)
{
    const FPropList* installRoot = record ? record->FindChild("INSTALL_ROOT") : nullptr;
    return installRoot ? FolderKey(installRoot->GetString(FWideString("FolderName"), FWideString()))
                       : FWideString();
}

FWideString RemovalRoot(const FPropList* record)
{
    const FWideString trusted = TrustedInstallRoot(record);
    if (!trusted.IsEmpty())
        return trusted;
    // The destination of a finished installation that is missing, or there without the stamp,
    // proves nothing: the record was edited or damaged, and whatever it names may be another's.
    const FWideString recorded = RecordedInstallRoot(record);
    // An empty root also covers a null record, so the record can be dereferenced further down.
    if (recorded.IsEmpty() || IsProtectedFolderUrl(recorded) ||
        !(IsUnfinishedRecord(record) || IsRemovingStampedRecord(record)))
        return FWideString();
    bool isFolder = false, exists = true;
    try {
        exists = ExistsURL(recorded, isFolder);
    } catch (const FException&) {
        return FWideString();
    }
    // A destination that is already gone is acceptable; one that is there must be a folder reached
    // without links, not a file.
    const bool reachable = !exists || (isFolder && IsLinkFreePathBelow(recorded, recorded));
    // A removal takes the stamp after every file it removes from the destination: cut off after
    // that, it has only empty folders left to take there, and files only where the stamp vouches.
    if (IsRemovingStampedRecord(record))
        return reachable ? recorded : FWideString();
    // An installation cut off before it stamped its destination has put nothing there but,
    // perhaps, the stamp's own temporary file: a destination it was about to make is missing or
    // holds no more, and one that was there holds nothing of the installation's.
    bool planned = false;
    for (const FPropList* list = record->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == "UNINSTALL_FOLDERS"))
            continue;
        for (const FPropList* node = list->GetFirstChild(); node; node = node->GetNext()) {
            planned =
                planned || (IsPlannedFolderNode(node) &&
                            FolderKey(node->GetString(FWideString("FolderName"), FWideString())) == recorded);
        }
    }
    // A planned destination may be missing or hold only temporary files; a single "notes.txt" or
    // sub-folder in it gives an empty result. One that was not planned existed before the
    // installation, so here it must exist, and its contents do not matter.
    if (planned ? reachable && (!exists || HoldsOnlyTemps(recorded, false, 0)) : exists && reachable)
        return recorded;
    return FWideString();
}

namespace
{

bool StartsWith(const FWideString& name, const char* head)
{
    const std::string bytes = Utf8FromWide(name);
    return bytes.compare(0, std::strlen(head), head) == 0;
}

// Undoes a half-finished copy: temporary files are deleted, and files set aside under kAsidePrefix
// get their earlier names back. The root is depth 0, so folders down to depth 8 are handled. The
// path is checked for links again at each level, to keep the walk inside the root.
void ClearInterruptedCopyIn(const FWideString& rootUrl, const FWideString& folderUrl, int depth)
{
    // The installer's own lists go a few folders deep; a deeper tree is none of its copies.
    if (depth > 8 || !IsLinkFreePathBelow(rootUrl, folderUrl))
        return;
    FIFolder* folder = OpenExistingFolder(folderUrl);
    if (!folder)
        return;
    std::vector<FWideString> files, folders;
    folder->ListFiles(files);
    folder->ListFolders(folders);
    const int asideLength = static_cast<int>(std::strlen(kAsidePrefix));
    for (const FWideString& name : files) {
        try {
            if (IsInstallerTempName(name)) {
                folder->DeleteFile(name);
            } else if (StartsWith(name, kAsidePrefix) && name.GetLength() > asideLength) {
                const FWideString earlier(name.GetBuffer() + asideLength);
                // What follows the prefix becomes a file name, so it is checked like any other: a
                // file named with the prefix and ".." would otherwise be renamed to "..".
                if (!IsPlainEntryName(earlier))
                    continue;
                bool isFolder = false;
                // The file now under the earlier name comes from the interrupted copy and makes
                // way for the one set aside. If a folder has that name, or the deletion fails, the
                // set-aside file stays untouched, so the user's earlier content is not lost.
                if (folder->Exists(earlier, &isFolder) && (isFolder || !folder->DeleteFile(earlier)))
                    continue;
                folder->Rename(name, earlier);
            }
        } catch (const FException& e) {
            DebugTrace("ClearInterruptedCopy: %s stays (%s)\n", name.GetNarrow(), e.GetMessage());
        }
    }
    folder->Release();
    for (const FWideString& name : folders)
        ClearInterruptedCopyIn(rootUrl, FolderKey(ChildUrl(folderUrl, name)), depth + 1);
}

// True for files and folders alike; IsFileThere is the variant that refuses folders. An error
// counts as not there.
bool Exists(const FWideString& url)
{
    bool isFolder = false;
    try {
        return !url.IsEmpty() && ExistsURL(url, isFolder);
    } catch (const FException&) {
        return false;
    }
}

} // namespace

void ClearInterruptedCopy(const FWideString& rootUrl)
{
    if (!rootUrl.IsEmpty() && !IsProtectedFolderUrl(rootUrl))
        ClearInterruptedCopyIn(FolderKey(rootUrl), FolderKey(rootUrl), 0);
}

// Lists each recorded file, shortcut and desktop file that still exists, once each, and then the
// destination if that exists. It looks at existence only, not at digests; KeptAfterRemoval is the
// one that gives reasons. The record must not be null.
std::vector<FWideString> RecordedLeftovers(const FPropList* record, const FWideString& rootUrl)
{
    std::vector<FWideString> left;
    const FWideString stateFile = ChildUrl(AppDataFolderUrl(), FWideString(kStateFileName));
    const struct {
        const char* list;
        const char* key;
    } kLists[] = {
        {"UNINSTALL_FILES", "FileName"},
        {"UNINSTALL_SHELL_LINKS", "Link_Name"},
        {"UNINSTALL_DESKTOP_FILES", "FileName"},
    };
    for (const auto& [listName, key] : kLists) {
        for (const FPropList* list = record->GetFirstChild(); list; list = list->GetNext()) {
            if (!(list->GetName() == listName))
                continue;
            for (const FPropList* node = list->GetFirstChild(); node; node = node->GetNext()) {
                bool found = false;
                FWideString url = node->GetString(FWideString(key), FWideString(), &found);
                if (!found || node->GetBool(FWideString("Folder"), false) || node->GetName() == "CACHE" ||
                    node->GetName() == "FOLDER")
                    continue;
                // Shortcuts are recorded by their native paths.
                if (std::string(key) == "Link_Name") {
                    FWideString native = url;
                    if (!NativePathToURL(native, url))
                        continue;
                }
                // The state file is passed over here, so its presence alone does not count as a
                // leftover.
                if (url == stateFile || !Exists(url) ||
                    std::find(left.begin(), left.end(), url) != left.end())
                    continue;
                left.push_back(url);
            }
        }
    }
    if (!rootUrl.IsEmpty() && Exists(rootUrl))
        left.push_back(rootUrl);
    return left;
}

// MayHaveMade lets recorded folders on the way to these places be removed, so adding a place here
// also widens what RemoveRecordedFolders accepts. Places without a URL are dropped.
std::vector<FWideString> InstallPlaces()
{
    std::vector<FWideString> places = {AppDataFolderUrl(), MakerFolderUrl(), UserIconThemeUrl(),
                                       UserTypePackagesUrl()};
    for (int kind : {kSpecialPathPrograms, kSpecialPathStartup, kSpecialPathDesktop})
        places.push_back(SpecialFolderUrl(kind));
    places.erase(
        std::remove_if(places.begin(), places.end(), [](const FWideString& url) { return url.IsEmpty(); }),
        places.end());
    return places;
}

// Must run before the folders are made, as it reports what is missing at the time of the call. For
// a place with parts p0 to p4 it checks p0/p1/p2, then that with p3, then with p4, so parents come
// before their children. A folder shared by several places is listed once.
std::vector<FWideString> MissingFoldersOnTheWay(const std::vector<FWideString>& places)
{
    std::vector<FWideString> missing;
    for (const FWideString& place : places) {
        const FUrlParts parts = UrlParts(place);
        if (parts.size() < 3)
            continue;
        FUrlParts prefix(parts.begin(), parts.begin() + 2);
        for (size_t i = 2; i < parts.size(); ++i) {
            prefix.push_back(parts[i]);
            const FWideString url = JoinParts(prefix, true);
            if (std::find(missing.begin(), missing.end(), url) != missing.end())
                continue;
            bool isFolder = false, exists = false;
            try {
                exists = ExistsURL(url, isFolder);
            } catch (const FException&) {
                // When the check fails the folder counts as existing, so that it is not taken for
                // one the installation made.
                exists = true;
            }
            if (!exists)
                missing.push_back(url);
        }
    }
    return missing;
}

void RemoveRecordedFolders(const FPropList* record, const FWideString& trustedRoot)
{
    std::vector<const FPropList*> folders;
    for (const FPropList* list = record->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == "UNINSTALL_FOLDERS"))
            continue;
        for (const FPropList* folder = list->GetFirstChild(); folder; folder = folder->GetNext())
            folders.push_back(folder);
    }
    auto urlOf = [](const FPropList* node) {
        return FolderKey(node->GetString(FWideString("FolderName"), FWideString("URL to folder")));
    };
    // Only empty folders are removed, so a/b/c has to go before a/b, and a/b before a. Folders of
    // equal depth keep the record's order.
    std::stable_sort(folders.begin(), folders.end(), [&](const FPropList* a, const FPropList* b) {
        return Depth(urlOf(a)) > Depth(urlOf(b));
    });
    // Copied into: stamped, or stamped when a removal of it began, which took the stamp last.
    const bool copied = IsRemovingStampedRecord(record) || TrustedInstallRoot(record) == trustedRoot;
    for (const FPropList* node : folders) {
        const FWideString url = urlOf(node);
        if (url.IsEmpty() || !MayHaveMade(url, trustedRoot, copied) ||
            !IsRemovableFolderNode(record, node, url)) {
            DebugTrace("Not removing the folder %s\n", url.GetNarrow());
            continue;
        }
        // A folder that holds anything, the user's or ours, stays.
        RemoveFolderIfEmpty(url);
    }
}

namespace
{

FWideString RecordFileUrl()
{
    return ChildUrl(MakerFolderUrl(), FWideString(kUninstallFileName));
}

FWideString StateFileUrl()
{
    return ChildUrl(AppDataFolderUrl(), FWideString(kStateFileName));
}

// A file of UNINSTALL_FILES that the installation writes where a removal may take it: in its
// destination (never the destination itself), reached without links, or the application's
// state file.
bool IsRemovableFilePlace(const FWideString& url, const FWideString& trustedRoot)
{
    // `trustedRoot` must be in FolderKey form, or the comparison that excludes the destination
    // itself would miss. With an empty root only the state file can qualify.
    const FWideString appData = AppDataFolderUrl();
    return (!trustedRoot.IsEmpty() && IsUrlInside(url, trustedRoot) &&
            IsLinkFreePathBelow(trustedRoot, url) && !(FolderKey(url) == trustedRoot)) ||
           (url == StateFileUrl() && IsLinkFreePathBelow(appData, url));
}

bool IsInShortcutFolder(const FWideString& url)
{
    for (int kind : {kSpecialPathDesktop, kSpecialPathPrograms, kSpecialPathStartup}) {
        const FWideString folder = SpecialFolderUrl(kind);
        if (!folder.IsEmpty() && IsUrlInside(url, folder) && IsLinkFreePathBelow(folder, url))
            return true;
    }
    return false;
}

bool IsFileThere(const FWideString& url)
{
    bool isFolder = false;
    try {
        return !url.IsEmpty() && ExistsURL(url, isFolder) && !isFolder;
    } catch (const FException&) {
        return false;
    }
}

// The URL of a shortcut the record names by its native path; empty when it has none.
FWideString ShortcutUrl(const FPropList* node)
{
    // The result is cleared on any failure, so callers can rely on an empty URL whatever the
    // conversion left behind.
    const FWideString native = node->GetString(FWideString("Link_Name"), FWideString());
    FWideString url;
    try {
        if (native.IsEmpty() || !NativePathToURL(native, url))
            url.Clear();
    } catch (const FException&) {
        url.Clear();
    }
    return url;
}

// Calls visit(list name, node) for every node of the record's lists of files and entries.
template <typename Visit>
void ForEachNamedFile(const FPropList* record, Visit visit)
{
    // Goes list name by list name, not in the record's order, and takes in several lists of the
    // same name. Nodes for folders and caches are passed on as well; the visitors have to filter
    // them.
    for (const char* listName : {"UNINSTALL_FILES", "UNINSTALL_SHELL_LINKS", "UNINSTALL_DESKTOP_FILES"}) {
        for (const FPropList* list = record->GetFirstChild(); list; list = list->GetNext()) {
            if (!(list->GetName() == listName))
                continue;
            for (const FPropList* node = list->GetFirstChild(); node; node = node->GetNext())
                visit(std::string(listName), node);
        }
    }
}

} // namespace

namespace
{

void RemoveRecordedFilesWhere(const FPropList* record, bool stateFile)
{
    // Only where the stamp vouches for the destination: a removal cut off after it took the
    // stamp has removed every file of its own there already.
    const FWideString trustedRoot = TrustedInstallRoot(record);
    for (const FPropList* list = record->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == "UNINSTALL_FILES"))
            continue;
        for (const FPropList* node = list->GetFirstChild(); node; node = node->GetNext()) {
            const FWideString url = node->GetString(FWideString("FileName"), FWideString("URL to file"));
            // Each call handles one side only: the state file alone when `stateFile` is true, all
            // other files when it is false.
            if ((url == StateFileUrl()) != stateFile)
                continue;
            // The installer never records a whole folder for removal; a record that does was edited.
            const bool allowed =
                !node->GetBool(FWideString("Folder"), false) && IsRemovableFilePlace(url, trustedRoot);
            // The digest is checked last, right before the deletion. A file the user has changed
            // fails it and stays; one that is already gone fails it too and is merely logged.
            if (!allowed || !MatchesRecordedDigest(node, url)) {
                DebugTrace("Not removing %s\n", url.GetNarrow());
                continue;
            }
            // The folder deletes by plain name, so the URL's last part is unescaped, and the
            // remaining parts are joined again to open the folder.
            FUrlParts parts = UrlParts(url);
            FWideString name;
            UnescapeURLChars(parts.back(), name);
            parts.pop_back();
            if (FIFolder* folder = OpenExistingFolder(JoinParts(parts, true))) {
                if (!folder->DeleteFile(name))
                    DebugTrace("%s could not be deleted\n", url.GetNarrow());
                folder->Release();
            }
        }
    }
}

} // namespace

// Needs the stamp to be in place still, because the trusted root is worked out anew from it on
// each call.
void RemoveRecordedFiles(const FPropList* record)
{
    RemoveRecordedFilesWhere(record, false);
}

// Does not depend on the stamp: the state file lies in the application-data folder and is accepted
// by its URL and digest, so this also works after RemoveInstallStamp.
void RemoveRecordedStateFile(const FPropList* record)
{
    RemoveRecordedFilesWhere(record, true);
}

// Meant to be called after the removal: it explains each recorded file that is still there. The
// tests run from the user's doing to the installation's: changed content first, then a shortcut
// that is not this installation's, and only then the reasons for which an unchanged file stayed.
std::vector<FKeptEntry> KeptAfterRemoval(const FPropList* record, const FWideString& rootUrl)
{
    std::vector<FKeptEntry> kept;
    const FWideString trustedRoot = TrustedInstallRoot(record);
    // Without a stamp the caller's root stands in, so that files there can still be told apart and
    // reported as kUnmarked.
    const FWideString root = trustedRoot.IsEmpty() ? rootUrl : trustedRoot;
    auto add = [&](const FWideString& url, EKeptReason reason) {
        // A URL named twice in the record is listed once, with the reason found first.
        const bool listed =
            std::any_of(kept.begin(), kept.end(), [&](const FKeptEntry& entry) { return entry.url == url; });
        if (!listed)
            kept.push_back({url, reason});
    };
    ForEachNamedFile(record, [&](const std::string& list, const FPropList* node) {
        if (node->GetName() == "CACHE" || node->GetName() == "FOLDER" ||
            node->GetBool(FWideString("Folder"), false))
            return;
        const bool shortcut = list == "UNINSTALL_SHELL_LINKS";
        const FWideString url =
            shortcut ? ShortcutUrl(node) : node->GetString(FWideString("FileName"), FWideString());
        if (url == StateFileUrl() || url == RecordFileUrl() || !IsFileThere(url))
            return;
        if (!MatchesRecordedDigest(node, url)) {
            add(url, EKeptReason::kChanged);
            return;
        }
        // A shortcut can match its digest and yet not belong to this installation, so its text is
        // examined too. One above 64 KiB reads as empty.
        if (shortcut && !FUiInstallShellLinks::IsEntryOfInstallation(ReadSmallFile(url, 1 << 16), root)) {
            add(url, EKeptReason::kNotWritten);
            return;
        }
        const bool inRoot = list == "UNINSTALL_FILES" && !root.IsEmpty() && IsUrlInside(url, root);
        // For an unchanged file in the destination, a missing stamp comes before a link on the
        // way. All others, including shortcuts and desktop files, get kNotDeleted.
        add(url, inRoot && trustedRoot.IsEmpty()             ? EKeptReason::kUnmarked
                 : inRoot && !IsLinkFreePathBelow(root, url) ? EKeptReason::kThroughLink
                                                             : EKeptReason::kNotDeleted);
    });
    // The destination stays with what is kept in it: named by itself only when that is the user's.
    const bool installed = std::any_of(
        kept.begin(), kept.end(), [](const FKeptEntry& entry) { return IsStillInstalled(entry.reason); });
    if (!installed && !rootUrl.IsEmpty() && Exists(rootUrl))
        add(rootUrl, EKeptReason::kChanged);
    return kept;
}

// Written as an exclusion, so a reason added to the enumeration later counts as still installed
// unless it is named here.
bool IsStillInstalled(EKeptReason reason)
{
    return reason != EKeptReason::kChanged && reason != EKeptReason::kNotWritten;
}

std::vector<FWideString> NamedWhereTheInstallationPutsNothing(const FPropList* record,
                                                              const FWideString& rootUrl,
                                                              std::vector<FWideString>& wholeFolders)
{
    // Collects existing files that the record names outside the places for their list and that
    // still match their digest. Recorded whole folders go to `wholeFolders`, which is appended to
    // and not cleared first.
    std::vector<FWideString> outside;
    ForEachNamedFile(record, [&](const std::string& list, const FPropList* node) {
        if (node->GetName() == "CACHE" || node->GetName() == "FOLDER")
            return;
        if (list == "UNINSTALL_FILES" && node->GetBool(FWideString("Folder"), false)) {
            const FWideString url = node->GetString(FWideString("FileName"), FWideString());
            bool isFolder = false;
            try {
                if (!url.IsEmpty() && ExistsURL(url, isFolder) && isFolder)
                    wholeFolders.push_back(url);
            } catch (const FException&) {
            }
            return;
        }
        // A shortcut folder is checked by its identity where it is removed.
        if (list == "UNINSTALL_SHELL_LINKS" && node->GetBool(FWideString("Folder"), false))
            return;
        const FWideString url = list == "UNINSTALL_SHELL_LINKS"
                                    ? ShortcutUrl(node)
                                    : node->GetString(FWideString("FileName"), FWideString());
        if (url == RecordFileUrl() || !IsFileThere(url))
            return;
        // A file inside the destination but reached through a link is the installation's still: kept
        // as such by the removal, it does not make the record an edited one.
        const bool inPlace =
            list == "UNINSTALL_FILES"
                ? (IsUrlInside(url, rootUrl) && !(FolderKey(url) == rootUrl)) || url == StateFileUrl()
            : list == "UNINSTALL_SHELL_LINKS" ? IsInShortcutFolder(url)
                                              : IsDesktopFilePlace(url);
        // A file that differs from its digest is not reported, since MatchesRecordedDigest would
        // keep it from removal anyway.
        if (!inPlace && MatchesRecordedDigest(node, url))
            outside.push_back(url);
    });
    return outside;
}
