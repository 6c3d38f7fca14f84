// The canvas widget: a layer over the main view that lets the input fall
// through to the view and carries what floats on the document, here the
// notice box that tells the user something briefly.
//
// The notice has no queue on purpose: a newer message replaces the older
// one, and a hide that names a title only hides that very message, so a
// late "done" of one subsystem never closes another's warning.
//
// The document itself is drawn here from the tiles the image engine
// uploaded this frame, each quad placed through the main view's camera.
#include <math.h>
#include <string.h>

#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "server/sv_display.h"
#include "utilities/stringz.h"

#define NOTICE_TOP (32 + 8)
#define NOTICE_CLOSE 1001
#define NOTICE_MIN_WIDTH 300
#define NOTICE_TITLE_FLAGS 0x880u
#define NOTICE_TEXT_FLAGS 0x800u
#define NOTICE_SHAKE_MS 225

static widget_t *canvas_widget;

static int SameText(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) {
        a++, b++;
    }
    return *a == *b;
}

canvas_t *UI_GetCanvas(void) { return canvas_widget ? (canvas_t *)WG_GetData(canvas_widget) : nullptr; }

void UI_ForgetCanvas(void) { canvas_widget = nullptr; }

static void NoticeStyle(widget_t *box) {
    float rgb[3];
    UI_Hex(rgb, 0xD2AE3C);
    WG_SetFrameColor(box, rgb);
    WG_SetFrameWidth(box, 1);
    UI_Hex(rgb, 0xFED555);
    WG_SetBackground(box, rgb);
    WG_SetRadius(box, UI_Scale(3));
    box->flags |= WG_FLAG_HEADER;
    UI_Hex(box->header_color, 0xFFEFBD);
    box->header_height = 1;
    box->flags |= WG_FLAG_SHADOW;
    box->shadow_offset_x = 0;
    box->shadow_offset_y = 1;
    box->shadow_blur = 10;
    box->shadow_spread = 0;
    box->shadow_opacity = 0.5f;
}

static i_text_t *NoticeLine(widget_t *box, uint32_t flags, int32_t top, int32_t height, float opacity) {
    i_text_t *line = I_CreateText(box);
    line->text_flags = flags;
    UI_Hex(line->color, 0x2E2F08);
    line->opacity = opacity;
    line->widget->hit_testable = 0;
    WG_SetLeft(line->widget, WG_EDGE_LEFT, UI_Scale(12));
    WG_SetRight(line->widget, WG_EDGE_RIGHT, UI_Scale(40));
    WG_SetTop(line->widget, top >= 0 ? WG_EDGE_TOP : WG_EDGE_BOTTOM, top >= 0 ? top : height);
    WG_SetBottom(line->widget, top >= 0 ? WG_EDGE_TOP : WG_EDGE_BOTTOM, top >= 0 ? top + height : 0);
    return line;
}

widget_t *UI_CreateCanvas(widget_t *parent) {
    widget_t *w = WG_Create(parent, WG_HERE);
    w->hit_testable = 0;
    w->saved_handler = w->handler;
    w->handler = UI_CanvasProc;
    canvas_t *c = (canvas_t *)I_AttachData(w, sizeof(canvas_t));

    widget_t *box = WG_Create(w, WG_HERE);
    NoticeStyle(box);
    box->transition = WG_TRANSITION_GROW_FADE;
    box->transition_progress = 0.0f;
    box->visible = 0;
    c->notice = box;
    c->notice_title = NoticeLine(box, NOTICE_TITLE_FLAGS, 0, UI_Scale(38), 1.0f);
    c->notice_text = NoticeLine(box, NOTICE_TEXT_FLAGS, -1, UI_Scale(36), 0.55f);
    r_image_t *close = R_GetMedia("cvl_bulletin_close.png");
    c->notice_close = I_CreateIcon(box, close ? close : R_WhiteImage(), 0x8030, 0);
    widget_t *icon = c->notice_close->widget;
    WG_SetLeft(icon, WG_EDGE_RIGHT, UI_Scale(40));
    WG_SetRight(icon, WG_EDGE_RIGHT, 0);
    WG_SetTop(icon, WG_EDGE_TOP, 0);
    WG_SetBottom(icon, WG_EDGE_TOP, UI_Scale(40));
    icon->command_target = w;
    icon->command_id = NOTICE_CLOSE;
    WG_SetTop(box, WG_EDGE_TOP, UI_Scale(NOTICE_TOP));
    WG_SetBottom(box, WG_EDGE_HEIGHT, UI_Scale(40));
    WG_SetLeft(box, WG_EDGE_CENTER, -UI_Scale(NOTICE_MIN_WIDTH / 2));
    WG_SetRight(box, WG_EDGE_CENTER, UI_Scale(NOTICE_MIN_WIDTH / 2));
    canvas_widget = w;
    return w;
}

