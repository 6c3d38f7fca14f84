// Pointer input on a view becomes tool messages. What must never happen: a
// tool that hears moves or a pen up of a press it never took, or a stroke
// that loses its last moves. A press that is refused (no focus, a locked
// layer, a tool that says no) leaves pen_down at 0, and every drag and the
// up are dropped until the next press; a move held back by the 16 ms
// throttle is delivered before the pen up.
#include <string.h>

#include "corvella/settings/host.h"
#include "corvella/view/vi_local.h"
#include "server/sv_grid.h"
#include "server/sv_select_all.h"
#include "win/win_keys.h"
#include "utilities/standard.h"

vi_input_t vi_input;
vi_throttle_t vi_throttle;

const char16_t *textInfoNoteOneFingerTouchIsSetToHandTool = u"Note: One finger touch is set to Hand tool";

// The canvas point of a screen point of the view.
static void ToCanvas(view_t *view, float x, float y, float *cx, float *cy) {
    *cx = VI_ScreenToCanvasX(view, x, y);
    *cy = VI_ScreenToCanvasY(view, x, y);
}

pen_sample_t VI_PacketSample(const wg_pointer_t *p, float x, float y) {
    return {x, y, p->pressure, p->tilt_x, p->tilt_y, p->rotation, (double)p->time, p->flags, p->device};
}

static int32_t SendWithPacket(view_t *view, int32_t message, float x, float y, const wg_pointer_t *p) {
    const pen_sample_t sample = VI_PacketSample(p, x, y);
    return Com_SendToolMessage(view, message, &sample, nullptr);
}

static int32_t SendWithZeros(view_t *view, int32_t message, float x, float y) {
    const pen_sample_t sample = {x, y, 0, 0, 0, 0, 0, 0, 0};
    return Com_SendToolMessage(view, message, &sample, nullptr);
}

// ---------------------------------------------------------------------------
// Pen down

static int32_t HitGuideHandles(view_t *view, const float *point) {
    int32_t mode = VI_LineMode();
    int32_t handle = VI_HANDLE_NONE;
    if (mode == LM_RULER) {
        handle = VI_HitRulerHandle(view, point);
    }
    if (handle == VI_HANDLE_NONE && mode == LM_CIRCLE) {
        handle = VI_HitCircleHandle(view, point);
    }
    if (handle == VI_HANDLE_NONE) {
        handle = VI_HitEllipseHandle(view, point, nullptr);
    }
    if (handle == VI_HANDLE_NONE && mode == LM_PERSPECTIVE) {
        handle = VI_HitPerspectiveHandle(view, point);
    }
    snapshot_t *s = VI_Snapshot();
    if (handle == VI_HANDLE_NONE && s && s->symmetryShown) {
        handle = VI_HitSymmetryHandle(view, point);
    }
    return handle;
}

int32_t VI_PointerDown(view_t *view, const wg_pointer_t *packet) {
    vi_throttle.slow_move_time = 0;
    vi_throttle.pending_move = 0;
    Com_EndWheelValue();
    if (!Win_IsWindowFocused()) {
        return 0;  // the click that brings the window to the front paints nothing
    }
    // A tool the table lacks is a fault the lookup tells; nothing acts on
    // the press before it is refused, so it is told once.
    if (Com_GetTool(com.active_tool) == nullptr) {
        return 0;
    }
    // The pen may have come into range and touched within one frame: the
    // end that touches chooses the tool before its press is handed on.
    Com_FollowEraserEnd(1);
    tool_t *tool = Com_GetTool(com.active_tool);
    if (tool == nullptr) {
        return 0;
    }
    float x, y;
    ToCanvas(view, packet->x, packet->y, &x, &y);
    Shell_HideChrome();
    const float point[2] = {packet->x, packet->y};
    vi_drag.grabbed = HitGuideHandles(view, point);
    if (vi_drag.grabbed != VI_HANDLE_NONE) {
        VI_BeginHandleDrag(view, x, y);
        return 1;
    }
    if (tool->flags & TOOLF_DOWN_NEEDS_UNLOCKED) {
        if (SV_IsRunning() && (SV_SelectedLayerFlags(1) & LAYER_PIXEL_LOCK)) {
            Shell_ShowNotice(textLockedLayer, nullptr, 10000, 1);
            return 0;
        }
        Shell_HideNotice(textLockedLayer);
    }
    return SendWithPacket(view, TM_PEN_DOWN, x, y, packet) != 0;
}

