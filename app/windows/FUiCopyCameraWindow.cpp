#include "FUiCopyCameraWindow.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FFileJobs.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FIUiWindow.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FUiLocalText.h"
#include "FUiManagerCreator.h"
#include "FUiMultiLangString.h"
#include "RelayEvent.h"
#include "SizeTexts.h"
#include "StorageClassRegistry.h"

namespace
{

constexpr uintptr_t kFreeSpaceLane = 1;
constexpr uintptr_t kDestinationLane = 2;

// Releases a folder at the end of the scope.
struct FFolderHold {
    FIFolder* folder = nullptr;
    ~FFolderHold()
    {
        if (folder)
            folder->Release();
    }
};

FIFolder* OpenExistingFolder(const FWideString& url)
{
    if (url.IsEmpty())
        return nullptr;
    try {
        FWideString fileName;
        FIFolder* folder = OpenFolderURL(url, fileName, false);
        // A URL that names a file opens its folder: that is not the folder asked for.
        if (folder && !fileName.IsEmpty()) {
            folder->Release();
            return nullptr;
        }
        return folder;
    } catch (const FException&) {
        return nullptr;
    }
}

FWideString NativeOf(const FWideString& url)
{
    FWideString native;
    if (!URLToNativePath(url, native))
        native = url;
    return native;
}

// The documents folder is offered before it exists (nothing is made at start), so the
// first download into it makes it; any other missing destination stays refused.
FIFolder* OpenDestinationFolder(const FWideString& url, const FWideString& native,
                                const FWideString& documentsNative)
{
    if (FIFolder* folder = OpenExistingFolder(url))
        return folder;
    FWideString documents = documentsNative;
    FWideString given = native;
    while (documents.GetLength() > 1 && documents.GetBuffer()[documents.GetLength() - 1] == u'/')
        documents.DropRight(1);
    while (given.GetLength() > 1 && given.GetBuffer()[given.GetLength() - 1] == u'/')
        given.DropRight(1);
    if (documents.IsEmpty() || !(given == documents))
        return nullptr;
    try {
        FWideString fileName;
        return OpenFolderURL(url, fileName, true);
    } catch (const FException&) {
        return nullptr;
    }
}

// A name the camera gave that would place the copy outside the destination.
bool IsUnsafeFileName(const FWideString& name)
{
    if (name.IsEmpty() || name == "." || name == "..")
        return true;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t unit = name.GetBuffer()[i];
        if (unit == u'/' || unit == u'\\' || unit < 0x20)
            return true;
    }
    return false;
}

} // namespace

FWideString FormatFreeSpace(int64_t bytes)
{
    char text[64];
    const double megabytes = bytes > 0 ? static_cast<double>(bytes) / 1048576.0 : 0.0;
    if (megabytes > 1024)
        std::snprintf(text, sizeof(text), "%.3g GB", megabytes / 1024);
    else
        std::snprintf(text, sizeof(text), "%.3g MB", megabytes);
    FWideString shown(text);
    UseLocalByteUnit(shown);
    return shown;
}

