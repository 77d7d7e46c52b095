// The folder chooser: choosing, the new folder made on a storage worker and its notices a
// tick after the answer, the write test on the parent folder, and the three ways the choice
// goes back.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FLoopPass.h"
#include "FUiDirectoryWindow.h"
#include "FUiScriptFixture.h"
#include "FWorkLanes.h"
#include "FakeIpPool.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

class FChooserLog : public FUiObject
{
public:
    FChooserLog() : FUiObject("LOG") {}
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        std::string line = message.GetNarrow();
        if (line.rfind("ON_ENABLE", 0) == 0)
            line += *static_cast<bool*>(data) ? "=1" : "=0";
        else if (data && line != "ON_SHOW_NEW_FOLDER" && line != "ON_SET_NEW_FOLDER_REPLY")
            line += "=" + Utf8FromWide(*static_cast<FWideString*>(data));
        log.push_back(line);
        return true;
    }
    // The lines, without those that turn the buttons on and off when `enabling` is false.
    std::string Joined(bool enabling = true) const
    {
        std::string joined;
        for (const std::string& line : log)
            if (enabling || line.rfind("ON_ENABLE", 0) != 0)
                joined += (joined.empty() ? "" : ",") + line;
        return joined;
    }
    std::vector<std::string> log;
};

const char* const kEvents[] = {
    "ON_SEND_DIRECTORY",        "ON_SEND_DIRECTORY_URL",  "ON_SEND_URL",
    "ON_ENABLE_NEW_FOLDER",     "ON_ENABLE_OK_BUTTON",    "ON_SHOW_NEW_FOLDER",
    "ON_SET_NEW_FOLDER_REPLY",  "ON_SEND_NEW_FOLDER",     "ON_SEND_DIRTREE_REFRESH",
    "ON_SHOW_FOLDER_EXISTS",    "ON_SHOW_INVALID_FOLDER", "ON_SEND_NEW_FOLDER_PATH",
    "ON_SEND_INVALID_READ_ONLY"};

class ChooserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDiskStorageClass();
        static bool registered = [] {
            FWideString path;
            RegisterStorageClass(FWideString("rodir"),
                                 new FReadOnlyFolderStorageClass(
                                     FWideString("rodir"), FindStorageClass(FWideString("disk"), path)));
            return true;
        }();
        (void)registered;
        for (const char* event : kEvents)
            m_chooser.FindEvent(FWideString(event))->AddTarget(FWideString(event), &m_log);
        ASSERT_EQ(mkdir(m_temp.Join("exists").c_str(), 0700), 0);
    }
    FWideString Url() const
    {
        FWideString url;
        NativePathToURL(WideFromUtf8(m_temp.GetPath()), url);
        return url;
    }
    void Create(const FWideString& in, const char16_t* name)
    {
        FWideString folder(in), typed(name);
        m_chooser.UiRelayMessage(FWideString("DirSelected"), &folder);
        m_chooser.UiRelayMessage(FWideString("NewFolderName"), &typed);
        m_log.log.clear();
        m_chooser.UiRelayMessage(FWideString("CreateNewFolder"), nullptr);
    }
    // Delivers the lanes, with no tick of the chooser, until its folder has answered.
    bool Answered() { return Answered(m_chooser); }
    static bool Answered(FUiDirectoryWindow& chooser)
    {
        return WaitUntil([&chooser] { return GetWorkLanes()->Outstanding(&chooser) == 0; },
                         [] {
                             GetWorkLanes()->WaitForDelivery(std::chrono::milliseconds(5));
                             DeliverWorkLanes();
                         });
    }

    FScopedTempFolder m_temp;
    FUiDirectoryWindow m_chooser{"DIRECTORY_WIN_MGR"};
    FChooserLog m_log;
};

