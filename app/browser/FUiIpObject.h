#pragma once

// IP_OBJECT2: the bridge between the request records of FUiIpObjectRequest.h and the engine
// service. It serves one request at a time: "IpRequest" takes a record in and hands the
// engine a job, and when the job ends the tick sends "IpReply" to the record's return relay.
// A file copy is one job of the work lanes (FIpFileCopy), heard of on later passes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "FAsyncStatus.h"
#include "FEngineAccess.h"
#include "FIPJob.h"
#include "FIPManagerRequest.h"
#include "FIStorageClass.h"
#include "FIpFileCopy.h"
#include "FUiObject.h"
#include "FWideString.h"
#include "ProcessingSettings.h"

class FPropList;
class FIPEngineService;
class FIUiObjectFactory;
class FUiIpObjectRequest;
class FUiIpObjectReply;
class FUiIpObjectProcAndSaveReq;

class FUiIpObject : public FUiObject
{
public:
    // Bytes copied per piece.
    static constexpr int kCopyChunk = 0x10000;

    // `engine` (kept, not owned) stands in for the process's service; null takes that.
    explicit FUiIpObject(const char* typeName, FIPEngineService* engine = nullptr);
    // A request still in service is cancelled and answered before the object goes.
    ~FUiIpObject() override;
    FUiIpObject(const FUiIpObject&) = delete;
    FUiIpObject& operator=(const FUiIpObject&) = delete;

    // "IpRequest" with a request record; the answer is always false, the record says the rest.
    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    // For tests: see FIpFileCopy::SetPieceHook and SetPlacedHook.
    void SetCopyPieceHook(FIpFileCopy::PieceHook hook);
    void SetCopyPlacedHook(FIpFileCopy::PlacedHook hook);
    // No request in service.
    bool IsIdle() const { return m_pCurReq == nullptr; }
    // No copy worker is left running, not even one still ending a cancelled copy.
    bool IsCopyQuiet();

private:
    // Which job of a request is with the engine.
    enum class Step { kMain, kLookUpWhiteBalance, kStoreSettings };

    bool priIsBusy() const;
    bool priDispatch(FUiIpObjectRequest* request);
    void priAfterIntake(FUiIpObjectRequest* request);

    // Kind intakes: false refuses, with the request's status saying why.
    bool priBeginFileRequest(FUiIpObjectRequest* request, const char* emptyNameLog, int managerKind);
    bool priSubmit(FUiIpObjectRequest* request);
    void priResubmit();
    void priSubmitJob(FIPEngineService& service);
    // The work lanes of a settings store, and of reading its file again afterwards.
    static constexpr uintptr_t kStoreLane = 1;
    static constexpr uintptr_t kUpdateLane = 2;
    bool priInitiateWhiteBalReq(FUiIpObjectRequest* request);
    void priFillWhiteBalance(const FWideString& url, const FWideString& value);
    void priLookedUpWhiteBalance(const FIPJobResult& result);
    bool priInitiateProcAndSaveReq(FUiIpObjectProcAndSaveReq* request);
    bool priInitiateCopyReq(FUiIpObjectRequest* request);
    void priFillSavePass(const FUiIpObjectProcAndSaveReq& request, const ProcessingSettings& settings);
    void priFillStoreSettings(const FWideString& url, const ProcessingSettings& settings);
    void priStoredSettings(const FIPJobResult& result);

    void priTickCopy(FUiIpObjectRequest& request);
    void priJobEnded(FIPJobResult& result);
    // The job that ended was a save's writing pass and its file is complete.
    bool priWroteTheFile(const FIPJobResult& result) const;
    void priComplete(FIPJobResult& result);
    void priCompleteProcAndSave(FIPJobResult& result);
    void priReportProgress(double progress);
    // Sends a final reply, then clears the request in service.
    void priSendFinal(FUiIpObjectReply& reply);
    void priFinishPlain(int state);
    void priFail(FUiIpObjectRequest* request, int errorCode, bool reply);

    // The copy.
    void priCopyProgress(double share);
    void priCopyEnded(FIpFileCopy::Ending ending, double share, FIpFileCopy::Source source);
    void priEndCancelledCopy(bool giveUp);
    void priSourceLate(const FWideString& sourceURL, FIpFileCopy::Source source);
    void priStopCopy();

    FEngineAccess m_engine;
    // The job being made, and which step of its request it serves.
    FIPJob m_job;
    Step m_eStep = Step::kMain;
    FUiIpObjectRequest* m_pCurReq = nullptr;
    double m_dLastProgress = 0.0;
    bool m_bCancelPending = false;

    bool m_bCopying = false;
    // The copy's sender asked to cancel it once it was being put in place: its end is awaited,
    // for as long as a camera is given to answer.
    bool m_bCopyCancelAsked = false;
    int m_iCopyCancelWaitedMs = 0;
    std::chrono::steady_clock::time_point m_CopyCancelAt;
    std::unique_ptr<FIpFileCopy> m_pCopy;

    RelayEvent* m_pOnUpdateImage = nullptr;
    // A source whose removal ended after its copy's request did: its URL.
    RelayEvent* m_pOnSourceRemoved = nullptr;
};

// Registers IP_OBJECT2. Objects it makes use `engine` (kept, not owned) in place of the
// process's service when it is not null.
bool RegisterIpObjectCreator(FIUiObjectFactory* factory, FIPEngineService* engine = nullptr);

// A development for the screen of `url` at cols x rows, its crop held to that size.
FIPJob DisplayDevelopmentJob(const FWideString& url, int cols, int rows, const FRect& crop,
                             const ProcessingSettings& settings);
