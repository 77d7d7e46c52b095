// Numbers, dates and photographic words as each language writes them, wherever the program
// shows them: the browser's status line, the information window, the review window's line,
// the palette's sliders and the save dialog all agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BrowserFixtures.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FIUiPixmap.h"
#include "FPropList.h"
#include "FTempDiskFolder.h"
#include "FUiDynaString.h"
#include "FUiFont.h"
#include "FUiMainWindow.h"
#include "FUiMultiLangString.h"
#include "FUiMultiText.h"
#include "FUiReviewWindow.h"
#include "FUiSlider.h"
#include "FUiText.h"
#include "FUiTextBox.h"
#include "SampleJourney.h"
#include "ScriptCommands.h"

using namespace browsertest;

namespace
{

std::string ShownText(const FAppHarness& app, const std::string& path)
{
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    auto* box = dynamic_cast<FUiTextBox*>(app.Object(path));
    return box ? Utf8FromWide(box->GetText()) : "<none>";
}

// Compares UTF-8 bytes, so accented and Japanese words match without conversion. An empty `part`
// counts as held.
bool Holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// "a.q7f", 800 x 600, taken on 2024-06-01 at 14:05:09 at f/5.6, 1/250 s, aperture priority
// and +0.3.
bool WritePhotographedRaw(const FTempDiskFolder& folder)
{
    RawOptions raw{.cols = 800, .rows = 600};
    // TIME counts seconds from the start of 1970: 1717250709 is 19875 whole days, which reach
    // 2024-06-01, and 50709 s more, which are 14:05:09. The tests expect that hour as it stands,
    // with no time zone applied. The length of these properties also goes into the file's size, so
    // a change here may alter the "2.85 KB" expected further down.
    raw.props = {{"TIME", "1717250709"}, {"AP_DESC", "5.6"}, {"SH_DESC", "1/250"},
                 {"PMODE", "A"},         {"AEMODE", "A"},    {"EXPNET", "0.3"}};
    const rawtest::Bytes bytes = MakeRaw(raw);
    // Built from the iterator pair, so that zero bytes in the raw are kept and do not end the
    // string.
    return folder.WriteFile("a.q7f", std::string(bytes.begin(), bytes.end()));
}

// A plain comparison, because the bytes of UTF-8 text may be negative as char, and std::isdigit
// has no defined answer for those.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The numbers of `text` written with the other mark than `mark`: a '.' or ',' between two
// digits, unless it is one of a date's two points ("01.06.2024").
std::vector<std::string> OtherMarks(const std::string& text, char mark)
{
    std::vector<std::string> found;
    // Starts at 1 and stops before the last character, so both neighbours of text[i] exist. The
    // sum stands on the left because size() - 1 would wrap round for an empty text.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        // With ',' as the mark, the point of "f/5.6" goes on to be examined, while "f/5,6" is
        // passed over. The point of "a.q7f" stands between letters and is no part of a number.
        if ((c != '.' && c != ',') || c == mark || !IsDigit(text[i - 1]) || !IsDigit(text[i + 1]))
            continue;
        // Widens from the mark to the whole number, over digits and further marks of the same
        // kind. In "01.06.2024" the first point, at 2, widens to 0 through 9.
        size_t begin = i, end = i;
        while (begin > 0 && (IsDigit(text[begin - 1]) || text[begin - 1] == c))
            --begin;
        while (end + 1 < text.size() && (IsDigit(text[end + 1]) || text[end + 1] == c))
            ++end;
        const std::string number = text.substr(begin, end - begin + 1);
        // Exactly two points make a date. `i` is not moved on here, so the date's second point is
        // reached later, widens to the same ten characters and is passed over in the same way.
        if (c == '.' && std::count(number.begin(), number.end(), '.') == 2)
            continue;
        // Each number found adds the whole text once, so a failure shows the words around the
        // number too.
        found.push_back(text);
        // Goes on behind the number, so that "1,234,567" is reported once and not for each of its
        // commas.
        i = end;
    }
    return found;
}

