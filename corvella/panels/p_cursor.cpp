// The cursor page (which cursor the pen shows over the canvas and its
// refinements) and the zoom options page (the zoom limits, latching at
// 100 % and the rotation and zoom snaps). Everything here is a setting
// that the canvas view reads when it draws the cursor or moves the camera.
#include <math.h>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_view.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "utilities/math.h"
#include "win/win_cursor_slots.h"

// Builds two pages of setting rows and handles the commands those rows and their buttons send.
// Each builder attaches a record to its page, keeps in it the rows or cells the handler needs
// later, and ends with a think; the handler gets the record back from the widget. Check rows are
// handed the address of a field in host_values, while the cursor choice and the zoom limits change
// through commands. Think greys rows out from the current settings, so a change made anywhere
// shows up there. Zoom limits are stored as powers of two with the sign turned, and the shown
// factors are derived from them.
extern const char16_t *textViewShowCursorForPen;

const char16_t *textCursor = u"Cursor";
const char16_t *textViewZoomOptions = u"Zoom options";
const char16_t *textCursorContour = u"Contour";
const char16_t *textCursorBrush = u"Brush";
const char16_t *textCursorArrow = u"Arrow";
const char16_t *textCursorCross = u"Cross";
const char16_t *textCursorShowContourForEraseAndSmudge = u"Show contour for eraser & smudge";
const char16_t *textCursorShowCrosshairForSmall = u"Show crosshair for small contour";
const char16_t *textCursorOptimizeForRecording = u"Optimize for screen recording";
const char16_t *textCursorShowContourSpotlight = u"Show contour spotlight";
const char16_t *textViewMaxZoomIn = u"Max zoom in";
const char16_t *textViewMaxZoomOut = u"Max zoom out";
const char16_t *textViewLatchZoomTo100 = u"Latch zoom to 100%";
const char16_t *textViewSnapRotation = u"Snap rotation";
const char16_t *textViewSnapZoom = u"Snap zoom";

// Limits count halvings, so a lower number means a larger picture: -6 is a factor of 64 and 4 is a
// factor of 1/16. The zoom-in limit stays within -6 to 0 and the zoom-out limit within 0 to 4, so
// 100 % (limit 0) is always reachable between them.
#define ZOOM_IN_LIMIT_MIN (-6.0f)
#define ZOOM_OUT_LIMIT_MAX 4.0f
#define SNAP_ROTATION_DEGREES 8.0f
#define SNAP_ZOOM_LEVELS 0.125f

// ---- "/view/cursor/" ----------------------------------------------------------------------------

