#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CamDevice.h"
#include "FCodePage.h"
#include "FIStorageClass.h"
#include "FLoopPass.h"
#include "FMemStorageClass.h"
#include "FProbeObject.h"
#include "FUiCameraObject.h"
#include "RelayEvent.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

std::string Words(uint32_t a)
{
    return std::string{static_cast<char>(a), static_cast<char>(a >> 8), static_cast<char>(a >> 16),
                       static_cast<char>(a >> 24)};
}
std::string Words(uint32_t a, uint32_t b)
{
    return Words(a) + Words(b);
}

// One in-memory "camera" class for the process, registered before the object
// looks, so that it stands in for the real link; every test starts unplugged.
FMemStorageClass& Camera()
{
    FMemStorageClass* camera = FindOrRegisterMemStorageClass(FWideString("camera"));
    return *camera;
}

// Empties the whole class: other tests of the process leave their own cards in it.
void Unplug()
{
    Camera();
    FWideString name;
    FIFolder* root = OpenFolderURL(FWideString("camera://"), name, true);
    ASSERT_NE(root, nullptr);
    std::vector<FWideString> folders;
    root->ListFolders(folders);
    for (const FWideString& folder : folders) {
        FWideString url("camera://");
        url += folder;
        root->DeleteFolder(url, 1);
    }
    std::vector<FWideString> files;
    root->ListFiles(files);
    for (const FWideString& file : files)
        root->DeleteFile(file);
    root->Release();
}

void Plug(uint32_t capacity, uint32_t free, uint32_t battery)
{
    Camera().PutFile(FWideString("MyCam/dev/CF"), Words(capacity, free));
    Camera().PutFile(FWideString("MyCam/dev/Battery"), Words(battery));
}

struct CameraRig {
    FUiCameraObject camera{"CAMERA_OBJECT"};
    FProbeObject probe{"PROBE"};
    CameraRig()
    {
        // Every answer is waited for, so the events follow each message and poll in order.
        camera.SetDeviceWait(kHangBound);
        Unplug();
        for (const char* event :
             {"ON_CONNECTED", "ON_POWER_TYPE", "ON_AC_POWER", "ON_BATTERY_POWER", "ON_CFCARD_PRESENT",
              "ON_GET_CAMERA_TIME", "ON_STORAGE_CHANGE", "ON_ACCESS_DENIED", "ON_IN_USE", "ON_OPEN_FAILED"})
            camera.FindEvent(FWideString(event))->AddTarget(FWideString(event), &probe);
        for (const char* event :
             {"ON_POWER_TYPE", "ON_CFCARD_PRESENT", "ON_GET_CAMERA_TIME", "ON_STORAGE_CHANGE"})
            probe.SetDataKind(event, EProbeData::kInt);
        probe.SetDataKind("ON_CONNECTED", EProbeData::kString);
    }
    // Messages with their data, as "NAME=data" or "NAME" for null.
    std::string Take()
    {
        std::string out;
        for (const FProbeRecord& record : probe.GetRecords()) {
            out += out.empty() ? "" : ",";
            out += record.message;
            if (record.hadData)
                out += "=" + record.data;
        }
        probe.Clear();
        return out;
    }
    void Poll()
    {
        for (int i = 0; i < 30; ++i)
            LoopPass(10, camera);
    }
};

// The USB transport's answer about a camera plugged in that it could not open.
struct RefusingUsb : CamTransportOps {
    CamRefusedDevice refused;
    RefusingUsb() { CamSetTransportOps(kCamTransportUsb, this); }
    ~RefusingUsb() override { CamSetTransportOps(kCamTransportUsb, nullptr); }
    CamRefusedDevice Refused() override { return refused; }
    void* Open(const std::string&) override { return nullptr; }
    void Close(void*) override {}
    bool Read(void*, uint32_t, uint32_t, void*, uint32_t) override { return false; }
    bool Write(void*, uint32_t, uint32_t, const void*, uint32_t) override { return false; }
};

} // namespace

TEST(CameraObjectTest, NominalCardCapacity)
{
    const struct {
        uint32_t kib, nominal;
    } cases[] = {
        {250000, 262144},         {180000, 163840},   {20 * 1024, 16 * 1024},
        {1000000, 1048576},       {1023, 0},          {0, 0},
        {3000000, 2097152},       {3145728, 4194304}, {4000000, 4194304},
        {UINT32_MAX, UINT32_MAX}, {2097151, 2097152},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NominalCardCapacity(c.kib), c.nominal) << c.kib;
}

TEST(CameraObjectTest, FindsTheCameraItsCardAndItsPowerAtStartThenPollsEveryThirtyTicks)
{
    CameraRig rig;
    Plug(1000000, 400000, 0x01);
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr));
    // The first poll on battery fires no power-type change.
    EXPECT_EQ(rig.Take(), "ON_CONNECTED=camera://MyCam,ON_CFCARD_PRESENT=1048576,ON_STORAGE_CHANGE=600000,"
                          "ON_BATTERY_POWER");

    Plug(1000000, 390000, 0x08);
    for (int i = 0; i < 29; ++i)
        LoopPass(10, rig.camera);
    EXPECT_EQ(rig.Take(), "");
    LoopPass(10, rig.camera);
    EXPECT_EQ(rig.Take(), "ON_AC_POWER,ON_POWER_TYPE=1,ON_STORAGE_CHANGE=610000");
    rig.Poll();
    EXPECT_EQ(rig.Take(), "ON_AC_POWER");

    bool connected = false;
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("IsCameraConnected"), &connected));
    EXPECT_TRUE(connected);
    EXPECT_FALSE(rig.camera.UiRelayMessage(FWideString("IsCameraConnected"), nullptr));
    EXPECT_FALSE(rig.camera.UiRelayMessage(FWideString("isCameraConnected"), &connected));
}

