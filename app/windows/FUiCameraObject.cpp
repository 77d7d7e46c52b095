/*
 * Follows a connected camera's presence, power, card and clock while the slow device calls of
 * polls and clock requests run on a worker. priQueue submits a task, RunTask runs it there and
 * leaves its answer in the shared Link, and priTakeAnswers later runs that answer on the object's
 * side, where members change and events fire. A poll gathers a Reading, which the priApply methods
 * compare with the remembered state to decide what to announce. The start-up message has to come
 * first, since it registers the storage class, installs the device watcher and starts the first
 * poll.
 */
#include "FUiCameraObject.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "CamDevice.h"
#include "FDebugTrace.h"
#include "FDisplayThread.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FOsWallClock.h"
#include "FSCCamera.h"
#include "FUiManagerCreator.h"
#include "FWorkLanes.h"
#include "RelayEvent.h"
#include "StorageClassRegistry.h"

namespace
{

// A camera is looked at this often: every 30th tick of a timer that beat every 10 ms. Without
// one, only when one may have come, where every way a camera comes tells of it.
constexpr int kPollMs = 300;
// One KiB short of 2048 MiB (2048 * 1024 = 2097152), the last entry of the table below. Larger
// capacities are rounded to a power of two instead.
constexpr uint32_t kPowerOfTwoAbove = 2097151;
// Must stay in ascending order: the search in NominalCardCapacity stops at the first entry that is
// not too small.
constexpr uint32_t kCardSizesMiB[] = {0,   2,   4,   8,   16,  24,  32,  48,  64,  96,   128,
                                      160, 192, 224, 256, 320, 340, 384, 512, 640, 1024, 2048};

// Releases a storage object at the end of the scope.
template <typename T>
struct FHeld {
    T* object = nullptr;
    explicit FHeld(T* held) : object(held) {}
    ~FHeld()
    {
        if (object)
            object->Release();
    }
    // Two holders of one object would release it twice.
    FHeld(const FHeld&) = delete;
    FHeld& operator=(const FHeld&) = delete;
};

// Turns a thrown open error into null, so callers have a single failure case to test, and FHeld
// accepts that null.
FIFile* OpenQuietly(const FWideString& url, int mode)
{
    try {
        return OpenFileURL(url, mode);
    } catch (const FException&) {
        return nullptr;
    }
}

FIFolder* OpenFolderQuietly(const FWideString& url)
{
    try {
        FWideString fileName;
        return OpenFolderURL(url, fileName, false);
    } catch (const FException&) {
        return nullptr;
    }
}

} // namespace

uint32_t NominalCardCapacity(uint32_t kib)
{
    if (kib > kPowerOfTwoAbove) {
        // Counting in 64 bits matters: in 32 bits, doubling 2^31 would wrap to 0 and the loop
        // would never end.
        uint64_t lower = 1;
        while (lower * 2 <= kib)
            lower *= 2;
        const uint64_t upper = lower * 2;
        // The nearer power wins and a tie goes up. 3000000 lies 902848 above 2097152 and 1194304
        // below 4194304, so it gives 2097152, while 3145728 is exactly midway and gives 4194304.
        // Near the top of the range the upper power is 2^32, which does not fit the result and is
        // capped.
        const uint64_t nominal = (kib - lower < upper - kib) ? lower : upper;
        return nominal > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nominal);
    }
    const uint32_t m = kib / 1024;
    size_t index = 0;
    while (index < std::size(kCardSizesMiB) && kCardSizesMiB[index] < m)
        ++index;
    // m is at most 2047 here, so the entry 2048 always ends the search. The clamp would matter
    // only if the table ended lower.
    if (index == std::size(kCardSizesMiB))
        index = std::size(kCardSizesMiB) - 1;
    const uint32_t above = kCardSizesMiB[index];
    const uint32_t below = index > 0 ? kCardSizesMiB[index - 1] : 0;
    const uint32_t distAbove = above > m ? above - m : m - above;
    const uint32_t distBelow = m > below ? m - below : below - m;
    // Ties go to the smaller size. For 250000 KiB, m is 244, between 224 and 256; the distances
    // are 20 and 12, so the result is 256 * 1024 = 262144. For m = 3, both 2 and 4 are 1 away and
    // 2 is taken.
    return (distBelow <= distAbove ? below : above) * 1024;
}

