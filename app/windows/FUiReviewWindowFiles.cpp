// The review window's file operations: turn, mark, lock, delete and save, each a job on the
// window's lanes.

#include "FUiReviewWindow.h"

#include <utility>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIPEngineService.h"
#include "FIPJob.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FImageFileListEntry.h"
#include "FUiIpObject.h"
#include "StorageClassRegistry.h"
#include "StoredSettingProps.h"

namespace
{

// Only a file gone from its folder leaves the browser after its error; one that cannot be
// looked at (a camera that went away) stays.
bool IsGone(const FWideString& url)
{
    try {
        bool isFolder = false;
        return !ExistsURL(url, isFolder);
    } catch (const FException&) {
        return false;
    }
}

} // namespace

void FUiReviewWindow::priAskDelete()
{
    priFire("ON_SET_REPLY", static_cast<FIUiRelay*>(this));
    int four = 4;
    priFire("ON_SET_DELETE_TEXT", &four);
}

void FUiReviewWindow::priStoreSettingsCommand()
{
    const Image* image = priOpen();
    if (!image || !image->entry.m_bRaw || !image->autoReceived)
        return;
    priStoreSettingsInFile();
}

// ---------------------------------------------------------------- file commands

bool FUiReviewWindow::priAskChangeAllowed()
{
    ImageChangeQuery query{m_pImage->entry.m_usURL, true};
    priFire("ON_IS_ROTATE_ALLOWED", &query);
    return query.m_bAllowed;
}

void FUiReviewWindow::priFireUpdateImage(FImageFileListEntry* entry)
{
    m_bUpdatingItself = true;
    priFire("ON_UPDATE_IMAGE", entry);
    m_bUpdatingItself = false;
}

void FUiReviewWindow::priRotate(const FWideString& direction)
{
    const bool clockwise = direction == FWideString("+90");
    if (!clockwise && direction != FWideString("-90"))
        return;
    if (!priOpen() || !priAskChangeAllowed())
        return;
    priQueueChange(clockwise ? Change::kTurnRight : Change::kTurnLeft);
}

void FUiReviewWindow::priToggleMark()
{
    const Image* image = priOpen();
    if (!image || !image->entry.m_bRaw)
        return;
    priQueueChange(Change::kMark);
}

void FUiReviewWindow::priQueueChange(Change change)
{
    Image* image = priOpen();
    if (!image)
        return;
    // Bounds what a held key can pile up.
    constexpr size_t kMaxPendingChanges = 8;
    if (image->pendingChanges.size() < kMaxPendingChanges)
        image->pendingChanges.push_back(change);
    priSubmitChange();
}

// One press at a time: a press waits for the write before it, so that each mark toggles what
// the file holds and each turn adds to the last.
void FUiReviewWindow::priSubmitChange()
{
    // A press made while the image opens waits for its properties, the mark among them.
    Image* image = priOpen();
    if (!image || image->pendingChanges.empty() || m_bClosing || m_bLeaving || image->openTicket != 0 ||
        priWriting())
        return;
    const Change change = image->pendingChanges.front();
    image->pendingChanges.pop_front();
    switch (change) {
    case Change::kMark:
        priWriteChange("MARKBITS", image->entry.m_bMarked ? "0" : "1", false);
        return;
    case Change::kTurnRight:
        priWriteChange("ROTATION", "+90", true);
        return;
    case Change::kTurnLeft:
        priWriteChange("ROTATION", "-90", true);
        return;
    case Change::kLock:
        priStartLock();
        return;
    case Change::kDelete:
        priStartDelete();
        return;
    }
}

bool FUiReviewWindow::priWriting() const
{
    return m_uChangeTicket != 0 || m_uFileTicket != 0 || m_uStoreTicket != 0 || m_bStoreWanted ||
           m_uBalanceTicket != 0 || (m_pImage && m_pImage->wanted[kWhiteBalance]);
}

