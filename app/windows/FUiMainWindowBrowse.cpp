// The main window's browsing: the folder shown and its list, filter, sort and selection,
// the texts about them, and the state kept from one run to the next.

#include "FUiMainWindow.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "BrisalMain.h"
#include "FCache.h"
#include "FFileJobs.h"
#include "FGenericUiWindow.h"
#include "FIPEngineService.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FImageFileListEntry.h"
#include "FPictureTurns.h"
#include "FPropList.h"
#include "FUiLocalText.h"
#include "FUiMultiLangString.h"
#include "StorageClassRegistry.h"

namespace
{

// "True" and "False"; another word keeps the current value.
bool ReadTrueFalse(const FWideString& word, bool current)
{
    if (word == "True")
        return true;
    if (word == "False")
        return false;
    return current;
}

// 1-based index of the word in the list, or `current` when it is not there.
int ReadChoice(const FWideString& word, const char* const* words, int count, int current)
{
    for (int i = 0; i < count; ++i)
        if (word == words[i])
            return i + 1;
    return current;
}

const char* const kFilterWords[] = {"ShowAll", "ShowMarked", "ShowUnmarked", "ShowLocked", "ShowUnlocked"};

const char* const kSortWords[] = {"Name", "Date", "Size", "Filetype", "Resolution"};

// The event of each filter and sort method, fired at start and on every change so that the
// menus tick the one in force.
const FUiMainWindow::Event kFilterEvents[] = {
    FUiMainWindow::ON_SET_FILTER_TO_ALL, FUiMainWindow::ON_SET_FILTER_TO_MARKED,
    FUiMainWindow::ON_SET_FILTER_TO_UNMARKED, FUiMainWindow::ON_SET_FILTER_TO_LOCKED,
    FUiMainWindow::ON_SET_FILTER_TO_UNLOCKED};

const FUiMainWindow::Event kSortEvents[] = {
    FUiMainWindow::ON_SET_SORT_BY_NAME, FUiMainWindow::ON_SET_SORT_BY_DATE,
    FUiMainWindow::ON_SET_SORT_BY_FILE_SIZE, FUiMainWindow::ON_SET_SORT_BY_FILE_TYPE,
    FUiMainWindow::ON_SET_SORT_BY_RES};

int64_t SelectedBytes(FImageFileList& list)
{
    return list.m_aCounts[kCountSelected].m_nBytes;
}

const char* const kPanelKeys[] = {"InfoWindowVisible",
                                  "AdjustmentPaletteVisible",
                                  "AdjustmentPaletteModeSectionVisible",
                                  "AdjustmentPaletteSlidersSectionVisible",
                                  "AdjustmentPaletteWheelSectionVisible",
                                  "AdjustmentPaletteHistogramSectionVisible"};

// Placeholder address of the raw format's help page; a state file may name another.
constexpr const char* kDefaultHelpURL = "https://example.invalid/q7f/help";

// The folder tree names a folder with a final "/", a path given on the command line without:
// one folder either way, read once.
bool SameFolder(const FWideString& a, const FWideString& b)
{
    auto length = [](const FWideString& url) {
        int n = url.GetLength();
        return n > 0 && url.GetBuffer()[n - 1] == u'/' ? n - 1 : n;
    };
    const int n = length(a);
    if (n != length(b))
        return false;
    // The range is inclusive: its last unit is at n - 1.
    const FWideString left(a.GetBuffer(), a.GetBuffer() + n - 1);
    const FWideString right(b.GetBuffer(), b.GetBuffer() + n - 1);
    return left.CompareNoCase(right.GetBuffer()) == 0;
}

// The folder of a file's address, as the folder tree names it.
FWideString FolderOfFile(const FWideString& url)
{
    std::vector<FWideString> parts;
    SplitURL(url, parts);
    if (!parts.empty())
        parts.pop_back();
    FWideString folder;
    JoinURL(parts, folder, false);
    return folder;
}

// A stored method outside 1..5 (a hand-edited or damaged state file) gives the first.
int SaneMethod(int method)
{
    return method >= 1 && method <= 5 ? method : 1;
}

} // namespace

