/*
 * Turns names such as "USB@id" into device records and carries register accesses to the transport
 * named before the '@'. A record is found or created, then connected, which loads its
 * configuration; the swap word in there decides the byte order of later quadlet and block
 * accesses. The link lock guards the record table, and a record's own lock guards its opening,
 * closing and reference count. Where both are held the link lock comes first, and shutdown takes
 * the call mutex ahead of both. Records are freed only by shutdown, so a pointer handed out stays
 * valid until then.
 */
#include "CamDevice.h"

#include "CamFileApi.h"
#include "CamFileDevice.h"
#include "CamFw1394Transport.h"
#include "CamUsbTransport.h"
#include "FByteOrder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{

// Indexed by transport value. The first text only keeps the numbering: CamTransportOfName starts
// at 1, so "NONE@x" names no transport.
constexpr const char* kTransportTexts[kCamTransportCount] = {"NONE", "1394", "USB", "FILE", "TCP"};
constexpr int kProbeAttempts = 3;
constexpr int kProbeRetrySleepMs = 500;

// m_devices owns the records, while m_byName and m_pLastFound merely point at them. Each record is
// allocated by itself, so its address holds when the vector grows. The three must be cleared
// together.
struct LinkState {
    CamLock m_lock;
    bool m_bInitialised = false;
    std::vector<std::unique_ptr<CamDevice>> m_devices;
    std::unordered_map<std::string, CamDevice*> m_byName;
    CamDevice* m_pLastFound = nullptr;
};

LinkState& Link()
{
    static LinkState state;
    return state;
}

// Recursive, so a thread that already holds it can take it again, in shutdown for instance.
std::recursive_mutex& CallMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// How long a shutdown waits for a file call in flight.
constexpr auto kCallEndWait = std::chrono::seconds(5);

// A null entry means that no replacement is set and CamGetTransportOps falls back to the built-in
// transport.
std::array<std::atomic<CamTransportOps*>, kCamTransportCount>& OpsTable()
{
    static std::array<std::atomic<CamTransportOps*>, kCamTransportCount> table{};
    return table;
}

std::atomic<bool> g_bFileDevicesEnabled{false};

CamTransportOps* BuiltInOps(int transport)
{
    if (transport == kCamTransportFile)
        return &CamFileTransportOps();
    if (transport == kCamTransportUsb)
        return &CamUsbTransportOps();
    if (transport == kCamTransport1394)
        return &CamFw1394TransportOps();
    // TCP has no built-in transport, so it yields null unless one was set.
    return nullptr;
}

int CountOf(int transport)
{
    CamTransportOps* ops = CamGetTransportOps(transport);
    return ops ? std::max(ops->Count(), 0) : 0;
}

// The terms follow the order in which NameAt numbers the devices, so indexes below this sum are
// the ones it can name.
int CountDevices()
{
    return CountOf(kCamTransport1394) + CountOf(kCamTransportUsb) + FileDevCount();
}

// Indexes run through 1394, then USB, then file devices, each step taking off the count it passed.
// With two 1394 and three USB devices, index 4 becomes 2, the third USB device, and index 5
// becomes 0, the first file device. Counts are asked for anew on each call, so an index holds only
// while no device comes or goes.
bool NameAt(int index, std::string& name)
{
    if (index < 0)
        return false;
    for (int transport : {kCamTransport1394, kCamTransportUsb}) {
        const int count = CountOf(transport);
        if (index < count) {
            std::string id;
            if (!CamGetTransportOps(transport)->IdAt(index, id))
                return false;
            name = std::string(kTransportTexts[transport]) + "@" + id;
            return true;
        }
        index -= count;
    }
    std::string text;
    if (!FileDevNameAt(index, text))
        return false;
    name = std::string("FILE@") + text;
    return true;
}

int IndexOfName(const char* name)
{
    if (!name || !*name)
        return -1;
    std::string candidate;
    // No count is needed: the first index without a name ends the search.
    for (int i = 0; NameAt(i, candidate); ++i) {
        if (candidate == name)
            return i;
    }
    return -1;
}

