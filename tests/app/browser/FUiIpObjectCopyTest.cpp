// The bridge's own file copy: its pieces and progress, and that a copy which does not
// finish (cancelled, failed, refused, or its bridge destroyed) leaves the destination as it
// was and no temporary file behind. The copy runs on a worker; a gate holds it between its
// pieces where a test needs to act during it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevelopDriver.h"
#include "FDebugTrace.h"
#include "FLatchStorageClass.h"
#include "FLoopPass.h"
#include "FMemStorageClass.h"
#include "FScopedTempFolder.h"
#include "FUiIpObject.h"
#include "FUiIpObjectRequest.h"
#include "FakeIpPool.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

const FWideString kIpRequest(u"IpRequest");

FMemStorageClass& Mem()
{
    static FMemStorageClass* mem = [] {
        FMemStorageClass* made = RegisterMemStorageClass(FWideString("memcopy"));
        RegisterStorageClass(FWideString("rocopy"),
                             new FReadOnlyFolderStorageClass(FWideString("rocopy"), made));
        return made;
    }();
    return *mem;
}

// Holds a copy's worker before each piece (and before the copy is put in place) until the
// test lets it pass; open, it holds nothing.
struct CopyPieceGate {
    std::mutex lock;
    std::condition_variable changed;
    int reached = 0;
    int allowed = 0;
    bool open = true;

    void Pass()
    {
        std::unique_lock guard(lock);
        const int mine = ++reached;
        changed.notify_all();
        changed.wait_for(guard, kHangBound, [&] { return open || allowed >= mine; });
    }
    void Hold()
    {
        std::lock_guard guard(lock);
        open = false;
        reached = 0;
        allowed = 0;
    }
    void Allow(int passes)
    {
        std::lock_guard guard(lock);
        allowed += passes;
        changed.notify_all();
    }
    void Open()
    {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    // Until the worker waits at the gate for the n-th time.
    bool WaitReached(int n)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, kHangBound, [&] { return reached >= n; });
    }
};

void WaitForQuiet(FUiIpObject& bridge)
{
    const auto limit = std::chrono::steady_clock::now() + kHangBound;
    while (!bridge.IsCopyQuiet() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(bridge.IsCopyQuiet());
}

std::string Pattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + seed + (i >> 10));
    return bytes;
}

class IpCopyTest : public ::testing::Test
{
protected:
    IpCopyTest()
    {
        Mem().SetWriteFailure(-1);
        Mem().SetReadFault(-1);
        Mem().SetFlushFault(false);
        m_folder = "f" + std::to_string(++s_iCase);
        Mem().PutFile(Path("src/IMG_0001.q7f"), m_source);
        Mem().PutFile(Path("dst/IMG_0001.q7f"), m_old);
        m_pBridge->SetCopyPieceHook([gate = m_pGate](int64_t, int64_t) { gate->Pass(); });
        m_trashedBefore = Mem().GetTrashed().size();
    }
    ~IpCopyTest() override { m_pGate->Open(); }

    // The storage class is shared by the whole test program.
    size_t TrashedHere() const { return Mem().GetTrashed().size() - m_trashedBefore; }

    FWideString Path(const std::string& rest) const { return FWideString((m_folder + "/" + rest).c_str()); }
    FWideString Url(const std::string& rest) const
    {
        return FWideString(("memcopy://" + m_folder + "/" + rest).c_str());
    }

    void Prepare(FUiIpObjectCopyReq& copy)
    {
        copy.m_usFileURL = Url("src/IMG_0001.q7f");
        copy.m_usDstURL = Url("dst/IMG_0001.q7f");
        copy.m_pReturnRelay = &m_relay;
        copy.m_bProgressReplies = true;
    }
    void Send(FUiIpObjectCopyReq& copy) { EXPECT_FALSE(m_pBridge->UiRelayMessage(kIpRequest, &copy)); }
    void TickUntilIdle()
    {
        ASSERT_TRUE(WaitUntil([&] { return m_pBridge->IsIdle(); }, [&] { LoopPass(10, *m_pBridge); }));
    }
    // Passes until the relay holds n replies.
    void TickUntilReplies(size_t n)
    {
        ASSERT_TRUE(
            WaitUntil([&] { return m_relay.GetRecords().size() >= n; }, [&] { LoopPass(10, *m_pBridge); }))
            << m_relay.GetRecords().size();
    }

