/*
 * Saves a list of images through one dialog, and holds the helpers for types, sizes, names and
 * folders that the single save uses too. "ImageFileList" copies the list, which is then counted
 * slice by slice into one Tally per scope; labels, the scope chosen and the size menu follow from
 * the tallies. "PerformSave" finishes the counting, reads the controls into m_Request and has the
 * folder looked at by a storage worker. The answer leads to a notice, a question or
 * priStartSaveBatch, which fires the one request again for each image in scope. m_eScope and
 * m_nMode, changed by messages, decide which images and which adjustments that covers.
 */
#include "FUiSaveImagesAsWindow.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FIUiWindow.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FUiObjectFactory.h"
#include "FUiSettings.h"
#include "FWorkLanes.h"
#include "SaveFolderLook.h"
#include "SizeTexts.h"
#include "StorageClassRegistry.h"

namespace
{

// The object handed out is not kept here, so it belongs to whoever asked for it.
class FUiSaveImagesAsWindowCreator final : public FIUiObjectCreator
{
public:
    FIUiObject* CreateUiObject(const char* typeName) override { return new FUiSaveImagesAsWindow(typeName); }
};

// The constructor creates these events and looks one of them up straight away, so
// "ON_PERFORM_SAVE" must stay in the list for any image to be saved.
const char* const kSaveImagesAsEvents[] = {
    "ON_ALL_IMAGES",
    "ON_MARKED_IMAGES",
    "ON_SELECTED_IMAGES",
    "ON_CHECK_ALL",
    "ON_CHECK_MARKED",
    "ON_CHECK_SELECTED",
    "ON_SELECT_ALL",
    "ON_SELECT_MARKED",
    "ON_SELECT_SELECTED",
    "ON_SELECT_DEFAULT",
    "ON_SELECT_AUTO",
    "ON_SELECT_CUSTOM",
    "ON_GET_CUSTOM_SETTING",
    "ON_FETCH_SETTING",
    "ON_REQUEST_SETTING",
    "ON_REQUESTED_SETTING_RELAY",
    "ON_GET_JPEG_VALUE",
    "ON_GET_OUTPUTSIZE",
    "ON_GET_FILETYPE",
    "ON_GET_COLORSPACE",
    "ON_SEND_SAVED_LIST",
    "ON_GET_SAVED_LIST",
    "ON_CHECK_SETTINGS",
    "ON_ENABLE_CUSTOM",
    "ON_EMPTY_LIST",
    "ON_START_SAVE_BATCH",
    "ON_PERFORM_SAVE",
    "ON_SHOW_INVALID",
    "ON_SHOW_INSUFFICIENT",
    "ON_MARKED_IMAGES_ARE_PRESENT",
    "ON_SELECTED_IMAGES_ARE_PRESENT",
    "ON_SAME_RESOLUTIONS",
    "ON_MULTIPLE_RESOLUTIONS",
    "ON_GET_NATIVE_DST_DIR",
    "ON_SET_NATIVE_DST_DIR",
    "ON_ENABLE_JPEG_QUALITY",
    "ON_SHOW_INVALID_READ_ONLY",
    "ON_ENABLE_OK_BUTTON",
    "ON_CLEAR_ADJ_MODE",
    "ON_SAVE_PROC_MODE",
    "ON_CAN_SAVE_Q7F_SETTINGS",
    "ON_SAVING_SINGLE_IMAGE",
    "ON_SAVING_MULTIPLE_IMAGE",
    "ON_SET_IMAGESIZE_MENU",
    "ON_SET_IMAGESIZE_MENU_DEFAULT_ITEM",
    "ON_SET_IMAGESIZE_MENU_ITEM",
    "ON_IMAGESIZE_GET_MENU_ID",
    "ON_IMAGESIZE_MENU_SET_TEXT",
    // Files of the scope that a save leaves out.
    "ON_LEFT_OUT_SOME",
    "ON_LEFT_OUT_ALL",
    "ON_CAN_SAVE_OTHERS",
    "ON_SHOW_LEFT_OUT",
    // A list longer than a slice is counted over the next ticks: from the first to the last.
    "ON_COUNTING",
    "ON_COUNTED",
    // A folder typed that does not exist: the offer to make it, which answers with "Reply2",
    // and the notice when it could not be made.
    "ON_SET_MISSING_FOLDER",
    "ON_SHOW_MAKE_FOLDER",
    "ON_SET_MAKE_FOLDER_REPLY",
    "ON_FOLDER_NOT_MADE",
};

// Accepts null, so callers can clean up the same way whether or not the folder opened.
void ReleaseFolder(FIFolder* folder)
{
    if (folder)
        folder->Release();
}

// The extension claims a raw but the entry is not flagged as one. Such files are named to the user
// when a save leaves them out, while a JPEG in the list is passed over without a word.
bool IsUnreadableRaw(const FImageFileListEntry& entry)
{
    return !entry.m_bRaw && entry.m_usExtension.CompareNoCase("q7f") == 0;
}

} // namespace

// Returns false for an unknown name and then leaves both the request and the estimate untouched,
// so a caller may ignore the result and keep the last type.
bool ApplySaveFileType(const FWideString& name, FUiIpObjectProcAndSaveReq& request, double& bytesPerPixel)
{
    if (name == "JPEG_EXIF" || name == "JPEG_JFIF") {
        request.m_bJpeg = 1;
        request.m_bExif = name == "JPEG_EXIF";
        // The figure feeds the free space estimate. It is a rough value for JPEG, whose real size
        // depends on the image; the TIFF values are three channels of one or two bytes.
        bytesPerPixel = 0.33;
    } else if (name == "TIFF8" || name == "TIFF16") {
        request.m_bJpeg = 0;
        request.m_nTiffBits = name == "TIFF8" ? 8 : 16;
        bytesPerPixel = name == "TIFF8" ? 3.0 : 6.0;
    } else {
        return false;
    }
    return true;
}

