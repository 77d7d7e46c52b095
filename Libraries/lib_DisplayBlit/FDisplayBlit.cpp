/*
 * Copies, tints and resizes rectangles of 32-bit BGRA pixmaps. Copy and tinting blend share one
 * entry step that checks the pixmaps, clips both rectangles and hands back an equal-size pair, or
 * passes an unequal pair to the scaler, which applies no tint. The scaler picks a pass for each
 * axis, cubic to enlarge and nearest to reduce, or one bilinear pass when both axes shrink; its
 * two-pass cases keep the intermediate picture inside the destination rectangle. Where SSE2 is
 * present, vector code follows the same arithmetic as the scalar code.
 */
#include "FDisplayBlit.h"

#include "FBlitRects.h"
#include "FPixmap.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <vector>

namespace
{

// One whole source pixel in 15-bit fixed point. Kernel weights use the same scale, so a weighted
// sum shifted right by 15 is back in byte units.
constexpr uint32_t kOne = 0x8000;

// The kernel K sampled at n / 128 for n = 0..256 (K is symmetric). The anchors are the
// fixed points; samples between them are linear, then one sample of every group of four
// that share a row is corrected so that each row sums to one.
struct FAnchor {
    int n;
    int32_t value;
};
constexpr FAnchor kAnchors[] = {
    {0, 32768},   {1, 32776},   {16, 31727},  {32, 28465}, {48, 23626}, {64, 17985},  {80, 12271},
    {96, 7096},   {112, 2916},  {127, 143},   {128, 0},    {129, -138}, {144, -1644}, {160, -2227},
    {176, -2092}, {192, -1601}, {208, -1037}, {224, -565}, {240, -232}, {255, -13},   {256, 0},
};

constexpr std::array<int32_t, 257> MakeHalfKernel()
{
    std::array<int32_t, 257> v{};
    const int anchors = static_cast<int>(sizeof(kAnchors) / sizeof(kAnchors[0]));
    for (int a = 0; a + 1 < anchors; ++a) {
        const FAnchor lo = kAnchors[a];
        const FAnchor hi = kAnchors[a + 1];
        for (int n = lo.n; n < hi.n; ++n) {
            const int64_t num = int64_t(lo.value) * (hi.n - n) + int64_t(hi.value) * (n - lo.n);
            const int64_t den = hi.n - lo.n;
            // Integer division truncates toward zero, so negative values are rounded by magnitude.
            // Sample 17 lies between 31727 at 16 and 28465 at 32: (31727 * 15 + 28465 + 8) / 16 =
            // 31523.
            v[size_t(n)] = static_cast<int32_t>(num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
        }
    }
    v[256] = 0;
    // Rows k and 128 - k hold the samples k, 128 - k, 128 + k and 256 - k.
    for (int k = 2; k < 64; ++k) {
        // Rows at multiples of 16 are made of anchors alone, for instance 16, 112, 144 and 240,
        // and anchors keep their listed values. Row 1 is left out by the loop's start for the same
        // reason.
        if (k % 16 == 0)
            continue;
        const int32_t sum = v[size_t(k)] + v[size_t(128 - k)] + v[size_t(128 + k)] + v[size_t(256 - k)];
        // Only the sample nearest the centre takes the correction. The other three lie outside
        // 2..63, so no later pass disturbs a row already corrected.
        v[size_t(k)] += 32768 - sum;
    }
    return v;
}

// Mirrors the half kernel about index 256. Index 0 takes half[256], which is 0; the sample at +256
// has no slot.
constexpr std::array<int32_t, 512> MakeKernelTable()
{
    const std::array<int32_t, 257> half = MakeHalfKernel();
    std::array<int32_t, 512> table{};
    for (int i = -256; i < 256; ++i)
        table[size_t(i + 256)] = half[size_t(i < 0 ? -i : i)];
    return table;
}

// Entry i is K((i - 256) / 128).
constexpr std::array<int32_t, 512> kKernelTable = MakeKernelTable();

// Row k reads the kernel at distances 2 - f, 1 - f, f and 1 + f, with f = k / 128. Row 0 is
// therefore 0, 0, 32768, 0 and row 64 is -1601, 17985, 17985, -1601.
FCubicKernel MakeRows()
{
    FCubicKernel rows{};
    for (size_t k = 0; k < 128; ++k)
        rows[k] = {kKernelTable[k], kKernelTable[k + 128], kKernelTable[k + 256], kKernelTable[k + 384]};
    return rows;
}

// Negative outer weights can push a sum below 0 or above 255, so it is clamped before narrowing.
// The shift rounds down.
uint8_t ClampByte(int32_t sum)
{
    return static_cast<uint8_t>(std::clamp(sum >> 15, 0, 255));
}

// The pixel type test is what lets the rest of the code count on four bytes per pixel.
bool IsUsable(const FPixmap* p)
{
    return p != nullptr && p->GetPixelType() == FPixmap::PIXEL_32_BGRA && p->GetBuffer() != nullptr;
}

uint8_t* PixelAt(const FPixmap& p, int x, int y)
{
    return p.GetRowAddress(y) + ptrdiff_t(x) * 4;
}

// Compares buffer addresses, so two FPixmap objects over one buffer count as shared too.
bool SharesPixels(const FPixmap& a, const FPixmap& b)
{
    return a.GetBuffer() == b.GetBuffer();
}

// Right to left over every row; the fraction starts at 0, so the first and last output
// pixels fall exactly on the first and last source pixels.
void ScaleDisplayRowsWiderCubic(const FPixmap& src, const FRect& s, const FPixmap& dst, const FRect& d)
{
    const FCubicKernel& kernel = GetCubicKernel();
    const int sw = s.Width();
    const int dw = d.Width();
    // Needs dw > sw, which the scaler's cases ensure: the divisor is then at least 1 and the step
    // stays below one pixel, so one decrement per output pixel is enough. From 3 to 5 pixels the
    // step is 2 * 32768 / 4 = 16384, half a pixel.
    const uint32_t step = uint32_t(sw - 1) * kOne / uint32_t(dw - 1);
    // The scaler also runs this in place, with both rectangles starting at the same pixel. Without
    // the copy, the wider row would overwrite pixels still to be read.
    std::vector<uint8_t> row(size_t(sw) * 4);
    // Taps beyond either end repeat the edge pixel. The first output pixel already needs this, as
    // current + 1 equals sw there.
    const auto tap = [&](int i) { return row.data() + ptrdiff_t(std::clamp(i, 0, sw - 1)) * 4; };
    for (int y = 0; y < s.Height(); ++y) {
        std::memcpy(row.data(), PixelAt(src, s.left, s.top + y), row.size());
        uint8_t* out = PixelAt(dst, d.left, d.top + y);
        int current = sw - 1;
        uint32_t f = 0;
        for (int x = dw - 1; x >= 0; --x) {
            const auto& w = kernel[f >> 8];
            const uint8_t* p0 = tap(current - 2);
            const uint8_t* p1 = tap(current - 1);
            const uint8_t* p2 = tap(current);
            const uint8_t* p3 = tap(current + 1);
            uint8_t* o = out + ptrdiff_t(x) * 4;
            for (int k = 0; k < 4; ++k)
                o[k] = ClampByte(w[0] * p0[k] + w[1] * p1[k] + w[2] * p2[k] + w[3] * p3[k]);
            f += step;
            if (f >= kOne) {
                f -= kOne;
                --current;
            }
        }
    }
}

// Bottom up; rows outside the source rectangle repeat its nearest row. When source and
// destination share pixels the source rows are read from a copy.
void ScaleDisplayColumnsTallerCubic(const FPixmap& src, const FRect& s, const FPixmap& dst, const FRect& d)
{
    const FCubicKernel& kernel = GetCubicKernel();
    const int sh = s.Height();
    // Source and output rows share this length, so the rectangles must be equally wide. The
    // destination must also be the taller one, or the step below could pass one row.
    const size_t rowBytes = size_t(s.Width()) * 4;
    std::vector<uint8_t> copy;
    if (SharesPixels(src, dst)) {
        copy.resize(rowBytes * size_t(sh));
        for (int y = 0; y < sh; ++y)
            std::memcpy(copy.data() + rowBytes * size_t(y), PixelAt(src, s.left, s.top + y), rowBytes);
    }
    const auto rowOf = [&](int i) -> const uint8_t* {
        i = std::clamp(i, 0, sh - 1);
        // A copy, once made, holds at least one pixel, so an empty vector reliably means that the
        // source is read directly.
        return copy.empty() ? PixelAt(src, s.left, s.top + i) : copy.data() + rowBytes * size_t(i);
    };
    const uint32_t step = uint32_t(sh - 1) * kOne / uint32_t(d.Height() - 1);
    int current = sh - 1;
    uint32_t f = 0;
    for (int y = d.Height() - 1; y >= 0; --y) {
        uint8_t* out = PixelAt(dst, d.left, d.top + y);
        // Row 0 of the kernel puts the whole weight on the current row, so a plain copy gives the
        // same bytes without the arithmetic.
        if (f == 0) {
            std::memmove(out, rowOf(current), rowBytes);
        } else {
            const auto& w = kernel[f >> 8];
            const uint8_t* r0 = rowOf(current - 2);
            const uint8_t* r1 = rowOf(current - 1);
            const uint8_t* r2 = rowOf(current);
            const uint8_t* r3 = rowOf(current + 1);
            for (size_t k = 0; k < rowBytes; ++k)
                out[k] = ClampByte(w[0] * r0[k] + w[1] * r1[k] + w[2] * r2[k] + w[3] * r3[k]);
        }
        f += step;
        if (f >= kOne) {
            f -= kOne;
            --current;
        }
    }
}

#ifndef __SSE2__
// The weights add up to one pixel exactly, so flat areas keep their value.
uint32_t Lerp(uint32_t a, uint32_t b, uint32_t f)
{
    return (a * (kOne - f) + b * f) >> 15;
}
#endif

// Blends the four source pixels around each position, first along two rows and then between them.
// At strong reductions the pixels between sampled positions do not contribute.
void ScaleDisplayBilinearReduce(const FPixmap& src, const FRect& s, const FPixmap& dst, const FRect& d)
{
    // Every row takes the same columns and fractions: worked out once.
    const int dw = d.Width();
    const size_t columns = static_cast<size_t>(dw);
    std::vector<ptrdiff_t> x0(columns), x1(columns);
    std::vector<uint32_t> fx(columns);
    // Dividing by dw rather than dw - 1 also works for a single output column. From 5 to 2 pixels
    // the step is 4 * 32768 / 2 = 65536, two source pixels per output pixel.
    FFixedStep sx(uint32_t(s.Width() - 1) * kOne / uint32_t(dw));
    for (int x = 0; x < dw; ++x, sx.Next()) {
        x0[size_t(x)] = ptrdiff_t(sx.pos) * 4;
        x1[size_t(x)] = ptrdiff_t(std::min(sx.pos + 1, s.Width() - 1)) * 4;
        fx[size_t(x)] = sx.f;
    }
    FFixedStep sy(uint32_t(s.Height() - 1) * kOne / uint32_t(d.Height()));
    for (int y = 0; y < d.Height(); ++y, sy.Next()) {
        const uint8_t* upper = PixelAt(src, s.left, s.top + sy.pos);
        const uint8_t* lower = PixelAt(src, s.left, s.top + std::min(sy.pos + 1, s.Height() - 1));
        uint8_t* out = PixelAt(dst, d.left, d.top + y);
#ifdef __SSE2__
        // a * (1 - f) + b * f as a * 1 + (b - a) * f: the same whole number, and (b - a) * f
        // is one signed 16-bit product per 32-bit lane (the fraction's upper half is zero).
        const __m128i zero = _mm_setzero_si128();
        const __m128i fy = _mm_set1_epi32(int(sy.f));
        const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
        const auto widen = [&zero](const uint8_t* p) {
            int32_t v;
            std::memcpy(&v, p, 4);
            return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
        };
        const auto lerp = [](__m128i a, __m128i b, __m128i f) {
            // The multiply reads signed 16-bit operands, so the fraction must stay below 32768.
            // The difference lies within -255..255, and the total with a * 32768 is never
            // negative.
            const __m128i part = _mm_madd_epi16(_mm_sub_epi32(b, a), f);
            return _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(a, 15), part), 15);
        };
        for (int x = 0; x < dw; ++x) {
            const size_t i = size_t(x);
            const __m128i f = _mm_set1_epi32(int(fx[i]));
            const __m128i top = lerp(widen(upper + x0[i]), widen(upper + x1[i]), f);
            const __m128i bottom = lerp(widen(lower + x0[i]), widen(lower + x1[i]), f);
            const __m128i v = lerp(top, bottom, fy);
            // The packs bring the lanes back to bytes in their original order, and the OR makes
            // the pixel opaque whatever the blended alpha was.
            const __m128i bytes = _mm_or_si128(_mm_packus_epi16(_mm_packs_epi32(v, zero), zero), alpha);
            const int32_t pixel = _mm_cvtsi128_si32(bytes);
            std::memcpy(out + ptrdiff_t(x) * 4, &pixel, 4);
        }
#else
        for (int x = 0; x < dw; ++x) {
            const size_t i = size_t(x);
            uint8_t* o = out + ptrdiff_t(x) * 4;
            for (int k = 0; k < 3; ++k) {
                const uint32_t top = Lerp(upper[x0[i] + k], upper[x1[i] + k], fx[i]);
                const uint32_t bottom = Lerp(lower[x0[i] + k], lower[x1[i] + k], fx[i]);
                o[k] = static_cast<uint8_t>(Lerp(top, bottom, sy.f));
            }
            o[3] = 255;
        }
#endif
    }
}

