// The zoom page: the view's zoom as a percentage between a zoom-out and a
// zoom-in button, a typed percentage in place of the label, and the view
// commands with their shortcuts.
//
// While the camera glides to a zoom this page asked for, the label shows
// where it is going rather than where it is, so that a click reads as done
// at once; a zoom that came from elsewhere shows as it happens.
#include <math.h>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_line.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_text.h"
#include "utilities/stringz.h"

extern const char16_t *textViewLockView;
extern const char16_t *textLabelOptions;

const char16_t *textZoomTitle = u"Zoom";
const char16_t *textZoomTo100 = u"Zoom to 100%";
const char16_t *textZoomFitOnScreen = u"Fit on screen";
// The page names the tool by its command alone.
const char16_t *textZoomExpose = u"Expose";
const char16_t *textZoomFlip = u"Flip";

// Sizes before scaling; every use passes them through UI_Scale. ZOOM_BOX_PADDING is the total for
// both sides of the label, so 20 leaves 10 on each side of the centred text.
#define ZOOM_ROW_HEIGHT 50
#define ZOOM_BOX_MARGIN 12
#define ZOOM_BOX_PADDING 20
#define SHORTCUT_MARGIN 10
#define OPTIONS_ARROW_MARGIN 28

// Zoom is a base-two logarithm that falls as the percentage grows: 100 gives 0, 200 gives -1 and
// 50 gives 1. The largest value is therefore the farthest out, and zoom_in_limit is the lower
// bound.
float UI_ZoomOfTypedPercent(const char16_t *text) {
    float v = UI_TypedDecimal(text);
    float most = Com_GetMaxZoom();
    // Written as a negated test so that NaN is caught too. Zero and negative entries also end here
    // and zoom all the way out, which keeps them away from the division and the logarithm.
    if (!(v > 0.0f)) {
        return most;
    }
    float zoom = log2f(100.0f / v);
    float least = host_values.zoom_in_limit;
    return zoom > most ? most : zoom < least ? least : zoom;
}

static void SetEnabled(widget_t *widget, int32_t enabled) { widget->enabled = enabled != 0; }

// The availability is reduced to 0 or 1 before it is compared with the row's own flag, so the
// setter runs only when the state really changes and not on every think.
static void EnableRow(i_row_t *row, int32_t action) {
    int32_t on = Com_IsActionAvailable(action) != 0;
    if (row->enabled != on) {
        I_RowSetEnabled(row, on);
    }
}

// Runs on each MSG_THINK and once at the end of UI_BuildZoomPage. It reads the label, box, icons
// and rows through the record without null checks, so all of them must exist before the first
// call.
static void ThinkZoomPage(zoom_page_t *record) {
    int32_t locked = com.view_locked != 0;
    // A press on the label opens the typed percentage, so disabling the label closes that way in
    // while the view is locked or the expose tool is selected.
    SetEnabled(record->zoom_label->widget, !locked && com.selected_tool != TOOL_EXPOSE);
    SetEnabled(record->zoom_out_icon->widget, Com_IsActionAvailable(ACTION_VIEW_ZOOM_OUT_CENTER));
    SetEnabled(record->zoom_in_icon->widget, Com_IsActionAvailable(ACTION_VIEW_ZOOM_IN_CENTER));
    EnableRow(record->lock_row, ACTION_VIEW_LOCK);
    EnableRow(record->reset_row, ACTION_VIEW_ZOOM_RESET);
    EnableRow(record->fit_row, ACTION_VIEW_FIT_ON_SCREEN);
    EnableRow(record->expose_row, ACTION_TOOL_EXPOSE);
    EnableRow(record->flip_row, ACTION_VIEW_FLIP_HORZ);

    float shown = com.camera.zoom;
    // Arrival is an exact match of camera and target. Clearing the flag here means a later glide
    // started elsewhere is shown by its live value again.
    if (com.camera.zoom == com.target.zoom) {
        record->own_change = 0;
    } else if (record->own_change) {
        shown = com.target.zoom;
    }
    const char16_t *text = Com_FormatZoomPercent(shown, u"%");
    I_TextSet(record->zoom_label, text);
    // Centred on the row whatever width the page took.
    int32_t width =
        R_TextWidth(text, record->zoom_label->text_flags, Str_WideLength(text)) + UI_Scale(ZOOM_BOX_PADDING);
    widget_t *box = record->zoom_box->widget;
    // The mode test catches the first pass, when the box is still anchored to the row's left edge
    // as built. The two offsets add up to the full width even when it is odd: 75 gives -37 and 38.
    if (box->edge_value[WG_AT_LEFT] != -(width / 2) || box->mode_left != WG_EDGE_CENTER) {
        WG_SetLeft(box, WG_EDGE_CENTER, -(width / 2));
        WG_SetRight(box, WG_EDGE_CENTER, width - width / 2);
    }
}

