// One thumbnail of a TIFF that declares 65536 x 65536 in a few kilobytes (every strip, or
// every tile, naming one short Deflate stream), through the manager pool as the browser asks
// for it, and of a plain 24-megapixel LZW TIFF for comparison. Counters: the processor time
// of the whole process (the work runs on the engine's threads) and its peak resident memory
// above what it held before the request, both per thumbnail.

#include "FCache.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "HostileTiff.h"
#include "RawTestFolder.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace
{

struct HostileFiles {
    rawtest::RawTestFolder folder;
    FWideString strips, tiles, plain;
};

// A photograph-sized picture written by the library itself, in strips of 16 rows.
void WritePlainLzwTiff(const std::string& path, uint32_t cols, uint32_t rows)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(size_t(cols) * 3);
    for (uint32_t y = 0; y < rows; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t((i * 7 + y * 3) ^ (i >> 6));
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
}

HostileFiles& HostileTiffs()
{
    static HostileFiles* files = [] {
        auto* made = new HostileFiles();
        made->strips = made->folder.Write("strips.tif", tifffixture::SharedStreamTiff({}));
        tifffixture::SharedStreamLayout tiles;
        tiles.rowsPerStrip = 0;
        tiles.tile = 512;
        made->tiles = made->folder.Write("tiles.tif", tifffixture::SharedStreamTiff(tiles));
        WritePlainLzwTiff(made->folder.NativePath("plain.tif"), 6000, 4000);
        made->plain = made->folder.URL("plain.tif");
        return made;
    }();
    return *files;
}

double ProcessSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Kilobytes of the resident peak ("VmHWM") or of the resident set now ("VmRSS").
long StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    }
    return 0;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void Thumbnail(benchmark::State& state, const FWideString& url)
{
    FIPManager* pool = GetIPManagerPool();
    double cpu = 0.0;
    long peak = 0;
    int failed = 0;
    for (auto _ : state) {
        // Each thumbnail read anew, as for a file the browser meets for the first time.
        state.PauseTiming();
        GetGlobalCache()->SetSize(0);
        GetGlobalCache()->SetSize(FCache::kDefaultLimit);
        ResetPeak();
        const long before = StatusKiB("VmRSS:");
        const double start = ProcessSeconds();
        state.ResumeTiming();
        FIPManagerRequest req;
        req.m_eKind = kReqPreview;
        req.m_eOutputFormat = kDisplay;
        req.m_usFileName = url;
        req.m_iOutCols = 160;
        req.m_iOutRows = 160;
        req.m_rCrop.Set(0, 0, 160, 160);
        req.m_iColorSpace = 2;
        pool->Request(&req);
        while (!req.m_Async.IsFinal())
            pool->Idle();
        state.PauseTiming();
        cpu += ProcessSeconds() - start;
        peak = std::max(peak, StatusKiB("VmHWM:") - before);
        failed += req.m_Async.GetState() != kCompleted;
        state.ResumeTiming();
    }
    ReleaseIPManager(&pool);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["peak_MiB"] = double(peak) / 1024.0;
    state.counters["failed"] = benchmark::Counter(failed, benchmark::Counter::kAvgIterations);
}

void BM_HostileTiffThumbnailStrips(benchmark::State& state)
{
    Thumbnail(state, HostileTiffs().strips);
}
BENCHMARK(BM_HostileTiffThumbnailStrips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HostileTiffThumbnailTiles(benchmark::State& state)
{
    Thumbnail(state, HostileTiffs().tiles);
}
BENCHMARK(BM_HostileTiffThumbnailTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainTiffThumbnail24MP(benchmark::State& state)
{
    Thumbnail(state, HostileTiffs().plain);
}
BENCHMARK(BM_PlainTiffThumbnail24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
