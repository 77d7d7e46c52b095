// The raw container loader: image sections, camera data, header properties and
// the only loader that writes (the header's user-editable fields).

#include "BribHeaderEdits.h"
#include "FLoaderMailbox.h"

#include "FBribImageReader.h"
#include "FBribImageWriter.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FIPWorkerPool.h"
#include "FLargePageAllocator.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "ImagePropKeys.h"
#include "StorageClassRegistry.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr const char* kName = "BRIbLoader";

// Opening a container rolls back a header update that an earlier writer left unfinished;
// it must not take one that is still being written for such a leftover. Header writes
// and reader opens of the same file therefore never overlap, across all loaders.
class FHeaderLock
{
public:
    explicit FHeaderLock(const FWideString& url) : m_key(url.GetBuffer(), size_t(url.GetLength()))
    {
        {
            std::lock_guard<std::mutex> lock(Table().m_lock);
            FEntry& entry = Table().m_entries[m_key];
            ++entry.m_iUsers;
            m_pMutex = &entry.m_mutex;
        }
        m_pMutex->lock();
    }
    ~FHeaderLock()
    {
        m_pMutex->unlock();
        std::lock_guard<std::mutex> lock(Table().m_lock);
        auto found = Table().m_entries.find(m_key);
        if (--found->second.m_iUsers == 0)
            Table().m_entries.erase(found);
    }
    FHeaderLock(const FHeaderLock&) = delete;
    FHeaderLock& operator=(const FHeaderLock&) = delete;

private:
    struct FEntry {
        std::mutex m_mutex;
        int m_iUsers = 0;
    };
    struct FTable {
        std::mutex m_lock;
        std::map<std::u16string, FEntry> m_entries;
    };
    static FTable& Table()
    {
        static FTable table;
        return table;
    }

    std::u16string m_key;
    std::mutex* m_pMutex;
};

// Image kind code of a section's image type; 0 is never read.
int ImageKindOfSection(int imageType)
{
    switch (imageType) {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return kImageKindPreview;
    case 3:
        return 3;
    }
    return 0;
}

// What a file's header and section directory answer, kept while the file stays as it was:
// one thumbnail asks several of them of the same file, each once opening and parsing it.
// Only files that have settled are kept, so that a write always shows as a new identity.
class FHeaderAnswers
{
public:
    struct Image {
        int index;
        int reduction;
        int cols;
        int rows;
        int pixelType;
        int kind;
    };
    using Pairs = std::vector<std::pair<FWideString, FWideString>>;

    static FHeaderAnswers& Get()
    {
        static FHeaderAnswers answers;
        return answers;
    }

    // True when the request was answered from what the file answered before.
    bool Answer(FLoaderRequest& req, const FFileIdentity& identity)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Entry* entry = priFind(req.m_usFileURL, identity);
        if (entry == nullptr)
            return false;
        switch (req.m_eType) {
        case kLoaderImageCount:
            if (!entry->imageCount)
                return false;
            req.m_iArg = *entry->imageCount;
            break;
        case kLoaderUniqueID: {
            FPropList* list = req.GetList();
            if (entry->uniqueId.empty() || list == nullptr)
                return false;
            list->AddProp("UNIQUEID", entry->uniqueId.c_str());
            list->AddProp(propkey::kUniqueID, entry->uniqueId.c_str());
            break;
        }
        case kLoaderProperties: {
            FPropList* list = req.GetList();
            if (!entry->props || !IsEmpty(list))
                return false;
            for (const auto& [name, value] : *entry->props)
                list->AddProp(name, value);
            break;
        }
        case kLoaderImage: {
            const Image* image = priFindImage(*entry, int(req.m_iArg), req.m_iReduction);
            if (image == nullptr || req.m_pTarget != nullptr)
                return false;
            req.m_iColumns = image->cols;
            req.m_iRows = image->rows;
            req.m_iPixelType = image->pixelType;
            req.m_iImageKind = image->kind;
            break;
        }
        default:
            return false;
        }
        entry->lastUse = ++m_uses;
        req.m_Async.Complete();
        return true;
    }

    // Everything the file answers, read with its reader; a part that fails is left out,
    // and its request reads the file and reports the failure itself.
    void Keep(const FWideString& url, const FFileIdentity& identity, FBribImageReader& reader)
    {
        Entry entry;
        entry.identity = identity;
        entry.uniqueId = FormatBribUniqueID(reader.GetUniqueID());
        try {
            const int count = reader.GetImageCount();
            for (int index = 0; index < count; ++index) {
                for (int reduction = 0; reduction <= kMaxReduction; ++reduction) {
                    int dims[2] = {0, 0};
                    int pixelType = 0;
                    int imageType = 0;
                    reader.GetImageInfo(index, dims, pixelType, imageType, reduction);
                    entry.images.push_back(
                        {index, reduction, dims[0], dims[1], pixelType, ImageKindOfSection(imageType)});
                }
            }
            entry.imageCount = count;
        } catch (const FException&) {
            entry.images.clear();
        }
        try {
            FPropList list(nullptr, "props");
            reader.GetProperties(&list);
            AddBribHeaderProperties(reader, list);
            list.AddProp("UNIQUEID", entry.uniqueId.c_str());
            list.AddProp(propkey::kUniqueID, entry.uniqueId.c_str());
            if (list.GetFirstChild() == nullptr) {
                Pairs pairs;
                for (const FPropPair* p = list.GetFirstProp(); p != nullptr; p = p->GetNext())
                    pairs.emplace_back(p->GetName(), p->GetValue());
                entry.props = std::move(pairs);
            }
        } catch (const FException&) {
            entry.props.reset();
        }
        std::lock_guard<std::mutex> lock(m_lock);
        priStore(url, std::move(entry));
    }

    void Forget(const FWideString& url)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.erase(Key(url));
    }

    void ForgetAll()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
    }

    static bool IsEmpty(const FPropList* list)
    {
        return list != nullptr && list->GetFirstProp() == nullptr && list->GetFirstChild() == nullptr;
    }

