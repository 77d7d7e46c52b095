/*
 * Plays the USB wire between the host's transport and a simulated camera. A transfer spans several
 * calls: Control first takes the address, then an announced length, and Bulk moves the data, so
 * address, write length and queued replies live in the object between calls. A read by request 4
 * is fetched from the camera at once and waits in the reply queue, while a write reaches the
 * camera only in Bulk. Counters and flags inject faults on the way, and logs keep what the host
 * asked for.
 */
#include "SimUsbDriver.h"

#include <algorithm>
#include <cstring>

namespace
{

// Travels as a reply of its own ahead of the data, so the host needs one bulk read for it and
// another for the bytes.
const std::vector<uint8_t> kAck = {'V', 'I', '!'};

} // namespace

// The factory captures this object and each forwarder refers to it, so it must outlive both.
// Transports opened one after another share the same handles, queues and logs.
void SimUsbDriver::Install()
{
    UsbSetDriverFactory([this]() -> std::unique_ptr<UsbDriver> {
        // The transport owns what it is given: hand it a forwarder to this driver.
        struct Forward : UsbDriver {
            explicit Forward(SimUsbDriver& d) : m_d(d) {}
            bool RegisterEvents() override { return m_d.RegisterEvents(); }
            void UnregisterEvents() override {}
            UsbHandle Open(int index, CamRefusedDevice& refused) override { return m_d.Open(index, refused); }
            void Close(UsbHandle handle) override { m_d.Close(handle); }
            uint32_t Control(UsbHandle h, uint8_t t, uint8_t r, uint16_t v, uint16_t i, uint8_t dir,
                             uint8_t* data, uint32_t length, uint32_t& count, int ms) override
            {
                return m_d.Control(h, t, r, v, i, dir, data, length, count, ms);
            }
            uint32_t Bulk(UsbHandle h, uint8_t pipe, uint8_t* data, uint32_t length, uint32_t& count,
                          int ms) override
            {
                return m_d.Bulk(h, pipe, data, length, count, ms);
            }
            uint32_t ClearStall(UsbHandle h, uint8_t pipe) override { return m_d.ClearStall(h, pipe); }
            void PollEvents(std::vector<UsbDeviceEvent>& events) override { m_d.PollEvents(events); }
            bool WatchEvents(std::function<void()> notice) override
            {
                return m_d.WatchEvents(std::move(notice));
            }
            SimUsbDriver& m_d;
        };
        return std::make_unique<Forward>(*this);
    });
}

std::vector<SimUsbDriver::ControlRecord> SimUsbDriver::Controls() const
{
    std::lock_guard lock(m_lock);
    return m_controls;
}

std::vector<uint32_t> SimUsbDriver::BulkInLengths() const
{
    std::lock_guard lock(m_lock);
    return m_bulkIn;
}

std::vector<uint32_t> SimUsbDriver::BulkOutLengths() const
{
    std::lock_guard lock(m_lock);
    return m_bulkOut;
}

int SimUsbDriver::ClearStalls() const
{
    std::lock_guard lock(m_lock);
    return m_iClears;
}

std::set<UsbHandle> SimUsbDriver::ClosedHandles() const
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

int SimUsbDriver::OpenCount() const
{
    std::lock_guard lock(m_lock);
    return m_iOpens;
}

int SimUsbDriver::OpenAttempts() const
{
    std::lock_guard lock(m_lock);
    return m_iOpenAttempts;
}

// Open counts, open attempts and closed handles survive, so they cover the driver's whole life and
// not just the time since the last clear.
void SimUsbDriver::ClearLog()
{
    std::lock_guard lock(m_lock);
    m_controls.clear();
    m_bulkIn.clear();
    m_bulkOut.clear();
    m_iClears = 0;
}

void SimUsbDriver::Notify(bool arrived)
{
    // The event is queued before the callback runs, so a callback that polls finds it. The
    // callback is copied out and called after the lock is released, because PollEvents takes the
    // same lock.
    std::function<void()> notice;
    {
        std::lock_guard lock(m_lock);
        UsbDeviceEvent event;
        event.m_bArrived = arrived;
        m_events.push_back(event);
        notice = m_notice;
    }
    if (notice)
        notice();
}

