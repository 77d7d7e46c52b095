/*
 * Serves one image request at a time: an "IpRequest" message is checked, turned into engine jobs
 * or a file copy, and answered through the sender's return relay with "IpReply". Intake starts the
 * work first and makes the request current afterwards; ends then arrive through callbacks, where
 * the step field decides whether another job follows or the final reply goes out. Copies bypass
 * the engine and end through their own callback. Cancelling is a flag on the request that a tick
 * notices. The object holds a bare pointer to the current request, so the sender must keep it
 * alive until the final reply.
 */
#include "FUiIpObject.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIStorageClass.h"
#include "FNarrowString.h"
#include "FPropList.h"
#include "FUiIpObjectRequest.h"
#include "FUiObjectFactory.h"
#include "StorageClassRegistry.h"
#include "StoredSettingProps.h"

namespace
{

// The copy's word for its source's fate is the one the record carries.
static_assert(static_cast<int>(FIpFileCopy::Source::kUntouched) == kCopySourceUntouched &&
              static_cast<int>(FIpFileCopy::Source::kRemoved) == kCopySourceRemoved &&
              static_cast<int>(FIpFileCopy::Source::kKept) == kCopySourceKept &&
              static_cast<int>(FIpFileCopy::Source::kKeptOnCancel) == kCopySourceKeptOnCancel &&
              static_cast<int>(FIpFileCopy::Source::kUnknown) == kCopySourceUnknown);

class FUiIpObjectCreator final : public FIUiObjectCreator
{
public:
    explicit FUiIpObjectCreator(FIPEngineService* engine) : m_pEngine(engine) {}
    FIUiObject* CreateUiObject(const char* typeName) override { return new FUiIpObject(typeName, m_pEngine); }

private:
    // Borrowed: it is passed on to each object created and is not deleted here.
    FIPEngineService* m_pEngine;
};

// An unchecked cast, valid for request kinds whose structure derives from FUiIpObjectFileReq. The
// caller must have established the kind.
FUiIpObjectFileReq* FileReq(FUiIpObjectRequest* request)
{
    return static_cast<FUiIpObjectFileReq*>(request);
}

void SetStatus(FAsyncStatus& status, int state, int errorCode)
{
    // The code goes in before the state, so that a reader reacting to the error state does not
    // pick up the code of an earlier outcome.
    status.m_iErrorCode.store(errorCode, std::memory_order_release);
    status.SetState(state);
}

// Holds during both passes of such a request; m_bSecondPass tells which pass is running.
bool IsAutoSetFirst(const FUiIpObjectRequest* request)
{
    // The kind is tested first because the cast after it is valid for this one kind.
    return request->m_eKind == kUiReqProcAndSave &&
           static_cast<const FUiIpObjectProcAndSaveReq*>(request)->m_bAutoSetFirst;
}

} // namespace

bool RegisterIpObjectCreator(FIUiObjectFactory* factory, FIPEngineService* engine)
{
    if (!factory)
        return false;
    auto* creator = new FUiIpObjectCreator(engine);
    if (factory->Register("IP_OBJECT2", creator))
        return true;
    // A factory that refused the name has not taken the creator, so it is still ours to delete.
    delete creator;
    return false;
}

FUiIpObject::FUiIpObject(const char* typeName, FIPEngineService* engine)
    : FUiObject(typeName), m_engine(engine)
{
    // ON_UPDATE_IMAGE is fired with an FImageFileListEntry and ON_SOURCE_REMOVED with an
    // FWideString. Both are locals of the firing code, so a listener must copy what it wants to
    // keep.
    m_pOnUpdateImage = AddEvent(FWideString("ON_UPDATE_IMAGE"));
    AddEvent(FWideString("ON_PANIC"));
    m_pOnSourceRemoved = AddEvent(FWideString("ON_SOURCE_REMOVED"));
}

// Work is detached before a waiting sender is answered. A running copy is stopped and answered
// first; for other requests the engine and the lanes are told to forget this object, because their
// callbacks capture it and must not run once it is gone.
FUiIpObject::~FUiIpObject()
{
    if (m_pCurReq && m_bCopying) {
        priStopCopy();
        // An exception leaving a destructor would end the program, so one thrown by the sender's
        // relay is swallowed and the request is dropped.
        try {
            priFinishPlain(kCancelled);
        } catch (...) {
            m_pCurReq = nullptr;
        }
    }
    // Peek, not Get: destroying the object must not bring a service into being merely to tell it
    // to forget.
    FIPEngineService* service = m_engine.Peek();
    // The engine keeps a job's record for as long as a manager holds it; the sender is
    // answered now. A store still out puts its lock back on its own.
    if (service)
        service->Forget(this);
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    if (m_pCurReq) {
        try {
            priFinishPlain(kCancelled);
        } catch (...) {
            m_pCurReq = nullptr;
        }
    }
    priStopCopy();
}

bool FUiIpObject::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

// Creates the copy object early if need be. priInitiateCopyReq uses an existing one, so a hook
// given here is in place before the first copy starts.
void FUiIpObject::SetCopyPieceHook(FIpFileCopy::PieceHook hook)
{
    if (!m_pCopy)
        m_pCopy = std::make_unique<FIpFileCopy>();
    m_pCopy->SetPieceHook(std::move(hook));
}

