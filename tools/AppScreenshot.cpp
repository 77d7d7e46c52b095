// Starts Rawbench itself, with its real script, on the display and saves
// every visible window as a PNG, the main window once more with its File menu
// pulled down, and each message box the program may show, so that a person can
// look at what a user sees.
//
//   rb_app_screenshot <out folder> [English|French|German|Japanese]
#include <png.h>

#include <SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FIOsUiApp.h"
#include "FIUiPixmap.h"
#include "FImageFileListEntry.h"
#include "FOsBackend.h"
#include "FOsMenuBar.h"
#include "FPropList.h"
#include "FScopedTempFolder.h"
#include "FSdlMessageBox.h"
#include "FSdlUiWindow.h"
#include "FUiFont.h"
#include "FUiImageView.h"
#include "FUiMainWindow.h"
#include "FUiMultiLangString.h"
#include "FUiPullDownList.h"
#include "FUiReviewWindow.h"
#include "FUiSaveImageCmd.h"
#include "RawbenchStart.h"
#include "ScreenshotSupport.h"
#include "StorageClassRegistry.h"

namespace
{

void Pump()
{
    for (int i = 0; i < 15; ++i)
        SdlPumpEvents(10);
}

bool Save(FGenericUiWindow* window, const std::string& path)
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!ReadSdlWindowPixels(window->GetOsWindow(), width, height, pixels) ||
        !WriteScreenshotPng(path, width, height, pixels)) {
        std::fprintf(stderr, "rb_app_screenshot: could not save %s\n", path.c_str());
        return false;
    }
    std::printf("%s: %d x %d\n", path.c_str(), width, height);
    return true;
}

// Two pictures of the same size and pixels.
bool SamePixels(FIUiPixmap* a, FIUiPixmap* b)
{
    if (!a || !b || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight())
        return false;
    for (int y = 0; y < a->GetHeight(); ++y)
        for (int x = 0; x < a->GetWidth(); ++x) {
            FUiColor p, q;
            a->GetPixel(x, y, p);
            b->GetPixel(x, y, q);
            if (p.red != q.red || p.green != q.green || p.blue != q.blue || p.alpha != q.alpha)
                return false;
        }
    return true;
}

// Every character of the File menu's title draws as a glyph of its own, not as
// the box a font shows for a character it lacks (a private-use character's).
bool TitleHasRealGlyphs(FGenericUiApp* app)
{
    FIUiMultiLangString* title = app->GetDisplayString(FWideString("MnuFile"));
    FIUiFont* font = app->GetAppFont(FWideString("Body"));
    const FWideString* text = title ? title->GetText() : nullptr;
    if (!text || !font)
        return false;
    FIUiPixmap* missing = font->RenderText(nullptr, FWideString(u"\uE000"), false);
    bool real = true;
    for (int i = 0; i < text->GetLength() && real; ++i) {
        const char16_t one[2] = {text->GetBuffer()[i], 0};
        FIUiPixmap* glyph = font->RenderText(nullptr, FWideString(one), false);
        real = glyph && !SamePixels(glyph, missing);
        if (!real)
            std::fprintf(stderr, "rb_app_screenshot: '%s' draws as a box\n",
                         Utf8FromWide(FWideString(one)).c_str());
        ReleaseUiPixmap(glyph);
    }
    ReleaseUiPixmap(missing);
    return real;
}

// Shows the review window and the palette on a raw file and waits until its processed
// image is on screen; false when that does not happen.
bool OpenReview(FGenericUiApp* app, const std::string& rawPath)
{
    auto* manager = dynamic_cast<FUiReviewWindow*>(app->GetUiRelay(FWideString("ReviewWin.WinMgr")));
    auto* view = dynamic_cast<FUiImageView*>(app->GetUiRelay(FWideString("ReviewWin.View")));
    FIUiRelay* review = app->GetUiRelay(FWideString("ReviewWin"));
    FIUiRelay* palette = app->GetUiRelay(FWideString("PaletteWin"));
    if (!manager || !view || !review || !palette)
        return false;
    review->UiRelayMessage(FWideString("Show"), nullptr);
    palette->UiRelayMessage(FWideString("Show"), nullptr);
    FWideString url;
    NativePathToURL(WideFromUtf8(rawPath), url);
    FImageFileListEntry entry;
    entry.SetURL(url);
    manager->UiRelayMessage(FWideString("ImageFileListEntry"), &entry);
    for (int i = 0; i < 3000; ++i) {
        if (manager->GetEntry() && manager->IsIdle() && view->GetImage())
            return true;
        SdlPumpEvents(10);
    }
    return false;
}

// The review window while its picture is developed, the busy sign turning in its own place
// after the status line's text.
bool ShootBusy(FGenericUiApp* app, const std::string& out)
{
    auto* window = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("ReviewWin")));
    FIUiRelay* busy = app->GetUiRelay(FWideString("ReviewWin.Busy"));
    if (!window || !busy)
        return false;
    busy->UiRelayMessage(FWideString("Show"), nullptr);
    busy->UiRelayMessage(FWideString("Play"), nullptr);
    Pump();
    const bool saved = Save(window, out + "/ReviewWin_busy.png");
    busy->UiRelayMessage(FWideString("Stop"), nullptr);
    busy->UiRelayMessage(FWideString("Hide"), nullptr);
    return saved;
}

// The bar's titles are found by the pull-downs they open, walking the bar from the left;
// answers whether the nth title's menu is the one open.
bool PullDownTitle(FSdlWindowProbe& probe, int nth)
{
    int opened = 0, lastLeft = -1;
    for (int x = 2; x < 800 && opened < nth; x += 3) {
        probe.menuBar->Close();
        if (!probe.menuBar->MouseDown(x, probe.menuBarHeight / 2) || !probe.menuBar->IsOpen())
            continue;
        const int left = probe.menuBar->GetPullDownRect().left;
        if (left != lastLeft) {
            ++opened;
            lastLeft = left;
        }
    }
    return opened == nth;
}

// The review window's Help menu pulled down, the guide's key beside its item.
bool ShootHelpMenu(FGenericUiApp* app, const std::string& out)
{
    auto* review = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("ReviewWin")));
    FSdlWindowProbe probe;
    if (!review || !GetSdlWindowProbe(review->GetOsWindow(), probe))
        return false;
    // The fourth title of the bar.
    const bool opened = PullDownTitle(probe, 4);
    probe.menuBar->MarkChanged();
    review->UiRelayMessage(FWideString("Enable Window Display & Redraw All."), nullptr);
    Pump();
    const bool saved = opened && Save(review, out + "/ReviewWin_help_menu.png");
    probe.menuBar->Close();
    probe.menuBar->MarkChanged();
    review->UiRelayMessage(FWideString("Enable Window Display & Redraw All."), nullptr);
    Pump();
    return saved;
}

