/*
 * Talks to configured USB cameras through libusb: it matches plugged-in devices against vendor and
 * product ids, claims their interface, and carries out control and bulk transfers under handles of
 * its own. Open puts a device into a table guarded by a mutex, and a transfer copies its entry out
 * before calling the library. Arrivals and departures reach a hotplug callback, which queues them
 * until PollEvents collects them. WatchEvents adds a thread that runs the library's event
 * handling, so that a notice is raised without polling; it needs RegisterEvents to have succeeded
 * first, unless no camera is configured.
 */
#include "LibusbDriver.h"

#include "FDebugTrace.h"
#include "FDisplayThread.h"
#include "os/FDiskOs.h"
#include "os/FOsThread.h"

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace
{

// Plain values that Find can copy. The library handle in a copy is borrowed: LibusbDriver closes
// it.
struct OpenDevice {
    libusb_device_handle* m_pHandle = nullptr;
    uint8_t m_interface = 0;
    uint8_t m_endpointIn = 0;
    uint8_t m_endpointOut = 0;
};

// A file that cannot be opened gives the same empty text as an empty one. The size is tested
// before each read, so sixteen full pieces of 4096 bytes reach the cap of 65536 and end the loop.
std::string ReadSmallFile(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return text;
    char piece[4096];
    // A configuration of a few lines: anything past this size is not read.
    constexpr size_t kMaxBytes = 64 * 1024;
    size_t got = 0;
    while (text.size() < kMaxBytes && (got = std::fread(piece, 1, sizeof piece, file)) > 0)
        text.append(piece, got);
    std::fclose(file);
    return text;
}

// Looks only at the active configuration and at the interface's first alternate setting, and takes
// the first bulk endpoint in each direction. Zero can stand for "not found", since endpoint 0 is
// the control endpoint. One direction alone is not enough for true.
bool FindBulkEndpoints(libusb_device* device, uint8_t interfaceNumber, uint8_t& in, uint8_t& out)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return false;
    in = out = 0;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != interfaceNumber)
            continue;
        const libusb_interface_descriptor& alt = interface.altsetting[0];
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = alt.endpoint[e];
            if ((endpoint.bmAttributes & 0x3) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            // The top bit of the address is the direction: 0x81 is endpoint 1 in, 0x02 is endpoint
            // 2 out. The address is stored with that bit, as the transfer calls expect it.
            uint8_t& slot = (endpoint.bEndpointAddress & 0x80) ? in : out;
            if (!slot)
                slot = endpoint.bEndpointAddress;
        }
    }
    libusb_free_config_descriptor(config);
    return in && out;
}

// The thread that hands the library's notices over as they come, rather than at the next count.
struct LibusbEvents {
    libusb_context* context = nullptr;
    // The library's own stop flag for its wait.
    int stop = 0;
    std::mutex lock;
    std::condition_variable ended;
    // Guarded by `lock`. Set before the thread starts, so that a stop straight after the start
    // still waits for it.
    bool running = false;
};

// Takes over the heap-made shared pointer in `argument`. This share keeps the events object alive
// until the thread returns, even if the driver has given up waiting. The guard is declared after
// it, so the mutex is unlocked before the object can be freed.
void LibusbEventsMain(void* argument)
{
    std::unique_ptr<std::shared_ptr<LibusbEvents>> held(
        static_cast<std::shared_ptr<LibusbEvents>*>(argument));
    LibusbEvents& events = **held;
    // Sleeps in the library until a notice (or a transfer's end) comes.
    while (!__atomic_load_n(&events.stop, __ATOMIC_ACQUIRE))
        libusb_handle_events_completed(events.context, &events.stop);
    std::lock_guard guard(events.lock);
    events.running = false;
    events.ended.notify_all();
}

class LibusbDriver : public UsbDriver
{
public:
    // Takes over the context, which the destructor ends.
    LibusbDriver(libusb_context* context, std::vector<UsbCameraId> ids)
        : m_pContext(context), m_ids(std::move(ids))
    {
    }
    ~LibusbDriver() override
    {
        // The library must outlive its wait: a thread that does not end keeps it.
        if (!StopEvents())
            return;
        // The thread has ended by now. The callback goes first, then the devices, because
        // libusb_exit has to come after the last device is closed.
        UnregisterEvents();
        for (auto& [id, device] : m_devices) {
            libusb_release_interface(device.m_pHandle, device.m_interface);
            libusb_close(device.m_pHandle);
        }
        libusb_exit(m_pContext);
    }

