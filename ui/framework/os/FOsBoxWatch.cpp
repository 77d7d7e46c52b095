/*
 * Polls, on a small thread of its own, the children of the thread that built the object. The
 * constructor first lists the children already there; the first one not on that list counts as the
 * box and is handed to the quit signal. The destructor withdraws it and joins the poller.
 */
#include "FOsBoxWatch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "FOsQuitSignal.h"

namespace
{

constexpr auto kWatchStep = std::chrono::milliseconds(10);
constexpr size_t kWatcherStackBytes = size_t(1) << 20;

} // namespace

std::vector<pid_t> GetOsThreadChildren(pid_t tid)
{
    std::vector<pid_t> children;
    std::ifstream list("/proc/self/task/" + std::to_string(tid) + "/children");
    for (long pid = 0; list >> pid;)
        children.push_back(pid_t(pid));
    return children;
}

// m_before is read through m_thread, so the two members must stay declared in this order.
FOsBoxWatch::FOsBoxWatch() : m_thread(gettid()), m_before(GetOsThreadChildren(m_thread))
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    pthread_attr_setstacksize(&attributes, kWatcherStackBytes);
    m_bStarted = pthread_create(&m_watcher, &attributes, &FOsBoxWatch::priRun, this) == 0;
    pthread_attr_destroy(&attributes);
}

FOsBoxWatch::~FOsBoxWatch()
{
    SetOsQuitBoxProcess(0);
    m_bStop = true;
    // Joined only if it started; the poller sees the stop flag after at most about one watch step.
    if (m_bStarted)
        pthread_join(m_watcher, nullptr);
}

void* FOsBoxWatch::priRun(void* self)
{
    static_cast<FOsBoxWatch*>(self)->priWatch();
    return nullptr;
}

void FOsBoxWatch::priWatch()
{
    while (!m_bStop) {
        // Once a process is found it is kept, and the list is not read again.
        if (m_boxProcess == 0) {
            for (const pid_t child : GetOsThreadChildren(m_thread)) {
                if (std::find(m_before.begin(), m_before.end(), child) != m_before.end())
                    continue;
                m_boxProcess = child;
                SetOsQuitBoxProcess(child);
                break;
            }
        }
        // A signal that came before the process was known is acted on here.
        if (m_boxProcess != 0 && OsQuitSignalReceived()) {
            kill(m_boxProcess, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(kWatchStep);
    }
}