private:
    // Enough for the files a folder's thumbnails are being made of, at a few kilobytes each
    // (the properties); the oldest used goes first.
    static constexpr size_t kMaxEntries = 1024;
    static constexpr int kMaxReduction = 3;

    struct Entry {
        FFileIdentity identity;
        uint64_t lastUse = 0;
        // Empty until read.
        std::string uniqueId;
        std::optional<int> imageCount;
        std::vector<Image> images;
        std::optional<Pairs> props;
    };

    static std::u16string Key(const FWideString& url)
    {
        return std::u16string(url.GetBuffer(), size_t(url.GetLength()));
    }

    static const Image* priFindImage(const Entry& entry, int index, int reduction)
    {
        for (const Image& image : entry.images)
            if (image.index == index && image.reduction == reduction)
                return &image;
        return nullptr;
    }

    Entry* priFind(const FWideString& url, const FFileIdentity& identity)
    {
        auto found = m_entries.find(Key(url));
        if (found == m_entries.end() || !found->second.identity.IsSameState(identity))
            return nullptr;
        return &found->second;
    }

    void priStore(const FWideString& url, Entry entry)
    {
        entry.lastUse = ++m_uses;
        m_entries[Key(url)] = std::move(entry);
        if (m_entries.size() > kMaxEntries) {
            auto oldest = m_entries.begin();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->second.lastUse < oldest->second.lastUse)
                    oldest = it;
            m_entries.erase(oldest);
        }
    }

    std::mutex m_lock;
    std::map<std::u16string, Entry> m_entries;
    uint64_t m_uses = 0;
};

// The identities looked at on this thread while a scope lives: a handful of files at most.
// Kept per thread, emptied when the scope ends, so that a pass allocates nothing. The header
// answers of the files that cannot vouch for their state (not settled, or a camera's, whose
// state nothing tells) are kept here for the pass alone: its questions rest on one look at
// such a file as well, where each one read and parsed it again, over a camera's link.
struct FIdentityMemo {
    struct Seen {
        FWideString url;
        bool known;
        FFileIdentity identity;
    };
    bool active = false;
    std::vector<Seen> seen;
    FHeaderAnswers pass;
};
thread_local FIdentityMemo t_identityMemo;

// The answers kept for this thread's pass; null outside a scope.
FHeaderAnswers* PassAnswers()
{
    return t_identityMemo.active ? &t_identityMemo.pass : nullptr;
}

bool LookAtIdentity(const FWideString& url, FFileIdentity& identity)
{
    FIdentityMemo& memo = t_identityMemo;
    if (!memo.active)
        return GetFileIdentityURL(url, identity);
    for (const FIdentityMemo::Seen& seen : memo.seen) {
        if (seen.url == url) {
            identity = seen.identity;
            return seen.known;
        }
    }
    const bool known = GetFileIdentityURL(url, identity);
    memo.seen.push_back({url, known, identity});
    return known;
}

// A file this thread wrote is looked at afresh.
void ForgetIdentity(const FWideString& url)
{
    std::erase_if(t_identityMemo.seen, [&url](const FIdentityMemo::Seen& seen) { return seen.url == url; });
    t_identityMemo.pass.Forget(url);
}

