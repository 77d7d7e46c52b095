/*
 * Builds the running program from an XML script and then keeps it going until the first window
 * closes. InitFromScript parses the script, rewrites the tree, reads the settings, makes top-level
 * objects, windows and window classes in that order, and connects their relays last, when all the
 * names exist. From then on commands arrive by name in UiRelayMessage, and Tick drives the
 * objects, the picture trimming and the modal windows held back by a question. The modal stack
 * decides which window takes input, and it is applied to all windows after each change. The
 * destructor says goodbye to everything, saves the state and takes the parts down in a fixed
 * order.
 */
#include "FGenericUiApp.h"

#include <algorithm>

#include "FDebugTrace.h"
#include "FException.h"
#include "FGenericUiWindow.h"
#include "FIStorageClass.h"
#include "FIUiPixmap.h"
#include "FOsPrivateFiles.h"
#include "FPropList.h"
#include "FSdlDisplayLoss.h"
#include "FUiDispatcher.h"
#include "FUiLocalText.h"
#include "FUiObject.h"
#include "FUiObjectFactory.h"
#include "FUiScriptLimits.h"
#include "FUiStyles.h"
#include "FUiWindowClass.h"
#include "FWorkLanes.h"
#include "FXmlParser.h"
#include "StorageClassRegistry.h"

namespace
{

const FWideString kPostCreation("Post Creation Initialization");
const FWideString kByeBye("we're goin' bye-bye");
// The application's lane of the work lanes that writes and launches a web shortcut.
constexpr uintptr_t kLaunchLane = 1;

// An object, its subtree, then the following siblings with theirs.
void SendPreOrder(FIUiObject* first, const FWideString& message)
{
    // An object A with children B and C and a sibling D gets the order A, B, C, D; a null start
    // does nothing. The next pointer is read after the object and its children have handled the
    // message, so a handler must not delete the object it runs on.
    for (FIUiObject* object = first; object; object = object->GetNext()) {
        object->UiRelayMessage(message, nullptr);
        SendPreOrder(object->GetFirstChild(), message);
    }
}

} // namespace

FGenericUiApp::FGenericUiApp()
{
    // The OS side gets this object as its owner while the script is still unread, so names,
    // windows and objects are empty at this point.
    m_pOsApp = CreateOsUiApp(this);
    m_pFactory.reset(CreateUiObjectFactory());
    // Windows closed by their own handlers go once the outermost event has been handled.
    SetOsAfterDispatchHook(RunDeferredUiWindowDeletions);
    // The hook keeps a bare pointer to this object, which the destructor takes back by setting
    // both arguments to null.
    SetDisplayLossSave(&FGenericUiApp::priSaveOnDisplayLoss, this);
}

// The pointer is the one the constructor registered. The function is static because the hook takes
// a plain function and a context.
void FGenericUiApp::priSaveOnDisplayLoss(void* app)
{
    // Only the state tree and the disk: the display is gone, and the library that lost it
    // holds it still.
    static_cast<FGenericUiApp*>(app)->priSaveState();
}