// The factor is for one side, so the pixel count changes by its square: "Half" gives a quarter of
// the pixels, "Double" four times, "Full" three times and "Email" a third. Any other name, an
// empty one included, keeps the size.
double OutputScaleOf(const FWideString& name)
{
    if (name == "Half")
        return 0.5;
    if (name == "Double")
        return 2.0;
    if (name == "Full")
        return std::sqrt(3.0);
    if (name == "Email")
        return std::sqrt(1.0 / 3.0);
    return 1.0;
}

// The cast cuts off the fraction, so adding one half rounds 2.5 to 3 and 2.4 to 2. This holds for
// zero and up; a negative value would be cut towards zero.
int RoundHalfUp(double value)
{
    return static_cast<int>(value + 0.5);
}

namespace
{

// SplitURL's last part, found from the end without splitting the rest: the path's last
// piece, else the scheme; a text without "://" is all one part.
FWideString LastURLPart(const FWideString& url)
{
    const char16_t* units = url.GetBuffer();
    const int length = url.GetLength();
    // The two-pointer constructor takes the address of the last unit, not the one past it, hence
    // the minus one. An empty range has no last unit and needs its own case.
    const auto part = [units](int begin, int end) {
        return begin < end ? FWideString(units + begin, units + end - 1) : FWideString();
    };
    int schemeEnd = 0;
    // Stops at the first "://", or two units short of the end when there is none; a text shorter
    // than three units does not enter the loop.
    while (schemeEnd + 2 < length &&
           !(units[schemeEnd] == u':' && units[schemeEnd + 1] == u'/' && units[schemeEnd + 2] == u'/'))
        ++schemeEnd;
    if (schemeEnd + 2 >= length)
        return url;
    const int pathStart = schemeEnd + 3;
    int end = length;
    while (end > pathStart && units[end - 1] == u'/')
        --end;
    if (end == pathStart)
        return part(0, schemeEnd);
    int begin = end;
    while (begin > pathStart && units[begin - 1] != u'/')
        --begin;
    return part(begin, end);
}

} // namespace

// The extension goes whatever its length; a name without one keeps all of its text.
FWideString SavedFileName(const FWideString& sourceURL, bool jpeg)
{
    FWideString name;
    // Unescaped before the extension is cut, so that a dot written as an escape is found too.
    // "my%20shot.q7f" becomes "my shot.q7f", then "my shot" and at last "my shot.jpg". The result
    // is plain text, and callers escape it again before it goes into a URL.
    UnescapeURLChars(LastURLPart(sourceURL), name);
    RemoveFileExtension(name);
    name += jpeg ? ".jpg" : ".tif";
    return name;
}

void StampSaveRequest(FIUiApp* app, FUiIpObjectProcAndSaveReq& request)
{
    // Without an app the request keeps whatever version and name it already carries.
    if (!app)
        return;
    const FUiVersion version = app->GetVersion();
    request.m_anParams[0] = version.major;
    request.m_anParams[1] = version.minor;
    request.m_anParams[2] = version.revision;
    request.m_anParams[3] = version.build;
    request.m_usSoftware = app->GetAppName();
}

namespace
{

// Proposing and remembering must use the same entry and key, and changing either text loses sight
// of the folder stored under the old one.
const char kSaveFolderEntry[] = "SaveDestination";
const char kSaveFolderKey[] = "Folder";

// Returns an empty text when the system names no pictures folder or its URL has no native form,
// and callers then propose nothing.
FWideString PicturesFolder()
{
    FWideString native;
    const FWideString url = GetSpecialPathURL(kSpecialPathPictures);
    return !url.IsEmpty() && URLToNativePath(url, native) ? native : FWideString();
}

} // namespace

FWideString ProposedSaveFolder(FIUiApp* app)
{
    // The folder of the last save comes first. Without an app, an entry or a stored folder, the
    // pictures folder is proposed.
    if (FPropList* entry = app ? app->GetPersistentData(FWideString(kSaveFolderEntry)) : nullptr) {
        const FWideString last = entry->GetString(FWideString(kSaveFolderKey), FWideString());
        if (!last.IsEmpty())
            return last;
    }
    return PicturesFolder();
}

void RememberSaveFolder(FIUiApp* app, const FWideString& nativeFolder)
{
    if (FPropList* entry = app ? app->GetPersistentData(FWideString(kSaveFolderEntry)) : nullptr)
        entry->SetString(FWideString(kSaveFolderKey), nativeFolder);
}

// Creates the folder when it is the user's pictures folder and leaves any other path alone, since
// other folders are made on the user's word.
void MakePicturesFolderFor(const FWideString& folderURL)
{
    auto withoutSlash = [](const FWideString& url) {
        std::u16string text(url.GetBuffer(), static_cast<size_t>(url.GetLength()));
        // Slashes at the end are dropped from both URLs, so one written with a final slash still
        // matches the same folder written without.
        while (!text.empty() && text.back() == u'/')
            text.pop_back();
        return text;
    };
    const std::u16string pictures = withoutSlash(GetSpecialPathURL(kSpecialPathPictures));
    // The empty test is needed as well: with no pictures folder known, an empty folderURL would
    // otherwise compare equal.
    if (pictures.empty() || pictures != withoutSlash(folderURL))
        return;
    try {
        FWideString fileName;
        // Opening with true is what makes the folder; the object itself is not needed and is
        // released at once.
        if (FIFolder* folder = OpenFolderURL(folderURL, fileName, true))
            folder->Release();
    } catch (const FException& e) {
        // A failure goes to the trace alone, and the caller gets no result to test.
        DebugTrace("The pictures folder was not made: %s\n", e.GetMessage());
    }
}

