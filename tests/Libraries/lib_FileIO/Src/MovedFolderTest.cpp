// Whole-file writers whose folder is renamed, replaced by another folder or by a link to
// one, or removed while they write, at each of their stages: a writer that puts its file
// by the folder's name fails as the folder's fault (gone) and takes nothing into whatever
// now answers to that name; a folder's own temporary file goes in place in the folder it
// was made in. Either way no temporary file is left in the folder it was made in, wherever
// that is now, nor in whatever took its place, and nothing of the user's is touched.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FException.h"
#include "FFolderFault.h"
#include "FIStorageClass.h"
#include "FJPEGLineWriter.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FReplacingFile.h"
#include "FScopedTempFolder.h"
#include "FTiffLineWriter.h"
#include "JPEGTestUtil.h"
#include "RawTestFolder.h"
#include "StorageClassRegistry.h"

namespace
{

namespace fs = std::filesystem;

// Every entry below `root`, links not followed: a file's bytes, a link's target, a folder.
std::map<std::string, std::string> MovedTree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    // With an error code the iterator does not throw: a root that cannot be read gives an empty
    // map, and an error on the way ends the walk.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
         it.increment(error)) {
        const std::string name = fs::relative(it->path(), root).string();
        // Links are tested first because is_directory follows them and would report a link to a
        // folder as a folder.
        if (it->is_symlink())
            tree[name] = "link to " + fs::read_symlink(it->path()).filename().string();
        else if (it->is_directory())
            tree[name] = "folder";
        else
            tree[name] = std::to_string(it->file_size()) + " bytes";
    }
    return tree;
}

// The tree without the temporary files a writer has open now.
std::map<std::string, std::string> MovedWithoutTemporaries(std::map<std::string, std::string> tree)
{
    // Only the last path component is looked at, and only its start: "out/.rbinst-1" is dropped,
    // "out/photo.jpg" stays. The tree is a copy, so the caller's map keeps its entries.
    std::erase_if(tree, [](const auto& entry) {
        return fs::path(entry.first).filename().string().rfind(".rb", 0) == 0;
    });
    return tree;
}

// One line for each entry in the map's sorted order, so two trees can be compared by eye in a
// failure message.
std::string MovedShow(const std::map<std::string, std::string>& tree)
{
    std::string text;
    for (const auto& [name, what] : tree)
        text += name + ": " + what + "\n";
    return text;
}

FWideString MovedDiskURL(const std::string& native)
{
    FWideString url;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_TRUE(NativePathToURL(FWideString(native.c_str()), url)) << native;
    return url;
}

// Both image writers stop at row 300 in Middle and go on to row 600 in Rest.
constexpr int kMovedCols = 64;
constexpr int kMovedRows = 600;

// One writer, driven a stage at a time.
class MovedSteps
{
public:
    virtual ~MovedSteps() = default;
    // Half of the file.
    virtual void Middle() = 0;
    // The rest of the file, then the step that puts it in place.
    virtual void Rest() = 0;
    // Called last, after Middle and Rest; a failure is reported by throwing.
    virtual void Place() = 0;
    // Asked after a step has thrown, when the exception itself carries no folder fault.
    virtual FFolderFault Fault() const = 0;
};

// Feeds the rows of a picture to the JPEG writer; m_row carries the position from one stage to the
// next, so Middle has to run before Rest.
class JpegSteps : public MovedSteps
{
public:
    explicit JpegSteps(const FWideString& url) : m_writer(url, 9, true) {}
    void Middle() override
    {
        m_writer.SetDimensions(kMovedCols, kMovedRows, FPixmap::PIXEL_24_RGB);
        FPropList props(nullptr, "p");
        props.AddProp("ISO", "400");
        // Tags go in ahead of the first row, as a JPEG stream holds its metadata segments before
        // the scan data.
        m_writer.WriteTags(&props);
        Rows(kMovedRows / 2);
    }
    void Rest() override { Rows(kMovedRows); }
    void Place() override { m_writer.Finish(); }
    FFolderFault Fault() const override { return m_writer.GetFolderFault(); }

private:
    // `until` is the row to stop before, not a count: after Middle m_row is 300, so Rows(600)
    // writes rows 300 to 599.
    void Rows(int until)
    {
        for (; m_row < until; ++m_row)
            m_writer.WriteLine(m_image.pixmap->GetRowAddress(m_row), FPixmap::PIXEL_24_RGB);
    }
    // Nothing is drawn into the picture, so its rows hold the 0xAB fill; the test compares file
    // sizes and names, not pixels.
    jpegtest::Picture m_image{FPixmap::PIXEL_24_RGB, kMovedCols, kMovedRows};
    FJPEGLineWriter m_writer;
    int m_row = 0;
};

