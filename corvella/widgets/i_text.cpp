// The text label: most of the interface's words. The text is copied into
// the label, cut whole characters short of its room, so the owner's buffer
// may go away at once.
#include "corvella/widgets/i_local.h"

i_text_t *I_CreateText(widget_t *parent) {
    widget_t *widget = I_CreateWidget(parent, "corvella/widgets/i_text.cpp:63", I_TextProc);
    i_text_t *item = (i_text_t *)I_AttachData(widget, sizeof(i_text_t));
    item->widget = widget;
    item->color[0] = item->color[1] = item->color[2] = 1.0f;
    item->opacity = 1.0f;
    return item;
}

i_text_t *I_CreateTextEx(widget_t *parent, const char16_t *text, uint32_t text_flags) {
    i_text_t *item = I_CreateText(parent);
    I_TextSet(item, text);
    item->text_flags = text_flags;
    return item;
}

void I_TextSet(i_text_t *item, const char16_t *text) { I_CopyText(item->text, I_TEXT_SIZE, text); }

int32_t I_TextProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_text_t *item = I_DATA(i_text_t, widget);
    if (item && message == MSG_PAINT) {
        int32_t y = item->press_offset && WG_IsPressTarget(widget) ? 1 : 0;
        r_color_t color = {item->color[0], item->color[1], item->color[2]};
        R_DrawText(0, y, widget->size[WG_BOX_CONTENT].width, widget->size[WG_BOX_CONTENT].height, &color,
                   item->opacity, item->text, item->text_flags);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
