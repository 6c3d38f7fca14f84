// The box: a flat colour that follows a colour its owner keeps, with a
// lighter line along its top, rounded corners and a soft shadow, a little
// darker while pressed. Its look is recomputed every think, so it never
// shows a colour the owner has since changed.
#include "corvella/widgets/i_local.h"
#include "utilities/color.h"

i_box_t *I_CreateBox(widget_t *parent) {
    widget_t *widget = I_CreateWidget(parent, "corvella/widgets/i_box.cpp:79", I_BoxProc);
    widget->flags |= WG_FLAG_SHADOW;
    widget->shadow_offset_x = 0;
    widget->shadow_offset_y = 1;
    widget->shadow_blur = metric_box_shadow_blur;
    widget->shadow_spread = 0;
    widget->shadow_opacity = 0.25f;
    WG_SetRadius(widget, metric_box_radius);
    i_box_t *box = (i_box_t *)I_AttachData(widget, sizeof(i_box_t));
    box->widget = widget;
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
    return box;
}

int32_t I_BoxProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_box_t *box = I_DATA(i_box_t, widget);
    if (box && message == MSG_THINK) {
        float c[3] = {0, 0, 0};
        if (box->hsl) {
            Color_HslToRgb(c, box->hsl[0], box->hsl[1], box->hsl[2]);
        } else if (box->hsv) {
            Color_HsvToRgb(c, box->hsv);
        }
        if (WG_IsPressTarget(widget)) {
            for (float &v : c) {
                v = v - 0.05f < 0 ? 0 : v - 0.05f;
            }
        }
        widget->flags |= WG_FLAG_HEADER | WG_FLAG_BACKGROUND;
        widget->header_height = 1;
        for (int i = 0; i < 3; i++) {
            widget->header_color[i] = c[i] + 0.15f > 1 ? 1 : c[i] + 0.15f;
            for (int k = 0; k < 2; k++) {
                widget->background[k][i] = widget->background_target[k][i] = c[i];
            }
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
