#include "FIpFileCopy.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FReplacingFile.h"
#include "FWinThread.h"
#include "StorageClassRegistry.h"

// What the worker and the owner share. The temporary file (`target`) is in the job only
// between a successful opening and the end request: then the owner writes it, and whoever
// ends the copy takes it out under the lock and discards it, so that a copy that fails or is
// cancelled leaves none behind, even while its worker still waits on a source that stalls.
struct FIpFileCopy::Job {
    FWideString source;
    FWideString destination;
    bool deleteSource = false;

    std::mutex lock;
    std::condition_variable changed;
    bool cancel = false;
    bool endRequested = false;
    Opening opening = Opening::kPending;
    int64_t size = 0;
    // The size the source's folder lists for it, as learnt at the opening.
    int64_t listed = -1;
    // What the owner wrote, handed over with the end request.
    int64_t written = 0;
    std::deque<std::vector<uint8_t>> queue;
    std::vector<std::vector<uint8_t>> spare;
    bool readFailed = false;
    Ending ending = Ending::kPending;
    bool finished = false;

    FIFile* sourceFile = nullptr;
    std::unique_ptr<FReplacingFile> target;
};

namespace
{

using Job = FIpFileCopy::Job;

void ReleaseSource(Job& job) noexcept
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

// Whether the source's folder lists it with `size` bytes. A listing kept from earlier may
// predate the file, so a disagreement is settled by one read now.
bool ListedWithSize(FIFile& source, uint64_t size)
{
    uint64_t listed = 0;
    if (source.GetListedSize(listed, false) && listed == size)
        return true;
    return source.GetListedSize(listed, true) && listed == size;
}

// Opens the source and learns its size, then makes the temporary file; null when the copy
// cannot be made. Everything is asked of the source first, so a source that stalls there
// leaves no temporary file behind.
std::unique_ptr<FReplacingFile> OpenBoth(Job& job, int64_t& size)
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
        size = static_cast<int64_t>(bytes);
        // The destination stays untouched until the complete copy replaces it.
        std::unique_ptr<FReplacingFile> target;
        try {
            target = std::make_unique<FReplacingFile>(job.destination);
        } catch (const FException&) {
            DebugTrace("FIpFileCopy: error opening the destination file\n");
            return nullptr;
        }
        target->GetFile()->SetAttributes(info);
        return target;
    } catch (...) {
        DebugTrace("FIpFileCopy: caught an exception while setting up the copy\n");
        return nullptr;
    }
}

// Reads every piece into the queue, as far ahead as the queue allows. False when cancelled.
bool ReadAhead(Job& job, int64_t size)
{
    int64_t left = size;
    // An empty source is still one (empty) piece, so the writer sees it end.
    bool first = true;
    while (left > 0 || first) {
        first = false;
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, FIpFileCopy::kChunk));
        std::vector<uint8_t> piece;
        {
            std::unique_lock lock(job.lock);
            job.changed.wait(lock, [&] {
                return job.cancel || job.queue.size() < static_cast<size_t>(FIpFileCopy::kQueuedPieces);
            });
            if (job.cancel)
                return false;
            if (!job.spare.empty()) {
                piece = std::move(job.spare.back());
                job.spare.pop_back();
            }
        }
        piece.resize(n);
        try {
            if (n > 0)
                job.sourceFile->Read(piece.data(), static_cast<int>(n));
        } catch (...) {
            std::lock_guard lock(job.lock);
            job.readFailed = true;
            job.changed.notify_all();
            return true;
        }
        left -= static_cast<int64_t>(n);
        std::lock_guard lock(job.lock);
        job.queue.push_back(std::move(piece));
        job.changed.notify_all();
    }
    return true;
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

bool Cancelled(Job& job)
{
    std::lock_guard lock(job.lock);
    return job.cancel;
}