FGenericUiApp::~FGenericUiApp()
{
    // Set before anything else: from here on SetModalWindow, EndModalWindow and HoldModalWindow
    // return at once, so windows that go away do not enable or activate others.
    m_bShuttingDown = true;
    // The goodbye goes out before the save, so that what objects and windows put into the state
    // tree in answer to it is still written.
    SendPreOrder(m_pFirstObject, kByeBye);
    BroadcastToWindowsAndObjects(kByeBye);
    priSaveState();
    // Cleared after the last save and before the state tree goes, so a display loss from here on
    // cannot reach a tree that is being deleted.
    SetDisplayLossSave(nullptr, nullptr);
    m_pFactory.reset();
    // The script tree goes before the windows and objects do, so their destructors must not read
    // their tags.
    DeletePropList(m_pScriptRoot);
    // Nothing may write into the state tree once it is gone.
    DeletePropList(m_pStateRoot);

    // Windows already waiting for deletion go while the window list and the class chain are still
    // whole.
    RunDeferredUiWindowDeletions();
    // The next application in this process starts from the plain style.
    SetLocalTextStyle(u'.', std::string(), std::string());
    SetLocalByteUnits(std::u16string());
    m_modalStack.clear();
    m_heldModal.clear();
    // The head is cleared first, so a destructor that leads to FindUiWindow or priAllWindows finds
    // an empty list and not windows already deleted. The next pointer is read before the delete
    // for the same reason.
    FIUiWindow* window = m_pFirstWindow;
    m_pFirstWindow = nullptr;
    while (window) {
        FIUiWindow* next = window->GetNextWindow();
        delete window;
        window = next;
    }
    FUiWindowClass* windowClass = m_pFirstClass;
    m_pFirstClass = nullptr;
    while (windowClass) {
        FUiWindowClass* next = windowClass->GetNext();
        delete windowClass;
        windowClass = next;
    }
    // A second run, for windows put off while the windows and classes above were being destroyed.
    RunDeferredUiWindowDeletions();
    DeleteUiObjectChain(m_pFirstObject);
    // The OS side outlives the windows and objects, whose destructors may still call it through
    // this application.
    DeleteOsUiApp(m_pOsApp);
    // Gives back the pictures that priReadCursors loaded; a Cursor does not release its own.
    for (Cursor& cursor : m_cursors)
        ReleaseUiPixmap(cursor.pixmap);
    if (m_pScriptFolder)
        m_pScriptFolder->Release();
    m_pScriptFolder = nullptr;
}

// Without an OS side the answer is null, and SetOsInfo below answers false.
void* FGenericUiApp::GetOsInfo(int kind)
{
    return m_pOsApp ? m_pOsApp->GetOsInfo(kind) : nullptr;
}

bool FGenericUiApp::SetOsInfo(int kind, void* value)
{
    return m_pOsApp ? m_pOsApp->SetOsInfo(kind, value) : false;
}

