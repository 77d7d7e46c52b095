#pragma once

// Which of the kernels' wide paths this processor may take. Each is asked once. The
// environment variable "RAWBENCH_CPU_CAP" ("sse2" or "avx2") caps them, so that the tests
// run the narrower paths, which must give the same bits, on any machine.
bool HasAvx2();
bool HasAvx2Fma();
bool HasAvx512();
