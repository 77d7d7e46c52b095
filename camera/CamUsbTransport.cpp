/*
 * Carries camera register and block transfers over USB through a UsbDriver. Count loads the
 * driver, takes device notices and opens the one shared connection; Open hands out records that
 * hold it, and reads and writes send vendor control requests, followed for blocks by bulk
 * transfers. UsbState, under its own mutex, keeps the driver, the connection and the times for
 * trying again. A record has its own lock, taken before the state's, and works only while its
 * connection is still the shared one, so a replug or unload ends it at its next use. The last part
 * parses a text list of camera ids.
 */
#include "CamUsbTransport.h"

#include "FDebugTrace.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace
{

// BulkIn compares a 3-byte reply with these bytes and, on a match, reads again for the data.
constexpr uint8_t kAck[3] = {'V', 'I', '!'};

struct RequestShape {
    uint8_t m_request;
    uint8_t m_direction;
};

// Vendor indexes this table with the numeric value of UsbRequestKind, so the rows must stay in
// that enum's order.
constexpr RequestShape kShapes[] = {
    {0, kUsbDirectionOut}, {4, kUsbDirectionOut}, {1, kUsbDirectionOut},
    {5, kUsbDirectionOut}, {8, kUsbDirectionIn},
};

bool InDataWindow(uint32_t offset, uint32_t space)
{
    return space == kCamSpaceFile && offset >= 0x10000000;
}

bool IsGoneStatus(uint32_t status)
{
    return status == kUsbAccessDenied || status == kUsbNotResponding;
}

// Closed when its last user lets go, so that a retired handle is never closed under a transfer.
struct Connection {
    Connection(UsbDriver* driver, UsbHandle handle, uint64_t generation)
        : m_pDriver(driver), m_handle(handle), m_iGeneration(generation)
    {
    }
    ~Connection() { m_pDriver->Close(m_handle); }
    UsbDriver* m_pDriver;
    UsbHandle m_handle;
    uint64_t m_iGeneration;
};

// The object behind the opaque handle. Its lock keeps operations apart because they share m_data
// and m_transferLength. Once m_errorWord is nonzero nothing clears it, so the camera has to be
// opened again.
struct UsbRecord {
    std::mutex m_lock;
    std::shared_ptr<Connection> m_pConnection;
    uint32_t m_errorWord = 0;
    uint8_t m_data[0x4000 + 16];
    uint32_t m_transferLength = 0;
};

struct UsbState {
    std::mutex m_lock;
    UsbDriverFactory m_factory;
    std::unique_ptr<UsbDriver> m_pDriver;
    // Starts true and turns false when no driver could be created. LoadLocked then stops trying
    // until UsbSetDriverFactory sets it again.
    bool m_bTried = true;
    bool m_bLoaded = false;
    std::shared_ptr<Connection> m_pShared;
    uint64_t m_iGeneration = 0;
    // Time, on the CamClockSeconds scale, at which an arrived camera is to be opened; -1 when no
    // reopen is pending.
    double m_dReopenAt = -1;
    // The camera the latest open found plugged in but could not open, when, and since when
    // it has been refused so.
    CamRefusedDevice m_refused;
    double m_dRefusedAt = -1;
    double m_dRefusedSince = -1;
    // When the wire began stalling every bulk transfer; -1 while transfers go through.
    double m_dStallingSince = -1;
};

UsbState& UsbShared()
{
    static UsbState state;
    return state;
}

// Drops only the shared reference. Records that hold the connection keep the handle open until
// they let go, but CheckHandle refuses them from here on. The caller holds the state lock.
void RetireShared(UsbState& s)
{
    s.m_pShared.reset();
}

// Whether waiting may mend a refusal: access may be granted, the other program may let go. A
// configured interface that is not there stays so until the camera is plugged in again, which
// is news of its own.
bool RefusalMayGo(CamRefusal reason)
{
    switch (reason) {
    case CamRefusal::AccessDenied:
    case CamRefusal::Busy:
        return true;
    case CamRefusal::None:
    case CamRefusal::Failed:
        return false;
    }
    return false;
}

// The caller holds the state lock. The outcome is left in the state: a new shared connection, or
// the refusal with its time.
void OpenShared(UsbState& s)
{
    CamRefusedDevice refused;
    const UsbHandle handle = s.m_pDriver->Open(0, refused);
    const CamRefusedDevice before = s.m_refused;
    s.m_refused = handle == kUsbNoHandle ? refused : CamRefusedDevice{};
    s.m_dRefusedAt = s.m_refused.m_reason != CamRefusal::None ? CamClockSeconds() : -1;
    // The start is kept while the same refusal repeats. Refused at 10 s and again at 12 s, the
    // camera has since 10 and at 12, from which LookAgainAt works out 2 s; a different refusal
    // starts over.
    if (s.m_refused != before || s.m_dRefusedSince < 0)
        s.m_dRefusedSince = s.m_dRefusedAt;
    if (handle != kUsbNoHandle)
        s.m_pShared = std::make_shared<Connection>(s.m_pDriver.get(), handle, ++s.m_iGeneration);
}

// True means the driver is loaded, not that a camera was found, so callers look at m_pShared as
// well. A failed RegisterEvents is tried again on the next call, while a driver that could not be
// created is not.
bool LoadLocked(UsbState& s)
{
    if (s.m_bLoaded)
        return true;
    if (!s.m_bTried)
        return false;
    if (!s.m_pDriver) {
        s.m_pDriver = s.m_factory ? s.m_factory() : CreateOsUsbDriver();
        if (!s.m_pDriver) {
            s.m_bTried = false;
            return false;
        }
    }
    if (!s.m_pDriver->RegisterEvents())
        return false;
    OpenShared(s);
    s.m_bLoaded = true;
    s.m_dStallingSince = -1;
    return true;
}

// Device notices are taken when devices are counted, so nothing sleeps on the thread that
// delivers them: an arrival only sets the time of the reopen.
void TakeEventsLocked(UsbState& s)
{
    std::vector<UsbDeviceEvent> events;
    s.m_pDriver->PollEvents(events);
    // Arrivals and removals both retire the connection, and the last event decides about the
    // reopen: arrival then removal leaves none pending, removal then arrival sets the time.
    for (const UsbDeviceEvent& event : events) {
        RetireShared(s);
        // What the next open finds is news, whatever was refused before.
        s.m_refused = {};
        s.m_dReopenAt = event.m_bArrived ? CamClockSeconds() + kUsbArrivalDelayMs / 1000.0 : -1;
    }
    // The time is cleared before the open, so a refusal does not make this branch try again on the
    // next count.
    if (!s.m_pShared && s.m_dReopenAt >= 0 && CamClockSeconds() >= s.m_dReopenAt) {
        s.m_dReopenAt = -1;
        OpenShared(s);
    }
}

// Has no fields of its own; everything lives in the shared state and the records, so one static
// object serves all callers.
class UsbTransport : public CamTransportOps
{
public:
    // Answers 1 or 0, as there is one shared connection. While a reopen is pending it answers 0
    // and does not open early; otherwise each count without a connection tries to open one.
    int Count() override
    {
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        if (!LoadLocked(s))
            return 0;
        TakeEventsLocked(s);
        if (s.m_pShared)
            return 1;
        if (s.m_dReopenAt >= 0)
            return 0;
        OpenShared(s);
        return s.m_pShared ? 1 : 0;
    }

    CamRefusedDevice Refused() override
    {
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        return s.m_bLoaded ? s.m_refused : CamRefusedDevice{};
    }

    // True when the driver accepts the watch, or when no driver could be created. A driver that
    // exists but could not register for events gives false.
    bool WatchDevices() override
    {
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        // Without the system's USB library no camera comes this way.
        if (!LoadLocked(s))
            return !s.m_bTried;
        return s.m_pDriver->WatchEvents([] { CamNoteDevicesChanged(); });
    }

    double LookAgainAt() override
    {
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        if (!s.m_bLoaded || s.m_pShared)
            return -1;
        // A pending reopen goes first. With none pending and a refusal that waiting will not mend,
        // the value returned is -1, meaning no look is due.
        if (s.m_dReopenAt >= 0 || !RefusalMayGo(s.m_refused.m_reason))
            return s.m_dReopenAt;
        // Hours of a held camera cost a look every few seconds, not two a second.
        const double stayed = s.m_dRefusedAt - s.m_dRefusedSince;
        // The wait equals the time the refusal has lasted, held between the two limits. Refused
        // since 10 s and last at 14 s, the next look comes at 18 s if 4 s lies within them.
        return s.m_dRefusedAt + std::clamp(stayed, kUsbRefusedLookMs / 1000.0, kUsbRefusedLookMaxMs / 1000.0);
    }

    // Every index from 0 up gets an id, though Open accepts only number 0.
    bool IdAt(int index, std::string& id) override
    {
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        if (!s.m_bLoaded || index < 0)
            return false;
        id = kUsbIdPrefix + std::to_string(index);
        return true;
    }

    void* Open(const std::string& id) override
    {
        // The two values are not used; what counts is whether the system has a code at all.
        int family = 0;
        int code = 0;
        if (!CamOsVersionCode(family, code))
            return nullptr;
        const size_t prefix = std::strlen(kUsbIdPrefix);
        // The prefix is compared first, so that begin() + prefix stays inside the string. Digits
        // only, and at most four of them, keep std::stoi from throwing.
        if (id.compare(0, prefix, kUsbIdPrefix) != 0 || id.size() == prefix ||
            !std::all_of(id.begin() + prefix, id.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            id.size() - prefix > 4)
            return nullptr;
        // One USB camera is supported, as its shared handle is.
        if (std::stoi(id.substr(prefix)) != 0)
            return nullptr;
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        if (!s.m_bLoaded)
            return nullptr;
        if (!s.m_pShared)
            OpenShared(s);
        if (!s.m_pShared)
            return nullptr;
        // The caller owns the record and returns it through Close. Its reference keeps the USB
        // handle open even if the shared one is dropped meanwhile.
        auto* record = new UsbRecord();
        record->m_pConnection = s.m_pShared;
        return record;
    }

    void Close(void* handle) override { delete static_cast<UsbRecord*>(handle); }

    bool IsGone(void* handle) override
    {
        auto* record = static_cast<UsbRecord*>(handle);
        std::lock_guard lock(record->m_lock);
        return record->m_errorWord != 0;
    }

    bool HasQuadletRead() override { return true; }

    // A word comes over control requests alone: first the address, then the four bytes, lowest
    // first, so 78 56 34 12 is 0x12345678. A failed attempt starts again from the address, unless
    // the record has been given an error.
    bool ReadQuadlet(void* handle, uint32_t offset, uint32_t space, uint32_t& value) override
    {
        auto* record = static_cast<UsbRecord*>(handle);
        std::lock_guard lock(record->m_lock);
        for (int attempt = 0; attempt < kUsbAttempts && record->m_errorWord == 0; ++attempt) {
            uint8_t block[6];
            UsbAddressBlock(offset, space, block);
            uint8_t word[4] = {};
            if (Vendor(record, UsbRequestKind::ReadAddress, 0, block, 6) &&
                Vendor(record, UsbRequestKind::Quadlet, 4, word, 4)) {
                value = static_cast<uint32_t>(word[0]) | (static_cast<uint32_t>(word[1]) << 8) |
                        (static_cast<uint32_t>(word[2]) << 16) | (static_cast<uint32_t>(word[3]) << 24);
                return true;
            }
        }
        return false;
    }

    // The count should be a multiple of 4, because BulkIn takes no other amount as good. On
    // failure the chunks already copied stay in the buffer.
    bool Read(void* handle, uint32_t offset, uint32_t space, void* buffer, uint32_t count) override
    {
        auto* record = static_cast<UsbRecord*>(handle);
        auto* out = static_cast<uint8_t*>(buffer);
        std::lock_guard lock(record->m_lock);
        while (count > 0) {
            const uint32_t chunk = UsbChunkSize(offset, space, count, true);
            bool ok = false;
            for (int attempt = 0; attempt < kUsbAttempts && record->m_errorWord == 0 && !ok; ++attempt)
                ok = ReadBlock(record, offset, space, chunk);
            if (!ok)
                return false;
            // The camera may deliver less than the chunk; the address moves by what came and the
            // next round asks for the rest. ReadBlock does not succeed with nothing, so each round
            // makes progress.
            const uint32_t got = std::min(record->m_transferLength, chunk);
            std::memcpy(out, record->m_data, got);
            out += got;
            count -= got;
            CamAddressAdvance(offset, space, got);
        }
        return true;
    }

    bool Write(void* handle, uint32_t offset, uint32_t space, const void* data, uint32_t count) override
    {
        auto* record = static_cast<UsbRecord*>(handle);
        const auto* in = static_cast<const uint8_t*>(data);
        std::lock_guard lock(record->m_lock);
        while (count > 0) {
            const uint32_t chunk = UsbChunkSize(offset, space, count, false);
            bool ok = false;
            for (int attempt = 0; attempt < kUsbAttempts && record->m_errorWord == 0 && !ok; ++attempt) {
                // WriteBlock reverses words in m_data in place, so each attempt starts from the
                // caller's data.
                std::memcpy(record->m_data, in, chunk);
                ok = WriteBlock(record, offset, space, chunk);
            }
            if (!ok)
                return false;
            in += chunk;
            count -= chunk;
            CamAddressAdvance(offset, space, chunk);
        }
        return true;
    }

    // Keeps the driver object, so a later Count or WatchDevices can load it again. Records still
    // open fail at their next CheckHandle.
    void Unload() override
    {
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        if (!s.m_bLoaded)
            return;
        s.m_bLoaded = false;
        RetireShared(s);
        s.m_dReopenAt = -1;
        s.m_refused = {};
        s.m_pDriver->UnregisterEvents();
    }

private:
    // A record may be used while its connection is still the shared one; any reopening retires it.
    bool CheckHandle(UsbRecord* record, UsbHandle& handle)
    {
        // The state lock covers the check but not the transfer that follows; during it the
        // record's own reference keeps the handle open.
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        const bool current = s.m_bLoaded && record->m_errorWord == 0 && record->m_pConnection &&
                             s.m_pShared == record->m_pConnection;
        if (!current) {
            // Makes the loss permanent for this record, which also stops the attempt loops in
            // Read, Write and ReadQuadlet.
            record->m_errorWord = kUsbNotResponding;
            return false;
        }
        handle = record->m_pConnection->m_handle;
        return true;
    }

    // Only the two gone statuses mark the record; after any other it can try again. The shared
    // connection is dropped only if it is still this record's, so a late failure on an old one
    // does not retire its successor.
    bool SetError(UsbRecord* record, uint32_t status)
    {
        if (IsGoneStatus(status)) {
            record->m_errorWord = status;
            UsbState& s = UsbShared();
            std::lock_guard lock(s.m_lock);
            if (s.m_pShared == record->m_pConnection)
                RetireShared(s);
            record->m_pConnection.reset();
        }
        return record->m_errorWord != 0;
    }

    bool Vendor(UsbRecord* record, UsbRequestKind kind, uint32_t length, uint8_t* data, uint32_t dataLength)
    {
        UsbHandle handle = kUsbNoHandle;
        if (!CheckHandle(record, handle))
            return false;
        const RequestShape shape = kShapes[static_cast<int>(kind)];
        // Address requests carry their six bytes as data, while the others put the length into
        // value and index: 0x14000 is sent as value 1 and index 0x4000.
        const bool carriesLength =
            kind != UsbRequestKind::ReadAddress && kind != UsbRequestKind::WriteAddress;
        const uint16_t value = carriesLength ? static_cast<uint16_t>(length >> 16) : 0;
        const uint16_t index = carriesLength ? static_cast<uint16_t>(length & 0xFFFF) : 0;
        uint32_t count = 0;
        const uint32_t status =
            UsbShared().m_pDriver->Control(handle, kUsbVendorRequestType, shape.m_request, value, index,
                                           shape.m_direction, data, dataLength, count, kUsbControlTimeoutMs);
        if (status != kUsbOk) {
            SetError(record, status);
            return false;
        }
        // A quadlet must come whole.
        return kind != UsbRequestKind::Quadlet || count == 4;
    }

    // One bulk transfer, clearing a stalled pipe and trying again a bounded number of times.
    bool BulkWithStallRetry(UsbRecord* record, uint8_t pipe, uint8_t* data, uint32_t length, uint32_t& count)
    {
        // Makes one try and up to kUsbStallRetries more. The handle is checked again each round,
        // because the camera may have gone during the sleep.
        for (int stalls = 0;; ++stalls) {
            UsbHandle handle = kUsbNoHandle;
            if (!CheckHandle(record, handle))
                return false;
            count = 0;
            const uint32_t status =
                UsbShared().m_pDriver->Bulk(handle, pipe, data, length, count, kUsbBulkTimeoutMs);
            // Capped so that callers never see more bytes than they gave room for.
            count = std::min(count, length);
            if (status == kUsbOk) {
                priNoteStall(false);
                return true;
            }
            if (status != kUsbStall || stalls >= kUsbStallRetries) {
                SetError(record, status);
                return false;
            }
            // Retries bound each transfer; this bounds the whole operation, however many
            // transfers it makes, when none of them gets through.
            if (priNoteStall(true)) {
                DebugTrace("UsbTransport: every transfer stalled for %d ms; the camera is not answering.\n",
                           kUsbStallGiveUpMs);
                // The error word ends the attempt loops above, which would otherwise begin the
                // retries anew. IsGone reports the record as gone from here on.
                record->m_errorWord = kUsbTimeout;
                return false;
            }
            if (UsbShared().m_pDriver->ClearStall(handle, pipe) != kUsbOk)
                return false;
            CamSleep(kUsbStallSleepMs);
        }
    }

    // True once the wire has stalled, with nothing through, for longer than allowed.
    static bool priNoteStall(bool stalled)
    {
        // The start time is shared by all records, so one transfer that gets through on any of
        // them resets it.
        UsbState& s = UsbShared();
        std::lock_guard lock(s.m_lock);
        if (!stalled) {
            s.m_dStallingSince = -1;
            return false;
        }
        const double now = CamClockSeconds();
        if (s.m_dStallingSince < 0)
            s.m_dStallingSince = now;
        return (now - s.m_dStallingSince) * 1000.0 >= kUsbStallGiveUpMs;
    }

    bool ReadBlock(UsbRecord* record, uint32_t offset, uint32_t space, uint32_t chunk)
    {
        uint8_t block[6];
        UsbAddressBlock(offset, space, block);
        if (!Vendor(record, UsbRequestKind::ReadAddress, 0, block, 6) ||
            !Vendor(record, UsbRequestKind::ReadLength, chunk, nullptr, 0))
            return false;
        // Larger reads at high offsets come in fixed units. The rest go through BulkIn, which also
        // deals with the acknowledgement and with word order.
        if (offset >= 0x10000000 && chunk >= 0x80)
            return BulkInUnits(record, chunk);
        return BulkIn(record, offset, space, chunk);
    }

    bool BulkIn(UsbRecord* record, uint32_t offset, uint32_t space, uint32_t chunk)
    {
        uint32_t count = 0;
        // Exactly the chunk is asked for, so that a device that says more cannot overrun it.
        const uint32_t ask = std::max<uint32_t>(chunk, 3);
        if (!BulkWithStallRetry(record, kUsbPipeIn, record->m_data, ask, count))
            return false;
        bool acknowledged = false;
        if (count == 3 && std::memcmp(record->m_data, kAck, 3) == 0) {
            acknowledged = true;
            if (!BulkWithStallRetry(record, kUsbPipeIn, record->m_data, chunk, count))
                return false;
        }
        count = std::min(count, chunk);
        // A single word below 0x10000000 is reversed either way; after an acknowledgement, so is
        // one from the configuration space at a higher offset.
        const bool reverse =
            acknowledged ? (offset < 0x10000000 || space == kCamSpaceConfig) : offset < 0x10000000;
        if (count == 4 && reverse)
            CamReverseWords(record->m_data, 4);
        record->m_transferLength = count;
        // Nothing received is a failed attempt, not a step of no length.
        return count > 0 && count % 4 == 0;
    }

    bool BulkInUnits(UsbRecord* record, uint32_t length)
    {
        // Uses the largest unit that fits for the whole length. What is left below one unit is not
        // fetched: 0x900 gives two units of 0x400, and m_transferLength reports 0x800.
        const uint32_t unit = length >= 0x4000   ? 0x4000
                              : length >= 0x1000 ? 0x1000
                              : length >= 0x400  ? 0x400
                                                 : 0x80;
        const uint32_t units = length / unit;
        for (uint32_t i = 0; i < units; ++i) {
            uint8_t* place = record->m_data + i * unit;
            uint32_t count = 0;
            if (!BulkWithStallRetry(record, kUsbPipeIn, place, unit, count))
                return false;
            if (count == unit)
                continue;
            // An acknowledgement or a short reply: the unit comes again, and must come whole.
            if (!BulkWithStallRetry(record, kUsbPipeIn, place, unit, count) || count != unit)
                return false;
        }
        record->m_transferLength = units * unit;
        return units > 0;
    }

    bool WriteBlock(UsbRecord* record, uint32_t offset, uint32_t space, uint32_t chunk)
    {
        uint8_t block[6];
        UsbAddressBlock(offset, space, block);
        if (!Vendor(record, UsbRequestKind::WriteAddress, 0, block, 6) ||
            !Vendor(record, UsbRequestKind::WriteLength, chunk, nullptr, 0))
            return false;
        // A lone word outside the data window goes out reversed, while longer blocks and window
        // data go as they are.
        if (chunk == 4 && !InDataWindow(offset, space))
            CamReverseWords(record->m_data, 4);
        uint32_t count = 0;
        // A partial write counts as a failure, which lets Write advance by the full chunk.
        const bool ok =
            BulkWithStallRetry(record, kUsbPipeOut, record->m_data, chunk, count) && count == chunk;
        if (chunk == 4 && !InDataWindow(offset, space))
            CamReverseWords(record->m_data, 4); // the buffer is sent again on a retry
        return ok;
    }
};

} // namespace

// Returns the state to unloaded, so that the next load builds its driver with the new factory, or
// with CreateOsUsbDriver if that is empty. Setting m_bTried allows a new try after an earlier
// failure.
void UsbSetDriverFactory(UsbDriverFactory factory)
{
    UsbState& s = UsbShared();
    std::lock_guard lock(s.m_lock);
    RetireShared(s);
    if (s.m_pDriver && s.m_bLoaded)
        s.m_pDriver->UnregisterEvents();
    s.m_pDriver.reset();
    s.m_factory = std::move(factory);
    s.m_bLoaded = false;
    s.m_bTried = true;
    s.m_dReopenAt = -1;
    s.m_refused = {};
}

// Space first, then the upper half of the offset, then the lower, each with its low byte first.
// Space 0x1009 with offset 0x01000100 becomes 09 10 00 01 00 01.
void UsbAddressBlock(uint32_t offset, uint32_t space, uint8_t block[6])
{
    block[0] = static_cast<uint8_t>(space);
    block[1] = static_cast<uint8_t>(space >> 8);
    block[2] = static_cast<uint8_t>(offset >> 16);
    block[3] = static_cast<uint8_t>(offset >> 24);
    block[4] = static_cast<uint8_t>(offset);
    block[5] = static_cast<uint8_t>(offset >> 8);
}

// Writes and register reads are limited to kUsbRegisterChunk; only reads of data get the larger
// sizes. A window read of 0x5480 bytes takes 0x4000, 0x1000 and 0x400.
uint32_t UsbChunkSize(uint32_t offset, uint32_t space, uint32_t remaining, bool reading)
{
    const bool registers = space < kCamSpaceFile || (space == kCamSpaceFile && offset < 0x10000000);
    if (registers || !reading)
        return std::min(remaining, kUsbRegisterChunk);
    if (remaining >= 0x4000)
        return 0x4000;
    if (remaining >= 0x1000)
        return 0x1000;
    if (remaining >= 0x400)
        return 0x400;
    // Exactly 0x80 does not match and falls to the register limit below.
    if (remaining > 0x80)
        return 0x80;
    return std::min(remaining, kUsbRegisterChunk);
}

// In a USB request type, bit 7 marks a transfer from device to host: 0x40 becomes 0xC0 for input.
uint8_t UsbWireRequestType(uint8_t requestType, uint8_t direction)
{
    return static_cast<uint8_t>(requestType | (direction == kUsbDirectionIn ? 0x80 : 0));
}

CamTransportOps& CamUsbTransportOps()
{
    static UsbTransport transport;
    return transport;
}

bool UsbIsLoaded()
{
    UsbState& s = UsbShared();
    std::lock_guard lock(s.m_lock);
    return s.m_bLoaded;
}

// True before the first load as well; false means that creating a driver has failed.
bool UsbIsTried()
{
    UsbState& s = UsbShared();
    std::lock_guard lock(s.m_lock);
    return s.m_bTried;
}

namespace
{

// Takes 1 to 4 hex digits without prefix or sign, so the value cannot pass 0xFFFF and the cast
// loses nothing. On failure the output is left as it was.
bool ParseHex16(const std::string& text, uint16_t& value)
{
    if (text.empty() || text.size() > 4)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        v = v * 16 + static_cast<uint32_t>(digit);
    }
    value = static_cast<uint16_t>(v);
    return true;
}

std::string Trimmed(const std::string& text)
{
    // The carriage return is stripped too, so text with Windows line ends parses the same.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

// Expects one id per line, vendor:product with an optional interface, all in hex, such as
// 1234:abcd:2. A line that does not parse is skipped without stopping the rest, and reading ends
// once kUsbMaxCameraIds ids are found.
std::vector<UsbCameraId> ParseUsbCameraIds(const std::string& text)
{
    std::vector<UsbCameraId> ids;
    size_t start = 0;
    // A last line without a newline sets end to the text's size, and start then moves one past it,
    // which ends the loop.
    while (start <= text.size() && ids.size() < static_cast<size_t>(kUsbMaxCameraIds)) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        line = Trimmed(line);
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        // Empty fields are kept, so 12::3 gives three fields and is refused because ParseHex16
        // takes no empty text.
        for (size_t at = 0;;) {
            const size_t colon = line.find(':', at);
            fields.push_back(line.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
            if (colon == std::string::npos)
                break;
            at = colon + 1;
        }
        UsbCameraId id;
        uint16_t interface = 0;
        // The interface is parsed as 16 bits but must fit the 8 of m_interface, so 100 is refused.
        // With two fields it stays 0.
        if (fields.size() < 2 || fields.size() > 3 || !ParseHex16(fields[0], id.m_vendor) ||
            !ParseHex16(fields[1], id.m_product) ||
            (fields.size() == 3 && !ParseHex16(fields[2], interface)) || interface > 0xFF)
            continue;
        id.m_interface = static_cast<uint8_t>(interface);
        ids.push_back(id);
    }
    return ids;
}
