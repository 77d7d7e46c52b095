// The image file list: which files count, readers and the scan, filters and counters,
// insertion, lookup, neighbours, sorting, the thumbnail queue and the batch operations,
// against fixture files and the real pool (fakes only to stall or refuse).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrowserFixtures.h"
#include "FBribImageWriter.h"
#include "FCache.h"
#include "FEngineAccess.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FLoopPass.h"
#include "FMemStorageClass.h"
#include "FPropList.h"
#include "FScopedTempFolder.h"
#include "FakeIpPool.h"
#include "SliceGate.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

using namespace browsertest;

namespace
{

std::string ListName(const FWideString& text)
{
    return text.GetNarrow();
}

std::vector<std::string> Names(const FImageFileList& list)
{
    std::vector<std::string> names;
    for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        names.push_back(ListName(e->m_usFileName));
    return names;
}

// A pass of the display loop for a sliced read: what the reader handed over is delivered,
// then the list takes it.
bool Continue(FImageFileList& list, double budgetSeconds = 0)
{
    DeliverWorkLanes();
    return list.ContinueRead(budgetSeconds);
}

// A scan comes into the list as its end is delivered.
void WaitForScan(FImageFileList& list)
{
    while (!list.IsScanDone()) {
        DeliverWorkLanes();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The chain read backwards must be the chain read forwards, reversed.
void ExpectConsistentChain(const FImageFileList& list)
{
    std::vector<const FImageFileListEntry*> forward;
    for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        forward.push_back(e);
    std::vector<const FImageFileListEntry*> backward;
    for (const FImageFileListEntry* e = list.m_pTail; e != nullptr; e = e->m_pPrev)
        backward.push_back(e);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
}

struct Flags {
    const char* name;
    bool raw = true, marked = false, locked = false, selected = false, transferred = false, camera = false;
    int64_t size = 100;
    int time = 0, cols = 0, rows = 0;
};

FImageFileListEntry* Make(const Flags& f)
{
    auto* e = new FImageFileListEntry;
    FWideString url("disk://f/");
    url += f.name;
    e->SetURL(url);
    e->m_bRaw = f.raw;
    e->m_bMarked = f.marked;
    e->m_bLocked = f.locked;
    e->m_bSelected = f.selected;
    e->m_bTransferred = f.transferred;
    e->m_bCamera = f.camera;
    e->m_nFileSize = f.size;
    e->m_nCaptureTime = f.time;
    e->m_nCols = f.cols;
    e->m_nRows = f.rows;
    return e;
}

FWideString FolderURLOf(const FWideString& fileURL)
{
    std::vector<FWideString> parts;
    SplitURL(fileURL, parts);
    parts.pop_back();
    FWideString url;
    JoinURL(parts, url, true);
    return url;
}

class ListTest : public BrowserTest
{
protected:
    FWideString Folder() { return FolderURLOf(m_pFolder->URL("x")); }
    FWideString Gone()
    {
        FWideString url = Folder();
        url += "gone/";
        return url;
    }
    void Write(const std::string& name, const rawtest::Bytes& bytes)
    {
        std::ofstream(m_pFolder->NativePath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Raws "r100.q7f" on, without previews.
    void WriteRaws(int count)
    {
        RawOptions o;
        o.previewCols = 0;
        const rawtest::Bytes raw = MakeRaw(o);
        for (int i = 0; i < count; ++i)
            Write("r" + std::to_string(100 + i) + ".q7f", raw);
    }
    // The latch storage reaching the test folder ("latch://"), closed and holding every file
    // open, so that a folder's reader waits before each file until the latch opens.
    FLatchStorageClass& HoldFolderReads()
    {
        FWideString prefix = m_pFolder->URL("x");
        prefix.DropRight(1);
        FLatchStorageClass& latch = GetLatchStorageClass();
        latch.SetTarget(prefix);
        latch.SetHoldOpens(true);
        latch.CloseLatch();
        return latch;
    }
    // Opens the latch when it goes, before the lists declared ahead of it wait for their readers.
    struct LatchOpener {
        ~LatchOpener() { GetLatchStorageClass().OpenLatch(); }
    };
    // The reader thread sets the pace (slow under the sanitizers): bounded by time, not calls.
    static void ReadToEnd(FImageFileList& list)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Continue(list) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
};

void CountDone(void* context, FImageFileListEntry*)
{
    ++*static_cast<int*>(context);
}

// Bounded by time, not by a count of calls: a call costs a microsecond, and the engine's first
// thumbnail in a loaded process under the sanitizers took longer than two hundred thousand.
bool DrainQueue(FImageFileList& list)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((list.HasQueuedThumbnails() || list.IsBatchRunning()) &&
           std::chrono::steady_clock::now() < deadline) {
        ListPass(list);
        std::this_thread::yield();
    }
    return !list.HasQueuedThumbnails() && !list.IsBatchRunning();
}

TEST_F(ListTest, WhichFilesCountAsImages)
{
    RawOptions o;
    o.previewCols = 0;
    for (const char* name : {"a.q7f", "b.JPG", "c.tiff", "d.Tif", "e.jpeg"})
        Write(name, MakeRaw(o));
    Write("empty.q7f", {});
    Write("notes.txt", MakeRaw(o));
    Write("q7f", MakeRaw(o));
    Write("x.q7f.bak", MakeRaw(o));
    std::filesystem::create_directory(m_pFolder->NativePath("sub.q7f"));

    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.q7f", "b.JPG", "c.tiff", "d.Tif", "e.jpeg"}));
    EXPECT_TRUE(list.m_usFolderURL == Folder());
    int count = 0;
    int64_t bytes = 0;
    ASSERT_TRUE(CountImageFilesInFolder(Folder(), &count, &bytes));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(bytes, int64_t(5 * MakeRaw(o).size()));
    EXPECT_EQ(list.m_aCounts[kCountAll].m_nBytes, bytes);

    // A folder that does not exist: false, the list empty, the old folder URL kept.
    EXPECT_FALSE(list.ReadFolder(GetIPEngineService(), Gone()));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(list.m_usFolderURL == Folder());
    EXPECT_FALSE(CountImageFilesInFolder(Gone(), &count, &bytes));
    EXPECT_EQ(count, 0);
}

TEST_F(ListTest, ASlicedReadEndsAsTheWholeReadAndCanBeDropped)
{
    RawOptions o;
    o.previewCols = 0;
    for (int i = 0; i < 40; ++i)
        Write("r" + std::to_string(100 + i) + ".q7f", MakeRaw(o));
    Write("notes.txt", MakeRaw(o));
    Write("empty.q7f", {});

    FImageFileList whole;
    whole.StoreReverseSort(true);
    ASSERT_TRUE(whole.ReadFolder(GetIPEngineService(), Folder()));

    // The reader waits at the latch before each file until the test lets it go, so that no
    // machine is slow enough for a call to find it done.
    FLatchStorageClass& latch = HoldFolderReads();
    FImageFileList sliced;
    LatchOpener opener;
    sliced.StoreReverseSort(true);
    ASSERT_TRUE(sliced.BeginRead(GetIPEngineService(), FWideString("latch://")));
    // Until the end the list holds what is read so far, in the whole list's order.
    const std::vector<std::string> wholeNames = Names(whole);
    const auto slice = [&] {
        const bool done = Continue(sliced);
        if (!done) {
            EXPECT_TRUE(sliced.IsReading());
            const std::vector<std::string> sofar = Names(sliced);
            EXPECT_TRUE(std::includes(wholeNames.rbegin(), wholeNames.rend(), sofar.rbegin(), sofar.rend()));
            EXPECT_EQ(sliced.m_aCounts[kCountAll].m_nCount, int(sofar.size()));
            ExpectConsistentChain(sliced);
        }
        return done;
    };
    // More image names than a call waits for: a call without a budget leaves the reader to it.
    EXPECT_FALSE(slice());
    latch.OpenLatch();
    ASSERT_TRUE(WaitUntil(slice));
    EXPECT_FALSE(sliced.IsReading());
    EXPECT_EQ(Names(sliced), Names(whole));
    EXPECT_EQ(Names(sliced).front(), "r139.q7f");
    EXPECT_EQ(sliced.m_aCounts[kCountAll].m_nCount, 40);
    EXPECT_EQ(sliced.m_aCounts[kCountAll].m_nBytes, whole.m_aCounts[kCountAll].m_nBytes);
    ExpectConsistentChain(sliced);
    // The reader's run of visible entries comes with its chain.
    std::vector<FImageFileListEntry*> visible;
    for (FImageFileListEntry* e = sliced.m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bVisible)
            visible.push_back(e);
    ASSERT_NE(sliced.GetVisibleEntries(), nullptr);
    EXPECT_EQ(*sliced.GetVisibleEntries(), visible);
    EXPECT_EQ(visible.size(), 40u);

    // Dropped by Clear or by a folder that cannot be opened; nothing of it appears later.
    latch.CloseLatch();
    ASSERT_TRUE(sliced.BeginRead(GetIPEngineService(), FWideString("latch://")));
    EXPECT_FALSE(Continue(sliced));
    sliced.Clear();
    EXPECT_FALSE(sliced.IsReading());
    EXPECT_TRUE(Continue(sliced));
    EXPECT_EQ(sliced.GetCount(), 0);
    ASSERT_TRUE(sliced.BeginRead(GetIPEngineService(), FWideString("latch://")));
    EXPECT_FALSE(Continue(sliced));
    // The job opens the folder, so a stalled storage never holds the caller: one that cannot
    // be opened ends as an empty list.
    EXPECT_TRUE(sliced.BeginRead(GetIPEngineService(), Gone()));
    ASSERT_TRUE(WaitUntil([&] { return Continue(sliced); }));
    EXPECT_FALSE(sliced.IsReading());
    EXPECT_EQ(sliced.GetCount(), 0);
}

// The list shows the files read so far, the first of its order first, and keeps that order
// whatever the user does to the list meanwhile.
TEST_F(ListTest, ASlicedReadShowsTheFilesReadSoFarInTheListsOrder)
{
    WriteRaws(40);
    std::vector<std::string> ascending;
    for (int i = 0; i < 40; ++i)
        ascending.push_back("r" + std::to_string(100 + i) + ".q7f");
    enum Meddle { kNothing, kRemoveShown, kAddUnread, kTurnOrder, kOtherSort };
    struct Case {
        const char* what;
        bool reverse;
        Meddle meddle;
    };
    const Case cases[] = {
        {"ascending", false, kNothing},
        {"descending", true, kNothing},
        {"a shown entry removed", false, kRemoveShown},
        {"a file not yet read added", false, kAddUnread},
        {"the order turned", false, kTurnOrder},
        {"another sort method", true, kOtherSort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> order = ascending;
        if (c.reverse)
            std::reverse(order.begin(), order.end());
        // The reader answers files in the list's order; it stops at the thirteenth.
        const std::string held = order[12];
        auto gate = std::make_shared<SliceGate>();
        // The held step holds the pool's own thread, never the test's deliveries.
        FakeIpPool pool(FIPEngineService::Mode::kThread);
        pool.SetDefaultPlan(FFakeIpPlan::After(1).Filling([gate, held](FIPManagerRequest& r) {
            if (std::string(r.m_usFileName.GetNarrow()).find(held) != std::string::npos)
                gate->Wait();
        }));
        FIPEngineService* engine = pool.Service();
        FImageFileList list(engine);
        const SliceGatesOpener opener{{gate}};
        list.StoreReverseSort(c.reverse);
        ASSERT_TRUE(list.BeginRead(engine, Folder()));
        ASSERT_TRUE(WaitUntil([&] {
            Continue(list);
            return list.GetCount() >= 12;
        }));
        ASSERT_TRUE(list.IsReading());
        EXPECT_EQ(Names(list), std::vector<std::string>(order.begin(), order.begin() + 12));
        EXPECT_EQ(list.m_aCounts[kCountAll].m_nCount, 12);
        ASSERT_NE(list.GetVisibleEntries(), nullptr);
        EXPECT_EQ(list.GetVisibleEntries()->size(), 12u);
        ExpectConsistentChain(list);

        std::vector<std::string> expected = order;
        switch (c.meddle) {
        case kNothing:
            break;
        case kRemoveShown:
            expected.erase(expected.begin());
            list.Remove(list.m_pHead);
            break;
        case kAddUnread: {
            auto* added = new FImageFileListEntry;
            added->SetURL(m_pFolder->URL(order.back()));
            list.InsertSorted(added);
            list.Refilter();
            break;
        }
        case kTurnOrder:
            list.SetReverseSort(true);
            std::reverse(expected.begin(), expected.end());
            break;
        case kOtherSort:
            // The sizes are equal, so the names decide as before.
            list.SetSortMethod(3);
            break;
        }
        gate->Open();
        ReadToEnd(list);
        ASSERT_FALSE(list.IsReading());
        EXPECT_EQ(Names(list), expected);
        EXPECT_EQ(list.m_aCounts[kCountAll].m_nCount, int(expected.size()));
        ExpectConsistentChain(list);
        ASSERT_NE(list.GetVisibleEntries(), nullptr);
        EXPECT_EQ(list.GetVisibleEntries()->size(), expected.size());
    }
}

// What a reader handed over before it stalled on a slow file is shown, however little it is
// beside what the list already holds.
TEST_F(ListTest, WhatAStalledReaderReadIsShown)
{
    WriteRaws(40);
    auto first = std::make_shared<SliceGate>();
    auto second = std::make_shared<SliceGate>();
    FakeIpPool pool(FIPEngineService::Mode::kThread);
    pool.SetDefaultPlan(FFakeIpPlan::After(1).Filling([first, second](FIPManagerRequest& r) {
        const std::string name = r.m_usFileName.GetNarrow();
        if (name.find("r110.q7f") != std::string::npos)
            first->Wait();
        if (name.find("r112.q7f") != std::string::npos)
            second->Wait();
    }));
    FIPEngineService* engine = pool.Service();
    FImageFileList list(engine);
    const SliceGatesOpener opener{{first, second}};
    ASSERT_TRUE(list.BeginRead(engine, Folder()));
    const auto shows = [&](int count) {
        return WaitUntil(
            [&] {
                Continue(list);
                return list.GetCount() >= count;
            },
            {}, std::chrono::seconds(30));
    };
    ASSERT_TRUE(shows(10)) << list.GetCount();
    EXPECT_EQ(list.GetCount(), 10);
    // Two more beside ten: less than the list takes at once while reading goes on.
    first->Open();
    ASSERT_TRUE(shows(12)) << list.GetCount();
    EXPECT_EQ(list.GetCount(), 12);
    EXPECT_TRUE(list.IsReading());
    second->Open();
    ReadToEnd(list);
    EXPECT_FALSE(list.IsReading());
    EXPECT_EQ(list.GetCount(), 40);
}

// A folder of many files is listed and gone through away from the caller, the other files'
// names too.
TEST_F(ListTest, ManyNamesAreGoneThroughAwayFromTheCaller)
{
    RawOptions o;
    o.previewCols = 0;
    Write("a.q7f", MakeRaw(o));
    for (int i = 0; i < 4000; ++i)
        Write("side" + std::to_string(i) + ".xmp", {'x'});
    FImageFileList list;
    ASSERT_TRUE(list.BeginRead(GetIPEngineService(), Folder()));
    while (!Continue(list))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(list.GetCount(), 1);
}

// A sliced read never waits for its jobs: the read ends once they do, over many calls, each
// file asked once; a failed job still lists its file, blank; a read dropped while its jobs
// stall ends at once and cancels them.
TEST_F(ListTest, ASlicedReadLeavesTheEngineToItsReader)
{
    WriteRaws(40);
    FakeIpPool pool;
    pool.SetDefaultPlan(FFakeIpPlan::After(5).Filling([](FIPManagerRequest& r) {
        if (r.m_pImageProps == nullptr)
            r.m_pImageProps = new FPropList(nullptr, "ImageProps");
        r.m_pImageProps->SetInt("COLS", 640);
        r.m_pImageProps->SetBool("PROCESSABLE", true);
    }));
    FImageFileList list(pool.Service());
    list.StoreReverseSort(true);
    ASSERT_TRUE(list.BeginRead(pool.Service(), Folder()));
    ReadToEnd(list);
    ASSERT_FALSE(list.IsReading());
    ASSERT_EQ(list.GetCount(), 40);
    EXPECT_EQ(Names(list).front(), "r139.q7f");
    ExpectConsistentChain(list);
    for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext) {
        EXPECT_EQ(e->m_nCols, 640);
        EXPECT_TRUE(e->m_bRaw);
    }
    EXPECT_EQ(pool.GetSubmissions().size(), 40u);

    FakeIpPool stalled;
    stalled.SetDefaultPlan(FFakeIpPlan::After(100000000));
    FImageFileList dropped(stalled.Service());
    ASSERT_TRUE(dropped.BeginRead(stalled.Service(), Folder()));
    EXPECT_FALSE(Continue(dropped, 0.02));
    dropped.Clear();
    EXPECT_FALSE(dropped.IsReading());
    EXPECT_EQ(dropped.GetCount(), 0);
    // The dropped reader is told to stop, not waited for: later calls free what it made.
    EXPECT_TRUE(dropped.HasClearedEntries());
    const auto freed = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dropped.HasClearedEntries() && std::chrono::steady_clock::now() < freed)
        ListPass(dropped);
    EXPECT_FALSE(dropped.HasClearedEntries());
    FIPEngineService* engine = stalled.Service();
    WaitUntil([&] { return engine->IsIdle(); }, [&] { engine->Pump(); });
    EXPECT_EQ(stalled.GetRunningCount(), 0);
    EXPECT_TRUE(engine->IsIdle());

    for (int i = 10; i < 40; ++i)
        std::filesystem::remove(m_pFolder->NativePath("r" + std::to_string(100 + i) + ".q7f"));
    FakeIpPool failing;
    failing.SetDefaultPlan(FFakeIpPlan::After(2).Failing(kErrInvalid));
    FImageFileList small(failing.Service());
    ASSERT_TRUE(small.BeginRead(failing.Service(), Folder()));
    ReadToEnd(small);
    EXPECT_EQ(small.GetCount(), 10);
    EXPECT_EQ(small.m_pHead->m_nCols, 0);
    EXPECT_TRUE(small.m_pHead->m_bPropsLoaded);
}

// One "camera" storage for every test of the process.
FMemStorageClass* CameraStorage()
{
    FMemStorageClass* camera = FindOrRegisterMemStorageClass(FWideString("camera"));
    return camera;
}

TEST_F(ListTest, CameraFoldersListRawFilesOnlyButTheScanListsAll)
{
    FMemStorageClass* camera = CameraStorage();
    const rawtest::Bytes raw = MakeRaw({});
    const rawtest::Bytes jpeg = MakeJpeg(40, 30);
    camera->PutFile(FWideString("DCIM/a.q7f"), std::string(raw.begin(), raw.end()));
    camera->PutFile(FWideString("DCIM/b.jpg"), std::string(jpeg.begin(), jpeg.end()));

    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), FWideString("camera://DCIM/")));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.q7f"}));
    EXPECT_TRUE(list.m_pHead->m_bCamera);

