// A batch save of 20 raw files of 2640 x 1760 to JPEG through the dialog, the progress
// window and the bridge, ticked every 10 ms as the window ticks them, beside the same 20
// requests handed to a bridge one after another and polled without the window's pace.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DevelopableRaw.h"
#include "FCodePage.h"
#include "FIPEngineService.h"
#include "FIPManager.h"
#include "FImageFileListEntry.h"
#include "FScopedTempFolder.h"
#include "FUiIpObject.h"
#include "FUiProgressWindow.h"
#include "FUiSaveImagesAsWindow.h"
#include "RawTestFolder.h"
#include "StorageClassRegistry.h"

namespace
{

constexpr int kImages = 20;

// Plays the user's part: it answers the settings events by writing through `data`, whose type
// depends on the message, notes the end of the queue and keeps copies of the requests. Messages it
// does not know return true as well.
class FBenchDialog : public FUiObject
{
public:
    FBenchDialog() : FUiObject("DIALOG") {}
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        if (message == "ON_GET_FILETYPE")
            *static_cast<FWideString*>(data) = FWideString("JPEG_EXIF");
        else if (message == "ON_GET_OUTPUTSIZE")
            *static_cast<FWideString*>(data) = FWideString("Same");
        else if (message == "ON_GET_COLORSPACE")
            *static_cast<FWideString*>(data) = FWideString("PC");
        else if (message == "ON_GET_JPEG_VALUE")
            *static_cast<double*>(data) = 9.0;
        else if (message == "ON_GET_NATIVE_DST_DIR")
            *static_cast<FWideString*>(data) = WideFromUtf8(destination);
        else if (message == "ON_IMAGE_QUEUE_EMPTY")
            ended = true;
        else if (message == "Keep") {
            // Copied because SaveDirect replays the request after the dialog that sent it is gone.
            auto copy = std::make_unique<FUiIpObjectProcAndSaveReq>();
            CopyProcAndSaveRequest(*copy, *static_cast<FUiIpObjectProcAndSaveReq*>(data));
            kept.push_back(std::move(copy));
        }
        return true;
    }
    std::string destination;
    bool ended = false;
    std::vector<std::unique_ptr<FUiIpObjectProcAndSaveReq>> kept;
};

struct Fixture {
    Fixture()
    {
        rawtest::EnsureDiskStorageClass();
        // Seeds run from 100 to 119 and names from IMG_1000.q7f to IMG_1019.q7f, so each file has
        // its own of both.
        for (int i = 0; i < kImages; ++i) {
            developtest::DevelopableRawOptions options;
            options.cols = 2640;
            options.rows = 1760;
            options.seed = 100 + i;
            const FWideString url = raws.Write("IMG_" + std::to_string(1000 + i) + ".q7f",
                                               developtest::MakeDevelopableRaw(options));
            auto entry = std::make_unique<FImageFileListEntry>();
            entry->SetURL(url);
            entry->GetProps(GetIPEngineService());
            // The links are raw pointers to entries the vector owns. Growing the vector moves the
            // unique_ptrs and not the entries, so the links hold.
            if (!entries.empty())
                entries.back()->m_pNext = entry.get();
            entries.push_back(std::move(entry));
        }
    }
    rawtest::RawTestFolder raws;
    std::vector<std::unique_ptr<FImageFileListEntry>> entries;
};

// Built on the first call and kept until the process ends, so the files are written once for all
// passes.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// The windows' path; returns the requests the dialog sent, for the reference.
std::vector<std::unique_ptr<FUiIpObjectProcAndSaveReq>> SaveThroughWindows(const std::string& destination)
{
    FBenchDialog answers;
    answers.destination = destination;
    FUiSaveImagesAsWindow dialog("SAVE_IMAGES_AS_WIN_MGR");
    FUiProgressWindow progress("PROGRESS_WIN_MGR");
    FUiIpObject bridge("IP_OBJECT2");
    // The wiring comes before the first message to the dialog, so an event raised while it handles
    // one finds its target.
    for (const char* event : {"ON_GET_FILETYPE", "ON_GET_OUTPUTSIZE", "ON_GET_COLORSPACE",
                              "ON_GET_JPEG_VALUE", "ON_GET_NATIVE_DST_DIR"})
        dialog.FindEvent(FWideString(event))->AddTarget(FWideString(event), &answers);
    dialog.FindEvent(FWideString("ON_START_SAVE_BATCH"))->AddTarget(FWideString("StartOfBatch"), &progress);
    dialog.FindEvent(FWideString("ON_PERFORM_SAVE"))->AddTarget(FWideString("ProcAndSave"), &progress);
    // A second target for the same event: the progress window runs the request and `answers` keeps
    // a copy for the reference.
    dialog.FindEvent(FWideString("ON_PERFORM_SAVE"))->AddTarget(FWideString("Keep"), &answers);
    progress.FindEvent(FWideString("ON_DO_IMAGE_PROC"))->AddTarget(FWideString("IpRequest"), &bridge);
    progress.FindEvent(FWideString("ON_IMAGE_QUEUE_EMPTY"))
        ->AddTarget(FWideString("ON_IMAGE_QUEUE_EMPTY"), &answers);
    // Only the head of the list is passed; the other entries hang from it through m_pNext.
    dialog.UiRelayMessage(FWideString("ImageFileList"), Shared().entries[0].get());
    dialog.UiRelayMessage(FWideString("DefaultMode"), nullptr);
    dialog.UiRelayMessage(FWideString("PerformSave"), nullptr);
    auto next = std::chrono::steady_clock::now();
    while (!answers.ended) {
        // Each tick is due 10 ms after the last due time, not after the last tick ended: when the
        // ticks take 4 ms the sleep is 6 ms, and after a late tick there is no sleep until the
        // schedule is caught up.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        progress.Tick(10);
        bridge.Tick(10);
    }
    // A member is not moved implicitly on return, and a vector of unique_ptr cannot be copied.
    return std::move(answers.kept);
}

