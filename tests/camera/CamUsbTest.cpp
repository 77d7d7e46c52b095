#include "CamEndToEnd.h"
#include "CamFileApi.h"
#include "CamFw1394Transport.h"
#include "CamProtocol.h"
#include "CamTestSupport.h"
#include "CamUsbTransport.h"
#include "FScopedTempFolder.h"
#include "SimUsbDriver.h"
#include "os/FwCdevDriver.h"
#include "os/LibusbDriver.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <numeric>

namespace
{

using Bytes = SimCamera::Bytes;

// A simulated camera behind the simulated USB wire, reached by the real USB transport.
class UsbTest : public CamLinkTest
{
protected:
    void SetUp() override
    {
        CamLinkTest::SetUp();
        m_pClock = std::make_unique<VirtualClock>();
        m_driver.Install();
    }
    void TearDown() override
    {
        if (m_pDevice)
            CamDevRelease(m_pDevice);
        CamLinkShutdown();
        UsbSetDriverFactory({});
        m_pClock.reset();
        CamLinkTest::TearDown();
    }
    void OpenCamera()
    {
        m_pDevice = CamOpen("USB@camera0");
        ASSERT_NE(m_pDevice, nullptr);
    }
    // Selects a file and starts a READ of it, so that the data window holds its bytes.
    void StartWindow(const char* path, uint32_t length)
    {
        uint32_t status = 0;
        ASSERT_TRUE(CamProtoSelectFile(m_pDevice, path, &status));
        ASSERT_TRUE(CamWriteQuadlet(m_pDevice, kCamRegTransfer, kCamSpaceFile, length));
        ASSERT_TRUE(CamWriteQuadlet(m_pDevice, kCamRegOffset, kCamSpaceFile, 0));
        ASSERT_TRUE(CamWriteQuadlet(m_pDevice, kCamRegLength, kCamSpaceFile, length));
        ASSERT_TRUE(CamWriteQuadlet(m_pDevice, kCamRegCommand, kCamSpaceFile, kCamCmdRead));
    }
    int Sleeps(int ms) const
    {
        return static_cast<int>(std::count(m_pClock->m_sleeps.begin(), m_pClock->m_sleeps.end(), ms));
    }

    std::unique_ptr<VirtualClock> m_pClock;
    SimCamera m_camera;
    SimUsbDriver m_driver{m_camera};
    CamDevice* m_pDevice = nullptr;
};

TEST(UsbWire, AddressBlockChunksAndRequestType)
{
    uint8_t block[6];
    UsbAddressBlock(0x12345678, 0x1009, block);
    EXPECT_EQ(Bytes(block, block + 6), Bytes({0x09, 0x10, 0x34, 0x12, 0x78, 0x56}));
    EXPECT_EQ(UsbWireRequestType(kUsbVendorRequestType, kUsbDirectionIn), 0xC0);
    EXPECT_EQ(UsbWireRequestType(kUsbVendorRequestType, kUsbDirectionOut), 0x40);

    struct Case {
        uint32_t offset, space, remaining;
        bool reading;
        uint32_t chunk;
    };
    const Case cases[] = {
        {0x10000000, 0x1009, 20000, true, 0x4000},
        {0x10000000, 0x1009, 3616, true, 0x400},
        {0x10000000, 0x1009, 544, true, 0x80},
        {0x10000000, 0x1009, 0x80, true, 16},
        {0x10000000, 0x1009, 20000, false, 16},
        {0x100, 0x1009, 20000, true, 16},
        {0x0, 0x1007, 3, true, 3},
        {0x0, 0x100A, 5000, true, 0x1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbChunkSize(c.offset, c.space, c.remaining, c.reading), c.chunk) << c.remaining;

    EXPECT_EQ(UsbStatusFromLibusb(LIBUSB_ERROR_PIPE), kUsbStall);
    EXPECT_EQ(UsbStatusFromLibusb(LIBUSB_ERROR_NO_DEVICE), kUsbNotResponding);
    EXPECT_NE(UsbStatusFromLibusb(LIBUSB_ERROR_ACCESS), kUsbNotResponding)
        << "no permission is not a vanished device";
    EXPECT_EQ(UsbStatusFromLibusb(LIBUSB_ERROR_TIMEOUT), kUsbTimeout);
}

TEST(UsbWire, CameraIdsConfiguration)
{
    const auto ids =
        ParseUsbCameraIds("# cameras\n1a2b:3C4d\n  dead:beef:2  # second\nxyz:1\n1:2:3:4\n12345:1\n\n");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].m_vendor, 0x1A2B);
    EXPECT_EQ(ids[0].m_product, 0x3C4D);
    EXPECT_EQ(ids[0].m_interface, 0);
    EXPECT_EQ(ids[1].m_interface, 2);
    EXPECT_TRUE(ParseUsbCameraIds("").empty()) << "nothing matches until configured";
}

