// An installation, or a removal, stopped as a kill or a power loss stops it, before each of
// its changes to the files of the home in turn, whichever part of the installer (or a program
// it starts) makes the change. The next start takes an installation cut off away whole,
// unasked, and installs whole; it finishes a removal cut off when asked, and leaves a whole
// installation or none.
//
// The stops are shared out among two workers, processes of this test each with a home of its
// own, so that the many starts run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FIStorageClass.h"
#include "FPrivateMounts.h"
#include "FPropList.h"
#include "FSanitizers.h"
#include "FScopedTempFolder.h"
#include "FSha256.h"
#include "FUiInstallerMain.h"
#include "FXmlWriter.h"
#include "FileChangeStop.h"
#include "InstallerHarness.h"
#include "InstallerJournal.h"
#include "StorageClassRegistry.h"

namespace
{

using StopTree = std::map<std::string, std::string>;

constexpr int kStopWorkers = 2;
// Each worker's home lies on a tmpfs of its own where the system allows one: the stops make and
// remove many thousands of files, and a disk's allocator and syncs make that several times as
// slow. (The stops kill processes: whether the disk had synced what they wrote changes nothing
// the next start finds.)
constexpr uint64_t kWorkerDiskBytes = 256u << 20;
// Under the sanitizers every allocation costs many times as much, and a start allocates much:
// there a spread of the stops runs, the first and the last among them. The release build stops
// at every change.
#if RB_UNDER_ASAN
constexpr int kStopStride = 9;
#else
constexpr int kStopStride = 1;
#endif

// The stops from 1 to `count` that run: all, or a spread with the first and the last.
std::vector<int> StopsToRun(int count)
{
    std::vector<int> stops;
    for (int stop = 1; stop <= count; stop += kStopStride)
        stops.push_back(stop);
    if (!stops.empty() && stops.back() != count)
        stops.push_back(count);
    return stops;
}

// Every entry below the home with its kind, mode and, for a file, its bytes' digest; but for
// the installer, which never changes and is too big to read at every stop: its size instead.
StopTree StopSnapshot(const std::string& home)
{
    StopTree tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::filesystem::path& path = it->path();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        std::string value = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode) && st.st_size > (1 << 20)) {
            value += " size " + std::to_string(st.st_size);
        } else if (S_ISREG(st.st_mode)) {
            FSha256 digest;
            const std::string bytes = ReadWholeFile(path.string());
            digest.Add(bytes.data(), bytes.size());
            value += " " + digest.FinishHex();
        }
        tree[path.lexically_relative(home).generic_string()] = value;
    }
    return tree;
}

// What differs between two snapshots, one entry a line.
std::string StopTreeDifference(const StopTree& expected, const StopTree& actual)
{
    std::string text;
    for (const auto& [name, value] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            text += "  missing: " + name + "\n";
        else if (found->second != value)
            text += "  changed: " + name + "\n";
    }
    for (const auto& [name, value] : actual) {
        if (!expected.count(name))
            text += "  left:    " + name + "\n";
    }
    return text;
}

bool StopEndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Takes away every entry below the home that `before` does not hold, deepest first, so that
// the next stop begins in the home as it was; answers what could not be taken. (The
// installer's own removal of a whole installation is checked once in each worker, and at each
// of its stops below.)
std::string StopRestore(const std::string& home, const StopTree& before)
{
    std::vector<std::string> made;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().lexically_relative(home).generic_string();
        if (!before.count(name))
            made.push_back(name);
    }
    // A folder's entries sort after it.
    std::sort(made.begin(), made.end());
    std::string left;
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (!std::filesystem::remove(std::filesystem::path(home) / *it, error))
            left += "  " + *it + "\n";
    }
    return left;
}

// A whole installation's tree, but for the bytes that differ from one installation to the
// next: its id in the stamp, and the ids and identities in the record.
StopTree StopComparable(StopTree tree)
{
    for (auto& [name, value] : tree) {
        if (StopEndsWith(name, "/.rawbench-install") || StopEndsWith(name, "/Uninstall.xml"))
            value = value.substr(0, value.find(' '));
    }
    return tree;
}

