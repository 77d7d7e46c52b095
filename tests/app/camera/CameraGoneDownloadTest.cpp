// A download of three images from the simulated camera, through the progress window and the
// bridge, while the camera goes (unplugged, or its card taken out) just before one of the
// camera calls of the download, each call in turn: the download stops at the first failure
// that the camera's absence explains, tries nothing after it, and its ending says why, with
// the true counts and each image not copied named. Nothing is lost: every copy kept is whole,
// and no original goes without one. An image taken off the card at any such call is never told
// as still on the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CamFileApi.h"
#include "FCodePage.h"
#include "FIPManager.h"
#include "FProbeObject.h"
#include "FSCCamera.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "FUiIpObject.h"
#include "FUiIpObjectRequest.h"
#include "FUiProgressWindow.h"
#include "FWorkLanes.h"
#include "SimCameraTest.h"
#include "SimCardJourney.h"
#include "StorageClassRegistry.h"

namespace
{

constexpr int kGoneImages = 3;
// Long enough that only a hang reaches it.
constexpr std::chrono::seconds kGoneBound{120};

const char* const kEndingEvents[] = {"ON_DONE_COUNT",
                                     "ON_DONE_LEFT_OUT",
                                     "ON_BATCH_NOT_SAVED",
                                     "ON_BATCH_DONE",
                                     "ON_DONE_CAMERA_GONE",
                                     "ON_DONE_CARD_GONE",
                                     "ON_DONE_CANCELLED",
                                     "ON_DONE_FOLDER_GONE",
                                     "ON_DONE_SOME_NOT_WRITTEN",
                                     "ON_DONE_NONE_WRITTEN",
                                     "ON_DO_IMAGE_PROC",
                                     "ON_DONE_SOURCES_REMOVED",
                                     "ON_DONE_SOURCES_KEPT",
                                     "ON_DONE_SOURCES_NOT_REMOVED",
                                     "ON_SOURCE_DELETED"};

struct DownloadGone {
    const char* what;
    SimCamera::Gone gone;
    bool deleteSources;
    const char* heading;
    const char* failed;
    const char* notTried;
};

const DownloadGone kDownloadGone[] = {
    {"camera unplugged, keep", SimCamera::Gone::kCamera, false, "ON_DONE_CAMERA_GONE",
     "the camera was disconnected", "not tried: the camera was disconnected"},
    {"camera unplugged, delete", SimCamera::Gone::kCamera, true, "ON_DONE_CAMERA_GONE",
     "the camera was disconnected", "not tried: the camera was disconnected"},
    {"card taken out, keep", SimCamera::Gone::kCard, false, "ON_DONE_CARD_GONE",
     "the memory card was taken out", "not tried: the memory card was taken out"},
    {"card taken out, delete", SimCamera::Gone::kCard, true, "ON_DONE_CARD_GONE",
     "the memory card was taken out", "not tried: the memory card was taken out"},
};

class CameraGoneDownloadTest : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        // A program run earlier in the process ended with the engine's pool.
        SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
        Plug();
        FWideString rest;
        if (!FindStorageClass(FWideString("disk://"), rest))
            RegisterDiskStorageClass();
        m_name = Utf8FromWide(CamFirstConnected());
        ASSERT_FALSE(m_name.empty());
        m_pClass = dynamic_cast<FSCCamera*>(FindStorageClass(FWideString("camera://"), rest));
        ASSERT_NE(m_pClass, nullptr);
        for (const char* event : kEndingEvents) {
            RelayEvent* fired = m_progress.FindEvent(FWideString(event));
            ASSERT_NE(fired, nullptr) << event;
            fired->AddTarget(FWideString(event), &m_probe);
            m_probe.SetDataKind(event, EProbeData::kString);
        }
        m_probe.SetDataKind("ON_DO_IMAGE_PROC", EProbeData::kNone);
        m_probe.SetDataKind("ON_DONE_SOURCES_NOT_REMOVED", EProbeData::kNone);
        m_progress.FindEvent(FWideString("ON_DO_IMAGE_PROC"))->AddTarget(FWideString("IpRequest"), &m_bridge);
    }
    void TearDown() override
    {
        m_camera.Release();
        EXPECT_TRUE(RunUntil([&] { return m_bridge.IsCopyQuiet(); }));
    }

    bool RunUntil(const std::function<bool()>& until)
    {
        const auto limit = std::chrono::steady_clock::now() + kGoneBound;
        while (!until() && std::chrono::steady_clock::now() < limit) {
            GetWorkLanes()->WaitForDelivery(std::chrono::milliseconds(1));
            DeliverWorkLanes();
            m_bridge.Tick(10);
            m_progress.Tick(10);
        }
        return until();
    }
    bool BatchOver()
    {
        return m_progress.GetWaitingCount() == 0 && !m_progress.IsBatchRunning() &&
               m_progress.GetState() == FUiProgressWindow::kIdle && m_bridge.IsIdle();
    }

    // The card as it was, the camera plugged in, and nothing kept of an earlier card.
    void PutTheCardBack()
    {
        m_camera.Plug();
        m_camera.AddFile("/dev/CF", Words({1000000, 400000}), SimCamera::kDefaultFlags | kCamStatusWholeFile);
        for (int i = 1; i <= kGoneImages; ++i) {
            const std::string raw = SimCardRaw(i);
            m_camera.AddFile(SimCardImagePath(i), SimCamera::Bytes(raw.begin(), raw.end()));
        }
        m_pClass->ForgetCamera(m_name);
        m_camera.ClearSteps();
        // The last download's ending was read and closed.
        m_progress.UiRelayMessage(FWideString("EndingRead"), nullptr);
        m_probe.Clear();
    }
    void Download(const FScopedTempFolder& destination, bool deleteSources)
    {
        m_progress.UiRelayMessage(FWideString("StartOfBatch"), nullptr);
        m_progress.UiRelayMessage(FWideString("TellWhenDone"), nullptr);
        FWideString folder;
        NativePathToURL(WideFromUtf8(destination.GetPath()), folder);
        for (int i = 1; i <= kGoneImages; ++i) {
            FUiIpObjectCopyReq request;
            request.m_usFileURL = WideFromUtf8("camera://" + m_name + SimCardImagePath(i));
            request.m_usDstURL = folder;
            request.m_usDstURL += WideFromUtf8("/IMG_000" + std::to_string(i) + ".q7f");
            request.m_bDeleteSrc = deleteSources;
            m_progress.UiRelayMessage(FWideString("CopyFile"), &request);
        }
    }
    std::string Event(const std::string& message) const
    {
        std::string data = "<none>";
        for (const FProbeRecord& record : m_probe.GetRecords())
            if (record.message == message)
                data = record.data;
        return data;
    }
    int Count(const std::string& message, const std::string& data = {}) const
    {
        int count = 0;
        for (const FProbeRecord& record : m_probe.GetRecords())
            count += record.message == message && (data.empty() || record.data == data) ? 1 : 0;
        return count;
    }

    // The camera calls (selects) a whole download makes. The images are read side by side on
    // the camera's workers, so that the calls of one download may come in another order, and a
    // few more or less, than those of the next.
    std::vector<SimCamera::Step> DryRun(bool deleteSources)
    {
        PutTheCardBack();
        FScopedTempFolder destination;
        Download(destination, deleteSources);
        EXPECT_TRUE(RunUntil([&] { return BatchOver(); }));
        EXPECT_EQ(Event("ON_DONE_COUNT"), std::to_string(kGoneImages));
        return m_camera.Steps();
    }

    std::string m_name;
    FSCCamera* m_pClass = nullptr;
    FProbeObject m_probe{"PROBE"};
    FUiIpObject m_bridge{"IP_OBJECT2"};
    FUiProgressWindow m_progress{"PROGRESS_WIN_MGR"};
};

