/*
 * Builds small applications from UI script text and drives them through the headless desktop,
 * checking menus from key press to the message an item sends. Menu tests inject keys or menu
 * choices into the headless window, pump the queue, then read what a probe object received as one
 * comma-joined string. The later tests skip the script and feed the key, pointer, click-pair and
 * cursor-mask code directly, logging framework callbacks in a fake window owner. The last test
 * clicks and draws the self-drawn bar. Pumping before reading matters, because the records are
 * compared as a whole and in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FCodePage.h"
#include "FException.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FIOsTextLayer.h"
#include "FOsKeyInput.h"
#include "FOsMenuBar.h"
#include "FOsPointerInput.h"
#include "FProbeObject.h"
#include "FUiMenu.h"
#include "FUiTestApp.h"

namespace
{

// The fixture's root: Ctrl and Del have display strings ("Ctrl+"/"Strg+", "Del"/"Entf").
std::string MenuScript(const std::string& menu)
{
    // The menu text is spliced between two raw strings, so a caller supplies just the children of
    // MENU. Ctrl and Del get display strings through the root's attributes; Shift gets none, which
    // is why a shortcut text later shows the plain word "Shift+".
    return R"(<UI_SCRIPT Name="TestApp" AppName="TestAppWnd" CtrlMenuDisplayString="KeyCtrl"
        DelMenuDisplayString="KeyDel">
  <LANGUAGES><LANGUAGE Name="English" Default="true"/><LANGUAGE Name="German"/></LANGUAGES>
  <FONTS><APPFONT Name="Body" Height="14"><MSWFONT><English Fontname="DejaVu Sans"/></MSWFONT></APPFONT></FONTS>
  <DISPLAY_STRING Name="MenuFile" AppFont="Body"><English Text="File"/><German Text="Datei"/></DISPLAY_STRING>
  <DISPLAY_STRING Name="Open" AppFont="Body"><English Text="Open"/><German Text="Oeffnen"/></DISPLAY_STRING>
  <DISPLAY_STRING Name="Quit" AppFont="Body"><English Text="Quit"/><German Text="Ende"/></DISPLAY_STRING>
  <DISPLAY_STRING Name="KeyCtrl" AppFont="Body"><English Text="Ctrl+"/><German Text="Strg+"/></DISPLAY_STRING>
  <DISPLAY_STRING Name="KeyDel" AppFont="Body"><English Text="Del"/><German Text="Entf"/></DISPLAY_STRING>
  <WINDOW Name="W" DX="200" DY="100" BgColor="#FFFFFF">
    <PROBE Name="Probe"/>
    <MENU>)" +
           menu +
           R"(</MENU>
  </WINDOW>
</UI_SCRIPT>)";
}

// Tests address entries by position, so order matters here. In File, Open is 0, Unlabelled 1, the
// separator 2, Save 3, Quit 4, Erase 5 and Plain 6; the menus themselves are File 0, Empty 1 and
// Edit 2. Open and Again share C-O on purpose, for the search-order test. A new entry belongs at
// the end, or the indexes in the tests must move with it.
const char* const kMenus = R"(
      <MENUITEM Name="File" DisplayString="MenuFile">
        <MENUITEM Name="Open" DisplayString="Open" Key="C-O" _UseCheck="true">
          <ON_CHECK LocalRelay="Probe" Message="check"/>
          <ON_UNCHECK LocalRelay="Probe" Message="uncheck"/>
          <ON_CHECK_STATE LocalRelay="Probe" Message="state"/>
          <ON_SELECT LocalRelay="Probe" Message="open"/>
        </MENUITEM>
        <MENUITEM Name="Unlabelled" Key="C-U"><ON_SELECT LocalRelay="Probe" Message="unlabelled"/></MENUITEM>
        <MENUSEPARATOR/>
        <MENUITEM Name="Save" Label="Save" Key="CS-S"><ON_SELECT LocalRelay="Probe" Message="save"/></MENUITEM>
        <MENUITEM Name="Quit" DisplayString="Quit" HiddenKey="C-Q"><ON_SELECT LocalRelay="Probe" Message="quit"/></MENUITEM>
        <MENUITEM Name="Erase" Label="Erase" Key="Del"><ON_SELECT LocalRelay="Probe" Message="erase"/></MENUITEM>
        <MENUITEM Name="Plain" Label="Plain" Key="X"><ON_SELECT LocalRelay="Probe" Message="plain"/></MENUITEM>
      </MENUITEM>
      <MENUITEM Name="Empty" Label="Empty"/>
      <MENUITEM Name="Edit" Label="Edit">
        <MENUITEM Name="Again" Label="Again" Key="C-O"><ON_SELECT LocalRelay="Probe" Message="again"/></MENUITEM>
        <MENUITEM Name="Alt" Label="Alt" Key="A-x"><ON_SELECT LocalRelay="Probe" Message="alt"/></MENUITEM>
      </MENUITEM>)";

// One running application with shortcuts into it. The three pointers are borrowed from objects
// that live inside the running application, so they must not be used after the MenuRun is gone.
struct MenuRun {
    FUiTestApp run;
    FGenericUiWindow* window = nullptr;
    FHeadlessUiWindow* os = nullptr;
    FProbeObject* probe = nullptr;

    // A failed lookup leaves a null pointer instead of stopping, so tests assert on os and probe
    // before using them. The "state" message is declared as carrying a bool, which lets the probe
    // record its data as true or false. Records from start-up are cleared before the first pump.
    explicit MenuRun(const char* menus = kMenus) : run(MenuScript(menus))
    {
        window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->FindUiWindow(FWideString("W")));
        os = window ? dynamic_cast<FHeadlessUiWindow*>(window->GetOsWindow()) : nullptr;
        probe = FProbeObject::FindLive("Probe");
        if (probe) {
            probe->SetDataKind("state", EProbeData::kBool);
            probe->Clear();
        }
        HeadlessPumpUntilIdle();
    }
    // Pumps first so that queued messages have arrived, then joins the records in arrival order,
    // with data after an equals sign, as in "check,state=true,open". It clears the probe at the
    // end, so a call reports what came since the previous one. The probe must not be null.
    std::string Take()
    {
        HeadlessPumpUntilIdle();
        std::string messages;
        for (const FProbeRecord& r : probe->GetRecords()) {
            // This start-up message can still arrive after the constructor's Clear, so it is left
            // out by name.
            if (r.message == "Post Creation Initialization")
                continue;
            messages += (messages.empty() ? "" : ",") + r.message + (r.data.empty() ? "" : "=" + r.data);
        }
        probe->Clear();
        return messages;
    }
    // The index is not range-checked; the fixture's menus allow 0 to 2.
    FOsMenu& Os(int index) { return *os->GetMenuBar().GetMenus()[static_cast<size_t>(index)]; }
    // Takes the name with the window in front, such as "W.File.Open". The result is null when
    // nothing has that name or when the object found is not a menu item.
    FUiMenuItem* Item(const char* name)
    {
        return dynamic_cast<FUiMenuItem*>(window->GetUiRelay(FWideString(name)));
    }
};

std::string Narrow(const FWideString& text)
{
    return Utf8FromWide(text);
}

// Runs key texts through the parser and compares the modifiers and key code with the table.
TEST(MenuAcceleratorTest, KeyTextsParse)
{
    struct Case {
        const char* text;
        bool ctrl, shift, alt;
        uint16_t key;
    };
    // Letters fold to upper case, so "o" gives 'O', and F1 to F9 run from 112, so F9 is 112 + 8 =
    // 120. Unknown letters before the dash are skipped: "QX-5" is a bare '5'. A text with no
    // recognised key, such as "F10", "Home" or "C-", gives 42 but still counts as active and keeps
    // its modifiers.
    const Case cases[] = {
        {"C-O", true, false, false, 'O'},   {"CS-S", true, true, false, 'S'},
        {"A-X", false, false, true, 'X'},   {"Del", false, false, false, 127},
        {"F1", false, false, false, 112},   {"F9", false, false, false, 120},
        {"[", false, false, false, 91},     {"C-]", true, false, false, 93},
        {"o", false, false, false, 'O'},    {"7", false, false, false, '7'},
        {"QX-5", false, false, false, '5'}, {"F10", false, false, false, 42},
        {"Home", false, false, false, 42},  {"C-", true, false, false, 42},
        {"f1", false, false, false, 42},    {"C-f9", true, false, false, 42}, // case folds for letters only
    };
    for (const Case& c : cases) {
        const FOsAccelerator a = ParseOsAccelerator(FWideString(c.text));
        EXPECT_TRUE(a.active) << c.text;
        EXPECT_EQ(a.ctrl, c.ctrl) << c.text;
        EXPECT_EQ(a.shift, c.shift) << c.text;
        EXPECT_EQ(a.alt, c.alt) << c.text;
        EXPECT_EQ(a.key, c.key) << c.text;
    }
}

// Checks the label and shortcut of the File entries in English, then switches the language and
// checks them again.
TEST(MenuAcceleratorTest, ShortcutTextsUseTheApplicationsWords)
{
    MenuRun m;
    ASSERT_TRUE(m.os);
    // This reference is kept across the language change below, so the German checks read the same
    // list after it was relabelled in place.
    const auto& items = m.Os(0).GetItems();
    // Six items and one separator; the unlabelled item is counted too.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(Narrow(items[0].label), "Open");
    EXPECT_EQ(Narrow(items[0].shortcut), "Ctrl+O");
    EXPECT_FALSE(items[1].shown); // no label: not in the pull-down, but it keeps its position
    EXPECT_TRUE(items[2].separator);
    EXPECT_EQ(Narrow(items[3].shortcut), "Ctrl+Shift+S"); // no Shift text in the application
    EXPECT_EQ(Narrow(items[4].shortcut), "");             // a hidden key is never shown
    EXPECT_EQ(Narrow(items[5].shortcut), "Del");
    EXPECT_EQ(Narrow(items[6].shortcut), "X");
    // A top-level item without children still takes a menu index, which keeps Edit at 2.
    EXPECT_TRUE(m.Os(1).IsEmpty());
    EXPECT_EQ(Narrow(m.Os(2).GetTitle()), "Edit");

    // The key itself is unchanged by the switch; its prefix comes from the KeyCtrl display string,
    // so "Ctrl+O" turns into "Strg+O".
    m.run.GetApp()->SetLanguage(FWideString("German"));
    EXPECT_EQ(Narrow(m.Os(0).GetTitle()), "Datei");
    EXPECT_EQ(Narrow(items[0].label), "Oeffnen");
    EXPECT_EQ(Narrow(items[0].shortcut), "Strg+O");
    EXPECT_EQ(Narrow(items[4].label), "Ende");
    EXPECT_EQ(Narrow(items[4].shortcut), ""); // relabelling keeps the hidden key hidden
}

// Walks through one series of key presses in which modifiers stay down until they are released, so
// the steps depend on their order.
TEST(MenuAcceleratorTest, CtrlOTogglesTheCheckAndFiresInOrder)
{
    MenuRun m;
    ASSERT_TRUE(m.probe && m.os);
    // Ctrl stays held from here until its key-up near the end of the test.
    m.os->InjectKeyDown(EOsKey::kCtrl);
    m.os->InjectKeyDown(EOsKey::kLetter, 'O');
    // The check event comes first, then the state event with the new value, and the selection
    // last, so a receiver of "open" already sees the new check state.
    EXPECT_EQ(m.Take(), "check,state=true,open");
    EXPECT_TRUE(m.Item("W.File.Open")->IsChecked());
    EXPECT_TRUE(m.Os(0).GetItems()[0].checked);
    // Holding the key repeats it: the item is not chosen again.
    m.os->InjectKeyDown(EOsKey::kLetter, 'O', true);
    EXPECT_EQ(m.Take(), "");
    m.os->InjectKeyDown(EOsKey::kLetter, 'O');
    EXPECT_EQ(m.Take(), "uncheck,state=false,open");
    // Modifiers must match exactly.
    m.os->InjectKeyDown(EOsKey::kShift);
    m.os->InjectKeyDown(EOsKey::kLetter, 'O');
    EXPECT_EQ(m.Take(), "");
    m.os->InjectKeyDown(EOsKey::kLetter, 'S');
    EXPECT_EQ(m.Take(), "save");
    m.os->InjectKeyUp(EOsKey::kShift);
    m.os->InjectKeyDown(EOsKey::kLetter, 'S');
    EXPECT_EQ(m.Take(), "");
    m.os->InjectKeyDown(EOsKey::kLetter, 'Q');
    EXPECT_EQ(m.Take(), "quit");
    // An item without a label is not shown, yet its shortcut works at its own position.
    m.os->InjectKeyDown(EOsKey::kLetter, 'U');
    EXPECT_EQ(m.Take(), "unlabelled");
    // Ctrl has to go up before Alt goes down, or the combination would be Ctrl+Alt and miss A-x.
    // The script writes the key in lower case, and it still matches 'X' because letters are folded
    // when parsed.
    m.os->InjectKeyUp(EOsKey::kCtrl);
    m.os->InjectKeyDown(EOsKey::kAlt);
    m.os->InjectKeyDown(EOsKey::kLetter, 'X');
    EXPECT_EQ(m.Take(), "alt");
}

// Delete differs from the letter shortcuts in that a repeated key press chooses the item again.
// The test then shows that a disabled item ignores both the key and a direct choice.
TEST(MenuAcceleratorTest, DeleteGoesToItsItemEvenWhenRepeatedAndDisabledItemsIgnoreEverything)
{
    MenuRun m;
    ASSERT_TRUE(m.probe && m.os);
    m.os->InjectKeyDown(EOsKey::kDelete);
    // The last argument marks the press as a repeat; the same flag on Ctrl+O produced nothing in
    // the test above.
    m.os->InjectKeyDown(EOsKey::kDelete, 0, true);
    EXPECT_EQ(m.Take(), "erase,erase");
    FUiMenuItem* erase = m.Item("W.File.Erase");
    ASSERT_TRUE(erase);
    EXPECT_TRUE(erase->UiRelayMessage(FWideString("Disable"), nullptr));
    EXPECT_FALSE(m.Os(0).GetItems()[5].enabled);
    m.os->InjectKeyDown(EOsKey::kDelete);
    // Position 5 is Erase, so this reaches the same disabled item by the menu instead of the key.
    m.os->ChooseMenuItem(0, 5);
    EXPECT_EQ(m.Take(), "");
    bool on = true;
    EXPECT_TRUE(erase->UiRelayMessage(FWideString("SetEnabled"), &on));
    // SetEnabled reads its value through the data pointer. Without one it is refused, and the item
    // stays enabled, as the next choice shows.
    EXPECT_FALSE(erase->UiRelayMessage(FWideString("SetEnabled"), nullptr));
    m.os->ChooseMenuItem(0, 5);
    EXPECT_EQ(m.Take(), "erase");
    // Identifiers beyond the window's menus do nothing.
    m.os->ChooseMenuItem(9, 0);
    m.os->ChooseMenuItem(0, 200);
    EXPECT_EQ(m.Take(), "");
}

TEST(MenuAcceleratorTest, MenusAreSearchedInOrderAndEachTableFromItsEnd)
{
    // File's Open and Edit's Again share C-O: File comes first.
    MenuRun m;
    ASSERT_TRUE(m.os);
    // Again in Edit stays enabled, so "again" would show up in the result if the search went on
    // after meeting the disabled Open.
    m.Item("W.File.Open")->UiRelayMessage(FWideString("Disable"), nullptr);
    m.os->InjectKeyDown(EOsKey::kCtrl);
    m.os->InjectKeyDown(EOsKey::kLetter, 'O');
    // The disabled entry still takes the key: a shortcut never falls through to another menu.
    EXPECT_EQ(m.Take(), "");
}

TEST(MenuAcceleratorTest, WithinOnePullDownTheLastEntryWins)
{
    // Both entries claim C-K in the same pull-down. The result must be exactly "last", which also
    // shows that the first entry is not chosen as well.
    MenuRun m(R"(<MENUITEM Name="M" Label="M">
        <MENUITEM Name="A" Label="A" Key="C-K"><ON_SELECT LocalRelay="Probe" Message="first"/></MENUITEM>
        <MENUITEM Name="B" Label="B" Key="C-K"><ON_SELECT LocalRelay="Probe" Message="last"/></MENUITEM>
      </MENUITEM>)");
    ASSERT_TRUE(m.os);
    m.os->InjectKeyDown(EOsKey::kCtrl);
    m.os->InjectKeyDown(EOsKey::kLetter, 'K');
    EXPECT_EQ(m.Take(), "last");
}

// Sends commands to items by name, the way script relays do, and checks both the answer and the
// effect. A true answer means the command was understood, not that something changed.
TEST(MenuAcceleratorTest, ItemCommands)
{
    MenuRun m;
    FUiMenuItem* open = m.Item("W.File.Open");
    FUiMenuItem* plain = m.Item("W.File.Plain");
    ASSERT_TRUE(open && plain);
    // Checking by command fires the check and state events but no selection, so "open" is absent,
    // unlike with the shortcut.
    EXPECT_TRUE(open->UiRelayMessage(FWideString("Check"), nullptr));
    EXPECT_EQ(m.Take(), "check,state=true");
    bool on = true;
    EXPECT_TRUE(open->UiRelayMessage(FWideString("SetCheck"), &on)); // no change, no events
    EXPECT_EQ(m.Take(), "");
    // Disable and Enable fire no events of their own: the next Take holds nothing but the messages
    // from Uncheck.
    EXPECT_TRUE(open->UiRelayMessage(FWideString("Disable"), nullptr));
    EXPECT_TRUE(open->UiRelayMessage(FWideString("Enable"), nullptr));
    EXPECT_TRUE(m.Os(0).GetItems()[0].checked); // enabling shows the check mark again
    EXPECT_TRUE(open->UiRelayMessage(FWideString("Uncheck"), nullptr));
    EXPECT_EQ(m.Take(), "uncheck,state=false");
    // Items without _UseCheck take the commands and change nothing.
    EXPECT_TRUE(plain->UiRelayMessage(FWideString("Check"), nullptr));
    EXPECT_FALSE(plain->IsChecked());
    EXPECT_EQ(m.Take(), "");
    // An unknown display string changes nothing; a known one relabels with the key kept.
    FWideString unknown("NoSuchString"), quit("Quit");
    EXPECT_TRUE(plain->UiRelayMessage(FWideString("SetLabel"), &unknown));
    EXPECT_EQ(Narrow(m.Os(0).GetItems()[6].label), "Plain");
    EXPECT_TRUE(plain->UiRelayMessage(FWideString("SetLabel"), &quit));
    EXPECT_EQ(Narrow(m.Os(0).GetItems()[6].label), "Quit");
    EXPECT_EQ(Narrow(m.Os(0).GetItems()[6].shortcut), "X");
    // Missing data and an unknown command are both answered with false.
    EXPECT_FALSE(plain->UiRelayMessage(FWideString("SetLabel"), nullptr));
    EXPECT_FALSE(plain->UiRelayMessage(FWideString("Frobnicate"), nullptr));
    // Relay names: the menu, its items, and the window's full names.
    EXPECT_NE(m.window->GetUiRelay(FWideString("W.File")), nullptr);
    EXPECT_EQ(m.window->GetUiRelay(FWideString("W.File.Nothing")), nullptr);
    FWideString full;
    open->GetFullName(full);
    EXPECT_EQ(Narrow(full), "TestApp.W.File.Open");
}

// A message handler throws in the middle of key handling. The error must be printed and shown in a
// box, and the next shortcut must still work.
TEST(MenuAcceleratorTest, AnExceptionFromAnItemIsReportedAndInputGoesOn)
{
    MenuRun m;
    ASSERT_TRUE(m.probe && m.os);
    // The probe keeps its record even when this callback throws, which is why "save" is still in
    // the list at the end.
    m.probe->SetOnMessage([](const FProbeRecord& r) {
        if (r.message == "save")
            throw FExceptionUiScript("save failed");
    });
    // Capture has to start before the failing key press and end after the pump, or part of the
    // report would miss the comparison.
    testing::internal::CaptureStdout();
    m.os->InjectKeyDown(EOsKey::kCtrl);
    m.os->InjectKeyDown(EOsKey::kShift);
    m.os->InjectKeyDown(EOsKey::kLetter, 'S');
    // Shift is released so that the next key is Ctrl+Q, which must match Quit's C-Q exactly.
    m.os->InjectKeyUp(EOsKey::kShift);
    m.os->InjectKeyDown(EOsKey::kLetter, 'Q');
    HeadlessPumpUntilIdle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Caught unhandled FException: User Interface Script Error (save failed)\n");
    ASSERT_EQ(GetHeadlessDesktop().messageBoxes.size(), 1u);
    EXPECT_EQ(GetHeadlessDesktop().messageBoxes[0].second, "E: User Interface Script Error (save failed)");
    // Taken out before Take pumps again, so that later messages no longer run the throwing
    // callback.
    m.probe->SetOnMessage(nullptr);
    EXPECT_EQ(m.Take(), "save,quit");
}

// ---- The key model ----

class KeyOwner : public FIOsUiWindowOwner
{
public:
    // Callbacks of interest append one short string here in call order, so comparing the whole
    // vector checks order, content and the absence of extra calls. The remaining callbacks are
    // empty.
    std::vector<std::string> log;
    // Selected text in UTF-8. Empty means nothing is selected, and Cut leaves it empty.
    std::string selection;

    void OnOsClose() override {}
    void OnOsResize(int, int) override {}
    void OnOsMove(int, int) override {}
    void OnActivate() override {}
    void OnDeactivate() override {}
    void OnZOrderChanged() override {}
    void OnMinimized() override {}
    void OnMaximized() override {}
    void OnRestored() override {}
    // What MouseDown answers. True says an object took the press, which keeps a window without a
    // title bar from being dragged.
    bool downAnswer = false;
    bool MouseDown(int, int x, int y, bool, bool) override
    {
        log.push_back("down " + std::to_string(x) + "," + std::to_string(y));
        return downAnswer;
    }
    void MouseUp(int, int, int, bool, bool) override { log.push_back("up"); }
    bool MouseDoubleClick(int, int, int, bool, bool) override
    {
        log.push_back("double");
        return true;
    }
    void MouseMove(int x, int y) override
    {
        log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void MouseWheel(int, int, int, int) override {}
    void MouseLeftWindow(int, int) override {}
    void KeyEvent(uint16_t code, bool ctrl, bool shift) override
    {
        // The code is followed by "c" for Ctrl and "s" for Shift, so code 94 with both held reads
        // "94cs".
        log.push_back(std::to_string(code) + (ctrl ? "c" : "") + (shift ? "s" : ""));
    }
    void Copy(FWideString& text) override { text = WideFromUtf8(selection); }
    void Cut(FWideString& text) override
    {
        // The text is handed out before it is cleared, so a second cut finds nothing.
        text = WideFromUtf8(selection);
        selection.clear();
    }
    void Paste(const FWideString& text) override { log.push_back("paste:" + Utf8FromWide(text)); }
    void Tick(double) override {}
    void UpdateIfInvalid() override {}
    void OnOsDestroyed() override {}
};

// Feeds key presses and typed text into the key model and compares the codes the owner receives.
TEST(OsKeyModelTest, KeysAndTextBecomeFrameworkCodes)
{
    KeyOwner owner;
    FOsKeyInput keys(&owner, nullptr);
    std::string clipboard;
    // Kept apart from the text, so that paste can report that nothing was ever copied.
    bool hasClipboard = false;
    keys.copyToClipboard = [&](const FWideString& t) {
        clipboard = Utf8FromWide(t);
        hasClipboard = true;
    };
    keys.pasteFromClipboard = [&](FWideString& t) {
        t = WideFromUtf8(clipboard);
        return hasClipboard;
    };
    // The presses are sent first and the text after them, both under the same modifiers; expected
    // is the complete log.
    struct Case {
        std::vector<FOsKeyPress> presses;
        bool ctrl, shift;
        const char* text;
        std::vector<std::string> expected;
    };
    using K = EOsKey;
    // With Ctrl, a letter becomes its place in the alphabet: A gives 1, E gives 5, Q gives 17.
    // Ctrl+Tab is dropped just as Ctrl+Return is, leaving Backspace's 127. Text arrives as UTF-8
    // and leaves as UTF-16 units: U+1F600 minus 0x10000 is 0xF600, whose upper ten bits give
    // 0xD83D (55357) and lower ten 0xDE00 (56832).
    const Case cases[] = {
        {{{K::kPageUp}, {K::kPageDown}, {K::kEnd}, {K::kHome}}, false, false, "", {"17", "18", "2", "20"}},
        {{{K::kLeft}, {K::kUp}, {K::kRight}, {K::kDown}, {K::kInsert}},
         true,
         false,
         "",
         {"146c", "14c", "145c", "19c", "9c"}},
        {{{K::kLeft, 0, true}}, false, true, "", {"146s"}}, // navigation repeats
        {{{K::kBackspace}, {K::kTab}, {K::kReturn}, {K::kEscape}}, false, false, "", {"8", "9", "13", "27"}},
        {{{K::kBackspace}, {K::kTab}, {K::kReturn}}, true, false, "", {"127c"}}, // Ctrl+Return is 10: dropped
        {{{K::kOpenBracket}, {K::kBackslash}, {K::kCloseBracket}}, true, false, "", {"91c", "92c", "93c"}},
        {{{K::kDigit, '6'}, {K::kMinus}}, true, true, "", {"94cs", "95cs"}},
        {{{K::kLetter, 'A'}, {K::kLetter, 'I'}, {K::kLetter, 'E'}, {K::kLetter, 'Q'}},
         true,
         false,
         "",
         {"1c", "9c", "5c", "17c"}}, // Ctrl+A reaches a text field
        {{{K::kDelete}, {K::kDelete, 0, true}}, false, false, "", {"127", "127"}},
        {{{K::kFunction, 5}, {K::kOther}}, false, false, "", {}},
        {{},
         false,
         false,
         "a\xC3\xA9\xF0\x9F\x98\x80",
         {"97", "233", "55357", "56832"}}, // a surrogate pair: two
        {{}, false, true, "Z", {"90s"}},
    };
    for (const Case& c : cases) {
        owner.log.clear();
        // Set anew for each case, so no modifier carries over from the previous one.
        keys.SetModifiers(c.ctrl, c.shift, false);
        for (const FOsKeyPress& p : c.presses)
            keys.KeyDown(p);
        keys.Text(c.text);
        EXPECT_EQ(owner.log, c.expected) << c.text << " " << c.presses.size();
    }
    // Alt with a letter is a command, not text.
    owner.log.clear();
    keys.SetModifiers(false, false, true);
    keys.Text("x");
    EXPECT_TRUE(owner.log.empty());

    // Ctrl+C, Ctrl+X and Ctrl+V with and without text.
    keys.SetModifiers(true, false, false);
    owner.log.clear();
    keys.KeyDown({K::kLetter, 'C'});
    keys.KeyDown({K::kLetter, 'V'});
    EXPECT_EQ(owner.log,
              (std::vector<std::string>{"3c", "22c"})); // nothing selected, nothing on the clipboard
    owner.selection = "picked";
    owner.log.clear();
    keys.KeyDown({K::kLetter, 'C'});
    EXPECT_EQ(clipboard, "picked");
    keys.KeyDown({K::kLetter, 'X'});
    EXPECT_EQ(owner.selection, "");
    // The selection is already empty, so this cut is passed on as code 24 and leaves the clipboard
    // alone. The paste that follows therefore still delivers "picked".
    keys.KeyDown({K::kLetter, 'X'});
    keys.KeyDown({K::kLetter, 'V'});
    EXPECT_EQ(owner.log, (std::vector<std::string>{"24c", "paste:picked"}));
}

TEST(OsPointerTest, PressesClicksAndDraggingATitlelessWindow)
{
    using P = EOsPress;
    KeyOwner owner;
    // Down takes the position in the window, the kind of press, three flags and the position on
    // the screen. The third flag is the one that permits dragging, as the later steps show.
    FOsPointerInput pointer(&owner);
    int dx = 0, dy = 0;
    // A second press while the button is held is no press; the release clears the button.
    pointer.Down(5, 6, P::kSingle, false, false, false, 100, 100);
    pointer.Down(5, 6, P::kHeld, false, false, false, 100, 100);
    pointer.Up(5, 6, false, false);
    // The button is already up, so this second release is not reported.
    pointer.Up(5, 6, false, false);
    pointer.Down(7, 8, P::kSingle, false, false, false, 100, 100);
    EXPECT_EQ(owner.log, (std::vector<std::string>{"down 5,6", "up", "down 7,8"}));
    // The second half of a double click is a press, then the double click.
    owner.log.clear();
    pointer.Up(7, 8, false, false);
    pointer.Down(7, 8, P::kSecond, false, false, false, 100, 100);
    // Cancel clears the button without telling the owner, so no "up" follows the double click in
    // the log.
    pointer.Cancel();
    EXPECT_EQ(owner.log, (std::vector<std::string>{"up", "down 7,8", "double"}));
    EXPECT_FALSE(pointer.IsButtonDown());
    // A release that went to another window leaves the button down here; the display's next
    // press is still a press, and its pair still a double click.
    owner.log.clear();
    pointer.Down(9, 9, P::kSingle, false, false, false, 100, 100);
    pointer.Down(9, 9, P::kSingle, false, false, false, 100, 100);
    pointer.Down(9, 9, P::kSecond, false, false, false, 100, 100);
    pointer.Up(9, 9, false, false);
    EXPECT_EQ(owner.log, (std::vector<std::string>{"down 9,9", "down 9,9", "down 9,9", "double", "up"}));
    // Without a title bar, a press no object takes drags the window by the pointer's moves on the screen.
    owner.log.clear();
    pointer.Down(1, 1, P::kSingle, false, false, true, 100, 100);
    // The drag distance comes from the screen positions: 110 - 100 = 10 and 95 - 100 = -5. A move
    // used for dragging is not passed to the owner, so the final log has no "move 1,1".
    EXPECT_TRUE(pointer.Move(1, 1, 110, 95, dx, dy));
    EXPECT_EQ(dx, 10);
    EXPECT_EQ(dy, -5);
    pointer.Up(1, 1, false, false);
    // The release ended the drag, so this move goes to the owner as an ordinary one.
    EXPECT_FALSE(pointer.Move(2, 2, 111, 95, dx, dy));
    // A press an object took does not drag.
    owner.downAnswer = true;
    pointer.Down(3, 3, P::kSingle, false, false, true, 111, 95);
    EXPECT_FALSE(pointer.Move(4, 4, 130, 95, dx, dy));
    EXPECT_EQ(owner.log, (std::vector<std::string>{"down 1,1", "up", "move 2,2", "down 3,3", "move 4,4"}));
}

TEST(OsPointerTest, TwoPressesPairByTheDisplaysTimeAndPlaceInOneWindow)
{
    // Just the addresses are used, as two distinct window identities; the values do not matter.
    const int a = 0, b = 0;
    struct Press {
        const void* window;
        uint32_t time; // the display's clock, ms
        int x, y;      // on the screen
        // The expected answer: whether this press completes a double click.
        bool second;
    };
    struct Case {
        const char* what;
        std::vector<Press> presses;
    };
    // Both limits are inclusive. 500 ms and 32 pixels on either axis still pair, while 501 ms or
    // 33 pixels do not. Times are subtracted as unsigned 32-bit values, so from 0xFFFFFFF0 to 0x40
    // is 0x50, or 80 ms, despite the wrap.
    const Case cases[] = {
        {"at once, same place", {{&a, 1000, 50, 50, false}, {&a, 1080, 50, 50, true}}},
        {"at the limit of time and place", {{&a, 1000, 50, 50, false}, {&a, 1500, 82, 18, true}}},
        {"just too late", {{&a, 1000, 50, 50, false}, {&a, 1501, 50, 50, false}}},
        {"just too far", {{&a, 1000, 50, 50, false}, {&a, 1010, 83, 50, false}}},
        {"in another window", {{&a, 1000, 50, 50, false}, {&b, 1010, 50, 50, false}}},
        {"a third press starts a new pair, a fourth ends it",
         {{&a, 1000, 50, 50, false},
          {&a, 1100, 50, 50, true},
          {&a, 1200, 50, 50, false},
          {&a, 1300, 50, 50, true}}},
        {"a press elsewhere between breaks the pair",
         {{&a, 1000, 50, 50, false}, {&b, 1050, 400, 50, false}, {&a, 1100, 50, 50, false}}},
        {"across the display clock's wrap", {{&a, 0xFFFFFFF0u, 50, 50, false}, {&a, 0x40, 50, 50, true}}},
    };
    for (const Case& c : cases) {
        // A new object per case, so the last press of one case cannot pair with the first of the
        // next.
        FOsClickPairs pairs;
        pairs.SetLimits(500, 32);
        for (size_t i = 0; i < c.presses.size(); ++i) {
            const Press& p = c.presses[i];
            FOsPress press;
            press.window = p.window;
            press.timed = true;
            press.timeMs = p.time;
            press.x = p.x;
            press.y = p.y;
            EXPECT_EQ(pairs.Press(press), p.second) << c.what << ", press " << i + 1;
        }
    }
    // A display that gives no times counts the series itself; the window and place still count.
    FOsClickPairs pairs;
    FOsPress press;
    press.window = &a;
    EXPECT_FALSE(pairs.Press(press));
    // The second click of the series completes a pair and the third starts a new one. The fourth
    // would complete that, but it falls in another window and so counts as a first press.
    press.clicks = 2;
    EXPECT_TRUE(pairs.Press(press));
    press.clicks = 3;
    EXPECT_FALSE(pairs.Press(press));
    press.window = &b;
    press.clicks = 4;
    EXPECT_FALSE(pairs.Press(press)) << "counted on from a press in another window";
    // A window gone leaves no press to pair with, whatever comes at its address.
    press.clicks = 1;
    EXPECT_FALSE(pairs.Press(press));
    // Without this call, the press with count 2 would pair with the one just before it in the same
    // window.
    pairs.Forget(&b);
    press.clicks = 2;
    EXPECT_FALSE(pairs.Press(press));
}

TEST(OsPointerTest, CursorsAreWhiteBlackOrClear)
{
    // One byte per pixel of a 16 by 16 cursor goes in, and one bit per pixel comes out, highest
    // bit first, two bytes per row. Pixel 17 is therefore byte 17 / 8 = 2, bit 0x80 >> 1 = 0x40. A
    // mask bit marks an opaque pixel and a data bit a black one, so the white pixel 1 appears in
    // mask[0] but not in data[0].
    unsigned char alpha[256] = {}, green[256] = {};
    alpha[0] = 255; // opaque dark: black
    alpha[1] = 129; // opaque bright: white
    green[1] = 200;
    alpha[2] = 128; // not opaque enough: clear
    green[2] = 255;
    alpha[17] = 255; // row 1, column 1: black
    green[17] = 128;
    const FOsCursorMasks masks = BuildOsCursorMasks(alpha, green);
    EXPECT_EQ(masks.mask[0], 0xC0);
    EXPECT_EQ(masks.data[0], 0x80);
    EXPECT_EQ(masks.mask[2], 0x40);
    EXPECT_EQ(masks.data[2], 0x40);
    // The bytes cannot be negative, so a sum of zero proves that the other 30 in both arrays are
    // zero.
    int others = 0;
    for (int i = 0; i < 32; ++i)
        others += (i != 0 && i != 2) ? masks.mask[i] + masks.data[i] : 0;
    EXPECT_EQ(others, 0);
}

// ---- The self-drawn bar ----

TEST(OsMenuBarTest, ClicksOpenPullDownsAndChooseItems)
{
    // The box font is selected before the application is built, so the bar is laid out with it,
    // and the system fonts are selected again at the end for the tests that follow.
    SelectOsTextLayer(FOsTextLayerKind::kBoxFont);
    MenuRun m;
    ASSERT_TRUE(m.os);
    FOsMenuBar& bar = m.os->GetMenuBar();
    const int height = bar.GetHeight();
    ASSERT_GT(height, 0);
    // Below the bar nothing is taken while no pull-down is open.
    EXPECT_FALSE(bar.MouseDown(5, height + 5));
    EXPECT_TRUE(bar.MouseDown(12, height / 2));
    ASSERT_TRUE(bar.IsOpen());
    // Copied while the pull-down is open and reused after it closes; disabling an item does not
    // change its size.
    const FRect pull = bar.GetPullDownRect();
    EXPECT_EQ(pull.top, height);
    // The first row is Open; a click chooses it and closes the pull-down.
    EXPECT_TRUE(bar.MouseDown(pull.left + 30, pull.top + 4));
    EXPECT_FALSE(bar.IsOpen());
    EXPECT_EQ(m.Take(), "check,state=true,open");
    // A click on a disabled row keeps the pull-down open and chooses nothing.
    m.Item("W.File.Save")->UiRelayMessage(FWideString("Disable"), nullptr);
    bar.MouseDown(12, height / 2);
    // Five rows are drawn, since the unlabelled item has none. Taken off the height are 2 pixels
    // for the top and bottom edges and 7 for the separator.
    const int rowHeight = (pull.Height() - 2 - 7) / 5;
    // Skips the top edge, the Open row and the separator, then goes 2 pixels into the Save row.
    EXPECT_TRUE(bar.MouseDown(pull.left + 30, pull.top + 1 + rowHeight + 7 + 2));
    EXPECT_TRUE(bar.IsOpen());
    // A click elsewhere closes it and goes no further.
    EXPECT_TRUE(bar.MouseDown(pull.right + 50, pull.bottom + 2));
    EXPECT_FALSE(bar.IsOpen());
    EXPECT_EQ(m.Take(), "");

    // Drawing: the bar's grey, the title's glyph boxes, the open pull-down below it.
    bar.MouseDown(12, height / 2);
    // Filled with a marker colour, so pixels that Draw leaves alone can be told from those it
    // paints. Index 299 is the right end of the top row, showing that the bar spans the full
    // width; the last pixel lies outside everything drawn.
    std::vector<uint32_t> pixels(300u * 200u, 0xFF123456);
    bar.Draw(pixels.data(), 300, 200);
    EXPECT_EQ(pixels[299], 0xFFE6E6E6);
    EXPECT_EQ(pixels[static_cast<size_t>(pull.top + 1) * 300 + static_cast<size_t>(pull.right - 3)],
              0xFFF8F8F8);
    EXPECT_EQ(pixels[199u * 300u + 299u], 0xFF123456);
    SelectOsTextLayer(FOsTextLayerKind::kSystemFonts);
}

} // namespace
