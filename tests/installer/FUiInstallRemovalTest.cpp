#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FGenericUiApp.h"
#include "FGenericUiWindow.h"
#include "FHeadlessDesktop.h"
#include "FHeadlessUiWindow.h"
#include "FIStorageClass.h"
#include "FOsQuitSignal.h"
#include "FOsSingleInstance.h"
#include "FPropList.h"
#include "FScopedFileSizeLimit.h"
#include "FScopedTempFolder.h"
#include "FSha256.h"
#include "FUiInstallCopyControl.h"
#include "FUiInstallerMain.h"
#include "FXmlWriter.h"
#include "InstallerHarness.h"
#include "InstallerRecord.h"
#include "StorageClassRegistry.h"

namespace fs = std::filesystem;

namespace
{

const char* const kList = R"(<INSTALL_LIST><FILELIST>
  <GROUP Filename="rawbench.bin"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>/bin" DestFileName="Rawbench" TargetExe="T"/></GROUP>
  <FOLDER Filename="skins"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>/share"/></FOLDER>
  <GROUP Filename="README"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>"/></GROUP>
</FILELIST></INSTALL_LIST>)";

const std::vector<ArchiveMember> kFiles = {
    {"rawbench.bin", "program"}, {"skins/a.png", "a"}, {"skins/dark/b.png", "b"}, {"README", "read me"}};

void RemovalSend(InstallerHarness& h, const char* message)
{
    h.Main()->UiRelayMessage(FWideString(message), nullptr);
}

void RemovalInstall(InstallerHarness& h)
{
    ASSERT_TRUE(h.Start(kList, kFiles));
    RemovalSend(h, "FrenchInstall");
    RemovalSend(h, "ShowWelcome");
    RemovalSend(h, "CopyFiles");
    ASSERT_GT(h.TickCopy(), 0);
}

// The built installer's own script: copy, registry, shortcuts and preference files.
void InstallBuilt(InstallerHarness& h, const char* language = "JapaneseInstall")
{
    ASSERT_TRUE(h.WriteBuiltInstaller());
    ASSERT_TRUE(h.Launch());
    h.StartInstall(language);
    ASSERT_GT(h.TickCopy(), 0);
}

void Uninstall(InstallerHarness& h)
{
    ASSERT_TRUE(h.Launch());
    ASSERT_NE(h.Main()->GetPreviousUninstallTree(), nullptr);
    RemovalSend(h, "Uninstall");
    h.Stop();
}

// The record marked as that of an installation that did not finish, whose removal the start
// runs unasked, by the same code as the uninstall page.
void MarkUnfinished(FPropList& record)
{
    record.FindChild("INSTALL_ROOT")->SetBool(FWideString("Unfinished"), true);
}

// A start and its removal: asked for on the uninstall page, or run by the start itself.
void StartAndRemove(InstallerHarness& h, bool unasked)
{
    ASSERT_TRUE(h.Launch());
    EXPECT_EQ(h.ShowsPage("UninstallPage"), !unasked);
    if (!unasked)
        RemovalSend(h, "Uninstall");
}

// The instance folder a program makes in the home when the session has no runtime folder.
std::string InstanceFolder(const InstallerHarness& h)
{
    return h.Home() + "/.cache/rawbench-instances-" + std::to_string(geteuid());
}

std::string Url(const std::string& path)
{
    return Utf8FromWide(UrlOf(path));
}

void RewriteRecord(InstallerHarness& h, const std::function<void(FPropList&)>& edit)
{
    std::unique_ptr<FPropList> record = ReadXmlFile(h.MakerFolder() + "/Uninstall.xml");
    ASSERT_NE(record, nullptr);
    edit(*record);
    FWideString name;
    FIFolder* folder = OpenFolderURL(UrlOf(h.MakerFolder()), name, false);
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(WritePropListXml(record.get(), folder, FWideString("Uninstall.xml")));
    folder->Release();
}

// Every FileName, FolderName and Link_Name that begins with `from` begins with `to` instead.
void MoveNames(FPropList& node, const std::string& from, const std::string& to)
{
    for (const char* key : {"FileName", "FolderName", "Link_Name"}) {
        const std::string value = Utf8FromWide(node.GetString(FWideString(key), FWideString()));
        if (value.rfind(from, 0) == 0)
            node.SetString(FWideString(key), WideFromUtf8(to + value.substr(from.size())));
    }
    for (FPropList* child = node.GetFirstChild(); child; child = child->GetNext())
        MoveNames(*child, from, to);
}

} // namespace

TEST(InstallRemoval, InstallThenUninstallLeavesTheHomeByteForByteAsItWas)
{
    InstallerHarness h;
    FScopedEnv runtime("XDG_RUNTIME_DIR", "");
    FScopedEnv cache("XDG_CACHE_HOME", h.Home() + "/.cache");
    fs::create_directories(h.Home() + "/.cache");
    ASSERT_TRUE(h.WriteBuiltInstaller());
    const std::map<std::string, std::string> before = SnapshotTree(h.Home());
    InstallBuilt(h);
    EXPECT_TRUE(PathExists(h.Destination() + "/Rawbench"));
    EXPECT_TRUE(PathExists(h.MakerFolder() + "/AutoLaunchPreferences.xml"));
    // The program ran once and left its instance lock, as a start without a runtime folder does.
    fs::create_directories(InstanceFolder(h));
    fs::permissions(InstanceFolder(h), fs::perms::owner_all);
    std::ofstream(InstanceFolder(h) + "/Rawbench.lock") << "";
    Uninstall(h);
    EXPECT_EQ(SnapshotTree(h.Home()), before);
}