FUiCopyCameraWindow::FUiCopyCameraWindow(const char* typeName, FIPEngineService* engine)
    : FUiObject(typeName), m_engine(engine)
{
    m_pList = std::make_unique<FImageFileList>(m_engine.Get());
    m_pOnInit = AddEvent(FWideString("ON_INIT"));
    m_pOnSelectDir = AddEvent(FWideString("ON_SELECT_DIR"));
    m_pOnSendRelay = AddEvent(FWideString("ON_SEND_RELAY"));
    m_pOnSetPath = AddEvent(FWideString("ON_SET_PATH"));
    m_pOnGetPath = AddEvent(FWideString("ON_GET_PATH"));
    m_pOnSetDirSelect = AddEvent(FWideString("ON_SET_DIR_SELECT"));
    AddEvent(FWideString("ON_IMAGES_ARE_PRESENT"));
    m_pOnMarkedPresent = AddEvent(FWideString("ON_MARKED_IMAGES_ARE_PRESENT"));
    m_pOnSelectedPresent = AddEvent(FWideString("ON_SELECTED_IMAGES_ARE_PRESENT"));
    AddEvent(FWideString("ON_NUM_IMAGES"));
    AddEvent(FWideString("ON_NUM_MARKED_IMAGES"));
    AddEvent(FWideString("ON_NUM_SELECTED_IMAGES"));
    m_pOnSizeAll = AddEvent(FWideString("ON_SIZEOF_ALL_IMAGES"));
    m_pOnSizeMarked = AddEvent(FWideString("ON_SIZEOF_MARKED_IMAGES"));
    m_pOnSizeSelected = AddEvent(FWideString("ON_SIZEOF_SELECTED_IMAGES"));
    m_pOnStartBatch = AddEvent(FWideString("ON_START_DOWNLOAD_BATCH"));
    m_pOnPerformSave = AddEvent(FWideString("ON_PERFORM_SAVE"));
    m_pOnSpaceFree = AddEvent(FWideString("ON_SET_SPACE_FREE"));
    m_pOnBlankResolution = AddEvent(FWideString("ON_BLANK_RESOLUTION"));
    m_pOnSingleResolution = AddEvent(FWideString("ON_SINGLE_RESOLUTION"));
    m_pOnMultipleResolutions = AddEvent(FWideString("ON_MULTIPLE_RESOLUTIONS"));
    m_pOnSelectAll = AddEvent(FWideString("ON_SELECT_ALL"));
    m_pOnSelectMarked = AddEvent(FWideString("ON_SELECT_MARKED"));
    m_pOnSelectSelected = AddEvent(FWideString("ON_SELECT_SELECTED"));
    m_pOnShowInvalid = AddEvent(FWideString("ON_SHOW_INVALID"));
    m_pOnShowInsufficient = AddEvent(FWideString("ON_SHOW_INSUFFICIENT"));
    m_pOnHide = AddEvent(FWideString("ON_HIDE_COPY_CAMERA"));
    m_pOnIsReady = AddEvent(FWideString("ON_IS_READY"));
    m_pOnShowOntoSource = AddEvent(FWideString("ON_SHOW_ONTO_SOURCE"));
    m_pOnSpaceUnknown = AddEvent(FWideString("ON_SPACE_FREE_UNKNOWN"));
    m_pOnClearNotice = AddEvent(FWideString("ON_CLEAR_NOTICE"));
    m_pOnCameraGone = AddEvent(FWideString("ON_CAMERA_GONE"));
    m_pOnReading = AddEvent(FWideString("ON_READING"));
    m_pOnNothing = AddEvent(FWideString("ON_NOTHING_TO_DOWNLOAD"));
    m_usDestURL = GetSpecialPathURL(kSpecialPathDocuments);
}

FUiCopyCameraWindow::~FUiCopyCameraWindow()
{
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
    // The list's destructor stops and joins a running scan before the engine goes.
    m_pList.reset();
}

bool FUiCopyCameraWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    if (app && tag) {
        const FWideString singular = tag->GetString(FWideString("ImageSingularString"), FWideString());
        const FWideString plural = tag->GetString(FWideString("ImagePluralString"), FWideString());
        m_pSingular = singular.IsEmpty() ? nullptr : app->GetDisplayString(singular);
        m_pPlural = plural.IsEmpty() ? nullptr : app->GetDisplayString(plural);
    }
    return m_pSingular != nullptr && m_pPlural != nullptr;
}

FPropList* FUiCopyCameraWindow::priStateNode() const
{
    if (!GetApp())
        return nullptr;
    FWideString name;
    const_cast<FUiCopyCameraWindow*>(this)->GetFullName(name);
    return GetApp()->GetPersistentData(name);
}