// ---- notice -------------------------------------------------------------------------------

int32_t UI_NoticeWidth(const char16_t *title, const char16_t *second_line) {
    int32_t t = R_TextWidth(title, NOTICE_TITLE_FLAGS, -1) + UI_Scale(110);
    int32_t s = R_TextWidth(second_line, NOTICE_TEXT_FLAGS, -1);
    int32_t width = t < s + UI_Scale(30) ? s + UI_Scale(30) : t;
    int32_t least = UI_Scale(NOTICE_MIN_WIDTH);
    return width > least ? width : least;
}

void UI_ShowNotice(const char16_t *title, const char16_t *second_line, int32_t duration, int32_t flags) {
    canvas_t *c = UI_GetCanvas();
    if (!c) {
        return;
    }
    title = title ? title : u"";
    second_line = second_line ? second_line : u"";
    int32_t half = UI_NoticeWidth(title, second_line) / 2;
    WG_SetLeft(c->notice, WG_EDGE_CENTER, -half);
    WG_SetRight(c->notice, WG_EDGE_CENTER, half);
    I_TextSet(c->notice_title, title);
    I_TextSet(c->notice_text, second_line);
    WG_SetBottom(c->notice, WG_EDGE_HEIGHT, UI_Scale(second_line[0] ? 56 : 40));
    if (flags & 1) {
        c->notice->shake_time = NOTICE_SHAKE_MS;
    }
    c->notice_ms = duration;
    c->notice_rate = UI_NOTICE_SHOW_RATE;
}

void UI_ShowTitleNotice(const char16_t *title) { UI_ShowNotice(title, nullptr, 10000, 1); }

// The engine may report the end of its work before the window exists, or
// after it is gone: a hide then has nothing to hide.
void UI_HideNotice(const char16_t *title) {
    canvas_t *c = UI_GetCanvas();
    if (!c) {
        return;
    }
    if (!title || SameText(title, c->notice_title->text)) {
        c->notice_rate = UI_NOTICE_HIDE_RATE;
    }
}

void UI_NoticeStep(canvas_t *c, int32_t ms) {
    if (c->notice_ms > 0) {
        c->notice_ms -= ms < 100 ? ms : 100;
        if (c->notice_ms < 1) {
            c->notice_rate = UI_NOTICE_HIDE_RATE;
        }
    }
    float fade = c->notice_fade + c->notice_rate * (float)ms / 1000.0f;
    c->notice_fade = fade < 0.0f ? 0.0f : fade > 1.0f ? 1.0f : fade;
    c->notice->transition_progress = c->notice_fade;
    c->notice->visible = c->notice_fade > 0.0f;
    c->notice->interactive = c->notice_fade == 1.0f;
}

int32_t UI_CanvasProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    canvas_t *c = (canvas_t *)WG_GetData(widget);
    switch (message) {
    case MSG_THINK:
        if (c) {
            UI_NoticeStep(c, a);
        }
        // The view maps screen points and draws with the camera of this
        // frame, never the last one's.
        if (ui.view) {
            VI_SetCamera(ui.view, &com.camera);
        }
        break;
    case NOTICE_CLOSE:
        if (c) {
            c->notice_rate = UI_NOTICE_HIDE_RATE;
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
