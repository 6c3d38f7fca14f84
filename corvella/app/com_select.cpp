// The selection tools: the magic wand (a flood from the pressed point), the
// lasso (a freehand path or a polygon of clicks) and the rectangle
// selection (a rectangle or the ellipse inscribed in it). Each combines its
// new area with the selection (replace, add, subtract) as one undo step,
// and a press inside the selection in replace mode moves the selected
// pixels instead. A selection never changes without its own undo step, and
// a click that draws nothing never leaves a sliver of a selection behind.
#include <math.h>

#include "brush/sh_main.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_select_all.h"
#include "utilities/framelog.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"
#include "win/win_keys.h"

// Interface metrics at 96 dpi: a click within this many pixels of the
// polygon's first corner closes it; the size readout keeps this far from
// the pointer.
#define CLOSE_DISTANCE 5
#define READOUT_OFFSET 8
// How long RunWand lets a flood run on the spot before it hands over to the wait panel.
#define WAIT_MS 100
// One step per quarter degree, so 1440 steps make the full 360; the 0.25 in EllipsePath has to
// change with it.
#define ELLIPSE_STEPS 1440

enum {
    CURSOR_LOCKED = 19,
    CURSOR_MOVE = 20,
    CURSOR_RECTANGLE = 21,
    CURSOR_WAND = 22,
    CURSOR_LASSO = 23,
    CURSOR_ADD = 25,
    CURSOR_SUBTRACT = 26,
};

// Travels with a commit so that ToolName can name the undo step after the tool that drew the path.
enum { SOURCE_LASSO = 10, SOURCE_RECTANGLE = 11 };

// ---------------------------------------------------------------------------
// The path

static void AddPoint(float x, float y) {
    com_lasso_t *path = &com.lasso;
    // A full path drops further points silently, so a very long stroke keeps its beginning.
    if (path->count < COM_LASSO_POINTS) {
        path->x[path->count] = x;
        path->y[path->count] = y;
        path->count++;
    }
}

// The farthest any point lies from the first one, not the length of the path, so a loop that
// returns to its start still counts as drawn. The path is in canvas coordinates; dividing by the
// view scale gives view pixels, so with a scale of 0.5 a distance of 10 on the canvas counts as
// 20.
static float LassoExtent(const view_t *view) {
    const com_lasso_t *path = &com.lasso;
    if (path->count < 2) {
        return 0.0f;
    }
    float largest = 0.0f;
    for (int32_t i = 1; i < path->count; i++) {
        float dx = path->x[i] - path->x[0], dy = path->y[i] - path->y[0];
        largest = fmaxf(largest, sqrtf(dx * dx + dy * dy));
    }
    return largest / Com_ViewScale(view);
}

// Starts the path afresh and visits corners 0, 1, 2, 3 and 0 again, two points at a time: ten
// points, closed.
static void RectPath(const float corners[4][2]) {
    com.lasso.count = 0;
    for (int i = 0; i < 5; i++) {
        AddPoint(corners[i % 4][0], corners[i % 4][1]);
        AddPoint(corners[i % 4][0], corners[i % 4][1]);
    }
}

// Places the ellipse by blending between the rectangle's edges, so it also fits a tilted
// rectangle. This needs the corners in order around the outline. Step 0 gives u = 1, v = 0.5, the
// middle of the side from p2 to p3; step 360 (90 degrees) gives u = 0.5, v = 1, the middle of the
// edge from p4 to p3.
static void EllipsePath(const float corners[4][2]) {
    com.lasso.count = 0;
    const float *p1 = corners[0], *p2 = corners[1], *p3 = corners[2], *p4 = corners[3];
    for (int j = 0; j < ELLIPSE_STEPS; j++) {
        double a = j * 0.25 * M_PI / 180.0;
        float u = 0.5f + 0.5f * (float)cos(a), v = 0.5f + 0.5f * (float)sin(a);
        float top[2] = {p1[0] + u * (p2[0] - p1[0]), p1[1] + u * (p2[1] - p1[1])};
        float bottom[2] = {p4[0] + u * (p3[0] - p4[0]), p4[1] + u * (p3[1] - p4[1])};
        AddPoint(top[0] + v * (bottom[0] - top[0]), top[1] + v * (bottom[1] - top[1]));
    }
    // Closes the outline on its exact first point, which makes 1441 points in all.
    AddPoint(com.lasso.x[0], com.lasso.y[0]);
}

