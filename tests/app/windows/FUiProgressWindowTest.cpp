// The progress window's queue against a stand-in bridge whose requests the test ends:
// the counters, the overwrite questions and their answers, cancel, the rotate query,
// the camera transfer mark and the destructor.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FLoopPass.h"
#include "FMemStorageClass.h"
#include "FPropList.h"
#include "FUiProgressWindow.h"
#include "FUiScriptFixture.h"
#include "FakeIpPool.h"
#include "ImageChangeQuery.h"
#include "ImagePropKeys.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

// Takes each request into progress; the test then moves and ends it through its status
// block, answering the sender as the bridge does.
class FStandInBridge : public FUiObject
{
public:
    FStandInBridge() : FUiObject("BRIDGE") {}
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        if (!(message == "IpRequest"))
            return false;
        current = static_cast<FUiIpObjectRequest*>(data);
        ++sent;
        if (refuse)
            return false;
        current->m_Async.SetState(kInProgress);
        return false;
    }
    void End(int state, double progress = 1.0)
    {
        current->m_Async.SetProgress(progress);
        current->m_Async.SetState(state);
        Answer();
    }
    void Progress(double progress)
    {
        current->m_Async.SetProgress(progress);
        Answer();
    }
    void Answer()
    {
        FUiIpObjectReply reply(current);
        if (current->m_pReturnRelay)
            current->m_pReturnRelay->UiRelayMessage(FWideString("IpReply"), &reply);
    }

    FUiIpObjectRequest* current = nullptr;
    int sent = 0;
    bool refuse = false;
};

class FProgressEventLog : public FUiObject
{
public:
    FProgressEventLog() : FUiObject("LOG") {}
    // Events logged with their text, beside those every test logs so.
    void SetTextEvents(std::vector<std::string> events) { textEvents = std::move(events); }
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        std::string line = message.GetNarrow();
        if (line == "ON_SET_FILE_X" || line == "ON_SET_FILE_Y" || line == "ON_SET_OVERWRITE_NAME" ||
            line == "ON_SET_MULTI_OVERWRITE_NAME" || line == "ON_DST_IMAGE_NAME" ||
            line == "ON_BATCH_NOT_SAVED" || line == "ON_DONE_COUNT" || line == "ON_DONE_LEFT_OUT" ||
            line == "ON_DONE_SOURCES_REMOVED" || line == "ON_DONE_SOURCES_KEPT" || line == "ON_COPY_NOTE" ||
            std::find(textEvents.begin(), textEvents.end(), line) != textEvents.end())
            line += "=" + Utf8FromWide(*static_cast<FWideString*>(data));
        else if (line == "ON_PROGRESS")
            line += "=" + std::to_string(*static_cast<double*>(data)).substr(0, 4);
        else if (line == "ON_UPDATE_IMAGE")
            line += "=" + Utf8FromWide(static_cast<FImageFileListEntry*>(data)->m_usFileName);
        else if (line == "ON_SET_REPLY")
            replyTo = static_cast<FIUiRelay*>(data);
        if (line != "ON_DO_IMAGE_PROC")
            log.push_back(line);
        return true;
    }
    // The log without the progress lines, joined by ",".
    std::string Events(bool withProgress = false) const
    {
        std::string joined;
        for (const std::string& line : log) {
            if (!withProgress && line.rfind("ON_PROGRESS", 0) == 0)
                continue;
            joined += (joined.empty() ? "" : ",") + line;
        }
        return joined;
    }
    std::vector<std::string> log;
    std::vector<std::string> textEvents;
    FIUiRelay* replyTo = nullptr;
};

const char* const kProgressEvents[] = {"ON_IMAGE_IN_QUEUE",
                                       "ON_IMAGE_INFO",
                                       "ON_NO_IMAGE",
                                       "ON_PROGRESS",
                                       "ON_IMAGE_QUEUE_EMPTY",
                                       "ON_IMAGE_ERROR",
                                       "ON_CANCEL",
                                       "ON_SHOW_MULTI_OVERWRITE",
                                       "ON_SHOW_OVERWRITE",
                                       "ON_SET_REPLY",
                                       "ON_UPDATE_IMAGE",
                                       "ON_SET_FILE_X",
                                       "ON_SET_FILE_Y",
                                       "ON_SET_MULTI_OVERWRITE_NAME",
                                       "ON_SET_OVERWRITE_NAME",
                                       "ON_BATCH_NOT_SAVED",
                                       "ON_DONE_COUNT",
                                       "ON_DONE_LEFT_OUT",
                                       "ON_DONE_SOME_NOT_WRITTEN",
                                       "ON_DONE_NONE_WRITTEN",
                                       "ON_DONE_CANCELLED",
                                       "ON_DONE_FOLDER_FULL",
                                       "ON_DONE_FOLDER_GONE",
                                       "ON_DONE_FOLDER_READ_ONLY",
                                       "ON_DONE_DETAIL_SOME_NOT_WRITTEN",
                                       "ON_DONE_DETAIL_NONE_WRITTEN",
                                       "ON_DONE_DETAIL_NONE",
                                       "ON_BATCH_DONE"};

class ProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDiskStorageClass();
        m_window = std::make_unique<FUiProgressWindow>("PROGRESS_WIN_MGR", m_pool.Service());
        for (const char* event : kProgressEvents)
            m_window->FindEvent(FWideString(event))->AddTarget(FWideString(event), &m_log);
        m_window->FindEvent(FWideString("ON_DO_IMAGE_PROC"))->AddTarget(FWideString("IpRequest"), &m_bridge);
        for (const char* name : {"a.q7f", "b.q7f", "c.q7f"})
            ASSERT_TRUE(m_temp.WriteFile(name, "raw stand-in"));
    }

    // One pass of the loop, then more until what the window asked of storage and the engine
    // is answered: the steps below look at each tick as if its reads were in.
    void Pass()
    {
        LoopPass(10, *m_window);
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (Outstanding() > 0 && std::chrono::steady_clock::now() < deadline) {
            GetWorkLanes()->WaitForDelivery(std::chrono::milliseconds(5));
            LoopPass(10, *m_window);
        }
    }
    // Deliveries alone, no tick, until the window's reads are answered.
    void Settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (Outstanding() > 0 && std::chrono::steady_clock::now() < deadline) {
            GetWorkLanes()->WaitForDelivery(std::chrono::milliseconds(5));
            DeliverWorkLanes();
        }
    }
    int Outstanding() const { return GetWorkLanes()->Outstanding(m_window.get()); }

    std::string Path(const std::string& name) const { return m_temp.Join(name); }
    FWideString Url(const std::string& name) const
    {
        FWideString url;
        NativePathToURL(WideFromUtf8(Path(name)), url);
        return url;
    }
    void Queue(const std::string& source, const std::string& destination, bool secondPass = false)
    {
        FUiIpObjectProcAndSaveReq request;
        request.m_usFileURL = Url(source);
        request.m_usDstURL = Url(destination);
        request.m_bSecondPass = secondPass;
        request.m_nJpegQuality = 9;
        ASSERT_TRUE(m_window->UiRelayMessage(FWideString("ProcAndSave"), &request));
    }
    void Reply(const char* answer)
    {
        FWideString text(answer);
        ASSERT_NE(m_log.replyTo, nullptr);
        m_log.replyTo->UiRelayMessage(FWideString("Reply"), &text);
    }
    // The user reads the ending on the screen and closes it: the next one may come.
    void ReadEnding() { ASSERT_TRUE(m_window->UiRelayMessage(FWideString("EndingRead"), nullptr)); }
    // Ends the request in service as the bridge would, writing the file on completion.
    void Complete()
    {
        ASSERT_NE(m_bridge.current, nullptr);
        auto* save = static_cast<FUiIpObjectProcAndSaveReq*>(m_bridge.current);
        FWideString path;
        URLToNativePath(save->m_usDstURL, path);
        std::ofstream(Utf8FromWide(path)) << "converted";
        m_bridge.End(kCompleted);
        Settle();
    }

    FScopedTempFolder m_temp;
    FakeIpPool m_pool;
    FStandInBridge m_bridge;
    FProgressEventLog m_log;
    std::unique_ptr<FUiProgressWindow> m_window;
};

TEST_F(ProgressTest, ABatchOfThreeCountsAndEnds)
{
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("a.q7f", "a.jpg");
    Queue("b.q7f", "b.jpg");
    Queue("c.q7f", "c.jpg");
    for (int i = 0; i < 3; ++i) {
        Pass();
        m_bridge.Progress(0.5);
        Pass();
        Complete();
        Pass();
    }
    EXPECT_EQ(m_log.Events(),
              "ON_NO_IMAGE,ON_IMAGE_IN_QUEUE,ON_SET_FILE_X=1,ON_SET_FILE_Y=3,"
              "ON_UPDATE_IMAGE=a.jpg,ON_NO_IMAGE,ON_IMAGE_IN_QUEUE,ON_SET_FILE_X=2,ON_SET_FILE_Y=3,"
              "ON_UPDATE_IMAGE=b.jpg,ON_NO_IMAGE,ON_IMAGE_IN_QUEUE,ON_SET_FILE_X=3,ON_SET_FILE_Y=3,"
              "ON_UPDATE_IMAGE=c.jpg,ON_IMAGE_QUEUE_EMPTY,ON_NO_IMAGE");
    // Progress: 0 when taken, 0 when sent, each change while in progress.
    EXPECT_EQ(m_log.log[3], "ON_PROGRESS=0.00");
    EXPECT_NE(std::find(m_log.log.begin(), m_log.log.end(), "ON_PROGRESS=0.50"), m_log.log.end());
    EXPECT_EQ(m_bridge.sent, 3);
    EXPECT_FALSE(m_window->IsBatchRunning());
    EXPECT_EQ(m_window->GetState(), FUiProgressWindow::kIdle);
}

TEST_F(ProgressTest, RepliesMoveTheBarAndEndEachRequestOnceWithoutWaitingForATick)
{
    Queue("a.q7f", "a.jpg");
    Queue("b.q7f", "b.jpg");
    Pass();
    ASSERT_EQ(m_bridge.sent, 1);
    FUiIpObjectRequest* first = m_bridge.current;
    m_bridge.Progress(0.25);
    EXPECT_EQ(m_log.log.back(), "ON_PROGRESS=0.25");
    // Progress the window was not told of is not shown.
    first->m_Async.SetProgress(0.75);
    Pass();
    EXPECT_EQ(m_log.log.back(), "ON_PROGRESS=0.25");
    Complete();
    EXPECT_EQ(m_log.log.back(), "ON_UPDATE_IMAGE=a.jpg");
    EXPECT_EQ(m_window->GetState(), FUiProgressWindow::kIdle);
    // A second answer to the ended request reports nothing again.
    FUiIpObjectReply late(first);
    m_window->UiRelayMessage(FWideString("IpReply"), &late);
    Pass();
    ASSERT_EQ(m_bridge.sent, 2);
    m_bridge.End(kError);
    Pass();
    const std::string events = m_log.Events();
    EXPECT_EQ(std::count(m_log.log.begin(), m_log.log.end(), "ON_UPDATE_IMAGE=a.jpg"), 1) << events;
    EXPECT_EQ(std::count(m_log.log.begin(), m_log.log.end(), "ON_IMAGE_ERROR"), 1) << events;
    EXPECT_FALSE(m_window->IsBatchRunning());
}

TEST_F(ProgressTest, TheRequestIsCopiedWholeAndAnsweredToTheWindow)
{
    FUiIpObjectProcAndSaveReq request;
    request.m_usFileURL = Url("a.q7f");
    request.m_usDstURL = Url("a.tif");
    request.m_nOutCols = 640;
    request.m_Settings.Exposure = 0.5;
    request.m_usCustomName = FWideString("Warm");
    request.m_anParams[2] = 7;
    request.m_nTiffBits = 16;
    request.m_pReturnRelay = &m_log;
    request.m_nUserData = 42;
    m_window->UiRelayMessage(FWideString("ProcAndSave"), &request);
    // The sender may reuse its record at once.
    request.m_usDstURL = FWideString("changed");
    Pass();
    const FUiIpObjectProcAndSaveReq& sent = m_window->GetSaveRequest();
    ASSERT_EQ(m_bridge.current, static_cast<const FUiIpObjectRequest*>(&sent));
    EXPECT_TRUE(sent.m_usDstURL == Url("a.tif"));
    EXPECT_EQ(sent.m_nOutCols, 640);
    EXPECT_EQ(sent.m_Settings.Exposure, 0.5);
    EXPECT_TRUE(sent.m_usCustomName == FWideString("Warm"));
    EXPECT_EQ(sent.m_anParams[2], 7);
    EXPECT_EQ(sent.m_nTiffBits, 16);
    EXPECT_EQ(sent.m_pReturnRelay, m_window.get());
    EXPECT_EQ(sent.m_nUserData, 0);
    EXPECT_TRUE(sent.m_bProgressReplies);
}

