/*
 * Keeps the number, date and byte-unit style of the language in force and applies it to text. The
 * setters store the style in variables shared by all threads, and the other functions read it on
 * each call. The decimal mark is atomic, while patterns and units are copied under g_patternLock,
 * so the formatting itself runs without holding the lock.
 */
#include "FUiLocalText.h"

#include <atomic>
#include <iterator>
#include <mutex>
#include <vector>

#include "FOsDateText.h"
#include "FWideString.h"

namespace
{

std::atomic<char16_t> g_decimalMark{u'.'};
std::mutex g_patternLock;
std::string g_datePattern;
std::string g_timePattern;
std::vector<std::u16string> g_byteUnits;

const char16_t* const kEnglishByteUnits[] = {u"B", u"KB", u"MB", u"GB", u"TB"};
constexpr size_t kByteUnitCount = std::size(kEnglishByteUnits);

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
    // A zero mark falls back to the point, for which UseLocalDecimalMark has nothing to do.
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
    // The first and last characters are skipped so that both neighbours exist, and the bound is
    // written as i + 1 because size() - 1 would wrap around for an empty text. With a comma as the
    // mark, "12.5" becomes "12,5", while "5." stays.
    for (size_t i = 1; i + 1 < units.size(); ++i) {
        if (units[i] == u'.' && IsDigit(units[i - 1]) && IsDigit(units[i + 1])) {
            units[i] = mark;
            changed = true;
        }
    }
    if (changed)
        text = FWideString(units.c_str());
}

void SetLocalByteUnits(const std::u16string& units)
{
    std::vector<std::u16string> names;
    size_t start = 0;
    while (start < units.size()) {
        size_t end = units.find(u' ', start);
        if (end == std::u16string::npos)
            end = units.size();
        // Repeated spaces give no empty names, so they do not upset the count below.
        if (end > start)
            names.push_back(units.substr(start, end - start));
        start = end + 1;
    }
    // A list that does not name every unit would mislabel sizes: keep the English ones.
    if (names.size() != kByteUnitCount)
        names.clear();
    std::lock_guard<std::mutex> lock(g_patternLock);
    g_byteUnits = names;
}

void UseLocalByteUnit(FWideString& text)
{
    // The mark is changed even when no local units are set.
    UseLocalDecimalMark(text);
    std::vector<std::u16string> units;
    {
        std::lock_guard<std::mutex> lock(g_patternLock);
        units = g_byteUnits;
    }
    if (units.empty())
        return;
    const std::u16string whole(text.GetBuffer(), size_t(text.GetLength()));
    for (size_t i = 0; i < kByteUnitCount; ++i) {
        const std::u16string english = std::u16string(u" ") + kEnglishByteUnits[i];
        // The space is part of the match, so "5 KB" is not taken for a size in B. In "12,3 MB" the
        // length is 7 and the suffix 3, so the first 5 characters, space included, are kept and
        // the local unit follows: "12,3 Mo".
        if (whole.size() > english.size() &&
            whole.compare(whole.size() - english.size(), english.size(), english) == 0 &&
            IsDigit(whole[whole.size() - english.size() - 1])) {
            const std::u16string local = whole.substr(0, whole.size() - english.size() + 1) + units[i];
            text = FWideString(local.c_str());
            return;
        }
    }
}

FWideString LocalByteSize(int64_t bytes)
{
    FWideString text;
    text.SetByteSize(bytes);
    UseLocalByteUnit(text);
    return text;
}

bool FormatLocalDate(uint32_t seconds, std::string& text)
{
    // A private copy, so the pointer from c_str() stays valid if the language changes meanwhile.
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