void TintPixel(uint8_t* p, uint32_t colour)
{
    const uint32_t a = colour >> 24;
    const uint32_t rgb[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
    for (int k = 0; k < 3; ++k) {
        // Byte 0 is blue, byte 2 red.
        const uint32_t c = p[k] * (255 - a) + rgb[2 - k] * a;
        // Divides by 255 without a division, rounding down; c is at most 255 * 255. A channel of
        // 100 under colour 200 at strength 128 gives c = 100 * 127 + 200 * 128 = 38300, then
        // (38300 + 1 + 149) >> 8 = 150.
        p[k] = static_cast<uint8_t>((c + 1 + (c >> 8)) >> 8);
    }
    p[3] = 255;
}

// Four pixels whose colour channels all lie within low..high (inclusive) are copied at once.
struct FQuadBand {
    FQuadBand(int low, int high)
#ifdef __SSE2__
        : lowVec(_mm_set1_epi8(char(low))), highVec(_mm_set1_epi8(char(high))),
          alphaLanes(_mm_set1_epi32(int(0xFF000000u)))
#endif
    {
        // Every fourth byte is alpha; its limits of 0 and 255 let any value pass, so only the
        // colours decide.
        for (int k = 0; k < 16; ++k) {
            lows[k] = uint8_t(k % 4 == 3 ? 0 : low);
            highs[k] = uint8_t(k % 4 == 3 ? 255 : high);
        }
    }
    // Copies the four when they all lie in the band; false (nothing written) otherwise.
    bool CopyInside(const uint8_t* in, uint8_t* out) const
    {
#ifdef __SSE2__
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // SSE2 has no unsigned byte comparison, so v >= low is tested as max(v, low) == v.
        const __m128i aboveLow = _mm_cmpeq_epi8(_mm_max_epu8(v, lowVec), v);
        const __m128i belowHigh = _mm_cmpeq_epi8(_mm_min_epu8(v, highVec), v);
        const __m128i inside = _mm_or_si128(_mm_and_si128(aboveLow, belowHigh), alphaLanes);
        if (_mm_movemask_epi8(inside) != 0xFFFF)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        return true;
#else
        for (int k = 0; k < 16; ++k) {
            if (in[k] < lows[k] || in[k] > highs[k])
                return false;
        }
        std::memcpy(out, in, 16);
        return true;
#endif
    }

#ifdef __SSE2__
    __m128i lowVec;
    __m128i highVec;
    __m128i alphaLanes;
#endif
    uint8_t lows[16];
    uint8_t highs[16];
};

// The warning tints of one copy: each colour's channels by byte value, worked out once
// with TintPixel's arithmetic.
struct FWarningTints {
    // A shadow threshold of 10 gives a limit of 1100: grey 10 sums to 1050 and is tinted, grey 11
    // to 1150 and is not. Sums run from 50 to 25550, so the clamp changes no outcome and lets the
    // limit fit FQuadTint's 32-bit lanes.
    FWarningTints(int shadowThreshold, int highlightThreshold, uint32_t shadowColour,
                  uint32_t highlightColour)
        : highlight(highlightThreshold)
    {
        // Luminance <= threshold exactly when 100 x luminance + 50 (before the division) is
        // below 100 x (threshold + 1); kept in 64 bits for any threshold.
        shadowLimit = std::clamp<int64_t>(100 * (int64_t(shadowThreshold) + 1), -1, 100000);
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < 3; ++k) {
                uint8_t p[4] = {0, 0, 0, 0};
                p[k] = uint8_t(v);
                TintPixel(p, shadowColour);
                shadow[k][v] = p[k];
                // The first tint replaced p[k], so the input value is put back. The other bytes
                // have no influence on channel k.
                p[k] = uint8_t(v);
                TintPixel(p, highlightColour);
                high[k][v] = p[k];
            }
        }
    }
    // Copies one pixel, tinted: shadow first, else highlight.
    void Apply(const uint8_t* in, uint8_t* out) const
    {
        // All channels are read before anything is written, so in and out may be the same pixel.
        const int blue = in[0];
        const int green = in[1];
        const int red = in[2];
        const uint8_t(*table)[256] = nullptr;
        if (55 * green + 15 * blue + 30 * red + 50 < shadowLimit)
            table = shadow;
        else if (red >= highlight || green >= highlight || blue >= highlight)
            table = high;
        if (!table) {
            if (in != out)
                std::memcpy(out, in, 4);
            return;
        }
        out[0] = table[0][blue];
        out[1] = table[1][green];
        out[2] = table[2][red];
        out[3] = 255;
    }

    int64_t shadowLimit;
    int highlight;
    uint8_t shadow[3][256];
    uint8_t high[3][256];
};

