/*
 * Declares the application object that stands between the script and the OS side: windows and
 * widgets call it as FIUiApp, the OS application as its owner, and relays as the root of all
 * names. It owns the script and state trees, the top-level objects, the windows and the window
 * classes, and keeps them from InitFromScript until its destructor. The modal stack and the queue
 * of held windows point into those windows without owning them, so OnWindowDeleted must be told of
 * each that goes. Use runs from CreateGenericUiApp through InitFromScript and Run to
 * DeleteGenericUiApp.
 */
#pragma once

#include <memory>
#include <vector>

#include "FIOsUiApp.h"
#include "FIUiApp.h"
#include "FUiPictureCache.h"
#include "FUiTextRegistry.h"
#include "RelayEvent.h"

class FIUiObject;
class FUiWindowClass;

// The portable application: builds the run from the script, resolves relay
// names, carries out the application commands, keeps the state file, the
// languages and the modal stack.
class FGenericUiApp : public FIUiApp, public FIOsUiAppOwner
{
public:
    FGenericUiApp();
    ~FGenericUiApp() override;
    // A copy would delete the same windows and trees a second time, and the OS side and the
    // display loss hook hold this object's address.
    FGenericUiApp(const FGenericUiApp&) = delete;
    FGenericUiApp& operator=(const FGenericUiApp&) = delete;

    // FIOsObject
    void* GetOsInfo(int kind) override;
    bool SetOsInfo(int kind, void* value) override;

    // FIUiRelay
    bool InitRelay(FPropList* tag) override { return ReadAppSettings(tag); }
    void GetName(FWideString& name) override { name = m_usName; }
    void GetFullName(FWideString& name) override { name = m_usName; }
    bool ConnectRelays() override;
    FIUiRelay* GetUiRelay(const FWideString& name) override;
    bool UiRelayMessage(const FWideString& message, void* data) override;
    // Accepts and ignores the target: the application's own events get their targets from script
    // tags through ReadRelay.
    bool AddEventTarget(const FWideString&, const FWideString&, FIUiRelay*) override { return true; }

    // FIUiApp
    FIUiObjectFactory* GetUiObjectFactory() override { return m_pFactory.get(); }
    // Takes over the caller's reference to the folder. Check anotherInstance as well as the
    // result: true comes back with no window built when another instance runs.
    bool InitFromScript(FIFolder* scriptFolder, const FWideString& fileName, bool& anotherInstance) override;
    bool Run(bool anotherInstance) override;
    FIUiPixmap* LoadUiPixmap(const FWideString& fileName) override;
    void CutTextToClipboard(const FWideString& text, FIUiWindow* window) override;
    void CopyTextToClipboard(const FWideString& text, FIUiWindow* window) override;
    void PasteTextFromClipboard(FWideString& text, FIUiWindow* window) override;
    void GetOsName(FWideString& name) override;
    // The result is the event's own; the data goes through untouched.
    bool FireOpenPathEvent(void* data) override { return m_openPathEvent.Fire(data); }
    // A window goes to the top of the stack; null takes the present top off. EndModalWindow
    // removes a given window wherever it stands.
    void SetModalWindow(FIUiWindow* window) override;
    void EndModalWindow(FIUiWindow* window) override;
    // Ask before showing a modal window: true means do not show it now.
    bool HoldModalWindow(FIUiWindow* window) override;
    // True when the window was waiting and no longer is.
    bool DropHeldModalWindow(FIUiWindow* window) override;
    FIUiWindow* GetModalInFront() override { return m_modalStack.empty() ? nullptr : m_modalStack.back(); }
    // While this names the question in front, HoldModalWindow lets other windows come over it;
    // null ends that.
    void LetOverQuestion(FIUiWindow* question) override { m_pLetOver = question; }
    void SetHelpURL(const FWideString& url) override { m_usHelpURL = url; }
    const FWideString& GetHelpURL() override { return m_usHelpURL; }
    bool GetShowTheHVBoxes() override { return m_bShowTheHVBoxes; }
    FIUiWindow* FindUiWindow(const FWideString& name) override;
    FPropList* GetPersistentData(const FWideString& key) override;
    FIFile* OpenScriptFile(const FWideString& fileName) override;
    const std::vector<FWideString>& GetLanguages() override { return m_languages; }
    bool HasLanguageEntry() override { return m_bLanguageEntry; }
    void SetLanguage(const FWideString& language) override;
    void NextLanguage() override;
    bool AddLanguageListener(FIUiRelay* relay, FWideString& currentLanguage) override;
    bool RemoveLanguageListener(FIUiRelay* relay) override;
    bool IsMacOS() override { return m_pOsApp && m_pOsApp->IsMacOS(); }
    bool IsWindowsOS() override { return m_pOsApp && m_pOsApp->IsWindowsOS(); }
    // The picture stays the application's, so callers must not release it; it is null when the
    // script names no file. The hot spot is set in either case.
    FIUiPixmap* GetDragNoCursor(int& hotX, int& hotY) override { return m_cursors[0].Get(hotX, hotY); }
    FIUiPixmap* GetDragYesCursor(int& hotX, int& hotY) override { return m_cursors[1].Get(hotX, hotY); }
    FIUiPixmap* GetWaitCursor(int& hotX, int& hotY) override { return m_cursors[2].Get(hotX, hotY); }
    FIUiFont* GetAppFont(const FWideString& name) override { return m_text.GetAppFont(name); }
    FIUiMultiLangString* GetDisplayString(const FWideString& name) override
    {
        return m_text.GetDisplayString(name);
    }
    // The numbers here and below are indexes into m_menuKeyNames.
    const FWideString* GetCtrlMenuText() override { return priMenuKeyText(0); }
    const FWideString* GetShiftMenuText() override { return priMenuKeyText(1); }
    const FWideString* GetAltMenuText() override { return priMenuKeyText(2); }
    const FWideString* GetDelMenuText() override { return priMenuKeyText(3); }
    FPropList* GetScriptRoot() override { return m_pScriptRoot; }
    void Tick(int elapsedMs) override;
    // Milliseconds until Tick has something to do, 0 for at once, kNoTickDue for nothing waiting.
    int GetNextTickMs() override;
    void SetVersion(int major, int minor, int revision, int build) override;
    FUiVersion GetVersion() override { return m_version; }
    const FWideString& GetAppName() override { return m_usAppName; }
    // Numbers run 0, 1, 2 and on, and are not given out again in the life of this object.
    int NextSerialNumber() override { return m_iSerial++; }
    bool FireVolumesChangedEvent() override { return m_volumesChangedEvent.Fire(nullptr); }
    // True from the first step of the destructor, thus also while windows and objects handle the
    // goodbye.
    bool IsShuttingDown() override { return m_bShuttingDown; }

