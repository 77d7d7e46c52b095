// The review window against a planned fake pool behind two real bridges (one for the
// preview, one for everything else), wired as the script wires them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FDebugTrace.h"
#include "FFileJobs.h"
#include "FIPMImage.h"
#include "FIUiRelay.h"
#include "FImageFileListEntry.h"
#include "FLoopPass.h"
#include "FMemStorageClass.h"
#include "FPropList.h"
#include "FUiImageView.h"
#include "FUiIpObject.h"
#include "FUiReviewWindow.h"
#include "FakeIpPool.h"
#include "RawTestFolder.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

// An image whose lifetime hangs on its reference count: it is born with one reference, and the
// last Release deletes it. It has no histogram until GetHistogram is called, so a null
// GetHistogramPtr tells an uncounted image from a counted one.
class TestImage : public FIPMImage
{
public:
    FPixmap* GetPixmap() override { return nullptr; }
    FPropList* GetProperties() override { return nullptr; }
    // Takes ownership of the list and drops it at once, so a caller must not use the list
    // afterwards. Deleting null does nothing.
    void SetProperties(FPropList* list) override { delete list; }
    FIHistogram* GetHistogramPtr() override { return m_pHistogram.get(); }
    FIHistogram* GetHistogram() override
    {
        if (!m_pHistogram)
            m_pHistogram = std::make_unique<FIHistogram>();
        return m_pHistogram.get();
    }
    uint32_t AddRef() override { return ++m_uCount; }
    // The count is kept in a local because m_uCount is gone once the object has deleted itself.
    // The counter is a plain integer, so AddRef and Release must not run on two threads at the
    // same time.
    uint32_t Release() override
    {
        const uint32_t left = --m_uCount;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // The one reference belongs to whoever creates the image. WithImage hands it to the request
    // without a further AddRef, so one Release by the last owner ends the image.
    uint32_t m_uCount = 1;
    std::unique_ptr<FIHistogram> m_pHistogram;
};

// Events whose data the log reads as a bool. The three lists decide the cast in UiRelayMessage, so
// a name must stand in the list that matches the type the window really sends. A name in none of
// them is logged without a value.
const char* const kBoolEvents[] = {"ON_IMAGE_MARKED_STATE",
                                   "ON_IMAGE_LOCKED_STATE",
                                   "ON_CHECK_MENU_DEFAULT",
                                   "ON_CHECK_MENU_AUTO",
                                   "ON_CHECK_MENU_CUSTOM",
                                   "ON_LOUPE_ENABLED",
                                   "ON_GOT_WHITE_BALS",
                                   "ON_ALLOW_SAVE_Q7F_SETTINGS",
                                   "ON_BRISAL_IMAGE",
                                   "ON_LOCKED_IMAGE",
                                   "ON_CAN_ROTATE",
                                   "ON_CAN_MARK",
                                   "ON_GRAY_BALANCE_ENABLED",
                                   "ON_DIRECTORY_READ_ONLY",
                                   "ON_DIRECTORY_NOT_READ_ONLY"};
const char* const kDoubleEvents[] = {"ON_TELL_SLIDER", "ON_SELECT_CUSTOM"};
const char* const kTextEvents[] = {"ON_LOUPE_MAG_CHANGE", "ON_SET_FILE_X",
                                   "ON_SET_FILE_Y",       "ON_NEW_WINDOW_TITLE_POSTFIX",
                                   "ON_DELETING_IMAGE",   "ON_SET_WHITEBAL_NAME"};

// The comparison is between a std::string and a character pointer, so it compares the text and not
// the addresses.
bool In(const std::string& name, const char* const* list, size_t count)
{
    return std::any_of(list, list + count, [&](const char* item) { return name == item; });
}

// Receives every event of the window as a message of the event's name and writes it down
// as "NAME" or "NAME=value"; answers the query events through `answer`.
class EventLog : public FIUiRelay
{
public:
    bool InitRelay(FPropList*) override { return true; }
    void GetName(FWideString& name) override { name = FWideString("LOG"); }
    void GetFullName(FWideString& name) override { name = FWideString("LOG"); }
    bool ConnectRelays() override { return true; }
    FIUiRelay* GetUiRelay(const FWideString&) override { return nullptr; }
    bool AddEventTarget(const FWideString&, const FWideString&, FIUiRelay*) override { return false; }
    // The data belongs to the sender and may be gone after the call, so what a test needs later is
    // copied here. The line is written before `answer` runs: it shows the value as it came in, and
    // events that the answer sets off inside the window are logged after it.
    bool UiRelayMessage(const FWideString& message, void* data) override
    {
        const std::string name = message.GetNarrow();
        std::string line = name;
        if (data && In(name, kBoolEvents, std::size(kBoolEvents)))
            line += *static_cast<bool*>(data) ? "=1" : "=0";
        else if (data && In(name, kDoubleEvents, std::size(kDoubleEvents)))
            line += "=" + std::to_string(*static_cast<double*>(data)).substr(0, 4);
        else if (data && In(name, kTextEvents, std::size(kTextEvents)))
            line += "=" + std::string(static_cast<FWideString*>(data)->GetNarrow());
        lines.push_back(line);
        // These three events must come with settings, since the data is read without a null check.
        // The copy holds the latest of them, whichever of the three it was.
        if (name == "ON_SEND_CUSTOM" || name == "ON_SAVE_SETTINGS" || name == "ON_SET_DEFAULT_SETTINGS")
            lastSettings = *static_cast<ProcessingSettings*>(data);
        // Adds to the line pushed just above, so it has to stay ahead of `answer`, which may log
        // further lines. The result reads "ON_IMAGE_UNREADABLE=<url> <reason>", with one space
        // between the two.
        if (name == "ON_IMAGE_UNREADABLE") {
            const auto* image = static_cast<FUnreadableImage*>(data);
            lines.back() += "=" + std::string(image->url.GetNarrow()) + " " + image->reason.GetNarrow();
        }
        if (name == "ON_DISPLAY_LOUPE_IMAGE")
            loupe = *static_cast<FLoupeImageMessage*>(data);
        if (name == "ON_GRAY_BAL")
            std::copy_n(static_cast<double*>(data), 3, gray);
        // Comes last so that a query's answer is written into the sender's data after the log has
        // read it. The answer may send messages back to the window from here.
        if (answer)
            answer(name, data);
        return true;
    }
    // Compares whole lines, value included: with "ON_CAN_MARK=1" in the log, Count("ON_CAN_MARK")
    // is 0. To look for an event whatever its value, use Only.
    int Count(const std::string& line) const
    {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    bool Has(const std::string& line) const { return Count(line) > 0; }
    // The lines among `wanted`, in the order they came.
    std::vector<std::string> Only(const std::vector<std::string>& wanted) const
    {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (std::find(wanted.begin(), wanted.end(), line.substr(0, line.find('='))) != wanted.end())
                out.push_back(line);
        return out;
    }

    std::vector<std::string> lines;
    ProcessingSettings lastSettings;
    FLoupeImageMessage loupe;
    double gray[3] = {};
    // The tests' way to play the rest of the program. A test that wants to answer one more event
    // copies the present function first and calls that copy from its own, so that the fixture's
    // answers keep working.
    std::function<void(const std::string&, void*)> answer;
};

// Memory storage whose opening and trash calls wait while its gate is shut, as a camera or a
// network disk that stops answering would.
class GatedStorage : public FIStorageClass
{
public:
    explicit GatedStorage(const FWideString& name) : m_inner(name) {}
    FIFile* OpenFile(const FWideString& path, int mode) override
    {
        Pass();
        return m_inner.OpenFile(path, mode);
    }
    FIFolder* OpenFolder(const FWideString& path, FWideString& fileName, bool create) override
    {
        Pass();
        return m_inner.OpenFolder(path, fileName, create);
    }
    bool GetSpecialPath(int kind, FWideString& url) override { return m_inner.GetSpecialPath(kind, url); }
    bool ToNativePath(const FWideString& path, FWideString& native) override
    {
        return m_inner.ToNativePath(path, native);
    }
    bool FromNativePath(const FWideString& native, FWideString& path) override
    {
        return m_inner.FromNativePath(native, path);
    }
    const char16_t* GetName() override { return m_inner.GetName(); }
    const char16_t* GetDescription() override { return m_inner.GetDescription(); }
    void Launch(const FWideString& path, const char16_t* parameters) override
    {
        m_inner.Launch(path, parameters);
    }
    bool Exists(const FWideString& path, bool& isFolder) override { return m_inner.Exists(path, isFolder); }
    void MoveToTrash(const FWideString& path) override
    {
        Pass();
        m_inner.MoveToTrash(path);
    }

    void PutFile(const FWideString& path) { m_inner.PutFile(path, std::string(64, '\x07')); }
    // Wakes every waiting worker, as several may stand at the gate together. Waking them when the
    // gate is being shut does no harm: the predicate in Pass sends them back to waiting.
    void SetShut(bool shut)
    {
        std::lock_guard guard(m_lock);
        m_bShut = shut;
        m_opened.notify_all();
    }
    bool IsShut()
    {
        std::lock_guard guard(m_lock);
        return m_bShut;
    }

private:
    // The wait gives up the lock, which lets SetShut in from the test's thread. The lock is also
    // free again before the inner storage is called, so it does not cover the call itself: a call
    // that has already passed is not held by a gate shut after it.
    void Pass()
    {
        std::unique_lock guard(m_lock);
        m_opened.wait(guard, [this] { return !m_bShut; });
    }