    ASSERT_TRUE(list.StartScan(GetIPEngineService(), FWideString("camera://DCIM/")));
    WaitForScan(list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.q7f", "b.jpg"}));
    EXPECT_FALSE(list.m_pHead->m_pNext->m_bTransferred);
}

TEST_F(ListTest, AReadArrivesFilteredAndCountedUnderTheFilterOfItsEnd)
{
    WriteRaws(20);
    for (int i = 0; i < 5; ++i)
        Write("j" + std::to_string(i) + ".jpg", MakeJpeg(8, 8));
    // The reader filters with the list's filter as the read began; one changed meanwhile holds.
    struct Case {
        bool rawOnlyAtStart, rawOnlyAtEnd;
    };
    for (const Case& c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
        FImageFileList list;
        list.SetBriOnly(c.rawOnlyAtStart);
        ASSERT_TRUE(list.BeginRead(GetIPEngineService(), Folder()));
        list.SetBriOnly(c.rawOnlyAtEnd);
        ReadToEnd(list);
        ASSERT_FALSE(list.IsReading());
        ExpectConsistentChain(list);
        const int shown = c.rawOnlyAtEnd ? 20 : 25;
        EXPECT_EQ(list.m_aCounts[kCountAll].m_nCount, 25);
        EXPECT_EQ(list.m_aCounts[kCountRaw].m_nCount, 20);
        EXPECT_EQ(list.m_aCounts[kCountVisible].m_nCount, shown);
        int index = 0;
        for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext) {
            EXPECT_EQ(e->m_bVisible, e->m_bRaw || !c.rawOnlyAtEnd) << ListName(e->m_usFileName);
            EXPECT_EQ(e->m_nVisibleIndex, e->m_bVisible ? index++ : -1) << ListName(e->m_usFileName);
            EXPECT_EQ(e->m_nVisibleCount, shown);
        }
    }
}