    std::string Bytes(const std::string& rest) const
    {
        std::string bytes;
        EXPECT_TRUE(Mem().GetFileBytes(Path(rest), bytes)) << rest;
        return bytes;
    }
    std::vector<std::string> DestinationFolder() const
    {
        FWideString name;
        FIFolder* folder = OpenFolderURL(Url("dst"), name, false);
        std::vector<FWideString> names;
        if (folder) {
            folder->ListFiles(names);
            folder->Release();
        }
        std::vector<std::string> narrow;
        for (const FWideString& n : names)
            narrow.push_back(n.GetNarrow());
        return narrow;
    }
    // The destination exactly as it was, nothing beside it, the source untouched.
    void ExpectNothingLost()
    {
        // A cancelled copy's temporary file is removed on a worker.
        if (m_pBridge)
            WaitForQuiet(*m_pBridge);
        EXPECT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); }));
        EXPECT_EQ(Bytes("dst/IMG_0001.q7f"), m_old);
        EXPECT_EQ(DestinationFolder(), std::vector<std::string>{"IMG_0001.q7f"});
        EXPECT_EQ(Bytes("src/IMG_0001.q7f"), m_source);
    }

    static inline int s_iCase = 0;
    std::string m_folder;
    size_t m_trashedBefore = 0;
    std::string m_source = Pattern(200000, 1);
    std::string m_old = Pattern(1000, 9);
    FDebugTraceCapture m_trace;
    FakeIpPool m_pool;
    FRecordingRelay m_relay;
    std::shared_ptr<CopyPieceGate> m_pGate = std::make_shared<CopyPieceGate>();
    std::unique_ptr<FUiIpObject> m_pBridge = std::make_unique<FUiIpObject>("IP_OBJECT2", m_pool.Service());
};

// Held before each piece, the copy reports every piece, and the old file stays in place
// until the copy is put in place after the last one.
TEST_F(IpCopyTest, EachPieceIsReportedAndTheOldFileStaysUntilTheCopyIsInPlace)
{
    m_pGate->Hold();
    FUiIpObjectCopyReq copy;
    Prepare(copy);
    Send(copy);
    ASSERT_EQ(copy.m_Async.GetState(), kInProgress);
    const double expected[] = {0.327680, 0.655360, 0.983040, 1.0};
    for (int piece = 0; piece < 4; ++piece) {
        m_pGate->Allow(1);
        TickUntilReplies(static_cast<size_t>(piece + 1));
        ASSERT_EQ(m_relay.GetRecords().size(), static_cast<size_t>(piece + 1));
        const FIpReplyRecord& reply = m_relay.GetRecords().back();
        EXPECT_EQ(reply.replyClass, "Reply");
        EXPECT_EQ(reply.state, kInProgress);
        EXPECT_DOUBLE_EQ(reply.progress, expected[piece]);
        ASSERT_TRUE(m_pGate->WaitReached(piece + 2));
        EXPECT_EQ(Bytes("dst/IMG_0001.q7f"), m_old);
    }
    m_pGate->Allow(1);
    TickUntilIdle();
    ASSERT_EQ(m_relay.GetRecords().size(), 5u);
    EXPECT_EQ(m_relay.GetRecords().back().replyClass, "CopyReply");
    EXPECT_EQ(m_relay.GetRecords().back().url, copy.m_usDstURL.GetNarrow());
    EXPECT_EQ(copy.m_Async.GetState(), kCompleted);
    EXPECT_EQ(Bytes("dst/IMG_0001.q7f"), m_source);
    EXPECT_EQ(DestinationFolder(), std::vector<std::string>{"IMG_0001.q7f"});
    EXPECT_TRUE(TrashedHere() == 0);
    EXPECT_TRUE(m_pool.GetSubmissions().empty());
}

