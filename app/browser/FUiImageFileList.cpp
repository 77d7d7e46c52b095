/*
 * Manages the image files of one folder for the browser and reports them by events to the widgets
 * that show them; it takes up no room itself. Messages choose the folder, filter, sorting and
 * selection or start batch work such as rotating and deleting, and most end by announcing the
 * list, the state of the commands and the new visible order. Longer work is cut into slices that
 * Tick carries on, a folder read coming before batches and thumbnails. Whether the folder is
 * read-only is asked on a worker, and the answer is used only if that folder is still the current
 * one. InitUiObject restores the settings, but no folder is announced until the start message
 * reaches priStart.
 */
#include "FUiImageFileList.h"

#include "ImageChangeQuery.h"

#include <memory>
#include <vector>

#include "FDebugTrace.h"
#include "FFileJobs.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FUiWidgetFrame.h"
#include "StorageClassRegistry.h"

namespace
{

class FUiImageFileListCreator final : public FUiWidgetCreator<FUiImageFileList>
{
};

// The constructor creates an event for each of these names and priFire looks them up by the same
// spelling. priFire passes over a name that is not found without a trace, so a new event has to be
// entered here as well.
const char* const kFileListEvents[] = {"ON_INIT",
                                       "ON_DISPLAY_VERSION",
                                       "ON_NEW_THUMBNAIL",
                                       "ON_NEW_THUMBNAIL_LIST",
                                       "ON_REMOVE_THUMBNAIL",
                                       "ON_REMOVE_ALL_THUMBNAILS",
                                       "ON_REVIEW_IMAGES",
                                       "ON_SELECT_IMAGE",
                                       "ON_DESELECT_IMAGE",
                                       "ON_IMAGE_INFO",
                                       "ON_SEL_IMAGE_INFO",
                                       "ON_SET_IMAGE_INFO_NUM",
                                       "ON_SET_IMAGE_INFO_SIZE",
                                       "ON_COMPUTER_DIR_IMAGE_COUNT",
                                       "ON_COMPUTER_DIR_STORAGE_USED",
                                       "ON_IMAGES_ARE_PRESENT",
                                       "ON_BRISAL_IMAGES_ARE_PRESENT",
                                       "ON_IMAGES_ARE_SELECTED",
                                       "ON_NO_IMAGES_ARE_SELECTED",
                                       "ON_IMAGES_ARE_LOCKED",
                                       "ON_IMAGES_ARE_MARKED",
                                       "ON_BRISAL_IMAGES_ARE_SELECTED",
                                       "ON_UNLOCKED_IMAGES_ARE_SELECTED",
                                       "ON_NEW_VISIBLE_LIST",
                                       "ON_UPDATE_IMAGE",
                                       "ON_IS_ROTATE_ALLOWED",
                                       "ON_DELETING_IMAGE",
                                       "ON_SET_URL",
                                       "ON_VOLUMES_CHANGED",
                                       "ON_SET_REPLY",
                                       "ON_SET_DELETE_TEXT",
                                       "ON_SET_FILTER_TO_ALL",
                                       "ON_SET_FILTER_TO_MARKED",
                                       "ON_SET_FILTER_TO_UNMARKED",
                                       "ON_SET_FILTER_TO_LOCKED",
                                       "ON_SET_FILTER_TO_UNLOCKED",
                                       "ON_SHOW_FILTER",
                                       "ON_FILTER_VISIBILITY",
                                       "ON_SET_SORT_BY_NAME",
                                       "ON_SET_SORT_BY_DATE",
                                       "ON_SET_SORT_BY_FILE_SIZE",
                                       "ON_SET_SORT_BY_FILE_TYPE",
                                       "ON_SET_SORT_BY_RES",
                                       "ON_SET_REVERSE_ORDER",
                                       "ON_SET_SHOW_BRI_ONLY",
                                       "ON_SET_MENU_UNMARK",
                                       "ON_SET_MENU_MARK",
                                       "ON_SET_MENU_UNLOCK",
                                       "ON_SET_MENU_LOCK",
                                       "ON_SET_COMPUTER_IMAGES_TEXT",
                                       "ON_NO_IMAGES_SELECTED",
                                       "ON_ONE_IMAGE_SELECTED",
                                       "ON_MULTI_IMAGES_SELECTED",
                                       "ON_VISIBLE_IMAGES",
                                       "ON_DIRECTORY_READ_ONLY"};

// Position plus one is the filter number that is saved between runs, and the next table is indexed
// the same way: "ShowLocked" is 4 and its event is kFilterEvents[3]. Reordering either table
// changes what saved settings mean.
const char* const kFilterNames[] = {"ShowAll", "ShowMarked", "ShowUnmarked", "ShowLocked", "ShowUnlocked"};
const char* const kFilterEvents[] = {"ON_SET_FILTER_TO_ALL", "ON_SET_FILTER_TO_MARKED",
                                     "ON_SET_FILTER_TO_UNMARKED", "ON_SET_FILTER_TO_LOCKED",
                                     "ON_SET_FILTER_TO_UNLOCKED"};
// Numbered like the filters, from 1, and parallel to kSortEvents: "Size" is 3.
const char* const kSortNames[] = {"Name", "Date", "Size", "Filetype", "Resolution"};
const char* const kSortEvents[] = {"ON_SET_SORT_BY_NAME", "ON_SET_SORT_BY_DATE", "ON_SET_SORT_BY_FILE_SIZE",
                                   "ON_SET_SORT_BY_FILE_TYPE", "ON_SET_SORT_BY_RES"};

// Read by priStart, so it has to be set before the widget gets "Post Creation Initialization". It
// is not cleared afterwards.
FWideString g_startArgument;

// The widget's lane of the work lanes that asks whether its folder is read-only.
constexpr uintptr_t kReadOnlyLook = 1;

// Shared by every list widget of the process.
int g_languageCounter = 0;

// 1-based index of the text in the table, or 0.
template <size_t N>
int IndexOf(const FWideString& text, const char* const (&names)[N])
{
    // Because 0 means not found, callers can ignore an unknown word by testing for 0 before they
    // store the number.
    for (size_t i = 0; i < N; ++i) {
        if (text == names[i])
            return int(i) + 1;
    }
    return 0;
}

// The folder of a URL: all but its last part, with a trailing "/".
FWideString FolderOf(const FWideString& url)
{
    const char16_t* units = url.GetBuffer();
    int end = url.GetLength();
    // Trailing slashes are dropped first so that a folder URL yields its parent: "a/b/" gives
    // "a/", while "a/b/c.jpg" gives "a/b/". Text with no slash gives an empty string.
    while (end > 0 && units[end - 1] == u'/')
        --end;
    while (end > 0 && units[end - 1] != u'/')
        --end;
    return FWideString(units, units + end);
}

// A list made with null would have no engine at all: none given means the process's.
FImageFileList ListServedBy(FIPEngineService* engine)
{
    if (engine)
        return FImageFileList(engine);
    return FImageFileList();
}

} // namespace