TEST_F(ListTest, ACameraFolderIsOpenedAndListedByTheReader)
{
    FMemStorageClass* camera = CameraStorage();
    const rawtest::Bytes raw = MakeRaw({});
    camera->PutFile(FWideString("CARD2/b.q7f"), std::string(raw.begin(), raw.end()));
    camera->PutFile(FWideString("CARD2/a.q7f"), std::string(raw.begin(), raw.end()));
    FImageFileList list;
    // Opening a camera's folder talks to the camera: the caller only starts the reader, which
    // finds nothing where no folder opens.
    ASSERT_TRUE(list.BeginRead(GetIPEngineService(), FWideString("camera://NO-SUCH-CARD/")));
    EXPECT_TRUE(list.IsReading());
    ReadToEnd(list);
    EXPECT_FALSE(list.IsReading());
    EXPECT_EQ(list.GetCount(), 0);

    ASSERT_TRUE(list.BeginRead(GetIPEngineService(), FWideString("camera://CARD2/")));
    ReadToEnd(list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.q7f", "b.q7f"}));
    EXPECT_TRUE(list.m_pHead->m_bCamera);
    ExpectConsistentChain(list);

    // One file: head and tail are the same entry.
    camera->PutFile(FWideString("CARD3/c.q7f"), std::string(raw.begin(), raw.end()));
    ASSERT_TRUE(list.BeginRead(GetIPEngineService(), FWideString("camera://CARD3/")));
    ReadToEnd(list);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.m_pTail, list.m_pHead);
}

TEST(ListFilter, CountersPerFilterWithHiddenEntries)
{
    FImageFileList list(nullptr);
    list.Append(
        Make({.name = "a.q7f", .marked = true, .selected = true, .transferred = true, .size = 3000000000LL}));
    list.Append(Make({.name = "b.q7f", .locked = true, .size = 3000000000LL}));
    list.Append(Make({.name = "c.jpg", .raw = false, .marked = true, .locked = true, .size = 10}));
    list.Append(Make({.name = "d.jpg", .raw = false, .selected = true, .size = 20}));
    struct Case {
        int filter;
        bool rawOnly;
        std::vector<int> indexes; // visible index of a, b, c, d
    };
    const Case cases[] = {
        {1, false, {0, 1, 2, 3}},   {2, false, {0, -1, 1, -1}},  {3, false, {-1, 0, -1, 1}},
        {4, false, {-1, 0, 1, -1}}, {5, false, {0, -1, -1, 1}},  {1, true, {0, 1, -1, -1}},
        {2, true, {0, -1, -1, -1}}, {9, true, {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        list.SetBriOnly(c.rawOnly);
        list.SetFilterMethod(c.filter);
        list.Refilter();
        std::vector<int> indexes;
        int visible = 0;
        for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext) {
            indexes.push_back(c.filter == 9 ? -1 : e->m_nVisibleIndex);
            visible += e->m_nVisibleIndex >= 0 && c.filter != 9 ? 1 : 0;
        }
        if (c.filter != 9) {
            EXPECT_EQ(indexes, c.indexes) << c.filter << c.rawOnly;
        }
        EXPECT_EQ(list.m_aCounts[kCountVisible].m_nCount, c.filter == 9 ? 0 : visible);
        EXPECT_EQ(list.m_pHead->m_nVisibleCount, list.m_aCounts[kCountVisible].m_nCount);
        // Hidden or not, every entry is in the other counters; totals are 64-bit.
        EXPECT_EQ(list.m_aCounts[kCountAll].m_nCount, 4);
        EXPECT_EQ(list.m_aCounts[kCountAll].m_nBytes, 6000000030LL);
        EXPECT_EQ(list.m_aCounts[kCountMarked].m_nCount, 2);
        EXPECT_EQ(list.m_aCounts[kCountLocked].m_nBytes, 3000000010LL);
        EXPECT_EQ(list.m_aCounts[kCountTransferred].m_nCount, 1);
        EXPECT_EQ(list.m_aCounts[kCountSelected].m_nBytes, 3000000020LL);
        EXPECT_EQ(list.m_aCounts[kCountRaw].m_nCount, 2);
    }
    list.SetBriOnly(false);
    list.SetFilterMethod(2);
    list.DeselectHidden();
    EXPECT_TRUE(list.m_pHead->m_bSelected);
    EXPECT_FALSE(list.m_pTail->m_bSelected);
    EXPECT_EQ(list.m_aCounts[kCountSelected].m_nCount, 1);
}

TEST(ListFilter, AnyMatchingBits)
{
    FImageFileList list(nullptr);
    EXPECT_FALSE(list.AnyMatching(0));
    list.Append(Make({.name = "a.q7f", .locked = true, .selected = true, .camera = true}));
    list.Append(Make({.name = "b.jpg", .raw = false, .marked = true, .transferred = true}));
    list.Refilter();
    list.m_pTail->m_bVisible = false;
    struct Case {
        int flags;
        bool any;
    };
    const Case cases[] = {
        {0, true},
        {kMatchSelected | kMatchNotLocked, false}, // 0x0801: some selected entry unlocked
        {kMatchSelected | kMatchLocked, true},
        {kMatchNotSelected, true},
        {kMatchRaw | kMatchMarked, false},
        {kMatchNotRaw | kMatchMarked | kMatchTransferred, true},
        {kMatchCamera | kMatchNotTransferred, true},
        {kMatchNotCamera | kMatchNotTransferred, false},
        {kMatchNotMarked | kMatchVisible, true},
        {kMatchMarked | kMatchVisible, false},
        {kMatchNotVisible | kMatchNotLocked, true},
        {kMatchSelected | kMatchNotSelected, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.AnyMatching(c.flags), c.any) << std::hex << c.flags;
}

// The answers are all in at the first entry, yet the count goes on to the list's end; with no
// count asked the answers stay the same.
TEST(ListFilter, AnyMatchingCountsTheSelectedInTheSameWalk)
{
    FImageFileList list(nullptr);
    list.Append(Make({.name = "a.q7f", .selected = true}));
    list.Append(Make({.name = "b.q7f"}));
    list.Append(Make({.name = "c.q7f", .selected = true}));
    list.Append(Make({.name = "d.jpg", .raw = false, .selected = true}));
    list.Refilter();
    const int asked[] = {kMatchSelected, kMatchRaw, kMatchNotMarked};
    bool any[std::size(asked)] = {};
    int selected = -1;
    list.AnyMatching(asked, any, std::size(asked), &selected);
    EXPECT_EQ(selected, 3);
    EXPECT_EQ(selected, list.GetSelectedCount());
    EXPECT_TRUE(any[0] && any[1] && any[2]);
    bool alone[std::size(asked)] = {};
    list.AnyMatching(asked, alone, std::size(asked));
    EXPECT_TRUE(std::equal(std::begin(any), std::end(any), std::begin(alone)));

    FImageFileList empty(nullptr);
    selected = -1;
    empty.AnyMatching(asked, any, std::size(asked), &selected);
    EXPECT_EQ(selected, 0);
    EXPECT_FALSE(any[0] || any[1] || any[2]);
}

TEST(ListChain, InsertionFallbacksLookupAndNeighbours)
{
    FImageFileList list(nullptr);
    FImageFileListEntry* b = Make({.name = "b.q7f"});
    list.InsertBefore(b, nullptr); // empty: appended
    FImageFileListEntry* d = Make({.name = "d.q7f"});
    list.InsertAfter(d, b);
    list.InsertBefore(Make({.name = "a.q7f"}), b); // before the head
    list.InsertAfter(Make({.name = "c.q7f"}), b);
    FImageFileListEntry stray;
    list.InsertBefore(Make({.name = "e.q7f"}), &stray); // not linked: appended
    list.InsertAfter(Make({.name = "f.q7f"}), &stray);
    list.InsertAfter(Make({.name = "0.q7f"}), nullptr); // before the head
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"0.q7f", "a.q7f", "b.q7f", "c.q7f", "d.q7f", "e.q7f", "f.q7f"}));
    ExpectConsistentChain(list);

    EXPECT_EQ(list.FindByURL(FWideString("DISK://F/C.Q7F")), b->m_pNext);
    EXPECT_EQ(list.FindByURL(FWideString("disk://f/zz.q7f")), nullptr);
    EXPECT_TRUE(list.SelectByURL(FWideString("disk://f/d.q7f"), true));
    EXPECT_FALSE(list.SelectByURL(FWideString("disk://f/zz.q7f"), true));
    EXPECT_EQ(list.FirstSelected(), d);
    EXPECT_EQ(list.GetSelectedCount(), 1);
    EXPECT_FALSE(list.AllSelectedLocked());
    EXPECT_FALSE(list.AllSelectedRawMarked());

    list.m_pHead->m_bMarked = true;
    b->m_bMarked = true;
    list.m_pTail->m_bMarked = true;
    list.SetFilterMethod(2);
    // A copy held elsewhere finds its neighbours through the list's own entry.
    FImageFileListEntry copy(*b);
    EXPECT_EQ(ListName(list.GetNextVisible(&copy)->m_usFileName), "f.q7f");
    EXPECT_EQ(ListName(list.GetPrevVisible(&copy)->m_usFileName), "0.q7f");
    EXPECT_EQ(list.GetNextVisible(list.m_pTail), nullptr);
    EXPECT_EQ(list.GetPrevVisible(list.m_pHead), nullptr);
    EXPECT_EQ(list.GetNextVisible(&stray), nullptr);

    list.Remove(b);
    EXPECT_EQ(list.GetCount(), 6);
    EXPECT_EQ(list.m_aCounts[kCountMarked].m_nCount, 2);
    ExpectConsistentChain(list);
}

