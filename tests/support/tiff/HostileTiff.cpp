/*
 * Builds a TIFF in memory whose block offsets all point to one Deflate stream, so the file holds
 * that stream once however many blocks it declares. The parts follow in a fixed order: header,
 * bits per sample, offset table, byte count table, stream, directory. Positions are worked out
 * before the tables are written, and the header's directory offset is patched once the directory's
 * place is known.
 */
#include "HostileTiff.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace tifffixture
{

namespace
{

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Overwrites four bytes that must already exist, lowest byte first.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> Deflated(size_t bytes)
{
    const std::vector<uint8_t> plain(bytes, 128);
    // compressBound gives the largest possible result; compress2 then replaces size with the real
    // length, to which the buffer is cut.
    uLongf size = compressBound(uLong(plain.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, plain.data(), uLong(plain.size()), 9) != Z_OK)
        throw std::runtime_error("deflate failed");
    packed.resize(size);
    return packed;
}

struct Entry {
    uint16_t tag;
    uint16_t type; // 3 short, 4 long
    uint32_t count;
    uint32_t value; // the value, or the offset of the values
};

} // namespace

std::vector<uint8_t> SharedStreamTiff(const SharedStreamLayout& l)
{
    // With rowsPerStrip 0 the tile side must be set, since it becomes a divisor below.
    const bool tiled = l.rowsPerStrip == 0;
    const uint32_t blockRows = tiled ? l.tile : l.rowsPerStrip;
    const uint32_t blockCols = tiled ? l.tile : l.width;
    const uint32_t across = tiled ? (l.width + l.tile - 1) / l.tile : 1;
    // Rounds up so that a partial last row of blocks counts: 100 rows in strips of 64 give (100 +
    // 63) / 64 = 2.
    const uint32_t down = (l.height + blockRows - 1) / blockRows;
    const uint32_t blocks = across * down;
    // One full block at three bytes a pixel; the default layout gives 65536 * 64 * 3 = 12582912
    // bytes before packing.
    const std::vector<uint8_t> stream = Deflated(size_t(blockCols) * blockRows * 3);

    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const size_t bitsAt = out.size();
    for (int i = 0; i < 3; ++i)
        Put16(out, 8);
    const size_t offsetsAt = out.size();
    const size_t countsAt = offsetsAt + size_t(blocks) * 4;
    // With the default 1024 strips the offsets start at 14, the counts at 4110 and the stream at
    // 8206.
    const size_t streamAt = countsAt + size_t(blocks) * 4;
    for (uint32_t i = 0; i < blocks; ++i)
        Put32(out, uint32_t(streamAt));
    for (uint32_t i = 0; i < blocks; ++i)
        Put32(out, uint32_t(stream.size()));
    out.insert(out.end(), stream.begin(), stream.end());
    // TIFF wants the directory to begin at an even offset.
    if (out.size() % 2)
        out.push_back(0);

    // A single value sits in its entry itself.
    const uint32_t offsets = blocks == 1 ? uint32_t(streamAt) : uint32_t(offsetsAt);
    const uint32_t counts = blocks == 1 ? uint32_t(stream.size()) : uint32_t(countsAt);
    std::vector<Entry> entries = {
        {256, 4, 1, l.width}, {257, 4, 1, l.height}, {258, 3, 3, uint32_t(bitsAt)},
        {259, 3, 1, 8},       {262, 3, 1, 2},        {277, 3, 1, 3},
    };
    if (tiled) {
        entries.push_back({284, 3, 1, 1});
        entries.push_back({322, 4, 1, l.tile});
        entries.push_back({323, 4, 1, l.tile});
        entries.push_back({324, 4, blocks, offsets});
        entries.push_back({325, 4, blocks, counts});
    } else {
        // Entries must ascend by tag, so 273 goes to index 5, between 262 and 277.
        entries.insert(entries.begin() + 5, {273, 4, blocks, offsets});
        entries.push_back({278, 4, 1, l.rowsPerStrip});
        entries.push_back({279, 4, blocks, counts});
        entries.push_back({284, 3, 1, 1});
    }
    const size_t directory = out.size();
    Set32(out, 4, uint32_t(directory));
    Put16(out, uint32_t(entries.size()));
    for (const Entry& e : entries) {
        Put16(out, e.tag);
        Put16(out, e.type);
        Put32(out, e.count);
        // One value of a short sits in the entry's first two bytes.
        if (e.type == 3 && e.count == 1) {
            Put16(out, e.value);
            Put16(out, 0);
        } else {
            Put32(out, e.value);
        }
    }
    // A next-directory offset of zero ends the chain.
    Put32(out, 0);
    return out;
}

} // namespace tifffixture
