// Opens the installer built by this tree on the display, walks its pages as a
// user would (installing into a temporary home, then starting again and
// removing it), in each of its four languages, and saves each page and the folder
// chooser as a PNG so that a person can look at the real rendering. Fails when
// a page comes out blank or the window changes its size between pages.
//
//   rb_setup_screenshots <RawbenchSetup> <out-folder>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FBundleFolder.h"
#include "FCodePage.h"
#include "FException.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FOsBackend.h"
#include "FPropList.h"
#include "FScopedTempFolder.h"
#include "FSdlUiWindow.h"
#include "FUiInstallCopyControl.h"
#include "FUiScriptFixture.h"
#include "FUiWidgets.h"
#include "FXmlParser.h"
#include "FXmlWriter.h"
#include "InstallerJournal.h"
#include "InstallerStart.h"
#include "StorageClassRegistry.h"

namespace
{

// Saves the window's pixels; the number of distinct colours, or -1 when not saved.
int SavePage(FGenericUiWindow* window, const std::string& path, int& width, int& height)
{
    for (int i = 0; i < 10; ++i)
        SdlPumpEvents(10);
    width = height = 0;
    std::vector<uint32_t> pixels;
    if (!ReadSdlWindowPixels(window->GetOsWindow(), width, height, pixels))
        return -1;
    std::vector<uint8_t> rgb;
    std::set<uint32_t> colours;
    for (uint32_t p : pixels) {
        rgb.push_back(static_cast<uint8_t>(p >> 16));
        rgb.push_back(static_cast<uint8_t>(p >> 8));
        rgb.push_back(static_cast<uint8_t>(p));
        colours.insert(p & 0xFFFFFF);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr))
        return -1;
    return static_cast<int>(colours.size());
}

// Changes the record in the maker folder as `edit` does.
void EditRecord(const std::string& makerFolder, const std::function<void(FPropList*)>& edit)
{
    FWideString url, name;
    NativePathToURL(WideFromUtf8(makerFolder), url);
    FIFolder* folder = OpenFolderURL(url, name, false);
    if (!folder)
        return;
    try {
        FXmlParser parser;
        FPropList* record = parser.ParseFile(folder, FWideString("Uninstall.xml"));
        edit(record);
        WritePropListXml(record, folder, FWideString("Uninstall.xml"));
        DeletePropList(record);
    } catch (const FException& e) {
        std::fprintf(stderr, "rb_setup_screenshots: the record does not read (%s)\n", e.GetMessage());
    }
    folder->Release();
}

struct Run {
    FGenericUiApp* app = nullptr;
    FGenericUiWindow* window = nullptr;

    explicit Run(const FWideString& installerUrl)
    {
        app = CreateGenericUiApp();
        RegisterUiWidgets(app->GetUiObjectFactory());
        installer::BrisalMain(app, FWideString("RawbenchSetup"), FWideString());
        bool another = false;
        if (app->InitFromScript(new FBundleFolder(installerUrl), FWideString("ui.xml"), another))
            window = dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString("SetupWin")));
    }
    ~Run() { DeleteGenericUiApp(app); }

    void Send(const char* message)
    {
        if (FIUiRelay* main = app->GetUiRelay(FWideString("SetupWin.Main")))
            main->UiRelayMessage(FWideString(message), nullptr);
    }
    FGenericUiWindow* Find(const char* name)
    {
        return dynamic_cast<FGenericUiWindow*>(app->FindUiWindow(FWideString(name)));
    }
    void Tick(int ticks)
    {
        auto* copy = dynamic_cast<FUiInstallCopyControl*>(app->GetUiRelay(FWideString("SetupWin.Copy")));
        for (int i = 0; copy && i < ticks; ++i)
            copy->Tick(10);
    }
    void FinishCopy()
    {
        auto* copy = dynamic_cast<FUiInstallCopyControl*>(app->GetUiRelay(FWideString("SetupWin.Copy")));
        while (copy && copy->GetRemaining() > 0)
            copy->Tick(10);
    }
};

