/*
 * Carries one image from the dialog's controls to a save request, by events it fires and messages
 * it receives. A press on save reads the controls into m_Request and looks at the folder off the
 * UI's path: priPerformSave asks, and priPerformLooked picks a notice, a question or the save.
 * priSave and priSaveLooked then look once more and fire the request. Both looks go through
 * priLook, whose ticket holds back a second press and whose command count drops answers about an
 * earlier image. A question ends the chain, and its answer returns as a later message that counts
 * while its flag is set.
 */
#include "FUiSaveImageWindow.h"

#include <vector>

#include "FCodePage.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FIUiWindow.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FUiObjectFactory.h"
#include "FUiSaveImagesAsWindow.h"
#include "FWorkLanes.h"
#include "SaveFolderLook.h"
#include "SizeTexts.h"
#include "StorageClassRegistry.h"

namespace
{

// Nothing here keeps the pointer handed out, so the caller of CreateUiObject owns the new window
// object.
class FUiSaveImageWindowCreator final : public FIUiObjectCreator
{
public:
    FIUiObject* CreateUiObject(const char* typeName) override { return new FUiSaveImageWindow(typeName); }
};

// priFire finds an event by this same text and does nothing when there is none, so a new event
// needs its name here as well as at the call that fires it.
const char* const kSaveImageEvents[] = {
    "ON_INIT",
    "ON_SRC_RESOLUTION",
    "ON_SRC_FILENAME",
    "ON_SET_DST_FILENAME",
    "ON_GET_DST_FILENAME",
    "ON_SET_DST_FOLDERNAME",
    "ON_PERFORM_SAVE",
    "ON_SET_ADJUSTMENT_MODE",
    "ON_SET_CUSTOM_NAME",
    "ON_SHOW_INVALID",
    "ON_SHOW_OVERWRITE",
    "ON_SHOW_INVALID_CHAR",
    "ON_SET_REPLY",
    "ON_SHOW_INSUFFICIENT",
    "ON_GET_OUTPUTSIZE",
    "ON_GET_FILETYPE",
    "ON_GET_COLORSPACE",
    "ON_GET_JPEG_VALUE",
    "ON_GET_NATIVE_DST_DIR",
    "ON_SET_NATIVE_DST_DIR",
    "ON_ENABLE_JPEG_QUALITY",
    "ON_START_SAVE_BATCH",
    "ON_SHOW_INVALID_READ_ONLY_FILE",
    "ON_SET_IMAGESIZE_MENU",
    "ON_SET_IMAGESIZE_MENU_ITEM",
    "ON_IMAGESIZE_GET_MENU_ID",
    "ON_IMAGESIZE_MENU_SET_TEXT",
    // The overwrite question names the file, and says when it is the image being saved.
    "ON_SET_OVERWRITE_NAME",
    "ON_OVERWRITE_IS_SOURCE",
    "ON_OVERWRITE_IS_OTHER",
    // The image takes adjustments (a raw) or not (a JPEG or TIFF).
    "ON_RAW_IMAGE",
    "ON_NOT_RAW_IMAGE",
    // A folder typed that does not exist: the offer to make it, which answers with "Reply2",
    // and the notice when it could not be made.
    "ON_SET_MISSING_FOLDER",
    "ON_SHOW_MAKE_FOLDER",
    "ON_SET_MAKE_FOLDER_REPLY",
    "ON_FOLDER_NOT_MADE",
};

bool HasForbiddenChar(const FWideString& name)
{
    for (char16_t c : {u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|'}) {
        // Find takes a string, so the character is wrapped with a terminator into a text of one
        // unit.
        const char16_t text[2] = {c, 0};
        if (name.Find(FWideString(text)))
            return true;
    }
    return false;
}

// A name of blanks and dots alone, or none before its extension, would make a hidden or
// unnamed file.
bool HasNoStem(FWideString name)
{
    // The name is a copy, so the caller's text keeps its extension. ".jpg" leaves nothing here and
    // " ..tif" leaves blanks and a dot; both count as having no stem.
    RemoveFileExtension(name);
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t c = name.GetBuffer()[i];
        // The wide spaces matter too: U+00A0 is the no-break space, U+2000 to U+200B run from the
        // typographic spaces to the zero width space, and U+3000 is the ideographic space. A name
        // made of them looks empty in the field.
        const bool blank = c == u' ' || c == u'.' || c == u'\t' || c == u'\n' || c == u'\r' ||
                           c == u'\u00A0' || (c >= u'\u2000' && c <= u'\u200B') || c == u'\u3000';
        if (!blank)
            return false;
    }
    // An empty name gets here without a pass through the loop.
    return true;
}

// The longest file name the disk takes, in UTF-8 bytes; a longer one would only fail
// once the conversion is done.
constexpr size_t kMaxFileNameBytes = 255;

// Expects the name with its extension, and counts bytes, not characters. With characters of three
// bytes each, 83 and ".jpg" make 253 and fit, while 84 make 256 and do not.
bool TooLongForTheDisk(const FWideString& name)
{
    return Utf8FromWide(name).size() > kMaxFileNameBytes;
}

} // namespace

