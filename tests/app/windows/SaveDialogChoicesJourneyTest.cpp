// The save dialogs as a photographer meets them, through the real program and script: a name
// without a name is refused, replacing the very image being saved is said in the question,
// a JPEG or TIFF is offered nothing that only a raw can take, and the batch dialog keeps
// what was chosen in it across a restart.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DevelopableRaw.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FTempDiskFolder.h"
#include "FUiButton.h"
#include "FUiCheckbox.h"
#include "FUiDynaString.h"
#include "FUiHVBox.h"
#include "FUiMenu.h"
#include "FUiMultiLangString.h"
#include "FUiReviewWindow.h"
#include "FUiScrollList.h"
#include "FUiSlider.h"
#include "FUiText.h"
#include "FUiTextArray.h"
#include "FUiTextBox.h"
#include "SampleJourney.h"

namespace
{

// The shown text of an object as UTF-8, so tests can compare it with plain literals. The casts are
// tried in turn and the first that fits decides how the text is read; a null from app.Object fails
// each cast and falls through to the last branch.
std::string ChoicesText(const FAppHarness& app, const std::string& path)
{
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    if (auto* box = dynamic_cast<FUiTextBox*>(app.Object(path)))
        return Utf8FromWide(box->GetText());
    if (auto* array = dynamic_cast<FUiTextArray*>(app.Object(path))) {
        // An index below zero means that nothing is chosen, and it must not reach GetTextAt.
        if (array->GetIndex() < 0)
            return "(none)";
        // The array holds display-string names.
        FIUiMultiLangString* text = app.App()->GetDisplayString(array->GetTextAt(array->GetIndex()));
        // A name without a display string, or a display string without a text, reads as "(no
        // text)" instead of being dereferenced.
        return text && text->GetText() ? Utf8FromWide(*text->GetText()) : "(no text)";
    }
    // Other kinds of object are asked by message. The result of Send is not looked at: when nobody
    // fills `text`, the answer is simply empty.
    FWideString text;
    app.Send(path, "GetText", &text);
    return Utf8FromWide(text);
}

// The object's tooltip as UTF-8. An absent object and one that offers no tip both answer "(no
// tip)", so a test that expects a reason compares with the whole sentence.
std::string ChoicesTip(FAppHarness& app, const std::string& path)
{
    FWideString tip;
    FUiObject* object = app.Object(path);
    return object && object->GetToolTip(tip) ? Utf8FromWide(tip) : "(no tip)";
}

// False both for a window that does not exist and for one that is hidden, so it can serve as a
// condition for WaitFor.
bool ChoicesShown(const FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

// googletest builds a new fixture for each test, so each starts with a folder of exactly two
// images, a.q7f and c.tif. That is the count passed to ShowFolder; a test that adds an image must
// pass one more.
class SaveDialogChoicesJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no journey starts on a
        // folder without its images.
        ASSERT_NE(journey::Samples(error), nullptr) << error;
        ASSERT_TRUE(journey::CopySample(m_folder, "chart.q7f", "a.q7f"));
        ASSERT_TRUE(journey::CopySample(m_folder, "chart.tif", "c.tif"));
    }
    // Reviews an image of the folder and opens the single save dialog on it.
    static bool OpenSingleSave(FAppHarness& app, const FTempDiskFolder& folder, const char* name, int images)
    {
        // Looked up first because the wait below dereferences it: the && chain stops at a null
        // before the lambda can run. The chain also keeps the order, since the save key makes
        // sense only once the review window holds the image.
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        // The name alone is not enough to wait for: the review window may already hold the image
        // while it still works on it, so IsIdle is asked as well.
        return review && journey::ShowFolder(app, folder.GetUrl(), images) &&
               journey::ReviewThroughBrowser(app, folder.GetUrl(name)) &&
               app.WaitFor([&] { return journey::Reviewing(app) == name && review->IsIdle(); }, 3000) &&
               app.Key("ReviewWin", EOsKey::kLetter, 'S', true) && ChoicesShown(app, "SaveImageWin");
    }
    FTempDiskFolder m_folder;
};

