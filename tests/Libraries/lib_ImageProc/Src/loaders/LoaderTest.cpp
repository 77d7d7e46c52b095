// The loader pattern: which requests are answered, run on the caller's thread, posted
// to the load thread or refused; image loads; the exception-to-status table.

#include "LoaderTestFiles.h"
#include "LoaderTestSupport.h"

#include "FException.h"
#include "FJPEGImageReader.h"
#include "FLatchStorageClass.h"
#include "FLoaderMailbox.h"
#include "FPropList.h"
#include "FWinThread.h"
#include "HostileTiff.h"
#include "RawTestFolder.h"
#include "TestWait.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace loadertest;

namespace
{

// The four ways a request can go, told apart by two things: whether it reads the file, and whose
// thread does the reading. Answered and Refused both return without a read and differ only in the
// state they leave.
enum class Route { Answered, Sync, Posted, Refused };

// One loader under test. The name is the one the loader puts at the front of its error texts and
// gives alone when it is busy. The file is one that LoaderTest writes and that the loader can
// read.
struct LoaderKind {
    const char* m_pszName;
    FLoaderFactory m_pfnFactory;
    const char* m_pszFile;
};

const LoaderKind kJPEG{"JPEGLoader", &CreateJPEGLoader, "t.jpg"};
const LoaderKind kTiff{"TiffLoader", &CreateTiffLoader, "t.tif"};
const LoaderKind kRaw{"BRIbLoader", &CreateBRIbLoader, "t.bri"};

// Targets start filled with 0xEE; a decoded gradient leaves few of those.
bool IsWritten(const OwnedPixmap& target)
{
    const auto untouched = std::count(target.m_bytes.begin(), target.m_bytes.end(), uint8_t(0xEE));
    // Fewer than an eighth of the bytes may still hold the fill value. With packed rows, a target
    // of 64 x 32 in 24 bits has 6144 bytes, so up to 767 may be left. The smallest target here, 4
    // x 2 with 24 bytes, may keep two. Some allowance is needed because a decoded pixel can happen
    // to be 0xEE.
    return untouched < std::ptrdiff_t(target.m_bytes.size() / 8);
}

// Gives every test a good JPEG, TIFF and raw file. All three show a picture of 64 x 32, so one
// size of target fits whichever loader a test picks.
class LoaderTest : public FEngineTest
{
protected:
    void SetUp() override
    {
        FEngineTest::SetUp();
        UseLatchForMemFiles();
        PutFile("t.jpg", MakeJPEG(64, 32, false));
        PutFile("t.tif", MakeTiff(64, 32));
        RawOptions raw;
        raw.previewCols = 64;
        raw.previewRows = 32;
        PutFile("t.bri", MakeRaw(raw));
    }
};

// One request and what becomes of it. The state and error are the final ones, after a posted load
// has ended, and not those at the return of Request. The text is compared only where the state is
// an error.
struct RouteCase {
    const LoaderKind* m_pKind;
    int m_iType;
    bool m_bTarget;
    Route m_route;
    int m_iState;
    int m_iError;
    const char* m_pszText;
};

// The target decides for images: with one the load is posted, without one only the description is
// read, on the caller's thread. Raw camera data is posted even without a target. Modify on a JPEG
// or TIFF counts as Sync and not Refused, because the file is read before the loader says no; its
// text names HandleRequest where an early refusal names Request. Types 7 and -1 lie outside the
// known ones on either side.
const RouteCase kRouteCases[] = {
    {&kJPEG, kLoaderImageCount, false, Route::Answered, kCompleted, 0, ""},
    {&kJPEG, kLoaderImage, true, Route::Posted, kCompleted, 0, ""},
    {&kJPEG, kLoaderImage, false, Route::Sync, kCompleted, 0, ""},
    {&kJPEG, kLoaderCamfile, false, Route::Refused, kError, 2,
     "JPEGLoader:Request - jpegs don't have camfiles."},
    {&kJPEG, kLoaderCAMbCamfile, false, Route::Refused, kError, 2, "JPEGLoader:Request - invalid request."},
    {&kJPEG, kLoaderProperties, false, Route::Sync, kCompleted, 0, ""},
    {&kJPEG, kLoaderModify, false, Route::Sync, kError, 2, "JPEGLoader:HandleRequest - invalid request."},
    {&kJPEG, kLoaderUniqueID, false, Route::Sync, kCompleted, 0, ""},
    {&kJPEG, 7, false, Route::Refused, kError, 2, "JPEGLoader:Request - invalid request."},
    {&kTiff, kLoaderImageCount, false, Route::Sync, kCompleted, 0, ""},
    {&kTiff, kLoaderImage, true, Route::Posted, kCompleted, 0, ""},
    {&kTiff, kLoaderImage, false, Route::Sync, kCompleted, 0, ""},
    {&kTiff, kLoaderCamfile, false, Route::Sync, kCompleted, 0, ""},
    {&kTiff, kLoaderCAMbCamfile, false, Route::Refused, kError, 2, "TiffLoader:Request - invalid request."},
    {&kTiff, kLoaderProperties, false, Route::Sync, kCompleted, 0, ""},
    {&kTiff, kLoaderModify, false, Route::Sync, kError, 2, "TiffLoader:HandleRequest - invalid request."},
    {&kTiff, kLoaderUniqueID, false, Route::Sync, kCompleted, 0, ""},
    {&kTiff, 7, false, Route::Refused, kError, 2, "TiffLoader:Request - invalid request."},
    {&kRaw, kLoaderImageCount, false, Route::Sync, kCompleted, 0, ""},
    {&kRaw, kLoaderImage, true, Route::Posted, kCompleted, 0, ""},
    {&kRaw, kLoaderImage, false, Route::Sync, kCompleted, 0, ""},
    {&kRaw, kLoaderCamfile, false, Route::Posted, kCompleted, 0, ""},
    {&kRaw, kLoaderCAMbCamfile, false, Route::Posted, kError, 3,
     "BRIbLoader:LoadCamfile - no camfile of the requested type found."},
    {&kRaw, kLoaderProperties, false, Route::Sync, kCompleted, 0, ""},
    {&kRaw, kLoaderModify, false, Route::Sync, kCompleted, 0, ""},
    {&kRaw, kLoaderUniqueID, false, Route::Sync, kCompleted, 0, ""},
    {&kRaw, 7, false, Route::Refused, kError, 2, "BRIbLoader:Request - invalid request."},
    {&kRaw, -1, false, Route::Refused, kError, 2, "BRIbLoader:Request - invalid request."},
};

class LoaderRouteTest : public LoaderTest, public ::testing::WithParamInterface<RouteCase>
{
};

// With the latch closed: an answered or refused request returns without reading; a
// synchronous one is held in the caller's own call; a posted one returns in progress
// while its read is held on the load thread.
TEST_P(LoaderRouteTest, RequestIsRoutedAsTheTableSays)
{
    const RouteCase& c = GetParam();
    SCOPED_TRACE(std::string(c.m_pKind->m_pszName) + " type " + std::to_string(c.m_iType));
    LoaderPtr loader(c.m_pKind->m_pfnFactory());
    ASSERT_TRUE(loader);
    // Serves two purposes. Properties and identity write into it, while modify reads it as the
    // changes to make. MARKBITS is a change the raw loader accepts and the other two refuse.
    FPropList list(nullptr, "list");
    list.AddProp("MARKBITS", "3");
    OwnedPixmap target(FPixmap::PIXEL_24_RGB, 64, 32);
    FLoaderRequest req;
    req.m_usFileURL = LatchURL(c.m_pKind->m_pszFile);
    req.m_eType = c.m_iType;
    // Without a list, properties and identity would end in the error for a null list instead of
    // showing their route.
    if (c.m_iType == kLoaderProperties || c.m_iType == kLoaderModify || c.m_iType == kLoaderUniqueID)
        req.SetList(&list);
    if (c.m_bTarget)
        req.m_pTarget = target.m_pPixmap.get();

    FLatchStorageClass& latch = GetLatchStorageClass();
    // Closed before the caller starts, so that even its first read is held.
    latch.CloseLatch();
    std::atomic<bool> returned{false};
    // Request runs on a thread of its own because a synchronous one does not come back while the
    // latch is closed. Called from the test's thread, it would keep the test from ever reaching
    // OpenLatch.
    std::thread caller([&] {
        loader->Request(&req);
        returned = true;
    });
    if (c.m_route == Route::Answered || c.m_route == Route::Refused) {
        // Joined with the latch still closed: the call has to come back without any help from the
        // test, and the read count then confirms that the file was left alone.
        caller.join();
        EXPECT_EQ(latch.GetReadCount(), 0);
    } else {
        // Synchronous and posted requests both get to a held read. That alone doesn't tell them
        // apart; what does is whether the caller has returned in the meantime.
        ASSERT_TRUE(latch.WaitForWaitingReads(1, kHangBound));
        // A posted request's caller comes back however busy the machine; a call answered on the
        // caller's thread is watched a while for not coming back.
        const std::chrono::milliseconds watch = c.m_route == Route::Posted
                                                    ? std::chrono::milliseconds(kHangBound)
                                                    : std::chrono::milliseconds(400);
        // For a posted request the watch ends as soon as the caller is back, so the long bound
        // costs nothing. A synchronous one uses up its full 400 ms, since its caller can't return
        // before the latch opens.
        const bool returnedWhileHeld =
            TickUntil([&] { return returned.load(); }, [] { SleepMilliseconds(2); }, watch);
        EXPECT_EQ(returnedWhileHeld, c.m_route == Route::Posted);
        if (returnedWhileHeld) {
            // The state is looked at only once the caller has returned. Until then the request is
            // still in the hands of the other thread.
            EXPECT_EQ(req.m_Async.GetState(), kInProgress);
        }
        // Opened before the join, because a synchronous caller is still standing at the latch.
        latch.OpenLatch();
        caller.join();
    }
    // A posted load may still be running at this point. The other routes were final when their
    // caller returned.
    ASSERT_TRUE(WaitForLoader(*loader, req));
    EXPECT_EQ(req.m_Async.GetState(), c.m_iState);
    EXPECT_EQ(req.m_Async.GetErrorCode(), c.m_iError);
    if (c.m_iState == kError) {
        EXPECT_EQ(ErrorText(req.m_Async), c.m_pszText);
    }
}

INSTANTIATE_TEST_SUITE_P(AllLoaders, LoaderRouteTest, ::testing::ValuesIn(kRouteCases));

// The JPEG loader gives the fixed answer 4, one for each of its reductions, without looking for
// the file. The TIFF loader has to open the file, so a missing one is an error whose text is the
// URL alone. No request here sets a type: a new one asks for the image count.
TEST_F(LoaderTest, ImageCountOfJPEGNeedsNoFileButTiffDoes)
{
    LoaderPtr jpeg(CreateJPEGLoader());
    FLoaderRequest count;
    count.m_usFileURL = MemURL("missing.jpg");
    ASSERT_TRUE(RunLoader(*jpeg, count));
    EXPECT_EQ(count.m_Async.GetState(), kCompleted);
    EXPECT_EQ(count.m_iArg, 4);

    LoaderPtr tiff(CreateTiffLoader());
    FLoaderRequest missing;
    missing.m_usFileURL = MemURL("missing.tif");
    ASSERT_TRUE(RunLoader(*tiff, missing));
    EXPECT_EQ(missing.m_Async.GetErrorCode(), kErrFileNotFound);
    EXPECT_EQ(ErrorText(missing.m_Async), "ldrmem://missing.tif");
    FLoaderRequest present;
    present.m_usFileURL = MemURL("t.tif");
    ASSERT_TRUE(RunLoader(*tiff, present));
    EXPECT_EQ(present.m_iArg, 5);
}

// Each index halves the size once more: index 3 of the 64 x 32 JPEG gives 8 x 4, and index 4 of
// the TIFF gives 4 x 2. The valid range is 0 to 3 for JPEG and 0 to 4 for TIFF. An index outside
// it, negative ones included, gives the full size and no error.
TEST_F(LoaderTest, ImageIndexSelectsTheReduction)
{
    struct Case {
        const LoaderKind* m_pKind;
        int m_iIndex;
        int m_iCols;
        int m_iRows;
    };
    const Case cases[] = {
        {&kJPEG, 0, 64, 32}, {&kJPEG, 1, 32, 16}, {&kJPEG, 3, 8, 4},
        {&kJPEG, 4, 64, 32}, {&kJPEG, 7, 64, 32}, {&kJPEG, -2, 64, 32},
        {&kTiff, 2, 16, 8},  {&kTiff, 4, 4, 2},   {&kTiff, 5, 64, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.m_pKind->m_pszName) + " index " + std::to_string(c.m_iIndex));
        LoaderPtr loader(c.m_pKind->m_pfnFactory());
        // Without a target only the description comes back.
        FLoaderRequest info;
        info.m_usFileURL = MemURL(c.m_pKind->m_pszFile);
        info.m_eType = kLoaderImage;
        info.m_iArg = c.m_iIndex;
        ASSERT_TRUE(RunLoader(*loader, info));
        EXPECT_EQ(info.m_Async.GetState(), kCompleted);
        EXPECT_EQ(info.m_iColumns, c.m_iCols);
        EXPECT_EQ(info.m_iRows, c.m_iRows);
        EXPECT_EQ(info.m_iImageKind, kImageKindPreview);
        EXPECT_EQ(info.m_iPixelType, FPixmap::PIXEL_24_RGB);

        // The order a caller follows: ask for the description, make a target of exactly that size
        // and pixel type, then load with the same index. One loader serves both requests, one
        // after the other.
        OwnedPixmap target(FPixmap::PIXEL_24_RGB, c.m_iCols, c.m_iRows);
        FLoaderRequest load = FLoaderRequest();
        load.m_usFileURL = info.m_usFileURL;
        load.m_eType = kLoaderImage;
        load.m_iArg = c.m_iIndex;
        load.m_pTarget = target.m_pPixmap.get();
        ASSERT_TRUE(RunLoader(*loader, load));
        EXPECT_EQ(load.m_Async.GetState(), kCompleted) << ErrorText(load.m_Async);
        EXPECT_TRUE(IsWritten(target));
    }
}

