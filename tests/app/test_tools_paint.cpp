// The painting tools on a real document: a stroke sent as tool messages
// paints the pixels under it and one undo takes it back; the eraser and the
// smudge tool on a known layer; their refusals; the pixel tool; and hold
// for line, which turns a held stroke into a straight one.
#include <math.h>

#include "brush/lm_main.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_stroke.h"
#include "tests/app/tools_fixture.h"
#include "utilities/blend.h"
#include "utilities/color.h"
#include "utilities/mt_system.h"
#include "utilities/stringz.h"

namespace {

constexpr int32_t kCtrl = 2, kAlt = 3;

// Samples along a segment, one every 4 canvas pixels, 10 ms apart.
std::vector<sample_t> Line(float x0, float y0, float x1, float y1, int32_t t0 = 1000) {
    std::vector<sample_t> out;
    float length = hypotf(x1 - x0, y1 - y0);
    int steps = (int)(length / 4.0f) + 1;
    for (int i = 0; i <= steps; i++) {
        float t = (float)i / (float)steps;
        out.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, 1.0f, t0 + 10 * i});
    }
    return out;
}

class PaintTest : public ToolsTest {
  protected:
    // The pixels of a layer that carry paint, in a box.
    int32_t CountPainted(int32_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float above = 0.0f) {
        int32_t n = 0;
        for (int32_t y = y0; y < y1; y++) {
            for (int32_t x = x0; x < x1; x++) {
                n += Pixel(layer, x, y).a > above;
            }
        }
        return n;
    }
    // Checks that every pixel of a box near the segment carries paint and
    // none farther than `outside` does.
    void ExpectStroke(int32_t layer, float x0, float y0, float x1, float y1, float inside, float outside) {
        int32_t wrong_in = 0, wrong_out = 0, painted = 0;
        for (int32_t y = (int32_t)fminf(y0, y1) - 30; y < (int32_t)fmaxf(y0, y1) + 30; y++) {
            for (int32_t x = (int32_t)fminf(x0, x1) - 30; x < (int32_t)fmaxf(x0, x1) + 30; x++) {
                float d = SegmentDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1);
                float a = Pixel(layer, x, y).a;
                painted += a > 0;
                wrong_in += d <= inside && a < 0.5f;
                wrong_out += d >= outside && a > 0.0f;
            }
        }
        EXPECT_GT(painted, 0);
        EXPECT_EQ(wrong_in, 0) << "unpainted pixels under the stroke";
        EXPECT_EQ(wrong_out, 0) << "painted pixels away from the stroke";
    }
};

TEST_F(PaintTest, AStrokeChangesThePixelsUnderItAndOneUndoTakesItBack) {
    NewDocument();
    SetColor(1, 0, 0);
    Select(TOOL_PAINT);
    int32_t layer = TopId();
    int32_t before = sv.current_snapshot_id;
    ASSERT_EQ(Drag(Line(-100, 0, 100, 40)), 1);
    Settle();
    ExpectStroke(layer, -100, 0, 100, 40, 5.0f, 13.0f);
    pixel_t centre = Pixel(layer, 0, 20);
    EXPECT_NEAR(centre.r, 1.0f, 0.01f);
    EXPECT_NEAR(centre.g, 0.0f, 0.01f);
    EXPECT_EQ(Pixel(BackgroundId(), 0, 20).r, 1.0f);  // the background stays white
    // One step in the history, undone at once.
    snapshot_t *s = sv_current_snapshot;
    EXPECT_EQ(Str_WideCompareNoCase(s->wtext, u"Paint tool"), 0);
    ASSERT_EQ(Com_RunAction(ACTION_HISTORY_UNDO) != 0, true);
    EXPECT_EQ(sv.current_snapshot_id, before);
    Settle();
    EXPECT_EQ(CountPainted(layer, -130, -30, 130, 70), 0);
}