// A name of nothing, of blanks or of an extension alone would write a hidden or nameless
// file: it is refused as a name with a forbidden character is.
TEST_F(SaveDialogChoicesJourney, ANameWithoutANameIsRefused)
{
    // The destination is a folder apart from the samples and empty at the start, so a single file
    // in it at the end proves that a name was accepted.
    FTempDiskFolder out;
    FAppHarness harness;
    // The body runs inside Start. An ASSERT in it leaves only the lambda, and a body that never
    // ran would check nothing, which is why BodyRan is asked afterwards.
    harness.Start([&](FAppHarness& app) {
        ASSERT_TRUE(OpenSingleSave(app, m_folder, "a.q7f", 2));
        FWideString native = WideFromUtf8(out.GetPath());
        ASSERT_TRUE(app.Send("SaveImageWin.DstDir", "SetText", &native));
        // Nothing, ASCII blanks, an extension alone, and U+3000, the ideographic space: a blank
        // that a test for ' ' alone would let through.
        for (const char* typed : {"", "   ", ".jpg", "\u3000"}) {
            SCOPED_TRACE(std::string("'") + typed + "'");
            FWideString name = WideFromUtf8(typed);
            ASSERT_TRUE(app.Send("SaveImageWin.DstName", "SetText", &name));
            ASSERT_TRUE(app.Click("SaveImageWin.OK"));
            EXPECT_TRUE(app.WaitFor([&] { return ChoicesShown(app, "MessageWin"); }, 300)) << "no notice";
            // Only this fragment is looked for, so the rest of the notice may be reworded without
            // breaking the test.
            EXPECT_NE(ChoicesText(app, "MessageWin.Line2").find("not allowed"), std::string::npos)
                << ChoicesText(app, "MessageWin.Line2");
            // The refusal must leave the field as typed: ".jpg" stays ".jpg" and is not completed
            // into some other name.
            EXPECT_EQ(ChoicesText(app, "SaveImageWin.DstName"), typed)
                << "a bare extension was made the name";
            // The notice is hidden before the next round; left open, it would satisfy that round's
            // wait without a new refusal.
            app.Send("MessageWin", "Hide");
            EXPECT_TRUE(ChoicesShown(app, "SaveImageWin"));
        }
        // Some more ticks before closing, so that a save wrongly begun has time to reach the
        // folder checked below.
        app.RunTicks(50);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
    // is_empty counts hidden entries too, so a file named just ".jpg" would be noticed.
    EXPECT_TRUE(std::filesystem::is_empty(out.GetPath())) << "a file was written";
}

// A TIFF saved over itself: the question says that the file is the image being saved, and
// its default keeps it; a question about another file says nothing of the kind.
TEST_F(SaveDialogChoicesJourney, ReplacingTheImageItselfIsSaidAndNotTheDefault)
{
    // The image's bytes before the journey, compared at the end to show that none of the questions
    // led to a write.
    std::string before;
    ASSERT_TRUE(m_folder.ReadFile("c.tif", before));
    // Not a real picture: it only has to exist under that name to raise the question. It still
    // counts as an image in the browser, hence the 3 below.
    ASSERT_TRUE(m_folder.WriteFile("other.tif", "another picture"));
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* note = dynamic_cast<FUiHVBox*>(app.Object("OverwriteWin.SourceNote"));
        ASSERT_NE(note, nullptr);
        ASSERT_TRUE(OpenSingleSave(app, m_folder, "c.tif", 3));
        // The destination is the source folder itself, so that saving as c.tif aims at the image
        // under review.
        FWideString native = WideFromUtf8(m_folder.GetPath());
        ASSERT_TRUE(app.Send("SaveImageWin.DstDir", "SetText", &native));
        // The type decides the extension that a bare name gets; with TIFF chosen, "c" turns into
        // c.tif and meets the source.
        ASSERT_TRUE(app.Click("SaveImageWin.FileType") && app.Click("SaveImageWin.FileType.FileTypeTIFF16"));
        struct Case {
            const char* name;
            bool itself;
        };
        // The order matters: the note must appear, go away for the other file and come back, so a
        // note left over from the round before is caught.
        for (const Case& c : {Case{"c.tif", true}, Case{"other.tif", false}, Case{"c", true}}) {
            SCOPED_TRACE(c.name);
            FWideString name = WideFromUtf8(c.name);
            ASSERT_TRUE(app.Send("SaveImageWin.DstName", "SetText", &name));
            ASSERT_TRUE(app.Click("SaveImageWin.OK"));
            ASSERT_TRUE(app.WaitFor([&] { return ChoicesShown(app, "OverwriteWin"); }, 300));
            // The path the question should name. For "c", name[1] is the terminating zero, so
            // ".tif" is added and c.tif is expected; in "c.tif" name[1] is the dot and the name
            // stays. "other.tif" is not the source and stays as well.
            const std::string file = std::string(c.name) + (c.itself && c.name[1] == 0 ? ".tif" : "");
            EXPECT_EQ(ChoicesText(app, "OverwriteWin.Name"), m_folder.GetPath() + "/" + file);
            EXPECT_EQ(!note->IsHidden(), c.itself);
            // As tall as what it holds, with the note or without it.
            FRect rect;
            int width = 0, height = 0;
            app.Window("OverwriteWin")->GetWindowRect(rect);
            app.Window("OverwriteWin")->GetMinSize(width, height);
            // The window must be fitted anew each time: its height equals its minimum height, so
            // no gap stays where the note was and nothing is cut off when it returns.
            EXPECT_EQ(rect.Height(), height);
            if (c.itself) {
                // The second child of the note. The box being visible does not prove that its line
                // was laid out, so the line's own height is checked.
                FIUiObject* line = app.Object("OverwriteWin.SourceNote")->GetFirstChild()->GetNext();
                ASSERT_NE(line, nullptr);
                EXPECT_GT(line->GetRect().Height(), 0) << "the note takes no room";
            }
            // Return takes the default button. It must close the question without saving and leave
            // the save dialog open, which the next round types into.
            ASSERT_TRUE(app.Key("OverwriteWin", EOsKey::kReturn));
            EXPECT_FALSE(ChoicesShown(app, "OverwriteWin"));
            ASSERT_TRUE(ChoicesShown(app, "SaveImageWin")) << "the dialog went on to save";
        }
        app.RunTicks(50);
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
    std::string after;
    ASSERT_TRUE(m_folder.ReadFile("c.tif", after));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both files' bytes on a failure.
    EXPECT_TRUE(after == before) << "the image was replaced";
}

// After a raw, a TIFF: White Balance is off in the menu and on the toolbar, with the reason in
// the tip, and the save dialog names no adjustments and offers no store into a raw file.
TEST_F(SaveDialogChoicesJourney, AJpegOrTiffIsOfferedNothingOnlyARawTakes)
{
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        auto* review = dynamic_cast<FUiReviewWindow*>(app.Object("ReviewWin.WinMgr"));
        auto* menu =
            dynamic_cast<FUiMenuItem*>(app.App()->GetUiRelay(FWideString("ReviewWin.Image.WhiteBal")));
        auto* button = dynamic_cast<FUiButton*>(app.Object("ReviewWin.WhiteBal"));
        auto* store = dynamic_cast<FUiCheckbox*>(app.Object("SaveImageWin.StoreInRaw"));
        // The pointers are used throughout the body, also inside the waits, so the test stops here
        // if one is missing.
        ASSERT_TRUE(review && menu && button && store);
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(journey::ReviewAndWait(app, m_folder.GetUrl("a.q7f")));
        // The raw comes first as the control: only after the item has been seen enabled does its
        // being off for the TIFF mean anything.
        ASSERT_TRUE(app.WaitFor([&] { return menu->IsEnabled(); }, 3000)) << "a raw's white balance is off";
        EXPECT_NE(button->GetState(), FUiButton::kDisabled);

        // With only two images in the folder, the right key leads from a.q7f to c.tif and the left
        // key back again.
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kRight));
        ASSERT_TRUE(
            app.WaitFor([&] { return journey::Reviewing(app) == "c.tif" && review->IsIdle(); }, 3000));
        // No wait here: once the review window is idle on the TIFF, menu, button and tip must
        // already agree.
        EXPECT_FALSE(menu->IsEnabled()) << "White Balance… is offered for a TIFF";
        EXPECT_EQ(button->GetState(), FUiButton::kDisabled);
        EXPECT_EQ(ChoicesTip(app, "ReviewWin.WhiteBal"), "Adjustments apply to raw images only");

        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'S', true));
        ASSERT_TRUE(ChoicesShown(app, "SaveImageWin"));
        EXPECT_EQ(ChoicesText(app, "SaveImageWin.Mode"), "None (not a raw image)");
        // The setting's name is a single blank here, not an empty string.
        EXPECT_EQ(ChoicesText(app, "SaveImageWin.SettingName"), " ");
        EXPECT_TRUE(store->IsDisabled());
        // The label is an object of its own beside the checkbox, so disabling the one does not
        // show that the other is greyed.
        auto* label = dynamic_cast<FUiText*>(app.Object("SaveImageWin.StoreLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->IsEnabled()) << "the store's label reads as offered";
        EXPECT_EQ(ChoicesTip(app, "SaveImageWin.StoreInRaw"), "Adjustments apply to raw images only");
        // Hidden so that the dialog opened further down is filled for the raw, not still showing
        // the TIFF's state.
        app.Send("SaveImageWin", "Hide");

        // Back on the raw, the dialog speaks of its adjustments again.
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLeft));
        ASSERT_TRUE(
            app.WaitFor([&] { return journey::Reviewing(app) == "a.q7f" && review->IsIdle(); }, 3000));
        ASSERT_TRUE(app.Key("ReviewWin", EOsKey::kLetter, 'S', true));
        EXPECT_NE(ChoicesText(app, "SaveImageWin.Mode"), "None (not a raw image)");
        // The reason must go away with its cause; a tip left from the TIFF would be found here.
        EXPECT_EQ(ChoicesTip(app, "SaveImageWin.StoreInRaw"), "(no tip)");
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(harness.BodyRan());
}