// A TIFF of 65536 x 65536 whose strips all name one short stream: the picture the review window
// asks for gives up at its bound too, instead of decoding its twelve gigabytes.
TEST_F(LoaderTest, APictureLoadOfADecompressionBombEndsAtItsBound)
{
    // At three bytes a pixel, 65536 x 65536 makes 12,884,901,888 bytes, although the file itself
    // is small because its strips share their data.
    PutFile("bomb.tif", tifffixture::SharedStreamTiff({}));
    LoaderPtr loader(CreateTiffLoader());
    // Index 4 reduces each side by 16, and 65536 / 16 is 4096. The target therefore fits the
    // reduced picture, and the load can't be turned away for its size before decoding starts.
    OwnedPixmap target(FPixmap::PIXEL_24_RGB, 4096, 4096);
    FLoaderRequest load;
    load.m_usFileURL = MemURL("bomb.tif");
    load.m_eType = kLoaderImage;
    load.m_iArg = 4;
    load.m_pTarget = target.m_pPixmap.get();
    // Sent and ticked by hand, so that this load can have its own limit of 300 seconds. The wait
    // goes on until the loader has let go of the request too, since the request and its target
    // live on this stack.
    loader->Request(&load);
    // A gigabyte is decoded first: seconds, more under the sanitizers on a loaded machine.
    ASSERT_TRUE(TickUntil([&] { return !load.m_Async.IsInProgress() && !loader->IsHolding(load); },
                          [&] { loader->Idle(); }, std::chrono::seconds(300)));
    EXPECT_EQ(load.m_Async.GetState(), kError);
    EXPECT_NE(ErrorText(load.m_Async).find("more than the 1024 MB allowed"), std::string::npos)
        << ErrorText(load.m_Async);
}

