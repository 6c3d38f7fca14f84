// Common texts and geometry: rotating buffers, joins that never overflow,
// the zoom percentage, the transform frame and the rectangles kept on whole
// screen pixels.
#include <math.h>

#include <string>

#include "brush/lm_main.h"
#include "tests/app/app_fixture.h"
#include "utilities/stringz.h"
#include "brush/sh_main.h"
#include "server/sv_public.h"

namespace {

using TextTest = AppTest;

// Each call hands out the next of sixteen static buffers, so a returned pointer keeps its text for
// fifteen further calls. Here "1" outlives calls 2 to 16, and call 17 overwrites it in place. Keep
// a copy of any text needed longer.
TEST_F(TextTest, RotatingBuffersLiveForSixteenCalls) {
    char16_t *first = Com_FormatW(u"%i", 1);
    for (int i = 2; i <= 16; i++) {
        Com_FormatW(u"%i", i);
    }
    EXPECT_EQ(std::u16string(first), u"1");
    Com_FormatW(u"%i", 17);
    EXPECT_EQ(std::u16string(first), u"17");  // the seventeenth call took the first buffer
    // Texts longer than a buffer are cut, never written past it.
    std::u16string cut = Com_FormatW(u"%s", std::u16string(300, u'x').c_str());
    // 127 characters plus the terminator fill a buffer of 128.
    EXPECT_EQ(cut.size(), 127u);

    // The narrow buffers turn on their own, cut the same way, and take a
    // UTF-16 argument whole, as the UTF-8 of the system's 8-bit text.
    const char *narrow = Com_FormatA("%i", 1);
    for (int i = 2; i <= 16; i++) {
        EXPECT_NE(Com_FormatA("%i", i), narrow);
    }
    EXPECT_STREQ(narrow, "1");
    // Compares pointers, not text: the seventeenth narrow call must return the very buffer of the
    // first.
    EXPECT_EQ(Com_FormatA("%i", 17), narrow);
    EXPECT_EQ(std::string(Com_FormatA("%s", std::string(300, 'x').c_str())), std::string(127, 'x'));
    // In UTF-8 the e with acute takes two bytes and the Chinese character three, so three UTF-16
    // units become six bytes before the slash.
    EXPECT_STREQ(Com_FormatA("%ls/%hs", u"a\u00e9\u4e2d", "b"), "a\xc3\xa9\xe4\xb8\xad/b");
}

TEST_F(TextTest, JoinsAnswerTheirOverflowTextInsteadOfCutting) {
    // The lengths straddle the limit: 600 + 423 = 1023 characters still fit with their terminator,
    // while 600 + 500 = 1100 do not and yield the fixed overflow text.
    std::u16string a(600, u'a'), b(500, u'b'), c(423, u'c');
    EXPECT_EQ(std::u16string(Com_Cat2W(a.c_str(), b.c_str())), u"cat2-overflow");
    std::u16string joined = Com_Cat2W(a.c_str(), c.c_str());
    EXPECT_EQ(joined.size(), 1023u);
    EXPECT_EQ(joined, a + c);
    // A null part counts as empty, so the sum is again 1100.
    EXPECT_EQ(std::u16string(Com_Cat3W(a.c_str(), nullptr, b.c_str())), u"wat3-overflow");
    EXPECT_EQ(std::u16string(Com_Cat4W(u"a", nullptr, u"b", u"c")), u"abc");
    EXPECT_EQ(std::u16string(Com_Cat4W(a.c_str(), b.c_str(), u"", u"")), u"wat4-overflow");
}

TEST_F(TextTest, LowerCaseFollowsUnicode) {
    EXPECT_EQ(std::u16string(Com_ToLowerW(u"Stra\u00dfe \u00c9T\u00c9 \u0394")), u"stra\u00dfe \u00e9t\u00e9 \u03b4");
    // Null gives an empty text, not a null pointer.
    EXPECT_EQ(std::u16string(Com_ToLowerW(nullptr)), u"");
    EXPECT_EQ(Com_ToUpperChar(0xF7), 0xF7u);  // the division sign has no upper case
    // The upper case lies outside Latin-1, so the result needs more than one byte.
    EXPECT_EQ(Com_ToUpperChar(0xFF), 0x178u);
    EXPECT_EQ(Com_ToUpperChar(0x3B1), 0x391u);
}

// The percentage is 100 / 2^zoom: zoom 3 gives 100 / 8 = 12.5, and a negative zoom magnifies, so
// -2 gives 400.
TEST_F(TextTest, ZoomPercentKeepsAboutThreeDigits) {
    const struct {
        float zoom;
        const char16_t *text;
    } cases[] = {{0, u"100%"}, {1, u"50%"}, {3, u"12.5%"}, {7, u"0.78125%"}, {-2, u"400%"}, {2, u"25%"},
                 {4, u"6.25%"}, {-6, u"6400%"}};
    for (const auto &c : cases) {
        EXPECT_EQ(std::u16string(Com_FormatZoomPercent(c.zoom, u"%")), c.text) << c.zoom;
    }
    // A null suffix leaves the bare number.
    EXPECT_EQ(std::u16string(Com_FormatZoomPercent(1, nullptr)), u"50");
}

TEST_F(TextTest, TransformCornersAndEdgesDescribeTheFrame) {
    com.transform.center[0] = 100;
    com.transform.center[1] = 50;
    com.transform.width = 40;
    com.transform.height = 20;
    com.transform.angle = 0;
    // Four x, y pairs, starting at the corner with the smallest x and y. Half extents of 20 and 10
    // around (100, 50) give x from 80 to 120 and y from 40 to 60.
    float c[8];
    EXPECT_FLOAT_EQ(Com_GetTransformCorners(c), 80);
    const float upright[8] = {80, 40, 120, 40, 120, 60, 80, 60};
    for (int i = 0; i < 8; i++) {
        EXPECT_NEAR(c[i], upright[i], 1e-4) << i;
    }
    // A quarter turn swaps the extents; the corners stay in order around the frame.
    com.transform.angle = 90;
    Com_GetTransformCorners(c);
    for (int i = 0; i < 4; i++) {
        float dx = c[i * 2] - 100, dy = c[i * 2 + 1] - 50;
        // Absolute distances accept either direction of turn.
        EXPECT_NEAR(fabsf(dx), 10, 1e-3);
        EXPECT_NEAR(fabsf(dy), 20, 1e-3);
    }
    com_quad_edge_t edges[4];
    Com_GetQuadEdges(upright, edges);
    // Every edge's normal points into the frame: its centre is on the inner side.
    for (const com_quad_edge_t &e : edges) {
        EXPECT_NEAR(e.nx * e.nx + e.ny * e.ny, 1, 1e-5);
        // The signed distance of the centre from the edge's line. For the edge at x = 80 the
        // normal is (1, 0) and d is 80, which gives 100 - 80 = 20.
        EXPECT_GT(e.nx * 100 + e.ny * 50 - e.d, 0);
        EXPECT_EQ(e.mask, (e.nx > 0 ? 1 : 0) | (e.ny > 0 ? 2 : 0));
    }
}

TEST_F(TextTest, GradientHandleSitsTwentyPixelsTowardTheOtherStop) {
    com_gradient_stop_t from = {{0, 0, 0, 0}, {0, 0, 0, 255}}, to = {{100, 0, 1, 1}, {255, 255, 255, 255}}, out;
    Com_StepTowardStop(&out, &from, &to);
    // The stops lie 100 apart, so 20 pixels are a fraction of 0.2, which blends the other values
    // and the colour too: 255 * 0.2 = 51. Only the first two values count toward the distance.
    EXPECT_NEAR(out.values[0], 20, 1e-4);
    EXPECT_NEAR(out.values[2], 0.2f, 1e-5);
    EXPECT_EQ(out.color[0], 51);
    EXPECT_EQ(out.color[3], 255);
    // A stop nearer than that gives the other stop itself.
    to.values[0] = 10;
    // At a distance of 10 the fraction would be 2; it is held at 1, so the result does not
    // overshoot.
    Com_StepTowardStop(&out, &from, &to);
    EXPECT_NEAR(out.values[0], 10, 1e-4);
    EXPECT_EQ(out.color[1], 255);
}

TEST_F(TextTest, RectanglesAlignToTheZoomStep) {
    const struct {
        bool bounded;
        float zoom;
        int32_t in[4];
        int32_t out[4];
    } cases[] = {
        {false, 2.5f, {5, 5, 10, 10}, {4, 4, 12, 12}},
        {true, 2.5f, {5, 5, 10, 10}, {8, 8, 8, 8}},
        {false, 0.5f, {5, 5, 10, 10}, {5, 5, 10, 10}},  // above 50 % nothing moves
        {false, 1.0f, {-3, -3, 3, 3}, {-4, -4, 4, 4}},
    };
    OpenDocument("*", true);
    for (const auto &c : cases) {
        sv_current_snapshot->frameSet = c.bounded;
        view->camera.zoom = c.zoom;
        int32_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        Com_AlignRectToZoom(view, r);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(r[i], c.out[i]) << c.zoom << " " << c.bounded << " " << i;
        }
    }
}

