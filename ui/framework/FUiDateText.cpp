/*
 * Turns a count of seconds into display text in the local style, converting the UTF-8 result to a
 * wide string; a failed conversion leaves a fixed message in the text instead of an error code.
 */
#include "FUiDateText.h"

#include "FCodePage.h"
#include "FOsDateText.h"
#include "FUiLocalText.h"
#include "FWideString.h"

#include <string>

void FormatDateString(FWideString& text, uint32_t seconds)
{
    std::string formatted;
    if (FormatLocalDate(seconds, formatted))
        text = WideFromUtf8(formatted);
    else
        text = "DATE CONVERSION FAILED";
}

void FormatTimeString(FWideString& text, uint32_t seconds)
{
    std::string formatted;
    if (FormatLocalTime(seconds, formatted))
        text = WideFromUtf8(formatted);
    else
        text = "TIME CONVERSION FAILED";
}
