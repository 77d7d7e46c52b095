/*
 * Stores UTF-16 text in an owned, NUL-terminated array with an explicit length and capacity, plus
 * an 8-bit copy made on demand. Whole-text assignments build a new array and hand it to
 * priTakeBuffer, which frees the old one, so a source inside the old text is still readable while
 * it is copied. Appends and inserts meet in priInsertUnits, which reuses spare room or grows the
 * array. The 8-bit copy is refilled by GetNarrow, so edits need not keep it current.
 */
#include "FWideString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "FCodePage.h"
#include "os/FOsCollate.h"

namespace
{

// ASCII is unchanged, but byte 0xE9 becomes 0xFFE9, not 0x00E9. Comparisons with 8-bit text widen
// the same way, so text built from bytes still equals those bytes.
char16_t WidenByte(char c)
{
    // Signed widening, whatever the signedness of plain char.
    return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
}

// ASCII folding without the process locale.
int FoldUnit(char16_t unit)
{
    // Folding is to upper case, which affects order: 'a' counts as 0x41 and so sorts before '_'
    // (0x5F).
    if (unit >= u'a' && unit <= u'z')
        return unit - (u'a' - u'A');
    return unit;
}

char16_t LowerUnit(char16_t unit)
{
    if (unit >= u'A' && unit <= u'Z')
        return static_cast<char16_t>(unit + (u'a' - u'A'));
    return unit;
}

char16_t* NewEmptyBuffer()
{
    // Even empty text owns one unit for its NUL, so m_pBuffer is never null. Capacities leave that
    // unit out of the count.
    char16_t* buffer = new char16_t[1];
    buffer[0] = 0;
    return buffer;
}

int CountBytes(const char* text)
{
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

} // namespace

FWideString::FWideString()
    : m_iLength(0), m_iCapacity(0), m_pBuffer(NewEmptyBuffer()), m_iNarrowLength(0), m_pNarrow(nullptr)
{
    // The narrow copy is made by the first GetNarrow: most strings are never asked for one,
    // and a list of thousands of entries would otherwise hold as many empty ones.
}

// The default constructor runs first so that priTakeBuffer has a valid array to delete. As the
// object then counts as constructed, its destructor also runs if the allocation below throws.
FWideString::FWideString(const char* text) : FWideString()
{
    priReplaceNarrow(text, CountBytes(text));
}

FWideString::FWideString(const char16_t* text) : FWideString()
{
    priReplace(text, StrLen(text));
}

FWideString::FWideString(const char16_t* first, const char16_t* last) : FWideString()
{
    Assign(first, last);
}

FWideString::FWideString(const FWideString& other) : FWideString()
{
    priReplace(other.m_pBuffer, other.m_iLength);
}

FWideString::~FWideString()
{
    delete[] m_pBuffer;
    delete[] m_pNarrow;
}

FWideString& FWideString::operator=(const char* text)
{
    Assign(text);
    return *this;
}

FWideString& FWideString::operator=(const char16_t* text)
{
    // The text is already in place. A pointer further into the buffer needs no special case,
    // because priReplace copies before it frees.
    if (text == m_pBuffer)
        return *this;
    priReplace(text, StrLen(text));
    priDropNarrow();
    return *this;
}

FWideString& FWideString::operator=(const FWideString& other)
{
    if (&other == this)
        return *this;
    // Every unit, as the copy constructor: a NUL unit does not end the copy.
    priReplace(other.m_pBuffer, other.m_iLength);
    priDropNarrow();
    return *this;
}

void FWideString::Assign(const char* text)
{
    // The bytes may be this string's own narrow copy, so they are read before that copy is
    // dropped.
    priReplaceNarrow(text, CountBytes(text));
    priDropNarrow();
}

void FWideString::Assign(const char* first, const char* last)
{
    // Compared as addresses so that last == first - 1 needs no arithmetic
    // before the start of an array.
    const auto begin = reinterpret_cast<std::uintptr_t>(first);
    // `last` is the final character, not one past it: addresses 100 and 102 give an end of 103 and
    // a count of 3. A null pointer or a reversed range gives empty text.
    const auto end = reinterpret_cast<std::uintptr_t>(last) + 1;
    const int count = (first && last && end > begin) ? static_cast<int>(end - begin) : 0;
    priReplaceNarrow(first, count);
    priDropNarrow();
}

void FWideString::Assign(const char16_t* first, const char16_t* last)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(first);
    // Also an inclusive range, measured in bytes and then halved: 0x1000 to 0x1004 ends at 0x1006,
    // which is 6 bytes or 3 units.
    const auto end = reinterpret_cast<std::uintptr_t>(last) + sizeof(char16_t);
    const int count = (first && last && end > begin) ? static_cast<int>((end - begin) / sizeof(char16_t)) : 0;
    // A range of our own buffer is safe: the old buffer goes after the copy.
    priReplace(first, count);
    priDropNarrow();
}

