/*
 * Tests the desktop side of the disk storage class: special folders, launching files and moving
 * them to the trash. The fixture points the home, configuration, data and temporary locations at
 * scoped folders and swaps the launcher for one that records requests and returns a chosen result.
 * Tests then work through URLs and check the recorded requests, or look at the disk directly with
 * native paths. The environment has to be in place before the disk object is built, which the
 * order of the fixture's members ensures.
 */
#include "FException.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "StorageClassRegistry.h"
#include "StorageTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool IsFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    // lstat looks at the entry itself, so even a link that points nowhere counts as present.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every desktop location points into a temporary home; launches are recorded.
class DiskDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDiskRegistered();
        // TMPDIR names this folder and asking for a special path does not make it, so it has to
        // exist beforehand.
        ASSERT_EQ(mkdir(m_home.Join("tmp").c_str(), 0700), 0);
        // The launcher captures this fixture, so TearDown has to take it out before the fixture is
        // destroyed.
        SetDiskLauncher([this](const FLaunchRequest& request) {
            std::lock_guard lock(m_lock);
            m_requests.push_back(request);
            return m_iResult;
        });
    }
    void TearDown() override { SetDiskLauncher(FDiskLauncher()); }

    std::string Native(const FWideString& url)
    {
        FWideString native;
        EXPECT_TRUE(URLToNativePath(url, native)) << U8(url);
        return U8(native);
    }
    std::string URLOf(const std::string& native)
    {
        FWideString url;
        EXPECT_TRUE(NativePathToURL(W(native), url));
        return U8(url);
    }

    // Members are built in the order of declaration. This folder must come first, because the
    // environment entries below take their paths from it.
    FScopedTempFolder m_home;
    FScopedTempFolder m_files; // made before TMPDIR points into the home
    FScopedEnv m_homeEnv{"HOME", m_home.GetPath()};
    FScopedEnv m_configEnv{"XDG_CONFIG_HOME", m_home.Join("cfg")};
    FScopedEnv m_dataEnv{"XDG_DATA_HOME", m_home.Join("data")};
    FScopedEnv m_tmpEnv{"TMPDIR", m_home.Join("tmp")};
    FSCDiskWin m_disk{u"disk"};

    std::mutex m_lock;
    std::vector<FLaunchRequest> m_requests;
    // What the recording launcher returns as the outcome of a launch. Tests change it to play
    // through failures.
    int m_iResult = 0;
};