TEST(ListChain, TheListNeverDeletesTheManagerItWasGiven)
{
    auto log = std::make_shared<FFakeManagerLog>();
    FFakeManager fake("A", log, 1);
    {
        FIPEngineService service(&fake, FIPEngineService::Mode::kPumped);
        FImageFileList list(&service);
        list.Append(Make({.name = "a.q7f"}));
        ASSERT_TRUE(list.RequestThumbnails(8, 8, nullptr, nullptr));
        ListPass(list); // handed to the fake, which holds it until the list goes
    }
    EXPECT_EQ(log->m_iDeleted, 0);
    EXPECT_EQ(fake.GetCurrent(), nullptr);
}

TEST(ListQueue, AThumbnailRefusedByABusyManagerIsAskedAgainAFewTimes)
{
    FakeIpPool pool;
    pool.SetDefaultPlan(FFakeIpPlan::After(1).Failing(kErrBusy));
    FImageFileList list(pool.Service());
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f"})
        list.Append(Make({.name = name}));
    list.Refilter();
    int done = 0;
    ASSERT_TRUE(list.RequestThumbnails(8, 8, &done, CountDone));
    WaitUntil([&] { return pool.GetSubmissions().size() >= 3; }, [&] { ListPass(list); });
    ASSERT_GE(pool.GetSubmissions().size(), 3u);
    // The managers free again: every thumbnail arrives.
    pool.SetDefaultPlan(FFakeIpPlan::After(1));
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(done, 3);

    // A refusal that lasts ends the request after a few tries; other errors end it at once.
    struct Case {
        int error;
        size_t asks;
    };
    for (const Case& c : {Case{kErrBusy, 1 + FImageFileList::kBusyRetries}, Case{kErrInvalid, 1}}) {
        pool.SetDefaultPlan(FFakeIpPlan::After(1).Failing(c.error));
        const size_t before = pool.GetSubmissions().size();
        done = 0;
        ASSERT_TRUE(list.RequestThumbnails(8, 8, &done, CountDone));
        ASSERT_TRUE(DrainQueue(list));
        EXPECT_EQ(done, 0);
        EXPECT_EQ(pool.GetSubmissions().size() - before, 3 * c.asks) << c.error;
    }
}

// The engine's answers take the queue on: after the one call that posts the first of a queue
// longer than what is at the engine at once, deliveries alone bring every thumbnail.
TEST_F(ListTest, EachThumbnailAnswerPostsTheNextWithoutAnotherCall)
{
    FakeIpPool pool;
    pool.SetDefaultPlan(FFakeIpPlan::After(1));
    FImageFileList list(pool.Service());
    const int count = FImageFileList::kPostedAtOnce + 8;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("t" + std::to_string(100 + i) + ".q7f");
    for (const std::string& name : names)
        list.Append(Make({.name = name.c_str()}));
    list.Refilter();
    int done = 0;
    ASSERT_TRUE(list.RequestThumbnails(8, 8, &done, CountDone));
    list.Idle();
    EXPECT_TRUE(WaitUntil([&] { return done == count; }, [] { DeliverWorkLanes(); })) << done;
    EXPECT_FALSE(list.HasQueuedThumbnails());
}

// A list that goes, or drops its read, while its readers wait on a storage that stalls never
// waits for them: they end on their own once the storage answers.
TEST_F(ListTest, AListNeverWaitsForAReaderHeldByAStalledStorage)
{
    WriteRaws(4);
    FLatchStorageClass& latch = HoldFolderReads();
    LatchOpener opener;
    auto read = std::make_unique<FImageFileList>();
    auto scanned = std::make_unique<FImageFileList>();
    FImageFileList dropped;
    ASSERT_TRUE(read->BeginRead(GetIPEngineService(), FWideString("latch://")));
    ASSERT_TRUE(scanned->StartScan(GetIPEngineService(), FWideString("latch://")));
    ASSERT_TRUE(dropped.BeginRead(GetIPEngineService(), FWideString("latch://")));
    ASSERT_TRUE(latch.WaitForWaitingReads(3, std::chrono::seconds(20)))
        << "readers waiting: " << latch.GetWaitingReads() << ", reads: " << latch.GetReadCount();
    read.reset();
    scanned.reset();
    dropped.Clear();
    // Gone, and dropped, while the storage still holds all three readers.
    EXPECT_EQ(latch.GetWaitingReads(), 3);
    latch.OpenLatch();
    EXPECT_TRUE(WaitUntil([&] { return !dropped.HasClearedEntries(); }, [&] { ListPass(dropped); }));
}

TEST_F(ListTest, AddFileOnlyForTheListsOwnFolder)
{
    PutRaw("a.q7f");
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
    ASSERT_TRUE(list.RequestThumbnails(32, 32, nullptr, nullptr));
    ASSERT_TRUE(DrainQueue(list));

    const FWideString url = PutRaw("b.q7f");
    EXPECT_EQ(list.AddFile(GetIPEngineService(), FWideString("disk://elsewhere/b.q7f")), nullptr);
    FImageFileListEntry* added = list.AddFile(GetIPEngineService(), url);
    ASSERT_NE(added, nullptr);
    EXPECT_NE(added->m_pThumbnail, nullptr);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.q7f", "b.q7f"}));
    EXPECT_EQ(list.m_aCounts[kCountVisible].m_nCount, 2);
    EXPECT_EQ(list.AddFile(GetIPEngineService(), url), nullptr); // already listed

    // The folder URL exactly as given: without its trailing "/" nothing matches.
    FWideString bare = Folder();
    bare.DropRight(1);
    FImageFileList other;
    ASSERT_TRUE(other.ReadFolder(GetIPEngineService(), bare));
    EXPECT_EQ(other.AddFile(GetIPEngineService(), PutRaw("c.q7f")), nullptr);
}