TEST_F(ChooserTest, ChoosingAFolderEnablesTheButtons)
{
    m_chooser.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    FWideString empty, url = Url();
    m_chooser.UiRelayMessage(FWideString("DirSelected"), &empty);
    EXPECT_EQ(m_log.Joined(), "ON_ENABLE_NEW_FOLDER=0,ON_ENABLE_OK_BUTTON=0");
    m_log.log.clear();
    m_chooser.UiRelayMessage(FWideString("DirSelected"), &url);
    EXPECT_EQ(m_log.Joined(), "ON_SEND_DIRECTORY=" + m_temp.GetPath() + ",ON_SEND_URL=" + Utf8FromWide(url) +
                                  ",ON_ENABLE_NEW_FOLDER=1,ON_ENABLE_OK_BUTTON=1");
    EXPECT_FALSE(m_chooser.UiRelayMessage(FWideString("DirSelected"), nullptr));
}

TEST_F(ChooserTest, NewFolderNoticesComeOneTickLater)
{
    struct Case {
        const char* what;
        FWideString folder;
        const char16_t* name;
        const char* notice;
    };
    FWideString readOnly(u"rodir://");
    readOnly += Url().Find(u"://") + 3;
    FWideString gone = Url();
    gone += "/gone";
    const Case cases[] = {
        {"a name that exists", Url(), u"exists", "ON_SHOW_FOLDER_EXISTS"},
        {"a slash", Url(), u"a/b", "ON_SHOW_INVALID_FOLDER"},
        {"a parent", Url(), u"..", "ON_SHOW_INVALID_FOLDER"},
        {"a parent folder that refuses writes", readOnly, u"new", "ON_SEND_INVALID_READ_ONLY"},
        {"a parent that vanished", gone, u"new", "ON_SEND_INVALID_READ_ONLY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Create(c.folder, c.name);
        EXPECT_EQ(m_log.Joined(false), "");
        ASSERT_TRUE(Answered());
        EXPECT_EQ(m_log.Joined(false), "");
        // Create and OK are back once the folder answered, though it was not made.
        const std::string enabling = m_log.Joined();
        EXPECT_TRUE(enabling.empty() || enabling.ends_with("ON_ENABLE_NEW_FOLDER=1,ON_ENABLE_OK_BUTTON=1"))
            << enabling;
        LoopPass(10, m_chooser);
        EXPECT_EQ(m_log.Joined(false), c.notice);
        LoopPass(10, m_chooser);
        EXPECT_EQ(m_log.Joined(false), c.notice) << "one notice, once";
        EXPECT_TRUE(m_chooser.GetURL() == c.folder);
    }
    struct stat st;
    EXPECT_NE(stat(m_temp.Join("gone").c_str(), &st), 0);
}

TEST_F(ChooserTest, ANewFolderIsMadeAndChosen)
{
    Create(Url(), u"Sorted & \"kept\"");
    ASSERT_TRUE(Answered());
    const std::string path = m_temp.Join("Sorted & \"kept\"");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    const std::string url = Utf8FromWide(m_chooser.GetURL());
    // Create and OK wait while the folder is made.
    EXPECT_EQ(m_log.Joined(), "ON_ENABLE_NEW_FOLDER=0,ON_ENABLE_OK_BUTTON=0,ON_ENABLE_NEW_FOLDER=1,"
                              "ON_ENABLE_OK_BUTTON=1,ON_SEND_NEW_FOLDER=" +
                                  url + ",ON_SEND_DIRTREE_REFRESH,ON_SEND_DIRECTORY=" + path +
                                  ",ON_SEND_DIRECTORY_URL=" + url);
    LoopPass(10, m_chooser);
    EXPECT_EQ(m_log.log.size(), 8u);
    // The name is spent: Create again makes nothing inside the new folder.
    m_chooser.UiRelayMessage(FWideString("CreateNewFolder"), nullptr);
    ASSERT_TRUE(Answered());
    EXPECT_NE(stat((path + "/Sorted & \"kept\"").c_str(), &st), 0);
}

// A proposed folder that does not exist yet is made in the deepest folder above it that does.
// Where the script shows the new folder's name, the name of the first folder missing is
// offered; where it does not, no name is put in that the user cannot see.
TEST_F(ChooserTest, AFolderProposedButNotMadeIsMadeInTheDeepestFolderAbove)
{
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "name shown" : "name not shown");
        FUiDirectoryWindow chooser("DIRECTORY_WIN_MGR");
        FChooserLog log;
        if (shown)
            chooser.FindEvent(FWideString("ON_SET_NEW_FOLDER_NAME"))
                ->AddTarget(FWideString("ON_SET_NEW_FOLDER_NAME"), &log);
        FWideString typed(u"typed");
        chooser.UiRelayMessage(FWideString("NewFolderName"), &typed);
        FWideString proposal = WideFromUtf8(m_temp.GetPath() + "/missing/deeper");
        chooser.UiRelayMessage(FWideString("InitDirNative"), &proposal);
        ASSERT_TRUE(Answered(chooser));
        EXPECT_EQ(log.Joined(), shown ? "ON_SET_NEW_FOLDER_NAME=,ON_SET_NEW_FOLDER_NAME=missing" : "");
        chooser.UiRelayMessage(FWideString("CreateNewFolder"), nullptr);
        ASSERT_TRUE(Answered(chooser));
        const std::string made = m_temp.Join(shown ? "missing" : "typed");
        struct stat st;
        EXPECT_EQ(stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(Utf8FromWide(chooser.GetURL()).rfind(Utf8FromWide(Url()), 0), 0u);
    }
}

