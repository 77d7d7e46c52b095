// The bridge's copy of a camera image while the camera stalls at each of its steps in turn
// (opening, size, listing, every read, the checks at the end, the mark or the delete): a
// stall that outlasts the copy's patience ends it with an error, one that ends lets it
// finish whole, a cancel during one leaves nothing behind and ends the request without the
// camera's answer. Never an empty or short file reported as copied, never a source removed
// whose copy is not whole, no temporary file once the request has ended, and never a copy in
// place or a source's fate misreported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CamFileApi.h"
#include "FCodePage.h"
#include "FProbeObject.h"
#include "FSCCamera.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "FUiIpObject.h"
#include "FUiIpObjectRequest.h"
#include "FWorkLanes.h"
#include "SimCameraTest.h"
#include "StorageClassRegistry.h"

namespace
{

using StallClock = std::chrono::steady_clock;

// Long enough that only a hang reaches it.
constexpr std::chrono::seconds kStallCopyBound{120};

std::string StallPattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 13 + seed + (i >> 9));
    return bytes;
}

enum class StallKind { kOnce, kSilent, kRecovers, kCancelled };

const char* StallKindName(StallKind kind)
{
    switch (kind) {
    case StallKind::kOnce:
        return "fails once";
    case StallKind::kSilent:
        return "silent to the end";
    case StallKind::kRecovers:
        return "answers again";
    case StallKind::kCancelled:
        return "cancelled meanwhile";
    }
    return "";
}

class CameraCopyStallTest : public SimCameraTest
{
protected:
    void SetUp() override
    {
        SimCameraTest::SetUp();
        Plug();
        FWideString rest;
        if (!FindStorageClass(FWideString("disk://"), rest))
            RegisterDiskStorageClass();
        m_root = "camera://" + Utf8FromWide(CamFirstConnected());
        ASSERT_NE(m_root, "camera://");
    }
    void TearDown() override
    {
        m_camera.Release();
        if (m_pBridge)
            WaitQuiet();
        m_pBridge.reset();
    }

