// The libvips reference of BM_PhotoSave in a process of its own, with the C library's heap
// as it comes: runs `passes` whole passes on `threads` threads and writes the fastest one's
// seconds to the report file.
//
//     bench_devchain_vips <tiff> <threads> <passes> <report>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "VipsReference.h"

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    try {
        const bench::VipsReference vips{std::string(argv[1])};
        const int threads = std::max(1, std::atoi(argv[2]));
        const int passes = std::max(1, std::atoi(argv[3]));
        double best = 1e9;
        for (int i = 0; i < passes; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (vips.Run(threads) == 0)
                return 1;
            best = std::min(best,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::FILE* report = std::fopen(argv[4], "w");
        if (report == nullptr)
            return 1;
        std::fprintf(report, "%.6f\n", best);
        std::fclose(report);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
