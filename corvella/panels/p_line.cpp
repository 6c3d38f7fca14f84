// The line panel: "/line/" chooses the line mode of the drawing tool in use
// and sets the straight-line and isometric angles in their rows; the two
// freehand modes have their settings on "/line/normal/" and "/line/smooth/".
//
// Every drawing tool keeps a line mode of its own, and the pages act on the
// word of the tool in use, so switching tools switches what the panel shows.
// A sub-page stays while any of the four tools still uses its mode, so that
// changing the mode of one tool does not pull the page away from another.
#include <math.h>
#include <stdlib.h>

#include "brush/br_brush.h"
#include "brush/lm_main.h"
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_line.h"
#include "corvella/panels/p_local.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"

// Builds list pages whose cells show global settings through pointers, and turns the commands of
// those cells into changes of the same settings. A page is built by attaching its record, creating
// the list, adding rows and cells, and finishing the list; from then on its handler receives the
// clicks and typed values. Because the cells read the settings directly, a change made elsewhere
// needs no copying, and the think handlers just refresh what is derived: the marked row, the
// symmetry check, the width of the isometric value and whether a sub-page may stay open.
extern const char16_t *textLineSmooth;
extern const char16_t *textLineLine;
extern const char16_t *textLineRuler;
extern const char16_t *textLineEllipse;
extern const char16_t *textLineIsometric;
extern const char16_t *textLinePerspective;
extern const char16_t *textComSymmetry;

const char16_t *textLineNormal = u"Normal";
const char16_t *textLinePanelStabilizer = u"Stabilizer";
const char16_t *textLineHoldStillForLine = u"Hold still for line";
const char16_t *textLinePanelAmount = u"Amount";
const char16_t *textLineCatchUp = u"Catch up";
const char16_t *textLineShowRedTail = u"Show red tail";

#define CHECKMARK "cvl_page_checkmark_small_light.png"
#define ARROW "cvl_page_arrow_right_fff.png"
#define ARROW_WIDTH 32
#define STEP_WIDTH 22
#define VALUE_WIDTH 30
// The isometric value grows by this much while it shows three decimals.
#define WIDE_EXTRA 20
// The angle whose tangent is 1/2, the classic pixel-art isometric slope.
#define ISO_PIXEL_ANGLE 26.565052f
#define HOLD_TIME_MIN 0.1f
#define HOLD_TIME_MAX 5.0f
#define SYMMETRY_ROW_ID 100

// ---- number rules ------------------------------------------------------------------------

int32_t UI_LineAngleOfTyped(int32_t v) {
    // The remainder keeps the sign of v, so negative results are lifted by 90 to land in 0 to 89:
    // 135 gives 45, 90 gives 0 and -30 gives 60.
    int32_t r = v % 90;
    return r < 0 ? r + 90 : r;
}

// The stops are compared against thresholds a hair off the stored
// atan(1/2), below it going up and above it going down, so that the stored
// value itself always steps on in the direction asked.
float UI_IsometricStep(float angle, int32_t up) {
    // Takes the first stop above the angle: 20 goes to 26.565, and the stored 26.565052 goes on to
    // 30. From 45 upwards there is no further stop, so a typed 60 stays 60.
    if (up) {
        return angle < 15.0f          ? 15.0f
               : angle < 26.5650512f  ? ISO_PIXEL_ANGLE
               : angle < 30.0f        ? 30.0f
               : angle < 45.0f        ? 45.0f
                                      : angle;
    }
    // The same stops from the top: 60 drops to 45, 30 to 26.565, and 26.565052 to 15. An angle of
    // 15 or less is returned unchanged.
    return angle > 45.0f          ? 45.0f
           : angle > 30.0f        ? 30.0f
           : angle > 26.5651512f  ? ISO_PIXEL_ANGLE
           : angle > 15.0f        ? 15.0f
                                  : angle;
}

int32_t UI_AnyToolUsesLineMode(int32_t mode) {
    return com.line_mode_main == mode || com.line_mode_pixel == mode || com.line_mode_eraser == mode ||
           com.line_mode_smudge == mode;
}

