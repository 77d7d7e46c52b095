/*
 * Opens an image container file, checks its header and hands out positions and sizes of the
 * sections inside, leaving pixel decoding to others. The constructor rolls back an interrupted
 * header update, opens the file and normalises the header to one layout. The section list is built
 * on first need: the trailer at the end of the file gives the top directory, and nested
 * directories are flattened into one vector. Section indexes from the find methods go to the head
 * readers, which check a head and leave the shared file position at its payload. Sizes and counts
 * taken from the file are compared with the file size before memory is reserved for them.
 */
#include "FBribImageReaderImpl.h"
#include "FBribImageWriter.h"
#include "FByteOrder.h"

#include "BribFormat.h"
#include "FException.h"
#include "FNarrowString.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "StorageClassRegistry.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{

// Sizes in bytes of the fixed parts. A version-3 directory head is 4 bytes longer because it
// carries its own size, and a version-3 entry is 8 longer for a size word and the upper half of
// the offset.
constexpr uint32_t kDirectoryHeadV2 = 12;
constexpr uint32_t kDirectoryHeadV3 = 16;
constexpr uint32_t kDirectoryEntryV2 = 12;
constexpr uint32_t kDirectoryEntryV3 = 20;
constexpr uint32_t kPropertyHead = 24;
constexpr uint32_t kCamfileHeadV2 = 16;
constexpr uint32_t kCamfileHeadV3 = 24;
constexpr uint32_t kImageHeadV2 = 28;
constexpr uint32_t kImageHeadV3 = 36;

FWideString MakeString(const char16_t* first, size_t count)
{
    FWideString text;
    // The second pointer is the last unit of the text, not one past it. An empty text must
    // therefore skip the call, since count - 1 would wrap around.
    if (count > 0)
        text.Assign(first, first + count - 1);
    return text;
}

// A v2 pool string ends at its zero or, lacking one, at the end of the pool.
size_t TerminatedLength(const std::vector<char16_t>& pool, size_t start)
{
    // For the units a, b, 0, c a start of 0 gives 2, and a start of 3 gives 1 because the pool
    // ends there. A start equal to the pool size gives 0.
    size_t end = start;
    while (end < pool.size() && pool[end] != 0)
        ++end;
    return end - start;
}

} // namespace

FBribImageReaderImpl::FBribImageReaderImpl(const char16_t* url) : m_url(url ? url : u"")
{
    // A field update interrupted earlier is rolled back before anything is read.
    RecoverBribHeaderUpdate(m_url);
    m_pFile = OpenFileURL(m_url, kFileRead);
    if (!m_pFile)
        throw FExceptionFileNotFound(m_url.GetNarrow());
    try {
        // The destructor does not run for an object whose constructor throws, so the file is
        // released by hand here before the exception goes on.
        priReadHeader();
    } catch (...) {
        m_pFile->Release();
        m_pFile = nullptr;
        throw;
    }
}

FBribImageReaderImpl::~FBribImageReaderImpl()
{
    if (m_pFile)
        m_pFile->Release();
}

// Offsets follow the version-3 layout even for a version-2 file. They must lie from 0 to 236 so
// that the four bytes stay inside the 240-byte array.
uint32_t FBribImageReaderImpl::GetHeaderWord(int offset) const
{
    return LoadLE32(m_header + offset);
}

void FBribImageReaderImpl::priSeek(uint64_t offset)
{
    // Reads from there could only fail; an offset far past the end must not reach the storage class.
    if (offset > m_uiFileSize)
        throw FExceptionEOF();
    // An offset equal to the file size gets through, so an empty payload at the very end can still
    // be sought to.
    m_pFile->Seek(offset);
}

