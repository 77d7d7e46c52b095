// Every fuzz program runs its target through this: an input may spend so many seconds of the
// process's processor time (RB_FUZZ_CPU_SECONDS, 30 unless set), however long a busy machine
// makes it take in wall time; one that spends more ends the program (libFuzzer then keeps the
// input as a crash) and says what it spent. The wall-time timeouts of libFuzzer and CTest
// are left to catch an input that waits for ever without spending anything.
//
// The target's own entry point is compiled under the name RbFuzzTarget (see rb_fuzz).

#include "CpuLimit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

extern "C" int RbFuzzTarget(const uint8_t* data, size_t size);

namespace
{

constexpr double kDefaultCpuSeconds = 30.0;

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double AllowedCpuSeconds()
{
    const char* text = std::getenv("RB_FUZZ_CPU_SECONDS");
    const double seconds = text ? std::atof(text) : kDefaultCpuSeconds;
    return seconds > 0 ? seconds : kDefaultCpuSeconds;
}

struct Watch {
    std::atomic<bool> running{false};
    std::atomic<double> started{0.0};
    double allowed = AllowedCpuSeconds();
    std::mutex nameLock;
    std::string name;

    Watch()
    {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (!running.load())
                    continue;
                const double spent = ProcessCpuSeconds() - started.load();
                if (spent <= allowed)
                    continue;
                std::lock_guard<std::mutex> guard(nameLock);
                std::fprintf(stderr,
                             "==fuzz== the input %shas spent %.1f s of processor time, more than the %g s "
                             "allowed (RB_FUZZ_CPU_SECONDS)\n",
                             name.empty() ? "" : (name + " ").c_str(), spent, allowed);
                std::fflush(stderr);
                std::abort();
            }
        }).detach();
    }
};

Watch& TheWatch()
{
    static Watch* watch = new Watch;
    return *watch;
}

} // namespace

void SetFuzzInputName(const std::string& name)
{
    Watch& watch = TheWatch();
    std::lock_guard<std::mutex> guard(watch.nameLock);
    watch.name = name;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Watch& watch = TheWatch();
    watch.started.store(ProcessCpuSeconds());
    watch.running.store(true);
    const int result = RbFuzzTarget(data, size);
    watch.running.store(false);
    return result;
}
