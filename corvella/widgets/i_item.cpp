// The pattern every item kind follows. What must never happen: two records
// attached to one widget, or a record that outlives its widget. A record
// lives in the widget's inline area or its heap, both of which go with the
// widget, and attaching to a widget that has one already is a fault.
#include <string.h>

#include "corvella/widgets/i_local.h"
#include "utilities/color.h"

widget_t *I_CreateWidget(widget_t *parent, const char *tag,
                         int32_t (*handler)(widget_t *, int32_t, int32_t, int32_t, void *)) {
    widget_t *widget = WG_Create(parent, tag);
    widget->saved_handler = widget->handler;
    widget->handler = handler;
    return widget;
}

void *I_AttachData(widget_t *widget, int32_t size) {
    if (widget->private_data) {
        WG_AssertFail("wg_alloc", 79);
        return widget->private_data;
    }
    void *record;
    if (size <= (int32_t)sizeof(widget->inline_private)) {
        record = widget->inline_private;
        memset(record, 0, (size_t)size);
    } else {
        record = WG_AllocData(widget, size);
    }
    widget->private_size = size;
    widget->private_data = record;
    return record;
}

void I_SetMargins(void *item, int32_t top, int32_t left, int32_t right, int32_t bottom) {
    widget_t *widget = ((i_item_t *)item)->widget;
    const int32_t values[4] = {top, left, right, bottom};
    static_assert(WG_SIDE_TOP == 0 && WG_SIDE_LEFT == 1 && WG_SIDE_RIGHT == 2 && WG_SIDE_BOTTOM == 3,
                  "margins in the order of the arguments");
    for (int side = 0; side < 4; side++) {
        if (widget->margin[side] != values[side]) {
            widget->margin[side] = values[side];
            WG_InvalidateLayout(widget);
        }
    }
}

void I_CopyText(char16_t *out, int32_t room, const char16_t *text) {
    int32_t n = 0;
    for (; text && n < room - 1 && text[n]; n++) {
        out[n] = text[n];
    }
    if (n > 0 && text[n] && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) {
        n--;  // never half a surrogate pair at the cut
    }
    out[n] = 0;
}

void I_SetGradient(widget_t *widget, const char *top, const char *bottom) {
    float colors[2][3];
    Color_ParseHex(colors[0], top);
    Color_ParseHex(colors[1], bottom);
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < 3; i++) {
            widget->background[k][i] = widget->background_target[k][i] = colors[k][i];
        }
    }
    widget->flags |= WG_FLAG_BACKGROUND;
}

r_color_t I_HexColor(const char *hex) {
    float rgb[3];
    Color_ParseHex(rgb, hex);
    return {rgb[0], rgb[1], rgb[2]};
}
