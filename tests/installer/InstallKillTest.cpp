// An installation killed (kill -9, the power lost) after it made some of its files and
// before it wrote its record at the end: the next start finds what was made and removes it
// unasked, leaving the home as it was before the installation, and offers to install.
//
// The installation runs in a process of its own, this test program started again for this
// one test, and kills itself at a step: an event the built script's objects send when they
// have made something (a file copied, the menu entries and desktop files, the registry
// values, the preference files, the stamp), or a write of the installation's record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FIUiObject.h"
#include "FProbeObject.h"
#include "FScopedTempFolder.h"
#include "FUiInstallerMain.h"
#include "InstallerHarness.h"
#include "InstallerJournal.h"

extern char** environ;

namespace
{

constexpr const char* kKillHomeVariable = "RB_TEST_INSTALL_KILL_HOME";
constexpr const char* kKillStepVariable = "RB_TEST_INSTALL_KILL_STEP";

// The built script (UTF-16 with its byte-order mark) as text, and back.
std::string KillScriptText(const std::string& bytes)
{
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    return Utf8FromWide(FWideString(units.c_str()));
}

std::string KillScriptBytes(const std::string& text)
{
    const FWideString wide = WideFromUtf8(text);
    std::string bytes = "\xFF\xFE";
    for (int i = 0; i < wide.GetLength(); ++i) {
        bytes += static_cast<char>(wide.GetBuffer()[i] & 0xFF);
        bytes += static_cast<char>(wide.GetBuffer()[i] >> 8);
    }
    return bytes;
}

// The built script, with the events that end a step of the installation sent to "Killer" too.
std::string KillableScript(const std::string& script)
{
    const std::pair<const char*, const char*> steps[] = {
        {"<COPY_CONTROL Name=\"Copy\">", "ON_PROGRESS"},
        {"<SHELL_LINK Name=\"Links\">", "ON_SEND_UNINSTALL_TREE"},
        {"<REGISTRY Name=\"Registry\">", "ON_SEND_UNINSTALL_TREE"},
        {"<INSTALLER_MAIN Name=\"Main\">", "ON_INSTALL_AUTO_LAUNCH"},
        {"<INSTALLER_MAIN Name=\"Main\">", "ON_SEND_LAUNCH_TREE"},
    };
    std::string text = KillScriptText(script);
    for (const auto& [tag, event] : steps) {
        const size_t at = text.find(tag);
        EXPECT_NE(at, std::string::npos) << tag;
        if (at != std::string::npos)
            text.insert(at + std::strlen(tag),
                        std::string("\n<") + event + " Relay=\"Killer\" Message=\"" + event + "\"/>");
    }
    const size_t window = text.find("<WINDOW Name=\"SetupWin\"");
    EXPECT_NE(window, std::string::npos);
    if (window != std::string::npos)
        text.insert(window, "<PROBE Name=\"Killer\"/>\n");
    return KillScriptBytes(text);
}

// The child's part: installs in the given home and kills itself at the step'th step.
void InstallUntilKilled(const std::string& home, int step)
{
    InstallerHarness h(InstallerHarness::SharedHome{home});
    ASSERT_TRUE(h.Launch());
    FProbeObject* killer = FProbeObject::FindLive("Killer");
    ASSERT_NE(killer, nullptr);
    int steps = 0;
    killer->SetOnMessage([&](const FProbeRecord& record) {
        // The framework's own messages (the window's end among them) are no steps.
        if (record.message.rfind("ON_", 0) == 0 && ++steps == step)
            raise(SIGKILL);
    });
    // Each write of the record is a step too: killed before it, the last thing noted was made.
    SetInstallJournalWatch([&] {
        if (++steps == step)
            raise(SIGKILL);
    });
    h.StartInstall("EnglishInstall");
    EXPECT_GT(h.TickCopy(), 0);
}

// Runs this test again in a process of its own as the child; its wait status.
int RunKilledInstall(const std::string& home, int step, const std::string& log)
{
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return -1;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // The child runs this one test whatever shard the parent is.
    std::vector<std::string> variables = {std::string(kKillHomeVariable) + "=" + home,
                                          std::string(kKillStepVariable) + "=" + std::to_string(step)};
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "GTEST_", 6) != 0 && std::strncmp(*entry, "RB_TEST_INSTALL_KILL_", 21) != 0)
            variables.push_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string arg0 = exe, arg1 = filter;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, 1);
        dup2(out, 2);
        execve(exe, argv, envp.data());
        _exit(127);
    }
    close(out);
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

} // namespace

TEST(InstallKill, AnInstallationKilledAtAnyStepIsFoundAndRemovedWholeByTheNextStart)
{
    if (const char* home = std::getenv(kKillHomeVariable)) {
        InstallUntilKilled(home, std::atoi(std::getenv(kKillStepVariable)));
        // Not killed: the installation came to its end before the step.
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
    }
    FScopedTempFolder logs;
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        InstallerHarness h;
        ASSERT_TRUE(h.WriteBuiltInstaller("the licence", KillableScript));
        const std::map<std::string, std::string> before = SnapshotTree(h.Home());
        const std::string log = logs.Join("child.log");
        const int status = RunKilledInstall(h.Home(), step, log);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << ReadWholeFile(log);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << "\n"
                                                                        << ReadWholeFile(log);

        // A whole file being written when the kill came leaves its temporary file beside its
        // place: one in each folder the installation writes files to that is there now.
        for (const std::string& folder :
             {h.MakerFolder(), h.AppData(), h.Destination(), h.DataHome() + "/applications",
              h.Home() + "/Desktop", h.DataHome() + "/icons/hicolor/16x16/apps",
              h.DataHome() + "/mime/packages"}) {
            if (PathExists(folder) && PathExists(h.MakerFolder() + "/Uninstall.xml"))
                std::ofstream(folder + "/.rbentry-cutoff.tmp") << "a piece";
        }
        // Whatever was made has a record, by which the next start removes it and says so.
        const bool recorded = PathExists(h.MakerFolder() + "/Uninstall.xml");
        ASSERT_TRUE(h.Launch());
        EXPECT_TRUE(h.ShowsPage("LanguagePage")) << h.ShownText("SetupWin.RemovedPage.RemovedHeading") << "\n"
                                                 << h.ShownText("SetupWin.RemovedPage.RemovedText");
        EXPECT_EQ(h.Main()->GetPreviousUninstallTree(), nullptr);
        EXPECT_EQ(h.ShownText("SetupWin.WelcomePage.WelcomeNote"),
                  recorded ? "An installation that did not finish was removed." : " ");
        h.Stop();
        const std::map<std::string, std::string> after = SnapshotTree(h.Home());
        EXPECT_EQ(after, before);
        if (after != before)
            break;
    }
    // A copied file each, the menu entries and desktop files, the registry, the preferences
    // and the stamp, and the notes before each.
    EXPECT_GT(step, 20);
}