void FUiReviewWindow::priWriteChange(const char* name, const char* value, bool turn)
{
    FIPEngineService* service = m_engine.Get();
    if (!service) {
        DebugTrace("FUiReviewWindow: no engine to write %s\n", name);
        return;
    }
    // A locked raw file is read-only: the write's own job lifts the lock for it and puts it
    // back, wherever the window is by then.
    const FWideString url = m_pImage->entry.m_usURL;
    m_uChangeTicket = FFileJobs::WriteHeader(
        FWorkLanes::Key{this, kChangeLane}, service, url, FIPJob::Modify(url, name, FWideString(value)),
        [this, image = std::weak_ptr<Image>(m_pImage), url, turn,
         mark = FWideString(value) == FWideString("1")](FFileJobs::HeaderWrite& write) {
            m_uChangeTicket = 0;
            const bool written = write.end == FWorkEnd::kDone && write.write.Completed();
            if (!written)
                DebugTrace("FUiReviewWindow: change not written to '%s': error %d\n", url.GetNarrow(),
                           write.write.error);
            priShowChange(image, url, turn, mark, written,
                          write.end == FWorkEnd::kDone && write.write.end == FIPJobEnd::kDone);
        });
}

void FUiReviewWindow::priShowChange(const std::weak_ptr<Image>& image, const FWideString& url, bool turn,
                                    bool mark, bool written, bool done)
{
    // The image may have been left, or left and opened again: the answer belongs to the image
    // it was asked for only.
    const bool current = priIsOpen(image);
    if (!current && written && !m_bLeaving) {
        // The image was left, but the file changed: the others read it again; nothing of the
        // answer reaches the image on screen.
        FImageFileListEntry changed;
        changed.SetURL(url);
        priFireUpdateImage(&changed);
        return;
    }
    if (!current || !done)
        return;
    FImageFileListEntry& entry = m_pImage->entry;
    if (turn) {
        // The file is read again whether or not the turn was written, so that what is shown is
        // what the file holds.
        m_uChangeTicket = FFileJobs::Read(FWorkLanes::Key{this, kChangeLane}, m_engine.Get(), url, {},
                                          [this, image](FFileJobs::FileRead& read) {
                                              m_uChangeTicket = 0;
                                              priTurnedPropsArrived(image, read);
                                          });
        return;
    }
    if (written)
        entry.m_bMarked = mark;
    priFireBool("ON_IMAGE_MARKED_STATE", entry.m_bMarked);
    priFireUpdateImage(&entry);
    priFire(entry.m_bMarked ? "ON_SET_MENU_UNMARK" : "ON_SET_MENU_MARK");
}

void FUiReviewWindow::priTurnedPropsArrived(const std::weak_ptr<Image>& image, FFileJobs::FileRead& read)
{
    if (!priIsOpen(image) || read.end != FWorkEnd::kDone || read.props.end != FIPJobEnd::kDone)
        return;
    Image& open = *m_pImage;
    FImageFileListEntry& entry = open.entry;
    // Reading the file again does not make it a transferred one, or not one.
    const bool transferred = entry.m_bTransferred;
    if (!read.ApplyTo(entry))
        DebugTrace("FUiReviewWindow: properties of '%s' not read again\n", entry.m_usURL.GetNarrow());
    entry.m_bTransferred = transferred;
    priFireUpdateImage(&entry);
    open.width = entry.m_nCols;
    open.height = entry.m_nRows;
    priRequeueAfterChange();
}

void FUiReviewWindow::priToggleLock()
{
    if (!priOpen())
        return;
    priQueueChange(Change::kLock);
}

void FUiReviewWindow::priDelete()
{
    if (!priOpen() || !priAskChangeAllowed())
        return;
    priQueueChange(Change::kDelete);
}

void FUiReviewWindow::priStartFileCall(const FWideString& url, std::function<bool()> work,
                                       std::function<void(bool answer)> then)
{
    // What the user asked of the file is done even when the window goes first.
    m_uFileTicket = FFileJobs::Call(
        FWorkLanes::Key{this, kFileLane}, url, std::move(work),
        [this, then = std::move(then)](const FWorkOutcome&, bool answer) {
            m_uFileTicket = 0;
            then(answer);
        },
        true);
}