void FUiIpObject::SetCopyPlacedHook(FIpFileCopy::PlacedHook hook)
{
    if (!m_pCopy)
        m_pCopy = std::make_unique<FIpFileCopy>();
    m_pCopy->SetPlacedHook(std::move(hook));
}

// m_bCopying matters on its own for a short while: priInitiateCopyReq sets it before
// priAfterIntake makes the request current.
bool FUiIpObject::priIsBusy() const
{
    return m_pCurReq || m_bCopying;
}

// Returns false whenever it returns, so the result says nothing about acceptance; the sender reads
// the request's status. A busy object, a wrong tag and a missing return relay throw instead, while
// an unknown kind or an absent engine leaves an error status without any reply.
bool FUiIpObject::UiRelayMessage(const FWideString& message, void* data)
{
    if (!(message == "IpRequest") || !data)
        return false;
    auto* request = static_cast<FUiIpObjectRequest*>(data);
    if (priIsBusy()) {
        DebugTrace("FUiIpObject::UiRelayMessage(IpRequest) BUSY!\n");
        SetStatus(request->m_Async, kError, kErrBusy);
        FNarrowString text("FUiIpObject::UiRelayMessage() %s FAILING! we're already busy!",
                           m_usFullName.GetNarrow());
        throw FExceptionUiScript(text.GetCString());
    }
    // The data arrives untyped, and this tag is the check that it really is a request. The code
    // below casts it further according to its kind.
    if (request->m_nTag != kUiIpRequestTag)
        throw FExceptionUiScript("FUiIpObject::UiRelayMessage() FAILING! invalid IdRequest data!");
    if (!request->m_pReturnRelay) {
        DebugTrace("FUiIpObject::UiRelayMessage(IpRequest) no return relay.\n");
        SetStatus(request->m_Async, kError, kErrInvalid);
        throw FExceptionUiScript("FUiIpObject::UiRelayMessage() FAILING! IpRequest wo/return relay!");
    }
    // The casts to unsigned let one comparison cover both ends of the range: a kind of -1 becomes
    // a huge number and is refused like one past kUiReqLast.
    if (static_cast<unsigned>(request->m_eKind) > static_cast<unsigned>(kUiReqLast)) {
        DebugTrace("FUiIpObject::UiRelayMessage(IpRequest) unknown request\n");
        SetStatus(request->m_Async, kError, kErrUnsupported);
        return false;
    }
    // A copy is let through without an engine because FIpFileCopy does its work.
    if (!m_engine.Get() && request->m_eKind != kUiReqCopy) {
        DebugTrace("FUiIpObject::UiRelayMessage(IpRequest) no image-processing manager\n");
        SetStatus(request->m_Async, kError, kErrInvalid);
        return false;
    }
    // The request becomes current after its work was accepted. An end delivered from inside the
    // submit would find no current request and be dropped, so this order relies on ends arriving
    // on a later pass.
    if (priDispatch(request))
        priAfterIntake(request);
    return false;
}

// Fills m_job for the request's kind and starts it. True means that work is under way and its end
// will arrive later; false means that nothing was started and priAfterIntake must not run.
bool FUiIpObject::priDispatch(FUiIpObjectRequest* request)
{
    // Set before the kinds are handled, since a white-balance lookup or a settings store changes
    // the step while its job is being filled.
    m_eStep = Step::kMain;
    switch (static_cast<FUiIpRequestKind>(request->m_eKind)) {
    case kUiReqProps:
        return priBeginFileRequest(request, "FUiIpObject::priInitiatePropsReq() given an empty filename\n",
                                   kReqProperties) &&
               priSubmit(request);
    case kUiReqPreview: {
        if (!priBeginFileRequest(request, "FUiIpObject::priInitiatePreviewReq() given an empty filename\n",
                                 kReqPreview))
            return false;
        const auto* preview = static_cast<FUiIpObjectPreviewReq*>(request);
        m_job.outputFormat = kDisplay;
        m_job.outCols = preview->m_nOutCols;
        m_job.outRows = preview->m_nOutRows;
        m_job.crop = preview->m_rCrop;
        m_job.settings.ColorSpace = preview->m_nColorSpace;
        return priSubmit(request);
    }
    case kUiReqMark:
    case kUiReqLock:
    case kUiReqRotate: {
        static const char* const kEmptyLogs[] = {
            "FUiIpObject::priInitiateMarkReq() given an empty filename\n",
            "FUiIpObject::priInitiateLockReq() given an empty filename\n",
            "FUiIpObject::priInitiateRotateReq() given an empty filename\n",
        };
        // Mark, lock and rotate must remain consecutive kinds in this order, because the distance
        // from kUiReqMark picks the log text.
        const int index = request->m_eKind - kUiReqMark;
        if (!priBeginFileRequest(request, kEmptyLogs[index], kReqModify))
            return false;
        const bool flag = static_cast<FUiIpObjectFlagReq*>(request)->m_bFlag;
        // The one flag means a direction for a rotation and on or off for the others: a rotate
        // request with a false flag sends ROTATION = -90, a lock request with a true one sends
        // LOCK = 1.
        if (request->m_eKind == kUiReqRotate)
            m_job.changes.emplace_back(FWideString("ROTATION"), FWideString(flag ? "+90" : "-90"));
        else
            m_job.changes.emplace_back(FWideString(request->m_eKind == kUiReqMark ? "MARKBITS" : "LOCK"),
                                       FWideString(flag ? "1" : "0"));
        return priSubmit(request);
    }
    case kUiReqWhiteBal:
        return priInitiateWhiteBalReq(request);
    case kUiReqAutoSet:
        return priBeginFileRequest(request, "FUiIpObject::priInitiateAutoSetReq() given an empty filename\n",
                                   kReqAutoSet) &&
               priSubmit(request);
    case kUiReqProcessed: {
        if (!priBeginFileRequest(request, "FUiIpObject::priInitiateProcessedReq() given an empty filename\n",
                                 kReqProcessed))
            return false;
        const auto* processed = static_cast<FUiIpObjectProcessedReq*>(request);
        // Replaces the whole job that priBeginFileRequest prepared; that call still matters for
        // its refusal of an empty name. Anything extra for the job has to be set after this line.
        m_job = DisplayDevelopmentJob(processed->m_usFileURL, processed->m_nOutCols, processed->m_nOutRows,
                                      processed->m_rCrop, processed->m_Settings);
        // DisplayDevelopmentJob does not ask for a histogram, so it is asked for here. priComplete
        // makes one itself if the picture arrives without.
        m_job.histogram = true;
        return priSubmit(request);
    }
    case kUiReqProcAndSave:
        return priInitiateProcAndSaveReq(static_cast<FUiIpObjectProcAndSaveReq*>(request));
    case kUiReqCopy:
        return priInitiateCopyReq(request);
    case kUiReqGetGrayBalance: {
        if (!priBeginFileRequest(request,
                                 "FUiIpObject::priInitiateGetGrayBalanceReq() given an empty filename\n",
                                 kReqGetGrayBalance))
            return false;
        const auto* gray = static_cast<FUiIpObjectGetGrayBalanceReq*>(request);
        m_job.gray.x = gray->m_nX;
        m_job.gray.y = gray->m_nY;
        return priSubmit(request);
    }
    case kUiReqIlluminants:
        return priBeginFileRequest(request,
                                   "FUiIpObject::priInitiateIlluminantsReq() given an empty filename\n",
                                   kReqIlluminants) &&
               priSubmit(request);
    }
    return false;
}

