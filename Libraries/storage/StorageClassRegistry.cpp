#include "StorageClassRegistry.h"

#include "FException.h"
#include "FSCEnumFolder.h"

#include <climits>
#include <mutex>
#include <shared_mutex>

namespace
{

// Worker threads look classes up while the user-interface thread may register
// one, so the vector is guarded; the class objects themselves live until shutdown.
struct Registry {
    std::shared_mutex m_lock;
    std::vector<FStorageClassEntry> m_entries;
};

Registry& GetRegistry()
{
    static Registry* s_pRegistry = new Registry; // outlives every static user
    return *s_pRegistry;
}

// The percent sign must be in this list: a native name that contains "%0041" would otherwise turn
// into "A" when unescaped.
constexpr char16_t kEscapedChars[] = {u'%', u'/', u':', u'\\', u'\'', u'"', u'?', u'*', u'#'};
constexpr int kEscapeDigits = 4;

bool IsEscapedChar(char16_t unit)
{
    for (char16_t c : kEscapedChars) {
        if (c == unit)
            return true;
    }
    return false;
}

int HexDigitValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    return -1;
}

// Value of exactly four hex digits at text[0..3], or -1.
int ParseEscape(const char16_t* text, int available)
{
    // Keeps the loop from reading beyond the text when a percent sign stands near its end.
    if (available < kEscapeDigits)
        return -1;
    int value = 0;
    for (int i = 0; i < kEscapeDigits; ++i) {
        int digit = HexDigitValue(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

FWideString Substring(const FWideString& text, int first, int count)
{
    if (count <= 0)
        return FWideString();
    const char16_t* p = text.GetBuffer() + first;
    // The second pointer is the last unit taken, not one past it: a count of 3 passes p + 2. That
    // is why a count of 0 has to return earlier.
    return FWideString(p, p + count - 1);
}

// Without "://" the whole text becomes the scheme and the path is empty, so "disk" alone names the
// class. The result tells SplitURL which case it was.
bool SplitSchemeAndPath(const FWideString& url, FWideString& scheme, FWideString& path)
{
    if (url.Split(u"://", scheme, path))
        return true;
    scheme = url;
    path.Clear();
    return false;
}

// Releases the file whether the function returns or throws. When the URL opens no file, the
// function is not called and the caller's output keeps the value it had before.
template <typename Function>
void WithFileOpenForReading(const FWideString& url, Function function)
{
    FIFile* file = OpenFileURL(url, kFileRead);
    if (!file)
        return;
    try {
        function(*file);
    } catch (...) {
        file->Release();
        throw;
    }
    file->Release();
}

} // namespace

// The registry takes ownership: ShutdownStorageClasses deletes the object. A second class under
// the same name is kept, but FindStorageClass goes on returning the first.
void RegisterStorageClass(const FWideString& name, FIStorageClass* storageClass)
{
    Registry& registry = GetRegistry();
    std::unique_lock lock(registry.m_lock);
    registry.m_entries.push_back(FStorageClassEntry{name, storageClass});
}

// Entries stay in the vector with a null class and an empty name, which is why the loops over them
// test for null. Pointers handed out by earlier lookups dangle afterwards, so storage work must
// have ended before this runs.
void ShutdownStorageClasses()
{
    Registry& registry = GetRegistry();
    std::unique_lock lock(registry.m_lock);
    for (FStorageClassEntry& entry : registry.m_entries) {
        delete entry.m_pClass;
        entry.m_pClass = nullptr;
        entry.m_name.Clear();
    }
}

// Returns a copy so that callers can call into the classes without holding the lock. The copied
// pointers do not keep the classes alive past shutdown.
std::vector<FStorageClassEntry> GetStorageClassEntries()
{
    Registry& registry = GetRegistry();
    std::shared_lock lock(registry.m_lock);
    return registry.m_entries;
}

// Writes path only when a class is found. The lock covers the search alone; the returned pointer
// stays valid until ShutdownStorageClasses.
FIStorageClass* FindStorageClass(const FWideString& url, FWideString& path)
{
    FWideString scheme;
    FWideString rest;
    SplitSchemeAndPath(url, scheme, rest);

    Registry& registry = GetRegistry();
    std::shared_lock lock(registry.m_lock);
    for (const FStorageClassEntry& entry : registry.m_entries) {
        if (entry.m_pClass && entry.m_name == scheme) {
            path = rest;
            return entry.m_pClass;
        }
    }
    return nullptr;
}

// An empty URL or an unknown class gives null, not an exception.
FIFile* OpenFileURL(const FWideString& url, int mode)
{
    if (url.IsEmpty())
        return nullptr;
    FWideString path;
    FIStorageClass* storageClass = FindStorageClass(url, path);
    if (!storageClass)
        return nullptr;
    return storageClass->OpenFile(path, mode);
}

FIFolder* OpenFolderURL(const FWideString& url, FWideString& fileName, bool create)
{
    // The empty URL is the level above the classes, so it is answered here without a lookup;
    // fileName is left untouched.
    if (url.IsEmpty())
        return new FSCEnumFolder;
    FWideString path;
    FIStorageClass* storageClass = FindStorageClass(url, path);
    if (!storageClass)
        return nullptr;
    return storageClass->OpenFolder(path, fileName, create);
}

// The first class in registration order that knows the path supplies it; the result is empty when
// none does.
FWideString GetSpecialPathURL(int kind)
{
    for (const FStorageClassEntry& entry : GetStorageClassEntries()) {
        if (!entry.m_pClass)
            continue;
        FWideString url;
        if (entry.m_pClass->GetSpecialPath(kind, url))
            return url;
    }
    return FWideString();
}

bool URLToNativePath(const FWideString& url, FWideString& native)
{
    // Cleared first, so that an empty URL or an unknown class does not leave an earlier result
    // behind.
    native.Clear();
    if (url.IsEmpty())
        return false;
    FWideString path;
    FIStorageClass* storageClass = FindStorageClass(url, path);
    if (!storageClass)
        return false;
    return storageClass->ToNativePath(path, native);
}

bool NativePathToURL(const FWideString& native, FWideString& url)
{
    for (const FStorageClassEntry& entry : GetStorageClassEntries()) {
        if (!entry.m_pClass)
            continue;
        FWideString path;
        if (!entry.m_pClass->FromNativePath(native, path))
            continue;
        url = entry.m_name;
        url += u"://";
        url += path;
        return true;
    }
    return false;
}

namespace
{

// For actions that give no result: an unknown class must raise an exception there, since the
// caller has no null or false to notice.
FIStorageClass* FindStorageClassOrThrow(const FWideString& url, FWideString& path)
{
    FIStorageClass* storageClass = FindStorageClass(url, path);
    if (!storageClass)
        throw FExceptionStorageClassDoesNotExist(url.GetNarrow());
    return storageClass;
}

} // namespace

void LaunchFileURL(const FWideString& url, const char16_t* parameters)
{
    FWideString path;
    FindStorageClassOrThrow(url, path)->Launch(path, parameters);
}

void MoveToTrashURL(const FWideString& url)
{
    FWideString path;
    FindStorageClassOrThrow(url, path)->MoveToTrash(path);
}

void DeleteFileURL(const FWideString& url)
{
    std::vector<FWideString> parts;
    SplitURL(url, parts);
    // parts.back() below needs at least one part; with none, the index checked is -1.
    CheckArrayIndex(static_cast<long long>(parts.size()) - 1, parts.size());
    // URL parts are escaped; folders take native names.
    FWideString name;
    UnescapeURLChars(parts.back(), name);
    parts.pop_back();

    FWideString folderURL;
    JoinURL(parts, folderURL, true);
    FWideString ignored;
    FIFolder* folder = OpenFolderURL(folderURL, ignored, false);
    if (!folder)
        return;
    try {
        folder->DeleteFile(name);
    } catch (...) {
        folder->Release();
        throw;
    }
    folder->Release();
}

// isFolder is not written when the class is unknown, so read it only after a true result.
bool ExistsURL(const FWideString& url, bool& isFolder)
{
    FWideString path;
    FIStorageClass* storageClass = FindStorageClass(url, path);
    if (!storageClass)
        return false;
    return storageClass->Exists(path, isFolder);
}

bool GetFileIdentityURL(const FWideString& url, FFileIdentity& identity)
{
    FWideString path;
    FIStorageClass* storageClass = FindStorageClass(url, path);
    return storageClass != nullptr && storageClass->GetIdentity(path, identity);
}

// Equal text counts as the same file even if nothing exists there. Otherwise both identities must
// be obtained, and device and node must both match, because node numbers repeat across devices. A
// file without an identity counts as different.
bool IsSameFileURL(const FWideString& a, const FWideString& b)
{
    if (a == b)
        return true;
    FFileIdentity first;
    FFileIdentity second;
    return GetFileIdentityURL(a, first) && GetFileIdentityURL(b, second) &&
           first.m_uiDevice == second.m_uiDevice && first.m_uiNode == second.m_uiNode;
}

void GetFileInfoURL(const FWideString& url, FFileInfo& info)
{
    WithFileOpenForReading(url, [&](FIFile& file) { file.GetInfo(info); });
}

void SetFileAttributesURL(const FWideString& url, const FFileInfo& info)
{
    WithFileOpenForReading(url, [&](FIFile& file) { file.SetAttributes(info); });
}

int GetFileSizeURL(const FWideString& url)
{
    // Callers keep an int; a size beyond it saturates rather than wrapping to a
    // small or negative count.
    uint64_t size = 0;
    WithFileOpenForReading(url, [&](FIFile& file) { size = file.GetSize(); });
    // A file of 3221225472 bytes gives 2147483647. A URL that opens no file gives 0, just as an
    // empty file does.
    return size > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// The two arguments must be different objects, because the output is cleared before the input is
// read.
void EscapeURLChars(const FWideString& text, FWideString& escaped)
{
    escaped.Clear();
    const char16_t* units = text.GetBuffer();
    for (int i = 0; i < text.GetLength(); ++i) {
        char16_t unit = units[i];
        if (!IsEscapedChar(unit)) {
            // Append, not +=: control units in native names must survive.
            escaped.Append(unit);
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        escaped.Append(u'%');
        // Writes four hex digits, highest first: "/" is 0x002F, so the shifts 12, 8, 4 and 0 give
        // "%002F".
        for (int shift = 12; shift >= 0; shift -= 4)
            escaped.Append(static_cast<char16_t>(kHex[(unit >> shift) & 0xF]));
    }
}

// Reverses EscapeURLChars and also accepts lower-case hex digits. Here too the output must not be
// the input object.
void UnescapeURLChars(const FWideString& text, FWideString& unescaped)
{
    unescaped.Clear();
    const char16_t* units = text.GetBuffer();
    int length = text.GetLength();
    for (int i = 0; i < length; ++i) {
        char16_t unit = units[i];
        if (unit != u'%') {
            unescaped.Append(unit);
            continue;
        }
        // Only "%" and exactly four hex digits is an escape; anything else
        // ("100% crop.jpg") is kept as written. NUL cannot be part of a name.
        int value = ParseEscape(units + i + 1, length - i - 1);
        // Covers both -1 (no escape) and 0. Only the percent sign is copied here; the units after
        // it go through the loop as ordinary text, so "%0000" stays as written.
        if (value <= 0) {
            unescaped.Append(unit);
            continue;
        }
        unescaped.Append(static_cast<char16_t>(value));
        // Skips the four digits; the loop's own step then passes the percent sign.
        i += kEscapeDigits;
    }
}

// Unlike SplitString it drops empty pieces, so "/a//b/" gives just "a" and "b".
std::vector<FWideString> NonEmptyPathParts(const FWideString& path)
{
    std::vector<FWideString> pieces;
    SplitString(path, pieces, u"/");
    std::vector<FWideString> parts;
    for (FWideString& piece : pieces) {
        if (!piece.IsEmpty())
            parts.push_back(piece);
    }
    return parts;
}

// Keeps empty pieces at the front and in the middle but not at the end: "/a//b/" gives "", "a",
// "", "b". Joining the pieces again therefore loses a trailing separator. Empty text gives no
// pieces, and an empty separator gives the text as one piece.
void SplitString(const FWideString& text, std::vector<FWideString>& pieces, const FWideString& separator)
{
    pieces.clear();
    int length = text.GetLength();
    int sepLength = separator.GetLength();
    if (length == 0)
        return;
    if (sepLength == 0) {
        pieces.push_back(text);
        return;
    }
    const char16_t* units = text.GetBuffer();
    int start = 0;
    // The step is made in the body: one unit without a match, the separator's whole length after
    // one, so matches do not overlap.
    for (int i = 0; i + sepLength <= length;) {
        if (FWideString::priCompareUnits(units + i, separator.GetBuffer(), sepLength) != 0) {
            ++i;
            continue;
        }
        pieces.push_back(Substring(text, start, i - start));
        i += sepLength;
        start = i;
    }
    if (start < length)
        pieces.push_back(Substring(text, start, length - start));
}

void JoinStrings(const std::vector<FWideString>& pieces, FWideString& text, const FWideString& separator)
{
    text.Clear();
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            text += separator;
        text += pieces[i];
    }
}

bool SplitURL(const FWideString& url, std::vector<FWideString>& parts)
{
    parts.clear();
    FWideString scheme;
    FWideString path;
    if (!SplitSchemeAndPath(url, scheme, path)) {
        parts.push_back(url);
        return true;
    }
    std::vector<FWideString> pieces;
    SplitString(path, pieces, u"/");
    if (!scheme.IsEmpty())
        parts.push_back(scheme);
    for (FWideString& piece : pieces) {
        if (!piece.IsEmpty())
            parts.push_back(piece);
    }
    return true;
}

bool JoinURL(const std::vector<FWideString>& parts, FWideString& url, bool trailingSlash)
{
    url.Clear();
    if (parts.empty())
        return false;
    url = parts[0];
    url += u"://";
    for (size_t i = 1; i < parts.size(); ++i) {
        if (i > 1)
            url += u"/";
        url += parts[i];
    }
    if (trailingSlash)
        url += u"/";
    return true;
}

// The extension runs from the last dot and includes it: "a.tar.gz" gives ".gz". Without a dot it
// is cleared and the result is false.
bool GetFileExtension(const FWideString& path, FWideString& extension)
{
    const char16_t* units = path.GetBuffer();
    for (int i = path.GetLength() - 1; i >= 0; --i) {
        if (units[i] == u'.') {
            extension = Substring(path, i, path.GetLength() - i);
            return true;
        }
    }
    extension.Clear();
    return false;
}

// Since the extension includes its dot, dropping its length removes both: "a.tar.gz" loses three
// units and becomes "a.tar".
void RemoveFileExtension(FWideString& path)
{
    FWideString extension;
    if (GetFileExtension(path, extension))
        path.DropRight(extension.GetLength());
}

bool EqualsNoCase(const FWideString& a, const FWideString& b)
{
    // The member compares up to the NUL of its argument; lengths settle the rest.
    return a.GetLength() == b.GetLength() && a.CompareNoCase(b.GetBuffer()) == 0;
}
