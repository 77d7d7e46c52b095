/*
 * Tests files of the disk storage class against a real temporary folder: opening, reading,
 * writing, line reading, attributes, chunked copies and file identity. The fixture opens the
 * temporary folder once through its URL, and tests open files by name through it. Expected
 * contents are prepared and checked through the temporary folder's own helpers, so that the class
 * is not measured against itself. Most tests wrap an opened file in Released, whose scope decides
 * when the file is closed.
 */
#include "FCopyableFile.h"
#include "FException.h"
#include "FScopedTempFolder.h"
#include "StorageClassRegistry.h"
#include "StorageTestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

class DiskFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureDiskRegistered();
        FWideString url;
        ASSERT_TRUE(NativePathToURL(W(m_temp.GetPath()), url));
        FWideString ignored;
        // The fixture owns this reference until TearDown, which checks for null because it also
        // runs when SetUp fails.
        m_folder = OpenFolderURL(url, ignored, false);
        ASSERT_NE(m_folder, nullptr);
    }
    void TearDown() override
    {
        if (m_folder)
            m_folder->Release();
    }

    std::string Contents(const std::string& name)
    {
        std::string bytes;
        EXPECT_TRUE(m_temp.ReadFile(name, bytes)) << name;
        return bytes;
    }

    // Returns null when the file cannot be opened. Otherwise the caller has to release what it
    // gets.
    FIFile* Open(const std::string& name, int mode) { return m_folder->OpenFile(W(name), mode); }

    std::vector<std::string> Lines(const std::string& bytes)
    {
        // The same file is rewritten for each case, so a caller can run a whole table through
        // here.
        EXPECT_TRUE(m_temp.WriteFile("lines", bytes));
        Released<FIFile> file(Open("lines", kFileRead));
        std::vector<std::string> lines;
        FWideString line;
        while (file->ReadLine(line)) {
            std::string units;
            for (int i = 0; i < line.GetLength(); ++i) {
                char16_t u = line.GetBuffer()[i];
                // Units from 0x80 up are written as decimal numbers in angle brackets, so 0x20AC
                // shows as <8364> and a failed comparison stays readable.
                units += u < 0x80 ? std::string(1, static_cast<char>(u)) : "<" + std::to_string(u) + ">";
            }
            lines.push_back(units);
        }
        return lines;
    }

    FScopedTempFolder m_temp;
    FIFolder* m_folder = nullptr;
};

TEST_F(DiskFile, OpenModes)
{
    EXPECT_EQ(Open("missing", kFileRead), nullptr);

    {
        Released<FIFile> created(Open("new", kFileWrite));
        ASSERT_TRUE(created);
        created->Write("hello", 5);
    }
    EXPECT_EQ(Contents("new"), "hello");
    {
        // Write alone truncates.
        Released<FIFile> truncated(Open("new", kFileWrite));
        ASSERT_TRUE(truncated);
        // The size is already 0 before the first write, so opening is what truncates.
        EXPECT_EQ(truncated->GetSize(), 0u);
        truncated->Write("ab", 2);
    }
    EXPECT_EQ(Contents("new"), "ab");
    {
        // Read and write, appending: the first write lands after the old end,
        // and a seek still moves the writing position.
        Released<FIFile> appended(Open("new", kFileRead | kFileWrite | kFileAppend));
        ASSERT_TRUE(appended);
        // Starting from ab, the position is 2 and writing cd gives abcd. After the seek, X
        // replaces the first byte, giving Xbcd. A file opened with O_APPEND would put X at the end
        // instead.
        EXPECT_EQ(appended->Tell(), 2u);
        appended->Write("cd", 2);
        appended->Seek(0);
        appended->Write("X", 1);
        char buffer[8] = {};
        appended->Seek(0);
        EXPECT_EQ(appended->ReadSome(buffer, 8), 4);
        EXPECT_EQ(std::string(buffer, 4), "Xbcd");
    }
    {
        // Appending to a file that does not exist creates it empty.
        Released<FIFile> created(Open("appendnew", kFileWrite | kFileAppend));
        ASSERT_TRUE(created);
        EXPECT_EQ(created->GetSize(), 0u);
    }
    EXPECT_EQ(Contents("appendnew"), "");
}

