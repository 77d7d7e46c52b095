#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BrowserFixtures.h"
#include "FGenericUiApp.h"
#include "FHeadlessDesktop.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FLoopPass.h"
#include "FProbeObject.h"
#include "FUiImageFileList.h"
#include "FUiObjectFactory.h"
#include "FUiTestApp.h"
#include "FUiWidgets.h"
#include "FakeIpPool.h"
#include "RawTestFolder.h"
#include "RelayEvent.h"
#include "SliceGate.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

const char* const kLogged[] = {"ON_SHOW_FILTER",       "ON_REMOVE_ALL_THUMBNAILS", "ON_NEW_VISIBLE_LIST",
                               "ON_SET_REPLY",         "ON_SET_DELETE_TEXT",       "ON_SET_MENU_MARK",
                               "ON_SET_MENU_UNMARK",   "ON_SET_MENU_LOCK",         "ON_SET_MENU_UNLOCK",
                               "ON_REVIEW_IMAGES",     "ON_SET_FILTER_TO_LOCKED",  "ON_SET_SORT_BY_FILE_SIZE",
                               "ON_SET_REVERSE_ORDER", "ON_SET_SHOW_BRI_ONLY",     "ON_NEW_THUMBNAIL"};

// A window holding IMAGE_FILE_LIST "L" whose events above go to the probe, in a script of
// three languages; `state` (the bytes of a state file) is put in place before start-up.
struct ListRun {
    explicit ListRun(bool persistent = false, const std::string& state = "")
    {
        std::string events;
        for (const char* name : kLogged)
            events += std::string("<") + name + " Relay=\"Probe\" Message=\"" + name + "\"/>";
        const std::string script = std::string(R"(<UI_SCRIPT Name="TestApp" HasPersistantDataStore=")") +
                                   (persistent ? "true" : "false") + R"(">
  <LANGUAGES><LANGUAGE Name="English" Default="true"/><LANGUAGE Name="French"/><LANGUAGE Name="German"/></LANGUAGES>
  <PROBE Name="Probe"/><WINDOW Name="W" DX="100" DY="50"><IMAGE_FILE_LIST Name="L">)" +
                                   events + "</IMAGE_FILE_LIST></WINDOW></UI_SCRIPT>";
        run = std::make_unique<FUiTestApp>(script, false);
        FIUiObjectFactory* factory = run->GetApp()->GetUiObjectFactory();
        RegisterUiWidgets(factory);
        RegisterImageFileListCreator(factory);
        if (!state.empty())
            run->WriteAppDataFile("TestApp.state.xml", state);
        if (run->Init())
            HeadlessPumpUntilIdle();
        widget = dynamic_cast<FUiImageFileList*>(run->GetApp()->GetUiRelay(FWideString("W.L")));
        probe = dynamic_cast<FProbeObject*>(run->GetApp()->GetUiRelay(FWideString("Probe")));
        probe->SetDataKind("ON_SHOW_FILTER", EProbeData::kInt);
        probe->SetDataKind("ON_SET_DELETE_TEXT", EProbeData::kInt);
        probe->Clear();
    }
    // Entries without files: name, then flags as letters (s selected, r raw, l locked, m marked).
    void Add(const std::string& name, const std::string& flags)
    {
        auto* entry = new FImageFileListEntry;
        entry->SetURL(FWideString(("file:///p/" + name).c_str()));
        entry->m_bSelected = flags.find('s') != std::string::npos;
        entry->m_bRaw = flags.find('r') != std::string::npos;
        entry->m_bLocked = flags.find('l') != std::string::npos;
        entry->m_bMarked = flags.find('m') != std::string::npos;
        widget->GetList().Append(entry);
        widget->GetList().Refilter();
    }
    bool Send(const char* message, const char* text)
    {
        FWideString data(text);
        return widget->UiRelayMessage(FWideString(message), &data);
    }
    std::string Events()
    {
        std::string all;
        for (const FProbeRecord& r : probe->GetRecords())
            all += (all.empty() ? "" : ",") + r.message + (r.data.empty() ? "" : "=" + r.data);
        probe->Clear();
        return all;
    }

    std::unique_ptr<FUiTestApp> run;
    FUiImageFileList* widget = nullptr;
    FProbeObject* probe = nullptr;
};

