#include "FIpFileCopy.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIStorageClass.h"
#include "FReplacingFile.h"
#include "FStorageStop.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

// What a copy's worker, the removal of its temporary file and its owner share. The temporary
// file (`target`) rests in the state whenever the worker is not writing or placing it, so that
// whoever ends the copy first takes it out under the lock and removes it: a worker that waits
// on a source that stalls holds nothing, and a worker that finds it gone stops.
struct FIpFileCopy::State {
    FWideString source;
    FWideString destination;
    bool deleteSource = false;
    FIpFileCopy::PieceHook pieceHook;
    FIpFileCopy::PlacedHook placedHook;

    std::mutex lock;
    bool cancel = false;
    // The worker took the temporary file to put it in place: a cancel now waits for its end.
    bool placing = false;
    // The copy is in place; the source's removal is out (it may be gone once it started); its
    // fate is known.
    bool placed = false;
    bool removing = false;
    bool fateKnown = false;
    // Who hears of a removal that ends after the copy's owner stopped waiting for it.
    FIpFileCopy::Late late;
    std::unique_ptr<FReplacingFile> target;
    // How the worker ended, the share it had copied and the source's fate; read once the job
    // is done.
    Ending ending = Ending::kCancelled;
    double share = 0.0;
    FIpFileCopy::Source sourceFate = FIpFileCopy::Source::kUntouched;
    // Why the destination failed, when its folder was the reason.
    FFolderFault fault = FFolderFault::kNone;

    // The worker's own.
    FIFile* sourceFile = nullptr;
    int64_t size = 0;
    int64_t written = 0;
};

