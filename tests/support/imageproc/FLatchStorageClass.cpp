/*
 * Forwards storage calls to another URL prefix and makes chosen ones wait at a latch. Opening a
 * file puts the target before the path, opens that URL and wraps the result; the wrapper goes
 * through the gate before it forwards a read. The class and its open files share one state, with
 * one mutex for the controls and counters and one condition variable for both the held threads and
 * the waiting test. A test typically closes the latch, starts work, waits until enough calls are
 * held, and opens it again.
 */
#include "FLatchStorageClass.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "StorageClassRegistry.h"

// Held by shared pointer from the class and each open file, so a file can still use the gate after
// the class is deleted.
struct FLatchState {
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    FWideString m_name;
    FWideString m_target;
    std::chrono::milliseconds m_delay{0};
    bool m_bClosed = false;
    bool m_bHoldAttributes = false;
    bool m_bHoldAll = false;
    bool m_bHoldOpens = false;
    // Counts whatever waits in Pass, held opens and attribute writes included, not reads alone.
    int m_iWaiting = 0;
    int64_t m_iReads = 0;
    int64_t m_iAttributeWrites = 0;
    std::set<std::thread::id> m_held;

    // The gate in front of every read (counted) and, when asked, every open.
    void Pass(bool read = true)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Counted on arrival, so the total includes reads still delayed or held.
        if (read)
            ++m_iReads;
        const auto delay = m_delay;
        if (delay.count() > 0) {
            // The lock is dropped for the sleep, so other threads and the test's setters are not
            // blocked. The latch is looked at only afterwards: closing or opening it during the
            // delay still counts.
            lock.unlock();
            std::this_thread::sleep_for(delay);
            lock.lock();
        }
        if (!m_bClosed)
            return;
        ++m_iWaiting;
        m_held.insert(std::this_thread::get_id());
        m_changed.notify_all();
        // The predicate is tested again at each wake-up, so a latch opened and closed again before
        // this thread runs keeps it waiting. When the limit passes, the call goes on although the
        // latch is closed.
        m_changed.wait_for(lock, FLatchStorageClass::kLatchLimit, [this] { return !m_bClosed; });
        --m_iWaiting;
        m_changed.notify_all();
    }

    void AttributesWritten()
    {
        // Notifies so that WaitForAttributeWrites looks at the new count.
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_iAttributeWrites;
        m_changed.notify_all();
    }

    bool HoldsOpens() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bHoldOpens;
    }

    bool HoldsAttributes() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bHoldAttributes || m_bHoldAll;
    }

    // The gate in front of every other call, when everything is held.
    void PassIfAll()
    {
        // The flag is copied and the lock given up before Pass, which takes the same non-recursive
        // mutex. A call held this way also adds to the read count.
        bool all = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            all = m_bHoldAll;
        }
        if (all)
            Pass();
    }

    FWideString Target(const FWideString& path) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        FWideString url = m_target;
        url += path;
        return url;
    }
};

namespace
{

// Owns one reference to the target's file and gives it back when destroyed. A later SetTarget does
// not move a file that is already open.
class FLatchFile : public FIFile
{
public:
    FLatchFile(FIFile* inner, std::shared_ptr<FLatchState> state)
        : m_pInner(inner), m_pState(std::move(state))
    {
    }
    ~FLatchFile() override { m_pInner->Release(); }

    void Seek(uint64_t position) override { m_pInner->Seek(position); }
    uint64_t Tell() override { return m_pInner->Tell(); }
    bool ReadLine(FWideString& line) override
    {
        m_pState->Pass();
        return m_pInner->ReadLine(line);
    }
    int Read(void* buffer, int n) override
    {
        m_pState->Pass();
        return m_pInner->Read(buffer, n);
    }
    int ReadSome(void* buffer, int n) override
    {
        m_pState->Pass();
        return m_pInner->ReadSome(buffer, n);
    }
    // Writes, flushes and size changes go straight through, even with everything held.
    void Write(const void* buffer, int n) override { m_pInner->Write(buffer, n); }
    void Flush() override { m_pInner->Flush(); }
    void SetSize(uint64_t size) override { m_pInner->SetSize(size); }
    uint64_t GetSize() override
    {
        m_pState->PassIfAll();
        return m_pInner->GetSize();
    }
    FWideString GetURL() override { return m_pInner->GetURL(); }
    void GetInfo(FFileInfo& info) override
    {
        m_pState->PassIfAll();
        m_pInner->GetInfo(info);
    }
    void SetAttributes(const FFileInfo& info) override
    {
        // One check covers both hold flags, so an attribute write goes through the gate at most
        // once.
        if (m_pState->HoldsAttributes())
            m_pState->Pass();
        m_pInner->SetAttributes(info);
        // Counted after the inner call returns, so a test that waits for the count sees a finished
        // write.
        m_pState->AttributesWritten();
    }

private:
    FIFile* m_pInner;
    std::shared_ptr<FLatchState> m_pState;
};

} // namespace

FLatchStorageClass::FLatchStorageClass(const FWideString& name, const FWideString& targetPrefix)
    : m_pState(std::make_shared<FLatchState>())
{
    m_pState->m_name = name;
    m_pState->m_target = targetPrefix;
}

FLatchStorageClass::~FLatchStorageClass()
{
    // Lets go of threads still held; their files keep the state alive while they wake.
    OpenLatch();
}

FIFile* FLatchStorageClass::OpenFile(const FWideString& path, int mode)
{
    // With both everything and opens held, an open goes through the gate twice, and only the first
    // pass counts as a read.
    m_pState->PassIfAll();
    if (m_pState->HoldsOpens())
        m_pState->Pass(false);
    // The target is read after any wait, so a prefix set while the open was held is the one used.
    FIFile* inner = OpenFileURL(m_pState->Target(path), mode);
    return inner != nullptr ? new FLatchFile(inner, m_pState) : nullptr;
}