TEST(ImageFileListWidget, ViewChoicesActOnlyOnAChange)
{
    ListRun t;
    ASSERT_NE(t.widget, nullptr);
    t.Add("a.q7f", "rm");
    t.Add("b.jpg", "");
    struct Case {
        const char* message;
        const char* text;
        bool acts;
    } cases[] = {
        {"Filter", "ShowAll", false},    {"Filter", "ShowMarked", true},   {"Filter", "ShowMarked", false},
        {"Filter", "Everything", false}, {"Sort", "Name", false},          {"Sort", "Date", true},
        {"Sort", "Backwards", false},    {"ReverseState", "False", false}, {"ReverseState", "True", true},
        {"ReverseState", "yes", false},  {"ShowBriOnly", "False", false},  {"ShowBriOnly", "True", true},
        {"ShowBriOnly", "True", false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(t.Send(c.message, c.text));
        const std::string events = t.Events();
        EXPECT_EQ(events.find("ON_REMOVE_ALL_THUMBNAILS") != std::string::npos, c.acts)
            << c.message << " " << c.text << ": " << events;
    }
    // The filter as shown: method, plus 5 with raw files only.
    t.Send("Filter", "ShowLocked");
    EXPECT_EQ(t.Events().rfind("ON_SHOW_FILTER=9", 0), 0u);
    // Messages that need data refuse a null pointer.
    EXPECT_FALSE(t.widget->UiRelayMessage(FWideString("Filter"), nullptr));
    EXPECT_FALSE(t.widget->UiRelayMessage(FWideString("Nonsense"), nullptr));
}

TEST(ImageFileListWidget, DeleteTextAndMenuToggles)
{
    struct Case {
        const char* flagsA;
        const char* flagsB;
        int code;
    } cases[] = {{"sl", "", 0}, {"sl", "s", 2}, {"s", "s", 1}, {"", "", 1}};
    for (const Case& c : cases) {
        ListRun t;
        t.Add("a.q7f", c.flagsA);
        t.Add("b.q7f", c.flagsB);
        t.widget->UiRelayMessage(FWideString("DeletePressed"), nullptr);
        EXPECT_EQ(t.Events(), "ON_SET_REPLY,ON_SET_DELETE_TEXT=" + std::to_string(c.code))
            << c.flagsA << c.flagsB;
        // Any answer but "Delete" does nothing.
        t.Send("Reply", "Keep");
        EXPECT_EQ(t.widget->GetList().GetCount(), 2);
    }
    // Mark toggles by whether every selected raw image is marked.
    for (auto [flags, event] : {std::pair{"srm", "ON_SET_MENU_MARK"}, {"sr", "ON_SET_MENU_UNMARK"}}) {
        ListRun m;
        m.Add("a.q7f", "srm");
        m.Add("b.q7f", flags);
        m.Add("c.jpg", "s");
        m.widget->UiRelayMessage(FWideString("Mark"), nullptr);
        EXPECT_EQ(m.Events(), event) << flags;
    }
    // Lock toggles by whether every selected image is locked; a running batch ignores a second command.
    ListRun t;
    t.Add("a.q7f", "srl");
    t.Add("b.q7f", "sr");
    t.widget->UiRelayMessage(FWideString("Lock"), nullptr);
    EXPECT_EQ(t.Events(), "ON_SET_MENU_UNLOCK");
    EXPECT_TRUE(t.widget->GetList().IsBatchRunning());
    t.widget->UiRelayMessage(FWideString("Lock"), nullptr);
    t.widget->UiRelayMessage(FWideString("RotateCW"), nullptr);
    EXPECT_EQ(t.Events(), "");
}

TEST(ImageFileListWidget, NoThumbnailRequestBeforeTheSizeIsKnown)
{
    ListRun t;
    t.Add("a.jpg", "");
    t.Add("b.jpg", "m");
    t.Send("Filter", "ShowMarked");
    t.Send("Filter", "ShowAll");
    EXPECT_EQ(t.widget->GetList().GetQueuedThumbnailCount(), 0);
    int size = 144;
    t.widget->UiRelayMessage(FWideString("ThumbnailSize"), &size);
    EXPECT_EQ(t.widget->GetThumbSize(), 144);
    EXPECT_EQ(t.widget->GetList().GetQueuedThumbnailCount(), 2);
    t.widget->GetList().CancelPending();
}

TEST(ImageFileListWidget, PositionsAndReview)
{
    ListRun t;
    t.Add("a.jpg", "m");
    t.Add("b.jpg", "");
    t.Send("Filter", "ShowUnmarked");
    FImageFileListEntry query;
    query.SetURL(FWideString("file:///p/a.jpg"));
    t.widget->UiRelayMessage(FWideString("GetImageListPos"), &query);
    EXPECT_EQ(query.m_nVisibleIndex, 0);
    EXPECT_EQ(query.m_nVisibleCount, 1);
    t.Send("Filter", "ShowLocked");
    t.Events();
    t.widget->UiRelayMessage(FWideString("ReviewImages"), nullptr);
    EXPECT_EQ(t.Events(), "");
    t.Send("Filter", "ShowAll");
    t.Events();
    t.widget->UiRelayMessage(FWideString("ReviewImages"), nullptr);
    EXPECT_EQ(t.Events(), "ON_REVIEW_IMAGES");
}

TEST(ImageFileListWidget, LanguageCommandCycles)
{
    ListRun t;
    auto* app = dynamic_cast<FGenericUiApp*>(t.run->GetApp());
    std::string seen;
    for (int i = 0; i < 4; ++i) {
        t.widget->UiRelayMessage(FWideString("ChangeLangDialog"), nullptr);
        seen += std::string(app->GetCurrentLanguage().GetNarrow()) + ";";
    }
    EXPECT_EQ(seen, "French;German;English;French;");
}

TEST(ImageFileListWidget, ChoicesAreKeptBetweenRuns)
{
    std::string state;
    {
        ListRun t(true);
        t.Add("a.q7f", "r");
        t.Send("Filter", "ShowLocked");
        t.Send("Sort", "Size");
        t.Send("ReverseState", "True");
        t.Send("ShowBriOnly", "True");
        t.Send("DirSelected", "file:///nowhere/");
        t.run->Finish();
        FILE* in = fopen((t.run->GetAppDataPath() + "/TestApp.state.xml").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char buffer[8192];
        state.assign(buffer, fread(buffer, 1, sizeof buffer, in));
        fclose(in);
    }
    ListRun again(true, state);
    EXPECT_EQ(again.widget->GetList().m_nFilterMethod, 4);
    EXPECT_EQ(again.widget->GetList().m_nSortMethod, 3);
    EXPECT_TRUE(again.widget->GetList().m_bReverse);
    EXPECT_TRUE(again.widget->GetList().m_bRawOnly);
    again.widget->UiRelayMessage(FWideString("Post Creation Initialization"), nullptr);
    EXPECT_EQ(again.Events(), "ON_SET_FILTER_TO_LOCKED,ON_SET_SORT_BY_FILE_SIZE,ON_SET_REVERSE_ORDER,"
                              "ON_SET_SHOW_BRI_ONLY,ON_SHOW_FILTER=9");
}

// A folder of thousands of files is listed over many ticks, never in the command that
// chose it; the view hears of the list once, whole and in order, and a refresh under way
// starts again without doubling any entry.
TEST(ImageFileListWidget, AFolderOfThousandsIsListedInSlices)
{
    constexpr int kRaws = 2500;
    rawtest::RawTestFolder files;
    browsertest::RawOptions o;
    o.previewCols = 0;
    const rawtest::Bytes raw = browsertest::MakeRaw(o);
    for (int i = 0; i < kRaws; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "P%04d.q7f", i);
        files.Write(name, raw);
        if (i % 5 == 0)
            files.Write(std::string(name) + ".xmp", {'x'});
    }
    FWideString folder = files.FolderURL();

    ListRun t;
    FImageFileList& list = t.widget->GetList();
    t.Events();
    ASSERT_TRUE(t.widget->UiRelayMessage(FWideString("DirSelected"), &folder));
    ASSERT_TRUE(list.IsReading());
    for (int i = 0; i < 2; ++i)
        LoopPass(10, *t.widget);
    ASSERT_TRUE(list.IsReading());
    ASSERT_TRUE(t.widget->UiRelayMessage(FWideString("RefreshList"), nullptr));
    t.Events();
    int ticks = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // What is read so far is listed in the folder's order; the events wait for the end.
    const auto inOrder = [&] {
        std::string last;
        for (const FImageFileListEntry* e = list.m_pHead; e; e = e->m_pNext) {
            const std::string name = e->m_usFileName.GetNarrow();
            if (name <= last)
                return false;
            last = name;
        }
        return true;
    };
    for (; list.IsReading() && std::chrono::steady_clock::now() < deadline; ++ticks) {
        EXPECT_TRUE(inOrder());
        LoopPass(10, *t.widget);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GT(ticks, 1);
    EXPECT_EQ(t.Events(), "ON_NEW_VISIBLE_LIST");
    ASSERT_EQ(list.GetCount(), kRaws);
    int i = 0;
    for (const FImageFileListEntry* e = list.m_pHead; e; e = e->m_pNext, ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "P%04d.q7f", i);
        const std::string url = e->m_usURL.GetNarrow();
        ASSERT_GE(url.size(), std::strlen(name));
        EXPECT_EQ(url.substr(url.size() - std::strlen(name)), name);
    }
}

// Each thumbnail that arrives after a read is shown; the state, which walks the list and
// opens the folder, is told once, after the last.
TEST(ImageFileListWidget, TheStateIsToldOnceAfterTheLastThumbnail)
{
    constexpr int kRaws = 20;
    rawtest::RawTestFolder files;
    const rawtest::Bytes raw =
        browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
    for (int i = 0; i < kRaws; ++i)
        files.Write("P" + std::to_string(100 + i) + ".q7f", raw);
    FWideString folder = files.FolderURL();
    ListRun t;
    int size = 32;
    ASSERT_TRUE(t.widget->UiRelayMessage(FWideString("ThumbnailSize"), &size));
    ASSERT_TRUE(t.widget->UiRelayMessage(FWideString("DirSelected"), &folder));
    FImageFileList& list = t.widget->GetList();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((list.IsReading() || list.HasQueuedThumbnails()) && std::chrono::steady_clock::now() < deadline) {
        LoopPass(10, *t.widget);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    LoopPass(10, *t.widget);
    const std::string events = t.Events();
    const std::string thumbnails = events.substr(events.find("ON_NEW_THUMBNAIL"));
    int shown = 0;
    for (size_t at = 0; (at = thumbnails.find("ON_NEW_THUMBNAIL", at)) != std::string::npos; at += 16)
        ++shown;
    EXPECT_EQ(shown, kRaws);
    EXPECT_EQ(thumbnails.find("ON_NEW_VISIBLE_LIST"), thumbnails.size() - std::strlen("ON_NEW_VISIBLE_LIST"))
        << thumbnails;
}

// The reader holds at the thirteenth of forty files: by then the view has shown what was read
// so far, again each time it had doubled, and the state waits for the whole folder.
TEST(ImageFileListWidget, ASlicedReadShowsTheViewEachTimeTheListHasDoubled)
{
    rawtest::RawTestFolder files;
    const rawtest::Bytes raw = browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 0});
    for (int i = 0; i < 40; ++i)
        files.Write("r" + std::to_string(100 + i) + ".q7f", raw);
    FWideString folder = files.FolderURL();
    auto gate = std::make_shared<SliceGate>();
    // The held step holds the pool's own thread, never the loop's passes.
    FakeIpPool pool(FIPEngineService::Mode::kThread);
    pool.SetDefaultPlan(FFakeIpPlan::After(1).Filling([gate](FIPManagerRequest& r) {
        if (std::string(r.m_usFileName.GetNarrow()).find("r112.q7f") != std::string::npos)
            gate->Wait();
    }));
    // Each view shown: the number listed then, and whether the read was still under way.
    std::vector<std::pair<int, bool>> views;
    int visibleLists = 0;
    FProbeObject probe{"PROBE"};
    probe.SetOnMessage([&](const FProbeRecord& record) {
        if (record.message == "ON_NEW_THUMBNAIL_LIST") {
            const auto* list = static_cast<const FImageFileList*>(record.pointer);
            views.emplace_back(list->GetCount(), list->IsReading());
        }
        visibleLists += record.message == "ON_NEW_VISIBLE_LIST";
    });
    FUiImageFileList widget("IMAGE_FILE_LIST", pool.Service());
    for (RelayEvent* event = widget.GetFirstEvent(); event; event = event->GetNext())
        event->AddTarget(event->GetName(), &probe);
    // Lets the reader go before the widget goes, however the test ends.
    const SliceGatesOpener opener{{gate}};

    ASSERT_TRUE(widget.UiRelayMessage(FWideString("DirSelected"), &folder));
    visibleLists = 0;
    // What the reader read comes with the loop's passes.
    ASSERT_TRUE(WaitUntil([&] { return widget.GetList().GetCount() >= 12; }, [&] { LoopPass(10, widget); }));
    LoopPass(10, widget);
    ASSERT_TRUE(widget.GetList().IsReading());
    EXPECT_EQ(widget.GetList().GetCount(), 12);
    ASSERT_FALSE(views.empty());
    EXPECT_TRUE(views.back().second);
    // Shown at more than half of what is listed, or it would have been shown again.
    EXPECT_GT(2 * views.back().first, 12);
    for (size_t i = 1; i < views.size(); ++i)
        EXPECT_GE(views[i].first, std::max(2 * views[i - 1].first, 1)) << i;
    EXPECT_EQ(visibleLists, 0);

    gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return !widget.GetList().IsReading() && GetWorkLanes()->IsIdle(); },
                          [&] { LoopPass(10, widget); }));
    EXPECT_EQ(views.back(), std::make_pair(40, false));
    EXPECT_EQ(visibleLists, 1);
}