TEST_F(PaintTest, TheEraserClearsOnlyThePixelsUnderItsStroke) {
    NewDocument();
    int32_t layer = TopId();
    FillRect(layer, -100, -50, 100, 50, 0, 0, 1);
    Select(TOOL_ERASER);
    ASSERT_EQ(Drag(Line(-60, 0, 60, 0)), 1);
    Settle();
    EXPECT_EQ(Pixel(layer, 0, 0).a, 0.0f);
    EXPECT_EQ(Pixel(layer, -60, 0).a, 0.0f);
    // Away from the stroke the blue stays whole.
    EXPECT_EQ(Pixel(layer, 0, 30).a, 1.0f);
    EXPECT_EQ(Pixel(layer, 90, 0).b, 1.0f);
    EXPECT_EQ(Pixel(layer, -90, 0).b, 1.0f);
    ASSERT_NE(Com_RunAction(ACTION_HISTORY_UNDO), 0);
    Settle();
    EXPECT_EQ(Pixel(layer, 0, 0).a, 1.0f);
}

TEST_F(PaintTest, TheSmudgeToolCarriesColourAlongItsStroke) {
    NewDocument();
    int32_t layer = TopId();
    // Red on the left, blue on the right.
    FillPattern(layer, -100, -50, 100, 50, [](int32_t x, int32_t) { return x < 0 ? pixel_t{1, 0, 0, 1} : pixel_t{0, 0, 1, 1}; });
    // The smudge tool's brush picks up what lies under it.
    brush->params.kind = BR_KIND_SMUDGE;
    brush->params.smudge = 0.8f;
    Select(TOOL_SMUDGE);
    ASSERT_EQ(Drag(Line(-40, 0, 40, 0)), 1);
    Settle();
    // Red reaches into the blue along the stroke, and nowhere else.
    EXPECT_GT(Pixel(layer, 10, 0).r, 0.05f);
    EXPECT_EQ(Pixel(layer, 10, 40).r, 0.0f);
    EXPECT_EQ(Pixel(layer, -90, 0).r, 1.0f);
    EXPECT_EQ(Pixel(layer, 90, 0).b, 1.0f);
}

// A stroke the layer cannot take is refused with its notice and leaves no
// step in the history.
TEST_F(PaintTest, ErasingOrSmudgingAnEmptyLayerIsRefusedWithANotice) {
    struct {
        int32_t tool;
        int32_t ctrl;
        const char16_t *notice;
    } cases[] = {
        {TOOL_ERASER, 0, u"You can't erase a empty layer"},
        {TOOL_PAINT, 1, u"You can't erase a empty layer"},
        {TOOL_SMUDGE, 0, u"You can't smudge a empty layer"},
    };
    NewDocument();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool);
        fake.notices.clear();
        fake.keys[kCtrl] = c.ctrl != 0;
        Select(c.tool);
        int32_t before = sv.current_snapshot_id;
        EXPECT_EQ(Drag(Line(-20, 0, 20, 0)), 0);
        fake.keys[kCtrl] = false;
        Settle();
        EXPECT_EQ(sv.current_snapshot_id, before);
        ASSERT_EQ(fake.notices.size(), 1u);
        EXPECT_EQ(fake.notices[0].title, c.notice);
    }
}

TEST_F(PaintTest, ThePixelToolSetsSinglePixelsAlongThePen) {
    NewDocument();
    SetColor(0, 1, 0);
    Select(TOOL_PIXEL);
    int32_t layer = TopId();
    ASSERT_EQ(Drag(Line(0.5f, 0.5f, 20.5f, 0.5f)), 1);
    Settle();
    for (int32_t x = 0; x <= 20; x++) {
        EXPECT_EQ(Pixel(layer, x, 0).g, 1.0f) << x;
    }
    EXPECT_EQ(CountPainted(layer, -10, -10, 40, 10), 21);
    EXPECT_EQ(Str_WideCompareNoCase(sv_current_snapshot->wtext, u"Pixel tool"), 0);
}