// com.line_mode points at the mode word of the tool in use; while it is null, the main tool's word
// stands in.
static int32_t CurrentLineMode(void) { return com.line_mode ? *com.line_mode : com.line_mode_main; }

// ---- shared pieces -------------------------------------------------------------------------

static void Think(page_t *page) { WG_Send(page->widget, MSG_THINK, 0, 0, nullptr); }

// Leaves the list open: the caller adds its rows and then calls UI_FinishPageList. The record
// pointer is handed out through `record`, and `size` must be that of the type the handler casts
// to. The back button sends LINE_CMD_BACK to the page widget, so a handler passed here has to
// answer that command.
i_list_t *UI_BeginLineSubPage(page_t *page, uint32_t direction, wg_proc_t handler, int32_t size,
                              const char16_t *title, int32_t list_flags, void **record) {
    *record = UI_AttachPageRecord(page, handler, size);
    UI_SetPageTitle(page, direction, title);
    UI_SetPageBackButton(page, page->widget, LINE_CMD_BACK);
    return I_CreateList(page->widget, list_flags);
}

// An array of cells at the right end of a row, `width` interface pixels wide.
static i_array_t *RightCells(i_row_t *row, widget_t *page_widget, int32_t width) {
    i_array_t *array = I_CreateArray(row->widget, row);
    array->notify = page_widget;
    // The row's margin is added to both edges, which moves the array inwards without narrowing it:
    // at scale 1, a width of 32 with a margin of 6 spans from 38 to 6 pixels off the right edge.
    WG_SetLeft(array->widget, WG_EDGE_RIGHT, UI_Scale(width) + row->margin_right);
    WG_SetRight(array->widget, WG_EDGE_RIGHT, row->margin_right);
    WG_SetTop(array->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(array->widget, WG_EDGE_BOTTOM, 0);
    return array;
}

// Give either int_value or float_value; the integer wins if both are set. The cell keeps the
// pointer, so the variable has to outlive the page, which is why callers pass globals. The
// commands may be page commands or application actions.
i_cell_t *UI_LineStepperCells(i_row_t *row, widget_t *page_widget, int32_t *int_value, float *float_value,
                              const char16_t *format, const char16_t *suffix, int32_t plus, int32_t edit,
                              int32_t minus) {
    // 22 + 30 + 22 makes 74 for the three cells; the further 20 are room for the value cell to
    // widen without running out of the array.
    i_array_t *array = RightCells(row, page_widget, STEP_WIDTH + VALUE_WIDTH + STEP_WIDTH + WIDE_EXTRA);
    suffix = suffix ? suffix : u"";
    // Cells are added from the right edge inwards, so plus comes first and the row reads minus,
    // value, plus.
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 3, CELL_IMAGE, R_FindImage("cvl_page_plus.png"), CELL_WIDTH,
                   UI_Scale(STEP_WIDTH), CELL_CLICK_CMD, plus, CELL_TAGS_END);
    i_cell_t *value =
        int_value ? I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_INT_VAR, int_value, CELL_FORMAT, format,
                                   CELL_SUFFIX, suffix, CELL_WIDTH, UI_Scale(VALUE_WIDTH), CELL_EDIT_CMD, edit,
                                   CELL_EDIT_FLAGS, FIELD_NUMBER | FIELD_SPIN_BUTTONS | FIELD_SPIN_INT |
                                   FIELD_KEYBOARD_TOUCH, CELL_TAGS_END)
                  : I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_FLOAT_VAR, float_value, CELL_FORMAT, format,
                                   CELL_SUFFIX, suffix, CELL_WIDTH, UI_Scale(VALUE_WIDTH), CELL_EDIT_CMD, edit,
                                   CELL_EDIT_FLAGS, FIELD_NUMBER | FIELD_SPIN_BUTTONS | FIELD_SPIN_FLOAT |
                                   FIELD_KEYBOARD_TOUCH, CELL_TAGS_END);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 1, CELL_IMAGE, R_FindImage("cvl_page_minus.png"), CELL_WIDTH,
                   UI_Scale(STEP_WIDTH), CELL_CLICK_CMD, minus, CELL_TAGS_END);
    return value;
}

