// Downloads from the cameras that stand in for one, through the real program and script: the
// virtual camera, whose card is a folder of this computer, and the "MyCamera" folder. A
// destination that is the images' own folder, by another name or through a link, is refused
// before anything is written or deleted, and the user is told why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "BrowserFixtures.h"
#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FImageFileList.h"
#include "FImageFileListEntry.h"
#include "FSCCamera.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiDynaString.h"
#include "FUiIpObjectRequest.h"
#include "FUiMainWindow.h"
#include "FUiProgressWindow.h"
#include "FUiTextBox.h"
#include "SimCameraTest.h"
#include "StorageClassRegistry.h"

namespace
{

std::string StandInRaw()
{
    const rawtest::Bytes raw =
        browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
    return std::string(raw.begin(), raw.end());
}

std::string StandInText(FAppHarness& app, const std::string& path)
{
    if (auto* box = dynamic_cast<FUiTextBox*>(app.Object(path)))
        return Utf8FromWide(box->GetText());
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    return "<none>";
}

bool StandInShown(FAppHarness& app, const std::string& window)
{
    FGenericUiWindow* shown = app.Window(window);
    return shown && shown->IsVisible();
}

FWideString StandInDiskURL(const std::string& native)
{
    FWideString url;
    NativePathToURL(WideFromUtf8(native), url);
    return url;
}

// A card of 1,000,000 KiB, 400,000 free, and the one image; the camera's device files are
// files of the folder, as on the virtual camera.
void WriteStandInCard(const FScopedTempFolder& root, const std::string& top, const std::string& image)
{
    for (const std::string& folder : {top, top + "/dev", top + "/cf", top + "/cf/images"})
        std::filesystem::create_directories(root.Join(folder));
    const SimCamera::Bytes card = SimCameraRig::Words({1000000, 400000});
    ASSERT_TRUE(root.WriteFile(top + "/dev/CF", std::string(card.begin(), card.end())));
    ASSERT_TRUE(root.WriteFile(top + "/cf/images/IMG_0001.q7f", image));
}

// As the user does: Download from Camera in the browser, the card scanned, "Delete from
// camera", Download. The dialog looks at the destination on a worker and answers later.
void DownloadWithDelete(FAppHarness& app, const std::string& destination = std::string())
{
    auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
    auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
    auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
    ASSERT_TRUE(camera && dialog && browser);
    ASSERT_TRUE(RunUntilInTime(app, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }));
    ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == 1; }));
    ASSERT_TRUE(app.Send("MainWin.WinMgr", "Download"));
    ASSERT_TRUE(StandInShown(app, "DownloadWin"));
    ASSERT_TRUE(RunUntilInTime(app, [&] { return !dialog->IsScanning(); }));
    ASSERT_EQ(dialog->GetList().GetCount(), 1);
    if (!destination.empty()) {
        FWideString native = WideFromUtf8(destination);
        ASSERT_TRUE(app.Send("DownloadWin.DstDir", "SetText", &native));
    }
    ASSERT_TRUE(app.Click("DownloadWin.Delete"));
    ASSERT_TRUE(app.Click("DownloadWin.OK"));
    ASSERT_TRUE(RunUntilInTime(app, [&] { return !dialog->IsLooking(); }));
}

const char kOntoSourceNotice[] = "The images are already in this folder. Choose another destination folder.";

class CameraStandInJourney : public ::testing::Test
{
protected:
    void TearDown() override { VirtualCamSetRoot(""); }

    FScopedTempFolder m_root;
    std::string m_image = StandInRaw();
};

} // namespace

// The virtual camera's card is the folder the browser shows: the dialog proposes that folder,
// and a download into it with "Delete from camera" would replace each image by itself and
// then delete it.
TEST_F(CameraStandInJourney, TheVirtualCamerasOwnFolderIsRefused)
{
    WriteStandInCard(m_root, "VirtualCamera", m_image);
    ASSERT_TRUE(m_root.WriteFile("VirtualCamera/Connected", ""));
    VirtualCamSetRoot(m_root.Join("VirtualCamera"));
    RegisterProcessCameraClass();
    const std::string images = m_root.Join("VirtualCamera/cf/images");
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_NE(progress, nullptr);
            DownloadWithDelete(app);
            FWideString proposed;
            ASSERT_TRUE(app.Send("DownloadWin.DstDir", "GetText", &proposed));
            EXPECT_EQ(Utf8FromWide(proposed), images) << "the browser's folder is proposed";
            EXPECT_EQ(StandInText(app, "DownloadWin.Notice"), kOntoSourceNotice);
            EXPECT_TRUE(StandInShown(app, "DownloadWin"));
            app.RunTicks(20);
            EXPECT_FALSE(progress->IsBatchRunning());
            EXPECT_FALSE(StandInShown(app, "OverwriteWin") || StandInShown(app, "MultiOverwriteWin"));
            app.Send("MainWin", "Close");
        },
        images);
    EXPECT_EQ(status, 0);
    std::string left;
    EXPECT_TRUE(m_root.ReadFile("VirtualCamera/cf/images/IMG_0001.q7f", left));
    EXPECT_TRUE(left == m_image) << "the image is gone or changed";
}

