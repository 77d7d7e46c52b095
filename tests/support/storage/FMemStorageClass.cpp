/*
 * Keeps a small file tree in two ordered maps, one for folders and one for files, keyed by the
 * escaped path without a leading slash. The storage class, its folder objects and its open files
 * share one FMemStorageState, so a change through one shows in the others, and the state lives
 * until the last of them goes. m_lock guards the maps and is not recursive: OpenMemFile takes it
 * itself and must be called without it, while MakeFolders expects it held. Injected faults are
 * fields of the state that open files check as they work.
 */
#include "FMemStorageClass.h"

#include "FCopyableFile.h"
#include "FException.h"
#include "StorageClassRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

// A store entry and the files open on it share this object, so an open file goes on working after
// its entry is renamed, replaced or deleted.
struct FMemFileData {
    std::vector<unsigned char> m_bytes;
    bool m_bReadOnly = false;
    int64_t m_iModified = 0;
};

// Forward declaration: the index files keys under the parent SplitKey names.
namespace
{
void SplitKey(const FWideString& key, FWideString& parent, FWideString& last);
}

// Entries by key plus, for each parent key, its direct children's keys, so
// that listing a folder costs its own entries rather than the whole store.
template <class Value>
class FMemKeyedStore
{
public:
    using Map = std::map<FWideString, Value>;
    using iterator = typename Map::iterator;

    size_t count(const FWideString& key) const { return m_entries.count(key); }
    iterator find(const FWideString& key) { return m_entries.find(key); }
    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    typename Map::const_iterator begin() const { return m_entries.begin(); }
    typename Map::const_iterator end() const { return m_entries.end(); }

    // An existing key keeps its value, and the index is touched only for a new entry. Additions
    // must come through here, as operator[] does, or Children would miss them.
    std::pair<iterator, bool> emplace(const FWideString& key, Value value)
    {
        auto result = m_entries.emplace(key, std::move(value));
        if (result.second)
            priIndex(key);
        return result;
    }

    void insert(const FWideString& key) { emplace(key, Value()); }

    Value& operator[](const FWideString& key)
    {
        auto found = m_entries.find(key);
        if (found != m_entries.end())
            return found->second;
        return emplace(key, Value()).first->second;
    }

    size_t erase(const FWideString& key)
    {
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            return 0;
        erase(found);
        return 1;
    }

    void erase(iterator position)
    {
        // Has to come first: position->first is the key inside the entry and dies with it.
        priUnindex(position->first);
        m_entries.erase(position);
    }