TEST(InstallRemoval, AFailedOrCancelledInstallationIsTakenBackWhole)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "disk full");
        InstallerHarness h;
        // The licence comes last and is too big for the disk that is left.
        ASSERT_TRUE(h.WriteBuiltInstaller(std::string(400000, 'r')));
        const std::map<std::string, std::string> before = SnapshotTree(h.Home());
        ASSERT_TRUE(h.Launch());
        h.StartInstall("EnglishInstall");
        if (cancel) {
            for (int i = 0; i < 4; ++i)
                h.Copy()->Tick(10);
            ASSERT_TRUE(PathExists(h.Destination() + "/Rawbench"));
            ASSERT_TRUE(h.Click("SetupWin.ProgressPage.CancelButton"));
            // The window closes once the loop takes the close it was sent.
            EXPECT_TRUE(h.RunQueuedEvents());
        } else {
            FScopedFileSizeLimit limit(300000);
            h.TickCopy();
            EXPECT_NE(h.ShownText("SetupWin.ErrorPage.ErrorText").find("disk"), std::string::npos);
        }
        h.Stop();
        EXPECT_EQ(SnapshotTree(h.Home()), before);
    }
}

namespace
{

enum class EWayOut { kCancel, kWindowClose, kQuitSignal };

struct WayOut {
    EWayOut way;
    const char* name;
};

const WayOut kWaysOut[] = {
    {EWayOut::kCancel, "Cancel"},
    {EWayOut::kWindowClose, "window closed"},
    {EWayOut::kQuitSignal, "quit signal"},
};

// Ends the installer as the user or the session would; true when its loop ended.
bool EndInstaller(InstallerHarness& h, EWayOut way)
{
    switch (way) {
    case EWayOut::kCancel:
        return h.Click("SetupWin.ProgressPage.CancelButton") && h.RunQueuedEvents();
    case EWayOut::kWindowClose: {
        auto* window = dynamic_cast<FGenericUiWindow*>(h.App()->FindUiWindow(FWideString("SetupWin")));
        auto* os = window ? dynamic_cast<FHeadlessUiWindow*>(window->GetOsWindow()) : nullptr;
        if (!os)
            return false;
        os->InjectClose();
        return h.RunQueuedEvents();
    }
    case EWayOut::kQuitSignal:
        InstallOsQuitSignals();
        raise(SIGTERM);
        // The loop's next pass takes the signal (and the copy one more tick).
        HeadlessAdvanceTime(10);
        RestoreOsQuitSignals();
        return GetHeadlessDesktop().quit;
    }
    return false;
}

} // namespace

// However the installer ends in the middle of the copy, it ends as Cancel does: what the
// copy put in place goes, and an earlier installation in the destination whose record was
// lost gets back the files the copy had replaced.
TEST(InstallRemoval, ClosingTheWindowOrQuittingMidCopyTakesTheInstallationBackAsCancelDoes)
{
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier installation" : "fresh");
        std::map<std::string, std::string> cancelled;
        for (const WayOut& out : kWaysOut) {
            SCOPED_TRACE(out.name);
            InstallerHarness h;
            // The licence comes last and takes several ticks.
            ASSERT_TRUE(h.WriteBuiltInstaller(std::string(800000, 'r')));
            if (earlier) {
                // Its record was lost: the installer offers to install, over it.
                fs::create_directories(h.Destination());
                std::ofstream(h.Destination() + "/Rawbench") << "the earlier program";
                std::ofstream(h.Destination() + "/LICENSE") << "the earlier licence";
            }
            const std::map<std::string, std::string> before = SnapshotTree(h.Home());
            ASSERT_TRUE(h.Launch());
            h.StartInstall("EnglishInstall");
            for (int i = 0; i < 4; ++i)
                h.Copy()->Tick(10);
            ASSERT_EQ(ReadWholeFile(h.Destination() + "/Rawbench"), "#!/bin/sh\nexit 0\n");
            ASSERT_GT(h.Copy()->GetRemaining(), 0);
            EXPECT_TRUE(EndInstaller(h, out.way));
            h.Stop();
            const std::map<std::string, std::string> after = SnapshotTree(h.Home());
            if (out.way == EWayOut::kCancel)
                cancelled = after;
            EXPECT_EQ(after, cancelled);
            // An earlier installation's files that the copy had replaced are back as they were.
            EXPECT_EQ(after, before);
        }
    }
}