// With no target set, only the description is asked for. A gray file is described as 8-bit mono,
// where the colour files of the other tests come back as 24-bit RGB.
TEST_F(LoaderTest, GrayJPEGReportsPixelTypeOne)
{
    PutFile("gray.jpg", MakeJPEG(16, 8, true));
    LoaderPtr loader(CreateJPEGLoader());
    FLoaderRequest info;
    info.m_usFileURL = MemURL("gray.jpg");
    info.m_eType = kLoaderImage;
    ASSERT_TRUE(RunLoader(*loader, info));
    EXPECT_EQ(info.m_iPixelType, FPixmap::PIXEL_8_MONO);
}

// A loader takes one posted load at a time. The second is refused at once and not queued, and the
// refusal must disturb neither the running load nor either target.
TEST_F(LoaderTest, SecondPostedLoadIsBusyAndTheFirstGoesOn)
{
    for (const LoaderKind* kind : {&kJPEG, &kTiff, &kRaw}) {
        SCOPED_TRACE(kind->m_pszName);
        LoaderPtr loader(kind->m_pfnFactory());
        OwnedPixmap first(FPixmap::PIXEL_24_RGB, 64, 32);
        OwnedPixmap second(FPixmap::PIXEL_24_RGB, 64, 32);
        FLoaderRequest a;
        a.m_usFileURL = LatchURL(kind->m_pszFile);
        a.m_eType = kLoaderImage;
        a.m_pTarget = first.m_pPixmap.get();
        FLoaderRequest b;
        b.m_usFileURL = a.m_usFileURL;
        b.m_eType = kLoaderImage;
        b.m_pTarget = second.m_pPixmap.get();

        // Holds the first load at a read, so it is certain to be under way when the second request
        // arrives.
        GetLatchStorageClass().CloseLatch();
        loader->Request(&a);
        EXPECT_EQ(a.m_Async.GetState(), kInProgress);
        loader->Request(&b);
        EXPECT_EQ(b.m_Async.GetState(), kError);
        EXPECT_EQ(b.m_Async.GetErrorCode(), kErrBusy);
        EXPECT_EQ(ErrorText(b.m_Async), kind->m_pszName);
        GetLatchStorageClass().OpenLatch();
        ASSERT_TRUE(WaitForLoader(*loader, a));
        EXPECT_EQ(a.m_Async.GetState(), kCompleted);
        EXPECT_TRUE(IsWritten(first));
        // The second target still has its fill bytes, so the refused request was never decoded,
        // not even after the first had ended.
        EXPECT_FALSE(IsWritten(second));
    }
}