// Same staging as JpegSteps, but without tags and with one constant line sent for each row.
class TiffSteps : public MovedSteps
{
public:
    explicit TiffSteps(const FWideString& url) : m_writer(url, true) {}
    void Middle() override
    {
        m_writer.SetDimensions(kMovedCols, kMovedRows, FPixmap::PIXEL_48_RGB);
        Rows(kMovedRows / 2);
    }
    void Rest() override { Rows(kMovedRows); }
    void Place() override { m_writer.Finish(); }
    FFolderFault Fault() const override { return m_writer.GetFolderFault(); }

private:
    void Rows(int until)
    {
        for (; m_row < until; ++m_row)
            m_writer.WriteLine(m_line.data(), FPixmap::PIXEL_48_RGB);
    }
    // Three 16-bit samples make 6 bytes a pixel, so a line is 64 * 6 = 384 bytes.
    std::vector<uint8_t> m_line = std::vector<uint8_t>(size_t(kMovedCols) * 6, 0x42);
    FTiffLineWriter m_writer;
    int m_row = 0;
};

// A whole file as the settings and state files are written.
class WholeFileSteps : public MovedSteps
{
public:
    explicit WholeFileSteps(const FWideString& url) : m_target(url) {}
    void Middle() override { m_target.GetFile()->Write(m_bytes.data(), int(m_bytes.size())); }
    void Rest() override { m_target.GetFile()->Write(m_bytes.data(), int(m_bytes.size())); }
    void Place() override { m_target.Commit(false); }
    FFolderFault Fault() const override { return m_target.GetFault(); }

private:
    // Middle and Rest each write this whole block, so a complete file is 200000 bytes.
    std::string m_bytes = std::string(100000, 'w');
    FReplacingFile m_target;
};

// A folder's own temporary file, as the installer makes one and puts it in place.
class FolderTempSteps : public MovedSteps
{
public:
    FolderTempSteps(const FWideString& folderURL, const char* name) : m_name(name)
    {
        FWideString fileName;
        m_pFolder = OpenFolderURL(folderURL, fileName, false);
        // A folder that did not open leaves the file null as well, so the one check below covers
        // both failures.
        m_pFile = m_pFolder ? m_pFolder->CreateTempFile(FWideString(".rbinst-"), m_tempName) : nullptr;
        if (!m_pFile)
            throw FExceptionFileOpen("no temporary file");
    }
    // Cleans up after a run that stopped at any stage: the file is released if Place has not done
    // so, and the temporary name is deleted unless Place finished. The folder goes last because
    // the deletion goes through it.
    ~FolderTempSteps() override
    {
        if (m_pFile)
            m_pFile->Release();
        if (!m_tempName.IsEmpty())
            m_pFolder->DeleteFile(m_tempName);
        m_pFolder->Release();
    }
    void Middle() override { m_pFile->Write(m_bytes.data(), int(m_bytes.size())); }
    void Rest() override { m_pFile->Write(m_bytes.data(), int(m_bytes.size())); }
    void Place() override
    {
        m_pFile->Release();
        // Cleared before ReplaceFile, so that if that call throws the destructor does not release
        // the file a second time.
        m_pFile = nullptr;
        m_pFolder->ReplaceFile(m_tempName, m_name);
        // Reached only when ReplaceFile returns. After a throw the name is still set, and the
        // destructor deletes the temporary file by it.
        m_tempName.Clear();
    }
    // This route records no folder fault, and the test does not check one for it.
    FFolderFault Fault() const override { return FFolderFault::kNone; }

private:
    // Written once by Middle and once by Rest, which gives the 200000 bytes the test expects of
    // the installed file.
    std::string m_bytes = std::string(100000, 'i');
    FWideString m_name;
    FIFolder* m_pFolder = nullptr;
    FIFile* m_pFile = nullptr;
    // Not empty as long as there is a temporary file to delete.
    FWideString m_tempName;
};

