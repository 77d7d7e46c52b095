/*
 * Lets UI scripts query, enable, disable and remove the separate auto-launch program through
 * relayed messages. Initialization reads the program's path and name from an XML preference, and
 * enabling uses them to start it when it is not running. Enable and disable are posted without an
 * answer; queries and removals wait for one on a worker lane. A query's answer updates the known
 * state and fires ON_STATE.
 */
#include "FUiAutoLaunchManagerWin.h"

#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FIOsUiApp.h"
#include "FIStorageClass.h"
#include "FIUiApp.h"
#include "FOsAutoLaunchLink.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FUiObjectFactory.h"
#include "FWorkLanes.h"
#include "FXmlParser.h"
#include "RelayEvent.h"
#include "StorageClassRegistry.h"

namespace
{

constexpr int kRemovePauseMs = 500;
// A removal is the program's to finish, whatever becomes of the manager that asked.
const char kRemovals = 0;

std::string SocketPath()
{
    return GetOsAutoLaunchSocketPath("AutoLauncher", "AutoLaunchApp");
}

class FAutoLaunchCreator : public FIUiObjectCreator
{
public:
    FIUiObject* CreateUiObject(const char* typeName) override
    {
        return new FUiAutoLaunchManagerWin(typeName);
    }
};

// Holds a folder until the end of the scope.
struct FFolderHold {
    FIFolder* folder = nullptr;
    ~FFolderHold()
    {
        if (folder)
            folder->Release();
    }
};

} // namespace

FWideString GetAutoLaunchPreferenceFolderURL()
{
    std::vector<FWideString> parts;
    SplitURL(GetSpecialPathURL(1), parts);
    parts.push_back(FWideString("Talvo"));
    FWideString url;
    JoinURL(parts, url, true);
    return url;
}

FUiAutoLaunchManagerWin::FUiAutoLaunchManagerWin(const char* /*typeName*/) : FUiObject("AUTO_LAUNCH_MGR")
{
    m_pOnState = AddEvent(FWideString("ON_STATE"));
}

FUiAutoLaunchManagerWin::~FUiAutoLaunchManagerWin()
{
    // Queries capture a raw `this` and are keyed by it, so Forget has to run before the object is
    // gone. Peek is used so that leaving does not create the lanes.
    if (FWorkLanes* lanes = PeekWorkLanes())
        lanes->Forget(this);
}

