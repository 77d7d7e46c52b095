#include "ChromaBlur.h"
#include "CpuPaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include "FGlobalLUTsClass.h"
#include "FLargePageAllocator.h"
#include "InterleavedTriples.h"
#include "RunInRowBands.h"

namespace
{

// Offsets are strengths derived from camera data; 0 would divide by zero, and beyond this
// bound the 64-bit brightness products could overflow.
constexpr int64_t kMaxOffset = int64_t{1} << 20;

inline int64_t BoundedOffset(int64_t offset)
{
    return std::clamp<int64_t>(offset, 1, kMaxOffset);
}

inline int16_t Store16(int64_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

inline int16_t Saturate16(int64_t v)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

int32_t RoundedWeight(double v)
{
    return static_cast<int32_t>(std::trunc(256.0 * v + 0.5));
}

// exp(-1 / t) for the recursive filters; a time constant of 0 or less stops the smoothing.
double Decay(double numerator, double t)
{
    if (!(t > 0.0) || !std::isfinite(t))
        return 0.0;
    return std::exp(-numerator / t);
}

} // namespace

namespace
{

// ---- Brightness match and soft-limit pull of whole rows, two pixels per step ----
//
// For pixel i, with planar channels p (the pixel) and t (the target): sP = p0 + p1 + p2 + oP,
// sQ = t0 + t1 + t2 + oQ, f = sP * 65536 / sQ when sQ > oQ, else sP * (65536 / oQ), and
// 0 when sP < 0; q = (t * f + 32768) >> 16. Each channel's table index is
// clamp(q - p, -limit, limit) & mask. In doubles every step is exact for the callers'
// ranges (|p| <= 2^15, |t * f| < 2^53, oP <= 2^20): the quotient is below 2^37 over an
// integer divisor, so its rounding never crosses an integer, and the rest are sums and
// products of integers below 2^53 and scalings by powers of two.
struct PullRanges {
    int64_t oP;
    int64_t oQ;
    int32_t limit;
    int32_t mask;
};

// Pixels and targets in planes of 32-bit samples.
struct PlanarSource {
    const int32_t *p0, *p1, *p2;
    const int32_t *t0, *t1, *t2;

    static __m128d Load(const int32_t* a)
    {
        return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    }
    void Pair(size_t i, __m128d out[6]) const
    {
        out[0] = Load(p0 + i);
        out[1] = Load(p1 + i);
        out[2] = Load(p2 + i);
        out[3] = Load(t0 + i);
        out[4] = Load(t1 + i);
        out[5] = Load(t2 + i);
    }
    int64_t P(size_t i, int c) const { return (c == 0 ? p0 : c == 1 ? p1 : p2)[i]; }
    int64_t T(size_t i, int c) const { return (c == 0 ? t0 : c == 1 ? t1 : t2)[i]; }
};

// Pixels as interleaved 16-bit triples, targets as interleaved 16-bit states shifted down
// by 4.
struct TripleSource {
    const int16_t* p;
    const int16_t* state;

    // The R, G, B pairs of pixels i and i + 1, 32-bit, from their twelve bytes; `shift` is
    // 16 plus the samples' own shift.
    static void Pairs(const int16_t* triples, size_t i, int shift, __m128d out[3])
    {
        uint32_t tail;
        std::memcpy(&tail, triples + 3 * i + 4, sizeof(tail));
        const __m128i words =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(triples + 3 * i)),
                               _mm_cvtsi32_si128(static_cast<int32_t>(tail)));
        const __m128i count = _mm_cvtsi32_si128(shift);
        const __m128i lo = _mm_sra_epi32(_mm_unpacklo_epi16(words, words), count); // R0 G0 B0 R1
        const __m128i hi = _mm_sra_epi32(_mm_unpackhi_epi16(words, words), count); // G1 B1
        out[0] = _mm_cvtepi32_pd(_mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 3, 0)));
        out[1] = _mm_cvtepi32_pd(_mm_unpacklo_epi32(_mm_srli_si128(lo, 4), hi));
        out[2] = _mm_cvtepi32_pd(_mm_unpacklo_epi32(_mm_srli_si128(lo, 8), _mm_srli_si128(hi, 4)));
    }
    void Pair(size_t i, __m128d out[6]) const
    {
        Pairs(p, i, 16, out);
        Pairs(state, i, 20, out + 3);
    }
    int64_t P(size_t i, int c) const { return p[3 * i + c]; }
    int64_t T(size_t i, int c) const { return state[3 * i + c] >> 4; }
};

// Pixels as interleaved 16-bit triples, targets as interleaved 32-bit sums.
struct TripleBoxSource {
    const int16_t* p;
    const int32_t* box;

    void Pair(size_t i, __m128d out[6]) const
    {
        TripleSource::Pairs(p, i, 16, out);
        const int32_t* b = box + 3 * i;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));     // R0 G0 B0 R1
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 4)); // G1 B1
        out[3] = _mm_cvtepi32_pd(_mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 3, 0)));
        out[4] = _mm_cvtepi32_pd(_mm_unpacklo_epi32(_mm_srli_si128(lo, 4), hi));
        out[5] = _mm_cvtepi32_pd(_mm_unpacklo_epi32(_mm_srli_si128(lo, 8), _mm_srli_si128(hi, 4)));
    }
    int64_t P(size_t i, int c) const { return p[3 * i + c]; }
    int64_t T(size_t i, int c) const { return box[3 * i + c]; }
};

// Lifted above 0, truncation is the floor; the lift is a power of two above the mask, so
// the masked index does not see it. Tables too large for that take exact integer steps.
constexpr int32_t kLift = int32_t(1) << 20;

bool Lifted(const PullRanges& r)
{
    return r.mask >= 0 && r.mask < kLift && r.limit < kLift;
}

size_t ApplyPullWide(int16_t* row, size_t n, const FColorLUT& table, int shift,
                     const int32_t* const index[3]);
int64_t FiveTapsWide(const int16_t* input, int16_t* newest, int64_t i, int64_t end);
size_t FourRowSumsWide(const int16_t* const rows[4], size_t samples, int32_t* sums);
size_t SmoothBlocksUpWide(const int32_t* capped, const int16_t* below, int16_t* out, size_t from, size_t to,
                          int32_t a, int32_t b);
int64_t ThreeTapsWide(const int16_t* input, int16_t* newest, int64_t i, int64_t end);
size_t BlurPullWide(int16_t* row, const int16_t* smoothed, int16_t* state, size_t n, int32_t yv, int32_t zv,
                    const PullRanges& r, const FColorLUT& table, int shift);
void SmoothBlockRowsWide(const int16_t* const blockRows[8], int32_t u, int16_t* const out[8], int count,
                         int columns, int16_t* scratch);
size_t SpatialPullWide(int16_t* row, int16_t* const ring[5], size_t n, const PullRanges& r,
                       const FColorLUT& table, int shift);
size_t BlurPullWide512(int16_t* row, const int16_t* smoothed, int16_t* state, size_t n, int32_t yv,
                       int32_t zv, const PullRanges& r, const FColorLUT& table, int shift);
size_t SpatialPullWide512(int16_t* row, int16_t* const ring[5], size_t n, const PullRanges& r,
                          const FColorLUT& table, int shift);
size_t BinomialPullWide(int16_t* const ring[3], int16_t* output, size_t n, int32_t limit, int32_t mask,
                        const FColorLUT& table, int shift);

// Each pixel moved by its channels' table entries at `index`, less their mean.
void ApplyPull(int16_t* row, size_t n, const FColorLUT& table, uint32_t sumShift,
               const int32_t* const index[3])
{
    const int16_t* const lutR = table.m_pRedData;
    const int16_t* const lutG = table.m_pGreenData;
    const int16_t* const lutB = table.m_pBlueData;
    const int32_t* const i0 = index[0];
    const int32_t* const i1 = index[1];
    const int32_t* const i2 = index[2];
    const int shift = sumShift & 31;
    for (size_t x = HasAvx2Fma() ? ApplyPullWide(row, n, table, shift, index) : 0; x < n; ++x) {
        const int32_t d0 = lutR[i0[x]];
        const int32_t d1 = lutG[i1[x]];
        const int32_t d2 = lutB[i2[x]];
        const int32_t t = (d0 + d1 + d2) >> shift;
        int16_t* px = row + 3 * x;
        px[0] = static_cast<int16_t>(static_cast<uint16_t>(px[0] + d0 - t));
        px[1] = static_cast<int16_t>(static_cast<uint16_t>(px[1] + d1 - t));
        px[2] = static_cast<int16_t>(static_cast<uint16_t>(px[2] + d2 - t));
    }
}

