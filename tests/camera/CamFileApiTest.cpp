/*
 * Checks the calls that list cameras and read, write, stat and delete files by camera name, mostly
 * against the virtual camera, whose files are those of a temporary folder. The fixture points the
 * virtual camera at that folder, and a test creates the "Connected" file there before it expects
 * answers. Files put on disk are then read through the API, and changes made through the API are
 * checked on disk. Fake or simulated USB devices are installed where the list, the choice of
 * camera or the console is tested.
 */
#include "CamFileApi.h"
#include "CamTestSupport.h"
#include "FScopedTempFolder.h"
#include "SimCamera.h"

#include <sys/stat.h>

namespace
{

// The virtual camera in a temporary folder, switched on or off by its "Connected" file.
class FileApiTest : public CamLinkTest
{
protected:
    void SetUp() override
    {
        CamLinkTest::SetUp();
        m_pClock = std::make_unique<VirtualClock>();
        VirtualCamSetRoot(m_temp.GetPath());
    }
    void TearDown() override
    {
        // The root is cleared while m_temp still exists, since the folder member is destroyed only
        // after TearDown has returned.
        VirtualCamSetRoot("");
        m_pClock.reset();
        CamLinkTest::TearDown();
    }
    // A failed ASSERT here leaves only this helper, so the calling test would go on with the
    // camera still off.
    void SwitchVirtual(bool on)
    {
        if (on)
            ASSERT_TRUE(m_temp.WriteFile("Connected", ""));
        else
            ::unlink(m_temp.Join("Connected").c_str());
    }
    // Capacity goes in and the length the call reports comes back in m_iLength, so a test can
    // check both the text and the size asked for. A null buffer gives an empty string, because
    // there is no text to return.
    std::string List(char* buffer, uint32_t capacity, int& count)
    {
        uint32_t length = capacity;
        count = CamListCameras(buffer, length);
        m_iLength = length;
        return buffer ? std::string(buffer) : std::string();
    }