// The stand-in folder reached through a link from the destination: the dialog refuses it, and
// a copy handed to the progress window all the same (as a dropped file is) is refused by the
// copy itself once the user answers Replace, with a notice naming the file.
TEST_F(CameraStandInJourney, TheStandInFolderThroughALinkIsRefused)
{
    WriteStandInCard(m_root, "MyCamera", m_image);
    std::filesystem::create_directory_symlink(m_root.Join("MyCamera/cf/images"), m_root.Join("Pictures"));
    std::filesystem::create_directory(m_root.Join("home"));
    ASSERT_TRUE(m_root.WriteFile("home/other.q7f", m_image));
    // No camera answers and the virtual camera is off: the folder stands in for one.
    VirtualCamSetRoot(m_root.Join("NoVirtualCamera"));
    FWideString rest;
    if (FindStorageClass(FWideString("camera://"), rest))
        GTEST_SKIP() << "the camera class of this process was made without the stand-in folder";
    // "disk" first, as the program does, so that native paths stay disk paths.
    if (!FindStorageClass(FWideString("disk://"), rest))
        RegisterDiskStorageClass();
    RegisterStorageClass(u"camera",
                         new FSCCamera(u"camera", ("StandInMutex-" + std::to_string(getpid())).c_str(),
                                       m_root.Join("MyCamera")));
    FAppHarness harness;
    const int status = harness.Start(
        [&](FAppHarness& app) {
            auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
            auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
            ASSERT_TRUE(dialog && progress);
            DownloadWithDelete(app, m_root.Join("Pictures"));
            EXPECT_EQ(StandInText(app, "DownloadWin.Notice"), kOntoSourceNotice);
            app.RunTicks(20);
            EXPECT_FALSE(progress->IsBatchRunning());

            FUiIpObjectCopyReq copy;
            copy.m_usFileURL = dialog->GetList().m_pHead->m_usURL;
            copy.m_usDstURL = StandInDiskURL(m_root.Join("Pictures/IMG_0001.q7f"));
            copy.m_bDeleteSrc = true;
            ASSERT_TRUE(app.Send("ProgressWin.WinMgr", "StartOfBatch"));
            ASSERT_TRUE(app.Send("ProgressWin.WinMgr", "CopyFile", &copy));
            ASSERT_TRUE(RunUntilInTime(app, [&] { return StandInShown(app, "OverwriteWin"); }));
            ASSERT_TRUE(app.Click("OverwriteWin.OverWrite"));
            ASSERT_TRUE(RunUntilInTime(app, [&] { return StandInShown(app, "CopyNoteWin"); }));
            EXPECT_EQ(StandInText(app, "CopyNoteWin.Line1"),
                      "The image was not copied: its destination is the image itself.");
            EXPECT_EQ(StandInText(app, "CopyNoteWin.Path"), m_root.Join("Pictures/IMG_0001.q7f"));
            EXPECT_EQ(StandInText(app, "CopyNoteWin.Line2"),
                      "Nothing was copied or deleted. Choose another folder.");
            EXPECT_FALSE(StandInShown(app, "ProgressErrWin"));
            ASSERT_TRUE(RunUntilInTime(app, [&] { return !progress->IsBatchRunning(); }));
            app.Send("MainWin", "Close");
        },
        m_root.Join("home"));
    EXPECT_EQ(status, 0);
    std::string left;
    EXPECT_TRUE(m_root.ReadFile("MyCamera/cf/images/IMG_0001.q7f", left));
    EXPECT_TRUE(left == m_image) << "the image is gone or changed";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.Join("MyCamera/cf/images")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"IMG_0001.q7f"}) << "nothing is written beside it";
}
