#pragma once

// An image's properties, and its thumbnail when asked, read as an engine job of the work
// lanes: a slow disk or a camera that stalls holds that worker, never the window that asked.
// The window looks on its ticks whether the read is done and then takes the entry.

#include <chrono>
#include <memory>

#include "FWideString.h"

class FIPEngineService;
class FImageFileListEntry;

class FEntryRead
{
public:
    // A width or height below 1 reads no thumbnail. Null when there are no lanes to run it.
    static std::unique_ptr<FEntryRead> Start(FIPEngineService* engine, const FWideString& url, int thumbWidth,
                                             int thumbHeight);
    // The same read on the caller's thread, for when no worker can be started: whether the
    // properties could be read; `thumbnail` says whether a thumbnail came.
    static bool ReadHere(FImageFileListEntry& entry, FIPEngineService* engine, int thumbWidth,
                         int thumbHeight, bool& thumbnail);
    // A read not yet begun never runs; one running is waited for, since it uses the service the
    // caller holds: the storage's own time limits bound that wait.
    ~FEntryRead();
    FEntryRead(const FEntryRead&) = delete;
    FEntryRead& operator=(const FEntryRead&) = delete;

    bool IsDone() const;
    // Waits at most `wait` for the read to end; answers IsDone.
    bool WaitDone(std::chrono::milliseconds wait) const;
    // Once done: the entry as read, whether its properties could be read, whether it has a
    // thumbnail.
    std::unique_ptr<FImageFileListEntry> TakeEntry();
    bool IsReadable() const;
    bool HasThumbnail() const;

    struct Shared;

private:
    FEntryRead() = default;

    std::shared_ptr<Shared> m_pShared;
};
