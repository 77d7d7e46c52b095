#pragma once

// ADJUSTMENT_MGR: turns a ProcessingSettings into the palette's slider positions, relays the
// mode slider, hands the saved-settings list to a list widget at start-up, and keeps the name
// of the saved setting whose values are in force, which the palette and the save dialog show.

#include <memory>

#include "FUiObject.h"
#include "ProcessingSettings.h"

class FIUiObjectFactory;

class FUiAdjustment : public FUiObject
{
public:
    explicit FUiAdjustment(const char* typeName);
    ~FUiAdjustment() override;

    bool UiRelayMessage(const FWideString& message, void* data) override;
    bool InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag) override;

private:
    void priShow(const ProcessingSettings& settings);
    bool priSettingMessage(const std::string& name, void* data);
    void priShowSettingName();

    ProcessingSettings m_Defaults;
    std::unique_ptr<ProcessingSettings> m_pShown;
    // The saved setting the custom values came from, unchanged since; empty for none.
    FWideString m_usSettingName;
    bool m_bCustomMode = false;
    bool m_bModeKnown = false;
};

bool RegisterAdjustmentCreator(FIUiObjectFactory* factory);