    template <class Predicate>
    void EraseKeysIf(Predicate predicate)
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (predicate(it->first)) {
                priUnindex(it->first);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Every key becomes rekey(key); on a clash the first in key order stays.
    template <class Rekey>
    void RekeyAll(Rekey rekey)
    {
        // A key in a std::map can't be changed in place, and a new key may have another parent, so
        // the entries are moved aside and both maps are rebuilt.
        Map old = std::move(m_entries);
        m_entries.clear();
        m_children.clear();
        for (auto& entry : old)
            emplace(rekey(entry.first), std::move(entry.second));
    }

    // Keys whose parent is `parent`, in key order.
    const std::set<FWideString>& Children(const FWideString& parent) const
    {
        // Shared empty result for a parent without children. The reference returned may dangle
        // after the next change to the store, so callers use it with the lock held.
        static const std::set<FWideString> kNone;
        auto found = m_children.find(parent);
        return found == m_children.end() ? kNone : found->second;
    }

private:
    void priIndex(const FWideString& key)
    {
        FWideString parent;
        FWideString last;
        SplitKey(key, parent, last);
        m_children[parent].insert(key);
    }

    void priUnindex(const FWideString& key)
    {
        FWideString parent;
        FWideString last;
        SplitKey(key, parent, last);
        auto found = m_children.find(parent);
        if (found == m_children.end())
            return;
        found->second.erase(key);
        if (found->second.empty())
            m_children.erase(found);
    }

    Map m_entries;
    std::map<FWideString, std::set<FWideString>> m_children;
};

struct FMemFolderMark {
};

struct FMemStorageState {
    FWideString m_name;
    mutable std::mutex m_lock;
    FMemKeyedStore<FMemFolderMark> m_folders;              // keys: escaped parts joined by "/"
    FMemKeyedStore<std::shared_ptr<FMemFileData>> m_files; // same keys
    // Both fault offsets count from the start of whichever file is read or written; a negative
    // value means off.
    int64_t m_iReadFault = -1;
    int64_t m_iWriteFault = -1;
    int64_t m_iWriteCount = 0;
    int64_t m_iFailWrite = -1;
    bool m_bFailLasting = false;
    bool m_bFlushFault = false;
    int64_t m_iTempCounter = 0;
    std::vector<FWideString> m_launched;
    std::vector<FWideString> m_trashed;
    // A counter, not a real time: creating, writing or putting a file takes the next value as its
    // modified stamp, so the later one compares greater however fast the test runs.
    int64_t m_iClock = 0;
};

namespace
{

using State = std::shared_ptr<FMemStorageState>;

// Joins the first count parts, which must be escaped already: "a", "b", "c" with count 2 give
// "a/b", and count 0 gives the empty root key.
FWideString KeyOf(const std::vector<FWideString>& parts, size_t count)
{
    FWideString key;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            key += u"/";
        key += parts[i];
    }
    return key;
}

FWideString ChildKey(const FWideString& folder, const FWideString& nativeName)
{
    FWideString part;
    EscapeURLChars(nativeName, part);
    if (folder.IsEmpty())
        return part;
    FWideString key = folder;
    key += u"/";
    key += part;
    return key;
}

// The parent key and the escaped last part of a key.
void SplitKey(const FWideString& key, FWideString& parent, FWideString& last)
{
    // "a/b/c" gives "a/b" and "c"; "c" gives the empty root key and "c". The root key gives two
    // empty strings, so the root is indexed as its own child.
    std::vector<FWideString> parts = NonEmptyPathParts(key);
    last = parts.empty() ? FWideString() : parts.back();
    parent = KeyOf(parts, parts.empty() ? 0 : parts.size() - 1);
}

bool IsDirectChild(const FWideString& folder, const FWideString& key, FWideString& part)
{
    FWideString parent;
    SplitKey(key, parent, part);
    // The empty key is refused because SplitKey names the root as its own parent; without this
    // test the root would list itself as a subfolder.
    return !key.IsEmpty() && parent == folder;
}

FWideString MakeURL(const State& state, const FWideString& key, bool trailingSlash)
{
    FWideString url = state->m_name;
    url += u"://";
    url += key;
    if (trailingSlash && !key.IsEmpty())
        url += u"/";
    return url;
}

// The caller holds the lock. "a/b/c" inserts "a", "a/b" and "a/b/c"; folders that exist already
// are left as they are.
void MakeFolders(FMemStorageState& state, const FWideString& key)
{
    std::vector<FWideString> parts = NonEmptyPathParts(key);
    for (size_t i = 1; i <= parts.size(); ++i)
        state.m_folders.insert(KeyOf(parts, i));
}

// Gives an opener its own position over data shared with the store. m_key is the key at opening
// time, so GetURL keeps the old address after a rename. The position is read and set without the
// lock in Seek and Tell, so one object should not be used by two threads at once.
class FMemFile : public FCopyableFile
{
public:
    FMemFile(State state, FWideString key, std::shared_ptr<FMemFileData> data)
        : m_pState(std::move(state)), m_key(std::move(key)), m_pData(std::move(data))
    {
    }

    void Seek(uint64_t position) override { m_iPosition = position; }
    uint64_t Tell() override { return m_iPosition; }

