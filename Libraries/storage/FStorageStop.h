#pragma once

// A storage call that tries again and again (a busy camera's delete) asks between its tries
// whether the work it serves still wants its end: a copy that was cancelled does not, and
// the call gives up early. The question belongs to the calling thread, for a scope.

#include <functional>

class FStorageStopScope
{
public:
    explicit FStorageStopScope(std::function<bool()> stop);
    ~FStorageStopScope();
    FStorageStopScope(const FStorageStopScope&) = delete;
    FStorageStopScope& operator=(const FStorageStopScope&) = delete;

    bool IsAsked() const;

private:
    std::function<bool()> m_stop;
    FStorageStopScope* m_pOuter = nullptr;
};

// Whether the work on this thread asked its storage calls to give up.
bool IsStorageStopAsked();