// A batch in the files' own settings starts without reading them: each image's stored
// settings replace the request's when its turn comes, the dialog's colour space kept; a
// request that asks otherwise keeps its own.
TEST_F(ProgressTest, EachImageTakesItsOwnStoredSettingsWhenItsTurnComes)
{
    m_pool.SetPlan(kReqProperties, FFakeIpPlan().Filling([](FIPManagerRequest& r) {
        const bool first = Utf8FromWide(r.m_usFileName).find("a.q7f") != std::string::npos;
        r.m_pImageProps->AddProp(propkey::kExposure, first ? "1.25" : "-0.5");
    }));
    const struct {
        const char* file;
        bool own;
        double exposure;
    } cases[] = {{"a.q7f", true, 1.25}, {"b.q7f", true, -0.5}, {"c.q7f", false, 0.25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FUiIpObjectProcAndSaveReq request;
        request.m_usFileURL = Url(c.file);
        request.m_usDstURL = Url(std::string(c.file) + ".tif");
        request.m_bFileSettings = c.own;
        request.m_Settings.Exposure = 0.25;
        request.m_Settings.ColorSpace = kColorSpaceAdobeRGB;
        ASSERT_TRUE(m_window->UiRelayMessage(FWideString("ProcAndSave"), &request));
        Pass();
        const FUiIpObjectProcAndSaveReq& sent = m_window->GetSaveRequest();
        ASSERT_EQ(m_bridge.current, static_cast<const FUiIpObjectRequest*>(&sent));
        EXPECT_DOUBLE_EQ(sent.m_Settings.Exposure, c.exposure);
        EXPECT_EQ(sent.m_Settings.ColorSpace, kColorSpaceAdobeRGB);
        Complete();
        Pass();
    }
}

TEST_F(ProgressTest, OverwriteQuestionsAndTheirAnswers)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        ASSERT_TRUE(m_temp.WriteFile(name, "old"));
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("a.q7f", "a.jpg");
    Queue("b.q7f", "b.jpg");
    Queue("c.q7f", "c.jpg");
    Pass();
    EXPECT_EQ(m_bridge.sent, 0);
    EXPECT_EQ(m_log.log.back(), "ON_SET_REPLY");
    EXPECT_EQ(m_log.log[m_log.log.size() - 3], "ON_SHOW_MULTI_OVERWRITE");
    EXPECT_EQ(m_log.log[m_log.log.size() - 2], "ON_SET_MULTI_OVERWRITE_NAME=" + Path("a.jpg"));
    Pass();
    EXPECT_EQ(m_bridge.sent, 0) << "waits for the answer";

    // "OverWriteAll" converts this and the rest of the batch without asking again.
    Reply("OverWriteAll");
    for (int i = 0; i < 3; ++i) {
        Pass();
        Complete();
    }
    Pass();
    EXPECT_EQ(m_bridge.sent, 3);
    EXPECT_FALSE(m_window->IsBatchRunning());

    // The next batch starts without the last one's figures and asks again; its last request
    // asks the single question, with the name.
    m_log.log.clear();
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("a.q7f", "a.jpg");
    Pass();
    EXPECT_EQ(m_log.Events(),
              "ON_SET_FILE_X= ,ON_SET_FILE_Y= ,"
              "ON_NO_IMAGE,ON_IMAGE_IN_QUEUE,ON_SET_FILE_X=1,ON_SET_FILE_Y=1,ON_SHOW_OVERWRITE,"
              "ON_SET_OVERWRITE_NAME=" +
                  Path("a.jpg") + ",ON_SET_REPLY");
    Reply("OverWrite");
    Pass();
    EXPECT_EQ(m_bridge.sent, 4);

    // A request whose overwrite was already confirmed is not asked about.
    Complete();
    Pass();
    Queue("b.q7f", "b.jpg", true);
    Pass();
    EXPECT_EQ(m_bridge.sent, 5);
}

TEST_F(ProgressTest, DecliningSkipsAndCancelDropsTheRest)
{
    ASSERT_TRUE(m_temp.WriteFile("a.jpg", "old"));
    ASSERT_EQ(mkdir(Path("folder.jpg").c_str(), 0700), 0);
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("a.q7f", "folder.jpg"); // a folder: skipped without a question
    Queue("a.q7f", "a.jpg");
    Queue("b.q7f", "b.jpg");
    Queue("c.q7f", "c.jpg");
    Pass();
    EXPECT_EQ(m_log.log.back(), "ON_SET_REPLY");
    Reply("Cancel");
    Pass();
    Pass();
    EXPECT_EQ(m_bridge.sent, 0);
    EXPECT_EQ(m_window->GetWaitingCount(), 0);
    EXPECT_FALSE(m_window->IsBatchRunning());
    EXPECT_NE(m_log.Events().find("ON_IMAGE_QUEUE_EMPTY"), std::string::npos);
    std::string old;
    ASSERT_TRUE(m_temp.ReadFile("a.jpg", old));
    EXPECT_EQ(old, "old");

    // "No" (any other answer) skips only that request.
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("a.q7f", "a.jpg");
    Queue("b.q7f", "b.jpg");
    Pass();
    Reply("No");
    Pass();
    EXPECT_EQ(m_bridge.sent, 1);
}

