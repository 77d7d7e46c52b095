/*
 * Tests a script-driven application from the outside: a test gives FUiTestApp a short script, then
 * sends commands, fires events or ticks, and looks at what happened. The effects are read from
 * probe objects, found by name while they live, from the captured debug trace and from the
 * headless desktop. That desktop is global and is reset by every FUiTestApp constructor, so a test
 * that needs a held name or a system language builds the run without initialising it, sets the
 * desktop up and calls Init afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "FCodePage.h"
#include "FDebugTrace.h"
#include "FException.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeldLauncher.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FSCDiskWin.h"
#include "FUiTestApp.h"
#include "FUiWindowClass.h"
#include "FWorkLanes.h"
#include "TestWait.h"

namespace
{

// Wraps a body in the script's root element. The root attributes can be replaced as a whole, which
// lets a test leave out the name or add the single-instance settings.
std::string Script(const std::string& body, const std::string& rootAttributes = "Name=\"TestApp\"")
{
    return "<UI_SCRIPT " + rootAttributes + ">\n" + body + "\n</UI_SCRIPT>\n";
}

// The smallest body with which initialisation succeeds, given a named root.
const char* const kOneWindow = R"(<WINDOW Name="MainWin"><PROBE Name="Inside"/></WINDOW>)";

TEST(GenericUiAppTest, InitFailsWithoutNameOrWindowAndSucceedsOtherwise)
{
    struct Case {
        const char* what;
        std::string script;
        bool ok;
        const char* exception;
    };
    std::string manyWindows;
    // The loop runs to the limit inclusive, so it makes exactly one window too many.
    for (int i = 0; i <= kMaxUiScriptWindows; ++i)
        manyWindows += "<WINDOW Name=\"W" + std::to_string(i) + "\" DX=\"20\" DY=\"20\"/>";
    const Case cases[] = {
        {"more windows than allowed", Script(manyWindows), false,
         "User Interface Script Error (the script declares"},
        {"no Name", Script(kOneWindow, "AppName=\"X\""), false, ""},
        {"no WINDOW", Script("<PROBE Name=\"P\"/>"), false, ""},
        {"not a script at all", "this is not XML", false, "XML Parser Error"},
        {"unclosed element", "<UI_SCRIPT Name=\"X\"><WINDOW Name=\"W\">", false, "XML Parser Error"},
        {"empty file", "", false, ""},
        {"name and window", Script(kOneWindow), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The run ends with each pass of the loop, so every case starts with a new application on
        // a reset desktop.
        FUiTestApp run(c.script);
        // The expected exception text is compared as a prefix, because the rest of the message
        // varies. An empty prefix matches any text, so in those rows the result alone decides.
        EXPECT_EQ(run.GetInitResult(), c.ok);
        EXPECT_EQ(run.GetInitException().substr(0, std::string(c.exception).size()), c.exception)
            << run.GetInitException();
    }
}

TEST(GenericUiAppTest, UnknownElementsAreSkippedAndRelaysToNothingTraced)
{
    // Element types with no creator are left out with everything inside them; the rest
    // of the script still makes its objects. Relays whose targets do not exist are
    // traced at connection and do nothing when fired.
    FDebugTraceCapture trace;
    // The trace capture has to be in place before this line, since failed relay connections are
    // traced while the script is being initialised.
    FUiTestApp run(Script(R"(
        <GADGET Name="G"><PROBE Name="InsideUnknown"/></GADGET>
        <PROBE Name="P"/>
        <WINDOW Name="MainWin">
          <WIDGET_OF_THE_FUTURE Size="3"><PROBE Name="AlsoLost"/></WIDGET_OF_THE_FUTURE>
          <PROBE Name="Kept"/>
          <ON_ACTIVATE Relay="Nobody" Message="Lost"/>
          <ON_DEACTIVATE LocalRelay="Missing.Child" Message="Lost"/>
          <ON_MOVE Relay="P" Message="Moved"/>
        </WINDOW>)"));
    ASSERT_TRUE(run.GetInitResult()) << run.GetInitException();
    EXPECT_EQ(FProbeObject::FindLive("InsideUnknown"), nullptr);
    EXPECT_EQ(FProbeObject::FindLive("AlsoLost"), nullptr);
    ASSERT_NE(FProbeObject::FindLive("Kept"), nullptr);
    ASSERT_NE(FProbeObject::FindLive("P"), nullptr);
    EXPECT_TRUE(trace.Contains("UiApp::GetUiRelay(Nobody) FAILED!\n"));
    // A LocalRelay target is looked up below its own window, so the trace shows the window's name
    // in front of the name written in the script.
    EXPECT_TRUE(trace.Contains("RelayEvent::Connect() window target (MainWin.Missing.Child) FAILED!\n"));

    auto* window = dynamic_cast<FGenericUiWindow*>(run.GetApp()->GetFirstWindow());
    ASSERT_NE(window, nullptr);
    // Drops the messages received during creation, so that what remains at the end came from the
    // three window events. Two of those have no target, which leaves the move event's message.
    FProbeObject::FindLive("P")->Clear();
    window->OnActivate();
    window->OnDeactivate();
    window->OnOsMove(5, 6);
    EXPECT_EQ(FProbeObject::FindLive("P")->GetMessages(), "Moved");
}

TEST(GenericUiAppTest, PostCreationGoesToObjectsInPreOrderThenWindowsThenInstances)
{
    // The log is shared by all probes, which makes the order between objects visible; it outlives
    // a run, so entries of earlier tests are cleared first.
    FProbeObject::SharedLog().clear();
    FUiTestApp run(Script(R"(
        <PROBE Name="A"/>
        <PROBE Name="B"/>
        <WINDOW Name="W1"><PROBE Name="InW1"/></WINDOW>
        <WINDOW Name="W2"><PROBE Name="InW2"/></WINDOW>
        <WINDOWCLASS Name="Dialog"><PROBE Name="InDialog"/></WINDOWCLASS>
        <ON_SHOW_MAIN_WINDOW Relay="A" Message="ShowMain"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    std::vector<std::string> post;
    for (const std::string& entry : FProbeObject::SharedLog()) {
        // An entry begins with the probe's name and a colon; the name is all that the order check
        // needs.
        if (entry.find("Post Creation Initialization") != std::string::npos)
            post.push_back(entry.substr(0, entry.find(':')));
    }
    // InDialog is missing on purpose: a window class makes its contents when an instance is
    // created, not when the script is read.
    EXPECT_EQ(post, (std::vector<std::string>{"A", "B", "InW1", "InW2"}));
    auto* first = dynamic_cast<FGenericUiWindow*>(run.GetApp()->GetFirstWindow());
    ASSERT_NE(first, nullptr);
    // Of the two windows, the first one created carries the tick.
    EXPECT_TRUE(first->IsTickWindow());
    EXPECT_FALSE(dynamic_cast<FGenericUiWindow*>(first->GetNextWindow())->IsTickWindow());
    // ON_SHOW_MAIN_WINDOW is an application event only: no object was made for it.
    EXPECT_EQ(FProbeObject::FindLive("A")->GetMessages(), "Post Creation Initialization");
    EXPECT_TRUE(run.GetApp()->UiRelayMessage(FWideString("ShowMainWindow"), nullptr));
    EXPECT_EQ(FProbeObject::FindLive("A")->GetMessages(), "Post Creation Initialization,ShowMain");

    // A class instance made later gets its own Post-Creation.
    FWideString names[2] = {FWideString("Dialog"), FWideString("NoParent")};
    // The command takes an array of two names, the window class first.
    EXPECT_TRUE(run.GetApp()->UiRelayMessage(FWideString("CreateWindow"), names));
    ASSERT_NE(FProbeObject::FindLive("InDialog"), nullptr);
    EXPECT_EQ(FProbeObject::FindLive("InDialog")->GetMessages(), "Post Creation Initialization");
}

TEST(GenericUiAppTest, RelayNamesResolveAsDocumented)
{
    FUiTestApp run(Script(R"(<PROBE Name="Bridge"/><WINDOW Name="MainWin"><PROBE Name="List"/></WINDOW>
        <WINDOWCLASS Name="Dialog"/>)",
                          "Name=\"App\""));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    // The live probes are fetched once; the cases below compare pointers, so a name has to resolve
    // to that very object.
    FIUiRelay* bridge = FProbeObject::FindLive("Bridge");
    FIUiRelay* list = FProbeObject::FindLive("List");
    struct Case {
        const char* name;
        FIUiRelay* expected;
        const char* trace;
    };
    // Names without the application prefix resolve silently, while prefixed ones trace a success
    // whose digit tells the kind of target: 0 for a top-level object, 1 for an object in a window
    // and 2, further down, for a window class. A failure is traced with or without the prefix.
    const Case cases[] = {
        {"App", app, ""},
        {"", app, ""},
        {"Bridge", bridge, ""},
        {"App.Bridge", bridge, "UiApp::GetUiRelay(App.Bridge) Success0\n"},
        {"MainWin.List", list, ""},
        {"App.MainWin.List", list, "UiApp::GetUiRelay(App.MainWin.List) Success1\n"},
        {"App.", nullptr, "UiApp::GetUiRelay(App.) FAILED!\n"},
        {"Other.List", nullptr, "UiApp::GetUiRelay(Other.List) FAILED!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case allows an exact comparison, so an unexpected extra trace line
        // fails too.
        FDebugTraceCapture trace;
        EXPECT_EQ(app->GetUiRelay(FWideString(c.name)), c.expected);
        EXPECT_EQ(trace.GetText(), c.trace);
    }
    FDebugTraceCapture trace;
    // No Dialog instance exists at this point, yet the name still yields a relay, which stands for
    // whatever instance is on top later.
    FIUiRelay* top = app->GetUiRelay(FWideString("App.Dialog.Top"));
    EXPECT_NE(top, nullptr);
    EXPECT_EQ(trace.GetText(), "UiApp::GetUiRelay(App.Dialog.Top) Success2\n");
    EXPECT_EQ(app->GetUiRelay(FWideString("Dialog.Top")), top); // one relay per suffix
}

TEST(GenericUiAppTest, CommandsNeedTheirDataAndOpenPathFiresInDocumentOrder)
{
    FUiTestApp run(Script(std::string(kOneWindow) + R"(<PROBE Name="P"/>
        <ON_OPEN_PATH_EVENT Relay="P" Message="First"/>
        <ON_OPEN_PATH_EVENT Relay="P" Message="Second"/>
        <ON_VOLUMES_CHANGED_EVENT Relay="P" Message="Volumes"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    // These commands read their argument from the data pointer, so with null they must report
    // failure instead of using it.
    for (const char* command : {"CreateWindow", "ShowTopOrCreateWindow", "LaunchURL", "SetLanguage"})
        EXPECT_FALSE(app->UiRelayMessage(FWideString(command), nullptr)) << command;
    EXPECT_FALSE(app->UiRelayMessage(FWideString("NoSuchCommand"), nullptr));

    FProbeObject* probe = FProbeObject::FindLive("P");
    probe->Clear();
    // Tells the probe that First carries a string, so that its record holds the path's text for
    // the check below.
    probe->SetDataKind("First", EProbeData::kString);
    FWideString path("/home/u/pictures");
    EXPECT_TRUE(app->FireOpenPathEvent(&path));
    EXPECT_TRUE(app->FireVolumesChangedEvent());
    EXPECT_EQ(probe->GetMessages(), "First,Second,Volumes");
    EXPECT_EQ(probe->GetRecords()[0].data, "/home/u/pictures");

    FDebugTraceCapture trace;
    FWideString names[2] = {FWideString("NoSuchClass"), FWideString("NoParent")};
    // The command itself is well formed and therefore returns true; that the class is unknown
    // shows up in the trace alone.
    EXPECT_TRUE(app->UiRelayMessage(FWideString("CreateWindow"), names));
    EXPECT_TRUE(trace.Contains("***ERROR: APP FAILED TO CREATE WINDOW OF CLASS 'NoSuchClass'!\n"));
}

// The shortcut is written and launched on a storage worker: while the opener holds the
// first launch, the application's thread asks for another and goes on.
TEST(GenericUiAppTest, LaunchUrlWritesAPrivateShortcutAndLaunchesIt)
{
    // Declared outside the inner block, so the written shortcut can still be read after the
    // application is gone.
    FScopedTempFolder runtime;
    FScopedEnv env("XDG_RUNTIME_DIR", runtime.GetPath());
    FHeldLauncher launcher;
    {
        FUiTestApp run(Script(kOneWindow));
        ASSERT_TRUE(run.GetInitResult());
        run.GetApp()->SetHelpURL(FWideString("https://example.invalid/help"));
        FWideString key("HELP");
        // HELP is a key, not an address: it is replaced by the help URL set above, as the first
        // launch shows. Other text is launched as given.
        EXPECT_TRUE(run.GetApp()->UiRelayMessage(FWideString("LaunchURL"), &key));
        // The condition is polled while finished lane work is delivered on this thread. Once the
        // count is 1 the launcher is holding the first launch.
        EXPECT_TRUE(WaitUntil([&] { return launcher.Count() == 1; }, [] { DeliverWorkLanes(); }));
        FWideString plain("https://example.invalid/other");
        // This second request is made while the first is still held, and it must return without
        // waiting for it.
        EXPECT_TRUE(run.GetApp()->UiRelayMessage(FWideString("LaunchURL"), &plain));
        launcher.Release();
        // Idle lanes mean that both launches are through, so the block can end and the results are
        // final.
        ASSERT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); }));
    }
    const std::string folder = runtime.Join("rawbench-" + std::to_string(geteuid()));
    std::string bytes;
    ASSERT_TRUE(runtime.ReadFile("rawbench-" + std::to_string(geteuid()) + "/q7f.url", bytes));
    // Both launches use the same file, so it holds the address of the later one.
    EXPECT_EQ(bytes, "[InternetShortcut]\nURL=https://example.invalid/other\n");
    std::vector<std::vector<std::string>> launched;
    for (const FLaunchRequest& request : launcher.Requests())
        launched.push_back(request.m_argv);
    ASSERT_EQ(launched.size(), 2u);
    // No launch may have come from this thread, which is the application's own.
    EXPECT_FALSE(launcher.CameOn(std::this_thread::get_id()));
    std::string all;
    // The arguments are joined because the position of the address depends on the command that
    // opens it.
    for (const std::string& arg : launched[0])
        all += arg + " ";
    EXPECT_NE(all.find("https://example.invalid/help"), std::string::npos) << all;
    struct stat info {
    };
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    // No permission bits for group or others may be set: 0700 & 077 is 0, while 0755 would leave
    // 055. Using lstat examines the entry itself and does not follow a link.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST(GenericUiAppTest, SingleInstanceWithARunningInstanceCreatesNothing)
{
    GetHeadlessDesktop().Reset();
    const std::string script =
        Script(std::string(kOneWindow) + R"(<PROBE Name="Solo"/>)",
               "Name=\"TestApp\" _SingleInstApp=\"true\" _DeclareAppName=\"TestAppLock\"");
    FUiTestApp first(script);
    ASSERT_TRUE(first.GetInitResult());
    EXPECT_FALSE(first.GetAnotherInstance());
    // The second run shares the desktop on which the first holds the name.
    const auto held = GetHeadlessDesktop().heldNames;
    // The constructor resets the desktop and with it the names held by the first run. They are
    // therefore copied beforehand, put back afterwards, and initialisation waits for the explicit
    // call.
    FUiTestApp second(script, false);
    GetHeadlessDesktop().heldNames = held;
    // Finding a running instance counts as success: Init returns true, but no window or top-level
    // object is made.
    EXPECT_TRUE(second.Init());
    EXPECT_TRUE(second.GetAnotherInstance());
    EXPECT_EQ(second.GetApp()->GetFirstWindow(), nullptr);
    EXPECT_EQ(second.GetApp()->GetFirstTopLevelObject(), nullptr);
    // Removing the quotes leaves four units, a slash, an a, a space and a b. They fill records 2
    // to 5, a zero unit in record 6 ends the text, and with the two records in front and the one
    // behind that makes eight.
    SetOsProgramArgument(FWideString("/a \"b\""));
    second.GetApp()->Run(true);
    // The program argument is global, so it is emptied again for the tests that follow.
    SetOsProgramArgument(FWideString());
    const auto& records = GetHeadlessDesktop().handOver;
    ASSERT_EQ(records.size(), 8u); // show, start, five units without the quotes, end of text, open
    EXPECT_EQ(records[0].first, 0x1094);
    EXPECT_EQ(records[1].first, 0x1091);
    EXPECT_EQ(records[2], (std::pair<uint16_t, uint16_t>{0x1092, u'/'}));
    EXPECT_EQ(records[5], (std::pair<uint16_t, uint16_t>{0x1092, u'b'}));
    EXPECT_EQ(records[6], (std::pair<uint16_t, uint16_t>{0x1092, 0}));
    EXPECT_EQ(records[7].first, 0x1093);
}

TEST(GenericUiAppTest, AnotherProgramOfTheFamilyGetsALocalisedBox)
{
    GetHeadlessDesktop().Reset();
    FUiTestApp run(UiBaseScript(EUiScriptVariant::kSingleInstance), false);
    // Only the family name is held, not this application's own, which is how a different program
    // of the same family looks from here.
    GetHeadlessDesktop().heldNames = {"TestFamily"};
    GetHeadlessDesktop().systemLanguage = "de";
    EXPECT_TRUE(run.Init());
    EXPECT_TRUE(run.GetAnotherInstance());
    EXPECT_EQ(run.GetApp()->GetFirstWindow(), nullptr);
    // The language follows the system's setting even though start-up stops early, since the
    // message box needs it.
    EXPECT_EQ(Utf8FromWide(run.GetApp()->GetCurrentLanguage()), "German");
    const auto& boxes = GetHeadlessDesktop().messageBoxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (std::pair<std::string, std::string>{"Busy", "Other app runs"}));
    // The state file is written while the application is deleted, so it can be read only after
    // this call.
    run.Finish();
    auto state = run.ReadStateFile();
    ASSERT_TRUE(state);
    FPropList* entry = state->GetFirstChild();
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->GetString("CurrentLanguage", FWideString()) == "German");
}

TEST(GenericUiAppTest, ModalStackEnablesOnlyTheTop)
{
    FUiTestApp run(Script(R"(<WINDOW Name="Main"/><WINDOW Name="Other"/>
        <WINDOWCLASS Name="Dialog" _Modal="true" _Visible="false"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    auto* main = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("Main")));
    auto* other = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("Other")));
    FWideString dialog("Dialog");
    // No instance exists yet, so the command creates one and shows it, although the class is
    // declared invisible.
    EXPECT_TRUE(app->UiRelayMessage(FWideString("ShowTopOrCreateWindow"), &dialog));
    FUiWindowClass* windowClass = app->FindWindowClass(dialog);
    auto* instance = dynamic_cast<FGenericUiWindow*>(windowClass->GetTopInstance());
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->IsVisible());
    EXPECT_TRUE(instance->IsOsEnabled());
    EXPECT_FALSE(main->IsOsEnabled());
    EXPECT_FALSE(other->IsOsEnabled());
    // Showing again reuses the instance.
    EXPECT_TRUE(app->UiRelayMessage(FWideString("ShowTopOrCreateWindow"), &dialog));
    // The class still has a single instance, so the second command found the first one and did not
    // create another.
    EXPECT_EQ(windowClass->GetInstances().size(), 1u);

    // Hiding gives the other windows back their input but does not destroy the instance, which is
    // still there to be asked below.
    instance->UiRelayMessage(FWideString("Hide"), nullptr);
    EXPECT_TRUE(main->IsOsEnabled());
    EXPECT_TRUE(other->IsOsEnabled());
    EXPECT_TRUE(instance->IsOsEnabled());
}

// A modal window hidden again while already hidden (a dialog whose work ends after the user
// or the program closed it) leaves the modal window in force holding the others.
TEST(GenericUiAppTest, HidingAHiddenModalWindowLeavesTheOneInForce)
{
    FUiTestApp run(Script(R"(<WINDOW Name="Main"/>
        <WINDOW Name="Notice" _Modal="true" _Visible="false"/>
        <WINDOW Name="Closed" _Modal="true" _Visible="false"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    auto* main = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("Main")));
    auto* notice = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("Notice")));
    auto* closed = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("Closed")));
    ASSERT_TRUE(main && notice && closed);
    notice->UiRelayMessage(FWideString("Show"), nullptr);
    closed->UiRelayMessage(FWideString("Hide"), nullptr);
    EXPECT_TRUE(notice->IsOsEnabled());
    EXPECT_FALSE(main->IsOsEnabled()) << "the notice no longer holds the main window";
    // The counterpart to the step above: hiding the modal window that really is in force does
    // release the main window.
    notice->UiRelayMessage(FWideString("Hide"), nullptr);
    EXPECT_TRUE(main->IsOsEnabled());
}

// A modal window that comes while a question is in front (a batch's notice while the user
// answers a dialog's question) waits for the answer, and comes on the tick after it; hidden
// meanwhile, it never comes. A modal window that leaves the screen from under another leaves
// the one in front holding the others.
TEST(GenericUiAppTest, AModalWindowThatComesWhileAQuestionIsInFrontWaitsForTheAnswer)
{
    // Question is the one window marked as a question; the other three modal windows differ only
    // by name, so differences between them come from the order of the steps.
    FUiTestApp run(Script(R"(<WINDOW Name="Main"/>
        <WINDOW Name="Dialog" _Modal="true" _Visible="false"/>
        <WINDOW Name="Question" _Modal="true" _Question="true" _Visible="false"/>
        <WINDOW Name="Notice" _Modal="true" _Visible="false"/>
        <WINDOW Name="Later" _Modal="true" _Visible="false"/>)"));
    ASSERT_TRUE(run.GetInitResult());
    FGenericUiApp* app = run.GetApp();
    // Each window: hidden (-), on screen taking input (E) or on screen held (d).
    const auto states = [&] {
        std::string text;
        for (const char* name : {"Main", "Dialog", "Question", "Notice", "Later"}) {
            auto* window = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString(name)));
            // Visibility is asked first, so a hidden window reads as a dash whatever its enabled
            // state is.
            text += std::string(name) + ":" +
                    (!window->IsVisible()    ? "-"
                     : window->IsOsEnabled() ? "E"
                                             : "d") +
                    " ";
        }
        return text;
    };
    // The picture while the question is open. Six steps in a row must leave it unchanged, so it is
    // written once.
    const std::string asked = "Main:d Dialog:d Question:E Notice:- Later:- ";
    struct Step {
        const char* window; // null: a tick
        const char* message;
        std::string after;
    };
    // Notice and Later are both asked for while the question is open and stay hidden, and Later is
    // withdrawn before the answer. Hiding the question first gives the input back to Dialog; the
    // next tick brings Notice in front of it, and a further tick changes nothing. Later never
    // appears. Dialog then leaves from under Notice without freeing Main, which happens when
    // Notice itself is hidden.
    const Step steps[] = {
        {"Dialog", "Show", "Main:d Dialog:E Question:- Notice:- Later:- "},
        {"Question", "Show", asked},
        {"Notice", "Show", asked},
        {"Dialog", "Show", asked},
        {"Later", "Show", asked},
        {"Later", "Hide", asked},
        {nullptr, nullptr, asked},
        {"Question", "Hide", "Main:d Dialog:E Question:- Notice:- Later:- "},
        {nullptr, nullptr, "Main:d Dialog:d Question:- Notice:E Later:- "},
        {nullptr, nullptr, "Main:d Dialog:d Question:- Notice:E Later:- "},
        {"Dialog", "Hide", "Main:d Dialog:- Question:- Notice:E Later:- "},
        {"Notice", "Hide", "Main:E Dialog:- Question:- Notice:- Later:- "},
    };
    // The steps build on one another, so their order matters. A mismatch is reported with the step
    // that caused it, and the loop goes on.
    for (const Step& step : steps) {
        if (step.window)
            app->FindUiWindow(FWideString(step.window))->UiRelayMessage(FWideString(step.message), nullptr);
        else
            app->Tick(10);
        EXPECT_EQ(states(), step.after) << "after " << (step.window ? step.window : "a tick") << " "
                                        << (step.message ? step.message : "");
    }
}

} // namespace
