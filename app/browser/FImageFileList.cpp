#include "FImageFileList.h"

#include "FEngineAccess.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FIStorageClass.h"
#include "FImageFileListEntry.h"
#include "FUiLocalText.h"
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

FImageFileList::FImageFileList() : m_engine(nullptr) {}

FImageFileList::FImageFileList(FIPEngineService* engine) : m_engine(engine), m_bEngine(engine != nullptr) {}

FImageFileList::~FImageFileList()
{
    priStopScan();
    priEndBatchChange();
    Clear();
    priFreeCleared(std::chrono::microseconds::max());
    m_retiredReads.clear();
    while (m_pFirstRequest != nullptr) {
        ThumbnailRequest* node = m_pFirstRequest;
        m_pFirstRequest = node->m_pNext;
        priCancelPosted(node);
        priFreeRequest(node);
    }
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

void FImageFileList::priLinkAtEnd(FImageFileListEntry* entry)
{
    m_bVisibleCurrent = false;
    entry->m_pPrev = m_pTail;
    entry->m_pNext = nullptr;
    if (m_pTail != nullptr)
        m_pTail->m_pNext = entry;
    else
        m_pHead = entry;
    m_pTail = entry;
}

void FImageFileList::priNoteAdded(const FImageFileListEntry* entry)
{
    if (m_pRead)
        m_pRead->added.push_back(entry->m_usURL);
}

void FImageFileList::Append(FImageFileListEntry* entry)
{
    priNoteAdded(entry);
    priLinkAtEnd(entry);
    m_aCounts[kCountAll].m_nCount++;
    m_aCounts[kCountAll].m_nBytes += entry->m_nFileSize;
    auto add = [&](int index, bool yes) {
        if (!yes)
            return;
        m_aCounts[index].m_nCount++;
        m_aCounts[index].m_nBytes += entry->m_nFileSize;
    };
    add(kCountMarked, entry->m_bMarked);
    add(kCountLocked, entry->m_bLocked);
    add(kCountTransferred, entry->m_bTransferred);
    add(kCountSelected, entry->m_bSelected);
    add(kCountRaw, entry->m_bRaw);
}

void FImageFileList::InsertBefore(FImageFileListEntry* entry, FImageFileListEntry* next)
{
    if (next == nullptr || (next != m_pHead && next->m_pPrev == nullptr)) {
        Append(entry);
        return;
    }
    priNoteAdded(entry);
    m_bVisibleCurrent = false;
    entry->m_pNext = next;
    entry->m_pPrev = next->m_pPrev;
    if (next->m_pPrev != nullptr)
        next->m_pPrev->m_pNext = entry;
    else
        m_pHead = entry;
    next->m_pPrev = entry;
}

void FImageFileList::InsertAfter(FImageFileListEntry* entry, FImageFileListEntry* prev)
{
    if (prev == nullptr) {
        if (m_pHead == nullptr) {
            Append(entry);
            return;
        }
        InsertBefore(entry, m_pHead);
        return;
    }
    if (prev != m_pTail && prev->m_pNext == nullptr) {
        Append(entry);
        return;
    }
    priNoteAdded(entry);
    m_bVisibleCurrent = false;
    entry->m_pPrev = prev;
    entry->m_pNext = prev->m_pNext;
    if (prev->m_pNext != nullptr)
        prev->m_pNext->m_pPrev = entry;
    else
        m_pTail = entry;
    prev->m_pNext = entry;
}

void FImageFileList::priUnlink(FImageFileListEntry* entry)
{
    m_bVisibleCurrent = false;
    if (entry->m_pPrev != nullptr)
        entry->m_pPrev->m_pNext = entry->m_pNext;
    else if (m_pHead == entry)
        m_pHead = entry->m_pNext;
    if (entry->m_pNext != nullptr)
        entry->m_pNext->m_pPrev = entry->m_pPrev;
    else if (m_pTail == entry)
        m_pTail = entry->m_pPrev;
    entry->m_pPrev = entry->m_pNext = nullptr;
}

void FImageFileList::Remove(FImageFileListEntry* entry)
{
    if (entry == nullptr)
        return;
    priDropRequestsOf(entry);
    if (m_pBatchEntry == entry)
        m_pBatchEntry = entry->m_pNext;
    // A change still out for it is answered without it.
    if (m_batchChange.entry == entry)
        m_batchChange.entry = nullptr;
    priUnlink(entry);
    delete entry;
    ++m_uRemovals;
    Refilter();
}

void FImageFileList::Clear()
{
    // A dropped read's reader may still be waiting for the engine: it is told to stop and
    // left to end, its entries freed with the cleared ones.
    if (m_pRead) {
        m_pRead->Drop();
        m_retiredReads.push_back(std::move(m_pRead));
    }
    priResetBatch();
    m_batchChange.entry = nullptr;
    // A change not yet written is not made; one written ends, and any lock it lifted comes back.
    if (m_uBatchTicket != 0)
        if (FWorkLanes* lanes = PeekWorkLanes())
            lanes->Cancel(FWorkLanes::Key{this, kBatchLane});
    m_owed = OwedThumbnails{};
    for (ThumbnailRequest* node = m_pFirstRequest; node != nullptr;) {
        ThumbnailRequest* next = node->m_pNext;
        if (node->m_pEntry != nullptr)
            priDetachRequest(node);
        node = next;
    }
    // Ten thousand entries take longer to free than a tick may last: they go on later ticks,
    // but the thumbnails of those shown go back to the cache now.
    priReleaseShownThumbnails();
    if (m_pTail != nullptr) {
        m_pTail->m_pNext = m_pCleared;
        m_pCleared = m_pHead;
    }
    m_pHead = m_pTail = nullptr;
    m_bVisibleCurrent = false;
    ++m_uRemovals;
    Refilter();
}

void FImageFileList::priFreeCleared(std::chrono::microseconds budget)
{
    // The largest budget means all of them (and would overflow the clock).
    const bool all = budget == std::chrono::microseconds::max();
    const auto end = std::chrono::steady_clock::now() + (all ? std::chrono::microseconds(0) : budget);
    int n = 0;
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
            return;
        read = m_retiredReads.erase(read);
    }
    while (m_pCleared != nullptr) {
        if (!all && ++n % 16 == 0 && std::chrono::steady_clock::now() >= end)
            return;
        FImageFileListEntry* next = m_pCleared->m_pNext;
        delete m_pCleared;
        m_pCleared = next;
    }
}

