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

// The script's strings "DecimalMark", "DateFormat" and "TimeFormat" say how the language
// writes numbers and dates; a script without them keeps the point and the user's own.
void FGenericUiApp::priApplyLocalTextStyle()
{
    FWideString mark, date, time;
    GetDisplayStringText(FWideString("DecimalMark"), mark);
    GetDisplayStringText(FWideString("DateFormat"), date);
    GetDisplayStringText(FWideString("TimeFormat"), time);
    SetLocalTextStyle(mark.GetLength() == 1 ? mark.GetBuffer()[0] : u'.', Utf8FromWide(date),
                      Utf8FromWide(time));
}

void FGenericUiApp::priSelectLanguageEverywhere(const FWideString& language)
{
    m_text.SelectLanguage(language);
    priApplyLocalTextStyle();
}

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
