// The settings pages of the Settings menu and the canvas options: the pen's
// mapping and pressure curve, the interface scale and side margins, the
// wheel, the window's opacity, the board around the canvas and the
// interface language. Every page binds its controls to the settings
// registry's variables directly, so a change takes effect on the next frame
// and is saved with the other settings; the scale and the language only
// take effect at the next start, and their pages say so.
#include <stdlib.h>
#include <string.h>

#include "brush/lm_main.h"
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_local.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "win/win_language.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_system.h"
#include "win/win_window_state.h"

extern const char16_t *textComOk;
extern const char16_t *textComOpacity;

extern const char16_t *textSettingsPenMapping;
// Each text is a plain pointer variable, and the translation table knows a text by the address of
// its variable: UI_RestartNoteIn compares `&textComPleaseRestartCorvella`, not the characters.
// Keep a text that is to be found there in a variable of its own; a literal written into a page
// can't be matched.
const char16_t *textPenMapAutoDetect = u"Auto detect";
const char16_t *textPenMapTryAutoDetect = u"Try to auto detect which mode is best";
const char16_t *textPenMapForPenMode = u"Force pen mode";
const char16_t *textPenMapHighPrecision = u"High precision and low latency but doesn't always work";
const char16_t *textPenMapForceMouseMode = u"Force mouse mode";
const char16_t *textPenMapLowPrecision = u"Low precision and high latency but does always work";
const char16_t *textPenMapMouseMode = u"Mouse mode";
const char16_t *textPenMapPenMode = u"Pen mode";
extern const char16_t *textSettingsPenPressure;
const char16_t *textPenPressureMinInput = u"Min input";
const char16_t *textPenPressureMaxInput = u"Max input";
const char16_t *textPenPressureFirmness = u"Firmness";
const char16_t *textPenPressureInputPressure = u"Input pressure";
const char16_t *textPenPressureOutputPressure = u"Output pressure";
extern const char16_t *textSettingsUserInterface;
extern const char16_t *textComCurrent;
const char16_t *textInterfaceShowSideMargins = u"Show side margins";
// In the translation table: the language page shows it in the language chosen.
const char16_t *textComPleaseRestartCorvella = u"Please restart Corvella";
extern const char16_t *textSettingsWheelDialScroller;
const char16_t *textWheelZoom = u"Zoom";
const char16_t *textWheelRotate = u"Rotate";
const char16_t *textWheelScrollUpDown = u"Scroll up/down";
const char16_t *textWheelScrollLeftRight = u"Scroll left/right";
const char16_t *textWheelUndoRedo = u"Undo/redo";
const char16_t *textWheelBrushSize = u"Brush size";
const char16_t *textWheelBrushFlow = u"Brush flow";
const char16_t *textWheelBrushOpacity = u"Brush opacity";
const char16_t *textWheelBrushAngle = u"Brush angle";
const char16_t *textWheelColorValue = u"Color value";
const char16_t *textWheelIgnore = u"Ignore";
const char16_t *textWheelInvert = u"Invert";
const char16_t *textWheelSensitivity = u"Sensitivity";
extern const char16_t *textSettingsWindowOpacity;
extern const char16_t *textCanvasAppearance;
const char16_t *textCanvasDrawShadow = u"Draw shadow around canvas";
const char16_t *textCanvasBoardHue = u"Board hue";
const char16_t *textCanvasBoardSat = u"Board saturation";
const char16_t *textCanvasBoardVal = u"Board value";
const char16_t *textComResetDefault = u"Reset default";
extern const char16_t *textSettingsLanguage;

// Lengths here are unscaled: they go through UI_Scale where they are used, so don't scale them a
// second time.
#define CHECK_MARGIN 32
#define FLAG_GAP 8
#define CHECKMARK "cvl_page_checkmark_small_light.png"
// Both limits are inclusive and are applied after a step as well as after typing.
#define MARGIN_MIN 1
#define MARGIN_MAX 50
#define SENSITIVITY_MIN 0.1f
#define SENSITIVITY_MAX 10.0f
// BoardIsDefault compares with this by `==`, which works because the reset writes the very same
// float. A second spelling of the number elsewhere could break that match.
#define BOARD_DEFAULT_VALUE 0.6f

// Rows are given the addresses of these arrays, so they are static and stay valid however long a
// row may hold on to them.
static const float note_black[3] = {0, 0, 0};
static const float description_grey[3] = {0x88 / 255.0f, 0x88 / 255.0f, 0x88 / 255.0f};
static const float pressure_grey[3] = {0x99 / 255.0f, 0x99 / 255.0f, 0x99 / 255.0f};

// ---- shared pieces -----------------------------------------------------------------------------

static void Think(page_t *page) { WG_Send(page->widget, MSG_THINK, 0, 0, nullptr); }

// Does nothing for a page without a panel or one that isn't the current page, so building a page
// in the background can't resize the panel under the page being shown.
static void PanelWidthNow(page_t *page, int32_t width) {
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelWidth(page->panel, nullptr, 0, UI_Scale(width));
    }
}

