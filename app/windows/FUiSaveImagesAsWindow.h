#pragma once

// SAVE_IMAGES_AS_WIN_MGR: the batch save dialog. Counts the images of the chosen scope,
// asks the dialog's widgets for type, size, colour space, quality and destination, checks
// the destination and its free space, and hands one save request per image to the
// progress window with ON_PERFORM_SAVE.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FEngineAccess.h"
#include "FUiIpObjectRequest.h"
#include "FUiObject.h"
#include "ProcessingSettings.h"

class FIFolder;
class FIPEngineService;
class FIUiMultiLangString;
class FIUiObjectFactory;
class FImageFileListEntry;

// The tables the single save dialog shares. A name of none of them changes nothing.
bool ApplySaveFileType(const FWideString& name, FUiIpObjectProcAndSaveReq& request, double& bytesPerPixel);
double OutputScaleOf(const FWideString& name);
// x + 0.5 with the fraction dropped.
int RoundHalfUp(double value);
// The source's file name (unescaped) without its extension, with ".jpg" or ".tif".
FWideString SavedFileName(const FWideString& sourceURL, bool jpeg);
// The application's version and name, as a saved file records them.
void StampSaveRequest(FIUiApp* app, FUiIpObjectProcAndSaveReq& request);
// The folder a save dialog proposes: the last one saved into, else the user's pictures
// folder, which need not exist yet; empty when neither is known.
FWideString ProposedSaveFolder(FIUiApp* app);
void RememberSaveFolder(FIUiApp* app, const FWideString& nativeFolder);
// The pictures folder is made when a save goes there for the first time.
void MakePicturesFolderFor(const FWideString& folderURL);
// A destination folder that does not open: its volume is removable or a CD-ROM drive.
bool OnRemovableVolume(
    const FWideString& folderURL,
    const std::function<FIFolder*(const FWideString& url, FWideString& fileName)>& openFolder);

class FUiSaveImagesAsWindow : public FUiObject
{
public:
    // `engine` (kept, not owned) stands in for the process's engine service; null takes that.
    explicit FUiSaveImagesAsWindow(const char* typeName, FIPEngineService* engine = nullptr);
    ~FUiSaveImagesAsWindow() override;
    FUiSaveImagesAsWindow(const FUiSaveImagesAsWindow&) = delete;
    FUiSaveImagesAsWindow& operator=(const FUiSaveImagesAsWindow&) = delete;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;
    // Counts the next slice of a long list.
    void Tick(int elapsedMs) override;
    int GetNextTickMs() override;

    // Images a list is counted by at a time: the first slice when the list comes, each
    // further one on a tick, so that the dialog shows at once whatever the list holds.
    static constexpr int kCountSlice = 1024;

    // Opens a destination folder (without creating it); the storage registry's by default.
    using FFolderOpener = std::function<FIFolder*(const FWideString& url, FWideString& fileName)>;
    void SetFolderOpener(FFolderOpener opener) { m_openFolder = std::move(opener); }

    int GetSettingMode() const { return m_nMode; }
    int GetImagesInScope() const { return m_nInScope; }
    // The list given last is counted whole.
    bool IsCounted() const { return m_nCounted == m_Images.size(); }
    int64_t GetCommonPixelCount() const { return m_nCommonPixels; }
    // Bytes the images in scope need at the given scale and bytes per pixel.
    int64_t EstimateBytes(double scale, double bytesPerPixel) const;
    // The destination folder is being looked at, on a storage worker, before a save.
    bool IsLooking() const { return m_uLookTicket != 0; }

private:
    enum class EScope { kAll, kMarked, kSelected };

    // What the dialog uses of an image of the list it was given: a few fields, not the
    // whole entry, its URL in one text shared by all, so that a list of thousands is taken
    // in at once.
    struct ListedImage {
        size_t urlAt = 0;
        int urlLength = 0;
        int64_t fileSize = 0;
        int cols = 0;
        int rows = 0;
        bool raw = false;
        bool marked = false;
        bool selected = false;
        // Named as a raw, but its properties did not read: no save can be made of it.
        bool unreadableRaw = false;
    };
    // What the raws of one scope come to.
    struct Tally {
        int count = 0;
        int64_t bytes = 0;
        // The first one's sides, and whether another's sides or pixel count differ.
        int cols = 0;
        int rows = 0;
        bool resolutionsDiffer = false;
        bool pixelCountsDiffer = false;
        void Add(const ListedImage& image);
    };

    void priTakeList(const FImageFileListEntry* head);
    FWideString priURL(const ListedImage& image) const;
    bool priInScope(const ListedImage& image) const;
    bool priMatchesScope(const ListedImage& image) const;
    const Tally& priTally(EScope scope) const { return m_tallies[int(scope)]; }
    // Counts up to a slice more; when the list is done, tells what it comes to.
    void priCountSlice();
    void priCountTheRest();
    // The save is started, after the user is told which files of the scope it leaves out.
    void priStartOrTellLeftOut(const FWideString& folderURL);
    void priCountImages();
    void priCheckResolutions();
    void priCanSaveUpdate();
    void priOkUpdate();
    void priTwoUpdates();
    void priRestoreMode();
    void priRememberMode();
    void priFetchCustom(const std::vector<FWideString>& saved);
    void priScopeMessage(EScope scope);
    void priSizeMenuItem(const FWideString* pair, bool withSize);
    // `make`: the user agreed to have the folder made.
    void priPerformSave(bool make = false);
    void priStartSaveBatch(const FWideString& folderURL);
    void priProposeFolder();
    FWideString priLabel(int count, int64_t bytes) const;
    void priFire(const char* eventName, void* data);
    void priFireText(const char* eventName, const FWideString& text);
    void priFireBool(const char* eventName, bool value);

    FFolderOpener m_openFolder;
    FEngineAccess m_engine;
    FIUiMultiLangString* m_pSingular = nullptr;
    FIUiMultiLangString* m_pPlural = nullptr;
    std::vector<ListedImage> m_Images;
    std::u16string m_urls;
    // Images of m_Images counted so far, and what they came to in each scope.
    size_t m_nCounted = 0;
    Tally m_tallies[3];
    // ON_COUNTING was told: ON_COUNTED follows.
    bool m_bTellCounted = false;
    ProcessingSettings m_Chosen;
    int m_nMode = AutoSettingMode;
    FWideString m_usCustomName;
    double m_dScale = 1.0;
    double m_dJpegValue = 10.0;
    FWideString m_usNativeDir; // the destination as the user gave it
    // Until the dialog names a type the save is a JPEG with EXIF.
    double m_dBytesPerPixel = 0.33;
    int m_nInScope = 0;
    int64_t m_nCommonPixels = 0;
    FUiIpObjectProcAndSaveReq m_Request;
    RelayEvent* m_pOnPerformSave = nullptr;
    bool m_bStoreSettings = false;
    EScope m_eScope = EScope::kAll;
    // The destination of a save waiting for the user's word on the files it leaves out.
    FWideString m_usWaitingFolderURL;
    // The look at the destination folder with a storage worker; 0 when none is out.
    uint64_t m_uLookTicket = 0;
    // Set while the offer to make the folder is open, so a stray "Reply2" makes nothing.
    bool m_bOfferingToMake = false;
};

// Registers "SAVE_IMAGES_AS_WIN_MGR".
bool RegisterSaveImagesAsWindowCreator(FIUiObjectFactory* factory);