TEST_F(DiskFile, OnlyRegularFilesOpen)
{
    ASSERT_EQ(mkdir(m_temp.Join("dir").c_str(), 0755), 0);
    EXPECT_EQ(Open("dir", kFileRead), nullptr);
    EXPECT_EQ(Open("dir", kFileWrite), nullptr);
    // Opening a FIFO to read would block for ever.
    ASSERT_EQ(mkfifo(m_temp.Join("fifo").c_str(), 0644), 0);
    EXPECT_EQ(Open("fifo", kFileRead), nullptr);
    EXPECT_EQ(Open("fifo", kFileWrite), nullptr);
    // A name with a slash or an empty name does not denote a file in this folder, so neither
    // opens, even for writing.
    EXPECT_EQ(m_folder->OpenFile(u"a/b", kFileWrite), nullptr);
    EXPECT_EQ(m_folder->OpenFile(u"", kFileWrite), nullptr);
}

TEST_F(DiskFile, ReadsAndSizes)
{
    ASSERT_TRUE(m_temp.WriteFile("data", "0123456789"));
    Released<FIFile> file(Open("data", kFileRead | kFileWrite | kFileAppend));
    ASSERT_TRUE(file);
    char buffer[16];
    file->Seek(6);
    // Read wants the full count and throws when only 4 of 10 bytes are left, whereas ReadSome
    // returns those 4 and then 0 at the end.
    EXPECT_THROW(file->Read(buffer, 10), FExceptionEOF);
    // The test seeks again so as not to depend on where the failed Read left the position.
    file->Seek(6);
    EXPECT_EQ(file->ReadSome(buffer, 10), 4);
    EXPECT_EQ(file->ReadSome(buffer, 10), 0);
    file->Seek(2);
    EXPECT_EQ(file->Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "234");

    // A smaller size keeps the position, even beyond the new end.
    file->Seek(8);
    file->SetSize(4);
    EXPECT_EQ(file->Tell(), 8u);
    EXPECT_EQ(file->GetSize(), 4u);
    // Growing again from 4 to 6 fills with zero bytes. The old 45 must not come back.
    file->SetSize(6);
    EXPECT_EQ(file->GetSize(), 6u);
    file->Flush();
    EXPECT_EQ(Contents("data"), std::string("0123\0\0", 6));
}

TEST_F(DiskFile, ReadLineInByteMode)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // Terminators stay in the line, and CR, LF and CR LF each end one. In the NUL case, c is
    // removed by the backspace, leaving abd. The byte E9 is -23 as a signed value, and 65536 - 23
    // is 65513. The explicit length keeps the string from ending at the NUL.
    const Case kCases[] = {
        {"a\r\nb", {"a\r\n", "b"}},
        {"a\rb", {"a\r", "b"}},
        {"a\r", {"a\r"}},
        {"a\n\nb\n", {"a\n", "\n", "b\n"}},
        {"", {}},
        // A NUL byte is dropped and a backspace removes the unit before it.
        {std::string("ab\0c\x08"
                     "d\n",
                     7),
         {"abd\n"}},
        // Bytes widen as signed values.
        {"caf\xE9", {"caf<65513>"}},
        {"x\r\r\n", {"x\r", "\r\n"}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Lines(c.bytes), c.lines) << c.bytes;
}

