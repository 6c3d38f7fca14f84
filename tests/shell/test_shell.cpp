// The shell's rules that need no window: the chrome's damped slides, the
// resize band of the window frame, and the lagometer's columns.
#include <gtest/gtest.h>

#include <vector>

#include "corvella/shell/ui_local.h"
#include "corvella/frame/win_frame.h"
#include "corvella/frame/win_window.h"

namespace {

TEST(ChromeSlide, DampStepTable) {
    struct row_t {
        float current, target, rate, dt, expected;
    } rows[] = {
        {0.0f, 1.0f, 5.25f, 0.016f, 0.084f},         // far away: full rate
        {0.9f, 1.0f, 5.25f, 0.016f, 0.9f + 0.0297f},  // within 0.3: slower
        {1.0f, 0.0f, 5.25f, 0.016f, 1.0f - 0.084f},  // the other way
        {0.999f, 1.0f, 5.25f, 0.5f, 1.0f},           // never past the target
        {0.5f, 0.5f, 5.25f, 0.016f, 0.5f},           // at rest
    };
    for (const row_t &row : rows) {
        show_frac_t pair = {row.target, row.current};
        UI_DampStep(&pair, row.rate, row.dt);
        EXPECT_NEAR(pair.current, row.expected, 0.002f) << row.current << " to " << row.target;
    }
}

TEST(ChromeSlide, ArrivesAndStaysWithoutOvershoot) {
    show_frac_t pair = {1.0f, 0.0f};
    float previous = 0.0f;
    int frames = 0;
    while (pair.current != pair.target && frames < 1000) {
        UI_DampStep(&pair, UI_CHROME_RATE, 1.0f / 60.0f);
        ASSERT_GE(pair.current, previous);
        ASSERT_LE(pair.current, 1.0f);
        previous = pair.current;
        frames++;
    }
    EXPECT_EQ(pair.current, 1.0f);
    EXPECT_LT(frames, 120);  // arrives within two seconds of frames
}

TEST(MainWindow, FrameHitCodes) {
    struct row_t {
        int32_t x, y, state, expected;
    } rows[] = {
        {2, 2, WIN_STATE_NORMAL, 9},        {500, 2, WIN_STATE_NORMAL, 2},
        {998, 2, WIN_STATE_NORMAL, 3},      {500, 10, WIN_STATE_NORMAL, 0},
        {2, 2, WIN_STATE_MAXIMIZED, 0},     {2, 2, WIN_STATE_FULLSCREEN, 0},
    };
    for (const row_t &row : rows) {
        EXPECT_EQ(UI_FrameHitCode(row.x, row.y, 1000, 5, row.state), row.expected) << row.x << "," << row.y;
    }
}

struct graph_t {
    lagometer_t g = {};
    std::vector<uint8_t> pixels;
    graph_t(int32_t w, int32_t h) : pixels((size_t)w * h * 4, 0) {
        g.width = w;
        g.height = h;
        g.pixels = pixels.data();
    }
    uint32_t At(int32_t column, int32_t level) const {
        const uint8_t *p = &pixels[4 * ((size_t)(g.height - 1 - level) * g.width + column)];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
};

double Times(double whole, double input, double think, double engine, double paint, double draw, double sync,
             double wait, double out[WIN_STAT_COUNT]) {
    out[WIN_STAT_FRAME] = whole;
    out[WIN_STAT_INPUT] = input;
    out[WIN_STAT_THINK] = think;
    out[WIN_STAT_ENGINE] = engine;
    out[WIN_STAT_PAINT] = paint;
    out[WIN_STAT_DRAW] = draw;
    out[WIN_STAT_SYNC] = sync;
    out[WIN_STAT_WAIT] = wait;
    return whole;
}

TEST(Lagometer, ColumnStacksThePhasesFromTheBottom) {
    graph_t graph(4, 44);
    double t[WIN_STAT_COUNT];
    // 20 ms: 2 remainder, input 1, engine 2, think 3, paint 2, render 1, present 1, sleep 8.
    Times(20, 1, 3, 2, 2, 1, 1, 8, t);
    UI_LagometerStep(&graph.g, t);
    int32_t x = 3;
    std::vector<uint32_t> expected = {0x0090FF, 0x0090FF, 0x0090FF, 0x0090FF, 0x0090FF, 0x0090FF,
                                      0x0090FF, 0x0090FF, 0x7700FF, 0x7700FF, 0x7700FF, 0x00FF00, 0x00FF00};
    for (int32_t level = 0; level < (int32_t)expected.size(); level++) {
        EXPECT_EQ(graph.At(x, level), expected[level]) << "level " << level;
    }
    EXPECT_EQ(graph.At(x, 13), 0x101010u);
    EXPECT_EQ(graph.At(x, 17), 0x272727u);  // the 17 ms mark above the bar
    EXPECT_EQ(graph.At(x, 34), 0x272727u);
}

TEST(Lagometer, EdgeColumns) {
    graph_t graph(3, 44);
    double t[WIN_STAT_COUNT];
    Times(0, 0, 0, 0, 0, 0, 0, 0, t);
    UI_LagometerStep(&graph.g, t);
    EXPECT_EQ(graph.At(2, 0), 0x00FF00u);  // all zero: one green pixel
    EXPECT_EQ(graph.At(2, 1), 0x101010u);
    Times(500, 0, 0, 0, 0, 0, 0, 0, t);
    UI_LagometerStep(&graph.g, t);
    EXPECT_EQ(graph.At(2, 42), 0x0090FFu);  // a long frame fills to the top row only,
    EXPECT_EQ(graph.At(2, 43), 0x00FF00u);  // where the empty phases start and end
    EXPECT_EQ(graph.At(1, 0), 0x00FF00u);   // the older column moved one to the left
}

}  // namespace