// False means the start failed: no folder or file name, an unreadable script, a root without a
// Name, or no window made. True with anotherInstance set means the start stopped early, with no
// object or window built. Script errors may also leave as exceptions.
bool FGenericUiApp::InitFromScript(FIFolder* scriptFolder, const FWideString& fileName, bool& anotherInstance)
{
    anotherInstance = false;
    if (!scriptFolder)
        return false;
    // The application takes over the caller's reference without adding one, and keeps the folder
    // even when a later step returns false. A folder passed a second time is not released here, as
    // it is about to be used again.
    if (m_pScriptFolder && m_pScriptFolder != scriptFolder)
        m_pScriptFolder->Release();
    m_pScriptFolder = scriptFolder;
    m_pictures.Trim();
    m_usScriptFileName = fileName;
    if (fileName.IsEmpty())
        return false;

    {
        FXmlParser parser;
        m_pScriptRoot = parser.ParseFile(scriptFolder, fileName);
        if (!m_pScriptRoot) {
            DebugTrace("Failed to read the script %s: %s\n", fileName.GetNarrow(),
                       parser.GetErrors().GetNarrow());
            return false;
        }
    }
    FPropList* root = m_pScriptRoot;
    // These steps change the tree in place before any setting or tag is read from it. The extent
    // check comes last so that it sees the tree with defines, platform sections and styles already
    // worked in.
    FPropList::ProcessDefines(root, {});
    ApplyPlatformSections(root, IsMacOS(), IsWindowsOS());
    ApplyStyles(root);
    CheckScriptExtents(root);

    m_bHasPersistentStore = root->GetBool("HasPersistantDataStore", false);
    // Loaded ahead of ReadAppSettings, so the saved state is in place by the time that reads the
    // languages.
    if (m_bHasPersistentStore)
        priLoadState(root);
    if (!ReadAppSettings(root))
        return false;
    priReadCursors(root);
    // The order is that of the indexes GetCtrlMenuText (0) to GetDelMenuText (3) pass on; a key
    // the script lacks leaves an empty string.
    static const char* const kMenuKeys[4] = {"CtrlMenuDisplayString", "ShiftMenuDisplayString",
                                             "AltMenuDisplayString", "DelMenuDisplayString"};
    for (int i = 0; i < 4; ++i)
        m_menuKeyNames[i] = root->GetString(kMenuKeys[i], FWideString());

    m_bSingleInstApp = root->GetBool("_SingleInstApp", false);
    if (m_bSingleInstApp) {
        const FWideString declared = root->GetString("_DeclareAppName", FWideString());
        bool oldMutex = root->GetBool("_CreateOldMutex", false);
        const FWideString family = root->GetString("_MutexName", FWideString());
        // Without a _MutexName the old mutex is not asked for, whatever _CreateOldMutex says.
        if (family.IsEmpty())
            oldMutex = false;
        if (!declared.IsEmpty() && m_pOsApp)
            anotherInstance = m_pOsApp->CheckSingleInstance(declared, oldMutex, family) && m_bSingleInstApp;
        // Success, but nothing more is built: the caller hands the flag to Run, which passes it to
        // the OS side.
        if (anotherInstance)
            return true;
    }

    // Windows and window classes count towards one limit, and the count is taken before the first
    // object is made, so a script over the limit leaves nothing half built.
    int windowTags = 0;
    for (FPropList* tag = root->GetFirstChild(); tag; tag = tag->GetNext()) {
        if (tag->GetName() == "WINDOW" || tag->GetName() == "WINDOWCLASS")
            ++windowTags;
    }
    if (windowTags > kMaxUiScriptWindows) {
        throw FExceptionUiScript(FNarrowString("the script declares %d windows; at most %d are allowed",
                                               windowTags, kMaxUiScriptWindows)
                                     .GetCString());
    }
    // Top-level objects are made in a pass of their own ahead of the windows, so they exist by the
    // time a window is created, wherever their tags stand in the script.
    for (FPropList* tag = root->GetFirstChild(); tag; tag = tag->GetNext()) {
        const FWideString& name = tag->GetName();
        if (name == "ON_SHOW_MAIN_WINDOW") {
            m_showMainWindowEvent.ReadRelay(tag);
            continue;
        }
        if (name == "ON_OPEN_PATH_EVENT")
            m_openPathEvent.ReadRelay(tag);
        else if (name == "ON_VOLUMES_CHANGED_EVENT")
            m_volumesChangedEvent.ReadRelay(tag);
        if (name == "WINDOW" || name == "WINDOWCLASS")
            continue;
        FIUiObject* object = m_pFactory->CreateUiObject(name.GetNarrow());
        // The root also holds tags the factory makes nothing for; they are passed over without an
        // error.
        if (!object)
            continue;
        bool ok = false;
        try {
            ok = object->InitUiObject(this, nullptr, nullptr, tag);
        } catch (...) {
            // A script error ends the start; the object that raised it is not kept.
            delete object;
            throw;
        }
        // An object that answers false is dropped and the start goes on, unlike one that throws.
        if (ok)
            AppendUiObject(m_pFirstObject, object);
        else
            delete object;
    }
    // Windows are appended in script order, so the first WINDOW tag that succeeds gives the main
    // window: it carries the tick, and its closing ends the program.
    for (FPropList* tag = root->GetFirstChild(); tag; tag = tag->GetNext()) {
        if (!(tag->GetName() == "WINDOW"))
            continue;
        if (FIUiWindow* window = CreateUiWindow(this, tag, nullptr, nullptr)) {
            DebugTraceText("Made pNewWindow OK");
            priAppendWindow(window);
        }
    }
    priCreateWindowClasses(root);
    // Window classes do not count here: a script with WINDOWCLASS tags alone fails to start.
    if (!m_pFirstWindow)
        return false;
    m_pFirstWindow->SetTickWindow();
    // Comes after all objects, windows and classes exist, so a relay may name something declared
    // later in the script. The result is not looked at: a name that cannot be resolved does not
    // stop the start.
    ConnectRelays();

    // Sent when the relays are connected, so a handler can already reach others: first the
    // objects, then the windows, then the class instances.
    SendPreOrder(m_pFirstObject, kPostCreation);
    for (FIUiWindow* window = m_pFirstWindow; window; window = window->GetNextWindow())
        window->UiRelayMessage(kPostCreation, nullptr);
    priPostCreateClassInstances(kPostCreation);
    return true;
}