    // Keeps the line end in the result: "a\r\nb" gives "a\r\n", then "b", then false. ReadSome
    // takes the lock for itself, so it must not be held here.
    bool ReadLine(FWideString& line) override
    {
        line.Clear();
        char byte = 0;
        while (ReadSome(&byte, 1) == 1) {
            line += byte;
            if (byte == '\r' || byte == '\n')
                break;
        }
        if (line.IsEmpty())
            return false;
        // A CR may be the first half of a CR LF pair, so one more byte is read. If it isn't LF,
        // the position goes back and that byte starts the next line.
        if (byte == '\r') {
            uint64_t back = m_iPosition;
            char next = 0;
            if (ReadSome(&next, 1) == 1 && next == '\n')
                line += next;
            else
                m_iPosition = back;
        }
        return true;
    }

    int Read(void* buffer, int n) override
    {
        if (ReadSome(buffer, n) < n)
            throw FExceptionEOF();
        return n;
    }

    int ReadSome(void* buffer, int n) override
    {
        std::lock_guard lock(m_pState->m_lock);
        if (n <= 0)
            return 0;
        uint64_t size = m_pData->m_bytes.size();
        if (m_iPosition >= size)
            return 0;
        uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), size - m_iPosition);
        // The range is tested after clipping to the end of the file and before copying. With 10
        // bytes and a fault at 8, reading 4 from position 4 ends at 8 and passes; reading 6 ends
        // at 10 and throws, with the position still 4.
        if (m_pState->m_iReadFault >= 0 &&
            m_iPosition + count > static_cast<uint64_t>(m_pState->m_iReadFault))
            throw FExceptionFileRead("FMemFile::ReadSome");
        std::copy_n(m_pData->m_bytes.begin() + static_cast<ptrdiff_t>(m_iPosition), count,
                    static_cast<unsigned char*>(buffer));
        m_iPosition += count;
        return static_cast<int>(count);
    }

    void Write(const void* buffer, int n) override
    {
        std::lock_guard lock(m_pState->m_lock);
        if (n <= 0)
            return;
        const int64_t index = m_pState->m_iWriteCount++;
        if (index == m_pState->m_iFailWrite) {
            // The division rounds down: a failing write of 5 bytes stores 2, and one of a single
            // byte stores none. The position moves past what was stored.
            priStore(buffer, n / 2);
            throw FExceptionFileWrite("FMemFile::Write: injected failure");
        }
        // The test for m_iFailWrite >= 0 is needed because every index is greater than -1, so a
        // lasting -1 would otherwise fail all writes.
        if (m_pState->m_bFailLasting && m_pState->m_iFailWrite >= 0 && index > m_pState->m_iFailWrite)
            throw FExceptionFileWrite("FMemFile::Write: injected failure");
        uint64_t end = m_iPosition + static_cast<uint64_t>(n);
        if (m_pState->m_iWriteFault >= 0 && end > static_cast<uint64_t>(m_pState->m_iWriteFault))
            throw FExceptionFileWrite("FMemFile::Write");
        priStore(buffer, n);
    }

    // Called with the lock held. resize fills a gap with zeros: writing 2 bytes at position 5 of a
    // 3-byte file makes it 7 bytes long, with zeros at 3 and 4.
    void priStore(const void* buffer, int n)
    {
        uint64_t end = m_iPosition + static_cast<uint64_t>(n);
        if (end > m_pData->m_bytes.size())
            m_pData->m_bytes.resize(end);
        std::copy_n(static_cast<const unsigned char*>(buffer), n,
                    m_pData->m_bytes.begin() + static_cast<ptrdiff_t>(m_iPosition));
        m_iPosition = end;
        m_pData->m_iModified = ++m_pState->m_iClock;
    }

    void Flush() override
    {
        std::lock_guard lock(m_pState->m_lock);
        if (m_pState->m_bFlushFault)
            throw FExceptionFileWrite("FMemFile::Flush: injected failure");
    }

    // The write fault limits the new size too. The position stays put: if it ends up past the new
    // end, ReadSome returns 0 and the next non-empty Write fills the gap with zeros.
    void SetSize(uint64_t size) override
    {
        std::lock_guard lock(m_pState->m_lock);
        if (m_pState->m_iWriteFault >= 0 && size > static_cast<uint64_t>(m_pState->m_iWriteFault))
            throw FExceptionFileWrite("FMemFile::SetSize");
        m_pData->m_bytes.resize(size);
    }

    uint64_t GetSize() override
    {
        std::lock_guard lock(m_pState->m_lock);
        return m_pData->m_bytes.size();
    }

    FWideString GetURL() override { return MakeURL(m_pState, m_key, false); }

    void GetInfo(FFileInfo& info) override
    {
        std::lock_guard lock(m_pState->m_lock);
        info.m_iFlags =
            m_pData->m_bReadOnly ? (info.m_iFlags | kFileAttrReadOnly) : (info.m_iFlags & ~kFileAttrReadOnly);
        info.m_iModified = info.m_iCreated = info.m_iAccessed = m_pData->m_iModified;
    }

    void SetAttributes(const FFileInfo& info) override
    {
        std::lock_guard lock(m_pState->m_lock);
        m_pData->m_bReadOnly = (info.m_iFlags & kFileAttrReadOnly) != 0;
    }