// Gives the check mark and the selected look to the first row of `id`,
// taking them from every other row that shows them.
static void MarkRow(i_list_t *list, int32_t id) {
    // Looked up on every call, so no image pointer is kept here between calls.
    r_image_t *check = R_FindImage(CHECKMARK);
    // Several rows may share an id, as the title and description on the pen mapping page do; only
    // this one row gets the mark. If no row has the id, every mark is cleared.
    i_row_t *marked = I_ListFindRow(list, id);
    // The rows hang in a ring whose head is `list->rows` itself, so the walk ends on coming back
    // to it. The cast in the body relies on the links lying at the very start of i_row_t.
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        // Separators and restart notes can't be chosen, so their icon and look stay as they were
        // made.
        if (row->separator || row->id == SETTINGS_NOTE_ID) {
            continue;
        }
        int on = row == marked;
        // Both sides are 0 or 1, so the icon is only touched on rows whose state changes. Any icon
        // in this place counts as the check mark, which is why the language flags are set as right
        // icons instead.
        if ((row->icon != nullptr) != on) {
            I_RowSetIcon(row, on ? check : nullptr, 0);
        }
        row->selected = on;
    }
}

// Room at the left for the check mark or a check box, and a little at the right.
static void CheckMargins(i_list_t *list) {
    // Both margins are overwritten, so a page that needs more room must widen them after this
    // call, as the language page does.
    list->margin_left = UI_Scale(CHECK_MARGIN);
    list->margin_right = UI_Scale(12);
}

// The id -1 matches no choice: should a click on the gap send the list's command, the handler's
// range test drops it. The highlight targets of 0 keep the gap from lighting up under the pointer.
static i_row_t *Spacer(i_list_t *list, int32_t height) {
    return I_ListAddRow(list, ROW_ID, -1, ROW_HEIGHT, UI_Scale(height), ROW_HL_TARGET, 0, ROW_HL_PRESS, 0,
                        ROW_TAGS_END);
}

// Three cells at a row's right end, reading minus, value, plus.
static i_cell_t *Stepper(i_row_t *row, widget_t *page_widget, int32_t *int_value, float *float_value,
                         const char16_t *format, int32_t field_width, int32_t minus, int32_t edit, int32_t plus) {
    // Pass either int_value or float_value and leave the other null; the integer wins if both are
    // given. The variable is bound by address and must outlive the row.
    i_array_t *array = I_CreateArray(row->widget, row);
    // The array sits inside a list row, but its commands belong to the page's handler, so they are
    // directed to the page's widget.
    array->notify = page_widget;
    // For example, a field width of 28 gives 22 + 28 + 22 = 72 before scaling. Both side edges are
    // then measured from the row's right edge, so the stepper stays at the right when the row's
    // width changes.
    int32_t width = UI_Scale(22 + field_width + 22);
    WG_SetLeft(array->widget, WG_EDGE_RIGHT, width + row->margin_right);
    WG_SetRight(array->widget, WG_EDGE_RIGHT, row->margin_right);
    WG_SetTop(array->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(array->widget, WG_EDGE_BOTTOM, 0);
    // Cells with CELL_RIGHT are packed from the right end, so the one added first stands
    // rightmost. Adding plus, value, minus gives the reading order minus, value, plus, with the
    // ids 3, 2, 1 counting from the left.
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 3, CELL_IMAGE, R_FindImage("cvl_page_plus.png"), CELL_WIDTH,
                   UI_Scale(22), CELL_CLICK_CMD, plus, CELL_TAGS_END);
    // The two forms differ in the variable's type and in the flags: only the integer field asks
    // for spin buttons. The format must suit the type, as `%i` does for the integer and `%.1f` for
    // the float.
    i_cell_t *field =
        int_value ? I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_INT_VAR, int_value, CELL_FORMAT, format,
                                   CELL_WIDTH, UI_Scale(field_width), CELL_EDIT_CMD, edit, CELL_EDIT_FLAGS,
                                   FIELD_NUMBER | FIELD_SPIN_BUTTONS | FIELD_SPIN_INT, CELL_TAGS_END)
                  : I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_FLOAT_VAR, float_value, CELL_FORMAT, format,
                                   CELL_WIDTH, UI_Scale(field_width), CELL_EDIT_CMD, edit, CELL_EDIT_FLAGS,
                                   FIELD_NUMBER | FIELD_SPIN_INT, CELL_TAGS_END);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 1, CELL_IMAGE, R_FindImage("cvl_page_minus.png"), CELL_WIDTH,
                   UI_Scale(22), CELL_CLICK_CMD, minus, CELL_TAGS_END);
    return field;
}

static float TypedFloat(const char16_t *text) { return (float)UI_TypedDecimal(text); }