// Name and AppName keep their present values when the tag lacks them, yet the result is false
// without a Name, and InitFromScript then gives up.
bool FGenericUiApp::ReadAppSettings(FPropList* root)
{
    if (!root)
        return false;
    m_bShowTheHVBoxes = root->GetBool("_ShowTheHVBoxes", false);
    bool hasName = false;
    m_usName = root->GetString("Name", m_usName, &hasName);
    m_usAppName = root->GetString("AppName", m_usAppName);
    priReadLanguages(root);
    priReadSavedLanguage();
    priReadFontsAndStrings(root);
    return hasName;
}

void FGenericUiApp::priReadCursors(FPropList* root)
{
    static const char* const kKeys[3][3] = {
        {"File_DragAndDropCursorNo", "DragAndDropCursorNo_X", "DragAndDropCursorNo_Y"},
        {"File_DragAndDropCursorYes", "DragAndDropCursorYes_X", "DragAndDropCursorYes_Y"},
        {"File_WaitCursor", "WaitCursor_X", "WaitCursor_Y"},
    };
    // Rows follow m_cursors: 0 for the forbidden drop, 1 for the allowed drop, 2 for waiting. A
    // missing file key leaves a null picture, and missing coordinates put the hot spot at 0, 0.
    for (int i = 0; i < 3; ++i) {
        bool found = false;
        const FWideString file = root->GetString(kKeys[i][0], FWideString(), &found);
        m_cursors[i].pixmap = found ? LoadUiPixmap(file) : nullptr;
        m_cursors[i].x = root->GetInt(kKeys[i][1], 0);
        m_cursors[i].y = root->GetInt(kKeys[i][2], 0);
    }
}

bool FGenericUiApp::Run(bool anotherInstance)
{
    // The flag counts only for a script that asks for a single instance. With no OS side there is
    // nothing to run, and the answer is true.
    return m_pOsApp ? m_pOsApp->Run(m_bSingleInstApp && anotherInstance) : true;
}

// Both links are cleared first because the window becomes the end of the list. The list keeps the
// order of the calls, which makes the first window appended the main one.
void FGenericUiApp::priAppendWindow(FIUiWindow* window)
{
    window->SetNextWindow(nullptr);
    window->SetPrevWindow(nullptr);
    if (!m_pFirstWindow) {
        m_pFirstWindow = window;
        return;
    }
    FIUiWindow* last = m_pFirstWindow;
    while (last->GetNextWindow())
        last = last->GetNextWindow();
    last->SetNextWindow(window);
    window->SetPrevWindow(last);
}

// The first match wins, so an object hides a window's relay of the same name, and a window hides a
// class instance's. The number in `where` tells the trace which group answered: 0 objects, 1
// windows, 2 classes; it is also 2 when nothing was found.
FIUiRelay* FGenericUiApp::priFindRelay(const FWideString& name, int& where)
{
    where = 0;
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext()) {
        if (FIUiRelay* relay = object->GetUiRelay(name))
            return relay;
    }
    where = 1;
    for (FIUiWindow* window = m_pFirstWindow; window; window = window->GetNextWindow()) {
        if (FIUiRelay* relay = window->GetUiRelay(name))
            return relay;
    }
    where = 2;
    return priFindClassRelay(name);
}

FIUiRelay* FGenericUiApp::GetUiRelay(const FWideString& name)
{
    // An empty name, or the application's own, means the application itself.
    if (name.IsEmpty() || name == m_usName)
        return this;
    int where = 0;
    if (FIUiRelay* relay = priFindRelay(name, where))
        return relay;
    FWideString left, rest;
    // The name is tried whole first and only then with the application's name taken off: in an
    // application named Main, "Main.Open" is looked up as it stands and then as "Open".
    if (name.Split(u".", left, rest) && !left.IsEmpty() && !rest.IsEmpty() && left == m_usName) {
        if (FIUiRelay* relay = priFindRelay(rest, where)) {
            DebugTrace("UiApp::GetUiRelay(%s) Success%d\n", name.GetNarrow(), where);
            return relay;
        }
    }
    DebugTrace("UiApp::GetUiRelay(%s) FAILED!\n", name.GetNarrow());
    return nullptr;
}