    FMemStorageClass m_inner;
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_bShut = false;
};

// Found each time: a journey's program run in the same process empties the registry.
GatedStorage& Gated()
{
    FWideString inside;
    if (auto* found = dynamic_cast<GatedStorage*>(FindStorageClass(FWideString("gatedmem://"), inside)))
        return *found;
    auto* made = new GatedStorage(FWideString("gatedmem"));
    RegisterStorageClass(FWideString("gatedmem"), made);
    return *made;
}

// Opens the gate when the test ends, however it ends, so that no worker waits for ever.
struct GateOpener {
    ~GateOpener() { Gated().SetShut(false); }
};

// Plans a request that ends after `idles` engine steps with a new image. Whatever output image the
// request already holds is released first, since overwriting the pointer would lose that
// reference. The new image's first reference passes to the request.
FFakeIpPlan WithImage(int idles)
{
    return FFakeIpPlan::After(idles).Filling([](FIPManagerRequest& r) {
        r.ReleaseOutputImage();
        r.m_pOutputImage = new TestImage();
    });
}

class ReviewWindowTest : public ::testing::Test
{
protected:
    // Sets the default plans and connects the current m_window to the log. A test that needs
    // another plan must set it after this has run. It can be called again for a new window, which
    // puts the default plans back.
    void SetUp() override
    {
        // m_props is read when the request is filled, not when the plan is made, so a test may
        // change it after SetUp and the next read of properties sees the change.
        m_pool.SetPlan(kReqProperties, FFakeIpPlan().Filling([this](FIPManagerRequest& r) {
            for (const auto& [name, value] : m_props)
                r.m_pImageProps->AddProp(name.c_str(), value.c_str());
        }));
        m_pool.SetPlan(kReqPreview, WithImage(1));
        m_pool.SetPlan(kReqIlluminants, FFakeIpPlan::After(1).Filling([](FIPManagerRequest& r) {
            for (const char* name : {"Daylight", "Tungsten", "Auto", "Monochrome"})
                r.m_pImageProps->AddProp(name, "1");
        }));
        m_pool.SetPlan(kReqAutoSet, FFakeIpPlan::After(1).Filling([](FIPManagerRequest& r) {
            // 0.5 is unlike the exposure a test gives the file, for instance 0.25, so the checks
            // can tell automatic settings from the file's own.
            r.m_dExposure = 0.5;
            r.m_adColorAdjust[0] = r.m_adColorAdjust[1] = r.m_adColorAdjust[2] = 1.0;
        }));
        m_pool.SetPlan(kReqProcessed, WithImage(2));
        m_pool.SetPlan(kReqGetGrayBalance, FFakeIpPlan::After(1).Filling([](FIPManagerRequest& r) {
            r.m_adColorAdjust[0] = 1.25;
            r.m_adColorAdjust[1] = 1.0;
            r.m_adColorAdjust[2] = 0.75;
        }));
        // Each event is sent to the log under its own name, which is why the log's lines carry
        // event names.
        for (RelayEvent* event = m_window->GetFirstEvent(); event; event = event->GetNext())
            event->AddTarget(event->GetName(), &m_log);
        m_log.answer = [this](const std::string& name, void* data) { Answer(name, data); };
    }

    // The list's part: positions and neighbours of the files in m_files.
    void Answer(const std::string& name, void* data)
    {
        if (name == "ON_GET_IMAGE_LIST_POS") {
            auto* entry = static_cast<FImageFileListEntry*>(data);
            entry->m_nVisibleCount = static_cast<int>(m_files.size());
            // Matched by URL, because the window's entry need not be the same object as the one in
            // m_files. If no file matches, the index is left as the window set it.
            for (size_t i = 0; i < m_files.size(); ++i)
                if (m_files[i]->m_usURL == entry->m_usURL)
                    entry->m_nVisibleIndex = static_cast<int>(i);
        } else if (name == "ON_GET_NEXT_VISIBLE_IMAGE" || name == "ON_GET_PREV_VISIBLE_IMAGE") {
            auto* probe = static_cast<FImageNeighbourProbe*>(data);
            const int step = name == "ON_GET_NEXT_VISIBLE_IMAGE" ? 1 : -1;
            // Cleared first, so that both ends of the list answer null. With two files and the
            // window on index 1, a step forward gives 2, which is outside the list, and the probe
            // stays null; a step back gives 0 and the first file. The place is counted from the
            // window's entry, not from anything in the probe.
            probe->m_pEntry = nullptr;
            for (size_t i = 0; i < m_files.size(); ++i)
                if (m_window->GetEntry() && m_files[i]->m_usURL == m_window->GetEntry()->m_usURL) {
                    const int at = static_cast<int>(i) + step;
                    if (at >= 0 && at < static_cast<int>(m_files.size()))
                        probe->m_pEntry = m_files[at].get();
                }
        } else if (name == "ON_UPDATE_IMAGE") {
            m_updated.push_back(static_cast<FImageFileListEntry*>(data)->m_usURL.GetNarrow());
        } else if (name == "ON_IS_ROTATE_ALLOWED") {
            static_cast<ImageChangeQuery*>(data)->m_bAllowed = m_bAllowChanges;
        }
    }

    FImageFileListEntry& AddGatedFile(const std::string& name)
    {
        const FWideString path(("review/" + name).c_str());
        Gated().PutFile(path);
        auto entry = std::make_unique<FImageFileListEntry>();
        FWideString url("gatedmem://");
        url += path;
        entry->SetURL(url);
        m_files.push_back(std::move(entry));
        return *m_files.back();
    }
    FImageFileListEntry& AddFile(const std::string& name)
    {
        auto entry = std::make_unique<FImageFileListEntry>();
        entry->SetURL(rawtest::PutMemoryFile("review/" + name, rawtest::Bytes(64, 7)));
        m_files.push_back(std::move(entry));
        // The entry lives on the heap, so the reference stays good when m_files grows.
        return *m_files.back();
    }
    // Expects the window to take the message. The data is a pointer into the caller's frame, valid
    // for the length of the call only.
    void Send(const char* message, void* data = nullptr)
    {
        EXPECT_TRUE(m_window->UiRelayMessage(FWideString(message), data)) << message;
    }
    void SendText(const char* message, const char* text)
    {
        FWideString value(text);
        Send(message, &value);
    }
    void SendDouble(const char* message, double value) { Send(message, &value); }
    void Resize(int width, int height)
    {
        int size[2] = {width, height};
        Send("ImageResize", size);
    }
    // One pass of the loop. Storage here is memory, which answers before the next pass: its
    // workers are waited for, unless the test holds them at the gate.
    void Frame()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (GetWorkLanes()->GetWorkerJobCount() > 0 && !Gated().IsShut() &&
               std::chrono::steady_clock::now() < deadline)
            GetWorkLanes()->WaitForDelivery(std::chrono::milliseconds(1));
        LoopPass(10, *m_window);
    }
    void Run(int frames = 40)
    {
        for (int i = 0; i < frames; ++i)
            Frame();
    }
    // Frames until the engine has been asked for a change: lifting a lock and writing take
    // more than one delivery.
    void FramesUntilModify()
    {
        for (int i = 0; i < 40 && !Last(kReqModify); ++i)
            Frame();
    }
    // Frames until the window is idle, for work that ends on a worker; bounded.
    void RunUntilIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (!m_window->IsIdle() && std::chrono::steady_clock::now() < deadline) {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Run();
    }
    // Kinds of the submissions in order, since the pool was made. Property reads are left out, so
    // a list compared against this names only development and change requests; tests that care
    // about the reads count them on their own.
    std::vector<int> Kinds() const
    {
        std::vector<int> kinds;
        for (const FFakeIpSubmission& s : m_pool.GetSubmissions())
            if (s.kind != kReqProperties)
                kinds.push_back(s.kind);
        return kinds;
    }
    // The newest submission of the kind, or null if there was none. It points into the pool's
    // record, so ask again after more frames instead of keeping it.
    const FFakeIpSubmission* Last(int kind) const
    {
        const FFakeIpSubmission* found = nullptr;
        for (const FFakeIpSubmission& s : m_pool.GetSubmissions())
            if (s.kind == kind)
                found = &s;
        return found;
    }
    // Header writes take five engine steps each and note whether their file was locked.
    const std::vector<bool>& RecordLockWhileWritten()
    {
        m_pool.SetPlan(kReqModify, FFakeIpPlan::After(5).Filling([this](FIPManagerRequest& r) {
            FFileInfo info;
            GetFileInfoURL(r.m_usFileName, info);
            m_lockedWhileWritten.push_back((info.m_iFlags & kFileAttrReadOnly) != 0);
        }));
        return m_lockedWhileWritten;
    }
    // Opens the first file in a 400 x 300 view and lets every request finish.
    void OpenAndSettle()
    {
        Resize(400, 300);
        Send("ImageFileListEntry", m_files.at(0).get());
        Run();
    }

