#pragma once

// The notice that ends a batch which did not write every image, read as the user reads it, and
// what such a notice holds when a stop heads it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FAppHarness.h"
#include "FCodePage.h"
#include "FGenericUiWindow.h"
#include "FUiDynaString.h"
#include "FUiMultiText.h"
#include "FUiProgressWindow.h"
#include "FUiTextBox.h"

struct BatchEnding {
    bool shown = false;
    std::string line1, line2, count, folder, leftOut;
    // The images it names, each with why.
    std::vector<std::string> names;
};

inline std::string BatchEndingText(const FAppHarness& app, const std::string& path)
{
    if (auto* line = dynamic_cast<FUiDynaString*>(app.Object(path)))
        return Utf8FromWide(line->GetShownText());
    if (auto* box = dynamic_cast<FUiTextBox*>(app.Object(path)))
        return Utf8FromWide(box->GetText());
    return "(no such text)";
}

// The ending as it stands now.
inline BatchEnding ReadBatchEnding(const FAppHarness& app)
{
    BatchEnding end;
    end.shown = app.Window("ProgressErrWin")->IsVisible();
    end.line1 = BatchEndingText(app, "ProgressErrWin.Line1");
    end.line2 = BatchEndingText(app, "ProgressErrWin.Line2");
    end.count = BatchEndingText(app, "ProgressErrWin.Count");
    end.folder = BatchEndingText(app, "ProgressErrWin.Folder");
    end.leftOut = BatchEndingText(app, "ProgressErrWin.LeftOut");
    if (auto* names = dynamic_cast<FUiMultiText*>(app.Object("ProgressErrWin.Names"))) {
        const std::string text = Utf8FromWide(names->GetSourceText());
        for (size_t start = 0; start <= text.size();) {
            const size_t end_ = text.find("<LF>", start);
            end.names.push_back(
                text.substr(start, end_ == std::string::npos ? std::string::npos : end_ - start));
            if (end_ == std::string::npos)
                break;
            start = end_ + 4;
        }
    }
    return end;
}

// Waits for the batch to end with its notice, then reads its ending; nothing shown when it did
// not end. A batch whose requests are not taken yet is not running either.
inline BatchEnding WaitForBatchEnding(FAppHarness& app, int ticks = 240000)
{
    auto* progress = dynamic_cast<FUiProgressWindow*>(app.Object("ProgressWin.WinMgr"));
    const auto noticeShown = [&] {
        for (const char* window : {"ProgressErrWin", "BatchDoneWin", "MessageWin"})
            if (app.Window(window) && app.Window(window)->IsVisible())
                return true;
        return false;
    };
    if (!progress ||
        !app.WaitFor(
            [&] { return !progress->IsBatchRunning() && progress->GetWaitingCount() == 0 && noticeShown(); },
            ticks))
        return BatchEnding();
    return ReadBatchEnding(app);
}

// What an ending a stop heads holds: the reason first, the true counts, the image that met the
// stop named with `why` and every later one with `notTried`.
inline void ExpectStopped(const BatchEnding& end, const std::string& headline, const std::string& why,
                          const std::string& notTried, size_t written, int total)
{
    EXPECT_TRUE(end.shown) << "no ending";
    EXPECT_EQ(end.line1, headline);
    EXPECT_EQ(end.line2, "Not every image was written.");
    EXPECT_EQ(end.count, std::to_string(written));
    EXPECT_EQ(end.leftOut, std::to_string(total - int(written)));
    ASSERT_EQ(end.names.size(), size_t(total) - written);
    EXPECT_NE(end.names[0].find(" — " + why), std::string::npos) << end.names[0];
    for (size_t i = 1; i < end.names.size(); ++i) {
        EXPECT_NE(end.names[i].find(" — " + notTried), std::string::npos)
            << "line " << i << ": " << end.names[i];
        if (::testing::Test::HasFailure())
            break;
    }
}
