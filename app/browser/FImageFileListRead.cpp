// The folder reader of the image file list: the folder listed and its files' properties
// read from the engine, on the caller's thread or as a job of the work lanes, and the list
// taking what was read, whole or as it is handed over.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FDebugTrace.h"
#include "FEngineAccess.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FIStorageClass.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

namespace
{

// The folder's URL with one more part: the name, escaped as URL parts are.
FWideString ChildURL(const std::vector<FWideString>& folderParts, const FWideString& name)
{
    std::vector<FWideString> parts = folderParts;
    FWideString escaped;
    EscapeURLChars(name, escaped);
    parts.push_back(escaped);
    FWideString url;
    JoinURL(parts, url, false);
    return url;
}

void SetKindFromName(FImageFileListEntry& entry, const FWideString& name)
{
    FWideString extension;
    GetFileExtension(name, extension);
    if (extension.CompareNoCase(".tif") == 0 || extension.CompareNoCase(".tiff") == 0)
        entry.m_bTiff = true;
    else if (extension.CompareNoCase(".jpg") == 0 || extension.CompareNoCase(".jpeg") == 0)
        entry.m_bJpeg = true;
    else if (extension.CompareNoCase(".q7f") == 0)
        entry.m_bRaw = true;
}

} // namespace

bool IsImageFileName(const FWideString& name)
{
    FWideString extension;
    if (!GetFileExtension(name, extension))
        return false;
    for (const char* known : {".q7f", ".tif", ".tiff", ".jpg", ".jpeg"})
        if (extension.CompareNoCase(known) == 0)
            return true;
    return false;
}

namespace
{

// Counts the folder's image files that are not empty, up to `enough` of them.
bool CountImageFiles(const FWideString& folderURL, int enough, int* count, int64_t* bytes)
{
    if (count != nullptr)
        *count = 0;
    if (bytes != nullptr)
        *bytes = 0;
    FWideString fileName;
    FIFolder* folder = OpenFolderURL(folderURL, fileName, false);
    if (folder == nullptr)
        return false;
    std::vector<FWideString> names;
    std::vector<FWideString> parts;
    try {
        folder->ListFiles(names);
        SplitURL(folder->GetURL(), parts);
    } catch (...) {
        folder->Release();
        throw;
    }
    folder->Release();
    int counted = 0;
    for (const FWideString& name : names) {
        if (counted >= enough)
            break;
        if (!IsImageFileName(name))
            continue;
        FIFile* file = OpenFileURL(ChildURL(parts, name), kFileRead);
        if (file == nullptr)
            continue;
        uint64_t size = 0;
        try {
            size = file->GetSize();
        } catch (const FException&) {
            // A size that cannot be learnt now counts as a file that did not open.
        }
        file->Release();
        if (size == 0)
            continue;
        ++counted;
        if (count != nullptr)
            ++*count;
        if (bytes != nullptr)
            *bytes += int64_t(size & 0x7FFFFFFFFFFFFFFFULL);
    }
    return true;
}

} // namespace

bool CountImageFilesInFolder(const FWideString& folderURL, int* count, int64_t* bytes)
{
    return CountImageFiles(folderURL, INT_MAX, count, bytes);
}

bool FolderHoldsImageFiles(const FWideString& folderURL)
{
    int count = 0;
    return CountImageFiles(folderURL, 1, &count, nullptr) && count > 0;
}