TEST_F(CameraGoneDownloadTest, TheDownloadStopsAtTheFirstFailureTheCamerasAbsenceExplains)
{
    std::printf("gone | before | written | tried | ending\n");
    // The first download of the process makes calls that later ones do not.
    DryRun(false);
    for (const DownloadGone& g : kDownloadGone) {
        const std::vector<SimCamera::Step> calls = DryRun(g.deleteSources);
        ASSERT_GE(calls.size(), size_t(3 * kGoneImages));
        // A few beyond, for a download that makes more calls than the one counted.
        for (size_t call = 1; call <= calls.size() + 2; ++call) {
            SCOPED_TRACE(std::string(g.what) + ", gone before call " + std::to_string(call));
            PutTheCardBack();
            FScopedTempFolder destination;
            m_camera.GoAtSelect(int(call), g.gone);
            Download(destination, g.deleteSources);
            ASSERT_TRUE(RunUntil([&] { return BatchOver(); })) << "the download did not end";
            SimCamera::Step at;
            const bool went = m_camera.HasGone(at);
            // The call as the counted download made it; where it went this time, when elsewhere.
            std::string label = std::to_string(call);
            if (call <= calls.size())
                label += ": " + calls[call - 1].kind + " " + calls[call - 1].path;
            if (!went)
                label += " (no such call)";
            else if (call > calls.size() || at.path != calls[call - 1].path)
                label += " (went at " + at.path + ")";

            // What is in the destination is whole, and no original went without its copy.
            int written = 0;
            std::string names;
            for (int i = 1; i <= kGoneImages; ++i) {
                const std::string name = "IMG_000" + std::to_string(i) + ".q7f";
                std::string copied;
                const bool copiedWhole = destination.ReadFile(name, copied) && copied == SimCardRaw(i);
                EXPECT_TRUE(copiedWhole || copied.empty()) << name << " is not whole";
                written += copiedWhole ? 1 : 0;
                if (!copiedWhole)
                    names += std::string(names.empty() ? "" : "<LF>") + name + " — " +
                             (names.empty() ? g.failed : g.notTried);
                if (g.gone == SimCamera::Gone::kCamera) {
                    EXPECT_TRUE(copiedWhole || m_camera.HasFile(SimCardImagePath(i)))
                        << name << ": an original went without its copy";
                }
            }
            for (const auto& entry : std::filesystem::directory_iterator(destination.GetPath()))
                EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file was left";
            EXPECT_EQ(Event("ON_DONE_COUNT"), std::to_string(written));
            EXPECT_EQ(Event("ON_DONE_LEFT_OUT"), std::to_string(kGoneImages - written));
            // Once the copy in service failed, no later image was tried.
            const int tried = Count("ON_DO_IMAGE_PROC");
            EXPECT_TRUE(tried == written || tried == written + 1) << tried << " tried";
            std::string ending;
            if (!went) {
                EXPECT_EQ(written, kGoneImages);
            }
            if (written == kGoneImages) {
                // Gone once every image was copied (its last mark or delete): nothing failed.
                EXPECT_EQ(Count("ON_BATCH_DONE"), 1);
                EXPECT_EQ(Count("ON_BATCH_NOT_SAVED"), 0);
                ending = "complete";
            } else {
                EXPECT_EQ(Count(g.heading), 1) << "the ending is not headed by why";
                EXPECT_EQ(Count("ON_BATCH_DONE"), 0);
                EXPECT_EQ(Count("ON_BATCH_NOT_SAVED"), 1);
                EXPECT_EQ(Event("ON_BATCH_NOT_SAVED"), names);
                ending = g.heading;
            }
            std::printf("%s | %s | %d | %d | %s\n", g.what, label.c_str(), written, tried, ending.c_str());
        }
    }
}

