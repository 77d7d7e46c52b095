// The saved-settings manager against its file in a temporary configuration folder:
// the written tree and formats, reading back, lists, controls, deletion and bad input.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FCodePage.h"
#include "FLatchStorageClass.h"
#include "FUiScriptFixture.h"
#include "FUiSettings.h"
#include "FWorkLanes.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

// Records what each event delivers, decoded by the event's data type.
class FSettingsRecorder : public FUiObject
{
public:
    FSettingsRecorder() : FUiObject("RECORDER") {}
    // The names are the messages of kWiring, not the manager's events, and the name alone tells
    // the type behind data. Every message is logged as "Name" or "Name:text"; a list's text is its
    // length, while values leave no text and are kept in their own vector.
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        const std::string name = message.GetNarrow();
        std::string text;
        if (name == "List" || name == "SettingList") {
            // Lists and values are copied, so they can be examined after the sender's own objects
            // are gone.
            lists.push_back(*static_cast<std::vector<FWideString>*>(data));
            text = std::to_string(lists.back().size());
        } else if (name == "Values" || name == "RequestedSetting") {
            values.push_back(*static_cast<ProcessingSettings*>(data));
        } else if (name == "GetName") {
            *static_cast<FWideString*>(data) = typedName;
        } else if (data) {
            // Whatever is not listed above and carries data is taken as a string, so an event with
            // another type needs its own branch before this one.
            text = Utf8FromWide(*static_cast<FWideString*>(data));
        }
        // An empty string leaves out the colon as well: setting an empty name logs "SetName", just
        // like a message without data.
        log.push_back(name + (text.empty() ? "" : ":" + text));
        return true;
    }
    // Joins the log with commas, so that one comparison checks which messages came, how often and
    // in which order.
    std::string Log() const
    {
        std::string joined;
        for (const std::string& line : log)
            joined += (joined.empty() ? "" : ",") + line;
        return joined;
    }
    // Forgets what was recorded but keeps typedName, which is an answer and not a record.
    void Clear()
    {
        log.clear();
        lists.clear();
        values.clear();
    }

    // The name the manager is given when it asks; it has to be set before SaveSettings is sent.
    FWideString typedName;
    std::vector<std::string> log;
    std::vector<std::vector<FWideString>> lists;
    std::vector<ProcessingSettings> values;
};

// Which event arrives under which message. The three list events share one name, since a test
// tells them apart by what it sent. An event missing here is not heard, so the logs show nothing
// of it.
const std::map<std::string, std::string> kWiring = {
    {"ON_GET_SETTING_NAME", "GetName"},
    {"ON_SEND_LIST", "List"},
    {"ON_SEND_SAVE_LIST", "List"},
    {"ON_SEND_DELETE_LIST", "List"},
    {"ON_SEND_SAVED_SETTING", "Values"},
    {"ON_DEFAULT_SETTING", "Default"},
    {"ON_SET_SETTING_NAME", "SetName"},
    {"ON_DISABLE_CONTROLS", "Disable"},
    {"ON_ENABLE_CONTROLS", "Enable"},
    {"ON_SEND_DEFAULT_NAME", "DefaultName"},
    {"ON_NOTIFY_DEFAULT_NAME", "NotifyName"},
    {"ON_DELETED_SETTING", "Deleted"},
    {"ON_SETTINGS_NOT_SAVED", "NotSaved"},
    {"ON_SETTING_NAME_REFUSED", "Refused"},
};

std::string ToUtf8(const std::vector<FWideString>& list)
{
    std::string joined;
    for (const FWideString& item : list)
        joined += (joined.empty() ? "" : "|") + Utf8FromWide(item);
    return joined;
}

// The file's UTF-16 text as UTF-8, without the byte-order mark.
std::string DecodeUtf16(const std::string& bytes)
{
    FWideString text;
    // Starts at 2 to step over the byte-order mark and takes the low byte first: 41 00 gives "A".
    // The casts to unsigned keep a byte of 80 or more from filling the high half with ones. An odd
    // last byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return Utf8FromWide(text);
}

