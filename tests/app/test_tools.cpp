// The tool table and the dispatch of tool messages: selecting a tool, the
// refusals, falling back, the temporary tools of keys, buttons and Alt, the
// line-mode word in effect, the colour-pick override and the balloons.
#include <math.h>
#include <string.h>


#include "brush/br_brush.h"
#include "brush/lm_main.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "corvella/widgets/wg_taps.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_env.h"
#include "utilities/color.h"
#include "utilities/standard.h"
#include "utilities/os_job.h"
#include "win/win_keys.h"

namespace {

constexpr int32_t kShift = 1, kCtrl = 2, kAlt = 3, kSpace = 88;

class ToolTest : public AppTest {
  protected:
    // The dispatch is tested with recording handlers in the tool table.
    void SetUp() override {
        AppTest::SetUp();
        Fake_RecordTools();
    }
    void Capture(bool on) { wg.pointer_capture = on ? view_widget : nullptr; }
    // The messages one tool received.
    std::vector<tool_call_t> CallsOf(int32_t tool, int32_t message) {
        std::vector<tool_call_t> out;
        for (const tool_call_t &c : fake.tool_calls) {
            if (c.tool == tool && c.message == message) {
                out.push_back(c);
            }
        }
        return out;
    }
    void LockSelectedLayer() {
        snapshot_t *s = sv_current_snapshot;
        for (int32_t i = 0; i < s->layerCount; i++) {
            layer_t *layer = s->layersById[s->layerOrder[i]];
            if (layer->flags & LAYER_SELECTED) {
                layer->flags |= LAYER_PIXEL_LOCK;
            }
        }
    }
    void UnlockLayers() {
        snapshot_t *s = sv_current_snapshot;
        for (int32_t i = 0; i < s->layerCount; i++) {
            s->layersById[s->layerOrder[i]]->flags &= ~LAYER_PIXEL_LOCK;
        }
    }
};

// What each row of the tool table makes the tool do, as the table gives it:
// E refused while the pen's eraser end is in use, L refused while the
// selected layer is locked, A turned into the colour picker by Alt alone,
// Z zoom-out limit 9, B busy while the canvas holds the pointer, M busy all
// the time (a pending edit), H undo locked, P stays when the eraser end
// comes into use, T told of the paint tool after another such tool.
TEST_F(ToolTest, EachToolDoesWhatItsRowSays) {
    const struct {
        int32_t tool;
        const char16_t *name;
        const char *does;
    } rows[] = {
        {TOOL_PIXEL, u"Pixel tool", "EAB"},
        {TOOL_PAINT, u"Paint tool", "EAB"},
        {TOOL_ERASER, u"Eraser tool", "AB"},  // the eraser end may always take the eraser
        {TOOL_SMUDGE, u"Smudge tool", "EAB"},
        {TOOL_BUCKET, u"Paint bucket tool", "EAB"},
        {TOOL_PICKER, u"Color picker tool", "EA"},
        {TOOL_MOVE, u"Move tool", "EZB"},
        {TOOL_MAGIC, u"Magic wand tool", "EZ"},
        {TOOL_LASSO, u"Lasso selection tool", "EZ"},
        {TOOL_RECTANGLE, u"Rectangle selection tool", "EZ"},
        {TOOL_GRADIENT, u"Gradient tool", "EAB"},
        {TOOL_SLICE, u"Export tool", "EZHP"},
        {TOOL_RULER, u"Ruler tool", "EZHP"},
        {TOOL_ZOOM, u"Zoom tool", "E"},
        {TOOL_ROTATE, u"Rotate tool", "E"},
        {TOOL_HAND, u"Hand tool", "E"},
        {TOOL_EXPORT, u"Export tool", "ZHPT"},
        {TOOL_EXPOSE, u"Expose tool", "Z"},
        {TOOL_BACKGROUND, u"Background tool", ""},
        {TOOL_CROP, u"Crop tool", "EZHP"},
        {TOOL_RESIZE, u"Resize tool", "ZMPT"},
        {TOOL_ADJUST_VALUE, u"Adjust value tool", "LZMPT"},
        {TOOL_ADJUST_COLOR_BALANCE, u"Color balance tool", "LZMPT"},
        {TOOL_ADJUST_HUE_SATURATION, u"Hue saturation tool", "LZMPT"},
        {TOOL_COLORIZE, u"Colorize tool", "LZMPT"},
        {TOOL_ALPHA, u"Alpha", "LZMPT"},
        {TOOL_TRANSFORM, u"Transform tool", "LZMPT"},
        {TOOL_BRUSH_ANGLE, u"Brush angle tool", "A"},
        {TOOL_BRUSH_SIZE, u"Brush size tool", "A"},
    };
    OpenDocument("*", true);
    host_values.zoom_out_limit = 4.0f;
    auto back_to = [&](int32_t tool) {
        fake.keys[kAlt] = false;
        Capture(false);
        Pointer(300, 300);
        Com_Frame(16);
        Com_SetTool(tool, 0);
        fake.tool_calls.clear();
    };
    auto back_to_paint = [&] { back_to(TOOL_PAINT); };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tool);
        auto does = [&](char what) { return strchr(row.does, what) != nullptr; };
        EXPECT_EQ(std::u16string(*Com_GetTool(row.tool)->name), row.name);