// Clang ignores GCC's target pragma; it takes the target per function instead.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
// The vector loop of PullIndices four pixels at a time in AVX2 registers, for tables that
// take the lifted path: the same operations on every pixel, so the same indices. Returns
// the pixels done.
template <class Source>
size_t PullIndicesWide(const Source& source, size_t n, const PullRanges& r, int32_t* const out[3])
{
    const __m256d oP = _mm256_set1_pd(static_cast<double>(r.oP));
    const __m256d oQ = _mm256_set1_pd(static_cast<double>(r.oQ));
    const __m256d flat = _mm256_set1_pd(static_cast<double>(65536 / r.oQ));
    const __m256d scale = _mm256_set1_pd(65536.0);
    const __m256d unscale = _mm256_set1_pd(1.0 / 65536.0);
    const __m256d half = _mm256_set1_pd(32768.0);
    const __m256d big = _mm256_set1_pd(4503599627370496.0); // 2^52
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d lo = _mm256_set1_pd(-static_cast<double>(r.limit));
    const __m256d hi = _mm256_set1_pd(static_cast<double>(r.limit));
    const __m128i mask = _mm_set1_epi32(r.mask);
    const __m256d lift = _mm256_set1_pd(double(int32_t(1) << 20));
    auto channel = [&](__m256d t, __m256d p, __m256d f) {
        const __m256d q = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(t, f), half), unscale);
        const __m256d d = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(q, p), lo), hi);
        return _mm_and_si128(_mm256_cvttpd_epi32(_mm256_add_pd(d, lift)), mask);
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d p0, p1, p2, t0, t1, t2;
        if constexpr (std::is_same_v<Source, PlanarSource>) {
            auto load = [i](const int32_t* a) {
                return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
            };
            p0 = load(source.p0);
            p1 = load(source.p1);
            p2 = load(source.p2);
            t0 = load(source.t0);
            t1 = load(source.t1);
            t2 = load(source.t2);
        } else {
            __m128d a[6], b[6];
            source.Pair(i, a);
            source.Pair(i + 2, b);
            // Written out: a loop here keeps the six vectors in memory.
            p0 = _mm256_set_m128d(b[0], a[0]);
            p1 = _mm256_set_m128d(b[1], a[1]);
            p2 = _mm256_set_m128d(b[2], a[2]);
            t0 = _mm256_set_m128d(b[3], a[3]);
            t1 = _mm256_set_m128d(b[4], a[4]);
            t2 = _mm256_set_m128d(b[5], a[5]);
        }
        const __m256d sP = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(p0, p1), p2), oP);
        const __m256d sQ = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(t0, t1), t2), oQ);
        const __m256d quotient = _mm256_div_pd(_mm256_mul_pd(sP, scale), _mm256_max_pd(sQ, one));
        const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(quotient, big), big);
        const __m256d down =
            _mm256_sub_pd(rounded, _mm256_and_pd(_mm256_cmp_pd(rounded, quotient, _CMP_GT_OQ), one));
        const __m256d steep = _mm256_cmp_pd(sQ, oQ, _CMP_GT_OQ);
        __m256d f = _mm256_blendv_pd(_mm256_mul_pd(sP, flat), down, steep);
        f = _mm256_and_pd(f, _mm256_cmp_pd(sP, zero, _CMP_GE_OQ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[0] + i), channel(t0, p0, f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[1] + i), channel(t1, p1, f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2] + i), channel(t2, p2, f));
    }
    return i;
}

// ApplyPull eight pixels at a time, the same sums in 32-bit lanes, with each channel's
// indices kStep apart; returns the pixels done.
template <size_t kStep>
size_t ApplyPullWideFor(int16_t* row, size_t n, const FColorLUT& table, int shift,
                        const int32_t* const index[3])
{
    const int16_t* const lut[3] = {table.m_pRedData, table.m_pGreenData, table.m_pBlueData};
    const int32_t* const at[3] = {index[0], index[1], index[2]};
    const __m128i count = _mm_cvtsi32_si128(shift);
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        alignas(32) int32_t d[3][8];
        alignas(32) int32_t px[3][8];
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 8; ++j)
                d[c][j] = lut[c][at[c][(x + j) * kStep]];
        int16_t* p = row + 3 * x;
        triples::Split8(p, px[0], px[1], px[2]);
        __m256i dv[3], pv[3];
        for (int c = 0; c < 3; ++c) {
            dv[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(d[c]));
            pv[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px[c]));
        }
        const __m256i t = _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(dv[0], dv[1]), dv[2]), count);
        for (int c = 0; c < 3; ++c)
            _mm256_store_si256(reinterpret_cast<__m256i*>(px[c]),
                               _mm256_sub_epi32(_mm256_add_epi32(pv[c], dv[c]), t));
        triples::Join8(p, px[0], px[1], px[2]);
    }
    return x;
}

size_t ApplyPullWide(int16_t* row, size_t n, const FColorLUT& table, int shift, const int32_t* const index[3])
{
    return ApplyPullWideFor<1>(row, n, table, shift, index);
}

// Sixteen 16-bit samples at p, sign-extended into two vectors of eight.
inline void Widen16(const int16_t* p, __m256i& lo, __m256i& hi)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
    hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
}

// Eight-lane halves packed back to sixteen saturated samples in order.
inline void StoreSaturated16(int16_t* p, __m256i lo, __m256i hi)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8));
}

// Each sample's sum over N rows for samples [0, samples), sixteen at a time; returns where
// it stopped.
template <int N>
size_t RowSumsWide(const int16_t* const rows[N], size_t samples, int32_t* sums)
{
    size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int r = 0; r < N; ++r) {
            __m256i a, b;
            Widen16(rows[r] + i, a, b);
            lo = _mm256_add_epi32(lo, a);
            hi = _mm256_add_epi32(hi, b);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 8), hi);
    }
    return i;
}

size_t FourRowSumsWide(const int16_t* const rows[4], size_t samples, int32_t* sums)
{
    return RowSumsWide<4>(rows, samples, sums);
}

// One block row of the bottom-up smoothing over [from, to), eight samples at a time in
// 32 bits: capped sums of at most sixteen 16-bit samples times a weight of at most 256,
// plus a 16-bit block times another, stay far inside them. `below` is null on the last
// row. Returns where it stopped.
size_t SmoothBlocksUpWide(const int32_t* capped, const int16_t* below, int16_t* out, size_t from, size_t to,
                          int32_t a, int32_t b)
{
    const __m256i wa = _mm256_set1_epi32(a), wb = _mm256_set1_epi32(b);
    size_t i = from;
    for (; i + 8 <= to; i += 8) {
        __m256i v = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(capped + i)), wa);
        if (below != nullptr)
            v = _mm256_add_epi32(v, _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(
                                                           reinterpret_cast<const __m128i*>(below + i))),
                                                       wb));
        v = _mm256_srai_epi32(v, 8);
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
    return i;
}

// The spatial filter's five-tap sums for samples [i, end), sixteen at a time; returns where
// it stopped.
int64_t FiveTapsWide(const int16_t* input, int16_t* newest, int64_t i, int64_t end)
{
    const __m256i two = _mm256_set1_epi32(2);
    for (; i + 16 <= end; i += 16) {
        __m256i lo = two, hi = two;
        for (int k = -6; k <= 6; k += 3) {
            __m256i a, b;
            Widen16(input + i + k, a, b);
            lo = _mm256_add_epi32(lo, a);
            hi = _mm256_add_epi32(hi, b);
        }
        StoreSaturated16(newest + i, _mm256_srai_epi32(lo, 2), _mm256_srai_epi32(hi, 2));
    }
    return i;
}

// The binomial filter's three-tap sums for samples [i, end), sixteen at a time; returns
// where it stopped.
int64_t ThreeTapsWide(const int16_t* input, int16_t* newest, int64_t i, int64_t end)
{
    const __m256i two = _mm256_set1_epi32(2);
    for (; i + 16 <= end; i += 16) {
        __m256i l[2], m[2], r[2];
        Widen16(input + i - 3, l[0], l[1]);
        Widen16(input + i, m[0], m[1]);
        Widen16(input + i + 3, r[0], r[1]);
        __m256i half[2];
        for (int h = 0; h < 2; ++h)
            half[h] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(l[h], r[h]),
                                                         _mm256_add_epi32(_mm256_add_epi32(m[h], m[h]), two)),
                                        2);
        StoreSaturated16(newest + i, half[0], half[1]);
    }
    return i;
}

// ---- Fused pulls: a row's targets, table indices and pull in registers, eight pixels at a time ----

// 24 samples from p, sign-extended, eight to a vector.
inline void Load24(const int16_t* p, __m256i out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * k)));
}

// Each lane's low 16 bits, sign-extended: the pack then saturates nothing.
inline __m256i Wrap16(__m256i x)
{
    return _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16);
}

// 24 samples within 16 bits stored in order.
inline void Store24(int16_t* p, const __m256i v[3])
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(v[0], v[1]), 0xD8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16),
                     _mm_packs_epi32(_mm256_castsi256_si128(v[2]), _mm256_extracti128_si256(v[2], 1)));
}

// 24 samples wrapped to 16 bits and stored in order.
inline void StoreWrapped24(int16_t* p, const __m256i v[3])
{
    const __m256i w[3] = {Wrap16(v[0]), Wrap16(v[1]), Wrap16(v[2])};
    Store24(p, w);
}

// Eight interleaved triples in three vectors split into R, G and B lanes: each channel's
// lanes lie apart in the three vectors, so two blends gather them and one permute orders
// them.
inline void SplitLanes(const __m256i in[3], __m256i out[3])
{
    const __m256i a = in[0], b = in[1], c = in[2];
    out[0] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), c, 0x24),
                                         _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    out[1] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), c, 0x49),
                                         _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    out[2] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), c, 0x92),
                                         _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// The inverse of SplitLanes.
