// Tools that act on colour or on whole layers with one press or drag: the
// colour picker, the paint bucket, the gradient, the background colour and
// the move tool. The work itself is the image engine's; the tools choose
// what it works on and wait for it only briefly, so that a fill that takes
// long never freezes the window (it goes on in later frames behind a
// waiting page).
#include <math.h>

#include "brush/br_brush.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_composite_point.h"
#include "server/sv_grid.h"
#include "server/sv_select_all.h"
#include "utilities/color.h"
#include "utilities/framelog.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/os_job.h"
#include "win/win_misc.h"
#include "win/win_screen_async.h"
#include "win/win_keys.h"

#define BLEND_ERASE 11
// The budget is handed to SV_SetDeadlineOverride and the wait to Com_RunEngineWhile, so one press
// can hold the window for about the wait before Fill opens the waiting page.
#define BUCKET_BUDGET_MS 100
#define BUCKET_WAIT_MS 200
#define MOVE_BUDGET_MS 50
#define PANEL_WAIT_PAINT_BUCKET 57

enum { CURSOR_LOCKED = 19, CURSOR_MOVE = 20 };

const char16_t *textGradientNeedsFrame = u"You must have a framed canvas or a selection to use gradient";
const char16_t *textSetBackgroundColor = u"Set background color";
extern const char16_t *textCantEraseAlphaLocked;

// Channel i sits at bit 16 * i as a signed 16-bit number in which 16384 stands for 1.0: 0x2000 is
// 8192 and gives 0.5, while 0xC000 gives -1.0. The cast through int16_t keeps that sign, and the
// largest value is just under 2.0.
static float Channel(uint64_t color, int i) { return (float)(int16_t)(uint16_t)(color >> (16 * i)) / 16384.0f; }

// ---------------------------------------------------------------------------
// Colour picker

static int InsideCanvasWidget(int32_t x, int32_t y) {
    // The main view's widget stands in when no canvas area is set. With neither, every point
    // counts as inside, so Pick samples the canvas and not the screen.
    widget_t *canvas = com_shell.canvas_area ? com_shell.canvas_area : Com_MainViewWidget();
    if (canvas == nullptr) {
        return 1;
    }
    WG_UpdateLayout(canvas);
    const wg_rect_t *r = WG_GetContentRect(canvas);
    // All four edges are inclusive, so a point exactly on x1 or y1 still samples the canvas.
    return x >= r->x0 && x <= r->x1 && y >= r->y0 && y <= r->y1;
}

static void PickFromScreen(int32_t x, int32_t y) {
    // While a job is pending further picks are dropped, so a drag does not start one job per move.
    // The pointer has to become null again before the next screen pick can begin.
    if (com.screen_pick_job != nullptr) {
        return;
    }
    auto *point = (win_screen_point_t *)OS_CreateJob(Win_PickScreenColor, sizeof(win_screen_point_t),
                                                     sizeof(win_screen_color_t));
    point->x = x;
    point->y = y;
    com.screen_pick_job = OS_StartJob(point);
}

static void PickFromCanvas(float x, float y) {
    auto *st = &com_work.picker;
    // Mode 0 is used only when sample_all_layers is on and com.highlight is off; every other
    // combination uses 3. Fill chooses between the same two modes by bucket_all_layers.
    int32_t mode = com.highlight ? 3 : (host_values.sample_all_layers ? 0 : 3);
    // The point and the raw value are kept for the console line at pen up, and are set before the
    // alpha test so that a transparent point is reported too. floorf matters left of and above the
    // origin: -0.5 becomes -1, where a plain cast would give 0.
    st->sampled = 1;
    st->point[0] = (int32_t)floorf(x);
    st->point[1] = (int32_t)floorf(y);
    st->raw = SV_SamplePoint(mode, x, y);
    uint64_t c = SV_Unpremultiply(st->raw);
    float alpha = Channel(c, 3);
    // A fully transparent point has no colour to give, so the current colour and the brush opacity
    // stay as they were.
    if (alpha == 0.0f) {
        return;
    }
    float rgb[3] = {Channel(c, 0), Channel(c, 1), Channel(c, 2)};
    // Only the primary colour follows the pen; the sample stays the colour
    // from before the press, so the magnifier's halves compare the two.
    Color_RgbToHsl(color_current, rgb);
    if (host_values.sample_opacity && br.params != nullptr) {
        br.params->opacity = alpha;
    }
}