// What the camera's jobs share with the object: their answers, taken as their ends are
// delivered, and whether one is inside a camera call, which the object's end waits out.
struct FUiCameraObject::Link {
    // Guards every member here except devicesChanged, which is atomic because the device watcher
    // sets it without taking the lock.
    std::mutex lock;
    std::condition_variable changed;
    // These closures use the object itself, so they are run only by priTakeAnswers and never by
    // the worker. Any left when the object ends are simply dropped with the Link.
    std::deque<std::function<void()>> answers;
    bool stop = false;
    bool calling = false;
    // Tasks queued so far and the newest one ended; tasks of the lane end in the order queued.
    uint64_t queued = 0;
    uint64_t ended = 0;
    // A camera may have come or gone since the last look began.
    std::atomic<bool> devicesChanged{false};
};

// What one poll read from the camera.
struct FUiCameraObject::Reading {
    bool connected = false;
    // Whether the cameras were counted, and what the count found but could not open.
    bool looked = false;
    CamRefusedDevice refused;
    FWideString rootURL;
    bool powerRead = false;
    uint32_t powerWord = 0;
    bool cardOpened = false;
    int cardGot = 0;
    uint8_t card[8] = {};
    // Asked on the first look: whether every way a camera can come tells of it.
    bool watchAsked = false;
    bool told = false;
    // When a transport wants the next look, in milliseconds; -1 for no such time.
    int lookAgainMs = -1;
};

