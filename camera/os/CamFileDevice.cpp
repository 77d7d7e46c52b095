/*
 * Carries camera transport reads and writes to positions in an ordinary file. Each transfer turns
 * its space and offset into a position through kSpaces, grows the file with blanks where needed,
 * seeks there and then reads or writes. Open hands out the FILE pointer as the handle, which stays
 * valid until Close; the transport object holds no state of its own, so one instance is shared.
 */
#include "CamFileDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace
{

// The top four bits are dropped before the limit check, so 0xF0000010 counts as offset 0x10.
constexpr uint32_t kOffsetMask = 0x0FFFFFFF;
constexpr size_t kFillPiece = 1024;

struct SpaceMap {
    uint32_t m_space;
    uint32_t m_limit; // offsets below this map
    uint64_t m_base;
};

// The ranges must not overlap, or a write to one space would change another. Space 0x1007 at
// offset 0x10 lands at 0x1001000 + 0x10 = 0x1001010.
constexpr SpaceMap kSpaces[] = {
    {0x0006, 0x400, 0x0},       {0x1000, 0x400, 0x400},       {0x1001, 0x1000000, 0x800},
    {0x1006, 0x400, 0x1000800}, {0x1007, 0x400, 0x1001000},   {0x1009, 0x10000, 0x1001400},
    {0x1FFF, 0x400, 0x1011400}, {0xFFFF, 0x20000, 0x1011800},
};

// Leaves the stream at the end of the file, which ExtendTo relies on to append.
uint64_t FileLength(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(file);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// Fills with spaces up to position, as a camera image is blank there.
bool ExtendTo(FILE* file, uint64_t position)
{
    uint64_t length = FileLength(file);
    if (length >= position)
        return true;
    char spaces[kFillPiece];
    std::memset(spaces, ' ', sizeof spaces);
    while (length < position) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kFillPiece, position - length));
        if (fwrite(spaces, 1, piece, file) != piece)
            return false;
        length += piece;
    }
    return true;
}

bool FileTransfer(FILE* file, uint32_t offset, uint32_t space, void* buffer, const void* data, uint32_t count)
{
    uint64_t position = 0;
    if (!file || !FileDevOffset(offset, space, position))
        return false;
    // A read extends to its end too, so that it never hands back unset bytes.
    ExtendTo(file, data ? position : position + count);
    // The seek is also what lets the stream change between writing and reading, which C requires
    // on a file open for both.
    if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0)
        return true;
    if (data)
        fwrite(data, 1, count, file);
    else {
        // The file was extended to the read's end: a short read leaves what it could not read.
        [[maybe_unused]] const size_t got = fread(buffer, 1, count, file);
    }
    fflush(file);
    return true;
}

class FileTransport : public CamTransportOps
{
public:
    void* Open(const std::string& path) override
    {
        // Tried read-only first because "w+b" empties a file that exists; one that can be read is
        // reopened with its contents kept.
        FILE* file = fopen(path.c_str(), "rb");
        if (file) {
            fclose(file);
            file = fopen(path.c_str(), "r+b");
        } else {
            file = fopen(path.c_str(), "w+b");
        }
        if (!file)
            return nullptr;
        if (!FileTransfer(file, kCamProbeOffset, kCamSpaceConfig, nullptr, kCamProbeBytes, 4)) {
            fclose(file);
            return nullptr;
        }
        return file;
    }
    void Close(void* handle) override
    {
        if (handle)
            fclose(static_cast<FILE*>(handle));
    }
    bool Read(void* handle, uint32_t offset, uint32_t space, void* buffer, uint32_t count) override
    {
        return FileTransfer(static_cast<FILE*>(handle), offset, space, buffer, nullptr, count);
    }
    bool Write(void* handle, uint32_t offset, uint32_t space, const void* data, uint32_t count) override
    {
        return FileTransfer(static_cast<FILE*>(handle), offset, space, nullptr, data, count);
    }
};

} // namespace

int FileDevCount()
{
    return 0;
}

bool FileDevNameAt(int, std::string&)
{
    return false;
}

bool FileDevOffset(uint32_t offset, uint32_t space, uint64_t& position)
{
    offset &= kOffsetMask;
    for (const SpaceMap& map : kSpaces) {
        if (map.m_space == space) {
            // An offset at the limit is already outside: space 0x0006 takes 0x3FF and refuses
            // 0x400.
            if (offset >= map.m_limit)
                return false;
            position = map.m_base + offset;
            return true;
        }
    }
    return false;
}

CamTransportOps& CamFileTransportOps()
{
    static FileTransport transport;
    return transport;
}