static const char16_t *ToolName(int32_t source) { return *Com_GetTool(source == SOURCE_LASSO ? TOOL_LASSO : TOOL_RECTANGLE)->name; }

// Turns the finished path into a selection change. Mode 0 replaces, 1 adds and 2 subtracts; with
// automatic filling on, the mode plays no part.
static void SelectPath(int32_t mode, int32_t source) {
    com_lasso_t *path = &com.lasso;
    snapshot_t *s = Com_Snapshot();
    // Fewer than three points enclose no area, so no undo step is begun for them.
    if (s == nullptr || path->count < 3) {
        return;
    }
    if (host_values.auto_fill_selection) {
        // The path is filled (or erased with Ctrl) and leaves no selection.
        snapshot_t *temp = SV_BeginChange(ToolName(source), nullptr, SV_CHANGE_TEMP | SV_CHANGE_HIDDEN);
        if (temp == nullptr) {
            return;
        }
        // The temporary snapshot's own selection is let go before its pointer is overwritten with
        // the new shape.
        SH_ReleaseShape(temp->selection);
        temp->selection = SH_LassoShape(path->count, path->x, path->y);
        temp->selectionFlags &= ~1;
        Cmd_ExecuteFormat(".temp .hide %s", VI_IsKeyDown(KEY_CTRL) ? "editErase" : "editPaint");
        // The visible undo step is begun after the command has run on the temporary snapshot, and
        // it is the one in which the selection is cleared.
        if (SV_BeginChange(textSnapshotFill, nullptr, 0) != nullptr) {
            SV_ClearSelection();
        }
        // Reached whether or not the fill step could begin, so the temporary snapshot is dealt
        // with either way.
        SV_ZombifyTempSnapshots();
        return;
    }
    // Read before the change begins, while s is still the snapshot the user was looking at.
    int had_selection = s->selection != nullptr;
    snapshot_t *change = SV_BeginChange(ToolName(source), nullptr, 0);
    if (change == nullptr) {
        return;
    }
    shape_t *area = SH_LassoShape(path->count, path->x, path->y);
    if (area == nullptr) {
        return;
    }
    shape_t *old = change->selection;
    // With no earlier selection there is nothing to combine with, so the new area becomes the
    // selection even in add or subtract mode. The change takes over the area here, which is why it
    // is not released.
    if (mode == 0 || !had_selection || old == nullptr) {
        SH_ReleaseShape(old);
        change->selection = area;
        change->selectionFlags &= ~1;
    } else {
        // The combined shape is built from the levels of both inputs, so they can be released only
        // afterwards.
        change->selection = SH_FinishShape(SH_CombineLevels(old->levels[0], area->levels[0], mode));
        SH_ReleaseShape(old);
        SH_ReleaseShape(area);
    }
}

// Ends a path of the lasso or the rectangle tool. An extent of at most the closing distance counts
// as a click: it selects nothing and, if the setting is on, deselects.
static void LassoCommit(view_t *view, int32_t mode, int32_t source) {
    if (LassoExtent(view) > Com_Metric(CLOSE_DISTANCE)) {
        SelectPath(mode, source);
    } else if (host_values.click_to_deselect) {
        Com_RunAction(ACTION_SELECT_DESELECT);
    }
    FrameLog_IgnoreFrame();
    // Must follow SelectPath, which reads the points. An empty path also tells the lasso that no
    // polygon is under way.
    com.lasso.count = 0;
}

// ---------------------------------------------------------------------------
// What the three tools share

static int32_t CombineMode(int32_t option) {
    // Shift is tested first, so Shift with Ctrl adds. Either key overrides the tool's option.
    if (VI_IsKeyDown(KEY_SHIFT)) {
        return 1;
    }
    if (VI_IsKeyDown(KEY_CTRL)) {
        // Ctrl with Alt keeps what the mode was.
        return VI_IsKeyDown(KEY_ALT) ? com_work.select.combine : 2;
    }
    return option;
}

