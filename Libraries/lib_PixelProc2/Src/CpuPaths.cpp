/*
 * Each wider path needs the cap, the processor's feature bit and the narrower path below it.
 */
#include "CpuPaths.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Keep these ordered narrow to wide, because the cap is compared with >=.
enum Width { kSse2, kAvx2, kAvx512 };

Width Cap()
{
    const char* cap = std::getenv("RAWBENCH_CPU_CAP");
    if (cap == nullptr)
        return kAvx512;
    if (std::strcmp(cap, "sse2") == 0)
        return kSse2;
    if (std::strcmp(cap, "avx2") == 0)
        return kAvx2;
    // Any other value, even "AVX2" in capitals, leaves the paths uncapped.
    return kAvx512;
}

} // namespace

bool HasAvx2()
{
    static const bool has = Cap() >= kAvx2 && __builtin_cpu_supports("avx2");
    return has;
}

bool HasAvx2Fma()
{
    static const bool has = HasAvx2() && __builtin_cpu_supports("fma");
    return has;
}

bool HasAvx512()
{
    // With the cap "avx2" this is 1 >= 2, so false.
    static const bool has = Cap() >= kAvx512 && HasAvx2Fma() && __builtin_cpu_supports("avx512f");
    return has;
}
