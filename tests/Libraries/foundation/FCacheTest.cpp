/*
 * Exercises FCache, a size-limited cache of labelled, reference-counted memory blocks, through its
 * public calls. Get hands the caller an entry with one reference on it, Release gives that
 * reference back, and an unreferenced entry stays cached until a lowered limit, a new request or a
 * release over the limit evicts it. Results are read back through the labels, the used-byte count
 * and the debug trace. Apart from the global-cache test, each test builds its own cache, so a
 * limit set in one does not reach another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FCache.h"
#include "FDebugTrace.h"
#include "FMemoryAllocator.h"

namespace
{

// Gives the labels in the order the entries were made, whatever order they were labelled in.
// Copying them into std::string gives the tests plain values that EXPECT_EQ can compare and print.
std::vector<std::string> Labels(FCache& cache)
{
    std::vector<std::string> out;
    for (const FWideString& label : cache.GetLabels())
        out.emplace_back(label.GetNarrow());
    return out;
}

FWideString Label(const std::string& text)
{
    return FWideString(text.c_str());
}

// What one 100-byte entry adds to the used bytes. The overhead is 56, as the dump test shows (a
// 10-byte entry gives "In use: 66"), so this is 156.
constexpr int64_t kCost100 = 100 + FCache::kEntryOverhead;

// The limit covers the block and its overhead, and the sum has to stay strictly below it: 943 + 56
// = 999 fits under 1000, while 944 + 56 = 1000 is refused. The same edge shows with one byte,
// which needs a limit of 58.
TEST(FCacheTest, RequestFitsOnlyBelowTheLimit)
{
    struct Case {
        uint32_t limit;
        int size;
        bool fits;
    };
    // The 0x7FFFFFFF row guards the sum itself: adding 56 to it leaves the range of a signed
    // 32-bit int, and a wrapped negative total would look as if it fitted.
    const Case cases[] = {{1000, 943, true},       {1000, 944, false}, {1000, 2000, false},
                          {57, 0x7FFFFFFF, false}, {57, 1, false},     {58, 1, true}};
    for (const Case& c : cases) {
        FCache cache;
        cache.SetSize(c.limit);
        FDebugTraceCapture capture;
        FCacheObject* entry = cache.Get(u"big", c.size);
        EXPECT_EQ(entry != nullptr, c.fits) << c.limit << "/" << c.size;
        // A granted entry is charged with its overhead in the used bytes, but GetSize reports just
        // the size asked for.
        if (entry != nullptr) {
            EXPECT_EQ(entry->GetSize(), c.size);
            EXPECT_EQ(cache.GetUsedBytes(), c.size + FCache::kEntryOverhead);
            entry->Release();
            continue;
        }
        // The refusal names the requested size without the overhead, and the dump that follows
        // starts with the limit in force. The refused request must leave no entry behind.
        const std::string full =
            "Cache is full! Label = 'big' Size Requested = " + std::to_string(c.size) + "\n";
        EXPECT_TRUE(capture.Contains(full)) << capture.GetText();
        EXPECT_TRUE(capture.Contains("FCache debug dump:\nCache size: " + std::to_string(c.limit) + "\n"));
        EXPECT_EQ(cache.GetEntryCount(), 0);
    }
}

// Size 0 means "an entry of whatever size" and makes nothing; a positive size has to match
// exactly, and a miss creates a new entry. Two entries may therefore share a label and differ in
// size.
TEST(FCacheTest, LookupBySizeAndLabel)
{
    FCache cache;
    FDebugTraceCapture capture;
    // A miss with size 0 and a negative size both give null quietly, without the "Cache is full"
    // text. The second lookup of "absent" shows that the first one left no entry.
    EXPECT_EQ(cache.Get(u"absent", 0), nullptr);
    EXPECT_EQ(cache.Get(u"bad", -5), nullptr);
    EXPECT_EQ(cache.Get(u"absent", 0), nullptr);
    EXPECT_FALSE(capture.Contains("Cache is full"));

    FCacheObject* a = cache.Get(u"img", 100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetRefCount(), 1);
    // A hit returns the same object and adds a reference, so each successful Get needs a Release
    // of its own.
    FCacheObject* any = cache.Get(u"img", 0);
    EXPECT_EQ(any, a);
    EXPECT_EQ(a->GetRefCount(), 2);
    FCacheObject* other = cache.Get(u"img", 200);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, a);
    EXPECT_EQ(Labels(cache), (std::vector<std::string>{"img", "img"}));
    EXPECT_TRUE(cache.Exists(u"img", 200));
    EXPECT_TRUE(cache.Exists(u"img", 0));
    EXPECT_FALSE(cache.Exists(u"img", 300));
    EXPECT_FALSE(cache.Exists(u"IMG", 0)); // case-sensitive
    EXPECT_FALSE(cache.Exists(u"im", 0));  // whole label
    EXPECT_EQ(cache.Get(u"img", 0), a);    // the first entry wins
    // Three Gets returned this entry, so the releases count down 2, 1, 0. The Exists calls in
    // between took no reference, or the first result would be higher.
    EXPECT_EQ(a->Release(), 2);
    EXPECT_EQ(a->Release(), 1);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(other->Release(), 0);
}

// Lookups follow a label change, and among equal labels the entry made first still wins,
// wherever the label came from; used bytes follow every removal.
TEST(FCacheTest, RelabelledEntriesAreFoundInTheOrderTheyWereMade)
{
    FCache cache;
    FCacheObject* first = cache.Get(u"a", 100);
    FCacheObject* second = cache.Get(u"b", 100);
    FCacheObject* third = cache.Get(u"c", 100);
    ASSERT_TRUE(first != nullptr && second != nullptr && third != nullptr);
    // Now second and third are both "b", and second wins because it was made earlier. Once second
    // becomes "x", third is the one left under "b".
    third->SetLabel(u"b");
    EXPECT_EQ(cache.Get(u"b", 0), second);
    second->SetLabel(u"x");
    EXPECT_EQ(cache.Get(u"b", 0), third);
    // The entry labelled last wins here, since it was made first: the age of the entry decides,
    // not the time of the label change.
    first->SetLabel(u"b");
    EXPECT_EQ(cache.Get(u"b", 0), first);
    EXPECT_FALSE(cache.Exists(u"a", 0));
    EXPECT_FALSE(cache.Exists(u"c", 0));
    EXPECT_TRUE(cache.Exists(u"x", 100));
    // A null label is stored as an empty one, and the entry can still be found under it.
    second->SetLabel(nullptr);
    EXPECT_EQ(cache.Get(u"", 100), second);
    EXPECT_EQ(Labels(cache), (std::vector<std::string>{"b", "", "b"}));

    // References held: first 2, third 2, second 3 (4 after the next lookup).
    for (int i = 0; i < 2; ++i) {
        first->Release();
        third->Release();
    }
    EXPECT_EQ(cache.GetUsedBytes(), 3 * kCost100);
    // The limit is 157 and the three entries use 468, so both unreferenced ones have to go before
    // the remaining 156 fit. The entry with the empty label is still referenced and stays.
    cache.SetSize(static_cast<uint32_t>(kCost100 + 1)); // both unreferenced entries go
    EXPECT_EQ(cache.GetUsedBytes(), kCost100);
    EXPECT_FALSE(cache.Exists(u"b", 0));
    EXPECT_EQ(cache.Get(u"", 0), second);
    while (second->Release() > 0) {
    }
    cache.SetSize(0);
    EXPECT_EQ(cache.GetEntryCount(), 0);
    EXPECT_EQ(cache.GetUsedBytes(), 0);
}

// Entries made in order, each 100 bytes; then the limit is lowered. The survivors show
// which went first.
TEST(FCacheTest, EvictionOrderTable)
{
    struct Entry {
        const char* label;
        unsigned priority;
        bool referenced;
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        int64_t limit;
        std::vector<std::string> survivors;
    };
    // Some rows sit on an edge. Two entries use 312 bytes: a limit of 312 keeps both, 311 costs
    // the older one. As a signed number 0x80000000 would be negative and go before 1; compared
    // unsigned it outlasts it. Priority 0xFFFFFFFF is not evicted even at limit 0, while
    // 0xFFFFFFFE is. A referenced entry of priority 0 outlives an unreferenced one of priority 9.
    const Case cases[] = {
        {"oldest first among equals",
         {{"a", 0, false}, {"b", 0, false}, {"c", 0, false}},
         2 * kCost100,
         {"b", "c"}},
        {"lowest priority first",
         {{"a", 5, false}, {"b", 1, false}, {"c", 3, false}},
         2 * kCost100,
         {"a", "c"}},
        {"two go", {{"a", 5, false}, {"b", 1, false}, {"c", 3, false}}, kCost100, {"a"}},
        {"priority compared unsigned", {{"a", 0x80000000u, false}, {"b", 1, false}}, kCost100, {"a"}},
        {"kept priority survives an empty limit",
         {{"a", 0xFFFFFFFFu, false}, {"b", 0xFFFFFFFEu, false}},
         0,
         {"a"}},
        {"referenced entries stay", {{"a", 0, true}, {"b", 9, false}, {"c", 0, true}}, 0, {"a", "c"}},
        {"limit already met", {{"a", 0, false}, {"b", 0, false}}, 2 * kCost100, {"a", "b"}},
        {"one byte short", {{"a", 0, false}, {"b", 0, false}}, 2 * kCost100 - 1, {"b"}},
    };
    for (const Case& c : cases) {
        FCache cache;
        std::vector<FCacheObject*> held;
        for (const Entry& e : c.entries) {
            // The temporary label lives until the end of this statement, which covers the call to
            // Get.
            FCacheObject* entry = cache.Get(Label(e.label).GetBuffer(), 100);
            ASSERT_NE(entry, nullptr) << c.name;
            // The priority is set while the reference is still held. After Release the entry
            // belongs to the cache and may be evicted.
            entry->SetPriority(e.priority);
            if (e.referenced)
                held.push_back(entry);
            else
                entry->Release();
        }
        // The cache was filled under its large default limit, so nothing has been evicted before
        // this call and the survivors show the effect of this one trim.
        cache.SetSize(static_cast<uint32_t>(c.limit));
        EXPECT_EQ(Labels(cache), c.survivors) << c.name;
        for (FCacheObject* entry : held)
            entry->Release();
    }
}

// Entries "old" (100 bytes, unreferenced, priority 7), "held" (referenced), "kept"
// (kPriorityKeep) and "other"; then one reclaim.
TEST(FCacheTest, ReclaimTakesOverOnlyAnUnreferencedEntryOfExactlyItsSize)
{
    struct Case {
        const char16_t* oldLabel;
        int size;
        bool taken;
    };
    // One row is taken and the others each fail for one reason: a size off by one, size 0 (no
    // wildcard here, unlike in Get), an entry still referenced, an entry with the keep priority,
    // and a label that does not exist.
    const Case cases[] = {{u"old", 100, true},   {u"old", 99, false},   {u"old", 0, false},
                          {u"held", 100, false}, {u"kept", 100, false}, {u"none", 100, false}};
    for (const Case& c : cases) {
        const std::string name =
            std::string(FWideString(c.oldLabel).GetNarrow()) + "/" + std::to_string(c.size);
        FCache cache;
        FCacheObject* old = cache.Get(u"old", 100);
        FCacheObject* held = cache.Get(u"held", 100);
        FCacheObject* kept = cache.Get(u"kept", 100);
        FCacheObject* other = cache.Get(u"other", 100);
        ASSERT_TRUE(old && held && kept && other);
        // A known pattern in the block shows later that Reclaim hands the memory over as it is,
        // without clearing it. A caller has to expect the old contents.
        std::memset(old->GetData(), 0x5A, 100);
        old->SetPriority(7);
        kept->SetPriority(FCacheObject::kPriorityKeep);
        old->Release();
        kept->Release();
        other->Release();
        // Whether or not it succeeds, the used bytes stay at four entries: a taken entry is
        // relabelled in place, and a refusal neither evicts nor creates one.
        FCacheObject* got = cache.Reclaim(c.oldLabel, u"new", c.size);
        EXPECT_EQ(got != nullptr, c.taken) << name;
        EXPECT_EQ(cache.GetUsedBytes(), 4 * kCost100) << name;
        if (got == nullptr) {
            EXPECT_FALSE(cache.Exists(u"new", 0)) << name;
            held->Release();
            continue;
        }
        EXPECT_EQ(got, old);
        EXPECT_EQ(cache.Get(u"new", 100), old);
        EXPECT_FALSE(cache.Exists(u"old", 0));
        // One reference comes from Reclaim and one from the Get just above. The priority of 7 is
        // back to 0, so the new owner does not inherit it.
        EXPECT_EQ(old->GetRefCount(), 2);
        EXPECT_EQ(old->GetPriority(), 0u);
        EXPECT_EQ(static_cast<uint8_t*>(old->GetData())[99], 0x5A);
        // Made again as far as eviction goes: after "other", which is older.
        old->Release();
        old->Release();
        // Room for three. "held" is referenced and "kept" has the keep priority, so the choice is
        // between "other" and "new", both of priority 0. "other" goes, because Reclaim made "new"
        // the younger one.
        cache.SetSize(static_cast<uint32_t>(3 * kCost100));
        EXPECT_EQ(Labels(cache), (std::vector<std::string>{"held", "kept", "new"}));
        held->Release();
    }
}

TEST(FCacheTest, NewEntryMakesRoomByEvictingAndFailsWhenAllAreReferenced)
{
    FCache cache;
    // The limit is 478 and three entries use 468, so a fourth of 156 bytes fits only after one has
    // gone: 312 + 156 = 468.
    cache.SetSize(static_cast<uint32_t>(3 * kCost100 + 10));
    for (const char* label : {"a", "b", "c"})
        cache.Get(Label(label).GetBuffer(), 100)->Release();
    FCacheObject* d = cache.Get(u"d", 100);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Labels(cache), (std::vector<std::string>{"b", "c", "d"}));

    // These lookups reference the last unreferenced entries. With "d" still held, nothing can be
    // evicted for the next request.
    FCacheObject* b = cache.Get(u"b", 0);
    FCacheObject* c = cache.Get(u"c", 0);
    FDebugTraceCapture capture;
    EXPECT_EQ(cache.Get(u"e", 100), nullptr);
    EXPECT_TRUE(capture.Contains("Cache is full! Label = 'e' Size Requested = 100"));
    EXPECT_TRUE(capture.Contains("Entry 2: 'd' size 100 ptr 0x"));
    EXPECT_TRUE(capture.Contains("refcount 1 priority 0\n"));
    EXPECT_EQ(Labels(cache), (std::vector<std::string>{"b", "c", "d"}));
    // A cache that stays full says so each time but lists its thousands of entries once; one
    // that had room again lists them at the next refusal.
    capture.Clear();
    EXPECT_EQ(cache.Get(u"f", 100), nullptr);
    EXPECT_TRUE(capture.Contains("Cache is full! Label = 'f'"));
    EXPECT_FALSE(capture.Contains("FCache debug dump:"));
    // Releasing "d" makes it evictable, and "g", as large as the refused requests, takes its room.
    // That success is what lets the next refusal list the entries again.
    d->Release();
    FCacheObject* g = cache.Get(u"g", 100);
    ASSERT_NE(g, nullptr);
    capture.Clear();
    EXPECT_EQ(cache.Get(u"h", 100), nullptr);
    EXPECT_TRUE(capture.Contains("FCache debug dump:"));
    b->Release();
    c->Release();
    g->Release();
}

// A batch of thousands of images refused one after another, with small entries made between
// them: the entries are listed at the first refusal only, until the cache had room for a
// request as large as the one it refused.
TEST(FCacheTest, AFullCacheListsItsEntriesOnceUntilItHasRoomForWhatItRefused)
{
    FCache cache;
    cache.SetSize(static_cast<uint32_t>(3 * kCost100 + 10));
    FCacheObject* held[3] = {cache.Get(u"a", 100), cache.Get(u"b", 100), cache.Get(u"c", 100)};
    FDebugTraceCapture capture;
    // Counts the dumps in the captured text. Searching on from one past the last hit finds the
    // next one and ends at npos.
    const auto dumps = [&] {
        size_t n = 0;
        for (size_t at = capture.GetText().find("FCache debug dump:"); at != std::string::npos;
             at = capture.GetText().find("FCache debug dump:", at + 1))
            ++n;
        return n;
    };
    // "a" and "b" stay held and use 312 of 478 bytes. A small entry costs 8 + 56 = 64 and fits;
    // the frame costs 256, which makes 568 and cannot fit, whatever is evicted.
    held[2]->Release();
    held[2] = nullptr;
    for (int image = 0; image < 50; ++image) {
        // Room for the small ones, never for the frame.
        EXPECT_EQ(cache.Get(u"frame", 200), nullptr);
        FCacheObject* props = cache.Get(FWideString(std::to_string(image).c_str()).GetBuffer(), 8);
        ASSERT_NE(props, nullptr);
        props->Release();
    }
    EXPECT_EQ(dumps(), 1u) << "one list for fifty refusals";
    // Room again for a request as large as the refused one: the next refusal lists them again.
    held[1]->Release();
    held[1] = nullptr;
    // With only "a" held the sum is 156 + 256 = 412, below 478, so the frame goes in. A second one
    // would need 668 and is refused.
    FCacheObject* frame = cache.Get(u"frame", 200);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(cache.Get(u"second frame", 200), nullptr);
    EXPECT_EQ(dumps(), 2u);
    frame->Release();
    held[0]->Release();
}

TEST(FCacheTest, ReleaseNeverGoesBelowZeroAndTrimsWhenOverTheLimit)
{
    FCache cache;
    FCacheObject* a = cache.Get(u"a", 100);
    FCacheObject* b = cache.Get(u"b", 100);
    cache.SetSize(0); // both referenced: nothing can go
    EXPECT_EQ(cache.GetEntryCount(), 2);
    EXPECT_EQ(b->Release(), 0); // over the limit: freed at once
    EXPECT_EQ(Labels(cache), (std::vector<std::string>{"a"}));
    // The keep priority holds the entry in the cache even over the limit, which is why the pointer
    // may still be used after the release below. "b" had no such protection, so its pointer is not
    // touched again.
    a->SetPriority(FCacheObject::kPriorityKeep);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(Labels(cache), (std::vector<std::string>{"a"}));
    EXPECT_EQ(a->GetRefCount(), 0);
    EXPECT_EQ(a->Release(), 0); // a surplus release stays at 0
    EXPECT_EQ(a->GetRefCount(), 0);
    // Without the keep priority the entry can be evicted again, and lowering the limit from 1000
    // to 0 makes the cache trim.
    a->SetPriority(0);
    cache.SetSize(1000);
    cache.SetSize(0);
    EXPECT_EQ(cache.GetEntryCount(), 0);
}

// Filled by RecordFree, which receives nothing but the entry and so needs a place outside the test
// to write to. The test clears it before use.
std::vector<std::string> gFreed;

// Copies the contents by size, because the tests store three letters without a terminating zero.
void RecordFree(FCacheObject* entry)
{
    // The block is still there and readable when the callback runs.
    const char* data = static_cast<const char*>(entry->GetData());
    gFreed.emplace_back(data, static_cast<size_t>(entry->GetSize()));
}

TEST(FCacheTest, FreeCallbackRunsOncePerEvictionBeforeTheBlockGoes)
{
    gFreed.clear();
    const unsigned allocatorBase = GetMemoryAllocatorRefCount();
    {
        FCache cache;
        for (const char* label : {"one", "two", "six"}) {
            FCacheObject* entry = cache.Get(Label(label).GetBuffer(), 3);
            std::memcpy(entry->GetData(), label, 3);
            entry->SetFreeCallback(RecordFree);
            entry->Release();
        }
        // Each entry holds one reference on the memory allocator, so the allocator's count shows
        // how many blocks are still out.
        EXPECT_EQ(GetMemoryAllocatorRefCount(), allocatorBase + 3);
        // The limit is 3 + 56 = 59, exactly one entry: the two oldest go, in the order they were
        // made.
        cache.SetSize(static_cast<uint32_t>(3 + FCache::kEntryOverhead));
        EXPECT_EQ(gFreed, (std::vector<std::string>{"one", "two"}));
        // EvictOne takes an entry regardless of the limit and reports false once there is none it
        // can take.
        EXPECT_TRUE(cache.EvictOne());
        EXPECT_FALSE(cache.EvictOne());
        EXPECT_EQ(gFreed, (std::vector<std::string>{"one", "two", "six"}));
        // The 59-byte limit would refuse the 8-byte entry, which costs 64. It is left in the cache
        // for the destructor to free.
        cache.SetSize(1000);
        cache.Get(u"left", 8)->Release();
    } // the destructor empties the cache
    EXPECT_EQ(GetMemoryAllocatorRefCount(), allocatorBase);
}

TEST(FCacheTest, EntryFieldsAndDumpTexts)
{
    FCache cache;
    EXPECT_EQ(cache.GetSize(), 125829120u);
    cache.SetSize(1000);
    FCacheObject* entry = cache.Get(u"x", 10);
    entry->SetLabel(u"renamed");
    EXPECT_TRUE(entry->GetLabel() == u"renamed");
    EXPECT_TRUE(cache.Exists(u"renamed", 10));
    entry->SetPriority(7);
    EXPECT_EQ(entry->GetPriority(), 7u);
    FDebugTraceCapture capture;
    cache.DebugDump();
    const std::string text = capture.GetText();
    // Searching backwards from position 0 can match only at the start, so this checks how the text
    // begins. "In use: 66" is 10 bytes plus the overhead of 56.
    EXPECT_EQ(text.rfind("FCache debug dump:\nCache size: 1000\nIn use: 66\n=========================\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("Entry 0: 'renamed' size 10 ptr 0x"), std::string::npos) << text;
    EXPECT_NE(text.find(" refcount 1 priority 7\n=========================\n"), std::string::npos) << text;
    entry->SetLabel(nullptr);
    EXPECT_TRUE(entry->GetLabel().IsEmpty());
    entry->Release();
}

// The reference has to be given back before the hook runs, since a referenced entry cannot be
// evicted.
TEST(FCacheTest, GlobalCacheIsOneObject)
{
    FCache* cache = GetGlobalCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache, GetGlobalCache());
    FCacheObject* entry = cache->Get(u"global-test", 16);
    ASSERT_NE(entry, nullptr);
    entry->Release();
    CacheLowMemoryHook(); // evicts it
    EXPECT_FALSE(cache->Exists(u"global-test", 0));
}

// Many threads find, reference and release a few labels while the limit is so small that
// entries are evicted all the time. Under the sanitizers any entry freed between being
// found and being referenced, or freed twice, is reported.
TEST(FCacheTest, StressFindReferenceReleaseUnderASmallLimit)
{
    const unsigned allocatorBase = GetMemoryAllocatorRefCount();
    {
        FCache cache;
        constexpr int kEntrySize = 64;
        // Room for 360 bytes, while the six labels would need 6 * 120 = 720, so the threads keep
        // pushing out one another's entries.
        cache.SetSize(static_cast<uint32_t>(3 * (kEntrySize + FCache::kEntryOverhead)));
        constexpr int kThreads = 8;
        constexpr int kRounds = 4000;
        const std::vector<FWideString> labels = {"L0", "L1", "L2", "L3", "L4", "L5"};
        std::atomic<int> failures{0};
        std::atomic<bool> stop{false};

        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // A fixed seed per thread gives each its own sequence of choices, the same in each
                // run; the interleaving of the threads still varies.
                std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
                for (int i = 0; i < kRounds; ++i) {
                    const FWideString& label = labels[rng() % labels.size()];
                    const bool anySize = (rng() & 3) == 0;
                    FCacheObject* entry = cache.Get(label.GetBuffer(), anySize ? 0 : kEntrySize);
                    if (entry == nullptr)
                        continue; // all entries referenced, or absent for a size-0 lookup
                    unsigned char* data = static_cast<unsigned char*>(entry->GetData());
                    // Several threads may hold the same entry at once, and plain accesses to its
                    // bytes would be a data race. The first and last bytes are touched to cover
                    // both ends of the block.
                    std::atomic_ref<unsigned char>(data[0]).store(static_cast<unsigned char>(t),
                                                                  std::memory_order_relaxed);
                    std::atomic_ref<unsigned char>(data[kEntrySize - 1]).load(std::memory_order_relaxed);
                    // While this thread holds its reference the entry must not be evicted or
                    // turned into another one, so size and label have to stay as requested.
                    if (entry->GetSize() != kEntrySize || !(entry->GetLabel() == label))
                        ++failures;
                    if ((rng() & 1) != 0) {
                        // A nested reference with a random priority from 0 to 3 varies the
                        // eviction order while other threads are choosing what to evict.
                        entry->AddRef();
                        entry->SetPriority(rng() % 4);
                        entry->Release();
                    }
                    if (entry->GetRefCount() < 1)
                        ++failures;
                    entry->Release();
                }
            });
        }
        // One more thread lowers and raises the limit meanwhile.
        std::thread resizer([&] {
            while (!stop.load()) {
                cache.SetSize(0);
                cache.SetSize(static_cast<uint32_t>(3 * (kEntrySize + FCache::kEntryOverhead)));
                std::this_thread::yield();
            }
        });
        for (auto& t : threads)
            t.join();
        // Set after the workers have joined, so the limit keeps changing for as long as they run.
        // The loop always finishes with the larger limit, on which the used-byte check below
        // relies.
        stop = true;
        resizer.join();

        EXPECT_EQ(failures.load(), 0);
        for (const FWideString& label : labels) {
            if (cache.Exists(label.GetBuffer(), 0)) {
                // With one thread left, nothing can evict the entry between Exists and Get.
                FCacheObject* entry = cache.Get(label.GetBuffer(), 0);
                EXPECT_EQ(entry->GetRefCount(), 1); // nobody else holds one any more
                entry->Release();
            }
        }
        EXPECT_LE(cache.GetUsedBytes(), 3 * (kEntrySize + FCache::kEntryOverhead));
        cache.SetSize(0);
        EXPECT_EQ(cache.GetEntryCount(), 0);
    }
    // Every block went back exactly once (a second free would be a sanitizer error).
    EXPECT_EQ(GetMemoryAllocatorRefCount(), allocatorBase);
}

} // namespace