bool FUiCopyCameraWindow::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        m_usDestURL = GetSpecialPathURL(kSpecialPathDocuments);
        if (FPropList* node = priStateNode())
            m_usDestURL = node->GetString(FWideString("DirectoryURL"), m_usDestURL);
        FWideString native = NativeOf(m_usDestURL);
        m_pOnSetPath->Fire(&native);
        m_pOnInit->Fire(nullptr);
        return true;
    }
    if (message == "we're goin' bye-bye") {
        if (FPropList* node = priStateNode())
            node->SetString(FWideString("DirectoryURL"), m_usDestURL);
        return true;
    }
    if (message == "ImageFileList" && data) {
        priDropLook();
        // A scan still filling the list is stopped with it: the list is new.
        if (m_bScanning) {
            priNewList();
            m_bScanning = false;
        }
        m_pList->Clear();
        m_pList->AddCopies(static_cast<const FImageFileListEntry*>(data));
        m_pOnClearNotice->Fire(nullptr);
        priCounts();
        // A list handed over is complete at once.
        priResolutionCheck();
        priAskFreeSpace();
        return true;
    }
    // Selected in the browser: proposed once the folder that "DownloadDir" reads next is read.
    if (message == "ProposeImages" && data) {
        m_proposed = *static_cast<const std::vector<FWideString>*>(data);
        return true;
    }
    if (message == "DownloadDir" && data) {
        priDropLook();
        priReset();
        // The old scan, if any, is stopped and joined with its list before the new one starts.
        priNewList();
        m_scanProposed = std::exchange(m_proposed, {});
        m_bScanning = m_pList->StartScan(m_engine.Get(), *static_cast<const FWideString*>(data));
        m_nScanShown = -1;
        if (!m_bScanning) {
            priResolutionCheck();
        } else {
            // A card of thousands on a slow camera takes a while: the dialog says it is read,
            // and counts the images as they come.
            m_pOnReading->Fire(nullptr);
            priShowScanCount();
        }
        return true;
    }
    if (message == "SelectDir") {
        m_pOnSelectDir->Fire(nullptr);
        m_pOnSendRelay->Fire(static_cast<FIUiRelay*>(this));
        FWideString native;
        m_pOnGetPath->Fire(&native);
        FWideString url;
        if (native.IsEmpty() || !NativePathToURL(native, url))
            url = m_usDestURL;
        m_pOnSetDirSelect->Fire(&url);
        return true;
    }
    if (message == "DirectoryChanged" && data) {
        priSetDestination(*static_cast<const FWideString*>(data));
        return true;
    }
    // The destination field's text, as the user types it or it is set.
    if (message == "DestinationTyped" && data) {
        priAskFreeSpaceOf(*static_cast<const FWideString*>(data), false);
        return true;
    }
    // The camera or its card went: the images listed are no longer there to download.
    if (message == "CameraGone") {
        priCameraGone(static_cast<bool*>(data));
        return true;
    }
    // The list belongs to a running scan: scope and download wait for it.
    const bool listBusy = m_bScanning;
    if (message == "DownloadAll") {
        m_eScope = kScopeAll;
        if (!listBusy)
            priResolutionCheck();
        return true;
    }
    if (message == "DownloadMarked" || message == "DownloadSelected") {
        const bool marked = message == "DownloadMarked";
        if (!listBusy && m_pList->AnyMatching(kMatchRaw | (marked ? kMatchMarked : kMatchSelected))) {
            m_eScope = marked ? kScopeMarked : kScopeSelected;
            priResolutionCheck();
        } else if (m_eScope == kScopeAll) {
            m_pOnSelectAll->Fire(nullptr);
        } else if (m_eScope == kScopeSelected) {
            m_pOnSelectSelected->Fire(nullptr);
        } else {
            m_pOnSelectMarked->Fire(nullptr);
        }
        return true;
    }
    if (message == "DoDelete") {
        m_bDeleteSources = true;
        return true;
    }
    if (message == "DontDelete") {
        m_bDeleteSources = false;
        return true;
    }
    if (message == "PerformDownload") {
        if (!listBusy)
            priPerformDownload();
        return true;
    }
    return false;
}

int FUiCopyCameraWindow::GetNextTickMs()
{
    // The scan's count is shown, and its end taken, on the ticks.
    return m_bScanning ? 0 : kNoTickDue;
}

void FUiCopyCameraWindow::Tick(int /*elapsedMs*/)
{
    if (!m_bScanning)
        return;
    if (!m_pList->IsScanDone()) {
        priShowScanCount();
        return;
    }
    m_bScanning = false;
    if (!m_scanProposed.empty()) {
        m_pList->SelectByURLs(m_scanProposed, true);
        m_pList->Refilter();
        m_scanProposed.clear();
    }
    m_pOnClearNotice->Fire(nullptr);
    priCounts();
    priResolutionCheck();
    priAskFreeSpace();
}