// Refuses an empty file name with an error status but no "IpReply", so a sender learns of it from
// the status alone. Otherwise it starts m_job afresh; callers add their own fields afterwards.
bool FUiIpObject::priBeginFileRequest(FUiIpObjectRequest* request, const char* emptyNameLog, int managerKind)
{
    const FWideString& url = FileReq(request)->m_usFileURL;
    if (url.IsEmpty()) {
        DebugTraceText(emptyNameLog);
        SetStatus(request->m_Async, kError, kErrInvalid);
        return false;
    }
    // A new job rather than a few changed fields, so that no crop, change list or setting of the
    // previous request slips into this one.
    m_job = FIPJob();
    m_job.kind = managerKind;
    m_job.file = url;
    return true;
}

// The job goes to the engine; its end comes back through priJobEnded on a later tick.
bool FUiIpObject::priSubmit(FUiIpObjectRequest* request)
{
    FIPEngineService* service = m_engine.Get();
    if (!service) {
        // Unlike an empty file name, a failed submit is also reported with an "IpReply".
        priFail(request, kErrInvalid, true);
        return false;
    }
    try {
        priSubmitJob(*service);
        return true;
    } catch (...) {
        // Nothing was queued as far as this object is concerned, so the request must not become
        // current: the false below keeps priAfterIntake from running.
        DebugTrace("FUiIpObject: exception while submitting a job (kind %d)\n", request->m_eKind);
    }
    priFail(request, kErrException, true);
    return false;
}

// For requests that failed during intake and are not current. As the object is not busy yet, a
// sender may hand in its next request from inside this reply, which it cannot do from a final one.
// The return relay was checked for null in UiRelayMessage.
void FUiIpObject::priFail(FUiIpObjectRequest* request, int errorCode, bool reply)
{
    SetStatus(request->m_Async, kError, errorCode);
    if (!reply)
        return;
    FUiIpObjectReply plain(request);
    request->m_pReturnRelay->UiRelayMessage(FWideString("IpReply"), &plain);
}

void FUiIpObject::priAfterIntake(FUiIpObjectRequest* request)
{
    m_pCurReq = request;
    // A cancel still noted here would belong to an earlier request and would end this one as
    // cancelled.
    m_bCancelPending = false;
    if (request->m_bProgressReplies)
        m_dLastProgress = 0.0;
    request->m_Async.SetState(kInProgress);
}

// A named balance takes one job. "Original" takes two: a properties read, whose end goes to
// priLookedUpWhiteBalance, and then the change itself.
bool FUiIpObject::priInitiateWhiteBalReq(FUiIpObjectRequest* request)
{
    auto* whiteBal = static_cast<FUiIpObjectWhiteBalReq*>(request);
    if (whiteBal->m_usFileURL.IsEmpty()) {
        DebugTrace("FUiIpObject::priInitiateWhiteBalReq() given an empty filename\n");
        SetStatus(request->m_Async, kError, kErrInvalid);
        return false;
    }
    // The original balance is read from the file first; the change follows once it is known.
    if (whiteBal->m_usWhiteBal == "Original") {
        m_job = FIPJob::Properties(whiteBal->m_usFileURL);
        m_eStep = Step::kLookUpWhiteBalance;
        return priSubmit(request);
    }
    priFillWhiteBalance(whiteBal->m_usFileURL, whiteBal->m_usWhiteBal);
    return priSubmit(request);
}

