// The shape console commands: exact output of the listing, the info page,
// the cache statistics and the help pages.
#include <gtest/gtest.h>

#include "brush/sh_ant.h"
#include "tests/brush/shape_helpers.h"
#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"

namespace {

// Runs console commands through RunLine and compares the text they print with text built from
// shapes the test has just made. The fixture sets up the span cache and registers the commands
// before each test, then removes them afterwards. Shapes, levels and cache counters are global, so
// each test releases its shapes to keep them out of the next listing.
struct ShapeCommandTest : ::testing::Test {
    void SetUp() override {
        TestEnv_Home();
        SH_InitSpanCache();
        SH_AddCommands();
    }
    void TearDown() override { SH_RemoveCommands(); }
};

// Passes all four ints every time. A format with fewer conversions ignores the rest, so callers
// pad with zeros; more than 255 characters would be cut off.
std::string Format(const char *format, int a, int b, int c, int d) {
    char text[256];
    snprintf(text, sizeof(text), format, a, b, c, d);
    return text;
}

TEST_F(ShapeCommandTest, ListCountsShapesAndLevels) {
    // The listing covers every live shape, so a leftover one would break the exact text below.
    ASSERT_EQ(LiveShapes(), 0);
    shape_t *shape = SH_RectShape(10, 20, 110, 70);
    SH_RetainShape(shape);
    // Width is 110 - 10 = 100 and height 70 - 20 = 50; the extra retain makes the count 2.
    std::string expect = "--- GUID   WIDTH  HEIGHT  REFCOUNT\n" + Format("    %-6i %-6i %-7i %i\n", (int)shape->guid, 100, 50, 2) +
                         "1 shapes (13 mips)\n";
    EXPECT_EQ(RunLine("shapeList"), expect);

    // A flood's level under construction makes the counts differ.
    const int16_t white[4] = {0x4000, 0x4000, 0x4000, 0x4000};
    // The flood adds one level but no shape: 13 + 1 = 14, which differs from 1 * 13 and triggers
    // the warning. SH_FreeFlood takes no argument, so the flood has to be in this global.
    sh_current_flood = SH_CreateFlood(0, 0, 10, 10, white, 0, 0, 1);
    std::string out = RunLine("shapeList");
    EXPECT_NE(out.find("1 shapes (14 mips)\nWARNING: shapes*13 dont match mips\n"), std::string::npos) << out;
    SH_FreeFlood();
    SH_ReleaseShape(shape);
    // The second release matches the retain above; only then is the list empty.
    SH_ReleaseShape(shape);
    EXPECT_EQ(RunLine("shapeList"), "--- GUID   WIDTH  HEIGHT  REFCOUNT\n0 shapes (0 mips)\n");
}

TEST_F(ShapeCommandTest, InfoPrintsBoundsEdgesAndOutlines) {
    EXPECT_EQ(RunLine("shapeInfo"), "Error: You must specify <guid>\n");
    EXPECT_EQ(RunLine("shapeInfo 999999"), "Error: Couldn't find shape with guid 999999\n");
    shape_t *shape = SH_RectShape(-5, 2, 15, 12);
    int32_t edges = 0;
    // The edge total spans all levels, including the two finest, which have no outline line.
    for (int L = 0; L < SH_LEVELS; L++) {
        edges += SH_CountCrossings(shape->levels[L]);
    }
    std::string expect = Format("      Guid : %i\n     Min X : %i\n     Min Y : %i\n     Max X : %i\n", (int)shape->guid,
                                -5, 2, 15) +
                         Format("     Max Y : %i\n     Width : %i\n    Height : %i\n  Refcount : %i\n", 12, 20, 10, 1) +
                         Format("     Edges : %i\n----------------------\n", edges, 0, 0, 0);
    // Mips 0 to 10 are levels 2 to 12, the ones that carry outlines.
    for (int i = 0; i <= 10; i++) {
        expect += Format("   Mip%2i : %i points\n", i, 8, 0, 0);
    }
    EXPECT_EQ(RunLine(("shapeInfo " + std::to_string(shape->guid)).c_str()), expect);
    SH_ReleaseShape(shape);

    // A level whose outline overflowed.
    shape_level_t *level = SH_CreateLevel(0, 0, 480, 480);
    // One-pixel squares every three pixels: 40 * 40 = 1600 separate outlines at mip 0.
    for (int32_t y = 0; y < 480; y += 12) {
        for (int32_t x = 0; x < 480; x += 12) {
            SH_AddRectRows(level, x, y, x + 4, y + 4);
        }
    }
    shape = SH_FinishShape(level);
    std::string out = RunLine(("shapeInfo " + std::to_string(shape->guid)).c_str());
    EXPECT_NE(out.find("   Mip 0 : overflow\n   Mip 1 : "), std::string::npos) << out;
    SH_ReleaseShape(shape);
}

TEST_F(ShapeCommandTest, CacheStatisticsAndHelp) {
    shape_t *shape = SH_RectShape(0, 0, 300, 20);
    SH_GetSpan(shape, 0, 280, 5, 0, 0, 0);
    std::string out = RunLine("shapeCache");
    char line[128];
    // The counters are read after the command has run, so it must leave them unchanged.
    snprintf(line, sizeof(line), "%.0f spans is %.1f MB\n", (double)sh_span_count, sh_span_count * 314.0 / 1024000.0);
    // Searching backwards from position 0 can only match at the start, making this a prefix test.
    EXPECT_EQ(out.rfind(line, 0), 0u) << out;
    double total = (double)sh_span_fast + sh_span_hits + sh_span_misses;
    snprintf(line, sizeof(line), "%.0f miss (%.1f%%)\n", (double)sh_span_misses, sh_span_misses * 100.0 / total);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    SH_ReleaseShape(shape);

    struct Case {
        const char *line, *expect;
    } cases[] = {
        {"shapeList ?", "NAME\n    shapeList -- Print active shape list\nSYNOPSIS\n    shapeList\n"},
        {"shapeInfo --help", "NAME\n    shapeInfo -- Print shape info\nSYNOPSIS\n    shapeInfo <guid>\n"},
        {"shapeCache -h", "NAME\n    shapeCache -- Print shape cache statistics\nSYNOPSIS\n    shapeCache\n"},
    };
    // Each command is tried with a different help spelling.
    for (const Case &c : cases) {
        EXPECT_EQ(RunLine(c.line), c.expect);
    }
}

}  // namespace