// Gives each test its own "config" and "exe" folders and a recorder. Writes are made on the work
// lanes, so a test that reads the file or counts on an answer has to settle first.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDiskStorageClass();
        ASSERT_EQ(mkdir(m_temp.Join("config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_temp.Join("exe").c_str(), 0700), 0);
    }

    // No write may outlive the folders it writes to.
    void TearDown() override
    {
        // The temporary folder is a member and is removed after this, so a write still running
        // would meet a folder that is gone.
        EXPECT_TRUE(WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); }));
    }

    // Until the manager's writes have been answered.
    static void Settle(const FUiSettings& settings)
    {
        // A write counts as out until its answer is delivered on this thread, so waiting without
        // delivering would not end.
        ASSERT_TRUE(WaitUntil([&] { return settings.GetWritesOut() == 0; }, [] { DeliverWorkLanes(); }));
    }

    FWideString Url(const std::string& name) const
    {
        FWideString url;
        NativePathToURL(WideFromUtf8(m_temp.Join(name)), url);
        return url;
    }

    // A manager on the temporary folders with every event wired to the recorder.
    std::unique_ptr<FUiSettings> Make(bool start = true)
    {
        // The folders and the wiring come before the initialization message, because that message
        // loads the file and already sends events. With start false the caller can still change
        // the folder and then sends the message itself.
        auto settings = std::make_unique<FUiSettings>("SETTINGS_MGR");
        settings->SetFolderURL(Url("config"));
        settings->SetLegacyFolderURL(Url("exe"));
        for (const auto& [event, message] : kWiring)
            settings->FindEvent(FWideString(event.c_str()))->AddTarget(FWideString(message.c_str()), &m_rec);
        if (start)
            settings->UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
        return settings;
    }

    // Saves as the window does it: the values are sent first, then SaveSettings makes the manager
    // ask for the name, which the recorder answers with typedName. It returns without waiting for
    // the file.
    void SaveUnsettled(FUiSettings& settings, const char16_t* name, const ProcessingSettings& values)
    {
        // Messages carry a pointer that is not const, so the caller's values are sent as a copy.
        ProcessingSettings copy = values;
        settings.UiRelayMessage(FWideString("SettingsData"), &copy);
        m_rec.typedName = FWideString(name);
        settings.UiRelayMessage(FWideString("SaveSettings"), nullptr);
    }

    // Saves and waits for the answer to the write, so the file can be read when this returns.
    void Save(FUiSettings& settings, const char16_t* name, const ProcessingSettings& values)
    {
        SaveUnsettled(settings, name, values);
        Settle(settings);
    }

    // The decoded text of settings.xml, or an empty string when there is no file to read.
    std::string FileText(const std::string& folder = "config") const
    {
        std::string bytes;
        return m_temp.ReadFile(folder + "/settings.xml", bytes) ? DecodeUtf16(bytes) : std::string();
    }

    // Here the manager fills the vector it is handed; no event is sent, so the recorder's log does
    // not change.
    std::vector<FWideString> AllNames(FUiSettings& settings)
    {
        std::vector<FWideString> names;
        settings.UiRelayMessage(FWideString("GetList"), &names);
        return names;
    }

    FScopedTempFolder m_temp;
    FSettingsRecorder m_rec;
};

// Several values have more decimals than the file keeps (0.126, 1.004, -0.333, 1.234567), so a
// value that was not rounded shows at once. The colour adjustments differ from each other, which
// reveals a mix-up.
ProcessingSettings Sample()
{
    ProcessingSettings values;
    values.Blackness = 0.126;
    values.Contrast = -1.5;
    values.Exposure = 1.004;
    values.Highlight = 0.25;
    values.Saturation = -0.333;
    values.Sharpness = 2.0;
    values.Retinex = 0.5;
    values.ColorSpace = kColorSpaceAdobeRGB;
    values.ColorAdjustR = 1.234567;
    values.ColorAdjustG = 0.9;
    values.ColorAdjustB = 1.1;
    return values;
}

