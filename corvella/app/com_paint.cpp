// The tools that put pen strokes into the document: the paint, eraser and
// smudge tools, which begin a brush stroke in the image engine, and the
// pixel tool, which sets single pixels. A stroke is one record
// (com_work.stroke) from its pen-down sample to its pen up: it is begun with
// the tool, brush, device, blend and seed it keeps to its end, and every pen
// sample passes through the line mode in effect to the one constant sink
// table of its tool. A stroke is begun and ended by the same pen down and
// pen up, so the engine never keeps a stroke open past the press that made
// it; when the pen rests long enough (hold for line), the freehand stroke is
// undone at once and a straight stroke from the start to the pen replaces it
// at pen up.
#include <math.h>

#include "brush/br_brush.h"
#include "brush/lm_main.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_select_all.h"
#include "server/sv_stroke.h"
#include "utilities/blend.h"
#include "utilities/color.h"
#include "utilities/standard.h"
#include "win/win_keys.h"
#include "win/win_misc.h"


// Interface metrics at 96 dpi: how far the pen must have gone from the
// start before a rest turns the stroke into a line, the pen's own tremble
// that does not count as movement, and the snapping distance of the line
// modes.
#define HOLD_DISTANCE 10
#define PEN_JITTER 1
#define SNAP_DISTANCE 11
// A pen that sent no move for this long rests, and its stroke is drawn up
// to the pen; shorter gaps are the pauses between the samples of a hand
// that moves on.
#define STROKE_REST_MS 20

const char16_t *textCantEraseEmpty = u"You can't erase a empty layer";
const char16_t *textCantEraseAlphaLocked = u"You can't erase on a alpha locked layer";
const char16_t *textCantSmudgeEmpty = u"You can't smudge a empty layer";
const char16_t *textPixelTool = u"Pixel tool";

static uint32_t seed_state;

static int32_t NewSeed(void) {
    if (seed_state == 0) {
        seed_state = (uint32_t)Std_Milliseconds() * 2654435761u | 1u;
    }
    seed_state ^= seed_state << 13;
    seed_state ^= seed_state >> 17;
    seed_state ^= seed_state << 5;
    return (int32_t)(seed_state & 0x7FFFFFFF);
}

static int32_t LineModeInEffect(void) { return com.line_mode ? *com.line_mode : com.line_mode_main; }

static float SnapDistance(const view_t *view) { return Com_Metric(SNAP_DISTANCE) * Com_ViewScale(view); }

// The sample the line mode hears: the tool's sample with its time counted in
// seconds from the stroke's first sample.
static pen_sample_t StrokeSample(const pen_sample_t *sample, float seconds) {
    pen_sample_t at = *sample;
    at.time = seconds;
    return at;
}

// The record both handlers start a stroke with; the paint tools add their
// flags and paint.
static com_stroke_t *StartStroke(const tool_t *tool, const view_t *view, const pen_sample_t *sample,
                                 const lm_sinks_t *sinks) {
    com_stroke_t *st = &com_work.stroke;
    int32_t time = (int32_t)sample->time;
    *st = com_stroke_t();
    st->tool = tool->id;
    st->device = sample->device;
    st->sinks = sinks;
    st->scale = Com_ViewScale(view);
    st->start = *sample;
    st->last = *sample;
    st->anchor[0] = sample->x;
    st->anchor[1] = sample->y;
    st->anchor_time = st->start_time = st->last_time = time;
    return st;
}

int32_t HoldForLineDue(int32_t time, int32_t anchor_time) {
    int32_t mode = LineModeInEffect();
    float seconds;
    if (mode == LM_STABILIZER) {
        if (!host_values.hold_for_line_normal) {
            return 0;
        }
        seconds = host_values.hold_for_line_normal_time;
    } else if (mode == LM_ISOMETRIC || mode == LM_PERSPECTIVE) {
        if (!host_values.hold_for_line_perspective) {
            return 0;
        }
        seconds = host_values.hold_for_line_perspective_time;
    } else {
        return 0;
    }
    const auto *st = &com_work.stroke;
    if (st->holding) {
        return 0;
    }
    // The hold distance is counted in canvas pixels: zoomed in, the pen
    // must travel further on the screen before a rest turns into a line.
    float dx = st->last.x - st->start.x;
    float dy = st->last.y - st->start.y;
    float hold = Com_Metric(HOLD_DISTANCE);
    if (!(dx * dx + dy * dy >= hold * hold)) {
        return 0;
    }
    return time - anchor_time >= (int32_t)(1000.0f * seconds) ? 1 : 0;
}