// Shared by the list and the reader's job, so that a list that drops a read, or goes, never
// waits for its reader: the reader keeps what it writes into until it has returned.
struct FImageFileList::FolderRead : std::enable_shared_from_this<FolderRead> {
    FIPEngineService* engine = nullptr;
    bool camera = false;
    bool scan = false;
    std::vector<FWideString> names;
    std::vector<FWideString> parts;
    std::vector<std::unique_ptr<FImageFileListEntry>> found;
    // A sliced read lists the folder and reads its files on a thread of its own, so that a
    // window never waits for a folder of ten thousand files or for the engine: the names and
    // entries are the reader's until it is done.
    FIFolder* folder = nullptr;
    FWideString folderURL;
    // The reader could not open the folder.
    bool unopened = false;
    // The lanes of the reader's job, its ends and hand-overs (they are the read's own, by its
    // address); null when the read runs on the caller's thread.
    FWorkLanes* lanes = nullptr;
    // Set when the reader's end is delivered: everything it handed over came before.
    bool readerEnded = false;
    // Set once the reader's job let go of the read (it returned, or was dropped unrun): a read
    // the list dropped may then be freed.
    std::atomic<bool> returned{false};
    std::atomic<bool> stop{false};
    // Entries the reader made so far, for a window that shows the count as it grows.
    std::atomic<int> made{0};
    // Called after each entry the reader made (the scan's test hook).
    void (*progress)(void* context, int made) = nullptr;
    void* progressContext = nullptr;
    // The order the reader sorts in, and whether `found` is in it.
    int sortMethod = 1;
    bool reverse = false;
    bool sorted = false;
    // The filter the reader applies, and whether `found` is linked, filtered and counted.
    int filterMethod = 1;
    bool rawOnly = false;
    bool linked = false;
    ImageCount counts[kCountKinds];
    std::vector<FImageFileListEntry*> visible;
    // A sliced read hands each entry over as soon as its properties are in, so that the list
    // shows the folder while the rest is read; the reader goes through the names in the
    // list's order by name, so the first screen is read first.
    bool handOver = false;
    // With each entry its collation key in the reader's sort order, made on the reader's thread.
    using Ready = std::vector<std::pair<std::unique_ptr<FImageFileListEntry>, std::string>>;
    // The reader's, until it hands them over as one delivery of the lanes.
    Ready batch;
    // The list's: what the deliveries brought and the list has yet to take.
    Ready ready;
    // When the list first saw what it has yet to take.
    std::optional<std::chrono::steady_clock::time_point> readySince;
    // The list's side of a sliced read: what it took in so far, in ascending order, and the
    // list's sort method and removals when it last did.
    std::vector<FImageFileList::SortItem> placed;
    int placedMethod = 0;
    unsigned placedRemovals = 0;
    // Files put in the list meanwhile by others (a copy that arrived): listed once.
    std::vector<FWideString> added;

    // The reader uses the engine only under this lock and while not stopped, so that once Drop
    // has returned it never touches the engine again, which may then go. Drop cancels the jobs
    // it left there; what ended is taken from the boxes alone.
    std::mutex engineUse;
    std::vector<std::shared_ptr<FIPEngineService::Posted>> atEngine;

    bool Stopped() const { return stop.load(); }
    bool ReaderDone() const { return lanes == nullptr || readerEnded; }
    // Runs `use` with the engine unless the read was dropped; answers whether it ran.
    template <class Use>
    bool UseEngine(Use&& use)
    {
        std::lock_guard<std::mutex> guard(engineUse);
        if (Stopped())
            return false;
        use();
        return true;
    }
    // The list lets go: the reader stops at its next look, and nothing of it is delivered.
    void Drop()
    {
        {
            std::lock_guard<std::mutex> guard(engineUse);
            stop.store(true);
            if (FIPEngineService* service = FEngineAccess(engine).Peek())
                for (const auto& box : atEngine)
                    service->Cancel(FIPEngineService::PostedKey(box));
            atEngine.clear();
        }
        if (lanes != nullptr)
            lanes->Forget(this);
    }
    ~FolderRead()
    {
        if (folder)
            folder->Release();
    }
};

