#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "FWarmPages.h"
#include "FWorkLanes.h"

namespace
{

using namespace std::chrono_literals;

constexpr size_t kKiB = 1024;

FWarmPages::Sizes SmallSizes()
{
    FWarmPages::Sizes sizes;
    sizes.from = 64 * kKiB;
    sizes.lowWater = 512 * kKiB;
    sizes.chunk = 1024 * kKiB;
    sizes.keep = 2048 * kKiB;
    return sizes;
}

// The process's lanes stand in for the display loop's: the test delivers them itself.
class WarmPagesTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pBefore = SetWorkLanes(&m_lanes); }
    void TearDown() override
    {
        m_lanes.Stop();
        SetWorkLanes(m_pBefore);
    }
    bool DeliverUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_lanes.WaitForDelivery(5ms);
            m_lanes.Deliver();
        }
        return true;
    }

    FWorkLanes m_lanes{FWorkLanes::Workers{1, 1, 1}};
    FWorkLanes* m_pBefore = nullptr;
};

struct Block {
    unsigned char* at;
    size_t bytes;
};

bool Overlap(const Block& a, const Block& b)
{
    return a.at < b.at + b.bytes && b.at < a.at + a.bytes;
}

// The first block finds the reserve empty and asks a worker to fill it; later ones are served
// from it, apart from one another, and what is given back serves again, joined up.
TEST_F(WarmPagesTest, ServesBlocksFromTheReserveAWorkerFilled)
{
    FWarmPages::Sizes sizes = SmallSizes();
    // What the four blocks leave stays above it: no second chunk comes.
    sizes.lowWater = 32 * kKiB;
    FWarmPages pages(sizes);
    void* first = pages.Take(100 * kKiB);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pages.GetColdTakes(), 1);
    ASSERT_TRUE(DeliverUntil([&] { return pages.GetFreeBytes() >= 1024 * kKiB; }))
        << "free " << pages.GetFreeBytes() << ", refilling " << pages.IsRefilling();

    std::vector<Block> blocks;
    for (size_t bytes : {300 * kKiB, 200 * kKiB + 1, 64 * kKiB, 400 * kKiB}) {
        auto* at = static_cast<unsigned char*>(pages.Take(bytes));
        ASSERT_NE(at, nullptr);
        std::memset(at, int(blocks.size()) + 1, bytes);
        blocks.push_back({at, bytes});
    }
    EXPECT_EQ(pages.GetColdTakes(), 1) << "all four fit in the chunk";
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (size_t j = i + 1; j < blocks.size(); ++j)
            EXPECT_FALSE(Overlap(blocks[i], blocks[j])) << i << " and " << j;
        EXPECT_EQ(blocks[i].at[blocks[i].bytes - 1], i + 1) << "block " << i << " kept its bytes";
    }
    pages.Give(first, 100 * kKiB);
    for (const Block& block : blocks)
        pages.Give(block.at, block.bytes);
    // Given back, the chunk's runs join again: the whole chunk serves one block.
    EXPECT_FALSE(pages.IsRefilling());
    void* whole = pages.Take(1024 * kKiB);
    EXPECT_EQ(pages.GetColdTakes(), 1);
    pages.Give(whole, 1024 * kKiB);
}

// A block larger than any run is made at once; of the blocks given back, those beyond what is
// kept go back to the system, and one kept serves the next block of its size.
TEST_F(WarmPagesTest, LargeBlocksAreMadeAtOnceAndTheReserveKeepsItsLimit)
{
    FWarmPages::Sizes sizes = SmallSizes();
    sizes.lowWater = 128 * kKiB;
    sizes.chunk = 256 * kKiB;
    FWarmPages pages(sizes);
    std::vector<Block> blocks;
    for (int i = 0; i < 4; ++i) {
        auto* at = static_cast<unsigned char*>(pages.Take(1536 * kKiB));
        ASSERT_NE(at, nullptr);
        std::memset(at, 0x5A, 1536 * kKiB);
        blocks.push_back({at, 1536 * kKiB});
    }
    EXPECT_EQ(pages.GetColdTakes(), 4);
    ASSERT_TRUE(DeliverUntil([&] { return !pages.IsRefilling(); }));
    for (const Block& block : blocks)
        pages.Give(block.at, block.bytes);
    EXPECT_LE(pages.GetFreeBytes(), sizes.keep);
    EXPECT_GE(pages.GetFreeBytes(), 1536 * kKiB) << "one block was kept";
    pages.Give(pages.Take(1536 * kKiB), 1536 * kKiB);
    EXPECT_EQ(pages.GetColdTakes(), 4);
}

// A reserve that goes while its worker is still to fill it: the chunk goes back to the system.
TEST_F(WarmPagesTest, AReserveMayGoWhileItsWorkerFillsIt)
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool arrived = false;
    // The one engine worker waits here, so that the refill queues behind it.
    m_lanes.Submit(
        FWorkKind::kEngine, FWorkLanes::Key{this, 1}, FLanePolicy::kQueue,
        [&](const FWorkToken&) {
            std::unique_lock guard(lock);
            arrived = true;
            changed.notify_all();
            changed.wait(guard, [&] { return open; });
        },
        [](const FWorkOutcome&) {});
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 60s, [&] { return arrived; }));
    }
    {
        FWarmPages pages(SmallSizes());
        pages.Give(pages.Take(100 * kKiB), 100 * kKiB);
        EXPECT_TRUE(pages.IsRefilling());
    }
    {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    EXPECT_TRUE(DeliverUntil([&] { return m_lanes.IsIdle(); }));
}

// Threads taking and giving back at once, while a worker fills the reserve, never share a byte.
TEST_F(WarmPagesTest, ThreadsTakingAtOnceGetBlocksOfTheirOwn)
{
    FWarmPages pages(SmallSizes());
    std::vector<std::thread> threads;
    std::vector<int> faults(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pages, &faults, t] {
            for (int round = 0; round < 200; ++round) {
                const size_t bytes = (64 + size_t((round * 37 + t * 11) % 256)) * kKiB;
                auto* at = static_cast<unsigned char*>(pages.Take(bytes));
                std::memset(at, t + 1, bytes);
                std::this_thread::yield();
                for (size_t i = 0; i < bytes; i += 4096)
                    faults[size_t(t)] += at[i] != t + 1;
                pages.Give(at, bytes);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(DeliverUntil([&] { return !pages.IsRefilling(); }));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(faults[size_t(t)], 0) << "thread " << t << " found another's bytes in its block";
}

// Containers of a window's size take the process's reserve; small ones the heap.
TEST(WarmAllocatorTest, KeepsWhatAVectorHolds)
{
    for (size_t count : {size_t(10), size_t(1) << 20}) {
        std::vector<uint32_t, FWarmAllocator<uint32_t>> pixels(count, 0xFF000000u);
        pixels.back() = 7;
        pixels.resize(count * 2, 1);
        EXPECT_EQ(pixels.front(), 0xFF000000u);
        EXPECT_EQ(pixels[count - 1], 7u);
        EXPECT_EQ(pixels.back(), 1u);
    }
}

} // namespace
