// The selection panel's pages. They follow the document: without a
// selection the panel offers ways to select everything ("/select/"), with
// one it shows the selection's commands ("/selection/" and its sub-pages).
//
// The pages keep no state of the document: every think reads the current
// snapshot again, so undo, redo and a selection made with a tool switch the
// panel by themselves. Every edit they make is either an application
// action, the engine's "editPaint", or one undoable change whose key merges
// repeated steps (spread, blur) into one undo step. Spread and blur are
// kept within what the selection shapes can draw whatever is typed.
#include <math.h>
#include <stdio.h>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_image_pages.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "server/sv_select_all.h"
#include "utilities/color.h"
#include "utilities/command.h"
#include "utilities/stringz.h"
#include "utilities/math.h"

// Builds the panel pages that select everything, run the selection's commands and choose a fill
// colour, and answers their messages. A builder attaches a record to its page, binds rows and
// cells to fields of that record or to the settings, and sizes the page once its content is in
// place. The builders other than that of "/select/" then send a think, so that the page holds real
// values before it is first used. Rows send application actions, page commands or both; the page
// procedure acts on the commands and, typed numbers aside, passes the message on to
// WG_DefaultProc. The pages share the current snapshot, the primary colour in color_current and
// host_values.
extern const char16_t *textComSelection;
extern const char16_t *textComOpacity;
extern const char16_t *textSelectAllRect;

extern const char16_t *textComSelect;
extern const char16_t *textSelectAllLasso;
extern const char16_t *textSelectCanvasFrame;
const char16_t *textSelectionEditSelection = u"Edit selection";
const char16_t *textSelectionAdjustSelection = u"Adjust selection";
const char16_t *textSelectionOptions = u"Selection options";
const char16_t *textSelectionFillColor = u"Fill color";
extern const char16_t *textSelectDeselect;
const char16_t *textSelectInvert = u"Invert";
extern const char16_t *textComFill;
extern const char16_t *textComClear;
extern const char16_t *textComCopy;
extern const char16_t *textComCut;
extern const char16_t *textComCrop;
const char16_t *textComCopyToNewLayer = u"Copy to new layer";
extern const char16_t *textComCopied;
const char16_t *textSelectSpread = u"Spread";
const char16_t *textSelectBlur = u"Blur";
extern const char16_t *textMenuEdit;
extern const char16_t *textComAdjust;
extern const char16_t *textLabelOptions;
const char16_t *textToolMoveDots = u"Move...";
const char16_t *textEditFreeTransformDots = u"Free Transform...";
extern const char16_t *textEditFlipHorz;
extern const char16_t *textEditFlipVert;
const char16_t *textAdjustBrightnessDots = u"Brightness & exposure...";
const char16_t *textAdjustColorHueDots = u"Hue & saturation...";
const char16_t *textAdjustColorBalanceDots = u"Color balance...";
const char16_t *textAdjustColorizeDots = u"Colorize...";
const char16_t *textAdjustAlphaDots = u"Alpha...";
extern const char16_t *textEditDesaturate;
extern const char16_t *textEditInvert;
extern const char16_t *textEditValueToAlpha;
extern const char16_t *textEditValueToAlphaInv;
const char16_t *textSelectionShowSelectionOutline = u"Show selection outline";
const char16_t *textSelectionDeselectWithEsc = u"Deselect with Esc";
extern const char16_t *textComHue;
extern const char16_t *textComSaturation;
const char16_t *textComValue = u"Value";
const char16_t *textSelectionFillToALayerUnderneath = u"Fill to new layer underneath";
// Titles handed to SV_BeginChange, kept apart from the row texts: the row reads "Spread" while its
// change is titled "Spread selection".
const char16_t *textSnapshotSelectSpread = u"Spread selection";
const char16_t *textSnapshotSelectBlur = u"Blur selection";
const char16_t *textSnapshotEditFill = u"Fill";

// The spread's bound in both directions, so the value runs from -20 to 20.
#define SPREAD_LIMIT 20
#define SELECT_LIST_MARGIN 10
#define SELECT_PICTURE_MARGIN 32
// Distance from the row's right edge to the left edge of the stepper, not its net width: the
// margin of 10 comes off it, which leaves 110 at 100 % scale.
#define STEPPER_WIDTH 120
#define ARROW "cvl_page_arrow_right.png"
// The cover over "/selection/adjust/" while an adjustment runs.
#define COVER_RATE 6.5f
// The cover's opacity when fully faded in; below 1, so the rows stay visible through it.
#define COVER_OPACITY 0.6f
#define COVER_GREY (66.0f / 255.0f)

// No snapshot counts as no selection, so callers need no null check of their own before asking.
static int32_t HasSelection(void) { return sv_current_snapshot != nullptr && sv_current_snapshot->selection; }

static r_image_t *Picture(const char *name) { return R_FindImage(name); }

// Gives an empty string for an action without a shortcut text, so that ROW_VALUE_TEXT is followed
// by a real string in the row's tag list.
static const char16_t *ShortcutOf(int32_t action) {
    const char16_t *text = IN_GetActionShortcutText(action);
    return text ? text : u"";
}