// Every text of the windows on screen that writes a number with the other mark, with where.
std::vector<std::string> NumbersNotWrittenWith(FAppHarness& app, char mark)
{
    std::vector<std::string> wrong;
    const auto look = [&](const std::string& where, const FWideString& text) {
        for (const std::string& seen : OtherMarks(Utf8FromWide(text), mark))
            wrong.push_back(where + ": " + seen);
    };
    // Windows are taken from the direct children of the script's root, so a window added to the
    // script is looked at without a change here.
    for (FPropList* tag = app.App()->GetScriptRoot()->GetFirstChild(); tag; tag = tag->GetNext()) {
        if (!(tag->GetName() == "WINDOW"))
            continue;
        const std::string name = Utf8FromWide(tag->GetString("Name", FWideString()));
        FGenericUiWindow* window = app.Window(name);
        // The splash's version is a name, not a quantity.
        if (!window || !window->IsOnScreen() || name == "SplashWin")
            continue;
        // Walks the window's tree without recursion. Each object pushes its next sibling and then
        // its first child, so children are visited before the siblings that follow. Null pointers
        // are pushed as well and dropped when popped, which ends a row of siblings or a leaf.
        std::vector<FIUiObject*> stack{window->GetFirstObject()};
        while (!stack.empty()) {
            FIUiObject* object = stack.back();
            stack.pop_back();
            if (!object)
                continue;
            stack.push_back(object->GetNext());
            stack.push_back(object->GetFirstChild());
            FWideString objectName;
            object->GetName(objectName);
            const std::string where = name + "." + Utf8FromWide(objectName);
            // Each kind of object hands out its text by a getter of its own. An object of another
            // kind is not read, but its children and siblings are already on the stack. A new kind
            // of control that shows numbers needs a branch here, or its texts go unnoticed.
            if (auto* box = dynamic_cast<FUiTextBox*>(object))
                look(where, box->GetText());
            else if (auto* line = dynamic_cast<FUiDynaString*>(object))
                look(where, line->GetShownText());
            else if (auto* multi = dynamic_cast<FUiMultiText*>(object))
                look(where, multi->GetSourceText());
            else if (auto* slider = dynamic_cast<FUiSlider*>(object))
                look(where, slider->GetLabelText());
        }
    }
    return wrong;
}