        // The eraser end and a locked layer, each refusing the tool or not,
        // from a tool that neither refuses.
        const int32_t start = row.tool == TOOL_BACKGROUND ? TOOL_PAINT : TOOL_BACKGROUND;
        back_to(start);
        Pointer(300, 300, WG_POINTER_ERASER, WG_DEVICE_PEN);
        Com_SetTool(row.tool, 0);
        EXPECT_EQ(com.selected_tool == row.tool, !does('E')) << "with the eraser end in use";
        back_to(start);
        LockSelectedLayer();
        Com_SetTool(row.tool, 0);
        EXPECT_EQ(com.selected_tool == row.tool, !does('L')) << "on a locked layer";
        UnlockLayers();

        // Selected: Alt alone, the zoom-out limit, busy or not, the history.
        back_to_paint();
        ASSERT_EQ(Com_SetTool(row.tool, 0), 1);
        ASSERT_EQ(com.selected_tool, row.tool);
        EXPECT_EQ(Com_IsToolBusy() != 0, does('M')) << "busy with the pointer free";
        Capture(true);
        EXPECT_EQ(Com_IsToolBusy() != 0, does('M') || does('B')) << "busy while the canvas holds the pointer";
        Capture(false);
        EXPECT_EQ(Com_GetMaxZoom(), does('Z') ? 9.0f : 4.0f);
        fake.keys[kAlt] = true;
        EXPECT_EQ(Com_GetOverrideTool() == TOOL_PICKER, does('A')) << "with Alt alone";
        fake.keys[kAlt] = false;
        Com_Frame(16);
        snapshot_t *before = sv_current_snapshot;
        // A step of its own: one of the same kind would fold into the last.
        const std::string step = "tool_table_" + std::to_string(row.tool);
        ASSERT_NE(SV_BeginChange(u"Step", step.c_str(), 0), nullptr);
        snapshot_t *changed = sv_current_snapshot;
        SV_Undo();
        EXPECT_EQ(sv_current_snapshot == changed, does('H')) << "undo";
        EXPECT_EQ(sv_current_snapshot == before, !does('H')) << "undo";

        // The eraser end coming into use under the selected tool.
        Pointer(300, 300, WG_POINTER_ERASER, WG_DEVICE_PEN);
        Com_Frame(16);
        EXPECT_EQ(com.selected_tool == row.tool, does('P') || row.tool == TOOL_ERASER) << "eraser end came";

        // After another tool that is told of the paint tool.
        back_to_paint();
        int32_t other = row.tool == TOOL_EXPORT ? TOOL_RESIZE : TOOL_EXPORT;
        ASSERT_EQ(Com_SetTool(other, 0), 1);
        ASSERT_EQ(Com_SetTool(row.tool, 0), 1);
        std::vector<tool_call_t> activations = CallsOf(row.tool, TM_ACTIVATE);
        ASSERT_FALSE(activations.empty());
        EXPECT_EQ(activations.back().value, does('T') ? TOOL_PAINT : other) << "after another transient tool";
    }
    back_to_paint();
    // The table ends after its thirty rows: any other id is a fault.
    ReportCatcher catcher;
    EXPECT_EQ(Com_GetTool(COM_TOOL_COUNT), nullptr);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