// Places a widget by its four edges; each edge takes a mode and a value as
// WG_SetLeft and its kin do.
static void Place(widget_t *widget, int32_t left_mode, int32_t left, int32_t right_mode, int32_t right,
                  int32_t top_mode, int32_t top, int32_t bottom_mode, int32_t bottom) {
    // The modes are independent: the right edge may be given as a width and the bottom edge as a
    // height, as the fill page does, and the left edge may be measured from the right, as the
    // swatch and the stepper do.
    WG_SetLeft(widget, left_mode, left);
    WG_SetRight(widget, right_mode, right);
    WG_SetTop(widget, top_mode, top);
    WG_SetBottom(widget, bottom_mode, bottom);
}

// A page's record for its procedure; none once the page is being destroyed,
// for the record may be gone already.
template <typename T>
static T *LiveRecord(widget_t *widget, int32_t message) {
    // With a null record the page procedures skip their own cases, yet still pass MSG_DESTROY to
    // WG_DefaultProc.
    return message == MSG_DESTROY ? nullptr : (T *)WG_GetData(widget);
}

// The record and heading of a page under "/selection/", whose back button
// sends 1001.
template <typename T>
static T *AttachSubPage(page_t *page, uint32_t direction, wg_proc_t proc, const char16_t *title) {
    T *record = (T *)UI_AttachPageRecord(page, proc, sizeof(T));
    UI_SetPageTitle(page, direction, title);
    // Every sub-page numbers its back button alike.
    static_assert((int)SELECTION_EDIT_CMD_BACK == (int)SELECTION_SUB_CMD_BACK &&
                  (int)FILL_COLOR_CMD_BACK == (int)SELECTION_SUB_CMD_BACK);
    // The target is the page's own widget, so the press arrives in `proc` as an ordinary message.
    UI_SetPageBackButton(page, page->widget, SELECTION_SUB_CMD_BACK);
    return record;
}

// A page's list; `pictures` leaves room at the left of every row for the
// picture or check box that some rows show there, so that the texts line up
// after it instead of lying under it.
static i_list_t *NewList(widget_t *page_widget, int32_t pictures) {
    i_list_t *list = I_CreateList(page_widget, LIST_HL_PRESS | LIST_HL_TARGET);
    list->margin_left = list->margin_right = UI_Scale(SELECT_LIST_MARGIN);
    if (pictures) {
        // Replaces the left margin of 10 with 32, before scaling; the right margin stays at 10.
        list->margin_left = UI_Scale(SELECT_PICTURE_MARGIN);
    }
    return list;
}

// A row that runs an action and then tells the page.
static i_row_t *ActionRow(i_list_t *list, const char16_t *text, int32_t action, int32_t then) {
    // The tags are read as pairs, and the two click commands stand in the order in which they are
    // meant to run. Without a follow-up, ROW_SKIP with a 0 takes up the second pair, so the list
    // keeps its shape and ROW_TAGS_END is still found in a tag's place.
    return I_ListAddRow(list, ROW_TEXT, text, ROW_VALUE_TEXT, ShortcutOf(action), ROW_CLICK_CMD, action,
                        then ? ROW_CLICK_CMD : ROW_SKIP, then ? then : 0, ROW_TAGS_END);
}

// `command` may be a page command that opens a sub-page or an application action, as on
// "/select/"; the arrow is only a picture and has no effect on what is sent.
static i_row_t *ArrowRow(i_list_t *list, const char16_t *text, int32_t command) {
    return I_ListAddRow(list, ROW_TEXT, text, ROW_ICON_RIGHT, Picture(ARROW), ROW_CLICK_CMD, command, ROW_TAGS_END);
}

// The primary colour at the right of a row; pressing it sends `command` to
// the page instead of running the row.
static void PrimarySwatch(widget_t *row, widget_t *page_widget, int32_t command) {
    i_box_t *box = I_CreateBox(row);
    // The box is given the shared colour itself rather than a colour of its own, so no code here
    // has to update the swatch when the primary colour changes.
    box->hsl = color_current;
    // Both side edges are measured from the right: 38 and 18 at 100 % scale, which makes the
    // swatch 20 wide.
    Place(box->widget, WG_EDGE_RIGHT, UI_Scale(SELECT_LIST_MARGIN + 28), WG_EDGE_RIGHT, UI_Scale(SELECT_LIST_MARGIN + 8),
          WG_EDGE_TOP, UI_Scale(8), WG_EDGE_BOTTOM, UI_Scale(8));
    if (command != 0) {
        box->widget->command_target = page_widget;
        box->widget->command_id = command;
        // Taking the pointer press here keeps it from the row underneath, which would otherwise
        // run the fill.
        box->widget->takes_pointer_down = 1;
    } else {
        // Without a command the swatch is mere decoration, and presses on it must reach the row.
        box->widget->hit_testable = 0;
    }
}

// Call this after the last row has been added, for the width and height are taken from the list as
// it stands. The flag passed with them is false only for a panel's first page.
void UI_FinishPageList(page_t *page, uint32_t direction, i_list_t *list) {
    UI_StretchListOverPage(list);
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
}

