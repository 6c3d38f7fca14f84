// The rulers pages: showing the rulers, locking the document's guides, the
// guide colour, a series of evenly spaced guides and deleting them all.
//
// The guides belong to the current snapshot, so creating and deleting them
// are undoable changes; dragging them on the canvas is the rulers' own work.
#include <math.h>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_view.h"
#include "corvella/panels/p_local.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"
#include "server/sv_unit.h"
#include "utilities/math.h"
#include "utilities/mt_sprintf.h"

// Three pages, for the rulers, for creating guides and for deleting them, each with a builder that
// lays out its rows and a procedure that answers their commands; they lead to one another by path
// through UI_PageGoTo. The create page turns its fields into a series of canvas positions. It
// first counts what the current snapshot lacks, and opens a change and adds guides just when
// something is missing. Counting and adding share SeriesPixel, so both see the same positions.
extern const char16_t *textViewShowRulers;
extern const char16_t *textSnapshotGuideCreate;

const char16_t *textRulers = u"Rulers";
const char16_t *textRulersCreateGuides = u"Create guides";
const char16_t *textRulersDeleteGuides = u"Delete guides";
extern const char16_t *textLockGuides;
const char16_t *textRulersSetGuideColor = u"Set guide color";
extern const char16_t *textDeleteAllGuides;
const char16_t *textGuidesType = u"Type";
const char16_t *textGuidesVertical = u"Vertical";
const char16_t *textGuidesHorizontal = u"Horizontal";
const char16_t *textGuidesCount = u"Count";
const char16_t *textGuidesPosition = u"Position";
const char16_t *textGuidesSpacing = u"Spacing";


// Applied when the count field is committed, in CreateGuides before the counting, and once more in
// UI_AddGuideSeries, which can be called from outside with a count of its own.
#define GUIDE_COUNT_MAX 100
#define FIELD_WIDTH 90
#define FIELD_ROW_HEIGHT 36
#define BUTTON_ROW_HEIGHT 48
#define GUIDE_FIELD_FLAGS (FIELD_NUMBER | FIELD_SPIN_INT | FIELD_KEYBOARD_TOUCH | FIELD_SPIN_BUTTONS)

// ---- the series -------------------------------------------------------------------------------

static int32_t HasGuide(const snapshot_t *snapshot, int32_t type, double position) {
    for (const guide_t *g = snapshot->guides; g != nullptr; g = g->next) {
        // The comparison is exact. It works for a series because its positions are rounded to
        // whole pixels, but a guide standing at 100.4 does not count as one at 100. A vertical and
        // a horizontal guide at the same number are different guides.
        if (g->type == type && g->position == position) {
            return 1;
        }
    }
    return 0;
}

// The canvas pixel of series member i.
static double SeriesPixel(const snapshot_t *snapshot, int32_t type, int32_t i, double position, double spacing,
                          const int32_t *frame_min) {
    // Each member is worked out from the start and then rounded, so rounding errors do not add up:
    // from 0 with a spacing of 33.4 pixels the members are 0, 33, 67 and 100, where adding a
    // rounded 33 each time would end at 99.
    double pixel = Math_Round(SV_UnitToPixels(snapshot, position + i * spacing));
    if (frame_min != nullptr) {
        // The offset is added after rounding, x for vertical guides and y for horizontal ones.
        // Without a frame, positions count from the canvas origin.
        pixel += frame_min[type == GUIDE_VERTICAL ? 0 : 1];
    }
    return pixel;
}

// How many members of the series the snapshot does not have yet.
static int32_t MissingGuides(const snapshot_t *snapshot, int32_t type, int32_t count, double position, double spacing,
                             const int32_t *frame_min) {
    int32_t missing = 0;
    for (int32_t i = 0; i < count; i++) {
        double pixel = SeriesPixel(snapshot, type, i, position, spacing, frame_min);
        int32_t repeated = 0;
        // Close spacing can round several members to one pixel, and these must count once: five
        // members with a spacing of 0 are one guide. The search is quadratic, but with the 100
        // members CreateGuides allows it makes at most 4950 comparisons.
        for (int32_t j = 0; j < i && !repeated; j++) {
            repeated = SeriesPixel(snapshot, type, j, position, spacing, frame_min) == pixel;
        }
        // This has to give the number UI_AddGuideSeries would try to add. That one finds repeats
        // among the guides it has just added; here the snapshot stays unchanged, so the inner loop
        // finds them instead.
        missing += !repeated && !HasGuide(snapshot, type, pixel);
    }
    return missing;
}