bool RegisterSaveImageWindowCreator(FIUiObjectFactory* factory)
{
    if (!factory)
        return false;
    auto* creator = new FUiSaveImageWindowCreator;
    if (factory->Register("SAVE_IMAGE_WIN_MGR", creator))
        return true;
    // A refused creator still belongs to this function; a registered one belongs to the factory.
    delete creator;
    return false;
}

FUiSaveImageWindow::FUiSaveImageWindow(const char* typeName) : FUiObject(typeName)
{
    for (const char* name : kSaveImageEvents)
        AddEvent(FWideString(name));
    // The false keeps a mere look from creating the folder, so that a missing one can lead to the
    // offer to make it.
    m_openFolder = [](const FWideString& url, FWideString& fileName) {
        return OpenFolderURL(url, fileName, false);
    };
    // Until the dialog names a type the save is a JPEG with EXIF.
    m_Request.m_bJpeg = 1;
    m_Request.m_bExif = true;
}

FUiSaveImageWindow::~FUiSaveImageWindow()
{
    // The callback of a look holds a pointer to this object, so the lanes must forget it before
    // the object goes. A null means there are no lanes to tell.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
}

bool FUiSaveImageWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    // A window without a tag is accepted: m_usUnsavedString stays empty, and priShownSettingName
    // then falls back to a blank.
    if (tag)
        m_usUnsavedString = tag->GetString(FWideString("UnsavedString"), FWideString());
    return true;
}

FWideString FUiSaveImageWindow::priShownSettingName() const
{
    // A built-in setting is named by a display string, as in the palette's list.
    const bool none = m_usCustomName.IsEmpty() || m_usCustomName == " ";
    // The text looked up is the custom name or, without one, the string for unsaved values. If the
    // app has no display string for it, a custom name shows as it is and a missing one as a single
    // blank.
    const FWideString& name = none ? m_usUnsavedString : m_usCustomName;
    if (FIUiMultiLangString* text = m_pApp && !name.IsEmpty() ? m_pApp->GetDisplayString(name) : nullptr) {
        if (const FWideString* current = text->GetText())
            return *current;
    }
    return none ? FWideString(" ") : m_usCustomName;
}

// Data goes both ways through this pointer: for the "GET" events the listener writes into the
// caller's variable. A variable nobody writes to keeps the value it had before the call, so
// callers choose that value with care.
void FUiSaveImageWindow::priFire(const char* eventName, void* data)
{
    if (RelayEvent* event = FindEvent(FWideString(eventName)))
        event->Fire(data);
}

void FUiSaveImageWindow::priFireText(const char* eventName, const FWideString& text)
{
    // Listeners get a pointer they may write through, so they are given a copy and the caller's
    // text stays as it was.
    FWideString copy(text);
    priFire(eventName, &copy);
}

// Only the text from the last "." on goes, so "photo.jpeg" and "a.b.jpg" keep their stems.
FWideString FUiSaveImageWindow::WithExtension(FWideString name, bool jpeg)
{
    // Applying this to its own result changes nothing, which lets both priFileType and
    // priPerformSave do it: "photo.jpeg" becomes "photo.tif" and stays so.
    RemoveFileExtension(name);
    name += jpeg ? ".jpg" : ".tif";
    return name;
}

