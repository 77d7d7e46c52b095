/*
 * Checks how FBribImageWriter edits the header of an existing file or creates a new one, mostly by
 * comparing raw bytes before and after. The tests start from the bytes of SampleFile, let a writer
 * work in an inner scope, and look at the result once that writer is destroyed. Byte offsets are
 * spelled out as numbers, so the tests pin the layout on disk and not just agreement between
 * writer and reader. The later tests use a memory storage class that can be told to fail, and
 * follow the undo record that a broken update leaves beside the file until a reader or
 * RecoverBribHeaderUpdate removes it.
 */
#include "FBribImageWriter.h"

#include "BribFileBuilder.h"
#include "BribTestUtil.h"
#include "FBribImageReader.h"
#include "FCodePage.h"
#include "FMemStorageClass.h"
#include "FSCDiskWin.h"
#include "FScopedTempFolder.h"
#include "RawTestFolder.h"
#include "StorageClassRegistry.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace rawtest;

namespace
{

// A 2.2 file with sections behind the header, so that a stray write would show.
Bytes SampleFile(uint32_t version = kVersion22)
{
    BribFileBuilder file(version);
    BribHeader& h = file.GetHeader();
    h.columns = 640;
    h.rows = 480;
    // Rotation and mark bits start at values that the tests below then change, so a setter that
    // did nothing would be noticed.
    h.rotation = 90;
    h.markBits = 0;
    // These 21 characters are longer than "Shade", which lets the shorter-label case see what
    // stays behind the new terminator.
    h.SetLabel("A long daylight label");
    // Types run 0 to 10 and then repeat, so slot 5 holds 5 and slot 31 holds 9. Values are half
    // the slot number, so slot 31 holds 15.5. Neighbouring slots differ, and a write to the wrong
    // slot shows up.
    for (int slot = 0; slot < 32; ++slot)
        h.SetExtData(slot, uint8_t(slot % 11), float(slot) * 0.5f);
    for (size_t i = 0; i < 16; ++i)
        h.uniqueId[i] = uint8_t(0x30 + i);
    file.Top().AddProperties({{"ISO", "100"}});
    file.Top().AddCamfile(0, Bytes(300, 0x5A));
    return file.Build();
}

// Whole seconds since the system clock's epoch, cut to 32 bits so that they compare directly with
// the time recovered from an id word.
uint32_t SecondsNow()
{
    return uint32_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

} // namespace

// Compares the whole file after each case with the original patched at one offset. A setter that
// writes too many bytes, or to the wrong place, fails even if its own field is right.
TEST(FBribImageWriter, EachSetterChangesOnlyItsBytes)
{
    // One edit and the bytes it should leave at offset. Empty bytes mean that the file must stay
    // identical, which is how refused calls are described.
    struct Case {
        const char* name;
        std::function<void(FBribImageWriter&)> apply;
        size_t offset;
        Bytes bytes;
    };
    // Offsets follow the header layout: slot types are single bytes from 72, so slot 5 is at 77,
    // and slot values are four bytes each from 104, so slot 31 is at 104 + 4 * 31 = 228. Numbers
    // are little-endian, so 0x01020304 is stored as 4, 3, 2, 1. The label has 32 bytes from 40,
    // terminator included: 31 characters fit and 32 do not. "Shade" with its terminator replaces
    // bytes 40 to 45, and the rest of the old label stays from 46 on.
    const Case cases[] = {
        {"mark bits", [](FBribImageWriter& w) { w.SetMarkBits(1); }, 24, {1, 0, 0, 0}},
        {"rotation", [](FBribImageWriter& w) { w.SetRotation(0x01020304); }, 36, {4, 3, 2, 1}},
        {"slot 5 type", [](FBribImageWriter& w) { EXPECT_TRUE(w.SetExtDataType(5, 9)); }, 77, {9}},
        {"slot 0 value",
         [](FBribImageWriter& w) { EXPECT_TRUE(w.SetExtDataValue(0, 0xA1B2C3D4)); },
         104,
         {0xD4, 0xC3, 0xB2, 0xA1}},
        {"slot 31 value",
         [](FBribImageWriter& w) { EXPECT_TRUE(w.SetExtDataValue(31, 0x11223344)); },
         228,
         {0x44, 0x33, 0x22, 0x11}},
        {"31-character label",
         [](FBribImageWriter& w) { EXPECT_TRUE(w.SetWBLabel("0123456789012345678901234567890")); }, 40,
         Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5',
               '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 0}},
        {"shorter label keeps the old tail",
         [](FBribImageWriter& w) { EXPECT_TRUE(w.SetWBLabel("Shade")); },
         40,
         {'S', 'h', 'a', 'd', 'e', 0}},
        {"32-character label is refused",
         [](FBribImageWriter& w) { EXPECT_FALSE(w.SetWBLabel("01234567890123456789012345678901")); },
         40,
         {}},
        {"slot 32 is refused",
         [](FBribImageWriter& w) {
             // Valid slots are 0 to 31, so 32 and -1 are the nearest values outside on either
             // side.
             EXPECT_FALSE(w.SetExtDataType(32, 1));
             EXPECT_FALSE(w.SetExtDataValue(32, 1));
             EXPECT_FALSE(w.SetExtDataType(-1, 1));
             // The slot is valid here but the type is not: a type is stored in one byte, and 256
             // is the first value that does not fit.
             EXPECT_FALSE(w.SetExtDataType(0, 256));
         },
         0,
         {}},
    };
    RawTestFolder folder;
    const Bytes original = SampleFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written anew for each case, so one case's edit cannot reach the next.
        const FWideString url = folder.Write("w.q7f", original);
        {
            // A null size with true as the last argument opens the existing file for update. The
            // scope ends the writer's life before the bytes are read back.
            FBribImageWriter writer(url.GetBuffer(), nullptr, true);
            c.apply(writer);
        }
        Bytes expected = original;
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + std::ptrdiff_t(c.offset));
        EXPECT_EQ(folder.Read("w.q7f"), expected);
    }
}