// Before the copy nothing is written; once it is done, the installation stays.
TEST(InstallRemoval, ClosingTheWindowOrQuittingBeforeOrAfterTheCopyKeepsWhatIsThere)
{
    for (const bool copied : {false, true}) {
        for (const WayOut& out : kWaysOut) {
            if (out.way == EWayOut::kCancel)
                continue;
            SCOPED_TRACE(std::string(out.name) + (copied ? " after the copy" : " before the copy"));
            InstallerHarness h;
            ASSERT_TRUE(h.WriteBuiltInstaller());
            const std::map<std::string, std::string> before = SnapshotTree(h.Home());
            ASSERT_TRUE(h.Launch());
            for (const char* message : {"EnglishInstall", "ShowWelcome", "ShowChoose"})
                RemovalSend(h, message);
            if (copied) {
                RemovalSend(h, "ShowProgress");
                RemovalSend(h, "CopyFiles");
                ASSERT_GT(h.TickCopy(), 0);
            }
            EXPECT_TRUE(EndInstaller(h, out.way));
            h.Stop();
            if (copied) {
                EXPECT_EQ(ReadWholeFile(h.Destination() + "/Rawbench"), "#!/bin/sh\nexit 0\n");
                ASSERT_TRUE(h.Launch());
                EXPECT_NE(h.Main()->GetPreviousUninstallTree(), nullptr);
            } else {
                EXPECT_EQ(SnapshotTree(h.Home()), before);
            }
        }
    }
}