private:
    State m_pState;
    FWideString m_key;
    std::shared_ptr<FMemFileData> m_pData;
    uint64_t m_iPosition = 0;
};

// Refuses with null instead of throwing: for an empty key, a missing parent folder, a folder under
// that key, a missing file without kFileWrite, or a read-only file with it. The read-only mark is
// checked here and not in Write, so setting it later doesn't stop a file that is already open.
FIFile* OpenMemFile(const State& state, const FWideString& key, int mode)
{
    std::lock_guard lock(state->m_lock);
    FWideString parent;
    FWideString last;
    SplitKey(key, parent, last);
    if (last.IsEmpty() || !state->m_folders.count(parent) || state->m_folders.count(key))
        return nullptr;
    auto found = state->m_files.find(key);
    if (found == state->m_files.end()) {
        if (!(mode & kFileWrite))
            return nullptr;
        found = state->m_files.emplace(key, std::make_shared<FMemFileData>()).first;
        found->second->m_iModified = ++state->m_iClock;
    }
    std::shared_ptr<FMemFileData> data = found->second;
    if ((mode & kFileWrite) && data->m_bReadOnly)
        return nullptr;
    auto* file = new FMemFile(state, key, data);
    // Empties the shared data in place, so others who have the file open see it empty as well.
    // Append mode keeps the bytes and starts at their end.
    if ((mode & kFileWrite) && !(mode & kFileAppend))
        data->m_bytes.clear();
    if ((mode & kFileWrite) && (mode & kFileAppend))
        file->Seek(data->m_bytes.size());
    return file;
}

class FMemFolder : public FIFolder
{
public:
    FMemFolder(State state, FWideString key) : m_pState(std::move(state)), m_key(std::move(key)) {}

    FIFolder* OpenSubFolder(const FWideString& name, bool create) override
    {
        FWideString key = ChildKey(m_key, name);
        std::lock_guard lock(m_pState->m_lock);
        if (!m_pState->m_folders.count(key)) {
            if (!create || m_pState->m_files.count(key))
                return nullptr;
            m_pState->m_folders.insert(key);
        }
        return new FMemFolder(m_pState, key);
    }

    FIFile* OpenFile(const FWideString& name, int mode) override
    {
        return OpenMemFile(m_pState, ChildKey(m_key, name), mode);
    }

    void ListFiles(std::vector<FWideString>& names) override
    {
        std::lock_guard lock(m_pState->m_lock);
        for (const FWideString& key : m_pState->m_files.Children(m_key))
            priAddChild(key, names);
    }