static int HasSelection(void) {
    snapshot_t *s = Com_Snapshot();
    return s != nullptr && s->selection != nullptr;
}

// The combine cursors come before the move cursor because a press moves pixels only in mode 0, as
// in Com_SelectionPress.
static int32_t SelectionCursor(int32_t combine, int over_selection, int32_t own) {
    if (combine == 1) {
        return CURSOR_ADD;
    }
    if (combine == 2) {
        return CURSOR_SUBTRACT;
    }
    if (over_selection) {
        return Com_SelectedLayerLocked() ? CURSOR_LOCKED : CURSOR_MOVE;
    }
    return own;
}

// The cursor of a selection tool; a drag keeps what its press found.
static int32_t Cursor(int32_t option, int rectangle, int can_move, float x, float y, int32_t own) {
    auto *st = &com_work.select;
    // During a drag neither the keys nor the selection are looked at again, so releasing Shift
    // midway does not change the cursor.
    if (Com_IsCanvasCaptured()) {
        return SelectionCursor(st->combine, st->inside, own);
    }
    // Hovering also stores the mode, and that stored value is what CombineMode returns for Ctrl
    // with Alt. Without a selection the rectangle tool stays in mode 0, as its press does, because
    // Shift then squares the shape.
    st->combine = rectangle && !HasSelection() ? 0 : CombineMode(option);
    int over = can_move && SV_IsRunning() && SV_IsPointSelected(x, y);
    return SelectionCursor(st->combine, over, own);
}

// Tries a press as the start of a move. It returns 1 when it took the press and then sets the
// answer: 1 for a move begun, 0 for a locked layer. When it returns 0 the answer is left unset and
// the caller goes on with its own press.
int32_t Com_SelectionPress(float x, float y, int32_t combine, int32_t *answer) {
    auto *st = &com_work.select;
    st->moving = 0;
    st->inside = SV_IsRunning() && SV_IsPointSelected(x, y);
    if (!st->inside || combine != 0) {
        return 0;
    }
    // A locked layer still uses up the press, so the tool does not start a new selection in its
    // place.
    if (Com_SelectedLayerLocked()) {
        Com_ShowLockedNotice();
        *answer = 0;
        return 1;
    }
    SV_MoveBegin();
    // Rounding down rather than cutting off keeps pixels left of or above the origin apart: -0.5
    // becomes -1, where a plain cast would give 0.
    SV_MoveSetMode((int32_t)floorf(x), (int32_t)floorf(y), VI_GetModifierKeys());
    st->moving = 1;
    *answer = 1;
    return 1;
}

// Moves of a press that began inside the selection; 1 when it handled the message.
static int FollowMove(int32_t message, float x, float y) {
    // While a move is under way, slow moves and the release are kept from the tool; other
    // messages, such as the cursor query, still reach it.
    if (!com_work.select.moving) {
        return 0;
    }
    if (message == TM_PEN_MOVE_SLOW) {
        SV_MoveDelta((int32_t)floorf(x), (int32_t)floorf(y), VI_GetModifierKeys());
    } else if (message == TM_PEN_UP) {
        SV_MoveEnd();
        com_work.select.moving = 0;
    }
    return message == TM_PEN_MOVE_SLOW || message == TM_PEN_UP;
}

// ---------------------------------------------------------------------------
// Magic wand

static int32_t FloodRunning(void) { return SV_GetFloodKind() != SV_FLOOD_NONE; }

static void RunWand(void) {
    FrameLog_IgnoreFrame();
    // Scales the setting so that 1.0 becomes 0x4000; 0.25 gives 4096. The setting has to stay
    // below 2.0 to fit 16 bits.
    int16_t threshold = (int16_t)(host_values.magic_threshold * 0x4000);
    SV_BeginMagicWand(host_values.magic_all_layers ? 0 : 3, host_values.magic_only_alpha ? 2 : 0, threshold);
    // A flood that outlasts the wait goes on in later frames behind its page.
    if (!Com_RunEngineWhile(FloodRunning, WAIT_MS, 0) && SV_IsRunning() && !SV_HasFailed() && FloodRunning()) {
        // Not reached if the server stopped or failed during the wait, since no flood would be
        // left to wait for.
        Shell_OpenPanel(PANEL_WAIT_MAGIC_WAND);
    }
}