// Without a wait, no message takes the worker's answer, however soon the worker ran: the
// caller sees what the object knew before, and the answer comes with the delivery of the
// call's end, without a tick of the object.
TEST(CameraObjectTest, AnswersComeWithADeliveryNeverWithinAMessage)
{
    CameraRig rig;
    rig.camera.SetDeviceWait(FUiCameraObject::kDefaultDeviceWait);
    Plug(1000000, 400000, 0x01);
    rig.camera.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    bool connected = true;
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("IsCameraConnected"), &connected));
    EXPECT_FALSE(connected);
    EXPECT_EQ(rig.Take(), "");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string told;
    while (told.empty() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
        DeliverWorkLanes();
        told = rig.Take();
    }
    EXPECT_EQ(told, "ON_CONNECTED=camera://MyCam,ON_CFCARD_PRESENT=1048576,ON_STORAGE_CHANGE=600000,"
                    "ON_BATTERY_POWER");
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("IsCameraConnected"), &connected));
    EXPECT_TRUE(connected);
}

TEST(CameraObjectTest, ARemovedCardShowsNothingUsedAndALostCameraReportsItsCardGone)
{
    CameraRig rig;
    Plug(1000000, 400000, 0);
    rig.camera.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    rig.Take();
    Plug(0, 400000, 0);
    rig.Poll();
    EXPECT_EQ(rig.Take(), "ON_CFCARD_PRESENT,ON_STORAGE_CHANGE=0");
    EXPECT_EQ(rig.camera.GetCardUsed(), 0);

    // An empty slot reads 0 and 0: nothing to say.
    Plug(0, 0, 0);
    rig.Poll();
    EXPECT_EQ(rig.Take(), "");

    Plug(250000, 10000, 0);
    rig.Poll();
    EXPECT_EQ(rig.Take(), "ON_CFCARD_PRESENT=262144,ON_STORAGE_CHANGE=240000");
    Unplug();
    rig.Poll();
    EXPECT_EQ(rig.Take(), "ON_CONNECTED,ON_CFCARD_PRESENT,ON_CFCARD_PRESENT,ON_STORAGE_CHANGE=0");
    EXPECT_FALSE(rig.camera.IsConnected());
    EXPECT_TRUE(rig.camera.GetRootURL().IsEmpty());
}

TEST(CameraObjectTest, GarbageFromTheCameraGivesNoEventsAndNoCrash)
{
    CameraRig rig;
    Camera().PutFile(FWideString("MyCam/dev/CF"), "abc");
    Camera().PutFile(FWideString("MyCam/dev/Battery"), "xy");
    Camera().PutFile(FWideString("MyCam/dev/Time"), "12");
    rig.camera.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    EXPECT_EQ(rig.Take(), "ON_CONNECTED=camera://MyCam");
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("GetTime"), nullptr));
    EXPECT_EQ(rig.Take(), "");
    // More free than room counts as full, never as a negative use.
    Plug(1000, 5000, 0);
    rig.Poll();
    EXPECT_EQ(rig.Take(), "ON_CFCARD_PRESENT=0,ON_STORAGE_CHANGE=0");
}

TEST(CameraObjectTest, SetsAndReadsTheCameraClockOnlyWhenConnected)
{
    CameraRig rig;
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("SetTime"), nullptr));
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("GetTime"), nullptr));
    std::string bytes;
    EXPECT_FALSE(Camera().GetFileBytes(FWideString("MyCam/dev/Time"), bytes));

    Plug(0, 0, 0);
    Camera().PutFile(FWideString("MyCam/dev/Time"), Words(0x12345678));
    rig.camera.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    rig.Take();
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("GetTime"), nullptr));
    EXPECT_EQ(rig.Take(), "ON_GET_CAMERA_TIME=305419896");
    rig.camera.UiRelayMessage(FWideString("SetTime"), nullptr);
    ASSERT_TRUE(Camera().GetFileBytes(FWideString("MyCam/dev/Time"), bytes));
    EXPECT_EQ(bytes.size(), 4u);
    EXPECT_NE(bytes, Words(0x12345678));
}

// A camera plugged in that cannot be opened is told of once: polls that find it again say
// nothing, while another reason, the camera plugged in again, or back after it was gone, is
// news. It never counts as connected.
TEST(CameraObjectTest, ACameraThatCannotBeOpenedIsToldOfOnceUntilItChanges)
{
    RefusingUsb usb;
    CameraRig rig;
    usb.refused = {CamRefusal::AccessDenied, "usb:001-004"};
    rig.camera.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    EXPECT_EQ(rig.Take(), "ON_ACCESS_DENIED");
    rig.Poll();
    rig.Poll();
    bool connected = true;
    EXPECT_TRUE(rig.camera.UiRelayMessage(FWideString("IsCameraConnected"), &connected));
    EXPECT_FALSE(connected);
    EXPECT_EQ(rig.Take(), "");

    const struct {
        CamRefusedDevice refused;
        const char* told;
    } steps[] = {
        {{CamRefusal::Busy, "usb:001-004"}, "ON_IN_USE"},
        {{CamRefusal::Busy, "usb:001-004"}, ""},
        {{CamRefusal::Busy, "usb:001-005"}, "ON_IN_USE"},
        {{}, ""},
        {{CamRefusal::Busy, "usb:001-005"}, "ON_IN_USE"},
        {{CamRefusal::Failed, "usb:001-005"}, "ON_OPEN_FAILED"},
    };
    for (const auto& step : steps) {
        usb.refused = step.refused;
        rig.Poll();
        EXPECT_EQ(rig.Take(), step.told) << step.refused.m_device << " " << int(step.refused.m_reason);
        EXPECT_FALSE(rig.camera.IsConnected());
    }
}
