#pragma once

// DIRECTORY_WIN_MGR: the folder chooser. Keeps the chosen folder's URL, creates new folders
// on request and hands the choice back by "DirectoryChanged" or by a reply the script names.

#include "FUiObject.h"

class FIUiObjectFactory;

// How a new folder's making ended.
enum class FolderMade { kMade, kExists, kReadOnly, kInvalid };

class FUiDirectoryWindow : public FUiObject
{
public:
    explicit FUiDirectoryWindow(const char* typeName);
    ~FUiDirectoryWindow() override;
    FUiDirectoryWindow(const FUiDirectoryWindow&) = delete;
    FUiDirectoryWindow& operator=(const FUiDirectoryWindow&) = delete;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    // Reports the notice of the last "CreateNewFolder" once its folder answered, one per tick.
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    const FWideString& GetURL() const { return m_usURL; }
    // A single folder name: not empty, not "." or "..", no slash and no control character.
    static bool IsValidFolderName(const FWideString& name);

private:
    void priCreateNewFolder();
    void priFolderMade(const FWideString& url, FolderMade made);
    // While a folder is made, Create and OK are off.
    void priSetMaking(bool making);
    void priInitTo(const FWideString& url);
    void priOfferToMake(const FWideString& proposal);
    void priFireText(RelayEvent* event, const FWideString& text);
    void priFireBool(RelayEvent* event, bool value);
    FIUiRelay* priFindRelay(const FWideString& name);

    RelayEvent* m_pOnSendDirectory = nullptr;
    RelayEvent* m_pOnSendDirectoryURL = nullptr;
    RelayEvent* m_pOnSendURL = nullptr;
    RelayEvent* m_pOnEnableNewFolder = nullptr;
    RelayEvent* m_pOnEnableOK = nullptr;
    RelayEvent* m_pOnShowNewFolder = nullptr;
    RelayEvent* m_pOnSetNewFolderReply = nullptr;
    RelayEvent* m_pOnSendNewFolder = nullptr;
    RelayEvent* m_pOnDirTreeRefresh = nullptr;
    RelayEvent* m_pOnShowFolderExists = nullptr;
    RelayEvent* m_pOnShowInvalidFolder = nullptr;
    RelayEvent* m_pOnSendNewFolderPath = nullptr;
    RelayEvent* m_pOnInvalidReadOnly = nullptr;
    RelayEvent* m_pOnSetNewFolderName = nullptr;

    FIUiRelay* m_pSendingRelay = nullptr;
    FIUiRelay* m_pNativeReplyTarget = nullptr;
    FWideString m_usNativeReplyMsg;
    FIUiRelay* m_pURLReplyTarget = nullptr;
    FWideString m_usURLReplyMsg;
    FWideString m_usURL;
    FWideString m_usDefaultURL;
    FWideString m_usNewFolderName;
    // While the proposal does not exist: the deepest folder above it that does, where a new
    // folder is made; empty otherwise, and new folders are made in m_usURL.
    FWideString m_usMakeInURL;
    bool m_bFolderExists = false;
    bool m_bInvalidFolder = false;
    bool m_bReadOnly = false;
    // Whether the tree answered the last folder sent to it with its selection.
    bool m_bTreeAnswered = false;
    // A new folder is being made on a storage worker.
    bool m_bMaking = false;
};

// Registers "DIRECTORY_WIN_MGR".
bool RegisterDirectoryWindowCreator(FIUiObjectFactory* factory);
