/*
 * Translates white balance names between the internal English form and the display texts shown in
 * the script's list. InitUiObject binds each internal name to a display string. "Illuminants" then
 * builds the shown list, "WBName" and "Choice" set the current choice from it or from the user,
 * and "Save" turns that choice back into an internal name. The choice is held as display text in
 * between, so a "WBName" that arrives before the list selects nothing.
 */
#include "FUiWhiteBalance.h"

#include <string>

#include "FDebugTrace.h"
#include "FIUiApp.h"
#include "FPropList.h"
#include "FUiMultiLangString.h"
#include "FUiObjectFactory.h"

namespace
{

// kNames, kKeys and m_apStrings share one index, so a new name needs its key at the same position
// and an entry in kBackOrder. Index 3, for example, ties "Shade" to "ShadeWBString".
const char* const kNames[FUiWhiteBalance::kNameCount] = {
    "Auto",     "Sunlight",    "Daylight", "Shade",  "Overcast", "Cloudy",    "Incandescent",
    "Tungsten", "Fluorescent", "Flash",    "Custom", "Original", "Monochrome"};
const char* const kKeys[FUiWhiteBalance::kNameCount] = {
    "AutoWBString",   "SunlightWBString",     "DaylightWBString",  "ShadeWBString",       "OvercastWBString",
    "CloudyWBString", "IncandescentWBString", "TungstenWBString",  "FluorescentWBString", "FlashWBString",
    "CustomWBString", "OriginalWBString",     "MonochromeWBString"};
// The order in which a display text is translated back.
const int kBackOrder[FUiWhiteBalance::kNameCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 11};

const char* const kWhiteBalanceEvents[] = {"ON_FILENAME", "ON_NEW_LIST", "ON_SAVE", "ON_CANCEL", "ON_CHOICE"};

int IndexOf(const FWideString& name)
{
    for (int i = 0; i < FUiWhiteBalance::kNameCount; ++i)
        if (name == FWideString(kNames[i]))
            return i;
    return -1;
}

// Null means no translation, whether the string object or its text is absent. The text is fetched
// on each call rather than cached here.
const FWideString* CurrentText(FIUiMultiLangString* string)
{
    return string ? string->GetText() : nullptr;
}

class FUiWhiteBalanceCreator : public FIUiObjectCreator
{
public:
    FIUiObject* CreateUiObject(const char* typeName) override { return new FUiWhiteBalance(typeName); }
};

} // namespace

FUiWhiteBalance::FUiWhiteBalance(const char* typeName) : FUiObject(typeName)
{
    for (const char* name : kWhiteBalanceEvents)
        AddEvent(FWideString(name));
}

FUiWhiteBalance::~FUiWhiteBalance() = default;

bool FUiWhiteBalance::InitUiObject(FIUiApp* app, FIUiWindow* window, FIUiObject* parent, FPropList* tag)
{
    if (!tag)
        return false;
    for (int i = 0; i < kNameCount; ++i) {
        bool found = false;
        const FWideString stringName = tag->GetString(FWideString(kKeys[i]), FWideString(), &found);
        // A tag lacking any of the keys fails the whole initialization. A key that is present but
        // empty is accepted: its pointer stays null and the internal name is shown untranslated.
        if (!found) {
            DebugTrace("FUiWhiteBalance: key %s missing\n", kKeys[i]);
            return false;
        }
        m_apStrings[i] = app && !stringName.IsEmpty() ? app->GetDisplayString(stringName) : nullptr;
    }
    return InitNonVisualUiObject(this, app, window, parent, tag);
}

void FUiWhiteBalance::priFire(const char* event, void* data)
{
    if (RelayEvent* relay = FindEvent(FWideString(event)))
        relay->Fire(data);
}

// Falls back to the name itself when it is not in kNames or has no display text, so custom
// illuminant names pass through unchanged.
FWideString FUiWhiteBalance::priTranslate(const FWideString& name) const
{
    FWideString result = name;
    const int index = IndexOf(name);
    if (index >= 0)
        if (const FWideString* text = CurrentText(m_apStrings[index]))
            result = *text;
    DebugTrace("Translated to %s\n", result.GetNarrow());
    return result;
}

