#pragma once

// Waits of the tests: a test waits for the condition it checks, never for a slice of time,
// with a bound that only a hang reaches (a loaded machine under the sanitizers is slow).

#include <chrono>
#include <functional>

inline constexpr std::chrono::seconds kHangBound{120};
// What a call that must not wait for another thread may take on a loaded machine under the
// sanitizers; a call that waits takes far longer, or never ends.
inline constexpr std::chrono::seconds kSlowCall{5};

// Calls step (if any) and polls until done answers true or the bound passes; true when done.
bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step = {},
               std::chrono::milliseconds bound = kHangBound);