void FUiIpObject::priFillWhiteBalance(const FWideString& url, const FWideString& value)
{
    m_job = FIPJob::Modify(url, "WB_DESC", value);
    // Back to the main step, so that the end of the change completes the request instead of being
    // taken for another lookup.
    m_eStep = Step::kMain;
}

void FUiIpObject::priLookedUpWhiteBalance(const FIPJobResult& result)
{
    if (result.state == kError)
        DebugTrace("FUiIpObject: original white balance not read: error %d (%s)\n", result.error,
                   result.errorText.GetNarrow());
    // The fallback when the file has no recorded original. With WB_DESC_ORIG "Cloudy" the change
    // writes "Cloudy"; without that property, or without properties at all, it writes "Auto".
    FWideString value("Auto");
    if (result.props) {
        bool found = false;
        FWideString original = result.props->GetString(FWideString("WB_DESC_ORIG"), value, &found);
        if (found)
            value = original;
    }
    priFillWhiteBalance(FileReq(m_pCurReq)->m_usFileURL, value);
    priResubmit();
}

// A settings store is a header write, which owns the file's lock; the rest go to the engine.
void FUiIpObject::priSubmitJob(FIPEngineService& service)
{
    if (m_eStep == Step::kStoreSettings) {
        // The key names this object, which lets the destructor withdraw the callback through the
        // lanes' Forget.
        FFileJobs::WriteHeader(FWorkLanes::Key{this, kStoreLane}, &service, m_job.file, m_job,
                               [this](FFileJobs::HeaderWrite& write) { priJobEnded(write.write); });
        return;
    }
    service.Submit(
        FIPEngineService::Key{this, 0}, m_job, [this](FIPJobResult& result) { priJobEnded(result); },
        [this](double share) { priReportProgress(share); });
}

// The next job of a request that takes several: the request stays in service.
void FUiIpObject::priResubmit()
{
    FUiIpObjectRequest* request = m_pCurReq;
    FIPEngineService* service = m_engine.Get();
    try {
        if (service) {
            priSubmitJob(*service);
            return;
        }
    } catch (...) {
        DebugTrace("FUiIpObject: exception while submitting the next job (kind %d)\n", request->m_eKind);
    }
    request->m_Async.m_iErrorCode.store(kErrException, std::memory_order_release);
    priFinishPlain(kError);
}

// A save may take up to three jobs, in this order: the automatic adjustment, the settings store
// and the save. This function starts the first that was asked for; priCompleteProcAndSave and
// priStoredSettings start the later ones.
bool FUiIpObject::priInitiateProcAndSaveReq(FUiIpObjectProcAndSaveReq* request)
{
    if (!priBeginFileRequest(request, "FUiIpObject::priInitiateProcAndSaveReq() given an empty filename\n",
                             request->m_bAutoSetFirst ? kReqAutoSet : kReqProcAndSave))
        return false;
    // These two serve the automatic pass. The store and the save start again from an empty job,
    // and priFillSavePass sets both once more.
    m_job.settingMode = request->m_nSettingMode;
    m_job.settingName = request->m_usCustomName;
    if (request->m_bAutoSetFirst) {
        // Cleared here because a sender may hand in the same request object again, with the flag
        // still set from its previous run.
        request->m_bSecondPass = false;
        return priSubmit(request);
    }
    if (request->m_bStoreSettings) {
        // The settings are written into the raw file first; the save follows.
        priFillStoreSettings(request->m_usFileURL, request->m_Settings);
        return priSubmit(request);
    }
    priFillSavePass(*request, request->m_Settings);
    return priSubmit(request);
}

// The adjustments come from the settings argument, which may be the sender's or those of the
// automatic pass. File names, size, crop, version and output format come from the request.
void FUiIpObject::priFillSavePass(const FUiIpObjectProcAndSaveReq& request,
                                  const ProcessingSettings& settings)
{
    m_eStep = Step::kMain;
    m_job = FIPJob();
    m_job.kind = kReqProcAndSave;
    m_job.file = request.m_usFileURL;
    m_job.outputFile = request.m_usDstURL;
    m_job.settingMode = request.m_nSettingMode;
    m_job.settingName = request.m_usCustomName;
    m_job.settings = settings;
    // The output colour space remains the sender's choice even when the other settings were worked
    // out automatically.
    m_job.settings.ColorSpace = request.m_Settings.ColorSpace;
    // Copies each element of m_anParams without a bounds check, so m_job.version must be at least
    // as long.
    std::copy(std::begin(request.m_anParams), std::end(request.m_anParams), std::begin(m_job.version));
    m_job.software = request.m_usSoftware;
    if (request.m_bJpeg) {
        m_job.fileType = kSaveJPEG;
        m_job.outputFormat = kRGB24;
        m_job.quality = request.m_nJpegQuality;
        m_job.exif = request.m_bExif;
    } else {
        // The quality field carries bits per pixel for TIFF.
        m_job.fileType = kSaveTIFF;
        // Just 16 selects the deep format: 16 bits per channel gives kRGB48 and 48, while 8 or any
        // other value gives kRGB24 and 24.
        const bool sixteen = request.m_nTiffBits == 16;
        m_job.outputFormat = sixteen ? kRGB48 : kRGB24;
        m_job.quality = sixteen ? 48 : 24;
    }
    m_job.outCols = request.m_nOutCols;
    m_job.outRows = request.m_nOutRows;
    m_job.crop = request.m_rCrop;
}