    // FIOsUiAppOwner
    bool GetDisplayStringText(const FWideString& name, FWideString& text) override;

    // Reads the root's settings, languages, fonts and display strings; true when the root has a Name.
    bool ReadAppSettings(FPropList* root);
    // Messages to every window and every class instance.
    void BroadcastToWindows(const FWideString& message);
    // First each window's objects, then the window itself.
    void BroadcastToWindowsAndObjects(const FWideString& message);

    // Where "Preferences.xml" is looked for; the executable's folder unless set.
    void SetExecutableFolderURL(const FWideString& url) { m_usExeFolderURL = url; }
    FWideString GetExecutableFolderURL() override { return m_usExeFolderURL; }
    FIOsUiApp* GetOsUiApp() { return m_pOsApp; }
    // The three getters here return heads of chains that still belong to the application; each is
    // null while its chain is empty.
    FIUiObject* GetFirstTopLevelObject() { return m_pFirstObject; }
    FIUiWindow* GetFirstWindow() { return m_pFirstWindow; }
    FUiWindowClass* GetFirstWindowClass() { return m_pFirstClass; }
    FUiWindowClass* FindWindowClass(const FWideString& name);
    void OnWindowDeleted(FIUiWindow* window) override;
    const FWideString& GetCurrentLanguage() const { return m_usCurrentLanguage; }
    const FWideString& GetSavedLanguage() const { return m_usSavedLanguage; }
    FPropList* GetStateRoot() { return m_pStateRoot; }
    const FWideString& GetStateFileName() const { return m_usStateFileName; }

private:
    // A picture with its hot spot. It has no destructor that releases the picture, so it can be
    // handed about freely; the application's destructor does that.
    struct Cursor {
        FIUiPixmap* pixmap = nullptr;
        int x = 0;
        int y = 0;
        FIUiPixmap* Get(int& hotX, int& hotY) const
        {
            hotX = x;
            hotY = y;
            return pixmap;
        }
    };

    // What no widget kept of the pictures goes this long after.
    static constexpr int kPictureTrimMs = 640;