bool RegisterImageFileListCreator(FIUiObjectFactory* factory)
{
    return RegisterUiWidgetCreator<FUiImageFileListCreator>(factory, "IMAGE_FILE_LIST");
}

void FUiImageFileList::SetStartArgument(const FWideString& argument)
{
    g_startArgument = argument;
}

FUiImageFileList::FUiImageFileList(const char* typeName, FIPEngineService* engine)
    : FUiObject(typeName), m_engine(engine), m_List(ListServedBy(engine))
{
    for (const char* name : kFileListEvents)
        AddEvent(FWideString(name));
}

FUiImageFileList::~FUiImageFileList()
{
    // The answer awaited by priAskReadOnly captures this widget, so work keyed to it has to be
    // given up before the object goes.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
}

// Succeeds even without an app or a tag; then the strings stay unset and no settings are restored.
// The saved numbers are taken as they are, and priStart brings them into range before it uses them
// as table indexes.
bool FUiImageFileList::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    FUiObject::InitUiObject(app, window, parent, tag);
    if (app && tag) {
        const auto displayString = [&](const char* key) -> FIUiMultiLangString* {
            const FWideString name = tag->GetString(key, FWideString());
            // A key that is absent leaves a null pointer, for which priText later puts in a
            // built-in text.
            return name.IsEmpty() ? nullptr : app->GetDisplayString(name);
        };
        m_pFStopPrefix = displayString("FStopPrefixString");
        m_pSecondsSuffix = displayString("SecondsSuffixString");
        m_pBulbText = displayString("BulbModeFixString");
        m_pSpacer = displayString("SpacerString");
        if (FPropList* state = app->GetPersistentData(m_usFullName)) {
            m_usSavedFolder = state->GetString("DirectoryURL", FWideString());
            m_List.StoreSortMethod(state->GetInt("SortMethod", 1));
            m_List.StoreReverseSort(state->GetBool("ReverseSort", false));
            m_List.SetFilterMethod(state->GetInt("FilterMethod", 1));
            m_List.SetBriOnly(state->GetBool("BriOnly", false));
        }
    }
    SetWidgetLayout(m_hLayout, 0, 0);
    SetWidgetLayout(m_vLayout, 0, 0);
    m_rect.Clear();
    return true;
}

// Names the same kinds of work that Tick serves. A new kind has to be added to both, or its slices
// would wait until something else makes a tick due.
int FUiImageFileList::GetNextTickMs()
{
    // A folder read, a batch, thumbnails and cleared entries each take a slice of every tick.
    if (m_List.IsReading() || m_List.IsBatchRunning() || m_List.HasQueuedThumbnails() ||
        m_List.HasClearedEntries() || m_bStateOwed)
        return 0;
    return kNoTickDue;
}

