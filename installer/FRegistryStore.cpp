/*
 * Keeps registry-like values in a flat list and answers lookups by a linear scan, so a key exists
 * only while some value lies at or below it. The memory store holds the matching rules. The file
 * store keeps nothing between calls: each call loads the whole file into a fresh memory store,
 * lets that do the work, and saves after an accepted write or a deletion that removed something.
 * Key paths go through NormalKey before they are compared; keys and value names ignore case, while
 * roots are compared with plain equality. Callers get the store in use from GetRegistryStore.
 */
#include "FRegistryStore.h"

#include <algorithm>
#include <string>

#include "FCodePage.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "InstallerPaths.h"
#include "InstallerRecord.h"
#include "StorageClassRegistry.h"

namespace
{

const char* const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                              "HKEY_CURRENT_CONFIG"};
const char* const kStoreName = "Registry.tsv";
// The store is small; anything larger is not ours.
constexpr uint64_t kMaxStoreBytes = 16u << 20;

bool SameKey(const FWideString& a, const FWideString& b)
{
    return a.GetLength() == b.GetLength() && a.CompareNoCase(b.GetBuffer()) == 0;
}

// `key` is `parent` or lies below it.
bool IsKeyBelow(const FWideString& key, const FWideString& parent)
{
    if (SameKey(key, parent))
        return true;
    // With parent "A\B" (n is 3), "A\BC" fails because its unit 3 is "C", while "a\b\C" goes on to
    // have its first three units compared. Without the separator test, DeleteTree on "A\B" would
    // take the sibling "A\BC" as well.
    const int n = parent.GetLength();
    if (key.GetLength() <= n || key.GetBuffer()[n] != u'\\')
        return false;
    return SameKey(FWideString(key.GetBuffer(), key.GetBuffer() + n - 1), parent);
}

FIRegistryStore* g_pStore = nullptr;

} // namespace

bool FMemoryRegistryStore::IsRootName(const FWideString& root)
{
    return std::any_of(std::begin(kRoots), std::end(kRoots), [&](const char* name) { return root == name; });
}

// Drops a separator at the start or after another one, then trims the end: "/A//B/" becomes "A\B".
// A key made only of separators becomes empty, which Write refuses and both deletes ignore.
FWideString FMemoryRegistryStore::NormalKey(const FWideString& key)
{
    std::u16string out;
    for (int i = 0; i < key.GetLength(); ++i) {
        char16_t c = key.GetBuffer()[i];
        if (c == u'/')
            c = u'\\';
        if (c == u'\\' && (out.empty() || out.back() == u'\\'))
            continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == u'\\')
        out.pop_back();
    return FWideString(out.c_str());
}

// Sets data only when the value is found, so the caller's earlier content survives the other
// results.
ERegistryRead FMemoryRegistryStore::Read(const FWideString& root, const FWideString& key,
                                         const FWideString& name, FWideString& data)
{
    const FWideString path = NormalKey(key);
    bool keyFound = false;
    for (const Value& value : m_values) {
        if (!(value.root == root) || !IsKeyBelow(value.key, path))
            continue;
        // A value deeper down is enough to make the key exist: with only "A\B" holding a value,
        // reading from "A" gives kValueMissing, not kKeyMissing. The scan goes on, since the
        // wanted value may come later in the list.
        keyFound = true;
        if (SameKey(value.key, path) && SameKey(value.name, name)) {
            data = value.data;
            return ERegistryRead::kFound;
        }
    }
    return keyFound ? ERegistryRead::kValueMissing : ERegistryRead::kKeyMissing;
}

ERegistryWrite FMemoryRegistryStore::Write(const FWideString& root, const FWideString& key,
                                           const FWideString& name, const FWideString& data,
                                           const FWideString& typeName)
{
    const FWideString path = NormalKey(key);
    // Tested before the deny flag, so a bad root or an empty key is reported as kRefused even
    // while writes are denied.
    if (!IsRootName(root) || path.IsEmpty())
        return ERegistryWrite::kRefused;
    if (m_bDenyWrites)
        return ERegistryWrite::kAccessDenied;
    // Updating in place keeps one value for each root, key and name. The spelling of the first
    // write stays; only data and type change.
    for (Value& value : m_values) {
        if (value.root == root && SameKey(value.key, path) && SameKey(value.name, name)) {
            value.data = data;
            value.type = typeName;
            return ERegistryWrite::kOk;
        }
    }
    m_values.push_back(Value{root, path, name, typeName, data});
    return ERegistryWrite::kOk;
}

void FMemoryRegistryStore::DeleteValue(const FWideString& root, const FWideString& key,
                                       const FWideString& name)
{
    const FWideString path = NormalKey(key);
    if (path.IsEmpty())
        return;
    m_values.erase(std::remove_if(m_values.begin(), m_values.end(),
                                  [&](const Value& value) {
                                      return value.root == root && SameKey(value.key, path) &&
                                             SameKey(value.name, name);
                                  }),
                   m_values.end());
}

void FMemoryRegistryStore::DeleteTree(const FWideString& root, const FWideString& key)
{
    const FWideString path = NormalKey(key);
    // An empty path would be the whole root.
    if (path.IsEmpty())
        return;
    m_values.erase(
        std::remove_if(m_values.begin(), m_values.end(),
                       [&](const Value& value) { return value.root == root && IsKeyBelow(value.key, path); }),
        m_values.end());
}