// Cuts the URL down to its first two parts, opens that root and asks for its drive type, so it can
// answer for a folder that does not exist. A URL that is too short, a root that does not open or
// an exception leaves the type unknown, and the answer is false.
bool OnRemovableVolume(
    const FWideString& folderURL,
    const std::function<FIFolder*(const FWideString& url, FWideString& fileName)>& openFolder)
{
    std::vector<FWideString> parts;
    FIFolder* root = nullptr;
    int drive = kDriveUnknown;
    try {
        FWideString rootURL, fileName;
        if (SplitURL(folderURL, parts) && parts.size() >= 2) {
            parts.resize(2);
            if (JoinURL(parts, rootURL, true))
                root = openFolder(rootURL, fileName);
        }
        drive = root ? root->GetDriveType() : kDriveUnknown;
    } catch (const FException&) {
    }
    // Released outside the try block, so a root that opened is let go even if GetDriveType throws.
    ReleaseFolder(root);
    return drive == kDriveRemovable || drive == kDriveCdRom;
}

bool RegisterSaveImagesAsWindowCreator(FIUiObjectFactory* factory)
{
    if (!factory)
        return false;
    auto* creator = new FUiSaveImagesAsWindowCreator;
    if (factory->Register("SAVE_IMAGES_AS_WIN_MGR", creator))
        return true;
    // Register did not take the creator, so it is still owned here.
    delete creator;
    return false;
}

FUiSaveImagesAsWindow::FUiSaveImagesAsWindow(const char* typeName, FIPEngineService* engine)
    : FUiObject(typeName), m_engine(engine)
{
    for (const char* name : kSaveImagesAsEvents)
        AddEvent(FWideString(name));
    // Looked up once, after the events exist, because a batch fires it for each image and priFire
    // would build a string and search each time.
    m_pOnPerformSave = FindEvent(FWideString("ON_PERFORM_SAVE"));
    m_openFolder = [](const FWideString& url, FWideString& fileName) {
        return OpenFolderURL(url, fileName, false);
    };
    // The starting type is a JPEG with EXIF, which stands until a save reads a known type from the
    // dialog.
    m_Request.m_bJpeg = 1;
    m_Request.m_bExif = true;
}

FUiSaveImagesAsWindow::~FUiSaveImagesAsWindow()
{
    // A look still out has a callback pointing at this object, so it must be dropped first.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
}

bool FUiSaveImagesAsWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    // Unlike the single save dialog, this one fails without a tag, and also when either of the two
    // words for an image is not found in it.
    if (!tag)
        return false;
    bool singular = false, plural = false;
    const FWideString singularName =
        tag->GetString(FWideString("ImageSingularString"), FWideString(), &singular);
    const FWideString pluralName = tag->GetString(FWideString("ImagePluralString"), FWideString(), &plural);
    // Without an app the words are not looked up, and the labels do without them.
    if (app) {
        m_pSingular = app->GetDisplayString(singularName);
        m_pPlural = app->GetDisplayString(pluralName);
    }
    return singular && plural;
}

// The listener may write through `data`, which is how the "GET" events answer. An event that is
// not found leaves the caller's variable as it was.
void FUiSaveImagesAsWindow::priFire(const char* eventName, void* data)
{
    if (RelayEvent* event = FindEvent(FWideString(eventName)))
        event->Fire(data);
}

void FUiSaveImagesAsWindow::priFireText(const char* eventName, const FWideString& text)
{
    FWideString copy(text);
    priFire(eventName, &copy);
}

// The pointer is to this call's own parameter, so a listener must read the value before it
// returns.
void FUiSaveImagesAsWindow::priFireBool(const char* eventName, bool value)
{
    priFire(eventName, &value);
}

void FUiSaveImagesAsWindow::priTakeList(const FImageFileListEntry* head)
{
    // One walk: the entries lie apart in memory, and a walk of thousands costs more than the
    // vectors' growing.
    m_Images.clear();
    // The URLs are run together in one string, and each image notes where its own begins and how
    // long it is. With lengths 20 and 25, the second starts at 20. Positions are stored and not
    // pointers, because append may move the text.
    m_urls.clear();
    for (const FImageFileListEntry* entry = head; entry; entry = entry->m_pNext) {
        // The reference holds until the vector next grows, so it is not used beyond this pass of
        // the loop.
        ListedImage& image = m_Images.emplace_back();
        image.urlAt = m_urls.size();
        image.urlLength = entry->m_usURL.GetLength();
        m_urls.append(entry->m_usURL.GetBuffer(), static_cast<size_t>(image.urlLength));
        image.fileSize = entry->m_nFileSize;
        image.cols = entry->m_nCols;
        image.rows = entry->m_nRows;
        image.raw = entry->m_bRaw;
        image.marked = entry->m_bMarked;
        image.selected = entry->m_bSelected;
        image.unreadableRaw = IsUnreadableRaw(*entry);
    }
}

// The end pointer is that of the last unit, as in LastURLPart: a URL at 20 with length 25 covers
// the units 20 to 44.
FWideString FUiSaveImagesAsWindow::priURL(const ListedImage& image) const
{
    const char16_t* first = m_urls.data() + image.urlAt;
    return FWideString(first, first + image.urlLength - 1);
}

// Adds the raw test to the scope, as estimates and saves need. The list of files left out uses
// priMatchesScope directly, because those files are not raw and would all fail here.
bool FUiSaveImagesAsWindow::priInScope(const ListedImage& image) const
{
    return image.raw && priMatchesScope(image);
}

