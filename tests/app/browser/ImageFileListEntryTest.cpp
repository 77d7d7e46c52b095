// The image file list entry against raw files of the fixture writer and the real manager
// pool: display fields, blank sentinels, thumbnails, mark, rotate, lock, delete, the info
// line and copies; fakes of the pool only where a request must fail, stall or vanish.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "BrowserFixtures.h"
#include "FEngineAccess.h"
#include "FIPEngineService.h"
#include "FIPMImage.h"
#include "FIPManager.h"
#include "FIPManagerRequest.h"
#include "FImageFileListEntry.h"
#include "FPropList.h"
#include "FScopedTempFolder.h"
#include "FUiDateText.h"

using namespace browsertest;

namespace
{

using EntryTest = BrowserTest;

// Narrow text lets gtest print both values when a check fails, and it keeps the blank " " distinct
// from the empty "".
std::string N(const FWideString& text)
{
    return text.GetNarrow();
}

// Runs the pairs through BuildDisplayProps on a fresh entry, with no pool or file involved. The
// check is an EXPECT because gtest's ASSERT macros return without a value and so do not compile in
// a function that returns one.
FImageFileListEntry Built(const Pairs& pairs)
{
    FPropList props(nullptr, "ImageProps");
    for (const auto& [name, value] : pairs)
        props.AddProp(name.c_str(), value.c_str());
    FImageFileListEntry entry;
    EXPECT_TRUE(entry.BuildDisplayProps(&props));
    return entry;
}

// Every row of the property table, one or more cases each, read from a property list.
TEST(EntryDisplayProps, EveryRowOfThePropertyTable)
{
    using Get = std::function<std::string(const FImageFileListEntry&)>;
    // Generic on purpose: it takes a pointer to any member that std::to_string accepts. Flags
    // promote to int, so true reads "1" and false "0" in the table.
    auto num = [](auto member) {
        return Get([member](const FImageFileListEntry& e) { return std::to_string(e.*member); });
    };
    auto text = [](FWideString FImageFileListEntry::*member) {
        return Get([member](const FImageFileListEntry& e) { return N(e.*member); });
    };
    // std::to_string prints a double with six decimals, which is why the table expects "0.500000"
    // for 0.5 and "0.794328" for 10 ^ -0.1.
    auto setting = [](double ProcessingSettings::*field) {
        return Get([field](const FImageFileListEntry& e) { return std::to_string(e.m_Settings.*field); });
    };
    FWideString t;
    FWideString d;
    // 86399 + 86400 * 365 = 31622399, the number the TIME and EXIF cases pass as text: the last
    // second of a day, hence "23:59". Taking the expected strings from the same formatters means
    // those cases check which field gets which text, not how a date is written.
    FormatTimeString(t, 86399 + 86400 * 365);
    FormatDateString(d, 86399 + 86400 * 365);
    // A getter that yields text lets ints, flags, wide strings and doubles share one table and one
    // comparison.
    struct Case {
        Pairs props;
        Get get;
        std::string expected;
    };
    // Matching is exact: "Medium" gives resolution code 2 but "medium" gives 0, and AE mode "8"
    // gives 3 but "88" gives 0. A maker that already starts the model name is not repeated, yet
    // "talvo" differs in case from "Talvo X1" and is put in front of it. Exposure text that is no
    // number, such as "n/a", passes through unchanged, while "+1/3" is read only up to the slash
    // and becomes "+1.0".
    const Case cases[] = {
        {{{"MARKBITS", "1"}}, num(&FImageFileListEntry::m_bMarked), "1"},
        {{{"MARKBITS", "x"}}, num(&FImageFileListEntry::m_bMarked), "0"},
        {{{"PROCESSABLE", "T"}}, num(&FImageFileListEntry::m_bRaw), "1"},
        {{{"ROTATION", "270"}}, num(&FImageFileListEntry::m_nRotation), "270"},
        {{{"COLS", "3000"}}, num(&FImageFileListEntry::m_nCols), "3000"},
        {{{"ROWS", "2000"}}, num(&FImageFileListEntry::m_nRows), "2000"},
        {{{"Q7FCOLS", "3008"}}, num(&FImageFileListEntry::m_nRawCols), "3008"},
        {{{"Q7FROWS", "2008"}}, num(&FImageFileListEntry::m_nRawRows), "2008"},
        {{{"TIME", "31622399"}}, num(&FImageFileListEntry::m_nCaptureTime), "31622399"},
        {{{"TIME", "31622399"}}, text(&FImageFileListEntry::m_usTimeOfDay), "23:59"},
        {{{"TIME", "31622399"}}, text(&FImageFileListEntry::m_usTime), N(t)},
        {{{"TIME", "31622399"}}, text(&FImageFileListEntry::m_usDate), N(d)},
        {{{"TIME", "-60"}}, text(&FImageFileListEntry::m_usTimeOfDay), "23:59"},
        {{{"TIME", ""}}, text(&FImageFileListEntry::m_usDate), " "},
        {{{"TIME", ""}}, num(&FImageFileListEntry::m_nCaptureTime), "0"},
        {{{"AP_DESC", "5.6"}}, text(&FImageFileListEntry::m_usAperture), "5.6"},
        {{{"SH_DESC", "1/250"}}, text(&FImageFileListEntry::m_usShutter), "1/250"},
        {{{"ISO", "400"}}, text(&FImageFileListEntry::m_usIso), "400"},
        {{{"RESOLUTION", "Large"}}, num(&FImageFileListEntry::m_nResolutionCode), "3"},
        {{{"RESOLUTION", "Medium"}}, num(&FImageFileListEntry::m_nResolutionCode), "2"},
        {{{"RESOLUTION", "medium"}}, num(&FImageFileListEntry::m_nResolutionCode), "0"},
        {{{"RESOLUTION", "High"}}, num(&FImageFileListEntry::m_nResolutionCode), "1"},
        {{{"RESOLUTION", ""}}, num(&FImageFileListEntry::m_nResolutionCode), "0"},
        {{{"RESOLUTION", "Medium"}}, text(&FImageFileListEntry::m_usResolution), "Medium"},
        {{{"CAMMANUF", "Talvo"}, {"CAMMODEL", "Talvo X1"}},
         text(&FImageFileListEntry::m_usCameraName),
         "Talvo X1"},
        {{{"CAMMANUF", "Talvo"}, {"CAMMODEL", "X1"}}, text(&FImageFileListEntry::m_usCameraName), "Talvo X1"},
        {{{"CAMMANUF", "talvo"}, {"CAMMODEL", "Talvo X1"}},
         text(&FImageFileListEntry::m_usCameraName),
         "talvo Talvo X1"},
        {{{"CAMMODEL", "X1"}}, text(&FImageFileListEntry::m_usCameraName), "X1"},
        {{}, text(&FImageFileListEntry::m_usCameraName), " "},
        {{{"rpUniqueID", "00FF"}}, text(&FImageFileListEntry::m_usUniqueID), "00FF"},
        {{{"EXPNET", "0.3"}}, text(&FImageFileListEntry::m_usExposureComp), "+0.3"},
        {{{"EXPNET", "-0.7"}}, text(&FImageFileListEntry::m_usExposureComp), "-0.7"},
        {{{"EXPNET", "0.0"}}, text(&FImageFileListEntry::m_usExposureComp), "0"},
        {{{"EXPNET", "1.9"}}, text(&FImageFileListEntry::m_usExposureComp), "+1.8"},
        {{{"EXPNET", "+1/3"}}, text(&FImageFileListEntry::m_usExposureComp), "+1.0"},
        {{{"EXPNET", "n/a"}}, text(&FImageFileListEntry::m_usExposureComp), "n/a"},
        {{{"EXPNET", "nan"}}, text(&FImageFileListEntry::m_usExposureComp), "nan"},
        {{{"PMODE", "P"}}, text(&FImageFileListEntry::m_usProgramMode), "P"},
        {{{"BRACKET", "3"}}, text(&FImageFileListEntry::m_usBracket), "3"},
        {{{"AEMODE", "8"}}, num(&FImageFileListEntry::m_nAEModeCode), "3"},
        {{{"AEMODE", "C"}}, num(&FImageFileListEntry::m_nAEModeCode), "1"},
        {{{"AEMODE", "A"}}, num(&FImageFileListEntry::m_nAEModeCode), "2"},
        {{{"AEMODE", "a"}}, num(&FImageFileListEntry::m_nAEModeCode), "0"},
        {{{"AEMODE", "88"}}, num(&FImageFileListEntry::m_nAEModeCode), "0"},
        {{{"AFMODE", "AF-S"}}, text(&FImageFileListEntry::m_usAFMode), "AF-S"},
        {{{"FLENGTH", "50"}, {"LENSFRANGE", "18 to 50"}},
         text(&FImageFileListEntry::m_usFocalLength),
         "50 mm (18-50)"},
        {{{"FLENGTH", "50"}, {"LENSFRANGE", "50"}}, text(&FImageFileListEntry::m_usFocalLength), "50 mm"},
        {{{"FLENGTH", "50"}}, text(&FImageFileListEntry::m_usFocalLength), "50 mm"},
        {{{"FLENGTH", "50"}, {"LENSFRANGE", "zoom"}},
         text(&FImageFileListEntry::m_usFocalLength),
         "50 mm (zoom)"},
        {{{"LENSFRANGE", "18 to 50"}}, text(&FImageFileListEntry::m_usFocalLength), " "},
        {{{"WB_DESC", "Daylight"}}, text(&FImageFileListEntry::m_usWhiteBalance), "Daylight"},
        {{{"WB_DESC_ORIG", "Auto"}}, text(&FImageFileListEntry::m_usOrigWhiteBalance), "Auto"},
        {{{"FIRMVERS", "1.02"}}, text(&FImageFileListEntry::m_usFirmware), "1.02"},
        {{{"DRIVE", "Single"}}, text(&FImageFileListEntry::m_usDriveMode), "Single"},
        {{{"FLASH", "Off"}}, text(&FImageFileListEntry::m_usFlash), "Off"},
        {{{"CAMSERIAL", ""}}, text(&FImageFileListEntry::m_usCameraSerial), " "},
        {{{"CAMSERIAL", "123"}}, text(&FImageFileListEntry::m_usCameraSerial), "123"},
        {{{"PROCESSABLE", "1"}, {"rpExposureCompensation", "0.5"}},
         setting(&ProcessingSettings::Exposure),
         "0.500000"},
        {{{"PROCESSABLE", "1"}, {"rpContrast", "-1"}}, setting(&ProcessingSettings::Contrast), "-1.000000"},
        {{{"PROCESSABLE", "1"}, {"rpShadow", "0.25"}}, setting(&ProcessingSettings::Blackness), "0.250000"},
        {{{"PROCESSABLE", "1"}, {"rpHighlight", "2"}}, setting(&ProcessingSettings::Highlight), "2.000000"},
        {{{"PROCESSABLE", "1"}, {"rpSharpness", "1"}}, setting(&ProcessingSettings::Sharpness), "1.000000"},
        {{{"PROCESSABLE", "1"}, {"rpSaturation", "-2"}},
         setting(&ProcessingSettings::Saturation),
         "-2.000000"},
        {{{"PROCESSABLE", "1"}, {"rpFillFlash", "0.75"}}, setting(&ProcessingSettings::Retinex), "0.750000"},
        {{{"PROCESSABLE", "1"}}, setting(&ProcessingSettings::Exposure), "0.000000"},
        {{{"PROCESSABLE", "1"}}, setting(&ProcessingSettings::ColorAdjustG), "1.000000"},
        {{{"PROCESSABLE", "0"}}, setting(&ProcessingSettings::Sharpness), "-999.900000"},
        {{{"PROCESSABLE", "0"}}, setting(&ProcessingSettings::ColorAdjustB), "-999.900000"},
        // 10 ^ (-0.01 * 10)
        {{{"rpColorAdjust", "10C"}}, setting(&ProcessingSettings::ColorAdjustR), "0.794328"},
        {{{"rpColorAdjust", "10C"}}, setting(&ProcessingSettings::ColorAdjustG), "1.000000"},
        {{{"rpSettingMode", "Auto Setting Mode"}}, text(&FImageFileListEntry::m_usSettingMode), "Auto"},
        {{{"rpSettingMode", "Q7F Setting Mode"}}, text(&FImageFileListEntry::m_usSettingMode), "Default"},
        {{{"rpSettingMode", "Default Setting Mode"}}, text(&FImageFileListEntry::m_usSettingMode), "Default"},
        {{{"rpSettingMode", "Custom Setting Mode"}}, text(&FImageFileListEntry::m_usSettingMode), "Custom"},
        {{{"rpSettingMode", "Custom: Portrait"}},
         text(&FImageFileListEntry::m_usSettingMode),
         "Custom: Portrait"},
        {{{"rpColorSpace", "3"}}, num(&FImageFileListEntry::m_nColorSpace), "3"},
        {{}, num(&FImageFileListEntry::m_nColorSpace), "-1"},
        {{{"rpSoftware", "Rawbench"}}, text(&FImageFileListEntry::m_usSoftware), "Rawbench"},
        {{{"rpMNSoftware", "1.0"}}, text(&FImageFileListEntry::m_usMakerNoteSoftware), "1.0"},
        {{{"rpQuality", "Fine"}}, text(&FImageFileListEntry::m_usQuality), "Fine"},
        {{{"EXIF_DATETIME_DIGITIZED", "31622399"}}, text(&FImageFileListEntry::m_usDigitizedDate), N(d)},
        {{{"EXIF_DATETIME_DIGITIZED", "31622399"}}, text(&FImageFileListEntry::m_usDigitizedTime), N(t)},
        {{}, text(&FImageFileListEntry::m_usDigitizedTime), " "},
        {{{"EXIF_DATETIME", "31622399"}}, text(&FImageFileListEntry::m_usExifDate), N(d)},
        {{{"EXIF_DATETIME", ""}}, text(&FImageFileListEntry::m_usExifTime), " "},
    };
    for (const Case& c : cases) {
        // A new entry for each case keeps properties of one row from leaking into the next.
        const FImageFileListEntry entry = Built(c.props);
        // The label names only the first pair, so rows that start with PROCESSABLE=1 share a label
        // and are told apart by their expected value. The empty test must come first, since
        // props[0] does not exist for the rows without properties.
        std::string label = c.props.empty() ? "(none)" : c.props[0].first + "=" + c.props[0].second;
        EXPECT_EQ(c.get(entry), c.expected) << label;
    }
    FImageFileListEntry untouched;
    EXPECT_FALSE(untouched.BuildDisplayProps(nullptr));
}

TEST(EntryDisplayProps, BlankSentinelAndAbsurdValues)
{
    // Absent texts read " ", present empty ones "".
    const FImageFileListEntry entry = Built({{"AP_DESC", ""}, {"PMODE", ""}});
    // This holds for plain descriptions such as these two. The table above shows the exceptions:
    // an empty CAMSERIAL or an empty TIME still reads " ".
    EXPECT_EQ(N(entry.m_usAperture), "");
    EXPECT_EQ(N(entry.m_usProgramMode), "");
    for (const FWideString* blank :
         {&entry.m_usShutter, &entry.m_usIso, &entry.m_usResolution, &entry.m_usTime, &entry.m_usWhiteBalance,
          &entry.m_usSettingMode, &entry.m_usExposureComp})
        EXPECT_EQ(N(*blank), " ");

    // Numbers far outside any camera's range and texts beyond ASCII come out whole.
    const char16_t maker[] = {u'K', 0x00F6, u'n', 0};
    // The model begins with the maker's text, so the camera name must come out as the model alone.
    // This runs the prefix rule on characters outside ASCII, which a detour through narrow text
    // could damage.
    const char16_t model[] = {u'K', 0x00F6, u'n', u' ', 0x6F22, 0};
    FPropList props(nullptr, "ImageProps");
    // Parses as a number but is far too large for a signed one-decimal display, so the text is
    // expected back as it was given.
    props.AddProp("EXPNET", "1e300");
    props.AddProp("COLS", "99999999999999");
    // The smallest 32-bit value. Only the length of the result is checked below: five characters,
    // as in "23:59", so a negative remainder must not leak a minus sign into the hours or minutes.
    props.AddProp("TIME", "-2147483648");
    // Both ends exceed 32 bits and are clamped. The low end is expected as -2147483647, one above
    // the smallest int, so the clamp is symmetric.
    props.AddProp("LENSFRANGE", "-99999999999 to 99999999999");
    props.AddProp("FLENGTH", "12");
    props.AddProp(FWideString("CAMMANUF"), FWideString(maker));
    props.AddProp(FWideString("CAMMODEL"), FWideString(model));
    // Starting one character in gives a text that is none of the known resolution names, so its
    // code must be 0.
    props.AddProp(FWideString("RESOLUTION"), FWideString(model + 1));
    // More digits than any integer type holds, followed by a letter that is no digit. The factor
    // for C is 10 ^ (-0.01 * n), so a huge n drives it towards 0.
    props.AddProp("rpColorAdjust", "99999999999999999999C+Q");
    FImageFileListEntry odd;
    ASSERT_TRUE(odd.BuildDisplayProps(&props));
    EXPECT_EQ(N(odd.m_usExposureComp), "1e300");
    // Saturated at the largest int instead of wrapping round to some smaller or negative number.
    EXPECT_EQ(odd.m_nCols, 2147483647);
    EXPECT_EQ(odd.m_usTimeOfDay.GetLength(), 5);
    EXPECT_EQ(N(odd.m_usFocalLength), "12 mm (-2147483647-2147483647)");
    EXPECT_TRUE(odd.m_usCameraName == FWideString(model));
    EXPECT_EQ(odd.m_nResolutionCode, 0);
    // A NaN would fail this too, because every ordered comparison with NaN is false.
    EXPECT_GE(odd.m_Settings.ColorAdjustR, 0.0);
}

TEST(EntryFileKind, ExtensionsNamesAndTheNameWithoutADot)
{
    struct Case {
        const char* url;
        const char* name;
        const char* extension;
        bool raw, tiff, jpeg, camera, empty;
    };
    // %002F stands for a slash and %0025 for a percent sign, so names are compared after decoding.
    // The extension is what follows the last dot and keeps its own case, while the kind ignores
    // case: "c.d.JPeG" gives "JPeG" and counts as a JPEG. "xq7f" ends in the right letters but has
    // no dot, so it has no extension and is not raw.
    const Case cases[] = {
        {"disk://%002Ftmp/a/IMG_1.Q7F", "IMG_1.Q7F", "Q7F", true, false, false, false, false},
        {"disk://%002Ftmp/a/b.tiff", "b.tiff", "tiff", false, true, false, false, false},
        {"disk://%002Ftmp/a/c.d.JPeG", "c.d.JPeG", "JPeG", false, false, true, false, false},
        {"CAMERA://card/DCIM/x.q7f", "x.q7f", "q7f", true, false, false, true, false},
        {"disk://%002Ftmp/a/xq7f", "xq7f", "", false, false, false, false, false},
        {"disk://%002Ftmp/a/odd%0025name.q7f", "odd%name.q7f", "q7f", true, false, false, false, false},
        {"disk://", "", "", false, false, false, false, true},
        {"", "", "", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        FImageFileListEntry entry;
        // SetURL answers true for the two URLs that hold no file name, so its result must not be
        // read as a success flag.
        EXPECT_EQ(entry.SetURL(c.url), c.empty) << c.url;
        EXPECT_EQ(N(entry.m_usFileName), c.name) << c.url;
        EXPECT_EQ(N(entry.m_usExtension), c.extension) << c.url;
        EXPECT_EQ(entry.m_bRaw, c.raw) << c.url;
        EXPECT_EQ(entry.m_bTiff, c.tiff) << c.url;
        EXPECT_EQ(entry.m_bJpeg, c.jpeg) << c.url;
        EXPECT_EQ(entry.m_bCamera, c.camera) << c.url;
    }
}

TEST_F(EntryTest, PropertiesOfRawAndJpegFilesThroughThePool)
{
    RawOptions o;
    o.markBits = 1;
    o.rotation = 90;
    // PMODE is present but empty and SH_DESC is left out, so the checks below can tell "" from " "
    // after a trip through a real file. RESOLUTION "M" must give the same code 2 as "Medium" in
    // the table.
    o.props = {{"TIME", "86399"}, {"EXPNET", "-0.7"},         {"CAMMANUF", "Talvo"}, {"CAMMODEL", "Talvo X1"},
               {"FLENGTH", "50"}, {"LENSFRANGE", "18 to 50"}, {"RESOLUTION", "M"},   {"PMODE", ""}};
    FImageFileListEntry raw;
    raw.SetURL(PutRaw("a.q7f", o));
    ASSERT_TRUE(raw.GetProps(GetIPEngineService()));
    EXPECT_TRUE(raw.m_bPropsLoaded);
    EXPECT_TRUE(raw.m_bRaw);
    EXPECT_TRUE(raw.m_bMarked);
    EXPECT_TRUE(raw.m_bTransferred);
    EXPECT_FALSE(raw.m_bLocked);
    EXPECT_EQ(raw.m_nRotation, 90);
    // The size is reported as displayed: the fixture's 640 x 480 picture turned by 90 degrees is
    // 480 wide and 640 high.
    EXPECT_EQ(raw.m_nCols, 480);
    EXPECT_EQ(raw.m_nRows, 640);
    EXPECT_EQ(raw.m_nFileSize, int64_t(std::filesystem::file_size(m_pFolder->NativePath("a.q7f"))));
    EXPECT_EQ(N(raw.m_usTimeOfDay), "23:59");
    EXPECT_EQ(N(raw.m_usExposureComp), "-0.7");
    EXPECT_EQ(N(raw.m_usCameraName), "Talvo X1");
    EXPECT_EQ(N(raw.m_usFocalLength), "50 mm (18-50)");
    EXPECT_EQ(raw.m_nResolutionCode, 2);
    EXPECT_EQ(N(raw.m_usProgramMode), "");
    EXPECT_EQ(N(raw.m_usShutter), " ");
    // A raw file without stored settings gets neutral values, 0 for the sliders and 1 for the
    // colour factors. The JPEG below gets kNoAdjustment in the same fields, which keeps "not
    // adjustable" apart from "not adjusted".
    EXPECT_EQ(raw.m_Settings.Exposure, 0.0);
    EXPECT_EQ(raw.m_Settings.ColorAdjustR, 1.0);

    FImageFileListEntry jpeg;
    jpeg.SetURL(m_pFolder->Write("b.jpg", MakeJpeg(40, 30)));
    ASSERT_TRUE(jpeg.GetProps(GetIPEngineService()));
    EXPECT_FALSE(jpeg.m_bRaw);
    EXPECT_FALSE(jpeg.m_bTransferred);
    EXPECT_EQ(jpeg.m_Settings.Exposure, FImageFileListEntry::kNoAdjustment);
    EXPECT_EQ(jpeg.m_Settings.ColorAdjustG, FImageFileListEntry::kNoAdjustment);
}

// A manager that ends every request at once with a fixed state, or never.
class FixedManager : public FIPManager
{
public:
    // The state is one of the request states, or a negative number for a manager that leaves the
    // request untouched.
    explicit FixedManager(int state) : m_iState(state) {}
    bool IsBusy() override { return false; }
    void Idle() override { ++m_iIdles; }
    void Request(FIPManagerRequest* request) override
    {
        // An error has to go through Fail, since that also carries the code and the message that
        // GetProps and MarkImage write to the trace. A plain SetState covers the other states.
        if (m_iState == kError)
            request->m_Async.Fail(6, "file not found");
        else if (m_iState >= 0)
            request->m_Async.SetState(m_iState);
    }
    int m_iState;
    int m_iIdles = 0;
};

TEST_F(EntryTest, FailedCancelledStalledAndLostRequestsStillGiveBlankProperties)
{
    // The file really holds ISO 100, so a blank ISO below proves that nothing was read behind the
    // fake manager's back.
    const FWideString url = PutRaw("a.q7f", RawOptions{{{"ISO", "100"}}});
    // The -1 and kInProgress cases end only when the wait runs out, so a short limit keeps the
    // test quick.
    SetEngineWaitLimit(0.05);
    // kError, kCancelled, a manager that never takes the request (stays kInitialized), and
    // one that keeps it in progress for ever.
    for (int state : {int(kError), int(kCancelled), -1, int(kInProgress)}) {
        // Declared before the service that points to it, so it is destroyed after the service.
        FixedManager manager(state);
        FIPEngineService service(&manager, FIPEngineService::Mode::kPumped);
        FImageFileListEntry entry;
        entry.SetURL(url);
        // A request that fails or stalls still counts as loaded with blank fields, provided the
        // file exists. False is kept for the cases at the end of this test, where there is no
        // file, no pool or no URL.
        EXPECT_TRUE(entry.GetProps(&service)) << state;
        EXPECT_EQ(N(entry.m_usIso), " ") << state;
        EXPECT_TRUE(entry.m_bPropsLoaded);
    }
    EXPECT_TRUE(Trace().Contains("FImageFileListEntry::GetProps: IPManager returned 6 (file not found)"));

    // Not a raw file at all, through the real pool.
    FImageFileListEntry garbage;
    // The extension alone makes this a raw file for the entry, while its 300 equal bytes hold no
    // properties to read.
    garbage.SetURL(m_pFolder->Write("c.q7f", rawtest::Bytes(300, 0x5A)));
    EXPECT_TRUE(garbage.GetProps(GetIPEngineService()));
    EXPECT_EQ(N(garbage.m_usCameraName), " ");

    // A file that vanished, a null pool and an empty URL answer false.
    FImageFileListEntry gone;
    gone.SetURL(m_pFolder->URL("gone.q7f"));
    EXPECT_FALSE(gone.GetProps(GetIPEngineService()));
    EXPECT_FALSE(gone.m_bPropsLoaded);
    // The entry has already loaded its properties, yet a null pool is still refused.
    EXPECT_FALSE(garbage.GetProps(nullptr));
    FImageFileListEntry empty;
    EXPECT_FALSE(empty.GetProps(GetIPEngineService()));
}

TEST_F(EntryTest, ThumbnailFailureKeepsTheOldOne)
{
    FImageFileListEntry entry;
    entry.SetURL(PutRaw("a.q7f"));
    // The box is an upper bound and the proportions stay: a 640 x 480 picture in 32 x 32 becomes
    // 32 x 24.
    ASSERT_TRUE(entry.GetIFLEThumbnail(GetIPEngineService(), 32, 32));
    // A borrowed pointer, with the reference held by the entry. Comparing against it later shows
    // that the very same image survived, not an equal one made anew.
    FIPMImage* first = entry.m_pThumbnail;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(entry.m_nThumbCols, 32);
    EXPECT_EQ(entry.m_nThumbRows, 24);

    // The file shrinks to a header without any image; then it disappears.
    const std::string path = m_pFolder->NativePath("a.q7f");
    std::filesystem::resize_file(path, 200);
    EXPECT_FALSE(entry.GetIFLEThumbnail(GetIPEngineService(), 16, 16));
    EXPECT_EQ(entry.m_pThumbnail, first);
    EXPECT_EQ(entry.m_nThumbCols, 32);
    // The requested width follows the latest request even when that fails, while m_nThumbCols
    // keeps describing the image actually held. The two may therefore disagree after a failure.
    EXPECT_EQ(entry.m_nThumbReqWidth, 16);
    std::filesystem::remove(path);
    EXPECT_FALSE(entry.GetIFLEThumbnail(GetIPEngineService(), 16, 16));
    EXPECT_EQ(entry.m_pThumbnail, first);
    // A box without width is refused, and so is a null pool; both must leave the old image in
    // place.
    EXPECT_FALSE(entry.GetIFLEThumbnail(GetIPEngineService(), 0, 16));
    EXPECT_FALSE(entry.GetIFLEThumbnail(nullptr, 16, 16));
    EXPECT_EQ(entry.m_pThumbnail, first);
    EXPECT_FALSE(entry.LoadPropsAndThumbnail(GetIPEngineService(), 16, 16));
}

TEST_F(EntryTest, CopiesShareTheThumbnail)
{
    // On the heap so that the original can be destroyed while the copy lives on.
    auto original = std::make_unique<FImageFileListEntry>();
    original->SetURL(PutRaw("a.q7f"));
    ASSERT_TRUE(original->LoadPropsAndThumbnail(GetIPEngineService(), 40, 40));
    // The sort key, the pending flag and the next link belong to an entry's place in its list, so
    // a copy must start without them. A copied link would tie the copy into a list it is not part
    // of.
    original->m_usSortKey = "key";
    original->m_bPending = true;
    FImageFileListEntry neighbour;
    original->m_pNext = &neighbour;
    FImageFileListEntry copy(*original);
    EXPECT_EQ(copy.m_pThumbnail, original->m_pThumbnail);
    EXPECT_TRUE(copy.m_usSortKey.IsEmpty());
    EXPECT_FALSE(copy.m_bPending);
    EXPECT_EQ(copy.m_pNext, nullptr);
    EXPECT_TRUE(copy.m_usURL == original->m_usURL);
    // The destructor gives up the original's reference, which leaves the copy as the holder of the
    // image.
    original.reset();
    // Still alive: the copy's reference holds it.
    ASSERT_NE(copy.m_pThumbnail->GetPixmap(), nullptr);
    EXPECT_EQ(copy.m_pThumbnail->GetPixmap()->GetCols(), 40);

    FCountingImage counted;
    FImageFileListEntry holder;
    // Assigned directly, so no reference is counted for holder itself. That is why the pointer is
    // cleared at the end: otherwise holder's destructor would release a reference it never took.
    holder.m_pThumbnail = &counted;
    {
        // Copying from holder and then from a copy takes one reference each, two in all, and
        // leaving the block must give both back.
        FImageFileListEntry a(holder);
        FImageFileListEntry b(a);
    }
    EXPECT_EQ(counted.m_iAddRefs, 2);
    EXPECT_EQ(counted.m_iReleases, 2);
    holder.m_pThumbnail = nullptr;
}

TEST_F(EntryTest, LockChangesOnlyTheOwnersWriteBit)
{
    FImageFileListEntry entry;
    entry.SetURL(PutRaw("a.q7f"));
    ASSERT_TRUE(entry.GetProps(GetIPEngineService()));
    const std::string path = m_pFolder->NativePath("a.q7f");
    // Owner and group can both write here, so the test can tell the owner's bit from the others:
    // locking turns 0664 into 0464 and leaves the group's write bit alone.
    std::filesystem::permissions(path, std::filesystem::perms(0664));
    EXPECT_TRUE(entry.SetLock(true));
    EXPECT_TRUE(entry.m_bLocked);
    EXPECT_EQ(Permissions(path), 0464);
    EXPECT_TRUE(m_pFolder->Exists("a.q7f"));
    // Exactly one directory entry means that locking left no temporary or side file next to the
    // image.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_pFolder->NativePath("")), {}), 1);
    // Loading again shows that the lock is read back from the file's permissions and not just
    // remembered by the entry.
    ASSERT_TRUE(entry.GetProps(GetIPEngineService()));
    EXPECT_TRUE(entry.m_bLocked);
    EXPECT_TRUE(entry.SetLock(false));
    EXPECT_EQ(Permissions(path), 0664);

    // A vanished file: the storage layer cannot apply it, and the entry says so.
    std::filesystem::remove(path);
    EXPECT_FALSE(entry.SetLock(true));
    // The flag must not claim a lock that was not applied to the file.
    EXPECT_FALSE(entry.m_bLocked);
    FImageFileListEntry empty;
    EXPECT_FALSE(empty.SetLock(true));
}

TEST_F(EntryTest, MarkAndRotateLiftTheLockOnlyForTheWrite)
{
    const std::string path = m_pFolder->NativePath("a.q7f");
    FImageFileListEntry entry;
    entry.SetURL(PutRaw("a.q7f"));
    ASSERT_TRUE(entry.GetProps(GetIPEngineService()));
    ASSERT_TRUE(entry.SetLock(true));
    // Taken while locked. Each write below has to restore exactly this mode, whether it succeeds
    // or not.
    const int lockedMode = Permissions(path);

    EXPECT_TRUE(entry.MarkImage(GetIPEngineService(), true));
    EXPECT_TRUE(entry.m_bMarked);
    EXPECT_TRUE(entry.m_bLocked);
    EXPECT_EQ(Permissions(path), lockedMode);
    // A second entry reads the file afresh, which proves that the mark reached the disk and is not
    // only a flag in the first entry.
    FImageFileListEntry reread;
    reread.SetURL(entry.m_usURL);
    ASSERT_TRUE(reread.GetProps(GetIPEngineService()));
    EXPECT_TRUE(reread.m_bMarked);

    // No thumbnail was ever asked for: refused, and the file keeps every byte.
    const rawtest::Bytes before = m_pFolder->Read("a.q7f");
    EXPECT_FALSE(entry.RotateImage(GetIPEngineService(), true));
    EXPECT_EQ(m_pFolder->Read("a.q7f"), before);
    EXPECT_EQ(Permissions(path), lockedMode);

    ASSERT_TRUE(entry.GetIFLEThumbnail(GetIPEngineService(), 32, 32));
    EXPECT_EQ(entry.m_nThumbRows, 24);
    // True adds 90 degrees and swaps width and height of both the picture (640 x 480 to 480 x 640)
    // and the thumbnail (32 x 24 to 24 x 32). False turns back, so the rotation returns to 0.
    EXPECT_TRUE(entry.RotateImage(GetIPEngineService(), true));
    EXPECT_EQ(entry.m_nRotation, 90);
    EXPECT_EQ(entry.m_nCols, 480);
    EXPECT_EQ(entry.m_nThumbCols, 24);
    EXPECT_EQ(entry.m_nThumbRows, 32);
    EXPECT_TRUE(entry.m_bLocked);
    EXPECT_TRUE(entry.m_bTransferred);
    EXPECT_EQ(Permissions(path), lockedMode);
    EXPECT_TRUE(entry.RotateImage(GetIPEngineService(), false));
    EXPECT_EQ(entry.m_nRotation, 0);

    // A failed write leaves the mark as it was and still puts the lock back.
    FixedManager failing(kError);
    FIPEngineService failingService(&failing, FIPEngineService::Mode::kPumped);
    EXPECT_FALSE(entry.MarkImage(&failingService, false));
    EXPECT_TRUE(entry.m_bMarked);
    EXPECT_EQ(Permissions(path), lockedMode);
    EXPECT_TRUE(Trace().Contains("FImageFileListEntry::MarkImage: IPManager returned 6"));
    // The entry holds a thumbnail by now, so this refusal comes from the failed request and not
    // from the missing thumbnail tested above. The width stays 640 because the entry changes only
    // after a successful write.
    EXPECT_FALSE(entry.RotateImage(&failingService, true));
    EXPECT_EQ(entry.m_nCols, 640);
    EXPECT_EQ(Permissions(path), lockedMode);
}

TEST_F(EntryTest, DeleteRefusesLockedEntriesAndTrashesOthers)
{
    // Points the trash at the test's own folder. It must be in place before DeleteImage, or the
    // file would land in the trash of whoever runs the test.
    FScopedEnv dataHome("XDG_DATA_HOME", m_pFolder->NativePath("data"));
    FImageFileListEntry entry;
    entry.SetURL(PutRaw("a.q7f"));
    ASSERT_TRUE(entry.GetProps(GetIPEngineService()));
    ASSERT_TRUE(entry.SetLock(true));
    // The entry's lock is what refuses here; the same file is deleted without complaint once it is
    // unlocked.
    EXPECT_FALSE(entry.DeleteImage());
    EXPECT_TRUE(m_pFolder->Exists("a.q7f"));
    ASSERT_TRUE(entry.SetLock(false));
    EXPECT_TRUE(entry.DeleteImage());
    EXPECT_FALSE(m_pFolder->Exists("a.q7f"));
    // The image is moved to the trash under its own name, not erased.
    EXPECT_TRUE(std::filesystem::exists(m_pFolder->NativePath("data/Trash/files/a.q7f")));
    // Already gone: the storage layer's error is caught and reported.
    EXPECT_FALSE(entry.DeleteImage());
    EXPECT_TRUE(Trace().Contains("FImageFileListEntry::DeleteImage: caught FException"));
}

TEST(EntryInfoLine, PiecesInOrderWithSeparatorsStripped)
{
    FImageFileListEntry e = Built({{"TIME", "45296"},
                                   {"AP_DESC", "5.6"},
                                   {"SH_DESC", "1/250"},
                                   {"ISO", "200"},
                                   {"PMODE", "P"},
                                   {"EXPNET", "0.3"},
                                   {"FLENGTH", "50"},
                                   {"RESOLUTION", "Large"}});
    e.SetURL("disk://f/IMG 1.q7f");
    e.m_nFileSize = 5 * 1024 * 1024;
    // Fixed texts replace what was built from TIME (45296 seconds is 12:34:56), so the expected
    // lines do not depend on how the formatters write dates and times.
    e.m_usTime = "12:34 PM";
    e.m_usDate = "01/01/70";
    struct Case {
        const char* separator;
        const char* shutter;
        const char* exposure;
        const char* expected;
    };
    // A piece loses every occurrence of the separator inside it: with " " the time becomes
    // "12:34PM" and the size "5.00MB", while "  " and " | " do not occur in any piece and change
    // nothing. The file name is exempt and keeps its space. A shutter text starting with BULB is
    // replaced by the given word without the "s" suffix, and an exposure of "0" drops the brackets
    // after the program mode.
    const Case cases[] = {
        {" | ", "1/250", "+0.3",
         "IMG 1.q7f | 01/01/70 | 12:34 PM | f/5.6 | 1/250s | ISO 200 | P(+0.3) | 50 mm | Large | 5.00 MB"},
        {" ", "1/250", "+0.3", "IMG 1.q7f 01/01/70 12:34PM f/5.6 1/250s ISO200 P(+0.3) 50mm Large 5.00MB"},
        {"  ", "BULB 30", "0",
         "IMG 1.q7f  01/01/70  12:34 PM  f/5.6  Bulb  ISO 200  P  50 mm  Large  5.00 MB"},
    };
    for (const Case& c : cases) {
        e.m_usShutter = c.shutter;
        e.m_usExposureComp = c.exposure;
        FWideString line;
        // The arguments after the line are the aperture prefix, the shutter suffix, the word for
        // bulb and the separator.
        e.GetInfoLine(line, "f/", "s", "Bulb", c.separator);
        EXPECT_EQ(N(line), c.expected);
    }

    // Nothing known but the name and the size.
    FImageFileListEntry bare = Built({});
    // The fields left at the " " sentinel must vanish together with their separators, so no run of
    // blanks appears between name and size.
    bare.SetURL("disk://f/x.jpg");
    bare.m_nFileSize = 100;
    FWideString line;
    bare.GetInfoLine(line, "f/", "s", "Bulb", "  ");
    EXPECT_EQ(N(line), "x.jpg  100 B");
}

} // namespace