void FUiSaveImageWindow::priLook(const FWideString& url, const FSaveFolderAsk& ask,
                                 std::function<void(const FSaveFolderLook& look)> then)
{
    // The count is captured when the look goes out, to be compared with the current one when the
    // answer comes.
    const uint64_t command = m_uCommand;
    m_uLookTicket = LookAtSaveFolder(this, 0, url, m_openFolder, ask,
                                     [this, command, then = std::move(then)](const FSaveFolderLook* look) {
                                         // This test comes before the ticket is cleared: a late
                                         // answer about an earlier image must not clear the ticket
                                         // of a newer look.
                                         if (command != m_uCommand)
                                             return;
                                         // Cleared before `then` runs, because priPerformLooked
                                         // may start the second look through priSave; clearing
                                         // afterwards would wipe out that look's ticket.
                                         m_uLookTicket = 0;
                                         // Closed meanwhile: the user wants nothing saved.
                                         if (look && !(m_pWindow && !m_pWindow->IsVisible()))
                                             then(*look);
                                     });
}

void FUiSaveImageWindow::priSaveCmd(const FUiSaveImageCmd& cmd)
{
    // Kept as a copy, since the looks and replies that need the image come long after this
    // message.
    m_Cmd = cmd;
    m_bAsking = false;
    m_bOfferingToMake = false;
    // What is still out about the last image's folder answers nothing now.
    ++m_uCommand;
    // The old look's answer returns early in priLook and will not clear the ticket itself. Left
    // set, it would block saving the new image.
    m_uLookTicket = 0;
    FWideString shown;
    priFire("ON_GET_NATIVE_DST_DIR", &shown);
    // A folder already in the control wins; a proposal is sought when the control is empty.
    FWideString proposed = shown.IsEmpty() ? ProposedSaveFolder(m_pApp) : FWideString();
    if (!proposed.IsEmpty())
        priFire("ON_SET_NATIVE_DST_DIR", &proposed);
    // 3 names no adjustments: nothing applies to a JPEG or TIFF.
    int mode = 0;
    // Raw is tested first, because a JPEG or TIFF carries a setting mode as well, though it has no
    // use. A raw whose mode is neither automatic nor custom keeps 0.
    if (!cmd.m_bRaw)
        mode = 3;
    else if (cmd.m_nSettingMode == AutoSettingMode)
        mode = 1;
    else if (cmd.m_nSettingMode == CustomSettingMode)
        mode = 2;
    priFire("ON_SET_ADJUSTMENT_MODE", &mode);
    std::vector<FWideString> parts;
    FWideString name;
    // If the URL cannot be split, the source name goes out empty.
    if (SplitURL(cmd.m_usSrcURL, parts) && !parts.empty())
        UnescapeURLChars(parts.back(), name);
    priFireText("ON_SRC_FILENAME", name);
    // m_Request outlives the image, so the proposed extension follows the type last chosen in this
    // dialog.
    priFireText("ON_SET_DST_FILENAME", SavedFileName(cmd.m_usSrcURL, m_Request.m_bJpeg == 1));
    priFireText("ON_SRC_RESOLUTION", ResolutionText(cmd.m_nWidth, cmd.m_nHeight));
    // Widened before multiplying, so a large image cannot overflow int. priSizeMenuItem works from
    // this number, so it is set before the menu is asked for.
    m_nCommonPixels = int64_t(cmd.m_nWidth) * cmd.m_nHeight;
    priFire("ON_SET_IMAGESIZE_MENU", nullptr);
    priFire(cmd.m_bRaw ? "ON_RAW_IMAGE" : "ON_NOT_RAW_IMAGE", nullptr);
}

void FUiSaveImageWindow::priFileType(const FWideString& type)
{
    // The field may have been edited since it was last read. Without this, the write at the end
    // would put back an older name.
    priFire("ON_GET_DST_FILENAME", &m_usFileName);
    // An unknown type changes neither the request nor the name.
    if (ApplySaveFileType(type, m_Request, m_dBytesPerPixel)) {
        // A name not typed yet gets no bare extension.
        if (!HasNoStem(m_usFileName))
            m_usFileName = WithExtension(m_usFileName, m_Request.m_bJpeg == 1);
        // The quality means something for JPEG only.
        bool jpeg = m_Request.m_bJpeg == 1;
        priFire("ON_ENABLE_JPEG_QUALITY", &jpeg);
    }
    priFireText("ON_SET_DST_FILENAME", m_usFileName);
}

