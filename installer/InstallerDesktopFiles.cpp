#include "InstallerDesktopFiles.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FLinkFreePath.h"
#include "FPropList.h"
#include "FSCDiskWin.h"
#include "FSha256.h"
#include "InstallerJournal.h"
#include "InstallerPaths.h"
#include "InstallerRecord.h"
#include "StorageClassRegistry.h"

namespace
{

constexpr const char* kRecordName = "UNINSTALL_DESKTOP_FILES";
// An icon or a type package is a few kilobytes; more is no file of ours.
constexpr uint64_t kMaxDesktopFileBytes = 4u << 20;
// The cache tools finish in well under a second; a hung one must not hold the installer.
constexpr int kCacheToolSeconds = 60;

FWideString Child(const FWideString& folderUrl, const char* name)
{
    return FolderKey(ChildUrl(folderUrl, FWideString(name)));
}

FWideString MimeFolderUrl()
{
    return Child(UserDataFolderUrl(), "mime");
}

constexpr const char* kMenuCacheName = "mimeinfo.cache";

bool IsMenuCacheTemp(const FWideString& name)
{
    const std::string bytes = Utf8FromWide(name);
    return bytes.compare(0, 16, ".mimeinfo.cache.") == 0 && bytes.size() > 16;
}

FWideString ApplicationsFolderUrl()
{
    return FolderKey(SpecialFolderUrl(kSpecialPathPrograms));
}

bool EndsWith(const FWideString& text, const char* tail)
{
    const std::string bytes = Utf8FromWide(text);
    const std::string end(tail);
    return bytes.size() >= end.size() && bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
}

bool ReadMember(FIFolder* archive, const FWideString& name, std::string& bytes)
{
    FIFile* file = archive->OpenFile(name, kFileRead);
    if (!file)
        return false;
    bool ok = false;
    try {
        const uint64_t size = file->GetSize();
        if (size <= kMaxDesktopFileBytes) {
            bytes.resize(static_cast<size_t>(size));
            ok = bytes.empty() ||
                 file->Read(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
        }
    } catch (const FException&) {
        ok = false;
    }
    file->Release();
    return ok;
}

// Every file and folder below `folderUrl` (folder URLs end with "/"), but those below `skip`.
void ListTree(const FWideString& folderUrl, const FWideString& skip, std::vector<FWideString>& out,
              int depth = 0)
{
    std::vector<FWideString> files, folders;
    if (depth > 8 || folderUrl == skip || !ListFolderNames(folderUrl, files, folders))
        return;
    for (const FWideString& name : files)
        out.push_back(ChildUrl(folderUrl, name));
    for (const FWideString& name : folders) {
        const FWideString sub = FolderKey(ChildUrl(folderUrl, name));
        if (sub == skip)
            continue;
        out.push_back(sub);
        ListTree(sub, skip, out, depth + 1);
    }
}

// The entries the cache tools write: the type database beside its packages, the menu's type cache.
std::vector<FWideString> CacheEntries()
{
    std::vector<FWideString> entries;
    ListTree(MimeFolderUrl(), UserTypePackagesUrl(), entries);
    // The menu's cache, and the temporary file its tool writes it to first.
    std::vector<FWideString> files, folders;
    ListFolderNames(ApplicationsFolderUrl(), files, folders);
    for (const FWideString& name : files) {
        if (name == kMenuCacheName || IsMenuCacheTemp(name))
            entries.push_back(ChildUrl(ApplicationsFolderUrl(), name));
    }
    return entries;
}

// A temporary file a cache tool cut off left: the type database's tool writes each file under
// its name and ".new", the menu's tool under a hidden name.
bool IsCacheToolTemp(const FWideString& url)
{
    FUrlParts parts = UrlParts(url);
    FWideString name;
    if (!parts.empty())
        UnescapeURLChars(parts.back(), name);
    return EndsWith(url, ".new") || IsMenuCacheTemp(name);
}

bool HasFileEndingIn(const FWideString& folderUrl, const char* ending)
{
    std::vector<FWideString> names, folders;
    ListFolderNames(folderUrl, names, folders);
    return std::any_of(names.begin(), names.end(),
                       [&](const FWideString& name) { return EndsWith(name, ending); });
}

bool IsFileAt(const FWideString& url)
{
    bool isFolder = false;
    try {
        return ExistsURL(url, isFolder) && !isFolder;
    } catch (const FException&) {
        return false;
    }
}

bool RemoveFileAt(const FWideString& url)
{
    FUrlParts parts = UrlParts(url);
    if (parts.size() < 3)
        return false;
    FWideString name;
    UnescapeURLChars(parts.back(), name);
    parts.pop_back();
    FIFolder* folder = OpenExistingFolder(JoinParts(parts, true));
    if (!folder)
        return false;
    const bool removed = folder->DeleteFile(name);
    folder->Release();
    return removed;
}

void RunCacheTool(const char* tool, const FWideString& folderUrl)
{
    const FWideString native = NativeOf(folderUrl);
    if (native.IsEmpty())
        return;
    std::vector<std::string> argv = {tool};
    if (std::string(tool) == "update-desktop-database")
        argv.push_back("-q");
    argv.push_back(Utf8FromWide(native));
    const int status = RunProgramToEnd(argv, kCacheToolSeconds);
    if (status != 0)
        DebugTrace("InstallDesktopFiles: %s %s ended with %d\n", tool, native.GetNarrow(), status);
}

} // namespace

bool IsDesktopFilePlace(const FWideString& url)
{
    const FWideString data = UserDataFolderUrl();
    for (const FWideString& area : {UserIconThemeUrl(), MimeFolderUrl(), ApplicationsFolderUrl()}) {
        if (!area.IsEmpty() && IsUrlInside(url, area) && !(FolderKey(url) == area) &&
            IsLinkFreePathBelow(data, url))
            return true;
    }
    return false;
}

FWideString UserIconThemeUrl()
{
    const FWideString icons = Child(UserDataFolderUrl(), "icons");
    return icons.IsEmpty() ? icons : Child(icons, "hicolor");
}

FWideString UserTypePackagesUrl()
{
    const FWideString mime = MimeFolderUrl();
    return mime.IsEmpty() ? mime : Child(mime, "packages");
}

void UpdateUserDesktopCaches()
{
    if (FIFolder* packages = OpenExistingFolder(UserTypePackagesUrl())) {
        packages->Release();
        RunCacheTool("update-mime-database", MimeFolderUrl());
    }
    if (FIFolder* applications = OpenExistingFolder(ApplicationsFolderUrl())) {
        applications->Release();
        RunCacheTool("update-desktop-database", ApplicationsFolderUrl());
    }
}

FPropList* InstallDesktopFiles(FIFolder* archive, const DesktopFilesPlan& plan)
{
    auto* record = new FPropList(nullptr, kRecordName);
    if (UserDataFolderUrl().IsEmpty())
        return record;
    // Each file with the folder it goes to; without an archive only the caches are updated.
    std::vector<std::pair<FWideString, FWideString>> copies;
    if (archive && !plan.iconTheme.IsEmpty() && IsPlainEntryName(plan.iconName)) {
        std::vector<FWideString> members;
        archive->ListFiles(members);
        FWideString head = plan.iconTheme;
        head += "/";
        FWideString tail("/apps/");
        tail += plan.iconName;
        tail += ".png";
        for (const FWideString& member : members) {
            const std::string name = Utf8FromWide(member);
            const std::string h = Utf8FromWide(head), t = Utf8FromWide(tail);
            if (name.size() <= h.size() + t.size() || name.compare(0, h.size(), h) != 0 ||
                name.compare(name.size() - t.size(), t.size(), t) != 0)
                continue;
            // "<size>/apps/<icon>.png": one folder of its own before "apps".
            const FWideString size = WideFromUtf8(name.substr(h.size(), name.size() - h.size() - t.size()));
            if (!IsPlainEntryName(size))
                continue;
            copies.push_back({member, Child(Child(UserIconThemeUrl(), Utf8FromWide(size).c_str()), "apps")});
        }
    }
    if (archive && !plan.typesMember.IsEmpty() && IsPlainEntryName(plan.typesName))
        copies.push_back({plan.typesMember, UserTypePackagesUrl()});

    // What is to be written, and the folders below the theme that this installation makes for
    // it (they go with it), all named in the installation's record before any is made.
    struct Planned {
        FWideString folderUrl;
        FWideString fileName;
        std::string bytes;
        std::vector<FWideString> made;
    };
    std::vector<Planned> writes;
    FPropList notes(nullptr, kRecordName);
    for (const auto& [member, folderUrl] : copies) {
        const bool isIcon = !(member == plan.typesMember);
        Planned item{folderUrl, plan.typesName, std::string(), {}};
        if (isIcon) {
            item.fileName = plan.iconName;
            item.fileName += ".png";
        }
        if (!ReadMember(archive, member, item.bytes)) {
            DebugTrace("InstallDesktopFiles: the archive has no %s\n", member.GetNarrow());
            continue;
        }
        if (isIcon) {
            for (FUrlParts parts = UrlParts(folderUrl); parts.size() > 2; parts.pop_back()) {
                const FWideString url = JoinParts(parts, true);
                if (!IsUrlInside(url, UserIconThemeUrl()) || url == UserIconThemeUrl())
                    break;
                if (FIFolder* existing = OpenExistingFolder(url)) {
                    existing->Release();
                    break;
                }
                item.made.insert(item.made.begin(), url);
            }
        }
        // One of the same name is another install's (a `cmake --install` for this user, say): it stays.
        const FWideString url = ChildUrl(folderUrl, item.fileName);
        bool isFolder = false, exists = true;
        try {
            exists = ExistsURL(url, isFolder);
        } catch (const FException&) {
            exists = true;
        }
        if (exists) {
            DebugTrace("InstallDesktopFiles: keeping the existing %s\n", item.fileName.GetNarrow());
            continue;
        }
        for (const FWideString& made : item.made)
            (new FPropList(&notes, "FOLDER"))->AddProp(FWideString("FolderName"), made);
        FSha256 digest;
        digest.Add(item.bytes.data(), item.bytes.size());
        FPropList* node = new FPropList(&notes, "FILE");
        node->AddProp(FWideString("FileName"), url);
        AddDigest(node, item.bytes.size(), digest.FinishHex());
        writes.push_back(std::move(item));
    }
    // The caches' entries as they were: what the caches' update adds is this installation's.
    const std::vector<FWideString> cachesBefore = CacheEntries();
    FPropList* before = new FPropList(&notes, "CACHES_BEFORE");
    for (const FWideString& url : cachesBefore)
        (new FPropList(before, "CACHE"))->AddProp(FWideString("FileName"), url);
    std::vector<const FPropList*> nodes;
    for (const FPropList* node = notes.GetFirstChild(); node; node = node->GetNext())
        nodes.push_back(node);
    NoteInInstallJournal(kRecordName, nodes);

    for (const Planned& item : writes) {
        FIFolder* folder = OpenOrCreateFolder(item.folderUrl);
        if (!folder)
            continue;
        for (const FWideString& url : item.made) {
            FPropList* node = new FPropList(record, "FOLDER");
            node->AddProp(FWideString("FolderName"), url);
            AddFolderIdentity(node, url);
        }
        const FWideString url = ChildUrl(folder->GetURL(), item.fileName);
        if (WriteWholeFile(folder, item.fileName, item.bytes, false)) {
            FSha256 digest;
            digest.Add(item.bytes.data(), item.bytes.size());
            FPropList* node = new FPropList(record, "FILE");
            node->AddProp(FWideString("FileName"), url);
            AddDigest(node, item.bytes.size(), digest.FinishHex());
        }
        folder->Release();
    }
    UpdateUserDesktopCaches();
    // What the caches' update made, so that the removal can take it away again.
    for (const FWideString& url : CacheEntries()) {
        if (std::find(cachesBefore.begin(), cachesBefore.end(), url) != cachesBefore.end())
            continue;
        const bool folder = EndsWith(url, "/");
        FPropList* node = new FPropList(record, folder ? "FOLDER" : "CACHE");
        node->AddProp(FWideString(folder ? "FolderName" : "FileName"), url);
        if (folder)
            AddFolderIdentity(node, url);
    }
    return record;
}

void RemoveDesktopFiles(const FPropList* record)
{
    std::vector<FWideString> caches;
    std::vector<const FPropList*> folders;
    std::vector<std::unique_ptr<FPropList>> cacheFolders;
    const bool unfinished = IsUnfinishedRecord(record);
    for (const FPropList* list = record->GetFirstChild(); list; list = list->GetNext()) {
        if (!(list->GetName() == kRecordName))
            continue;
        for (const FPropList* node = list->GetFirstChild(); node; node = node->GetNext()) {
            const FWideString file = node->GetString(FWideString("FileName"), FWideString());
            if (node->GetName() == "FOLDER")
                folders.push_back(node);
            else if (node->GetName() == "CACHE" && IsDesktopFilePlace(file))
                caches.push_back(file);
            else if (node->GetName() == "FILE" && IsDesktopFilePlace(file) &&
                     (EndsWith(file, ".png") || EndsWith(file, ".xml"))) {
                if (MatchesRecordedDigest(node, file))
                    RemoveFileAt(file);
                FUrlParts parts = UrlParts(file);
                parts.pop_back();
                RemoveInstallerTemps(JoinParts(parts, true));
            } else if (node->GetName() == "CACHES_BEFORE" && unfinished) {
                // Cut off before its record named what the caches' update made: that is what
                // is there now and was not before.
                std::vector<FWideString> before;
                for (const FPropList* entry = node->GetFirstChild(); entry; entry = entry->GetNext())
                    before.push_back(entry->GetString(FWideString("FileName"), FWideString()));
                for (const FWideString& url : CacheEntries()) {
                    if (std::find(before.begin(), before.end(), url) != before.end() ||
                        !IsDesktopFilePlace(url))
                        continue;
                    if (!EndsWith(url, "/")) {
                        caches.push_back(url);
                        continue;
                    }
                    cacheFolders.emplace_back(new FPropList(nullptr, "FOLDER"));
                    cacheFolders.back()->AddProp(FWideString("FolderName"), url);
                    folders.push_back(cacheFolders.back().get());
                }
            }
        }
    }
    auto made = [&](const char* name, const FWideString& folderUrl) {
        const FWideString url = ChildUrl(folderUrl, FWideString(name));
        return std::find(caches.begin(), caches.end(), url) != caches.end();
    };
    // The entries of the caches in a folder that this installation made go when nothing is left
    // to cache there and the cache is its own or was never made (its tool cut off); any other
    // cache is brought up to date without Rawbench's files. A cut-off tool's temporary files go.
    auto clear = [&](const FWideString& folderUrl, const char* cache, bool left, const char* tool) {
        const FWideString cacheUrl = ChildUrl(folderUrl, FWideString(cache));
        const bool all = !left && (made(cache, folderUrl) || !IsFileAt(cacheUrl));
        for (const FWideString& url : caches) {
            if (IsUrlInside(url, folderUrl) && (all || IsCacheToolTemp(url)))
                RemoveFileAt(url);
        }
        // Only a cache that is there is brought up to date: the removal makes none.
        if (!all && IsFileAt(cacheUrl))
            RunCacheTool(tool, folderUrl);
    };
    clear(MimeFolderUrl(), "mime.cache", HasFileEndingIn(UserTypePackagesUrl(), ".xml"),
          "update-mime-database");
    clear(ApplicationsFolderUrl(), kMenuCacheName, HasFileEndingIn(ApplicationsFolderUrl(), ".desktop"),
          "update-desktop-database");
    // Innermost first; only a folder still the one made, and empty.
    std::stable_sort(folders.begin(), folders.end(), [](const FPropList* a, const FPropList* b) {
        return UrlParts(a->GetString(FWideString("FolderName"), FWideString())).size() >
               UrlParts(b->GetString(FWideString("FolderName"), FWideString())).size();
    });
    for (const FPropList* node : folders) {
        const FWideString url = FolderKey(node->GetString(FWideString("FolderName"), FWideString()));
        if (IsDesktopFilePlace(url) && IsRemovableFolderNode(record, node, url))
            RemoveFolderIfEmpty(url);
    }
}