void FUiCopyCameraWindow::priShowScanCount()
{
    const int found = m_pList->GetScanFound();
    if (found == m_nScanShown)
        return;
    m_nScanShown = found;
    FIUiMultiLangString* word = found == 1 ? m_pSingular : m_pPlural;
    const FWideString* text = word ? word->GetText() : nullptr;
    FWideString label;
    label.Format("(%i ", found);
    label += text ? *text : FWideString(found == 1 ? "image" : "images");
    label += u"\u2026)";
    m_pOnSizeAll->Fire(&label);
}

void FUiCopyCameraWindow::priCameraGone(bool* closed)
{
    FIUiWindow* window = GetWindow();
    if (!window || !window->IsVisible())
        return;
    priDropLook();
    if (m_bScanning) {
        priNewList();
        m_bScanning = false;
    }
    m_pList->Clear();
    m_scanProposed.clear();
    priReset();
    m_pOnCameraGone->Fire(nullptr);
    if (closed)
        *closed = true;
}

void FUiCopyCameraWindow::priNewList()
{
    m_pList = std::make_unique<FImageFileList>(m_engine.Get());
}

void FUiCopyCameraWindow::priReset()
{
    m_nInScope = 0;
    m_bNothingInScope = false;
    bool ready = false;
    m_pOnIsReady->Fire(&ready);
    m_pOnClearNotice->Fire(nullptr);
    FWideString empty;
    m_pOnSizeAll->Fire(&empty);
    empty = FWideString();
    m_pOnSizeMarked->Fire(&empty);
    empty = FWideString();
    m_pOnSizeSelected->Fire(&empty);
    m_pOnBlankResolution->Fire(nullptr);
}

bool FUiCopyCameraWindow::priInScope(const FImageFileListEntry* e) const
{
    if (!e->m_bRaw)
        return false;
    switch (m_eScope) {
    case kScopeMarked:
        return e->m_bMarked;
    case kScopeSelected:
        return e->m_bSelected;
    default:
        return true;
    }
}

FWideString FUiCopyCameraWindow::priCountLabel(int count, int64_t bytes) const
{
    FIUiMultiLangString* word = count == 1 ? m_pSingular : m_pPlural;
    return CountAndSizeText(count, word ? word->GetText() : nullptr, bytes);
}

void FUiCopyCameraWindow::priCounts()
{
    const ImageCount& raw = m_pList->m_aCounts[kCountRaw];
    const ImageCount& marked = m_pList->m_aCounts[kCountMarked];
    const ImageCount& selected = m_pList->m_aCounts[kCountSelected];
    FWideString label = priCountLabel(raw.m_nCount, raw.m_nBytes);
    m_pOnSizeAll->Fire(&label);
    label = priCountLabel(marked.m_nCount, marked.m_nBytes);
    m_pOnSizeMarked->Fire(&label);
    label = priCountLabel(selected.m_nCount, selected.m_nBytes);
    m_pOnSizeSelected->Fire(&label);
    bool present = marked.m_nCount != 0;
    m_pOnMarkedPresent->Fire(&present);
    present = selected.m_nCount != 0;
    m_pOnSelectedPresent->Fire(&present);
    // The images the user selected are what is proposed, as the batch save does.
    if (m_pList->AnyMatching(kMatchRaw | kMatchSelected)) {
        m_eScope = kScopeSelected;
        m_pOnSelectSelected->Fire(nullptr);
    } else {
        m_eScope = kScopeAll;
        m_pOnSelectAll->Fire(nullptr);
    }
}

// The free space shown is that of the folder the destination field names now: asked again
// when a list comes, since a download may have filled it.
void FUiCopyCameraWindow::priAskFreeSpace()
{
    FWideString native;
    m_pOnGetPath->Fire(&native);
    priAskFreeSpaceOf(native, true);
}

