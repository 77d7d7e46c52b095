/*
 * Carries register reads, writes and the configuration block to an IEEE 1394 camera driver. Each
 * open camera has a record with one reusable block, a header followed by data. A transfer locks
 * the record, cuts the work into chunks and passes each to RequestWithRetry, which refills the
 * block before each attempt, and Request sends it in the older or newer layout. Results go back
 * into the older header's fields either way, so the chunk loops need not know the layout. The
 * driver, the descriptor entry in use and the last refusal are shared by all records under a
 * separate lock. Open relies on the entry that the latest enumeration left there.
 */
#include "CamFw1394Transport.h"

#include "FByteOrder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace
{

// The lock covers the fields, not the driver's work: Driver() hands out a plain pointer that is
// used after the lock is dropped. The entry is 1 until an enumeration has to fall back to 2.
struct FwState {
    std::mutex m_lock;
    Fw1394DriverFactory m_factory;
    std::unique_ptr<Fw1394Driver> m_pDriver;
    int m_iEntry = 1;
    // The camera the latest enumeration found plugged in but could not open.
    CamRefusedDevice m_refused;
};

FwState& FwShared()
{
    static FwState state;
    return state;
}

// Shared by all records. Each attempt takes a new number, retries included, but a request on a
// record already marked gone takes none.
std::atomic<uint32_t> g_sequence{1};

Fw1394Driver* Driver()
{
    FwState& s = FwShared();
    std::lock_guard lock(s.m_lock);
    // Created at first use. When creation gives nothing, the pointer stays null and the next call
    // tries again.
    if (!s.m_pDriver)
        s.m_pDriver = s.m_factory ? s.m_factory() : CreateOsFw1394Driver();
    return s.m_pDriver.get();
}

void Pause()
{
    static std::once_flag seeded;
    // Seeded once only: seeding with the same value before each draw would make the waits alike.
    std::call_once(seeded, [] { CamRandomSeed(kFw1394RandomSeed); });
    CamSleep(static_cast<int>(CamRandomRange(1, 20)));
}

// State of one open camera, owned by whoever holds the pointer Open returned, until Close. The
// block is empty until PrepareBlock, so Data(), Field() and SetField() must not be used before it.
// Request takes no lock itself and expects m_lock to be held. A non-zero m_errorWord means the
// device is gone, and nothing clears it.
struct FwRecord {
    std::mutex m_lock;
    Fw1394Handle m_handle = kFw1394NoHandle;
    bool m_bNewer = false;
    std::vector<uint8_t> m_block;
    uint32_t m_lastStatus = 0;
    uint32_t m_lastSuccess = 1;
    uint32_t m_errorWord = 0;

    uint8_t* Data() { return m_block.data() + kFw1394HeaderBytes; }
    uint32_t Field(uint32_t at) const { return LoadLE32(m_block.data() + at); }
    void SetField(uint32_t at, uint32_t value) { StoreLE32(m_block.data() + at, value); }
};

// One request of the record's block. Answers success; the block's output length then holds
// the data bytes received (reads) and its input length the data bytes sent (writes).
bool Request(FwRecord& record)
{
    // A handle whose device vanished stays dead: the device layer opens a new one.
    if (record.m_errorWord != 0)
        return false;
    Fw1394Driver* driver = Driver();
    // Failure is preset, so a driver that returns without filling in these fields is not taken for
    // a success.
    record.SetField(kFw1394FieldSuccess, 0);
    record.SetField(kFw1394FieldStatus, kFw1394StatusPreset);
    record.m_lastSuccess = 0;
    record.m_lastStatus = kFw1394StatusPreset;
    record.SetField(kFw1394FieldMagic, kFw1394Magic);
    record.SetField(kFw1394FieldSequence, g_sequence.fetch_add(1));
    const uint32_t code = record.Field(kFw1394FieldCode);
    uint32_t inLength = record.Field(kFw1394FieldInLength);
    uint32_t outLength = record.Field(kFw1394FieldOutLength);
    bool ok = false;
    uint32_t status = 0;
    uint32_t returned = 0;

    if (!record.m_bNewer) {
        // The older layout sends header and data as one buffer, so both lengths grow by the
        // header. A read of 512 bytes offers 84 + 512 = 596, and 596 returned gives 512 received.
        ok = driver->Ioctl(record.m_handle, code, record.m_block.data(), kFw1394HeaderBytes + inLength,
                           kFw1394HeaderBytes + outLength, returned, status);
        if (!ok)
            record.SetField(kFw1394FieldStatus, status);
        // Two answers must agree: the driver accepted the call, and the success field in the
        // returned header is set.
        ok = ok && record.Field(kFw1394FieldSuccess) != 0;
        // A reply no longer than the header counts as no data. The plain subtraction would wrap
        // round to a huge unsigned length.
        const uint32_t received = returned > kFw1394HeaderBytes ? returned - kFw1394HeaderBytes : 0;
        record.SetField(kFw1394FieldOutLength, std::min(received, outLength));
    } else {
        uint32_t translated = code;
        if (code == kFw1394WriteBlock)
            translated = kFw1394WriteBlockNewer;
        else if (code != kFw1394ReadBlock && code != kFw1394ReadQuadlet && code != kFw1394Identify)
            translated = 0;
        // Fast reads and the configuration block have no code in the newer layout, so they fail
        // here without reaching the driver.
        if (translated == 0) {
            record.SetField(kFw1394FieldStatus, kFw1394StatusNoCode);
            record.m_lastStatus = kFw1394StatusNoCode;
            return false;
        }
        const uint32_t capacity = record.Field(kFw1394FieldCapacity);
        // Header, data and the trailing word must all fit the data area.
        const uint32_t dataLimit = capacity - kFw1394NewerHeaderBytes - 4;
        uint8_t* data = record.Data();
        uint8_t header[kFw1394NewerHeaderBytes] = {};
        StoreLE32(header + 4, record.Field(kFw1394FieldSpace));
        StoreLE32(header + 8, record.Field(kFw1394FieldOffset));
        StoreLE32(header + 16, 128);
        uint32_t ioIn = 0;
        uint32_t ioOut = 0;
        if (translated == kFw1394WriteBlockNewer) {
            inLength = std::min(inLength, dataLimit);
            StoreLE32(header + 12, inLength);
            // The data moves up before the header is copied in, since the header lands on the
            // first 28 data bytes. After this the data area no longer holds the caller's layout,
            // so a retry has to fill it again.
            std::memmove(data + kFw1394NewerHeaderBytes, data, inLength);
            std::memcpy(data, header, kFw1394NewerHeaderBytes);
            ioIn = inLength + kFw1394NewerHeaderBytes + 4;
            ioOut = kFw1394NewerHeaderBytes + 4;
        } else {
            outLength = std::min(outLength, dataLimit);
            StoreLE32(header + 12, outLength);
            std::memcpy(data, header, kFw1394NewerHeaderBytes);
            // The same buffer goes in and out, so both lengths cover header, data and trailing
            // word. At the limit, 8076 + 32 is exactly the capacity.
            ioIn = outLength + kFw1394NewerHeaderBytes + 4;
            ioOut = ioIn;
        }
        ok = driver->Ioctl(record.m_handle, translated, data, ioIn, ioOut, returned, status);
        if (!ok) {
            record.SetField(kFw1394FieldStatus, status);
        } else if (translated == kFw1394WriteBlockNewer) {
            // Tells Write how much really went out after the cut above, so that it advances by
            // that and skips nothing.
            record.SetField(kFw1394FieldInLength, inLength);
        } else {
            // Strips the reply down to its data and moves that to the front, where ReadWith
            // expects it. For 512 bytes, 544 come back: less 28 is 516, less the trailing word is
            // 512. A reply shorter than the header leaves 0, which ReadWith treats as a failure.
            uint32_t count = std::min(returned, ioOut);
            if (count >= kFw1394NewerHeaderBytes) {
                std::memmove(data, data + kFw1394NewerHeaderBytes, count - kFw1394NewerHeaderBytes);
                count -= kFw1394NewerHeaderBytes;
                if (count >= 4)
                    count -= 4;
            } else {
                count = 0;
            }
            record.SetField(kFw1394FieldOutLength, std::min(count, outLength));
        }
        if (ok) {
            // The older header is not sent in this layout, so no driver fills in these two fields.
            // Setting them here lets the code below serve both layouts.
            record.SetField(kFw1394FieldStatus, 0);
            record.SetField(kFw1394FieldSuccess, 1);
        }
    }
    record.m_lastStatus = record.Field(kFw1394FieldStatus);
    record.m_lastSuccess = record.Field(kFw1394FieldSuccess);
    // Latches the loss: later requests on this record fail at the top, and RequestWithRetry stops
    // without a pause.
    if (record.m_lastStatus == kFw1394StatusGone)
        record.m_errorWord = kFw1394StatusGone;
    return ok;
}

// Retries a failed request after a short random pause: busy answers do not count as
// attempts but are bounded in time; a vanished device ends at once.
bool RequestWithRetry(FwRecord& record, const std::function<void()>& fill)
{
    // Set once for the whole call, not for each busy answer. It is looked at only after a busy
    // answer, so other failures are limited by the attempt count alone.
    const double busyUntil = CamClockSeconds() + kFw1394MaxBusyMs / 1000.0;
    for (int attempts = 0; attempts < kFw1394Attempts;) {
        // Must rebuild header and data each time, because a failed attempt may have overwritten
        // the length fields or shifted the data.
        fill();
        if (Request(record))
            return true;
        if (record.m_errorWord != 0)
            return false;
        Pause();
        if (record.m_lastStatus == kFw1394StatusBusy) {
            if (CamClockSeconds() > busyUntil)
                return false;
            continue;
        }
        ++attempts;
    }
    return false;
}

void PrepareBlock(FwRecord& record)
{
    // Allocated once at 84 + 8108 = 8192 bytes and kept for the record's life. Later requests
    // reuse it without clearing the data area.
    if (record.m_block.empty())
        record.m_block.assign(kFw1394HeaderBytes + kFw1394Capacity, 0);
}

// Clears the header only and leaves the data area alone. The two lengths count data bytes, as
// Request adds the header sizes itself.
void SetRequest(FwRecord& record, uint32_t code, uint32_t offset, uint32_t space, uint32_t in, uint32_t out)
{
    std::memset(record.m_block.data(), 0, kFw1394HeaderBytes);
    record.SetField(kFw1394FieldCode, code);
    record.SetField(kFw1394FieldOffset, offset);
    record.SetField(kFw1394FieldSpace, space);
    record.SetField(kFw1394FieldInLength, in);
    record.SetField(kFw1394FieldOutLength, out);
    record.SetField(kFw1394FieldCapacity, kFw1394Capacity);
}

// The lock is held over all chunks, so another thread's transfer on this record cannot come
// between them. Reading 10000 bytes takes 8108 + 1892 in the older layout and 8076 + 1924 in the
// newer. After a failure, the buffer may already hold the earlier chunks. A count of 0 succeeds
// without a request.
bool ReadWith(FwRecord& record, uint32_t code, uint32_t offset, uint32_t space, uint8_t* out, uint32_t count)
{
    std::lock_guard lock(record.m_lock);
    PrepareBlock(record);
    while (count > 0) {
        const uint32_t chunk = std::min(count, kFw1394Capacity);
        if (!RequestWithRetry(record, [&] { SetRequest(record, code, offset, space, 0, chunk); }))
            return false;
        // Bounded by the chunk asked for, so a larger length in the reply cannot write past the
        // caller's buffer.
        const uint32_t got = std::min(record.Field(kFw1394FieldOutLength), chunk);
        if (got == 0)
            return false; // nothing delivered would never end
        std::memcpy(out, record.Data(), got);
        out += got;
        count -= got;
        CamAddressAdvance(offset, space, got);
    }
    return true;
}

class Fw1394Transport : public CamTransportOps
{
public:
    // Enumerates afresh, as does IdAt, so an index can mean another camera if devices changed
    // between the two calls. Both also renew the entry in use and the stored refusal.
    int Count() override { return static_cast<int>(Ids().size()); }

    bool WatchDevices() override
    {
        Fw1394Driver* driver = Driver();
        // Having no driver counts as success, since there is nothing to watch.
        return !driver || driver->WatchDevices([] { CamNoteDevicesChanged(); });
    }

    CamRefusedDevice Refused() override
    {
        FwState& s = FwShared();
        std::lock_guard lock(s.m_lock);
        return s.m_refused;
    }

    bool IdAt(int index, std::string& id) override
    {
        const std::vector<std::string> ids = Ids();
        if (index < 0 || index >= static_cast<int>(ids.size()))
            return false;
        id = ids[index];
        return true;
    }

    // Returns a new record that Close must take back, or null. The layout is settled here once and
    // stays the same for the record's life.
    void* Open(const std::string& id) override
    {
        int family = 0;
        int code = 0;
        if (!CamOsVersionCode(family, code) || id.empty() || id.find('/') != std::string::npos)
            return nullptr;
        Fw1394Driver* driver = Driver();
        if (!driver)
            return nullptr;
        const Fw1394Handle handle = driver->Open(id);
        if (handle == kFw1394NoHandle)
            return nullptr;
        auto* record = new FwRecord();
        record->m_handle = handle;
        // Only the first descriptor entry's driver may be the newer one.
        if (EntryInUse() == 1)
            record->m_bNewer = Identify(*driver, handle);
        return record;
    }

    // The lock lives in the record deleted here and is not taken, so no other call may be using
    // the handle.
    void Close(void* handle) override
    {
        auto* record = static_cast<FwRecord*>(handle);
        if (Fw1394Driver* driver = Driver())
            driver->Close(record->m_handle);
        delete record;
    }

    bool Read(void* handle, uint32_t offset, uint32_t space, void* buffer, uint32_t count) override
    {
        return ReadWith(*static_cast<FwRecord*>(handle), kFw1394ReadBlock, offset, space,
                        static_cast<uint8_t*>(buffer), count);
    }

    bool ReadFast(void* handle, uint32_t offset, uint32_t space, void* buffer, uint32_t count) override
    {
        return ReadWith(*static_cast<FwRecord*>(handle), kFw1394FastRead, offset, space,
                        static_cast<uint8_t*>(buffer), count);
    }

    // Works as ReadWith does, with the data copied into the block again for each attempt. When a
    // later chunk fails, the earlier ones have already been sent, so false does not mean that
    // nothing was written.
    bool Write(void* handle, uint32_t offset, uint32_t space, const void* data, uint32_t count) override
    {
        auto& record = *static_cast<FwRecord*>(handle);
        const auto* in = static_cast<const uint8_t*>(data);
        std::lock_guard lock(record.m_lock);
        PrepareBlock(record);
        while (count > 0) {
            const uint32_t chunk = std::min(count, kFw1394Capacity);
            const bool ok = RequestWithRetry(record, [&] {
                SetRequest(record, kFw1394WriteBlock, offset, space, chunk, 0);
                std::memcpy(record.Data(), in, chunk);
            });
            if (!ok)
                return false;
            // On by the data bytes actually sent, which the newer layout may have cut.
            const uint32_t sent = std::min(record.Field(kFw1394FieldInLength), chunk);
            if (sent == 0)
                return false;
            in += sent;
            count -= sent;
            CamAddressAdvance(offset, space, sent);
        }
        return true;
    }

    // One request for the whole block, without a chunk loop. The words are stored only after the
    // length check, so a failure leaves config as it was.
    bool ReadConfig(void* handle, CamConfig& config) override
    {
        auto& record = *static_cast<FwRecord*>(handle);
        std::lock_guard lock(record.m_lock);
        PrepareBlock(record);
        if (!RequestWithRetry(record,
                              [&] { SetRequest(record, kFw1394ReadConfig, 0, 0, 0, kFw1394ConfigBytes); }))
            return false;
        // A short block would leave words of the configuration unset.
        if (record.Field(kFw1394FieldOutLength) < kFw1394ConfigBytes)
            return false;
        for (int i = 0; i < kCamConfigWords; ++i)
            config.m_words[i] = LoadLE32(record.Data() + 4 * i);
        return true;
    }

    bool UsesNewerLayout(void* handle) override { return static_cast<FwRecord*>(handle)->m_bNewer; }

    bool IsGone(void* handle) override
    {
        auto& record = *static_cast<FwRecord*>(handle);
        // Waits for a transfer in progress on this record, retries included, before it answers.
        std::lock_guard lock(record.m_lock);
        return record.m_errorWord != 0;
    }

private:
    // Asks for entry 2 only when entry 1 gave no ids at all. That is decided before the filter, so
    // ids dropped for a "/" do not cause the fallback. The shared lock is taken only to store the
    // outcome: Driver() takes the same lock, which one thread cannot take twice.
    std::vector<std::string> Ids()
    {
        Fw1394Driver* driver = Driver();
        if (!driver)
            return {};
        CamRefusedDevice refused;
        std::vector<std::string> ids = driver->Enumerate(1, refused);
        int entry = 1;
        if (ids.empty()) {
            ids = driver->Enumerate(2, refused);
            entry = 2;
        }
        // Ids become the first part of camera URLs.
        ids.erase(std::remove_if(
                      ids.begin(), ids.end(),
                      [](const std::string& id) { return id.empty() || id.find('/') != std::string::npos; }),
                  ids.end());
        FwState& s = FwShared();
        std::lock_guard lock(s.m_lock);
        s.m_iEntry = entry;
        s.m_refused = refused;
        return ids;
    }

    int EntryInUse()
    {
        FwState& s = FwShared();
        std::lock_guard lock(s.m_lock);
        return s.m_iEntry;
    }

    // Goes straight to the driver, as Request needs to know the layout that this call finds out.
    // At least 7 bytes must have come back, the length of the text compared, which is matched
    // without its NUL.
    static bool Identify(Fw1394Driver& driver, Fw1394Handle handle)
    {
        uint8_t reply[16] = {};
        uint32_t returned = 0;
        uint32_t status = 0;
        return driver.Ioctl(handle, kFw1394Identify, reply, 16, 16, returned, status) && returned >= 7 &&
               std::memcmp(reply, "BRI1394", 7) == 0;
    }
};

} // namespace

// The new driver is created at the next use, not here. Entry and refusal are reset because they
// described the old driver's devices. No request may be running and no record may be open at this
// point, as their handles belong to the driver destroyed here.
void Fw1394SetDriverFactory(Fw1394DriverFactory factory)
{
    FwState& s = FwShared();
    std::lock_guard lock(s.m_lock);
    s.m_pDriver.reset();
    s.m_factory = std::move(factory);
    s.m_iEntry = 1;
    s.m_refused = {};
}

CamTransportOps& CamFw1394TransportOps()
{
    // Holds no data of its own: what outlasts a call is in FwShared() or in the records.
    static Fw1394Transport transport;
    return transport;
}

uint32_t Fw1394NextSequence()
{
    // Only a look, which takes no number: a request on another thread may use this one first.
    return g_sequence.load();
}