bool FUiSaveImagesAsWindow::priMatchesScope(const ListedImage& image) const
{
    switch (m_eScope) {
    case EScope::kMarked:
        return image.marked;
    case EScope::kSelected:
        return image.selected;
    case EScope::kAll:
        return true;
    }
    return true;
}

// Without the script's words the labels use the English ones.
FWideString FUiSaveImagesAsWindow::priLabel(int count, int64_t bytes) const
{
    // Singular for exactly one; zero takes the plural, like two.
    FIUiMultiLangString* word = count == 1 ? m_pSingular : m_pPlural;
    return CountAndSizeText(count, word ? word->GetText() : nullptr, bytes);
}

// The first image sets the size the later ones are compared with, so a scope of one image has no
// differences.
void FUiSaveImagesAsWindow::Tally::Add(const ListedImage& image)
{
    if (count++ == 0) {
        cols = image.cols;
        rows = image.rows;
    } else {
        if (image.cols != cols || image.rows != rows)
            resolutionsDiffer = true;
        // Kept apart from the resolution: 3000 by 2000 and 2000 by 3000 differ as resolutions but
        // both have 6,000,000 pixels, so the size menu can still state megapixels for them.
        if (int64_t(image.cols) * image.rows != int64_t(cols) * rows)
            pixelCountsDiffer = true;
    }
    bytes += image.fileSize;
}

// Asks for a tick at once while images remain to be counted, and for none afterwards.
int FUiSaveImagesAsWindow::GetNextTickMs()
{
    return IsCounted() ? kNoTickDue : 0;
}

void FUiSaveImagesAsWindow::Tick(int /*elapsedMs*/)
{
    if (!IsCounted())
        priCountSlice();
}

// Adds the next stretch of the list to the tallies, with m_nCounted holding the place between
// calls. The call that reaches the end also publishes the result, so priCountImages runs on
// complete tallies.
void FUiSaveImagesAsWindow::priCountSlice()
{
    const size_t end = std::min(m_Images.size(), m_nCounted + size_t(kCountSlice));
    for (; m_nCounted < end; ++m_nCounted) {
        const ListedImage& image = m_Images[m_nCounted];
        // Entries that are not raw use up the slice too, since the slice limits the entries
        // visited, not the images found.
        if (!image.raw)
            continue;
        // One image may enter several tallies: marked and selected at once, it counts in all
        // three.
        m_tallies[int(EScope::kAll)].Add(image);
        if (image.marked)
            m_tallies[int(EScope::kMarked)].Add(image);
        if (image.selected)
            m_tallies[int(EScope::kSelected)].Add(image);
    }
    if (IsCounted())
        priCountImages();
}

// Shows the tallies and picks the scope to start with: the selected images if there are any, else
// the marked ones, else all. With 40 images, 3 marked and none selected, the scope is the marked
// ones and the save is a multiple one.
void FUiSaveImagesAsWindow::priCountImages()
{
    const Tally& all = priTally(EScope::kAll);
    const Tally& marked = priTally(EScope::kMarked);
    const Tally& selected = priTally(EScope::kSelected);
    priFireText("ON_ALL_IMAGES", priLabel(all.count, all.bytes));
    priFireText("ON_MARKED_IMAGES", priLabel(marked.count, marked.bytes));
    priFireText("ON_SELECTED_IMAGES", priLabel(selected.count, selected.bytes));
    priFireBool("ON_MARKED_IMAGES_ARE_PRESENT", marked.count != 0);
    priFireBool("ON_SELECTED_IMAGES_ARE_PRESENT", selected.count != 0);
    int count = 0;
    if (selected.count >= 1) {
        m_eScope = EScope::kSelected;
        count = selected.count;
        priFire("ON_SELECT_SELECTED", nullptr);
    } else if (marked.count < 1) {
        m_eScope = EScope::kAll;
        count = all.count;
        priFire("ON_SELECT_ALL", nullptr);
    } else {
        m_eScope = EScope::kMarked;
        count = marked.count;
        priFire("ON_SELECT_MARKED", nullptr);
    }
    // A count of zero goes with the single image, as does one.
    priFire(count > 1 ? "ON_SAVING_MULTIPLE_IMAGE" : "ON_SAVING_SINGLE_IMAGE", nullptr);
    // Reads the tally of m_eScope, so the scope must have been chosen above.
    priCheckResolutions();
    priFire("ON_SET_IMAGESIZE_MENU_DEFAULT_ITEM", nullptr);
    priCanSaveUpdate();
    // Answers the "ON_COUNTING" sent for a long list; a short list announced nothing and ends
    // nothing.
    if (m_bTellCounted) {
        m_bTellCounted = false;
        priFire("ON_COUNTED", nullptr);
    }
}

void FUiSaveImagesAsWindow::priCheckResolutions()
{
    const Tally& tally = priTally(m_eScope);
    // priStartOrTellLeftOut relies on this count to tell whether anything is left to save.
    m_nInScope = tally.count;
    if (tally.resolutionsDiffer) {
        priFire("ON_MULTIPLE_RESOLUTIONS", nullptr);
    } else {
        priFireText("ON_SAME_RESOLUTIONS", ResolutionText(tally.cols, tally.rows));
    }
    // Zero means the images share no pixel count, and priSizeMenuItem then leaves the megapixels
    // out. It is set before the menu is asked for, as the items are worked out from it.
    m_nCommonPixels = tally.pixelCountsDiffer ? 0 : int64_t(tally.cols) * tally.rows;
    priFire("ON_SET_IMAGESIZE_MENU", nullptr);
}

void FUiSaveImagesAsWindow::priCanSaveUpdate()
{
    // In Q7FSettingMode the request has each file's own settings used, so there are no others to
    // store in it.
    priFireBool("ON_CAN_SAVE_Q7F_SETTINGS", m_nMode != Q7FSettingMode);
}

