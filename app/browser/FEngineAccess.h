#pragma once

// How the browser reaches the engine: only through an engine service. Whoever builds a window,
// a list or a bridge hands it a service (a test's over a scripted pool, a tool's); none given
// means the process's service, made on first need.

#include <vector>

class FIPEngineService;
class FIPManagerRequest;

class FEngineAccess
{
public:
    // Null means the process's service.
    explicit FEngineAccess(FIPEngineService* service) : m_pGiven(service) {}
    FEngineAccess(const FEngineAccess&) = delete;
    FEngineAccess& operator=(const FEngineAccess&) = delete;

    // Null when there is no pool to serve.
    FIPEngineService* Get() const;
    // The service if there is one, never making the process's own: for leaving.
    FIPEngineService* Peek() const;

private:
    FIPEngineService* m_pGiven;
};

// Runs the record's job through the service (null: the process's) and writes the result back
// into the record; answers its final state. The caller waits, so this is for threads other
// than the window's.
int RunEngineRequest(FIPEngineService* service, FIPManagerRequest& request);

// RunEngineRequest for many records at once: the managers work on them side by side.
void RunEngineRequests(FIPEngineService* service, const std::vector<FIPManagerRequest*>& requests);

// Seconds RunEngineRequest waits before it cancels; 600 unless changed.
void SetEngineWaitLimit(double seconds);
double GetEngineWaitLimit();
