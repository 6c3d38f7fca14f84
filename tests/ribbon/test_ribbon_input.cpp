// What segments do with the pointer: value drags and their limits, the zoom
// snap on release, commands, panels toggled under a segment, the pull-down
// into a panel, the try-out balloon and the numpad for pen-focused fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "corvella/app/com_public.h"
#include "corvella/shell/ui_local.h"
#include "tests/ribbon/ribbon_fixture.h"
#include "utilities/color.h"

namespace {

// Shares the press point between PressAndDrag and Release. Tests add their segments after the
// spacer and may change a segment's flags between drags, since SetUp builds only the spacer.
class SegmentInput : public RibbonTest {
  protected:
    void SetUp() override {
        RibbonTest::SetUp();
        // A wide spacer puts the segments under test well inside the window,
        // with room to drag both ways.
        UI_AddLabelSegment(label, 400);
    }
    // Presses the segment's middle, drags by dx (and to y when given) and
    // keeps the press.
    void PressAndDrag(label_segment_t *s, int32_t dx, int32_t y = -1) {
        // The press point is kept so that a test can move back to it or add its own offsets to it
        // later in the same drag.
        x0 = CenterX(s);
        y0 = RowY(s);
        MousePress(x0, y0);
        MouseMove(x0 + dx, y < 0 ? y0 : y);
    }
    // Releases at the press point without a move to it first, so a dragged value stays where the
    // last move left it.
    void Release() { MouseRelease(x0, y0); }
    int32_t x0 = 0, y0 = 0;
};

// One value drag: the value is set to start, the pointer moves dx pixels from the press, and the
// value should then be expected. The accessor takes the brush's parameters, but some rows ignore
// them because their value lives in a global.
struct drag_row_t {
    const char *what;
    uint32_t flag;
    float start;
    int32_t dx;  // pixels at 100 %, u = 10
    float expected;
    std::function<float *(brush_params_t *)> value;
};

// Each row makes a full press, drag, return and release on the same segment, with the flags
// swapped in between. The later parts cover two drag flags at once and no drag flag at all.
TEST_F(SegmentInput, ValueDragsFollowTheDistanceFromThePressWithinTheirLimits) {
    auto size = [](brush_params_t *b) { return &b->size; };
    auto angle = [](brush_params_t *b) { return &b->angle; };
    auto flow = [](brush_params_t *b) { return &b->flow; };
    auto opacity = [](brush_params_t *b) { return &b->opacity; };
    auto smudge = [](brush_params_t *b) { return &b->smudge; };
    auto fill = [](brush_params_t *) { return &host_values.fill_opacity; };
    auto lightness = [](brush_params_t *) { return &color_current[2]; };
    auto zoom = [](brush_params_t *) { return &com.target.zoom; };
    // Distances convert at 10 pixels a unit. Size covers its range of 99 in 39 units, so 195
    // pixels from 1 give 1 + 49.5 = 50.5. Angle turns 4/3 of a degree a pixel, so 15 pixels from
    // 350 reach 370, which wraps to 10. Opacity takes 12 units for a whole, so 24 pixels add 0.2.
    // Zoom falls by 1 for 60 pixels to the right, and a lower zoom value is a closer view.
    const drag_row_t rows[] = {
        {"size: 39 units reach the slider's end", SEGF_DRAG_SIZE, 20.0f, 390, 100.0f, size},
        {"size: held at the clamp's low end", SEGF_DRAG_SIZE, 20.0f, -390, 1.0f, size},
        {"size: half the slider", SEGF_DRAG_SIZE, 1.0f, 195, 50.5f, size},
        {"angle past 360 wraps to 0", SEGF_DRAG_ANGLE, 350.0f, 15, 10.0f, angle},
        {"angle left from 0 wraps under 360", SEGF_DRAG_ANGLE, 0.0f, -1, 358.6667f, angle},
        {"flow up to 1", SEGF_DRAG_FLOW, 0.5f, 140, 1.0f, flow},
        {"flow down to 0.01", SEGF_DRAG_FLOW, 0.5f, -140, 0.01f, flow},
        {"opacity: 12 units a whole", SEGF_DRAG_OPACITY, 0.5f, 24, 0.7f, opacity},
        {"opacity down to 0.01", SEGF_DRAG_OPACITY, 0.5f, -120, 0.01f, opacity},
        {"fill opacity down to 0", SEGF_DRAG_FILL_OPACITY, 0.5f, -140, 0.0f, fill},
        {"smudge at most 0.99", SEGF_DRAG_SMUDGE, 0.5f, 140, 0.99f, smudge},
        {"lightness up to 1", SEGF_DRAG_LIGHTNESS, 0.5f, 70, 1.0f, lightness},
        {"lightness down to 0", SEGF_DRAG_LIGHTNESS, 0.5f, -140, 0.0f, lightness},
        {"zoom: right magnifies", SEGF_DRAG_ZOOM, 0.0f, 60, -1.0f, zoom},
    };
    label_segment_t *s = UI_AddLabelSegment(label, 64);
    for (const drag_row_t &row : rows) {
        SCOPED_TRACE(row.what);
        s->flags = row.flag;
        // The reference is taken after the flags are set and points at the live value, so the
        // checks below read what the drag wrote.
        float *value = row.value(&brush.params);
        *value = row.start;
        PressAndDrag(s, row.dx);
        EXPECT_NEAR(*value, row.expected, 1e-2);
        EXPECT_EQ(WG_Send(s->widget, MSG_GET_CURSOR, 0, 0, nullptr), 5);
        // The value is worked out from the distance to the press point, not added up move by move.
        // Even a drag that ran into a limit or wrapped therefore returns to its start.
        MouseMove(x0, y0);
        EXPECT_NEAR(*value, row.start, 1e-2) << "back at the press point, the value is back";
        Release();
    }
    // Only the first flag in the drag order changes its value.
    s->flags = SEGF_DRAG_OPACITY | SEGF_DRAG_FLOW;
    brush.params.opacity = brush.params.flow = 0.5f;
    // Flow takes 14 units for a whole, so 28 pixels add 0.2. Opacity would have risen too if both
    // flags were obeyed.
    PressAndDrag(s, 28);
    EXPECT_NEAR(brush.params.flow, 0.7f, 1e-4);
    EXPECT_EQ(brush.params.opacity, 0.5f);
    Release();
    // A segment without drag flags ignores drags and keeps the default cursor.
    s->flags = 0;
    brush.params.flow = 0.5f;
    PressAndDrag(s, 200);
    EXPECT_EQ(brush.params.flow, 0.5f);
    EXPECT_NE(WG_Send(s->widget, MSG_GET_CURSOR, 0, 0, nullptr), 5);
    Release();
}

// Goes through three cases: a drag past the far limit, limits that cross each other, and the snap
// to whole zoom levels on release. Target and camera are reset together before each drag so that
// both start from 0.
TEST_F(SegmentInput, ZoomDragStaysWithinTheLimitsAndSnapsOnRelease) {
    label_segment_t *s = UI_AddLabelSegment(label, 64);
    s->flags = SEGF_DRAG_ZOOM;
    float high = Com_GetMaxZoom();
    com.target.zoom = com.camera.zoom = 0.0f;
    // Leftward drags raise the zoom value by 1 for 60 pixels, so this one aims two levels past the
    // limit. With a limit of 3 it would move 300 pixels, ask for 5 and be held at 3.
    PressAndDrag(s, -60 * (int32_t)(high + 2));
    EXPECT_EQ(com.target.zoom, high);
    EXPECT_EQ(com.camera.zoom, high) << "the view follows at once";
    Release();

    float saved_limit = host_values.zoom_in_limit;
    // The lower limit now lies above the upper one. The drag asks for just 0.1, and the result is
    // the lower limit, which shows that it is applied last.
    host_values.zoom_in_limit = high + 3.0f;
    com.target.zoom = com.camera.zoom = 0.0f;
    PressAndDrag(s, -6);
    EXPECT_EQ(com.target.zoom, high + 3.0f) << "the lower bound wins when the limits cross";
    Release();
    // The limit is a global setting, so it is put back before the snap cases, which need zoom
    // values around 0 to be allowed.
    host_values.zoom_in_limit = saved_limit;

    host_values.snap_zoom = 1;
    // The drags ask for 0.1, 0.2 and -0.9. The first and last lie 0.1 from a whole level and snap
    // to it; 0.2 is too far away and stays.
    const struct {
        int32_t dx;
        float released;
    } snaps[] = {{-6, 0.0f}, {-12, 0.2f}, {54, -1.0f}};
    for (const auto &snap : snaps) {
        com.target.zoom = com.camera.zoom = 0.0f;
        PressAndDrag(s, snap.dx);
        Release();
        EXPECT_NEAR(com.target.zoom, snap.released, 1e-5) << "dx " << snap.dx;
    }
}

// A hidden widget stands in as the receiver of the label's commands and records their numbers. The
// tool segment sends on the press, the text segment on a click, which needs the release over the
// segment as well.
TEST_F(SegmentInput, CommandsGoOutOnPressOrOnClick) {
    std::vector<int32_t> commands;
    // The handler is a plain function pointer, so its lambda can capture nothing and reaches the
    // vector through this static.
    static std::vector<int32_t> *sink;
    sink = &commands;
    label->notify = WG_Create(label->widget, "kind");
    label->notify->visible = 0;
    // Out of hit testing, the receiver cannot take the presses meant for the segments.
    label->notify->hit_testable = 0;
    label->notify->handler = [](widget_t *w, int32_t m, int32_t a, int32_t b, void *p) -> int32_t {
        // A command arrives as the message number itself. Lower numbers are the toolkit's own
        // messages and are passed on unrecorded.
        if (m >= MSG_LOCAL_COMMAND) {
            sink->push_back(m);
        }
        return WG_DefaultProc(w, m, a, b, p);
    };
    label_segment_t *tool = UI_AddToolIconSegment(label, R_GetMedia("cvl_quest.png"));
    EXPECT_EQ(tool->command, ACTION_PANEL_TOOL);
    EXPECT_EQ(tool->flags & SEGF_FIXED_WIDTH, (uint32_t)SEGF_FIXED_WIDTH);
    EXPECT_EQ(std::u16string(tool->caption), u"Tool");
    EXPECT_EQ(tool->next->width, 7) << "a spacer makes the tool column a standard segment wide";
    label_segment_t *button = UI_AddTextSegment(label, 64);
    // The text segment is given its target by hand; the tool segment's command reaches the same
    // widget without this.
    button->command_target = label->notify;
    button->command = 1005;

    MousePress(CenterX(tool), RowY(tool));
    EXPECT_EQ(commands, std::vector<int32_t>{ACTION_PANEL_TOOL}) << "sent when the button goes down";
    MouseRelease(CenterX(tool), RowY(tool));
    EXPECT_EQ(commands.size(), 1u);

    MousePress(CenterX(button), RowY(button));
    EXPECT_EQ(commands.size(), 1u) << "nothing before the click";
    MouseRelease(CenterX(button), RowY(button));
    EXPECT_EQ(commands.back(), 1005);

    // Released elsewhere: no click, no command.
    MousePress(CenterX(button), RowY(button));
    MouseRelease(CenterX(button) + 300, RowY(button));
    EXPECT_EQ(commands.size(), 2u);
}

TEST_F(SegmentInput, ClickTogglesThePanelHungUnderTheSegment) {
    label_segment_t *s = UI_AddTextSegment(label, 64);
    s->panel_id = PANEL_ZOOM;
    // The panel is looked up before the release because it opens on the press.
    MousePress(CenterX(s), RowY(s));
    panel_t *panel = UI_FindPanel(PANEL_ZOOM);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->opener, s);
    EXPECT_EQ(panel->flags & (PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT),
              (uint32_t)(PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT));
    EXPECT_EQ(UI_IsSegmentPanelOpen(s), 1);
    MouseRelease(CenterX(s), RowY(s));
    // The sunken look is applied in the segment's think, so one is sent before the edge is read.
    WG_Send(s->widget, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(s->value_text->widget->edge_value[WG_AT_TOP], 8) << "sunk while its panel is open";
    Settle();

    MousePress(CenterX(s), RowY(s));
    MouseRelease(CenterX(s), RowY(s));
    EXPECT_EQ(UI_IsSegmentPanelOpen(s), 0) << "a second click closes it";
    // A closed panel stops counting as open at once, but the lookup is checked only after its
    // closing has run out.
    Settle();
    EXPECT_EQ(UI_FindPanel(PANEL_ZOOM), nullptr);

    MousePress(CenterX(s), RowY(s));
    MouseRelease(CenterX(s), RowY(s));
    EXPECT_EQ(UI_IsSegmentPanelOpen(s), 1) << "and a third opens it again";

    // A segment whose panel opens on the secondary button ignores the
    // primary one for its panel.
    label_segment_t *gauge = UI_AddTextSegment(label, 64);
    gauge->panel_id = PANEL_OPTIONS_OPACITY;
    gauge->flags |= SEGF_PANEL_ON_SECONDARY;
    MousePress(CenterX(gauge), RowY(gauge));
    MouseRelease(CenterX(gauge), RowY(gauge));
    EXPECT_EQ(UI_IsSegmentPanelOpen(gauge), 0);
    // The last argument makes this a right-button press; the same spot with the left button left
    // the panel closed.
    MousePress(CenterX(gauge), RowY(gauge), 1);
    EXPECT_EQ(UI_IsSegmentPanelOpen(gauge), 1);
}

// A drag that starts as a size change turns into a panel opening once the pointer is far enough
// below the bar. The test tells apart which values are put back at that moment and which keep
// their changes, then repeats the pull with the panel already open.
TEST_F(SegmentInput, PullingDownOutOfTheRibbonOpensThePanelAndHandsThePressOver) {
    label_segment_t *s = UI_AddTextSegment(label, 64);
    s->panel_id = PANEL_OPTIONS_SIZE;
    s->flags = SEGF_DRAG_SIZE | SEGF_PANEL_ON_SECONDARY;
    brush.params.size = 20.0f;
    brush.params.opacity = 0.5f;
    host_values.fill_opacity = 0.5f;
    color_current[2] = 0.5f;
    PressAndDrag(s, 100);
    EXPECT_GT(brush.params.size, 20.0f);
    // Changes made meanwhile: the put-back covers only some of them.
    brush.params.opacity = 0.9f;
    host_values.fill_opacity = 0.9f;
    color_current[2] = 0.9f;
    // Still inside the 17-pixel zone under the top bar: a value drag.
    MouseMove(x0 + 100, 60 + 16);
    EXPECT_EQ(UI_FindPanel(PANEL_OPTIONS_SIZE), nullptr);
    // The bar is 60 high and the zone 17, so the border lies at 77: the move to 76 was still a
    // drag, and 78 opens the panel.
    MouseMove(x0 + 100, 60 + 18);
    panel_t *panel = UI_FindPanel(PANEL_OPTIONS_SIZE);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->opener, s);
    EXPECT_EQ(wg.pointer_capture, panel->widget) << "the press goes on in the panel";
    // Size and opacity return to what they were at the press, although opacity was changed by the
    // test and not by the drag. Fill opacity and lightness keep their 0.9.
    EXPECT_NEAR(brush.params.size, 20.0f, 1e-3);
    EXPECT_EQ(brush.params.opacity, 0.5f);
    EXPECT_EQ(host_values.fill_opacity, 0.9f);
    EXPECT_EQ(color_current[2], 0.9f);
    MouseRelease(x0 + 100, 60 + 18);
    Settle();