TEST_F(SettingsTest, WritesTheTreeWithItsFormatsAndReadsItBackRounded)
{
    auto settings = Make();
    // The list comes at once and holds what the file will give back.
    m_rec.Clear();
    SaveUnsettled(*settings, u"Warm", Sample());
    // The four items are the two settings and two free names. Everything here comes from the save
    // itself, before the write has been waited for.
    EXPECT_EQ(m_rec.Log(), "GetName,SetName:Warm,Enable,List:4");
    ASSERT_EQ(settings->GetEntries().size(), 2u);
    // The entry in memory is rounded as the file is: two decimals for the adjustments, 0.126 to
    // 0.13, and five for the colour factors, 1.234567 to 1.23457. Without this the values would
    // change at the next start.
    EXPECT_DOUBLE_EQ(settings->GetEntries()[1].m_Settings.Blackness, 0.13);
    EXPECT_DOUBLE_EQ(settings->GetEntries()[1].m_Settings.ColorAdjustR, 1.23457);
    Settle(*settings);
    const std::string text = FileText();
    // Byte for byte, since the layout is part of the format: line ends of CR LF, tabs, two blanks
    // between attributes, and the values split over two DATA elements that the reader tells apart
    // by their order.
    EXPECT_EQ(text,
              "<CUSTOM>\r\n"
              "\t<SETTINGS>\r\n"
              "\t\t<SETTING Name=\"Warm\" >\r\n"
              "\t\t\t<DATA Blackness=\"0.13\"  Contrast=\"-1.50\"  Exposure=\"1.00\"  Highlight=\"0.25\"  "
              "Saturation=\"-0.33\"  Sharpness=\"2.00\"  Retinex=\"0.50\" />\r\n"
              "\t\t\t<DATA ColorSpace=\"3\"  ColorAdjustR=\"1.23457\"  ColorAdjustG=\"0.90000\"  "
              "ColorAdjustB=\"1.10000\" />\r\n"
              "\t\t</SETTING>\r\n"
              "\t</SETTINGS>\r\n"
              "</CUSTOM>\r\n")
        << "the zero setting is never written";

    // A restart reads the rounded values.
    settings.reset();
    // Cleared before the new manager is made, because its loading sends the events checked below.
    m_rec.Clear();
    auto again = Make();
    ASSERT_EQ(again->GetEntries().size(), 2u);
    const ProcessingSettings& read = again->GetEntries()[1].m_Settings;
    EXPECT_DOUBLE_EQ(read.Blackness, 0.13);
    EXPECT_DOUBLE_EQ(read.Saturation, -0.33);
    EXPECT_DOUBLE_EQ(read.ColorAdjustR, 1.23457);
    EXPECT_EQ(read.ColorSpace, kColorSpaceAdobeRGB);
    EXPECT_EQ(m_rec.Log(), "List:4,NotifyName:InitialCustomSettingName");
    // A list holds the settings first and then as many free names, so its length is twice the
    // number of settings.
    EXPECT_EQ(ToUtf8(m_rec.lists[0]), "Zero Adjust|Warm|Custom0|Custom1");
}