    // A new image for each copy, so that no listing read before names it.
    std::string NewSource()
    {
        char name[64];
        // Unique in the process: the camera class keeps the listing it read last.
        static int s_iStallImages = 0;
        std::snprintf(name, sizeof name, "/cf/images/STALL_%04d.q7f", ++s_iStallImages);
        m_camera.AddFile(name, SimCamera::Bytes(m_source.begin(), m_source.end()));
        return name;
    }
    void Send(const std::string& source, bool deleteSource)
    {
        m_name = source.substr(source.rfind('/') + 1);
        ASSERT_TRUE(m_destination.WriteFile(m_name, m_earlier));
        m_request = std::make_unique<FUiIpObjectCopyReq>();
        m_request->m_usFileURL = WideFromUtf8(m_root + source);
        FWideString folder;
        NativePathToURL(WideFromUtf8(m_destination.GetPath()), folder);
        m_request->m_usDstURL = folder;
        m_request->m_usDstURL += WideFromUtf8("/" + m_name);
        m_request->m_bDeleteSrc = deleteSource;
        m_request->m_pReturnRelay = &m_relay;
        m_pBridge->UiRelayMessage(FWideString("IpRequest"), m_request.get());
    }
    bool TickUntil(const std::function<bool()>& until)
    {
        const StallClock::time_point limit = StallClock::now() + kStallCopyBound;
        while (!until() && StallClock::now() < limit) {
            DeliverWorkLanes();
            m_pBridge->Tick(10);
        }
        return until();
    }
    void WaitQuiet()
    {
        const StallClock::time_point limit = StallClock::now() + kStallCopyBound;
        while (!m_pBridge->IsCopyQuiet() && StallClock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(m_pBridge->IsCopyQuiet());
    }
    // Temporary files in the destination folder: hidden names, as saves make them.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_destination.GetPath())) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.')
                names.push_back(name);
        }
        return names;
    }
    std::string Copied() const
    {
        std::string bytes;
        m_destination.ReadFile(m_name, bytes);
        return bytes;
    }
    bool SourceWhole(const std::string& source) const
    {
        SimCamera::Bytes bytes;
        return m_camera.GetFile(source, bytes) && std::string(bytes.begin(), bytes.end()) == m_source;
    }

    // What an ended request left, checked whatever it ended with; answers the outcome's words.
    std::string CheckEnded(const std::string& source, bool deleteSource)
    {
        const int state = m_request->m_Async.GetState();
        const bool sourceKept = m_camera.HasFile(source);
        const std::string copied = Copied();
        EXPECT_TRUE(state == kCompleted || state == kError || state == kCancelled) << state;
        if (state == kCompleted) {
            EXPECT_TRUE(copied == m_source) << "reported as copied, yet not whole";
        } else {
            EXPECT_TRUE(copied == m_earlier || copied == m_source) << "the earlier file was lost";
        }
        if (!sourceKept) {
            EXPECT_TRUE(deleteSource);
            EXPECT_TRUE(copied == m_source) << "the source went without a whole copy";
        } else {
            EXPECT_TRUE(SourceWhole(source));
        }
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        // A copy in place is said to be, whatever came meanwhile, and its ending tells what
        // became of the source.
        const int fate = m_request->m_eSourceFate;
        if (copied == m_source) {
            EXPECT_EQ(state, kCompleted) << "a copy in place reported as not made";
        }
        if (state == kCompleted) {
            // Only a source said to be unknown may be either.
            if (fate != kCopySourceUnknown) {
                EXPECT_EQ(fate == kCopySourceRemoved, !sourceKept)
                    << "the source's fate misreported: " << fate;
            }
            EXPECT_EQ(fate == kCopySourceUntouched, !deleteSource) << fate;
        } else {
            EXPECT_EQ(fate, kCopySourceUntouched);
        }
        if (state == kCompleted) {
            if (!deleteSource)
                return "copied";
            if (fate == kCopySourceKeptOnCancel)
                return "copied, cancelled before the delete, source kept";
            if (fate == kCopySourceUnknown)
                return std::string("copied, cancelled during the delete, source unknown (then ") +
                       (sourceKept ? "kept)" : "deleted)");
            return sourceKept ? "copied, source kept" : "copied, source deleted";
        }
        if (state == kCancelled)
            return copied == m_source ? "cancelled, copy in place" : "cancelled, earlier file kept";
        return "error " + std::to_string(m_request->m_Async.GetErrorCode()) + ", earlier file kept";
    }

    std::string RunCase(const SimCamera::Step& step, int nth, StallKind kind, bool deleteSource)
    {
        const std::string source = NewSource();
        const std::string path = step.kind == "listing" ? step.path : source;
        m_camera.ClearSteps();
        const int stalledBefore = m_camera.StalledCalls();
        const bool failing = kind == StallKind::kOnce || kind == StallKind::kSilent;
        m_camera.StallSelect(path, nth, failing, kind == StallKind::kOnce ? 1 : 0);
        Send(source, deleteSource);
        if (!failing) {
            EXPECT_TRUE(
                TickUntil([&] { return m_camera.StalledCalls() > stalledBefore || m_pBridge->IsIdle(); }));
            if (kind == StallKind::kCancelled) {
                m_request->m_Async.RequestCancel();
                // The cancel ends the request while the camera is still silent: before the copy
                // is in place at once, once it is in place within the camera's patience.
                EXPECT_TRUE(TickUntil([&] { return m_pBridge->IsIdle(); }));
                EXPECT_FALSE(m_pBridge->IsCopyQuiet()) << "the camera answered first";
                // The worker still waits on the camera: its temporary file goes all the same.
                EXPECT_TRUE(TickUntil([&] { return Leftovers().empty(); }));
                EXPECT_EQ(Leftovers(), std::vector<std::string>{});
            }
            m_camera.Release();
        }
        EXPECT_TRUE(TickUntil([&] { return m_pBridge->IsIdle(); }));
        m_camera.Release();
        WaitQuiet();
        const std::string outcome = CheckEnded(source, deleteSource);
        if (kind == StallKind::kRecovers) {
            EXPECT_EQ(m_request->m_Async.GetState(), kCompleted)
                << "a camera that answers again is only slow";
            EXPECT_EQ(m_camera.HasFile(source), !deleteSource);
        }
        return outcome;
    }

    // The steps a copy takes on the camera: selects of the image and listings of its folder;
    // `placedAt` takes how many of them came before the copy was in place.
    std::vector<SimCamera::Step> DryRun(bool deleteSource, size_t* placedAt = nullptr)
    {
        const std::string source = NewSource();
        const std::string listing = "/cf/images/*";
        m_camera.ClearSteps();
        auto placed = std::make_shared<std::atomic<size_t>>(0);
        m_pBridge->SetCopyPlacedHook([this, placed] { placed->store(m_camera.Steps().size()); });
        Send(source, deleteSource);
        EXPECT_TRUE(TickUntil([&] { return m_pBridge->IsIdle(); }));
        WaitQuiet();
        m_pBridge->SetCopyPlacedHook({});
        EXPECT_EQ(m_request->m_Async.GetState(), kCompleted);
        std::vector<SimCamera::Step> steps;
        const std::vector<SimCamera::Step> all = m_camera.Steps();
        for (size_t i = 0; i < all.size(); ++i) {
            if (i == placed->load() && placedAt)
                *placedAt = steps.size();
            if (all[i].path == source || all[i].path == listing)
                steps.push_back(all[i]);
        }
        if (placed->load() >= all.size() && placedAt)
            *placedAt = steps.size();
        return steps;
    }

    std::string m_root;
    std::string m_source = StallPattern(200000, 3);
    std::string m_earlier = StallPattern(1000, 7);
    std::string m_name;
    FScopedTempFolder m_destination;
    FProbeObject m_relay{"PROBE"};
    std::unique_ptr<FUiIpObjectCopyReq> m_request;
    std::unique_ptr<FUiIpObject> m_pBridge = std::make_unique<FUiIpObject>("IP_OBJECT2");
};

