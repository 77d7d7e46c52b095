#pragma once

// Runs a body on a thread the system lets run on one processor only, as `taskset -c N`
// starts a process: what the thread asks about the processors it may use sees one.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <thread>

template <class Body>
void RunOnOneProcessor(Body body)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
        body();
    });
    pinned.join();
}