// The copy replaces the destination only once it is proven whole: every byte the source
// holds written, by the source's own size before and after the copy and by its folder's
// listing, and the temporary file holding them. The source goes to the trash only once the
// destination holds them too.
bool PutInPlace(Job& job)
{
    std::unique_ptr<FReplacingFile> target;
    int64_t written = 0;
    try {
        if (static_cast<int64_t>(job.sourceFile->GetSize()) != job.size)
            throw FExceptionFileRead("the source changed during the copy");
        {
            std::lock_guard lock(job.lock);
            written = job.written;
        }
        if (written != job.size)
            throw FExceptionFileRead("fewer bytes were written than the source holds");
        int64_t listed = job.listed;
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
            if (job.cancel)
                return false;
            target = std::move(job.target);
        }
        if (!target || static_cast<int64_t>(target->GetFile()->GetSize()) != written)
            throw FExceptionFileWrite("the temporary file does not hold every byte");
        // A source about to be deleted waits for its copy to be on the disk.
        target->Commit(job.deleteSource);
        if (ExistingSize(job.destination) != written)
            throw FExceptionFileWrite("the copy in place does not have the source's size");
    } catch (const FException& e) {
        DebugTrace("FIpFileCopy: the copy of '%s' was not put in place: %s\n", job.source.GetNarrow(),
                   e.GetMessage());
        Discard(target);
        return false;
    }
    // A cancel that came after the copy was in place keeps the source.
    if (Cancelled(job))
        return true;
    if (!job.deleteSource) {
        MarkCameraSourceTransferred(job.source);
        return true;
    }
    try {
        MoveToTrashURL(job.source);
    } catch (const FException& e) {
        DebugTrace("FIpFileCopy: copied, but the source '%s' was not trashed: %s\n", job.source.GetNarrow(),
                   e.GetMessage());
    }
    return true;
}

void RunJob(Job& job)
{
    int64_t size = 0;
    std::unique_ptr<FReplacingFile> target = OpenBoth(job, size);
    bool opened = false;
    {
        std::lock_guard lock(job.lock);
        opened = target && !job.cancel;
        if (opened) {
            job.size = size;
            job.listed = size;
            job.target = std::move(target);
        }
        job.opening = opened ? FIpFileCopy::Opening::kOpen : FIpFileCopy::Opening::kRefused;
        job.changed.notify_all();
    }
    // A copy cancelled while it opened leaves no temporary file.
    Discard(target);
    if (opened && ReadAhead(job, size)) {
        std::unique_lock lock(job.lock);
        job.changed.wait(lock, [&] { return job.cancel || job.endRequested; });
        if (!job.cancel) {
            lock.unlock();
            const bool placed = PutInPlace(job);
            lock.lock();
            job.ending = placed ? FIpFileCopy::Ending::kPlaced : FIpFileCopy::Ending::kFailed;
        }
    }
    ReleaseSource(job);
    {
        std::lock_guard lock(job.lock);
        target = std::move(job.target);
    }
    Discard(target);
    std::lock_guard lock(job.lock);
    job.finished = true;
    job.changed.notify_all();
}

int JobThreadMain(void* argument)
{
    std::unique_ptr<std::shared_ptr<Job>> held(static_cast<std::shared_ptr<Job>*>(argument));
    std::shared_ptr<Job> job = std::move(*held);
    // A thrown exception would read as a thread that never started.
    try {
        RunJob(*job);
    } catch (...) {
        std::lock_guard lock(job->lock);
        job->finished = true;
        job->changed.notify_all();
    }
    return 0;
}

} // namespace

FIpFileCopy::FIpFileCopy() = default;

FIpFileCopy::~FIpFileCopy()
{
    Cancel();
    for (Worker& worker : m_workers) {
        {
            std::unique_lock lock(worker.job->lock);
            worker.job->changed.wait(lock, [&] { return worker.job->finished; });
        }
        // Only the return from the thread function is left.
        while (!worker.thread->IsDone())
            SleepMilliseconds(1);
        DeleteThread(worker.thread);
    }
}

