// The background page: the document's background colour as hue,
// saturation and value, and whether the background layer shows at all. The
// colour only changes while the background layer holds no pixels; a drag of
// a slider is one undo step. "Transparent" hides the layer at once and is
// not an undo step, like the switch it stands for on a new document.
#include "corvella/app/com_public.h"
#include "corvella/panels/p_layer.h"
#include "corvella/panels/p_local.h"
#include "server/sv_grid.h"
#include "server/sv_public.h"
#include "utilities/stringz.h"

// Keeps three colour sliders and a checkbox in step with the current snapshot. On each think
// message the page procedure either writes a moved slider's colour to the document or reads the
// document's colour back, then handles the checkbox and sets it again from the layer's visible
// flag. Colour goes through SV_BeginChange, while visibility is written straight into the
// snapshots. The row and slider builders tie the controls to the caller's values by pointer, with
// change flags telling the procedure what moved.
const char16_t *textBackgroundPanelBackground = u"Background";
extern const char16_t *textComHue;
extern const char16_t *textComSaturation;
extern const char16_t *textComValue;
const char16_t *textBackgroundTransparent = u"Transparent";
extern const char16_t *textSetBackgroundColor;
const char16_t *textErrorBackgroundLayerMustBeEmpty = u"Background layer must be empty to change color";
extern const char16_t *textLockedLayer;

// Null while the server is not running, so callers have to test the result.
static snapshot_t *Current(void) { return SV_IsRunning() ? sv_current_snapshot : nullptr; }

// A missing snapshot or background layer counts as not hidden, which leaves the checkbox clear.
static int IsHidden(snapshot_t *s) {
    layer_t *background = s ? SV_GetBackgroundLayer(s) : nullptr;
    return background && !(background->flags & LAYER_VISIBLE);
}

// Without a snapshot the record keeps the colour it had.
static void ReadColour(background_page_t *record) {
    snapshot_t *s = Current();
    if (s) {
        for (int32_t i = 0; i < 3; i++) {
            record->colour[i] = s->backgroundHsv[i];
        }
    }
}

// Both refusals come before SV_BeginChange, so a refused colour begins no change. They also read
// the document's colour back, which returns the sliders to where they were.
static void SetColour(background_page_t *record) {
    snapshot_t *s = Current();
    layer_t *background = s ? SV_GetBackgroundLayer(s) : nullptr;
    if (!background) {
        return;
    }
    // Tested before the lock: a layer that holds pixels and is locked shows only this notice.
    if (!SV_IsLayerEmpty(background)) {
        Shell_ShowNotice(textErrorBackgroundLayerMustBeEmpty, nullptr, 10000, 1);
        ReadColour(record);
        return;
    }
    if (background->flags & LAYER_PIXEL_LOCK) {
        Shell_ShowNotice(textLockedLayer, nullptr, 10000, 1);
        ReadColour(record);
        return;
    }
    // The colour is written to the snapshot returned here, not to the one the checks looked at. If
    // null comes back, this movement is dropped.
    snapshot_t *changed = SV_BeginChange(textSetBackgroundColor, "background", 0);
    if (changed) {
        SV_SetBackgroundColor(changed, record->colour[0], record->colour[1], record->colour[2]);
    }
}

// "Transparent" stands outside the history: every step of it shows the
// background the same way, so undo and redo neither bring the background
// back nor take it away.
static void ShowInStep(snapshot_t *s, int shown) {
    layer_t *background = SV_GetBackgroundLayer(s);
    // The left side is 0 or 1, so `shown` must be exactly 0 or 1 too. With 2 the comparison would
    // differ every time and the flag would flip on each call. Steps that already agree are neither
    // changed nor marked dirty.
    if (background && ((background->flags & LAYER_VISIBLE) != 0) != shown) {
        background->flags ^= LAYER_VISIBLE;
        SV_MarkDirty(&s->header);
    }
}

// The new state is the inverse of the layer's own flag, not the checkbox's value. The current
// snapshot is set first, then the walks go outward from it in both directions, so every step they
// reach ends with the same visibility.
static void ToggleTransparent(snapshot_t *s, layer_t *background) {
    int shown = !(background->flags & LAYER_VISIBLE);
    SV_SetLayerVisible(background, shown);
    SV_MarkDirty(&s->header);
    for (snapshot_t *o = SV_GetPrevSnapshot(s); o; o = SV_GetPrevSnapshot(o)) {
        ShowInStep(o, shown);
    }
    for (snapshot_t *o = SV_GetNextSnapshot(s); o; o = SV_GetNextSnapshot(o)) {
        ShowInStep(o, shown);
    }
}