// After File > Language, every number on screen is written the new language's way: the
// palette's values, the information window's, the review's line and the browser's.
TEST(LanguageWordsJourney, NumbersFollowALanguageChosenWhileTheyAreShown)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(WritePhotographedRaw(folder));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        FWideString url = folder.GetUrl("a.q7f");
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &url));
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "ShowInfoWindow"));
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "ReviewImages"));
        // The review's line has to be written with a point before the language changes, or the
        // later checks would not prove that it was rewritten.
        ASSERT_TRUE(app.WaitFor([&] { return Holds(ShownText(app, "ReviewWin.InfoLine"), "f/5.6"); }, 300));
        ASSERT_TRUE(app.Window("PaletteWin")->IsOnScreen());
        // Exposure raised by hand.
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* exposure = dynamic_cast<FUiSlider*>(app.Object("PaletteWin.SlidersSec.S_Exposure"));
        ASSERT_TRUE(review && exposure);
        const FRect knob = exposure->GetKnobRect();
        // The drag begins at the middle of the knob, worked out from where the knob stands now, so
        // it does not depend on the slider's starting value.
        ASSERT_TRUE(journey::Drag(app, "PaletteWin", (knob.left + knob.right) / 2,
                                  (knob.top + knob.bottom) / 2, 20, 0, 2));
        const std::string raised = ShownText(app, "PaletteWin.SlidersSec.V_Exposure");
        ASSERT_EQ(raised.front(), '+');
        // The starting point: before a language is chosen, no number on screen is written with a
        // comma.
        EXPECT_EQ(NumbersNotWrittenWith(app, '.'), std::vector<std::string>{});

        // German comes first so that Japanese has commas to turn back into points. The other way
        // round, Japanese would begin with points already on screen and prove little.
        for (const auto& [language, mark] : {std::pair{"German", ','}, std::pair{"Japanese", '.'}}) {
            SCOPED_TRACE(language);
            // The choice is made through the language window, by its list and its OK button,
            // whereas the next test sends SetLang directly.
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectLanguage"));
            FWideString name(language);
            app.Send("LanguageWin.Languages", "SelectID", &name);
            ASSERT_TRUE(app.Click("LanguageWin.OK"));
            app.RunTicks(20);
            // Made from the first text in each round, so the test need not know what value the
            // drag reached: "+0.4" would be expected as "+0,4" in German and as "+0.4" again in
            // Japanese.
            std::string written = raised;
            std::replace(written.begin(), written.end(), '.', mark);
            EXPECT_EQ(ShownText(app, "PaletteWin.SlidersSec.V_Exposure"), written);
            // Rewriting the text must not part the value from the picture's settings: the slider
            // and the review still hold the same exposure.
            EXPECT_DOUBLE_EQ(review->GetCustomSettings().Exposure, exposure->GetValue());
            EXPECT_EQ(NumbersNotWrittenWith(app, mark), std::vector<std::string>{});
        }
        app.Send("MainWin", "Close");
    });
    // A failed ASSERT leaves only the lambda, and expectations inside it count only if it was
    // called, so that is checked out here.
    EXPECT_TRUE(harness.BodyRan());
}