// The window's thread only hands the copy over and hears of it: with every call of the
// source's storage held, intake and passes go on, and the copy ends once the storage answers,
// its progress rising to 1.0 before the final reply.
TEST_F(IpCopyTest, TheWindowsThreadNeverWaitsForTheCopysStorage)
{
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.ResetControls();
    latch.SetTarget(FWideString(("memcopy://" + m_folder + "/").c_str()));
    latch.SetHoldEverything(true);
    latch.CloseLatch();
    FUiIpObjectCopyReq copy;
    Prepare(copy);
    copy.m_usFileURL = FWideString("latch://src/IMG_0001.q7f");
    Send(copy);
    EXPECT_EQ(copy.m_Async.GetState(), kInProgress);
    ASSERT_TRUE(
        latch.WaitForWaitingReads(1, std::chrono::duration_cast<std::chrono::milliseconds>(kHangBound)));
    for (int pass = 0; pass < 5; ++pass)
        LoopPass(10, *m_pBridge);
    EXPECT_FALSE(m_pBridge->IsIdle());
    EXPECT_GT(latch.GetWaitingReads(), 0) << "the copy still waits at the storage";
    EXPECT_FALSE(latch.HasHeld(std::this_thread::get_id()));
    latch.OpenLatch();
    TickUntilIdle();
    latch.ResetControls();
    EXPECT_EQ(copy.m_Async.GetState(), kCompleted);
    EXPECT_EQ(Bytes("dst/IMG_0001.q7f"), m_source);
    std::vector<double> progress;
    for (const FIpReplyRecord& r : m_relay.GetRecords()) {
        if (r.replyClass == "Reply")
            progress.push_back(r.progress);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(m_relay.GetRecords().back().replyClass, "CopyReply");
}

TEST_F(IpCopyTest, NewDestinationIsRenamedIntoPlace)
{
    for (bool deleteSource : {false, true}) {
        SCOPED_TRACE(deleteSource);
        Mem().PutFile(Path("src/IMG_0001.q7f"), m_source);
        FUiIpObjectCopyReq copy;
        Prepare(copy);
        copy.m_usDstURL = Url(deleteSource ? "dst/moved.q7f" : "dst/new.q7f");
        copy.m_bDeleteSrc = deleteSource;
        Send(copy);
        TickUntilIdle();
        EXPECT_EQ(copy.m_Async.GetState(), kCompleted);
        EXPECT_EQ(Bytes(deleteSource ? "dst/moved.q7f" : "dst/new.q7f"), m_source);
        EXPECT_EQ(TrashedHere(), deleteSource ? 1u : 0u);
    }
    std::vector<std::string> names = DestinationFolder();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001.q7f", "moved.q7f", "new.q7f"}));
}

TEST_F(IpCopyTest, EmptySourceTakesOneEmptyPiece)
{
    Mem().PutFile(Path("src/IMG_0001.q7f"), "");
    FUiIpObjectCopyReq copy;
    Prepare(copy);
    Send(copy);
    TickUntilIdle();
    ASSERT_EQ(m_relay.GetRecords().size(), 2u);
    EXPECT_EQ(m_relay.GetRecords()[0].progress, 1.0);
    EXPECT_EQ(m_relay.GetRecords().back().replyClass, "CopyReply");
    EXPECT_EQ(Bytes("dst/IMG_0001.q7f"), "");
}

// Cancelled while its worker is held before piece k (or before it is put in place): the
// temporary file goes while the worker still waits, and the worker never places it.
TEST_F(IpCopyTest, CancelAtEveryPieceLosesNothing)
{
    for (int pieces = 0; pieces <= 4; ++pieces) {
        SCOPED_TRACE(pieces);
        m_relay.Clear();
        m_pGate->Hold();
        FUiIpObjectCopyReq copy;
        Prepare(copy);
        copy.m_bDeleteSrc = true;
        Send(copy);
        m_pGate->Allow(pieces);
        ASSERT_TRUE(m_pGate->WaitReached(pieces + 1));
        EXPECT_EQ(DestinationFolder().size(), 2u) << "the temporary file is there";
        copy.m_Async.RequestCancel();
        LoopPass(10, *m_pBridge);
        EXPECT_TRUE(m_pBridge->IsIdle());
        EXPECT_EQ(copy.m_Async.GetState(), kCancelled);
        EXPECT_EQ(m_relay.GetRecords().back().replyClass, "Reply");
        EXPECT_EQ(m_relay.GetRecords().back().state, kCancelled);
        EXPECT_TRUE(WaitUntil([&] { return DestinationFolder().size() == 1u; }, [] { DeliverWorkLanes(); }));
        EXPECT_FALSE(m_pBridge->IsCopyQuiet()) << "the worker still waits";
        m_pGate->Open();
        ExpectNothingLost();
        EXPECT_TRUE(TrashedHere() == 0);
    }
}

TEST_F(IpCopyTest, FailureAtEveryPieceLosesNothing)
{
    // Write k fails as a full disk would; the last case fails putting the copy in place.
    for (int failing = 0; failing <= 4; ++failing) {
        SCOPED_TRACE(failing);
        m_relay.Clear();
        if (failing < 4)
            Mem().SetWriteFailure(failing);
        else
            Mem().SetFlushFault(true);
        FUiIpObjectCopyReq copy;
        Prepare(copy);
        copy.m_bDeleteSrc = true;
        copy.m_Async.m_iErrorCode = 77;
        Send(copy);
        TickUntilIdle();
        Mem().SetWriteFailure(-1);
        Mem().SetFlushFault(false);
        EXPECT_EQ(copy.m_Async.GetState(), kError);
        EXPECT_EQ(copy.m_Async.GetErrorCode(), 0);
        EXPECT_EQ(m_relay.GetRecords().back().replyClass, "Reply");
        ExpectNothingLost();
        EXPECT_TRUE(TrashedHere() == 0);
    }
}

TEST_F(IpCopyTest, SourceGoesToTheTrashOnlyOnceTheCopyIsInPlace)
{
    m_pGate->Hold();
    FUiIpObjectCopyReq copy;
    Prepare(copy);
    copy.m_bDeleteSrc = true;
    Send(copy);
    for (int piece = 0; piece < 4; ++piece) {
        m_pGate->Allow(1);
        ASSERT_TRUE(m_pGate->WaitReached(piece + 2));
        LoopPass(10, *m_pBridge);
        EXPECT_TRUE(TrashedHere() == 0);
    }
    m_relay.SetOnMessage([&](const FIpReplyRecord& r, void*) {
        if (r.replyClass == "CopyReply") {
            EXPECT_EQ(TrashedHere(), 1u);
        }
    });
    m_pGate->Allow(1);
    TickUntilIdle();
    EXPECT_EQ(copy.m_Async.GetState(), kCompleted);
    EXPECT_EQ(Bytes("dst/IMG_0001.q7f"), m_source);
    std::string gone;
    EXPECT_FALSE(Mem().GetFileBytes(Path("src/IMG_0001.q7f"), gone));
}

TEST_F(IpCopyTest, RefusedCopiesLeaveEverythingAsItWas)
{
    FFileInfo readOnly;
    readOnly.m_iFlags = kFileAttrReadOnly;
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        bool lockDestination;
        // The error of a refusal on the copy's worker: a folder that is not there is told so.
        int error;
    };
    const Case cases[] = {
        {"missing source", "memcopy://" + m_folder + "/src/none.q7f",
         "memcopy://" + m_folder + "/dst/IMG_0001.q7f", false, kErrInvalid},
        {"same file", "memcopy://" + m_folder + "/dst/IMG_0001.q7f",
         "memcopy://" + m_folder + "/dst/IMG_0001.q7f", false, kErrCopyOntoSource},
        {"read-only folder", "memcopy://" + m_folder + "/src/IMG_0001.q7f",
         "rocopy://" + m_folder + "/dst/IMG_0001.q7f", false, kErrInvalid},
        {"missing folder", "memcopy://" + m_folder + "/src/IMG_0001.q7f",
         "memcopy://" + m_folder + "/nowhere/IMG_0001.q7f", false, kErrFolderGone},
        {"read-only destination", "memcopy://" + m_folder + "/src/IMG_0001.q7f",
         "memcopy://" + m_folder + "/dst/IMG_0001.q7f", true, kErrInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lockDestination)
            SetFileAttributesURL(Url("dst/IMG_0001.q7f"), readOnly);
        FUiIpObjectCopyReq copy;
        Prepare(copy);
        copy.m_usFileURL = FWideString(c.source.c_str());
        copy.m_usDstURL = FWideString(c.destination.c_str());
        copy.m_bDeleteSrc = true;
        m_relay.Clear();
        Send(copy);
        // Only a copy onto its own source is refused at once; the files are opened on the
        // copy's worker, whose refusal comes as a plain reply.
        const bool atOnce = c.source == c.destination;
        EXPECT_EQ(copy.m_Async.GetState(), atOnce ? kError : kInProgress);
        TickUntilIdle();
        EXPECT_EQ(copy.m_Async.GetState(), kError);
        EXPECT_EQ(copy.m_Async.GetErrorCode(), c.error);
        EXPECT_EQ(m_relay.GetRecords().size(), atOnce ? 0u : 1u);
        if (!atOnce) {
            EXPECT_EQ(m_relay.GetRecords().back().replyClass, "Reply");
            EXPECT_EQ(m_relay.GetRecords().back().state, kError);
        }
        ExpectNothingLost();
        bool isFolder = false;
        EXPECT_FALSE(ExistsURL(Url("nowhere"), isFolder));
    }
    EXPECT_TRUE(TrashedHere() == 0);
}

