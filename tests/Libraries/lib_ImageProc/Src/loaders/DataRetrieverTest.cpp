// The data retriever: extension routing, request errors, information results, cached
// frames and camera data, cancels, shared blocks and destruction during a load.

#include "LoaderTestFiles.h"
#include "LoaderTestSupport.h"

#include "FCache.h"
#include "FDataObject.h"
#include "FDataRetriever.h"
#include "FLatchStorageClass.h"
#include "FLoaderMailbox.h"
#include "FPropList.h"
#include "FWinThread.h"
#include "TestWait.h"

#include <array>

using namespace loadertest;

namespace
{

// Requests every loader of a test saw: [type][with a target or buffer].
std::array<std::array<int, 2>, 8> g_requests;
// Loaders made so far in a test, by index of their entry in the loader table. SetUp zeroes it
// together with the request counts, because these globals outlast each test's fixture.
std::array<int, 5> g_created;
// Runs before a request with a target or buffer reaches the loader.
std::function<void()> g_beforeLoad;

// Wraps a real loader, notes what the retriever asks of it and passes each call on unchanged.
// Counting happens before the request is forwarded, so a load that later fails or is cancelled is
// counted as well.
class CountingLoader final : public FILoader
{
public:
    explicit CountingLoader(FILoader* inner) : m_pInner(inner) {}

    // The inner loader goes first, through its own Destroy, and then the wrapper deletes itself.
    // The destructor is private, so a wrapper has to be made with new and ended by this call.
    void Destroy() override
    {
        m_pInner->Destroy();
        delete this;
    }
    void Idle() override { m_pInner->Idle(); }
    void Request(FLoaderRequest* req) override
    {
        // A picture load carries a target pixmap and a camera data load carries a buffer. A
        // request with neither only asks a question and is counted in column 0.
        const bool load = req->m_pTarget || req->GetBuffer();
        // The check keeps the index inside the eight rows of g_requests. A type outside them goes
        // uncounted but still reaches the inner loader.
        if (req->m_eType >= 0 && req->m_eType < 8)
            ++g_requests[size_t(req->m_eType)][load ? 1 : 0];
        // The hook runs on the thread that called Request, after the retriever's preceding queries
        // and before the load is posted. A test that closes the latch here holds only the load's
        // reads. Closed any earlier, the latch would catch the identity query, which reads on the
        // test's own thread, and the test would stand still before it could open it.
        if (load && g_beforeLoad)
            g_beforeLoad();
        m_pInner->Request(req);
    }
    bool IsHolding(const FLoaderRequest& req) override { return m_pInner->IsHolding(req); }
    void Abandon(FLoaderRequest& req, std::function<void()> release) override
    {
        m_pInner->Abandon(req, std::move(release));
    }

private:
    ~CountingLoader() override = default;
    // Owned by the wrapper and let go in Destroy, so no smart pointer holds it.
    FILoader* m_pInner;
};

// The factory and the entry number are template arguments because the table takes a plain function
// pointer, which can't carry captured values. Each pair becomes a function of its own: entries 1
// and 2 both make TIFF loaders, yet they count in separate slots.
template <FLoaderFactory Factory, int Entry>
FILoader* Counting()
{
    ++g_created[Entry];
    return new CountingLoader(Factory());
}

// Starts from the default table and swaps only the factories, so the tests go through the default
// matching of extensions. The fixed indices rely on the default table having at least five entries
// in this order: raw, two for TIFF, two for JPEG.
std::vector<FLoaderTableEntry> CountingTable()
{
    std::vector<FLoaderTableEntry> table = GetDefaultLoaderTable();
    table[0].m_pfnFactory = &Counting<&CreateBRIbLoader, 0>;
    table[1].m_pfnFactory = &Counting<&CreateTiffLoader, 1>;
    table[2].m_pfnFactory = &Counting<&CreateTiffLoader, 2>;
    table[3].m_pfnFactory = &Counting<&CreateJPEGLoader, 3>;
    table[4].m_pfnFactory = &Counting<&CreateJPEGLoader, 4>;
    return table;
}

// Lets a unique_ptr end the retriever through ReleaseDataRetriever, so that a test can choose the
// moment of destruction with reset().
struct RetrieverDeleter {
    void operator()(FIDataRetriever* retriever) const { ReleaseDataRetriever(retriever); }
};
using RetrieverPtr = std::unique_ptr<FIDataRetriever, RetrieverDeleter>;

class DataRetrieverTest : public FEngineTest
{
protected:
    // The hook and counters are cleared and both files are in place before the retriever is made,
    // so nothing from an earlier test shows up in the counts. r.bri has the default preview of 16
    // x 8, and r.jpg is a colour picture of 32 x 16.
    void SetUp() override
    {
        FEngineTest::SetUp();
        g_requests = {};
        g_created = {};
        g_beforeLoad = nullptr;
        UseLatchForMemFiles();
        PutFile("r.bri", MakeRaw({}));
        PutFile("r.jpg", MakeJPEG(32, 16, false));
        m_pRetriever.reset(CreateDataRetriever(CountingTable()));
    }

