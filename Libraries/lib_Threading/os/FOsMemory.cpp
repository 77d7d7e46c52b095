#include "FOsMemory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

uint64_t OsPhysicalMemoryBytes()
{
    // Asked for every frame block, thumbnails' included: the system is asked once.
    static const uint64_t s_bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return uint64_t(0);
        return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    }();
    return s_bytes;
}

void OsAdviseLargePages(void* block, size_t bytes)
{
    constexpr uintptr_t kLarge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kLarge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* OsMapPages(size_t bytes)
{
    if (bytes == 0 || bytes % kOsLargePageBytes != 0 || bytes > SIZE_MAX - kOsLargePageBytes)
        return nullptr;
    // Mapped a large page longer, then trimmed to start on one.
    const size_t span = bytes + kOsLargePageBytes;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kOsLargePageBytes - 1) & ~(uintptr_t(kOsLargePageBytes) - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t end = aligned + bytes;
    if (start + span > end)
        munmap(reinterpret_cast<void*>(end), start + span - end);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

size_t OsPageBytes()
{
    static const size_t s_bytes = [] {
        const long bytes = sysconf(_SC_PAGESIZE);
        return bytes > 0 ? size_t(bytes) : size_t(4096);
    }();
    return s_bytes;
}

void* OsMapBackedPages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* block =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void OsUnmapPages(void* block, size_t bytes)
{
    if (block != nullptr && bytes != 0)
        munmap(block, bytes);
}

bool OsMovePages(void* from, size_t bytes, void* to)
{
    if (from == to)
        return true;
    return mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) == to;
}

namespace
{

// The C library reserves each thread heap as this much address room on a boundary of its
// size, and grows the main heap by at least this much once asked to (M_TOP_PAD).
constexpr uint64_t kHeapRoom = uint64_t(64) << 20;

// Asks for large pages on the heaps' room not faulted in yet: the main heap and every
// thread heap, whose reserved remainder is advised too, so that what they grow into
// later is covered. A heap page faulted in small costs as much as a large one here.
void priAdviseHeaps()
{
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return;
    char line[512];
    uint64_t heapEnd = 0; // end of a thread heap's room, while its lines are read
    while (std::fgets(line, sizeof(line), maps) != nullptr) {
        unsigned long long begin = 0, end = 0, inode = 0;
        char perms[8] = {};
        int name = 0;
        if (std::sscanf(line, "%llx-%llx %7s %*x %*x:%*x %llu %n", &begin, &end, perms, &inode, &name) < 4 ||
            name <= 0)
            continue;
        const char* path = line + name;
        const bool anonymous = inode == 0 && (*path == '\n' || *path == '\0');
        bool advise = false;
        if (std::strncmp(path, "[heap]", 6) == 0) {
            advise = true;
        } else if (anonymous && begin < heapEnd && perms[0] == '-') {
            advise = true; // the reserved rest of the thread heap before
            end = std::min<unsigned long long>(end, heapEnd);
        } else if (anonymous && perms[0] == 'r' && perms[1] == 'w' && begin % kHeapRoom == 0 &&
                   end - begin <= kHeapRoom) {
            advise = true;
            heapEnd = begin + kHeapRoom;
        }
        if (begin >= heapEnd)
            heapEnd = 0;
        if (advise)
            OsAdviseLargePages(reinterpret_cast<void*>(begin), size_t(end - begin));
    }
    std::fclose(maps);
}

// Every frame asks, and reading the map costs about as much as a small frame's work: the
// heaps are looked at again at most every 50 ms, often enough for those a development's
// threads make while it runs.
void priAdviseHeapsNowAndThen()
{
    static std::atomic<int64_t> s_last{INT64_MIN};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = s_last.load(std::memory_order_relaxed);
    if (last != INT64_MIN && now - last < 50)
        return;
    if (s_last.compare_exchange_strong(last, now, std::memory_order_relaxed))
        priAdviseHeaps();
}

} // namespace

void OsKeepHeapPages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A fixed threshold also stops the heap from moving it by itself.
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 16 << 20);
    });
    priAdviseHeapsNowAndThen();
}

void OsShareThreadHeaps()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_ARENA_MAX, 2);
        mallopt(M_TOP_PAD, int(kHeapRoom));
    });
    priAdviseHeaps();
}

namespace
{

// A "Name:   1234 kB" line of the process's status, in bytes.
uint64_t priStatusKilobytes(const char* name)
{
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    uint64_t bytes = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        unsigned long long kilobytes = 0;
        if (std::strncmp(line, name, length) == 0 && line[length] == ':' &&
            std::sscanf(line + length + 1, "%llu", &kilobytes) == 1) {
            bytes = static_cast<uint64_t>(kilobytes) * 1024;
            break;
        }
    }
    std::fclose(file);
    return bytes;
}

} // namespace

uint64_t OsResidentBytes()
{
    return priStatusKilobytes("VmRSS");
}

uint64_t OsPeakResidentBytes()
{
    return priStatusKilobytes("VmHWM");
}

bool OsResetPeakResident()
{
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (file == nullptr)
        return false;
    const bool written = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && written;
}
