/*
 * Drives the copy control by messages and checks the files on disk and the messages a probe
 * collects. CopyFiles reads the list and plans the entries at once, so refusals and entries can be
 * checked before the first tick. TickCopy then runs the copy to its end and returns the number of
 * ticks it took. At the end three lists go out, for folders, files and launches, which the
 * uninstall record is made from. Most tests go through StartCopy; the failure test goes through
 * the main controller, which also takes a failed copy back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FCodePage.h"
#include "FProbeObject.h"
#include "FPropList.h"
#include "FScopedFileSizeLimit.h"
#include "FUiInstallCopyControl.h"
#include "FUiInstallerMain.h"
#include "InstallerHarness.h"

namespace
{

// The target most tests need: this system, and straight into the destination.
const char* const kToDest = R"(Install_OS="Linux" DestDir="<TARGETDIR>")";

// Collects the data of one kind of message in the order of arrival. The data is text because
// DeclareKinds has told the probe how to read it.
std::vector<std::string> Messages(FProbeObject* probe, const std::string& name)
{
    std::vector<std::string> data;
    for (const FProbeRecord& record : probe->GetRecords()) {
        if (record.message == name)
            data.push_back(record.data);
    }
    return data;
}

// Records every list the copy control sends, as text.
struct ListRecorder {
    // Filled by a callback that holds a pointer to this object, so the recorder must stay where it
    // is for as long as the probe sends messages. The trees are turned into text on arrival. A
    // recorder made after StartCopy sees just the lists sent from then on.
    std::vector<std::string> lists;
    explicit ListRecorder(FProbeObject* probe)
    {
        probe->SetOnMessage([this](const FProbeRecord& record) {
            if (record.message == "ON_SEND_PROP_TREE")
                lists.push_back(DumpTree(static_cast<FPropList*>(record.pointer)));
        });
    }
};

// Message data comes as an untyped pointer, so the probe has to be told what lies behind it before
// the first message arrives. Progress is a number and is recorded as text such as "0.5".
void DeclareKinds(FProbeObject* probe)
{
    probe->SetDataKind("ON_PROGRESS", EProbeData::kDouble);
    probe->SetDataKind("ON_SEND_ERROR", EProbeData::kString);
    probe->SetDataKind("ON_COPY_FAILED", EProbeData::kString);
    probe->SetDataKind("ON_SEND_TARGET_EXE_NAME", EProbeData::kString);
    probe->SetDataKind("ON_SEND_TARGET_EXE_FOLDER", EProbeData::kString);
    probe->SetDataKind("ON_SEND_AUTO_LAUNCH_EXE_NAME", EProbeData::kString);
    probe->SetDataKind("ON_SEND_DEBUG_OS", EProbeData::kString);
}

// Starts the installer, points the copy at the destination in the language, and starts the copy.
bool StartCopy(InstallerHarness& h, const std::string& list, const std::vector<ArchiveMember>& payload,
               const char* language = "English", bool written = false)
{
    if (!(written ? h.Launch() : h.Start(list, payload)))
        return false;
    // The probe belongs to a launched installer, so its kinds are declared after the start and
    // before the copy sends anything.
    DeclareKinds(h.CopyProbe());
    FWideString lang(language), dest = UrlOf(h.Destination());
    h.Copy()->UiRelayMessage(FWideString("Language"), &lang);
    h.Copy()->UiRelayMessage(FWideString("TargetDirectory"), &dest);
    // Drops the messages of the launch and the setup, so tests can count those of the copy
    // exactly.
    h.CopyProbe()->Clear();
    // The plan is made within this call. The result is true even when the list is refused, so
    // callers look for ON_SEND_ERROR to learn how it went.
    h.Copy()->UiRelayMessage(FWideString("CopyFiles"), nullptr);
    return true;
}

// Joins the folder within a group and the file name, as in "grp/sub/z.txt". An entry without a
// folder gets no leading slash.
std::vector<std::string> EntryNames(FUiInstallCopyControl* copy)
{
    std::vector<std::string> names;
    for (const InstallFileRecord& entry : copy->GetEntries())
        names.push_back(Utf8FromWide(entry.m_subPath) + (entry.m_subPath.IsEmpty() ? "" : "/") +
                        Utf8FromWide(entry.m_fileName));
    return names;
}

// Temporary copies left behind below a folder.
int TempFilesIn(const InstallerHarness& h, const std::string& folder)
{
    int count = 0;
    // The mark of a temporary copy may stand anywhere in the name, so copies in subfolders and
    // with longer endings count too.
    for (const std::string& name : h.ListTree(folder))
        count += name.find(".rbinst") != std::string::npos ? 1 : 0;
    return count;
}

int CopyMode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

} // namespace
// In "aaa" the match for "aa" is taken from the left and the search goes on behind the inserted
// "b", which gives "ba". A replacement that contains the token is not expanded again, which would
// otherwise never end. An empty token changes nothing.
TEST(ReplaceAllTokens, ReplacesEveryOccurrenceLeftmostFirstWithoutRescanning)
{
    struct Case {
        const char* text;
        const char* token;
        const char* replacement;
        const char* expected;
    } const cases[] = {
        {"<A>/x/<A>", "<A>", "/t", "/t/x//t"},
        {"no token here", "<A>", "/t", "no token here"},
        {"aaa", "aa", "b", "ba"},
        {"<A>", "<A>", "<A><A>", "<A><A>"},
        {"keep", "", "x", "keep"},
        {"<a>", "<A>", "x", "<a>"},
    };
    for (const Case& c : cases) {
        FWideString text(c.text);
        ReplaceAllTokens(text, FWideString(c.token), FWideString(c.replacement));
        EXPECT_EQ(Utf8FromWide(text), c.expected) << c.text << " / " << c.token;
    }
}

// A target needs a system that fits, so one without Install_OS is dropped, while AllWindows counts
// here as well. A missing language or "All" fits every choice. Both names are compared with their
// case, which is why "linux" and "french" are left out.
TEST(InstallCopyControl, KeepsOnlyTargetsForThisSystemAndTheChosenLanguage)
{
    InstallerHarness h;
    const std::string list = FileList({
        {"no_os", R"(DestDir="<TARGETDIR>")"},
        {"all_windows", R"(Install_OS="AllWindows" DestDir="<TARGETDIR>")"},
        {"linux", R"(Install_OS="Linux" DestDir="<TARGETDIR>")"},
        {"linux_lower", R"(Install_OS="linux" DestDir="<TARGETDIR>")"},
        {"xp", R"(Install_OS="WindowsXP" DestDir="<TARGETDIR>")"},
        {"french", R"(Install_OS="Linux" Language="French" DestDir="<TARGETDIR>")"},
        {"german", R"(Install_OS="Linux" Language="German" DestDir="<TARGETDIR>")"},
        {"all_languages", R"(Install_OS="Linux" Language="All" DestDir="<TARGETDIR>")"},
        {"french_lower", R"(Install_OS="Linux" Language="french" DestDir="<TARGETDIR>")"},
    });
    // The archive holds none of the listed files. The entries are planned all the same, since
    // sources are not read until the copy runs.
    ASSERT_TRUE(StartCopy(h, list, {}, "French"));
    EXPECT_EQ(Utf8FromWide(h.Copy()->GetOsName()), "Linux");
    EXPECT_EQ(EntryNames(h.Copy()),
              (std::vector<std::string>{"all_windows", "linux", "french", "all_languages"}));
}

// Placeholders are replaced first and the resulting folder is then judged, so a path that climbs
// out through ".." is refused just like an absolute one. Backslashes count as separators.
TEST(InstallCopyControl, ExpandsPlaceholdersAndRefusesFoldersOutsideTheDestination)
{
    struct Case {
        const char* destDir;
        const char* expectedSub; // below the destination, or null when refused
        const char* error;
    } const cases[] = {
        {"<TARGETDIR>", "", nullptr},
        {"<TARGETDIR>/bin", "bin/", nullptr},
        {"<TARGETDIR>\\bin", "bin/", nullptr},
        {"<TEMPDIR>", nullptr, "outside the destination"},
        {"<SYSTEMDIR>", nullptr, "outside the destination"},
        {"<TARGETDIR>/../escape", nullptr, "outside the destination"},
        {"/etc", nullptr, "outside the destination"},
        {"<TARGETDIR>/<VERSION>", nullptr, "unknown placeholder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destDir);
        InstallerHarness h;
        const std::string list =
            FileList({{"a.bin", std::string("Install_OS=\"Linux\" DestDir=\"") + c.destDir + "\""}});
        ASSERT_TRUE(StartCopy(h, list, {{"a.bin", "A"}}));
        // A refusal means one error, one failure message, no entries and no folder made. The
        // install folder's parent is looked at, so a folder made too early would show.
        if (!c.expectedSub) {
            const std::vector<std::string> errors = Messages(h.CopyProbe(), "ON_SEND_ERROR");
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
            EXPECT_EQ(Messages(h.CopyProbe(), "ON_COPY_FAILED").size(), 1u);
            EXPECT_TRUE(h.Copy()->GetEntries().empty());
            EXPECT_TRUE(h.ListTree(h.DataHome() + "/Talvo").empty());
            continue;
        }
        ASSERT_EQ(h.Copy()->GetEntries().size(), 1u);
        const InstallFileRecord& entry = h.Copy()->GetEntries()[0];
        // The planned folder is a URL that ends in a slash, also when it is the destination
        // itself.
        EXPECT_EQ(Utf8FromWide(entry.m_destFolderURL),
                  Utf8FromWide(UrlOf(h.Destination())) + "/" + c.expectedSub);
        // One small file takes a start tick and one tick for its single piece.
        EXPECT_EQ(h.TickCopy(), 2);
        EXPECT_EQ(ReadWholeFile(h.Destination() + "/" + c.expectedSub + "a.bin"), "A");
    }
}

// Files may be stored under another name than they have in the archive, and whatever is recorded
// for later use has to carry the stored name.
TEST(InstallCopyControl, RecordsLaunchesByTheStoredNameAndMakesStartableFilesExecutable)
{
    InstallerHarness h;
    // The numeric entities put quotes into the command line, so a destination with blanks stays
    // one argument.
    const std::string list = R"(<INSTALL_LIST><FILELIST>
      <GROUP Filename="tool.bin"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>/bin" DestFileName="tool">
        <LAUNCH RunTime="PostInstall" CommandLine="--home &#34;<TARGETDIR>&#34;"/>
        <LAUNCH RunTime="PreDeletion" CommandLine="--quit"/>
      </TARGET></GROUP>
      <GROUP Filename="rawbench.bin"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>" DestFileName="Rawbench" TargetExe="T"/></GROUP>
      <GROUP Filename="helper.bin" AutoLaunchExe="YES"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>"/></GROUP>
      <GROUP Filename="readme.txt"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>" Uninstall="F"/></GROUP>
    </FILELIST></INSTALL_LIST>)";
    ASSERT_TRUE(StartCopy(
        h, list, {{"tool.bin", "T"}, {"rawbench.bin", "R"}, {"helper.bin", "H"}, {"readme.txt", "read me"}}));
    ListRecorder recorder(h.CopyProbe());
    const std::string dest = Utf8FromWide(UrlOf(h.Destination()));
    // These messages are sent while the copy is being planned, so they are there before the first
    // tick.
    EXPECT_EQ(Messages(h.CopyProbe(), "ON_SEND_TARGET_EXE_NAME"), (std::vector<std::string>{"Rawbench"}));
    EXPECT_EQ(Messages(h.CopyProbe(), "ON_SEND_TARGET_EXE_FOLDER"), (std::vector<std::string>{dest + "/"}));
    EXPECT_EQ(Messages(h.CopyProbe(), "ON_SEND_AUTO_LAUNCH_EXE_NAME"),
              (std::vector<std::string>{dest + "/helper.bin"}));
    // A file with two launch entries is copied twice.
    EXPECT_EQ(EntryNames(h.Copy()),
              (std::vector<std::string>{"tool.bin", "tool.bin", "rawbench.bin", "helper.bin", "readme.txt"}));
    // Five entries at two ticks each, as the tool counts twice.
    EXPECT_EQ(h.TickCopy(), 10);

    // Folders, files and launches, in this order; the indexes below rely on it.
    ASSERT_EQ(recorder.lists.size(), 3u);
    // The read-me is copied but missing here because its target says it is not to be uninstalled.
    // The tool is listed once per entry.
    EXPECT_EQ(recorder.lists[1], "UNINSTALL_FILES\n  FILE FileName=" + dest + "/bin/tool\n  FILE FileName=" +
                                     dest + "/bin/tool\n  FILE FileName=" + dest +
                                     "/Rawbench\n  FILE FileName=" + dest + "/helper.bin\n");
    // The file is named by URL, but the placeholder inside the command line becomes a plain path,
    // as the started program gets that text as it is.
    EXPECT_EQ(recorder.lists[2], "LAUNCH_LIST\n  LAUNCH FileName=" + dest +
                                     "/bin/tool CommandLine=--home \"" + h.Destination() +
                                     "\" RunTime=PostInstall\n  LAUNCH FileName=" + dest +
                                     "/bin/tool CommandLine=--quit RunTime=PreDeletion\n");
    // Three different marks make a file startable: a launch entry, being the target program, and
    // being started automatically. All three have to set the execute bits for user, group and
    // others.
    for (const char* startable : {"/bin/tool", "/Rawbench", "/helper.bin"})
        EXPECT_EQ(CopyMode(h.Destination() + startable) & 0111, 0111) << startable;
    // A file without such a mark must not become executable.
    EXPECT_EQ(CopyMode(h.Destination() + "/readme.txt") & 0111, 0);
    EXPECT_EQ(ReadWholeFile(h.Destination() + "/readme.txt"), "read me");
}

// The first tick of a file opens it and the following ones carry 262144 bytes at most. A file of
// exactly that size takes 1 + 1 = 2 ticks, one byte more takes 1 + 2 = 3, and both together take
// 5. Progress goes by finished files, so the first of two gives 0.5 whatever its size.
TEST(InstallCopyControl, CopiesOnePieceOfAtMost256KiBPerTickAfterAStartTick)
{
    const std::string exact(262144, 'x');
    std::string longer(262145, 'y');
    // The one byte of the second piece differs from the rest, so a lost or repeated piece shows in
    // the comparison.
    longer.back() = 'z';
    struct Case {
        std::vector<ArchiveMember> files;
        int ticks;
        std::vector<std::string> progress;
    } const cases[] = {
        {{{"exact.bin", exact}}, 2, {"0", "1"}},
        {{{"longer.bin", longer}}, 3, {"0", "1"}},
        {{{"exact.bin", exact}, {"longer.bin", longer}}, 5, {"0", "0.5", "1"}},
        // An empty file is done in its start tick, and still recorded.
        {{{"exact.bin", exact}, {"empty.bin", ""}}, 3, {"0", "0.5", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        InstallerHarness h;
        std::vector<std::pair<std::string, std::string>> groups;
        for (const ArchiveMember& file : c.files)
            groups.push_back({file.name, kToDest});
        // The list is built from the same files as the archive, in the same order, which fixes the
        // order of the progress values.
        ASSERT_TRUE(StartCopy(h, FileList(groups), c.files));
        ListRecorder recorder(h.CopyProbe());
        EXPECT_EQ(h.TickCopy(), c.ticks);
        EXPECT_EQ(Messages(h.CopyProbe(), "ON_PROGRESS"), c.progress);
        EXPECT_EQ(Messages(h.CopyProbe(), "ON_COPY_COMPLETE").size(), 1u);
        for (const ArchiveMember& file : c.files)
            EXPECT_EQ(ReadWholeFile(h.Destination() + "/" + file.name), file.bytes) << file.name;
        ASSERT_EQ(recorder.lists.size(), 3u);
        // The dump has a heading line and one line per file, so the empty file has to be recorded
        // as well.
        EXPECT_EQ(std::count(recorder.lists[1].begin(), recorder.lists[1].end(), '\n'),
                  static_cast<long>(c.files.size() + 1));
        // Finished files have taken their final names, and no temporary copy may stay beside them.
        EXPECT_EQ(TempFilesIn(h, h.Destination()), 0);
    }
}

// The one target names no system, so nothing is left to copy. Completion has to come without a
// tick, or the installer would wait for a copy that never runs.
TEST(InstallCopyControl, ListWithEveryTargetFilteredOutFinishesAtOnce)
{
    InstallerHarness h;
    ASSERT_TRUE(StartCopy(h, FileList({{"a.bin", R"(DestDir="<TARGETDIR>")"}}), {{"a.bin", "A"}}));
    // The start is announced in full, with a progress of 0, before the copy finishes.
    EXPECT_EQ(h.CopyProbe()->GetMessages(),
              "ON_START_COPY,ON_PROGRESS,ON_SEND_DEBUG_OS,ON_SEND_DEBUG_SYS,ON_SEND_DEBUG_TAR,"
              "ON_SEND_PROP_TREE,ON_SEND_PROP_TREE,ON_SEND_PROP_TREE,ON_COPY_COMPLETE");
    EXPECT_EQ(Messages(h.CopyProbe(), "ON_PROGRESS"), std::vector<std::string>{"0"});
    EXPECT_EQ(Messages(h.CopyProbe(), "ON_SEND_DEBUG_OS"), std::vector<std::string>{"Linux"});
    // Zero ticks, because the copy had already ended inside StartCopy.
    EXPECT_EQ(h.TickCopy(), 0);
}

// Removal can take just the folders the install made, so they are noted when found missing,
// parents before children. The second file adds nothing, as its folder was noted for the first,
// while "sub" is a folder of its own.
TEST(InstallCopyControl, NotesMissingFoldersOutermostFirstOnce)
{
    InstallerHarness h;
    const std::string list = FileList({
        {"a.bin", R"(Install_OS="Linux" DestDir="<TARGETDIR>/Sub/Deeper")"},
        {"b.bin", R"(Install_OS="Linux" DestDir="<TARGETDIR>/Sub")"},
        // Another folder on this file system, though it differs only in case.
        {"c.bin", R"(Install_OS="Linux" DestDir="<TARGETDIR>/sub")"},
    });
    ASSERT_TRUE(StartCopy(h, list, {{"a.bin", "A"}, {"b.bin", "B"}, {"c.bin", "C"}}));
    ListRecorder recorder(h.CopyProbe());
    // Three files at two ticks each.
    EXPECT_EQ(h.TickCopy(), 6);
    const std::string data = Utf8FromWide(UrlOf(h.DataHome()));
    ASSERT_EQ(recorder.lists.size(), 3u);
    // The two outer folders were missing too and belong to the list, each with a closing slash.
    EXPECT_EQ(recorder.lists[0],
              "UNINSTALL_FOLDERS\n  FOLDER FolderName=" + data + "/Talvo/\n  FOLDER FolderName=" + data +
                  "/Talvo/Rawbench/\n  FOLDER FolderName=" + data +
                  "/Talvo/Rawbench/Sub/\n  FOLDER FolderName=" + data +
                  "/Talvo/Rawbench/Sub/Deeper/\n  FOLDER FolderName=" + data + "/Talvo/Rawbench/sub/\n");
}

// The same group is taken from the archive or, with Bundle="F", from a folder beside the
// installer. Either source has to give the same entries and the same tree.
TEST(InstallCopyControl, FolderGroupsCopyTheirTreeFromBesideTheInstallerOrFromTheArchive)
{
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive);
        InstallerHarness h;
        const std::string list =
            std::string("<INSTALL_LIST><FILELIST ") + (archive ? "" : R"(Bundle="F" Folder="payload")") +
            R"(><FOLDER Filename="grp"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>/share"/></FOLDER>
              </FILELIST></INSTALL_LIST>)";
        std::vector<ArchiveMember> payload;
        if (archive) {
            // The last member lies outside the group and has to be left where it is.
            payload = {{"grp/x.txt", "x"}, {"grp/y.txt", "y"}, {"grp/sub/z.txt", "z"}, {"other/w.txt", "w"}};
        } else {
            // The installer lies in Downloads, so the payload folder named in the list is looked
            // for there.
            std::filesystem::create_directories(h.Home() + "/Downloads/payload/grp/sub");
            std::ofstream(h.Home() + "/Downloads/payload/grp/x.txt") << "x";
            std::ofstream(h.Home() + "/Downloads/payload/grp/y.txt") << "y";
            std::ofstream(h.Home() + "/Downloads/payload/grp/sub/z.txt") << "z";
        }
        ASSERT_TRUE(StartCopy(h, list, payload));
        std::vector<std::string> names = EntryNames(h.Copy());
        // Sorted first, because the order in which a folder is listed is not part of what is
        // tested.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"grp/sub/z.txt", "grp/x.txt", "grp/y.txt"}));
        EXPECT_EQ(h.TickCopy(), 6);
        // The group's own name and its subfolders are kept below the target folder.
        EXPECT_EQ(ReadWholeFile(h.Destination() + "/share/grp/sub/z.txt"), "z");
        EXPECT_EQ(ReadWholeFile(h.Destination() + "/share/grp/x.txt"), "x");
        EXPECT_FALSE(PathExists(h.Destination() + "/share/other"));
    }
}

// The whole list is checked before the first byte is written. In the case with one good and one
// climbing member, the good one must not be copied either. A misspelt key is an error and is not
// skipped, since its target would otherwise silently lose its folder.
TEST(InstallCopyControl, RefusesHostileNamesAndUnknownKeysBeforeWritingAnything)
{
    struct Case {
        const char* name;
        std::string list;
        std::vector<ArchiveMember> payload;
        const char* error;
    } const cases[] = {
        {"file name with ..", FileList({{"../evil", kToDest}}), {{"../evil", "E"}}, "unsafe file"},
        {"stored name with a slash",
         FileList({{"a.bin", R"(Install_OS="Linux" DestDir="<TARGETDIR>" DestFileName="/tmp/evil")"}}),
         {{"a.bin", "A"}},
         "unsafe file"},
        {"archive member leaving its folder",
         R"(<INSTALL_LIST><FILELIST><FOLDER Filename="grp"><TARGET Install_OS="Linux" DestDir="<TARGETDIR>"/></FOLDER></FILELIST></INSTALL_LIST>)",
         {{"grp/ok.txt", "ok"}, {"grp/../../../evil", "E"}},
         "unsafe name"},
        {"source folder leaving the installer's folder",
         FileList({{"a.bin", kToDest}}, R"(Bundle="F" Folder="..")"),
         {},
         "unsafe source folder"},
        {"misspelt key",
         FileList({{"a.bin", R"(Install_OS="Linux" DestDri="<TARGETDIR>")"}}),
         {{"a.bin", "A"}},
         "unknown key \"DestDri\""},
        {"damaged list", "<INSTALL_LIST><FILELIST", {}, "missing or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerHarness h;
        // The start itself succeeds in every case; the refusal is reported by message.
        ASSERT_TRUE(StartCopy(h, c.list, c.payload));
        const std::vector<std::string> errors = Messages(h.CopyProbe(), "ON_SEND_ERROR");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        EXPECT_EQ(Messages(h.CopyProbe(), "ON_COPY_FAILED").size(), 1u);
        // Nothing was queued, so there is no tick to run.
        EXPECT_EQ(h.TickCopy(), 0);
        EXPECT_TRUE(h.ListTree(h.DataHome() + "/Talvo").empty());
        // Looks at places outside the destination that the climbing and absolute names aim at.
        EXPECT_FALSE(PathExists(h.Home() + "/evil"));
        EXPECT_FALSE(PathExists("/tmp/evil"));
    }
}

namespace
{

// Sets the size field of a member's header in the installer file to `size`.
bool PatchMemberSize(const std::string& path, const std::string& member, uint64_t size)
{
    // Relies on the tar layout: headers start at multiples of 512, with the name first and the
    // size as octal digits at offset 124. The scan covers the whole installer file, so the archive
    // has to start at such a multiple too.
    std::string bytes = ReadWholeFile(path);
    for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
        // One byte more than the name is compared, its closing zero, so a member whose name merely
        // starts the same is passed over.
        if (bytes.compare(at, member.size() + 1, member.c_str(), member.size() + 1) != 0)
            continue;
        char field[13];
        // Eleven octal digits with leading zeros: 700000 becomes 00002527140. The zero that
        // snprintf adds is not copied, so the field's twelfth byte stays as it was.
        std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
        bytes.replace(at + 124, 11, field, 11);
        // The length has not changed, so everything else in the file keeps its offset.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return true;
    }
    return false;
}

} // namespace

// In each case the first file is fine and the second one fails, so there is always something to
// take back. The cases differ in where it goes wrong: in the archive, on the disk, in the
// destination, or because the member is not there.
TEST(InstallCopyControl, ACopyThatCannotFinishEndsWithItsErrorAndIsTakenBack)
{
    // Takes three pieces, 262144 + 262144 + 75712, so a failure can fall in the middle of the
    // file.
    const std::string big(600000, 'b');
    struct Case {
        const char* name;
        const char* error;
    } const cases[] = {
        {"member past the end of the archive", "installer's copy of the file"},
        {"disk full", "could not be written"},
        {"destination in the way", "cannot be written"},
        {"member missing", "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerHarness h;
        const std::string second = std::string(c.name) == "member missing" ? "missing.bin" : "big.bin";
        ASSERT_TRUE(h.WriteInstaller(FileList({{"a.bin", R"(Install_OS="Linux" DestDir="<TARGETDIR>/a")"},
                                               {second, R"(Install_OS="Linux" DestDir="<TARGETDIR>/b")"}}),
                                     {{"a.bin", "A"}, {"big.bin", big}}));
        if (std::string(c.name) == "member past the end of the archive") {
            // The header now claims 100000 bytes more than were packed.
            ASSERT_TRUE(PatchMemberSize(h.InstallerPath(), "big.bin", 700000));
        }
        if (std::string(c.name) == "destination in the way") {
            std::filesystem::create_directories(h.Destination());
            // A plain file stands where the second target needs its folder.
            std::ofstream(h.Destination() + "/b") << "in the way";
        }
        // Through the controller, which takes back whatever a failed copy put in place.
        ASSERT_TRUE(h.Launch());
        DeclareKinds(h.CopyProbe());
        // Sent to the controller and not to the copy control, so that the failure goes through the
        // code that undoes the copy.
        h.Main()->UiRelayMessage(FWideString("CopyFiles"), nullptr);
        {
            // The limit ends with this block, so it bears on the copy and not on the reads and
            // checks that follow.
            std::unique_ptr<FScopedFileSizeLimit> limit;
            if (std::string(c.name) == "disk full")
                limit = std::make_unique<FScopedFileSizeLimit>(300000);
            // The failure comes during the ticks, unlike a refused list, which ends before the
            // first one.
            EXPECT_GT(h.TickCopy(), 0);
        }
        const std::vector<std::string> errors = Messages(h.CopyProbe(), "ON_SEND_ERROR");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        EXPECT_EQ(Messages(h.CopyProbe(), "ON_COPY_FAILED").size(), 1u);
        EXPECT_TRUE(Messages(h.CopyProbe(), "ON_COPY_COMPLETE").empty());
        EXPECT_FALSE(PathExists(h.Destination() + "/b/big.bin"));
        // Looks through the whole data folder, since the half-written copy of the second file has
        // to be gone wherever it was put.
        EXPECT_EQ(TempFilesIn(h, h.DataHome()), 0);
        // The controller takes back what was put in place; nothing is left to uninstall.
        EXPECT_FALSE(PathExists(h.MakerFolder() + "/Uninstall.xml"));
        EXPECT_FALSE(PathExists(h.Destination() + "/a"));
        // What the user had there stays, and with it the destination folder. In the other cases
        // the install made that folder, so it has to go as well.
        if (std::string(c.name) == "destination in the way")
            EXPECT_EQ(ReadWholeFile(h.Destination() + "/b"), "in the way");
        else
            EXPECT_FALSE(PathExists(h.Destination()));
    }
}

// An update runs after a finished copy on the same control. It reads a list beside the installer
// but takes the files from the archive, and its lists go on from those of the first copy.
TEST(InstallCopyControl, UpdateCopyAddsToTheListsAndTakesOnlyTheArchivesFiles)
{
    InstallerHarness h;
    ASSERT_TRUE(StartCopy(h, FileList({{"a.bin", kToDest}}), {{"a.bin", "A"}, {"b.bin", "B"}}));
    EXPECT_EQ(h.TickCopy(), 2);
    const std::string updateList = h.Home() + "/Downloads/UpdateList.xml";
    const std::string dest = Utf8FromWide(UrlOf(h.Destination()));

    // No update list: done at once.
    ListRecorder recorder(h.CopyProbe());
    // Cleared once here, so both completed updates below are counted together.
    h.CopyProbe()->Clear();
    h.Copy()->UiRelayMessage(FWideString("CopyUpdateFiles"), nullptr);
    // Without a list the three record lists are still sent, then the update's own completion
    // message, and no tick is needed.
    EXPECT_EQ(h.CopyProbe()->GetMessages(),
              "ON_SEND_PROP_TREE,ON_SEND_PROP_TREE,ON_SEND_PROP_TREE,ON_COPY_UPDATE_COMPLETE");

    std::ofstream(updateList) << FileList({{"b.bin", kToDest}});
    // The update without a list has already filled the recorder, and the indexes below expect just
    // the next three lists.
    recorder.lists.clear();
    h.Copy()->UiRelayMessage(FWideString("CopyUpdateFiles"), nullptr);
    // Just the new file is copied; the one from the first copy is not done again.
    EXPECT_EQ(h.TickCopy(), 2);
    EXPECT_EQ(ReadWholeFile(h.Destination() + "/b.bin"), "B");
    ASSERT_EQ(recorder.lists.size(), 3u);
    // The record names the files of both copies, or an uninstall after an update would leave the
    // earlier ones behind.
    EXPECT_EQ(recorder.lists[1],
              "UNINSTALL_FILES\n  FILE FileName=" + dest + "/a.bin\n  FILE FileName=" + dest + "/b.bin\n");
    EXPECT_EQ(Messages(h.CopyProbe(), "ON_COPY_UPDATE_COMPLETE").size(), 2u);

    // A list beside the installer may not name files beside the installer.
    std::ofstream(updateList) << FileList({{"c.bin", kToDest}}, R"(Bundle="F" Folder="Downloads")");
    // From here on the single failure has to come from the list that asks for files outside the
    // archive.
    h.CopyProbe()->Clear();
    h.Copy()->UiRelayMessage(FWideString("CopyUpdateFiles"), nullptr);
    EXPECT_EQ(Messages(h.CopyProbe(), "ON_COPY_FAILED").size(), 1u);
    // Refused while planning, so no copy is left waiting.
    EXPECT_EQ(h.TickCopy(), 0);
}