void FWideString::Reserve(int capacity)
{
    // Never shrinks. The copy below takes one unit more than the length, to bring the NUL along.
    if (capacity <= m_iCapacity)
        return;
    char16_t* buffer = new char16_t[size_t(capacity) + 1];
    std::memcpy(buffer, m_pBuffer, (size_t(m_iLength) + 1) * sizeof(char16_t));
    priTakeBuffer(buffer, m_iLength, capacity);
}

void FWideString::Swap(FWideString& other) noexcept
{
    // Only members change hands and nothing is allocated, so it cannot throw. Pointers taken
    // earlier stay valid but now belong to the other string.
    std::swap(m_iLength, other.m_iLength);
    std::swap(m_iCapacity, other.m_iCapacity);
    std::swap(m_pBuffer, other.m_pBuffer);
    std::swap(m_iNarrowLength, other.m_iNarrowLength);
    std::swap(m_pNarrow, other.m_pNarrow);
}

void FWideString::Clear()
{
    // Replaces the array with a one-unit one, so capacity gained from Reserve is lost.
    priReplace(nullptr, 0);
    priDropNarrow();
}

void FWideString::Format(const char* format, ...)
{
    if (format == nullptr) {
        Assign("");
        return;
    }
    // A buffer per call: several threads format at once.
    std::vector<char> buffer(kFormatLimit);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    // Arguments may point into this string, since formatting is finished before Assign replaces
    // anything. Output bytes are widened one by one, not decoded as UTF-8.
    Assign(buffer.data());
}

void FWideString::SetByteSize(int64_t count)
{
    if (count < 1024) {
        Format("%lld B", static_cast<long long>(count));
        return;
    }
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double x = static_cast<double>(count) / 1024.0;
    int unit = 0;
    // 1572864 bytes start as 1536 KB and become 1.5 with unit 1, shown as "1.50 MB". The unit
    // stops at TB, so larger counts just show a bigger number.
    while (x >= 1024.0 && unit < 3) {
        x /= 1024.0;
        ++unit;
    }
    // Fewer decimals as the number grows keeps about three digits: 1.50, 15.0, 150. The choice
    // precedes rounding, so 1048575 bytes show as "1024 KB".
    if (x < 10.0)
        Format("%.2f %s", x, kUnits[unit]);
    else if (x < 100.0)
        Format("%.1f %s", x, kUnits[unit]);
    else
        Format("%.0f %s", x, kUnits[unit]);
}

FWideString& FWideString::operator+=(char c)
{
    return *this += WidenByte(c);
}

FWideString& FWideString::operator+=(char16_t unit)
{
    // This operator acts like typed input: a NUL is ignored and unit 8 deletes the last unit.
    // Append stores both as ordinary units.
    if (unit == 0)
        return *this;
    if (unit == 8) {
        DropRight(m_iLength > 0 ? 1 : 0);
        return *this;
    }
    Append(unit);
    return *this;
}

void FWideString::Append(char16_t unit)
{
    priInsertUnits(&unit, 1, m_iLength);
}