// A damaged file reviewed: its notice, and the review, palette and information windows under it.
bool ShootDamaged(FGenericUiApp* app, const std::string& path, const std::string& out)
{
    auto* manager = dynamic_cast<FUiReviewWindow*>(app->GetUiRelay(FWideString("ReviewWin.WinMgr")));
    auto* notice = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("ReviewErrWin")));
    if (!manager || !notice)
        return false;
    FWideString url;
    NativePathToURL(WideFromUtf8(path), url);
    FImageFileListEntry entry;
    entry.SetURL(url);
    manager->UiRelayMessage(FWideString("ImageFileListEntry"), &entry);
    for (int i = 0; i < 3000 && !notice->IsVisible(); ++i)
        SdlPumpEvents(10);
    Pump();
    if (!notice->IsVisible())
        return false;
    bool saved = true;
    for (const char* name : {"ReviewErrWin", "ReviewWin", "PaletteWin", "InformationWin"}) {
        auto* window = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString(name)));
        if (window && window->IsVisible())
            saved = Save(window, out + "/" + name + "_damaged.png") && saved;
    }
    notice->UiRelayMessage(FWideString("Hide"), nullptr);
    Pump();
    return saved;
}

// The review window with the loupe held down in the middle of its picture, as a user sees
// it while the button is pressed; false when no loupe came.
bool ShootLoupe(FGenericUiApp* app, const std::string& out)
{
    auto* manager = dynamic_cast<FUiReviewWindow*>(app->GetUiRelay(FWideString("ReviewWin.WinMgr")));
    auto* view = dynamic_cast<FUiImageView*>(app->GetUiRelay(FWideString("ReviewWin.View")));
    auto* window = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("ReviewWin")));
    if (!manager || !view || !window)
        return false;
    manager->UiRelayMessage(FWideString("ToggleLoupe"), nullptr);
    const FRect image = view->GetImageRect();
    const int x = (image.left + image.right) / 2, y = (image.top + image.bottom) / 2;
    view->MouseDown(x, y, false, false);
    for (int i = 0; i < 3000 && !(view->IsLoupeDrawn() && manager->IsIdle()); ++i)
        SdlPumpEvents(10);
    Pump();
    const bool saved = view->IsLoupeDrawn() && Save(window, out + "/ReviewWin_loupe.png");
    view->MouseUp(x, y, false, false);
    manager->UiRelayMessage(FWideString("ToggleLoupe"), nullptr);
    Pump();
    return saved;
}

// A raw image as the list would describe it, for the dialogs to show.
void FillSample(FImageFileListEntry& e, int index)
{
    char name[64];
    std::snprintf(name, sizeof(name), "IMG_%04d.q7f", index);
    e.m_usFileName = FWideString(name);
    e.m_usURL = FWideString("camera://sim0/cf/images/");
    e.m_usURL += e.m_usFileName;
    e.m_bRaw = true;
    e.m_bCamera = true;
    e.m_nCols = 2268;
    e.m_nRows = 1512;
    e.m_nFileSize = 10485760;
    e.m_nThumbReqWidth = e.m_nThumbReqHeight = 160;
    e.m_usDate = FWideString("2026-12-11");
    e.m_usTime = FWideString("09:41:00");
    e.m_usProgramMode = FWideString("A");
    e.m_usExposureComp = FWideString("+0.3");
    e.m_usBracket = FWideString(" ");
    e.m_usIso = FWideString("200");
    e.m_usWhiteBalance = FWideString("Daylight");
    e.m_usOrigWhiteBalance = FWideString("Auto");
    e.m_usFlash = FWideString("OFF");
    e.m_usShutter = FWideString("1/125");
    e.m_usAperture = FWideString("5.6");
    e.m_usAEMode = FWideString("8");
    e.m_usAFMode = FWideString("AF-S");
    e.m_usFocalLength = FWideString("35mm");
    e.m_usResolution = FWideString("HI");
    e.m_usDriveMode = FWideString("SINGLE");
    e.m_usCameraName = FWideString("Q7");
    e.m_usCameraSerial = FWideString("000421");
    e.m_usFirmware = FWideString("1.02");
    e.m_usUniqueID = FWideString("5F3A-0001");
    e.m_Settings.Exposure = 0.5;
}