// A change as it is from run to run: the random part of a temporary name as "*".
std::string StopSameInEveryRun(std::string change)
{
    for (const char* prefix : {".rbsave-", ".rbentry-", ".rbinst-", ".rbstage-", ".mimeinfo.cache."}) {
        for (size_t at = change.find(prefix); at != std::string::npos; at = change.find(prefix, at + 1)) {
            const size_t from = at + std::string(prefix).size();
            size_t to = from;
            while (to < change.size() && std::isalnum(static_cast<unsigned char>(change[to])))
                ++to;
            change.replace(from, to - from, "*");
        }
    }
    return change;
}

std::string StopChangeList(const std::vector<std::string>& changes)
{
    std::string text;
    for (size_t i = 0; i < changes.size(); ++i)
        text += "  " + std::to_string(i + 1) + " " + changes[i] + "\n";
    return text;
}

// The child's work: the installation, through the built installer's pages and script.
int StopChildInstall(const std::string& home)
{
    InstallerHarness h(InstallerHarness::SharedHome{home});
    if (!h.Launch() || !h.ShowsPage("LanguagePage"))
        return 2;
    h.StartInstall("EnglishInstall");
    const int ticks = h.TickCopy();
    h.Stop();
    return ticks > 0 ? 0 : 3;
}

// The child's work: the removal, from the uninstall page.
int StopChildRemove(const std::string& home)
{
    InstallerHarness h(InstallerHarness::SharedHome{home});
    if (!h.Launch() || !h.ShowsPage("UninstallPage"))
        return 2;
    h.Main()->UiRelayMessage(FWideString("Uninstall"), nullptr);
    const bool removed = h.ShownText("SetupWin.RemovedPage.RemovedHeading") == "Rawbench has been removed.";
    h.Stop();
    return removed ? 0 : 3;
}

// The child's work: a start that finds an installation cut off, and removes it on its first tick.
int StopChildRemoveAtStart(const std::string& home)
{
    InstallerHarness h(InstallerHarness::SharedHome{home});
    if (!h.Launch())
        return 2;
    const bool removed = h.ShowsPage("LanguagePage") && !h.Main()->GetPreviousUninstallTree();
    h.Stop();
    return removed ? 0 : 3;
}

// Makes the whole installation's record that of one cut off as it was to write it whole, and
// leaves the installer's temporary files where a write of it was cut off.
void MarkInstallationCutOff(InstallerHarness& h)
{
    std::unique_ptr<FPropList> record = ReadXmlFile(h.MakerFolder() + "/Uninstall.xml");
    ASSERT_NE(record, nullptr);
    MarkRecordUnfinished(record.get(), true);
    FWideString name;
    FIFolder* folder = OpenFolderURL(UrlOf(h.MakerFolder()), name, false);
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(WritePropListXml(record.get(), folder, FWideString("Uninstall.xml")));
    folder->Release();
    for (const std::string& place : {h.Destination(), h.MakerFolder(), h.AppData()})
        std::ofstream(place + "/.rbentry-cutoff.tmp") << "a piece";
}

// A start of the installer: when it finds a record, the removal its page offers. Answers what
// the removal's page said, or "" when the start offered to install.
std::string StartAndRemoveWhatIsFound(InstallerHarness& h)
{
    EXPECT_TRUE(h.Launch());
    if (!h.Main() || !h.Main()->GetPreviousUninstallTree()) {
        EXPECT_TRUE(h.ShowsPage("LanguagePage"));
        h.Stop();
        return std::string();
    }
    EXPECT_TRUE(h.ShowsPage("UninstallPage"));
    h.Main()->UiRelayMessage(FWideString("Uninstall"), nullptr);
    const std::string said = h.ShownText("SetupWin.RemovedPage.RemovedHeading") + "\n" +
                             h.ShownText("SetupWin.RemovedPage.RemovedText");
    h.Stop();
    return said;
}

bool SaysRemoved(const std::string& said)
{
    return said.rfind("Rawbench has been removed.\n", 0) == 0;
}