// Reads the changes back twice: through the writer while it is open, which shows that its getters
// follow its setters, and then through a separate reader, which has just the file to go by.
TEST(FBribImageWriter, SettersAreSeenByGettersAndTheReader)
{
    RawTestFolder folder;
    const FWideString url = folder.Write("r.q7f", SampleFile());
    {
        FBribImageWriter writer(url.GetBuffer(), nullptr, true);
        EXPECT_EQ(writer.GetRotation(), 90u);
        EXPECT_EQ(writer.GetExtDataCount(), 32);
        EXPECT_EQ(writer.GetExtDataType(4), 4);
        writer.SetRotation(180);
        writer.SetMarkBits(1);
        EXPECT_TRUE(writer.SetWBLabel("Flash"));
        EXPECT_TRUE(writer.SetExtDataType(4, 10));
        // SetExtDataValue takes the raw 32 bits, so a float has to be passed as its bit pattern. A
        // plain conversion of 0.7f would store 0.
        EXPECT_TRUE(writer.SetExtDataValue(4, std::bit_cast<uint32_t>(0.7f)));
        EXPECT_EQ(writer.GetRotation(), 180u);
        EXPECT_EQ(writer.GetExtDataType(4), 10);
        // A getter answers 0 for a slot out of range, where the setters return false.
        EXPECT_EQ(writer.GetExtDataType(32), 0);
    }
    FBribImageReader reader(url.GetBuffer());
    EXPECT_EQ(reader.GetRotation(), 180u);
    EXPECT_EQ(reader.GetMarkBits(), 1u);
    EXPECT_STREQ(reader.GetWBLabel(), "Flash");
    EXPECT_EQ(reader.GetExtDataType(4), 10);
    EXPECT_EQ(reader.GetExtDataValue(4), std::bit_cast<uint32_t>(0.7f));
    // The camfile lies behind the header, so finding it shows that the header edits left the
    // sections readable.
    EXPECT_EQ(reader.GetCamfileCount(), 1);
}