namespace
{

using State = FIpFileCopy::State;
using Ending = FIpFileCopy::Ending;
using Source = FIpFileCopy::Source;

void ReleaseSource(State& job) noexcept
{
    FIFile* file = std::exchange(job.sourceFile, nullptr);
    try {
        if (file)
            file->Release();
    } catch (...) {
    }
}

void Discard(std::unique_ptr<FReplacingFile>& target) noexcept
{
    try {
        target.reset();
    } catch (...) {
    }
}

// Takes the temporary file out of the state, cancelling the copy, and removes it.
void TakeOutAndDiscard(State& job) noexcept
{
    std::unique_ptr<FReplacingFile> target;
    {
        std::lock_guard lock(job.lock);
        job.cancel = true;
        target = std::move(job.target);
    }
    Discard(target);
}

void NoteFault(State& job, FFolderFault fault)
{
    std::lock_guard lock(job.lock);
    if (job.fault == FFolderFault::kNone)
        job.fault = fault;
}

bool Cancelled(State& job)
{
    std::lock_guard lock(job.lock);
    return job.cancel;
}

bool Cut(State& job, const FWorkToken& token)
{
    return token.IsCancelled() || Cancelled(job);
}

// Whether the source's folder lists it with `size` bytes. A listing kept from earlier may
// predate the file, so a disagreement is settled by one read now.
bool ListedWithSize(FIFile& source, uint64_t size)
{
    uint64_t listed = 0;
    if (source.GetListedSize(listed, false) && listed == size)
        return true;
    return source.GetListedSize(listed, true) && listed == size;
}

// Opens the source and learns everything about it, then makes the temporary file; null when
// the copy cannot be made. A source that stalls before the end of its questions leaves no
// temporary file behind.
std::unique_ptr<FReplacingFile> OpenBoth(State& job, const FWorkToken& token)
{
    try {
        job.sourceFile = OpenFileURL(job.source, kFileRead);
        if (!job.sourceFile) {
            DebugTrace("FIpFileCopy: error opening the source file\n");
            return nullptr;
        }
        FFileInfo info;
        job.sourceFile->GetInfo(info);
        info.m_iFlags &= ~kFileAttrReadOnly;
        // A size that cannot be learnt fails here: taken as 0 it made empty copies.
        const uint64_t bytes = job.sourceFile->GetSize();
        if (bytes > static_cast<uint64_t>(INT64_MAX))
            throw FExceptionFileRead("source size out of range");
        if (!ListedWithSize(*job.sourceFile, bytes)) {
            DebugTrace("FIpFileCopy: the source's folder does not list it with its %llu bytes\n",
                       static_cast<unsigned long long>(bytes));
            return nullptr;
        }
        job.size = static_cast<int64_t>(bytes);
        if (Cut(job, token))
            return nullptr;
        // The destination stays untouched until the complete copy replaces it.
        std::unique_ptr<FReplacingFile> target;
        try {
            target = std::make_unique<FReplacingFile>(job.destination);
        } catch (const FException& e) {
            DebugTrace("FIpFileCopy: error opening the destination file: %s\n", e.GetMessage());
            NoteFault(job, FolderFaultOf(e));
            return nullptr;
        }
        target->GetFile()->SetAttributes(info);
        return target;
    } catch (...) {
        DebugTrace("FIpFileCopy: caught an exception while setting up the copy\n");
        return nullptr;
    }
}

enum class Wrote { kWritten, kFailed, kCancelled };

// Writes a piece into the temporary file, which it holds only for the write. kCancelled when
// the copy was cancelled meanwhile, the file then gone.
Wrote WritePiece(State& job, const uint8_t* bytes, size_t n)
{
    std::unique_ptr<FReplacingFile> target;
    {
        std::lock_guard lock(job.lock);
        if (job.cancel)
            return Wrote::kCancelled;
        target = std::move(job.target);
    }
    if (!target)
        return Wrote::kCancelled;
    try {
        if (n > 0)
            target->GetFile()->Write(bytes, static_cast<int>(n));
    } catch (...) {
        NoteFault(job, target->GetFault());
        Discard(target);
        return Wrote::kFailed;
    }
    {
        std::lock_guard lock(job.lock);
        if (!job.cancel) {
            job.target = std::move(target);
            return Wrote::kWritten;
        }
    }
    Discard(target);
    return Wrote::kCancelled;
}

// An image copied off the camera is marked as taken, on the card itself.
void MarkCameraSourceTransferred(const FWideString& url)
{
    std::vector<FWideString> parts;
    if (!SplitURL(url, parts) || parts.empty() || !(parts[0] == "camera"))
        return;
    try {
        FFileInfo info;
        GetFileInfoURL(url, info);
        info.m_iFlags |= 2;
        SetFileAttributesURL(url, info);
    } catch (const FException&) {
        DebugTrace("FIpFileCopy: the transfer mark was not set on %s\n", url.GetNarrow());
    }
}

// The size of the file at `url`; -1 when there is none.
int64_t ExistingSize(const FWideString& url)
{
    bool isFolder = false;
    if (!ExistsURL(url, isFolder) || isFolder)
        return -1;
    FIFile* file = OpenFileURL(url, kFileRead);
    if (!file)
        return -1;
    int64_t size = -1;
    try {
        size = static_cast<int64_t>(file->GetSize());
    } catch (...) {
        file->Release();
        throw;
    }
    file->Release();
    return size;
}

// The copy is in place: the source goes when asked, unless a cancel came first (or comes
// between the storage's tries) or the source is the copy itself.
Source RemoveSource(State& job)
{
    if (!job.deleteSource) {
        if (!Cancelled(job))
            MarkCameraSourceTransferred(job.source);
        return Source::kUntouched;
    }
    if (Cancelled(job))
        return Source::kKeptOnCancel;
    if (IsSameFileURL(job.source, job.destination)) {
        DebugTrace("FIpFileCopy: the source '%s' is the copy in place; it stays\n", job.source.GetNarrow());
        return Source::kKept;
    }
    // From here a cancel no longer knows whether the source stays.
    {
        std::lock_guard lock(job.lock);
        if (job.cancel)
            return Source::kKeptOnCancel;
        job.removing = true;
    }
    try {
        FStorageStopScope stop([&job] { return Cancelled(job); });
        MoveToTrashURL(job.source);
        return Source::kRemoved;
    } catch (const FExceptionFileGone&) {
        // Taken off by other means once it was copied: it is not where it was, as asked.
        DebugTrace("FIpFileCopy: copied, and the source '%s' was already gone\n", job.source.GetNarrow());
        return Source::kRemoved;
    } catch (const FException& e) {
        DebugTrace("FIpFileCopy: copied, but the source '%s' was not trashed: %s\n", job.source.GetNarrow(),
                   e.GetMessage());
    }
    return Cancelled(job) ? Source::kKeptOnCancel : Source::kKept;
}

// The copy replaces the destination only once it is proven whole: every byte the source
// holds written, by the source's own size before and after the copy and by its folder's
// listing, and the temporary file holding them. The source goes to the trash only once the
// destination holds them too.
Ending PutInPlace(State& job)
{
    std::unique_ptr<FReplacingFile> target;
    const int64_t written = job.written;
    try {
        if (static_cast<int64_t>(job.sourceFile->GetSize()) != job.size)
            throw FExceptionFileRead("the source changed during the copy");
        if (written != job.size)
            throw FExceptionFileRead("fewer bytes were written than the source holds");
        int64_t listed = job.size;
        // A copy shorter than the file it would replace must be what the listing says now.
        if (ExistingSize(job.destination) > written) {
            uint64_t fresh = 0;
            listed = job.sourceFile->GetListedSize(fresh, true) ? static_cast<int64_t>(fresh) : -1;
        }
        if (listed != written)
            throw FExceptionFileRead("the source's folder lists another size than was copied");
        ReleaseSource(job);
        {
            std::lock_guard lock(job.lock);
            if (job.cancel || !job.target)
                return Ending::kCancelled;
            target = std::move(job.target);
            job.placing = true;
        }
        if (static_cast<int64_t>(target->GetFile()->GetSize()) != written)
            throw FExceptionFileWrite("the temporary file does not hold every byte");
        // A source about to be deleted waits for its copy to be on the disk.
        target->Commit(job.deleteSource);
        if (ExistingSize(job.destination) != written)
            throw FExceptionFileWrite("the copy in place does not have the source's size");
    } catch (const FException& e) {
        DebugTrace("FIpFileCopy: the copy of '%s' was not put in place: %s\n", job.source.GetNarrow(),
                   e.GetMessage());
        NoteFault(job, FolderFaultOf(e) != FFolderFault::kNone ? FolderFaultOf(e)
                       : target                                ? target->GetFault()
                                                               : FFolderFault::kNone);
        Discard(target);
        return Ending::kFailed;
    }
    {
        std::lock_guard lock(job.lock);
        job.placed = true;
    }
    if (job.placedHook)
        job.placedHook();
    const Source fate = RemoveSource(job);
    std::lock_guard lock(job.lock);
    job.sourceFate = fate;
    job.fateKnown = true;
    return Ending::kPlaced;
}

void Report(State& job, const FWorkToken& token)
{
    const double share =
        job.size > 0 ? static_cast<double>(job.written) / static_cast<double>(job.size) : 1.0;
    {
        std::lock_guard lock(job.lock);
        job.share = share;
    }
    token.SetProgress(share);
}

Ending CopyPieces(State& job, const FWorkToken& token)
{
    std::vector<uint8_t> piece(FIpFileCopy::kChunk);
    int64_t left = job.size;
    // An empty source is still one (empty) piece.
    bool first = true;
    while (left > 0 || first) {
        first = false;
        if (job.pieceHook)
            job.pieceHook(job.written, job.size);
        if (Cut(job, token))
            return Ending::kCancelled;
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, FIpFileCopy::kChunk));
        try {
            if (n > 0)
                job.sourceFile->Read(piece.data(), static_cast<int>(n));
        } catch (...) {
            return Ending::kFailed;
        }
        const Wrote wrote = WritePiece(job, piece.data(), n);
        if (wrote != Wrote::kWritten)
            return wrote == Wrote::kFailed ? Ending::kFailed : Ending::kCancelled;
        left -= static_cast<int64_t>(n);
        job.written += static_cast<int64_t>(n);
        Report(job, token);
    }
    if (job.pieceHook)
        job.pieceHook(job.written, job.size);
    return Cut(job, token) ? Ending::kCancelled : PutInPlace(job);
}

