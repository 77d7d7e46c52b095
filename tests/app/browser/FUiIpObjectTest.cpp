// The image-processing bridge against a planned fake pool: intake checks in their order,
// what each kind asks of the manager, the replies, progress, cancel and the destructor.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FIPMImage.h"
#include "FImageFileListEntry.h"
#include "FLoopPass.h"
#include "FPropList.h"
#include "FUiIpObject.h"
#include "FUiIpObjectRequest.h"
#include "FUiObjectFactory.h"
#include "FakeIpPool.h"
#include "TestWait.h"

namespace
{

// Drives FUiIpObject against a fake manager pool whose plans decide when and how a submitted job
// ends. A request enters through UiRelayMessage, a LoopPass on the bridge carries it to the pool
// and brings a finished job back, and the answer lands in a recording relay. The tests compare
// what the request's m_Async says, what the pool was asked to do and what the relay received. A
// plan has to be set before the request is sent, and requests are handed over by pointer, so they
// must live until the bridge has answered them.
const FWideString kObjectIpRequest(u"IpRequest");
const char* const kFile = "mem://card/IMG_0001.q7f";

// Makes the request class that belongs to a kind, with kFile as its source. The return relay stays
// unset; Send or the test fills it in.
std::unique_ptr<FUiIpObjectFileReq> MakeRequest(int kind)
{
    std::unique_ptr<FUiIpObjectFileReq> request;
    switch (kind) {
    case kUiReqProps:
        request = std::make_unique<FUiIpObjectPropsReq>();
        break;
    case kUiReqPreview:
        request = std::make_unique<FUiIpObjectPreviewReq>();
        break;
    case kUiReqMark:
    case kUiReqLock:
    case kUiReqRotate:
        request = std::make_unique<FUiIpObjectFlagReq>(kind);
        break;
    case kUiReqWhiteBal:
        request = std::make_unique<FUiIpObjectWhiteBalReq>();
        break;
    case kUiReqAutoSet:
        request = std::make_unique<FUiIpObjectAutoSetReq>();
        break;
    case kUiReqProcessed:
        request = std::make_unique<FUiIpObjectProcessedReq>();
        break;
    case kUiReqProcAndSave:
        request = std::make_unique<FUiIpObjectProcAndSaveReq>();
        break;
    case kUiReqCopy:
        request = std::make_unique<FUiIpObjectCopyReq>();
        break;
    case kUiReqGetGrayBalance:
        request = std::make_unique<FUiIpObjectGetGrayBalanceReq>();
        break;
    default:
        // Serves the illuminants kind and also numbers that are no kind at all, such as 12 or -1.
        // The kind is written over afterwards so that the bridge sees the number asked for.
        request = std::make_unique<FUiIpObjectIlluminantsReq>();
        request->m_eKind = kind;
        break;
    }
    request->m_usFileURL = FWideString(kFile);
    return request;
}

// A reference-counted image that says when it was freed.
class TestImage : public FIPMImage
{
public:
    // The engine lets go of its hold on a worker thread.
    explicit TestImage(std::atomic<bool>* freed) : m_pFreed(freed) {}
    // Writes through a pointer to the test's own flag, so the flag has to outlive the image.
    ~TestImage() override { *m_pFreed = true; }
    FPixmap* GetPixmap() override { return nullptr; }
    FPropList* GetProperties() override { return nullptr; }
    // Takes over the list and frees it at once, since this image keeps no properties.
    void SetProperties(FPropList* list) override { delete list; }
    // Never creates a histogram: the result is null until GetHistogram has been called once. That
    // lets a test tell whether the histogram was prepared.
    FIHistogram* GetHistogramPtr() override { return m_pHistogram.get(); }
    FIHistogram* GetHistogram() override
    {
        if (!m_pHistogram)
            m_pHistogram = std::make_unique<FIHistogram>();
        return m_pHistogram.get();
    }
    uint32_t AddRef() override { return ++m_uCount; }
    uint32_t Release() override
    {
        // The new count is kept in a local because the object may be gone by the return. The
        // decrement is atomic, so just one of several threads letting go can see 0 and delete.
        const uint32_t left = --m_uCount;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<bool>* m_pFreed;
    // Counted as the engine's images are: its hold goes on a worker.
    std::atomic<uint32_t> m_uCount{1};
    std::unique_ptr<FIHistogram> m_pHistogram;
};

// Holds one bridge on one fake pool. Members are destroyed in reverse order, so the bridge goes
// first, while the relay, the pool and the trace capture it may still use are alive.
class IpObjectTest : public ::testing::Test
{
protected:
    FDebugTraceCapture m_trace;
    FakeIpPool m_pool;
    FRecordingRelay m_relay;
    // Declared last: it answers its open requests to the relay when it goes.
    std::unique_ptr<FUiIpObject> m_pBridge = std::make_unique<FUiIpObject>("IP_OBJECT2", m_pool.Service());