// The caller holds the link lock and has made sure that no record has this name yet. The device
// need not be plugged in: its index is then -1 and the record is made all the same.
CamDevice* CreateLocked(LinkState& link, const char* name)
{
    int family = 0;
    int code = 0;
    if (!CamOsVersionCode(family, code))
        return nullptr;
    const int transport = CamTransportOfName(name);
    if (transport == kCamTransportNone)
        return nullptr;
    if (transport == kCamTransportFile && !g_bFileDevicesEnabled.load())
        return nullptr;
    // Records stay until shutdown, so closing a device does not make room for another one.
    if (link.m_devices.size() >= static_cast<size_t>(kCamMaxDeviceRecords))
        return nullptr;
    auto device = std::make_unique<CamDevice>();
    device->m_iOsFamily = family;
    device->m_iOsCode = code;
    device->m_name = name;
    // CamTransportOfName has already found an '@'. The cut is at the first one, so "USB@12@3" has
    // the id "12@3".
    device->m_id = device->m_name.substr(device->m_name.find('@') + 1);
    device->m_iTransport = transport;
    device->m_iDeviceIndex = IndexOfName(name);
    CamDefaultConfig(device->m_config);
    CamDevice* record = device.get();
    // The map entry uses the plain pointer, because the move below empties device.
    link.m_byName.emplace(record->m_name, record);
    link.m_devices.push_back(std::move(device));
    return record;
}

// A directory quadlet as the transport assembles it, least significant byte first from the
// bytes in wire order. The device's word swap is for the file registers, not for this.
bool ReadDirectoryWord(CamDevice* device, uint32_t offset, uint32_t space, uint32_t& value)
{
    if (device->m_pOps && device->m_pOps->HasQuadletRead()) {
        uint32_t word = 0;
        const bool ok =
            device->m_pHandle && device->m_pOps->ReadQuadlet(device->m_pHandle, offset, space, word);
        // CamReadRaw notes the status for the other path; this one bypasses it and has to do so
        // itself.
        CamSetLastStatus(device, ok ? 1 : 0);
        if (ok)
            value = word;
        return ok;
    }
    uint8_t bytes[4];
    if (!CamReadRaw(device, offset, space, bytes, 4))
        return false;
    value = LoadLE32(bytes);
    return true;
}