TEST_F(TextTest, ContentBoundsComeFromTheFrameTheExportAreaOrTheLayers) {
    int32_t min[2], max[2];
    EXPECT_EQ(Com_GetContentBounds(min, max), 0);  // no document
    OpenDocument("*", true);
    EXPECT_EQ(Com_GetContentBounds(min, max), 0);  // an empty infinite canvas
    com.active_tool = TOOL_EXPORT;
    com.transform.export_rect[0] = 10.7f;
    com.transform.export_rect[3] = 40.2f;
    ASSERT_EQ(Com_GetContentBounds(min, max), 1);
    EXPECT_EQ(min[0], 10);
    EXPECT_EQ(max[1], 40);
    com.active_tool = TOOL_PAINT;
    // With the export tool put away and the canvas still empty, the selection alone supplies the
    // bounds.
    sv_current_snapshot->selection = SH_RectShape(-20, -30, 60, 70);
    ASSERT_EQ(Com_GetContentBounds(min, max), 1);
    EXPECT_EQ(min[0], -20);
    EXPECT_EQ(min[1], -30);
    EXPECT_EQ(max[0], 60);
    EXPECT_EQ(max[1], 70);
    SH_ReleaseShape(sv_current_snapshot->selection);
    // Cleared so that the snapshot does not keep a released shape into the shutdown below.
    sv_current_snapshot->selection = nullptr;
    SV_Shutdown();
    OpenDocument("framed.cvl", true, 300, 200);
    ASSERT_EQ(Com_GetContentBounds(min, max), 1);
    EXPECT_EQ(max[0] - min[0], 300);
    EXPECT_EQ(max[1] - min[1], 200);
}

