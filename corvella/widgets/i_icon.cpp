// The icon: a picture placed in its widget by placement flags, with a
// pressed picture, tints, and one press or hover highlight. It is the small
// image button of rows, fields and pages; its command goes out like every
// widget's.
#include "corvella/widgets/i_local.h"

// Draws one image in a widget, choosing position, tint and highlight afresh at every paint from
// the flags and the press and hover state. Creation sets full opacity, a white tint and the same
// image for both states, and the owner may then change the record's fields. On MSG_PAINT the
// handler draws the highlight, then the image over it, and passes the message on to the default
// handler.
i_icon_t *I_CreateIcon(widget_t *parent, r_image_t *image, uint32_t flags, int32_t offset) {
    widget_t *widget = I_CreateWidget(parent, "corvella/widgets/i_icon.cpp:163", I_IconProc);
    widget->hit_testable = (flags & ICON_NO_HIT) ? 0 : 1;
    i_icon_t *icon = (i_icon_t *)I_AttachData(widget, sizeof(i_icon_t));
    icon->widget = widget;
    icon->image = icon->pressed_image = image;
    icon->flags = flags;
    icon->offset = offset;
    icon->opacity = 1.0f;
    icon->tint[0] = icon->tint[1] = icon->tint[2] = 1.0f;
    // A disabled icon is drawn at about 73% brightness (187 / 255).
    icon->disabled_tint[0] = icon->disabled_tint[1] = icon->disabled_tint[2] = (float)0xBB / 255.0f;
    return icon;
}

// Where the picture goes in a w x h content box.
static void Place(const i_icon_t *icon, const r_image_t *image, int32_t w, int32_t h, int32_t *out_x, int32_t *out_y) {
    uint32_t f = icon->flags;
    int32_t iw = image ? image->width : 0, ih = image ? image->height : 0;
    int32_t x = 0, y = 0;
    // Later tests overwrite earlier ones: centring beats right, and right beats left. The vertical
    // flags work alike.
    if (f & ICON_LEFT) {
        x = icon->offset;
    }
    if (f & ICON_RIGHT) {
        x = w - iw - icon->offset;
    }
    if (f & ICON_CENTER_X) {
        // The halves are cut separately: 24 and 15 give 12 - 7 = 5.
        x = w / 2 - iw / 2;
    }
    if (f & ICON_TOP) {
        y = icon->offset;
    }
    if (f & ICON_BOTTOM) {
        y = h - ih - icon->offset;
    }
    if (f & ICON_CENTER_Y) {
        y = h / 2 - ih / 2;
    }
    // Nudges add up, so ICON_UP_A with ICON_UP_B moves the image up by twice the metric, and
    // opposite nudges of one metric cancel.
    const struct {
        uint32_t flag;
        int32_t *metric;
        int32_t dx, dy;
    } nudges[] = {
        {ICON_UP_A, &metric_icon_nudge1, 0, -1},  {ICON_UP_B, &metric_icon_nudge1, 0, -1},
        {ICON_DOWN_A, &metric_icon_nudge1, 0, 1}, {ICON_DOWN_B, &metric_icon_nudge1, 0, 1},
        {ICON_LEFT1, &metric_icon_nudge1, -1, 0}, {ICON_LEFT2, &metric_icon_nudge2, -1, 0},
        {ICON_RIGHT1, &metric_icon_nudge1, 1, 0}, {ICON_RIGHT2, &metric_icon_nudge2, 1, 0},
    };
    for (const auto &n : nudges) {
        if (f & n.flag) {
            x += n.dx * *n.metric;
            y += n.dy * *n.metric;
        }
    }
    *out_x = x;
    *out_y = y;
}

static void Paint(i_icon_t *icon) {
    widget_t *w = icon->widget;
    int32_t width = w->size[WG_BOX_CONTENT].width, height = w->size[WG_BOX_CONTENT].height;
    int pressed = WG_IsPressTarget(w);
    // The shift and the dimming need an enabled icon with a command. The pressed image and the
    // press backgrounds need only the press.
    int commanding = w->enabled && w->command_id != 0 && pressed;
    r_image_t *image = pressed ? icon->pressed_image : icon->image;
    int32_t x, y;
    Place(icon, image, width, height, &x, &y);
    if (commanding && (icon->flags & ICON_PRESS_SHIFT)) {
        y += 1;
    }
    const float *base = w->enabled ? icon->tint : icon->disabled_tint;
    float dim = commanding && (icon->flags & ICON_PRESS_DIM) ? 0.85f : 1.0f;
    r_color_t tint = {base[0] * dim, base[1] * dim, base[2] * dim};
    int hovered = WG_IsHoverTarget(w);
    // At most one background is drawn, and press flags come before hover flags. A pressed icon
    // without a press flag can still show its hover background.
    if (pressed && (icon->flags & ICON_PRESS_SHADE)) {
        r_color_t black = {0, 0, 0};
        R_DrawRect(0, 0, width, height, &black, 0.1f);
    } else if (pressed && (icon->flags & ICON_PRESS_BLUE)) {
        r_color_t blue = I_HexColor("#373C80");
        R_DrawRect(0, 0, width, height, &blue, 1.0f);
    } else if (hovered && (icon->flags & ICON_HOVER_FAINT)) {
        r_color_t white = {1, 1, 1};
        R_DrawRect(0, 0, width, height, &white, 0.01f);
    } else if (hovered && (icon->flags & ICON_HOVER_BLUE)) {
        r_color_t blue = I_HexColor("#3E438D");
        R_DrawRect(0, 0, width, height, &blue, 1.0f);
    }
    // Without an image the highlight alone is drawn.
    if (image) {
        R_DrawImage(x, y, image, &tint, icon->opacity, (icon->flags & ICON_MIRROR) ? RF_MIRROR_U : 0);
    }
}

int32_t I_IconProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_icon_t *icon = I_DATA(i_icon_t, widget);
    if (icon && message == MSG_PAINT) {
        Paint(icon);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
