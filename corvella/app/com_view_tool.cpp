// Tools that change how the canvas is seen, or a brush parameter, by
// dragging: zoom, rotate and hand, the expose overview, the five adjustment
// tools (which keep an adjustment edit of the engine open and otherwise
// behave as the hand) and the brush size and angle gestures. None of them
// edits pixels; an adjustment edit is always committed or rolled back when
// its tool is left.
#include <math.h>

#include "brush/br_brush.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "win/win_keys.h"

// Zoom steps per pointer pixel at interface scale 1, and the rubber band's
// stiffness beyond the zoom limits.
#define ZOOM_PER_PIXEL 0.06f
// An exponent below 1 makes the shown shift lag further behind the pointer the further it goes: an
// overshoot of 100 pixels moves the view by 100^0.725, about 28 pixels.
#define RUBBER_BAND_POWER 0.725f
// Travel from the press, in view pixels, that a Shift drag must exceed before the hand picks an
// axis. It is not scaled with the interface.
#define HAND_AXIS_DISTANCE 10.0f

// The numbers a tool answers to TM_CURSOR.
enum {
    CURSOR_ARROW = 1,
    CURSOR_HAND = 30,
    CURSOR_HAND_PANNING = 31,
    CURSOR_ZOOM = 32,
    CURSOR_ROTATE = 33,
    CURSOR_LOCKED = 35,
};

// The history steps the adjustments make, in the language of the run.
const char16_t *textSnapshotAdjustValue = u"Adjust value";
const char16_t *textSnapshotAdjustColor = u"Adjust color";
const char16_t *textSnapshotAdjustHue = u"Adjust hue";
const char16_t *textSnapshotColorize = u"Colorize";
const char16_t *textSnapshotAlpha = u"Alpha";

// The five adjustments: the name of the step each makes and the panel that
// edits it.
static const struct {
    int32_t tool;
    // The address of the text pointer, not the text, so each activation reads whatever string the
    // pointer holds by then.
    const char16_t *const *name;
    int32_t panel;
} adjustments[] = {
    {TOOL_ADJUST_VALUE, &textSnapshotAdjustValue, PANEL_ADJUST_VALUE},
    {TOOL_ADJUST_COLOR_BALANCE, &textSnapshotAdjustColor, PANEL_ADJUST_COLOR_BALANCE},
    {TOOL_ADJUST_HUE_SATURATION, &textSnapshotAdjustHue, PANEL_ADJUST_HUE_SATURATION},
    {TOOL_COLORIZE, &textSnapshotColorize, PANEL_ADJUST_COLORIZE},
    {TOOL_ALPHA, &textSnapshotAlpha, PANEL_ADJUST_ALPHA},
};

// Drags are measured in the view and not on the canvas, because a canvas position under a resting
// pointer changes as soon as the camera moves.
static void Pointer(view_t *view, float out[2]) { Com_PointerInView(view, out); }

// Zoom and brush drags are divided by this metric, so one pixel counts for less as the metric
// grows.
static float M10(void) { return Com_Metric(10); }

// ---------------------------------------------------------------------------
// Zoom

static void ZoomPenDown(view_t *view) {
    // Starts a drag with the full zoom range. The press point is kept for the whole drag as the
    // place Com_ZoomCameraAt zooms about, and clearing latch_done lets ZoomMove choose a side of
    // 100 % again. Zoom is a power of two, with 0 for 100 % and negative values closer in.
    auto *st = &com_work.zoom;
    Pointer(view, st->press);
    st->last_y = st->press[1];
    st->z = com.target.zoom;
    st->lower = host_values.zoom_in_limit;
    st->upper = Com_GetMaxZoom();
    st->latch_done = 0;
}