// The browser hands every folder it shows over as the destination, and any folder may be
// typed, so its storage may stall: a worker asks the free space, and the text follows on a
// later pass. Until then, and for a folder that cannot be asked, no other folder's figure
// stands beside it.
void FUiCopyCameraWindow::priAskFreeSpaceOf(const FWideString& native, bool again)
{
    FWideString url;
    if (native.IsEmpty() || !NativePathToURL(native, url))
        url = FWideString();
    if (url == m_usSpaceURL && !again)
        return;
    if (!(url == m_usSpaceURL)) {
        // What the last download attempt found is about another folder; that the card has
        // nothing to download still holds.
        m_pOnClearNotice->Fire(nullptr);
        if (m_bNothingInScope)
            m_pOnNothing->Fire(nullptr);
        FWideString blank;
        m_pOnSpaceFree->Fire(&blank);
    }
    m_usSpaceURL = url;
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Cancel(FWorkLanes::Key{this, kFreeSpaceLane});
    if (url.IsEmpty()) {
        m_pOnSpaceUnknown->Fire(nullptr);
        return;
    }
    auto bytes = std::make_shared<std::atomic<int64_t>>(-1);
    FFileJobs::Call(
        FWorkLanes::Key{this, kFreeSpaceLane}, url,
        [url, bytes] {
            FFolderHold hold{OpenExistingFolder(url)};
            if (!hold.folder)
                return false;
            try {
                bytes->store(hold.folder->GetFreeSpace());
            } catch (const FException&) {
            }
            return true;
        },
        [this, url, bytes](const FWorkOutcome& outcome, bool opened) {
            if (!outcome.IsDone() || !(url == m_usSpaceURL))
                return;
            // A storage that cannot tell its free space answers -1: unknown, not full.
            const int64_t free = bytes->load();
            if (!opened || free < 0) {
                m_pOnSpaceUnknown->Fire(nullptr);
                return;
            }
            FWideString text = FormatFreeSpace(free);
            m_pOnSpaceFree->Fire(&text);
        });
}

void FUiCopyCameraWindow::priResolutionCheck()
{
    m_nInScope = 0;
    bool several = false;
    int width = 0;
    int height = 0;
    for (const FImageFileListEntry* e = m_pList->m_pHead; e; e = e->m_pNext) {
        if (!priInScope(e))
            continue;
        if (m_nInScope++ == 0) {
            width = e->m_nCols;
            height = e->m_nRows;
        } else if (e->m_nCols != width || e->m_nRows != height) {
            several = true;
        }
    }
    if (several) {
        m_pOnMultipleResolutions->Fire(nullptr);
    } else if (m_nInScope == 0) {
        m_pOnBlankResolution->Fire(nullptr);
    } else {
        FWideString value = ResolutionText(width, height);
        m_pOnSingleResolution->Fire(&value);
    }
    priShowReady();
}

// Download is offered only with an image in the scope; a card with none says so, rather than
// start a download that has nothing to do.
void FUiCopyCameraWindow::priShowReady()
{
    m_bNothingInScope = m_nInScope == 0;
    bool ready = !m_bNothingInScope;
    m_pOnIsReady->Fire(&ready);
    if (m_bNothingInScope)
        m_pOnNothing->Fire(nullptr);
}

void FUiCopyCameraWindow::priSetDestination(const FWideString& url)
{
    m_usDestURL = url;
    FWideString native = NativeOf(m_usDestURL);
    m_pOnSetPath->Fire(&native);
    priAskFreeSpaceOf(native, false);
}

// The destination may sit on a storage that stalls: it is looked at on a storage worker, and
// the download starts (or is refused) on a later pass.
void FUiCopyCameraWindow::priPerformDownload()
{
    // One look at a time: a second press waits for the first one's answer.
    if (m_uLookTicket != 0) {
        DebugTrace("FUiCopyCameraWindow: a download waits for the look before it\n");
        return;
    }
    FWideString native;
    m_pOnGetPath->Fire(&native);
    FWideString url;
    if (native.IsEmpty() || !NativePathToURL(native, url)) {
        m_pOnShowInvalid->Fire(nullptr);
        return;
    }
    FSaveFolderOpener open = m_openFolder;
    // Where the documents folder is, is asked here: the opener runs on a storage worker.
    if (!open)
        open = [documents = NativeOf(GetSpecialPathURL(kSpecialPathDocuments)),
                native](const FWideString& folderURL, FWideString&) {
            return OpenDestinationFolder(folderURL, native, documents);
        };
    FSaveFolderAsk ask;
    ask.space = true;
    const uint64_t round = ++m_uLookRound;
    m_uLookTicket = LookAtSaveFolder(this, kDestinationLane, url, std::move(open), ask,
                                     [this, round](const FSaveFolderLook* look) {
                                         if (round != m_uLookRound)
                                             return;
                                         m_uLookTicket = 0;
                                         // Closed or cancelled meanwhile: the user wants nothing copied.
                                         if (!look || (GetWindow() && !GetWindow()->IsVisible())) {
                                             DebugTrace("FUiCopyCameraWindow: the folder's look came "
                                                        "%s\n",
                                                        look ? "after the dialog closed" : "to nothing");
                                             return;
                                         }
                                         priDownloadInto(*look);
                                     });
}

