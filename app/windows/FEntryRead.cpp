#include "FEntryRead.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FDebugTrace.h"
#include "FException.h"
#include "FImageFileListEntry.h"
#include "FWinThread.h"

struct FEntryRead::Shared {
    FIPManager* pool = nullptr;
    int thumbWidth = 0;
    int thumbHeight = 0;
    std::unique_ptr<FImageFileListEntry> entry;
    bool readable = false;
    bool thumbnail = false;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

namespace
{

int EntryReadMain(void* argument)
{
    std::unique_ptr<std::shared_ptr<FEntryRead::Shared>> held(
        static_cast<std::shared_ptr<FEntryRead::Shared>*>(argument));
    FEntryRead::Shared& read = **held;
    read.readable =
        FEntryRead::ReadHere(*read.entry, read.pool, read.thumbWidth, read.thumbHeight, read.thumbnail);
    std::lock_guard guard(read.lock);
    read.done = true;
    read.ended.notify_all();
    return 0;
}

} // namespace

bool FEntryRead::ReadHere(FImageFileListEntry& entry, FIPManager* pool, int thumbWidth, int thumbHeight,
                          bool& thumbnail)
{
    bool readable = false;
    thumbnail = false;
    try {
        readable = entry.GetProps(pool);
        if (readable && thumbWidth > 0 && thumbHeight > 0)
            thumbnail = entry.GetIFLEThumbnail(pool, thumbWidth, thumbHeight);
    } catch (const FException& error) {
        DebugTrace("FEntryRead: properties not read (%s)\n", error.GetMessage());
    } catch (...) {
        DebugTrace("FEntryRead: properties not read\n");
    }
    return readable;
}

std::unique_ptr<FEntryRead> FEntryRead::Start(FIPManager* pool, const FWideString& url, int thumbWidth,
                                              int thumbHeight)
{
    auto shared = std::make_shared<Shared>();
    shared->pool = pool;
    shared->thumbWidth = thumbWidth;
    shared->thumbHeight = thumbHeight;
    shared->entry = std::make_unique<FImageFileListEntry>();
    shared->entry->SetURL(url);
    auto* handover = new std::shared_ptr<Shared>(shared);
    FIThread* thread = CreateWinThread(EntryReadMain, handover, 2);
    if (!thread || (thread->IsDone() && thread->GetResult() == kThreadResultFailed)) {
        // The worker never ran, so the handover is still ours.
        delete handover;
        DeleteThread(thread);
        DebugTrace("FEntryRead: no thread to read the image\n");
        return nullptr;
    }
    std::unique_ptr<FEntryRead> read(new FEntryRead);
    read->m_pShared = std::move(shared);
    read->m_pThread = thread;
    return read;
}

FEntryRead::~FEntryRead()
{
    if (m_pThread) {
        // A worker that has said it is done only has to return.
        while (!m_pThread->IsDone()) {
            if (IsDone())
                std::this_thread::yield();
            else
                SleepMilliseconds(1);
        }
        DeleteThread(m_pThread);
    }
}

bool FEntryRead::IsDone() const
{
    std::lock_guard guard(m_pShared->lock);
    return m_pShared->done;
}

bool FEntryRead::WaitDone(std::chrono::milliseconds wait) const
{
    std::unique_lock guard(m_pShared->lock);
    return m_pShared->ended.wait_for(guard, wait, [&] { return m_pShared->done; });
}

std::unique_ptr<FImageFileListEntry> FEntryRead::TakeEntry()
{
    std::lock_guard guard(m_pShared->lock);
    return m_pShared->done ? std::move(m_pShared->entry) : nullptr;
}

bool FEntryRead::IsReadable() const
{
    std::lock_guard guard(m_pShared->lock);
    return m_pShared->done && m_pShared->readable;
}

bool FEntryRead::HasThumbnail() const
{
    std::lock_guard guard(m_pShared->lock);
    return m_pShared->done && m_pShared->thumbnail;
}
