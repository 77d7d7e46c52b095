// The manager's requests and stage machine, driven on real files through the real retriever,
// loaders and engine: acceptance, the states each request runs through, reuse of cached
// stages, priorities, geometry, errors, cancellation, progress and cache transparency.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevelopDriver.h"
#include "DevelopableRaw.h"
#include "EngineTestSupport.h"
#include "FCache.h"
#include "FIPERequest.h"
#include "FIPEngine2.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FIPWorkSignal.h"
#include "FLatchStorageClass.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FSyntheticCapture.h"
#include "IPManager2.h"
#include "ManagerTestFiles.h"
#include "RawTestFolder.h"
#include "TestWait.h"

namespace
{

using States = std::vector<int>;

// Starts from the default options and lets the caller change single fields, so a test names just
// what differs. Returning the finished value lets the call stand inside Put(...) or in a const
// initialiser.
mgrtest::RawFileOptions With(const std::function<void(mgrtest::RawFileOptions&)>& set)
{
    mgrtest::RawFileOptions options;
    set(options);
    return options;
}

// The states a manager ran, each run of one state counted once.
struct StateLog {
    // Holds {1, 7, 8} for passes through 1, 7, 7, 7, 8. Tests clear it between requests, otherwise
    // the next trace would be appended to the last.
    States states;
    // The observer keeps a bare pointer to this log. The manager must therefore run no state once
    // the log is gone, and the log must not be moved or copied while attached.
    void Attach(IPManager2& manager)
    {
        // A state that waits for a loader or the engine is run again on each Idle, as often as
        // timing decides. Dropping repeats of the last entry makes the traces independent of
        // speed, while a state entered again after a different one still gets a new entry.
        manager.SetStateObserver([this](int state) {
            if (states.empty() || states.back() != state)
                states.push_back(state);
        });
    }
    // Counts separate entries into a state, not Idle passes, because Attach has already merged
    // neighbouring repeats.
    int Count(int state) const
    {
        int n = 0;
        for (int s : states)
            n += s == state ? 1 : 0;
        return n;
    }
    bool Has(int state) const { return Count(state) > 0; }
};

// Copies the output picture row by row into one flat buffer, so that two results can be compared
// with a plain ==. Going through the address of each row keeps anything stored between rows out of
// the comparison.
std::vector<uint8_t> OutputBytes(FIPManagerRequest& request)
{
    std::vector<uint8_t> bytes;
    // A request without an output gives an empty vector, and two empty vectors compare equal.
    // Callers check for kCompleted, or for a non-empty buffer, before they rely on equality.
    if (request.m_pOutputImage == nullptr)
        return bytes;
    FPixmap* pm = request.m_pOutputImage->GetPixmap();
    // Both factors are widened before the multiplication, so the row length is computed in size_t
    // and not in int.
    const size_t row = size_t(pm->GetCols()) * size_t(GetPixelTypeBytesPerPixel(pm->GetPixelType()));
    for (int y = 0; y < pm->GetRows(); ++y)
        bytes.insert(bytes.end(), pm->GetRowAddress(y), pm->GetRowAddress(y) + row);
    return bytes;
}

// Turns the library's wide text into a std::string, which gtest can compare with literals and
// print in a failure message.
std::string Narrow(const FWideString& text)
{
    return text.GetNarrow();
}

// Gives each test a folder of its own and owns the managers made by NewManager. They live in the
// fixture, so a test left early by a failed ASSERT still has them destroyed in TearDown, in the
// right order.
class ManagerTest : public FEngineTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first and is the last to be taken down. The disk storage class
        // has to be registered before a test reaches its files through the folder's URLs.
        FEngineTest::SetUp();
        rawtest::EnsureDiskStorageClass();
        m_pFolder = std::make_unique<rawtest::RawTestFolder>();
    }
    void TearDown() override
    {
        // The managers go first, since one that a failed test left at work may still use the
        // folder's files and whatever the base fixture provides. The folder follows, and the base
        // comes last.
        m_managers.clear();
        m_pFolder.reset();
        FEngineTest::TearDown();
    }

    // Writes a generated raw file and returns its URL. Writing an existing name again replaces the
    // content under the same URL, which the test of changed files depends on.
    FWideString Put(const std::string& name, const mgrtest::RawFileOptions& options = {})
    {
        return m_pFolder->Write(name, mgrtest::MakeRawFile(options));
    }

    // The file as the latch class reaches it, so that a test can count or hold its reads.
    FWideString PutBehindLatch(const std::string& name, const mgrtest::RawFileOptions& options = {})
    {
        Put(name, options);
        FWideString prefix = m_pFolder->URL("x");
        prefix.DropRight(1);
        GetLatchStorageClass().SetTarget(prefix);
        FWideString url("latch://");
        url += name.c_str();
        return url;
    }

    // The returned reference stays valid when further managers are added: growing the vector moves
    // the unique_ptrs, not the managers they point to. The log is attached before any request can
    // be made, so it sees the very first state.
    IPManager2& NewManager(StateLog* log = nullptr)
    {
        m_managers.push_back(std::make_unique<IPManager2>());
        if (log != nullptr)
            log->Attach(*m_managers.back());
        return *m_managers.back();
    }

    // Fills a record for a plain development with the crop covering the whole output. The default
    // 128 x 96 is half of the default 256 x 192 capture in each direction, so the fit to the
    // aspect ratio leaves it unchanged.
    static void Processed(FIPManagerRequest& r, const FWideString& url, int cols = 128, int rows = 96)
    {
        // Records are reused from run to run, and Reset clears what the last run left in them.
        // Since it also wipes settings, tests make their own changes after calling Processed.
        r.Reset();
        r.m_usFileName = url;
        r.m_eKind = kReqProcessed;
        r.m_eOutputFormat = kDisplay;
        r.m_iOutCols = cols;
        r.m_iOutRows = rows;
        r.m_rCrop.Set(0, 0, cols, rows);
        // Unit gains: the tone table refuses gains that are not positive.
        r.m_adColorAdjust[0] = r.m_adColorAdjust[1] = r.m_adColorAdjust[2] = 1.0;
    }

    // Runs the request on the manager to its end; progress read after every call.
    static bool Run(IPManager2& m, FIPManagerRequest& r, std::vector<double>* progress = nullptr)
    {
        // Run's result tells only that the request ended before TickUntil gave up. A request that
        // ended in an error or was cancelled also returns true, so callers check the state as
        // well.
        m.Request(&r);
        auto note = [&] {
            if (progress != nullptr)
                progress->push_back(r.m_Async.GetProgress());
        };
        // The first sample is taken between Request and the first Idle, so a progress vector holds
        // at least one value even for a request that is answered at once.
        note();
        // The machine advances through Idle, so the wait has to keep calling it. Waiting on the
        // state alone would not end for a request that is still in progress.
        return TickUntil([&] { return r.m_Async.IsFinal(); },
                         [&] {
                             m.Idle();
                             note();
                         });
    }

    // The same request on an empty cache with a new manager.
    std::vector<uint8_t> ColdBytes(const std::function<void(FIPManagerRequest&)>& fill)
    {
        // A limit of zero empties the cache and the second call makes it usable again. This also
        // throws away the results of the calling test and any special limit it had set, so cold
        // runs belong before or after a warm sequence, not inside it.
        GetGlobalCache()->SetSize(0);
        GetGlobalCache()->SetSize(FCache::kDefaultLimit);
        // A new manager as well as an empty cache: labels or camera data remembered by an earlier
        // manager cannot influence the reference result.
        IPManager2 cold;
        FIPManagerRequest r;
        fill(r);
        // EXPECT is used here because ASSERT returns without a value and so does not compile in a
        // function that returns one. After a failure the bytes may be empty.
        EXPECT_TRUE(Run(cold, r));
        EXPECT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
        return OutputBytes(r);
    }

    // Reads the priority of the cached block with this label. 999 stands for a label that is not
    // in the cache, and lies far from the 0 to 30 that the tests expect of real blocks.
    unsigned PriorityOf(const FWideString& label)
    {
        FCacheObject* object = GetGlobalCache()->Get(label.GetBuffer(), 0);
        if (object == nullptr)
            return 999;
        // Get hands out a reference. The priority is read while it is held, and it must be
        // released again, or the block would stay in use after the check.
        const unsigned p = object->GetPriority();
        object->Release();
        return p;
    }

    // Held by pointer so that TearDown can remove it at a chosen moment, after the managers and
    // before the base fixture.
    std::unique_ptr<rawtest::RawTestFolder> m_pFolder;
    std::vector<std::unique_ptr<IPManager2>> m_managers;
};

