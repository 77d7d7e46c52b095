// The C library's sleeps, in every test program, ask the display thread's check first: code
// that sleeps on the display thread without asking it (std::this_thread::sleep_for, say) fails
// its test there. These definitions stand before the library's for every call the program
// makes; each goes on to the library's own. RB_SLEEP_CHECK=0 leaves a program's sleeps unasked
// (a test program whose code waits on the display thread by design sets it).
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "FDisplayThread.h"

namespace
{

void AskCheck(const char* what)
{
    static const bool asked = [] {
        const char* value = std::getenv("RB_SLEEP_CHECK");
        return value == nullptr || std::strcmp(value, "0") != 0;
    }();
    if (asked)
        CheckDisplayThreadWait(FBlockingCall::kSleep, what);
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int nanosleep(const struct timespec* duration, struct timespec* left)
{
    AskCheck("nanosleep");
    static const auto next = Next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    return next(duration, left);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration,
                               struct timespec* left)
{
    AskCheck("clock_nanosleep");
    static const auto next =
        Next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
    return next(clock, flags, duration, left);
}

extern "C" int usleep(useconds_t duration)
{
    AskCheck("usleep");
    static const auto next = Next<int (*)(useconds_t)>("usleep");
    return next(duration);
}
