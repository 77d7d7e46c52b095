// JPEG and TIFF pictures from other cameras develop and save through the managers: the
// output steps only, at any size the loaders read, with the program's defaults.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CreateColorSpaceWhitePoint.h"
#include "DevelopDriver.h"
#include "DiskEngineTest.h"
#include "FCache.h"
#include "FColorMatrix.h"
#include "FIPEngine2.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FJPEGImageReader.h"
#include "FJPEGLineWriter.h"
#include "FMemoryAllocator.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FTiffImageReader.h"
#include "FTiffLineWriter.h"
#include "IPOutputProfiles.h"
#include "SavedProfiles.h"

namespace
{

constexpr int kPictureCols = 6000;
constexpr int kPictureRows = 4000;
// The top rows are a grey ramp, the rest a colour field.
constexpr int kGreyRows = 400;

enum class Source { kTiff8, kTiff16, kJpeg };

// The picture's value of channel c at (x, y) in 16 bits; 8-bit files hold it rounded.
uint16_t Value16(int x, int y, int c, int cols, int rows)
{
    // Runs from 0 at the left edge to 65535 at the right, so cols must exceed 1. At x = 3000 of
    // 6000 it is 32772. The ramp covers the top tenth of the rows at any size: 400 of 4000, 48 of
    // 480.
    const int64_t across = int64_t(x) * 65535 / (cols - 1);
    if (y < rows / (kPictureRows / kGreyRows))
        return uint16_t(across);
    // Red rises to the right, green downwards and blue along the diagonal, so swapped channels or
    // axes show as wrong values. Blue reaches 65535 in the last corner, where x + y is cols + rows
    // - 2.
    switch (c) {
    case 0:
        return uint16_t(across);
    case 1:
        return uint16_t(int64_t(y) * 65535 / (rows - 1));
    default:
        return uint16_t(int64_t(x + y) * 65535 / (cols + rows - 2));
    }
}

// Since 65535 is 255 * 257, dividing by 257 maps 16 bits onto 8, and adding 128 first rounds to
// the nearest: 32772 becomes 32900 / 257 = 128.
uint8_t Value8(int x, int y, int c, int cols, int rows)
{
    return uint8_t((Value16(x, y, c, cols, rows) + 128) / 257);
}

// Writes the test picture line by line. Both row buffers are filled for every row, and the one
// that fits the declared pixel type goes to the writer.
void WritePicture(const FWideString& url, Source kind, int cols, int rows)
{
    // The model name must stay as it is here, since the full-size save test looks for it in the
    // output file.
    FPropList tags(nullptr, "Tags");
    tags.AddProp("CAMMANUF", "Other Maker");
    tags.AddProp("CAMMODEL", "Other Model 24");
    const bool sixteen = kind == Source::kTiff16;
    const int type = sixteen ? FPixmap::PIXEL_48_RGB : FPixmap::PIXEL_24_RGB;
    std::unique_ptr<FImageLineWriter> writer;
    if (kind == Source::kJpeg)
        writer = std::make_unique<FJPEGLineWriter>(url, 12, true);
    else
        writer = std::make_unique<FTiffLineWriter>(url, false);
    writer->SetDimensions(cols, rows, type);
    writer->WriteTags(&tags);
    std::vector<uint16_t> wide(size_t(cols) * 3);
    std::vector<uint8_t> narrow(size_t(cols) * 3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < 3; ++c) {
                wide[size_t(x) * 3 + c] = Value16(x, y, c, cols, rows);
                narrow[size_t(x) * 3 + c] = Value8(x, y, c, cols, rows);
            }
        // The cast gives both arms of the conditional one type, as the two buffers hold different
        // element types.
        writer->WriteLine(sixteen ? static_cast<const void*>(wide.data()) : narrow.data(), type);
    }
    writer->Finish();
}

// The pixmap is built on the bytes vector, so the vector must not be resized afterwards. It is
// declared first and so destroyed last.
struct Decoded {
    int cols = 0, rows = 0;
    std::vector<uint8_t> bytes;
    std::unique_ptr<FPixmap> pixmap;
    FPropList props{nullptr, "Props"};

    // Returns the sample at the pixmap's own depth, 0 to 65535 or 0 to 255. It assumes three
    // samples a pixel and checks no bounds.
    int Channel(int x, int y, int c) const
    {
        const uint8_t* row = pixmap->GetRowAddress(y);
        if (pixmap->GetPixelType() == FPixmap::PIXEL_48_RGB)
            return reinterpret_cast<const uint16_t*>(row)[x * 3 + c];
        return row[x * 3 + c];
    }
};