// At exit the loaders are destroyed while a slow decode may run: it ends at its next row
// instead of outliving its loader and holding up the exit.
TEST_F(LoaderTest, DestroyingALoaderEndsTheDecodeUnderWay)
{
    // About 1,000 blocks of 4096 bytes, each read held back a while.
    PutFile("slow.jpg", MakeJPEG(2400, 1600, false));
    FLatchStorageClass& latch = GetLatchStorageClass();
    // Later counts are compared with this number and not with zero, so a loader thread that was
    // already running does not upset the test.
    const int threadsBefore = FLoaderMailbox::GetRunningThreadCount();
    LoaderPtr loader(CreateJPEGLoader());
    OwnedPixmap target(FPixmap::PIXEL_24_RGB, 2400, 1600);
    FLoaderRequest req;
    req.m_usFileURL = LatchURL("slow.jpg");
    req.m_eType = kLoaderImage;
    req.m_pTarget = target.m_pPixmap.get();
    // A delay and not the closed latch, because a read that never returns would keep the decode
    // from reaching its next row, where it notices the end. At 20 ms a block the whole picture
    // would take about 20 seconds, long enough to be interrupted.
    latch.SetReadDelay(std::chrono::milliseconds(20));
    loader->Request(&req);
    // After three reads the decode is known to have begun, with most of the file still to come.
    ASSERT_TRUE(TickUntil([&] { return latch.GetReadCount() >= 3; }, [] {}));
    // The thread count is checked right after this, with no wait in between: the thread must be
    // gone by the time the loader's destruction returns.
    loader.reset();
    EXPECT_EQ(FLoaderMailbox::GetRunningThreadCount(), threadsBefore);
    EXPECT_EQ(req.m_Async.GetState(), kCancelled);
    // A decode that went on must be done with the request before it goes.
    latch.ResetControls();
    // The result is not checked. The wait matters only if the decode outlived its loader: it then
    // still uses the request and target on this stack, and gets up to a minute, now without
    // delays, to finish.
    TickUntil([&] { return FLoaderMailbox::GetRunningThreadCount() <= threadsBefore; }, [] {},
              std::chrono::seconds(60));
}