int32_t UI_CursorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    cursor_page_t *record = (cursor_page_t *)WG_GetData(widget);
    // The handler may run without a record, and on destroy the record is left alone; both cases go
    // straight to the default handler.
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK: {
            // The refinements of the contour matter only while the pen cursor is shown and the
            // contour is the chosen one. Their stored values are kept while the rows are disabled.
            int contour = host_values.show_cursor_for_pen && host_paint_cursor == CURSOR_BRUSH_OUTLINE;
            I_RowSetEnabled(record->crosshair_row, contour);
            I_RowSetEnabled(record->recording_row, contour);
            // The spotlight needs one condition more, the recording option, so switching that off
            // disables this row on the next think.
            I_RowSetEnabled(record->spotlight_row, contour && host_values.optimize_cursor_for_recording);
            break;
        }
        case CURSOR_CMD_BACK:
            UI_PageGoTo(record->page, PAGE_BACK, "/view/");
            return 1;
        case CURSOR_CMD_CHOOSE:
            // The clicked row's id comes in a and is itself the cursor value to store. The range
            // check keeps any other id from becoming the cursor.
            if (a >= CURSOR_BRUSH_OUTLINE && a <= CURSOR_PAINT_CROSS) {
                host_paint_cursor = a;
                UI_ViewMarkRow(record->list, CURSOR_BRUSH_OUTLINE, CURSOR_PAINT_CROSS, a, 0);
            }
            return 1;
        case CURSOR_CMD_SPOTLIGHT_PAGE:
            // Opening the spotlight's page also turns the spotlight on; it is set, not toggled, so
            // opening the page again never turns it off.
            host_values.show_contour_spotlight = 1;
            UI_PageGoTo(record->page, PAGE_FORWARD, "/view/cursor/spotlight");
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildCursorPage(page_t *page, uint32_t direction) {
    // The Back command uses record->page, which this builder does not set itself: it relies on
    // UI_AttachPageRecord for it.
    cursor_page_t *record = (cursor_page_t *)UI_AttachPageRecord(page, UI_CursorPageProc, sizeof(cursor_page_t));
    UI_SetPageTitle(page, direction, textCursor);
    UI_SetPageBackButton(page, page->widget, CURSOR_CMD_BACK);
    i_list_t *list = record->list = UI_ViewList(page, 1);
    // A click goes out as ACTION_VIEW_SHOW_CURSOR, the action whose shortcut the row displays;
    // ROW_NO_TOGGLE leaves the change of the flag to that action.
    I_ListAddRow(list, ROW_ID, -1, ROW_TEXT, textViewShowCursorForPen, ROW_CHECK_INT, &host_values.show_cursor_for_pen,
                 ROW_NO_TOGGLE, 1, ROW_VALUE_TEXT, UI_ViewShortcutText(ACTION_VIEW_SHOW_CURSOR), ROW_CLICK_CMD,
                 ACTION_VIEW_SHOW_CURSOR, ROW_TAGS_END);
    I_ListAddSeparator(list);
    const char16_t *cursors[4] = {textCursorContour, textCursorBrush, textCursorArrow, textCursorCross};
    // The row ids are counted up from CURSOR_BRUSH_OUTLINE, so the four cursor values must be
    // consecutive, in the order of the labels, and end at CURSOR_PAINT_CROSS.
    for (int32_t i = 0; i < 4; i++) {
        I_ListAddRow(list, ROW_ID, CURSOR_BRUSH_OUTLINE + i, ROW_TEXT, cursors[i], ROW_CLICK_CMD, CURSOR_CMD_CHOOSE,
                     ROW_TAGS_END);
    }
    UI_ViewMarkRow(list, CURSOR_BRUSH_OUTLINE, CURSOR_PAINT_CROSS, host_paint_cursor, 0);
    I_ListAddSeparator(list);
    I_ListAddRow(list, ROW_ID, -1, ROW_TEXT, textCursorShowContourForEraseAndSmudge, ROW_CHECK_INT,
                 &host_values.show_contour_for_eraser_and_smudge, ROW_TAGS_END);
    record->crosshair_row = I_ListAddRow(list, ROW_ID, -1, ROW_TEXT, textCursorShowCrosshairForSmall, ROW_CHECK_INT,
                                         &host_values.show_crosshair_for_small_contour, ROW_TAGS_END);
    record->recording_row = I_ListAddRow(list, ROW_ID, -1, ROW_TEXT, textCursorOptimizeForRecording, ROW_CHECK_INT,
                                         &host_values.optimize_cursor_for_recording, ROW_TAGS_END);
    record->spotlight_row =
        I_ListAddRow(list, ROW_ID, -1, ROW_TEXT, textCursorShowContourSpotlight, ROW_CHECK_INT,
                     &host_values.show_contour_spotlight, ROW_MARGIN_RIGHT, UI_ViewArrowMargin(), ROW_TAGS_END);
    UI_ViewArrowCell(record->spotlight_row, page->widget, CURSOR_CMD_SPOTLIGHT_PAGE);
    UI_ViewFinish(page, direction, list, VIEW_GRID_PAGE_WIDTH);
    // Comes last because the think branch passes the crosshair, recording and spotlight rows on,
    // and all three have to be in the record by then.
    UI_ViewThink(page);
}

// ---- "/zoom/options/" ---------------------------------------------------------------------------

const char16_t *UI_ZoomPercentFormat(float limit) {
    // The returned pointer is stored in a stepper cell, which is fine because the strings last as
    // long as the program. A limit of 2 gives 25 and no decimals, 3 gives 12.5 and one, 4 gives
    // 6.25 and two; beyond 7 the last format with six decimals is used.
    static const char16_t *const formats[] = {u"%.0f", u"%.1f", u"%.2f", u"%.3f", u"%.4f", u"%.5f", u"%.6f"};
    // 100 / 2^limit needs one more decimal for every halving past 25 %.
    for (int32_t i = 0; i < 6; i++) {
        if (limit <= (float)(i + 2)) {
            return formats[i];
        }
    }
    return formats[6];
}

// Turns a stored limit into a zoom factor: 0 gives 1, -3 gives 8 and 2 gives 0.25.
static float Factor(float limit) { return 1.0f / exp2f(limit); }

// Both stepper cells must exist before this runs, as it writes to them unchecked. Factor and
// format are renewed together: going from limit 2 to 3 turns 25 into 12.5, which the old format
// would round.
static void RefreshFactors(zoom_options_page_t *record) {
    record->in_factor = Factor(host_values.zoom_in_limit);
    record->out_factor = Factor(host_values.zoom_out_limit);
    record->in_cell->text = UI_ZoomPercentFormat(host_values.zoom_in_limit);
    record->out_cell->text = UI_ZoomPercentFormat(host_values.zoom_out_limit);
}

// Rounding after the step brings a fractional limit back to a whole level: -2.3 with a step of -1
// becomes -3.3 and then -3. Clamping comes last, so a step past either end stays on the end.
static float StepLimit(float limit, float step, float low, float high) {
    float v = (float)Math_Round(limit + step);
    return v < low ? low : v > high ? high : v;
}

