#pragma once

#include <cstdint>
#include <string>

class FWideString;

// How numbers and dates are written in the language in force, for every window and worker
// alike: the application sets it from its display strings whenever the language changes.
// The patterns are strftime patterns; an empty one means the user's own short date or time.
void SetLocalTextStyle(char16_t decimalMark, const std::string& datePattern, const std::string& timePattern);

// Every '.' between two digits becomes the language's decimal mark.
void UseLocalDecimalMark(FWideString& text);

// The short date or the time of `seconds` since 1970-01-01 00:00 (no time-zone shift) in the
// language's pattern; false when it cannot be written. UTF-8.
bool FormatLocalDate(uint32_t seconds, std::string& text);
bool FormatLocalTime(uint32_t seconds, std::string& text);