TEST_F(SettingsTest, ReadsFilesByTheRules)
{
    struct Case {
        const char* what;
        const char* body;
        const char* names;
        // In the first case the last entry is B and not A: the second A replaces the values where
        // the first one stood.
        double exposure; // of the last entry
    };
    const Case cases[] = {
        {"a duplicate name gives one entry with the second values",
         "<CUSTOM><SETTINGS><SETTING Name=\"A\"><DATA Exposure=\"1\"/><DATA/></SETTING>"
         "<SETTING Name=\"B\"><DATA/><DATA/></SETTING>"
         "<SETTING Name=\"A\"><DATA Exposure=\"2\"/><DATA/></SETTING></SETTINGS></CUSTOM>",
         "Zero Adjust|A|B", 0.0},
        {"the zero setting's name overwrites its values until the next reload",
         "<CUSTOM><SETTINGS><SETTING Name=\"Zero Adjust\"><DATA Exposure=\"1.5\"/><DATA/></SETTING>"
         "</SETTINGS></CUSTOM>",
         "Zero Adjust", 1.5},
        {"missing attributes and children take the record's defaults, not 1.0",
         "<CUSTOM><SETTINGS><SETTING Name=\"A\"><DATA Contrast=\"1\"/></SETTING></SETTINGS></CUSTOM>",
         "Zero Adjust|A", 0.0},
        {"element names below SETTINGS do not matter; an empty name is skipped; no name is Setting_Name",
         "<CUSTOM><SETTINGS><X Name=\"\"><DATA/><DATA/></X><Y><DATA Exposure=\"-1\"/><DATA/></Y>"
         "</SETTINGS></CUSTOM>",
         "Zero Adjust|Setting_Name", -1.0},
        {"another root is ignored", "<OTHER><SETTINGS><SETTING Name=\"A\"/></SETTINGS></OTHER>",
         "Zero Adjust", 0.0},
        {"another first child is ignored",
         "<CUSTOM><LIST/><SETTINGS><SETTING Name=\"A\"/></SETTINGS></CUSTOM>", "Zero Adjust", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These bodies are plain single-byte text without a byte-order mark, so reading them also
        // shows that the reader takes more than the UTF-16 the manager writes.
        ASSERT_TRUE(m_temp.WriteFile("config/settings.xml", c.body));
        auto settings = Make();
        std::vector<FWideString> names = AllNames(*settings);
        // Keeps the settings and drops the free names in the second half: with A and B loaded, six
        // names become three.
        names.resize(names.size() / 2);
        EXPECT_EQ(ToUtf8(names), c.names);
        const FUiSettingEntry& last = settings->GetEntries().back();
        EXPECT_DOUBLE_EQ(last.m_Settings.Exposure, c.exposure);
        // No case names this attribute, so the record's own defaults have to show here: 1.0 for
        // the factor and sRGB for the colour space.
        EXPECT_DOUBLE_EQ(last.m_Settings.ColorAdjustG, 1.0);
        EXPECT_EQ(last.m_Settings.ColorSpace, kColorSpaceSRGB);
        // The first entry is the built-in zero setting. It does not become a stored one, even in
        // the case where the file holds an element of that name.
        EXPECT_EQ(settings->GetEntries().front().m_bStored, false);
    }
}

TEST_F(SettingsTest, ListsControlsAndTheEmptyName)
{
    auto settings = Make();
    m_rec.Clear();
    settings->UiRelayMessage(FWideString("CheckSettingNumber"), nullptr);
    // The zero setting alone does not count as something to choose or delete, so the controls are
    // switched off.
    EXPECT_EQ(m_rec.Log(), "Disable");

    // An empty typed name adds nothing but the file is still written and the list sent.
    m_rec.Clear();
    Save(*settings, u"", Sample());
    // Two items: the zero setting and one free name. The empty name is still sent on, which logs
    // "SetName" without a text.
    EXPECT_EQ(m_rec.Log(), "GetName,SetName,Disable,List:2");
    // The blank matters: "SETTING " is found in the start tag of a setting but not in "SETTINGS",
    // which the next check wants to be there.
    EXPECT_EQ(FileText().find("SETTING "), std::string::npos);
    EXPECT_NE(FileText().find("SETTINGS"), std::string::npos);

    Save(*settings, u"One", Sample());
    Save(*settings, u"Two", ProcessingSettings());
    m_rec.Clear();
    settings->UiRelayMessage(FWideString("CheckSettingNumber"), nullptr);
    settings->UiRelayMessage(FWideString("RequestSaveSettings"), nullptr);
    settings->UiRelayMessage(FWideString("RequestDeleteSettings"), nullptr);
    // Each request sends its list and then the name to propose. Both lists have four items,
    // because the lists for saving and deleting leave out the zero setting.
    EXPECT_EQ(m_rec.Log(), "Enable,List:4,NotifyName:InitialCustomSettingName,List:4,"
                           "NotifyName:InitialCustomSettingName");
    EXPECT_EQ(ToUtf8(m_rec.lists[0]), "One|Two|Custom0|Custom1");
    // GetList does include the zero setting: three settings and three free names.
    EXPECT_EQ(ToUtf8(AllNames(*settings)), "Zero Adjust|One|Two|Custom0|Custom1|Custom2");

    // Saving under an existing name replaces the values in place.
    ProcessingSettings changed;
    changed.Exposure = 0.75;
    Save(*settings, u"One", changed);
    // Still three entries, and the second is still One; a replaced setting keeps its place.
    ASSERT_EQ(settings->GetEntries().size(), 3u);
    EXPECT_DOUBLE_EQ(settings->GetEntries()[1].m_Settings.Exposure, 0.75);

    // Choosing a setting hands out its values and remembers its name for the relay.
    m_rec.Clear();
    FWideString name(u"One");
    settings->UiRelayMessage(FWideString("GetSetting"), &name);
    settings->UiRelayMessage(FWideString("RequestedSettingRelay"), &m_rec);
    FWideString absent(u"Nope");
    // The fetch names a setting and the relay to answer. For an unknown name the relay hears
    // nothing, so of the two fetches only the second leaves a line in the log.
    FUiSettingsFetch fetch{&absent, &m_rec};
    settings->UiRelayMessage(FWideString("FetchSettingByName"), &fetch);
    fetch.m_pName = &name;
    settings->UiRelayMessage(FWideString("FetchSettingByName"), &fetch);
    EXPECT_EQ(m_rec.Log(), "Values,SetName:One,RequestedSetting,RequestedSetting");
    // One from choosing, one from the relay and one from the fetch that found its name.
    ASSERT_EQ(m_rec.values.size(), 3u);
    EXPECT_DOUBLE_EQ(m_rec.values[2].Exposure, 0.75);
    EXPECT_DOUBLE_EQ(settings->GetCurrentValues().Exposure, 0.75);
    // False tells the caller that nothing was done: a message that needs data came without it, or
    // the name is not known.
    EXPECT_FALSE(settings->UiRelayMessage(FWideString("GetSetting"), nullptr));
    EXPECT_FALSE(settings->UiRelayMessage(FWideString("Unknown"), nullptr));
}

TEST_F(SettingsTest, DeletesTheSelectedSettingButNeverTheZeroSetting)
{
    auto settings = Make();
    Save(*settings, u"One", Sample());
    Save(*settings, u"Two", Sample());
    m_rec.Clear();

    FWideString zero(u"Zero Adjust");
    settings->UiRelayMessage(FWideString("SelectedForDeletion"), &zero);
    settings->UiRelayMessage(FWideString("DeleteSetting"), nullptr);
    FWideString two(u"Two");
    settings->UiRelayMessage(FWideString("SelectedForDeletion"), &two);
    // Drops the selection, so the DeleteSetting that follows has nothing to delete.
    settings->UiRelayMessage(FWideString("DoNotDeleteSetting"), nullptr);
    settings->UiRelayMessage(FWideString("DeleteSetting"), nullptr);
    // Neither the zero setting nor the withdrawn choice may cause any event, not even a fresh
    // list.
    EXPECT_EQ(m_rec.Log(), "");

    // "Two" is the current setting (last saved), so its deletion falls back to the default.
    settings->UiRelayMessage(FWideString("SelectedForDeletion"), &two);
    settings->UiRelayMessage(FWideString("DeleteSetting"), nullptr);
    Settle(*settings);
    // Default comes first, so that the window has left the setting before it vanishes from the
    // list. One remains, hence two settings with two free names, and the controls stay on.
    EXPECT_EQ(m_rec.Log(), "Default,List:4,Deleted:Two,Enable");
    EXPECT_EQ(FileText().find("Two"), std::string::npos);

    FWideString one(u"One");
    m_rec.Clear();
    settings->UiRelayMessage(FWideString("SelectedForDeletion"), &one);
    settings->UiRelayMessage(FWideString("DeleteSetting"), nullptr);
    Settle(*settings);
    // One was not the current setting, so no Default is sent. Only the zero setting is left, which
    // switches the controls off.
    EXPECT_EQ(m_rec.Log(), "List:2,Deleted:One,Disable");
}

TEST_F(SettingsTest, NamesTheFileCannotHoldAreRefusedAndHardOnesRoundTrip)
{
    auto settings = Make();
    // Each name would upset a writer that does not escape it. The name that already looks like a
    // character reference has to come back as those five characters, not as a quotation mark.
    const std::u16string hard[] = {u"say \"cheese\"", u"a<b>&c", u"in/out\\side", u"&#34;",
                                   std::u16string(4000, u'x')};
    for (const std::u16string& name : hard)
        Save(*settings, name.c_str(), Sample());
    m_rec.Clear();
    Save(*settings, u"line\nbreak", Sample());
    // The name is refused before anything changes: it is not set, no list is sent, and the count
    // after the restart shows no entry for it.
    EXPECT_EQ(m_rec.Log(), "GetName,Refused:line\nbreak");

    settings.reset();
    auto again = Make();
    ASSERT_EQ(again->GetEntries().size(), 1u + std::size(hard));
    // The entry at 0 is the zero setting, so the saved names start at 1 and keep the order in
    // which they were saved.
    for (size_t i = 0; i < std::size(hard); ++i)
        EXPECT_TRUE(again->GetEntries()[i + 1].m_usName == FWideString(hard[i].c_str())) << i;
}

TEST_F(SettingsTest, AnUnreadableFileIsSetAsideAndTreatedAsMissing)
{
    const char* const bodies[] = {
        "<CUSTOM><SETTINGS><SETTING Name=\"A\"><DATA Exposure=\"1\"", // truncated
        "not xml at all \x01\x02",
        "",
    };
    // For each body the damaged file has to survive under another name with the same bytes, while
    // the manager starts with the zero setting alone and can save again.
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        ASSERT_TRUE(m_temp.WriteFile("config/settings.xml", body));
        std::string aside;
        {
            auto settings = Make();
            ASSERT_EQ(settings->GetEntries().size(), 1u);
            ASSERT_TRUE(m_temp.ReadFile("config/settings.unreadable-0.xml", aside));
            EXPECT_EQ(aside, body);
            // Saved in an inner scope, so that the first manager is gone before the next one reads
            // the file.
            Save(*settings, u"Fresh", Sample());
        }
        auto again = Make();
        EXPECT_EQ(again->GetEntries().size(), 2u);
        // Removed so that the next body finds no earlier copy and is set aside under number 0
        // again.
        std::remove(m_temp.Join("config/settings.unreadable-0.xml").c_str());
        std::remove(m_temp.Join("config/settings.xml").c_str());
    }
}

