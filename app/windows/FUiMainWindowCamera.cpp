// The main window's camera: its connection, card and clock, counting its images, and
// downloading them.

#include "FUiMainWindow.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "FDebugTrace.h"
#include "FDisplayThread.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FUiDateText.h"
#include "FUiLocalText.h"
#include "FUiMultiLangString.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

// The camera worker's share of one count of the camera's images.
struct FUiMainWindow::CameraCount {
    FWideString folder;
    uint64_t epoch = 0;
    std::mutex lock;
    std::condition_variable ended;
    bool stop = false;
    bool counting = false;
    bool hasImages = false;
};

namespace
{

void CountCameraImages(FUiMainWindow::CameraCount& count)
{
    {
        std::lock_guard guard(count.lock);
        // The window is going: no call may begin after it stopped waiting.
        if (count.stop)
            return;
        count.counting = true;
    }
    bool hasImages = false;
    try {
        // Whether there is one is all that is asked, at every change of the card.
        hasImages = FolderHoldsImageFiles(count.folder);
    } catch (...) {
        DebugTrace("FUiMainWindow: the camera's images could not be counted\n");
    }
    std::lock_guard guard(count.lock);
    count.hasImages = hasImages;
    count.counting = false;
    count.ended.notify_all();
}

// The whole size: the storage registry's int helper stops near 2 GB, and a larger file
// would pass the free-space test of a smaller disk. A file that does not open counts as 0.
uint64_t FileSize(const FWideString& url)
{
    std::unique_ptr<FIFile, void (*)(FIFile*)> file(OpenFileURL(url, kFileRead), [](FIFile* f) {
        if (f)
            f->Release();
    });
    try {
        return file ? file->GetSize() : 0;
    } catch (const FException&) {
        return 0;
    }
}

} // namespace

void FUiMainWindow::priAutoLaunchWindow()
{
    m_bAutoLaunchToggled = false;
    priFire(ON_QUERY_AUTO_LAUNCH_STATE, &m_bAutoLaunch);
    priFire(ON_SHOW_AUTO_LAUNCH);
    priFire(ON_SET_AUTO_LAUNCH_CHECK, &m_bAutoLaunch);
}

void FUiMainWindow::priAutoLaunchAnswered(bool on)
{
    if (m_bAutoLaunchToggled)
        return;
    m_bAutoLaunch = on;
    priFire(ON_SET_AUTO_LAUNCH_CHECK, &m_bAutoLaunch);
}

// The dialog reads the card itself, so that it offers what the card holds now, images added
// since the browser listed it included; in the camera's view the images selected there are
// proposed once it has. A second download of the card while one runs would find its images
// taken or already copied: none is offered.
void FUiMainWindow::priDownload()
{
    if (m_bDownloadRunning)
        return;
    if (!m_bCameraMode) {
        if (m_bCardPresent) {
            if (!m_usDirectoryURL.IsEmpty())
                priFireText(ON_DOWNLOAD_DST_DIR, m_usDirectoryURL);
            priFireText(ON_DOWNLOAD_NEW, priCameraFolder());
        }
    } else if (m_bCardPresent && !m_ImageFileList.IsBatchRunning()) {
        std::vector<FWideString> selected = priSelectedURLs();
        priFire(ON_DOWNLOAD_PROPOSE, &selected);
        priFireText(ON_DOWNLOAD_NEW, priCameraFolder());
    }
}

void FUiMainWindow::priDownloadRunning(bool running)
{
    if (m_bDownloadRunning == running)
        return;
    m_bDownloadRunning = running;
    priUpdateState();
}

void FUiMainWindow::priDeleteAllCameraImages()
{
    if (!m_bCameraConnected)
        return;
    priFire(ON_SHOW_DELETE_ALL_DIALOG);
    priFireText(ON_DELETE_ALL_CAMERA_IMAGES, priCameraFolder());
}

void FUiMainWindow::priCameraClock(int secondsSinceEpoch)
{
    // The word read is unsigned seconds.
    m_iCameraClockRead = static_cast<uint32_t>(secondsSinceEpoch);
    m_CameraClockReadAt = std::chrono::steady_clock::now();
    m_bCameraClockKnown = true;
    priShowCameraClock(m_iCameraClockRead);
}

void FUiMainWindow::priAdvanceCameraClock()
{
    if (!m_bCameraClockKnown || !m_bCameraConnected)
        return;
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                         m_CameraClockReadAt);
    const int64_t seconds = m_iCameraClockRead + passed.count();
    if (seconds != m_iCameraClockShown)
        priShowCameraClock(seconds);
}

void FUiMainWindow::priShowCameraClock(int64_t seconds)
{
    m_iCameraClockShown = seconds;
    // The camera counts its clock in local time as if it were UTC: shown without a shift.
    const auto word = static_cast<uint32_t>(seconds);
    FWideString date, time;
    FormatDateString(date, word);
    FormatTimeString(time, word);
    date += "  ";
    date += time;
    priFireText(ON_CAMERA_CLOCK, date);
}

