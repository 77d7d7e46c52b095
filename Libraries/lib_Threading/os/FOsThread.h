#pragma once

#include <cstddef>

// Threads run with a stack of this size: libraries and the pixel code keep
// large buffers on the stack.
inline constexpr std::size_t kThreadStackSize = 8u << 20;

// Starts a detached thread that runs entry(argument). False when no thread
// could be started (entry then never runs).
bool OsStartThread(void (*entry)(void*), void* argument);
// The system's id of the calling thread.
long OsCurrentThreadId();
// Relative priority -2 (lowest) to +2 (highest) for a running thread. False
// when the system refused.
bool OsSetThreadPriority(long threadId, int priority);

// Threads started since the process began (a measure: the pool's aim is that this stays put).
long OsStartedThreadCount();
// Seconds of processor time all the process's threads have run so far, in user and
// system mode (a measure that a loaded machine disturbs less than elapsed time).
double OsProcessCpuSeconds();
// Seconds of processor time the calling thread has run so far: what a piece of work costs,
// which a loaded machine slows without raising.
double OsThreadCpuSeconds();
// Seconds the calling thread has spent ready to run but waiting for a core, as the
// scheduler counts it; 0 where the system does not tell.
double OsThreadWaitSeconds();

// Calls around a fork of the process: `before` in the parent just ahead of it, `parent` in the
// parent after it, `child` in the child, where none of the parent's other threads exist.
bool OsOnFork(void (*before)(), void (*parent)(), void (*child)());

// Test seam: the next `count` starts fail as if the system had refused them.
void OsFailNextThreadStarts(int count);
