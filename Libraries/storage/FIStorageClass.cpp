#include "FIStorageClass.h"

#include "FException.h"
#include "FNarrowString.h"

#include <algorithm>

// Through the file's own position, put back after: correct on one thread at a time.
void FIFile::ReadAt(uint64_t position, void* buffer, size_t n)
{
    const uint64_t kept = Tell();
    Seek(position);
    auto* out = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const int chunk = int(std::min<size_t>(n, size_t{1} << 30));
        Read(out, chunk);
        out += chunk;
        n -= size_t(chunk);
    }
    Seek(kept);
}

// Where the folder's entry and the open file are one record, the file's own size is it.
bool FIFile::GetListedSize(uint64_t& size, bool)
{
    try {
        size = GetSize();
    } catch (const FException&) {
        return false;
    }
    return true;
}

FIFile* FIFolder::CreateTempFile(const FWideString&, FWideString& name)
{
    name.Clear();
    return nullptr;
}

void FIFolder::ReplaceFile(const FWideString&, const FWideString& to)
{
    throw FExceptionFileWrite(
        FNarrowString("'%s': this folder cannot replace files", to.GetNarrow()).GetCString());
}

bool FIFolder::ResolveLink(const FWideString&, FWideString& targetURL)
{
    targetURL.Clear();
    return false;
}