// Expects two strings in a row: the label, which is translated for display, and the identifier,
// which OutputScaleOf understands and the menu's choice is compared with.
void FUiSaveImageWindow::priSizeMenuItem(const FWideString* pair, bool withSize)
{
    FWideString item[2] = {pair[0], pair[1]};
    if (m_pApp) {
        if (FIUiMultiLangString* text = m_pApp->GetDisplayString(item[0])) {
            if (const FWideString* current = text->GetText())
                item[0] = *current;
        }
    }
    if (withSize) {
        const double scale = OutputScaleOf(item[1]);
        // The scale applies to each side, hence the square: "Half" on 3000 by 2000 gives 0.25
        // times 6,000,000, or 1,500,000 pixels.
        item[0] += MegapixelSuffix(scale * scale * double(m_nCommonPixels));
    }
    priFire("ON_SET_IMAGESIZE_MENU_ITEM", item);
    // The remembered size shows in the words of this language and this image.
    FWideString chosen;
    priFire("ON_IMAGESIZE_GET_MENU_ID", &chosen);
    if (chosen == item[1])
        priFire("ON_IMAGESIZE_MENU_SET_TEXT", item);
}

void FUiSaveImageWindow::priOutputSize()
{
    // An odd side is rounded up at one half: 1001 times 0.5 is 500.5 and becomes 501.
    m_Request.m_nOutCols = RoundHalfUp(m_Cmd.m_nWidth * m_dScale);
    m_Request.m_nOutRows = RoundHalfUp(m_Cmd.m_nHeight * m_dScale);
}

// The folder as typed is named in the question, so that a typing mistake shows.
void FUiSaveImageWindow::priOfferToMake()
{
    // Raised before the events go out, so an answer sent while they are still firing counts.
    m_bOfferingToMake = true;
    priFireText("ON_SET_MISSING_FOLDER", m_usNativeDir);
    priFire("ON_SHOW_MAKE_FOLDER", nullptr);
    // The pointer travels as void*, and the listener can only cast it back to the type that went
    // in, so it must be an FIUiRelay* and not this class.
    priFire("ON_SET_MAKE_FOLDER_REPLY", static_cast<FIUiRelay*>(this));
}

void FUiSaveImageWindow::priPerformSave(bool make)
{
    // One look at a time: a second press waits for the answer to the first.
    if (m_uLookTicket != 0)
        return;
    // A new press withdraws a question still open from the last one.
    m_bAsking = false;
    m_bOfferingToMake = false;
    FWideString fileType, outputSize, colorSpace;
    priFire("ON_GET_FILETYPE", &fileType);
    // The type comes before the name: priFileType settles m_bJpeg and the bytes per pixel, and
    // rewrites the name field that is read again below.
    priFileType(fileType);
    priFire("ON_GET_OUTPUTSIZE", &outputSize);
    m_dScale = OutputScaleOf(outputSize);
    priOutputSize();
    priFire("ON_GET_COLORSPACE", &colorSpace);
    m_Request.m_Settings.ColorSpace = ColorSpaceFromChoiceName(colorSpace, m_Request.m_Settings.ColorSpace);
    // Starts from the last value, so that a control which does not answer leaves the quality
    // unchanged.
    double jpegValue = m_dJpegValue;
    priFire("ON_GET_JPEG_VALUE", &jpegValue);
    m_dJpegValue = jpegValue;
    m_Request.m_nJpegQuality = RoundHalfUp(m_dJpegValue);
    // Emptied first, or a control that does not answer would leave the previous save's folder in
    // use.
    m_usNativeDir.Clear();
    priFire("ON_GET_NATIVE_DST_DIR", &m_usNativeDir);
    priFire("ON_GET_DST_FILENAME", &m_usFileName);
    FWideString url;
    if (m_usNativeDir.IsEmpty() || !NativePathToURL(m_usNativeDir, url)) {
        priFire("ON_SHOW_INVALID", nullptr);
        return;
    }
    // A bad name is just noted here; priPerformLooked reports it after the folder itself has
    // proved usable.
    bool badName = HasNoStem(m_usFileName) || HasForbiddenChar(m_usFileName);
    FWideString withExtension;
    if (!badName) {
        withExtension = WithExtension(m_usFileName, m_Request.m_bJpeg == 1);
        badName = TooLongForTheDisk(withExtension);
    }
    FSaveFolderAsk ask;
    ask.makePictures = true;
    ask.make = make;
    ask.removable = true;
    // A name refused asks nothing of the folder but whether it is one.
    ask.space = !badName;
    if (!badName) {
        ask.fileName = withExtension;
        ask.sourceURL = m_Cmd.m_usSrcURL;
    }
    // Captured by value, since the answer arrives after this method's locals are gone.
    priLook(url, ask, [this, badName, withExtension, make](const FSaveFolderLook& look) {
        priPerformLooked(look, badName, withExtension, make);
    });
}