#ifdef __SSE2__
// The tinted copy of four pixels at once, with the arithmetic of TintPixel in 16-bit lanes
// (every intermediate stays below 65536).
struct FQuadTint {
    // highVec holds a clamped threshold: on its own, 300 would act as 255 and catch fully bright
    // channels. highNone settles that case.
    FQuadTint(int64_t shadowLimit, int highlightThreshold, uint32_t shadowColour, uint32_t highlightColour)
        : limit(_mm_set1_epi32(int32_t(shadowLimit))),
          highVec(_mm_set1_epi8(char(std::clamp(highlightThreshold, 0, 255)))),
          rgbLanes(_mm_set1_epi32(0x00FFFFFF)), alphaLanes(_mm_set1_epi32(int(0xFF000000u))),
          weights(_mm_setr_epi16(15, 55, 30, 0, 15, 55, 30, 0)), highAll(highlightThreshold <= 0),
          highNone(highlightThreshold > 255)
    {
        Prepare(shadowColour, shadowKeep, shadowAdd);
        Prepare(highlightColour, highKeep, highAdd);
    }
    // Splits the mix into p * keep + add, with add reordered to the pixel's blue, green, red.
    // Products reach 65025; the casts to short keep their low 16 bits, which the lane arithmetic
    // treats as unsigned.
    static void Prepare(uint32_t colour, __m128i& keep, __m128i& add)
    {
        const int a = int(colour >> 24);
        const int r = int(colour & 0xFF), g = int((colour >> 8) & 0xFF), b = int((colour >> 16) & 0xFF);
        keep = _mm_set1_epi16(short(255 - a));
        add = _mm_setr_epi16(short(b * a), short(g * a), short(r * a), 0, short(b * a), short(g * a),
                             short(r * a), 0);
    }
    static __m128i Tinted(__m128i lo, __m128i hi, __m128i keep, __m128i add, __m128i alpha)
    {
        const __m128i one = _mm_set1_epi16(1);
        const auto half = [&](__m128i p) {
            const __m128i c = _mm_add_epi16(_mm_mullo_epi16(p, keep), add);
            return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c, one), _mm_srli_epi16(c, 8)), 8);
        };
        return _mm_or_si128(_mm_packus_epi16(half(lo), half(hi)), alpha);
    }
    void Tint(const uint8_t* in, uint8_t* out) const
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        // 15 blue + 55 green + 30 red per pixel.
        const __m128i mlo = _mm_madd_epi16(lo, weights);
        const __m128i mhi = _mm_madd_epi16(hi, weights);
        // Each pixel's sum arrives in two lanes, blue with green and red with alpha at weight 0.
        // The shift adds the second to the first, and the shuffle gathers the totals in pixel
        // order.
        const __m128i slo = _mm_add_epi32(mlo, _mm_srli_epi64(mlo, 32));
        const __m128i shi = _mm_add_epi32(mhi, _mm_srli_epi64(mhi, 32));
        const __m128i sums = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(slo), _mm_castsi128_ps(shi), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i shadow = _mm_cmplt_epi32(_mm_add_epi32(sums, _mm_set1_epi32(50)), limit);
        __m128i high;
        if (highAll) {
            high = _mm_set1_epi32(-1);
        } else if (highNone) {
            high = zero;
        } else {
            // Alpha is masked out because an opaque pixel's 255 would otherwise reach any
            // threshold compared here.
            const __m128i atLeast = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, highVec), v), rgbLanes);
            high = _mm_xor_si128(_mm_cmpeq_epi32(atLeast, zero), _mm_set1_epi32(-1));
        }
        // Shadow wins over highlight, as in FWarningTints::Apply, so the two masks never overlap.
        high = _mm_andnot_si128(shadow, high);
        if (_mm_movemask_epi8(_mm_or_si128(shadow, high)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            return;
        }
        // Patches of a picture are mostly dark or mostly bright: only the tints in use are made.
        __m128i result = v;
        if (_mm_movemask_epi8(shadow) != 0) {
            const __m128i toShadow = Tinted(lo, hi, shadowKeep, shadowAdd, alphaLanes);
            result = _mm_or_si128(_mm_andnot_si128(shadow, result), _mm_and_si128(shadow, toShadow));
        }
        if (_mm_movemask_epi8(high) != 0) {
            // Made from the untouched input lanes, not from result, so the merges cannot tint a
            // pixel twice.
            const __m128i toHigh = Tinted(lo, hi, highKeep, highAdd, alphaLanes);
            result = _mm_or_si128(_mm_andnot_si128(high, result), _mm_and_si128(high, toHigh));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    }

    __m128i limit;
    __m128i highVec;
    __m128i rgbLanes;
    __m128i alphaLanes;
    __m128i weights;
    __m128i shadowKeep, shadowAdd, highKeep, highAdd;
    bool highAll;
    bool highNone;
};
#endif