    FDebugTraceCapture m_trace;
    FakeIpPool m_pool;
    // A 600 x 300 image, twice as wide as high, so that fitting it into a view shows which side
    // sets the scale. The order matters: one test changes PROCESSABLE by its index, 2.
    std::vector<std::pair<std::string, std::string>> m_props = {{"COLS", "600"},
                                                                {"ROWS", "300"},
                                                                {"PROCESSABLE", "T"},
                                                                {"WB_DESC", "Daylight"},
                                                                {"WB_DESC_ORIG", "Cloudy"}};
    // The fixture owns the entries and the window is sent raw pointers to them.
    std::vector<std::unique_ptr<FImageFileListEntry>> m_files;
    bool m_bAllowChanges = true;
    std::vector<bool> m_lockedWhileWritten;
    // The files announced as changed, in order.
    std::vector<std::string> m_updated;
    EventLog m_log;
    // Declared last and therefore destroyed first, while the log its events go to, the files and
    // the pool still exist.
    std::unique_ptr<FUiReviewWindow> m_window =
        std::make_unique<FUiReviewWindow>("REVIEW_WIN_MGR", m_pool.Service());
};

// Compares the order of events during opening, then the requests that follow and their sizes. The
// log is cleared after the entry is sent, so only what the frames bring is compared.
TEST_F(ReviewWindowTest, OpeningFiresItsEventsInOrderAndRunsTheRequestsByPriority)
{
    AddFile("a.q7f");
    Resize(400, 300);
    Send("ImageFileListEntry", m_files[0].get());
    m_log.lines.clear();
    Frame(); // closes the (empty) previous state
    // Opens; the workers' answers it waits for can take more than one frame on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    do
        Frame();
    while (!m_log.Has("ON_CAN_MARK=1") && std::chrono::steady_clock::now() < deadline);
    // Some names stand here twice because the window speaks twice: at first with what it has at
    // opening, and again when more is known. ON_CAN_MARK goes from 0 to 1 in this way, and the 1
    // is the last line of the list, which is why the loop above waits for it.
    const std::vector<std::string> expected = {"ON_GET_IMAGE_LIST_POS",
                                               "ON_NEW_IMAGENAME",
                                               "ON_NEW_WINDOW_TITLE_POSTFIX= - a.q7f",
                                               "ON_NEW_IMAGE_INFO",
                                               "ON_IMAGE_MARKED_STATE=0",
                                               "ON_IMAGE_LOCKED_STATE=0",
                                               "ON_CAN_MARK=0",
                                               "ON_SET_MENU_MARK",
                                               "ON_SET_MENU_LOCK",
                                               "ON_ALLOW_SAVE_Q7F_SETTINGS=0",
                                               "ON_AT_START_OF_IMAGE_LIST",
                                               "ON_AT_END_OF_IMAGE_LIST",
                                               "ON_SET_FILE_X=1",
                                               "ON_SET_FILE_Y=1",
                                               "ON_SET_DEFAULT_SETTINGS",
                                               "ON_SEND_CUSTOM",
                                               "ON_IMAGE_MARKED_STATE=0",
                                               "ON_IMAGE_LOCKED_STATE=0",
                                               "ON_NEW_IMAGE_INFO",
                                               "ON_HIDE_EXPOSURE_WARNING",
                                               "ON_BRISAL_IMAGE=1",
                                               "ON_LOUPE_ENABLED=0",
                                               "ON_HIDE_LOUPE",
                                               "ON_LOCKED_IMAGE=1",
                                               "ON_SET_MENU_LOCK",
                                               "ON_SET_MENU_MARK",
                                               "ON_DIRECTORY_READ_ONLY=0",
                                               "ON_DIRECTORY_NOT_READ_ONLY=1",
                                               "ON_ALLOW_SAVE_Q7F_SETTINGS=0",
                                               "ON_CAN_ROTATE=1",
                                               "ON_CAN_MARK=1"};
    std::vector<std::string> names;
    for (const std::string& line : expected)
        names.push_back(line.substr(0, line.find('=')));
    std::vector<std::string> opening = m_log.Only(names);
    // The same names may come again after the opening, so the tail is cut off. Taking the smaller
    // size keeps a list that is too short as it is, instead of filling it with empty lines.
    opening.resize(std::min(opening.size(), expected.size()));
    EXPECT_EQ(opening, expected);

    Run();
    // Illuminants first, the preview beside it, then the automatic settings and the image.
    EXPECT_EQ(Kinds(), (std::vector<int>{kReqIlluminants, kReqPreview, kReqAutoSet, kReqProcessed}));
    // 600 x 300 into 400 x 300: as wide as the view.
    const FFakeIpSubmission* processed = Last(kReqProcessed);
    ASSERT_NE(processed, nullptr);
    // The scale is the smaller of 400/600 and 300/300, so two thirds: 600 becomes 400 and 300
    // becomes 200. The crop is the whole result.
    EXPECT_EQ(processed->outCols, 400);
    EXPECT_EQ(processed->outRows, 200);
    EXPECT_EQ(processed->crop, FRect(0, 0, 400, 200));
    EXPECT_EQ(Last(kReqPreview)->outCols, 400);
    // The white balances are first reported as not there and then as received. The two images are
    // the preview and the developed one, and a single histogram follows the second.
    EXPECT_EQ(m_log.Only({"ON_DISPLAY_IMAGE", "ON_DISPLAY_HISTOGRAM", "ON_GOT_WHITE_BALS"}),
              (std::vector<std::string>{"ON_GOT_WHITE_BALS=0", "ON_GOT_WHITE_BALS=1", "ON_DISPLAY_IMAGE",
                                        "ON_DISPLAY_IMAGE", "ON_DISPLAY_HISTOGRAM"}));
    // One busy sign over the three requests, and the closing of the (empty) previous state.
    EXPECT_EQ(m_log.Count("ON_BEGIN_PROCESSING"), 1);
    EXPECT_EQ(m_log.Count("ON_END_PROCESSING"), 2);
    EXPECT_TRUE(m_window->IsIdle());
}

TEST_F(ReviewWindowTest, OpeningReadsThePropertiesByTheEngineWithoutWaitingForThem)
{
    AddFile("a.q7f");
    // Six engine steps keep the properties outstanding over the two frames below, so the checks
    // there see a window that has the name but not yet the facts.
    m_pool.SetPlan(kReqProperties, FFakeIpPlan::After(6).Filling([this](FIPManagerRequest& r) {
        for (const auto& [name, value] : m_props)
            r.m_pImageProps->AddProp(name.c_str(), value.c_str());
    }));
    Resize(400, 300);
    Send("ImageFileListEntry", m_files[0].get());
    Frame();
    Frame();
    // The name is shown at once; what the properties tell follows when the engine answers.
    EXPECT_TRUE(m_log.Has("ON_NEW_IMAGENAME"));
    EXPECT_FALSE(m_log.Has("ON_BRISAL_IMAGE=1"));
    EXPECT_TRUE(Kinds().empty());
    EXPECT_FALSE(m_window->IsIdle());
    Run();
    EXPECT_TRUE(m_log.Has("ON_BRISAL_IMAGE=1"));
    EXPECT_EQ(m_log.Count("ON_DISPLAY_HISTOGRAM"), 1);
    EXPECT_TRUE(m_window->IsIdle());
}

TEST_F(ReviewWindowTest, NothingIsRequestedBeforeTheViewSizeIsKnown)
{
    AddFile("a.q7f");
    Send("ImageFileListEntry", m_files[0].get());
    Run(5);
    EXPECT_TRUE(Kinds().empty());
    Resize(300, 300);
    Run();
    EXPECT_EQ(Kinds(), (std::vector<int>{kReqIlluminants, kReqPreview, kReqAutoSet, kReqProcessed}));
    // The view is 300 x 300 here: the smaller of 300/600 and 300/300 is one half, which gives 300
    // x 150.
    EXPECT_EQ(Last(kReqProcessed)->outCols, 300);
    EXPECT_EQ(Last(kReqProcessed)->outRows, 150);
}

TEST_F(ReviewWindowTest, NewWorkCancelsTheBusyImageAndSwitchingCancelsEverything)
{
    AddFile("a.q7f");
    AddFile("b.q7f");
    // Thirty steps keep the development busy through the few frames run before the size changes
    // and before the second file is sent.
    m_pool.SetPlan(kReqProcessed, WithImage(30));
    Resize(400, 300);
    Send("ImageFileListEntry", m_files[0].get());
    Run(6);
    ASSERT_NE(Last(kReqProcessed), nullptr);
    Resize(200, 150);
    Run(6);
    // The busy one was cancelled and the new size asked for at once.
    int processed = 0;
    for (int kind : Kinds())
        processed += kind == kReqProcessed;
    EXPECT_EQ(processed, 2);
    EXPECT_EQ(Last(kReqProcessed)->outCols, 200);

    m_log.lines.clear();
    Send("ImageFileListEntry", m_files[1].get());
    Run(3);
    // a's processed image never arrives; one end of processing once the cancels are in,
    // before b is opened.
    EXPECT_EQ(m_log.Count("ON_DISPLAY_HISTOGRAM"), 0);
    // Filtering to these three names shows the order of the switch: processing for the first file
    // must end before the second file's position is asked for. Opening earlier would let the two
    // images' requests mix.
    std::vector<std::string> ends =
        m_log.Only({"ON_END_PROCESSING", "ON_BEGIN_PROCESSING", "ON_GET_IMAGE_LIST_POS"});
    ASSERT_GE(ends.size(), 2u);
    EXPECT_EQ(ends[0], "ON_END_PROCESSING");
    EXPECT_EQ(ends[1], "ON_GET_IMAGE_LIST_POS");
    Run(80);
    EXPECT_EQ(m_log.Count("ON_DISPLAY_HISTOGRAM"), 1);
    EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("b.q7f"));
    // The image already shown again changes nothing.
    m_log.lines.clear();
    Send("ImageFileListEntry", m_files[1].get());
    Run();
    EXPECT_TRUE(m_log.lines.empty());
}

struct ErrorCase {
    int kind;
    int code;
    const char* event; // null: nothing reported
};