void FUiImageFileList::Tick(int)
{
    if (m_List.IsReading()) {
        // True means the folder has been read to its end. Until then the entries so far are
        // announced again whenever ShowAgain agrees.
        if (m_List.ContinueRead(kReadBudget)) {
            priListRead();
            priUpdateSelectionInfo();
            priUpdateEnableEvents();
            priFire("ON_NEW_VISIBLE_LIST");
        } else if (m_ShownWhileReading.ShowAgain(m_List)) {
            priFire("ON_NEW_THUMBNAIL_LIST", &m_List);
        }
        // Batches and thumbnails wait until the read is over.
        return;
    }
    if (m_List.IsBatchRunning() || m_List.HasQueuedThumbnails() || m_List.HasClearedEntries())
        m_List.Idle();
    // State held back by ThumbnailReadyAfterRead is told once the queue is empty. The flag is
    // cleared before the events, so that a request made by one of their receivers is not lost.
    if (m_bStateOwed && !m_List.HasQueuedThumbnails()) {
        m_bStateOwed = false;
        priUpdateEnableEvents();
        priFire("ON_NEW_VISIBLE_LIST");
    }
}

RelayEvent* FUiImageFileList::priEvent(const char* name) const
{
    return FindEvent(FWideString(name));
}

void FUiImageFileList::priFire(const char* name, void* data) const
{
    if (RelayEvent* event = priEvent(name))
        event->Fire(data);
}

void FUiImageFileList::priFireBool(const char* name, bool value) const
{
    // The address is that of this call's own parameter, so receivers may read it during the event
    // but must not keep it.
    priFire(name, &value);
}

// Taking the text by value gives receivers a writable copy, so a change they make does not reach
// the caller's string.
void FUiImageFileList::priFireText(const char* name, FWideString text) const
{
    priFire(name, &text);
}

FWideString FUiImageFileList::priText(FIUiMultiLangString* string, const char* fallback) const
{
    const FWideString* text = string ? string->GetText() : nullptr;
    return text ? *text : FWideString(fallback);
}

// ---- Messages ----