TEST_F(SettingsTest, FallsBackToTheLegacyFileAndWritesOnlyTheConfigurationFolder)
{
    ASSERT_TRUE(m_temp.WriteFile(
        "exe/settings.xml",
        "<CUSTOM><SETTINGS><SETTING Name=\"Old\"><DATA/><DATA/></SETTING></SETTINGS></CUSTOM>"));
    auto settings = Make();
    ASSERT_EQ(settings->GetEntries().size(), 2u);
    Save(*settings, u"New", Sample());
    // The first save writes the whole set, so the entry read from the old place moves to the
    // configuration folder along with the new one.
    EXPECT_NE(FileText().find("Name=\"Old\""), std::string::npos);
    EXPECT_NE(FileText().find("Name=\"New\""), std::string::npos);
    std::string legacy;
    ASSERT_TRUE(m_temp.ReadFile("exe/settings.xml", legacy));
    // The old file is read but not written.
    EXPECT_EQ(legacy.find("New"), std::string::npos);
}

TEST_F(SettingsTest, AFailedWriteIsReportedOnALaterPassAndKeepsTheChange)
{
    // A file where a folder is needed makes the write fail for every user; taking permissions away
    // would not stop an administrator.
    ASSERT_TRUE(m_temp.WriteFile("blocker", "a file where the folder should be"));
    // Not started yet, so the folder can be replaced before the first load.
    auto settings = Make(false);
    settings->SetFolderURL(Url("blocker/config"));
    settings->UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    m_rec.Clear();
    SaveUnsettled(*settings, u"Kept", Sample());
    // No NotSaved yet: the write's result is delivered later, and until then the save looks like
    // any other.
    EXPECT_EQ(m_rec.Log(), "GetName,SetName:Kept,Enable,List:4");
    Settle(*settings);
    ASSERT_EQ(m_rec.log.size(), 5u);
    // The fifth message came with the delivery in Settle and carries a text that names the file.
    EXPECT_EQ(m_rec.log[4].rfind("NotSaved:", 0), 0u) << m_rec.Log();
    EXPECT_NE(m_rec.log[4].find("blocker/config/settings.xml"), std::string::npos) << m_rec.Log();
    // The change stays in memory although it could not be written, so the user does not lose it
    // for this run.
    ASSERT_EQ(settings->GetEntries().size(), 2u);
    EXPECT_TRUE(settings->GetEntries()[1].m_usName == FWideString(u"Kept"));
}