// Installs in the language without taking pictures.
void InstallQuietly(const FWideString& installerUrl, const char* language)
{
    Run install(installerUrl);
    install.Send((std::string(language) + "Install").c_str());
    install.Send("ShowWelcome");
    install.Send("ShowChoose");
    install.Send("CopyFiles");
    install.FinishCopy();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: rb_setup_screenshots <RawbenchSetup> <out-folder>\n");
        return 2;
    }
    SetOsBackend(EOsBackend::kDisplay);
    std::string error;
    if (!OpenSdlDisplay(error)) {
        std::fprintf(stderr, "rb_setup_screenshots: cannot open the display (%s); run under xvfb-run\n",
                     error.c_str());
        return 1;
    }
    EnsureDiskStorageClass();
    FScopedTempFolder home;
    FScopedEnv envHome("HOME", home.GetPath());
    FScopedEnv envConfig("XDG_CONFIG_HOME", home.Join(".config"));
    FScopedEnv envData("XDG_DATA_HOME", home.Join(".local/share"));
    std::filesystem::create_directories(home.Join(".config"));
    std::filesystem::create_directories(home.Join(".local/share"));
    const std::string installer = home.Join("RawbenchSetup");
    std::filesystem::copy_file(argv[1], installer);
    FWideString url;
    NativePathToURL(WideFromUtf8(installer), url);
    const std::string out = argv[2];
    std::filesystem::create_directories(out);

    int status = 0;
    for (const char* language : {"English", "French", "German", "Japanese"}) {
        std::filesystem::remove_all(home.Join(".config"));
        std::filesystem::remove_all(home.Join(".local"));
        std::filesystem::remove_all(home.Join("Desktop"));
        std::filesystem::create_directories(home.Join(".config"));
        std::filesystem::create_directories(home.Join(".local/share"));
        const std::string prefix = out + "/" + language + "-";
        int width = -1, height = -1;
        auto shoot = [&](Run& run, FGenericUiWindow* window, const char* page, bool pageOfSetup) {
            const std::string path = prefix + page + ".png";
            int w = 0, h = 0;
            const int colours = window ? SavePage(window, path, w, h) : -1;
            std::printf("%s: %d colours, %dx%d\n", path.c_str(), colours, w, h);
            if (colours < 4) {
                std::fprintf(stderr, "rb_setup_screenshots: %s is blank or missing\n", page);
                status = 1;
            }
            if (!pageOfSetup)
                return;
            if (width < 0) {
                width = w;
                height = h;
            } else if (w != width || h != height) {
                std::fprintf(stderr, "rb_setup_screenshots: %s is %dx%d, the first page %dx%d\n", page, w, h,
                             width, height);
                status = 1;
            }
            (void)run;
        };
        {
            Run run(url);
            shoot(run, run.window, "1-language", true);
            run.Send((std::string(language) + "Install").c_str());
            run.Send("ShowWelcome");
            shoot(run, run.window, "2-welcome", true);
            run.Send("ShowChoose");
            shoot(run, run.window, "3-destination", true);
            run.Send("ShowDirSelect");
            shoot(run, run.Find("DirectoryWin"), "4-folder-chooser", false);
            if (FGenericUiWindow* chooser = run.Find("DirectoryWin"))
                chooser->UiRelayMessage(FWideString("Hide"), nullptr);
            run.Send("ShowProgress");
            run.Send("CopyFiles");
            run.Tick(2);
            shoot(run, run.window, "5-progress", true);
            run.FinishCopy();
            shoot(run, run.window, "6-installed", true);
        }
        // Rawbench was used: its settings changed, and the removal keeps them.
        std::ofstream(home.Join(".config/Rawbench/Rawbench.state.xml"), std::ios::app) << " ";
        {
            Run run(url);
            shoot(run, run.window, "7-uninstall", true);
            run.Send("Uninstall");
            shoot(run, run.window, "8-removed", true);
        }
        // An installation cut off before its end: its record says so. The start removes it on
        // its first tick, which the picture's wait lets pass, and offers to install.
        InstallQuietly(url, language);
        EditRecord(home.Join(".config/Rawbench/Talvo"),
                   [](FPropList* record) { MarkRecordUnfinished(record, true); });
        {
            Run run(url);
            shoot(run, run.window, "7-unfinished-removed", true);
            run.Send((std::string(language) + "Install").c_str());
            run.Send("ShowWelcome");
            shoot(run, run.window, "7-unfinished-removed-welcome", true);
        }
        // One cut off in a folder that was there, whose mark is gone since: what it installed
        // there stays, and the start says why instead of offering to install.
        std::filesystem::create_directories(home.Join(".local/share/Talvo/Rawbench"));
        InstallQuietly(url, language);
        std::filesystem::remove(home.Join(".local/share/Talvo/Rawbench/.rawbench-install"));
        EditRecord(home.Join(".config/Rawbench/Talvo"),
                   [](FPropList* record) { MarkRecordUnfinished(record, true); });
        {
            Run run(url);
            shoot(run, run.window, "7-unfinished-not-removed", true);
        }
        for (const char* folder : {".config", ".local", "Desktop"})
            std::filesystem::remove_all(home.Join(folder));
        std::filesystem::create_directories(home.Join(".config"));
        std::filesystem::create_directories(home.Join(".local/share"));
        // An installation whose folder lost the installer's mark is kept whole.
        InstallQuietly(url, language);
        std::filesystem::remove(home.Join(".local/share/Talvo/Rawbench/.rawbench-install"));
        {
            Run run(url);
            run.Send("Uninstall");
            shoot(run, run.window, "8-not-removed", true);
        }
        auto clearHome = [&] {
            for (const char* folder : {".config", ".local", "Desktop", "Elsewhere"})
                std::filesystem::remove_all(home.Join(folder));
            std::filesystem::create_directories(home.Join(".config"));
            std::filesystem::create_directories(home.Join(".local/share"));
        };
        // The installation's mark copied into another folder, and the record edited to name it:
        // the record names installed files outside its folder, and nothing is removed.
        clearHome();
        InstallQuietly(url, language);
        std::filesystem::create_directories(home.Join("Elsewhere"));
        std::filesystem::copy_file(home.Join(".local/share/Talvo/Rawbench/.rawbench-install"),
                                   home.Join("Elsewhere/.rawbench-install"));
        FWideString elsewhere;
        NativePathToURL(WideFromUtf8(home.Join("Elsewhere/")), elsewhere);
        EditRecord(home.Join(".config/Rawbench/Talvo"), [&](FPropList* record) {
            if (FPropList* root = record->FindChild("INSTALL_ROOT"))
                root->SetString(FWideString("FolderName"), elsewhere);
        });
        {
            Run run(url);
            run.Send("Uninstall");
            shoot(run, run.window, "8-not-removed-edited", true);
        }
        // A file of the installation reached through a link stays, and with it the record; the
        // next start offers to finish the removal.
        clearHome();
        InstallQuietly(url, language);
        std::filesystem::rename(home.Join(".local/share/Talvo/Rawbench/LICENSE"), home.Join("LICENSE"));
        std::filesystem::create_symlink(home.Join("LICENSE"),
                                        home.Join(".local/share/Talvo/Rawbench/LICENSE"));
        {
            Run run(url);
            run.Send("Uninstall");
            shoot(run, run.window, "8-not-removed-completely", true);
        }
        {
            Run run(url);
            shoot(run, run.window, "7-removal-unfinished", true);
        }
        std::filesystem::remove(home.Join("LICENSE"));
        clearHome();
        {
            // A copy that fails: the error page with the copy's own words.
            Run run(url);
            run.Send((std::string(language) + "Install").c_str());
            run.Send("ShowWelcome");
            FWideString failure(
                "Error copying from README.md to /home/user/Programs/Rawbench/README.md: the file "
                "could not be written (is the disk full?).");
            if (FIUiRelay* main = run.app->GetUiRelay(FWideString("SetupWin.Main")))
                main->UiRelayMessage(FWideString("InstallFailed"), &failure);
            shoot(run, run.window, "9-error", true);
        }
    }
    return status;
}