void StopInstallHere(InstallerHarness& h)
{
    ASSERT_TRUE(h.Launch());
    ASSERT_TRUE(h.ShowsPage("LanguagePage"));
    h.StartInstall("EnglishInstall");
    ASSERT_GT(h.TickCopy(), 0);
    h.Stop();
}

// Stops that a worker runs in a home of its own: its harness and the stop's number.
using StopWork = std::function<void(InstallerHarness&, int stop)>;

// Runs, in each worker, `first` once, then `work` for its share of the stops (they go round the
// workers in turn). What a worker's failures printed is reported as a failure here.
using StopStep = std::function<void(InstallerHarness&)>;
void RunStopsInWorkers(const std::vector<int>& stops, const StopStep& first, const StopWork& work)
{
    FScopedTempFolder logs;
    std::vector<pid_t> workers;
    for (int worker = 0; worker < kStopWorkers; ++worker) {
        const std::string log = logs.Join("worker" + std::to_string(worker) + ".log");
        const std::string disk = logs.Join("disk" + std::to_string(worker));
        std::filesystem::create_directory(disk);
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
                close(out);
            }
            // The mount goes with the worker.
            std::unique_ptr<FScopedEnv> onDisk;
            if (EnterPrivateMounts() && MountSmallDisk(disk, kWorkerDiskBytes))
                onDisk = std::make_unique<FScopedEnv>("TMPDIR", disk);
            {
                // The home's folder holds the log of the worker's children beside it.
                InstallerHarness h("home");
                if (h.WriteBuiltInstaller()) {
                    first(h);
                    for (size_t at = static_cast<size_t>(worker);
                         at < stops.size() && !testing::Test::HasFailure(); at += kStopWorkers)
                        work(h, stops[at]);
                } else {
                    ADD_FAILURE() << "the installer was not written";
                }
            }
            fflush(nullptr);
            _exit(testing::Test::HasFailure() ? 1 : 0);
        }
        ASSERT_GT(pid, 0);
        workers.push_back(pid);
    }
    for (size_t worker = 0; worker < workers.size(); ++worker) {
        int status = 0;
        waitpid(workers[worker], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "worker " << worker << " ended with " << status << ":\n"
            << ReadWholeFile(logs.Join("worker" + std::to_string(worker) + ".log"));
    }
}

double StopSecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The start after an installation was cut off: it takes away whatever was made, unasked, and
// shows the install pages as a first start does. Answers what the start showed when it did not.
std::string StartAfterACutOffInstallation(InstallerHarness& h)
{
    if (!h.Launch())
        return "the installer did not start";
    if (h.ShowsPage("LanguagePage") && !h.Main()->GetPreviousUninstallTree())
        return std::string();
    std::string shown = "the start showed";
    for (const char* page : {"LanguagePage", "UninstallPage", "RemovedPage", "ErrorPage"}) {
        if (h.ShowsPage(page))
            shown += std::string(" ") + page;
    }
    if (h.ShowsPage("UninstallPage"))
        shown += "\n" + h.ShownText("SetupWin.UninstallPage.UninstallHeading");
    if (h.ShowsPage("RemovedPage"))
        shown += "\n" + h.ShownText("SetupWin.RemovedPage.RemovedHeading") + "\n" +
                 h.ShownText("SetupWin.RemovedPage.RemovedText");
    return shown;
}

// The changes of a child's run to its end, in a home that `prepare` makes ready.
void ChangesOfAWholeRun(const std::function<void(InstallerHarness&)>& prepare,
                        int (*child)(const std::string& home), std::vector<std::string>& changes)
{
    FScopedTempFolder logs;
    InstallerHarness h;
    ASSERT_TRUE(h.WriteBuiltInstaller());
    prepare(h);
    const FileChangeRun full =
        RunStoppingBeforeChange(h.Home(), 0, logs.Join("child.log"), [&] { return child(h.Home()); });
    ASSERT_EQ(full.failure, "");
    ASSERT_EQ(full.exitCode, 0) << ReadWholeFile(logs.Join("child.log"));
    changes = full.changes;
}