    void ListFolders(std::vector<FWideString>& names) override
    {
        std::lock_guard lock(m_pState->m_lock);
        for (const FWideString& key : m_pState->m_folders.Children(m_key))
            priAddChild(key, names);
    }

    void Rename(const FWideString& oldName, const FWideString& newName) override
    {
        FWideString from = ChildKey(m_key, oldName);
        FWideString to = ChildKey(m_key, newName);
        std::lock_guard lock(m_pState->m_lock);
        if (m_pState->m_files.count(to) || m_pState->m_folders.count(to))
            return;
        auto file = m_pState->m_files.find(from);
        if (file != m_pState->m_files.end()) {
            // Adding to a std::map leaves the iterator valid, so the old entry can still be erased
            // through it. Both entries point to the same data, which keeps open files attached.
            m_pState->m_files.emplace(to, file->second);
            m_pState->m_files.erase(file);
        }
        // Folders move with everything below them.
        if (!m_pState->m_folders.count(from))
            return;
        FWideString prefix = from;
        prefix += u"/";
        auto moved = [&](const FWideString& key) { return priMoved(key, from, prefix, to); };
        m_pState->m_folders.RekeyAll(moved);
        m_pState->m_files.RekeyAll(moved);
    }

    bool DeleteFile(const FWideString& name) override
    {
        std::lock_guard lock(m_pState->m_lock);
        // The count from erase is dropped, so a missing file also answers true.
        m_pState->m_files.erase(ChildKey(m_key, name));
        return true;
    }

    // Takes a whole URL, not a name, so it can reach a folder elsewhere in this store. Mode 0
    // removes the folder if it is empty, and mode 1 removes it with its contents. A foreign
    // scheme, the root, a missing folder or another mode changes nothing, without an error.
    void DeleteFolder(const FWideString& url, int mode) override
    {
        FWideString scheme;
        FWideString path;
        if (!url.Split(u"://", scheme, path) || scheme != m_pState->m_name)
            return;
        FWideString key = KeyOf(NonEmptyPathParts(path), NonEmptyPathParts(path).size());
        std::lock_guard lock(m_pState->m_lock);
        if (key.IsEmpty() || !m_pState->m_folders.count(key))
            return;
        FWideString prefix = key;
        prefix += u"/";
        // The slash in the prefix keeps siblings out: for "a", "a/x" is below but "ab" isn't. The
        // folder's own key isn't below itself either, hence the separate erase at the end.
        auto below = [&](const FWideString& k) {
            return k.GetLength() > prefix.GetLength() &&
                   FWideString::priCompareUnits(k.GetBuffer(), prefix.GetBuffer(), prefix.GetLength()) == 0;
        };
        auto entryBelow = [&](const auto& e) { return below(e.first); };
        bool empty = std::none_of(m_pState->m_files.begin(), m_pState->m_files.end(), entryBelow) &&
                     std::none_of(m_pState->m_folders.begin(), m_pState->m_folders.end(), entryBelow);
        if (mode == 0 && !empty)
            return;
        if (mode != 0 && mode != 1)
            return;
        m_pState->m_files.EraseKeysIf(below);
        m_pState->m_folders.EraseKeysIf(below);
        m_pState->m_folders.erase(key);
    }

    FWideString GetURL() override { return MakeURL(m_pState, m_key, true); }
    FWideString GetNote() override { return FWideString(); }
    void SetTag(int tag) override { m_iTag = tag; }
    int64_t GetFreeSpace() override { return -1; }
    bool IsReadOnly() override { return false; }