// Acts on the lock the user sees: a press waits behind a write that lifted it, until the
// write has put it back.
void FUiReviewWindow::priStartLock()
{
    const FImageFileListEntry& entry = m_pImage->entry;
    const FWideString url = entry.m_usURL;
    const bool locked = !entry.m_bLocked;
    const bool transferred = entry.m_bTransferred;
    priStartFileCall(
        url, [url, locked, transferred] { return FImageFileListEntry::SetLockOf(url, transferred, locked); },
        [this, image = std::weak_ptr<Image>(m_pImage), url, locked](bool applied) {
            priLockApplied(image, url, locked, applied);
        });
}

void FUiReviewWindow::priLockApplied(const std::weak_ptr<Image>& image, const FWideString& url, bool locked,
                                     bool applied)
{
    if (!applied)
        DebugTrace("FUiReviewWindow: lock of '%s' not changed\n", url.GetNarrow());
    if (!priIsOpen(image)) {
        // The image was left: the others still hear that its file changed.
        if (applied && !m_bLeaving) {
            FImageFileListEntry changed;
            changed.SetURL(url);
            changed.m_bLocked = locked;
            priFireUpdateImage(&changed);
        }
        return;
    }
    FImageFileListEntry& entry = m_pImage->entry;
    if (applied)
        entry.m_bLocked = locked;
    priFireBool("ON_IMAGE_LOCKED_STATE", entry.m_bLocked);
    priFireBool("ON_LOCKED_IMAGE", !entry.m_bLocked);
    priFireUpdateImage(&entry);
    priFire(entry.m_bLocked ? "ON_SET_MENU_UNLOCK" : "ON_SET_MENU_LOCK");
}

void FUiReviewWindow::priStartDelete()
{
    // The lock is the one the user sees, with no write lifting it now.
    if (m_pImage->entry.m_bLocked)
        return;
    const FWideString url = m_pImage->entry.m_usURL;
    priStartFileCall(
        url,
        [url] {
            FImageFileListEntry file;
            file.SetURL(url);
            return file.DeleteImage();
        },
        [this, image = std::weak_ptr<Image>(m_pImage), url](bool deleted) {
            priDeleted(image, url, deleted);
        });
}

void FUiReviewWindow::priDeleted(const std::weak_ptr<Image>& image, const FWideString& url, bool deleted)
{
    if (m_bLeaving)
        return;
    const bool current = priIsOpen(image);
    if (!deleted) {
        DebugTrace("FUiReviewWindow: '%s' was not deleted\n", url.GetNarrow());
        // The image stays; the user hears why nothing went.
        if (current)
            priFire("ON_DELETE_FAILED");
        return;
    }
    // A step taken meanwhile stands; otherwise the neighbour is found before the browser,
    // told below, drops the entry.
    FImageFileListEntry* neighbour = nullptr;
    if (current) {
        neighbour = priNeighbour(true);
        if (!neighbour)
            neighbour = priNeighbour(false);
    }
    // The browser drops its entry on this event, so it comes only for a file that is gone.
    FWideString copy = url;
    m_bDeleting = true;
    priFire("ON_DELETING_IMAGE", &copy);
    m_bDeleting = false;
    if (!current)
        return;
    if (neighbour)
        priSwitchTo(*neighbour);
    else
        priLeave();
}

void FUiReviewWindow::priErrorAcknowledged()
{
    // The notice acknowledges whenever it goes away; without an error there is nothing to
    // answer, and moving on would skip an image the user is looking at.
    if (!m_bErrorPending && !m_bNoCameraError)
        return;
    bool nothingLeft = true;
    if (m_pImage) {
        // On the way the user went, past the files already told to be damaged, so that a
        // notice never leads back to one.
        FImageFileListEntry* neighbour = priNeighbourOnward();
        priTellIfGone(m_pImage->entry.m_usURL);
        m_bErrorPending = false;
        nothingLeft = !neighbour;
        if (neighbour)
            priSwitchTo(*neighbour);
        else
            priLeave();
    }
    // A window left without an image to show closes rather than stay empty.
    if (m_bNoCameraError || nothingLeft)
        priFire("ON_CLOSE_WINDOW");
    m_bNoCameraError = false;
    m_bErrorPending = false;
}