inline void JoinLanes(const __m256i in[3], __m256i out[3])
{
    const __m256i r = _mm256_permutevar8x32_epi32(in[0], _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256i g = _mm256_permutevar8x32_epi32(in[1], _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
    const __m256i b = _mm256_permutevar8x32_epi32(in[2], _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    out[0] = _mm256_blend_epi32(_mm256_blend_epi32(r, g, 0x92), b, 0x24);
    out[1] = _mm256_blend_epi32(_mm256_blend_epi32(r, g, 0x24), b, 0x49);
    out[2] = _mm256_blend_epi32(_mm256_blend_epi32(r, g, 0x49), b, 0x92);
}

// Table entries at the eight indices at `at`, lane j reading table t[j % 3], inserted one by
// one: a gather is slower here, and its 32-bit reads could pass a table's end. The indices
// come from memory, one load each, where taking a lane out of a vector takes two steps.
inline __m256i Entries8(const int16_t* t0, const int16_t* t1, const int16_t* t2, const uint32_t* at)
{
    __m128i v = _mm_cvtsi32_si128(static_cast<uint16_t>(t0[at[0]]));
    v = _mm_insert_epi16(v, t1[at[1]], 1);
    v = _mm_insert_epi16(v, t2[at[2]], 2);
    v = _mm_insert_epi16(v, t0[at[3]], 3);
    v = _mm_insert_epi16(v, t1[at[4]], 4);
    v = _mm_insert_epi16(v, t2[at[5]], 5);
    v = _mm_insert_epi16(v, t0[at[6]], 6);
    v = _mm_insert_epi16(v, t1[at[7]], 7);
    return _mm256_cvtepi16_epi32(v);
}

// Pixels and table indices are kept for runs of up to kRun pixels, eight at a time: the
// R, G and B lanes of pixels x ... x + 7 of a run at 24x, 24x + 8 and 24x + 16.
constexpr size_t kRun = 64;

struct WideRun {
    alignas(32) int32_t pixels[3 * kRun];
    alignas(32) uint32_t index[3 * kRun];
};

// The pull of a run of pixels from `row` by their table entries, less their mean: the steps
// of ApplyPull.
inline void ApplyRun(int16_t* row, size_t run, const WideRun& kept, const FColorLUT& table, int shift)
{
    const int16_t* const lut[3] = {table.m_pRedData, table.m_pGreenData, table.m_pBlueData};
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (size_t g = 0; g < 3 * run; g += 24) {
        __m256i p[3], d[3], o[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kept.pixels + g + 8 * c));
            d[c] = Entries8(lut[c], lut[c], lut[c], kept.index + g + 8 * c);
        }
        const __m256i mean = _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(d[0], d[1]), d[2]), count);
        for (int c = 0; c < 3; ++c)
            o[c] = _mm256_sub_epi32(_mm256_add_epi32(p[c], d[c]), mean);
        __m256i s[3];
        JoinLanes(o, s);
        StoreWrapped24(row + g, s);
    }
}

// A run's pixels split into lanes, kept, and returned.
inline void KeepPixels(const int16_t* px, int32_t* kept, __m256i p[3])
{
    __m256i s[3];
    Load24(px, s);
    SplitLanes(s, p);
    for (int c = 0; c < 3; ++c)
        _mm256_store_si256(reinterpret_cast<__m256i*>(kept + 8 * c), p[c]);
}

inline void KeepIndices(const __m256i index[3], uint32_t* kept)
{
    for (int c = 0; c < 3; ++c)
        _mm256_store_si256(reinterpret_cast<__m256i*>(kept + 8 * c), index[c]);
}

// The brightness match and table indices of PullIndicesWide for eight pixels in R, G, B
// lanes, in fewer steps with the same results for the fused pulls' ranges (|t * f| < 2^53,
// sums of 32 bits): the channel and offset sums are exact in 32 bits; for sP >= 0 the
// quotient's floor is the rounding down, and for sP < 0 both forms of f are at most 0, so
// the maximum with 0 stands for the mask; t * f is exact, so one rounding of t * f + 32768
// is the two of before; and the lift is added before the clamp, to bounds lifted alike:
// inside them the sum is exact, outside the rounding cannot cross them.
struct WideMatch {
    __m256i oP, oQ, lift;
    __m256d oQd, flat, scale, unscale, half, one, zero, lo, hi;
    __m128i mask;

    explicit WideMatch(const PullRanges& r)
        : oP(_mm256_set1_epi32(static_cast<int32_t>(r.oP))),
          oQ(_mm256_set1_epi32(static_cast<int32_t>(r.oQ))), lift(_mm256_set1_epi32(kLift)),
          oQd(_mm256_set1_pd(static_cast<double>(r.oQ))),
          flat(_mm256_set1_pd(static_cast<double>(65536 / r.oQ))), scale(_mm256_set1_pd(65536.0)),
          unscale(_mm256_set1_pd(1.0 / 65536.0)), half(_mm256_set1_pd(32768.0)), one(_mm256_set1_pd(1.0)),
          zero(_mm256_setzero_pd()), lo(_mm256_set1_pd(double(kLift) - r.limit)),
          hi(_mm256_set1_pd(double(kLift) + r.limit)), mask(_mm_set1_epi32(r.mask))
    {
    }

    // Lanes [4h, 4h + 4) of v as doubles.
    template <int h>
    static __m256d Half(__m256i v)
    {
        return _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
    }

    template <int h>
    void Four(__m256i sP, __m256i sQ, const __m256i lifted[3], const __m256i t[3], __m128i out[3]) const
    {
        const __m256d p = Half<h>(sP);
        const __m256d q = Half<h>(sQ);
        const __m256d quotient = _mm256_div_pd(_mm256_mul_pd(p, scale), _mm256_max_pd(q, one));
        const __m256d down = _mm256_round_pd(quotient, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256d f = _mm256_max_pd(
            _mm256_blendv_pd(_mm256_mul_pd(p, flat), down, _mm256_cmp_pd(q, oQd, _CMP_GT_OQ)), zero);
        for (int c = 0; c < 3; ++c) {
            const __m256d v =
                _mm256_fmadd_pd(_mm256_fmadd_pd(Half<h>(t[c]), f, half), unscale, Half<h>(lifted[c]));
            out[c] = _mm_and_si128(_mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, lo), hi)), mask);
        }
    }

    void Eight(const __m256i p[3], const __m256i t[3], __m256i out[3]) const
    {
        const __m256i sP = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(p[0], p[1]), p[2]), oP);
        const __m256i sQ = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(t[0], t[1]), t[2]), oQ);
        const __m256i lifted[3] = {_mm256_sub_epi32(lift, p[0]), _mm256_sub_epi32(lift, p[1]),
                                   _mm256_sub_epi32(lift, p[2])};
        __m128i lo4[3], hi4[3];
        Four<0>(sP, sQ, lifted, t, lo4);
        Four<1>(sP, sQ, lifted, t, hi4);
        for (int c = 0; c < 3; ++c)
            out[c] = _mm256_set_m128i(hi4[c], lo4[c]);
    }
};

// The pull of eight pixels at a time toward the targets that target(x, t) gives in R, G, B
// lanes for pixels x ... x + 7: the same steps as PullIndices and ApplyPull, so the same
// bits. A run's indices first, then their table entries, so that the lookups do not wait on
// the brightness match. Only for tables that take the lifted path. Returns the pixels done.
template <class Target>
size_t PullRowWide(int16_t* row, size_t n, const PullRanges& r, const FColorLUT& table, int shift,
                   const Target& target)
{
    const WideMatch match(r);
    WideRun kept;
    size_t x = 0;
    while (x + 8 <= n) {
        const size_t run = std::min(kRun, (n - x) / 8 * 8);
        for (size_t g = 0; g < 3 * run; g += 24) {
            __m256i p[3], t[3], index[3];
            KeepPixels(row + 3 * x + g, kept.pixels + g, p);
            target(x + g / 3, t);
            match.Eight(p, t, index);
            KeepIndices(index, kept.index + g);
        }
        ApplyRun(row + 3 * x, run, kept, table, shift);
        x += run;
    }
    return x;
}

// The chroma blur's targets: the state advanced toward the smoothed block row by
// AdvanceState's steps (exact in 32 bits, then wrapped), shifted down by 4.
struct BlurTarget {
    const int16_t* smoothed;
    int16_t* state;
    int32_t yv, zv;

    void operator()(size_t x, __m256i t[3]) const
    {
        const __m256i wy = _mm256_set1_epi32(yv), wz = _mm256_set1_epi32(zv);
        __m256i b[3], s[3];
        Load24(smoothed + 3 * x, b);
        Load24(state + 3 * x, s);
        for (int k = 0; k < 3; ++k)
            s[k] = Wrap16(_mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(b[k], wy), _mm256_mullo_epi32(s[k], wz)), 8));
        Store24(state + 3 * x, s);
        for (int k = 0; k < 3; ++k)
            s[k] = _mm256_srai_epi32(s[k], 4);
        SplitLanes(s, t);
    }
};

// The spatial filter's targets: the sums of its five ring rows.
struct BoxTarget {
    const int16_t* rows[5];

    void operator()(size_t x, __m256i t[3]) const
    {
        __m256i sum[3];
        Load24(rows[0] + 3 * x, sum);
        for (int k = 1; k < 5; ++k) {
            __m256i s[3];
            Load24(rows[k] + 3 * x, s);
            for (int j = 0; j < 3; ++j)
                sum[j] = _mm256_add_epi32(sum[j], s[j]);
        }
        SplitLanes(sum, t);
    }
};

size_t BlurPullWide(int16_t* row, const int16_t* smoothed, int16_t* state, size_t n, int32_t yv, int32_t zv,
                    const PullRanges& r, const FColorLUT& table, int shift)
{
    return PullRowWide(row, n, r, table, shift, BlurTarget{smoothed, state, yv, zv});
}

// An 8 x 8 block of 16-bit samples transposed.
inline void Transpose8x8(const __m128i a[8], __m128i out[8])
{
    __m128i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm_unpacklo_epi32(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = _mm_unpackhi_epi32(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = _mm_unpacklo_epi32(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm_unpackhi_epi32(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm_unpacklo_epi64(u[i], u[4 + i]);
        out[2 * i + 1] = _mm_unpackhi_epi64(u[i], u[4 + i]);
    }
}

// Samples [0, samples) of eight rows into lanes: lanes[8 * i + l] = rows[l][i].
void RowsToLanes(const int16_t* const rows[8], size_t samples, int16_t* lanes)
{
    size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        __m128i a[8], t[8];
        for (int l = 0; l < 8; ++l)
            a[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[l] + i));
        Transpose8x8(a, t);
        for (int j = 0; j < 8; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8 * (i + j)), t[j]);
    }
    for (; i < samples; ++i)
        for (int l = 0; l < 8; ++l)
            lanes[8 * i + l] = rows[l][i];
}

