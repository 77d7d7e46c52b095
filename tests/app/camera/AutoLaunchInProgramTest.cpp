#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "DisplayWaitRecorder.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FOsAutoLaunchLink.h"
#include "FScopedTempFolder.h"
#include "FUiAutoLaunchManagerWin.h"
#include "FUiCheckbox.h"
#include "FUiMultiText.h"
#include "TestWait.h"

extern char** environ;

// A damaged auto-launch preference file never keeps the program from starting: it is
// set aside for the user to inspect, automatic launching stays off, and one box says so.
TEST(AutoLaunchInProgramTest, ADamagedPreferenceFileIsSetAsideAndTheProgramStarts)
{
    FAppHarness harness;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    const std::string folder = std::string(config) + "/Rawbench/Talvo";
    mkdir((std::string(config) + "/Rawbench").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    const std::string damaged = "<AUTO_LAUNCH_PREFS AutoLaunchApplication_Name=\"launch";
    std::ofstream(folder + "/AutoLaunchPreferences.xml") << damaged;
    size_t boxes = 0;
    const int status = harness.Start([&](FAppHarness& app) {
        boxes = app.MessageBoxes().size();
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(harness.BodyRan());
    ASSERT_EQ(boxes, 1u);
    EXPECT_EQ(harness.MessageBoxes()[0].first, "Start When Camera Connects");
    std::ifstream in(folder + "/AutoLaunchPreferences.unreadable-0.xml");
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, damaged);
    EXPECT_FALSE(std::ifstream(folder + "/AutoLaunchPreferences.xml").good());
}

namespace
{

// The auto-launch program's stand-in, listening in a runtime folder of the test's own.
class FAutoLaunchStub
{
public:
    explicit FAutoLaunchStub(const char* mode)
        : m_runtime("XDG_RUNTIME_DIR", m_run.GetPath()),
          m_socket(GetOsAutoLaunchSocketPath("AutoLauncher", "AutoLaunchApp"))
    {
        std::vector<std::string> args = {RB_AUTOLAUNCH_STUB, m_socket, m_run.Join("stub.log"), "0", mode};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, RB_AUTOLAUNCH_STUB, nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
    }
    ~FAutoLaunchStub()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string Log() const
    {
        std::ifstream in(m_run.Join("stub.log"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Listens() const
    {
        return m_pid > 0 && WaitUntil([&] { return OsAutoLaunchWindowExists(m_socket); });
    }

private:
    FScopedTempFolder m_run;
    FScopedEnv m_runtime;
    std::string m_socket;
    pid_t m_pid = 0;
};

} // namespace

// File ▸ Start When Camera Connects: the dialog shows the running program's state once it
// answers, a click on the box and OK switch it on, and Cancel leaves it as it was.
TEST(AutoLaunchInProgramTest, TheDialogShowsAndSwitchesTheState)
{
    FAutoLaunchStub stub("plain");
    ASSERT_TRUE(stub.Listens());
    FAppHarness harness;
    bool shownOff = true, shownOn = false, afterCancel = false;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* check = dynamic_cast<FUiCheckbox*>(app.Object("AutoLaunchWin.Check"));
        auto* manager = dynamic_cast<FUiAutoLaunchManagerWin*>(app.Object("AutoLaunch"));
        ASSERT_TRUE(check && manager);
        const auto open = [&] {
            ASSERT_TRUE(app.Send("MainWin.WinMgr", "AutoLaunchWindow"));
            ASSERT_TRUE(app.Window("AutoLaunchWin")->IsVisible());
            ASSERT_TRUE(app.WaitFor([&] { return !manager->IsAsking(); }, 100));
        };
        open();
        shownOff = !check->GetState();
        ASSERT_TRUE(app.Click("AutoLaunchWin.Check"));
        ASSERT_TRUE(app.Click("AutoLaunchWin.OK"));
        EXPECT_FALSE(app.Window("AutoLaunchWin")->IsVisible());

        open();
        shownOn = check->GetState();
        ASSERT_TRUE(app.Click("AutoLaunchWin.Check"));
        ASSERT_TRUE(app.Click("AutoLaunchWin.Cancel"));
        open();
        afterCancel = check->GetState();
        app.Send("AutoLaunchWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(shownOff);
    EXPECT_TRUE(shownOn) << stub.Log();
    EXPECT_TRUE(afterCancel) << stub.Log();
}

// A program that hangs never holds the window: neither the start nor the dialog waits for
// its answer, and a click on the box before an answer comes is what the dialog keeps.
TEST(AutoLaunchInProgramTest, AProgramThatHangsHoldsNeitherTheStartNorTheDialog)
{
    FAutoLaunchStub stub("silent");
    ASSERT_TRUE(stub.Listens());
    FDisplayWaitRecorder recorder;
    FAppHarness harness;
    bool shown = false, kept = false;
    const int status = harness.Start([&](FAppHarness& app) {
        auto* check = dynamic_cast<FUiCheckbox*>(app.Object("AutoLaunchWin.Check"));
        ASSERT_NE(check, nullptr);
        ASSERT_TRUE(app.Send("MainWin.File.AutoLaunch", "Select"));
        shown = app.Window("AutoLaunchWin")->IsVisible();
        ASSERT_TRUE(app.Click("AutoLaunchWin.Check"));
        app.RunTicks(10);
        kept = check->GetState();
        app.Send("AutoLaunchWin", "Hide");
        app.Send("MainWin", "Close");
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(kept);
    EXPECT_EQ(recorder.Calls(), std::vector<std::string>{});
}

// Nothing on Linux starts the program when a camera connects: the dialog where the choice is
// made says so, whole and in the user's language.
TEST(AutoLaunchInProgramTest, TheDialogSaysNothingOnThisSystemActsOnTheChoice)
{
    struct Case {
        const char* language;
        const char* words; // a part of the note in that language
    };
    const Case cases[] = {{"English", "nothing starts Rawbench when a camera is connected"},
                          {"French", "rien ne lance Rawbench"},
                          {"German", "startet nichts Rawbench"},
                          {"Japanese", "自動では起動しません"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        FAppHarness harness;
        harness.SetStartLanguage(c.language);
        harness.Start([&](FAppHarness& app) {
            ASSERT_TRUE(app.Send("MainWin.File.AutoLaunch", "Select"));
            ASSERT_TRUE(app.Window("AutoLaunchWin")->IsVisible());
            auto* note = dynamic_cast<FUiMultiText*>(app.Object("AutoLaunchWin.Note"));
            ASSERT_NE(note, nullptr);
            note->EnsureLaidOut();
            const std::string text = Utf8FromWide(note->GetSourceText());
            EXPECT_NE(text.find(c.words), std::string::npos) << text;
            EXPECT_NE(text.find("F4"), std::string::npos) << text;
            EXPECT_LE(note->GetTotalHeight(), note->GetRect().Height()) << "the note does not show whole";
            app.Send("AutoLaunchWin", "Hide");
            app.Send("MainWin", "Close");
        });
        EXPECT_TRUE(harness.BodyRan());
    }
}
