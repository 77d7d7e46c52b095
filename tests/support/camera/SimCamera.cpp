/*
 * Plays a camera's memory-mapped file service out of an in-memory file table. The host writes a
 * path into the name block, which selects a file or a listing; it then sets the transfer
 * registers, moves data through a window and writes a command, polling status registers in
 * between. Read and Write first wait out a stall and then work under m_lock, which the methods
 * that set up or inspect the state take as well. File contents are shared and constant, so a
 * running transfer keeps its bytes when the table changes. Departures, stalls and busy answers are
 * armed beforehand and mostly fire at a select.
 */
#include "SimCamera.h"

#include "CamProtocol.h"
#include "FByteOrder.h"

#include <algorithm>
#include <cstring>
#include <fnmatch.h>
#include <iterator>

namespace
{

constexpr uint32_t kConfigBase = 0xF0000000;
constexpr uint32_t kDirectoryAt = 0x10000;
// The image ends after the directory's 16-byte header and 64 bytes of entries, which is 0x10050
// bytes in all.
constexpr uint32_t kConfigBytes = kDirectoryAt + 0x10 + 16 * 4;

// Gives "/cf/DCIM" for "/cf/DCIM/100" and an empty string for "/cf" or a name without a slash. The
// loops that climb to the root stop on that empty string.
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

} // namespace

SimCamera::SimCamera() : SimCamera(Options()) {}

SimCamera::SimCamera(const Options& options) : m_options(options), m_configSpace(kConfigBytes, 0)
{
    std::memcpy(m_configSpace.data() + (kCamProbeOffset - kConfigBase), kCamProbeBytes, 4);
    const uint32_t dir = kDirectoryAt;
    // The directory goes out least significant byte first whatever the registers' order;
    // its magic is the bytes "BCVB", reversed when the registers are little-endian.
    const uint8_t magic[4] = {'B', 'C', 'V', 'B'};
    const uint32_t forward = LoadLE32(magic);
    auto put = [&](uint32_t at, uint32_t value) { StoreLE32(m_configSpace.data() + at, value); };
    put(dir, m_options.m_bLittleEndianRegisters ? __builtin_bswap32(forward) : forward);
    // Entries are 16 bytes apart, the first at +0x10 and the second at +0x20. ReadConfig reports
    // the same entries and must change together with this.
    const uint32_t entries = m_options.m_bFastRead ? 2 : 1;
    put(dir + 4, entries);
    put(dir + 0x10, kCamCapFileService);
    put(dir + 0x14, m_options.m_bCrc ? 0x20000 : 0x10000);
    if (m_options.m_bFastRead)
        put(dir + 0x20, kCamCapFastRead);
    // The empty string stands for the root, so priSelect can find a parent for a path such as
    // "/x".
    m_folders.insert("");
}

SimCamera::~SimCamera()
{
    // The link is shut down while this object can still answer it; after that the pointer to it is
    // withdrawn.
    if (m_iInstalledAs != kCamTransportNone) {
        CamLinkShutdown();
        CamSetTransportOps(m_iInstalledAs, nullptr);
    }
}

void SimCamera::Install(int transport)
{
    m_iInstalledAs = transport;
    // The wire decides whether names and window data are word-reversed; the reads and writes test
    // it, not m_iInstalledAs.
    m_iWire = transport;
    CamSetTransportOps(transport, this);
}

std::string SimCamera::DeviceName() const
{
    // Indexed by the transport number, so the order must match the kCamTransport constants.
    static const char* texts[] = {"NONE", "1394", "USB", "FILE", "TCP"};
    return std::string(texts[m_iInstalledAs]) + "@" + m_options.m_id;
}

// Stores a register in the camera's byte order: 0x12345678 becomes 12 34 56 78 with big-endian
// registers and 78 56 34 12 with little-endian ones.
void SimCamera::priPutWord(Bytes& image, uint32_t at, uint32_t value) const
{
    if (m_options.m_bLittleEndianRegisters)
        StoreLE32(image.data() + at, value);
    else
        StoreLE32(image.data() + at, __builtin_bswap32(value));
}