// A locked image is a read-only file: the store's own job lifts the lock for it and puts it
// back (see priSubmitJob).
void FUiIpObject::priFillStoreSettings(const FWideString& url, const ProcessingSettings& settings)
{
    // A temporary property list turns the settings into name and value pairs, so that the names
    // come from SetStoredSettingProps and are not repeated here. Each pair becomes one change of
    // the job.
    FPropList props(nullptr, "ImageProps");
    SetStoredSettingProps(props, settings);
    m_job = FIPJob();
    m_job.kind = kReqModify;
    m_job.file = url;
    for (FPropPair* pair = props.GetFirstProp(); pair; pair = pair->GetNext())
        m_job.changes.emplace_back(pair->GetName(), pair->GetValue());
    m_eStep = Step::kStoreSettings;
}

void FUiIpObject::priStoredSettings(const FIPJobResult& result)
{
    auto* request = static_cast<FUiIpObjectProcAndSaveReq*>(m_pCurReq);
    const FWideString& url = request->m_usFileURL;
    // A failed store is logged but does not stop the save, which gets the same settings through
    // its own job.
    if (!result.Completed())
        DebugTrace("FUiIpObject: settings not stored in '%s': error %d\n", url.GetNarrow(), result.error);
    // The windows showing the file hear of it once it is read again; the save goes on meanwhile.
    FFileJobs::Read(FWorkLanes::Key{this, kUpdateLane}, m_engine.Get(), url, {},
                    [this, url](FFileJobs::FileRead& read) {
                        FImageFileListEntry entry;
                        entry.SetURL(url);
                        read.ApplyTo(entry);
                        m_pOnUpdateImage->Fire(&entry);
                    });
    if (!m_pCurReq)
        return;
    // A cancel noted during the store takes effect here, before the save begins: the raw file may
    // then hold the new settings, but no output is made. A cancel that no tick has seen yet is
    // picked up during the save.
    if (m_bCancelPending) {
        m_bCancelPending = false;
        priFinishPlain(kCancelled);
        return;
    }
    priFillSavePass(*request, request->m_Settings);
    priResubmit();
}

// Zero asks for a tick at once. An engine job needs one tick to pass on the cancel, after which
// m_bCancelPending stops the asking and the engine's callback brings the end. A copy goes on
// asking until it has ended, as its waiting time is counted by the ticks.
int FUiIpObject::GetNextTickMs()
{
    // A cancel is seen on a tick, and a copy's cancel waits out its patience on them.
    const FUiIpObjectRequest* request = m_pCurReq;
    if (request && request->m_Async.IsCancelRequested() && (m_bCopying || !m_bCancelPending))
        return 0;
    return kNoTickDue;
}

// Handles cancelling in three cases: a copy's first notice of it, a copy still being waited for,
// and an engine job.
void FUiIpObject::Tick(int elapsedMs)
{
    FUiIpObjectRequest* request = m_pCurReq;
    // A copy's progress and end come with the lanes' delivery; the tick sees only its cancel.
    // A copy already being put in place is not undone: its end says what stays.
    if (request && m_bCopying && !m_bCopyCancelAsked && request->m_Async.IsCancelRequested()) {
        // Remembered so that the copy is asked to cancel once; later ticks take the waiting branch
        // below.
        m_bCopyCancelAsked = true;
        m_iCopyCancelWaitedMs = 0;
        m_CopyCancelAt = std::chrono::steady_clock::now();
        // True means that the copy is already being put in place and has to be seen through.
        // Otherwise it is over, and the request ends as cancelled straight away.
        if (m_pCopy && m_pCopy->Cancel()) {
            priEndCancelledCopy(false);
            return;
        }
        // With the flag down, a progress or end callback still on its way from the copy is
        // ignored.
        m_bCopying = false;
        priFinishPlain(kCancelled);
        return;
    }
    if (request && m_bCopying && m_bCopyCancelAsked) {
        // The ticks' whole milliseconds lag the clock a little; whichever has run out first.
        m_iCopyCancelWaitedMs += std::max(elapsedMs, 0);
        const auto waited = std::chrono::steady_clock::now() - m_CopyCancelAt;
        priEndCancelledCopy(m_iCopyCancelWaitedMs >= FIpFileCopy::kCancelPatienceMs ||
                            waited >= std::chrono::milliseconds(FIpFileCopy::kCancelPatienceMs));
        return;
    }
    // Only a service that exists can have work to hand back; a tick never makes one.
    FIPEngineService* service = m_engine.Peek();
    if (request && request == m_pCurReq && !m_bCopying && !m_bCancelPending &&
        request->m_Async.IsCancelRequested()) {
        // The request is not answered here. It stays current until the job's end reaches
        // priJobEnded, so the engine is no longer working on it when the sender hears of the
        // cancel.
        m_bCancelPending = true;
        if (service)
            service->Cancel(FIPEngineService::Key{this, 0});
    }
}