// Reads the file into the pixel type the caller asks for. The file's own type is fetched with the
// dimensions but not used, so type must be one of the two RGB layouts that Channel understands.
template <class Reader>
std::unique_ptr<Decoded> Decode(const FWideString& url, int type)
{
    auto out = std::make_unique<Decoded>();
    Reader reader(url);
    int native = 0;
    reader.GetDimensions(out->cols, out->rows, native);
    const int bytes = type == FPixmap::PIXEL_48_RGB ? 6 : 3;
    out->bytes.resize(size_t(out->cols) * out->rows * bytes);
    out->pixmap.reset(NewFPixmap(type, out->bytes.data(), out->cols, out->rows, out->cols * bytes));
    reader.ReadImage(*out->pixmap);
    reader.GetProperties(&out->props);
    return out;
}

// sRGB's published decoding and a pure 2.2 power, written out apart from the code tested.
double DecodeSRGB(double v)
{
    // Dark values lie on a straight line, the rest on a power curve: 0.5 decodes to about 0.214.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

class PictureDevelop : public KeptMemoryEngineTest
{
protected:
    // ASSERT macros return from the function they stand in, so this must be void, and a failure
    // here ends only Run. Callers check the request's state themselves.
    void Run(FIPManagerRequest& request)
    {
        ASSERT_TRUE(developtest::RunThroughPool(request, nullptr, std::chrono::seconds(300)));
    }
};

// Takes three 24 megapixel files through a save and checks size, camera tag and embedded profile
// alike for each. The pixels are then judged by a rule that depends on the source: exact,
// converted by matrix, or averaged.
TEST_F(PictureDevelop, TwentyFourMegapixelPicturesSaveWithTheDefaults)
{
    struct Case {
        Source source;
        const char* name;
        int fileType, format, space, cols, rows;
    };
    const Case cases[] = {
        // Same size and space: every pixel as it was.
        {Source::kTiff8, "in8.tif", kSaveTIFF, kRGB24, 2, kPictureCols, kPictureRows},
        // Into another space, 16 bits throughout.
        {Source::kTiff16, "in16.tif", kSaveTIFF, kRGB48, kOutputSpaceAdobeRGB, kPictureCols, kPictureRows},
        // Half size, each pixel the mean of four.
        {Source::kJpeg, "in.jpg", kSaveJPEG, kRGB24, 2, kPictureCols / 2, kPictureRows / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A large picture grows the cache and later ones do not shrink it, so each case has to
        // start again from the default limit.
        ResetEngineState();
        ASSERT_EQ(GetGlobalCache()->GetSize(), FCache::kDefaultLimit);
        const FWideString input = m_pFolder->URL(c.name);
        WritePicture(input, c.source, kPictureCols, kPictureRows);
        const std::string outName =
            std::string("out-") + c.name + (c.fileType == kSaveJPEG ? ".jpg" : ".tif");
        FIPManagerRequest save;
        developtest::PrepareSave(save, input, m_pFolder->URL(outName), c.fileType, c.format, c.space, c.cols,
                                 c.rows);
        Run(save);
        ASSERT_EQ(save.m_Async.GetState(), kCompleted)
            << "error " << save.m_Async.GetErrorCode() << ": " << save.m_Async.m_usErrorText.GetNarrow();

        const bool jpeg = c.fileType == kSaveJPEG;
        // The output is decoded at the depth it was saved in, so the 16-bit comparison loses
        // nothing.
        const int type = c.format == kRGB48 ? FPixmap::PIXEL_48_RGB : FPixmap::PIXEL_24_RGB;
        const std::unique_ptr<Decoded> out = jpeg ? Decode<FJPEGImageReader>(save.m_usOutputFile, type)
                                                  : Decode<FTiffImageReader>(save.m_usOutputFile, type);
        ASSERT_EQ(out->cols, c.cols);
        ASSERT_EQ(out->rows, c.rows);
        EXPECT_EQ(out->props.GetString(FWideString("CAMMODEL"), FWideString()).GetNarrow(),
                  std::string("Other Model 24"));
        // The profile is read from the file's raw bytes, apart from the image readers. A JPEG in
        // space 2 is expected to carry none; the other outputs must embed exactly the bytes
        // GetOutputProfile returns.
        const std::string path = m_pFolder->NativePath(outName);
        const std::vector<uint8_t> profile = jpeg ? JpegProfile(ReadAll(path)) : TiffProfile(path);
        if (jpeg && c.space == 2)
            EXPECT_TRUE(profile.empty());
        else
            EXPECT_EQ(profile, GetOutputProfile(c.space));

        // Nothing is resized or converted here, so the samples must match exactly. Steps of 37 and
        // 41 visit 109 rows and 147 columns, enough to cover the whole picture without testing
        // every pixel.
        if (c.source == Source::kTiff8) {
            for (int y = 0; y < kPictureRows; y += 37)
                for (int x = 0; x < kPictureCols; x += 41)
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_EQ(out->Channel(x, y, ch), Value8(x, y, ch, kPictureCols, kPictureRows))
                            << x << "," << y;
        } else if (c.source == Source::kTiff16) {
            // The expected conversion goes from linear sRGB back through the inverse matrix and on
            // into the output space. Multiply takes the later step first. Both matrices use the
            // same white point, so no shift of white enters the expectation.
            FColorMatrix toSRGB, toOutput, fromSRGB;
            CreateColorSpaceWhitePoint(toSRGB, 2, kPcsWhiteD65);
            CreateColorSpaceWhitePoint(toOutput, c.space, kPcsWhiteD65);
            ASSERT_TRUE(FColorMatrix::Inverse(fromSRGB, toSRGB));
            const FColorMatrix m = FColorMatrix::Multiply(toOutput, fromSRGB);
            int worst = 0;
            for (int y = 0; y < kPictureRows; y += 37)
                for (int x = 0; x < kPictureCols; x += 41) {
                    // The matrix holds only for linear light, so the sRGB curve is undone first.
                    double linear[3];
                    for (int ch = 0; ch < 3; ++ch)
                        linear[ch] = DecodeSRGB(Value16(x, y, ch, kPictureCols, kPictureRows) / 65535.0);
                    for (int ch = 0; ch < 3; ++ch) {
                        const double v =
                            m.m[ch][0] * linear[0] + m.m[ch][1] * linear[1] + m.m[ch][2] * linear[2];
                        // Saturated colours can fall outside the output space. Clamping comes
                        // before the power because a negative base with a fractional exponent
                        // gives NaN. A linear 0.5 is encoded at about 0.73 of full scale.
                        const int expected =
                            int(std::lround(std::pow(std::clamp(v, 0.0, 1.0), 1.0 / 2.2) * 65535.0));
                        worst = std::max(worst, std::abs(out->Channel(x, y, ch) - expected));
                    }
                }
            // Tables and float sums against doubles: a few codes of 65535.
            EXPECT_LE(worst, 4);
        } else {
            // The source is decoded again rather than computed from Value8, so the loss of the
            // first JPEG encoding is on both sides of the comparison.
            const std::unique_ptr<Decoded> in = Decode<FJPEGImageReader>(input, FPixmap::PIXEL_24_RGB);
            double total = 0.0;
            int worst = 0, count = 0;
            for (int y = 0; y < c.rows; y += 23)
                for (int x = 0; x < c.cols; x += 29)
                    for (int ch = 0; ch < 3; ++ch) {
                        // The four source pixels under output pixel (x, y) start at (2x, 2y).
                        // Adding 2 before dividing by 4 rounds the mean: 10, 10, 11 and 11 sum to
                        // 42 and give 11.
                        const int sum = in->Channel(2 * x, 2 * y, ch) + in->Channel(2 * x + 1, 2 * y, ch) +
                                        in->Channel(2 * x, 2 * y + 1, ch) +
                                        in->Channel(2 * x + 1, 2 * y + 1, ch);
                        const int d = std::abs(out->Channel(x, y, ch) - (sum + 2) / 4);
                        worst = std::max(worst, d);
                        total += d;
                        ++count;
                    }
            // Both files are JPEG: what two encodings lose.
            EXPECT_LE(worst, 8);
            // The mean catches a small error spread over the whole picture, which the limit on the
            // worst pixel would let through: one level off everywhere averages 1.0.
            EXPECT_LT(total / count, 0.5);
        }
    }
}

// Each damaged file goes through a processed request and a save. Both must end in the error state
// with a text, and the save must leave no output file.
TEST_F(PictureDevelop, BrokenPicturesEndInTheManagersErrorWithItsText)
{
    WritePicture(m_pFolder->URL("good.jpg"), Source::kJpeg, 64, 48);
    WritePicture(m_pFolder->URL("good.tif"), Source::kTiff8, 64, 48);
    const rawtest::Bytes jpeg = m_pFolder->Read("good.jpg");
    const rawtest::Bytes tiff = m_pFolder->Read("good.tif");
    // A fixed pattern rather than random bytes, so a failure repeats on every run. The same bytes
    // serve under a JPEG and a TIFF name.
    rawtest::Bytes noise(5000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 131 + (i >> 3));
    // The cuts are taken from valid files, so their beginnings are still well formed. The 300-byte
    // case needs good.jpg to be at least that long.
    const struct {
        const char* name;
        rawtest::Bytes bytes;
    } cases[] = {
        {"cut.jpg", rawtest::Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 6 / 10)},
        {"header-only.jpg", rawtest::Bytes(jpeg.begin(), jpeg.begin() + 300)},
        {"noise.jpg", noise},
        {"cut.tif", rawtest::Bytes(tiff.begin(), tiff.begin() + tiff.size() / 2)},
        {"noise.tiff", noise},
        {"empty.tiff", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FWideString input = m_pFolder->Write(c.name, c.bytes);
        FIPManagerRequest processed;
        developtest::PrepareProcessed(processed, input, 64, 48, kDisplay);
        Run(processed);
        EXPECT_EQ(processed.m_Async.GetState(), kError);
        EXPECT_NE(processed.m_Async.GetErrorCode(), kErrNone);
        EXPECT_FALSE(processed.m_Async.m_usErrorText.IsEmpty());

        const std::string out = std::string("out-") + c.name + ".jpg";
        FIPManagerRequest save;
        developtest::PrepareSave(save, input, m_pFolder->URL(out), kSaveJPEG, kRGB24, 2, 64, 48);
        Run(save);
        EXPECT_EQ(save.m_Async.GetState(), kError);
        EXPECT_FALSE(save.m_Async.m_usErrorText.IsEmpty());
        // The name keeps the input's extension, as in out-cut.jpg.jpg, so that no two cases share
        // an output and this check cannot see another's file.
        EXPECT_FALSE(m_pFolder->Exists(out));
    }
}

// Covers what a viewer asks of a picture: a whole reduced view, a part of that view, and the
// queries for automatic settings.
TEST_F(PictureDevelop, ReviewRequestsOnAPicture)
{
    const FWideString input = m_pFolder->URL("review.jpg");
    WritePicture(input, Source::kJpeg, 640, 480);
    const std::unique_ptr<Decoded> in = Decode<FJPEGImageReader>(input, FPixmap::PIXEL_24_RGB);

    // This request has to outlive the crop comparison below, which still reads its output image
    // through shown.
    FIPManagerRequest whole;
    developtest::PrepareProcessed(whole, input, 320, 240, kDisplay);
    Run(whole);
    ASSERT_EQ(whole.m_Async.GetState(), kCompleted) << whole.m_Async.m_usErrorText.GetNarrow();
    const FPixmap* shown = whole.m_pOutputImage->GetPixmap();
    ASSERT_EQ(shown->GetPixelType(), FPixmap::PIXEL_32_BGRA);
    ASSERT_EQ(shown->GetCols(), 320);
    ASSERT_EQ(shown->GetRows(), 240);
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 11) {
            // Display pixels are stored blue, green, red, alpha while ch counts from red, so red
            // (ch 0) is byte 2 and blue (ch 2) is byte 0.
            const uint8_t* p = shown->GetRowAddress(y) + 4 * x;
            for (int ch = 0; ch < 3; ++ch) {
                const int sum = in->Channel(2 * x, 2 * y, ch) + in->Channel(2 * x + 1, 2 * y, ch) +
                                in->Channel(2 * x, 2 * y + 1, ch) + in->Channel(2 * x + 1, 2 * y + 1, ch);
                // Decoded at half scale by the reader, not averaged from the full picture.
                ASSERT_NEAR(p[2 - ch], (sum + 2) / 4, 4) << x << "," << y;
            }
            ASSERT_EQ(p[3], 255);
        }

    // A part of the same view: the same pixels.
    FIPManagerRequest part;
    // The size stays that of the whole view. The crop alone selects the part and is given in the
    // view's pixels, so the output is 100 x 100.
    developtest::PrepareProcessed(part, input, 320, 240, kDisplay);
    part.m_rCrop = FRect(100, 50, 200, 150);
    Run(part);
    ASSERT_EQ(part.m_Async.GetState(), kCompleted) << part.m_Async.m_usErrorText.GetNarrow();
    const FPixmap* cut = part.m_pOutputImage->GetPixmap();
    ASSERT_EQ(cut->GetCols(), 100);
    ASSERT_EQ(cut->GetRows(), 100);
    // Row y of the part is row 50 + y of the view, starting 100 pixels of 4 bytes in. The 400
    // bytes compared are the part's full width.
    for (int y = 0; y < 100; ++y)
        ASSERT_EQ(0, std::memcmp(cut->GetRowAddress(y), shown->GetRowAddress(50 + y) + 4 * 100, 400)) << y;

    // What only raw data answers is neutral here, and nothing fails.
    for (int kind : {kReqAutoSet, kReqGetGrayBalance, kReqIlluminants}) {
        FIPManagerRequest request;
        developtest::PrepareProcessed(request, input, 320, 240, kDisplay);
        // The kind is replaced after the helper has filled in the file and size, so all three
        // queries run on the same view.
        request.m_eKind = kind;
        // Starts away from zero, so the zero expected after kReqAutoSet shows that the request
        // wrote the value.
        request.m_dExposure = 0.5;
        Run(request);
        EXPECT_EQ(request.m_Async.GetState(), kCompleted)
            << kind << ": " << request.m_Async.m_usErrorText.GetNarrow();
        // The illuminants request is held only to completing; the other two must also return a
        // green gain of exactly 1.
        if (kind != kReqIlluminants) {
            EXPECT_EQ(request.m_adColorAdjust[1], 1.0) << kind;
        }
        if (kind == kReqAutoSet) {
            EXPECT_EQ(request.m_dExposure, 0.0);
        }
    }
}

// Grey pictures and RGB with an extra sample: the layouts the readers deliver besides RGB.
TEST_F(PictureDevelop, EveryLayoutTheReadersDeliverDevelops)
{
    // At 60 rows the grey ramp is the top 6, and the colour field fills the rest.
    constexpr int kW = 90, kH = 60;
    struct Case {
        const char* name;
        int fileType; // written as
        int pixelType;
    };
    const Case cases[] = {
        {"grey.jpg", kSaveJPEG, FPixmap::PIXEL_8_MONO},
        {"grey8.tif", kSaveTIFF, FPixmap::PIXEL_8_MONO},
        {"grey16.tif", kSaveTIFF, FPixmap::PIXEL_16_MONO},
        {"extra.tif", kSaveTIFF, FPixmap::PIXEL_30_RGBL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FWideString input = m_pFolder->URL(c.name);
        // Only extra.tif carries colour. The grey files repeat channel 0 of the picture.
        const bool mono = c.pixelType != FPixmap::PIXEL_30_RGBL;
        {
            // The inner scope destroys the writer before the file is opened for developing.
            std::unique_ptr<FImageLineWriter> writer;
            if (c.fileType == kSaveJPEG)
                writer = std::make_unique<FJPEGLineWriter>(input, 12, false);
            else
                writer = std::make_unique<FTiffLineWriter>(input, false);
            writer->SetDimensions(kW, kH, c.pixelType);
            std::vector<uint16_t> wide(kW);
            // Wide enough for RGB; a grey line uses only the first 90 of its 270 bytes.
            std::vector<uint8_t> narrow(kW * 3);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    // Multiplying by 257 spreads 8 bits over 16 without remainder, 128 to 32896
                    // and 255 to 65535. The 16-bit file can therefore come back to the same 8-bit
                    // value, as the zero tolerance demands.
                    wide[size_t(x)] = uint16_t(Value8(x, y, 0, kW, kH) * 257);
                    if (mono)
                        narrow[size_t(x)] = Value8(x, y, 0, kW, kH);
                    else
                        for (int ch = 0; ch < 3; ++ch)
                            narrow[size_t(x) * 3 + ch] = Value8(x, y, ch, kW, kH);
                }
                // For extra.tif the lines are handed over as plain 24-bit RGB although the file
                // was declared with a fourth sample, so the type given here differs from the one
                // in SetDimensions.
                if (c.pixelType == FPixmap::PIXEL_16_MONO)
                    writer->WriteLine(wide.data(), c.pixelType);
                else
                    writer->WriteLine(narrow.data(), mono ? FPixmap::PIXEL_8_MONO : FPixmap::PIXEL_24_RGB);
            }
            writer->Finish();
        }
        FIPManagerRequest processed;
        developtest::PrepareProcessed(processed, input, kW, kH, kRGB24);
        Run(processed);
        ASSERT_EQ(processed.m_Async.GetState(), kCompleted) << processed.m_Async.m_usErrorText.GetNarrow();
        const FPixmap* out = processed.m_pOutputImage->GetPixmap();
        ASSERT_EQ(out->GetCols(), kW);
        ASSERT_EQ(out->GetRows(), kH);
        // A JPEG's own loss, a few levels; the TIFF files come through exactly.
        const int tolerance = c.fileType == kSaveJPEG ? 3 : 0;
        // Grey input must come out with all three channels equal to channel 0; extra.tif must keep
        // its three colours, with the extra sample leaving them unchanged.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(out->GetRowAddress(y)[x * 3 + ch], Value8(x, y, mono ? 0 : ch, kW, kH),
                                tolerance)
                        << x << "," << y;
    }
}

