// The batch save dialog driven by its messages: counting and labels, the scope rules,
// resolutions and the size menu, the requests a save sends, and the destination checks
// (free space and write protection through injected folders).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FImageFileListEntry.h"
#include "FUiSaveImagesAsWindow.h"
#include "FUiScriptFixture.h"
#include "FUiSettings.h"
#include "FWorkLanes.h"
#include "FakeIpPool.h"
#include "QuotaFolder.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

// Answers the dialog's questions and records what the manager tells it.
class FDialog : public FUiObject
{
public:
    FDialog() : FUiObject("DIALOG") {}
    // Answers by message name. Names beginning with ON_GET_ are questions, and the answer is
    // written through data, so the cast in each branch has to match the type the window passes for
    // that name. Other messages become a log line, either the bare name or "NAME=value", with
    // flags written as 1 or 0.
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        const std::string name = message.GetNarrow();
        std::string line = name;
        if (name == "ON_GET_FILETYPE")
            *static_cast<FWideString*>(data) = FWideString(fileType.c_str());
        else if (name == "ON_GET_OUTPUTSIZE")
            *static_cast<FWideString*>(data) = FWideString(outputSize.c_str());
        else if (name == "ON_GET_COLORSPACE")
            *static_cast<FWideString*>(data) = FWideString(colorSpace.c_str());
        else if (name == "ON_GET_JPEG_VALUE")
            *static_cast<double*>(data) = jpegValue;
        else if (name == "ON_GET_NATIVE_DST_DIR")
            *static_cast<FWideString*>(data) = WideFromUtf8(destination);
        else if (name == "ON_IMAGESIZE_GET_MENU_ID")
            *static_cast<FWideString*>(data) = FWideString(menuId.c_str());
        else if (name == "ON_SET_MAKE_FOLDER_REPLY")
            makeReply = static_cast<FIUiRelay*>(data);
        else if (name == "ON_PERFORM_SAVE") {
            // The request is copied field by field, so the tests can read it after the call. The
            // values in braces follow the order of the members of Save, and both have to change
            // together.
            auto& request = *static_cast<FUiIpObjectProcAndSaveReq*>(data);
            saves.push_back({Utf8FromWide(request.m_usDstURL), request.m_nOutCols, request.m_nOutRows,
                             request.m_bAutoSetFirst, request.m_Settings.Exposure,
                             request.m_Settings.ColorSpace, request.m_nJpegQuality, request.m_bJpeg,
                             request.m_nTiffBits, request.m_bFileSettings});
        } else if (name == "ON_SET_IMAGESIZE_MENU_ITEM" || name == "ON_IMAGESIZE_MENU_SET_TEXT")
            line += "=" + Utf8FromWide(static_cast<FWideString*>(data)[0]);
        else if (name == "ON_ENABLE_OK_BUTTON" || name == "ON_CAN_SAVE_Q7F_SETTINGS" ||
                 name == "ON_CAN_SAVE_OTHERS" || name.find("_ARE_PRESENT") != std::string::npos)
            line += *static_cast<bool*>(data) ? "=1" : "=0";
        else if (name == "ON_FETCH_SETTING") {
            // Plays the settings manager: the reply goes back through the relay in the fetch,
            // before this call returns. The values live on this stack frame, so the receiver has
            // to copy them during the call. Apple RGB differs from the colour spaces the dialog
            // itself names, which lets a test see whose choice wins.
            auto* fetch = static_cast<FUiSettingsFetch*>(data);
            ProcessingSettings custom;
            custom.Exposure = 1.25;
            custom.ColorSpace = kColorSpaceAppleRGB;
            fetch->m_pRelay->UiRelayMessage(FWideString("RequestedSetting"), &custom);
        } else if (data && (name.find("IMAGES") != std::string::npos || name == "ON_SAME_RESOLUTIONS" ||
                            name == "ON_SHOW_LEFT_OUT"))
            line += "=" + Utf8FromWide(*static_cast<FWideString*>(data));
        // Questions and saves stay out of the log, so a test can compare the whole log with the
        // notices it expects. ON_IMAGESIZE_GET_MENU_ID does not begin with ON_GET_ and is
        // therefore logged although it is answered too.
        if (name.rfind("ON_GET_", 0) != 0 && name != "ON_PERFORM_SAVE")
            log.push_back(line);
        return true;
    }
    // The whole line has to match, value included: "ON_ALL_IMAGES" does not find "ON_ALL_IMAGES=(0
    // images)".
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : log)
            if (l == line)
                return true;
        return false;
    }

    // What one ON_PERFORM_SAVE asked for. It is filled by position in UiRelayMessage, so the order
    // of the members matters.
    struct Save {
        std::string dst;
        int cols, rows;
        bool autoFirst;
        double exposure;
        int colorSpace, quality, jpeg, tiffBits;
        bool fileSettings;
    };
    // The answers to the window's questions; a test changes them before it sends the message that
    // makes the window ask.
    std::string fileType = "JPEG_EXIF", outputSize = "Same", colorSpace = "PC", destination, menuId;
    // A fraction on purpose: the save has to arrive with the whole quality 9.
    double jpegValue = 8.6;
    std::vector<std::string> log;
    std::vector<Save> saves;
    // Who wants the answer about making a folder; null until the window has asked.
    FIUiRelay* makeReply = nullptr;
};

