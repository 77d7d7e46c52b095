#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FLargePageAllocator.h"

// Items logged row by row by bands that run at once. Each band logs its rows one after
// another into a region of one block from the page store, and past that room into a vector
// of its own; a row's items are found again through the slice of its band's log it took.
// The block's pages are faulted in only where a band writes: most of it is never used.
template <class T>
class FBandedRowLog
{
public:
    // Each band's region has room for `rowItems / share` items for each of its rows.
    FBandedRowLog(int rows, int bands, size_t rowItems, size_t share)
        : m_bands(static_cast<size_t>(std::max(bands, 1))), m_rows(static_cast<size_t>(std::max(rows, 0)))
    {
        const size_t bandRows = (m_rows.size() + m_bands.size() - 1) / m_bands.size() + 1;
        const size_t room = bandRows * rowItems / share;
        void* block = room > 0 && room <= SIZE_MAX / sizeof(T) / m_bands.size()
                          ? AllocLargePageBlock(room * m_bands.size() * sizeof(T))
                          : nullptr;
        m_pBlock = static_cast<T*>(block);
        for (size_t b = 0; m_pBlock != nullptr && b < m_bands.size(); ++b) {
            m_bands[b].region = m_pBlock + b * room;
            m_bands[b].room = room;
        }
    }
    ~FBandedRowLog() { FreeLargePageBlock(m_pBlock); }
    FBandedRowLog(const FBandedRowLog&) = delete;
    FBandedRowLog& operator=(const FBandedRowLog&) = delete;

    // Logs row y: fill(add) calls add(item) for each of its items. Only `band` logs row y,
    // once; bands may log at the same time.
    template <class Fill>
    void LogRow(int band, int y, Fill&& fill)
    {
        Band& log = m_bands[static_cast<size_t>(band)];
        Slice& slice = m_rows[static_cast<size_t>(y)];
        slice.band = band;
        slice.begin = log.count;
        fill([&log](const T& item) { log.Add(item); });
        slice.end = log.count;
    }

    // Calls f(item) for each item of row y, in the order logged.
    template <class F>
    void ForEachOfRow(int y, F&& f) const
    {
        const Slice& slice = m_rows[static_cast<size_t>(y)];
        if (slice.band < 0)
            return;
        const Band& log = m_bands[static_cast<size_t>(slice.band)];
        for (size_t k = slice.begin; k < slice.end; ++k)
            f(log.At(k));
    }

private:
    struct Band {
        T* region = nullptr;
        size_t room = 0;
        size_t count = 0;
        std::vector<T> overflow;

        void Add(const T& item)
        {
            if (count < room)
                region[count] = item;
            else
                overflow.push_back(item);
            ++count;
        }
        const T& At(size_t k) const { return k < room ? region[k] : overflow[k - room]; }
    };
    struct Slice {
        int band = -1;
        size_t begin = 0;
        size_t end = 0;
    };
    T* m_pBlock = nullptr;
    std::vector<Band> m_bands;
    std::vector<Slice> m_rows;
};

// The samples of an image's rows that a banded sweep changed, with their values before:
// what a band keeps so that its rows can be swept again from their originals. A band's
// region has room for an eighth of its samples (a photograph's sweeps change a few
// hundredths). A vector per row, grown piece by piece, left the heap faulting in tens of
// MB page by page on a first large image.
class FRowUndoLog
{
public:
    FRowUndoLog(int rows, int bands, size_t rowSamples) : m_log(rows, bands, rowSamples, 8) {}

    // Logs the samples of row y where `now` differs from `before`. Only `band` logs row y,
    // once; bands may log at the same time. A photograph's rows differ in a few samples
    // spread over the whole row, so eight are compared at once and only those that
    // differ are visited: a sample at a time cost the banded sweeps as much as the sweep.
    void Append(int band, int y, const int16_t* now, const int16_t* before, size_t samples)
    {
        m_log.LogRow(band, y, [&](auto&& add) {
            size_t at = 0;
#if defined(__SSE2__)
            auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            auto eight = [&](size_t from) {
                // Two mask bits a sample; the low one of each pair marks it.
                unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(
                                      _mm_cmpeq_epi16(load(now + from), load(before + from)))) &
                                  0x5555u;
                while (differ != 0) {
                    const size_t i = from + static_cast<size_t>(__builtin_ctz(differ)) / 2;
                    add({static_cast<uint32_t>(i), before[i]});
                    differ &= differ - 1;
                }
            };
            // Runs of 32 equal samples, nearly all of a row, are passed over at once: testing
            // each eight on its own cost as much as the sweep that changed them.
            for (; at + 32 <= samples; at += 32) {
                __m128i any = _mm_setzero_si128();
                for (size_t k = 0; k < 32; k += 8)
                    any = _mm_or_si128(any, _mm_xor_si128(load(now + at + k), load(before + at + k)));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF)
                    continue;
                for (size_t k = 0; k < 32; k += 8)
                    eight(at + k);
            }
            for (; at + 8 <= samples; at += 8)
                eight(at);
#endif
            for (; at < samples; ++at)
                if (now[at] != before[at])
                    add({static_cast<uint32_t>(at), before[at]});
        });
    }

    // Puts row y back as it was before its logged changes.
    void Undo(int y, int16_t* row) const
    {
        m_log.ForEachOfRow(y, [row](const Entry& entry) { row[entry.index] = entry.value; });
    }

private:
    struct Entry {
        uint32_t index;
        int16_t value;
    };
    FBandedRowLog<Entry> m_log;
};