// Runs the page's think at once with an elapsed time of 0, so values are refreshed but timed
// effects, such as the cover's fade, do not advance.
static void Think(page_t *page) { WG_Send(page->widget, MSG_THINK, 0, 0, nullptr); }

// A page of the selection goes back to "/select/" once the selection is
// gone, unless its panel is on its way out anyway.
static int32_t FollowLostSelection(page_t *page) {
    // Returning 0 for a closing panel lets the page go on as usual while it disappears, instead of
    // changing to "/select/" in its last moments.
    if (HasSelection() || (page->panel && page->panel->state == PANEL_STATE_CLOSING)) {
        return 0;
    }
    // Thinks can also reach a page that is no longer the current one; only the current page may
    // navigate, or the same change would be asked for again. The result is 1 either way, so
    // callers skip work that needs a selection.
    if (UI_IsPageCurrent(page)) {
        UI_PageGoTo(page, PAGE_BACK, "/select/");
    }
    return 1;
}

static void RisingCopied(i_row_t *row) {
    if (row) {
        UI_ShowRisingText(row->widget, 0, 0, 0, 0, textComCopied, 0);
    }
}

// ---- spread and blur -------------------------------------------------------------------------

int32_t UI_TypedNumber(const char16_t *text) {
    // Reads leading spaces, one optional sign and then digits, and stops at the first other
    // character: " -12px" gives -12. Text without a number in that place gives 0, as do null and
    // "--5".
    if (text == nullptr) {
        return 0;
    }
    const char16_t *c = text;
    while (*c == u' ') {
        c++;
    }
    int32_t sign = 1;
    // U+2212 is the typographic minus sign, which is accepted like the hyphen so that pasted
    // numbers keep their sign.
    if (*c == u'-' || *c == u'+' || *c == u'\u2212') {
        sign = *c == u'+' ? 1 : -1;
        c++;
    }
    int64_t value = 0;
    for (; *c >= u'0' && *c <= u'9'; c++) {
        value = value * 10 + (*c - u'0');
        // Capping after each digit keeps the 64-bit value from overflowing however many digits
        // follow, and lets the result fit the 32-bit return type. "5000000" becomes 1000000.
        if (value > 1000000) {
            value = 1000000;
        }
    }
    return (int32_t)(sign * value);
}

// A `how` of 0 replaces the spread with the typed number; any other `how` is added to the present
// value, and `typed` is then ignored. If no change can be begun, nothing is altered.
void UI_StepSelectionSpread(int32_t how, const char16_t *typed) {
    snapshot_t *s = SV_BeginChange(textSnapshotSelectSpread, "select_spread", 0);
    if (s == nullptr) {
        return;
    }
    int32_t spread = how == 0 ? UI_TypedNumber(typed) : s->selectSpread + how;
    // Clamped after stepping or typing alike: a step of 1 from 20 stays at 20, and a typed -35
    // becomes -20.
    s->selectSpread = spread < -SPREAD_LIMIT ? -SPREAD_LIMIT : spread > SPREAD_LIMIT ? SPREAD_LIMIT : spread;
}

// Takes `how` and `typed` as the spread does, but works in half of the stored selectBlur, the same
// number the page shows. With 12 stored, the page shows 6 and a plus step passes 7 to
// SV_SetSelectionFeather. That call comes only after the change has been begun.
void UI_StepSelectionBlur(int32_t how, const char16_t *typed) {
    snapshot_t *s = SV_BeginChange(textSnapshotSelectBlur, "select_blur", 0);
    if (s == nullptr) {
        return;
    }
    int32_t blur = s->selectBlur / 2;
    SV_SetSelectionFeather(how == 0 ? UI_TypedNumber(typed) : blur + how);
}

// ---- "/select/" ----------------------------------------------------------------------------