void FUiMainWindow::priReadState()
{
    FPropList* state = GetApp() ? GetApp()->GetPersistentData(m_usFullName) : nullptr;
    if (!state)
        return;
    GetApp()->SetHelpURL(state->GetString(FWideString("HelpURL"), FWideString(kDefaultHelpURL)));
    m_usStartURL = state->GetString(FWideString("DirectoryURL"), FWideString());
    m_ImageFileList.StoreSortMethod(SaneMethod(state->GetInt(FWideString("SortMethod"), 1)));
    m_ImageFileList.StoreReverseSort(state->GetBool(FWideString("ReverseSort"), false));
    m_ImageFileList.SetFilterMethod(SaneMethod(state->GetInt(FWideString("FilterMethod"), 1)));
    m_ImageFileList.SetBriOnly(state->GetBool(FWideString("BriOnly"), false));
    bool* flags[] = {&m_bInfoWindowVisible,     &m_bAdjustmentPaletteVisible, &m_bModeSectionVisible,
                     &m_bSlidersSectionVisible, &m_bWheelSectionVisible,      &m_bHistogramSectionVisible};
    // Without a choice of the user's, the palette comes with the first review and its
    // sections are open; the information window waits to be asked for.
    for (int i = 0; i < 6; ++i)
        *flags[i] = state->GetBool(FWideString(kPanelKeys[i]), i >= 1);
}

void FUiMainWindow::priWriteState()
{
    FPropList* state = GetApp() ? GetApp()->GetPersistentData(m_usFullName) : nullptr;
    if (!state)
        return;
    state->SetInt(FWideString("SortMethod"), m_ImageFileList.m_nSortMethod);
    state->SetBool(FWideString("ReverseSort"), m_ImageFileList.m_bReverse);
    state->SetInt(FWideString("FilterMethod"), m_ImageFileList.m_nFilterMethod);
    state->SetBool(FWideString("BriOnly"), m_ImageFileList.m_bRawOnly);
    state->SetString(FWideString("DirectoryURL"), m_usDirectoryURL);
    const bool flags[] = {m_bInfoWindowVisible,     m_bAdjustmentPaletteVisible, m_bModeSectionVisible,
                          m_bSlidersSectionVisible, m_bWheelSectionVisible,      m_bHistogramSectionVisible};
    for (int i = 0; i < 6; ++i)
        state->SetBool(FWideString(kPanelKeys[i]), flags[i]);
}

void FUiMainWindow::priStartUp()
{
    FWideString folder = m_usDirectoryURL.IsEmpty() ? m_usStartURL : m_usDirectoryURL;
    FUiChildWindowQuery query;
    query.name = FWideString("InformationWin");
    priFire(ON_GET_INFO_WINDOW_PTR, &query);
    m_pInfoWinMgr = query.window ? query.window->GetUiRelay(FWideString("InformationWin.WinMgr")) : nullptr;
    priFireBool(ON_CAMERA_CONNECTED, m_bCameraConnected);
    bool argumentUsed = false;
    if (!g_usArg1.IsEmpty()) {
        const FWideString argument = g_usArg1;
        g_usArg1 = FWideString();
        // A path that names nothing the browser shows is said so; the stored folder shows.
        argumentUsed = priOpenPath(argument, false);
    }
    if (!argumentUsed) {
        priFireText(ON_SET_URL, folder);
        // Without a folder tree to bounce it back, the folder is shown directly.
        if (!m_bCameraMode && !folder.IsEmpty() && !SameFolder(folder, m_usDirectoryURL))
            priShowFolder(folder);
    }
    priFire(ON_QUERY_AUTO_LAUNCH_STATE, &m_bAutoLaunch);
    if (!argumentUsed && m_bCameraConnected && m_bCameraHasImages && !m_bCameraMode)
        priSelectCamera();
    priTellListSettings();
}

// A language chosen: what start-up told the windows is told again in it. The browser stays on
// what it shows, a folder or the camera, and the tree keeps its highlight: start-up's choice of
// the camera and of the folder to show is not made again.
void FUiMainWindow::priLanguageChosen()
{
    priFireBool(ON_CAMERA_CONNECTED, m_bCameraConnected);
    priTellListSettings();
}

