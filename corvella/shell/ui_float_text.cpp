// Short-lived texts above the whole interface: a rising text that confirms
// an action where it happened ("Copied" climbs out of the field and fades),
// and the one shared overlay label that a tool keeps updating while it works
// and lets fade when it stops. Neither takes input.
//
// Both outlive nothing they point at: the anchor widget may go while the
// text still shows (a console closed during the rise), so each keeps the
// anchor's serial and lets go of an anchor whose record was reused.
#include <string.h>

#include "corvella/app/com_shell.h"
#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"

// Draws its texts from the paint handlers of bare widgets that FloatingWidget puts under the root,
// with the whole state in data attached to the widget. A rising text gets a new widget at each
// call; its think handler derives height and fade from the clock and finally requests destruction.
// The overlay's record sits in the ring headed by `overlays`, where FindOverlay looks it up, so a
// repeated show call rewrites the same record and restores full alpha. Its think handler takes
// alpha away at the stored rate, and MSG_DESTROY unlinks the record.
#define FLOAT_TEXT 256
#define RISE_PIXELS 60
#define RISE_HEIGHT 12
#define OVERLAY_HEIGHT 22
#define OVERLAY_PAD 16
#define OVERLAY_KIND 2

struct rising_text_t {
    widget_t *widget;
    widget_t *anchor;
    int32_t anchor_serial;
    int32_t mode;
    int32_t start;
    int32_t duration;
    uint32_t text_flags;
    int32_t x, y;
    float alpha;
    float rise;
    char16_t text[FLOAT_TEXT];
};

struct overlay_text_t {
    overlay_text_t *next, *prev;
    widget_t *widget;
    widget_t *anchor;
    int32_t anchor_serial;
    int32_t mode;
    int32_t kind;
    int32_t x, y;
    float rate;
    float alpha;
    char16_t text[FLOAT_TEXT];
};

// The sentinel starts linked to itself, so an empty ring is one where `next` is the sentinel, and
// linking or unlinking needs no null tests.
static overlay_text_t overlays = {&overlays, &overlays};

// Reads the serial through the saved pointer, so it relies on widget records staying readable
// after their widget is gone. Null means the text has no anchor to follow any more.
static widget_t *Anchor(widget_t *anchor, int32_t serial) {
    return anchor && anchor->serial == serial && !anchor->destroy_requested ? anchor : nullptr;
}

// Returns null while there is no root widget, so both show functions test the result before
// attaching data.
static widget_t *FloatingWidget(int32_t (*handler)(widget_t *, int32_t, int32_t, int32_t, void *)) {
    widget_t *root = WG_GetRoot();
    if (!root) {
        return nullptr;
    }
    widget_t *w = I_CreateWidget(root, WG_HERE, handler);
    w->interactive = 0;
    w->hit_testable = 0;
    WG_RaiseToTop(w);
    return w;
}

// ---- rising text ---------------------------------------------------------------------------

