// The line panel's pages and the zoom page: their records, builders,
// handlers and the number rules their rows share.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"

struct i_list_t;
struct i_row_t;
struct i_cell_t;
struct i_field_t;
struct i_icon_t;
struct i_box_t;
struct i_text_t;

// The rows of "/line/" that carry a line mode, top to bottom.
#define LINE_MODE_ROWS 7

struct line_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *rows[LINE_MODE_ROWS];
    i_cell_t *isometric_cell;
    int32_t symmetry_shown;
};

struct line_normal_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *stabilizer_row;
};

struct line_smooth_page_t {
    page_t *page;
    i_list_t *list;
};

struct line_ruler_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *length_row;
    i_cell_t *length_cell;
    float angle;   // degrees, as the angle cell shows it
    float length;  // in the document's unit
};

struct line_ellipse_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *keep_row;
};

struct line_perspective_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *prelock_row;
    i_row_t *reset_row;
    int32_t horizontal;
    int32_t locked;
    int32_t prelock_clicks;
};

struct line_symmetry_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *reset_row;
    int32_t locked;
};

enum {
    ZOOM_CMD_CLOSE = 1001,  // a row's second command: closes a transient panel
    ZOOM_CMD_OUT = 1002,
    ZOOM_CMD_IN = 1003,
    ZOOM_CMD_EDIT = 1004,  // the percentage becomes a field
    ZOOM_CMD_OPTIONS = 1005,
    ZOOM_CMD_TYPED = 1006,  // p: the typed percentage
    ZOOM_CMD_EDIT_END = 1007,
};

struct zoom_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *zoom_row;
    i_icon_t *zoom_out_icon;
    i_icon_t *zoom_in_icon;
    i_box_t *zoom_box;
    i_text_t *zoom_label;
    i_field_t *zoom_field;  // the inline percentage field while it is open
    i_row_t *lock_row;
    i_row_t *fit_row;
    i_row_t *flip_row;
    i_row_t *reset_row;
    i_row_t *expose_row;
    int32_t own_change;  // the last zoom change came from this page
};

// ---- number rules ------------------------------------------------------------------------

// The straight-line angle for a typed whole number: negative values count
// back from 90, and everything lands in 0..89.
int32_t UI_LineAngleOfTyped(int32_t v);
// The isometric angle's next stop up (up = 1) or down (up = 0) among 15,
// atan(1/2) and 30 and 45 degrees.
float UI_IsometricStep(float angle, int32_t up);
// The ruler angle as the ruler page sets it: wrapped into [0, 360), and 0
// when it lies within a degree of a full turn.
float UI_RulerPageAngle(float degrees);
// Turns the ruler guide to an angle about its midpoint, keeping its length.
void UI_SetRulerGuideAngle(float degrees);
// Gives the ruler guide a length in canvas pixels (at least 0.001) about its
// midpoint, keeping its direction.
void UI_SetRulerGuideLength(float pixels);
// The target zoom (log2) of a typed percentage, within the zoom limits; no
// number, or one of 0 or less, gives the zoom-out limit.
float UI_ZoomOfTypedPercent(const char16_t *text);

// 1 when one of the four drawing tools uses the line mode.
int32_t UI_AnyToolUsesLineMode(int32_t mode);

// ---- pieces the line and zoom pages share ---------------------------------------------------

// A sub-page of the line panel: its record and handler, title, back icon
// (command 1001) and an empty list with these flags.
i_list_t *UI_BeginLineSubPage(page_t *page, uint32_t direction, wg_proc_t handler, int32_t size,
                              const char16_t *title, int32_t list_flags, void **record);
// Minus, value and plus cells at a row's right end; the value cell.
i_cell_t *UI_LineStepperCells(i_row_t *row, widget_t *page_widget, int32_t *int_value, float *float_value,
                              const char16_t *format, const char16_t *suffix, int32_t plus, int32_t edit,
                              int32_t minus);
