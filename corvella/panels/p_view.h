// The view panel's pages: the display aids of the canvas (grid, rulers and
// guides, channel display, the pen cursor), the colour pages of the grid,
// the guides and the spotlight, and the zoom limits. Their records are here
// so that tests can drive a page the way its controls do.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"

struct snapshot_t;

// ---- pieces the view pages share ------------------------------------------------------------

// Sizes at 100 % interface scale.
#define VIEW_LIST_MARGIN 10
#define VIEW_CHECK_MARGIN 32
#define VIEW_ARROW_WIDTH 30
#define VIEW_STEP_BUTTON 26
#define VIEW_STEP_FIELD 56
#define VIEW_PAGE_WIDTH 260
#define VIEW_GRID_PAGE_WIDTH 330
#define VIEW_ARROW "cvl_page_arrow_right_ddd.png"
#define VIEW_CHECKMARK "cvl_page_checkmark_small_light.png"

// The text of an action's first shortcut, empty when it has none.
const char16_t *UI_ViewShortcutText(int32_t action);
void UI_ViewThink(page_t *page);
// A list filling the page that reports its rows' commands to the page; with
// `checks` its rows leave room for check boxes and marks at their left.
i_list_t *UI_ViewList(page_t *page, int32_t checks);
// The right margin of a row that ends in an arrow cell or in a stepper.
int32_t UI_ViewArrowMargin(void);
int32_t UI_ViewStepperMargin(void);
// Fills the page with the list and sizes the panel to it, at least
// `min_width` wide (unscaled).
void UI_ViewFinish(page_t *page, uint32_t direction, i_list_t *list, int32_t min_width);
// An arrow at the right end of a row made with UI_ViewArrowMargin, sending
// `command` to the page.
void UI_ViewArrowCell(i_row_t *row, widget_t *page_widget, int32_t command);
// A swatch of an HSV colour at the row's right end sending `command`.
void UI_ViewSwatch(i_row_t *row, widget_t *page_widget, const float *hsv, int32_t command);
// Gives the check mark and the selected look (grey while `inactive`) to the
// row of `id` among the rows of ids first..last, taking them from the others.
void UI_ViewMarkRow(i_list_t *list, int32_t first_id, int32_t last_id, int32_t id, int32_t inactive);
// Minus, value and plus cells at the right end of a row made with
// UI_ViewStepperMargin; the value cell shows the
// int or the float with `format` and commits typed text with `commit`. A
// float without `commit` is shown as a percentage (x 100) and not edited.
i_cell_t *UI_ViewStepper(i_row_t *row, widget_t *page_widget, int32_t *int_value, float *float_value,
                         const char16_t *format, int32_t minus, int32_t commit, int32_t plus);
// The short word of a document unit: "px", "in", "mm" or "cm".
const char16_t *UI_UnitWord(int32_t unit);
// "Label (unit)" into `out`.
void UI_LabelWithUnit(char16_t *out, int32_t size, const char16_t *label, int32_t unit);

// ---- view, grid, channel --------------------------------------------------------------------

enum {
    VIEW_CMD_CLOSE = 1001,  // a row's second command: closes a transient panel
    VIEW_CMD_GRID_PAGE = 1002,
    VIEW_CMD_RULERS_PAGE = 1003,
    VIEW_CMD_CHANNEL_PAGE = 1004,
    VIEW_CMD_CURSOR_PAGE = 1005,
};

struct view_page_t {
    page_t *page;  // first, as in every page record
    widget_t *self;
    i_list_t *list;
    i_row_t *grid_row;
    i_row_t *rulers_row;
    int32_t grid_visible;
};

// The typed commands carry the text in p.
enum {
    GRID_CMD_BACK = 1001,
    GRID_CMD_STYLE = 1002,  // a: the grid style
    GRID_CMD_SIZE_UP = 1003,
    GRID_CMD_SIZE_DOWN = 1004,
    GRID_CMD_SIZE_TYPED = 1005,
    GRID_CMD_THICK_MORE = 1006,
    GRID_CMD_THICK_LESS = 1007,
    GRID_CMD_THICK_TYPED = 1008,
    GRID_CMD_COLOR_PAGE = 1009,
    GRID_CMD_RESET = 1010,
};

struct grid_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *style_row;
    i_row_t *reset_row;
    i_cell_t *size_cell;
    i_cell_t *subdiv_cell;
    int32_t grid_visible;
    int32_t style;
    int32_t subdivisions;
    float size;  // in the document's unit, as the size cell shows it
};

enum {
    CHANNEL_CMD_CHOOSE = 1001,  // a: the channel
    CHANNEL_CMD_BACK = 1002,
};

struct channel_page_t {
    page_t *page;
    i_list_t *list;
};

// One display colour and its opacity, as the three colour pages edit them.
struct color_setting_t {
    float *color;  // hue in degrees, saturation and value 0..1
    float *alpha;
    float default_color[3];
    float default_alpha;
    int32_t hue_track;  // the slider's colour mode of the hue track
};