// A preview's time budget is the decode's own work: one that waits on a slow disk, or for a
// busy machine's cores, longer than the budget still ends whole; one that works past it ends.
TEST_F(LoaderTest, APreviewBudgetCountsTheDecodesWorkNotItsWaits)
{
    // About 60 blocks of 4096 bytes, each read held back 10 ms.
    PutFile("slowpreview.jpg", MakeJPEG(600, 400, false));
    FLatchStorageClass& latch = GetLatchStorageClass();
    // With the slow reads, about 60 blocks of 10 ms make 0.6 s of waiting, six times the 0.1 s
    // allowed here. The decode can end whole only if that waiting is left out of the account.
    const FJPEGDecodeBudget budget{100, 0, 0.1};
    for (const bool slow : {true, false}) {
        SCOPED_TRACE(slow ? "slow disk" : "no time to work");
        latch.SetReadDelay(std::chrono::milliseconds(slow ? 10 : 0));
        FJPEGImageReader reader(LatchURL("slowpreview.jpg"));
        int cols = 0, rows = 0, type = 0;
        // Comes before the budget and the target, which needs the size. The reads it makes are
        // over before the clock below starts, so the measured time is that of ReadImage alone.
        reader.GetDimensions(cols, rows, type);
        // The second pass changes only the time, to a billionth of a second, which any decode
        // exceeds even with no delay on its reads.
        reader.SetBudget(slow ? budget : FJPEGDecodeBudget{100, 0, 1e-9});
        OwnedPixmap target(FPixmap::PIXEL_24_RGB, cols, rows);
        const auto started = std::chrono::steady_clock::now();
        std::string failure;
        // The reader is used without a loader around it, so a failure arrives as an exception and
        // not as a status. Its message is kept, and an empty one means the picture was read to its
        // end.
        try {
            reader.ReadImage(*target.m_pPixmap);
        } catch (const FException& e) {
            failure = e.GetMessage();
        }
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
        if (slow) {
            EXPECT_EQ(failure, "") << "after " << waited.count() << " s";
            // Checks the test itself: if the reads had taken less than the budget, a whole picture
            // would say nothing about how waits are counted.
            EXPECT_GT(waited.count(), budget.maxSeconds) << "the reads' delays should outlast the budget";
        } else {
            EXPECT_NE(failure.find("the decode took more than"), std::string::npos) << failure;
        }
    }
    // The latch storage is shared by the tests, so the delay must not stay behind.
    latch.ResetControls();
}