TEST_F(ProgressTest, OKCancelDuringAConversionCancelsOnceAndKeepsAnOldFile)
{
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        std::remove(Path("a.jpg").c_str());
        if (existed) {
            ASSERT_TRUE(m_temp.WriteFile("a.jpg", "old"));
        }
        m_log.log.clear();
        m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
        Queue("a.q7f", "a.jpg", existed);
        Queue("b.q7f", "b.jpg");
        Pass();
        ASSERT_TRUE(m_bridge.current->m_Async.IsInProgress());
        if (!existed) {
            ASSERT_TRUE(m_temp.WriteFile("a.jpg", "partial")); // a writer that left something
        }
        m_window->UiRelayMessage(FWideString("OKCancel"), nullptr);
        EXPECT_EQ(m_log.log.back(), "ON_CANCEL");
        Pass();
        Pass();
        EXPECT_TRUE(m_bridge.current->m_Async.IsCancelRequested());
        EXPECT_EQ(m_window->GetState(), FUiProgressWindow::kCancelling) << "waits for the bridge";
        m_bridge.End(kCancelled, 0.3);
        Pass();
        EXPECT_EQ(m_window->GetState(), FUiProgressWindow::kIdle);
        EXPECT_FALSE(m_window->IsBatchRunning());
        // The batch ends headed by its cancel, naming both images in the batch's order.
        const std::string ending = "ON_IMAGE_QUEUE_EMPTY,ON_NO_IMAGE,ON_DONE_COUNT=0,ON_DONE_LEFT_OUT=2,"
                                   "ON_DONE_DETAIL_NONE_WRITTEN,ON_DONE_CANCELLED,"
                                   "ON_BATCH_NOT_SAVED=a.q7f — cancelled<LF>b.q7f — cancelled";
        const std::string events = m_log.Events();
        EXPECT_EQ(events.substr(events.size() - std::min(events.size(), ending.size())), ending) << events;
        std::string left;
        EXPECT_EQ(m_temp.ReadFile("a.jpg", left), existed);
        if (existed) {
            EXPECT_EQ(left, "old");
        }
        ReadEnding();
    }
    EXPECT_EQ(m_bridge.sent, 2) << "b.q7f was dropped both times";

    // With no batch running, OKCancel only hides the window (none here) and changes nothing.
    m_log.log.clear();
    EXPECT_TRUE(m_window->UiRelayMessage(FWideString("OKCancel"), nullptr));
    EXPECT_EQ(m_log.Events(), "");
}

TEST_F(ProgressTest, ErrorsAndUnreadableImagesLetTheBatchGoOn)
{
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("missing.q7f", "m.jpg");
    Queue("a.q7f", "a.jpg");
    Queue("b.q7f", "b.jpg");
    Pass(); // missing: error, then a.q7f is sent
    EXPECT_EQ(m_bridge.sent, 1);
    m_bridge.End(kError);
    m_bridge.refuse = true; // nobody takes b.q7f out of its first state
    Pass();
    EXPECT_EQ(m_bridge.sent, 2);
    std::string events = m_log.Events();
    size_t errors = 0;
    for (size_t at = events.find("ON_IMAGE_ERROR"); at != std::string::npos;
         at = events.find("ON_IMAGE_ERROR", at + 1))
        ++errors;
    EXPECT_EQ(errors, 3u);
    EXPECT_FALSE(m_window->IsBatchRunning());
    EXPECT_EQ(events.find("ON_UPDATE_IMAGE"), std::string::npos);
    // When the batch has ended, the images it could not save are named, once, each with why.
    const std::string told = "ON_BATCH_NOT_SAVED=missing.q7f — the image could not be read<LF>"
                             "a.q7f — the file could not be read or written<LF>"
                             "b.q7f — the file could not be read or written";
    EXPECT_EQ(events.substr(events.size() - std::min(events.size(), told.size())), told) << events;

    // The next batch names only its own.
    m_bridge.refuse = false;
    m_log.log.clear();
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("c.q7f", "c.jpg");
    m_window->Tick(10);
    Complete();
    m_window->Tick(10);
    EXPECT_EQ(m_log.Events().find("ON_BATCH_NOT_SAVED"), std::string::npos) << m_log.Events();
}

// The window shows the name of the file being written, as the user typed or the camera
// gave it: a save's output name, a copy's name, unescaped; an unreadable image is named too.
TEST_F(ProgressTest, EachRequestTakenNamesTheFileItWrites)
{
    m_window->FindEvent(FWideString("ON_DST_IMAGE_NAME"))
        ->AddTarget(FWideString("ON_DST_IMAGE_NAME"), &m_log);
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("a.q7f", "My trip 100% é.jpg");
    FUiIpObjectCopyReq copy;
    copy.m_usFileURL = Url("b.q7f");
    copy.m_usDstURL = Url("IMG #2.q7f");
    m_window->UiRelayMessage(FWideString("CopyFile"), &copy);
    Queue("missing.q7f", "gone.tif");
    Pass();
    Complete();
    Pass();
    m_bridge.End(kCompleted);
    Pass();
    std::vector<std::string> names;
    for (const std::string& line : m_log.log) {
        if (line.rfind("ON_DST_IMAGE_NAME=", 0) == 0)
            names.push_back(line.substr(18));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"My trip 100% é.jpg", "IMG #2.q7f", "gone.tif"}));
}

TEST_F(ProgressTest, RotationIsRefusedOnlyForImagesWaitingToBeSaved)
{
    FUiIpObjectCopyReq copy;
    copy.m_usFileURL = Url("c.q7f");
    copy.m_usDstURL = Url("copy.q7f");
    m_window->UiRelayMessage(FWideString("CopyFile"), &copy);
    Queue("a.q7f", "a.jpg");
    Queue("b.q7f", "b.jpg");
    struct Case {
        FWideString url;
        bool allowed;
    };
    const Case cases[] = {{Url("a.q7f"), false}, {Url("b.q7f"), false}, {Url("c.q7f"), true}};
    for (const Case& c : cases) {
        ImageChangeQuery query{c.url, true};
        m_window->UiRelayMessage(FWideString("IsRotateAllowed"), &query);
        EXPECT_EQ(query.m_bAllowed, c.allowed) << c.url.GetNarrow();
    }
    // The one under way counts too; the name is compared without case.
    Pass(); // the copy
    m_bridge.End(kCompleted);
    Pass(); // a.q7f
    ImageChangeQuery query{Url("a.q7f"), true};
    m_window->UiRelayMessage(FWideString("IsRotateAllowed"), &query);
    EXPECT_FALSE(query.m_bAllowed);
}