TEST_F(ReviewWindowTest, ErrorsAreReportedByClassAndAcknowledgingMovesOn)
{
    // A null event means that the failure stays silent and the image is still developed and shown,
    // as for the preview's codes 12 and 3. The same preview request with code 5 is reported, so
    // the code counts as well as the request's kind.
    const ErrorCase cases[] = {
        {kReqPreview, 12, nullptr},
        {kReqPreview, 3, nullptr},
        {kReqPreview, 5, "ON_FILE_ERROR"},
        {kReqProcessed, 5, "ON_FILE_ERROR"},
        {kReqProcessed, 6, "ON_FILE_ERROR"},
        {kReqIlluminants, 8, "ON_FILE_ERROR"},
        {kReqAutoSet, 10, "ON_FILE_ERROR"},
        {kReqProcessed, 13, "ON_IMAGE_ERROR"},
        {kReqProcessed, 14, "ON_IMAGE_ERROR"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " code " << c.code);
        // Each case gets a new window on the same pool. SetUp must run after the window is made,
        // since it connects that window's events, and before the failing plan is set, since it
        // would overwrite it.
        TearDown();
        m_files.clear();
        m_window.reset();
        m_window = std::make_unique<FUiReviewWindow>("REVIEW_WIN_MGR", m_pool.Service());
        m_log.lines.clear();
        SetUp();
        m_pool.SetPlan(c.kind, FFakeIpPlan::After(1).Failing(c.code));
        AddFile("a.q7f");
        AddFile("b.q7f");
        OpenAndSettle();
        if (!c.event) {
            EXPECT_FALSE(m_log.Has("ON_SET_ERROR_REPLY"));
            EXPECT_EQ(m_log.Count("ON_DISPLAY_HISTOGRAM"), 1);
            continue;
        }
        EXPECT_EQ(m_log.Only({"ON_FILE_ERROR", "ON_IMAGE_ERROR", "ON_NO_CAMERA_ERROR", "ON_SET_ERROR_REPLY"}),
                  (std::vector<std::string>{c.event, "ON_SET_ERROR_REPLY"}));
        // The dialog still refers to the image until it is acknowledged.
        ASSERT_NE(m_window->GetEntry(), nullptr);
        EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("a.q7f"));
        // The failure was planned for the kind of request, not for one file, so it has to be
        // lifted before the window moves on to the second file. Image requests need a plan that
        // delivers an image; the others only need to end.
        m_pool.SetPlan(c.kind, c.kind == kReqPreview || c.kind == kReqProcessed ? WithImage(1)
                                                                                : FFakeIpPlan::After(1));
        // The file is still there: the browser keeps it, marked with the notice's reason.
        const std::string url = m_files[0]->m_usURL.GetNarrow();
        const bool unreadable = std::string(c.event) == "ON_FILE_ERROR";
        EXPECT_TRUE(m_log.Has("ON_IMAGE_UNREADABLE=" + url +
                              (unreadable ? " InfoUnreadableFile" : " InfoUndevelopable")));
        SendText("Reply", "ErrorAcknowleged");
        EXPECT_FALSE(m_log.Has("ON_DELETING_IMAGE=" + url));
        Run();
        ASSERT_NE(m_window->GetEntry(), nullptr);
        EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("b.q7f"));
        EXPECT_FALSE(m_log.Has("ON_CLOSE_WINDOW"));
    }
}

// The file is taken out of storage while its entry is still in the list. The window finds out when
// it opens the file, before it has submitted a development request. As the list has no other file,
// acknowledging the error leaves the window with no entry and a cleared view.
TEST_F(ReviewWindowTest, AFileThatVanishesIsAFileErrorAndNothingIsWritten)
{
    AddFile("a.q7f");
    MoveToTrashURL(m_files[0]->m_usURL);
    Resize(400, 300);
    Send("ImageFileListEntry", m_files[0].get());
    Run();
    EXPECT_EQ(m_log.Only({"ON_FILE_ERROR", "ON_IMAGE_ERROR", "ON_SET_ERROR_REPLY"}),
              (std::vector<std::string>{"ON_FILE_ERROR", "ON_SET_ERROR_REPLY"}));
    EXPECT_TRUE(Kinds().empty());
    SendText("Reply", "ErrorAcknowleged");
    Run();
    EXPECT_EQ(m_window->GetEntry(), nullptr);
    EXPECT_TRUE(m_log.Has("ON_CLEAR_IMAGE"));
}

TEST_F(ReviewWindowTest, DeleteAnnouncesOnlyAFileThatIsGone)
{
    AddFile("a.q7f");
    AddFile("b.q7f");
    OpenAndSettle();
    m_bAllowChanges = false;
    SendText("Reply", "Delete");
    EXPECT_FALSE(m_log.Has("ON_DELETING_IMAGE=" + std::string(m_files[0]->m_usURL.GetNarrow())));
    m_bAllowChanges = true;
    // Gone behind the window's back: the trash refuses, the browser keeps its entry, and the
    // user hears that the image is kept.
    MoveToTrashURL(m_files[0]->m_usURL);
    SendText("Reply", "Delete");
    Run();
    EXPECT_FALSE(m_log.Has("ON_DELETING_IMAGE=" + std::string(m_files[0]->m_usURL.GetNarrow())));
    EXPECT_EQ(m_log.Only({"ON_DELETE_FAILED", "ON_FILE_ERROR", "ON_SET_ERROR_REPLY", "ON_CLEAR_IMAGE"}),
              std::vector<std::string>{"ON_DELETE_FAILED"});
    EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("a.q7f"));
    EXPECT_TRUE(m_window->IsIdle());

    // The delete is answered on a later pass.
    rawtest::PutMemoryFile("review/a.q7f", rawtest::Bytes(64, 7));
    SendText("Reply", "Delete");
    Run();
    EXPECT_TRUE(m_log.Has("ON_DELETING_IMAGE=" + std::string(m_files[0]->m_usURL.GetNarrow())));
    EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("b.q7f"));
}

// Storage that stops answering holds a worker, never the window: the ticks go on, presses
// made meanwhile wait for the call before them, and what the call did is shown when it ends.
TEST_F(ReviewWindowTest, AStalledLockLeavesTheWindowTickingAndASecondPressAppliesAfterIt)
{
    GateOpener opener;
    AddGatedFile("lock-a.q7f");
    OpenAndSettle();
    ASSERT_FALSE(m_window->GetEntry()->m_bLocked);
    m_log.lines.clear();
    Gated().SetShut(true);
    Send("ToggleLock");
    Send("ToggleLock");
    Run(5);
    EXPECT_EQ(m_log.Only({"ON_IMAGE_LOCKED_STATE", "ON_UPDATE_IMAGE"}), std::vector<std::string>{});
    EXPECT_FALSE(m_window->IsIdle());
    // Other work of the window goes on meanwhile.
    Send("ToggleWarning");
    EXPECT_TRUE(m_log.Has("ON_SHOW_EXPOSURE_WARNING"));
    Gated().SetShut(false);
    RunUntilIdle();
    // Four lines for each press. ON_LOCKED_IMAGE carries the opposite of the lock: it is 0 when
    // the file has been locked and 1 when it is free.
    EXPECT_EQ(m_log.Only({"ON_IMAGE_LOCKED_STATE", "ON_LOCKED_IMAGE", "ON_UPDATE_IMAGE", "ON_SET_MENU_LOCK",
                          "ON_SET_MENU_UNLOCK"}),
              (std::vector<std::string>{"ON_IMAGE_LOCKED_STATE=1", "ON_LOCKED_IMAGE=0", "ON_UPDATE_IMAGE",
                                        "ON_SET_MENU_UNLOCK", "ON_IMAGE_LOCKED_STATE=0", "ON_LOCKED_IMAGE=1",
                                        "ON_UPDATE_IMAGE", "ON_SET_MENU_LOCK"}));
    FFileInfo info;
    GetFileInfoURL(m_files[0]->m_usURL, info);
    EXPECT_EQ(info.m_iFlags & kFileAttrReadOnly, 0);
    EXPECT_TRUE(m_window->IsIdle());
}

// A step taken while the delete waits goes on from the image on screen; when the delete ends
// the browser drops the file and the window stays where the user went. Closing the window
// meanwhile drops the answer.
TEST_F(ReviewWindowTest, AStalledDeleteLeavesTheWindowTickingAndAStepMeanwhileStands)
{
    GateOpener opener;
    AddGatedFile("del-a.q7f");
    AddGatedFile("del-b.q7f");
    AddGatedFile("del-c.q7f");
    OpenAndSettle();
    const std::string first = m_files[0]->m_usURL.GetNarrow();
    Gated().SetShut(true);
    SendText("Reply", "Delete");
    Run(5);
    EXPECT_FALSE(m_log.Has("ON_DELETING_IMAGE=" + first));
    Send("GotoNextImage");
    // The next image's own file facts wait behind the same gate.
    Run(5);
    Gated().SetShut(false);
    RunUntilIdle();
    EXPECT_EQ(m_log.Count("ON_DELETING_IMAGE=" + first), 1);
    bool isFolder = false;
    EXPECT_FALSE(ExistsURL(m_files[0]->m_usURL, isFolder));
    ASSERT_NE(m_window->GetEntry(), nullptr);
    EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("del-b.q7f"));
    EXPECT_TRUE(m_window->IsIdle());

    // The second half deletes the file now shown, del-b, and destroys the window while the worker
    // is still at the gate. Nothing runs the loop afterwards: the worker alone removes the file,
    // and no announcement reaches the log.
    Gated().SetShut(true);
    SendText("Reply", "Delete");
    Frame();
    m_window.reset();
    Gated().SetShut(false);
    // The delete the user confirmed still happens, on its own.
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (ExistsURL(m_files[1]->m_usURL, isFolder) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(ExistsURL(m_files[1]->m_usURL, isFolder));
    EXPECT_FALSE(m_log.Has("ON_DELETING_IMAGE=" + std::string(m_files[1]->m_usURL.GetNarrow())));
}