bool FGenericUiApp::ConnectRelays()
{
    // The call stands to the left of && so that it runs even after an earlier failure: one
    // unresolved relay does not keep the rest from being connected.
    bool all = true;
    for (FIUiWindow* window = m_pFirstWindow; window; window = window->GetNextWindow())
        all = window->ConnectRelays() && all;
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext())
        all = object->ConnectRelays() && all;
    all = m_openPathEvent.ConnectToApp(this) && all;
    all = m_volumesChangedEvent.ConnectToApp(this) && all;
    all = m_showMainWindowEvent.ConnectToApp(this) && all;
    return all;
}

// The type behind `data` depends on the message, and nothing checks it beyond null. True means
// that the command was known and had its data, not that it succeeded: a failed CreateWindow leaves
// just a trace.
bool FGenericUiApp::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == "CreateWindow") {
        if (!data)
            return false;
        // Must point to two strings in a row: the class name, then the parent's name or
        // "NoParent".
        const FWideString* names = static_cast<FWideString*>(data);
        priCreateClassWindow(names[0], names[1]);
        return true;
    }
    if (message == "ShowTopOrCreateWindow") {
        if (!data)
            return false;
        priShowTopOrCreate(*static_cast<FWideString*>(data));
        return true;
    }
    if (message == "LaunchURL") {
        if (!data)
            return false;
        priLaunchURL(*static_cast<FWideString*>(data));
        return true;
    }
    if (message == "SetLanguage") {
        if (!data)
            return false;
        SetLanguage(*static_cast<FWideString*>(data));
        return true;
    }
    if (message == "QuitSignalled") {
        // The session that sent the signal may take the display away right after it: what the
        // program keeps is gathered and written now, before any window is torn down, and again
        // at the end as always.
        SendPreOrder(m_pFirstObject, kByeBye);
        BroadcastToWindowsAndObjects(kByeBye);
        priSaveState();
        return UiRelayMessage(FWideString("QuitRequested"), nullptr);
    }
    if (message == "QuitRequested") {
        // As the user's Quit: the first window closes, and with it the program.
        if (m_pFirstWindow)
            m_pFirstWindow->UiRelayMessage(FWideString("Close"), nullptr);
        return true;
    }
    if (message == "ShowMainWindow") {
        m_showMainWindowEvent.Fire(nullptr);
        return true;
    }
    return false;
}

void FGenericUiApp::priLaunchURL(const FWideString& key)
{
    // "HELP" is replaced by the URL set through SetHelpURL, and the result may in turn name a
    // display string, whose text is then used. So a help URL can itself be a display string's
    // name.
    FWideString url = key == "HELP" ? m_usHelpURL : key;
    FWideString text;
    if (GetDisplayStringText(url, text))
        url = text;
    FWideString content("[InternetShortcut]\nURL=");
    content += url;
    content += "\n";
    // Without the lanes nothing is launched. The work keeps its own copies of both strings, since
    // the locals are gone by the time it runs, and uses this object merely as a key.
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes)
        return;
    // The storage and the opener may stall: both are a storage worker's, never the window's;
    // a newer launch takes the place of one not yet begun.
    lanes->Submit(
        FWorkKind::kStorage, FWorkLanes::Key{this, kLaunchLane}, FLanePolicy::kNewestWins,
        [url, content](const FWorkToken&) {
            FWideString fileURL;
            // A private folder, never a shared name in the temporary folder that another user
            // could plant.
            if (!WriteOsPrivateTempFile(FWideString("q7f.url"), content, fileURL)) {
                DebugTrace("Could not write the shortcut for %s\n", url.GetNarrow());
                return;
            }
            // The exception is stopped here, inside the work, and ends as a trace; the window that
            // asked is not told.
            try {
                LaunchFileURL(fileURL, nullptr);
            } catch (const FException&) {
                DebugTrace("Could not launch %s\n", content.GetNarrow());
            }
        },
        [](const FWorkOutcome&) {});
}