// Held once the copy is in place, before its source goes: a cancel then keeps the copy and
// the source, and the request ends at once as what it became, completed, saying the source
// stayed; the worker let go afterwards removes nothing. A source its storage will not remove
// is kept and said to be.
TEST_F(IpCopyTest, ACopyInPlaceEndsCompletedAndTellsWhatBecameOfItsSource)
{
    struct Case {
        const char* name;
        bool deleteSource;
        bool cancel;
        bool readOnlySource;
        int fate;
    };
    const Case cases[] = {
        {"removed", true, false, false, kCopySourceRemoved},
        {"kept as asked", false, false, false, kCopySourceUntouched},
        {"cancelled once in place", true, true, false, kCopySourceKeptOnCancel},
        {"cancelled once in place, not asked to remove", false, true, false, kCopySourceUntouched},
        {"its storage keeps it", true, false, true, kCopySourceKept},
    };
    auto placed = std::make_shared<CopyPieceGate>();
    m_pBridge->SetCopyPlacedHook([placed] { placed->Pass(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mem().PutFile(Path("src/IMG_0001.q7f"), m_source);
        Mem().PutFile(Path("dst/IMG_0001.q7f"), m_old);
        m_trashedBefore = Mem().GetTrashed().size();
        m_relay.Clear();
        placed->Hold();
        FUiIpObjectCopyReq copy;
        Prepare(copy);
        if (c.readOnlySource)
            copy.m_usFileURL = FWideString(("rocopy://" + m_folder + "/src/IMG_0001.q7f").c_str());
        copy.m_bDeleteSrc = c.deleteSource;
        copy.m_eSourceFate = -1;
        Send(copy);
        ASSERT_TRUE(placed->WaitReached(1));
        EXPECT_EQ(Bytes("dst/IMG_0001.q7f"), m_source);
        if (c.cancel) {
            copy.m_Async.RequestCancel();
            LoopPass(10, *m_pBridge);
            EXPECT_TRUE(m_pBridge->IsIdle()) << "the source's fate is known: nothing to wait for";
        }
        placed->Open();
        TickUntilIdle();
        WaitForQuiet(*m_pBridge);
        EXPECT_EQ(copy.m_Async.GetState(), kCompleted);
        EXPECT_EQ(m_relay.GetRecords().back().replyClass, "CopyReply");
        EXPECT_EQ(copy.m_eSourceFate, c.fate);
        EXPECT_EQ(Bytes("dst/IMG_0001.q7f"), m_source);
        std::string left;
        const bool sourceThere = Mem().GetFileBytes(Path("src/IMG_0001.q7f"), left);
        EXPECT_EQ(sourceThere, c.fate != kCopySourceRemoved);
        EXPECT_EQ(TrashedHere(), c.fate == kCopySourceRemoved ? 1u : 0u);
    }
}

TEST_F(IpCopyTest, UnreadableSourceMidCopyFails)
{
    Mem().SetReadFault(100000);
    FUiIpObjectCopyReq copy;
    Prepare(copy);
    Send(copy);
    TickUntilIdle();
    EXPECT_EQ(copy.m_Async.GetState(), kError);
    EXPECT_EQ(copy.m_Async.GetErrorCode(), 0);
    // Two good pieces, then the failing one reports nothing; the next tick answers.
    ASSERT_EQ(m_relay.GetRecords().size(), 2u);
    EXPECT_EQ(m_relay.GetRecords().back().state, kError);
    Mem().SetReadFault(-1);
    ExpectNothingLost();
    EXPECT_TRUE(m_trace.Contains("FUiIpObject::Tick: caught exception while copying\n"));
}

TEST_F(IpCopyTest, DestroyedBridgeEndsItsCopyCancelled)
{
    m_pGate->Hold();
    FUiIpObjectCopyReq copy;
    Prepare(copy);
    Send(copy);
    m_pGate->Allow(1);
    ASSERT_TRUE(m_pGate->WaitReached(2));
    LoopPass(10, *m_pBridge);
    m_pBridge.reset();
    m_pGate->Open();
    EXPECT_EQ(copy.m_Async.GetState(), kCancelled);
    EXPECT_EQ(m_relay.GetRecords().back().state, kCancelled);
    ExpectNothingLost();
}

// On the disk, a destination that is the source under another name (a linked folder, a link
// to the file, a second hard link): the copy is refused before anything is written, and the
// source, asked to go once copied, stays whole.
TEST(IpCopyDiskTest, ADestinationThatIsTheSourceIsRefusedUntouched)
{
    const std::string bytes = Pattern(200000, 5);
    struct Case {
        const char* name;
        std::string destination;
    };
    FScopedTempFolder temp;
    std::filesystem::create_directory(temp.Join("cam"));
    ASSERT_TRUE(temp.WriteFile("cam/IMG_0001.q7f", bytes));
    std::filesystem::create_directory_symlink(temp.Join("cam"), temp.Join("linked"));
    std::filesystem::create_symlink(temp.Join("cam/IMG_0001.q7f"), temp.Join("link.q7f"));
    std::filesystem::create_hard_link(temp.Join("cam/IMG_0001.q7f"), temp.Join("hard.q7f"));
    const Case cases[] = {
        {"through a linked folder", "linked/IMG_0001.q7f"},
        {"a link to the file", "link.q7f"},
        {"a second hard link", "hard.q7f"},
        {"another spelling of the folder", "cam/./IMG_0001.q7f"},
    };
    FakeIpPool pool;
    FRecordingRelay relay;
    FUiIpObject bridge("IP_OBJECT2", pool.Service());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay.Clear();
        FUiIpObjectCopyReq copy;
        copy.m_usFileURL = developtest::DiskURL(temp.Join("cam/IMG_0001.q7f"));
        copy.m_usDstURL = developtest::DiskURL(temp.Join(c.destination));
        copy.m_bDeleteSrc = true;
        copy.m_pReturnRelay = &relay;
        bridge.UiRelayMessage(kIpRequest, &copy);
        EXPECT_TRUE(WaitUntil([&] { return bridge.IsIdle(); }, [&] { LoopPass(10, bridge); }));
        WaitForQuiet(bridge);
        EXPECT_EQ(copy.m_Async.GetState(), kError);
        EXPECT_EQ(copy.m_Async.GetErrorCode(), kErrCopyOntoSource);
        std::string left;
        EXPECT_TRUE(temp.ReadFile("cam/IMG_0001.q7f", left));
        EXPECT_TRUE(left == bytes) << "the source is gone or changed";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp.Join("cam")))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"IMG_0001.q7f"}) << "nothing is written beside it";
    }
}