    // `tick`: the job reaches the manager, and a finished one comes back, on the bridge's tick.
    void Send(FUiIpObjectRequest& request, bool tick = true)
    {
        // A relay chosen by the test is kept; otherwise the replies go to m_relay.
        if (!request.m_pReturnRelay)
            request.m_pReturnRelay = &m_relay;
        // UiRelayMessage returns false for an accepted request as well, so the outcome has to be
        // read from m_Async. Refusals that throw are tested by calling it directly.
        EXPECT_FALSE(m_pBridge->UiRelayMessage(kObjectIpRequest, &request));
        if (tick)
            LoopPass(0, *m_pBridge);
    }
    // A settings store goes through a storage worker too: bounded by time, not by ticks.
    void TickUntilIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_pBridge->IsIdle() && std::chrono::steady_clock::now() < deadline) {
            LoopPass(10, *m_pBridge);
            // With worker jobs open, waits briefly for a delivery, so that the loop does not spin
            // while the storage worker is busy.
            if (GetWorkLanes()->GetWorkerJobCount() > 0)
                GetWorkLanes()->WaitForDelivery(std::chrono::milliseconds(1));
        }
        // A fatal assertion leaves just this helper. The calling test goes on and its own checks
        // run as well.
        ASSERT_TRUE(m_pBridge->IsIdle());
    }
    // Refers into the pool's own list, so the tests fetch it again after each Send.
    const FFakeIpSubmission& LastSubmission()
    {
        EXPECT_FALSE(m_pool.GetSubmissions().empty());
        return m_pool.GetSubmissions().back();
    }
    // Replies that end a request, progress replies aside.
    size_t FinalReplies() const
    {
        size_t n = 0;
        for (const FIpReplyRecord& r : m_relay.GetRecords())
            n += r.state != kInProgress ? 1 : 0;
        return n;
    }
    // The newest record may be a progress reply; tests that want the final one first tick until
    // the bridge is idle.
    const FIpReplyRecord& LastReply()
    {
        EXPECT_FALSE(m_relay.GetRecords().empty());
        return m_relay.GetRecords().back();
    }
};

TEST_F(IpObjectTest, OtherMessagesAndNullDataAreNotHandledAndLeaveNoTrace)
{
    auto request = MakeRequest(kUiReqAutoSet);
    request->m_pReturnRelay = &m_relay;
    EXPECT_FALSE(m_pBridge->UiRelayMessage(kObjectIpRequest, nullptr));
    // The message name is compared with its case: "iprequest" is not "IpRequest", even with a
    // valid request behind it.
    EXPECT_FALSE(m_pBridge->UiRelayMessage(FWideString("iprequest"), request.get()));
    EXPECT_EQ(m_trace.GetText(), "");
    EXPECT_TRUE(m_pool.GetSubmissions().empty());
    EXPECT_EQ(request->m_Async.GetState(), kInitialized);
}