// The dialogs that start hidden, shown with sample content: the splash as the
// about box, the information window, the download dialog, the single save
// dialog, the batch save dialog, the folder chooser, the progress window and the notice and
// overwrite windows.
bool ShootDialogs(FGenericUiApp* app, const std::string& out)
{
    bool saved = true;
    auto shoot = [&](const char* window, const char* file) {
        auto* w = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString(window)));
        if (!w)
            return false;
        w->UiRelayMessage(FWideString("Show"), nullptr);
        w->UiRelayMessage(FWideString("Enable Window Display & Redraw All."), nullptr);
        Pump();
        const bool ok = Save(w, out + "/" + file);
        w->UiRelayMessage(FWideString("Hide"), nullptr);
        return ok;
    };
    // Sends each object the message with its text.
    auto put = [&](const char* message, std::initializer_list<std::pair<const char*, const char*>> texts) {
        for (const auto& [path, value] : texts) {
            if (FIUiRelay* object = app->GetUiRelay(FWideString(path))) {
                FWideString text(value);
                object->UiRelayMessage(FWideString(message), &text);
            }
        }
    };
    if (FIUiRelay* splash = app->GetUiRelay(FWideString("SplashWin.WinMgr")))
        splash->UiRelayMessage(FWideString("ShowSplash"), nullptr);
    saved = shoot("SplashWin", "SplashWin_about.png") && saved;

    FImageFileListEntry samples[3];
    for (int i = 0; i < 3; ++i) {
        FillSample(samples[i], i + 1);
        samples[i].m_pNext = i < 2 ? &samples[i + 1] : nullptr;
        samples[i].m_pPrev = i > 0 ? &samples[i - 1] : nullptr;
    }
    samples[1].m_bMarked = true;
    // The information window shows its state icons for the first.
    samples[0].m_bLocked = true;
    samples[0].m_bTransferred = true;
    if (FIUiRelay* info = app->GetUiRelay(FWideString("InformationWin.WinMgr")))
        info->UiRelayMessage(FWideString("ShowImageInfo"), &samples[0]);
    saved = shoot("InformationWin", "InformationWin.png") && saved;
    // A JPEG this program made and that was edited since: how, in the columns.
    {
        FImageFileListEntry jpeg;
        FillSample(jpeg, 4);
        jpeg.m_usFileName = FWideString("IMG_0004.jpg");
        jpeg.m_usURL = FWideString("camera://sim0/cf/images/IMG_0004.jpg");
        jpeg.m_bRaw = false;
        jpeg.m_bJpeg = true;
        jpeg.m_usDigitizedDate = FWideString("2026-12-12");
        jpeg.m_usDigitizedTime = FWideString("18:20:05");
        jpeg.m_usSettingMode = FWideString("Custom");
        jpeg.m_usExifDate = FWideString("2026-12-13");
        jpeg.m_usExifTime = FWideString("08:02:40");
        jpeg.m_usQuality = FWideString("24");
        jpeg.m_nColorSpace = 2;
        if (FIUiRelay* info = app->GetUiRelay(FWideString("InformationWin.WinMgr")))
            info->UiRelayMessage(FWideString("ShowImageInfo"), &jpeg);
        saved = shoot("InformationWin", "InformationWin_converted.png") && saved;
    }
    // An image that could not be shown, with the reason above its details.
    samples[2].m_usUnreadable = FWideString("InfoUnreadableFile");
    if (FIUiRelay* info = app->GetUiRelay(FWideString("InformationWin.WinMgr")))
        info->UiRelayMessage(FWideString("ShowImageInfo"), &samples[2]);
    saved = shoot("InformationWin", "InformationWin_unreadable.png") && saved;
    if (FIUiRelay* info = app->GetUiRelay(FWideString("InformationWin.WinMgr"))) {
        info->UiRelayMessage(FWideString("ObeyMultiImagesMsgs"), nullptr);
        info->UiRelayMessage(FWideString("MultipleImages"), nullptr);
    }
    saved = shoot("InformationWin", "InformationWin_several.png") && saved;
    if (FIUiRelay* download = app->GetUiRelay(FWideString("DownloadWin.WinMgr")))
        download->UiRelayMessage(FWideString("ImageFileList"), &samples[0]);
    saved = shoot("DownloadWin", "DownloadWin.png") && saved;
    saved = shoot("AutoLaunchWin", "AutoLaunchWin.png") && saved;
    if (FIUiRelay* batch = app->GetUiRelay(FWideString("SaveImagesWin.WinMgr")))
        batch->UiRelayMessage(FWideString("ImageFileList"), &samples[0]);
    saved = shoot("SaveImagesWin", "SaveImagesWin.png") && saved;
    // The batch dialog while it counts thousands of images, as the first ticks show it.
    put("SetText", {{"SaveImagesWin.CountAll", " "},
                    {"SaveImagesWin.CountMarked", " "},
                    {"SaveImagesWin.CountSelected", " "}});
    put("SetDisplayString", {{"SaveImagesWin.ResInfo", "SbCounting"}});
    saved = shoot("SaveImagesWin", "SaveImagesWin_counting.png") && saved;
    if (FIUiRelay* batch = app->GetUiRelay(FWideString("SaveImagesWin.WinMgr")))
        batch->UiRelayMessage(FWideString("ImageFileList"), &samples[0]);
    // The batch dialog with each of its pull-down lists open.
    for (const char* list : {"FileType", "OutSize", "ColorSpace", "CustomSet"}) {
        auto* w = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("SaveImagesWin")));
        auto* pulldown = dynamic_cast<FUiPullDownList*>(
            app->GetUiRelay(WideFromUtf8(std::string("SaveImagesWin.") + list)));
        if (!w || !pulldown)
            continue;
        w->UiRelayMessage(FWideString("Show"), nullptr);
        w->UiRelayMessage(FWideString("Enable Window Display & Redraw All."), nullptr);
        Pump();
        const FRect r = pulldown->GetRect();
        pulldown->MouseDown(r.left + 4, r.top + 4, false, false);
        pulldown->MouseUp(r.left + 4, r.top + 4, false, false);
        Pump();
        saved = Save(w, out + "/SaveImagesWin_" + list + ".png") && saved;
        pulldown->UiRelayMessage(FWideString("RollUp"), nullptr);
        w->UiRelayMessage(FWideString("Hide"), nullptr);
    }
    // A path a second start handed over that cannot be opened.
    if (FIUiRelay* path = app->GetUiRelay(FWideString("OpenPathWin.Path"))) {
        FWideString text("/home/photographer/Pictures/2024-06 Mountains, day 2/notes.txt");
        path->UiRelayMessage(FWideString("SetText"), &text);
    }
    saved = shoot("OpenPathWin", "OpenPathWin.png") && saved;
    for (FImageFileListEntry& sample : samples)
        sample.m_pNext = sample.m_pPrev = nullptr;

    FUiSaveImageCmd cmd;
    cmd.m_usSrcURL = FWideString("disk:///home/me/Pictures/IMG_0001.Q7F");
    cmd.m_nWidth = 2268;
    cmd.m_nHeight = 1512;
    cmd.m_nSettingMode = CustomSettingMode;
    if (FIUiRelay* single = app->GetUiRelay(FWideString("SaveImageWin.WinMgr"))) {
        single->UiRelayMessage(FWideString("SaveCmd"), &cmd);
        FWideString setting("Portrait, warm");
        single->UiRelayMessage(FWideString("CustomSettingName"), &setting);
    }
    if (FIUiRelay* folder = app->GetUiRelay(FWideString("SaveImageWin.DstDir"))) {
        FWideString text("/home/me/Pictures/converted");
        folder->UiRelayMessage(FWideString("SetText"), &text);
    }
    saved = shoot("SaveImageWin", "SaveImageWin.png") && saved;
    // Custom values no saved setting holds.
    if (FIUiRelay* single = app->GetUiRelay(FWideString("SaveImageWin.WinMgr"))) {
        FWideString none;
        single->UiRelayMessage(FWideString("CustomSettingName"), &none);
    }
    saved = shoot("SaveImageWin", "SaveImageWin_unsaved.png") && saved;
    // A TIFF: no adjustments to name, and nothing to store into a raw file.
    cmd.m_usSrcURL = FWideString("disk:///home/me/Pictures/chart.tif");
    cmd.m_bRaw = false;
    if (FIUiRelay* single = app->GetUiRelay(FWideString("SaveImageWin.WinMgr")))
        single->UiRelayMessage(FWideString("SaveCmd"), &cmd);
    if (FIUiRelay* store = app->GetUiRelay(FWideString("SaveImageWin.StoreInRaw")))
        store->UiRelayMessage(FWideString("Disable"), nullptr);
    saved = shoot("SaveImageWin", "SaveImageWin_tiff.png") && saved;
    saved = shoot("SaveSettingWin", "SaveSettingWin.png") && saved;
    if (FIUiRelay* chooser = app->GetUiRelay(FWideString("DirectoryWin.WinMgr"))) {
        FWideString home("/tmp");
        chooser->UiRelayMessage(FWideString("InitDirNative"), &home);
    }
    saved = shoot("DirectoryWin", "DirectoryWin.png") && saved;
    // A pictures folder the first save will make: the chooser opens on the folder above it.
    if (FIUiRelay* chooser = app->GetUiRelay(FWideString("DirectoryWin.WinMgr"))) {
        FWideString pictures = WideFromUtf8(std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") +
                                            "/rawbench-not-made-yet/Pictures");
        chooser->UiRelayMessage(FWideString("InitDirNative"), &pictures);
    }
    saved = shoot("DirectoryWin", "DirectoryWin_proposed.png") && saved;
    for (const char* part : {"X", "Y"}) {
        if (FIUiRelay* label = app->GetUiRelay(WideFromUtf8(std::string("ProgressWin.") + part))) {
            FWideString text(part[0] == 'X' ? "2" : "5");
            label->UiRelayMessage(FWideString("SetText"), &text);
        }
    }
    if (FIUiRelay* thumb = app->GetUiRelay(FWideString("ProgressWin.Thumb")))
        thumb->UiRelayMessage(FWideString("NewThumbnail"), &samples[1]);
    if (FIUiRelay* name = app->GetUiRelay(FWideString("ProgressWin.FileName"))) {
        FWideString text("IMG_0002.jpg");
        name->UiRelayMessage(FWideString("SetText"), &text);
    }
    // Image 2 of 5 half done: the bar stands at three tenths of the batch.
    if (FIUiRelay* bar = app->GetUiRelay(FWideString("ProgressWin.Bar"))) {
        double share = 0.3;
        bar->UiRelayMessage(FWideString("Progress"), &share);
    }
    saved = shoot("ProgressWin", "ProgressWin.png") && saved;
    // Late in a batch of 2,000: the widest counts and a long name.
    const std::pair<const char*, const char*> large[] = {
        {"ProgressWin.X", "1998"},
        {"ProgressWin.Y", "2000"},
        {"ProgressWin.FileName", "BIG_1997 evening light.jpg"}};
    for (const auto& [path, value] : large) {
        if (FIUiRelay* label = app->GetUiRelay(FWideString(path))) {
            FWideString text(value);
            label->UiRelayMessage(FWideString("SetText"), &text);
        }
    }
    if (FIUiRelay* bar = app->GetUiRelay(FWideString("ProgressWin.Bar"))) {
        double share = 1997.5 / 2000;
        bar->UiRelayMessage(FWideString("Progress"), &share);
    }
    saved = shoot("ProgressWin", "ProgressWin_large_batch.png") && saved;
    // A batch save's end tells of no originals; a download's does, below.
    if (FIUiRelay* sources = app->GetUiRelay(FWideString("BatchDoneWin.Sources")))
        sources->UiRelayMessage(FWideString("HideChildren"), nullptr);
    // The end of a download with a long destination, then of a batch save to several folders.
    const struct {
        const char* heading;
        const char* count;
        const char* folder;
        const char* leftOut;
        const char* file;
    } ends[] = {{"DoneDownloaded", "198", "/home/photographer/Pictures/2024-06 Mountains, day 2/raw", "0",
                 "BatchDoneWin_download.png"},
                {"DoneSaved", "12", nullptr, "0", "BatchDoneWin_save.png"}};
    for (const auto& end : ends) {
        const std::pair<const char*, const char*> texts[] = {{"BatchDoneWin.Count", end.count},
                                                             {"BatchDoneWin.LeftOut", end.leftOut}};
        for (const auto& [path, value] : texts) {
            if (FIUiRelay* line = app->GetUiRelay(FWideString(path))) {
                FWideString text(value);
                line->UiRelayMessage(FWideString("SetText"), &text);
            }
        }
        if (FIUiRelay* line = app->GetUiRelay(FWideString("BatchDoneWin.Line1"))) {
            FWideString name(end.heading);
            line->UiRelayMessage(FWideString("SetDisplayString"), &name);
        }
        if (FIUiRelay* folder = app->GetUiRelay(FWideString("BatchDoneWin.Folder"))) {
            FWideString text(end.folder ? end.folder : "DoneSeveralFolders");
            folder->UiRelayMessage(FWideString(end.folder ? "SetText" : "SetDisplayString"), &text);
        }
        saved = shoot("BatchDoneWin", end.file) && saved;
    }
    // A download whose camera kept some originals it was asked to delete.
    put("SetText", {{"BatchDoneWin.Count", "198"},
                    {"BatchDoneWin.LeftOut", "0"},
                    {"BatchDoneWin.Sources.Removed", "196"},
                    {"BatchDoneWin.Sources.Kept", "2"},
                    {"BatchDoneWin.Folder", "/home/photographer/Pictures/2024-06 Mountains, day 2/raw"}});
    put("SetDisplayString", {{"BatchDoneWin.Line1", "DoneDownloaded"}});
    for (const char* path : {"BatchDoneWin.Sources.NotRemoved", "BatchDoneWin.Sources"}) {
        if (FIUiRelay* part = app->GetUiRelay(FWideString(path)))
            part->UiRelayMessage(FWideString("ShowChildren"), nullptr);
    }
    saved = shoot("BatchDoneWin", "BatchDoneWin_download_originals.png") && saved;
    // The browser's notice of changes not written, one of its longest.
    for (const char* line : {"Line1", "Line2"}) {
        if (FIUiRelay* text = app->GetUiRelay(WideFromUtf8(std::string("MessageWin.") + line))) {
            FWideString name(line[4] == '1' ? "MsgChangeTitle" : "MsgChangeText");
            text->UiRelayMessage(FWideString("SetDisplayString"), &name);
        }
    }
    saved = shoot("MessageWin", "MessageWin.png") && saved;
    // The notices of a camera plugged in that cannot be opened, one for each reason.
    const std::pair<const char*, const char*> refusals[] = {
        {"MsgCamDeniedText", "MessageWin_camera_denied.png"},
        {"MsgCamInUseText", "MessageWin_camera_in_use.png"},
        {"MsgCamFailedText", "MessageWin_camera_failed.png"}};
    for (const auto& [text, file] : refusals) {
        const std::pair<const char*, const char*> lines[] = {{"MessageWin.Line1", "MsgCamOpenTitle"},
                                                             {"MessageWin.Line2", text}};
        for (const auto& [path, string] : lines) {
            if (FIUiRelay* line = app->GetUiRelay(FWideString(path))) {
                FWideString name(string);
                line->UiRelayMessage(FWideString("SetDisplayString"), &name);
            }
        }
        saved = shoot("MessageWin", file) && saved;
    }
    // The notices of a camera, or its card, gone while one of its dialogs was open.
    const struct {
        const char* title;
        const char* text;
        const char* file;
    } gone[] = {{"MsgCamGoneTitle", "MsgCamGoneText", "MessageWin_camera_gone.png"},
                {"MsgCardGoneTitle", "MsgCardGoneText", "MessageWin_card_gone.png"}};
    for (const auto& notice : gone) {
        put("SetDisplayString", {{"MessageWin.Line1", notice.title}, {"MessageWin.Line2", notice.text}});
        saved = shoot("MessageWin", notice.file) && saved;
    }
    // The end of a download that could not write every image, its originals counted.
    put("SetDisplayString",
        {{"ProgressErrWin.Line1", "DoneSomeNotWritten"}, {"ProgressErrWin.Line2", "MsgSourceKept"}});
    put("SetText", {{"ProgressErrWin.Count", "196"},
                    {"ProgressErrWin.LeftOut", "2"},
                    {"ProgressErrWin.Sources.Removed", "194"},
                    {"ProgressErrWin.Sources.Kept", "2"},
                    {"ProgressErrWin.Folder", "/home/photographer/Pictures/2024-06 Mountains, day 2/raw"},
                    {"ProgressErrWin.Names", "IMG_0007.q7f<LF>IMG_0077.q7f"}});
    if (FIUiRelay* sources = app->GetUiRelay(FWideString("ProgressErrWin.Sources")))
        sources->UiRelayMessage(FWideString("ShowChildren"), nullptr);
    saved = shoot("ProgressErrWin", "ProgressErrWin_download_originals.png") && saved;
    if (FIUiRelay* sources = app->GetUiRelay(FWideString("ProgressErrWin.Sources")))
        sources->UiRelayMessage(FWideString("HideChildren"), nullptr);
    // The browser's side panel as a connected camera fills it.
    if (auto* main = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("MainWin")))) {
        bool on = true;
        if (FIUiRelay* state = app->GetUiRelay(FWideString("MainWin.CameraBox.CamState")))
            state->UiRelayMessage(FWideString("BoolString"), &on);
        if (FIUiRelay* details = app->GetUiRelay(FWideString("MainWin.CameraBox.CamDetails")))
            details->UiRelayMessage(FWideString("Show"), nullptr);
        int one = 1;
        for (const char* path : {"MainWin.CameraBox.CamDetails.Power", "MainWin.CameraBox.CamDetails.Card"})
            if (FIUiRelay* choice = app->GetUiRelay(FWideString(path)))
                choice->UiRelayMessage(FWideString("StringNum"), &one);
        put("SetText", {{"MainWin.CameraBox.CamDetails.CardCapacity", "1.00 GB"},
                        {"MainWin.CameraBox.CamDetails.CardUsed", "586 MB"},
                        {"MainWin.CameraBox.CamDetails.Clock", "2026-12-11  09:41:00"}});
        main->UiRelayMessage(FWideString("Enable Window Display & Redraw All."), nullptr);
        Pump();
        saved = Save(main, out + "/MainWin_camera.png") && saved;
    }
    // Help's notice when the guide does not open, with a long place to show.
    if (FIUiRelay* reason = app->GetUiRelay(FWideString("GuideWin.Line2"))) {
        FWideString name("MsgNoViewerText");
        reason->UiRelayMessage(FWideString("SetDisplayString"), &name);
    }
    if (FIUiRelay* place = app->GetUiRelay(FWideString("GuideWin.Path"))) {
        FWideString path("/home/photographer/.local/share/Talvo/Rawbench/Rawbench-User-Guide.html");
        place->UiRelayMessage(FWideString("SetText"), &path);
    }
    saved = shoot("GuideWin", "GuideWin.png") && saved;
    // A save dialog's offer to make a folder typed that does not exist, and its notice when
    // the folder could not be made; the batch's notice of a destination not given.
    put("SetText",
        {{"MakeFolderWin.Path", "/home/photographer/Pictures/2024-06 Mountains, day 2/converted"}});
    saved = shoot("MakeFolderWin", "MakeFolderWin.png") && saved;
    put("SetDisplayString", {{"MessageWin.Line1", "DirErrTitle"}, {"MessageWin.Line2", "SvErrNotMade"}});
    saved = shoot("MessageWin", "MessageWin_folder_not_made.png") && saved;
    put("SetDisplayString", {{"MessageWin.Line1", "SbErrTitle"}, {"MessageWin.Line2", "SbErrInvalid"}});
    saved = shoot("MessageWin", "MessageWin_batch_no_folder.png") && saved;
    // The end of a batch that could not write every image, each image named with why, in the
    // words of the language shown: a download of one image, the longest of its texts; a batch
    // save of which some images and none were written; one the user skipped throughout; one
    // cancelled part way through 10,000 images; one stopped by its folder, full, gone or not
    // writable, part way through 1,790; a download of 2,000 the camera or its card left; and
    // one cancelled while an image was put in place.
    auto why = [&](const char* reason) {
        FWideString name("DoneWhy");
        name += reason;
        FWideString text;
        if (FIUiMultiLangString* string = app->GetDisplayString(name))
            if (const FWideString* current = string->GetText())
                text = *current;
        return text;
    };
    auto named = [&](std::initializer_list<std::pair<const char*, const char*>> images) {
        FWideString names;
        for (const auto& [image, reason] : images) {
            if (!names.IsEmpty())
                names += "<LF>";
            names += WideFromUtf8(image);
            names += u" \u2014 ";
            names += why(reason);
        }
        return names;
    };
    // The images from `first` to `last`, the first with its own reason, the others with `rest`.
    auto run = [&](int first, int last, const char* reason, const char* rest) {
        std::u16string names;
        const FWideString own = why(reason);
        const FWideString others = why(rest);
        for (int i = first; i <= last; ++i) {
            if (!names.empty())
                names += u"<LF>";
            const FWideString name = WideFromUtf8("IMG_" + std::to_string(i) + ".q7f");
            names.append(name.GetBuffer(), size_t(name.GetLength()));
            names += u" \u2014 ";
            const FWideString& words = i == first ? own : others;
            names.append(words.GetBuffer(), size_t(words.GetLength()));
        }
        return FWideString(names.c_str());
    };
    const struct {
        const char* line1;
        const char* line2;
        const char* written;
        const char* notWritten;
        FWideString names;
        const char* file;
    } failures[] = {
        {"MsgDlErrTitle", "MsgSourceKept", "0", "1", named({{"IMG_0002.q7f", "Failed"}}),
         "ProgressErrWin.png"},
        {"DoneSomeNotWritten", "MsgErrImage", "1998", "2",
         named(
             {{"IMG_0002.q7f", "Skipped"}, {"Holiday in the mountains, day 2, the long walk.q7f", "Failed"}}),
         "ProgressErrWin_some.png"},
        {"DoneNoneWritten", "MsgErrImage", "0", "3",
         named({{"IMG_0001.q7f", "Unread"}, {"IMG_0002.q7f", "FolderInTheWay"}, {"IMG_0003.q7f", "Failed"}}),
         "ProgressErrWin_none.png"},
        {"DoneNoneWritten", "DlEmpty", "0", "3",
         named({{"IMG_0001.q7f", "Skipped"}, {"IMG_0002.q7f", "Skipped"}, {"IMG_0003.q7f", "Skipped"}}),
         "ProgressErrWin_skipped.png"},
        {"DoneCancelled", "DoneSomeNotWritten", "3246", "6754", run(3247, 10000, "Cancelled", "Cancelled"),
         "ProgressErrWin_cancelled.png"},
        {"DoneFolderFull", "DoneSomeNotWritten", "213", "1577", run(214, 1790, "Full", "Stopped"),
         "ProgressErrWin_folder_full.png"},
        {"DoneFolderGone", "DoneSomeNotWritten", "213", "1577", run(214, 1790, "Gone", "Stopped"),
         "ProgressErrWin_folder_gone.png"},
        {"DoneFolderReadOnly", "DoneNoneWritten", "0", "1790", run(1, 1790, "ReadOnly", "Stopped"),
         "ProgressErrWin_folder_read_only.png"},
        {"MsgCamGoneTitle", "DoneSomeNotWritten", "100", "1900",
         run(101, 2000, "CameraGone", "CameraStopped"), "ProgressErrWin_camera_gone.png"},
        {"MsgCardGoneTitle", "DoneSomeNotWritten", "100", "1900", run(101, 2000, "CardGone", "CardStopped"),
         "ProgressErrWin_card_gone.png"},
        {"DoneCancelled", "DoneSomeNotWritten", "101", "2",
         named({{"IMG_0101.q7f", "KeptCopySpared"},
                {"IMG_0102.q7f", "Cancelled"},
                {"IMG_0103.q7f", "Cancelled"}}),
         "ProgressErrWin_cancel_kept.png"},
    };
    for (const auto& failure : failures) {
        put("SetDisplayString",
            {{"ProgressErrWin.Line1", failure.line1}, {"ProgressErrWin.Line2", failure.line2}});
        put("SetText",
            {{"ProgressErrWin.Count", failure.written},
             {"ProgressErrWin.LeftOut", failure.notWritten},
             {"ProgressErrWin.Folder", "/home/photographer/Pictures/2024-06 Mountains, day 2/jpeg"}});
        if (FIUiRelay* names = app->GetUiRelay(FWideString("ProgressErrWin.Names"))) {
            FWideString text = failure.names;
            names->UiRelayMessage(FWideString("SetText"), &text);
        }
        saved = shoot("ProgressErrWin", failure.file) && saved;
    }
    // A copy's own notice: one refused because its destination is the image itself.
    put("SetDisplayString",
        {{"CopyNoteWin.Line1", "MsgOntoSourceTitle"}, {"CopyNoteWin.Line2", "MsgOntoSourceText"}});
    put("SetText",
        {{"CopyNoteWin.Path", "/home/photographer/Pictures/2024-06 Mountains, day 2/raw/IMG_0001.Q7F"}});
    saved = shoot("CopyNoteWin", "CopyNoteWin_onto_source.png") && saved;
    // The browser's notice of a delete its folder refused.
    put("SetDisplayString",
        {{"MessageWin.Line1", "MsgDelSomeTitle"}, {"MessageWin.Line2", "MsgDelReadOnly"}});
    saved = shoot("MessageWin", "MessageWin_not_deleted.png") && saved;
    // The download dialog refusing the images' own folder as the destination.
    put("SetDisplayString", {{"DownloadWin.Notice", "DlOntoSource"}});
    saved = shoot("DownloadWin", "DownloadWin_onto_source.png") && saved;
    // A destination typed that does not exist yet: its free space is not known, and no other
    // folder's figure stands beside it; the notice of the last attempt went with the folder.
    put("SetText", {{"DownloadWin.DstDir", "/home/photographer/Pictures/2024-06 Mountains, day 3"}});
    saved = shoot("DownloadWin", "DownloadWin_free_unknown.png") && saved;
    // The files a batch save leaves out, and the images a batch could not save.
    const struct {
        const char* heading;
        bool others;
        const char* file;
    } leftOut[] = {{"SbLeftOutSome", true, "SaveLeftOutWin.png"},
                   {"SbLeftOutAll", false, "SaveLeftOutWin_none.png"}};
    for (const auto& [heading, others, file] : leftOut) {
        if (FIUiRelay* line = app->GetUiRelay(FWideString("SaveLeftOutWin.Line1"))) {
            FWideString name(heading);
            line->UiRelayMessage(FWideString("SetDisplayString"), &name);
        }
        if (FIUiRelay* button = app->GetUiRelay(FWideString("SaveLeftOutWin.SaveOthers"))) {
            bool enabled = others;
            button->UiRelayMessage(FWideString("SetEnabled"), &enabled);
        }
        if (FIUiRelay* names = app->GetUiRelay(FWideString("SaveLeftOutWin.Names"))) {
            FWideString text(
                "IMG_0003.q7f<LF>IMG_0007.q7f<LF>IMG_0008.q7f<LF>IMG_0009.q7f<LF>IMG_0010.q7f<LF>"
                "IMG_0011.q7f<LF>Holiday in the mountains, day 2, the long walk.q7f");
            names->UiRelayMessage(FWideString("SetText"), &text);
        }
        saved = shoot("SaveLeftOutWin", file) && saved;
    }
    if (FIUiRelay* name = app->GetUiRelay(FWideString("MultiOverwriteWin.Name"))) {
        FWideString text("/home/me/Pictures/converted/IMG_0001.jpg");
        name->UiRelayMessage(FWideString("SetText"), &text);
    }
    saved = shoot("MultiOverwriteWin", "MultiOverwriteWin.png") && saved;
    // The single save's question, about another file and then about the image being saved.
    if (FIUiRelay* name = app->GetUiRelay(FWideString("OverwriteWin.Name"))) {
        FWideString text("/home/me/Pictures/chart.tif");
        name->UiRelayMessage(FWideString("SetText"), &text);
    }
    saved = shoot("OverwriteWin", "OverwriteWin.png") && saved;
    if (FIUiRelay* note = app->GetUiRelay(FWideString("OverwriteWin.SourceNote")))
        note->UiRelayMessage(FWideString("ShowChildren"), nullptr);
    saved = shoot("OverwriteWin", "OverwriteWin_itself.png") && saved;
    // The longest delete question: several images, some of them locked.
    if (FIUiRelay* question = app->GetUiRelay(FWideString("ConfirmDeleteWin.Question"))) {
        int kind = 2;
        question->UiRelayMessage(FWideString("StringNum"), &kind);
    }
    saved = shoot("ConfirmDeleteWin", "ConfirmDeleteWin.png") && saved;
    saved = shoot("LanguageWin", "LanguageWin.png") && saved;
    // Delete all, part way through a full card.
    if (FIUiRelay* status = app->GetUiRelay(FWideString("DeleteAllWin.Status"))) {
        FWideString name("DaDeleting");
        status->UiRelayMessage(FWideString("SetDisplayString"), &name);
    }
    if (FIUiRelay* count = app->GetUiRelay(FWideString("DeleteAllWin.Count"))) {
        FWideString text("1234 / 3000");
        count->UiRelayMessage(FWideString("SetText"), &text);
    }
    saved = shoot("DeleteAllWin", "DeleteAllWin.png") && saved;
    // The review window's notice, with its longest text.
    if (FIUiRelay* line = app->GetUiRelay(FWideString("ReviewErrWin.Line2"))) {
        FWideString name("RvErrFile");
        line->UiRelayMessage(FWideString("SetDisplayString"), &name);
    }
    saved = shoot("ReviewErrWin", "ReviewErrWin.png") && saved;
    // The same notice when a delete fails and the image is kept.
    const std::pair<const char*, const char*> deleteFailed[] = {{"ReviewErrWin.Line1", "RvDelTitle"},
                                                                {"ReviewErrWin.Line2", "RvDelText"}};
    for (const auto& [path, text] : deleteFailed) {
        if (FIUiRelay* line = app->GetUiRelay(FWideString(path))) {
            FWideString name(text);
            line->UiRelayMessage(FWideString("SetDisplayString"), &name);
        }
    }
    saved = shoot("ReviewErrWin", "ReviewDeleteFailed.png") && saved;
    // Deleting a saved setting: the list to choose from, then the question.
    if (FIUiRelay* list = app->GetUiRelay(FWideString("DeleteSettingWin.Names"))) {
        std::vector<FWideString> names = {FWideString("Portrait, warm"), FWideString("Night street"),
                                          FWideString("Custom0"), FWideString("Custom1")};
        list->UiRelayMessage(FWideString("NewListWithIDs"), &names);
    }
    saved = shoot("DeleteSettingWin", "DeleteSettingWin.png") && saved;
    if (FIUiRelay* name = app->GetUiRelay(FWideString("ConfirmSettingWin.Name"))) {
        FWideString text("Portrait, warm");
        name->UiRelayMessage(FWideString("SetText"), &text);
    }
    saved = shoot("ConfirmSettingWin", "ConfirmSettingWin.png") && saved;
    // The white-balance chooser with the image's own choice marked.
    if (FIUiRelay* chooser = app->GetUiRelay(FWideString("WhiteBalanceWin.WinMgr"))) {
        std::vector<FWideString> illuminants = {FWideString("Daylight"), FWideString("Cloudy"),
                                                FWideString("Tungsten"), FWideString("Fluorescent")};
        chooser->UiRelayMessage(FWideString("Illuminants"), &illuminants);
        FWideString current("Tungsten");
        chooser->UiRelayMessage(FWideString("WBName"), &current);
        FWideString file("IMG_0001.q7f");
        chooser->UiRelayMessage(FWideString("Filename"), &file);
    }
    saved = shoot("WhiteBalanceWin", "WhiteBalanceWin.png") && saved;
    return saved;
}