TEST(InstallRemoval, AReadOnlyDestinationIsRefusedWithAClearErrorAndNothingIsWritten)
{
    InstallerHarness h;
    ASSERT_TRUE(h.WriteBuiltInstaller());
    fs::create_directories(h.Home() + "/Apps/locked");
    const std::map<std::string, std::string> before = SnapshotTree(h.Home());
    ASSERT_TRUE(h.Launch());
    RemovalSend(h, "EnglishInstall");
    RemovalSend(h, "ShowWelcome");
    RemovalSend(h, "ShowChoose");
    // The destination page refuses a read-only folder outright.
    fs::permissions(h.Home() + "/Apps/locked", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(h.Main()->CheckDestination(UrlOf(h.Home() + "/Apps/locked/Rawbench")));
    fs::permissions(h.Home() + "/Apps/locked", fs::perms::owner_write, fs::perm_options::add);
    // One that turns read-only after it was chosen fails at the copy, before anything is written.
    FWideString chosen = UrlOf(h.Home() + "/Apps/locked/Rawbench/");
    h.Main()->UiRelayMessage(FWideString("DirectoryChanged"), &chosen);
    fs::permissions(h.Home() + "/Apps/locked", fs::perms::owner_write, fs::perm_options::remove);
    RemovalSend(h, "ShowProgress");
    RemovalSend(h, "CopyFiles");
    h.TickCopy();
    fs::permissions(h.Home() + "/Apps/locked", fs::perms::owner_write, fs::perm_options::add);
    const std::string error = h.ShownText("SetupWin.ErrorPage.ErrorText");
    EXPECT_NE(error.find(h.Home() + "/Apps/locked/Rawbench cannot be written"), std::string::npos) << error;
    h.Stop();
    EXPECT_EQ(SnapshotTree(h.Home()), before);
}

TEST(InstallRemoval, ARunningProgramKeepsItsInstanceLock)
{
    InstallerHarness h;
    FScopedEnv runtime("XDG_RUNTIME_DIR", "");
    FScopedEnv cache("XDG_CACHE_HOME", h.Home() + "/.cache");
    RemovalInstall(h);
    fs::create_directories(InstanceFolder(h));
    fs::permissions(InstanceFolder(h), fs::perms::owner_all);
    const std::string lock = InstanceFolder(h) + "/Rawbench.lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Uninstall(h);
    close(fd);
    EXPECT_TRUE(PathExists(lock));
    EXPECT_FALSE(PathExists(h.Destination()));
}

TEST(InstallRemoval, FoldersHoldingTheUsersOwnFilesStay)
{
    InstallerHarness h;
    RemovalInstall(h);
    std::ofstream(h.Destination() + "/share/skins/mine.png") << "mine";
    Uninstall(h);
    EXPECT_EQ(ReadWholeFile(h.Destination() + "/share/skins/mine.png"), "mine");
    EXPECT_FALSE(fs::exists(h.Destination() + "/share/skins/a.png"));
    EXPECT_FALSE(fs::exists(h.Destination() + "/share/skins/dark"));
    EXPECT_FALSE(fs::exists(h.Destination() + "/bin"));
    EXPECT_FALSE(fs::exists(h.Destination() + "/README"));
    EXPECT_FALSE(fs::exists(h.Destination() + "/.rawbench-install"));
}

// A real installation whose record is then edited: whatever the record says, only what
// the installation wrote goes, and nothing of the user's.
TEST(InstallRemoval, AnEditedRecordDeletesNothingOfTheUsers)
{
    struct Case {
        const char* name;
        // Edits the record of an installation into `dest`; may put user files in place first.
        std::function<void(InstallerHarness&, FPropList&, const std::string& dest)> edit;
        // Files of the user's that must still be there afterwards, relative to the home.
        std::vector<std::string> kept;
        // Whether the real installation is still removed.
        bool installationGoes;
    };
    auto moveRoot = [](const char* folder, bool asFolderEntry) {
        return [folder, asFolderEntry](InstallerHarness& h, FPropList& record, const std::string& dest) {
            const std::string target = h.Home() + "/" + folder;
            fs::create_directories(target + "/Holiday");
            std::ofstream(target + "/README") << "the user's own read me";
            std::ofstream(target + "/Holiday/photo.jpg") << "photo";
            MoveNames(record, Url(dest), Url(target));
            if (asFolderEntry) {
                FPropList* files = record.FindChild("UNINSTALL_FILES");
                FPropList* node = new FPropList(files, "FILE");
                node->AddProp(FWideString("FileName"), UrlOf(target + "/Holiday"));
                node->SetBool(FWideString("Folder"), true);
            }
        };
    };
    const Case cases[] = {
        {"root at the documents",
         moveRoot("Documents", false),
         {"Documents/README", "Documents/Holiday/photo.jpg"},
         false},
        {"root at the pictures with a whole folder",
         moveRoot("Pictures", true),
         {"Pictures/README", "Pictures/Holiday/photo.jpg"},
         false},
        {"root at a sibling of the destination",
         moveRoot(".local/share/Talvo/Other", false),
         {".local/share/Talvo/Other/README", ".local/share/Talvo/Other/Holiday/photo.jpg"},
         false},
        {"a shortcut naming another program's entry",
         [](InstallerHarness& h, FPropList& record, const std::string&) {
             const std::string other = h.DataHome() + "/applications/other.desktop";
             std::ofstream(other) << "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
             // Even with the digest of one of ours copied onto it.
             FPropList* links = record.FindChild("UNINSTALL_SHELL_LINKS");
             FPropList* copy = links->AppendChild(*links->GetFirstChild());
             copy->SetString(FWideString("Link_Name"), WideFromUtf8(other));
         },
         {".local/share/applications/other.desktop"},
         true},
        {"a shortcut with the digest of another program's entry",
         [](InstallerHarness& h, FPropList& record, const std::string&) {
             const std::string other = h.DataHome() + "/applications/other.desktop";
             const std::string text = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
             std::ofstream(other) << text;
             FSha256 digest;
             digest.Add(text.data(), text.size());
             FPropList* node = new FPropList(record.FindChild("UNINSTALL_SHELL_LINKS"), "SHELL_LINK");
             node->AddProp(FWideString("Link_Name"), WideFromUtf8(other));
             AddDigest(node, text.size(), digest.FinishHex());
         },
         {".local/share/applications/other.desktop"},
         true},
        {"a file the user replaced after the installation",
         [](InstallerHarness&, FPropList&, const std::string& dest) {
             std::ofstream(dest + "/LICENSE") << "my notes";
         },
         {".local/share/Talvo/Rawbench/LICENSE"},
         true},
        {"names that climb out of the destination",
         [](InstallerHarness& h, FPropList& record, const std::string& dest) {
             std::ofstream(h.Home() + "/LICENSE") << "outside";
             FPropList* files = record.FindChild("UNINSTALL_FILES");
             for (FPropList* node = files->GetFirstChild(); node; node = node->GetNext()) {
                 const std::string name =
                     Utf8FromWide(node->GetString(FWideString("FileName"), FWideString()));
                 if (name.size() > 8 && name.compare(name.size() - 8, 8, "/LICENSE") == 0)
                     node->SetString(FWideString("FileName"),
                                     WideFromUtf8(Url(dest) + "/../../../../LICENSE"));
             }
         },
         {"LICENSE"},
         true},
        {"folders the installation did not make",
         [](InstallerHarness& h, FPropList& record, const std::string&) {
             fs::create_directories(h.Home() + "/Pictures/empty");
             FPropList* folders = record.FindChild("UNINSTALL_FOLDERS");
             // With and without the identity of a folder the installation did make.
             for (const char* folder : {"Pictures/empty", "Pictures"}) {
                 FPropList* node = folders->AppendChild(*folders->GetFirstChild());
                 node->SetString(FWideString("FolderName"), UrlOf(h.Home() + "/" + folder + "/"));
             }
             (new FPropList(folders, "FOLDER"))->AddProp(FWideString("FolderName"), UrlOf(h.Home() + "/"));
         },
         {"Pictures/empty/"},
         true},
    };
    // Removed from the uninstall page, or, the record that of an installation that did not
    // finish, by the start unasked: the user's files stay either way.
    for (const bool unfinished : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (unfinished ? ", the installation unfinished" : ""));
            InstallerHarness h;
            InstallBuilt(h);
            h.Stop();
            RewriteRecord(h, [&](FPropList& record) {
                c.edit(h, record, h.Destination());
                if (unfinished)
                    MarkUnfinished(record);
            });
            std::map<std::string, std::string> kept;
            for (const std::string& name : c.kept)
                kept[name] =
                    PathExists(h.Home() + "/" + name) ? ReadWholeFile(h.Home() + "/" + name) : "(missing)";
            StartAndRemove(h, unfinished);
            h.Stop();
            for (const auto& [name, bytes] : kept) {
                EXPECT_TRUE(PathExists(h.Home() + "/" + name)) << name;
                EXPECT_EQ(ReadWholeFile(h.Home() + "/" + name), bytes) << name;
            }
            EXPECT_TRUE(fs::is_directory(h.Home()));
            if (unfinished)
                continue;
            EXPECT_EQ(PathExists(h.Destination() + "/Rawbench"), !c.installationGoes);
            // An installation that stays keeps its record and its menu entry, so that it can still
            // be started, and removed later.
            EXPECT_EQ(PathExists(h.MakerFolder() + "/Uninstall.xml"), !c.installationGoes);
            EXPECT_EQ(PathExists(h.DataHome() + "/applications/" RB_APP_ID ".desktop"), !c.installationGoes);
        }
    }
}

