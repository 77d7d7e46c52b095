#include "FSdlDisplayLoss.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

#include "FDebugTrace.h"
#include "FOsQuitSignal.h"

namespace
{

struct DisplayRecord;
using IoErrorHandler = int (*)(DisplayRecord*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);

std::atomic<bool> s_watched{false};

[[noreturn]] int OnDisplayLost(DisplayRecord*)
{
    std::fputs("Rawbench: the connection to the display was lost.\n", stderr);
    EndOsProcessLeavingWorkers(1);
}

} // namespace

void WatchSdlDisplayLoss()
{
    if (s_watched.exchange(true))
        return;
    // The library the display driver loaded, if it did.
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    auto set = library ? reinterpret_cast<SetIoErrorHandler>(dlsym(library, "XSetIOErrorHandler")) : nullptr;
    if (!set) {
        DebugTrace("WatchSdlDisplayLoss: no display library to watch\n");
        return;
    }
    set(&OnDisplayLost);
}