// A kVersion20 header has no label and no slots. The setters for them must return false and write
// nothing, while the mark bits can be set in both versions.
TEST(FBribImageWriter, VersionDecidesWhatMayBeWritten)
{
    RawTestFolder folder;
    for (uint32_t version : {kVersion20, kVersion10}) {
        SCOPED_TRACE(version);
        const Bytes original = SampleFile(version);
        const FWideString url = folder.Write("v.q7f", original);
        const bool extData = version != kVersion20;
        {
            FBribImageWriter writer(url.GetBuffer(), nullptr, true);
            EXPECT_EQ(writer.GetExtDataCount(), extData ? 32 : 0);
            EXPECT_EQ(writer.SetWBLabel("Tungsten"), extData);
            EXPECT_EQ(writer.SetExtDataType(1, 3), extData);
            EXPECT_EQ(writer.SetExtDataValue(1, 7), extData);
            writer.SetMarkBits(1);
        }
        const Bytes now = folder.Read("v.q7f");
        EXPECT_EQ(now[24], 1);
        // In the kVersion20 file byte 40 is not a label. A writer that ignored the version would
        // put the 'T' of "Tungsten" there, over whatever the file holds at that place.
        EXPECT_EQ(now[40] == 'T', extData);
        // The type of slot 1 is at 72 + 1 = 73.
        EXPECT_EQ(now[73] == 3, extData);
    }
}

