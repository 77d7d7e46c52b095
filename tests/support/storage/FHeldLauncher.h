#pragma once

// A launcher for tests, installed while it lives: it records each launch and the thread it
// came on, holds every launch until Release, and answers `result` (as the launcher's result).
// A hold is bounded, so that a launch reached from the test's own thread fails the test
// instead of hanging it.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "FSCDiskWin.h"

class FHeldLauncher
{
public:
    explicit FHeldLauncher(int result = 0);
    // Releases, and puts the system's launcher back: wait for the workers that launch first.
    ~FHeldLauncher();
    FHeldLauncher(const FHeldLauncher&) = delete;
    FHeldLauncher& operator=(const FHeldLauncher&) = delete;

    // Lets every held launch, and every later one, go on at once.
    void Release();
    size_t Count() const;
    std::vector<FLaunchRequest> Requests() const;
    // Whether a launch came on this thread.
    bool CameOn(std::thread::id thread) const;

    static constexpr std::chrono::seconds kHoldLimit{20};

private:
    struct State;
    std::shared_ptr<State> m_pState;
};