// The order of the tests decides the outcome. A store goes first because the save follows even if
// it failed; a written file comes before the cancel, which can no longer undo it; the cancel comes
// before the error, so a job that fails after a cancel is reported as cancelled.
void FUiIpObject::priJobEnded(FIPJobResult& result)
{
    if (!m_pCurReq)
        return;
    const Step step = m_eStep;
    if (step == Step::kStoreSettings) {
        priStoredSettings(result);
        return;
    }
    if (step == Step::kMain && priWroteTheFile(result)) {
        // The cancel came too late: the file is whole and in place, and ends as written.
        m_bCancelPending = false;
        priComplete(result);
        return;
    }
    if (m_bCancelPending || m_pCurReq->m_Async.IsCancelRequested() || result.end != FIPJobEnd::kDone ||
        result.state == kCancelled) {
        // Whatever the manager ended with, the sender asked to cancel (also before this tick
        // could see it), or the engine stopped.
        m_bCancelPending = false;
        priFinishPlain(kCancelled);
        return;
    }
    if (result.state == kError) {
        DebugTrace("FUiIpObject: the engine ended a job with error %d (%s)\n", result.error,
                   result.errorText.GetNarrow());
        // Stored before priFinishPlain, which sets the state and replies without touching the
        // code.
        m_pCurReq->m_Async.m_iErrorCode.store(result.error, std::memory_order_release);
        priFinishPlain(kError);
        return;
    }
    if (step == Step::kLookUpWhiteBalance) {
        priLookedUpWhiteBalance(result);
        return;
    }
    priComplete(result);
}

// Tells a finished save from a finished automatic pass, which has the same request kind but wrote
// no output. A cancel arriving with the end of the automatic pass therefore still prevents the
// save.
bool FUiIpObject::priWroteTheFile(const FIPJobResult& result) const
{
    if (m_pCurReq->m_eKind != kUiReqProcAndSave || result.state != kCompleted)
        return false;
    const auto* request = static_cast<const FUiIpObjectProcAndSaveReq*>(m_pCurReq);
    return !request->m_bAutoSetFirst || request->m_bSecondPass;
}

// Sends a plain reply with the request's state still in progress. Lookup and store steps are left
// out, so the sender sees progress of the main work alone.
void FUiIpObject::priReportProgress(double progress)
{
    FUiIpObjectRequest* request = m_pCurReq;
    if (!request || !request->m_bProgressReplies || progress == m_dLastProgress || m_eStep != Step::kMain)
        return;
    // The unscaled share is kept, as that is what the next call compares. Since it starts at 0.0,
    // a first share of 0.0 sends nothing.
    m_dLastProgress = progress;
    double shown = progress;
    // Two passes share one scale: a share of 0.4 is shown as 0.2 in the automatic pass and as 0.7
    // in the save pass.
    if (IsAutoSetFirst(request))
        shown = static_cast<FUiIpObjectProcAndSaveReq*>(request)->m_bSecondPass ? progress * 0.5 + 0.5
                                                                                : progress * 0.5;
    request->m_Async.SetProgress(shown);
    FUiIpObjectReply plain(request);
    request->m_pReturnRelay->UiRelayMessage(FWideString("IpReply"), &plain);
}

// The request stays current while the reply is delivered, so a new request sent from inside it is
// refused as busy. Afterwards the request is not touched again, and the sender may release it in
// its handler; this object, however, must survive the call.
void FUiIpObject::priSendFinal(FUiIpObjectReply& reply)
{
    FUiIpObjectRequest* request = m_pCurReq;
    // A destructor does the clearing so that it also happens when the sender's relay throws;
    // otherwise the object would stay busy for good.
    struct Cleanup {
        FUiIpObject* self;
        ~Cleanup()
        {
            self->m_pCurReq = nullptr;
            self->m_eStep = Step::kMain;
        }
    } cleanup{this};
    request->m_pReturnRelay->UiRelayMessage(FWideString("IpReply"), &reply);
}

// Needs a current request. The state is set before the reply so that the receiver reads the final
// one; for kError the caller stores the code beforehand.
void FUiIpObject::priFinishPlain(int state)
{
    m_pCurReq->m_Async.SetState(state);
    FUiIpObjectReply plain(m_pCurReq);
    priSendFinal(plain);
}