FWideString& FWideString::operator+=(const char* text)
{
    const int count = CountBytes(text);
    if (count == 0)
        return *this;
    // The bytes are widened into a separate array first and inserted in one step, so the string
    // grows at most once. Unit 8 is not a backspace on this path.
    std::vector<char16_t> units(count);
    for (int i = 0; i < count; ++i)
        units[i] = WidenByte(text[i]);
    priInsertUnits(units.data(), count, m_iLength);
    return *this;
}

FWideString& FWideString::operator+=(const char16_t* text)
{
    priInsertUnits(text, StrLen(text), m_iLength);
    return *this;
}

FWideString& FWideString::operator+=(const FWideString& other)
{
    priInsertUnits(other.m_pBuffer, other.m_iLength, m_iLength);
    return *this;
}

void FWideString::Insert(char16_t unit, int position)
{
    priInsertUnits(&unit, 1, position);
}

void FWideString::Insert(const char16_t* text, int position)
{
    priInsertUnits(text, StrLen(text), position);
}

void FWideString::Erase(int position, int count)
{
    // A start outside the text changes nothing, while an excessive count is cut to the tail:
    // position 2 and count 10 on "abcdef" leave "ab". Comparing with the remaining length avoids
    // the overflow that position + count could cause.
    if (count <= 0 || position < 0 || position >= m_iLength)
        return;
    if (count > m_iLength - position)
        count = m_iLength - position;
    const int length = m_iLength - count;
    char16_t* buffer = new char16_t[length + 1];
    std::memcpy(buffer, m_pBuffer, position * sizeof(char16_t));
    std::memcpy(buffer + position, m_pBuffer + position + count,
                (m_iLength - position - count) * sizeof(char16_t));
    buffer[length] = 0;
    // The new array fits exactly, so spare capacity is given up and earlier buffer pointers become
    // invalid.
    priTakeBuffer(buffer, length, length);
}

int FWideString::DropRight(int count)
{
    // A count above the length removes nothing rather than everything. Otherwise the array and its
    // capacity stay, and only the NUL moves.
    if (count <= 0 || count > m_iLength)
        return m_iLength;
    m_iLength -= count;
    m_pBuffer[m_iLength] = 0;
    return m_iLength;
}

void FWideString::ToLower()
{
    for (int i = 0; i < m_iLength; ++i)
        m_pBuffer[i] = LowerUnit(m_pBuffer[i]);
    // An existing narrow copy is lowered too, so a pointer already obtained from GetNarrow shows
    // the change.
    for (char* p = m_pNarrow; p && *p; ++p) {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + ('a' - 'A'));
    }
}

const char* FWideString::GetNarrow() const
{
    // The array is replaced only when the length differs, so a returned pointer lasts until a
    // later call finds a new length or an assignment drops the copy. Though const, this writes to
    // the object, so concurrent calls on one string need a lock.
    if (!m_pNarrow || m_iLength != m_iNarrowLength) {
        char* narrow = new char[m_iLength + 1];
        delete[] m_pNarrow;
        m_pNarrow = narrow;
        m_iNarrowLength = m_iLength;
    }
    // Refilled on every call: edits that keep the length change the text too.
    for (int i = 0; i < m_iLength; ++i)
        m_pNarrow[i] = m_pBuffer[i] >= 127 ? '?' : static_cast<char>(m_pBuffer[i]);
    m_pNarrow[m_iLength] = 0;
    return m_pNarrow;
}

bool FWideString::operator==(const char16_t* text) const
{
    const int length = StrLen(text);
    // Lengths are compared first, so a NUL unit inside this string makes it differ from C text
    // that stops there. Null text equals an empty string.
    return length == m_iLength && priCompareUnits(m_pBuffer, text, length) == 0;
}

bool FWideString::operator==(const char* text) const
{
    const int length = CountBytes(text);
    if (length != m_iLength)
        return false;
    for (int i = 0; i < length; ++i) {
        if (m_pBuffer[i] != WidenByte(text[i]))
            return false;
    }
    return true;
}

bool FWideString::operator==(const FWideString& other) const
{
    return other.m_iLength == m_iLength && priCompareUnits(m_pBuffer, other.m_pBuffer, m_iLength) == 0;
}