    bool RegisterEvents() override
    {
        if (m_bRegistered || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            return true; // without notices a vanished device is found by its failing transfers
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        // Asks for every device, as one registration can name only a single vendor and product;
        // OnHotplug does the filtering. Without the enumerate flag, devices already plugged in are
        // not reported, and Open has to find them.
        if (libusb_hotplug_register_callback(m_pContext, static_cast<libusb_hotplug_event>(events),
                                             LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &OnHotplug,
                                             this, &m_callback) != LIBUSB_SUCCESS)
            return false;
        m_bRegistered = true;
        return true;
    }

    void UnregisterEvents() override
    {
        if (m_bRegistered)
            libusb_hotplug_deregister_callback(m_pContext, m_callback);
        m_bRegistered = false;
    }

    // `index` counts the matching devices in the order of the library's list. With a hub, camera
    // A, a mouse and camera B, index 1 passes A, which raises `seen` to 1, and opens B. If that
    // open fails, no later device is tried, since `seen` has gone past the index.
    UsbHandle Open(int index, CamRefusedDevice& refused) override
    {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_pContext, &list);
        if (count < 0)
            return kUsbNoHandle;
        UsbHandle result = kUsbNoHandle;
        int seen = 0;
        for (ssize_t i = 0; i < count && result == kUsbNoHandle; ++i) {
            const UsbCameraId* id = Match(list[i]);
            if (!id || seen++ != index)
                continue;
            result = OpenMatched(list[i], *id, refused);
        }
        // The 1 also drops the list's reference to each device. An opened handle holds its own
        // reference, so its device stays.
        libusb_free_device_list(list, 1);
        return result;
    }

    // An unknown or already closed handle is ignored.
    void Close(UsbHandle handle) override
    {
        std::lock_guard lock(m_lock);
        auto it = m_devices.find(handle);
        if (it == m_devices.end())
            return;
        libusb_release_interface(it->second.m_pHandle, it->second.m_interface);
        libusb_close(it->second.m_pHandle);
        m_devices.erase(it);
    }

    uint32_t Control(UsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     uint8_t direction, uint8_t* data, uint32_t length, uint32_t& count,
                     int timeoutMs) override
    {
        count = 0;
        OpenDevice device;
        if (!Find(handle, device))
            return kUsbNotResponding;
        // The length field on the wire has 16 bits, so a request for 70000 bytes is cut to 65535;
        // `count` tells the caller what was moved. It stays 0 on failure.
        const int result = libusb_control_transfer(
            device.m_pHandle, UsbWireRequestType(requestType, direction), request, value, index, data,
            static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF)), static_cast<unsigned>(timeoutMs));
        if (result < 0)
            return UsbStatusFromLibusb(result);
        count = std::min<uint32_t>(static_cast<uint32_t>(result), length);
        return kUsbOk;
    }

    uint32_t Bulk(UsbHandle handle, uint8_t pipe, uint8_t* data, uint32_t length, uint32_t& count,
                  int timeoutMs) override
    {
        count = 0;
        OpenDevice device;
        if (!Find(handle, device))
            return kUsbNotResponding;
        int transferred = 0;
        const uint8_t endpoint = pipe == kUsbPipeIn ? device.m_endpointIn : device.m_endpointOut;
        // Synchronous: a transfer that times out is cancelled before this returns.
        const int result = libusb_bulk_transfer(device.m_pHandle, endpoint, data, static_cast<int>(length),
                                                &transferred, static_cast<unsigned>(timeoutMs));
        // Set on failure too, unlike in Control: a transfer that times out after 512 of 4096 bytes
        // returns kUsbTimeout with a count of 512.
        count = std::min<uint32_t>(static_cast<uint32_t>(std::max(transferred, 0)), length);
        return result < 0 ? UsbStatusFromLibusb(result) : kUsbOk;
    }

    // A halted endpoint refuses further transfers until its halt is cleared, so this is the way on
    // after Bulk returns kUsbStall.
    uint32_t ClearStall(UsbHandle handle, uint8_t pipe) override
    {
        OpenDevice device;
        if (!Find(handle, device))
            return kUsbNotResponding;
        const uint8_t endpoint = pipe == kUsbPipeIn ? device.m_endpointIn : device.m_endpointOut;
        const int result = libusb_clear_halt(device.m_pHandle, endpoint);
        return result < 0 ? UsbStatusFromLibusb(result) : kUsbOk;
    }

    void PollEvents(std::vector<UsbDeviceEvent>& events) override
    {
        timeval zero = {0, 0};
        // The zero timeout handles only what is pending. This can run OnHotplug on this very
        // thread, which takes m_lock, so the lock must not be taken before this call.
        libusb_handle_events_timeout_completed(m_pContext, &zero, nullptr);
        std::lock_guard lock(m_lock);
        events.insert(events.end(), m_events.begin(), m_events.end());
        m_events.clear();
    }

    // A later call only replaces the notice; the thread is started once. The notice runs on
    // whichever thread is handling the library's events.
    bool WatchEvents(std::function<void()> notice) override
    {
        if (m_ids.empty())
            return true; // no device is taken for a camera
        // No callback would come to raise the notice. This is also the answer where the library
        // has no hotplug support, although RegisterEvents returned true there.
        if (!m_bRegistered)
            return false;
        {
            std::lock_guard lock(m_lock);
            m_notice = std::move(notice);
        }
        if (m_pEvents)
            return true;
        auto events = std::make_shared<LibusbEvents>();
        events->context = m_pContext;
        events->running = true;
        // The thread's own share. If the start fails, nobody takes it over, so it is deleted here.
        auto* held = new std::shared_ptr<LibusbEvents>(events);
        if (!OsStartThread(&LibusbEventsMain, held)) {
            delete held;
            return false;
        }
        m_pEvents = std::move(events);
        return true;
    }

