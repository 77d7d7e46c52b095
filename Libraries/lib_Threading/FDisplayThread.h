#pragma once

// The display thread never waits. While it does display work (a pass of the display loop, the
// window system's events as they are read, drawing, the program's start), a call that would
// block it is a fault: a sleep, a wait on another thread, a wait on a socket. The loop's own wait
// for what comes next is the one exception, and a wait the display library makes that the
// program cannot avoid, each named where it is made. At the program's end it may wait, but never
// without a bound. Every blocking primitive asks CheckDisplayThreadWait before it blocks; the
// check is on in debug and sanitizer builds, and the test programs turn it on in every build.

enum class FBlockingCall { kSleep, kTimedWait, kUntimedWait, kSocketWait };

// Display work on the calling thread while one lives; they nest.
class FDisplayWork
{
public:
    FDisplayWork();
    ~FDisplayWork();
    FDisplayWork(const FDisplayWork&) = delete;
    FDisplayWork& operator=(const FDisplayWork&) = delete;
};

// While one lives, display work on the calling thread may wait, but display work begun inside
// it may not: the loop's wait for its next event, in which the window system's events are read
// (display work again); a wait the display library makes that the program cannot avoid.
class FDisplayWaitAllowed
{
public:
    FDisplayWaitAllowed();
    ~FDisplayWaitAllowed();
    FDisplayWaitAllowed(const FDisplayWaitAllowed&) = delete;
    FDisplayWaitAllowed& operator=(const FDisplayWaitAllowed&) = delete;

private:
    int m_iOuter;
};
using FDisplayIdle = FDisplayWaitAllowed;
using FDisplayLibraryWait = FDisplayWaitAllowed;

// The program's end on its display thread while one lives: a bounded wait is allowed, an
// untimed one is a fault. It outweighs display work begun inside it.
class FDisplayTeardown
{
public:
    FDisplayTeardown();
    ~FDisplayTeardown();
    FDisplayTeardown(const FDisplayTeardown&) = delete;
    FDisplayTeardown& operator=(const FDisplayTeardown&) = delete;
};

// Whether the calling thread does display work now (outside the program's end).
bool IsDisplayWork();

// Reports `what` as a fault when the calling thread must not make this call now.
void CheckDisplayThreadWait(FBlockingCall call, const char* what);

void SetDisplayThreadCheck(bool on);
bool IsDisplayThreadCheckOn();

// What a fault does: by default it names the call on standard error and aborts, as a
// failed assertion does. Answers the handler it replaces; null restores the default.
using FDisplayWaitFault = void (*)(FBlockingCall call, const char* what);
FDisplayWaitFault SetDisplayWaitFault(FDisplayWaitFault fault);