bool FWideString::operator<(const FWideString& other) const
{
    // Order follows unit values, and if the common part is equal the shorter string comes first:
    // "ab" before "abc".
    const int common = m_iLength < other.m_iLength ? m_iLength : other.m_iLength;
    const int result = priCompareUnits(m_pBuffer, other.m_pBuffer, common);
    if (result != 0)
        return result < 0;
    return m_iLength < other.m_iLength;
}

int FWideString::CompareNoCase(const char16_t* text) const
{
    const char16_t* a = m_pBuffer;
    const char16_t* b = text ? text : u"";
    // No length is needed: when one text ends first, its NUL differs from the other's unit and the
    // loop returns before reading further. Only the sign of the result matters.
    for (;; ++a, ++b) {
        const int fa = FoldUnit(*a);
        const int fb = FoldUnit(*b);
        if (fa != fb)
            return fa - fb;
        if (*a == 0)
            return 0;
    }
}

int FWideString::CompareNoCase(const char* text) const
{
    // The :: is required, because the member functions of the same name hide the free one.
    return ::CompareNoCase(m_pBuffer, text);
}

const char16_t* FWideString::Find(const FWideString& text) const
{
    // An empty search text is never found. A match is returned as a pointer into this string's
    // buffer, valid only until that buffer is replaced.
    if (m_iLength == 0 || text.m_iLength == 0)
        return nullptr;
    for (int i = 0; i + text.m_iLength <= m_iLength; ++i) {
        if (priCompareUnits(m_pBuffer + i, text.m_pBuffer, text.m_iLength) == 0)
            return m_pBuffer + i;
    }
    return nullptr;
}

bool FWideString::Split(const FWideString& separator, FWideString& left, FWideString& right) const
{
    // This early false leaves both outputs as they were, whereas a separator that is not found
    // leaves them empty.
    if (m_iLength == 0 || separator.m_iLength == 0)
        return false;
    // The outputs may alias this string.
    const FWideString self(*this);
    left.Clear();
    right.Clear();
    const char16_t* found = self.Find(separator);
    if (!found)
        return false;
    // For "a=b=c" split at "=", the position is 1, so left gets "a" and right gets the 5 - 1 - 1 =
    // 3 units "b=c".
    const int position = static_cast<int>(found - self.m_pBuffer);
    left.priReplace(self.m_pBuffer, position);
    right.priReplace(found + separator.m_iLength, self.m_iLength - position - separator.m_iLength);
    return true;
}

bool FWideString::Split(const char16_t* separator, FWideString& left, FWideString& right) const
{
    return Split(FWideString(separator), left, right);
}

int FWideString::StrLen(const char16_t* text)
{
    if (!text)
        return 0;
    int length = 0;
    while (text[length])
        ++length;
    return length;
}