void FBribImageReaderImpl::priRead(void* buffer, uint64_t size)
{
    // Reads from the current file position and leaves the file just after the bytes, whichever
    // path is taken. Small reads go through the window; larger ones, and those reaching past the
    // end, go straight to the file.
    auto* p = static_cast<uint8_t*>(buffer);
    // The header, directory and section heads come in a few dozen reads of a few bytes,
    // each a system call: they are served from one read of the bytes around them.
    const uint64_t at = size > 0 && size <= kSmallRead ? m_pFile->Tell() : m_uiFileSize;
    // When the read was not small, the position was set to the file size above, so this test also
    // sends empty and large reads to the plain loop.
    if (at < m_uiFileSize && size <= m_uiFileSize - at) {
        const bool inWindow = at >= m_uiWindowStart && at - m_uiWindowStart + size <= m_uiWindowBytes;
        if (!inWindow) {
            if (!m_pWindow)
                m_pWindow = std::make_unique<uint8_t[]>(kWindowBytes);
            // Aligned, so that heads just before the one asked for come with it.
            uint64_t start = at - at % kWindowBytes;
            // A read that straddles an aligned block gets a window starting at itself. For 12
            // bytes at 4090 the aligned start 0 would end at 4096, short of 4102, so the window
            // begins at 4090; 24 bytes at 5000 keep the aligned start 4096.
            if (at + size > start + kWindowBytes)
                start = at;
            const uint64_t bytes = std::min<uint64_t>(kWindowBytes, m_uiFileSize - start);
            // The buffer is about to be overwritten. With the count at zero no read matches the
            // window, so an exception from the file cannot leave old bounds describing new or
            // partial bytes.
            m_uiWindowBytes = 0;
            m_pFile->Seek(start);
            m_pFile->Read(m_pWindow.get(), int(bytes));
            m_uiWindowStart = start;
            m_uiWindowBytes = bytes;
        }
        std::memcpy(p, m_pWindow.get() + (at - m_uiWindowStart), size_t(size));
        // Whoever reads on through the file finds it where a plain read leaves it.
        m_pFile->Seek(at + size);
        return;
    }
    // The file's read takes an int count, so a larger size is split into pieces of at most INT_MAX
    // bytes.
    while (size > 0) {
        const int chunk = int(std::min<uint64_t>(size, INT_MAX));
        m_pFile->Read(p, chunk);
        p += chunk;
        size -= uint64_t(chunk);
    }
}

void FBribImageReaderImpl::priReadHeader()
{
    // Must come first: both the seek check and the window rely on the file size.
    m_uiFileSize = m_pFile->GetSize();
    uint8_t start[8];
    priSeek(0);
    // Magic and version decide which layout follows. The position then goes back to 0 because the
    // full header read includes these 8 bytes again.
    priRead(start, sizeof start);
    priSeek(0);
    if (LoadLE32(start) != kBribMagic)
        throw FExceptionNotABrib(m_url.GetNarrow());
    const uint32_t version = LoadLE32(start + 4);
    if (!BribIsKnownVersion(version))
        throw FExceptionBribIncompatible(m_url.GetNarrow());

    if (BribIsVersion3(version)) {
        // A larger header-size word is accepted; the fields are in the first 240 bytes.
        priRead(m_header, kBribHeaderSizeV3);
    } else {
        // A version-2 header is rearranged into version-3 positions, so that the accessors need
        // only one set of offsets. Fields not copied here stay at the zeros the array was
        // initialised with.
        uint8_t raw[kBribHeaderSizeV2];
        priRead(raw, sizeof raw);
        // The version word is kept as it is in the file, so GetVersion still tells the two formats
        // apart and priReadTrailer can pick the right trailer size.
        std::memcpy(m_header, raw, 8);
        StoreLE32(m_header + kBribV3HeaderSizeOffset, kBribHeaderSizeV2);
        StoreLE32(m_header + kBribV3ReservedOffset, 0);
        std::memcpy(m_header + kBribV3UniqueIdOffset, raw + 8, 16);
        std::memcpy(m_header + kBribV3MarkBitsOffset, raw + kBribV2MarkBitsOffset, 16);
        std::memcpy(m_header + kBribV3ExtTypesOffset, raw + kBribV2ExtTypesOffset, kBribExtDataSlots);
        std::memcpy(m_header + kBribV3ExtValuesOffset, raw + kBribV2ExtValuesOffset, 4 * kBribExtDataSlots);
        // The label is taken as text: nothing after its zero, nothing past its 32 bytes.
        const uint8_t* label = raw + kBribV2LabelOffset;
        for (int i = 0; i < kBribLabelSize && label[i] != 0; ++i)
            m_header[kBribV3LabelOffset + i] = label[i];
    }
    // The target has 33 zeroed bytes, so a label filling all 32 still ends in a zero.
    for (int i = 0; i < kBribLabelSize && m_header[kBribV3LabelOffset + i] != 0; ++i)
        m_label[i] = char(m_header[kBribV3LabelOffset + i]);
}