// The reader made while no header write of the file is under way.
std::unique_ptr<FBribImageReader> OpenReader(const FWideString& url)
{
    FHeaderLock lock(url);
    return std::make_unique<FBribImageReader>(url.GetBuffer());
}

bool IsBribFamily(const FException& e)
{
    return dynamic_cast<const FExceptionBribReader*>(&e) != nullptr;
}

bool IsCancelled(const FLoaderRequest& req)
{
    return req.m_Async.IsCancelRequested();
}

void Refuse(FLoaderRequest& req, const char* text)
{
    FailNamed(req.m_Async, kErrInvalid, kName, text);
}

void LoadImage(FBribImageReader& reader, FLoaderRequest& req)
{
    const int index = int(req.m_iArg);
    try {
        int dims[2] = {0, 0};
        int pixelType = 0;
        int imageType = 0;
        reader.GetImageInfo(index, dims, pixelType, imageType, req.m_iReduction);
        const int kind = ImageKindOfSection(imageType);
        req.m_iColumns = dims[0];
        req.m_iRows = dims[1];
        req.m_iPixelType = pixelType;
        req.m_iImageKind = kind;
        if (!req.m_pTarget) {
            req.m_Async.Complete();
            return;
        }
        // Completing unread would hand out uninitialised pixels as a loaded image.
        if (kind == 0) {
            Refuse(req, ":LoadImage - this image section cannot be read");
            return;
        }
        StartIPWorkerPool();
        // The decoder fills rows one by one: fresh pages are faulted in beforehand, on the pool.
        TouchFreshPages(req.m_pTarget->GetRowAddress(0));
        if (reader.GetImage(index, *req.m_pTarget, ProgressField(req.m_Async), CancelByte(req.m_Async),
                            req.m_iReduction)) {
            req.m_Async.Complete();
            return;
        }
        if (IsCancelled(req)) {
            req.m_Async.Cancel();
            return;
        }
        FailNamed(req.m_Async, kErrReaderFailed, kName, ":LoadImage - error while reading image data");
    } catch (const FExceptionJPEG& e) {
        // An embedded preview that would cost too much, or that is damaged: the file shows
        // as its icon until its developed image comes.
        DebugTrace("BRIbLoader: no preview of '%s': %s\n", req.m_usFileURL.GetNarrow(), e.GetMessage());
        throw;
    } catch (const FExceptionIndexOutOfRange&) {
        char text[64];
        std::snprintf(text, sizeof(text), ":LoadImage index %d", index);
        Refuse(req, text);
    }
}

void LoadCamfile(FBribImageReader& reader, FLoaderRequest& req)
{
    const int count = reader.GetCamfileCount();
    if (count == 0) {
        FailNamed(req.m_Async, kErrMissingImage, kName, ":LoadCamfile - no camfiles found in this file.");
        return;
    }
    const bool camb = req.m_eType == kLoaderCAMbCamfile;
    const int wanted = camb ? 1 : 0;
    for (int n = 0; n < count; ++n) {
        int size = 0;
        int kind = 0;
        reader.GetCamfileInfo(n, size, kind);
        req.m_iArg = size;
        if (kind != wanted)
            continue;
        req.m_iColumns = camb ? 2 : 1;
        void* buffer = req.GetBuffer();
        if (buffer) {
            const unsigned read = reader.ReadCamfile(n, buffer, unsigned(size), ProgressField(req.m_Async),
                                                     CancelByte(req.m_Async));
            if (read < unsigned(size)) {
                if (IsCancelled(req))
                    req.m_Async.Cancel();
                else
                    FailNamed(req.m_Async, kErrReaderFailed, kName, ":LoadCamfile - error reading camfile.");
                return;
            }
        }
        req.m_Async.Complete();
        return;
    }
    FailNamed(req.m_Async, kErrMissingImage, kName, ":LoadCamfile - no camfile of the requested type found.");
}

void GetUniqueID(FBribImageReader& reader, FLoaderRequest& req)
{
    FPropList* list = req.GetList();
    if (!list) {
        Refuse(req, ": Property list pointer is NULL");
        return;
    }
    const std::string id = FormatBribUniqueID(reader.GetUniqueID());
    list->AddProp("UNIQUEID", id.c_str());
    list->AddProp(propkey::kUniqueID, id.c_str());
    req.m_Async.Complete();
}

void GetProperties(FBribImageReader& reader, FLoaderRequest& req)
{
    FPropList* list = req.GetList();
    if (!list) {
        Refuse(req, ": Property list pointer is NULL");
        return;
    }
    reader.GetProperties(list);
    AddBribHeaderProperties(reader, *list);
    GetUniqueID(reader, req);
}