    bool GetAttributes(int& flags) override
    {
        FWideString parent;
        FWideString last;
        SplitKey(m_key, parent, last);
        // Both bits are cleared first, so old values from the caller don't survive; other flags
        // stay. A leading dot makes a folder hidden, and the root, whose last part is empty, is
        // kept away from the index.
        flags &= ~(kFileAttrReadOnly | kFileAttrHidden);
        if (!last.IsEmpty() && last.GetBuffer()[0] == u'.')
            flags |= kFileAttrHidden;
        return true;
    }

    int GetDriveType() override { return kDriveRamDisk; }

    FIFile* CreateTempFile(const FWideString& prefix, FWideString& name) override
    {
        FWideString candidate;
        {
            // The block ends the lock before OpenMemFile, which takes it again. The counter
            // belongs to the store and rises with each try: in a new store prefix "t" gives
            // "t1.tmp", or "t2.tmp" if that is taken.
            std::lock_guard lock(m_pState->m_lock);
            do {
                candidate = prefix;
                candidate += std::to_string(++m_pState->m_iTempCounter).c_str();
                candidate += ".tmp";
            } while (m_pState->m_files.count(ChildKey(m_key, candidate)) ||
                     m_pState->m_folders.count(ChildKey(m_key, candidate)));
        }
        FIFile* file = OpenMemFile(m_pState, ChildKey(m_key, candidate), kFileRead | kFileWrite);
        name = file ? candidate : FWideString();
        return file;
    }

    void ReplaceFile(const FWideString& from, const FWideString& to) override
    {
        FWideString source = ChildKey(m_key, from);
        FWideString target = ChildKey(m_key, to);
        std::lock_guard lock(m_pState->m_lock);
        auto file = m_pState->m_files.find(source);
        if (file == m_pState->m_files.end() || m_pState->m_folders.count(target))
            throw FExceptionFileWrite("FMemFolder::ReplaceFile");
        // Held in a local so the data outlives its erased entry; a file replaced by itself simply
        // comes back. Files still open on the old target keep the old bytes.
        std::shared_ptr<FMemFileData> data = file->second;
        m_pState->m_files.erase(file);
        m_pState->m_files[target] = data;
    }

    bool Exists(const FWideString& name, bool* isFolder) override
    {
        FWideString key = ChildKey(m_key, name);
        std::lock_guard lock(m_pState->m_lock);
        bool folder = m_pState->m_folders.count(key) != 0;
        bool exists = folder || m_pState->m_files.count(key) != 0;
        if (exists && isFolder)
            *isFolder = folder;
        return exists;
    }

private:
    void priAddChild(const FWideString& key, std::vector<FWideString>& names)
    {
        FWideString part;
        if (!IsDirectChild(m_key, key, part))
            return;
        FWideString name;
        UnescapeURLChars(part, name);
        names.push_back(name);
    }

    // With "a" moved to "b", "a" becomes "b" and "a/x" becomes "b/x", while "ab" comes back
    // unchanged. That lets RekeyAll run this over the whole store.
    static FWideString priMoved(const FWideString& key, const FWideString& from, const FWideString& prefix,
                                const FWideString& to)
    {
        if (key == from)
            return to;
        if (key.GetLength() <= prefix.GetLength() ||
            FWideString::priCompareUnits(key.GetBuffer(), prefix.GetBuffer(), prefix.GetLength()) != 0)
            return key;
        FWideString moved = to;
        moved += u"/";
        moved += FWideString(key.GetBuffer() + prefix.GetLength());
        return moved;
    }

    State m_pState;
    FWideString m_key;
    int m_iTag = 0;
};

} // namespace

FMemStorageClass::FMemStorageClass(const FWideString& name) : m_pState(std::make_shared<FMemStorageState>())
{
    m_pState->m_name = name;
    // The empty key is the root folder. OpenMemFile insists on an existing parent, so without this
    // entry no top-level file could be opened or created.
    m_pState->m_folders.insert(FWideString());
}

FMemStorageClass::~FMemStorageClass() = default;