void SimCamera::AddFile(const std::string& path, Bytes bytes, uint32_t flags, uint32_t time)
{
    std::lock_guard lock(m_lock);
    File file;
    file.m_pBytes = std::make_shared<const Bytes>(std::move(bytes));
    file.m_flags = flags;
    file.m_time = time;
    // Replaces the whole entry, so attributes set earlier on this path return to their default. A
    // read in progress keeps the old bytes through its own reference.
    m_files[path] = file;
    // Registers every folder above the file: "/cf/DCIM/A" adds "/cf/DCIM" and "/cf", which
    // listings and file creation depend on.
    for (std::string parent = ParentOf(path); !parent.empty(); parent = ParentOf(parent))
        m_folders.insert(parent);
}

// Takes a reference instead of a copy, so many paths can stand on one large buffer. The flags stay
// at the File default.
void SimCamera::AddSharedFile(const std::string& path, std::shared_ptr<const Bytes> bytes, uint32_t time)
{
    std::lock_guard lock(m_lock);
    File file;
    file.m_pBytes = std::move(bytes);
    file.m_time = time;
    m_files[path] = file;
    for (std::string parent = ParentOf(path); !parent.empty(); parent = ParentOf(parent))
        m_folders.insert(parent);
}

void SimCamera::AddFolder(const std::string& path)
{
    std::lock_guard lock(m_lock);
    for (std::string folder = path; !folder.empty(); folder = ParentOf(folder))
        m_folders.insert(folder);
}

bool SimCamera::GetFile(const std::string& path, Bytes& bytes) const
{
    std::lock_guard lock(m_lock);
    auto it = m_files.find(path);
    if (it == m_files.end())
        return false;
    bytes = *it->second.m_pBytes;
    return true;
}

// The parent folders stay registered, so they are still listed and can still take new files.
void SimCamera::RemoveFile(const std::string& path)
{
    std::lock_guard lock(m_lock);
    m_files.erase(path);
}

bool SimCamera::HasFile(const std::string& path) const
{
    std::lock_guard lock(m_lock);
    return m_files.count(path) != 0;
}

size_t SimCamera::FileCount() const
{
    std::lock_guard lock(m_lock);
    return m_files.size();
}

void SimCamera::SetAttributes(const std::string& path, uint32_t attributes)
{
    std::lock_guard lock(m_lock);
    m_files[path].m_attributes = attributes;
}

uint32_t SimCamera::GetAttributes(const std::string& path) const
{
    std::lock_guard lock(m_lock);
    auto it = m_files.find(path);
    return it == m_files.end() ? 0 : it->second.m_attributes;
}

void SimCamera::Unplug()
{
    std::lock_guard lock(m_lock);
    m_bUnplugged = true;
}

// Also disarms a pending departure, so the camera does not vanish again at once. Files lost with
// the card are not restored.
void SimCamera::Plug()
{
    std::lock_guard lock(m_lock);
    m_bUnplugged = false;
    m_iUnplugAfter = -1;
    m_iGoSelectsToGo = 0;
}

// Arms a departure at the n-th select from now, whatever its path. Clearing m_takenPath is what
// tells priGoAtSelect to remove the camera or the card and not a single file.
void SimCamera::GoAtSelect(int n, Gone gone)
{
    std::lock_guard lock(m_lock);
    m_iGoSelectsToGo = n;
    m_eGone = gone;
    m_takenPath.clear();
    m_bWent = false;
}

// Counts selects of `path` alone; other selects do not bring the moment nearer.
void SimCamera::TakeAtSelect(int n, const std::string& path)
{
    std::lock_guard lock(m_lock);
    m_iGoSelectsToGo = n;
    m_takenPath = path;
    m_bWent = false;
}

bool SimCamera::HasGone(Step& at) const
{
    std::lock_guard lock(m_lock);
    // Going through the index picks up a kind that priNameStep set after the departure. `at` is
    // filled in either way and means something only when the result is true.
    at = m_iWentAtStep < m_steps.size() ? m_steps[m_iWentAtStep] : Step{m_selected, "select"};
    return m_bWent;
}

