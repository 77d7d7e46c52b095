#pragma once

// Eight pixels of interleaved 16-bit R G B samples to and from their three channels in
// 32-bit lanes, through the vector types and shuffles that both compilers know: each caller's target picks
// the instructions, so the same code serves the wide and the plain copies of a loop. Arrays, not vectors,
// cross the calls, as wide vectors passed by value would change the calling convention of a plain copy.

#include <cstdint>
#include <cstring>

namespace triples
{

using Words8 = int16_t __attribute__((vector_size(16)));
using Lanes8 = int32_t __attribute__((vector_size(32)));

// The low 16 bits of each lane of r, g and b, written as 24 interleaved samples.
[[gnu::always_inline]] inline void Join8(int16_t* out, const int32_t* r, const int32_t* g, const int32_t* b)
{
    Lanes8 lanes[3];
    std::memcpy(&lanes[0], r, sizeof(Lanes8));
    std::memcpy(&lanes[1], g, sizeof(Lanes8));
    std::memcpy(&lanes[2], b, sizeof(Lanes8));
    const Words8 R = __builtin_convertvector(lanes[0], Words8);
    const Words8 G = __builtin_convertvector(lanes[1], Words8);
    const Words8 B = __builtin_convertvector(lanes[2], Words8);
    // Indices 0-7 pick from the first operand, 8-15 from the second; pairs of R and G first,
    // then B into the places left.
    const Words8 rg0 = __builtin_shufflevector(R, G, 0, 8, 0, 1, 9, 0, 2, 10);
    const Words8 rg1 = __builtin_shufflevector(R, G, 0, 3, 11, 0, 4, 12, 0, 5);
    const Words8 rg2 = __builtin_shufflevector(R, G, 13, 0, 6, 14, 0, 7, 15, 0);
    const Words8 out0 = __builtin_shufflevector(rg0, B, 0, 1, 8, 3, 4, 9, 6, 7);
    const Words8 out1 = __builtin_shufflevector(rg1, B, 10, 1, 2, 11, 4, 5, 12, 7);
    const Words8 out2 = __builtin_shufflevector(rg2, B, 0, 13, 2, 3, 14, 5, 6, 15);
    std::memcpy(out, &out0, sizeof(Words8));
    std::memcpy(out + 8, &out1, sizeof(Words8));
    std::memcpy(out + 16, &out2, sizeof(Words8));
}

// 24 interleaved samples split into r, g and b, sign-extended.
[[gnu::always_inline]] inline void Split8(const int16_t* in, int32_t* r, int32_t* g, int32_t* b)
{
    Words8 w[3];
    std::memcpy(w, in, sizeof(w));
    const Words8 R = __builtin_shufflevector(__builtin_shufflevector(w[0], w[1], 0, 3, 6, 9, 12, 15, 0, 0),
                                             w[2], 0, 1, 2, 3, 4, 5, 10, 13);
    const Words8 G = __builtin_shufflevector(__builtin_shufflevector(w[0], w[1], 1, 4, 7, 10, 13, 0, 0, 0),
                                             w[2], 0, 1, 2, 3, 4, 8, 11, 14);
    const Words8 B = __builtin_shufflevector(__builtin_shufflevector(w[0], w[1], 2, 5, 8, 11, 14, 0, 0, 0),
                                             w[2], 0, 1, 2, 3, 4, 9, 12, 15);
    const Lanes8 lanes[3] = {__builtin_convertvector(R, Lanes8), __builtin_convertvector(G, Lanes8),
                             __builtin_convertvector(B, Lanes8)};
    std::memcpy(r, &lanes[0], sizeof(Lanes8));
    std::memcpy(g, &lanes[1], sizeof(Lanes8));
    std::memcpy(b, &lanes[2], sizeof(Lanes8));
}

} // namespace triples