    std::unique_ptr<VirtualClock> m_pClock;
    FScopedTempFolder m_temp;
    uint32_t m_iLength = 0;
};

TEST_F(FileApiTest, CameraList)
{
    int count = -1;
    char buffer[256];
    EXPECT_EQ(List(buffer, sizeof buffer, count), "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m_iLength, 1u);

    FakeTransport usb;
    usb.m_iCount = 2;
    usb.Install(kCamTransportUsb);
    SwitchVirtual(true);
    // Real devices come before the virtual camera, and a newline stands between names but not
    // after the last. The text is 8 + 1 + 8 + 1 + 19 = 37 characters, so 38 bytes hold it with its
    // terminator.
    const std::string full = "USB@cam0\nUSB@cam1\n<<<VirtualCamera>>>";
    EXPECT_EQ(List(buffer, sizeof buffer, count), full);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(m_iLength, full.size() + 1);

    // The size query, and a buffer one byte short: whole names only.
    List(nullptr, 0, count);
    EXPECT_EQ(m_iLength, full.size() + 1);
    EXPECT_EQ(List(buffer, static_cast<uint32_t>(full.size()), count), "USB@cam0\nUSB@cam1");
    EXPECT_EQ(m_iLength, full.size() + 1);
    // Twelve bytes hold the first name and its terminator, 9 in all; adding the second would take
    // 18.
    EXPECT_EQ(List(buffer, 12, count), "USB@cam0");
    // A buffer of length 0 is only a size query: not even its first byte is written.
    for (auto* list : {&CamListCameras, &CamProtoListCameras}) {
        buffer[0] = 'x';
        uint32_t length = 0;
        EXPECT_GT(list(buffer, length), 0);
        EXPECT_EQ(buffer[0], 'x');
        EXPECT_GT(length, 1u);
    }

    EXPECT_EQ(U8(CamListNameAt(2)), kVirtualCameraName);
    EXPECT_EQ(U8(CamListNameAt(0)), "USB@cam0");
    EXPECT_TRUE(CamListNameAt(3).IsEmpty());
    // The fake devices do not answer the probe: the first available one is the virtual camera.
    EXPECT_EQ(U8(CamFirstConnected()), kVirtualCameraName);
}

TEST_F(FileApiTest, SilentCameraFallsThroughToTheVirtualOne)
{
    SimCamera sim;
    sim.Install(kCamTransportUsb);
    sim.AddFile("/cf/a", {1, 2, 3});
    // Each camera gets a file with its own contents, 3 bytes on one and 7 on the other, so the
    // count returned tells which camera answered.
    ASSERT_TRUE(m_temp.WriteFile("a", "virtual"));
    SwitchVirtual(true);
    const std::string name = sim.DeviceName();
    char bytes[16] = {};
    EXPECT_EQ(CamFileRead(name.c_str(), "/cf/a", 0, bytes, 16), 3u);
    EXPECT_TRUE(CamIsAvailable(name.c_str()));

    sim.Unplug();
    EXPECT_EQ(CamFileRead(name.c_str(), "/cf/a", 0, bytes, 16), 0u)
        << "the named camera is not the virtual one";
    EXPECT_FALSE(CamIsAvailable(name.c_str()));
    // An empty name leaves the choice to the API, which passes over the unplugged camera and takes
    // the virtual one.
    EXPECT_EQ(CamFileRead("", "/a", 0, bytes, 16), 7u);
    EXPECT_EQ(std::string(bytes, 7), "virtual");
    EXPECT_EQ(CamFileRead(kVirtualCameraName, "/a", 0, bytes, 16), 7u);
}

TEST_F(FileApiTest, VirtualCamera)
{
    const char* vc = kVirtualCameraName;
    ASSERT_EQ(::mkdir(m_temp.Join("cf").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(m_temp.Join("cf/images").c_str(), 0755), 0);
    ASSERT_TRUE(m_temp.WriteFile("cf/images/IMG_1.q7f", "0123456789"));
    ASSERT_TRUE(m_temp.WriteFile("cf/images/bad\tname", "x"));
    ASSERT_TRUE(m_temp.WriteFile("cf/images/bad\nline", "x"));
    ASSERT_EQ(::mkdir(m_temp.Join("cf/images/sub").c_str(), 0755), 0);
    uint32_t size = 0;
    EXPECT_FALSE(CamFileStat(vc, "/cf/images/IMG_1.q7f", &size, nullptr, nullptr)) << "off without Connected";
    SwitchVirtual(true);

    uint32_t time = 0;
    uint32_t attributes = 0;
    ASSERT_TRUE(CamFileStat(vc, "/cf/images/IMG_1.q7f", &size, &time, &attributes));
    EXPECT_EQ(size, 10u);
    EXPECT_GT(time, 0u);
    EXPECT_EQ(attributes, 2u);

    char text[4096] = {};
    const uint32_t got = CamFileRead(vc, "/cf/images/*", 0, text, sizeof text - 1);
    const std::string listing(text, got);
    // A line holds path, size, time and attribute letters, parted by tabs. The letters are empty
    // for this file and D for a folder.
    EXPECT_NE(listing.find("/cf/images/IMG_1.q7f\t10\t" + std::to_string(time) + "\t\n"), std::string::npos);
    EXPECT_NE(listing.find("/cf/images/sub\t"), std::string::npos);
    EXPECT_NE(listing.find("\tD\n"), std::string::npos);
    EXPECT_EQ(listing.find("bad"), std::string::npos) << "names that would forge lines are left out";
    // The size of a listing is the number of bytes it reads as, so reading from that offset gives
    // nothing.
    ASSERT_TRUE(CamFileStat(vc, "/cf/images/*", &size, &time, nullptr));
    EXPECT_EQ(size, got);
    EXPECT_EQ(CamFileRead(vc, "/cf/images/*", got, text, 10), 0u);

    // Writing at offset 0 replaces only the bytes it covers: four change, and the other six of the
    // ten stay.
    ASSERT_TRUE(CamFileWrite(vc, "/cf/images/IMG_1.q7f", 0, "abcd", 4));
    std::string bytes;
    ASSERT_TRUE(m_temp.ReadFile("cf/images/IMG_1.q7f", bytes));
    EXPECT_EQ(bytes, "abcd456789");

    // The value 2 is reported whichever value is set: setting 1 reads back as 3, setting 2 as
    // plain 2. The second call therefore clears the 1 bit instead of adding to it.
    ASSERT_TRUE(CamFileSetAttributes(vc, "/cf/images/IMG_1.q7f", 1));
    ASSERT_TRUE(CamFileStat(vc, "/cf/images/IMG_1.q7f", nullptr, nullptr, &attributes));
    EXPECT_EQ(attributes, 3u);
    ASSERT_TRUE(CamFileSetAttributes(vc, "/cf/images/IMG_1.q7f", 2));
    ASSERT_TRUE(CamFileStat(vc, "/cf/images/IMG_1.q7f", nullptr, nullptr, &attributes));
    EXPECT_EQ(attributes, 2u);

    EXPECT_TRUE(CamFileDelete(vc, "/cf/images/IMG_1.q7f"));
    EXPECT_FALSE(m_temp.ReadFile("cf/images/IMG_1.q7f", bytes));
}

// A card taken out ("dev/CF" says a capacity of 0): the card's files are not there, its
// folders list nothing, and nothing on it is written, changed or deleted, while the camera's
// own files still answer; once the card is back, its files are there again.
TEST_F(FileApiTest, VirtualCardTakenOutAnswersAsACameraWithoutACard)
{
    const char* vc = kVirtualCameraName;
    ASSERT_EQ(::mkdir(m_temp.Join("dev").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(m_temp.Join("cf").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(m_temp.Join("cf/images").c_str(), 0755), 0);
    ASSERT_TRUE(m_temp.WriteFile("cf/images/IMG_1.q7f", "0123456789"));
    SwitchVirtual(true);
    // The explicit length matters, because the literal holds zero bytes and would otherwise be cut
    // at the first of them.
    const std::string in("\x40\x42\x0f\x00\x80\x1a\x06\x00", 8);
    const std::string out(8, '\0');
    for (const std::string& card : {in, out, in}) {
        const bool present = card == in;
        SCOPED_TRACE(present ? "card in" : "card out");
        ASSERT_TRUE(m_temp.WriteFile("dev/CF", card));
        uint32_t size = 0;
        FFileIdentity identity;
        char text[256] = {};
        EXPECT_EQ(CamFileStat(vc, "/cf/images/IMG_1.q7f", &size, nullptr, nullptr), present);
        EXPECT_EQ(CamFileRead(vc, "/cf/images/IMG_1.q7f", 0, text, 10), present ? 10u : 0u);
        EXPECT_EQ(CamFileIdentity(vc, "/cf/images/IMG_1.q7f", identity), present);
        // Starts as the opposite of the expected answer, so a call that returned true without
        // setting it would fail the check on its value.
        bool readable = !present;
        EXPECT_TRUE(CamFileIsReadable(vc, "/cf/images/IMG_1.q7f", readable)) << "no card is an answer";
        EXPECT_EQ(readable, present);
        const uint32_t listed = CamFileRead(vc, "/cf/images/*", 0, text, sizeof text);
        EXPECT_EQ(listed > 0, present) << std::string(text, listed);
        // The listing of a card that is not in is an answer: empty, not unknown.
        ASSERT_TRUE(CamFileStat(vc, "/cf/images/*", &size, nullptr, nullptr));
        EXPECT_EQ(size, present ? listed : 0u);
        EXPECT_EQ(CamFileRead(vc, "/dev/CF", 0, text, 8), 8u) << "the camera's own files answer";
        EXPECT_EQ(CamFileSetAttributes(vc, "/cf/images/IMG_1.q7f", 2), present);
        if (!present) {
            EXPECT_FALSE(CamFileWrite(vc, "/cf/images/IMG_1.q7f", 0, "ab", 2));
            EXPECT_FALSE(CamFileWrite(vc, "/cf/images/NEW.q7f", 0, "ab", 2));
            EXPECT_FALSE(CamFileDelete(vc, "/cf/images/IMG_1.q7f"));
        }
    }
    std::string bytes;
    EXPECT_TRUE(m_temp.ReadFile("cf/images/IMG_1.q7f", bytes));
    EXPECT_EQ(bytes, "0123456789");
    EXPECT_FALSE(m_temp.ReadFile("cf/images/NEW.q7f", bytes));
}

TEST_F(FileApiTest, VirtualPathsStayInTheirFolder)
{
    FScopedTempFolder outside;
    ASSERT_TRUE(outside.WriteFile("secret", "s"));
    SwitchVirtual(true);
    // Takes the last component of the other folder's path, so /tmp/x would give /../x/secret. That
    // names a real file when both temporary folders share a parent, so a call that got through
    // would have something to hit.
    const std::string escape =
        "/../" + outside.GetPath().substr(outside.GetPath().rfind('/') + 1) + "/secret";
    const char* vc = kVirtualCameraName;
    char bytes[4];
    uint32_t size = 0;
    // Connected does exist inside the root, so its refusal shows that a dot component is rejected
    // as such, even where the path would not leave the folder.
    const std::string paths[] = {escape, "/./Connected", "/cf/../../x", "/..", "/../*"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(CamFileStat(vc, path.c_str(), &size, nullptr, nullptr));
        EXPECT_EQ(CamFileRead(vc, path.c_str(), 0, bytes, 4), 0u);
        EXPECT_FALSE(CamFileWrite(vc, path.c_str(), 0, "x", 1));
        EXPECT_FALSE(CamFileDelete(vc, path.c_str()));
        EXPECT_FALSE(CamFileSetAttributes(vc, path.c_str(), 1));
    }
    std::string kept;
    EXPECT_TRUE(outside.ReadFile("secret", kept));
    EXPECT_EQ(kept, "s");
}

TEST_F(FileApiTest, ConsolePathGoesToTheConsole)
{
    SimCamera sim;
    sim.Install(kCamTransportUsb);
    const std::string name = sim.DeviceName();
    // The console path is matched without regard to case, as the spellings used in this test show.
    EXPECT_TRUE(CamFileWrite(name.c_str(), "/DEBUG/Console", 0, "hello", 5));
    EXPECT_EQ(sim.ConsoleText(), "hello");
    sim.SetConsoleMessage("reply");
    char text[64];
    EXPECT_EQ(CamFileRead(name.c_str(), "/debug/console", 0, text, sizeof text), 5u);
    // Deleting the console path turns the console off.
    EXPECT_TRUE(CamFileDelete(name.c_str(), "/debug/console"));
    EXPECT_FALSE(sim.ConsoleOn());
}

} // namespace
