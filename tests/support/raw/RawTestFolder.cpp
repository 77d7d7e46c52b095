/*
 * Gives tests files that the storage classes can open by URL: real ones in a unique temporary
 * folder, which the constructor makes and the destructor deletes with its contents, and in-memory
 * ones under rawmem. The constructor sees to it that the disk class is registered before a URL of
 * the folder is used. A name becomes a native path first and then a URL, and Write and Read go
 * through the file opened from it.
 */
#include "RawTestFolder.h"

#include "FIStorageClass.h"
#include "FMemStorageClass.h"
#include "FSCDiskWin.h"
#include "StorageClassRegistry.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <stdlib.h>
#include <vector>

namespace rawtest
{

void EnsureDiskStorageClass()
{
    // Checked each time, not once: a program run in the same process empties the registry.
    static std::mutex registering;
    // Held over both the search and the registration, so two threads cannot both miss the entry
    // and register it twice.
    const std::lock_guard<std::mutex> hold(registering);
    for (const FStorageClassEntry& entry : GetStorageClassEntries()) {
        if (entry.m_name == "disk")
            return;
    }
    RegisterDiskStorageClass();
}

FWideString PutMemoryFile(const std::string& name, const Bytes& bytes)
{
    FMemStorageClass* storage = FindOrRegisterMemStorageClass(FWideString("rawmem"));
    const FWideString path(name.c_str());
    storage->PutFile(path, std::string(bytes.begin(), bytes.end()));
    FWideString url("rawmem://");
    url += path;
    return url;
}

RawTestFolder::RawTestFolder()
{
    EnsureDiskStorageClass();
    std::string pattern = (std::filesystem::temp_directory_path() / "rawtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on the pattern holds the real folder name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

RawTestFolder::~RawTestFolder()
{
    // With an error code, remove_all reports a failed removal there instead of throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string RawTestFolder::NativePath(const std::string& name) const
{
    return m_path + "/" + name;
}

FWideString RawTestFolder::URL(const std::string& name) const
{
    FWideString url;
    if (!NativePathToURL(FWideString(NativePath(name).c_str()), url))
        throw std::runtime_error("no URL for " + NativePath(name));
    return url;
}

FWideString RawTestFolder::FolderURL() const
{
    std::vector<FWideString> parts;
    // The file "x" need not exist: its URL only supplies the parts, and dropping the last one
    // leaves the folder.
    SplitURL(URL("x"), parts);
    parts.pop_back();
    FWideString url;
    JoinURL(parts, url, true);
    return url;
}

FWideString RawTestFolder::Write(const std::string& name, const Bytes& bytes) const
{
    const FWideString url = URL(name);
    FIFile* file = OpenFileURL(url, kFileWrite);
    if (!file)
        throw std::runtime_error("cannot create " + NativePath(name));
    try {
        if (!bytes.empty())
            file->Write(bytes.data(), int(bytes.size()));
    } catch (...) {
        file->Release();
        throw;
    }
    file->Release();
    return url;
}

Bytes RawTestFolder::Read(const std::string& name) const
{
    FIFile* file = OpenFileURL(URL(name), kFileRead);
    if (!file)
        throw std::runtime_error("cannot open " + NativePath(name));
    Bytes bytes;
    try {
        bytes.resize(size_t(file->GetSize()));
        if (!bytes.empty())
            file->Read(bytes.data(), int(bytes.size()));
    } catch (...) {
        file->Release();
        throw;
    }
    file->Release();
    return bytes;
}

bool RawTestFolder::Exists(const std::string& name) const
{
    return std::filesystem::exists(NativePath(name));
}

} // namespace rawtest