int32_t UI_ZoomPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    zoom_page_t *record = (zoom_page_t *)WG_GetData(widget);
    // Without a record there is nothing to act on, and destruction is left wholly to the default
    // procedure.
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        ThinkZoomPage(record);
        break;
    case ZOOM_CMD_CLOSE:
        // A row runs its action by its first command; this one only closes
        // a transient panel behind it.
        UI_CloseTransientPanelOf(record->page);
        return 1;
    case ZOOM_CMD_OUT:
    case ZOOM_CMD_IN:
        // The flag is set even if the action left the target unchanged; the next think then finds
        // camera and target equal and clears it.
        Com_RunAction(message == ZOOM_CMD_OUT ? ACTION_VIEW_ZOOM_OUT_CENTER : ACTION_VIEW_ZOOM_IN_CENTER);
        record->own_change = 1;
        return 1;
    case ZOOM_CMD_EDIT: {
        // The toggle works on the record's zoom_field slot and gives back null when no field is
        // open afterwards, so the setup below is done only for an open one.
        i_field_t *field = I_ToggleField(&record->zoom_field, record->zoom_box->widget, widget,
                                         FIELD_NUMBER | FIELD_KEYBOARD_TOUCH | FIELD_SPIN_INT);
        if (field) {
            I_SetMargins(field, 2, 2, 2, 2);
            WG_SetLeft(field->widget, WG_EDGE_LEFT, 0);
            WG_SetRight(field->widget, WG_EDGE_RIGHT, 0);
            WG_SetTop(field->widget, WG_EDGE_TOP, 0);
            WG_SetBottom(field->widget, WG_EDGE_BOTTOM, 0);
            // Starts from the target and not the camera, so opening the field in the middle of a
            // glide offers the zoom being approached.
            I_FieldSetText(field, Com_FormatZoomPercent(com.target.zoom, nullptr));
            field->enter_command = ZOOM_CMD_TYPED;
            field->focus_lost_command = ZOOM_CMD_EDIT_END;
            WG_SetFocus(field->widget, wg.last_pointer.device);
        }
        return 1;
    }
    case ZOOM_CMD_OPTIONS:
        UI_PageGoTo(record->page, PAGE_FORWARD, "/zoom/options/");
        return 1;
    case ZOOM_CMD_TYPED:
        // The label is disabled under a lock, but a field opened earlier can still send its text,
        // so the lock is tested again here.
        if (!com.view_locked) {
            Com_SetTargetZoom(UI_ZoomOfTypedPercent((const char16_t *)p));
            record->own_change = 1;
        }
        return 1;
    case ZOOM_CMD_EDIT_END:
        // The slot may already be empty when this arrives. The widget is only marked for
        // destruction, and the slot is cleared at once so that nothing reaches the outgoing field
        // through the record.
        if (record->zoom_field) {
            record->zoom_field->widget->destroy_requested = 1;
            record->zoom_field = nullptr;
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_icon_t *ZoomIcon(widget_t *row, widget_t *page_widget, const char *picture, int32_t left_of_centre,
                          int32_t command) {
    i_icon_t *icon = I_CreateIcon(row, R_FindImage(picture), ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_SHIFT, 0);
    // Each button takes its half of the row, so its picture sits clear of
    // the box in the middle.
    widget_t *w = icon->widget;
    if (left_of_centre) {
        WG_SetLeft(w, WG_EDGE_LEFT, 0);
        WG_SetRight(w, WG_EDGE_CENTER, 0);
    } else {
        WG_SetLeft(w, WG_EDGE_CENTER, 0);
        WG_SetRight(w, WG_EDGE_RIGHT, 0);
    }
    WG_SetTop(w, WG_EDGE_TOP, 0);
    WG_SetBottom(w, WG_EDGE_BOTTOM, 0);
    // The press is sent to the page's widget, where UI_ZoomPageProc handles the command, and not
    // to the row that holds the icon.
    w->command_target = page_widget;
    w->command_id = command;
    return icon;
}

// The order of the two click commands matters: the action comes first, then the command that
// closes a transient panel. A null shortcut is replaced so that the row is handed a valid text
// pointer.
static i_row_t *CommandRow(i_list_t *list, const char16_t *text, int32_t action) {
    const char16_t *shortcut = IN_GetActionShortcutText(action);
    return I_ListAddRow(list, ROW_TEXT, text, ROW_VALUE_TEXT, shortcut ? shortcut : u"", ROW_MARGIN_RIGHT,
                        UI_Scale(SHORTCUT_MARGIN), ROW_CLICK_CMD, action, ROW_CLICK_CMD, ZOOM_CMD_CLOSE, ROW_TAGS_END);
}

void UI_BuildZoomPage(page_t *page, uint32_t direction) {
    zoom_page_t *record = (zoom_page_t *)UI_AttachPageRecord(page, UI_ZoomPageProc, sizeof(zoom_page_t));
    UI_SetPageTitle(page, direction, textZoomTitle);
    i_list_t *list = record->list = I_CreateList(page->widget, LIST_HL_TARGET | LIST_SEPARATOR_LINES | LIST_ZEBRA);
    widget_t *w = page->widget;

    // Both highlights are off because this row is not a command itself; its buttons and label take
    // the presses.
    i_row_t *zoom_row = record->zoom_row = I_ListAddRow(list, ROW_HEIGHT, UI_Scale(ZOOM_ROW_HEIGHT), ROW_HL_TARGET,
                                                        0, ROW_HL_PRESS, 0, ROW_TAGS_END);
    record->zoom_out_icon = ZoomIcon(zoom_row->widget, w, "cvl_page_zoom_out.png", 1, ZOOM_CMD_OUT);
    widget_t *out = record->zoom_out_icon->widget;
    // The button's right edge lies on the row's centre line, so this one-sided frame draws the
    // divider between the two halves.
    out->frame_width[WG_SIDE_RIGHT] = 1;
    WG_SetFrameColorHex(out, "#272727");
    record->zoom_in_icon = ZoomIcon(zoom_row->widget, w, "cvl_page_zoom_in.png", 0, ZOOM_CMD_IN);

    widget_t *box = WG_Create(zoom_row->widget, "zoom_box");
    record->zoom_box = (i_box_t *)I_AttachData(box, sizeof(i_box_t));
    record->zoom_box->widget = box;
    box->flags |= WG_FLAG_BACKGROUND | WG_FLAG_HEADER;
    WG_SetBackgroundHex(box, "#464646");
    box->opacity = 1.0f;
    box->header_height = 1;
    box->header_color[0] = box->header_color[1] = box->header_color[2] = 0x55 / 255.0f;
    for (int32_t side = 0; side < 4; side++) {
        box->frame_width[side] = 1;
    }
    WG_SetFrameColorHex(box, "#272727");
    WG_SetRadius(box, UI_Scale(3));
    WG_SetTop(box, WG_EDGE_TOP, UI_Scale(ZOOM_BOX_MARGIN));
    WG_SetBottom(box, WG_EDGE_BOTTOM, UI_Scale(ZOOM_BOX_MARGIN));
    // Provisional edges: ThinkZoomPage centres the box and gives it a width once there is a text
    // to measure.
    WG_SetLeft(box, WG_EDGE_LEFT, 0);
    WG_SetRight(box, WG_EDGE_RIGHT, 0);
    record->zoom_label = I_CreateTextEx(box, u"", TF_CENTER_X | TF_CENTER_Y);
    widget_t *label = record->zoom_label->widget;
    WG_SetLeft(label, WG_EDGE_LEFT, 0);
    WG_SetRight(label, WG_EDGE_RIGHT, 0);
    WG_SetTop(label, WG_EDGE_TOP, 0);
    WG_SetBottom(label, WG_EDGE_BOTTOM, 0);
    label->command_target = w;
    label->command_id = ZOOM_CMD_EDIT;

    I_ListAddSeparator(list);
    // The tick is read through the option accessor while ACTION_VIEW_LOCK does the switching.
    // ROW_NO_TOGGLE keeps the row from changing the option a second time on the same click.
    record->lock_row = I_ListAddRow(list, ROW_TEXT, textViewLockView, ROW_CHECK_ACCESS, Com_OptionAccessor(COM_OPTION_VIEW_LOCKED), ROW_NO_TOGGLE,
                                    1, ROW_CLICK_CMD, ACTION_VIEW_LOCK, ROW_CLICK_CMD, ZOOM_CMD_CLOSE, ROW_TAGS_END);
    I_ListAddSeparator(list);
    record->reset_row = CommandRow(list, textZoomTo100, ACTION_VIEW_ZOOM_RESET);
    record->fit_row = CommandRow(list, textZoomFitOnScreen, ACTION_VIEW_FIT_ON_SCREEN);
    record->expose_row = CommandRow(list, textZoomExpose, ACTION_TOOL_EXPOSE);
    record->flip_row = CommandRow(list, textZoomFlip, ACTION_VIEW_FLIP_HORZ);
    // This row has no closing command, since it moves on to another page within the same panel.
    I_ListAddRow(list, ROW_TEXT, textLabelOptions, ROW_ICON_RIGHT, R_FindImage("cvl_page_arrow_right.png"),
                 ROW_MARGIN_RIGHT, UI_Scale(OPTIONS_ARROW_MARGIN), ROW_CLICK_CMD, ZOOM_CMD_OPTIONS, ROW_TAGS_END);

    UI_FinishPageList(page, direction, list);
    // Fills in the label, the box width and the enabled states now, so the page does not wait for
    // its first MSG_THINK to look right.
    ThinkZoomPage(record);
}
