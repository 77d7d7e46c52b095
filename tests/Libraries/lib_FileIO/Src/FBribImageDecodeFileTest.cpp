// Image sections decoded through the container reader, from files made by the
// fixture builder with payloads from the test encoders.
#include "BribFileBuilder.h"
#include "FBandPool.h"
#include "FBribImageReader.h"
#include "FException.h"
#include "FPixmap.h"
#include "RawCodec.h"
#include "RawTestFolder.h"
#include "RunInRowBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A pixmap together with the bytes it lies on. Rows have no padding, so comparing m_bytes compares
// whole pictures, and the 0xCD filling shows pixels that a decoder left out.
struct DecodedPicture {
    DecodedPicture(int type, int cols, int rows) : m_iCols(cols)
    {
        const int stride = cols * GetPixelTypeBytesPerPixel(type);
        m_bytes.assign(size_t(stride) * size_t(rows), 0xCD);
        // The pixmap works directly on m_bytes, so the vector must not be resized after this.
        m_pixmap.reset(NewFPixmap(type, m_bytes.data(), cols, rows, stride));
    }
    int m_iCols;
    std::vector<uint8_t> m_bytes;
    std::unique_ptr<FPixmap> m_pixmap;
};

// A smooth gradient that every format of the test can hold.
void Fill(DecodedPicture& p, int format)
{
    FPixmap& pm = *p.m_pixmap;
    for (int y = 0; y < pm.GetRows(); ++y) {
        uint8_t* row = pm.GetRowAddress(y);
        for (int x = 0; x < pm.GetCols(); ++x) {
            for (int c = 0; c < 3; ++c) {
                // The values stay within 500 to 3500 and so fit 12 bits; the shift by c makes the
                // channels differ, so swapped channels show.
                const int v = int(2000 + 1500 * std::sin(0.3 * x + c) * std::cos(0.2 * y));
                if (pm.GetPixelType() == FPixmap::PIXEL_24_RGB) {
                    // Dropping four bits leaves at most 3500 >> 4 = 218, which fits a byte.
                    row[3 * x + c] = uint8_t(v >> 4);
                    continue;
                }
                // Format 6 gets values around zero, from -375 to 375, so that negative samples are
                // covered too.
                const int w = format == 6 ? (v - 2000) / 4 : v;
                // Low byte first; a negative w is stored in two's complement, -1 as 0xFF 0xFF.
                row[6 * x + 2 * c] = uint8_t(w);
                row[6 * x + 2 * c + 1] = uint8_t(w >> 8);
            }
        }
    }
}

rawtest::ImageSection SectionOf(const rawcodec::EncodedImage& e, uint32_t version, uint32_t imageType)
{
    // Size, row size and format are taken from the encoder's result, so the section head agrees
    // with the payload unless a test changes it afterwards.
    rawtest::ImageSection s;
    s.version = version;
    s.headSize = 44; // version 3: a head larger than its fixed size
    s.imageType = imageType;
    s.pixelFormat = uint32_t(e.m_iFormat);
    s.columns = uint32_t(e.m_iCols);
    s.rows = uint32_t(e.m_iRows);
    s.rowSize = uint32_t(e.m_iRowSize);
    s.payload = e.m_payload;
    return s;
}

struct Stored {
    int m_iFormat;
    int m_iType;
};

// The order matters: the first test gives entry 1 image type 3 and passes true as AddImage's
// second argument from entry 3 on.
const std::vector<Stored> kStored = {
    {13, FPixmap::PIXEL_48_RGB},                               // raw frame
    {6, FPixmap::PIXEL_48S_RGB},                               // dark-subtracted frame
    {30, FPixmap::PIXEL_48S_RGB}, {11, FPixmap::PIXEL_24_RGB}, // previews
    {4, FPixmap::PIXEL_48_RGB},
};

} // namespace