TEST_F(IpObjectTest, IntakeRefusalsFollowTheirOrder)
{
    struct Case {
        const char* name;
        int kind;
        int tag;
        bool relay;
        const char* url;
        int state;
        int code;
        bool throws;
    };
    // The tag is checked first, and a bad one throws without touching m_Async. A missing relay
    // comes next: it sets kErrInvalid and throws. An unknown kind comes last and sets
    // kErrUnsupported without throwing. The two rows that break two rules at once pin down this
    // order.
    const Case cases[] = {
        {"bad tag", kUiReqAutoSet, 5, true, kFile, kInitialized, 0, true},
        {"bad tag beats missing relay", kUiReqAutoSet, 5, false, kFile, kInitialized, 0, true},
        {"no relay", kUiReqAutoSet, kUiIpRequestTag, false, kFile, kError, kErrInvalid, true},
        {"kind 12", 12, kUiIpRequestTag, true, kFile, kError, kErrUnsupported, false},
        {"kind -1", -1, kUiIpRequestTag, true, kFile, kError, kErrUnsupported, false},
        {"no relay beats unknown kind", 12, kUiIpRequestTag, false, kFile, kError, kErrInvalid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = MakeRequest(c.kind);
        request->m_eKind = c.kind;
        request->m_nTag = c.tag;
        // A value no check produces. With a bad tag the 99 must survive, which shows that the
        // request was not written to; in the other cases the refusal's own code replaces it.
        request->m_Async.m_iErrorCode = 99;
        request->m_pReturnRelay = c.relay ? &m_relay : nullptr;
        bool threw = false;
        try {
            m_pBridge->UiRelayMessage(kObjectIpRequest, request.get());
        } catch (const FExceptionUiScript&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(request->m_Async.GetState(), c.state);
        EXPECT_EQ(request->m_Async.GetErrorCode(), c.state == kInitialized ? 99 : c.code);
    }
    // A refused request gets no reply, not even where a relay was given. The sender learns of it
    // from the exception or from m_Async.
    EXPECT_TRUE(m_relay.GetRecords().empty());
    EXPECT_TRUE(m_pool.GetSubmissions().empty());
}

TEST_F(IpObjectTest, EmptyUrlsAreRefusedForEveryKind)
{
    for (int kind = kUiReqProps; kind <= kUiReqLast; ++kind) {
        SCOPED_TRACE(kind);
        auto request = MakeRequest(kind);
        request->m_usFileURL.Clear();
        // The copy gets a destination, so that the empty source alone is the reason for the
        // refusal.
        if (kind == kUiReqCopy)
            static_cast<FUiIpObjectCopyReq&>(*request).m_usDstURL = FWideString("mem://out/a.q7f");
        Send(*request);
        EXPECT_EQ(request->m_Async.GetState(), kError);
        EXPECT_EQ(request->m_Async.GetErrorCode(), kErrInvalid);
        // A refusal must not leave the bridge occupied, or the next kind in this loop would be
        // turned away as busy.
        EXPECT_TRUE(m_pBridge->IsIdle());
    }
    // The other half of the copy check: a source is given and the destination is empty.
    FUiIpObjectCopyReq copy;
    copy.m_usFileURL = FWideString(kFile);
    Send(copy);
    EXPECT_EQ(copy.m_Async.GetState(), kError);
    EXPECT_EQ(copy.m_Async.GetErrorCode(), kErrInvalid);
    EXPECT_TRUE(m_relay.GetRecords().empty());
    EXPECT_TRUE(m_pool.GetSubmissions().empty());
    EXPECT_TRUE(m_trace.Contains("FUiIpObject::priInitiateGetGrayBalanceReq() given an empty filename\n"));
    EXPECT_TRUE(
        m_trace.Contains("FUiIpObject::priInitiateCopyReq() given an empty source or save filename\n"));
}

TEST_F(IpObjectTest, BusyWhileARequestIsInServiceEvenWhenItsManagerAlreadyFinished)
{
    // Two steps keep the job open after the single tick in Send.
    m_pool.SetDefaultPlan(FFakeIpPlan::After(2));
    auto first = MakeRequest(kUiReqAutoSet);
    Send(*first);
    ASSERT_EQ(first->m_Async.GetState(), kInProgress);

    // The second request lives only inside this lambda, so a refused request must not be
    // remembered by the bridge.
    auto refuse = [&] {
        auto second = MakeRequest(kUiReqAutoSet);
        second->m_pReturnRelay = &m_relay;
        EXPECT_THROW(m_pBridge->UiRelayMessage(kObjectIpRequest, second.get()), FExceptionUiScript);
        EXPECT_EQ(second->m_Async.GetState(), kError);
        EXPECT_EQ(second->m_Async.GetErrorCode(), kErrBusy);
    };
    refuse();
    // Someone else ticks the pool to the end: the first request still owns the bridge.
    m_pool.Idle();
    // Two calls are enough for the two planned steps. The manager is now done, but the bridge
    // learns of that on its own tick and still counts as busy.
    m_pool.Idle();
    refuse();
    EXPECT_TRUE(m_trace.Contains("FUiIpObject::UiRelayMessage(IpRequest) BUSY!\n"));

    // One tick of the bridge picks up the finished job and sends the reply. The refused requests
    // never reached the pool, so the submission count stays at 1.
    LoopPass(10, *m_pBridge);
    EXPECT_EQ(first->m_Async.GetState(), kCompleted);
    EXPECT_EQ(LastReply().replyClass, "AutoSetReply");
    EXPECT_EQ(m_pool.GetSubmissions().size(), 1u);
}

TEST_F(IpObjectTest, EachKindFillsTheManagerRequest)
{
    auto preview = std::make_unique<FUiIpObjectPreviewReq>();
    preview->m_usFileURL = FWideString(kFile);
    preview->m_nOutCols = 1000;
    preview->m_nOutRows = 600;
    preview->m_rCrop = FRect(-5, -7, 5000, 6000);
    preview->m_nColorSpace = 4;
    // Without a plan a job ends within the tick in Send. The next Send relies on this, since a
    // bridge still in service would refuse it.
    Send(*preview);
    {
        const FFakeIpSubmission& s = LastSubmission();
        EXPECT_EQ(s.kind, kReqPreview);
        EXPECT_EQ(s.file, kFile);
        EXPECT_EQ(s.outputFormat, kDisplay);
        EXPECT_EQ(s.outCols, 1000);
        EXPECT_EQ(s.outRows, 600);
        // A preview hands its crop on as given, although it reaches outside the 1000 by 600
        // output.
        EXPECT_EQ(s.crop.left, -5);
        EXPECT_EQ(s.crop.right, 5000);
        EXPECT_EQ(s.colorSpace, 4);
    }

    FUiIpObjectProcessedReq processed;
    processed.m_usFileURL = FWideString(kFile);
    processed.m_nOutCols = 1000;
    processed.m_nOutRows = 600;
    processed.m_rCrop = FRect(-5, -7, 5000, 6000);
    // Filled in field order: seven adjustments, three colour factors and the colour space. The
    // values differ from one another, so two swapped fields would show.
    processed.m_Settings = {0.5, -0.25, 0.125, 0.75, 1.5, 0.0625, 0.375, 1.1, 0.9, 1.2, 3};
    Send(processed);
    {
        const FFakeIpSubmission& s = LastSubmission();
        EXPECT_EQ(s.kind, kReqProcessed);
        EXPECT_EQ(s.outputFormat, kDisplay);
        // Unlike the preview, the processed image has its crop cut to the output: (-5, -7, 5000,
        // 6000) becomes (0, 0, 1000, 600).
        EXPECT_EQ(s.crop.left, 0);
        EXPECT_EQ(s.crop.top, 0);
        EXPECT_EQ(s.crop.right, 1000);
        EXPECT_EQ(s.crop.bottom, 600);
        const double adjustments[7] = {0.5, -0.25, 0.125, 0.75, 1.5, 0.0625, 0.375};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(s.adjustments[i], adjustments[i]) << i;
        EXPECT_EQ(s.colorAdjust[0], 1.1);
        EXPECT_EQ(s.colorAdjust[2], 1.2);
        EXPECT_EQ(s.colorSpace, 3);
    }

    struct FlagCase {
        int kind;
        bool flag;
        const char* name;
        const char* value;
    };
    // Each flag request turns into one property change. Mark and lock store the flag as "1" or
    // "0", while for a rotation the flag picks the direction, "+90" or "-90".
    const FlagCase flags[] = {
        {kUiReqMark, true, "MARKBITS", "1"},     {kUiReqMark, false, "MARKBITS", "0"},
        {kUiReqLock, true, "LOCK", "1"},         {kUiReqLock, false, "LOCK", "0"},
        {kUiReqRotate, true, "ROTATION", "+90"}, {kUiReqRotate, false, "ROTATION", "-90"},
    };
    for (const FlagCase& c : flags) {
        SCOPED_TRACE(c.name);
        FUiIpObjectFlagReq request(c.kind);
        request.m_usFileURL = FWideString(kFile);
        request.m_bFlag = c.flag;
        Send(request);
        const FFakeIpSubmission& s = LastSubmission();
        EXPECT_EQ(s.kind, kReqModify);
        ASSERT_EQ(s.props.size(), 1u);
        EXPECT_EQ(s.props[0].first, c.name);
        EXPECT_EQ(s.props[0].second, c.value);
        EXPECT_EQ(request.m_Async.GetState(), kCompleted);
        // Only the mark and lock replies are checked for the flag; for a rotation the reply class
        // is the whole check.
        if (c.kind == kUiReqRotate) {
            EXPECT_EQ(LastReply().replyClass, "RotateReply");
        } else {
            EXPECT_EQ(LastReply().replyClass, c.kind == kUiReqMark ? "MarkReply" : "LockReply");
            EXPECT_EQ(LastReply().value, c.flag);
        }
    }

    FUiIpObjectGetGrayBalanceReq gray;
    gray.m_usFileURL = FWideString(kFile);
    // Two different coordinates, so that an exchange of x and y would be noticed.
    gray.m_nX = 17;
    gray.m_nY = 23;
    Send(gray);
    EXPECT_EQ(LastSubmission().kind, kReqGetGrayBalance);
    EXPECT_EQ(LastSubmission().grayX, 17);
    EXPECT_EQ(LastSubmission().grayY, 23);

    // These kinds add nothing to compare beyond the manager's kind and the file name.
    const std::pair<int, int> plain[] = {
        {kUiReqProps, kReqProperties}, {kUiReqAutoSet, kReqAutoSet}, {kUiReqIlluminants, kReqIlluminants}};
    for (auto [kind, managerKind] : plain) {
        auto request = MakeRequest(kind);
        Send(*request);
        EXPECT_EQ(LastSubmission().kind, managerKind);
        EXPECT_EQ(LastSubmission().file, kFile);
    }
}

TEST_F(IpObjectTest, SaveFieldsForJpegAndTiff)
{
    struct Case {
        const char* name;
        int jpeg;
        int tiffBits;
        int fileType;
        int format;
        int quality;
    };
    // The quality field serves two purposes: for a JPEG it carries the requested 77, for a TIFF
    // the 48 or 24 that matches the format. Only 16 bits select kRGB48; 12 falls back to kRGB24
    // just as 8 does. In the JPEG row the 16 TIFF bits have no effect.
    const Case cases[] = {
        {"jpeg", 1, 16, kSaveJPEG, kRGB24, 77},
        {"tiff 16", 0, 16, kSaveTIFF, kRGB48, 48},
        {"tiff 12", 0, 12, kSaveTIFF, kRGB24, 24},
        {"tiff 8", 0, 8, kSaveTIFF, kRGB24, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FUiIpObjectProcAndSaveReq save;
        save.m_usFileURL = FWideString(kFile);
        save.m_usDstURL = FWideString("mem://out/a.jpg");
        save.m_bJpeg = c.jpeg;
        save.m_nTiffBits = c.tiffBits;
        save.m_nJpegQuality = 77;
        save.m_bExif = true;
        save.m_nSettingMode = 969421;
        save.m_usCustomName = FWideString("Mine");
        save.m_anParams[1] = 3;
        save.m_usSoftware = FWideString("Rawbench");
        save.m_nOutCols = 2000;
        save.m_nOutRows = 1000;
        save.m_rCrop = FRect(-5, 0, 5000, 1000);
        save.m_Settings.Exposure = 0.5;
        save.m_Settings.ColorSpace = 3;
        Send(save);
        const FFakeIpSubmission& s = LastSubmission();
        EXPECT_EQ(s.kind, kReqProcAndSave);
        EXPECT_EQ(s.outputFile, "mem://out/a.jpg");
        EXPECT_EQ(s.fileType, c.fileType);
        EXPECT_EQ(s.outputFormat, c.format);
        EXPECT_EQ(s.quality, c.quality);
        EXPECT_EQ(s.jpegFlag, c.jpeg ? 1 : 0);
        // The test sets just index 1 of m_anParams; the 1 at index 0 arrives without being set
        // here.
        EXPECT_EQ(s.version[0], 1);
        EXPECT_EQ(s.version[1], 3);
        EXPECT_EQ(s.software, "Rawbench");
        EXPECT_EQ(s.settingMode, 969421);
        EXPECT_EQ(s.settingName, "Mine");
        // A save differs here from a processed image, whose crop is cut to the output size.
        EXPECT_EQ(s.crop.left, -5); // saves pass the crop unchanged
        EXPECT_EQ(s.crop.right, 5000);
        EXPECT_EQ(s.adjustments[0], 0.5);
        EXPECT_EQ(s.colorSpace, 3);
        EXPECT_EQ(LastReply().replyClass, "ProcAndSaveReply");
    }
}

TEST_F(IpObjectTest, WhiteBalanceOriginalLooksUpTheAsShotValue)
{
    struct Case {
        const char* name;
        const char* orig; // null: the file has none
        const char* stored;
        size_t submissions;
    };
    // Exactly "Original" makes the bridge read the file's properties first and then store what
    // WB_DESC_ORIG says, which takes two submissions. Without that property "Auto" is stored.
    // Another name, the lower-case "original" included, is stored as it stands with one
    // submission.
    const Case cases[] = {
        {"Original", "Daylight", "Daylight", 2},
        {"Original", nullptr, "Auto", 2},
        {"original", "Daylight", "original", 1},
        {"Cloudy", "Daylight", "Cloudy", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.orig ? " with" : " without"));
        // A fresh pool for each case lets the submission count start at 0 and keeps one case's
        // plan out of the next. The bridge is declared after the pool and so is destroyed before
        // it.
        FakeIpPool pool;
        FUiIpObject bridge("IP_OBJECT2", pool.Service());
        const char* orig = c.orig;
        // The plan applies to the property read alone; the modify that follows runs on the pool's
        // default. The pointer is captured by value and refers to a string literal, so it stays
        // valid for as long as the plan does.
        pool.SetPlan(kReqProperties, FFakeIpPlan().Filling([orig](FIPManagerRequest& r) {
            if (orig)
                r.m_pImageProps->AddProp("WB_DESC_ORIG", orig);
        }));
        FUiIpObjectWhiteBalReq request;
        request.m_usFileURL = FWideString(kFile);
        request.m_usWhiteBal = FWideString(c.name);
        request.m_pReturnRelay = &m_relay;
        bridge.UiRelayMessage(kObjectIpRequest, &request);
        // The lookup and the change are two jobs in a row, so the test waits for the bridge to be
        // idle instead of counting ticks.
        WaitUntil([&] { return bridge.IsIdle(); }, [&] { LoopPass(0, bridge); });
        ASSERT_EQ(pool.GetSubmissions().size(), c.submissions);
        const FFakeIpSubmission& s = pool.GetSubmissions().back();
        EXPECT_EQ(s.kind, kReqModify);
        ASSERT_EQ(s.props.size(), 1u);
        EXPECT_EQ(s.props[0].first, "WB_DESC");
        EXPECT_EQ(s.props[0].second, c.stored);
        EXPECT_EQ(request.m_Async.GetState(), kCompleted);
        EXPECT_EQ(LastReply().replyClass, "WhiteBalReply");
    }
}

TEST_F(IpObjectTest, CompletionRepliesCarryTheManagersResults)
{
    // One plan fills the result fields for all the kinds below, and each reply is expected to pick
    // out its own. Fields left alone, such as the contrast, should arrive as 0.
    m_pool.SetDefaultPlan(FFakeIpPlan::After(1).Filling([](FIPManagerRequest& r) {
        r.m_pImageProps->AddProp("Daylight", "1");
        r.m_pImageProps->AddProp("Tungsten", "2");
        r.m_dExposure = 0.25;
        r.m_dSharpness = 0.5;
        r.m_dFillLight = 0.125;
        r.m_adColorAdjust[0] = 1.5;
        r.m_adColorAdjust[1] = 1.0;
        r.m_adColorAdjust[2] = 0.75;
        r.m_iColorSpace = 4;
        // The save request names no such file, so this URL in the reply can only have come from
        // the manager's result.
        r.m_usOutputFile = FWideString("mem://out/written.jpg");
    }));
    struct Case {
        int kind;
        const char* replyClass;
    };
    const Case cases[] = {
        {kUiReqProps, "PropsReply"},
        {kUiReqIlluminants, "IlluminantsReply"},
        {kUiReqAutoSet, "AutoSetReply"},
        {kUiReqGetGrayBalance, "GetGrayBalanceReply"},
        {kUiReqProcAndSave, "ProcAndSaveReply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyClass);
        // Drops the records of the previous kind, so that the count of final replies below covers
        // this request alone.
        m_relay.Clear();
        auto request = MakeRequest(c.kind);
        // Sent without a tick to show that the request is in progress from intake on, before the
        // bridge has had a pass.
        Send(*request, false);
        EXPECT_EQ(request->m_Async.GetState(), kInProgress);
        TickUntilIdle();
        ASSERT_EQ(FinalReplies(), 1u);
        const FIpReplyRecord& reply = LastReply();
        EXPECT_EQ(reply.replyClass, c.replyClass);
        // The reply points back to the very request that was sent, which lets a sender match the
        // two.
        EXPECT_EQ(reply.request, request.get());
        EXPECT_EQ(reply.state, kCompleted);
        if (c.kind == kUiReqProps || c.kind == kUiReqIlluminants) {
            EXPECT_EQ(reply.propsNode, c.kind == kUiReqProps ? "ImageProps" : "IlluminantsProps");
            ASSERT_EQ(reply.props.size(), 2u);
            EXPECT_EQ(reply.props[1].first, "Tungsten");
        }
        if (c.kind == kUiReqAutoSet) {
            EXPECT_EQ(reply.settings.Exposure, 0.25);
            EXPECT_EQ(reply.settings.Contrast, 0.0);
            EXPECT_EQ(reply.settings.Sharpness, 0.5);
            // The manager's fill light is delivered under the name Retinex.
            EXPECT_EQ(reply.settings.Retinex, 0.125);
            EXPECT_EQ(reply.settings.ColorAdjustR, 1.5);
            EXPECT_EQ(reply.settings.ColorAdjustB, 0.75);
            // The plan wrote 4 into the manager's request, yet the reply is expected to hold 2:
            // the colour space is not among the values taken from the automatic pass.
            EXPECT_EQ(reply.settings.ColorSpace, 2);
        }
        if (c.kind == kUiReqGetGrayBalance) {
            // The gray balance travels in the manager's colour adjust array and comes out as the
            // gains.
            EXPECT_EQ(reply.gains[0], 1.5);
            EXPECT_EQ(reply.gains[2], 0.75);
        }
        if (c.kind == kUiReqProcAndSave) {
            EXPECT_EQ(reply.url, "mem://out/written.jpg");
        }
    }
}

TEST_F(IpObjectTest, ImageRepliesHoldTheImageOnlyDuringTheCall)
{
    for (int kind : {kUiReqPreview, kUiReqProcessed}) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (keep ? " kept" : " dropped"));
            std::atomic<bool> freed{false};
            TestImage* image = nullptr;
            m_pool.SetDefaultPlan(FFakeIpPlan::After(1).Filling([&](FIPManagerRequest& r) {
                // The image starts with a count of 1, and that one hold passes to the manager's
                // request here. The test keeps a bare pointer for comparison.
                image = new TestImage(&freed);
                r.m_pOutputImage = image;
            }));
            FIPMImage* kept = nullptr;
            m_relay.SetOnMessage([&](const FIpReplyRecord&, void* data) {
                auto* reply = dynamic_cast<FUiIpObjectImageReply*>(static_cast<FUiIpObjectReply*>(data));
                // A receiver that wants the image after the call has to take its own hold during
                // the call, as the "kept" rounds do.
                if (keep && reply && reply->m_pImage) {
                    kept = reply->m_pImage;
                    kept->AddRef();
                }
            });
            auto request = MakeRequest(kind);
            Send(*request);
            TickUntilIdle();
            const FIpReplyRecord& reply = LastReply();
            // Compares addresses only. In the "dropped" rounds the image may already be freed, so
            // it must not be used through this pointer.
            EXPECT_EQ(reply.image, image);
            // A processed image comes with its histogram already made, a preview does not.
            EXPECT_EQ(reply.histogramReady, kind == kUiReqProcessed);
            // Let go of once the call returned, the receiver's hold aside.
            if (kept) {
                EXPECT_FALSE(freed);
                kept->Release();
            }
            // The engine's release happens on a worker, so it may come after the receiver's own.
            // Whichever is last frees the image, and the test has to wait for it.
            EXPECT_TRUE(WaitUntil([&] { return freed.load(); }, {})) << "the image was never freed";
            // The handler refers to locals of this round, so it is removed before they go out of
            // scope.
            m_relay.SetOnMessage(nullptr);
        }
    }
}

