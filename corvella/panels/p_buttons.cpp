// The button, multi-touch and unit-and-resolution pages. The first two edit
// application settings in place (the canvas input reads them; they are not
// undoable and are saved at exit). The third edits the document inside
// undoable changes whose keys merge repeated edits into one undo step, and
// refuses every edit while the tool is busy, so a stroke in progress never
// sees its document's scale change under it.
#include "corvella/panels/p_buttons.h"

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "server/sv_unit.h"
#include "utilities/math.h"
#include "win/win_input.h"
#include "utilities/mt_variable.h"

extern const char16_t *textComOk;

extern const char16_t *textSettingsRightButton;
const char16_t *textSideButtonMiddleButton = u"Middle button";
extern const char16_t *textSettingsMultiTouch;
const char16_t *textCanvasUnitRes = u"Unit & resolution";
extern const char16_t *textComUndo;
extern const char16_t *textComRedo;
extern const char16_t *textKeyCtrl;
extern const char16_t *textKeyShift;
const char16_t *textButtonBrushSize = u"Brush size";
extern const char16_t *textToolPaint;
extern const char16_t *textToolEraser;
extern const char16_t *textToolSmudge;
extern const char16_t *textToolBucket;
extern const char16_t *textToolPicker;
extern const char16_t *textToolRuler;
extern const char16_t *textToolMove;
extern const char16_t *textToolLasso;
extern const char16_t *textToolRectangle;
extern const char16_t *textToolGradient;
extern const char16_t *textToolExport;
extern const char16_t *textToolRotate;
extern const char16_t *textToolHand;
const char16_t *textButtonNothing = u"Nothing";
const char16_t *textMultiOneFinger = u"ONE FINGER";
const char16_t *textMultiTwoFingers = u"TWO FINGERS";
const char16_t *textMultiSettings = u"SETTINGS";
const char16_t *textMultiIgnore = u"Ignore";
const char16_t *textMultiCurrentTool = u"Current tool";
const char16_t *textMultiPinchZoom = u"Pinch zoom";
const char16_t *textMultiPinchZoomRotate = u"Pinch zoom & rotate";
const char16_t *textMultiThreeFingerTapToUndo = u"Three finger tap to undo";
const char16_t *textMultiPinchZoomExpose = u"Pinch zoom out for Expos\u00e9";
const char16_t *textMultiOneFingerResize = u"One finger and pen to resize brush";
const char16_t *textUnitResPixels = u"Pixels";
const char16_t *textUnitResInches = u"Inches";
const char16_t *textUnitResMillimeters = u"Millimeters";
const char16_t *textUnitResCentimeters = u"Centimeters";
extern const char16_t *textExportResolutionPPI;
const char16_t *textSnapshotCanvasResolution = u"Canvas resolution";

#define SETTINGS_PAGE_WIDTH 300
#define LIST_MARGIN 10
#define MARK_MARGIN 32
#define COMBO_EXTRA 44
#define SPACER_HEIGHT 8
#define CHECK_PICTURE "cvl_page_checkmark_small_light.png"
// Separators sit in the same table as the functions and are added to the menu by the same call, so
// no function code may be -1.
#define SEPARATOR_ID (-1)
// Moves the two-finger rows to ids 1000, 1001 and 1002, apart from the one-finger rows 0, 1 and 2
// in the same list. `MarkTouchRows` relies on the two ranges not overlapping.
#define TWO_FINGER_IDS 1000

struct button_function_t {
    int32_t code;  // SEPARATOR_ID: a separator line
    // Address of the text variable, read when the menu is filled, so the table does not depend on
    // what the strings were at startup.
    const char16_t **text;
};

static const char16_t *textSeparator = u"---";