// One row of the list handed to the window. The default size is 10 x 1048576 bytes, so each
// counted image adds exactly 10.0 MB to a label.
struct Image {
    const char* name;
    int cols, rows;
    bool raw, marked, selected;
    int64_t bytes = 10485760;
};

// Joins the window to a dialog that answers it, a fake pool and a temporary destination. A test
// gives a list with Give, sends messages with Send, then looks at the dialog's log and saves.
class BatchSaveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDiskStorageClass();
        // Real folders are opened, but each is wrapped so that g_quota decides its free space and
        // write protection. A folder that does not open stays null, which keeps the missing-folder
        // path real.
        m_window.SetFolderOpener([](const FWideString& url, FWideString& fileName) -> FIFolder* {
            FIFolder* inner = OpenFolderURL(url, fileName, false);
            return inner ? new FQuotaFolder(inner) : nullptr;
        });
        // The quota is a global, so what an earlier test set would otherwise still hold here.
        g_quota = FQuota();
        // Each event is sent on under its own name, so the names in the log are the window's event
        // names, and an event added to the window reaches the dialog without a change here.
        for (RelayEvent* event = m_window.GetFirstEvent(); event; event = event->GetNext())
            event->AddTarget(event->GetName(), &m_dialog);
        m_dialog.destination = m_temp.GetPath();
    }

    // Builds the linked list the window expects and announces it. The window gets a bare pointer
    // to the first entry, so m_entries has to keep the entries alive while the window uses them.
    void Give(const std::vector<Image>& images)
    {
        m_entries.clear();
        for (const Image& image : images) {
            auto entry = std::make_unique<FImageFileListEntry>();
            FWideString url(u"disk:///photos/");
            url += image.name;
            entry->SetURL(url);
            entry->m_nCols = image.cols;
            entry->m_nRows = image.rows;
            entry->m_bRaw = image.raw;
            entry->m_bMarked = image.marked;
            entry->m_bSelected = image.selected;
            entry->m_nFileSize = image.bytes;
            // The entries are held by pointer, so a growing vector does not move them and the
            // links made here stay valid.
            if (!m_entries.empty())
                m_entries.back()->m_pNext = entry.get();
            m_entries.push_back(std::move(entry));
        }
        // Cleared before the message, so the log holds what this list caused and nothing older.
        // The recorded saves are left alone; tests clear those themselves.
        m_dialog.log.clear();
        m_window.UiRelayMessage(FWideString("ImageFileList"),
                                m_entries.empty() ? nullptr : m_entries[0].get());
    }
    // What the message started on the lanes (the look at the destination) is answered too.
    void Send(const char* message)
    {
        m_window.UiRelayMessage(FWideString(message), nullptr);
        // The look ends only when its answer is delivered on this thread, so the wait has to keep
        // delivering. A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(WaitUntil([&] { return !m_window.IsLooking(); }, [] { DeliverWorkLanes(); }));
    }

    FScopedTempFolder m_temp;
    // Declared before the window, which takes the pool's service as it is constructed.
    FakeIpPool m_pool;
    FUiSaveImagesAsWindow m_window{"SAVE_IMAGES_AS_WIN_MGR", m_pool.Service()};
    FDialog m_dialog;
    std::vector<std::unique_ptr<FImageFileListEntry>> m_entries;
};