TEST(UsbWire, SystemLibrariesWithNoConfiguredCameraCountNone)
{
    FScopedTempFolder config;
    FScopedEnv home("XDG_CONFIG_HOME", config.GetPath());
    EXPECT_EQ(UsbCameraIdsPath(), config.GetPath() + "/Rawbench/CameraUsbIds.txt");
    CamLinkResetForTests();
    UsbSetDriverFactory({});
    EXPECT_EQ(CamUsbTransportOps().Count(), 0);
    CamLinkResetForTests();
    // The firewire devices of this machine: whatever is there, nothing breaks.
    auto fw = CreateOsFw1394Driver();
    ASSERT_NE(fw, nullptr);
    CamRefusedDevice refused;
    for (const std::string& id : fw->Enumerate(1, refused))
        EXPECT_EQ(id.find('/'), std::string::npos);
    EXPECT_TRUE(fw->Enumerate(2, refused).empty());
    EXPECT_EQ(fw->Open("../null"), kFw1394NoHandle);
}

// The errors met opening a configured camera, or a firewire node, become the reason its
// user is told; a device gone meanwhile, or a node that cannot be a camera's, tells nothing.
TEST(UsbWire, OpenErrorsBecomeTheReasonTheUserIsTold)
{
    const std::pair<int, CamRefusal> usb[] = {
        {LIBUSB_ERROR_ACCESS, CamRefusal::AccessDenied}, {LIBUSB_ERROR_BUSY, CamRefusal::Busy},
        {LIBUSB_ERROR_NO_DEVICE, CamRefusal::None},      {LIBUSB_ERROR_NOT_FOUND, CamRefusal::Failed},
        {LIBUSB_ERROR_IO, CamRefusal::Failed},           {LIBUSB_SUCCESS, CamRefusal::None},
    };
    for (const auto& [error, reason] : usb)
        EXPECT_EQ(UsbRefusalFromLibusb(error), reason) << libusb_error_name(error);

    // The bus as sysfs shows it: fw0 is this machine's controller, fw1 a device that no
    // kernel driver serves, fw2 a disk that one does; fw9 is not on the bus.
    FScopedTempFolder sys;
    namespace fs = std::filesystem;
    for (const char* folder : {"fw0", "fw1", "fw1.0", "fw2", "fw2.0", "drivers/firewire_sbp2"})
        fs::create_directories(sys.Join(folder));
    ASSERT_TRUE(sys.WriteFile("fw0/is_local", "1\n"));
    ASSERT_TRUE(sys.WriteFile("fw1/is_local", "0\n"));
    ASSERT_TRUE(sys.WriteFile("fw2/is_local", "0\n"));
    fs::create_directory_symlink("../drivers/firewire_sbp2", sys.Join("fw2.0/driver"));
    struct Case {
        const char* node;
        int error;
        CamRefusal reason;
    };
    const Case cases[] = {
        {"fw1", EACCES, CamRefusal::AccessDenied}, {"fw1", EPERM, CamRefusal::AccessDenied},
        {"fw1", EBUSY, CamRefusal::Busy},          {"fw1", ENOENT, CamRefusal::None},
        {"fw1", ENODEV, CamRefusal::None},         {"fw0", EACCES, CamRefusal::None},
        {"fw2", EBUSY, CamRefusal::None},          {"fw9", EACCES, CamRefusal::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fw1394RefusalOfNode(sys.GetPath(), c.node, c.error), c.reason) << c.node << " " << c.error;
}

// A configured camera that is plugged in but cannot be opened counts as absent, and the
// device layer says why and which plugging-in it is; unplugged, nothing is refused.
TEST_F(UsbTest, APluggedCameraThatCannotBeOpenedIsAbsentAndSaysWhy)
{
    for (const CamRefusal reason : {CamRefusal::AccessDenied, CamRefusal::Busy, CamRefusal::Failed}) {
        SCOPED_TRACE(static_cast<int>(reason));
        m_driver.m_refusal = reason;
        EXPECT_EQ(CamDevCount(), 0);
        EXPECT_EQ(CamOpen("USB@camera0"), nullptr);
        EXPECT_EQ(CamDevRefused().m_reason, reason);
        EXPECT_FALSE(CamDevRefused().m_device.empty());
    }
    const CamRefusedDevice first = CamDevRefused();

    m_camera.Unplug();
    EXPECT_EQ(CamDevCount(), 0);
    EXPECT_EQ(CamDevRefused(), CamRefusedDevice{});
    EXPECT_EQ(CamDevLookAgainMs(), -1) << "no camera, yet a look is asked for";
    m_camera.Plug();
    EXPECT_EQ(CamDevCount(), 0);
    EXPECT_EQ(CamDevRefused().m_reason, CamRefusal::Failed);
    EXPECT_NE(CamDevRefused().m_device, first.m_device) << "plugged in again, it is news";

    // A hot-plug notice leaves nothing refused until the reopen finds out again.
    m_driver.Notify(true);
    EXPECT_EQ(CamDevCount(), 0);
    EXPECT_EQ(CamDevRefused(), CamRefusedDevice{});
    m_pClock->m_dNow += kUsbArrivalDelayMs / 1000.0 + 0.1;
    EXPECT_EQ(CamDevCount(), 0);
    EXPECT_EQ(CamDevRefused().m_reason, CamRefusal::Failed);

    // Once the other program lets go (or access is granted) the next count opens it.
    m_driver.m_refusal = CamRefusal::None;
    EXPECT_EQ(CamDevCount(), 1);
    EXPECT_EQ(CamDevRefused(), CamRefusedDevice{});
    EXPECT_EQ(CamDevLookAgainMs(), -1);
    OpenCamera();
}

// Nothing tells when the reason of a refusal goes. One that may go (access granted, the other
// program letting go) is looked at again, soon at first and less often the longer it stays, so
// that an hour of it costs few looks; a plugging in again starts afresh. One that waiting does
// not mend (a configured interface that is not there) is not looked at again.
TEST_F(UsbTest, OnlyARefusalThatMayGoIsLookedAtAgainAndLessOftenTheLongerItStays)
{
    const std::pair<CamRefusal, bool> reasons[] = {
        {CamRefusal::AccessDenied, true},
        {CamRefusal::Busy, true},
        {CamRefusal::Failed, false},
    };
    for (const auto& [reason, looks] : reasons) {
        SCOPED_TRACE(static_cast<int>(reason));
        m_camera.Unplug();
        EXPECT_EQ(CamDevCount(), 0);
        EXPECT_EQ(CamDevLookAgainMs(), -1) << "no camera, yet a look is asked for";
        m_camera.Plug();
        m_driver.m_refusal = reason;
        EXPECT_EQ(CamDevCount(), 0);
        ASSERT_EQ(CamDevRefused().m_reason, reason);

        // An hour of the looks asked for, each made when it is due.
        std::vector<int> waits;
        const double start = m_pClock->m_dNow;
        while (m_pClock->m_dNow - start < 3600 && waits.size() < 10000) {
            const int wait = CamDevLookAgainMs();
            if (wait < 0)
                break;
            waits.push_back(wait);
            m_pClock->m_dNow += std::max(wait, 1) / 1000.0;
            EXPECT_EQ(CamDevCount(), 0);
        }
        if (!looks) {
            EXPECT_TRUE(waits.empty())
                << waits.size() << " looks in an hour, the first after " << waits[0] << " ms";
            continue;
        }
        ASSERT_GE(waits.size(), 3u);
        EXPECT_LE(std::max(waits[0], waits[1]), 1000) << "the first looks come soon";
        for (size_t i = 1; i < waits.size(); ++i) {
            ASSERT_GE(waits[i] + 1, waits[i - 1]) << "look " << i << " came sooner than the one before";
            ASSERT_LE(waits[i], kUsbRefusedLookMaxMs + 1) << "look " << i;
        }
        EXPECT_GE(waits.back(), 4000) << "still looked at every " << waits.back() << " ms";
        EXPECT_LE(waits.size(), 1000u) << "looks in an hour";
        // The look after so long still opens the camera once the reason has gone.
        if (reason == CamRefusal::Busy) {
            m_driver.m_refusal = CamRefusal::None;
            m_pClock->m_dNow += CamDevLookAgainMs() / 1000.0;
            EXPECT_EQ(CamDevCount(), 1);
            EXPECT_EQ(CamDevLookAgainMs(), -1);
            m_driver.Notify(false);
        }
    }
}

TEST_F(UsbTest, RequestsOfQuadletBlockAndWrite)
{
    OpenCamera();
    m_driver.ClearLog();
    uint32_t value = 0;
    ASSERT_TRUE(CamUsbTransportOps().ReadQuadlet(m_pDevice->m_pHandle, 0xF0010000, kCamSpaceConfig, value));
    auto controls = m_driver.Controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].m_request, 0);
    EXPECT_EQ(controls[0].m_data, Bytes({0xFF, 0xFF, 0x01, 0xF0, 0x00, 0x00}));
    EXPECT_EQ(controls[1].m_request, 8);
    EXPECT_EQ(controls[1].m_direction, kUsbDirectionIn);
    EXPECT_EQ(controls[1].m_index, 4);

    m_driver.ClearLog();
    uint8_t bytes[8];
    ASSERT_TRUE(CamReadRaw(m_pDevice, kCamRegStatus, kCamSpaceFile, bytes, 8));
    controls = m_driver.Controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].m_request, 0);
    EXPECT_EQ(controls[1].m_request, 4);
    EXPECT_EQ(controls[1].m_value, 0);
    EXPECT_EQ(controls[1].m_index, 8);
    for (const auto& c : controls)
        EXPECT_EQ(c.m_requestType, kUsbVendorRequestType);

    m_driver.ClearLog();
    ASSERT_TRUE(CamWriteQuadlet(m_pDevice, kCamRegOffset, kCamSpaceFile, 0x01020304));
    controls = m_driver.Controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].m_request, 1);
    EXPECT_EQ(controls[1].m_request, 5);
    EXPECT_EQ(controls[1].m_index, 4);
    EXPECT_EQ(m_camera.LastCommandOffset(), 0x01020304u) << "a 4-byte write outside the window arrives right";
}