TEST_F(ToolTest, AHandlerThatHasNothingToSayGivesTheDefaultAnswers) {
    tool_t *nop = Com_GetTool(TOOL_NOP);
    const int32_t expected[][2] = {{TM_ACTIVATE, 1}, {TM_PEN_DOWN, 1}, {TM_CURSOR, COM_CURSOR_DEFAULT}, {TM_THINK, 0},
                                   {TM_DEACTIVATE, 0}, {TM_CANCEL, 0}, {TM_PEN_UP, 0}};
    for (const auto &e : expected) {
        const pen_sample_t none = {};
        EXPECT_EQ(nop->handler(nop, view, e[0], &none, 0, 0, nullptr), e[1]) << e[0];
    }
}

TEST_F(ToolTest, SelectingTheSelectedToolSendsNothing) {
    EXPECT_EQ(Com_SetTool(TOOL_PAINT, 0), 1);
    EXPECT_TRUE(fake.tool_calls.empty());
    ASSERT_EQ(Com_SetTool(TOOL_MOVE, 0), 1);
    EXPECT_EQ(Fake_ToolLog(), (std::vector<std::string>{"1:7", "8:2"}));
    EXPECT_EQ(CallsOf(TOOL_PAINT, TM_DEACTIVATE)[0].value, COM_LEAVE_SWITCH);  // commit, not roll back
    EXPECT_EQ(CallsOf(TOOL_MOVE, TM_ACTIVATE)[0].value, TOOL_PAINT);
    EXPECT_EQ(com.selected_tool, TOOL_MOVE);
    EXPECT_EQ(com.active_tool, TOOL_MOVE);
}

TEST_F(ToolTest, AStrokeKeepsItsToolUnlessTheCallerInsists) {
    Capture(true);
    EXPECT_EQ(Com_SetTool(TOOL_LASSO, 0), 0);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    EXPECT_TRUE(fake.tool_calls.empty());
    EXPECT_EQ(Com_SetTool(TOOL_LASSO, COM_SET_TOOL_DURING_STROKE), 1);
    EXPECT_EQ(com.selected_tool, TOOL_LASSO);
    EXPECT_EQ(CallsOf(TOOL_LASSO, TM_ACTIVATE)[0].arg, COM_SET_TOOL_DURING_STROKE);
    // The tool in effect changes only between strokes.
    EXPECT_EQ(com.active_tool, TOOL_PAINT);
    Capture(false);
    Com_UpdateActiveTool();
    EXPECT_EQ(com.active_tool, TOOL_LASSO);
}

TEST_F(ToolTest, OneTransientToolAfterAnotherReportsThePaintToolAsPrevious) {
    OpenDocument("*", true);
    ASSERT_EQ(Com_SetTool(TOOL_RESIZE, 0), 1);
    ASSERT_EQ(Com_SetTool(TOOL_TRANSFORM, 0), 1);
    EXPECT_EQ(CallsOf(TOOL_TRANSFORM, TM_ACTIVATE)[0].value, TOOL_PAINT);
    // A refused activation keeps the tool before, here the paint tool.
    fake.answers[{TOOL_RESIZE, TM_ACTIVATE}] = 0;
    EXPECT_EQ(Com_SetTool(TOOL_RESIZE, 0), 1);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
}

TEST_F(ToolTest, ThePensEraserEndRefusesToolsThatCannotTakeIt) {
    Pointer(100, 100, WG_POINTER_ERASER, 1);
    EXPECT_EQ(Com_SetTool(TOOL_LASSO, 0), 0);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    OpenDocument("*", true);
    EXPECT_EQ(Com_SetTool(TOOL_TRANSFORM, 0), 1);
    EXPECT_EQ(com.selected_tool, TOOL_TRANSFORM);
    EXPECT_EQ(Com_SetTool(TOOL_ERASER, 0), 1);
}