void FUiSaveImagesAsWindow::priOkUpdate()
{
    // Custom mode without a setting's name is the one case that disables the button.
    priFireBool("ON_ENABLE_OK_BUTTON", !(m_nMode == CustomSettingMode && m_usCustomName.IsEmpty()));
}

// What the user does before the counting ends acts on the whole list: the rest is counted
// at once.
void FUiSaveImagesAsWindow::priCountTheRest()
{
    // The last slice runs priCountImages, which sets m_eScope by its own rule. A caller acting on
    // a scope the user chose has to set it again afterwards.
    while (!IsCounted())
        priCountSlice();
}

void FUiSaveImagesAsWindow::priTwoUpdates()
{
    priCanSaveUpdate();
    priOkUpdate();
}

// Switches to the scope asked for, or refuses it when it has no images. All images are accepted
// even with a count of zero.
void FUiSaveImagesAsWindow::priScopeMessage(EScope scope)
{
    if (!IsCounted()) {
        priCountTheRest();
        // The counting chose a scope; the user's choice stands when it has images.
        if (priTally(scope).count > 0)
            priFire(scope == EScope::kAll      ? "ON_SELECT_ALL"
                    : scope == EScope::kMarked ? "ON_SELECT_MARKED"
                                               : "ON_SELECT_SELECTED",
                    nullptr);
    }
    const int count = priTally(scope).count;
    if (scope != EScope::kAll) {
        const bool marked = scope == EScope::kMarked;
        // The user's click has already moved the dialog's choice, so the event for the scope still
        // in force moves it back. "MarkedImages" with nothing marked, while the selected images
        // are in force, fires "ON_SELECT_SELECTED" and leaves m_eScope alone.
        if (count == 0) {
            if (m_eScope == EScope::kAll)
                priFire("ON_SELECT_ALL", nullptr);
            else if (m_eScope == (marked ? EScope::kSelected : EScope::kMarked))
                priFire(marked ? "ON_SELECT_SELECTED" : "ON_SELECT_MARKED", nullptr);
            priCanSaveUpdate();
            return;
        }
    }
    // Assigned before priCheckResolutions, which reads the tally of this scope.
    m_eScope = scope;
    priCheckResolutions();
    priCanSaveUpdate();
    priFire(count > 1 ? "ON_SAVING_MULTIPLE_IMAGE" : "ON_SAVING_SINGLE_IMAGE", nullptr);
}

void FUiSaveImagesAsWindow::priSizeMenuItem(const FWideString* pair, bool withSize)
{
    // Works on a copy, so the sender's two strings, a label and an identifier, stay as they were.
    FWideString item[2] = {pair[0], pair[1]};
    if (m_pApp) {
        if (FIUiMultiLangString* text = m_pApp->GetDisplayString(item[0])) {
            if (const FWideString* current = text->GetText())
                item[0] = *current;
        }
    }
    // Images of different pixel counts have no single figure to show, and the item keeps its bare
    // label. With 6,000,000 in common, "Double" shows the figure for 24,000,000.
    if (withSize && m_nCommonPixels > 0) {
        const double scale = OutputScaleOf(item[1]);
        item[0] += MegapixelSuffix(scale * scale * double(m_nCommonPixels));
    }
    priFire("ON_SET_IMAGESIZE_MENU_ITEM", item);
    FWideString chosen;
    priFire("ON_IMAGESIZE_GET_MENU_ID", &chosen);
    // The remembered choice is matched by identifier, as the label changes with the language and
    // the images.
    if (chosen == item[1])
        priFire("ON_IMAGESIZE_MENU_SET_TEXT", item);
}

// Every image in scope counts at its own size, and the scale applies to both sides.
int64_t FUiSaveImagesAsWindow::EstimateBytes(double scale, double bytesPerPixel) const
{
    // Summed as double and cut to whole bytes once at the end. Two images of 6,000,000 pixels at
    // scale 0.5 and 3.0 bytes per pixel come to 2 times 4,500,000, or 9,000,000 bytes.
    double total = 0.0;
    for (const ListedImage& image : m_Images) {
        if (priInScope(image))
            total += double(image.cols) * image.rows * scale * scale * bytesPerPixel;
    }
    return static_cast<int64_t>(total);
}