// Holds every engine request of `type` until the flag it returns is set (or a hang's bound).
std::shared_ptr<std::atomic<bool>> HoldEngineAt(FIPEngine2& engine, int type)
{
    // The flag is shared between the caller and the hook, so it stays valid for a held request
    // even if the test returns first.
    auto release = std::make_shared<std::atomic<bool>>(false);
    engine.SetHook([release, type](FIPERequest& q) {
        // Requests of other types pass straight through. The held one polls once a millisecond,
        // and kHangBound ends the wait if a test fails before it sets the flag.
        if (q.GetRequestType() == type)
            TickUntil([&] { return release->load(); },
                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, kHangBound);
    });
    return release;
}

// With nothing cached no state is skipped. Traces are compared as whole sequences, so a missing,
// extra or swapped state fails. 20 closes every development in these traces, including one
// answered from the cache, which reads {1, 20}.
const States kColdTrace = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
// A full run whose tone table is cached already (tables are shared by all files).
const States kFullRunKnownTone = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20};

// None of these requests needs an Idle call: each is final when Request returns, whether it asks
// for nothing, for an unknown kind, or lacks its property list.
TEST_F(ManagerTest, AcceptanceAnswersAtOnce)
{
    IPManager2& m = NewManager();
    FIPManagerRequest none;
    m.Request(&none);
    EXPECT_EQ(none.m_Async.GetState(), kCompleted);

    FIPManagerRequest nine;
    nine.m_eKind = 9;
    m.Request(&nine);
    EXPECT_EQ(nine.m_Async.GetState(), kError);
    EXPECT_EQ(nine.m_Async.GetErrorCode(), kErrUnsupported);
    // An unknown kind is told by its code alone, while the other refusals below carry a text.
    EXPECT_TRUE(nine.m_Async.m_usErrorText.IsEmpty());

    struct Case {
        int kind;
        const char* text;
    };
    for (const Case& c :
         {Case{kReqProperties, "IPManager2::priHandlePropertiesRequest: Property list ptr is NULL."},
          Case{kReqModify, "IPManager2::priHandleModifyRequest: Property list ptr is NULL."}}) {
        FIPManagerRequest r;
        // The file is present and readable, so the refusal can come only from the missing property
        // list.
        r.m_usFileName = Put("a.bri");
        r.m_eKind = c.kind;
        // The record's own list is set aside for the call and put back straight after it, so that
        // the record is complete again when it is destroyed.
        FPropList* list = r.m_pImageProps;
        r.m_pImageProps = nullptr;
        m.Request(&r);
        r.m_pImageProps = list;
        EXPECT_EQ(r.m_Async.GetState(), kError);
        EXPECT_EQ(r.m_Async.GetErrorCode(), kErrInvalid);
        EXPECT_EQ(Narrow(r.m_Async.m_usErrorText), c.text);
    }
}

TEST_F(ManagerTest, BusyMachineRefusesAndLeavesTheRunningRequestAlone)
{
    const FWideString url = Put("busy.bri");
    IPManager2& m = NewManager();
    FIPManagerRequest running;
    Processed(running, url);
    m.Request(&running);
    // The second request must arrive while the first is under way. If the first were already final
    // here, the refusal below would not be tested.
    ASSERT_TRUE(running.m_Async.IsInProgress());
    EXPECT_TRUE(m.IsBusy());
    FIPManagerRequest second;
    Processed(second, url);
    m.Request(&second);
    EXPECT_EQ(second.m_Async.GetState(), kError);
    EXPECT_EQ(second.m_Async.GetErrorCode(), kErrBusy);
    EXPECT_EQ(Narrow(second.m_Async.m_usErrorText), "IPManager2 is busy.");
    // The refused request must not disturb the machine: the first still runs to completion, after
    // which the manager reports itself free.
    ASSERT_TRUE(TickUntil([&] { return running.m_Async.IsFinal(); }, [&] { m.Idle(); }));
    EXPECT_EQ(running.m_Async.GetState(), kCompleted);
    EXPECT_FALSE(m.IsBusy());
}

TEST_F(ManagerTest, PropertiesAreAnsweredAndAModifiedLabelIsReadAgain)
{
    const FWideString url =
        Put("props.bri", With([](mgrtest::RawFileOptions& o) { o.wbLabel = "Daylight"; }));
    IPManager2& m = NewManager();
    FIPManagerRequest r;
    r.m_usFileName = url;
    r.m_eKind = kReqProperties;
    m.Request(&r);
    // Property requests are answered within the call to Request, so the result is checked without
    // ticking.
    ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    EXPECT_EQ(r.m_pImageProps->GetInt(FWideString("COLS"), 0), 256);
    // 256 x 192 is the default capture size of the generated files. Other tests take their points,
    // crops and ratios from it.
    EXPECT_EQ(r.m_pImageProps->GetInt(FWideString("ROWS"), 0), 192);
    EXPECT_EQ(Narrow(r.m_pImageProps->GetString(FWideString("WB_DESC"), FWideString())), "Daylight");

    FIPManagerRequest modify;
    modify.m_usFileName = url;
    modify.m_eKind = kReqModify;
    modify.m_pImageProps->AddProp("WB_DESC", "Tungsten");
    m.Request(&modify);
    ASSERT_EQ(modify.m_Async.GetState(), kCompleted) << Narrow(modify.m_Async.m_usErrorText);

    // A new record is used, so "Tungsten" cannot be left over from the one filled earlier. The
    // properties the manager read the first time must not be served again after the file was
    // modified.
    FIPManagerRequest again;
    again.m_usFileName = url;
    again.m_eKind = kReqProperties;
    m.Request(&again);
    ASSERT_EQ(again.m_Async.GetState(), kCompleted);
    EXPECT_EQ(Narrow(again.m_pImageProps->GetString(FWideString("WB_DESC"), FWideString())), "Tungsten");
}