// The table order is the menu order. The setting stores the code, not the position, so rows can be
// moved without changing what a saved choice means.
static const button_function_t button_functions[] = {
    {HOST_BUTTON_UNDO, &textComUndo},
    {HOST_BUTTON_REDO, &textComRedo},
    {SEPARATOR_ID, &textSeparator},
    {HOST_BUTTON_CTRL, &textKeyCtrl},
    {HOST_BUTTON_SHIFT, &textKeyShift},
    {HOST_BUTTON_BRUSH_SIZE, &textButtonBrushSize},
    {SEPARATOR_ID, &textSeparator},
    {HOST_BUTTON_PAINT, &textToolPaint},
    {HOST_BUTTON_ERASER, &textToolEraser},
    {HOST_BUTTON_SMUDGE, &textToolSmudge},
    {HOST_BUTTON_BUCKET, &textToolBucket},
    {HOST_BUTTON_PICKER, &textToolPicker},
    {HOST_BUTTON_RULER, &textToolRuler},
    {HOST_BUTTON_MOVE, &textToolMove},
    {HOST_BUTTON_LASSO, &textToolLasso},
    {HOST_BUTTON_RECTANGLE, &textToolRectangle},
    {HOST_BUTTON_GRADIENT, &textToolGradient},
    {HOST_BUTTON_SLICE, &textToolExport},
    {HOST_BUTTON_ROTATE, &textToolRotate},
    {HOST_BUTTON_HAND, &textToolHand},
    {SEPARATOR_ID, &textSeparator},
    {HOST_BUTTON_NOTHING, &textButtonNothing},
};

// ---- shared pieces -----------------------------------------------------------------------------

// `marks`: the rows carry a check mark left of their text, in the margin.
static i_list_t *NewList(widget_t *page_widget, int marks) {
    // The list highlights its rows by default; rows that are not meant to react, such as spacers
    // and headings, switch that off for themselves.
    i_list_t *list = I_CreateList(page_widget, LIST_HL_PRESS | LIST_HL_TARGET);
    list->margin_left = UI_Scale(marks ? MARK_MARGIN : LIST_MARGIN);
    list->margin_right = UI_Scale(LIST_MARGIN);
    return list;
}

// An empty row used as a gap. Without the two zero highlight tags it would light up under the
// pointer like a choice.
static void Spacer(i_list_t *list) {
    I_ListAddRow(list, ROW_HEIGHT, UI_Scale(SPACER_HEIGHT), ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_TAGS_END);
}

static void Heading(i_list_t *list, const char16_t *text) {
    // Static because the row is given the array's address; it stays valid however long the row
    // refers to it.
    static const float grey[3] = {0.6f, 0.6f, 0.6f};
    I_ListAddRow(list, ROW_TEXT, text, ROW_TEXT_FLAGS, (int32_t)(TF_SMALL | TF_CENTER_Y), ROW_TEXT_COLOR, grey,
                 ROW_HL_TARGET, 0, ROW_HL_PRESS, 0, ROW_TAGS_END);
}

static void Think(page_t *page) { WG_Send(page->widget, MSG_THINK, 0, 0, nullptr); }

// Sets the width of the panel around the page, and just while the page is the current one, so a
// page on its way out cannot resize its successor's panel. The first page passes no easing
// function; later ones use `Math_SmoothStep`.
static void SettingsPanelWidth(page_t *page, uint32_t direction) {
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f,
                         UI_Scale(SETTINGS_PAGE_WIDTH));
    }
}

// ---- "/settings-right-button/" -------------------------------------------------------------------