// The photographed raw holds no sensor frames: its development fails, and the review's line
// stays under the notice that names it. A language chosen then rewrites that line too.
TEST(LanguageWordsJourney, TheReviewLineUnderItsNoticeFollowsTheLanguage)
{
    FTempDiskFolder folder;
    ASSERT_TRUE(WritePhotographedRaw(folder));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
        ASSERT_TRUE(journey::ReviewThroughBrowser(app, folder.GetUrl("a.q7f")));
        ASSERT_TRUE(app.WaitFor([&] { return app.Window("ReviewErrWin")->IsVisible(); }, 300));
        // Makes sure that the line has its English form under the notice; otherwise the German
        // check below could pass without a rewrite.
        ASSERT_TRUE(Holds(ShownText(app, "ReviewWin.InfoLine"), "f/5.6"))
            << ShownText(app, "ReviewWin.InfoLine");
        FWideString german("German");
        ASSERT_TRUE(app.Send("MainWin.WinMgr", "SetLang", &german));
        app.RunTicks(5);
        const std::string line = ShownText(app, "ReviewWin.InfoLine");
        // The aperture stands for the numbers and "Tageslicht", German for daylight, for the
        // words: both have to change in the same line.
        EXPECT_TRUE(Holds(line, "f/5,6") && Holds(line, "Tageslicht")) << line;
        EXPECT_EQ(NumbersNotWrittenWith(app, ','), std::vector<std::string>{});
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

TEST(LanguageWordsJourney, NumbersDatesAndExposureModesFollowTheLanguage)
{
    // One language's expected texts. The file is the same for every row, so the rows differ only
    // in how a language writes the same facts.
    struct Case {
        const char* language;
        const char* date;     // 2024-06-01
        const char* aperture; // f/5.6
        const char* slider;   // the exposure slider at +0.5
        const char* size;     // 800 x 600 pixels
        const char* aperturePriority;
        const char* fileSize; // the file's 2.85 KiB
    };
    const Case cases[] = {
        {"English", "06/01/2024", "f/5.6", "0.5", "0.48 MP (800 x 600)", "Aperture Priority", "2.85 KB"},
        {"French", "01/06/2024", "f/5,6", "0,5", "0,48 MP (800 x 600)", "Priorité à l'ouverture", "2,85 Ko"},
        {"German", "01.06.2024", "f/5,6", "0,5", "0,48 MP (800 x 600)", "Zeitautomatik", "2,85 KB"},
        {"Japanese", "2024/06/01", "f/5.6", "0.5", "0.48 MP (800 x 600)", "絞り優先", "2.85 KB"},
    };
    // Each language gets a folder and a harness of its own, because the language is set before the
    // program starts. Changing it in a running program is what the tests above cover.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        FTempDiskFolder folder;
        ASSERT_TRUE(WritePhotographedRaw(folder));
        FAppHarness harness;
        harness.SetStartLanguage(c.language);
        harness.Start(
            [&](FAppHarness& app) {
                ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 1), nullptr);
                FWideString url = folder.GetUrl("a.q7f");
                ASSERT_TRUE(app.Send("MainWin.WinMgr", "SelectImage", &url));
                ASSERT_TRUE(app.Send("MainWin.WinMgr", "ShowInfoWindow"));
                // The status bar and the information window fill in once the file's facts are read.
                app.WaitFor(
                    [&] {
                        // The time comes from the status bar and the date from the information
                        // window, so both have filled in. The wait's result is not asserted: if it
                        // runs out, the expectations below fail and show the texts reached.
                        return Holds(ShownText(app, "MainWin.ImageInfo"), "14:05:09") &&
                               ShownText(app, "InformationWin.Rows.Val6") == c.date;
                    },
                    5);
                const std::string status = ShownText(app, "MainWin.ImageInfo");
                EXPECT_TRUE(Holds(status, c.date)) << status;
                EXPECT_TRUE(Holds(status, c.aperture)) << status;
                EXPECT_TRUE(Holds(status, "14:05:09")) << status;
                EXPECT_TRUE(Holds(status, c.fileSize)) << status;
                const std::string count = ShownText(app, "MainWin.StatusImages");
                // The folder holds one file, so the total beside the count equals that file's
                // size.
                EXPECT_TRUE(Holds(count, std::string("(") + c.fileSize + ")")) << count;
                // These rows are compared whole, unlike the status line, which is only searched.
                // Val4 is the file size, Val6 the date, Val7 the exposure mode and Val13 the
                // aperture, so renumbering the rows in the script means changing them here and in
                // the wait above.
                EXPECT_EQ(ShownText(app, "InformationWin.Rows.Val6"), c.date);
                EXPECT_EQ(ShownText(app, "InformationWin.Rows.Val7"), c.aperturePriority);
                EXPECT_EQ(ShownText(app, "InformationWin.Rows.Val13"), c.aperture);
                EXPECT_EQ(ShownText(app, "InformationWin.Rows.Val4"), c.fileSize);

                ASSERT_TRUE(app.Send("MainWin.WinMgr", "ReviewImages"));
                // Waits for the file's name, which is the same in every language. A wrongly
                // written date or aperture then fails below with the line printed, not as a wait
                // that ran out.
                ASSERT_TRUE(
                    app.WaitFor([&] { return Holds(ShownText(app, "ReviewWin.InfoLine"), "a.q7f"); }, 300));
                const std::string line = ShownText(app, "ReviewWin.InfoLine");
                EXPECT_TRUE(Holds(line, c.date)) << line;
                EXPECT_TRUE(Holds(line, c.aperture)) << line;

                auto* slider = dynamic_cast<FUiSlider*>(app.Object("PaletteWin.SlidersSec.S_Exposure"));
                ASSERT_NE(slider, nullptr);
                // The palette sets its sliders by the fraction of the track: 0.625 is +0.5.
                double fraction = 0.625;
                ASSERT_TRUE(app.Send("PaletteWin.SlidersSec.S_Exposure", "SetWithNoUpdate", &fraction));
                // The slider's own label has no plus sign, unlike the V_Exposure box beside it,
                // which the first test expects to begin with '+'.
                EXPECT_EQ(Utf8FromWide(slider->GetLabelText()), c.slider);

                ASSERT_TRUE(app.Send("ReviewWin.WinMgr", "Save"));
                ASSERT_TRUE(app.Window("SaveImageWin")->IsVisible());
                // 800 x 600 is 480000 pixels, hence 0.48 MP. Only the decimal mark differs between
                // the languages.
                EXPECT_EQ(ShownText(app, "SaveImageWin.SrcRes"), c.size);
                app.Send("SaveImageWin", "Hide");
                app.Send("MainWin", "Close");
            },
            folder.GetPath());
        EXPECT_TRUE(harness.BodyRan());
    }
}

