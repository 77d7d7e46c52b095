// Properties and embedded-preview latency through the raw loader and its load thread,
// for one raw file with a 1536 x 1024 preview and for 500 small raw files, each beside
// plain reads of the same files' bytes through the same storage class; and the same
// work with the reader alone on the caller's thread.

#include "BesideCopy.h"
#include "BribFileBuilder.h"
#include "FBribImageReader.h"
#include "FJPEGLineWriter.h"
#include "FLoader.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "RawTestFolder.h"
#include "StorageClassRegistry.h"

#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kSmallFiles = 500;

// The pixels depend only on their position, so the same size always gives the same picture to
// encode.
rawtest::Bytes PreviewJPEG(int cols, int rows)
{
    std::vector<uint8_t> memory;
    FJPEGLineWriter writer(&memory, 9, false);
    writer.SetDimensions(cols, rows, FPixmap::PIXEL_24_RGB);
    std::vector<uint8_t> row(size_t(cols) * 3);
    for (int y = 0; y < rows; ++y) {
        // The sum wraps modulo 256. At i = 100, y = 10 it is 320, then 320 ^ 3 = 323, stored as
        // 67.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t((i * 3 + size_t(y) * 2) ^ (i >> 5));
        writer.WriteLine(row.data(), FPixmap::PIXEL_24_RGB);
    }
    // The stream is complete only after this call, so the bytes are copied out after it.
    writer.Finish();
    return rawtest::Bytes(memory.begin(), memory.end());
}

// A container as a camera writes it: properties, camera data and a JPEG preview.
rawtest::Bytes RawFile(int previewCols, int previewRows, size_t camfileBytes)
{
    rawtest::BribFileBuilder file;
    file.GetHeader().columns = 2268;
    file.GetHeader().rows = 1512;
    file.GetHeader().SetLabel("Daylight");
    file.GetHeader().SetExtData(0, 1, 0.5f);
    std::vector<std::pair<std::string, std::string>> pairs;
    // Forty pairs, from PROP0 with "value 0" to PROP39 with "value 1443".
    for (int i = 0; i < 40; ++i)
        pairs.emplace_back("PROP" + std::to_string(i), "value " + std::to_string(i * 37));
    file.Top().AddProperties(pairs);
    file.Top().AddCamfile(0, rawtest::Bytes(camfileBytes, 0x3C));
    rawtest::ImageSection preview;
    preview.imageType = 2;
    preview.pixelFormat = 18;
    preview.columns = uint32_t(previewCols);
    preview.rows = uint32_t(previewRows);
    // Encoded at the same size the section declares. Preview() and ReaderOnly() size their buffers
    // from what is reported for the file, so the two must agree.
    preview.payload = PreviewJPEG(previewCols, previewRows);
    file.Top().AddImage(preview);
    return file.Build();
}

struct BenchFiles {
    rawtest::RawTestFolder folder;
    FWideString big;
    std::vector<FWideString> small;
};

BenchFiles& LoaderFiles()
{
    // Built on the first call and kept for the rest of the process. The benchmarks take their URLs
    // from here before measuring, so encoding the previews and writing the 501 files is not timed.
    static BenchFiles* files = [] {
        auto* made = new BenchFiles();
        made->big = made->folder.Write("big.q7f", RawFile(1536, 1024, 64 << 10));
        // Encoded once and written under 500 names: the contents are identical, but each file has
        // its own URL.
        const rawtest::Bytes small = RawFile(160, 120, 4 << 10);
        for (int i = 0; i < kSmallFiles; ++i)
            made->small.push_back(made->folder.Write("small" + std::to_string(i) + ".q7f", small));
        return made;
    }();
    return *files;
}

// The reference: every byte of the file read in 64 KiB pieces.
void PlainRead(const FWideString& url, std::vector<uint8_t>& buffer)
{
    FIFile* file = OpenFileURL(url, kFileRead);
    int n = 0;
    // The buffer's size sets the size of a piece. The loop ends at the first result that is zero
    // or negative.
    while ((n = file->ReadSome(buffer.data(), int(buffer.size()))) > 0)
        benchmark::DoNotOptimize(buffer.data());
    file->Release();
}

// Ties Destroy() to the scope. Each benchmark makes one holder outside its measured work, so
// creating the loader is not timed and one loader serves all the iterations.
struct LoaderHolder {
    LoaderHolder() : m_pLoader(CreateBRIbLoader()) {}
    ~LoaderHolder() { m_pLoader->Destroy(); }
    FILoader* m_pLoader;
};

void Properties(FILoader& loader, const FWideString& url)
{
    FPropList list(nullptr, "props");
    FLoaderRequest req;
    req.m_usFileURL = url;
    req.m_eType = kLoaderProperties;
    req.SetList(&list);
    // There is no Idle() loop here as there is in Preview(). The list and the request are locals,
    // so this relies on the loader having finished with both when Request() returns.
    loader.Request(&req);
}