// Follows the address pairs in the configuration block, offset word first and space word second:
// the magic, then the entry count, then entries of 16 bytes. If the magic cannot be read, its word
// keeps the default 0 and the entry count stays 0, so the device shows no capabilities.
void ReadDirectory(CamDevice* device)
{
    uint32_t* w = device->m_config.m_words;
    uint32_t magic = 0;
    if (ReadDirectoryWord(device, w[kCamCfgMagicAddress], w[kCamCfgMagicAddress + 1], magic)) {
        w[kCamCfgMagic] = magic;
        w[kCamCfgRead] = 1;
    }
    // The bytes "BCVB" in wire order read forward; in reverse order they invert the swap.
    const uint8_t forward[4] = {'B', 'C', 'V', 'B'};
    // Wire bytes 42 43 56 42 load as 0x42564342 and leave the swap at its default 1. Bytes 42 56
    // 43 42 load as 0x42435642 and turn it to 0. Either way the stored magic ends up in the one
    // form that the check below accepts.
    if (w[kCamCfgMagic] == __builtin_bswap32(LoadLE32(forward))) {
        w[kCamCfgSwap] = w[kCamCfgSwap] ? 0 : 1;
        w[kCamCfgMagic] = kCamDirectoryMagic;
    } else if (w[kCamCfgMagic] == LoadLE32(forward)) {
        w[kCamCfgMagic] = kCamDirectoryMagic;
    }
    if (w[kCamCfgMagic] != kCamDirectoryMagic)
        return;
    uint32_t count = 0;
    if (!ReadDirectoryWord(device, w[kCamCfgCountAddress], w[kCamCfgCountAddress + 1], count))
        return;
    // The limit protects the words behind the entries: 50 entries of 4 words from word 10 end at
    // word 209, and word 210 is the swap flag.
    count = std::min<uint32_t>(count, kCamMaxDirectoryEntries);
    uint32_t read = 0;
    for (; read < count; ++read) {
        uint32_t entry[4];
        // Each entry is addressed from the base again. With the default base 0xF0010010, entry 3
        // lies 48 bytes on, at 0xF0010040.
        uint32_t offset = w[kCamCfgEntryAddress];
        uint32_t space = w[kCamCfgEntryAddress + 1];
        CamAddressAdvance(offset, space, 16 * read);
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
            ok = ReadDirectoryWord(device, offset, space, entry[k]);
            CamAddressAdvance(offset, space, 4);
        }
        if (!ok)
            break;
        // Copied only after all four words have arrived, so a failed read leaves no partial entry
        // in the block.
        std::copy(entry, entry + 4, w + kCamCfgEntries + 4 * read);
        // These ids also set fixed words of the block. Words 216, 217 and 219 hold the default 128
        // until an entry replaces it. When an id occurs twice the later entry wins here, whereas
        // CamCapabilityWord answers from the first.
        switch (entry[0]) {
        case 0x50000:
            w[219] = entry[3];
            break;
        case 0x20000:
            w[212] = 0;
            w[213] = entry[2];
            w[214] = 0x08000000;
            w[215] = entry[2];
            break;
        case 0x60000:
            w[216] = entry[3];
            break;
        case 0x70000:
            w[217] = entry[3];
            break;
        default:
            break;
        }
    }
    // Only whole entries count, so a half-read entry is never taken for a capability.
    w[kCamCfgEntryCount] = read;
}

// Starts from the defaults, so nothing read from an earlier connection survives. A 1394 driver
// delivers the block whole, a USB device has its directory read, and the other transports keep the
// defaults.
void ReadConfigLocked(CamDevice* device)
{
    CamDefaultConfig(device->m_config);
    if (!device->m_pHandle || !device->m_pOps)
        return;
    if (device->m_iTransport == kCamTransport1394) {
        // Received in a local block, so that a failed call cannot spoil the defaults already in
        // place.
        CamConfig delivered;
        if (device->m_pOps->ReadConfig(device->m_pHandle, delivered))
            device->m_config = delivered;
    } else if (device->m_iTransport == kCamTransportUsb) {
        ReadDirectory(device);
    }
}

// The caller holds the record's lock. With a handle already open nothing is opened again; only the
// index and the configuration are refreshed.
bool ConnectLocked(CamDevice* device)
{
    CamSetLastStatus(device, 0);
    device->m_pOps = CamGetTransportOps(device->m_iTransport);
    if (device->m_iTransport != kCamTransportTcp && device->m_pOps && !device->m_pHandle) {
        // Checked here as well as in CreateLocked, since the record may date from a time when file
        // devices were switched on.
        if (device->m_iTransport != kCamTransportFile || g_bFileDevicesEnabled.load())
            device->m_pHandle = device->m_pOps->Open(device->m_id);
    }
    device->m_iDeviceIndex = IndexOfName(device->m_name.c_str());
    if (!device->m_pHandle)
        return false;
    ReadConfigLocked(device);
    return true;
}

// Clearing the handle makes a second call do nothing. The reference count is left alone, which
// lets CamReconnect close and open beneath its holders.
void CloseLocked(CamDevice* device)
{
    if (device->m_pHandle && device->m_pOps)
        device->m_pOps->Close(device->m_pHandle);
    device->m_pHandle = nullptr;
}

} // namespace

void CamSetTransportOps(int transport, CamTransportOps* ops)
{
    // Values outside the table, and kCamTransportNone, are ignored.
    if (transport > kCamTransportNone && transport < kCamTransportCount)
        OpsTable()[transport].store(ops);
}