// Returns the offset of the top directory, stored in the last 4 bytes of a version-2 file or the
// last 8 of a version-3 file.
uint64_t FBribImageReaderImpl::priReadTrailer()
{
    const bool v3 = BribIsVersion3(GetVersion());
    const uint64_t size = v3 ? 8 : 4;
    if (m_uiFileSize < size)
        throw FExceptionEOF();
    uint8_t trailer[8];
    priSeek(m_uiFileSize - size);
    priRead(trailer, size);
    if (!v3)
        return LoadLE32(trailer);
    // The high word comes first, though each word is little-endian: the words 1 and 0x10 give the
    // offset 0x100000010.
    return uint64_t(LoadLE32(trailer)) << 32 | LoadLE32(trailer + 4);
}

void FBribImageReaderImpl::priReadDirectory(uint64_t offset)
{
    std::vector<uint64_t> path;
    // An explicit offset is read on every call and its sections are appended again; only the top
    // directory is remembered.
    if (offset != 0) {
        priReadDirectoryAt(offset, 0, path);
        return;
    }
    if (m_bDirectoryRead) {
        if (m_directoryError)
            std::rethrow_exception(m_directoryError);
        return;
    }
    // Set before the attempt, so a failed read is not repeated. Nested directories may already
    // have added sections by then, and rethrowing the stored exception keeps that partial list
    // from being taken for a complete one.
    m_bDirectoryRead = true;
    try {
        priReadDirectoryAt(priReadTrailer(), 0, path);
    } catch (...) {
        m_directoryError = std::current_exception();
        throw;
    }
}

void FBribImageReaderImpl::priReadDirectoryAt(uint64_t offset, int depth, std::vector<uint64_t>& path)
{
    // The top directory has depth 0, so with a limit of 32 there can be 33 levels.
    if (depth > kMaxBribDirectoryDepth)
        throw FExceptionBribReader("Directory sections are nested too deeply.");
    // The path holds only the directories between the top and this one. Two siblings may point to
    // the same directory, which is then read twice; the total entry limit bounds such repeats.
    if (std::find(path.begin(), path.end(), offset) != path.end())
        throw FExceptionBribReader("A directory section leads back to itself.");

    uint8_t head[kDirectoryHeadV3];
    priSeek(offset);
    priRead(head, 8);
    priSeek(offset);
    if (LoadLE32(head) != kBribDirectoryMagic)
        throw FExceptionBribReader("Expected a directory section but got something else.");
    // The section's own version word picks the layout, independently of the file header's version.
    const uint32_t version = LoadLE32(head + 4);
    if (!BribIsKnownVersion(version))
        throw FExceptionBribIncompatible("Directory section version");

    std::vector<BribSectionEntry> entries;
    if (BribIsVersion3(version)) {
        priRead(head, kDirectoryHeadV3);
        const uint32_t headSize = LoadLE32(head + 8);
        const uint32_t count = LoadLE32(head + 12);
        if (headSize < kDirectoryHeadV3)
            throw FExceptionBribReader("Directory head size is too small.");
        uint64_t position = offset + headSize;
        // Checked before reserving memory, using the smallest permitted entry: 110 bytes left
        // allow at most 5 entries of 20. The division avoids a product that could overflow.
        if (position > m_uiFileSize || count > (m_uiFileSize - position) / kDirectoryEntryV3)
            throw FExceptionBribReader("Directory entries run past the end of the file.");
        // The running total never exceeds the limit, so the subtraction cannot wrap.
        if (count > kMaxBribDirectoryEntries - m_uiEntriesRead)
            throw FExceptionBribReader("Too many directory entries.");
        m_uiEntriesRead += count;
        entries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t raw[kDirectoryEntryV3];
            priSeek(position);
            priRead(raw, sizeof raw);
            // This word is the distance to the next entry. A larger entry is accepted and its
            // additional bytes are skipped, which is why each entry needs its own seek.
            const uint32_t entrySize = LoadLE32(raw);
            if (entrySize < kDirectoryEntryV3)
                throw FExceptionBribReader("Directory entry size is too small.");
            entries.push_back({entrySize, uint64_t(LoadLE32(raw + 4)) << 32 | LoadLE32(raw + 8),
                               LoadLE32(raw + 12), LoadLE32(raw + 16)});
            position += entrySize;
        }
    } else {
        priRead(head, kDirectoryHeadV2);
        const uint32_t count = LoadLE32(head + 8);
        const uint64_t position = offset + kDirectoryHeadV2;
        if (position > m_uiFileSize || count > (m_uiFileSize - position) / kDirectoryEntryV2)
            throw FExceptionBribReader("Directory entries run past the end of the file.");
        if (count > kMaxBribDirectoryEntries - m_uiEntriesRead)
            throw FExceptionBribReader("Too many directory entries.");
        m_uiEntriesRead += count;
        // Version-2 entries have a fixed size and follow the head directly, so one read from the
        // current position fetches them all.
        std::vector<uint8_t> raw(size_t(count) * kDirectoryEntryV2);
        priRead(raw.data(), raw.size());
        entries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = raw.data() + size_t(i) * kDirectoryEntryV2;
            entries.push_back({kDirectoryEntryV2, LoadLE32(e), LoadLE32(e + 4), LoadLE32(e + 8)});
        }
    }

    path.push_back(offset);
    // Nested directories are walked before this directory's own sections are added, so their
    // sections come first in the list. That order determines what index n means in FindSection.
    for (const BribSectionEntry& entry : entries) {
        if (entry.m_uiType == kBribTypeDirectory)
            priReadDirectoryAt(entry.m_uiOffset, depth + 1, path);
    }
    path.pop_back();
    for (const BribSectionEntry& entry : entries) {
        if (entry.m_uiType != kBribTypeDirectory)
            m_sections.push_back(entry);
    }
}

