// The lagometer's bar when the phases and the sleep of a frame add to more
// than the frame: its top stands at the busy time, whole less sleep, as on
// any other frame, and never above it.
#include <gtest/gtest.h>

#include <vector>

#include "corvella/shell/ui_local.h"
#include "win/win_stats.h"

namespace {

TEST(LagometerAsWritten, OverlappingPhasesEndTheBarAtTheBusyTime) {
    struct row_t {
        int32_t whole, sleep, phase;  // each of the six phases takes `phase` ms
        int32_t top;                  // the bar's highest level
    } rows[] = {
        {20, 8, 1, 12},   // 6 ms of remainder under the phases
        {20, 8, 2, 12},   // no remainder: the phases start at the bottom
        {20, 8, 3, 12},   // 6 ms more than the frame: the stack starts below the bottom
        {10, 8, 2, 2},    // almost the whole stack below the bottom
        {30, 0, 10, 30},  // more than the frame, busy all the time
    };
    const int32_t w = 2, h = 44;
    for (const row_t &row : rows) {
        std::vector<uint8_t> pixels((size_t)w * h * 4, 0);
        lagometer_t g = {};
        g.width = w;
        g.height = h;
        g.pixels = pixels.data();
        double t[WIN_STAT_COUNT] = {};
        t[WIN_STAT_FRAME] = row.whole;
        t[WIN_STAT_WAIT] = row.sleep;
        for (int32_t stat : {WIN_STAT_INPUT, WIN_STAT_THINK, WIN_STAT_ENGINE, WIN_STAT_PAINT, WIN_STAT_DRAW,
                             WIN_STAT_SYNC}) {
            t[stat] = row.phase;
        }
        UI_LagometerStep(&g, t);
        int32_t top = -1;
        for (int32_t level = 0; level < h; level++) {
            const uint8_t *p = &pixels[4 * ((size_t)(h - 1 - level) * w + (w - 1))];
            uint32_t c = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            if (c != 0x101010u && c != 0x272727u) {
                top = level;
            }
        }
        EXPECT_EQ(top, row.top) << row.whole << " ms, sleep " << row.sleep << ", phases of " << row.phase;
    }
}

}  // namespace