// Asks the preview's size, then loads it on the load thread into the buffer.
void Preview(FILoader& loader, const FWideString& url, std::vector<uint8_t>& pixels)
{
    // Without a target the request only asks for the size, which is read straight after Request()
    // returns.
    FLoaderRequest info;
    info.m_usFileURL = url;
    info.m_eType = kLoaderImage;
    loader.Request(&info);
    const int cols = info.m_iColumns;
    const int rows = int(info.m_iRows);
    // Sized before the pixmap is made, because the pixmap is given the vector's data pointer and a
    // later resize could move it. The 1536 x 1024 preview takes 4,718,592 bytes. Callers pass the
    // same vector each time, so repeated loads of one size do not allocate again.
    pixels.resize(size_t(cols) * size_t(rows) * 3);
    std::unique_ptr<FPixmap> target(NewFPixmap(FPixmap::PIXEL_24_RGB, pixels.data(), cols, rows, cols * 3));
    FLoaderRequest load;
    load.m_usFileURL = url;
    load.m_eType = kLoaderImage;
    load.m_pTarget = target.get();
    loader.Request(&load);
    // A final state alone does not end the wait: the loader may still hold the request, and both
    // the request and its target are destroyed when this function returns. Idle() is called for as
    // long as either condition lasts.
    while (load.m_Async.IsInProgress() || loader.IsHolding(load))
        loader.Idle();
    // A failed load stops the program, so that its time is never reported as a result.
    if (load.m_Async.GetState() != kCompleted)
        std::abort();
}

// The same work on the caller's thread with the reader alone, to show what the loader
// and its thread add.
void ReaderOnly(const FWideString& url, std::vector<uint8_t>& pixels)
{
    FBribImageReader reader(url.GetBuffer());
    FPropList list(nullptr, "props");
    reader.GetProperties(&list);
    int dims[2] = {0, 0};
    int pixelType = 0;
    int imageType = 0;
    reader.GetImageInfo(0, dims, pixelType, imageType);
    pixels.resize(size_t(dims[0]) * size_t(dims[1]) * 3);
    // The pixel type comes from the file, but the buffer and the row step allow three bytes a
    // pixel, so the preview has to be of a 24-bit type.
    std::unique_ptr<FPixmap> target(NewFPixmap(pixelType, pixels.data(), dims[0], dims[1], dims[0] * 3));
    if (!reader.GetImage(0, *target, nullptr, nullptr))
        std::abort();
}

void BM_OneRawProperties(benchmark::State& state)
{
    LoaderHolder holder;
    std::vector<uint8_t> buffer(64 << 10);
    const FWideString& url = LoaderFiles().big;
    // The reference reads the whole file, preview included, while the measured side asks for the
    // properties alone. The ratio therefore compares with reading everything, not with reading the
    // same part.
    bench::RunBesideCopy(
        state, [&] { PlainRead(url, buffer); }, [&] { Properties(*holder.m_pLoader, url); });
}
BENCHMARK(BM_OneRawProperties)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OneRawPreview(benchmark::State& state)
{
    LoaderHolder holder;
    std::vector<uint8_t> buffer(64 << 10);
    std::vector<uint8_t> pixels;
    const FWideString& url = LoaderFiles().big;
    bench::RunBesideCopy(
        state, [&] { PlainRead(url, buffer); }, [&] { Preview(*holder.m_pLoader, url, pixels); });
}
BENCHMARK(BM_OneRawPreview)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each of the small files through `perFile`, beside plain reads of all of them.
void OverSmallFiles(benchmark::State& state, const std::function<void(const FWideString&)>& perFile)
{
    std::vector<uint8_t> buffer(64 << 10);
    const std::vector<FWideString>& urls = LoaderFiles().small;
    // One iteration covers all 500 files on both sides, so a reported 250 ms means 0.5 ms a file.
    bench::RunBesideCopy(
        state,
        [&] {
            for (const FWideString& url : urls)
                PlainRead(url, buffer);
        },
        [&] {
            for (const FWideString& url : urls)
                perFile(url);
        });
    state.counters["files"] = kSmallFiles;
}

void BM_SmallRawFilesPropertiesAndPreview(benchmark::State& state)
{
    LoaderHolder holder;
    std::vector<uint8_t> pixels;
    OverSmallFiles(state, [&](const FWideString& url) {
        // Both requests for a file are finished before the next file begins, so this measures
        // files in sequence, with no overlapping loads.
        Properties(*holder.m_pLoader, url);
        Preview(*holder.m_pLoader, url, pixels);
    });
}
// The iteration count is fixed because one pass already covers 500 files, beside as many plain
// reads.
BENCHMARK(BM_SmallRawFilesPropertiesAndPreview)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// ReaderOnly() does properties and preview together, so this compares with the sum of
// BM_OneRawProperties and BM_OneRawPreview, not with either alone.
void BM_OneRawReaderOnly(benchmark::State& state)
{
    std::vector<uint8_t> buffer(64 << 10);
    std::vector<uint8_t> pixels;
    const FWideString& url = LoaderFiles().big;
    bench::RunBesideCopy(
        state, [&] { PlainRead(url, buffer); }, [&] { ReaderOnly(url, pixels); });
}
BENCHMARK(BM_OneRawReaderOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SmallRawFilesReaderOnly(benchmark::State& state)
{
    std::vector<uint8_t> pixels;
    // Does the same work per file as BM_SmallRawFilesPropertiesAndPreview, so the difference
    // between the two is the cost of the loader and its thread. A new reader is made for every
    // file.
    OverSmallFiles(state, [&](const FWideString& url) { ReaderOnly(url, pixels); });
}
BENCHMARK(BM_SmallRawFilesReaderOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