TEST_F(IpObjectTest, TheBridgeStaysBusyUntilTheFinalReplyReturns)
{
    m_pool.SetDefaultPlan(FFakeIpPlan::After(1));
    // Starts as true, so the test also fails if the handler never runs.
    bool idleDuringReply = true;
    int refusedCode = 0;
    m_relay.SetOnMessage([&](const FIpReplyRecord&, void*) {
        idleDuringReply = m_pBridge->IsIdle();
        auto next = MakeRequest(kUiReqAutoSet);
        next->m_pReturnRelay = &m_relay;
        try {
            // Sends a new request from inside the reply. The refusal is caught here, so the
            // exception does not travel back through the bridge that is delivering the reply.
            m_pBridge->UiRelayMessage(kObjectIpRequest, next.get());
        } catch (const FExceptionUiScript&) {
            refusedCode = next->m_Async.GetErrorCode();
        }
    });
    auto request = MakeRequest(kUiReqAutoSet);
    Send(*request);
    TickUntilIdle();
    m_relay.SetOnMessage(nullptr);
    EXPECT_FALSE(idleDuringReply);
    EXPECT_EQ(refusedCode, kErrBusy);
    EXPECT_EQ(m_pool.GetSubmissions().size(), 1u);
}

TEST_F(IpObjectTest, TwoPassSaveReportsHalvesAndStoresTheAutomaticValues)
{
    // The automatic pass takes two steps and the save four, which gives the progress values
    // checked further down.
    m_pool.SetPlan(kReqAutoSet, FFakeIpPlan::After(2).Filling([](FIPManagerRequest& r) {
        r.m_dExposure = 0.75;
        r.m_dContrast = -0.5;
        r.m_dSharpness = 0.3;
        r.m_adColorAdjust[0] = 1.25;
        r.m_adColorAdjust[1] = 1.0;
        r.m_adColorAdjust[2] = 0.8;
    }));
    m_pool.SetPlan(kReqProcAndSave, FFakeIpPlan::After(4));
    FRecordingRelay updates;
    std::vector<std::string> updated;
    updates.SetOnMessage([&](const FIpReplyRecord&, void* data) {
        updated.push_back(static_cast<FImageFileListEntry*>(data)->m_usURL.GetNarrow());
    });
    // Listens for the event on a relay of its own, because its data is a file list entry and not a
    // reply.
    m_pBridge->FindEvent(FWideString("ON_UPDATE_IMAGE"))->AddTarget(FWideString("Updated"), &updates);

    FUiIpObjectProcAndSaveReq save;
    save.m_usFileURL = FWideString(kFile);
    save.m_usDstURL = FWideString("mem://out/a.tif");
    save.m_bAutoSetFirst = true;
    save.m_bSecondPass = true; // the bridge owns the marker from here on
    save.m_bStoreSettings = true;
    save.m_bProgressReplies = true;
    save.m_nOutCols = 640;
    // The exposure is there to be overwritten by the automatic 0.75; the colour space has to
    // survive, since the automatic pass does not supply one.
    save.m_Settings.Exposure = -2.0;
    save.m_Settings.ColorSpace = 4;
    Send(save);
    // The marker set above is cleared at intake, so a leftover value cannot make the bridge skip
    // the automatic pass. It is set again once the second pass has run.
    EXPECT_FALSE(save.m_bSecondPass);
    EXPECT_EQ(LastSubmission().kind, kReqAutoSet);
    TickUntilIdle();
    // The file is read again after the store; the windows hear of it once it is.
    WaitUntil([&] { return !updated.empty(); }, [] { DeliverWorkLanes(); });

    std::vector<double> progress;
    for (const FIpReplyRecord& r : m_relay.GetRecords()) {
        if (r.replyClass == "Reply") {
            EXPECT_EQ(r.state, kInProgress);
            progress.push_back(r.progress);
        }
    }
    // The first pass fills the first half, the save the second; the end is the final reply.
    // Replies carry the newest progress of their tick, so a busy machine may skip a step.
    const std::vector<double> steps{0.25, 0.625, 0.75, 0.875};
    EXPECT_FALSE(progress.empty());
    auto step = steps.begin();
    for (const double p : progress) {
        // The search goes on behind the last match, so the values must rise and none may repeat:
        // 0.25 then 0.75 passes, 0.75 then 0.625 fails.
        step = std::find(step, steps.end(), p);
        EXPECT_NE(step, steps.end()) << "progress " << ::testing::PrintToString(progress);
        if (step == steps.end())
            break;
        ++step;
    }
    EXPECT_EQ(LastReply().replyClass, "ProcAndSaveReply");
    EXPECT_EQ(FinalReplies(), 1u);
    EXPECT_TRUE(save.m_bSecondPass);
    EXPECT_EQ(save.m_Async.GetState(), kCompleted);

    // Automatic pass, the stored settings, then the save with the automatic values; the
    // stored file's read-back beside them.
    std::vector<FFakeIpSubmission> submissions;
    for (const FFakeIpSubmission& submission : m_pool.GetSubmissions())
        if (submission.kind != kReqProperties)
            submissions.push_back(submission);
    ASSERT_EQ(submissions.size(), 3u);
    EXPECT_EQ(submissions[1].kind, kReqModify);
    // Settings the automatic pass did not fill are written as "0.0000" and not left out. The
    // colour adjust text is compared with itself, so here only its name and place count; the line
    // after checks that it is not empty.
    EXPECT_EQ(submissions[1].props, (std::vector<std::pair<std::string, std::string>>{
                                        {"rpExposureCompensation", "0.7500"},
                                        {"rpContrast", "-0.5000"},
                                        {"rpShadow", "0.0000"},
                                        {"rpHighlight", "0.0000"},
                                        {"rpSharpness", "0.3000"},
                                        {"rpSaturation", "0.0000"},
                                        {"rpFillFlash", "0.0000"},
                                        {"rpColorAdjust", submissions[1].props.back().second},
                                    }));
    EXPECT_FALSE(submissions[1].props.back().second.empty());
    const FFakeIpSubmission& pass2 = submissions[2];
    EXPECT_EQ(pass2.kind, kReqProcAndSave);
    EXPECT_EQ(pass2.adjustments[0], 0.75);
    // Sharpness sits at index 5 of the manager's adjustments, not next to the contrast.
    EXPECT_EQ(pass2.adjustments[5], 0.3);
    EXPECT_EQ(pass2.colorAdjust[0], 1.25);
    EXPECT_EQ(pass2.colorSpace, 4);
    EXPECT_EQ(pass2.outCols, 640);
    EXPECT_EQ(pass2.outputFile, "mem://out/a.tif");
    // The automatic values are also written back into the sender's own request, over the -2.0 it
    // came with.
    EXPECT_EQ(save.m_Settings.Exposure, 0.75);
    EXPECT_EQ(save.m_Settings.ColorSpace, 4);
    // One notice for one store, and it names the source file whose settings changed, not the TIFF
    // that was written.
    EXPECT_EQ(updated, std::vector<std::string>{kFile});
}

