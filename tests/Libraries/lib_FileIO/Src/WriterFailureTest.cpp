// Every whole-file writer, with a failure injected at each of its writes and at
// its final flush: the exception reaches the caller, the previous file stays
// byte for byte, and no temporary file is left.
#include "FBribImageWriter.h"
#include "FException.h"
#include "FHasProperties.h"
#include "FJPEGLineWriter.h"
#include "FMemStorageClass.h"
#include "FPixmap.h"
#include "FPropList.h"
#include "FTiffLineWriter.h"
#include "JPEGTestUtil.h"
#include "StorageClassRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

FMemStorageClass& Storage()
{
    FMemStorageClass* storage = FindOrRegisterMemStorageClass(FWideString("writefail"));
    return *storage;
}

constexpr int kFailCols = 40;
constexpr int kFailRows = 30;

void Capture(FPropList& props)
{
    props.AddProp("CAMMANUF", "TALVO");
    props.AddProp("CAMMODEL", "TALVO MV3");
    props.AddProp("ISO", "400");
}

void SaveJPEG(const FWideString& url)
{
    jpegtest::Picture image(FPixmap::PIXEL_24_RGB, kFailCols, kFailRows);
    jpegtest::Picture thumb(FPixmap::PIXEL_24_RGB, 16, 12);
    // A marker segment has a 16-bit length, so 70000 bytes cannot fit in one segment.
    const std::vector<uint8_t> profile(70000, 3); // two APP2 markers
    FPropList props(nullptr, "p");
    Capture(props);
    FJPEGLineWriter writer(url, 9, true);
    writer.SetDimensions(kFailCols, kFailRows, FPixmap::PIXEL_24_RGB);
    writer.WriteThumbnail(*thumb);
    writer.WriteTags(&props);
    writer.WriteProfile(unsigned(profile.size()), profile.data());
    for (int y = 0; y < kFailRows; ++y)
        writer.WriteLine(image.pixmap->GetRowAddress(y), FPixmap::PIXEL_24_RGB);
    writer.Finish();
}

// The one-call route: WriteImage produces the whole file, with no separate Finish.
void SaveJPEGImage(const FWideString& url)
{
    jpegtest::Picture image(FPixmap::PIXEL_8_MONO, kFailCols, kFailRows);
    FJPEGImageWriter writer(url, 5, false);
    writer.WriteImage(*image, FHasProperties());
}

// Tags may be given before or after the rows, and both orders are run because they change what is
// written at which point.
void SaveTIFF(const FWideString& url, bool tagsAfterRows)
{
    jpegtest::Picture thumb(FPixmap::PIXEL_24_RGB, 16, 12);
    FPropList props(nullptr, "p");
    Capture(props);
    const std::vector<uint8_t> profile(3000, 5);
    // 40 pixels of 6 bytes make 240 bytes a row, so 600 rows come to 144000 bytes.
    std::vector<uint8_t> row(size_t(kFailCols) * 6, 0x42);
    FTiffLineWriter writer(url, true);
    // Narrow strips, so that rows go out in several writes.
    writer.SetDimensions(kFailCols, 600, FPixmap::PIXEL_48_RGB);
    writer.WriteThumbnail(*thumb);
    writer.WriteProfile(unsigned(profile.size()), profile.data());
    if (!tagsAfterRows)
        writer.WriteTags(&props);
    for (int y = 0; y < 600; ++y)
        writer.WriteLine(row.data(), FPixmap::PIXEL_48_RGB);
    if (tagsAfterRows)
        writer.WriteTags(&props);
    writer.Finish();
}

// Constructing the writer is all it takes to write this file; no further method is called.
void SaveBrib(const FWideString& url)
{
    const std::pair<int, int> size(640, 480);
    FBribImageWriter writer(url.GetBuffer(), &size, false);
}

