// The single save dialog driven by its messages: the proposed and typed names, the
// checks before a save, the overwrite question and the request it sends.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FScopedTempFolder.h"
#include "FUiProgressWindow.h"
#include "FUiSaveImageWindow.h"
#include "FUiScriptFixture.h"
#include "FWorkLanes.h"
#include "QuotaFolder.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

// Answers the dialog's questions and records what the manager tells it.
class FSingleDialog : public FUiObject
{
public:
    FSingleDialog() : FUiObject("DIALOG") {}
    // The type behind data follows from the message name. ON_GET_ messages take the answer through
    // the pointer, while the others bring a value to record. The branch near the end reads
    // whatever non-null data is left as an FWideString, so a message carrying another type needs a
    // branch of its own above it.
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        const std::string name = message.GetNarrow();
        if (name == "ON_GET_FILETYPE")
            *static_cast<FWideString*>(data) = FWideString(fileType.c_str());
        else if (name == "ON_GET_OUTPUTSIZE")
            *static_cast<FWideString*>(data) = FWideString(outputSize.c_str());
        else if (name == "ON_GET_COLORSPACE")
            *static_cast<FWideString*>(data) = FWideString("Adobe");
        else if (name == "ON_GET_JPEG_VALUE")
            *static_cast<double*>(data) = 7.5;
        else if (name == "ON_GET_NATIVE_DST_DIR")
            *static_cast<FWideString*>(data) = WideFromUtf8(destination);
        else if (name == "ON_GET_DST_FILENAME")
            *static_cast<FWideString*>(data) = WideFromUtf8(typed);
        else if (name == "ON_PERFORM_SAVE") {
            // The request is copied so that a test can still examine it after the call that
            // delivered it has returned.
            auto copy = std::make_unique<FUiIpObjectProcAndSaveReq>();
            CopyProcAndSaveRequest(*copy, *static_cast<FUiIpObjectProcAndSaveReq*>(data));
            saves.push_back(std::move(copy));
        } else if (name == "ON_SET_REPLY")
            reply = static_cast<FIUiRelay*>(data);
        else if (name == "ON_SET_MAKE_FOLDER_REPLY")
            makeReply = static_cast<FIUiRelay*>(data);
        else if (name == "ON_SET_ADJUSTMENT_MODE")
            log.push_back(name + "=" + std::to_string(*static_cast<int*>(data)));
        else if (name == "ON_ENABLE_JPEG_QUALITY")
            log.push_back(name + "=" + (*static_cast<bool*>(data) ? "true" : "false"));
        else if (name == "ON_SET_IMAGESIZE_MENU_ITEM")
            log.push_back(name + "=" + Utf8FromWide(static_cast<FWideString*>(data)[0]));
        else if (data && name != "ON_START_SAVE_BATCH")
            log.push_back(name + "=" + Utf8FromWide(*static_cast<FWideString*>(data)));
        else
            log.push_back(name);
        // Every message counts as taken, including those that are only logged.
        return true;
    }
    // Filters the log down to the messages that put something before the user. rfind with position
    // 0 is a prefix test; ON_FOLDER_NOT_MADE lacks the prefix and is matched whole. Companion
    // messages such as ON_SET_OVERWRITE_NAME stay out, so tests look for those in the log itself.
    std::vector<std::string> Notices() const
    {
        std::vector<std::string> notices;
        for (const std::string& line : log)
            if (line.rfind("ON_SHOW_", 0) == 0 || line == "ON_FOLDER_NOT_MADE")
                notices.push_back(line);
        return notices;
    }

    // The answers given to the window's questions. The destination and the typed name are UTF-8
    // here and are widened when asked for, so a test sets them before it sends the message that
    // makes the window ask.
    std::string fileType = "JPEG_EXIF", outputSize = "Same", destination, typed;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<FUiIpObjectProcAndSaveReq>> saves;
    // Tests put these back to null before a save, so that a pointer left from an earlier round
    // cannot pass for a new one.
    FIUiRelay* reply = nullptr;
    FIUiRelay* makeReply = nullptr;
};