static void Pick(view_t *view, float x, float y) {
    // Only the first pick after has_color was cleared stores the old colour; the later picks of a
    // drag must not overwrite it with colours they have just set. GradientPenDown is one place
    // that clears the flag.
    if (!com.picker.has_color) {
        com.picker.sample[0] = color_current[0];
        com.picker.sample[1] = color_current[1];
        com.picker.sample[2] = color_current[2];
        com.picker.sample[3] = 1.0f;
        com.picker.has_color = 1;
    }
    float at[2];
    Com_CanvasToView(view, x, y, at);
    int32_t sx = (int32_t)at[0], sy = (int32_t)at[1];
    // Com_CanvasToView gives a position within the view, so the widget's content origin is added
    // to get the coordinates that the inside test and the screen pick work in. PickFromCanvas
    // still takes the original canvas x and y.
    if (view != nullptr && view->widget != nullptr) {
        sx += WG_GetContentX(view->widget);
        sy += WG_GetContentY(view->widget);
    }
    // The screen pick does not need the engine, so it works while the engine is stopped; inside
    // the canvas a stopped engine means nothing is picked.
    if (!InsideCanvasWidget(sx, sy)) {
        PickFromScreen(sx, sy);
    } else if (SV_IsRunning()) {
        PickFromCanvas(x, y);
    }
}

com_color_change_t com_color_change;
color_compare_t ui_color_compare;

