/*
 * Drives IPSaveManager through whole saves against a fake parent manager, then judges each save by
 * the state of its request, the sub-requests the parent recorded and the file read back from a
 * test folder. Prepare fills a request, and Run hands it over and ticks until the save ends; tests
 * that need progress, cancelling or an early stop tick the parent and the manager by hand. The
 * fake parent is the shared state: its flags choose properties, delays and failures, and its
 * record shows which parts of the image were asked for. Its pixel values can be computed from
 * their coordinates, so a saved row can be compared sample by sample.
 */
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "FJPEGImageReader.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FTiffImageReader.h"
#include "FakeParentManager.h"
#include "IPOutputProfiles.h"
#include "IPSaveManager.h"
#include "LoaderTestFiles.h"
#include "ProcessingSettings.h"
#include "RawTestFolder.h"
#include "SavedProfiles.h"

namespace
{

// Builds a new folder and manager for each test. The manager is given the address of m_parent, so
// a test changes the parent's behaviour through its fields and must not replace the object itself.
class IPSaveManagerTest : public FEngineTest
{
protected:
    void SetUp() override
    {
        FEngineTest::SetUp();
        rawtest::EnsureDiskStorageClass();
        m_pFolder = std::make_unique<rawtest::RawTestFolder>();
        m_pManager = std::make_unique<IPSaveManager>(&m_parent);
    }
    void TearDown() override
    {
        // The manager goes before the folder: destroying it ends a running save and removes the
        // unfinished file, which needs the folder to be there still.
        m_pManager.reset();
        m_pFolder.reset();
        FEngineTest::TearDown();
    }

    // A save of the whole 640 x 480 image unless changed.
    void Prepare(FIPManagerRequest& req, const std::string& name, int fileType, int format)
    {
        // Resetting first lets one request be prepared again without values left from its last
        // use.
        req.Reset();
        req.m_eKind = kReqProcAndSave;
        req.m_usFileName = "ldrmem://any.xxx";
        req.m_usOutputFile = m_pFolder->URL(name);
        req.m_eFileType = fileType;
        req.m_eOutputFormat = format;
        req.m_iOutCols = 640;
        req.m_iOutRows = 480;
        // Right and bottom are exclusive, so this crop covers columns 0 to 639 and rows 0 to 479.
        // It is given in pixels of the output size, not of the original image.
        req.m_rCrop = FRect(0, 0, 640, 480);
        req.m_usSoftwareName = "Rawbench";
        // The four numbers end up in the file as "2.3.0.0052": the last is padded to four digits,
        // the others are written as they are.
        req.m_aiVersion[0] = 2;
        req.m_aiVersion[1] = 3;
        req.m_aiVersion[2] = 0;
        req.m_aiVersion[3] = 52;
    }

    // The manager gets the address of req, so the request must live until the save has ended. A
    // true result does not mean that the file was saved: a request that ends in an error returns
    // true as well, so callers check the state afterwards.
    bool Run(FIPManagerRequest& req)
    {
        m_pManager->Request(&req);
        return RunSubManager(*m_pManager, m_parent, req);
    }

    // Picks the strip requests out of everything the parent was asked. The thumbnail is also a
    // processed request and is told apart only by its output width of 160, so a test that saves at
    // 160 columns would lose its strips here.
    std::vector<FSubRequestRecord> Strips() const
    {
        std::vector<FSubRequestRecord> strips;
        for (const FSubRequestRecord& r : m_parent.m_requests)
            if (r.m_eKind == kReqProcessed && r.m_iOutCols != 160)
                strips.push_back(r);
        return strips;
    }

    // Declared before the manager, so it is destroyed after it: the manager may still turn to its
    // parent while it is being destroyed.
    FFakeParentManager m_parent;
    std::unique_ptr<rawtest::RawTestFolder> m_pFolder;
    std::unique_ptr<IPSaveManager> m_pManager;
};

} // namespace