// Under m_lock, from the select just recorded.
void SimCamera::priGoAtSelect()
{
    // The order of the tests matters, because the countdown must not move for another path. With n
    // = 2, the first matching select lowers it to 1 and returns; the second reaches 0 and goes on.
    if (m_iGoSelectsToGo <= 0 || (!m_takenPath.empty() && m_selected != m_takenPath) ||
        --m_iGoSelectsToGo > 0)
        return;
    m_bWent = true;
    m_iWentAtStep = m_steps.empty() ? SIZE_MAX : m_steps.size() - 1;
    if (!m_takenPath.empty()) {
        m_files.erase(m_takenPath);
        return;
    }
    if (m_eGone == Gone::kCamera) {
        // The name write that caused this still succeeds, since its presence check is already
        // past; the next Read or Write fails.
        m_bUnplugged = true;
        return;
    }
    // Takes the folder itself and what lies below it, but not a neighbour such as "/cfx".
    const auto onCard = [](const std::string& entry) {
        return entry == "/cf" || entry.rfind("/cf/", 0) == 0;
    };
    for (auto it = m_files.begin(); it != m_files.end();)
        it = onCard(it->first) ? m_files.erase(it) : std::next(it);
    for (auto it = m_folders.begin(); it != m_folders.end();)
        it = onCard(*it) ? m_folders.erase(it) : std::next(it);
    auto state = m_files.find("/dev/CF");
    // The contents are constant and may be shared, so eight zero bytes go in as a new buffer.
    if (state != m_files.end())
        state->second.m_pBytes = std::make_shared<const Bytes>(Bytes(8, 0));
}

// With 2, two reads of file data succeed and the third unplugs the camera and fails. With 0 the
// next one does so, and a negative count disarms it.
void SimCamera::UnplugAfterWindowReads(int reads)
{
    std::lock_guard lock(m_lock);
    m_iUnplugAfter = reads;
}

void SimCamera::SetCorruptCrc(bool corrupt)
{
    std::lock_guard lock(m_lock);
    m_bCorruptCrc = corrupt;
}

void SimCamera::SetCommandStuck(bool stuck)
{
    std::lock_guard lock(m_lock);
    m_bCommandStuck = stuck;
}

void SimCamera::SetRefuseDelete(bool refuse)
{
    std::lock_guard lock(m_lock);
    m_bRefuseDelete = refuse;
}

void SimCamera::SetStatusUnreadable(bool unreadable)
{
    std::lock_guard lock(m_lock);
    m_bStatusUnreadable = unreadable;
}

void SimCamera::SetListingOverride(const std::string& text)
{
    std::lock_guard lock(m_lock);
    // A flag of its own lets an empty text count as an override.
    m_bListingOverride = true;
    m_listingOverride = text;
}

void SimCamera::ClearListingOverride()
{
    std::lock_guard lock(m_lock);
    m_bListingOverride = false;
}

// Refused commands count as well, because priRunCommand counts before it checks anything.
int SimCamera::CommandCount(uint32_t command) const
{
    std::lock_guard lock(m_lock);
    auto it = m_commands.find(command);
    return it == m_commands.end() ? 0 : it->second;
}

int SimCamera::TransfersOpen() const
{
    std::lock_guard lock(m_lock);
    return m_iTransfersOpen;
}

int SimCamera::NameWrites() const
{
    std::lock_guard lock(m_lock);
    return m_iNameWrites;
}

int SimCamera::Listings() const
{
    std::lock_guard lock(m_lock);
    return m_iListings;
}

uint32_t SimCamera::LastCommandOffset() const
{
    std::lock_guard lock(m_lock);
    return m_offset;
}

uint32_t SimCamera::LastCommandLength() const
{
    std::lock_guard lock(m_lock);
    return m_length;
}

uint32_t SimCamera::LastCrc() const
{
    std::lock_guard lock(m_lock);
    return m_crc;
}

std::string SimCamera::ConsoleText() const
{
    std::lock_guard lock(m_lock);
    return m_consoleText;
}

bool SimCamera::ConsoleOn() const
{
    std::lock_guard lock(m_lock);
    return m_consoleFlag != 0;
}

void SimCamera::SetConsoleMessage(const std::string& text)
{
    std::lock_guard lock(m_lock);
    std::memset(m_consoleBlock, 0, sizeof m_consoleBlock);
    // The first byte holds the length, so the text is cut to 127 characters to fit a 128-byte
    // block.
    const size_t n = std::min<size_t>(text.size(), 127);
    m_consoleBlock[0] = static_cast<uint8_t>(n);
    std::memcpy(m_consoleBlock + 1, text.data(), n);
    if (!m_options.m_bLittleEndianRegisters)
        CamReverseWords(m_consoleBlock, sizeof m_consoleBlock);
}

int SimCamera::Count()
{
    std::lock_guard lock(m_lock);
    return m_bUnplugged ? 0 : 1;
}

bool SimCamera::IdAt(int index, std::string& id)
{
    std::lock_guard lock(m_lock);
    if (m_bUnplugged || index != 0)
        return false;
    id = m_options.m_id;
    return true;
}