void FUiMainWindow::priTellListSettings()
{
    if (SaneMethod(m_ImageFileList.m_nFilterMethod) != m_ImageFileList.m_nFilterMethod)
        m_ImageFileList.SetFilterMethod(1);
    priFire(kFilterEvents[m_ImageFileList.m_nFilterMethod - 1]);
    if (SaneMethod(m_ImageFileList.m_nSortMethod) != m_ImageFileList.m_nSortMethod)
        m_ImageFileList.StoreSortMethod(1);
    priFire(kSortEvents[m_ImageFileList.m_nSortMethod - 1]);
    if (m_ImageFileList.m_bReverse)
        priFire(ON_SET_REVERSE_ORDER);
    if (m_ImageFileList.m_bRawOnly)
        priFire(ON_SET_SHOW_BRI_ONLY);
    priFireInt(ON_SHOW_FILTER, m_ImageFileList.m_nFilterMethod + (m_ImageFileList.m_bRawOnly ? 5 : 0));
    priUpdateState();
}

bool FUiMainWindow::priOpenPath(const FWideString& nativePath, bool reviewAtOnce)
{
    FWideString url;
    bool isFolder = false;
    if (!NativePathToURL(nativePath, url) || !ExistsURL(url, isFolder)) {
        priCannotOpen(nativePath);
        return false;
    }
    return priOpenFoundPath(url, isFolder, reviewAtOnce);
}

// The notice names what could not be opened, as it was given.
void FUiMainWindow::priCannotOpen(const FWideString& nativePath, bool exists)
{
    priFireText(ON_SET_CANNOT_OPEN_PATH, nativePath);
    priFire(exists ? ON_SHOW_CANNOT_READ_PATH : ON_SHOW_CANNOT_OPEN_PATH);
}

// An image its folder's read left out: still there, it is one that cannot be read (empty, or
// not to be opened), not one that is missing. The disk may stall: a worker looks.
void FUiMainWindow::priCannotReadImage(const FWideString& url)
{
    FWideString native;
    const FWideString shown = URLToNativePath(url, native) ? native : url;
    FFileJobs::Call(
        FWorkLanes::Key{this, kHandOverLane}, url,
        [url] {
            bool folder = false;
            return ExistsURL(url, folder) && !folder;
        },
        [this, shown](const FWorkOutcome& outcome, bool exists) {
            if (outcome.end == FWorkEnd::kCancelled || outcome.end == FWorkEnd::kStopped)
                return;
            priCannotOpen(shown, exists);
        });
}

// A second start's hand-over comes while the user browses: the disk may stall, so a worker
// looks for the path and the window opens it on a later pass.
void FUiMainWindow::priOpenHandedPath(const FWideString& nativePath)
{
    FWideString url;
    if (!NativePathToURL(nativePath, url)) {
        priCannotOpen(nativePath);
        return;
    }
    auto isFolder = std::make_shared<bool>(false);
    FFileJobs::Call(
        FWorkLanes::Key{this, kHandOverLane}, url,
        [url, isFolder] {
            bool folder = false;
            const bool exists = ExistsURL(url, folder);
            *isFolder = folder;
            return exists;
        },
        [this, url, nativePath, isFolder](const FWorkOutcome& outcome, bool exists) {
            if (outcome.end == FWorkEnd::kCancelled || outcome.end == FWorkEnd::kStopped)
                return;
            if (!exists) {
                priCannotOpen(nativePath);
                return;
            }
            priOpenFoundPath(url, *isFolder, true);
        });
}

bool FUiMainWindow::priOpenFoundPath(const FWideString& url, bool isFolder, bool reviewAtOnce)
{
    std::vector<FWideString> parts;
    SplitURL(url, parts);
    if (isFolder) {
        priFireText(ON_SET_URL, url);
        priShowFolder(url);
        return true;
    }
    FWideString name;
    if (!parts.empty())
        UnescapeURLChars(parts.back(), name);
    const bool image = !parts.empty() && IsImageFileName(name);
    // Handed over while the user browses, another kind of file changes nothing; on the
    // command line it still opens its folder.
    if (!image && (reviewAtOnce || parts.empty())) {
        FWideString native;
        priCannotOpen(URLToNativePath(url, native) ? native : url);
        return false;
    }
    parts.pop_back();
    // The folder as the folder tree names it, so that choosing it there reads nothing again.
    FWideString folder;
    JoinURL(parts, folder, false);
    priFireText(ON_SET_URL, folder);
    const bool readNow = m_bCameraMode || !SameFolder(folder, m_usDirectoryURL);
    if (readNow) {
        m_usDirectoryURL = folder;
        priShowComputerImages();
    }
    if (image)
        priSelectWhenRead(url, reviewAtOnce, readNow);
    return true;
}