namespace
{

using Link = FUiCameraObject::Link;
using Reading = FUiCameraObject::Reading;

FWideString DeviceURL(const FWideString& root, const char* name)
{
    FWideString url = root;
    url += name;
    return url;
}

uint32_t LittleEndianWord(const uint8_t* bytes)
{
    // The top byte is cast before its shift because a plain int would overflow into the sign bit
    // for values from 128 up. The bytes 00 02 00 00 give 512.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The card's state, its capacity and free space in KiB: the bytes read of it, at most 8, and
// whether its file opened.
int ReadCardState(const FWideString& root, uint8_t (&card)[8], bool& opened)
{
    FHeld<FIFile> file(OpenQuietly(DeviceURL(root, "/dev/CF"), kFileRead));
    opened = file.object != nullptr;
    int got = 0;
    if (!opened)
        return got;
    try {
        // One ReadSome may bring fewer bytes than asked, so reading goes on until 8 have come or
        // nothing more does. The caller has to check the count before using the bytes.
        while (got < 8) {
            const int n = file.object->ReadSome(card + got, 8 - got);
            if (n <= 0)
                break;
            got += n;
        }
    } catch (const FException&) {
        DebugTrace("Read CFCard status failed.\n");
        // Bytes that arrived before the failure are not counted, though opened stays true.
        got = 0;
    }
    return got;
}

bool CameraAnswers(const FWideString& root)
{
    FHeld<FIFolder> folder(OpenFolderQuietly(root));
    return folder.object != nullptr;
}

// Runs on the worker.
Reading ReadCamera(bool wasConnected, const FWideString& root, bool connectionOnly, bool watch)
{
    Reading r;
    if (watch) {
        // Kept apart from the answer so that later looks, which do not ask, leave the object's
        // m_bWatched as it was.
        r.watchAsked = true;
        r.told = CamWatchDevices();
    }
    if (wasConnected) {
        // A known camera is only asked whether its root still opens. The list of cameras is not
        // read again, so another camera cannot take its place while it answers.
        r.connected = CameraAnswers(root);
        if (r.connected)
            r.rootURL = root;
    } else {
        FHeld<FIFolder> list(OpenFolderQuietly(FWideString("camera://")));
        std::vector<FWideString> names;
        if (list.object) {
            try {
                list.object->ListFolders(names);
            } catch (const FException&) {
                names.clear();
            }
        }
        // Only the first camera listed is tried; any others are ignored for this look.
        if (!names.empty()) {
            FWideString url("camera://");
            url += names.front();
            FHeld<FIFolder> camera(OpenFolderQuietly(url));
            r.connected = camera.object != nullptr;
            if (r.connected)
                r.rootURL = url;
        }
        // Set only when cameras were counted. A check of an already connected camera leaves
        // refused at its default, and priApplyRefusal must not take that for news.
        r.looked = true;
        r.refused = CamDevRefused();
        r.lookAgainMs = CamDevLookAgainMs();
    }
    if (!r.connected || connectionOnly)
        return r;
    {
        uint8_t bytes[4] = {};
        FHeld<FIFile> file(OpenQuietly(DeviceURL(r.rootURL, "/dev/Battery"), kFileRead));
        if (file.object) {
            try {
                file.object->Read(bytes, 4);
                // Reached only if Read did not throw, so a failed read leaves powerRead false and
                // the last known power stands.
                r.powerRead = true;
                r.powerWord = LittleEndianWord(bytes);
            } catch (const FException&) {
                DebugTrace("Read camera battery failed.\n");
            }
        }
    }
    r.cardGot = ReadCardState(r.rootURL, r.card, r.cardOpened);
    return r;
}

// Runs `task` on the camera's worker and hands its answer to the object.
void RunTask(Link& link, uint64_t id, const std::function<std::function<void()>()>& task)
{
    {
        std::lock_guard guard(link.lock);
        // The object is going: no call may begin after its end stopped waiting.
        if (link.stop)
            return;
        // Set under the same lock that tested stop. The destructor therefore either sees this call
        // and waits for it, or has set stop first and the call never begins.
        link.calling = true;
    }
    std::function<void()> answer;
    try {
        answer = task();
    } catch (...) {
        // Swallowing the exception lets the code below clear calling and advance ended. Otherwise
        // the destructor would wait out its full limit for a call that is already over.
        DebugTrace("FUiCameraObject: a camera call failed\n");
    }
    std::lock_guard guard(link.lock);
    link.calling = false;
    if (answer)
        link.answers.push_back(std::move(answer));
    // The job's end handler in priQueue records the same id, so the maximum keeps either of them
    // from moving the count back.
    link.ended = std::max(link.ended, id);
    link.changed.notify_all();
}

} // namespace

FUiCameraObject::FUiCameraObject(const char* typeName) : FUiObject(typeName)
{
    // The pointers are kept and later fired without a null check, so every event has to be added
    // here.
    m_pOnConnected = AddEvent(FWideString("ON_CONNECTED"));
    m_pOnPowerType = AddEvent(FWideString("ON_POWER_TYPE"));
    m_pOnAcPower = AddEvent(FWideString("ON_AC_POWER"));
    m_pOnBatteryPower = AddEvent(FWideString("ON_BATTERY_POWER"));
    m_pOnCardPresent = AddEvent(FWideString("ON_CFCARD_PRESENT"));
    m_pOnGetCameraTime = AddEvent(FWideString("ON_GET_CAMERA_TIME"));
    m_pOnStorageChange = AddEvent(FWideString("ON_STORAGE_CHANGE"));
    m_pOnAccessDenied = AddEvent(FWideString("ON_ACCESS_DENIED"));
    m_pOnInUse = AddEvent(FWideString("ON_IN_USE"));
    m_pOnOpenFailed = AddEvent(FWideString("ON_OPEN_FAILED"));
}

FUiCameraObject::~FUiCameraObject()
{
    // The watcher goes first so that no new notices are asked for. The lanes then have to forget
    // the object before it is gone, because the jobs' end handlers hold a plain pointer to it.
    if (m_nWatcher != 0)
        CamRemoveDeviceWatcher(m_nWatcher);
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    bool calling = false;
    if (m_pLink) {
        std::unique_lock lock(m_pLink->lock);
        m_pLink->stop = true;
        if (m_pLink->calling)
            CheckDisplayThreadWait(FBlockingCall::kTimedWait, "~FUiCameraObject");
        // wait_for gives false if the call is still running when the limit passes, and so calling
        // becomes true only for a stalled camera.
        calling = !m_pLink->changed.wait_for(lock, kEndWait, [&] { return !m_pLink->calling; });
    }
    // The camera's link must outlive a call under way: a call that stalls past the wait keeps it.
    if (calling) {
        NoteWorkLeftRunning(
            "FUiCameraObject: a camera call is still under way; the camera's link is left to it");
        return;
    }
    try {
        // An exception leaving a destructor would end the program, so whatever the shutdown throws
        // stops here.
        CamLinkShutdown();
    } catch (...) {
    }
}

bool FUiCameraObject::AreCallsEnded() const
{
    if (!m_pLink)
        return true;
    std::lock_guard lock(m_pLink->lock);
    // Ids count up from 1 and ended holds the newest one finished, so reaching queued means no
    // task is left. The answers may still be waiting, which is what IsSettled tests as well.
    return m_pLink->ended >= m_pLink->queued;
}

bool FUiCameraObject::IsSettled() const
{
    if (!m_pLink)
        return true;
    std::lock_guard lock(m_pLink->lock);
    return m_pLink->ended >= m_pLink->queued && m_pLink->answers.empty();
}

bool FUiCameraObject::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

bool FUiCameraObject::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == FWideString("Post Creation Initialization")) {
        FWideString path;
        // Registers the camera class only if nothing handles the scheme yet, so a second object or
        // a repeated message does not add another.
        if (!FindStorageClass(FWideString("camera://"), path))
            RegisterCameraStorageClass();
        // Has to precede the first poll, which asks about device notices only when a watcher is
        // installed.
        priWatch();
        priPoll(false, false);
        return true;
    }
    if (message == FWideString("SetTime")) {
        if (m_bConnected)
            priSetTime();
        return true;
    }
    if (message == FWideString("GetTime")) {
        if (m_bConnected)
            priGetTime();
        return true;
    }
    // Without a device wait the poll is merely queued, so the reply is the state last seen. With
    // one, a fresh answer is used if it comes in time.
    if (message == FWideString("IsCameraConnected")) {
        if (!data)
            return false;
        // A camera that does not answer in time counts as it was last seen.
        priPoll(false, true);
        *static_cast<bool*>(data) = m_bConnected;
        return true;
    }
    return false;
}