// The inverse of RowsToLanes for the first `count` rows.
void LanesToRows(const int16_t* lanes, size_t samples, int16_t* const rows[8], int count)
{
    size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        __m128i a[8], t[8];
        for (int j = 0; j < 8; ++j)
            a[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 8 * (i + j)));
        Transpose8x8(a, t);
        for (int l = 0; l < count; ++l)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[l] + i), t[l]);
    }
    for (; i < samples; ++i)
        for (int l = 0; l < count; ++l)
            rows[l][i] = lanes[8 * i + l];
}

// Eight samples sign-extended, and eight lanes stored saturated.
inline __m256i Load8(const int16_t* p)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline void Store8(int16_t* p, __m256i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// SmoothBlockRow for eight block rows at once, one to a lane: their recursions run side by
// side instead of one after another. The sums stay within 16 bits (weights of 0 to 256
// summing to 256), so the packs saturate nothing. `scratch`: 24 x (qcols + columns) samples.
void SmoothBlockRowsWide(const int16_t* const blockRows[8], int32_t u, int16_t* const out[8], int count,
                         int columns, int16_t* scratch)
{
    const size_t qcols = (static_cast<size_t>(columns) + 3) / 4;
    int16_t* const in = scratch;
    int16_t* const lanes = scratch + 24 * qcols;
    RowsToLanes(blockRows, 3 * qcols, in);
    const __m256i wu = _mm256_set1_epi32(u), ww = _mm256_set1_epi32(256 - u);
    __m256i s[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (size_t bx = qcols; bx-- > 0;) {
        __m256i uv[3];
        for (int c = 0; c < 3; ++c)
            uv[c] = _mm256_mullo_epi32(Load8(in + 8 * (3 * bx + c)), wu);
        for (size_t k = 4; k-- > 0;) {
            int16_t* const at = lanes + 24 * std::min(4 * bx + k, static_cast<size_t>(columns) - 1);
            for (int c = 0; c < 3; ++c) {
                s[c] = _mm256_srai_epi32(_mm256_add_epi32(uv[c], _mm256_mullo_epi32(s[c], ww)), 8);
                Store8(at + 8 * c, s[c]);
            }
        }
    }
    for (int c = 0; c < 3; ++c)
        s[c] = _mm256_setzero_si256();
    for (size_t x = 0; x < static_cast<size_t>(columns); ++x) {
        int16_t* const at = lanes + 24 * x;
        for (int c = 0; c < 3; ++c) {
            s[c] = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(Load8(at + 8 * c), wu), _mm256_mullo_epi32(s[c], ww)), 8);
            Store8(at + 8 * c, s[c]);
        }
    }
    LanesToRows(lanes, 3 * static_cast<size_t>(columns), out, count);
}

size_t SpatialPullWide(int16_t* row, int16_t* const ring[5], size_t n, const PullRanges& r,
                       const FColorLUT& table, int shift)
{
    return PullRowWide(row, n, r, table, shift, BoxTarget{{ring[0], ring[1], ring[2], ring[3], ring[4]}});
}

// The binomial filter's pull of eight pixels at a time, in runs of up to 64: the runs'
// table indices first, sample by sample, then their entries, the indices read back one
// load each, and the mean of each pixel's changes taken in R, G, B lanes and spread back to
// its samples. Returns the pixels done.
size_t BinomialPullWide(int16_t* const ring[3], int16_t* output, size_t n, int32_t limit, int32_t mask,
                        const FColorLUT& table, int shift)
{
    const __m256i hi = _mm256_set1_epi32(limit), lo = _mm256_set1_epi32(-limit),
                  bits = _mm256_set1_epi32(mask);
    const int16_t *const lutR = table.m_pRedData, *const lutG = table.m_pGreenData,
                         *const lutB = table.m_pBlueData;
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2),
                               _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                               _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};
    alignas(32) uint32_t at[3 * kRun];
    size_t x = 0;
    while (x + 8 <= n) {
        const size_t run = std::min(kRun, (n - x) / 8 * 8);
        for (size_t g = 0; g < run; g += 8) {
            const size_t i = 3 * (x + g);
            __m256i p[3], a[3], b[3], c[3];
            Load24(output + i, p);
            Load24(ring[0] + i, a);
            Load24(ring[1] + i, b);
            Load24(ring[2] + i, c);
            for (int k = 0; k < 3; ++k) {
                const __m256i q = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_add_epi32(a[k], c[k]), _mm256_add_epi32(b[k], b[k])), 2);
                _mm256_store_si256(
                    reinterpret_cast<__m256i*>(at + 3 * g + 8 * k),
                    _mm256_and_si256(_mm256_max_epi32(_mm256_min_epi32(_mm256_sub_epi32(q, p[k]), hi), lo),
                                     bits));
            }
        }
        for (size_t g = 0; g < run; g += 8) {
            int16_t* const px = output + 3 * (x + g);
            // Vector k starts at sample 8k, whose channel is 8k % 3.
            const __m256i d[3] = {Entries8(lutR, lutG, lutB, at + 3 * g),
                                  Entries8(lutB, lutR, lutG, at + 3 * g + 8),
                                  Entries8(lutG, lutB, lutR, at + 3 * g + 16)};
            __m256i p[3], lanes[3];
            Load24(px, p);
            SplitLanes(d, lanes);
            const __m256i mean =
                _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(lanes[0], lanes[1]), lanes[2]), count);
            __m256i o[3];
            for (int k = 0; k < 3; ++k)
                o[k] = _mm256_sub_epi32(_mm256_add_epi32(p[k], d[k]),
                                        _mm256_permutevar8x32_epi32(mean, spread[k]));
            StoreWrapped24(px, o);
        }
        x += run;
    }
    return x;
}

#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f")
#endif
// Zero-masked forms with every lane set: GCC 12 warns on the plain forms' undefined
// pass-through.
constexpr __mmask8 kAll = 0xFF;

inline __m512d Doubles(__m256i v)
{
    return _mm512_maskz_cvtepi32_pd(kAll, v);
}

// WideMatch with the eight pixels in one register of doubles: the same steps, so the same
// bits, in half the instructions.
struct WideMatch512 {
    __m256i oP, oQ, lift, mask;
    __m512d oQd, flat, scale, unscale, half, one, zero, lo, hi;

    explicit WideMatch512(const PullRanges& r)
        : oP(_mm256_set1_epi32(static_cast<int32_t>(r.oP))),
          oQ(_mm256_set1_epi32(static_cast<int32_t>(r.oQ))), lift(_mm256_set1_epi32(kLift)),
          mask(_mm256_set1_epi32(r.mask)), oQd(_mm512_set1_pd(static_cast<double>(r.oQ))),
          flat(_mm512_set1_pd(static_cast<double>(65536 / r.oQ))), scale(_mm512_set1_pd(65536.0)),
          unscale(_mm512_set1_pd(1.0 / 65536.0)), half(_mm512_set1_pd(32768.0)), one(_mm512_set1_pd(1.0)),
          zero(_mm512_setzero_pd()), lo(_mm512_set1_pd(double(kLift) - r.limit)),
          hi(_mm512_set1_pd(double(kLift) + r.limit))
    {
    }

    void Eight(const __m256i p[3], const __m256i t[3], __m256i out[3]) const
    {
        const __m512d sP =
            Doubles(_mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(p[0], p[1]), p[2]), oP));
        const __m512d sQ =
            Doubles(_mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(t[0], t[1]), t[2]), oQ));
        const __m512d quotient = _mm512_div_pd(_mm512_mul_pd(sP, scale), _mm512_maskz_max_pd(kAll, sQ, one));
        const __m512d down =
            _mm512_maskz_roundscale_pd(kAll, quotient, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d f = _mm512_maskz_max_pd(
            kAll,
            _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sQ, oQd, _CMP_GT_OQ), _mm512_mul_pd(sP, flat), down),
            zero);
        for (int c = 0; c < 3; ++c) {
            const __m512d v = _mm512_fmadd_pd(_mm512_fmadd_pd(Doubles(t[c]), f, half), unscale,
                                              Doubles(_mm256_sub_epi32(lift, p[c])));
            out[c] =
                _mm256_and_si256(_mm512_maskz_cvttpd_epi32(
                                     kAll, _mm512_maskz_min_pd(kAll, _mm512_maskz_max_pd(kAll, v, lo), hi)),
                                 mask);
        }
    }
};

// PullRowWide with WideMatch512.
template <class Target>
size_t PullRowWide512(int16_t* row, size_t n, const PullRanges& r, const FColorLUT& table, int shift,
                      const Target& target)
{
    const WideMatch512 match(r);
    WideRun kept;
    size_t x = 0;
    while (x + 8 <= n) {
        const size_t run = std::min(kRun, (n - x) / 8 * 8);
        for (size_t g = 0; g < 3 * run; g += 24) {
            __m256i p[3], t[3], index[3];
            KeepPixels(row + 3 * x + g, kept.pixels + g, p);
            target(x + g / 3, t);
            match.Eight(p, t, index);
            KeepIndices(index, kept.index + g);
        }
        ApplyRun(row + 3 * x, run, kept, table, shift);
        x += run;
    }
    return x;
}

size_t BlurPullWide512(int16_t* row, const int16_t* smoothed, int16_t* state, size_t n, int32_t yv,
                       int32_t zv, const PullRanges& r, const FColorLUT& table, int shift)
{
    return PullRowWide512(row, n, r, table, shift, BlurTarget{smoothed, state, yv, zv});
}

size_t SpatialPullWide512(int16_t* row, int16_t* const ring[5], size_t n, const PullRanges& r,
                          const FColorLUT& table, int shift)
{
    return PullRowWide512(row, n, r, table, shift, BoxTarget{{ring[0], ring[1], ring[2], ring[3], ring[4]}});
}
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