void FUiMainWindow::priSelectWhenRead(const FWideString& url, bool reviewAtOnce, bool readSince)
{
    m_usPendingSelectURL = url;
    m_bReviewWhenRead = reviewAtOnce;
    m_bPendingReadSince = readSince;
    if (!m_ImageFileList.IsReading())
        priSelectPending();
}

// The image came after its folder was listed: the folder is read again, as F5 reads it, and the
// image selected once it is in. Read again and still not in it (gone, or empty while it is being
// copied), it is said so. A user who went to another folder meanwhile has left it.
void FUiMainWindow::priPendingNotListed(const FWideString& url)
{
    if (m_bCameraMode || !SameFolder(FolderOfFile(url), m_usDirectoryURL))
        return;
    if (m_bPendingReadSince) {
        priCannotReadImage(url);
        return;
    }
    m_usPendingSelectURL = url;
    m_bPendingReadSince = true;
    priRefreshList();
    if (!m_ImageFileList.IsReading())
        priSelectPending();
}

void FUiMainWindow::priSelectPending()
{
    if (m_usPendingSelectURL.IsEmpty())
        return;
    const FWideString url = m_usPendingSelectURL;
    m_usPendingSelectURL = FWideString();
    FImageFileListEntry* entry = m_ImageFileList.FindByURL(url);
    if (!entry) {
        priPendingNotListed(url);
        return;
    }
    // The handed image alone is selected, so the information window shows it; the view's
    // cells are copies and are handed each changed entry.
    for (FImageFileListEntry* other = m_ImageFileList.m_pHead; other; other = other->m_pNext) {
        if (other->m_bSelected && other != entry) {
            other->m_bSelected = false;
            priFire(ON_NEW_THUMBNAIL, other);
        }
    }
    m_ImageFileList.SelectByURL(url, true);
    m_ImageFileList.Refilter();
    priFire(ON_NEW_THUMBNAIL, entry);
    // The view's arrows and Shift-clicks go on from it, not from the image clicked before.
    FWideString current = entry->m_usURL;
    priFire(ON_SET_CURRENT_IMAGE, &current);
    priFire(ON_NEW_VISIBLE_LIST);
    priMenuState();
    priUpdateState();
    entry = m_ImageFileList.FindByURL(url);
    if (!entry)
        return;
    if (m_bReviewWhenRead) {
        priFire(ON_KICK_OFF_REVIEW);
        priFire(ON_REVIEW_IMAGES, entry);
    } else {
        m_usPendingReviewURL = url;
    }
}

void FUiMainWindow::priRefreshList()
{
    priKeepSelection();
    if (m_bCameraMode)
        priSelectCamera();
    else
        priShowComputerImages();
}

std::vector<FWideString> FUiMainWindow::priSelectedURLs() const
{
    std::vector<FWideString> urls;
    for (const FImageFileListEntry* entry = m_ImageFileList.m_pHead; entry; entry = entry->m_pNext)
        if (entry->m_bSelected)
            urls.push_back(entry->m_usURL);
    return urls;
}

void FUiMainWindow::priKeepSelection()
{
    m_keptSelection = priSelectedURLs();
}

void FUiMainWindow::priSelectKept()
{
    if (m_keptSelection.empty())
        return;
    const std::vector<FWideString> kept = std::move(m_keptSelection);
    m_keptSelection.clear();
    m_ImageFileList.SelectByURLs(kept, true);
    // As a change of filter does, what the filter now hides is not left selected.
    m_ImageFileList.DeselectHidden();
    priMenuState();
}

void FUiMainWindow::priListPosition(FImageFileListEntry& given)
{
    FImageFileListEntry* own = m_ImageFileList.FindByURL(given.m_usURL);
    if (own && own->m_bVisible) {
        given.m_nVisibleIndex = own->m_nVisibleIndex;
        given.m_nVisibleCount = own->m_nVisibleCount;
    } else {
        given.m_nVisibleIndex = 0;
        given.m_nVisibleCount = 1;
    }
}