void FUiCameraObject::Tick(int elapsedMs)
{
    // Capped at the period so that GetNextTickMs never computes a negative wait. With 290 counted,
    // a tick of 50 gives 300 and a poll is due. A negative elapsed time counts as 0.
    m_iSincePollMs = std::min(m_iSincePollMs + std::max(elapsedMs, 0), kPollMs);
    bool due = priPolls() && m_iSincePollMs >= kPollMs;
    if (m_iLookAgainMs >= 0) {
        // Stops at 0 because -1 means that no look is wanted: with 120 left, a tick of 150 gives 0
        // and makes the poll due.
        m_iLookAgainMs = std::max(0, m_iLookAgainMs - std::max(elapsedMs, 0));
        due = due || m_iLookAgainMs == 0;
    }
    // A notice during a look waits for its answer: the look may have counted before it.
    if (m_pLink && !m_bPollPending && m_pLink->devicesChanged.exchange(false))
        due = true;
    if (!due)
        return;
    // One look serves every reason for being due, so both timers restart. Its answer sets the next
    // wanted time again.
    m_iLookAgainMs = -1;
    m_iSincePollMs = 0;
    priPoll(true, false);
}

int FUiCameraObject::GetNextTickMs()
{
    // Only peeks at the flag; Tick clears it. While a poll is pending Tick would not act on the
    // notice, and returning 0 then would make the loop spin.
    if (m_pLink && !m_bPollPending && m_pLink->devicesChanged.load())
        return 0;
    const int soonest = priPolls() ? kPollMs - m_iSincePollMs : kNoTickDue;
    return m_iLookAgainMs >= 0 ? std::min(soonest, m_iLookAgainMs) : soonest;
}

// m_bWatched starts false, so the object polls at least until its first look has answered.
bool FUiCameraObject::priPolls() const
{
    // A camera's power and card tell nothing of their changes.
    return m_bConnected || !m_bWatched;
}

void FUiCameraObject::priWatch()
{
    if (m_nWatcher != 0)
        return;
    // The watcher's callback copies this pointer, so the Link must exist before the callback is
    // made.
    if (!m_pLink)
        m_pLink = std::make_shared<Link>();
    // Only noted here: the loop, woken, ticks the object, which looks.
    m_nWatcher = CamAddDeviceWatcher([link = m_pLink] {
        // The callback holds the Link and not the object, so a late notice still writes to live
        // memory. The flag is set before the wake, so the woken loop finds it.
        link->devicesChanged.store(true);
        WakeWorkLanesLoop();
    });
}

