// The C library's sleeps, waits on descriptors and waits on a condition variable, and the window
// system library's and the display library's waits for the next event, in every test program, ask
// the display thread's check first: code that blocks on the display thread without asking it
// (std::this_thread::sleep_for, a poll, a condition variable's wait_for, the display library
// waiting for a window manager) fails its test there. These definitions stand before the libraries' for every
// call the program makes; each goes on to the library's own. A look that cannot block (a poll of no time)
// asks nothing, nor a wait on the display server's connection alone: that is the server's answer to a
// request, as quick as the server. RB_SLEEP_CHECK=0 leaves a program's waits unasked (a test
// program whose code waits on the display thread by design sets it).
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "FDisplayThread.h"

namespace
{

bool Asked()
{
    static const bool asked = [] {
        const char* value = std::getenv("RB_SLEEP_CHECK");
        return value == nullptr || std::strcmp(value, "0") != 0;
    }();
    return asked;
}

void AskCheck(FBlockingCall call, const char* what)
{
    if (Asked())
        CheckDisplayThreadWait(call, what);
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// A sanitizer's own wrappers of these calls, where a sanitizer is built in: the call goes on
// through them, as it would have without this file.
extern "C" int __interceptor_poll(struct pollfd*, nfds_t, int) __attribute__((weak));
extern "C" int __interceptor_ppoll(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)
    __attribute__((weak));
extern "C" int __interceptor_select(int, fd_set*, fd_set*, fd_set*, struct timeval*) __attribute__((weak));
extern "C" int __interceptor_pselect(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*)
    __attribute__((weak));
extern "C" int __interceptor_epoll_wait(int, struct epoll_event*, int, int) __attribute__((weak));
extern "C" int __interceptor_epoll_pwait(int, struct epoll_event*, int, int, const sigset_t*)
    __attribute__((weak));
extern "C" int __interceptor_pthread_cond_wait(pthread_cond_t*, pthread_mutex_t*) __attribute__((weak));
extern "C" int __interceptor_pthread_cond_timedwait(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)
    __attribute__((weak));
extern "C" int __interceptor_pthread_cond_clockwait(pthread_cond_t*, pthread_mutex_t*, clockid_t,
                                                    const struct timespec*) __attribute__((weak));

namespace
{

// Whether the descriptor is a connection to an X server: its socket in /tmp/.X11-unix (named or
// abstract), or its ports over the network.
bool IsDisplayServer(int fd)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return false;
    if (peer.ss_family == AF_UNIX) {
        const auto* local = reinterpret_cast<const sockaddr_un*>(&peer);
        const size_t length =
            size > offsetof(sockaddr_un, sun_path) ? size - offsetof(sockaddr_un, sun_path) : 0;
        return std::string_view(local->sun_path, length).find("/tmp/.X11-unix/X") != std::string_view::npos;
    }
    constexpr int kFirstPort = 6000, kPorts = 64;
    int port = -1;
    if (peer.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    else if (peer.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    return port >= kFirstPort && port < kFirstPort + kPorts;
}

void AskPoll(const pollfd* fds, nfds_t count, bool blocks, const char* what)
{
    if (!blocks || !Asked())
        return;
    bool watches = false;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd < 0)
            continue;
        watches = true;
        if (!IsDisplayServer(fds[i].fd)) {
            CheckDisplayThreadWait(FBlockingCall::kSocketWait, what);
            return;
        }
    }
    // Nothing to watch: the time alone, a sleep by another name.
    if (!watches)
        CheckDisplayThreadWait(FBlockingCall::kSleep, what);
}

} // namespace

extern "C" int nanosleep(const struct timespec* duration, struct timespec* left)
{
    AskCheck(FBlockingCall::kSleep, "nanosleep");
    static const auto next = Next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    return next(duration, left);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* duration,
                               struct timespec* left)
{
    AskCheck(FBlockingCall::kSleep, "clock_nanosleep");
    static const auto next =
        Next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
    return next(clock, flags, duration, left);
}

extern "C" int usleep(useconds_t duration)
{
    AskCheck(FBlockingCall::kSleep, "usleep");
    static const auto next = Next<int (*)(useconds_t)>("usleep");
    return next(duration);
}

// The C library declares the descriptors as only written to, though poll reads them first.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    AskPoll(fds, count, timeout != 0, "poll");
    static const auto next =
        __interceptor_poll ? __interceptor_poll : Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    return next(fds, count, timeout);
}

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask)
{
    AskPoll(fds, count, !timeout || timeout->tv_sec != 0 || timeout->tv_nsec != 0, "ppoll");
    static const auto next =
        __interceptor_ppoll
            ? __interceptor_ppoll
            : Next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    return next(fds, count, timeout, mask);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

extern "C" int select(int count, fd_set* read, fd_set* write, fd_set* error, struct timeval* timeout)
{
    if (!timeout || timeout->tv_sec != 0 || timeout->tv_usec != 0)
        AskCheck(FBlockingCall::kSocketWait, "select");
    static const auto next = __interceptor_select
                                 ? __interceptor_select
                                 : Next<int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*)>("select");
    return next(count, read, write, error, timeout);
}