    // With the panel already open the press is handed over as it is.
    ASSERT_EQ(UI_IsSegmentPanelOpen(s), 1);
    // A value other than the 20 restored above, so a second put-back to the old size would show.
    brush.params.size = 30.0f;
    x0 = CenterX(s);
    y0 = RowY(s);
    MousePress(x0, y0);
    MouseMove(x0, 60 + 30);
    EXPECT_EQ(wg.pointer_capture, panel->widget);
    EXPECT_EQ(brush.params.size, 30.0f);
    EXPECT_EQ(UI_FindPanel(PANEL_OPTIONS_SIZE), panel) << "the same panel, not a new one";
    MouseRelease(x0, 60 + 30);
}

TEST_F(SegmentInput, DraggingTheOpacityGaugeShowsTheTryOutBalloon) {
    // The gauge gets the address of the br.params pointer and the field's offset, not the address
    // of the opacity itself.
    label_segment_t *s = UI_AddGaugeSegment(label, 64, (void **)&br.params, (int32_t)offsetof(brush_params_t, opacity),
                                            0.01f, 1.0f, nullptr, 0);
    s->flags = SEGF_DRAG_OPACITY | SEGF_TRYOUT;
    brush.params.opacity = 0.5f;
    // 12 pixels are 1.2 units of the 12 for a whole, so the opacity drops by 0.1 to the 40% the
    // read-out shows.
    PressAndDrag(s, -12);
    EXPECT_NEAR(brush.params.opacity, 0.4f, 1e-5);
    Think();
    balloon_t *b = UI_FindBalloon(UI_TRYOUT_BALLOON_ID);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 230);
    EXPECT_EQ(b->height, 112);
    EXPECT_EQ(b->side, 1);
    Think();
    // The pad and the read-out live in the balloon's content.
    ASSERT_EQ(b->content->child_count, 2);
    auto *text = (i_text_t *)WG_GetData(b->content->children[1]);
    EXPECT_EQ(std::u16string(text->text), u"Opacity: 40%");
    // Balloon and segment are compared in window pixels, so the whole tree is laid out before
    // their positions are read.
    WG_UpdateLayout(WG_GetRoot());
    EXPECT_EQ(WG_GetCenterX(b->widget), CenterX(s));
    EXPECT_EQ(WG_GetY(b->widget), WG_GetBottom(s->widget) + 4);
    Think(16, 5);
    EXPECT_EQ(UI_FindBalloon(UI_TRYOUT_BALLOON_ID), b) << "one balloon for the whole drag";

    Release();
    Think();
    // A hiding balloon is no longer found by its id, yet the widget still exists one think later,
    // so b can be read for its fade.
    EXPECT_EQ(UI_FindBalloon(UI_TRYOUT_BALLOON_ID), nullptr);
    EXPECT_EQ(b->hiding, 1);
    EXPECT_EQ(b->rate, -6.0f);
}