// Stops an installation before each of its first `limit` changes (all of them when 0), in
// homes that `prepare` makes ready. After each stop the next start must leave the home as it
// was and offer to install, and an installation from that start must be whole.
void StopInstallationAtEachChange(const std::function<void(InstallerHarness&)>& prepare, int limit)
{
    std::string why;
    if (!CanStopFileChanges(why))
        GTEST_SKIP() << why;
    // The installation as it runs to its end: its changes.
    std::vector<std::string> changes;
    ASSERT_NO_FATAL_FAILURE(ChangesOfAWholeRun(prepare, StopChildInstall, changes));
    const std::vector<int> stops = StopsToRun(limit > 0 ? std::min(limit, static_cast<int>(changes.size()))
                                                        : static_cast<int>(changes.size()));
    // Each worker's home before and with the whole installation.
    StopTree before, whole;
    const auto start = std::chrono::steady_clock::now();
    RunStopsInWorkers(
        stops,
        [&](InstallerHarness& h) {
            prepare(h);
            before = StopSnapshot(h.Home());
            StopInstallHere(h);
            whole = StopComparable(StopSnapshot(h.Home()));
            EXPECT_PRED1(SaysRemoved, StartAndRemoveWhatIsFound(h));
            EXPECT_EQ(StopSnapshot(h.Home()), before) << StopTreeDifference(before, StopSnapshot(h.Home()));
        },
        [&](InstallerHarness& h, int stop) {
            SCOPED_TRACE("stopped before change " + std::to_string(stop) + " of " +
                         std::to_string(changes.size()) + ": " + changes[static_cast<size_t>(stop) - 1]);
            const std::string log = h.Home() + "/../child.log";
            const FileChangeRun run =
                RunStoppingBeforeChange(h.Home(), stop, log, [&] { return StopChildInstall(h.Home()); });
            ASSERT_EQ(run.failure, "");
            ASSERT_TRUE(run.stopped) << ReadWholeFile(log) << StopChangeList(run.changes);
            // Installing again after the last stop's start goes the same way as the first time.
            for (size_t i = 0; i < run.changes.size(); ++i)
                ASSERT_EQ(StopSameInEveryRun(run.changes[i]), StopSameInEveryRun(changes[i])) << i + 1;
            const StopTree cut = StopSnapshot(h.Home());

            // The next start takes away whatever was made, unasked, and offers to install.
            ASSERT_EQ(StartAfterACutOffInstallation(h), "");
            const StopTree after = StopSnapshot(h.Home());
            ASSERT_EQ(after, before) << "after the stop:\n"
                                     << StopTreeDifference(before, cut) << "after the next start:\n"
                                     << StopTreeDifference(before, after);
            // The same start installs whole.
            h.StartInstall("EnglishInstall");
            ASSERT_GT(h.TickCopy(), 0);
            h.Stop();
            const StopTree again = StopComparable(StopSnapshot(h.Home()));
            EXPECT_EQ(again, whole) << StopTreeDifference(whole, again);
            ASSERT_EQ(StopRestore(h.Home(), before), "");
        });
    std::printf("The installation was stopped before %zu of its %zu changes in turn; %.1f s for them all.\n",
                stops.size(), changes.size(), StopSecondsSince(start));
}

} // namespace

TEST(InstallStop, AnInstallationStoppedBeforeAnyOfItsChangesIsTakenAwayByTheNextStartWhichInstallsWhole)
{
    StopInstallationAtEachChange([](InstallerHarness&) {}, 0);
}

// Into a folder that is there, holding a file of the user's, the installation first stamps the
// folder: stopped before that, or while it stamps it or copies its first file there, the folder
// is left as it was. (Its later changes are those of the installation above.)
TEST(InstallStop, AnInstallationIntoAFolderThatWasThereLeavesItAsItWasWhereverItStops)
{
    constexpr int kUntilTheFirstCopy = 20;
    StopInstallationAtEachChange(
        [](InstallerHarness& h) {
            std::filesystem::create_directories(h.Destination());
            std::ofstream(h.Destination() + "/notes.txt") << "the user's own notes";
        },
        kUntilTheFirstCopy);
}