// ---------------------------------------------------------------------------
// Moves, hover and pen up

static void Drag(view_t *view, const wg_pointer_t *packet) {
    float x, y;
    ToCanvas(view, packet->x, packet->y, &x, &y);
    if (vi_drag.grabbed != VI_HANDLE_NONE) {
        VI_DragHandle(view, x, y);
        return;
    }
    int32_t now = (int32_t)Std_Milliseconds();
    if (now - vi_throttle.slow_move_time >= VI_SLOW_MOVE_MS) {
        SendWithPacket(view, TM_PEN_MOVE_SLOW, x, y, packet);
        vi_throttle.pending_move = 0;
        vi_throttle.slow_move_time = (int32_t)Std_Milliseconds();
    } else {
        vi_throttle.pending_x = x;
        vi_throttle.pending_y = y;
        vi_throttle.pending_pressure = packet->pressure;
        vi_throttle.pending_move = 1;
    }
    SendWithPacket(view, TM_PEN_MOVE, x, y, packet);
}

static void Up(view_t *view) {
    if (vi_throttle.pending_move) {
        vi_throttle.pending_move = 0;
        const pen_sample_t held = {vi_throttle.pending_x, vi_throttle.pending_y, vi_throttle.pending_pressure, 0, 0, 0,
                                   0, 0};
        Com_SendToolMessage(view, TM_PEN_MOVE_SLOW, &held, nullptr);
    }
    if (vi_drag.grabbed == VI_HANDLE_NONE) {
        SendWithZeros(view, TM_PEN_UP, 0, 0);
    }
    vi_drag.grabbed = VI_HANDLE_NONE;
    view->pen_down = 0;
}

// A pen button mapped to undo or redo acts when it goes down; the other
// mappings choose tools (Com_GetOverrideTool).
static void ApplyPenButton(int32_t setting) {
    if (!SV_IsRunning()) {
        return;
    }
    if (setting == HOST_BUTTON_UNDO) {
        SV_Undo();
    } else if (setting == HOST_BUTTON_REDO) {
        SV_Redo();
    }
}

static void Hover(view_t *view, const wg_pointer_t *packet) {
    int32_t secondary = (packet->flags & WG_POINTER_SECONDARY) != 0;
    int32_t tertiary = (packet->flags & WG_POINTER_TERTIARY) != 0;
    if (secondary && !vi_input.secondary_held) {
        ApplyPenButton(host_values.right_button);
    }
    if (tertiary && !vi_input.tertiary_held) {
        ApplyPenButton(host_values.middle_button);
    }
    vi_input.secondary_held = secondary;
    vi_input.tertiary_held = tertiary;
    float x, y;
    ToCanvas(view, packet->x, packet->y, &x, &y);
    SendWithPacket(view, TM_HOVER, x, y, packet);
}

// ---------------------------------------------------------------------------
// Double click and the one-finger hint

// A double click on a guide's label or centre puts its guide away; on the
// symmetry line's label it hides the line as one undoable step.
static void DoubleClick(view_t *view, int32_t a, int32_t b) {
    const float point[2] = {(float)a, (float)b};
    float x, y;
    ToCanvas(view, point[0], point[1], &x, &y);
    int32_t mode = com.line_mode ? *com.line_mode : com.line_mode_main;
    if (mode == LM_RULER && VI_HitRulerHandle(view, point) == VI_HANDLE_RULER_LABEL) {
        Com_StoreLineMode(LM_STABILIZER);
    }
    if (mode == LM_CIRCLE && VI_HitCircleHandle(view, point) == VI_HANDLE_CIRCLE) {
        Com_StoreLineMode(LM_STABILIZER);
        return;
    }
    if (VI_HitEllipseHandle(view, point, nullptr) == VI_HANDLE_ELLIPSE_CENTER) {
        Com_StoreLineMode(LM_STABILIZER);
        return;
    }
    snapshot_t *s = VI_Snapshot();
    if (s && s->symmetryShown && VI_HitSymmetryHandle(view, point) == VI_HANDLE_SYMMETRY_LABEL) {
        SV_ShowSymmetryLine(0);
        return;
    }
    SendWithZeros(view, TM_DOUBLE, x, y);
}