TEST_F(ManagerTest, CachedPropertiesAreAnsweredWithoutReadingThem)
{
    const FWideString url =
        PutBehindLatch("cached.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 5; }));
    FLatchStorageClass& latch = GetLatchStorageClass();
    IPManager2& m = NewManager();
    int64_t reads[2] = {};
    // The loop variable refers to the array element, so each pass stores its own number of reads:
    // reads[0] for the first answer, reads[1] for the repeated one.
    for (int64_t& count : reads) {
        FIPManagerRequest r;
        // Each pass has a record of its own, so the width checked below must come from this answer
        // and not from the one before.
        r.m_usFileName = url;
        r.m_eKind = kReqProperties;
        const int64_t before = latch.GetReadCount();
        m.Request(&r);
        ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
        EXPECT_EQ(r.m_pImageProps->GetInt(FWideString("COLS"), 0), 256);
        // The latch counts reads over its whole life, so the cost of one request is the difference
        // between two readings.
        count = latch.GetReadCount() - before;
    }
    // The second answer costs only the unique id's header read.
    EXPECT_LT(reads[1], reads[0]);
}

// Handing a development or a preview over reads nothing: the caller (the window's thread)
// never waits for the file; the first Idle starts the work.
TEST_F(ManagerTest, HandingOverARequestReadsNothingUntilIdle)
{
    const FWideString url = PutBehindLatch("handover.bri");
    FLatchStorageClass& latch = GetLatchStorageClass();
    IPManager2& m = NewManager();
    struct Case {
        const char* what;
        int end;
        std::function<void(FIPManagerRequest&)> fill;
    };
    // This file holds no preview: that request ends in its error, after reading.
    const Case cases[] = {
        {"processed", kCompleted, [&](FIPManagerRequest& r) { Processed(r, url); }},
        {"preview", kError,
         [&](FIPManagerRequest& r) {
             r.m_eKind = kReqPreview;
             r.m_usFileName = url;
             r.m_iOutCols = r.m_iOutRows = 64;
             r.m_rCrop.Set(0, 0, 64, 64);
             r.m_eOutputFormat = kDisplay;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FIPManagerRequest r;
        c.fill(r);
        // With the latch closed, a read would be held and not go through. Work started too early
        // would then show up as a blocked call or as a waiting read.
        latch.CloseLatch();
        const int64_t before = latch.GetReadCount();
        m.Request(&r);
        EXPECT_TRUE(r.m_Async.IsInProgress());
        EXPECT_TRUE(m.IsBusy());
        EXPECT_EQ(latch.GetReadCount(), before);
        // Checked along with the count, so that a read which has begun but is held at the latch,
        // on whatever thread, is noticed too.
        EXPECT_EQ(latch.GetWaitingReads(), 0);
        // The latch must be open before the ticking starts, or the loads begun by Idle would be
        // held and the request could not end.
        latch.OpenLatch();
        ASSERT_TRUE(TickUntil([&] { return r.m_Async.IsFinal(); }, [&] { m.Idle(); }));
        EXPECT_EQ(r.m_Async.GetState(), c.end) << Narrow(r.m_Async.m_usErrorText);
        // Shows that the latch does see the reads of this file. Without this check the unchanged
        // count above could pass for a file read by another way.
        EXPECT_GT(latch.GetReadCount(), before);
    }
}

// Runs one request cold, then variations of it, and checks where each one joins the chain of
// stages. The later a changed setting first matters, the fewer states run.
TEST_F(ManagerTest, ColdAndWarmRequestsRunTheExpectedStates)
{
    const FWideString url = Put("trace.bri");
    StateLog log;
    IPManager2& m = NewManager(&log);
    FIPManagerRequest r;
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    EXPECT_EQ(log.states, kColdTrace);
    ASSERT_NE(r.m_pOutputImage, nullptr);
    EXPECT_EQ(r.m_pOutputImage->GetPixmap()->GetCols(), 128);
    EXPECT_EQ(r.m_pOutputImage->GetPixmap()->GetRows(), 96);
    const std::vector<uint8_t> first = OutputBytes(r);

    struct Step {
        const char* what;
        std::function<void(FIPManagerRequest&)> change;
        States trace;
        bool loads;
    };
    // Exposure needs a new tone table, hence 16. Sharpness enters at 15 too but finds the table of
    // the first run, so 16 is missing. Crop and size join earlier, at 13, and reuse stage 2. The
    // white-balance override runs everything but the tone table and is the one step that loads
    // frames again.
    const Step steps[] = {
        {"identical", [](FIPManagerRequest&) {}, {1, 20}, false},
        {"exposure only",
         [](FIPManagerRequest& q) { q.m_dExposure = 0.5; },
         {1, 15, 16, 17, 18, 19, 20},
         false},
        {"sharpness only",
         [](FIPManagerRequest& q) { q.m_dSharpness = 0.3; },
         {1, 15, 17, 18, 19, 20},
         false},
        {"crop",
         [](FIPManagerRequest& q) { q.m_rCrop.Set(10, 10, 90, 70); },
         {1, 7, 8, 13, 14, 15, 17, 18, 19, 20},
         false},
        {"size",
         [](FIPManagerRequest& q) {
             // Half the first size in each direction with the same ratio, so no fitting
             // interferes, and the crop again covers the whole output.
             q.m_iOutCols = 64;
             q.m_iOutRows = 48;
             q.m_rCrop.Set(0, 0, 64, 48);
         },
         {1, 7, 8, 13, 14, 15, 17, 18, 19, 20},
         false},
        {"white-balance override", [](FIPManagerRequest& q) { q.m_usWhiteBalance = "Tungsten"; },
         kFullRunKnownTone, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Both logs are emptied before each step. Otherwise the trace of the step before, or its
        // "Loading" entry, would be counted for this one.
        log.states.clear();
        Trace().Clear();
        // Every step starts again from the base request and changes one thing, so its trace shows
        // the effect of that setting alone and not of the steps before it.
        Processed(r, url);
        step.change(r);
        ASSERT_TRUE(Run(m, r));
        ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
        EXPECT_EQ(log.states, step.trace);
        EXPECT_EQ(Trace().Contains("Loading"), step.loads);
    }
    // Back to the first request: its result is still cached.
    log.states.clear();
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in {1, 20} would otherwise split the macro's arguments.
    EXPECT_EQ(log.states, (States{1, 20}));
    EXPECT_EQ(OutputBytes(r), first);
}

// The request stays the same and only the label inside the file changes. The results cached under
// the old label must not be found, while the tone table, which does not depend on the file, is
// reused.
TEST_F(ManagerTest, ModifiedWhiteBalanceLabelIsAFullRun)
{
    const FWideString url = Put("wb.bri", With([](mgrtest::RawFileOptions& o) { o.wbLabel = "Daylight"; }));
    StateLog log;
    IPManager2& m = NewManager(&log);
    FIPManagerRequest r;
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    FIPManagerRequest modify;
    modify.m_usFileName = url;
    modify.m_eKind = kReqModify;
    modify.m_pImageProps->AddProp("WB_DESC", "Tungsten");
    m.Request(&modify);
    ASSERT_EQ(modify.m_Async.GetState(), kCompleted);
    log.states.clear();
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    EXPECT_EQ(log.states, kFullRunKnownTone);
}

TEST_F(ManagerTest, OtherKindsEndInTheirOwnStates)
{
    const FWideString url = Put("kinds.bri");
    StateLog log;
    IPManager2& m = NewManager(&log);

    FIPManagerRequest autoSet;
    autoSet.m_usFileName = url;
    autoSet.m_eKind = kReqAutoSet;
    // A value other than the default, so the check after the run shows that automatic settings
    // leave the sharpness of the request alone.
    autoSet.m_dSharpness = 0.7;
    ASSERT_TRUE(Run(m, autoSet));
    ASSERT_EQ(autoSet.m_Async.GetState(), kCompleted) << Narrow(autoSet.m_Async.m_usErrorText);
    // Automatic settings need the stage-2 result and then branch off to 21. The states from 13 to
    // 20, which make a picture, are not run.
    EXPECT_EQ(log.states, (States{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 21}));
    EXPECT_EQ(autoSet.m_dSharpness, 0.7);

    log.states.clear();
    FIPManagerRequest gray;
    gray.m_usFileName = url;
    gray.m_eKind = kReqGetGrayBalance;
    // These output values are deliberately out of place. Grey balance must replace them with its
    // own 100 x 100 view and full crop, as checked below.
    gray.m_iOutCols = 640;
    gray.m_rCrop.Set(5, 5, 6, 6);
    FSyntheticCapture capture = MakeSyntheticCapture(256, 192);
    // The middle of the grey card in capture coordinates. The synthetic capture is made at the
    // same 256 x 192 as the file, so its card rectangle applies to the file too.
    gray.m_ptGray = {(capture.greyCard.left + capture.greyCard.right) / 2,
                     (capture.greyCard.top + capture.greyCard.bottom) / 2};
    ASSERT_TRUE(Run(m, gray));
    ASSERT_EQ(gray.m_Async.GetState(), kCompleted) << Narrow(gray.m_Async.m_usErrorText);
    EXPECT_EQ(log.states, (States{1, 7, 8, 22}));
    EXPECT_EQ(gray.m_iOutCols, 100);
    EXPECT_EQ(gray.m_iOutRows, 100);
    EXPECT_EQ(gray.m_rCrop, FRect(0, 0, 100, 100));
    // The starting values lie outside any sensible gain, so the first gain replaces both. Gains of
    // 1.0, 1.1 and 1.2 would end as lo 1.0 and hi 1.2, a ratio of 1.2 that passes. A ratio is
    // tested because a common factor in all three does not upset the balance.
    double lo = 1e9, hi = 0.0;
    for (double g : gray.m_adColorAdjust) {
        EXPECT_TRUE(std::isfinite(g));
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_GT(lo, 0.0);
    EXPECT_LT(hi / lo, 1.3) << "a grey card should need nearly equal gains";

    gray.Reset();
    gray.m_usFileName = url;
    gray.m_eKind = kReqGetGrayBalance;
    // Far outside the 256 x 192 capture, so no pixels are left to measure and the request ends as
    // invalid.
    gray.m_ptGray = {5000, 5000};
    ASSERT_TRUE(Run(m, gray));
    EXPECT_EQ(gray.m_Async.GetState(), kError);
    EXPECT_EQ(gray.m_Async.GetErrorCode(), kErrInvalid);

    log.states.clear();
    FIPManagerRequest illum;
    illum.m_usFileName = url;
    illum.m_eKind = kReqIlluminants;
    // A second manager writes to the same log. That works because the first one is not ticked any
    // more, so the entries do not mix.
    IPManager2& fresh = NewManager(&log);
    ASSERT_TRUE(Run(fresh, illum));
    ASSERT_EQ(illum.m_Async.GetState(), kCompleted) << Narrow(illum.m_Async.m_usErrorText);
    EXPECT_EQ(log.states, (States{1, 7, 8, 23}));
    // The list of illuminants is made without developing anything, so this manager has not even
    // formed a stage-1 label.
    EXPECT_TRUE(fresh.GetLabel(IPManager2::kLabelStage1).IsEmpty());
    std::vector<std::string> names;
    // Walks the properties in list order, since the order of the names is part of the expected
    // answer. The names carry the information and the values stay empty.
    for (FPropPair* p = illum.m_pImageProps->GetFirstProp(); p != nullptr; p = p->GetNext()) {
        names.push_back(Narrow(p->GetName()));
        EXPECT_TRUE(p->GetValue().IsEmpty());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Auto", "Daylight", "Tungsten", "Flash", "Custom"}));

    const FWideString noCustom = Put("nocustom.bri", With([](mgrtest::RawFileOptions& o) {
                                         o.idByte = 9;
                                         o.noCustomNeutral = true;
                                     }));
    FIPManagerRequest illum2;
    illum2.m_usFileName = noCustom;
    illum2.m_eKind = kReqIlluminants;
    // The same manager goes on to a second file. "Custom" must disappear, which shows that the
    // camera data of the first file is not used for this one.
    ASSERT_TRUE(Run(fresh, illum2));
    ASSERT_EQ(illum2.m_Async.GetState(), kCompleted);
    EXPECT_EQ(illum2.m_pImageProps->FindProp("Custom"), nullptr);
    EXPECT_NE(illum2.m_pImageProps->FindProp("Auto"), nullptr);
}

TEST_F(ManagerTest, DarkSubtractedFileAndExternalCamfileSkipStates)
{
    const FWideString url = Put("darksub.bri", With([](mgrtest::RawFileOptions& o) {
                                    o.idByte = 3;
                                    o.darkSubtractedOnly = true;
                                }));
    StateLog log;
    IPManager2& m = NewManager(&log);
    FIPManagerRequest r;
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    // States 5, 6 and 10 are missing: a frame that already has its dark subtracted needs no
    // separate dark frame.
    EXPECT_EQ(log.states, (States{1, 2, 3, 4, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));

    const std::vector<uint8_t> cam = mgrtest::MakeManagerCamdata(256, 192, mgrtest::kFastSkipFlags);
    const FWideString camUrl = m_pFolder->Write("external.bcm", cam);
    log.states.clear();
    // A different id byte marks this as another image, so nothing made from the first file can be
    // reused. The tone table is shared by all files, which is why 16 is missing from the trace
    // below.
    Processed(r, Put("ext.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 4; })));
    r.m_usCamfile = camUrl;
    ASSERT_TRUE(Run(m, r));
    ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    // State 8 is skipped because the camera data comes from the external file and not from the
    // image.
    EXPECT_EQ(log.states, (States{1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20}));
}

// Each case runs into a different error, one after another on the same manager. This also shows
// that a failed request leaves the machine ready for the next one.
TEST_F(ManagerTest, ErrorsEndWithTheirStatuses)
{
    // The text is compared to the last character. It lists the missing parts in a fixed order,
    // with a blank after each of the two dark entries and none after "raw frame".
    struct Case {
        const char* what;
        mgrtest::RawFileOptions options;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"no dark frame", With([](mgrtest::RawFileOptions& o) {
             o.idByte = 11;
             o.darkFrame = false;
         }),
         kErrMissingImage, "Image does not contain: dark subtracted frame dark frame "},
        {"no image section", With([](mgrtest::RawFileOptions& o) {
             o.idByte = 12;
             o.rawFrame = false;
             o.darkFrame = false;
         }),
         kErrMissingImage, "Image does not contain: dark subtracted frame dark frame raw frame"},
    };
    IPManager2& m = NewManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FIPManagerRequest r;
        Processed(r, Put(std::string(c.what) + ".bri", c.options));
        ASSERT_TRUE(Run(m, r));
        EXPECT_EQ(r.m_Async.GetState(), kError);
        EXPECT_EQ(r.m_Async.GetErrorCode(), c.code);
        EXPECT_EQ(Narrow(r.m_Async.m_usErrorText), c.text);
        // A request that failed must not carry an image, neither a partial one nor one from an
        // earlier request.
        EXPECT_EQ(r.m_pOutputImage, nullptr);
    }

    FIPManagerRequest r;
    Processed(r, Put("good.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 13; })));
    // This name has not been written to the folder, so the search for the external camera data
    // fails while the image itself is good.
    r.m_usCamfile = m_pFolder->URL("missing.bcm");
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetErrorCode(), kErrFileNotFound);
    EXPECT_EQ(Narrow(r.m_Async.m_usErrorText), "FIPManager::priLoadCamfile: external camfile not found.");

    // Camera data the container reader refuses: the exception path, and nothing is left
    // held for the next request.
    Processed(r, m_pFolder->URL("good.bri"));
    r.m_usCamfile = m_pFolder->Write("garbage.bcm", rawtest::Bytes(64, 0x5A));
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetState(), kError);
    EXPECT_EQ(r.m_Async.GetErrorCode(), kErrException);
    // rfind with position 0 tries a match only at the very start, so this is a "begins with" test.
    // The rest of the text depends on the exception and is left open.
    EXPECT_EQ(Narrow(r.m_Async.m_usErrorText).rfind("IPManager2::priProcessIdle: caught FException(", 0), 0u)
        << Narrow(r.m_Async.m_usErrorText);
    // The same image without the external file must complete, which shows that the exception left
    // the manager and the cache usable.
    Processed(r, m_pFolder->URL("good.bri"));
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);

    Processed(r, m_pFolder->URL("good.bri"));
    // A development needs a real output format. Asking for none is reported through the exception
    // path and does not give an empty picture.
    r.m_eOutputFormat = kOutputNone;
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetState(), kError);
    EXPECT_EQ(r.m_Async.GetErrorCode(), kErrException);

    Processed(r, m_pFolder->URL("good.bri"));
    // The output is 128 columns wide, numbered 0 to 127, so a crop that starts at 128 lies wholly
    // outside it.
    r.m_rCrop.Set(128, 0, 200, 96);
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetErrorCode(), kErrInvalid);
    EXPECT_EQ(Narrow(r.m_Async.m_usErrorText),
              "IPManager2::priStage3Process: Cropping rectangle out of bounds.");
}

TEST_F(ManagerTest, TinyCacheRefusesWithTheStageText)
{
    const FWideString url = Put("tiny.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 21; }));
    // Room for the two frames and the camera data, not for the stage-1 image as well.
    GetGlobalCache()->SetSize(750000);
    IPManager2& m = NewManager();
    FIPManagerRequest r;
    Processed(r, url);
    // Run still returns true: running out of cache has to end the request with an error, not leave
    // it waiting for room.
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetState(), kError);
    EXPECT_EQ(r.m_Async.GetErrorCode(), kErrOutOfMemory);
    EXPECT_EQ(Narrow(r.m_Async.m_usErrorText), "IPManager2::priStage1Process:Cache allocation failed.");
    // Nothing stays locked or held: with room again the same request completes.
    GetGlobalCache()->SetSize(FCache::kDefaultLimit);
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
}

TEST_F(ManagerTest, VanishedOrChangedFileGivesNoStaleResult)
{
    IPManager2& m = NewManager();
    const FWideString url = Put("change.bri", With([](mgrtest::RawFileOptions& o) {
                                    o.seed = 1;
                                    o.idByte = 31;
                                }));
    FIPManagerRequest r;
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    const std::vector<uint8_t> before = OutputBytes(r);

    // The same name and URL now hold another picture, another id and another label. A cache that
    // went by the URL alone would return the old result.
    Put("change.bri", With([](mgrtest::RawFileOptions& o) {
            o.seed = 7;
            o.idByte = 32;
            o.wbLabel = "Tungsten";
        }));
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    ASSERT_EQ(r.m_Async.GetState(), kCompleted);
    const std::vector<uint8_t> after = OutputBytes(r);
    // Makes sure the two pictures really differ. Otherwise a stale result would pass the
    // comparison with the cold run below.
    EXPECT_NE(after, before);
    // The record lets go of its output before ColdBytes empties the cache, so that it no longer
    // refers to a result of this run.
    r.Reset();
    EXPECT_EQ(after, ColdBytes([&](FIPManagerRequest& q) { Processed(q, url); }));

    // The finished result for this URL may still be in the cache, yet the request has to fail,
    // because the file it belongs to is gone.
    std::filesystem::remove(m_pFolder->NativePath("change.bri"));
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetState(), kError);
    EXPECT_EQ(r.m_pOutputImage, nullptr);
}

TEST_F(ManagerTest, FitCropAndWriteBack)
{
    // 2:1 and 2:3 captures.
    const FWideString wide = Put("wide.bri", With([](mgrtest::RawFileOptions& o) {
                                     o.width = 256;
                                     o.height = 128;
                                     o.idByte = 41;
                                 }));
    const FWideString tall = Put("tall.bri", With([](mgrtest::RawFileOptions& o) {
                                     o.width = 128;
                                     o.height = 192;
                                     o.idByte = 42;
                                 }));
    // The want fields are the values expected back in the record: the manager writes the fitted
    // size and crop into the caller's request. The trace is null where no fitting should happen.
    struct Case {
        FWideString url;
        int cols, rows;
        FRect crop;
        int wantCols, wantRows;
        FRect wantCrop;
        const char* trace;
    };
    // One side is kept and the other shrinks to the shape of the capture. At 2:1, 100 x 100 keeps
    // its columns and gets 100 / 2 = 50 rows, while 40 x 10 is too wide and gets 10 x 2 = 20
    // columns. The crop covered the full request, so it shrinks with it.
    const Case cases[] = {
        {wide, 100, 100, FRect(0, 0, 100, 100), 100, 50, FRect(0, 0, 100, 50),
         "Reduce number of Rows in m_pCurrentRequest from 100 to 50"},
        {wide, 40, 10, FRect(0, 0, 40, 10), 20, 10, FRect(0, 0, 20, 10),
         "Reduce number of Cols in m_pCurrentRequest from 40 to 20"},
        {wide, 100, 50, FRect(0, 0, 100, 50), 100, 50, FRect(0, 0, 100, 50), nullptr},
        // The ratio in double: 32/20 is above 1.5, so the rows shrink to 30.
        {tall, 20, 32, FRect(0, 0, 20, 32), 20, 30, FRect(0, 0, 20, 30),
         "Reduce number of Rows in m_pCurrentRequest from 32 to 30"},
        // A quarter turn: the capture's 256 x 192 is shown as 192 x 256.
        {Put("turned.bri", With([](mgrtest::RawFileOptions& o) {
                 // The fit has to use the turned shape: 96 columns of a 192 x 256 picture give 96
                 // x 256 / 192 = 128 rows.
                 o.idByte = 43;
                 o.rotation = 90;
             })),
         96, 200, FRect(0, 0, 96, 200), 96, 128, FRect(0, 0, 96, 128),
         "Reduce number of Rows in m_pCurrentRequest from 200 to 128"},
    };
    IPManager2& m = NewManager();
    for (const Case& c : cases) {
        for (int pass = 0; pass < 2; ++pass) { // the second is served from the cache
            Trace().Clear();
            // A new record for each pass, so the second has to be fitted again. An answer from the
            // cache must write the size and crop back just as a computed one does.
            FIPManagerRequest r;
            Processed(r, c.url, c.cols, c.rows);
            r.m_rCrop = c.crop;
            ASSERT_TRUE(Run(m, r));
            ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
            EXPECT_EQ(r.m_iOutCols, c.wantCols);
            EXPECT_EQ(r.m_iOutRows, c.wantRows);
            EXPECT_EQ(r.m_rCrop, c.wantCrop);
            EXPECT_EQ(r.m_pOutputImage->GetPixmap()->GetCols(), c.wantCrop.Width());
            EXPECT_EQ(r.m_pOutputImage->GetPixmap()->GetRows(), c.wantCrop.Height());
            // The trace message is asked for only on the first pass. The written-back values are
            // checked on both.
            if (c.trace != nullptr && pass == 0) {
                EXPECT_TRUE(Trace().Contains(c.trace));
            }
        }
    }
}

TEST(ManagerGeometry, GrayBoxIsClippedToTheCapture)
{
    // The box reaches 4 pixels to each side of the point: (100, 50) gives 96 to 104 and 46 to 54.
    // Near an edge it is cut, so (2, 2) would start at -2 and starts at 0, and 254 + 4 = 258
    // becomes 256.
    EXPECT_EQ(IPManager2::GrayBox(2, 2, 256, 192), FRect(0, 0, 6, 6));
    EXPECT_EQ(IPManager2::GrayBox(100, 50, 256, 192), FRect(96, 46, 104, 54));
    EXPECT_EQ(IPManager2::GrayBox(254, 190, 256, 192), FRect(250, 186, 256, 192));
    // At x = 300 the box would begin at 296, beyond the right edge at 256, so nothing remains.
    // Only emptiness is checked, not the exact numbers of an empty box.
    const FRect outside = IPManager2::GrayBox(300, 10, 256, 192);
    EXPECT_LE(outside.right, outside.left);
}

TEST_F(ManagerTest, PrioritiesAfterRunsAndDemotion)
{
    const FWideString url = Put("prio.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 51; }));
    IPManager2& m = NewManager();
    FIPManagerRequest r;
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    // The record drops its output before the priorities are read, so the checks see the blocks as
    // the cache keeps them between requests.
    r.Reset();
    using L = IPManager2;
    // Copied now because the next run gives the manager new labels, and the old blocks can then be
    // found only through these copies.
    const FWideString first4 = m.GetLabel(L::kLabelStage4);
    const FWideString firstTone = m.GetLabel(L::kLabelToneLUT);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage2)), 30u);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage2Rtnx)), 30u);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage2RefQ7)), 30u);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage3)), 10u);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage3L)), 10u);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage3Rtnx)), 10u);
    EXPECT_EQ(PriorityOf(first4), 20u);
    EXPECT_EQ(PriorityOf(firstTone), 10u);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelRtnxLUT)), 10u);
    // The stage-1 label went with the block that became the stage-2 result.
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage1)), 999u);

    Processed(r, url);
    // A new exposure changes the labels of stage 4 and of the tone table. The blocks they replace
    // fall from 20 to 4 and from 10 to 2 and so become better candidates for eviction, while stage
    // 3 is still in use and keeps its 10.
    r.m_dExposure = 1.0;
    ASSERT_TRUE(Run(m, r));
    r.Reset();
    EXPECT_EQ(PriorityOf(first4), 4u);
    EXPECT_EQ(PriorityOf(firstTone), 2u);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage3)), 10u);

    // Automatic settings look at neither stage 3 nor stage 4 and demote neither.
    const FWideString second4 = m.GetLabel(L::kLabelStage4);
    const FWideString second3 = m.GetLabel(L::kLabelStage3);
    FIPManagerRequest autoSet;
    autoSet.m_usFileName = url;
    autoSet.m_eKind = kReqAutoSet;
    ASSERT_TRUE(Run(m, autoSet));
    EXPECT_EQ(PriorityOf(second4), 20u);
    EXPECT_EQ(PriorityOf(second3), 10u);

    // A partial view: computed at 20 and 10, found again at 0.
    Processed(r, url);
    // A 64 x 48 corner of the 128 x 96 output. Only the second, identical request finds the block
    // in the cache, and that is when its priority drops to 0.
    r.m_rCrop.Set(0, 0, 64, 48);
    ASSERT_TRUE(Run(m, r));
    r.Reset();
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage4)), 20u);
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage3)), 10u);
    Processed(r, url);
    r.m_rCrop.Set(0, 0, 64, 48);
    ASSERT_TRUE(Run(m, r));
    r.Reset();
    EXPECT_EQ(PriorityOf(m.GetLabel(L::kLabelStage4)), 0u);
}

