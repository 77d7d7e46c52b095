/*
 * Splits URLs into parts and joins them again, and builds on that the installer's standard
 * locations, its tests of whether a folder lies in another, may be written or must be kept, and
 * its opening and listing of folders. Comparing whole parts and not text keeps a folder "ab" from
 * passing as inside "a". Parts stay escaped throughout, so plain names are escaped on the way in
 * and unescaped before they are judged. OpenExistingFolder and OpenOrCreateFolder give null on
 * failure, and a folder they return has to be released by the caller.
 */
#include "InstallerPaths.h"

#include "FBundleFolder.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FXmlParser.h"
#include "StorageClassRegistry.h"

FUrlParts UrlParts(const FWideString& url)
{
    FUrlParts parts;
    // A failed split may leave some parts behind; clearing them lets callers test for emptiness
    // alone.
    if (!SplitURL(url, parts))
        parts.clear();
    return parts;
}

FWideString JoinParts(const FUrlParts& parts, bool trailingSlash)
{
    FWideString url;
    if (!JoinURL(parts, url, trailingSlash))
        url.Clear();
    return url;
}

FWideString ChildUrl(const FWideString& folderUrl, const FWideString& name)
{
    FUrlParts parts = UrlParts(folderUrl);
    if (parts.empty())
        return FWideString();
    FWideString escaped;
    // Makes the name one part of the URL, whatever characters it has. The result ends without a
    // slash, so for a folder callers pass it through FolderKey.
    EscapeURLChars(name, escaped);
    parts.push_back(escaped);
    return JoinParts(parts, false);
}

FWideString NativeOf(const FWideString& url)
{
    FWideString native;
    if (url.IsEmpty())
        return native;
    try {
        // Failure comes as false or as an exception; both end as an empty path.
        if (!URLToNativePath(url, native))
            native.Clear();
    } catch (const FException&) {
        native.Clear();
    }
    return native;
}

FWideString SpecialFolderUrl(int kind)
{
    // The flag is added for every kind, so that merely asking for a location makes no folder.
    return GetSpecialPathURL(kind | kSpecialPathNoCreate);
}

FWideString AppDataFolderUrl()
{
    return SpecialFolderUrl(kSpecialPathAppData);
}

FWideString MakerFolderUrl()
{
    FUrlParts parts = UrlParts(AppDataFolderUrl());
    if (parts.empty())
        return FWideString();
    // Added without escaping, unlike in ChildUrl, so the constant must be a name that needs none.
    parts.push_back(FWideString(kMakerFolderName));
    return JoinParts(parts, true);
}

FWideString UserDataFolderUrl()
{
    // The applications folder lies in the user's data folder; its parent is that folder.
    FUrlParts parts = UrlParts(SpecialFolderUrl(kSpecialPathPrograms));
    // At least 3 parts are required so that the parent still has 2: a, b, c gives a, b.
    if (parts.size() < 3)
        return FWideString();
    parts.pop_back();
    return JoinParts(parts, true);
}

FWideString DefaultDestinationUrl()
{
    FUrlParts parts = UrlParts(UserDataFolderUrl());
    if (parts.size() < 2)
        return FWideString();
    parts.push_back(FWideString(kMakerFolderName));
    parts.push_back(FWideString(kProgramName));
    return JoinParts(parts, true);
}

bool IsPlainEntryName(const FWideString& name)
{
    // The two dot names would lead to the folder itself or its parent. A longer name such as "..."
    // is an ordinary one and passes.
    if (name.IsEmpty() || name == "." || name == "..")
        return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t c = name.GetBuffer()[i];
        // Either slash would make the name a path, and a zero character would end it early in a
        // native call.
        if (c == u'/' || c == u'\\' || c == 0)
            return false;
    }
    return true;
}

bool IsPlainRelativePath(const FWideString& path)
{
    std::vector<FWideString> pieces;
    SplitString(path, pieces, FWideString("/"));
    if (pieces.empty())
        return false;
    // One bad piece refuses the whole path: "a/b" passes, "a/../b" does not.
    for (const FWideString& piece : pieces) {
        if (!IsPlainEntryName(piece))
            return false;
    }
    return true;
}

namespace
{

bool HasDotPart(const FUrlParts& parts)
{
    for (const FWideString& part : parts) {
        // Unescaped first, or "%2E%2E" would slip through as an ordinary name.
        FWideString name;
        UnescapeURLChars(part, name);
        if (name == "." || name == "..")
            return true;
    }
    return false;
}

} // namespace

bool IsUrlInside(const FWideString& url, const FWideString& root)
{
    const FUrlParts parts = UrlParts(url);
    const FUrlParts rootParts = UrlParts(root);
    // A root of fewer than 2 parts contains nothing, and a folder counts as inside itself. Dot
    // parts are refused because the comparison is by name alone and could not tell where they
    // lead; nor does it see links.
    if (rootParts.size() < 2 || parts.size() < rootParts.size() || HasDotPart(parts) || HasDotPart(rootParts))
        return false;
    for (size_t i = 0; i < rootParts.size(); ++i) {
        if (!(parts[i] == rootParts[i]))
            return false;
    }
    return true;
}