// A record whose destination does not carry the installation's stamp, or is missing, may
// have been edited or damaged: nothing is removed, the record stays, and the page names the
// record and what it names, without inviting the user to remove a folder it only names.
TEST(InstallRemoval, ARecordWhoseFolderIsNotItsOwnOrMissingKeepsEverythingAndSaysSo)
{
    struct Case {
        const char* name;
        std::function<void(InstallerHarness&)> damage;
    };
    const Case cases[] = {
        {"the stamp gone",
         [](InstallerHarness& h) { std::remove((h.Destination() + "/.rawbench-install").c_str()); }},
        {"the destination removed by hand", [](InstallerHarness& h) { fs::remove_all(h.Destination()); }},
        {"the destination renamed in the record",
         [](InstallerHarness& h) {
             RewriteRecord(h, [&](FPropList& record) {
                 record.FindChild("INSTALL_ROOT")
                     ->SetString(FWideString("FolderName"), UrlOf(h.Home() + "/Programs/Rawbench/"));
             });
         }},
        {"the destination made the home in the record",
         [](InstallerHarness& h) {
             RewriteRecord(h, [&](FPropList& record) {
                 record.FindChild("INSTALL_ROOT")
                     ->SetString(FWideString("FolderName"), UrlOf(h.Home() + "/"));
             });
         }},
        {"the destination made the documents in the record",
         [](InstallerHarness& h) {
             fs::create_directories(h.Home() + "/Documents");
             std::ofstream(h.Home() + "/Documents/.rawbench-install") << "Rawbench installation 0\n";
             RewriteRecord(h, [&](FPropList& record) {
                 record.FindChild("INSTALL_ROOT")
                     ->SetString(FWideString("FolderName"), UrlOf(h.Home() + "/Documents/"));
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerHarness h;
        InstallBuilt(h, "EnglishInstall");
        h.Stop();
        c.damage(h);
        const std::map<std::string, std::string> damaged = SnapshotTree(h.Home());
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(h.Launch());
            RemovalSend(h, "Uninstall");
            const std::string heading = h.ShownText("SetupWin.RemovedPage.RemovedHeading");
            const std::string text = h.ShownText("SetupWin.RemovedPage.RemovedText");
            h.Stop();
            EXPECT_EQ(heading, "Rawbench was not removed.");
            EXPECT_EQ(SnapshotTree(h.Home()), damaged);
            EXPECT_EQ(text.find("Rawbench has been removed"), std::string::npos) << text;
            EXPECT_NE(text.find("looks damaged"), std::string::npos) << text;
            EXPECT_NE(text.find("record stays:<LF>" + h.MakerFolder() + "/Uninstall.xml"), std::string::npos)
                << text;
            // What is still there is named as kept; no folder is offered for removal.
            EXPECT_NE(text.find(h.DataHome() + "/applications/" RB_APP_ID ".desktop"), std::string::npos)
                << text;
            EXPECT_EQ(text.find("yourself"), std::string::npos) << text;
            EXPECT_EQ(text.find("<LF>" + h.Home() + "/Documents<"), std::string::npos) << text;
            EXPECT_EQ(text.find("<LF>" + h.Home() + "<"), std::string::npos) << text;
        }
    }
}

// A copy killed in the middle leaves a piece of a file in the destination and, over an
// earlier installation, the earlier file set aside: the next install puts the earlier file
// back before it copies, the next uninstall before it removes, and neither leaves a piece.
TEST(InstallRemoval, WhatAKilledCopyLeftGoesWithTheNextInstallOrUninstall)
{
    {
        SCOPED_TRACE("uninstall");
        InstallerHarness h;
        ASSERT_TRUE(h.WriteBuiltInstaller());
        const std::map<std::string, std::string> before = SnapshotTree(h.Home());
        InstallBuilt(h);
        h.Stop();
        std::ofstream(h.Destination() + "/.rbinst-abcdefgh.tmp") << std::string(100000, 'x');
        // The licence was set aside by the killed copy of a reinstallation, and not yet replaced.
        fs::rename(h.Destination() + "/LICENSE", h.Destination() + "/.rbkeep-LICENSE");
        Uninstall(h);
        EXPECT_EQ(SnapshotTree(h.Home()), before);
    }
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "install, cancelled" : "install");
        InstallerHarness h;
        ASSERT_TRUE(h.WriteBuiltInstaller(std::string(800000, 'r')));
        fs::create_directories(h.Destination());
        std::ofstream(h.Destination() + "/Rawbench") << "the earlier program";
        std::ofstream(h.Destination() + "/.rbkeep-LICENSE") << "the earlier licence";
        std::ofstream(h.Destination() + "/.rbinst-abcdefgh.tmp") << "a piece";
        ASSERT_TRUE(h.Launch());
        h.StartInstall("EnglishInstall");
        if (cancel) {
            for (int i = 0; i < 4; ++i)
                h.Copy()->Tick(10);
            ASSERT_TRUE(h.Click("SetupWin.ProgressPage.CancelButton"));
            h.RunQueuedEvents();
        } else {
            ASSERT_GT(h.TickCopy(), 0);
        }
        h.Stop();
        EXPECT_EQ(h.ListTree(h.Destination()),
                  cancel ? (std::vector<std::string>{"LICENSE", "Rawbench"})
                         : (std::vector<std::string>{".rawbench-install", "LICENSE", "Preferences.xml",
                                                     "Rawbench", "Rawbench-User-Guide.html", "ui.btb"}));
        EXPECT_EQ(ReadWholeFile(h.Destination() + "/Rawbench"),
                  cancel ? "the earlier program" : "#!/bin/sh\nexit 0\n");
        EXPECT_EQ(ReadWholeFile(h.Destination() + "/LICENSE"),
                  cancel ? "the earlier licence" : std::string(800000, 'r'));
    }
}

// After Rawbench was used, its settings differ from what the installation wrote: the
// uninstallation keeps them and says where, unless the user asks on its page to remove
// them too.
TEST(InstallRemoval, TheUsersSettingsStayAndAreNamedUnlessTheUserAsksToRemoveThem)
{
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "kept");
        InstallerHarness h;
        ASSERT_TRUE(h.WriteBuiltInstaller());
        const std::map<std::string, std::string> before = SnapshotTree(h.Home());
        InstallBuilt(h, "EnglishInstall");
        h.Stop();
        std::ofstream(h.AppData() + "/Rawbench.state.xml", std::ios::app) << " ";
        std::ofstream(h.AppData() + "/settings.xml") << "saved adjustments";
        ASSERT_TRUE(h.Launch());
        EXPECT_EQ(h.ShownText("SetupWin.UninstallPage.SettingsPlace"), h.AppData());
        if (remove) {
            FIUiRelay* box = h.App()->GetUiRelay(FWideString("SetupWin.UninstallPage.RemoveSettings"));
            ASSERT_NE(box, nullptr);
            box->UiRelayMessage(FWideString("Press"), nullptr);
        }
        Send(h, "Uninstall");
        const std::string text = h.ShownText("SetupWin.RemovedPage.RemovedText");
        h.Stop();
        std::map<std::string, std::string> after = SnapshotTree(h.Home());
        if (remove) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(text.find(h.AppData()), std::string::npos) << text;
            continue;
        }
        EXPECT_NE(text.find("kept; a later Rawbench finds them again:<LF>" + h.AppData()), std::string::npos)
            << text;
        EXPECT_EQ(ReadWholeFile(h.AppData() + "/settings.xml"), "saved adjustments");
        for (const char* kept :
             {".config/Rawbench", ".config/Rawbench/Rawbench.state.xml", ".config/Rawbench/settings.xml"})
            EXPECT_EQ(after.erase(kept), 1u) << kept;
        EXPECT_EQ(after, before);
    }
}