void FGenericUiApp::SetModalWindow(FIUiWindow* window)
{
    if (m_bShuttingDown)
        return;
    // With A and B on the stack, B on top, showing A gives B, A; a null window then takes A off
    // and leaves B on top.
    if (window) {
        // Shown again, a window comes to the front once, not twice.
        m_modalStack.erase(std::remove(m_modalStack.begin(), m_modalStack.end(), window), m_modalStack.end());
        m_modalStack.push_back(window);
    } else if (!m_modalStack.empty()) {
        m_modalStack.pop_back();
    }
    priApplyModalStack();
}

// The window hidden may not be the top: a notice over a dialog that its own work hides. The
// top stays the top, and takes input.
void FGenericUiApp::EndModalWindow(FIUiWindow* window)
{
    if (m_bShuttingDown)
        return;
    // With a notice over a dialog, hiding the dialog leaves the notice alone on the stack. A
    // window that is not on it changes nothing there.
    m_modalStack.erase(std::remove(m_modalStack.begin(), m_modalStack.end(), window), m_modalStack.end());
    priApplyModalStack();
}

bool FGenericUiApp::priQuestionInFront() const
{
    // Just the top counts: a question with another window over it is not in front.
    return !m_modalStack.empty() && m_modalStack.back()->IsQuestion();
}

// A notice, or another question, that comes while the user answers a question would take the
// keys and the clicks from it, or lie hidden under it: it waits for the answer.
bool FGenericUiApp::HoldModalWindow(FIUiWindow* window)
{
    // True tells the caller not to show the window now. It is false when no question is in front,
    // when the window is that question itself, or when LetOverQuestion named that question.
    if (m_bShuttingDown || !priQuestionInFront() || m_modalStack.back() == window ||
        m_modalStack.back() == m_pLetOver)
        return false;
    // A window already on the screen is not queued, as there is nothing to show later.
    if (window->IsVisible())
        return true;
    // Asked for twice, a window is queued once and keeps its first place.
    if (std::find(m_heldModal.begin(), m_heldModal.end(), window) == m_heldModal.end())
        m_heldModal.push_back(window);
    return true;
}

bool FGenericUiApp::DropHeldModalWindow(FIUiWindow* window)
{
    const auto held = std::find(m_heldModal.begin(), m_heldModal.end(), window);
    if (held == m_heldModal.end())
        return false;
    m_heldModal.erase(held);
    return true;
}

// On a tick, not within the answer: the question is off the screen by then, and the window
// that comes takes the keys from whichever the question handed them back to.
void FGenericUiApp::priShowHeldModalWindows()
{
    // The conditions are tested again for each window: if the one just shown is a question that
    // comes to the front, the rest stay queued until it is answered.
    while (!m_heldModal.empty() && !m_bShuttingDown && !priQuestionInFront()) {
        FIUiWindow* next = m_heldModal.front();
        // Taken off before it is shown, because showing it can run code that changes this list.
        m_heldModal.erase(m_heldModal.begin());
        next->SetVisible(true);
    }
}

void FGenericUiApp::priApplyModalStack()
{
    const std::vector<FIUiWindow*> all = priAllWindows();
    if (!m_modalStack.empty()) {
        FIUiWindow* top = m_modalStack.back();
        // The top is enabled before the others are disabled, so some window can take input at each
        // moment of the change.
        top->EnableWindow();
        top->Activate();
        for (FIUiWindow* other : all) {
            if (other != top)
                other->DisableWindow();
        }
    } else {
        for (FIUiWindow* other : all)
            other->EnableWindow();
    }
}