// Joins a real save window to the recording dialog. A test calls Take to hand over an image, Save
// to press the button with a typed name, and Reply to answer the overwrite question, then reads
// the dialog's log and saves.
class SingleSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDiskStorageClass();
        // g_quota is global, so limits set by an earlier test would otherwise carry over into this
        // one.
        g_quota = FQuota();
        // Wraps each folder the window opens, which lets a test choose free space and write
        // protection through g_quota. A folder that cannot be opened stays null, so a missing
        // folder still looks missing to the window.
        m_window.SetFolderOpener([](const FWideString& url, FWideString& fileName) -> FIFolder* {
            FIFolder* inner = OpenFolderURL(url, fileName, false);
            return inner ? new FQuotaFolder(inner) : nullptr;
        });
        // Each outgoing event is aimed at the dialog under its own name, which is why the dialog
        // can tell messages apart by comparing names.
        for (RelayEvent* event = m_window.GetFirstEvent(); event; event = event->GetNext())
            event->AddTarget(event->GetName(), &m_dialog);
        m_dialog.destination = m_temp.GetPath();
    }
    // Sends the SaveCmd that a save works from. The folder URL must end in a slash, because the
    // name is appended directly. The log is cleared just before sending, so afterwards it holds
    // only what this image caused.
    void Take(const char* name, int mode, int width = 2268, int height = 1512, bool raw = true,
              const FWideString& folderURL = FWideString(u"disk:///photos/"))
    {
        FUiSaveImageCmd cmd;
        cmd.m_bRaw = raw;
        // Only the name is escaped; folderURL has to be a finished URL already. Without this, a
        // percent sign in a name would be read as the start of an escape.
        FWideString escaped;
        EscapeURLChars(WideFromUtf8(name), escaped);
        cmd.m_usSrcURL = folderURL;
        cmd.m_usSrcURL += escaped;
        cmd.m_nSettingMode = mode;
        // Two recognisable values, which the custom mode test expects to find again in the
        // request.
        cmd.m_Settings.Exposure = 0.75;
        cmd.m_Settings.ColorAdjustB = 1.5;
        cmd.m_nWidth = width;
        cmd.m_nHeight = height;
        m_dialog.log.clear();
        m_window.UiRelayMessage(FWideString("SaveCmd"), &cmd);
    }
    // Clearing saves destroys the earlier requests, so a reference taken from m_dialog.saves must
    // not be used after the next Save. The ASSERT leaves only this helper on failure; the calling
    // test goes on.
    void Save(const std::string& typed)
    {
        m_dialog.typed = typed;
        m_dialog.log.clear();
        m_dialog.saves.clear();
        m_window.UiRelayMessage(FWideString("PerformSave"), nullptr);
        ASSERT_TRUE(Answered());
    }
    // Sends the answer first, then waits. Answered stands on the left of the && so that the wait
    // happens even when the message was refused. The result is false for a refusal as well as for
    // a wait that ran out.
    bool Reply(const char* answer)
    {
        FWideString text(answer);
        const bool taken = m_window.UiRelayMessage(FWideString("Reply"), &text);
        return Answered() && taken;
    }
    // The folder is looked at on a storage worker: its answer comes with a delivery.
    bool Answered()
    {
        // Deliveries are pumped from the waiting loop, since the worker's result reaches the
        // window only through them. With no look under way the condition holds already.
        return WaitUntil([&] { return !m_window.IsLooking(); }, [] { DeliverWorkLanes(); });
    }

    // Members are destroyed in reverse order, so the temporary folder outlasts the window and the
    // dialog.
    FScopedTempFolder m_temp;
    FUiSaveImageWindow m_window{"SAVE_IMAGE_WIN_MGR"};
    FSingleDialog m_dialog;
};

