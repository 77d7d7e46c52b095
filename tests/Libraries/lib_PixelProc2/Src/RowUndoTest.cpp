#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RowUndo.h"

namespace
{

// Rows logged by two bands out of order, from none to every sample changed (past a band's
// room, which is an eighth of its samples), each come back exactly; a row never logged is
// left alone.
TEST(RowUndoLog, EveryRowComesBackAsItWasAlsoPastItsBandsRoom)
{
    constexpr int kRows = 7; // the last is never logged
    constexpr size_t kSamples = 40;
    struct Case {
        int band;
        int row;
        size_t changed; // the first `changed` samples differ
    };
    const Case cases[] = {{1, 4, kSamples}, {0, 0, 0}, {0, 2, kSamples},
                          {1, 3, 1},        {0, 1, 7}, {1, 5, kSamples}};
    FRowUndoLog log(kRows, 2, kSamples);
    std::vector<std::vector<int16_t>> before(kRows), now(kRows);
    for (const Case& c : cases) {
        before[c.row].resize(kSamples);
        now[c.row].resize(kSamples);
        for (size_t i = 0; i < kSamples; ++i) {
            before[c.row][i] = static_cast<int16_t>(c.row * 100 + int(i));
            now[c.row][i] = static_cast<int16_t>(before[c.row][i] + (i < c.changed ? 1000 : 0));
        }
        log.Append(c.band, c.row, now[c.row].data(), before[c.row].data(), kSamples);
    }
    for (const Case& c : cases) {
        std::vector<int16_t> row = now[c.row];
        log.Undo(c.row, row.data());
        EXPECT_EQ(row, before[c.row]) << "row " << c.row;
    }
    std::vector<int16_t> unlogged(kSamples, 7);
    log.Undo(kRows - 1, unlogged.data());
    EXPECT_EQ(unlogged, std::vector<int16_t>(kSamples, 7));
}

} // namespace
