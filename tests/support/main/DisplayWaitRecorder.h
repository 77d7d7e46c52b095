#pragma once

// Keeps the display thread's blocking calls instead of aborting on the first, so that a test
// can say which call blocked (or that none did). While one lives the check is on and every
// fault is recorded; the previous handler comes back when it goes.

#include <string>
#include <vector>

#include "FDisplayThread.h"

class FDisplayWaitRecorder
{
public:
    FDisplayWaitRecorder();
    ~FDisplayWaitRecorder();
    FDisplayWaitRecorder(const FDisplayWaitRecorder&) = delete;
    FDisplayWaitRecorder& operator=(const FDisplayWaitRecorder&) = delete;

    // What each faulting call named, in order.
    std::vector<std::string> Calls() const;

private:
    FDisplayWaitFault m_previous;
    bool m_bWasOn;
};
