/*
 * Runs image-processing records through the engine service and blocks the calling thread until
 * they have ended or the wait is over. A record becomes a job, the job is run or posted, and the
 * result is written back into the same record. Without a service the records are failed at once,
 * so callers need not check for one beforehand.
 */
#include "FEngineAccess.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "FIPEngineService.h"
#include "FIPManagerRequest.h"

namespace
{

std::atomic<double>& WaitLimit()
{
    static std::atomic<double> seconds{600.0};
    return seconds;
}

} // namespace

void SetEngineWaitLimit(double seconds)
{
    WaitLimit().store(seconds);
}

double GetEngineWaitLimit()
{
    return WaitLimit().load();
}

FIPEngineService* FEngineAccess::Get() const
{
    return m_pGiven ? m_pGiven : GetIPEngineService();
}

FIPEngineService* FEngineAccess::Peek() const
{
    return m_pGiven ? m_pGiven : PeekIPEngineService();
}

int RunEngineRequest(FIPEngineService* given, FIPManagerRequest& request)
{
    FIPEngineService* service = FEngineAccess(given).Get();
    if (service == nullptr) {
        request.m_Async.Fail(kErrInvalid, "No image-processing manager.");
        return kError;
    }
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(GetEngineWaitLimit() * 1000.0));
    PutResultInRecord(service->Run(JobOfRecord(request), wait), request);
    return request.m_Async.GetState();
}

void RunEngineRequests(FIPEngineService* given, const std::vector<FIPManagerRequest*>& requests)
{
    FIPEngineService* service = FEngineAccess(given).Get();
    if (service == nullptr) {
        for (FIPManagerRequest* request : requests)
            request->m_Async.Fail(kErrInvalid, "No image-processing manager.");
        return;
    }
    // All jobs are posted before any is waited for; waiting inside this loop would run them one
    // after another.
    std::vector<std::shared_ptr<FIPEngineService::Posted>> boxes;
    boxes.reserve(requests.size());
    for (FIPManagerRequest* request : requests)
        boxes.push_back(service->Post(JobOfRecord(*request)));
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(GetEngineWaitLimit() * 1000.0));
    // One deadline for the whole batch: with a limit of 600 seconds and 590 spent on the first
    // record, the second gets 10, and once the time is up the wait is zero.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
            deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
        if (!service->WaitForPosted(boxes[i], left)) {
            // Past the wait: cancelled, and given as long again as Run gives.
            service->Cancel(FIPEngineService::PostedKey(boxes[i]));
            // At most 2 seconds more, or the limit itself when that is shorter.
            service->WaitForPosted(boxes[i],
                                   std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(2)));
        }
        FIPJobResult result;
        if (service->TakePosted(boxes[i], result)) {
            PutResultInRecord(std::move(result), *requests[i]);
        } else {
            // Still no result after the cancel: the record gets its final state here, so that it
            // is not left pending.
            requests[i]->m_Async.m_iErrorCode.store(kErrNone, std::memory_order_release);
            requests[i]->m_Async.SetState(kCancelled);
        }
    }
}