const std::vector<BribSectionEntry>& FBribImageReaderImpl::GetSections()
{
    priReadDirectory(0);
    return m_sections;
}

// Returns a position in the full section list, not among sections of that type. The count n starts
// at 0; a negative or too large n ends in the exception.
int FBribImageReaderImpl::FindSection(uint32_t type, int n)
{
    priReadDirectory(0);
    int count = 0;
    for (size_t i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].m_uiType != type)
            continue;
        if (count == n)
            return int(i);
        ++count;
    }
    throw FExceptionIndexOutOfRange(
        FNarrowString("FBribImageReaderImpl::FindSection type %d index %d", int32_t(type), n).GetCString());
}

int FBribImageReaderImpl::priCountSections(uint32_t type)
{
    priReadDirectory(0);
    return int(std::count_if(m_sections.begin(), m_sections.end(),
                             [type](const BribSectionEntry& e) { return e.m_uiType == type; }));
}

int FBribImageReaderImpl::FindImageSection(int n)
{
    const int first = priCountSections(kBribTypeImage);
    if (n < first)
        return FindSection(kBribTypeImage, n);
    // With 3 sections of the first type and 2 of the second, image 4 becomes number 1 of the
    // second type, its last.
    return FindSection(kBribTypeImage2, n - first);
}

