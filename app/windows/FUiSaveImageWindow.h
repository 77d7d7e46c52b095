#pragma once

// SAVE_IMAGE_WIN_MGR: the single save dialog. Takes the review window's image with
// "SaveCmd", proposes a file name, checks the name, the folder and its free space, asks
// before overwriting, and hands one save request to the progress window.

#include <cstdint>
#include <functional>

#include "FUiIpObjectRequest.h"
#include "FUiObject.h"
#include "FUiSaveImageCmd.h"

class FIFolder;
struct FSaveFolderAsk;
struct FSaveFolderLook;
class FIUiObjectFactory;

class FUiSaveImageWindow : public FUiObject
{
public:
    explicit FUiSaveImageWindow(const char* typeName);
    // A look at the folder still out is dropped.
    ~FUiSaveImageWindow() override;
    FUiSaveImageWindow(const FUiSaveImageWindow&) = delete;
    FUiSaveImageWindow& operator=(const FUiSaveImageWindow&) = delete;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;

    // Opens a destination folder (without creating it); the storage registry's by default.
    using FFolderOpener = std::function<FIFolder*(const FWideString& url, FWideString& fileName)>;
    void SetFolderOpener(FFolderOpener opener) { m_openFolder = std::move(opener); }

    // The typed name with its extension (from the last ".") replaced by the request's.
    static FWideString WithExtension(FWideString name, bool jpeg);
    // Whether the next request asks to store the adjustments in the raw file.
    bool GetStoreSettings() const { return m_bStoreSettings; }
    // The destination folder is being looked at, on a storage worker, before a save.
    bool IsLooking() const { return m_uLookTicket != 0; }

private:
    void priSaveCmd(const FUiSaveImageCmd& cmd);
    void priFileType(const FWideString& type);
    void priSizeMenuItem(const FWideString* pair, bool withSize);
    // `make`: the user agreed to have the folder made.
    void priPerformSave(bool make = false);
    void priPerformLooked(const FSaveFolderLook& look, bool badName, const FWideString& withExtension,
                          bool made);
    void priOfferToMake();
    void priSave(bool overwrite);
    void priSaveLooked(const FWideString& url, const FSaveFolderLook& look, bool overwrite);
    void priOutputSize();
    // Looks at the folder on a storage worker; `then` gets the answer unless the dialog was
    // given another image or the look was cut short.
    void priLook(const FWideString& url, const FSaveFolderAsk& ask,
                 std::function<void(const FSaveFolderLook& look)> then);
    void priFire(const char* eventName, void* data);
    void priFireText(const char* eventName, const FWideString& text);
    // The setting's name in the words shown, or the palette's "not saved" without one.
    FWideString priShownSettingName() const;

    FFolderOpener m_openFolder;
    FUiSaveImageCmd m_Cmd;
    FWideString m_usCustomName;
    // The display string shown for custom values no saved setting holds.
    FWideString m_usUnsavedString;
    FWideString m_usNativeDir;
    FWideString m_usFileName;
    double m_dScale = 1.0;
    double m_dJpegValue = 10.0;
    double m_dBytesPerPixel = 0.33;
    FUiIpObjectProcAndSaveReq m_Request;
    bool m_bStoreSettings = false;
    int64_t m_nCommonPixels = 0;
    // Set while an overwrite question is open, so a stray "Reply" saves nothing.
    bool m_bAsking = false;
    // Set while the offer to make the folder is open, so a stray "Reply2" makes nothing.
    bool m_bOfferingToMake = false;
    // The look at the folder with a storage worker; 0 when none is out.
    uint64_t m_uLookTicket = 0;
    // Counts the images the dialog was given: a look for an earlier one is dropped.
    uint64_t m_uCommand = 0;
};

// Registers "SAVE_IMAGE_WIN_MGR".
bool RegisterSaveImageWindowCreator(FIUiObjectFactory* factory);