TEST(FBribImageDecodeFile, SectionsOfEveryHeaderVersionDecodeThroughTheReader)
{
    for (uint32_t version : {rawtest::kVersion22, rawtest::kVersion30}) {
        SCOPED_TRACE(version);
        rawtest::BribFileBuilder builder(version);
        // Keeps the originals until the file has been read back, in the order in which the
        // sections were added.
        std::vector<std::unique_ptr<DecodedPicture>> sources;
        for (size_t i = 0; i < kStored.size(); ++i) {
            auto p = std::make_unique<DecodedPicture>(kStored[i].m_iType, 40, 6);
            Fill(*p, kStored[i].m_iFormat);
            const auto e = rawcodec::EncodeImage(kStored[i].m_iFormat, *p->m_pixmap);
            builder.Top().AddImage(SectionOf(e, version, i == 1 ? 3 : 1), i >= 3);
            sources.push_back(std::move(p));
        }
        // Has to be set before Build, which lays out the file.
        builder.gap = 3; // sections at odd offsets
        const FWideString url =
            rawtest::PutMemoryFile("decode-" + std::to_string(version) + ".q7f", builder.Build());
        FBribImageReader reader(url.GetBuffer());
        ASSERT_EQ(reader.GetImageCount(), int(kStored.size()));
        for (size_t i = 0; i < kStored.size(); ++i) {
            SCOPED_TRACE(kStored[i].m_iFormat);
            int dims[2] = {0, 0};
            int type = 0;
            int imageType = 0;
            reader.GetImageInfo(int(i), dims, type, imageType);
            // Fatal on a mismatch, because the pixmap for the decode is made from this type.
            ASSERT_EQ(type, kStored[i].m_iType);
            DecodedPicture out(type, dims[0], dims[1]);
            double progress = -1;
            EXPECT_TRUE(reader.GetImage(int(i), *out.m_pixmap, &progress, nullptr));
            EXPECT_EQ(out.m_bytes, sources[i]->m_bytes);
            // The final progress need not be 1: the large frame below ends at (rows - 1) / rows,
            // which for six rows would be 5/6.
            EXPECT_GT(progress, 0.5);
        }
    }
}

TEST(FBribImageDecodeFile, FileEndingInsideAPayloadThrowsEndOfFile)
{
    rawtest::BribFileBuilder builder;
    DecodedPicture source(FPixmap::PIXEL_48_RGB, 32, 4);
    Fill(source, 13);
    auto e = rawcodec::EncodeImage(13, *source.m_pixmap);
    auto section = SectionOf(e, rawtest::kVersion22, 1);
    // The directory claims more payload than the section holds.
    section.rows = 8;
    builder.Top().AddImage(section);
    const FWideString url = rawtest::PutMemoryFile("decode-short.q7f", builder.Build());
    FBribImageReader reader(url.GetBuffer());
    // Made for the claimed 8 rows and not the 4 encoded ones; otherwise the decoder would refuse
    // the pixmap as too small before reaching the missing data.
    DecodedPicture out(FPixmap::PIXEL_48_RGB, 32, 8);
    EXPECT_THROW(reader.GetImage(0, *out.m_pixmap, nullptr, nullptr), FExceptionEOF);
}

// A frame of several read batches in a disk file is read by several threads at once: the
// same rows, its progress, a cancel, and a file cut short under an open reader.
TEST(FBribImageDecodeFile, LargeFrameOfADiskFileReadOnSeveralThreads)
{
    FBandPool pool(3);
    SetRowBandPool(&pool);
    // Declared after the pool and so destroyed before it: the global pointer is cleared while the
    // pool still exists, also when an exception leaves the test.
    struct Unset {
        ~Unset() { SetRowBandPool(nullptr); }
    } unset;
    constexpr int kCols = 1024;
    constexpr int kRows = 1400; // 6 KiB rows: three batches of 4 MiB
    // 1400 rows of 6144 bytes are 8601600 bytes, a little over twice 4 MiB, so the third batch is
    // a short one.
    DecodedPicture source(FPixmap::PIXEL_48_RGB, kCols, kRows);
    Fill(source, 0);
    const auto e = rawcodec::EncodeImage(0, *source.m_pixmap); // rows stored as they lie in the pixmap
    rawtest::BribFileBuilder builder;
    builder.Top().AddImage(SectionOf(e, rawtest::kVersion22, 1));
    const rawtest::Bytes bytes = builder.Build();
    rawtest::RawTestFolder folder;
    const FWideString url = folder.Write("large.q7f", bytes);
    {
        FBribImageReader reader(url.GetBuffer());
        DecodedPicture out(FPixmap::PIXEL_48_RGB, kCols, kRows);
        double progress = -1;
        EXPECT_TRUE(reader.GetImage(0, *out.m_pixmap, &progress, nullptr));
        EXPECT_EQ(out.m_bytes, source.m_bytes);
        // Progress counts finished rows before the last one, so it ends at 1399/1400 whatever
        // order the threads finish in.
        EXPECT_DOUBLE_EQ(progress, double(kRows - 1) / kRows);
        const char cancel = 1;
        EXPECT_FALSE(reader.GetImage(0, *out.m_pixmap, nullptr, &cancel));
    }
    // Opened before the file is cut, so the directory is still whole at this point and the failure
    // comes from reading rows.
    FBribImageReader reader(url.GetBuffer());
    // Takes away as many bytes as 800 rows hold, which leaves room for roughly 600 of the 1400.
    std::filesystem::resize_file(folder.NativePath("large.q7f"), bytes.size() - size_t(kCols) * 6 * 800);
    DecodedPicture out(FPixmap::PIXEL_48_RGB, kCols, kRows);
    EXPECT_THROW(reader.GetImage(0, *out.m_pixmap, nullptr, nullptr), FExceptionEOF);
}