private:
    // False when the thread did not end.
    bool StopEvents()
    {
        if (!m_pEvents)
            return true;
        // The flag has to be set before the wake-up below: a woken thread that found it clear
        // would go back to sleep in the library.
        __atomic_store_n(&m_pEvents->stop, 1, __ATOMIC_RELEASE);
        libusb_interrupt_event_handler(m_pContext);
        CheckDisplayThreadWait(FBlockingCall::kTimedWait, "LibusbDriver::StopEvents");
        std::unique_lock lock(m_pEvents->lock);
        // The condition also covers a thread that ended before this wait began, whose notification
        // has already passed.
        if (m_pEvents->ended.wait_for(lock, std::chrono::seconds(5), [&] { return !m_pEvents->running; }))
            return true;
        DebugTrace("LibusbDriver: the notices' thread did not end\n");
        return false;
    }

    // Returns 0 in each case, as any other value would make the library drop the callback.
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                     void* self)
    {
        auto* driver = static_cast<LibusbDriver*>(self);
        if (!driver->Match(device))
            return 0;
        std::function<void()> notice;
        {
            std::lock_guard lock(driver->m_lock);
            UsbDeviceEvent arrival;
            arrival.m_bArrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
            driver->m_events.push_back(arrival);
            // Copied under the lock and called after its release, so a notice that leads to a
            // method taking m_lock does not block on itself.
            notice = driver->m_notice;
        }
        if (notice)
            notice();
        return 0;
    }

    // The first configured id that fits wins. The pointer leads into m_ids, which does not change
    // after construction. The library keeps the descriptor in memory, so this works for a device
    // that has just left.
    const UsbCameraId* Match(libusb_device* device) const
    {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != 0)
            return nullptr;
        for (const UsbCameraId& id : m_ids) {
            if (id.m_vendor == descriptor.idVendor && id.m_product == descriptor.idProduct)
                return &id;
        }
        return nullptr;
    }

    // A configured camera that cannot be opened counts as absent, but says why in `refused`:
    // one that is plugged in and never shows up puzzles its user.
    UsbHandle OpenMatched(libusb_device* device, const UsbCameraId& id, CamRefusedDevice& refused)
    {
        const auto refuse = [&](int error) {
            refused.m_reason = UsbRefusalFromLibusb(error);
            // A device that is gone leaves `m_device` as the caller passed it.
            if (refused.m_reason == CamRefusal::None)
                return kUsbNoHandle;
            // The address is new at every plugging in.
            char name[32];
            // Bus 1, address 4 gives "usb:001-004".
            std::snprintf(name, sizeof name, "usb:%03u-%03u", libusb_get_bus_number(device),
                          libusb_get_device_address(device));
            refused.m_device = name;
            return kUsbNoHandle;
        };
        OpenDevice open;
        open.m_interface = id.m_interface;
        if (!FindBulkEndpoints(device, id.m_interface, open.m_endpointIn, open.m_endpointOut)) {
            DebugTrace("USB camera %04x:%04x has no bulk endpoints on interface %d.\n", id.m_vendor,
                       id.m_product, id.m_interface);
            return refuse(LIBUSB_ERROR_NOT_FOUND);
        }
        if (const int error = libusb_open(device, &open.m_pHandle); error != 0) {
            DebugTrace("USB camera %04x:%04x could not be opened: %s.\n", id.m_vendor, id.m_product,
                       libusb_error_name(error));
            return refuse(error);
        }
        // Must come before the claim, which is when the library detaches a kernel driver.
        // Releasing the interface attaches it again.
        libusb_set_auto_detach_kernel_driver(open.m_pHandle, 1);
        if (const int error = libusb_claim_interface(open.m_pHandle, id.m_interface); error != 0) {
            DebugTrace("USB camera %04x:%04x interface %d could not be claimed: %s.\n", id.m_vendor,
                       id.m_product, id.m_interface, libusb_error_name(error));
            libusb_close(open.m_pHandle);
            return refuse(error);
        }
        // Only a device whose interface is claimed enters the table; Close and the destructor rely
        // on that when they release it.
        std::lock_guard lock(m_lock);
        const UsbHandle handle = m_iNextHandle++;
        m_devices[handle] = open;
        return handle;
    }

    // Copies the entry so that the lock covers the lookup alone; a transfer may last its whole
    // timeout without holding up the others.
    bool Find(UsbHandle handle, OpenDevice& device)
    {
        std::lock_guard lock(m_lock);
        auto it = m_devices.find(handle);
        if (it == m_devices.end())
            return false;
        device = it->second;
        return true;
    }

    libusb_context* m_pContext;
    std::vector<UsbCameraId> m_ids;
    // Guards the device table, the next handle, the queued events and the notice.
    std::mutex m_lock;
    std::map<UsbHandle, OpenDevice> m_devices;
    UsbHandle m_iNextHandle = 1; // never reused, so a retired handle never names a new device
    std::vector<UsbDeviceEvent> m_events;
    libusb_hotplug_callback_handle m_callback = 0;
    // m_callback means something only while this is true.
    bool m_bRegistered = false;
    std::function<void()> m_notice;
    std::shared_ptr<LibusbEvents> m_pEvents;
};

} // namespace