enum { COLOR_SETTING_CMD_BACK = 1001, COLOR_SETTING_CMD_RESET = 1002 };

struct color_setting_page_t {
    page_t *page;
    i_row_t *reset_row;
    const color_setting_t *setting;
    const char *back;
};

// The grid size a plus or minus step gives, in the document's unit.
double UI_GridSizeUp(int32_t unit, double size);
double UI_GridSizeDown(int32_t unit, double size);
// 1 when the current snapshot's grid and the grid colour differ from the
// defaults, so "Reset default" has something to do.
int32_t UI_GridDiffersFromDefaults(void);
// The grid page's and the colour pages' settings.
extern const color_setting_t ui_grid_color_setting;
extern const color_setting_t ui_guide_color_setting;
extern const color_setting_t ui_spotlight_color_setting;
int32_t UI_ColorSettingIsDefault(const color_setting_t *setting);

void UI_BuildViewPage(page_t *page, uint32_t direction);
void UI_BuildGridPage(page_t *page, uint32_t direction);
void UI_BuildChannelPage(page_t *page, uint32_t direction);
void UI_BuildGridColorPage(page_t *page, uint32_t direction);
void UI_BuildGuideColorPage(page_t *page, uint32_t direction);
void UI_BuildSpotlightColorPage(page_t *page, uint32_t direction);
int32_t UI_ViewPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_GridPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ChannelPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_GridColorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_GuideColorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_SpotlightColorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- rulers and guides ----------------------------------------------------------------------

enum {
    RULERS_CMD_BACK = 1001,
    RULERS_CMD_COLOR_PAGE = 1002,
    RULERS_CMD_CREATE_PAGE = 1003,
    RULERS_CMD_DELETE_PAGE = 1004,
};

struct rulers_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *lock_row;
    i_row_t *delete_row;
    int32_t guides_locked;
};

// The field commands carry the field's text in p.
enum {
    CREATE_GUIDES_CMD_BACK = 1001,
    CREATE_GUIDES_CMD_CREATE = 1002,
    CREATE_GUIDES_CMD_TYPE = 1003,
    CREATE_GUIDES_CMD_COUNT = 1004,
    CREATE_GUIDES_CMD_POSITION = 1005,
    CREATE_GUIDES_CMD_SPACING = 1006,
    CREATE_GUIDES_CMD_RETURN = 1007,  // Return in a field: its text committed, then the guides made
};
enum { DELETE_GUIDES_CMD_BACK = 1001, DELETE_GUIDES_CMD_DELETE = 1002 };

struct create_guides_page_t {
    page_t *page;
    i_list_t *list;
    i_field_t *count_field;
    i_field_t *position_field;
    i_field_t *spacing_field;
    i_row_t *spacing_row;
    i_button_t *create_button;
    int32_t type;
    int32_t create_enabled;
};

// Adds `count` guides of a type to the snapshot, `spacing` apart from
// `position`, both in the snapshot's unit and counted from the frame's
// corner when `frame_min` is given; a guide that is there already is not
// added twice. The number of guides added.
int32_t UI_AddGuideSeries(snapshot_t *snapshot, int32_t type, int32_t count, double position, double spacing,
                          const int32_t *frame_min);

void UI_BuildRulersPage(page_t *page, uint32_t direction);
void UI_BuildCreateGuidesPage(page_t *page, uint32_t direction);
void UI_BuildDeleteGuidesPage(page_t *page, uint32_t direction);
int32_t UI_RulersPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_CreateGuidesPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_DeleteGuidesPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- cursor and zoom options ------------------------------------------------------------------

enum {
    CURSOR_CMD_BACK = 1001,
    CURSOR_CMD_CHOOSE = 1002,  // a: the cursor
    CURSOR_CMD_SPOTLIGHT_PAGE = 1003,
};

struct cursor_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *crosshair_row;
    i_row_t *recording_row;
    i_row_t *spotlight_row;
};

enum {
    ZOOM_OPTIONS_CMD_BACK = 1001,
    ZOOM_OPTIONS_CMD_IN_PLUS = 1002,
    ZOOM_OPTIONS_CMD_IN_MINUS = 1003,
    ZOOM_OPTIONS_CMD_OUT_PLUS = 1004,
    ZOOM_OPTIONS_CMD_OUT_MINUS = 1005,
    ZOOM_OPTIONS_CMD_SNAP_ROTATION = 1006,
    ZOOM_OPTIONS_CMD_SNAP_ZOOM = 1007,
};

struct zoom_options_page_t {
    page_t *page;
    i_list_t *list;
    i_cell_t *in_cell;
    i_cell_t *out_cell;
    i_row_t *out_row;
    i_row_t *latch_row;
    float in_factor;
    float out_factor;
};

// The printf format of a zoom limit's percentage: enough decimals for
// 100 / 2^limit to show exactly.
const char16_t *UI_ZoomPercentFormat(float limit);

void UI_BuildCursorPage(page_t *page, uint32_t direction);
void UI_BuildZoomOptionsPage(page_t *page, uint32_t direction);
int32_t UI_CursorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ZoomOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
