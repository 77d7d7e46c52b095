/*
 * Checks that a read through a latch address blocks while the latch is closed, and delivers the
 * target's bytes once it opens.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "EngineTestSupport.h"
#include "FLatchStorageClass.h"
#include "FMemStorageClass.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

namespace
{

using LatchStorageTest = FEngineTest;

TEST_F(LatchStorageTest, ReadsWaitAtAClosedLatch)
{
    FMemStorageClass* mem = FindOrRegisterMemStorageClass(u"latchmem");
    mem->PutFile(u"f/a.bin", "abcdef");
    FLatchStorageClass& latch = GetLatchStorageClass();
    latch.SetTarget(u"latchmem://");

    FIFile* file = OpenFileURL(u"latch://f/a.bin", kFileRead);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), 6u);
    latch.CloseLatch();
    std::atomic<bool> done{false};
    char buffer[3] = {};
    std::thread reader([&] {
        file->Read(buffer, 3);
        done = true;
    });
    // Waiting until the read is counted as held gives the next check its meaning: without it, done
    // could be false merely because the thread had not started yet.
    EXPECT_TRUE(latch.WaitForWaitingReads(1, kHangBound));
    EXPECT_FALSE(done.load());
    latch.OpenLatch();
    reader.join();
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(latch.GetReadCount(), 1);
    EXPECT_EQ(latch.GetWaitingReads(), 0);
    file->Release();
    EXPECT_EQ(OpenFileURL(u"latch://f/missing.bin", kFileRead), nullptr);
}

} // namespace
