#include "FUiDirectoryWindow.h"

#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FUiObjectFactory.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"

namespace
{

class FUiDirectoryWindowCreator final : public FIUiObjectCreator
{
public:
    FIUiObject* CreateUiObject(const char* typeName) override { return new FUiDirectoryWindow(typeName); }
};

FWideString NativeOf(const FWideString& url)
{
    FWideString native;
    URLToNativePath(url, native);
    return native;
}

void ReleaseFolder(FIFolder* folder)
{
    if (folder)
        folder->Release();
}

} // namespace

bool RegisterDirectoryWindowCreator(FIUiObjectFactory* factory)
{
    if (!factory)
        return false;
    auto* creator = new FUiDirectoryWindowCreator;
    if (factory->Register("DIRECTORY_WIN_MGR", creator))
        return true;
    delete creator;
    return false;
}

FUiDirectoryWindow::FUiDirectoryWindow(const char* typeName) : FUiObject(typeName)
{
    AddEvent(FWideString("ON_OK_PRESSED"));
    m_pOnSendDirectory = AddEvent(FWideString("ON_SEND_DIRECTORY"));
    m_pOnSendDirectoryURL = AddEvent(FWideString("ON_SEND_DIRECTORY_URL"));
    m_pOnSendURL = AddEvent(FWideString("ON_SEND_URL"));
    m_pOnEnableNewFolder = AddEvent(FWideString("ON_ENABLE_NEW_FOLDER"));
    m_pOnEnableOK = AddEvent(FWideString("ON_ENABLE_OK_BUTTON"));
    m_pOnShowNewFolder = AddEvent(FWideString("ON_SHOW_NEW_FOLDER"));
    AddEvent(FWideString("ON_HIDE_NEW_FOLDER"));
    m_pOnSetNewFolderReply = AddEvent(FWideString("ON_SET_NEW_FOLDER_REPLY"));
    m_pOnSendNewFolder = AddEvent(FWideString("ON_SEND_NEW_FOLDER"));
    m_pOnDirTreeRefresh = AddEvent(FWideString("ON_SEND_DIRTREE_REFRESH"));
    m_pOnShowFolderExists = AddEvent(FWideString("ON_SHOW_FOLDER_EXISTS"));
    m_pOnShowInvalidFolder = AddEvent(FWideString("ON_SHOW_INVALID_FOLDER"));
    m_pOnSendNewFolderPath = AddEvent(FWideString("ON_SEND_NEW_FOLDER_PATH"));
    m_pOnInvalidReadOnly = AddEvent(FWideString("ON_SEND_INVALID_READ_ONLY"));
    m_pOnSetNewFolderName = AddEvent(FWideString("ON_SET_NEW_FOLDER_NAME"));
}

FUiDirectoryWindow::~FUiDirectoryWindow()
{
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
}

bool FUiDirectoryWindow::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

bool FUiDirectoryWindow::IsValidFolderName(const FWideString& name)
{
    if (name.IsEmpty() || name == "." || name == ".." || name.GetLength() > 255)
        return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t unit = name.GetBuffer()[i];
        if (unit < 0x20 || unit == u'/' || unit == u'\\' || unit == 0x7f)
            return false;
    }
    return true;
}

void FUiDirectoryWindow::priFireText(RelayEvent* event, const FWideString& text)
{
    FWideString copy(text);
    event->Fire(&copy);
}

void FUiDirectoryWindow::priFireBool(RelayEvent* event, bool value)
{
    event->Fire(&value);
}

// An empty name clears the target: the application would answer to it as its own name, and
// an opener that replies another way must not leave an earlier opener's target behind.
FIUiRelay* FUiDirectoryWindow::priFindRelay(const FWideString& name)
{
    return m_pApp && !name.IsEmpty() ? m_pApp->GetUiRelay(name) : nullptr;
}

int FUiDirectoryWindow::GetNextTickMs()
{
    return m_bFolderExists || m_bInvalidFolder || m_bReadOnly ? 0 : kNoTickDue;
}

void FUiDirectoryWindow::Tick(int /*elapsedMs*/)
{
    if (m_bFolderExists) {
        m_bFolderExists = false;
        m_pOnShowFolderExists->Fire(nullptr);
    } else if (m_bInvalidFolder) {
        m_bInvalidFolder = false;
        m_pOnShowInvalidFolder->Fire(nullptr);
    } else if (m_bReadOnly) {
        m_bReadOnly = false;
        m_pOnInvalidReadOnly->Fire(nullptr);
    }
}