void FUiIpObject::priComplete(FIPJobResult& result)
{
    FUiIpObjectRequest* request = m_pCurReq;
    // The value is set for the final reply to find, with no reply of its own. Requests with an
    // automatic pass are left out because the end of their first pass is just the halfway point.
    if (request->m_bProgressReplies && !IsAutoSetFirst(request))
        request->m_Async.SetProgress(1.0);
    // The properties stay owned by the result, which must live until priSendFinal returns. This
    // pointer and the image may both be null.
    FPropList* props = result.props.get();
    FIPMImage* image = result.image.Get();
    switch (static_cast<FUiIpRequestKind>(request->m_eKind)) {
    case kUiReqProps: {
        request->m_Async.SetState(kCompleted);
        FUiIpObjectPropsReply reply(request, props);
        priSendFinal(reply);
        return;
    }
    case kUiReqPreview: {
        request->m_Async.SetState(kCompleted);
        FUiIpObjectPreviewReply reply(request, image);
        priSendFinal(reply);
        return;
    }
    case kUiReqMark:
    case kUiReqLock: {
        request->m_Async.SetState(kCompleted);
        const bool flag = static_cast<FUiIpObjectFlagReq*>(request)->m_bFlag;
        if (request->m_eKind == kUiReqMark) {
            FUiIpObjectMarkReply reply(request, flag);
            priSendFinal(reply);
        } else {
            FUiIpObjectLockReply reply(request, flag);
            priSendFinal(reply);
        }
        return;
    }
    case kUiReqRotate: {
        request->m_Async.SetState(kCompleted);
        FUiIpObjectRotateReply reply(request);
        priSendFinal(reply);
        return;
    }
    case kUiReqWhiteBal: {
        request->m_Async.SetState(kCompleted);
        FUiIpObjectWhiteBalReply reply(request);
        priSendFinal(reply);
        return;
    }
    case kUiReqAutoSet: {
        request->m_Async.SetState(kCompleted);
        FUiIpObjectAutoSetReply reply(request);
        // The engine hands the values it found back in the result's copy of the job, not in m_job.
        reply.m_Settings = result.job.settings;
        reply.m_Settings.ColorSpace = kColorSpaceSRGB;
        priSendFinal(reply);
        return;
    }
    case kUiReqProcessed: {
        // Made with the picture on the engine side; only a service that did not make it
        // leaves it to this thread.
        if (image && !image->GetHistogramPtr())
            image->GetHistogram();
        request->m_Async.SetState(kCompleted);
        FUiIpObjectProcessedReply reply(request, image);
        priSendFinal(reply);
        return;
    }
    case kUiReqProcAndSave:
        priCompleteProcAndSave(result);
        return;
    // A copy ends through priCopyEnded; the case is here to complete the switch.
    case kUiReqCopy:
        return;
    case kUiReqGetGrayBalance: {
        request->m_Async.SetState(kCompleted);
        FUiIpObjectGetGrayBalanceReply reply(request);
        reply.m_adGains[0] = result.job.settings.ColorAdjustR;
        reply.m_adGains[1] = result.job.settings.ColorAdjustG;
        reply.m_adGains[2] = result.job.settings.ColorAdjustB;
        priSendFinal(reply);
        return;
    }
    case kUiReqIlluminants: {
        request->m_Async.SetState(kCompleted);
        FUiIpObjectIlluminantsReply reply(request, props);
        priSendFinal(reply);
        return;
    }
    }
}

// Reached at the end of the automatic pass and again at the end of the save. With storing asked
// for as well, the path is automatic pass, store, priStoredSettings, save, and then the reply
// below.
void FUiIpObject::priCompleteProcAndSave(FIPJobResult& result)
{
    auto* request = static_cast<FUiIpObjectProcAndSaveReq*>(m_pCurReq);
    if (!request->m_bAutoSetFirst || request->m_bSecondPass) {
        request->m_Async.SetState(kCompleted);
        FUiIpObjectProcAndSaveReply reply(request, result.job.outputFile);
        priSendFinal(reply);
        return;
    }
    // The automatic pass ended: the save pass keeps its adjustment values, not the sender's.
    request->m_bSecondPass = true;
    if (request->m_bProgressReplies)
        m_dLastProgress = 0.0;
    ProcessingSettings automatic = result.job.settings;
    automatic.ColorSpace = request->m_Settings.ColorSpace;
    if (request->m_bStoreSettings) {
        // The sender's own settings are overwritten on purpose: priStoredSettings builds the save
        // from request->m_Settings, and the file must get the same values that were stored.
        request->m_Settings = automatic;
        priFillStoreSettings(request->m_usFileURL, request->m_Settings);
    } else {
        priFillSavePass(*request, automatic);
    }
    priResubmit();
}

// Refusals here set the status without sending a reply. Once the copy has started, faults found by
// its worker arrive through priCopyEnded and are answered with one.
bool FUiIpObject::priInitiateCopyReq(FUiIpObjectRequest* request)
{
    auto* copy = static_cast<FUiIpObjectCopyReq*>(request);
    if (copy->m_usFileURL.IsEmpty() || copy->m_usDstURL.IsEmpty()) {
        DebugTrace("FUiIpObject::priInitiateCopyReq() given an empty source or save filename\n");
        SetStatus(request->m_Async, kError, kErrInvalid);
        return false;
    }
    copy->m_eSourceFate = kCopySourceUntouched;
    // Copying a file onto itself, and then trashing "the source", would lose it. The same text
    // is refused here; one file under two names, by its identity on the copy's worker.
    if (copy->m_usFileURL == copy->m_usDstURL) {
        DebugTrace("FUiIpObject::priInitiateCopyReq() source and destination are the same file\n");
        SetStatus(request->m_Async, kError, kErrCopyOntoSource);
        return false;
    }
    if (!m_pCopy)
        m_pCopy = std::make_unique<FIpFileCopy>();
    // Whether both files open is learnt on the copy's worker: a refusal comes on a later pass.
    if (!m_pCopy->Start(
            copy->m_usFileURL, copy->m_usDstURL, copy->m_bDeleteSrc,
            [this](double share) { priCopyProgress(share); },
            [this](FIpFileCopy::Ending ending, double share, FIpFileCopy::Source source) {
                priCopyEnded(ending, share, source);
            })) {
        DebugTrace("FUiIpObject::priInitiateCopyReq() the copy could not be started\n");
        SetStatus(request->m_Async, kError, kErrInvalid);
        return false;
    }
    m_dLastProgress = 0.0;
    // Raised after a successful start. The copy's callbacks check it, so one arriving before this
    // line would be ignored.
    m_bCopying = true;
    m_bCopyCancelAsked = false;
    return true;
}

// An object that has not made a copy yet counts as quiet.
bool FUiIpObject::IsCopyQuiet()
{
    return !m_pCopy || m_pCopy->IsQuiet();
}

void FUiIpObject::priCopyProgress(double share)
{
    if (m_bCopying)
        priReportProgress(share);
}

