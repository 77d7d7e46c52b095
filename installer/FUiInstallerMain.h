#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "FUiObject.h"
#include "InstallerRecord.h"

class FIUiObjectFactory;
class FIUiWindow;
class FPropList;

// INSTALLER_MAIN: the installer's page controller. It keeps the language and the
// destination, checks the destination, decides at start between installing and
// uninstalling (an installation that did not finish is removed unasked, and the install
// pages follow), finishes an installation (preference files and the uninstall record)
// and runs the stages of an uninstallation.
class FUiInstallerMain : public FUiObject
{
public:
    // Free bytes a destination needs.
    static constexpr int64_t kMinFreeBytes = 15000000;

    explicit FUiInstallerMain(const char* typeName);
    ~FUiInstallerMain() override;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    // The first tick removes an installation found cut off at the start (the objects the
    // removal runs through are all ready by then).
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    bool CheckDestination(const FWideString& url);
    // A folder that can take the installation: not one of the user's own base folders,
    // and the deepest folder on the way to it exists and may be written.
    static bool IsWritableDestination(const FWideString& url);
    bool FindPreviousInstall();
    void ReadCurrentLanguage();
    void WriteTargetAppFiles();
    static void MergeIntoUninstallTree(FPropList* root, FPropList* tree);

    // The free bytes of the volume that holds a folder URL; false when no folder
    // on the way to it opens. Tests put their own answer here.
    using FreeSpaceProbe = std::function<bool(const FWideString& url, int64_t& freeBytes)>;
    void SetFreeSpaceProbe(FreeSpaceProbe probe) { m_freeSpaceProbe = std::move(probe); }

    const FWideString& GetDestination() const { return m_usDestination; }
    const FWideString& GetLanguage() const { return m_usLanguage; }
    FPropList* GetUninstallTree() const { return m_pUninstallTree; }
    FPropList* GetPreviousUninstallTree() const { return m_pPreviousTree; }
    FPropList* GetOwnFileList() const { return m_pOwnFiles; }
    FPropList* GetOwnFolderList() const { return m_pOwnFolders; }

private:
    void priFire(const char* event, void* data);
    void priSetAppLanguage(const FWideString& language);
    void priFinishInstall();
    void priUninstall();
    bool priRemovePrevious(bool& edited, FWideString& root);
    void priRemoveUnfinished();
    FWideString priReportText(const char* name) const;
    void priShowRemovalReport(bool removed, bool edited, const FWideString& root);
    void priRemoveSettings();
    void priCreateNewFolder();
    void priShowError(const FWideString& displayString, const FWideString& fallback);
    bool priWriteUninstallRecord(bool finished);
    void priEndJournal();
    void priBeginInstall();
    void priWriteStamp();
    void priRecordWayFolders();
    void priRecordOwnFolder(const FWideString& url);
    void priRunRemoval(FPropList* tree, bool withLaunches);
    void priRemoveLeftovers(FPropList* tree);
    void priRollBack();
    bool priDefaultFreeSpace(const FWideString& url, int64_t& freeBytes);

    FWideString m_usDestination;
    FWideString m_usLanguage;
    FWideString m_usUninstallStage;
    FWideString m_usTargetExeName;
    FWideString m_usTargetExeFolder;
    FWideString m_usAutoLaunchExe;
    FWideString m_usNewFolderName;
    FPropList* m_pUninstallTree = nullptr;
    FPropList* m_pOwnFolders = nullptr;
    FPropList* m_pOwnFiles = nullptr;
    FPropList* m_pPreviousTree = nullptr;
    // The record of an installation removed at the start: the objects the removal ran through
    // still hold it, so it lives as long as they do.
    FPropList* m_pRemovedTree = nullptr;
    int32_t m_iWindowX = 150;
    int32_t m_iWindowY = 150;
    FIUiWindow* m_pShownWindow = nullptr;
    bool m_bSuppressExit = false;
    // The user chose on the uninstall page to remove the settings too.
    bool m_bRemoveSettings = false;
    // An earlier record that does not read: the error page is shown instead of either road.
    bool m_bRecordDamaged = false;
    // The record found at the start is of an installation that did not finish: it is removed
    // at the first tick, unasked, and the install pages follow.
    bool m_bRemoveUnfinished = false;
    FreeSpaceProbe m_freeSpaceProbe;
    // This installation's record is written as it goes (InstallerJournal.h).
    bool m_bJournalOpen = false;
    // Folders on the way to the destination and the install places that were missing
    // when the copy began.
    std::vector<FWideString> m_wayFolders;
    // After a removal: what the record names that stayed, and why.
    std::vector<FKeptEntry> m_kept;
    // What an edited record names where the installation puts nothing; its whole folders.
    std::vector<FWideString> m_namedOutside;
    std::vector<FWideString> m_namedWholeFolders;
};

bool RegisterInstallerMain(FIUiObjectFactory* factory);