CamTransportOps* CamGetTransportOps(int transport)
{
    if (transport <= kCamTransportNone || transport >= kCamTransportCount)
        return nullptr;
    CamTransportOps* ops = OpsTable()[transport].load();
    return ops ? ops : BuiltInOps(transport);
}

void CamSetFileDevicesEnabled(bool enabled)
{
    g_bFileDevicesEnabled.store(enabled);
}

bool CamLinkInit()
{
    LinkState& link = Link();
    std::lock_guard lock(link.m_lock);
    // Later calls change nothing, so functions that need the link can call this without asking
    // first.
    if (!link.m_bInitialised) {
        link.m_pLastFound = nullptr;
        link.m_bInitialised = true;
    }
    return true;
}

bool CamLinkIsInitialised()
{
    LinkState& link = Link();
    std::lock_guard lock(link.m_lock);
    return link.m_bInitialised;
}

void CamLinkShutdown()
{
    // In-flight file calls finish before their records go; one that stalls keeps them.
    // Asked for in turns rather than with a timed lock, which the thread checker cannot see.
    std::unique_lock calls(CallMutex(), std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + kCallEndWait;
    // The mutex is recursive, so a caller that already holds it gets through at the first try.
    while (!calls.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LinkState& link = Link();
    std::lock_guard lock(link.m_lock);
    if (!link.m_bInitialised)
        return;
    for (auto& device : link.m_devices) {
        // This guard ends with each pass, before the clear below destroys the record and the lock
        // inside it.
        std::lock_guard record(device->m_lock);
        CloseLocked(device.get());
        device->m_iRefCount = 0;
    }
    link.m_devices.clear();
    // Both this map and m_pLastFound point into the records just freed; a later CamDevFind would
    // otherwise follow a dead pointer.
    link.m_byName.clear();
    link.m_pLastFound = nullptr;
    // Unloading comes last, because closing the handles above still needs the transports.
    for (int transport = kCamTransportNone + 1; transport < kCamTransportCount; ++transport) {
        if (CamTransportOps* ops = CamGetTransportOps(transport))
            ops->Unload();
    }
    link.m_bInitialised = false;
}

void CamLinkCallLock()
{
    CallMutex().lock();
}

void CamLinkCallUnlock()
{
    CallMutex().unlock();
}

int CamDevCount()
{
    CamLinkInit();
    return CountDevices();
}

namespace
{

// The lock is not recursive and is held during the calls, so a watcher must not add or remove
// watchers, nor report a change, from inside its own call.
struct DeviceWatchers {
    // Held while a watcher is called, so that one stopped is never called after.
    std::mutex lock;
    std::map<uint64_t, std::function<void()>> changed;
    // Tokens start at 1, so 0 is not handed out by the first calls and the map runs in order of
    // registration.
    uint64_t next = 1;
};

DeviceWatchers& Watchers()
{
    static DeviceWatchers watchers;
    return watchers;
}

} // namespace

uint64_t CamAddDeviceWatcher(std::function<void()> changed)
{
    DeviceWatchers& watchers = Watchers();
    std::lock_guard lock(watchers.lock);
    const uint64_t token = watchers.next++;
    watchers.changed[token] = std::move(changed);
    return token;
}

bool CamWatchDevices()
{
    bool told = true;
    // A transport that cannot tell does not end the loop; the ones after it are still started.
    for (int transport : {kCamTransport1394, kCamTransportUsb}) {
        CamTransportOps* ops = CamGetTransportOps(transport);
        if (ops && !ops->WatchDevices())
            told = false;
    }
    // The call stands before told on purpose: the other way round, a false told would skip it and
    // the virtual camera would not be watched.
    return VirtualCamWatch() && told;
}

void CamRemoveDeviceWatcher(uint64_t token)
{
    DeviceWatchers& watchers = Watchers();
    // Waits for a round of calls in progress. The caller must therefore hold no lock that a
    // watcher needs, or the two wait for each other. An unknown token changes nothing.
    std::lock_guard lock(watchers.lock);
    watchers.changed.erase(token);
}

void CamNoteDevicesChanged()
{
    DeviceWatchers& watchers = Watchers();
    std::lock_guard lock(watchers.lock);
    for (const auto& [token, changed] : watchers.changed)
        changed();
}

int CamDevLookAgainMs()
{
    // A negative value means no time has been asked for yet, matching the -1 of the transports.
    double soonest = -1;
    for (int transport : {kCamTransport1394, kCamTransportUsb}) {
        CamTransportOps* ops = CamGetTransportOps(transport);
        const double at = ops ? ops->LookAgainAt() : -1;
        if (at >= 0 && (soonest < 0 || at < soonest))
            soonest = at;
    }
    if (soonest < 0)
        return -1;
    const double left = (soonest - CamClockSeconds()) * 1000.0;
    // Adding 1 before the cut keeps the wait from ending early: 12.4 ms left gives 13. The upper
    // bound keeps the value within an int, and a time already past gives 0.
    return left <= 0 ? 0 : static_cast<int>(std::min(left + 1, 1e9));
}

CamRefusedDevice CamDevRefused()
{
    for (int transport : {kCamTransport1394, kCamTransportUsb}) {
        CamTransportOps* ops = CamGetTransportOps(transport);
        CamRefusedDevice refused = ops ? ops->Refused() : CamRefusedDevice{};
        if (refused.m_reason != CamRefusal::None)
            return refused;
    }
    return {};
}

bool CamDevNameAt(int index, std::string& name)
{
    return NameAt(index, name);
}

int CamIndexOfName(const char* name)
{
    return IndexOfName(name);
}

// The text before the first '@' must match whole and in the same case: "USB@1" is USB, while
// "US@1" and "usb@1" are none. Lengths are compared first, because strncmp alone would accept "US"
// as the start of "USB".
int CamTransportOfName(const char* name)
{
    if (!name)
        return kCamTransportNone;
    const char* at = std::strchr(name, '@');
    if (!at)
        return kCamTransportNone;
    const size_t length = static_cast<size_t>(at - name);
    if (length > static_cast<size_t>(kCamMaxTransportTextLength))
        return kCamTransportNone;
    for (int transport = kCamTransportNone + 1; transport < kCamTransportCount; ++transport) {
        if (std::strlen(kTransportTexts[transport]) == length &&
            std::strncmp(kTransportTexts[transport], name, length) == 0)
            return transport;
    }
    return kCamTransportNone;
}

CamDevice* CamDevFind(const char* name)
{
    // Longer names are refused, not cut: a cut name would reach another device.
    if (!name || !*name || std::strlen(name) > static_cast<size_t>(kCamMaxNameLength))
        return nullptr;
    CamLinkInit();
    LinkState& link = Link();
    std::lock_guard lock(link.m_lock);
    // Repeated lookups of one name end here without a search of the map.
    if (link.m_pLastFound && link.m_pLastFound->m_name == name)
        return link.m_pLastFound;
    CamDevice* device = nullptr;
    auto it = link.m_byName.find(name);
    device = it != link.m_byName.end() ? it->second : CreateLocked(link, name);
    // A failed creation stores null, which the test above passes over, so the next call tries
    // again.
    link.m_pLastFound = device;
    return device;
}

CamDevice* CamDevCreate(const char* name)
{
    if (!name || !*name || std::strlen(name) > static_cast<size_t>(kCamMaxNameLength))
        return nullptr;
    CamLinkInit();
    LinkState& link = Link();
    std::lock_guard lock(link.m_lock);
    // An existing record is refused here, where CamDevFind would return it.
    if (link.m_byName.count(name))
        return nullptr;
    return CreateLocked(link, name);
}

// A record that still has a handle is probed before it is handed out; one without is connected.
// Success adds one reference, to be given back with CamDevRelease.
CamDevice* CamDevOpen(const char* name)
{
    CamDevice* device = CamDevFind(name);
    if (!device)
        return nullptr;
    device->m_lock.Take();
    if (device->m_bGone) {
        // This answer reports the loss; the next open tries afresh.
        device->m_bGone = false;
        device->m_lock.Release();
        return nullptr;
    }
    bool ok = false;
    if (device->m_pHandle) {
        // The probe may reconnect, which takes this lock.
        device->m_lock.Release();
        ok = CamIsConnected(device);
        // Taken again because the count below is changed under it, and because both branches must
        // reach the common release holding it.
        device->m_lock.Take();
    } else {
        ok = ConnectLocked(device);
    }
    if (ok)
        ++device->m_iRefCount;
    device->m_lock.Release();
    return ok ? device : nullptr;
}

CamDevice* CamOpen(const char* name)
{
    CamLinkInit();
    if (name)
        return CamDevOpen(name);
    // Without a name, the first device that opens is taken, in the index order of NameAt. A device
    // that has no name or will not open is passed over.
    const int count = CountDevices();
    std::string candidate;
    for (int i = 0; i < count; ++i) {
        if (!NameAt(i, candidate))
            continue;
        if (CamDevice* device = CamDevOpen(candidate.c_str()))
            return device;
    }
    return nullptr;
}

bool CamDevRelease(CamDevice* device)
{
    if (!device)
        return false;
    std::lock_guard lock(device->m_lock);
    // The count never falls below zero. Reaching zero does not close the handle: it stays for the
    // next CamDevOpen to probe, until CamDevClose, a reconnect or shutdown ends it.
    if (device->m_iRefCount <= 0)
        return false;
    --device->m_iRefCount;
    return true;
}

int CamOpenListCount()
{
    LinkState& link = Link();
    std::lock_guard lock(link.m_lock);
    int count = 0;
    for (auto& device : link.m_devices) {
        std::lock_guard record(device->m_lock);
        // Counts records, not references: a device opened three times adds 1.
        count += device->m_iRefCount > 0 ? 1 : 0;
    }
    return count;
}

bool CamDevConnect(CamDevice* device)
{
    if (!device)
        return false;
    std::lock_guard lock(device->m_lock);
    return ConnectLocked(device);
}

bool CamReconnect(CamDevice* device)
{
    if (!device)
        return false;
    std::lock_guard lock(device->m_lock);
    if (device->m_bGone)
        return false;
    // Must be asked before the close, as the question needs the handle. Once set, the flag stops
    // further reconnects until a CamDevOpen has reported the loss and cleared it.
    if (device->m_pHandle && device->m_pOps && device->m_pOps->IsGone(device->m_pHandle))
        device->m_bGone = true;
    CloseLocked(device);
    if (device->m_bGone)
        return false;
    return ConnectLocked(device);
}

void CamDevClose(CamDevice* device)
{
    if (!device)
        return;
    std::lock_guard lock(device->m_lock);
    CloseLocked(device);
}

bool CamDevReadConfig(CamDevice* device)
{
    if (!device)
        return false;
    ReadConfigLocked(device);
    // For a USB device this word says that the magic could be read, not that it matched. File
    // devices keep the default 0 and so answer false.
    return device->m_config.m_words[kCamCfgRead] != 0;
}

void CamDefaultConfig(CamConfig& config)
{
    std::fill(std::begin(config.m_words), std::end(config.m_words), 0u);
    uint32_t* w = config.m_words;
    // Four pairs of offset and space. ReadDirectory takes the magic from the second, the count
    // from the third and the entries from the fourth.
    const uint32_t addresses[8] = {0xF0010000, 0xFFFF, 0xF0010000, 0xFFFF,
                                   0xF0010004, 0xFFFF, 0xF0010010, 0xFFFF};
    std::copy(addresses, addresses + 8, w);
    w[kCamCfgSwap] = 1;
    w[216] = w[217] = w[218] = w[219] = 128;
    // Marks the defaults as usable. The entry count is still 0, so capability lookups find nothing
    // until a directory has been read.
    w[kCamCfgValid] = 1;
}

bool CamHasCapability(CamDevice* device, uint32_t id)
{
    uint32_t unused = 0;
    // Word 0 of an entry is its id, so asking for it tests for the entry alone.
    return CamCapabilityWord(device, id, 0, unused);
}

bool CamCapabilityWord(CamDevice* device, uint32_t id, int word, uint32_t& value)
{
    if (!device || word < 0 || word > 3)
        return false;
    const uint32_t* w = device->m_config.m_words;
    if (w[kCamCfgValid] == 0)
        return false;
    // Limited again, since a block delivered by the 1394 driver did not pass through the limit in
    // ReadDirectory.
    const uint32_t count = std::min<uint32_t>(w[kCamCfgEntryCount], kCamMaxDirectoryEntries);
    for (uint32_t i = 0; i < count; ++i) {
        if (w[kCamCfgEntries + 4 * i] == id) {
            value = w[kCamCfgEntries + 4 * i + word];
            return true;
        }
    }
    return false;
}

// Answers only whether the transport stands in the way, which it does for fast reads on a 1394
// device with the newer layout. Whether the device has the capability is for CamHasCapability to
// say.
bool CamCapabilityUsable(CamDevice* device, uint32_t id)
{
    if (id != kCamCapFastRead)
        return true;
    if (!device || device->m_iTransport != kCamTransport1394)
        return true;
    return !(device->m_pOps && device->m_pHandle && device->m_pOps->UsesNewerLayout(device->m_pHandle));
}

// Up to three reads with two pauses of 500 ms between them, so a dead link costs at least a second
// unless the device is found gone. The caller must not hold the record's lock, as CamReconnect
// takes it.
bool CamIsConnected(CamDevice* device)
{
    if (!device)
        return false;
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        {
            // Looked at on each pass, because the reconnect of the pass before may have found the
            // device gone.
            std::lock_guard lock(device->m_lock);
            if (device->m_bGone)
                return false;
        }
        char bytes[4] = {};
        // A raw read, so the bytes are compared in wire order whatever the swap word says.
        if (CamReadRaw(device, kCamProbeOffset, kCamSpaceConfig, bytes, 4) &&
            std::memcmp(bytes, kCamProbeBytes, 4) == 0)
            return true;
        // A read that succeeds with the wrong bytes has left the status at 1; for the probe that
        // is a failure too.
        CamSetLastStatus(device, 0);
        if (attempt + 1 < kProbeAttempts) {
            CamSleep(kProbeRetrySleepMs);
            CamReconnect(device);
        }
    }
    return false;
}

void CamSetLastStatus(CamDevice* device, int status)
{
    if (!device)
        return;
    device->m_iLastStatus = status;
    device->m_dLastStatusTime = CamClockSeconds();
}

int CamReadRaw(CamDevice* device, uint32_t offset, uint32_t space, void* buffer, uint32_t count)
{
    if (!device)
        return 0;
    // A record without a connection fails like a refused transfer and gets status 0 as well.
    const bool ok = device->m_pHandle && device->m_pOps &&
                    device->m_pOps->Read(device->m_pHandle, offset, space, buffer, count);
    CamSetLastStatus(device, ok ? 1 : 0);
    return ok ? 1 : 0;
}

int CamWriteRaw(CamDevice* device, uint32_t offset, uint32_t space, const void* data, uint32_t count)
{
    if (!device)
        return 0;
    const bool ok = device->m_pHandle && device->m_pOps &&
                    device->m_pOps->Write(device->m_pHandle, offset, space, data, count);
    CamSetLastStatus(device, ok ? 1 : 0);
    return ok ? 1 : 0;
}

bool CamIsByteSwapped(const CamDevice* device)
{
    return device && device->m_config.m_words[kCamCfgValid] != 0 &&
           device->m_config.m_words[kCamCfgSwap] != 0;
}

// Reverses each group of four: 11 22 33 44 becomes 44 33 22 11. A rest of one to three bytes stays
// as it is, so of 10 bytes the last 2 are untouched. Working by bytes, it needs no aligned buffer.
void CamReverseWords(void* buffer, uint32_t count)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i + 4 <= count; i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
}

