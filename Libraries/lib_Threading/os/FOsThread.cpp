/*
 * Starts detached threads, and reads or sets what the system keeps about threads and the process:
 * nice values, processor time and scheduler waits. A start hands its entry and argument to the new
 * thread through a heap record. Two atomic counters are shared by all callers, one for starts that
 * are to fail and one for starts that succeeded.
 */
#include "os/FOsThread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{

std::atomic<int> g_failingStarts{0};
std::atomic<long> g_startedThreads{0};

struct StartRecord {
    void (*entry)(void*);
    void* argument;
};

void* ThreadMain(void* raw)
{
    // The record belongs to this thread from here on; it is copied and freed first, so that
    // freeing it does not depend on entry returning.
    StartRecord record = *static_cast<StartRecord*>(raw);
    delete static_cast<StartRecord*>(raw);
    record.entry(record.argument);
    return nullptr;
}

bool ConsumeFailingStart()
{
    int count = g_failingStarts.load();
    // A failed exchange reloads count, so concurrent starts each use up a different failure: with
    // 1 left, two callers get one failure and one real attempt.
    while (count > 0) {
        if (g_failingStarts.compare_exchange_weak(count, count - 1))
            return true;
    }
    return false;
}

// Nice value of the main thread when first asked: the normal level.
int BaseNice()
{
    static const int base = [] {
        errno = 0;
        const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        // -1 is a valid nice value, so only errno, cleared beforehand, tells it from an error.
        return errno == 0 ? value : 0;
    }();
    return base;
}

} // namespace

bool OsStartThread(void (*entry)(void*), void* argument)
{
    if (ConsumeFailingStart())
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kThreadStackSize);
    auto* record = new StartRecord{entry, argument};
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, ThreadMain, record);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // No thread took the record over, so it is still this function's to free.
        delete record;
        return false;
    }
    g_startedThreads.fetch_add(1, std::memory_order_relaxed);
    return true;
}

long OsCurrentThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

bool OsSetThreadPriority(long threadId, int priority)
{
    // Nice steps of 5 per level; raising above normal needs privileges.
    int nice = BaseNice() - 5 * priority;
    // With a base of 0, priority 2 gives -10 and priority -2 gives 10; with a base of 15, priority
    // -2 would give 25 and is held at 19.
    if (nice < -20)
        nice = -20;
    if (nice > 19)
        nice = 19;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    // A level already in place counts as success without asking the system to change anything.
    if (errno == 0 && current == nice)
        return true;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0;
}

long OsStartedThreadCount()
{
    return g_startedThreads.load(std::memory_order_relaxed);
}

double OsProcessCpuSeconds()
{
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
        return 0.0;
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double OsThreadCpuSeconds()
{
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0.0;
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double OsThreadWaitSeconds()
{
    // The second field of the thread's scheduler statistics: nanoseconds spent runnable.
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0.0;
    char text[96];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return 0.0;
    text[got] = '\0';
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
        return 0.0;
    return double(waiting) * 1e-9;
}

bool OsOnFork(void (*before)(), void (*parent)(), void (*child)())
{
    return pthread_atfork(before, parent, child) == 0;
}

void OsFailNextThreadStarts(int count)
{
    g_failingStarts.store(count);
}