// The lock of a locked raw is lifted for a mark by the worker too: the write waits for it and
// the ticks go on. A step taken while the lift stalls waits for it, the mark asked before goes
// to its own file only, and the lock comes back.
class ReviewWindowStalledLiftTest : public ReviewWindowTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ReviewWindowStalledLiftTest, HoldsOnlyTheWriteAndLeavesTheFileLocked)
{
    const bool step = GetParam();
    GateOpener opener;
    AddGatedFile("lift-a.q7f");
    AddGatedFile("lift-b.q7f");
    // The lock is set before the file is opened, so the window reads the file as locked from the
    // start.
    ASSERT_TRUE(m_files[0]->SetLock(true));
    OpenAndSettle();
    const std::vector<bool>& lockedWhileWritten = RecordLockWhileWritten();
    m_log.lines.clear();
    Gated().SetShut(true);
    Send("ToggleMark");
    Run(5);
    EXPECT_EQ(Last(kReqModify), nullptr);
    EXPECT_FALSE(m_window->IsIdle());
    if (step)
        Send("GotoNextImage");
    Gated().SetShut(false);
    RunUntilIdle();
    FFileInfo info;
    GetFileInfoURL(m_files[0]->m_usURL, info);
    EXPECT_NE(info.m_iFlags & kFileAttrReadOnly, 0);
    ASSERT_NE(m_window->GetEntry(), nullptr);
    // Exactly one write, and the file was not locked when it happened. This holds for both cases,
    // with and without the step.
    EXPECT_EQ(lockedWhileWritten, std::vector<bool>{false});
    if (step) {
        EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("lift-b.q7f"));
        EXPECT_FALSE(m_log.Has("ON_IMAGE_MARKED_STATE=1"));
        EXPECT_NE(std::find(m_updated.begin(), m_updated.end(), m_files[0]->m_usURL.GetNarrow()),
                  m_updated.end());
        return;
    }
    EXPECT_TRUE(m_log.Has("ON_IMAGE_MARKED_STATE=1"));
    EXPECT_TRUE(m_window->GetEntry()->m_bLocked);
}

INSTANTIATE_TEST_SUITE_P(Mark, ReviewWindowStalledLiftTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThenStep" : "Alone");
                         });

// A lock pressed while a mark is being written acts on the lock the user sees, not on the
// lock the write lifted for itself, and the write still finds its file writable.
struct LockDuringMark {
    bool lockedBefore;
    bool lockedAfter;
};

class ReviewWindowLockDuringMarkTest : public ReviewWindowTest,
                                       public ::testing::WithParamInterface<LockDuringMark>
{
};

TEST_P(ReviewWindowLockDuringMarkTest, EndsAsTheUserSawIt)
{
    const LockDuringMark& c = GetParam();
    AddFile("a.q7f");
    if (c.lockedBefore) {
        ASSERT_TRUE(m_files[0]->SetLock(true));
    }
    OpenAndSettle();
    const std::vector<bool>& lockedWhileWritten = RecordLockWhileWritten();
    m_log.lines.clear();
    Send("ToggleMark");
    // One frame lets the mark get under way, so the press on the lock below comes between the
    // mark's start and its end.
    Frame();
    Send("ToggleLock");
    Run();
    EXPECT_EQ(lockedWhileWritten, std::vector<bool>{false});
    // A single line: lifting the lock for the write is not shown to the user. For a file locked at
    // first, a toggle that went by the lifted lock would lock it again; the expected end is
    // unlocked, since that is what a press means to a user who sees a lock.
    EXPECT_EQ(
        m_log.Only({"ON_IMAGE_LOCKED_STATE"}),
        std::vector<std::string>{c.lockedAfter ? "ON_IMAGE_LOCKED_STATE=1" : "ON_IMAGE_LOCKED_STATE=0"});
    EXPECT_EQ(m_window->GetEntry()->m_bLocked, c.lockedAfter);
    EXPECT_TRUE(m_window->GetEntry()->m_bMarked);
    FFileInfo info;
    GetFileInfoURL(m_files[0]->m_usURL, info);
    EXPECT_EQ((info.m_iFlags & kFileAttrReadOnly) != 0, c.lockedAfter);
    EXPECT_TRUE(m_window->IsIdle());
}

INSTANTIATE_TEST_SUITE_P(Lock, ReviewWindowLockDuringMarkTest,
                         ::testing::Values(LockDuringMark{false, true}, LockDuringMark{true, false}),
                         [](const ::testing::TestParamInfo<LockDuringMark>& info) {
                             return std::string(info.param.lockedBefore ? "Unlocks" : "Locks");
                         });

// Checks the loupe first without an image, where only the magnification changes, and then with
// one, where each request gives a position, a window size and a place for the result.
TEST_F(ReviewWindowTest, LoupeStepsAndGeometry)
{
    // Without an image the steps are the photograph's own scale, shown in per cent.
    Send("Post Creation Initialization");
    EXPECT_TRUE(m_log.Has("ON_LOUPE_MAG_CHANGE=100%"));
    m_log.lines.clear();
    for (const char* message : {"IncLoupeMag", "IncLoupeMag", "DecLoupeMag", "DecLoupeMag", "DecLoupeMag"})
        Send(message);
    // The steps are 58%, 100% and 173%, each about 1.73 times the one before. From 100% the
    // presses give 173, 173 at the upper end, 100, 58, and 58 at the lower end. A press at an end
    // changes nothing but still sends the event.
    EXPECT_EQ(m_log.Only({"ON_LOUPE_MAG_CHANGE"}),
              (std::vector<std::string>{"ON_LOUPE_MAG_CHANGE=173%", "ON_LOUPE_MAG_CHANGE=173%",
                                        "ON_LOUPE_MAG_CHANGE=100%", "ON_LOUPE_MAG_CHANGE=58%",
                                        "ON_LOUPE_MAG_CHANGE=58%"}));
    Send("IncLoupeMag");
    EXPECT_DOUBLE_EQ(m_window->GetLoupeMag(), 1.0);

    AddFile("a.q7f");
    // The first two numbers are the position as a share of the image, 0 to 1 in each direction,
    // the next two the loupe window's size in pixels. The last two come back as left and top of
    // the message, which is how the checks recognise 7 and 9.
    double centre[6] = {0.0, 0.0, 100.0, 100.0, 7.0, 9.0};
    Send("NeedLoupeImage", centre); // before the image: nothing
    OpenAndSettle();
    m_log.lines.clear();
    Send("NeedLoupeImage", centre);
    Run();
    const FFakeIpSubmission* loupe = Last(kReqProcessed);
    // The window asks for (-50, -50, 50, 50); the bridge holds crops to the image.
    EXPECT_EQ(loupe->crop, FRect(0, 0, 50, 50));
    // The view enlarges this small image, so the loupe's step is raised to enlarge it more.
    const double viewScale = double(m_window->GetFittedWidth()) / 600;
    // With a fitted width of 400 the view's scale is 2/3. One and a half times that is 1.0, and
    // divided by the step of 0.577 it gives a loupe scale of about 1.732. The output size is cut
    // to whole pixels: 600 times that is 1039 and 300 times that is 519.
    EXPECT_NEAR(m_window->GetLoupeScale(), 1.5 * viewScale / std::sqrt(1.0 / 3.0), 1e-9);
    EXPECT_EQ(loupe->outCols, static_cast<int>(600 * m_window->GetLoupeScale()));
    EXPECT_EQ(loupe->outRows, static_cast<int>(m_window->GetLoupeScale() * 300));
    ASSERT_TRUE(m_log.Has("ON_DISPLAY_LOUPE_IMAGE"));
    EXPECT_EQ(m_log.loupe.left, 7);
    EXPECT_EQ(m_log.loupe.top, 9);
    // At the right edge a window of one pixel still overlaps; beyond it, off the image.
    double edge[6] = {1.0, 0.5, 1.0, 1.0, 0.0, 0.0};
    Send("NeedLoupeImage", edge);
    EXPECT_FALSE(m_log.Has("ON_LOUPE_OFF_IMAGE"));
    double off[6] = {1.5, 0.5, 100.0, 100.0, 0.0, 0.0};
    Send("NeedLoupeImage", off);
    double nan[6] = {NAN, 0.5, 100.0, 100.0, 0.0, 0.0};
    Send("NeedLoupeImage", nan);
    // The position 1.5 lies off the image and is reported once. The position that is not a number
    // adds no second report.
    EXPECT_EQ(m_log.Count("ON_LOUPE_OFF_IMAGE"), 1);
}

TEST_F(ReviewWindowTest, SettingModesAndAdjustments)
{
    AddFile("a.q7f");
    // Gives the file an exposure of its own, 0.25. It is added after SetUp and before the file is
    // opened, which is in time, as the properties are filled in when they are read.
    m_props.push_back({"rpExposureCompensation", "0.2500"});
    OpenAndSettle();
    ASSERT_DOUBLE_EQ(m_window->GetAutoSettings().Exposure, 0.5);

    SendDouble("SettingsMode", 0.5);
    Run();
    const size_t before = Kinds().size();
    m_log.lines.clear();
    SendDouble("SettingsMode", 0.5); // already automatic: nothing queued
    Run();
    EXPECT_EQ(Kinds().size(), before);
    EXPECT_EQ(m_log.Only({"ON_CHECK_MENU_DEFAULT", "ON_CHECK_MENU_AUTO", "ON_CHECK_MENU_CUSTOM"}),
              (std::vector<std::string>{"ON_CHECK_MENU_DEFAULT=0", "ON_CHECK_MENU_AUTO=1",
                                        "ON_CHECK_MENU_CUSTOM=0"}));
    EXPECT_TRUE(m_window->CanStoreSettings()); // automatic 0.5 differs from the file's

    SendDouble("ExposureChange", 1.5); // outside custom mode: ignored
    Run();
    EXPECT_EQ(Kinds().size(), before);
    // Custom mode starts from the values on screen, here the automatic exposure of 0.5. The
    // picture does not change by that, so no request is made until a value is moved.
    Send("ManualAdjust");
    EXPECT_EQ(m_window->GetSettingMode(), CustomSettingMode);
    EXPECT_DOUBLE_EQ(m_window->GetCustomSettings().Exposure, 0.5);
    EXPECT_EQ(Kinds().size(), before);
    SendDouble("ExposureChange", 1.5);
    Run();
    EXPECT_DOUBLE_EQ(Last(kReqProcessed)->adjustments[0], 1.5);
    // NaN is refused; values past the limits are held at them.
    SendDouble("ExposureChange", NAN);
    // Contrast 9.0 is held at the limit of 2.0, while the exposure sent as NaN just before leaves
    // the earlier 1.5 in place.
    SendDouble("ContrastChange", 9.0);
    EXPECT_DOUBLE_EQ(m_window->GetCustomSettings().Exposure, 1.5);
    EXPECT_DOUBLE_EQ(m_window->GetCustomSettings().Contrast, 2.0);
    double badGains[3] = {1.0, NAN, 1.0};
    Send("ColorAdjustChange", badGains);
    EXPECT_DOUBLE_EQ(m_window->GetCustomSettings().ColorAdjustG, 1.0);

    Send("SaveSettings");
    EXPECT_DOUBLE_EQ(m_log.lastSettings.Exposure, 1.5);
    SendText("SettingsModeText", "Default");
    Send("SaveSettings");
    // SaveSettings sends the settings of the current mode: 1.5 above in custom mode, and here the
    // file's own 0.25. The custom value does not leak into the file mode.
    EXPECT_DOUBLE_EQ(m_log.lastSettings.Exposure, 0.25);
    EXPECT_FALSE(m_window->CanStoreSettings()); // file mode: never
    Run();
    EXPECT_DOUBLE_EQ(Last(kReqProcessed)->adjustments[0], 0.25);
}