// The camera is its own handle. The other calls ignore the handle, which is why Sim1394Driver can
// pass null.
void* SimCamera::Open(const std::string& id)
{
    std::lock_guard lock(m_lock);
    if (m_bUnplugged || id != m_options.m_id)
        return nullptr;
    return this;
}

void SimCamera::Close(void*) {}

bool SimCamera::IsGone(void*)
{
    std::lock_guard lock(m_lock);
    return m_bUnplugged;
}

bool SimCamera::ReadConfig(void*, CamConfig& config)
{
    std::lock_guard lock(m_lock);
    CamDefaultConfig(config);
    uint32_t* w = config.m_words;
    w[kCamCfgMagic] = kCamDirectoryMagic;
    w[kCamCfgRead] = 1;
    w[kCamCfgSwap] = m_options.m_bLittleEndianRegisters ? 0 : 1;
    w[kCamCfgEntryCount] = m_options.m_bFastRead ? 2 : 1;
    w[kCamCfgEntries] = kCamCapFileService;
    w[kCamCfgEntries + 1] = m_options.m_bCrc ? 0x20000 : 0x10000;
    if (m_options.m_bFastRead)
        w[kCamCfgEntries + 4] = kCamCapFastRead;
    return true;
}

// Guarded by m_stallLock and not m_lock, so the rest of the object stays usable while a call is
// held up.
void SimCamera::Stall(std::chrono::milliseconds hold)
{
    std::lock_guard lock(m_stallLock);
    m_bStalled = true;
    m_stallHold = hold;
}

// Ends both a running stall and an armed one. A select already made endlessly busy stays so until
// the next select sets its poll count afresh.
void SimCamera::Release()
{
    {
        // This lock is dropped before m_stallLock is taken. Where both are held, in
        // priStallSelect, m_lock comes first; the reverse order could deadlock.
        std::lock_guard lock(m_lock);
        m_stallPath.clear();
        m_iStallSelectsToGo = 0;
        m_iFailingSelectsLeft = 0;
        m_bFailingUntilRelease = false;
    }
    std::lock_guard lock(m_stallLock);
    m_bStalled = false;
    m_stallChanged.notify_all();
}

// Acts from the n-th select of `path`. Without `failing`, the calls after that select hang; with
// it, that select and the following ones report busy, `selects` of them or, for 0, until Release.
void SimCamera::StallSelect(const std::string& path, int n, bool failing, int selects)
{
    std::lock_guard lock(m_lock);
    m_stallPath = path;
    m_iStallSelectsToGo = n;
    m_bStallFailing = failing;
    m_iFailingSelectsLeft = selects;
    m_bFailingUntilRelease = selects == 0;
}

std::vector<SimCamera::Step> SimCamera::Steps() const
{
    std::lock_guard lock(m_lock);
    return m_steps;
}

void SimCamera::ClearSteps()
{
    std::lock_guard lock(m_lock);
    m_steps.clear();
}

// Under m_lock, from the select of `path`.
void SimCamera::priStallSelect(const std::string& path)
{
    if (m_stallPath.empty() || path != m_stallPath)
        return;
    // Once the countdown is at 0 it stays there, so later selects of the path pass straight on to
    // the failing count.
    if (m_iStallSelectsToGo > 0 && --m_iStallSelectsToGo > 0)
        return;
    if (!m_bStallFailing) {
        // Clearing the path makes the stall fire once. The select itself completes, as its Write
        // has already passed the wait; the next transport call blocks.
        m_stallPath.clear();
        std::lock_guard lock(m_stallLock);
        m_bStalled = true;
        m_stallHold = std::chrono::minutes(2);
        return;
    }
    // With n = 2 and selects = 3, selects 2, 3 and 4 of the path are busy; the fifth finds the
    // count at 0, disarms the fault and works normally.
    if (!m_bFailingUntilRelease && m_iFailingSelectsLeft-- <= 0) {
        m_stallPath.clear();
        return;
    }
    // Busy for longer than any host waits.
    m_iSelectBusy = 1 << 30;
}

// A select is logged as "stat" and takes the name of the first action that follows it. Later
// actions leave it alone, and so does a step logged as "listing".
void SimCamera::priNameStep(const char* kind)
{
    if (!m_steps.empty() && m_steps.back().path == m_selected && m_steps.back().kind == "stat")
        m_steps.back().kind = kind;
}

int SimCamera::StalledCalls() const
{
    std::lock_guard lock(m_stallLock);
    return m_iStalledCalls;
}