template <class Source>
void PullIndices(const Source& from, size_t n, const PullRanges& r, int32_t* const index[3])
{
    const Source source = from; // a copy the stores cannot touch
    const __m128d oP = _mm_set1_pd(static_cast<double>(r.oP));
    const __m128d oQ = _mm_set1_pd(static_cast<double>(r.oQ));
    const __m128d flat = _mm_set1_pd(static_cast<double>(65536 / r.oQ));
    const __m128d scale = _mm_set1_pd(65536.0);
    const __m128d unscale = _mm_set1_pd(1.0 / 65536.0);
    const __m128d half = _mm_set1_pd(32768.0);
    const __m128d big = _mm_set1_pd(4503599627370496.0); // 2^52
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d lo = _mm_set1_pd(-static_cast<double>(r.limit));
    const __m128d hi = _mm_set1_pd(static_cast<double>(r.limit));
    const __m128i mask = _mm_set1_epi32(r.mask);
    const bool lifted = Lifted(r);
    const __m128d lift = _mm_set1_pd(double(kLift));
    // Index pointers held apart from the array, which the stores could otherwise touch.
    int32_t* const out[3] = {index[0], index[1], index[2]};
    auto channel = [&](__m128d t, __m128d p, __m128d f) {
        const __m128d q = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(t, f), half), unscale);
        const __m128d d = _mm_min_pd(_mm_max_pd(_mm_sub_pd(q, p), lo), hi);
        return _mm_and_si128(_mm_cvttpd_epi32(_mm_add_pd(d, lift)), mask);
    };
    size_t i = lifted && HasAvx2Fma() ? PullIndicesWide(source, n, r, out) : 0;
    for (; lifted && i + 2 <= n; i += 2) {
        __m128d v[6];
        source.Pair(i, v);
        const __m128d p0 = v[0], p1 = v[1], p2 = v[2];
        const __m128d t0 = v[3], t1 = v[4], t2 = v[5];
        const __m128d sP = _mm_add_pd(_mm_add_pd(_mm_add_pd(p0, p1), p2), oP);
        const __m128d sQ = _mm_add_pd(_mm_add_pd(_mm_add_pd(t0, t1), t2), oQ);
        // sQ may be 0 or negative on the flat side; the quotient is then not used.
        const __m128d quotient = _mm_div_pd(_mm_mul_pd(sP, scale), _mm_max_pd(sQ, one));
        const __m128d rounded = _mm_sub_pd(_mm_add_pd(quotient, big), big);
        const __m128d down = _mm_sub_pd(rounded, _mm_and_pd(_mm_cmpgt_pd(rounded, quotient), one));
        const __m128d steep = _mm_cmpgt_pd(sQ, oQ);
        __m128d f = _mm_or_pd(_mm_and_pd(steep, down), _mm_andnot_pd(steep, _mm_mul_pd(sP, flat)));
        f = _mm_and_pd(f, _mm_cmpge_pd(sP, zero));
        const __m128i i0 = channel(t0, p0, f);
        const __m128i i1 = channel(t1, p1, f);
        const __m128i i2 = channel(t2, p2, f);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[0] + i), i0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[1] + i), i1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2] + i), i2);
    }
    for (; i < n; ++i) {
        const int64_t sP = source.P(i, 0) + source.P(i, 1) + source.P(i, 2) + r.oP;
        const int64_t sQ = source.T(i, 0) + source.T(i, 1) + source.T(i, 2) + r.oQ;
        const int64_t f = sP < 0 ? 0 : (sQ > r.oQ ? (sP * 65536) / sQ : sP * (65536 / r.oQ));
        for (int c = 0; c < 3; ++c) {
            const int64_t q = (source.T(i, c) * f + 32768) >> 16;
            out[c][i] =
                static_cast<int32_t>(std::clamp<int64_t>(q - source.P(i, c), -r.limit, r.limit)) & r.mask;
        }
    }
}

} // namespace

void BuildChromaBlurImage(const FPixmapTemplate<FPixelClass48SRGB>& source, double radius, int16_t* blocks,
                          int threads)
{
    const int cols = source.GetCols();
    const int rows = source.GetRows();
    if (cols <= 0 || rows <= 0)
        return;
    const double e = Decay(4.0, radius);
    const int64_t a = RoundedWeight(1.0 - e);
    const int64_t b = RoundedWeight(e);
    const int qcols = (cols + 3) / 4;
    const int qrows = (rows + 3) / 4;
    const size_t rowTriples = 3 * static_cast<size_t>(qcols);
    // Capped block sums: each block row stands alone, so they are summed in bands; past the
    // last column and row the edge pixel counts again.
    FLargeBlock<int32_t> cappedBlock;
    if (!cappedBlock.Reserve(rowTriples * static_cast<size_t>(qrows)))
        throw std::bad_alloc();
    int32_t* const capped = cappedBlock.Data();
    const int wholeBlocks = cols / 4;
    const bool wide = HasAvx2Fma();
    RunInRowBands(qrows, std::clamp(BalancedBands(qrows, threads, 8), 1, qrows), [&](int first, int end) {
        std::vector<int32_t> sums(rowTriples);
        // Whole blocks: the four rows added sample by sample first, then each block's four
        // columns; whole-number sums come out the same in any order.
        const size_t wholeSamples = 12 * static_cast<size_t>(wholeBlocks);
        std::vector<int32_t> columns(wholeSamples);
        for (int by = first; by < end; ++by) {
            std::fill(sums.begin(), sums.end(), 0);
            const int16_t* four[4];
            for (int dy = 0; dy < 4; ++dy)
                four[dy] = source.GetRow(std::min(4 * by + dy, rows - 1));
            for (size_t i = wide ? FourRowSumsWide(four, wholeSamples, columns.data()) : 0; i < wholeSamples;
                 ++i)
                columns[i] = int32_t{four[0][i]} + four[1][i] + four[2][i] + four[3][i];
            // Four samples of each of a block's pixels at once: the fourth lane runs into the
            // next block, whose own store then writes over it; the last block alone.
            int bx = 0;
            for (; bx + 1 < wholeBlocks; ++bx) {
                const int32_t* p = &columns[12 * static_cast<size_t>(bx)];
                auto load = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)); };
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(&sums[3 * static_cast<size_t>(bx)]),
                    _mm_add_epi32(_mm_add_epi32(load(0), load(3)), _mm_add_epi32(load(6), load(9))));
            }
            for (; bx < wholeBlocks; ++bx) {
                const int32_t* p = &columns[12 * static_cast<size_t>(bx)];
                int32_t* s = &sums[3 * static_cast<size_t>(bx)];
                for (int c = 0; c < 3; ++c)
                    s[c] = p[c] + p[3 + c] + p[6 + c] + p[9 + c];
            }
            for (int dy = 0; dy < 4; ++dy) {
                const int16_t* row = four[dy];
                for (int bx = wholeBlocks; bx < qcols; ++bx)
                    for (int dx = 0; dx < 4; ++dx) {
                        const int16_t* p = row + 3 * static_cast<size_t>(std::min(4 * bx + dx, cols - 1));
                        for (int c = 0; c < 3; ++c)
                            sums[3 * static_cast<size_t>(bx) + c] += p[c];
                    }
            }
            int32_t* out = &capped[rowTriples * static_cast<size_t>(by)];
            for (size_t i = 0; i < rowTriples; ++i)
                out[i] = std::min(sums[i], 32767);
        }
    });
    // The smoothing from the bottom up runs down each column of blocks on its own.
    RunInRowBands(qcols, std::clamp(BalancedBands(qcols, threads, 64), 1, qcols), [&](int first, int end) {
        const size_t from = 3 * static_cast<size_t>(first);
        const size_t to = 3 * static_cast<size_t>(end);
        const bool small = a >= 0 && a <= 256 && b >= 0 && b <= 256;
        for (int by = qrows - 1; by >= 0; --by) {
            const size_t at = rowTriples * static_cast<size_t>(by);
            const int16_t* below = by == qrows - 1 ? nullptr : blocks + at + rowTriples;
            const size_t done = wide && small ? SmoothBlocksUpWide(capped + at, below, blocks + at, from, to,
                                                                   int32_t(a), int32_t(b))
                                              : from;
            for (size_t i = done; i < to; ++i) {
                const int64_t s = capped[at + i] * a;
                blocks[at + i] =
                    Saturate16(by == qrows - 1 ? s >> 8 : (s + blocks[at + rowTriples + i] * b) >> 8);
            }
        }
    });
}

