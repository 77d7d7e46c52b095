/*
 * Waits on the handle a derived class stored, after asking the display-thread check about any wait
 * that could block.
 */
#include "FSyncObject.h"

#include "FDisplayThread.h"

#include "os/FOsSync.h"

FSyncObject::FSyncObject() = default;

FSyncObject::~FSyncObject() = default;

bool FSyncObject::Wait(int milliseconds)
{
    // A wait of no time only looks.
    if (milliseconds != 0)
        CheckDisplayThreadWait(milliseconds < 0 ? FBlockingCall::kUntimedWait : FBlockingCall::kTimedWait,
                               "FSyncObject::Wait");
    // Without a handle the wait fails at once.
    return m_pHandle && m_pHandle->Wait(milliseconds);
}
