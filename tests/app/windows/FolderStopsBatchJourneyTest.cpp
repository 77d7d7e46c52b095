// A batch whose folder can take no more stops there and says why, through the real program:
// a save of a few hundred raws into a small disk that fills while it runs, a download into
// one, and a save whose folder is removed under it. The ending heads with the reason, counts
// what was written and names every image that was not; nothing half written is left.

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BatchEnding.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FPrivateMounts.h"
#include "FScopedTempFolder.h"
#include "FTempDiskFolder.h"
#include "FUiIpObjectRequest.h"
#include "FUiThumbnails.h"
#include "SampleJourney.h"
#include "StorageClassRegistry.h"

namespace
{

constexpr int kStopImages = 300;
// The small disk: room for the first images, then filled by another program.
constexpr uint64_t kStopDiskBytes = 8u << 20;
constexpr char kFolderNotTried[] = "not tried: the folder could take no more";

// Another program takes all of the disk's room but `keep` bytes.
bool FillDisk(const std::string& folder, uint64_t keep)
{
    struct statvfs sv;
    if (statvfs(folder.c_str(), &sv) != 0)
        return false;
    const uint64_t room = uint64_t(sv.f_bavail) * sv.f_frsize;
    std::ofstream filler(folder + "/another program's file", std::ios::binary);
    const std::string block(65536, 'f');
    for (uint64_t left = room > keep ? room - keep : 0; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        filler.write(block.data(), std::streamsize(n));
        left -= n;
    }
    return bool(filler);
}

// The files of the folder by name, and whether any is a temporary file.
std::vector<std::string> FilesEnding(const std::string& folder, const std::string& suffix, bool& temporaries)
{
    std::vector<std::string> names;
    temporaries = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        temporaries = temporaries || name.rfind(".rb", 0) == 0;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    return names;
}

bool WholeJpeg(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.size() > 4 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8 &&
           uint8_t(bytes[bytes.size() - 2]) == 0xFF && uint8_t(bytes.back()) == 0xD9;
}

// As the user does: once every image is shown, all selected and saved into `folder`.
void SaveAllInto(FAppHarness& app, int images, int shownWithinMs, const std::string& folder)
{
    auto* thumbs = dynamic_cast<FUiThumbnails*>(app.Object("MainWin.Thumbs"));
    ASSERT_TRUE(thumbs);
    ASSERT_TRUE(app.WaitFor([&] { return thumbs->GetCellCount() == images && journey::SaveOffered(app); },
                            shownWithinMs));
    ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'A', true));
    ASSERT_TRUE(app.Key("MainWin", EOsKey::kLetter, 'S', true));
    FWideString native = WideFromUtf8(folder);
    ASSERT_TRUE(app.Send("SaveImagesWin.DstDir", "SetText", &native));
    ASSERT_TRUE(app.Click("SaveImagesWin.OK"));
}

// In the parent: runs the test again with a small disk of its own, and passes on its verdict.
void RunOnSmallDisk()
{
    FScopedTempFolder disk;
    std::string output;
    const int status = RunTestOnSmallDisk(disk.GetPath(), kStopDiskBytes, output);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoPrivateMounts)
        GTEST_SKIP() << "no private mounts for tests here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
}

} // namespace

TEST(FolderStopsBatchJourney, ASaveIntoADiskThatFillsStopsThereAndSaysSo)
{
    const std::string small = SmallDiskOfThisRun();
    if (small.empty()) {
        RunOnSmallDisk();
        return;
    }
    FTempDiskFolder raws;
    ASSERT_TRUE(journey::WriteSmallRaws(raws, kStopImages, 500));
    BatchEnding end;
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            ASSERT_NO_FATAL_FAILURE(SaveAllInto(app, kStopImages, 60000, small));
            // Once a few images are in, another program fills the disk.
            bool temporaries = false;
            ASSERT_TRUE(
                app.WaitFor([&] { return FilesEnding(small, ".jpg", temporaries).size() >= 3; }, 120000));
            ASSERT_TRUE(FillDisk(small, 4096));
            end = WaitForBatchEnding(app);
            app.Send("ProgressErrWin", "Hide");
            app.Send("MainWin", "Close");
        },
        raws.GetPath());
    ASSERT_TRUE(harness.BodyRan());
    bool temporaries = false;
    const std::vector<std::string> written = FilesEnding(small, ".jpg", temporaries);
    EXPECT_FALSE(temporaries) << "a temporary file was left on the disk";
    for (const std::string& name : written)
        EXPECT_TRUE(WholeJpeg(small + "/" + name)) << name;
    EXPECT_EQ(end.folder, small);
    ExpectStopped(end, "There is not enough free space in the folder.", "not enough free space in the folder",
                  kFolderNotTried, written.size(), kStopImages);
}