namespace
{

// Block row `blockRow` of the block image, smoothed along the row both ways and spread
// to one triple per column.
void SmoothBlockRow(int blockRow, double horizontalTime, const int16_t* blocks, int16_t* buffer, int columns)
{
    const int64_t u = RoundedWeight(1.0 - Decay(1.0, horizontalTime));
    const int64_t w = 256 - u;
    const int qcols = (columns + 3) / 4;
    const int16_t* blockRowStart = blocks + 3 * static_cast<size_t>(blockRow) * qcols;
    // Weights summing to 256 keep the sums within the 16-bit inputs' range, so 32 bits
    // hold them; one variable per channel keeps each recursion in a register.
    const int32_t u32 = static_cast<int32_t>(u);
    const int32_t w32 = static_cast<int32_t>(w);
    int32_t s0 = 0, s1 = 0, s2 = 0;
    for (int bx = qcols - 1; bx >= 0; --bx) {
        const int16_t* v = blockRowStart + 3 * static_cast<size_t>(bx);
        for (int k = 3; k >= 0; --k) {
            s0 = (u32 * v[0] + w32 * s0) >> 8;
            s1 = (u32 * v[1] + w32 * s1) >> 8;
            s2 = (u32 * v[2] + w32 * s2) >> 8;
            int16_t* out = buffer + 3 * static_cast<size_t>(std::min(4 * bx + k, columns - 1));
            out[0] = Store16(s0);
            out[1] = Store16(s1);
            out[2] = Store16(s2);
        }
    }
    s0 = s1 = s2 = 0;
    for (size_t x = 0; x < static_cast<size_t>(columns); ++x) {
        int16_t* b = buffer + 3 * x;
        s0 = (u32 * b[0] + w32 * s0) >> 8;
        s1 = (u32 * b[1] + w32 * s1) >> 8;
        s2 = (u32 * b[2] + w32 * s2) >> 8;
        b[0] = Store16(s0);
        b[1] = Store16(s1);
        b[2] = Store16(s2);
    }
}

// The vertical recursion of the state toward the smoothed block row of the current row, for
// `steps` rows that share the block row: each sample's steps in registers, so that the block
// row and the state are read and written once.
void AdvanceState(const int16_t* buffer, int16_t* state, double verticalTime, int columns, int steps = 1)
{
    const double ev = Decay(1.0, verticalTime);
    const int64_t yv = RoundedWeight(1.0 - ev);
    const int64_t zv = RoundedWeight(ev);
    const size_t n = static_cast<size_t>(columns);
    // Weights of at most 256 on 16-bit values: one 16-bit multiply-add per sample pair, the
    // result wrapped to 16 bits.
    const int32_t yv32 = static_cast<int32_t>(yv);
    const int32_t zv32 = static_cast<int32_t>(zv);
    const __m128i weights =
        _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(zv32) << 16 | static_cast<uint32_t>(yv32)));
    size_t i = 0;
    for (; i + 8 <= 3 * n; i += 8) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
        __m128i st = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + i));
        auto wrap = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(v, 8), 16), 16); };
        for (int k = 0; k < steps; ++k) {
            const __m128i lo = wrap(_mm_madd_epi16(_mm_unpacklo_epi16(b, st), weights));
            const __m128i hi = wrap(_mm_madd_epi16(_mm_unpackhi_epi16(b, st), weights));
            st = _mm_packs_epi32(lo, hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(state + i), st);
    }
    for (; i < 3 * n; ++i)
        for (int k = 0; k < steps; ++k)
            state[i] = static_cast<int16_t>(static_cast<uint16_t>((yv32 * buffer[i] + zv32 * state[i]) >> 8));
}

// Block rows [first, first + count), count <= 8, as SmoothBlockRow makes them, into out.
void SmoothBlockRows(int first, int count, double horizontalTime, const int16_t* blocks,
                     int16_t* const out[8], int columns)
{
    if (!HasAvx2Fma()) {
        for (int i = 0; i < count; ++i)
            SmoothBlockRow(first + i, horizontalTime, blocks, out[i], columns);
        return;
    }
    const size_t qcols = (static_cast<size_t>(columns) + 3) / 4;
    const int16_t* rows[8];
    for (int i = 0; i < 8; ++i)
        rows[i] = blocks + 3 * qcols * static_cast<size_t>(first + std::min(i, count - 1));
    thread_local std::vector<int16_t> scratch;
    scratch.resize(24 * (qcols + static_cast<size_t>(columns)));
    SmoothBlockRowsWide(rows, RoundedWeight(1.0 - Decay(1.0, horizontalTime)), out, count, columns,
                        scratch.data());
}

// The state advanced toward the smoothed block row of the row, and the row's pull toward it.
void AdvanceAndPull(int16_t* row, const int16_t* smoothed, int16_t* state, double verticalTime, int offset,
                    int columns, const FColorLUT& table, int sumShift)
{
    const double ev = Decay(1.0, verticalTime);
    const int64_t o = BoundedOffset(offset);
    const PullRanges ranges{o, o, table.m_iSize / 2 - 1, table.m_iMask};
    const size_t done = Lifted(ranges) && HasAvx2Fma()
                            ? (HasAvx512() ? BlurPullWide512 : BlurPullWide)(
                                  row, smoothed, state, static_cast<size_t>(columns), RoundedWeight(1.0 - ev),
                                  RoundedWeight(ev), ranges, table, sumShift & 31)
                            : 0;
    const size_t n = static_cast<size_t>(columns) - done;
    if (n == 0)
        return;
    row += 3 * done;
    state += 3 * done;
    AdvanceState(smoothed + 3 * done, state, verticalTime, static_cast<int>(n));
    thread_local std::vector<int32_t> scratch;
    scratch.resize(3 * n);
    int32_t* const index[3] = {&scratch[0], &scratch[n], &scratch[2 * n]};
    PullIndices(TripleSource{row, state}, n, ranges, index);
    ApplyPull(row, n, table, static_cast<uint32_t>(sumShift), index);
}

} // namespace

void ChromaBlurRow(int16_t* row, int y, double horizontalTime, double verticalTime, int offset,
                   const int16_t* blocks, int16_t* work, int columns, const FColorLUT& table, int sumShift)
{
    if (columns <= 0)
        return;
    int16_t* state = work;
    int16_t* buffer = work + 3 * static_cast<size_t>(columns);
    if (y % 4 == 0) {
        if (y == 0)
            std::fill(state, state + 3 * static_cast<size_t>(columns), int16_t{0});
        SmoothBlockRow(y / 4, horizontalTime, blocks, buffer, columns);
    }
    AdvanceAndPull(row, buffer, state, verticalTime, offset, columns, table, sumShift);
}

namespace
{

template <int N>
void RotateRows(int16_t* ring[N])
{
    int16_t* oldest = ring[0];
    for (int i = 0; i + 1 < N; ++i)
        ring[i] = ring[i + 1];
    ring[N - 1] = oldest;
}

inline const int16_t* Pixel(const int16_t* row, int64_t j, int64_t count)
{
    return row + 3 * std::clamp<int64_t>(j, 0, count - 1);
}

} // namespace

void SpatialChromaDQRow(const int16_t* input, int16_t* output, int offset, int16_t* ring[5], uint32_t count,
                        const FColorLUT& table, uint32_t sumShift)
{
    const int64_t n = count;
    int16_t* newest = ring[4];
    auto clampedTaps = [&](int64_t j) {
        for (int c = 0; c < 3; ++c) {
            int64_t s = 2;
            for (int64_t k = -2; k <= 2; ++k)
                s += Pixel(input, j + k, n)[c];
            // Gain 5/4: saturate rather than wrap the brightest values.
            newest[3 * j + c] = Saturate16(s >> 2);
        }
    };
    // Away from the ends no tap needs clamping: eight samples at a time, the sums in 32
    // bits and the saturation done by the pack.
    const int64_t first = std::min<int64_t>(2, n);
    const int64_t last = std::max(first, n - 2);
    for (int64_t j = 0; j < first; ++j)
        clampedTaps(j);
    int64_t i = 3 * first;
    const int64_t end = 3 * last;
    if (HasAvx2Fma())
        i = FiveTapsWide(input, newest, i, end);
    const __m128i two = _mm_set1_epi32(2);
    for (; i + 8 <= end; i += 8) {
        __m128i lo = two, hi = two;
        for (int k = -6; k <= 6; k += 3) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i + k));
            lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
            hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(newest + i),
                         _mm_packs_epi32(_mm_srai_epi32(lo, 2), _mm_srai_epi32(hi, 2)));
    }
    for (; i < end; ++i) {
        const int32_t s = 2 + input[i - 6] + input[i - 3] + input[i] + input[i + 3] + input[i + 6];
        newest[i] = Saturate16(s >> 2);
    }
    for (int64_t j = last; j < n; ++j)
        clampedTaps(j);
    if (output != nullptr) {
        const int64_t oP = BoundedOffset(offset);
        const int64_t oQ = oP * 25 / 4;
        // Box sums of at most 5 x 2^15 and offsets of at most 2^20 keep every step of the
        // pull exact in doubles (see PullIndices).
        const PullRanges ranges{oP, oQ, table.m_iSize / 2 - 1, table.m_iMask};
        const size_t done = Lifted(ranges) && HasAvx2Fma()
                                ? (HasAvx512() ? SpatialPullWide512 : SpatialPullWide)(
                                      output, ring, static_cast<size_t>(n), ranges, table, sumShift & 31)
                                : 0;
        const size_t from = 3 * done;
        const int16_t* const rows[5] = {ring[0] + from, ring[1] + from, ring[2] + from, ring[3] + from,
                                        ring[4] + from};
        const size_t rest = static_cast<size_t>(n) - done;
        const size_t samples = 3 * rest;
        thread_local std::vector<int32_t> work;
        work.resize(4 * samples);
        int32_t* box = work.data();
        size_t i = 0;
        for (; i + 8 <= samples; i += 8) {
            __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
            for (int r = 0; r < 5; ++r) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i));
                lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
                hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(box + i), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(box + i + 4), hi);
        }
        for (; i < samples; ++i)
            box[i] = int32_t{rows[0][i]} + rows[1][i] + rows[2][i] + rows[3][i] + rows[4][i];
        int32_t* const index[3] = {box + samples, box + samples + rest, box + samples + 2 * rest};
        PullIndices(TripleBoxSource{output + from, box}, rest, ranges, index);
        ApplyPull(output + from, rest, table, sumShift, index);
    }
    RotateRows<5>(ring);
}