void FUiSaveImageWindow::priPerformLooked(const FSaveFolderLook& look, bool badName,
                                          const FWideString& withExtension, bool made)
{
    // The failed making is tested first, so a user who has agreed gets a notice and not the same
    // offer again.
    if (!look.opened) {
        if (made)
            priFire("ON_FOLDER_NOT_MADE", nullptr);
        else if (look.removable)
            priFire("ON_SHOW_INVALID_READ_ONLY_FILE", nullptr);
        else
            priOfferToMake();
        return;
    }
    if (look.namesFile) {
        // A file, not a folder.
        priFire("ON_SHOW_INVALID", nullptr);
        return;
    }
    // Still empty when the name was refused for its stem or its characters; the typed name then
    // stays.
    if (!withExtension.IsEmpty())
        m_usFileName = withExtension;
    // Multiplied as double, so large sides cannot overflow int. 4000 by 3000 at 0.33 bytes per
    // pixel comes to 3,960,000 bytes.
    const int64_t estimate =
        static_cast<int64_t>(double(m_Request.m_nOutCols) * m_Request.m_nOutRows * m_dBytesPerPixel);
    // This must come before the space test: for a refused name no free space was asked for, so
    // look.freeSpace says nothing.
    if (badName) {
        priFire("ON_SHOW_INVALID_CHAR", nullptr);
    } else if (look.readOnly) {
        priFire("ON_SHOW_INVALID_READ_ONLY_FILE", nullptr);
    } else if (look.freeSpace < estimate) {
        priFire("ON_SHOW_INSUFFICIENT", nullptr);
    } else if (look.exists && look.existsAsFolder) {
        // A folder of that name cannot be replaced by the image.
        priFire("ON_SHOW_INVALID", nullptr);
    } else if (look.exists) {
        m_bAsking = true;
        std::vector<FWideString> parts;
        FWideString escaped, fileURL, native;
        // The name is escaped to become one part of a URL, and the joined URL is turned back into
        // a native path for display. If any step fails, the bare file name is shown.
        EscapeURLChars(m_usFileName, escaped);
        if (SplitURL(look.folderURL, parts)) {
            parts.push_back(escaped);
            if (!JoinURL(parts, fileURL, false) || !URLToNativePath(fileURL, native))
                native.Clear();
        }
        priFireText("ON_SET_OVERWRITE_NAME", native.IsEmpty() ? m_usFileName : native);
        priFire(look.isSource ? "ON_OVERWRITE_IS_SOURCE" : "ON_OVERWRITE_IS_OTHER", nullptr);
        priFire("ON_SHOW_OVERWRITE", nullptr);
        priFire("ON_SET_REPLY", static_cast<FIUiRelay*>(this));
    } else {
        // No overwriting was agreed to, so priSaveLooked stops if a file of this name has turned
        // up since.
        priSave(false);
    }
}

void FUiSaveImageWindow::priSave(bool overwrite)
{
    priOutputSize();
    // The crop is in output pixels and covers the whole image.
    m_Request.m_rCrop = FRect(0, 0, m_Request.m_nOutCols, m_Request.m_nOutRows);
    m_Request.m_usFileURL = m_Cmd.m_usSrcURL;
    FWideString url;
    if (!NativePathToURL(m_usNativeDir, url))
        return;
    // Looked at again just before the save: the file may have come meanwhile.
    FSaveFolderAsk ask;
    ask.fileName = m_usFileName;
    priLook(url, ask,
            [this, url, overwrite](const FSaveFolderLook& look) { priSaveLooked(url, look, overwrite); });
}