int32_t Com_PickerToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                           int32_t arg, void *p) {
    // The sample is read before the switch, so every message, TM_ACTIVATE included, must come with
    // a non-null sample. The other tool procedures here have the same precondition.
    float x = sample->x, y = sample->y;
    auto *st = &com_work.picker;
    switch (message) {
    case TM_ACTIVATE:
        // On activation value carries the tool that was active before, which pen up uses to decide
        // where to return.
        com.picker.previous_tool = value;
        st->sampled = 0;
        return 1;
    case TM_PEN_DOWN:
        // The old colour has to be copied before Pick runs, because Pick may overwrite
        // color_current straight away.
        com_color_change.previous[0] = color_current[0];
        com_color_change.previous[1] = color_current[1];
        com_color_change.previous[2] = color_current[2];
        com_color_change.fade = 1.0f;
        com_color_change.hold = 1;
        ui_color_compare.captured = 0;
        Pick(view, x, y);
        return 1;
    case TM_PEN_MOVE:
        Pick(view, x, y);
        return 0;
    case TM_PEN_UP: {
        // Printed only while some of the console is showing and the canvas was sampled; a screen
        // pick never sets sampled. The values are the raw premultiplied channels, so a full
        // channel prints as 0x4000.
        if (Shell_ConsoleFraction() != 0.0f && st->sampled) {
            uint64_t r = st->raw;
            Print_Printfln("(%i, %i): 0x%.4X 0x%.4X 0x%.4X 0x%.4X (PMA)", st->point[0], st->point[1],
                           (unsigned)(r & 0xFFFF), (unsigned)((r >> 16) & 0xFFFF), (unsigned)((r >> 32) & 0xFFFF),
                           (unsigned)((r >> 48) & 0xFFFF));
        }
        if (host_values.auto_switch_to_paint_tool_v2 && tool->id == TOOL_PICKER) {
            // Only the bucket is returned to as itself; coming from any other tool, the gradient
            // for instance, leads to the paint tool.
            Com_SetTool(com.picker.previous_tool == TOOL_BUCKET ? TOOL_BUCKET : TOOL_PAINT, COM_SET_TOOL_DURING_STROKE);
            key_latch[KEY_ALT] = 0;
        }
        st->sampled = 0;
        return 0;
    }
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Paint bucket

static int32_t FloodRunning(void) { return SV_GetFloodKind() != SV_FLOOD_NONE; }

static void Fill(void) {
    FrameLog_IgnoreFrame();
    // These inputs, and the click position stored by pen down and move, must be in sv_tool_input
    // before SV_BeginPaintBucket starts the fill.
    sv_tool_input.bucket_spread = host_values.bucket_spread;
    sv_tool_input.bucket_blur = host_values.bucket_blur;
    sv_tool_input.fill_opacity = host_values.fill_opacity;
    // The threshold is passed in the same scale as the colour channels, so 0.25 becomes 4096. It
    // has to stay below 2.0 to fit the 16-bit argument.
    SV_BeginPaintBucket(host_values.bucket_all_layers ? 0 : 3, host_values.bucket_only_alpha ? 2 : 0,
                        (int16_t)(int32_t)(host_values.bucket_threshold * 16384.0f));
    SV_SetDeadlineOverride(BUCKET_BUDGET_MS);
    FrameLog_IgnoreFrame();
    // A fill that outlasts the wait goes on in later frames behind its page.
    if (!Com_RunEngineWhile(FloodRunning, BUCKET_WAIT_MS, 0) && SV_IsRunning() && !SV_HasFailed() && FloodRunning()) {
        Shell_OpenPanel(PANEL_WAIT_PAINT_BUCKET);
    }
}

int32_t Com_BucketToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                           int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    switch (message) {
    case TM_PEN_DOWN:
    case TM_PEN_MOVE:
        // Press and drag only move the click point. The fill starts at pen up from the last point
        // stored here, not from the release's own coordinates.
        sv_tool_input.bucket_click[0] = x;
        sv_tool_input.bucket_click[1] = y;
        return Com_DefaultAnswer(message);
    case TM_PEN_UP:
        Fill();
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Gradient

static layer_t *FirstSelectedTopLevel(const snapshot_t *s) {
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        // A layer whose group is its own id is the top level one. The walk follows layerOrder, so
        // with several selected the first in that order wins.
        if (layer && (layer->flags & LAYER_SELECTED) && layer->group == layer->id) {
            return layer;
        }
    }
    return nullptr;
}

static int32_t GradientPenDown(float x, float y) {
    com.picker.has_color = 0;
    snapshot_t *s = Com_Snapshot();
    if (s == nullptr) {
        return 0;
    }
    SV_TouchBlob(&s->header);
    layer_t *layer = FirstSelectedTopLevel(s);
    if (layer == nullptr) {
        return 0;
    }
    int alpha_locked = (layer->flags & LAYER_ALPHA_LOCK) != 0;
    int ctrl = VI_IsKeyDown(KEY_CTRL);
    int32_t behavior = com.options.gradient_behavior;
    int32_t min[2], max[2];
    // The notice needs all of these at once, so any one exception lets the gradient begin: a
    // locked alpha, canvas bounds, a selection, Ctrl, another shape or behaviour 2.
    if (!alpha_locked && !Com_GetCanvasBounds(min, max) && s->selection == nullptr && !ctrl &&
        com.options.gradient_shape == 0 && behavior != 2) {
        Shell_ShowNotice(textGradientNeedsFrame, nullptr, 10000, 1);
        return 0;
    }
    int32_t blend = 0;
    // Ctrl erases for this press whatever the behaviour option says, and erasing is refused on a
    // layer whose alpha is locked.
    if (ctrl || behavior == 2) {
        if (alpha_locked) {
            Shell_ShowNotice(textCantEraseAlphaLocked, nullptr, 3000, 1);
            return 0;
        }
        blend = BLEND_ERASE;
    } else if (behavior != 0) {
        Win_ReportAssert("Assert fail in %s @ %i", "com_tools", 1684);
    }
    Shell_HideNotice(textGradientNeedsFrame);
    com_gradient_drag_t *g = &com.gradient;
    // Start and end begin at the same point; GradientMove measures from the start and moves only
    // the end.
    g->start[0] = g->end[0] = x;
    g->start[1] = g->end[1] = y;
    g->dragging = 1;
    if (behavior == 0) {
        Color_HistoryPush();
    }
    float rgb[3];
    Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
    SV_BeginGradient(blend, rgb);
    return 1;
}

static void GradientMove(float x, float y) {
    com_gradient_drag_t *g = &com.gradient;
    float dx = x - g->start[0], dy = y - g->start[1];
    // Within one unit of the start the direction is unreliable, so the last gradient stays: a move
    // of (0.6, 0.7) has length 0.92 and is ignored.
    if (sqrtf(dx * dx + dy * dy) < 1.0f) {
        return;
    }
    if (VI_IsKeyDown(KEY_SHIFT)) {
        // Shift locks to the axis with the larger movement: dx 3 and dy 10 give a vertical
        // gradient. Equal distances give a horizontal one.
        if (fabsf(dx) < fabsf(dy)) {
            x = g->start[0];
        } else {
            y = g->start[1];
        }
    }
    g->end[0] = x;
    g->end[1] = y;
    SV_UpdateGradient(com.options.gradient_shape, g->start[0], g->start[1], x, y);
}

// The engine's temporary gradient layer in a snapshot, or null.
static layer_t *GradientLayer(const snapshot_t *s) {
    // The bound is inclusive because ids run up to SV_MAX_LAYERS itself. A null snapshot skips the
    // loop and gives null.
    for (int32_t id = 0; s != nullptr && id <= SV_MAX_LAYERS; id++) {
        layer_t *layer = s->layersById[id];
        if (layer != nullptr && (layer->flags & LAYER_TEMP_GRADIENT)) {
            return layer;
        }
    }
    return nullptr;
}

static void GradientPenUp(tool_t *tool) {
    com.gradient.dragging = 0;
    layer_t *temp = GradientLayer(Com_Snapshot());
    if (temp == nullptr) {
        return;
    }
    // The id is carried over instead of the pointer, because the temporary layer was found in the
    // current snapshot and has to be looked up again in the one SV_BeginChange returns.
    int32_t id = temp->id;
    snapshot_t *s = SV_BeginChange(*tool->name, nullptr, 0);
    if (s == nullptr) {
        return;
    }
    layer_t *layer = id >= 0 && id <= SV_MAX_LAYERS ? s->layersById[id] : nullptr;
    if (layer != nullptr) {
        SV_MergeDown(s, SV_LayerOrderIndex(layer), 0);
    }
    SV_ZombifyTempSnapshots();
}

int32_t Com_GradientToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                             int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    switch (message) {
    case TM_PEN_DOWN:
        return GradientPenDown(x, y);
    case TM_PEN_MOVE_SLOW:
        GradientMove(x, y);
        return 0;
    case TM_PEN_UP:
        GradientPenUp(tool);
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Background colour

static void TakeBackground(float x, float y) {
    uint64_t raw = SV_SamplePoint(0, x, y);
    snapshot_t *s = SV_BeginChange(textSetBackgroundColor, "background", 0);
    if (s == nullptr) {
        return;
    }
    uint64_t c = SV_Unpremultiply(raw);
    float r = Channel(c, 0), g = Channel(c, 1), b = Channel(c, 2);
    float high = fmaxf(r, fmaxf(g, b)), low = fminf(r, fminf(g, b)), d = high - low;
    // A grey has no hue, so equal channels keep hue -1 and saturation 0.
    float hue = -1.0f, saturation = 0.0f;
    if (d != 0.0f) {
        // The lowest channel selects the formula. Green (0, 1, 0) has r lowest and gives 60 * (3 -
        // 1) = 120; orange (1, 0.5, 0) has b lowest and gives 30. Pure red falls in the g branch
        // and comes out as 360, not 0.
        if (r == low) {
            hue = 60.0f * (3.0f - (g - b) / d);
        } else if (g == low) {
            hue = 60.0f * (5.0f - (b - r) / d);
        } else {
            hue = 60.0f * (1.0f - (r - g) / d);
        }
        // This is HSV saturation, with the highest channel passed on as the value: (0.5, 0.25,
        // 0.25) gives 0.25 / 0.5 = 0.5.
        saturation = d / high;
    }
    SV_SetBackgroundColor(s, hue, saturation, high);
}

int32_t Com_BackgroundToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                               int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    switch (message) {
    case TM_ACTIVATE:
        com_work.background_previous = value;
        return 1;
    case TM_PEN_DOWN:
    case TM_PEN_MOVE:
        if (SV_IsRunning()) {
            TakeBackground(x, y);
        }
        return Com_DefaultAnswer(message);
    case TM_PEN_UP:
        // The tool serves one press: releasing the pen goes back to the tool remembered at
        // activation.
        Com_SetTool(com_work.background_previous, COM_SET_TOOL_DURING_STROKE);
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Move

int32_t Com_MoveToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                         int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    switch (message) {
    case TM_ACTIVATE:
        // The move opens when the tool is activated and is committed when it is left, so several
        // drags, each ended by SV_MoveEnd, can fall within one commit.
        SV_MoveBegin();
        return 1;
    case TM_CURSOR:
        return Com_SelectedLayerLocked() ? CURSOR_LOCKED : CURSOR_MOVE;
    case TM_DEACTIVATE:
        SV_MoveCommit();
        return 0;
    case TM_PEN_DOWN: {
        if (Com_SelectedLayerLocked()) {
            Com_ShowLockedNotice();
            return 0;
        }
        // Options 1 and 2 fix the mode whatever keys are down; otherwise the modifier keys held at
        // the press decide it.
        int32_t mode = com.options.move_mode == 1   ? SV_MOVE_COPY
                       : com.options.move_mode == 2 ? SV_MOVE_COPY | SV_MOVE_OUTLINE
                                                    : VI_GetModifierKeys();
        SV_MoveSetMode((int32_t)floorf(x), (int32_t)floorf(y), mode);
        return 1;
    }
    case TM_PEN_MOVE_SLOW:
        SV_MoveDelta((int32_t)floorf(x), (int32_t)floorf(y), VI_GetModifierKeys());
        SV_SetDeadlineOverride(MOVE_BUDGET_MS);
        FrameLog_IgnoreFrame();
        return 0;
    case TM_PEN_UP:
        SV_MoveEnd();
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}
