/*
 * Turns a count of seconds into text through one helper, which builds a locale for the call,
 * formats with strftime_l and frees it, so the process's global locale is neither used nor
 * changed.
 */
#include "FOsDateText.h"

#include "FOsBackend.h"

#include <clocale>
#include <ctime>
#include <locale.h>

namespace
{

constexpr size_t kTextLimit = 256;

bool Format(uint32_t seconds, const char* format, std::string& text, bool userLocale = true)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm calendar {
    };
    if (gmtime_r(&t, &calendar) == nullptr)
        return false;
    // An empty name takes the locale from the environment; if that one cannot be made, "C" stands
    // in below.
    const char* name = !userLocale || GetOsBackend() == EOsBackend::kHeadless ? "C" : "";
    locale_t locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return false;
    char buffer[kTextLimit];
    const size_t length = strftime_l(buffer, sizeof(buffer), format, &calendar, locale);
    freelocale(locale);
    // Zero means the text did not fit or came out empty; `text` then keeps its old value.
    if (length == 0)
        return false;
    text.assign(buffer, length);
    return true;
}

} // namespace

bool FormatOsDate(uint32_t seconds, std::string& text)
{
    return Format(seconds, "%x", text);
}

bool FormatOsTime(uint32_t seconds, std::string& text)
{
    return Format(seconds, "%X", text);
}

bool FormatOsDatePattern(uint32_t seconds, const char* pattern, std::string& text)
{
    return Format(seconds, pattern, text, false);
}