// The pen moved: a movement beyond the pen's tremble restarts the hold
// timer; a rest long enough takes the freehand stroke back.
static void FollowPen(const pen_sample_t *sample, int keep_max_pressure) {
    auto *st = &com_work.stroke;
    float x = sample->x, y = sample->y;
    int32_t time = (int32_t)sample->time;
    float allowance = st->device == WG_DEVICE_PEN ? Com_Metric(PEN_JITTER) - 1.0f : 0.0f;
    float dx = fabsf(x - st->anchor[0]) / st->scale, dy = fabsf(y - st->anchor[1]) / st->scale;
    // Squared screen distance against the squared allowance.
    if (dx * dx + dy * dy > allowance * allowance) {
        st->anchor[0] = x;
        st->anchor[1] = y;
        st->anchor_time = time;
    }
    if (HoldForLineDue(time, st->anchor_time)) {
        if (lm_callbacks.end) {
            lm_callbacks.end();
        }
        SV_Undo();
        st->holding = 1;
    }
    float largest = st->last.pressure;
    st->last = *sample;
    if (keep_max_pressure && sample->pressure < largest) {
        st->last.pressure = largest;
    }
    st->last_time = time;
    if (!st->holding && lm_callbacks.point) {
        const pen_sample_t at = StrokeSample(sample, (float)(time - st->start_time) / 1000.0f);
        lm_callbacks.point(&at);
    }
}

// Pen up after a hold: one straight stroke from the start to the last
// place of the pen, with the largest pressure of the stroke.
static void ReplayAsLine(const view_t *view) {
    const auto *st = &com_work.stroke;
    LM_SetLineMode(LM_STABILIZER, 0, SnapDistance(view), st->sinks);
    if (lm_callbacks.begin) {
        const pen_sample_t first = StrokeSample(&st->start, 0.0f);
        lm_callbacks.begin(&first);
    }
    float seconds = st->last_time > st->start_time ? (float)(st->last_time - st->start_time) / 1000.0f : 0.0f;
    if (lm_callbacks.point) {
        const pen_sample_t end = StrokeSample(&st->last, seconds);
        lm_callbacks.point(&end);
    }
}

static void EndLine(void) {
    com_work.stroke.holding = 0;
    if (lm_callbacks.end) {
        lm_callbacks.end();
    }
}

// ---------------------------------------------------------------------------
// Paint, eraser and smudge

static int32_t StrokeBlend(int32_t tool, const brush_params_t *params) {
    switch (tool) {
    case TOOL_PAINT:
        return params ? params->blend : 0;
    case TOOL_ERASER:
        return BLEND_ERASE;
    case TOOL_SMUDGE:
        return BLEND_COPY;
    default:
        Win_ReportAssert("Assert fail in %s @ %i", "com_tools", __LINE__);
        return 0;
    }
}

// The buttons are those of the pen-down sample: the pointer record of the
// toolkit may already tell of a later packet.
static int32_t StrokeFlags(const pen_sample_t *sample) {
    int ctrl = VI_IsKeyDown(KEY_CTRL), alt = VI_IsKeyDown(KEY_ALT);
    if (com.paint_override == COM_OVERRIDE_ERASE) {
        return STROKE_ERASE;
    }
    if (com.paint_override == COM_OVERRIDE_BLUR || (ctrl && alt)) {
        return STROKE_COPY | STROKE_SUPERSAMPLE;
    }
    int secondary = (sample->flags & WG_POINTER_SECONDARY) && host_values.right_button == HOST_BUTTON_CTRL;
    int tertiary = (sample->flags & WG_POINTER_TERTIARY) && host_values.middle_button == HOST_BUTTON_CTRL;
    if ((ctrl && !alt) || secondary || tertiary) {
        return STROKE_ERASE;
    }
    return 0;
}

static void RefuseStroke(const char16_t *text) { Shell_ShowNotice(text, nullptr, 3000, 1); }

// The layer checks of a pen down; 0 refuses it with a notice.
static int LayerTakesStroke(int32_t tool, int32_t flags) {
    snapshot_t *s = Com_Snapshot();
    layer_t *layer = s ? SV_GetFirstSelectedLayer(s) : nullptr;
    if (tool == TOOL_ERASER || (flags & STROKE_ERASE)) {
        if (layer && SV_IsLayerEmpty(layer)) {
            RefuseStroke(textCantEraseEmpty);
            return 0;
        }
        if (layer && (layer->flags & LAYER_ALPHA_LOCK)) {
            RefuseStroke(textCantEraseAlphaLocked);
            return 0;
        }
    } else if (tool == TOOL_SMUDGE && layer && SV_IsLayerEmpty(layer)) {
        RefuseStroke(textCantSmudgeEmpty);
        return 0;
    }
    if (tool == TOOL_PAINT && !(flags & (STROKE_ERASE | STROKE_COPY))) {
        Color_HistoryPush();
    }
    return 1;
}

static const lm_sinks_t engine_sinks = {SV_StrokeFirstPoint, SV_StrokeSetVectorA, SV_StrokeSetVectorB, SV_EndStroke,
                                        SV_StrokeAddPoint};

static int IsPaintTool(int32_t id) { return id == TOOL_PAINT || id == TOOL_ERASER || id == TOOL_SMUDGE; }

