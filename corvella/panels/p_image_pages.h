// The pages that work on the picture itself: the adjustment panels, the
// selection pages, and the clear and canvas pages. Their records are here so
// that tests can drive a page the way its controls do.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"

struct view_t;

// ---- adjustments ----------------------------------------------------------------------------

// The adjust and colour balance pages' buttons; the close icon cancels.
enum { ADJUST_CMD_OK = 1001, ADJUST_CMD_CANCEL = 1002 };

struct adjust_page_t {
    page_t *page;
    int32_t tool;
    const char16_t *title;
    const char *command;  // two float arguments
    int32_t changed1;
    float applied1, value1;
    int32_t changed2;
    float applied2, value2;
    float reset1, reset2;
    int32_t done;
    i_slider_t *slider1;  // null on the alpha page
    i_slider_t *slider2;
    float track_color[3];
};

struct color_balance_page_t {
    page_t *page;
    float gamma;
    int32_t done;
    int32_t changed;
    float x, y;
    float applied_x, applied_y;
    widget_t *disc;
};

void UI_BuildAdjustPage(page_t *page, uint32_t direction, int32_t tool);
void UI_BuildAdjustValuePage(page_t *page, uint32_t direction);
void UI_BuildAdjustHueSaturationPage(page_t *page, uint32_t direction);
void UI_BuildAdjustColorizePage(page_t *page, uint32_t direction);
void UI_BuildAdjustAlphaPage(page_t *page, uint32_t direction);
void UI_BuildColorBalancePage(page_t *page, uint32_t direction);
int32_t UI_AdjustPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ColorBalancePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
void UI_AdjustPageThink(adjust_page_t *record);
void UI_ColorBalanceThink(color_balance_page_t *record);
// The two chroma offsets the colour balance sends for a point of the unit disc.
void UI_ColorBalanceOffsets(float x, float y, float gamma, float *cb, float *cr);

// ---- selection ------------------------------------------------------------------------------

// The steppers' typed commands carry the text in p.
enum {
    SELECTION_CMD_FILL_COLOR_PAGE = 1001,
    SELECTION_CMD_COPIED = 1002,
    SELECTION_CMD_COPIED_TO_LAYER = 1003,
    SELECTION_CMD_SPREAD_PLUS = 1004,
    SELECTION_CMD_SPREAD_TYPED = 1005,
    SELECTION_CMD_SPREAD_MINUS = 1006,
    SELECTION_CMD_BLUR_PLUS = 1007,
    SELECTION_CMD_BLUR_TYPED = 1008,
    SELECTION_CMD_BLUR_MINUS = 1009,
    SELECTION_CMD_EDIT_PAGE = 1010,
    SELECTION_CMD_ADJUST_PAGE = 1011,
    SELECTION_CMD_OPTIONS_PAGE = 1012,
    SELECTION_CMD_CLOSE = 1013,  // a row's second command: closes a transient panel
};

struct selection_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *copy_row;
    i_row_t *copy_layer_row;
    int32_t inverted;
    int32_t spread;
    int32_t blur;
    i_cell_t *spread_cell;
    i_cell_t *blur_cell;
};

struct select_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *lasso_row;
    i_row_t *rect_row;
};

enum {
    SELECTION_EDIT_CMD_BACK = 1001,
    SELECTION_EDIT_CMD_FILL = 1002,
    SELECTION_EDIT_CMD_FILL_COLOR_PAGE = 1003,
    SELECTION_EDIT_CMD_COPIED = 1004,
    SELECTION_EDIT_CMD_COPIED_TO_LAYER = 1005,
};
// The back icon of the adjust and options pages.
enum { SELECTION_SUB_CMD_BACK = 1001 };

struct selection_edit_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *copy_row;
    i_row_t *copy_layer_row;
};

struct selection_adjust_page_t {
    page_t *page;
    i_list_t *list;
    widget_t *cover;
    float cover_fraction;
};

struct selection_options_page_t {
    page_t *page;
    i_list_t *list;
};

enum { FILL_COLOR_CMD_BACK = 1001, FILL_COLOR_CMD_FILL = 1002, FILL_COLOR_CMD_FILL_UNDER = 1003 };

struct fill_color_page_t {
    page_t *page;
    float hue, saturation, value;
    int32_t changed;
    widget_t *under_button;
    float color[3];  // the page's colour as HSV 0..1, for the slider tracks
};

void UI_BuildSelectPage(page_t *page, uint32_t direction);
void UI_BuildSelectionPage(page_t *page, uint32_t direction);
void UI_BuildSelectionEditPage(page_t *page, uint32_t direction);
void UI_BuildSelectionAdjustPage(page_t *page, uint32_t direction);
void UI_BuildSelectionOptionsPage(page_t *page, uint32_t direction);
void UI_BuildFillColorPage(page_t *page, uint32_t direction);
int32_t UI_SelectPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_SelectionPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_SelectionEditPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_SelectionAdjustPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_SelectionOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_FillColorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Spread and blur steps as the rows' buttons and fields make them: `how` +1
// or -1 steps, 0 sets the typed text (a decimal whole number; no digits 0).
void UI_StepSelectionSpread(int32_t how, const char16_t *typed);
void UI_StepSelectionBlur(int32_t how, const char16_t *typed);

// ---- clear and canvas -----------------------------------------------------------------------

struct clear_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *row_selection;
    i_row_t *row_layer;
    i_row_t *row_canvas;
};

struct canvas_page_t {
    page_t *page;
    view_t *view;
    i_row_t *info_row;
    i_list_t *list;
    int32_t page_height;  // the last height asked of the panel, unscaled pixels of the preview
};

void UI_BuildClearPage(page_t *page, uint32_t direction);
void UI_BuildCanvasPage(page_t *page, uint32_t direction);
int32_t UI_ClearPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_CanvasPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The canvas page's size line, "1920 x 1080 px @ 300 ppi" or "Infinite canvas @ 300 ppi".
void UI_CanvasInfoText(char16_t *out, int32_t size);
