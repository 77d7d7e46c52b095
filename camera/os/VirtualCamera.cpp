/*
 * Presents a local folder as a camera's file system. Camera paths are mapped below a root folder
 * by VirtualCamLocalPath, and the operations on files then work on the local path. Paths under
 * "cf" count as absent while a state file says that no card is in. A path holding a pattern stands
 * for a text listing, which is built anew for each stat or read of it. The root setting is shared
 * under a mutex, and a running watch is pointed at the new folder when the root changes.
 */
#include "CamFileApi.h"

#include "CamDevice.h"
#include "os/CamPathWatch.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

std::mutex& RootLock()
{
    static std::mutex lock;
    return lock;
}

// Used only with RootLock held. Empty means that no folder was set, and VirtualCamGetRoot falls
// back to its default.
std::string& RootSetting()
{
    static std::string root;
    return root;
}

CamPathWatch& RootWatch()
{
    static CamPathWatch watch;
    return watch;
}

// The folder's own coming and going, and its "Connected" file's.
std::vector<CamWatchedSpot> RootSpots()
{
    const std::string root = VirtualCamGetRoot();
    const size_t slash = root.find_last_of('/');
    // The parent is watched because a folder that does not exist yet can only be seen to appear
    // from there. "/data/cam" splits into "/data" and "cam", "/cam" into "/" and "cam", and a bare
    // "cam" into "." and "cam".
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : root.substr(0, slash));
    const std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
    return {{parent, name}, {root, "Connected"}};
}

// Plain tallies that order no other data, so relaxed access is enough.
std::atomic<uint64_t> s_listingsMade{0};
std::atomic<uint64_t> s_entriesExamined{0};

// Empty parts vanish: "/cf//a/" gives "cf" and "a". The closing zero is handled like a slash, so
// the last part is kept too. `path` must not be null.
std::vector<std::string> PathParts(const char* path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = path;; ++p) {
        if (*p == '/' || *p == 0) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    return parts;
}

// A name that would forge or break a listing line.
bool UnlistableName(const char* name)
{
    return std::strpbrk(name, "\t\n\r") != nullptr;
}

// Follows links. On failure errno is left for the caller, and the listing and VirtualCamIsReadable
// decide by it.
bool StatLocal(const std::string& local, struct stat& info)
{
    return ::stat(local.c_str(), &info) == 0;
}

// A file of 5 GiB reports 4294967295 bytes; a plain cast would wrap to 1 GiB.
uint32_t Clamp32(uint64_t value)
{
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// The card's state file says that no card is in: its capacity word is 0. Without a state file
// to say so, the card is taken to be in.
bool CardOut()
{
    FILE* file = std::fopen((VirtualCamGetRoot() + "/dev/CF").c_str(), "rb");
    if (!file)
        return false;
    // Starts non-zero, and all four bytes must have been read, so a state file that is too short
    // counts as a card that is in. Testing for zero makes the byte order irrelevant.
    unsigned char capacity[4] = {1, 1, 1, 1};
    const size_t got = std::fread(capacity, 1, sizeof capacity, file);
    std::fclose(file);
    return got == sizeof capacity && (capacity[0] | capacity[1] | capacity[2] | capacity[3]) == 0;
}

// A path on a card that is not in: as on a camera without a card, nothing of it is there.
bool OffTheCard(const char* path)
{
    const std::vector<std::string> parts = PathParts(path ? path : "");
    // The state file is opened only for paths whose first part is "cf" in any case. Its own path
    // begins with "dev", so it can still be reached while the card is out.
    return !parts.empty() && strcasecmp(parts[0].c_str(), "cf") == 0 && CardOut();
}

} // namespace

void VirtualCamSetRoot(const std::string& folder)
{
    {
        std::lock_guard lock(RootLock());
        RootSetting() = folder;
    }
    // Runs after the lock is released: RootSpots calls VirtualCamGetRoot, which takes the same
    // mutex, and that mutex cannot be locked twice by one thread.
    if (RootWatch().IsWatching())
        RootWatch().SetSpots(RootSpots());
}

bool VirtualCamWatch()
{
    if (RootWatch().IsWatching())
        return true;
    return RootWatch().Start(RootSpots(), [] { CamNoteDevicesChanged(); });
}