TEST_F(UsbTest, DataWindowReadGoesInUnits)
{
    const Bytes data = Pattern(20000);
    m_camera.AddFile("/f", data);
    OpenCamera();
    StartWindow("/f", 20000);
    m_driver.ClearLog();
    Bytes out(20000);
    ASSERT_TRUE(
        CamUsbTransportOps().Read(m_pDevice->m_pHandle, 0x10000000, kCamSpaceFile, out.data(), 20000));
    EXPECT_EQ(out, data) << "data-window bytes are never reversed";
    const std::vector<uint32_t> blocks = {16384, 1024, 1024, 1024, 128, 128, 128, 128, 16, 16};
    EXPECT_EQ(m_driver.BulkInLengths(), blocks);
    std::vector<uint32_t> announced;
    std::vector<int> requests;
    for (const auto& c : m_driver.Controls()) {
        requests.push_back(c.m_request);
        if (c.m_request == 4)
            announced.push_back((uint32_t(c.m_value) << 16) | c.m_index);
    }
    EXPECT_EQ(announced, blocks) << "each block announced by its own request";
    EXPECT_EQ(requests.size(), 2 * blocks.size());
}

TEST_F(UsbTest, AcknowledgedRepliesAndReversal)
{
    m_driver.m_bAcknowledge = true;
    m_driver.m_bAcknowledgeUnits = true;
    const Bytes data = Pattern(600);
    m_camera.AddFile("/f", data);
    OpenCamera();
    char probe[4];
    ASSERT_TRUE(CamReadRaw(m_pDevice, kCamProbeOffset, kCamSpaceConfig, probe, 4));
    EXPECT_EQ(std::string(probe, 4), "1394") << "\"VI!\" then \"4931\" is \"1394\"";
    Bytes out(600);
    uint32_t got = 0;
    ASSERT_TRUE(CamProtoRead(m_pDevice, "/f", 0, out.data(), 600, &got));
    EXPECT_EQ(out, data);
}