void ModifyProperties(FLoaderRequest& req)
{
    const FPropList* changes = req.GetList();
    if (!changes || !HasBribHeaderChanges(*changes)) {
        req.m_Async.Complete();
        return;
    }
    std::string failedItem;
    bool applied = false;
    {
        FHeaderLock lock(req.m_usFileURL);
        FBribImageWriter writer(req.m_usFileURL.GetBuffer(), nullptr, true);
        applied = ApplyBribHeaderChanges(writer, *changes, failedItem);
    }
    FHeaderAnswers::Get().Forget(req.m_usFileURL);
    ForgetIdentity(req.m_usFileURL);
    if (applied) {
        req.m_Async.Complete();
        return;
    }
    FWideString text("BRIbLoader::ModifyProperties: Error setting ");
    text += failedItem.c_str();
    text += " in file ";
    text += req.m_usFileURL;
    req.m_Async.Fail(kErrHeaderNotWritten, text);
}

// Requests answered from the header and directory alone.
bool IsHeaderAnswer(const FLoaderRequest& req)
{
    switch (req.m_eType) {
    case kLoaderImageCount:
    case kLoaderProperties:
    case kLoaderUniqueID:
        return true;
    case kLoaderImage:
        return req.m_pTarget == nullptr;
    default:
        return false;
    }
}

void HandleRequest(FLoaderRequest& req)
{
    StartRequest(req.m_Async);
    HandleGuarded(req, kName, &IsBribFamily, [&req] {
        // The writer opens the file itself: no reader may hold it meanwhile.
        if (req.m_eType == kLoaderModify) {
            ModifyProperties(req);
            return;
        }
        // Taken before the file is read: a change while it is read shows next time.
        FFileIdentity identity;
        const bool header = IsHeaderAnswer(req);
        const bool known = header && LookAtIdentity(req.m_usFileURL, identity);
        const bool answerable = known && identity.m_bSettled;
        if (!known)
            identity = FFileIdentity();
        FHeaderAnswers* const keeper = answerable ? &FHeaderAnswers::Get() : header ? PassAnswers() : nullptr;
        if (keeper != nullptr && keeper->Answer(req, identity))
            return;
        const std::unique_ptr<FBribImageReader> opened = OpenReader(req.m_usFileURL);
        FBribImageReader& reader = *opened;
        switch (req.m_eType) {
        case kLoaderImageCount:
            req.m_iArg = reader.GetImageCount();
            req.m_Async.Complete();
            break;
        case kLoaderImage:
            LoadImage(reader, req);
            break;
        case kLoaderCamfile:
        case kLoaderCAMbCamfile:
            LoadCamfile(reader, req);
            return;
        case kLoaderProperties:
            GetProperties(reader, req);
            break;
        case kLoaderUniqueID:
            GetUniqueID(reader, req);
            break;
        default:
            Refuse(req, ":HandleRequest - invalid request.");
            return;
        }
        if (keeper != nullptr && req.m_Async.GetState() == kCompleted) {
            try {
                keeper->Keep(req.m_usFileURL, identity, reader);
            } catch (...) {
                // Keeping is only a saving: the request has its answer.
            }
        }
    });
}

class BRIbLoader final : public TMailboxLoader<FIBRIbLoader>
{
public:
    BRIbLoader() : TMailboxLoader(kName, &HandleRequest) {}

    void Request(FLoaderRequest* req) override
    {
        Idle();
        switch (req->m_eType) {
        case kLoaderImage:
            if (req->m_pTarget) {
                m_mailbox.Post(*req);
                return;
            }
            HandleRequest(*req);
            return;
        case kLoaderCamfile:
        case kLoaderCAMbCamfile:
            m_mailbox.Post(*req);
            return;
        case kLoaderImageCount:
        case kLoaderProperties:
        case kLoaderModify:
        case kLoaderUniqueID:
            HandleRequest(*req);
            return;
        default:
            Refuse(*req, ":Request - invalid request.");
            return;
        }
    }

private:
    ~BRIbLoader() override = default;
};

} // namespace

FILoader* CreateBRIbLoader()
{
    return NewLoader<BRIbLoader>();
}

void ForgetRawHeaderAnswers()
{
    FHeaderAnswers::Get().ForgetAll();
}

FHeaderIdentityScope::FHeaderIdentityScope() : m_bOwner(!t_identityMemo.active)
{
    t_identityMemo.active = true;
}

FHeaderIdentityScope::~FHeaderIdentityScope()
{
    if (!m_bOwner)
        return;
    t_identityMemo.active = false;
    t_identityMemo.seen.clear();
    t_identityMemo.pass.ForgetAll();
}
