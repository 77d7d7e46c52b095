/*
 * Keeps a reserve of mapped pages that have already been touched, so that taking a block seldom
 * pays for mapping it. Take cuts a block from the free runs, or maps one itself when none is large
 * enough, and Give puts blocks back until the reserve is full. When the free bytes fall below the
 * low-water mark, one background task maps and touches another chunk. The free runs, their byte
 * count and the refilling flag change together under m_lock.
 */
#include "FWarmPages.h"

#include <algorithm>
#include <utility>

#include "FWorkLanes.h"
#include "os/FOsMemory.h"

// Shared by the reserve and its background task, so it outlives whichever ends first. Its lock is
// taken before m_lock, never while m_lock is held.
struct FWarmPages::Refill {
    std::mutex lock;
    FWarmPages* pages = nullptr;
};

namespace
{

// A write to each page, so that the worker, not the thread that takes the block, pays for
// its first touch: the system backing a page is not all of what that costs.
void TouchPages(void* block, size_t bytes)
{
    // Volatile keeps the compiler from dropping writes that nothing reads.
    auto* bytesOf = static_cast<volatile unsigned char*>(block);
    for (size_t at = 0; at < bytes; at += OsPageBytes())
        bytesOf[at] = 0;
}

} // namespace

FWarmPages::FWarmPages(Sizes sizes) : m_sizes(sizes), m_pRefill(std::make_shared<Refill>())
{
    m_pRefill->pages = this;
}

FWarmPages::~FWarmPages()
{
    {
        // A task delivering its chunk holds this lock, so the destructor waits for it; a task that
        // comes later finds null and unmaps its chunk itself.
        std::lock_guard refill(m_pRefill->lock);
        m_pRefill->pages = nullptr;
    }
    std::lock_guard guard(m_lock);
    for (const auto& [address, bytes] : m_free)
        OsUnmapPages(reinterpret_cast<void*>(address), bytes);
    m_free.clear();
    m_freeBytes = 0;
}

size_t FWarmPages::priRound(size_t bytes) const
{
    const size_t page = OsPageBytes();
    // With pages of 4096 bytes, 5000 becomes (5000 + 4095) / 4096 = 2 pages, or 8192 bytes.
    return (bytes + page - 1) / page * page;
}

void* FWarmPages::Take(size_t bytes)
{
    // A request for 0 bytes still gets a whole page, so the result is a distinct block.
    bytes = priRound(std::max<size_t>(bytes, 1));
    void* block = nullptr;
    {
        std::lock_guard guard(m_lock);
        // The smallest run that holds it, so that the large runs stay whole.
        auto best = m_free.end();
        for (auto run = m_free.begin(); run != m_free.end(); ++run) {
            if (run->second >= bytes && (best == m_free.end() || run->second < best->second))
                best = run;
        }
        if (best != m_free.end()) {
            // Copied out, because erasing the entry invalidates the iterator.
            const auto [address, length] = *best;
            m_free.erase(best);
            // The block comes from the front of the run: taking 16 KB from a run of 64 KB leaves
            // 48 KB starting 16 KB further on.
            if (length > bytes)
                m_free.emplace(address + bytes, length - bytes);
            m_freeBytes -= bytes;
            block = reinterpret_cast<void*>(address);
        } else {
            ++m_nColdTakes;
        }
    }
    // Called after the lock is released, because it takes m_lock itself.
    priRefillIfLow();
    if (block)
        return block;
    block = OsMapBackedPages(bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void FWarmPages::Give(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    // Rounded as in Take, so the caller passes the size it asked for.
    bytes = priRound(std::max<size_t>(bytes, 1));
    {
        std::lock_guard guard(m_lock);
        if (m_freeBytes + bytes <= m_sizes.keep) {
            priAdd(reinterpret_cast<uintptr_t>(block), bytes);
            return;
        }
    }
    OsUnmapPages(block, bytes);
}

// Under the lock: the run joins the runs it touches.
void FWarmPages::priAdd(uintptr_t address, size_t bytes)
{
    m_freeBytes += bytes;
    // The first run at or after the address; only this one and the one before it can touch the new
    // run. With runs at 0x1000 and 0x3000 of 0x1000 bytes each, adding 0x2000 of the same size
    // leaves one run at 0x1000 of 0x3000 bytes.
    auto next = m_free.lower_bound(address);
    if (next != m_free.begin()) {
        auto before = std::prev(next);
        if (before->first + before->second == address) {
            address = before->first;
            bytes += before->second;
            m_free.erase(before);
        }
    }
    if (next != m_free.end() && address + bytes == next->first) {
        bytes += next->second;
        m_free.erase(next);
    }
    m_free.emplace(address, bytes);
}

void FWarmPages::priRefillIfLow()
{
    {
        std::lock_guard guard(m_lock);
        if (m_bRefilling || m_freeBytes >= m_sizes.lowWater)
            return;
        // Set under the same lock as the test, so that two threads running low submit only one
        // task.
        m_bRefilling = true;
    }
    FWorkLanes* lanes = PeekWorkLanes();
    if (!lanes || lanes->IsStopped()) {
        std::lock_guard guard(m_lock);
        // Nothing was submitted, so the flag is cleared and a later Take may try again.
        m_bRefilling = false;
        return;
    }
    // The task captures this and not the reserve itself, which may be gone when it runs.
    const std::shared_ptr<Refill> refill = m_pRefill;
    const size_t chunk = priRound(m_sizes.chunk);
    lanes->Submit(
        FWorkKind::kEngine, FWorkLanes::Key{refill.get(), 0}, FLanePolicy::kQueue,
        [refill, chunk](const FWorkToken&) {
            void* block = OsMapBackedPages(chunk);
            if (block)
                TouchPages(block, chunk);
            std::lock_guard guard(refill->lock);
            if (refill->pages)
                refill->pages->priRefilled(block);
            else if (block)
                OsUnmapPages(block, chunk);
        },
        [refill](const FWorkOutcome& outcome) {
            // One that never ran leaves the reserve free to ask again.
            if (outcome.IsDone())
                return;
            std::lock_guard guard(refill->lock);
            if (refill->pages)
                refill->pages->priRefilled(nullptr);
        });
}

void FWarmPages::priRefilled(void* chunk)
{
    // A null chunk, from a failed mapping or a task that did not finish, only clears the flag.
    std::lock_guard guard(m_lock);
    m_bRefilling = false;
    if (chunk)
        priAdd(reinterpret_cast<uintptr_t>(chunk), priRound(m_sizes.chunk));
}

size_t FWarmPages::GetFreeBytes() const
{
    std::lock_guard guard(m_lock);
    return m_freeBytes;
}

bool FWarmPages::IsRefilling() const
{
    std::lock_guard guard(m_lock);
    return m_bRefilling;
}

int FWarmPages::GetColdTakes() const
{
    std::lock_guard guard(m_lock);
    return m_nColdTakes;
}

FWarmPages& GetWarmPages()
{
    // Kept to the process's end: pixmaps are given back as late as the last window goes.
    static FWarmPages* const s_pages = new FWarmPages();
    return *s_pages;
}