TEST_F(ReviewWindowTest, StoringSettingsWaitsForTheAutomaticValues)
{
    AddFile("a.q7f");
    // A thousand steps keep the automatic values from arriving within this part, and a store asked
    // for meanwhile must not reach the engine.
    m_pool.SetPlan(kReqAutoSet, FFakeIpPlan::After(1000));
    Resize(400, 300);
    Send("ImageFileListEntry", m_files[0].get());
    Run(5);
    Send("SaveQ7FSettings");
    EXPECT_EQ(Last(kReqModify), nullptr);

    m_pool.SetPlan(kReqAutoSet, FFakeIpPlan::After(1));
    SendText("Reply2", "Tungsten"); // restarts the automatic settings
    Run(60);
    Send("ManualAdjust");
    SendDouble("ExposureChange", 0.75);
    m_log.lines.clear();
    // The count is taken just before the message and compared just after it with no frame between,
    // which shows that sending the message submits nothing by itself.
    const size_t submitted = m_pool.GetSubmissions().size();
    Send("SaveQ7FSettings");
    // The store is a job: the message does not wait for it.
    EXPECT_EQ(m_pool.GetSubmissions().size(), submitted);
    EXPECT_FALSE(m_log.Has("ON_UPDATE_IMAGE"));
    EXPECT_FALSE(m_window->IsIdle());
    Run();
    EXPECT_TRUE(m_window->IsIdle());
    const FFakeIpSubmission* modify = Last(kReqModify);
    ASSERT_NE(modify, nullptr);
    ASSERT_GE(modify->props.size(), 8u);
    // Exposure is the first property written, as text with four decimals, and the colour
    // adjustment stands at index 7; the size check above guards that access.
    EXPECT_EQ(modify->props[0], (std::pair<std::string, std::string>{"rpExposureCompensation", "0.7500"}));
    EXPECT_EQ(modify->props[7].first, "rpColorAdjust");
    EXPECT_EQ(m_log.Only({"ON_UPDATE_IMAGE", "ON_SET_DEFAULT_SETTINGS"}),
              (std::vector<std::string>{"ON_UPDATE_IMAGE", "ON_SET_DEFAULT_SETTINGS"}));
}

TEST_F(ReviewWindowTest, AStepRightAfterStoringWaitsForTheStoreAndPutsTheLockBack)
{
    AddFile("a.q7f");
    AddFile("b.q7f");
    ASSERT_TRUE(m_files[0]->SetLock(true));
    OpenAndSettle();
    ASSERT_TRUE(m_window->GetEntry()->m_bLocked);
    Send("ManualAdjust");
    SendDouble("ExposureChange", 0.75);
    Run();
    // Five steps keep the store with the engine while the step to the next image is already
    // waiting.
    m_pool.SetPlan(kReqModify, FFakeIpPlan::After(5));
    const size_t before = m_pool.GetSubmissions().size();
    Send("SaveQ7FSettings");
    Send("GotoNextImage");
    m_log.lines.clear();
    Run();
    // The stored file is announced before the next image is shown.
    EXPECT_EQ(m_log.Only({"ON_UPDATE_IMAGE", "ON_BRISAL_IMAGE"}),
              (std::vector<std::string>{"ON_UPDATE_IMAGE", "ON_BRISAL_IMAGE=1"}));
    ASSERT_NE(m_window->GetEntry(), nullptr);
    EXPECT_EQ(m_window->GetEntry()->m_usURL, m_files[1]->m_usURL);
    // The store went first; the next image's requests only after it.
    std::vector<int> after;
    for (size_t i = before; i < m_pool.GetSubmissions().size(); ++i)
        if (m_pool.GetSubmissions()[i].kind != kReqProperties)
            after.push_back(m_pool.GetSubmissions()[i].kind);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), kReqModify);
    EXPECT_EQ(std::count(after.begin(), after.end(), kReqModify), 1);
    EXPECT_NE(std::find(after.begin(), after.end(), kReqProcessed), after.end());
    // A fresh entry read through the engine tells what the storage holds. The window's own entry
    // is the second file by now and could not show whether the first got its lock back.
    FImageFileListEntry stored;
    stored.SetURL(m_files[0]->m_usURL);
    ASSERT_TRUE(stored.GetProps(m_pool.Service()));
    EXPECT_TRUE(stored.m_bLocked);
}

TEST_F(ReviewWindowTest, OutsideChanges)
{
    AddFile("a.q7f");
    OpenAndSettle();
    const size_t before = Kinds().size();
    // A copy of the window's entry, altered and sent back as another part of the program would.
    // With only the mark changed, the window shows the mark and does nothing else, so the whole
    // log is one line.
    FImageFileListEntry changed(*m_window->GetEntry());
    changed.m_bMarked = true;
    m_log.lines.clear();
    Send("UpdateImage", &changed);
    Run();
    EXPECT_EQ(m_log.lines, (std::vector<std::string>{"ON_IMAGE_MARKED_STATE=1"}));
    EXPECT_EQ(Kinds().size(), before);

    changed.m_usWhiteBalance = FWideString("Tungsten");
    auto reads = [this] {
        const auto& all = m_pool.GetSubmissions();
        return std::count_if(all.begin(), all.end(),
                             [](const FFakeIpSubmission& s) { return s.kind == kReqProperties; });
    };
    const auto read = reads();
    Send("UpdateImage", &changed);
    // The file is read again by the engine, not while the message waits.
    EXPECT_EQ(reads(), read);
    Run();
    EXPECT_EQ(reads(), read + 1);
    // A changed white balance makes the picture stale, so the window starts again: illuminants,
    // preview, automatic settings and development, four requests beside the single read of the
    // properties.
    EXPECT_EQ(Kinds().size(), before + 4);
    EXPECT_TRUE(m_log.Has("ON_GOT_WHITE_BALS=0"));
}

TEST_F(ReviewWindowTest, WhiteAndGrayBalance)
{
    AddFile("a.q7f");
    OpenAndSettle();
    Send("WhiteBalPressed");
    EXPECT_TRUE(m_log.Has("ON_SET_WHITEBAL_NAME=Daylight"));
    m_log.lines.clear();
    // The window takes the description from WB_DESC_ORIG, "Cloudy", and shows it before any frame
    // has run; the word "Original" does not end up as the entry's white balance.
    SendText("Reply2", "Original");
    // The request carries the name; the window shows the original description.
    EXPECT_EQ(m_window->GetEntry()->m_usWhiteBalance, FWideString("Cloudy"));
    Run();
    const FFakeIpSubmission* balance = nullptr;
    for (const FFakeIpSubmission& s : m_pool.GetSubmissions())
        if (s.kind == kReqModify || s.kind == kReqProperties)
            balance = &s;
    ASSERT_NE(balance, nullptr);
    EXPECT_TRUE(m_log.Has("ON_WHITE_BALANCE_CHANGED"));
    EXPECT_TRUE(m_log.Has("ON_UPDATE_IMAGE"));
    // The balance ran before the new automatic values and image.
    std::vector<int> kinds = Kinds();
    EXPECT_EQ(kinds.back(), kReqProcessed);
    EXPECT_EQ(kinds[kinds.size() - 2], kReqAutoSet);

    double point[2] = {0.5, 0.25};
    Send("GrayBalanceXY", point);
    Run();
    ASSERT_NE(Last(kReqGetGrayBalance), nullptr);
    // The point is a share of the image and the engine is asked in image pixels: 0.5 of 600
    // columns is 300, and 0.25 of 300 rows is 75.
    EXPECT_EQ(Last(kReqGetGrayBalance)->grayX, 300);
    EXPECT_EQ(Last(kReqGetGrayBalance)->grayY, 75);
    EXPECT_DOUBLE_EQ(m_log.gray[0], 1.25);
    EXPECT_DOUBLE_EQ(m_log.gray[2], 0.75);
}

} // namespace