// What happens to the folder "out". In all but kRemove the original folder lives on as "renamed",
// with whatever it held.
enum class Move { kRename, kReplaceWithFolder, kReplaceWithLink, kRemove };
// How far the writer has got when the folder moves: kMade is right after construction, kWriting
// after Middle, kPlacing after Middle and Rest.
enum class Stage { kMade, kWriting, kPlacing };

// The words complete the trace sentence of the test, as in "a JPEG save, its folder renamed half
// written".
const char* MovedNameOf(Move move)
{
    switch (move) {
    case Move::kRename:
        return "renamed";
    case Move::kReplaceWithFolder:
        return "replaced by another folder";
    case Move::kReplaceWithLink:
        return "replaced by a link to another folder";
    case Move::kRemove:
        return "removed";
    }
    return "";
}

const char* MovedNameOf(Stage stage)
{
    switch (stage) {
    case Stage::kMade:
        return "once the file is made";
    case Stage::kWriting:
        return "half written";
    case Stage::kPlacing:
        return "about to be put in place";
    }
    return "";
}

} // namespace

// Runs each of the four writers through four moves at three stages, 48 cases in all. A case sets
// up the user's files, drives the writer to the stage, moves the folder and records the tree that
// should remain. It then lets the writer go on, destroys it and compares the tree on disk with the
// recorded one.
TEST(MovedFolder, AWriterLeavesNoTemporaryFileAndTouchesNothingWhereverItsFolderWent)
{
    rawtest::EnsureDiskStorageClass();
    struct Writer {
        const char* what;
        const char* file;
        // Whether the file goes in place in the folder it was made in, wherever that is.
        bool placedWhereMade;
        // Takes the native folder path and the file name. The writer is constructed inside the
        // call, so on return the case is at Stage::kMade.
        std::function<std::unique_ptr<MovedSteps>(const std::string& folder, const std::string& file)> open;
    };
    const Writer writers[] = {
        {"a JPEG save", "photo.jpg", false,
         [](const std::string& folder, const std::string& file) {
             return std::make_unique<JpegSteps>(MovedDiskURL(folder + "/" + file));
         }},
        {"a TIFF save", "photo.tif", false,
         [](const std::string& folder, const std::string& file) {
             return std::make_unique<TiffSteps>(MovedDiskURL(folder + "/" + file));
         }},
        {"a whole file", "settings.xml", false,
         [](const std::string& folder, const std::string& file) {
             return std::make_unique<WholeFileSteps>(MovedDiskURL(folder + "/" + file));
         }},
        {"a folder's temporary file", "installed.bin", true,
         [](const std::string& folder, const std::string& file) {
             return std::make_unique<FolderTempSteps>(MovedDiskURL(folder), file.c_str());
         }},
    };
    for (const Writer& writer : writers) {
        for (const Move move :
             {Move::kRename, Move::kReplaceWithFolder, Move::kReplaceWithLink, Move::kRemove}) {
            for (const Stage stage : {Stage::kMade, Stage::kWriting, Stage::kPlacing}) {
                SCOPED_TRACE(std::string(writer.what) + ", its folder " + MovedNameOf(move) + " " +
                             MovedNameOf(stage));
                // A new root for each case, so that nothing left by one can show up in the tree of
                // another.
                FScopedTempFolder root;
                const std::string out = root.Join("out");
                fs::create_directory(out);
                // The user's files: an older file of the name written, and one beside it.
                ASSERT_TRUE(root.WriteFile(std::string("out/") + writer.file, "the user's older file"));
                ASSERT_TRUE(root.WriteFile("out/notes.txt", "the user's notes"));

                // Opened once the user's files exist, so the writer has an older file of the same
                // name to replace.
                std::unique_ptr<MovedSteps> steps = writer.open(out, writer.file);
                // The stages add up: kMade runs neither step, kWriting runs Middle, kPlacing runs
                // Middle and Rest.
                if (stage != Stage::kMade)
                    steps->Middle();
                if (stage == Stage::kPlacing)
                    steps->Rest();
                switch (move) {
                case Move::kRename:
                    fs::rename(out, root.Join("renamed"));
                    break;
                case Move::kReplaceWithFolder:
                    fs::rename(out, root.Join("renamed"));
                    // The name "out" now leads to a different folder, holding a file of the very
                    // name the writer wants; a writer going by name would overwrite it.
                    fs::create_directory(out);
                    ASSERT_TRUE(root.WriteFile(std::string("out/") + writer.file, "another folder's file"));
                    break;
                case Move::kReplaceWithLink:
                    fs::rename(out, root.Join("renamed"));
                    fs::create_directory(root.Join("elsewhere"));
                    ASSERT_TRUE(
                        root.WriteFile(std::string("elsewhere/") + writer.file, "a linked folder's file"));
                    // The link can take the name "out" only because the original folder was
                    // renamed first.
                    fs::create_directory_symlink(root.Join("elsewhere"), out);
                    break;
                case Move::kRemove:
                    // The writer's temporary file goes with the folder. On Linux an open file
                    // still accepts writes after that, so the failure need not show before Place.
                    fs::remove_all(out);
                    break;
                }
                // Taken after the move and before the writer goes on, so it holds the user's files
                // where they are now. Open temporary files are left out, since none may remain at
                // the end.
                std::map<std::string, std::string> expected =
                    MovedWithoutTemporaries(MovedTree(root.GetPath()));

                bool failed = false;
                FFolderFault fault = FFolderFault::kNone;
                try {
                    // Picks up where the stage left off: kMade still has all three steps to run,
                    // kWriting has Rest and Place, kPlacing has Place alone.
                    if (stage == Stage::kMade)
                        steps->Middle();
                    if (stage != Stage::kPlacing)
                        steps->Rest();
                    steps->Place();
                } catch (const FException& e) {
                    failed = true;
                    // The fault in the exception comes first, and the writer's own record is used
                    // if there is none. It has to be read here, before steps is destroyed.
                    fault = FolderFaultOf(e) != FFolderFault::kNone ? FolderFaultOf(e) : steps->Fault();
                }
                // Destroyed before the tree is read, because cleanup happens in destructors:
                // FolderTempSteps deletes its temporary file there.
                steps.reset();

                // A removed folder has nowhere to put the file, so in that case this writer must
                // fail like the others.
                if (writer.placedWhereMade && move != Move::kRemove) {
                    EXPECT_FALSE(failed);
                    // The original folder is "renamed" after each of these moves. The entry for
                    // the user's older file is overwritten with the new size, two blocks of 100000
                    // bytes.
                    expected[std::string("renamed/") + writer.file] = std::to_string(200000) + " bytes";
                } else {
                    EXPECT_TRUE(failed) << "the writer said its file was in place";
                    // Only writers that go by the folder's name have a fault to check;
                    // FolderTempSteps answers kNone whatever happens.
                    if (!writer.placedWhereMade) {
                        EXPECT_EQ(fault, FFolderFault::kGone);
                    }
                }
                // Temporary files are not filtered out this time, so one left anywhere under the
                // root appears as an extra entry and fails the comparison.
                const std::map<std::string, std::string> left = MovedTree(root.GetPath());
                EXPECT_EQ(left, expected) << "left:\n"
                                          << MovedShow(left) << "expected:\n"
                                          << MovedShow(expected);
            }
        }
    }
}