// The press records the point and the mode, and the flood starts on release. Moves in between do
// not alter the point, so the flood starts where the pen went down.
int32_t Com_MagicToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                          int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    auto *st = &com_work.select;
    // A press skips FollowMove because Com_SelectionPress decides afresh whether it begins a move.
    if (message != TM_PEN_DOWN && FollowMove(message, x, y)) {
        return 0;
    }
    switch (message) {
    case TM_CURSOR:
        return Cursor(com.options.wand_combine, 0, 1, x, y, CURSOR_WAND);
    case TM_PEN_DOWN: {
        st->combine = CombineMode(com.options.wand_combine);
        int32_t answer;
        if (Com_SelectionPress(x, y, st->combine, &answer)) {
            return answer;
        }
        sv_tool_input.wand_click[0] = x;
        sv_tool_input.wand_click[1] = y;
        sv_tool_input.combine = st->combine;
        return 1;
    }
    case TM_PEN_UP:
        RunWand();
        return 0;
    case TM_DEACTIVATE:
        SV_MoveCommit();
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Lasso

static int32_t LassoPenDown(view_t *view, float x, float y) {
    auto *st = &com_work.select;
    com_lasso_t *path = &com.lasso;
    st->combine = CombineMode(com.options.lasso_combine);
    // Kept in the shared state because the release and the think message need to know how this
    // press was taken.
    st->polygon = VI_IsKeyDown(KEY_ALT) ? 1 : com.options.lasso_polygon;
    // While a polygon is open, a press inside the old selection has to add a corner instead of
    // moving pixels.
    int building = st->polygon && path->count > 0;
    int32_t answer;
    if (!building && Com_SelectionPress(x, y, st->combine, &answer)) {
        return answer;
    }
    // Com_SelectionPress leaves this set for a press inside the selection in add or subtract mode;
    // left so, it would stop the think message from closing an Alt polygon.
    st->inside = 0;
    if (!st->polygon) {
        path->count = 0;
        AddPoint(x, y);
        return 1;
    }
    SV_MoveCommit();
    if (path->count > 0) {
        // Measured in view pixels, so the closing zone looks the same size at any zoom.
        float dx = (x - path->x[0]) / Com_ViewScale(view), dy = (y - path->y[0]) / Com_ViewScale(view);
        if (sqrtf(dx * dx + dy * dy) <= Com_Metric(CLOSE_DISTANCE)) {
            // The closing click adds no corner, and its own modifier keys settle the combine mode.
            // If the whole polygon is still within the closing distance, LassoCommit treats it as
            // a click.
            LassoCommit(view, st->combine, SOURCE_LASSO);
            return 0;
        }
    }
    // A corner takes two points, so it is added only when both fit.
    if (path->count <= COM_LASSO_POINTS - 2) {
        AddPoint(x, y);
        AddPoint(x, y);
    }
    return 1;
}

int32_t Com_LassoToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                          int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    auto *st = &com_work.select;
    com_lasso_t *path = &com.lasso;
    if (message != TM_PEN_DOWN && FollowMove(message, x, y)) {
        return 0;
    }
    switch (message) {
    case TM_CURSOR: {
        // Turns off the move cursor over the selection while a polygon is open, to match what
        // LassoPenDown does with a press there.
        int building = path->count > 0 && (st->polygon || com.options.lasso_polygon);
        return Cursor(com.options.lasso_combine, 0, !building, x, y, CURSOR_LASSO);
    }
    case TM_PEN_DOWN:
        return LassoPenDown(view, x, y);
    case TM_PEN_MOVE_SLOW:
        AddPoint(x, y);
        return 0;
    case TM_PEN_UP:
        // A polygon stays open across releases; a freehand path ends with the first one.
        if (!st->polygon) {
            LassoCommit(view, st->combine, SOURCE_LASSO);
        }
        return 0;
    case TM_THINK:
        // A polygon built with Alt held closes when Alt is let go.
        if (!Com_IsCanvasCaptured() && !VI_IsKeyDown(KEY_ALT) && st->polygon && com.options.lasso_polygon != 1 &&
            !st->inside && path->count > 0) {
            // With the polygon option set to 1 this is not reached, and the path waits for a click
            // near its first corner. The commit empties the path, so the next think message does
            // not commit it again.
            LassoCommit(view, st->combine, SOURCE_LASSO);
        }
        return 0;
    case TM_CANCEL:
        // Answers 1 only if there was a path to drop.
        if (com.options.lasso_polygon && path->count > 0) {
            path->count = 0;
            return 1;
        }
        return 0;
    case TM_DEACTIVATE:
        SV_MoveCommit();
        path->count = 0;
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}

// ---------------------------------------------------------------------------
// Rectangle selection

static int IsQuarterTurn(float rotation) {
    // The comparison is exact: 270 and -90 pass, while 90.5 leaves 0.5 and does not.
    float r = fmodf(rotation, 90.0f);
    return r == 0.0f;
}

// The rectangle from P to Q (or about P), squared when asked; a and b are
// two opposite corners.
static void Shape(const float p[2], const float q[2], int square, int centre, float a[2], float b[2]) {
    // A square drawn from a corner takes the shorter side, one about its centre the longer. From
    // (10,10) to (30,50) the first runs to (30,30), and the second spans (-30,-30) to (50,50). The
    // signs follow the drag, so a is not necessarily the upper left corner.
    float d[2] = {q[0] - p[0], q[1] - p[1]};
    if (square) {
        float side = centre ? fmaxf(fabsf(d[0]), fabsf(d[1])) : fminf(fabsf(d[0]), fabsf(d[1]));
        d[0] = d[0] < 0.0f ? -side : side;
        d[1] = d[1] < 0.0f ? -side : side;
    }
    for (int i = 0; i < 2; i++) {
        a[i] = centre ? p[i] - d[i] : p[i];
        b[i] = p[i] + d[i];
    }
}

static void ShowSizeReadout(view_t *view, const float corners[4][2]) {
    auto *st = &com_work.select;
    // A drag without width or height has no size worth showing.
    if (st->current[0] == st->press[0] || st->current[1] == st->press[1]) {
        return;
    }
    // The size is that of the upright box around the corners in canvas pixels. In a rotated view
    // it exceeds the sides: a square of 100 tilted by 45 degrees reads 141x141.
    float min[2] = {corners[0][0], corners[0][1]}, max[2] = {corners[0][0], corners[0][1]};
    for (int i = 1; i < 4; i++) {
        for (int k = 0; k < 2; k++) {
            min[k] = fminf(min[k], corners[i][k]);
            max[k] = fmaxf(max[k], corners[i][k]);
        }
    }
    char16_t text[64];
    MT_SnPrintfWide(text, 64, u"%.0fx%.0f", max[0] - min[0], max[1] - min[1]);
    // Beside the pointer, on the side away from the rectangle.
    int right = st->current[0] > st->press[0], below = st->current[1] > st->press[1];
    float offset = Com_Metric(READOUT_OFFSET);
    // The pointer position is relative to the view, so the widget's content origin is added to
    // place the text.
    float ox = view && view->widget ? (float)WG_GetContentX(view->widget) : 0.0f;
    float oy = view && view->widget ? (float)WG_GetContentY(view->widget) : 0.0f;
    float x = ox + st->current[0] + (right ? offset : -offset);
    float y = oy + st->current[1] + (below ? offset : -offset);
    int32_t mode = below ? (right ? OVERLAY_RIGHT_BELOW : OVERLAY_LEFT_BELOW)
                         : (right ? OVERLAY_RIGHT_ABOVE : OVERLAY_LEFT_ABOVE);
    Shell_ShowOverlayText(view ? view->widget : nullptr, mode, x, y, 0.0f, text);
}

// Rebuilds the whole path from the press and the current pointer on each move, so Alt and Shift
// can be pressed or released in mid-drag.
static void DragRectangle(view_t *view) {
    auto *st = &com_work.select;
    float *pointer = VI_GetPointerXY(view);
    st->current[0] = pointer[0];
    st->current[1] = pointer[1];
    int centre = com.options.rect_center || VI_IsKeyDown(KEY_ALT);
    // Shift squares only while nothing is selected; otherwise it already means add.
    int square = com.options.rect_square || (VI_IsKeyDown(KEY_SHIFT) && !HasSelection());
    float corners[4][2];
    float a[2], b[2];
    if (!IsQuarterTurn(view->camera.rotation)) {
        // Upright on the screen: built in view pixels, then taken to the canvas.
        Shape(st->press, st->current, square, centre, a, b);
        // The corners go around the outline, the order that both path builders rely on.
        const float screen[4][2] = {{a[0], a[1]}, {b[0], a[1]}, {b[0], b[1]}, {a[0], b[1]}};
        for (int i = 0; i < 4; i++) {
            corners[i][0] = VI_ScreenToCanvasX(view, screen[i][0], screen[i][1]);
            corners[i][1] = VI_ScreenToCanvasY(view, screen[i][0], screen[i][1]);
        }
    } else {
        float p[2] = {VI_ScreenToCanvasX(view, st->press[0], st->press[1]),
                      VI_ScreenToCanvasY(view, st->press[0], st->press[1])};
        float q[2] = {VI_ScreenToCanvasX(view, st->current[0], st->current[1]),
                      VI_ScreenToCanvasY(view, st->current[0], st->current[1])};
        // Outward to whole pixels, so both points' pixels are covered.
        for (int i = 0; i < 2; i++) {
            // Works whichever way the drag went: with p at 10.7 and q at 3.2, q becomes 3 and p
            // becomes 11. Rounding comes before Shape so that squared sides are whole pixels too.
            float *low = p[i] <= q[i] ? p : q, *high = p[i] <= q[i] ? q : p;
            low[i] = floorf(low[i]);
            high[i] = ceilf(high[i]);
        }
        Shape(p, q, square, centre, a, b);
        const float canvas[4][2] = {{a[0], a[1]}, {b[0], a[1]}, {b[0], b[1]}, {a[0], b[1]}};
        for (int i = 0; i < 4; i++) {
            corners[i][0] = canvas[i][0];
            corners[i][1] = canvas[i][1];
        }
    }
    if (st->ellipse) {
        EllipsePath(corners);
    } else {
        RectPath(corners);
    }
    ShowSizeReadout(view, corners);
}

int32_t Com_RectangleToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                              int32_t arg, void *p) {
    float x = sample->x, y = sample->y;
    auto *st = &com_work.select;
    if (message != TM_PEN_DOWN && FollowMove(message, x, y)) {
        return 0;
    }
    switch (message) {
    case TM_CURSOR:
        return Cursor(com.options.rect_combine, 1, 1, x, y, CURSOR_RECTANGLE);
    case TM_PEN_DOWN: {
        // With nothing selected the keys are ignored here, which leaves Shift free for squaring.
        st->combine = HasSelection() ? CombineMode(com.options.rect_combine) : 0;
        int32_t answer;
        if (Com_SelectionPress(x, y, st->combine, &answer)) {
            return answer;
        }
        SV_MoveCommit();
        st->ellipse = com.options.rect_shape == 1;
        // Stored in view pixels, the same space as the pointer that DragRectangle reads.
        Com_CanvasToView(view, x, y, st->press);
        st->current[0] = st->press[0];
        st->current[1] = st->press[1];
        // If no move follows, the path is still empty at release and LassoCommit takes the press
        // as a click.
        com.lasso.count = 0;
        return 1;
    }
    case TM_PEN_MOVE_SLOW:
        DragRectangle(view);
        return 0;
    case TM_PEN_UP:
        LassoCommit(view, st->combine, SOURCE_RECTANGLE);
        Shell_FadeOverlayText(5.0f);
        return 0;
    case TM_DEACTIVATE:
        SV_MoveCommit();
        // The path is shared with the lasso, which would take leftover points for a polygon
        // already begun.
        com.lasso.count = 0;
        return 0;
    default:
        return Com_DefaultAnswer(message);
    }
}