bool FImageFileList::Add(FImageFileListEntry* entry)
{
    if (entry == nullptr)
        return false;
    Append(entry);
    SetSort(m_nSortMethod, m_bReverse);
    return true;
}

void FImageFileList::AddCopies(const FImageFileListEntry* first)
{
    // One sort at the end: sorting after every copy would cost the square of the count.
    for (const FImageFileListEntry* e = first; e != nullptr; e = e->m_pNext)
        Append(new FImageFileListEntry(*e));
    SetSort(m_nSortMethod, m_bReverse);
}

bool FImageFileList::HoldsFolderOf(const FWideString& fileURL) const
{
    std::vector<FWideString> parts;
    SplitURL(fileURL, parts);
    if (parts.size() < 2)
        return false;
    parts.pop_back();
    FWideString folder;
    JoinURL(parts, folder, true);
    return folder == m_usFolderURL;
}

FImageFileListEntry* FImageFileList::AddFile(FIPEngineService* engine, const FWideString& fileURL)
{
    if (FindByURL(fileURL) != nullptr || !HoldsFolderOf(fileURL))
        return nullptr;
    auto entry = std::make_unique<FImageFileListEntry>();
    if (entry->SetURL(fileURL))
        return nullptr;
    if (!entry->LoadPropsAndThumbnail(engine, m_nThumbWidth, m_nThumbWidth))
        return nullptr;
    FImageFileListEntry* placed = entry.release();
    InsertSorted(placed);
    Refilter();
    return placed;
}

void FImageFileList::StoreSortMethod(int method)
{
    if (method == m_nSortMethod)
        return;
    m_nSortMethod = method;
    Refilter();
}

void FImageFileList::StoreReverseSort(bool reverse)
{
    if (reverse == m_bReverse)
        return;
    m_bReverse = reverse;
    Refilter();
}

void FImageFileList::SetFilterMethod(int method)
{
    if (method == m_nFilterMethod)
        return;
    m_nFilterMethod = method;
    Refilter();
}

void FImageFileList::SetBriOnly(bool rawOnly)
{
    if (rawOnly == m_bRawOnly)
        return;
    m_bRawOnly = rawOnly;
    Refilter();
}

bool FImageFileList::priPasses(const FImageFileListEntry* e) const
{
    return Passes(e, m_nFilterMethod, m_bRawOnly);
}