// An image is read on a worker (its file may be on a camera that stalls): the ticks go on
// while its storage holds every call, the image goes on once it answers, and a cancel leaves
// the stalled read behind without waiting for it.
TEST_F(ProgressTest, AStalledStorageLeavesTheTicksFree)
{
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.ResetControls();
    FWideString prefix = Url("x");
    prefix.DropRight(1);
    latch.SetTarget(prefix);
    latch.SetHoldEverything(true);
    latch.CloseLatch();
    auto latchUrl = [](const char* name) {
        FWideString url("latch://");
        url += FWideString(name);
        return url;
    };
    auto queue = [&](const char* source, const char* destination) {
        FUiIpObjectProcAndSaveReq request;
        request.m_usFileURL = latchUrl(source);
        request.m_usDstURL = latchUrl(destination);
        ASSERT_TRUE(m_window->UiRelayMessage(FWideString("ProcAndSave"), &request));
    };
    queue("a.q7f", "a.jpg");
    queue("b.q7f", "b.jpg");
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        LoopPass(10, *m_window);
        EXPECT_LT(std::chrono::steady_clock::now() - start, FLatchStorageClass::kLatchLimit / 2);
    }
    ASSERT_TRUE(latch.WaitForWaitingReads(1, kHangBound));
    EXPECT_EQ(m_bridge.sent, 0);
    EXPECT_EQ(m_window->GetState(), FUiProgressWindow::kTakeNext);
    latch.OpenLatch();
    Pass();
    EXPECT_EQ(m_bridge.sent, 1);
    EXPECT_EQ(m_window->GetState(), FUiProgressWindow::kSaving);

    // A cancel while the storage stalls again leaves its calls to end on their own: the
    // written file is told of once they do.
    latch.CloseLatch();
    m_bridge.End(kCompleted);
    LoopPass(10, *m_window);
    LoopPass(10, *m_window);
    ASSERT_TRUE(m_window->IsBatchRunning());
    EXPECT_EQ(m_window->GetState(), FUiProgressWindow::kTakeNext);
    m_window->UiRelayMessage(FWideString("OKCancel"), nullptr);
    LoopPass(10, *m_window);
    EXPECT_EQ(m_window->GetState(), FUiProgressWindow::kIdle);
    EXPECT_EQ(m_bridge.sent, 1);
    EXPECT_EQ(m_log.Events().find("ON_UPDATE_IMAGE"), std::string::npos);
    latch.OpenLatch();
    Settle();
    EXPECT_NE(m_log.Events().find("ON_UPDATE_IMAGE=a.jpg"), std::string::npos);
    latch.ResetControls();
}

TEST_F(ProgressTest, TheDestructorCancelsAndDoesNotHangOnADeafBridge)
{
    Queue("a.q7f", "a.jpg");
    Pass();
    ASSERT_TRUE(m_bridge.current->m_Async.IsInProgress());
    // The request lives in the window: the bridge must let go of it before the window goes.
    m_window.reset();
    m_bridge.current = nullptr;
}

// Every image a batch does not write is named in its ending with why, in the batch's order:
// a clash answered Skip, an image that does not read, a save that fails, a folder where the
// file would go. The count and the images not written are the true ones.
TEST_F(ProgressTest, EveryImageNotWrittenIsNamedWithWhy)
{
    ASSERT_TRUE(m_temp.WriteFile("a.jpg", "old"));
    ASSERT_EQ(mkdir(Path("d.jpg").c_str(), 0700), 0);
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("a.q7f", "a.jpg");
    Queue("missing.q7f", "m.jpg");
    Queue("b.q7f", "b.jpg");
    Queue("c.q7f", "d.jpg");
    Queue("c.q7f", "c.jpg");
    Pass();
    Reply("Skip");
    Pass(); // missing.q7f does not read; b.q7f is sent
    ASSERT_EQ(m_bridge.sent, 1);
    m_bridge.End(kError);
    Pass(); // d.jpg is a folder; c.q7f is sent
    ASSERT_EQ(m_bridge.sent, 2);
    Complete();
    Pass();
    const std::string ending = "ON_DONE_COUNT=1,ON_DONE_LEFT_OUT=4,ON_DONE_SOME_NOT_WRITTEN,"
                               "ON_BATCH_NOT_SAVED=a.q7f — skipped<LF>"
                               "missing.q7f — the image could not be read<LF>"
                               "b.q7f — the file could not be read or written<LF>"
                               "c.q7f — a folder has its name";
    std::string events = m_log.Events();
    EXPECT_EQ(events.substr(events.size() - std::min(events.size(), ending.size())), ending) << events;

    // Skips alone are no failure: the ending says what was skipped, with no words of an error.
    ReadEnding();
    m_log.log.clear();
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    Queue("a.q7f", "a.jpg");
    Pass();
    Reply("Skip");
    Pass();
    events = m_log.Events();
    const std::string skipped = "ON_DONE_COUNT=0,ON_DONE_LEFT_OUT=1,ON_DONE_DETAIL_NONE,"
                                "ON_BATCH_NOT_SAVED=a.q7f — skipped";
    EXPECT_EQ(events.substr(events.size() - std::min(events.size(), skipped.size())), skipped) << events;
}