// The default is worked out at each call, so it follows a change of the working directory.
std::string VirtualCamGetRoot()
{
    {
        std::lock_guard lock(RootLock());
        if (!RootSetting().empty())
            return RootSetting();
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return "VirtualCamera";
    return std::string(cwd) + "/VirtualCamera";
}

// Only the presence of "Connected" counts, not its content or kind.
bool VirtualCamIsEnabled()
{
    struct stat info;
    return StatLocal(VirtualCamGetRoot() + "/Connected", info);
}

// Dot parts are refused, so a path cannot name its way out of the root. An empty path gives the
// root itself. After false, `local` may hold the beginning of a path and must not be used.
bool VirtualCamLocalPath(const char* path, std::string& local)
{
    if (!path)
        return false;
    local = VirtualCamGetRoot();
    for (const std::string& part : PathParts(path)) {
        if (part == "." || part == "..")
            return false;
        local += "/" + part;
    }
    return true;
}

// True with empty text means that nothing matched; false means that the answer is unknown or the
// path is unfit. An entry is one line of path, size, time and flags, separated by tabs.
bool VirtualCamListing(const char* path, std::string& text)
{
    text.clear();
    if (!CamIsPatternPath(path))
        return false;
    std::string camPath(path);
    const size_t slash = camPath.rfind('/');
    const std::string pattern = slash == std::string::npos ? camPath : camPath.substr(slash + 1);
    const std::string prefix = slash == std::string::npos ? std::string() : camPath.substr(0, slash + 1);
    // The folder part may not hold a pattern or leave the folder.
    if (CamIsPatternPath(prefix.c_str()) || pattern.empty())
        return false;
    std::string folder;
    if (!VirtualCamLocalPath(prefix.c_str(), folder))
        return false;
    // The card's folders are not there: they match nothing.
    if (OffTheCard(prefix.c_str()))
        return true;
    s_listingsMade.fetch_add(1, std::memory_order_relaxed);
    DIR* dir = opendir(folder.c_str());
    // A folder that is not there matches nothing; one that could not be read is no answer.
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || UnlistableName(name))
            continue;
        // A leading dot has to be matched by a dot in the pattern, so "*" leaves hidden files out.
        // Names that do not match cost no stat and are not counted.
        if (fnmatch(pattern.c_str(), name, FNM_PERIOD) != 0)
            continue;
        struct stat info;
        s_entriesExamined.fetch_add(1, std::memory_order_relaxed);
        if (!StatLocal(folder + "/" + name, info)) {
            // Gone since the folder was read, or a link that leads nowhere: no entry of the
            // card. Any other failure leaves the listing unknown rather than without the entry.
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG)
                continue;
            closedir(dir);
            text.clear();
            return false;
        }
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "\t%llu\t%lld\t",
                      static_cast<unsigned long long>(info.st_size), static_cast<long long>(info.st_mtime));
        text += prefix + name + numbers;
        if (S_ISDIR(info.st_mode))
            text += 'D';
        // Comes after the 'D', so a folder without owner write permission ends in "DL".
        if (!(info.st_mode & S_IWUSR))
            text += 'L';
        text += '\n';
        // A listing that is too long is refused as a whole, since one cut short would look
        // complete.
        if (text.size() > kVirtualListingCap) {
            closedir(dir);
            text.clear();
            return false;
        }
    }
    closedir(dir);
    return true;
}

uint64_t VirtualCamListingsMade()
{
    return s_listingsMade.load(std::memory_order_relaxed);
}

uint64_t VirtualCamEntriesExamined()
{
    return s_entriesExamined.load(std::memory_order_relaxed);
}

bool VirtualCamStat(const char* path, uint32_t* size, uint32_t* time, uint32_t* attributes)
{
    std::string local;
    // A pattern on a card that is out passes here: its listing is empty, so it is reported with
    // size 0.
    if (!VirtualCamLocalPath(path, local) || (!CamIsPatternPath(path) && OffTheCard(path)))
        return false;
    bool writable = true;
    struct stat info;
    std::string listing;
    if (!CamIsPatternPath(path) && StatLocal(local, info)) {
        if (size)
            *size = Clamp32(static_cast<uint64_t>(info.st_size));
        if (time)
            *time = Clamp32(info.st_mtime < 0 ? 0 : static_cast<uint64_t>(info.st_mtime));
        writable = (info.st_mode & S_IWUSR) != 0;
    } else if (VirtualCamListing(path, listing)) {
        if (size)
            *size = Clamp32(listing.size());
        if (time)
            *time = 0;
    } else {
        return false;
    }
    // Bit 0 means read-only, as in VirtualCamSetAttributes, and bit 1 is set in either case: 2 for
    // a writable file, 3 for a read-only one.
    if (attributes)
        *attributes = (writable ? 0u : 1u) | 2u;
    return true;
}