// Without a runtime folder the installer's start makes its instance folder in the user's
// cache folder, making that too when it is missing: the removal leaves no folder behind
// that was not there.
TEST(InstallRemoval, NoCacheFolderIsLeftThatWasNotThere)
{
    InstallerHarness h;
    FScopedEnv runtime("XDG_RUNTIME_DIR", "");
    FScopedEnv cache("XDG_CACHE_HOME", "");
    ASSERT_TRUE(h.WriteBuiltInstaller());
    const std::map<std::string, std::string> before = SnapshotTree(h.Home());
    ASSERT_FALSE(GetOsInstanceFolder().empty());
    ASSERT_TRUE(PathExists(h.Home() + "/.cache"));
    InstallBuilt(h);
    Uninstall(h);
    EXPECT_EQ(SnapshotTree(h.Home()), before);
}

// A home whose path holds blanks, quotes, "%", "$" and letters beyond ASCII: the entries
// start the program at its real path and the whole installation goes again.
TEST(InstallRemoval, AHomeWithCharactersThatNeedQuotingInstallsAndGoesCleanly)
{
    InstallerHarness h("my \"home\" 100% $HOME ça");
    ASSERT_TRUE(h.WriteBuiltInstaller());
    const std::map<std::string, std::string> before = SnapshotTree(h.Home());
    InstallBuilt(h);
    // The entry is the text `cmake --install` writes for the same program: a "%" in the path
    // has a shell start it, since some launchers look for the program with "%%" in its name.
    const std::string menuEntry = h.DataHome() + "/applications/" RB_APP_ID ".desktop";
    const std::string entry = ReadWholeFile(menuEntry);
    EXPECT_EQ(entry, CMakeWrittenEntry(h.Destination() + "/Rawbench"));
    EXPECT_NE(entry.find("Exec=/bin/sh -c "), std::string::npos) << entry;
    EXPECT_EQ(ValidateDesktopEntry(menuEntry), "");
    Uninstall(h);
    EXPECT_EQ(SnapshotTree(h.Home()), before);
}