Ending RunCopy(State& job, const FWorkToken& token)
{
    // Replacing the source with itself, then removing "the source", would lose the only copy.
    if (IsSameFileURL(job.source, job.destination)) {
        DebugTrace("FIpFileCopy: '%s' is its own destination; nothing is copied\n", job.source.GetNarrow());
        return Ending::kOntoSource;
    }
    std::unique_ptr<FReplacingFile> target = OpenBoth(job, token);
    if (!target)
        return Cut(job, token) ? Ending::kCancelled : Ending::kRefused;
    {
        std::lock_guard lock(job.lock);
        if (!job.cancel)
            job.target = std::move(target);
    }
    // A copy cancelled while it opened leaves no temporary file.
    if (target) {
        Discard(target);
        return Ending::kCancelled;
    }
    return CopyPieces(job, token);
}

void RunJob(State& job, const FWorkToken& token)
{
    Ending ending = Ending::kFailed;
    try {
        ending = RunCopy(job, token);
    } catch (...) {
        DebugTrace("FIpFileCopy: caught an exception while copying\n");
    }
    ReleaseSource(job);
    std::unique_ptr<FReplacingFile> target;
    {
        std::lock_guard lock(job.lock);
        job.ending = ending;
        // Whatever did not end in place goes.
        target = std::move(job.target);
    }
    Discard(target);
}

} // namespace

FIpFileCopy::~FIpFileCopy()
{
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    Cancel();
}