// Lists the plain files of a folder by name; subfolders do not appear. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> FilesOf(const char* folderUrl)
{
    FWideString fileName;
    FIFolder* folder = OpenFolderURL(FWideString(folderUrl), fileName, false);
    std::vector<FWideString> names;
    if (folder) {
        folder->ListFiles(names);
        // The opened folder is a counted reference that must be given back here.
        folder->Release();
    }
    std::vector<std::string> narrow;
    for (const FWideString& name : names)
        narrow.push_back(name.GetNarrow());
    return narrow;
}

} // namespace

TEST(WriterFailure, EveryWriteAndTheFlushFailWithoutHarm)
{
    // Each name serves as file name, as the stem of a folder of its own and as the trace label, so
    // a leftover file can be tied to one writer.
    const struct {
        const char* name;
        std::function<void(const FWideString&)> save;
    } cases[] = {
        {"line.jpg", SaveJPEG},
        {"image.jpg", SaveJPEGImage},
        {"early.tif", [](const FWideString& url) { SaveTIFF(url, false); }},
        {"late.tif", [](const FWideString& url) { SaveTIFF(url, true); }},
        {"new.q7f", SaveBrib},
    };
    FMemStorageClass& storage = Storage();
    const std::string old = "the previous file, which must survive";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = std::string("writefail://") + c.name + "-dir";
        const FWideString path = FWideString((std::string(c.name) + "-dir/" + c.name).c_str());
        const FWideString url = FWideString((folder + "/" + c.name).c_str());
        storage.PutFile(path, old);
        // -1 means that no write fails. This clean run measures how many writes the save makes.
        storage.SetWriteFailure(-1);
        c.save(url);
        // The count must cover this save alone, because it is the upper bound of the failure loop
        // below.
        const int64_t writes = storage.GetWriteCount();
        ASSERT_GE(writes, 1);
        std::string saved;
        ASSERT_TRUE(storage.GetFileBytes(path, saved));
        // Shows that a successful save does replace the file; otherwise finding the old bytes
        // after a failure would prove nothing.
        EXPECT_NE(saved, old);

        // The bound is inclusive: with 3 writes, passes 0, 1 and 2 break one write each, and pass
        // 3 lets them all through and breaks the flush.
        for (int64_t fail = 0; fail <= writes; ++fail) {
            SCOPED_TRACE(fail);
            storage.PutFile(path, old);
            const bool atFlush = fail == writes;
            storage.SetWriteFailure(atFlush ? -1 : fail);
            storage.SetFlushFault(atFlush);
            // EXPECT_THROW also accepts exceptions derived from FExceptionIO.
            EXPECT_THROW(c.save(url), FExceptionIO);
            // Both faults are cleared before the storage is inspected, so they cannot leak into
            // the next pass.
            storage.SetWriteFailure(-1);
            storage.SetFlushFault(false);
            std::string now;
            ASSERT_TRUE(storage.GetFileBytes(path, now));
            EXPECT_EQ(now, old);
            // Exactly one name may remain; a temporary file would appear as a second.
            EXPECT_EQ(FilesOf(folder.c_str()), std::vector<std::string>{c.name});
        }
    }
}

// Protections that writing in place would meet still hold.
TEST(WriterFailure, ReadOnlyFilesAndFoldersAreNotReplaced)
{
    FMemStorageClass& storage = Storage();
    storage.PutFile(FWideString("ro/locked.jpg"), "locked");
    storage.MakeFolder(FWideString("ro/folder.jpg"));
    FFileInfo info;
    info.m_iFlags = kFileAttrReadOnly;
    SetFileAttributesURL(FWideString("writefail://ro/locked.jpg"), info);
    EXPECT_THROW(SaveJPEG(FWideString("writefail://ro/locked.jpg")), FExceptionFileOpen);
    // Here a folder occupies the target's name, which has to be refused just like a read-only
    // file.
    EXPECT_THROW(SaveTIFF(FWideString("writefail://ro/folder.jpg"), false), FExceptionFileOpen);
    std::string bytes;
    ASSERT_TRUE(storage.GetFileBytes(FWideString("ro/locked.jpg"), bytes));
    EXPECT_EQ(bytes, "locked");
    // The folder is not listed because only files are, so this one name also shows that neither
    // refused save left a temporary file.
    EXPECT_EQ(FilesOf("writefail://ro"), std::vector<std::string>{"locked.jpg"});
}