TEST_F(TextTest, LineHandleCyclesThroughTheAxesOfItsMode) {
    const struct {
        int32_t mode;
        std::vector<int32_t> steps;
    } cases[] = {{LM_SQUARE, {0, 1, -1, 0}}, {LM_ISOMETRIC, {0, 1, 2, -1}}, {LM_PERSPECTIVE, {0, 1, 2, -1}},
                 {LM_RULER, {-1, -1}}};
    for (const auto &c : cases) {
        com.line_mode_main = c.mode;
        com.line_mode = &com.line_mode_main;
        // Every case starts with no handle selected, since the square mode leaves 0 behind. The
        // cycle runs through the mode's axes, then -1, then 0 again; the ruler has no axis and
        // stays at -1.
        lm_guides.selected_handle = -1;
        for (int32_t expected : c.steps) {
            Com_CycleLineHandle();
            EXPECT_EQ(lm_guides.selected_handle, expected) << c.mode;
        }
    }
    lm_guides.selected_handle = -1;
}

// The states build on each other: no document, all synchronized, one item waiting with nothing
// written yet, and then saving disabled, which takes precedence over the waiting item.
TEST_F(TextTest, StatusTextNamesWhatTheEngineDoes) {
    EXPECT_EQ(std::u16string(Com_GetServerStatusText()), u"");
    OpenDocument("*", true);
    Sync();
    EXPECT_EQ(std::u16string(Com_GetServerStatusText()), u"Synchronized");
    SV_MarkDirty(&sv_current_snapshot->header);
    EXPECT_EQ(std::u16string(Com_GetServerStatusText()), u"Saving... (0.0%)");
    SV_SetSavingDisabled(1);
    EXPECT_EQ(std::u16string(Com_GetServerStatusText()), u"Blocked");
    SV_SetSavingDisabled(0);
}

}  // namespace
