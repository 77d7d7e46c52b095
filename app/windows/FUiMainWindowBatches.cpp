// The main window's batches: turning, marking, locking, deleting and white-balancing the
// selected images, each file's write a job of its own.

#include "FUiMainWindow.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIPEngineService.h"
#include "FIPJob.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "StorageClassRegistry.h"

namespace
{

// A URL's last part as the user knows it, unescaped.
FWideString LastNameOf(const FWideString& url)
{
    std::vector<FWideString> parts;
    FWideString name;
    if (SplitURL(url, parts) && !parts.empty())
        UnescapeURLChars(parts.back(), name);
    return name;
}

// The names of a file's illuminants, as the engine lists them.
std::vector<FWideString> IlluminantNames(const FPropList* props)
{
    std::vector<FWideString> names;
    if (!props)
        return names;
    for (FPropPair* pair = props->GetFirstProp(); pair; pair = pair->GetNext())
        names.push_back(pair->GetName());
    for (FPropList* item = props->GetFirstChild(); item; item = item->GetNext())
        names.push_back(item->GetName());
    return names;
}

} // namespace

// A download that deletes what it copied tells of each file gone, a thousand a minute: the
// list lets go of each at once, and the view and the counts hear of them together.
void FUiMainWindow::priDeleting(const FWideString& url)
{
    FImageFileListEntry* entry = m_ImageFileList.FindByURL(url);
    if (!entry) {
        // The file may be in the list under another name: a stand-in camera's card is a folder
        // of this computer, and may be shown as that folder.
        priDropIfGone(url);
        return;
    }
    priTakeOut(entry);
}

void FUiMainWindow::priTakeOut(FImageFileListEntry* entry)
{
    m_goneFromView.push_back(entry->m_usURL);
    m_ImageFileList.Remove(entry);
}

void FUiMainWindow::priTellGone(int elapsedMs)
{
    m_nSinceGoneToldMs = std::min(m_nSinceGoneToldMs + std::max(elapsedMs, 0), kGoneToldGapMs);
    if (m_goneFromView.empty() || m_nSinceGoneToldMs < kGoneToldGapMs)
        return;
    m_nSinceGoneToldMs = 0;
    std::vector<FWideString> urls = std::exchange(m_goneFromView, {});
    priFire(ON_REMOVE_THUMBNAILS, &urls);
    priUpdateState();
    priFire(ON_NEW_VISIBLE_LIST);
}

// The list's files of the same name as the one gone are asked about on a storage worker, and
// leave the list when they are gone too. A camera's are not asked: one that does not answer
// would make them look gone.
void FUiMainWindow::priDropIfGone(const FWideString& url)
{
    // A list still being read shows what is there once it is read.
    if (m_ImageFileList.IsReading())
        return;
    const FWideString name = LastNameOf(url);
    auto urls = std::make_shared<std::vector<FWideString>>();
    for (const FImageFileListEntry* e = m_ImageFileList.m_pHead; e; e = e->m_pNext) {
        if (!IsCameraURL(e->m_usURL) && LastNameOf(e->m_usURL) == name)
            urls->push_back(e->m_usURL);
    }
    if (name.IsEmpty() || urls->empty())
        return;
    auto gone = std::make_shared<std::vector<FWideString>>();
    FFileJobs::Call(
        FWorkLanes::Key{this, kGoneLane}, urls->front(),
        [urls, gone] {
            for (const FWideString& candidate : *urls) {
                bool isFolder = false;
                try {
                    if (!ExistsURL(candidate, isFolder))
                        gone->push_back(candidate);
                } catch (const FException&) {
                }
            }
            return true;
        },
        [this, gone](const FWorkOutcome& outcome, bool) {
            if (!outcome.IsDone())
                return;
            for (const FWideString& candidate : *gone) {
                if (FImageFileListEntry* entry = m_ImageFileList.FindByURL(candidate))
                    priTakeOut(entry);
            }
        });
}

bool FUiMainWindow::priReply2All(const FWideString& name)
{
    for (FImageFileListEntry* entry = m_ImageFileList.FirstSelectedRaw(); entry;
         entry = m_ImageFileList.FirstRawSelectedOf(entry))
        if (!priReply2(entry, name))
            return false;
    return true;
}

bool FUiMainWindow::priWhiteBalancePressed()
{
    if (m_ImageFileList.IsBatchRunning())
        return false;
    FImageFileListEntry* entry = m_ImageFileList.FirstSelectedRaw();
    return !entry || priAskIlluminants(entry);
}