// A disk that does not answer holds a storage worker: the chooser's thread goes on, and the
// folder is made and chosen once the disk answers.
TEST_F(ChooserTest, AStalledDiskHoldsAWorkerNotTheChooser)
{
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.ResetControls();
    FWideString target = Url();
    target += "/";
    latch.SetTarget(target);
    latch.SetHoldEverything(true);
    latch.CloseLatch();
    Create(FWideString("latch://exists/"), u"made");
    EXPECT_TRUE(latch.WaitForWaitingReads(1, kHangBound));
    LoopPass(10, m_chooser);
    EXPECT_FALSE(latch.HasHeld(std::this_thread::get_id()));
    EXPECT_EQ(m_log.Joined(), "ON_ENABLE_NEW_FOLDER=0,ON_ENABLE_OK_BUTTON=0");
    latch.OpenLatch();
    const bool answered = Answered();
    latch.ResetControls();
    ASSERT_TRUE(answered);
    EXPECT_EQ(Utf8FromWide(m_chooser.GetURL()), "latch://exists/made/");
    EXPECT_EQ(m_log.log.size(), 8u) << m_log.Joined();
    struct stat st;
    EXPECT_EQ(stat(m_temp.Join("exists/made").c_str(), &st), 0);
}

TEST_F(ChooserTest, TheChoiceGoesBackThreeWays)
{
    FWideString native = WideFromUtf8(m_temp.GetPath());
    m_chooser.UiRelayMessage(FWideString("InitDirNative"), &native);
    EXPECT_TRUE(m_chooser.GetURL() == Url());
    FChooserLog requester;
    m_chooser.UiRelayMessage(FWideString("OKPressed"), nullptr); // no requester yet
    m_chooser.UiRelayMessage(FWideString("SendingRelay"), &requester);
    m_chooser.UiRelayMessage(FWideString("OKPressed"), nullptr);
    EXPECT_EQ(requester.Joined(), "DirectoryChanged=" + Utf8FromWide(Url()));

    // Reply targets are looked up through the application; without one they stay unset.
    FWideString target(u"Nobody"), reply(u"Chosen");
    m_chooser.UiRelayMessage(FWideString("SetNativeReplyTarget"), &target);
    m_chooser.UiRelayMessage(FWideString("SetNativeReplyMessage"), &reply);
    EXPECT_TRUE(m_chooser.UiRelayMessage(FWideString("SendNativeReply"), nullptr));
    EXPECT_TRUE(m_chooser.UiRelayMessage(FWideString("SendURLReply"), nullptr));
    EXPECT_EQ(requester.log.size(), 1u);
}

} // namespace