// The constructor must throw for a file that it cannot update, with an exception type that tells
// the reason, and must leave the disk as it was.
TEST(FBribImageWriter, RefusedFiles)
{
    RawTestFolder folder;
    const FWideString missing = folder.URL("missing.q7f");
    auto thrown = Thrown([&] { FBribImageWriter w(missing.GetBuffer(), nullptr, true); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionBribWriter>());
    EXPECT_EQ(thrown.message, "Error openning file for write.");
    // Opening for update must not create the file as a side effect.
    EXPECT_FALSE(folder.Exists("missing.q7f"));

    const FWideString v3 = folder.Write("v3.q7f", SampleFile(kVersion30));
    thrown = Thrown([&] { FBribImageWriter w(v3.GetBuffer(), nullptr, true); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionBribIncompatible>());
    EXPECT_EQ(thrown.message, v3.GetNarrow());

    Bytes other = SampleFile();
    // The version is the 32-bit word at offset 4. This value is older than the 2.x files accepted
    // above, and is refused with the same type as the version 3 file.
    PatchU32(other, 4, 0x00010000);
    const FWideString oldVersion = folder.Write("old.q7f", other);
    thrown = Thrown([&] { FBribImageWriter w(oldVersion.GetBuffer(), nullptr, true); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionBribIncompatible>());

    other = SampleFile();
    PatchCode(other, 0, "JFIF");
    const FWideString notBrib = folder.Write("jpeg.q7f", other);
    thrown = Thrown([&] { FBribImageWriter w(notBrib.GetBuffer(), nullptr, true); });
    EXPECT_EQ(thrown.type, TypeName<FExceptionNotABrib>());
    EXPECT_EQ(thrown.message, notBrib.GetNarrow());

    Bytes shortFile = SampleFile();
    // One byte short of the 232-byte header, so reading the header meets the end of the file.
    shortFile.resize(231);
    const FWideString shortUrl = folder.Write("short.q7f", shortFile);
    EXPECT_EQ(Thrown([&] { FBribImageWriter w(shortUrl.GetBuffer(), nullptr, true); }).type,
              TypeName<FExceptionEOF>());

    // Refused files are left exactly as they were.
    EXPECT_EQ(folder.Read("v3.q7f"), SampleFile(kVersion30));
    EXPECT_EQ(folder.Read("short.q7f"), shortFile);
}

// Passing a size and false creates the file: old content is dropped and a bare 232-byte header is
// written.
TEST(FBribImageWriter, CreatesAFreshHeader)
{
    RawTestFolder folder;
    folder.Write("new.q7f", Bytes(1000, 0xFF)); // emptied first
    const FWideString url = folder.URL("new.q7f");
    const std::pair<int, int> size(1536, 1024);
    // Taken before and after the writer's life, since the time in the id words must fall between
    // the two.
    const uint32_t before = SecondsNow();
    {
        FBribImageWriter writer(url.GetBuffer(), &size, false);
        EXPECT_EQ(writer.GetExtDataCount(), 32);
        EXPECT_TRUE(writer.SetWBLabel("Auto"));
    }
    const uint32_t after = SecondsNow();
    const Bytes bytes = folder.Read("new.q7f");
    ASSERT_EQ(bytes.size(), 232u);
    EXPECT_EQ(LoadU32(bytes, 0), FourCC("BRIb"));
    EXPECT_EQ(LoadU32(bytes, 4), 0x00020002u);
    EXPECT_EQ(LoadU32(bytes, 28), 1536u);
    EXPECT_EQ(LoadU32(bytes, 32), 1024u);
    // Each id word is two of the URL's last eight units plus the time of its making.
    const char16_t* text = url.GetBuffer() + url.GetLength() - 8;
    for (int word = 0; word < 4; ++word) {
        const uint32_t units = uint32_t(text[2 * word]) | uint32_t(text[2 * word + 1]) << 16;
        // Taking the two units away again leaves the time. For the last word they are '7' and 'f',
        // which make 0x00660037. Unsigned arithmetic wraps, so this works even if the sum passed
        // 32 bits.
        const uint32_t time = LoadU32(bytes, 8 + 4 * size_t(word)) - units;
        EXPECT_GE(time, before) << word;
        EXPECT_LE(time, after) << word;
    }
    EXPECT_EQ(bytes[40], 'A');
    // "Auto" fills bytes 40 to 43 and its terminator byte 44. From 45 to the end, the unused label
    // bytes and all types and values must be zero, with none of the earlier 0xFF left.
    EXPECT_EQ(std::count(bytes.begin() + 45, bytes.end(), 0), 232 - 45);
}

// An update interrupted at any write, whether the writer could still undo it
// itself or not (the storage failing for good, as when the process dies),
// leaves every field old or new once the file is opened again.
TEST(FBribImageWriter, InterruptedUpdatesLeaveEachFieldOldOrNew)
{
    FMemStorageClass* storage = FindOrRegisterMemStorageClass(FWideString("rawundo"));
    const FWideString path("f/u.q7f");
    const FWideString url("rawundo://f/u.q7f");
    const Bytes original = SampleFile();
    // Five setters touch five separate fields. The update as a whole may stop halfway, with some
    // fields new and others old; the promise is for each field by itself.
    auto update = [&] {
        FBribImageWriter writer(url.GetBuffer(), nullptr, true);
        writer.SetRotation(270);
        writer.SetMarkBits(1);
        EXPECT_TRUE(writer.SetWBLabel("Cloudy"));
        EXPECT_TRUE(writer.SetExtDataType(3, 7));
        EXPECT_TRUE(writer.SetExtDataValue(3, 0xDEADBEEF));
    };
    auto bytesNow = [&] {
        std::string bytes;
        storage->GetFileBytes(path, bytes);
        return Bytes(bytes.begin(), bytes.end());
    };
    storage->PutFile(path, std::string(original.begin(), original.end()));
    storage->SetWriteFailure(-1);
    // A run without faults gives both the fully updated bytes and the number of writes, which sets
    // how many points of failure the loop below tries.
    update();
    const int64_t writes = storage->GetWriteCount();
    const Bytes updated = bytesNow();
    // Offset and size of each field the update changes: mark bits, rotation, "Cloudy" with its
    // terminator, the type of slot 3 (72 + 3) and its value (104 + 4 * 3).
    const std::pair<size_t, size_t> fields[] = {{24, 4}, {36, 4}, {40, 7}, {75, 1}, {116, 4}};

    for (bool lasting : {false, true}) {
        // Write numbers start at 0, so the last one is writes - 1. The extra round, where fail
        // equals writes, lets the writes pass and makes the flush fail instead.
        for (int64_t fail = 0; fail <= writes; ++fail) {
            SCOPED_TRACE(std::to_string(fail) + (lasting ? " lasting" : " once"));
            const bool atFlush = fail == writes;
            storage->PutFile(path, std::string(original.begin(), original.end()));
            storage->SetWriteFailure(atFlush ? -1 : fail, lasting);
            storage->SetFlushFault(atFlush);
            EXPECT_THROW(update(), FExceptionFileWrite);
            // Faults are switched off before the file is opened again, because the recovery has to
            // write.
            storage->SetWriteFailure(-1);
            storage->SetFlushFault(false);
            {
                // Opening is enough: the reader's constructor rolls back an unfinished update if
                // it finds a record.
                FBribImageReader reopened(url.GetBuffer());
            }
            const Bytes now = bytesNow();
            ASSERT_EQ(now.size(), original.size());
            Bytes rest = now;
            for (const auto& [offset, size] : fields) {
                const Bytes field(now.begin() + std::ptrdiff_t(offset),
                                  now.begin() + std::ptrdiff_t(offset + size));
                const Bytes before(original.begin() + std::ptrdiff_t(offset),
                                   original.begin() + std::ptrdiff_t(offset + size));
                const Bytes after(updated.begin() + std::ptrdiff_t(offset),
                                  updated.begin() + std::ptrdiff_t(offset + size));
                EXPECT_TRUE(field == before || field == after) << "field at " << offset;
                // Putting the old bytes back into the known fields leaves a copy that must equal
                // the original, which proves that nothing outside those fields changed.
                std::copy(before.begin(), before.end(), rest.begin() + std::ptrdiff_t(offset));
            }
            EXPECT_EQ(rest, original);
            bool isFolder = false;
            EXPECT_FALSE(ExistsURL(BribUndoURL(url), isFolder));
        }
    }
}

namespace
{

// The file with the record of a rotation to 0 left beside it: the record is
// written (write 0), the field is not (write 1 on), and the writer cannot undo.
void LeaveUndoRecord(FMemStorageClass& storage, const FWideString& path, const FWideString& url,
                     const Bytes& original)
{
    storage.PutFile(path, std::string(original.begin(), original.end()));
    storage.SetWriteFailure(1, true);
    {
        // The writer dies while the failure is still on, so its destructor cannot repair the file
        // either. Ending the failure inside this scope could lose the record that the callers
        // need.
        FBribImageWriter writer(url.GetBuffer(), nullptr, true);
        EXPECT_THROW(writer.SetRotation(0), FExceptionFileWrite);
    }
    storage.SetWriteFailure(-1);
}

} // namespace

// A record left for one file is never applied to another that took its name.
TEST(FBribImageWriter, UndoRecordOfAnotherFileIsDropped)
{
    FMemStorageClass* storage = FindOrRegisterMemStorageClass(FWideString("rawundo2"));
    const FWideString path("f/u.q7f");
    const FWideString url("rawundo2://f/u.q7f");
    const Bytes original = SampleFile();
    LeaveUndoRecord(*storage, path, url, original);
    bool isFolder = false;
    // Without a record here, the checks below would pass without testing anything.
    ASSERT_TRUE(ExistsURL(BribUndoURL(url), isFolder));

    Bytes other = SampleFile();
    // The id at offset 8 ties a record to its file. The rotation is changed too: had the record
    // been applied, 123 would have turned into the recorded 90.
    other[8] ^= 0xFF; // another unique id
    PatchU32(other, 36, 123);
    storage->PutFile(path, std::string(other.begin(), other.end()));
    // Dropping a record that does not belong to the file counts as success, and the record must be
    // gone afterwards.
    EXPECT_TRUE(RecoverBribHeaderUpdate(url));
    EXPECT_FALSE(ExistsURL(BribUndoURL(url), isFolder));
    std::string now;
    ASSERT_TRUE(storage->GetFileBytes(path, now));
    EXPECT_EQ(Bytes(now.begin(), now.end()), other);
}

// Names up to the file system's 255-byte limit are written like any other, and
// leave nothing beside the file.
TEST(FBribImageWriter, NamesAtTheLengthLimitAreWritten)
{
    FWideString unused;
    // The disk storage class may already be registered by an earlier test in the same process, so
    // it is looked up first.
    if (FindStorageClass(FWideString("disk"), unused) == nullptr)
        RegisterDiskStorageClass();
    FScopedTempFolder temp;
    FWideString folderURL;
    ASSERT_TRUE(NativePathToURL(WideFromUtf8(temp.GetPath()), folderURL));
    const Bytes original = SampleFile();
    // 255 bytes in UTF-8 but fewer units: "\u65e5" takes three bytes.
    const std::string wide = std::string(3, 'w') + "\u65e5\u65e5" + std::string(242, 'x') + ".q7f";
    // With ".undo" added, a 251-byte name would come to 256 bytes, one too many, so the record
    // needs a name made in another way. The wide name is 3 + 6 + 242 + 4 = 255 bytes but only 251
    // units, which catches a limit counted in units.
    for (const std::string& name :
         {std::string(251 - 4, 'a') + ".q7f", std::string(255 - 4, 'b') + ".q7f", wide}) {
        SCOPED_TRACE(name.size());
        ASSERT_TRUE(temp.WriteFile(name, std::string(original.begin(), original.end())));
        FWideString escaped;
        // The file is created under its plain name but opened through a URL, where special
        // characters have to be escaped.
        EscapeURLChars(WideFromUtf8(name), escaped);
        FWideString url = folderURL;
        url += "/";
        url += escaped;
        {
            FBribImageWriter writer(url.GetBuffer(), nullptr, true);
            writer.SetMarkBits(1);
            writer.SetRotation(180);
            EXPECT_TRUE(writer.SetExtDataValue(2, 0x3F800000));
        }
        FBribImageReader reader(url.GetBuffer());
        EXPECT_EQ(reader.GetMarkBits(), 1u);
        EXPECT_EQ(reader.GetRotation(), 180u);
        std::string bytes;
        ASSERT_TRUE(temp.ReadFile(name, bytes));
        EXPECT_EQ(bytes.size(), original.size());
        FWideString fileName;
        FIFolder* folder = OpenFolderURL(folderURL, fileName, false);
        ASSERT_NE(folder, nullptr);
        std::vector<FWideString> names;
        folder->ListFiles(names);
        folder->Release();
        // Only the image itself may be listed, so no record is left. The file is then removed, or
        // the next round would count it as well.
        EXPECT_EQ(names.size(), 1u);
        std::remove(temp.Join(name).c_str());
    }
}

// A record an older build left under "<name>.undo" is still rolled back.
TEST(FBribImageWriter, RecordUnderTheOlderNameIsRolledBack)
{
    FMemStorageClass* storage = FindOrRegisterMemStorageClass(FWideString("rawundo3"));
    const FWideString path("f/u.q7f");
    const FWideString url("rawundo3://f/u.q7f");
    const Bytes original = SampleFile();
    LeaveUndoRecord(*storage, path, url, original);
    std::string record;
    const std::string recordPath = Utf8FromWide(BribUndoURL(url)).substr(std::string("rawundo3://").size());
    ASSERT_TRUE(storage->GetFileBytes(FWideString(recordPath.c_str()), record));
    // The record is moved to the older name and removed from the present one, so that a rollback
    // can come only from the older name.
    DeleteFileURL(BribUndoURL(url));
    storage->PutFile(FWideString("f/u.q7f.undo"), record);
    Bytes torn = original;
    PatchU32(torn, 36, 0); // the rotation as the interrupted update left it
    storage->PutFile(path, std::string(torn.begin(), torn.end()));

    {
        FBribImageReader reader(url.GetBuffer());
        // 90 is the value from before the update. Reading 0 would mean that the record was not
        // found.
        EXPECT_EQ(reader.GetRotation(), 90u);
    }
    bool isFolder = false;
    EXPECT_FALSE(ExistsURL(BribLegacyUndoURL(url), isFolder));
    std::string now;
    ASSERT_TRUE(storage->GetFileBytes(path, now));
    EXPECT_EQ(Bytes(now.begin(), now.end()), original);
}