// Lanes of the test's own in the process's place; however the test ends, the latch lets go,
// the lanes stop, the process's own come back and no write is left touching the folders.
struct FSettingsEndLanes {
    FWorkLanes lanes;
    FSettingsEndLanes() { SetWorkLanes(&lanes); }
    ~FSettingsEndLanes()
    {
        // The order matters: a worker held at the latch could not finish, so the latch opens
        // before the lanes stop. The process's own lanes return only after that, and the count is
        // awaited last because a held write can outlive the stop.
        GetLatchStorageClass().ResetControls();
        lanes.Stop();
        SetWorkLanes(nullptr);
        EXPECT_TRUE(WaitUntil([] { return FUiSettings::GetWritesUnderWay() == 0; }));
    }
    // The address of lanes is registered while this lives, so a copy would end the arrangement
    // twice.
    FSettingsEndLanes(const FSettingsEndLanes&) = delete;
    FSettingsEndLanes& operator=(const FSettingsEndLanes&) = delete;
};

// The program ends with a write held by a stalled disk and a newer one queued behind it: the
// newer is written as the lanes stop, and the older, let go later, does not put its state
// over it.
TEST_F(SettingsTest, AWriteQueuedAtTheEndIsMadeAndTheNewestStays)
{
    FLatchStorageClass& latch = GetLatchStorageClass();
    // The latch is shared by the whole process, so settings left by another test are cleared
    // first.
    latch.ResetControls();
    FWideString target = Url("config");
    target += FWideString("/");
    latch.SetTarget(target);
    FSettingsEndLanes end;
    FWorkLanes& lanes = end.lanes;
    {
        auto settings = Make(false);
        settings->SetFolderURL(FWideString("latch://"));
        // Writes are to be held as well as reads; GetWaitingReads below counts the held writes
        // too.
        latch.SetHoldEverything(true);
        latch.CloseLatch();
        SaveUnsettled(*settings, u"Older", Sample());
        // The older write has to be held already when the newer one is saved; otherwise it might
        // not have started, and there would be no late write to test.
        ASSERT_TRUE(WaitUntil([&] { return latch.GetWaitingReads() > 0; }));
        SaveUnsettled(*settings, u"Newer", Sample());
    }
    // The stopping thread is held too until the latch opens, with the older write still held.
    std::thread opener([&] {
        // Two waiting means that the newer write has also reached the latch, made by the stop
        // itself. It needs a thread of its own, since this one is inside Stop meanwhile.
        WaitUntil([&] { return latch.GetWaitingReads() > 1; });
        latch.OpenLatch();
    });
    lanes.Stop(std::chrono::milliseconds{10});
    // Joined before the checks, so the latch is certainly open and the thread no longer uses this
    // frame.
    opener.join();
    EXPECT_NE(FileText().find("Newer"), std::string::npos);
    // The older write's worker ends on its own, after the stop.
    ASSERT_TRUE(WaitUntil([] { return FUiSettings::GetWritesUnderWay() == 0; }));
    // Checked again because the danger comes late: the older write has now finished, and the file
    // must still hold the newer state.
    EXPECT_NE(FileText().find("Newer"), std::string::npos);
}

TEST_F(SettingsTest, AHundredThousandEntriesLoad)
{
    std::string body = "<CUSTOM><SETTINGS>";
    for (int i = 0; i < 100000; ++i)
        body += "<SETTING Name=\"S" + std::to_string(i) + "\"><DATA Exposure=\"0.5\"/><DATA/></SETTING>";
    body += "</SETTINGS></CUSTOM>";
    ASSERT_TRUE(m_temp.WriteFile("config/settings.xml", body));
    auto settings = Make();
    // The hundred thousand from the file and the zero setting.
    ASSERT_EQ(settings->GetEntries().size(), 100001u);
    EXPECT_TRUE(settings->GetEntries().back().m_usName == FWideString(u"S99999"));
    // One list for the whole load, not one for each entry, with 2 x 100001 = 200002 items.
    ASSERT_EQ(m_rec.lists.size(), 1u);
    EXPECT_EQ(m_rec.lists[0].size(), 200002u);
}

} // namespace