namespace
{

TEST_F(ReviewWindowTest, AnUnpluggedCameraIsOneNoCameraErrorAndClosesTheWindow)
{
    // A memory card standing in for a camera: what makes a camera file is its URL.
    FMemStorageClass* camera = FindOrRegisterMemStorageClass(FWideString("camera"));
    camera->PutFile(FWideString("card/cam.q7f"), std::string(64, 'x'));
    auto cameraEntry = std::make_unique<FImageFileListEntry>();
    cameraEntry->SetURL(FWideString("camera://card/cam.q7f"));
    ASSERT_TRUE(cameraEntry->m_bCamera);
    m_files.push_back(std::move(cameraEntry));
    bool reachable = true;
    auto previous = m_log.answer;
    // Holds `reachable` by reference, so a later change of the variable changes the answer to the
    // next status query. The copy of the earlier function keeps the list's answers going.
    m_log.answer = [&, previous](const std::string& name, void* data) {
        if (name == "ON_GET_CAMERA_STATUS")
            *static_cast<bool*>(data) = reachable;
        previous(name, data);
    };
    OpenAndSettle();
    EXPECT_FALSE(m_log.Has("ON_NO_CAMERA_ERROR"));
    reachable = false;
    // Several frames with the camera gone must still give one error and one reply event, so the
    // window may not report again on each pass.
    Run(5);
    EXPECT_EQ(m_log.Count("ON_NO_CAMERA_ERROR"), 1);
    EXPECT_EQ(m_log.Count("ON_SET_ERROR_REPLY"), 1);
    SendText("Reply", "ErrorAcknowleged");
    EXPECT_TRUE(m_log.Has("ON_CLOSE_WINDOW"));
    Run();
    EXPECT_EQ(m_window->GetEntry(), nullptr);
    EXPECT_EQ(m_log.Count("ON_NO_CAMERA_ERROR"), 1);
}

TEST_F(ReviewWindowTest, WhiteBalanceWritesOfALockedFileEachFindItUnlockedAndLeaveItLocked)
{
    AddFile("a.q7f");
    ASSERT_TRUE(m_files[0]->SetLock(true));
    OpenAndSettle();
    const std::vector<bool>& lockedWhileWritten = RecordLockWhileWritten();
    SendText("Reply2", "Tungsten");
    // A single frame between the two choices lets the first get under way. The second must not be
    // written into it or replace it: two writes are recorded, and the last one holds "Shade".
    Frame();
    SendText("Reply2", "Shade");
    Run(60);
    EXPECT_EQ(lockedWhileWritten, (std::vector<bool>{false, false}));
    ASSERT_NE(Last(kReqModify), nullptr);
    EXPECT_EQ(Last(kReqModify)->props.at(0), (std::pair<std::string, std::string>{"WB_DESC", "Shade"}));
    FImageFileListEntry stored;
    stored.SetURL(m_files[0]->m_usURL);
    ASSERT_TRUE(stored.GetProps(m_pool.Service()));
    EXPECT_TRUE(stored.m_bLocked);
    EXPECT_TRUE(m_window->IsIdle());
}

TEST_F(ReviewWindowTest, ClosingMidDevelopmentLeavesNothingBusyAndNothingArrives)
{
    AddFile("a.q7f");
    // Neither image request can end by itself in the frames run here, so the window is closed with
    // both still out.
    m_pool.SetPlan(kReqProcessed, WithImage(1000));
    m_pool.SetPlan(kReqPreview, WithImage(1000));
    Resize(400, 300);
    Send("ImageFileListEntry", m_files[0].get());
    Run(8);
    ASSERT_FALSE(m_window->IsQuiet());
    m_log.lines.clear();
    m_window.reset();
    // The loop goes on; the cancelled jobs end and reach no one.
    for (int i = 0; i < 40; ++i)
        DeliverWorkLanes();
    EXPECT_EQ(m_pool.GetRunningCount(), 0);
    EXPECT_TRUE(m_log.lines.empty());
}

TEST_F(ReviewWindowTest, AStepDropsWhatTheEngineFinishesLaterForTheImageLeft)
{
    AddFile("a.q7f");
    AddFile("b.q7f");
    // This development ignores its cancel and ends as if nothing had happened, so the window has
    // to drop the result itself when it arrives for an image it no longer shows.
    m_pool.SetPlan(kReqProcessed, WithImage(20).DeafToCancel());
    Resize(400, 300);
    Send("ImageFileListEntry", m_files[0].get());
    Run(5);
    ASSERT_TRUE(m_window->IsDeveloping());
    // Set after the first file's development has been submitted, so it serves the second file.
    // Otherwise that one would be deaf to cancels and slow as well.
    m_pool.SetPlan(kReqProcessed, WithImage(2));
    Send("ImageFileListEntry", m_files[1].get());
    Run(80);
    // a's development ended as done despite its cancel; only b's picture is shown.
    EXPECT_EQ(m_log.Count("ON_DISPLAY_HISTOGRAM"), 1);
    ASSERT_NE(m_window->GetEntry(), nullptr);
    EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("b.q7f"));
}

// A JPEG or TIFF picture shows its preview and is never developed: the engine counts the
// preview with it, as it counts a raw's development, and the palette is sent those counts.
// A raw's preview is not counted; its development's counts follow.
TEST_F(ReviewWindowTest, APictureIsCountedWithItsPreviewARawWithItsDevelopment)
{
    AddFile("a.jpg");
    AddFile("b.q7f");
    struct Seen {
        std::vector<std::string> lines;
        FIPMImage* image = nullptr;
    };
    // Shared with the function stored in m_log, which outlives the test body; the shared pointer
    // keeps the record alive as long as the function can be called.
    auto seen = std::make_shared<Seen>();
    m_log.answer = [this, seen](const std::string& name, void* data) {
        if (name == "ON_DISPLAY_IMAGE") {
            seen->image = static_cast<FIPMImage*>(data);
            seen->lines.push_back(seen->image->GetHistogramPtr() ? "counted image" : "image");
        } else if (name == "ON_DISPLAY_HISTOGRAM") {
            // Compares addresses: the histogram sent must be the one that belongs to the image
            // shown last, not an equal one from elsewhere. A null histogram counts as another one.
            const bool its = data && seen->image && data == seen->image->GetHistogramPtr();
            seen->lines.push_back(its ? "its histogram" : "another histogram");
        }
        Answer(name, data);
    };
    m_props[2] = {"PROCESSABLE", "F"};
    OpenAndSettle();
    EXPECT_EQ(Kinds(), std::vector<int>{kReqPreview});
    EXPECT_EQ(seen->lines, (std::vector<std::string>{"counted image", "its histogram"}));

    seen->lines.clear();
    m_props[2] = {"PROCESSABLE", "T"};
    Send("ImageFileListEntry", m_files[1].get());
    Run();
    // For the raw the preview arrives without a histogram, and the developed image then brings its
    // own. Had the preview been counted too, the first line would read "counted image".
    EXPECT_EQ(seen->lines, (std::vector<std::string>{"image", "counted image", "its histogram"}));
}

TEST_F(ReviewWindowTest, EachPurposeHasItsOwnLaneAndTheNewestOfOneWins)
{
    AddFile("a.q7f");
    OpenAndSettle();
    Send("ManualAdjust");
    // Ten steps keep the first development running while the other changes arrive.
    m_pool.SetPlan(kReqProcessed, WithImage(10));
    auto developments = [this] {
        const std::vector<int> kinds = Kinds();
        return std::count(kinds.begin(), kinds.end(), kReqProcessed);
    };
    const auto before = developments();
    const int shown = m_log.Count("ON_DISPLAY_HISTOGRAM");
    SendDouble("ExposureChange", 0.1);
    Frame();
    ASSERT_TRUE(m_window->IsDeveloping());
    for (double exposure : {0.2, 0.3, 0.4})
        SendDouble("ExposureChange", exposure);
    double point[2] = {0.5, 0.5};
    Send("GrayBalanceXY", point);
    Frame();
    // The gray balance does not wait for the development; the changes wait behind it, each
    // taking the place of the one before.
    EXPECT_NE(Last(kReqGetGrayBalance), nullptr);
    EXPECT_EQ(developments() - before, 1);
    Run();
    // Four changes of exposure lead to two developments: 0.1, which was running, and 0.4. The
    // values 0.2 and 0.3 were replaced while they waited and never reached the engine.
    EXPECT_EQ(developments() - before, 2);
    EXPECT_DOUBLE_EQ(Last(kReqProcessed)->adjustments[0], 0.4);
    // The development running at the first change is still shown, then the newest.
    EXPECT_EQ(m_log.Count("ON_DISPLAY_HISTOGRAM") - shown, 2);
    EXPECT_TRUE(m_window->IsIdle());
}

} // namespace

