// The information window of the real program and script on a JPEG or TIFF: how it was made
// stands in the label and value columns like every other line, and only the lines that are
// known are shown; the one summary line is left for what has no date.

#include <gtest/gtest.h>

#include <string>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FImageFileListEntry.h"
#include "FUiDynaString.h"
#include "FUiHVBox.h"

namespace
{

struct ProcRowsCase {
    const char* name;
    bool raw;
    const char* settingMode;
    const char* exifDate;
    // What the window shows: the converted and modified lines ("" hidden), or the summary.
    const char* converted;
    const char* modified;
    const char* summary;
};

const ProcRowsCase kProcRowsCases[] = {
    {"made here", false, "Custom", "", "2026-12-01  10:00:00", "", nullptr},
    {"made here, then edited", false, "Custom", "2026-12-03", "2026-12-01  10:00:00", "2026-12-03  11:00:00",
     nullptr},
    {"edited elsewhere", false, "", "2026-12-03", "", "2026-12-03  11:00:00", nullptr},
    {"a camera's own", false, "", "", "", "", "Processing Information Unavailable"},
    {"a raw", true, "", "", "", "", "Saved Q7F Settings"},
};

FImageFileListEntry ProcRowsEntry(const ProcRowsCase& c)
{
    FImageFileListEntry e;
    e.m_usFileName = FWideString(c.raw ? "IMG_0001.q7f" : "IMG_0001.jpg");
    e.m_usURL = FWideString("disk:///tmp/");
    e.m_usURL += e.m_usFileName;
    e.m_bRaw = c.raw;
    e.m_bJpeg = !c.raw;
    e.m_nCols = 300;
    e.m_nRows = 200;
    e.m_nThumbReqWidth = e.m_nThumbReqHeight = 64;
    e.m_usDate = FWideString("2026-11-30");
    e.m_usTime = FWideString("09:00:00");
    const bool converted = *c.settingMode || *c.exifDate;
    e.m_usDigitizedDate = FWideString(converted ? "2026-12-01" : "2026-11-30");
    e.m_usDigitizedTime = FWideString(converted ? "10:00:00" : "09:00:00");
    e.m_usSettingMode = FWideString(c.settingMode);
    e.m_usExifDate = FWideString(c.exifDate);
    e.m_usExifTime = FWideString(*c.exifDate ? "11:00:00" : "");
    return e;
}

std::string ProcRowsText(const FAppHarness& app, const std::string& path)
{
    auto* line = dynamic_cast<FUiDynaString*>(app.Object(path));
    return line ? Utf8FromWide(line->GetShownText()) : std::string("(no such line)");
}

// "" for a row that is hidden (or missing), else its value.
std::string ProcRowsRow(const FAppHarness& app, const std::string& row, const std::string& value)
{
    auto* box = dynamic_cast<FUiHVBox*>(app.Object("InformationWin.Rows." + row));
    return box && !box->IsHidden() ? ProcRowsText(app, "InformationWin.Rows." + row + "." + value) : "";
}

} // namespace

TEST(InfoProcessingRowsJourney, HowAFileWasMadeStandsInTheColumns)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_TRUE(app.Send("InformationWin", "Show"));
        for (const ProcRowsCase& c : kProcRowsCases) {
            SCOPED_TRACE(c.name);
            FImageFileListEntry e = ProcRowsEntry(c);
            ASSERT_TRUE(app.Send("InformationWin.WinMgr", "ShowImageInfo", &e));
            app.RunTicks(2);
            EXPECT_EQ(ProcRowsRow(app, "ProcConvertedRow", "ProcConverted"), c.converted);
            EXPECT_EQ(ProcRowsRow(app, "ProcModifiedRow", "ProcModified"), c.modified);
            EXPECT_EQ(ProcRowsRow(app, "ProcWhole", "ProcSummary"), c.summary ? c.summary : "");
            if (!*c.converted)
                continue;
            // In the value column, as the file name's value is.
            auto* value = dynamic_cast<FUiDynaString*>(
                app.Object("InformationWin.Rows.ProcConvertedRow.ProcConverted"));
            auto* name = dynamic_cast<FUiDynaString*>(app.Object("InformationWin.Rows.Val1"));
            ASSERT_TRUE(value && name);
            EXPECT_EQ(value->GetRect().left, name->GetRect().left);
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}