static void OneFingerHint(void) {
    if (!SV_IsRunning() || !Com_IsUnchangedNewDocument() || host_values.one_finger_touch != 1 ||
        wg.modal_root[0] != nullptr || vi_input.hint_shown) {
        return;
    }
    Shell_ShowNotice(textInfoNoteOneFingerTouchIsSetToHandTool, textInfoYouCanChangeThisFromSettings, 9000, 0);
    vi_input.hint_shown = 1;
}

// ---------------------------------------------------------------------------
// Dispatch

void VI_HandleInput(view_t *view, int32_t message, int32_t a, int32_t b, void *p) {
    const wg_pointer_t *packet = (const wg_pointer_t *)p;
    const wg_touch_t *touch = (const wg_touch_t *)p;
    int32_t now = (int32_t)Std_Milliseconds();

    // Fingers and taps.
    WG_NoteTapMessage(message, now);

    switch (message) {
    case MSG_POINTER_DOWN:
        view->pen_down = packet ? VI_PointerDown(view, packet) : 0;
        break;
    case MSG_POINTER_DRAG:
        if (view->pen_down && packet) {
            Drag(view, packet);
        }
        break;
    case MSG_POINTER_HOVER:
        if (packet) {
            Hover(view, packet);
        }
        break;
    case MSG_POINTER_UP:
        if (view->pen_down) {
            Up(view);
        }
        break;
    case MSG_POINTER_CANCEL:
        vi_pinch.was_inside = vi_pinch.beyond_max = 0;
        break;
    case MSG_TOUCH1_BEGIN:
        vi_input.finger_x = touch ? touch->x[0] : a;
        vi_input.finger_y = touch ? touch->y[0] : b;
        if (com.selected_tool == TOOL_ROTATE) {
            Com_FallBackTool(COM_LEAVE_KEEP);
        }
        break;
    case MSG_TOUCH1_MOVE: {
        int32_t x = touch ? touch->x[0] : a, y = touch ? touch->y[0] : b;
        if (host_values.one_finger_touch != 0) {
            Com_PanCameraBy(view, (float)(x - vi_input.finger_x), (float)(y - vi_input.finger_y));
            Shell_HideChrome();
            vi_input.finger_x = x;
            vi_input.finger_y = y;
        }
        break;
    }
    case MSG_TOUCH1_END:
        OneFingerHint();
        break;
    case MSG_TOUCH2_BEGIN:
        if (touch) {
            VI_GestureBegin(view, touch);
        }
        break;
    case MSG_TOUCH2_MOVE:
        if (touch) {
            VI_GestureUpdate(view, touch);
        }
        break;
    case MSG_TOUCH2_END: {
        // The pinch springs back inside its band.
        float z = com.target.zoom;
        Com_SetTargetZoom(z < vi_input.band_min ? vi_input.band_min : z > vi_input.band_max ? vi_input.band_max : z);
        break;
    }
    case MSG_TOUCH_CANCEL:
        VI_TouchEnd();
        break;
    case MSG_HWHEEL:
        if (host_values.wheel_mode == 0) {
            float sign = host_values.wheel_invert ? 1.0f : -1.0f;
            Com_PanCameraBy(view, sign * host_values.wheel_sensitvity * VI_Metric(VI_WHEEL_STEP) * (float)a / -6.0f,
                            0.0f);
        }
        break;
    case MSG_WHEEL:
        VI_WheelAction(view, a);
        break;
    case MSG_RCLICK: {
        float x, y;
        ToCanvas(view, (float)a, (float)b, &x, &y);
        SendWithZeros(view, TM_SECONDARY, x, y);
        break;
    }
    case MSG_DBLCLICK:
        DoubleClick(view, a, b);
        break;
    default:
        break;
    }
}
