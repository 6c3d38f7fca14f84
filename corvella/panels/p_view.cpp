// The view panel: its root page of four switches (grid, rulers, channel
// display, the pen cursor), the grid page, the channel page, and the pages
// that edit one display colour each (grid lines, guides, the cursor's
// spotlight).
//
// The grid belongs to the document: every edit here is an undoable change
// of the current snapshot, and the page reads the snapshot again on every
// think, so undo and redo show at once. The colours are settings that the
// canvas view reads while it draws, so a slider moves the lines live.
#include <math.h>
#include <stdlib.h>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_view.h"
#include "corvella/panels/p_local.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"

extern const char16_t *textMenuView;
extern const char16_t *textComChannel;
extern const char16_t *textViewShowGrid;
extern const char16_t *textViewShowRulers;
extern const char16_t *textViewShowChannel;
extern const char16_t *textComResetDefault;
extern const char16_t *textComHue;
extern const char16_t *textComSaturation;
extern const char16_t *textComValue;
extern const char16_t *textComOpacity;
extern const char16_t *textUnitPX;
extern const char16_t *textUnitIN;
extern const char16_t *textUnitMM;
extern const char16_t *textUnitCM;

const char16_t *textGridTitle = u"Grid";
const char16_t *textGridColor = u"Grid color";
const char16_t *textRulersGuideColor = u"Guide color";
const char16_t *textCursorSpotlightColor = u"Spotlight color";
const char16_t *textViewShowCursorForPen = u"Show cursor for pen";
const char16_t *textGridStyle = u"Style";
const char16_t *textGridVerticalLines = u"Vertical lines";
const char16_t *textGridHorizontalLines = u"Horizontal lines";
const char16_t *textGridBlockSize = u"Block size";
const char16_t *textGridBlockSubdivisions = u"Block subdivisions";
const char16_t *textGridLineColor = u"Line color";
// The textSnapshot texts name the undoable changes: they are handed to SV_BeginChange by the grid
// page's edits.
const char16_t *textSnapshotGridStyle = u"Grid style";
const char16_t *textSnapshotGridSize = u"Grid size";
const char16_t *textSnapshotGridSubdiv = u"Grid subdivisions";
const char16_t *textSnapshotGridThickLines = u"Grid thick lines";
const char16_t *textSnapshotGridResetGrid = u"Reset grid";
const char16_t *textViewChannelRed = u"Red";
const char16_t *textViewChannelGreen = u"Green";
const char16_t *textViewChannelBlue = u"Blue";
const char16_t *textViewChannelAlpha = u"Alpha";
const char16_t *textViewChannelInverted = u"Inverted";
const char16_t *textViewChannelMonochrome = u"Monochrome";

// The limits hold for stepped and typed values alike, since both pass through ClampSubdiv.
#define SUBDIV_MIN 1
#define SUBDIV_MAX 100
// Must equal the subdivisions SV_GridDefaults gives. Otherwise UI_GridDiffersFromDefaults would
// still report a difference right after a reset, and the reset row would stay enabled.
#define DEFAULT_SUBDIV 10

// ---- pieces the view pages share -------------------------------------------------------------

const char16_t *UI_ViewShortcutText(int32_t action) {
    // An action without a shortcut gives the empty text, so the result can go straight into a row
    // as its value text.
    const char16_t *text = IN_GetActionShortcutText(action);
    return text ? text : u"";
}

// Runs the page's think step once by hand. Builders call it last, because the think handlers use
// the rows and lists stored in the record; it puts ticks, formats and enabled states right without
// waiting for the next think.
void UI_ViewThink(page_t *page) { WG_Send(page->widget, MSG_THINK, 0, 0, nullptr); }

// `checks` selects the left margin for lists whose rows carry a check mark. The rows report to the
// page's widget, so their commands arrive in the page's handler.
i_list_t *UI_ViewList(page_t *page, int32_t checks) {
    i_list_t *list = I_CreateList(page->widget, LIST_HL_PRESS | LIST_HL_TARGET);
    list->notify = page->widget;
    list->margin_left = UI_Scale(checks ? VIEW_CHECK_MARGIN : VIEW_LIST_MARGIN);
    list->margin_right = UI_Scale(VIEW_LIST_MARGIN);
    return list;
}

// Fits page and panel to the finished list, so it has to follow the last added row. `min_width` is
// unscaled.
void UI_ViewFinish(page_t *page, uint32_t direction, i_list_t *list, int32_t min_width) {
    UI_StretchListOverPage(list);
    // Raises the panel's width to the minimum but does not lower it: with a scaled minimum of 220,
    // a width of 180 becomes 220 and one of 260 stays. It comes before UI_SetPageWidth, and a page
    // that is not current leaves the panel alone.
    if (page->panel && UI_IsPageCurrent(page) && page->panel->page_width < UI_Scale(min_width)) {
        page->panel->page_width = UI_Scale(min_width);
    }
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
}

// The right margin for a row that gets UI_ViewArrowCell: the arrow's width plus the list margin
// that stays free beside it.
int32_t UI_ViewArrowMargin(void) { return UI_Scale(VIEW_LIST_MARGIN + VIEW_ARROW_WIDTH); }