TEST_F(CameraCopyStallTest, AStallAtAnyStepNeverMakesAShortCopyOrLosesTheSource)
{
    const StallKind kinds[] = {StallKind::kOnce, StallKind::kSilent, StallKind::kRecovers,
                               StallKind::kCancelled};
    // Outcome by step and stall, for keep and for delete.
    std::map<std::string, std::map<std::string, std::string[2]>> outcomes;
    std::vector<std::string> order;
    for (const bool deleteSource : {false, true}) {
        const std::vector<SimCamera::Step> steps = DryRun(deleteSource);
        ASSERT_GE(steps.size(), 7u);
        std::map<std::string, int> perPath;
        std::map<std::string, int> perKind;
        for (const SimCamera::Step& step : steps) {
            const int select = ++perPath[step.path];
            const std::string label = step.kind + " " + std::to_string(++perKind[step.kind]);
            if (!outcomes.count(label))
                order.push_back(label);
            for (const StallKind kind : kinds) {
                SCOPED_TRACE(label + ", " + StallKindName(kind) + (deleteSource ? ", delete" : ", keep"));
                outcomes[label][StallKindName(kind)][deleteSource ? 1 : 0] =
                    RunCase(step, select, kind, deleteSource);
            }
        }
    }
    std::printf("step | stall | keep | delete\n");
    for (const std::string& label : order) {
        for (const StallKind kind : kinds) {
            const auto& cell = outcomes[label][StallKindName(kind)];
            std::printf("%s | %s | %s | %s\n", label.c_str(), StallKindName(kind),
                        cell[0].empty() ? "-" : cell[0].c_str(), cell[1].empty() ? "-" : cell[1].c_str());
        }
    }
}