// Only raw images count: d.jpg is marked and selected, yet the first case gives three images, 3 x
// 10 MB = 30.0 MB, and none marked. A selection is preferred to marks, marks to the whole list.
TEST_F(BatchSaveTest, LabelsAndTheScopeChosenFromTheList)
{
    struct Case {
        std::vector<Image> images;
        const char* all;
        const char* marked;
        const char* scope;
        // Single or multiple goes by the scope, not the list: the second case lists two images but
        // only one is marked, so it is single.
        const char* many;
    };
    const Case cases[] = {
        {{{"a.q7f", 10, 10, true, false, false},
          {"b.q7f", 10, 10, true, false, false},
          {"c.q7f", 10, 10, true, false, false},
          {"d.jpg", 10, 10, false, true, true}},
         "(3 images, 30.0 MB)",
         "(0 images)",
         "ON_SELECT_ALL",
         "ON_SAVING_MULTIPLE_IMAGE"},
        {{{"a.q7f", 10, 10, true, true, false}, {"b.q7f", 10, 10, true, false, false}},
         "(2 images, 20.0 MB)",
         "(1 image, 10.0 MB)",
         "ON_SELECT_MARKED",
         "ON_SAVING_SINGLE_IMAGE"},
        {{{"a.q7f", 10, 10, true, true, true}, {"b.q7f", 10, 10, true, true, true}},
         "(2 images, 20.0 MB)",
         "(2 images, 20.0 MB)",
         "ON_SELECT_SELECTED",
         "ON_SAVING_MULTIPLE_IMAGE"},
    };
    for (const Case& c : cases) {
        Give(c.images);
        EXPECT_TRUE(m_dialog.Logged(std::string("ON_ALL_IMAGES=") + c.all));
        EXPECT_TRUE(m_dialog.Logged(std::string("ON_MARKED_IMAGES=") + c.marked));
        EXPECT_TRUE(m_dialog.Logged(c.scope));
        EXPECT_TRUE(m_dialog.Logged(c.many));
    }

    // Asking for a scope with no image keeps the one in force and shows it again.
    Give({{"a.q7f", 10, 10, true, false, false}});
    m_dialog.log.clear();
    Send("MarkedImages");
    // The whole log is compared: the refused scope does not send the labels again, only the scope
    // still in force and whether settings can be saved.
    EXPECT_EQ(m_dialog.log, (std::vector<std::string>{"ON_SELECT_ALL", "ON_CAN_SAVE_Q7F_SETTINGS=1"}));
}

TEST_F(BatchSaveTest, ResolutionsAndTheSizeMenu)
{
    Give({{"a.q7f", 2268, 1512, true, false, false}, {"b.q7f", 2268, 1512, true, false, false}});
    // 2268 x 1512 = 3429216 pixels, shown as 3.4 MP.
    EXPECT_TRUE(m_dialog.Logged("ON_SAME_RESOLUTIONS=3.4 MP (2268 x 1512)"));

    Give({{"a.q7f", 3000, 2000, true, false, false}, {"b.q7f", 2000, 3000, true, false, false}});
    // The sides differ but the pixels agree: 3000 x 2000 and 2000 x 3000 are both 6000000. So no
    // single resolution is shown, while the menu can still give megapixels.
    EXPECT_TRUE(m_dialog.Logged("ON_MULTIPLE_RESOLUTIONS"));
    EXPECT_EQ(m_window.GetCommonPixelCount(), 6000000);
    m_dialog.menuId = "Double";
    m_dialog.log.clear();
    // The first string is the item's text, the second its identifier. The window reads them as an
    // array, so both have to be there in this order.
    FWideString item[2] = {FWideString("Double size"), FWideString("Double")};
    m_window.UiRelayMessage(FWideString("AddImageSizeMenuItem"), item);
    m_window.UiRelayMessage(FWideString("AddImageSizeMenuItemNoSize"), item);
    // Double scales both sides, so 6.0 MP becomes 6.0 x 4 = 24.0 MP. The window asks which item is
    // chosen after setting each one, and because the answer is this item, its text is also put on
    // the menu. The second message does the same without megapixels.
    EXPECT_EQ(m_dialog.log,
              (std::vector<std::string>{
                  "ON_SET_IMAGESIZE_MENU_ITEM=Double size 24.0 MP", "ON_IMAGESIZE_GET_MENU_ID",
                  "ON_IMAGESIZE_MENU_SET_TEXT=Double size 24.0 MP", "ON_SET_IMAGESIZE_MENU_ITEM=Double size",
                  "ON_IMAGESIZE_GET_MENU_ID", "ON_IMAGESIZE_MENU_SET_TEXT=Double size"}));

    // Different pixel counts leave the menu without megapixels.
    Give({{"a.q7f", 3000, 2000, true, false, false}, {"b.q7f", 100, 100, true, false, false}});
    // Zero means that the images share no pixel count: 6000000 against 10000 here.
    EXPECT_EQ(m_window.GetCommonPixelCount(), 0);
}

