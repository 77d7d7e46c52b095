/*
 * Checks what the information window shows for an image. Each test starts the program in an
 * FAppHarness, hands an FImageFileListEntry to InformationWin.WinMgr with ShowImageInfo, and reads
 * the result back from the window's own objects or its clipboard text. Two tests fill the entry by
 * hand, so their values are known exactly; the one about the thumbnail writes a raw file and lets
 * GetProps read it. The entry lives in the test's body and is passed by pointer, and MainWin is
 * closed as the body's last step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FIPEngineService.h"
#include "FIPManager.h"
#include "FImageFileListEntry.h"
#include "FScopedTempFolder.h"
#include "FUiDynaString.h"
#include "FUiImage.h"
#include "FUiInfoWindow.h"
#include "FUiThumbnails.h"
#include "StorageClassRegistry.h"

// The information window through the real script: labels come from the window's
// own texts in the current language, and white-balance names are translated, the note of
// the balance the image was taken with too: Japanese has no "ex-".
TEST(InfoInProgramTest, LinesFollowTheLanguage)
{
    struct Case {
        const char* language;
        const char* line;      // the white balance line, as the clipboard has it
        const char* shown;     // its value in the window
        const char* firstRows; // the clipboard's first rows
        const char* title;
    };
    const Case cases[] = {
        {"French", "Balance des blancs :\tLumière du jour (ex-Auto)\r\n", "Lumière du jour (ex-Auto)",
         "Nom du fichier :\tIMG_0001.q7f\r\nType :\tQ7F\r\n", "Informations sur l'image - IMG_0001.q7f"},
        {"German", "Weißabgleich:\tTageslicht (ex-Automatisch)\r\n", "Tageslicht (ex-Automatisch)", "", ""},
        {"Japanese", "ホワイトバランス:\t昼光（撮影時：オート）\r\n", "昼光（撮影時：オート）", "", ""},
        {"English", "White Balance:\tDaylight (ex-Auto)\r\n", "Daylight (ex-Auto)", "", ""},
    };
    FAppHarness harness;
    // The program starts in the first case's language, so the first SetLang asks for the language
    // already in use and the later ones switch it while the program runs.
    harness.SetStartLanguage(cases[0].language);
    // An ASSERT that fails in here returns from this lambda only: the Close at its end is skipped,
    // while the checks after Start still run.
    const int status = harness.Start([&](FAppHarness& app) {
        FImageFileListEntry e;
        e.m_usURL = FWideString("camera://sim0/cf/images/IMG_0001.q7f");
        e.m_usFileName = FWideString("IMG_0001.q7f");
        e.m_bRaw = true;
        e.m_nCols = 2268;
        e.m_nRows = 1512;
        e.m_nThumbReqWidth = e.m_nThumbReqHeight = 160;
        // The entry holds the English words whatever the language; "Daylight" with the original
        // "Auto" must come out as "Lumière du jour (ex-Auto)" in French.
        e.m_usWhiteBalance = FWideString("Daylight");
        e.m_usOrigWhiteBalance = FWideString("Auto");
        auto* info = dynamic_cast<FUiInfoWindow*>(app.Object("InformationWin.WinMgr"));
        auto* value = dynamic_cast<FUiDynaString*>(app.Object("InformationWin.Rows.Val10"));
        ASSERT_TRUE(info && value);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.language);
            FWideString language(c.language);
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "SetLang", &language));
            // The image is sent again after each switch, so this does not test whether a window
            // already filled changes its texts by itself.
            EXPECT_TRUE(app.Send("InformationWin.WinMgr", "ShowImageInfo", &e));
            const std::string clipboard = Utf8FromWide(info->GetClipboardText());
            EXPECT_NE(clipboard.find(c.line), std::string::npos) << clipboard;
            // With 0 as the position, rfind can match only at the start, so these rows must come
            // first; the white balance line may stand anywhere.
            EXPECT_EQ(clipboard.rfind(c.firstRows, 0), 0u) << clipboard;
            EXPECT_EQ(Utf8FromWide(value->GetShownText()), c.shown);
            if (*c.title) {
                FWideString text;
                app.Window("InformationWin")->GetTitle(text);
                EXPECT_EQ(Utf8FromWide(text), c.title);
                // These words are French, so a title given to a case in another language would
                // bring this check on it too.
                EXPECT_NE(clipboard.find("Réglages Q7F enregistrés:\t \r\n"), std::string::npos) << clipboard;
            }
        }
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
}

// The head of the window: the thumbnail read at the window's own size into its one cell,
// and the lock, mark and transfer icons following the image's flags.
TEST(InfoInProgramTest, TheThumbnailAndStateIconsFollowTheImage)
{
    FScopedTempFolder folder;
    browsertest::RawOptions options;
    // The preview's longer side is twice 160, so a thumbnail that passes the size checks below
    // cannot be the preview unreduced.
    options.previewCols = 320;
    options.previewRows = 240;
    const rawtest::Bytes raw = browsertest::MakeRaw(options);
    ASSERT_TRUE(folder.WriteFile("IMG_0001.q7f", std::string(raw.begin(), raw.end())));
    FAppHarness harness;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* thumb = dynamic_cast<FUiThumbnails*>(app.Object("InformationWin.Thumb"));
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(thumb->GetThumbSize(), 160);
        // An icon missing from the script also answers false, so the checks for hidden icons prove
        // little alone; each of the three is expected visible once further down.
        auto icon = [&](const char* name) {
            auto* image = dynamic_cast<FUiImage*>(app.Object(std::string("InformationWin.") + name));
            return image && image->IsVisible();
        };
        EXPECT_FALSE(icon("LockIc") || icon("MarkIc") || icon("XferIc"));

        FImageFileListEntry e;
        NativePathToURL(WideFromUtf8(folder.Join("IMG_0001.q7f")), e.m_usURL);
        ASSERT_TRUE(e.GetProps(GetIPEngineService()));
        // Set after GetProps, so that nothing it reads can overwrite these flags.
        e.m_bLocked = true;
        e.m_bTransferred = true;
        ASSERT_TRUE(app.Send("InformationWin.WinMgr", "ShowImageInfo", &e));
        // The window's own size of thumbnail is made by the engine and shown when it comes.
        EXPECT_TRUE(app.RunUntil(
            [&] {
                // The cell, its entry and the thumbnail can each still be null while the engine
                // works, so they are tested in that order before the size is read.
                ThumbnailCell* shown = thumb->GetFirstCell();
                return shown && shown->entry && shown->entry->m_pThumbnail &&
                       std::max(shown->entry->m_nThumbCols, shown->entry->m_nThumbRows) == 160;
            },
            1000));
        // The EXPECT above does not stop the body when the ticks run out, so the pointers are
        // asserted again before use.
        ThumbnailCell* cell = thumb->GetFirstCell();
        ASSERT_NE(cell, nullptr);
        ASSERT_NE(cell->entry, nullptr);
        EXPECT_EQ(Utf8FromWide(cell->entry->m_usFileName), "IMG_0001.q7f");
        ASSERT_NE(cell->entry->m_pThumbnail, nullptr);
        EXPECT_EQ(std::max(cell->entry->m_nThumbCols, cell->entry->m_nThumbRows), 160);
        EXPECT_TRUE(icon("LockIc"));
        EXPECT_FALSE(icon("MarkIc"));
        EXPECT_TRUE(icon("XferIc"));

        // The same entry goes in a second time with lock and mark swapped, to show that an icon
        // also goes out.
        e.m_bLocked = false;
        e.m_bMarked = true;
        ASSERT_TRUE(app.Send("InformationWin.WinMgr", "ShowImageInfo", &e));
        EXPECT_FALSE(icon("LockIc"));
        EXPECT_TRUE(icon("MarkIc"));
        // Two images were shown by now: the second must replace the first's cell, not add one.
        EXPECT_EQ(thumb->GetCellCount(), 1);
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
}

// The capture line shows the time beside the date, and numbers take the language's decimal
// mark: "0,31 MP" and "f/5,6" in German, "0.31 MP" in English. An image without a date leaves
// no time of the last one behind.
TEST(InfoInProgramTest, DateWithTimeAndTheLanguagesDecimalMark)
{
    struct Case {
        const char* language;
        const char* resolution;
        const char* aperture;
    };
    // 640 x 480 is 307,200 pixels, 0.3072 million, shown with two decimals as 0.31.
    const Case cases[] = {{"English", "0.31 MP (640 x 480)", "f/5.6"},
                          {"German", "0,31 MP (640 x 480)", "f/5,6"},
                          {"French", "0,31 MP (640 x 480)", "f/5,6"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // A new program for each language, so each is tested as the start language, not as a
        // switch.
        FAppHarness harness;
        harness.SetStartLanguage(c.language);
        harness.Start([&](FAppHarness& app) {
            auto shown = [&](const char* path) {
                auto* value = dynamic_cast<FUiDynaString*>(app.Object(path));
                // A wrong path gives a text that no check expects, so it cannot pass for an empty
                // field.
                return value ? Utf8FromWide(value->GetShownText()) : std::string("<none>");
            };
            FImageFileListEntry e;
            e.m_usURL = FWideString("camera://sim0/cf/images/IMG_0001.q7f");
            e.m_usFileName = FWideString("IMG_0001.q7f");
            e.m_bRaw = true;
            e.m_nCols = 640;
            e.m_nRows = 480;
            e.m_nThumbReqWidth = e.m_nThumbReqHeight = 160;
            e.m_usDate = FWideString("2026-12-11");
            e.m_usTime = FWideString("09:41:00");
            e.m_usAperture = FWideString("5.6");
            e.m_usFirmware = FWideString("1.02");
            ASSERT_TRUE(app.Send("InformationWin.WinMgr", "ShowImageInfo", &e));
            EXPECT_EQ(shown("InformationWin.Rows.Val3"), c.resolution);
            EXPECT_EQ(shown("InformationWin.Rows.Val6"), "2026-12-11");
            EXPECT_EQ(shown("InformationWin.Rows.Val6Time"), "09:41:00");
            EXPECT_EQ(shown("InformationWin.Rows.Val13"), c.aperture);
            // A version number is not a decimal.
            EXPECT_EQ(shown("InformationWin.Rows.Val20"), "1.02");

            FImageFileListEntry undated = e;
            undated.m_usURL = FWideString("camera://sim0/cf/images/IMG_0002.q7f");
            // A single space stands for the missing date and time, yet the time field must end up
            // with no text at all.
            undated.m_usDate = undated.m_usTime = FWideString(" ");
            ASSERT_TRUE(app.Send("InformationWin.WinMgr", "ShowImageInfo", &undated));
            EXPECT_EQ(shown("InformationWin.Rows.Val6Time"), "");
            app.Send("MainWin", "Close");
        });
        // Start's status is not looked at here; without this check, a body that never ran would
        // pass with nothing tested.
        EXPECT_TRUE(harness.BodyRan());
    }
}