void FGenericUiApp::OnWindowDeleted(FIUiWindow* window)
{
    // Both lists hold bare pointers, so a deleted window must leave them before the next tick or
    // modal change looks at it.
    m_modalStack.erase(std::remove(m_modalStack.begin(), m_modalStack.end(), window), m_modalStack.end());
    DropHeldModalWindow(window);
}

// Looks through the script's own windows; instances of window classes are found through
// FindWindowClass.
FIUiWindow* FGenericUiApp::FindUiWindow(const FWideString& name)
{
    for (FIUiWindow* window = m_pFirstWindow; window; window = window->GetNextWindow()) {
        if (window->IsNamed(name))
            return window;
    }
    return nullptr;
}

FIFile* FGenericUiApp::OpenScriptFile(const FWideString& fileName)
{
    return m_pScriptFolder ? m_pScriptFolder->OpenFile(fileName, kFileRead) : nullptr;
}

void FGenericUiApp::CutTextToClipboard(const FWideString& text, FIUiWindow* window)
{
    if (m_pOsApp)
        m_pOsApp->CopyToClipboard(text, window);
}

void FGenericUiApp::CopyTextToClipboard(const FWideString& text, FIUiWindow* window)
{
    if (m_pOsApp)
        m_pOsApp->CopyTextToClipboard(text, window);
}

void FGenericUiApp::PasteTextFromClipboard(FWideString& text, FIUiWindow* window)
{
    // Without an OS side the text stays as the caller passed it, whereas GetOsName empties its
    // argument.
    if (m_pOsApp)
        m_pOsApp->PasteTextFromClipboard(text, window);
}

void FGenericUiApp::GetOsName(FWideString& name)
{
    if (m_pOsApp)
        m_pOsApp->GetOsName(name);
    else
        name.Clear();
}

void FGenericUiApp::Tick(int elapsedMs)
{
    // The start and a window made later ask for one picture many times within a pass; what
    // no widget kept goes a while after.
    m_nMsSinceTrim = std::min(m_nMsSinceTrim + std::max(elapsedMs, 0), kPictureTrimMs);
    // Negative time counts as 0 and the sum stops at 640: with 600 ms gathered, a tick of 100
    // gives 640, trims, and counting starts again from 0. The cap also keeps a very late tick from
    // building up several trims.
    if (m_nMsSinceTrim >= kPictureTrimMs) {
        m_nMsSinceTrim = 0;
        m_pictures.Trim();
    }
    priShowHeldModalWindows();
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext())
        object->Tick(elapsedMs);
}

// The answer is the shortest wait among the work Tick does, and kNoTickDue when none is waiting. A
// new job in Tick needs its wait here too, or it may run late.
int FGenericUiApp::GetNextTickMs()
{
    int soonest = kNoTickDue;
    // With 200 ms gathered, 440 remain. Tick sets the sum back at 640, so the wait stays above 0.
    if (m_pictures.HasUnused())
        soonest = kPictureTrimMs - m_nMsSinceTrim;
    // The same test as the loop in priShowHeldModalWindows; the two must agree, or a tick would be
    // asked for at once again and again with nothing shown.
    if (!m_heldModal.empty() && !m_bShuttingDown && !priQuestionInFront())
        soonest = 0;
    for (FIUiObject* object = m_pFirstObject; object; object = object->GetNext())
        soonest = std::min(soonest, object->GetNextTickMs());
    return soonest;
}

void FGenericUiApp::SetVersion(int major, int minor, int revision, int build)
{
    m_version = FUiVersion{major, minor, revision, build};
}

// A copy of the pointers, script windows first and class instances after, so a handler that makes
// a window does not disturb a loop over it. Such a new window is not reached by the broadcast
// under way.
std::vector<FIUiWindow*> FGenericUiApp::priAllWindows()
{
    std::vector<FIUiWindow*> all;
    for (FIUiWindow* window = m_pFirstWindow; window; window = window->GetNextWindow())
        all.push_back(window);
    priAppendClassInstances(all);
    return all;
}

void FGenericUiApp::BroadcastToWindows(const FWideString& message)
{
    for (FIUiWindow* window : priAllWindows())
        window->UiRelayMessage(message, nullptr);
}