// Once the copy is in place the camera falls silent at each step that remains (kept: the
// questions of the transfer mark; deleted: the delete), stalled or busy, and the user cancels:
// the request ends within the camera's patience whatever the camera does, the copy kept and
// its original said to be what is known of it. Once the camera answers again the link serves
// the next request, and the card lists as it is.
TEST_F(CameraCopyStallTest, ACancelOnceTheCopyIsInPlaceEndsWithinTheCamerasPatience)
{
    enum class Silence { kStalled, kBusy };
    struct Cell {
        std::string step;
        const char* silence;
        bool deleteSource;
        std::string outcome;
        int uiMs;
        double wallMs;
    };
    std::vector<Cell> cells;
    FProbeObject removed{"PROBE"};
    RelayEvent* removedEvent = m_pBridge->FindEvent(FWideString("ON_SOURCE_REMOVED"));
    ASSERT_NE(removedEvent, nullptr);
    removedEvent->AddTarget(FWideString("ON_SOURCE_REMOVED"), &removed);
    removed.SetDataKind("ON_SOURCE_REMOVED", EProbeData::kString);
    FWideString rest;
    auto* cameraClass = dynamic_cast<FSCCamera*>(FindStorageClass(FWideString("camera://"), rest));
    ASSERT_NE(cameraClass, nullptr);
    constexpr int kTickMs = 10;
    const int patienceTicks = FIpFileCopy::kCancelPatienceMs / kTickMs;
    for (const bool deleteSource : {false, true}) {
        size_t placedAt = 0;
        const std::vector<SimCamera::Step> steps = DryRun(deleteSource, &placedAt);
        ASSERT_LT(placedAt, steps.size()) << "no step of the camera's once the copy is in place";
        std::map<std::string, int> perPath;
        std::map<std::string, int> perKind;
        for (size_t i = 0; i < steps.size(); ++i) {
            const SimCamera::Step& step = steps[i];
            const int select = ++perPath[step.path];
            const std::string label = step.kind + " " + std::to_string(++perKind[step.kind]);
            if (i < placedAt)
                continue;
            for (const Silence silence : {Silence::kStalled, Silence::kBusy}) {
                const char* silenceName = silence == Silence::kStalled ? "stalled" : "busy";
                SCOPED_TRACE(label + ", " + silenceName + (deleteSource ? ", delete" : ", keep"));
                const std::string source = NewSource();
                const std::string path = step.kind == "listing" ? step.path : source;
                m_camera.ClearSteps();
                removed.Clear();
                const int stalledBefore = m_camera.StalledCalls();
                m_camera.StallSelect(path, select, silence == Silence::kBusy);
                Send(source, deleteSource);
                // The copy reaches the step on its worker; nothing of it is delivered meanwhile.
                const auto reached = [&] {
                    if (silence == Silence::kStalled)
                        return m_camera.StalledCalls() > stalledBefore;
                    int selects = 0;
                    for (const SimCamera::Step& seen : m_camera.Steps())
                        selects += seen.path == path ? 1 : 0;
                    return selects >= select;
                };
                ASSERT_TRUE(WaitUntil(reached)) << "the copy never reached the step";

                m_request->m_Async.RequestCancel();
                const StallClock::time_point cancelled = StallClock::now();
                int ticks = 0;
                while (!m_pBridge->IsIdle() && ticks < 4 * patienceTicks) {
                    DeliverWorkLanes();
                    m_pBridge->Tick(kTickMs);
                    ++ticks;
                }
                const double wallMs =
                    std::chrono::duration<double, std::milli>(StallClock::now() - cancelled).count();
                EXPECT_TRUE(m_pBridge->IsIdle()) << "the request waited on the camera";
                EXPECT_LE(ticks, patienceTicks + 1) << "ended after " << ticks * kTickMs << " ms";
                if (silence == Silence::kStalled) {
                    EXPECT_FALSE(m_pBridge->IsCopyQuiet()) << "the camera answered before the end";
                }
                const int state = m_request->m_Async.GetState();
                const int fate = m_request->m_eSourceFate;
                EXPECT_EQ(state, kCompleted);
                EXPECT_TRUE(Copied() == m_source) << "the copy in place was not kept";
                EXPECT_TRUE(TickUntil([&] { return Leftovers().empty(); }));
                if (!deleteSource) {
                    EXPECT_EQ(fate, kCopySourceUntouched);
                } else if (silence == Silence::kStalled) {
                    EXPECT_EQ(fate, kCopySourceUnknown) << "the delete was out when the patience ran out";
                } else {
                    EXPECT_TRUE(fate == kCopySourceKeptOnCancel || fate == kCopySourceUnknown ||
                                fate == kCopySourceKept)
                        << fate;
                }

                // The camera answers again: the worker ends, and the link is as it was.
                m_camera.Release();
                WaitQuiet();
                DeliverWorkLanes();
                const bool sourceThere = m_camera.HasFile(source);
                if (fate != kCopySourceUnknown) {
                    EXPECT_TRUE(sourceThere) << "a source said to be kept is gone";
                }
                const std::string url = m_root + source;
                const bool toldRemoved =
                    removed.GetMessages() == "ON_SOURCE_REMOVED" && removed.GetRecords()[0].data == url;
                EXPECT_EQ(toldRemoved, !sourceThere) << removed.GetMessages();
                EXPECT_EQ(m_camera.TransfersOpen(), 0);
                EXPECT_EQ(cameraClass->WaitingForTurn(), 0u);
                if (cameraClass->Lock())
                    cameraClass->Unlock();
                else
                    ADD_FAILURE() << "the camera's lock was not let go";
                FWideString name;
                FIFolder* folder = OpenFolderURL(WideFromUtf8(m_root + "/cf/images"), name, false);
                ASSERT_NE(folder, nullptr);
                std::vector<FWideString> names;
                folder->ListFiles(names);
                folder->Release();
                const FWideString sourceName = WideFromUtf8(source.substr(source.rfind('/') + 1));
                EXPECT_EQ(std::find(names.begin(), names.end(), sourceName) != names.end(), sourceThere)
                    << "the listing does not show the card as it is";
                const std::string next = NewSource();
                Send(next, false);
                EXPECT_TRUE(TickUntil([&] { return m_pBridge->IsIdle(); }));
                EXPECT_EQ(m_request->m_Async.GetState(), kCompleted) << "the next copy failed";
                WaitQuiet();

                std::string outcome = "copied, original ";
                if (fate == kCopySourceUntouched)
                    outcome += "untouched";
                else if (fate == kCopySourceKeptOnCancel)
                    outcome += "kept because of the cancel";
                else if (fate == kCopySourceKept)
                    outcome += "kept by the camera before the cancel";
                else if (fate == kCopySourceUnknown)
                    outcome +=
                        std::string("may have been removed (then ") + (sourceThere ? "kept)" : "removed)");
                else
                    outcome += "fate " + std::to_string(fate);
                if (state != kCompleted)
                    outcome = "state " + std::to_string(state);
                cells.push_back({label, silenceName, deleteSource, outcome, ticks * kTickMs, wallMs});
            }
        }
    }
    std::printf("step | camera | mode | ending | Cancel to end: UI clock ms, wall ms\n");
    for (const Cell& cell : cells)
        std::printf("%s | %s | %s | %s | %d | %.1f\n", cell.step.c_str(), cell.silence,
                    cell.deleteSource ? "delete" : "keep", cell.outcome.c_str(), cell.uiMs, cell.wallMs);
}