// Dragging down raises z, which zooms out. The value z runs on past the limits while h is its
// clamped copy; the camera gets h, and the distance between z and the limit becomes the rubber
// band.
static void ZoomMove(view_t *view) {
    auto *st = &com_work.zoom;
    float pointer[2];
    Pointer(view, pointer);
    float step = ZOOM_PER_PIXEL / M10();
    // If M10() is 10, a step is 0.006, so 100 pixels change z by 0.6. Since z is not clamped, an
    // overshoot has to be dragged back before the zoom moves again.
    st->z += (pointer[1] - st->last_y) * step;
    st->last_y = pointer[1];
    float h = fminf(fmaxf(st->z, st->lower), st->upper);
    // The side is chosen once per drag, by the first move that leaves h other than 0. With h at
    // 0.5 the range becomes 0 to the maximum, so dragging on to z = -0.3 holds the zoom at 0 and
    // stretches the rubber band by 0.3. A drag sitting exactly on 0 stays undecided, so it can
    // still go either way.
    if (host_values.latch_to_100 && !st->latch_done && h != 0.0f) {
        // A drag stops at 100 % rather than crossing it.
        if (h < 0.0f) {
            st->lower = host_values.zoom_in_limit;
            st->upper = 0.0f;
        } else {
            st->lower = 0.0f;
            st->upper = Com_GetMaxZoom();
        }
        st->latch_done = 1;
    }
    float offset = 0.0f;
    if (!com.view_locked) {
        Com_ZoomCameraAt(view, h, st->press, 1);
        // The overshoot is signed: negative past the near limit, positive past the far one. It
        // uses the limits as the latch has just narrowed them.
        float over = st->z < st->lower ? st->z - st->lower : st->z > st->upper ? st->z - st->upper : 0.0f;
        if (over != 0.0f) {
            // Dividing by the step turns zoom units back into pointer pixels. The power is taken
            // of the magnitude, since a negative base with a fractional exponent gives NaN, and
            // the sign is put back afterwards.
            offset = copysignf(powf(fabsf(over / step), RUBBER_BAND_POWER), over);
        }
    }
    if (view != nullptr) {
        // Written on each move, also when it is 0, so the shift disappears once the drag is back
        // in range or the view is locked.
        view->offset_y = offset;
    }
}

