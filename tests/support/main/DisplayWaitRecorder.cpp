/*
 * Collects blocking calls in one list for the whole process, guarded by a mutex because the
 * handler is a plain function with no recorder to write to.
 */
#include "DisplayWaitRecorder.h"

#include <mutex>

namespace
{

std::mutex& RecordLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& Recorded()
{
    static std::vector<std::string> calls;
    return calls;
}

void Record(FBlockingCall /*call*/, const char* what)
{
    std::lock_guard<std::mutex> guard(RecordLock());
    Recorded().emplace_back(what ? what : "");
}

} // namespace

// The old handler and check setting are saved before the check goes on; clearing the list drops an
// earlier recorder's calls.
FDisplayWaitRecorder::FDisplayWaitRecorder()
    : m_previous(SetDisplayWaitFault(&Record)), m_bWasOn(IsDisplayThreadCheckOn())
{
    SetDisplayThreadCheck(true);
    std::lock_guard<std::mutex> guard(RecordLock());
    Recorded().clear();
}

FDisplayWaitRecorder::~FDisplayWaitRecorder()
{
    SetDisplayWaitFault(m_previous);
    SetDisplayThreadCheck(m_bWasOn);
}

std::vector<std::string> FDisplayWaitRecorder::Calls() const
{
    std::lock_guard<std::mutex> guard(RecordLock());
    return Recorded();
}
