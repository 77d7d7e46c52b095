#pragma once

// Holds the engine's answer for one file until opened (or a minute passed), so that a test
// sees a sliced read between two of its files.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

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

// Opens its gates when it goes, so that the lists declared ahead of it never wait on a held
// reader at the end of a test that failed midway.
struct SliceGatesOpener {
    std::vector<std::shared_ptr<SliceGate>> gates;
    ~SliceGatesOpener()
    {
        for (const std::shared_ptr<SliceGate>& gate : gates)
            gate->Open();
    }
};