FIFile* FMemStorageClass::OpenFile(const FWideString& path, int mode)
{
    std::vector<FWideString> parts = NonEmptyPathParts(path);
    return OpenMemFile(m_pState, KeyOf(parts, parts.size()), mode);
}

FIFolder* FMemStorageClass::OpenFolder(const FWideString& path, FWideString& fileName, bool create)
{
    fileName.Clear();
    std::vector<FWideString> parts = NonEmptyPathParts(path);
    FWideString key = KeyOf(parts, parts.size());
    std::lock_guard lock(m_pState->m_lock);
    if (m_pState->m_folders.count(key))
        return new FMemFolder(m_pState, key);
    // A path to a file opens the folder that holds it: "a/b.txt" gives folder "a" and fileName
    // "b.txt". The empty key is never stored as a file, so parts has a last element here.
    if (m_pState->m_files.count(key)) {
        UnescapeURLChars(parts.back(), fileName);
        return new FMemFolder(m_pState, KeyOf(parts, parts.size() - 1));
    }
    if (!create)
        return nullptr;
    MakeFolders(*m_pState, key);
    return new FMemFolder(m_pState, key);
}

bool FMemStorageClass::GetSpecialPath(int, FWideString&)
{
    return false;
}

// Works on the text alone, whether or not the path exists: under the name "mem", "a/b" becomes
// "mem:/a/b" and the root becomes "mem:".
bool FMemStorageClass::ToNativePath(const FWideString& path, FWideString& native)
{
    native = m_pState->m_name;
    native += u":";
    for (const FWideString& part : NonEmptyPathParts(path)) {
        FWideString name;
        UnescapeURLChars(part, name);
        native += u"/";
        native += name;
    }
    return true;
}

bool FMemStorageClass::FromNativePath(const FWideString& native, FWideString& path)
{
    FWideString prefix = m_pState->m_name;
    prefix += u":";
    if (native.GetLength() < prefix.GetLength() ||
        FWideString::priCompareUnits(native.GetBuffer(), prefix.GetBuffer(), prefix.GetLength()) != 0)
        return false;
    // Splitting comes before escaping, so the separators aren't escaped along with the names. path
    // is first touched after the prefix has matched, and a false result leaves it alone.
    std::vector<FWideString> names = NonEmptyPathParts(FWideString(native.GetBuffer() + prefix.GetLength()));
    path.Clear();
    for (size_t i = 0; i < names.size(); ++i) {
        FWideString part;
        EscapeURLChars(names[i], part);
        if (i > 0)
            path += u"/";
        path += part;
    }
    return true;
}

const char16_t* FMemStorageClass::GetName()
{
    return m_pState->m_name.GetBuffer();
}

const char16_t* FMemStorageClass::GetDescription()
{
    return u"in-memory files for tests";
}

void FMemStorageClass::Launch(const FWideString& path, const char16_t*)
{
    bool isFolder = false;
    // Exists locks and unlocks for itself, so it has to run before the lock below is taken.
    // Folders can be launched too.
    if (!Exists(path, isFolder))
        throw FExceptionFileNotFound(path.GetNarrow());
    std::lock_guard lock(m_pState->m_lock);
    m_pState->m_launched.push_back(path);
}

bool FMemStorageClass::Exists(const FWideString& path, bool& isFolder)
{
    std::vector<FWideString> parts = NonEmptyPathParts(path);
    FWideString key = KeyOf(parts, parts.size());
    std::lock_guard lock(m_pState->m_lock);
    if (m_pState->m_folders.count(key)) {
        isFolder = true;
        return true;
    }
    if (m_pState->m_files.count(key)) {
        isFolder = false;
        return true;
    }
    return false;
}

void FMemStorageClass::MoveToTrash(const FWideString& path)
{
    std::vector<FWideString> parts = NonEmptyPathParts(path);
    FWideString key = KeyOf(parts, parts.size());
    std::lock_guard lock(m_pState->m_lock);
    if (!m_pState->m_files.erase(key))
        throw FExceptionFileIO(path.GetNarrow());
    m_pState->m_trashed.push_back(key);
}

