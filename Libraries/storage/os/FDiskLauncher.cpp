/*
 * Runs external programs and reports how they ended. RunDiskLauncher passes each request,
 * including those built by RunProgramToEnd, to the launcher set by SetDiskLauncher or, when none
 * is set, to SpawnProcess, which starts a child and polls it until a deadline. A child still
 * running then goes to a detached thread that collects its exit status. FLaunchWatch separately
 * keeps a per-thread chain of report callbacks.
 */
#include "FDiskOs.h"
#include "FSCDiskWin.h"

#include <chrono>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{

// An opener normally answers at once; one that keeps running is taken as started.
constexpr auto kOpenerWait = std::chrono::seconds(5);
constexpr auto kOpenerPoll = std::chrono::milliseconds(10);
// A failure this long after the launch is a viewer's own end, not the opener giving up.
constexpr auto kOpenerLateFailure = std::chrono::seconds(60);

std::mutex s_launcherLock;
FDiskLauncher s_launcher;

thread_local FLaunchWatch* t_pLaunchWatch = nullptr;

// An ended child stays a zombie until it is waited for, so a thread blocks on it here. lateFailure
// is called on that thread, possibly long after the launch returned, so whatever it captures must
// still be alive.
void ReapInBackground(pid_t pid, std::function<void(int)> lateFailure = {},
                      std::chrono::steady_clock::time_point started = {})
{
    std::thread([pid, lateFailure = std::move(lateFailure), started] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (lateFailure && WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
            std::chrono::steady_clock::now() - started < kOpenerLateFailure)
            lateFailure(WEXITSTATUS(status));
    }).detach();
}

int SpawnProcess(const FLaunchRequest& request)
{
    if (request.m_argv.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& arg : request.m_argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder change happens in the child only; this process keeps its own working folder.
    if (!request.m_workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.m_workingFolder.c_str());
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    if (!request.m_bWaitForResult && request.m_iRunToEndSeconds <= 0) {
        ReapInBackground(pid);
        return 0;
    }
    const bool toEnd = request.m_iRunToEndSeconds > 0;
    const auto started = std::chrono::steady_clock::now();
    auto deadline = started + (toEnd ? std::chrono::seconds(request.m_iRunToEndSeconds) : kOpenerWait);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        std::this_thread::sleep_for(kOpenerPoll);
    }
    // Running past the limit counts as failure, yet the program is not killed.
    if (toEnd) {
        ReapInBackground(pid);
        return -1;
    }
    ReapInBackground(pid, request.m_lateFailure, started);
    return 0;
}

} // namespace

FLaunchWatch::FLaunchWatch(std::function<void(int status)> report)
    : m_report(std::move(report)), m_pOuter(t_pLaunchWatch)
{
    // Watches nest, so they must end in reverse order on the thread that made them.
    t_pLaunchWatch = this;
}

FLaunchWatch::~FLaunchWatch()
{
    t_pLaunchWatch = m_pOuter;
}

std::function<void(int status)> FLaunchWatch::Current()
{
    return t_pLaunchWatch ? t_pLaunchWatch->m_report : std::function<void(int)>();
}

void SetDiskLauncher(FDiskLauncher launcher)
{
    std::lock_guard lock(s_launcherLock);
    s_launcher = std::move(launcher);
}

int RunDiskLauncher(const FLaunchRequest& request)
{
    // The copy is called outside the lock, so a slow launcher does not block SetDiskLauncher.
    FDiskLauncher launcher;
    {
        std::lock_guard lock(s_launcherLock);
        launcher = s_launcher;
    }
    if (launcher)
        return launcher(request);
    return SpawnProcess(request);
}

int RunProgramToEnd(const std::vector<std::string>& argv, int seconds)
{
    FLaunchRequest request;
    request.m_argv = argv;
    // Zero would make SpawnProcess treat the request as not run to its end.
    request.m_iRunToEndSeconds = seconds > 0 ? seconds : 1;
    return RunDiskLauncher(request);
}