bool FUiImageFileList::UiRelayMessage(const FWideString& message, void* data)
{
    // Works in three stages: messages that return false although they were handled, messages that
    // need no data, and, after the null check, those that read it. What data points to depends on
    // the message alone, so a sender has to match the type cast here.
    DebugTrace("FUiImageFileList::UiRelayMessage('%s')\n", message.GetNarrow());
    if (message == "Post Creation Initialization") {
        priStart();
        return false;
    }
    if (message == "we're goin' bye-bye") {
        if (FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr) {
            // InitUiObject reads these same keys at the next start.
            state->SetString("DirectoryURL", m_usCurrentFolder);
            state->SetInt("SortMethod", m_List.m_nSortMethod);
            state->SetBool("ReverseSort", m_List.m_bReverse);
            state->SetInt("FilterMethod", m_List.m_nFilterMethod);
            state->SetBool("BriOnly", m_List.m_bRawOnly);
        }
        return false;
    }
    if (message == "ChangeLangDialog") {
        const std::vector<FWideString>* languages = m_pApp ? &m_pApp->GetLanguages() : nullptr;
        if (languages && !languages->empty()) {
            // Steps round the languages: the counter starts at 0, so the first use picks the
            // second language, and with three languages 2 is followed by 0.
            g_languageCounter = (g_languageCounter + 1) % int(languages->size());
            m_pApp->SetLanguage((*languages)[size_t(g_languageCounter)]);
        }
        return false;
    }
    if (message == "VolumesChanged") {
        priFire("ON_VOLUMES_CHANGED");
        return false;
    }
    if (message == "SetLang") {
        if (data && m_pApp)
            m_pApp->SetLanguage(*static_cast<FWideString*>(data));
        return false;
    }
    // Rotating, marking, locking and deleting are ignored while a batch runs, so two batches never
    // overlap. Rereading is allowed, because it cancels pending work first.
    const bool idle = !m_List.IsBatchRunning();
    if (message == "RefreshList") {
        priReread();
    } else if (message == "RotateCW" || message == "RotateCCW") {
        if (idle) {
            // Makes AfterImageStep also fire "ON_UPDATE_IMAGE" for each finished image, until
            // priReannounce turns it off.
            m_bUpdateImageEvents = true;
            m_List.RotateSelected(m_engine.Get(), message == "RotateCW", this, ApproveRotate, this,
                                  AfterImageStep);
        }
    } else if (message == "Mark") {
        if (idle) {
            m_bUpdateImageEvents = true;
            // Marks unless all selected images are marked already: with one of two marked, both
            // become marked. The menu event then offers the opposite action.
            const bool mark = !m_List.AllSelectedRawMarked();
            m_List.MarkSelected(m_engine.Get(), mark, this, AfterImageStep);
            priFire(mark ? "ON_SET_MENU_UNMARK" : "ON_SET_MENU_MARK");
        }
    } else if (message == "Lock") {
        if (idle) {
            m_bUpdateImageEvents = true;
            const bool lock = !m_List.AllSelectedLocked();
            m_List.LockSelected(lock, this, AfterImageStep);
            priFire(lock ? "ON_SET_MENU_UNLOCK" : "ON_SET_MENU_LOCK");
        }
    } else if (message == "DeletePressed") {
        if (idle) {
            // Nothing is deleted yet. That waits for a "Reply" message carrying "Delete".
            priFire("ON_SET_REPLY", this);
            // A single image gives 0 even when it is locked, because the count is tested first.
            // For several, 2 means that a selected one is locked, with the same bits that
            // priUpdateEnableEvents reports as selected (0x0001) and locked (0x0400), and 1 covers
            // the rest.
            int code = m_List.GetSelectedCount() == 1 ? 0 : m_List.AnyMatching(0x0401) ? 2 : 1;
            priFire("ON_SET_DELETE_TEXT", &code);
        }
    } else if (message == "ReviewImages") {
        if (m_List.FirstVisible()) {
            m_List.Refilter();
            FImageFileListEntry* entry = m_List.FirstSelected();
            // Without a selection the review begins at the first visible image.
            priFire("ON_REVIEW_IMAGES", entry ? entry : m_List.FirstVisible());
        }
    } else if (!data) {
        // The branches below use data without testing it. A message that may come without data has
        // to be handled above this line.
        return false;
    } else if (message == "OpenPath") {
        FWideString url;
        // Only announces the folder; it is read when "DirSelected" arrives with its URL.
        if (NativePathToURL(*static_cast<FWideString*>(data), url))
            priFireText("ON_SET_URL", FolderOf(url));
    } else if (message == "DirSelected") {
        priShowFolder(*static_cast<FWideString*>(data));
    } else if (message == "Filter") {
        const int filter = IndexOf(*static_cast<FWideString*>(data), kFilterNames);
        if (filter != 0 && filter != m_List.m_nFilterMethod) {
            m_List.SetFilterMethod(filter);
            // An image the new filter hides must not stay selected, or a later batch would act on
            // something the user cannot see.
            m_List.DeselectHidden();
            priFireShowFilter();
            priFire("ON_REMOVE_ALL_THUMBNAILS");
            priReannounce();
            priUpdateEnableEvents();
            priFire("ON_NEW_VISIBLE_LIST");
            // Images the filter has just let in may have no thumbnail yet. Sorting asks for none,
            // as it only changes the order.
            priRequestThumbnails(ThumbnailReady);
        }
    } else if (message == "Sort" || message == "ReverseState") {
        const FWideString& text = *static_cast<FWideString*>(data);
        bool changed = false;
        if (message == "Sort") {
            const int method = IndexOf(text, kSortNames);
            // An unknown word and the method already in use both count as no change, which saves
            // clearing and refilling the view.
            if ((changed = method != 0 && method != m_List.m_nSortMethod))
                m_List.SetSortMethod(method);
        } else if (text == "True" || text == "False") {
            const bool reverse = text == "True";
            if ((changed = reverse != m_List.m_bReverse))
                m_List.SetReverseSort(reverse);
        }
        if (changed) {
            priFire("ON_REMOVE_ALL_THUMBNAILS");
            priReannounce();
            priUpdateEnableEvents();
            priFire("ON_NEW_VISIBLE_LIST");
        }
    } else if (message == "ShowBriOnly") {
        const FWideString& text = *static_cast<FWideString*>(data);
        if ((text == "True" || text == "False") && (text == "True") != m_List.m_bRawOnly) {
            m_List.SetBriOnly(text == "True");
            m_List.DeselectHidden();
            priFire("ON_REMOVE_ALL_THUMBNAILS");
            // A batch in progress is dropped here and the folder read afresh. CancelPending comes
            // before Clear because pending work may refer to entries that Clear deletes.
            if (m_List.IsBatchRunning()) {
                m_List.CancelPending();
                m_List.Clear();
                priReadFolder();
            }
            priReannounce();
            priFireShowFilter();
            priUpdateEnableEvents();
            priFire("ON_NEW_VISIBLE_LIST");
            priRequestThumbnails(ThumbnailReady);
        }
    } else if (message == "ShownRange") {
        m_List.SetShownRange(*static_cast<FShownRange*>(data));
    } else if (message == "ThumbnailSize") {
        const int size = *static_cast<int*>(data);
        // Thumbnails made for the old size are given up and requested anew. The first usable size
        // also brings the request that priRequestThumbnails skipped until then.
        if (size != m_nThumbSize) {
            m_nThumbSize = size;
            m_List.ReleaseThumbnails();
            priRequestThumbnails(ThumbnailReady);
        }
    } else if (message == "Reply") {
        // Tested again because a batch may have started between the question and its answer.
        if (idle && *static_cast<FWideString*>(data) == "Delete")
            m_List.DeleteSelected(this, ApproveDelete, this, AfterDeleteStep);
    } else if (message == "DeletingImage") {
        // A URL that is not in the list changes nothing.
        if (FImageFileListEntry* entry = m_List.FindByURL(*static_cast<FWideString*>(data))) {
            m_List.Remove(entry);
            priFire("ON_REMOVE_ALL_THUMBNAILS");
            priReannounce();
            priUpdateEnableEvents();
            priFire("ON_NEW_VISIBLE_LIST");
        }
    } else if (message == "UpdateImage") {
        priUpdateImage(*static_cast<FImageFileListEntry*>(data));
    } else if (message == "SelectImage") {
        const FWideString& url = *static_cast<FWideString*>(data);
        m_List.SelectByURL(url, true);
        if (FImageFileListEntry* entry = m_List.FindByURL(url))
            priFire("ON_SELECT_IMAGE", entry);
        priAfterSelection(true);
    } else if (message == "DeselectImage" || message == "DeselectImageNoUpdate") {
        // A copy, because the event hands receivers a writable pointer.
        FWideString url = *static_cast<FWideString*>(data);
        m_List.SelectByURL(url, false);
        if (m_List.FindByURL(url))
            priFire("ON_DESELECT_IMAGE", &url);
        // The "NoUpdate" form still brings the menu texts up to date but leaves out the full state
        // report, which walks the list.
        priAfterSelection(message == "DeselectImage");
    } else if (message == "SelectImageList" || message == "DeselectImageList") {
        // The whole group ends in a single report, and no select or deselect event is fired for
        // the separate images.
        for (const FWideString& url : *static_cast<std::vector<FWideString>*>(data))
            m_List.SelectByURL(url, message == "SelectImageList");
        priAfterSelection(true);
    } else if (message == "GetPrevVisibleImage" || message == "GetNextVisibleImage") {
        // The caller's pointer is both question and answer: it names an entry going in and is
        // replaced by the neighbour. A null pointer is left as it is.
        auto** entry = static_cast<FImageFileListEntry**>(data);
        if (*entry)
            *entry = message == "GetPrevVisibleImage" ? m_List.GetPrevVisible(*entry)
                                                      : m_List.GetNextVisible(*entry);
    } else if (message == "GetImageListPos") {
        auto* query = static_cast<FImageFileListEntry*>(data);
        const FImageFileListEntry* own = m_List.FindByURL(query->m_usURL);
        const bool shown = own && own->m_bVisible;
        // Answers inside the caller's entry. An image that is unknown or hidden is given as index
        // 0 of 1, so the count is not 0 for it.
        query->m_nVisibleIndex = shown ? own->m_nVisibleIndex : 0;
        query->m_nVisibleCount = shown ? own->m_nVisibleCount : 1;
    } else {
        return false;
    }
    return true;
}