int32_t UI_BackgroundPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    background_page_t *record = (background_page_t *)WG_GetData(widget);
    if (record) {
        int busy = Com_IsToolBusy();
        switch (message) {
        case MSG_THINK: {
            // The flags are copied and cleared before anything acts on them, so one movement is
            // handled once. A movement made while a tool is busy is dropped, not kept for later:
            // the else branch puts the document's colour back into the sliders.
            int colour_changed = record->colour_changed, visibility_changed = record->visibility_changed;
            record->colour_changed = record->visibility_changed = 0;
            if (colour_changed && !busy) {
                SetColour(record);
            } else {
                ReadColour(record);
            }
            // Fetched again because SetColour may just have begun a change.
            snapshot_t *s = Current();
            layer_t *background = s ? SV_GetBackgroundLayer(s) : nullptr;
            if (visibility_changed && !busy && background) {
                ToggleTransparent(s, background);
            }
            // Overwrites what the checkbox stored, so a click that was not carried out does not
            // stay visible.
            record->transparent = IsHidden(s);
            break;
        }
        case BACKGROUND_CMD_BACK:
            UI_PageBack(record->page);
            return 1;
        case BACKGROUND_CMD_PICK:
            // The picker cannot take over from a tool that is in the middle of its work.
            if (!busy) {
                Com_SetTool(TOOL_BACKGROUND, 0);
            }
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The checkbox keeps both pointers, so they must outlive the row; `changed` may be null. The row
// is returned so the caller can place more controls beside the box.
widget_t *UI_AddTransparentRow(widget_t *parent, int32_t top, int32_t height, int32_t *transparent,
                               int32_t *changed) {
    widget_t *row = WG_Create(parent, WG_HERE);
    WG_SetLeft(row, WG_EDGE_LEFT, 0);
    WG_SetRight(row, WG_EDGE_RIGHT, 0);
    WG_SetTop(row, WG_EDGE_TOP, top);
    WG_SetBottom(row, WG_EDGE_HEIGHT, height);
    i_checkbox_t *box = I_CreateCheckbox(row, UI_Scale(31), 0);
    Str_WideCopy(box->label, textBackgroundTransparent, I_CHECKBOX_LABEL);
    box->record = transparent;
    box->offset = 0;
    // With offset 0 and mask 1 the box works on the lowest bit of *transparent, which suits the 0
    // or 1 from IsHidden.
    box->mask = 1;
    if (changed) {
        box->changed = changed;
    }
    WG_SetLeft(box->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(box->widget, WG_EDGE_WIDTH, UI_Scale(100));
    WG_SetTop(box->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(box->widget, WG_EDGE_BOTTOM, 0);
    return row;
}

// The sliders write directly into hsv and share one change flag, so hsv must live as long as they
// do. `cursor` is passed to each slider in turn and tells the caller where the next control goes.
void UI_AddHsvSliders(widget_t *parent, float hsv[3], int32_t *changed, int32_t *cursor) {
    struct {
        const char16_t *label, *suffix;
        // The maximum is in stored units and the scale turns them into shown ones: a saturation of
        // 0.5 times 100 reads 50%, while hue is stored in degrees and shown as it is.
        float maximum, scale;
        int32_t track;
    } rows[3] = {
        {textComHue, u"°", 360, 1, 4},
        {textComSaturation, u"%", 1, 100, 6},
        {textComValue, u"%", 1, 100, 7},
    };
    for (int32_t i = 0; i < 3; i++) {
        i_slider_t *slider = I_CreateSlider(parent, UI_Scale(4), UI_Scale(4), UI_Scale(4), nullptr, cursor, 0);
        Str_WideCopy(slider->label, rows[i].label, I_SLIDER_LABEL);
        slider->record = &hsv[i];
        slider->offset = 0;
        if (changed) {
            slider->changed = changed;
        }
        slider->minimum = 0;
        slider->maximum = rows[i].maximum;
        slider->format = u"%.0f";
        slider->suffix = rows[i].suffix;
        slider->scale = rows[i].scale;
        // Each track gets the whole colour, not just its own component, so it can follow the other
        // two sliders.
        slider->color_source = hsv;
        slider->color_mode = rows[i].track;
    }
}

void UI_BuildBackgroundPage(page_t *page, uint32_t direction) {
    background_page_t *record =
        (background_page_t *)UI_AttachPageRecord(page, UI_BackgroundPageProc, sizeof(background_page_t));
    widget_t *widget = page->widget;
    UI_SetPageTitle(page, direction, textBackgroundPanelBackground);
    UI_SetPageBackButton(page, widget, BACKGROUND_CMD_BACK);
    record->transparent = IsHidden(Current());
    ReadColour(record);

    int32_t cursor = 0;
    UI_AddHsvSliders(widget, record->colour, &record->colour_changed, &cursor);

    int32_t row_h = UI_Scale(36);
    // Placed at the cursor the sliders left behind, directly below them.
    widget_t *row = UI_AddTransparentRow(widget, cursor, row_h, &record->transparent, &record->visibility_changed);
    i_icon_t *picker = I_CreateIcon(row, R_FindImage("cvl_quick_picker.png"),
                                    ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_SHADE, 0);
    // Both sides are measured from the right edge, giving a 40 unit wide picker clear of the 100
    // unit checkbox on the left.
    WG_SetLeft(picker->widget, WG_EDGE_RIGHT, UI_Scale(40));
    WG_SetRight(picker->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(picker->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(picker->widget, WG_EDGE_BOTTOM, 0);
    picker->widget->command_target = widget;
    picker->widget->command_id = BACKGROUND_CMD_PICK;

    UI_SetPageWidth(page, direction != PAGE_FIRST, nullptr);
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor + row_h);
    // Runs one think step at once instead of waiting for the next frame, so the controls start
    // from the document's state.
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
}