// The lower limit is tested first; low must not exceed high.
static int32_t ClampInt(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// The first test is written as a negation so that a NaN, which fails every comparison, comes out
// as low. With `v < low` it would pass through both tests unchanged.
static float ClampFloat(float v, float low, float high) {
    return !(v >= low) ? low : v > high ? high : v;
}

// A slider bound straight to a float: the value shown is value x scale.
static i_slider_t *BoundSlider(widget_t *parent, int32_t *cursor, const char16_t *label, float *value, float minimum,
                               float maximum, const char16_t *format, const char16_t *suffix, float scale) {
    // The cursor carries the running height: each slider is placed at it and moves it on, and the
    // builders read it afterwards as the height used so far.
    i_slider_t *slider = I_CreateSlider(parent, UI_Scale(4), UI_Scale(4), UI_Scale(4), nullptr, cursor, 0);
    // The label is copied into the slider, but format and suffix are stored as pointers and must
    // outlive it; the callers pass string literals.
    Str_WideCopy(slider->label, label, I_SLIDER_LABEL);
    // The slider works on the caller's float itself, so that must be a global or a field of the
    // page's record, not a local of the builder.
    slider->record = value;
    slider->offset = 0;
    slider->minimum = minimum;
    slider->maximum = maximum;
    slider->format = format;
    slider->suffix = suffix;
    // Minimum and maximum are in the variable's own unit, before scaling: a stored 0.6 with scale
    // 100, format `%.0f` and suffix `%` reads 60%.
    slider->scale = scale;
    return slider;
}

// The start of every page here: its record and handler, title, footer
// button and, when given, the panel width set at once.
static void *BeginPage(page_t *page, uint32_t direction, wg_proc_t handler, int32_t size, const char16_t *title,
                       int32_t button_command, const char16_t *button, int32_t width) {
    // The size must be that of the record type the caller casts the result to. The handlers read
    // `record->page`, which no builder here assigns, so it has to be in place when this call
    // returns.
    void *record = UI_AttachPageRecord(page, handler, size);
    UI_SetPageTitle(page, direction, title);
    UI_SetPageButton(page, button_command, button);
    // A width of 0 means that the builder sets the width itself later on.
    if (width > 0) {
        PanelWidthNow(page, width);
    }
    return record;
}

// ---- "/settings-pen-mapping/" --------------------------------------------------------------------

int32_t UI_PenMappingPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    pen_mapping_page_t *record = (pen_mapping_page_t *)WG_GetData(widget);
    // The record can be null when a message comes before it is attached, and on MSG_DESTROY it is
    // left alone. Both cases go to the default handler, as in the other page handlers here.
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            // Mapping 0 is auto detect. Only then does its row show the mode in use, put in
            // brackets after the title; with a forced mode the value is blanked.
            if (host_values.stylus_mapping != 0) {
                I_RowSetValueText(record->auto_row, u"");
            } else {
                const char16_t *mode = host_values.mouse_mode ? textPenMapMouseMode : textPenMapPenMode;
                I_RowSetValueText(record->auto_row, Com_Cat3W(u"(", UI_InRunningText(mode), u")"));
            }
            // Leaves the switch rather than returning, so the default handler gets the think
            // message too.
            break;
        case MAPPING_CMD_OK:
            UI_ClosePage(record->page);
            return 1;
        case MAPPING_CMD_CHOOSE:
            // The title and the description of a choice carry the same id, so a click on either
            // arrives here with the same number; a spacer's -1 is refused.
            if (a >= 0 && a <= 2) {
                MarkRow(record->list, a);
                host_values.stylus_mapping = a;
                // Refreshes the bracketed mode at once, after the new mapping is stored, instead
                // of leaving the old text until the next think.
                Think(record->page);
            }
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildPenMappingPage(page_t *page, uint32_t direction) {
    pen_mapping_page_t *record =
        (pen_mapping_page_t *)BeginPage(page, direction, UI_PenMappingPageProc, sizeof(pen_mapping_page_t),
                                        textSettingsPenMapping, MAPPING_CMD_OK, textComOk, 400);
    i_list_t *list = record->list = I_CreateList(page->widget, 0);
    list->click_command = MAPPING_CMD_CHOOSE;
    CheckMargins(list);
    UI_StretchListOverPage(list);
    // The index in this table is the row id and also the value stored in `stylus_mapping`, so
    // reordering the entries would change what a saved setting means.
    const struct {
        const char16_t *title, *description;
    } choices[3] = {{textPenMapAutoDetect, textPenMapTryAutoDetect},
                    {textPenMapForPenMode, textPenMapHighPrecision},
                    {textPenMapForceMouseMode, textPenMapLowPrecision}};
    Spacer(list, 6);
    for (int32_t id = 0; id < 3; id++) {
        i_row_t *title = I_ListAddRow(list, ROW_ID, id, ROW_TEXT, choices[id].title, ROW_HEIGHT, UI_Scale(22),
                                      ROW_TAGS_END);
        // Only the first title shows a value, so the handler needs to remember just this row.
        if (id == 0) {
            record->auto_row = title;
        }
        I_ListAddRow(list, ROW_ID, id, ROW_TEXT, choices[id].description, ROW_HEIGHT, UI_Scale(12), ROW_TEXT_COLOR,
                     description_grey, ROW_TAGS_END);
        Spacer(list, 12);
    }
    // The clamp only serves the mark: a stored 7 marks row 2, while the setting itself keeps its
    // value until the user chooses.
    MarkRow(list, ClampInt(host_values.stylus_mapping, 0, 2));
    // The height is taken once all rows are in the list, and only the page now on show may change
    // the panel.
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelHeight(page->panel, nullptr, 0, I_ListGetHeight(list));
    }
    Think(page);
}

// ---- "/settings-pen-pressure/" --------------------------------------------------------------------

float UI_PenPressureOutput(float input) { return LM_PressureCurve(input); }

