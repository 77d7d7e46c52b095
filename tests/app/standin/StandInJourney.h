#pragma once

// What the stand-in cameras' journeys share: a card that is a folder of this computer, the
// user's download with "Delete from camera", and the texts and windows they look at.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BrowserFixtures.h"
#include "CamFileApi.h"
#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FImageFileList.h"
#include "FScopedTempFolder.h"
#include "FUiButton.h"
#include "FUiCameraObject.h"
#include "FUiCopyCameraWindow.h"
#include "FUiDynaString.h"
#include "FUiMainWindow.h"
#include "FUiTextBox.h"
#include "SimCameraTest.h"
#include "SimCardJourney.h"
#include "StorageClassRegistry.h"

inline std::string StandInRaw()
{
    const rawtest::Bytes raw =
        browsertest::MakeRaw(browsertest::RawOptions{.previewCols = 16, .previewRows = 12});
    return std::string(raw.begin(), raw.end());
}

inline FWideString StandInDiskURL(const std::string& native)
{
    FWideString url;
    NativePathToURL(WideFromUtf8(native), url);
    return url;
}

// A card of 1,000,000 KiB, 400,000 free, and the one image; the camera's device files are
// files of the folder, as on the virtual camera.
inline void WriteStandInCard(const FScopedTempFolder& root, const std::string& top, const std::string& image)
{
    for (const std::string& folder : {top, top + "/dev", top + "/cf", top + "/cf/images"})
        std::filesystem::create_directories(root.Join(folder));
    const SimCamera::Bytes card = SimCameraRig::Words({1000000, 400000});
    ASSERT_TRUE(root.WriteFile(top + "/dev/CF", std::string(card.begin(), card.end())));
    ASSERT_TRUE(root.WriteFile(top + "/cf/images/IMG_0001.q7f", image));
}

// The card's images 2 to `images`, named as a camera names them, as hard links of its first: a
// card of thousands is cheap to make.
inline void LinkStandInImages(const FScopedTempFolder& root, const std::string& top, int images)
{
    const std::string folder = root.Join(top + "/cf/images");
    for (int i = 2; i <= images; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/IMG_%04d.q7f", i);
        ASSERT_EQ(::link((folder + "/IMG_0001.q7f").c_str(), (folder + name).c_str()), 0) << name;
    }
}

// The virtual camera plugged in with a card of `images` copies of the one image, as a tester
// makes it.
inline void PlugVirtualCard(const FScopedTempFolder& root, const std::string& image, int images)
{
    WriteStandInCard(root, "VirtualCamera", image);
    ASSERT_TRUE(root.WriteFile("VirtualCamera/Connected", ""));
    ASSERT_NO_FATAL_FAILURE(LinkStandInImages(root, "VirtualCamera", images));
    VirtualCamSetRoot(root.Join("VirtualCamera"));
    RegisterProcessCameraClass();
}

// As the user does: F4 once the camera is there and its images were counted.
inline void ShowTheVirtualCard(FAppHarness& app)
{
    auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
    auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
    ASSERT_TRUE(camera && browser);
    ASSERT_TRUE(RunUntilInTime(app, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }));
    ASSERT_TRUE(RunUntilInTime(app, [&] {
        auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin.Camera"));
        return button && button->GetState() != FUiButton::kDisabled;
    }));
    ASSERT_TRUE(app.Key("MainWin", EOsKey::kFunction, 4));
    ASSERT_TRUE(browser->IsCameraMode());
}

inline int RegularFilesIn(const std::string& folder)
{
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder))
        files += file.is_regular_file() ? 1 : 0;
    return files;
}

// As the user does: Download from Camera in the browser, the card scanned, "Delete from
// camera" when asked, Download. The dialog looks at the destination on a worker and answers
// later.
inline void DownloadFromCard(FAppHarness& app, const std::string& destination, int images, bool deleteSources)
{
    auto* camera = dynamic_cast<FUiCameraObject*>(app.Object("Camera"));
    auto* dialog = dynamic_cast<FUiCopyCameraWindow*>(app.Object("DownloadWin.WinMgr"));
    auto* browser = dynamic_cast<FUiMainWindow*>(app.Object("MainWin.WinMgr"));
    ASSERT_TRUE(camera && dialog && browser);
    ASSERT_TRUE(RunUntilInTime(app, [&] { return camera->IsConnected() && camera->GetCardUsed() > 0; }));
    ASSERT_TRUE(RunUntilInTime(app, [&] { return browser->GetList().GetCount() == images; }));
    // Download as the side bar offers it, once the card's images are counted.
    ASSERT_TRUE(RunUntilInTime(app, [&] {
        auto* button = dynamic_cast<FUiButton*>(app.Object("MainWin.Download"));
        return button && button->GetState() != FUiButton::kDisabled;
    }));
    ASSERT_TRUE(app.Click("MainWin.Download"));
    ASSERT_TRUE(DownloadDialogReady(app));
    ASSERT_EQ(dialog->GetList().GetCount(), images);
    if (!destination.empty()) {
        FWideString native = WideFromUtf8(destination);
        ASSERT_TRUE(app.Send("DownloadWin.DstDir", "SetText", &native));
    }
    ASSERT_TRUE(app.Click(deleteSources ? "DownloadWin.Delete" : "DownloadWin.Keep"));
    ASSERT_TRUE(app.Click("DownloadWin.OK"));
    ASSERT_TRUE(RunUntilInTime(app, [&] { return !dialog->IsLooking(); }));
}

inline void DownloadWithDelete(FAppHarness& app, const std::string& destination = std::string(),
                               int images = 1)
{
    DownloadFromCard(app, destination, images, true);
}

inline constexpr char kOntoSourceNotice[] =
    "The images are already in this folder. Choose another destination folder.";

// A folder of its own for the card, and the virtual camera's root put back afterwards.
class StandInJourneyTest : public ::testing::Test
{
protected:
    void TearDown() override { VirtualCamSetRoot(""); }

    FScopedTempFolder m_root;
    std::string m_image = StandInRaw();
};