// A cancel, whenever it comes, ends the batch with the ending it would have had, headed by
// the cancel: the images written are counted, and every other one is named, cancelled.
TEST_F(ProgressTest, ACancelHeadsTheEndingAndNamesEveryImageLeft)
{
    const struct {
        const char* when;
        bool clash;
    } cases[] = {{"while the image is converted", false}, {"while the user is asked to replace", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            std::remove(Path(name).c_str());
        if (c.clash) {
            ASSERT_TRUE(m_temp.WriteFile("b.jpg", "old"));
        }
        m_log.log.clear();
        m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
        m_window->UiRelayMessage(FWideString("TellWhenDone"), nullptr);
        for (const char* name : {"a", "b", "c", "a", "b"})
            Queue(std::string(name) + ".q7f", std::string(name) + ".jpg");
        Pass();
        Complete();
        Pass();
        if (c.clash) {
            EXPECT_EQ(m_log.log.back(), "ON_SET_REPLY");
        } else {
            ASSERT_TRUE(m_bridge.current->m_Async.IsInProgress());
        }
        m_window->UiRelayMessage(FWideString("OKCancel"), nullptr);
        Pass();
        if (!c.clash) {
            m_bridge.End(kCancelled, 0.4);
            Pass();
        }
        EXPECT_FALSE(m_window->IsBatchRunning());
        const std::string ending = "ON_DONE_COUNT=1,ON_DONE_LEFT_OUT=4,ON_DONE_DETAIL_SOME_NOT_WRITTEN,"
                                   "ON_DONE_CANCELLED,ON_BATCH_NOT_SAVED=b.q7f — cancelled<LF>"
                                   "c.q7f — cancelled<LF>a.q7f — cancelled<LF>b.q7f — cancelled";
        const std::string events = m_log.Events();
        EXPECT_EQ(events.substr(events.size() - std::min(events.size(), ending.size())), ending) << events;
        Settle();
        ReadEnding();
    }
}

// A cancel that comes while a download's image is put in place keeps the copy: the batch ends
// with one notice, headed by the cancel, whose list says what became of that image and of its
// original, and an original the cancel kept counts as kept, not as one that could not be
// removed. So also when the image in place was the batch's last.
TEST_F(ProgressTest, ACancelThatKeepsTheCopyInPlaceEndsWithOneNoticeNamingIt)
{
    for (const char* event : {"ON_COPY_NOTE", "ON_DONE_SOURCES_REMOVED", "ON_DONE_SOURCES_KEPT",
                              "ON_DONE_SOURCES_NOT_REMOVED", "ON_DONE_SOURCES_AS_ASKED"})
        m_window->FindEvent(FWideString(event))->AddTarget(FWideString(event), &m_log);
    const struct {
        const char* what;
        int fate;
        bool deleteSources;
        const char* words;
        int removed;
    } cases[] = {
        {"kept", kCopySourceUntouched, false, "copied before the cancel; the copy is kept", 0},
        {"spared by the cancel", kCopySourceKeptOnCancel, true,
         "copied before the cancel; the copy is kept and its original is still on the camera, kept because "
         "of "
         "the cancel",
         0},
        {"removed before the cancel", kCopySourceRemoved, true,
         "copied before the cancel; the copy is kept and its original was removed from the camera", 1},
        {"unknown", kCopySourceUnknown, true,
         "copied before the cancel; the copy is kept, and its original may have been removed: the camera did "
         "not "
         "answer",
         0},
    };
    for (const auto& c : cases) {
        for (const bool last : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (last ? ", the last image" : ""));
            m_log.log.clear();
            m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
            m_window->UiRelayMessage(FWideString("TellWhenDone"), nullptr);
            for (const char* name : {"a", "b", "c"}) {
                if (last && *name == 'c')
                    break;
                FUiIpObjectCopyReq copy;
                copy.m_usFileURL = Url(std::string(name) + ".q7f");
                copy.m_usDstURL = Url(std::string("copy-") + name + ".q7f");
                copy.m_bDeleteSrc = c.deleteSources;
                ASSERT_TRUE(m_window->UiRelayMessage(FWideString("CopyFile"), &copy));
            }
            Pass();
            m_bridge.End(kCompleted);
            Pass();
            ASSERT_TRUE(m_bridge.current->m_Async.IsInProgress());
            m_window->UiRelayMessage(FWideString("OKCancel"), nullptr);
            Pass();
            ASSERT_TRUE(m_bridge.current->m_Async.IsCancelRequested());
            // The cancel came as the copy was put in place: it ends in place all the same.
            static_cast<FUiIpObjectCopyReq*>(m_bridge.current)->m_eSourceFate = c.fate;
            m_bridge.End(kCompleted);
            Pass();
            ASSERT_FALSE(m_window->IsBatchRunning());
            const std::string events = m_log.Events();
            EXPECT_EQ(events.find("ON_COPY_NOTE"), std::string::npos) << "a second notice: " << events;
            EXPECT_EQ(std::count(m_log.log.begin(), m_log.log.end(), "ON_DONE_CANCELLED"), 1) << events;
            const int kept = 2 - c.removed - (c.fate == kCopySourceUnknown ? 1 : 0);
            const std::string ending =
                std::string(last ? "ON_DONE_COUNT=2,ON_DONE_LEFT_OUT=0,ON_DONE_DETAIL_NONE,"
                                 : "ON_DONE_COUNT=2,ON_DONE_LEFT_OUT=1,ON_DONE_DETAIL_SOME_NOT_WRITTEN,") +
                "ON_DONE_CANCELLED,ON_DONE_SOURCES_REMOVED=" + std::to_string(c.removed) +
                ",ON_DONE_SOURCES_KEPT=" + std::to_string(kept) + ",ON_DONE_SOURCES_AS_ASKED," +
                "ON_BATCH_NOT_SAVED=b.q7f — " + c.words + (last ? "" : "<LF>c.q7f — cancelled");
            EXPECT_NE(events.find(ending), std::string::npos) << events;
            Settle();
            ReadEnding();
        }
    }
}