// A vanished device gets the same status as an unknown handle, so callers handle both alike.
// Errors without a case of their own become kUsbFailed.
uint32_t UsbStatusFromLibusb(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS:
        return kUsbOk;
    case LIBUSB_ERROR_PIPE:
        return kUsbStall;
    case LIBUSB_ERROR_NO_DEVICE:
        return kUsbNotResponding;
    case LIBUSB_ERROR_TIMEOUT:
        return kUsbTimeout;
    default:
        return kUsbFailed;
    }
}

CamRefusal UsbRefusalFromLibusb(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS:
    case LIBUSB_ERROR_NO_DEVICE: // gone meanwhile: nothing to tell
        return CamRefusal::None;
    case LIBUSB_ERROR_ACCESS:
        return CamRefusal::AccessDenied;
    case LIBUSB_ERROR_BUSY:
        return CamRefusal::Busy;
    // Includes the "not found" that OpenMatched passes for a camera without both bulk endpoints.
    default:
        return CamRefusal::Failed;
    }
}

std::string UsbCameraIdsPath()
{
    const std::string config = ConfigHome();
    // Without a configuration folder the result is empty, not a path that starts at the file
    // system's root.
    return config.empty() ? std::string() : config + "/Rawbench/" + kUsbCameraIdsFile;
}

// Null when the library cannot start. A missing path and a missing file both reach the parser as
// empty text. The driver takes over the context.
std::unique_ptr<UsbDriver> CreateOsUsbDriver()
{
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        return nullptr;
    const std::string path = UsbCameraIdsPath();
    std::vector<UsbCameraId> ids = ParseUsbCameraIds(path.empty() ? std::string() : ReadSmallFile(path));
    return std::make_unique<LibusbDriver>(context, std::move(ids));
}