TEST_F(DiskFile, ReadLineInUtf16Modes)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The mark picks the byte order: after FE FF, the bytes 20 AC read as 0x20AC, which is 8364. A
    // lone backspace has nothing to remove and leaves no line to return.
    const Case kCases[] = {
        {std::string("\xFF\xFE"
                     "a\0\r\0\n\0b\0",
                     10),
         {"a\r\n", "b"}},
        {std::string("\xFE\xFF\0a\0\r\0b", 8), {"a\r", "b"}},
        {std::string("\xFE\xFF\x20\xAC\0\n", 6), {"<8364>\n"}},
        // A final odd byte is ignored; a mark alone holds no line.
        {std::string("\xFF\xFE"
                     "a\0b",
                     5),
         {"a"}},
        {std::string("\xFF\xFE", 2), {}},
        {std::string("\xFF\xFE\x08\0", 4), {}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Lines(c.bytes), c.lines);
}

TEST_F(DiskFile, ReadLineAfterSeekSkipsTheMark)
{
    ASSERT_TRUE(m_temp.WriteFile("u16", std::string("\xFF\xFE"
                                                    "z\0\n\0",
                                                    6)));
    Released<FIFile> file(Open("u16", kFileRead));
    // Position 1 is in the middle of the two-byte mark. Reading from there would pair the bytes
    // wrongly, so the line has to begin after the mark.
    file->Seek(1);
    FWideString line;
    ASSERT_TRUE(file->ReadLine(line));
    EXPECT_EQ(U8(line), "z\n");
}

TEST_F(DiskFile, ReadLineLeavesThePositionRightAfterTheLine)
{
    // Lines longer than any read-ahead, and a CR LF pair split across reads.
    const std::string first = std::string(511, 'x') + "\r";
    // The first line has 511 letters and a CR, so its LF is byte 513, just past a 512-byte
    // boundary. This second line ends in a lone CR, and the z after it must not be swallowed while
    // looking for an LF.
    const std::string second = std::string(1500, 'y') + "\r";
    ASSERT_TRUE(m_temp.WriteFile("long", first + "\n" + second + "z"));
    Released<FIFile> file(Open("long", kFileRead));
    FWideString line;
    ASSERT_TRUE(file->ReadLine(line));
    // 511 letters with CR and LF make 513 units, and the position has to match although more may
    // have been read ahead.
    EXPECT_EQ(line.GetLength(), 513);
    EXPECT_EQ(file->Tell(), 513u);
    ASSERT_TRUE(file->ReadLine(line));
    EXPECT_EQ(line.GetLength(), 1501);
    EXPECT_EQ(file->Tell(), 513u + 1501u);
    char rest = 0;
    EXPECT_EQ(file->ReadSome(&rest, 1), 1);
    EXPECT_EQ(rest, 'z');
    EXPECT_FALSE(file->ReadLine(line));
    // The failed call at the end of the file does not move the position: 513 + 1501 + the one byte
    // z.
    EXPECT_EQ(file->Tell(), 513u + 1502u);
}

// The read-ahead never outlives a write, by this object or another open on the file.
TEST_F(DiskFile, ReadLineSeesWritesMadeAfterItsReadAhead)
{
    ASSERT_TRUE(m_temp.WriteFile("shared", "one\ntwo\nsix\n"));
    Released<FIFile> reader(Open("shared", kFileRead));
    Released<FIFile> writer(Open("shared", kFileRead | kFileWrite | kFileAppend));
    FWideString line;
    ASSERT_TRUE(reader->ReadLine(line));
    // The first line takes 4 bytes, so offset 4 is the start of two, which the reader may already
    // hold in its read-ahead.
    writer->Seek(4);
    writer->Write("TWO", 3);
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(U8(line), "TWO\n");
    // Cutting to 8 bytes removes six, and the reader now stands exactly at the new end.
    writer->SetSize(8);
    EXPECT_FALSE(reader->ReadLine(line));
    // And the file's name opened again is the same file.
    Released<FIFile> again(Open("shared", kFileRead | kFileWrite | kFileAppend));
    reader->Seek(0);
    ASSERT_TRUE(reader->ReadLine(line));
    again->Seek(0);
    again->Write("ONE", 3);
    reader->Seek(0);
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(U8(line), "ONE\n");
}