void FUiMainWindow::priRotate(bool clockwise)
{
    if (m_ImageFileList.IsBatchRunning())
        return;
    m_bUpdateImages = true;
    m_ImageFileList.RotateSelected(m_engine.Get(), clockwise, this, priRotateAllowed, this,
                                   priPerImageRefresh);
}

void FUiMainWindow::priMark()
{
    FImageFileList& list = m_ImageFileList;
    if (list.IsBatchRunning())
        return;
    const bool mark = !list.AllSelectedRawMarked();
    m_bUpdateImages = true;
    list.MarkSelected(m_engine.Get(), mark, this, priPerImageRefresh);
    priFire(mark ? ON_SET_MENU_UNMARK : ON_SET_MENU_MARK);
}

void FUiMainWindow::priLock()
{
    FImageFileList& list = m_ImageFileList;
    if (list.IsBatchRunning())
        return;
    const bool lock = !list.AllSelectedLocked();
    m_bUpdateImages = true;
    list.LockSelected(lock, this, priPerImageRefresh);
    priFire(lock ? ON_SET_MENU_UNLOCK : ON_SET_MENU_LOCK);
}

void FUiMainWindow::priDeletePressed()
{
    FImageFileList& list = m_ImageFileList;
    if (list.IsBatchRunning())
        return;
    priFire(ON_SET_REPLY, static_cast<FIUiRelay*>(this));
    int text = 0;
    if (list.GetSelectedCount() != 1)
        text = list.AnyMatching(kMatchSelected | kMatchLocked) ? 2 : 1;
    priFireInt(ON_SET_DELETE_TEXT, text);
}

void FUiMainWindow::priDeleteReply(const FWideString& reply)
{
    if (reply == "Delete" && !m_ImageFileList.IsBatchRunning()) {
        m_nDeletesAsked = 0;
        m_undeleted.clear();
        m_ImageFileList.DeleteSelected(this, priDeletedFile, this, priAfterDelete);
    }
}

bool FUiMainWindow::priPerImageRefresh(void* context, FImageFileListEntry* entry)
{
    auto* self = static_cast<FUiMainWindow*>(context);
    if (entry) {
        self->priFire(ON_NEW_THUMBNAIL, entry);
        if (self->m_bUpdateImages)
            self->priFire(ON_UPDATE_IMAGE, entry);
    }
    self->priUpdateState();
    self->priFire(ON_NEW_VISIBLE_LIST);
    return true;
}

bool FUiMainWindow::priRotateAllowed(void* context, FImageFileListEntry* entry)
{
    ImageChangeQuery query;
    query.m_usURL = entry->m_usURL;
    static_cast<FUiMainWindow*>(context)->priFire(ON_IS_ROTATE_ALLOWED, &query);
    return query.m_bAllowed;
}

// Asked before the file is touched: the image leaves the views only once its file is gone.
bool FUiMainWindow::priDeletedFile(void* context, FImageFileListEntry* entry)
{
    auto* self = static_cast<FUiMainWindow*>(context);
    ++self->m_nDeletesAsked;
    // An image the progress window is still to save stays, and is told of with the others.
    if (!priRotateAllowed(context, entry)) {
        self->m_undeleted.push_back(entry->m_usURL);
        return false;
    }
    self->m_usDeletingURL = entry->m_usURL;
    return true;
}

// The list answers with no entry for a file it deleted (and took out), and with the entry
// of one whose file stayed.
bool FUiMainWindow::priAfterDelete(void* context, FImageFileListEntry* kept)
{
    auto* self = static_cast<FUiMainWindow*>(context);
    FWideString url = std::exchange(self->m_usDeletingURL, FWideString());
    if (kept) {
        self->m_undeleted.push_back(kept->m_usURL);
    } else if (!url.IsEmpty()) {
        FImageFileListEntry gone;
        gone.m_usURL = url;
        self->priFire(ON_REMOVE_THUMBNAIL, &gone);
        self->priFire(ON_DELETING_IMAGE, &url);
    }
    self->m_ImageFileList.Refilter();
    self->priUpdateState();
    self->priFire(ON_NEW_VISIBLE_LIST);
    return true;
}

// The chooser opens once the engine has listed the file's illuminants.
bool FUiMainWindow::priAskIlluminants(FImageFileListEntry* entry)
{
    FIPEngineService* service = m_engine.Get();
    if (!service)
        return false;
    FIPJob job;
    job.kind = kReqIlluminants;
    job.file = entry->m_usURL;
    const FWideString url = entry->m_usURL;
    service->Submit(FIPEngineService::Key{this, kIlluminantsLane}, std::move(job),
                    [this, url](FIPJobResult& result) { priIlluminantsArrived(url, result); });
    return true;
}