namespace
{

void RemovesNothingByARecordNamingFilesOutsideItsFolder(bool unfinished)
{
    InstallerHarness h;
    InstallBuilt(h, "EnglishInstall");
    h.Stop();
    const std::string elsewhere = h.Home() + "/Elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(h.Destination() + "/.rawbench-install", elsewhere + "/.rawbench-install");
    RewriteRecord(h, [&](FPropList& record) {
        record.FindChild("INSTALL_ROOT")->SetString(FWideString("FolderName"), UrlOf(elsewhere + "/"));
        if (unfinished)
            MarkUnfinished(record);
    });
    const std::map<std::string, std::string> edited = SnapshotTree(h.Home());
    const std::string record = h.MakerFolder() + "/Uninstall.xml";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first removal" : "second removal");
        StartAndRemove(h, unfinished);
        const std::string heading = h.ShownText("SetupWin.RemovedPage.RemovedHeading");
        const std::string text = h.ShownText("SetupWin.RemovedPage.RemovedText");
        h.Stop();
        EXPECT_EQ(heading, "Rawbench was not removed.");
        EXPECT_EQ(SnapshotTree(h.Home()), edited);
        EXPECT_NE(text.find("looks edited"), std::string::npos) << text;
        EXPECT_NE(text.find("the record stays:<LF>" + record), std::string::npos) << text;
        EXPECT_NE(text.find("The folder the record names:<LF>" + elsewhere + "<"), std::string::npos) << text;
        // Each installed file with the reason it stayed, and never as changed or the user's.
        const std::string outside = "Kept, because they lie outside the folder the record names:";
        const size_t listed = text.find(outside);
        ASSERT_NE(listed, std::string::npos) << text;
        const std::string list = text.substr(listed, text.find("<BR>", listed) - listed);
        for (const char* file : {"/Rawbench", "/Rawbench-User-Guide.html", "/LICENSE", "/Preferences.xml"})
            EXPECT_NE(list.find("<LF>" + h.Destination() + file), std::string::npos) << file << "\n" << text;
        EXPECT_NE(text.find(h.DataHome() + "/applications/" RB_APP_ID ".desktop"), std::string::npos) << text;
        EXPECT_NE(text.find(h.Home() + "/Desktop/Rawbench.desktop"), std::string::npos) << text;
        EXPECT_EQ(text.find("changed since the installation"), std::string::npos) << text;
        EXPECT_EQ(text.find("has been removed"), std::string::npos) << text;
    }
    // With the record named right again, the installation goes whole.
    RewriteRecord(h, [&](FPropList& record) {
        record.FindChild("INSTALL_ROOT")->SetString(FWideString("FolderName"), UrlOf(h.Destination() + "/"));
    });
    StartAndRemove(h, unfinished);
    EXPECT_EQ(h.ShowsPage("LanguagePage"), unfinished);
    h.Stop();
    EXPECT_FALSE(PathExists(h.Destination()));
    EXPECT_FALSE(PathExists(record));
}

} // namespace

