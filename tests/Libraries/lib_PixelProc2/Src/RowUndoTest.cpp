#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RowUndo.h"

namespace
{

// Rows logged by two bands out of order, from none to every sample changed (past a band's
// room, which is an eighth of its samples) and changes scattered up to the row's odd tail,
// each come back exactly; a row never logged is left alone.
TEST(RowUndoLog, EveryRowComesBackAsItWasAlsoPastItsBandsRoom)
{
    constexpr int kRows = 8; // the last is never logged
    constexpr size_t kSamples = 43;
    struct Case {
        int band;
        int row;
        size_t changed; // the first `changed` samples differ
        size_t every;   // and, when not 0, every `every`-th sample from the last one down
    };
    const Case cases[] = {{1, 4, kSamples, 0}, {0, 0, 0, 0},        {0, 2, kSamples, 0}, {1, 3, 1, 0},
                          {0, 1, 7, 0},        {1, 5, kSamples, 0}, {0, 6, 0, 5}};
    FRowUndoLog log(kRows, 2, kSamples);
    std::vector<std::vector<int16_t>> before(kRows), now(kRows);
    for (const Case& c : cases) {
        before[c.row].resize(kSamples);
        now[c.row].resize(kSamples);
        for (size_t i = 0; i < kSamples; ++i) {
            before[c.row][i] = static_cast<int16_t>(c.row * 100 + int(i));
            const bool scattered = c.every != 0 && (kSamples - 1 - i) % c.every == 0;
            now[c.row][i] = static_cast<int16_t>(before[c.row][i] + (i < c.changed || scattered ? 1000 : 0));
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

// A lone changed sample is found wherever it lies: in a run of equal samples passed over
// whole, in the eights after the last whole run, and in the odd tail.
TEST(RowUndoLog, ALoneChangeIsFoundAnywhereInTheRow)
{
    for (size_t samples : {size_t{31}, size_t{32}, size_t{43}, size_t{100}}) {
        FRowUndoLog log(static_cast<int>(samples), 3, samples);
        std::vector<int16_t> before(samples);
        for (size_t i = 0; i < samples; ++i)
            before[i] = static_cast<int16_t>(3 * i - 40);
        std::vector<std::vector<int16_t>> now(samples, before);
        for (size_t at = 0; at < samples; ++at) {
            now[at][at] = static_cast<int16_t>(before[at] ^ 0x0100);
            log.Append(static_cast<int>(at % 3), static_cast<int>(at), now[at].data(), before.data(),
                       samples);
        }
        for (size_t at = 0; at < samples; ++at) {
            log.Undo(static_cast<int>(at), now[at].data());
            ASSERT_EQ(now[at], before) << samples << " samples, changed at " << at;
        }
    }
}

} // namespace