void FUiMainWindow::priSelectOne(const FWideString& url, bool select, bool update)
{
    const bool found = m_ImageFileList.SelectByURL(url, select);
    if (!select && found)
        priFireText(ON_DESELECT_IMAGE, url);
    priSelectionChanged(update);
}

void FUiMainWindow::priSelectMany(const std::vector<FWideString>& urls, bool select)
{
    m_ImageFileList.SelectByURLs(urls, select);
    priSelectionChanged(true);
}

void FUiMainWindow::priSelectionChanged(bool update)
{
    m_ImageFileList.Refilter();
    priMenuState();
    if (update)
        priUpdateState();
}

void FUiMainWindow::priFilter(const FWideString& word)
{
    FImageFileList& list = m_ImageFileList;
    const int method = ReadChoice(word, kFilterWords, 5, list.m_nFilterMethod);
    if (method == list.m_nFilterMethod)
        return;
    list.SetFilterMethod(method);
    list.DeselectHidden();
    priFire(kFilterEvents[method - 1]);
    priFireInt(ON_SHOW_FILTER, method + (list.m_bRawOnly ? 5 : 0));
    priRefreshVisible();
    priRequestThumbnails(false);
}

void FUiMainWindow::priSort(const FWideString& word)
{
    FImageFileList& list = m_ImageFileList;
    const int method = ReadChoice(word, kSortWords, 5, list.m_nSortMethod);
    if (method == list.m_nSortMethod)
        return;
    list.SetSortMethod(method);
    priFire(kSortEvents[method - 1]);
    priRefreshVisible();
}

void FUiMainWindow::priReverse(const FWideString& word)
{
    FImageFileList& list = m_ImageFileList;
    const bool reverse = ReadTrueFalse(word, list.m_bReverse);
    if (reverse == list.m_bReverse)
        return;
    list.SetReverseSort(reverse);
    priRefreshVisible();
}

void FUiMainWindow::priBriOnly(const FWideString& word)
{
    FImageFileList& list = m_ImageFileList;
    const bool rawOnly = ReadTrueFalse(word, list.m_bRawOnly);
    if (rawOnly == list.m_bRawOnly)
        return;
    list.SetBriOnly(rawOnly);
    list.DeselectHidden();
    priFire(ON_REMOVE_ALL_THUMBNAILS);
    if (list.IsBatchRunning()) {
        list.Clear();
        priFillList();
    }
    m_bUpdateImages = false;
    priFire(ON_NEW_THUMBNAIL_LIST, &list);
    priFireInt(ON_SHOW_FILTER, list.m_nFilterMethod + (rawOnly ? 5 : 0));
    priUpdateState();
    priFire(ON_NEW_VISIBLE_LIST);
    priRequestThumbnails(false);
}

void FUiMainWindow::priThumbnailSize(int size)
{
    m_nThumbnailSize = size;
    m_ImageFileList.ReleaseThumbnails();
    priRequestThumbnails(false);
}

void FUiMainWindow::priShowFolder(const FWideString& url)
{
    if (url.IsEmpty() || (!m_bCameraMode && SameFolder(url, m_usDirectoryURL)))
        return;
    m_bCameraMode = false;
    priFireBool(ON_CAMERA_SELECTED, false);
    priFire(ON_DESELECTED_CAMERA);
    priFire(ON_DISPLAY_COMPUTER_IMAGES);
    m_usDirectoryURL = url;
    priFireText(ON_DOWNLOAD_DST_DIR, m_usDirectoryURL);
    m_ImageFileList.Clear();
    priFillList();
    priUpdateImageInfo();
    priUpdateState();
    priFire(ON_NEW_VISIBLE_LIST);
}

void FUiMainWindow::priFillList()
{
    const FWideString folder = m_bCameraMode ? priCameraFolder() : m_usDirectoryURL;
    // A folder that cannot be read leaves the list empty; the counts say so.
    m_ImageFileList.BeginRead(m_engine.Get(), folder);
    m_usReadOnlyTestedURL = FWideString();
    if (m_ImageFileList.ContinueRead(m_dReadBudget)) {
        priListRead();
        return;
    }
    // A large folder is read on the ticks; meanwhile the view shows what is read so far,
    // never the entries that Clear deleted. The counts wait for the whole folder.
    priUpdateFolderTexts();
    m_ShownWhileReading.Begin(m_ImageFileList);
    priFire(ON_NEW_THUMBNAIL_LIST, &m_ImageFileList);
}