// A hold-for-line time stepped (how = 1 or -1) or typed (how = 0) within
// 0.1..5 seconds; either switches the hold on.
void UI_LineHoldTime(float *time, int32_t *hold, int32_t how, const char16_t *typed);
// Goes back to "/line/" when the page's guide is no longer in use and the
// page is settled in a panel that stays; 1 when it went.
int32_t UI_LeaveUnusedLinePage(page_t *page, int32_t in_use);

// ---- builders and handlers ---------------------------------------------------------------

// The commands of the line pages. Every sub-page's back icon sends
// LINE_CMD_BACK; a stepper sends its plus, typed and minus commands, the
// typed one with the text in p.
enum {
    LINE_CMD_MODE = 1001,  // a: the line mode of the row
    LINE_CMD_NORMAL_PAGE = 1002,
    LINE_CMD_SMOOTH_PAGE = 1003,
    LINE_CMD_ANGLE_PLUS = 1004,
    LINE_CMD_ANGLE_MINUS = 1005,
    LINE_CMD_ANGLE_TYPED = 1006,
    LINE_CMD_RULER_PAGE = 1007,
    LINE_CMD_ELLIPSE_PAGE = 1008,
    LINE_CMD_ISOMETRIC_PLUS = 1009,
    LINE_CMD_ISOMETRIC_MINUS = 1010,
    LINE_CMD_ISOMETRIC_TYPED = 1011,
    LINE_CMD_PERSPECTIVE_PAGE = 1012,
    LINE_CMD_SYMMETRY = 1013,
    LINE_CMD_SYMMETRY_PAGE = 1014,
};
enum { LINE_CMD_BACK = 1001 };
enum {
    NORMAL_CMD_STABILIZER_TYPED = 1002,
    NORMAL_CMD_HOLD_PLUS = 1003,
    NORMAL_CMD_HOLD_TYPED = 1004,
    NORMAL_CMD_HOLD_MINUS = 1005,
};
enum { SMOOTH_CMD_AMOUNT_TYPED = 1002 };
enum {
    RULER_CMD_ANGLE_PLUS = 1002,
    RULER_CMD_ANGLE_TYPED = 1003,
    RULER_CMD_ANGLE_MINUS = 1004,
    RULER_CMD_LENGTH_PLUS = 1005,
    RULER_CMD_LENGTH_TYPED = 1006,
    RULER_CMD_LENGTH_MINUS = 1007,
};
enum { ELLIPSE_CMD_KIND = 1002 };  // a: the ellipse kind
enum {
    PERSPECTIVE_CMD_POINTS = 1002,  // a: the row, 1000 + the number of points
    PERSPECTIVE_CMD_HOLD_PLUS = 1003,
    PERSPECTIVE_CMD_HOLD_TYPED = 1004,
    PERSPECTIVE_CMD_HOLD_MINUS = 1005,
    PERSPECTIVE_CMD_HORIZONTAL = 1006,
    PERSPECTIVE_CMD_LOCK = 1007,
    PERSPECTIVE_CMD_PRELOCK = 1008,
    PERSPECTIVE_CMD_RESET = 1009,
};
enum { SYMMETRY_CMD_LOCK = 1002, SYMMETRY_CMD_RESET = 1003 };

void UI_BuildLinePage(page_t *page, uint32_t direction);
void UI_BuildLineNormalPage(page_t *page, uint32_t direction);
void UI_BuildLineSmoothPage(page_t *page, uint32_t direction);
void UI_BuildLineRulerPage(page_t *page, uint32_t direction);
void UI_BuildLineEllipsePage(page_t *page, uint32_t direction);
void UI_BuildLinePerspectivePage(page_t *page, uint32_t direction);
void UI_BuildLineSymmetryPage(page_t *page, uint32_t direction);
void UI_BuildZoomPage(page_t *page, uint32_t direction);

int32_t UI_LinePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LineNormalPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LineSmoothPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LineRulerPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LineEllipsePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LinePerspectivePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LineSymmetryPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ZoomPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