int32_t UI_ButtonSettingsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    button_settings_page_t *record = (button_settings_page_t *)WG_GetData(widget);
    // "OK" has nothing to apply, since the combos have already written the settings; it closes the
    // panel in the panel's own style. For a page without a panel the command has no effect here.
    if (record && message == BUTTONS_CMD_OK && record->page->panel) {
        UI_ClosePanel(record->page->panel, record->page->panel->close_style);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// A combo row whose menu lists every button function and writes the chosen
// code into the setting.
static void ButtonComboRow(i_list_t *list, const char16_t *text, int32_t *setting) {
    // The combo is given the setting's address, so `setting` must outlive the row. The callers
    // pass fields of the global `host_values`.
    i_row_t *row = I_ListAddRow(list, ROW_TEXT, text, ROW_COMBO_VAR, setting, ROW_HL_TARGET, 0, ROW_TAGS_END);
    int32_t widest = 0;
    // Fills the menu and measures it in one pass. If the widest name takes 120 pixels, the face
    // becomes 120 plus the scaled `COMBO_EXTRA`; `widest` is already in pixels and is not scaled
    // again.
    for (const button_function_t &f : button_functions) {
        I_ComboAdd(row->combo, f.code, *f.text, *f.text, nullptr);
        int32_t w = R_TextWidth(*f.text, 0, 0x7FFFFFFF);
        widest = w > widest ? w : widest;
    }
    // The face holds the longest function's name beside its arrow.
    I_RowSetComboWidth(row, widest + UI_Scale(COMBO_EXTRA));
}

// Both rows share the same function menu and differ in the setting they write. The rows must be in
// place before the page is sized, because the height comes from `I_ListGetHeight`.
void UI_BuildButtonSettingsPage(page_t *page, uint32_t direction) {
    button_settings_page_t *record = (button_settings_page_t *)UI_AttachPageRecord(
        page, UI_ButtonSettingsPageProc, sizeof(button_settings_page_t));
    UI_SetPageTitle(page, direction, textSettingsRightButton);
    UI_SetPageButton(page, BUTTONS_CMD_OK, textComOk);
    i_list_t *list = record->list = NewList(page->widget, 0);
    Spacer(list);
    ButtonComboRow(list, textSettingsRightButton, &host_values.right_button);
    ButtonComboRow(list, textSideButtonMiddleButton, &host_values.middle_button);
    Spacer(list);
    UI_StretchListOverPage(list);
    SettingsPanelWidth(page, direction);
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
    Think(page);
}

// ---- "/settlings-multi-touch/" -------------------------------------------------------------------

static void MarkTouchRows(multi_touch_page_t *record) {
    r_image_t *check = R_GetMedia(CHECK_PICTURE);
    // The rows form a ring through their links, with the list's own `rows` as the end marker; an
    // empty list ends at once. The cast below relies on the links being the first member of
    // `i_row_t`.
    for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        // Spacers, headings and switches are in the list too. They are told apart by their click
        // command, since their ids could coincide with a choice's id, such as 0.
        if (row->click_command[0] != TOUCH_CMD_ONE_FINGER && row->click_command[0] != TOUCH_CMD_TWO_FINGERS) {
            continue;
        }
        // Example: with one-finger touch 1 and two-finger touch 2, rows 1 and 1002 get the check.
        // The other choices are given a null icon, which clears an earlier mark.
        int marked = row->id == host_values.one_finger_touch ||
                     row->id == host_values.two_finger_touch + TWO_FINGER_IDS;
        I_RowSetIcon(row, marked ? check : nullptr, 0);
    }
}