TEST_F(ToolTest, ALockedLayerRefusesToolsThatEditIt) {
    OpenDocument("*", true);
    LockSelectedLayer();
    EXPECT_EQ(Com_SetTool(TOOL_ADJUST_VALUE, 0), 1);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    EXPECT_TRUE(CallsOf(TOOL_ADJUST_VALUE, TM_ACTIVATE).empty());
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, u"You can't edit a locked layer");
    EXPECT_EQ(fake.notices[0].duration, 10000);
    EXPECT_EQ(fake.notices[0].flags, 1);
    // A tool that does not need an unlocked layer is taken, and the notice goes.
    EXPECT_EQ(Com_SetTool(TOOL_HAND, 0), 1);
    EXPECT_EQ(com.selected_tool, TOOL_HAND);
    EXPECT_EQ(fake.hidden_notices.back(), u"You can't edit a locked layer");
    // Falling back into such a tool ends on the paint tool.
    fake.answers[{TOOL_HAND, TM_DEACTIVATE}] = TOOL_TRANSFORM;
    Com_FallBackTool(0);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
}

TEST_F(ToolTest, FallingBackAsksTheToolWhereToGo) {
    OpenDocument("*", true);
    ASSERT_EQ(Com_SetTool(TOOL_TRANSFORM, 0), 1);
    fake.tool_calls.clear();
    fake.answers[{TOOL_TRANSFORM, TM_DEACTIVATE}] = TOOL_MOVE;
    Com_FallBackTool(1);
    EXPECT_EQ(CallsOf(TOOL_TRANSFORM, TM_DEACTIVATE)[0].value, COM_LEAVE_ROLLBACK);  // roll back
    EXPECT_EQ(com.selected_tool, TOOL_MOVE);
    EXPECT_EQ(CallsOf(TOOL_MOVE, TM_ACTIVATE)[0].value, TOOL_TRANSFORM);
    // An answer of 0 means the paint tool; a refused activation too.
    fake.answers[{TOOL_MOVE, TM_DEACTIVATE}] = 0;
    Com_FallBackTool(0);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    ASSERT_EQ(Com_SetTool(TOOL_HAND, 0), 1);
    fake.answers[{TOOL_HAND, TM_DEACTIVATE}] = TOOL_ZOOM;
    fake.answers[{TOOL_ZOOM, TM_ACTIVATE}] = 0;
    Com_FallBackTool(0);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
}

TEST_F(ToolTest, AltAlonePicksAColourWithoutLeavingThePaintTool) {
    color_current[0] = 120;
    fake.keys[kAlt] = true;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.active_tool, TOOL_PICKER);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    EXPECT_EQ(CallsOf(TOOL_PICKER, TM_ACTIVATE)[0].value, TOOL_PAINT);
    EXPECT_EQ(com.picker.has_color, 1);
    EXPECT_EQ(com.picker.sample[0], 120.0f);
    EXPECT_EQ(com.picker.sample[3], 1.0f);
    fake.keys[kAlt] = false;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.active_tool, TOOL_PAINT);
    EXPECT_EQ(com.picker.has_color, 0);
    EXPECT_TRUE(CallsOf(TOOL_PICKER, TM_DEACTIVATE).empty());
    // Alt with Ctrl is no pick, and a tool without the flag ignores Alt.
    fake.keys[kAlt] = fake.keys[kCtrl] = true;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.active_tool, TOOL_PAINT);
    fake.keys[kCtrl] = false;
    ASSERT_EQ(Com_SetTool(TOOL_HAND, 0), 1);
    EXPECT_EQ(com.active_tool, TOOL_HAND);
}

TEST_F(ToolTest, AHeldKeyToolLastsWhileItsKeyIsDownAndTheWindowHasTheFocus) {
    com.held = {TOOL_HAND, kSpace};
    fake.keys[kSpace] = true;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.active_tool, TOOL_HAND);
    fake.window_focused = false;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.active_tool, TOOL_PAINT);
    EXPECT_EQ(com.held.tool, 0);  // lost with the focus, even when the key comes back
    fake.window_focused = true;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.active_tool, TOOL_PAINT);
    // A key latched on screen holds it as well.
    com.held = {TOOL_ZOOM, kSpace};
    fake.keys[kSpace] = false;
    key_latch[kSpace] = 1;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.active_tool, TOOL_ZOOM);
}

