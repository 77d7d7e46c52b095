#pragma once

// COPY_CAMERA_WIN_MGR: the camera download dialog. Keeps its own list of the
// images (copies of another list, or a scan of a folder), shows counts, free
// space and resolution, checks the destination and hands one copy request per
// image to the progress window through ON_PERFORM_SAVE.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "FEngineAccess.h"
#include "FUiIpObjectRequest.h"
#include "FUiObject.h"
#include "FWideString.h"
#include "SaveFolderLook.h"

class FIPEngineService;
class FIUiMultiLangString;
class FIUiObjectFactory;
class FImageFileList;
class FImageFileListEntry;

class FUiCopyCameraWindow : public FUiObject
{
public:
    // `engine` (kept, not owned) stands in for the process's engine service in tests.
    explicit FUiCopyCameraWindow(const char* typeName, FIPEngineService* engine = nullptr);
    ~FUiCopyCameraWindow() override;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    const FWideString& GetDestinationURL() const { return m_usDestURL; }
    int GetImagesInScope() const { return m_nInScope; }
    bool IsScanning() const { return m_bScanning; }
    FImageFileList& GetList() { return *m_pList; }
    // Opens the destination folder a download looks at, in place of the folder typed (tests
    // hand in another storage).
    void SetFolderOpener(FSaveFolderOpener opener) { m_openFolder = std::move(opener); }
    // The destination (and whether an image would land on itself) is being looked at: the
    // download starts when the answer comes.
    bool IsLooking() const { return m_uLookTicket != 0; }

private:
    enum Scope { kScopeAll, kScopeMarked, kScopeSelected };

    bool priInScope(const FImageFileListEntry* entry) const;
    void priReset();
    void priNewList();
    void priCounts();
    // The images a scan under way has found, beside All.
    void priShowScanCount();
    void priAskFreeSpace();
    void priAskFreeSpaceOf(const FWideString& native, bool again);
    // Counts the images in the scope, shows their resolution and offers Download by the count.
    void priResolutionCheck();
    void priShowReady();
    void priSetDestination(const FWideString& url);
    void priPerformDownload();
    void priDownloadInto(const FSaveFolderLook& look);
    void priDropLook();
    void priCameraGone(bool* closed);
    // One image's copy: its source and where it lands in the destination folder.
    struct Copy {
        FWideString source;
        FWideString destination;
        bool deleteSource = false;
    };
    bool priCopyOf(const FImageFileListEntry* entry, Copy& copy) const;
    void priSendAll(const std::vector<Copy>& copies);
    FWideString priCountLabel(int count, int64_t bytes) const;
    FPropList* priStateNode() const;

    FIUiMultiLangString* m_pSingular = nullptr;
    FIUiMultiLangString* m_pPlural = nullptr;
    FEngineAccess m_engine;
    std::unique_ptr<FImageFileList> m_pList;
    bool m_bScanning = false;
    FWideString m_usDestURL;
    // The folder whose free space is shown or asked: the one the destination field names.
    FWideString m_usSpaceURL;
    Scope m_eScope = kScopeAll;
    bool m_bDeleteSources = false;
    int m_nInScope = 0;
    // The list is read and its scope holds no image: Download is off, and the notice says why.
    bool m_bNothingInScope = false;
    FUiIpObjectCopyReq m_Request;
    FWideString m_usSendURL;
    FSaveFolderOpener m_openFolder;
    // The images the camera's view had selected, proposed once the card is read; those of the
    // scan under way, and those given for the next.
    std::vector<FWideString> m_proposed;
    std::vector<FWideString> m_scanProposed;
    // The files the scan had found when last shown.
    int m_nScanShown = -1;
    uint64_t m_uLookTicket = 0;
    // Counts looks, so that the answer of one dropped never ends a later one.
    uint64_t m_uLookRound = 0;

    RelayEvent* m_pOnInit = nullptr;
    RelayEvent* m_pOnSelectDir = nullptr;
    RelayEvent* m_pOnSendRelay = nullptr;
    RelayEvent* m_pOnSetPath = nullptr;
    RelayEvent* m_pOnGetPath = nullptr;
    RelayEvent* m_pOnSetDirSelect = nullptr;
    RelayEvent* m_pOnMarkedPresent = nullptr;
    RelayEvent* m_pOnSelectedPresent = nullptr;
    RelayEvent* m_pOnSizeAll = nullptr;
    RelayEvent* m_pOnSizeMarked = nullptr;
    RelayEvent* m_pOnSizeSelected = nullptr;
    RelayEvent* m_pOnStartBatch = nullptr;
    RelayEvent* m_pOnPerformSave = nullptr;
    RelayEvent* m_pOnSpaceFree = nullptr;
    RelayEvent* m_pOnBlankResolution = nullptr;
    RelayEvent* m_pOnSingleResolution = nullptr;
    RelayEvent* m_pOnMultipleResolutions = nullptr;
    RelayEvent* m_pOnSelectAll = nullptr;
    RelayEvent* m_pOnSelectMarked = nullptr;
    RelayEvent* m_pOnSelectSelected = nullptr;
    RelayEvent* m_pOnShowInvalid = nullptr;
    RelayEvent* m_pOnShowInsufficient = nullptr;
    RelayEvent* m_pOnShowOntoSource = nullptr;
    RelayEvent* m_pOnHide = nullptr;
    RelayEvent* m_pOnIsReady = nullptr;
    RelayEvent* m_pOnSpaceUnknown = nullptr;
    RelayEvent* m_pOnClearNotice = nullptr;
    RelayEvent* m_pOnCameraGone = nullptr;
    RelayEvent* m_pOnReading = nullptr;
    RelayEvent* m_pOnNothing = nullptr;
};

// "%.3g GB" above 1024 MB, else "%.3g MB"; nothing free reads 0 MB.
FWideString FormatFreeSpace(int64_t bytes);

// Bytes a download of `images` raw images is expected to need.
inline int64_t DownloadSpaceNeeded(int images)
{
    return static_cast<int64_t>(images) * 10000000;
}

bool RegisterCopyCameraWindowManager(FIUiObjectFactory* factory);