// Every message box the program may show, in the language it runs in, each saved as the
// display shows it on the main window; each is answered as a user would, with Return.
bool ShootBoxes(FGenericUiApp* app, const std::string& out)
{
    auto shown = [app](const char* name) {
        FIUiMultiLangString* string = app->GetDisplayString(FWideString(name));
        const FWideString* text = string ? string->GetText() : nullptr;
        return text ? *text : FWideString(name);
    };
    const struct {
        FWideString title;
        FWideString text;
        const char* file;
    } boxes[] = {
        {shown("BrisalOtherAppWinTitle"), shown("BrisalOtherAppWinText"), "Box_already_running.png"},
        {shown("MsgNotTakenTitle"), shown("MsgNotTakenText"), "Box_not_taken.png"},
        {shown("MsgAutoLaunchDamagedTitle"), shown("MsgAutoLaunchDamagedText"), "Box_autolaunch_damaged.png"},
        {shown("MsgTurnsDamagedTitle"), shown("MsgTurnsDamagedText"), "Box_turns_damaged.png"},
        {FWideString("ERROR"),
         FWideString("Failed to find the application's UI script!\nProgram terminating."), "Box_error.png"},
        {FWideString("ERROR"),
         FWideString("The application's files are incomplete. Missing:\nwindow SaveImageWin\nrelay "
                     "ReviewWin.WinMgr\nPlease reinstall Rawbench.\nProgram terminating."),
         "Box_incomplete.png"},
        {FWideString("FException"),
         FWideString(
             "XML Parser Error (AutoLaunchPreferences.xml: line 1: the element AUTO_LAUNCH is not closed)"),
         "Box_fexception.png"},
        {FWideString("EXCEPTION"), FWideString("E: Out of Memory (FUiReviewWindow::priDevelop)"),
         "Box_exception.png"},
    };
    bool saved = true;
    for (const auto& box : boxes) {
        bool shot = false;
        SetSdlMessageBoxWatch([&](const FSdlBoxProbe& probe) {
            int width = 0, height = 0;
            std::vector<uint32_t> pixels;
            if (!shot && ReadSdlBoxPixels(width, height, pixels)) {
                shot = WriteScreenshotPng(out + "/" + box.file, width, height, pixels);
                std::printf("%s/%s: %d x %d on the main window at %d,%d\n", out.c_str(), box.file, width,
                            height, probe.window.left - probe.owner.left, probe.window.top - probe.owner.top);
            }
            SDL_Event key{};
            key.type = SDL_KEYDOWN;
            key.key.windowID = probe.windowId;
            key.key.keysym.sym = SDLK_RETURN;
            SDL_PushEvent(&key);
        });
        ShowOsMessageBox(box.title, box.text);
        SetSdlMessageBoxWatch(nullptr);
        if (!shot)
            std::fprintf(stderr, "rb_app_screenshot: could not save %s\n", box.file);
        saved = shot && saved;
    }
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: rb_app_screenshot <out folder> [English|French|German|Japanese]\n");
        return 2;
    }
    const std::string out = argv[1];
    // A private settings folder: the user's own state stays untouched, and the
    // language is the one asked for.
    FScopedTempFolder config;
    FScopedEnv env("XDG_CONFIG_HOME", config.GetPath());
    if (argc == 3) {
        mkdir(config.Join("Rawbench").c_str(), 0700);
        config.WriteFile("Rawbench/Rawbench.state.xml",
                         std::string("<STATE><PERDATA Name=\"BrisalLanguageSelector\" CurrentLanguage=\"") +
                             argv[2] + "\"/></STATE>");
    }
    SetOsBackend(EOsBackend::kDisplay);
    bool saved = true;
    FRawbenchExtras extras;
    extras.running = [&](FGenericUiApp* app) {
        Pump();
        // The folder's thumbnails arrive over the ticks; then the first raw is selected, so
        // that the status bar and the information window speak of it.
        if (std::getenv("RB_SCREENSHOT_FOLDER")) {
            for (int i = 0; i < 300; ++i)
                SdlPumpEvents(10);
            auto* browser = dynamic_cast<FUiMainWindow*>(app->GetUiRelay(FWideString("MainWin.WinMgr")));
            if (FImageFileListEntry* first = browser ? browser->GetList().FirstVisible() : nullptr) {
                FWideString url = first->m_usURL;
                browser->UiRelayMessage(FWideString("SelectImage"), &url);
                browser->UiRelayMessage(FWideString("ShowInfoWindow"), nullptr);
                // RB_SCREENSHOT_UNREADABLE marks it as an image that could not be shown.
                if (std::getenv("RB_SCREENSHOT_UNREADABLE")) {
                    FUnreadableImage image{url, FWideString("InfoUndevelopable")};
                    browser->UiRelayMessage(FWideString("ImageUnreadable"), &image);
                }
            }
            Pump();
        }
        // RB_SCREENSHOT_REVIEW names a raw file to show in the review window first.
        if (const char* raw = std::getenv("RB_SCREENSHOT_REVIEW")) {
            saved = OpenReview(app, raw) && saved;
            Pump();
            // The information window tells of the image in review, with the rows of its kind.
            auto* info = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("InformationWin")));
            if (info && info->IsVisible())
                saved = Save(info, out + "/InformationWin_review.png") && saved;
            saved = ShootLoupe(app, out) && saved;
            saved = ShootBusy(app, out) && saved;
            saved = ShootHelpMenu(app, out) && saved;
            // RB_SCREENSHOT_DAMAGED names a damaged raw file: its notice, and what the other
            // windows show of it under the notice.
            if (const char* damaged = std::getenv("RB_SCREENSHOT_DAMAGED"))
                saved = ShootDamaged(app, damaged, out) && saved;
        }
        FGenericUiWindow* main = nullptr;
        for (FPropList* tag = app->GetScriptRoot()->GetFirstChild(); tag; tag = tag->GetNext()) {
            if (!(tag->GetName() == "WINDOW"))
                continue;
            const FWideString name = tag->GetString("Name", FWideString());
            auto* window = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(name));
            if (!main)
                main = window;
            if (window && window->IsVisible())
                saved = Save(window, out + "/" + Utf8FromWide(name) + ".png") && saved;
        }
        // The review window's first menu, pulled down and closed again.
        auto* review = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("ReviewWin")));
        FSdlWindowProbe reviewProbe;
        if (review && review->IsVisible() && GetSdlWindowProbe(review->GetOsWindow(), reviewProbe)) {
            PushFirstMenuTitleClick(reviewProbe);
            Pump();
            saved = Save(review, out + "/ReviewWin_menu.png") && saved;
            PushFirstMenuTitleClick(reviewProbe);
            Pump();
        }
        FSdlWindowProbe probe;
        if (main && GetSdlWindowProbe(main->GetOsWindow(), probe)) {
            PushFirstMenuTitleClick(probe);
            Pump();
            saved = Save(main, out + "/MainWin_menu.png") && saved;
            // The Window menu, the fifth of the bar, which ticks the windows that are open.
            PullDownTitle(probe, 5);
            probe.menuBar->MarkChanged();
            main->UiRelayMessage(FWideString("Enable Window Display & Redraw All."), nullptr);
            Pump();
            saved = Save(main, out + "/MainWin_window_menu.png") && saved;
            probe.menuBar->Close();
            probe.menuBar->MarkChanged();
            Pump();
        } else {
            saved = false;
        }
        saved = TitleHasRealGlyphs(app) && saved;
        saved = ShootDialogs(app, out) && saved;
        saved = ShootBoxes(app, out) && saved;
        if (main)
            main->UiRelayMessage(FWideString("InternalClose"), nullptr);
    };
    // The real executable's folder, so that the real script is found.
    // RB_SCREENSHOT_FOLDER names a folder (or an image) to open, as the command line does.
    const char* folder = std::getenv("RB_SCREENSHOT_FOLDER");
    const int status = RunRawbench(WideFromUtf8(std::string(RB_APP_DIR) + "/Rawbench"),
                                   folder ? WideFromUtf8(folder) : FWideString(), &extras);
    return status != 0 ? status : (saved ? 0 : 1);
}