void FGenericUiApp::BroadcastToWindowsAndObjects(const FWideString& message)
{
    // The application's top-level objects are not among these, which is why the goodbye goes to
    // them separately through SendPreOrder.
    for (FIUiWindow* window : priAllWindows()) {
        window->SendToAllObjects(message, nullptr);
        window->UiRelayMessage(message, nullptr);
    }
}

void FGenericUiApp::priCreateWindowClasses(FPropList* root)
{
    FUiWindowClass* last = nullptr;
    for (FPropList* tag = root->GetFirstChild(); tag; tag = tag->GetNext()) {
        if (!(tag->GetName() == "WINDOWCLASS"))
            continue;
        auto* windowClass = new FUiWindowClass;
        windowClass->Init(this, tag); // kept even when unnamed: it then makes no instances
        if (last)
            last->SetNext(windowClass);
        else
            m_pFirstClass = windowClass;
        // The chain keeps the script's order, and FindWindowClass takes the first match, so the
        // earlier of two classes with one name is found.
        last = windowClass;
    }
}

void FGenericUiApp::priPostCreateClassInstances(const FWideString& message)
{
    for (FUiWindowClass* c = m_pFirstClass; c; c = c->GetNext()) {
        // Copied, because a handler may create another instance of the class while the loop runs.
        const std::vector<FIUiWindow*> instances = c->GetInstances();
        for (FIUiWindow* window : instances)
            window->UiRelayMessage(message, nullptr);
    }
}

FIUiRelay* FGenericUiApp::priFindClassRelay(const FWideString& name)
{
    for (FUiWindowClass* c = m_pFirstClass; c; c = c->GetNext()) {
        if (FIUiRelay* relay = c->GetDynamicRelay(name))
            return relay;
    }
    return nullptr;
}

FUiWindowClass* FGenericUiApp::FindWindowClass(const FWideString& name)
{
    for (FUiWindowClass* c = m_pFirstClass; c; c = c->GetNext()) {
        if (c->IsNamed(name))
            return c;
    }
    return nullptr;
}

void FGenericUiApp::priCreateClassWindow(const FWideString& className, const FWideString& parentName)
{
    FIUiWindow* parent = nullptr;
    // A parent is looked for among the script's windows and then as the top instance of a class of
    // that name. If neither is found, the window is still created, without a parent.
    if (!(parentName == "NoParent")) {
        parent = FindUiWindow(parentName);
        if (!parent) {
            if (FUiWindowClass* c = FindWindowClass(parentName))
                parent = c->GetTopInstance();
        }
    }
    // Each class is offered the name in turn, and the first to return an instance ends the search.
    for (FUiWindowClass* c = m_pFirstClass; c; c = c->GetNext()) {
        if (c->CreateInstance(className, parent))
            return;
    }
    DebugTrace("***ERROR: APP FAILED TO CREATE WINDOW OF CLASS '%s'!\n", className.GetNarrow());
}

void FGenericUiApp::priShowTopOrCreate(const FWideString& className)
{
    FUiWindowClass* c = FindWindowClass(className);
    if (!c)
        return;
    // An instance that exists is shown again; a new one, without a parent, is made just when there
    // is none. An unknown class name does nothing.
    FIUiWindow* window = c->GetTopInstance();
    if (!window)
        window = c->CreateInstance(className, nullptr);
    if (window)
        window->SetVisible(true);
}

void FGenericUiApp::priAppendClassInstances(std::vector<FIUiWindow*>& all)
{
    for (FUiWindowClass* c = m_pFirstClass; c; c = c->GetNext()) {
        for (FIUiWindow* window : c->GetInstances())
            all.push_back(window);
    }
}

FGenericUiApp* CreateGenericUiApp()
{
    return new FGenericUiApp;
}

// Clears the caller's pointer as well, so a second call does no harm, nor does one with null.
void DeleteGenericUiApp(FGenericUiApp*& app)
{
    delete app;
    app = nullptr;
}