// The pen rests at the end of a curved stroke long enough: the curve is
// taken back and a straight line from the start to the pen replaces it, as
// one step in the history.
TEST_F(PaintTest, HoldForLineTurnsAHeldStrokeIntoAStraightLine) {
    host_values.hold_for_line_normal = 1;
    host_values.hold_for_line_normal_time = 0.5f;
    NewDocument();
    Select(TOOL_PAINT);
    int32_t layer = TopId();
    int32_t before = sv.current_snapshot_id;
    std::vector<sample_t> samples = Line(-100, 0, 0, -60);
    std::vector<sample_t> second = Line(0, -60, 100, 0, samples.back().time + 10);
    samples.insert(samples.end(), second.begin(), second.end());
    int32_t t = samples.back().time;
    for (int i = 1; i <= 8; i++) {
        samples.push_back({100, 0, 1.0f, t + 100 * i});
    }
    ASSERT_EQ(Drag(samples), 1);
    Settle();
    ExpectStroke(layer, -100, 0, 100, 0, 5.0f, 13.0f);
    EXPECT_EQ(Pixel(layer, 0, -60).a, 0.0f);
    ASSERT_NE(Com_RunAction(ACTION_HISTORY_UNDO), 0);
    EXPECT_EQ(sv.current_snapshot_id, before);
}

// The distance the pen must have gone before a rest counts is measured on
// the canvas: the same canvas movement holds at every zoom.
TEST_F(PaintTest, TheHoldDistanceIsMeasuredOnTheCanvas) {
    host_values.hold_for_line_normal = 1;
    host_values.hold_for_line_normal_time = 0.5f;
    struct {
        float zoom;
        bool straight;
    } cases[] = {{-1.0f, true}, {2.0f, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zoom);
        // Twelve canvas pixels out and up, then a long rest.
        int32_t layer = StrokeThatRests(c.zoom, 12, 6);
        // The freehand stroke bulges up past y = -12; the line stays below it.
        EXPECT_EQ(Pixel(layer, 6, -14).a > 0.0f, !c.straight);
        EXPECT_GT(Pixel(layer, 6, 0).a, 0.5f);
        SV_Shutdown();
    }
}

// The ruler tool lays a ruler along its drag and hands over to the paint
// tool in ruler mode: a wobbly stroke then lies straight on the ruler.
TEST_F(PaintTest, AStrokeAlongTheRulerFollowsItsLine) {
    NewDocument();
    com.options = {};
    Select(TOOL_RULER);
    ASSERT_EQ(Drag(Line(100, 50, -100, 50)), 1);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    EXPECT_EQ(com.line_mode_main, LM_RULER);
    EXPECT_EQ(lm_guides.ruler_e1[0], -100.0f);  // the left end first
    EXPECT_EQ(lm_guides.ruler_e2[0], 100.0f);
    Select(TOOL_PAINT);
    int32_t layer = TopId();
    std::vector<sample_t> samples;
    for (int i = 0; i <= 40; i++) {
        samples.push_back({-80.0f + 4.0f * i, 50.0f + (i % 2 ? 6.0f : -6.0f), 1.0f, 1000 + 10 * i});
    }
    samples.back().y = 50.0f;
    ASSERT_EQ(Drag(samples), 1);
    Settle();
    ExpectStroke(layer, -80, 50, 80, 50, 5.0f, 13.0f);
}

