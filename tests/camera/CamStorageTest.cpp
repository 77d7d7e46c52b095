/*
 * Exercises the camera storage class through the general URL calls and through FSCCamera directly,
 * against a simulated camera, a virtual camera kept in a folder on disk and a plain folder
 * standing in for a camera. The StorageTest fixture gives each test a virtual clock and an empty
 * virtual camera folder; Attach then adds the simulator, whose device name goes into the URLs.
 * Bytes put on the simulated card are followed through reads, copies and listings, and the
 * simulator's counters show what each answer cost. Tests that need a lock timeout, a mutex or a
 * folder of their own construct an FSCCamera under a unique mutex name; the others share the class
 * registered for the process.
 */
#include "CamFileApi.h"
#include "CamProtocol.h"
#include "CamTestSupport.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FReleased.h"
#include "FSCCamera.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "FStorageStop.h"
#include "SimCamera.h"
#include "SimCameraRig.h"
#include "StorageClassRegistry.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace
{

using Bytes = SimCamera::Bytes;

// "disk" and "camera" once per process: the registry keeps classes for good.
void EnsureClassesRegistered()
{
    // A local static runs its initialiser on the first call only, so SetUp can call this before
    // each test without registering twice.
    static const bool registered = [] {
        RegisterDiskStorageClass();
        RegisterProcessCameraClass();
        return true;
    }();
    (void)registered;
}

// Adds no separator: callers pass the slash themselves, as in Join(url, u"/big.q7f"). The left
// side is taken by value, so the caller's string stays as it was.
FWideString Join(FWideString left, const FWideString& right)
{
    left += right;
    return left;
}

// Gives a disk URL to which tests append "/name". The path is taken as UTF-8 and widened first,
// because NativePathToURL works on wide text and hands its result back through the second
// argument.
FWideString DiskURL(const std::string& native)
{
    FWideString url;
    NativePathToURL(WideFromUtf8(native), url);
    return url;
}

// The process id keeps test programs running side by side apart, and the counter keeps calls
// within one process apart. A test that wants two objects on the same mutex must keep the string,
// since a second call gives another name.
std::string UniqueMutexName()
{
    static std::atomic<int> counter{0};
    return "CamTestMutex-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Copies a camera file the way a download does: begin, chunks until none is left, end.
// Answers the size reported at the start.
int CopyWhole(FIFile* file, const FWideString& destinationURL, int chunk)
{
    // A null file ends here too, since dynamic_cast of a null pointer gives null.
    auto* copyable = dynamic_cast<FCopyableFile*>(file);
    if (!copyable)
        throw std::runtime_error("not a copyable file");
    int total = 0;
    if (!copyable->BeginCopy(destinationURL, &total, chunk))
        throw std::runtime_error("the copy did not begin");
    // CopyChunk answers the bytes it copied, and 0 once none are left. A failure comes as an
    // exception, which leaves this function without EndCopy having run.
    while (copyable->CopyChunk(chunk) > 0) {
    }
    copyable->EndCopy();
    return total;
}

// Fixture for the camera tests. No camera is attached by SetUp: a test calls Attach when it wants
// one, so it can choose the options or first look at the state without any camera.
class StorageTest : public CamLinkTest
{
protected:
    void SetUp() override
    {
        EnsureClassesRegistered();
        CamLinkTest::SetUp();
        // The waits between retries pass on this clock, so tests measure them by the difference in
        // m_dNow and a wait of a second costs no real second.
        m_pClock = std::make_unique<VirtualClock>();
        VirtualCamSetRoot(m_virtual.GetPath()); // off: no "Connected" in it
    }
    void TearDown() override
    {
        // Taken down in the reverse order of setting up: the simulator goes first, while the clock
        // and the virtual root are still in place.
        m_pSim.reset();
        VirtualCamSetRoot("");
        m_pClock.reset();
        CamLinkTest::TearDown();
    }
    void Attach(SimCamera::Options options = {}, int transport = kCamTransportUsb)
    {
        // The assignment builds the new simulator before it destroys the old one. A test that
        // attaches a second time therefore resets m_pSim first, so that two simulators do not
        // exist at once.
        m_pSim = std::make_unique<SimCamera>(options);
        m_pSim->Install(transport);
        // The name holds both transport and id, as "1394@other" does for id "other" on
        // kCamTransport1394, so it is taken after Install has been given the transport.
        m_camera = m_pSim->DeviceName();
    }
    FWideString Url(const std::string& path) const { return WideFromUtf8("camera://" + m_camera + path); }

    std::unique_ptr<VirtualClock> m_pClock;
    FScopedTempFolder m_virtual;
    std::unique_ptr<SimCamera> m_pSim;
    // Empty until Attach has run.
    std::string m_camera;
};

// Whether a camera is redirected is settled when the FSCCamera is constructed, so each stage
// changes the disk first and then constructs a new object: no folder, then a folder, then the
// folder together with a virtual camera that is on.
TEST_F(StorageTest, StandInFolderAndVirtualCamera)
{
    FScopedTempFolder work;
    const std::string standIn = work.Join("MyCamera");
    {
        // The path is given although nothing exists there yet; a missing folder means no redirect,
        // not an error.
        FSCCamera camera(u"camera", UniqueMutexName().c_str(), standIn);
        EXPECT_FALSE(camera.IsRedirected());
        FWideString name;
        Released<FIFolder> top(camera.OpenFolder(u"", name, false));
        std::vector<FWideString> names;
        top->ListFolders(names);
        EXPECT_TRUE(names.empty()) << "nothing attached, no stand-in folder";
    }
    ASSERT_EQ(::mkdir(standIn.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((standIn + "/dev").c_str(), 0755), 0);
    ASSERT_TRUE(work.WriteFile("MyCamera/dev/CF", "card"));
    {
        FSCCamera camera(u"camera", UniqueMutexName().c_str(), standIn);
        ASSERT_TRUE(camera.IsRedirected());
        // The redirect URL is the disk URL of the folder itself, and the same URL is the single
        // entry listed at the camera's top. What ListFolders answers can thus be handed back to
        // the class to open things below it.
        const FWideString url = camera.GetRedirectURL();
        EXPECT_EQ(U8(url), U8(DiskURL(standIn)));
        FWideString name;
        Released<FIFolder> top(camera.OpenFolder(u"", name, false));
        std::vector<FWideString> names;
        top->ListFolders(names);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(U8(names[0]), U8(url));
        FWideString cf = url;
        cf += u"/dev/CF";
        Released<FIFile> file(camera.OpenFile(cf, kFileRead));
        ASSERT_TRUE(file);
        // Four bytes without a terminator, hence the explicit length when the text is compared.
        char text[4];
        EXPECT_EQ(file->Read(text, 4), 4);
        EXPECT_EQ(std::string(text, 4), "card");
    }
    // The virtual camera on at creation wins over the stand-in folder.
    ASSERT_TRUE(m_virtual.WriteFile("Connected", ""));
    FSCCamera camera(u"camera", UniqueMutexName().c_str(), standIn);
    EXPECT_FALSE(camera.IsRedirected());
    FWideString name;
    Released<FIFolder> top(camera.OpenFolder(u"", name, false));
    std::vector<FWideString> names;
    top->ListFolders(names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(U8(names[0]), kVirtualCameraName);
}

// A stand-in's file is a file of this computer: the camera class names it by the disk's
// identity, so a copy can tell that it would land on itself. A real camera's file never is.
TEST_F(StorageTest, StandInFilesHaveTheDisksIdentity)
{
    FScopedTempFolder work;
    const std::string standIn = work.Join("MyCamera");
    ASSERT_EQ(::mkdir(standIn.c_str(), 0755), 0);
    ASSERT_TRUE(work.WriteFile("MyCamera/IMG_0001.q7f", "one"));
    ASSERT_TRUE(work.WriteFile("other.q7f", "two"));
    ASSERT_EQ(::mkdir(m_virtual.Join("cf").c_str(), 0755), 0);
    ASSERT_TRUE(m_virtual.WriteFile("cf/IMG_0002.q7f", "three"));
    // Filled by each GetIdentity call in turn, in both halves of the test.
    FFileIdentity identity;
    {
        FSCCamera camera(u"camera", UniqueMutexName().c_str(), standIn);
        ASSERT_TRUE(camera.IsRedirected());
        FWideString path = Join(camera.GetRedirectURL(), u"/IMG_0001.q7f");
        FFileIdentity disk;
        ASSERT_TRUE(camera.GetIdentity(path, identity));
        ASSERT_TRUE(GetFileIdentityURL(DiskURL(standIn + "/IMG_0001.q7f"), disk));
        // Node and device are compared together because node numbers repeat from one file system
        // to another; either alone could match a different file.
        EXPECT_TRUE(identity.m_uiNode == disk.m_uiNode && identity.m_uiDevice == disk.m_uiDevice);
        EXPECT_FALSE(camera.GetIdentity(Join(camera.GetRedirectURL(), u"/none.q7f"), identity));
    }
    ASSERT_TRUE(m_virtual.WriteFile("Connected", ""));
    FSCCamera camera(u"camera", UniqueMutexName().c_str(), standIn);
    ASSERT_FALSE(camera.IsRedirected());
    // The name becomes the first part of a URL path, so it is escaped before paths are joined to
    // it.
    FWideString escaped;
    EscapeURLChars(WideFromUtf8(kVirtualCameraName), escaped);
    FFileIdentity disk;
    ASSERT_TRUE(GetFileIdentityURL(DiskURL(m_virtual.Join("cf/IMG_0002.q7f")), disk));
    ASSERT_TRUE(camera.GetIdentity(Join(escaped, u"/cf/IMG_0002.q7f"), identity));
    EXPECT_TRUE(identity.m_uiNode == disk.m_uiNode && identity.m_uiDevice == disk.m_uiDevice);
    EXPECT_FALSE(identity.m_bSettled) << "nothing vouches for a camera file's state";
    EXPECT_FALSE(camera.GetIdentity(Join(escaped, u"/cf/none.q7f"), identity));
    EXPECT_FALSE(camera.GetIdentity(escaped, identity)) << "the camera's top is no file";
    // A real camera is not asked at all.
    Attach();
    m_pSim->AddFile("/cf/images/IMG_0001.q7f", Pattern(10, 1));
    // The simulator's step log is measured before and after the question. Equal lengths show that
    // the refusal was given without a single step on the camera.
    const size_t selects = m_pSim->Steps().size();
    EXPECT_FALSE(camera.GetIdentity(WideFromUtf8(m_camera + "/cf/images/IMG_0001.q7f"), identity));
    EXPECT_EQ(m_pSim->Steps().size(), selects);
}

// The simulator from Attach is on USB and the second one on 1394. The camera's top offers just the
// 1394 one, yet the rest of the test opens URLs naming the USB one: being left out of the list
// does not make a camera unreachable by name.
TEST_F(StorageTest, OneCameraOfferedAndFolderUrls)
{
    Attach();
    SimCamera::Options second;
    second.m_id = "other";
    // A local object, so it is gone before TearDown resets the fixture's own simulator.
    SimCamera other(second);
    other.Install(kCamTransport1394);
    m_pSim->AddFile("/cf/images/IMG_0001.q7f", Pattern(10, 1));
    m_pSim->AddFolder("/cf/images/sub");

    FWideString unused;
    Released<FIFolder> top(OpenFolderURL(u"camera://", unused, false));
    ASSERT_TRUE(top);
    std::vector<FWideString> names;
    top->ListFolders(names);
    ASSERT_EQ(names.size(), 1u) << "two cameras answer, one is offered";
    EXPECT_EQ(U8(names[0]), "1394@other") << "the first in the list";

    FWideString fileName;
    Released<FIFolder> folder(OpenFolderURL(Url("/cf/images"), fileName, false));
    ASSERT_TRUE(folder);
    EXPECT_EQ(U8(folder->GetURL()), U8(Url("/cf/images")));
    names.clear();
    folder->ListFolders(names);
    ASSERT_EQ(names.size(), 1u);
    // Folder names are listed with a leading slash and file names without one, as the check on
    // "IMG_0001.q7f" below shows. Callers joining names to a folder URL have to allow for that
    // difference.
    EXPECT_EQ(U8(names[0]), "/sub");
    Released<FIFolder> sub(folder->OpenSubFolder(names[0], false));
    ASSERT_TRUE(sub);
    EXPECT_EQ(U8(sub->GetURL()), U8(Url("/cf/images/sub")));
    names.clear();
    folder->ListFiles(names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(U8(names[0]), "IMG_0001.q7f");
    EXPECT_EQ(folder->GetDriveType(), kDriveRemote);

    bool isFolder = false;
    EXPECT_TRUE(ExistsURL(Url("/cf/images/IMG_0001.q7f"), isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_TRUE(ExistsURL(Url("/cf/images/sub"), isFolder));
    EXPECT_TRUE(isFolder);
    // isFolder is checked after a true answer only; after a false one the test relies on nothing
    // in it.
    EXPECT_FALSE(ExistsURL(Url("/cf/images/missing.q7f"), isFolder)) << "a path the camera does not have";
    EXPECT_TRUE(ExistsURL(Url(""), isFolder));
    EXPECT_TRUE(isFolder);
}

// Checks how many READ commands a read costs and how long the last one is, besides the bytes
// themselves. Small reads fill a buffer of 65536 bytes, while what is too large for the buffer is
// fetched directly into the caller's memory.
TEST_F(StorageTest, ReadAheadArithmetic)
{
    Attach();
    // Long enough that no expected READ is cut short by the end of the file: the second fill
    // covers 65536 to 131072, and the largest direct read ends at 200000.
    const Bytes data = Pattern(300000, 3);
    m_pSim->AddFile("/f", data);
    struct Case {
        const char* what;
        uint64_t firstAt; // a read of 10 bytes here first; UINT64_MAX for none
        uint64_t at;
        int n;
        int reads;           // READ commands for the second read
        uint32_t lastLength; // length of the last READ
    };
    // After 10 bytes at 0 the buffer holds 0 to 65535. A read of 100 at 65500 takes 36 bytes from
    // it, and the 64 left over cause one new fill of 65536. A read of 70000 there takes the same
    // 36, and the remaining 69964 exceed the buffer, so they go direct. Bytes 100 to 1099 are all
    // buffered and cost no command.
    const Case cases[] = {
        {"buffer then a new fill", 0, 65500, 100, 1, 65536},
        {"large read goes direct", UINT64_MAX, 0, 200000, 1, 200000},
        {"buffer then direct", 0, 65500, 70000, 1, 69964},
        {"inside the buffer", 0, 100, 1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file object for each case, so no case starts with what an earlier one buffered.
        Released<FIFile> file(OpenFileURL(Url("/f"), kFileRead));
        ASSERT_TRUE(file);
        Bytes out(c.n);
        if (c.firstAt != UINT64_MAX) {
            file->Seek(c.firstAt);
            file->ReadSome(out.data(), 10);
        }
        // Counted after the first small read, so the fill that read caused is not charged to the
        // case.
        const int before = m_pSim->CommandCount(kCamCmdRead);
        file->Seek(c.at);
        ASSERT_EQ(file->ReadSome(out.data(), c.n), c.n);
        EXPECT_EQ(out, Bytes(data.begin() + c.at, data.begin() + c.at + c.n));
        EXPECT_EQ(m_pSim->CommandCount(kCamCmdRead) - before, c.reads);
        // Without a READ in this step the last length would belong to an earlier command, so it is
        // not looked at.
        if (c.reads) {
            EXPECT_EQ(m_pSim->LastCommandLength(), c.lastLength);
        }
        EXPECT_EQ(file->Tell(), c.at + c.n);
    }
}

TEST_F(StorageTest, ReadsAtTheEndAndWritesKeepTheBufferTrue)
{
    Attach();
    m_pSim->AddFolder("/cf");
    m_pSim->AddFile("/cf/f", Pattern(1000, 4));
    // Opened with these flags, the file keeps its content: the size is still 1000 afterwards.
    Released<FIFile> file(OpenFileURL(Url("/cf/f"), kFileRead | kFileWrite | kFileAppend));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetSize(), 1000u);

    // Must exist before the read below, whose retries it records.
    FDebugTraceCapture trace;
    char bytes[16];
    file->Seek(1000);
    // Read owes the full count and throws when it cannot deliver it, here after 50 retries at the
    // very end of the file. ReadSome, used further down, answers with what it got, 0 included.
    EXPECT_THROW(file->Read(bytes, 16), FExceptionEOF);
    EXPECT_TRUE(trace.Contains("failed after 50 retries, reading only 0 bytes of 16"));

    // Beyond the end the position is kept and nothing is read, rather than the file's start.
    file->Seek(5000);
    EXPECT_EQ(file->Tell(), 5000u);
    EXPECT_EQ(file->ReadSome(bytes, 16), 0);

    file->Seek(0);
    // This read leaves the start of the file in the read-ahead buffer. If the write did not drop
    // that buffer, the read after it would give the old pattern bytes instead of "WXYZ".
    ASSERT_EQ(file->ReadSome(bytes, 4), 4);
    file->Seek(0);
    file->Write("WXYZ", 4);
    file->Seek(0);
    ASSERT_EQ(file->ReadSome(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "WXYZ") << "a write drops what was read ahead";

    m_pSim->Unplug();
    EXPECT_THROW(file->Write("x", 1), FExceptionFileWrite);
}

// A refused delete is tried 11 times, the first try and 10 more, with 0.1 seconds before each
// repeat. That makes the 1.0 second on the virtual clock and the 10 retry lines in the trace.
TEST_F(StorageTest, DeleteRetriesThenFails)
{
    Attach();
    m_pSim->AddFile("/cf/images/a", Pattern(10, 5));
    m_pSim->SetRefuseDelete(true);
    FDebugTraceCapture trace;
    const double start = m_pClock->m_dNow;
    FWideString name;
    Released<FIFolder> folder(OpenFolderURL(Url("/cf/images"), name, false));
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->DeleteFile(u"a"));
    EXPECT_EQ(m_pSim->CommandCount(kCamCmdDelete), 11);
    EXPECT_NEAR(m_pClock->m_dNow - start, 1.0, 1e-9);
    const std::string text = trace.GetText();
    size_t retries = 0;
    // Stepping one character past each match lets the search move on to the next one.
    for (size_t at = 0; (at = text.find("RETRYING IN 0.1s", at)) != std::string::npos; ++at)
        ++retries;
    EXPECT_EQ(retries, 10u);
    EXPECT_TRUE(trace.Contains("!!! CAM DEL FAILED !!!"));
    EXPECT_THROW(MoveToTrashURL(Url("/cf/images/a")), FExceptionFileIO);

    // Work that no longer wants the delete (a cancelled download) ends the tries early.
    int asked = 0;
    // Answers no, no, then yes. Three deletes are sent, so the question is put after a failed try
    // and before the next wait, not ahead of the first try.
    FStorageStopScope stop([&] { return ++asked > 2; });
    // Taken after MoveToTrashURL has run, so whatever that call sent is not part of the count. The
    // folder reports a failed delete by answering false, whereas the URL call throws.
    const int before = m_pSim->CommandCount(kCamCmdDelete);
    EXPECT_FALSE(folder->DeleteFile(u"a"));
    EXPECT_EQ(m_pSim->CommandCount(kCamCmdDelete) - before, 3);
    EXPECT_TRUE(m_pSim->HasFile("/cf/images/a"));
}

// A second thread takes the named mutex through an FMutex of its own, the way another holder of
// the same name would. Calls on a file opened earlier must then report failure in their own
// manner, and work again once the mutex is free.
TEST_F(StorageTest, FileCallsGiveUpWhenTheCameraMutexIsHeld)
{
    Attach();
    m_pSim->AddFile("/f", Pattern(100, 6));
    const std::string mutexName = UniqueMutexName();
    FSCCamera camera(u"camera", mutexName.c_str());
    // Each call asks again, while the camera counts as answering, before it gives up.
    camera.SetLockTimeout(2);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool done = false;
    FWideString path = WideFromUtf8(m_camera + "/f");
    // Opened before the holder starts, because opening while the mutex is held is itself expected
    // to fail.
    Released<FIFile> file(camera.OpenFile(path, kFileRead));
    ASSERT_TRUE(file);
    // Takes and releases the mutex on one thread. The held and done flags, both guarded by lock,
    // tell the two threads when the mutex is taken and when it may go.
    std::thread holder([&] {
        FMutex other(mutexName.c_str());
        other.Lock();
        std::unique_lock guard(lock);
        held = true;
        changed.notify_all();
        // The limit of 30 seconds is real time, so a test that ends early or goes wrong cannot
        // leave this thread waiting for good.
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return done; });
        other.Unlock();
    });
    {
        std::unique_lock guard(lock);
        // The predicate covers a holder that was quicker: if held is already set, there is no wait
        // for a notification that has gone by.
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return held; });
    }
    // A file the camera cannot describe now is not opened for reading at all, and what it
    // cannot tell is an error: never a size of 0, never flags that show a locked image unlocked.
    EXPECT_FALSE(Released<FIFile>(camera.OpenFile(path, kFileRead)));
    char bytes[8];
    // ReadSome may answer fewer bytes than asked, so here the failure shows as 0. The calls below
    // have no such way out and throw.
    EXPECT_EQ(file->ReadSome(bytes, 8), 0);
    EXPECT_THROW(file->GetSize(), FExceptionFileRead);
    FFileInfo info;
    EXPECT_THROW(file->GetInfo(info), FExceptionFileRead);
    info.m_iFlags = kFileAttrReadOnly;
    EXPECT_THROW(file->SetAttributes(info), FExceptionFileWrite);
    EXPECT_THROW(file->Write("x", 1), FExceptionFileWrite);
    {
        // Changed under the lock, so the change cannot fall between the holder's look at done and
        // its going to sleep.
        std::lock_guard guard(lock);
        done = true;
    }
    changed.notify_all();
    // The join makes certain that the mutex has been released before the calls that are expected
    // to succeed.
    holder.join();
    EXPECT_EQ(file->ReadSome(bytes, 8), 8);
    EXPECT_EQ(file->GetSize(), 100u);
    file->SetAttributes(info);
    // Read-only without hidden gives 3, both bits set. Hidden without read-only gives 0, as
    // FreeSpaceAndAttributes shows.
    EXPECT_EQ(m_pSim->GetAttributes("/f"), 3u);
}

// A thread that lets the camera go and asks again at once comes after one that waits: taking
// turns unfairly, a download on a busy machine lost images whose turn never came in time.
TEST_F(StorageTest, AThreadWaitingForTheCameraGetsTheNextTurn)
{
    FSCCamera camera(u"camera", UniqueMutexName().c_str());
    // Far more than the handover needs, so a slow machine does not turn a missed turn into a
    // timeout.
    camera.SetLockTimeout(120000);
    ASSERT_TRUE(camera.Lock());
    // This refusal must also leave nothing in the line. The loop below takes a WaitingForTurn
    // other than 0 to mean that the waiter has arrived.
    EXPECT_FALSE(camera.Lock()) << "not re-entrant";
    std::atomic<bool> had{false};
    std::thread waiter([&] {
        if (camera.Lock()) {
            had = true;
            camera.Unlock();
        }
    });
    // Without this wait the Unlock could come before the waiter has asked, and the next Lock would
    // rightly succeed ahead of it, proving nothing.
    while (camera.WaitingForTurn() == 0)
        std::this_thread::yield();
    camera.Unlock();
    // Asked for straight after letting go, while the other thread is already in line. When this
    // call returns the waiter must have had its turn, so had is true.
    ASSERT_TRUE(camera.Lock());
    EXPECT_TRUE(had);
    camera.Unlock();
    waiter.join();

    // A turn not had in time leaves the line as it was.
    camera.SetLockTimeout(10);
    // Here had carries signals both ways. It is still true from the first half; the holder clears
    // it to say it has the camera, and the main thread sets it again to let the holder go.
    std::thread holder([&] {
        const bool locked = camera.Lock();
        // An expectation, not an assertion: an assertion would leave the thread before had is
        // cleared, and the main thread's loop would spin for ever.
        EXPECT_TRUE(locked);
        had = false;
        while (!had)
            std::this_thread::yield();
        if (locked)
            camera.Unlock();
    });
    while (had)
        std::this_thread::yield();
    EXPECT_FALSE(camera.Lock());
    // A caller that timed out has to take itself out of the line. An entry left behind would hold
    // a place nobody will use, and the Lock after the join would wait behind it.
    EXPECT_EQ(camera.WaitingForTurn(), 0u);
    had = true;
    holder.join();
    EXPECT_TRUE(camera.Lock());
    camera.Unlock();
}

TEST_F(StorageTest, FreeSpaceAndAttributes)
{
    Attach();
    // Two little-endian 32-bit words, the card's size and then its free space, both in KiB. Bytes
    // not set below stay 0, so 0x00, 0x04 reads as 0x0400, which is 1024.
    Bytes cf(8);
    cf[0] = 0x00, cf[1] = 0x10; // 4096 KiB card
    cf[4] = 0x00, cf[5] = 0x04; // 1024 KiB free
    m_pSim->AddFile("/dev/CF", cf);
    m_pSim->AddFile("/cf/images/a", Pattern(10, 7));
    FWideString name;
    Released<FIFolder> folder(OpenFolderURL(Url("/cf/images"), name, false));
    ASSERT_TRUE(folder);
    // The word on the card counts KiB and the folder answers bytes: 1024 KiB is 1048576.
    EXPECT_EQ(folder->GetFreeSpace(), 1024 * 1024);
    m_pSim->SetAttributes("/cf/images/a", 3);
    FFileInfo info;
    GetFileInfoURL(Url("/cf/images/a"), info);
    EXPECT_EQ(info.m_iFlags & kFileAttrReadOnly, kFileAttrReadOnly);
    EXPECT_EQ(info.m_iFlags & kFileAttrHidden, 0);
    // The opposite of what the camera reported: hidden is set and read-only left out, so both bits
    // are expected to go from 3 to 0.
    info.m_iFlags = kFileAttrHidden;
    SetFileAttributesURL(Url("/cf/images/a"), info);
    EXPECT_EQ(m_pSim->GetAttributes("/cf/images/a"), 0u) << "writable, and hidden clears visible";
}

// Runs a whole download: list the folder, copy each image, compare it byte for byte, delete it,
// and find the folder empty.
TEST_F(StorageTest, CardOf200ImagesListedCopiedComparedAndDeleted)
{
    SimCamera::Options options;
    // One busy poll for selects and one for commands takes the whole run through the waiting paths
    // as well.
    options.m_iSelectBusyPolls = 1;
    options.m_iCommandBusyPolls = 1;
    Attach(options);
    constexpr int kImages = 200;
    std::vector<std::string> expected;
    for (int i = 0; i < kImages; ++i) {
        char name[32];
        // Zero-padded, so listing order is also number order and can be compared with expected
        // directly. Sizes grow by 997 from 20000 to 218403, which gives chunk counts from 2
        // upwards and last chunks of many lengths.
        std::snprintf(name, sizeof name, "IMG_%04d.q7f", i + 1);
        expected.push_back(name);
        m_pSim->AddFile(std::string("/cf/images/") + name, Pattern(20000 + 997 * i, static_cast<uint8_t>(i)));
    }
    // Lies outside the images folder, so it is neither listed nor copied, and it is the one file
    // left on the camera at the end.
    m_pSim->AddFile("/dev/Time", {0, 0, 0, 0}, SimCamera::kDefaultFlags | kCamStatusWholeFile);

    FWideString fileName;
    Released<FIFolder> folder(OpenFolderURL(Url("/cf/images"), fileName, false));
    ASSERT_TRUE(folder);
    std::vector<FWideString> names;
    folder->ListFiles(names);
    std::vector<std::string> listed;
    for (const FWideString& n : names)
        listed.push_back(U8(n));
    EXPECT_EQ(listed, expected);

    FScopedTempFolder destination;
    const FWideString destinationURL = DiskURL(destination.GetPath());
    for (const std::string& name : expected) {
        Released<FIFile> file(OpenFileURL(Url("/cf/images/" + name), kFileRead));
        ASSERT_TRUE(file);
        // The raw pointer is lent for the copy; the Released object keeps the file until the end
        // of the round.
        const int total = CopyWhole(file.p, Join(destinationURL, WideFromUtf8("/" + name)), 16384);
        std::string copied;
        ASSERT_TRUE(destination.ReadFile(name, copied));
        Bytes original;
        ASSERT_TRUE(m_pSim->GetFile("/cf/images/" + name, original));
        ASSERT_EQ(static_cast<size_t>(total), original.size());
        ASSERT_EQ(Bytes(copied.begin(), copied.end()), original) << name;
    }
    for (const std::string& name : expected)
        DeleteFileURL(Url("/cf/images/" + name));
    names.clear();
    folder->ListFiles(names);
    EXPECT_TRUE(names.empty());
    // What remains is "/dev/Time".
    EXPECT_EQ(m_pSim->FileCount(), 1u);

    // The camera clock: one little-endian word, written whole and read back.
    {
        Released<FIFile> time(OpenFileURL(Url("/dev/Time"), kFileRead | kFileWrite | kFileAppend));
        ASSERT_TRUE(time);
        const uint8_t clock[4] = {0x78, 0x56, 0x34, 0x12};
        time->Write(clock, 4);
        // The write moved the position past the four bytes, so it is set back before they are read
        // again.
        time->Seek(0);
        uint8_t back[4] = {};
        ASSERT_EQ(time->Read(back, 4), 4);
        EXPECT_EQ(Bytes(back, back + 4), Bytes(clock, clock + 4));
    }
    // Each transfer begun during the run must have been closed, the ones for deletes and listings
    // included.
    EXPECT_EQ(m_pSim->TransfersOpen(), 0);
}

// Names in a folder, as the system has them (hidden ones too).
std::vector<std::string> FolderEntries(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no particular order; sorting makes the result
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Lets the camera fail at three moments: before the file is opened, between opening and BeginCopy,
// and after the first chunk. Each time the file already at the destination must survive unchanged,
// and the failure must come within 10 seconds of virtual time.
TEST_F(StorageTest, BusyCameraFailsTheCopySoonAndKeepsTheEarlierFile)
{
    FScopedTempFolder destination;
    const std::string earlier = "the complete download of yesterday";
    ASSERT_TRUE(destination.WriteFile("big.q7f", earlier));
    const FWideString target = Join(DiskURL(destination.GetPath()), u"/big.q7f");
    // Besides the old bytes, this checks that the folder holds one entry, so a temporary file left
    // by a failed copy is noticed under any name.
    const auto expectEarlierFileOnly = [&] {
        std::string bytes;
        EXPECT_TRUE(destination.ReadFile("big.q7f", bytes));
        EXPECT_EQ(bytes, earlier);
        EXPECT_EQ(FolderEntries(destination.GetPath()), std::vector<std::string>{"big.q7f"});
    };

    // Busy from the start: the camera cannot describe the file, so it is not opened.
    SimCamera::Options busy;
    // More than a thousand million busy answers, which no wait in the test outlasts.
    busy.m_iSelectBusyPolls = 1 << 30;
    Attach(busy);
    m_pSim->AddFile("/cf/images/big.q7f", Pattern(300000, 3));
    {
        const double start = m_pClock->m_dNow;
        EXPECT_FALSE(Released<FIFile>(OpenFileURL(Url("/cf/images/big.q7f"), kFileRead)));
        EXPECT_LT(m_pClock->m_dNow - start, 10.0);
        expectEarlierFileOnly();
    }
    m_pSim.reset();

    // Silent once opened: the size query fails, and so does the copy, instead of making
    // an empty file and calling it done.
    Attach();
    m_pSim->AddFile("/cf/images/big.q7f", Pattern(300000, 3));
    {
        Released<FIFile> file(OpenFileURL(Url("/cf/images/big.q7f"), kFileRead));
        ASSERT_TRUE(file);
        auto* copyable = dynamic_cast<FCopyableFile*>(file.p);
        ASSERT_NE(copyable, nullptr);
        // Set after the open has succeeded, so that BeginCopy is the first call to meet the
        // silence.
        m_pSim->SetCommandStuck(true);
        // Starts at -1, so the 0 checked below shows that BeginCopy wrote the total even though it
        // failed.
        int total = -1;
        const double start = m_pClock->m_dNow;
        EXPECT_FALSE(copyable->BeginCopy(target, &total, 65536));
        EXPECT_EQ(total, 0);
        EXPECT_LT(m_pClock->m_dNow - start, 10.0);
        expectEarlierFileOnly();
        // Set back while the file is still held, so releasing it meets a camera that answers.
        m_pSim->SetCommandStuck(false);
    }
    m_pSim.reset();

    // Busy part-way: every command answers busy. The copy fails within seconds, not minutes.
    Attach();
    m_pSim->AddFile("/cf/images/big.q7f", Pattern(300000, 3));
    Released<FIFile> file(OpenFileURL(Url("/cf/images/big.q7f"), kFileRead));
    ASSERT_TRUE(file);
    auto* copyable = dynamic_cast<FCopyableFile*>(file.p);
    ASSERT_NE(copyable, nullptr);
    int total = 0;
    ASSERT_TRUE(copyable->BeginCopy(target, &total, 65536));
    EXPECT_EQ(total, 300000);
    // 65536 of the 300000 bytes have arrived at this point, so the failure that follows is truly
    // part-way.
    ASSERT_EQ(copyable->CopyChunk(65536), 65536);
    m_pSim->SetCommandStuck(true);
    const double start = m_pClock->m_dNow;
    // Which call throws is left open: a later chunk or EndCopy. What counts is that the sequence
    // cannot finish quietly.
    EXPECT_THROW(
        {
            while (copyable->CopyChunk(65536) > 0) {
            }
            copyable->EndCopy();
        },
        FExceptionFileRead);
    EXPECT_LT(m_pClock->m_dNow - start, 10.0);
    expectEarlierFileOnly();

    // Answering again, the same file copies whole over the earlier one.
    m_pSim->SetCommandStuck(false);
    // The same file object begins again without an EndCopy for the copy that failed. A new
    // BeginCopy starts from the first byte: four chunks of 65536 and a last one of 37856 make
    // 300000.
    ASSERT_TRUE(copyable->BeginCopy(target, &total, 65536));
    while (copyable->CopyChunk(65536) > 0) {
    }
    copyable->EndCopy();
    std::string bytes;
    ASSERT_TRUE(destination.ReadFile("big.q7f", bytes));
    const Bytes expected = Pattern(300000, 3);
    EXPECT_TRUE(Bytes(bytes.begin(), bytes.end()) == expected);
}

TEST_F(StorageTest, UnplugDuringACopyLeavesNoPartialFile)
{
    Attach();
    const Bytes data = Pattern(500000, 9);
    m_pSim->AddFile("/cf/images/big.q7f", data);
    FScopedTempFolder destination;
    Released<FIFile> file(OpenFileURL(Url("/cf/images/big.q7f"), kFileRead));
    ASSERT_TRUE(file);
    auto* copyable = dynamic_cast<FCopyableFile*>(file.p);
    ASSERT_NE(copyable, nullptr);
    int total = 0;
    ASSERT_TRUE(copyable->BeginCopy(Join(DiskURL(destination.GetPath()), u"/big.q7f"), &total, 65536));
    ASSERT_EQ(copyable->CopyChunk(65536), 65536);
    m_pSim->Unplug();
    // A try block instead of EXPECT_THROW, because the message is examined as well. Leaving the
    // loop normally would mean that a short copy passed for a whole one.
    try {
        while (copyable->CopyChunk(65536) > 0) {
        }
        FAIL() << "the copy ended as if complete";
    } catch (const FExceptionFileRead& e) {
        EXPECT_NE(std::string(e.GetMessage()).find("stopped answering"), std::string::npos);
    }
    std::string partial;
    EXPECT_FALSE(destination.ReadFile("big.q7f", partial)) << "no partial file stays behind";

    // Unplugged, the next open reports it; plugged back in, the camera is reached again.
    m_pSim->Plug();
    // Reading from a newly opened file shows that the replugged camera is found, although the
    // object from the failed copy is still held.
    Released<FIFile> again(OpenFileURL(Url("/cf/images/big.q7f"), kFileRead));
    ASSERT_TRUE(again);
    Bytes head(16);
    EXPECT_EQ(again->Read(head.data(), 16), 16);
    EXPECT_EQ(head, Bytes(data.begin(), data.begin() + 16));
}

// Two threads read different files from one camera at the same time. The patterns have different
// seeds, so bytes delivered to the wrong reader show up as a mismatch.
TEST_F(StorageTest, ThreadsReadingAtOnceGetTheirOwnBytes)
{
    Attach();
    const Bytes first = Pattern(150000, 1);
    const Bytes second = Pattern(150000, 2);
    m_pSim->AddFile("/cf/images/a", first);
    m_pSim->AddFile("/cf/images/b", second);
    // Failures are counted in an atomic and judged after the joins. The file is opened anew in
    // each of the 20 rounds, so opening and closing overlap with the other thread's reads too.
    auto reader = [&](const char* path, const Bytes& expected, std::atomic<int>& wrong) {
        for (int round = 0; round < 20; ++round) {
            Released<FIFile> file(OpenFileURL(Url(path), kFileRead));
            Bytes out(expected.size());
            try {
                if (!file ||
                    file->Read(out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()) ||
                    out != expected)
                    ++wrong;
            } catch (const FException&) {
                ++wrong;
            }
        }
    };
    std::atomic<int> wrong{0};
    // std::thread copies its arguments, so the pattern and the counter are passed through
    // reference wrappers.
    std::thread a(reader, "/cf/images/a", std::cref(first), std::ref(wrong));
    std::thread b(reader, "/cf/images/b", std::cref(second), std::ref(wrong));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m_pSim->TransfersOpen(), 0);
}

TEST_F(StorageTest, CameraSuppliedNamesAreUntrusted)
{
    Attach();
    m_pSim->SetListingOverride("/cf/images/good.q7f\t5\t0\t\n"
                               "/cf/images/..\t5\t0\t\n"
                               "/cf/images/.\t5\t0\tD\n"
                               "/etc/passwd\t5\t0\t\n"
                               "/cf/images/../../x\t5\t0\t\n"
                               "/cf/images/sub/deep\t5\t0\t\n"
                               "/cf/images/a\rb\t5\t0\t\n"
                               "/cf/images/back\\slash\t5\t0\t\n"
                               "/cf/images/\xff\xfe.q7f\t5\t0\t\n"
                               "/cf/images/dir\t0\t0\tD\n"
                               "/cf/images/cut.q7f\t5");
    FWideString name;
    Released<FIFolder> folder(OpenFolderURL(Url("/cf/images"), name, false));
    ASSERT_TRUE(folder);
    std::vector<FWideString> files;
    folder->ListFiles(files);
    std::vector<std::string> listed;
    for (const FWideString& n : files)
        listed.push_back(U8(n));
    // Dropped are the dot names, paths outside the folder or deeper than one level, and names with
    // a carriage return or a backslash. The last line has no newline: it may have been cut off,
    // and its 5 could be the start of a longer number, so it is dropped as well. Bytes that are
    // not UTF-8 are no reason to drop a name.
    EXPECT_EQ(listed, std::vector<std::string>({"good.q7f", "\xff\xfe.q7f"}));
    std::vector<FWideString> folders;
    folder->ListFolders(folders);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(U8(folders[0]), "/dir");

    // A name that is not UTF-8 keeps its bytes, and its copy lands inside the destination.
    m_pSim->AddFile("/cf/images/\xff\xfe.q7f", Pattern(5, 1));
    FScopedTempFolder destination;
    FWideString escaped;
    // The listed name is opened as it stands, through its folder, but is escaped before it becomes
    // part of the destination URL.
    EscapeURLChars(files[1], escaped);
    Released<FIFile> file(folder->OpenFile(files[1], kFileRead));
    ASSERT_TRUE(file);
    auto* copyable = dynamic_cast<FCopyableFile*>(file.p);
    // The caller need not ask for the size: BeginCopy accepts null in place of the total.
    ASSERT_TRUE(
        copyable->BeginCopy(Join(Join(DiskURL(destination.GetPath()), u"/"), escaped), nullptr, 4096));
    while (copyable->CopyChunk(4096) > 0) {
    }
    copyable->EndCopy();
    std::string copied;
    // Looked up by the raw bytes, which shows that the escaping was undone on the way to the disk.
    EXPECT_TRUE(destination.ReadFile("\xff\xfe.q7f", copied));
    EXPECT_EQ(copied.size(), 5u);
}

// A download asks the listing about image after image of one folder: one listing serves them
// all, and another is read for an image it does not name, or when a fresh one is asked for.
TEST_F(StorageTest, ListedSizesComeFromOneListingUntilAFreshOneIsAsked)
{
    Attach();
    m_pSim->AddFile("/cf/images/a.q7f", Pattern(300, 1));
    m_pSim->AddFile("/cf/images/b.q7f", Pattern(400, 2));
    Released<FIFile> a(OpenFileURL(Url("/cf/images/a.q7f"), kFileRead));
    Released<FIFile> b(OpenFileURL(Url("/cf/images/b.q7f"), kFileRead));
    ASSERT_TRUE(a && b);
    const int before = m_pSim->Listings();
    uint64_t size = 0;
    ASSERT_TRUE(a->GetListedSize(size, true));
    EXPECT_EQ(size, 300u);
    ASSERT_TRUE(b->GetListedSize(size, false));
    EXPECT_EQ(size, 400u);
    // What one fresh listing adds to the counter is measured rather than assumed, and the later
    // checks are multiples of it.
    const int one = m_pSim->Listings() - before;
    // Replaces b on the camera with 50 bytes, while the kept listing still says 400. That makes it
    // visible which of the two an answer came from.
    m_pSim->AddFile("/cf/images/b.q7f", Pattern(50, 2));
    ASSERT_TRUE(b->GetListedSize(size, false));
    EXPECT_EQ(size, 400u) << "the listing kept";
    EXPECT_EQ(m_pSim->Listings() - before, one);
    ASSERT_TRUE(b->GetListedSize(size, true));
    EXPECT_EQ(size, 50u);
    m_pSim->AddFile("/cf/images/c.q7f", Pattern(60, 3));
    Released<FIFile> c(OpenFileURL(Url("/cf/images/c.q7f"), kFileRead));
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->GetListedSize(size, false));
    EXPECT_EQ(size, 60u);
    // Three listings in all: the first fresh one, the fresh one that found 50, and one because c
    // was not named in the listing kept.
    EXPECT_EQ(m_pSim->Listings() - before, 3 * one);
    // A listing that does not name the file, or gives it no byte count, answers nothing.
    m_pSim->SetListingOverride("/cf/images/a.q7f\tlots\t0\t\n");
    // "lots" is no byte count, so the file is named but has no size; b is not named at all.
    EXPECT_FALSE(a->GetListedSize(size, true));
    EXPECT_FALSE(b->GetListedSize(size, false));
}

// A listing asked for as such names the folder's files as the camera lists them now, none for
// a card emptied, and is no answer, not an empty folder, once the camera stops answering.
TEST_F(StorageTest, AFolderListedAnewTellsAnEmptyCardFromASilentCamera)
{
    Attach();
    m_pSim->AddFile("/cf/images/a.q7f", Pattern(300, 1));
    m_pSim->AddFile("/cf/images/b.q7f", Pattern(400, 2));
    FWideString path;
    // Finds the class registered for the scheme and fills path with the form its own calls take,
    // which lets the test reach ListFilesAnew on the class itself.
    auto* camera = dynamic_cast<FSCCamera*>(FindStorageClass(Url("/cf/images"), path));
    ASSERT_NE(camera, nullptr);
    std::vector<FWideString> files;
    ASSERT_TRUE(camera->ListFilesAnew(path, files));
    EXPECT_EQ(files, (std::vector<FWideString>{u"a.q7f", u"b.q7f"}));
    // Kept listings say nothing of files taken off by other means: the next is read anew.
    m_pSim->RemoveFile("/cf/images/a.q7f");
    ASSERT_TRUE(camera->ListFilesAnew(path, files));
    EXPECT_EQ(files, std::vector<FWideString>{u"b.q7f"});
    m_pSim->RemoveFile("/cf/images/b.q7f");
    ASSERT_TRUE(camera->ListFilesAnew(path, files));
    EXPECT_TRUE(files.empty());
    m_pSim->AddFile("/cf/images/c.q7f", Pattern(60, 3));
    m_pSim->Unplug();
    // An empty list alone does not tell the two cases apart; the return value does. The card now
    // holds c.q7f, so a true answer with no files would be wrong.
    EXPECT_FALSE(camera->ListFilesAnew(path, files));
    EXPECT_TRUE(files.empty());
}

// Only a whole byte count that a camera file can have is a listed size.
TEST(CameraListingTest, SizesAreWholeByteCountsOrNone)
{
    struct Case {
        const char* line;
        bool sized;
        uint64_t size;
    };
    // The limit is 32 bits: 4294967295 is still a size and 4294967296 is not. Zero is a real size,
    // while a sign, trailing letters or an empty field give none. Fields after the size may be
    // missing if the line is ended.
    const Case cases[] = {
        {"/cf/images/a.q7f\t200000\t0\t\n", true, 200000},
        {"/cf/images/a.q7f\t0\t0\t\n", true, 0},
        {"/cf/images/a.q7f\t4294967295\t0\tL\n", true, 4294967295u},
        {"/cf/images/a.q7f\t77\n", true, 77},
        {"/cf/images/a.q7f\t4294967296\t0\t\n", false, 0},
        {"/cf/images/a.q7f\t-5\t0\t\n", false, 0},
        {"/cf/images/a.q7f\t12x\t0\t\n", false, 0},
        {"/cf/images/a.q7f\t\t0\t\n", false, 0},
    };
    for (const Case& c : cases) {
        const std::vector<CameraListingEntry> entries = ParseCameraListingEntries(c.line, "/cf/images");
        // A line whose size cannot be used still names its file, so there is one entry in each
        // case.
        ASSERT_EQ(entries.size(), 1u) << c.line;
        EXPECT_EQ(entries[0].name, "a.q7f");
        EXPECT_EQ(entries[0].sized, c.sized) << c.line;
        // For a line without a usable size the value is left open: the entry is compared with
        // itself.
        EXPECT_EQ(entries[0].size, c.sized ? c.size : entries[0].size) << c.line;
    }
}

// Each line holds at least 77 characters of path, so 3000 of them pass 231000 bytes and the
// listing has to be put together from several reads.
TEST_F(StorageTest, ListingLargerThanOneReadComesBackWhole)
{
    Attach();
    constexpr int kFiles = 3000;
    const std::string longName(60, 'n');
    for (int i = 0; i < kFiles; ++i)
        m_pSim->AddFile("/cf/images/" + longName + std::to_string(100000 + i), {1});
    FWideString name;
    Released<FIFolder> folder(OpenFolderURL(Url("/cf/images"), name, false));
    ASSERT_TRUE(folder);
    std::vector<FWideString> files;
    folder->ListFiles(files);
    ASSERT_EQ(files.size(), static_cast<size_t>(kFiles)) << "the listing is well over 128000 bytes";
    // Starting the numbers at 100000 keeps them all six digits long, so the last name listed is
    // the one ending in 102999. A listing cut short would end earlier.
    EXPECT_EQ(U8(files.back()), longName + std::to_string(100000 + kFiles - 1));
}

} // namespace

// A card being read is asked about every image (a header read looks for an unfinished update
// beside each): the virtual camera, which lists its folder as a camera does, is asked for a
// listing once per change of the card, however many images are asked about, and our own
// deletes keep the listing rather than call for another.
TEST_F(StorageTest, AVirtualCardIsListedOncePerChangeNotPerImage)
{
    constexpr int kImages = 300;
    // Parents come before children, since mkdir does not create missing ones.
    for (const char* folder : {"dev", "cf", "cf/images"})
        ASSERT_EQ(::mkdir(m_virtual.Join(folder).c_str(), 0755), 0);
    // Writes the card's state as two words, size and free KiB. Changing the free figure is how the
    // test tells the class that the card has changed.
    const auto writeState = [&](uint32_t freeKiB) {
        const Bytes words = SimCameraRig::Words({1000000, freeKiB});
        return m_virtual.WriteFile("dev/CF", std::string(words.begin(), words.end()));
    };
    ASSERT_TRUE(writeState(400000));
    ASSERT_TRUE(m_virtual.WriteFile("Connected", ""));
    const auto name = [](int i) { return "IMG_" + std::to_string(1000 + i) + ".q7f"; };
    for (int i = 0; i < kImages; ++i)
        ASSERT_TRUE(m_virtual.WriteFile("cf/images/" + name(i), "raw"));
    // "Connected" is already there when the object is constructed, and the folder named "none"
    // does not exist, so this is the virtual camera and not a redirect.
    FSCCamera camera(u"camera", UniqueMutexName().c_str(), m_virtual.Join("none"));
    FWideString escaped;
    EscapeURLChars(WideFromUtf8(kVirtualCameraName), escaped);
    const std::string top = U8(escaped);
    // The camera status object's poll: the card's state read through the class.
    const auto poll = [&] {
        FWideString unused;
        Released<FIFile> state(camera.OpenFile(WideFromUtf8(top + "/dev/CF"), kFileRead));
        ASSERT_TRUE(state);
        uint8_t words[8];
        ASSERT_EQ(state->ReadSome(words, 8), 8);
    };
    const auto exists = [&](const std::string& path, bool& isFolder) {
        return camera.Exists(WideFromUtf8(top + path), isFolder);
    };
    // The counters run for the whole process, so the test works with differences from here.
    const uint64_t listingsBefore = VirtualCamListingsMade();
    const uint64_t examinedBefore = VirtualCamEntriesExamined();
    poll();
    {
        FWideString unused;
        Released<FIFolder> folder(camera.OpenFolder(WideFromUtf8(top + "/cf/images"), unused, false));
        ASSERT_TRUE(folder);
        std::vector<FWideString> files;
        folder->ListFiles(files);
        ASSERT_EQ(files.size(), size_t(kImages));
    }
    // Starts true, so the first EXPECT_FALSE shows that Exists has set it.
    bool isFolder = true;
    for (int i = 0; i < kImages; ++i) {
        SCOPED_TRACE(name(i));
        ASSERT_TRUE(exists("/cf/images/" + name(i), isFolder));
        EXPECT_FALSE(isFolder);
        ASSERT_FALSE(exists("/cf/images/" + name(i) + ".undo", isFolder));
    }
    ASSERT_TRUE(exists("/cf/images", isFolder));
    EXPECT_TRUE(isFolder);
    // The 600 questions about images and their ".undo" names are answered from the listing that
    // ListFiles made. Asking whether "/cf/images" itself exists needs the listing of "/cf", which
    // is the second.
    EXPECT_EQ(VirtualCamListingsMade() - listingsBefore, 2u)
        << "the images' folder and its parent, once each";

    // The camera takes a picture: the card's state changes, and the next question lists the
    // folder once more.
    ASSERT_TRUE(m_virtual.WriteFile("cf/images/IMG_9999.q7f", "new"));
    ASSERT_TRUE(writeState(399000));
    // The changed state has to be read through the class before the question below; that reading
    // is what makes the kept listing out of date.
    poll();
    ASSERT_TRUE(exists("/cf/images/IMG_9999.q7f", isFolder));
    for (int i = 0; i < kImages; ++i)
        ASSERT_TRUE(exists("/cf/images/" + name(i), isFolder));
    EXPECT_EQ(VirtualCamListingsMade() - listingsBefore, 3u);

    // A download that deletes what it copied: the listing follows our own deletes, image after
    // image, until the card's state is next seen changed. That change cannot be told from one
    // the camera made meanwhile, so the folder is listed again, once.
    for (int i = 0; i < kImages / 2; ++i) {
        FWideString unused;
        Released<FIFolder> folder(camera.OpenFolder(WideFromUtf8(top + "/cf/images"), unused, false));
        ASSERT_TRUE(folder);
        ASSERT_TRUE(folder->DeleteFile(WideFromUtf8(name(i))));
        uint64_t size = 0;
        // Asks about an image from the other end, 299 down to 150 while 0 to 149 are deleted, so
        // the image asked about is still on the card.
        ASSERT_TRUE(camera.ListedSize(kVirtualCameraName, "/cf/images", name(kImages - 1 - i), false, size));
        // The length of "raw".
        EXPECT_EQ(size, 3u);
        ASSERT_FALSE(exists("/cf/images/" + name(i), isFolder));
        // The state file has not changed, so this poll must not throw the kept listing away.
        poll();
    }
    EXPECT_EQ(VirtualCamListingsMade() - listingsBefore, 3u);
    ASSERT_TRUE(m_virtual.WriteFile("cf/images/IMG_9998.q7f", "new"));
    // A new free figure, so the poll below sees a change and the picture added behind the class's
    // back is found.
    ASSERT_TRUE(writeState(390000));
    poll();
    for (int i = 0; i < kImages; ++i)
        EXPECT_EQ(exists("/cf/images/" + name(i), isFolder), i >= kImages / 2) << name(i);
    EXPECT_TRUE(exists("/cf/images/IMG_9998.q7f", isFolder)) << "taken while we deleted";
    EXPECT_EQ(VirtualCamListingsMade() - listingsBefore, 4u);

    // A change the card's state does not show (the virtual camera's state is a file of its
    // own) shows at the next listing asked for, as a refresh asks: it trusts nothing kept.
    ASSERT_EQ(::unlink(m_virtual.Join("cf/images/" + name(kImages - 1)).c_str()), 0);
    ASSERT_TRUE(m_virtual.WriteFile("cf/images/IMG_9997.q7f", "new"));
    {
        FWideString unused;
        Released<FIFolder> folder(camera.OpenFolder(WideFromUtf8(top + "/cf/images"), unused, false));
        ASSERT_TRUE(folder);
        std::vector<FWideString> files;
        folder->ListFiles(files);
        // 150 of the first images were left, plus IMG_9999 and IMG_9998. One image was then
        // removed and IMG_9997 added, so the count is still 152.
        EXPECT_EQ(files.size(), size_t(kImages / 2 + 2));
    }
    EXPECT_FALSE(exists("/cf/images/" + name(kImages - 1), isFolder));
    EXPECT_TRUE(exists("/cf/images/IMG_9997.q7f", isFolder));
    EXPECT_EQ(VirtualCamListingsMade() - listingsBefore, 5u);
    // The five listings cover roughly 300, 1, 301, 152 and 152 entries, some 900 together and well
    // under the limit of 1520. Walking the folder for each question would pass that limit within
    // six questions.
    EXPECT_LE(VirtualCamEntriesExamined() - examinedBefore, uint64_t(5 * kImages + 20));
}