// A tab separates fields and a newline ends a line, so neither may stand raw inside a field.
// Doubling the backslash lets a text that really holds a backslash and a "t" come back as those
// two characters and not as a tab. Working byte by byte is sound because UTF-8 uses no ASCII bytes
// inside longer sequences.
std::string FFileRegistryStore::EncodeField(const FWideString& text)
{
    std::string out;
    for (char c : Utf8FromWide(text)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

FWideString FFileRegistryStore::DecodeField(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is. After any
        // other backslash, a letter without a meaning of its own stands for itself, which also
        // covers the doubled backslash.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return WideFromUtf8(out);
}

// A missing folder or file is an empty store and succeeds. False means the file is there but is
// too large or did not read in full; the callers that change values then stop, since saving would
// replace the unread file with almost nothing.
bool FFileRegistryStore::priLoad(FMemoryRegistryStore& values)
{
    FIFolder* folder = OpenExistingFolder(MakerFolderUrl());
    if (!folder)
        return true;
    FIFile* file = folder->OpenFile(FWideString(kStoreName), kFileRead);
    folder->Release();
    if (!file)
        return true;
    std::string bytes;
    bool ok = file->GetSize() <= kMaxStoreBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(file->GetSize()));
        size_t got = 0;
        // ReadSome may give fewer bytes than asked for, so it is called until the size is reached.
        // A result of zero or less before that leaves got short and fails the load. The size limit
        // keeps the cast to int in range.
        while (got < bytes.size()) {
            const int some = file->ReadSome(bytes.data() + got, static_cast<int>(bytes.size() - got));
            if (some <= 0)
                break;
            got += static_cast<size_t>(some);
        }
        ok = got == bytes.size();
    }
    file->Release();
    if (!ok)
        return false;
    std::vector<FMemoryRegistryStore::Value> list;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        // A last line without a newline is still read; start then lands past the end and the loop
        // stops.
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            fields.push_back(line.substr(from, tab - from));
        // The text after the last tab is a field too, even when empty, so four tabs always give
        // five fields.
        fields.push_back(line.substr(from));
        // A line of another shape is not ours to keep.
        if (fields.size() != 5)
            continue;
        list.push_back({DecodeField(fields[0]), DecodeField(fields[1]), DecodeField(fields[2]),
                        DecodeField(fields[3]), DecodeField(fields[4])});
    }
    values.SetValues(std::move(list));
    return true;
}

bool FFileRegistryStore::priSave(const FMemoryRegistryStore& values)
{
    FIFolder* folder = OpenOrCreateFolder(MakerFolderUrl());
    if (!folder)
        return false;
    const FWideString name(kStoreName);
    bool ok = true;
    if (values.GetValues().empty()) {
        ok = folder->DeleteFile(name);
        folder->Release();
        return ok;
    }
    std::string bytes;
    for (const FMemoryRegistryStore::Value& value : values.GetValues())
        bytes += EncodeField(value.root) + "\t" + EncodeField(value.key) + "\t" + EncodeField(value.name) +
                 "\t" + EncodeField(value.type) + "\t" + EncodeField(value.data) + "\n";
    FWideString tempName;
    // Named as the installer's other whole-file writes, so that a removal finds one left by a kill.
    FIFile* temp = folder->CreateTempFile(FWideString(kEntryTempPrefix), tempName);
    if (!temp) {
        folder->Release();
        return false;
    }
    // The old file stays untouched until ReplaceFile, so a failed write costs only the temporary
    // file. Setting temp to null after its release tells the handler not to release it again.
    try {
        temp->Write(bytes.data(), static_cast<int>(bytes.size()));
        temp->Flush();
        temp->Release();
        temp = nullptr;
        folder->ReplaceFile(tempName, name);
    } catch (const FException&) {
        if (temp)
            temp->Release();
        folder->DeleteFile(tempName);
        ok = false;
    }
    folder->Release();
    return ok;
}

ERegistryRead FFileRegistryStore::Read(const FWideString& root, const FWideString& key,
                                       const FWideString& name, FWideString& data)
{
    FMemoryRegistryStore values;
    // A file that cannot be loaded looks to the reader like a missing key.
    if (!priLoad(values))
        return ERegistryRead::kKeyMissing;
    return values.Read(root, key, name, data);
}

ERegistryWrite FFileRegistryStore::Write(const FWideString& root, const FWideString& key,
                                         const FWideString& name, const FWideString& data,
                                         const FWideString& typeName)
{
    FMemoryRegistryStore values;
    if (!priLoad(values))
        return ERegistryWrite::kFailed;
    const ERegistryWrite result = values.Write(root, key, name, data, typeName);
    if (result != ERegistryWrite::kOk)
        return result;
    // A refused write has returned by now without touching the file. A failed save is reported as
    // kAccessDenied, a failed load above as kFailed.
    return priSave(values) ? ERegistryWrite::kOk : ERegistryWrite::kAccessDenied;
}

void FFileRegistryStore::DeleteValue(const FWideString& root, const FWideString& key, const FWideString& name)
{
    FMemoryRegistryStore values;
    if (!priLoad(values))
        return;
    // A deletion can only shrink the list, so an equal count means nothing matched and the file
    // need not be rewritten.
    const size_t before = values.GetValues().size();
    values.DeleteValue(root, key, name);
    if (values.GetValues().size() != before)
        priSave(values);
}

void FFileRegistryStore::DeleteTree(const FWideString& root, const FWideString& key)
{
    FMemoryRegistryStore values;
    if (!priLoad(values))
        return;
    const size_t before = values.GetValues().size();
    values.DeleteTree(root, key);
    if (values.GetValues().size() != before)
        priSave(values);
}

FIRegistryStore& GetRegistryStore()
{
    // Built on the first call and without values of its own, so it shows what the file holds at
    // each call, even after another store was in use.
    static FFileRegistryStore fileStore;
    return g_pStore ? *g_pStore : fileStore;
}

void SetRegistryStore(FIRegistryStore* store)
{
    g_pStore = store;
}
