#include "FSdlDisplayLoss.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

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
std::atomic<std::thread::id> s_reporter{};

[[noreturn]] int OnDisplayLost(DisplayRecord*)
{
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id none;
    if (s_reporter.compare_exchange_strong(none, self)) {
        std::fputs("Rawbench: the connection to the display was lost.\n", stderr);
        if (void (*save)(void*) = s_save.load(std::memory_order_acquire))
            save(s_saveContext.load(std::memory_order_acquire));
        EndOsProcessLeavingWorkers(1);
    }
    // A loss reported again from within the save ends at once; another thread's report waits
    // for the first one's save, which ends the process: ending here would cut the state file
    // off between its write and its rename.
    if (none != self)
        std::this_thread::sleep_for(std::chrono::seconds(30));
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
