/*
 * Supplies the Linux side of the disk storage: path bytes, the user's folders, the mount table,
 * the list of volumes and the cause behind a failed write. Mount data flows from
 * /proc/self/mountinfo through ParseMountInfo into one cached table, which callers share as an
 * immutable snapshot. Volume listing combines that table with the environment, while drive kinds
 * come from a mount's file system type and, for block devices, from /sys. The two fault functions
 * take an errno value and ask the system about the open descriptor before blaming the whole folder
 * or disk.
 */
#include "FDiskOs.h"

#include "FCodePage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

std::string NativeBytes(const FWideString& native)
{
    return Utf8FromWide(native);
}

FWideString NativeFromBytes(const std::string& bytes)
{
    return WideFromUtf8(bytes);
}

std::string JoinNativeBytes(const std::string& folder, const std::string& name)
{
    // Keeps the root from doubling its slash: "/" and "a" give "/a", not "//a".
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

FWideString JoinNative(const FWideString& folder, const FWideString& name)
{
    return NativeFromBytes(JoinNativeBytes(NativeBytes(folder), NativeBytes(name)));
}

// Unset, empty and relative values all come back as an empty string, so callers need only test for
// empty.
std::string AbsoluteEnv(const char* name)
{
    const char* value = getenv(name);
    if (!value || value[0] != '/')
        return std::string();
    return value;
}

std::string HomeFolder()
{
    return AbsoluteEnv("HOME");
}

std::string ConfigHome()
{
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
    if (!config.empty())
        return config;
    std::string home = HomeFolder();
    // An empty home stays empty; appending to it would name "/.config" at the root.
    return home.empty() ? home : home + "/.config";
}

std::string DataHome()
{
    std::string data = AbsoluteEnv("XDG_DATA_HOME");
    if (!data.empty())
        return data;
    std::string home = HomeFolder();
    return home.empty() ? home : home + "/.local/share";
}

// Creates missing parents first by recursion: for "/a/b/c" with only "/a" present it makes "/a/b",
// then "/a/b/c". The mode applies to each folder created, less the umask. A link to a folder
// counts as a folder, because stat follows links.
bool MakeFolderPath(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (!MakeFolderPath(path.substr(0, slash), mode))
            return false;
    }
    if (mkdir(path.c_str(), mode) == 0)
        return true;
    // Another process may have made the folder since the stat above. A trailing slash also ends
    // here, as the recursion on "/a/b" has already created what "/a/b/" names.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace
{

// Mount points in mountinfo escape blank, tab, newline and backslash as octal.
std::string DecodeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* d = field.c_str() + i + 1;
            if (d[0] >= '0' && d[0] <= '7' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                // Three octal digits make one byte: "\040" is 0 * 64 + 4 * 8 + 0 = 32, a blank.
                // Skipping three more characters, with the loop's own step, passes the whole
                // escape.
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Runs of blanks yield no empty fields, so field positions stay reliable.
std::vector<std::string> SplitBlanks(const std::string& line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool ReadSmallFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Takes the first line without its newline, so a flag file holding "1" and a newline compares
    // equal to "1".
    std::getline(in, text);
    return true;
}

} // namespace

namespace
{

std::vector<FMountEntry> ParseMountInfo(const std::string& text)
{
    std::vector<FMountEntry> mounts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields = SplitBlanks(line);
        // The number of optional fields before the "-" varies, so the type and source are found
        // relative to it, while the device and mount point have fixed positions. Lines too short
        // for either are skipped.
        auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3)
            continue;
        FMountEntry entry;
        if (sscanf(fields[2].c_str(), "%u:%u", &entry.m_major, &entry.m_minor) != 2)
            continue;
        entry.m_mountPoint = DecodeMountField(fields[4]);
        entry.m_fsType = *(dash + 1);
        entry.m_source = DecodeMountField(*(dash + 2));
        mounts.push_back(entry);
    }
    return mounts;
}

// A table larger than this is cut short rather than held whole.
constexpr size_t kMaxMountInfoBytes = size_t{64} << 20;

// Reads fd from its start, up to the cap; false on a read error.
bool ReadAllFrom(int fd, std::string& text)
{
    text.clear();
    // The cache keeps one descriptor open, so each reading must go back to the start.
    if (lseek(fd, 0, SEEK_SET) != 0)
        return false;
    char buffer[16384];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (text.size() + static_cast<size_t>(got) > kMaxMountInfoBytes) {
            // Whole lines only: a cut one could name a wrong mount point.
            text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
            return true;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

// The mount table is asked for once per folder shown, so it is parsed once
// and kept until the system says it changed: an open mountinfo polls with
// POLLPRI once after each mount or unmount in its namespace. A forked child
// opens its own file, as the shared one would hand each change to only one of
// the two processes. The table of a namespace entered later (unshare, setns
// without a fork) is not followed; this application enters none. Without /proc
// every call tries afresh and finds no mounts, as before.
class FMountTableCache
{
public:
    // The lock covers the check and the reload, so threads never share the file offset. A failure
    // returns an empty table without storing it, and leaves m_fd at -1 so that the next call opens
    // the file again.
    std::shared_ptr<const std::vector<FMountEntry>> Get()
    {
        std::lock_guard lock(m_lock);
        const pid_t pid = getpid();
        if (m_fd >= 0 && pid != m_pid) {
            // Closes only the child's copy of the descriptor; the parent's stays open.
            close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0) {
            m_pTable.reset();
            m_fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            m_pid = pid;
            if (m_fd < 0)
                return std::make_shared<const std::vector<FMountEntry>>();
        }
        // The poll comes before the reading, so a mount made while the text is being read is
        // signalled to the next call.
        if (m_pTable && !priChanged())
            return m_pTable;
        std::string text;
        if (!ReadAllFrom(m_fd, text)) {
            close(m_fd);
            m_fd = -1;
            m_pTable.reset();
            return std::make_shared<const std::vector<FMountEntry>>();
        }
        m_pTable = std::make_shared<const std::vector<FMountEntry>>(ParseMountInfo(text));
        return m_pTable;
    }

private:
    bool priChanged()
    {
        struct pollfd watch = {m_fd, POLLPRI, 0};
        int ready;
        do
            ready = poll(&watch, 1, 0);
        while (ready < 0 && errno == EINTR);
        // A failing poll cannot vouch for the table.
        return ready != 0 && (ready < 0 || (watch.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0);
    }

    std::mutex m_lock;
    int m_fd = -1;
    pid_t m_pid = 0;
    std::shared_ptr<const std::vector<FMountEntry>> m_pTable;
};

} // namespace

// The snapshot stays valid and unchanged for as long as the caller holds it, even after the cache
// loads a newer table.
std::shared_ptr<const std::vector<FMountEntry>> CurrentMountTable()
{
    // Never destroyed: folders may ask during static destruction.
    static FMountTableCache* cache = new FMountTableCache;
    return cache->Get();
}

std::vector<FMountEntry> ReadMountTable()
{
    return *CurrentMountTable();
}

// Matches whole path components: "/mnt" is a prefix of "/mnt" and "/mnt/a" but not of "/mnta". The
// root needs its own test, since the character after its slash is already part of a name.
bool IsPathPrefix(const std::string& prefix, const std::string& path)
{
    if (prefix == "/")
        return !path.empty() && path[0] == '/';
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// The longest matching mount point wins: with "/" and "/mnt/a" mounted, "/mnt/a/b" belongs to
// "/mnt/a". The result points into mounts, so it must not outlive that vector; it is null when
// nothing contains the path.
const FMountEntry* FindContainingMount(const std::vector<FMountEntry>& mounts, const std::string& path)
{
    const FMountEntry* best = nullptr;
    for (const FMountEntry& mount : mounts) {
        if (!IsPathPrefix(mount.m_mountPoint, path))
            continue;
        // Later entries over the same point hide earlier ones.
        if (!best || mount.m_mountPoint.size() >= best->m_mountPoint.size())
            best = &mount;
    }
    return best;
}

namespace
{

bool IsRemoteFsType(const std::string& type)
{
    static const char* const kRemote[] = {
        "nfs",        "nfs4", "cifs", "smb3", "smbfs",           "fuse.sshfs",
        "sshfs",      "9p",   "afs",  "ceph", "fuse.gvfsd-fuse", "davfs",
        "fuse.rclone"};
    for (const char* remote : kRemote) {
        if (type == remote)
            return true;
    }
    return false;
}

bool IsRemovableBlockDevice(unsigned major, unsigned minor)
{
    char base[64];
    snprintf(base, sizeof base, "/sys/dev/block/%u:%u", major, minor);
    std::string value;
    // The flag belongs to the whole disk. For a partition, the link leads to a folder inside the
    // disk's own, so the parent is tried as well.
    for (const char* relative : {"/removable", "/../removable"}) {
        if (ReadSmallFile(std::string(base) + relative, value) && value == "1")
            return true;
    }
    // The resolved device path shows the bus it hangs on, which catches USB disks that do not
    // report themselves as removable.
    char resolved[4096];
    if (realpath(base, resolved) && strstr(resolved, "/usb"))
        return true;
    return false;
}

} // namespace

int DriveKindOfMount(const FMountEntry& mount)
{
    const std::string& type = mount.m_fsType;
    if (IsRemoteFsType(type))
        return 4;
    if (type == "iso9660" || type == "udf")
        return 5;
    if (type == "tmpfs" || type == "ramfs")
        return 6;
    // Major 0 means no block device stands behind the mount, so there is nothing to look up in
    // /sys.
    if (mount.m_major != 0 && IsRemovableBlockDevice(mount.m_major, mount.m_minor))
        return 2;
    return 3;
}

namespace
{

// Mount points carry no trailing slash, so "/home/a/" must become "/home/a" to compare equal. A
// lone "/" is kept.
std::string TrimmedHome()
{
    std::string home = HomeFolder();
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

} // namespace

std::vector<std::string> DiskVolumeBytes()
{
    std::vector<std::string> volumes{"/"};
    // Drops duplicates, such as a home folder that is also a mount point, or several mounts
    // stacked on one point.
    auto add = [&](const std::string& path) {
        if (path.empty() || std::find(volumes.begin(), volumes.end(), path) != volumes.end())
            return;
        volumes.push_back(path);
    };
    const std::string home = TrimmedHome();
    struct stat st;
    if (!home.empty() && stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        add(home);

    const char* user = getenv("USER");
    std::vector<std::string> parents{"/mnt"};
    // A name containing a slash would point the search at a different folder. Each insertion goes
    // to the front, so the final order is /media, /run/media, /mnt.
    if (user && *user && !strchr(user, '/')) {
        parents.insert(parents.begin(), std::string("/run/media/") + user);
        parents.insert(parents.begin(), std::string("/media/") + user);
    }
    std::shared_ptr<const std::vector<FMountEntry>> mounts = CurrentMountTable();
    for (const std::string& parent : parents) {
        for (const FMountEntry& mount : *mounts) {
            // Only mounts below a parent are listed, not one made on the parent itself.
            if (mount.m_mountPoint != parent && IsPathPrefix(parent, mount.m_mountPoint))
                add(mount.m_mountPoint);
        }
    }
    return volumes;
}

bool IsDiskVolumePath(const std::string& path, const std::vector<FMountEntry>& mounts)
{
    // Every volume is the root, the home folder or a mount point; most folders
    // are none of them and need not build the list.
    bool candidate = path == "/" || path == TrimmedHome();
    if (!candidate) {
        candidate = std::any_of(mounts.begin(), mounts.end(),
                                [&](const FMountEntry& mount) { return mount.m_mountPoint == path; });
    }
    if (!candidate)
        return false;
    std::vector<std::string> volumes = DiskVolumeBytes();
    // Being a mount point is not enough: "/boot" passes the quick test but is not in the list, so
    // it is no volume.
    return std::find(volumes.begin(), volumes.end(), path) != volumes.end();
}

// Tells a fault of the whole disk from one of this file alone; kNone means the disk as a whole
// could not be blamed.
FFolderFault FaultOfFileWrite(int fd, int error, uint64_t needed)
{
    struct statvfs sv;
    switch (error) {
    case EDQUOT:
        return FFolderFault::kNoRoom;
    case ENOSPC:
        if (fstatvfs(fd, &sv) != 0)
            return FFolderFault::kNone;
        // Compares the space open to ordinary users with the bytes wanted: 10 free blocks of 4096
        // give 40960, so needing 50000 is kNoRoom, while needing 4096 is kNone.
        return static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize) < needed
                   ? FFolderFault::kNoRoom
                   : FFolderFault::kNone;
    case EROFS:
        return fstatvfs(fd, &sv) == 0 && (sv.f_flag & ST_RDONLY) != 0 ? FFolderFault::kReadOnly
                                                                      : FFolderFault::kNone;
    default:
        return FFolderFault::kNone;
    }
}

FFolderFault FaultOfFolderEntry(int dirFd, int error)
{
    struct stat st;
    struct statvfs sv;
    switch (error) {
    case ENOENT:
        // An open folder with no links left has been removed; otherwise only the entry was
        // missing.
        return fstat(dirFd, &st) == 0 && st.st_nlink == 0 ? FFolderFault::kGone : FFolderFault::kNone;
    case EACCES:
    case EPERM:
    case EROFS:
        if (fstatvfs(dirFd, &sv) == 0 && (sv.f_flag & ST_RDONLY) != 0)
            return FFolderFault::kReadOnly;
        // Adding or removing an entry takes write and search permission on the folder, checked
        // with the effective ids. If both are held, the refusal concerns the entry alone.
        return faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0 ? FFolderFault::kReadOnly
                                                                   : FFolderFault::kNone;
    case EDQUOT:
        return FFolderFault::kNoRoom;
    case ENOSPC:
        if (fstatvfs(dirFd, &sv) != 0)
            return FFolderFault::kNone;
        // A new entry needs a block of the folder, or a file slot where the system counts them.
        return sv.f_bavail == 0 || (sv.f_files > 0 && sv.f_favail == 0) ? FFolderFault::kNoRoom
                                                                        : FFolderFault::kNone;
    default:
        return FFolderFault::kNone;
    }
}