TEST_F(IPSaveManagerTest, RefusesWhatItCannotSaveBeforeMakingAFile)
{
    // Each row starts from a request that could be saved and spoils one thing: the kind, the
    // output format or the file type. The expected texts are exact, so rewording a message means
    // changing it here too.
    struct Case {
        int kind;
        int format;
        int fileType;
        int error;
        const char* text;
    } cases[] = {
        {kReqProcessed, kRGB24, kSaveTIFF, kErrUnsupported, "IPSaveManager can only handle save requests."},
        {kReqProcAndSave, kDisplay, kSaveTIFF, kErrInvalid,
         "IPSaveManager: Cannot save with an output format of kDisplay"},
        {kReqProcAndSave, kOutputNone, kSaveTIFF, kErrInvalid, "IPSaveManager: Unsupported output format."},
        {kReqProcAndSave, kRGB24, kSaveNone, kErrInvalid, "IPSaveManager: Unsupported file type."},
        {kReqProcAndSave, kRGB24, 3, kErrInvalid, "IPSaveManager: Unsupported file type."},
    };
    for (const Case& c : cases) {
        FIPManagerRequest req;
        Prepare(req, "refused.tif", c.fileType, c.format);
        // Set after Prepare, which would otherwise put the kind back to kReqProcAndSave.
        req.m_eKind = c.kind;
        m_pManager->Request(&req);
        // Checked straight after Request with no tick in between, so a refusal has to happen
        // inside the call and must leave the manager free for the next request.
        EXPECT_EQ(req.m_Async.GetState(), kError);
        EXPECT_EQ(req.m_Async.GetErrorCode(), c.error);
        EXPECT_TRUE(req.m_Async.m_usErrorText == c.text) << c.text;
        EXPECT_FALSE(m_pManager->IsBusy());
    }
    // An empty record shows that the refusals came before the parent was asked for anything, even
    // the image properties.
    EXPECT_TRUE(m_parent.m_requests.empty());
    EXPECT_FALSE(m_pFolder->Exists("refused.tif"));

    // Busy while a save is running.
    m_parent.m_bDeferred = true;
    // With deferred answers the first save cannot finish inside Request, so it is still running
    // when the second one arrives.
    FIPManagerRequest first;
    Prepare(first, "first.tif", kSaveTIFF, kRGB24);
    m_pManager->Request(&first);
    FIPManagerRequest second;
    Prepare(second, "second.tif", kSaveTIFF, kRGB24);
    m_pManager->Request(&second);
    EXPECT_EQ(second.m_Async.GetErrorCode(), kErrBusy);
    EXPECT_TRUE(second.m_Async.m_usErrorText == "IPSaveManager is busy.");
    // The refused second request must not disturb the first, which still runs to its end.
    EXPECT_TRUE(RunSubManager(*m_pManager, m_parent, first));
    EXPECT_EQ(first.m_Async.GetState(), kCompleted);
}