int32_t UI_ZoomOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    zoom_options_page_t *record = (zoom_options_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK: {
        // Recomputed on every think, so limits changed outside this page are shown too.
        RefreshFactors(record);
        int framed = sv_current_snapshot != nullptr && sv_current_snapshot->frameSet;
        // Without a frame, latching at 100 % is offered only when 100 % lies strictly between the
        // limits; with either limit at 0 it is already an end stop. With a frame the row is
        // enabled whatever the limits are, and the zoom-out row below is disabled instead.
        I_RowSetEnabled(record->latch_row,
                        framed || (host_values.zoom_in_limit != 0 && host_values.zoom_out_limit != 0));
        I_RowSetEnabled(record->out_row, !framed);
        break;
    }
    case ZOOM_OPTIONS_CMD_BACK:
        UI_PageGoTo(record->page, PAGE_BACK, "/zoom/");
        return 1;
    case ZOOM_OPTIONS_CMD_IN_PLUS:
    case ZOOM_OPTIONS_CMD_IN_MINUS:
        // Plus lowers the limit because a lower limit is a larger factor: from -5 it goes to -6,
        // factor 32 to 64, and a further plus stays at -6.
        host_values.zoom_in_limit = StepLimit(host_values.zoom_in_limit,
                                              message == ZOOM_OPTIONS_CMD_IN_PLUS ? -1.0f : 1.0f, ZOOM_IN_LIMIT_MIN, 0);
        RefreshFactors(record);
        return 1;
    case ZOOM_OPTIONS_CMD_OUT_PLUS:
    case ZOOM_OPTIONS_CMD_OUT_MINUS:
        // The signs are the same as for zooming in, but the range is 0 to 4: plus on limit 1
        // raises the factor from 0.5 to 1, and minus lowers it to 0.25.
        host_values.zoom_out_limit = StepLimit(
            host_values.zoom_out_limit, message == ZOOM_OPTIONS_CMD_OUT_PLUS ? -1.0f : 1.0f, 0, ZOOM_OUT_LIMIT_MAX);
        RefreshFactors(record);
        return 1;
    case ZOOM_OPTIONS_CMD_SNAP_ROTATION:
        Com_SnapRotation(SNAP_ROTATION_DEGREES);
        return 1;
    case ZOOM_OPTIONS_CMD_SNAP_ZOOM:
        Com_SnapZoom(SNAP_ZOOM_LEVELS);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildZoomOptionsPage(page_t *page, uint32_t direction) {
    zoom_options_page_t *record =
        (zoom_options_page_t *)UI_AttachPageRecord(page, UI_ZoomOptionsPageProc, sizeof(zoom_options_page_t));
    UI_SetPageTitle(page, direction, textViewZoomOptions);
    UI_SetPageBackButton(page, page->widget, ZOOM_OPTIONS_CMD_BACK);
    i_list_t *list = record->list = UI_ViewList(page, 1);
    i_row_t *in = I_ListAddRow(list, ROW_TEXT, textViewMaxZoomIn, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_MARGIN_RIGHT,
                               UI_ViewStepperMargin(), ROW_TAGS_END);
    // The stepper is given the address of the factor in the record, not of the limit, so a changed
    // limit shows only after RefreshFactors. The format passed here is a placeholder that the call
    // below replaces.
    record->in_cell = UI_ViewStepper(in, page->widget, nullptr, &record->in_factor, u"%.0f", ZOOM_OPTIONS_CMD_IN_MINUS,
                                     0, ZOOM_OPTIONS_CMD_IN_PLUS);
    record->out_row = I_ListAddRow(list, ROW_TEXT, textViewMaxZoomOut, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0,
                                   ROW_MARGIN_RIGHT, UI_ViewStepperMargin(), ROW_TAGS_END);
    record->out_cell = UI_ViewStepper(record->out_row, page->widget, nullptr, &record->out_factor, u"%.0f",
                                      ZOOM_OPTIONS_CMD_OUT_MINUS, 0, ZOOM_OPTIONS_CMD_OUT_PLUS);
    RefreshFactors(record);
    I_ListAddSeparator(list);
    record->latch_row =
        I_ListAddRow(list, ROW_TEXT, textViewLatchZoomTo100, ROW_CHECK_INT, &host_values.latch_to_100, ROW_TAGS_END);
    // This row and the next have both a check bound to their flag and a command, which the handler
    // turns into the matching snap call with a fixed tolerance.
    I_ListAddRow(list, ROW_TEXT, textViewSnapRotation, ROW_CHECK_INT, &host_values.snap_angle, ROW_CLICK_CMD,
                 ZOOM_OPTIONS_CMD_SNAP_ROTATION, ROW_TAGS_END);
    I_ListAddRow(list, ROW_TEXT, textViewSnapZoom, ROW_CHECK_INT, &host_values.snap_zoom, ROW_CLICK_CMD,
                 ZOOM_OPTIONS_CMD_SNAP_ZOOM, ROW_TAGS_END);
    UI_ViewFinish(page, direction, list, VIEW_GRID_PAGE_WIDTH);
    UI_ViewThink(page);
}
