#include "FOsQuitSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace
{

volatile sig_atomic_t s_installed = 0;
volatile sig_atomic_t s_received = 0;
volatile sig_atomic_t s_taken = 0;
// The pipe that wakes a sleeping loop; made once, kept for the process.
int s_wakePipe[2] = {-1, -1};

void WakeForQuit()
{
    if (s_wakePipe[1] < 0)
        return;
    const char byte = 1;
    // Full means a wake is already there.
    [[maybe_unused]] const ssize_t written = write(s_wakePipe[1], &byte, 1);
}

void DrainQuitWake()
{
    if (s_wakePipe[0] < 0)
        return;
    char sink[64];
    while (read(s_wakePipe[0], sink, sizeof sink) > 0) {
    }
}

void OnQuitSignal(int signal)
{
    const int saved = errno;
    // A second signal while the first is being acted on: the user insists.
    if (s_received > 0)
        _exit(128 + signal);
    s_received = 1;
    WakeForQuit();
    errno = saved;
}

void SetHandler(void (*handler)(int))
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

void InstallOsQuitSignals()
{
    if (!s_installed) {
        s_received = 0;
        s_taken = 0;
    }
    if (s_wakePipe[0] < 0 && pipe2(s_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s_wakePipe[0] = s_wakePipe[1] = -1;
    SetHandler(OnQuitSignal);
    s_installed = 1;
}

void RestoreOsQuitSignals()
{
    SetHandler(SIG_DFL);
    s_installed = 0;
    s_received = 0;
    s_taken = 0;
    DrainQuitWake();
}

void RequestOsQuit()
{
    s_received = 1;
    WakeForQuit();
}

bool TakeOsQuitSignal()
{
    // Only a signal or a request writes the pipe.
    if (s_received)
        DrainQuitWake();
    if (!s_received || s_taken)
        return false;
    s_taken = 1;
    return true;
}

int GetOsQuitSignalDescriptor()
{
    return s_wakePipe[0];
}

bool OsQuitSignalReceived()
{
    return s_received != 0;
}

void EndOsProcessLeavingWorkers(int status)
{
    std::fflush(nullptr);
    _exit(status);
}
