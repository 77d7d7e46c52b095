/*
 * Reruns the current googletest test in a forked child that has mounts of its own, and hands back
 * what it printed. Arguments, environment and an unlinked log file are prepared before the fork,
 * so the child only redirects its output, enters the namespaces, mounts the tmpfs and executes the
 * same binary. The folder travels in an environment variable, by which the second run knows
 * itself. The namespaces come before the mount, because they give an unprivileged process the
 * right to mount.
 */
#include "FPrivateMounts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace
{

constexpr const char* kSmallDiskVariable = "RB_TEST_SMALL_DISK";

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
    // Read before unshare, because in a user namespace without a map both ids read as the overflow
    // id.
    const unsigned uid = geteuid();
    const unsigned gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    // Without its ids mapped, the process could make no file at all.
    char map[64];
    // Id 0 inside stands for the caller outside: user 1000 gives "0 1000 1".
    std::snprintf(map, sizeof map, "0 %u 1\n", uid);
    if (!WriteProcFile("/proc/self/uid_map", map, false))
        return false;
    // An unprivileged process may write gid_map only after denying setgroups; a kernel without
    // that file does not ask for it.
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

std::string SmallDiskOfThisRun()
{
    const char* folder = std::getenv(kSmallDiskVariable);
    return folder ? std::string(folder) : std::string();
}

int RunTestOnSmallDisk(const std::string& folder, uint64_t bytes, std::string& output)
{
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed spare byte supplies it.
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return -1;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The child runs this one test, whatever shard the parent is.
    std::string arg0 = exe;
    std::string arg1 = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> variables = {std::string(kSmallDiskVariable) + "=" + folder};
    for (char** entry = environ; *entry; ++entry) {
        // Drops the parent's filter and shard settings and an inherited folder; 18 is the length
        // of the variable's name.
        if (std::strncmp(*entry, "GTEST_", 6) != 0 && std::strncmp(*entry, kSmallDiskVariable, 18) != 0)
            variables.push_back(*entry);
    }
    std::vector<char*> envp;
    // These pointers reach into the strings, so variables must not change from here on.
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    char logName[] = "/tmp/rb-small-disk-XXXXXX";
    const int log = mkstemp(logName);
    if (log < 0)
        return -1;
    unlink(logName);
    const pid_t child = fork();
    if (child == 0) {
        dup2(log, 1);
        dup2(log, 2);
        if (!EnterPrivateMounts() || !MountSmallDisk(folder, bytes))
            _exit(kNoPrivateMounts);
        execve(exe, argv, envp.data());
        // Reached only when execve fails; _exit runs none of the exit handlers copied from the
        // parent.
        _exit(127);
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child)
        status = -1;
    std::string text;
    char buffer[4096];
    // Reads by explicit offset, since the child's writes moved the file position both processes
    // share; 5000 bytes arrive as 4096, then 904.
    for (ssize_t got = pread(log, buffer, sizeof buffer, 0); got > 0;
         got = pread(log, buffer, sizeof buffer, static_cast<off_t>(text.size()))) {
        text.append(buffer, static_cast<size_t>(got));
        if (static_cast<size_t>(got) < sizeof buffer)
            break;
    }
    close(log);
    output = text;
    return status;
}