void FUiMainWindow::priCopyPair(const std::vector<FWideString>& pair)
{
    if (pair.size() < 2)
        throw FArrayException("Index out of range.");
    priCopyFile(pair[0], pair[1]);
}

// The camera's dialogs show what is no longer there: they close, and when one did, the user
// is told why.
void FUiMainWindow::priCloseCameraDialogs(Event closing, Event tell)
{
    bool closed = false;
    priFire(closing, &closed);
    if (closed)
        priFire(tell);
}

void FUiMainWindow::priCameraConnected(const FWideString* url)
{
    ++m_uCameraEpoch;
    const bool wasConnected = m_bCameraConnected;
    if (url) {
        m_usCameraURL = *url;
        m_bCameraConnected = true;
        priFireBool(ON_CAMERA_CONNECTED, true);
    } else {
        m_usCameraURL = FWideString();
        m_bCameraConnected = false;
        m_bCameraClockKnown = false;
        priFireText(ON_CAMERA_IMAGE_COUNT, m_usCameraURL);
        m_bCameraHasImages = false;
        priFireBool(ON_CAMERA_CONNECTED, false);
    }
    priUpdateState();
    if (!url && wasConnected)
        priCloseCameraDialogs(ON_CAMERA_GONE, ON_TELL_CAMERA_GONE);
}

void FUiMainWindow::priCardPresent(const int* capacityKiB)
{
    ++m_uCameraEpoch;
    if (capacityKiB) {
        m_bCardPresent = true;
        m_iCardBytes = int64_t(*capacityKiB) * 1024;
        priFireText(ON_CFCARD_CAPACITY, LocalByteSize(m_iCardBytes));
        priFireInt(ON_CFCARD_INSTALLED, 1);
    } else {
        const bool cardTakenOut = m_bCardPresent && m_bCameraConnected;
        m_bCardPresent = false;
        const FWideString empty;
        priFireText(ON_CAMERA_STORAGE_USED, empty);
        priFireText(ON_CAMERA_IMAGE_COUNT, empty);
        priFireText(ON_CFCARD_CAPACITY, empty);
        priFireInt(ON_CFCARD_INSTALLED, 0);
        m_bCameraHasImages = false;
        priShowComputerImages();
        if (cardTakenOut)
            priCloseCameraDialogs(ON_CARD_GONE, ON_TELL_CARD_GONE);
    }
    priUpdateState();
}

void FUiMainWindow::priCardSizeTexts()
{
    if (!m_bCardPresent)
        return;
    priFireText(ON_CFCARD_CAPACITY, LocalByteSize(m_iCardBytes));
    priFireText(ON_CFCARD_USED, LocalByteSize(int64_t(m_uLastCardUsed) * 1024));
}

void FUiMainWindow::priCardUsed(unsigned used)
{
    FWideString usedText;
    if (m_bCardPresent) {
        priCheckCameraImages();
        usedText = LocalByteSize(int64_t(used) * 1024);
    }
    priFireText(ON_CFCARD_USED, usedText);
    // An empty card sends the view back to the computer when its count arrives.
    if (m_bCameraMode && used > m_uLastCardUsed) {
        priKeepSelection();
        m_ImageFileList.Clear();
        priFillList();
    }
    m_uLastCardUsed = used;
    priUpdateState();
}

FWideString FUiMainWindow::priCameraFolder() const
{
    FWideString folder = m_usCameraURL;
    folder += "/cf/images";
    return folder;
}

void FUiMainWindow::priShowComputerImages()
{
    m_ImageFileList.Clear();
    m_bCameraMode = false;
    priFireBool(ON_CAMERA_SELECTED, false);
    priFire(ON_DESELECTED_CAMERA);
    priFillList();
    priFireText(ON_SET_URL, m_usDirectoryURL);
    priUpdateImageInfo();
    priUpdateState();
    priFire(ON_NEW_VISIBLE_LIST);
    priFire(ON_DISPLAY_COMPUTER_IMAGES);
}

void FUiMainWindow::priSelectCamera()
{
    if (!m_bCameraConnected || !m_bCardPresent || !m_bCameraHasImages) {
        // Nothing is read again, so nothing waits to be selected again.
        m_keptSelection.clear();
        return;
    }
    m_bCameraMode = true;
    priFireBool(ON_CAMERA_SELECTED, true);
    priFire(ON_SELECTED_CAMERA);
    m_ImageFileList.Clear();
    priFillList();
    priFire(ON_DISPLAY_CAMERA_IMAGES);
    priFire(ON_NEW_VISIBLE_LIST);
}