// French makes the status bar's words agree with the count: "1 sélectionnée", "3 sélectionnées",
// "1 affichée".
TEST(LanguageWordsJourney, TheStatusBarsWordsAgreeWithTheirCount)
{
    FTempDiskFolder folder;
    for (const char* name : {"a.q7f", "b.q7f", "c.q7f"}) {
        const rawtest::Bytes bytes = MakeRaw(RawOptions{});
        ASSERT_TRUE(folder.WriteFile(name, std::string(bytes.begin(), bytes.end())));
    }
    FAppHarness harness;
    harness.SetStartLanguage("French");
    harness.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, folder.GetUrl(), 3), nullptr);
        ASSERT_TRUE(journey::SelectOnly(app, folder.GetUrl("a.q7f")));
        // The " (" right after the word pins the singular, since "sélectionnées (" would not
        // match.
        EXPECT_TRUE(Holds(ShownText(app, "MainWin.StatusSelection"), "1 sélectionnée ("))
            << ShownText(app, "MainWin.StatusSelection");
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'M'));
        auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
        ASSERT_NE(browser, nullptr);
        // The mark is written into the file on a worker.
        ASSERT_TRUE(app.WaitFor(
            [&] {
                // The list may have no visible entry, so the pointer is tested before its mark is
                // read.
                const FImageFileListEntry* first = browser->GetList().FirstVisible();
                return first && first->m_bMarked;
            },
            300));
        // All three are selected while all three are still shown; the key after this narrows the
        // list to the one marked image.
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
        EXPECT_TRUE(Holds(ShownText(app, "MainWin.StatusSelection"), "3 sélectionnées ("))
            << ShownText(app, "MainWin.StatusSelection");
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kDigit, '2', true));
        // Waits for the number alone, so that a wrong ending of the word is told by the checks
        // below.
        ASSERT_TRUE(app.WaitFor([&] { return Holds(ShownText(app, "MainWin.StatusImages"), ", 1 "); }, 300))
            << ShownText(app, "MainWin.StatusImages");
        EXPECT_TRUE(Holds(ShownText(app, "MainWin.StatusImages"), ", 1 affichée"))
            << ShownText(app, "MainWin.StatusImages");
        // Needed beside the check above, because ", 1 affichée" is also found inside ", 1
        // affichées".
        EXPECT_FALSE(Holds(ShownText(app, "MainWin.StatusImages"), "affichées"))
            << ShownText(app, "MainWin.StatusImages");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// In every language the information window's labels fit their column, so that no label