void FUiMainWindow::priIlluminantsArrived(const FWideString& url, FIPJobResult& result)
{
    FImageFileListEntry* entry = m_ImageFileList.FindByURL(url);
    if (!result.Completed() || !entry)
        return;
    std::vector<FWideString> names = IlluminantNames(result.props.get());
    priFire(ON_SHOW_WHITEBAL_DLG);
    FWideString fileName =
        m_ImageFileList.FirstRawSelectedOf(entry) ? FWideString("> 1") : entry->m_usFileName;
    priFireText(ON_SET_WHITEBAL_FILENAME, fileName);
    priFire(ON_SET_WHITEBAL_REPLY, static_cast<FIUiRelay*>(this));
    priFire(ON_SET_WHITEBAL, &names);
    priFireText(ON_SET_WHITEBAL_NAME, entry->m_usWhiteBalance);
}

uintptr_t FUiMainWindow::priFileLane(const FWideString& url)
{
    auto [slot, added] = m_fileLanes.try_emplace(url, m_uNextLane);
    if (added)
        ++m_uNextLane;
    return slot->second;
}

bool FUiMainWindow::priReply2(FImageFileListEntry* entry, const FWideString& name)
{
    FIPEngineService* service = m_engine.Get();
    if (!service)
        return false;
    FWideString value = name;
    if (name == "Original") {
        // A file without a recorded original has a blank one; writing that blank into
        // the header would lose the setting, so it falls back to automatic.
        value = entry->m_usOrigWhiteBalance;
        bool blank = true;
        for (int i = 0; i < value.GetLength(); ++i)
            blank = blank && value.GetBuffer()[i] == u' ';
        if (blank)
            value = FWideString("Auto");
    }
    const FWideString url = entry->m_usURL;
    // A locked file is unlocked for the write by the write's own job, which puts the lock back;
    // a newer choice for the same file replaces one not yet gone to the engine.
    ++m_writes[url];
    FFileJobs::WriteHeader(
        FWorkLanes::Key{this, priFileLane(url)}, service, url, FIPJob::Modify(url, "WB_DESC", value),
        [this, url](FFileJobs::HeaderWrite& write) { priWriteEnded(url, write); }, FLanePolicy::kNewestWins);
    return true;
}

bool FUiMainWindow::HasWritesOut() const
{
    return !m_writes.empty();
}

void FUiMainWindow::priWriteEnded(const FWideString& url, FFileJobs::HeaderWrite& write)
{
    if (write.end == FWorkEnd::kDone && write.write.end == FIPJobEnd::kDone &&
        write.write.state != kCompleted)
        DebugTrace("FUiMainWindow: the white balance of '%s' was not written (%d)\n", url.GetNarrow(),
                   write.write.error);
    auto found = m_writes.find(url);
    if (found == m_writes.end() || --found->second > 0)
        return;
    m_writes.erase(found);
    // Read back once the last write is in and the lock is back, so the file's own facts show it.
    FFileJobs::Read(FWorkLanes::Key{this, priFileLane(url)}, m_engine.Get(), url, {},
                    [this, url](FFileJobs::FileRead& read) { priWrittenFileRead(url, read); });
}

// The file's texts as written; the views follow.
void FUiMainWindow::priWrittenFileRead(const FWideString& url, FFileJobs::FileRead& read)
{
    FImageFileListEntry* entry = m_ImageFileList.FindByURL(url);
    if (!entry || !read.ApplyTo(*entry))
        return;
    priFire(ON_UPDATE_IMAGE, entry);
    priFire(ON_UPDATE_IMAGE_INFO, entry);
}

void FUiMainWindow::priUpdateImage(FImageFileListEntry* given)
{
    // The list keeps URLs escaped, so the lookup uses the URL as stored: undoing the
    // escapes would miss names with '%', '#' or quotes and add a twin entry.
    const FWideString url = given->m_usURL;
    if (!m_ImageFileList.FindByURL(url) && !m_ImageFileList.HoldsFolderOf(url))
        return;
    FFileJobs::ReadAsk ask;
    ask.thumbWidth = ask.thumbHeight = m_nThumbnailSize;
    ask.policy = FLanePolicy::kNewestWins;
    FFileJobs::Read(FWorkLanes::Key{this, priFileLane(url) | kUpdateLaneBit}, m_engine.Get(), url, ask,
                    [this, url](FFileJobs::FileRead& read) { priUpdatedFileRead(url, read); });
}

