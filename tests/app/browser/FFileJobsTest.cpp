// The jobs of image files against fixture files, the real engine (a scripted pool where a
// write must fail or look at the file) and a storage that stalls: answers come only through
// the lanes' delivery, a call cut short before it began never runs, a lock lifted for a write
// always comes back, and nothing of it ever holds the delivering thread.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrowserFixtures.h"
#include "FFileJobs.h"
#include "FIPEngineService.h"
#include "FIPManagerRequest.h"
#include "FImageFileListEntry.h"
#include "FLatchStorageClass.h"
#include "FWorkLanes.h"
#include "FakeIpPool.h"

namespace
{

using namespace browsertest;
using namespace std::chrono_literals;

int g_fileJobsOwner = 0;

// Delivers on this thread until `done` holds; false when a minute passes first.
template <class Pred>
bool FileJobsDeliverUntil(Pred done)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        GetWorkLanes()->WaitForDelivery(5ms);
        DeliverWorkLanes();
    }
    return true;
}

// A door a storage call waits at until the test opens it.
struct FileJobsGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int arrived = 0;
    int left = 0;
    void Wait()
    {
        std::unique_lock guard(lock);
        ++arrived;
        changed.notify_all();
        changed.wait_for(guard, 60s, [this] { return open; });
        ++left;
        changed.notify_all();
    }
    // A stopped worker may still be inside Wait: the gate must outlive its leaving.
    bool AwaitLeaving()
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 60s, [this] { return left == arrived; });
    }
    bool AwaitArrival()
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 60s, [this] { return arrived > 0; });
    }
    void Open()
    {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

class FileJobsTest : public BrowserTest
{
protected:
    bool IsLocked(const std::string& name) const
    {
        return (Permissions(m_pFolder->NativePath(name)) & S_IWUSR) == 0;
    }
    void Lock(const std::string& name) const
    {
        const std::string path = m_pFolder->NativePath(name);
        chmod(path.c_str(), static_cast<mode_t>(Permissions(path) & ~S_IWUSR));
    }
};

TEST_F(FileJobsTest, ACallIsAnsweredThroughDeliveryAndOneCutShortBeforeItBeganNeverRuns)
{
    FWorkLanes lanes(FWorkLanes::Workers{1, 1, 1});
    FWorkLanes* previous = SetWorkLanes(&lanes);
    const FWideString url = PutRaw("a.q7f");
    FileJobsGate gate;
    std::vector<std::string> answers;
    std::atomic<int> ran{0};
    auto note = [&](const char* name) {
        return [&answers, name](const FWorkOutcome& outcome, bool answer) {
            answers.push_back(std::string(name) + (outcome.IsDone() ? " done " : " cut ") +
                              (answer ? "1" : "0"));
        };
    };
    const FWorkLanes::Key held{&g_fileJobsOwner, 1}, cut{&g_fileJobsOwner, 2}, kept{&gate, 3};
    FFileJobs::Call(
        held, url,
        [&] {
            gate.Wait();
            return true;
        },
        note("held"));
    ASSERT_TRUE(gate.AwaitArrival());
    FFileJobs::Call(
        cut, url, [&] { return ++ran > 0; }, note("cut"));
    FFileJobs::Call(
        kept, url, [&] { return ++ran > 0; }, note("must"), true);
    lanes.Cancel(cut);
    // The requester of a call that must run goes: it still runs, unanswered.
    lanes.Forget(&gate);
    lanes.Deliver();
    EXPECT_EQ(answers, std::vector<std::string>{"cut cut 0"});
    gate.Open();
    ASSERT_TRUE(FileJobsDeliverUntil([&] { return lanes.IsIdle(); }));
    EXPECT_EQ(answers, (std::vector<std::string>{"cut cut 0", "held done 1"}));
    EXPECT_EQ(ran, 1);

    // Calls the lanes stop before they began: only the one that must run runs.
    FileJobsGate second;
    FFileJobs::Call(
        held, url,
        [&] {
            second.Wait();
            return true;
        },
        note("held"));
    ASSERT_TRUE(second.AwaitArrival());
    FFileJobs::Call(
        cut, url, [&] { return ++ran > 0; }, note("stopped"));
    FFileJobs::Call(
        kept, url, [&] { return ++ran > 0; }, note("must"), true);
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        second.Open();
    });
    lanes.Stop(10ms);
    opener.join();
    EXPECT_TRUE(second.AwaitLeaving());
    EXPECT_EQ(ran, 2);
    SetWorkLanes(previous == &lanes ? nullptr : previous);
}

TEST_F(FileJobsTest, AReadGivesTheFilesFactsPropertiesAndThumbnail)
{
    const FWideString url = PutRaw("a.q7f", RawOptions{{{"ISO", "200"}}});
    Lock("a.q7f");
    FFileJobs::ReadAsk ask;
    ask.thumbWidth = ask.thumbHeight = 32;
    ask.folder = true;
    std::vector<FFileJobs::FileRead> reads(3);
    int answered = 0;
    auto keep = [&](size_t slot) {
        return [&, slot](FFileJobs::FileRead& read) {
            reads[slot] = std::move(read);
            ++answered;
        };
    };
    const FWorkLanes::Key key{&g_fileJobsOwner, 0};
    FFileJobs::Read(key, GetIPEngineService(), url, ask, keep(0));
    FFileJobs::Read(key, GetIPEngineService(), m_pFolder->URL("gone.q7f"), ask, keep(1));
    FFileJobs::Read(key, nullptr, url, ask, keep(2));
    EXPECT_EQ(answered, 0) << "answered only through delivery";
    ASSERT_TRUE(FileJobsDeliverUntil([&] { return answered == 3; }));

    bool readable = false, thumbnail = false;
    std::unique_ptr<FImageFileListEntry> entry = reads[0].MakeEntry(readable, thumbnail);
    EXPECT_TRUE(readable);
    EXPECT_TRUE(thumbnail);
    EXPECT_EQ(entry->m_nCols, 640);
    EXPECT_EQ(entry->m_usIso.GetNarrow(), std::string("200"));
    EXPECT_TRUE(entry->m_bLocked);
    EXPECT_LE(entry->m_nThumbCols, 32);
    EXPECT_TRUE(reads[0].folderKnown);
    EXPECT_FALSE(reads[0].folderReadOnly);
    for (size_t i : {1, 2}) {
        SCOPED_TRACE(i);
        FImageFileListEntry other;
        other.SetURL(reads[i].url);
        EXPECT_FALSE(reads[i].ApplyTo(other));
        EXPECT_FALSE(reads[i].TakeThumbnailInto(other));
    }
}

