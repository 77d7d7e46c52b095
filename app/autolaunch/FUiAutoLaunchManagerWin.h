#pragma once

// The script's handle on the auto-launch program (AUTO_LAUNCH_MGR). It reads
// where the program lies from "AutoLaunchPreferences.xml", starts it when needed
// and talks to it through the link of FOsAutoLaunchLink.h. Shared with the
// installer, so it stands on the framework alone.
//
// What waits for the program's answer (a query, a removal) runs on a storage worker: a
// program that hangs holds that worker, never the window. "QueryState" answers at once
// with the state last known (off until an answer came) and asks again; the answer fires
// ON_STATE with a pointer to the bool on a later pass.

#include <cstdint>

#include "FUiObject.h"
#include "FWideString.h"

class FIFolder;
class FIUiObjectFactory;

inline constexpr const char* kAutoLaunchPreferencesName = "AutoLaunchPreferences.xml";

class FUiAutoLaunchManagerWin : public FUiObject
{
public:
    // The factory's name is ignored: the type is always AUTO_LAUNCH_MGR.
    explicit FUiAutoLaunchManagerWin(const char* typeName = nullptr);
    ~FUiAutoLaunchManagerWin() override;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;

    const FWideString& GetAutoLaunchName() const { return m_usAutoLaunchName; }
    const FWideString& GetAutoLaunchPath() const { return m_usAutoLaunchPath; }
    // A query is out; the state its last answer gave.
    bool IsAsking() const { return m_bAsking; }
    bool GetKnownState() const { return m_bKnownState; }

    // How long a worker waits for the program's answer.
    static constexpr int kAnswerWaitMs = 5000;

private:
    void priReadPreferences();
    void priSetAside(FIFolder* folder, const FWideString& name);
    void priTellDamaged();
    void priQuery();
    void priEnable();
    void priDisable();
    void priRemove();

    FWideString m_usAutoLaunchName;
    FWideString m_usAutoLaunchPath;
    bool m_bAsking = false;
    uint64_t m_iQueries = 0;
    bool m_bKnownState = false;
    RelayEvent* m_pOnState = nullptr;
};

// The folder URL of the preference file: application data + "Talvo/".
FWideString GetAutoLaunchPreferenceFolderURL();

bool RegisterAutoLaunchManager(FIUiObjectFactory* factory);
