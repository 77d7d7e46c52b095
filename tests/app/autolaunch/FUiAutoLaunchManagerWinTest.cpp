/*
 * Drives the auto-launch manager through its relay messages and judges it by recorded launches,
 * message boxes, its known state and the log of a stub program. The fixture gives each test its
 * own configuration and runtime folders; a test then writes preferences or starts the stub as it
 * needs, and creates the manager. QueryState returns the state known so far, while the program's
 * answer comes from a worker and takes effect only when DeliverWorkLanes runs on the test's
 * thread. Tests that need the answer therefore wait until IsAsking turns false and deliver
 * meanwhile.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DisplayWaitRecorder.h"
#include "FCodePage.h"
#include "FException.h"
#include "FHeadlessDesktop.h"
#include "FOsAutoLaunchLink.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "FUiAutoLaunchManagerWin.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

// POSIX leaves this declaration to the program. StartStub passes it on so that the stub inherits
// the test's environment.
extern char** environ;

namespace
{

// A private configuration and runtime folder per test, and a recording launcher.
class AutoLaunchTest : public ::testing::Test
{
protected:
    AutoLaunchTest()
        : m_config("XDG_CONFIG_HOME", m_temp.Join("config")), m_runtime("XDG_RUNTIME_DIR", m_temp.Join("run"))
    {
        mkdir(m_temp.Join("config").c_str(), 0700);
        mkdir(m_temp.Join("run").c_str(), 0700);
        FWideString path;
        // The registration outlives a single test, so a later test in the same process finds the
        // class and does not register it again.
        if (!FindStorageClass(FWideString("disk"), path))
            RegisterDiskStorageClass();
        // Nothing is really started: the launcher stores the arguments and reports 0. It captures
        // this, so it must not stay installed after the fixture is gone.
        SetDiskLauncher([this](const FLaunchRequest& request) {
            launches.push_back(request.m_argv);
            return 0;
        });
    }
    ~AutoLaunchTest() override
    {
        SetDiskLauncher({});
        // Zero means that no stub runs or that it was already reaped. The check matters because
        // kill with pid 0 would signal the test's whole process group.
        if (m_stub > 0) {
            kill(m_stub, SIGTERM);
            waitpid(m_stub, nullptr, 0);
        }
    }

    std::string PrefFolder() const { return m_temp.Join("config/Rawbench/Talvo"); }
    // The configuration folder itself comes from the constructor. An mkdir on a folder that
    // already exists just fails and is ignored, and a second call replaces the file's text.
    void WritePrefs(const std::string& text)
    {
        mkdir(m_temp.Join("config/Rawbench").c_str(), 0700);
        mkdir(PrefFolder().c_str(), 0700);
        std::ofstream(PrefFolder() + "/AutoLaunchPreferences.xml") << text;
    }
    // Names a program "launcher" in the test's folder, which exists.
    std::string Prefs()
    {
        m_temp.WriteFile("launcher", "#!/bin/sh\n");
        FWideString url;
        NativePathToURL(WideFromUtf8(m_temp.GetPath()), url);
        url += u"/";
        return "<AUTO_LAUNCH_PREFS AutoLaunchApplication_Name=\"launcher\" AutoLaunchApplication_Path=\"" +
               Utf8FromWide(url) + "\" Application_Name=\"file:///opt/rawbench/Rawbench\" State=\"True\"/>";
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Socket() const { return GetOsAutoLaunchSocketPath("AutoLauncher", "AutoLaunchApp"); }

    // Spawns the stub with the socket path, the log path, its starting state as "1" or "0", and a
    // mode that selects how it answers.
    void StartStub(bool on, const char* mode = "plain")
    {
        const std::string socket = Socket();
        std::vector<std::string> args = {RB_AUTOLAUNCH_STUB, socket, Log(), on ? "1" : "0", mode};
        // These pointers lead into the strings of args, which must stay alive and unchanged until
        // the spawn. The list ends with a null pointer, as posix_spawn requires.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&m_stub, RB_AUTOLAUNCH_STUB, nullptr, nullptr, argv.data(), environ), 0);
        // Spawning returns before the stub is ready. Without this wait the manager could find no
        // program and take the path for an absent one.
        ASSERT_TRUE(WaitUntil([&] { return OsAutoLaunchWindowExists(socket); }));
    }
    std::string Log() const { return m_temp.Join("stub.log"); }
    std::string LogText() const
    {
        std::ifstream in(Log());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Asks, and waits (as the test) for the answer to be delivered; the stub has handled
    // every earlier message by then.
    static bool Ask(FUiAutoLaunchManagerWin& manager)
    {
        bool state = false;
        manager.UiRelayMessage(FWideString("QueryState"), &state);
        EXPECT_TRUE(WaitUntil([&] { return !manager.IsAsking(); }, [] { DeliverWorkLanes(); }));
        return manager.GetKnownState();
    }

    // Declared before the two environment members because their initializers call Join on it, and
    // members are built in declaration order. They are destroyed in reverse, so the folder also
    // outlives both.
    FScopedTempFolder m_temp;
    FScopedEnv m_config;
    FScopedEnv m_runtime;
    pid_t m_stub = 0;
    std::vector<std::vector<std::string>> launches;
};

} // namespace

TEST_F(AutoLaunchTest, StartLeavesAMissingPreferenceFolderUnmadeAndReadsTheProgramsPlace)
{
    FUiAutoLaunchManagerWin bare(nullptr);
    EXPECT_EQ(bare.GetTypeName(), "AUTO_LAUNCH_MGR");
    EXPECT_TRUE(bare.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr));
    struct stat info {
    };
    EXPECT_NE(stat(PrefFolder().c_str(), &info), 0) << "reading makes no folder";
    EXPECT_TRUE(bare.GetAutoLaunchName().IsEmpty());

    WritePrefs(Prefs());
    FUiAutoLaunchManagerWin manager("whatever");
    EXPECT_EQ(manager.GetTypeName(), "AUTO_LAUNCH_MGR");
    EXPECT_TRUE(manager.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr));
    EXPECT_EQ(Utf8FromWide(manager.GetAutoLaunchName()), "launcher");
    EXPECT_EQ(Utf8FromWide(manager.GetAutoLaunchPath()).back(), '/');
}

TEST_F(AutoLaunchTest, ADamagedPreferenceFileIsSetAsideLeavesAutoLaunchOffAndIsReportedOnce)
{
    // Cut off inside an attribute value, so it cannot be parsed as XML.
    const std::string damaged = "<AUTO_LAUNCH_PREFS AutoLaunchApplication_Name=\"launcher";
    WritePrefs(damaged);
    // A file set aside at an earlier start is not overwritten.
    std::ofstream(PrefFolder() + "/AutoLaunchPreferences.unreadable-0.xml") << "older";
    // The desktop is shared by the process, so boxes from earlier tests are dropped before this
    // one counts its own.
    GetHeadlessDesktop().messageBoxes.clear();
    {
        FUiAutoLaunchManagerWin manager(nullptr);
        EXPECT_NO_THROW(manager.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr));
        EXPECT_TRUE(manager.GetAutoLaunchName().IsEmpty());
        EXPECT_TRUE(manager.GetAutoLaunchPath().IsEmpty());
        // The damaged file gave no program name, so switching on has nothing to launch.
        bool on = true;
        manager.UiRelayMessage(FWideString("SetAutoLaunchState"), &on);
        EXPECT_TRUE(launches.empty());
    }
    // Number 0 is taken by the older file, so the damaged text lands under 1, unchanged.
    EXPECT_EQ(ReadFile(PrefFolder() + "/AutoLaunchPreferences.unreadable-1.xml"), damaged);
    EXPECT_EQ(ReadFile(PrefFolder() + "/AutoLaunchPreferences.unreadable-0.xml"), "older");
    struct stat info {
    };
    EXPECT_NE(stat((PrefFolder() + "/AutoLaunchPreferences.xml").c_str(), &info), 0);
    ASSERT_EQ(GetHeadlessDesktop().messageBoxes.size(), 1u);
    EXPECT_NE(GetHeadlessDesktop().messageBoxes[0].second.find("set aside"), std::string::npos);

    // The next start finds no damaged file and says nothing.
    FUiAutoLaunchManagerWin again(nullptr);
    again.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    EXPECT_EQ(GetHeadlessDesktop().messageBoxes.size(), 1u);
}

TEST_F(AutoLaunchTest, WithTheProgramAbsentQueryIsFalseAndEnableStartsItOnlyWhenNamed)
{
    // The unnamed pass must come first, because the preferences written for the named pass stay in
    // the folder.
    for (bool named : {false, true}) {
        SCOPED_TRACE(named);
        launches.clear();
        if (named)
            WritePrefs(Prefs());
        FUiAutoLaunchManagerWin manager(nullptr);
        manager.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
        // Starts as true so that the false below proves that the query wrote to it.
        bool state = true;
        EXPECT_FALSE(manager.UiRelayMessage(FWideString("QueryState"), &state));
        EXPECT_FALSE(state);
        EXPECT_FALSE(Ask(manager));
        bool on = true;
        EXPECT_FALSE(manager.UiRelayMessage(FWideString("SetAutoLaunchState"), &on));
        if (named) {
            ASSERT_EQ(launches.size(), 1u);
            // The preferences give the folder as a URL, but the launch receives a native path as
            // its last argument.
            EXPECT_EQ(launches[0].back(), m_temp.Join("launcher"));
        } else {
            EXPECT_TRUE(launches.empty());
        }
        EXPECT_FALSE(manager.UiRelayMessage(FWideString("Remove"), nullptr));
        // Null data and unknown commands do nothing.
        EXPECT_FALSE(manager.UiRelayMessage(FWideString("QueryState"), nullptr));
        EXPECT_FALSE(manager.UiRelayMessage(FWideString("SetAutoLaunchState"), nullptr));
        EXPECT_FALSE(manager.UiRelayMessage(FWideString("queryState"), &state));
    }
}

TEST_F(AutoLaunchTest, TalksToARunningProgramAndDoesNotStartASecondOne)
{
    WritePrefs(Prefs());
    StartStub(false);
    FUiAutoLaunchManagerWin manager(nullptr);
    manager.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    EXPECT_FALSE(Ask(manager));
    bool on = true;
    EXPECT_FALSE(manager.UiRelayMessage(FWideString("SetAutoLaunchState"), &on));
    EXPECT_TRUE(launches.empty());
    // This answer is not checked. Only the next query, sent after this one was answered, has to
    // report the state as on.
    Ask(manager);
    EXPECT_TRUE(Ask(manager));
    on = false;
    manager.UiRelayMessage(FWideString("SetAutoLaunchState"), &on);
    // The state known so far comes at once, the program's answer later.
    bool state = false;
    manager.UiRelayMessage(FWideString("QueryState"), &state);
    EXPECT_TRUE(state);
    EXPECT_TRUE(WaitUntil([&] { return !manager.IsAsking(); }, [] { DeliverWorkLanes(); }));
    EXPECT_FALSE(Ask(manager));
    EXPECT_FALSE(manager.UiRelayMessage(FWideString("Remove"), nullptr));
    int status = -1;
    // Blocks until the stub exits by itself after Remove; a status of 0 means a normal exit with
    // code 0.
    ASSERT_EQ(waitpid(m_stub, &status, 0), m_stub);
    // The process is reaped and its pid may be reused, so the destructor must not signal it.
    m_stub = 0;
    EXPECT_EQ(status, 0);
    // One line per message, in sending order: 4203 for each of the five queries, 4200 for
    // switching on, 4201 for switching off and 4202 for the removal.
    EXPECT_EQ(LogText(), "4203\n4200\n4203\n4203\n4201\n4203\n4203\n4202\n");
}

// An answer that came back before a later change and a newer query is not the state: only
// the newest query's answer ends the asking.
TEST_F(AutoLaunchTest, AnAnswerDeliveredAfterANewerQueryIsNotTheState)
{
    StartStub(false);
    FUiAutoLaunchManagerWin manager(nullptr);
    bool state = false;
    manager.UiRelayMessage(FWideString("QueryState"), &state);
    // Waits for the worker to finish but delivers nothing, so the first answer, taken while the
    // stub was off, is still pending when the change and the second query go out.
    ASSERT_TRUE(WaitUntil([] { return GetWorkLanes()->GetWorkerJobCount() == 0; })) << LogText();
    bool on = true;
    manager.UiRelayMessage(FWideString("SetAutoLaunchState"), &on);
    manager.UiRelayMessage(FWideString("QueryState"), &state);
    // Delivery now brings both answers. If the older one ended the asking, the known state would
    // be off.
    EXPECT_TRUE(WaitUntil([&] { return !manager.IsAsking(); }, [] { DeliverWorkLanes(); }));
    EXPECT_TRUE(manager.GetKnownState()) << LogText();
}

TEST_F(AutoLaunchTest, AProgramThatAnswersGarbageReadsAsOff)
{
    // The stub starts switched on, so a false result comes from the unreadable answer and not from
    // its real state.
    StartStub(true, "garbage");
    FUiAutoLaunchManagerWin manager(nullptr);
    EXPECT_FALSE(Ask(manager));
}

// A program that hangs holds a worker, never the window: the query and the removal answer at
// once on the display thread, and what it asked of the program goes on behind.
TEST_F(AutoLaunchTest, AProgramThatHangsNeverHoldsTheDisplayThread)
{
    StartStub(true, "silent");
    FUiAutoLaunchManagerWin manager(nullptr);
    FDisplayWaitRecorder recorder;
    {
        const FDisplayWork work;
        // The stub is on, yet the query must turn this to false, as no answer has arrived and the
        // manager knows nothing else.
        bool state = true;
        manager.UiRelayMessage(FWideString("QueryState"), &state);
        EXPECT_FALSE(state);
        manager.UiRelayMessage(FWideString("Remove"), nullptr);
    }
    // An empty list means that neither message made the display thread wait.
    EXPECT_EQ(recorder.Calls(), std::vector<std::string>{});
    // The silent stub never answers, so the query stays open.
    EXPECT_TRUE(manager.IsAsking());
    // Both reached the program, on workers of their own.
    EXPECT_TRUE(WaitUntil([&] { return LogText() == "4203\n4202\n" || LogText() == "4202\n4203\n"; }))
        << LogText();
}