int32_t UI_PenPressurePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    pen_pressure_page_t *record = (pen_pressure_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK: {
            // Read anew on every think, so both percentages follow the pen while the page is open.
            float input = wg.last_pointer.pressure;
            // Keeps the readout within 0% and 100% and turns a NaN into 0 before it reaches the
            // curve.
            input = ClampFloat(input, 0, 1);
            I_RowSetValueText(record->input_row, Com_FormatW(u"%.0f%%", input * 100));
            I_RowSetValueText(record->output_row, Com_FormatW(u"%.0f%%", UI_PenPressureOutput(input) * 100));
            break;
        }
        case PRESSURE_CMD_OK:
            UI_ClosePage(record->page);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The graph's bindings hold addresses of these slots, not of the floats, so there is one more step
// of indirection. The array is static because the bindings are used after the builder has
// returned.
static void *pressure_records[3] = {&lm_pressure_min, &lm_pressure_max, &lm_pressure_firm};

void UI_BuildPenPressurePage(page_t *page, uint32_t direction) {
    pen_pressure_page_t *record =
        (pen_pressure_page_t *)BeginPage(page, direction, UI_PenPressurePageProc, sizeof(pen_pressure_page_t),
                                         textSettingsPenPressure, PRESSURE_CMD_OK, textComOk, 240);
    record->minimum = &lm_pressure_min;
    record->maximum = &lm_pressure_max;
    record->firmness = &lm_pressure_firm;
    widget_t *widget = page->widget;

    int32_t cursor = 0, top = 0;
    i_graph_t *graph = I_CreateGraph(widget, UI_Scale(8), 0, &top, &cursor);
    WG_SetLeft(graph->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(graph->widget, WG_EDGE_RIGHT, 0);
    // The graph and the sliders below work on the same three variables, so a change made in one
    // shows in the other with no copying between them.
    graph->binding[I_GRAPH_START_X] = &pressure_records[0];
    graph->binding[I_GRAPH_END_X] = &pressure_records[1];
    graph->binding[I_GRAPH_EXPONENT] = &pressure_records[2];

    // The input limits are stored as fractions and shown times 100, so 0.25 reads 25%. Firmness is
    // shown as stored, from 0.1 to 4.0.
    const struct {
        const char16_t *label, *format, *suffix;
        float *value;
        float minimum, maximum, scale;
    } sliders[3] = {
        {textPenPressureMinInput, u"%.0f", u"%", &lm_pressure_min, 0, 1, 100},
        {textPenPressureMaxInput, u"%.0f", u"%", &lm_pressure_max, 0, 1, 100},
        {textPenPressureFirmness, u"%.1f", u"", &lm_pressure_firm, 0.1f, 4.0f, 1},
    };
    // The cursor goes on from where the graph left it, which stacks the sliders beneath the graph.
    for (const auto &s : sliders) {
        BoundSlider(widget, &cursor, s.label, s.value, s.minimum, s.maximum, s.format, s.suffix, s.scale);
    }

    i_list_t *list = I_CreateList(widget, 0);
    CheckMargins(list);
    // Both rows are readouts only, hence no highlight; the handler fills in their values on each
    // think.
    record->input_row =
        I_ListAddRow(list, ROW_TEXT, textPenPressureInputPressure, ROW_TEXT_COLOR, pressure_grey, ROW_VALUE_COLOR,
                     pressure_grey, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_TAGS_END);
    record->output_row =
        I_ListAddRow(list, ROW_TEXT, textPenPressureOutputPressure, ROW_TEXT_COLOR, pressure_grey, ROW_VALUE_COLOR,
                     pressure_grey, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_TAGS_END);
    int32_t list_height = I_ListGetHeight(list);
    WG_SetLeft(list->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(list->widget, WG_EDGE_RIGHT, 0);
    // The list starts where the last slider ended and is exactly as high as its two rows, so the
    // height had to be measured after they were added.
    WG_SetTop(list->widget, WG_EDGE_TOP, cursor);
    WG_SetBottom(list->widget, WG_EDGE_HEIGHT, list_height);
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelHeight(page->panel, nullptr, 0, 3 + list_height + cursor);
    }
    // Fills in both percentages now, so that the rows don't start out empty.
    Think(page);
}

// ---- "/settings-user-interface/" ------------------------------------------------------------------

static void ShowRestartNote(user_interface_page_t *record, int32_t animate) {
    // Compares the level chosen with the one running: going back to the running level makes the
    // note unnecessary, and the panel shrinks again.
    int wanted = win_scale_level_to_save != win_scale_level;
    // The note's rows are in the list all the time; the panel's height alone decides whether they
    // are in view.
    int32_t height = wanted ? record->full_height : record->short_height;
    page_t *page = record->page;
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelHeight(page->panel, animate ? Math_EaseOutBack : nullptr, 1.9f, height);
        // On a window too low for the whole page the note comes in at the
        // page's foot, out of sight: a choice just made scrolls the page to
        // it, which stays at its end while the panel grows.
        if (wanted && animate) {
            UI_ScrollPanel(page->panel, height);
        }
    }
}

int32_t UI_UserInterfacePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    user_interface_page_t *record = (user_interface_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        // Points at the live setting, so a step or a typed number takes effect without being
        // copied back.
        int32_t *margin = &host_values.side_margins_size;
        switch (message) {
        case INTERFACE_CMD_OK:
            UI_ClosePage(record->page);
            return 1;
        case INTERFACE_CMD_SCALE:
            // The row ids 0 to 4 are the scale levels themselves; the side margins row has id 5
            // and is refused here.
            if (a >= 0 && a <= 4) {
                // Only the level to save is written. `win_scale_level` must keep the running
                // level, or ShowRestartNote could no longer tell that the two differ, and so the
                // store comes before that call.
                win_scale_level_to_save = a;
                MarkRow(record->list, a);
                ShowRestartNote(record, 1);
            }
            return 1;
        // At the lower end 1 - 1 gives 0, which is clamped back to 1.
        case INTERFACE_CMD_MARGIN_LESS:
            *margin = ClampInt(*margin - 1, MARGIN_MIN, MARGIN_MAX);
            return 1;
        // For an edit command `p` is the text typed. The fraction is cut off before the clamp, so
        // 12.7 becomes 12 and 80 becomes 50.
        case INTERFACE_CMD_MARGIN_TYPED:
            *margin = ClampInt((int32_t)TypedFloat((const char16_t *)p), MARGIN_MIN, MARGIN_MAX);
            return 1;
        case INTERFACE_CMD_MARGIN_MORE:
            *margin = ClampInt(*margin + 1, MARGIN_MIN, MARGIN_MAX);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildUserInterfacePage(page_t *page, uint32_t direction) {
    user_interface_page_t *record =
        (user_interface_page_t *)BeginPage(page, direction, UI_UserInterfacePageProc, sizeof(user_interface_page_t),
                                           textSettingsUserInterface, INTERFACE_CMD_OK, textComOk, 0);
    i_list_t *list = record->list = I_CreateList(page->widget, LIST_HL_TARGET);
    list->click_command = INTERFACE_CMD_SCALE;
    CheckMargins(list);
    UI_StretchListOverPage(list);
    // The index of a text is its scale level, so the order must match the levels.
    static const char16_t *const scales[5] = {u"100%", u"125%", u"150%", u"200%", u"250%"};
    for (int32_t id = 0; id < 5; id++) {
        // The word marks the level running now, while the check mark goes to the level to be
        // saved. After a choice the two stand on different rows until the restart.
        record->scale_rows[id] = I_ListAddRow(list, ROW_ID, id, ROW_TEXT, scales[id], ROW_VALUE_TEXT,
                                              id == win_scale_level ? textComCurrent : u"", ROW_TAGS_END);
    }
    MarkRow(list, win_scale_level_to_save);
    I_ListAddSeparator(list);
    // Id 5 lies past the scale levels, so MarkRow never picks this row for a valid level. The
    // click command of 0 replaces the list's own, as a click here is meant for the check box and
    // not for choosing a scale.
    i_row_t *margins = I_ListAddRow(list, ROW_ID, 5, ROW_TEXT, textInterfaceShowSideMargins, ROW_CHECK_INT,
                                    &host_values.side_margins_show, ROW_CLICK_CMD, 0, ROW_TAGS_END);
    Stepper(margins, page->widget, &host_values.side_margins_size, nullptr, u"%i", 28, INTERFACE_CMD_MARGIN_LESS,
            INTERFACE_CMD_MARGIN_TYPED, INTERFACE_CMD_MARGIN_MORE);
    // Must be measured before the note's rows are added, and the full height after them; the
    // difference is the room the panel gains for the note.
    record->short_height = I_ListGetHeight(list);
    record->note_row = I_ListAddRow(list, ROW_ID, SETTINGS_NOTE_ID, ROW_TEXT, textComPleaseRestartCorvella,
                                    ROW_TEXT_FLAGS, TF_CENTER_Y, ROW_TEXT_COLOR, note_black, ROW_ENABLED, 0,
                                    ROW_CLICK_CMD, 0, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, SETTINGS_NOTE_ID, ROW_HEIGHT, UI_Scale(6), ROW_ENABLED, 0, ROW_CLICK_CMD, 0,
                 ROW_TAGS_END);
    record->full_height = I_ListGetHeight(list);
    PanelWidthNow(page, 264);
    // With no animation the panel opens at its right height at once and isn't scrolled, even when
    // a restart is already pending.
    ShowRestartNote(record, 0);
    Think(page);
}

// ---- "/settings-wheel-dial/" -----------------------------------------------------------------------

int32_t UI_WheelDialPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    wheel_dial_page_t *record = (wheel_dial_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        float *sensitivity = &host_values.wheel_sensitvity;
        switch (message) {
        case WHEEL_CMD_FUNCTION:
            // Ids 0 to 10 are wheel functions; 11 and 12 are the invert and sensitivity rows of
            // the same list and must not be stored as a mode.
            if (a >= 0 && a <= 10) {
                host_values.wheel_mode = a;
                MarkRow(record->list, a);
            }
            return 1;
        // Steps land on whole tenths, which also keeps float errors from adding up: from 1.27 down
        // is 1.17, times 10 is 11.7, rounded 12, so 1.2. At 0.1 the result 0 is clamped back to
        // 0.1.
        case WHEEL_CMD_SENSITIVITY_LESS:
            *sensitivity = ClampFloat(Math_Round((*sensitivity - 0.1f) * 10) / 10, SENSITIVITY_MIN, SENSITIVITY_MAX);
            return 1;
        // The same rounding upwards: 1.27 becomes 1.37, then 13.7, rounded 14, so 1.4.
        case WHEEL_CMD_SENSITIVITY_MORE:
            *sensitivity = ClampFloat(Math_Round((*sensitivity + 0.1f) * 10) / 10, SENSITIVITY_MIN, SENSITIVITY_MAX);
            return 1;
        // A typed number is clamped but not rounded: 1.27 is kept as it is, although the field's
        // format shows 1.3.
        case WHEEL_CMD_SENSITIVITY_TYPED:
            *sensitivity = ClampFloat(TypedFloat((const char16_t *)p), SENSITIVITY_MIN, SENSITIVITY_MAX);
            return 1;
        case WHEEL_CMD_OK:
            UI_ClosePage(record->page);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildWheelDialPage(page_t *page, uint32_t direction) {
    wheel_dial_page_t *record =
        (wheel_dial_page_t *)BeginPage(page, direction, UI_WheelDialPageProc, sizeof(wheel_dial_page_t),
                                       textSettingsWheelDialScroller, WHEEL_CMD_OK, textComOk, 0);
    i_list_t *list = record->list = I_CreateList(page->widget, LIST_SEPARATOR_LINES | LIST_ZEBRA);
    CheckMargins(list);
    UI_StretchListOverPage(list);
    // The id is the value stored in `wheel_mode`, and the order here is only that on the page.
    // Rows may be moved freely, but an id must stay with its function, or saved settings would
    // change their meaning.
    const struct {
        int32_t id;
        const char16_t *text;
    } functions[11] = {
        {3, textWheelZoom},         {2, textWheelRotate},       {0, textWheelScrollUpDown},
        {1, textWheelScrollLeftRight}, {10, textWheelUndoRedo}, {4, textWheelBrushSize},
        {6, textWheelBrushFlow},    {5, textWheelBrushOpacity}, {7, textWheelBrushAngle},
        {8, textWheelColorValue},   {9, textWheelIgnore},
    };
    for (const auto &f : functions) {
        // The command is given to each function row rather than to the whole list, so the invert
        // and sensitivity rows below aren't given it.
        I_ListAddRow(list, ROW_ID, f.id, ROW_TEXT, f.text, ROW_CLICK_CMD, WHEEL_CMD_FUNCTION, ROW_TAGS_END);
    }
    I_ListAddSeparator(list);
    I_ListAddRow(list, ROW_ID, 11, ROW_TEXT, textWheelInvert, ROW_CHECK_INT, &host_values.wheel_invert,
                 ROW_TAGS_END);
    i_row_t *sensitivity = I_ListAddRow(list, ROW_ID, 12, ROW_TEXT, textWheelSensitivity, ROW_HL_TARGET, 0,
                                        ROW_HL_PRESS, 0, ROW_TAGS_END);
    Stepper(sensitivity, page->widget, nullptr, &host_values.wheel_sensitvity, u"%.1f", 46, WHEEL_CMD_SENSITIVITY_LESS,
            WHEEL_CMD_SENSITIVITY_TYPED, WHEEL_CMD_SENSITIVITY_MORE);
    // Comes after all rows are added, since MarkRow can only mark what is already in the list.
    MarkRow(list, host_values.wheel_mode);
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
    Think(page);
}

// ---- "/settings-window-opacity/" -------------------------------------------------------------------

int32_t UI_WindowOpacityPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    window_opacity_page_t *record = (window_opacity_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            // The slider raises the flag when it writes the opacity. Several moves between two
            // thinks thus end in one call with the latest value, and without a move the window
            // isn't touched.
            if (record->changed) {
                record->changed = 0;
                Win_SetWindowOpacity(record->opacity);
            }
            break;
        case OPACITY_CMD_OK:
            UI_ClosePage(record->page);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildWindowOpacityPage(page_t *page, uint32_t direction) {
    window_opacity_page_t *record =
        (window_opacity_page_t *)BeginPage(page, direction, UI_WindowOpacityPageProc, sizeof(window_opacity_page_t),
                                           textSettingsWindowOpacity, OPACITY_CMD_OK, textComOk, 240);
    // The slider works on this copy and not on `win_window.opacity`, because the window has to be
    // told of a change through Win_SetWindowOpacity. The clamp brings the start value into the
    // slider's range, so 0 starts at 0.1.
    record->opacity = ClampFloat(win_window.opacity, 0.1f, 1.0f);
    int32_t cursor = 0;
    i_slider_t *slider =
        BoundSlider(page->widget, &cursor, textComOpacity, &record->opacity, 0.1f, 1.0f, u"%.0f", u"%", 100);
    // Without this link the handler would never learn of a move and the window would keep its
    // opacity.
    slider->changed = &record->changed;
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelHeight(page->panel, nullptr, 0, cursor);
    }
}

// ---- "/canvas/options/appearance/" ---------------------------------------------------------------

static int32_t BoardIsDefault(void) {
    const float *c = host_values.canvas_board_color;
    // The comparison is exact: a slider put back to where it reads 60% still counts as changed
    // unless it gives the very same float. For the shadow any value but 0 counts as on.
    return c[0] == 0 && c[1] == 0 && c[2] == BOARD_DEFAULT_VALUE && host_values.canvas_shadow;
}

int32_t UI_CanvasAppearancePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    canvas_appearance_page_t *record = (canvas_appearance_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case MSG_THINK:
            // The check box and the sliders write the settings without a command to this handler,
            // so whether there is anything to reset is worked out on each think.
            I_RowSetEnabled(record->reset_row, !BoardIsDefault());
            break;
        case APPEARANCE_CMD_OK:
            UI_ClosePage(record->page);
            return 1;
        case APPEARANCE_CMD_RESET:
            // Covers the same four values that BoardIsDefault tests. A setting added to one must
            // be added to the other, or the reset row would stay enabled after a reset.
            host_values.canvas_board_color[0] = 0;
            host_values.canvas_board_color[1] = 0;
            host_values.canvas_board_color[2] = BOARD_DEFAULT_VALUE;
            host_values.canvas_shadow = 1;
            // Greys the row at once instead of at the next think.
            I_RowSetEnabled(record->reset_row, 0);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildCanvasAppearancePage(page_t *page, uint32_t direction) {
    canvas_appearance_page_t *record = (canvas_appearance_page_t *)BeginPage(
        page, direction, UI_CanvasAppearancePageProc, sizeof(canvas_appearance_page_t), textCanvasAppearance,
        APPEARANCE_CMD_OK, textComOk, 0);
    i_list_t *list = record->list = I_CreateList(page->widget, LIST_HL_TARGET | LIST_SEPARATOR_LINES);
    CheckMargins(list);
    UI_StretchListOverPage(list);
    I_ListAddRow(list, ROW_TEXT, textCanvasDrawShadow, ROW_CHECK_INT, &host_values.canvas_shadow, ROW_TAGS_END);
    I_ListAddSeparator(list);
    // A row without text that only serves as the parent of the three sliders, so it takes no
    // highlight.
    i_row_t *sliders = I_ListAddRow(list, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_TAGS_END);
    // The board is drawn from this colour as hue, saturation and lightness:
    // the tracks show what each position would paint.
    const struct {
        const char16_t *label, *suffix;
        float maximum, scale;
        int32_t track;
    } rows[3] = {
        {textCanvasBoardHue, u"°", 360, 1, 8},
        {textCanvasBoardSat, u"%", 1, 100, 9},
        {textCanvasBoardVal, u"%", 1, 100, 10},
    };
    int32_t cursor = 0;
    for (int32_t i = 0; i < 3; i++) {
        i_slider_t *slider = BoundSlider(sliders->widget, &cursor, rows[i].label, &host_values.canvas_board_color[i], 0,
                                         rows[i].maximum, u"%.0f", rows[i].suffix, rows[i].scale);
        // Each slider gets the whole colour and not just its own component, since what a track
        // shows depends on the other two as well.
        slider->color_source = host_values.canvas_board_color;
        slider->color_mode = rows[i].track;
    }
    // The row's height is set by hand from the space the sliders used, and this must happen before
    // the list's height is measured for the page below.
    sliders->height = cursor + UI_Scale(12);
    I_ListAddSeparator(list);
    // Its own left margin replaces the wide one of the list, as this row has neither a check box
    // nor a check mark.
    record->reset_row = I_ListAddRow(list, ROW_TEXT, textComResetDefault, ROW_MARGIN_LEFT, UI_Scale(8),
                                     ROW_CLICK_CMD, APPEARANCE_CMD_RESET, ROW_TAGS_END);
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
    Think(page);
}

// ---- "/settings-language/" ------------------------------------------------------------------------

struct language_row_t {
    // The language's name in that language itself. It is not one of the translated texts, so it
    // reads the same whichever language is running.
    const char16_t *name;
    const char *picture;
    int32_t id;
    // The font the name needs, which may differ from that of the running language, together with
    // its vertical centring.
    uint32_t text_flags;
};

// The font flag in each entry is the one UI_LanguageFontFlags returns for the same language; keep
// the two in step, or the name and the restart note would be drawn in different fonts.
static const language_row_t language_rows[5] = {
    {u"English", "cvl_flag_english.png", LANGUAGE_ENGLISH, TF_LATIN | TF_CENTER_Y},
    {u"Fran\u00e7ais", "cvl_flag_french.png", LANGUAGE_FRENCH, TF_SCRIPT | TF_CENTER_Y},
    {u"Deutsch", "cvl_flag_german.png", LANGUAGE_GERMAN, TF_DECORATIVE | TF_CENTER_Y},
    {u"\u4e2d\u6587", "cvl_flag_chinese.png", LANGUAGE_CHINESE, TF_CHINESE | TF_CENTER_Y},
    {u"\u65e5\u672c\u8a9e", "cvl_flag_japanese.png", LANGUAGE_JAPANESE, TF_JAPANESE | TF_CENTER_Y},
};

// Has to contain every flag UI_LanguageFontFlags can return. One left out would survive the
// clearing in UpdateRestartNotice and stay set beside the next language's font.
#define LANGUAGE_FONT_BITS (TF_LATIN | TF_SCRIPT | TF_DECORATIVE | TF_KOREAN | TF_CHINESE | TF_JAPANESE)

// English and any language without a case of its own get the Latin font.
uint32_t UI_LanguageFontFlags(int32_t language) {
    switch (language) {
    case LANGUAGE_FRENCH:
        return TF_SCRIPT;
    case LANGUAGE_GERMAN:
        return TF_DECORATIVE;
    case LANGUAGE_KOREAN:
        return TF_KOREAN;
    case LANGUAGE_CHINESE:
        return TF_CHINESE;
    case LANGUAGE_JAPANESE:
        return TF_JAPANESE;
    default:
        return TF_LATIN;
    }
}

// Looks the note up for the language just chosen, which is not yet the running one. The table ends
// at a row whose text is null, and a null table is handled as an empty one.
const char16_t *UI_RestartNoteIn(int32_t language) {
    for (const dictionary_t *row = win_dictionary; row && row->text; row++) {
        // Compares addresses of the text variables, so the row is found whatever string the
        // variable holds at the moment.
        if (row->text != &textComPleaseRestartCorvella) {
            continue;
        }
        for (const dictionary_entry_t &entry : row->entries) {
            // An entry without a text is passed over as if it weren't there, which leads to the
            // fallback below.
            if (entry.language == language && entry.text) {
                return entry.text;
            }
        }
        // Once the note's own row has been searched, no later row is looked at.
        break;
    }
    // Reached when the table has no usable entry for the language: the note then appears as the
    // variable holds it now, so it is never null or blank through a missing translation.
    return textComPleaseRestartCorvella;
}

static void UpdateRestartNotice(language_page_t *record, int32_t animate) {
    int32_t same = win_language_to_save == win_language;
    i_row_t *notice = record->notice_row;
    // Swaps the font and keeps the other flags: from French to Japanese, TF_SCRIPT goes and
    // TF_JAPANESE comes, while TF_CENTER_Y stays.
    notice->label_flags = (notice->label_flags & ~LANGUAGE_FONT_BITS) | UI_LanguageFontFlags(win_language_to_save);
    // The row may not have a label yet. An existing one has its own copy of the flags, which must
    // be changed along with the row's.
    if (notice->label) {
        notice->label->text_flags = notice->label_flags;
    }
    // Cleared before the text is set, so that nothing worked out for the former label and font is
    // carried over to the new one.
    memset(notice->label_digest, 0, sizeof(notice->label_digest));
    // When the chosen language is the running one the row stays in the list with an empty text,
    // and the lower panel height leaves it out of view.
    I_RowSetText(notice, same ? u"" : UI_RestartNoteIn(win_language_to_save));
    page_t *page = record->page;
    if (page->panel && UI_IsPageCurrent(page)) {
        int32_t height = same ? record->height_without_notice : record->height_with_notice;
        UI_SetPanelHeight(page->panel, animate ? Math_EaseOutBack : nullptr, 1.9f, height);
    }
}

int32_t UI_LanguagePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    language_page_t *record = (language_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        switch (message) {
        case LANGUAGE_CMD_OK:
            UI_ClosePage(record->page);
            return 1;
        case LANGUAGE_CMD_CHOOSE:
            if (a >= 1) {
                // Must be stored first, since UpdateRestartNotice takes the note's language, font
                // and need from it. `win_language` stays as it is, being the running language to
                // compare with.
                win_language_to_save = a;
                MarkRow(record->list, a);
                UpdateRestartNotice(record, 1);
            }
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The way out of the language page is not translated: a person who chose a
// language they cannot read still finds it.
static const char16_t *const language_page_ok = u"OK";

void UI_BuildLanguagePage(page_t *page, uint32_t direction) {
    language_page_t *record =
        (language_page_t *)BeginPage(page, direction, UI_LanguagePageProc, sizeof(language_page_t),
                                     textSettingsLanguage, LANGUAGE_CMD_OK, language_page_ok, 0);
    i_list_t *list = record->list = I_CreateList(page->widget, LIST_HL_TARGET | LIST_SEPARATOR_LINES | LIST_ZEBRA |
                                                                     LIST_CHECK_OFF_DISABLED);
    CheckMargins(list);
    // The flags stand whole at the right end of their rows, as far from the
    // edge as the check mark is from the other one.
    for (const language_row_t &l : language_rows) {
        // Finds the room for the widest flag before any row is added. A flag 24 wide with a scaled
        // gap of 8 needs 24 + 2 * 8 = 40, which replaces the 12 from CheckMargins. A picture that
        // isn't found counts as width 0.
        r_image_t *flag = R_FindImage(l.picture);
        int32_t room = (flag ? flag->width : 0) + 2 * UI_Scale(FLAG_GAP);
        list->margin_right = room > list->margin_right ? room : list->margin_right;
    }
    UI_StretchListOverPage(list);
    for (const language_row_t &l : language_rows) {
        // The flag goes in as the right icon, leaving the row's ordinary icon free for the check
        // mark, which MarkRow sets and clears.
        I_ListAddRow(list, ROW_ID, l.id, ROW_TEXT, l.name, ROW_TEXT_FLAGS, (int32_t)l.text_flags, ROW_ICON_RIGHT,
                     R_FindImage(l.picture), ROW_CLICK_CMD, LANGUAGE_CMD_CHOOSE, ROW_TAGS_END);
    }
    MarkRow(list, win_language_to_save);
    // Taken before the notice row is added and the other height just after it; UpdateRestartNotice
    // switches between the two.
    record->height_without_notice = I_ListGetHeight(list);
    // Starts out empty; text and font are filled in by UpdateRestartNotice at the end. The note id
    // keeps MarkRow away from it.
    record->notice_row = I_ListAddRow(list, ROW_ID, SETTINGS_NOTE_ID, ROW_TEXT, u"", ROW_TEXT_FLAGS, TF_CENTER_Y,
                                      ROW_TEXT_COLOR, note_black, ROW_ENABLED, 0, ROW_TAGS_END);
    record->height_with_notice = I_ListGetHeight(list);
    // Added after both heights were taken, so it counts in neither of them.
    I_ListAddRow(list, ROW_ID, SETTINGS_NOTE_ID, ROW_ENABLED, 0, ROW_TAGS_END);
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    // Comes last because it needs the notice row and both heights. It also covers a page opened
    // again while a language change is still waiting for the restart, and sets the height without
    // animation.
    UpdateRestartNotice(record, 0);
}