// The installation's stamp copied into another folder and the record edited to name that
// folder: the record names installed files outside the folder it names, which the installation
// never does. Nothing is removed, the record stays, and the page says so and why of each file.
TEST(InstallRemoval, ARecordNamingInstalledFilesOutsideItsFolderRemovesNothingAndSaysWhy)
{
    // Removed from the uninstall page, or by the start unasked for an installation that did not
    // finish.
    for (const bool unfinished : {false, true}) {
        SCOPED_TRACE(unfinished ? "the installation unfinished" : "the installation finished");
        RemovesNothingByARecordNamingFilesOutsideItsFolder(unfinished);
    }
}
// What a removal cannot take although it is as the installation left it keeps the record, so
// that a later removal can finish; the page names each with its reason, and never says that
// Rawbench has been removed.
TEST(InstallRemoval, InstalledFilesThatStayKeepTheRecordAndAreNamedWithTheirReason)
{
    struct Case {
        const char* name;
        // Makes ready the home before the installation.
        std::function<void(InstallerHarness&)> before;
        // Runs on the installation before the removal; answers the reason the page gives.
        std::function<std::string(InstallerHarness&)> arrange;
        // The files that stay, in the destination.
        std::vector<std::string> staying;
        // Undoes what stops the removal, as the user would after reading the page.
        std::function<void(InstallerHarness&)> mend;
        // The user asks for the settings to go too: the record stays all the same.
        bool removeSettings;
        // The record is of an installation cut off: the start removes it unasked.
        bool unasked;
    };
    const Case cases[] = {
        {"a file reached through a link",
         [](InstallerHarness&) {},
         [](InstallerHarness& h) {
             fs::rename(h.Destination() + "/LICENSE", h.Home() + "/moved-LICENSE");
             fs::create_symlink(h.Home() + "/moved-LICENSE", h.Destination() + "/LICENSE");
             return std::string("the way to them passes through a link");
         },
         {"LICENSE"},
         [](InstallerHarness& h) {
             fs::remove(h.Destination() + "/LICENSE");
             fs::rename(h.Home() + "/moved-LICENSE", h.Destination() + "/LICENSE");
         },
         true,
         false},
        {"a folder that was there, unmarked in the record of an installation cut off",
         [](InstallerHarness& h) { fs::create_directories(h.Destination()); },
         [](InstallerHarness& h) {
             std::remove((h.Destination() + "/.rawbench-install").c_str());
             RewriteRecord(h, [](FPropList& record) {
                 record.FindChild("INSTALL_ROOT")->SetBool(FWideString("Unfinished"), true);
             });
             return std::string("no longer carries the installation's mark");
         },
         {"Rawbench", "Rawbench-User-Guide.html", "LICENSE", "Preferences.xml"},
         [](InstallerHarness& h) {
             for (const char* file :
                  {"/Rawbench", "/ui.btb", "/Rawbench-User-Guide.html", "/LICENSE", "/Preferences.xml"})
                 std::remove((h.Destination() + file).c_str());
         },
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerHarness h;
        ASSERT_TRUE(h.WriteBuiltInstaller());
        c.before(h);
        ASSERT_TRUE(h.Launch());
        h.StartInstall("EnglishInstall");
        ASSERT_GT(h.TickCopy(), 0);
        h.Stop();
        const std::string reason = c.arrange(h);
        const std::string record = h.MakerFolder() + "/Uninstall.xml";
        ASSERT_TRUE(h.Launch());
        if (c.removeSettings) {
            bool remove = true;
            h.Main()->UiRelayMessage(FWideString("RemoveSettings"), &remove);
        }
        if (!c.unasked)
            RemovalSend(h, "Uninstall");
        EXPECT_TRUE(h.ShowsPage("RemovedPage"));
        const std::string heading = h.ShownText("SetupWin.RemovedPage.RemovedHeading");
        const std::string text = h.ShownText("SetupWin.RemovedPage.RemovedText");
        h.Stop();
        EXPECT_EQ(heading, "Rawbench was not removed completely.");
        const size_t listed = text.find(reason);
        ASSERT_NE(listed, std::string::npos) << text;
        for (const std::string& file : c.staying) {
            EXPECT_TRUE(PathExists(h.Destination() + "/" + file)) << file;
            EXPECT_NE(text.find("<LF>" + h.Destination() + "/" + file, listed), std::string::npos)
                << file << text;
        }
        EXPECT_NE(text.find("so that a later removal can finish:<LF>" + record), std::string::npos) << text;
        EXPECT_EQ(text.find("changed since the installation"), std::string::npos) << text;
        EXPECT_TRUE(PathExists(record));
        // Once the user mends it, the next start finishes the removal.
        c.mend(h);
        ASSERT_TRUE(h.Launch());
        EXPECT_EQ(h.ShownText("SetupWin.UninstallPage.UninstallHeading"),
                  "A removal of Rawbench did not finish.");
        RemovalSend(h, "Uninstall");
        EXPECT_EQ(h.ShownText("SetupWin.RemovedPage.RemovedHeading"), "Rawbench has been removed.");
        h.Stop();
        EXPECT_FALSE(PathExists(record));
        EXPECT_FALSE(PathExists(h.MakerFolder()));
    }
}

// A record of an installation cut off, edited to name a folder that was there and folders in
// it as planned: before its stamp the installation made nothing in its destination, so no
// folder in it goes, empty or not.
TEST(InstallRemoval, AnUnfinishedRecordNamingAFolderThatWasThereTakesNoFolderFromIt)
{
    InstallerHarness h;
    InstallBuilt(h, "EnglishInstall");
    h.Stop();
    const std::string documents = h.Home() + "/Documents";
    fs::create_directories(documents + "/Holiday");
    std::ofstream(documents + "/README") << "the user's own read me";
    RewriteRecord(h, [&](FPropList& record) {
        MoveNames(record, Url(h.Destination()), Url(documents));
        record.FindChild("INSTALL_ROOT")->SetBool(FWideString("Unfinished"), true);
        (new FPropList(record.FindChild("UNINSTALL_FOLDERS"), "FOLDER"))
            ->AddProp(FWideString("FolderName"), UrlOf(documents + "/Holiday/"));
    });
    // The start removes it unasked: nothing it names is left, and it offers to install.
    ASSERT_TRUE(h.Launch());
    EXPECT_TRUE(h.ShowsPage("LanguagePage"));
    h.Stop();
    EXPECT_TRUE(fs::is_directory(documents + "/Holiday"));
    EXPECT_EQ(ReadWholeFile(documents + "/README"), "the user's own read me");
}