// The files are good and only the list is left out, so the error can come from nothing else. All
// three loaders use the same wording after their own name.
TEST_F(LoaderTest, NullPropertyListIsRefusedForPropertiesAndIdentity)
{
    for (const LoaderKind* kind : {&kJPEG, &kTiff, &kRaw}) {
        for (int type : {kLoaderProperties, kLoaderUniqueID}) {
            SCOPED_TRACE(std::string(kind->m_pszName) + " type " + std::to_string(type));
            LoaderPtr loader(kind->m_pfnFactory());
            FLoaderRequest req;
            req.m_usFileURL = MemURL(kind->m_pszFile);
            req.m_eType = type;
            ASSERT_TRUE(RunLoader(*loader, req));
            EXPECT_EQ(req.m_Async.GetErrorCode(), kErrInvalid);
            EXPECT_EQ(ErrorText(req.m_Async),
                      std::string(kind->m_pszName) + ": Property list pointer is NULL");
        }
    }
}

// The size is reported twice, in the request's own fields and in the list, and the two have to
// agree. The raw loader is left out, as its identity does not follow the pattern checked here.
TEST_F(LoaderTest, JPEGAndTiffPropertiesEndWithSizeProcessableAndIdentity)
{
    for (const LoaderKind* kind : {&kJPEG, &kTiff}) {
        SCOPED_TRACE(kind->m_pszName);
        LoaderPtr loader(kind->m_pfnFactory());
        FPropList list(nullptr, "props");
        FLoaderRequest req;
        req.m_usFileURL = MemURL(kind->m_pszFile);
        req.m_eType = kLoaderProperties;
        req.SetList(&list);
        ASSERT_TRUE(RunLoader(*loader, req));
        ASSERT_EQ(req.m_Async.GetState(), kCompleted) << ErrorText(req.m_Async);
        EXPECT_EQ(req.m_iColumns, 64);
        EXPECT_EQ(req.m_iRows, 32);
        EXPECT_EQ(list.GetInt(FWideString("COLS"), 0), 64);
        EXPECT_EQ(list.GetInt(FWideString("ROWS"), 0), 32);
        EXPECT_EQ(list.GetString(FWideString("PROCESSABLE"), FWideString()), "0");
        char expected[32];
        // The identity starts with the file's size in upper-case hexadecimal and a dash, so a file
        // of 5000 bytes would begin with "1388-". What follows the dash is not checked.
        std::snprintf(expected, sizeof(expected), "%X-", unsigned(GetFile(kind->m_pszFile).size()));
        const std::string id = list.GetString(FWideString("UNIQUEID"), FWideString()).GetNarrow();
        // rfind from position 0 can match only at the very start, which makes this a test for the
        // prefix.
        EXPECT_EQ(id.rfind(expected, 0), 0u) << id;
    }
}