namespace
{

TEST_F(ReviewWindowTest, RotateAsksFirstThenRewritesAndRequeues)
{
    AddFile("a.q7f");
    OpenAndSettle();
    const size_t before = Kinds().size();
    // While changes are refused neither text may lead to a write, so both are sent before
    // permission is given back.
    m_bAllowChanges = false;
    SendText("Rotate", "+90");
    SendText("Rotate", "180"); // not a rotation
    m_bAllowChanges = true;
    EXPECT_EQ(Last(kReqModify), nullptr);
    m_log.lines.clear();
    SendText("Rotate", "+90");
    FramesUntilModify();
    const FFakeIpSubmission* modify = Last(kReqModify);
    ASSERT_NE(modify, nullptr);
    EXPECT_EQ(modify->props.at(0), (std::pair<std::string, std::string>{"ROTATION", "+90"}));
    Run();
    EXPECT_TRUE(m_log.Has("ON_UPDATE_IMAGE"));
    // The processed image of the new orientation; the others were received already.
    EXPECT_EQ(Kinds().back(), kReqProcessed);
    EXPECT_GT(Kinds().size(), before);

    // Two quick presses turn twice, one write after the other.
    m_log.lines.clear();
    const std::vector<int> kinds = Kinds();
    SendText("Rotate", "-90");
    SendText("Rotate", "-90");
    Run();
    const std::vector<int> after = Kinds();
    // Counts the writes from here on by subtracting those of the first turn, since Kinds covers
    // the whole test. Two presses must not be merged into one turn.
    EXPECT_EQ(std::count(after.begin(), after.end(), kReqModify) -
                  std::count(kinds.begin(), kinds.end(), kReqModify),
              2);
    EXPECT_EQ(m_log.Count("ON_UPDATE_IMAGE"), 2);
    EXPECT_TRUE(m_window->IsIdle());
}

TEST_F(ReviewWindowTest, MarksAreEngineJobsShownWhenTheyEndOneAfterAnotherWithTheLockLiftedForTheWrite)
{
    AddFile("a.q7f");
    ASSERT_TRUE(m_files[0]->SetLock(true));
    OpenAndSettle();
    const std::vector<bool>& lockedWhileWritten = RecordLockWhileWritten();
    m_log.lines.clear();
    // Taken before the first press to show that the message itself does not step the engine.
    const int idles = m_pool.GetIdleCount();
    Send("ToggleMark");
    // The message returns without waiting for the engine; a second press waits for the first
    // write to end, then toggles what the file holds.
    EXPECT_EQ(m_pool.GetIdleCount(), idles);
    Send("ToggleMark");
    EXPECT_EQ(m_log.Only({"ON_IMAGE_MARKED_STATE", "ON_UPDATE_IMAGE"}), std::vector<std::string>{});
    FramesUntilModify();
    const std::vector<int> early = Kinds();
    EXPECT_EQ(std::count(early.begin(), early.end(), kReqModify), 1);
    EXPECT_FALSE(m_window->IsIdle());
    Run();
    // Each write is shown when it ends, so the two presses appear as two full groups: marked, then
    // unmarked. The menu entry follows the state, offering to unmark a marked file.
    EXPECT_EQ(
        m_log.Only({"ON_IMAGE_MARKED_STATE", "ON_UPDATE_IMAGE", "ON_SET_MENU_UNMARK", "ON_SET_MENU_MARK"}),
        (std::vector<std::string>{"ON_IMAGE_MARKED_STATE=1", "ON_UPDATE_IMAGE", "ON_SET_MENU_UNMARK",
                                  "ON_IMAGE_MARKED_STATE=0", "ON_UPDATE_IMAGE", "ON_SET_MENU_MARK"}));
    std::vector<std::string> written;
    for (const FFakeIpSubmission& s : m_pool.GetSubmissions())
        if (s.kind == kReqModify)
            written.push_back(s.props.at(0).first + "=" + s.props.at(0).second);
    // The second write holds 0 and not 1 again, because its value was worked out after the first
    // had ended. Working it out at the press would have written the same mark twice.
    EXPECT_EQ(written, (std::vector<std::string>{"MARKBITS=1", "MARKBITS=0"}));
    EXPECT_EQ(lockedWhileWritten, (std::vector<bool>{false, false}));
    EXPECT_FALSE(m_window->GetEntry()->m_bMarked);
    EXPECT_TRUE(m_window->GetEntry()->m_bLocked);
    FImageFileListEntry stored;
    stored.SetURL(m_files[0]->m_usURL);
    ASSERT_TRUE(stored.GetProps(m_pool.Service()));
    EXPECT_TRUE(stored.m_bLocked);
    EXPECT_TRUE(m_window->IsIdle());

    // A write that fails leaves the mark as it was, and says so.
    m_pool.SetPlan(kReqModify, FFakeIpPlan::After(1).Failing(kErrFileIO));
    m_log.lines.clear();
    Send("ToggleMark");
    Run();
    EXPECT_EQ(m_log.Only({"ON_IMAGE_MARKED_STATE", "ON_SET_MENU_MARK", "ON_SET_MENU_UNMARK"}),
              (std::vector<std::string>{"ON_IMAGE_MARKED_STATE=0", "ON_SET_MENU_MARK"}));
    EXPECT_TRUE(m_window->GetEntry()->m_bLocked);
}

TEST_F(ReviewWindowTest, AStoreAskedForWhileAMarkIsOutGoesWhenTheMarkEnds)
{
    AddFile("a.q7f");
    OpenAndSettle();
    Send("ManualAdjust");
    SendDouble("ExposureChange", 0.75);
    Run();
    // Five steps keep the mark with the engine, so the store has to wait. Both are changes of the
    // same file's header and go out as the same kind of request, told apart below by their first
    // property.
    m_pool.SetPlan(kReqModify, FFakeIpPlan::After(5));
    Send("ToggleMark");
    Send("SaveQ7FSettings");
    FramesUntilModify();
    const std::vector<int> early = Kinds();
    EXPECT_EQ(std::count(early.begin(), early.end(), kReqModify), 1);
    Run();
    std::vector<std::string> written;
    for (const FFakeIpSubmission& s : m_pool.GetSubmissions())
        if (s.kind == kReqModify)
            written.push_back(s.props.at(0).first);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "MARKBITS");
    EXPECT_NE(written[1], "MARKBITS");
    EXPECT_TRUE(m_window->IsIdle());
}

// A step away, or closing the window, while a mark or a turn is with the engine: the answer
// reaches no other image, and the first file gets its lock back.
struct ChangeOut {
    const char* message;
    const char* value;
    bool close;
};

// Found by googletest through the namespace of ChangeOut when it prints the parameter, so that a
// failure names the case in words.
void PrintTo(const ChangeOut& c, std::ostream* out)
{
    *out << c.message << (c.close ? " then close" : " then step");
}

class ReviewWindowChangeOutTest : public ReviewWindowTest, public ::testing::WithParamInterface<ChangeOut>
{
};

TEST_P(ReviewWindowChangeOutTest, AppliesToNoOtherImageAndPutsTheLockBack)
{
    const ChangeOut& c = GetParam();
    AddFile("a.q7f");
    AddFile("b.q7f");
    ASSERT_TRUE(m_files[0]->SetLock(true));
    OpenAndSettle();
    // Ten steps keep the change out when the window steps or closes. The plan carries no lock
    // record, as the lock is checked at the end from the file itself.
    m_pool.SetPlan(kReqModify, FFakeIpPlan::After(10));
    m_log.lines.clear();
    m_updated.clear();
    if (c.value)
        SendText(c.message, c.value);
    else
        Send(c.message);
    FramesUntilModify();
    ASSERT_NE(Last(kReqModify), nullptr);
    if (c.close) {
        // The write outlives the window; the loop goes on until it has put the lock back.
        m_window.reset();
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        // Asks by URL and without a window, since the window is gone. The count reaches 0 only
        // through deliveries, which nothing else makes here, so the loop makes them; the deadline
        // bounds it if the write never ends.
        while (FFileJobs::WritesOutFor(m_files[0]->m_usURL) > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            DeliverWorkLanes();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(FFileJobs::WritesOutFor(m_files[0]->m_usURL), 0);
    } else {
        Send("GotoNextImage");
        Run();
        ASSERT_NE(m_window->GetEntry(), nullptr);
        EXPECT_EQ(m_window->GetEntry()->m_usFileName, FWideString("b.q7f"));
        EXPECT_FALSE(m_window->GetEntry()->m_bMarked);
        EXPECT_EQ(m_window->GetEntry()->m_nCols, 600);
        EXPECT_FALSE(m_log.Has("ON_IMAGE_MARKED_STATE=1"));
        // The others hear that the first file changed.
        EXPECT_EQ(m_updated, std::vector<std::string>{m_files[0]->m_usURL.GetNarrow()});
        EXPECT_TRUE(m_window->IsIdle());
    }
    FImageFileListEntry first;
    first.SetURL(m_files[0]->m_usURL);
    ASSERT_TRUE(first.GetProps(m_pool.Service()));
    EXPECT_TRUE(first.m_bLocked);
}

// Both changes are tried with both ways of leaving, which makes four names such as MarkThenStep
// and TurnThenClose. The names must differ, so a new case needs its own combination or a longer
// name.
INSTANTIATE_TEST_SUITE_P(MarkOrTurn, ReviewWindowChangeOutTest,
                         ::testing::Values(ChangeOut{"ToggleMark", nullptr, false},
                                           ChangeOut{"Rotate", "+90", false},
                                           ChangeOut{"ToggleMark", nullptr, true},
                                           ChangeOut{"Rotate", "-90", true}),
                         [](const ::testing::TestParamInfo<ChangeOut>& info) {
                             return std::string(info.param.value ? "Turn" : "Mark") +
                                    (info.param.close ? "ThenClose" : "ThenStep");
                         });

} // namespace

namespace
{

TEST_F(ReviewWindowTest, ASavedSettingIsAskedForAndComesBackAsCustom)
{
    AddFile("a.q7f");
    OpenAndSettle();
    // The saved-settings manager answers the name with its values.
    auto previous = m_log.answer;
    // Answers from inside the window's own event: the window is asked for "Portrait" and receives
    // CustomSetting before its event call returns. That is why the mode and the values can be
    // checked below before any frame. The name is tested first, as the data is text only for this
    // event.
    m_log.answer = [&, previous](const std::string& name, void* data) {
        if (name == "ON_GET_SAVED_SETTING" && *static_cast<FWideString*>(data) == FWideString("Portrait")) {
            ProcessingSettings saved;
            saved.Saturation = -0.5;
            m_window->UiRelayMessage(FWideString("CustomSetting"), &saved);
        }
        previous(name, data);
    };
    m_log.lines.clear();
    SendText("SelectedSetting", "Portrait");
    EXPECT_EQ(m_window->GetSettingMode(), CustomSettingMode);
    EXPECT_DOUBLE_EQ(m_window->GetCustomSettings().Saturation, -0.5);
    EXPECT_TRUE(m_log.Has("ON_CHECK_MENU_CUSTOM=1"));
    Run();
    // Index 4 of the adjustments is the saturation, as index 0 is the exposure.
    EXPECT_DOUBLE_EQ(Last(kReqProcessed)->adjustments[4], -0.5);
    EXPECT_TRUE(m_window->CanStoreSettings());
}

} // namespace