TEST_F(SingleSaveTest, TheImageIsTakenWithItsProposedNameAndResolution)
{
    Take("IMG0001.Q7F", Q7FSettingMode);
    // Comparing the whole log fixes the order too, and later checks that index log[1] and log[2]
    // rely on it. The resolution is 2268 x 1512 = 3,429,216 pixels, shown as 3.4 MP.
    EXPECT_EQ(m_dialog.log, (std::vector<std::string>{
                                "ON_SET_ADJUSTMENT_MODE=0", "ON_SRC_FILENAME=IMG0001.Q7F",
                                "ON_SET_DST_FILENAME=IMG0001.jpg", "ON_SRC_RESOLUTION=3.4 MP (2268 x 1512)",
                                "ON_SET_IMAGESIZE_MENU", "ON_RAW_IMAGE"}));
    // shown is the number sent with ON_SET_ADJUSTMENT_MODE. The unknown mode 12345 falls back to
    // 0, and an image that is not raw gives 3 in either mode tried.
    struct Case {
        int mode;
        bool raw;
        int shown;
    };
    // A JPEG or TIFF names no adjustments, whatever mode the review window was in.
    for (const Case& c :
         {Case{AutoSettingMode, true, 1}, Case{CustomSettingMode, true, 2}, Case{12345, true, 0},
          Case{CustomSettingMode, false, 3}, Case{AutoSettingMode, false, 3}}) {
        Take("a.q7f", c.mode, 100, 100, c.raw);
        EXPECT_EQ(m_dialog.log.front(), "ON_SET_ADJUSTMENT_MODE=" + std::to_string(c.shown));
        EXPECT_EQ(m_dialog.log.back(), c.raw ? "ON_RAW_IMAGE" : "ON_NOT_RAW_IMAGE");
        FWideString setting("Evening");
        m_dialog.log.clear();
        m_window.UiRelayMessage(FWideString("CustomSettingName"), &setting);
        // The setting's name is passed on only for a raw image in custom mode; otherwise the
        // message causes no output at all.
        EXPECT_EQ(m_dialog.log.size(), c.raw && c.mode == CustomSettingMode ? 1u : 0u);
    }
    // A name the URL escapes is shown and proposed unescaped.
    Take("my %photo.x.q7f", Q7FSettingMode);
    // The name has two dots, and only the last extension is replaced: ".x" survives in the
    // proposal.
    EXPECT_EQ(m_dialog.log[1], "ON_SRC_FILENAME=my %photo.x.q7f");
    EXPECT_EQ(m_dialog.log[2], "ON_SET_DST_FILENAME=my %photo.x.jpg");

    // The menu messages carry a pointer to an array of strings, not to a single one. The figure
    // expected below comes from the image taken last, at the default size: 1134 x 756 = 857,304
    // pixels, or 0.86 MP.
    const FWideString half[2] = {FWideString("Half"), FWideString("Half")};
    m_dialog.log.clear();
    m_window.UiRelayMessage(FWideString("AddImageSizeMenuItem"), const_cast<FWideString*>(half));
    m_window.UiRelayMessage(FWideString("AddImageSizeMenuItemNoSize"), const_cast<FWideString*>(half));
    // Each item asks for the chosen size, so that the chosen one shows in this image's words.
    EXPECT_EQ(m_dialog.log,
              (std::vector<std::string>{"ON_SET_IMAGESIZE_MENU_ITEM=Half 0.86 MP",
                                        "ON_IMAGESIZE_GET_MENU_ID=", "ON_SET_IMAGESIZE_MENU_ITEM=Half",
                                        "ON_IMAGESIZE_GET_MENU_ID="}));
}

TEST_F(SingleSaveTest, TheTypedNameTakesTheExtensionOfTheChosenType)
{
    struct Case {
        const char* typed;
        const char* type;
        const char* shown;
    };
    // PNG is not a type the window knows, so its row expects the typed name back untouched and no
    // message about JPEG quality.
    const Case cases[] = {
        {"photo.final.jpg", "TIFF16", "photo.final.tif"},
        {"abc", "JPEG_EXIF", "abc.jpg"},
        // The whole extension goes, however long; a four-character cut would leave "photo..tif".
        {"photo.jpeg", "TIFF8", "photo.tif"},
        {"a.b", "JPEG_JFIF", "a.jpg"},
        {"keep.tif", "PNG", "keep.tif"},
    };
    Take("IMG0001.Q7F", Q7FSettingMode);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The window asks the dialog for the typed name while it handles FileType, so the name
        // must be in place first.
        m_dialog.typed = c.typed;
        m_dialog.log.clear();
        FWideString type(c.type);
        EXPECT_TRUE(m_window.UiRelayMessage(FWideString("FileType"), &type));
        ASSERT_FALSE(m_dialog.log.empty());
        EXPECT_EQ(m_dialog.log.back(), std::string("ON_SET_DST_FILENAME=") + c.shown);
        // A known type also sets whether the JPEG quality applies.
        const std::string kind = c.type;
        const std::string quality = kind == "PNG"                ? ""
                                    : kind.rfind("JPEG", 0) == 0 ? "ON_ENABLE_JPEG_QUALITY=true"
                                                                 : "ON_ENABLE_JPEG_QUALITY=false";
        // A known type logs two lines, the quality switch and then the name. PNG logs the name
        // alone, so the left side becomes an empty string and matches the empty quality.
        EXPECT_EQ(m_dialog.log.size() == 2 ? m_dialog.log.front() : "", quality);
    }
    // The type persists: the next image is proposed with it.
    FWideString tiff("TIFF8");
    m_window.UiRelayMessage(FWideString("FileType"), &tiff);
    Take("IMG0002.Q7F", Q7FSettingMode);
    EXPECT_EQ(m_dialog.log[2], "ON_SET_DST_FILENAME=IMG0002.tif");
}