void BinomialChromaDQRow(const int16_t* input, int16_t* output, int16_t* ring[3], uint32_t count,
                         const FColorLUT& table, uint32_t sumShift)
{
    const int64_t n = count;
    int16_t* newest = ring[2];
    auto clampedTaps = [&](int64_t j) {
        for (int c = 0; c < 3; ++c)
            newest[3 * j + c] =
                Saturate16((Pixel(input, j - 1, n)[c] + 2 * static_cast<int64_t>(input[3 * j + c]) +
                            Pixel(input, j + 1, n)[c] + 2) >>
                           2);
    };
    // Away from the ends no tap needs clamping: eight samples at a time in 32 bits, the
    // saturation done by the pack.
    const int64_t first = std::min<int64_t>(1, n);
    const int64_t last = std::max(first, n - 1);
    for (int64_t j = 0; j < first; ++j)
        clampedTaps(j);
    int64_t i = 3 * first;
    const int64_t end = 3 * last;
    auto widen = [](__m128i v, bool high) {
        return _mm_srai_epi32(high ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v), 16);
    };
    if (HasAvx2Fma())
        i = ThreeTapsWide(input, newest, i, end);
    const __m128i two = _mm_set1_epi32(2);
    for (; i + 8 <= end; i += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i - 3));
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i + 3));
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i mid = widen(m, h == 1);
            half[h] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(widen(l, h == 1), widen(r, h == 1)),
                                                   _mm_add_epi32(_mm_add_epi32(mid, mid), two)),
                                     2);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(newest + i), _mm_packs_epi32(half[0], half[1]));
    }
    for (; i < end; ++i)
        newest[i] = Saturate16((input[i - 3] + 2 * int32_t{input[i]} + input[i + 3] + 2) >> 2);
    for (int64_t j = last; j < n; ++j)
        clampedTaps(j);
    if (output != nullptr) {
        // Each sample's table index, eight at a time: the target and the pixel are 16-bit,
        // so the difference and its clamp fit 32 bits.
        const size_t samples = 3 * static_cast<size_t>(n);
        thread_local std::vector<int32_t> work;
        work.resize(samples);
        int32_t* index = work.data();
        const int32_t limit = table.m_iSize / 2 - 1;
        const int32_t mask = table.m_iMask;
        const int shift = sumShift & 31;
        const int64_t done =
            limit >= 0 && HasAvx2Fma()
                ? int64_t(BinomialPullWide(ring, output, size_t(n), limit, mask, table, shift))
                : 0;
        size_t k = 3 * static_cast<size_t>(done);
        if (limit >= 0) {
            const __m128i hi = _mm_set1_epi32(limit), lo = _mm_set1_epi32(-limit),
                          bits = _mm_set1_epi32(mask);
            // Signed 32-bit min and max from SSE2 compares.
            auto clamp = [&](__m128i v) {
                const __m128i over = _mm_cmpgt_epi32(v, hi);
                v = _mm_or_si128(_mm_and_si128(over, hi), _mm_andnot_si128(over, v));
                const __m128i under = _mm_cmpgt_epi32(lo, v);
                return _mm_or_si128(_mm_and_si128(under, lo), _mm_andnot_si128(under, v));
            };
            for (; k + 8 <= samples; k += 8) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring[0] + k));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring[1] + k));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring[2] + k));
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(output + k));
                for (int h = 0; h < 2; ++h) {
                    const __m128i mid = widen(b, h == 1);
                    const __m128i q =
                        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(widen(a, h == 1), widen(c, h == 1)),
                                                     _mm_add_epi32(mid, mid)),
                                       2);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(index + k + 4 * h),
                                     _mm_and_si128(clamp(_mm_sub_epi32(q, widen(p, h == 1))), bits));
                }
            }
        }
        for (; k < samples; ++k) {
            const int64_t q = (ring[0][k] + 2 * static_cast<int64_t>(ring[1][k]) + ring[2][k]) >> 2;
            index[k] =
                static_cast<int32_t>(std::clamp<int64_t>(q - output[k], -int64_t{limit}, limit)) & mask;
        }
        const int16_t* const lut[3] = {table.m_pRedData, table.m_pGreenData, table.m_pBlueData};
        for (int64_t j = done; j < n; ++j) {
            const int32_t* ix = index + 3 * j;
            const int32_t d0 = lut[0][ix[0]];
            const int32_t d1 = lut[1][ix[1]];
            const int32_t d2 = lut[2][ix[2]];
            const int32_t t = (d0 + d1 + d2) >> shift;
            int16_t* px = output + 3 * j;
            px[0] = static_cast<int16_t>(static_cast<uint16_t>(px[0] + d0 - t));
            px[1] = static_cast<int16_t>(static_cast<uint16_t>(px[1] + d1 - t));
            px[2] = static_cast<int16_t>(static_cast<uint16_t>(px[2] + d2 - t));
        }
    }
    RotateRows<3>(ring);
}

namespace
{

// Four 32-bit lanes, so that the whole-row sums run four columns at a time.
using Lanes = int32_t __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;

inline Lanes LoadLanes(const int32_t* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void StoreLanes(int32_t* p, Lanes v)
{
    std::memcpy(p, &v, sizeof(v));
}

// Five-tap sums (2 + b[x] + ... + b[x + 4]) / 4 of a padded row, b = a / 4.
void SmoothFive(const int32_t* a, int32_t* h, size_t n)
{
    size_t x = 0;
    for (; x + kLanes <= n; x += kLanes)
        StoreLanes(h + x,
                   (2 + (LoadLanes(a + x) >> 2) + (LoadLanes(a + x + 1) >> 2) + (LoadLanes(a + x + 2) >> 2) +
                    (LoadLanes(a + x + 3) >> 2) + (LoadLanes(a + x + 4) >> 2)) >>
                       2);
    for (; x < n; ++x)
        h[x] = (2 + (a[x] >> 2) + (a[x + 1] >> 2) + (a[x + 2] >> 2) + (a[x + 3] >> 2) + (a[x + 4] >> 2)) >> 2;
}

void SlideSums(int32_t* sum, const int32_t* add, const int32_t* sub, size_t n)
{
    size_t x = 0;
    for (; x + kLanes <= n; x += kLanes)
        StoreLanes(sum + x, LoadLanes(sum + x) + LoadLanes(add + x) - LoadLanes(sub + x));
    for (; x < n; ++x)
        sum[x] += add[x] - sub[x];
}

// The display filter works on squared levels: v * v / 16 smoothed, v * v / 4 corrected.
// The level back from a corrected sample, for each of its 65536 bit patterns: 0 at or
// below 0, else min(255, trunc(sqrt(4 v))), made with the very expression it replaces.
const uint8_t* DisplayLevels()
{
    static const std::vector<uint8_t> levels = [] {
        std::vector<uint8_t> t(65536, 0);
        for (int v = 1; v < 32768; ++v)
            t[v] = static_cast<uint8_t>(std::min(static_cast<int32_t>(std::sqrt(4.0 * v)), 255));
        return t;
    }();
    return levels.data();
}

// One display row's squared levels v * v / 4, per channel (R, G, B) with two edge copies
// each side for the five-tap sums. (v * v / 4) / 4 is v * v / 16, the smoothing's input.
void SquareDisplayRow(const uint8_t* src, int cols, int32_t* const planes[3])
{
    int32_t* r = planes[0] + 2;
    int32_t* g = planes[1] + 2;
    int32_t* b = planes[2] + 2;
    // Four pixels as four words; a byte in the low half of a lane squares by one 16-bit
    // multiply-add with itself.
    const __m128i byte = _mm_set1_epi32(0xFF);
    auto square = [&](__m128i v) { return _mm_srai_epi32(_mm_madd_epi16(v, v), 2); };
    int x = 0;
    for (; x + 4 <= cols; x += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), square(_mm_and_si128(px, byte)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x),
                         square(_mm_and_si128(_mm_srli_epi32(px, 8), byte)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x),
                         square(_mm_and_si128(_mm_srli_epi32(px, 16), byte)));
    }
    for (; x < cols; ++x) {
        const uint8_t* p = src + 4 * x;
        b[x] = (int32_t{p[0]} * p[0]) >> 2;
        g[x] = (int32_t{p[1]} * p[1]) >> 2;
        r[x] = (int32_t{p[2]} * p[2]) >> 2;
    }
    for (int k = 0; k < 3; ++k) {
        int32_t* out = planes[k] + 2;
        out[-2] = out[-1] = out[0];
        out[cols] = out[cols + 1] = out[cols - 1];
    }
}

} // namespace