void FMemStorageClass::PutFile(const FWideString& path, const std::string& bytes)
{
    std::vector<FWideString> parts = NonEmptyPathParts(path);
    if (parts.empty())
        return;
    std::lock_guard lock(m_pState->m_lock);
    MakeFolders(*m_pState, KeyOf(parts, parts.size() - 1));
    // A fresh data object replaces the entry, so files opened earlier keep the former bytes, and a
    // read-only mark is gone. Write isn't involved: the injected faults don't apply and no write
    // is counted.
    auto data = std::make_shared<FMemFileData>();
    data->m_bytes.assign(bytes.begin(), bytes.end());
    data->m_iModified = ++m_pState->m_iClock;
    m_pState->m_files[KeyOf(parts, parts.size())] = data;
}

bool FMemStorageClass::GetFileBytes(const FWideString& path, std::string& bytes) const
{
    std::vector<FWideString> parts = NonEmptyPathParts(path);
    std::lock_guard lock(m_pState->m_lock);
    auto found = m_pState->m_files.find(KeyOf(parts, parts.size()));
    if (found == m_pState->m_files.end())
        return false;
    // Copies straight from the store, so an injected read fault doesn't apply.
    bytes.assign(found->second->m_bytes.begin(), found->second->m_bytes.end());
    return true;
}

void FMemStorageClass::MakeFolder(const FWideString& path)
{
    std::vector<FWideString> parts = NonEmptyPathParts(path);
    std::lock_guard lock(m_pState->m_lock);
    MakeFolders(*m_pState, KeyOf(parts, parts.size()));
}

void FMemStorageClass::SetReadFault(int64_t offset)
{
    std::lock_guard lock(m_pState->m_lock);
    m_pState->m_iReadFault = offset;
}

void FMemStorageClass::SetWriteFault(int64_t offset)
{
    std::lock_guard lock(m_pState->m_lock);
    m_pState->m_iWriteFault = offset;
}

void FMemStorageClass::SetWriteFailure(int64_t index, bool lasting)
{
    std::lock_guard lock(m_pState->m_lock);
    // The count, the index and the flag change under one lock, so a Write on another thread can't
    // meet the new index with the old count.
    m_pState->m_iWriteCount = 0;
    m_pState->m_iFailWrite = index;
    m_pState->m_bFailLasting = lasting;
}

int64_t FMemStorageClass::GetWriteCount() const
{
    std::lock_guard lock(m_pState->m_lock);
    return m_pState->m_iWriteCount;
}

void FMemStorageClass::SetFlushFault(bool fail)
{
    std::lock_guard lock(m_pState->m_lock);
    m_pState->m_bFlushFault = fail;
}

std::vector<FWideString> FMemStorageClass::GetLaunched() const
{
    // The list is copied while the lock is held, so the caller can go through it while other
    // threads launch.
    std::lock_guard lock(m_pState->m_lock);
    return m_pState->m_launched;
}

std::vector<FWideString> FMemStorageClass::GetTrashed() const
{
    std::lock_guard lock(m_pState->m_lock);
    return m_pState->m_trashed;
}

FMemStorageClass* RegisterMemStorageClass(const FWideString& name)
{
    auto* storageClass = new FMemStorageClass(name);
    RegisterStorageClass(name, storageClass);
    return storageClass;
}

FMemStorageClass* FindOrRegisterMemStorageClass(const FWideString& name)
{
    FWideString url(name);
    url += u"://";
    FWideString inside;
    // If the name belongs to another kind of storage class, the cast gives null and a memory class
    // is registered under that name.
    if (auto* found = dynamic_cast<FMemStorageClass*>(FindStorageClass(url, inside)))
        return found;
    return RegisterMemStorageClass(name);
}