// An image taken off the card before its turn is looked for on the camera, which may go before
// each call of the download and of that look: nothing is lost, every copy is whole, and the
// image that was not there is told either as no longer on the camera or, once the camera went,
// with the rest as what the camera's going explains, never as unreadable.
TEST_F(CameraGoneDownloadTest, AnImageGoneBeforeItsTurnIsToldAsSuchWhereverTheCameraGoes)
{
    const std::string goneImage = SimCardImagePath(2);
    const auto download = [&](int goAt, FScopedTempFolder& destination) {
        PutTheCardBack();
        m_camera.RemoveFile(goneImage);
        if (goAt > 0)
            m_camera.GoAtSelect(goAt, SimCamera::Gone::kCamera);
        Download(destination, true);
        return RunUntil([&] { return BatchOver(); });
    };
    DryRun(false);
    FScopedTempFolder dry;
    ASSERT_TRUE(download(0, dry));
    EXPECT_EQ(Event("ON_DONE_COUNT"), std::to_string(kGoneImages - 1));
    EXPECT_NE(Event("ON_BATCH_NOT_SAVED").find("IMG_0002.q7f — no longer on the camera"), std::string::npos)
        << Event("ON_BATCH_NOT_SAVED");
    const size_t calls = m_camera.Steps().size();
    for (size_t call = 1; call <= calls + 2; ++call) {
        SCOPED_TRACE("the camera gone before call " + std::to_string(call));
        FScopedTempFolder destination;
        ASSERT_TRUE(download(int(call), destination)) << "the download did not end";
        for (int i = 1; i <= kGoneImages; ++i) {
            const std::string name = "IMG_000" + std::to_string(i) + ".q7f";
            std::string copied;
            const bool copiedWhole = destination.ReadFile(name, copied) && copied == SimCardRaw(i);
            EXPECT_TRUE(copiedWhole || copied.empty()) << name << " is not whole";
            if (i != 2) {
                EXPECT_TRUE(copiedWhole || m_camera.HasFile(SimCardImagePath(i)))
                    << name << ": an original went without its copy";
            }
        }
        for (const auto& entry : std::filesystem::directory_iterator(destination.GetPath()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file was left";
        const std::string told = Event("ON_BATCH_NOT_SAVED");
        const size_t at = told.find("IMG_0002.q7f — ");
        ASSERT_NE(at, std::string::npos) << told;
        const std::string why = told.substr(at + std::string("IMG_0002.q7f — ").size());
        EXPECT_TRUE(why.rfind("no longer on the camera", 0) == 0 ||
                    why.rfind("the camera was disconnected", 0) == 0 ||
                    why.rfind("not tried: the camera was disconnected", 0) == 0)
            << told;
    }
}

// An image taken off the card by other means before each call of a download that deletes
// from the camera asks of it: copied whole, it is told as removed and leaves the camera's view,
// as its original is no longer on the camera; not copied, it is told as no longer on the camera.
// No ending says of an original that it is still on the camera, and the other images are copied
// and removed as asked.
TEST_F(CameraGoneDownloadTest, AnImageTakenOffTheCardAtAnyCallIsNeverToldAsStillOnIt)
{
    const std::string takenImage = SimCardImagePath(2);
    const std::string takenURL = "camera://" + m_name + takenImage;
    DryRun(false);
    // The image's own calls come in the same order in every download; its last is its removal.
    size_t calls = 0;
    size_t removal = 0;
    for (const SimCamera::Step& step : DryRun(true)) {
        if (step.path != takenImage)
            continue;
        ++calls;
        if (step.kind == "delete")
            removal = calls;
    }
    ASSERT_GT(removal, 0u) << "the image was not removed";
    for (size_t call = 1; call <= calls + 1; ++call) {
        SCOPED_TRACE("taken off before its call " + std::to_string(call));
        PutTheCardBack();
        FScopedTempFolder destination;
        m_camera.TakeAtSelect(int(call), takenImage);
        Download(destination, true);
        ASSERT_TRUE(RunUntil([&] { return BatchOver(); })) << "the download did not end";
        int written = 0;
        for (int i = 1; i <= kGoneImages; ++i) {
            const std::string name = "IMG_000" + std::to_string(i) + ".q7f";
            std::string copied;
            const bool copiedWhole = destination.ReadFile(name, copied) && copied == SimCardRaw(i);
            EXPECT_TRUE(copiedWhole || (i == 2 && copied.empty())) << name << " is not whole";
            EXPECT_FALSE(m_camera.HasFile(SimCardImagePath(i))) << name << " is still on the camera";
            written += copiedWhole ? 1 : 0;
        }
        const bool takenCopied = written == kGoneImages;
        if (call >= removal) {
            EXPECT_TRUE(takenCopied) << "taken off once copied, yet not written";
        }
        // The view hears of it from a worker's look, which may come after the ending.
        EXPECT_TRUE(RunUntil([&] { return Count("ON_SOURCE_DELETED", takenURL) > 0; }))
            << "the camera's view keeps " << takenURL;
        EXPECT_EQ(Event("ON_DONE_COUNT"), std::to_string(written));
        EXPECT_EQ(Event("ON_DONE_SOURCES_REMOVED"), std::to_string(written));
        EXPECT_EQ(Event("ON_DONE_SOURCES_KEPT"), "0");
        EXPECT_EQ(Count("ON_DONE_SOURCES_NOT_REMOVED"), 0) << "an original is told as still on the camera";
        if (takenCopied) {
            EXPECT_EQ(Count("ON_BATCH_DONE"), 1);
            EXPECT_EQ(Count("ON_BATCH_NOT_SAVED"), 0) << Event("ON_BATCH_NOT_SAVED");
        } else {
            EXPECT_EQ(Event("ON_BATCH_NOT_SAVED"), "IMG_0002.q7f — no longer on the camera");
        }
        SimCamera::Step at;
        const bool went = m_camera.HasGone(at);
        std::printf("taken before its call %zu (%s): %s\n", call, went ? at.kind.c_str() : "no such call",
                    takenCopied ? "copied, removed" : "not copied");
    }
}

} // namespace