// On the disk: a source that shrinks under the copy, and one beyond 32-bit sizes.
TEST(IpCopyDiskTest, ShrinkingSourceFailsAndHugeSourcesCountIn64Bits)
{
    FScopedTempFolder temp;
    ASSERT_TRUE(temp.WriteFile("src.q7f", Pattern(200000, 3)));
    ASSERT_TRUE(temp.WriteFile("dst.q7f", "old"));
    FakeIpPool pool;
    FRecordingRelay relay;
    auto gate = std::make_shared<CopyPieceGate>();
    FUiIpObject bridge("IP_OBJECT2", pool.Service());
    bridge.SetCopyPieceHook([gate](int64_t, int64_t) { gate->Pass(); });
    struct Opener {
        std::shared_ptr<CopyPieceGate> gate;
        ~Opener() { gate->Open(); }
    } opener{gate};
    auto folderNames = [&] {
        WaitForQuiet(bridge);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp.GetPath()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    FUiIpObjectCopyReq shrink;
    shrink.m_usFileURL = developtest::DiskURL(temp.Join("src.q7f"));
    shrink.m_usDstURL = developtest::DiskURL(temp.Join("dst.q7f"));
    shrink.m_pReturnRelay = &relay;
    gate->Hold();
    bridge.UiRelayMessage(kIpRequest, &shrink);
    gate->Allow(1);
    ASSERT_TRUE(gate->WaitReached(2));
    std::filesystem::resize_file(temp.Join("src.q7f"), 70000);
    gate->Open();
    EXPECT_TRUE(WaitUntil([&] { return bridge.IsIdle(); }, [&] { LoopPass(10, bridge); }));
    EXPECT_EQ(shrink.m_Async.GetState(), kError);
    std::string bytes;
    EXPECT_TRUE(temp.ReadFile("dst.q7f", bytes));
    EXPECT_EQ(bytes, "old");
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"dst.q7f", "src.q7f"}));

    // A sparse source of 3 GiB: the first piece is a small positive share of it.
    const uint64_t huge = 3ull << 30;
    std::filesystem::resize_file(temp.Join("src.q7f"), huge);
    FUiIpObjectCopyReq big;
    big.m_usFileURL = shrink.m_usFileURL;
    big.m_usDstURL = shrink.m_usDstURL;
    big.m_pReturnRelay = &relay;
    big.m_bProgressReplies = true;
    relay.Clear();
    gate->Hold();
    bridge.UiRelayMessage(kIpRequest, &big);
    ASSERT_EQ(big.m_Async.GetState(), kInProgress);
    gate->Allow(1);
    ASSERT_TRUE(gate->WaitReached(2));
    EXPECT_TRUE(WaitUntil([&] { return !relay.GetRecords().empty(); }, [&] { LoopPass(10, bridge); }));
    ASSERT_EQ(relay.GetRecords().size(), 1u);
    EXPECT_DOUBLE_EQ(relay.GetRecords()[0].progress, 65536.0 / static_cast<double>(huge));
    big.m_Async.RequestCancel();
    LoopPass(10, bridge);
    gate->Open();
    EXPECT_EQ(big.m_Async.GetState(), kCancelled);
    EXPECT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); }));
    EXPECT_TRUE(temp.ReadFile("dst.q7f", bytes));
    EXPECT_EQ(bytes, "old");
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"dst.q7f", "src.q7f"}));
}