TEST_F(ToolTest, PenButtonsMapToTemporaryTools) {
    const int32_t table[][2] = {{1, 0}, {2, 0}, {3, 0}, {4, TOOL_BRUSH_SIZE}, {100, 0}, {103, TOOL_PICKER},
                                {104, TOOL_MOVE}, {105, TOOL_RULER}, {106, TOOL_LASSO}, {107, TOOL_RECTANGLE},
                                {108, TOOL_GRADIENT}, {109, TOOL_SLICE}, {110, TOOL_ROTATE}, {111, 0},
                                {112, TOOL_HAND}, {113, TOOL_BUCKET}, {200, 0}, {201, 0}};
    for (const auto &row : table) {
        EXPECT_EQ(Com_PenButtonTool(&row[0]), row[1]) << row[0];
    }
    host_values.right_button = 103;
    host_values.middle_button = 112;
    Pointer(300, 300, WG_POINTER_SECONDARY);
    EXPECT_EQ(Com_GetOverrideTool(), TOOL_PICKER);
    Pointer(300, 300, WG_POINTER_TERTIARY);
    EXPECT_EQ(Com_GetOverrideTool(), TOOL_HAND);
    // In a straight-line mode the secondary button belongs to the line mode.
    com.line_mode_main = LM_SQUARE;
    com.line_mode = &com.line_mode_main;
    Pointer(300, 300, WG_POINTER_SECONDARY);
    EXPECT_EQ(Com_GetOverrideTool(), 0);
    // The expose tool takes no temporary tool at all.
    com.selected_tool = TOOL_EXPOSE;
    Pointer(300, 300, WG_POINTER_TERTIARY);
    EXPECT_EQ(Com_GetOverrideTool(), 0);
}

TEST_F(ToolTest, ShiftPutsTheStraightLineModeInEffect) {
    com.line_mode_main = LM_STABILIZER;
    com.line_mode_straight = LM_ISOMETRIC;
    lm_guides.selected_handle = 2;
    fake.keys[kShift] = true;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.line_mode, &com.line_mode_straight);
    fake.keys[kSpace] = true;  // Shift with Space is no straight line
    Com_UpdateActiveTool();
    EXPECT_EQ(com.line_mode, &com.line_mode_main);
    EXPECT_EQ(lm_guides.selected_handle, -1);
    // Each paint-like tool keeps its own word.
    fake.keys[kShift] = fake.keys[kSpace] = false;
    com.line_mode_eraser = LM_RULER;
    lm_guides.ruler_e1[0] = lm_guides.ruler_e2[0] = -50000.0f;
    lm_guides.ruler_e1[1] = lm_guides.ruler_e2[1] = 0.0f;
    ASSERT_EQ(Com_SetTool(TOOL_ERASER, 0), 1);
    EXPECT_EQ(com.line_mode, &com.line_mode_eraser);
    // The ruler came into effect out of sight: its guide is placed in the view.
    EXPECT_LT(fabsf(lm_guides.ruler_e1[0] - com.target.x), 1000.0f);
    EXPECT_LT(fabsf(lm_guides.ruler_e2[0] - com.target.x), 1000.0f);
    fake.keys[kShift] = true;
    Com_UpdateActiveTool();
    EXPECT_EQ(com.line_mode, &com.line_mode_eraser);  // a ruler is no freehand mode
}

TEST_F(ToolTest, TheBrushSlotFollowsThePaintLikeTools) {
    static brush_t paint, eraser, smudge;
    static brush_params_t paint_params, eraser_params, smudge_params;
    br_globals_t saved = br;
    br.paint = &paint, br.paint_params = &paint_params;
    br.eraser = &eraser, br.eraser_params = &eraser_params;
    br.smudge = &smudge, br.smudge_params = &smudge_params;
    const std::pair<int32_t, brush_t *> cases[] = {{TOOL_ERASER, &eraser}, {TOOL_SMUDGE, &smudge},
                                                   {TOOL_HAND, &smudge}, {TOOL_PAINT, &paint}};
    for (const auto &c : cases) {
        ASSERT_EQ(Com_SetTool(c.first, 0), 1);
        EXPECT_EQ(br.active, c.second) << c.first;
    }
    EXPECT_EQ(br.params, &paint_params);
    br = saved;
}