extern "C" int pselect(int count, fd_set* read, fd_set* write, fd_set* error, const struct timespec* timeout,
                       const sigset_t* mask)
{
    if (!timeout || timeout->tv_sec != 0 || timeout->tv_nsec != 0)
        AskCheck(FBlockingCall::kSocketWait, "pselect");
    static const auto next =
        __interceptor_pselect
            ? __interceptor_pselect
            : Next<int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*)>(
                  "pselect");
    return next(count, read, write, error, timeout, mask);
}

extern "C" int epoll_wait(int descriptor, struct epoll_event* events, int count, int timeout)
{
    if (timeout != 0)
        AskCheck(FBlockingCall::kSocketWait, "epoll_wait");
    static const auto next = __interceptor_epoll_wait
                                 ? __interceptor_epoll_wait
                                 : Next<int (*)(int, struct epoll_event*, int, int)>("epoll_wait");
    return next(descriptor, events, count, timeout);
}

extern "C" int epoll_pwait(int descriptor, struct epoll_event* events, int count, int timeout,
                           const sigset_t* mask)
{
    if (timeout != 0)
        AskCheck(FBlockingCall::kSocketWait, "epoll_pwait");
    static const auto next =
        __interceptor_epoll_pwait
            ? __interceptor_epoll_pwait
            : Next<int (*)(int, struct epoll_event*, int, int, const sigset_t*)>("epoll_pwait");
    return next(descriptor, events, count, timeout, mask);
}

extern "C" int epoll_pwait2(int descriptor, struct epoll_event* events, int count,
                            const struct timespec* timeout, const sigset_t* mask)
{
    if (!timeout || timeout->tv_sec != 0 || timeout->tv_nsec != 0)
        AskCheck(FBlockingCall::kSocketWait, "epoll_pwait2");
    static const auto next =
        Next<int (*)(int, struct epoll_event*, int, const struct timespec*, const sigset_t*)>("epoll_pwait2");
    return next(descriptor, events, count, timeout, mask);
}

namespace
{

// Whether a deadline on this clock has passed: a wait for it ends at once.
bool Passed(clockid_t clock, const struct timespec* deadline)
{
    timespec now{};
    if (deadline == nullptr || clock_gettime(clock, &now) != 0)
        return false;
    return deadline->tv_sec < now.tv_sec ||
           (deadline->tv_sec == now.tv_sec && deadline->tv_nsec <= now.tv_nsec);
}

} // namespace

// A condition variable's waits: the standard library's wait_for and wait_until come here
// (libstdc++ calls pthread_cond_clockwait for the steady clock, pthread_cond_timedwait for the
// system clock), and so do the C library's other users of them.
extern "C" int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    AskCheck(FBlockingCall::kUntimedWait, "pthread_cond_wait");
    static const auto next = __interceptor_pthread_cond_wait
                                 ? __interceptor_pthread_cond_wait
                                 : Next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    return next(condition, mutex);
}

// A condition variable made to keep the monotonic clock takes its deadline on that clock: read as
// the real time's, it looks passed and asks nothing, a miss rather than a false fault.
extern "C" int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                      const struct timespec* deadline)
{
    if (!Passed(CLOCK_REALTIME, deadline))
        AskCheck(FBlockingCall::kTimedWait, "pthread_cond_timedwait");
    static const auto next = __interceptor_pthread_cond_timedwait
                                 ? __interceptor_pthread_cond_timedwait
                                 : Next<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>(
                                       "pthread_cond_timedwait");
    return next(condition, mutex, deadline);
}

extern "C" int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                      const struct timespec* deadline)
{
    if (!Passed(clock, deadline))
        AskCheck(FBlockingCall::kTimedWait, "pthread_cond_clockwait");
    static const auto next =
        __interceptor_pthread_cond_clockwait
            ? __interceptor_pthread_cond_clockwait
            : Next<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)>(
                  "pthread_cond_clockwait");
    return next(condition, mutex, clock, deadline);
}

// The X library waits here for the next event of the window system, for as long as it takes: for
// a window manager, say.
extern "C" void* xcb_wait_for_event(void* connection)
{
    AskCheck(FBlockingCall::kSocketWait, "xcb_wait_for_event");
    static const auto next = Next<void* (*)(void*)>("xcb_wait_for_event");
    return next(connection);
}

// The display library's wait polls the server's connection alone, which asks nothing above: a
// wait for the window system's next event all the same, for as long as it takes.
union SDL_Event;

extern "C" int SDL_WaitEventTimeout(SDL_Event* event, int timeout)
{
    if (timeout != 0)
        AskCheck(FBlockingCall::kSocketWait, "SDL_WaitEventTimeout");
    static const auto next = Next<int (*)(SDL_Event*, int)>("SDL_WaitEventTimeout");
    return next(event, timeout);
}

extern "C" int SDL_WaitEvent(SDL_Event* event)
{
    AskCheck(FBlockingCall::kSocketWait, "SDL_WaitEvent");
    static const auto next = Next<int (*)(SDL_Event*)>("SDL_WaitEvent");
    return next(event);
}
