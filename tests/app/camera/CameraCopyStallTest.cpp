// The bridge's copy of a camera image while the camera stalls at each of its steps in turn
// (opening, size, listing, every read, the checks at the end, the mark or the delete): a
// stall that outlasts the copy's patience ends it with an error, one that ends lets it
// finish whole, a cancel during one leaves nothing behind. Never an empty or short file
// reported as copied, never a source removed whose copy is not whole, no temporary file
// once the request has ended, and never a copy in place or a source's fate misreported.
#include <gtest/gtest.h>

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
            EXPECT_EQ(fate == kCopySourceRemoved, !sourceKept) << "the source's fate misreported: " << fate;
            EXPECT_EQ(fate == kCopySourceUntouched, !deleteSource) << fate;
        } else {
            EXPECT_EQ(fate, kCopySourceUntouched);
        }
        if (state == kCompleted) {
            if (!deleteSource)
                return "copied";
            if (fate == kCopySourceKeptOnCancel)
                return "copied, cancelled before the delete, source kept";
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
                // Before the copy is in place the cancel ends it at once; once it is in place,
                // its end waits for the camera, to tell what became of the source.
                EXPECT_TRUE(TickUntil([&] { return m_pBridge->IsIdle() || Copied() == m_source; }));
                if (m_pBridge->IsIdle()) {
                    // The worker still waits on the camera: its temporary file goes all the same.
                    EXPECT_TRUE(TickUntil([&] { return Leftovers().empty(); }));
                    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
                }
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

    // The steps a copy takes on the camera: selects of the image and listings of its folder.
    std::vector<SimCamera::Step> DryRun(bool deleteSource)
    {
        const std::string source = NewSource();
        const std::string listing = "/cf/images/*";
        m_camera.ClearSteps();
        Send(source, deleteSource);
        EXPECT_TRUE(TickUntil([&] { return m_pBridge->IsIdle(); }));
        WaitQuiet();
        EXPECT_EQ(m_request->m_Async.GetState(), kCompleted);
        std::vector<SimCamera::Step> steps;
        for (const SimCamera::Step& step : m_camera.Steps()) {
            if (step.path == source || step.path == listing)
                steps.push_back(step);
        }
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