void FIpFileCopy::Start(const FWideString& source, const FWideString& destination, bool deleteSource)
{
    Cancel();
    priReap();
    auto job = std::make_shared<Job>();
    job->source = source;
    job->destination = destination;
    job->deleteSource = deleteSource;
    m_nWritten = 0;
    m_bAllWritten = false;
    auto* handover = new std::shared_ptr<Job>(job);
    FIThread* thread = CreateWinThread(JobThreadMain, handover, 2);
    if (!thread || (thread->IsDone() && thread->GetResult() == kThreadResultFailed)) {
        // The thread never took the job: run nothing, refuse it.
        delete handover;
        DeleteThread(thread);
        std::lock_guard lock(job->lock);
        job->opening = Opening::kRefused;
        job->finished = true;
        m_pJob = job;
        return;
    }
    m_workers.push_back({job, thread});
    m_pJob = std::move(job);
}

FIpFileCopy::Opening FIpFileCopy::WaitOpened(Clock::time_point deadline)
{
    if (!m_pJob)
        return Opening::kRefused;
    std::unique_lock lock(m_pJob->lock);
    m_pJob->changed.wait_until(lock, deadline, [&] { return m_pJob->opening != Opening::kPending; });
    return m_pJob->opening;
}

int64_t FIpFileCopy::GetSize() const
{
    if (!m_pJob)
        return 0;
    std::lock_guard lock(m_pJob->lock);
    return m_pJob->size;
}

bool FIpFileCopy::IsAllWritten() const
{
    return m_bAllWritten;
}

FIpFileCopy::Piece FIpFileCopy::WriteNext(Clock::time_point deadline)
{
    if (!m_pJob)
        return Piece::kFailed;
    Job& job = *m_pJob;
    std::vector<uint8_t> piece;
    {
        std::unique_lock lock(job.lock);
        job.changed.wait_until(lock, deadline, [&] {
            return job.opening == Opening::kRefused || !job.queue.empty() || job.readFailed || job.finished;
        });
        if (job.opening == Opening::kRefused)
            return Piece::kRefused;
        if (job.queue.empty())
            return job.readFailed || job.finished ? Piece::kFailed : Piece::kNotReady;
        piece = std::move(job.queue.front());
        job.queue.pop_front();
        job.changed.notify_all();
    }
    if (!job.target)
        return Piece::kFailed;
    try {
        if (!piece.empty())
            job.target->GetFile()->Write(piece.data(), static_cast<int>(piece.size()));
    } catch (...) {
        return Piece::kFailed;
    }
    m_nWritten += static_cast<int64_t>(piece.size());
    std::lock_guard lock(job.lock);
    m_bAllWritten = m_nWritten == job.size;
    job.spare.push_back(std::move(piece));
    return Piece::kWritten;
}

void FIpFileCopy::RequestEnd()
{
    if (!m_pJob)
        return;
    std::lock_guard lock(m_pJob->lock);
    m_pJob->written = m_nWritten;
    m_pJob->endRequested = true;
    m_pJob->changed.notify_all();
}

FIpFileCopy::Ending FIpFileCopy::WaitEnded(Clock::time_point deadline)
{
    if (!m_pJob)
        return Ending::kFailed;
    Job& job = *m_pJob;
    std::unique_lock lock(job.lock);
    // Finished, the worker has also let go of the temporary file.
    job.changed.wait_until(lock, deadline, [&] { return job.finished; });
    if (!job.finished)
        return Ending::kPending;
    return job.ending == Ending::kPlaced ? Ending::kPlaced : Ending::kFailed;
}

void FIpFileCopy::Cancel(Clock::time_point deadline)
{
    if (!m_pJob)
        return;
    std::unique_ptr<FReplacingFile> target;
    {
        std::lock_guard lock(m_pJob->lock);
        m_pJob->cancel = true;
        // Not in the worker's hands: the temporary file goes now.
        target = std::move(m_pJob->target);
        m_pJob->changed.notify_all();
    }
    Discard(target);
    {
        std::unique_lock lock(m_pJob->lock);
        m_pJob->changed.wait_until(lock, deadline, [&] { return m_pJob->finished; });
    }
    m_pJob.reset();
    m_nWritten = 0;
    m_bAllWritten = false;
}

bool FIpFileCopy::IsQuiet()
{
    priReap();
    return m_workers.empty();
}

void FIpFileCopy::priReap()
{
    auto done = [](Worker& worker) {
        if (!worker.thread->IsDone())
            return false;
        DeleteThread(worker.thread);
        return true;
    };
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(), done), m_workers.end());
}
