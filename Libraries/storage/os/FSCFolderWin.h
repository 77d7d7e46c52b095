/*
 * Declares the two kinds of folder that stand for disk storage: a directory addressed by its
 * native path, and above it a read-only list of volumes whose subfolders are opened by name. A
 * directory object keeps its class name and path, and can also hold the directory through a
 * descriptor, so that plain names are looked up in the held folder and not by path. The last fault
 * is stored in the object and read back through GetLastFault.
 */
#pragma once

#include "FIStorageClass.h"
#include "FNullFolder.h"

// A folder of a local or mounted disk.
class FSCFolderWin : public FIFolder
{
public:
    FSCFolderWin(const FWideString& className, const FWideString& nativePath);
    ~FSCFolderWin() override;
    // Not copyable, because two objects with the same m_iDirFd would both take the descriptor for
    // their own.
    FSCFolderWin(const FSCFolderWin&) = delete;
    FSCFolderWin& operator=(const FSCFolderWin&) = delete;

    FIFolder* OpenSubFolder(const FWideString& name, bool create) override;
    FIFile* OpenFile(const FWideString& name, int mode) override;
    void ListFiles(std::vector<FWideString>& names) override;
    void ListFolders(std::vector<FWideString>& names) override;
    void Rename(const FWideString& oldName, const FWideString& newName) override;
    bool DeleteFile(const FWideString& name) override;
    void DeleteFolder(const FWideString& url, int mode) override;
    FWideString GetURL() override;
    FWideString GetNote() override { return FWideString(); }
    void SetTag(int tag) override { m_iTag = tag; }
    int64_t GetFreeSpace() override;
    bool IsReadOnly() override;
    bool GetAttributes(int& flags) override;
    int GetDriveType() override;
    bool Exists(const FWideString& name, bool* isFolder) override;
    FIFile* CreateTempFile(const FWideString& prefix, FWideString& name) override;
    void ReplaceFile(const FWideString& from, const FWideString& to) override;
    bool ResolveLink(const FWideString& name, FWideString& targetURL) override;
    void Hold() override;
    bool IsAtItsURL() override;
    FFolderFault GetLastFault() override { return m_eLastFault; }

private:
    void priList(std::vector<FWideString>& names, bool folders);
    // The held folder's descriptor, opened on first need; -1 (errno set) when the folder
    // cannot be opened.
    int priHeld();
    // Plain names of a held folder are looked up in it, by its descriptor.
    bool priUsesHold(const FWideString& name) const;

    int m_iTag = 0;
    FWideString m_className;
    FWideString m_nativePath;
    // Zero is a valid descriptor, so whether one is open has to be tested against -1.
    int m_iDirFd = -1;
    FFolderFault m_eLastFault = FFolderFault::kNone;
};

// The volume list at the root of the disk class.
class FSCVolEnumFolderWin : public FNullFolder
{
public:
    explicit FSCVolEnumFolderWin(const FWideString& className);

    void ListFolders(std::vector<FWideString>& names) override;
    FIFolder* OpenSubFolder(const FWideString& name, bool create) override;
    FWideString GetURL() override { return m_className; }
    FWideString GetNote() override { return FWideString(); }
    void SetTag(int tag) override { m_iTag = tag; }
    // A negative number means no figure, since the list spans volumes; check the sign before using
    // it as a byte count.
    int64_t GetFreeSpace() override { return -1; }
    bool IsReadOnly() override { return true; }
    bool GetAttributes(int& flags) override;
    int GetDriveType() override { return kDriveUnknown; }
    bool Exists(const FWideString& name, bool* isFolder) override;

private:
    FWideString m_className;
    int m_iTag = 0;
};