// Reads the dialog's choices and sends out the look at the folder; whether anything is saved is
// decided in the callback. `make` is true when the user has accepted the offer to create the
// folder, and the controls are then read afresh.
void FUiSaveImagesAsWindow::priPerformSave(bool make)
{
    // One look at the folder at a time: a second press waits for the first one's answer.
    if (m_uLookTicket != 0)
        return;
    m_bOfferingToMake = false;
    // Comes before anything else is read, since the end of the counting sets the scope and the
    // number of images in it.
    priCountTheRest();
    FWideString fileType, outputSize, colorSpace, nativeDir;
    priFire("ON_GET_FILETYPE", &fileType);
    ApplySaveFileType(fileType, m_Request, m_dBytesPerPixel);
    priFire("ON_GET_OUTPUTSIZE", &outputSize);
    m_dScale = OutputScaleOf(outputSize);
    priFire("ON_GET_COLORSPACE", &colorSpace);
    m_Request.m_Settings.ColorSpace = ColorSpaceFromChoiceName(colorSpace, m_Request.m_Settings.ColorSpace);
    double jpegValue = 0.0;
    priFire("ON_GET_JPEG_VALUE", &jpegValue);
    m_dJpegValue = jpegValue;
    m_Request.m_nJpegQuality = RoundHalfUp(m_dJpegValue);
    priFire("ON_GET_NATIVE_DST_DIR", &nativeDir);
    if (nativeDir.IsEmpty()) {
        priFire("ON_SHOW_INVALID", nullptr);
        return;
    }
    FWideString url;
    if (!NativePathToURL(nativeDir, url)) {
        priFire("ON_SHOW_INVALID", nullptr);
        return;
    }
    // Kept for the callback, which names this folder in the offer to make it, and for
    // priStartSaveBatch, which remembers it.
    m_usNativeDir = nativeDir;
    // The folder is looked at on a storage worker; the answer comes on a later pass.
    FSaveFolderAsk ask;
    ask.makePictures = true;
    ask.make = make;
    ask.space = true;
    // Lets the answer tell a folder missing on a removable drive, which gets a notice, from one
    // missing elsewhere, which can be made.
    ask.removable = true;
    m_uLookTicket =
        LookAtSaveFolder(this, 0, url, m_openFolder, ask, [this, url, make](const FSaveFolderLook* look) {
            // Cleared ahead of the tests, so whichever way the callback ends, the next press is
            // taken.
            m_uLookTicket = 0;
            // Closed meanwhile: the user wants nothing saved.
            if (!look || (m_pWindow && !m_pWindow->IsVisible()))
                return;
            if (!look->opened) {
                // After an agreed attempt the failure is reported; offering again would go round
                // in a circle.
                if (make) {
                    priFire("ON_FOLDER_NOT_MADE", nullptr);
                } else if (look->removable) {
                    priFire("ON_SHOW_INVALID_READ_ONLY", nullptr);
                } else {
                    // Made only when the user says so, as the single save does.
                    m_bOfferingToMake = true;
                    priFireText("ON_SET_MISSING_FOLDER", m_usNativeDir);
                    priFire("ON_SHOW_MAKE_FOLDER", nullptr);
                    priFire("ON_SET_MAKE_FOLDER_REPLY", static_cast<FIUiRelay*>(this));
                }
            } else if (look->namesFile) {
                // A file, not a folder.
                priFire("ON_SHOW_INVALID", nullptr);
            } else if (look->readOnly) {
                priFire("ON_SHOW_INVALID_READ_ONLY", nullptr);
            } else if (look->freeSpace >= EstimateBytes(m_dScale, m_dBytesPerPixel)) {
                // The space needed is worked out when the answer arrives, for the scope in force
                // at that moment.
                priStartOrTellLeftOut(url);
            } else {
                priFire("ON_SHOW_INSUFFICIENT", nullptr);
            }
        });
}

// Starts the batch at once when no unreadable raw lies in the scope. Otherwise it names those
// files and leaves the save waiting for the user.
void FUiSaveImagesAsWindow::priStartOrTellLeftOut(const FWideString& folderURL)
{
    FWideString names;
    for (const ListedImage& image : m_Images) {
        if (!image.unreadableRaw || !priMatchesScope(image))
            continue;
        // The separator goes before each name but the first, so the text neither starts nor ends
        // with one.
        if (!names.IsEmpty())
            names += "<LF>";
        FWideString name;
        UnescapeURLChars(LastURLPart(priURL(image)), name);
        names += name;
    }
    if (names.IsEmpty()) {
        priStartSaveBatch(folderURL);
        return;
    }
    // The save waits for "SaveOthers"; with nothing else to save, there is none to wait for.
    m_usWaitingFolderURL = m_nInScope > 0 ? folderURL : FWideString();
    // These two events settle what the notice says and whether it can go on, and the names follow
    // last.
    priFire(m_nInScope > 0 ? "ON_LEFT_OUT_SOME" : "ON_LEFT_OUT_ALL", nullptr);
    priFireBool("ON_CAN_SAVE_OTHERS", m_nInScope > 0);
    priFireText("ON_SHOW_LEFT_OUT", names);
}

void FUiSaveImagesAsWindow::priProposeFolder()
{
    FWideString shown;
    priFire("ON_GET_NATIVE_DST_DIR", &shown);
    // A folder the user already has in the control is left standing when a new list arrives.
    if (!shown.IsEmpty())
        return;
    FWideString proposed = ProposedSaveFolder(m_pApp);
    if (!proposed.IsEmpty())
        priFire("ON_SET_NATIVE_DST_DIR", &proposed);
}

