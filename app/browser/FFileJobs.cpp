/*
 * Runs the browser's file work as chains of steps: storage calls on work lanes and image jobs on
 * the engine service, each chain reporting to its requester through one ticket. Call makes a
 * single storage call, Read gathers file facts, properties and an optional thumbnail side by side,
 * and WriteHeader lifts a raw file's lock, writes and puts the lock back in sequence. Writes to
 * one file are queued so that only the first runs. The chain objects have no locks and rely on
 * delivery on one thread; StorageCall is locked because a worker also runs it.
 */
#include "FFileJobs.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "FDebugTrace.h"
#include "FException.h"
#include "FIPEngineService.h"
#include "FIStorageClass.h"
#include "StorageClassRegistry.h"

bool IsCameraURL(const FWideString& url)
{
    return url.GetLength() >= 7 &&
           EqualsNoCase(FWideString(url.GetBuffer(), url.GetBuffer() + 6), FWideString("camera:"));
}

namespace FFileJobs
{

namespace
{

FWorkKind StorageKindOf(const FWideString& url)
{
    return IsCameraURL(url) ? FWorkKind::kCamera : FWorkKind::kStorage;
}

FWorkLanes& Lanes()
{
    FWorkLanes* lanes = GetWorkLanes();
    // Made on first use; only an allocation failure leaves none, and that throws.
    if (lanes == nullptr)
        throw FException("No work lanes.");
    return *lanes;
}

// A storage call's work, run once by whoever comes first: its worker, or the delivering
// thread when the job ended unrun but must run.
struct StorageCall {
    std::mutex lock;
    std::function<bool()> work;
    bool answer = false;

    // The work is swapped out under the lock, so a second caller finds it empty and returns at
    // once, even while the first is still running it. It runs outside the lock, and anything it
    // throws is turned into a false answer.
    void RunOnce()
    {
        std::function<bool()> taken;
        {
            std::lock_guard guard(lock);
            taken = std::exchange(work, nullptr);
        }
        if (!taken)
            return;
        bool result = false;
        try {
            result = taken();
        } catch (const FException& error) {
            DebugTrace("FFileJobs: storage failed (%s)\n", error.GetMessage());
        } catch (...) {
            DebugTrace("FFileJobs: storage failed\n");
        }
        // What the work captured goes with it, on the thread that ran it.
        taken = nullptr;
        std::lock_guard guard(lock);
        answer = result;
    }
    bool Answer()
    {
        std::lock_guard guard(lock);
        return answer;
    }
};

// A storage call of a chain, keyed by the chain; `next` runs on the delivering thread with
// the answer once it has ended.
void ChainCall(FWorkLanes& lanes, const void* chain, uintptr_t step, const FWideString& url,
               std::function<bool()> work, bool mustRun, std::function<void(bool answer)> next)
{
    auto call = std::make_shared<StorageCall>();
    call->work = std::move(work);
    // `next` is called however the job ended, so a chain does not stall. If the work did not run
    // and mustRun is false, the answer stays false.
    lanes.Submit(
        StorageKindOf(url), Key{chain, step}, FLanePolicy::kQueue,
        [call](const FWorkToken&) { call->RunOnce(); },
        [call, mustRun, next = std::move(next)](const FWorkOutcome&) {
            // Ended unrun (the lanes stopped): what must be done is done here.
            if (mustRun)
                call->RunOnce();
            next(call->Answer());
        });
}

} // namespace

// Two layers: the ticket belongs to the requester, the lane job to the call object's own address.
// Giving up on the ticket therefore does not pull the job away; the job looks at the token when it
// starts and decides for itself.
uint64_t Call(const Key& requester, const FWideString& url, std::function<bool()> work,
              std::function<void(const FWorkOutcome& outcome, bool answer)> then, bool mustRun)
{
    FWorkLanes& lanes = Lanes();
    auto call = std::make_shared<StorageCall>();
    auto token = std::make_shared<FWorkToken>();
    const uint64_t ticket = lanes.Begin(
        requester, FLanePolicy::kQueue,
        [call, then = std::move(then)](const FWorkOutcome& outcome) {
            then(outcome, outcome.IsDone() && call->Answer());
        },
        token.get());
    // Nobody waits for a call cut short before it began: it is not made.
    call->work = [token, mustRun, work = std::move(work)] {
        return (mustRun || !token->IsCancelled()) && work();
    };
    FWorkLanes* stable = &lanes;
    lanes.Submit(
        StorageKindOf(url), Key{call.get(), 0}, FLanePolicy::kQueue,
        [call](const FWorkToken&) { call->RunOnce(); },
        [call, mustRun, stable, ticket](const FWorkOutcome& outcome) {
            // With mustRun the work has been run by the end of this step, on a worker or right
            // here, so the ticket ends as done whatever the job's own outcome was.
            if (mustRun)
                call->RunOnce();
            stable->End(ticket, outcome.IsDone() || mustRun ? FWorkEnd::kDone : outcome.end);
        });
    return ticket;
}

// ---------------------------------------------------------------- reading a file

bool FileRead::ApplyTo(FImageFileListEntry& entry)
{
    // If the entry refuses the facts, the properties are not applied either, so they do not go in
    // without the facts they belong to.
    if (end != FWorkEnd::kDone || !entry.TakeFileFacts(facts))
        return false;
    FIPManagerRequest record;
    PutResultInRecord(std::move(props), record);
    entry.EndProps(record);
    return true;
}

bool FileRead::TakeThumbnailInto(FImageFileListEntry& entry)
{
    return end == FWorkEnd::kDone && thumbnail.Completed() && TakeThumbnail(entry, thumbnail.image.Get());
}

std::unique_ptr<FImageFileListEntry> FileRead::MakeEntry(bool& readable, bool& withThumbnail)
{
    auto entry = std::make_unique<FImageFileListEntry>();
    entry->SetURL(url);
    readable = ApplyTo(*entry);
    withThumbnail = readable && TakeThumbnailInto(*entry);
    return entry;
}

namespace
{

struct ReadChain {
    FileRead out;
    uint64_t ticket = 0;
    // Steps still out. The last to report ends the ticket, and steps must report on one thread,
    // since the count has no lock.
    int pending = 0;
    FWorkLanes* lanes = nullptr;
    FIPEngineService* engine = nullptr;
    std::weak_ptr<const void> engineLife;