    // Called just for a script that sets HasPersistantDataStore.
    void priLoadState(FPropList* root);
    // Can run more than once: on a quit signal, on the loss of the display and in the destructor.
    void priSaveState();
    // The display's loss ends the process at once: the state as it stands is written first.
    static void priSaveOnDisplayLoss(void* app);
    void priReadLanguages(FPropList* root);
    void priReadSavedLanguage();
    void priSelectLanguageEverywhere(const FWideString& language);
    void priNotifyListeners();
    // Searches objects, windows and class instances in that order, and puts 0, 1 or 2 in `where`
    // for the group it reached last.
    FIUiRelay* priFindRelay(const FWideString& name, int& where);
    void priLaunchURL(const FWideString& key);
    const FWideString* priMenuKeyText(int index);
    void priReadCursors(FPropList* root);
    void priAppendWindow(FIUiWindow* window);
    std::vector<FIUiWindow*> priAllWindows();
    // The top of the modal stack takes input, and no other window does.
    void priApplyModalStack();
    bool priQuestionInFront() const;
    void priShowHeldModalWindows();
    void priReadFontsAndStrings(FPropList* root);
    void priApplyLocalTextStyle();
    void priCreateWindowClasses(FPropList* root);
    void priPostCreateClassInstances(const FWideString& message);
    FIUiRelay* priFindClassRelay(const FWideString& name);
    void priCreateClassWindow(const FWideString& className, const FWideString& parentName);
    void priShowTopOrCreate(const FWideString& className);
    void priAppendClassInstances(std::vector<FIUiWindow*>& all);

    // Also the prefix GetUiRelay takes off a dotted name.
    FWideString m_usName;
    FWideString m_usAppName;
    FWideString m_usHelpURL;
    bool m_bSingleInstApp = false;
    bool m_bHasPersistentStore = false;
    bool m_bShowTheHVBoxes = false;
    bool m_bShuttingDown = false;
    // Made in the constructor and deleted after the windows and objects.
    FIOsUiApp* m_pOsApp = nullptr;
    std::unique_ptr<FIUiObjectFactory> m_pFactory;
    // Kept for the whole run, not just the start, since GetScriptRoot hands it out.
    FPropList* m_pScriptRoot = nullptr;
    FWideString m_usScriptFileName;
    // One reference, taken over from InitFromScript's caller and released in the destructor.
    FIFolder* m_pScriptFolder = nullptr;
    FWideString m_usExeFolderURL;
    FUiPictureCache m_pictures;
    // Time since the pictures no widget uses were last let go.
    int m_nMsSinceTrim = 0;

    // Persistent state and languages.
    FWideString m_usStateName{"BrisalApp"};
    FWideString m_usStateFileName;
    FPropList* m_pStateRoot = nullptr;
    std::vector<FWideString> m_languages;
    FWideString m_usCurrentLanguage;
    FWideString m_usSavedLanguage;
    bool m_bLanguageEntry = false;
    std::vector<FIUiRelay*> m_listeners;
    FWideString m_usCurrentText; // returned by the menu key texts

    // The first of a chain joined by GetNext; each object may have a subtree below it.
    FIUiObject* m_pFirstObject = nullptr;
    // The main window: it drives the tick, and a quit request closes it.
    FIUiWindow* m_pFirstWindow = nullptr;
    FUiWindowClass* m_pFirstClass = nullptr;
    // The last entry is the top, the one window that takes input. No window stands in it twice, as
    // SetModalWindow removes an older entry first.
    std::vector<FIUiWindow*> m_modalStack;
    // Modal windows asked to show while a question was in front, in the order asked.
    std::vector<FIUiWindow*> m_heldModal;
    // The question a window may come over now (only compared, never followed).
    FIUiWindow* m_pLetOver = nullptr;
    // Indexes: 0 drag refused, 1 drag accepted, 2 wait.
    Cursor m_cursors[3];
    FWideString m_menuKeyNames[4];
    FUiTextRegistry m_text;
    FUiVersion m_version;
    int m_iSerial = 0;

    // The texts match the script tags that fill these events. They are connected and fired whether
    // or not the script has the tag.
    RelayEvent m_openPathEvent{FWideString("ON_OPEN_PATH_EVENT")};
    RelayEvent m_volumesChangedEvent{FWideString("ON_VOLUMES_CHANGED_EVENT")};
    RelayEvent m_showMainWindowEvent{FWideString("ON_SHOW_MAIN_WINDOW")};
};

FGenericUiApp* CreateGenericUiApp();
void DeleteGenericUiApp(FGenericUiApp*& app);