    void TearDown() override
    {
        // The retriever goes before the base fixture is torn down, since its loaders may still be
        // at work on the fixture's files. In tests that have already reset it, this does nothing.
        m_pRetriever.reset();
        g_beforeLoad = nullptr;
        FEngineTest::TearDown();
    }

    // Sends the request and ticks the retriever until it is final.
    void Run(FDataRetrieverRequest& req)
    {
        // A request may be final when this call returns, as on a cache hit, and then the wait
        // below ends at once. Otherwise the ticks are needed: a finished load becomes the
        // request's result only when Idle looks at it.
        m_pRetriever->Request(&req);
        EXPECT_TRUE(TickUntil([&] { return !req.m_Async.IsInProgress(); }, [&] { m_pRetriever->Idle(); }));
    }

    // Fills in a request without sending it. The sub-kind selects the question or the data within
    // the kind. The argument goes in as the image index, and for some questions the same field
    // brings the answer back.
    static FDataRetrieverRequest Make(const FWideString& url, int kind, intptr_t subKind, intptr_t arg = 0)
    {
        FDataRetrieverRequest req;
        req.m_usFileName = url;
        req.m_eKind = kind;
        req.m_iSubKind = subKind;
        req.m_iArg = arg;
        return req;
    }

    RetrieverPtr m_pRetriever;
};

// The ldrmem files named here are never put in place, so a request that finds its loader may still
// fail. The test therefore looks at which factory ran and not at how the request ended.
TEST_F(DataRetrieverTest, ExtensionPicksTheEntryIgnoringCase)
{
    struct Case {
        const char* m_pszURL;
        int m_iEntry; // -1: no loader
    };
    // The names without a dot show that the letters alone are not enough: "jpg" finds no loader,
    // while ".xxx", with nothing before its dot, finds entry 0.
    const Case cases[] = {
        {"ldrmem://a.JPG", 3},
        {"ldrmem://a.jpeg", 4},
        {"ldrmem://.xxx", 0},
        {"ldrmem://a.Q7F", 0},
        {"ldrmem://a.bri", 0},
        {"ldrmem://a.tif", 1},
        {"ldrmem://a.TIFF", 2},
        {"ldrmem://a.png", -1},
        {"jpg", -1},
        {"g", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pszURL);
        // Taken before each request so that a refused name can be shown to have made no loader at
        // all.
        const std::array<int, 5> before = g_created;
        FDataRetrieverRequest req = Make(FWideString(c.m_pszURL), kRetrieveInfo, kInfoImageCount);
        Run(req);
        if (c.m_iEntry < 0) {
            EXPECT_EQ(req.m_Async.GetErrorCode(), kErrUnsupported);
            EXPECT_EQ(ErrorText(req.m_Async), "File type not supported.");
            EXPECT_EQ(g_created, before);
            continue;
        }
        // Each entry makes its loader once.
        EXPECT_EQ(g_created[size_t(c.m_iEntry)], 1);
    }
    // Seven of the eleven names find a loader, but only five loaders exist at the end: .xxx, .Q7F
    // and .bri all went to the one made for entry 0.
    EXPECT_EQ(g_created, (std::array<int, 5>{1, 1, 1, 1, 1}));
}

// The texts tell which layer refused. The first five cases end in the retriever itself, on the
// kind, the sub-kind or the extension. The last passes all of those checks and is turned down by
// the TIFF loader, whose error reaches the caller unchanged.
TEST_F(DataRetrieverTest, RequestsItCannotTakeAreRefusedWithTheirTexts)
{
    struct Case {
        const char* m_pszURL;
        int m_iKind;
        intptr_t m_iSubKind;
        int m_iError;
        const char* m_pszText;
    };
    const Case cases[] = {
        {"ldrmem://r.bri", 3, 0, kErrInvalid, "FDataRetriever:Request unknown request"},
        {"ldrmem://r.bri", kRetrieveInfo, 6, kErrInvalid,
         "FDataRetriever:HandleInfoRequest unknown info request"},
        {"ldrmem://r.bri", kRetrieveData, 3, kErrInvalid,
         "FDataRetriever:HandleDataRequest unknown data request"},
        {"ldrmem://r.png", kRetrieveData, 0, kErrUnsupported, "File type not supported."},
        {"ldrmem://r.png", kRetrieveModify, 0, kErrUnsupported,
         "FDataRetriever::priHandleModifyRequest: File type not supported."},
        {"ldrmem://r.tif", kRetrieveModify, 0, kErrInvalid, "TiffLoader:HandleRequest - invalid request."},
    };
    // The modify case for r.tif gets as far as the loader, so this file has to exist. r.png can
    // stay absent because its extension is refused first.
    PutFile("r.tif", MakeTiff(8, 8));
    FPropList changes(nullptr, "changes");
    // A picture takes no mark (its turn is kept beside it).
    changes.AddProp("MARKBITS", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pszText);
        FDataRetrieverRequest req = Make(FWideString(c.m_pszURL), c.m_iKind, c.m_iSubKind);
        if (c.m_iKind == kRetrieveModify)
            req.SetChanges(&changes);
        Run(req);
        EXPECT_EQ(req.m_Async.GetState(), kError);
        EXPECT_EQ(req.m_Async.GetErrorCode(), c.m_iError);
        EXPECT_EQ(ErrorText(req.m_Async), c.m_pszText);
    }
}