// A render cancelled between its slices leaves nothing half made behind: the next request
// renders the whole picture again.
TEST_F(PictureDevelop, ACancelledRenderIsNotReused)
{
    // On one thread the picture takes several of the render's slices on any machine; on all of
    // them a fast machine rendered it within one, leaving nothing to cancel.
    struct OneThread {
        // An object rather than two plain calls, so the setting is undone even when an ASSERT
        // returns early from the test.
        OneThread() { SetIPEngineThreadCount(1); }
        ~OneThread() { SetIPEngineThreadCount(0); }
    } oneThread;
    constexpr int kCols = 3200, kRows = 2400;
    const FWideString input = m_pFolder->URL("cancel.tif");
    WritePicture(input, Source::kTiff8, kCols, kRows);
    // The manager is driven by hand instead of through RunThroughPool, because the test must stop
    // between two calls of Idle to cancel.
    std::unique_ptr<FIPManager> manager(CreateIPManager2());
    FIPManagerRequest first;
    developtest::PrepareProcessed(first, input, kCols, kRows, kRGB24);
    manager->Request(&first);
    // One deadline serves all three loops, so together they have 60 seconds, and a stuck request
    // fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops once progress has passed a tenth, when the render has begun but is not yet done.
    while (first.m_Async.IsInProgress() && first.m_Async.GetProgress() <= 0.1 &&
           std::chrono::steady_clock::now() < deadline)
        manager->Idle();
    // If the render had already ended there would be nothing to cancel, and the rest would pass
    // without testing anything.
    ASSERT_TRUE(first.m_Async.IsInProgress())
        << "rendered within one pass; state " << first.m_Async.GetState() << ", progress "
        << first.m_Async.GetProgress();
    // Cancelling only asks. The request stays in progress until further calls of Idle bring it to
    // an end.
    first.m_Async.RequestCancel();
    while (first.m_Async.IsInProgress() && std::chrono::steady_clock::now() < deadline)
        manager->Idle();
    EXPECT_EQ(first.m_Async.GetState(), kCancelled);

    // The same file, size and format go to the same manager, so a half-made result left behind
    // would fit this request and be picked up.
    FIPManagerRequest again;
    developtest::PrepareProcessed(again, input, kCols, kRows, kRGB24);
    manager->Request(&again);
    while (again.m_Async.IsInProgress() && std::chrono::steady_clock::now() < deadline)
        manager->Idle();
    ASSERT_EQ(again.m_Async.GetState(), kCompleted) << again.m_Async.m_usErrorText.GetNarrow();
    const FPixmap* out = again.m_pOutputImage->GetPixmap();
    // The samples run down the whole height, including rows the cancelled render had not reached.
    // Green is compared because below the ramp it changes with the row, so misplaced or unfilled
    // rows show.
    for (int y = 0; y < kRows; y += 13)
        for (int x = 0; x < kCols; x += 17)
            ASSERT_EQ(out->GetRowAddress(y)[x * 3 + 1], Value8(x, y, 1, kCols, kRows)) << x << "," << y;
}

} // namespace
