#include "FIPWorkerPool.h"

#include "FBandPool.h"
#include "FWinThread.h"
#include "RunInRowBands.h"
#include "os/FOsMemory.h"

FBandPool& StartIPWorkerPool()
{
    static FBandPool* const pool = [] {
        // Before its threads exist, so that they share their heaps.
        OsShareThreadHeaps();
        auto* made = new FBandPool(GetProcessorCount() - 1);
        SetRowBandPool(made);
        return made;
    }();
    return *pool;
}