void SimCamera::priWaitWhileStalled()
{
    std::unique_lock lock(m_stallLock);
    if (!m_bStalled)
        return;
    ++m_iStalledCalls;
    // Waiting frees m_stallLock, so Release can get in. If the hold runs out the call goes on, but
    // the stall remains and the next call waits again.
    m_stallChanged.wait_for(lock, m_stallHold, [&] { return !m_bStalled; });
}

bool SimCamera::Read(void*, uint32_t offset, uint32_t space, void* buffer, uint32_t count)
{
    priWaitWhileStalled();
    std::lock_guard lock(m_lock);
    // Tested after the wait, so a camera unplugged during a stall fails the call that was held up.
    if (m_bUnplugged)
        return false;
    return priReadLocked(offset, space, static_cast<uint8_t*>(buffer), count);
}

bool SimCamera::Write(void*, uint32_t offset, uint32_t space, const void* data, uint32_t count)
{
    priWaitWhileStalled();
    std::lock_guard lock(m_lock);
    if (m_bUnplugged)
        return false;
    return priWriteLocked(offset, space, static_cast<const uint8_t*>(data), count);
}

namespace
{

// A plain memory space of 1 MiB with no registers behind it. It grows on demand, and bytes not yet
// written read as zero.
constexpr uint32_t kPlainSpace = 0x1001;
constexpr uint64_t kPlainBytes = 1u << 20;

} // namespace

bool SimCamera::priReadLocked(uint32_t offset, uint32_t space, uint8_t* out, uint32_t count)
{
    const bool on1394 = m_iWire == kCamTransport1394;
    if (space == kPlainSpace) {
        // The sum is formed in 64 bits, because a high offset plus the count could wrap round in
        // 32 bits and pass the test.
        if (offset + uint64_t(count) > kPlainBytes)
            return false;
        if (m_plainMemory.size() < offset + uint64_t(count))
            m_plainMemory.resize(offset + count);
        std::memcpy(out, m_plainMemory.data() + offset, count);
        return true;
    }
    if (space == kCamSpaceConfig) {
        // The lower bound is tested first, since the subtraction would wrap for a smaller offset.
        if (offset < kConfigBase || uint64_t(offset - kConfigBase) + count > m_configSpace.size())
            return false;
        std::memcpy(out, m_configSpace.data() + (offset - kConfigBase), count);
        return true;
    }
    if (space == kCamSpaceConsole) {
        if (offset == kCamConsoleFlag && count == 4) {
            Bytes word(4);
            priPutWord(word, 0, m_consoleFlag);
            std::memcpy(out, word.data(), 4);
            return true;
        }
        if (offset >= kCamConsoleBlock &&
            offset - kCamConsoleBlock + uint64_t(count) <= sizeof m_consoleBlock) {
            std::memcpy(out, m_consoleBlock + (offset - kCamConsoleBlock), count);
            return true;
        }
        return false;
    }
    if (space != kCamSpaceFile)
        return false;
    if (offset >= kCamDataWindow) {
        const uint64_t at = offset - kCamDataWindow;
        // A transfer is open but no read command has run, so this is the write side. The limit is
        // rounded up to whole words: a transfer of 10 bytes allows 12.
        if (!m_pReadWindow && m_transfer != 0) {
            // During a write the window reads back what the host put there.
            if (at + count > ((uint64_t(m_transfer) + 3) & ~uint64_t{3}))
                return false;
            for (uint32_t i = 0; i < count; ++i)
                out[i] = at + i < m_writeWindow.size() ? m_writeWindow[at + i] : 0;
            // Window data are kept in file order and turned word by word for the 1394 wire alone.
            if (on1394)
                CamReverseWords(out, count);
            return true;
        }
        if (!m_pReadWindow || at + count > ((uint64_t(m_readLength) + 3) & ~uint64_t{3}))
            return false;
        if (m_iUnplugAfter == 0) {
            m_bUnplugged = true;
            return false;
        }
        if (m_iUnplugAfter > 0)
            --m_iUnplugAfter;
        // Bytes past the end of the data pad the last word with zeros.
        const uint64_t available = at < m_readLength ? m_readLength - at : 0;
        // For 10 bytes of data, a read of 4 at offset 8 copies 2 and pads 2.
        const uint32_t copy = static_cast<uint32_t>(std::min<uint64_t>(count, available));
        std::memcpy(out, m_pReadWindow->data() + m_readStart + at, copy);
        std::memset(out + copy, 0, count - copy);
        if (on1394)
            CamReverseWords(out, count);
        return true;
    }
    if ((offset & 3) || (count & 3))
        return false;
    // A longer read that merely covers the status register fails as well.
    if (m_bStatusUnreadable && offset <= kCamRegStatus && kCamRegStatus < offset + count)
        return false;
    Bytes word(4);
    for (uint32_t i = 0; i < count; i += 4) {
        // Reading has side effects: the status registers count down their busy answers, so the
        // host's reads are its polls.
        priPutWord(word, 0, priRegisterRead(offset + i));
        std::memcpy(out + i, word.data(), 4);
    }
    return true;
}