void FUiReviewWindow::priTellIfGone(const FWideString& url)
{
    // Looked at on a worker: the browser hears of a file gone on a later pass.
    FFileJobs::Call(
        FWorkLanes::Key{this, kGoneLane}, url, [url] { return IsGone(url); },
        [this, url](const FWorkOutcome&, bool gone) {
            if (!gone || m_bLeaving)
                return;
            FWideString copy = url;
            priFire("ON_DELETING_IMAGE", &copy);
        });
}

void FUiReviewWindow::priDeletingImage(const FWideString& url)
{
    if (!m_pImage || url != m_pImage->entry.m_usURL)
        return;
    FImageFileListEntry* neighbour = priNeighbour(true);
    if (!neighbour)
        neighbour = priNeighbour(false);
    if (neighbour)
        priSwitchTo(*neighbour);
    else
        priLeave();
}

void FUiReviewWindow::priUpdateImage(const FImageFileListEntry& other)
{
    Image* image = priOpen();
    if (m_bUpdatingItself || !image || other.m_usURL != image->entry.m_usURL)
        return;
    FImageFileListEntry& entry = image->entry;
    if (other.m_bMarked != entry.m_bMarked) {
        entry.m_bMarked = other.m_bMarked;
        priFireBool("ON_IMAGE_MARKED_STATE", entry.m_bMarked);
    }
    if (other.m_bLocked != entry.m_bLocked) {
        entry.m_bLocked = other.m_bLocked;
        priFireBool("ON_IMAGE_LOCKED_STATE", entry.m_bLocked);
    }
    const ProcessingSettings settings = other.m_bRaw ? other.m_Settings : image->file;
    bool changed = false;
    if (!settings.AdjustmentsEqual(image->file)) {
        changed = true;
        image->file = settings;
        priFire("ON_SET_DEFAULT_SETTINGS", &image->file);
        if (m_nSettingMode == Q7FSettingMode) {
            priFire("ON_SEND_CUSTOM", &image->file);
            priEvaluatePermission();
        }
    }
    if (!changed && other.m_nRotation == entry.m_nRotation && other.m_nFileSize == entry.m_nFileSize &&
        other.m_usWhiteBalance == entry.m_usWhiteBalance &&
        other.m_usDigitizedTime == entry.m_usDigitizedTime &&
        other.m_usDigitizedDate == entry.m_usDigitizedDate)
        return;
    // The file is read again by the engine; the window goes on and takes the answer on a tick.
    FIPEngineService* service = m_engine.Get();
    if (!service)
        return;
    FFileJobs::ReadAsk ask;
    ask.policy = FLanePolicy::kNewestWins;
    // Asked for the image: forgotten with it.
    image->updateTicket =
        FFileJobs::Read(FWorkLanes::Key{image, Image::kUpdateRead}, service, entry.m_usURL, ask,
                        [this, image](FFileJobs::FileRead& read) { priUpdatedPropsArrived(*image, read); });
}

void FUiReviewWindow::priUpdatedPropsArrived(Image& image, FFileJobs::FileRead& read)
{
    if (read.end == FWorkEnd::kSuperseded)
        return;
    image.updateTicket = 0;
    if (m_bLeaving || image.IsClosed() || read.end != FWorkEnd::kDone || read.props.end != FIPJobEnd::kDone)
        return;
    FImageFileListEntry& entry = image.entry;
    // A file gone meanwhile fails in the jobs that follow, which tell the user.
    if (!read.ApplyTo(entry))
        DebugTrace("FUiReviewWindow: '%s' could not be opened again\n", entry.m_usURL.GetNarrow());
    image.width = entry.m_nCols;
    image.height = entry.m_nRows;
    if (entry.m_bRaw) {
        image.illuminantsReceived = false;
        if (!image.folderReadOnly)
            priFireBool("ON_GOT_WHITE_BALS", false);
        image.autoReceived = false;
        image.processedShown = false;
        priEvaluatePermission();
        priQueueOpening();
    } else {
        priQueuePreview();
    }
}