// A caller that goes on after a failed step still cannot finish the file.
TEST(WriterFailure, IgnoredFailuresStillPreventFinishing)
{
    FMemStorageClass& storage = Storage();
    storage.PutFile(FWideString("ignored/a.jpg"), "old");
    storage.PutFile(FWideString("ignored/a.tif"), "old");
    jpegtest::Picture image(FPixmap::PIXEL_24_RGB, kFailCols, kFailRows);
    const std::vector<uint8_t> profile(70000, 3);
    {
        FJPEGLineWriter writer(FWideString("writefail://ignored/a.jpg"), 9, true);
        writer.SetDimensions(kFailCols, kFailRows, FPixmap::PIXEL_24_RGB);
        storage.SetWriteFailure(0);
        // The large profile makes data reach the storage inside this call, so the failure surfaces
        // here and not at a later step.
        EXPECT_THROW(writer.WriteProfile(unsigned(profile.size()), profile.data()), FExceptionJPEG);
        // The storage works again from here on, so the exception expected from Finish has to come
        // from the writer remembering the earlier failure.
        storage.SetWriteFailure(-1);
        for (int y = 0; y < kFailRows; ++y) {
            try {
                writer.WriteLine(image.pixmap->GetRowAddress(y), FPixmap::PIXEL_24_RGB);
            } catch (const FException&) {
            }
        }
        EXPECT_THROW(writer.Finish(), FExceptionJPEG);
    }
    {
        std::vector<uint8_t> row(size_t(kFailCols) * 3, 1);
        FTiffLineWriter writer(FWideString("writefail://ignored/a.tif"), true);
        // 2000 rows of 120 bytes are 240000 bytes, enough for writes to be attempted, and to fail,
        // before Finish.
        writer.SetDimensions(kFailCols, 2000, FPixmap::PIXEL_24_RGB);
        storage.SetWriteFailure(0);
        for (int y = 0; y < 2000; ++y) {
            try {
                writer.WriteLine(row.data(), FPixmap::PIXEL_24_RGB);
            } catch (const FException&) {
            }
        }
        // Cleared before Finish for the same reason as in the JPEG case: the error must be
        // remembered, not met afresh.
        storage.SetWriteFailure(-1);
        EXPECT_THROW(writer.Finish(), FExceptionIO);
    }
    {
        // Refused dimensions used to leave an emptied file behind.
        FJPEGLineWriter jpeg(FWideString("writefail://ignored/a.jpg"), 9, true);
        // Zero columns here and zero rows below are both refused, and each writer is then
        // destroyed without Finish.
        EXPECT_THROW(jpeg.SetDimensions(0, kFailRows, FPixmap::PIXEL_24_RGB), FExceptionJPEG);
        FTiffLineWriter tiff(FWideString("writefail://ignored/a.tif"), true);
        EXPECT_THROW(tiff.SetDimensions(kFailCols, 0, FPixmap::PIXEL_24_RGB), FExceptionFileWrite);
    }
    // Checked after the blocks have ended, so the destructors of the unfinished writers have run
    // and must have removed their temporary files.
    EXPECT_EQ(FilesOf("writefail://ignored"), (std::vector<std::string>{"a.jpg", "a.tif"}));
    for (const char* name : {"ignored/a.jpg", "ignored/a.tif"}) {
        std::string bytes;
        ASSERT_TRUE(storage.GetFileBytes(FWideString(name), bytes));
        EXPECT_EQ(bytes, "old");
    }
}