bool SimCamera::priWriteLocked(uint32_t offset, uint32_t space, const uint8_t* in, uint32_t count)
{
    const bool on1394 = m_iWire == kCamTransport1394;
    // The inverse of priPutWord: turns bytes in the camera's register order into a value.
    auto wordAt = [&](uint32_t i) {
        const uint32_t raw = LoadLE32(in + i);
        return m_options.m_bLittleEndianRegisters ? raw : __builtin_bswap32(raw);
    };
    if (space == kPlainSpace) {
        if (offset + uint64_t(count) > kPlainBytes)
            return false;
        if (m_plainMemory.size() < offset + uint64_t(count))
            m_plainMemory.resize(offset + count);
        std::memcpy(m_plainMemory.data() + offset, in, count);
        return true;
    }
    if (space == kCamSpaceConsole) {
        if (offset == kCamConsoleFlag && count == 4) {
            m_consoleFlag = wordAt(0);
            return true;
        }
        if (offset >= kCamConsoleBlock &&
            offset - kCamConsoleBlock + uint64_t(count) <= sizeof m_consoleBlock) {
            std::memcpy(m_consoleBlock + (offset - kCamConsoleBlock), in, count);
            uint8_t block[128];
            // Decoded in a copy, so the block reads back just as it was written. The text of the
            // whole block is appended after each write to it, even a write to part of it.
            std::memcpy(block, m_consoleBlock, sizeof block);
            if (!m_options.m_bLittleEndianRegisters)
                CamReverseWords(block, sizeof block);
            m_consoleText.append(reinterpret_cast<const char*>(block + 1), std::min<int>(block[0], 127));
            return true;
        }
        return false;
    }
    if (space != kCamSpaceFile)
        return false;
    if (offset >= kCamDataWindow) {
        const uint64_t at = offset - kCamDataWindow;
        const uint64_t limit = (uint64_t(m_transfer) + 3) & ~uint64_t{3};
        // Without an open transfer there is no window, so the transfer register must be written
        // before the data.
        if (m_transfer == 0 || at + count > limit)
            return false;
        if (m_writeWindow.size() < at + count)
            m_writeWindow.resize(at + count);
        std::memcpy(m_writeWindow.data() + at, in, count);
        if (on1394)
            CamReverseWords(m_writeWindow.data() + at, count);
        return true;
    }
    if (offset >= kCamRegName && offset < kCamRegName + kCamNameBlockBytes) {
        // The name may come in pieces (16 bytes at a time over USB); its NUL ends it.
        const uint32_t at = offset - kCamRegName;
        if ((count & 3) || at + count > static_cast<uint32_t>(kCamNameBlockBytes))
            return false;
        Bytes piece(in, in + count);
        if (on1394)
            CamReverseWords(piece.data(), count);
        std::copy(piece.begin(), piece.end(), m_nameBlock + at);
        // A piece at offset 0 begins a new name, so a name sent in several pieces counts once.
        if (at == 0)
            ++m_iNameWrites;
        // With 16-byte pieces, "/cf/DCIM/100/A.TXT" first brings "/cf/DCIM/100/A.T", which has no
        // NUL and selects nothing; the second piece completes the path and selects it.
        if (std::find(piece.begin(), piece.end(), 0) != piece.end()) {
            const uint8_t* end = std::find(m_nameBlock, m_nameBlock + kCamNameBlockBytes, 0);
            priSelect(
                std::string(reinterpret_cast<const char*>(m_nameBlock), reinterpret_cast<const char*>(end)));
        }
        return true;
    }
    if ((offset & 3) || (count & 3))
        return false;
    // The words take effect one after another in ascending address order.
    for (uint32_t i = 0; i < count; i += 4)
        priRegisterWrite(offset + i, wordAt(i));
    return true;
}

