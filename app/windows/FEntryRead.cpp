/*
 * Reads one image entry on a worker while its owner polls, waits or goes away. Start puts the
 * request in a Shared block held by both the owner and the submitted job, so the block outlives
 * whichever ends first. ReadEntry fills it, and the accessors give results only once `done` is
 * set. The block's mutex settles the race between a read beginning and its owner being destroyed.
 */
#include "FEntryRead.h"

#include <condition_variable>
#include <mutex>

#include "FDebugTrace.h"
#include "FException.h"
#include "FImageFileListEntry.h"
#include "FWorkLanes.h"

// The request fields are set before the job is submitted. The flags and results are guarded by
// `lock`, but `entry` belongs to the worker alone from `started` until `done`.
struct FEntryRead::Shared {
    FIPEngineService* engine = nullptr;
    int thumbWidth = 0;
    int thumbHeight = 0;
    std::unique_ptr<FImageFileListEntry> entry;
    bool readable = false;
    bool thumbnail = false;
    std::mutex lock;
    std::condition_variable ended;
    // The owner went before the read began: it must not begin.
    bool dropped = false;
    bool started = false;
    bool done = false;
};

namespace
{

void ReadEntry(FEntryRead::Shared& read)
{
    {
        // Testing `dropped` and setting `started` under one lock leaves the destructor two cases:
        // the read never begins, or it is seen as started and waited for.
        std::lock_guard guard(read.lock);
        if (read.dropped)
            return;
        read.started = true;
    }
    bool thumbnail = false;
    // Runs without the lock, so IsDone does not block during a slow read. ReadHere catches
    // whatever is thrown, so `done` is still reached.
    const bool readable =
        FEntryRead::ReadHere(*read.entry, read.engine, read.thumbWidth, read.thumbHeight, thumbnail);
    std::lock_guard guard(read.lock);
    read.readable = readable;
    read.thumbnail = thumbnail;
    read.done = true;
    read.ended.notify_all();
}

} // namespace

bool FEntryRead::ReadHere(FImageFileListEntry& entry, FIPEngineService* engine, int thumbWidth,
                          int thumbHeight, bool& thumbnail)
{
    bool readable = false;
    thumbnail = false;
    try {
        readable = entry.GetProps(engine);
        // If the thumbnail call throws, `readable` is already set: the answer stays true with
        // `thumbnail` false.
        if (readable && thumbWidth > 0 && thumbHeight > 0)
            thumbnail = entry.GetIFLEThumbnail(engine, thumbWidth, thumbHeight);
    } catch (const FException& error) {
        DebugTrace("FEntryRead: properties not read (%s)\n", error.GetMessage());
    } catch (...) {
        DebugTrace("FEntryRead: properties not read\n");
    }
    return readable;
}

std::unique_ptr<FEntryRead> FEntryRead::Start(FIPEngineService* engine, const FWideString& url,
                                              int thumbWidth, int thumbHeight)
{
    FWorkLanes* lanes = GetWorkLanes();
    if (lanes == nullptr) {
        DebugTrace("FEntryRead: no lanes to read the image\n");
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    shared->engine = engine;
    shared->thumbWidth = thumbWidth;
    shared->thumbHeight = thumbHeight;
    shared->entry = std::make_unique<FImageFileListEntry>();
    shared->entry->SetURL(url);
    // Each read is a lane of its own: reads of one window run side by side as workers allow.
    lanes->Submit(
        FWorkKind::kEngine, FWorkLanes::Key{shared.get(), 0}, FLanePolicy::kQueue,
        [shared](const FWorkToken&) { ReadEntry(*shared); },
        [shared](const FWorkOutcome&) {
            // Ended unrun (the lanes stopped): it reads nothing, and nothing waits for it.
            std::lock_guard guard(shared->lock);
            // A read that did start has set its own results and `done`, so only an unrun one is
            // ended here.
            if (!shared->started) {
                shared->dropped = true;
                shared->done = true;
                shared->ended.notify_all();
            }
        });
    std::unique_ptr<FEntryRead> read(new FEntryRead);
    read->m_pShared = std::move(shared);
    return read;
}

FEntryRead::~FEntryRead()
{
    std::unique_lock guard(m_pShared->lock);
    m_pShared->dropped = true;
    // Without this wait the worker could go on using `engine` after the caller has let it go. A
    // finished read passes at once.
    if (m_pShared->started)
        m_pShared->ended.wait(guard, [this] { return m_pShared->done; });
}

bool FEntryRead::IsDone() const
{
    std::lock_guard guard(m_pShared->lock);
    return m_pShared->done;
}

bool FEntryRead::WaitDone(std::chrono::milliseconds wait) const
{
    std::unique_lock guard(m_pShared->lock);
    // Answers whether the read is done, even when the time runs out; a finished read returns
    // without waiting.
    return m_pShared->ended.wait_for(guard, wait, [&] { return m_pShared->done; });
}

std::unique_ptr<FImageFileListEntry> FEntryRead::TakeEntry()
{
    std::lock_guard guard(m_pShared->lock);
    // Ownership moves to the caller, so a second call gives null. An unrun read that was ended
    // hands back an entry with only its URL set, so check IsReadable too.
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