TEST(ListSort, KeysTiesAndReversal)
{
    FImageFileList list(nullptr);
    list.Append(Make({.name = "b.q7f", .size = 5, .time = 200, .cols = 30, .rows = 20}));
    list.Append(Make({.name = "a.tif", .raw = false, .size = 7, .time = 0, .cols = 20, .rows = 30}));
    list.Append(Make({.name = "c.jpg", .raw = false, .size = 6, .time = 100, .cols = 10, .rows = 10}));
    list.Append(Make({.name = "B.q7f", .size = 5, .time = 200, .cols = 30, .rows = 20}));
    list.Append(Make(
        {.name = "d.jpeg", .raw = false, .size = 3000000000LL, .time = -5, .cols = 60000, .rows = 60000}));
    struct Case {
        int method;
        std::vector<std::string> ascending;
    };
    const Case cases[] = {
        {1, {"a.tif", "B.q7f", "b.q7f", "c.jpg", "d.jpeg"}},
        {2, {"d.jpeg", "a.tif", "c.jpg", "B.q7f", "b.q7f"}},
        {3, {"B.q7f", "b.q7f", "c.jpg", "a.tif", "d.jpeg"}},
        {4, {"B.q7f", "b.q7f", "d.jpeg", "c.jpg", "a.tif"}},
        {5, {"c.jpg", "B.q7f", "b.q7f", "a.tif", "d.jpeg"}},
    };
    for (const Case& c : cases) {
        list.SetSort(c.method, false);
        EXPECT_EQ(Names(list), c.ascending) << c.method;
        ExpectConsistentChain(list);
        std::vector<std::string> descending(c.ascending.rbegin(), c.ascending.rend());
        list.SetReverseSort(true);
        EXPECT_EQ(Names(list), descending) << c.method;
        ExpectConsistentChain(list);
        // Sorting again from the reversed chain gives the same order.
        list.SetSort(c.method, true);
        EXPECT_EQ(Names(list), descending) << c.method;
    }
    // Twelve digits, a minus sign in front of them.
    FImageFileListEntry* e = list.FindByURL(FWideString("disk://f/d.jpeg"));
    e->GetSortKey(2);
    EXPECT_EQ(ListName(e->m_usSortKey), "-000000000005d.jpeg");
    e->GetSortKey(5);
    EXPECT_EQ(ListName(e->m_usSortKey), "003600000000000000060000d.jpeg");
    e->GetSortKey(7);
    EXPECT_TRUE(e->m_usSortKey.IsEmpty());

    FImageFileList empty(nullptr);
    EXPECT_TRUE(empty.Sort(1));
    empty.Reverse();
    EXPECT_EQ(empty.m_pHead, nullptr);
}

// The whole sort transforms each key once; its byte order must be the locale compare's.
TEST(ListSort, TransformedKeysOrderAsTheLocaleCompare)
{
    const char16_t accented[] = {u'e', 0x0301, u'x', 0};
    const char16_t lone[] = {0xDC80, u'a', 0};
    const std::vector<FWideString> texts = {"",
                                            "a",
                                            "A",
                                            "b",
                                            "B.q7f",
                                            "b.q7f",
                                            "-5",
                                            "0",
                                            "000000000010x",
                                            "a b",
                                            FWideString(accented),
                                            FWideString(lone),
                                            "Z",
                                            "zz"};
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const FWideString& a : texts)
        for (const FWideString& b : texts)
            EXPECT_EQ(sign(LocaleSortKey(a).compare(LocaleSortKey(b))), CompareLocale(a, b))
                << ListName(a) << " / " << ListName(b);
}

TEST(ListSort, InsertSortedPlacesCaseTwinsBeforeAscendingAndAfterDescending)
{
    for (bool reverse : {false, true}) {
        FImageFileList list(nullptr);
        list.Append(Make({.name = "a.q7f"}));
        list.Append(Make({.name = "m.q7f"}));
        list.Append(Make({.name = "z.q7f"}));
        list.SetSort(1, reverse);
        list.InsertSorted(Make({.name = "M.q7f"}));
        list.InsertSorted(Make({.name = "0.q7f"}));
        list.InsertSorted(Make({.name = "zz.q7f"}));
        const std::vector<std::string> ascending = {"0.q7f", "a.q7f", "M.q7f", "m.q7f", "z.q7f", "zz.q7f"};
        const std::vector<std::string> descending = {"zz.q7f", "z.q7f", "m.q7f", "M.q7f", "a.q7f", "0.q7f"};
        EXPECT_EQ(Names(list), reverse ? descending : ascending);
        ExpectConsistentChain(list);
    }
    // After StoreSortMethod the old keys stay until the next resort.
    FImageFileList list(nullptr);
    list.Append(Make({.name = "a.q7f", .size = 9}));
    list.Append(Make({.name = "b.q7f", .size = 1}));
    list.SetSort(1, false);
    list.StoreSortMethod(3);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.q7f", "b.q7f"}));
    list.InsertSorted(Make({.name = "c.q7f", .size = 5}));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"c.q7f", "a.q7f", "b.q7f"}));
    list.Resort();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b.q7f", "c.q7f", "a.q7f"}));
}

// Many URLs at once (a whole folder selected) select what each would select alone: the first
// entry of a URL in any case, nothing for a URL not listed; and deselect the same way.
TEST(ListChain, ManyURLsSelectWhatEachWouldAlone)
{
    FImageFileList list(nullptr);
    std::vector<FWideString> urls;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(100 + i) + ".q7f";
        list.Append(Make({.name = name.c_str()}));
        if (i % 2 == 0)
            urls.emplace_back(("disk://f/" + name).c_str());
    }
    list.Append(Make({.name = "Twin.q7f"}));
    list.Append(Make({.name = "twin.q7f"}));
    urls.emplace_back("DISK://F/TWIN.Q7F");
    urls.emplace_back("disk://f/not-listed.q7f");
    list.SelectByURLs(urls, true);
    std::vector<std::string> selected;
    for (FImageFileListEntry* e = list.m_pHead; e; e = e->m_pNext)
        if (e->m_bSelected)
            selected.push_back(ListName(e->m_usFileName));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; i += 2)
        expected.push_back("f" + std::to_string(100 + i) + ".q7f");
    expected.push_back("Twin.q7f");
    EXPECT_EQ(selected, expected);

    urls.resize(3);
    list.SelectByURLs(urls, false);
    EXPECT_EQ(list.GetSelectedCount(), int(expected.size()) - 3);
}

// Two names that differ only in case are two files on Linux, but URLs are looked up
// without regard to case: both are listed, and every lookup finds the first of them.
TEST_F(ListTest, CaseTwinsAreBothListedButLookupsFindTheFirst)
{
    PutRaw("IMG.q7f", RawOptions{.props = {{"ISO", "100"}}});
    const FWideString lower = PutRaw("img.q7f", RawOptions{.props = {{"ISO", "200"}}});
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"IMG.q7f", "img.q7f"}));
    FImageFileListEntry* found = list.FindByURL(lower);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ListName(found->m_usFileName), "IMG.q7f");
    EXPECT_TRUE(list.SelectByURL(lower, true));
    EXPECT_TRUE(list.m_pHead->m_bSelected);
    EXPECT_FALSE(list.m_pTail->m_bSelected);
    EXPECT_EQ(list.GetNextVisible(list.m_pTail), list.m_pTail);
}

// Files whose reads fail past their first bytes: listed with blank texts by the reader
// and the scan, their thumbnails dropped silently, nothing hangs.
TEST_F(ListTest, UnreadableFilesAreListedBlankAndGetNoThumbnail)
{
    FMemStorageClass* flaky = FindOrRegisterMemStorageClass(FWideString("flaky"));
    RawOptions o;
    o.props = {{"ISO", "100"}};
    const rawtest::Bytes raw = MakeRaw(o);
    for (const char* path : {"card/a.q7f", "card/b.q7f"})
        flaky->PutFile(FWideString(path), std::string(raw.begin(), raw.end()));
    flaky->SetReadFault(64);
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), FWideString("flaky://card/")));
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(ListName(list.m_pHead->m_usIso), " ");
    int done = 0;
    ASSERT_TRUE(list.RequestThumbnails(16, 16, &done, CountDone));
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(done, 0);
    ASSERT_TRUE(list.StartScan(GetIPEngineService(), FWideString("flaky://card/")));
    WaitForScan(list);
    EXPECT_EQ(list.GetCount(), 2);
    flaky->SetReadFault(-1);
}

TEST_F(ListTest, NamesWithAnyByteLinuxAllows)
{
    const std::vector<std::string> names = {"new\nline.q7f",        "100%.q7f",  "50%0041.q7f",
                                            "bad\xff\xfe.q7f",      "q?#:*.q7f", "sp ace.jpg",
                                            "\xc3\xa9t\xc3\xa9.q7f"};
    RawOptions o;
    for (const std::string& name : names)
        Write(name, name.ends_with(".jpg") ? MakeJpeg(40, 30) : MakeRaw(o));
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
    ASSERT_EQ(list.GetCount(), int(names.size()));
    ASSERT_TRUE(list.RequestThumbnails(16, 16, nullptr, nullptr));
    ASSERT_TRUE(DrainQueue(list));
    for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext) {
        EXPECT_NE(e->m_pThumbnail, nullptr) << ListName(e->m_usURL);
        EXPECT_TRUE(list.FindByURL(e->m_usURL) == e);
    }
    // Every name reaches its own file: locking one changes that file only.
    for (FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        e->m_bSelected = ListName(e->m_usFileName) == "100%.q7f";
    ASSERT_TRUE(list.LockSelected(true, nullptr, nullptr));
    ASSERT_TRUE(DrainQueue(list));
    for (const std::string& name : names)
        EXPECT_EQ((Permissions(m_pFolder->NativePath(name)) & 0200) == 0, name == "100%.q7f") << name;
}

