/*
 * Makes and retires the cache blocks that hold stage images and lookup tables, wraps a block as a
 * counted output image with a histogram, and carries rectangles through a rotation. An image block
 * holds a record, a pixmap header and the pixel rows, and the record points into its own block.
 * The cache may move a block, so the moved callbacks rebuild those pointers, and the free
 * callbacks give back what the record owns outside it. AllocCacheImage looks for the label first,
 * then tries to recycle an unwanted block, then takes a new one. Image keeps a reference on its
 * block for as long as it lives.
 */
#include "FIPMImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "FCache.h"
#include "FIPEngine2.h"
#include "FIPWorkerPool.h"
#include "FImage.h"
#include "FMutex.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "RunInRowBands.h"

FIHistogram::FIHistogram()
{
    std::memset(m_aColor, 0, sizeof(m_aColor));
    std::memset(m_aLum, 0, sizeof(m_aLum));
}

namespace
{

// Each weighted channel as the luminance sum takes it: the same products, added in the same
// order, so every pixel falls in the bin the plain formula gives.
struct LumWeights {
    double r[256], g[256], b[256];
    LumWeights()
    {
        for (int i = 0; i < 256; ++i) {
            // The weights add up to 1, so white sums to 255. Red 200, green 100 and blue 40 give
            // 60 + 55 + 6 = 121; with the 0.5 for rounding, the pixel falls in bin 121.
            r[i] = 0.3 * i;
            g[i] = 0.55 * i;
            b[i] = 0.15 * i;
        }
    }
};

// The counts of rows [first, end) added to `into`: two sets of bins taken in turn, so that
// neighbouring pixels of one colour do not wait on each other's counts.
void CountRows(const FPixmap& pixmap, int first, int end, uint32_t (&into)[4][256])
{
    // Built once, on the first call, even when several chunks arrive together; after that the
    // threads just read it.
    static const LumWeights weights;
    uint32_t counts[2][4][256] = {};
    const int cols = pixmap.GetCols();
    for (int y = first; y < end; ++y) {
        const uint8_t* p = pixmap.GetRowAddress(y);
        for (int x = 0; x < cols; ++x, p += 4) {
            uint32_t(&c)[4][256] = counts[x & 1];
            const uint8_t b = p[0];
            const uint8_t g = p[1];
            const uint8_t r = p[2];
            ++c[0][r];
            ++c[1][g];
            ++c[2][b];
            const int lum = static_cast<int>(weights.g[g] + weights.b[b] + weights.r[r] + 0.5);
            ++c[3][lum > 255 ? 255 : lum];
        }
    }
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i)
            into[k][i] += counts[0][k][i] + counts[1][k][i];
}

} // namespace

void FIHistogram::Compute(const FPixmap& pixmap, int threads)
{
    std::memset(m_aColor, 0, sizeof(m_aColor));
    std::memset(m_aLum, 0, sizeof(m_aLum));
    m_uCount = 0;
    if (pixmap.GetPixelType() != FPixmap::PIXEL_32_BGRA || pixmap.GetCols() <= 0 || pixmap.GetRows() <= 0)
        return;
    const int cols = pixmap.GetCols();
    const int rows = pixmap.GetRows();
    // Chunks of about this many pixels: enough to outweigh handing one to a thread.
    constexpr int kChunkPixels = 32768;
    // Rows per chunk. At 4000 columns this is 8 rows; beyond 32768 columns the division gives 0
    // and the maximum makes it 1.
    const int grain = std::max(1, kChunkPixels / cols);
    // A small image stays on the caller's thread: 200 x 100 gives a grain of 163 rows, 100 / 163
    // is 0, and the limit becomes 1. The inner maximum also keeps the clamp's upper bound from
    // falling below its lower one.
    threads = std::clamp(threads, 1, std::max(1, rows / grain));
    uint32_t totals[4][256] = {};
    if (threads == 1) {
        CountRows(pixmap, 0, rows, totals);
    } else {
        StartIPWorkerPool();
        // Counts are whole numbers: added in any order they are the same.
        std::mutex merge;
        RunRowChunks(rows, threads, grain, [&](int first, int end) {
            // Each chunk counts into bins of its own and takes the lock just to add them up, so
            // threads do not contend for each pixel.
            uint32_t part[4][256] = {};
            CountRows(pixmap, first, end, part);
            std::lock_guard<std::mutex> lock(merge);
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 256; ++i)
                    totals[k][i] += part[k][i];
        });
    }
    for (int i = 0; i < 256; ++i) {
        m_aColor[i].red = totals[0][i];
        m_aColor[i].green = totals[1][i];
        m_aColor[i].blue = totals[2][i];
        m_aLum[i] = totals[3][i];
    }
    m_uCount = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
}

