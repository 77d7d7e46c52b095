// The process's engine shared as the program shares it: two windows' bridges developing at
// once, and the camera dialog's scan thread reading a folder beside a development. CI runs
// this program under ThreadSanitizer as well, where these are the cases that must stay clean.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrowserFixtures.h"
#include "DevelopableRaw.h"
#include "FIPEngineService.h"
#include "FIPManager.h"
#include "FImageFileList.h"
#include "FLoopPass.h"
#include "FUiIpObject.h"
#include "FUiIpObjectRequest.h"
#include "FakeIpPool.h"

namespace
{

using namespace browsertest;

// Supplies what both tests need: raw files that can be developed, display-sized development
// requests, and a loop that stands in for the windows' ticking. Bridges make progress only while a
// test ticks them, so a test that merely waited would never see its requests end.
class EngineSharing : public BrowserTest
{
protected:
    FWideString PutDevelopable(const std::string& name, uint32_t seed)
    {
        developtest::DevelopableRawOptions options;
        options.seed = seed;
        options.jpegPreviews = true;
        const rawtest::Bytes bytes = developtest::MakeDevelopableRaw(options);
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // its URL is handed out.
        std::ofstream(m_pFolder->NativePath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return m_pFolder->URL(name);
    }

    // A window's picture: the developed image at a display size.
    static std::unique_ptr<FUiIpObjectProcessedReq> Development(const FWideString& url, FIUiRelay* replyTo,
                                                                double exposure)
    {
        auto request = std::make_unique<FUiIpObjectProcessedReq>();
        request->m_usFileURL = url;
        request->m_nOutCols = 160;
        request->m_nOutRows = 120;
        request->m_rCrop = FRect(0, 0, 160, 120);
        request->m_Settings.Exposure = exposure;
        // The request refers to the relay without owning it, so the relay must live until the
        // request has ended.
        request->m_pReturnRelay = replyTo;
        return request;
    }

    // Ticks the bridges as their windows would until every request has ended.
    static bool TickUntilEnded(const std::vector<FUiIpObject*>& bridges,
                               const std::vector<FUiIpObjectRequest*>& requests,
                               const std::function<bool()>& more = {})
    {
        // A development that gets stuck ends the wait with false after two minutes instead of
        // hanging the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            // Without an extra condition only the requests decide.
            bool ended = !more || more();
            for (FUiIpObjectRequest* request : requests) {
                const int state = request->m_Async.GetState();
                // A request has ended once it is neither initialized nor in progress. That
                // includes failure, so callers still check for kCompleted.
                ended = ended && state != kInitialized && state != kInProgress;
            }
            if (ended)
                return true;
            for (FUiIpObject* bridge : bridges)
                LoopPass(10, *bridge);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(EngineSharing, TwoWindowsDevelopAtOnce)
{
    // Different seeds give the two windows files of their own.
    const FWideString first = PutDevelopable("first.q7f", 11);
    const FWideString second = PutDevelopable("second.q7f", 12);
    FRecordingRelay replies[2];
    FUiIpObject review("IP_OBJECT2");
    FUiIpObject loupe("IP_OBJECT2");
    // Each window asks for three pictures in turn, as a slider's steps do; one bridge serves
    // one request at a time.
    std::vector<std::unique_ptr<FUiIpObjectProcessedReq>> kept[2];
    FUiIpObject* bridges[2] = {&review, &loupe};
    const FWideString files[2] = {first, second};
    const auto ended = [](const FUiIpObjectRequest& request) {
        const int state = request.m_Async.GetState();
        return state != kInitialized && state != kInProgress;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The sizes are tested first, so back() is reached only when both lists hold three requests.
    // The loop goes on until the last request of each window has ended or the deadline passes.
    while ((kept[0].size() < 3 || kept[1].size() < 3 || !ended(*kept[0].back()) || !ended(*kept[1].back())) &&
           std::chrono::steady_clock::now() < deadline) {
        // Both bridges are ticked in every round, so neither window waits for the other and their
        // developments can overlap.
        for (int window = 0; window < 2; ++window) {
            if (kept[window].size() < 3 && (kept[window].empty() || ended(*kept[window].back()))) {
                // The exposure uses the list's size before the push, giving 0, 0.25 and 0.5. Ended
                // requests stay in the list because the replies are matched by address below, and
                // a freed address could be reused by a later request.
                kept[window].push_back(
                    Development(files[window], &replies[window], 0.25 * double(kept[window].size())));
                bridges[window]->UiRelayMessage(FWideString("IpRequest"), kept[window].back().get());
            }
            LoopPass(10, *bridges[window]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int window = 0; window < 2; ++window) {
        SCOPED_TRACE(window);
        // Reaching the deadline early would leave fewer than three requests here.
        ASSERT_EQ(kept[window].size(), 3u);
        // Every request ends once, with its picture.
        for (const auto& request : kept[window]) {
            EXPECT_EQ(request->m_Async.GetState(), kCompleted);
            int endings = 0;
            bool pictured = false;
            for (const FIpReplyRecord& reply : replies[window].GetRecords()) {
                // Progress replies are skipped, so only final ones count. A request reported as
                // ended twice would give 2 and fail.
                if (reply.request == request.get() && reply.state != kInProgress) {
                    ++endings;
                    pictured = reply.image != nullptr;
                }
            }
            EXPECT_EQ(endings, 1);
            EXPECT_TRUE(pictured);
        }
    }
}

TEST_F(EngineSharing, AFolderScanRunsBesideADevelopment)
{
    // Files scan100 to scan139 give the scan enough to read while the development runs.
    for (int i = 0; i < 40; ++i)
        PutRaw("scan" + std::to_string(100 + i) + ".q7f");
    const FWideString developed = PutDevelopable("developed.q7f", 21);
    FImageFileList scanned;
    // Started before the request is sent, so that the folder is being read while the bridge
    // develops.
    ASSERT_TRUE(scanned.StartScan(GetIPEngineService(), m_pFolder->FolderURL()));
    FRecordingRelay replies;
    FUiIpObject bridge("IP_OBJECT2");
    auto request = Development(developed, &replies, 0.5);
    bridge.UiRelayMessage(FWideString("IpRequest"), request.get());
    // Waits for both the picture and the scan, whichever finishes last.
    ASSERT_TRUE(TickUntilEnded({&bridge}, {request.get()}, [&] { return scanned.IsScanDone(); }));
    EXPECT_EQ(request->m_Async.GetState(), kCompleted);
    // The 40 scan files and the developed one, which was written before the scan began.
    EXPECT_EQ(scanned.GetCount(), 41);
}

} // namespace