bool SimUsbDriver::WatchEvents(std::function<void()> notice)
{
    if (!m_bTellsNotices)
        return false;
    std::lock_guard lock(m_lock);
    m_notice = std::move(notice);
    return true;
}

bool SimUsbDriver::RegisterEvents()
{
    std::lock_guard lock(m_lock);
    return !m_bRegisterFails;
}

UsbHandle SimUsbDriver::Open(int index, CamRefusedDevice& refused)
{
    std::lock_guard lock(m_lock);
    ++m_iOpenAttempts;
    const bool plugged = m_camera.Count() != 0;
    // A plugging is counted when an Open finds the camera present after one that did not; an
    // absence between two Opens goes unnoticed.
    if (plugged && !m_bWasPlugged)
        ++m_iPluggings;
    m_bWasPlugged = plugged;
    if (index != 0 || !plugged)
        return kUsbNoHandle;
    if (const CamRefusal reason = m_refusal; reason != CamRefusal::None) {
        // The id stays the same for repeated refusals of one plugging and changes with the next,
        // so the host can tell an old refusal from a new one. A refusal counts as an attempt but
        // not as an open.
        refused = {reason, "sim:" + std::to_string(m_iPluggings)};
        return kUsbNoHandle;
    }
    ++m_iOpens;
    // Handle numbers only rise, so a closed handle never becomes live again through a later Open.
    const UsbHandle handle = m_iNextHandle++;
    m_open.insert(handle);
    return handle;
}

void SimUsbDriver::Close(UsbHandle handle)
{
    std::lock_guard lock(m_lock);
    m_open.erase(handle);
    m_closed.insert(handle);
}

// Expects the caller to hold m_lock, as it reads the open set.
bool SimUsbDriver::priLive(UsbHandle handle) const
{
    return m_open.count(handle) && !m_camera.IsGone(nullptr);
}

void SimUsbDriver::PollEvents(std::vector<UsbDeviceEvent>& events)
{
    std::lock_guard lock(m_lock);
    events.insert(events.end(), m_events.begin(), m_events.end());
    m_events.clear();
}

uint32_t SimUsbDriver::Control(UsbHandle handle, uint8_t requestType, uint8_t request, uint16_t value,
                               uint16_t index, uint8_t direction, uint8_t* data, uint32_t length,
                               uint32_t& count, int)
{
    std::lock_guard lock(m_lock);
    count = 0;
    // Logged before the handle is checked, so requests to an unplugged camera appear too.
    ControlRecord record{requestType, request, value, index, direction, {}};
    if (data && direction == kUsbDirectionOut)
        record.m_data.assign(data, data + length);
    m_controls.push_back(record);
    if (!priLive(handle))
        return kUsbNotResponding;
    // The length is split over two 16-bit fields: value 1 and index 0x20 announce 0x10020 bytes.
    const uint32_t announced = (static_cast<uint32_t>(value) << 16) | index;
    switch (request) {
    case 0:
    case 1:
        if (length != 6)
            return kUsbFailed;
        // Space and both halves of the offset come low byte first, but the high half precedes the
        // low: FF FF 00 F0 04 00 gives space 0xFFFF, offset 0xF0000004.
        m_space = data[0] | (data[1] << 8);
        m_offset = (static_cast<uint32_t>(data[3]) << 24) | (static_cast<uint32_t>(data[2]) << 16) |
                   (static_cast<uint32_t>(data[5]) << 8) | data[4];
        count = 6;
        return kUsbOk;
    case 4: {
        std::vector<uint8_t> bytes(announced);
        // Drops replies the host left unread, which would otherwise be taken for this read's data.
        // If the camera read fails, the queue stays empty and a following bulk read times out.
        m_replies.clear();
        if (!m_camera.Read(nullptr, m_offset, m_space, bytes.data(), announced))
            return kUsbFailed;
        // Such block reads follow m_bAcknowledgeUnits instead of m_bAcknowledge, and their bytes
        // are never reversed.
        m_bUnitRead = m_offset >= 0x10000000 && announced >= 0x80;
        if (m_bUnitRead) {
            const uint32_t unit = announced;
            for (uint32_t at = 0; at < announced; at += unit) {
                if (m_bAcknowledgeUnits)
                    m_replies.push_back(kAck);
                m_replies.emplace_back(bytes.begin() + at, bytes.begin() + at + unit);
            }
            return kUsbOk;
        }
        // Mirror the reversal the host applies to a 4-byte reply.
        const bool reverse =
            m_bAcknowledge ? (m_offset < 0x10000000 || m_space == kCamSpaceConfig) : m_offset < 0x10000000;
        if (announced == 4 && reverse)
            std::reverse(bytes.begin(), bytes.end());
        if (m_bAcknowledge)
            m_replies.push_back(kAck);
        m_replies.push_back(bytes);
        return kUsbOk;
    }
    case 5:
        m_writeLength = announced;
        return kUsbOk;
    case 8:
        // Answers in the control transfer itself, with the camera's byte order unchanged and the
        // reply queue untouched.
        if (direction != kUsbDirectionIn || length != 4 ||
            !m_camera.Read(nullptr, m_offset, m_space, data, 4))
            return kUsbFailed;
        count = 4;
        return kUsbOk;
    default:
        return kUsbFailed;
    }
}