TEST_F(IPSaveManagerTest, StripsOfAHundredRowsWithTwoRowsOfMargin)
{
    // The two margin rows are added above a strip when the image has them, even outside the crop,
    // and below it only when the crop reaches that far. A margin that does not fit is left out
    // whole, not shortened.
    struct Case {
        int rows;
        FRect crop;
        std::vector<std::pair<int, int>> strips; // crop top and bottom of each strip request
    };
    std::vector<std::pair<int, int>> twelve;
    // For 1200 rows this gives 0 to 102, then 98 to 202, and so on up to 1098 to 1200.
    // Neighbouring strips overlap by four rows, two from each side of the seam.
    for (int i = 0; i < 12; ++i)
        twelve.push_back({i == 0 ? 0 : 100 * i - 2, i == 11 ? 1200 : 100 * i + 102});
    // Crop 50 to 300 is cut at 150 and 250. Its first strip starts at 48, above the crop, but its
    // last ends at 300. With crop 1 to 102 the first strip stays at 1 to 101, since row -1 does
    // not exist and row 103 lies past the crop.
    const Case cases[] = {
        {1200, FRect(0, 0, 64, 1200), twelve},
        {1200, FRect(0, 50, 64, 300), {{48, 152}, {148, 252}, {248, 300}}},
        {1200, FRect(3, 1, 64, 102), {{1, 101}, {99, 102}}},
        {1200, FRect(0, 1197, 64, 1200), {{1195, 1200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop.top);
        // The parent is shared by all cases, so its record is emptied; otherwise the strips of
        // earlier cases would be counted again.
        m_parent.m_requests.clear();
        m_parent.m_props = {{"COLS", "64"}, {"ROWS", std::to_string(c.rows)}};
        FIPManagerRequest req;
        Prepare(req, "strips.tif", kSaveTIFF, kRGB24);
        req.m_iOutCols = 64;
        req.m_iOutRows = c.rows;
        req.m_rCrop = c.crop;
        ASSERT_TRUE(Run(req));
        ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
        const auto strips = Strips();
        // Has to be an assertion that stops the test, since the loop below indexes both lists by
        // the same number.
        ASSERT_EQ(strips.size(), c.strips.size());
        for (size_t i = 0; i < strips.size(); ++i) {
            EXPECT_EQ(strips[i].m_rCrop.top, c.strips[i].first) << i;
            EXPECT_EQ(strips[i].m_rCrop.bottom, c.strips[i].second) << i;
            EXPECT_EQ(strips[i].m_rCrop.left, c.crop.left);
            EXPECT_EQ(strips[i].m_rCrop.right, c.crop.right);
            EXPECT_EQ(strips[i].m_eOutputFormat, kRGB24);
        }
        // The thumbnail is asked first, as sRGB 24-bit at 160 x 160.
        ASSERT_GE(m_parent.m_requests.size(), 2u);
        // The properties come before anything else because the manager needs the size of the image
        // to fit the output and check the crop.
        EXPECT_EQ(m_parent.m_requests[0].m_eKind, kReqProperties);
        const FSubRequestRecord& thumb = m_parent.m_requests[1];
        EXPECT_EQ(thumb.m_eKind, kReqProcessed);
        EXPECT_EQ(thumb.m_iOutCols, 160);
        EXPECT_EQ(thumb.m_iColorSpace, 2);
        EXPECT_EQ(thumb.m_eOutputFormat, kRGB24);
    }
}

TEST_F(IPSaveManagerTest, TiffRowsEqualTheImageTheStripsWereCutFrom)
{
    for (int format : {kRGB24, kRGB48}) {
        SCOPED_TRACE(format);
        m_parent.m_props = {{"COLS", "300"}, {"ROWS", "250"}, {"CAMMODEL", "Test"}};
        FIPManagerRequest req;
        Prepare(req, "rows.tif", kSaveTIFF, format);
        req.m_iOutCols = 300;
        req.m_iOutRows = 250;
        // This crop is 280 x 225 pixels, so the rows come from three strips of 100, 100 and 25
        // rows and the file contains two seams.
        req.m_rCrop = FRect(10, 20, 290, 245);
        std::vector<double> progress;
        m_pManager->Request(&req);
        // Ticked by hand instead of through Run so that the progress can be noted after every
        // round; it may stand still but never go back.
        ASSERT_TRUE(TickUntil([&] { return !req.m_Async.IsInProgress(); },
                              [&] {
                                  m_parent.Idle();
                                  m_pManager->Idle();
                                  progress.push_back(req.m_Async.GetProgress());
                              }));
        ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_DOUBLE_EQ(req.m_Async.GetProgress(), 1.0);

        FTiffImageReader reader(req.m_usOutputFile);
        int cols = 0, rows = 0, type = 0;
        reader.GetDimensions(cols, rows, type);
        ASSERT_EQ(cols, 280);
        ASSERT_EQ(rows, 225);
        const int expectedType = format == kRGB48 ? FPixmap::PIXEL_48_RGB : FPixmap::PIXEL_24_RGB;
        ASSERT_EQ(type, expectedType);
        loadertest::OwnedPixmap image(type, cols, rows);
        reader.ReadImage(*image.m_pPixmap);
        // Wrong samples are counted and reported once, since a shifted row could otherwise print a
        // message for each of the 189000 samples.
        int mismatches = 0;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* row = image.m_pPixmap->GetRowAddress(y);
            for (int x = 0; x < cols; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int got =
                        format == kRGB48 ? reinterpret_cast<const uint16_t*>(row)[3 * x + c] : row[3 * x + c];
                    // Pixel (0, 0) of the file is pixel (10, 20) of the image. A margin row left
                    // in the file, or a strip written at the wrong row, shifts what follows and
                    // shows up as mismatches.
                    const int want = format == kRGB48 ? FFakeParentManager::Value16(10 + x, 20 + y, c)
                                                      : FFakeParentManager::Value8(10 + x, 20 + y, c);
                    mismatches += got != want;
                }
        }
        EXPECT_EQ(mismatches, 0);
        FPropList props(nullptr, "Props");
        reader.GetProperties(&props);
        EXPECT_TRUE(props.GetString("rpSoftware", "") == "Rawbench 2.3.0.0052");
    }
}

TEST_F(IPSaveManagerTest, ProfilesFollowFileTypeAndColourSpace)
{
    // JPEG in space 2 is saved without a profile while TIFF in the same space carries one. No
    // profile exists for space 5, so the save either goes on without it or fails, depending on
    // whether the profile is optional.
    struct Case {
        int fileType;
        int space;
        bool optional;
        bool profile; // expected in the file
        int state;
    } cases[] = {
        {kSaveJPEG, 2, true, false, kCompleted}, {kSaveTIFF, 2, true, true, kCompleted},
        {kSaveJPEG, 3, true, true, kCompleted},  {kSaveTIFF, 11, true, true, kCompleted},
        {kSaveTIFF, 5, true, false, kCompleted}, {kSaveTIFF, 5, false, false, kError},
        {kSaveJPEG, 5, false, false, kError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileType) + " space " + std::to_string(c.space));
        // The position in the table goes into the name, which works because c refers to the array
        // element itself. Each case gets its own file, so the check that no file exists cannot be
        // misled by an earlier case.
        const std::string name =
            "profile" + std::to_string(&c - cases) + (c.fileType == kSaveJPEG ? ".jpg" : ".tif");
        FIPManagerRequest req;
        Prepare(req, name, c.fileType, kRGB24);
        req.m_iColorSpace = c.space;
        req.m_bProfileOptional = c.optional ? 1 : 0;
        ASSERT_TRUE(Run(req));
        ASSERT_EQ(req.m_Async.GetState(), c.state) << req.m_Async.m_usErrorText.GetNarrow();
        if (c.state == kError) {
            EXPECT_EQ(req.m_Async.GetErrorCode(), kErrNoProfile);
            EXPECT_TRUE(req.m_Async.m_usErrorText ==
                        "IPSaveManager::priSaveWriteProperties: Color profile missing.");
            // The missing profile must not leave a partly written file behind.
            EXPECT_FALSE(m_pFolder->Exists(name));
            continue;
        }
        const std::string path = m_pFolder->NativePath(name);
        const std::vector<uint8_t> profile =
            c.fileType == kSaveJPEG ? JpegProfile(ReadAll(path)) : TiffProfile(path);
        // The whole profile is compared byte by byte, so a cut or padded one fails too.
        if (c.profile)
            EXPECT_EQ(profile, GetOutputProfile(c.space));
        else
            EXPECT_TRUE(profile.empty());
    }
}