// Adds to the snapshot it is given, so the caller passes one opened for a change, as CreateGuides
// does. Returns how many guides were really added: positions already taken and failed additions
// are not counted, and a count of zero or less adds none.
int32_t UI_AddGuideSeries(snapshot_t *snapshot, int32_t type, int32_t count, double position, double spacing,
                          const int32_t *frame_min) {
    int32_t added = 0;
    count = count > GUIDE_COUNT_MAX ? GUIDE_COUNT_MAX : count;
    for (int32_t i = 0; i < count; i++) {
        double pixel = SeriesPixel(snapshot, type, i, position, spacing, frame_min);
        if (!HasGuide(snapshot, type, pixel) && SV_AddGuide(snapshot, type, pixel) != nullptr) {
            added++;
        }
    }
    return added;
}

// A row holding one button as wide as the list.
static i_button_t *ButtonRow(i_list_t *list, widget_t *page_widget, const char16_t *text, int32_t command) {
    i_row_t *row = I_ListAddRow(list, ROW_HEIGHT, UI_Scale(BUTTON_ROW_HEIGHT), ROW_HL_TARGET, 0, ROW_HL_PRESS, 0,
                                ROW_TAGS_END);
    i_button_t *button = I_CreateButton(row->widget, 0, 0, 0, 0);
    WG_SetLeft(button->widget, WG_EDGE_LEFT, UI_Scale(VIEW_LIST_MARGIN));
    WG_SetRight(button->widget, WG_EDGE_RIGHT, UI_Scale(VIEW_LIST_MARGIN));
    // Unscaled, 6 off the top and 6 off the bottom of a row of 48 leave a button 36 high.
    WG_SetTop(button->widget, WG_EDGE_TOP, UI_Scale(6));
    WG_SetBottom(button->widget, WG_EDGE_BOTTOM, UI_Scale(6));
    I_ButtonSetLabel(button, text);
    // The command goes to the page's widget and not to the row or the list, because the page's
    // procedure is what handles it.
    button->widget->command_target = page_widget;
    button->widget->command_id = command;
    return button;
}

// ---- "/view/rulers/" ----------------------------------------------------------------------------

