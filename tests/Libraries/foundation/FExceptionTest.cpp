/*
 * Checks the exception classes, the index checks, ReportAssertion and the debug trace. Exceptions
 * are thrown and caught through their bases to read back the description, fixed per class, and the
 * message, given per throw. ReportAssertion writes its report to the trace and, for an assertion,
 * throws the same text, so its tests look at both ends. The trace has one current sink and one
 * observer shared by the threads; a FDebugTraceCapture takes the sink for its scope and gives it
 * back on leaving, so captures must be nested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FDebugTrace.h"
#include "FException.h"
#include "FWideString.h"

namespace
{

// One exception class in the table. Holding the throw in a std::function lets classes of different
// types share one array.
struct DescriptionCase {
    const char* name;
    std::function<void()> raise;
    const char* description;
};

// Makes a function that throws an E. The type must be named by the caller, as in
// Raise<FExceptionIO>(), because no argument gives it away.
template <class E>
std::function<void()> Raise()
{
    return [] { throw E("the message"); };
}

} // namespace

TEST(FException, EveryClassHasItsDescriptionAndKeepsTheMessage)
{
    const DescriptionCase cases[] = {
        {"FException", Raise<FException>(), "Brisal exception"},
        {"FArrayException", Raise<FArrayException>(), "FArrayException"},
        {"FExceptionUiScript", Raise<FExceptionUiScript>(), "User Interface Script Error"},
        {"FExceptionStorageClassDoesNotExist", Raise<FExceptionStorageClassDoesNotExist>(),
         "There is no storage class of that name"},
        {"FExceptionLaunchFailed", Raise<FExceptionLaunchFailed>(), "Application Launch Failed"},
        {"FExceptionSyncObject", Raise<FExceptionSyncObject>(), "Sync object exception"},
        {"FExceptionProperties", Raise<FExceptionProperties>(), "FHasProperties exception"},
        {"FExceptionConversion", Raise<FExceptionConversion>(), "FHasProperties conversion exception"},
        {"FExceptionEndOfList", Raise<FExceptionEndOfList>(), "FHasProperties end of list exception"},
        {"FExceptionXMLParser", Raise<FExceptionXMLParser>(), "XML Parser Error"},
        {"FExceptionHuffman", Raise<FExceptionHuffman>(), "Huffman coding exception"},
        {"FExceptionPixmap", Raise<FExceptionPixmap>(), "Pixmap exception"},
        {"FExceptionUnknownPixelType", Raise<FExceptionUnknownPixelType>(), "Unknown pixel type"},
        {"FExceptionBitDepthMismatch", Raise<FExceptionBitDepthMismatch>(),
         "Bit depths of the two pixel types don't match."},
        {"FExceptionPixelProc", Raise<FExceptionPixelProc>(), "Pixel processing exception"},
        {"FExceptionPpUnknownPixelType", Raise<FExceptionPpUnknownPixelType>(), "Unknown Pixel Type"},
        {"FExceptionPixelProc2", Raise<FExceptionPixelProc2>(), "Pixel processing2 exception"},
        {"FExceptionBrisalTag", Raise<FExceptionBrisalTag>(), "BrisalTag exception"},
        {"FExceptionUnknownTag", Raise<FExceptionUnknownTag>(), "Unknown BrisalTag"},
        {"FExceptionIO", Raise<FExceptionIO>(), "General I/O exception"},
        {"FExceptionFileIO", Raise<FExceptionFileIO>(), "File I/O exception"},
        {"FExceptionFileOpen", Raise<FExceptionFileOpen>(), "File open failed"},
        {"FExceptionFileNotFound", Raise<FExceptionFileNotFound>(), "File or path not found"},
        {"FExceptionFileRead", Raise<FExceptionFileRead>(), "File read failed"},
        {"FExceptionEOF", Raise<FExceptionEOF>(), "End-of-file"},
        {"FExceptionFileWrite", Raise<FExceptionFileWrite>(), "File write failed"},
        {"FExceptionTIFF", Raise<FExceptionTIFF>(), "General TIFF I/O exception"},
        {"FExceptionPixmapTooSmall", Raise<FExceptionPixmapTooSmall>(), "Pixmap too small"},
        {"FExceptionWriteUninitialized", Raise<FExceptionWriteUninitialized>(),
         "SetDimensions() must be called before WriteLine()."},
        {"FExceptionThumbTooBig", Raise<FExceptionThumbTooBig>(), "Thumbnail too big for Photoshop tag"},
        {"FExceptionJPEG", Raise<FExceptionJPEG>(), "General JPEG I/O exception"},
        {"FExceptionJPEGPixmapTooSmall", Raise<FExceptionJPEGPixmapTooSmall>(), "Pixmap too small."},
        {"FExceptionJPEGWriteUninitialized", Raise<FExceptionJPEGWriteUninitialized>(),
         "SetDimensions() must be called before WriteLine()."},
        {"FExceptionJPEGOutOfOrderOperation", Raise<FExceptionJPEGOutOfOrderOperation>(),
         "Operations on JPEG writer must be executed in a specified order."},
        {"FExceptionBribReader", Raise<FExceptionBribReader>(), "General Brib Reader I/O exception"},
        {"FExceptionNotABrib", Raise<FExceptionNotABrib>(), "This file is not a brib"},
        {"FExceptionBribIncompatible", Raise<FExceptionBribIncompatible>(), "Incompatible brib version"},
        {"FExceptionIndexOutOfRange", Raise<FExceptionIndexOutOfRange>(), "Index out of range"},
        {"FExceptionBribWriter", Raise<FExceptionBribWriter>(), "General Brib Writer I/O exception"},
    };
    // Catching by reference to FException makes the description come through the base interface,
    // as a general handler would read it. Catching by value would cut the object down to its base
    // part.
    for (const DescriptionCase& c : cases) {
        try {
            c.raise();
            // Reached only when nothing was thrown. ADD_FAILURE does not leave the test, so the
            // remaining classes are still checked.
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const FException& e) {
            EXPECT_STREQ(c.description, e.GetDescription()) << c.name;
            EXPECT_STREQ("the message", e.GetMessage()) << c.name;
        }
    }
}

TEST(FException, CaughtThroughEveryBase)
{
    // EXPECT_THROW also accepts a class derived from the one named, so these four lines walk up
    // the chain from end-of-file to the root.
    auto eof = [] { throw FExceptionEOF(); };
    EXPECT_THROW(eof(), FExceptionFileRead);
    EXPECT_THROW(eof(), FExceptionFileIO);
    EXPECT_THROW(eof(), FExceptionIO);
    EXPECT_THROW(eof(), FException);
    EXPECT_THROW(throw FExceptionFileNotFound("x"), FExceptionFileOpen);
    EXPECT_THROW(throw FExceptionIndexOutOfRange("x"), FExceptionBribReader);
    EXPECT_THROW(throw FExceptionConversion("x"), FExceptionProperties);
    EXPECT_THROW(throw FExceptionJPEGIndexOutOfRange("x"), FExceptionJPEG);
    EXPECT_THROW(throw FExceptionTIFFIndexOutOfRange("x"), FExceptionTIFF);

    // A JPEG error is no TIFF error.
    bool caughtAsTiff = false;
    // Handlers are tried in order, so the TIFF one has to come first; after the FException handler
    // it would not be reached. The second handler takes the exception in the expected case and
    // leaves the flag false.
    try {
        throw FExceptionJPEGPixmapTooSmall("x");
    } catch (const FExceptionTIFF&) {
        caughtAsTiff = true;
    } catch (const FException&) {
    }
    EXPECT_FALSE(caughtAsTiff);
}

TEST(FException, MessagesAreCopiedVerbatim)
{
    EXPECT_STREQ("", FExceptionEOF().GetMessage());
    // EXPECT_STREQ tells a null pointer from an empty string, so a null message has to come back
    // as "" and callers can print it without a check.
    EXPECT_STREQ("", FException(nullptr).GetMessage());
    // A message is text, never a format.
    EXPECT_STREQ("100% %s %d", FExceptionFileIO("100% %s %d").GetMessage());

    // The message has to survive a copy and also slicing to the base class, which means that it is
    // kept in the FException part.
    FExceptionFileOpen original("a.q7f");
    FExceptionFileOpen copy(original);
    EXPECT_STREQ("a.q7f", copy.GetMessage());
    FException sliced = copy;
    EXPECT_STREQ("a.q7f", sliced.GetMessage());
}

// An index is valid from 0 to count - 1, and an empty array has no valid index.
TEST(FException, CheckedIndex)
{
    EXPECT_NO_THROW(CheckArrayIndex(0, 1));
    EXPECT_NO_THROW(CheckArrayIndex(2, 3));
    struct Case {
        long long index;
        std::size_t count;
    };
    // The last two rows catch careless conversions. Compared as a signed number alone, -1 is below
    // 5 and would pass; and 1LL << 40 cut to 32 bits is 0, which would pass for a count of 3.
    const Case outside[] = {{3, 3}, {0, 0}, {-1, 5}, {1LL << 40, 3}};
    for (const Case& c : outside) {
        try {
            CheckArrayIndex(c.index, c.count);
            ADD_FAILURE() << c.index << " of " << c.count;
        } catch (const FArrayException& e) {
            EXPECT_STREQ("Index out of range.", e.GetMessage());
            EXPECT_STREQ("FArrayException", e.GetDescription());
        }
    }
    const std::vector<FWideString> names = {FWideString("a"), FWideString("b")};
    EXPECT_NO_THROW(CheckStringVectorIndex(names, 1));
    EXPECT_THROW(CheckStringVectorIndex(names, 2), FArrayException);
    EXPECT_THROW(CheckStringVectorIndex({}, 0), FArrayException);
}

// Flags 0 means an assertion without a parameter line, so the 42 passed here must not appear in
// the text. The report goes to the trace as well as into the exception, and both have to read the
// same.
TEST(ReportAssertion, AssertionTracesAndThrowsTheReport)
{
    FDebugTraceCapture capture;
    const char* expected = "\nASSERTION FAILED\n\tFile:  f\n\tLine:  7\n\tTest:  t\n";
    try {
        ReportAssertion("f", 7, "t", 0, 42);
        FAIL() << "no throw";
    } catch (const FException& e) {
        EXPECT_STREQ(expected, e.GetMessage());
        EXPECT_STREQ("Brisal exception", e.GetDescription());
    }
    EXPECT_EQ(expected, capture.GetText());
}

// The flags are two bits: 1 makes it an assumption, which reports and returns, and 2 adds the
// parameter line. So 3 reports an assumption with its parameter, and 2 alone still throws.
TEST(ReportAssertion, AssumptionOnlyReports)
{
    struct Case {
        const char* file;
        int line;
        const char* test;
        int flags;
        int param;
        const char* text;
    };
    // The parameter is printed as eight hex digits and as a signed decimal: 42 gives 0x0000002A,
    // and -1 gives 0xFFFFFFFF. A null file or test is printed as "?" and a negative line number as
    // it is.
    const Case cases[] = {
        {"a.cpp", 12, "x > 0", 1, 0, "\nASSUMPTION FAILED\n\tFile:  a.cpp\n\tLine:  12\n\tTest:  x > 0\n"},
        {"a.cpp", 3, "p", 3, 42,
         "\nASSUMPTION FAILED\n\tFile:  a.cpp\n\tLine:  3\n\tTest:  p\n\tParam: 0x0000002A = 42\n"},
        {nullptr, -1, nullptr, 3, -1,
         "\nASSUMPTION FAILED\n\tFile:  ?\n\tLine:  -1\n\tTest:  ?\n\tParam: 0xFFFFFFFF = -1\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so the text compared is that of one report alone.
        FDebugTraceCapture capture;
        EXPECT_NO_THROW(ReportAssertion(c.file, c.line, c.test, c.flags, c.param));
        EXPECT_EQ(c.text, capture.GetText());
    }
    // Flags 2 alone is an assertion with the parameter line.
    try {
        ReportAssertion("f", 1, "t", 2, 255);
        FAIL() << "no throw";
    } catch (const FException& e) {
        // Wrapping the literal in std::string makes this a comparison of contents; two char
        // pointers would be compared by address.
        EXPECT_EQ(std::string(
                      "\nASSERTION FAILED\n\tFile:  f\n\tLine:  1\n\tTest:  t\n\tParam: 0x000000FF = 255\n"),
                  e.GetMessage());
    }
}

TEST(DebugTrace, FormatsCutsAndReachesTheCurrentSink)
{
    // The inner capture takes the texts while it lives, and the outer one receives again when it
    // ends, without having seen "inner".
    FDebugTraceCapture outer;
    DebugTrace("%s=%d\n", "x", 5);
    {
        FDebugTraceCapture inner;
        DebugTrace("inner");
        EXPECT_EQ("inner", inner.GetText());
    }
    // The text is far longer than the trace passes on. It is cut to kDebugTraceLimit - 1
    // characters, which with the 4 of "x=5\n" gives the total checked below.
    DebugTrace("%s", std::string(5000, 'z').c_str());
    const std::string text = outer.GetText();
    EXPECT_EQ(0u, text.find("x=5\n"));
    EXPECT_EQ(std::string::npos, text.find("inner"));
    EXPECT_EQ(4u + kDebugTraceLimit - 1, text.size());
}

// An observer sees every text whichever sink takes it, a capture's or the silent default,
// and nothing once it is taken away; the sink's own text is unchanged by it.
TEST(DebugTrace, AnObserverSeesEveryTextBesideTheSink)
{
    std::string seen;
    std::mutex lock;
    // The observer writes to two locals by reference, so it must be taken away before the test
    // ends. The mutex is there because trace texts may come from several threads.
    const FDebugSink previous = SetDebugObserver([&](const char* text) {
        std::lock_guard<std::mutex> guard(lock);
        seen += text;
    });
    {
        FDebugTraceCapture capture;
        DebugTrace("a%d", 1);
        EXPECT_EQ("a1", capture.GetText());
    }
    // No capture is alive here, so the text goes to the default sink, and the observer still has
    // to see it.
    DebugTrace("b");
    // Putting back what SetDebugObserver returned restores the earlier state, and "c" must then be
    // missing from what was seen.
    SetDebugObserver(previous);
    DebugTrace("c");
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ("a1b", seen);
}

// Four threads write 100 texts of one digit each, so 400 characters must arrive. Their order is
// open; the length shows whether a text was lost.
TEST(DebugTrace, CapturesFromEveryThread)
{
    FDebugTraceCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                DebugTrace("%d", t);
        });
    }
    // Joining first makes sure that the writes are finished before the text is measured.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(400u, capture.GetText().size());
}