// The copy is put in place only when the camera's listing gives the source the size that was
// copied, and every piece passed the camera's checksum; a copy shorter than the file it would
// replace needs a listing read at the end to say so.
TEST_F(CameraCopyStallTest, TheListingAndTheChecksumMustAgreeWithTheCopy)
{
    enum class Fault {
        kListedOtherSize,
        kNotListed,
        kLongerEarlier,
        kLongerEarlierListedOtherSize,
        kBadChecksum
    };
    struct Case {
        const char* name;
        Fault fault;
        bool copied;
    };
    const Case cases[] = {
        {"the listing gives another size", Fault::kListedOtherSize, false},
        {"the listing does not name the image", Fault::kNotListed, false},
        {"a longer earlier file, the listing agrees", Fault::kLongerEarlier, true},
        {"a longer earlier file, a listing read now disagrees", Fault::kLongerEarlierListedOtherSize, false},
        {"no piece passes the checksum", Fault::kBadChecksum, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = NewSource();
        const std::string line = source + "\t" + std::to_string(m_source.size() + 1) + "\t0\t\n";
        m_earlier = StallPattern(
            c.fault == Fault::kLongerEarlier || c.fault == Fault::kLongerEarlierListedOtherSize ? 300000
                                                                                                : 1000,
            7);
        switch (c.fault) {
        case Fault::kListedOtherSize:
            m_camera.SetListingOverride(line);
            break;
        case Fault::kNotListed:
            m_camera.SetListingOverride("/cf/images/OTHER.q7f\t5\t0\t\n");
            break;
        case Fault::kLongerEarlier:
            break;
        case Fault::kLongerEarlierListedOtherSize: {
            // The listing kept from before agrees; only one read now can tell otherwise.
            FIFile* file = OpenFileURL(WideFromUtf8(m_root + source), kFileRead);
            ASSERT_NE(file, nullptr);
            uint64_t listed = 0;
            EXPECT_TRUE(file->GetListedSize(listed, true));
            file->Release();
            m_camera.SetListingOverride(line);
            break;
        }
        case Fault::kBadChecksum:
            m_camera.SetCorruptCrc(true);
            break;
        }
        Send(source, true);
        EXPECT_TRUE(TickUntil([&] { return m_pBridge->IsIdle(); }));
        WaitQuiet();
        m_camera.ClearListingOverride();
        m_camera.SetCorruptCrc(false);
        CheckEnded(source, true);
        EXPECT_EQ(m_request->m_Async.GetState(), c.copied ? kCompleted : kError);
        EXPECT_EQ(m_camera.HasFile(source), !c.copied);
        EXPECT_TRUE(Copied() == (c.copied ? m_source : m_earlier));
    }
}

} // namespace