// Clips the rectangles and scales when their sizes differ; true when an equal-size copy
// is left to do.
bool PrepareEqualSizeCopy(FPixmap* destination, const FRect* destinationRect, FPixmap* source,
                          const FRect* sourceRect, FRect& d, FRect& s)
{
    // False leaves the caller nothing to do: the input was rejected here or by clipping, or the
    // scaler has already been called.
    if (destinationRect == nullptr || sourceRect == nullptr || !IsUsable(destination) || !IsUsable(source))
        return false;
    // Clipping changes these copies, not the caller's rectangles.
    d = *destinationRect;
    s = *sourceRect;
    if (!ClipBlitRects(destination, d, source, s))
        return false;
    if (d.Width() == s.Width() && d.Height() == s.Height())
        return true;
    ScaleDisplayPixmapRect(destination, d, source, s);
    return false;
}

} // namespace

const FCubicKernel& GetCubicKernel()
{
    // Built on the first call and shared afterwards; C++ guarantees that concurrent first calls
    // initialise it once.
    static const FCubicKernel rows = MakeRows();
    return rows;
}

bool ClipBlitRects(FPixmap* destination, FRect& destinationRect, FPixmap* source, FRect& sourceRect)
{
    if (!IsUsable(destination) || !IsUsable(source))
        return false;
    return ClipBlitRectsToSizes(destination->GetCols(), destination->GetRows(), destinationRect,
                                source->GetCols(), source->GetRows(), sourceRect);
}