// A count under way talks to the camera's link, which must outlive it.
void FUiMainWindow::priStopCameraCount()
{
    if (!m_pCameraCount)
        return;
    std::unique_lock lock(m_pCameraCount->lock);
    m_pCameraCount->stop = true;
    if (m_pCameraCount->counting)
        CheckDisplayThreadWait(FBlockingCall::kTimedWait, "FUiMainWindow's camera count");
    // A count that stalls keeps its own record; the camera's end does not wait for it long.
    if (!m_pCameraCount->ended.wait_for(lock, kCameraCountEndWait, [&] { return !m_pCameraCount->counting; }))
        NoteWorkLeftRunning("FUiMainWindow: the camera's images are still being counted; the count is left");
}

// The count talks to the camera, which may stall: the camera's worker does it, its answer
// comes with a later pass, and a newer request waits for the count under way to end.
void FUiMainWindow::priCheckCameraImages()
{
    if (m_pCameraCount) {
        m_bRecountCamera = true;
        return;
    }
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes) {
        DebugTrace("FUiMainWindow: no worker to count the camera's images\n");
        return;
    }
    auto count = std::make_shared<CameraCount>();
    count->folder = priCameraFolder();
    count->epoch = m_uCameraEpoch;
    m_pCameraCount = count;
    lanes->Submit(
        FWorkKind::kCamera, FWorkLanes::Key{this, kCameraCountLane}, FLanePolicy::kQueue,
        [count](const FWorkToken&) { CountCameraImages(*count); },
        [this, count](const FWorkOutcome& outcome) { priTakeCameraCount(*count, outcome); });
}

void FUiMainWindow::priTakeCameraCount(CameraCount& count, const FWorkOutcome& outcome)
{
    if (m_pCameraCount.get() != &count)
        return;
    const std::shared_ptr<CameraCount> held = std::move(m_pCameraCount);
    bool hasImages = false;
    {
        std::lock_guard lock(count.lock);
        hasImages = count.hasImages;
    }
    if (outcome.IsDone() && count.epoch == m_uCameraEpoch && m_bCardPresent) {
        m_bCameraHasImages = hasImages;
        if (m_bCameraMode && !m_bCameraHasImages)
            priShowComputerImages();
        priUpdateState();
    }
    if (std::exchange(m_bRecountCamera, false) && m_bCardPresent)
        priCheckCameraImages();
}

void FUiMainWindow::priCopyFile(const FWideString& source, const FWideString& destination)
{
    DebugTrace("Copy File '%s' to '%s'.\n", source.GetNarrow(), destination.GetNarrow());
    std::vector<FWideString> parts, sourceParts;
    SplitURL(destination, parts);
    SplitURL(source, sourceParts);
    FWideString target;
    if (!sourceParts.empty())
        parts.push_back(sourceParts.back());
    JoinURL(parts, target, false);
    FWideString name;
    UnescapeURLChars(sourceParts.empty() ? FWideString() : sourceParts.back(), name);
    // The destination's checks touch its storage: a stalled disk holds a worker, not the window.
    auto roomy = std::make_shared<bool>(false);
    FFileJobs::Call(
        FWorkLanes::Key{this, kCopyFileLane}, destination,
        [source, destination, target, name, roomy] {
            FWideString ignored;
            FIFolder* folder = OpenFolderURL(destination, ignored, false);
            if (!folder)
                return false;
            bool writable = true;
            int64_t free = -1;
            try {
                int flags = 0;
                folder->GetAttributes(flags);
                bool isFolder = false;
                if (!ExistsURL(target, isFolder)) {
                    FIFile* probe = folder->OpenFile(name, 2);
                    writable = probe != nullptr;
                    if (probe) {
                        probe->Release();
                        folder->DeleteFile(name);
                    }
                } else {
                    writable = !folder->IsReadOnly();
                }
                writable = writable && !(flags & kFileAttrReadOnly);
                if (writable)
                    free = folder->GetFreeSpace();
            } catch (...) {
                folder->Release();
                throw;
            }
            folder->Release();
            *roomy = free >= 0 && FileSize(source) < uint64_t(free);
            return writable;
        },
        [this, source, target, roomy](const FWorkOutcome& outcome, bool writable) {
            if (outcome.end == FWorkEnd::kCancelled || outcome.end == FWorkEnd::kStopped)
                return;
            if (!writable) {
                priFire(ON_SHOW_INVALID);
                return;
            }
            if (!*roomy) {
                priFire(ON_SHOW_INSUFFICIENT);
                return;
            }
            m_CopyReq.m_usFileURL = source;
            m_CopyReq.m_usDstURL = target;
            m_CopyReq.m_bDeleteSrc = false;
            if (source.CompareNoCase(target.GetBuffer()) != 0) {
                priFire(ON_START_COPY_BATCH);
                priFire(ON_COPY_REQUEST, &m_CopyReq);
            }
        });
}