bool IsProtectedFolderUrl(const FWideString& url)
{
    // Includes a URL that cannot be split, which has 0 parts: in doubt a folder is protected.
    if (UrlParts(url).size() < 3)
        return true;
    for (const FWideString& kept : {AppDataFolderUrl(), MakerFolderUrl(), UserDataFolderUrl()}) {
        // Asks whether the kept folder lies in `url`, not the reverse, so the kept folders and
        // those above them are protected. With a kept folder at a, b, c, d, both a, b, c and a, b,
        // c, d are refused.
        if (!kept.IsEmpty() && IsUrlInside(kept, url))
            return true;
    }
    return false;
}

FWideString FolderKey(const FWideString& url)
{
    return JoinParts(UrlParts(url), true);
}

namespace
{

// A folder, never the parent of a file the URL happens to name.
FIFolder* OpenFolderOnly(const FWideString& url, bool create)
{
    if (url.IsEmpty())
        return nullptr;
    FIFolder* folder = nullptr;
    FWideString fileName;
    // An exception and a null answer both come out as null, so callers have one case to test.
    try {
        folder = OpenFolderURL(url, fileName, create);
    } catch (const FException&) {
        folder = nullptr;
    }
    if (folder && !fileName.IsEmpty()) {
        folder->Release();
        folder = nullptr;
    }
    return folder;
}

} // namespace

bool IsWritableFolderPath(const FWideString& url)
{
    FUrlParts parts = UrlParts(url);
    // The path need not exist yet: the nearest existing folder decides. If a, b, c, d is missing
    // and a, b, c is there, the latter's flags give the answer, and nothing above it is asked.
    while (parts.size() >= 2) {
        if (FIFolder* folder = OpenExistingFolder(JoinParts(parts, true))) {
            // The owner's write bit counts too: the administrator could write there, the user not.
            int flags = 0;
            const bool readOnly =
                folder->IsReadOnly() || (folder->GetAttributes(flags) && (flags & kFileAttrReadOnly) != 0);
            folder->Release();
            return !readOnly;
        }
        parts.pop_back();
    }
    return false;
}

FIFolder* OpenExistingFolder(const FWideString& url)
{
    return OpenFolderOnly(url, false);
}

FIFolder* OpenOrCreateFolder(const FWideString& url)
{
    return OpenFolderOnly(url, true);
}

bool ListFolderNames(const FWideString& url, std::vector<FWideString>& files,
                     std::vector<FWideString>& folders)
{
    FIFolder* folder = OpenExistingFolder(url);
    // False means the folder could not be opened, so empty lists together with true do mean an
    // empty folder; RemoveFolderIfEmpty relies on the difference.
    if (!folder)
        return false;
    folder->ListFiles(files);
    folder->ListFolders(folders);
    folder->Release();
    return true;
}

void RemoveFolderIfEmpty(const FWideString& url)
{
    std::vector<FWideString> files, folders;
    if (!ListFolderNames(url, files, folders) || !files.empty() || !folders.empty())
        return;
    if (FIFolder* folder = OpenExistingFolder(url)) {
        // Not recursive: should anything have come into it meanwhile, it stays.
        try {
            folder->DeleteFolder(url, 0);
        } catch (const FException& e) {
            DebugTrace("The folder %s stays: %s\n", url.GetNarrow(), e.GetMessage());
        }
        folder->Release();
    }
}

// `pair` must point to two strings: the location, a folder or a container file, and the name of
// the list within it. A location that is missing or cannot be opened ends in an FException.
FPropList* ReadInstallListAt(const FWideString* pair)
{
    // A location that is a file is the archive's container, whatever its name looks like.
    bool isFolder = false, exists = false;
    try {
        exists = ExistsURL(pair[0], isFolder);
    } catch (const FException&) {
        exists = false;
    }
    FIFolder* folder = nullptr;
    if (exists && !isFolder)
        folder = new FBundleFolder(pair[0]);
    else if (exists)
        folder = OpenExistingFolder(pair[0]);
    if (!folder)
        throw FException("Cannot open the Folder of the Registry Key file!\n");
    FPropList* root = nullptr;
    try {
        FXmlParser parser;
        root = parser.ParseFile(folder, pair[1]);
    } catch (const FExceptionXMLParser& e) {
        // The folder is released before the exception goes on, as the release further down is not
        // reached then.
        folder->Release();
        DebugTrace("FExceptionXMLParser : %s\n", e.GetDescription());
        throw FExceptionXMLParser(e.GetMessage());
    }
    folder->Release();
    return root;
}