// ---------------------------------------------------------------- saving

void FUiReviewWindow::priSave()
{
    const Image* image = priOpen();
    if (!image)
        return;
    FUiSaveImageCmd command;
    command.m_usSrcURL = image->entry.m_usURL;
    command.m_nSettingMode = m_nSettingMode;
    command.m_Settings = priCurrentSettings();
    command.m_nWidth = image->width;
    command.m_nHeight = image->height;
    command.m_bRaw = image->entry.m_bRaw;
    priFire("ON_SHOW_SAVE_IMAGE_DLG");
    priFireBool("ON_CAN_SAVE_Q7F_SETINGS", CanStoreSettings());
    priFire("ON_SAVE_IMAGE", &command);
    FWideString customName;
    priFire("ON_GET_CUSTOM_SETTING", &customName);
    priFire("ON_SEND_CUSTOM_NAME", &customName);
}

void FUiReviewWindow::priSaveSettings()
{
    if (m_nSettingMode != AutoSettingMode && m_nSettingMode != CustomSettingMode &&
        m_nSettingMode != Q7FSettingMode)
        return;
    ProcessingSettings settings = priCurrentSettings();
    priFire("ON_SAVE_SETTINGS", &settings);
}

void FUiReviewWindow::priStoreSettingsInFile()
{
    FIPEngineService* service = m_engine.Get();
    if (!service || m_uStoreTicket != 0)
        return;
    if (m_uChangeTicket != 0 || m_uFileTicket != 0) {
        m_bStoreWanted = true;
        return;
    }
    // The image the user asked to store into, also when a step was taken since: leaving it
    // waits for the store.
    if (!m_pImage)
        return;
    FIPManagerRequest modify;
    modify.m_eKind = kReqModify;
    modify.m_usFileName = m_pImage->entry.m_usURL;
    SetStoredSettingProps(*modify.m_pImageProps, priCurrentSettings());
    const FWideString url = m_pImage->entry.m_usURL;
    // The store counts as out until its lock is back and its values are read again, so that the
    // window does not move on meanwhile.
    m_uStoreTicket = FFileJobs::WriteHeader(
        FWorkLanes::Key{this, kStoreLane}, service, url, JobOfRecord(modify),
        [this, image = std::weak_ptr<Image>(m_pImage), url](FFileJobs::HeaderWrite& write) {
            if (!write.write.Completed())
                DebugTrace("FUiReviewWindow: settings not stored in '%s': "
                           "error %d\n",
                           url.GetNarrow(), write.write.error);
            priReadStoredSettings(image);
        });
}

void FUiReviewWindow::priReadStoredSettings(const std::weak_ptr<Image>& image)
{
    m_uStoreTicket = 0;
    // While the window goes, its event targets may be gone already.
    const std::shared_ptr<Image> held = image.lock();
    if (m_bLeaving || !held)
        return;
    // The values as stored come back by a read, before the window moves on.
    m_uStoreTicket =
        FFileJobs::Read(FWorkLanes::Key{this, kStoreLane}, m_engine.Get(), held->entry.m_usURL, {},
                        [this, image](FFileJobs::FileRead& read) { priStoredPropsArrived(image, read); });
}

void FUiReviewWindow::priStoredPropsArrived(const std::weak_ptr<Image>& image, FFileJobs::FileRead& read)
{
    m_uStoreTicket = 0;
    const std::shared_ptr<Image> held = image.lock();
    if (m_bLeaving || !held || read.end != FWorkEnd::kDone || read.props.end != FIPJobEnd::kDone)
        return;
    FImageFileListEntry& entry = held->entry;
    read.ApplyTo(entry);
    priFireUpdateImage(&entry);
    held->file = entry.m_bRaw ? entry.m_Settings : m_Defaults;
    priFire("ON_SET_DEFAULT_SETTINGS", &held->file);
    priEvaluatePermission();
}