// touches the window's edge or pushes its value out of line.
TEST(LanguageWordsJourney, TheInformationLabelsFitTheirColumnInEveryLanguage)
{
    for (const char* language : {"English", "French", "German", "Japanese"}) {
        SCOPED_TRACE(language);
        FAppHarness harness;
        harness.SetStartLanguage(language);
        harness.Start([&](FAppHarness& app) {
            ASSERT_TRUE(app.Send("InformationWin", "Show"));
            int checked = 0;
            for (const auto& [path, tag] : FindTagsOfKind(app.App(), "TEXT")) {
                // rfind with position 0 asks whether the path begins with the window's rows;
                // ".Lbl" then keeps the labels and leaves out their values.
                if (path.rfind("InformationWin.Rows.", 0) != 0 || path.find(".Lbl") == std::string::npos)
                    continue;
                auto* label = dynamic_cast<FUiText*>(app.Object(path));
                ASSERT_TRUE(label && label->GetTextPixmap()) << path;
                // The column's width as the script gives it. A label without one gets 0 and fails
                // below, so here each label must have a column.
                const int column = tag->GetInt("_MinHSize", 0);
                EXPECT_LE(label->GetTextPixmap()->GetWidth(), column)
                    << path << " " << Utf8FromWide(tag->GetString("DisplayString", FWideString()));
                ++checked;
            }
            // Keeps the test from passing on nothing, should the rows or labels be renamed in the
            // script.
            EXPECT_GT(checked, 20);
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
    }
}

// In every language, each label of the windows named that has a column of its own holds its
// text: a longer one would push its value out of line with the values of the rows above and
// below it, or run into it.
void ExpectLabelsFitTheirColumn(const std::vector<std::string>& windows, int atLeast)
{
    for (const char* language : {"English", "French", "German", "Japanese"}) {
        SCOPED_TRACE(language);
        FAppHarness harness;
        harness.SetStartLanguage(language);
        harness.Start([&](FAppHarness& app) {
            int checked = 0;
            for (const auto& [path, tag] : FindTagsOfKind(app.App(), "TEXT")) {
                const int column = tag->GetInt("_MinHSize", 0);
                // An ordinary reference to the path, because C++17 does not let a lambda capture a
                // structured binding.
                const std::string& where = path;
                // Labels without a column of their own are passed over, unlike in the test above.
                // The names are compared as beginnings of the path, so an entry may be a whole
                // window or a part of one, such as "MainWin.CameraBox".
                if (column <= 0 || std::none_of(windows.begin(), windows.end(),
                                                [&](const std::string& w) { return where.rfind(w, 0) == 0; }))
                    continue;
                // Draws the label's text here from the font and string its tag names, so the
                // windows need not be shown first.
                FIUiFont* font = app.App()->GetAppFont(tag->GetString("AppFont", FWideString()));
                FIUiMultiLangString* label =
                    app.App()->GetDisplayString(tag->GetString("DisplayString", FWideString()));
                ASSERT_TRUE(font && label && label->GetText()) << path;
                FIUiPixmap* drawn = font->RenderText(nullptr, *label->GetText(), false);
                ASSERT_NE(drawn, nullptr) << path;
                EXPECT_LE(drawn->GetWidth(), column)
                    << path << " \"" << Utf8FromWide(*label->GetText()) << "\"";
                // The pixmap drawn here is released by this loop. The width check is an EXPECT, so
                // a label that is too long still gets this far and the remaining labels are
                // measured as well.
                ReleaseUiPixmap(drawn);
                ++checked;
            }
            // The count covers all the named windows together, anew for each language.
            EXPECT_GE(checked, atLeast);
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
    }
}

// The camera's side panel, its dialogs and the ending of a download.
TEST(LanguageWordsJourney, TheCameraAndDownloadLabelsFitTheirColumnInEveryLanguage)
{
    // The second argument is the least number of labels to be measured; it may have to follow when
    // labels are taken out of the script.
    ExpectLabelsFitTheirColumn(
        {"MainWin.CameraBox", "DownloadWin", "DeleteAllWin", "ProgressErrWin", "BatchDoneWin"}, 16);
}

// The single and batch save dialogs and the naming of a setting.
TEST(LanguageWordsJourney, TheSaveDialogsLabelsFitTheirColumnInEveryLanguage)
{
    // "SaveImageWin" does not cover "SaveImagesWin", whose name parts from it at the 's', so both
    // are listed.
    ExpectLabelsFitTheirColumn({"SaveImageWin", "SaveImagesWin", "SaveSettingWin"}, 20);
}

} // namespace