// The same requests straight to a bridge, one after another, polled every millisecond.
void SaveDirect(const std::vector<std::unique_ptr<FUiIpObjectProcAndSaveReq>>& requests)
{
    FUiIpObject bridge("IP_OBJECT2");
    FBenchDialog relay;
    for (const auto& original : requests) {
        // Working on a new copy leaves the kept request as it was for a later pass.
        FUiIpObjectProcAndSaveReq request;
        CopyProcAndSaveRequest(request, *original);
        // Replies go to the local relay, since the objects of SaveThroughWindows were destroyed
        // when it returned.
        request.m_pReturnRelay = &relay;
        bridge.UiRelayMessage(FWideString("IpRequest"), &request);
        // The next request waits until the bridge is idle, so requests never overlap in this path.
        while (!bridge.IsIdle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            bridge.Tick(1);
        }
    }
}

void BM_BatchSave20Jpeg(benchmark::State& state)
{
    // Makes the raw files before the loop, so that no timed path pays for them.
    Shared();
    double bestWindows = 1e9, bestDirect = 1e9;
    std::vector<std::unique_ptr<FUiIpObjectProcAndSaveReq>> requests;
    // The two paths take turns going first, so neither is always the one that finds the
    // files and the pool's caches as the other left them.
    bool directFirst = false;
    for (auto _ : state) {
        FScopedTempFolder windowsOut, directOut;
        const auto timeDirect = [&] {
            // The reference writes into its own folder.
            FWideString folderURL;
            // Each pass has a new output folder, so the destinations are written anew, before the
            // clock starts.
            NativePathToURL(WideFromUtf8(directOut.GetPath()), folderURL);
            for (auto& request : requests) {
                FWideString name = SavedFileName(request->m_usFileURL, true);
                request->m_usDstURL = folderURL;
                request->m_usDstURL += "/";
                request->m_usDstURL += name;
            }
            const auto start = std::chrono::steady_clock::now();
            SaveDirect(requests);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // `requests` is empty until the windows have run once, so directFirst has to start as
        // false. A pass that goes direct first replays the requests of the pass before it; over
        // four passes the windows lead in the first and third.
        double direct = directFirst ? timeDirect() : 0.0;
        // This span takes in building and wiring the windows as well as the saves.
        const auto start = std::chrono::steady_clock::now();
        requests = SaveThroughWindows(windowsOut.GetPath());
        const double windows =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!directFirst)
            direct = timeDirect();
        directFirst = !directFirst;
        bestWindows = std::min(bestWindows, windows);
        bestDirect = std::min(bestDirect, direct);
        // The windows' time alone is the benchmark's reported time; the direct time shows up in
        // the counters.
        state.SetIterationTime(windows);
        // images_per_s divides kImages by the time, so it holds only if all twenty were sent.
        if (requests.size() != kImages)
            state.SkipWithError("the dialog did not send 20 requests");
    }
    state.counters["windows_ms"] = bestWindows * 1e3;
    state.counters["direct_ms"] = bestDirect * 1e3;
    // Best times of 2.2 s through the windows and 2.0 s direct give an x_direct of 1.1 and, below,
    // about 9.1 images per second.
    state.counters["x_direct"] = bestWindows / bestDirect;
    state.counters["images_per_s"] = kImages / bestWindows;
}

} // namespace

BENCHMARK(BM_BatchSave20Jpeg)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