uint32_t SimUsbDriver::Bulk(UsbHandle handle, uint8_t pipe, uint8_t* data, uint32_t length, uint32_t& count,
                            int)
{
    std::lock_guard lock(m_lock);
    count = 0;
    (pipe == kUsbPipeIn ? m_bulkIn : m_bulkOut).push_back(length);
    if (!priLive(handle))
        return kUsbNotResponding;
    // Each injected fault uses up one call in either direction and returns before data moves, so a
    // retry finds the same reply queued, or the write still undone.
    if (m_iStalls > 0) {
        --m_iStalls;
        return kUsbStall;
    }
    if (m_iTimeouts > 0) {
        --m_iTimeouts;
        return kUsbTimeout;
    }
    if (m_iGarbageStatus > 0) {
        --m_iGarbageStatus;
        return 0x12345678;
    }
    if (pipe == kUsbPipeOut) {
        if (length != m_writeLength)
            return kUsbFailed;
        std::vector<uint8_t> bytes(data, data + length);
        if (length == 4 && !(m_space == kCamSpaceFile && m_offset >= 0x10000000))
            std::reverse(bytes.begin(), bytes.end());
        if (!m_camera.Write(nullptr, m_offset, m_space, bytes.data(), length))
            return kUsbFailed;
        count = length;
        return kUsbOk;
    }
    if (m_iEmptyReplies > 0) {
        --m_iEmptyReplies;
        return kUsbOk;
    }
    if (m_replies.empty())
        return kUsbTimeout;
    std::vector<uint8_t> reply = m_replies.front();
    m_replies.pop_front();
    // The second half goes back to the front of the queue and can be split again: with the counter
    // at 2, a 128-byte unit arrives as 64, 32 and 32 bytes. Acknowledgements stay whole.
    if (m_bUnitRead && m_iShortSecondUnit > 0 && reply != kAck && reply.size() > 1) {
        // This unit comes in two short halves.
        --m_iShortSecondUnit;
        m_replies.push_front(std::vector<uint8_t>(reply.begin() + reply.size() / 2, reply.end()));
        reply.resize(reply.size() / 2);
    }
    // What does not fit the host's buffer is lost, since the reply has already left the queue.
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(reply.size()));
    std::memcpy(data, reply.data(), n);
    // Only the count is inflated: a 64-byte request reports 128, though no more than 64 bytes were
    // copied.
    count = m_bClaimExtraBytes ? length + 64 : n;
    return kUsbOk;
}

uint32_t SimUsbDriver::ClearStall(UsbHandle handle, uint8_t)
{
    std::lock_guard lock(m_lock);
    ++m_iClears;
    if (!priLive(handle))
        return kUsbNotResponding;
    return m_bClearStallFails ? kUsbFailed : kUsbOk;
}
