#include "TestWait.h"

#include <thread>

bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step,
               std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        if (step)
            step();
        // Polls often without holding a core that the awaited thread may need.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