// A barrel button set to erase makes the stroke an eraser stroke: the
// buttons are those of the pen-down sample, whatever the toolkit's pointer
// record says by then.
TEST_F(PaintTest, TheButtonsOfThePenDownSampleDecideWhetherAStrokeErases) {
    host_values.right_button = 2;
    struct {
        int32_t sample_flags;
        int32_t pointer_flags;
        bool erases;
    } cases[] = {
        {WG_POINTER_CONTACT | WG_POINTER_SECONDARY, 0, true},
        {WG_POINTER_CONTACT, WG_POINTER_SECONDARY, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.erases);
        NewDocument();
        SetColor(1, 0, 0);
        int32_t layer = TopId();
        FillRect(layer, -100, -50, 100, 50, 0, 0, 1);
        Select(TOOL_PAINT);
        sample_flags = c.sample_flags;
        pointer_flags = c.pointer_flags;
        ASSERT_EQ(Drag(Line(-60, 0, 60, 0)), 1);
        Settle();
        pixel_t under = Pixel(layer, 0, 0);
        EXPECT_EQ(under.a, c.erases ? 0.0f : 1.0f);
        EXPECT_NEAR(under.r, c.erases ? 0.0f : 1.0f, 0.01f);
        EXPECT_EQ(Pixel(layer, 0, 40).b, 1.0f);
        SV_Shutdown();
    }
    sample_flags = pointer_flags = 0;
}

// A pen trembles where it rests; at a large interface scale the tremble it
// is allowed does not restart the hold timer, so the stroke turns into a
// line. A mouse has no tremble: every step restarts it. The device is the
// one of the stroke's samples, not of the toolkit's pointer record.
TEST_F(PaintTest, TheTrembleAllowanceFollowsTheDeviceOfTheStrokesSamples) {
    host_values.hold_for_line_normal = 1;
    host_values.hold_for_line_normal_time = 0.5f;
    int32_t saved_level = win_scale_level;
    win_scale_level = 3;  // a screen pixel of tremble for a pen
    struct {
        int32_t sample_device;
        int32_t pointer_device;
        bool straight;
    } cases[] = {
        {WG_DEVICE_PEN, WG_DEVICE_MOUSE, true},
        {WG_DEVICE_MOUSE, WG_DEVICE_PEN, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.straight);
        NewDocument();
        Select(TOOL_PAINT);
        int32_t layer = TopId();
        sample_device = c.sample_device;
        pointer_device = c.pointer_device;
        // Up and down again, then a long rest that wobbles by half a pixel.
        std::vector<sample_t> samples = Line(-40, 0, 0, -30);
        std::vector<sample_t> down = Line(0, -30, 40, 0, samples.back().time + 10);
        samples.insert(samples.end(), down.begin(), down.end());
        int32_t t = samples.back().time;
        for (int i = 1; i <= 10; i++) {
            samples.push_back({40.0f + (i % 2 ? 0.5f : 0.0f), 0, 1.0f, t + 100 * i});
        }
        ASSERT_EQ(Drag(samples), 1);
        Settle();
        EXPECT_EQ(Pixel(layer, 0, -30).a > 0.0f, !c.straight);
        EXPECT_GT(Pixel(layer, 0, 0).a, c.straight ? 0.5f : -1.0f);
        SV_Shutdown();
    }
    win_scale_level = saved_level;
    sample_device = pointer_device = WG_DEVICE_MOUSE;
}

// The engine's stroke has the blend and seed the tool's stroke was begun
// with; the tool draws a new seed for every stroke.
TEST_F(PaintTest, TheEngineStrokeHasTheBlendAndSeedTheStrokeWasBegunWith) {
    NewDocument();
    Select(TOOL_PAINT);
    brush->params.blend = BLEND_MULTIPLY;
    int32_t seeds[2];
    for (int32_t &seed : seeds) {
        ASSERT_EQ(Send(TM_PEN_DOWN, 0, 0, 1.0f, 1000), 1);
        ASSERT_NE(sv_tool_state.stroke, nullptr);
        EXPECT_EQ(com_work.stroke.tool, TOOL_PAINT);
        EXPECT_EQ(com_work.stroke.blend, BLEND_MULTIPLY);
        EXPECT_EQ(sv_tool_state.stroke->blend, BLEND_MULTIPLY);
        EXPECT_EQ(sv_tool_state.stroke->seed, com_work.stroke.seed);
        seed = com_work.stroke.seed;
        Send(TM_PEN_UP, 0, 0, 0, 0);
        EXPECT_EQ(sv_tool_state.stroke, nullptr);
    }
    EXPECT_NE(seeds[0], seeds[1]);
}

}  // namespace
