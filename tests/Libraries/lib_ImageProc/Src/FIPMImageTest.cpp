/*
 * Checks histogram counting, the image and lookup-table blocks kept in the global cache, and the
 * rectangle turns of FIPMCommon. Expected values are worked out by hand, except in the last test,
 * which recounts generated pixels with a plain loop. The cache tests share one pattern: allocate
 * under a label, look at the record inside the block, give back the references, then shrink the
 * cache to 0 and see whether the entry is gone. That last step works as a reference check, because
 * a block still referenced stays in the cache.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "EngineTestSupport.h"
#include "FCache.h"
#include "FException.h"
#include "FIPMImage.h"
#include "FImage.h"
#include "FMutex.h"
#include "FPixmap.h"
#include "FPropList.h"

namespace
{

using OutputImageTest = FEngineTest;

// Expects the two pixels (blue, green, red) = (10, 20, 30) and (0, 0, 100). Their luminances are
// 0.55 * 20 + 0.15 * 10 + 0.3 * 30 = 21.5, rounded to bin 22, and 0.3 * 100 = 30, bin 30.
void ExpectWorkedExample(const FIHistogram& h)
{
    const FIHistogram::ColorBin* bins = h.GetColorBins();
    EXPECT_EQ(bins[30].red, 1u);
    EXPECT_EQ(bins[100].red, 1u);
    EXPECT_EQ(bins[20].green, 1u);
    EXPECT_EQ(bins[0].green, 1u);
    EXPECT_EQ(bins[10].blue, 1u);
    EXPECT_EQ(bins[0].blue, 1u);
    // Neither pixel has a red of 0, while the second has both blue and green at 0, so a count here
    // would mean that channels were mixed up.
    EXPECT_EQ(bins[0].red, 0u);
    EXPECT_EQ(h.GetLumBins()[22], 1u);
    EXPECT_EQ(h.GetLumBins()[30], 1u);
    uint32_t lumTotal = 0;
    // The sum over all bins shows that nothing was counted outside bins 22 and 30.
    for (int i = 0; i < 256; ++i)
        lumTotal += h.GetLumBins()[i];
    EXPECT_EQ(lumTotal, 2u);
    EXPECT_EQ(h.GetCount(), 2u);
}

TEST_F(OutputImageTest, HistogramWorkedExampleAlsoOverPaddedRows)
{
    // Bytes run blue, green, red, then a fourth byte that enters no bin; it differs between the
    // pixels (255 and 7).
    const uint8_t pixels[8] = {10, 20, 30, 255, 0, 0, 100, 7};
    FPixmap_Display tight(const_cast<uint8_t*>(pixels), 2, 1, 0);
    FIHistogram h;
    h.Compute(tight);
    ExpectWorkedExample(h);

    // One pixel per row, rows 12 bytes apart; the padding holds bytes that must not count.
    std::vector<uint8_t> padded(24, 99);
    std::memcpy(padded.data(), pixels, 4);
    std::memcpy(padded.data() + 12, pixels + 4, 4);
    FPixmap_Display strided(padded.data(), 1, 2, 12);
    // The same histogram object is used again, so Compute has to clear the earlier counts; adding
    // to them would give 2 where 1 is expected.
    h.Compute(strided);
    ExpectWorkedExample(h);

    // A pixel type that Compute does not count leaves an empty histogram, not the counts of the
    // previous call.
    FPixmap48RGB wrongType(padded.data(), 1, 1, 0);
    h.Compute(wrongType);
    EXPECT_EQ(h.GetCount(), 0u);
    EXPECT_EQ(h.GetLumBins()[22], 0u);
}

TEST_F(OutputImageTest, ImageOverAStageObject)
{
    FCacheObject* object = FIPMCommon::AllocCacheImage(u"S4 test", FPixmap::PIXEL_32_BGRA, 2, 1);
    ASSERT_NE(object, nullptr);
    FPixmap* pixmap = FIPMCommon::GetStageImageRecord(object)->m_pPixmap;
    ASSERT_NE(pixmap, nullptr);
    const uint8_t pixels[8] = {10, 20, 30, 255, 0, 0, 100, 7};
    std::memcpy(pixmap->GetRowAddress(0), pixels, 8);

    // The image takes its own reference to the cache object, which is why the caller can release
    // its reference on the next line and still use the pixmap.
    auto* image = new FIPMCommon::Image(object);
    object->Release(); // the manager's reference; the image keeps its own
    EXPECT_EQ(image->GetPixmap(), pixmap);
    // The histogram is made on demand: GetHistogramPtr gives null until GetHistogram has computed
    // it, and afterwards gives the computed one.
    EXPECT_EQ(image->GetHistogramPtr(), nullptr);
    ASSERT_NE(image->GetHistogram(), nullptr);
    ExpectWorkedExample(*image->GetHistogramPtr());

    // The image takes ownership of the list passed in, so the caller must not delete it.
    image->SetProperties(new FPropList(nullptr, "Props"));
    image->SetProperties(new FPropList(nullptr, "Props2")); // the first is deleted
    EXPECT_EQ(image->GetProperties()->GetName(), "Props2");

    // Referenced through the image, the block survives a cache emptied to nothing.
    GetGlobalCache()->SetSize(0);
    EXPECT_TRUE(GetGlobalCache()->Exists(u"S4 test", 0));
    EXPECT_EQ(image->GetPixmap()->GetRowAddress(0)[2], 30);

    // A count of 2 after one AddRef shows that a new image starts with one reference, its
    // creator's.
    EXPECT_EQ(image->AddRef(), 2u);
    EXPECT_EQ(image->Release(), 1u);
    EXPECT_EQ(image->Release(), 0u); // deleted here, its cache reference given back
    // With the image gone nothing refers to the block, so the same shrink that spared it before
    // now removes it.
    GetGlobalCache()->SetSize(0);
    EXPECT_FALSE(GetGlobalCache()->Exists(u"S4 test", 0));
}

TEST_F(OutputImageTest, StageImageRecordAndLookup)
{
    FCacheObject* object = FIPMCommon::AllocCacheImage(u"S1 a", FPixmap::PIXEL_48S_RGB, 5, 3);
    ASSERT_NE(object, nullptr);
    FIPMStageImageRecord* record = FIPMCommon::GetStageImageRecord(object);
    // A new record starts zeroed, with its valid flag at 0, so a stage can tell a fresh block from
    // one already filled.
    for (int32_t g : record->m_aiGeometry)
        EXPECT_EQ(g, 0);
    for (uint32_t w : record->m_ResumeState)
        EXPECT_EQ(w, 0u);
    EXPECT_EQ(record->m_bValid.load(), 0);
    EXPECT_EQ(record->m_pScratch, nullptr);
    ASSERT_NE(record->m_pMutex, nullptr);
    // The mutex comes unlocked; it is released again so that the block is not given up while
    // locked.
    EXPECT_TRUE(record->m_pMutex->Lock(0));
    record->m_pMutex->Unlock();
    FPixmap* pixmap = record->m_pPixmap;
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(pixmap->GetPixelType(), FPixmap::PIXEL_48S_RGB);
    EXPECT_EQ(pixmap->GetCols(), 5);
    EXPECT_EQ(pixmap->GetRows(), 3);
    // 5 columns of three 16-bit channels make 5 * 6 = 30 bytes, and the next multiple of 4 is 32.
    EXPECT_EQ(pixmap->GetStride(), 32); // 30 bytes rounded up to 4
    // The rows lie inside the block, after the record and the header.
    uint8_t* block = static_cast<uint8_t*>(object->GetData());
    EXPECT_GE(pixmap->GetBuffer(), block + sizeof(FIPMStageImageRecord));
    // Row 2 is the last of three, so its address plus the 32-byte stride is the end of the pixels,
    // which must not pass the end of the block.
    EXPECT_LE(pixmap->GetRowAddress(2) + 32, block + object->GetSize());
    // Whatever size or type is asked for, an existing label gives its object unchanged.
    record->m_aiGeometry[0] = 7;
    // A lookup that finds the label also adds a reference, so this call needs its own Release
    // besides the one for the first allocation.
    FCacheObject* again = FIPMCommon::AllocCacheImage(u"S1 a", FPixmap::PIXEL_32_BGRA, 100, 100);
    EXPECT_EQ(again, object);
    EXPECT_EQ(FIPMCommon::GetStageImageRecord(again)->m_aiGeometry[0], 7);
    again->Release();

    // A scratch image given to the record is freed with the block (the leak checker sees it).
    record->m_pScratch = new FImage(4, 4, FPixmap::PIXEL_48S_RGB, 4);
    object->Release();
    // The count reaches 0 only if both references were given back.
    GetGlobalCache()->SetSize(0);
    EXPECT_EQ(GetGlobalCache()->GetEntryCount(), 0);
}

TEST_F(OutputImageTest, StageLUTRecord)
{
    for (bool color : {false, true}) {
        const char16_t* label = color ? u"tone" : u"gamma";
        FCacheObject* object = FIPMCommon::AllocCacheLUT(label, color);
        ASSERT_NE(object, nullptr);
        FIPMStageLUTRecord* record = FIPMCommon::GetStageLUTRecord(object);
        EXPECT_EQ(record->m_bColorLUT, color ? 1 : 0);
        EXPECT_EQ(record->m_bValid.load(), 0);
        ASSERT_NE(record->m_pMutex, nullptr);
        // A color table holds three runs of kTableEntries, one after another, and a plain one
        // holds a single run.
        const int entries = (color ? 3 : 1) * FIPMStageLUTRecord::kTableEntries;
        uint8_t* block = static_cast<uint8_t*>(object->GetData());
        EXPECT_GE(reinterpret_cast<uint8_t*>(record->m_pData), block + sizeof(FIPMStageLUTRecord));
        EXPECT_LE(reinterpret_cast<uint8_t*>(record->m_pData + entries), block + object->GetSize());
        // Writes the last entry, the one that would fall outside a block sized for too few runs.
        record->m_pData[entries - 1] = -5;
        // The label alone decides the lookup: asking with the opposite color flag returns the
        // existing object and adds a reference, hence the two releases below.
        EXPECT_EQ(FIPMCommon::AllocCacheLUT(label, !color), object);
        object->Release();
        object->Release();
    }
    GetGlobalCache()->SetSize(0);
    EXPECT_EQ(GetGlobalCache()->GetEntryCount(), 0);
}

TEST_F(OutputImageTest, BadSizesGiveNoObject)
{
    struct Case {
        int cols;
        int rows;
    };
    // Besides zero and negative sizes there are two that are too large: 100000 x 100000 pixels of
    // 6 bytes need 60,000,000,000 bytes, beyond 32 bits, and 0x7FFFFFFF columns overflow an int as
    // soon as they are multiplied by the pixel size.
    const Case cases[] = {{0, 10}, {10, 0}, {-1, 10}, {10, -5}, {100000, 100000}, {0x7FFFFFFF, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(FIPMCommon::AllocCacheImage(u"bad", FPixmap::PIXEL_48_RGB, c.cols, c.rows), nullptr)
            << c.cols << "x" << c.rows;
    // The pixels alone take 100 * 100 * 6 = 60000 bytes, so the request is valid but cannot fit,
    // and the answer is null, not an exception.
    GetGlobalCache()->SetSize(1000);
    EXPECT_EQ(FIPMCommon::AllocCacheImage(u"too big for the cache", FPixmap::PIXEL_48_RGB, 100, 100),
              nullptr);
    EXPECT_EQ(FIPMCommon::AllocCacheLUT(u"too big for the cache", true), nullptr);
    // An unknown pixel type is reported by an exception, unlike a bad size; the count below shows
    // that no entry is left behind by either.
    EXPECT_THROW(FIPMCommon::AllocCacheImage(u"odd type", 42, 10, 10), FException);
    EXPECT_EQ(GetGlobalCache()->GetEntryCount(), 0);
}

// Boxes of whole pixels, as the gray balance and the preview's crop use them, worked out by
// hand for a 256 x 192 image: a pixel (x, y) goes to (y, 255 - x) at -90 degrees, to
// (191 - y, x) at 90 and to (255 - x, 191 - y) at 180.
TEST_F(OutputImageTest, TurnRectKeepsTheSamePixels)
{
    struct Case {
        double degrees;
        FRect expected;
        int cols, rows;
    };
    const FRect box(10, 20, 18, 28);
    // Right and bottom are exclusive. At -90 degrees columns 10 to 17 become rows 255 - 17 = 238
    // to 255 - 10 = 245, so the box ends at 246.
    const Case cases[] = {
        {-90, {20, 238, 28, 246}, 192, 256}, {270, {20, 238, 28, 246}, 192, 256},
        {90, {164, 10, 172, 18}, 192, 256},  {180, {238, 164, 246, 172}, 256, 192},
        {0, {10, 20, 18, 28}, 256, 192},
    };
    for (const Case& c : cases) {
        FRect r = box;
        int cols = 256, rows = 192;
        FIPMCommon::TurnRect(r, cols, rows, c.degrees);
        EXPECT_EQ(r, c.expected) << c.degrees;
        EXPECT_EQ(cols, c.cols) << c.degrees;
        EXPECT_EQ(rows, c.rows) << c.degrees;
        // cols and rows are updated by the first turn, and the way back depends on that: it must
        // start from the turned size.
        FIPMCommon::TurnRect(r, cols, rows, -c.degrees);
        EXPECT_EQ(r, box) << "and back, " << c.degrees;
    }
}

TEST_F(OutputImageTest, RotateRect)
{
    struct Case {
        double degrees;
        FRect rect;
        int cols, rows;
        FRect expected;
        int expectedCols, expectedRows;
    };
    // Here the edges are mapped as points, with no allowance for an exclusive right or bottom. At
    // -90 degrees in 100 x 50, (0, 0) goes to (0, 99) and (10, 5) to (5, 89), giving {0, 89, 5,
    // 99}; TurnRect's whole-pixel rule would give {0, 90, 5, 100}. The two functions are therefore
    // not interchangeable.
    const Case cases[] = {
        {-90, {0, 0, 10, 5}, 100, 50, {0, 89, 5, 99}, 50, 100},
        {90, {0, 0, 10, 5}, 100, 50, {44, 0, 49, 10}, 50, 100},
        {180, {0, 0, 10, 5}, 100, 50, {89, 44, 99, 49}, 100, 50},
        {270, {0, 0, 10, 5}, 100, 50, {0, 89, 5, 99}, 50, 100},
        {0, {3, 4, 10, 5}, 100, 50, {3, 4, 10, 5}, 100, 50},
    };
    for (const Case& c : cases) {
        FRect r = c.rect;
        int cols = c.cols, rows = c.rows;
        FIPMCommon::RotateRect(r, cols, rows, c.degrees);
        EXPECT_EQ(r, c.expected) << c.degrees;
        EXPECT_EQ(cols, c.expectedCols) << c.degrees;
        EXPECT_EQ(rows, c.expectedRows) << c.degrees;
        // And back again.
        FIPMCommon::RotateRect(r, cols, rows, -c.degrees);
        EXPECT_EQ(r, c.rect) << c.degrees;
        EXPECT_EQ(cols, c.cols);
        EXPECT_EQ(rows, c.rows);
    }
    // Sensor-sized images beyond 32767 rows must not overflow the fixed-point products.
    FRect big(0, 0, 40000, 50000);
    int cols = 40000, rows = 50000;
    FIPMCommon::RotateRect(big, cols, rows, 90);
    EXPECT_EQ(cols, 50000);
    EXPECT_EQ(rows, 40000);
    // The left edge becomes 49999 - 50000 = -1 and the right one 49999, so the width is still
    // 50000.
    EXPECT_EQ(big.Width(), 50000);

    FRect same(1, 2, 3, 4);
    // An angle that is not a number changes neither the rectangle nor the size, which stays as the
    // previous call left it.
    FIPMCommon::RotateRect(same, cols, rows, std::nan(""));
    EXPECT_EQ(same, FRect(1, 2, 3, 4));
    EXPECT_EQ(cols, 50000);
}

} // namespace

// The counts of many colours, each in the bin the plain luminance formula gives, whether
// the rows are counted on one thread or in chunks on several; padding past a row's pixels
// is never counted.
TEST(HistogramCounts, EveryPixelInTheBinOfThePlainFormula)
{
    struct Case {
        int cols, rows, pad, threads;
    };
    // The same 331 x 97 image runs on 1 and on 8 threads, one case has 12 bytes of padding per
    // row, and the last has very many rows of just two pixels.
    const Case cases[] = {
        {331, 97, 0, 1}, {331, 97, 0, 8}, {1058, 705, 0, 8}, {517, 300, 12, 3}, {2, 90000, 0, 8}};
    for (const Case& c : cases) {
        const int stride = c.cols * 4 + c.pad;
        std::vector<uint8_t> pixels(size_t(stride) * size_t(c.rows));
        uint32_t state = 12345;
        // A fixed seed gives the same bytes on each run. The padding is filled too, so counting it
        // would disturb the bins.
        for (uint8_t& byte : pixels) {
            state = state * 1103515245u + 12345u;
            byte = uint8_t(state >> 16);
        }
        FPixmap_Display pixmap(pixels.data(), c.cols, c.rows, stride);
        FIHistogram h;
        h.Compute(pixmap, c.threads);
        uint32_t red[256] = {}, green[256] = {}, blue[256] = {}, lum[256] = {};
        for (int y = 0; y < c.rows; ++y) {
            for (int x = 0; x < c.cols; ++x) {
                const uint8_t* p = pixels.data() + size_t(y) * size_t(stride) + size_t(x) * 4;
                const uint8_t b = p[0], g = p[1], r = p[2];
                ++red[r];
                ++green[g];
                ++blue[b];
                // The weights add up to 1, so white gives 255 + 0.5, cut to 255; adding 0.5 before
                // the cast rounds to nearest.
                const int l = static_cast<int>(0.55 * g + 0.15 * b + 0.3 * r + 0.5);
                ++lum[l > 255 ? 255 : l];
            }
        }
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " on " << c.threads);
        for (int i = 0; i < 256; ++i) {
            // ASSERT ends the test at the first wrong bin, so one fault does not print hundreds of
            // failures.
            ASSERT_EQ(h.GetColorBins()[i].red, red[i]) << i;
            ASSERT_EQ(h.GetColorBins()[i].green, green[i]) << i;
            ASSERT_EQ(h.GetColorBins()[i].blue, blue[i]) << i;
            ASSERT_EQ(h.GetLumBins()[i], lum[i]) << i;
        }
        EXPECT_EQ(h.GetCount(), uint32_t(c.cols * c.rows));
    }
}