// Layout after the 24-byte head: a table of entries, then a pool of UTF-16 units that the entries
// point into.
void FBribImageReaderImpl::priReadPropertySection(uint64_t offset, FPropList* list)
{
    uint8_t head[kPropertyHead];
    priSeek(offset);
    priRead(head, sizeof head);
    if (LoadLE32(head) != kBribPropertyMagic)
        throw FExceptionBribReader("Expected a property section but got something else.");
    const uint32_t version = LoadLE32(head + 4);
    if (!BribIsVersion2Layout(version))
        throw FExceptionBribIncompatible("Property list section version");
    if (LoadLE32(head + 12) != 0)
        throw FExceptionBribReader("Property list character type not unicode.");
    if (LoadLE32(head + 16) != 0)
        throw FExceptionBribReader("Encrypted properties are not currently handled.");

    // This version stores a start, a name length and a value length in 12 bytes; the others store
    // two starts in 8 bytes and rely on terminating zeros.
    const bool lengths = version == kBribVersion10;
    // Held in 64 bits so that the products below cannot wrap, as a 32-bit count times 12 could.
    const uint64_t count = LoadLE32(head + 8);
    const uint64_t poolUnits = LoadLE32(head + 20);
    const uint64_t tableBytes = count * (lengths ? 12 : 8);
    const uint64_t available = m_uiFileSize - (offset + kPropertyHead);
    // The table is compared first; only when it fits is the remaining space computed for the pool,
    // at 2 bytes a unit.
    if (tableBytes > available || poolUnits * 2 > available - tableBytes)
        throw FExceptionBribReader("Property list runs past the end of the file.");

    std::vector<uint8_t> table(tableBytes);
    priRead(table.data(), table.size());
    std::vector<uint8_t> poolBytes(poolUnits * 2);
    priRead(poolBytes.data(), poolBytes.size());
    std::vector<char16_t> pool(poolUnits);
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] = char16_t(poolBytes[2 * i] | poolBytes[2 * i + 1] << 8);

    for (uint64_t i = 0; i < count; ++i) {
        size_t nameStart = 0, nameLength = 0, valueStart = 0, valueLength = 0;
        if (lengths) {
            const uint8_t* e = table.data() + i * 12;
            const uint64_t start = LoadLE32(e), nameUnits = LoadLE32(e + 4), valueUnits = LoadLE32(e + 8);
            // The value follows the name without a gap. In a pool of 10 units, start 4 with
            // lengths 3 and 3 just fits, the value starting at 7. The 64-bit sum cannot wrap.
            if (start + nameUnits + valueUnits > poolUnits)
                throw FExceptionBribReader("Property entry lies outside the string pool.");
            nameStart = size_t(start);
            nameLength = size_t(nameUnits);
            valueStart = nameStart + nameLength;
            valueLength = size_t(valueUnits);
        } else {
            const uint8_t* e = table.data() + i * 8;
            nameStart = LoadLE32(e);
            valueStart = LoadLE32(e + 4);
            // A start equal to the pool size is accepted and yields an empty string.
            if (nameStart > poolUnits || valueStart > poolUnits)
                throw FExceptionBribReader("Property entry lies outside the string pool.");
            nameLength = TerminatedLength(pool, nameStart);
            valueLength = TerminatedLength(pool, valueStart);
        }
        // Without a list the section is still read and every entry checked, so a null list serves
        // as a pure validity test.
        if (!list)
            continue;
        list->AddProp(MakeString(pool.data() + nameStart, nameLength),
                      MakeString(pool.data() + valueStart, valueLength));
    }
}

void FBribImageReaderImpl::priCheckSectionBounds(const BribSectionEntry& entry, uint32_t headSize,
                                                 uint32_t fixedSize)
{
    if (headSize < fixedSize || headSize > entry.m_uiLength)
        throw FExceptionBribReader("Section head size does not fit its section.");
    // Written as a subtraction so that offset plus length cannot overflow. Once both tests pass,
    // the payload size the callers compute cannot go below zero and their seek stays inside the
    // file.
    if (entry.m_uiOffset > m_uiFileSize || entry.m_uiLength > m_uiFileSize - entry.m_uiOffset)
        throw FExceptionBribReader("Section runs past the end of the file.");
}

void FBribImageReaderImpl::priReadCamfileHead(int index, BribCamfileHead& head, uint32_t& payloadSize)
{
    // A copy of the entry, not a reference into the list. An index outside the list, including a
    // negative one turned huge by the cast, makes at() throw std::out_of_range rather than one of
    // the FException types.
    const BribSectionEntry entry = GetSections().at(size_t(index));
    uint8_t raw[kCamfileHeadV3];
    priSeek(entry.m_uiOffset);
    priRead(raw, 8);
    priSeek(entry.m_uiOffset);
    if (LoadLE32(raw) != kBribCamfileMagic)
        throw FExceptionBribReader("Expected a cam file section but got something else.");
    const uint32_t version = LoadLE32(raw + 4);
    if (!BribIsKnownVersion(version))
        throw FExceptionBribIncompatible("Cam file section version");

    uint32_t fixedSize = kCamfileHeadV2;
    if (BribIsVersion3(version)) {
        fixedSize = kCamfileHeadV3;
        priRead(raw, kCamfileHeadV3);
        head = {LoadLE32(raw),
                version,
                LoadLE32(raw + 8),
                {LoadLE32(raw + 12), LoadLE32(raw + 16)},
                LoadLE32(raw + 20)};
    } else {
        priRead(raw, kCamfileHeadV2);
        // Version 2 stores neither head size nor reserved words, so they are filled in and callers
        // can treat both versions alike. The kind sits at byte 8 here and at byte 20 in version 3.
        head = {LoadLE32(raw), version, kCamfileHeadV2, {0, 0}, LoadLE32(raw + 8)};
    }
    priCheckSectionBounds(entry, head.m_uiHeadSize, fixedSize);
    // Skips by the stated head size, not the fixed one, so a longer version-3 head is stepped over
    // whole.
    priSeek(entry.m_uiOffset + head.m_uiHeadSize);
    payloadSize = entry.m_uiLength - head.m_uiHeadSize;
}