int CamReadBlock(CamDevice* device, uint32_t offset, uint32_t space, void* buffer, uint32_t count)
{
    const int ok = CamReadRaw(device, offset, space, buffer, count);
    if (ok && CamIsByteSwapped(device))
        CamReverseWords(buffer, count);
    return ok;
}

int CamWriteBlock(CamDevice* device, uint32_t offset, uint32_t space, void* data, uint32_t count)
{
    // Asked once, so that both reversals go the same way even if the configuration is read again
    // during the write.
    const bool swapped = CamIsByteSwapped(device);
    if (swapped)
        CamReverseWords(data, count);
    const int ok = CamWriteRaw(device, offset, space, data, count);
    // Undoes the first reversal, also after a failed write, so the caller gets its data back
    // unchanged. During the call the buffer holds reversed words and must not be shared.
    if (swapped)
        CamReverseWords(data, count);
    return ok;
}

// Neither path swaps words, so the caller receives wire order, unlike CamReadBlock. The fast
// request is for more than 128 bytes on 1394; a read of exactly 128 goes the ordinary way.
int CamReadBlockFast(CamDevice* device, uint32_t offset, uint32_t space, void* buffer, uint32_t count)
{
    if (!device)
        return 0;
    if (count > 128 && device->m_iTransport == kCamTransport1394 &&
        CamHasCapability(device, kCamCapFastRead) && CamCapabilityUsable(device, kCamCapFastRead)) {
        const bool ok = device->m_pHandle && device->m_pOps &&
                        device->m_pOps->ReadFast(device->m_pHandle, offset, space, buffer, count);
        CamSetLastStatus(device, ok ? 1 : 0);
        return ok ? 1 : 0;
    }
    return CamReadRaw(device, offset, space, buffer, count);
}

