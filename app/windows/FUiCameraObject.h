#pragma once

// CAMERA_OBJECT: watches the connected camera (presence, power, card) by polling its
// device files, and reads and sets its clock. Without a camera it looks for one when a notice
// says one may have come, where every way a camera comes tells of it, and polls otherwise. Every call to the
// camera is a job of the camera's work-lane worker, run in the order asked, and its answer is taken when the
// job's end is delivered, on a later pass: a camera that stalls never holds a window, and what a message or a
// tick shows never depends on how soon the worker ran. A camera that is plugged in but cannot be opened is
// told of once, with the reason.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "CamDevice.h"
#include "FSCCamera.h"
#include "FUiObject.h"
#include "FWideString.h"

class FIUiObjectFactory;

class FUiCameraObject : public FUiObject
{
public:
    explicit FUiCameraObject(const char* typeName);
    ~FUiCameraObject() override;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    bool IsConnected() const { return m_bConnected; }
    const FWideString& GetRootURL() const { return m_usRootURL; }
    int32_t GetCardUsed() const { return m_iCardUsed; }
    // How long a tick or a message waits for the camera's answer, then takes it at once; with
    // none (the default) answers come with a later pass. Tests that drive the object by hand
    // wait, to see each answer follow its message; the display thread never may.
    void SetDeviceWait(std::chrono::milliseconds wait) { m_DeviceWait = wait; }
    static constexpr std::chrono::milliseconds kDefaultDeviceWait{0};
    // Every call asked of the camera has ended: its answer comes with the next delivery.
    bool AreCallsEnded() const;
    // Every call asked of the camera has ended and its answer was taken.
    bool IsSettled() const;
    // How long the object's end waits for a camera call under way.
    static constexpr std::chrono::milliseconds kEndWait{5000};

    struct Link;
    struct Reading;

private:
    // Queues `task` as a job of the camera's worker; its answer runs here on a tick. Zero when
    // there is no worker.
    uint64_t priQueue(std::function<std::function<void()>()> task);
    // With a device wait: waits at most that long for task `id` to end, then runs the answers in.
    void priWaitFor(uint64_t id);
    void priTakeAnswers();
    void priPoll(bool powerFirst, bool connectionOnly);
    // Whether the camera is looked at every poll period, rather than when it may have come.
    bool priPolls() const;
    void priWatch();
    void priApplyConnection(const Reading& reading);
    void priApplyRefusal(const Reading& reading);
    void priApplyPower(const Reading& reading);
    void priApplyCard(const Reading& reading);
    void priSetTime();
    void priGetTime();

    std::shared_ptr<Link> m_pLink;
    std::chrono::milliseconds m_DeviceWait = kDefaultDeviceWait;
    bool m_bPollPending = false;
    uint64_t m_nPollTask = 0;

    bool m_bConnected = false;
    bool m_bCardKnown = false;
    int32_t m_iCameraTime = 0;
    int m_iPowerType = 0;
    uint32_t m_uCardCapacity = 0;
    uint32_t m_uCardFree = 0;
    int32_t m_iCardUsed = 0;
    int m_iSincePollMs = 0;
    // The notices of cameras coming and going, and whether every way a camera comes tells.
    uint64_t m_nWatcher = 0;
    bool m_bWatchAsked = false;
    bool m_bWatched = false;
    // What is left until a transport wants the next look; -1 for no such time.
    int m_iLookAgainMs = -1;
    FWideString m_usRootURL;
    // The refused camera last told of, kept while polls find it again.
    CamRefusedDevice m_LastRefused;

    RelayEvent* m_pOnConnected = nullptr;
    RelayEvent* m_pOnPowerType = nullptr;
    RelayEvent* m_pOnAcPower = nullptr;
    RelayEvent* m_pOnBatteryPower = nullptr;
    RelayEvent* m_pOnCardPresent = nullptr;
    RelayEvent* m_pOnGetCameraTime = nullptr;
    RelayEvent* m_pOnStorageChange = nullptr;
    RelayEvent* m_pOnAccessDenied = nullptr;
    RelayEvent* m_pOnInUse = nullptr;
    RelayEvent* m_pOnOpenFailed = nullptr;
};

// The card's nominal size in KiB for a capacity of `kib` KiB.
uint32_t NominalCardCapacity(uint32_t kib);

// What a look at the camera whose root URL is `root` finds: there with a card, gone, or there
// without a card (its card state says a capacity of 0). Talks to the camera: a camera
// worker's call.
enum class ECameraLook { kThere, kGone, kNoCard };
ECameraLook LookAtCamera(const FWideString& root);
// Whether the camera's folder at `folderURL` lists `name`: a listing without it, none at all
// included, says the image was taken off the card; a camera that does not answer says nothing.
// The folder is listed afresh. A camera worker's call.
ECameraImage LookForImageOnCamera(const FWideString& folderURL, const FWideString& name);

bool RegisterCameraObject(FIUiObjectFactory* factory);