void FUiSaveImageWindow::priSaveLooked(const FWideString& url, const FSaveFolderLook& look, bool overwrite)
{
    // Consent covers replacing a file but not a folder of that name. A file that appeared without
    // consent ends the save here, with no event.
    if (!look.opened || look.namesFile || look.existsAsFolder || (look.exists && !overwrite))
        return;
    std::vector<FWideString> parts;
    SplitURL(url, parts);
    FWideString escaped;
    EscapeURLChars(m_usFileName, escaped);
    parts.push_back(escaped);
    JoinURL(parts, m_Request.m_usDstURL, false);
    // Remembered this late so that a folder which was refused is not proposed next time.
    RememberSaveFolder(m_pApp, m_usNativeDir);
    StampSaveRequest(m_pApp, m_Request);
    m_Request.m_nSettingMode = m_Cmd.m_nSettingMode;
    // m_usCustomName can still hold a name from an earlier image, so it is sent with custom mode
    // alone.
    m_Request.m_usCustomName = m_Cmd.m_nSettingMode == CustomSettingMode ? m_usCustomName : FWideString();
    m_Request.m_bStoreSettings = m_bStoreSettings;
    m_Request.m_bSecondPass = overwrite;
    if (m_Cmd.m_nSettingMode == AutoSettingMode) {
        m_Request.m_bAutoSetFirst = true;
    } else {
        m_Request.m_bAutoSetFirst = false;
        // The colour space was read from the dialog into these settings, and taking over the
        // image's settings would overwrite it.
        const int colorSpace = m_Request.m_Settings.ColorSpace;
        m_Request.m_Settings = m_Cmd.m_Settings;
        m_Request.m_Settings.ColorSpace = colorSpace;
    }
    priFire("ON_START_SAVE_BATCH", nullptr);
    // The listener is handed the member itself, which the next save rewrites, so whatever it keeps
    // must be copied.
    priFire("ON_PERFORM_SAVE", &m_Request);
}

// The message name alone tells the type behind `data`, so a sender must pass exactly the type cast
// to here. Messages tested before the null check work without data, and true means the message was
// known.
bool FUiSaveImageWindow::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        priFire("ON_INIT", nullptr);
        m_dBytesPerPixel = 0.33;
    } else if (message == "we're goin' bye-bye") {
    } else if (message == "PerformSave") {
        priPerformSave();
    } else if (!data) {
        return false;
    } else if (message == "SetSaveSettings") {
        m_bStoreSettings = *static_cast<const bool*>(data);
    } else if (message == "SaveCmd") {
        priSaveCmd(*static_cast<const FUiSaveImageCmd*>(data));
    } else if (message == "AddImageSizeMenuItem" || message == "AddImageSizeMenuItemNoSize") {
        priSizeMenuItem(static_cast<const FWideString*>(data), message == "AddImageSizeMenuItem");
    } else if (message == "CustomSettingName") {
        m_usCustomName = *static_cast<const FWideString*>(data);
        // The name is stored in any case but shown just for a raw with a custom setting; for
        // others the adjustment mode already set stands.
        if (m_Cmd.m_nSettingMode == CustomSettingMode && m_Cmd.m_bRaw)
            priFireText("ON_SET_CUSTOM_NAME", priShownSettingName());
    } else if (message == "FileType") {
        priFileType(*static_cast<const FWideString*>(data));
    } else if (message == "Reply") {
        // The flag is taken down whatever the reply says, so one question gets one answer and a
        // second "Reply" does nothing.
        const bool asked = m_bAsking;
        m_bAsking = false;
        if (asked && *static_cast<const FWideString*>(data) == "OverWrite")
            priSave(true);
    } else if (message == "Reply2") {
        const bool offered = m_bOfferingToMake;
        m_bOfferingToMake = false;
        // The whole save starts over and reads the controls again, this time with leave to make
        // the folder.
        if (offered && *static_cast<const FWideString*>(data) == "MakeFolder")
            priPerformSave(true);
    } else {
        return false;
    }
    return true;
}