// The copy's worker has put it in place, and trashed the source when asked, or ended without.
// A copy whose cancel came while it was being placed ends as what it became: in place, or
// cancelled.
void FUiIpObject::priCopyEnded(FIpFileCopy::Ending ending, double share, FIpFileCopy::Source source)
{
    FUiIpObjectRequest* request = m_pCurReq;
    if (!m_bCopying || !request)
        return;
    m_bCopying = false;
    auto* copy = static_cast<FUiIpObjectCopyReq*>(request);
    // After a cancel, a refusal or failure is of no more interest and is reported as cancelled. A
    // placed copy keeps its ending, because the file is there.
    if (m_bCopyCancelAsked && ending != FIpFileCopy::Ending::kPlaced)
        ending = FIpFileCopy::Ending::kCancelled;
    switch (ending) {
    case FIpFileCopy::Ending::kPlaced:
        // The plain cast works because the static_assert at the top ties the two sets of values
        // together.
        copy->m_eSourceFate = static_cast<int>(source);
        // The last piece's progress, when no pass saw it before the end.
        priReportProgress(1.0);
        request->m_Async.SetState(kCompleted);
        {
            FUiIpObjectCopyReply reply(request, copy->m_usDstURL);
            priSendFinal(reply);
        }
        return;
    case FIpFileCopy::Ending::kOntoSource:
        request->m_Async.m_iErrorCode.store(kErrCopyOntoSource, std::memory_order_release);
        priFinishPlain(kError);
        return;
    case FIpFileCopy::Ending::kRefused: {
        DebugTrace("FUiIpObject::Tick: the copy's files could not be opened\n");
        // A destination folder that could not take the file says so.
        const int folderError = FolderFaultError(m_pCopy->GetFolderFault());
        // A known folder fault takes precedence; without one, the refusal is reported as
        // kErrInvalid.
        request->m_Async.m_iErrorCode.store(folderError != kErrNone ? folderError : kErrInvalid,
                                            std::memory_order_release);
        priFinishPlain(kError);
        return;
    }
    case FIpFileCopy::Ending::kFailed:
        DebugTrace("FUiIpObject::Tick: caught exception while copying\n");
        // What was copied before the failing piece.
        priReportProgress(share);
        request->m_Async.m_iErrorCode.store(FolderFaultError(m_pCopy->GetFolderFault()),
                                            std::memory_order_release);
        priFinishPlain(kError);
        return;
    case FIpFileCopy::Ending::kCancelled:
        priFinishPlain(kCancelled);
        return;
    }
}

// A copy whose cancel came while it was being put in place ends once it is in place and what
// became of its source is known, or once its source's storage had a camera's patience to
// answer: the user is never kept waiting on a camera that does not.
void FUiIpObject::priEndCancelledCopy(bool giveUp)
{
    if (!m_pCopy || !m_pCurReq)
        return;
    // Copied out because the late callback may run after the request was answered and released.
    const FWideString sourceURL = static_cast<FUiIpObjectCopyReq*>(m_pCurReq)->m_usFileURL;
    FIpFileCopy::Source source = FIpFileCopy::Source::kUntouched;
    // False means that the copy's fate is still open; the next tick asks again, with giveUp set
    // once the patience has run out.
    if (!m_pCopy->EndCancelled(
            giveUp, source, [this, sourceURL](FIpFileCopy::Source late) { priSourceLate(sourceURL, late); }))
        return;
    if (source == FIpFileCopy::Source::kUnknown)
        DebugTrace("FUiIpObject: the copy of '%s' is kept; its source's storage did not say whether it "
                   "removed it\n",
                   sourceURL.GetNarrow());
    // Ends as placed although the sender cancelled: the request is reported completed, and
    // m_eSourceFate says what became of the source, possibly that it is unknown.
    priCopyEnded(FIpFileCopy::Ending::kPlaced, 1.0, source);
}

// The removal the cancel stopped waiting for has ended: a source it took is told about, so
// that no list keeps showing it.
void FUiIpObject::priSourceLate(const FWideString& sourceURL, FIpFileCopy::Source source)
{
    if (source != FIpFileCopy::Source::kRemoved)
        return;
    FWideString url = sourceURL;
    m_pOnSourceRemoved->Fire(&url);
}

// Ends a copy that did not finish: its temporary file goes, the destination stays as it was.
void FUiIpObject::priStopCopy()
{
    // Lowered before Cancel, so that a callback arriving from inside it finds no running copy and
    // does nothing.
    m_bCopying = false;
    if (m_pCopy)
        m_pCopy->Cancel();
}

// Needs no object, so other code can build the same development job that a kUiReqProcessed request
// uses.
FIPJob DisplayDevelopmentJob(const FWideString& url, int cols, int rows, const FRect& crop,
                             const ProcessingSettings& settings)
{
    FIPJob job;
    job.kind = kReqProcessed;
    job.file = url;
    job.outputFormat = kDisplay;
    job.outCols = cols;
    job.outRows = rows;
    // The crop is in output pixels and is cut to the output size: with 800 columns and 600 rows, a
    // crop of left -10, top 5, right 900, bottom 700 becomes 0, 5, 800, 600.
    job.crop = FRect(std::max(crop.left, 0), std::max(crop.top, 0), std::min(crop.right, cols),
                     std::min(crop.bottom, rows));
    job.settings = settings;
    return job;
}