// Only the low 32 bits of the size enter the identity.
TEST_F(LoaderTest, IdentityOfAFileBeyondFourGigabytes)
{
    rawtest::RawTestFolder folder;
    folder.Write("huge.jpg", MakeJPEG(8, 8, true));
    // Lengthens the file without the test having to write five gigabytes. The JPEG at its start is
    // unchanged, so the loader still finds a picture there.
    std::filesystem::resize_file(folder.NativePath("huge.jpg"), 5ull << 30);
    LoaderPtr loader(CreateJPEGLoader());
    FPropList list(nullptr, "id");
    FLoaderRequest req;
    req.m_usFileURL = folder.URL("huge.jpg");
    req.m_eType = kLoaderUniqueID;
    req.SetList(&list);
    ASSERT_TRUE(RunLoader(*loader, req));
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << ErrorText(req.m_Async);
    const std::string id = list.GetString(FWideString("UNIQUEID"), FWideString()).GetNarrow();
    // 5 * 2^30 is 0x140000000. Its low 32 bits are 0x40000000, and the leading 1 is lost. A file
    // of exactly one gigabyte would get the same prefix.
    EXPECT_EQ(id.rfind("40000000-", 0), 0u) << id;
}

// What escapes a request's handling becomes its status.
TEST(LoaderExceptionTable, EachKindOfFailureGetsItsStatus)
{
    struct Case {
        const char* m_pszWhat;
        std::function<void()> m_throw;
        int m_iError;
        const char* m_pszText;
    };
    // A missing file is reported by its URL, and the exception's own message is dropped. An
    // exception of the loader's family counts as a reader failure, and one outside it as a general
    // exception, both with their message behind the loader's name. The last two cases have no
    // FException to take a text from and get fixed words.
    const Case cases[] = {
        {"not found", [] { throw FExceptionFileNotFound("gone"); }, kErrFileNotFound, "ldrmem://x.jpg"},
        {"family", [] { throw FExceptionJPEGPixmapTooSmall("small"); }, kErrReaderFailed,
         "JPEGLoader: Pixmap too small. (small)"},
        {"other", [] { throw FExceptionFileRead("short"); }, kErrException,
         "JPEGLoader: File read failed (short)"},
        {"memory", [] { throw std::bad_alloc(); }, kErrOutOfMemory, "JPEGLoader: out of memory"},
        {"unknown", [] { throw 42; }, kErrException, "JPEGLoader: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pszWhat);
        FLoaderRequest req;
        req.m_usFileURL = MemURL("x.jpg");
        // HandleGuarded is called directly, with no loader, thread or file behind it: x.jpg is
        // only a name for the first text. The request is put in progress first, as it would be
        // when a loader begins to handle it.
        StartRequest(req.m_Async);
        // The function passed in decides what belongs to the loader's family. The cast accepts
        // derived types as well, which is how the exception for a pixmap that is too small comes
        // to count as a JPEG failure.
        HandleGuarded(
            req, "JPEGLoader",
            [](const FException& e) { return dynamic_cast<const FExceptionJPEG*>(&e) != nullptr; },
            c.m_throw);
        EXPECT_EQ(req.m_Async.GetState(), kError);
        EXPECT_EQ(req.m_Async.GetErrorCode(), c.m_iError);
        EXPECT_EQ(ErrorText(req.m_Async), c.m_pszText);
    }
}

} // namespace