TEST_F(ListTest, ThumbnailQueueStatesFilterAndCancel)
{
    RawOptions marked;
    marked.markBits = 1;
    PutRaw("a.q7f", marked);
    PutRaw("b.q7f");
    Write("c.q7f", rawtest::Bytes(400, 0x5A)); // no image: the request fails
    PutRaw("d.q7f", marked);
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));

    FImageFileList empty;
    int done = 0;
    EXPECT_FALSE(empty.RequestThumbnails(10, 10, &done, CountDone));
    EXPECT_EQ(empty.m_nThumbWidth, 0);
    EXPECT_EQ(empty.m_pfnThumbnailDone, nullptr);

    list.SetFilterMethod(2);
    ASSERT_TRUE(list.RequestThumbnails(32, 32, &done, CountDone));
    // Queued by the next call, under the filter of the request: a folder's ten thousand
    // requests would lengthen the tick that shows the folder.
    EXPECT_EQ(list.m_pFirstRequest, nullptr);
    EXPECT_TRUE(list.HasQueuedThumbnails());
    EXPECT_EQ(list.GetQueuedThumbnailCount(), 2);
    list.SetFilterMethod(1);
    ASSERT_TRUE(list.RequestThumbnails(32, 32, &done, CountDone));
    EXPECT_EQ(list.GetQueuedThumbnailCount(), 6);
    EXPECT_FALSE(list.m_pFirstRequest->IsPosted());
    ListPass(list);
    for (ThumbnailRequest* n = list.m_pFirstRequest; n != nullptr; n = n->m_pNext) {
        ASSERT_NE(n->m_pRequest, nullptr);
        EXPECT_NE(n->m_pRequest->m_Async.GetState(), int(kInitialized));
    }
    ASSERT_TRUE(DrainQueue(list));
    // Two requests each for a and d, one each for b; c failed silently.
    EXPECT_EQ(done, 5);
    for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        EXPECT_EQ(e->m_pThumbnail != nullptr, ListName(e->m_usFileName) != "c.q7f")
            << ListName(e->m_usFileName);

    // Cancelled while a manager works on it: the result is dropped, the old thumbnail kept.
    FIPMImage* old = list.m_pHead->m_pThumbnail;
    done = 0;
    ASSERT_TRUE(list.RequestThumbnails(20, 20, &done, CountDone));
    ListPass(list);
    list.CancelPending();
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(list.m_pHead->m_pThumbnail, old);
    EXPECT_EQ(list.m_pHead->m_nThumbCols, 32);
}

// Previews in the global cache that its eviction cannot take: those somebody holds.
int PinnedPreviews()
{
    FCache* cache = GetGlobalCache();
    const uint32_t limit = cache->GetSize();
    cache->SetSize(0);
    int pinned = 0;
    for (const FWideString& label : cache->GetLabels())
        pinned += ListName(label).find("-IPManagerPreview-") != std::string::npos ? 1 : 0;
    cache->SetSize(limit);
    return pinned;
}

// Every thumbnail's pin is gone once the engine's workers let go of the results they delivered,
// with no pass of the list meanwhile: nothing the list frees later holds one.
bool EngineLetGo()
{
    return WaitUntil([] { return PinnedPreviews() == 0; });
}

std::string Holders(const FImageFileList& list)
{
    std::string holders;
    for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        holders += e->m_pThumbnail != nullptr ? '#' : '.';
    return holders;
}

// A folder of thousands keeps only the thumbnails of the entries shown and near them: the
// others go back to the cache, which may then evict them for a development, and are asked
// again when the range comes back to them.
TEST_F(ListTest, OnlyTheShownRangeKeepsItsThumbnails)
{
    for (int i = 0; i < 12; ++i) {
        RawOptions o;
        o.markBits = i == 3 || i == 9 ? 1 : 0;
        PutRaw("s" + std::to_string(10 + i) + ".q7f", o);
    }
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
    list.SetShownRange({0, 4});
    int done = 0;
    ASSERT_TRUE(list.RequestThumbnails(32, 32, &done, CountDone));
    EXPECT_EQ(list.GetQueuedThumbnailCount(), 4);
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(Holders(list), "####........");
    EXPECT_EQ(done, 4);
    EXPECT_EQ(PinnedPreviews(), 4);
    // Every entry counts as asked at that size: a batch turns images that were never shown.
    for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        EXPECT_EQ(e->m_nThumbReqWidth, 32);

    // Scrolled on: what left gives its thumbnail back at once, what came is asked.
    list.SetShownRange({6, 10});
    EXPECT_EQ(Holders(list), "............");
    EXPECT_TRUE(EngineLetGo()) << PinnedPreviews() << " thumbnails stay pinned";
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(Holders(list), "......####..");

    // Moved on again before the queue was handed over: what left is never asked.
    done = 0;
    list.SetShownRange({8, 12});
    list.SetShownRange({0, 2});
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(Holders(list), "##..........");
    EXPECT_EQ(done, 2);

    // A view that names images it lacks is handed again those of the range the list holds:
    // not one outside the range, nor one it does not know.
    done = 0;
    const std::vector<FWideString> lacking = {list.m_pHead->m_usURL, list.m_pTail->m_usURL,
                                              FWideString("file:///nowhere/s10.q7f")};
    list.SetShownRange({0, 2, &lacking});
    EXPECT_EQ(done, 1);
    EXPECT_EQ(Holders(list), "##..........");

    // Only the marked shown: the two marked are now the first two visible, the rest let go.
    list.SetFilterMethod(2);
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(Holders(list), "...#.....#..");
    EXPECT_EQ(PinnedPreviews(), 2);
    list.Clear();
    EXPECT_TRUE(EngineLetGo()) << "a cleared list's entries are freed later, not their thumbnails: "
                               << PinnedPreviews() << " stay pinned";
}

TEST_F(ListTest, RemovingAnEntryDropsItsQueuedThumbnailsFirst)
{
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f"})
        PutRaw(name);
    int done = 0;
    {
        FImageFileList list;
        ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
        ASSERT_TRUE(list.RequestThumbnails(32, 32, &done, CountDone));
        ListPass(list); // handed over: some are now with managers
        list.Remove(list.m_pHead);
        ASSERT_TRUE(list.RequestThumbnails(32, 32, &done, CountDone)); // queued, never handed over
        list.Remove(list.m_pHead);
        ASSERT_TRUE(DrainQueue(list));
        EXPECT_EQ(done, 2);
        EXPECT_NE(list.m_pHead->m_pThumbnail, nullptr);
        // Destroyed with requests in progress: they are cancelled and waited for.
        ASSERT_TRUE(list.RequestThumbnails(32, 32, &done, CountDone));
        ListPass(list);
        list.Clear();
        EXPECT_EQ(list.GetCount(), 0);
        ASSERT_TRUE(list.RequestThumbnails(32, 32, &done, CountDone) == false);
        PutRaw("d.q7f");
        ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
        ASSERT_TRUE(list.RequestThumbnails(32, 32, &done, CountDone));
        ListPass(list);
    }
    EXPECT_EQ(done, 2);
}

struct StepLog {
    std::vector<std::string> steps;
    int refuseAt = -1;
    std::string refuseName;
    int sleepMs = 0;
};

bool Step(void* context, FImageFileListEntry* e)
{
    auto* log = static_cast<StepLog*>(context);
    log->steps.push_back(e != nullptr ? ListName(e->m_usFileName) : "(null)");
    if (log->sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(log->sleepMs));
    return int(log->steps.size()) != log->refuseAt;
}

bool Approve(void* context, FImageFileListEntry* e)
{
    auto* log = static_cast<StepLog*>(context);
    log->steps.push_back("ask " + ListName(e->m_usFileName));
    return ListName(e->m_usFileName) != log->refuseName;
}

// A view of ten thousand takes the list's run of visible entries instead of walking the
// chain: the run is the filtered chain, and a change of the chain withholds it until the next
// filter, so that no view ever sees an order or an entry the chain no longer has.
TEST(ListVisibleRun, IsTheFilteredChainOrNothing)
{
    FImageFileList list(nullptr);
    int made = 0;
    auto next = [&made] {
        const std::string name = "e" + std::to_string(made) + (made % 3 == 2 ? ".jpg" : ".q7f");
        return Make({.name = name.c_str(), .raw = made++ % 3 != 2});
    };
    for (int i = 0; i < 6; ++i)
        list.Append(next());
    EXPECT_EQ(list.GetVisibleEntries(), nullptr);
    list.SetBriOnly(true);
    auto walk = [&list] {
        std::vector<FImageFileListEntry*> visible;
        for (FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
            if (e->m_bVisible)
                visible.push_back(e);
        return visible;
    };
    ASSERT_NE(list.GetVisibleEntries(), nullptr);
    EXPECT_EQ(*list.GetVisibleEntries(), walk());
    EXPECT_EQ(list.GetVisibleEntries()->size(), 4u);

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"append", [&] { list.Append(next()); }},
        {"insert before", [&] { list.InsertBefore(next(), list.m_pHead->m_pNext); }},
        {"insert after", [&] { list.InsertAfter(next(), list.m_pHead); }},
        {"insert sorted", [&] { list.InsertSorted(next()); }},
        {"reverse", [&] { list.Reverse(); }},
        {"sort", [&] { list.Sort(1); }},
    };
    for (const Case& c : cases) {
        list.Refilter();
        c.change();
        EXPECT_EQ(list.GetVisibleEntries(), nullptr) << c.what;
        list.Refilter();
        ASSERT_NE(list.GetVisibleEntries(), nullptr) << c.what;
        EXPECT_EQ(*list.GetVisibleEntries(), walk()) << c.what;
    }
    // Removing and clearing filter again: the run follows at once.
    FImageFileListEntry* gone = list.GetVisibleEntries()->front();
    list.Remove(gone);
    ASSERT_NE(list.GetVisibleEntries(), nullptr);
    EXPECT_EQ(*list.GetVisibleEntries(), walk());
    list.Clear();
    ASSERT_NE(list.GetVisibleEntries(), nullptr);
    EXPECT_TRUE(list.GetVisibleEntries()->empty());
}