namespace
{

// How often a reader waiting for the engine looks whether it should stop.
constexpr auto kStopLook = std::chrono::milliseconds(10);

// An image whose property job is at the engine: its place in `found` and the job's box.
struct AskedProps {
    size_t slot = 0;
    std::shared_ptr<FIPEngineService::Posted> box;
};

// The entry in `slot` is complete: a sliced read hands it to the list.
void Finished(FImageFileList::FolderRead& read, size_t slot)
{
    if (!read.handOver)
        return;
    std::string collation = FImageFileList::MakeSortItem(read.found[slot].get(), read.sortMethod).collation;
    read.batch.emplace_back(std::move(read.found[slot]), std::move(collation));
}

// The entries finished since the last hand-over go to the list as one delivery.
void HandOver(FImageFileList::FolderRead& read)
{
    if (read.batch.empty())
        return;
    using Ready = FImageFileList::FolderRead::Ready;
    if (read.lanes == nullptr) {
        std::move(read.batch.begin(), read.batch.end(), std::back_inserter(read.ready));
        read.batch.clear();
        return;
    }
    auto batch = std::make_shared<Ready>(std::move(read.batch));
    read.batch.clear();
    read.lanes->Post(&read, [shared = read.shared_from_this(), batch] {
        std::move(batch->begin(), batch->end(), std::back_inserter(shared->ready));
    });
}

void EndAsked(FImageFileList::FolderRead& read, const AskedProps& asked, FIPJobResult* result)
{
    FIPManagerRequest record;
    read.found[asked.slot]->MakePropsRequest(record);
    if (result != nullptr)
        PutResultInRecord(std::move(*result), record);
    read.found[asked.slot]->EndProps(record);
    Finished(read, asked.slot);
}

// The image names in the order a list sorted by name shows them.
void OrderNamesAsListed(FImageFileList::FolderRead& read)
{
    std::vector<std::pair<std::string, FWideString>> keyed;
    keyed.reserve(read.names.size());
    for (FWideString& name : read.names)
        if (IsImageFileName(name))
            keyed.emplace_back(LocaleSortKey(name), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    if (read.reverse)
        std::reverse(keyed.begin(), keyed.end());
    read.names.clear();
    for (auto& k : keyed)
        read.names.push_back(std::move(k.second));
}

// Waits for the oldest job, at most the engine wait limit (then cancelled, and given as long
// again, at most 2 s), looking now and then whether the read was dropped; false if it was.
bool WaitForOldest(FImageFileList::FolderRead& read, FIPEngineService* service, bool pumped,
                   std::vector<AskedProps>& asked)
{
    const std::shared_ptr<FIPEngineService::Posted>& box = asked.front().box;
    const auto limit = std::chrono::milliseconds(static_cast<int64_t>(GetEngineWaitLimit() * 1000.0));
    const auto waitUntil = [&](std::chrono::steady_clock::time_point deadline) {
        while (!read.Stopped()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            const auto look = std::min<std::chrono::milliseconds>(left, kStopLook);
            bool ended = false;
            if (pumped)
                read.UseEngine([&] { ended = service->WaitForPosted(box, look); });
            else
                ended = FIPEngineService::AwaitPosted(box, look);
            if (ended)
                return true;
        }
        return false;
    };
    if (!waitUntil(std::chrono::steady_clock::now() + limit)) {
        if (!read.UseEngine([&] { service->Cancel(FIPEngineService::PostedKey(box)); }))
            return false;
        if (!waitUntil(std::chrono::steady_clock::now() +
                       std::min<std::chrono::milliseconds>(limit, std::chrono::seconds(2)))) {
            if (read.Stopped())
                return false;
            // A job that never ends still gives its file an entry, blank.
            EndAsked(read, asked.front(), nullptr);
            asked.erase(asked.begin());
        }
    }
    return true;
}

// Takes in every job that has ended.
void TakeEnded(FImageFileList::FolderRead& read, std::vector<AskedProps>& asked)
{
    size_t kept = 0;
    for (size_t i = 0; i < asked.size(); ++i) {
        FIPJobResult result;
        if (!FIPEngineService::TakePosted(asked[i].box, result)) {
            if (kept != i)
                asked[kept] = std::move(asked[i]);
            ++kept;
            continue;
        }
        EndAsked(read, asked[i], &result);
    }
    asked.resize(kept);
}

// The reader: the files' own facts, then their properties from the engine, many posted ahead
// so that its managers always have the next file; then the entries sorted.
void ReadFiles(FImageFileList::FolderRead& read)
{
    FIPEngineService* service = nullptr;
    bool pumped = false;
    read.UseEngine([&] {
        service = FEngineAccess(read.engine).Get();
        pumped = service != nullptr && service->IsPumped();
    });
    std::vector<AskedProps> asked;
    size_t next = 0;
    if (read.handOver)
        OrderNamesAsListed(read);
    while (!read.Stopped()) {
        while (next < read.names.size() && asked.size() < FImageFileList::kPropsAhead && !read.Stopped()) {
            const FWideString& name = read.names[next++];
            if (!IsImageFileName(name))
                continue;
            bool begun = false;
            std::unique_ptr<FImageFileListEntry> entry = FImageFileList::PrepareEntry(read, name, begun);
            if (!entry)
                continue;
            // Dropped while the file was opened: the engine it was given may be gone by now.
            if (read.Stopped())
                break;
            read.found.push_back(std::move(entry));
            read.made.store(static_cast<int>(read.found.size()), std::memory_order_relaxed);
            if (read.progress != nullptr)
                read.progress(read.progressContext, static_cast<int>(read.found.size()));
            if (!begun) {
                Finished(read, read.found.size() - 1);
                continue;
            }
            AskedProps a;
            a.slot = read.found.size() - 1;
            if (service == nullptr) {
                EndAsked(read, a, nullptr);
                continue;
            }
            FIPManagerRequest record;
            read.found.back()->MakePropsRequest(record);
            const bool posted = read.UseEngine([&] {
                a.box = service->Post(JobOfRecord(record));
                // Those ended are let go now and then; a cancel of an ended job does nothing.
                if (read.atEngine.size() >= 2 * FImageFileList::kPropsAhead)
                    std::erase_if(read.atEngine, [](const auto& box) { return box.use_count() == 1; });
                read.atEngine.push_back(a.box);
            });
            if (!posted)
                break;
            asked.push_back(std::move(a));
        }
        HandOver(read);
        if (asked.empty())
            break;
        if (!WaitForOldest(read, service, pumped, asked))
            break;
        TakeEnded(read, asked);
        HandOver(read);
    }
    // Dropped: the list cancelled what was left at the engine.
    if (read.Stopped())
        return;
    // Every entry went to the list as it was finished.
    if (read.handOver)
        return;
    std::vector<FImageFileListEntry*> order;
    order.reserve(read.found.size());
    for (const std::unique_ptr<FImageFileListEntry>& e : read.found)
        order.push_back(e.get());
    FImageFileList::SortEntries(order, read.sortMethod);
    if (read.reverse)
        std::reverse(order.begin(), order.end());
    std::vector<std::unique_ptr<FImageFileListEntry>> placed;
    placed.reserve(order.size());
    for (size_t i = 0; i < read.found.size(); ++i)
        read.found[i].release();
    for (FImageFileListEntry* e : order)
        placed.emplace_back(e);
    read.found.swap(placed);
    read.sorted = true;
    // Linked, filtered and counted here, so the tick that takes them only splices the chain.
    FImageFileListEntry* prev = nullptr;
    for (const std::unique_ptr<FImageFileListEntry>& e : read.found) {
        e->m_pPrev = prev;
        e->m_pNext = nullptr;
        if (prev != nullptr)
            prev->m_pNext = e.get();
        prev = e.get();
    }
    FImageFileList::FilterChain(read.found.empty() ? nullptr : read.found.front().get(), read.filterMethod,
                                read.rawOnly, read.counts, &read.visible);
    read.linked = true;
}

// The reader's job's hold on its read, shared by the copies of its work: it lets go when the
// work does, whether it ran or was dropped unrun.
struct ReaderHold {
    explicit ReaderHold(std::shared_ptr<FImageFileList::FolderRead> held) : read(std::move(held)) {}
    ~ReaderHold() { read->returned.store(true, std::memory_order_release); }
    ReaderHold(const ReaderHold&) = delete;
    ReaderHold& operator=(const ReaderHold&) = delete;
    std::shared_ptr<FImageFileList::FolderRead> read;
};

void ReadFolderJob(FImageFileList::FolderRead* read)
{
    try {
        if (read->folder == nullptr) {
            FWideString fileName;
            read->folder = OpenFolderURL(read->folderURL, fileName, false);
        }
        if (read->folder == nullptr) {
            read->unopened = true;
            return;
        }
        read->folder->ListFiles(read->names);
    } catch (...) {
        read->names.clear();
        DebugTrace("FImageFileList: listing the folder ended with an exception\n");
    }
    try {
        ReadFiles(*read);
    } catch (...) {
        read->sorted = false;
        DebugTrace("FImageFileList: reading the folder ended with an exception\n");
    }
    // Freed here rather than by the tick that takes the entries.
    std::vector<FWideString>().swap(read->names);
}

} // namespace

void FImageFileList::priNoteAdded(const FImageFileListEntry* entry)
{
    if (m_pRead)
        m_pRead->added.push_back(entry->m_usURL);
}

void FImageFileList::priRetireRead()
{
    if (m_pRead) {
        m_pRead->Drop();
        m_retiredReads.push_back(std::move(m_pRead));
    }
}

bool FImageFileList::priFreeRetiredReads(bool all, std::chrono::steady_clock::time_point end, int& n)
{
    for (auto read = m_retiredReads.begin(); read != m_retiredReads.end();) {
        FolderRead& r = **read;
        if (!r.returned.load(std::memory_order_acquire)) {
            // Its reader still writes into it: at the end it is left to the reader, which
            // frees it as it returns, never waited for.
            read = all ? m_retiredReads.erase(read) : read + 1;
            continue;
        }
        const auto freed = [&](auto& entries) {
            while (!entries.empty()) {
                if (!all && ++n % 16 == 0 && std::chrono::steady_clock::now() >= end)
                    return false;
                entries.pop_back();
            }
            return true;
        };
        if (!freed(r.found) || !freed(r.ready))
            return false;
        read = m_retiredReads.erase(read);
    }
    return true;
}

void FImageFileList::priStopScan()
{
    // The scan reads into a read of its own, never into the list: it is left to end.
    if (m_pScanRead)
        m_pScanRead->Drop();
    m_pScanRead.reset();
}

std::shared_ptr<FImageFileList::FolderRead> FImageFileList::priOpenRead(FIPEngineService* engine,
                                                                        const FWideString& folderURL,
                                                                        bool scan, bool listOnThread)
{
    Clear();
    // A camera or a disk may stall: a folder read on a worker is opened there too, never by
    // the window's thread; one that cannot be opened ends as an empty list.
    const bool camera = IsCameraURL(folderURL);
    FIFolder* folder = nullptr;
    if (!listOnThread) {
        FWideString fileName;
        folder = OpenFolderURL(folderURL, fileName, false);
        if (folder == nullptr)
            return nullptr;
    }
    m_usFolderURL = folderURL;
    auto read = std::make_shared<FolderRead>();
    read->engine = engine;
    read->camera = camera;
    read->folderURL = folderURL;
    read->scan = scan;
    SplitURL(folderURL, read->parts);
    read->folder = folder;
    read->sortMethod = m_nSortMethod;
    read->reverse = m_bReverse;
    read->filterMethod = m_nFilterMethod;
    read->rawOnly = m_bRawOnly;
    read->handOver = listOnThread && !scan;
    read->placedMethod = m_nSortMethod;
    read->placedRemovals = m_uRemovals;
    if (scan) {
        read->progress = m_pfnScanProgress;
        read->progressContext = m_pScanProgressContext;
    }
    if (listOnThread) {
        if (FWorkLanes* lanes = GetWorkLanes()) {
            read->lanes = lanes;
            // A camera that stalls holds a camera worker, never a disk's. The end comes to the
            // read, whether its work ran or not; `ended` takes it, unless the read was dropped.
            lanes->Submit(
                camera ? FWorkKind::kCamera : FWorkKind::kStorage, FWorkLanes::Key{read.get(), 0},
                FLanePolicy::kQueue,
                [hold = std::make_shared<ReaderHold>(read)](const FWorkToken&) {
                    try {
                        ReadFolderJob(hold->read.get());
                    } catch (...) {
                        DebugTrace("FImageFileList: the folder reader ended with an exception\n");
                    }
                },
                [this, read](const FWorkOutcome&) {
                    read->readerEnded = true;
                    priReaderEnded(*read);
                });
            return read;
        }
        // No lanes to be had: the folder is read here after all.
        ReadFolderJob(read.get());
        read->returned.store(true, std::memory_order_release);
        if (read->folder != nullptr)
            read->folder->Release();
        read->folder = nullptr;
        return read;
    }
    read->folder = nullptr;
    try {
        folder->ListFiles(read->names);
    } catch (...) {
        folder->Release();
        throw;
    }
    folder->Release();
    return read;
}

// The readers ask the engine for many files' properties at once and sort once: one file at a
// time leaves its managers idle, and placing each file by walking the chain would cost the
// square of the folder's size.
bool FImageFileList::priRead(FIPEngineService* engine, const FWideString& folderURL, bool scan)
{
    std::shared_ptr<FolderRead> read = priOpenRead(engine, folderURL, scan, false);
    if (!read)
        return false;
    ReadFiles(*read);
    if (!read->Stopped())
        priTakeFound(*read);
    return true;
}

bool FImageFileList::ReadFolder(FIPEngineService* engine, const FWideString& folderURL)
{
    return priRead(engine, folderURL, false);
}

bool FImageFileList::BeginRead(FIPEngineService* engine, const FWideString& folderURL)
{
    m_pRead = priOpenRead(engine, folderURL, false, true);
    return m_pRead != nullptr;
}

bool FImageFileList::ContinueRead(double budgetSeconds)
{
    if (!m_pRead)
        return true;
    priFreeCleared(kClearBudget);
    FolderRead& read = *m_pRead;
    if (read.lanes != nullptr) {
        // The reader's end comes with a delivery of the lanes; only a caller that needs the
        // whole list now (an unbounded budget, a tool that runs no loop) waits for it,
        // delivering the lanes itself.
        if (!read.ReaderDone() && !std::isinf(budgetSeconds)) {
            // A take relinks and filters the whole list: taken when the list would grow by a
            // quarter, a folder of thousands costs a few such ticks rather than one a tick. What
            // a stalled reader (a slow file) handed over is shown all the same after a while.
            if (read.ready.empty())
                return false;
            const auto now = std::chrono::steady_clock::now();
            if (!read.readySince)
                read.readySince = now;
            if (read.ready.size() * kTakeGrowth >= read.placed.size() ||
                now - *read.readySince >= kTakeWait) {
                read.readySince.reset();
                priTakeReady(read, false);
            }
            return false;
        }
        const std::shared_ptr<FolderRead> held = m_pRead;
        while (!held->ReaderDone()) {
            held->lanes->WaitForDelivery(std::chrono::milliseconds(10));
            held->lanes->Deliver();
        }
        if (m_pRead != held)
            return !m_pRead;
        if (read.folder != nullptr)
            read.folder->Release();
        read.folder = nullptr;
    }
    priFinishRead();
    return true;
}

std::unique_ptr<FImageFileListEntry> FImageFileList::PrepareEntry(const FolderRead& read,
                                                                  const FWideString& name, bool& asked)
{
    asked = false;
    auto entry = std::make_unique<FImageFileListEntry>();
    SetKindFromName(*entry, name);
    if (read.camera && !read.scan && !entry->m_bRaw)
        return nullptr;
    const FWideString url = ChildURL(read.parts, name);
    entry->m_usURL = url;
    entry->m_usFileName = name;
    entry->m_bCamera = read.camera;
    try {
        if (GetFileSizeURL(url) <= 0)
            return nullptr;
        asked = entry->BeginProps(read.engine);
    } catch (const FException& e) {
        // A file that went away or broke between the listing and now.
        DebugTrace("FImageFileList: skipped '%s': %s (%s)\n", url.GetNarrow(), e.GetDescription(),
                   e.GetMessage());
        return nullptr;
    }
    if (!asked && !read.scan)
        return nullptr;
    return entry;
}

void FImageFileList::priFinishRead()
{
    std::shared_ptr<FolderRead> read = std::move(m_pRead);
    if (read->unopened)
        m_usFolderURL = FWideString();
    priTakeFound(*read);
}

void FImageFileList::priTakeFound(FolderRead& read)
{
    if (read.handOver) {
        priTakeReady(read, true);
        return;
    }
    // Files added while the read ran are already in the list.
    const bool fresh = m_pHead == nullptr;
    if (fresh && read.linked && read.sortMethod == m_nSortMethod && read.reverse == m_bReverse &&
        read.filterMethod == m_nFilterMethod && read.rawOnly == m_bRawOnly) {
        if (!read.found.empty()) {
            m_pHead = read.found.front().get();
            m_pTail = read.found.back().get();
            for (std::unique_ptr<FImageFileListEntry>& entry : read.found)
                entry.release();
        }
        std::copy(std::begin(read.counts), std::end(read.counts), std::begin(m_aCounts));
        m_visible.swap(read.visible);
        m_bVisibleCurrent = true;
        return;
    }
    for (std::unique_ptr<FImageFileListEntry>& entry : read.found)
        if (fresh || FindByURL(entry->m_usURL) == nullptr)
            Append(entry.release());
    // The reader sorted in the list's order unless it changed meanwhile.
    if (fresh && read.sorted && read.sortMethod == m_nSortMethod && read.reverse == m_bReverse)
        Refilter();
    else
        Resort();
}

void FImageFileList::priTakeReady(FolderRead& read, bool rest)
{
    FolderRead::Ready taken;
    taken.swap(read.ready);
    // What a reader that ended early (its work threw) left unfinished is listed blank.
    if (rest)
        for (std::unique_ptr<FImageFileListEntry>& entry : read.found)
            if (entry)
                taken.emplace_back(std::move(entry), std::string());
    if (taken.empty())
        return;
    const bool unchanged = read.placedMethod == m_nSortMethod && read.placedRemovals == m_uRemovals &&
                           size_t(m_aCounts[kCountAll].m_nCount) == read.placed.size();
    const auto listedMeanwhile = [&](const FWideString& url) {
        return std::any_of(read.added.begin(), read.added.end(),
                           [&](const FWideString& other) { return EqualsNoCase(other, url); }) &&
               FindByURL(url) != nullptr;
    };
    // The reader made the keys, unless the order changed since or it left the entry unfinished.
    std::vector<SortItem> incoming;
    incoming.reserve(taken.size());
    for (auto& [entry, collation] : taken) {
        if (listedMeanwhile(entry->m_usURL))
            continue;
        if (read.sortMethod == m_nSortMethod && !collation.empty())
            incoming.push_back(SortItem{std::move(collation), entry.release()});
        else
            incoming.push_back(MakeSortItem(entry.release(), m_nSortMethod));
    }
    std::sort(incoming.begin(), incoming.end(), SortsBefore);
    if (!unchanged) {
        // Sorted afresh with what the list holds now, as Resort would.
        read.placed.clear();
        for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
            read.placed.push_back(MakeSortItem(e, m_nSortMethod));
        std::sort(read.placed.begin(), read.placed.end(), SortsBefore);
        read.placedMethod = m_nSortMethod;
    }
    // The reader goes through the names in order, so most slices only lengthen the list.
    const size_t before = read.placed.size();
    read.placed.insert(read.placed.end(), std::make_move_iterator(incoming.begin()),
                       std::make_move_iterator(incoming.end()));
    std::inplace_merge(read.placed.begin(), read.placed.begin() + std::ptrdiff_t(before), read.placed.end(),
                       SortsBefore);
    // Relinked, not appended: the filter counts them.
    m_pHead = m_pTail = nullptr;
    if (m_bReverse)
        for (auto it = read.placed.rbegin(); it != read.placed.rend(); ++it)
            priLinkAtEnd(it->entry);
    else
        for (const SortItem& item : read.placed)
            priLinkAtEnd(item.entry);
    Refilter();
    read.placedRemovals = m_uRemovals;
}

bool FImageFileList::StartScan(FIPEngineService* engine, const FWideString& folderURL)
{
    if (m_pScanRead)
        return false;
    m_pScanRead = priOpenRead(engine, folderURL, true, true);
    // Read here, without lanes: taken at once.
    if (m_pScanRead->lanes == nullptr)
        priReaderEnded(*m_pScanRead);
    return true;
}

bool FImageFileList::IsScanDone()
{
    return !m_pScanRead;
}

int FImageFileList::GetScanFound() const
{
    return m_pScanRead ? m_pScanRead->made.load(std::memory_order_relaxed) : 0;
}

void FImageFileList::priReaderEnded(FolderRead& read)
{
    if (m_pScanRead.get() != &read)
        return;
    // The scan's entries come into the list whole, sorted and counted by the reader.
    const std::shared_ptr<FolderRead> scan = std::move(m_pScanRead);
    if (scan->unopened)
        m_usFolderURL = FWideString();
    else if (!scan->Stopped())
        priTakeFound(*scan);
}