TEST_F(DiskDesktop, SpecialPaths)
{
    // The file sets only the desktop folder, under a name that differs from the default. Documents
    // is not listed in it, so the case below expects the plain folder in the home.
    ASSERT_EQ(mkdir(m_home.Join("cfg").c_str(), 0700), 0);
    ASSERT_TRUE(m_home.WriteFile("cfg/user-dirs.dirs",
                                 "# written by a test\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));

    // readlink adds no terminating zero. The zeroed buffer and the one byte held back supply it.
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string exeFolder = exe;
    // Cutting at the last slash turns /x/bin/test into /x/bin, without a slash at the end, as the
    // other expected paths are written.
    exeFolder.resize(exeFolder.find_last_of('/'));

    struct Case {
        int kind;
        std::string native;
    };
    const Case kCases[] = {
        {kSpecialPathExeFolder, exeFolder},
        {kSpecialPathAppData, m_home.Join("cfg/Rawbench")},
        {kSpecialPathTemp, m_home.Join("tmp")},
        {kSpecialPathDesktop, m_home.Join("Schreibtisch")},
        {kSpecialPathPrograms, m_home.Join("data/applications")},
        {kSpecialPathStartup, m_home.Join("cfg/autostart")},
        {kSpecialPathDocuments, m_home.Join("Documents")},
    };
    // Each kind is asked for twice, with and without the no-create flag, and the disk is checked
    // after both.
    for (const Case& c : kCases) {
        // Asking without making the folder names the same place and leaves the disk as it was.
        const bool existed = IsFolder(c.native);
        FWideString asked;
        ASSERT_TRUE(m_disk.GetSpecialPath(c.kind | kSpecialPathNoCreate, asked)) << c.kind;
        EXPECT_EQ(Native(asked), c.native) << c.kind;
        EXPECT_EQ(IsFolder(c.native), existed) << c.native;
        FWideString url;
        ASSERT_TRUE(m_disk.GetSpecialPath(c.kind, url)) << c.kind;
        std::string text = U8(url);
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(text.rfind("disk://", 0), 0u) << text;
        EXPECT_EQ(text.back(), '/') << text;
        // The URL ends in a slash but the native path does not, so the conversion is expected to
        // drop it.
        EXPECT_EQ(Native(url), c.native) << c.kind;
        // Only the folders that exist anyway are there: naming a folder never makes it.
        const bool made = c.kind != kSpecialPathExeFolder && c.kind != kSpecialPathTemp;
        EXPECT_EQ(IsFolder(c.native), !made) << c.native;
    }
    // The pictures folder is named, not made: a save makes it when it goes there.
    FWideString pictures;
    ASSERT_TRUE(m_disk.GetSpecialPath(kSpecialPathPictures, pictures));
    EXPECT_EQ(Native(pictures), m_home.Join("Pictures"));
    EXPECT_FALSE(IsFolder(m_home.Join("Pictures")));
    for (int kind : {kSpecialPathSystemRoot, 7, -1, 10}) {
        FWideString url{u"untouched"};
        EXPECT_FALSE(m_disk.GetSpecialPath(kind, url)) << kind;
    }
}

TEST_F(DiskDesktop, LaunchPicksTheOpener)
{
    // The space and the # have to survive the way from path to URL and back, as the opener is
    // handed the native path.
    ASSERT_TRUE(m_files.WriteFile("photo #1.jpg", "jpeg"));
    // For a shortcut file the opener receives the address from its URL= line, not the path of the
    // file. The upper-case extension must be recognized too.
    ASSERT_TRUE(m_files.WriteFile("help.URL", "[InternetShortcut]\r\nURL=https://example.invalid/help\r\n"));
    ASSERT_TRUE(m_files.WriteFile("tool", "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(m_files.Join("tool").c_str(), 0755), 0);
    // Media mounted with every file executable still open in their viewer.
    ASSERT_TRUE(m_files.WriteFile("exec.jpg", "jpeg"));
    ASSERT_EQ(chmod(m_files.Join("exec.jpg").c_str(), 0755), 0);

    LaunchFileURL(W(URLOf(m_files.Join("photo #1.jpg"))), u"");
    LaunchFileURL(W(URLOf(m_files.Join("help.URL"))), nullptr);
    // Quotes group words, so this parameter string becomes the two arguments -a and b c.
    LaunchFileURL(W(URLOf(m_files.Join("tool"))), u"-a \"b c\"");
    LaunchFileURL(W(URLOf(m_files.Join("exec.jpg"))), u"");

    ASSERT_EQ(m_requests.size(), 4u);
    EXPECT_EQ(m_requests[0].m_argv, (std::vector<std::string>{"xdg-open", m_files.Join("photo #1.jpg")}));
    // The opener's result is waited for, since it tells whether opening worked. A program started
    // directly is not waited for.
    EXPECT_TRUE(m_requests[0].m_bWaitForResult);
    EXPECT_EQ(m_requests[1].m_argv, (std::vector<std::string>{"xdg-open", "https://example.invalid/help"}));
    EXPECT_EQ(m_requests[2].m_argv, (std::vector<std::string>{m_files.Join("tool"), "-a", "b c"}));
    EXPECT_FALSE(m_requests[2].m_bWaitForResult);
    EXPECT_EQ(m_requests[2].m_workingFolder, m_files.GetPath());
    EXPECT_EQ(m_requests[3].m_argv, (std::vector<std::string>{"xdg-open", m_files.Join("exec.jpg")}));

    // An opener launched under a watch carries its report; a program started directly and an
    // opener launched without a watch do not.
    int reported = 0;
    {
        FLaunchWatch watch([&](int status) { reported = status; });
        LaunchFileURL(W(URLOf(m_files.Join("photo #1.jpg"))), u"");
        LaunchFileURL(W(URLOf(m_files.Join("tool"))), u"");
    }
    LaunchFileURL(W(URLOf(m_files.Join("photo #1.jpg"))), u"");
    // Four requests came before, so index 4 is the opener under the watch, 5 the program and 6 the
    // opener after the watch ended.
    ASSERT_EQ(m_requests.size(), 7u);
    ASSERT_TRUE(m_requests[4].m_lateFailure);
    m_requests[4].m_lateFailure(3);
    EXPECT_EQ(reported, 3);
    EXPECT_FALSE(m_requests[5].m_lateFailure);
    EXPECT_FALSE(m_requests[6].m_lateFailure);
}

// An opener still running when its wait ends counts as started; when it fails after all,
// the watch hears of it.
TEST_F(DiskDesktop, AnOpenerThatFailsLateIsReported)
{
    // An empty launcher replaces the recording one, so this test starts a real process.
    SetDiskLauncher(FDiskLauncher());
    ASSERT_EQ(mkdir(m_home.Join("bin").c_str(), 0700), 0);
    // The script has to outlast the wait of the launch and only then fail with 3. With a shorter
    // sleep the failure could be reported by the launch itself.
    ASSERT_TRUE(m_home.WriteFile("bin/xdg-open", "#!/bin/sh\nsleep 6\nexit 3\n"));
    ASSERT_EQ(chmod(m_home.Join("bin/xdg-open").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    // The folder with the script goes in front, so that it is found before an xdg-open installed
    // on the machine.
    FScopedEnv pathEnv("PATH", m_home.Join("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    ASSERT_TRUE(m_files.WriteFile("guide.html", "<html></html>"));

    // Declared before the watch because its callback uses all three, and may do so after the block
    // below has ended.
    std::mutex lock;
    std::condition_variable told;
    int reported = 0;
    {
        FLaunchWatch watch([&](int status) {
            std::lock_guard hold(lock);
            reported = status;
            told.notify_all();
        });
        EXPECT_NO_THROW(LaunchFileURL(W(URLOf(m_files.Join("guide.html"))), nullptr));
    }
    std::unique_lock hold(lock);
    // The predicate covers a report that arrived before the wait began, as well as wakeups without
    // one. The 60 seconds only bound a test that would otherwise hang.
    EXPECT_TRUE(told.wait_for(hold, std::chrono::seconds(60), [&] { return reported != 0; }));
    EXPECT_EQ(reported, 3);
}

TEST_F(DiskDesktop, LaunchFailures)
{
    ASSERT_TRUE(m_files.WriteFile("doc.pdf", "x"));
    const FWideString url = W(URLOf(m_files.Join("doc.pdf")));

    try {
        LaunchFileURL(W(URLOf(m_files.Join("missing.pdf"))), u"");
        ADD_FAILURE() << "no exception";
    } catch (const FExceptionFileNotFound& e) {
        // The message names the operation and the native path, not the URL.
        EXPECT_EQ(std::string(e.GetMessage()), "FSCDiskWin::Launch: '" + m_files.Join("missing.pdf") + "'");
    }
    EXPECT_THROW(LaunchFileURL(W(URLOf(m_files.GetPath()) + "/"), u""), FExceptionFileIO);
    // Both the missing file and the folder were refused before the launcher was called.
    EXPECT_TRUE(m_requests.empty());

    struct Case {
        int result;
        int kind; // 0 none, 1 not found, 2 launch failed, 3 other I/O
    };
    // Result 2 means not found, 3 and 4 mean the launch failed, and the other nonzero results
    // tried here, negative ones included, end up as the general I/O exception.
    const Case kCases[] = {{0, 0}, {2, 1}, {3, 2}, {4, 2}, {1, 3}, {-1, 3}, {127, 3}};
    for (const Case& c : kCases) {
        m_iResult = c.result;
        int kind = 0;
        try {
            LaunchFileURL(url, u"");
        } catch (const FExceptionFileNotFound&) {
            kind = 1;
        } catch (const FExceptionLaunchFailed&) {
            kind = 2;
        } catch (const FExceptionFileIO&) {
            kind = 3;
        }
        EXPECT_EQ(kind, c.kind) << c.result;
    }
}

// "[Trash Info]", the escaped path and a local date of the form YYYY-MM-DDThh:mm:ss.
bool IsTrashInfo(const std::string& text, const std::string& escapedPath)
{
    const std::string head = "[Trash Info]\nPath=" + escapedPath + "\nDeletionDate=";
    // Each d stands for one digit and the other characters for themselves. Only the shape is
    // checked, so month 99 would pass.
    const std::string dateForm = "dddd-dd-ddTdd:dd:dd";
    // The extra 1 is the closing newline. The exact length is checked first, so the loop below
    // cannot index past the end of the text.
    if (text.size() != head.size() + dateForm.size() + 1 || text.compare(0, head.size(), head) != 0 ||
        text.back() != '\n')
        return false;
    for (size_t i = 0; i < dateForm.size(); ++i) {
        char c = text[head.size() + i];
        if (dateForm[i] == 'd' ? (c < '0' || c > '9') : c != dateForm[i])
            return false;
    }
    return true;
}

TEST_F(DiskDesktop, TrashFollowsTheFreedesktopLayout)
{
    const std::string trash = m_home.Join("data/Trash");
    ASSERT_TRUE(m_files.WriteFile("a b#1.jpg", "first"));
    MoveToTrashURL(W(URLOf(m_files.Join("a b#1.jpg"))));
    EXPECT_FALSE(PathExists(m_files.Join("a b#1.jpg")));

    // The marker for a file that cannot be opened differs from an empty string, so a missing file
    // is not taken for an empty one.
    auto read = [](const std::string& path) {
        std::string text;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return std::string("<missing>");
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, got);
        fclose(f);
        return text;
    };
    EXPECT_EQ(read(trash + "/files/a b#1.jpg"), "first");
    // The path in the info file is percent-encoded, with the space as %20 and # as %23, while the
    // names under files and info stay raw.
    EXPECT_TRUE(IsTrashInfo(read(trash + "/info/a b#1.jpg.trashinfo"), m_files.Join("a%20b%231.jpg")))
        << read(trash + "/info/a b#1.jpg.trashinfo");

    // The same name again gets a name of its own; nothing is overwritten.
    ASSERT_TRUE(m_files.WriteFile("a b#1.jpg", "second"));
    MoveToTrashURL(W(URLOf(m_files.Join("a b#1.jpg"))));
    EXPECT_EQ(read(trash + "/files/a b#1.jpg"), "first");
    // The number goes after the whole name, extension included, and the info file takes the same
    // new name so that the pair stays matched.
    EXPECT_EQ(read(trash + "/files/a b#1.jpg.2"), "second");
    EXPECT_NE(read(trash + "/info/a b#1.jpg.2.trashinfo"), "<missing>");

    // Folders go to the trash whole.
    ASSERT_EQ(mkdir(m_files.Join("album").c_str(), 0755), 0);
    ASSERT_TRUE(m_files.WriteFile("album/p", "x"));
    MoveToTrashURL(W(URLOf(m_files.Join("album"))));
    EXPECT_EQ(read(trash + "/files/album/p"), "x");
}

TEST_F(DiskDesktop, TrashFailuresNeverDeleteSilently)
{
    try {
        MoveToTrashURL(W(URLOf(m_files.Join("missing"))));
        ADD_FAILURE() << "no exception";
    } catch (const FExceptionFileIO& e) {
        // The message carries the native path of the file that could not be moved.
        EXPECT_EQ(std::string(e.GetMessage()), "FSCDiskWin::MoveToTrash: '" + m_files.Join("missing") + "'");
    }

    // A trash that cannot be used leaves the file where it was.
    ASSERT_EQ(mkdir(m_home.Join("data").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(m_home.Join("data/Trash").c_str(), 0700), 0);
    // A regular file takes the place of the folder that trashed files go into, so the move cannot
    // succeed.
    ASSERT_TRUE(m_home.WriteFile("data/Trash/files", "not a folder"));
    ASSERT_TRUE(m_files.WriteFile("keep", "x"));
    EXPECT_THROW(MoveToTrashURL(W(URLOf(m_files.Join("keep")))), FExceptionFileIO);
    EXPECT_TRUE(PathExists(m_files.Join("keep")));
}

} // namespace
