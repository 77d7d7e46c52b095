#pragma once

// What the display loop waits on besides its events: descriptors the display library does
// not know (the single-instance socket and its connections, the mount table, the quit
// signal's pipe). A thread of its own sleeps in one poll on them and wakes the loop once one
// is ready; the loop handles it and watches again. Nothing wakes while nothing comes.

#include <poll.h>

#include <memory>
#include <vector>

class FOsLoopWatch
{
public:
    // `wake` runs on the watch's thread when one of the descriptors is ready.
    explicit FOsLoopWatch(void (*wake)());
    // Stops, as Stop does.
    ~FOsLoopWatch();
    FOsLoopWatch(const FOsLoopWatch&) = delete;
    FOsLoopWatch& operator=(const FOsLoopWatch&) = delete;

    // False when no thread could be started: the loop must then look on its own.
    bool IsRunning() const;
    // Loop's thread: watches these from now on (each with the events it waits for), until one
    // of them is ready; the same list again keeps the watch as it is.
    void Watch(std::vector<pollfd> descriptors);
    // Loop's thread: those found ready since it was last asked; empty when none was. (Asking
    // the mount table whether it changed is what clears the change: the loop must not ask it
    // again, but read it.)
    std::vector<int> TakeReady();
    // Before the descriptors are closed: the thread lets go of them and ends.
    void Stop();

    struct Shared;

private:
    std::shared_ptr<Shared> m_pShared;
};