TEST_F(ToolTest, ThePickOverrideSendsEverythingToThePickerUntilPenUp) {
    com.paint_override = COM_OVERRIDE_PICK;
    const pen_sample_t down = {10, 10, 1, 0, 0, 0, 0, 0}, up = {};
    Com_SendToolMessage(view, TM_PEN_DOWN, &down, nullptr);
    Com_SendToolMessage(view, TM_PEN_UP, &up, nullptr);
    EXPECT_EQ(Fake_ToolLog(), (std::vector<std::string>{"6:8", "6:12"}));
    EXPECT_EQ(com.paint_override, COM_OVERRIDE_NONE);
    Com_SendToolMessage(view, TM_PEN_DOWN, &down, nullptr);
    EXPECT_EQ(Fake_ToolLog().back(), "1:8");
    // With the override a selected tool only learns nothing: the picker is
    // told where to go back to.
    com.paint_override = COM_OVERRIDE_PICK;
    fake.tool_calls.clear();
    ASSERT_EQ(Com_SetTool(TOOL_LASSO, 0), 1);
    EXPECT_TRUE(fake.tool_calls.empty());
    EXPECT_EQ(com.picker.previous_tool, TOOL_PAINT);
}

TEST_F(ToolTest, ThinkReachesTheSelectedAndTheActiveTool) {
    Com_ToolThink(16);
    EXPECT_EQ(Fake_ToolLog(), (std::vector<std::string>{"1:1"}));
    EXPECT_EQ(fake.tool_calls[0].value, 16);
    fake.keys[kAlt] = true;
    Com_UpdateActiveTool();
    fake.tool_calls.clear();
    Com_ToolThink(20);
    EXPECT_EQ(Fake_ToolLog(), (std::vector<std::string>{"1:1", "6:1"}));
}

static void PickRed(void *, void *result) {
    int16_t *q = (int16_t *)result;
    q[0] = 16384;
    q[1] = 0;
    q[2] = 0;
}

TEST_F(ToolTest, AScreenPickBecomesThePrimaryColour) {
    OS_InitJobs();
    void *argument = OS_CreateJob(PickRed, 8, 8);
    com.screen_pick_job = OS_StartJob(argument);
    while (!__atomic_load_n(&com.screen_pick_job->done, __ATOMIC_ACQUIRE)) {
        sched_yield();
    }
    color_current[0] = 200;
    color_current[2] = 0.1f;
    Com_ToolThink(16);
    EXPECT_EQ(com.screen_pick_job, nullptr);
    EXPECT_NEAR(color_current[0], 0, 1e-3);  // red, as hue, saturation and lightness
    EXPECT_NEAR(color_current[1], 1, 1e-3);
    EXPECT_NEAR(color_current[2], 0.5f, 1e-3);
    OS_ShutdownJobs();
}

TEST_F(ToolTest, BalloonsShowWhileTheirToolWorksOverTheView) {
    ScopedClock clock(100000);
    Pointer(500, 400);
    com.last_wheel_time = (int32_t)Std_Milliseconds() - 100;
    Com_UpdateBalloons();
    EXPECT_TRUE(fake.balloons[COM_BALLOON_VALUE]);
    EXPECT_FALSE(fake.balloons[COM_BALLOON_BRUSH_SIZE]);
    clock.Advance(600);
    com.held = {TOOL_BRUSH_SIZE, kSpace};
    fake.keys[kSpace] = true;
    Com_UpdateActiveTool();
    Com_UpdateBalloons();
    EXPECT_FALSE(fake.balloons[COM_BALLOON_VALUE]);
    EXPECT_TRUE(fake.balloons[COM_BALLOON_BRUSH_SIZE]);
    Pointer(10, 10);  // off the view
    Com_UpdateBalloons();
    EXPECT_FALSE(fake.balloons[COM_BALLOON_BRUSH_SIZE]);
    // The tap hint sits above the fingers: four of them, their tap bound to a command.
    IN_BindShortcut(IN_AddShortcut(0, KEY_TAP4), 999, 0);
    wg_taps.max_fingers = 4;
    wg.contact_count = 4;
    const int32_t xs[4] = {100, 200, 300, 200}, ys[4] = {500, 450, 520, 480};
    memcpy(wg.contact_x, xs, sizeof(xs));
    memcpy(wg.contact_y, ys, sizeof(ys));
    Com_UpdateBalloons();
    EXPECT_TRUE(fake.balloons[COM_BALLOON_TAP_HINT]);
    EXPECT_EQ(fake.balloon_places[COM_BALLOON_TAP_HINT], std::make_pair(200.0f, 450.0f));
}

}  // namespace