namespace
{

// Write protection is tested on the parent folder: a volume root such as "/" is never
// writable for a user, though the folders below it are. Storage calls: made on a worker.
FolderMade MakeFolderBelow(const FWideString& parentURL, const FWideString& newURL)
{
    try {
        bool isFolder = false;
        if (ExistsURL(newURL, isFolder))
            return FolderMade::kExists;
        FWideString ignored;
        FIFolder* parent = OpenFolderURL(parentURL, ignored, false);
        if (!parent || parent->IsReadOnly()) {
            ReleaseFolder(parent);
            return FolderMade::kReadOnly;
        }
        FIFolder* created = OpenFolderURL(newURL, ignored, true);
        ReleaseFolder(parent);
        if (!created)
            return FolderMade::kInvalid;
        ReleaseFolder(created);
    } catch (const FException& error) {
        DebugTrace("FUiDirectoryWindow: the folder was not made (%s)\n", error.GetMessage());
        return FolderMade::kInvalid;
    }
    return FolderMade::kMade;
}

// The deepest existing folder above a folder that does not exist, and the name of the first
// folder missing below it; both empty when the folder exists or no volume holds it. Storage
// calls: made on a worker.
struct FNearestFolder {
    FWideString url;
    FWideString missing;
};

FNearestFolder NearestExistingFolder(const FWideString& url)
{
    std::vector<FWideString> parts;
    try {
        bool isFolder = false;
        if (!SplitURL(url, parts) || (ExistsURL(url, isFolder) && isFolder))
            return {};
        // A storage class and a volume are the least a folder's URL holds.
        for (size_t count = parts.size() - 1; count >= 2; --count) {
            std::vector<FWideString> above(parts.begin(), parts.begin() + count);
            FWideString up;
            if (!JoinURL(above, up, true) || !ExistsURL(up, isFolder) || !isFolder)
                continue;
            FNearestFolder nearest{up, FWideString()};
            UnescapeURLChars(parts[count], nearest.missing);
            return nearest;
        }
    } catch (const FException& error) {
        DebugTrace("FUiDirectoryWindow: no folder above the proposal was found (%s)\n", error.GetMessage());
    }
    return {};
}

constexpr uintptr_t kMakeLane = 0;
constexpr uintptr_t kNearestLane = 1;

} // namespace

// A stalled disk holds a storage worker, not the chooser: the folder is made there and the
// chooser hears of it on a later pass.
void FUiDirectoryWindow::priCreateNewFolder()
{
    // A second Create or Return while the first is made would make the name again, or choose
    // the folder it goes in: both wait until it is made.
    if (m_bMaking)
        return;
    m_bFolderExists = m_bInvalidFolder = m_bReadOnly = false;
    const FWideString parentURL = m_usMakeInURL.IsEmpty() ? m_usURL : m_usMakeInURL;
    std::vector<FWideString> parts;
    if (!IsValidFolderName(m_usNewFolderName) || !SplitURL(parentURL, parts) || parts.size() < 2) {
        m_bInvalidFolder = true;
        return;
    }
    FWideString escaped;
    EscapeURLChars(m_usNewFolderName, escaped);
    parts.push_back(escaped);
    FWideString newURL;
    if (!JoinURL(parts, newURL, true)) {
        m_bInvalidFolder = true;
        return;
    }
    priSetMaking(true);
    GetWorkLanes()->SubmitFor<FolderMade>(
        FWorkKind::kStorage, FWorkLanes::Key{this, kMakeLane}, FLanePolicy::kQueue,
        [parentURL, newURL](const FWorkToken&) { return MakeFolderBelow(parentURL, newURL); },
        [this, newURL](const FWorkOutcome& outcome, FolderMade made) {
            priSetMaking(false);
            if (outcome.IsDone())
                priFolderMade(newURL, made);
            else if (outcome.end == FWorkEnd::kFailed)
                priFolderMade(newURL, FolderMade::kInvalid);
        });
}

void FUiDirectoryWindow::priSetMaking(bool making)
{
    m_bMaking = making;
    const bool enable = !making && !m_usURL.IsEmpty();
    priFireBool(m_pOnEnableNewFolder, enable);
    priFireBool(m_pOnEnableOK, enable);
}

void FUiDirectoryWindow::priFolderMade(const FWideString& url, FolderMade made)
{
    m_bFolderExists = made == FolderMade::kExists;
    m_bReadOnly = made == FolderMade::kReadOnly;
    m_bInvalidFolder = made == FolderMade::kInvalid;
    if (made != FolderMade::kMade)
        return;
    m_usMakeInURL.Clear();
    m_usURL = url;
    // The name is spent: made once, it is not made again inside itself.
    m_usNewFolderName.Clear();
    priFireText(m_pOnSendNewFolder, m_usURL);
    m_pOnDirTreeRefresh->Fire(nullptr);
    priFireText(m_pOnSendDirectory, NativeOf(m_usURL));
    priFireText(m_pOnSendDirectoryURL, m_usURL);
}

