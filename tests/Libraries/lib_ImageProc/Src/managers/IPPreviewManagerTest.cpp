/*
 * Drives IPPreviewManager through whole preview requests and checks what comes back. Each test
 * builds image files in memory, lets the fake parent answer the file's properties, and steps the
 * manager until its request ends. It then looks at the state and error, the fitted size, the
 * pixels, or the labels left in the global cache. Finished previews and decoded frames are held in
 * that cache between requests, so tests use a name or unique id of their own, or empty the cache,
 * when a picture must be made anew. The last test goes through the manager pool instead of the
 * fixture's manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BribFileBuilder.h"
#include "EngineTestSupport.h"
#include "FCache.h"
#include "FDataRetriever.h"
#include "FDebugTrace.h"
#include "FIPEngine2.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FImage.h"
#include "FJPEGImageReader.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FWinThread.h"
#include "FakeParentManager.h"
#include "HostileJPEG.h"
#include "HostileTiff.h"
#include "IPPreviewManager.h"
#include "LoaderTestFiles.h"
#include "TestWait.h"

#include <tiffio.h>

namespace
{

// Both sides must be at least 2, since MakePreviewRaw divides by cols - 1 and rows - 1 to draw its
// ramps.
struct EmbeddedImage {
    int cols;
    int rows;
    uint8_t blue;      // marks which image was read
    int imageType = 2; // 2: preview (kind code 4)
    // Replaces the red ramp with pseudo-random values; green and blue stay as they are, so
    // neighbouring pixels differ strongly in colour.
    bool noisy = false;
};

// Red rises left to right and green top to bottom over every image, so that pictures
// scaled from any of them agree.
rawtest::Bytes MakePreviewRaw(const std::vector<EmbeddedImage>& images)
{
    rawtest::BribFileBuilder file(rawtest::kVersion22);
    // The header gives 1536 x 1024 whatever sizes the embedded images have, so the images are free
    // to differ from it.
    file.GetHeader().columns = 1536;
    file.GetHeader().rows = 1024;
    for (const EmbeddedImage& image : images) {
        rawtest::ImageSection section;
        section.imageType = uint32_t(image.imageType);
        // Goes with the payload written below: three bytes a pixel, red first.
        section.pixelFormat = 3;
        section.columns = uint32_t(image.cols);
        section.rows = uint32_t(image.rows);
        // Rows are packed without padding: 320 columns give 960 bytes a row.
        section.rowSize = uint32_t(image.cols * 3);
        // Starting afresh for every image makes the noise repeatable: two noisy images of one size
        // hold the same bytes.
        uint32_t seed = 12345;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                // Runs from 0 in the first column to exactly 255 in the last; with 1536 columns, x
                // = 768 gives 768 * 255 / 1535 = 127.
                uint8_t red = uint8_t(x * 255 / (image.cols - 1));
                if (image.noisy) {
                    // Unsigned arithmetic wraps, which the generator relies on. The byte is taken
                    // from bits 16 to 23 because the low bits of such a generator repeat after
                    // short periods.
                    seed = seed * 1103515245u + 12345u;
                    red = uint8_t((seed >> 16) & 0xFF);
                }
                section.payload.push_back(red);
                section.payload.push_back(uint8_t(y * 255 / (image.rows - 1)));
                section.payload.push_back(image.blue);
            }
        file.Top().AddImage(section);
    }
    return file.Build();
}

// Holds one manager with everything it borrows. The manager gets plain pointers to the parent, the
// retriever and the engine, so these three must outlive it.
class IPPreviewManagerTest : public FEngineTest
{
protected:
    void SetUp() override
    {
        // The base class comes first and the manager last, as its constructor takes the retriever
        // and the engine.
        FEngineTest::SetUp();
        m_pRetriever.reset(CreateDataRetriever());
        m_pEngine = std::make_unique<FIPEngine2>();
        m_pManager = std::make_unique<IPPreviewManager>(&m_parent, m_pRetriever.get(), m_pEngine.get());
    }
    void TearDown() override
    {
        // Reverse of SetUp: the manager may still have work under way that uses the engine or the
        // retriever, so it ends before them.
        m_pManager.reset();
        m_pEngine.reset();
        m_pRetriever.reset();
        FEngineTest::TearDown();
    }

    // Sets what the parent will answer for the next file. The whole list is replaced, so a unique
    // id from an earlier call does not linger.
    void Props(const std::string& uniqueId, int rotation, bool processable)
    {
        m_parent.m_props = {{"ROTATION", std::to_string(rotation)}, {"PROCESSABLE", processable ? "1" : "0"}};
        // With an empty id the property is left out altogether, and the cache label then reads
        // NO-UNIQUEID.
        if (!uniqueId.empty())
            m_parent.m_props.push_back({"UNIQUEID", uniqueId});
    }

    // Fills a display preview request. cols and rows are the box to fit the picture into, not its
    // final size; the manager writes the fitted size back over them. The crop is left, top, right,
    // bottom in pixels of the fitted picture.
    void Prepare(FIPManagerRequest& req, const FWideString& url, int cols, int rows, FRect crop)
    {
        // Clears what an earlier use left in the request before the new values go in.
        req.Reset();
        req.m_eKind = kReqPreview;
        req.m_eOutputFormat = kDisplay;
        req.m_usFileName = url;
        req.m_iOutCols = cols;
        req.m_iOutRows = rows;
        req.m_rCrop = crop;
    }

    // Starts the request and steps manager and parent until it ends. True says only that it ended:
    // a failed request returns true as well, so callers go on to check the state.
    bool Run(FIPManagerRequest& req)
    {
        m_pManager->Request(&req);
        return RunSubManager(*m_pManager, m_parent, req);
    }

    // Points at the blue, green and red bytes, in that order, of a four-byte pixel. The request
    // must hold an output image, and x and y are not checked against its size. The pointer is good
    // only as long as that image.
    static const uint8_t* Pixel(FIPManagerRequest& req, int x, int y)
    {
        return req.m_pOutputImage->GetPixmap()->GetRowAddress(y) + 4 * x;
    }

    // Declared before the manager, so it is destroyed after it.
    FFakeParentManager m_parent;
    std::unique_ptr<FIDataRetriever> m_pRetriever;
    std::unique_ptr<FIPEngine2> m_pEngine;
    std::unique_ptr<IPPreviewManager> m_pManager;
};

} // namespace

// A request that cannot be served is refused inside Request itself, which is why the state is read
// straight after the call with no Run between.
TEST_F(IPPreviewManagerTest, RefusesOtherRequests)
{
    struct Case {
        int kind;
        int format;
        int error;
        const char* text;
    } cases[] = {
        {kReqProcessed, kDisplay, kErrUnsupported, "IPPreviewManager can only handle Preview requests."},
        {kReqPreview, kRGB24, kErrInvalid,
         "IPPreviewManager: cannot process a preview for non-display output format."},
    };
    for (const Case& c : cases) {
        FIPManagerRequest req;
        Prepare(req, "ldrmem://none.xxx", 160, 160, FRect(0, 0, 160, 160));
        req.m_eKind = c.kind;
        req.m_eOutputFormat = c.format;
        m_pManager->Request(&req);
        EXPECT_EQ(req.m_Async.GetState(), kError);
        EXPECT_EQ(req.m_Async.GetErrorCode(), c.error);
        EXPECT_TRUE(req.m_Async.m_usErrorText == c.text) << c.text;
    }
    // A parent that defers its answers keeps the first request in progress, so the second meets a
    // busy manager.
    m_parent.m_bDeferred = true;
    FIPManagerRequest first;
    Prepare(first, "ldrmem://none.xxx", 160, 160, FRect(0, 0, 160, 160));
    m_pManager->Request(&first);
    FIPManagerRequest second;
    Prepare(second, "ldrmem://none.xxx", 160, 160, FRect(0, 0, 160, 160));
    m_pManager->Request(&second);
    EXPECT_EQ(second.m_Async.GetErrorCode(), kErrBusy);
    EXPECT_TRUE(second.m_Async.m_usErrorText == "IPPreviewManager is busy.");
    // Destroyed while working: the request ends cancelled.
    m_pManager.reset();
    // The manager has to go while first still exists: TearDown runs only after the test's local
    // requests are gone.
    EXPECT_EQ(first.m_Async.GetState(), kCancelled);
}

// Follows one file through fitting, caching and a second answer from the cache.
TEST_F(IPPreviewManagerTest, FitsTheChosenImageAndAnswersAgainFromTheCache)
{
    const FWideString url = loadertest::PutFile("fit.xxx", MakePreviewRaw({{1536, 1024, 77}}));
    Props("", 0, false);
    FIPManagerRequest req;
    Prepare(req, url, 160, 160, FRect(0, 0, 160, 160));
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
    EXPECT_EQ(req.m_iOutCols, 160);
    // The width limits the fit: 160 * 1024 / 1536 = 106.67, cut to 106.
    EXPECT_EQ(req.m_iOutRows, 106);
    // The crop asked for reached down to 160 and comes back trimmed to the fitted height.
    EXPECT_EQ(req.m_rCrop, FRect(0, 0, 160, 106));
    FPixmap* pixmap = req.m_pOutputImage->GetPixmap();
    ASSERT_EQ(pixmap->GetCols(), 160);
    ASSERT_EQ(pixmap->GetRows(), 106);
    // The middle of the thumbnail falls near column 768 of 1536, where red is about 127; the
    // margin of 4 allows for scaling.
    EXPECT_NEAR(Pixel(req, 80, 53)[2], 128, 4); // red at the middle
    EXPECT_NEAR(Pixel(req, 80, 53)[1], 128, 4); // green
    // Blue is the same in every pixel of the source, so scaling must leave it exact.
    EXPECT_EQ(Pixel(req, 80, 53)[0], 77);
    EXPECT_TRUE(req.m_pOutputImage->GetProperties()->GetString("Filename", "") == url);
    // The histogram counts each pixel of the fitted picture once.
    EXPECT_EQ(req.m_pOutputImage->GetHistogram()->GetCount(), 160u * 106u);

    bool labelled = false;
    // The label carries the box and crop as asked for, not the fitted 160 x 106, so the same
    // request finds it again before the file's size is known.
    for (const FWideString& label : GetGlobalCache()->GetLabels())
        labelled |= label == "ldrmem://fit.xxx-NO-UNIQUEID-IPManagerPreview-160x160-0x0x160x160,0";
    EXPECT_TRUE(labelled);

    // The same request again is answered without reading the file, which is now unreadable.
    loadertest::PutFile("fit.xxx", rawtest::Bytes(64, 0x55));
    FIPManagerRequest again;
    Prepare(again, url, 160, 160, FRect(0, 0, 160, 160));
    ASSERT_TRUE(Run(again));
    ASSERT_EQ(again.m_Async.GetState(), kCompleted) << again.m_Async.m_usErrorText.GetNarrow();
    // The caller again gave only the box, so a cached answer must bring the fitted size and the
    // trimmed crop along with the pixels.
    EXPECT_EQ(again.m_iOutRows, 106);
    EXPECT_EQ(again.m_rCrop, FRect(0, 0, 160, 106));
    EXPECT_EQ(Pixel(again, 80, 53)[0], 77);
}

// Previews of one size, one after another (a folder's thumbnails, one of them turned), each
// show their own picture, though the manager converts them into the same memory.
TEST_F(IPPreviewManagerTest, PreviewsOfOneSizeInTurnEachShowTheirOwnPicture)
{
    // Neighbouring entries differ in blue, so pixels left over from the preview before would show
    // up at once.
    const struct {
        uint8_t blue;
        int rotation;
    } files[] = {{10, 0}, {200, 0}, {60, 90}, {140, 0}};
    int n = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(n);
        const std::string name = "turn" + std::to_string(n++) + ".xxx";
        const FWideString url = loadertest::PutFile(name, MakePreviewRaw({{400, 300, f.blue}}));
        // Using the file's name as its unique id gives every file a cache entry of its own.
        Props(name, f.rotation, false);
        FIPManagerRequest req;
        Prepare(req, url, 100, 100, FRect(0, 0, 100, 100));
        ASSERT_TRUE(Run(req));
        ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
        const FPixmap* pixmap = req.m_pOutputImage->GetPixmap();
        // Turned by 90 degrees, 400 x 300 becomes 300 x 400 and fits the box as 75 x 100; the
        // others come out as 100 x 75. Both hold 7500 pixels but differ in row length, so the
        // memory used before has to be laid out anew.
        EXPECT_EQ(pixmap->GetCols(), f.rotation == 0 ? 100 : 75);
        // Every seventh pixel each way is enough to meet leftovers anywhere in the picture.
        for (int y = 0; y < pixmap->GetRows(); y += 7)
            for (int x = 0; x < pixmap->GetCols(); x += 7)
                ASSERT_EQ(Pixel(req, x, y)[0], f.blue) << x << "," << y;
    }
}

TEST_F(IPPreviewManagerTest, ReadsTheSmallestImageThatCoversTheCrop)
{
    // In a box of 160 the fitted size is 160 x 106, so 320 x 213 is the smallest image that covers
    // it, and the second case shows that the order in the file does not matter. In a box of 400
    // neither image is wide enough, and the larger one is read and enlarged.
    struct Case {
        std::vector<EmbeddedImage> images;
        int box;
        uint8_t chosen; // blue of the image read
    } cases[] = {
        {{{1536, 1024, 10}, {640, 426, 20}, {320, 213, 30}}, 160, 30},
        {{{320, 213, 30}, {1536, 1024, 10}, {640, 426, 20}}, 160, 30},
        {{{320, 213, 30}, {200, 133, 40}}, 400, 30},
        {{{100, 66, 50, 1}, {320, 213, 30}}, 160, 30},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string name = "choice" + std::to_string(n++) + ".xxx";
        const FWideString url = loadertest::PutFile(name, MakePreviewRaw(c.images));
        Props(name, 0, false);
        FIPManagerRequest req;
        Prepare(req, url, c.box, c.box, FRect(0, 0, c.box, c.box));
        ASSERT_TRUE(Run(req));
        ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
        // Blue is constant over each image, so a single pixel tells which one was read.
        EXPECT_EQ(Pixel(req, 5, 5)[0], c.chosen);
    }
}

TEST_F(IPPreviewManagerTest, FailuresOfChoiceAndCrop)
{
    // Both images have an image type other than 2, so the file is readable yet holds nothing that
    // counts as a preview.
    const FWideString none =
        loadertest::PutFile("none.xxx", MakePreviewRaw({{320, 213, 1, 1}, {320, 213, 1, 0}}));
    const FWideString some = loadertest::PutFile("some.xxx", MakePreviewRaw({{1536, 1024, 5}}));
    // The crops are judged against the fitted 160 x 106: one is a single column wide, one begins
    // at column 160, just past the last column 159, and one begins left of the picture. A null
    // text means that only the error code is checked.
    struct Case {
        FWideString url;
        FRect crop;
        int error;
        const char* text;
    } cases[] = {
        {none, FRect(0, 0, 160, 160), kErrNoPreview, "No preview images found in image file"},
        {some, FRect(0, 0, 1, 160), kErrInvalid,
         "IPPreviewManager::priPreviewLoadImage: cropping rectangle is outside of image size."},
        {some, FRect(160, 0, 200, 100), kErrInvalid,
         "IPPreviewManager::priPreviewLoadImage: cropping rectangle is outside of image size."},
        {some, FRect(-5, 0, 100, 100), kErrInvalid,
         "IPPreviewManager::priPreviewLoadImage: cropping rectangle is outside of image size."},
        {"ldrmem://missing.xxx", FRect(0, 0, 160, 160), kErrFileNotFound, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop.left);
        Props("", 0, false);
        FIPManagerRequest req;
        Prepare(req, c.url, 160, 160, c.crop);
        ASSERT_TRUE(Run(req));
        EXPECT_EQ(req.m_Async.GetState(), kError);
        EXPECT_EQ(req.m_Async.GetErrorCode(), c.error);
        if (c.text != nullptr) {
            EXPECT_TRUE(req.m_Async.m_usErrorText == c.text) << req.m_Async.m_usErrorText.GetNarrow();
        }
        // A request that failed must not hand out an image.
        EXPECT_EQ(req.m_pOutputImage, nullptr);
    }
}

// The turn is applied before the fit, so the box is compared with the turned size.
TEST_F(IPPreviewManagerTest, TurnedFileGivesATurnedPreview)
{
    const FWideString url = loadertest::PutFile("turned.xxx", MakePreviewRaw({{1536, 1024, 9}}));
    Props("TURNED", 90, false);
    FIPManagerRequest req;
    Prepare(req, url, 160, 120, FRect(0, 0, 160, 120));
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
    // Turned, the picture is 1024 x 1536 and the height limits it: 120 * 1024 / 1536 = 80 columns.
    EXPECT_EQ(req.m_iOutCols, 80);
    EXPECT_EQ(req.m_iOutRows, 120);
    EXPECT_EQ(req.m_rCrop, FRect(0, 0, 80, 120));
    ASSERT_EQ(req.m_pOutputImage->GetPixmap()->GetCols(), 80);
    ASSERT_EQ(req.m_pOutputImage->GetPixmap()->GetRows(), 120);
    // The stored image's rows (green) now run along the columns, and its columns (red)
    // along the rows.
    const int greenLeft = Pixel(req, 2, 60)[1];
    const int greenRight = Pixel(req, 77, 60)[1];
    // Columns 2 and 77 of 80 lie about 240 steps of the ramp apart, so 200 leaves room for
    // scaling. Only the size of the difference is tested, not the direction of the turn.
    EXPECT_GT(std::abs(greenLeft - greenRight), 200);
    const int redTop = Pixel(req, 40, 2)[2];
    const int redBottom = Pixel(req, 40, 117)[2];
    EXPECT_GT(std::abs(redTop - redBottom), 200);
}

// Cutting out a part must give the same pixels as cutting that part from the whole preview.
TEST_F(IPPreviewManagerTest, CropSmallerThanTheFittedImageDeliversThatPart)
{
    const FWideString url = loadertest::PutFile("part.xxx", MakePreviewRaw({{1536, 1024, 3}}));
    // Both requests share one unique id; the crop in the cache label keeps their entries apart.
    Props("PART", 0, false);
    FIPManagerRequest whole;
    Prepare(whole, url, 160, 160, FRect(0, 0, 160, 160));
    ASSERT_TRUE(Run(whole));
    ASSERT_EQ(whole.m_Async.GetState(), kCompleted);
    FIPManagerRequest part;
    Prepare(part, url, 160, 160, FRect(40, 20, 120, 80));
    ASSERT_TRUE(Run(part));
    ASSERT_EQ(part.m_Async.GetState(), kCompleted) << part.m_Async.m_usErrorText.GetNarrow();
    // The crop lies wholly inside 160 x 106 and so comes back unchanged. The output size still
    // describes the whole fitted picture, while the pixmap holds only the 80 x 60 pixels of the
    // part.
    EXPECT_EQ(part.m_rCrop, FRect(40, 20, 120, 80));
    EXPECT_EQ(part.m_iOutCols, 160);
    EXPECT_EQ(part.m_iOutRows, 106);
    ASSERT_EQ(part.m_pOutputImage->GetPixmap()->GetCols(), 80);
    ASSERT_EQ(part.m_pOutputImage->GetPixmap()->GetRows(), 60);
    // Largest difference in any colour channel, with the part's pixel (x, y) set against pixel (40
    // + x, 20 + y) of the whole. A few steps are allowed, since the two are scaled separately.
    int worst = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(Pixel(part, x, y)[c] - Pixel(whole, 40 + x, 20 + y)[c]));
    EXPECT_LE(worst, 3);
}

// Makes each picture twice, once as not processable and once as the case says, and takes any
// difference between the two as the filter's work.
TEST_F(IPPreviewManagerTest, ChromaFilterOnlyForSmallImagesOfRawFiles)
{
    // The first two cases stand on either side of the size limit, at 499 and 500 columns. The
    // third has the small size but is not processable, so it must stay unfiltered.
    struct Case {
        int cols;
        int rows;
        bool processable;
        bool filtered;
    } cases[] = {
        {499, 500, true, true},
        {500, 500, true, false},
        {499, 500, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string name = "noise" + std::to_string(n++) + ".xxx";
        EmbeddedImage image{c.cols, c.rows, 128};
        image.noisy = true;
        const FWideString url = loadertest::PutFile(name, MakePreviewRaw({image}));
        FIPManagerRequest plain;
        // An id of its own keeps the plain copy from being served from the cache for the second
        // request, which has the same file, box and crop.
        Props(name + "-plain", 0, false);
        // The box equals the image size, so nothing is scaled and the noise reaches the filter as
        // stored.
        Prepare(plain, url, c.cols, c.rows, FRect(0, 0, c.cols, c.rows));
        ASSERT_TRUE(Run(plain));
        ASSERT_EQ(plain.m_Async.GetState(), kCompleted) << plain.m_Async.m_usErrorText.GetNarrow();
        FIPManagerRequest req;
        Props(name, 0, c.processable);
        Prepare(req, url, c.cols, c.rows, FRect(0, 0, c.cols, c.rows));
        ASSERT_TRUE(Run(req));
        ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
        // Counts pixels whose blue, green or red differ; the fourth byte is left out of the
        // comparison.
        int differences = 0;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x)
                differences += std::memcmp(Pixel(req, x, y), Pixel(plain, x, y), 3) != 0;
        EXPECT_EQ(differences > 0, c.filtered);
    }
}

// Here the file itself is the JPEG, not a raw file with one embedded.
TEST_F(IPPreviewManagerTest, JpegFilesArePreviewedAtAReducedScale)
{
    const FWideString url = loadertest::PutFile("photo.jpg", loadertest::MakeJPEG(1200, 800, false));
    Props("", 0, false);
    FIPManagerRequest req;
    Prepare(req, url, 160, 160, FRect(0, 0, 160, 160));
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
    EXPECT_EQ(req.m_iOutCols, 160);
    // 160 * 800 / 1200 = 106.67, cut to 106.
    EXPECT_EQ(req.m_iOutRows, 106);
}

// A compressed strip decodes only from its first row and a tile only as a whole; the
// thumbnail must not care how the file was stored.
TEST_F(IPPreviewManagerTest, CompressedAndTiledTiffsGiveTheThumbnailOfTheirPlainCopy)
{
    const struct {
        const char* name;
        loadertest::TiffOptions options;
        // JPEG compression changes pixel values, so those files need only complete at the right
        // size; the others must match their plain copy byte for byte.
        bool lossless;
    } cases[] = {
        {"lzw8.tif", {COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 5, 0, 0}, true},
        {"lzw16.tif", {COMPRESSION_LZW, PHOTOMETRIC_RGB, 16, 7, 0, 0}, true},
        {"deflate8t.tif", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, 0, 16, 0}, true},
        {"deflate16.tif", {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 16, 3, 0, 0}, true},
        {"jpeg8.tif", {COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 16, 0, 0}, false},
        {"jpeg8t.tif", {COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 0, 32, 0}, false},
    };
    Props("", 0, false);
    // Returns an empty string on success and the reason otherwise, so that a failed comparison
    // with "" prints what went wrong. Pixels are appended, so callers pass in an empty vector.
    auto preview = [&](const FWideString& url, std::vector<uint8_t>& pixels) {
        FIPManagerRequest req;
        Prepare(req, url, 160, 160, FRect(0, 0, 160, 160));
        if (!Run(req) || req.m_Async.GetState() != kCompleted)
            return std::string(req.m_Async.m_usErrorText.GetNarrow()) + " (not completed)";
        if (req.m_iOutCols != 160 || req.m_iOutRows != 106)
            return std::string("fitted to the wrong size");
        const FPixmap& p = *req.m_pOutputImage->GetPixmap();
        // Copies row by row through GetRowAddress, assuming nothing about how one row follows
        // another in memory.
        for (int y = 0; y < p.GetRows(); ++y)
            pixels.insert(pixels.end(), p.GetRowAddress(y), p.GetRowAddress(y) + 4 * p.GetCols());
        return std::string();
    };
    for (const auto& c : cases) {
        loadertest::TiffOptions plain;
        // The plain copy keeps the bit depth, so the compression and layout are what sets the two
        // files apart.
        plain.bits = c.options.bits;
        // No unique id is set here; the differing file names alone keep the two previews apart in
        // the cache.
        const std::string plainName = std::string("plain-") + c.name;
        std::vector<uint8_t> expected, got;
        ASSERT_EQ(
            preview(loadertest::PutFile(plainName, loadertest::MakeTiffWith(600, 400, plain)), expected), "");
        EXPECT_EQ(preview(loadertest::PutFile(c.name, loadertest::MakeTiffWith(600, 400, c.options)), got),
                  "")
            << c.name;
        if (c.lossless) {
            EXPECT_EQ(got, expected) << c.name;
        }
    }
}

namespace
{

// A retriever whose one image loads until it is cancelled, and then ends as the real one
// ends a cancelled load: state 3 and no data object.
class StalledLoadRetriever : public FIDataRetriever
{
public:
    // Information requests are answered on the spot: one image, 640 x 426, of the preview kind, in
    // 24-bit RGB. Anything else is taken as the load, which is kept and left in progress until
    // Idle sees its cancel.
    void Request(FDataRetrieverRequest* req) override
    {
        if (req->m_eKind == kRetrieveInfo && req->m_iSubKind == kInfoImageCount) {
            req->m_iArg = 1;
            req->m_Async.Complete();
        } else if (req->m_eKind == kRetrieveInfo) {
            req->m_aiResult[0] = 640;
            req->m_aiResult[1] = 426;
            req->m_aiResult[2] = 4;
            req->m_aiResult[3] = FPixmap::PIXEL_24_RGB;
            req->m_Async.Complete();
        } else {
            req->m_Async.SetState(kInProgress);
            m_pLoad = req;
        }
    }
    // Ends the load once its cancel has been asked for. The pointer is then dropped, so later
    // passes do not touch a request that is finished and may be gone.
    void Idle() override
    {
        if (m_pLoad != nullptr && m_pLoad->m_Async.IsCancelRequested()) {
            m_pLoad->m_aiResult[0] = 0;
            m_pLoad->m_Async.Cancel();
            m_pLoad = nullptr;
        }
    }
    // Turns false as soon as a cancel is asked for, because Idle then has something to do again.
    bool IsWaitingOnLoad() const override
    {
        return m_pLoad != nullptr && !m_pLoad->m_Async.IsCancelRequested();
    }

private:
    FDataRetrieverRequest* m_pLoad = nullptr;
};

} // namespace

TEST_F(IPPreviewManagerTest, LoadCancelledOnTheWayEndsWithoutAPreview)
{
    StalledLoadRetriever retriever;
    // Declared after its retriever, so the manager is destroyed first.
    IPPreviewManager manager(&m_parent, &retriever, m_pEngine.get());
    Props("STALLED", 0, false);
    FIPManagerRequest req;
    Prepare(req, "ldrmem://stalled.xxx", 160, 160, FRect(0, 0, 160, 160));
    manager.Request(&req);
    // Five passes are enough to get through the properties and the image choice, since both are
    // answered at once. The manager then stays in state 7, with the load pending, however often it
    // is stepped.
    for (int i = 0; i < 5; ++i)
        manager.Idle();
    ASSERT_EQ(manager.GetState(), 7);
    ASSERT_TRUE(req.m_Async.IsInProgress());
    // Only the load is left: the pool may pass the manager over, until the cancel must reach it.
    EXPECT_TRUE(manager.IsWaiting());
    req.m_Async.RequestCancel();
    EXPECT_FALSE(manager.IsWaiting());
    ASSERT_TRUE(RunSubManager(manager, m_parent, req));
    EXPECT_EQ(req.m_Async.GetState(), kCancelled);
    EXPECT_EQ(req.m_pOutputImage, nullptr);
    // A cancelled request must leave no preview in the cache, or the next request for the file
    // would be answered with it.
    for (const FWideString& label : GetGlobalCache()->GetLabels())
        EXPECT_EQ(label.Find(FWideString("IPManagerPreview")), nullptr) << label.GetNarrow();
}

// The frame is converted and scaled beside the manager; a manager ended meanwhile waits for
// that work before it lets go of the images it writes into (the sanitizers see it otherwise).
// The conversion may end before the manager is, or within the pass that started it, on a busy
// machine: such a round still checks its outcome, and the test asks for one round ended while
// the conversion was under way.
TEST_F(IPPreviewManagerTest, EndedWhileItsFrameIsConvertedItWaitsForTheConversion)
{
    // A large image keeps the conversion running long enough for the manager to be ended in the
    // middle of it.
    const FWideString url = loadertest::PutFile("big.xxx", MakePreviewRaw({{3000, 2000, 9}}));
    int endedDuringConversion = 0;
    // Stops after the first round that caught the conversion at work, and gives up after 50.
    for (int round = 0; round < 50 && endedDuringConversion == 0; ++round) {
        SCOPED_TRACE(round);
        // Shrinking the cache to nothing and restoring its limit empties it. Otherwise a round
        // after a completed one would be answered from the cache and convert nothing.
        GetGlobalCache()->SetSize(0);
        GetGlobalCache()->SetSize(FCache::kDefaultLimit);
        m_pManager = std::make_unique<IPPreviewManager>(&m_parent, m_pRetriever.get(), m_pEngine.get());
        Props("BIG", 0, false);
        FIPManagerRequest req;
        Prepare(req, url, 160, 160, FRect(0, 0, 160, 160));
        m_pManager->Request(&req);
        // Steps the manager until it reaches state 11, where the conversion runs beside it, or
        // until the request has ended without being seen there.
        WaitUntil([&] { return !req.m_Async.IsInProgress() || m_pManager->GetState() == 11; },
                  [&] { m_pManager->Idle(); });
        if (m_pManager->GetState() != 11) {
            // The conversion ended within the pass that started it: a preview, and another round.
            EXPECT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
            // The manager goes before the round's request does, in both branches.
            m_pManager.reset();
            continue;
        }
        // State 11 alone is not proof, as the conversion may be over before the next pass notices.
        // Only a manager still waiting counts as ended during its conversion.
        endedDuringConversion += m_pManager->IsWaiting() ? 1 : 0;
        m_pManager.reset();
        EXPECT_EQ(req.m_Async.GetState(), kCancelled);
        EXPECT_EQ(req.m_pOutputImage, nullptr);
        for (const FWideString& label : GetGlobalCache()->GetLabels())
            EXPECT_EQ(label.Find(FWideString("IPManagerPreview")), nullptr) << label.GetNarrow();
    }
    EXPECT_GT(endedDuringConversion, 0) << "every conversion ended before its manager";
}

namespace
{

// Wraps a JPEG as the only preview of a raw file. The size is the caller's word and is not read
// from the JPEG, so the two have to agree.
rawtest::Bytes JpegPreviewRaw(const rawtest::Bytes& jpeg, int cols, int rows)
{
    rawtest::BribFileBuilder file(rawtest::kVersion22);
    file.GetHeader().columns = 1536;
    file.GetHeader().rows = 1024;
    rawtest::ImageSection section;
    section.imageType = 2;
    // Goes with a payload that is a complete JPEG stream; no row size is set, since compressed
    // data has no fixed rows.
    section.pixelFormat = 18;
    section.columns = uint32_t(cols);
    section.rows = uint32_t(rows);
    section.payload = jpeg;
    file.Top().AddImage(section);
    return file.Build();
}

} // namespace

// An embedded JPEG is decoded at the smallest scale that still covers the fitted size;
// shown at full size it is decoded and delivered exactly as before.
TEST_F(IPPreviewManagerTest, EmbeddedJpegDecodedAtTheSmallestScaleThatCoversTheBox)
{
    const rawtest::Bytes jpeg = loadertest::MakeJPEG(800, 600, false);
    // Each reduction halves the 800 x 600 frame: 400 x 300, 200 x 150, 100 x 75. A box of 400 is
    // just covered by the first, while 401 needs the full frame. A box of 40 still uses the third,
    // the smallest scale there is, and a box of 1000 enlarges the full frame. Fitted rows are cut,
    // not rounded: 399 * 600 / 800 = 299.25 gives 299.
    struct Case {
        int box;
        int fittedRows;
        const char* frame; // the decoded frame's label ending
    } cases[] = {
        {800, 600, "-FileImage-0"},           {401, 300, "-FileImage-0"},
        {400, 300, "-FileImage-0-Reduced-1"}, {399, 299, "-FileImage-0-Reduced-1"},
        {200, 150, "-FileImage-0-Reduced-2"}, {100, 75, "-FileImage-0-Reduced-3"},
        {40, 30, "-FileImage-0-Reduced-3"},   {1000, 750, "-FileImage-0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        // With the cache emptied, every frame label found below belongs to this case.
        GetGlobalCache()->SetSize(0);
        GetGlobalCache()->SetSize(FCache::kDefaultLimit);
        const std::string name = "jpeg" + std::to_string(n++) + ".xxx";
        const FWideString url = loadertest::PutFile(name, JpegPreviewRaw(jpeg, 800, 600));
        Props(name, 0, false);
        FIPManagerRequest req;
        Prepare(req, url, c.box, c.box, FRect(0, 0, c.box, c.box));
        ASSERT_TRUE(Run(req));
        ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
        EXPECT_EQ(req.m_iOutRows, c.fittedRows);
        int frames = 0;
        for (const FWideString& label : GetGlobalCache()->GetLabels()) {
            const std::string text = label.GetNarrow();
            if (text.find("-FileImage-") == std::string::npos)
                continue;
            ++frames;
            // Compares the end of the label, so a reduced frame cannot pass for the full one
            // although both contain "-FileImage-0".
            EXPECT_EQ(text.substr(text.size() - std::strlen(c.frame)), c.frame) << text;
        }
        // Exactly one frame: the image was not decoded a second time at another scale.
        EXPECT_EQ(frames, 1);
    }

    // At full size every pixel is the full decode's.
    const FWideString url = loadertest::PutFile("jpegfull.xxx", JpegPreviewRaw(jpeg, 800, 600));
    Props("jpegfull.xxx", 0, false);
    FIPManagerRequest req;
    Prepare(req, url, 800, 600, FRect(0, 0, 800, 600));
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
    // Decodes the same bytes directly, as the reference for the preview's pixels.
    FJPEGImageReader reader(jpeg.data(), jpeg.size());
    FImage decoded(800, 600, FPixmap::PIXEL_24_RGB, 4);
    reader.ReadImage(*decoded.GetPixmap());
    int differing = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            const uint8_t* rgb = decoded.GetPixmap()->GetRowAddress(y) + 3 * x;
            const uint8_t* bgra = Pixel(req, x, y);
            // The reference has three bytes a pixel with red first, the preview four with blue
            // first, hence the crossed indexes.
            differing += rgb[0] != bgra[2] || rgb[1] != bgra[1] || rgb[2] != bgra[0];
        }
    EXPECT_EQ(differing, 0);
}

// A preview that would cost seconds and hundreds of megabytes is given up at once: the
// request fails, so the browser shows the file-type icon, and the log says why.
TEST_F(IPPreviewManagerTest, HostilePreviewsFailAtOnceWithANote)
{
    // The picture is small, so the number of scans is the only thing that can stop it.
    const rawtest::Bytes scans = jpegfixture::ManyScanJPEG(320, 240, 1000);
    // Ten scans stay under the limit of 100, so here it is the declared size, 108 million pixels,
    // that must trip the memory limit.
    const rawtest::Bytes huge =
        jpegfixture::WithDeclaredSize(jpegfixture::ManyScanJPEG(320, 240, 10), 12000, 9000);
    // 65536 x 65536 in a few kilobytes: every strip or tile names one short Deflate stream.
    tifffixture::SharedStreamLayout tiles;
    // Lays the picture out in tiles of 512 x 512, 128 each way or 16384 in all; the default layout
    // used for the other file has strips.
    tiles.rowsPerStrip = 0;
    tiles.tile = 512;
    // A busy machine can reach a TIFF budget's time limit before its byte limit; the reader's
    // own tests hold each limit on its own.
    const char* const kTiffTimeNote = "s allowed";
    // Both JPEGs are tried embedded in a raw file and as files of their own. Where orNote is null,
    // only the first note will do.
    const struct {
        const char* name;
        rawtest::Bytes file;
        const char* note;
        const char* orNote;
    } cases[] = {
        {"scans.xxx", JpegPreviewRaw(scans, 320, 240), "more than 100 scans", nullptr},
        {"huge.xxx", JpegPreviewRaw(huge, 12000, 9000), "MB of memory, more than the 160 MB allowed",
         nullptr},
        {"scans.jpg", scans, "more than 100 scans", nullptr},
        {"huge.jpg", huge, "MB of memory, more than the 160 MB allowed", nullptr},
        {"bomb-strips.tif", tifffixture::SharedStreamTiff({}), "more than the 512 MB allowed", kTiffTimeNote},
        {"bomb-tiles.tif", tifffixture::SharedStreamTiff(tiles), "more than the 512 MB allowed",
         kTiffTimeNote},
    };
    for (const auto& c : cases) {
        // A new capture for each file, so a note logged for the file before cannot satisfy the
        // check.
        FDebugTraceCapture capture;
        Props(c.name, 0, false);
        FIPManagerRequest req;
        Prepare(req, loadertest::PutFile(c.name, c.file), 160, 160, FRect(0, 0, 160, 160));
        ASSERT_TRUE(Run(req)) << c.name;
        EXPECT_EQ(req.m_Async.GetState(), kError) << c.name;
        EXPECT_EQ(req.m_pOutputImage, nullptr) << c.name;
        EXPECT_TRUE(capture.Contains("no preview of") &&
                    (capture.Contains(c.note) || (c.orNote != nullptr && capture.Contains(c.orNote))))
            << c.name << capture.GetText();
    }
}

// Thumbnails waiting for a manager are read ahead on loaders of their own: each file's frame
// is decoded once, at the scale its manager then asks for, and every thumbnail is the one the
// managers make alone.
TEST_F(IPPreviewManagerTest, ThumbnailsReadAheadAreTheOnesTheManagersMake)
{
    // Far more files than the two managers of the first run, so thumbnails are left waiting and
    // there is something to read ahead.
    constexpr int kFiles = 12;
    std::vector<FWideString> urls;
    for (int i = 0; i < kFiles; ++i) {
        // The widths run from 640 to 816, so the thumbnails go from 64 x 48 to 64 x 37, and one
        // file's picture is unlikely to pass for another's.
        const int cols = 640 + 16 * i;
        urls.push_back(
            loadertest::PutFile("ahead" + std::to_string(i) + ".xxx",
                                JpegPreviewRaw(loadertest::MakeJPEG(cols, 480, false), cols, 480)));
    }
    struct Outcome {
        std::vector<std::vector<uint8_t>> pixels;
        int mostReadAhead = 0;
    };
    // Makes all the thumbnails with a pool of the given size and returns their pixels with the
    // most read-ahead loads seen at once. The pool's managers do the work; the fixture's own
    // manager takes no part.
    auto run = [&](int poolSize) {
        // The engine is closed before the size is set, so the pool fetched below starts with the
        // new number of managers.
        CloseIPEngine();
        SetIPManagerPoolSize(poolSize);
        // Emptied so that the second run makes its thumbnails itself instead of finding those of
        // the first.
        GetGlobalCache()->SetSize(0);
        GetGlobalCache()->SetSize(FCache::kDefaultLimit);
        FIPManagerPool* pool = GetIPManagerPool();
        // The pool is handed plain pointers, so each request is allocated on its own and stays put
        // while the vector grows.
        std::vector<std::unique_ptr<FIPManagerRequest>> requests;
        for (const FWideString& url : urls) {
            requests.push_back(std::make_unique<FIPManagerRequest>());
            Prepare(*requests.back(), url, 64, 64, FRect(0, 0, 64, 64));
            pool->Request(requests.back().get());
        }
        Outcome outcome;
        // Waits for the requests in order, but every pass steps the whole pool, so later ones
        // advance or finish meanwhile.
        for (auto& r : requests) {
            EXPECT_TRUE(TickUntil([&] { return r->m_Async.IsFinal(); },
                                  [&] {
                                      pool->Idle();
                                      // Sampled after each pass, as the loads come and go; only
                                      // the highest count is kept.
                                      outcome.mostReadAhead =
                                          std::max(outcome.mostReadAhead, pool->GetReadAheadLoads());
                                  }));
            EXPECT_EQ(r->m_Async.GetState(), kCompleted) << r->m_Async.m_usErrorText.GetNarrow();
            std::vector<uint8_t> bytes;
            // A request without an image leaves its bytes empty, which the comparison at the end
            // reports.
            if (r->m_pOutputImage != nullptr) {
                const FPixmap* pm = r->m_pOutputImage->GetPixmap();
                // The size goes in front, so pictures of equal length but different shape do not
                // compare equal. Neither side exceeds 64, so each fits in one byte.
                bytes.push_back(uint8_t(pm->GetCols()));
                bytes.push_back(uint8_t(pm->GetRows()));
                for (int y = 0; y < pm->GetRows(); ++y)
                    bytes.insert(bytes.end(), pm->GetRowAddress(y), pm->GetRowAddress(y) + 4 * pm->GetCols());
            }
            outcome.pixels.push_back(bytes);
        }
        // One frame for each file: the read-ahead chose the image and scale its manager did.
        for (const FWideString& url : urls) {
            int frames = 0;
            const std::string prefix = std::string(url.GetNarrow()) + "-";
            for (const FWideString& label : GetGlobalCache()->GetLabels()) {
                const std::string text = label.GetNarrow();
                // rfind with position 0 matches only at the start of the label, so the frame has
                // to belong to this very file.
                frames += text.rfind(prefix, 0) == 0 && text.find("-FileImage-") != std::string::npos;
            }
            EXPECT_EQ(frames, 1) << url.GetNarrow();
        }
        return outcome;
    };
    // Two managers leave cores to read ahead on; as many managers as cores leave none.
    const Outcome ahead = run(2);
    // At least two managers, even on a machine with a single core.
    const Outcome alone = run(std::max(GetProcessorCount(), 2));
    // With one or two cores both runs have the same pool size and no core is left over, so
    // read-ahead is demanded only above that.
    if (GetProcessorCount() > 2) {
        EXPECT_GT(ahead.mostReadAhead, 0);
    }
    EXPECT_EQ(alone.mostReadAhead, 0);
    // Stops here on a mismatch, as the loop indexes both lists by the same number.
    ASSERT_EQ(ahead.pixels.size(), alone.pixels.size());
    for (size_t i = 0; i < alone.pixels.size(); ++i) {
        // Without this check, two thumbnails that both failed would compare equal.
        EXPECT_FALSE(alone.pixels[i].empty());
        EXPECT_TRUE(ahead.pixels[i] == alone.pixels[i]) << i;
    }
}