// The right margin for a row that gets UI_ViewStepper: two buttons, the field between them and the
// free list margin. It has to grow with the stepper, or the row's text would run under the cells.
int32_t UI_ViewStepperMargin(void) { return UI_Scale(VIEW_LIST_MARGIN + 2 * VIEW_STEP_BUTTON + VIEW_STEP_FIELD); }

// Cells in the last `width` pixels of the row's right margin, which the row
// was made with, so that its texts keep clear of them.
static i_array_t *RightArray(i_row_t *row, widget_t *page_widget, int32_t width) {
    i_array_t *array = I_CreateArray(row->widget, row);
    array->notify = page_widget;
    // Both sides are measured inwards from the row's right edge. With a margin of 50 and a width
    // of 20 the cells span from 50 to 30 pixels off the edge, and the last 30 stay free. The row's
    // margin must be set before this is called.
    WG_SetLeft(array->widget, WG_EDGE_RIGHT, row->margin_right);
    WG_SetRight(array->widget, WG_EDGE_RIGHT, row->margin_right - width);
    WG_SetTop(array->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(array->widget, WG_EDGE_BOTTOM, 0);
    return array;
}

// Adds an arrow with a command of its own, so that one row does two things: a click on the row
// switches the setting, a click on the arrow opens its page.
void UI_ViewArrowCell(i_row_t *row, widget_t *page_widget, int32_t command) {
    int32_t width = UI_Scale(VIEW_ARROW_WIDTH);
    i_array_t *array = RightArray(row, page_widget, width);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 1, CELL_IMAGE, R_GetMedia(VIEW_ARROW), CELL_WIDTH, width,
                   CELL_CLICK_CMD, command, CELL_TAGS_END);
}

void UI_ViewSwatch(i_row_t *row, widget_t *page_widget, const float *hsv, int32_t command) {
    i_box_t *box = I_CreateBox(row->widget);
    // The box keeps the pointer, not the colour's value, so the swatch can follow a changed
    // setting. The three floats must outlive the row.
    box->hsv = hsv;
    // The box lies between 28 and 8 units inside the list margin, which makes it 20 wide, with 8
    // units free above and below.
    WG_SetLeft(box->widget, WG_EDGE_RIGHT, UI_Scale(VIEW_LIST_MARGIN + 28));
    WG_SetRight(box->widget, WG_EDGE_RIGHT, UI_Scale(VIEW_LIST_MARGIN + 8));
    WG_SetTop(box->widget, WG_EDGE_TOP, UI_Scale(8));
    WG_SetBottom(box->widget, WG_EDGE_BOTTOM, UI_Scale(8));
    box->widget->command_target = page_widget;
    box->widget->command_id = command;
    // The box takes the pointer press itself, so the row's own click command does not cover it.
    // That is why it has a command and a target, and why the caller gives it the same command as
    // the row.
    box->widget->takes_pointer_down = 1;
}

// Ticks the row whose id is `id` among those from first_id to last_id and unticks the rest of that
// range. Rows outside the range keep their icons, which lets a list hold other rows beside the
// choices.
void UI_ViewMarkRow(i_list_t *list, int32_t first_id, int32_t last_id, int32_t id, int32_t inactive) {
    r_image_t *check = R_GetMedia(VIEW_CHECKMARK);
    // The rows form a ring that starts and ends at the list's own link, so an empty list ends the
    // loop at once. The cast below needs the links to be the first member of a row.
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        if (row->separator || row->id < first_id || row->id > last_id) {
            continue;
        }
        int on = row->id == id;
        // The icon is set only when it has to change, since this runs on every think of the
        // channel page.
        if ((row->icon != nullptr) != on) {
            I_RowSetIcon(row, on ? check : nullptr, 0);
        }
        // The chosen row is highlighted in one of two ways: normally while the choice is in
        // effect, in grey while it is inactive. Every other row in the range has both flags
        // cleared.
        row->selected = on && !inactive;
        row->grey_selected = on && inactive;
    }
}

// Adds minus, value and plus cells to a row made with UI_ViewStepperMargin. The value cell is
// bound to int_value if that is given, otherwise to float_value; the variable must outlive the
// row. The buttons only send their commands: changing the number is the page handler's work.
i_cell_t *UI_ViewStepper(i_row_t *row, widget_t *page_widget, int32_t *int_value, float *float_value,
                         const char16_t *format, int32_t minus, int32_t commit, int32_t plus) {
    int32_t button = UI_Scale(VIEW_STEP_BUTTON), field = UI_Scale(VIEW_STEP_FIELD);
    i_array_t *array = RightArray(row, page_widget, button * 2 + field);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 3, CELL_IMAGE, R_GetMedia("cvl_page_plus.png"), CELL_WIDTH, button,
                   CELL_CLICK_CMD, plus, CELL_TAGS_END);
    // Three forms: a whole number that can be typed, a decimal that can be typed, or, when
    // `commit` is 0, a percentage without an edit command. The last one scales by 100, so 0.25
    // shows as 25%.
    i_cell_t *value =
        int_value ? I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_INT_VAR, int_value, CELL_FORMAT, format,
                                   CELL_WIDTH, field, CELL_EDIT_CMD, commit, CELL_EDIT_FLAGS,
                                   FIELD_NUMBER | FIELD_SPIN_BUTTONS | FIELD_SPIN_INT, CELL_TAGS_END)
        : commit ? I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_FLOAT_VAR, float_value, CELL_FORMAT, format,
                                  CELL_WIDTH, field, CELL_EDIT_CMD, commit, CELL_EDIT_FLAGS,
                                  FIELD_NUMBER | FIELD_SPIN_INT, CELL_TAGS_END)
                 : I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_FLOAT_VAR, float_value, CELL_FORMAT, format,
                                  CELL_SCALE, 100, CELL_SUFFIX, u"%", CELL_WIDTH, field, CELL_TAGS_END);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 1, CELL_IMAGE, R_GetMedia("cvl_page_minus.png"), CELL_WIDTH, button,
                   CELL_CLICK_CMD, minus, CELL_TAGS_END);
    // Returned so that the page can change the cell later, as RefreshGridTexts does with the
    // format of the grid size.
    return value;
}