// Once the cache is half full, a new white balance takes the blocks of the result two
// changes back; those hold another image's pixels, and every stage must write all of its own.
TEST_F(ManagerTest, RecycledBlocksRenderAsFreshOnes)
{
    const FWideString url = Put("recycle.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 71; }));
    // Makes a filler for one value of red. The value is copied into the inner lambda because the
    // parameter ends with the call; the URL is captured by reference and has to outlive the
    // filler.
    auto neutral = [&](double red) {
        return [&url, red](FIPManagerRequest& q) {
            Processed(q, url);
            q.m_adNeutral[0] = red;
            q.m_adNeutral[1] = q.m_adNeutral[2] = 1.0;
        };
    };
    // The fourth value repeats the second, so run 3 goes back by one change. The other runs each
    // bring in a white balance not seen before.
    const double reds[] = {1.0, 1.3, 0.8, 1.3, 1.6};
    // All reference pictures are made first, because each ColdBytes call empties the cache and
    // would destroy the state that the warm sequence builds up.
    std::vector<std::vector<uint8_t>> cold;
    for (double red : reds)
        cold.push_back(ColdBytes(neutral(red)));
    // If these settings gave equal pictures, pixels left over in a recycled block would go
    // unnoticed.
    ASSERT_NE(cold[1], cold[2]);

    // Removes what the last cold run left behind, so that the first run of the sequence starts
    // from nothing.
    GetGlobalCache()->SetSize(0);
    GetGlobalCache()->SetSize(FCache::kDefaultLimit);
    StateLog log;
    IPManager2& m = NewManager(&log);
    using L = IPManager2;
    std::vector<FWideString> stage4;
    States backOne;
    for (size_t i = 0; i < std::size(reds); ++i) {
        SCOPED_TRACE(i);
        FIPManagerRequest r;
        neutral(reds[i])(r);
        log.states.clear();
        ASSERT_TRUE(Run(m, r));
        ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
        EXPECT_EQ(OutputBytes(r), cold[i]);
        // Kept for every run, since the manager itself remembers only its current label. The
        // entries for runs 1 and 3 belong to the same request.
        stage4.push_back(m.GetLabel(L::kLabelStage4));
        if (i == 3)
            backOne = log.states;
        // Twice the bytes in use is a limit at which the cache is exactly half full: 10 MB in use
        // would give a limit of 20 MB. It is set after the first run because the size of one
        // result is not known before.
        if (i == 0) // from here on the cache counts as half full
            GetGlobalCache()->SetSize(static_cast<uint32_t>(GetGlobalCache()->GetUsedBytes() * 2));
    }
    // Going back one change is still answered from the cache.
    EXPECT_EQ(backOne, (States{1, 20}));
    // Run 2 (0.8) took the blocks of run 0 (1.0), and run 4 (1.6) took those of run 2. The result
    // of 1.3 was the previous one both times, so it survived.
    EXPECT_FALSE(GetGlobalCache()->Exists(stage4[0].GetBuffer(), 0));
    EXPECT_FALSE(GetGlobalCache()->Exists(stage4[2].GetBuffer(), 0));
    EXPECT_TRUE(GetGlobalCache()->Exists(stage4[3].GetBuffer(), 0));
    EXPECT_TRUE(GetGlobalCache()->Exists(stage4[4].GetBuffer(), 0));
}

// Whatever reuses memory or schedules the work differently, developments stay the same to
// the bit: digests of outputs under several settings, taken from the plain first build.
TEST_F(ManagerTest, DevelopedOutputsArePinnedToTheBit)
{
    const FWideString url = Put("pinned.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 81; }));
    struct Case {
        const char* what;
        std::function<void(FIPManagerRequest&)> change;
        uint64_t digest;
    };
    // The digests depend on the generated capture and on the default settings as well as on the
    // development code. A change to any of these that alters a pixel needs new numbers here.
    const Case cases[] = {
        {"defaults", [](FIPManagerRequest&) {}, 3860486471900570242ull},
        {"input neutral",
         [](FIPManagerRequest& q) {
             q.m_adNeutral[0] = 1.3;
             q.m_adNeutral[1] = q.m_adNeutral[2] = 1.0;
         },
         457776682654216789ull},
        {"tone and detail",
         [](FIPManagerRequest& q) {
             q.m_dExposure = 0.5;
             q.m_dContrast = 0.3;
             q.m_dSharpness = 0.4;
             q.m_dSaturation = 0.2;
         },
         7188037145913894822ull},
        {"full size, 48-bit",
         [](FIPManagerRequest& q) {
             // The output has the full 256 x 192 of the capture, so this case also covers a run
             // without reduction in size.
             q.m_eOutputFormat = kRGB48;
             q.m_iOutCols = 256;
             q.m_iOutRows = 192;
             q.m_rCrop.Set(0, 0, 256, 192);
         },
         6502970091912842713ull},
    };
    IPManager2& m = NewManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FIPManagerRequest r;
        Processed(r, url);
        c.change(r);
        ASSERT_TRUE(Run(m, r));
        ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
        // 64-bit FNV-1a: start from the offset basis, then for each byte xor first and multiply by
        // the prime. The product is meant to wrap, which unsigned arithmetic guarantees. The order
        // of the bytes matters, so swapped pixels change the digest too.
        uint64_t digest = 14695981039346656037ull;
        for (uint8_t byte : OutputBytes(r))
            digest = (digest ^ byte) * 1099511628211ull;
        EXPECT_EQ(digest, c.digest) << std::hex << digest;
    }
}

TEST_F(ManagerTest, GrayBalanceBetweenTwoRequestsKeepsTheFirstResult)
{
    const FWideString url = Put("between.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 61; }));
    StateLog log;
    IPManager2& m = NewManager(&log);
    FIPManagerRequest r;
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    FIPManagerRequest gray;
    gray.m_usFileName = url;
    gray.m_eKind = kReqGetGrayBalance;
    gray.m_ptGray = {128, 96};
    // The grey balance runs on the same manager and the same file, with its own output size and
    // crop. It must not push out or replace the finished development made before it.
    ASSERT_TRUE(Run(m, gray));
    log.states.clear();
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(log.states, (States{1, 20}));

    // Adjustments equal to six significant digits share their results.
    log.states.clear();
    Processed(r, url);
    // The exposure differs from the earlier 0, however little, so it gets results of its own, a
    // new tone table included.
    r.m_dExposure = 1e-9;
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(log.states, (States{1, 15, 16, 17, 18, 19, 20}));
    log.states.clear();
    Processed(r, url);
    // Written with six significant digits, this and the value before are both 1.00000e-09. They
    // form the same label, and the request is answered at once.
    r.m_dExposure = 1.0000000001e-9;
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(log.states, (States{1, 20}));
}

TEST_F(ManagerTest, ExternalCamfileChangesOnlyTheLabelsThatCarryIt)
{
    const FWideString url = Put("scope.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 71; }));
    const FWideString camUrl =
        m_pFolder->Write("cal.bcm", mgrtest::MakeManagerCamdata(256, 192, mgrtest::kFastSkipFlags));
    IPManager2& m = NewManager();
    FIPManagerRequest r;
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    // A copy of all labels after the run with the file's own camera data, to be compared one by
    // one with those of the second run.
    FWideString before[IPManager2::kLabelCount];
    for (int i = 0; i < IPManager2::kLabelCount; ++i)
        before[i] = m.GetLabel(i);
    Processed(r, url);
    r.m_usCamfile = camUrl;
    ASSERT_TRUE(Run(m, r));
    ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    for (int i = 0; i < IPManager2::kLabelCount; ++i) {
        // Camera data counts from stage 2 onwards, so the results of stages 2, 3 and 4 must get
        // new labels. The stage-1 result and the tables do not carry it and can be shared.
        const bool carries = i == IPManager2::kLabelStage2 || i == IPManager2::kLabelStage2Rtnx ||
                             i == IPManager2::kLabelStage2RefQ7 || i == IPManager2::kLabelStage3 ||
                             i == IPManager2::kLabelStage3L || i == IPManager2::kLabelStage3Rtnx ||
                             i == IPManager2::kLabelStage4;
        // Works in both directions: a label that should change and does not would serve a wrong
        // result, and one that changes without need would lose a reusable block.
        EXPECT_EQ(!(m.GetLabel(i) == before[i]), carries) << "label " << i;
    }
}

TEST_F(ManagerTest, CancelAtAStageStartAndContinueAfterACancelledStage2)
{
    const FWideString url = Put("cancel.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 81; }));
    StateLog log;
    IPManager2& m = NewManager(&log);
    FIPManagerRequest r;
    Processed(r, url);
    // The cancel is set before the request is handed over. The manager must respect it and not
    // clear it on acceptance.
    r.m_Async.RequestCancel();
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetState(), kCancelled);
    EXPECT_EQ(r.m_Async.GetErrorCode(), kErrNone);
    EXPECT_FALSE(log.Has(9));

    // The hook belongs to the concrete engine class and not to the interface that GetEngine
    // returns, hence the cast.
    auto* engine = dynamic_cast<FIPEngine2*>(m.GetEngine());
    ASSERT_NE(engine, nullptr);
    // Slows stage 2 down by 200 ms, so that the cancel below arrives while the engine is still
    // working on it.
    engine->SetHook([](FIPERequest& q) {
        if (q.GetRequestType() == kIPEStage2)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    log.states.clear();
    Processed(r, url);
    m.Request(&r);
    // Ending on a final state as well keeps an unexpected error from turning into a long wait. The
    // state checks that follow then show what happened.
    ASSERT_TRUE(TickUntil([&] { return m.GetMgrState() == kMgrCompleteStage2 || r.m_Async.IsFinal(); },
                          [&] { m.Idle(); }));
    r.m_Async.RequestCancel();
    ASSERT_TRUE(TickUntil([&] { return r.m_Async.IsFinal(); }, [&] { m.Idle(); }));
    EXPECT_EQ(r.m_Async.GetState(), kCancelled);
    EXPECT_FALSE(log.Has(13));
    // Removed before the next run, which would otherwise be slowed down as well.
    engine->SetHook(nullptr);

    log.states.clear();
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    // The stage-1 result was kept, so the run goes from 8 straight to 11 and does stage 2 again.
    // State 16 is present because neither cancelled run got as far as the tone table.
    EXPECT_EQ(log.states, (States{1, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    const std::vector<uint8_t> continued = OutputBytes(r);
    r.Reset();
    // A stage 2 stopped halfway must not leave partly written pixels behind that a later run takes
    // for a result.
    EXPECT_EQ(continued, ColdBytes([&](FIPManagerRequest& q) { Processed(q, url); }));
}

// A window ticking the manager gets its thread back at once while the engine works; it
// waits, if it wants to, for the engine's finish itself.
TEST_F(ManagerTest, IdleNeverWaitsForTheEngine)
{
    const FWideString url = Put("nowait.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 87; }));
    IPManager2& m = NewManager();
    auto* engine = dynamic_cast<FIPEngine2*>(m.GetEngine());
    ASSERT_NE(engine, nullptr);
    const auto release = HoldEngineAt(*engine, kIPEStage2);
    FIPManagerRequest r;
    Processed(r, url);
    m.Request(&r);
    ASSERT_TRUE(TickUntil([&] { return m.GetMgrState() == kMgrCompleteStage2 || r.m_Async.IsFinal(); },
                          [&] { m.Idle(); }));
    // The timing below means something only while the engine is held in stage 2, so this must be
    // the state the machine is in.
    ASSERT_EQ(m.GetMgrState(), kMgrCompleteStage2);
    // Waiting passes would take at least 200 x the engine's wait (800 ms).
    constexpr int kPasses = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPasses; ++i)
        m.Idle();
    // The bound is half of what waiting passes would need, 400 ms against 800 ms. That leaves room
    // for a busy machine and still tells the two behaviours apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kPasses * FIPEngine2::kIdleWaitMs / 2));
    // The count is read before the engine is released. Read afterwards, it might already include
    // the finish, and the wait would then miss it.
    const uint64_t finished = GetIPWorkCount();
    *release = true;
    EXPECT_TRUE(WaitForIPWork(finished, 10000));
    ASSERT_TRUE(TickUntil([&] { return r.m_Async.IsFinal(); }, [&] { m.Idle(); }));
    EXPECT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    engine->SetHook(nullptr);
}

TEST_F(ManagerTest, DestroyingAManagerMidStage2CancelsItsRequestAndLeavesNothingLocked)
{
    const FWideString url = Put("destroy.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 85; }));
    // Declared outside the block because it must outlive the manager, whose destruction writes the
    // cancelled state into this record.
    FIPManagerRequest r;
    Processed(r, url);
    {
        IPManager2 doomed;
        auto* engine = dynamic_cast<FIPEngine2*>(doomed.GetEngine());
        ASSERT_NE(engine, nullptr);
        // The delay keeps the engine busy with stage 2 while the block is left, so the manager is
        // destroyed in the middle of the work.
        engine->SetHook([](FIPERequest& q) {
            if (q.GetRequestType() == kIPEStage2)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        doomed.Request(&r);
        ASSERT_TRUE(
            TickUntil([&] { return doomed.GetMgrState() == kMgrCompleteStage2 || r.m_Async.IsFinal(); },
                      [&] { doomed.Idle(); }));
    }
    EXPECT_EQ(r.m_Async.GetState(), kCancelled);
    // Another manager continues the same stage instead of waiting on a lock for ever.
    StateLog log;
    IPManager2& m = NewManager(&log);
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    EXPECT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
    // The message would appear if the new manager had found the block of the abandoned stage still
    // locked.
    EXPECT_FALSE(Trace().Contains("waiting for someone else"));
}

// The save manager's strip runs on the manager's own machine: destroying the manager then
// ends the strip before its owner goes, so nothing runs on or touches a freed record. The
// save and a preview end cancelled, no output file is left, and another manager saves the
// same file afterwards.
TEST_F(ManagerTest, DestroyingAManagerMidSaveOrPreviewEndsEverythingCancelled)
{
    const FWideString url = Put("subdestroy.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 97; }));
    auto fillSave = [&](FIPManagerRequest& r) {
        // Processed comes first because it resets the record and sets the kind for a plain
        // development. The save settings then replace what differs.
        Processed(r, url);
        r.m_eKind = kReqProcAndSave;
        r.m_eOutputFormat = kRGB24;
        r.m_eFileType = kSaveTIFF;
        r.m_usOutputFile = m_pFolder->URL("subdestroy.tif");
    };
    FIPManagerRequest save;
    fillSave(save);
    {
        IPManager2 doomed;
        // The strip's first stage is held until the manager goes: a small save may otherwise end
        // within one tick on a busy machine, before the test sees it under way.
        auto* engine = dynamic_cast<FIPEngine2*>(doomed.GetEngine());
        ASSERT_NE(engine, nullptr);
        const auto release = HoldEngineAt(*engine, kIPEStage1);
        // Destroyed before the manager, however the block is left.
        struct Release {
            // Locals are destroyed in reverse order, so this one, declared after the manager, sets
            // the flag first. Otherwise the engine would still be held in the hook while the
            // manager is being destroyed.
            std::shared_ptr<std::atomic<bool>> flag;
            ~Release() { *flag = true; }
        } releaseFirst{release};
        doomed.Request(&save);
        // The states are compared by order and not for equality, so it does not matter if the
        // machine is already past the start of stage 1 when it is looked at.
        ASSERT_TRUE(TickUntil([&] { return doomed.GetMgrState() >= kMgrStage1 || save.m_Async.IsFinal(); },
                              [&] { doomed.Idle(); }));
        ASSERT_TRUE(save.m_Async.IsInProgress())
            << "state " << save.m_Async.GetState() << ", machine at " << doomed.GetMgrState() << ": "
            << Narrow(save.m_Async.m_usErrorText);
    }
    EXPECT_EQ(save.m_Async.GetState(), kCancelled);
    // A cancelled save must not leave a partial file that could be taken for a finished one.
    EXPECT_FALSE(m_pFolder->Exists("subdestroy.tif"));

    // A preview whose image still loads: slow reads keep the load on the loader thread.
    developtest::DevelopableRawOptions rawOptions;
    rawOptions.seed = 97;
    m_pFolder->Write("subpreview.bri", developtest::MakeDevelopableRaw(rawOptions));
    // Points the latch class at this test's folder in the same way as PutBehindLatch. That helper
    // cannot be used here because the file comes from a different generator.
    FWideString prefix = m_pFolder->URL("x");
    prefix.DropRight(1);
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.SetTarget(prefix);
    struct Fast {
        FLatchStorageClass& latch;
        // The latch storage class is shared between tests, so the delay is taken back on every way
        // out of this test, including a failed ASSERT.
        ~Fast() { latch.SetReadDelay(std::chrono::milliseconds(0)); }
    } fast{latch};
    latch.SetReadDelay(std::chrono::milliseconds(30));
    FIPManagerRequest preview;
    developtest::PreparePreview(preview, FWideString("latch://subpreview.bri"), 160);
    {
        IPManager2 doomed;
        doomed.Request(&preview);
        // The preview has to be under way when the block ends, and the manager goes without a
        // single Idle having been called.
        ASSERT_TRUE(preview.m_Async.IsInProgress()) << Narrow(preview.m_Async.m_usErrorText);
    }
    EXPECT_EQ(preview.m_Async.GetState(), kCancelled);

    IPManager2& m = NewManager();
    // The record that was cancelled is filled again, which also shows that it can be reused for
    // the same output file.
    fillSave(save);
    ASSERT_TRUE(Run(m, save));
    EXPECT_EQ(save.m_Async.GetState(), kCompleted) << Narrow(save.m_Async.m_usErrorText);
    EXPECT_TRUE(m_pFolder->Exists("subdestroy.tif"));
}

TEST_F(ManagerTest, ProgressStaysInRangeAndNeverFalls)
{
    const FWideString url = Put("progress.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 91; }));
    IPManager2& m = NewManager();
    struct Step {
        const char* what;
        std::function<void(FIPManagerRequest&)> fill;
    };
    // The names give the state at which the run leaves the common path. Short runs matter here
    // because they jump over many states, which must not take the progress backwards or beyond 1.
    const Step steps[] = {
        {"cold", [&](FIPManagerRequest& q) { Processed(q, url); }},
        {"entry 15",
         [&](FIPManagerRequest& q) {
             Processed(q, url);
             q.m_dContrast = 0.4;
         }},
        {"entry 13",
         [&](FIPManagerRequest& q) {
             Processed(q, url);
             q.m_rCrop.Set(1, 1, 100, 90);
         }},
        {"entry 21",
         [&](FIPManagerRequest& q) {
             q.Reset();
             q.m_usFileName = url;
             q.m_eKind = kReqAutoSet;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        FIPManagerRequest r;
        step.fill(r);
        std::vector<double> progress;
        ASSERT_TRUE(Run(m, r, &progress));
        ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
        for (size_t i = 0; i < progress.size(); ++i) {
            EXPECT_GE(progress[i], 0.0);
            EXPECT_LE(progress[i], 1.0);
            if (i > 0) {
                EXPECT_GE(progress[i], progress[i - 1]);
            }
        }
        // The last sample must be exactly 1.0, also for runs that skipped most of the stages.
        EXPECT_EQ(progress.back(), 1.0);
    }
}

// Every result of a sequence that varies colour space, white-balance override, input
// neutral, external camera data and crop equals the same request on an empty cache.
TEST_F(ManagerTest, CacheTransparency)
{
    const FWideString url = Put("transparent.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 101; }));
    // The external data has the despeckle flag on top of the usual ones, so that developing with
    // it differs from developing with the camera data inside the file.
    const FWideString camUrl = m_pFolder->Write(
        "other.bcm", mgrtest::MakeManagerCamdata(256, 192, mgrtest::kFastSkipFlags | 0x4000 /* despeckle */));
    using Fill = std::function<void(FIPManagerRequest&)>;
    const Fill base = [&](FIPManagerRequest& q) { Processed(q, url); };
    // Neighbouring requests differ in few settings, and some share a crop while their camera data
    // or colour space differs. A label that left one of these out would hand over the wrong block.
    // The closing base request must again give the first picture.
    const std::vector<Fill> sequence = {
        base,
        [&](FIPManagerRequest& q) {
            base(q);
            q.m_iColorSpace = 3;
        },
        [&](FIPManagerRequest& q) {
            base(q);
            q.m_usWhiteBalance = "Tungsten";
        },
        [&](FIPManagerRequest& q) {
            base(q);
            q.m_adNeutral[0] = 0.8;
            q.m_adNeutral[1] = 1.0;
            q.m_adNeutral[2] = 1.2;
        },
        [&](FIPManagerRequest& q) {
            base(q);
            q.m_usCamfile = camUrl;
        },
        [&](FIPManagerRequest& q) {
            base(q);
            q.m_usCamfile = camUrl;
            q.m_rCrop.Set(20, 10, 100, 80);
        },
        [&](FIPManagerRequest& q) {
            base(q);
            q.m_iColorSpace = 3;
            q.m_rCrop.Set(20, 10, 100, 80);
        },
        base,
    };
    // The whole warm sequence runs before the first cold run, because ColdBytes empties the cache
    // that this test is about.
    std::vector<std::vector<uint8_t>> warm;
    {
        IPManager2& m = NewManager();
        for (const Fill& fill : sequence) {
            FIPManagerRequest r;
            fill(r);
            ASSERT_TRUE(Run(m, r));
            ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
            warm.push_back(OutputBytes(r));
        }
    }
    for (size_t i = 0; i < sequence.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(warm[i], ColdBytes(sequence[i]));
    }
}

// An older model whose camera data skips the colour matrix: a stage 3 taken from the cache
// by a manager that has not read the camera data still gives the output of an empty cache.
TEST_F(ManagerTest, CachedStage3OfAnOlderModelKeepsItsMatrixSkip)
{
    const FWideString url = Put("older.bri", With([](mgrtest::RawFileOptions& o) {
                                    o.idByte = 111;
                                    o.model = "TALVO MV90";
                                    o.skipFlags = mgrtest::kFastSkipFlags | 0x40000;
                                }));
    using Fill = std::function<void(FIPManagerRequest&)>;
    const Fill base = [&](FIPManagerRequest& q) { Processed(q, url); };
    const Fill saturated = [&](FIPManagerRequest& q) {
        base(q);
        q.m_dSaturation = 0.5;
    };
    std::vector<std::vector<uint8_t>> warm;
    for (const Fill& fill : {base, saturated, base}) {
        // A new manager for each request, so that it knows the file's camera data only through
        // what is in the cache. One manager for all three would remember the setting from its
        // first run.
        IPManager2& m = NewManager();
        FIPManagerRequest r;
        fill(r);
        ASSERT_TRUE(Run(m, r));
        ASSERT_EQ(r.m_Async.GetState(), kCompleted) << Narrow(r.m_Async.m_usErrorText);
        warm.push_back(OutputBytes(r));
    }
    EXPECT_EQ(warm[1], ColdBytes(saturated));
    EXPECT_EQ(warm[2], ColdBytes(base));
    // Saturation must have a visible effect here, or the comparisons with the cold runs would
    // prove little.
    EXPECT_NE(warm[0], warm[1]);
}

// A frame that cannot be read when it is loaded (the file was cut after the images were
// found) fails in the loader with its exception code; the request reports a file error with
// the loader's text.
TEST_F(ManagerTest, LoaderExceptionReachesTheRequestAsAFileError)
{
    const FWideString url = Put("cut.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 112; }));
    const std::string path = m_pFolder->NativePath("cut.bri");
    IPManager2& m = NewManager();
    bool cut = false;
    m.SetStateObserver([&](int state) {
        // The observer can be called many times in one state. The flag makes sure the file is cut
        // in half once, at the first pass.
        if (state == kMgrLoadRaw && !cut) {
            cut = true;
            std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        }
    });
    FIPManagerRequest r;
    Processed(r, url);
    ASSERT_TRUE(Run(m, r));
    // The observer refers to local variables of this test, while the manager lives on until
    // TearDown, so it is taken off before they go.
    m.SetStateObserver(nullptr);
    // Without the cut the request would have completed, and the checks below would be looking at a
    // different situation.
    ASSERT_TRUE(cut);
    EXPECT_EQ(r.m_Async.GetState(), kError);
    EXPECT_EQ(r.m_Async.GetErrorCode(), kErrFileIO) << Narrow(r.m_Async.m_usErrorText);
    EXPECT_NE(Narrow(r.m_Async.m_usErrorText).find("BRIbLoader"), std::string::npos)
        << Narrow(r.m_Async.m_usErrorText);
}

// A fresh record's gains are zero; it renders with neutral gains instead of failing in the tone table.
TEST_F(ManagerTest, UnsetColourGainsRenderAsNeutralGains)
{
    const FWideString url = Put("gains.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 102; }));
    const std::vector<uint8_t> unit = ColdBytes([&](FIPManagerRequest& q) { Processed(q, url); });
    const std::vector<uint8_t> unset = ColdBytes([&](FIPManagerRequest& q) {
        Processed(q, url);
        q.m_adColorAdjust[0] = q.m_adColorAdjust[1] = q.m_adColorAdjust[2] = 0.0;
    });
    // Two failed runs would both give empty buffers and compare equal, so the reference picture
    // has to exist.
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(unset, unit);
}

TEST_F(ManagerTest, TwoManagersOnOneFileRunStage2Once)
{
    const FWideString url = Put("shared.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 111; }));
    StateLog logA, logB;
    IPManager2& a = NewManager(&logA);
    IPManager2& b = NewManager(&logB);
    FIPManagerRequest ra, rb;
    Processed(ra, url);
    Processed(rb, url);
    a.Request(&ra);
    b.Request(&rb);
    ASSERT_TRUE(TickUntil([&] { return ra.m_Async.IsFinal() && rb.m_Async.IsFinal(); },
                          [&] {
                              // Both managers are ticked in turn on one thread. The one that finds
                              // stage 2 taken has to return from Idle and try again later, because
                              // the other can go on only when this thread comes back to it.
                              if (!ra.m_Async.IsFinal())
                                  a.Idle();
                              if (!rb.m_Async.IsFinal())
                                  b.Idle();
                          }));
    ASSERT_EQ(ra.m_Async.GetState(), kCompleted) << Narrow(ra.m_Async.m_usErrorText);
    ASSERT_EQ(rb.m_Async.GetState(), kCompleted) << Narrow(rb.m_Async.m_usErrorText);
    // Whichever manager gets there first completes stage 2, and the other uses its result. Only
    // the sum is fixed, since the order may vary.
    EXPECT_EQ(logA.Count(kMgrCompleteStage2) + logB.Count(kMgrCompleteStage2), 1);
    const std::vector<uint8_t> bytesA = OutputBytes(ra);
    EXPECT_EQ(bytesA, OutputBytes(rb));
    // Both records give up their output before the cache is emptied for the cold run.
    ra.Reset();
    rb.Reset();
    EXPECT_EQ(bytesA, ColdBytes([&](FIPManagerRequest& q) { Processed(q, url); }));
}

TEST_F(ManagerTest, ThroughThePool)
{
    const FWideString url = Put("pool.bri", With([](mgrtest::RawFileOptions& o) { o.idByte = 121; }));
    FIPManagerPool* pool = GetIPManagerPool();
    FIPManagerRequest a, b;
    Processed(a, url);
    // A different size from the first request, so that mixed-up answers from the pool would show
    // in the width checked below.
    Processed(b, url, 64, 48);
    pool->Request(&a);
    pool->Request(&b);
    EXPECT_GE(pool->GetManagerCount(), 1);
    ASSERT_TRUE(TickPoolUntilFinal(a));
    ASSERT_TRUE(TickPoolUntilFinal(b));
    EXPECT_EQ(a.m_Async.GetState(), kCompleted) << Narrow(a.m_Async.m_usErrorText);
    EXPECT_EQ(b.m_Async.GetState(), kCompleted) << Narrow(b.m_Async.m_usErrorText);
    EXPECT_EQ(b.m_pOutputImage->GetPixmap()->GetCols(), 64);
    // The histogram counts every output pixel once: 128 x 96 = 12288.
    EXPECT_EQ(a.m_pOutputImage->GetHistogram()->GetCount(), 128u * 96u);
}

} // namespace