TEST_F(IpObjectTest, ManagerFailuresAlwaysEndTheRequestWithAReply)
{
    struct Case {
        const char* name;
        FFakeIpPlan plan;
        int code;
        bool inProgressFirst;
    };
    // The first three cases end within the tick in Send, the last one stays in progress at first.
    // An exception thrown by the submission is turned into kErrException and does not reach the
    // sender.
    const Case cases[] = {
        {"fails at once", FFakeIpPlan().Failing(kErrFileNotFound), kErrFileNotFound, false},
        // No reply at all would leave the sender waiting for ever.
        {"fails at once, missing image", FFakeIpPlan().Failing(kErrMissingImage), kErrMissingImage, false},
        {"submission throws", FFakeIpPlan().Throwing(), kErrException, false},
        {"fails later", FFakeIpPlan::After(2).Failing(kErrOutOfMemory), kErrOutOfMemory, true},
    };
    for (const Case& c : cases) {
        for (int kind : {kUiReqPreview, kUiReqProcessed}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(kind));
            m_relay.Clear();
            m_pool.SetDefaultPlan(c.plan);
            auto request = MakeRequest(kind);
            Send(*request);
            EXPECT_EQ(request->m_Async.GetState(), c.inProgressFirst ? kInProgress : kError);
            TickUntilIdle();
            EXPECT_EQ(request->m_Async.GetState(), kError);
            EXPECT_EQ(request->m_Async.GetErrorCode(), c.code);
            // Exactly one record: a failure is answered once, with the plain "Reply" class in
            // place of the class of the kind.
            ASSERT_EQ(m_relay.GetRecords().size(), 1u);
            EXPECT_EQ(LastReply().replyClass, "Reply");
            EXPECT_EQ(LastReply().state, kError);
        }
    }
    // The bridge serves the next request.
    m_pool.SetDefaultPlan({});
    auto next = MakeRequest(kUiReqAutoSet);
    Send(*next);
    EXPECT_EQ(next->m_Async.GetState(), kCompleted);
}