// Call it right after priReadCamfileHead, while the file stands at the payload. The payload size
// given there includes these 12 bytes.
uint32_t FBribImageReaderImpl::priReadEncryptedCamfileHead()
{
    uint8_t raw[kBribEncryptedHeadSize];
    priRead(raw, sizeof raw);
    if (LoadLE32(raw) != kBribEncryptedCamfileMagic)
        throw FExceptionBribReader("Expected an encrypted CAMb section but got something else.");
    // Only the upper half of the version word must match: 0x00010005 is accepted, 0x00020000 is
    // not.
    if ((LoadLE32(raw + 4) >> 16) != 1)
        throw FExceptionBribIncompatible("Encrypted CAMb file section version");
    return LoadLE32(raw + 8);
}

void FBribImageReaderImpl::priReadImageHead(int index, BribImageHead& head, uint32_t& payloadSize)
{
    const BribSectionEntry entry = GetSections().at(size_t(index));
    uint8_t raw[kImageHeadV3];
    priSeek(entry.m_uiOffset);
    priRead(raw, 8);
    priSeek(entry.m_uiOffset);
    if (LoadLE32(raw) != kBribImageMagic)
        throw FExceptionBribReader("Expected an image section but got something else.");
    const uint32_t version = LoadLE32(raw + 4);
    if (!BribIsKnownVersion(version))
        throw FExceptionBribIncompatible("Image section version");

    // Version 3 inserts its head size at byte 8, moving each later field 4 bytes on, and ends with
    // a reserved word. The version-2 branch supplies 28 and 0 for these.
    uint32_t fixedSize = kImageHeadV2;
    if (BribIsVersion3(version)) {
        fixedSize = kImageHeadV3;
        priRead(raw, kImageHeadV3);
        head = {LoadLE32(raw),           version,
                LoadLE32(raw + 8),       int(LoadLE32(raw + 12)),
                int(LoadLE32(raw + 16)), int(LoadLE32(raw + 20)),
                int(LoadLE32(raw + 24)), int(LoadLE32(raw + 28)),
                LoadLE32(raw + 32)};
    } else {
        priRead(raw, kImageHeadV2);
        head = {LoadLE32(raw),
                version,
                kImageHeadV2,
                int(LoadLE32(raw + 8)),
                int(LoadLE32(raw + 12)),
                int(LoadLE32(raw + 16)),
                int(LoadLE32(raw + 20)),
                int(LoadLE32(raw + 24)),
                0};
    }
    priCheckSectionBounds(entry, head.m_uiHeadSize, fixedSize);
    priSeek(entry.m_uiOffset + head.m_uiHeadSize);
    payloadSize = entry.m_uiLength - head.m_uiHeadSize;
}

int FBribImageReaderImpl::priGetPixmapType(int pixelFormat)
{
    switch (pixelFormat) {
    case 0:
    case 2:
    case 4:
    case 12:
    case 13:
    case 14:
    case 16:
    case 20:
    case 21:
    case 22:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
        return FPixmap::PIXEL_48_RGB;
    case 1:
        return FPixmap::PIXEL_30_RGB;
    case 3:
    case 11:
    case 18:
        return FPixmap::PIXEL_24_RGB;
    case 5:
    case 6:
    case 29:
    case 30:
        return FPixmap::PIXEL_48S_RGB;
    case 8:
    case 9:
    case 17:
        return FPixmap::PIXEL_16_MONO;
    // Formats without a pixmap type, such as 7, 10, 15, 19, 23 or anything above 30, give 0, which
    // callers must test for.
    default:
        return 0;
    }
}

// Some formats deliver more pixels than the head states. For 1000 columns by 600 rows, format 14
// gives 2000 by 1200 and format 20 gives 1000 by 1200; formats not listed keep the head's size.
void FBribImageReaderImpl::priGetDeliveredDimensions(int pixelFormat, int cols, int rows, int dims[2])
{
    dims[0] = cols;
    dims[1] = rows;
    switch (pixelFormat) {
    case 14:
    case 16:
    case 17:
    case 25:
        dims[0] = 2 * cols;
        dims[1] = 2 * rows;
        return;
    case 20:
    case 22:
        dims[1] = 2 * rows;
        return;
    default:
        return;
    }
}
