/*
 * Converts between UTF-8 bytes and UTF-16 units in such a way that malformed bytes are kept
 * instead of rejected. Utf8ToUtf16 walks the input through DecodeSequence, whose zero result makes
 * it store one byte as an escape unit; Utf16ToUtf8 recognises those units and puts the byte back.
 * The FWideString helpers and the two functions returning arrays are built on this pair, while
 * ShownText works on units alone and cannot be reversed.
 */
#include "FCodePage.h"

#include <cstring>

#include "FWideString.h"

namespace
{

// Only bytes 0x80 to 0xFF can fail to decode, so the escapes produced are 0xDC80 to 0xDCFF. These
// are low surrogates, which well-formed UTF-8 never yields on their own, so they cannot be
// confused with decoded text.
constexpr char16_t kByteEscapeBase = 0xDC00;

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at p (at most n bytes), or 0.
// Overlong forms, surrogates and values above U+10FFFF are not well formed.
int DecodeSequence(const unsigned char* p, size_t n, char32_t& value)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    int length = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and 0xF5 upwards only values above
    // U+10FFFF, so none of them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop, which would otherwise read past the input when a sequence is cut off
    // at its end.
    if (n < static_cast<size_t>(length))
        return 0;
    for (int i = 1; i < length; ++i) {
        if (!IsContinuation(p[i]))
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then
        // 0x20AC.
        value = (value << 6) | (p[i] & 0x3F);
    }
    // The minimum catches overlong forms that the lead byte lets through: E0 80 80 decodes to 0,
    // below the 0x800 that three bytes require.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t value)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t value = 0;
        const int length = DecodeSequence(p + i, bytes.size() - i, value);
        if (length == 0) {
            // Keeps the byte: it comes back unchanged from Utf16ToUtf8.
            out += static_cast<char16_t>(kByteEscapeBase + p[i]);
            // Only one byte is consumed, so decoding resumes at the next: C3 28 gives 0xDCC3 and
            // then an ordinary '('.
            ++i;
            continue;
        }
        if (value >= 0x10000) {
            // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
            // 0x200, give 0xDE00.
            value -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (value >> 10));
            out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            out += static_cast<char16_t>(value);
        }
        i += length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // Pairs are tested first, because the low half of a real pair can lie in the escape range
        // and must not become a single byte.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        if (unit >= kByteEscapeBase + 0x80 && unit <= kByteEscapeBase + 0xFF) {
            out += static_cast<char>(unit - kByteEscapeBase);
            continue;
        }
        // Any other lone surrogate keeps its three-byte form, so nothing is
        // lost; such text never comes from a native name.
        AppendUtf8(out, unit);
    }
    return out;
}

FWideString WideFromUtf8(std::string_view bytes)
{
    const std::u16string units = Utf8ToUtf16(bytes);
    // Append takes each unit as it is; += would drop a NUL and treat unit 8 as a backspace.
    FWideString text;
    for (char16_t unit : units)
        text.Append(unit);
    return text;
}

std::string Utf8FromWide(const FWideString& text)
{
    return Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

FWideString ShownText(const FWideString& text)
{
    const char16_t* units = text.GetBuffer();
    const int length = text.GetLength();
    FWideString shown;
    for (int i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            shown.Append(unit);
            shown.Append(units[++i]);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            shown.Append(char16_t(0xFFFD));
        } else {
            shown.Append(unit);
        }
    }
    return shown;
}

bool IsWindowsNT()
{
    return true;
}

char* WideToAnsi(const char16_t* text)
{
    if (!text)
        return nullptr;
    const std::string bytes = Utf16ToUtf8(std::u16string_view(text, FWideString::StrLen(text)));
    // c_str() ends in a NUL, so copying size() + 1 elements also terminates the array.
    char* out = new char[bytes.size() + 1];
    std::memcpy(out, bytes.c_str(), bytes.size() + 1);
    return out;
}

char16_t* AnsiToWide(const char* text)
{
    if (!text)
        return nullptr;
    const std::u16string units = Utf8ToUtf16(text);
    char16_t* out = new char16_t[units.size() + 1];
    std::memcpy(out, units.c_str(), (units.size() + 1) * sizeof(char16_t));
    return out;
}
