/*
 * Fills request records and runs them to completion by calling the pool's Idle on the caller's
 * thread. While a request runs, an observer on each manager reports state changes to a clock,
 * which charges the elapsed time to the state being left. The observers refer to a clock on the
 * stack of RunThroughPool, so they are removed before it returns. A caller makes a file URL,
 * prepares a request with it and then runs it; each prepare function resets the record first, so
 * other changes belong after it.
 */
#include "DevelopDriver.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "FCache.h"
#include "FIPManager.h"
#include "FPropList.h"
#include "FSCDiskWin.h"
#include "IPManager2.h"
#include "StorageClassRegistry.h"

namespace developtest
{

namespace
{

using Clock = std::chrono::steady_clock;

// Watches every manager of the pool: the state each handler is about to run, stamped.
struct StateClock {
    // Holds the state each manager is in and when it entered it; -1 marks a manager whose time is
    // already settled.
    std::map<const IPManager2*, std::pair<int, Clock::time_point>> current;
    DevelopTimes* times = nullptr;
    Clock::time_point start = Clock::now();

    // Time is charged when a state is left: entering state 3 at 1.0 s and state 4 at 1.2 s adds
    // 0.2 s to slot 3. Waiting between two Idle calls therefore counts towards the current state,
    // and managers working side by side each add their own time, so the slots can sum to more than
    // the total.
    void Observe(const IPManager2* manager, int state)
    {
        const Clock::time_point now = Clock::now();
        auto it = current.find(manager);
        // The passes a manager ran before it could be watched (it is made by the request).
        if (it == current.end() && state >= 0 && times != nullptr)
            times->stateSeconds[0] += std::chrono::duration<double>(now - start).count();
        if (it != current.end() && times != nullptr) {
            const int previous = it->second.first;
            // A state number beyond the table's slots is left out of the times.
            if (previous >= 0 && previous < int(times->stateSeconds.size()))
                times->stateSeconds[size_t(previous)] +=
                    std::chrono::duration<double>(now - it->second.second).count();
        }
        current[manager] = {state, now};
    }
    void Close()
    {
        // Reporting -1 charges each manager's last state up to now. Observe only assigns to a key
        // that is already there, so the loop's iterators stay valid.
        for (auto& [manager, entry] : current)
            Observe(manager, -1);
        current.clear();
    }
};

// Can be called again and again: the time stamps live in the clock, keyed by manager, so replacing
// an observer loses no time. The observer keeps a reference to the clock, which must outlive it or
// be unhooked first.
void WatchManagers(StateClock& clock)
{
    FIPManagerPool* pool = GetIPManagerPool();
    if (pool == nullptr)
        return;
    for (int i = 0; i < pool->GetManagerCount(); ++i) {
        auto* manager = dynamic_cast<IPManager2*>(pool->GetManager(i));
        if (manager != nullptr)
            manager->SetStateObserver([&clock, manager](int state) { clock.Observe(manager, state); });
    }
}

void UnwatchManagers()
{
    FIPManagerPool* pool = GetIPManagerPool();
    if (pool == nullptr)
        return;
    for (int i = 0; i < pool->GetManagerCount(); ++i)
        if (auto* manager = dynamic_cast<IPManager2*>(pool->GetManager(i)))
            manager->SetStateObserver(nullptr);
}

} // namespace

// Durations and calls add up, while the longest Idle and the cache peak are maxima over the runs.
// The other table must have at least as many slots as this one; both start with 32.
void DevelopTimes::Add(const DevelopTimes& other)
{
    for (size_t i = 0; i < stateSeconds.size(); ++i)
        stateSeconds[i] += other.stateSeconds[i];
    totalSeconds += other.totalSeconds;
    longestIdleSeconds = std::max(longestIdleSeconds, other.longestIdleSeconds);
    peakCacheBytes = std::max(peakCacheBytes, other.peakCacheBytes);
    idleCalls += other.idleCalls;
}

const char* ManagerStateName(int state)
{
    // Indexed by state number, so the order matters. The 26 names cover states 0 to 25, and the
    // remaining slots of the time table have no name. Slot 0 also takes the time before a manager
    // was first observed.
    static const char* const kNames[] = {
        "first passes",   "start",         "find images",    "load raw",     "wait raw",
        "load dark",      "wait dark",     "load camfile",   "wait camfile", "stage 1",
        "stage 1 (wait)", "stage 2",       "stage 2 (wait)", "stage 3",      "stage 3 (wait)",
        "tone table",     "tone (wait)",   "retinex table",  "stage 4",      "stage 4 (wait)",
        "output image",   "auto settings", "gray balance",   "illuminants",  "picture load",
        "picture render",
    };
    if (state < 0 || state >= int(sizeof(kNames) / sizeof(kNames[0])))
        return "";
    return kNames[state];
}

bool RunThroughPool(FIPManagerRequest& request, DevelopTimes* times, std::chrono::milliseconds deadline)
{
    // A program run earlier in the same process closed the pool as it ended; without managers
    // the request would wait for ever.
    if (GetIPManagerPoolSize() == 0)
        SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
    FIPManagerPool* pool = GetIPManagerPool();
    if (pool == nullptr)
        return false;
    // Measuring into a local record lets the clock work when the caller wants no times, and adds
    // this run to the caller's earlier ones in one step.
    DevelopTimes local;
    StateClock clock;
    clock.times = &local;
    const Clock::time_point start = Clock::now();
    clock.start = start;
    pool->Request(&request);
    // Request may already have made a manager, so observers are set before the first Idle.
    WatchManagers(clock);
    FCache* cache = GetGlobalCache();
    bool finished = true;
    while (request.m_Async.IsInProgress()) {
        // The deadline is checked only between Idle calls, so one long Idle can overrun it.
        if (Clock::now() - start > deadline) {
            finished = false;
            break;
        }
        const Clock::time_point before = Clock::now();
        pool->Idle();
        const double spent = std::chrono::duration<double>(Clock::now() - before).count();
        local.longestIdleSeconds = std::max(local.longestIdleSeconds, spent);
        local.peakCacheBytes = std::max(local.peakCacheBytes, cache->GetUsedBytes());
        ++local.idleCalls;
        // Managers made during the request are watched from their first pass on.
        WatchManagers(clock);
    }
    // The pool must not run between these two calls: after Close the clock knows no manager, and a
    // state reported then would be charged to slot 0 from the start of the run.
    clock.Close();
    UnwatchManagers();
    if (!finished) {
        // The request lives with the caller: the pool lets go of it (failing it) before the
        // caller's frame does.
        SetIPManagerPoolSize(0);
        SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
    }
    // After a missed deadline this includes the time taken to close and reopen the pool.
    local.totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Sampled once more because a request that is finished at once never enters the loop.
    local.peakCacheBytes = std::max(local.peakCacheBytes, cache->GetUsedBytes());
    if (times != nullptr)
        times->Add(local);
    return finished;
}

FWideString DiskURL(const std::string& nativePath)
{
    // Checked on every call, not once per process: a program run in the same process
    // shuts every storage class down when it ends.
    static std::mutex registering;
    {
        // The lock covers both the lookup and the registration, so two threads cannot both find
        // the class absent and register it twice.
        const std::lock_guard<std::mutex> lock(registering);
        FWideString path;
        if (FindStorageClass(FWideString("disk"), path) == nullptr)
            RegisterDiskStorageClass();
    }
    FWideString url;
    NativePathToURL(FWideString(nativePath.c_str()), url);
    return url;
}

void PrepareProperties(FIPManagerRequest& request, const FWideString& file)
{
    request.Reset();
    request.m_eKind = kReqProperties;
    request.m_usFileName = file;
    // A list still there after the reset is used again; a new one is made only when there is none.
    if (request.m_pImageProps == nullptr)
        request.m_pImageProps = new FPropList(nullptr, "ImageProps");
}

void PreparePreview(FIPManagerRequest& request, const FWideString& file, int box)
{
    request.Reset();
    request.m_eKind = kReqPreview;
    request.m_usFileName = file;
    request.m_eOutputFormat = kDisplay;
    request.m_iOutCols = box;
    request.m_iOutRows = box;
    request.m_rCrop = FRect(0, 0, box, box);
}

void PrepareProcessed(FIPManagerRequest& request, const FWideString& file, int cols, int rows, int format)
{
    request.Reset();
    request.m_eKind = kReqProcessed;
    request.m_usFileName = file;
    request.m_eOutputFormat = format;
    request.m_iOutCols = cols;
    request.m_iOutRows = rows;
    // The crop spans the whole output: 600 by 400 gives the rectangle 0, 0, 600, 400.
    request.m_rCrop = FRect(0, 0, cols, rows);
    // Neutral colour adjustment, as the application sends it (the record's reset leaves 0).
    for (double& gain : request.m_adColorAdjust)
        gain = 1.0;
}

void PrepareSave(FIPManagerRequest& request, const FWideString& file, const FWideString& output, int fileType,
                 int format, int colorSpace, int cols, int rows)
{
    // This call resets the record and sets the kind to processed, so the kind and the save fields
    // have to be set after it.
    PrepareProcessed(request, file, cols, rows, format);
    request.m_eKind = kReqProcAndSave;
    request.m_usOutputFile = output;
    request.m_eFileType = fileType;
    request.m_iColorSpace = colorSpace;
    request.m_usSoftwareName = "Rawbench";
    request.m_aiVersion[0] = 2;
    request.m_aiVersion[1] = 3;
    request.m_aiVersion[2] = 0;
    request.m_aiVersion[3] = 3152;
    request.m_iSettingMode = kSettingModeAsShot;
}

} // namespace developtest