bool FUiMainWindow::priReadSlice(double budgetSeconds)
{
    if (!m_ImageFileList.IsReading())
        return false;
    if (m_ImageFileList.ContinueRead(budgetSeconds)) {
        // The state ends with the image information: one walk of the list gives both.
        priListRead();
        priUpdateState();
        priFire(ON_NEW_VISIBLE_LIST);
        priSelectPending();
        return true;
    }
    if (m_ShownWhileReading.ShowAgain(m_ImageFileList))
        priFire(ON_NEW_THUMBNAIL_LIST, &m_ImageFileList);
    return true;
}

void FUiMainWindow::priListRead()
{
    priSelectKept();
    priUpdateFolderTexts();
    priFire(ON_NEW_THUMBNAIL_LIST, &m_ImageFileList);
    priRequestThumbnails(true);
}

void FUiMainWindow::priRequestThumbnails(bool afterRead)
{
    m_ImageFileList.CancelPending();
    // Before the view told its size there is nothing sensible to ask for; the size
    // command asks when it comes.
    if (m_nThumbnailSize < 1)
        return;
    m_ImageFileList.RequestThumbnails(m_nThumbnailSize, m_nThumbnailSize, this,
                                      afterRead ? priThumbnailAfterRead : priThumbnailArrived);
}

void FUiMainWindow::priThumbnailArrived(void* context, FImageFileListEntry* entry)
{
    static_cast<FUiMainWindow*>(context)->priFire(ON_NEW_THUMBNAIL, entry);
}

void FUiMainWindow::priThumbnailAfterRead(void* context, FImageFileListEntry* entry)
{
    auto* self = static_cast<FUiMainWindow*>(context);
    self->priFire(ON_NEW_THUMBNAIL, entry);
    self->m_bStateAfterThumbnails = true;
    self->m_bStateOwed = true;
    self->m_bStateNow = self->m_bStateNow || entry->m_bSelected;
}

void FUiMainWindow::priUpdateState()
{
    FImageFileList& list = m_ImageFileList;
    // Every question below in one walk of the list.
    const int asked[] = {kMatchSelected | kMatchRaw,
                         kMatchLocked,
                         kMatchMarked,
                         kMatchVisible,
                         kMatchSelected,
                         kMatchSelected | kMatchNotLocked,
                         kMatchRaw | kMatchCamera,
                         kMatchRaw,
                         kMatchMarked | kMatchVisible,
                         kMatchLocked | kMatchVisible};
    bool any[std::size(asked)] = {};
    int selected = 0;
    list.AnyMatching(asked, any, std::size(asked), &selected);
    priFireBool(ON_IMAGES_ARE_PRESENT, list.m_pHead != nullptr);
    priFireBool(ON_BRISAL_IMAGES_ARE_SELECTED, any[0]);
    if (selected == 0) {
        priFire(ON_NO_IMAGES_SELECTED);
    } else if (selected == 1) {
        priFire(ON_ONE_IMAGE_SELECTED);
        FImageFileListEntry* first = list.FirstSelected();
        if (first && m_pInfoWinMgr)
            m_pInfoWinMgr->UiRelayMessage(FWideString("ShowImageInfo"), first);
    } else {
        priFire(ON_MULTI_IMAGES_SELECTED);
    }
    priFireBool(ON_IMAGES_ARE_LOCKED, any[1]);
    priFireBool(ON_IMAGES_ARE_MARKED, any[2]);
    priFireBool(ON_VISIBLE_IMAGES, any[3]);
    priFireBool(ON_IMAGES_ARE_SELECTED, any[4]);
    priFireBool(ON_NO_IMAGES_ARE_SELECTED, !any[4]);
    priFireBool(ON_UNLOCKED_IMAGES_ARE_SELECTED, any[5]);
    priFireBool(ON_BRISAL_CAMERA_IMAGES_ARE_PRESENT, any[6]);
    priFireBool(ON_BRISAL_IMAGES_ARE_PRESENT, any[7]);
    priFireBool(ON_CAMERA_WITH_IMAGES, m_bCameraConnected && m_bCameraHasImages);
    if (!m_bCameraMode && !m_usDirectoryURL.IsEmpty()) {
        if (m_usReadOnlyTestedURL != m_usDirectoryURL) {
            m_usReadOnlyTestedURL = m_usDirectoryURL;
            m_bDirReadOnly = false;
            priTestFolderReadOnly(m_usDirectoryURL);
        }
        if (m_bDirReadOnly)
            priFireBool(ON_DIRECTORY_READ_ONLY, false);
    }
    priUpdateFolderTexts();
    // Select Marked and Select Locked pick among the thumbnails shown.
    priFireBool(ON_MARKED_IMAGES_ARE_VISIBLE, any[8]);
    priFireBool(ON_LOCKED_IMAGES_ARE_VISIBLE, any[9]);
    // Download opens on the card at once; its images are counted in the dialog. None is
    // offered while one runs.
    priFireBool(ON_CAMERA_WITH_CARD, m_bCameraConnected && m_bCardPresent && !m_bDownloadRunning);
    priUpdateImageInfo(selected);
}

