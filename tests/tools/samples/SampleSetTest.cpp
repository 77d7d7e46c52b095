/*
 * Makes the sample set once in a temporary folder and checks it for names, repeatability, loading,
 * colour, embedded previews and failure handling. The colour checks develop a raw to 16-bit RGB,
 * look up the source picture at the place of each developed pixel, and judge the pair by CIEDE2000
 * and by signed channel means. The folder, the report and the error text are static and shared by
 * the tests, so a test must leave the folder's contents as it found them. The two photograph tests
 * skip themselves when the report says that photographs were skipped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "DevelopDriver.h"
#include "FBribImageReader.h"
#include "FCache.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "SampleSet.h"

namespace fs = std::filesystem;

namespace
{

// Mean CIEDE2000 difference allowed between a photograph and its raw developed as shot.
// Measured means 1.83 (astronaut), 1.32 (cat), 2.16 (coffee), 1.85 (rocket); 95th
// percentiles 3.7 to 8.4. Most of it is fine texture that the engine's noise and chroma
// filters and its rescaling of the active area change, and colours out of the development's
// reach: black below about 4 of 255 and the brightest highlights. Re-measure after changes
// to the pipeline.
constexpr double kMaxMeanDeltaE = 2.6;
// The same for the flat areas of the generated chart; measured 0.27 (95th percentile 0.65).
constexpr double kMaxFlatMeanDeltaE = 0.6;
// Mean signed difference per channel, in 8-bit levels: a cast shows here first. Measured
// within +-0.65 for the photographs (the astronaut's black background, out of reach, lifts
// all three alike) and within +-0.06 for the chart's flat areas.
constexpr double kMaxChannelMeanLevels = 1.0;
// Flat areas have no texture to disturb them, so the allowance is a quarter of the photographs'
// and still about four times the measured 0.06.
constexpr double kMaxFlatChannelMeanLevels = 0.25;

// A CIE L*a*b* colour relative to the D65 white: L runs from 0 for black to 100 for white, and a
// and b are 0 for a neutral.
struct Lab {
    double L, a, b;
};

// Takes gamma-coded channels from 0 to 1, makes them linear, converts them to XYZ and divides by
// the white point. For white (1, 1, 1) the X row sums to 0.95047, so X, Y and Z all become 1, f
// gives 1 for each, and the result is L = 100 with a and b at 0.
Lab SrgbToLab(double r, double g, double b)
{
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double R = lin(r), G = lin(g), B = lin(b);
    const double X = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
    const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
    const double Z = (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883;
    auto f = [](double t) {
        // The cube root is infinitely steep at zero, so dark values take a straight line instead.
        // The two branches meet at 216/24389, where both give 6/29; zero gives 16/116, which makes
        // L exactly 0.
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    };
    return {116.0 * f(Y) - 16.0, 500.0 * (f(X) - f(Y)), 200.0 * (f(Y) - f(Z))};
}

// The CIEDE2000 difference with its three parametric weights at 1. Lightness, chroma and hue
// differences are taken separately, each is divided by a tolerance that depends on the mean
// colour, and a cross term corrects the blues. Equal colours give 0.
double DeltaE2000(const Lab& p, const Lab& q)
{
    constexpr double kPi = 3.14159265358979323846;
    const double deg = kPi / 180.0;
    const double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b);
    const double cm = (c1 + c2) / 2.0;
    const double cm7 = std::pow(cm, 7.0);
    // Stretches the a axis for colours near grey: at zero mean chroma G is 0.5 and a grows by
    // half, at chroma 25 G is about 0.15, and for strong colours it fades towards 0.
    const double G = 0.5 * (1.0 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7.0))));
    const double a1 = (1.0 + G) * p.a, a2 = (1.0 + G) * q.a;
    const double C1 = std::hypot(a1, p.b), C2 = std::hypot(a2, q.b);
    // Hue angle in degrees from 0 to 360; atan2 returns negative angles for negative b, so -90
    // becomes 270. A neutral has no hue and gets 0, which the code below relies on when it forms
    // the mean hue.
    auto hue = [&](double a, double b) {
        if (a == 0.0 && b == 0.0)
            return 0.0;
        const double h = std::atan2(b, a) / deg;
        return h < 0.0 ? h + 360.0 : h;
    };
    const double h1 = hue(a1, p.b), h2 = hue(a2, q.b);
    const double dL = q.L - p.L;
    const double dC = C2 - C1;
    double dh = 0.0;
    // Takes the hue difference the short way round the circle: from 350 to 10 the plain difference
    // is -340, which becomes 20. If either colour is neutral the difference stays 0.
    if (C1 * C2 != 0.0) {
        dh = h2 - h1;
        if (dh > 180.0)
            dh -= 360.0;
        else if (dh < -180.0)
            dh += 360.0;
    }
    // Turns the angle into a distance comparable with dL and dC: the chord between the two hues at
    // the geometric mean of the chromas.
    const double dH = 2.0 * std::sqrt(C1 * C2) * std::sin(dh * deg / 2.0);
    const double Lm = (p.L + q.L) / 2.0;
    const double Cm = (C1 + C2) / 2.0;
    // With one neutral colour the sum is already the other colour's hue, since the neutral's is 0,
    // so it must not be halved.
    double hm = h1 + h2;
    if (C1 * C2 != 0.0) {
        // The mean has to lie on the shorter arc. Hues 350 and 20 differ by 330 and sum to 370,
        // giving 5 rather than 185; hues 10 and 300 sum to 310, giving 335 rather than 155.
        if (std::abs(h1 - h2) <= 180.0)
            hm = (h1 + h2) / 2.0;
        else
            hm = h1 + h2 < 360.0 ? (h1 + h2 + 360.0) / 2.0 : (h1 + h2 - 360.0) / 2.0;
    }
    const double T = 1.0 - 0.17 * std::cos((hm - 30.0) * deg) + 0.24 * std::cos(2.0 * hm * deg) +
                     0.32 * std::cos((3.0 * hm + 6.0) * deg) - 0.20 * std::cos((4.0 * hm - 63.0) * deg);
    // The rotation matters around hue 275, in the blues, where it peaks at 30 degrees; it falls
    // off quickly on both sides, and Rt then goes to nearly 0.
    const double dTheta = 30.0 * std::exp(-std::pow((hm - 275.0) / 25.0, 2.0));
    const double Cm7 = std::pow(Cm, 7.0);
    const double Rc = 2.0 * std::sqrt(Cm7 / (Cm7 + std::pow(25.0, 7.0)));
    // Lightness tolerance is tightest at mid-grey: Sl is 1 at a mean L of 50 and about 1.75 at
    // 100, so the same dL counts for less near black and white.
    const double Sl = 1.0 + 0.015 * (Lm - 50.0) * (Lm - 50.0) / std::sqrt(20.0 + (Lm - 50.0) * (Lm - 50.0));
    const double Sc = 1.0 + 0.045 * Cm;
    const double Sh = 1.0 + 0.015 * Cm * T;
    const double Rt = -std::sin(2.0 * dTheta * deg) * Rc;
    const double l = dL / Sl, c = dC / Sc, h = dH / Sh;
    return std::sqrt(l * l + c * c + h * h + Rt * c * h);
}

// Result of one comparison. A pixel rejected by the flatness test adds to neither field, so the
// size of deltaE is the number of pixels that counted.
struct Comparison {
    std::vector<double> deltaE;
    double meanLevels[3] = {0, 0, 0}; // developed minus picture, in 8-bit levels
};

// CIEDE2000 and the mean signed difference per channel between each developed pixel and the
// picture sampled at the same place (the development spreads the active area over the
// sensor's size). With `flatRadius` > 0 only pixels whose picture neighbourhood of that
// radius is uniform count, so edges are left out.
Comparison CompareWithPicture(const samples::RgbImage& picture, int cols, int rows,
                              const std::vector<uint16_t>& developed, int flatRadius)
{
    const double sx = double(picture.cols) / cols, sy = double(picture.rows) / rows;
    // Clamping repeats the border pixels, so the flatness window and the x0 + 1 and y0 + 1
    // neighbours below may reach past the picture's edge.
    auto px = [&](int x, int y, int c) {
        x = std::clamp(x, 0, picture.cols - 1);
        y = std::clamp(y, 0, picture.rows - 1);
        return picture.rgb[(size_t(y) * picture.cols + x) * 3 + c];
    };
    Comparison result;
    std::vector<double>& diffs = result.deltaE;
    diffs.reserve(size_t(cols) * rows);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // Maps pixel centres, not corners. With a picture 100 wide developed to 200, sx is
            // 0.5: x = 1 lands at 0.25, while x = 0 would land at -0.25 and x = 199 at 99.25,
            // which are clamped to 0 and 99.
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, picture.cols - 1.0);
            const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, picture.rows - 1.0);
            const int x0 = int(fx), y0 = int(fy);
            const double tx = fx - x0, ty = fy - y0;
            bool flat = true;
            // Uniform means exactly equal to the pixel at (x0, y0) in all three channels. Radius 4
            // examines a 9 by 9 window; radius 0 compares the pixel with itself, so every pixel
            // counts.
            for (int dy = -flatRadius; flat && dy <= flatRadius; ++dy)
                for (int dx = -flatRadius; flat && dx <= flatRadius; ++dx)
                    for (int c = 0; c < 3; ++c)
                        flat = flat && px(x0 + dx, y0 + dy, c) == px(x0, y0, c);
            if (!flat)
                continue;
            // The expected colour is a bilinear blend of four picture pixels, made on the
            // gamma-coded values and scaled to 0 to 1, the scale to which the 16-bit developed
            // values are brought below.
            double want[3];
            for (int c = 0; c < 3; ++c)
                want[c] = ((px(x0, y0, c) * (1 - tx) + px(x0 + 1, y0, c) * tx) * (1 - ty) +
                           (px(x0, y0 + 1, c) * (1 - tx) + px(x0 + 1, y0 + 1, c) * tx) * ty) /
                          255.0;
            const uint16_t* got = developed.data() + (size_t(y) * cols + x) * 3;
            diffs.push_back(DeltaE2000(SrgbToLab(want[0], want[1], want[2]),
                                       SrgbToLab(got[0] / 65535.0, got[1] / 65535.0, got[2] / 65535.0)));
            for (int c = 0; c < 3; ++c)
                result.meanLevels[c] += 255.0 * (got[c] / 65535.0 - want[c]);
        }
    }
    // The divisor is at least 1, so when no pixel counted the means are 0 instead of not-a-number.
    // A caller that filters by flatness must therefore check the number of pixels itself.
    for (double& m : result.meanLevels)
        m /= double(std::max<size_t>(diffs.size(), 1));
    return result;
}

// Takes the list by value because it sorts it, leaving the caller's order alone. The percentile is
// an element of the list, not an interpolation: for 11 values the index is 0.95 * 10 = 9.5, cut to
// 9, the second largest. An empty list gives 0 for both results.
void MeanAndP95(std::vector<double> diffs, double& mean, double& p95)
{
    mean = 0.0;
    for (double d : diffs)
        mean += d;
    mean /= double(std::max<size_t>(diffs.size(), 1));
    std::sort(diffs.begin(), diffs.end());
    p95 = diffs.empty() ? 0.0 : diffs[size_t(0.95 * double(diffs.size() - 1))];
}

// Reads a whole file; one that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// GoogleTest makes a new fixture object for every test, so what the suite shares has to be static.
// It is built before the first test and taken down after the last.
class SampleSetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at the same time apart; what an earlier
        // process with the same id left there is removed before the set is made.
        s_folder = new fs::path(fs::temp_directory_path() /
                                ("rb-samples-test-" + std::to_string(static_cast<long>(::getpid()))));
        fs::remove_all(*s_folder);
        GetGlobalCache()->SetSize(FCache::kDefaultLimit);
        SetIPManagerPoolSize(kDefaultIPManagerPoolSize);
        s_report = new samples::SampleReport;
        s_error = new std::string;
        s_made = samples::MakeSamples(s_folder->string(), *s_report, *s_error);
    }
    static void TearDownTestSuite()
    {
        // The engine is closed before the folder goes away. Passing an error code keeps a failed
        // removal from throwing during teardown.
        CloseIPEngine();
        std::error_code ec;
        fs::remove_all(*s_folder, ec);
        delete s_folder;
        delete s_report;
        delete s_error;
    }
    // A fatal failure here keeps the test body from running, so no test works on a set that was
    // not made, and each one reports the reason.
    void SetUp() override { ASSERT_TRUE(s_made) << *s_error; }

    static fs::path* s_folder;
    static samples::SampleReport* s_report;
    static std::string* s_error;
    static bool s_made;
};

fs::path* SampleSetTest::s_folder = nullptr;
samples::SampleReport* SampleSetTest::s_report = nullptr;
std::string* SampleSetTest::s_error = nullptr;
bool SampleSetTest::s_made = false;

// Checks both directions: the expected names must be in the report, and whatever lies in the
// folder must be in the report or be the completion marker.
TEST_F(SampleSetTest, WritesScenesJpegTiffAndCompleteWithoutLeftovers)
{
    const std::vector<std::string>& written = s_report->written;
    for (const char* name : {"chart.q7f", "tungsten-cast.q7f", "chart.tif"})
        EXPECT_NE(std::find(written.begin(), written.end(), name), written.end()) << name;
    EXPECT_TRUE(std::any_of(written.begin(), written.end(), [](const std::string& n) {
        // The length is tested first because substr throws when its start lies past the end, as
        // the wrapped start for a name under four characters would.
        return n.size() > 4 && n.substr(n.size() - 4) == ".jpg";
    }));
    EXPECT_TRUE(fs::exists(*s_folder / ".complete"));
    for (const fs::directory_entry& entry : fs::directory_iterator(*s_folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == ".complete" || std::find(written.begin(), written.end(), name) != written.end())
            << "left over: " << name;
    }
}

TEST_F(SampleSetTest, RunningAgainWritesTheSameRawFiles)
{
    // The first run's bytes have to be read now, because the second run writes into the same
    // folder.
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& name : s_report->written)
        if (name.size() > 4 && name.substr(name.size() - 4) == ".q7f")
            before.push_back(FileBytes(*s_folder / name));
    samples::SampleReport again;
    std::string error;
    ASSERT_TRUE(samples::MakeSamples(s_folder->string(), again, error)) << error;
    EXPECT_EQ(again.written, s_report->written);
    // Walks through the earlier contents in step with the names; the pairing relies on both
    // reports listing the raws in the same order, as expected just above.
    size_t i = 0;
    for (const std::string& name : again.written) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".q7f") {
            EXPECT_TRUE(FileBytes(*s_folder / name) == before[i++]) << name;
        }
    }
}

// Sends two separate requests for each file through the pool, one for its properties and one for a
// 160-pixel preview, and checks the state before reading any result.
TEST_F(SampleSetTest, EverySampleOpensThroughTheLoaders)
{
    for (const std::string& name : s_report->written) {
        SCOPED_TRACE(name);
        const FWideString url = developtest::DiskURL((*s_folder / name).string());
        FIPManagerRequest props;
        developtest::PrepareProperties(props, url);
        ASSERT_TRUE(developtest::RunThroughPool(props));
        ASSERT_EQ(props.m_Async.GetState(), kCompleted);
        EXPECT_GT(props.m_pImageProps->GetInt("COLS", 0), 0);
        EXPECT_GT(props.m_pImageProps->GetInt("ROWS", 0), 0);
        FIPManagerRequest thumb;
        developtest::PreparePreview(thumb, url, 160);
        ASSERT_TRUE(developtest::RunThroughPool(thumb));
        ASSERT_EQ(thumb.m_Async.GetState(), kCompleted);
        ASSERT_NE(thumb.m_pOutputImage, nullptr);
        EXPECT_GT(thumb.m_pOutputImage->GetPixmap()->GetCols(), 0);
    }
}

TEST_F(SampleSetTest, PhotoRawsDevelopBackToThePhotograph)
{
    if (!s_report->skipped.empty())
        GTEST_SKIP() << "photographs not installed: " << s_report->skipped;
    // One raw per known photograph is required, so a photograph that was left out without being
    // reported as skipped fails here.
    ASSERT_EQ(s_report->photoRaws.size(), samples::Photographs().size());
    for (const samples::PhotoSource& photo : samples::Photographs()) {
        SCOPED_TRACE(photo.file);
        samples::RgbImage source;
        std::string error;
        ASSERT_TRUE(samples::ReadPhoto(samples::PhotoFolder() + "/" + photo.file, source, error)) << error;
        int cols = 0, rows = 0;
        std::vector<uint16_t> developed;
        ASSERT_TRUE(samples::DevelopAsShot((*s_folder / (std::string(photo.stem) + ".q7f")).string(), cols,
                                           rows, developed, error))
            << error;
        // The sensor is the photograph with dark shields around it.
        ASSERT_GT(cols, source.cols);
        ASSERT_GT(rows, source.rows);
        // Radius 0 lets every pixel count, texture and edges included, which is why the
        // photographs need wider limits than the chart.
        const Comparison c = CompareWithPicture(source, cols, rows, developed, 0);
        double mean = 0.0, p95 = 0.0;
        MeanAndP95(c.deltaE, mean, p95);
        std::printf("%-14s CIEDE2000 mean %.2f, 95th percentile %.2f; mean levels R %+.2f G %+.2f B %+.2f\n",
                    photo.file, mean, p95, c.meanLevels[0], c.meanLevels[1], c.meanLevels[2]);
        // CIEDE2000 has no sign, so a slight tint over the whole picture can hide under this
        // limit; the signed channel means below would show it.
        EXPECT_LT(mean, kMaxMeanDeltaE);
        // No cast: each channel keeps the photograph's mean.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_LT(std::abs(c.meanLevels[ch]), kMaxChannelMeanLevels) << "channel " << ch;
    }
}

// Cameras embed JPEG-coded previews; the sample raws do too, so that browsing the sample
// folder goes through the preview decoder, and what it decodes shows the photograph.
TEST_F(SampleSetTest, PhotoRawPreviewsAreJpegCodedAndShowThePhotograph)
{
    if (!s_report->skipped.empty())
        GTEST_SKIP() << "photographs not installed: " << s_report->skipped;
    for (const samples::PhotoSource& photo : samples::Photographs()) {
        SCOPED_TRACE(photo.file);
        const fs::path path = *s_folder / (std::string(photo.stem) + ".q7f");
        const std::vector<uint8_t> bytes = FileBytes(path);
        int streams = 0;
        // Counts the bytes that open a JPEG stream. Other data may hold the same three bytes by
        // chance, so the number is only a lower bound; the reader's own list gives the exact count
        // further down. Adding to i, rather than subtracting from the size, keeps very short files
        // from wrapping round.
        for (size_t i = 0; i + 3 < bytes.size(); ++i)
            streams += bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF ? 1 : 0;
        EXPECT_GE(streams, 2);

        samples::RgbImage source;
        std::string error;
        ASSERT_TRUE(samples::ReadPhoto(samples::PhotoFolder() + "/" + photo.file, source, error)) << error;
        const FWideString url = developtest::DiskURL(path.string());
        FBribImageReader reader(url.GetBuffer());
        int previews = 0;
        for (int n = 0; n < reader.GetImageCount(); ++n) {
            int dims[2] = {0, 0}, pixmapType = 0, imageType = 0;
            reader.GetImageInfo(n, dims, pixmapType, imageType);
            if (imageType != 2)
                continue;
            ++previews;
            ASSERT_EQ(pixmapType, FPixmap::PIXEL_24_RGB);
            std::vector<uint8_t> pixels(size_t(dims[0]) * dims[1] * 3);
            // The pixmap works on the vector's memory with rows of dims[0] * 3 bytes, so the
            // decoded pixels are still there after the pixmap is deleted.
            FPixmap* pixmap = NewFPixmap(pixmapType, pixels.data(), dims[0], dims[1], dims[0] * 3);
            ASSERT_TRUE(reader.GetImage(n, *pixmap, nullptr, nullptr));
            delete pixmap;
            double sum = 0.0;
            for (int y = 0; y < dims[1]; ++y)
                for (int x = 0; x < dims[0]; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // Finds the matching source pixel by scaling down to a whole index: column
                        // 159 of a 160-wide preview over a 512-wide photograph gives 508. The
                        // product is formed in 64 bits so that large sizes cannot overflow, and
                        // the index stays below source.cols.
                        const int sx = int(int64_t(x) * source.cols / dims[0]);
                        const int sy = int(int64_t(y) * source.rows / dims[1]);
                        sum += std::abs(int(pixels[(size_t(y) * dims[0] + x) * 3 + c]) -
                                        int(source.rgb[(size_t(sy) * source.cols + sx) * 3 + c]));
                    }
            // The average absolute difference per channel, out of 255; the limit leaves room for
            // coding loss and for the coarse nearest-pixel lookup.
            EXPECT_LT(sum / double(pixels.size()), 12.0) << dims[0] << " x " << dims[1];
        }
        EXPECT_EQ(previews, 2);
    }
}

TEST_F(SampleSetTest, ChartFlatAreasDevelopToTheirColours)
{
    // Away from edges the only residual is the inversion itself: black below about 4 of
    // 255 is out of reach, and the measured response is interpolated between grid nodes.
    int cols = 0, rows = 0;
    std::vector<uint16_t> rgb;
    std::string error;
    ASSERT_TRUE(samples::DevelopAsShot((*s_folder / "chart.q7f").string(), cols, rows, rgb, error)) << error;
    // The expected picture is drawn anew by ChartLook, not read from a file. Radius 4 keeps a
    // pixel only if the 9 by 9 window around it is one colour.
    const Comparison c =
        CompareWithPicture(samples::ChartLook(samples::kChartCols, samples::kChartRows), cols, rows, rgb, 4);
    // At least a quarter of the pixels must have counted; with none, the means would be 0 and the
    // limits below would pass without testing anything.
    ASSERT_GT(c.deltaE.size(), size_t(cols) * rows / 4);
    double mean = 0.0, p95 = 0.0;
    MeanAndP95(c.deltaE, mean, p95);
    std::printf(
        "chart flat areas: CIEDE2000 mean %.2f, 95th percentile %.2f; mean levels R %+.2f G %+.2f B %+.2f\n",
        mean, p95, c.meanLevels[0], c.meanLevels[1], c.meanLevels[2]);
    EXPECT_LT(mean, kMaxFlatMeanDeltaE);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_LT(std::abs(c.meanLevels[ch]), kMaxFlatChannelMeanLevels) << "channel " << ch;
}

TEST_F(SampleSetTest, CastSceneDevelopsWarmAsShot)
{
    int cols = 0, rows = 0;
    std::vector<uint16_t> rgb;
    std::string error;
    ASSERT_TRUE(samples::DevelopAsShot((*s_folder / "tungsten-cast.q7f").string(), cols, rows, rgb, error))
        << error;
    // The centre of the neutral card.
    const size_t i = (size_t(rows / 2) * cols + cols / 2) * 3;
    // Warm means red above green above blue. The last check asks for a clear cast: red must lead
    // blue by more than 65535 / 8 = 8191 levels, an eighth of the range.
    EXPECT_GT(rgb[i], rgb[i + 1]);
    EXPECT_GT(rgb[i + 1], rgb[i + 2]);
    EXPECT_GT(int(rgb[i]) - int(rgb[i + 2]), 65535 / 8);
}

TEST_F(SampleSetTest, MissingPhotographsLeaveTheScenesAndABadFolderFails)
{
    // Beside the shared set, which must keep only what it wrote.
    const fs::path folder = s_folder->string() + "-no-photos";
    // Points the photograph folder at a path that does not exist, which must count as photographs
    // not installed and not as an error.
    ASSERT_EQ(setenv("RB_SAMPLE_PHOTOS", (*s_folder / "absent").c_str(), 1), 0);
    samples::SampleReport report;
    std::string error;
    const bool made = samples::MakeSamples(folder.string(), report, error);
    // Unset before the assertion, so that a failure cannot leave the variable behind for later
    // tests.
    unsetenv("RB_SAMPLE_PHOTOS");
    ASSERT_TRUE(made) << error;
    EXPECT_FALSE(report.skipped.empty());
    EXPECT_TRUE(report.photoRaws.empty());
    EXPECT_TRUE(fs::exists(folder / "chart.q7f"));
    EXPECT_TRUE(fs::exists(folder / ".complete"));
    std::error_code ec;
    fs::remove_all(folder, ec);

    // A folder below a plain file cannot be made.
    const fs::path blocked = *s_folder / "chart.q7f" / "inside";
    EXPECT_FALSE(samples::MakeSamples(blocked.string(), report, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
