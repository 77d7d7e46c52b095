/*
 * Runs FUiDeleteAllWindow on raw files on disk and checks both the events it sends and the files
 * that are left. The fixture routes the window's events to one probe, whose handler records the
 * reported deletions and plays the dialog that may refuse an image. A test sends "DelDir" with a
 * folder to have it read, then "OK" to delete what was found or "Cancel" to stop. Both jobs go on
 * after the message returns, so loop passes must follow: Send runs them to the end, while tests
 * that look at the state in between call UiRelayMessage themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BrowserFixtures.h"
#include "FCodePage.h"
#include "FIPEngineService.h"
#include "FIPManager.h"
#include "FIStorageClass.h"
#include "FImageFileList.h"
#include "FLoopPass.h"
#include "FProbeObject.h"
#include "FUiDeleteAllWindow.h"
#include "RelayEvent.h"
#include "StorageClassRegistry.h"
#include "TestWait.h"

using namespace browsertest;

namespace
{

class DeleteAllTest : public BrowserTest
{
protected:
    void SetUp() override
    {
        // The base comes up first because the window is built with its engine service.
        BrowserTest::SetUp();
        m_pWindow = std::make_unique<FUiDeleteAllWindow>("DELETE_ALL_WIN_MGR", GetIPEngineService());
        // Each event is targeted under its own name, so record.message is the event's name and
        // GetMessages gives the order of events, joined by commas.
        for (RelayEvent* event = m_pWindow->GetFirstEvent(); event; event = event->GetNext())
            event->AddTarget(event->GetName(), &m_probe);
        // What the pointer refers to depends on the message, so the name has to be checked before
        // the cast.
        m_probe.SetOnMessage([this](const FProbeRecord& record) {
            if (record.message == "ON_DELETING_IMAGE")
                m_deleted.push_back(Utf8FromWide(*static_cast<FWideString*>(record.pointer)));
            if (record.message == "ON_IS_DELETE_ALLOWED") {
                auto* allowed = static_cast<FDeleteAllowedRecord*>(record.pointer);
                // The check for an empty m_refuse is needed: find("") matches at position 0, so
                // without it an unset filter would refuse every image.
                if (!m_refuse.empty() && Utf8FromWide(allowed->m_usURL).find(m_refuse) != std::string::npos)
                    allowed->m_bAllowed = false;
            }
        });
    }
    void TearDown() override
    {
        // The window goes before the base is torn down, since it was given the base's engine
        // service, and before m_probe, the target of its events, is destroyed with the fixture.
        m_pWindow.reset();
        BrowserTest::TearDown();
    }
    // Five raw files, the given ones locked (read-only).
    FWideString Card(std::initializer_list<int> locked)
    {
        FWideString folder;
        for (int i = 1; i <= 5; ++i) {
            const FWideString url = PutRaw("IMG_000" + std::to_string(i) + ".q7f");
            for (int l : locked) {
                if (l == i) {
                    FFileInfo info;
                    info.m_iFlags = kFileAttrReadOnly;
                    SetFileAttributesURL(url, info);
                }
            }
            folder = url;
        }
        // The last file's URL leads to the folder once its name is dropped. The result has to end
        // in a slash, as a test appends "empty/" and "gone/" straight to it.
        std::vector<FWideString> parts;
        SplitURL(folder, parts);
        parts.pop_back();
        JoinURL(parts, folder, true);
        return folder;
    }
    // The message, then the window's ticks until its read or deletion ends; answers the ticks.
    int Send(const char* message, void* data = nullptr)
    {
        // The window answers false even to messages it acts on, so the return value says nothing
        // about success. A message that starts no work gives 0 ticks.
        EXPECT_FALSE(m_pWindow->UiRelayMessage(FWideString(message), data));
        int ticks = 0;
        for (; m_pWindow->IsReading() || m_pWindow->IsDeleting(); ++ticks)
            LoopPass(10, *m_pWindow);
        return ticks;
    }
    // `count` small raw files "C0000.q7f".., every `lockEvery`-th locked; answers the folder.
    FWideString BigCard(int count, int lockEvery)
    {
        // One raw image is made and the same bytes are written under every name, which keeps
        // thousands of files cheap.
        RawOptions o;
        o.previewCols = 0;
        const rawtest::Bytes raw = MakeRaw(o);
        for (int i = 0; i < count; ++i) {
            const FWideString url = m_pFolder->Write(BigName(i), raw);
            // Index 0 is always locked. With 3000 files a lockEvery of 100 locks 30 of them; a
            // lockEvery equal to the count locks only C0000.
            if (i % lockEvery == 0) {
                FFileInfo info;
                info.m_iFlags = kFileAttrReadOnly;
                SetFileAttributesURL(url, info);
            }
        }
        return m_pFolder->FolderURL();
    }
    static std::string BigName(int i)
    {
        // Four digits keep the names at nine characters up to index 9999.
        // CancelStopsAReadOrADeletion relies on this when it compares the last nine characters of
        // a URL.
        char name[32];
        std::snprintf(name, sizeof(name), "C%04d.q7f", i);
        return name;
    }
    bool Exists(int i)
    {
        return std::filesystem::exists(m_pFolder->NativePath("IMG_000" + std::to_string(i) + ".q7f"));
    }

    std::unique_ptr<FUiDeleteAllWindow> m_pWindow;
    FProbeObject m_probe{"PROBE"};
    // Whole URLs in the order they were reported. m_probe.Clear() does not touch them.
    std::vector<std::string> m_deleted;
    std::string m_refuse;
};

} // namespace

TEST_F(DeleteAllTest, DeletesTheUnlockedImagesAndKeepsTheLockedOnes)
{
    FWideString folder = Card({2, 4});
    Send("DelDir", &folder);
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR,ON_SOMETHING_TO_DELETE,ON_SOME_FILES_LOCKED");
    m_probe.Clear();
    // Permission is asked during the deletion, so the refusal can be set after the read. With 2
    // and 4 locked and 3 refused, only 1 and 5 are left to delete.
    m_refuse = "IMG_0003";
    Send("OK");
    EXPECT_EQ(m_deleted.size(), 2u);
    EXPECT_NE(m_deleted[0].find("IMG_0001.q7f"), std::string::npos);
    EXPECT_NE(m_deleted[1].find("IMG_0005.q7f"), std::string::npos);
    const std::string messages = m_probe.GetMessages();
    // With position 0, rfind can only match at the start, which makes this a prefix test.
    EXPECT_EQ(messages.rfind("ON_BEGIN_DELETE,ON_IS_DELETE_ALLOWED", 0), 0u) << messages;
    // "ON_END_DELETE" has 13 characters, so this compares the tail and leaves open which events
    // lie between.
    EXPECT_EQ(messages.substr(messages.size() - 13), "ON_END_DELETE");
    EXPECT_FALSE(Exists(1));
    EXPECT_TRUE(Exists(2));
    // Refused by the dialog: the file and its entry stay.
    EXPECT_TRUE(Exists(3));
    EXPECT_TRUE(Exists(4));
    EXPECT_FALSE(Exists(5));
    EXPECT_EQ(m_pWindow->GetList().GetCount(), 3);
}

// Each image's deletion is answered with a delivery of the lanes, which asks for the next: the
// loop's passes move a deletion on, without a tick of the window waiting for answers.
TEST_F(DeleteAllTest, EachAnswerDeletesTheNextImageWithoutATick)
{
    FWideString folder = Card({});
    Send("DelDir", &folder);
    // Sent without Send, whose loop would tick the window and hide whether the answers alone carry
    // the deletion on.
    EXPECT_FALSE(m_pWindow->UiRelayMessage(FWideString("OK"), nullptr));
    ASSERT_TRUE(m_pWindow->IsDeleting());
    ASSERT_TRUE(WaitUntil([&] { return m_deleted.size() == 5u; }, [] { DeliverWorkLanes(); }))
        << m_deleted.size();
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(Exists(i)) << i;
    // One pass is granted for the window to leave its deleting state and send ON_END_DELETE.
    LoopPass(10, *m_pWindow);
    EXPECT_FALSE(m_pWindow->IsDeleting());
    const std::string messages = m_probe.GetMessages();
    EXPECT_EQ(messages.substr(messages.size() - 13), "ON_END_DELETE");
}

TEST_F(DeleteAllTest, TellsWhenNothingCanBeDeleted)
{
    FWideString folder = Card({1, 2, 3, 4, 5});
    Send("DelDir", &folder);
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR,ON_NOTHING_UNLOCKED");
    m_probe.Clear();
    // Locked images are not even asked about: no ON_IS_DELETE_ALLOWED comes between begin and end.
    Send("OK");
    EXPECT_EQ(m_probe.GetMessages(), "ON_BEGIN_DELETE,ON_END_DELETE");
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(Exists(i));

    m_probe.Clear();
    FWideString empty = folder;
    empty += "empty/";
    std::filesystem::create_directory(m_pFolder->NativePath("empty"));
    Send("DelDir", &empty);
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR,ON_NOTHING_TO_DELETE");
    m_probe.Clear();
    // A folder that does not exist gets the same answer as an empty one.
    FWideString gone = folder;
    gone += "gone/";
    Send("DelDir", &gone);
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR,ON_NOTHING_TO_DELETE");
    m_probe.Clear();
    // "DelDir" without a folder and "Cancel" with nothing under way send no event.
    Send("DelDir");
    Send("Cancel");
    EXPECT_EQ(m_probe.GetMessages(), "");
}

// A card of thousands of images is read and deleted over many ticks, never in the message
// that asked; the dialog hears the outcome only once the whole card is read, and the
// deletion takes exactly the unlocked images it listed, reporting each once.
TEST_F(DeleteAllTest, AFullCardIsReadAndDeletedInSlices)
{
    constexpr int kCount = 3000;
    constexpr int kLockEvery = 100;
    FWideString folder = BigCard(kCount, kLockEvery);
    std::vector<std::string> progress;
    // Takes the place of the fixture's handler, so deletions have to be recorded here too.
    // ON_IS_DELETE_ALLOWED is left as it comes, and no image is refused.
    m_probe.SetOnMessage([&](const FProbeRecord& record) {
        if (record.message == "ON_DELETING_IMAGE")
            m_deleted.push_back(Utf8FromWide(*static_cast<FWideString*>(record.pointer)));
        if (record.message == "ON_DELETE_PROGRESS")
            progress.push_back(Utf8FromWide(*static_cast<FWideString*>(record.pointer)));
    });

    EXPECT_FALSE(m_pWindow->UiRelayMessage(FWideString("DelDir"), &folder));
    ASSERT_TRUE(m_pWindow->IsReading());
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR");
    // Pressed before the card is read, OK has nothing to act on.
    EXPECT_FALSE(m_pWindow->UiRelayMessage(FWideString("OK"), nullptr));
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR");
    int ticks = 0;
    // Until the card is read whole the dialog offers nothing, whatever its list holds so far.
    for (; m_pWindow->IsReading(); ++ticks) {
        EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR");
        LoopPass(10, *m_pWindow);
    }
    EXPECT_GT(ticks, 1);
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR,ON_SOMETHING_TO_DELETE,ON_SOME_FILES_LOCKED");
    // The list counts locked images as well.
    EXPECT_EQ(m_pWindow->GetList().GetCount(), kCount);

    m_probe.Clear();
    EXPECT_FALSE(m_pWindow->UiRelayMessage(FWideString("OK"), nullptr));
    ASSERT_TRUE(m_pWindow->IsDeleting());
    // Another folder offered meanwhile leaves the deletion's list alone.
    FWideString other = folder;
    other += "other/";
    EXPECT_FALSE(m_pWindow->UiRelayMessage(FWideString("DelDir"), &other));
    EXPECT_FALSE(m_pWindow->IsReading());
    // "Nothing" only gets Send's loop going, which runs the deletion to its end and counts the
    // ticks.
    EXPECT_GT(Send("Nothing"), 1);
    // 3000 - 3000 / 100 = 2970.
    constexpr int kUnlocked = kCount - kCount / kLockEvery;
    ASSERT_EQ(int(m_deleted.size()), kUnlocked);
    // A set drops duplicates, so equal sizes mean no URL was reported twice.
    EXPECT_EQ(int(std::set<std::string>(m_deleted.begin(), m_deleted.end()).size()), kUnlocked);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(std::filesystem::exists(m_pFolder->NativePath(BigName(i))), i % kLockEvery == 0) << i;
    EXPECT_EQ(m_pWindow->GetList().GetCount(), kCount / kLockEvery);
    ASSERT_GT(progress.size(), 1u);
    // The total counts only what can be deleted: the last report reads "2970 / 2970".
    EXPECT_EQ(progress.back(), std::to_string(kUnlocked) + " / " + std::to_string(kUnlocked));
    const std::string messages = m_probe.GetMessages();
    EXPECT_EQ(messages.find("ON_READING_CAMERA_DIR"), std::string::npos);
    EXPECT_EQ(messages.substr(messages.size() - 13), "ON_END_DELETE");
}

// Cancel drops a read under way, and stops a deletion: what was deleted was reported, the
// rest stays on the card and in the list.
TEST_F(DeleteAllTest, CancelStopsAReadOrADeletion)
{
    constexpr int kCount = 2000;
    // Only C0000 is locked, which leaves 1999 images to delete.
    FWideString folder = BigCard(kCount, kCount);
    EXPECT_FALSE(m_pWindow->UiRelayMessage(FWideString("DelDir"), &folder));
    ASSERT_TRUE(m_pWindow->IsReading());
    Send("Cancel");
    EXPECT_FALSE(m_pWindow->IsReading());
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR");
    // The images read before the cancel are not kept for deletion, so this OK begins and ends
    // without touching a file.
    Send("OK");
    EXPECT_EQ(m_probe.GetMessages(), "ON_READING_CAMERA_DIR,ON_BEGIN_DELETE,ON_END_DELETE");
    EXPECT_TRUE(m_deleted.empty());

    Send("DelDir", &folder);
    m_probe.Clear();
    EXPECT_FALSE(m_pWindow->UiRelayMessage(FWideString("OK"), nullptr));
    ASSERT_TRUE(m_pWindow->IsDeleting());
    Send("Cancel");
    EXPECT_FALSE(m_pWindow->IsDeleting());
    const std::string messages = m_probe.GetMessages();
    EXPECT_EQ(messages.substr(messages.size() - 13), "ON_END_DELETE");
    // Fewer than the 1999 unlocked images, so Cancel took effect before the deletion was through.
    ASSERT_LT(int(m_deleted.size()), kCount - 1);
    const std::set<std::string> deleted(m_deleted.begin(), m_deleted.end());
    int kept = 0;
    for (int i = 0; i < kCount; ++i) {
        const bool there = std::filesystem::exists(m_pFolder->NativePath(BigName(i)));
        kept += there ? 1 : 0;
        // The size is checked first because size() - 9 is unsigned and would wrap round for a
        // shorter URL.
        const bool reported = std::any_of(deleted.begin(), deleted.end(), [&](const std::string& url) {
            return url.size() >= 9 && url.compare(url.size() - 9, 9, BigName(i)) == 0;
        });
        // Exactly one must hold for each image: it is still there or it was reported. The locked
        // C0000 is there and unreported.
        EXPECT_NE(there, reported) << i;
    }
    EXPECT_EQ(m_pWindow->GetList().GetCount(), kept);
}