TEST(ListBatch, BudgetPerIdleAndARefusingStep)
{
    FImageFileList list(nullptr);
    for (int i = 0; i < 10; ++i)
        list.Append(Make({.name = ("e" + std::to_string(i) + ".q7f").c_str(), .selected = true}));
    StepLog log;
    log.sleepMs = 3;
    // Delete on entries whose files do not exist: each step still reports. (A delete or a lock
    // is written on a worker, and its report may come a call later.)
    ASSERT_TRUE(list.DeleteSelected(nullptr, nullptr, &log, Step));
    EXPECT_EQ(list.m_eBatch, kBatchDelete);
    std::vector<size_t> perIdle;
    while (list.IsBatchRunning()) {
        const size_t before = log.steps.size();
        ListPass(list);
        perIdle.push_back(log.steps.size() - before);
    }
    EXPECT_EQ(log.steps.size(), 10u);
    for (size_t n : perIdle)
        EXPECT_LE(n, 3u); // 3 ms each against 8 ms

    for (BatchKind kind : {kBatchDelete, kBatchLock}) {
        StepLog refusing;
        refusing.refuseAt = 2;
        ASSERT_TRUE(kind == kBatchLock ? list.LockSelected(true, &refusing, Step)
                                       : list.DeleteSelected(nullptr, nullptr, &refusing, Step));
        while (list.IsBatchRunning())
            ListPass(list);
        EXPECT_EQ(refusing.steps.size(), 2u) << kind;
        EXPECT_EQ(list.m_pBatchEntry, nullptr);
        EXPECT_EQ(list.m_pfnAfterEach, nullptr);
        EXPECT_FALSE(list.IsBatchChangeOut());
    }
    StepLog locks;
    ASSERT_TRUE(list.LockSelected(true, &locks, Step));
    while (list.IsBatchRunning())
        ListPass(list);
    EXPECT_EQ(locks.steps.size(), 10u);

    // Nothing to change, nothing selected, or no pool: no batch.
    for (FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        e->m_bMarked = true;
    EXPECT_FALSE(list.MarkSelected(reinterpret_cast<FIPEngineService*>(&list), true, &log, Step));
    EXPECT_FALSE(list.IsBatchRunning());
    EXPECT_FALSE(list.MarkSelected(nullptr, false, &log, Step));
    for (FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        e->m_bSelected = false;
    EXPECT_FALSE(list.LockSelected(true, &log, Step));
    EXPECT_FALSE(list.DeleteSelected(nullptr, nullptr, &log, Step));
    for (const FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        EXPECT_FALSE(e->m_bPending);
}

// A name at the file system's 255-byte limit is marked and rotated like any
// other; a file whose change cannot be written is handed to the caller once.
TEST_F(ListTest, BatchChangesReachLongNamesAndReportWhatWasNotWritten)
{
    const std::string longName = std::string(255 - 4, 'n') + ".q7f";
    for (const std::string& name : {std::string("a.q7f"), longName, std::string("blocked.q7f")})
        PutRaw(name);
    // A folder where the file's change record would go: nothing can write it.
    FWideString recordPath;
    ASSERT_TRUE(URLToNativePath(BribUndoURL(m_pFolder->URL("blocked.q7f")), recordPath));
    ASSERT_TRUE(std::filesystem::create_directory(ListName(recordPath)));
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
    ASSERT_TRUE(list.RequestThumbnails(32, 32, nullptr, nullptr));
    ASSERT_TRUE(DrainQueue(list));
    for (FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        e->m_bSelected = true;

    ASSERT_TRUE(list.MarkSelected(GetIPEngineService(), true, nullptr, nullptr));
    ASSERT_TRUE(DrainQueue(list));
    ASSERT_TRUE(list.RotateSelected(GetIPEngineService(), true, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(DrainQueue(list));
    const std::vector<FWideString> blocked = {m_pFolder->URL("blocked.q7f")};
    EXPECT_EQ(list.TakeUnwrittenChanges(), (std::vector<FWideString>{blocked[0], blocked[0]}));
    EXPECT_TRUE(list.TakeUnwrittenChanges().empty());

    for (const std::string& name : {std::string("a.q7f"), longName, std::string("blocked.q7f")}) {
        SCOPED_TRACE(name.size());
        FImageFileListEntry reread;
        reread.SetURL(m_pFolder->URL(name));
        ASSERT_TRUE(reread.GetProps(GetIPEngineService()));
        const bool written = name != "blocked.q7f";
        EXPECT_EQ(reread.m_bMarked, written);
        EXPECT_EQ(reread.m_nRotation, written ? 90 : 0);
    }
}

// Idles until the batch's change of its current file is out (asked of a worker or the engine):
// a call may end before asking when a loaded machine takes its time slice; once asked, only a
// later call takes the answer.
bool IdleUntilChangeOut(FImageFileList& list)
{
    return WaitUntil([&] { return list.IsBatchChangeOut(); }, [&] { ListPass(list); });
}

// A mark is an engine job answered on a later call: a refusing step stops the batch after the
// file in flight, and a lock lifted for a write comes back when the write ends, even when the
// list was cleared meanwhile.
TEST_F(ListTest, AMarkBatchStopsAfterTheFileInFlightAndPutsItsLockBack)
{
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f"})
        PutRaw(name);
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
    for (FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        e->m_bSelected = true;
    ASSERT_TRUE(list.FindByURL(m_pFolder->URL("a.q7f"))->SetLock(true));

    StepLog refusing;
    refusing.refuseAt = 1;
    ASSERT_TRUE(list.MarkSelected(GetIPEngineService(), true, &refusing, Step));
    EXPECT_TRUE(IdleUntilChangeOut(list));
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(refusing.steps, std::vector<std::string>{"a.q7f"});
    EXPECT_FALSE(list.IsBatchChangeOut());
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f"}) {
        FImageFileListEntry reread;
        reread.SetURL(m_pFolder->URL(name));
        ASSERT_TRUE(reread.GetProps(GetIPEngineService()));
        EXPECT_EQ(reread.m_bMarked, std::string(name) == "a.q7f") << name;
        EXPECT_EQ(reread.m_bLocked, std::string(name) == "a.q7f") << name;
    }
    EXPECT_TRUE(list.FindByURL(m_pFolder->URL("a.q7f"))->m_bLocked);

    ASSERT_TRUE(list.MarkSelected(GetIPEngineService(), false, nullptr, nullptr));
    ASSERT_TRUE(IdleUntilChangeOut(list));
    // The lock is lifted on a worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((Permissions(m_pFolder->NativePath("a.q7f")) & 0200) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Permissions(m_pFolder->NativePath("a.q7f")) & 0200, 0200);
    list.Clear();
    while (list.IsBatchChangeOut() && std::chrono::steady_clock::now() < deadline) {
        ListPass(list);
        std::this_thread::yield();
    }
    EXPECT_FALSE(list.IsBatchChangeOut());
    EXPECT_FALSE(list.IsBatchRunning());
    // Put back on a worker once the list has gone. The lift may end after the cancel did, so
    // its end still wants delivering, as the display loop goes on doing.
    while ((Permissions(m_pFolder->NativePath("a.q7f")) & 0200) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        ListPass(list);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Permissions(m_pFolder->NativePath("a.q7f")) & 0200, 0);
}

TEST_F(ListTest, MarkRotateAndDeleteBatchesOnFiles)
{
    FScopedEnv dataHome("XDG_DATA_HOME", m_pFolder->NativePath("data"));
    // A picture's turn is kept in the configuration folder.
    FScopedEnv configHome("XDG_CONFIG_HOME", m_pFolder->NativePath("config"));
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f", "d.q7f"})
        PutRaw(name);
    const rawtest::Bytes picture = MakeJpeg(40, 30);
    Write("e.jpg", picture);
    FImageFileList list;
    ASSERT_TRUE(list.ReadFolder(GetIPEngineService(), Folder()));
    for (FImageFileListEntry* e = list.m_pHead; e != nullptr; e = e->m_pNext)
        e->m_bSelected = true;

    StepLog marks;
    ASSERT_TRUE(list.MarkSelected(GetIPEngineService(), true, &marks, Step));
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(marks.steps, (std::vector<std::string>{"a.q7f", "b.q7f", "c.q7f", "d.q7f"}));
    list.Refilter();
    EXPECT_EQ(list.m_aCounts[kCountMarked].m_nCount, 4);
    EXPECT_FALSE(list.MarkSelected(GetIPEngineService(), true, &marks, Step));

    // Rotation needs a thumbnail request first; the refused image gets no step.
    ASSERT_TRUE(list.RequestThumbnails(32, 32, nullptr, nullptr));
    ASSERT_TRUE(DrainQueue(list));
    StepLog rotations;
    rotations.refuseName = "b.q7f";
    ASSERT_TRUE(list.RotateSelected(GetIPEngineService(), true, &rotations, Approve, &rotations, Step));
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(rotations.steps,
              (std::vector<std::string>{"ask a.q7f", "a.q7f", "ask b.q7f", "ask c.q7f", "c.q7f", "ask d.q7f",
                                        "d.q7f", "ask e.jpg", "e.jpg"}));
    EXPECT_EQ(list.FindByURL(m_pFolder->URL("a.q7f"))->m_nRotation, 90);
    EXPECT_EQ(list.FindByURL(m_pFolder->URL("b.q7f"))->m_nRotation, 0);
    // The picture turns without being written.
    const FImageFileListEntry* turned = list.FindByURL(m_pFolder->URL("e.jpg"));
    EXPECT_EQ(turned->m_nRotation, 90);
    EXPECT_EQ(turned->m_nCols, 30);
    EXPECT_EQ(turned->m_nThumbCols, 24);
    std::ifstream stored(m_pFolder->NativePath("e.jpg"), std::ios::binary);
    EXPECT_EQ(rawtest::Bytes(std::istreambuf_iterator<char>(stored), {}), picture);

    // Delete: asked before the file is touched; a refusal keeps file and entry; a locked
    // entry is not even a candidate.
    ASSERT_TRUE(list.FindByURL(m_pFolder->URL("c.q7f"))->SetLock(true));
    StepLog deletes;
    deletes.refuseName = "d.q7f";
    ASSERT_TRUE(list.DeleteSelected(&deletes, Approve, &deletes, Step));
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(deletes.steps, (std::vector<std::string>{"ask a.q7f", "(null)", "ask b.q7f", "(null)",
                                                       "ask d.q7f", "ask e.jpg", "(null)"}));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"c.q7f", "d.q7f"}));
    EXPECT_TRUE(m_pFolder->Exists("d.q7f"));
    EXPECT_FALSE(m_pFolder->Exists("a.q7f"));
    EXPECT_EQ(list.m_aCounts[kCountAll].m_nCount, 2);
    ExpectConsistentChain(list);

    // A delete that fails reports the entry itself and keeps it.
    std::filesystem::remove(m_pFolder->NativePath("d.q7f"));
    StepLog failing;
    ASSERT_TRUE(list.DeleteUnlockedRaw(nullptr, nullptr, &failing, Step));
    ASSERT_TRUE(DrainQueue(list));
    EXPECT_EQ(failing.steps, (std::vector<std::string>{"d.q7f"}));
    EXPECT_EQ(list.GetCount(), 2);
}

struct ScanHook {
    FImageFileList* list = nullptr;
    std::string removeFolder;
    int removeAfter = -1;
};

void OnScanProgress(void* context, int placed)
{
    auto* hook = static_cast<ScanHook*>(context);
    if (placed == hook->removeAfter)
        std::filesystem::remove_all(hook->removeFolder);
}

TEST_F(ListTest, ScanFillsTheListAndSurvivesAVanishingFolder)
{
    for (int i = 0; i < 30; ++i)
        PutRaw("f" + std::to_string(100 + i) + ".q7f");
    Write("bad.q7f", rawtest::Bytes(64, 1));
    FImageFileList list;
    ASSERT_TRUE(list.StartScan(GetIPEngineService(), Folder()));
    EXPECT_FALSE(list.StartScan(GetIPEngineService(), Folder()));
    WaitForScan(list);
    EXPECT_EQ(list.GetCount(), 31);
    EXPECT_EQ(list.m_aCounts[kCountVisible].m_nCount, 31);
    EXPECT_EQ(ListName(list.m_pHead->m_usFileName), "bad.q7f");
    EXPECT_TRUE(list.IsScanDone());

    // The folder disappears half way: the scan ends with what it could read.
    ScanHook hook;
    hook.removeFolder = m_pFolder->NativePath("");
    hook.removeAfter = 5;
    list.m_pfnScanProgress = OnScanProgress;
    list.m_pScanProgressContext = &hook;
    ASSERT_TRUE(list.StartScan(GetIPEngineService(), Folder()));
    WaitForScan(list);
    EXPECT_GE(list.GetCount(), 5);
    EXPECT_LE(list.GetCount(), 31);
    EXPECT_FALSE(list.ReadFolder(GetIPEngineService(), Folder()));
}

TEST_F(ListTest, TheScanAsksForManyFilesPropertiesAtOnce)
{
    WriteRaws(40);
    FakeIpPool pool;
    int mostWaiting = 0;
    pool.SetDefaultPlan(FFakeIpPlan::After(3).Filling([&](FIPManagerRequest& r) {
        mostWaiting = std::max(mostWaiting, pool.GetRunningCount());
        if (r.m_pImageProps == nullptr)
            r.m_pImageProps = new FPropList(nullptr, "ImageProps");
        r.m_pImageProps->SetInt("COLS", 640);
    }));
    FImageFileList list(pool.Service());
    ASSERT_TRUE(list.StartScan(pool.Service(), Folder()));
    WaitForScan(list);
    ASSERT_EQ(list.GetCount(), 40);
    EXPECT_EQ(pool.GetSubmissions().size(), 40u);
    EXPECT_EQ(list.m_pHead->m_nCols, 640);
    EXPECT_EQ(ListName(list.m_pHead->m_usFileName), "r100.q7f");
    ExpectConsistentChain(list);
    // One file at a time would leave every other manager idle.
    EXPECT_GT(mostWaiting, 1);
}

TEST_F(ListTest, DestroyingTheListStopsAndJoinsItsScan)
{
    for (int i = 0; i < 200; ++i)
        Write("f" + std::to_string(i) + ".q7f", MakeRaw(RawOptions{.previewCols = 0}));
    for (int round = 0; round < 3; ++round) {
        auto list = std::make_unique<FImageFileList>();
        ASSERT_TRUE(list->StartScan(GetIPEngineService(), Folder()));
        // The user-interface thread drives the same pool meanwhile.
        FImageFileListEntry entry;
        entry.SetURL(m_pFolder->URL("f1.q7f"));
        EXPECT_TRUE(entry.GetProps(GetIPEngineService()));
        list.reset();
    }
}

TEST_F(ListTest, TenThousandFilesReadSortedAndFiltered)
{
    RawOptions o;
    o.previewCols = 0;
    const rawtest::Bytes raw = MakeRaw(o);
    const rawtest::Bytes jpeg = MakeJpeg(8, 8);
    for (int i = 0; i < 10000; ++i)
        Write("img" + std::to_string((i * 7919) % 10000) + (i % 10 == 0 ? ".jpg" : ".q7f"),
              i % 10 == 0 ? jpeg : raw);
    FImageFileList list;
    ASSERT_TRUE(list.StartScan(GetIPEngineService(), Folder()));
    WaitForScan(list);
    ASSERT_EQ(list.GetCount(), 10000);
    ExpectConsistentChain(list);
    const std::vector<std::string> names = Names(list);
    EXPECT_EQ(names.front(), "img0.jpg");
    EXPECT_EQ(names.back(), "img9999.q7f");
    list.SetBriOnly(true);
    EXPECT_EQ(list.m_aCounts[kCountVisible].m_nCount, 9000);
    EXPECT_EQ(list.m_aCounts[kCountAll].m_nCount, 10000);
    list.SetSort(4, true);
    EXPECT_EQ(ListName(list.m_pHead->m_usExtension), "jpg");
    EXPECT_EQ(list.m_pHead->m_nVisibleIndex, -1);
    EXPECT_EQ(list.m_pTail->m_nVisibleIndex, 8999);
    ExpectConsistentChain(list);
}

TEST(ListScale, AClearedListIsEmptyAtOnceAndFreesItsEntriesOnLaterCalls)
{
    auto list = std::make_unique<FImageFileList>(nullptr);
    for (int i = 0; i < 20000; ++i)
        list->Append(Make({.name = ("n" + std::to_string(i) + ".q7f").c_str()}));
    const unsigned removals = list->GetRemovals();
    const std::weak_ptr<const void> life = list->GetLifeToken();
    list->Clear();
    // Whoever keeps entry pointers sees them gone at once, while the list lives on.
    EXPECT_EQ(list->m_pHead, nullptr);
    EXPECT_EQ(list->m_pTail, nullptr);
    EXPECT_EQ(list->m_aCounts[kCountAll].m_nCount, 0);
    EXPECT_NE(list->GetRemovals(), removals);
    EXPECT_FALSE(life.expired());
    // Freeing them is left to the calls that follow, a budget at a time.
    EXPECT_TRUE(list->HasClearedEntries());
    WaitUntil([&] { return !list->HasClearedEntries(); }, [&] { ListPass(*list); });
    EXPECT_FALSE(list->HasClearedEntries());

    // Cleared twice and destroyed before any call: the destructor frees them all.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 100; ++i)
            list->Append(Make({.name = ("m" + std::to_string(i) + ".q7f").c_str()}));
        list->Clear();
    }
    list.reset();
    EXPECT_TRUE(life.expired());
}

TEST(ListScale, HundredThousandEntriesInMemory)
{
    FImageFileList list(nullptr);
    for (int i = 0; i < 100000; ++i)
        list.Append(Make({.name = ("n" + std::to_string((i * 7919) % 100000) + ".q7f").c_str(),
                          .marked = i % 3 == 0,
                          .size = 3000000}));
    list.SetSort(1, false);
    EXPECT_EQ(ListName(list.m_pHead->m_usFileName), "n0.q7f");
    list.SetFilterMethod(2);
    EXPECT_EQ(list.m_aCounts[kCountVisible].m_nCount, 33334);
    EXPECT_EQ(list.m_aCounts[kCountAll].m_nBytes, 300000000000LL);
    list.SetReverseSort(true);
    EXPECT_EQ(ListName(list.m_pTail->m_usFileName), "n0.q7f");
    ExpectConsistentChain(list);
}

} // namespace