// Reads a typed number leniently: it skips leading spaces and takes a decimal comma or a
// typographic minus sign, so "−1,5" gives -1.5. A null, empty or unreadable text gives 0, which
// the caller cannot tell from a typed 0.
double UI_TypedDecimal(const char16_t *text) {
    char narrow[64];
    int32_t n = 0;
    // Stops at 63 characters to leave room for the closing null.
    for (const char16_t *c = text; c && *c && n < 63; c++) {
        if (*c == u' ' && n == 0) {
            continue;
        }
        char16_t ch = *c == u',' ? u'.' : *c == u'\u2212' ? u'-' : *c;
        // Any other character beyond ASCII ends the number, so the narrowing below loses nothing.
        if (ch > 0x7F) {
            break;
        }
        narrow[n++] = (char)ch;
    }
    narrow[n] = 0;
    // strtod stops at the first character that does not fit, so "25 px" gives 25.
    double v = strtod(narrow, nullptr);
    // strtod also accepts words such as "inf" and "nan" and returns infinity for "1e999"; all of
    // these become 0 here, so callers get a finite number.
    return isfinite(v) ? v : 0;
}

// Any unit that is not inch, millimeter or centimeter reads as pixels.
const char16_t *UI_UnitWord(int32_t unit) {
    switch (unit) {
    case UNIT_INCH:
        return textUnitIN;
    case UNIT_MILLIMETER:
        return textUnitMM;
    case UNIT_CENTIMETER:
        return textUnitCM;
    default:
        return textUnitPX;
    }
}

// "Label (unit)" in a buffer of the caller.
void UI_LabelWithUnit(char16_t *out, int32_t size, const char16_t *label, int32_t unit) {
    MT_SnPrintfWide(out, size, u"%s (%s)", label, UI_UnitWord(unit));
    // Ends the text even if it filled the buffer, which requires a size of at least 1.
    out[size - 1] = 0;
}

static void GoBackTo(page_t *page, const char *path) { UI_PageGoTo(page, PAGE_BACK, path); }

// ---- "/view/" ---------------------------------------------------------------------------------

