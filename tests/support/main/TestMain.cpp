// The main of every test program: GoogleTest's, plus what the program traced during each
// test, printed when that test fails, so that a failure on a loaded machine shows what the
// program saw (RAWBENCH_DEBUG=1 prints the trace as it comes instead), and a runtime folder
// of the program's own, so that the named locks and sockets of test programs running at
// once, or of a Rawbench the user runs, never meet. The display thread's check is on in
// every build, so that a test that makes the display thread block fails there (and a plain
// sleep asks it too: sleep/SleepCheck.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "FDebugTrace.h"
#include "FDisplayThread.h"

namespace
{

// Enough for the end of a long test; the start of a larger trace is cut.
constexpr size_t kKeptTrace = 256 * 1024;

struct TestTrace {
    std::mutex lock;
    std::string text;
    bool cut = false;

    void Add(const char* piece)
    {
        std::lock_guard<std::mutex> guard(lock);
        text += piece;
        if (text.size() <= kKeptTrace)
            return;
        text.erase(0, text.size() - kKeptTrace / 2);
        cut = true;
    }
};

class FTraceOnFailure : public testing::EmptyTestEventListener
{
public:
    explicit FTraceOnFailure(std::shared_ptr<TestTrace> trace) : m_pTrace(std::move(trace)) {}

    void OnTestStart(const testing::TestInfo&) override { Clear(); }

    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (info.result()->Failed()) {
            std::lock_guard<std::mutex> guard(m_pTrace->lock);
            std::printf("---- traced during %s.%s%s ----\n%s%s---- end of the trace ----\n",
                        info.test_suite_name(), info.name(), m_pTrace->cut ? " (its start cut)" : "",
                        m_pTrace->text.empty() ? "(nothing)\n" : m_pTrace->text.c_str(),
                        !m_pTrace->text.empty() && m_pTrace->text.back() != '\n' ? "\n" : "");
            std::fflush(stdout);
        }
        Clear();
    }

private:
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_pTrace->lock);
        m_pTrace->text.clear();
        m_pTrace->cut = false;
    }

    std::shared_ptr<TestTrace> m_pTrace;
};

constexpr const char* kRuntimePrefix = "rb-test-run-";

// $XDG_RUNTIME_DIR for the program's life: private (0700), as the real one is.
class FOwnRuntimeFolder
{
public:
    FOwnRuntimeFolder()
    {
        // A test program started again by a test (a death test's child, a helper) keeps its
        // parent's folder, which the parent removes: the child may end without unwinding.
        const char* inherited = std::getenv("XDG_RUNTIME_DIR");
        if (inherited != nullptr && std::strstr(inherited, kRuntimePrefix) != nullptr)
            return;
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / (std::string(kRuntimePrefix) + "XXXXXX")).string();
        if (error || mkdtemp(pattern.data()) == nullptr)
            return;
        m_path = pattern;
        setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~FOwnRuntimeFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    FOwnRuntimeFolder(const FOwnRuntimeFolder&) = delete;
    FOwnRuntimeFolder& operator=(const FOwnRuntimeFolder&) = delete;

private:
    std::string m_path;
};

bool TracePrintedLive()
{
    const char* value = std::getenv("RAWBENCH_DEBUG");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    SetDisplayThreadCheck(true);
    const FOwnRuntimeFolder runtime;
    if (!TracePrintedLive()) {
        auto trace = std::make_shared<TestTrace>();
        SetDebugObserver([trace](const char* text) { trace->Add(text); });
        testing::UnitTest::GetInstance()->listeners().Append(new FTraceOnFailure(trace));
    }
    return RUN_ALL_TESTS();
}