// The notices are single windows: an ending that comes while another is on the screen waits
// until that one is read, and each is told in its own starter's words whatever a later starter
// said meanwhile; a starter that joins a running batch adds only the words it lacks.
TEST_F(ProgressTest, AnEndingWaitsForTheOneOnScreenAndKeepsItsStartersWords)
{
    for (const char* event : {"ON_DONE_HEADING", "ON_FAIL_HEADING", "ON_FAIL_DETAIL"}) {
        m_window->FindEvent(FWideString(event))->AddTarget(FWideString(event), &m_log);
    }
    const auto words = [&](const char* message, const char* name) {
        FWideString text(name);
        ASSERT_TRUE(m_window->UiRelayMessage(FWideString(message), &text));
    };
    const auto heard = [&](const std::string& event) {
        std::string said;
        for (const std::string& line : m_log.log)
            if (line == event)
                said += (said.empty() ? "" : ",") + line;
        return said;
    };
    m_log.SetTextEvents({"ON_DONE_HEADING", "ON_FAIL_HEADING", "ON_FAIL_DETAIL"});

    // A: one image that cannot be read, one written.
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    words("FailHeading", "SaveFailed");
    words("FailDetail", "SaveDetail");
    Queue("missing.q7f", "m.jpg");
    Queue("a.q7f", "a.jpg");
    Pass();
    Complete();
    Pass();
    ASSERT_FALSE(m_window->IsBatchRunning());
    std::string events = m_log.Events();
    EXPECT_NE(events.find("ON_FAIL_HEADING=SaveFailed,ON_FAIL_DETAIL=SaveDetail,ON_DONE_COUNT=1,"
                          "ON_DONE_LEFT_OUT=1,ON_DONE_SOME_NOT_WRITTEN,ON_BATCH_NOT_SAVED=missing.q7f"),
              std::string::npos)
        << events;

    // B starts, with other words, and ends while A's notice is still open: nothing is written
    // over A's, and B's ending waits.
    m_log.log.clear();
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    m_window->UiRelayMessage(FWideString("TellWhenDone"), nullptr);
    words("DoneHeading", "Downloaded");
    words("FailHeading", "DownloadFailed");
    words("FailDetail", "DownloadDetail");
    Queue("b.q7f", "b.jpg");
    Pass();
    Complete();
    Pass();
    Pass();
    ASSERT_FALSE(m_window->IsBatchRunning());
    EXPECT_EQ(m_log.Events().find("ON_DONE"), std::string::npos) << m_log.Events();
    EXPECT_EQ(heard("ON_BATCH_DONE"), "");
    EXPECT_EQ(m_window->GetEndingsWaiting(), 1u);

    // Read and closed, A's notice makes way for B's, told in B's words and counts.
    m_log.log.clear();
    ReadEnding();
    EXPECT_EQ(m_log.Events(), "") << "shown on a tick, not within the closing";
    Pass();
    EXPECT_EQ(m_log.Events(),
              "ON_DONE_HEADING=Downloaded,ON_FAIL_HEADING=DownloadFailed,"
              "ON_FAIL_DETAIL=DownloadDetail,ON_DONE_COUNT=1,ON_DONE_LEFT_OUT=0,ON_BATCH_DONE");
    EXPECT_EQ(m_window->GetEndingsWaiting(), 0u);

    // C starts with words of its own, and D joins it while it runs: C's words stand, and D's
    // fill in only the one C did not give.
    ReadEnding();
    m_log.log.clear();
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    words("FailHeading", "CopyFailed");
    Queue("missing.q7f", "m.jpg");
    Queue("a.q7f", "a.jpg");
    Pass();
    ASSERT_TRUE(m_window->IsBatchRunning());
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    words("FailHeading", "SaveFailed");
    words("FailDetail", "SaveDetail");
    Queue("b.q7f", "b.jpg");
    Complete();
    Pass();
    Complete();
    Pass();
    ASSERT_FALSE(m_window->IsBatchRunning());
    events = m_log.Events();
    EXPECT_NE(events.find("ON_FAIL_HEADING=CopyFailed,ON_FAIL_DETAIL=SaveDetail,ON_DONE_COUNT=2,"
                          "ON_DONE_LEFT_OUT=1,ON_DONE_SOME_NOT_WRITTEN,ON_BATCH_NOT_SAVED=missing.q7f"),
              std::string::npos)
        << events;
}

// A cancelled batch of thousands is told over the ticks after the cancel: its ending names
// every image left, in the batch's order, with the true counts, as a small batch's does; a
// window that goes before its ending is told frees them all and tells nothing.
TEST_F(ProgressTest, ACancelledBatchOfThousandsNamesEveryImageLeftInOrder)
{
    constexpr int kImages = 3000;
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    m_window->UiRelayMessage(FWideString("TellWhenDone"), nullptr);
    Queue("a.q7f", "a.jpg");
    for (int i = 1; i < kImages; ++i)
        Queue("img" + std::to_string(i) + ".q7f", "out" + std::to_string(i) + ".jpg");
    Pass();
    ASSERT_TRUE(m_bridge.current->m_Async.IsInProgress());
    m_log.log.clear();
    m_window->UiRelayMessage(FWideString("OKCancel"), nullptr);
    EXPECT_EQ(m_log.Events(), "ON_CANCEL");
    m_bridge.End(kCancelled, 0.4);
    for (int pass = 0; pass < 100000 && m_window->IsBatchRunning(); ++pass)
        Pass();
    ASSERT_FALSE(m_window->IsBatchRunning());
    std::string names = "a.q7f — cancelled";
    for (int i = 1; i < kImages; ++i)
        names += "<LF>img" + std::to_string(i) + ".q7f — cancelled";
    const std::string ending = "ON_IMAGE_QUEUE_EMPTY,ON_NO_IMAGE,ON_DONE_COUNT=0,ON_DONE_LEFT_OUT=3000,"
                               "ON_DONE_DETAIL_NONE_WRITTEN,ON_DONE_CANCELLED,ON_BATCH_NOT_SAVED=" +
                               names;
    const std::string events = m_log.Events();
    EXPECT_EQ(events.substr(events.size() - std::min(events.size(), ending.size())), ending)
        << events.substr(0, 400);
    EXPECT_EQ(std::count(m_log.log.begin(), m_log.log.end(), "ON_IMAGE_QUEUE_EMPTY"), 1);

    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    for (int i = 0; i < kImages; ++i)
        Queue("a.q7f", "x" + std::to_string(i) + ".jpg");
    Pass();
    m_window->UiRelayMessage(FWideString("OKCancel"), nullptr);
    m_log.log.clear();
    m_bridge.End(kCancelled, 0.4);
    m_window.reset();
    m_bridge.current = nullptr;
    EXPECT_EQ(m_log.Events().find("ON_BATCH_NOT_SAVED"), std::string::npos) << m_log.Events();
}