// The batch dialog's choices after a restart: its adjustments (as shot, or a saved setting)
// and its JPEG quality, as its file type and colour space already were.
TEST_F(SaveDialogChoicesJourney, TheBatchDialogKeepsItsChoicesAcrossARestart)
{
    // Whether a radio button of the batch dialog is on; false also when there is no such button.
    auto radio = [](FAppHarness& app, const char* name) {
        auto* button = dynamic_cast<FUiCheckbox*>(app.Object(std::string("SaveImagesWin.") + name));
        return button && button->GetState();
    };
    // The slider's value, or -1 when there is no slider, which can't be mistaken for the 7 that is
    // expected.
    auto quality = [](FAppHarness& app) {
        auto* slider = dynamic_cast<FUiSlider*>(app.Object("SaveImagesWin.JpegQ"));
        return slider ? slider->GetValue() : -1.0;
    };
    // The program's saved state, carried by hand from one harness to the next: read after a run
    // has ended and written before the following Start.
    std::string state;
    {
        // The block ends this harness before the next one is built, so the runs share nothing but
        // `state`.
        FAppHarness harness;
        harness.Start([&](FAppHarness& app) {
            ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            // The dialog starts out automatic, so finding RadioQ7F on after the restart can only
            // come from the saved choice.
            ASSERT_TRUE(radio(app, "RadioAuto"));
            ASSERT_TRUE(app.Click("SaveImagesWin.RadioQ7F"));
            double seven = 7.0;
            ASSERT_TRUE(app.Send("SaveImagesWin.JpegQ", "SetDisplayValue", &seven));
            ASSERT_DOUBLE_EQ(quality(app), 7.0);
            // Cancelled, not saved: the choices have to be kept even when no batch is started.
            ASSERT_TRUE(app.Click("SaveImagesWin.Cancel"));
            app.Send("MainWin", "Close");
        });
        ASSERT_TRUE(harness.BodyRan());
        ASSERT_TRUE(harness.ReadStateFile(state));
    }
    std::string setting;
    {
        FAppHarness restarted;
        ASSERT_TRUE(restarted.WriteStateFile(state));
        restarted.Start([&](FAppHarness& app) {
            ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
            ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
            EXPECT_TRUE(radio(app, "RadioQ7F")) << "the adjustments came back automatic";
            EXPECT_FALSE(radio(app, "RadioAuto"));
            EXPECT_DOUBLE_EQ(quality(app), 7.0);
            auto* store = dynamic_cast<FUiCheckbox*>(app.Object("SaveImagesWin.StoreInRaw"));
            ASSERT_NE(store, nullptr);
            // As shot, there are no adjustments to write into the raw, so the store must be off
            // after the restart too, without a click to refresh it.
            EXPECT_TRUE(store->IsDisabled()) << "as shot stores nothing";
            // A saved setting, chosen from its list.
            ASSERT_NE(journey::PickFromList(app, "SaveImagesWin.CustomSet",
                                            [](const FUiScrollListItem&) { return true; }),
                      "<no list>");
            // The predicate takes whichever item comes first, so its name is not known beforehand;
            // it is kept here for the third run to compare with.
            setting = ChoicesText(app, "SaveImagesWin.CustomSet");
            // Nobody clicked this radio button: picking a setting from the list must turn it on by
            // itself.
            ASSERT_TRUE(radio(app, "RadioCustom")) << setting;
            ASSERT_TRUE(app.Click("SaveImagesWin.Cancel"));
            app.Send("MainWin", "Close");
        });
        ASSERT_TRUE(restarted.BodyRan());
        // Overwrites the first run's state, so the third run starts from the custom setting and no
        // longer from as shot.
        ASSERT_TRUE(restarted.ReadStateFile(state));
    }
    FAppHarness again;
    ASSERT_TRUE(again.WriteStateFile(state));
    again.Start([&](FAppHarness& app) {
        ASSERT_NE(journey::ShowFolder(app, m_folder.GetUrl(), 2), nullptr);
        ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
        EXPECT_TRUE(radio(app, "RadioCustom"));
        EXPECT_EQ(ChoicesText(app, "SaveImagesWin.CustomSet"), setting);
        auto* ok = dynamic_cast<FUiButton*>(app.Object("SaveImagesWin.OK"));
        ASSERT_NE(ok, nullptr);
        // The radio button and the shown name could both come back while the dialog itself holds
        // no setting; the enabled OK button shows that it does.
        EXPECT_NE(ok->GetState(), FUiButton::kDisabled) << "the setting came back without its name";
        app.Send("MainWin", "Close");
    });
    EXPECT_TRUE(again.BodyRan());
}

} // namespace