TEST(FolderStopsBatchJourney, ADownloadIntoADiskThatFillsStopsThereAndSaysSo)
{
    const std::string small = SmallDiskOfThisRun();
    if (small.empty()) {
        RunOnSmallDisk();
        return;
    }
    FTempDiskFolder card;
    ASSERT_TRUE(journey::WriteSmallRaws(card, kStopImages, 600));
    BatchEnding end;
    FAppHarness harness;
    harness.Start([&](FAppHarness& app) {
        // The requests the download dialog hands over, with its words for the ending.
        FUiObject* dialog = app.Object("DownloadWin.WinMgr");
        ASSERT_NE(dialog, nullptr);
        dialog->FindEvent(FWideString("ON_START_DOWNLOAD_BATCH"))->Fire(nullptr);
        for (int i = 1; i <= kStopImages; ++i) {
            const std::string name = "IMG_" + std::to_string(i) + ".q7f";
            FUiIpObjectCopyReq copy;
            copy.m_usFileURL = card.GetUrl(name);
            ASSERT_TRUE(NativePathToURL(WideFromUtf8(small + "/" + name), copy.m_usDstURL));
            ASSERT_TRUE(app.Send("ProgressWin.WinMgr", "CopyFile", &copy));
        }
        bool temporaries = false;
        ASSERT_TRUE(app.WaitFor([&] { return FilesEnding(small, ".q7f", temporaries).size() >= 3; }, 120000));
        ASSERT_TRUE(FillDisk(small, 4096));
        end = WaitForBatchEnding(app);
        app.Send("ProgressErrWin", "Hide");
        app.Send("MainWin", "Close");
    });
    ASSERT_TRUE(harness.BodyRan());
    bool temporaries = false;
    const std::vector<std::string> copied = FilesEnding(small, ".q7f", temporaries);
    EXPECT_FALSE(temporaries) << "a temporary file was left on the disk";
    for (const std::string& name : copied) {
        std::string original, copy;
        ASSERT_TRUE(card.ReadFile(name, original));
        std::ifstream in(small + "/" + name, std::ios::binary);
        copy.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        EXPECT_TRUE(copy == original) << name << " is not whole";
    }
    ExpectStopped(end, "There is not enough free space in the folder.", "not enough free space in the folder",
                  kFolderNotTried, copied.size(), kStopImages);
}

// The folder removed once a few images were saved: the batch stops at the next image, makes
// no folder again, and says the folder is gone.
TEST(FolderStopsBatchJourney, ASaveWhoseFolderIsRemovedStopsThereAndSaysSo)
{
    constexpr int kImages = 40;
    FTempDiskFolder raws, parent;
    ASSERT_TRUE(journey::WriteSmallRaws(raws, kImages, 700));
    ASSERT_TRUE(parent.MakeFolder("out"));
    const std::string out = parent.GetPath() + "/out";
    BatchEnding end;
    FAppHarness harness;
    harness.Start(
        [&](FAppHarness& app) {
            ASSERT_NO_FATAL_FAILURE(SaveAllInto(app, kImages, 30000, out));
            bool temporaries = false;
            ASSERT_TRUE(
                app.WaitFor([&] { return FilesEnding(out, ".jpg", temporaries).size() >= 2; }, 60000));
            std::filesystem::remove_all(out);
            end = WaitForBatchEnding(app);
            app.Send("ProgressErrWin", "Hide");
            app.Send("MainWin", "Close");
        },
        raws.GetPath());
    ASSERT_TRUE(harness.BodyRan());
    EXPECT_FALSE(std::filesystem::exists(out)) << "the folder was made again";
    // The images saved before the removal went with the folder; the ending still counts them.
    const int written = std::atoi(end.count.c_str());
    EXPECT_GE(written, 2);
    ExpectStopped(end, "The folder no longer exists.", "the folder was moved or removed", kFolderNotTried,
                  size_t(written), kImages);
}