bool FUiAutoLaunchManagerWin::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent,
                                           FPropList* tag)
{
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

// Returns true only for the creation message; the other messages give false even when acted on, so
// the result does not tell a caller whether one was handled.
bool FUiAutoLaunchManagerWin::UiRelayMessage(const FWideString& message, void* data)
{
    if (message == FWideString("Post Creation Initialization")) {
        priReadPreferences();
        return true;
    }
    if (message == FWideString("QueryState")) {
        if (data) {
            *static_cast<bool*>(data) = m_bKnownState;
            priQuery();
        }
        return false;
    }
    if (message == FWideString("SetAutoLaunchState")) {
        if (data) {
            if (*static_cast<bool*>(data))
                priEnable();
            else
                priDisable();
        }
        return false;
    }
    if (message == FWideString("Remove")) {
        priRemove();
        return false;
    }
    return false;
}

void FUiAutoLaunchManagerWin::priReadPreferences()
{
    FWideString fileName;
    FFolderHold hold;
    // Only read here: an empty folder would be left in the user's settings for nothing.
    hold.folder = OpenFolderURL(GetAutoLaunchPreferenceFolderURL(), fileName, false);
    if (!hold.folder)
        return;
    const FWideString name(kAutoLaunchPreferencesName);
    // Opened only to learn whether the file is there, and released before the parser opens it
    // again by name. A missing file ends the read quietly; only one that is there but fails to
    // parse counts as damaged.
    FIFile* file = hold.folder->OpenFile(name, 1);
    if (!file)
        return;
    file->Release();
    FPropList* root = nullptr;
    try {
        FXmlParser parser;
        root = parser.ParseFile(hold.folder, name);
    } catch (const FException& error) {
        // A damaged preference must never keep the program from starting: it is set aside,
        // automatic launching stays off, and the user is told once.
        DebugTrace("FUiAutoLaunchManagerWin: %s does not read (%s)\n", name.GetNarrow(), error.GetMessage());
        priSetAside(hold.folder, name);
        priTellDamaged();
        return;
    }
    if (!root)
        return;
    // A missing entry gives an empty string, and priEnable starts nothing unless both are filled.
    m_usAutoLaunchName = root->GetString(FWideString("AutoLaunchApplication_Name"), FWideString());
    m_usAutoLaunchPath = root->GetString(FWideString("AutoLaunchApplication_Path"), FWideString());
    DeletePropList(root);
}

// Takes the first free number: with unreadable-0 and unreadable-1 present the file becomes
// unreadable-2. A rename that throws is traced and not tried under another number, and when all
// 100 names are taken the file stays where it is.
void FUiAutoLaunchManagerWin::priSetAside(FIFolder* folder, const FWideString& name)
{
    for (int n = 0; n < 100; ++n) {
        FWideString aside;
        aside.Format("AutoLaunchPreferences.unreadable-%d.xml", n);
        bool isFolder = false;
        if (folder->Exists(aside, &isFolder))
            continue;
        try {
            folder->Rename(name, aside);
        } catch (const FException& error) {
            DebugTrace("FUiAutoLaunchManagerWin: the file could not be set aside (%s)\n", error.GetMessage());
        }
        return;
    }
}

void FUiAutoLaunchManagerWin::priTellDamaged()
{
    auto text = [this](const char* name, const char* fallback) {
        FIUiMultiLangString* string = m_pApp ? m_pApp->GetDisplayString(FWideString(name)) : nullptr;
        const FWideString* current = string ? string->GetText() : nullptr;
        return current ? *current : FWideString(fallback);
    };
    ShowOsMessageBox(text("MsgAutoLaunchDamagedTitle", "Rawbench"),
                     text("MsgAutoLaunchDamagedText",
                          "The settings for starting Rawbench when the camera connects could not be read. "
                          "They have been set aside, and Rawbench will not start on its own until you "
                          "switch this on again."));
}

void FUiAutoLaunchManagerWin::priQuery()
{
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes)
        return;
    m_bAsking = true;
    // Each query takes a number. If query 1 answers when m_iQueries is already 2, its answer is
    // dropped and m_bAsking stays true until query 2 ends.
    const uint64_t asked = ++m_iQueries;
    lanes->SubmitFor<bool>(
        FWorkKind::kStorage, FWorkLanes::Key{this, 0}, FLanePolicy::kNewestWins,
        [path = SocketPath()](const FWorkToken&) {
            return OsAutoLaunchSend(path, kAutoLaunchQuery, kAnswerWaitMs) != 0;
        },
        [this, asked](const FWorkOutcome& outcome, bool on) {
            // A newer query answers for both, even when this one's answer came back before
            // it was asked: that answer may predate a change made since.
            if (outcome.end == FWorkEnd::kSuperseded || asked != m_iQueries)
                return;
            m_bAsking = false;
            // A query that did not finish leaves the last known state as it was and fires no
            // event.
            if (!outcome.IsDone())
                return;
            m_bKnownState = on;
            m_pOnState->Fire(&m_bKnownState);
        });
}

void FUiAutoLaunchManagerWin::priEnable()
{
    const std::string path = SocketPath();
    // Started only when no running instance is found and both preferences are known. Path and name
    // are joined without a separator, so the stored path has to end in one.
    if (!OsAutoLaunchWindowExists(path) && !m_usAutoLaunchPath.IsEmpty() && !m_usAutoLaunchName.IsEmpty()) {
        FWideString url = m_usAutoLaunchPath;
        url += m_usAutoLaunchName;
        LaunchFileURL(url, nullptr);
    }
    // A program only just started may not listen yet; the message is then lost.
    OsAutoLaunchPost(path, kAutoLaunchEnable);
}

void FUiAutoLaunchManagerWin::priDisable()
{
    // Nothing is started just to be switched off, and m_bKnownState is left alone: the change
    // shows only after a later QueryState.
    OsAutoLaunchPost(SocketPath(), kAutoLaunchDisable);
}

void FUiAutoLaunchManagerWin::priRemove()
{
    const std::string path = SocketPath();
    FWorkLanes* lanes = GetWorkLanes();
    if (!lanes || !OsAutoLaunchWindowExists(path))
        return;
    // Keyed by the address of kRemovals and not by `this`, so the destructor's Forget does not
    // touch it; for the same reason the job captures only the path. The pause is slept on the
    // worker, not on the window's thread.
    lanes->Submit(FWorkKind::kStorage, FWorkLanes::Key{&kRemovals, 0}, FLanePolicy::kQueue,
                  [path](const FWorkToken&) {
                      OsAutoLaunchSend(path, kAutoLaunchRemove, kAnswerWaitMs);
                      OsSleepMilliseconds(kRemovePauseMs);
                  },
                  {});
}

bool RegisterAutoLaunchManager(FIUiObjectFactory* factory)
{
    if (!factory)
        return false;
    auto* creator = new FAutoLaunchCreator;
    // On success the factory keeps the creator; a refused one is still ours and is deleted below.
    if (factory->Register("AUTO_LAUNCH_MGR", creator))
        return true;
    delete creator;
    return false;
}