int32_t UI_RulersPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    rulers_page_t *record = (rulers_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        page_t *page = record->page;
        switch (message) {
        case MSG_THINK:
            // The lock row's check reads this copy, so it follows the snapshot when undo, another
            // document or the action itself changes the lock. Without a document it shows
            // unlocked.
            record->guides_locked = sv_current_snapshot ? sv_current_snapshot->guidesLock != 0 : 0;
            // Both rows take their state from the actions they lead to, so the page needs no rules
            // of its own about when guides can be locked or deleted.
            I_RowSetEnabled(record->lock_row, Com_IsActionAvailable(ACTION_GUIDES_LOCK));
            I_RowSetEnabled(record->delete_row, Com_IsActionAvailable(ACTION_GUIDES_DELETE_ALL));
            break;
        case RULERS_CMD_BACK:
            UI_PageGoTo(page, PAGE_BACK, "/view/");
            return 1;
        case RULERS_CMD_COLOR_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/view/rulers/color/");
            return 1;
        case RULERS_CMD_CREATE_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/view/rulers/create/");
            return 1;
        case RULERS_CMD_DELETE_PAGE:
            UI_PageGoTo(page, PAGE_FORWARD, "/view/rulers/delete/");
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildRulersPage(page_t *page, uint32_t direction) {
    rulers_page_t *record = (rulers_page_t *)UI_AttachPageRecord(page, UI_RulersPageProc, sizeof(rulers_page_t));
    UI_SetPageTitle(page, direction, textRulers);
    UI_SetPageBackButton(page, page->widget, RULERS_CMD_BACK);
    i_list_t *list = record->list = UI_ViewList(page, 1);
    I_ListAddRow(list, ROW_TEXT, textViewShowRulers, ROW_CHECK_INT, &host_values.show_rulers, ROW_NO_TOGGLE, 1,
                 ROW_VALUE_TEXT, UI_ViewShortcutText(ACTION_PANEL_RULERS), ROW_CLICK_CMD, ACTION_PANEL_RULERS,
                 ROW_TAGS_END);
    I_ListAddSeparator(list);
    // The check is bound to the copy in the record, and a click sends ACTION_GUIDES_LOCK; the mark
    // follows from the snapshot at the next think.
    record->lock_row = I_ListAddRow(list, ROW_TEXT, textLockGuides, ROW_CHECK_INT, &record->guides_locked,
                                    ROW_NO_TOGGLE, 1, ROW_CLICK_CMD, ACTION_GUIDES_LOCK, ROW_TAGS_END);
    i_row_t *color =
        I_ListAddRow(list, ROW_TEXT, textRulersSetGuideColor, ROW_CLICK_CMD, RULERS_CMD_COLOR_PAGE, ROW_TAGS_END);
    UI_ViewSwatch(color, page->widget, host_values.guide_color_v2, RULERS_CMD_COLOR_PAGE);
    // The row and its arrow cell carry the same command, so a click on either opens the create
    // page.
    i_row_t *create = I_ListAddRow(list, ROW_TEXT, textSnapshotGuideCreate, ROW_CLICK_CMD, RULERS_CMD_CREATE_PAGE,
                                   ROW_MARGIN_RIGHT, UI_ViewArrowMargin(), ROW_TAGS_END);
    UI_ViewArrowCell(create, page->widget, RULERS_CMD_CREATE_PAGE);
    record->delete_row = I_ListAddRow(list, ROW_TEXT, textDeleteAllGuides, ROW_CLICK_CMD, RULERS_CMD_DELETE_PAGE,
                                      ROW_MARGIN_RIGHT, UI_ViewArrowMargin(), ROW_TAGS_END);
    UI_ViewArrowCell(record->delete_row, page->widget, RULERS_CMD_DELETE_PAGE);
    UI_ViewFinish(page, direction, list, VIEW_PAGE_WIDTH);
    UI_ViewThink(page);
}

// ---- "/view/rulers/create/" ---------------------------------------------------------------------

static void SetCreateEnabled(create_guides_page_t *record, int32_t on) {
    // The flag and the button's state are changed together here. The procedure tests the flag,
    // because Return in a field reaches the create command without going through the button.
    record->create_enabled = on;
    record->create_button->widget->enabled = on;
}

static void SetFieldEnabled(i_field_t *field, int32_t on) {
    field->widget->enabled = on;
    field->widget->interactive = on;
}

// Tab cycles through the fields that can be edited.
static void UpdateTabOrder(create_guides_page_t *record, int32_t with_spacing) {
    // The spacing field is last, so with a single guide the cycle simply shortens to two stops, 0
    // and 1, and the spacing field drops out with index -1.
    i_field_t *fields[3] = {record->count_field, record->position_field, record->spacing_field};
    int32_t stops = with_spacing ? 3 : 2;
    for (int32_t i = 0; i < 3; i++) {
        int on = i < stops;
        I_FieldSetTabCycle(fields[i], on ? record->page->widget : nullptr, on ? i : -1, stops);
    }
}

static void CreateGuides(create_guides_page_t *record) {
    const snapshot_t *s = sv_current_snapshot;
    // The count comes straight from the field's text, so it may be empty or too large at this
    // point: zero or less ends here, and the upper bound is applied below.
    int32_t count = UI_TypedNumber(record->count_field->text);
    if (s == nullptr || count <= 0) {
        return;
    }
    double position = UI_TypedDecimal(record->position_field->text);
    double spacing = UI_TypedDecimal(record->spacing_field->text);
    int32_t min[2], max[2];
    // With canvas bounds, positions are measured from their top left corner: position 0 on a
    // canvas that begins at x = 200 puts a vertical guide at 200. Without them the series starts
    // from the origin.
    const int32_t *frame = Com_GetCanvasBounds(min, max) ? min : nullptr;
    // A series that is all there already makes no empty undo step.
    if (MissingGuides(s, record->type, count > GUIDE_COUNT_MAX ? GUIDE_COUNT_MAX : count, position, spacing, frame) ==
        0) {
        return;
    }
    snapshot_t *change = SV_BeginChange(textSnapshotGuideCreate, nullptr, 0);
    // The guides go into the new change and not into `s`, which was just for counting. If no
    // change could be opened, nothing is added.
    if (change != nullptr) {
        UI_AddGuideSeries(change, record->type, count, position, spacing, frame);
    }
}

int32_t UI_CreateGuidesPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    create_guides_page_t *record = (create_guides_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    // Any edit makes the button usable again. The range test relies on the ids from TYPE to
    // SPACING standing together, with the count and position commands between them, so a new
    // command must not be put among them unless it is an edit as well.
    if (message >= CREATE_GUIDES_CMD_TYPE && message <= CREATE_GUIDES_CMD_SPACING) {
        SetCreateEnabled(record, 1);
    }
    switch (message) {
    case MSG_THINK: {
        // Spacing has a meaning from the second guide on, so with a count of 1 its row and field
        // are switched off and left out of the tab cycle.
        int with_spacing = UI_TypedNumber(record->count_field->text) > 1;
        I_RowSetEnabled(record->spacing_row, with_spacing);
        SetFieldEnabled(record->spacing_field, with_spacing);
        UpdateTabOrder(record, with_spacing);
        break;
    }
    case CREATE_GUIDES_CMD_BACK:
        UI_PageGoTo(record->page, PAGE_BACK, "/view/rulers/");
        return 1;
    case CREATE_GUIDES_CMD_RETURN:
        // The field gives up the keyboard first, which commits its text
        // (the count is put back into range) and enables the button; then
        // Return does what the button does.
        WG_ClearFocus(WG_GetFocus(), 0);
        [[fallthrough]];
    case CREATE_GUIDES_CMD_CREATE:
        if (record->create_enabled) {
            CreateGuides(record);
            // The button stays off until the next edit, so pressing it twice does not ask for the
            // same series again.
            SetCreateEnabled(record, 0);
        }
        return 1;
    case CREATE_GUIDES_CMD_COUNT: {
        int32_t count = UI_TypedNumber(record->count_field->text);
        char16_t text[16];
        // An empty count or 0 becomes 1, and 250 becomes 100. The corrected number goes back into
        // the field, where MSG_THINK and CreateGuides read it.
        MT_SnPrintfWide(text, 16, u"%i", count < 1 ? 1 : count > GUIDE_COUNT_MAX ? GUIDE_COUNT_MAX : count);
        I_FieldReplaceText(record->count_field, text, 0);
        return 1;
    }
    // There is nothing to store: the combo writes record->type itself and CreateGuides reads the
    // fields when it runs. Enabling the button, done above, is the whole effect.
    case CREATE_GUIDES_CMD_TYPE:
    case CREATE_GUIDES_CMD_POSITION:
    case CREATE_GUIDES_CMD_SPACING:
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_field_t *FieldRow(create_guides_page_t *record, const char16_t *label, int32_t command,
                           const char16_t *first, i_row_t **row_out) {
    i_row_t *row = I_ListAddRow(record->list, ROW_TEXT, label, ROW_HEIGHT, UI_Scale(FIELD_ROW_HEIGHT), ROW_HL_TARGET,
                                0, ROW_HL_PRESS, 0, ROW_TAGS_END);
    i_field_t *field = I_CreateField(row->widget, record->page->widget, GUIDE_FIELD_FLAGS);
    // Enter sends the shared return command, which commits and creates, while leaving the field
    // sends just its own command. The count is therefore corrected without any guides being made.
    field->enter_command = CREATE_GUIDES_CMD_RETURN;
    field->focus_lost_command = command;
    WG_SetLeft(field->widget, WG_EDGE_RIGHT, UI_Scale(VIEW_LIST_MARGIN + FIELD_WIDTH));
    WG_SetRight(field->widget, WG_EDGE_RIGHT, UI_Scale(VIEW_LIST_MARGIN));
    WG_SetTop(field->widget, WG_EDGE_TOP, UI_Scale(4));
    WG_SetBottom(field->widget, WG_EDGE_BOTTOM, UI_Scale(4));
    I_FieldSetText(field, first);
    if (row_out) {
        *row_out = row;
    }
    return field;
}

void UI_BuildCreateGuidesPage(page_t *page, uint32_t direction) {
    create_guides_page_t *record =
        (create_guides_page_t *)UI_AttachPageRecord(page, UI_CreateGuidesPageProc, sizeof(create_guides_page_t));
    UI_SetPageTitle(page, direction, textRulersCreateGuides);
    UI_SetPageBackButton(page, page->widget, CREATE_GUIDES_CMD_BACK);
    // Set before the type row is built, because the combo is bound to this variable.
    record->type = GUIDE_VERTICAL;
    int32_t unit = sv_current_snapshot ? sv_current_snapshot->unit : UNIT_PIXEL;
    i_list_t *list = record->list = UI_ViewList(page, 0);
    i_row_t *type = I_ListAddRow(list, ROW_TEXT, textGuidesType, ROW_HEIGHT, UI_Scale(FIELD_ROW_HEIGHT), ROW_COMBO_VAR,
                                 &record->type, ROW_COMBO_CMD, CREATE_GUIDES_CMD_TYPE, ROW_HL_TARGET, 0, ROW_HL_PRESS,
                                 0, ROW_TAGS_END);
    I_ComboAdd(type->combo, GUIDE_VERTICAL, textGuidesVertical, textGuidesVertical, nullptr);
    I_ComboAdd(type->combo, GUIDE_HORIZONTAL, textGuidesHorizontal, textGuidesHorizontal, nullptr);
    I_RowSetComboWidth(type, UI_Scale(FIELD_WIDTH + 30));
    char16_t label[64];
    record->count_field = FieldRow(record, textGuidesCount, CREATE_GUIDES_CMD_COUNT, u"1", nullptr);
    UI_LabelWithUnit(label, 64, textGuidesPosition, unit);
    record->position_field = FieldRow(record, label, CREATE_GUIDES_CMD_POSITION, u"0", nullptr);
    UI_LabelWithUnit(label, 64, textGuidesSpacing, unit);
    // A starting distance to suit the unit: 1 inch, 10 centimetres, or 100 of any other unit.
    const char16_t *spacing = unit == UNIT_INCH ? u"1" : unit == UNIT_CENTIMETER ? u"10" : u"100";
    record->spacing_field = FieldRow(record, label, CREATE_GUIDES_CMD_SPACING, spacing, &record->spacing_row);
    record->create_button = ButtonRow(list, page->widget, textSnapshotGuideCreate, CREATE_GUIDES_CMD_CREATE);
    // Usable from the start, as the first values already describe a series: one vertical guide at
    // position 0.
    SetCreateEnabled(record, 1);
    UI_ViewFinish(page, direction, list, VIEW_PAGE_WIDTH);
    UI_ViewThink(page);
}

// ---- "/view/rulers/delete/" ---------------------------------------------------------------------

int32_t UI_DeleteGuidesPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // The page is looked up from the widget, since this procedure keeps no state between messages.
    page_t *page = UI_PageOf(widget);
    if (page != nullptr && message != MSG_DESTROY) {
        switch (message) {
        case DELETE_GUIDES_CMD_BACK:
            UI_PageGoTo(page, PAGE_BACK, "/view/rulers/");
            return 1;
        case DELETE_GUIDES_CMD_DELETE:
            // The page is left first and the action runs after it, so nothing below may use `page`
            // again.
            UI_PageGoTo(page, PAGE_BACK, "/view/rulers/");
            Com_ExecuteAction(ACTION_GUIDES_DELETE_ALL, Com_GetActionValue(ACTION_GUIDES_DELETE_ALL), nullptr, nullptr,
                              0, 0);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildDeleteGuidesPage(page_t *page, uint32_t direction) {
    // The record is just large enough for a page pointer, as there are no fields or flags to keep.
    UI_AttachPageRecord(page, UI_DeleteGuidesPageProc, sizeof(page_t *));
    UI_SetPageTitle(page, direction, textRulersDeleteGuides);
    UI_SetPageBackButton(page, page->widget, DELETE_GUIDES_CMD_BACK);
    i_list_t *list = UI_ViewList(page, 0);
    ButtonRow(list, page->widget, textDeleteAllGuides, DELETE_GUIDES_CMD_DELETE);
    UI_ViewFinish(page, direction, list, VIEW_PAGE_WIDTH);
    UI_ViewThink(page);
}