TEST_F(DataRetrieverTest, InformationComesBackInTheRequest)
{
    const FWideString url = MemURL("r.bri");
    FDataRetrieverRequest count = Make(url, kRetrieveInfo, kInfoImageCount);
    Run(count);
    // The count overwrites m_iArg, the field that holds the image index on the way in, so a
    // request has to be filled in anew before it is used again.
    EXPECT_EQ(count.m_iArg, 1);

    FDataRetrieverRequest image = Make(url, kRetrieveInfo, kInfoImage, 0);
    Run(image);
    // The four results are columns, rows, image kind and pixel type, here those of the 16 x 8
    // preview.
    EXPECT_EQ(image.m_aiResult[0], 16);
    EXPECT_EQ(image.m_aiResult[1], 8);
    EXPECT_EQ(image.m_aiResult[2], kImageKindPreview);
    EXPECT_EQ(image.m_aiResult[3], FPixmap::PIXEL_24_RGB);

    FDataRetrieverRequest camfile = Make(url, kRetrieveInfo, kInfoCamfile);
    Run(camfile);
    EXPECT_EQ(camfile.m_Async.GetState(), kCompleted);
    // The size comes back in m_iArg and the kind in the first result. They are the same 64 bytes
    // and kind 1 that the cached camera data reports in a later test.
    EXPECT_EQ(camfile.m_iArg, 64);
    EXPECT_EQ(camfile.m_aiResult[0], 1);

    FPropList list(nullptr, "props");
    FDataRetrieverRequest props = Make(url, kRetrieveInfo, kInfoProperties);
    props.SetList(&list);
    Run(props);
    EXPECT_EQ(list.GetString(FWideString("UNIQUEID"), FWideString()), "0F2031425364758697A8B9CADBECFD0E");

    FPropList changes(nullptr, "changes");
    changes.AddProp("ROTATION", "+90");
    FDataRetrieverRequest modify = Make(url, kRetrieveModify, 0);
    modify.SetChanges(&changes);
    Run(modify);
    EXPECT_EQ(modify.m_Async.GetState(), kCompleted);
}