// What every image's request shares is set once; each image adds its own size, source and
// destination. Its stored settings are read when its turn comes, not here.
void FUiSaveImagesAsWindow::priStartSaveBatch(const FWideString& folderURL)
{
    // Done when the batch starts, so a folder that was refused or lacked space is not remembered.
    RememberSaveFolder(m_pApp, m_usNativeDir);
    std::vector<FWideString> folderParts;
    SplitURL(folderURL, folderParts);
    // The folder's URL as the join of its parts and one more writes it, up to the name.
    FWideString folderPrefix;
    // Built once for the whole batch: an image then costs one append instead of a join of all the
    // parts.
    JoinURL(folderParts, folderPrefix, false);
    if (folderParts.size() > 1)
        folderPrefix += u"/";
    // The dialog's colour space lives inside m_Settings, which is replaced as a whole below, so it
    // is set aside here and put back after.
    const int colorSpace = m_Request.m_Settings.ColorSpace;
    StampSaveRequest(m_pApp, m_Request);
    m_Request.m_nSettingMode = m_nMode;
    m_Request.m_usCustomName = m_nMode == CustomSettingMode ? m_usCustomName : FWideString();
    m_Request.m_bAutoSetFirst = m_nMode == AutoSettingMode;
    // Tells the receiver to take the adjustments from each file, which is why none are read in
    // this loop.
    m_Request.m_bFileSettings = m_nMode == Q7FSettingMode;
    if (m_nMode != AutoSettingMode)
        m_Request.m_Settings = m_Chosen;
    m_Request.m_Settings.ColorSpace = colorSpace;
    m_Request.m_nJpegQuality = RoundHalfUp(m_dJpegValue);
    m_Request.m_bStoreSettings = m_bStoreSettings;
    const bool jpeg = m_Request.m_bJpeg == 1;
    bool first = true;
    FWideString escaped;
    for (const ListedImage& image : m_Images) {
        if (!priInScope(image))
            continue;
        // At "Email", about 0.577, an image of 3000 by 2000 gives 1732.05 and 1154.7, rounded to
        // 1732 by 1155.
        m_Request.m_nOutCols = RoundHalfUp(image.cols * m_dScale);
        m_Request.m_nOutRows = RoundHalfUp(image.rows * m_dScale);
        m_Request.m_rCrop = FRect(0, 0, m_Request.m_nOutCols, m_Request.m_nOutRows);
        m_Request.m_usFileURL = priURL(image);
        // SavedFileName returns unescaped text, so a blank or other special character must be
        // escaped before the name joins the URL.
        EscapeURLChars(SavedFileName(m_Request.m_usFileURL, jpeg), escaped);
        if (folderParts.empty()) {
            JoinURL({escaped}, m_Request.m_usDstURL, false);
        } else {
            m_Request.m_usDstURL = folderPrefix;
            m_Request.m_usDstURL += escaped;
        }
        // Announced with the first image found, so a scope without images starts no batch at all.
        if (first) {
            priFire("ON_START_SAVE_BATCH", nullptr);
            first = false;
        }
        // The same request object is fired again and again, so a listener that queues it must take
        // a copy before returning.
        if (m_pOnPerformSave)
            m_pOnPerformSave->Fire(&m_Request);
    }
}

namespace
{

// Both are keys in the app's persistent data, and priRememberMode and priRestoreMode must agree on
// them.
const char kModeKey[] = "Mode";
const char kCustomNameKey[] = "CustomName";

} // namespace

// The adjustments chosen come back at the next start, as the dialog's other choices do; a
// saved setting only once the list shows it still.
void FUiSaveImagesAsWindow::priRestoreMode()
{
    // The state is stored under this object's full name. Without an app, stored data or a mode,
    // the automatic adjustments are chosen.
    FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr;
    const int mode = state ? state->GetInt(kModeKey, AutoSettingMode) : AutoSettingMode;
    const FWideString name = state ? state->GetString(kCustomNameKey, FWideString()) : FWideString();
    if (mode == Q7FSettingMode) {
        m_nMode = Q7FSettingMode;
        priFire("ON_SELECT_DEFAULT", nullptr);
    } else if (mode == CustomSettingMode && !name.IsEmpty()) {
        // Just the mode and the name return here. The setting's values are fetched on "Reset",
        // once priFetchCustom has found the name in the saved list.
        m_nMode = CustomSettingMode;
        m_usCustomName = name;
        priFire("ON_SELECT_CUSTOM", nullptr);
    } else {
        m_nMode = AutoSettingMode;
        priFire("ON_SELECT_AUTO", nullptr);
    }
}

void FUiSaveImagesAsWindow::priRememberMode()
{
    if (FPropList* state = m_pApp ? m_pApp->GetPersistentData(m_usFullName) : nullptr) {
        // Mode and name are written together, so a name stays stored while another mode is in use.
        state->SetInt(kModeKey, m_nMode);
        state->SetString(kCustomNameKey, m_usCustomName);
    }
}

// A custom mode takes its setting's values afresh each time the dialog opens; a setting
// deleted meanwhile leaves the automatic adjustments.
void FUiSaveImagesAsWindow::priFetchCustom(const std::vector<FWideString>& saved)
{
    if (m_nMode != CustomSettingMode)
        return;
    // The name must match exactly. If it is gone, the fall back to automatic is remembered too, so
    // the next start does not look for it again.
    if (std::find(saved.begin(), saved.end(), m_usCustomName) == saved.end()) {
        m_nMode = AutoSettingMode;
        m_usCustomName.Clear();
        priFire("ON_SELECT_AUTO", nullptr);
        priRememberMode();
        return;
    }
    // Hands over the name and this object as the one to answer. The struct and the name it points
    // to must be used before Fire returns, as the struct is a local.
    FUiSettingsFetch fetch{&m_usCustomName, this};
    priFire("ON_FETCH_SETTING", &fetch);
}