void FUiImageFileList::priAfterSelection(bool stateEvents)
{
    // Comes first so that the reports below describe the list after the change.
    m_List.Refilter();
    priMenuEvents();
    if (stateEvents)
        priUpdateEnableEvents();
}

// ---- Start-up and folders ----

void FUiImageFileList::priStart()
{
    // The saved folder is the default; a start argument that can be opened takes its place.
    FWideString folder = m_usSavedFolder;
    priFire("ON_INIT");
    FWideString argumentURL;
    bool opened = false;
    if (!g_startArgument.IsEmpty() && NativePathToURL(g_startArgument, argumentURL)) {
        FWideString fileName;
        // Opened only to learn whether it can be, and released at once; the real read opens it
        // again.
        if (FIFolder* open = OpenFolderURL(argumentURL, fileName, false)) {
            open->Release();
            opened = true;
            folder = FolderOf(argumentURL);
        }
    }
    priFireText("ON_SET_URL", folder);
    if (opened) {
        // Set after "ON_SET_URL", whose receivers may already have had the folder read to its end.
        // In that case the image is selected here, otherwise priListRead does it when the read
        // finishes.
        m_usPendingSelectURL = argumentURL;
        if (!m_List.IsReading())
            priSelectPending();
    }
    // The number indexes a table of five, and a saved setting may hold anything. Out of range
    // falls back to 1, here and for the sort method below.
    if (m_List.m_nFilterMethod < 1 || m_List.m_nFilterMethod > 5)
        m_List.SetFilterMethod(1);
    priFire(kFilterEvents[m_List.m_nFilterMethod - 1]);
    if (m_List.m_nSortMethod < 1 || m_List.m_nSortMethod > 5)
        m_List.StoreSortMethod(1);
    priFire(kSortEvents[m_List.m_nSortMethod - 1]);
    if (m_List.m_bReverse)
        priFire("ON_SET_REVERSE_ORDER");
    if (m_List.m_bRawOnly)
        priFire("ON_SET_SHOW_BRI_ONLY");
    priFireShowFilter();
    priUpdateEnableEvents();
}