uint64_t FUiCameraObject::priQueue(std::function<std::function<void()>()> task)
{
    FWorkLanes* lanes = GetWorkLanes();
    // The 0 returned here is never a real id. priWaitFor ignores it and priPoll does not mark a
    // poll as pending, so a later tick can try again.
    if (!lanes) {
        DebugTrace("FUiCameraObject: no worker to talk to the camera\n");
        return 0;
    }
    if (!m_pLink)
        m_pLink = std::make_shared<Link>();
    uint64_t id = 0;
    {
        std::lock_guard lock(m_pLink->lock);
        id = ++m_pLink->queued;
    }
    // The job's end brings its answer, and settles a task that never ran.
    lanes->Submit(
        FWorkKind::kCamera, FWorkLanes::Key{this, 0}, FLanePolicy::kQueue,
        [link = m_pLink, id, task = std::move(task)](const FWorkToken&) { RunTask(*link, id, task); },
        [this, id](const FWorkOutcome&) {
            {
                // RunTask has usually recorded the id already. For a task that was skipped, this
                // keeps AreCallsEnded from staying false and a waiter from sitting out its
                // deadline.
                std::lock_guard lock(m_pLink->lock);
                m_pLink->ended = std::max(m_pLink->ended, id);
                m_pLink->changed.notify_all();
            }
            // Called after the lock is released, because priTakeAnswers takes the same mutex,
            // which is not recursive.
            priTakeAnswers();
        });
    return id;
}

void FUiCameraObject::priWaitFor(uint64_t id)
{
    // With the default wait of zero this returns at once and leaves the answers to the job's end
    // handler.
    if (!m_pLink || id == 0 || m_DeviceWait.count() <= 0)
        return;
    {
        const auto deadline = std::chrono::steady_clock::now() + m_DeviceWait;
        std::unique_lock lock(m_pLink->lock);
        if (m_pLink->ended < id)
            CheckDisplayThreadWait(FBlockingCall::kTimedWait, "FUiCameraObject's device wait");
        // Running out of time is no error: whatever answers have come are taken below, and a late
        // one follows with its job's end.
        m_pLink->changed.wait_until(lock, deadline, [&] { return m_pLink->ended >= id; });
    }
    priTakeAnswers();
}

void FUiCameraObject::priTakeAnswers()
{
    if (!m_pLink)
        return;
    for (;;) {
        std::function<void()> answer;
        {
            std::lock_guard lock(m_pLink->lock);
            if (m_pLink->answers.empty())
                return;
            // Taken off the queue and run without the lock, since an answer fires events whose
            // handlers may queue another task or take answers themselves. Having been removed
            // first, it cannot run twice.
            answer = std::move(m_pLink->answers.front());
            m_pLink->answers.pop_front();
        }
        answer();
    }
}

// Connection, then power and card; at start the card comes before the power.
void FUiCameraObject::priPoll(bool powerFirst, bool connectionOnly)
{
    // A camera still busy with the last poll is not asked again.
    if (m_bPollPending) {
        priWaitFor(m_nPollTask);
        return;
    }
    // The worker gets copies of the state, as the members may change on the object's side while it
    // runs.
    const bool wasConnected = m_bConnected;
    const FWideString root = m_usRootURL;
    // The flag is spent only once a watcher exists, so exactly one poll asks whether notices cover
    // every way a camera comes.
    const bool watch = m_nWatcher != 0 && !std::exchange(m_bWatchAsked, true);
    m_nPollTask =
        priQueue([this, wasConnected, root, powerFirst, connectionOnly, watch]() -> std::function<void()> {
            // This outer function runs on the worker and only passes the object pointer along. The
            // inner one is the answer, and it alone touches members.
            auto reading = std::make_shared<Reading>(ReadCamera(wasConnected, root, connectionOnly, watch));
            return [this, reading, powerFirst, connectionOnly] {
                // Cleared before any event fires, so a handler that asks for the connection can
                // start a new poll.
                m_bPollPending = false;
                if (reading->watchAsked)
                    m_bWatched = reading->told;
                m_iLookAgainMs = reading->lookAgainMs;
                // Comes first because the power and card steps test the m_bConnected that it
                // updates.
                priApplyConnection(*reading);
                priApplyRefusal(*reading);
                if (connectionOnly)
                    return;
                if (powerFirst) {
                    priApplyPower(*reading);
                    priApplyCard(*reading);
                } else {
                    priApplyCard(*reading);
                    priApplyPower(*reading);
                }
            };
        });
    // Set before the wait, during which the answer may clear it. In the other order it would stay
    // true after the answer had run, and no further poll would ever be queued.
    m_bPollPending = m_nPollTask != 0;
    priWaitFor(m_nPollTask);
}

