#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FLargePageAllocator.h"

// The samples of an image's rows that a banded sweep changed, with their values before:
// what a band keeps so that its rows can be swept again from their originals. Each band
// logs its rows one after another into a region of one block from the page store, room
// for an eighth of its samples (a photograph's sweeps change a few hundredths), and past
// that into a vector of its own. A vector per row, grown piece by piece, left the heap
// faulting in tens of MB page by page on a first large image.
class FRowUndoLog
{
public:
    FRowUndoLog(int rows, int bands, size_t rowSamples)
        : m_bands(static_cast<size_t>(std::max(bands, 1))), m_rows(static_cast<size_t>(std::max(rows, 0)))
    {
        const size_t bandRows = (m_rows.size() + m_bands.size() - 1) / m_bands.size() + 1;
        const size_t room = bandRows * rowSamples / 8;
        // Its pages are faulted in only where a band writes: most of it is never used.
        void* block = room > 0 && room <= SIZE_MAX / sizeof(Entry) / m_bands.size()
                          ? AllocLargePageBlock(room * m_bands.size() * sizeof(Entry))
                          : nullptr;
        m_pBlock = static_cast<Entry*>(block);
        for (size_t b = 0; m_pBlock != nullptr && b < m_bands.size(); ++b) {
            m_bands[b].region = m_pBlock + b * room;
            m_bands[b].room = room;
        }
    }
    ~FRowUndoLog() { FreeLargePageBlock(m_pBlock); }
    FRowUndoLog(const FRowUndoLog&) = delete;
    FRowUndoLog& operator=(const FRowUndoLog&) = delete;

    // Logs the samples of row y where `now` differs from `before`. Only `band` logs row y,
    // once; bands may log at the same time. A photograph's rows differ in a few samples
    // spread over the whole row, so eight are compared at once and only those that
    // differ are visited: a sample at a time cost the banded sweeps as much as the sweep.
    void Append(int band, int y, const int16_t* now, const int16_t* before, size_t samples)
    {
        Band& log = m_bands[static_cast<size_t>(band)];
        Slice& slice = m_rows[static_cast<size_t>(y)];
        slice.band = band;
        slice.begin = log.count;
        size_t at = 0;
#if defined(__SSE2__)
        for (; at + 8 <= samples; at += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + at));
            // Two mask bits a sample; the low one of each pair marks it.
            unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, b))) & 0x5555u;
            while (differ != 0) {
                const size_t i = at + static_cast<size_t>(__builtin_ctz(differ)) / 2;
                log.Add({static_cast<uint32_t>(i), before[i]});
                differ &= differ - 1;
            }
        }
#endif
        for (; at < samples; ++at)
            if (now[at] != before[at])
                log.Add({static_cast<uint32_t>(at), before[at]});
        slice.end = log.count;
    }

    // Puts row y back as it was before its logged changes.
    void Undo(int y, int16_t* row) const
    {
        const Slice& slice = m_rows[static_cast<size_t>(y)];
        if (slice.band < 0)
            return;
        const Band& log = m_bands[static_cast<size_t>(slice.band)];
        for (size_t k = slice.begin; k < slice.end; ++k) {
            const Entry& entry = log.At(k);
            row[entry.index] = entry.value;
        }
    }

private:
    struct Entry {
        uint32_t index;
        int16_t value;
    };
    struct Band {
        Entry* region = nullptr;
        size_t room = 0;
        size_t count = 0;
        std::vector<Entry> overflow;

        void Add(const Entry& entry)
        {
            if (count < room)
                region[count] = entry;
            else
                overflow.push_back(entry);
            ++count;
        }
        const Entry& At(size_t k) const { return k < room ? region[k] : overflow[k - room]; }
    };
    struct Slice {
        int band = -1;
        size_t begin = 0;
        size_t end = 0;
    };
    Entry* m_pBlock = nullptr;
    std::vector<Band> m_bands;
    std::vector<Slice> m_rows;
};