int FWideString::priCompareUnits(const char16_t* a, const char16_t* b, int n)
{
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void FWideString::priReplace(const char16_t* units, int count)
{
    // Allocated and filled before priTakeBuffer frees the old array, so `units` may point into the
    // current text. If the allocation throws, the string is unchanged.
    char16_t* buffer = new char16_t[count + 1];
    if (count > 0)
        std::memcpy(buffer, units, count * sizeof(char16_t));
    buffer[count] = 0;
    priTakeBuffer(buffer, count, count);
}

void FWideString::priReplaceNarrow(const char* bytes, int count)
{
    char16_t* buffer = new char16_t[count + 1];
    for (int i = 0; i < count; ++i)
        buffer[i] = WidenByte(bytes[i]);
    buffer[count] = 0;
    priTakeBuffer(buffer, count, count);
}

void FWideString::priInsertUnits(const char16_t* units, int count, int position)
{
    if (count <= 0)
        return;
    if (position < 0)
        position = 0;
    if (position > m_iLength)
        position = m_iLength;
    const int length = m_iLength + count;
    // Shifting the tail in place could move the source units before they are copied, so an insert
    // of our own text before the end takes the new-array path even when there is room.
    const bool ownUnits = units >= m_pBuffer && units <= m_pBuffer + m_iLength;
    if (position == m_iLength && length <= m_iCapacity) {
        // Room at the end: no copy of what is there. The units may be our own (s += s),
        // which lie before the end and so do not overlap where they go.
        std::memmove(m_pBuffer + position, units, count * sizeof(char16_t));
        m_pBuffer[length] = 0;
        m_iLength = length;
        return;
    }
    if (length <= m_iCapacity && !ownUnits) {
        // Room inside: shift the tail rather than growing, or inserts before the end
        // would double the capacity on every call.
        std::memmove(m_pBuffer + position + count, m_pBuffer + position,
                     (m_iLength - position) * sizeof(char16_t));
        std::memcpy(m_pBuffer + position, units, count * sizeof(char16_t));
        m_pBuffer[length] = 0;
        m_iLength = length;
        return;
    }
    // Geometric growth makes a run of appends linear in all.
    const int64_t doubled = length <= m_iCapacity ? m_iCapacity : int64_t{m_iCapacity} * 2;
    const int capacity = static_cast<int>(
        std::max<int64_t>(length, std::min<int64_t>(doubled, std::numeric_limits<int>::max() - 1)));
    char16_t* buffer = new char16_t[static_cast<size_t>(capacity) + 1];
    // Head, new units, then tail: "cd" inserted at 2 in "abef" copies "ab", "cd" and "ef". The old
    // array must live until all three copies are done.
    std::memcpy(buffer, m_pBuffer, position * sizeof(char16_t));
    std::memcpy(buffer + position, units, count * sizeof(char16_t));
    std::memcpy(buffer + position + count, m_pBuffer + position, (m_iLength - position) * sizeof(char16_t));
    buffer[length] = 0;
    priTakeBuffer(buffer, length, capacity);
}

void FWideString::priTakeBuffer(char16_t* buffer, int length, int capacity)
{
    // Takes ownership of an array from new[] that holds capacity + 1 units with a NUL at `length`.
    // Nothing may be read from the old array after this call.
    delete[] m_pBuffer;
    m_pBuffer = buffer;
    m_iLength = length;
    m_iCapacity = capacity;
}

void FWideString::priDropNarrow()
{
    // Frees memory rather than restoring correctness, since GetNarrow refills its copy anyway.
    // Pointers it returned earlier become invalid.
    delete[] m_pNarrow;
    m_pNarrow = nullptr;
    m_iNarrowLength = 0;
}

int CompareNoCase(const char16_t* wide, const char* narrow)
{
    const char16_t* a = wide ? wide : u"";
    const char* b = narrow ? narrow : "";
    for (;; ++a, ++b) {
        const int fa = FoldUnit(*a);
        // Widening before folding keeps bytes of 0x80 and above consistent with text that was
        // assigned from 8-bit strings.
        const int fb = FoldUnit(WidenByte(*b));
        if (fa != fb)
            return fa - fb;
        if (*a == 0)
            return 0;
    }
}

int CompareLocale(const FWideString& a, const FWideString& b)
{
    return OsCollateNoCase(std::u16string_view(a.GetBuffer(), a.GetLength()),
                           std::u16string_view(b.GetBuffer(), b.GetLength()));
}

std::string LocaleSortKey(const FWideString& text)
{
    return OsCollationKeyNoCase(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

char16_t* WideStrCopy(char16_t* dest, const char16_t* src)
{
    // The body runs before the test, so the NUL is copied as well and an empty source still writes
    // one unit. `dest` needs room for WideStrLen(src) + 1 units.
    int i = 0;
    do {
        dest[i] = src[i];
    } while (src[i++]);
    return dest;
}

int WideStrLen(const char16_t* text)
{
    return FWideString::StrLen(text);
}

int WideToAscii(const char16_t* src, char* dest, int size)
{
    if (size <= 0 || !dest)
        return 0;
    // `size` includes the NUL: "abcdef" with size 4 stores "abc" and returns 3. Unit 127 is kept
    // here, though GetNarrow turns it into '?'.
    int count = 0;
    if (src) {
        for (; count < size - 1 && src[count]; ++count)
            dest[count] = src[count] >= 128 ? '?' : static_cast<char>(src[count]);
    }
    dest[count] = 0;
    return count;
}