void FUiCameraObject::priApplyConnection(const Reading& reading)
{
    if (m_bConnected && !reading.connected) {
        m_bConnected = false;
        m_usRootURL = FWideString();
        m_pOnConnected->Fire(nullptr);
        m_pOnCardPresent->Fire(nullptr);
    } else if (!m_bConnected && reading.connected) {
        // The state changes before the event fires, so a handler that queries the object sees the
        // new connection. The event carries the root URL for a camera that came and null for one
        // that went.
        m_bConnected = true;
        m_usRootURL = reading.rootURL;
        m_pOnConnected->Fire(&m_usRootURL);
    }
}

// Once for each camera found but not opened: polls that find the same one again say
// nothing, while one plugged in again, or refused for another reason, is news.
void FUiCameraObject::priApplyRefusal(const Reading& reading)
{
    if (!reading.looked || reading.refused == m_LastRefused)
        return;
    // A look that finds nothing refused is stored too. That is how the same camera, removed and
    // refused again later, counts as different and is told of again.
    m_LastRefused = reading.refused;
    switch (m_LastRefused.m_reason) {
    case CamRefusal::AccessDenied:
        m_pOnAccessDenied->Fire(nullptr);
        break;
    case CamRefusal::Busy:
        m_pOnInUse->Fire(nullptr);
        break;
    case CamRefusal::Failed:
        m_pOnOpenFailed->Fire(nullptr);
        break;
    case CamRefusal::None:
        break;
    }
}

void FUiCameraObject::priApplyPower(const Reading& reading)
{
    if (!m_bConnected || !reading.powerRead)
        return;
    const uint32_t word = reading.powerWord;
    if (word == 0)
        return;
    // Either of the two masked bits means external power: a word of 0x80 gives type 1, while 0x01
    // gives 0.
    const int type = (word & 0x88) ? 1 : 0;
    if (type == 1)
        m_pOnAcPower->Fire(nullptr);
    else
        m_pOnBatteryPower->Fire(nullptr);
    // The two events above repeat with every reading, but this one fires only on a change. The
    // type starts at 0, so a first battery reading does not fire it.
    if (type != m_iPowerType) {
        m_iPowerType = type;
        m_pOnPowerType->Fire(&m_iPowerType);
    }
}

void FUiCameraObject::priApplyCard(const Reading& reading)
{
    if (!m_bConnected) {
        // Announces the loss of the card together with the camera, once, since clearing
        // m_bCardKnown keeps later polls quiet.
        if (m_bCardKnown) {
            m_bCardKnown = false;
            m_uCardCapacity = m_uCardFree = 0;
            m_iCardUsed = 0;
            m_pOnCardPresent->Fire(nullptr);
            m_pOnStorageChange->Fire(&m_iCardUsed);
        }
        return;
    }
    // A card file that did not open or came up short says nothing certain, so the last known state
    // stands.
    if (!reading.cardOpened || reading.cardGot < 8)
        return;
    const uint32_t capacity = LittleEndianWord(reading.card);
    const uint32_t free = LittleEndianWord(reading.card + 4);
    // Fires for a new card or a changed free space. With capacity 250000 and free 100000, a new
    // card is announced as 262144 nominal, followed by 150000 used.
    if (capacity > 0 && (!m_bCardKnown || free != m_uCardFree)) {
        m_uCardCapacity = capacity;
        if (!m_bCardKnown) {
            int nominal = static_cast<int>(std::min<uint32_t>(NominalCardCapacity(capacity), INT32_MAX));
            m_pOnCardPresent->Fire(&nominal);
        }
        // Free space reported above the capacity counts as nothing used, where a plain unsigned
        // subtraction would wrap to a huge number.
        const uint32_t used = capacity > free ? capacity - free : 0;
        m_iCardUsed = static_cast<int32_t>(std::min<uint32_t>(used, INT32_MAX));
        m_bCardKnown = true;
        m_uCardFree = free;
        m_pOnStorageChange->Fire(&m_iCardUsed);
        return;
    }
    // A capacity of 0 means the card was taken out. This is told only if a card was known, so an
    // empty slot stays quiet.
    if (m_bCardKnown && capacity == 0) {
        m_uCardFree = free;
        m_bCardKnown = false;
        m_uCardCapacity = 0;
        m_iCardUsed = 0;
        m_pOnCardPresent->Fire(nullptr);
        m_pOnStorageChange->Fire(&m_iCardUsed);
    }
}