// Counts what each of two equal requests costs. The first asks for the identity, asks for the
// image's description without a target and then loads, which makes one of each. The second asks
// for the identity again, finds the block in the cache and stops there, so the totals are two
// identity queries, one description and one load.
TEST_F(DataRetrieverTest, RepeatedFrameComesFromTheCacheWithoutASecondLoad)
{
    for (const char* name : {"r.bri", "r.jpg"}) {
        SCOPED_TRACE(name);
        // Cleared for each file, because the totals checked below are those of one file's two
        // requests.
        g_requests = {};
        const FWideString url = MemURL(name);
        FDataRetrieverRequest first = Make(url, kRetrieveData, kDataImage, 0);
        Run(first);
        ASSERT_EQ(first.m_Async.GetState(), kCompleted) << ErrorText(first.m_Async);
        FIDataObject* handle = first.GetDataObject();
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->GetKind(), 0);
        EXPECT_EQ(handle->GetImageKind(), kImageKindPreview);
        FPixmap* pixmap = handle->GetImagePixmapPtr();
        if (std::string(name) == "r.bri") {
            // The last byte of the picture: row 7 of 8, and byte 47 of the 48 in a row of 16
            // pixels with three bytes each. Only the raw file is compared byte for byte, as JPEG
            // does not keep exact values.
            EXPECT_EQ(pixmap->GetRowAddress(7)[47], PreviewByte(47, 7));
        }
        EXPECT_EQ(g_requests[kLoaderImage][1], 1);

        FDataRetrieverRequest second = Make(url, kRetrieveData, kDataImage, 0);
        m_pRetriever->Request(&second);
        // Complete within the request itself, after only the identity query.
        EXPECT_EQ(second.m_Async.GetState(), kCompleted);
        // The same pixmap address shows that both handles stand for one cached block and not for
        // two equal copies. The first handle is held until after this check, which keeps that
        // block alive.
        EXPECT_EQ(second.GetDataObject()->GetImagePixmapPtr(), pixmap);
        EXPECT_EQ(g_requests[kLoaderImage][0], 1);
        EXPECT_EQ(g_requests[kLoaderImage][1], 1);
        EXPECT_EQ(g_requests[kLoaderUniqueID][0], 2);
        second.GetDataObject()->Release();
        handle->Release();
    }
}

TEST_F(DataRetrieverTest, CameraDataIsCachedWithItsKindAndBytes)
{
    FDataRetrieverRequest req = Make(MemURL("r.bri"), kRetrieveData, kDataCamfile);
    Run(req);
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << ErrorText(req.m_Async);
    FIDataObject* handle = req.GetDataObject();
    EXPECT_EQ(handle->GetKind(), 1);
    EXPECT_EQ(handle->GetCamfileKind(), 1);
    ASSERT_EQ(handle->GetCamfileSize(), 64);
    // The last byte also shows that the whole buffer was filled: 63 * 13 is 819, which leaves 51
    // in eight bits.
    EXPECT_EQ(static_cast<uint8_t*>(handle->GetCamfileData())[63], uint8_t(63 * 13));
    EXPECT_EQ(handle->GetImagePixmapPtr(), nullptr);
    handle->Release();

    // The raw file holds camera data of one kind only. Asking for the other kind ends in an error
    // with no data object, so there is nothing to release.
    FDataRetrieverRequest camb = Make(MemURL("r.bri"), kRetrieveData, kDataCAMbCamfile);
    Run(camb);
    EXPECT_EQ(camb.m_Async.GetErrorCode(), kErrMissingImage);
    EXPECT_EQ(camb.GetDataObject(), nullptr);
}

// A cancel set once stays set however often the retriever idles; the load ends
// cancelled, leaves its block unloaded, and the next request loads it again.
TEST_F(DataRetrieverTest, CancelIsNeverLostAndACancelledFrameLoadsAgain)
{
    RawOptions options;
    options.previewCols = 64;
    options.previewRows = 64;
    PutFile("big.bri", MakeRaw(options));
    // Closed from the hook, so the queries before the load still get through and Request returns
    // with the load held on its own thread.
    g_beforeLoad = [] { GetLatchStorageClass().CloseLatch(); };
    FDataRetrieverRequest req = Make(LatchURL("big.bri"), kRetrieveData, kDataImage, 0);
    m_pRetriever->Request(&req);
    ASSERT_EQ(req.m_Async.GetState(), kInProgress);
    req.m_Async.RequestCancel();
    for (int i = 0; i < 5; ++i) {
        m_pRetriever->Idle();
        EXPECT_TRUE(req.m_Async.IsCancelRequested());
    }
    // The hook has to go before the second request below. Otherwise that load would close the
    // latch again and Run would wait for it in vain.
    g_beforeLoad = nullptr;
    GetLatchStorageClass().OpenLatch();
    ASSERT_TRUE(TickUntil([&] { return !req.m_Async.IsInProgress(); }, [&] { m_pRetriever->Idle(); }));
    EXPECT_EQ(req.m_Async.GetState(), kCancelled);
    EXPECT_TRUE(req.m_Async.IsCancelRequested());
    EXPECT_EQ(req.GetDataObject(), nullptr);

    FDataRetrieverRequest again = Make(LatchURL("big.bri"), kRetrieveData, kDataImage, 0);
    Run(again);
    EXPECT_EQ(again.m_Async.GetState(), kCompleted);
    // Two loads: the cancelled one and its repeat. A count of one would mean that the block left
    // by the cancelled load had been handed out as if it were filled.
    EXPECT_EQ(g_requests[kLoaderImage][1], 2);
    again.GetDataObject()->Release();
}