TEST_F(IpObjectTest, CancelAnswersCancelledWhateverTheManagerEndsWith)
{
    struct Case {
        const char* name;
        FFakeIpPlan plan;
    };
    // The plans differ in whether the manager obeys the cancel and in how the job ends if it does
    // not: completed, failed or still running for a while. The sender gets the same answer in each
    // case.
    const Case cases[] = {
        {"honours cancel", FFakeIpPlan::After(5)},
        {"completes in the cancel tick", FFakeIpPlan::After(2).DeafToCancel()},
        {"fails in the cancel tick", FFakeIpPlan::After(2).Failing(6).DeafToCancel()},
        {"ignores cancel for a while", FFakeIpPlan::After(4).DeafToCancel()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_relay.Clear();
        m_pool.SetDefaultPlan(c.plan);
        auto request = MakeRequest(kUiReqAutoSet);
        Send(*request, false);
        // One pass lets the job start before the cancel is requested, so a running job is
        // cancelled and not a waiting one.
        LoopPass(10, *m_pBridge);
        request->m_Async.RequestCancel();
        TickUntilIdle();
        EXPECT_EQ(request->m_Async.GetState(), kCancelled);
        ASSERT_EQ(FinalReplies(), 1u);
        // Even where the manager completed, the answer is a plain "Reply" and not an
        // "AutoSetReply", so the sender is not handed results it has cancelled.
        EXPECT_EQ(LastReply().replyClass, "Reply");
        EXPECT_EQ(LastReply().state, kCancelled);
    }
}

TEST_F(IpObjectTest, ProgressRepliesFollowTheManagersValue)
{
    m_pool.SetDefaultPlan(FFakeIpPlan::After(4));
    auto request = MakeRequest(kUiReqProcessed);
    request->m_bProgressReplies = true;
    Send(*request);
    TickUntilIdle();
    std::vector<double> progress;
    for (const FIpReplyRecord& r : m_relay.GetRecords())
        progress.push_back(r.progress);
    // Four steps give quarters. The last value, 1.0, belongs to the final reply, so there are
    // three progress replies before it.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(LastReply().replyClass, "ProcessedReply");

    // A manager that reports nothing gives no progress replies, only the final one.
    m_relay.Clear();
    m_pool.SetDefaultPlan(FFakeIpPlan::After(3).Silent());
    auto quiet = MakeRequest(kUiReqProcessed);
    quiet->m_bProgressReplies = true;
    Send(*quiet);
    TickUntilIdle();
    // Progress replies were asked for, but without a value from the manager there is nothing to
    // pass on.
    ASSERT_EQ(m_relay.GetRecords().size(), 1u);
    EXPECT_EQ(LastReply().replyClass, "ProcessedReply");
}

TEST_F(IpObjectTest, DestructorAnswersARequestInServiceAsCancelled)
{
    for (bool honour : {true, false}) {
        SCOPED_TRACE(honour);
        m_relay.Clear();
        m_pool.SetDefaultPlan(honour ? FFakeIpPlan::After(3) : FFakeIpPlan::After(3).DeafToCancel());
        // A bridge of its own, so that the fixture's bridge is still there to tick the shared pool
        // after this one is destroyed.
        auto bridge = std::make_unique<FUiIpObject>("IP_OBJECT2", m_pool.Service());
        auto request = MakeRequest(kUiReqProcessed);
        request->m_pReturnRelay = &m_relay;
        bridge->UiRelayMessage(kObjectIpRequest, request.get());
        LoopPass(10, *bridge);
        // The job still has steps left here. The state and the reply are checked straight after,
        // so the destructor has to answer before it returns, whether or not the manager obeys the
        // cancel.
        bridge.reset();
        EXPECT_EQ(request->m_Async.GetState(), kCancelled);
        ASSERT_EQ(FinalReplies(), 1u);
        EXPECT_EQ(LastReply().state, kCancelled);
        // The engine keeps the record until the manager lets go of it, and tells nobody.
        const size_t replies = m_relay.GetRecords().size();
        // Five passes outlast the three planned steps, so a job that is deaf to the cancel also
        // comes to its end. The reply count must not change while it does.
        for (int i = 0; i < 5; ++i)
            LoopPass(10, *m_pBridge);
        EXPECT_EQ(m_pool.GetRunningCount(), 0);
        EXPECT_EQ(m_relay.GetRecords().size(), replies);
    }
}

TEST_F(IpObjectTest, RegisteredCreatorMakesBridgesOnTheGivenPool)
{
    std::unique_ptr<FIUiObjectFactory> factory(CreateUiObjectFactory());
    ASSERT_TRUE(RegisterIpObjectCreator(factory.get(), m_pool.Service()));
    // A second registration on the same factory is refused.
    EXPECT_FALSE(RegisterIpObjectCreator(factory.get(), m_pool.Service()));
    std::unique_ptr<FIUiObject> object(factory->CreateUiObject("IP_OBJECT2"));
    ASSERT_NE(object, nullptr);
    // Both events exist as soon as the object is made, so a window can attach its targets before
    // it sends anything.
    EXPECT_NE(dynamic_cast<FUiObject*>(object.get())->FindEvent(FWideString("ON_UPDATE_IMAGE")), nullptr);
    EXPECT_NE(dynamic_cast<FUiObject*>(object.get())->FindEvent(FWideString("ON_PANIC")), nullptr);
    auto request = MakeRequest(kUiReqAutoSet);
    request->m_pReturnRelay = &m_relay;
    EXPECT_FALSE(object->UiRelayMessage(kObjectIpRequest, request.get()));
    LoopPass(0, *object);
    EXPECT_EQ(request->m_Async.GetState(), kCompleted);
    // The job shows up in m_pool, which proves that the factory's bridge works on the pool given
    // at registration.
    EXPECT_EQ(m_pool.GetSubmissions().size(), 1u);
}

} // namespace