void FUiCopyCameraWindow::priDownloadInto(const FSaveFolderLook& look)
{
    if (!look.opened || look.namesFile || look.readOnly) {
        m_pOnShowInvalid->Fire(nullptr);
        return;
    }
    // The folder as its storage class names it, so every copy lands inside it.
    m_usSendURL = look.folderURL;
    if (look.freeSpace < DownloadSpaceNeeded(m_nInScope)) {
        m_pOnShowInsufficient->Fire(nullptr);
        return;
    }
    auto copies = std::make_shared<std::vector<Copy>>();
    for (const FImageFileListEntry* e = m_pList->m_pHead; e; e = e->m_pNext) {
        Copy copy;
        if (priInScope(e) && priCopyOf(e, copy))
            copies->push_back(std::move(copy));
    }
    // An image whose destination is the image itself (the camera's own folder, reached by
    // another name or a link) would be replaced by its copy and then removed: the storage
    // tells on a worker, and the download is refused before anything is written.
    const uint64_t round = ++m_uLookRound;
    m_uLookTicket = FFileJobs::Call(
        FWorkLanes::Key{this, kDestinationLane}, m_usSendURL,
        [copies] {
            return std::any_of(copies->begin(), copies->end(),
                               [](const Copy& copy) { return IsSameFileURL(copy.source, copy.destination); });
        },
        [this, round, copies](const FWorkOutcome& outcome, bool ontoSource) {
            if (round != m_uLookRound)
                return;
            m_uLookTicket = 0;
            if (!outcome.IsDone() || (GetWindow() && !GetWindow()->IsVisible())) {
                DebugTrace("FUiCopyCameraWindow: the copies' check came %s\n",
                           outcome.IsDone() ? "after the dialog closed" : "to nothing");
                return;
            }
            if (ontoSource) {
                m_pOnShowOntoSource->Fire(nullptr);
                return;
            }
            priSendAll(*copies);
        });
}

void FUiCopyCameraWindow::priSendAll(const std::vector<Copy>& copies)
{
    // Every name the camera gave may have been passed over: no batch starts for nothing.
    if (copies.empty()) {
        m_pOnNothing->Fire(nullptr);
        return;
    }
    m_pOnStartBatch->Fire(nullptr);
    for (const Copy& copy : copies) {
        m_Request.m_usFileURL = copy.source;
        m_Request.m_usDstURL = copy.destination;
        m_Request.m_bDeleteSrc = copy.deleteSource;
        m_pOnPerformSave->Fire(&m_Request);
    }
    m_pOnHide->Fire(nullptr);
}

// A look still out belongs to the list it was asked for.
void FUiCopyCameraWindow::priDropLook()
{
    if (m_uLookTicket == 0)
        return;
    m_uLookTicket = 0;
    ++m_uLookRound;
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Cancel(FWorkLanes::Key{this, kDestinationLane});
}

bool FUiCopyCameraWindow::priCopyOf(const FImageFileListEntry* entry, Copy& copy) const
{
    std::vector<FWideString> parts;
    SplitURL(entry->m_usURL, parts);
    const FWideString name = parts.empty() ? FWideString() : parts.back();
    if (parts.size() < 2 || IsUnsafeFileName(name)) {
        DebugTrace("Download: an image name that would leave the destination folder was passed over.\n");
        return false;
    }
    std::vector<FWideString> destination;
    SplitURL(m_usSendURL, destination);
    destination.push_back(name);
    copy.source = entry->m_usURL;
    copy.destination = FWideString();
    JoinURL(destination, copy.destination, false);
    copy.deleteSource = m_bDeleteSources && !entry->m_bLocked;
    return true;
}

bool RegisterCopyCameraWindowManager(FIUiObjectFactory* factory)
{
    return RegisterUiManager<FUiCopyCameraWindow>(factory, "COPY_CAMERA_WIN_MGR");
}
