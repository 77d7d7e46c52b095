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
std::atomic<void (*)(void*)> s_save{nullptr};
std::atomic<void*> s_saveContext{nullptr};
std::atomic<bool> s_lost{false};

[[noreturn]] int OnDisplayLost(DisplayRecord*)
{
    // A loss reported again from within the save ends at once.
    if (!s_lost.exchange(true)) {
        std::fputs("Rawbench: the connection to the display was lost.\n", stderr);
        if (void (*save)(void*) = s_save.load(std::memory_order_acquire))
            save(s_saveContext.load(std::memory_order_acquire));
    }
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

void SetDisplayLossSave(void (*save)(void* context), void* context)
{
    s_save.store(nullptr, std::memory_order_release);
    s_saveContext.store(context, std::memory_order_release);
    s_save.store(save, std::memory_order_release);
}