// A folder that stops a batch of thousands: its requests are told as left, in order, over the
// ticks after the look; the other folder's go on in their order, ahead of one queued since.
TEST_F(ProgressTest, AFolderThatStopsABatchOfThousandsLetsTheOtherFolderGoOnInOrder)
{
    ASSERT_EQ(mkdir(Path("full").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("other").c_str(), 0700), 0);
    m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
    m_window->UiRelayMessage(FWideString("TellWhenDone"), nullptr);
    constexpr int kQueued = 3000;
    std::string names = "a.q7f — not enough free space in the folder";
    Queue("a.q7f", "full/a.jpg");
    for (int i = 1; i < kQueued; ++i) {
        const bool other = i % 1000 == 500;
        Queue(other ? "c.q7f" : "b.q7f", (other ? "other/c" : "full/b") + std::to_string(i) + ".jpg");
        if (!other)
            names += "<LF>b.q7f — not tried: the folder could take no more";
    }
    Pass();
    ASSERT_EQ(m_bridge.sent, 1);
    m_bridge.current->m_Async.m_iErrorCode.store(kErrFolderFull);
    m_bridge.End(kError);
    // Queued once the look is in and the going through has begun: most likely while it goes on.
    Settle();
    m_window->ProcessQueue();
    Queue("c.q7f", "other/last.jpg");
    std::vector<std::string> written;
    for (int pass = 0; pass < 100000 && m_window->IsBatchRunning(); ++pass) {
        Pass();
        if (m_bridge.current && m_bridge.current->m_Async.IsInProgress()) {
            written.push_back(
                Utf8FromWide(static_cast<FUiIpObjectProcAndSaveReq*>(m_bridge.current)->m_usDstURL));
            m_bridge.End(kCompleted);
        }
    }
    ASSERT_FALSE(m_window->IsBatchRunning());
    ASSERT_EQ(written.size(), 4u);
    for (size_t i = 0; i < written.size(); ++i) {
        const std::string name =
            i < 3 ? "other/c" + std::to_string(500 + 1000 * i) + ".jpg" : "other/last.jpg";
        EXPECT_NE(written[i].find(name), std::string::npos) << written[i];
    }
    const std::string ending = "ON_DONE_COUNT=4,ON_DONE_LEFT_OUT=2997,ON_DONE_DETAIL_SOME_NOT_WRITTEN,"
                               "ON_DONE_FOLDER_FULL,ON_BATCH_NOT_SAVED=" +
                               names;
    const std::string events = m_log.Events();
    EXPECT_NE(events.find(ending), std::string::npos) << events.substr(0, 600);
}

// A request that fails for its folder's sake has the folder looked at: a folder that bears the
// failure out stops the batch's other requests to it, each named as not tried, and heads the
// ending with why; a folder whose place another folder took lets the batch go on there.
// Requests to another folder go on either way.
TEST_F(ProgressTest, AFolderThatCanTakeNoMoreStopsTheBatchAndSaysWhy)
{
    static FMemStorageClass* mem = [] {
        FMemStorageClass* made = RegisterMemStorageClass(FWideString("pwmem"));
        RegisterStorageClass(FWideString("pwro"), new FReadOnlyFolderStorageClass(FWideString("pwro"), made));
        return made;
    }();
    mem->PutFile(FWideString("locked/keep.txt"), "a locked card's file");
    ASSERT_EQ(mkdir(Path("out").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("other").c_str(), 0700), 0);
    const struct {
        const char* what;
        int error;
        // The folder the batch writes in: in the test's folder, or a locked card's.
        const char* folder;
        const char* headline;
        const char* why;
        bool stops;
    } cases[] = {
        {"a full folder", kErrFolderFull, "out/", "ON_DONE_FOLDER_FULL",
         "not enough free space in the folder", true},
        {"a folder gone", kErrFolderGone, "gone/", "ON_DONE_FOLDER_GONE", "the folder was moved or removed",
         true},
        {"a read-only folder", kErrFolderReadOnly, "pwro://locked/", "ON_DONE_FOLDER_READ_ONLY",
         "the folder cannot be written", true},
        {"a folder replaced by another", kErrFolderGone, "out/", "", "the folder was moved or removed",
         false},
        {"a read-only error the folder does not bear out", kErrFolderReadOnly, "out/", "",
         "the folder cannot be written", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.log.clear();
        const int sentBefore = m_bridge.sent;
        m_window->UiRelayMessage(FWideString("StartOfBatch"), nullptr);
        m_window->UiRelayMessage(FWideString("TellWhenDone"), nullptr);
        for (const char* name : {"a", "b", "c"}) {
            FUiIpObjectProcAndSaveReq request;
            request.m_usFileURL = Url(std::string(name) + ".q7f");
            const std::string file = std::string(c.folder) + name + ".jpg";
            request.m_usDstURL = file.rfind("pwro:", 0) == 0 ? FWideString(file.c_str()) : Url(file);
            ASSERT_TRUE(m_window->UiRelayMessage(FWideString("ProcAndSave"), &request));
        }
        Queue("c.q7f", "other/c.jpg");
        Pass();
        ASSERT_EQ(m_bridge.sent, sentBefore + 1);
        m_bridge.current->m_Async.m_iErrorCode.store(c.error);
        m_bridge.End(kError);
        Pass();
        EXPECT_FALSE(m_window->IsLooking());
        // The other folder's request goes on; so do the folder's own when the look found it fine.
        const int goOn = c.stops ? 1 : 3;
        for (int i = 0; i < goOn; ++i) {
            ASSERT_EQ(m_bridge.sent, sentBefore + 2 + i);
            m_bridge.End(kCompleted);
            Pass();
        }
        EXPECT_EQ(m_bridge.sent, sentBefore + 1 + goOn);
        EXPECT_FALSE(m_window->IsBatchRunning());
        std::string names = std::string("a.q7f — ") + c.why;
        if (c.stops)
            names += "<LF>b.q7f — not tried: the folder could take no more<LF>c.q7f — not tried: the folder "
                     "could take "
                     "no more";
        const std::string ending =
            std::string(c.stops ? "ON_DONE_COUNT=1,ON_DONE_LEFT_OUT=3,ON_DONE_DETAIL_SOME_NOT_WRITTEN," +
                                      std::string(c.headline)
                                : "ON_DONE_COUNT=3,ON_DONE_LEFT_OUT=1,ON_DONE_SOME_NOT_WRITTEN") +
            ",ON_BATCH_NOT_SAVED=" + names;
        // The last written file's read may be told after the ending.
        const std::string events = m_log.Events();
        EXPECT_NE(events.find("ON_IMAGE_QUEUE_EMPTY,ON_NO_IMAGE," + ending), std::string::npos) << events;
        ReadEnding();
    }
}

} // namespace