TEST_F(DiskFile, TimesAndReadOnlyAttribute)
{
    ASSERT_TRUE(m_temp.WriteFile("timed", "x"));
    // The first entry is the access time and the second the modification time. They differ so that
    // a mix-up would show.
    struct timeval times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimes(m_temp.Join("timed").c_str(), times), 0);

    FWideString url;
    ASSERT_TRUE(NativePathToURL(W(m_temp.Join("timed")), url));
    FFileInfo info;
    // The read-only bit is set beforehand although the file is writable, so the call has to clear
    // it and keep the unrelated 8.
    info.m_iFlags = kFileAttrReadOnly | 8;
    GetFileInfoURL(url, info);
    EXPECT_EQ(info.m_iModified, 1234567890);
    EXPECT_EQ(info.m_iAccessed, 1000000000);
    EXPECT_GT(info.m_iCreated, 0);
    EXPECT_EQ(info.m_iFlags, 8); // other bits stay

    info.m_iFlags = kFileAttrReadOnly;
    SetFileAttributesURL(url, info);
    struct stat st;
    ASSERT_EQ(stat(m_temp.Join("timed").c_str(), &st), 0);
    // Read-only takes the write bit from owner, group and others. Turning it off below is only
    // required to give it back to the owner.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    FFileInfo read;
    GetFileInfoURL(url, read);
    EXPECT_EQ(read.m_iFlags, kFileAttrReadOnly);

    info.m_iFlags = 0;
    SetFileAttributesURL(url, info);
    ASSERT_EQ(stat(m_temp.Join("timed").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);

    // Times beyond 2038 are not wrapped.
    struct timeval late[2] = {{4102444800, 0}, {4102444800, 0}};
    // 4102444800 is larger than 2147483647, the highest value of a signed 32-bit time.
    ASSERT_EQ(utimes(m_temp.Join("timed").c_str(), late), 0);
    GetFileInfoURL(url, read);
    EXPECT_EQ(read.m_iModified, 4102444800);
}

TEST_F(DiskFile, ReadOnlyFileRefusesWritingUnlessRoot)
{
    // Root may write regardless of the permission bits, so the check would mean nothing there.
    SKIP_IF_ROOT();
    ASSERT_TRUE(m_temp.WriteFile("ro", "x"));
    ASSERT_EQ(chmod(m_temp.Join("ro").c_str(), 0444), 0);
    EXPECT_EQ(Open("ro", kFileWrite), nullptr);
    Released<FIFile> reading(Open("ro", kFileRead));
    EXPECT_TRUE(reading);
}

// A write beyond the file-size limit fails with EFBIG; the child process of the
// death test carries the limit, so that the test process is untouched.
int WriteBeyondLimit(FIFile* file)
{
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // return an error that can become an exception.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Twice the limit, so the write cannot be completed even if its first half fits.
    std::string block(8192, 'x');
    int reported = 0;
    try {
        file->Write(block.data(), static_cast<int>(block.size()));
    } catch (const FExceptionFileWrite&) {
        reported |= 1;
    }
    try {
        file->SetSize(1 << 20);
    } catch (const FExceptionFileWrite&) {
        reported |= 2;
    }
    // Bit 1 stands for the write and bit 2 for the size change. Both give exit code 0, while a
    // failed write alone gives 11, so the code tells which one was missed.
    return reported == 3 ? 0 : 10 + reported;
}

TEST_F(DiskFile, WriteAndSizeFailuresAreReported)
{
    Released<FIFile> file(Open("limited", kFileWrite));
    ASSERT_TRUE(file);
    // The exit happens in the child process, where the limit was set, and code 0 means that both
    // failures were reported.
    EXPECT_EXIT(exit(WriteBeyondLimit(file.p)), ::testing::ExitedWithCode(0), "");
}