// The commands store the choice and move the check mark at once; rows that depend on the choice
// are enabled or greyed at the next think. Each case continues to the default procedure.
int32_t UI_MultiTouchPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    multi_touch_page_t *record = (multi_touch_page_t *)WG_GetData(widget);
    if (record) {
        switch (message) {
        case MSG_THINK: {
            // Zero is the "Ignore" choice. It greys the tap and pinch switches but leaves their
            // stored values, so they return as they were when two-finger touch is chosen again.
            int two = host_values.two_finger_touch != 0;
            I_RowSetEnabled(record->tap_row, two);
            I_RowSetEnabled(record->expose_row, two);
            // Resizing needs one-finger touch set to 1, the hand choice. The input mode is asked
            // at each think, so a change of mode while the page is open is picked up.
            I_RowSetEnabled(record->resize_row,
                            host_values.one_finger_touch == 1 && Win_GetPointerInputMode() != 3);
            break;
        }
        case TOUCH_CMD_ONE_FINGER:
            host_values.one_finger_touch = a;
            MarkTouchRows(record);
            break;
        case TOUCH_CMD_TWO_FINGERS:
            // Undoes the shift applied to the row ids: row 1002 stores 2.
            host_values.two_finger_touch = a - TWO_FINGER_IDS;
            MarkTouchRows(record);
            break;
        case TOUCH_CMD_OK:
            UI_ClosePage(record->page);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Starts without a picture; `MarkTouchRows` or `MarkUnitRow` adds the check once the rows exist.
// The click command is also what `MarkTouchRows` uses to recognise a choice.
static void ChoiceRow(i_list_t *list, const char16_t *text, int32_t id, int32_t command) {
    I_ListAddRow(list, ROW_ID, id, ROW_TEXT, text, ROW_ICON, nullptr, ROW_CLICK_CMD, command, ROW_TAGS_END);
}

// Binds the check box to a whole integer setting, with no mask. The row is returned so that the
// caller can enable or grey it later.
static i_row_t *SwitchRow(i_list_t *list, const char16_t *text, int32_t *setting) {
    return I_ListAddRow(list, ROW_TEXT, text, ROW_CHECK_INT, setting, ROW_TAGS_END);
}

// Builds three groups in one list. The three switch rows have to be stored in the record before
// the final think, whose handler passes them to `I_RowSetEnabled`.
void UI_BuildMultiTouchPage(page_t *page, uint32_t direction) {
    multi_touch_page_t *record =
        (multi_touch_page_t *)UI_AttachPageRecord(page, UI_MultiTouchPageProc, sizeof(multi_touch_page_t));
    UI_SetPageTitle(page, direction, textSettingsMultiTouch);
    UI_SetPageButton(page, TOUCH_CMD_OK, textComOk);
    i_list_t *list = record->list = NewList(page->widget, 1);
    Spacer(list);
    Heading(list, textMultiOneFinger);
    // The ids 0, 1 and 2 are written to the setting as they are, so renumbering them would change
    // the meaning of settings already saved. The two-finger ids behave the same once
    // `TWO_FINGER_IDS` is taken off.
    ChoiceRow(list, textMultiIgnore, 0, TOUCH_CMD_ONE_FINGER);
    ChoiceRow(list, textToolHand, 1, TOUCH_CMD_ONE_FINGER);
    ChoiceRow(list, textMultiCurrentTool, 2, TOUCH_CMD_ONE_FINGER);
    Spacer(list);
    Heading(list, textMultiTwoFingers);
    ChoiceRow(list, textMultiIgnore, TWO_FINGER_IDS, TOUCH_CMD_TWO_FINGERS);
    ChoiceRow(list, textMultiPinchZoom, TWO_FINGER_IDS + 1, TOUCH_CMD_TWO_FINGERS);
    ChoiceRow(list, textMultiPinchZoomRotate, TWO_FINGER_IDS + 2, TOUCH_CMD_TWO_FINGERS);
    Spacer(list);
    Heading(list, textMultiSettings);
    record->tap_row = SwitchRow(list, textMultiThreeFingerTapToUndo, &host_values.three_finger_tap_undo);
    record->expose_row = SwitchRow(list, textMultiPinchZoomExpose, &host_values.pinch_zoom_expose);
    record->resize_row = SwitchRow(list, textMultiOneFingerResize, &host_values.one_finger_resize);
    Spacer(list);
    UI_StretchListOverPage(list);
    MarkTouchRows(record);
    SettingsPanelWidth(page, direction);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
    Think(page);
}

// ---- "/canvas/options/unit-res/" ----------------------------------------------------------------

static int32_t ClampResolution(int32_t r) {
    // Both step functions and the change itself pass through this clamp, so stepping and typing
    // obey the same limits.
    return r < UI_RESOLUTION_MIN ? UI_RESOLUTION_MIN : r > UI_RESOLUTION_MAX ? UI_RESOLUTION_MAX : r;
}

// Steps by one below 72, then jumps to 96 and 150 and doubles from there: 71, 72, 96, 150, 300,
// 600, as far as the maximum allows.
int32_t UI_ResolutionUp(int32_t r) {
    if (r < 72) {
        r = r + 1;
    } else if (r < 96) {
        r = 96;
    } else if (r < 150) {
        r = 150;
    } else {
        // Compares with half the maximum before doubling, so a huge value goes straight to the
        // maximum and the multiplication cannot overflow.
        r = r > UI_RESOLUTION_MAX / 2 ? UI_RESOLUTION_MAX : 2 * r;
    }
    return ClampResolution(r);
}

// Walks the same stops downwards: 600, 300, 150, 96, 72, 71. It does not exactly reverse a step up
// from a value between stops: 100 goes up to 150 and comes back to 96. Above 300 the halving drops
// the remainder, so 301 gives 150.
int32_t UI_ResolutionDown(int32_t r) {
    if (r <= 72) {
        r = r - 1;
    } else if (r <= 96) {
        r = 72;
    } else if (r <= 150) {
        r = 96;
    } else if (r <= 300) {
        r = 150;
    } else {
        r = r / 2;
    }
    return ClampResolution(r);
}

// Returns 0 when the tool is busy or no change could be opened, and leaves the document and the
// remembered setting alone in both cases. A return of 1 means the clamped value was stored, which
// may differ from the one asked for.
int32_t UI_ChangeCanvasResolution(int32_t resolution) {
    if (Com_IsToolBusy()) {
        return 0;
    }
    snapshot_t *s = SV_BeginChange(textSnapshotCanvasResolution, "resolution", 0);
    if (!s) {
        return 0;
    }
    s->resolution = ClampResolution(resolution);
    // Remembers the value after clamping, so the setting matches what the document received.
    host_values.last_resolution = s->resolution;
    return 1;
}

// Visits the unit rows by id, so the `UNIT_*` values must be consecutive. Check mark and selection
// are set together, and the previous unit's row loses both in the same pass.
static void MarkUnitRow(unit_resolution_page_t *record, int32_t unit) {
    r_image_t *check = R_GetMedia(CHECK_PICTURE);
    for (int32_t id = UNIT_PIXEL; id <= UNIT_CENTIMETER; id++) {
        i_row_t *row = I_ListFindRow(record->list, id);
        if (row) {
            I_RowSetIcon(row, id == unit ? check : nullptr, 0);
            row->selected = id == unit;
        }
    }
}

int32_t UI_UnitResolutionPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    unit_resolution_page_t *record = (unit_resolution_page_t *)WG_GetData(widget);
    if (record && sv_current_snapshot) {
        // The steps start from the document's current resolution, not from the number in the
        // record, which can lag until the next think.
        int32_t r = sv_current_snapshot->resolution;
        switch (message) {
        case MSG_THINK:
            record->resolution = r;
            break;
        case UNIT_RES_CMD_UNIT:
            // The mark moves just when the change was accepted; while the tool is busy the old
            // unit keeps its check.
            if (UI_ChangeCanvasUnit(a)) {
                MarkUnitRow(record, a);
            }
            break;
        case UNIT_RES_CMD_RESOLUTION_UP:
            UI_ChangeCanvasResolution(UI_ResolutionUp(r));
            break;
        case UNIT_RES_CMD_RESOLUTION_TYPED:
            UI_ChangeCanvasResolution(UI_TypedNumber((const char16_t *)p));
            // Reads the document again because the typed value may have been clamped or refused,
            // and `r` predates the edit. The cell then shows what really holds, without waiting
            // for a think.
            record->resolution = sv_current_snapshot->resolution;
            return 1;
        case UNIT_RES_CMD_RESOLUTION_DOWN:
            UI_ChangeCanvasResolution(UI_ResolutionDown(r));
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The stepper shows `record->resolution`, a copy that the final think fills from the current
// snapshot. The mark is set once the rows exist, because `MarkUnitRow` looks them up in the list.
void UI_BuildUnitResolutionPage(page_t *page, uint32_t direction) {
    unit_resolution_page_t *record = (unit_resolution_page_t *)UI_AttachPageRecord(
        page, UI_UnitResolutionPageProc, sizeof(unit_resolution_page_t));
    UI_SetPageTitle(page, direction, textCanvasUnitRes);
    i_list_t *list = record->list = NewList(page->widget, 1);
    // Indexed directly by unit id, so the order has to follow the `UNIT_*` values, which must run
    // from 0 to 3.
    const char16_t *names[4] = {textUnitResPixels, textUnitResInches, textUnitResMillimeters, textUnitResCentimeters};
    for (int32_t id = UNIT_PIXEL; id <= UNIT_CENTIMETER; id++) {
        ChoiceRow(list, names[id], id, UNIT_RES_CMD_UNIT);
    }
    I_ListAddSeparator(list);
    record->resolution_cell =
        UI_AddStepperRow(list, page->widget, textExportResolutionPPI, &record->resolution, UNIT_RES_CMD_RESOLUTION_UP,
                         UNIT_RES_CMD_RESOLUTION_TYPED, UNIT_RES_CMD_RESOLUTION_DOWN);
    // Without a current snapshot the pixel row is marked as the fallback.
    MarkUnitRow(record, sv_current_snapshot ? sv_current_snapshot->unit : UNIT_PIXEL);
    UI_FinishPageList(page, direction, list);
    Think(page);
}