// The tree answers with the folder when it holds it. One it does not hold (a folder a save
// will make, say) is still the proposal: shown as a path, and OK keeps it.
void FUiDirectoryWindow::priInitTo(const FWideString& url)
{
    m_usURL = url;
    m_usMakeInURL.Clear();
    m_bTreeAnswered = false;
    // A name is offered only where the script shows it: a name the field does not show must
    // not be made by Create.
    if (m_pOnSetNewFolderName->GetFirstRelay()) {
        m_usNewFolderName.Clear();
        priFireText(m_pOnSetNewFolderName, m_usNewFolderName);
    }
    priFireText(m_pOnSendDirectoryURL, m_usURL);
    if (m_bTreeAnswered)
        return;
    const bool any = !m_usURL.IsEmpty();
    priFireText(m_pOnSendDirectory, any ? NativeOf(m_usURL) : FWideString(" "));
    priFireBool(m_pOnEnableNewFolder, any);
    priFireBool(m_pOnEnableOK, any);
    if (any)
        priOfferToMake(m_usURL);
}

// A proposal that does not exist yet (the pictures folder of a first save, say) is made
// where the tree opens, the deepest folder above it, and its name is ready in the field.
void FUiDirectoryWindow::priOfferToMake(const FWideString& proposal)
{
    GetWorkLanes()->SubmitFor<FNearestFolder>(
        FWorkKind::kStorage, FWorkLanes::Key{this, kNearestLane}, FLanePolicy::kNewestWins,
        [proposal](const FWorkToken&) { return NearestExistingFolder(proposal); },
        [this, proposal](const FWorkOutcome& outcome, const FNearestFolder& nearest) {
            // The user chose another folder meanwhile, or the tree found this one.
            if (!outcome.IsDone() || nearest.url.IsEmpty() || m_bTreeAnswered || !(m_usURL == proposal))
                return;
            m_usMakeInURL = nearest.url;
            if (m_pOnSetNewFolderName->GetFirstRelay()) {
                m_usNewFolderName = nearest.missing;
                priFireText(m_pOnSetNewFolderName, m_usNewFolderName);
            }
        });
}

bool FUiDirectoryWindow::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "Post Creation Initialization") {
        priFireBool(m_pOnEnableNewFolder, false);
        priFireBool(m_pOnEnableOK, false);
        return true;
    }
    if (message == "NewFolder") {
        m_pOnShowNewFolder->Fire(nullptr);
        m_pOnSetNewFolderReply->Fire(nullptr);
        priFireText(m_pOnSendNewFolderPath, NativeOf(m_usURL));
        return true;
    }
    if (message == "CreateNewFolder") {
        if (!m_usNewFolderName.IsEmpty())
            priCreateNewFolder();
        return true;
    }
    if (message == "OKPressed") {
        if (m_pSendingRelay) {
            FWideString url(m_usURL);
            m_pSendingRelay->UiRelayMessage(FWideString("DirectoryChanged"), &url);
        }
        return true;
    }
    if (message == "SendNativeReply") {
        if (m_pNativeReplyTarget) {
            FWideString native = NativeOf(m_usURL);
            m_pNativeReplyTarget->UiRelayMessage(m_usNativeReplyMsg, &native);
        }
        return true;
    }
    if (message == "SendURLReply") {
        if (m_pURLReplyTarget) {
            FWideString url(m_usURL);
            m_pURLReplyTarget->UiRelayMessage(m_usURLReplyMsg, &url);
        }
        return true;
    }
    if (!data)
        return false;
    const FWideString& text = *static_cast<const FWideString*>(data);
    if (message == "DirSelected") {
        if (text.IsEmpty())
            return true;
        m_bTreeAnswered = true;
        m_usMakeInURL.Clear();
        m_usURL = text;
        priFireText(m_pOnSendDirectory, NativeOf(m_usURL));
        priFireText(m_pOnSendURL, m_usURL);
        priFireBool(m_pOnEnableNewFolder, true);
        priFireBool(m_pOnEnableOK, true);
        return true;
    }
    if (message == "DefaultDirURL") {
        m_usDefaultURL = text;
        return true;
    }
    // A dialog without a folder of its own yet starts at the default: the folder the user
    // browses, not the top of the file system.
    if (message == "InitDir" || message == "InitDirURL") {
        priInitTo(text.IsEmpty() ? m_usDefaultURL : text);
        return true;
    }
    if (message == "InitDirNative") {
        FWideString url;
        if (text.IsEmpty())
            url = m_usDefaultURL;
        else if (!NativePathToURL(text, url))
            url.Clear();
        priInitTo(url);
        return true;
    }
    if (message == "NewFolderName") {
        m_usNewFolderName = text;
        return true;
    }
    if (message == "SendingRelay") {
        m_pSendingRelay = static_cast<FIUiRelay*>(data);
        return true;
    }
    if (message == "SetNativeReplyTarget") {
        m_pNativeReplyTarget = priFindRelay(text);
        return true;
    }
    if (message == "SetNativeReplyMessage") {
        m_usNativeReplyMsg = text;
        return true;
    }
    if (message == "SetURLReplyTarget") {
        m_pURLReplyTarget = priFindRelay(text);
        return true;
    }
    if (message == "SetURLReplyMessage") {
        m_usURLReplyMsg = text;
        return true;
    }
    return false;
}