TEST_F(UsbTest, StallsAreClearedWithinBounds)
{
    m_camera.AddFile("/f", Pattern(64));
    OpenCamera();
    uint8_t bytes[4];
    m_driver.m_iStalls = 3;
    m_pClock->m_sleeps.clear();
    EXPECT_TRUE(CamReadRaw(m_pDevice, kCamRegSize, kCamSpaceFile, bytes, 4));
    EXPECT_EQ(m_driver.ClearStalls(), 3);
    EXPECT_EQ(Sleeps(500), 3);

    // A clear that fails ends the transfer at once.
    m_driver.ClearLog();
    m_driver.m_iStalls = 1000000;
    m_driver.m_bClearStallFails = true;
    EXPECT_FALSE(CamReadRaw(m_pDevice, kCamRegSize, kCamSpaceFile, bytes, 4));
    EXPECT_EQ(m_driver.ClearStalls(), kUsbAttempts);

    // A stall that never clears: retried only until the wire has stalled for the allowed
    // time, not 20 times for each of the attempts.
    m_driver.ClearLog();
    m_driver.m_bClearStallFails = false;
    m_pClock->m_sleeps.clear();
    const double start = m_pClock->m_dNow;
    EXPECT_FALSE(CamReadRaw(m_pDevice, kCamRegSize, kCamSpaceFile, bytes, 4));
    EXPECT_LE(m_pClock->m_dNow - start, kUsbStallGiveUpMs / 1000.0 + 1);
    EXPECT_LT(m_driver.ClearStalls(), kUsbStallRetries);
}

