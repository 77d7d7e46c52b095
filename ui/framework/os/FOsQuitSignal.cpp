#include "FOsQuitSignal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace
{

volatile sig_atomic_t s_installed = 0;
volatile sig_atomic_t s_received = 0;
volatile sig_atomic_t s_taken = 0;

void OnQuitSignal(int signal)
{
    const int saved = errno;
    // A second signal while the first is being acted on: the user insists.
    if (s_received > 0)
        _exit(128 + signal);
    s_received = 1;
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
    SetHandler(OnQuitSignal);
    s_installed = 1;
}

void RestoreOsQuitSignals()
{
    SetHandler(SIG_DFL);
    s_installed = 0;
    s_received = 0;
    s_taken = 0;
}

void RequestOsQuit()
{
    s_received = 1;
}

bool TakeOsQuitSignal()
{
    if (!s_received || s_taken)
        return false;
    s_taken = 1;
    return true;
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