// The hand tool passes its own messages here for Ctrl drags. That works because the state lives in
// com_work.zoom and the tool argument is not used.
int32_t Com_ZoomToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                         int32_t arg, void *p) {
    switch (message) {
    case TM_CURSOR:
        return com.view_locked ? CURSOR_LOCKED : CURSOR_ZOOM;
    case TM_PEN_DOWN:
        ZoomPenDown(view);
        return 1;
    case TM_PEN_MOVE:
        ZoomMove(view);
        return 0;
    case TM_PEN_UP:
        Com_SnapZoom(0.125f);
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Rotate

// A canvas point relative to the view widget's centre, in view pixels.
static void FromCentre(view_t *view, float x, float y, float out[2]) {
    // Without a view no centre is subtracted, and the point stays as Com_CanvasToView gave it.
    Com_CanvasToView(view, x, y, out);
    out[0] -= view ? view->width * 0.5f : 0.0f;
    out[1] -= view ? view->height * 0.5f : 0.0f;
}

// Radius around the view's centre where a press starts no rotation. So close to the pivot, a pixel
// of movement would swing the angle widely.
static float DeadZone(void) { return Com_Metric(13); }

// When p is given it points to a float that receives the cursor's own angle in degrees. It is
// written only when the answer is CURSOR_ROTATE.
static int32_t RotateCursor(view_t *view, float x, float y, void *p) {
    if (com.view_locked) {
        return CURSOR_LOCKED;
    }
    // The canvas holds the pointer but the press did not start a rotation, so the arrow stays even
    // after the pointer has left the dead zone.
    if (Com_IsCanvasCaptured() && !com_work.rotate.rotating) {
        return CURSOR_ARROW;
    }
    float d[2];
    FromCentre(view, x, y, d);
    if (sqrtf(d[0] * d[0] + d[1] * d[1]) <= DeadZone()) {
        return CURSOR_ARROW;
    }
    // The factor 57.295776 is 180 / pi. Subtracting from 360 reverses the direction of turning, so
    // 90 degrees is handed out as 270.
    if (p != nullptr) {
        *(float *)p = 360.0f - Com_WrapAngle(atan2f(d[1], d[0]) * 57.295776f);
    }
    return CURSOR_ROTATE;
}

static int32_t RotatePenDown(view_t *view, float x, float y) {
    if (com.view_locked) {
        return 0;
    }
    float d[2];
    FromCentre(view, x, y, d);
    // Decided once, at the press. A press inside the dead zone still answers 1, but RotateMove
    // then ignores the whole drag.
    com_work.rotate.rotating = sqrtf(d[0] * d[0] + d[1] * d[1]) > DeadZone();
    Pointer(view, com_work.rotate.last);
    return 1;
}

// Turns the canvas by the angle the pointer swept around the view's centre since the last move, so
// the angle at which the drag began does not matter.
static void RotateMove(view_t *view) {
    auto *st = &com_work.rotate;
    if (!st->rotating || view == nullptr) {
        return;
    }
    float pointer[2];
    Pointer(view, pointer);
    float cx = view->width * 0.5f, cy = view->height * 0.5f;
    float before = atan2f(st->last[1] - cy, st->last[0] - cx) * 57.295776f;
    float after = atan2f(pointer[1] - cy, pointer[0] - cx) * 57.295776f;
    // The flips act as signs: one mirrored axis reverses the turn, two cancel out. Wrapping also
    // hides the jump of atan2f at half a turn: from 179 to -179 degrees the difference is 358,
    // which is the same rotation as -2.
    float r = Com_WrapAngle((before - after) * com.target.flip_x * com.target.flip_y + com.target.rotation);
    // Target and camera get the same angle, so the view turns with the pointer and no difference
    // is left between them.
    com.target.rotation = r;
    com.camera.rotation = r;
    st->last[0] = pointer[0];
    st->last[1] = pointer[1];
    VI_SetCamera(view, &com.camera);
}

int32_t Com_RotateToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                           int32_t arg, void *p) {
    // The sample is read before the message is looked at, so each caller has to pass a valid one,
    // whatever the message.
    float x = sample->x, y = sample->y;
    switch (message) {
    case TM_CURSOR:
        return RotateCursor(view, x, y, p);
    case TM_PEN_DOWN:
        return RotatePenDown(view, x, y);
    case TM_PEN_MOVE:
        RotateMove(view);
        return 0;
    case TM_PEN_UP:
        // A press in the dead zone turned nothing, so releasing it must not snap the angle either.
        if (com_work.rotate.rotating) {
            Com_SnapRotation(8.0f);
        }
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Hand

int32_t Com_HandToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                         int32_t arg, void *p) {
    // Pans by default, and lends the drag to the zoom tool while Ctrl is held or to the rotate
    // tool for Alt. Ctrl is tested first and wins when both are down. Like the rotate tool, it
    // needs a valid sample for each message.
    auto *st = &com_work.hand;
    int contact = (sample->flags & WG_POINTER_CONTACT) != 0;
    int ctrl = VI_IsKeyDown(KEY_CTRL), alt = VI_IsKeyDown(KEY_ALT);
    switch (message) {
    case TM_CURSOR:
        // The remembered keys are not cleared on release, so they count only while the pen is in
        // contact; a hovering pen shows the cursor of the keys held now.
        if (ctrl || (st->ctrl && contact)) {
            return Com_ZoomToolProc(tool, view, message, sample, value, arg, p);
        }
        if (alt || (st->alt && contact)) {
            return Com_RotateToolProc(tool, view, message, sample, value, arg, p);
        }
        return com.view_locked ? CURSOR_LOCKED : st->panning ? CURSOR_HAND_PANNING : CURSOR_HAND;
    case TM_PEN_DOWN:
        // Remembered from the press so that a drag begun as a zoom or rotation stays one when the
        // key is let go halfway.
        st->ctrl = ctrl;
        st->alt = alt;
        if (ctrl) {
            return Com_ZoomToolProc(tool, view, message, sample, value, arg, p);
        }
        if (alt) {
            return Com_RotateToolProc(tool, view, message, sample, value, arg, p);
        }
        // The start stays fixed and decides the axis lock, while last follows the pointer and
        // gives the step of each move.
        Pointer(view, st->start);
        st->last[0] = st->start[0];
        st->last[1] = st->start[1];
        st->axis_lock = 0;
        st->panning = 1;
        return 1;
    case TM_PEN_MOVE:
    case TM_PEN_UP: {
        if (ctrl || st->ctrl) {
            return Com_ZoomToolProc(tool, view, message, sample, value, arg, p);
        }
        if (alt || st->alt) {
            return Com_RotateToolProc(tool, view, message, sample, value, arg, p);
        }
        if (message == TM_PEN_UP) {
            st->panning = 0;
            return 0;
        }
        float pointer[2];
        Pointer(view, pointer);
        float fx = pointer[0] - st->start[0], fy = pointer[1] - st->start[1];
        // Shift locks the drag to its stronger direction once it has gone far enough: a travel of
        // 9 by 6 is 10.8 long and locks to horizontal (2), and a tie goes to vertical (1). The
        // lock then holds until the next press, even if Shift is released.
        if (st->axis_lock == 0 && VI_IsKeyDown(KEY_SHIFT) && sqrtf(fx * fx + fy * fy) > HAND_AXIS_DISTANCE) {
            st->axis_lock = fabsf(fx) > fabsf(fy) ? 2 : 1;
        }
        float dx = pointer[0] - st->last[0], dy = pointer[1] - st->last[1];
        // Both coordinates are stored before the lock drops one of them, so movement across the
        // locked axis is discarded and not saved up.
        st->last[0] = pointer[0];
        st->last[1] = pointer[1];
        if (st->axis_lock == 2) {
            dy = 0.0f;
        } else if (st->axis_lock == 1) {
            dx = 0.0f;
        }
        Com_PanCameraBy(view, dx, dy);
        return 0;
    }
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Expose

static int32_t ExposeActivate(int32_t previous) {
    // Answers 0 when the overview has nothing to do: the view is locked, the previous tool is the
    // export, or the content does not exceed the view.
    auto *st = &com_work.expose;
    if (com.view_locked) {
        return 0;
    }
    // The camera has to be saved before Com_ZoomOutToShowRect changes the target.
    st->saved[0] = com.target.x;
    st->saved[1] = com.target.y;
    st->saved[2] = com.target.zoom;
    st->previous_tool = previous;
    int32_t min[2], max[2];
    if (previous == TOOL_EXPORT || !Com_ContentExceedsView(min, max)) {
        return 0;
    }
    if (!Com_IsRectInView(min, max)) {
        Com_ZoomOutToShowRect(min, max);
    }
    // Taken after the zoom out, because TM_THINK compares the target against this value to notice
    // a zoom from elsewhere.
    st->zoom = com.target.zoom;
    return 1;
}

// The pressed place comes to the centre of the canvas area.
static void ExposeTo(view_t *view) {
    snapshot_t *s = Com_Snapshot();
    if (s != nullptr) {
        SV_TouchBlob(&s->header);
    }
    const float *point = VI_GetPointerOnCanvasXY(view);
    float px = point[0], py = point[1];
    // A zoom of 1 gives a scale of 2, the number of canvas units one view pixel covers.
    float target = host_values.expose_target_zoom, scale = exp2f(target);
    widget_t *canvas = com_shell.canvas_area ? com_shell.canvas_area : Com_MainViewWidget();
    if (view != nullptr && view->widget != nullptr && canvas != nullptr) {
        const wg_rect_t v = *WG_GetContentRect(view->widget);
        const wg_rect_t c = *WG_GetContentRect(canvas);
        // Half the sum of the edges is a centre, so this shifts the target by the distance between
        // the two centres. With a view from 0 to 1000, a canvas area from 200 to 1000 and a scale
        // of 2, the shift is (1000 - 1200) * 2 * 0.5 = -200 units, which puts the point 100 pixels
        // right of the view's centre.
        com.target.x = (float)(v.x0 + v.x1 - c.x0 - c.x1) * scale * 0.5f + px;
        com.target.y = (float)(v.y0 + v.y1 - c.y0 - c.y1) * scale * 0.5f + py;
    } else {
        com.target.x = px;
        com.target.y = py;
    }
    // The smaller zoom is the closer one, so picking a place does not move the camera further out
    // than it is now.
    com.target.zoom = fminf(target, com.camera.zoom);
    // With COM_LEAVE_KEEP, TM_DEACTIVATE leaves the new target alone; another value could bring
    // the saved camera back over it.
    Com_FallBackTool(COM_LEAVE_KEEP);
}

int32_t Com_ExposeToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                           int32_t arg, void *p) {
    auto *st = &com_work.expose;
    switch (message) {
    case TM_ACTIVATE:
        return ExposeActivate(value);
    case TM_THINK:
        // A target zoom other than the one set on activation means something else has zoomed,
        // which ends the overview.
        if (com.target.zoom != st->zoom) {
            Com_FallBackTool(COM_LEAVE_ROLLBACK);
        }
        return 0;
    case TM_DEACTIVATE: {
        int32_t min[2], max[2];
        if (value != COM_LEAVE_KEEP && !Com_GetCanvasBounds(min, max)) {
            com.target.x = st->saved[0];
            com.target.y = st->saved[1];
            com.target.zoom = st->saved[2];
        }
        // The answer to TM_DEACTIVATE names the tool to go back to.
        return st->previous_tool;
    }
    case TM_PEN_UP:
        ExposeTo(view);
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Adjustments

int32_t Com_AdjustToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                           int32_t arg, void *p) {
    // Only activation and leaving are handled here. The rest goes to the hand, so the canvas can
    // be panned, zoomed and rotated while the adjustment stays open.
    auto *st = &com_work.adjust;
    switch (message) {
    case TM_ACTIVATE: {
        // A panel of 0 and a null name stand for a tool that is not in the table: the edit then
        // opens without a name and no panel is shown.
        int32_t panel = 0;
        const char16_t *name = nullptr;
        for (const auto &row : adjustments) {
            if (row.tool == tool->id) {
                name = *row.name;
                panel = row.panel;
            }
        }
        if (name != nullptr) {
            // The engine reads the name as UTF-8, so it reaches the history
            // in any script.
            char utf8[3 * 64 + 1];
            // Room for 64 UTF-16 units: a unit takes at most 3 bytes in UTF-8 (a surrogate pair
            // takes 4 for its two), plus the terminator.
            Str_WideToUtf8(utf8, name, (int)sizeof(utf8));
            Cmd_ExecuteFormat(".adjustActive \"\"\"%s\"\"\"", utf8);
        } else {
            Cmd_ExecuteFormat(".adjustActive");
        }
        // Kept so that leaving the tool closes the panel that was opened here.
        st->panel = panel;
        if (panel != 0) {
            Shell_TogglePanel(panel);
        }
        st->previous_tool = value;
        return Com_HandToolProc(tool, view, message, sample, value, arg, p);
    }
    case TM_DEACTIVATE:
        // Only COM_LEAVE_ROLLBACK discards the edit; leaving with any other value commits it.
        Cmd_ExecuteFormat(value == COM_LEAVE_ROLLBACK ? ".adjustRollback" : ".adjustCommit");
        if (st->panel != 0) {
            Shell_ClosePanelById(st->panel);
            st->panel = 0;
        }
        // Going back to the overview would zoom the canvas out again, so painting takes its place.
        return st->previous_tool == TOOL_EXPOSE ? TOOL_PAINT : st->previous_tool;
    default:
        return Com_HandToolProc(tool, view, message, sample, value, arg, p);
    }
}

// ---------------------------------------------------------------------------
// Brush gestures

int32_t Com_BrushGestureToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                                 int32_t arg, void *p) {
    // Horizontal drags change br.params directly. Each move applies only the distance since the
    // last one, so no starting value has to be remembered.
    float pointer[2];
    switch (message) {
    case TM_THINK:
        // Paint, eraser and smudge stay selected during the gesture; any other selection is
        // replaced by paint.
        if (com.selected_tool != TOOL_PAINT && com.selected_tool != TOOL_ERASER && com.selected_tool != TOOL_SMUDGE) {
            com.selected_tool = TOOL_PAINT;
        }
        return 0;
    case TM_PEN_DOWN:
        Pointer(view, pointer);
        com_work.gesture_last_x = pointer[0];
        return 1;
    case TM_PEN_MOVE: {
        Pointer(view, pointer);
        // Travel in interface units: if M10() is 20, a move of 20 pixels counts as 10.
        float d = (pointer[0] - com_work.gesture_last_x) * 10.0f / M10();
        brush_params_t *params = br.params;
        if (params != nullptr && tool->id == TOOL_BRUSH_ANGLE) {
            // 100 units turn the brush by 117 degrees, and wrapping lets the drag go round without
            // an end.
            params->angle = Com_WrapAngle(params->angle + d * 1.17f);
        } else if (params != nullptr && tool->id == TOOL_BRUSH_SIZE) {
            float low = params->size_min, high = params->size_max;
            // The drag moves the slider's position and not the size itself, so a pixel means the
            // same stretch of the slider's curve at small and large sizes.
            float pos = I_SliderValueToPosQuad(params->size, low, high);
            // Zoomed out, the same drag changes the size faster.
            float rate = fmaxf(1.0f, com.target.zoom / 1.75f + 1.0f) * 0.00125f;
            params->size = I_SliderPosToValueQuad(pos + rate * d, low, high);
        } else if (params != nullptr) {
            // Reached when the procedure is installed for a tool that is neither of the two
            // gestures. Missing brush parameters are passed over silently.
            Win_ReportAssert("Assert fail in %s @ %i", "com_tools", 3244);
        }
        // Updated even when nothing was changed, so the brush does not jump by the skipped
        // distance later.
        com_work.gesture_last_x = pointer[0];
        return 0;
    }
    default:
        return Com_DefaultAnswer(message);
    }
}