int32_t UI_ViewPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    view_page_t *record = (view_page_t *)WG_GetData(widget);
    // The record is left alone once the widget is being destroyed; that message goes to the
    // default handler only.
    if (record && message != MSG_DESTROY) {
        page_t *page = record->page;
        switch (message) {
        case MSG_THINK: {
            // The grid and rulers rows are locked while a tool is busy; the channel and cursor
            // rows stay usable.
            int idle = !Com_IsToolBusy();
            I_RowSetEnabled(record->grid_row, idle);
            I_RowSetEnabled(record->rulers_row, idle);
            // The check mark is bound to this copy and not to the snapshot's field, because undo
            // and new changes can put another snapshot in its place. Without a document the grid
            // counts as hidden.
            record->grid_visible = sv_current_snapshot ? sv_current_snapshot->gridShow != 0 : 0;
            break;
        }
        // Sent as a row's second click command, after its switch, so one click changes the setting
        // and closes a transient panel.
        case VIEW_CMD_CLOSE:
            UI_ClosePageIfTransient(page);
            return 1;
        case VIEW_CMD_GRID_PAGE:
            // Opening the grid's page also shows the grid, so that its edits can be seen. The
            // action runs only while the grid is hidden; a visible grid is left as it is.
            if (sv_current_snapshot && !sv_current_snapshot->gridShow) {
                Com_ExecuteAction(ACTION_GRID_SHOW, Com_GetActionValue(ACTION_GRID_SHOW), nullptr, nullptr, 0, 0);
            }
            UI_PageGoTo(page, PAGE_FORWARD, "/view/grid/");
            return 1;
        case VIEW_CMD_RULERS_PAGE:
            // The rulers are a setting, not part of the document, so the value is written directly
            // and no action is needed. Setting it to 1 leaves rulers already shown unchanged.
            host_values.show_rulers = 1;
            UI_PageGoTo(page, PAGE_FORWARD, "/view/rulers/");
            return 1;
        case VIEW_CMD_CHANNEL_PAGE:
            Com_SetChannelShown(1);
            UI_PageGoTo(page, PAGE_FORWARD, "/view/channel/");
            return 1;
        // Unlike the other three, this page opens without turning its switch on.
        case VIEW_CMD_CURSOR_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/view/cursor/");
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildViewPage(page_t *page, uint32_t direction) {
    view_page_t *record = (view_page_t *)UI_AttachPageRecord(page, UI_ViewPageProc, sizeof(view_page_t));
    record->self = page->widget;
    UI_SetPageTitle(page, direction, textMenuView);
    i_list_t *list = record->list = UI_ViewList(page, 1);
    // Filled before the row is made, since the row's check mark reads this variable.
    record->grid_visible = sv_current_snapshot ? sv_current_snapshot->gridShow != 0 : 0;
    // ROW_NO_TOGGLE keeps a click from flipping the copy: the action changes the document, and the
    // next think reads the result back. The rulers row works the same way with its setting.
    record->grid_row = I_ListAddRow(list, ROW_TEXT, textViewShowGrid, ROW_CHECK_INT, &record->grid_visible,
                                    ROW_NO_TOGGLE, 1, ROW_VALUE_TEXT, UI_ViewShortcutText(ACTION_GRID_SHOW),
                                    ROW_CLICK_CMD, ACTION_GRID_SHOW, ROW_CLICK_CMD, VIEW_CMD_CLOSE, ROW_MARGIN_RIGHT,
                                    UI_ViewArrowMargin(), ROW_TAGS_END);
    UI_ViewArrowCell(record->grid_row, page->widget, VIEW_CMD_GRID_PAGE);
    record->rulers_row =
        I_ListAddRow(list, ROW_TEXT, textViewShowRulers, ROW_CHECK_INT, &host_values.show_rulers, ROW_NO_TOGGLE, 1,
                     ROW_VALUE_TEXT, UI_ViewShortcutText(ACTION_PANEL_RULERS), ROW_CLICK_CMD, ACTION_PANEL_RULERS,
                     ROW_CLICK_CMD, VIEW_CMD_CLOSE, ROW_MARGIN_RIGHT, UI_ViewArrowMargin(), ROW_TAGS_END);
    UI_ViewArrowCell(record->rulers_row, page->widget, VIEW_CMD_RULERS_PAGE);
    // No action and no ROW_NO_TOGGLE here: the row itself switches the option through its
    // accessor. The cursor row below does so directly on its variable.
    i_row_t *channel =
        I_ListAddRow(list, ROW_TEXT, textViewShowChannel, ROW_CHECK_ACCESS, Com_OptionAccessor(COM_OPTION_SHOW_CHANNEL),
                     ROW_CLICK_CMD, VIEW_CMD_CLOSE, ROW_MARGIN_RIGHT, UI_ViewArrowMargin(), ROW_TAGS_END);
    UI_ViewArrowCell(channel, page->widget, VIEW_CMD_CHANNEL_PAGE);
    i_row_t *cursor = I_ListAddRow(list, ROW_TEXT, textViewShowCursorForPen, ROW_CHECK_INT,
                                   &host_values.show_cursor_for_pen, ROW_CLICK_CMD, VIEW_CMD_CLOSE, ROW_MARGIN_RIGHT,
                                   UI_ViewArrowMargin(), ROW_TAGS_END);
    UI_ViewArrowCell(cursor, page->widget, VIEW_CMD_CURSOR_PAGE);
    UI_ViewFinish(page, direction, list, VIEW_PAGE_WIDTH);
    UI_ViewThink(page);
}

// ---- "/view/grid/" ------------------------------------------------------------------------------

static double Nearest(double x) { return Math_Round(x); }

// The next size for the plus button, in the given unit. Pixels go to a multiple of ten: 30 gives
// 40, 24 gives 3.4, rounded to 3, so 30. Other units step by whole numbers from 1 up, so 1.4 gives
// 2, and by tenths below, so 0.3 gives 0.4 and 0.9 gives 1.
double UI_GridSizeUp(int32_t unit, double size) {
    if (unit == UNIT_PIXEL) {
        return Nearest((size + 10) / 10) * 10;
    }
    return size >= 1 ? Nearest(size + 1) : Nearest((size + 0.1) * 10) / 10;
}

// The next size for the minus button. In pixels 30 gives 20 and 24 gives 10. There is no lower
// bound here: 10 pixels give 0.
double UI_GridSizeDown(int32_t unit, double size) {
    if (unit == UNIT_PIXEL) {
        return Nearest((size - 10) / 10) * 10;
    }
    // Taking off slightly more than a half moves a whole number down without a tie in the
    // rounding: 3 becomes 2.4999 and gives 2, while 2.4 becomes 1.8999 and also gives 2. Exactly 1
    // belongs to the tenths and gives 0.9, so that plus leads back from 0.9 to 1.
    return size > 1 ? Nearest(size - 0.5001) : Nearest((size - 0.1) * 10) / 10;
}

// The grid size a fresh grid of the snapshot's unit has, in pixels.
static double DefaultGridSize(const snapshot_t *snapshot) {
    // The defaults are worked out on an empty probe, so the document stays untouched. Only unit
    // and resolution are carried over; if SV_GridDefaults came to depend on another field, it
    // would have to be copied here too.
    snapshot_t probe = {};
    probe.unit = snapshot->unit;
    probe.resolution = snapshot->resolution;
    SV_GridDefaults(&probe);
    return probe.gridSize;
}

// Each setting holds pointers to the live values in host_values, then the default colour, the
// default opacity and the track of the hue slider. This default reads as hue 220°, saturation and
// value 100% and opacity 30% on the colour page.
const color_setting_t ui_grid_color_setting = {host_values.grid_color_v2, &host_values.grid_alpha, {220, 1, 1}, 0.3f, 5};
const color_setting_t ui_guide_color_setting = {host_values.guide_color_v2, &host_values.guide_alpha, {0, 1, 1}, 1.0f,
                                                4};
const color_setting_t ui_spotlight_color_setting = {host_values.spotlight_color, &host_values.spotlight_alpha,
                                                    {60, 1, 1}, 0.4f, 5};

// Compares the floats exactly. That works because a reset copies these same defaults; a slider
// dragged back to almost the same place still counts as changed.
int32_t UI_ColorSettingIsDefault(const color_setting_t *setting) {
    for (int32_t i = 0; i < 3; i++) {
        if (setting->color[i] != setting->default_color[i]) {
            return 0;
        }
    }
    return *setting->alpha == setting->default_alpha;
}

// Writes through the setting's pointers, so the change is in effect at once. It is not a change of
// the document and cannot be undone there.
static void ResetColorSetting(const color_setting_t *setting) {
    for (int32_t i = 0; i < 3; i++) {
        setting->color[i] = setting->default_color[i];
    }
    *setting->alpha = setting->default_alpha;
}

int32_t UI_GridDiffersFromDefaults(void) {
    const snapshot_t *s = sv_current_snapshot;
    // The colour is tested first, since it can be reset without a document too.
    if (!UI_ColorSettingIsDefault(&ui_grid_color_setting)) {
        return 1;
    }
    // Size, subdivisions and style are compared, but not whether the grid is shown: hiding it does
    // not enable the reset row. The default size is worked out anew, as it depends on the
    // document's unit and resolution.
    return s != nullptr &&
           (s->gridSize != DefaultGridSize(s) || s->gridSubdiv != DEFAULT_SUBDIV || s->gridStyle != GRID_LINES);
}

// Copies the snapshot's grid into the record, where the page's cells, combo and check mark are
// bound. The handler calls it after every edit, refused ones included, so the page returns to what
// the document really holds.
static void RefreshGridTexts(grid_page_t *record) {
    const snapshot_t *s = sv_current_snapshot;
    // Without a document the last shown values stay.
    if (s == nullptr) {
        return;
    }
    // Read through SV_GetGridSize, the same value the size steps work on, and not from gridSize,
    // which is in pixels.
    record->size = (float)SV_GetGridSize();
    // Whole pixels need no decimals; other units show one, so 2.54 reads as 2.5. The format is set
    // here because the unit can differ from one snapshot to the next.
    record->size_cell->text = s->unit == UNIT_PIXEL ? u"%.0f" : u"%.1f";
    record->subdivisions = s->gridSubdiv;
    record->style = s->gridStyle;
    record->grid_visible = s->gridShow != 0;
}

// Keeps the count within 1 to 100: 0 gives 1 and 150 gives 100.
static int32_t ClampSubdiv(int32_t v) { return v < SUBDIV_MIN ? SUBDIV_MIN : v > SUBDIV_MAX ? SUBDIV_MAX : v; }

// Begins the undoable change of one grid edit; null when there is no document.
static snapshot_t *GridChange(const char16_t *text, const char *key) { return SV_BeginChange(text, key, 0); }

// The common path of stepped and typed subdivisions. The change is begun first and the value
// written to the snapshot it returns, so the state before the edit stays available to undo.
static void SetSubdivisions(const char16_t *text, const char *key, int32_t value) {
    snapshot_t *s = GridChange(text, key);
    if (s != nullptr) {
        s->gridSubdiv = ClampSubdiv(value);
        SV_MarkDirty(&s->header);
        // Follows the write, since it takes the grid as the snapshot now has it.
        SV_RememberGrid(s);
    }
}

int32_t UI_GridPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    grid_page_t *record = (grid_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    page_t *page = record->page;
    // This is the snapshot from before any edit. Beginning a change may put another one in its
    // place, so the cases below use the returned snapshot or read sv_current_snapshot again.
    snapshot_t *s = sv_current_snapshot;
    switch (message) {
    case MSG_THINK:
        RefreshGridTexts(record);
        // Follows undo, redo and the colour sliders as well, because none of them sends a command
        // to this page.
        I_RowSetEnabled(record->reset_row, UI_GridDiffersFromDefaults());
        break;
    case GRID_CMD_BACK:
        GoBackTo(page, "/view/");
        return 1;
    case GRID_CMD_STYLE:
        // `a` is the chosen combo id. A value outside the styles begins no change, so no empty
        // undo step arises.
        if (a >= GRID_LINES && a <= GRID_LINES_HORZ) {
            snapshot_t *change = GridChange(textSnapshotGridStyle, "tag_grid_style");
            if (change != nullptr) {
                change->gridStyle = a;
                SV_MarkDirty(&change->header);
                SV_RememberGrid(change);
            }
        }
        RefreshGridTexts(record);
        return 1;
    case GRID_CMD_SIZE_UP:
    case GRID_CMD_SIZE_DOWN:
        // The change has to be begun before the size is set, because SV_SetGridSize takes no
        // snapshot. Unit and size are read after that, from the snapshot being edited.
        if (s != nullptr && GridChange(textSnapshotGridSize, "tag_grid_size") != nullptr) {
            int32_t unit = sv_current_snapshot->unit;
            double size = SV_GetGridSize();
            SV_SetGridSize(message == GRID_CMD_SIZE_UP ? UI_GridSizeUp(unit, size) : UI_GridSizeDown(unit, size));
        }
        RefreshGridTexts(record);
        return 1;
    case GRID_CMD_SIZE_TYPED:
        if (s != nullptr && p != nullptr && GridChange(textSnapshotGridSize, "tag_grid_size") != nullptr) {
            // Narrowed to float first, so the document gets the same precision as the float the
            // cell is bound to.
            SV_SetGridSize((double)(float)UI_TypedDecimal((const char16_t *)p));
        }
        RefreshGridTexts(record);
        return 1;
    case GRID_CMD_THICK_MORE:
    case GRID_CMD_THICK_LESS:
        if (s != nullptr) {
            // The new count is worked out from `s` before SetSubdivisions begins the change, while
            // `s` is still the current snapshot. At 1, the minus button asks for 0 and the clamp
            // returns 1.
            SetSubdivisions(textSnapshotGridSubdiv, "tag_grid_subdiv",
                            s->gridSubdiv + (message == GRID_CMD_THICK_MORE ? 1 : -1));
        }
        RefreshGridTexts(record);
        return 1;
    case GRID_CMD_THICK_TYPED:
        if (s != nullptr && p != nullptr) {
            SetSubdivisions(textSnapshotGridThickLines, "tag_grid_subdiv", UI_TypedNumber((const char16_t *)p));
        }
        RefreshGridTexts(record);
        return 1;
    case GRID_CMD_COLOR_PAGE:
        UI_PageGoTo(page, PAGE_FORWARD, "/view/grid/color/");
        return 1;
    case GRID_CMD_RESET: {
        // The colour is a setting and is reset even without a document. It is not part of the
        // undoable change below: undo brings back the grid's size, subdivisions and style, not the
        // old colour.
        ResetColorSetting(&ui_grid_color_setting);
        snapshot_t *change = GridChange(textSnapshotGridResetGrid, nullptr);
        if (change != nullptr) {
            SV_GridDefaults(change);
            SV_MarkDirty(&change->header);
            SV_RememberGrid(change);
        }
        RefreshGridTexts(record);
        // Updated here so that the row greys out right after the click and not on the next think.
        I_RowSetEnabled(record->reset_row, UI_GridDiffersFromDefaults());
        return 1;
    }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildGridPage(page_t *page, uint32_t direction) {
    grid_page_t *record = (grid_page_t *)UI_AttachPageRecord(page, UI_GridPageProc, sizeof(grid_page_t));
    UI_SetPageTitle(page, direction, textGridTitle);
    UI_SetPageBackButton(page, page->widget, GRID_CMD_BACK);
    const snapshot_t *s = sv_current_snapshot;
    // The values the first rows are bound to are filled before those rows are made. The size and
    // subdivisions follow from the think at the end of the build.
    record->grid_visible = s ? s->gridShow != 0 : 0;
    record->style = s ? s->gridStyle : GRID_LINES;
    i_list_t *list = record->list = UI_ViewList(page, 1);
    // No closing command here, unlike the same row of the root page: the panel stays open for
    // further edits.
    I_ListAddRow(list, ROW_TEXT, textViewShowGrid, ROW_CHECK_INT, &record->grid_visible, ROW_NO_TOGGLE, 1,
                 ROW_VALUE_TEXT, UI_ViewShortcutText(ACTION_GRID_SHOW), ROW_CLICK_CMD, ACTION_GRID_SHOW, ROW_TAGS_END);
    I_ListAddSeparator(list);
    record->style_row = I_ListAddRow(list, ROW_TEXT, textGridStyle, ROW_COMBO_VAR, &record->style, ROW_COMBO_CMD,
                                     GRID_CMD_STYLE, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_TAGS_END);
    // In the order of the style values: the place in this array becomes the combo id, which
    // arrives as `a` in GRID_CMD_STYLE and is stored as the document's style.
    const char16_t *styles[3] = {textGridTitle, textGridVerticalLines, textGridHorizontalLines};
    int32_t widest = 0;
    for (int32_t i = 0; i < 3; i++) {
        I_ComboAdd(record->style_row->combo, i, styles[i], styles[i], nullptr);
        int32_t w = R_TextWidth(styles[i], 0, 0x7FFFFFFF);
        widest = w > widest ? w : widest;
    }
    // The combo is as wide as the longest name in the current language, with 40 scaled units for
    // the rest of the control.
    I_RowSetComboWidth(record->style_row, widest + UI_Scale(40));
    char16_t size_label[64];
    // The unit in the label is that of the document at build time.
    UI_LabelWithUnit(size_label, 64, textGridBlockSize, s ? s->unit : UNIT_PIXEL);
    i_row_t *size = I_ListAddRow(list, ROW_TEXT, size_label, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_MARGIN_RIGHT,
                                 UI_ViewStepperMargin(), ROW_TAGS_END);
    // The format given here is a start value; RefreshGridTexts replaces it according to the unit.
    record->size_cell = UI_ViewStepper(size, page->widget, nullptr, &record->size, u"%.0f", GRID_CMD_SIZE_DOWN,
                                       GRID_CMD_SIZE_TYPED, GRID_CMD_SIZE_UP);
    i_row_t *subdiv = I_ListAddRow(list, ROW_TEXT, textGridBlockSubdivisions, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0,
                                   ROW_MARGIN_RIGHT, UI_ViewStepperMargin(), ROW_TAGS_END);
    record->subdiv_cell = UI_ViewStepper(subdiv, page->widget, &record->subdivisions, nullptr, u"%i",
                                         GRID_CMD_THICK_LESS, GRID_CMD_THICK_TYPED, GRID_CMD_THICK_MORE);
    i_row_t *color = I_ListAddRow(list, ROW_TEXT, textGridLineColor, ROW_CLICK_CMD, GRID_CMD_COLOR_PAGE, ROW_TAGS_END);
    // Shows hue, saturation and value of the line colour, without its opacity. It sends the row's
    // own command, so a click on the swatch opens the same page.
    UI_ViewSwatch(color, page->widget, host_values.grid_color_v2, GRID_CMD_COLOR_PAGE);
    I_ListAddSeparator(list);
    record->reset_row = I_ListAddRow(list, ROW_TEXT, textComResetDefault, ROW_CLICK_CMD, GRID_CMD_RESET, ROW_TAGS_END);
    UI_ViewFinish(page, direction, list, VIEW_GRID_PAGE_WIDTH);
    // Fills in size and subdivisions and sets the reset row's state, which needs every stored row
    // and cell to exist.
    UI_ViewThink(page);
}

// ---- "/view/channel/" ---------------------------------------------------------------------------

#define CHANNEL_LAST 5

int32_t UI_ChannelPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    channel_page_t *record = (channel_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            // Marks the channel anew on every think, so changes made elsewhere show here. While
            // the channel display is off, the chosen row keeps its tick but is highlighted in
            // grey.
            UI_ViewMarkRow(record->list, 0, CHANNEL_LAST, com.channel, !com.show_channel);
            break;
        case CHANNEL_CMD_CHOOSE:
            if (a >= 0 && a <= CHANNEL_LAST) {
                // Choosing a channel also turns the display on, otherwise the choice would have no
                // visible effect. The row is then marked as active at once.
                Com_SetChannelShown(1);
                Com_SetChannel(a);
                UI_ViewMarkRow(record->list, 0, CHANNEL_LAST, com.channel, 0);
            }
            // The command counts as handled even if its id was out of range and nothing changed.
            return 1;
        case CHANNEL_CMD_BACK:
            GoBackTo(record->page, "/view/");
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildChannelPage(page_t *page, uint32_t direction) {
    channel_page_t *record = (channel_page_t *)UI_AttachPageRecord(page, UI_ChannelPageProc, sizeof(channel_page_t));
    UI_SetPageTitle(page, direction, textComChannel);
    UI_SetPageBackButton(page, page->widget, CHANNEL_CMD_BACK);
    i_list_t *list = record->list = UI_ViewList(page, 1);
    // The first row is not one of the channels: its id stays below theirs.
    I_ListAddRow(list, ROW_ID, -1, ROW_TEXT, textViewShowChannel, ROW_CHECK_ACCESS, Com_OptionAccessor(COM_OPTION_SHOW_CHANNEL), ROW_NO_TOGGLE, 1,
                 ROW_VALUE_TEXT, UI_ViewShortcutText(ACTION_VIEW_SHOW_CHANNEL), ROW_CLICK_CMD,
                 ACTION_VIEW_SHOW_CHANNEL, ROW_TAGS_END);
    I_ListAddSeparator(list);
    char16_t inverted[96], monochrome[96];
    // Built here from two texts each, so a translation needs only the single words. In the
    // untranslated interface this one reads "Alpha (Inverted)".
    MT_SnPrintfWide(inverted, 96, u"%s (%s)", textViewChannelAlpha, textViewChannelInverted);
    MT_SnPrintfWide(monochrome, 96, u"%s (%s)", textComValue, textViewChannelMonochrome);
    // The place in this array is the row id and thus the number given to Com_SetChannel: 0 is red,
    // 3 alpha, 4 inverted alpha and 5 monochrome. Reordering the names would select the wrong
    // channels.
    const char16_t *names[CHANNEL_LAST + 1] = {textViewChannelRed, textViewChannelGreen, textViewChannelBlue, textViewChannelAlpha, inverted, monochrome};
    for (int32_t id = 0; id <= CHANNEL_LAST; id++) {
        I_ListAddRow(list, ROW_ID, id, ROW_TEXT, names[id], ROW_CLICK_CMD, CHANNEL_CMD_CHOOSE, ROW_TAGS_END);
    }
    UI_ViewFinish(page, direction, list, VIEW_PAGE_WIDTH);
    UI_ViewThink(page);
}

// ---- the colour pages -----------------------------------------------------------------------------

static int32_t ColorSettingProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    color_setting_page_t *record = (color_setting_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            // The sliders write straight into the setting without telling the page, so the reset
            // row's state is checked on every think.
            I_RowSetEnabled(record->reset_row, !UI_ColorSettingIsDefault(record->setting));
            break;
        case COLOR_SETTING_CMD_BACK:
            GoBackTo(record->page, record->back);
            return 1;
        case COLOR_SETTING_CMD_RESET:
            ResetColorSetting(record->setting);
            // Needs no comparison: the values were just set to the defaults.
            I_RowSetEnabled(record->reset_row, 0);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Builds the page for one colour setting: four sliders bound to its live values and a reset row.
// The handler, title, setting and way back are all that differ between the three pages.
static void BuildColorSettingPage(page_t *page, uint32_t direction, wg_proc_t handler, const char16_t *title,
                                  const color_setting_t *setting, const char *back) {
    color_setting_page_t *record =
        (color_setting_page_t *)UI_AttachPageRecord(page, handler, sizeof(color_setting_page_t));
    // Both pointers are kept for the page's lifetime, so the setting and the path must outlive it;
    // the callers pass global settings and string literals.
    record->setting = setting;
    record->back = back;
    UI_SetPageTitle(page, direction, title);
    UI_SetPageBackButton(page, page->widget, COLOR_SETTING_CMD_BACK);
    i_list_t *list = UI_ViewList(page, 0);
    // One row without text or highlights holds all four sliders; its height is set once they are
    // placed.
    i_row_t *sliders = I_ListAddRow(list, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_TAGS_END);
    // Hue is stored in degrees from 0 to 360 and shown as it is. The other three are stored from 0
    // to 1 and shown times 100, so an opacity of 0.4 reads as 40%.
    const struct {
        const char16_t *label, *suffix;
        float *value;
        float maximum, scale;
        int32_t track;
    } rows[4] = {
        {textComHue, u"\u00B0", &setting->color[0], 360, 1, setting->hue_track},
        {textComSaturation, u"%", &setting->color[1], 1, 100, 6},
        {textComValue, u"%", &setting->color[2], 1, 100, 7},
        {textComOpacity, u"%", setting->alpha, 1, 100, 0},
    };
    // The running vertical position: each slider gets its address and moves it on, so the next one
    // lands below. After the loop it is the height used, from which the row's height follows.
    int32_t cursor = 0;
    for (const auto &row : rows) {
        i_slider_t *slider =
            I_CreateSlider(sliders->widget, UI_Scale(4), UI_Scale(4), UI_Scale(4), nullptr, &cursor, 0);
        // Copied into the slider's own label, cut to its size; the suffix and the value are only
        // pointed at.
        Str_WideCopy(slider->label, row.label, I_SLIDER_LABEL);
        // The slider edits the setting itself and not a copy, which is why a drag shows on the
        // canvas at once and needs no command to apply it.
        slider->record = row.value;
        slider->minimum = 0;
        slider->maximum = row.maximum;
        slider->format = u"%.0f";
        slider->suffix = row.suffix;
        slider->scale = row.scale;
        slider->color_mode = row.track;
        // Each track gets the whole colour, so it can be drawn to match the other sliders' current
        // values.
        slider->color_source = setting->color;
    }
    sliders->height = cursor + UI_Scale(12);
    I_ListAddSeparator(list);
    record->reset_row =
        I_ListAddRow(list, ROW_TEXT, textComResetDefault, ROW_CLICK_CMD, COLOR_SETTING_CMD_RESET, ROW_TAGS_END);
    UI_ViewFinish(page, direction, list, VIEW_PAGE_WIDTH);
}

// The three colour handlers share one procedure; what differs between the pages, the setting and
// the way back, is read from the record.
int32_t UI_GridColorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return ColorSettingProc(widget, message, a, b, p);
}

int32_t UI_GuideColorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return ColorSettingProc(widget, message, a, b, p);
}

int32_t UI_SpotlightColorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return ColorSettingProc(widget, message, a, b, p);
}

// The way back is the page whose row leads here, so the back button returns to the grid page and
// not to the root.
void UI_BuildGridColorPage(page_t *page, uint32_t direction) {
    BuildColorSettingPage(page, direction, UI_GridColorPageProc, textGridColor, &ui_grid_color_setting, "/view/grid/");
}

// Goes back to the rulers page, since the guide colour is reached from there and not from the grid
// page.
void UI_BuildGuideColorPage(page_t *page, uint32_t direction) {
    BuildColorSettingPage(page, direction, UI_GuideColorPageProc, textRulersGuideColor, &ui_guide_color_setting, "/view/rulers/");
}

// Goes back to the cursor page. The spotlight colour starts at hue 60° with 40% opacity, and the
// reset row returns to these values.
void UI_BuildSpotlightColorPage(page_t *page, uint32_t direction) {
    BuildColorSettingPage(page, direction, UI_SpotlightColorPageProc, textCursorSpotlightColor, &ui_spotlight_color_setting, "/view/cursor/");
}