TEST_F(UsbTest, AWireThatStallsEverythingFailsTheOpenWithinSeconds)
{
    m_camera.AddFile("/f", Pattern(64));
    m_driver.m_iStalls = 1000000;
    const double start = m_pClock->m_dNow;
    CamDevice* device = CamOpen("USB@camera0");
    EXPECT_LT(m_pClock->m_dNow - start, 10.0);
    if (device) {
        // Opened without a transfer; the first real one fails as quickly.
        uint8_t bytes[4];
        EXPECT_FALSE(CamReadRaw(device, kCamRegSize, kCamSpaceFile, bytes, 4));
        EXPECT_LT(m_pClock->m_dNow - start, 10.0);
        CamDevRelease(device);
    }

    // Once transfers go through again the camera is reached again; the opens before that
    // report the loss, as after an unplug.
    m_driver.m_iStalls = 0;
    for (int attempt = 0; attempt < 3 && !m_pDevice; ++attempt)
        m_pDevice = CamOpen("USB@camera0");
    ASSERT_NE(m_pDevice, nullptr);
    uint8_t bytes[4];
    EXPECT_TRUE(CamReadRaw(m_pDevice, kCamRegSize, kCamSpaceFile, bytes, 4));
}

TEST_F(UsbTest, UntrustedRepliesFailWithinBounds)
{
    const Bytes data = Pattern(4096);
    m_camera.AddFile("/f", data);
    OpenCamera();
    StartWindow("/f", 4096);
    struct Case {
        const char* what;
        std::atomic<int> SimUsbDriver::*fault;
        int times;
        bool recovers; // fewer faults than attempts
    };
    const Case cases[] = {
        {"empty replies", &SimUsbDriver::m_iEmptyReplies, 3, true},
        {"empty replies always", &SimUsbDriver::m_iEmptyReplies, 1000, false},
        {"short second unit", &SimUsbDriver::m_iShortSecondUnit, 2, true},
        {"timeouts", &SimUsbDriver::m_iTimeouts, 1000, false},
        {"garbage status", &SimUsbDriver::m_iGarbageStatus, 1000, false},
    };
    auto clearFaults = [&] {
        m_driver.m_iEmptyReplies = 0;
        m_driver.m_iShortSecondUnit = 0;
        m_driver.m_iTimeouts = 0;
        m_driver.m_iGarbageStatus = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearFaults();
        m_driver.*c.fault = c.times;
        Bytes out(1024, 0xAA);
        const bool ok =
            CamUsbTransportOps().Read(m_pDevice->m_pHandle, 0x10000000, kCamSpaceFile, out.data(), 1024);
        EXPECT_EQ(ok, c.recovers);
        if (ok) {
            EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 1024));
        }
        clearFaults();
    }
    // Counts that claim more than was asked are cut to the request.
    m_driver.m_bClaimExtraBytes = true;
    Bytes out(4096);
    uint32_t got = 0;
    ASSERT_TRUE(CamProtoRead(m_pDevice, "/f", 0, out.data(), 4096, &got));
    EXPECT_EQ(out, data);
}

