#pragma once

// Holds the engine's answer for one file until opened (or a minute passed), so that a test
// sees a sliced read between two of its files.

#include <chrono>
#include <condition_variable>
#include <mutex>

struct SliceGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    void Wait()
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait_for(held, std::chrono::minutes(1), [&] { return open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> held(lock);
        open = true;
        changed.notify_all();
    }
};