FIFolder* FLatchStorageClass::OpenFolder(const FWideString& path, FWideString& fileName, bool create)
{
    m_pState->PassIfAll();
    return OpenFolderURL(m_pState->Target(path), fileName, create);
}

bool FLatchStorageClass::GetSpecialPath(int, FWideString&)
{
    return false;
}

bool FLatchStorageClass::ToNativePath(const FWideString& path, FWideString& native)
{
    return URLToNativePath(m_pState->Target(path), native);
}

bool FLatchStorageClass::FromNativePath(const FWideString&, FWideString&)
{
    // Paths map one way only: a latch path can become a native one, but no native path is claimed
    // for this class.
    return false;
}

const char16_t* FLatchStorageClass::GetName()
{
    // Read without the lock, since the name is set in the constructor and not changed later; the
    // pointer stays good as long as the state.
    return m_pState->m_name.GetBuffer();
}

const char16_t* FLatchStorageClass::GetDescription()
{
    return u"Test storage with held reads";
}

void FLatchStorageClass::Launch(const FWideString& path, const char16_t* parameters)
{
    LaunchFileURL(m_pState->Target(path), parameters);
}

bool FLatchStorageClass::Exists(const FWideString& path, bool& isFolder)
{
    m_pState->PassIfAll();
    return ExistsURL(m_pState->Target(path), isFolder);
}

void FLatchStorageClass::MoveToTrash(const FWideString& path)
{
    // Goes through the gate whatever the hold flags say, so a closed latch alone stops it, and it
    // adds to the read count.
    m_pState->Pass();
    MoveToTrashURL(m_pState->Target(path));
}

void FLatchStorageClass::SetTarget(const FWideString& targetPrefix)
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    m_pState->m_target = targetPrefix;
}

void FLatchStorageClass::SetReadDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    m_pState->m_delay = delay;
}

void FLatchStorageClass::SetHoldAttributeWrites(bool hold)
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    m_pState->m_bHoldAttributes = hold;
}

void FLatchStorageClass::SetHoldEverything(bool hold)
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    m_pState->m_bHoldAll = hold;
}

void FLatchStorageClass::SetHoldOpens(bool hold)
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    m_pState->m_bHoldOpens = hold;
}

bool FLatchStorageClass::HasHeld(std::thread::id thread) const
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    return m_pState->m_held.count(thread) != 0;
}

void FLatchStorageClass::CloseLatch()
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    // Needs no notification, because nothing waits for the latch to close.
    m_pState->m_bClosed = true;
}

void FLatchStorageClass::OpenLatch()
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    m_pState->m_bClosed = false;
    m_pState->m_changed.notify_all();
}

int FLatchStorageClass::GetWaitingReads() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    return m_pState->m_iWaiting;
}

bool FLatchStorageClass::WaitForWaitingReads(int n, std::chrono::milliseconds deadline) const
{
    std::unique_lock<std::mutex> lock(m_pState->m_lock);
    // Returns at once if n calls are already held. The result is the predicate's last value, so
    // reaching n right at the deadline still answers true.
    return m_pState->m_changed.wait_for(lock, deadline, [&] { return m_pState->m_iWaiting >= n; });
}

int64_t FLatchStorageClass::GetAttributeWrites() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    return m_pState->m_iAttributeWrites;
}

bool FLatchStorageClass::WaitForAttributeWrites(int64_t n, std::chrono::milliseconds deadline) const
{
    std::unique_lock<std::mutex> lock(m_pState->m_lock);
    return m_pState->m_changed.wait_for(lock, deadline, [&] { return m_pState->m_iAttributeWrites >= n; });
}

int64_t FLatchStorageClass::GetReadCount() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    return m_pState->m_iReads;
}

void FLatchStorageClass::ResetControls()
{
    // The waiting count is left alone: each held thread takes itself off on waking, and zeroing it
    // here would drive it negative. The target prefix stays as well.
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    m_pState->m_bClosed = false;
    m_pState->m_bHoldAttributes = false;
    m_pState->m_bHoldAll = false;
    m_pState->m_bHoldOpens = false;
    m_pState->m_delay = std::chrono::milliseconds(0);
    m_pState->m_iReads = 0;
    m_pState->m_iAttributeWrites = 0;
    m_pState->m_held.clear();
    m_pState->m_changed.notify_all();
}

FLatchStorageClass& GetLatchStorageClass()
{
    static FLatchStorageClass* s_pClass = nullptr;
    // A program start run earlier in the same process shuts the registry down and deletes
    // every class in it, this one included: then a new one is registered.
    bool registered = false;
    // The old pointer may be dangling, so it is only compared until an entry confirms it. The name
    // is compared too, since another class could have been allocated at the same address.
    for (const FStorageClassEntry& entry : GetStorageClassEntries())
        registered = registered || (s_pClass && entry.m_pClass == s_pClass && entry.m_name == u"latch");
    if (!registered) {
        // Not deleted here, as the registry deletes its classes at shutdown.
        s_pClass = new FLatchStorageClass(u"latch", u"");
        RegisterStorageClass(u"latch", s_pClass);
    }
    return *s_pClass;
}

FLatchOnFolder::FLatchOnFolder(const FWideString& folderURL)
{
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.ResetControls();
    FWideString target = folderURL;
    if (target.IsEmpty() || target.GetBuffer()[target.GetLength() - 1] != u'/')
        target += u'/';
    latch.SetTarget(target);
}

FLatchOnFolder::~FLatchOnFolder()
{
    // Opens the latch and clears holds, delay and counts, but the class goes on pointing at this
    // folder until another target is set.
    GetLatchStorageClass().ResetControls();
}
