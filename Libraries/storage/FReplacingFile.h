#pragma once

// A whole file written under a temporary name in its destination's folder. The
// destination is replaced only by Commit, after everything is written and
// synced; destroyed without a successful Commit, the object removes the
// temporary file and the destination stays exactly as it was.
//
// The folder is held from the start (FIFolder::Hold): the temporary file is made, put in
// place and removed in that very folder, never by a path looked up again. A folder moved,
// replaced or removed meanwhile takes no file: Commit fails (the folder's fault kGone) and
// the temporary file goes from the folder it was made in, wherever that is now.

#include <memory>

#include "FFolderFault.h"
#include "FWideString.h"

class FIFile;
class FIFolder;

// Temporary files of a save are hidden names of this prefix, then letters and digits, then ".tmp".
inline constexpr const char* kReplacingTempPrefix = ".rbsave-";
// A name of that shape: ours, and never to be listed as a file of the folder.
bool IsReplacingTempName(const char* name);

class FReplacingFile
{
public:
    // Throws FExceptionFileOpen (with the URL) when the folder cannot be opened,
    // the destination is a folder or read-only, or no temporary file can be made; an
    // FExceptionFolderOpenFault when the folder is the reason.
    explicit FReplacingFile(const FWideString& url);
    // The folder is borrowed and must outlive this object.
    FReplacingFile(FIFolder* folder, const FWideString& name);
    ~FReplacingFile();
    FReplacingFile(const FReplacingFile&) = delete;
    FReplacingFile& operator=(const FReplacingFile&) = delete;

    // The temporary file; null after Commit. Owned here, never released by its user.
    FIFile* GetFile() const;
    const FWideString& GetTempName() const { return m_tempName; }
    // Puts the file in place of the destination and closes it. Durable, the data and
    // the new name reach the disk before it returns; otherwise a new name is only
    // renamed into place, sparing the wait for the disk. Throws FExceptionFileWrite;
    // the temporary file is gone either way. An FExceptionFolderWriteFault when the
    // folder was the reason.
    void Commit(bool durable = true);
    bool IsCommitted() const { return m_bCommitted; }
    // The folder's fault of the first failure of this file (its writes through GetFile,
    // or Commit), so that a writer whose own words cover a failure can still tell it.
    FFolderFault GetFault() const { return m_eFault; }

    class TempFile;

private:
    void priOpen(const FWideString& shownName);
    void priDiscard() noexcept;
    void priNoteFault(const FException& e);

    FIFolder* m_pFolder = nullptr;
    bool m_bOwnsFolder = false;
    FWideString m_name;
    FWideString m_tempName;
    std::unique_ptr<TempFile> m_pFile;
    bool m_bCommitted = false;
    FFolderFault m_eFault = FFolderFault::kNone;
};
