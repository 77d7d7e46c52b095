#include "FPrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

bool WriteProcFile(const char* path, const char* text, bool mayBeMissing)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return mayBeMissing && errno == ENOENT;
    const size_t length = std::strlen(text);
    const bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}

} // namespace

bool EnterPrivateMounts()
{
    const unsigned uid = geteuid();
    const unsigned gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    // Without its ids mapped, the process could make no file at all.
    char map[64];
    std::snprintf(map, sizeof map, "0 %u 1\n", uid);
    if (!WriteProcFile("/proc/self/uid_map", map, false))
        return false;
    if (!WriteProcFile("/proc/self/setgroups", "deny", true))
        return false;
    std::snprintf(map, sizeof map, "0 %u 1\n", gid);
    return WriteProcFile("/proc/self/gid_map", map, false);
}

bool MountSmallDisk(const std::string& path, uint64_t bytes)
{
    char options[64];
    std::snprintf(options, sizeof options, "size=%llu,mode=0700", static_cast<unsigned long long>(bytes));
    return mount("none", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

bool MakeSmallDiskReadOnly(const std::string& path, uint64_t bytes)
{
    char options[64];
    std::snprintf(options, sizeof options, "size=%llu,mode=0700", static_cast<unsigned long long>(bytes));
    return mount("none", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, options) == 0;
}