int32_t UI_SelectPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    select_page_t *record = LiveRecord<select_page_t>(widget, message);
    if (record && message == MSG_THINK) {
        if (HasSelection()) {
            // The think repeats while the page is on its way out, so the move forward is made only
            // from the current page.
            if (UI_IsPageCurrent(record->page)) {
                UI_PageGoTo(record->page, PAGE_FORWARD, "/selection/");
            }
        } else {
            // Availability can change while the page is open, so both rows are enabled or disabled
            // again at each think.
            I_RowSetEnabled(record->rect_row, Com_IsActionAvailable(ACTION_SELECT_ALL_RECT));
            I_RowSetEnabled(record->lasso_row, Com_IsActionAvailable(ACTION_SELECT_ALL_LASSO));
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildSelectPage(page_t *page, uint32_t direction) {
    // Checked before a record is attached or a row made: on this path the page stays empty and
    // only forwards.
    if (HasSelection()) {
        // Opened on an existing selection, the panel shows it at once.
        UI_PageGoTo(page, direction, "/selection/");
        return;
    }
    select_page_t *record = (select_page_t *)UI_AttachPageRecord(page, UI_SelectPageProc, sizeof(select_page_t));
    UI_SetPageTitle(page, direction, textComSelect);
    i_list_t *list = record->list = NewList(page->widget, 0);
    record->rect_row = ArrowRow(list, textSelectAllRect, ACTION_SELECT_ALL_RECT);
    record->lasso_row = ArrowRow(list, textSelectAllLasso, ACTION_SELECT_ALL_LASSO);
    // This row is added only if its action is available while the page is being built; the two
    // rows above are always present and are disabled instead.
    if (Com_IsActionAvailable(ACTION_SELECT_ALL_FRAME)) {
        I_ListAddSeparator(list);
        ArrowRow(list, textSelectCanvasFrame, ACTION_SELECT_ALL_FRAME);
    }
    UI_FinishPageList(page, direction, list);
}

// ---- "/selection/" -------------------------------------------------------------------------

static void RefreshCopies(selection_page_t *record) {
    // The check box and the stepper cells read the record through pointers, so these fields must
    // be brought up to date whenever the document may have changed.
    snapshot_t *s = sv_current_snapshot;
    if (s == nullptr) {
        return;
    }
    // The lowest bit of selectionFlags is what the check box of the Invert row shows.
    record->inverted = s->selectionFlags & 1;
    // Halved to the unit of UI_StepSelectionBlur; an odd value rounds down, so 9 shows as 4, and a
    // value below zero shows as 0.
    record->blur = s->selectBlur > 0 ? s->selectBlur / 2 : 0;
    record->spread = s->selectSpread;
}

int32_t UI_SelectionPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    selection_page_t *record = LiveRecord<selection_page_t>(widget, message);
    if (record) {
        page_t *page = record->page;
        panel_t *panel = page->panel;
        switch (message) {
        case MSG_THINK:
            // The copies are refreshed only while the page stays: once the selection is lost, the
            // page is leaving and keeps its last numbers.
            if (!FollowLostSelection(page)) {
                RefreshCopies(record);
            }
            break;
        case SELECTION_CMD_FILL_COLOR_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/selection/color/");
            break;
        case SELECTION_CMD_COPIED:
        case SELECTION_CMD_COPIED_TO_LAYER:
            // The rising text is left out in a panel that lies under its opener. It is started
            // before the page may close, since it needs the row's widget.
            if (!panel || !(panel->flags & PANEL_FLAG_UNDER_OPENER)) {
                RisingCopied(message == SELECTION_CMD_COPIED ? record->copy_row : record->copy_layer_row);
            }
            UI_ClosePageIfTransient(page);
            break;
        case SELECTION_CMD_CLOSE:
            UI_ClosePageIfTransient(page);
            break;
        case SELECTION_CMD_SPREAD_PLUS:
        case SELECTION_CMD_SPREAD_MINUS:
            UI_StepSelectionSpread(message == SELECTION_CMD_SPREAD_PLUS ? 1 : -1, nullptr);
            // Refreshed at once, so the cell shows the clamped result without waiting for the next
            // think.
            RefreshCopies(record);
            break;
        case SELECTION_CMD_SPREAD_TYPED:
            // For a typed value `p` carries the text of the cell. The case answers 1 itself and
            // does not go on to WG_DefaultProc, unlike the plus and minus steps.
            UI_StepSelectionSpread(0, (const char16_t *)p);
            RefreshCopies(record);
            return 1;
        case SELECTION_CMD_BLUR_PLUS:
        case SELECTION_CMD_BLUR_MINUS:
            UI_StepSelectionBlur(message == SELECTION_CMD_BLUR_PLUS ? 1 : -1, nullptr);
            RefreshCopies(record);
            break;
        case SELECTION_CMD_BLUR_TYPED:
            UI_StepSelectionBlur(0, (const char16_t *)p);
            RefreshCopies(record);
            return 1;
        case SELECTION_CMD_EDIT_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/selection/edit/");
            break;
        case SELECTION_CMD_ADJUST_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/selection/adjust/");
            break;
        case SELECTION_CMD_OPTIONS_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/selection/options/");
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// `value` is kept by pointer, so it must live as long as the row; the selection page passes fields
// of its record. The three commands go to `page_widget`, and the number's cell is returned.
i_cell_t *UI_AddStepperRow(i_list_t *list, widget_t *page_widget, const char16_t *text, int32_t *value,
                           int32_t plus, int32_t commit, int32_t minus) {
    // The list highlights its rows when pressed or pointed at; this row does nothing by itself, so
    // both highlights are turned off and only its cells respond.
    i_row_t *row = I_ListAddRow(list, ROW_TEXT, text, ROW_HL_PRESS, 0, ROW_HL_TARGET, 0, ROW_TAGS_END);
    i_array_t *array = I_CreateArray(row->widget, row);
    // Sends the cells' commands to the page, whose procedure carries out the steps.
    array->notify = page_widget;
    Place(array->widget, WG_EDGE_RIGHT, UI_Scale(STEPPER_WIDTH), WG_EDGE_RIGHT, UI_Scale(SELECT_LIST_MARGIN),
          WG_EDGE_TOP, 0, WG_EDGE_BOTTOM, 0);
    int32_t button = UI_Scale(30);
    I_ArrayAddCell(array, CELL_LEFT, CELL_ID, 1, CELL_IMAGE, Picture("cvl_page_minus.png"), CELL_WIDTH, button,
                   CELL_CLICK_CMD, minus, CELL_TAGS_END);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 3, CELL_IMAGE, Picture("cvl_page_plus.png"), CELL_WIDTH, button,
                   CELL_CLICK_CMD, plus, CELL_TAGS_END);
    // Added last so that it fills what the two buttons leave: 110 less twice 30 is 50 at 100 %
    // scale. The ids still run 1, 2, 3 from left to right, though the cells are added as 1, 3, 2.
    return I_ArrayAddCell(array, CELL_FILL, CELL_ID, 2, CELL_INT_VAR, value, CELL_FORMAT, u"%d", CELL_EDIT_CMD, commit,
                          CELL_EDIT_FLAGS, FIELD_NUMBER | FIELD_SPIN_BUTTONS | FIELD_SPIN_INT, CELL_TAGS_END);
}

void UI_BuildSelectionPage(page_t *page, uint32_t direction) {
    selection_page_t *record =
        (selection_page_t *)UI_AttachPageRecord(page, UI_SelectionPageProc, sizeof(selection_page_t));
    UI_SetPageTitle(page, direction, textComSelection);
    i_list_t *list = record->list = NewList(page->widget, 1);
    I_ListAddRow(list, ROW_TEXT, textSelectDeselect, ROW_ICON, Picture("cvl_panel_close.png"), ROW_VALUE_TEXT,
                 ShortcutOf(ACTION_SELECT_DESELECT), ROW_CLICK_CMD, ACTION_SELECT_DESELECT, ROW_CLICK_CMD,
                 SELECTION_CMD_CLOSE, ROW_TAGS_END);
    // ROW_NO_TOGGLE keeps a click from flipping the box by itself. The action changes the
    // document, and the box follows when RefreshCopies reads the flag again.
    I_ListAddRow(list, ROW_TEXT, textSelectInvert, ROW_CHECK_INT, &record->inverted, ROW_NO_TOGGLE, 1, ROW_VALUE_TEXT,
                 ShortcutOf(ACTION_SELECT_INVERT), ROW_CLICK_CMD, ACTION_SELECT_INVERT, ROW_CLICK_CMD,
                 SELECTION_CMD_CLOSE, ROW_TAGS_END);
    I_ListAddSeparator(list);
    // The swatch takes the place of the shortcut text.
    i_row_t *fill = I_ListAddRow(list, ROW_TEXT, textComFill, ROW_CLICK_CMD, ACTION_EDIT_FILL, ROW_CLICK_CMD,
                                 SELECTION_CMD_CLOSE, ROW_TAGS_END);
    // The row fills with the colour as it is, while a press on its swatch opens the colour page
    // instead.
    PrimarySwatch(fill->widget, page->widget, SELECTION_CMD_FILL_COLOR_PAGE);
    ActionRow(list, textComClear, ACTION_EDIT_CLEAR, SELECTION_CMD_CLOSE);
    // Both copy rows are kept in the record because the "copied" text later rises from the row
    // that was pressed.
    record->copy_row = ActionRow(list, textComCopy, ACTION_EDIT_COPY, SELECTION_CMD_COPIED);
    record->copy_layer_row =
        ActionRow(list, textComCopyToNewLayer, ACTION_LAYER_DUPLICATE, SELECTION_CMD_COPIED_TO_LAYER);
    I_ListAddSeparator(list);
    record->spread_cell =
        UI_AddStepperRow(list, page->widget, textSelectSpread, &record->spread, SELECTION_CMD_SPREAD_PLUS,
                         SELECTION_CMD_SPREAD_TYPED, SELECTION_CMD_SPREAD_MINUS);
    record->blur_cell = UI_AddStepperRow(list, page->widget, textSelectBlur, &record->blur, SELECTION_CMD_BLUR_PLUS,
                                         SELECTION_CMD_BLUR_TYPED, SELECTION_CMD_BLUR_MINUS);
    I_ListAddSeparator(list);
    ArrowRow(list, textMenuEdit, SELECTION_CMD_EDIT_PAGE);
    ArrowRow(list, textComAdjust, SELECTION_CMD_ADJUST_PAGE);
    ArrowRow(list, textLabelOptions, SELECTION_CMD_OPTIONS_PAGE);
    UI_FinishPageList(page, direction, list);
    // Fills inverted, spread and blur from the snapshot; until then the bound cells have no
    // document values to show.
    Think(page);
}

// ---- "/selection/edit/" ----------------------------------------------------------------------

int32_t UI_SelectionEditPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    selection_edit_page_t *record = LiveRecord<selection_edit_page_t>(widget, message);
    if (record) {
        page_t *page = record->page;
        switch (message) {
        case MSG_THINK:
            FollowLostSelection(page);
            break;
        case SELECTION_EDIT_CMD_BACK:
            UI_PageGoTo(page, PAGE_BACK, "/selection/");
            break;
        case SELECTION_EDIT_CMD_FILL:
            // Here the row sends a page command, and the procedure runs the engine command and
            // then closes the page if it is transient. On "/selection/" the row sends the
            // application action first and a close command after it.
            Cmd_Execute("editPaint");
            UI_ClosePageIfTransient(page);
            break;
        case SELECTION_EDIT_CMD_FILL_COLOR_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/selection/edit/color/");
            break;
        case SELECTION_EDIT_CMD_COPIED:
            // Copying leaves this page open, so the text is shown without regard to how the panel
            // is placed.
            RisingCopied(record->copy_row);
            break;
        case SELECTION_EDIT_CMD_COPIED_TO_LAYER:
            RisingCopied(record->copy_layer_row);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildSelectionEditPage(page_t *page, uint32_t direction) {
    selection_edit_page_t *record = AttachSubPage<selection_edit_page_t>(page, direction, UI_SelectionEditPageProc,
                                                                          textSelectionEditSelection);
    i_list_t *list = record->list = NewList(page->widget, 0);
    i_row_t *fill = I_ListAddRow(list, ROW_TEXT, textComFill, ROW_CLICK_CMD, SELECTION_EDIT_CMD_FILL, ROW_TAGS_END);
    PrimarySwatch(fill->widget, page->widget, SELECTION_EDIT_CMD_FILL_COLOR_PAGE);
    // A follow-up of 0 means that the page hears nothing of the action and stays open; if the
    // action removes the selection, the next think leads away from here.
    ActionRow(list, textComCut, ACTION_EDIT_CUT, 0);
    record->copy_row = ActionRow(list, textComCopy, ACTION_EDIT_COPY, SELECTION_EDIT_CMD_COPIED);
    record->copy_layer_row =
        ActionRow(list, textComCopyToNewLayer, ACTION_LAYER_DUPLICATE, SELECTION_EDIT_CMD_COPIED_TO_LAYER);
    ActionRow(list, textComClear, ACTION_EDIT_CLEAR, 0);
    ActionRow(list, textComCrop, ACTION_EDIT_CROP, 0);
    I_ListAddSeparator(list);
    ActionRow(list, textToolMoveDots, ACTION_TOOL_MOVE, 0);
    ActionRow(list, textEditFreeTransformDots, ACTION_TOOL_TRANSFORM, 0);
    ActionRow(list, textEditFlipHorz, ACTION_EDIT_FLIP_HORZ, 0);
    ActionRow(list, textEditFlipVert, ACTION_EDIT_FLIP_VERT, 0);
    UI_FinishPageList(page, direction, list);
    Think(page);
}

// ---- "/selection/adjust/" --------------------------------------------------------------------

int32_t UI_SelectionAdjustPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    selection_adjust_page_t *record = LiveRecord<selection_adjust_page_t>(widget, message);
    if (record) {
        page_t *page = record->page;
        if (message == MSG_THINK && !FollowLostSelection(page)) {
            tool_t *tool = Com_GetTool(com.active_tool);
            // Busy means that the active tool carries the transient flag; no active tool counts as
            // not busy.
            int32_t busy = tool != nullptr && (tool->flags & TOOLF_TRANSIENT) != 0;
            // `a` is the time since the last think in milliseconds. At 16 ms the fraction moves by
            // 0.016 * 6.5 = 0.104, so a full fade takes about 154 ms in either direction.
            float f = record->cover_fraction + (busy ? 1.0f : -1.0f) * (float)a / 1000.0f * COVER_RATE;
            // The clamp makes a long think end exactly at 0 or 1 and keeps an idle page from
            // drifting beyond either end.
            record->cover_fraction = f < 0 ? 0 : f > 1 ? 1 : f;
            float opacity = record->cover_fraction * COVER_OPACITY;
            widget_t *cover = record->cover;
            // Leaves the widget untouched when the fade stands still; differences below 0.0001
            // count as no change.
            if (fabsf(cover->opacity - opacity) >= 0.0001f) {
                cover->opacity = opacity;
            }
            // Follows the tool and not the fade: the rows are blocked from the first busy think,
            // while the cover is still nearly clear, and are free again as soon as the tool ends.
            cover->hit_testable = busy;
        } else if (message == SELECTION_SUB_CMD_BACK) {
            UI_PageGoTo(page, PAGE_BACK, "/selection/");
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildSelectionAdjustPage(page_t *page, uint32_t direction) {
    selection_adjust_page_t *record = AttachSubPage<selection_adjust_page_t>(
        page, direction, UI_SelectionAdjustPageProc, textSelectionAdjustSelection);
    i_list_t *list = record->list = NewList(page->widget, 0);
    ActionRow(list, textAdjustBrightnessDots, ACTION_TOOL_ADJUST_VALUE, 0);
    ActionRow(list, textAdjustColorHueDots, ACTION_TOOL_ADJUST_HUE_SATURATION, 0);
    ActionRow(list, textAdjustColorBalanceDots, ACTION_TOOL_ADJUST_COLOR_BALANCE, 0);
    ActionRow(list, textAdjustColorizeDots, ACTION_TOOL_COLORIZE, 0);
    ActionRow(list, textAdjustAlphaDots, ACTION_TOOL_ALPHA, 0);
    I_ListAddSeparator(list);
    ActionRow(list, textEditDesaturate, ACTION_EDIT_DESATURATE, 0);
    ActionRow(list, textEditInvert, ACTION_EDIT_INVERT, 0);
    ActionRow(list, textEditValueToAlpha, ACTION_EDIT_VALUE_TO_ALPHA, 0);
    ActionRow(list, textEditValueToAlphaInv, ACTION_EDIT_VALUE_TO_ALPHA_INVERTED, 0);
    UI_FinishPageList(page, direction, list);
    // Made after the page has been sized, so the page's height comes from the rows alone. It
    // starts clear and lets presses through until a think finds a busy tool.
    widget_t *cover = record->cover = WG_Create(page->widget, WG_HERE);
    Place(cover, WG_EDGE_LEFT, 0, WG_EDGE_RIGHT, 0, WG_EDGE_TOP, 0, WG_EDGE_BOTTOM, 0);
    const float grey[3] = {COVER_GREY, COVER_GREY, COVER_GREY};
    WG_SetBackground(cover, grey);
    cover->opacity = 0;
    cover->hit_testable = 0;
    Think(page);
}

// ---- "/selection/options/" -------------------------------------------------------------------

int32_t UI_SelectionOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    selection_options_page_t *record = LiveRecord<selection_options_page_t>(widget, message);
    if (record) {
        if (message == MSG_THINK) {
            // The result is not needed: the rows show settings and not the document, so there is
            // nothing to refresh.
            FollowLostSelection(record->page);
        } else if (message == SELECTION_SUB_CMD_BACK) {
            UI_PageGoTo(record->page, PAGE_BACK, "/selection/");
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildSelectionOptionsPage(page_t *page, uint32_t direction) {
    selection_options_page_t *record = AttachSubPage<selection_options_page_t>(
        page, direction, UI_SelectionOptionsPageProc, textSelectionOptions);
    i_list_t *list = record->list = NewList(page->widget, 1);
    // This option is read and written through an accessor, while the next row points straight at
    // its setting. Neither goes through SV_BeginChange, so toggling them makes no undo step.
    I_ListAddRow(list, ROW_TEXT, textSelectionShowSelectionOutline, ROW_CHECK_ACCESS, Com_OptionAccessor(COM_OPTION_SHOW_SELECTION_OUTLINE),
                 ROW_TAGS_END);
    I_ListAddRow(list, ROW_TEXT, textSelectionDeselectWithEsc, ROW_CHECK_INT, &host_values.esc_to_deselect,
                 ROW_TAGS_END);
    UI_FinishPageList(page, direction, list);
    Think(page);
}

// ---- "/selection/color/" ---------------------------------------------------------------------

static void FillToNewLayerUnderneath(void) {
    // The key is null, so unlike spread and blur this change names no key under which repeated
    // fills could merge.
    snapshot_t *s = SV_BeginChange(textSnapshotEditFill, nullptr, 0);
    if (s == nullptr) {
        return;
    }
    layer_t *selected = SV_GetFirstSelectedLayer(s);
    layer_t *below = selected ? SV_LayerBelow(selected) : nullptr;
    if (below == nullptr) {
        return;
    }
    // Placing the new layer above the one below puts it directly under the selected layer: with A
    // selected over B, the order becomes A, new layer, B.
    layer_t *layer = SV_CreateLayerAbove(s, below, 0);
    if (layer != nullptr) {
        SV_FillLayerColor(layer);
    }
}

int32_t UI_FillColorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    fill_color_page_t *record = LiveRecord<fill_color_page_t>(widget, message);
    if (record) {
        page_t *page = record->page;
        switch (message) {
        case MSG_THINK: {
            if (FollowLostSelection(page)) {
                break;
            }
            float hsv[3] = {record->hue, record->saturation, record->value};
            // The exchange runs both ways. After a slider has moved, the record is written to the
            // primary colour; otherwise the record is read back from it, so a colour picked
            // elsewhere moves the sliders. Without the flag, the reading would undo a slider's
            // move before it took effect.
            if (record->changed) {
                record->changed = 0;
                Color_HsvToHsl(color_current, hsv);
            } else {
                Color_HslToHsv(hsv, color_current);
                record->hue = hsv[0], record->saturation = hsv[1], record->value = hsv[2];
            }
            // The sliders take their colours from this array, so it is filled whichever way the
            // exchange went.
            record->color[0] = record->hue, record->color[1] = record->saturation, record->color[2] = record->value;
            snapshot_t *s = sv_current_snapshot;
            layer_t *layer = s ? SV_GetFirstSelectedLayer(s) : nullptr;
            // Looks at the same first selected layer that FillToNewLayerUnderneath uses, and turns
            // the button off if there is none or if it is the background layer.
            record->under_button->enabled = layer != nullptr && !(layer->flags & LAYER_BACKGROUND);
            break;
        }
        case FILL_COLOR_CMD_BACK:
            // Unlike the other sub-pages, this one names no path to return to and leaves the way
            // back to the panel framework.
            UI_PageBack(page);
            break;
        case FILL_COLOR_CMD_FILL:
            Cmd_Execute("editPaint");
            UI_ClosePageIfTransient(page);
            break;
        case FILL_COLOR_CMD_FILL_UNDER:
            // The page is not asked to close here, unlike after the plain fill.
            FillToNewLayerUnderneath();
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Adds one slider below the previous one; I_CreateSlider is given `cursor` to place it and move
// the position on. `value` is bound by pointer and must outlive the slider. `scale` affects only
// the number shown: a saturation of 0.5 with scale 100 and suffix "%" reads "50%".
static i_slider_t *FillSlider(fill_color_page_t *record, const char16_t *label, float *value, float maximum,
                              float scale, const char16_t *suffix, int32_t color_mode, int32_t *cursor) {
    i_slider_t *slider = I_CreateSlider(record->page->widget, UI_Scale(6), UI_Scale(4), UI_Scale(6), nullptr, cursor, 0);
    WG_SetLeft(slider->widget, WG_EDGE_LEFT, UI_Scale(SELECT_LIST_MARGIN));
    WG_SetRight(slider->widget, WG_EDGE_RIGHT, UI_Scale(SELECT_LIST_MARGIN));
    slider->record = value;
    slider->minimum = 0;
    slider->maximum = maximum;
    slider->scale = scale;
    slider->format = u"%.0f";
    slider->suffix = suffix;
    slider->color_mode = color_mode;
    slider->color_source = record->color;
    // Only sliders that are part of the colour raise `changed`. The opacity slider has mode 0 and
    // writes straight to the setting, so it must not cause a colour conversion.
    if (color_mode != 0) {
        slider->changed = &record->changed;
    }
    // The label is copied into the slider's own array, with that array's size as the bound.
    Str_WideCopy(slider->label, label, I_SLIDER_LABEL);
    return slider;
}

// A button of the fill page from `left` to the page's margin, `height` high
// at `top`, that sends `command` to the page.
static widget_t *FillButton(page_t *page, const char16_t *label, int32_t command, int32_t left, int32_t top,
                            int32_t height) {
    i_button_t *button = I_CreateButton(page->widget, 0, 0, 0, 0);
    // The last pair gives a height, so the bottom edge follows from `top`.
    Place(button->widget, WG_EDGE_LEFT, left, WG_EDGE_RIGHT, UI_Scale(SELECT_LIST_MARGIN), WG_EDGE_TOP, top,
          WG_EDGE_HEIGHT, height);
    I_ButtonSetLabel(button, label);
    button->widget->command_target = page->widget;
    button->widget->command_id = command;
    return button->widget;
}

void UI_BuildFillColorPage(page_t *page, uint32_t direction) {
    fill_color_page_t *record =
        AttachSubPage<fill_color_page_t>(page, direction, UI_FillColorPageProc, textSelectionFillColor);
    // The running distance from the top of the page: each control is placed at it and moves it on,
    // and what it holds at the end becomes the page's height.
    int32_t cursor = 0;
    FillSlider(record, textComHue, &record->hue, 360, 1, u"\u00B0", 4, &cursor);
    FillSlider(record, textComSaturation, &record->saturation, 1, 100, u"%", 6, &cursor);
    FillSlider(record, textComValue, &record->value, 1, 100, u"%", 7, &cursor);
    i_slider_t *opacity = FillSlider(record, textComOpacity, &host_values.fill_opacity, 1, 100, u"%", 0, &cursor);
    // Raised from the common minimum of 0, so the slider goes no lower than 1 % and cannot set a
    // fill that would be invisible.
    opacity->minimum = 0.01f;

    int32_t m = UI_Scale(SELECT_LIST_MARGIN), h = UI_Scale(32);
    cursor += UI_Scale(6);
    i_box_t *swatch = I_CreateBox(page->widget);
    swatch->hsl = color_current;
    swatch->widget->hit_testable = 0;
    Place(swatch->widget, WG_EDGE_LEFT, m, WG_EDGE_WIDTH, UI_Scale(60), WG_EDGE_TOP, cursor, WG_EDGE_HEIGHT, h);
    // Starts after margin, swatch and margin: 10 + 60 + 10 = 80 at 100 % scale.
    FillButton(page, textComFill, FILL_COLOR_CMD_FILL, m + UI_Scale(60) + m, cursor, h);
    cursor += h + UI_Scale(8);
    record->under_button = FillButton(page, textSelectionFillToALayerUnderneath, FILL_COLOR_CMD_FILL_UNDER, m, cursor, h);
    cursor += h + UI_Scale(8);

    // A page that is not current must not resize the panel that another page is using.
    if (page->panel && UI_IsPageCurrent(page)) {
        // The text is measured in the interface's own size: it is already
        // scaled, and only the sizes of the 100 % layout are scaled here.
        int32_t text = R_TextWidth(textSelectionFillToALayerUnderneath, 0,
                                   Str_WideLength(textSelectionFillToALayerUnderneath)) + UI_Scale(30);
        // The wider of the two wins, so a long translation still fits the button. At 100 % scale a
        // text of 210 gives 240, while one of 180 gives 210 and is raised to 228.
        int32_t width = text > UI_Scale(228) ? text : UI_Scale(228);
        // The first page of a panel passes no easing function; later pages ease to the new width.
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f, width);
    }
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor);
    // Nothing has raised `changed` yet, so this think loads the sliders from the primary colour
    // and sets the state of the lower button. It needs under_button, so it must come after the
    // buttons are made.
    Think(page);
}