void FUiImageFileList::priShowFolder(const FWideString& url)
{
    // The folder already shown is not read again, even if its case differs; priReread is the way
    // to force that.
    if (url.IsEmpty() || url.CompareNoCase(m_usCurrentFolder.GetBuffer()) == 0)
        return;
    m_usCurrentFolder = url;
    // Pending work goes before the entries it may refer to.
    m_List.CancelPending();
    m_List.Clear();
    // Told while the list is empty, so the old folder's count and size do not linger during the
    // read.
    priUpdateFolderInfo();
    priReadFolder();
    priUpdateSelectionInfo();
    priUpdateEnableEvents();
    priFire("ON_NEW_VISIBLE_LIST");
}

void FUiImageFileList::priReread()
{
    m_List.CancelPending();
    m_List.Clear();
    priUpdateFolderInfo();
    priReadFolder();
    // If this URL comes back as "DirSelected", priShowFolder finds it unchanged and does not start
    // a second read.
    priFireText("ON_SET_URL", m_usCurrentFolder);
    priUpdateSelectionInfo();
    priUpdateEnableEvents();
    priFire("ON_NEW_VISIBLE_LIST");
}

void FUiImageFileList::priReadFolder()
{
    priAskReadOnly();
    // A folder that cannot be opened leaves the list empty, with nothing to continue.
    m_List.BeginRead(m_engine.Get(), m_usCurrentFolder);
    // The first slice is read at once, so a small folder is complete without waiting for a tick. A
    // longer one is carried on by Tick, which then calls priListRead itself.
    if (!m_List.IsReading() || m_List.ContinueRead(kReadBudget)) {
        priListRead();
        return;
    }
    // Meanwhile the view shows what is read so far, never entries that Clear deleted.
    m_ShownWhileReading.Begin(m_List);
    priFire("ON_NEW_THUMBNAIL_LIST", &m_List);
}

// A disk or camera may stall: the folder is asked on a storage worker, and until its answer
// comes the read-only state is not told, as for a folder that does not open.
void FUiImageFileList::priAskReadOnly()
{
    // -1 means not known, 0 writable and 1 read-only; priUpdateEnableEvents leaves the event out
    // while it is -1.
    m_nFolderReadOnly = -1;
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes || m_usCurrentFolder.IsEmpty())
        return;
    // The key joins the widget and the kind of question, so a new question replaces this widget's
    // earlier one and leaves other widgets alone.
    const FWorkLanes::Key key{this, kReadOnlyLook};
    lanes->Cancel(key);
    // The worker gets its own copy, as m_usCurrentFolder may change while it runs. The shared flag
    // below is held by both functions, so it lives until the later of them is done.
    const FWideString url = m_usCurrentFolder;
    auto readOnly = std::make_shared<bool>(false);
    FFileJobs::Call(
        key, url,
        [url, readOnly] {
            FWideString fileName;
            FIFolder* folder = OpenFolderURL(url, fileName, false);
            if (!folder)
                return false;
            // The folder has to be released on the failing path too; the exception then goes on to
            // the job's caller.
            try {
                *readOnly = folder->IsReadOnly();
            } catch (...) {
                folder->Release();
                throw;
            }
            folder->Release();
            return true;
        },
        [this, url, readOnly](const FWorkOutcome& outcome, bool opened) {
            // A late answer about a folder the user has left is dropped, as is a failed one; the
            // state then remains as it was.
            if (!outcome.IsDone() || !opened || url != m_usCurrentFolder)
                return;
            m_nFolderReadOnly = *readOnly ? 1 : 0;
            // The event carries true when the folder is not read-only, in the same sense as in
            // priUpdateEnableEvents.
            priFireBool("ON_DIRECTORY_READ_ONLY", !*readOnly);
        });
}

void FUiImageFileList::priListRead()
{
    // The list goes out before the selection, so the view knows the entry by the time it is told
    // to select it.
    priFire("ON_NEW_THUMBNAIL_LIST", &m_List);
    priRequestThumbnails(ThumbnailReadyAfterRead);
    priSelectPending();
}

void FUiImageFileList::priSelectPending()
{
    if (m_usPendingSelectURL.IsEmpty())
        return;
    const FWideString url = m_usPendingSelectURL;
    // Cleared before the event and whether or not the image is found, so the selection is tried
    // once and does not return at a later read.
    m_usPendingSelectURL = FWideString();
    m_List.SelectByURL(url, true);
    if (FImageFileListEntry* entry = m_List.FindByURL(url))
        priFire("ON_SELECT_IMAGE", entry);
}