bool FImageFileList::Passes(const FImageFileListEntry* e, int filterMethod, bool rawOnly)
{
    if (!e->m_bRaw && rawOnly)
        return false;
    switch (filterMethod) {
    case 1:
        return true;
    case 2:
        return e->m_bMarked;
    case 3:
        return !e->m_bMarked;
    case 4:
        return e->m_bLocked;
    case 5:
        return !e->m_bLocked;
    default:
        return false;
    }
}

namespace
{

void CountEntry(const FImageFileListEntry* e, ImageCount (&counts)[kCountKinds])
{
    const bool counted[kCountKinds] = {
        true, false, e->m_bMarked, e->m_bLocked, e->m_bTransferred, e->m_bSelected, e->m_bRaw};
    for (int i = 0; i < kCountKinds; ++i) {
        if (i == kCountVisible || !counted[i])
            continue;
        counts[i].m_nCount++;
        counts[i].m_nBytes += e->m_nFileSize;
    }
}

} // namespace

void FImageFileList::FilterChain(FImageFileListEntry* head, int filterMethod, bool rawOnly,
                                 ImageCount (&counts)[kCountKinds],
                                 std::vector<FImageFileListEntry*>* visible, const FShownRange* shown,
                                 std::vector<FImageFileListEntry*>* owedShown)
{
    if (visible != nullptr)
        visible->clear();
    for (ImageCount& count : counts)
        count = ImageCount{};
    const bool known = filterMethod >= 1 && filterMethod <= 5;
    for (FImageFileListEntry* e = head; e != nullptr; e = e->m_pNext) {
        if (!e->m_bRaw && rawOnly) {
            e->m_bVisible = false;
            e->m_nVisibleIndex = -1;
        } else if (known) {
            if (Passes(e, filterMethod, rawOnly)) {
                e->m_bVisible = true;
                e->m_nVisibleIndex = counts[kCountVisible].m_nCount;
                counts[kCountVisible].m_nCount++;
                counts[kCountVisible].m_nBytes += e->m_nFileSize;
            } else {
                e->m_bVisible = false;
                e->m_nVisibleIndex = -1;
            }
        }
        CountEntry(e, counts);
        if (visible != nullptr && e->m_bVisible)
            visible->push_back(e);
        if (shown != nullptr) {
            if (e->m_bVisible && shown->Holds(e->m_nVisibleIndex)) {
                if (e->m_bThumbnailOwed && owedShown != nullptr)
                    owedShown->push_back(e);
            } else if (e->m_pThumbnail != nullptr) {
                e->ReleaseThumbnail();
                e->m_bThumbnailOwed = true;
            }
        }
    }
    for (FImageFileListEntry* e = head; e != nullptr; e = e->m_pNext)
        e->m_nVisibleCount = counts[kCountVisible].m_nCount;
}

void FImageFileList::DeselectHidden()
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (!e->m_bVisible)
            e->m_bSelected = false;
    Refilter();
}

FImageFileListEntry* FImageFileList::FindByURL(const FWideString& url) const
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (EqualsNoCase(e->m_usURL, url))
            return e;
    return nullptr;
}

bool FImageFileList::SelectByURL(const FWideString& url, bool select)
{
    FImageFileListEntry* e = FindByURL(url);
    if (e == nullptr)
        return false;
    e->m_bSelected = select;
    return true;
}

namespace
{

// A URL as FindByURL compares it: ASCII letters in one case.
std::u16string FoldedURL(const FWideString& url)
{
    std::u16string key(url.GetBuffer(), static_cast<size_t>(url.GetLength()));
    for (char16_t& unit : key)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - (u'a' - u'A'));
    return key;
}

} // namespace

void FImageFileList::SelectByURLs(const std::vector<FWideString>& urls, bool select)
{
    // A few are looked for one by one; thousands (a whole folder selected) would walk the
    // list once each.
    constexpr size_t kLookedForAlone = 8;
    if (urls.size() <= kLookedForAlone) {
        for (const FWideString& url : urls)
            SelectByURL(url, select);
        return;
    }
    std::unordered_map<std::u16string, FImageFileListEntry*> listed;
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        listed.emplace(FoldedURL(e->m_usURL), e);
    for (const FWideString& url : urls) {
        const auto found = listed.find(FoldedURL(url));
        if (found != listed.end())
            found->second->m_bSelected = select;
    }
}