// Reverse of priTranslate for saving. An empty choice becomes "Auto", and text matching no display
// string is returned as it came, which keeps custom names and untranslated ones intact.
FWideString FUiWhiteBalance::priTranslateBack(const FWideString& text) const
{
    DebugTrace("Translating back for Save: %s\n", text.GetNarrow());
    if (text.IsEmpty()) {
        DebugTrace("Defaulting empty WB choice string to Auto\n");
        return FWideString("Auto");
    }
    // The first match wins, so where two names share one display text the order decides:
    // Monochrome (12) is tried before Original (11).
    for (int index : kBackOrder)
        if (const FWideString* shown = CurrentText(m_apStrings[index]))
            if (*shown == text)
                return FWideString(kNames[index]);
    return text;
}

bool FUiWhiteBalance::UiRelayMessage(const FWideString& message, void* data)
{
    const std::string name = message.GetNarrow();
    DebugTrace("FUiWhiteBalance got Msg %s\n", name.c_str());
    // Any other message ends a run of choices; the flag only controls the "Second choice" trace.
    if (name != "Choice")
        m_bLastWasChoice = false;
    if (name == "Post Creation Initialization" || name == "we're goin' bye-bye")
        return true;
    if (name == "Save") {
        FWideString internal = priTranslateBack(m_usChoice);
        priFire("ON_SAVE", &internal);
        return true;
    }
    if (name == "Cancel") {
        priFire("ON_CANCEL", nullptr);
        return true;
    }
    // Unknown messages go to the base class. The four named here all read or forward data, hence
    // the null check that follows; "Save" and "Cancel" were handled earlier because they need
    // none.
    if (name != "Illuminants" && name != "WBName" && name != "Filename" && name != "Choice")
        return FUiObject::UiRelayMessage(message, data);
    if (!data)
        return false;
    if (name == "Illuminants") {
        const auto& received = *static_cast<const std::vector<FWideString>*>(data);
        // Each list replaces the previous one. Receiving {"Daylight", "Auto"} yields the texts for
        // Daylight, Auto, Monochrome, Original: Auto and Monochrome are added only if absent, and
        // Original goes last.
        m_shown.clear();
        bool autoSeen = false, monochromeSeen = false;
        for (size_t i = 0; i < received.size(); ++i) {
            DebugTrace("Illuminant %d %s\n", static_cast<int>(i), received[i].GetNarrow());
            autoSeen = autoSeen || received[i] == FWideString("Auto");
            monochromeSeen = monochromeSeen || received[i] == FWideString("Monochrome");
            DebugTrace("Adding display string %s\n", received[i].GetNarrow());
            m_shown.push_back(priTranslate(received[i]));
        }
        if (!autoSeen)
            m_shown.push_back(priTranslate(FWideString("Auto")));
        if (!monochromeSeen)
            m_shown.push_back(priTranslate(FWideString("Monochrome")));
        m_shown.push_back(priTranslate(FWideString("Original")));
        // Handlers get a copy, so changes they make to the list don't reach m_shown.
        std::vector<FWideString> copy = m_shown;
        priFire("ON_NEW_LIST", &copy);
    } else if (name == "WBName") {
        const FWideString& wanted = *static_cast<const FWideString*>(data);
        // Before any list there is nothing to choose: the choice is sent empty.
        m_usChoice = m_shown.empty() ? FWideString() : m_shown.front();
        // The list holds display texts while the request may carry an internal name, so both forms
        // are compared. With no match the first entry, set above, remains the choice.
        const FWideString translated = priTranslate(wanted);
        for (const FWideString& entry : m_shown)
            if (entry == wanted || entry == translated) {
                m_usChoice = entry;
                break;
            }
        DebugTrace("WBName for sWBName %s m_sChoice %s\n", wanted.GetNarrow(), m_usChoice.GetNarrow());
        FWideString copy = m_usChoice;
        priFire("ON_CHOICE", &copy);
    } else if (name == "Filename") {
        priFire("ON_FILENAME", data);
    } else {
        if (m_bLastWasChoice)
            DebugTrace("Second choice WB clicked!\n");
        m_bLastWasChoice = true;
        // Stored as received, without checking it against m_shown; a later "Save" translates it
        // back.
        m_usChoice = *static_cast<const FWideString*>(data);
        DebugTrace("Sending m_sChoice %s\n", m_usChoice.GetNarrow());
        FWideString copy = m_usChoice;
        priFire("ON_CHOICE", &copy);
    }
    return true;
}

bool RegisterWhiteBalanceCreator(FIUiObjectFactory* factory)
{
    if (!factory)
        return false;
    auto* creator = new FUiWhiteBalanceCreator();
    // On success the factory keeps the creator; if it refuses, the creator is still ours to
    // delete.
    if (factory->Register("WHITE_BAL_WIN_MGR", creator))
        return true;
    delete creator;
    return false;
}