static int32_t PaintPenDown(tool_t *tool, view_t *view, const pen_sample_t *sample) {
    com.picker.has_color = 0;
    com_stroke_t *st = StartStroke(tool, view, sample, &engine_sinks);
    st->params = br.params;
    st->blend = StrokeBlend(tool->id, st->params);
    int32_t flags = StrokeFlags(sample);
    st->flags = flags;
    st->seed = NewSeed();
    if (!LayerTakesStroke(tool->id, flags)) {
        return 0;
    }
    Shell_HideNotice(textCantEraseEmpty);
    Shell_HideNotice(textCantEraseAlphaLocked);
    Shell_HideNotice(textCantSmudgeEmpty);
    int32_t mode = LineModeInEffect();
    int32_t interpolation = 0, extra = 0;
    switch (mode) {
    case LM_STABILIZER:
    case LM_SMOOTHING:
    case LM_CIRCLE:
    case LM_ELLIPSE:
        break;
    case LM_SQUARE:
    case LM_RULER:
    case LM_ISOMETRIC:
    case LM_PERSPECTIVE:
        interpolation = 1;
        extra = STROKE_DEFER_FIRST;
        break;
    default:
        Win_ReportAssert("Assert fail in %s @ %i", "com_tools", __LINE__);
        break;
    }
    SV_BeginStroke(interpolation, flags + extra, *tool->name, st->blend, st->seed);
    st->last_move_clock = (int32_t)Std_Milliseconds();
    st->rested = 0;
    const brush_params_t *params = st->params;
    int32_t window = params && (params->flags & BRF_STABILIZER) ? params->stabilizer : host_values.normal_filter;
    LM_SetLineMode(mode, window, SnapDistance(view), st->sinks);
    if (lm_callbacks.begin) {
        const pen_sample_t first = StrokeSample(sample, 0.0f);
        lm_callbacks.begin(&first);
    }
    return 1;
}

int32_t Com_PaintToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                          int32_t arg, void *p) {
    com_stroke_t *st = &com_work.stroke;
    switch (message) {
    case TM_PEN_DOWN:
        ui_color_compare.captured = 0;
        return PaintPenDown(tool, view, sample);
    case TM_PEN_MOVE:
        // A held mouse has its drag sent again where it stands; only a
        // move to another place keeps the pen from resting.
        if (sample->x != st->last.x || sample->y != st->last.y) {
            st->last_move_clock = (int32_t)Std_Milliseconds();
            st->rested = 0;
        }
        FollowPen(sample, 1);
        return 0;
    case TM_THINK:
        if (!st->rested && sv_tool_state.stroke != nullptr &&
            (int32_t)Std_Milliseconds() - st->last_move_clock >= STROKE_REST_MS) {
            SV_StrokeRest();
            st->rested = 1;
        }
        return 0;
    case TM_PEN_UP:
        if (st->holding) {
            if (!IsPaintTool(tool->id)) {
                Win_ReportAssert("Assert fail in %s @ %i", "com_tools", __LINE__);
            }
            SV_BeginStroke(1, st->flags + STROKE_UNLIMITED, *tool->name, st->blend, st->seed);
            ReplayAsLine(view);
        }
        EndLine();
        return 0;
    case TM_SECONDARY:
        Com_CycleLineHandle();
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Pixel tool

static void PixelBegin(const pen_sample_t *sample) {
    if (SV_GetSelectedLayerFlags() & LAYER_PIXEL_LOCK) {
        SV_ShowMessage(textLockedLayer);
        return;
    }
    sv_tool_state.pencil_active = 1;
    SV_BeginChange(textPixelTool, nullptr, 0);
    sv_tool_state.pencil_x = (int32_t)floorf(sample->x);
    sv_tool_state.pencil_y = (int32_t)floorf(sample->y);
}

static void PixelPoint(const pen_sample_t *sample) {
    SV_PencilTo((int32_t)floorf(sample->x), (int32_t)floorf(sample->y));
}

static void PixelEnd(void) { sv_tool_state.pencil_active = 0; }

static const lm_sinks_t pixel_sinks = {PixelBegin, nullptr, nullptr, PixelEnd, PixelPoint};

int32_t Com_PixelToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                          int32_t arg, void *p) {
    switch (message) {
    case TM_PEN_DOWN:
        StartStroke(tool, view, sample, &pixel_sinks);
        Color_HistoryPush();
        LM_SetLineMode(LineModeInEffect(), 0, SnapDistance(view), &pixel_sinks);
        if (lm_callbacks.begin) {
            const pen_sample_t first = StrokeSample(sample, 0.0f);
            lm_callbacks.begin(&first);
        }
        return 1;
    case TM_PEN_MOVE:
        FollowPen(sample, 0);
        return 0;
    case TM_PEN_UP:
        if (com_work.stroke.holding) {
            ReplayAsLine(view);
        }
        EndLine();
        return 0;
    case TM_SECONDARY:
        Com_CycleLineHandle();
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}