// The storage may stall: a worker tests the folder, and its answer comes with a later pass.
void FUiMainWindow::priTestFolderReadOnly(const FWideString& url)
{
    FFileJobs::Call(
        FWorkLanes::Key{this, kFolderTestLane}, url,
        [url] {
            FWideString fileName;
            FIFolder* folder = OpenFolderURL(url, fileName, false);
            const bool readOnly = folder && folder->IsReadOnly();
            if (folder)
                folder->Release();
            return readOnly;
        },
        [this, url](const FWorkOutcome& outcome, bool readOnly) {
            if (!outcome.IsDone() || !readOnly || m_bCameraMode || url != m_usReadOnlyTestedURL)
                return;
            m_bDirReadOnly = true;
            priUpdateState();
        });
}

void FUiMainWindow::priUpdateFolderTexts()
{
    const ImageCount& all = m_ImageFileList.m_aCounts[kCountAll];
    FWideString count;
    FWideString size;
    if (all.m_nCount > 0) {
        count.Format("%d", all.m_nCount);
        size = "(";
        size += LocalByteSize(all.m_nBytes);
        size += ")";
    }
    const int kind = all.m_nCount == 0 ? 0 : (all.m_nCount == 1 ? 1 : 2);
    const FWideString blank(" ");
    if (!m_bCameraMode) {
        priFireText(ON_COMPUTER_DIR_IMAGE_COUNT, count);
        priFireText(ON_COMPUTER_DIR_STORAGE_USED, size);
        priFireInt(ON_SET_COMPUTER_IMAGES_TEXT, kind);
        priFireInt(ON_SET_CAMERA_IMAGES_TEXT, 0);
        priFireText(ON_CAMERA_IMAGE_COUNT, blank);
        priFireText(ON_CAMERA_STORAGE_USED, blank);
    } else {
        priFireInt(ON_SET_CAMERA_IMAGES_TEXT, kind);
        priFireText(ON_CAMERA_IMAGE_COUNT, count);
        priFireText(ON_CAMERA_STORAGE_USED, size);
        priFireText(ON_COMPUTER_DIR_IMAGE_COUNT, blank);
        priFireText(ON_COMPUTER_DIR_STORAGE_USED, blank);
        priFireInt(ON_SET_COMPUTER_IMAGES_TEXT, 0);
    }
    priStatusTexts();
}

void FUiMainWindow::priPiece(FIUiMultiLangString* string, const char* fallback, FWideString& out) const
{
    out = FWideString(fallback);
    if (string && string->GetText())
        out = *string->GetText();
}