namespace FIPMCommon
{

namespace
{

constexpr size_t AlignUp(size_t n, size_t a)
{
    // Rounds n up to a multiple of a: 100 with 64 gives 163 / 64 = 2, times 64 = 128. The division
    // means a need not be a power of two, but it must not be 0.
    return (n + a - 1) / a * a;
}

// Offsets from the start of the block. They align the header and the table only as far as the
// block itself starts aligned.
constexpr size_t kImageHeaderOffset = AlignUp(sizeof(FIPMStageImageRecord), kFPixmapHeaderAlign);
constexpr size_t kLUTDataOffset = AlignUp(sizeof(FIPMStageLUTRecord), kFPixmapHeaderAlign);

uint8_t* HeaderRoom(FCacheObject* object)
{
    return static_cast<uint8_t*>(object->GetData()) + kImageHeaderOffset;
}

void ImageMoved(FCacheObject* object)
{
    FIPMStageImageRecord* record = GetStageImageRecord(object);
    // The header's bytes moved with the block; only its pixel address is stale.
    FPixmap* old = reinterpret_cast<FPixmap*>(HeaderRoom(object));
    // Everything needed is copied out before MapFPixmapHeader builds the new header in the same
    // bytes. The stride is taken from the old header, because the rows already lie in the block at
    // that spacing.
    const int type = old->GetPixelType();
    const int cols = old->GetCols();
    const int rows = old->GetRows();
    const int stride = old->GetStride();
    int headerSize = 0;
    int rowBytes = 0;
    GetFPixmapSizes(type, cols, rows, headerSize, rowBytes);
    record->m_pPixmap =
        MapFPixmapHeader(type, cols, rows, stride, HeaderRoom(object) + headerSize, HeaderRoom(object));
}

void ImageFreed(FCacheObject* object)
{
    FIPMStageImageRecord* record = GetStageImageRecord(object);
    if (record->m_pPixmap != nullptr)
        DestroyFPixmapHeader(record->m_pPixmap);
    record->m_pPixmap = nullptr;
    delete record->m_pMutex;
    record->m_pMutex = nullptr;
    ReleaseReference(record->m_pScratch);
    // The record was made by placement new, so its destructor is called by hand; the bytes
    // themselves belong to the cache.
    record->~FIPMStageImageRecord();
}

void LUTMoved(FCacheObject* object)
{
    GetStageLUTRecord(object)->m_pData =
        reinterpret_cast<int16_t*>(static_cast<uint8_t*>(object->GetData()) + kLUTDataOffset);
}

void LUTFreed(FCacheObject* object)
{
    FIPMStageLUTRecord* record = GetStageLUTRecord(object);
    delete record->m_pMutex;
    record->m_pMutex = nullptr;
    record->~FIPMStageLUTRecord();
}

// Gives the block back to the cache as unlabelled and unreferenced, so it goes first.
void Abandon(FCacheObject* object)
{
    object->SetLabel(u"");
    object->SetPriority(0);
    object->Release();
}

// A new block of the cache under the label with the mutex its record will hold; null
// when either cannot be had.
FCacheObject* NewBlock(const char16_t* label, int64_t bytes, FMutex*& mutex)
{
    // The cast needs bytes to fit an int. AllocCacheImage checks that beforehand, and a table
    // block is far smaller.
    FCacheObject* object = GetGlobalCache()->Get(label, static_cast<int>(bytes));
    if (object == nullptr)
        return nullptr;
    try {
        mutex = new FMutex();
    } catch (...) {
        Abandon(object);
        return nullptr;
    }
    return object;
}

// Starts the record of a reclaimed stage image afresh when its pixmap has the type and
// size wanted; its header, mutex and working image stay, as they fit the same size.
bool Recycled(FCacheObject* object, int pixelType, int cols, int rows)
{
    auto* record = static_cast<FIPMStageImageRecord*>(object->GetData());
    const FPixmap* pixmap = record->m_pPixmap;
    if (pixmap == nullptr || pixmap->GetPixelType() != pixelType || pixmap->GetCols() != cols ||
        pixmap->GetRows() != rows)
        return false;
    // These three pointers are saved before the record is destroyed, since nothing else here
    // refers to what they point at. The header and pixels lie behind the record and are not
    // touched.
    FPixmap* const kept = record->m_pPixmap;
    FImage* const scratch = record->m_pScratch;
    FMutex* const mutex = record->m_pMutex;
    record->~FIPMStageImageRecord();
    // The empty braces clear the valid mark, settings and resume words, so the old pixels do not
    // pass for a result under the new label.
    record = new (object->GetData()) FIPMStageImageRecord{};
    record->m_pPixmap = kept;
    record->m_pScratch = scratch;
    record->m_pMutex = mutex;
    return true;
}

} // namespace

FIPMStageImageRecord* GetStageImageRecord(FCacheObject* object)
{
    return object != nullptr ? static_cast<FIPMStageImageRecord*>(object->GetData()) : nullptr;
}

FIPMStageLUTRecord* GetStageLUTRecord(FCacheObject* object)
{
    return object != nullptr ? static_cast<FIPMStageLUTRecord*>(object->GetData()) : nullptr;
}

FCacheObject* AllocCacheImage(const char16_t* label, int pixelType, int cols, int rows,
                              const char16_t* recycle)
{
    FCache* cache = GetGlobalCache();
    // The lookup comes before the size checks, so an existing block is returned even when cols or
    // rows is not positive.
    if (FCacheObject* found = cache->Get(label, 0))
        return found;
    // The row is measured in 64 bits before GetFPixmapSizes has to return its size as an int.
    if (cols <= 0 || rows <= 0 ||
        static_cast<int64_t>(cols) * GetPixelTypeBytesPerPixel(pixelType) > kMaxStageBlockBytes)
        return nullptr;
    int headerSize = 0;
    int rowBytes = 0;
    GetFPixmapSizes(pixelType, cols, rows, headerSize, rowBytes);
    // Summed in 64 bits: 30000 x 20000 pixels of 4 bytes need 2,400,000,000 bytes, more than an
    // int holds, and are refused below instead of wrapping.
    const int64_t bytes = static_cast<int64_t>(kImageHeaderOffset) + headerSize +
                          static_cast<int64_t>(rowBytes) * static_cast<int64_t>(rows);
    if (rowBytes <= 0 || bytes > kMaxStageBlockBytes)
        return nullptr;
    if (recycle != nullptr && recycle[0] != 0) {
        if (FCacheObject* reused = cache->Reclaim(recycle, label, static_cast<int>(bytes))) {
            if (Recycled(reused, pixelType, cols, rows))
                return reused;
            // A block that does not fit has to be given up before NewBlock asks the cache for the
            // same label.
            Abandon(reused);
        }
    }
    FMutex* mutex = nullptr;
    FCacheObject* object = NewBlock(label, bytes, mutex);
    if (object == nullptr)
        return nullptr;
    auto* record = new (object->GetData()) FIPMStageImageRecord{};
    record->m_pMutex = mutex;
    uint8_t* header = HeaderRoom(object);
    record->m_pPixmap = MapFPixmapHeader(pixelType, cols, rows, rowBytes, header + headerSize, header);
    // The callbacks are set last because both rely on a finished record and header.
    object->SetMovedCallback(ImageMoved);
    object->SetFreeCallback(ImageFreed);
    return object;
}

FCacheObject* AllocCacheLUT(const char16_t* label, bool color)
{
    FCache* cache = GetGlobalCache();
    if (FCacheObject* found = cache->Get(label, 0))
        return found;
    const int tables = color ? 3 : 1;
    // One table takes 65536 x 2 = 131072 bytes, three take 393216.
    const int64_t bytes = static_cast<int64_t>(kLUTDataOffset) +
                          static_cast<int64_t>(tables) * FIPMStageLUTRecord::kTableEntries * sizeof(int16_t);
    FMutex* mutex = nullptr;
    FCacheObject* object = NewBlock(label, bytes, mutex);
    if (object == nullptr)
        return nullptr;
    auto* record = new (object->GetData()) FIPMStageLUTRecord{};
    record->m_pMutex = mutex;
    record->m_bColorLUT = color ? 1 : 0;
    // Called directly here to set the data pointer for the first time, with the same arithmetic as
    // after a move.
    LUTMoved(object);
    object->SetMovedCallback(LUTMoved);
    object->SetFreeCallback(LUTFreed);
    return object;
}

Image::Image(FCacheObject* object) : m_pObject(object)
{
    // This reference is in addition to the caller's, which the caller still has to release.
    if (m_pObject != nullptr)
        m_pObject->AddRef();
}

Image::~Image()
{
    if (m_pObject != nullptr)
        m_pObject->Release();
    DeletePropList(m_pProps);
    delete m_pHistogram;
}

FPixmap* Image::GetPixmap()
{
    // The address is read from the record on each call because ImageMoved replaces it.
    FIPMStageImageRecord* record = GetStageImageRecord(m_pObject);
    return record != nullptr ? record->m_pPixmap : nullptr;
}

void Image::SetProperties(FPropList* list)
{
    // Setting the list already held must do nothing; otherwise it would be deleted and then kept.
    if (list == m_pProps)
        return;
    DeletePropList(m_pProps);
    m_pProps = list;
}

FIHistogram* Image::GetHistogram()
{
    // One histogram object is reused and stays owned by the image, so a pointer from an earlier
    // call sees its bins change during the next.
    if (m_pHistogram == nullptr)
        m_pHistogram = new FIHistogram();
    if (FPixmap* pixmap = GetPixmap())
        m_pHistogram->Compute(*pixmap, GetIPEngineThreadCount());
    return m_pHistogram;
}

uint32_t Image::AddRef()
{
    return m_uRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t Image::Release()
{
    // Acquire and release order makes what other threads did with the image visible before the
    // last holder deletes it. The count is kept in a local, as no member may be read after the
    // delete.
    const uint32_t left = m_uRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left < 1) {
        delete this;
        return 0;
    }
    return left;
}

void RotateRect(FRect& rect, int& cols, int& rows, double degrees)
{
    // A NaN or infinite angle has no rotation; converting its sine would be undefined.
    if (!std::isfinite(degrees))
        return;
    const double theta = degrees * 0.017453292522166666;
    // 64-bit products: a 32-bit y x s overflows beyond 32767 rows.
    const int64_t c = static_cast<int64_t>(static_cast<int32_t>(std::cos(theta) * 65536.0));
    const int64_t s = static_cast<int64_t>(static_cast<int32_t>(std::sin(theta) * 65536.0));
    const int64_t w = cols - 1;
    const int64_t h = rows - 1;
    // The shift that brings turned pixels back to coordinates from 0, measured from the last
    // column and row. For 100 x 50 at 90 degrees, c is 0 and s is 65536, so tx = 49 and ty = 0,
    // and a point (x, y) goes to (49 - y, x).
    const int64_t tx = (c < 0 ? (w * -c) >> 16 : 0) + (s > 0 ? (h * s) >> 16 : 0);
    const int64_t ty = (s < 0 ? (w * -s) >> 16 : 0) + (c < 0 ? (h * -c) >> 16 : 0);
    auto map = [&](int64_t x, int64_t y, int64_t& ox, int64_t& oy) {
        ox = tx + ((y * -s) >> 16) + ((x * c) >> 16);
        oy = ty + ((y * c) >> 16) + ((x * s) >> 16);
    };
    auto mapRect = [&](int64_t l, int64_t t, int64_t r, int64_t b, FRect& out) {
        int64_t x0, y0, x1, y1;
        // Two opposite corners are mapped, and a turn can swap which is left or top, hence the
        // minimum and maximum. In the example above, (0, 0) and (100, 50) go to (49, 0) and (-1,
        // 100), which gives the new size 50 x 100.
        map(l, t, x0, y0);
        map(r, b, x1, y1);
        out.Set(static_cast<int32_t>(std::min(x0, x1)), static_cast<int32_t>(std::min(y0, y1)),
                static_cast<int32_t>(std::max(x0, x1)), static_cast<int32_t>(std::max(y0, y1)));
    };
    FRect rotated;
    mapRect(rect.left, rect.top, rect.right, rect.bottom, rotated);
    FRect bounds;
    mapRect(0, 0, cols, rows, bounds);
    rect = rotated;
    cols = bounds.Width();
    rows = bounds.Height();
}

void TurnRect(FRect& rect, int& cols, int& rows, double degrees)
{
    // The common rotation maps the two corners as points, which moves an exclusive edge
    // one pixel off.
    if (rect.Width() <= 0 || rect.Height() <= 0) {
        // An empty rectangle has no last pixel to turn, so its corners are mapped as they are.
        RotateRect(rect, cols, rows, degrees);
        return;
    }
    // With 100 x 50 at 90 degrees, the rectangle 0, 0, 10, 10 has its last pixel at (9, 9). The
    // corners go to (49, 0) and (40, 9), and the result is 40, 0, 50, 10; turning the exclusive
    // corner would give 39 to 49 across.
    FRect inside(rect.left, rect.top, rect.right - 1, rect.bottom - 1);
    RotateRect(inside, cols, rows, degrees);
    // Adding the pixel back also restores the rectangle unchanged when the angle is not finite.
    rect = FRect(inside.left, inside.top, inside.right + 1, inside.bottom + 1);
}

} // namespace FIPMCommon
