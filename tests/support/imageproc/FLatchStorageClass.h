#pragma once

// A storage class for tests that reaches the files of another URL prefix (for example an
// in-memory class or a disk folder) and can hold their reads: each read first waits for a
// set delay and then, while the latch is closed, until it opens. Loader timing can so be
// steered without touching production code. Only files opened through this class are
// held; folders are handed out as the target's own.

#include <chrono>
#include <memory>
#include <thread>

#include "FIStorageClass.h"

struct FLatchState;

class FLatchStorageClass : public FIStorageClass
{
public:
    FLatchStorageClass(const FWideString& name, const FWideString& targetPrefix);
    ~FLatchStorageClass() override;

    FIFile* OpenFile(const FWideString& path, int mode) override;
    FIFolder* OpenFolder(const FWideString& path, FWideString& fileName, bool create) override;
    bool GetSpecialPath(int kind, FWideString& url) override;
    bool ToNativePath(const FWideString& path, FWideString& native) override;
    bool FromNativePath(const FWideString& native, FWideString& path) override;
    const char16_t* GetName() override;
    const char16_t* GetDescription() override;
    void Launch(const FWideString& path, const char16_t* parameters) override;
    bool Exists(const FWideString& path, bool& isFolder) override;
    void MoveToTrash(const FWideString& path) override;

    // Paths of this class are appended to the prefix, e.g. "mem://" or "disk:///tmp/x/".
    void SetTarget(const FWideString& targetPrefix);
    void SetReadDelay(std::chrono::milliseconds delay);
    // While closed, every read waits at the latch.
    void CloseLatch();
    // With this, a file's attribute write (its lock) waits at the latch as a read does.
    void SetHoldAttributeWrites(bool hold);
    // With this, every call (opening a file or folder, a file's facts, existence, attribute
    // writes, the trash) waits at the latch as a read does: a storage that stalls whole.
    void SetHoldEverything(bool hold);
    // With this, opening a file waits at the latch too (not counted as a read), so that a
    // folder's reader can be held before its first file.
    void SetHoldOpens(bool hold);
    void OpenLatch();
    // Reads waiting at the latch now.
    int GetWaitingReads() const;
    // Waits until at least n reads wait at the latch; false at the deadline.
    bool WaitForWaitingReads(int n, std::chrono::milliseconds deadline) const;
    int64_t GetReadCount() const;
    // Attribute writes that have ended (held or not), and a wait until there are n of them.
    int64_t GetAttributeWrites() const;
    bool WaitForAttributeWrites(int64_t n, std::chrono::milliseconds deadline) const;
    // Whether the thread ever waited at the closed latch since the controls were reset.
    bool HasHeld(std::thread::id thread) const;
    // Open latch, no delay, attribute writes and opens free, counts zero.
    void ResetControls();

    // A held read never waits longer than this, so a forgotten latch cannot hang a test.
    static constexpr std::chrono::seconds kLatchLimit{30};

private:
    std::shared_ptr<FLatchState> m_pState;
};

// The process's latch class, registered under "latch" on first use (the registry cannot
// remove a class, so there is one for all tests).
FLatchStorageClass& GetLatchStorageClass();

// Points the latch class, its controls reset, at a folder ("latch://a" is the folder's "a"),
// and lets it go again however the test ends. A program's end deletes the class: the one
// reset at the end is the class of that moment.
class FLatchOnFolder
{
public:
    explicit FLatchOnFolder(const FWideString& folderURL);
    ~FLatchOnFolder();
    FLatchOnFolder(const FLatchOnFolder&) = delete;
    FLatchOnFolder& operator=(const FLatchOnFolder&) = delete;
    FLatchStorageClass& operator*() const { return GetLatchStorageClass(); }
    FLatchStorageClass* operator->() const { return &GetLatchStorageClass(); }
};
