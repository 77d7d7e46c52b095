/*
 * Looks up the application's display texts by name in m_text and lets the current language's own
 * strings decide how numbers, dates and sizes are written. Reading the script and switching the
 * language both end in priApplyLocalTextStyle, so the style follows the texts. m_usCurrentLanguage
 * must be set before priReadFontsAndStrings, which passes it on.
 */
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FPropList.h"
#include "FUiLocalText.h"
#include "FUiMultiLangString.h"

void FGenericUiApp::priReadFontsAndStrings(FPropList* root)
{
    m_text.Read(root, IsMacOS(), IsWindowsOS(), m_usCurrentLanguage);
    priApplyLocalTextStyle();
}

// The script's strings "DecimalMark", "DateFormat", "TimeFormat" and "ByteUnits" say how the
// language writes numbers, dates and sizes; a script without them keeps the point, the
// user's own dates and the English units.
void FGenericUiApp::priApplyLocalTextStyle()
{
    FWideString mark, date, time, units;
    GetDisplayStringText(FWideString("DecimalMark"), mark);
    GetDisplayStringText(FWideString("DateFormat"), date);
    GetDisplayStringText(FWideString("TimeFormat"), time);
    GetDisplayStringText(FWideString("ByteUnits"), units);
    // A mark of any length but one counts as none: "," is used, while ", " gives the point.
    SetLocalTextStyle(mark.GetLength() == 1 ? mark.GetBuffer()[0] : u'.', Utf8FromWide(date),
                      Utf8FromWide(time));
    SetLocalByteUnits(std::u16string(units.GetBuffer(), size_t(units.GetLength())));
}

void FGenericUiApp::priSelectLanguageEverywhere(const FWideString& language)
{
    m_text.SelectLanguage(language);
    priApplyLocalTextStyle();
}

// Leaves `text` untouched on failure, which is why priApplyLocalTextStyle can ignore the result
// and see empty strings.
bool FGenericUiApp::GetDisplayStringText(const FWideString& name, FWideString& text)
{
    FIUiMultiLangString* string = m_text.GetDisplayString(name);
    const FWideString* current = string != nullptr ? string->GetText() : nullptr;
    if (current == nullptr)
        return false;
    text = *current;
    return true;
}

const FWideString* FGenericUiApp::priMenuKeyText(int index)
{
    FIUiMultiLangString* string = m_text.GetDisplayString(m_menuKeyNames[index]);
    return string != nullptr ? string->GetText() : nullptr;
}

FIUiPixmap* FGenericUiApp::LoadUiPixmap(const FWideString& fileName)
{
    return m_pictures.Load(m_pScriptFolder, fileName);
}