// The retriever says it waits only while its load runs on the loader's thread: it stops
// saying so once the load ends, before its own Idle has looked, and a cancel ends it too.
TEST_F(DataRetrieverTest, WaitingOnALoadLastsWhileTheLoaderWorks)
{
    RawOptions options;
    options.previewCols = 64;
    options.previewRows = 64;
    PutFile("wait.bri", MakeRaw(options));
    FDataRetrieverRequest info = Make(LatchURL("wait.bri"), kRetrieveInfo, kInfoImageCount);
    Run(info);
    EXPECT_FALSE(m_pRetriever->IsWaitingOnLoad());
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        // Shrinking the cache to nothing and back drops the frame that the first pass loaded. With
        // it still cached, the second pass would complete inside Request and there would be no
        // load to watch.
        GetGlobalCache()->SetSize(0);
        GetGlobalCache()->SetSize(FCache::kDefaultLimit);
        g_beforeLoad = [] { GetLatchStorageClass().CloseLatch(); };
        FDataRetrieverRequest req = Make(LatchURL("wait.bri"), kRetrieveData, kDataImage, 0);
        m_pRetriever->Request(&req);
        ASSERT_EQ(req.m_Async.GetState(), kInProgress);
        // Waits until the load thread really stands at the latch, so the next check sees a load at
        // work and not one about to start.
        ASSERT_TRUE(GetLatchStorageClass().WaitForWaitingReads(1, kHangBound));
        EXPECT_TRUE(m_pRetriever->IsWaitingOnLoad());
        if (cancel) {
            req.m_Async.RequestCancel();
            EXPECT_FALSE(m_pRetriever->IsWaitingOnLoad());
        }
        g_beforeLoad = nullptr;
        GetLatchStorageClass().OpenLatch();
        if (!cancel) {
            // The tick does nothing on purpose. With no Idle in between, only the end of the load
            // itself can change the answer.
            EXPECT_TRUE(TickUntil([&] { return !m_pRetriever->IsWaitingOnLoad(); }, [] {}));
        }
        // In both passes the request is still open here, though the retriever no longer waits.
        // Only the Idle calls that follow bring it to its final state.
        EXPECT_EQ(req.m_Async.GetState(), kInProgress);
        ASSERT_TRUE(TickUntil([&] { return !req.m_Async.IsInProgress(); }, [&] { m_pRetriever->Idle(); }));
        EXPECT_FALSE(m_pRetriever->IsWaitingOnLoad());
        if (req.GetDataObject() != nullptr)
            req.GetDataObject()->Release();
    }
}

TEST_F(DataRetrieverTest, SecondRequestWhileOneIsCurrentIsBusy)
{
    g_beforeLoad = [] { GetLatchStorageClass().CloseLatch(); };
    FDataRetrieverRequest first = Make(LatchURL("r.bri"), kRetrieveData, kDataImage, 0);
    m_pRetriever->Request(&first);
    ASSERT_EQ(first.m_Async.GetState(), kInProgress);
    // An image count would be read on this thread and stand at the closed latch if it were let
    // through. It comes back at once because the retriever refuses it while the first request is
    // current.
    FDataRetrieverRequest second = Make(LatchURL("r.bri"), kRetrieveInfo, kInfoImageCount);
    m_pRetriever->Request(&second);
    EXPECT_EQ(second.m_Async.GetErrorCode(), kErrBusy);
    EXPECT_EQ(ErrorText(second.m_Async), "FDataRetriever");
    GetLatchStorageClass().OpenLatch();
    ASSERT_TRUE(TickUntil([&] { return !first.m_Async.IsInProgress(); }, [&] { m_pRetriever->Idle(); }));
    EXPECT_EQ(first.m_Async.GetState(), kCompleted);
    first.GetDataObject()->Release();
}

