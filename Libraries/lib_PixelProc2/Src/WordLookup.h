#pragma once

// Eight 16-bit table entries at once, for the wide paths of the output and colour kernels.

#include <cstdint>
#include <immintrin.h>

// The entries of `table` at eight 32-bit indices, masked by `mask` and sign-extended to
// 32 bits. Plain loads: on the machines measured they beat the gather instruction. The
// masked indices are not negative, so they leave the vector two per 64-bit lane and the
// entries come back as words packed in scalar registers.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LookupWords8(const int16_t* table, int32_t mask,
                                                                        __m256i index)
{
    const __m256i at = _mm256_and_si256(index, _mm256_set1_epi32(mask));
    const __m128i low = _mm256_castsi256_si128(at);
    const __m128i high = _mm256_extracti128_si256(at, 1);
    const auto four = [table](uint64_t a, uint64_t b) {
        return uint64_t(uint16_t(table[uint32_t(a)])) | uint64_t(uint16_t(table[a >> 32])) << 16 |
               uint64_t(uint16_t(table[uint32_t(b)])) << 32 | uint64_t(uint16_t(table[b >> 32])) << 48;
    };
    const uint64_t first = four(uint64_t(_mm_cvtsi128_si64(low)), uint64_t(_mm_extract_epi64(low, 1)));
    const uint64_t last = four(uint64_t(_mm_cvtsi128_si64(high)), uint64_t(_mm_extract_epi64(high, 1)));
    return _mm256_cvtepi16_epi32(_mm_set_epi64x(int64_t(last), int64_t(first)));
}