namespace
{

// Stops a removal of a whole installation before each of its changes: asked for on the
// uninstall page, or run by the start itself, the installation's record marked as that of one
// cut off. The next start must finish it (the record goes last, and says while it stays that a
// removal is under way), leaving the home as it was before the installation.
void StopRemovalAtEachChange(bool byTheStart)
{
    std::string why;
    if (!CanStopFileChanges(why))
        GTEST_SKIP() << why;
    std::vector<std::string> changes;
    ASSERT_NO_FATAL_FAILURE(ChangesOfAWholeRun(
        [&](InstallerHarness& h) {
            StopInstallHere(h);
            if (byTheStart)
                MarkInstallationCutOff(h);
        },
        byTheStart ? StopChildRemoveAtStart : StopChildRemove, changes));
    const std::vector<int> stops = StopsToRun(static_cast<int>(changes.size()));
    StopTree before, whole;
    const auto start = std::chrono::steady_clock::now();
    RunStopsInWorkers(
        stops,
        [&](InstallerHarness& h) {
            before = StopSnapshot(h.Home());
            StopInstallHere(h);
            if (byTheStart)
                MarkInstallationCutOff(h);
            whole = StopComparable(StopSnapshot(h.Home()));
            const std::string said = StartAndRemoveWhatIsFound(h);
            EXPECT_TRUE(byTheStart ? said.empty() : SaysRemoved(said)) << said;
        },
        [&](InstallerHarness& h, int stop) {
            SCOPED_TRACE("stopped before change " + std::to_string(stop) + " of " +
                         std::to_string(changes.size()) + ": " + changes[static_cast<size_t>(stop) - 1]);
            StopInstallHere(h);
            if (byTheStart)
                MarkInstallationCutOff(h);
            ASSERT_EQ(StopComparable(StopSnapshot(h.Home())), whole);
            const std::string log = h.Home() + "/../child.log";
            const FileChangeRun run = RunStoppingBeforeChange(h.Home(), stop, log, [&] {
                return byTheStart ? StopChildRemoveAtStart(h.Home()) : StopChildRemove(h.Home());
            });
            ASSERT_EQ(run.failure, "");
            ASSERT_TRUE(run.stopped) << ReadWholeFile(log) << StopChangeList(run.changes);
            const StopTree cut = StopSnapshot(h.Home());
            // Without its record nothing is left that it names: the record goes last, taken away
            // with its folders under a staged name, which the next start clears.
            StopTree named = cut;
            bool recorded = false;
            for (auto it = named.begin(); it != named.end();) {
                recorded = recorded || StopEndsWith(it->first, "/Uninstall.xml");
                it = it->first.find("/.rbstage-") != std::string::npos ? named.erase(it) : std::next(it);
            }
            if (!recorded) {
                EXPECT_EQ(named, before) << StopTreeDifference(before, named);
            }

            // The next start finishes the removal.
            const std::string said = StartAndRemoveWhatIsFound(h);
            EXPECT_TRUE(said.empty() || SaysRemoved(said)) << said;
            const StopTree after = StopSnapshot(h.Home());
            EXPECT_EQ(after, before) << "after the stop:\n"
                                     << StopTreeDifference(before, cut) << "after the next start:\n"
                                     << StopTreeDifference(before, after) << said;
        });
    std::printf("The removal %s was stopped before %zu of its %zu changes in turn; %.1f s for them all.\n",
                byTheStart ? "by the start" : "from the uninstall page", stops.size(), changes.size(),
                StopSecondsSince(start));
}

} // namespace

TEST(InstallStop, ARemovalStoppedBeforeAnyOfItsChangesKeepsItsRecordWhileAnythingItNamesRemains)
{
    StopRemovalAtEachChange(false);
}

TEST(InstallStop, TheStartsRemovalOfAnInstallationCutOffStoppedBeforeAnyOfItsChangesIsFinishedByTheNextStart)
{
    StopRemovalAtEachChange(true);
}

