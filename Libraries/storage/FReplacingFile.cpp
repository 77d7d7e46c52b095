#include "FReplacingFile.h"

#include "FException.h"
#include "FIStorageClass.h"
#include "FNarrowString.h"
#include "StorageClassRegistry.h"

#include <cstring>
#include <vector>

// Hidden, and not named like the file it will become, so that nothing that
// lists the folder takes a half-written file for an image.
bool IsReplacingTempName(const char* name)
{
    const size_t prefix = std::strlen(kReplacingTempPrefix);
    if (!name || std::strncmp(name, kReplacingTempPrefix, prefix) != 0)
        return false;
    const char* middle = name + prefix;
    size_t length = 0;
    while ((middle[length] >= 'a' && middle[length] <= 'z') ||
           (middle[length] >= '0' && middle[length] <= '9'))
        ++length;
    return length >= 1 && length <= 32 && std::strcmp(middle + length, ".tmp") == 0;
}

// The temporary file as its writer sees it: the file itself, noting on the way out the
// folder's fault of a write that failed, which a writer's own words may no longer carry.
class FReplacingFile::TempFile : public FIFile
{
public:
    TempFile(FIFile* inner, FReplacingFile& owner) : m_pInner(inner), m_owner(owner) {}
    ~TempFile() override
    {
        try {
            m_pInner->Release();
        } catch (...) {
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Owned by the replacing file.
    void Release() override {}
    void Seek(uint64_t position) override { m_pInner->Seek(position); }
    uint64_t Tell() override { return m_pInner->Tell(); }
    bool ReadLine(FWideString& line) override { return m_pInner->ReadLine(line); }
    int Read(void* buffer, int n) override { return m_pInner->Read(buffer, n); }
    int ReadSome(void* buffer, int n) override { return m_pInner->ReadSome(buffer, n); }
    bool ReadsAtPositions() const override { return m_pInner->ReadsAtPositions(); }
    void ReadAt(uint64_t position, void* buffer, size_t n) override { m_pInner->ReadAt(position, buffer, n); }
    void Write(const void* buffer, int n) override
    {
        Noted([&] { m_pInner->Write(buffer, n); });
    }
    void Flush() override
    {
        Noted([&] { m_pInner->Flush(); });
    }
    void SetSize(uint64_t size) override
    {
        Noted([&] { m_pInner->SetSize(size); });
    }
    uint64_t GetSize() override { return m_pInner->GetSize(); }
    bool GetListedSize(uint64_t& size, bool fresh) override { return m_pInner->GetListedSize(size, fresh); }
    FWideString GetURL() override { return m_pInner->GetURL(); }
    void GetInfo(FFileInfo& info) override { m_pInner->GetInfo(info); }
    void SetAttributes(const FFileInfo& info) override { m_pInner->SetAttributes(info); }

private:
    template <typename Call>
    void Noted(Call call)
    {
        try {
            call();
        } catch (const FException& e) {
            m_owner.priNoteFault(e);
            throw;
        }
    }

    FIFile* m_pInner;
    FReplacingFile& m_owner;
};

namespace
{

// The folder holding the file a URL names, and the file's name in it; null when there is
// none, with `fault` kGone when no folder answers to its path.
FIFolder* OpenParentFolder(const FWideString& url, FWideString& name, FFolderFault& fault)
{
    fault = FFolderFault::kNone;
    FWideString path;
    FIStorageClass* storageClass = FindStorageClass(url, path);
    std::vector<FWideString> pieces;
    SplitString(path, pieces, u"/");
    if (!storageClass || pieces.empty())
        return nullptr;
    UnescapeURLChars(pieces.back(), name);
    pieces.pop_back();
    FWideString folderPath;
    JoinStrings(pieces, folderPath, u"/");
    if (name.IsEmpty())
        return nullptr;
    FWideString fileName;
    FIFolder* folder = nullptr;
    try {
        folder = storageClass->OpenFolder(folderPath, fileName, false);
    } catch (const FException&) {
        folder = nullptr;
    }
    // A folder path that names a file opens its parent: no folder to save in.
    if (folder && !fileName.IsEmpty()) {
        folder->Release();
        folder = nullptr;
    }
    if (!folder) {
        bool isFolder = false;
        try {
            if (!storageClass->Exists(folderPath, isFolder) || !isFolder)
                fault = FFolderFault::kGone;
        } catch (const FException&) {
        }
    }
    return folder;
}

} // namespace

FReplacingFile::FReplacingFile(const FWideString& url)
{
    FFolderFault fault = FFolderFault::kNone;
    m_pFolder = OpenParentFolder(url, m_name, fault);
    if (!m_pFolder) {
        m_eFault = fault;
        if (fault != FFolderFault::kNone)
            throw FExceptionFolderOpenFault(url.GetNarrow(), fault);
        throw FExceptionFileOpen(url.GetNarrow());
    }
    m_bOwnsFolder = true;
    try {
        priOpen(url);
    } catch (...) {
        m_pFolder->Release();
        throw;
    }
}

FReplacingFile::FReplacingFile(FIFolder* folder, const FWideString& name) : m_pFolder(folder), m_name(name)
{
    if (!m_pFolder || m_name.IsEmpty())
        throw FExceptionFileOpen(name.GetNarrow());
    try {
        priOpen(name);
    } catch (...) {
        if (m_bOwnsFolder)
            m_pFolder->Release();
        throw;
    }
}

FIFile* FReplacingFile::GetFile() const
{
    return m_pFile.get();
}

void FReplacingFile::priNoteFault(const FException& e)
{
    if (m_eFault == FFolderFault::kNone)
        m_eFault = FolderFaultOf(e);
}

void FReplacingFile::priOpen(const FWideString& shownName)
{
    // Saving over a symbolic link writes the file it leads to and keeps the link.
    FWideString targetURL;
    if (m_pFolder->ResolveLink(m_name, targetURL)) {
        FWideString targetName;
        FFolderFault fault = FFolderFault::kNone;
        FIFolder* targetFolder = OpenParentFolder(targetURL, targetName, fault);
        if (!targetFolder)
            throw FExceptionFileOpen(shownName.GetNarrow());
        if (m_bOwnsFolder)
            m_pFolder->Release();
        m_pFolder = targetFolder;
        m_bOwnsFolder = true;
        m_name = targetName;
    }
    // From here on every name is looked up in this very folder.
    try {
        m_pFolder->Hold();
    } catch (const FException& e) {
        priNoteFault(e);
        throw;
    }
    bool isFolder = false;
    if (m_pFolder->Exists(m_name, &isFolder)) {
        // Saving must not get round a protection that writing in place would meet.
        FIFile* existing = isFolder ? nullptr : m_pFolder->OpenFile(m_name, kFileRead);
        FFileInfo info;
        if (existing) {
            existing->GetInfo(info);
            existing->Release();
        }
        if (!existing || (info.m_iFlags & kFileAttrReadOnly))
            throw FExceptionFileOpen(shownName.GetNarrow());
    }
    FIFile* file = m_pFolder->CreateTempFile(FWideString(kReplacingTempPrefix), m_tempName);
    if (!file) {
        m_eFault = m_pFolder->GetLastFault();
        if (m_eFault != FFolderFault::kNone)
            throw FExceptionFolderOpenFault(shownName.GetNarrow(), m_eFault);
        throw FExceptionFileOpen(shownName.GetNarrow());
    }
    m_pFile = std::make_unique<TempFile>(file, *this);
}

FReplacingFile::~FReplacingFile()
{
    if (!m_bCommitted)
        priDiscard();
    if (m_bOwnsFolder)
        m_pFolder->Release();
}

// Through the folder the file was made in, wherever that is now.
void FReplacingFile::priDiscard() noexcept
{
    try {
        m_pFile.reset();
    } catch (...) {
    }
    try {
        if (!m_tempName.IsEmpty())
            m_pFolder->DeleteFile(m_tempName);
    } catch (...) {
    }
    m_tempName.Clear();
}

void FReplacingFile::Commit(bool durable)
{
    if (!m_pFile)
        throw FExceptionFileWrite(FNarrowString("'%s': already finished", m_name.GetNarrow()).GetCString());
    try {
        // A folder that is no longer where the file was asked for takes no file: the user's
        // name now leads elsewhere, or nowhere.
        if (!m_pFolder->IsAtItsURL())
            throw FExceptionFolderWriteFault(
                FNarrowString("'%s': its folder was moved or removed", m_name.GetNarrow()).GetCString(),
                FFolderFault::kGone);
        if (durable)
            m_pFile->Flush();
        // Put in place while still open: the open file is what tells a save in progress
        // from a leftover that may be removed. Renaming never replaces, so a file that
        // appears meanwhile is not overwritten unseen.
        bool placed = false;
        if (!durable && !m_pFolder->Exists(m_name, nullptr)) {
            m_pFolder->Rename(m_tempName, m_name);
            placed = !m_pFolder->Exists(m_tempName, nullptr);
        }
        if (!placed)
            m_pFolder->ReplaceFile(m_tempName, m_name);
        m_pFile.reset();
    } catch (const FException& e) {
        priNoteFault(e);
        priDiscard();
        if (dynamic_cast<const FExceptionFileWrite*>(&e))
            throw;
        if (m_eFault != FFolderFault::kNone)
            throw FExceptionFolderWriteFault(e.GetMessage(), m_eFault);
        throw FExceptionFileWrite(e.GetMessage());
    }
    m_tempName.Clear();
    m_bCommitted = true;
}