TEST_F(UsbTest, GoneDeviceRetiresItsHandleAndReopensWithANewOne)
{
    m_camera.AddFile("/f", Pattern(64));
    OpenCamera();
    const UsbHandle first = 100;
    m_camera.Unplug();
    uint8_t bytes[4];
    EXPECT_FALSE(CamReadRaw(m_pDevice, kCamRegSize, kCamSpaceFile, bytes, 4));
    EXPECT_TRUE(CamUsbTransportOps().IsGone(m_pDevice->m_pHandle));
    EXPECT_FALSE(CamIsConnected(m_pDevice));
    EXPECT_TRUE(m_pDevice->m_bGone);
    CamDevRelease(m_pDevice);
    m_pDevice = nullptr;
    EXPECT_TRUE(m_driver.ClosedHandles().count(first))
        << "the retired handle is closed, so the interface is free";

    m_camera.Plug();
    EXPECT_EQ(CamOpen("USB@camera0"), nullptr) << "the first open reports the loss";
    OpenCamera();
    EXPECT_TRUE(CamReadRaw(m_pDevice, kCamRegSize, kCamSpaceFile, bytes, 4));
    EXPECT_EQ(m_driver.OpenCount(), 2);
}

TEST_F(UsbTest, LibraryStates)
{
    int made = 0;
    UsbSetDriverFactory([&made]() -> std::unique_ptr<UsbDriver> {
        ++made;
        return nullptr;
    });
    EXPECT_EQ(CamDevCount(), 0);
    EXPECT_EQ(CamDevCount(), 0);
    EXPECT_EQ(made, 1) << "a missing library is not looked for again";
    EXPECT_FALSE(UsbIsTried());

    m_driver.Install();
    m_driver.m_bRegisterFails = true;
    EXPECT_EQ(CamDevCount(), 0);
    EXPECT_FALSE(UsbIsLoaded());
    m_driver.m_bRegisterFails = false;
    EXPECT_EQ(CamDevCount(), 1) << "a failed registration is tried again at the next count";
    std::string name;
    ASSERT_TRUE(CamDevNameAt(0, name));
    EXPECT_EQ(name, "USB@camera0");
}