// The installation cut off as it was found in use: its record written, and its mark's temporary
// file beside the place of the mark, where nothing else is yet; or cut off as it was about to
// write its record whole, all in place, in the language the user chose. The next start takes
// it away unasked, says so on the welcome page in the language chosen there, and the same
// start installs whole: one record, finished, which the start after that offers to remove.
TEST(InstallStop, TheStartAfterAnInstallationCutOffRemovesItAndInstallsAfresh)
{
    struct Case {
        const char* name;
        // Leaves the installation in the home cut off; false when this system cannot.
        std::function<bool(InstallerHarness&)> cutOff;
    };
    const Case cases[] = {
        {"stopped before its mark was put in place",
         [](InstallerHarness& h) {
             std::string why;
             if (!CanStopFileChanges(why))
                 return false;
             FScopedTempFolder logs;
             const std::string mark = "/.rawbench-install";
             std::vector<std::string> changes;
             {
                 InstallerHarness full;
                 EXPECT_TRUE(full.WriteBuiltInstaller());
                 changes = RunStoppingBeforeChange(full.Home(), 0, logs.Join("child.log"), [&] {
                               return StopChildInstall(full.Home());
                           }).changes;
             }
             const auto placed = std::find_if(changes.begin(), changes.end(), [&](const std::string& change) {
                 return change.rfind("rename ", 0) == 0 && StopEndsWith(change, mark);
             });
             EXPECT_NE(placed, changes.end()) << StopChangeList(changes);
             const int stop = static_cast<int>(placed - changes.begin()) + 1;
             const FileChangeRun run = RunStoppingBeforeChange(h.Home(), stop, logs.Join("child.log"),
                                                               [&] { return StopChildInstall(h.Home()); });
             EXPECT_TRUE(run.stopped) << run.failure;
             EXPECT_TRUE(PathExists(h.MakerFolder() + "/Uninstall.xml"));
             const std::vector<std::string> made = h.ListTree(h.Destination());
             EXPECT_TRUE(made.size() == 1 && made[0].rfind(".rbentry-", 0) == 0)
                 << testing::PrintToString(made);
             return true;
         }},
        {"cut off as it was to write its record whole, in Japanese",
         [](InstallerHarness& h) {
             EXPECT_TRUE(h.Launch());
             h.StartInstall("JapaneseInstall");
             EXPECT_GT(h.TickCopy(), 0);
             h.Stop();
             MarkInstallationCutOff(h);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerHarness h;
        ASSERT_TRUE(h.WriteBuiltInstaller());
        const StopTree before = StopSnapshot(h.Home());
        if (!c.cutOff(h)) {
            std::printf("Not run here (no tracing of child processes): %s\n", c.name);
            continue;
        }
        ASSERT_FALSE(testing::Test::HasFailure());
        const StopTree cut = StopSnapshot(h.Home());

        ASSERT_EQ(StartAfterACutOffInstallation(h), "");
        EXPECT_EQ(Utf8FromWide(h.App()->GetCurrentLanguage()), "English");
        EXPECT_EQ(StopSnapshot(h.Home()), before) << "after the cut:\n"
                                                  << StopTreeDifference(before, cut) << "after the start:\n"
                                                  << StopTreeDifference(before, StopSnapshot(h.Home()));
        h.StartInstall("FrenchInstall");
        EXPECT_EQ(h.ShownText("SetupWin.WelcomePage.WelcomeNote"),
                  "Une installation qui ne s'était pas terminée a été supprimée.");
        ASSERT_GT(h.TickCopy(), 0);
        h.Stop();
        std::unique_ptr<FPropList> record = ReadXmlFile(h.MakerFolder() + "/Uninstall.xml");
        ASSERT_NE(record, nullptr);
        EXPECT_FALSE(IsUnfinishedRecord(record.get()));
        EXPECT_TRUE(PathExists(h.Destination() + "/Rawbench"));
        EXPECT_TRUE(PathExists(h.Destination() + "/.rawbench-install"));

        ASSERT_TRUE(h.Launch());
        EXPECT_TRUE(h.ShowsPage("UninstallPage"));
        EXPECT_EQ(h.ShownText("SetupWin.UninstallPage.UninstallHeading"), "Rawbench est déjà installé.");
        h.Main()->UiRelayMessage(FWideString("Uninstall"), nullptr);
        EXPECT_EQ(h.ShownText("SetupWin.RemovedPage.RemovedHeading"), "Rawbench a été supprimé.");
        h.Stop();
    }
}