FImageFileListEntry* FImageFileList::MarkUnreadable(const FUnreadableImage& image)
{
    FImageFileListEntry* e = FindByURL(image.url);
    if (e != nullptr)
        e->m_usUnreadable = image.reason;
    return e;
}

FImageFileListEntry* FImageFileList::FirstSelected() const
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected)
            return e;
    return nullptr;
}

FImageFileListEntry* FImageFileList::FirstVisible() const
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bVisible)
            return e;
    return nullptr;
}

FImageFileListEntry* FImageFileList::FirstSelectedRaw() const
{
    for (FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected && e->m_bRaw)
            return e;
    return nullptr;
}

FImageFileListEntry* FImageFileList::FirstRawSelectedOf(const FImageFileListEntry* entry) const
{
    if (entry == nullptr)
        return nullptr;
    for (FImageFileListEntry* e = entry->m_pNext; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected && e->m_bRaw)
            return e;
    return nullptr;
}

bool FImageFileList::AnyMatching(int flags) const
{
    bool found = false;
    AnyMatching(&flags, &found, 1);
    return found;
}

// The window asks several of these at once: one walk, one mask an entry, no branches per bit.
void FImageFileList::AnyMatching(const int* flags, bool* found, size_t count, int* selected) const
{
    size_t left = count;
    for (size_t i = 0; i < count; ++i)
        found[i] = false;
    if (selected != nullptr)
        *selected = 0;
    const auto bit = [](bool yes, int set) { return yes ? set : set << 1; };
    // A count needs the whole list; the answers alone end the walk once all are in.
    for (const FImageFileListEntry* e = m_pHead; e != nullptr && (left > 0 || selected != nullptr);
         e = e->m_pNext) {
        if (selected != nullptr)
            *selected += e->m_bSelected ? 1 : 0;
        const int mask = bit(e->m_bSelected, kMatchSelected) | bit(e->m_bRaw, kMatchRaw) |
                         bit(e->m_bCamera, kMatchCamera) | bit(e->m_bTransferred, kMatchTransferred) |
                         bit(e->m_bMarked, kMatchMarked) | bit(e->m_bLocked, kMatchLocked) |
                         bit(e->m_bVisible, kMatchVisible);
        for (size_t i = 0; i < count; ++i) {
            const int wanted = flags[i] & 0x3FFF;
            if (!found[i] && (mask & wanted) == wanted) {
                found[i] = true;
                --left;
            }
        }
    }
}

int FImageFileList::GetCount() const
{
    int n = 0;
    for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        ++n;
    return n;
}

int FImageFileList::GetSelectedCount() const
{
    int n = 0;
    for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        n += e->m_bSelected ? 1 : 0;
    return n;
}

bool FImageFileList::AllSelectedRawMarked() const
{
    for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected && e->m_bRaw && !e->m_bMarked)
            return false;
    return true;
}

bool FImageFileList::AllSelectedLocked() const
{
    for (const FImageFileListEntry* e = m_pHead; e != nullptr; e = e->m_pNext)
        if (e->m_bSelected && !e->m_bLocked)
            return false;
    return true;
}

int FImageFileList::ForEach(void* context, int (*callback)(void*, FImageFileListEntry*))
{
    int result = 0;
    for (FImageFileListEntry* e = m_pHead; e != nullptr;) {
        FImageFileListEntry* next = e->m_pNext;
        result = callback(context, e);
        e = next;
    }
    return result;
}

FImageFileListEntry* FImageFileList::GetPrevVisible(const FImageFileListEntry* entry) const
{
    const FImageFileListEntry* own = entry != nullptr ? FindByURL(entry->m_usURL) : nullptr;
    if (own == nullptr)
        return nullptr;
    for (FImageFileListEntry* e = own->m_pPrev; e != nullptr; e = e->m_pPrev)
        if (priPasses(e))
            return e;
    return nullptr;
}

FImageFileListEntry* FImageFileList::GetNextVisible(const FImageFileListEntry* entry) const
{
    const FImageFileListEntry* own = entry != nullptr ? FindByURL(entry->m_usURL) : nullptr;
    if (own == nullptr)
        return nullptr;
    for (FImageFileListEntry* e = own->m_pNext; e != nullptr; e = e->m_pNext)
        if (priPasses(e))
            return e;
    return nullptr;
}

FWideString ByteSizeInParentheses(int64_t bytes)
{
    FWideString text("(");
    text += LocalByteSize(bytes);
    text += ")";
    return text;
}