TEST_F(UsbTest, ArrivalReopensAfterThreeSecondsWithoutSleeping)
{
    EXPECT_EQ(CamDevCount(), 1);
    m_driver.Notify(true);
    m_pClock->m_sleeps.clear();
    EXPECT_EQ(CamDevCount(), 0);
    m_pClock->m_dNow += 2.9;
    EXPECT_EQ(CamDevCount(), 0);
    m_pClock->m_dNow += 0.2;
    EXPECT_EQ(CamDevCount(), 1);
    EXPECT_TRUE(m_pClock->m_sleeps.empty());
    m_driver.Notify(false);
    EXPECT_EQ(CamDevCount(), 1) << "after a removal the next count opens afresh";
}

// A driver that tells its notices as they come lets whoever waits for a camera sleep: each
// notice is told at once, and an arrival asks for a look when the camera is to be opened.
TEST_F(UsbTest, NoticesAreToldAsTheyComeAndAnArrivalAsksForTheLookThatOpensIt)
{
    EXPECT_FALSE(CamUsbTransportOps().WatchDevices()) << "a driver that leaves its notices to be looked for";
    m_driver.m_bTellsNotices = true;
    ASSERT_TRUE(CamUsbTransportOps().WatchDevices());
    int told = 0;
    const uint64_t watcher = CamAddDeviceWatcher([&] { ++told; });
    EXPECT_EQ(CamDevCount(), 1);
    EXPECT_EQ(CamDevLookAgainMs(), -1);
    m_driver.Notify(true);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(CamDevCount(), 0);
    EXPECT_EQ(CamDevLookAgainMs(), kUsbArrivalDelayMs + 1);
    m_pClock->m_dNow += 1.0;
    EXPECT_EQ(CamDevLookAgainMs(), kUsbArrivalDelayMs - 1000 + 1);
    m_pClock->m_dNow += kUsbArrivalDelayMs / 1000.0;
    EXPECT_EQ(CamDevLookAgainMs(), 0);
    EXPECT_EQ(CamDevCount(), 1);
    EXPECT_EQ(CamDevLookAgainMs(), -1);
    m_driver.Notify(false);
    EXPECT_EQ(told, 2);
    // A watcher gone is told nothing more.
    CamRemoveDeviceWatcher(watcher);
    m_driver.Notify(false);
    EXPECT_EQ(told, 2);
}

TEST_F(UsbTest, EndToEndReadWriteTimeAndUnplug)
{
    ExpectReadWriteAndUnplug(m_camera, "USB@camera0", 300000);
    EXPECT_EQ(Sleeps(200), 1) << "the USB write pause";
}

} // namespace

namespace
{

// The directory of a camera behind the real USB transport: the entry count and ids are
// taken as the quadlet read assembles them, so only the entries that exist are asked for
// and the file-service version and the fast read are found.
TEST_F(CamLinkTest, UsbCapabilityDirectoryOfACamera)
{
    VirtualClock clock;
    for (const bool little : {false, true}) {
        SCOPED_TRACE(little ? "little-endian registers" : "big-endian registers");
        CamLinkResetForTests();
        SimCamera::Options options;
        options.m_bFastRead = true;
        options.m_bLittleEndianRegisters = little;
        SimCamera camera(options);
        SimUsbDriver driver(camera);
        driver.Install();
        CamDevice* device = CamOpen("USB@camera0");
        ASSERT_NE(device, nullptr);
        const uint32_t* w = device->m_config.m_words;
        EXPECT_EQ(w[kCamCfgEntryCount], 2u);
        EXPECT_EQ(w[kCamCfgSwap], little ? 0u : 1u);
        EXPECT_TRUE(CamHasCapability(device, kCamCapFastRead));
        uint32_t version = 0;
        EXPECT_TRUE(CamCapabilityWord(device, kCamCapFileService, 1, version));
        EXPECT_EQ(version, 0x20000u);
        const auto controls = driver.Controls();
        const auto quadlets =
            std::count_if(controls.begin(), controls.end(), [](const auto& c) { return c.m_request == 8; });
        EXPECT_EQ(quadlets, 2 + 4 * 2) << "the magic, the count and two entries of four words";
        CamDevRelease(device);
        CamLinkShutdown();
        UsbSetDriverFactory({});
    }
}

} // namespace