static int32_t RisingProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    rising_text_t *r = (rising_text_t *)WG_GetData(widget);
    if (r && message == MSG_THINK) {
        int32_t elapsed = (int32_t)Std_Milliseconds() - r->start;
        if (r->duration > 0) {
            if (elapsed > r->duration) {
                widget->destroy_requested = 1;
            } else {
                // With a duration of 1000 and 250 elapsed, t is 0.25: the text stands 15 pixels up
                // at alpha 0.75. At exactly the full duration it is still alive but at alpha 0;
                // the next later think requests destruction.
                float t = (float)elapsed / (float)r->duration;
                r->rise = RISE_PIXELS * t;
                r->alpha = 1.0f - t;
            }
        }
    } else if (r && message == MSG_PAINT) {
        widget_t *anchor = Anchor(r->anchor, r->anchor_serial);
        // UI_ShowRisingText sets neither mode nor x, y and rise, so drawing depends on the
        // attached data starting out as zeros.
        if (r->mode != 0) {
            Win_ReportAssert("Found a bug at %s @ %i", "ui_rising_text", __LINE__);
        } else if (anchor) {
            WG_UpdateLayout(anchor);
            int32_t w = R_TextWidth(r->text, r->text_flags, 0x7FFFFFFF), h = UI_Scale(RISE_HEIGHT);
            // Painting is relative to this widget, hence the subtraction of its own origin. An
            // anchor at 300 with inner width 200 and a text 80 wide, seen from a widget at 0, give
            // 300 + 100 - 40 = 360.
            int32_t x = WG_GetContentX(anchor) - WG_GetContentX(widget) + WG_GetInnerWidth(anchor) / 2 - w / 2;
            int32_t y = WG_GetContentY(anchor) - WG_GetContentY(widget) + WG_GetInnerHeight(anchor) / 2 - h / 2;
            r_color_t white = {1, 1, 1};
            R_DrawText(x + r->x, y + r->y - (int32_t)r->rise, w, h, &white, 0.6f * r->alpha, r->text, r->text_flags);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

widget_t *UI_ShowRisingText(widget_t *anchor, int32_t, int32_t, int32_t, int32_t, const char16_t *text,
                            uint32_t text_flags) {
    widget_t *w = FloatingWidget(RisingProc);
    if (!w) {
        return nullptr;
    }
    rising_text_t *r = (rising_text_t *)I_AttachData(w, sizeof(rising_text_t));
    r->widget = w;
    r->anchor = anchor;
    r->anchor_serial = anchor ? anchor->serial : 0;
    r->start = (int32_t)Std_Milliseconds();
    r->duration = UI_RISE_MS;
    r->text_flags = text_flags;
    r->alpha = 1.0f;
    Str_WideCopy(r->text, text ? text : u"", FLOAT_TEXT);
    return w;
}

// ---- overlay text ----------------------------------------------------------------------------

void UI_OverlayTextPlace(widget_t *anchor, int32_t mode, int32_t x, int32_t y, int32_t w, int32_t h,
                         int32_t *out_x, int32_t *out_y) {
    // Under the anchor, x and y are offsets from the middle of its bottom edge; in the other modes
    // they are a point the box is hung on. For the point (100, 50) and a box of 80 by 22,
    // right-below gives (100, 50) and left-above (20, 28). A missing anchor in the first mode ends
    // at (0, 0).
    switch (mode) {
    case OVERLAY_UNDER_ANCHOR:
        if (anchor) {
            WG_UpdateLayout(anchor);
            *out_x = WG_GetContentX(anchor) + WG_GetInnerWidth(anchor) / 2 - w / 2 + x;
            *out_y = WG_GetContentY(anchor) + WG_GetInnerHeight(anchor) + y;
            return;
        }
        break;
    case OVERLAY_RIGHT_BELOW:
        *out_x = x, *out_y = y;
        return;
    case OVERLAY_LEFT_BELOW:
        *out_x = x - w, *out_y = y;
        return;
    case OVERLAY_RIGHT_ABOVE:
        *out_x = x, *out_y = y - h;
        return;
    case OVERLAY_LEFT_ABOVE:
        *out_x = x - w, *out_y = y - h;
        return;
    }
    *out_x = *out_y = 0;
}

static int32_t OverlayProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    overlay_text_t *o = (overlay_text_t *)WG_GetData(widget);
    if (!o) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        // The rate is alpha lost per 1000 units of `a`: at rate 2, a step of 100 takes 0.2. Rate 0
        // never fades, and alpha must drop below zero, not just reach it, before the widget goes.
        o->alpha -= (float)a * o->rate / 1000.0f;
        if (o->alpha < 0.0f) {
            widget->destroy_requested = 1;
        }
        break;
    case MSG_PAINT: {
        int32_t w = R_TextWidth(o->text, 0, 0x7FFFFFFF) + UI_Scale(OVERLAY_PAD), h = UI_Scale(OVERLAY_HEIGHT);
        int32_t x, y;
        UI_OverlayTextPlace(Anchor(o->anchor, o->anchor_serial), o->mode, o->x, o->y, w, h, &x, &y);
        x -= WG_GetContentX(widget);
        y -= WG_GetContentY(widget);
        int32_t r = UI_Scale(3);
        r_color_t black = {0, 0, 0}, white = {1, 1, 1};
        R_DrawRoundedRect(x, y, w, h, r, r, r, r, &black, &black, 0.7f * o->alpha, 0);
        R_DrawText(x, y, w, h, &white, o->alpha, o->text, TF_CENTER_X | TF_CENTER_Y);
        break;
    }
    case MSG_DESTROY:
        o->prev->next = o->next;
        o->next->prev = o->prev;
        // Linking the record to itself makes a second unlink harmless.
        o->next = o->prev = o;
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static overlay_text_t *FindOverlay(void) {
    for (overlay_text_t *o = overlays.next; o != &overlays; o = o->next) {
        if (o->kind == OVERLAY_KIND) {
            return o;
        }
    }
    return nullptr;
}

// A faded overlay stays in the ring from its destroy request until MSG_DESTROY; callers get null
// during that time.
widget_t *UI_GetOverlayText(void) {
    overlay_text_t *o = FindOverlay();
    return o && !o->widget->destroy_requested ? o->widget : nullptr;
}

// Resets the sentinel alone, destroying no widget, so the next show call finds no record and
// creates one.
void UI_ForgetOverlayText(void) { overlays.next = overlays.prev = &overlays; }

widget_t *UI_ShowOverlayText(widget_t *anchor, int32_t mode, int32_t x, int32_t y, float fade_rate,
                             const char16_t *text) {
    overlay_text_t *o = FindOverlay();
    if (!o) {
        widget_t *w = FloatingWidget(OverlayProc);
        if (!w) {
            return nullptr;
        }
        o = (overlay_text_t *)I_AttachData(w, sizeof(overlay_text_t));
        o->widget = w;
        o->kind = OVERLAY_KIND;
        o->next = overlays.next;
        o->prev = &overlays;
        overlays.next->prev = o;
        overlays.next = o;
    }
    o->anchor = anchor;
    o->anchor_serial = anchor ? anchor->serial : 0;
    o->mode = mode;
    o->x = x;
    o->y = y;
    o->rate = fade_rate;
    o->alpha = 1.0f;
    Str_WideCopy(o->text, text ? text : u"", FLOAT_TEXT);
    WG_RaiseToTop(o->widget);
    return o->widget;
}

// The overlay text keeps showing until its owner lets it fade at a rate.
void UI_FadeOverlayText(float fade_rate) {
    overlay_text_t *o = FindOverlay();
    if (o) {
        // Alpha is left as it stands, so the fade continues from the current opacity; without an
        // overlay nothing happens.
        o->rate = fade_rate;
    }
}