// A file changed or written elsewhere, as read again: the list and the views change.
void FUiMainWindow::priUpdatedFileRead(const FWideString& url, FFileJobs::FileRead& read)
{
    // A newer update of the file took this one's place.
    if (read.end != FWorkEnd::kDone)
        return;
    FImageFileListEntry* entry = m_ImageFileList.FindByURL(url);
    std::unique_ptr<FImageFileListEntry> added;
    if (!entry) {
        added = std::make_unique<FImageFileListEntry>();
        if (added->SetURL(url))
            return;
        entry = added.get();
    }
    if (!read.ApplyTo(*entry)) {
        DebugTrace("FUiMainWindow: '%s' is gone and was not read again (%s)\n", url.GetNarrow(),
                   read.props.state == kError ? read.props.errorText.GetNarrow() : "it cannot be opened");
        return;
    }
    entry->m_nThumbReqWidth = m_nThumbnailSize;
    entry->m_nThumbReqHeight = m_nThumbnailSize;
    const bool thumbnail = m_nThumbnailSize >= 1 && read.TakeThumbnailInto(*entry);
    if (!added) {
        priShowUpdated(entry);
        return;
    }
    // As before, a new file that gives no thumbnail is not listed.
    if (thumbnail && !m_ImageFileList.FindByURL(url) && m_ImageFileList.HoldsFolderOf(url))
        priShowAdded(*added);
}

void FUiMainWindow::priShowUpdated(FImageFileListEntry* entry)
{
    FImageFileList& list = m_ImageFileList;
    list.Refilter();
    priUpdateState();
    if (entry->m_bVisible) {
        priFire(ON_NEW_THUMBNAIL, entry);
    } else {
        priFire(ON_REMOVE_THUMBNAIL, entry);
        entry->m_bSelected = false;
        list.Refilter();
        priUpdateState();
    }
    priFire(ON_NEW_VISIBLE_LIST);
}

void FUiMainWindow::priShowAdded(const FImageFileListEntry& added)
{
    FImageFileList& list = m_ImageFileList;
    auto* placed = new FImageFileListEntry(added);
    list.InsertSorted(placed);
    list.Refilter();
    if (!placed->m_bVisible)
        return;
    priFire(ON_NEW_THUMBNAIL, placed);
    m_bUpdateImages = false;
    // The entries after it moved one place on: the view takes them all in one message.
    priFire(ON_NEW_THUMBNAIL_LIST, &list);
    priUpdateState();
    priFire(ON_NEW_VISIBLE_LIST);
}

// Changes a batch could not write into their files are told once, when the batch ends.
void FUiMainWindow::priTellUnwritten()
{
    priTellUndeleted();
    const std::vector<FWideString> unwritten = m_ImageFileList.TakeUnwrittenChanges();
    if (unwritten.empty())
        return;
    for (const FWideString& url : unwritten)
        DebugTrace("FUiMainWindow: the change to '%s' was not written\n", url.GetNarrow());
    priFire(ON_SHOW_CHANGES_NOT_WRITTEN);
}

// Whether the folder refuses changes is asked on a worker: the notice comes on a later pass.
void FUiMainWindow::priTellUndeleted()
{
    if (m_undeleted.empty())
        return;
    const int kept = static_cast<int>(m_undeleted.size());
    const int asked = m_nDeletesAsked;
    const FWideString url = m_undeleted.front();
    for (const FWideString& file : m_undeleted)
        DebugTrace("FUiMainWindow: '%s' was not deleted\n", file.GetNarrow());
    m_undeleted.clear();
    m_nDeletesAsked = 0;
    FFileJobs::Call(
        FWorkLanes::Key{this, kUndeletedLane}, url,
        [url] {
            FWideString name;
            FIFolder* folder = OpenFolderURL(url, name, false);
            if (!folder)
                return false;
            bool readOnly = false;
            try {
                readOnly = folder->IsReadOnly();
            } catch (...) {
                folder->Release();
                throw;
            }
            folder->Release();
            return readOnly;
        },
        [this, kept, asked](const FWorkOutcome& outcome, bool readOnly) {
            if (outcome.end == FWorkEnd::kStopped)
                return;
            // One image kept is told of in the singular, whether or not others went.
            const bool one = kept == 1;
            if (kept >= asked)
                priFire(one ? ON_NOT_DELETED_ONE : ON_NOT_DELETED_ALL);
            else
                priFire(one ? ON_NOT_DELETED_ONE_OF_SEVERAL : ON_NOT_DELETED_SOME);
            if (readOnly)
                priFire(one ? ON_NOT_DELETED_READ_ONLY_ONE : ON_NOT_DELETED_READ_ONLY);
            else
                priFire(one ? ON_NOT_DELETED_OTHER_ONE : ON_NOT_DELETED_OTHER);
        });
}