// Whether the folder is read-only is asked on a storage worker once per folder shown: while
// the storage holds every call the window's thread goes on and tells nothing of it, and the
// answer, once it comes, is told then and again with each later state.
TEST(ImageFileListWidget, TheFolderIsAskedWhetherReadOnlyOffTheWindowsThread)
{
    rawtest::RawTestFolder files;
    files.Write("r100.q7f", browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 0}));
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.ResetControls();
    FWideString prefix = files.URL("x");
    prefix.DropRight(1);
    latch.SetTarget(prefix);
    latch.SetHoldEverything(true);
    latch.CloseLatch();
    FakeIpPool pool;
    std::vector<std::string> told;
    FProbeObject probe{"PROBE"};
    probe.SetDataKind("ON_DIRECTORY_READ_ONLY", EProbeData::kBool);
    probe.SetOnMessage([&](const FProbeRecord& record) {
        if (record.message == "ON_DIRECTORY_READ_ONLY")
            told.push_back(record.data);
    });
    // Lets the workers go, and waits for them, before the widget goes however the test ends.
    struct ReadOnlyLatchOpener {
        FLatchStorageClass& latch;
        ~ReadOnlyLatchOpener()
        {
            latch.OpenLatch();
            WaitUntil([] { return GetWorkLanes()->IsIdle(); }, [] { DeliverWorkLanes(); });
            latch.ResetControls();
        }
    } opener{latch};
    FUiImageFileList widget("IMAGE_FILE_LIST", pool.Service());
    for (RelayEvent* event = widget.GetFirstEvent(); event; event = event->GetNext())
        event->AddTarget(event->GetName(), &probe);

    FWideString folder("latch://");
    ASSERT_TRUE(widget.UiRelayMessage(FWideString("DirSelected"), &folder));
    ASSERT_TRUE(
        latch.WaitForWaitingReads(1, std::chrono::duration_cast<std::chrono::milliseconds>(kHangBound)));
    FWideString image("latch://r100.q7f");
    widget.UiRelayMessage(FWideString("SelectImage"), &image);
    for (int pass = 0; pass < 5; ++pass)
        LoopPass(10, widget);
    EXPECT_FALSE(latch.HasHeld(std::this_thread::get_id()));
    EXPECT_TRUE(told.empty());

    latch.OpenLatch();
    ASSERT_TRUE(WaitUntil([&] { return !widget.GetList().IsReading() && GetWorkLanes()->IsIdle(); },
                          [&] { LoopPass(10, widget); }));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "true");
    const size_t before = told.size();
    widget.UiRelayMessage(FWideString("SelectImage"), &image);
    LoopPass(10, widget);
    EXPECT_GT(told.size(), before) << "the kept answer is told with the state";
    EXPECT_EQ(told.back(), "true");
}

} // namespace