// The arrow has a command of its own, so clicking it opens the sub-page while a click elsewhere on
// the row just chooses the mode.
static void ArrowCell(i_row_t *row, widget_t *page_widget, int32_t command) {
    i_array_t *array = RightCells(row, page_widget, ARROW_WIDTH);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 1, CELL_IMAGE, R_FindImage(ARROW), CELL_WIDTH, UI_Scale(ARROW_WIDTH),
                   CELL_CLICK_CMD, command, CELL_TAGS_END);
}

// A positive `how` steps up by 0.1, a negative one steps down, and 0 takes the typed text, which
// is not read otherwise. The result is held within 0.1 and 5.0: a step up from 5.0 stays there,
// and a typed 12 becomes 5.0. Setting the time also switches the option on.
void UI_LineHoldTime(float *time, int32_t *hold, int32_t how, const char16_t *typed) {
    float t = how == 0 ? UI_TypedDecimal(typed) : *time + (how > 0 ? 0.1f : -0.1f);
    *time = t < HOLD_TIME_MIN ? HOLD_TIME_MIN : t > HOLD_TIME_MAX ? HOLD_TIME_MAX : t;
    *hold = 1;
}

// ---- "/line/" ---------------------------------------------------------------------------------

static const int32_t mode_of_row[LINE_MODE_ROWS] = {LM_STABILIZER, LM_SMOOTHING, LM_SQUARE, LM_RULER,
                                                    LM_ELLIPSE,    LM_ISOMETRIC, LM_PERSPECTIVE};

// Row ids are line modes, so the id comparison finds the row to mark. If the current mode has no
// row, none is marked.
static void HighlightLineModeRow(line_page_t *record) {
    int32_t mode = CurrentLineMode();
    r_image_t *check = R_FindImage(CHECKMARK);
    for (int32_t i = 0; i < LINE_MODE_ROWS; i++) {
        i_row_t *row = record->rows[i];
        int32_t on = row->id == mode;
        // This runs on every think, so the icon is set just when its presence disagrees with the
        // state wanted.
        if ((row->icon != nullptr) != on) {
            I_RowSetIcon(row, on ? check : nullptr, 0);
        }
        row->selected = on;
    }
}

// The mode is set first because the highlight reads it back; calling the highlight here shows the
// choice at once instead of on the next think.
static void SetMode(line_page_t *record, int32_t mode) {
    Com_SetLineMode(mode);
    HighlightLineModeRow(record);
}

static void Forward(page_t *page, const char *path) { UI_PageGoTo(page, PAGE_FORWARD, path); }