// Row y is corrected against the sum of the horizontally smoothed rows y - 2 ... y + 2
// (edges repeated), kept as running column sums; every row is read before it is written.
void ChromaFilterDisplayImage(const FPixmapTemplate<FPixelClass32BGRA>& image, int amplitudeR, int amplitudeG,
                              int amplitudeB, int offsetFactor)
{
    const FColorLUT* table = FGlobalLUTsClass::GetTanhLUTs(FDoubleRGB(amplitudeR, amplitudeG, amplitudeB),
                                                           FDoubleRGB(1.0, 1.0, 1.0));
    const int rows = image.GetRows();
    const int cols = image.GetCols();
    if (rows <= 0 || cols <= 0)
        return;
    const uint8_t* levels = DisplayLevels();
    const size_t n = static_cast<size_t>(cols);
    const size_t padded = n + 4;
    // Six smoothed rows (slot = row % 6), three squared rows (slot = row % 3), the column sums.
    std::vector<int32_t> storage(18 * n + 9 * padded + 6 * n);
    int32_t* smooth[6][3];
    for (int s = 0; s < 6; ++s)
        for (int k = 0; k < 3; ++k)
            smooth[s][k] = &storage[(3 * s + k) * n];
    int32_t* squared[3][3];
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 3; ++k)
            squared[s][k] = &storage[18 * n + (3 * s + k) * padded];
    int32_t* box[3];
    int32_t* index[3];
    for (int k = 0; k < 3; ++k) {
        box[k] = &storage[18 * n + 9 * padded + k * n];
        index[k] = &storage[18 * n + 9 * padded + (3 + k) * n];
    }
    auto smoothRow = [&](int y) {
        SquareDisplayRow(image.GetRow(y), cols, squared[y % 3]);
        for (int k = 0; k < 3; ++k)
            SmoothFive(squared[y % 3][k], smooth[y % 6][k], n);
    };
    auto clampRow = [&](int y) { return std::clamp(y, 0, rows - 1); };
    for (int y = 0; y <= std::min(2, rows - 1); ++y)
        smoothRow(y);
    for (int k = 0; k < 3; ++k)
        for (size_t x = 0; x < n; ++x) {
            int32_t s = 0;
            for (int d = -2; d <= 2; ++d)
                s += smooth[clampRow(d) % 6][k][x];
            box[k][x] = s;
        }

    const int64_t oP = std::clamp<int64_t>(int64_t{offsetFactor} * 10, 1, kMaxOffset);
    const PullRanges ranges{oP, oP * 25 / 4, table->m_iSize / 2 - 1, table->m_iMask};
    const int16_t* lut[3] = {table->m_pRedData, table->m_pGreenData, table->m_pBlueData};
    for (int y = 0; y < rows; ++y) {
        if (y > 0) {
            if (y + 2 < rows)
                smoothRow(y + 2);
            for (int k = 0; k < 3; ++k)
                SlideSums(box[k], smooth[clampRow(y + 2) % 6][k], smooth[clampRow(y - 3) % 6][k], n);
        }
        uint8_t* row = image.GetRow(y);
        const int32_t* const p[3] = {squared[y % 3][0] + 2, squared[y % 3][1] + 2, squared[y % 3][2] + 2};
        PullIndices(PlanarSource{p[0], p[1], p[2], box[0], box[1], box[2]}, n, ranges, index);
        // Pointers held in locals: the byte stores could otherwise touch the arrays.
        const int32_t *const pr = p[0], *const pg = p[1], *const pb = p[2];
        const int32_t *const ir = index[0], *const ig = index[1], *const ib = index[2];
        const int16_t *const lr = lut[0], *const lg = lut[1], *const lb = lut[2];
        for (size_t x = 0; x < n; ++x) {
            const int32_t dr = lr[ir[x]];
            const int32_t dg = lg[ig[x]];
            const int32_t db = lb[ib[x]];
            const int32_t t = (dr + dg + db) >> 3;
            // B, G, R, then an opaque alpha, copied as one block.
            const uint8_t bgra[4] = {levels[static_cast<uint16_t>(pb[x] + db - t)],
                                     levels[static_cast<uint16_t>(pg[x] + dg - t)],
                                     levels[static_cast<uint16_t>(pr[x] + dr - t)], 255};
            std::memcpy(row + 4 * x, bgra, sizeof(bgra));
        }
    }
}

void ChromaBlurImage(const FPixmapTemplate<FPixelClass48SRGB>& image, double radius, double horizontalTime,
                     double verticalTime, int offset, const FColorLUT& table, int sumShift, int threads)
{
    const int cols = image.GetCols();
    const int rows = image.GetRows();
    if (cols <= 0 || rows <= 0)
        return;
    // Every sample is written before it is read, so kept pages serve as they are.
    FLargeBlock<int16_t> blocks;
    if (!blocks.Reserve(3 * static_cast<size_t>((cols + 3) / 4) * ((rows + 3) / 4)))
        throw std::bad_alloc();
    BuildChromaBlurImage(image, radius, blocks.Data(), threads);
    threads = std::clamp(BalancedBands(rows, threads, 32), 1, rows);
    const size_t rowSamples = 3 * static_cast<size_t>(cols);
    const int blockRows = (rows + 3) / 4;
    if (threads == 1) {
        // Block rows smoothed eight at a time, as the rows reach them.
        std::vector<int16_t> group(8 * rowSamples), state(rowSamples, 0);
        int16_t* smoothed[8];
        for (int i = 0; i < 8; ++i)
            smoothed[i] = &group[rowSamples * static_cast<size_t>(i)];
        for (int y = 0; y < rows; ++y) {
            const int k = y / 4;
            if (y % 32 == 0)
                SmoothBlockRows(k, std::min(8, blockRows - k), horizontalTime, blocks.Data(), smoothed, cols);
            AdvanceAndPull(image.GetRow(y), smoothed[k % 8], state.data(), verticalTime, offset, cols, table,
                           sumShift);
        }
        return;
    }
    // A row reads only itself and the state, a recursion down the smoothed block rows that
    // needs no pixel: the block rows are smoothed in bands, the cheap recursion is run once
    // to every band's first row, and the bands correct their rows from there.
    // From the page store: a plane this size fresh from the system would be faulted in on
    // every call, by all the threads at once.
    FLargeBlock<int16_t> smoothed;
    if (!smoothed.Reserve(rowSamples * static_cast<size_t>(blockRows)))
        throw std::bad_alloc();
    auto smoothedRow = [&](int y) { return smoothed.Data() + rowSamples * static_cast<size_t>(y / 4); };
    RunInRowBands(blockRows, threads, [&](int first, int end) {
        for (int k = first; k < end; k += 8) {
            int16_t* out[8];
            for (int i = 0; i < 8; ++i)
                out[i] = smoothedRow(4 * std::min(k + i, end - 1));
            SmoothBlockRows(k, std::min(8, end - k), horizontalTime, blocks.Data(), out, cols);
        }
    });
    // Each sample's recursion stands alone, so the run to the bands' first rows is split by
    // columns.
    std::vector<int16_t> starts(rowSamples * static_cast<size_t>(threads), 0);
    RunInRowBands(cols, std::clamp(BalancedBands(cols, threads, 256), 1, cols), [&](int x0, int x1) {
        const size_t from = 3 * static_cast<size_t>(x0);
        for (int b = 1, y = 0; b < threads; ++b) {
            int16_t* state = &starts[rowSamples * static_cast<size_t>(b)] + from;
            std::copy(state - rowSamples, state - rowSamples + 3 * static_cast<size_t>(x1 - x0), state);
            // Up to the four rows of a block row in one pass.
            for (const int first = RowBandStart(rows, threads, b); y < first;) {
                const int steps = std::min(first, (y / 4 + 1) * 4) - y;
                AdvanceState(smoothedRow(y) + from, state, verticalTime, x1 - x0, steps);
                y += steps;
            }
        }
    });
    RunInRowBands(rows, threads, [&](int first, int end) {
        size_t band = 0;
        while (RowBandStart(rows, threads, static_cast<int>(band)) < first)
            ++band;
        std::vector<int16_t> state(&starts[rowSamples * band], &starts[rowSamples * band] + rowSamples);
        for (int y = first; y < end; ++y)
            AdvanceAndPull(image.GetRow(y), smoothedRow(y), state.data(), verticalTime, offset, cols, table,
                           sumShift);
    });
}

namespace
{

// Runs a ring filter of N rows over the image in bands. Row y is corrected against the
// original rows y - N/2 ... y + N/2 (edges repeated); the rows a band reads from its
// neighbours are copied before any band starts, since those bands change them.
template <int N, typename Filter>
void RingFilterImage(const FPixmapTemplate<FPixelClass48SRGB>& image, int threads, Filter filter)
{
    constexpr int kHalf = N / 2;
    const int rows = image.GetRows();
    const int cols = image.GetCols();
    if (rows <= 0 || cols <= 0)
        return;
    threads = std::clamp(BalancedBands(rows, threads, 64), 1, rows);
    const size_t rowSamples = 3 * static_cast<size_t>(cols);
    std::vector<std::vector<int16_t>> halos(static_cast<size_t>(threads));
    for (int b = 0; b < threads; ++b) {
        const int first = RowBandStart(rows, threads, b);
        const int end = RowBandStart(rows, threads, b + 1);
        halos[b].resize(2 * kHalf * rowSamples);
        for (int i = 0; i < kHalf; ++i) {
            const int above = std::clamp(first - kHalf + i, 0, rows - 1);
            const int below = std::clamp(end + i, 0, rows - 1);
            std::memcpy(&halos[b][i * rowSamples], image.GetRow(above), rowSamples * sizeof(int16_t));
            std::memcpy(&halos[b][(kHalf + i) * rowSamples], image.GetRow(below),
                        rowSamples * sizeof(int16_t));
        }
    }
    RunInRowBands(rows, threads, [&](int first, int end) {
        int band = 0;
        while (band + 1 < threads && RowBandStart(rows, threads, band + 1) <= first)
            ++band;
        const std::vector<int16_t>& h = halos[band];
        auto source = [&](int y) -> const int16_t* {
            if (y < first)
                return &h[static_cast<size_t>(y - (first - kHalf)) * rowSamples];
            if (y >= end)
                return &h[static_cast<size_t>(kHalf + std::min(y - end, kHalf - 1)) * rowSamples];
            return image.GetRow(y);
        };
        std::vector<int16_t> store(N * rowSamples);
        int16_t* ring[N];
        for (int i = 0; i < N; ++i)
            ring[i] = &store[i * rowSamples];
        for (int y = first - kHalf; y < first + kHalf; ++y)
            filter(source(y), nullptr, ring);
        for (int y = first; y < end; ++y)
            filter(source(y + kHalf), image.GetRow(y), ring);
    });
}

} // namespace

void SpatialChromaDQImage(const FPixmapTemplate<FPixelClass48SRGB>& image, int offset, const FColorLUT& table,
                          uint32_t sumShift, int threads)
{
    const uint32_t cols = static_cast<uint32_t>(std::max(image.GetCols(), 0));
    RingFilterImage<5>(image, threads, [&](const int16_t* in, int16_t* out, int16_t** ring) {
        SpatialChromaDQRow(in, out, offset, ring, cols, table, sumShift);
    });
}

void BinomialChromaDQImage(const FPixmapTemplate<FPixelClass48SRGB>& image, const FColorLUT& table,
                           uint32_t sumShift, int threads)
{
    const uint32_t cols = static_cast<uint32_t>(std::max(image.GetCols(), 0));
    RingFilterImage<3>(image, threads, [&](const int16_t* in, int16_t* out, int16_t** ring) {
        BinomialChromaDQRow(in, out, ring, cols, table, sumShift);
    });
}