TEST_F(SingleSaveTest, ASaveSendsOneRequestWithTheDialogsChoices)
{
    // The odd height shows how halving rounds: 501 / 2 = 250.5 becomes 251 rows, while 1000
    // becomes 500 columns.
    Take("IMG0001.Q7F", AutoSettingMode, 1000, 501);
    m_dialog.fileType = "TIFF16";
    m_dialog.outputSize = "Half";
    bool store = true;
    m_window.UiRelayMessage(FWideString("SetSaveSettings"), &store);
    Save("out name.tif");
    // Must stop the test on failure, because saves[0] is read next.
    ASSERT_EQ(m_dialog.saves.size(), 1u);
    // ON_PERFORM_SAVE is stored in saves rather than logged, so this shows the batch start as the
    // last logged message.
    EXPECT_EQ(m_dialog.log.back(), "ON_START_SAVE_BATCH");
    const FUiIpObjectProcAndSaveReq& first = *m_dialog.saves[0];
    EXPECT_EQ(Utf8FromWide(first.m_usFileURL), "disk:///photos/IMG0001.Q7F");
    FWideString expected;
    ASSERT_TRUE(NativePathToURL(WideFromUtf8(m_temp.Join("out name.tif")), expected));
    EXPECT_EQ(first.m_usDstURL, expected);
    EXPECT_EQ(first.m_nOutCols, 500);
    EXPECT_EQ(first.m_nOutRows, 251);
    EXPECT_EQ(first.m_rCrop.right, 500);
    EXPECT_EQ(first.m_nTiffBits, 16);
    EXPECT_EQ(first.m_bJpeg, 0);
    // The dialog answers 7.5 and the request carries 8. The quality is filled in for a TIFF too,
    // although m_bJpeg is 0.
    EXPECT_EQ(first.m_nJpegQuality, 8);
    EXPECT_EQ(first.m_Settings.ColorSpace, kColorSpaceAdobeRGB);
    EXPECT_TRUE(first.m_bAutoSetFirst);
    EXPECT_TRUE(first.m_bStoreSettings);
    // No file of that name existed, so no overwrite question was answered and the flag stays off.
    EXPECT_FALSE(first.m_bSecondPass);
    EXPECT_TRUE(first.m_usCustomName.IsEmpty());

    // Then custom mode: the review window's adjustments, no automatic pass, the dialog's space.
    Take("IMG0001.Q7F", CustomSettingMode, 1000, 501);
    // Sent after Take, because the window passes a setting's name on only while it holds a raw
    // image in custom mode.
    FWideString custom("Evening");
    m_dialog.log.clear();
    m_window.UiRelayMessage(FWideString("CustomSettingName"), &custom);
    EXPECT_EQ(m_dialog.log, std::vector<std::string>{"ON_SET_CUSTOM_NAME=Evening"});
    // Typed without an extension; the dialog still answers TIFF16, so ".tif" is added. This call
    // also frees the request that first refers to.
    Save("second");
    ASSERT_EQ(m_dialog.saves.size(), 1u);
    const FUiIpObjectProcAndSaveReq& second = *m_dialog.saves[0];
    EXPECT_FALSE(second.m_bAutoSetFirst);
    EXPECT_DOUBLE_EQ(second.m_Settings.Exposure, 0.75);
    EXPECT_DOUBLE_EQ(second.m_Settings.ColorAdjustB, 1.5);
    EXPECT_EQ(second.m_Settings.ColorSpace, kColorSpaceAdobeRGB);
    EXPECT_EQ(Utf8FromWide(second.m_usCustomName), "Evening");
    // "second.tif" is ten characters long, hence the cut at size minus 10.
    EXPECT_EQ(Utf8FromWide(second.m_usDstURL).substr(Utf8FromWide(second.m_usDstURL).size() - 10),
              "second.tif");
}

