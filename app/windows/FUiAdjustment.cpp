/*
 * Turns relay messages into events that other widgets listen to. UiRelayMessage first offers each
 * message to priSettingMessage, which looks after the name of the saved setting, and then handles
 * start-up, defaults, new values and the mode slider itself. A settings record goes through
 * priShow, which fires one event for each slider value and one for the colour gains. The custom
 * mode flag and the setting name are kept between messages, and priShowSettingName announces what
 * the two together mean.
 */
#include "FUiAdjustment.h"

#include <string>
#include <vector>

#include "FUiObjectFactory.h"

namespace
{

// The first seven entries pair by index with the values array in priShow, so their order must
// match it. The later ones are looked up by name, and their order does not matter.
const char* const kAdjustmentEvents[] = {
    "ON_UPDATE_EXPCOMP",    "ON_UPDATE_CONTRAST",   "ON_UPDATE_SHADOW",   "ON_UPDATE_HIGHLIGHT",
    "ON_UPDATE_SATURATION", "ON_UPDATE_SHARPNESS",  "ON_UPDATE_RETINEX",  "ON_UPDATE_COLOR_ADJUST",
    "ON_DEFAULT",           "ON_TELL_SLIDER",       "ON_SEND_SAVED_LIST", "ON_GET_SAVED_LIST",
    "ON_CHECK_SETTINGS",    "ON_SHOW_SETTING_NAME", "ON_SHOW_NO_SETTING", "ON_SETTING_IN_FORCE"};

class FUiAdjustmentCreator : public FIUiObjectCreator
{
public:
    FIUiObject* CreateUiObject(const char* typeName) override { return new FUiAdjustment(typeName); }
};

} // namespace

FUiAdjustment::FUiAdjustment(const char* typeName) : FUiObject(typeName)
{
    for (const char* name : kAdjustmentEvents)
        AddEvent(FWideString(name));
}

FUiAdjustment::~FUiAdjustment() = default;

bool FUiAdjustment::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    InitNonVisualUiObject(this, app, window, parent, tag);
    return true;
}

void FUiAdjustment::priShow(const ProcessingSettings& settings)
{
    // The colour event is given a pointer into this copy, so it lives in a member and stays valid
    // after the call, until the next priShow replaces it. The new copy is built before the old one
    // is freed.
    m_pShown = std::make_unique<ProcessingSettings>(settings);
    const ProcessingSettings& shown = *m_pShown;
    const double values[7] = {shown.Exposure,   shown.Contrast,  shown.Blackness, shown.Highlight,
                              shown.Saturation, shown.Sharpness, shown.Retinex};
    for (int i = 0; i < 7; ++i) {
        // A fresh local for each slider, so the pointer an event receives is good only while that
        // event is being fired.
        double position = ProcessingSettings::SliderPosition(values[i]);
        if (RelayEvent* event = FindEvent(FWideString(kAdjustmentEvents[i])))
            event->Fire(&position);
    }
    // The three gains lie one after another in the record.
    if (RelayEvent* event = FindEvent(FWideString("ON_UPDATE_COLOR_ADJUST")))
        event->Fire(&m_pShown->ColorAdjustR);
}

// The name stands only for values that are that setting's: the custom values it gave, in
// custom mode. An adjustment, another mode or the setting's deletion ends it.
void FUiAdjustment::priShowSettingName()
{
    const bool named = m_bCustomMode && !m_usSettingName.IsEmpty();
    // Handlers get a pointer to a local copy, so one that writes through it cannot change the
    // stored name.
    FWideString shown = m_usSettingName;
    if (RelayEvent* event = FindEvent(FWideString(named ? "ON_SHOW_SETTING_NAME" : "ON_SHOW_NO_SETTING")))
        event->Fire(named ? &shown : nullptr);
    if (RelayEvent* event = FindEvent(FWideString("ON_SETTING_IN_FORCE")))
        event->Fire(&shown);
}

// True means the message was consumed, even when it changed nothing. False lets UiRelayMessage go
// on with it, which also happens to "SettingName" and "SettingDeleted" without data.
bool FUiAdjustment::priSettingMessage(const std::string& name, void* data)
{
    if (name == "Unsaved") {
        m_usSettingName.Clear();
    } else if (name == "SettingName" && data) {
        // A setting saved in another mode names values other than the custom ones.
        const FWideString& given = *static_cast<const FWideString*>(data);
        if (!m_bCustomMode || given.IsEmpty())
            return true;
        m_usSettingName = given;
    } else if (name == "SettingDeleted" && data) {
        // Deleting some other saved setting leaves the name in force alone, and nothing is
        // announced.
        if (*static_cast<const FWideString*>(data) != m_usSettingName)
            return true;
        m_usSettingName.Clear();
    } else {
        return false;
    }
    priShowSettingName();
    return true;
}

bool FUiAdjustment::UiRelayMessage(const FWideString& message, void* data)
{
    const std::string name = message.GetNarrow();
    if (priSettingMessage(name, data))
        return true;
    if (name == "Post Creation Initialization") {
        std::vector<FWideString> list;
        // Both events share one local list: the first gives its handler the chance to fill it, the
        // second passes on the result. Swapped, the receiver would get an empty list.
        if (RelayEvent* event = FindEvent(FWideString("ON_GET_SAVED_LIST")))
            event->Fire(&list);
        if (RelayEvent* event = FindEvent(FWideString("ON_SEND_SAVED_LIST")))
            event->Fire(&list);
        if (RelayEvent* event = FindEvent(FWideString("ON_CHECK_SETTINGS")))
            event->Fire(nullptr);
        return true;
    }
    if (name == "we're goin' bye-bye")
        return true;
    if (name == "Default") {
        priShow(m_Defaults);
        return true;
    }
    // The three messages left after this test all read through data, which is why one null check
    // below serves them all.
    if (name != "SetDefaultSettings" && name != "SettingInfo" && name != "SettingsMode")
        return FUiObject::UiRelayMessage(message, data);
    if (!data)
        return false;
    if (name == "SetDefaultSettings") {
        // Only stored here; the sliders do not move until a "Default" message shows it.
        m_Defaults = *static_cast<const ProcessingSettings*>(data);
    } else if (name == "SettingInfo") {
        priShow(*static_cast<const ProcessingSettings*>(data));
    } else {
        double position = *static_cast<const double*>(data);
        if (RelayEvent* event = FindEvent(FWideString("ON_TELL_SLIDER")))
            event->Fire(&position);
        // The position is relayed every time, but the name is announced only when custom mode
        // starts or ends. m_bModeKnown forces the first announcement: a first position outside
        // custom mode equals the initial false and would otherwise pass in silence.
        const bool custom = SettingModeFromSliderPosition(position) == CustomSettingMode;
        if (custom != m_bCustomMode || !m_bModeKnown) {
            m_bCustomMode = custom;
            m_bModeKnown = true;
            priShowSettingName();
        }
    }
    return true;
}

bool RegisterAdjustmentCreator(FIUiObjectFactory* factory)
{
    if (!factory)
        return false;
    // The factory keeps the creator only if Register succeeds; after a refusal it still belongs to
    // this function and is deleted.
    auto* creator = new FUiAdjustmentCreator();
    if (factory->Register("ADJUSTMENT_MGR", creator))
        return true;
    delete creator;
    return false;
}