uint32_t SimCamera::priRegisterRead(uint32_t reg)
{
    // Looked up afresh at each read, so a file deleted or lost since the select reads as size 0.
    auto it = m_files.find(m_selected);
    const File* file = it == m_files.end() ? nullptr : &it->second;
    switch (reg) {
    case kCamRegTransfer:
        return m_transfer;
    case kCamRegStatus:
        // Each poll uses up one busy answer: a count of 2 gives busy twice and then the real
        // status.
        if (m_iSelectBusy > 0) {
            --m_iSelectBusy;
            return kCamStatusBusy;
        }
        return m_status;
    case kCamRegSize:
        if (m_bSelectedIsListing)
            return static_cast<uint32_t>(m_pListing->size());
        return file ? static_cast<uint32_t>(file->m_pBytes->size()) : 0;
    case kCamRegAttributes:
        // A path without a file reads as 2 here, whereas GetAttributes returns 0 for it.
        return file ? file->m_attributes : 2;
    case kCamRegTime:
        return file ? file->m_time : 0;
    case kCamRegCrc:
        return m_crc;
    case kCamRegCommandStatus:
        // Tested first, so the ordinary busy count stands still while the command is stuck.
        if (m_bCommandStuck)
            return kCamCommandBusy;
        if (m_iCommandBusy > 0) {
            --m_iCommandBusy;
            return kCamCommandBusy;
        }
        return m_commandStatus;
    default:
        return 0;
    }
}

void SimCamera::priRegisterWrite(uint32_t reg, uint32_t value)
{
    switch (reg) {
    case kCamRegTransfer:
        // Only changes between zero and non-zero count: writing 512, 1024 and then 0 opens one
        // transfer and closes it.
        if (value != 0 && m_transfer == 0)
            ++m_iTransfersOpen;
        if (value == 0 && m_transfer != 0)
            --m_iTransfersOpen;
        // A new length starts a new transfer: the old window is gone.
        m_pReadWindow.reset();
        m_writeWindow.clear();
        m_transfer = value;
        break;
    case kCamRegAttributes:
        priNameStep("attributes");
        if (m_files.count(m_selected))
            m_files[m_selected].m_attributes = value;
        break;
    case kCamRegCrc:
        m_crc = value;
        break;
    case kCamRegOffset:
        m_offset = value;
        break;
    case kCamRegLength:
        m_length = value;
        break;
    case kCamRegCommand:
        priRunCommand(value);
        break;
    default:
        break;
    }
}

void SimCamera::priSelect(const std::string& path)
{
    m_selected = path;
    m_iSelectBusy = m_options.m_iSelectBusyPolls;
    m_bSelectedIsListing = false;
    m_pListing.reset();
    const bool pattern = std::strpbrk(path.c_str(), "*?") != nullptr;
    // Kept for the copy tests; a card read whole would make it grow without end.
    if (m_steps.size() < 100000)
        m_steps.push_back({path, pattern ? "listing" : "stat"});
    // Both come after the busy count is set, which a failing select overrides, and before the
    // lookup below, so a file or card that goes at this select is already missing from its status
    // or listing.
    priStallSelect(path);
    priGoAtSelect();
    if (pattern) {
        ++m_iListings;
        m_bSelectedIsListing = true;
        m_pListing = std::make_shared<const Bytes>(Bytes());
        const std::string text = priListing(path);
        m_pListing = std::make_shared<const Bytes>(text.begin(), text.end());
        m_status = kCamStatusDone | kCamStatusReadable;
        return;
    }
    auto it = m_files.find(path);
    if (it != m_files.end()) {
        // The flags are copied at select time, and the commands go by this copy until the next
        // select.
        m_status = kCamStatusDone | it->second.m_flags;
        return;
    }
    // A new file needs the option, an existing parent folder, and a path that is not itself a
    // folder. It gets no readable flag, so reading it before it is written is refused.
    const bool creatable =
        m_options.m_bAllowCreate && m_folders.count(ParentOf(path)) && !m_folders.count(path);
    m_status = kCamStatusDone | (creatable ? kCamStatusWritable | kCamStatusGrowable : 0);
}

