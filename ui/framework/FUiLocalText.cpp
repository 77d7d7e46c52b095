#include "FUiLocalText.h"

#include <atomic>
#include <mutex>

#include "FOsDateText.h"
#include "FWideString.h"

namespace
{

std::atomic<char16_t> g_decimalMark{u'.'};
std::mutex g_patternLock;
std::string g_datePattern;
std::string g_timePattern;

// A copy taken under the lock: the language may change on the window's thread while a
// worker writes a date.
std::string PatternOf(const std::string& pattern)
{
    std::lock_guard<std::mutex> lock(g_patternLock);
    return pattern;
}

bool IsDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

} // namespace

void SetLocalTextStyle(char16_t decimalMark, const std::string& datePattern, const std::string& timePattern)
{
    g_decimalMark = decimalMark ? decimalMark : u'.';
    std::lock_guard<std::mutex> lock(g_patternLock);
    g_datePattern = datePattern;
    g_timePattern = timePattern;
}

void UseLocalDecimalMark(FWideString& text)
{
    const char16_t mark = g_decimalMark;
    if (mark == u'.')
        return;
    std::u16string units(text.GetBuffer(), size_t(text.GetLength()));
    bool changed = false;
    for (size_t i = 1; i + 1 < units.size(); ++i) {
        if (units[i] == u'.' && IsDigit(units[i - 1]) && IsDigit(units[i + 1])) {
            units[i] = mark;
            changed = true;
        }
    }
    if (changed)
        text = FWideString(units.c_str());
}

bool FormatLocalDate(uint32_t seconds, std::string& text)
{
    const std::string pattern = PatternOf(g_datePattern);
    return pattern.empty() ? FormatOsDate(seconds, text)
                           : FormatOsDatePattern(seconds, pattern.c_str(), text);
}

bool FormatLocalTime(uint32_t seconds, std::string& text)
{
    const std::string pattern = PatternOf(g_timePattern);
    return pattern.empty() ? FormatOsTime(seconds, text)
                           : FormatOsDatePattern(seconds, pattern.c_str(), text);
}