TEST_F(IPSaveManagerTest, SettingsAreWrittenWithTheFile)
{
    FIPManagerRequest req;
    Prepare(req, "settings.jpg", kSaveJPEG, kRGB24);
    req.m_iSettingMode = kSettingModeCustom;
    req.m_usSettingName = "Portrait";
    req.m_dExposure = 0.5;
    req.m_iJPEGQuality = 7;
    req.m_bJPEGFlag = 1;
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
    const std::string bytes = ReadAll(m_pFolder->NativePath("settings.jpg"));
    // The raw bytes of the file are searched, so the test does not depend on where the text is
    // stored, only on its being there as plain single-byte characters in one piece.
    EXPECT_NE(bytes.find("Custom: Portrait"), std::string::npos);
    EXPECT_NE(bytes.find("Rawbench 2.3.0.0052"), std::string::npos);
    FJPEGImageReader reader(req.m_usOutputFile);
    int cols = 0, rows = 0, type = 0;
    reader.GetDimensions(cols, rows, type);
    EXPECT_EQ(cols, 640);
    EXPECT_EQ(rows, 480);
}

TEST_F(IPSaveManagerTest, SettingModeTexts)
{
    // A custom name is stored only if it is not empty and consists of plain printable characters.
    // A question mark, an accented letter or a control character such as 0x7f makes the text fall
    // back to the general one. In automatic mode the name is ignored.
    struct Case {
        int mode;
        FWideString name;
        const char* text;
    } cases[] = {
        {kSettingModeAutomatic, "x", "Auto Setting Mode"},
        {kSettingModeCustom, "Portrait", "Custom: Portrait"},
        {kSettingModeCustom, "", "Custom Setting Mode"},
        {kSettingModeCustom, "Why?", "Custom Setting Mode"},
        {kSettingModeCustom, u"Caf\u00e9", "Custom Setting Mode"},
        {kSettingModeCustom, "a\x7f", "Custom Setting Mode"},
        {kSettingModeAsShot, "", "Q7F Setting Mode"},
        {0, "", "Unknown Setting Mode"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SettingModeStoredText(c.mode, c.name) == c.text) << c.text;
}

TEST_F(IPSaveManagerTest, OutputSizeIsFittedToTheImageBeforeTheFileIsSized)
{
    // A 2:1 image asked at 1000 x 1000 is rendered 1000 x 500: the file gets those rows.
    m_parent.m_props = {{"COLS", "3000"}, {"ROWS", "1500"}};
    FIPManagerRequest req;
    Prepare(req, "fitted.tif", kSaveTIFF, kRGB24);
    req.m_iOutCols = 1000;
    req.m_iOutRows = 1000;
    req.m_rCrop = FRect(0, 0, 1000, 1000);
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
    FTiffImageReader reader(req.m_usOutputFile);
    int cols = 0, rows = 0, type = 0;
    reader.GetDimensions(cols, rows, type);
    EXPECT_EQ(cols, 1000);
    EXPECT_EQ(rows, 500);
    // The requested crop reached down to row 1000; it is cut to the fitted image, so the last
    // strip ends at row 500.
    EXPECT_EQ(Strips().back().m_rCrop.bottom, 500);

    // A crop outside the fitted image, or an image of unknown size, is refused.
    for (auto props : {std::vector<std::pair<std::string, std::string>>{{"COLS", "3000"}, {"ROWS", "1500"}},
                       std::vector<std::pair<std::string, std::string>>{}}) {
        m_parent.m_props = props;
        FIPManagerRequest bad;
        Prepare(bad, "bad.tif", kSaveTIFF, kRGB24);
        bad.m_iOutCols = 1000;
        bad.m_iOutRows = 1000;
        // The fitted image ends at row 500, so a crop that starts at row 600 has nothing left in
        // it. In the second round there are no properties at all, and the same crop is refused
        // because the size is unknown.
        bad.m_rCrop = FRect(0, 600, 1000, 1000);
        ASSERT_TRUE(Run(bad));
        EXPECT_EQ(bad.m_Async.GetErrorCode(), kErrInvalid);
        EXPECT_FALSE(m_pFolder->Exists("bad.tif"));
    }
}

TEST_F(IPSaveManagerTest, FailedOrCancelledSaveLeavesNoFileAndKeepsTheOldOne)
{
    // The thumbnail counts as the first processed answer. A value of 0 therefore fails the
    // thumbnail, and 3 lets the thumbnail and two strips through and fails the third strip, when
    // part of the file has already been produced.
    struct Case {
        const char* what;
        int failAfter;     // processed answers before one fails
        int failState;     // of the failing answer
        int cancelAtStrip; // cancel by the requester after this many strips (-1: never)
        bool shortStrip;
        int state;
        int error;
    } cases[] = {
        {"thumbnail fails", 0, kError, -1, false, kError, kErrFileIO},
        {"third strip fails", 3, kError, -1, false, kError, kErrFileIO},
        {"strip cancelled by the parent", 2, kCancelled, -1, false, kCancelled, kErrFileIO},
        {"cancelled by the requester", -1, kError, 2, false, kCancelled, kErrNone},
        {"strip of the wrong size", -1, kError, -1, true, kError, kErrException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are put back to their starting state for each case: one save goes over an
        // existing file, the other to a name that does not exist.
        m_pFolder->Write("old.tif", rawtest::Bytes{'o', 'l', 'd'});
        std::remove(m_pFolder->NativePath("new.jpg").c_str());
        for (const char* name : {"old.tif", "new.jpg"}) {
            // Assigning a new parent clears the record and all flags but keeps the address, so the
            // manager's pointer stays valid.
            m_parent = FFakeParentManager();
            m_parent.m_iFailAfter = c.failAfter;
            m_parent.m_iFailState = c.failState;
            m_parent.m_bShortStrips = c.shortStrip;
            // Only the cancel case needs delayed answers: with immediate ones the save could be
            // over before two strips had been counted.
            m_parent.m_bDeferred = c.cancelAtStrip >= 0;
            FIPManagerRequest req;
            Prepare(req, name, std::string(name) == "old.tif" ? kSaveTIFF : kSaveJPEG, kRGB24);
            m_pManager->Request(&req);
            ASSERT_TRUE(TickUntil([&] { return !req.m_Async.IsInProgress(); },
                                  [&] {
                                      // Cancelling is requested before the parent and the manager
                                      // get their turn, so both still have to cope with a request
                                      // that is already marked.
                                      if (c.cancelAtStrip >= 0 && int(Strips().size()) >= c.cancelAtStrip)
                                          req.m_Async.RequestCancel();
                                      m_parent.Idle();
                                      m_pManager->Idle();
                                  }));
            EXPECT_EQ(req.m_Async.GetState(), c.state) << name;
            // The error code is compared only for failures; in the cancelled rows the table's
            // error value plays no part.
            if (c.state == kError) {
                EXPECT_EQ(req.m_Async.GetErrorCode(), c.error) << name;
            }
            EXPECT_FALSE(m_pManager->IsBusy());
        }
        // The content is compared and not just the name, since an old file that was emptied or
        // half overwritten would still exist.
        const rawtest::Bytes old = m_pFolder->Read("old.tif");
        EXPECT_EQ(std::string(old.begin(), old.end()), "old");
        EXPECT_FALSE(m_pFolder->Exists("new.jpg"));
    }
}

TEST_F(IPSaveManagerTest, DestroyedWhileSavingEndsCancelledWithoutAFile)
{
    m_parent.m_bDeferred = true;
    FIPManagerRequest req;
    Prepare(req, "destroyed.tif", kSaveTIFF, kRGB48);
    m_pManager->Request(&req);
    // A few rounds get the save under way without finishing it. The assertion below guards this:
    // if the save were already complete, destroying the manager would prove nothing.
    for (int i = 0; i < 6; ++i) {
        m_parent.Idle();
        m_pManager->Idle();
    }
    ASSERT_TRUE(req.m_Async.IsInProgress());
    // The request outlives the manager, whose destructor has to give it a final state; otherwise
    // the requester would wait for ever.
    m_pManager.reset();
    EXPECT_EQ(req.m_Async.GetState(), kCancelled);
    EXPECT_FALSE(m_pFolder->Exists("destroyed.tif"));
}

// A parent that streams is asked once for the fitted crop and its rows make the file; rows
// that fall short of the image, or a failed stream, leave no file.
TEST_F(IPSaveManagerTest, StreamingParentIsAskedOnceAndItsRowsMakeTheFile)
{
    // The second argument tells the manager that its parent streams. This manager replaces the one
    // made in SetUp, which has not been given any work yet.
    m_pManager = std::make_unique<IPSaveManager>(&m_parent, true);
    m_parent.m_props = {{"COLS", "300"}, {"ROWS", "250"}};
    FIPManagerRequest req;
    Prepare(req, "streamed.tif", kSaveTIFF, kRGB48);
    req.m_iOutCols = 300;
    req.m_iOutRows = 250;
    req.m_rCrop = FRect(10, 20, 290, 245);
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req.m_Async.GetState(), kCompleted) << req.m_Async.m_usErrorText.GetNarrow();
    const std::vector<FSubRequestRecord> strips = Strips();
    // The same crop takes three strips without streaming. Here there is one request, and its crop
    // is the requested one with no margin rows added.
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(strips[0].m_rCrop, FRect(10, 20, 290, 245));
    FTiffImageReader reader(req.m_usOutputFile);
    int cols = 0, rows = 0, type = 0;
    reader.GetDimensions(cols, rows, type);
    ASSERT_EQ(cols, 280);
    ASSERT_EQ(rows, 225);
    loadertest::OwnedPixmap image(type, cols, rows);
    reader.ReadImage(*image.m_pPixmap);
    int mismatches = 0;
    for (int y = 0; y < rows; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(image.m_pPixmap->GetRowAddress(y));
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < 3; ++c)
                mismatches += row[3 * x + c] != FFakeParentManager::Value16(10 + x, 20 + y, c);
    }
    EXPECT_EQ(mismatches, 0);

    // The first fault delivers too few rows. The second lets one processed answer, the thumbnail,
    // through and then fails the stream itself.
    struct Fault {
        bool shortStrips;
        int failAfter;
    } faults[] = {{true, -1}, {false, 1}};
    for (const Fault& fault : faults) {
        m_parent.m_bShortStrips = fault.shortStrips;
        m_parent.m_iFailAfter = fault.failAfter;
        FIPManagerRequest bad;
        Prepare(bad, "bad.tif", kSaveTIFF, kRGB24);
        bad.m_iOutCols = 300;
        bad.m_iOutRows = 250;
        bad.m_rCrop = FRect(0, 0, 300, 250);
        ASSERT_TRUE(Run(bad));
        EXPECT_EQ(bad.m_Async.GetState(), kError);
        EXPECT_FALSE(m_pFolder->Exists("bad.tif"));
    }
}