// A block another retriever is still loading is waited for, never loaded twice.
TEST_F(DataRetrieverTest, BlockBeingLoadedElsewhereIsWaitedFor)
{
    // The label has to equal the one the retriever builds from the URL and the file's identity, or
    // it would not find this block and would start a load of its own.
    const FWideString url = MemURL("r.bri");
    FWideString label(url);
    label += "-0F2031425364758697A8B9CADBECFD0E-FileImage-0";
    FCacheObject* block =
        NewFrameBlock(*GetGlobalCache(), label, kImageKindPreview, FPixmap::PIXEL_24_RGB, 16, 8);
    ASSERT_NE(block, nullptr);
    // The test plays the other retriever: it marks the block as being loaded and later completes
    // it by hand.
    FAsyncStatus* status = GetBlockLoadStatus(*block, 0);
    status->SetState(kInProgress);

    FDataRetrieverRequest req = Make(url, kRetrieveData, kDataImage, 0);
    m_pRetriever->Request(&req);
    for (int i = 0; i < 3; ++i)
        m_pRetriever->Idle();
    EXPECT_EQ(req.m_Async.GetState(), kInProgress);
    EXPECT_EQ(g_requests[kLoaderImage][1], 0);
    EXPECT_TRUE(m_pRetriever->IsWaitingOnLoad());
    // The wait ends with the block's status, but the request completes only at the next Idle. The
    // load count stays at zero, so the block is handed out although this retriever never filled
    // it.
    status->Complete();
    EXPECT_FALSE(m_pRetriever->IsWaitingOnLoad());
    m_pRetriever->Idle();
    EXPECT_EQ(req.m_Async.GetState(), kCompleted);
    EXPECT_EQ(g_requests[kLoaderImage][1], 0);
    req.GetDataObject()->Release();

    // A waiter that goes away leaves the loading retriever's status alone.
    status->SetState(kInProgress);
    FDataRetrieverRequest waiter = Make(url, kRetrieveData, kDataImage, 0);
    m_pRetriever->Request(&waiter);
    // Destroying the waiting retriever cancels its own request. The block's status must stay in
    // progress, because it tells of a load that someone else is still running.
    m_pRetriever.reset();
    EXPECT_EQ(waiter.m_Async.GetState(), kCancelled);
    EXPECT_EQ(status->GetState(), kInProgress);
    // The test's own reference goes last, since the status read above was obtained from this
    // block.
    block->Release();
}

// Destroying the retriever while its load is held: bounded by the retriever's and the
// loader's waits, the stray load finishes later into memory that is still its own.
TEST_F(DataRetrieverTest, DestructionDuringABlockedLoadIsBounded)
{
    g_beforeLoad = [] { GetLatchStorageClass().CloseLatch(); };
    FDataRetrieverRequest req = Make(LatchURL("r.bri"), kRetrieveData, kDataImage, 0);
    m_pRetriever->Request(&req);
    ASSERT_EQ(req.m_Async.GetState(), kInProgress);
    // Makes sure the destructor meets a load that is stuck in a read. Without this wait the load
    // might not have begun to read.
    ASSERT_TRUE(GetLatchStorageClass().WaitForWaitingReads(1, kHangBound));

    const auto start = std::chrono::steady_clock::now();
    m_pRetriever.reset();
    // The limit below is 9 and 45 waits of 109 ms, together 5.886 s, plus 20 s of slack: about
    // 25.9 s.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Bounded, not exact: the waits are sleeps, which a loaded machine stretches.
    EXPECT_LT(seconds, 9 * 0.109 + 45 * 0.109 + 20.0);
    // The request is final although its load is still held at the latch. It lives on this test's
    // stack, so the stray load must not touch it from here on.
    EXPECT_EQ(req.m_Async.GetState(), kCancelled);
    EXPECT_TRUE(Trace().Contains("~FDataRetriever(): load request still busy in destructor."));
    EXPECT_TRUE(Trace().Contains("~FDataRetriever: Current request still active in destructor\n"));
    EXPECT_TRUE(Trace().Contains("BRIbLoader::~BRIbLoader: load thread failed to exit!\n"));

    g_beforeLoad = nullptr;
    // Opening the latch lets the stray load run out. The test stays until no loader thread is
    // left, so that none runs on into the next test.
    GetLatchStorageClass().OpenLatch();
    EXPECT_TRUE(
        TickUntil([] { return FLoaderMailbox::GetRunningThreadCount() == 0; }, [] { SleepMilliseconds(5); }));
}

} // namespace
