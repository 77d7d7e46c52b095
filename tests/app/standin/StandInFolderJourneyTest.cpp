// A download from the "MyCamera" folder that stands in for a missing camera, through the real
// program and script, into a destination that reaches the folder through a link: refused
// before anything is written or deleted, by the download dialog and by the copy itself. A
// program of its own: the stand-in is chosen once, when the "camera" class is made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FSCCamera.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "FUiIpObjectRequest.h"
#include "FUiProgressWindow.h"
#include "StandInJourney.h"

namespace
{

class StandInFolderJourney : public StandInJourneyTest
{
};

} // namespace

// The stand-in folder reached through a link from the destination: the dialog refuses it, and
// a copy handed to the progress window all the same (as a dropped file is) is refused by the
// copy itself once the user answers Replace, with a notice naming the file.
TEST_F(StandInFolderJourney, TheStandInFolderThroughALinkIsRefused)
{
    WriteStandInCard(m_root, "MyCamera", m_image);
    std::filesystem::create_directory_symlink(m_root.Join("MyCamera/cf/images"), m_root.Join("Pictures"));
    std::filesystem::create_directory(m_root.Join("home"));
    ASSERT_TRUE(m_root.WriteFile("home/other.q7f", m_image));
    // No camera answers and the virtual camera is off: the folder stands in for one.
    VirtualCamSetRoot(m_root.Join("NoVirtualCamera"));
    FWideString rest;
    ASSERT_FALSE(FindStorageClass(FWideString("camera://"), rest)) << "made once, and here with the stand-in";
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
            EXPECT_EQ(JourneyText(app, "DownloadWin.Notice"), kOntoSourceNotice);
            app.RunTicks(20);
            EXPECT_FALSE(progress->IsBatchRunning());

            FUiIpObjectCopyReq copy;
            copy.m_usFileURL = dialog->GetList().m_pHead->m_usURL;
            copy.m_usDstURL = StandInDiskURL(m_root.Join("Pictures/IMG_0001.q7f"));
            copy.m_bDeleteSrc = true;
            ASSERT_TRUE(app.Send("ProgressWin.WinMgr", "StartOfBatch"));
            ASSERT_TRUE(app.Send("ProgressWin.WinMgr", "CopyFile", &copy));
            ASSERT_TRUE(RunUntilInTime(app, [&] { return JourneyShown(app, "OverwriteWin"); }));
            ASSERT_TRUE(app.Click("OverwriteWin.OverWrite"));
            ASSERT_TRUE(RunUntilInTime(app, [&] { return JourneyShown(app, "CopyNoteWin"); }));
            EXPECT_EQ(JourneyText(app, "CopyNoteWin.Line1"),
                      "The image was not copied: its destination is the image itself.");
            EXPECT_EQ(JourneyText(app, "CopyNoteWin.Path"), m_root.Join("Pictures/IMG_0001.q7f"));
            EXPECT_EQ(JourneyText(app, "CopyNoteWin.Line2"),
                      "Nothing was copied or deleted. Choose another folder.");
            EXPECT_FALSE(JourneyShown(app, "ProgressErrWin"));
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