TEST_F(SegmentInput, SizeDragAnchorsTheBrushPreviewWhileHeld) {
    label_segment_t *s = UI_AddLabelSegment(label, 64);
    s->flags = SEGF_DRAG_SIZE;
    PressAndDrag(s, 50);
    // The preview is anchored in a think, not by the move, and is let go in the think after the
    // release. Its opacity is 1 even though SetUp gives the brush 0.5.
    Think();
    EXPECT_EQ(com.brush_preview.anchor, s->widget);
    EXPECT_EQ(com.brush_preview.offset, 14);
    EXPECT_EQ(com.brush_preview.size, brush.params.size);
    EXPECT_EQ(com.brush_preview.opacity, 1.0f);
    Release();
    Think();
    EXPECT_EQ(com.brush_preview.anchor, nullptr);
}

// The same spot is pressed first with the mouse and then with the pen. Both give the field the
// focus, but only the pen brings the numpad.
TEST_F(SegmentInput, NumpadOpensUnderAFieldFocusedWithThePenOnly) {
    i_field_t *field = nullptr;
    label_segment_t *s = UI_AddFieldSegment(label, &field);
    ASSERT_EQ(s->field, field);
    s->panel_id = PANEL_NUMPAD;
    Layout();
    EXPECT_EQ(WG_GetHeight(field->widget), 25) << "an odd height, one more than the other items";
    // The field's own position is used, since the middle of the segment need not lie on it; 12 is
    // half of the 25 pixels checked above.
    int32_t fx = WG_GetCenterX(field->widget), fy = WG_GetY(field->widget) + 12;

    MousePress(fx, fy);
    MouseRelease(fx, fy);
    Think();
    EXPECT_EQ(WG_GetFocus(), field->widget);
    EXPECT_EQ(UI_FindPanel(PANEL_NUMPAD), nullptr) << "the mouse brings no numpad";
    // Without this the field would still hold the focus from the mouse, and the pen press would
    // not be what gives it.
    WG_ClearFocus(field->widget, 0);
    Think();

    PenPress(fx, fy);
    PenRelease(fx, fy);
    Think();
    ASSERT_EQ(WG_GetFocus(), field->widget);
    panel_t *numpad = UI_FindPanel(PANEL_NUMPAD);
    ASSERT_NE(numpad, nullptr);
    EXPECT_EQ(numpad->opener, s);
    EXPECT_TRUE(numpad->flags & PANEL_FLAG_UNDER_OPENER);
    Settle();

    WG_ClearFocus(field->widget, 0);
    Think();
    // Checked after a single think, while the panel is still closing and the pointer to it can be
    // read.
    EXPECT_EQ(numpad->state, PANEL_STATE_CLOSING) << "losing the focus closes it";
}

}  // namespace