int CamReadQuadlet(CamDevice* device, uint32_t offset, uint32_t space, uint32_t& value)
{
    uint8_t bytes[4];
    if (!CamReadRaw(device, offset, space, bytes, 4))
        return 0;
    // Wire bytes 12 34 56 78 load as 0x78563412; with the swap on the caller gets 0x12345678.
    // After a failed read value is left as it was.
    const uint32_t word = LoadLE32(bytes);
    value = CamIsByteSwapped(device) ? __builtin_bswap32(word) : word;
    return 1;
}

int CamWriteQuadlet(CamDevice* device, uint32_t offset, uint32_t space, uint32_t value)
{
    uint8_t bytes[4];
    // The mirror of CamReadQuadlet, so a value written and read back under the same swap setting
    // keeps its byte order.
    StoreLE32(bytes, CamIsByteSwapped(device) ? __builtin_bswap32(value) : value);
    return CamWriteRaw(device, offset, space, bytes, 4);
}

void CamAddressAdvance(uint32_t& offset, uint32_t& space, uint32_t count)
{
    // The sum is made in 64 bits so that the carry survives: 0x1007:FFFFFFF8 moved on by 16
    // becomes 0x1008:00000008. The space wraps from 0xFFFF to 0.
    const uint64_t next = static_cast<uint64_t>(offset) + count;
    offset = static_cast<uint32_t>(next);
    space = (space + static_cast<uint32_t>(next >> 32)) & 0xFFFF;
}

void CamLinkResetForTests()
{
    // Comes before the table is emptied, so that replaced transports close their own handles and
    // get their Unload call.
    CamLinkShutdown();
    for (auto& entry : OpsTable())
        entry.store(nullptr);
    CamSetClockHooks({});
    CamSetOsVersionKnown(true);
    g_bFileDevicesEnabled.store(false);
}