void FUiImageFileList::priRequestThumbnails(FThumbnailDone callback)
{
    // Until the view has told its size there is nothing sensible to ask for; the size's
    // arrival asks for them.
    if (m_nThumbSize < 1)
        return;
    m_List.RequestThumbnails(m_nThumbSize, m_nThumbSize, this, callback);
}

// One message for the whole list: one an entry, each followed by the state that walks the
// list, would cost the square of the folder's size.
void FUiImageFileList::priReannounce()
{
    // Ends the "ON_UPDATE_IMAGE" events that a rotate, mark or lock switched on; the next such
    // command switches them on again.
    m_bUpdateImageEvents = false;
    priFire("ON_NEW_THUMBNAIL_LIST", &m_List);
}

void FUiImageFileList::priUpdateImage(const FImageFileListEntry& changed)
{
    // The sender's entry may be another object for the same file, so the list's own entry is
    // looked up by URL and reloaded.
    FImageFileListEntry* entry = m_List.FindByURL(changed.m_usURL);
    if (entry) {
        entry->LoadPropsAndThumbnail(m_engine.Get(), m_nThumbSize, m_nThumbSize);
        // The reloaded properties may no longer pass the filter, or may pass it now, so visibility
        // is worked out before it is tested.
        m_List.Refilter();
        priUpdateEnableEvents();
        if (entry->m_bVisible) {
            priFire("ON_NEW_THUMBNAIL", entry);
            priFire("ON_NEW_VISIBLE_LIST");
        } else {
            priFire("ON_REMOVE_THUMBNAIL", entry);
            // A hidden image gives up its selection, and the second refilter and report bring the
            // counts into line with that.
            entry->m_bSelected = false;
            m_List.Refilter();
            priUpdateEnableEvents();
            priFire("ON_NEW_VISIBLE_LIST");
        }
        return;
    }
    // An unknown URL is taken as a new file. If it cannot be added, or the filter hides it,
    // nothing is announced.
    entry = m_List.AddFile(m_engine.Get(), changed.m_usURL);
    if (entry && entry->m_bVisible) {
        entry->LoadPropsAndThumbnail(m_engine.Get(), m_nThumbSize, m_nThumbSize);
        priFire("ON_NEW_THUMBNAIL", entry);
        priReannounce();
        priUpdateEnableEvents();
        priFire("ON_NEW_VISIBLE_LIST");
    }
}

// ---- Reports ----

void FUiImageFileList::priMenuEvents()
{
    // The text names what the next press will do, by the same test that the "Mark" and "Lock"
    // messages use to choose their direction.
    priFire(m_List.AllSelectedRawMarked() ? "ON_SET_MENU_UNMARK" : "ON_SET_MENU_MARK");
    priFire(m_List.AllSelectedLocked() ? "ON_SET_MENU_UNLOCK" : "ON_SET_MENU_LOCK");
}

void FUiImageFileList::priFireShowFilter()
{
    // Puts both settings in one number: 1 to 5 for the filters and 6 to 10 for the same ones with
    // m_bRawOnly, so "ShowLocked" gives 4 or 9.
    int shown = m_List.m_nFilterMethod + (m_List.m_bRawOnly ? 5 : 0);
    priFire("ON_SHOW_FILTER", &shown);
}

// Reports the whole state each time instead of what changed, so it may be called after any change.
// It reads the counts and flags as the list holds them, and callers therefore refilter first where
// a change can affect visibility.
void FUiImageFileList::priUpdateEnableEvents()
{
    priFireBool("ON_IMAGES_ARE_PRESENT", m_List.GetCount() > 0);
    // Joins two bits that are also asked for singly below: 0x0001 for selected and 0x0004 for the
    // kind this event names.
    priFireBool("ON_BRISAL_IMAGES_ARE_SELECTED", m_List.AnyMatching(0x0005));
    const int selected = m_List.m_aCounts[kCountSelected].m_nCount;
    priFire(selected == 0   ? "ON_NO_IMAGES_SELECTED"
            : selected == 1 ? "ON_ONE_IMAGE_SELECTED"
                            : "ON_MULTI_IMAGES_SELECTED");
    priFireBool("ON_IMAGES_ARE_LOCKED", m_List.AnyMatching(0x0400));
    priFireBool("ON_IMAGES_ARE_MARKED", m_List.AnyMatching(0x0100));
    priFireBool("ON_VISIBLE_IMAGES", m_List.AnyMatching(0x1000));
    const bool anySelected = m_List.AnyMatching(0x0001);
    priFireBool("ON_IMAGES_ARE_SELECTED", anySelected);
    priFireBool("ON_NO_IMAGES_ARE_SELECTED", !anySelected);
    priFireBool("ON_UNLOCKED_IMAGES_ARE_SELECTED", m_List.AnyMatching(0x0801));
    priFireBool("ON_BRISAL_IMAGES_ARE_PRESENT", m_List.AnyMatching(0x0004));
    if (m_nFolderReadOnly >= 0)
        priFireBool("ON_DIRECTORY_READ_ONLY", m_nFolderReadOnly == 0);
    priUpdateFolderInfo();
    priUpdateSelectionInfo();
}