// The result says whether the answer is known, `readable` what it is. A missing file or a folder
// gives true with `readable` false.
bool VirtualCamIsReadable(const char* path, bool& readable)
{
    readable = false;
    std::string local;
    if (!VirtualCamLocalPath(path, local))
        return false;
    if (CamIsPatternPath(path)) {
        std::string listing;
        readable = VirtualCamListing(path, listing);
        return readable;
    }
    // A camera without a card has no file of the card to read: an answer, as for a missing one.
    if (OffTheCard(path))
        return true;
    struct stat info;
    if (!StatLocal(local, info))
        return errno == ENOENT || errno == ENOTDIR;
    readable = S_ISREG(info.st_mode);
    return true;
}

// Only regular files have an identity. On false, `identity` is left untouched.
bool VirtualCamIdentity(const char* path, FFileIdentity& identity)
{
    std::string local;
    struct stat info;
    if (CamIsPatternPath(path) || !VirtualCamLocalPath(path, local) || OffTheCard(path) ||
        !StatLocal(local, info) || !S_ISREG(info.st_mode))
        return false;
    constexpr int64_t kNs = 1000000000;
    identity = FFileIdentity();
    identity.m_uiDevice = uint64_t(info.st_dev);
    identity.m_uiNode = uint64_t(info.st_ino);
    identity.m_uiSize = uint64_t(info.st_size);
    // Seconds and nanoseconds joined in 64 bits: 5 s and 20 ns give 5000000020.
    identity.m_iModifiedNs = int64_t(info.st_mtim.tv_sec) * kNs + info.st_mtim.tv_nsec;
    identity.m_iChangedNs = int64_t(info.st_ctim.tv_sec) * kNs + info.st_ctim.tv_nsec;
    return true;
}

// Returns 0 for a failure and at the end of the file alike.
uint32_t VirtualCamRead(const char* path, uint32_t offset, void* buffer, uint32_t length)
{
    std::string local;
    if (!buffer || !VirtualCamLocalPath(path, local))
        return 0;
    if (CamIsPatternPath(path)) {
        std::string listing;
        if (!VirtualCamListing(path, listing) || offset >= listing.size())
            return 0;
        // With a listing of 100 bytes, offset 90 and length 64 give 10 bytes. The offset was
        // checked above, so the subtraction cannot wrap.
        const size_t count = std::min<size_t>(length, listing.size() - offset);
        std::memcpy(buffer, listing.data() + offset, count);
        return static_cast<uint32_t>(count);
    }
    struct stat info;
    // The kind is checked before the open, because opening a pipe could wait for its other end.
    if (OffTheCard(path) || !StatLocal(local, info) || !S_ISREG(info.st_mode))
        return 0;
    FILE* file = std::fopen(local.c_str(), "rb");
    if (!file)
        return 0;
    uint32_t got = 0;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0)
        got = static_cast<uint32_t>(std::fread(buffer, 1, length, file));
    std::fclose(file);
    return got;
}

bool VirtualCamWrite(const char* path, uint32_t offset, const void* data, uint32_t length)
{
    std::string local;
    if ((!data && length) || CamIsPatternPath(path) || !VirtualCamLocalPath(path, local) || OffTheCard(path))
        return false;
    struct stat info;
    // A missing file passes, as it is created below.
    if (StatLocal(local, info) && !S_ISREG(info.st_mode))
        return false;
    // This mode keeps the existing content, so a write at an offset changes only its own range;
    // the second mode creates a missing file. Missing folders are not created.
    FILE* file = std::fopen(local.c_str(), "r+b");
    if (!file)
        file = std::fopen(local.c_str(), "w+b");
    if (!file)
        return false;
    bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
              std::fwrite(data, 1, length, file) == length;
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
    if (std::fclose(file) != 0)
        ok = false;
    return ok;
}

// False for a folder, and for a file that is not there.
bool VirtualCamDelete(const char* path)
{
    std::string local;
    if (CamIsPatternPath(path) || !VirtualCamLocalPath(path, local) || OffTheCard(path))
        return false;
    struct stat info;
    if (!StatLocal(local, info) || !S_ISREG(info.st_mode))
        return false;
    return ::unlink(local.c_str()) == 0;
}

bool VirtualCamSetAttributes(const char* path, uint32_t attributes)
{
    std::string local;
    if (CamIsPatternPath(path) || !VirtualCamLocalPath(path, local) || OffTheCard(path))
        return false;
    struct stat info;
    if (!StatLocal(local, info))
        return false;
    // Only the owner's write bit changes: 0644 becomes 0444 with bit 0 set, and 0444 becomes 0644
    // with it clear. Other attribute bits are ignored.
    mode_t mode = info.st_mode & 07777;
    mode = (attributes & 1) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    return ::chmod(local.c_str(), mode) == 0;
}