std::string SimCamera::priListing(const std::string& pattern) const
{
    if (m_bListingOverride)
        return m_listingOverride;
    const std::string folder = ParentOf(pattern);
    const std::string glob = pattern.substr(pattern.rfind('/') + 1);
    std::string text;
    auto matches = [&](const std::string& path) {
        return ParentOf(path) == folder &&
               fnmatch(glob.c_str(), path.substr(folder.size() + 1).c_str(), 0) == 0;
    };
    for (const std::string& sub : m_folders) {
        if (!sub.empty() && matches(sub))
            text += sub + "\t0\t0\tD\n";
    }
    for (const auto& [path, file] : m_files) {
        if (!matches(path))
            continue;
        // Four tab-separated fields: path, size, time and a mark, "L" when attribute bit 0 is set
        // and otherwise empty. Folders carry "D".
        text += path + "\t" + std::to_string(file.m_pBytes->size()) + "\t" + std::to_string(file.m_time) +
                "\t" + ((file.m_attributes & 1) ? "L" : "") + "\n";
    }
    return text;
}

void SimCamera::priRunCommand(uint32_t command)
{
    ++m_commands[command];
    m_iCommandBusy = m_options.m_iCommandBusyPolls;
    // Idle is the refusal answer: each early return below leaves it standing, and only a completed
    // command sets done.
    m_commandStatus = kCamCommandIdle;
    auto it = m_files.find(m_selected);
    File* file = it == m_files.end() ? nullptr : &it->second;
    const bool wholeFile = (m_status & kCamStatusWholeFile) != 0;

    priNameStep(command == kCamCmdRead ? "read" : command == kCamCmdWrite ? "write" : "delete");
    if (command == kCamCmdRead) {
        std::shared_ptr<const Bytes> source = m_bSelectedIsListing ? m_pListing
                                              : file               ? file->m_pBytes
                                                                   : nullptr;
        if (!source || !(m_status & kCamStatusReadable))
            return;
        // A whole-file transfer ignores the offset and length registers.
        const uint32_t start = wholeFile ? 0 : m_offset;
        const uint64_t length = wholeFile ? source->size() : m_length;
        if (start + length > source->size())
            return;
        // The window shares the source, so replacing or removing the file does not disturb the
        // read. Writing the transfer register drops the window, so the host has to do that before
        // this command.
        m_pReadWindow = source;
        m_readStart = start;
        m_readLength = static_cast<uint32_t>(length);
        if (m_options.m_bCrc) {
            m_crc = Crc16Ccitt(source->data() + start, m_readLength);
            // Flipping one bit is enough to make the checksum differ from the data.
            if (m_bCorruptCrc)
                m_crc ^= 1;
        }
        m_commandStatus = kCamCommandDone;
        return;
    }
    if (command == kCamCmdWrite) {
        // The data must already be in the window, at least m_length bytes of it, when the command
        // arrives.
        if (!(m_status & kCamStatusWritable) || m_writeWindow.size() < m_length)
            return;
        // With CRC on, the host must have put the checksum of its data in the CRC register before
        // this command.
        if (m_options.m_bCrc && Crc16Ccitt(m_writeWindow.data(), m_length) != m_crc)
            return;
        // Works on a copy, so a write refused further down leaves the stored file as it was.
        Bytes updated = file ? *file->m_pBytes : Bytes();
        if (wholeFile) {
            updated.assign(m_writeWindow.begin(), m_writeWindow.begin() + m_length);
        } else {
            // Writing 20 bytes at offset 90 of a 100-byte file ends at 110, which needs the
            // growable flag. An offset beyond the old end leaves a gap of zeros.
            const uint64_t end = uint64_t(m_offset) + m_length;
            if (end > updated.size()) {
                if (!(m_status & kCamStatusGrowable))
                    return;
                updated.resize(end);
            }
            std::copy(m_writeWindow.begin(), m_writeWindow.begin() + m_length, updated.begin() + m_offset);
        }
        File& target = m_files[m_selected];
        // `file` was looked up before the entry could be created, so null marks a new file. An
        // existing one keeps its flags, time and attributes.
        if (!file)
            target.m_flags = kDefaultFlags;
        target.m_pBytes = std::make_shared<const Bytes>(std::move(updated));
        m_commandStatus = kCamCommandDone;
        return;
    }
    if (command == kCamCmdDelete) {
        // The length register must repeat the file's exact size, so a delete based on an outdated
        // size is refused.
        if (!file || m_bRefuseDelete || !(m_status & kCamStatusDeletable) ||
            m_length != file->m_pBytes->size())
            return;
        m_files.erase(it);
        m_commandStatus = kCamCommandDone;
    }
}