void CopyDisplayPixmapRect(FPixmap* destination, const FRect* destinationRect, FPixmap* source,
                           const FRect* sourceRect)
{
    FRect d;
    FRect s;
    if (!PrepareEqualSizeCopy(destination, destinationRect, source, sourceRect, d, s))
        return;
    const size_t rowBytes = size_t(d.Width()) * 4;
    // memmove allows for a row shifted sideways onto itself within one buffer.
    for (int k = 0; k < d.Height(); ++k)
        std::memmove(PixelAt(*destination, d.left, d.top + k), PixelAt(*source, s.left, s.top + k), rowBytes);
}

void BlendDisplayPixmapRect(FPixmap* destination, const FRect* destinationRect, FPixmap* source,
                            const FRect* sourceRect, int shadowThreshold, int highlightThreshold,
                            uint32_t shadowColour, uint32_t highlightColour)
{
    FRect d;
    FRect s;
    if (!PrepareEqualSizeCopy(destination, destinationRect, source, sourceRect, d, s))
        return;
    // Luminance is at least the darkest channel, so a pixel whose channels all lie
    // strictly between the two thresholds is never tinted: groups of four such pixels are
    // only copied. The band is usable when both of its ends are bytes.
    const int low = std::max(shadowThreshold + 1, 0);
    // Thresholds 10 and 245 give the band 11..244. Its darkest pixel sums to 1100 + 50 = 1150, not
    // below the shadow limit of 1100, and its brightest channel stays under 245.
    const int high = highlightThreshold - 1;
    const bool band = low <= 255 && high >= 0 && high <= 255 && low <= high;
    const FWarningTints tints(shadowThreshold, highlightThreshold, shadowColour, highlightColour);
    const FQuadBand quads(band ? low : 0, band ? high : 0);
#ifdef __SSE2__
    // Takes its limit from tints, which must therefore be constructed first.
    const FQuadTint quadTints(tints.shadowLimit, highlightThreshold, shadowColour, highlightColour);
#endif
    // Rows of one pixmap may overlap: they are then copied whole before they are looked at.
    const bool shared = SharesPixels(*destination, *source);
    const size_t rowBytes = size_t(d.Width()) * 4;
    for (int y = 0; y < d.Height(); ++y) {
        uint8_t* out = PixelAt(*destination, d.left, d.top + y);
        const uint8_t* in = PixelAt(*source, s.left, s.top + y);
        // After the move the row is tinted in place, which works because the tinting code loads
        // each pixel or group before storing it.
        if (shared) {
            std::memmove(out, in, rowBytes);
            in = out;
        }
        int x = 0;
#ifdef __SSE2__
        for (; x + 4 <= d.Width(); x += 4) {
            const ptrdiff_t at = ptrdiff_t(x) * 4;
            if (!band || !quads.CopyInside(in + at, out + at))
                quadTints.Tint(in + at, out + at);
        }
#else
        if (band) {
            for (; x + 4 <= d.Width(); x += 4) {
                const ptrdiff_t at = ptrdiff_t(x) * 4;
                if (quads.CopyInside(in + at, out + at))
                    continue;
                for (int k = 0; k < 4; ++k)
                    tints.Apply(in + at + k * 4, out + at + k * 4);
            }
        }
#endif
        // Takes the last zero to three pixels, or the whole row in a build without SSE2 when there
        // is no band.
        for (; x < d.Width(); ++x)
            tints.Apply(in + ptrdiff_t(x) * 4, out + ptrdiff_t(x) * 4);
    }
}