// The resolution counts pixels, each once whatever its colours, in the same words as the size
// menu's item of the same size.
TEST_F(BatchSaveTest, TheResolutionCountsPixelsAsTheSameSizeItemDoes)
{
    struct Case {
        int cols, rows;
        const char* resolution;
        const char* sameSize;
    };
    // 6000 x 4000 is 24.0 MP with one decimal; 672 x 451 = 303072 pixels needs two to read 0.30,
    // and 20 x 10 = 200 pixels still gives a text, 0.00.
    const Case cases[] = {
        {6000, 4000, "24.0 MP (6000 x 4000)", "Same size 24.0 MP"},
        {672, 451, "0.30 MP (672 x 451)", "Same size 0.30 MP"},
        {20, 10, "0.00 MP (20 x 10)", "Same size 0.00 MP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        Give({{"a.q7f", c.cols, c.rows, true, false, false}});
        EXPECT_TRUE(m_dialog.Logged(std::string("ON_SAME_RESOLUTIONS=") + c.resolution))
            << m_dialog.log.size();
        // Cleared so that the menu item found below comes from the message sent here and not from
        // the arrival of the list.
        m_dialog.log.clear();
        FWideString item[2] = {FWideString("Same size"), FWideString("Same")};
        m_window.UiRelayMessage(FWideString("AddImageSizeMenuItem"), item);
        EXPECT_TRUE(m_dialog.Logged(std::string("ON_SET_IMAGESIZE_MENU_ITEM=") + c.sameSize));
    }
}

// With marks and no selection the scope starts as the marked images. x.jpg is marked but not raw,
// and a.b.q7f is raw but not marked, so two of the four are saved until the scope is widened.
TEST_F(BatchSaveTest, ASaveSendsOneRequestPerImageInScope)
{
    Give({{"IMG0001.Q7F", 3000, 2000, true, true, false},
          {"a.b.q7f", 3000, 2000, true, false, false},
          {"noext", 3000, 2000, true, true, false},
          {"x.jpg", 3000, 2000, false, true, false}});
    struct Case {
        const char* type;
        const char* size;
        int cols;
        const char* first;
    };
    // Half halves each side: 3000 / 2 = 1500 columns. Both TIFF depths give .tif and both JPEG
    // kinds used in this test give .jpg, whatever the case of the source's extension.
    const Case cases[] = {{"TIFF16", "Full", 5196, "IMG0001.tif"},
                          {"JPEG_JFIF", "Email", 1732, "IMG0001.jpg"},
                          {"TIFF8", "Half", 1500, "IMG0001.tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Requests pile up in the dialog, so each case starts from none.
        m_dialog.saves.clear();
        m_dialog.fileType = c.type;
        m_dialog.outputSize = c.size;
        Send("PerformSave");
        ASSERT_EQ(m_dialog.saves.size(), 2u) << "the marked raw images only";
        EXPECT_EQ(m_dialog.saves[0].cols, c.cols);
        const std::string dst = m_dialog.saves[0].dst;
        EXPECT_EQ(dst.substr(dst.rfind('/') + 1), c.first);
        EXPECT_EQ(dst.rfind("disk://", 0), 0u);
        // The dialog's 8.6 arrives rounded to 9, in the TIFF cases as well.
        EXPECT_EQ(m_dialog.saves[0].quality, 9);
        EXPECT_TRUE(m_dialog.saves[0].autoFirst);
    }
    // These are still the saves of the last case, TIFF8. A name without an extension loses nothing
    // and just gains the new one.
    EXPECT_EQ(m_dialog.saves[1].dst.substr(m_dialog.saves[1].dst.rfind('/') + 1), "noext.tif");
    // The unmarked a.b.q7f now joins as the second of three. Only its last extension is replaced,
    // so it becomes a.b.jpg, not a.jpg.
    Send("AllImages");
    m_dialog.fileType = "JPEG_EXIF";
    m_dialog.saves.clear();
    Send("PerformSave");
    ASSERT_EQ(m_dialog.saves.size(), 3u);
    EXPECT_EQ(m_dialog.saves[1].dst.substr(m_dialog.saves[1].dst.rfind('/') + 1), "a.b.jpg");

    // Names are taken unescaped, so a name the URL escapes is not escaped twice.
    FWideString escaped, url(u"disk:///photos/");
    // Only the name is escaped, as it would be in a list entry's URL. The saved name has to come
    // back with its plain percent sign and with the inner dot kept.
    EscapeURLChars(FWideString(u"my %photo.x.Q7F"), escaped);
    url += escaped;
    EXPECT_EQ(Utf8FromWide(SavedFileName(url, true)), "my %photo.x.jpg");
}

// Files of the scope named as raws whose properties did not read are named, with why, before
// the save starts; it starts for the others only when the user says so.
TEST_F(BatchSaveTest, UnreadableRawsOfTheScopeAreNamedBeforeTheSaveStarts)
{
    Give({{"good.q7f", 100, 100, true, false, true},
          {"bad1.q7f", 0, 0, false, false, true},
          {"bad2.Q7F", 0, 0, false, false, true},
          {"bad3.q7f", 0, 0, false, false, false}, // not selected
          {"photo.jpg", 100, 100, false, false, true}});
    // The label counts the readable raw alone; the two bad ones in the selection add neither to
    // the number nor to the size.
    EXPECT_TRUE(m_dialog.Logged("ON_SELECTED_IMAGES=(1 image, 10.0 MB)"));
    m_dialog.log.clear();
    Send("PerformSave");
    EXPECT_TRUE(m_dialog.saves.empty()) << "nothing before the user's word";
    const std::vector<std::string> told = {"ON_LEFT_OUT_SOME", "ON_CAN_SAVE_OTHERS=1",
                                           "ON_SHOW_LEFT_OUT=bad1.q7f<LF>bad2.Q7F"};
    // The list of names covers the scope only, so bad3 is absent, and photo.jpg is not a raw by
    // name. The capital extension of bad2.Q7F counts like the small one. No ON_START_SAVE_BATCH
    // may appear yet.
    EXPECT_EQ(m_dialog.log, told);
    Send("SaveOthers");
    ASSERT_EQ(m_dialog.saves.size(), 1u);
    EXPECT_EQ(m_dialog.saves[0].dst.substr(m_dialog.saves[0].dst.rfind('/') + 1), "good.jpg");
    // The permission is used up by the first SaveOthers; a repeated message must not send the
    // batch again.
    Send("SaveOthers");
    EXPECT_EQ(m_dialog.saves.size(), 1u) << "one word, one save";

    // None readable: the user is told, and nothing waits for a word to save.
    Give({{"bad1.q7f", 0, 0, false, false, true}, {"bad2.q7f", 0, 0, false, false, false}});
    m_dialog.log.clear();
    m_dialog.saves.clear();
    Send("PerformSave");
    // Both files are named although only bad1 is selected: with no readable image the selection
    // does not become the scope.
    const std::vector<std::string> none = {"ON_LEFT_OUT_ALL", "ON_CAN_SAVE_OTHERS=0",
                                           "ON_SHOW_LEFT_OUT=bad1.q7f<LF>bad2.q7f"};
    EXPECT_EQ(m_dialog.log, none);
    Send("SaveOthers");
    EXPECT_TRUE(m_dialog.saves.empty());
}

TEST_F(BatchSaveTest, ModesAndTheOkButton)
{
    Give({{"a.q7f", 100, 100, true, false, false}});
    m_dialog.log.clear();
    Send("CustomMode"); // the dialog names no setting
    // A custom save needs a setting's name, so OK stays off until one is chosen.
    EXPECT_EQ(m_dialog.log.back(), "ON_ENABLE_OK_BUTTON=0");
    FWideString name(u"Warm");
    m_window.UiRelayMessage(FWideString("SelectedSetting"), &name);
    EXPECT_EQ(m_dialog.log.back(), "ON_ENABLE_OK_BUTTON=1");
    m_dialog.colorSpace = "Adobe";
    Send("PerformSave");
    ASSERT_EQ(m_dialog.saves.size(), 1u);
    // A chosen setting replaces the automatic first adjustment, which the batch test above sees
    // switched on.
    EXPECT_FALSE(m_dialog.saves[0].autoFirst);
    EXPECT_EQ(m_dialog.saves[0].exposure, 1.25) << "the fetched setting's values";
    EXPECT_EQ(m_dialog.saves[0].colorSpace, kColorSpaceAdobeRGB) << "the dialog's colour space wins";

    // Deleting the very setting in use takes its name away, and OK goes off as if none had been
    // chosen.
    m_window.UiRelayMessage(FWideString("DeletedSetting"), &name);
    EXPECT_EQ(m_dialog.log.back(), "ON_ENABLE_OK_BUTTON=0");
    Send("DefaultMode");
    // One more event follows this one, so it is the second from the end of the log.
    EXPECT_EQ(m_dialog.log[m_dialog.log.size() - 2], "ON_CAN_SAVE_Q7F_SETTINGS=0");
    // The files' own settings are left to each image's turn: the batch starts reading none.
    m_dialog.saves.clear();
    Send("PerformSave");
    ASSERT_EQ(m_dialog.saves.size(), 1u);
    EXPECT_TRUE(m_dialog.saves[0].fileSettings);
    EXPECT_FALSE(m_dialog.saves[0].autoFirst);
    // A settings read would show up in the pool as a submission.
    EXPECT_TRUE(m_pool.GetSubmissions().empty());
}

TEST_F(BatchSaveTest, TheDestinationIsChecked)
{
    Give({{"a.q7f", 1000, 1000, true, false, false}, {"b.q7f", 1000, 500, true, false, false}});
    m_dialog.fileType = "TIFF8";
    m_dialog.outputSize = "Double";
    // Both images at their own size, the scale on both sides: (1e6 + 5e5) x 4 x 3.
    const int64_t needed = 18000000;
    // The arguments are the scale of each side and the bytes of a pixel. A scale of 2 gives four
    // times the pixels: 1500000 x 4 x 3 = 18000000. Different sizes are used so that an estimate
    // from the first image alone would fail.
    EXPECT_EQ(m_window.EstimateBytes(2.0, 3.0), needed);
    struct Case {
        const char* what;
        int64_t freeSpace;
        bool readOnly;
        std::string destination;
        // Null means that the save goes ahead without a notice.
        const char* notice;
    };
    // The first two cases fix the limit: space equal to the need is enough, one byte less is not.
    // The read-only case has enough space, so only the protection can stop it.
    const Case cases[] = {
        {"exactly enough", needed, false, m_temp.GetPath(), nullptr},
        {"one byte short", needed - 1, false, m_temp.GetPath(), "ON_SHOW_INSUFFICIENT"},
        {"read-only", needed, true, m_temp.GetPath(), "ON_SHOW_INVALID_READ_ONLY"},
        {"empty", needed, false, "", "ON_SHOW_INVALID"},
        {"missing: offered to be made", needed, false, m_temp.GetPath() + "/gone", "ON_SHOW_MAKE_FOLDER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the message, because the look at the destination that it starts reads these
        // values.
        g_quota.freeSpace = c.freeSpace;
        g_quota.readOnly = c.readOnly;
        m_dialog.destination = c.destination;
        m_dialog.saves.clear();
        m_dialog.log.clear();
        Send("PerformSave");
        EXPECT_EQ(m_dialog.saves.size(), c.notice ? 0u : 2u);
        // The missing folder's path is sent before the question is shown, and the window names
        // itself as the receiver of the answer last.
        if (c.notice && std::string(c.notice) == "ON_SHOW_MAKE_FOLDER") {
            EXPECT_EQ(m_dialog.log, (std::vector<std::string>{"ON_SET_MISSING_FOLDER", c.notice,
                                                              "ON_SET_MAKE_FOLDER_REPLY"}));
        } else if (c.notice) {
            // One notice and nothing else, in particular no start of the batch.
            EXPECT_EQ(m_dialog.log, std::vector<std::string>{c.notice});
        } else {
            EXPECT_EQ(m_dialog.log, std::vector<std::string>{"ON_START_SAVE_BATCH"});
        }
    }
}

// A folder typed that does not exist is made (with the folders above it) only when the user
// says so, as the single save does; one that cannot be made is told.
TEST_F(BatchSaveTest, AMissingFolderIsMadeOnlyWhenTheUserSaysSo)
{
    Give({{"a.q7f", 100, 100, true, false, false}, {"b.q7f", 100, 100, true, false, false}});
    // A plain file, so that the last case asks for a folder beneath something that cannot hold
    // one.
    ASSERT_TRUE(m_temp.WriteFile("a-file", "x"));
    FWideString make("MakeFolder");
    // No question has been asked yet, so even the word that would make a folder has to be ignored.
    m_window.UiRelayMessage(FWideString("Reply2"), &make);
    EXPECT_TRUE(m_dialog.saves.empty()) << "a stray answer saved";
    struct Case {
        const char* what;
        std::string folder;
        const char* answer;
        bool made;
        // The messages expected after the answer; a cancelled question ends in silence.
        std::vector<std::string> told;
    };
    const std::string here = m_temp.GetPath();
    const Case cases[] = {
        {"cancelled", here + "/new", "Cancel", false, {}},
        {"made, the folders above it too", here + "/new/deeper", "MakeFolder", true, {"ON_START_SAVE_BATCH"}},
        {"a file in the way", here + "/a-file/sub", "MakeFolder", false, {"ON_FOLDER_NOT_MADE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_dialog.destination = c.folder;
        // Cleared so that a pointer left by the case before cannot pass the check below.
        m_dialog.makeReply = nullptr;
        m_dialog.log.clear();
        m_dialog.saves.clear();
        Send("PerformSave");
        ASSERT_EQ(m_dialog.makeReply, static_cast<FIUiRelay*>(&m_window));
        // The command exits with 0 only when the folder exists, so this is true once it has been
        // made.
        EXPECT_EQ(system(("test -d '" + c.folder + "'").c_str()) == 0, false)
            << "made before the user said so";
        m_dialog.log.clear();
        // The answer travels as data, which Send does not pass, so the message and the wait are
        // written out here.
        FWideString answer(c.answer);
        m_window.UiRelayMessage(FWideString("Reply2"), &answer);
        ASSERT_TRUE(WaitUntil([&] { return !m_window.IsLooking(); }, [] { DeliverWorkLanes(); }));
        EXPECT_EQ(m_dialog.log, c.told);
        EXPECT_EQ(m_dialog.saves.size(), c.made ? 2u : 0u);
        EXPECT_EQ(system(("test -d '" + c.folder + "'").c_str()) == 0, c.made);
    }
}

} // namespace

// The saved name is found from the end of the source's URL; it must be the name the URL's
// full split gives, whatever the URL's shape.
TEST(BatchSaveNames, TheSavedNameIsTheLastPartOfTheSplitURL)
{
    // Besides ordinary names these hold the shapes where a search from the end could stray: a
    // trailing slash, a doubled slash, nothing after the scheme, no scheme, a second "://" and an
    // empty text.
    const char16_t* const urls[] = {u"disk:///photos/IMG0001.Q7F",
                                    u"disk:///photos/sub/",
                                    u"disk:///photos//a.b.q7f",
                                    u"disk:///",
                                    u"disk://",
                                    u"://",
                                    u"://x.q7f",
                                    u"no scheme.q7f",
                                    u"a://b://c.q7f",
                                    u"",
                                    u"camera:///DCIM/100/IMG%0025.Q7F"};
    for (const char16_t* text : urls) {
        const FWideString url(text);
        SCOPED_TRACE(Utf8FromWide(url));
        // When the split fails or gives no parts, the expected name stays empty and only ".jpg"
        // remains; the quick way has to agree there too.
        std::vector<FWideString> parts;
        FWideString expected;
        if (SplitURL(url, parts) && !parts.empty())
            UnescapeURLChars(parts.back(), expected);
        RemoveFileExtension(expected);
        expected += ".jpg";
        EXPECT_EQ(Utf8FromWide(SavedFileName(url, true)), Utf8FromWide(expected));
    }
}