void FUiImageFileList::priUpdateFolderInfo()
{
    const ImageCount& all = m_List.m_aCounts[kCountAll];
    FWideString count;
    FWideString size;
    // An empty folder gives empty texts, not a zero. The kind sent below separates none, one and
    // several, so that wording can follow the number.
    if (all.m_nCount != 0) {
        count.Format("%d", all.m_nCount);
        size = ByteSizeInParentheses(all.m_nBytes);
    }
    priFireText("ON_COMPUTER_DIR_IMAGE_COUNT", count);
    priFireText("ON_COMPUTER_DIR_STORAGE_USED", size);
    int kind = all.m_nCount == 0 ? 0 : all.m_nCount == 1 ? 1 : 2;
    priFire("ON_SET_COMPUTER_IMAGES_TEXT", &kind);
}

void FUiImageFileList::priUpdateSelectionInfo()
{
    const int n = m_List.GetSelectedCount();
    int mode = n == 0 ? 0 : n == 1 ? 1 : 2;
    FWideString info;
    FWideString number;
    FWideString size;
    // Only a single image has an info line. For several the line is empty and just number and size
    // are told, and with none all three texts are empty, which clears the display.
    if (n == 1) {
        if (const FImageFileListEntry* entry = m_List.FirstSelected())
            entry->GetInfoLine(info, priText(m_pFStopPrefix, "f/"), priText(m_pSecondsSuffix, "s"),
                               priText(m_pBulbText, "BULB"), priText(m_pSpacer, "  "));
        number = "1";
    } else if (n > 1) {
        number.Format("%d", n);
    }
    if (n > 0)
        size = ByteSizeInParentheses(m_List.m_aCounts[kCountSelected].m_nBytes);
    priFireText("ON_IMAGE_INFO", info);
    priFireText("ON_SET_IMAGE_INFO_NUM", number);
    priFire("ON_SEL_IMAGE_INFO", &mode);
    priFireText("ON_SET_IMAGE_INFO_SIZE", size);
}

// ---- Callbacks of the list ----

void FUiImageFileList::ThumbnailReady(void* context, FImageFileListEntry* entry)
{
    static_cast<FUiImageFileList*>(context)->priFire("ON_NEW_THUMBNAIL", entry);
}

void FUiImageFileList::ThumbnailReadyAfterRead(void* context, FImageFileListEntry* entry)
{
    auto* self = static_cast<FUiImageFileList*>(context);
    self->priFire("ON_NEW_THUMBNAIL", entry);
    // No thumbnail changes the state, whose telling walks the list and opens the folder: it
    // is told once, when the last has come.
    self->m_bStateOwed = true;
}

bool FUiImageFileList::ApproveRotate(void* context, FImageFileListEntry* entry)
{
    // The question starts as allowed, so a change goes ahead unless a receiver of the event says
    // no.
    ImageChangeQuery query{entry->m_usURL, true};
    static_cast<FUiImageFileList*>(context)->priFire("ON_IS_ROTATE_ALLOWED", &query);
    return query.m_bAllowed;
}

bool FUiImageFileList::ApproveDelete(void* context, FImageFileListEntry* entry)
{
    auto* self = static_cast<FUiImageFileList*>(context);
    // Deleting asks the same permission as rotating. A refusal comes before the events below, so
    // the image stays in the view.
    if (!ApproveRotate(context, entry))
        return false;
    FWideString url = entry->m_usURL;
    self->priFire("ON_DELETING_IMAGE", &url);
    // The view lets go of the entry before true allows the deletion, while the entry can still be
    // read.
    self->priFire("ON_REMOVE_THUMBNAIL", entry);
    self->priFire("ON_NEW_VISIBLE_LIST");
    return true;
}

bool FUiImageFileList::AfterImageStep(void* context, FImageFileListEntry* entry)
{
    auto* self = static_cast<FUiImageFileList*>(context);
    self->priFire("ON_NEW_THUMBNAIL", entry);
    if (self->m_bUpdateImageEvents)
        self->priFire("ON_UPDATE_IMAGE", entry);
    // Told after each image, so the state follows a long batch as it goes.
    self->priUpdateEnableEvents();
    self->priFire("ON_NEW_VISIBLE_LIST");
    return true;
}

bool FUiImageFileList::AfterDeleteStep(void* context, FImageFileListEntry*)
{
    auto* self = static_cast<FUiImageFileList*>(context);
    // The entry passed in is not used; the reports are made from the refiltered list alone.
    self->m_List.Refilter();
    self->priUpdateEnableEvents();
    self->priFire("ON_NEW_VISIBLE_LIST");
    return true;
}