void ScaleDisplayPixmapRect(FPixmap* destination, const FRect& d, FPixmap* source, const FRect& s)
{
    if (!IsUsable(destination) || !IsUsable(source))
        return;
    // Only rectangles inside their pixmaps are scaled; ClipBlitRects makes them so.
    const auto inside = [](const FPixmap& p, const FRect& r) {
        return r.left >= 0 && r.top >= 0 && r.Width() > 0 && r.Height() > 0 && r.right <= p.GetCols() &&
               r.bottom <= p.GetRows();
    };
    if (!inside(*destination, d) || !inside(*source, s))
        return;
    FPixmap& src = *source;
    FPixmap& dst = *destination;
    uint8_t* sb = src.GetBuffer();
    uint8_t* db = dst.GetBuffer();
    const int sw = s.Width();
    const int sh = s.Height();
    const int dw = d.Width();
    const int dh = d.Height();
    // A pair equal in both directions leaves here with nothing copied; PrepareEqualSizeCopy
    // returns such pairs to its caller instead.
    if (dw == sw) {
        if (sh > dh)
            ScaleColumnsShorterNearest(sb, src.GetStride(), s, db, dst.GetStride(), d);
        else if (sh < dh)
            ScaleDisplayColumnsTallerCubic(src, s, dst, d);
        return;
    }
    if (dw > sw) {
        if (sh == dh) {
            ScaleDisplayRowsWiderCubic(src, s, dst, d);
        } else if (sh > dh) {
            // Rows are dropped first, so fewer need the cubic pass. From 100 x 80 to 200 x 40, the
            // band is the left 100 x 40 of the destination, then widened in place.
            const FRect band(d.left, d.top, d.left + sw, d.bottom);
            ScaleColumnsShorterNearest(sb, src.GetStride(), s, db, dst.GetStride(), band);
            ScaleDisplayRowsWiderCubic(dst, band, dst, d);
        } else {
            // The band's sh rows fit because dh is larger. The column pass then finds shared
            // pixels and reads from its own copy.
            const FRect band(d.left, d.top, d.right, d.top + sh);
            ScaleDisplayRowsWiderCubic(src, s, dst, band);
            ScaleDisplayColumnsTallerCubic(dst, band, dst, d);
        }
        return;
    }
    if (sh == dh) {
        ScaleRowsNarrowerNearest(sb, src.GetStride(), s, db, dst.GetStride(), d);
    } else if (sh > dh) {
        ScaleDisplayBilinearReduce(src, s, dst, d);
    } else {
        // Narrowing first leaves the cubic pass fewer pixels per row; the band again lies within
        // d.
        const FRect band(d.left, d.top, d.right, d.top + sh);
        ScaleRowsNarrowerNearest(sb, src.GetStride(), s, db, dst.GetStride(), band);
        ScaleDisplayColumnsTallerCubic(dst, band, dst, d);
    }
}