int32_t UI_LinePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    line_page_t *record = (line_page_t *)WG_GetData(widget);
    // Messages that arrive before the record is attached, and the destroy message, bypass the
    // page's own code, so the cases below can use the record freely.
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK: {
        HighlightLineModeRow(record);
        // The check of the symmetry row is bound to this copy, so it has to be fetched from the
        // snapshot before the row is updated.
        record->symmetry_shown = sv_current_snapshot ? sv_current_snapshot->symmetryShown : 0;
        I_RowUpdateCheck(I_ListFindRow(record->list, SYMMETRY_ROW_ID));
        i_cell_t *cell = record->isometric_cell;
        // Near the pixel-art slope the value shows three decimals, 26.565, in a cell of 30 + 20
        // interface pixels; an angle such as 26.6 is outside the tolerance and shows as 27 in the
        // normal 30. The array is laid out again just when the width changes.
        int32_t wide = fabsf(lm_guides.iso_angle - 26.565f) <= 0.001f;
        int32_t width = UI_Scale(VALUE_WIDTH + (wide ? WIDE_EXTRA : 0));
        cell->text = wide ? u"%.3f" : u"%.0f";
        if (cell->width != width) {
            cell->width = width;
            I_ArrayLayout(cell->array);
        }
        break;
    }
    case LINE_CMD_MODE:
        // `a` is the id of the clicked row, which is its mode. An id outside the modes is
        // swallowed without effect, and the panel stays open.
        if (a >= 0 && a < LM_MODE_COUNT) {
            SetMode(record, a);
            UI_CloseTransientPanelOf(record->page);
        }
        return 1;
    case LINE_CMD_NORMAL_PAGE:
        // The mode is set before the page is opened, since the sub-page's think goes back to
        // "/line/" when no tool uses its mode.
        SetMode(record, LM_STABILIZER);
        Forward(record->page, "/line/normal/");
        return 1;
    case LINE_CMD_SMOOTH_PAGE:
        SetMode(record, LM_SMOOTHING);
        Forward(record->page, "/line/smooth/");
        return 1;
    case LINE_CMD_ANGLE_PLUS:
    case LINE_CMD_ANGLE_MINUS:
        SetMode(record, LM_SQUARE);
        Com_RunAction(message == LINE_CMD_ANGLE_PLUS ? ACTION_LINE_LINE_ROTATE_RIGHT : ACTION_LINE_LINE_ROTATE_LEFT);
        return 1;
    case LINE_CMD_ANGLE_TYPED:
        // A typed angle is folded into 0 to 89, not clamped, so 100 becomes 10. Entering one also
        // chooses the straight-line mode.
        lm_guides.line_angle = UI_LineAngleOfTyped(UI_TypedNumber((const char16_t *)p));
        SetMode(record, LM_SQUARE);
        return 1;
    case LINE_CMD_RULER_PAGE:
        SetMode(record, LM_RULER);
        Forward(record->page, "/line/ruler/");
        return 1;
    case LINE_CMD_ELLIPSE_PAGE:
        SetMode(record, LM_ELLIPSE);
        Forward(record->page, "/line/ellipse/");
        return 1;
    case LINE_CMD_ISOMETRIC_PLUS:
    case LINE_CMD_ISOMETRIC_MINUS:
        // Moves between the fixed stops, so a freely typed angle such as 40 goes to 45 or 30 and
        // is not restored by stepping back.
        lm_guides.iso_angle = UI_IsometricStep(lm_guides.iso_angle, message == LINE_CMD_ISOMETRIC_PLUS);
        SetMode(record, LM_ISOMETRIC);
        return 1;
    case LINE_CMD_ISOMETRIC_TYPED: {
        float v = UI_TypedDecimal((const char16_t *)p);
        // Typed angles are clamped to 1 to 89, a wider range than the stops: 0 becomes 1 and 95
        // becomes 89.
        lm_guides.iso_angle = v < 1.0f ? 1.0f : v > 89.0f ? 89.0f : v;
        SetMode(record, LM_ISOMETRIC);
        return 1;
    }
    case LINE_CMD_PERSPECTIVE_PAGE:
        Forward(record->page, "/line/perspective/");
        SetMode(record, LM_PERSPECTIVE);
        return 1;
    case LINE_CMD_SYMMETRY:
        // The row is created with ROW_NO_TOGGLE, so the click itself doesn't flip the check; the
        // next think takes the state from the snapshot.
        Com_RunAction(ACTION_LINE_SYMMETRY);
        UI_CloseTransientPanelOf(record->page);
        return 1;
    case LINE_CMD_SYMMETRY_PAGE:
        SV_ShowSymmetryLine(1);
        Forward(record->page, "/line/symmetry/");
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildLinePage(page_t *page, uint32_t direction) {
    line_page_t *record = (line_page_t *)UI_AttachPageRecord(page, UI_LinePageProc, sizeof(line_page_t));
    UI_SetPageTitle(page, direction, textLineLine);
    record->symmetry_shown = sv_current_snapshot ? sv_current_snapshot->symmetryShown : 0;
    i_list_t *list = record->list = I_CreateList(page->widget, LIST_HL_TARGET | LIST_SEPARATOR_LINES | LIST_ZEBRA);
    list->click_command = LINE_CMD_MODE;
    widget_t *w = page->widget;
    const char16_t *texts[LINE_MODE_ROWS] = {textLineNormal,  textLineSmooth,    textLineLine,       textLineRuler,
                                             textLineEllipse, textLineIsometric, textLinePerspective};
    // One index ties together the row, its mode and its text, and the cells below address rows by
    // it. Separators take no slot in record->rows: they come before indices 2 and 5, which groups
    // the modes as two, three and two.
    for (int32_t i = 0; i < LINE_MODE_ROWS; i++) {
        if (i == 2 || i == 5) {
            I_ListAddSeparator(list);
        }
        record->rows[i] = I_ListAddRow(list, ROW_ID, mode_of_row[i], ROW_TEXT, texts[i], ROW_TAGS_END);
    }
    ArrowCell(record->rows[0], w, LINE_CMD_NORMAL_PAGE);
    ArrowCell(record->rows[1], w, LINE_CMD_SMOOTH_PAGE);
    UI_LineStepperCells(record->rows[2], w, &lm_guides.line_angle, nullptr, u"%i", u"\u00B0", LINE_CMD_ANGLE_PLUS,
                        LINE_CMD_ANGLE_TYPED, LINE_CMD_ANGLE_MINUS);
    ArrowCell(record->rows[3], w, LINE_CMD_RULER_PAGE);
    ArrowCell(record->rows[4], w, LINE_CMD_ELLIPSE_PAGE);
    // The think handler uses this cell without a null check, so it must be stored before the page
    // gets its first think.
    record->isometric_cell =
        UI_LineStepperCells(record->rows[5], w, nullptr, &lm_guides.iso_angle, u"%.0f", u"\u00B0",
                            LINE_CMD_ISOMETRIC_PLUS, LINE_CMD_ISOMETRIC_TYPED, LINE_CMD_ISOMETRIC_MINUS);
    ArrowCell(record->rows[6], w, LINE_CMD_PERSPECTIVE_PAGE);
    I_ListAddSeparator(list);
    i_row_t *symmetry =
        I_ListAddRow(list, ROW_ID, SYMMETRY_ROW_ID, ROW_TEXT, textComSymmetry, ROW_CHECK_INT, &record->symmetry_shown,
                     ROW_NO_TOGGLE, 1, ROW_CLICK_CMD, LINE_CMD_SYMMETRY, ROW_TAGS_END);
    ArrowCell(symmetry, w, LINE_CMD_SYMMETRY_PAGE);
    HighlightLineModeRow(record);
    UI_FinishPageList(page, direction, list);
}