void FUiCameraObject::priSetTime()
{
    const int64_t now = GetOsCalendarTime();
    // The camera is given local time: the system's time plus the offset that applies at that
    // moment, cut to the 32 bits its file takes.
    const int64_t local = now + GetOsLocalTimeOffset(now);
    const uint32_t word = static_cast<uint32_t>(local);
    const FWideString url = DeviceURL(m_usRootURL, "/dev/Time");
    priWaitFor(priQueue([url, word]() -> std::function<void()> {
        // Lowest byte first, the order LittleEndianWord reads back: 0x01020304 is written as 04 03
        // 02 01. The job holds only copies of the URL and the word, and needs nothing from the
        // object.
        const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
        FHeld<FIFile> file(OpenQuietly(url, kFileWrite));
        if (!file.object)
            return {};
        try {
            file.object->Write(bytes, 4);
        } catch (const FException&) {
            DebugTrace("Write camera time failed.\n");
        }
        return {};
    }));
}

void FUiCameraObject::priGetTime()
{
    const FWideString url = DeviceURL(m_usRootURL, "/dev/Time");
    priWaitFor(priQueue([this, url]() -> std::function<void()> {
        uint8_t bytes[4] = {};
        {
            FHeld<FIFile> file(OpenQuietly(url, kFileRead));
            // An empty answer is not queued by RunTask, so when the file cannot be opened or read
            // no event fires and the last time stays.
            if (!file.object)
                return {};
            try {
                file.object->Read(bytes, 4);
            } catch (const FException&) {
                DebugTrace("Read camera time failed.\n");
                return {};
            }
        }
        // Passed on as the camera holds it; the local offset that priSetTime added is not taken
        // off again.
        const int32_t time = static_cast<int32_t>(LittleEndianWord(bytes));
        return [this, time] {
            m_iCameraTime = time;
            m_pOnGetCameraTime->Fire(&m_iCameraTime);
        };
    }));
}

ECameraLook LookAtCamera(const FWideString& root)
{
    if (!CameraAnswers(root))
        return ECameraLook::kGone;
    uint8_t card[8] = {};
    bool opened = false;
    const int got = ReadCardState(root, card, opened);
    // The capacity sits in the first four bytes, so four are enough. A card state that cannot be
    // read counts as kThere, because only a capacity actually read as 0 proves that there is no
    // card.
    return got >= 4 && LittleEndianWord(card) == 0 ? ECameraLook::kNoCard : ECameraLook::kThere;
}

ECameraImage LookForImageOnCamera(const FWideString& folderURL, const FWideString& name)
{
    FWideString path;
    // The cast gives null both when no storage class matches the URL and when the match is not a
    // camera. Either way the result is kUnanswered, so nothing is concluded about the image.
    auto* camera = dynamic_cast<FSCCamera*>(FindStorageClass(folderURL, path));
    return camera ? camera->LookForFileAnew(path, name) : ECameraImage::kUnanswered;
}

bool RegisterCameraObject(FIUiObjectFactory* factory)
{
    return RegisterUiManager<FUiCameraObject>(factory, "CAMERA_OBJECT");
}
