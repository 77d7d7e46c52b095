#pragma once

#include <cstdint>
#include <string>

class FWideString;

// How numbers and dates are written in the language in force, for every window and worker
// alike: the application sets it from its display strings whenever the language changes.
// The patterns are strftime patterns; an empty one means the user's own short date or time.
void SetLocalTextStyle(char16_t decimalMark, const std::string& datePattern, const std::string& timePattern);

// How the language names the byte units, smallest first ("B KB MB GB TB"); an empty list
// keeps the English ones.
void SetLocalByteUnits(const std::u16string& units);

// Every '.' between two digits becomes the language's decimal mark.
void UseLocalDecimalMark(FWideString& text);

// A byte count as FWideString::SetByteSize writes it ("12.3 MB"), in the language's mark and
// units ("12,3 Mo").
FWideString LocalByteSize(int64_t bytes);
// A size that ends in an English byte unit (" MB") takes the language's mark and unit.
void UseLocalByteUnit(FWideString& text);

// The short date or the time of `seconds` since 1970-01-01 00:00 (no time-zone shift) in the
// language's pattern; false when it cannot be written. UTF-8.
bool FormatLocalDate(uint32_t seconds, std::string& text);
bool FormatLocalTime(uint32_t seconds, std::string& text);