void FUiMainWindow::priUpdateImageInfo(int selected)
{
    FWideString line;
    FWideString number;
    FWideString size;
    int kind = 0;
    if (selected < 0)
        selected = m_ImageFileList.GetSelectedCount();
    if (selected >= 1) {
        size = "(";
        size += LocalByteSize(SelectedBytes(m_ImageFileList));
        size += ")";
    }
    if (selected == 1) {
        kind = 1;
        FWideString fstop, seconds, bulb, spacer;
        priPiece(m_pFStopPrefix, "f/", fstop);
        priPiece(m_pSecondsSuffix, "s", seconds);
        priPiece(m_pBulbText, "BULB", bulb);
        priPiece(m_pSpacer, "  ", spacer);
        if (FImageFileListEntry* first = m_ImageFileList.FirstSelected())
            first->GetInfoLine(line, fstop, seconds, bulb, spacer);
        number = "1";
    } else if (selected > 1) {
        kind = 2;
        number.Format("%d", selected);
    }
    UseLocalDecimalMark(size);
    priFireText(ON_IMAGE_INFO, line);
    priFireText(ON_SET_IMAGE_INFO_NUM, number);
    priFireInt(ON_SEL_IMAGE_INFO, kind);
    priFireText(ON_SET_IMAGE_INFO_SIZE, size);
    priStatusTexts();
}

FWideString FUiMainWindow::priWord(FIUiMultiLangString* string, const char* fallback) const
{
    FWideString word;
    priPiece(string, fallback, word);
    return word;
}

// The word after a count: its form for one when the script has one ("1 sélectionnée").
FWideString FUiMainWindow::priCountWord(int count, FIUiMultiLangString* one, FIUiMultiLangString* many,
                                        const char* fallback) const
{
    return priWord(count == 1 && one && one->GetText() ? one : many, fallback);
}

// "40 images (120 MB), 12 shown" and "3 selected (30 MB)": the shown list and the
// selection with their words, in the current language.
void FUiMainWindow::priStatusTexts()
{
    const ImageCount& all = m_ImageFileList.m_aCounts[kCountAll];
    const ImageCount& visible = m_ImageFileList.m_aCounts[kCountVisible];
    const ImageCount& selected = m_ImageFileList.m_aCounts[kCountSelected];
    FWideString images;
    // An emptied card says so rather than nothing.
    if (all.m_nCount == 0 && m_bCameraMode && !m_ImageFileList.IsReading()) {
        images = "0 ";
        images += priWord(m_pImagesWord, "images");
        images += " ";
        images += priWord(m_pOnCameraWord, "on the camera");
    } else if (all.m_nCount > 0) {
        images.Format("%d ", all.m_nCount);
        images += all.m_nCount == 1 ? priWord(m_pImageWord, "image") : priWord(m_pImagesWord, "images");
        if (m_bCameraMode) {
            images += " ";
            images += priWord(m_pOnCameraWord, "on the camera");
        }
        images += " ";
        images += ByteSizeInParentheses(all.m_nBytes);
        if (visible.m_nCount != all.m_nCount) {
            FWideString shown;
            shown.Format(", %d ", visible.m_nCount);
            images += shown;
            images += priCountWord(visible.m_nCount, m_pShownOneWord, m_pShownWord, "shown");
        }
    }
    FWideString selection;
    if (selected.m_nCount > 0) {
        selection.Format("%d ", selected.m_nCount);
        selection += priCountWord(selected.m_nCount, m_pSelectedOneWord, m_pSelectedWord, "selected");
        selection += " ";
        selection += ByteSizeInParentheses(selected.m_nBytes);
    }
    UseLocalDecimalMark(images);
    UseLocalDecimalMark(selection);
    priFireText(ON_STATUS_IMAGES, images);
    priFireText(ON_STATUS_SELECTION, selection);
}

void FUiMainWindow::priMenuState()
{
    priFire(m_ImageFileList.AllSelectedRawMarked() ? ON_SET_MENU_UNMARK : ON_SET_MENU_MARK);
    priFire(m_ImageFileList.AllSelectedLocked() ? ON_SET_MENU_UNLOCK : ON_SET_MENU_LOCK);
}

void FUiMainWindow::priRefreshVisible()
{
    priFire(ON_REMOVE_ALL_THUMBNAILS);
    m_bUpdateImages = false;
    // The view takes the visible entries in one message: one message an entry, each placed
    // by a search of the view's cells, would cost the square of the folder's size.
    priFire(ON_NEW_THUMBNAIL_LIST, &m_ImageFileList);
    priUpdateState();
    priFire(ON_NEW_VISIBLE_LIST);
}