bool FIpFileCopy::Start(const FWideString& source, const FWideString& destination, bool deleteSource,
                        Progress progress, Ended ended)
{
    Cancel();
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes)
        return false;
    auto state = std::make_shared<State>();
    state->source = source;
    state->destination = destination;
    state->deleteSource = deleteSource;
    state->pieceHook = m_pieceHook;
    state->placedHook = m_placedHook;
    m_pCurrent = state;
    IsQuiet();
    auto life = std::make_shared<int>(0);
    m_jobs.push_back(life);
    const FWorkKind kind = IsCameraURL(source) ? FWorkKind::kCamera : FWorkKind::kStorage;
    // A lane per copy: a cancelled copy whose worker still waits on its source holds no later one.
    lanes->Submit(
        kind, FWorkLanes::Key{this, ++m_nSerial}, FLanePolicy::kQueue,
        [state, life](const FWorkToken& token) {
            RunJob(*state, token);
            // Let go here, on the worker: the copy is quiet once no worker holds one.
            (void)life;
        },
        [this, state, ended = std::move(ended)](const FWorkOutcome& outcome) {
            if (state != m_pCurrent) {
                priTellLate(*state, outcome);
                return;
            }
            m_pCurrent.reset();
            if (!outcome.IsDone()) {
                m_eFolderFault = FFolderFault::kNone;
                // The worker may still wait on its source: its temporary file goes now.
                priAbandon(state);
                ended(Ending::kCancelled, 0.0, Source::kUntouched);
                return;
            }
            Ending ending = Ending::kFailed;
            double share = 0.0;
            Source source = Source::kUntouched;
            {
                std::lock_guard lock(state->lock);
                ending = state->ending;
                share = state->share;
                source = state->sourceFate;
                m_eFolderFault = ending == Ending::kRefused || ending == Ending::kFailed
                                     ? state->fault
                                     : FFolderFault::kNone;
            }
            ended(ending, share, source);
        },
        [this, state, progress = std::move(progress)](double share) {
            if (state == m_pCurrent && progress)
                progress(share);
        });
    return true;
}

bool FIpFileCopy::Cancel()
{
    if (!m_pCurrent)
        return false;
    {
        std::lock_guard lock(m_pCurrent->lock);
        m_pCurrent->cancel = true;
        if (m_pCurrent->placing)
            return true;
    }
    std::shared_ptr<State> state = std::move(m_pCurrent);
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Cancel(FWorkLanes::Key{this, m_nSerial});
    priAbandon(state);
    return false;
}

bool FIpFileCopy::EndCancelled(bool giveUp, Source& source, Late late)
{
    if (!m_pCurrent)
        return false;
    State& job = *m_pCurrent;
    {
        std::lock_guard lock(job.lock);
        if (!job.cancel || !job.placed)
            return false;
        if (job.fateKnown) {
            source = job.sourceFate;
        } else if (!job.removing) {
            // The worker sees the cancel before it would remove anything.
            source = job.deleteSource ? Source::kKeptOnCancel : Source::kUntouched;
        } else if (giveUp) {
            source = Source::kUnknown;
            job.late = std::move(late);
        } else {
            return false;
        }
    }
    m_pCurrent.reset();
    return true;
}

// The removal of a source whose copy's owner stopped waiting has ended.
void FIpFileCopy::priTellLate(State& job, const FWorkOutcome& outcome)
{
    Late late;
    Source source = Source::kUntouched;
    {
        std::lock_guard lock(job.lock);
        if (!job.late || !job.fateKnown)
            return;
        late = std::move(job.late);
        source = job.sourceFate;
    }
    if (outcome.IsDone())
        late(source);
}

void FIpFileCopy::priAbandon(const std::shared_ptr<State>& state)
{
    {
        std::lock_guard lock(state->lock);
        state->cancel = true;
    }
    FWorkLanes* lanes = PeekWorkLanes();
    // Without a worker to hand it to, the file goes here.
    if (!lanes || lanes->IsStopped()) {
        TakeOutAndDiscard(*state);
        return;
    }
    auto life = std::make_shared<int>(0);
    m_jobs.push_back(life);
    // The removal is the copy's own: it runs whatever becomes of this object.
    FFileJobs::Call(
        FWorkLanes::Key{state.get(), 0}, state->destination,
        [state, life] {
            TakeOutAndDiscard(*state);
            (void)life;
            return true;
        },
        [](const FWorkOutcome&, bool) {}, true);
}

bool FIpFileCopy::IsQuiet()
{
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(),
                                [](const std::weak_ptr<const void>& job) { return job.expired(); }),
                 m_jobs.end());
    return m_jobs.empty();
}