    void StepDone()
    {
        if (--pending == 0)
            lanes->End(ticket, FWorkEnd::kDone);
    }
};

} // namespace

uint64_t Read(const Key& requester, FIPEngineService* engine, const FWideString& url, const ReadAsk& ask,
              std::function<void(FileRead& read)> then)
{
    FWorkLanes& lanes = Lanes();
    auto chain = std::make_shared<ReadChain>();
    chain->out.url = url;
    chain->lanes = &lanes;
    chain->engine = engine;
    if (engine != nullptr)
        chain->engineLife = engine->GetLifeToken();
    chain->ticket =
        lanes.Begin(requester, ask.policy, [chain, then = std::move(then)](const FWorkOutcome& outcome) {
            chain->out.end = outcome.end;
            // Cut short: what the engine still has of it is of no use.
            if (!outcome.IsDone() && chain->pending > 0 && !chain->engineLife.expired()) {
                // The engine is a raw pointer, so it is used only while its life token holds. Keys
                // 0 and 1 are those of the properties and thumbnail jobs below.
                chain->engine->Cancel(FIPEngineService::Key{chain.get(), 0});
                chain->engine->Cancel(FIPEngineService::Key{chain.get(), 1});
            }
            then(chain->out);
        });
    if (engine == nullptr || url.IsEmpty()) {
        // Ends as done with nothing read, so a caller has to look at the results and not at the
        // outcome alone.
        lanes.End(chain->ticket, FWorkEnd::kDone);
        return chain->ticket;
    }
    const bool thumbnail = ask.thumbWidth > 0 && ask.thumbHeight > 0;
    // Set before the first step goes out, so an early answer cannot bring it to zero. A width of
    // 256 with a height of 0 asks for no thumbnail and leaves 2 steps: facts and properties.
    chain->pending = thumbnail ? 3 : 2;
    const bool folder = ask.folder;
    // The worker fills its own object, copied into the chain on delivery: a read cut short may
    // hand chain->out to its requester while the worker is still busy.
    auto facts = std::make_shared<FileRead>();
    ChainCall(
        lanes, chain.get(), 0, url,
        [facts, url, folder] {
            facts->facts = FImageFileListEntry::ReadFileFacts(url);
            std::vector<FWideString> parts;
            if (!folder || !SplitURL(url, parts) || parts.size() < 2)
                return true;
            // Dropping the last part leaves the parent: three parts become the two that name the
            // folder. When it cannot be opened folderKnown stays false, and folderReadOnly then
            // says nothing.
            parts.pop_back();
            FWideString folderURL, fileName;
            JoinURL(parts, folderURL, true);
            if (FIFolder* opened = OpenFolderURL(folderURL, fileName, false)) {
                facts->folderReadOnly = opened->IsReadOnly();
                opened->Release();
                facts->folderKnown = true;
            }
            return true;
        },
        false,
        [chain, facts](bool) {
            chain->out.facts = facts->facts;
            chain->out.folderKnown = facts->folderKnown;
            chain->out.folderReadOnly = facts->folderReadOnly;
            chain->StepDone();
        });
    engine->Submit(FIPEngineService::Key{chain.get(), 0}, FIPJob::Properties(url),
                   [chain](FIPJobResult& result) {
                       chain->out.props = std::move(result);
                       chain->StepDone();
                   });
    if (thumbnail) {
        FIPManagerRequest preview;
        SetPreviewRequest(preview, url, ask.thumbWidth, ask.thumbHeight);
        engine->Submit(FIPEngineService::Key{chain.get(), 1}, JobOfRecord(preview),
                       [chain](FIPJobResult& result) {
                           chain->out.thumbnail = std::move(result);
                           chain->StepDone();
                       });
    }
    return chain->ticket;
}

// ---------------------------------------------------------------- writing a header

namespace
{

struct WriteChain {
    HeaderWrite out;
    FWideString url;
    FIPJob job;
    uint64_t ticket = 0;
    FWorkToken token;
    FWorkLanes* lanes = nullptr;
    FIPEngineService* engine = nullptr;
    std::weak_ptr<const void> engineLife;
    // The file's attributes as they were, put back after the write when it was locked.
    FFileInfo info;
};

using WritePtr = std::shared_ptr<WriteChain>;

// Writes of each file not yet ended, the running one first; the delivering thread's own.
std::map<FWideString, std::deque<WritePtr>>& WritesOut()
{
    static std::map<FWideString, std::deque<WritePtr>> writes;
    return writes;
}

void StartWrite(const WritePtr& chain);

void FinishWrite(const WritePtr& chain)
{
    // The chain is still at the front of its queue here, so a write asked for in the meantime
    // lines up behind it and does not start alongside.
    chain->lanes->End(chain->ticket, FWorkEnd::kDone);
    auto& writes = WritesOut();
    auto found = writes.find(chain->url);
    if (found == writes.end())
        return;
    found->second.pop_front();
    // An empty queue is removed, so the map holds only files with writes out. Otherwise the next
    // write starts here; if that one was cancelled, StartWrite comes straight back to this
    // function until a live write or the end of the queue is found.
    if (found->second.empty()) {
        writes.erase(found);
        return;
    }
    StartWrite(found->second.front());
}

void PutLockBack(const WritePtr& chain)
{
    // A write that got past StartWrite's first test ends here, cancelled or not. The restoring
    // call must run, so that the lock is put back even when the lanes have stopped.
    if (!chain->out.wasLocked) {
        FinishWrite(chain);
        return;
    }
    FFileInfo info = chain->info;
    const FWideString url = chain->url;
    ChainCall(
        *chain->lanes, chain.get(), 1, url,
        [url, info] {
            SetFileAttributesURL(url, info);
            return true;
        },
        true,
        [chain](bool back) {
            chain->out.lockBack = back;
            if (!back)
                DebugTrace("FFileJobs: the lock of '%s' was not put back\n", chain->url.GetNarrow());
            FinishWrite(chain);
        });
}

void Write(const WritePtr& chain)
{
    // The requester gave up before the write went (a requester that went asked for it all the
    // same), or the engine is gone: nothing is written.
    if ((chain->token.IsCancelled() && !chain->token.IsForgotten()) || chain->engineLife.expired()) {
        chain->out.write.end = FIPJobEnd::kCancelled;
        chain->out.write.state = kCancelled;
        // Not straight to FinishWrite: the lock may already have been lifted by StartWrite.
        PutLockBack(chain);
        return;
    }
    chain->engine->Submit(
        FIPEngineService::Key{chain.get(), 0}, chain->job,
        [chain](FIPJobResult& result) {
            chain->out.write = std::move(result);
            PutLockBack(chain);
        },
        {}, FIPEngineService::Supersede::kLetRunningEnd);
}

void StartWrite(const WritePtr& chain)
{
    // Nothing has been unlocked yet, so a write given up while it waited its turn goes straight to
    // FinishWrite.
    if (chain->token.IsCancelled() && !chain->token.IsForgotten()) {
        chain->out.write.end = FIPJobEnd::kCancelled;
        chain->out.write.state = kCancelled;
        FinishWrite(chain);
        return;
    }
    auto info = std::make_shared<FFileInfo>();
    auto lifted = std::make_shared<bool>(false);
    const FWideString url = chain->url;
    // Only a raw file is written; what other files change is kept apart from them.
    FImageFileListEntry kind;
    kind.SetURL(url);
    if (!kind.m_bRaw) {
        Write(chain);
        return;
    }
    ChainCall(
        *chain->lanes, chain.get(), 0, url,
        [url, info, lifted] {
            GetFileInfoURL(url, *info);
            if ((info->m_iFlags & kFileAttrReadOnly) == 0)
                return true;
            // Only the copy loses the read-only bit; `info` keeps the old attributes for
            // PutLockBack. `lifted` is set after the change, so if that throws nothing is put back
            // later.
            FFileInfo unlocked = *info;
            unlocked.m_iFlags &= ~kFileAttrReadOnly;
            SetFileAttributesURL(url, unlocked);
            *lifted = true;
            return true;
        },
        false,
        [chain, info, lifted](bool) {
            chain->info = *info;
            chain->out.wasLocked = *lifted;
            // A lock that would not lift lets the write go anyway, to fail as the file says.
            Write(chain);
        });
}

} // namespace

uint64_t WriteHeader(const Key& requester, FIPEngineService* engine, const FWideString& url, FIPJob job,
                     std::function<void(HeaderWrite& write)> then, FLanePolicy policy)
{
    FWorkLanes& lanes = Lanes();
    auto chain = std::make_shared<WriteChain>();
    chain->url = url;
    chain->job = std::move(job);
    chain->lanes = &lanes;
    chain->engine = engine;
    if (engine != nullptr)
        chain->engineLife = engine->GetLifeToken();
    chain->ticket = lanes.Begin(
        requester, policy,
        [chain, then = std::move(then)](const FWorkOutcome& outcome) {
            chain->out.end = outcome.end;
            then(chain->out);
        },
        &chain->token);
    // Ends as done, with the error in the write's own fields, and does not enter the queue.
    if (engine == nullptr || url.IsEmpty()) {
        chain->out.write.state = kError;
        chain->out.write.error = kErrInvalid;
        chain->out.write.errorText = FWideString("No image-processing manager.");
        lanes.End(chain->ticket, FWorkEnd::kDone);
        return chain->ticket;
    }
    std::deque<WritePtr>& queue = WritesOut()[url];
    queue.push_back(chain);
    // The first write of a file starts at once. With A, B and C asked for in turn, A starts at
    // size 1, B and C wait at 2 and 3, and FinishWrite starts each when the one before has ended.
    if (queue.size() == 1)
        StartWrite(chain);
    return chain->ticket;
}

int WritesOutFor(const FWideString& url)
{
    // Looked up with find and not `[]`, which would add an empty queue for each file asked about.
    // The count takes in the running write.
    auto found = WritesOut().find(url);
    return found == WritesOut().end() ? 0 : static_cast<int>(found->second.size());
}

} // namespace FFileJobs