// ---- "/line/normal/" and "/line/smooth/" ------------------------------------------------------------

static void BackToLine(page_t *page) { UI_PageGoTo(page, PAGE_BACK, "/line/"); }

// A sub-page leaves once no drawing tool uses its mode, unless its panel is
// closing anyway.
int32_t UI_LeaveUnusedLinePage(page_t *page, int32_t in_use) {
    // A page that is not current or still sliding stays for now; as the handlers ask on each
    // think, the check is repeated once the slide is over. The result is 1 just when the page was
    // sent back.
    if (in_use || !UI_IsPageCurrent(page) || UI_IsPageSliding(page) ||
        (page->panel && page->panel->state == PANEL_STATE_CLOSING)) {
        return 0;
    }
    BackToLine(page);
    return 1;
}

int32_t UI_LineNormalPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    line_normal_page_t *record = (line_normal_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK: {
        // A brush that brings its own stabilizer disables the row; without brush parameters the
        // row stays enabled.
        int32_t own = br.params && (br.params->flags & BRF_STABILIZER);
        // `enabled` should be the opposite of `own`, so equality means the row is out of date.
        // Testing first avoids setting it on every think.
        if (record->stabilizer_row->enabled == own) {
            I_RowSetEnabled(record->stabilizer_row, !own);
        }
        UI_LeaveUnusedLinePage(record->page, UI_AnyToolUsesLineMode(LM_STABILIZER));
        break;
    }
    case LINE_CMD_BACK:
        BackToLine(record->page);
        return 1;
    case NORMAL_CMD_STABILIZER_TYPED: {
        int32_t v = UI_TypedNumber((const char16_t *)p);
        // Clamped to 0 to 10: a typed 15 becomes 10 and -3 becomes 0.
        host_values.normal_filter = v < 0 ? 0 : v > 10 ? 10 : v;
        return 1;
    }
    case NORMAL_CMD_HOLD_PLUS:
    case NORMAL_CMD_HOLD_TYPED:
    case NORMAL_CMD_HOLD_MINUS:
        // The three commands share one call, and `p` holds typed text just for the typed one; the
        // helper ignores it for the two steps.
        UI_LineHoldTime(&host_values.hold_for_line_normal_time, &host_values.hold_for_line_normal,
                        message == NORMAL_CMD_HOLD_PLUS    ? 1
                        : message == NORMAL_CMD_HOLD_MINUS ? -1
                                                           : 0,
                        (const char16_t *)p);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildLineNormalPage(page_t *page, uint32_t direction) {
    line_normal_page_t *record;
    i_list_t *list = UI_BeginLineSubPage(page, direction, UI_LineNormalPageProc, sizeof(line_normal_page_t),
                                         textLineNormal, LIST_ZEBRA, (void **)&record);
    record->list = list;
    record->stabilizer_row = I_ListAddRow(list, ROW_TEXT, textLinePanelStabilizer, ROW_TAGS_END);
    // Plus and minus carry application actions, for which this page's handler has no case; the
    // typed number is what comes back to it.
    UI_LineStepperCells(record->stabilizer_row, page->widget, &host_values.normal_filter, nullptr, u"%i", nullptr,
                        ACTION_LINE_NORMAL_STABILIZER_INCREASE, NORMAL_CMD_STABILIZER_TYPED,
                        ACTION_LINE_NORMAL_STABILIZER_DECREASE);
    // The check is bound to the same integer that UI_LineHoldTime sets to 1, so stepping or typing
    // a time ticks this row as well.
    i_row_t *hold = I_ListAddRow(list, ROW_TEXT, textLineHoldStillForLine, ROW_CHECK_INT,
                                 &host_values.hold_for_line_normal, ROW_TAGS_END);
    UI_LineStepperCells(hold, page->widget, nullptr, &host_values.hold_for_line_normal_time, u"%.1f", nullptr,
                        NORMAL_CMD_HOLD_PLUS, NORMAL_CMD_HOLD_TYPED, NORMAL_CMD_HOLD_MINUS);
    UI_FinishPageList(page, direction, list);
    // Thinks once straight away so that the stabilizer row starts out enabled or disabled as the
    // current brush demands; the row must already be in the record by then.
    Think(page);
}

int32_t UI_LineSmoothPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    line_smooth_page_t *record = (line_smooth_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        UI_LeaveUnusedLinePage(record->page, UI_AnyToolUsesLineMode(LM_SMOOTHING));
        break;
    case LINE_CMD_BACK:
        BackToLine(record->page);
        return 1;
    case SMOOTH_CMD_AMOUNT_TYPED: {
        int32_t v = UI_TypedNumber((const char16_t *)p);
        // Clamped to 0 to 50, so a typed 80 becomes 50. The stepper's plus and minus are actions
        // and have no case here.
        lm_smooth_filter = v < 0 ? 0 : v > 50 ? 50 : v;
        return 1;
    }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildLineSmoothPage(page_t *page, uint32_t direction) {
    line_smooth_page_t *record;
    i_list_t *list = UI_BeginLineSubPage(page, direction, UI_LineSmoothPageProc, sizeof(line_smooth_page_t),
                                         textLineSmooth, LIST_ZEBRA, (void **)&record);
    record->list = list;
    i_row_t *amount = I_ListAddRow(list, ROW_TEXT, textLinePanelAmount, ROW_TAGS_END);
    UI_LineStepperCells(amount, page->widget, &lm_smooth_filter, nullptr, u"%i", nullptr, ACTION_LINE_SMOOTH_INCREASE,
                        SMOOTH_CMD_AMOUNT_TYPED, ACTION_LINE_SMOOTH_DECREASE);
    // This check and the next are bound straight to their settings, so toggling them needs no
    // command in the handler.
    I_ListAddRow(list, ROW_TEXT, textLineCatchUp, ROW_CHECK_INT, &lm_smooth_catch_up, ROW_TAGS_END);
    I_ListAddRow(list, ROW_TEXT, textLineShowRedTail, ROW_CHECK_INT, &host_values.show_smooth_tail, ROW_TAGS_END);
    UI_FinishPageList(page, direction, list);
}