TEST_F(SingleSaveTest, TheChecksComeInOrderAndStopTheSave)
{
    // At full size in 8-bit TIFF, 1000 x 1000 pixels of three bytes each need 3,000,000 bytes, the
    // amount in needed below.
    Take("IMG0001.Q7F", Q7FSettingMode, 1000, 1000);
    m_dialog.fileType = "TIFF8";
    const int64_t needed = 3000000;
    ASSERT_TRUE(m_temp.WriteFile("plain.txt", ""));
    // A directory bearing the name that typing "folder" leads to once ".tif" is added, used by the
    // last case.
    ASSERT_EQ(system(("mkdir '" + m_temp.Join("folder.tif") + "'").c_str()), 0);
    // A null notice means that the save goes through; otherwise exactly that one notice is
    // expected and no request.
    struct Case {
        const char* what;
        std::string typed, destination;
        int64_t freeSpace;
        bool readOnly;
        const char* notice;
    };
    const std::string here = m_temp.GetPath();
    // 126 two-byte letters and ".tif" make 256 bytes.
    std::string eAcute126;
    // Gives 252 bytes, and 256 with the extension, though only 130 characters. The limit is 255
    // bytes: 251 letters plus ".tif" just fit, 252 do not. Counting characters would let this name
    // pass.
    for (int i = 0; i < 126; ++i)
        eAcute126 += "\xC3\xA9";
    const Case cases[] = {
        {"exactly enough", "ok", here, needed, false, nullptr},
        {"one byte short", "ok", here, needed - 1, false, "ON_SHOW_INSUFFICIENT"},
        {"read-only", "ok", here, needed, true, "ON_SHOW_INVALID_READ_ONLY_FILE"},
        {"a colon comes before write protection", "a:b", here, needed, true, "ON_SHOW_INVALID_CHAR"},
        {"a slash", "a/b", here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"a quote", "say \"cheese\"", here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"a less-than sign", "a<b", here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"an ampersand is a letter like any other", "salt & pepper", here, needed, false, nullptr},
        {"longest name the disk takes", std::string(251, 'x'), here, needed, false, nullptr},
        {"one byte longer", std::string(252, 'x'), here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"4,000 characters", std::string(4000, 'x'), here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"long in UTF-8 though short in characters", eAcute126, here, needed, false, "ON_SHOW_INVALID_CHAR"},
        // No name before the extension would make a hidden or unnamed file.
        {"empty name", "", here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"blanks", "   ", here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"an extension alone", ".jpg", here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"dots alone", "..", here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"an ideographic space", "\u3000", here, needed, false, "ON_SHOW_INVALID_CHAR"},
        {"a blank inside a name", "a b", here, needed, false, nullptr},
        {"empty folder", "ok", "", needed, false, "ON_SHOW_INVALID"},
        {"missing folder: offered to be made", "ok", here + "/gone", needed, false, "ON_SHOW_MAKE_FOLDER"},
        {"a file as folder", "ok", here + "/plain.txt", needed, false, "ON_SHOW_INVALID"},
        {"a folder of the name", "folder", here, needed, false, "ON_SHOW_INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limits are set before Save and may change on the next round, because Save waits
        // until the look at the folder is over.
        g_quota.freeSpace = c.freeSpace;
        g_quota.readOnly = c.readOnly;
        m_dialog.destination = c.destination;
        Save(c.typed);
        // The dialog only records requests and writes no file, so "ok" can be typed again in later
        // rows without raising the overwrite question.
        EXPECT_EQ(m_dialog.saves.size(), c.notice ? 0u : 1u);
        EXPECT_EQ(m_dialog.Notices(),
                  c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
    }
    // The missing folder case only raised the offer and was never answered, so the folder must
    // still be absent.
    EXPECT_EQ(system(("test -d '" + here + "/gone'").c_str()) == 0, false) << "made before the user said so";
}

// A folder typed that does not exist is named in the offer to make it, and made (with the
// folders above it) only when the user says so; one that cannot be made is told.
TEST_F(SingleSaveTest, AMissingFolderIsMadeOnlyWhenTheUserSaysSo)
{
    Take("IMG0001.Q7F", Q7FSettingMode);
    ASSERT_TRUE(m_temp.WriteFile("a-file", "x"));
    // A stray answer with no offer open makes nothing.
    FWideString make("MakeFolder");
    // The message is accepted, yet without an open offer it has no effect.
    EXPECT_TRUE(m_window.UiRelayMessage(FWideString("Reply2"), &make));
    EXPECT_TRUE(Answered());
    struct Case {
        const char* what;
        std::string folder;
        const char* answer;
        bool made;
        std::vector<std::string> notices;
    };
    const std::string here = m_temp.GetPath();
    // The order matters: the cancelled row must leave "new" absent, so that the next row has two
    // levels to make. In the last row a plain file stands where a parent folder would be needed.
    const Case cases[] = {
        {"cancelled", here + "/new", "Cancel", false, {}},
        {"made, the folders above it too", here + "/new/deeper", "MakeFolder", true, {}},
        {"a file in the way", here + "/a-file/sub", "MakeFolder", false, {"ON_FOLDER_NOT_MADE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_dialog.destination = c.folder;
        m_dialog.makeReply = nullptr;
        Save("photo");
        ASSERT_EQ(m_dialog.Notices(), std::vector<std::string>{"ON_SHOW_MAKE_FOLDER"});
        EXPECT_NE(std::find(m_dialog.log.begin(), m_dialog.log.end(), "ON_SET_MISSING_FOLDER=" + c.folder),
                  m_dialog.log.end());
        ASSERT_EQ(m_dialog.makeReply, static_cast<FIUiRelay*>(&m_window));
        // Drops the offer itself from the log, so that the notices checked below are only those
        // that follow the answer.
        m_dialog.log.clear();
        FWideString answer(c.answer);
        EXPECT_TRUE(m_window.UiRelayMessage(FWideString("Reply2"), &answer));
        // The result of making the folder is delivered later as well, so the checks on notices,
        // requests and disk have to wait for it.
        ASSERT_TRUE(Answered());
        EXPECT_EQ(m_dialog.Notices(), c.notices);
        EXPECT_EQ(m_dialog.saves.size(), c.made ? 1u : 0u);
        EXPECT_EQ(system(("test -d '" + c.folder + "'").c_str()) == 0, c.made);
        // The interrupted save carries on by itself after the folder is made: no second
        // PerformSave is sent, and the request already names the new folder.
        if (c.made) {
            const std::string saved = Utf8FromWide(m_dialog.saves[0]->m_usDstURL);
            EXPECT_NE(saved.find("/new/deeper/photo.jpg"), std::string::npos) << saved;
        }
    }
}

TEST_F(SingleSaveTest, AnExistingFileIsReplacedOnlyAfterOverWrite)
{
    Take("IMG0001.Q7F", Q7FSettingMode);
    ASSERT_TRUE(m_temp.WriteFile("old.jpg", "old bytes"));
    // A stray answer with no question open saves nothing.
    EXPECT_TRUE(Reply("OverWrite"));
    EXPECT_TRUE(m_dialog.saves.empty());
    // Cancel goes first and must leave the file's question to come up again. OverWrite goes last
    // because the checks after the loop use the request it leaves in saves.
    for (const char* answer : {"Cancel", "OverWrite"}) {
        SCOPED_TRACE(answer);
        m_dialog.reply = nullptr;
        Save("old.jpg");
        EXPECT_EQ(m_dialog.Notices(), std::vector<std::string>{"ON_SHOW_OVERWRITE"});
        // The window names itself as the receiver of the answer, which is where Reply sends it.
        EXPECT_EQ(m_dialog.reply, static_cast<FIUiRelay*>(&m_window));
        EXPECT_TRUE(m_dialog.saves.empty());
        Reply(answer);
        EXPECT_EQ(m_dialog.saves.size(), answer == std::string("OverWrite") ? 1u : 0u);
    }
    // The progress window is told not to ask again; the next save asks afresh.
    EXPECT_TRUE(m_dialog.saves[0]->m_bSecondPass);
    // The question was closed by the first OverWrite, so repeating the answer must not send a
    // second request.
    Reply("OverWrite");
    EXPECT_EQ(m_dialog.saves.size(), 1u);
    std::string bytes;
    // The file keeps its contents, since the window only sends a request and the dialog here does
    // not act on it.
    ASSERT_TRUE(m_temp.ReadFile("old.jpg", bytes));
    EXPECT_EQ(bytes, "old bytes");
}

// The question names the file, and says when it is the very image being saved: a JPEG saved
// over itself, also when the folder is reached through a link.
TEST_F(SingleSaveTest, TheOverwriteQuestionSaysWhenTheFileIsTheImageItself)
{
    ASSERT_TRUE(m_temp.WriteFile("photo.jpg", "the photograph"));
    ASSERT_TRUE(m_temp.WriteFile("other.jpg", "another photograph"));
    // The link points at the folder that contains it, so link/photo.jpg and photo.jpg are one file
    // under two paths. Comparing path texts would take them for different files.
    ASSERT_EQ(symlink(m_temp.GetPath().c_str(), (m_temp.GetPath() + "/link").c_str()), 0);
    FWideString folderURL;
    ASSERT_TRUE(NativePathToURL(WideFromUtf8(m_temp.GetPath()), folderURL));
    // Take appends the image name directly, so the slash has to be added here.
    folderURL += "/";
    // The source has to be a real file in the temporary folder this time, as the window must
    // recognise it in the destination. It is passed as not raw, so the proposed name can be the
    // image's own.
    Take("photo.jpg", CustomSettingMode, 100, 100, false, folderURL);
    struct Case {
        const char* typed;
        std::string destination;
        bool itself;
    };
    for (const Case& c :
         {Case{"photo.jpg", m_temp.GetPath(), true}, Case{"photo", m_temp.GetPath(), true},
          Case{"photo.jpg", m_temp.GetPath() + "/link", true}, Case{"other.jpg", m_temp.GetPath(), false}}) {
        SCOPED_TRACE(c.destination + "/" + c.typed);
        m_dialog.destination = c.destination;
        Save(c.typed);
        // The expected name uses the destination as typed, link included, and gains ".jpg" only
        // where the typed name has no dot.
        const std::string named =
            "ON_SET_OVERWRITE_NAME=" + c.destination + "/" +
            (std::string(c.typed).find('.') == std::string::npos ? std::string(c.typed) + ".jpg"
                                                                 : std::string(c.typed));
        EXPECT_NE(std::find(m_dialog.log.begin(), m_dialog.log.end(), named), m_dialog.log.end());
        const std::string note = c.itself ? "ON_OVERWRITE_IS_SOURCE" : "ON_OVERWRITE_IS_OTHER";
        EXPECT_NE(std::find(m_dialog.log.begin(), m_dialog.log.end(), note), m_dialog.log.end());
        EXPECT_EQ(m_dialog.Notices(), std::vector<std::string>{"ON_SHOW_OVERWRITE"});
        // Closes the question, so that each row starts with none open.
        Reply("Cancel");
    }
    std::string bytes;
    ASSERT_TRUE(m_temp.ReadFile("photo.jpg", bytes));
    EXPECT_EQ(bytes, "the photograph");
}

TEST_F(SingleSaveTest, MessagesWithoutTheirDataAreRefused)
{
    // These messages read their data, so a null pointer has to be refused before it is used.
    // PerformSave is not listed, because it is sent with null in normal use.
    for (const char* message :
         {"SaveCmd", "FileType", "Reply", "CustomSettingName", "SetSaveSettings", "AddImageSizeMenuItem"})
        EXPECT_FALSE(m_window.UiRelayMessage(FWideString(message), nullptr)) << message;
    // An unknown name is refused even when data comes with it.
    EXPECT_FALSE(m_window.UiRelayMessage(FWideString("Unknown"), &m_dialog));
    m_dialog.log.clear();
    // Here null is accepted, and the only outcome is ON_INIT to the dialog.
    EXPECT_TRUE(m_window.UiRelayMessage(FWideString("Post Creation Initialization"), nullptr));
    EXPECT_EQ(m_dialog.log, std::vector<std::string>{"ON_INIT"});
}

} // namespace