TEST_F(DiskFile, CopyToAnotherFolderInChunks)
{
    // The sizes lie around the 4096-byte chunk: empty, a single byte, one less, exact, one more,
    // and many chunks.
    const size_t kSizes[] = {0, 1, 4095, 4096, 4097, 100000};
    for (size_t size : kSizes) {
        std::string bytes;
        // The pattern is shifted by the size, so a wrong offset within a chunk shows up in the
        // comparison.
        for (size_t i = 0; i < size; ++i)
            bytes += static_cast<char>(i * 7 + size);
        ASSERT_TRUE(m_temp.WriteFile("src", bytes));
        FWideString dest;
        // In the first round neither deep nor er exists, so the copy has to make them. Later
        // rounds replace the file left by the round before.
        ASSERT_TRUE(NativePathToURL(W(m_temp.Join("deep/er/c#py")), dest));

        Released<FIFile> file(Open("src", kFileRead));
        auto* copyable = dynamic_cast<FCopyableFile*>(file.p);
        ASSERT_NE(copyable, nullptr);
        int total = -1;
        ASSERT_TRUE(copyable->BeginCopy(dest, &total, 0));
        EXPECT_EQ(total, static_cast<int>(size));
        int again = -1;
        // A second start is refused while a copy is running, and the loop below shows that the
        // first one goes on unharmed.
        EXPECT_THROW(copyable->BeginCopy(dest, &again, 0), FException);
        int remaining = total;
        // For an empty source the loop is skipped, and EndCopy alone still has to produce an empty
        // file.
        while (remaining > 0) {
            // Asking for more than the chunk is cut to the chunk.
            int got = copyable->CopyChunk(1 << 20);
            ASSERT_GT(got, 0);
            ASSERT_LE(got, 4096);
            remaining -= got;
        }
        copyable->EndCopy();
        std::string copied = Contents("deep/er/c#py");
        EXPECT_EQ(copied.size(), size);
        EXPECT_TRUE(copied == bytes) << size;
    }
}

} // namespace

namespace
{

// One file reached by other names is one file; two files that look alike are two.
TEST_F(DiskFile, SameFileByIdentityThroughEveryName)
{
    ASSERT_EQ(mkdir(m_temp.Join("card").c_str(), 0755), 0);
    ASSERT_TRUE(m_temp.WriteFile("card/IMG_0001.q7f", "image"));
    ASSERT_TRUE(m_temp.WriteFile("copy.q7f", "image"));
    // The same file becomes reachable through a linked folder, a link to the file and a second
    // hard link. copy.q7f only has equal bytes.
    ASSERT_EQ(symlink(m_temp.Join("card").c_str(), m_temp.Join("linked").c_str()), 0);
    ASSERT_EQ(symlink(m_temp.Join("card/IMG_0001.q7f").c_str(), m_temp.Join("link.q7f").c_str()), 0);
    ASSERT_EQ(link(m_temp.Join("card/IMG_0001.q7f").c_str(), m_temp.Join("hard.q7f").c_str()), 0);
    // Conversion works on the path text, so the missing card/none.q7f gets a URL as well.
    auto url = [&](const std::string& name) {
        FWideString made;
        EXPECT_TRUE(NativePathToURL(W(m_temp.Join(name)), made));
        return made;
    };
    const FWideString image = url("card/IMG_0001.q7f");
    struct Case {
        const char* other;
        bool same;
    };
    const Case cases[] = {
        {"card/IMG_0001.q7f", true}, {"linked/IMG_0001.q7f", true}, {"link.q7f", true}, {"hard.q7f", true},
        {"copy.q7f", false},         {"card/none.q7f", false},      {"card", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        // Asked in both directions, since the answer must not depend on which URL comes first.
        EXPECT_EQ(IsSameFileURL(image, url(c.other)), c.same);
        EXPECT_EQ(IsSameFileURL(url(c.other), image), c.same);
    }
    // A URL no class answers is the same only as its own text.
    EXPECT_TRUE(IsSameFileURL(W("nowhere://a"), W("nowhere://a")));
    EXPECT_FALSE(IsSameFileURL(W("nowhere://a"), image));
}

} // namespace