// Returns false for each message, handled or not, unlike the single save dialog. The messages
// tested before the null check need no data; those after it cast `data` to the type their name
// implies.
bool FUiSaveImagesAsWindow::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        // No list has arrived yet, so all images is the neutral start; the counting of a list
        // chooses again.
        m_eScope = EScope::kAll;
        priFire("ON_SELECT_ALL", nullptr);
        priRestoreMode();
        priTwoUpdates();
    } else if (message == "SaveProcMode") {
        // A mode outside these three gives null, and no event is fired.
        const char* name = m_nMode == AutoSettingMode     ? "Auto"
                           : m_nMode == CustomSettingMode ? "Custom"
                           : m_nMode == Q7FSettingMode    ? "Q7F"
                                                          : nullptr;
        if (name)
            priFireText("ON_SAVE_PROC_MODE", FWideString(name));
    } else if (message == "Reset") {
        // One list serves three steps: it is passed on to the dialog, decides whether custom mode
        // can be chosen, and tells whether the remembered setting still exists.
        std::vector<FWideString> saved;
        priFire("ON_GET_SAVED_LIST", &saved);
        priFire("ON_SEND_SAVED_LIST", &saved);
        priFireBool("ON_ENABLE_CUSTOM", !saved.empty());
        priFire("ON_CHECK_SETTINGS", nullptr);
        priFetchCustom(saved);
        priTwoUpdates();
    } else if (message == "DefaultMode") {
        m_nMode = Q7FSettingMode;
        // The batch copies m_Chosen in this mode as well, so values from an earlier custom setting
        // are replaced by the defaults.
        m_Chosen = ProcessingSettings();
        priRememberMode();
        priTwoUpdates();
    } else if (message == "AutoMode") {
        m_nMode = AutoSettingMode;
        priRememberMode();
        priTwoUpdates();
    } else if (message == "CustomMode") {
        m_nMode = CustomSettingMode;
        priRememberMode();
        // The name goes into a local for the fetch; m_usCustomName, which the button and the
        // request depend on, changes with "SelectedSetting".
        FWideString name;
        priFire("ON_GET_CUSTOM_SETTING", &name);
        FUiSettingsFetch fetch{&name, this};
        priFire("ON_FETCH_SETTING", &fetch);
        priTwoUpdates();
    } else if (message == "PerformSave") {
        priPerformSave();
    } else if (message == "Reply2") {
        // Any reply closes the offer, so a second "Reply2" finds nothing to accept.
        const bool offered = m_bOfferingToMake;
        m_bOfferingToMake = false;
        if (offered && data && *static_cast<const FWideString*>(data) == "MakeFolder")
            priPerformSave(true);
    } else if (message == "SaveOthers") {
        // Taken over and cleared before the batch starts, so the message coming twice saves once.
        const FWideString folderURL = m_usWaitingFolderURL;
        m_usWaitingFolderURL.Clear();
        if (!folderURL.IsEmpty())
            priStartSaveBatch(folderURL);
    } else if (message == "AllImages") {
        priScopeMessage(EScope::kAll);
    } else if (message == "MarkedImages") {
        priScopeMessage(EScope::kMarked);
    } else if (message == "SelectedImages") {
        priScopeMessage(EScope::kSelected);
    } else if (!data) {
        return false;
    } else if (message == "SetSaveSettings") {
        m_bStoreSettings = *static_cast<const bool*>(data);
    } else if (message == "FileType") {
        // The quality means something for JPEG only.
        FUiIpObjectProcAndSaveReq chosen;
        double bytes = 0.0;
        // Tried on a scratch request, as the message just switches the quality control. m_Request
        // takes the type when the save is performed.
        if (ApplySaveFileType(*static_cast<const FWideString*>(data), chosen, bytes))
            priFireBool("ON_ENABLE_JPEG_QUALITY", chosen.m_bJpeg == 1);
    } else if (message == "SetProcMode") {
        // Moves the dialog's choice without touching m_nMode, which changes when "DefaultMode",
        // "AutoMode" or "CustomMode" comes in.
        const FWideString& mode = *static_cast<const FWideString*>(data);
        if (mode == "Q7F")
            priFire("ON_SELECT_DEFAULT", nullptr);
        else if (mode == "Auto")
            priFire("ON_SELECT_AUTO", nullptr);
        else if (mode == "Custom")
            priFire("ON_SELECT_CUSTOM", nullptr);
    } else if (message == "ImageFileList") {
        // A save waiting for "SaveOthers" and an open offer belong to the previous list, and a
        // late answer must not act on the new one.
        m_usWaitingFolderURL.Clear();
        m_bOfferingToMake = false;
        priProposeFolder();
        priTakeList(static_cast<const FImageFileListEntry*>(data));
        // Place and tallies start again together; otherwise the new images would be added to the
        // old sums.
        m_nCounted = 0;
        for (Tally& tally : m_tallies)
            tally = Tally();
        // A list of more than a slice shows that it is being counted until it is.
        m_bTellCounted = m_Images.size() > size_t(kCountSlice);
        if (m_bTellCounted) {
            priFire("ON_COUNTING", nullptr);
            // Sizes come with the count.
            m_nCommonPixels = 0;
            // With the common count at zero the menu is rebuilt without megapixels, so the
            // previous list's figures do not linger during the count.
            priFire("ON_SET_IMAGESIZE_MENU", nullptr);
        }
        // The first slice is counted here and now, so a list that fits in one is complete before
        // this message returns and needs no tick.
        priCountSlice();
    } else if (message == "AddImageSizeMenuItem" || message == "AddImageSizeMenuItemNoSize") {
        priSizeMenuItem(static_cast<const FWideString*>(data), message == "AddImageSizeMenuItem");
    } else if (message == "SelectedSetting") {
        m_usCustomName = *static_cast<const FWideString*>(data);
        // An empty name is stored but neither fetches values nor changes the mode.
        if (!m_usCustomName.IsEmpty()) {
            FUiSettingsFetch fetch{&m_usCustomName, this};
            priFire("ON_FETCH_SETTING", &fetch);
            m_nMode = CustomSettingMode;
            priRememberMode();
            priTwoUpdates();
        }
    } else if (message == "DeletedSetting") {
        // Deleting a setting other than the chosen one changes nothing here.
        if (*static_cast<const FWideString*>(data) == m_usCustomName) {
            m_usCustomName.Clear();
            priRememberMode();
            priFire("ON_CLEAR_ADJ_MODE", nullptr);
            priFireText("ON_REQUEST_SETTING", m_usCustomName);
            priFire("ON_REQUESTED_SETTING_RELAY", static_cast<FIUiRelay*>(this));
            // With the name cleared, custom mode now disables the button until another setting is
            // chosen.
            priTwoUpdates();
        }
    } else if (message == "RequestedSetting") {
        // Held until a batch starts, which copies these values into the request in any mode but
        // the automatic one.
        m_Chosen = *static_cast<const ProcessingSettings*>(data);
    }
    return false;
}
