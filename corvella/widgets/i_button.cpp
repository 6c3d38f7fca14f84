// The push button: a label on a rounded gradient with a bright rim line,
// in three looks (switched on, pressed, at rest). Its command goes out like
// every widget's, from the default handler on the release over it.
#include "corvella/widgets/i_local.h"

// Sets up the frame, radius and margins once and leaves the rest to painting, where I_ButtonProc
// picks the colours from the button's current state each time, so a changed label or toggle needs
// no further call here.
i_button_t *I_CreateButton(widget_t *parent, int32_t top, int32_t left, int32_t right, int32_t bottom) {
    widget_t *widget = I_CreateWidget(parent, "corvella/widgets/i_button.cpp:91", I_ButtonProc);
    WG_SetFrameColorHex(widget, "#272727");
    WG_SetRadius(widget, metric_button_radius);
    WG_SetFrameWidth(widget, 1);
    i_button_t *button = (i_button_t *)I_AttachData(widget, sizeof(i_button_t));
    button->widget = widget;
    I_SetMargins(button, top, left, right, bottom);
    return button;
}

void I_ButtonSetLabel(i_button_t *button, const char16_t *text) { I_CopyText(button->label, I_BUTTON_LABEL, text); }

// One set of colours: the rim line, the two ends of the gradient, and the label.
struct button_look_t {
    const char *rim, *top, *bottom, *text;
};

int32_t I_ButtonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_button_t *button = I_DATA(i_button_t, widget);
    if (button && message == MSG_PAINT) {
        static const button_look_t toggled = {"#B5FFB5", "#95E595", "#75C575", "#272727"};
        static const button_look_t pressed = {"#A7A7A7", "#D7D7D7", "#BFBFBF", "#202020"};
        static const button_look_t rest = {"#FFFFFF", "#F2F2F2", "#C1C1C1", "#272727"};
        // Switched on is tested first, so a toggled button looks the same while pressed.
        const button_look_t *look = button->toggled ? &toggled : WG_IsPressTarget(widget) ? &pressed : &rest;
        int32_t w = widget->size[WG_BOX_CONTENT].width, h = widget->size[WG_BOX_CONTENT].height;
        int32_t r = metric_button_radius;
        r_color_t rim = I_HexColor(look->rim), top = I_HexColor(look->top), bottom = I_HexColor(look->bottom);
        R_DrawRoundedRect(0, 0, w, h, r, r, r, r, &rim, &rim, 1.0f, 0);
        // Starts one row lower than the rim shape beneath it, which leaves just the top line of
        // the rim colour showing.
        R_DrawRoundedRect(0, 1, w, h - 1, r, r, r, r, &top, &bottom, 1.0f, 0);
        r_color_t text = I_HexColor(look->text);
        // A disabled button fades its label to 0.4, unless it is switched on.
        float alpha = widget->enabled || button->toggled ? 1.0f : 0.4f;
        R_DrawText(0, 0, w, h, &text, alpha, button->label, TF_CENTER_X | TF_CENTER_Y);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