// Whatever becomes of the write or of its requester, a locked file ends locked; two writes
// of one file never meet with its lock lifted, and an unlocked file's lock is left alone.
TEST_F(FileJobsTest, AHeaderWriteLiftsALockForTheWriteAndAlwaysPutsItBack)
{
    struct Case {
        const char* name;
        bool fail;
        bool forget;
        bool cancel;
        bool locked;
    };
    const Case cases[] = {
        {"written", false, false, false, true},       {"failed", true, false, false, true},
        {"requester gone", false, true, false, true}, {"cancelled before it went", false, false, true, true},
        {"unlocked", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".q7f";
        const FWideString url = m_pFolder->Write(name, MakeRaw({}));
        if (c.locked)
            Lock(name);
        // Declared before the pool, whose end may still deliver to them.
        std::vector<FFileJobs::HeaderWrite> ends;
        std::vector<bool> writableAtWrite;
        FakeIpPool pool;
        const std::string path = m_pFolder->NativePath(name);
        FFakeIpPlan plan = FFakeIpPlan::After(2).Filling(
            [&](FIPManagerRequest&) { writableAtWrite.push_back((Permissions(path) & S_IWUSR) != 0); });
        pool.SetPlan(kReqModify, c.fail ? plan.Failing(kErrFileIO) : plan);
        int requester = 0;
        for (const char* value : {"1", "0"})
            FFileJobs::WriteHeader(FWorkLanes::Key{&requester, 0}, pool.Service(), url,
                                   FIPJob::Modify(url, "MARKBITS", FWideString(value)),
                                   [&](FFileJobs::HeaderWrite& write) { ends.push_back(std::move(write)); });
        EXPECT_EQ(FFileJobs::WritesOutFor(url), 2);
        if (c.forget)
            GetWorkLanes()->Forget(&requester);
        if (c.cancel)
            GetWorkLanes()->Cancel(FWorkLanes::Key{&requester, 0});
        // A write leaves the list before its end is delivered: wait for both.
        ASSERT_TRUE(FileJobsDeliverUntil([&] {
            return FFileJobs::WritesOutFor(url) == 0 && GetWorkLanes()->IsIdle();
        })) << "writes out "
            << FFileJobs::WritesOutFor(url) << ", ends heard " << ends.size();
        EXPECT_EQ(IsLocked(name), c.locked);
        if (c.cancel) {
            EXPECT_TRUE(writableAtWrite.empty());
            ASSERT_EQ(ends.size(), 2u);
            EXPECT_EQ(ends[0].end, FWorkEnd::kCancelled);
            continue;
        }
        EXPECT_EQ(writableAtWrite, (std::vector<bool>{true, true}));
        if (c.forget) {
            EXPECT_TRUE(ends.empty());
            continue;
        }
        ASSERT_EQ(ends.size(), 2u);
        for (const FFileJobs::HeaderWrite& write : ends) {
            SCOPED_TRACE(write.write.error);
            EXPECT_EQ(write.end, FWorkEnd::kDone);
            EXPECT_EQ(write.wasLocked, c.locked);
            EXPECT_EQ(write.lockBack, c.locked);
            EXPECT_EQ(write.write.Completed(), !c.fail);
        }
    }
}

// A storage that holds every call: the jobs wait on their workers, the delivering thread
// never waits, and everything is answered once the storage lets go.
TEST_F(FileJobsTest, AStalledStorageNeverHoldsTheDeliveringThread)
{
    PutRaw("a.q7f");
    Lock("a.q7f");
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.ResetControls();
    FWideString prefix = m_pFolder->URL("x");
    prefix.DropRight(1);
    latch.SetTarget(prefix);
    latch.SetHoldEverything(true);
    latch.CloseLatch();
    const FWideString url("latch://a.q7f");
    int answers = 0;
    const FWorkLanes::Key key{&g_fileJobsOwner, 0};
    FFileJobs::Call(
        key, url, [&] { return FImageFileListEntry::ReadFileFacts(url).opened; },
        [&](const FWorkOutcome&, bool) { ++answers; });
    FFileJobs::Read(key, GetIPEngineService(), url, {}, [&](FFileJobs::FileRead&) { ++answers; });
    FFileJobs::WriteHeader(key, GetIPEngineService(), url, FIPJob::Modify(url, "MARKBITS", FWideString("1")),
                           [&](FFileJobs::HeaderWrite&) { ++answers; });
    ASSERT_TRUE(latch.WaitForWaitingReads(2, 60s));
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        DeliverWorkLanes();
        EXPECT_LT(std::chrono::steady_clock::now() - start, FLatchStorageClass::kLatchLimit / 2);
    }
    EXPECT_EQ(answers, 0);
    latch.OpenLatch();
    ASSERT_TRUE(FileJobsDeliverUntil([&] { return answers == 3; }));
    EXPECT_TRUE(IsLocked("a.q7f"));
    latch.ResetControls();
}

} // namespace