// Every entry below `root`, links not followed, without the temporary files a copy has open
// now when `temporaries` is false.
std::map<std::string, std::string> CopyTreeOf(const std::string& root, bool temporaries = true)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::end(it); it.increment(error)) {
        const std::string name = std::filesystem::relative(it->path(), root).string();
        if (!temporaries && it->path().filename().string().rfind(".rb", 0) == 0)
            continue;
        if (it->is_symlink())
            tree[name] = "link";
        else if (it->is_directory())
            tree[name] = "folder";
        else
            tree[name] = std::to_string(it->file_size()) + " bytes";
    }
    return tree;
}

std::string ShowCopyTree(const std::map<std::string, std::string>& tree)
{
    std::string text;
    for (const auto& [name, what] : tree)
        text += name + ": " + what + "\n";
    return text;
}

// On the disk, the destination's folder renamed, replaced by another folder or by a link to
// one, or removed while the copy waits at its gate: once its file is made, half copied, and
// about to be put in place. The copy ends in error as its folder's fault, no temporary file
// is left in the folder it was made in or in whatever took its place, the user's files stay
// as they were, and the source, asked to go, stays.
TEST(IpCopyDiskTest, AFolderMovedDuringTheCopyTakesNothingAndKeepsNoTemporaryFile)
{
    enum class Move { kRename, kReplaceWithFolder, kReplaceWithLink, kRemove };
    const struct {
        const char* what;
        Move move;
    } moves[] = {{"renamed", Move::kRename},
                 {"replaced by another folder", Move::kReplaceWithFolder},
                 {"replaced by a link to another folder", Move::kReplaceWithLink},
                 {"removed", Move::kRemove}};
    // Gate passes before holding: before the first piece, before the third, before placing.
    const struct {
        const char* what;
        int passes;
    } stages[] = {{"once its file is made", 1}, {"half copied", 3}, {"about to be put in place", 5}};
    const std::string bytes = Pattern(200000, 4);
    FakeIpPool pool;
    FRecordingRelay relay;
    auto gate = std::make_shared<CopyPieceGate>();
    FUiIpObject bridge("IP_OBJECT2", pool.Service());
    bridge.SetCopyPieceHook([gate](int64_t, int64_t) { gate->Pass(); });
    struct Opener {
        std::shared_ptr<CopyPieceGate> gate;
        ~Opener() { gate->Open(); }
    } opener{gate};
    for (const auto& move : moves) {
        for (const auto& stage : stages) {
            SCOPED_TRACE(std::string("its folder ") + move.what + " " + stage.what);
            FScopedTempFolder root;
            std::filesystem::create_directory(root.Join("card"));
            std::filesystem::create_directory(root.Join("out"));
            ASSERT_TRUE(root.WriteFile("card/IMG_0001.q7f", bytes));
            ASSERT_TRUE(root.WriteFile("out/IMG_0001.q7f", "the user's older copy"));
            ASSERT_TRUE(root.WriteFile("out/notes.txt", "the user's notes"));
            FUiIpObjectCopyReq copy;
            copy.m_usFileURL = developtest::DiskURL(root.Join("card/IMG_0001.q7f"));
            copy.m_usDstURL = developtest::DiskURL(root.Join("out/IMG_0001.q7f"));
            copy.m_bDeleteSrc = true;
            copy.m_pReturnRelay = &relay;
            gate->Hold();
            bridge.UiRelayMessage(kIpRequest, &copy);
            gate->Allow(stage.passes - 1);
            ASSERT_TRUE(gate->WaitReached(stage.passes));
            const std::string out = root.Join("out");
            switch (move.move) {
            case Move::kRename:
                std::filesystem::rename(out, root.Join("renamed"));
                break;
            case Move::kReplaceWithFolder:
                std::filesystem::rename(out, root.Join("renamed"));
                std::filesystem::create_directory(out);
                ASSERT_TRUE(root.WriteFile("out/IMG_0001.q7f", "another folder's file"));
                break;
            case Move::kReplaceWithLink:
                std::filesystem::rename(out, root.Join("renamed"));
                std::filesystem::create_directory(root.Join("elsewhere"));
                ASSERT_TRUE(root.WriteFile("elsewhere/IMG_0001.q7f", "a linked folder's file"));
                std::filesystem::create_directory_symlink(root.Join("elsewhere"), out);
                break;
            case Move::kRemove:
                std::filesystem::remove_all(out);
                break;
            }
            const std::map<std::string, std::string> expected = CopyTreeOf(root.GetPath(), false);
            gate->Open();
            EXPECT_TRUE(WaitUntil([&] { return bridge.IsIdle(); }, [&] { LoopPass(10, bridge); }));
            WaitForQuiet(bridge);
            EXPECT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); }));
            EXPECT_EQ(copy.m_Async.GetState(), kError);
            EXPECT_EQ(copy.m_Async.GetErrorCode(), kErrFolderGone);
            const std::map<std::string, std::string> left = CopyTreeOf(root.GetPath());
            EXPECT_EQ(left, expected) << "left:\n"
                                      << ShowCopyTree(left) << "expected:\n"
                                      << ShowCopyTree(expected);
        }
    }
}

} // namespace
