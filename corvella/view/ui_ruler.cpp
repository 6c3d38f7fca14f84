// The rulers' scale, guide labels and corner boxes.
//
// A ruler measures where the canvas coordinate lines cross the edge of the
// visible canvas, so the scale stays true under any rotation and flip: the
// edge is turned into a canvas segment once a frame, and every tick and
// label is a crossing of a coordinate line with it. Near 90 degrees the
// bottom ruler therefore shows y values, and between 15 and 45 degrees from
// an axis one scale fades out while the other fades in.
//
// The label table is rebuilt on every think without allocation and its text
// widths measured then, so painting costs only the drawing.
#include "corvella/view/ui_ruler.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "corvella/render/r_public.h"
#include "corvella/render/r_text.h"
#include "corvella/view/vi_local.h"
#include "server/sv_grid.h"
#include "server/sv_unit.h"
#include "utilities/color.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_sprintf.h"
#include "win/win_window_state.h"

ruler_t *ruler_bottom;
ruler_t *ruler_right;
// Shared by both corners: the think message of either one steps this value, then copies it to both
// trash icons. It stays between 0 and 1.
float ruler_trash_fade;
int32_t ruler_delete_armed;
int32_t ruler_created_guide;

// Interface metrics at 96 dpi.
#define RULER_THICKNESS 22
#define MINOR_TICK 3
#define TEXT_OFFSET 5
#define LABEL_PAD_BOTTOM 6
#define LABEL_PAD_RIGHT 7
#define LABEL_BACK 10
// A numbered step is chosen only if it is wider on screen than this, so neighbouring numbers have
// room.
#define NUMBER_SPACING (9 + 50)
// How far past either end of the ruler a guide may cross and still get a label, since part of its
// box can still reach into view.
#define LABEL_KEEP 50
// Eight decades with a 1 and a 2 step each, plus one closing entry: 8 * 2 + 1.
#define STEP_COUNT 17
// A coordinate line is taken as a segment this long.
#define LINE_REACH 100000.0
#define TRASH_RATE 6.0f

static const uint32_t TICK_COLOR = 0xDDDDDD;

static r_color_t Hex(uint32_t rgb) {
    return {(float)((rgb >> 16) & 0xFF) / 255.0f, (float)((rgb >> 8) & 0xFF) / 255.0f, (float)(rgb & 0xFF) / 255.0f};
}

static int32_t Scale(int32_t v) { return Metric_Scale(v, win_scale_level); }

static int32_t Thickness(void) { return Scale(RULER_THICKNESS); }

// Falls back to the white image when the media is not found, so callers can read width and height
// without a null test.
static r_image_t *Picture(const char *name) {
    r_image_t *image = R_GetMedia(name);
    return image ? image : R_WhiteImage();
}

static int32_t TextWidth(const char16_t *text) { return R_TextWidth(text, 0, 0x7FFFFFFF); }

// ---- creation ---------------------------------------------------------------------------

static void Background(widget_t *w) {
    r_color_t c = Hex(0x424242);
    float rgb[3] = {c.r, c.g, c.b};
    WG_SetBackground(w, rgb);
    w->flags |= WG_FLAG_BACKGROUND;
}

// Builds the ruler widget, its corner box and the icons in it. The two kinds differ in which side
// carries the frame line, where the corner sits, and the resize grip, which only the right ruler's
// corner has.
static ruler_t *CreateRuler(widget_t *parent, int32_t kind, const char *tag) {
    widget_t *w = WG_Create(parent, tag);
    w->saved_handler = w->handler;
    w->handler = UI_RulerProc;
    r_color_t band = Hex(0x272727);
    float rgb[3] = {band.r, band.g, band.b};
    WG_SetFrameColor(w, rgb);
    Background(w);
    w->frame_width[kind == RULER_BOTTOM ? WG_SIDE_TOP : WG_SIDE_LEFT] = 1;
    WG_InvalidateLayout(w);
    // The bottom ruler never sets resize_icon, yet the corner handler tests it for null, so the
    // attached record has to start out zeroed.
    ruler_t *ruler = (ruler_t *)I_AttachData(w, sizeof(ruler_t));
    ruler->widget = w;
    ruler->kind = kind;

    widget_t *corner = WG_Create(w, tag);
    corner->saved_handler = corner->handler;
    corner->handler = UI_RulerCornerProc;
    corner->flags |= WG_FLAG_HEADER | WG_FLAG_SHADOW;
    r_color_t header = Hex(0x666666);
    corner->header_color[0] = header.r, corner->header_color[1] = header.g, corner->header_color[2] = header.b;
    corner->header_height = 1;
    Background(corner);
    WG_SetFrameColor(corner, rgb);
    corner->shadow_offset_x = corner->shadow_offset_y = 0;
    corner->shadow_blur = 5;
    corner->shadow_spread = 0;
    corner->shadow_opacity = 0.4f;
    int32_t R = Thickness();
    if (kind == RULER_BOTTOM) {
        WG_SetLeft(corner, WG_EDGE_RIGHT, R);
        corner->frame_width[WG_SIDE_LEFT] = 1;
    } else {
        WG_SetTop(corner, WG_EDGE_BOTTOM, R + 1);
        corner->frame_width[WG_SIDE_TOP] = 1;
        corner->flags |= WG_FLAG_CLIP_SHADOW;
        r_image_t *grip = Picture("cvl_resize.png");
        ruler->resize_icon = I_CreateIcon(corner, grip, 0, 0);
        widget_t *icon = ruler->resize_icon->widget;
        // Presses must reach the corner underneath, as its handler answers the hit test; the same
        // goes for the trash icon below.
        icon->hit_testable = 0;
        WG_SetLeft(icon, WG_EDGE_LEFT, R - grip->width);
        WG_SetTop(icon, WG_EDGE_TOP, R - grip->height + 1);
        WG_SetRight(icon, WG_EDGE_WIDTH, grip->width);
        WG_SetBottom(icon, WG_EDGE_HEIGHT, grip->height);
    }
    WG_InvalidateLayout(corner);
    ruler->corner = corner;
    ruler->trash_icon = I_CreateIcon(corner, Picture("cvl_page_trashcan_small.png"), ICON_CENTER_X | ICON_CENTER_Y, 0);
    ruler->trash_icon->widget->hit_testable = 0;
    ruler->trash_icon->widget->transition = WG_TRANSITION_GROW_FADE;
    ruler->trash_icon->widget->transition_progress = 0.0f;
    return ruler;
}

// Makes the ruler along the bottom edge, whatever the name suggests, and the function below makes
// the right one. Each overwrites its global, which the corner handler reads.
widget_t *UI_CreateVerticalRuler(widget_t *parent) {
    ruler_bottom = CreateRuler(parent, RULER_BOTTOM, WG_HERE);
    return ruler_bottom->widget;
}

widget_t *UI_CreateHorizontalRuler(widget_t *parent) {
    ruler_right = CreateRuler(parent, RULER_RIGHT, WG_HERE);
    return ruler_right->widget;
}

// Drops the pointers and resets the shared state, but destroys no widget. The corner handler tests
// both pointers for null, so a think after this call is harmless to it.
void UI_ForgetRulers(void) {
    ruler_bottom = ruler_right = nullptr;
    ruler_trash_fade = 0.0f;
    ruler_delete_armed = ruler_created_guide = 0;
}

// Handles both corners. The frame hit test answers nonzero only while the window is in its normal
// state; a think drives the trash fade and icon visibility, then still goes on to the default
// handler.
int32_t UI_RulerCornerProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_HITTEST_FRAME) {
        int state = Win_GetWindowState();
        return state == WIN_STATE_NORMAL ? 5 : 0;
    }
    if (message == MSG_THINK) {
        // The trash shows while a guide is held on either ruler and deletion is armed, so dragging
        // from one ruler lights up both corners.
        int held = ((ruler_right && ruler_right->held_guide) || (ruler_bottom && ruler_bottom->held_guide)) &&
                   ruler_delete_armed;
        // The message's a is elapsed milliseconds. With a = 50 the step is 50 * 6 / 1000 = 0.3,
        // and the clamp below stops the fade at 0 or 1.
        float step = (float)a * TRASH_RATE / 1000.0f;
        ruler_trash_fade += held ? step : -step;
        ruler_trash_fade = ruler_trash_fade < 0.0f ? 0.0f : ruler_trash_fade > 1.0f ? 1.0f : ruler_trash_fade;
        ruler_t *rulers[2] = {ruler_bottom, ruler_right};
        for (ruler_t *r : rulers) {
            if (!r) {
                continue;
            }
            r->trash_icon->widget->transition_progress = ruler_trash_fade;
            r->trash_icon->widget->visible = ruler_trash_fade > 0.0f;
            if (r->resize_icon && r->corner == widget) {
                // Asks this same handler the hit test question, so the grip is visible just when
                // the corner would answer as a resize frame. It vanishes at once when the trash is
                // wanted, while the trash icon itself fades.
                r->resize_icon->widget->visible = !held && UI_RulerCornerProc(widget, MSG_HITTEST_FRAME, 0, 0, p) != 0;
            }
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- scale --------------------------------------------------------------------------------

static snapshot_t *Snapshot(void) { return VI_Snapshot(); }

static int32_t Unit(void) {
    snapshot_t *s = Snapshot();
    return s ? s->unit : UNIT_PIXEL;
}

static double UnitToPixels(double v) {
    snapshot_t *s = Snapshot();
    return s ? SV_UnitToPixels(s, v) : v;
}

// Returns the distance between ticks in canvas pixels: the smallest table step wider on screen
// than the number spacing, moved back by finer entries. With pixels, scale 1 and a spacing of 59,
// the steps 1, 2, 10 and 20 fail and 100 is taken; finer = 2 then gives 10. Two entries back is a
// tenth, except at the start of the table, where the index stops at 0.
float UI_RulerTickStep(view_t *view, int32_t finer, const char16_t **format) {
    static double pixel_steps[STEP_COUNT], unit_steps[STEP_COUNT];
    // The tables are filled on the first call. Entry 0 becomes 1, so its zero start doubles as the
    // not-yet-filled mark.
    if (pixel_steps[0] == 0.0) {
        for (int i = 0; i < 8; i++) {
            pixel_steps[2 * i] = pow(10.0, i);
            pixel_steps[2 * i + 1] = 2.0 * pow(10.0, i);
            unit_steps[2 * i] = pow(10.0, i - 2);
            unit_steps[2 * i + 1] = 2.0 * pow(10.0, i - 2);
        }
        pixel_steps[16] = 1e8;
        unit_steps[16] = 1e6;
    }
    int pixels = Unit() == UNIT_PIXEL;
    const double *table = pixels ? pixel_steps : unit_steps;
    // The scale is canvas pixels per screen pixel, hence the division below; a zero or negative
    // one is taken as 1.
    float s = view->scale > 0.0f ? view->scale : 1.0f;
    int i = 0;
    while (i < STEP_COUNT && UnitToPixels(table[i]) / s <= (double)Scale(NUMBER_SPACING)) {
        i++;
    }
    // Even the largest step is too narrow. The caller gets 0 with its format untouched and must
    // draw nothing, since a loop stepping by 0 would not end.
    if (i == STEP_COUNT) {
        return 0.0f;
    }
    int j = i - finer > 0 ? i - finer : 0;
    // The decimals follow the unit step: entries 0 and 1 are 0.01 and 0.02, entries 2 and 3 are
    // 0.1 and 0.2, and from 1 upwards whole numbers do.
    if (format) {
        *format = pixels ? u"%.0f" : j < 2 ? u"%.2f" : j < 4 ? u"%.1f" : u"%.0f";
    }
    return (float)UnitToPixels(table[j]);
}

// The ruler's content origin relative to the view's content origin.
void UI_RulerOrigin(ruler_t *ruler, int32_t *ox, int32_t *oy) {
    view_t *view = com_shell.view;
    // The layout is updated before the content positions are read from it. Without a view the
    // ruler's own position is returned unshifted.
    WG_UpdateLayout(ruler->widget);
    *ox = WG_GetContentX(ruler->widget) - (view ? WG_GetContentX(view->widget) : 0);
    *oy = WG_GetContentY(ruler->widget) - (view ? WG_GetContentY(view->widget) : 0);
}

// Canvas to screen: take off the camera position, apply the 2 by 2 matrix, then add the view's
// centre and offset. The ruler edge goes to canvas space through VI_ScreenToCanvasXD and crossings
// come back through here, so the two must stay inverses or ticks drift off their lines.
static double ScreenX(const view_t *v, double cx, double cy) {
    const float *m = v->canvas_to_screen;
    return (cx - v->camera.x) * m[0] + (cy - v->camera.y) * m[1] + ceil(v->width * 0.5) + v->offset_x;
}

static double ScreenY(const view_t *v, double cx, double cy) {
    const float *m = v->canvas_to_screen;
    return (cx - v->camera.x) * m[2] + (cy - v->camera.y) * m[3] + ceil(v->height * 0.5) + v->offset_y;
}

// Turns the ruler's edge of the visible canvas, after the insets, into canvas points p0 and p1.
// For an unknown kind it returns 0 and leaves both unset, so callers must test the result.
int32_t UI_RulerCanvasSpan(ruler_t *ruler, view_t *view, double p0[2], double p1[2]) {
    double w = view->width, h = view->height;
    double ax, ay, bx, by;
    if (ruler->kind == RULER_BOTTOM) {
        ay = by = h - view->inset_bottom;
        ax = view->inset_left;
        bx = w - view->inset_right;
    } else if (ruler->kind == RULER_RIGHT) {
        ax = bx = w - view->inset_right;
        ay = view->inset_top;
        by = h - view->inset_bottom;
    } else {
        Win_ReportAssert("Found a bug at %s @ %i", "ui_ruler", 663);
        return 0;
    }
    p0[0] = VI_ScreenToCanvasXD(view, ax, ay);
    p0[1] = VI_ScreenToCanvasYD(view, ax, ay);
    p1[0] = VI_ScreenToCanvasXD(view, bx, by);
    p1[1] = VI_ScreenToCanvasYD(view, bx, by);
    return 1;
}

// Where the canvas line through (ax, ay)-(bx, by) crosses the span; 0 when
// they are parallel.
static int Cross(double ax, double ay, double bx, double by, const double p0[2], const double p1[2], double out[2]) {
    // Intersects two endless lines by determinants, so a crossing beyond the span's ends also
    // counts and callers do the limiting. For x = 10 and a span from (0, 50) to (200, 50), d is
    // -2e7, t is 1e6 and u is -1e4, which gives (10, 50). d is zero for parallel lines.
    double d = (ax - bx) * (p0[1] - p1[1]) - (ay - by) * (p0[0] - p1[0]);
    if (fabs(d) < 0.001) {
        return 0;
    }
    double t = ax * by - ay * bx, u = p0[0] * p1[1] - p0[1] * p1[0];
    out[0] = (t * (p0[0] - p1[0]) - (ax - bx) * u) / d;
    out[1] = (t * (p0[1] - p1[1]) - (ay - by) * u) / d;
    return 1;
}

// The crossing of the canvas line (vertical: x = v, else y = v) with the
// ruler's edge, as ruler coordinates.
static int CrossLine(ruler_t *ruler, view_t *view, const double p0[2], const double p1[2], int vertical, double v,
                     double *rx, double *ry) {
    double c[2];
    int hit = vertical ? Cross(v, 0, v, LINE_REACH, p0, p1, c) : Cross(0, v, LINE_REACH, v, p0, p1, c);
    if (!hit) {
        return 0;
    }
    int32_t ox, oy;
    UI_RulerOrigin(ruler, &ox, &oy);
    *rx = ScreenX(view, c[0], c[1]) - ox;
    *ry = ScreenY(view, c[0], c[1]) - oy;
    return 1;
}

// Weight of one axis direction: 1 within 15 degrees, 0 beyond 45 and linear between, so 30 degrees
// off gives 15 / 30 = 0.5.
static float Facing(float rotation, float angle) {
    float d = Math_AngleDistance(rotation, angle);
    return d < 15.0f ? 1.0f : d > 45.0f ? 0.0f : (45.0f - d) / 30.0f;
}

// Gives the opacity for the nearest axis and tells whether this set of lines belongs on this ruler
// now. At 30 degrees the bottom ruler shows x lines at 0.5 and no y lines; at 60 degrees it shows
// y lines at 0.5 and no x lines. At exactly 45 both pass, but with opacity 0.
float UI_RulerScaleAlpha(float rotation, int32_t kind, int32_t y_lines, int32_t *shown) {
    float f0 = Facing(rotation, 0), f90 = Facing(rotation, 90), f180 = Facing(rotation, 180),
          f270 = Facing(rotation, 270);
    float a = fmaxf(fmaxf(f0, f90), fmaxf(f180, f270));
    int across = (kind == RULER_BOTTOM) != (y_lines != 0);
    // x lines on the bottom ruler and y lines on the right one need the
    // view near 0 or 180 degrees; the others near 90 or 270.
    *shown = across ? f90 == 0.0f && f270 == 0.0f : f0 == 0.0f && f180 == 0.0f;
    return a;
}

// Converts canvas pixels to the document's unit, with the resolution as pixels per inch: 300
// pixels at 300 give 1 inch, 25.4 mm or 2.54 cm. A missing or zero resolution counts as 1 to avoid
// dividing by zero.
static double ToUnit(double u) {
    snapshot_t *s = Snapshot();
    int32_t unit = Unit();
    double res = s && s->resolution > 0 ? s->resolution : 1;
    switch (unit) {
    case UNIT_PIXEL:
        return Math_Round(u);
    case UNIT_INCH:
        return u / res;
    case UNIT_MILLIMETER:
        return u / res * 25.4;
    case UNIT_CENTIMETER:
        return u / res * 2.54;
    }
    Win_ReportAssert("Found a bug at %s @ %i", "sv_unit", 99);
    return u;
}

static int32_t UnderGuideLabel(const ruler_t *ruler, int32_t p, const char16_t *text);

static void DrawTicks(ruler_t *ruler, view_t *view, int32_t numbered, int y_lines) {
    const char16_t *format = u"%.0f";
    // Minor ticks use the step two table entries finer, normally a tenth of the numbered one.
    double E = UI_RulerTickStep(view, numbered ? 0 : 2, &format);
    if (E <= 0.0) {
        return;
    }
    int32_t shown;
    float A = UI_RulerScaleAlpha(view->camera.rotation, ruler->kind, y_lines, &shown);
    if (!shown) {
        return;
    }
    // The view may be turned, so the range comes from its diagonal and not from width or height.
    // For 800 by 600 at scale 1, D is 1000; with pan 0 and E = 100 the range is -600 to 600.
    double D = hypot(view->width, view->height), s = view->scale;
    double pan = y_lines ? view->camera.y : view->camera.x;
    double lo = pan - D * s / 2 - E, hi = pan + D * s / 2 + E;
    snapshot_t *snap = Snapshot();
    double G = 0.0, F = 0.0;
    int framed = snap && snap->frameSet;
    if (framed) {
        // Shifts the ticks so that one falls on the frame's origin. Minor ticks use ten of their
        // steps, the numbered step, so both sets share a phase. With F = 130 and d = 100, G is 30,
        // and the line at 130 is numbered 0. Using floor keeps G from going negative: F = -30
        // gives 70.
        double d = numbered ? E : 10.0 * E;
        F = snap->frameMins[y_lines ? 1 : 0];
        G = (F / d - floor(F / d)) * d;
    }
    double first = floor(lo / E) * E + G, end = floor(hi / E) * E + G;
    double p0[2], p1[2];
    if (end <= first || !UI_RulerCanvasSpan(ruler, view, p0, p1)) {
        return;
    }
    for (double v = first; v < end && ruler->label_count < RULER_MAX_LABELS; v += E) {
        double rx, ry;
        if (!CrossLine(ruler, view, p0, p1, !y_lines, v, &rx, &ry)) {
            continue;
        }
        char16_t text[128];
        text[0] = 0;
        if (numbered) {
            MT_SnPrintfWide(text, 128, format, ToUnit(framed ? v - F : v));
            UI_StripNegativeZero(text);
        }
        double along = ruler->kind == RULER_BOTTOM ? rx : ry;
        // The small nudge sends a place on or a hair above a half pixel down, so 10.5 and 10.5004
        // both become 10 and rounding noise does not make marks jitter. Guide labels use the same
        // nudge, which keeps them level with a tick at the same place.
        int32_t p = (int32_t)Math_Round(along - 0.001);
        // Only the number is dropped; the tick line is still drawn.
        if (UnderGuideLabel(ruler, p, text)) {
            text[0] = 0;
        }
        UI_DrawRulerMark(ruler, numbered ? 1 : 0, p, A, text);
    }
}

void UI_DrawRulerTicksX(ruler_t *ruler, view_t *view, int32_t numbered) { DrawTicks(ruler, view, numbered, 0); }

void UI_DrawRulerTicksY(ruler_t *ruler, view_t *view, int32_t numbered) { DrawTicks(ruler, view, numbered, 1); }

// Removes the minus from a number that rounded to zero: "-0.00" becomes "0.00", while "-0.50"
// keeps it because of the 5.
void UI_StripNegativeZero(char16_t *text) {
    if (text[0] != u'-') {
        return;
    }
    for (const char16_t *c = text + 1; *c; c++) {
        if (*c != u'0' && *c != u'.' && *c != u' ') {
            return;
        }
    }
    // The length still counts the minus, so this many characters from text + 1 takes in the
    // terminator.
    memmove(text, text + 1, (size_t)Str_WideLength(text) * sizeof(char16_t));
}

// ---- marks and labels ----------------------------------------------------------------------

static void GuideLabel(int horizontal, int32_t start, int32_t length, const float color[3]) {
    r_image_t *image = Picture(horizontal ? "cvl_page_guide_b.png" : "cvl_page_guide_r.png");
    float pw = (float)image->width, ph = (float)image->height;
    float along = horizontal ? pw : ph, across = horizontal ? ph : pw;
    // Never shorter than the picture, so its two end halves cannot overlap.
    float L = (float)length > along ? (float)length : along;
    // The end halves keep their natural size and the picture's middle column, texture 0.5, is
    // stretched between them. A picture 40 long with start 10 and length 100 is cut at 10, 30, 90
    // and 110.
    float at[4] = {(float)start, start + along / 2, start + L - along / 2, start + L};
    float tex[4] = {0.0f, 0.5f, 0.5f, 1.0f};
    uint8_t r = R_ColorByte(color[0]), g = R_ColorByte(color[1]), b = R_ColorByte(color[2]);
    r_vertex_t v[8];
    for (int i = 0; i < 8; i++) {
        float a = at[i % 4], c = i < 4 ? 0.0f : across;
        float ta = tex[i % 4], tc = i < 4 ? 0.0f : 1.0f;
        v[i] = horizontal ? r_vertex_t{a, c, ta, tc, r, g, b, 255} : r_vertex_t{c, a, tc, ta, r, g, b, 255};
    }
    static const uint32_t indices[18] = {0, 1, 4, 1, 2, 5, 2, 3, 6, 1, 5, 4, 2, 6, 5, 3, 7, 6};
    R_DrawIndexedTriangles(8, 18, v, indices, image, 0);
}

void UI_DrawGuideLabelH(int32_t start, int32_t length, const float color[3]) { GuideLabel(1, start, length, color); }

void UI_DrawGuideLabelV(int32_t start, int32_t length, const float color[3]) { GuideLabel(0, start, length, color); }

// Set by UI_PaintRuler before it draws guide labels; UI_DrawRulerMark reads it for type 2, so a
// mark drawn outside a paint takes the colour of the last one.
static float guide_color[3];

// A guide label's box along the ruler, from the guide's place p.
static int32_t LabelStart(int32_t p) { return p - Scale(LABEL_BACK); }
// Shared by the drawing and both overlap tests; changing the box in one place only would hide the
// wrong labels. At scale 1 a text 30 wide on the bottom ruler gives 30 + 6 + 20 = 56.
static int32_t LabelLength(int bottom, int32_t text_width) {
    return text_width + Scale(bottom ? LABEL_PAD_BOTTOM : LABEL_PAD_RIGHT) + 20;
}

// A scale number that a guide's label would cover in part is left out
// whole, as a label that does not fit beside its neighbour is: half a
// number under a label reads as another number.
static int32_t UnderGuideLabel(const ruler_t *ruler, int32_t p, const char16_t *text) {
    if (!text[0]) {
        return 0;
    }
    int bottom = ruler->kind == RULER_BOTTOM;
    int32_t from = p + Scale(TEXT_OFFSET), to = from + TextWidth(text);
    for (int32_t i = 0; i < ruler->label_count; i++) {
        const ruler_label_t *label = &ruler->labels[i];
        // The table may still name a guide that has since gone. Painting skips such a label, so it
        // must not hide a number either.
        if (!label->shown || !UI_FindGuide(label->guide_id)) {
            continue;
        }
        int32_t start = LabelStart((int32_t)Math_Round(label->pos - 0.001));
        // Touching ends do not count as overlap. At scale 1 on the bottom ruler, a guide at 100
        // with text 30 wide covers 90 to 146: a number 20 wide at 70 spans 75 to 95 and is
        // dropped, one at 60 spans 65 to 85 and stays.
        if (from < start + LabelLength(bottom, label->text_width) && to > start) {
            return 1;
        }
    }
    return 0;
}

// Draws one mark at p along the ruler: type 0 a minor tick, which ignores the text, type 1 a
// numbered tick, type 2 a guide's label box. Null or empty text leaves just the tick or the box.
void UI_DrawRulerMark(ruler_t *ruler, int32_t type, int32_t p, float alpha, const char16_t *text) {
    if (type < 0 || type > 2) {
        Win_ReportAssert("Found a bug at %s @ %i", "ui_ruler", 836);
        return;
    }
    int bottom = ruler->kind == RULER_BOTTOM;
    if (!bottom && ruler->kind != RULER_RIGHT) {
        return;
    }
    int32_t R = Thickness();
    r_color_t tick = Hex(TICK_COLOR);
    int32_t W = text && text[0] ? TextWidth(text) : 0;
    if (type == 0) {
        if (bottom) {
            R_DrawRect(p, -1, 1, Scale(MINOR_TICK), &tick, alpha);
        } else {
            R_DrawRect(-1, p, Scale(MINOR_TICK), 1, &tick, alpha);
        }
        return;
    }
    r_color_t text_color = tick;
    uint32_t flags;
    if (type == 1) {
        int32_t start = Scale(MINOR_TICK) - 1;
        if (bottom) {
            R_DrawRect(p, start, 1, R, &tick, alpha);
        } else {
            R_DrawRect(start, p, R, 1, &tick, alpha);
        }
        flags = bottom ? TF_SMALL | TF_CENTER_Y : TF_SMALL | TF_CENTER_X;
    } else {
        int32_t length = LabelLength(bottom, W);
        if (bottom) {
            UI_DrawGuideLabelH(LabelStart(p), length, guide_color);
        } else {
            UI_DrawGuideLabelV(LabelStart(p), length, guide_color);
        }
        text_color = Hex(0xFFFFFF);
        flags = bottom ? TF_SHADOW_30 | TF_DOWN2 | TF_CENTER_Y : TF_SHADOW_30 | TF_DOWN2 | TF_CENTER_X;
    }
    if (!text || !text[0]) {
        return;
    }
    int32_t at = p + Scale(TEXT_OFFSET);
    if (bottom) {
        R_DrawText(at, 0, W + R, R, &text_color, alpha, text, flags);
    } else {
        R_DrawTextVertical(0, at + 1, R, W + R, &text_color, alpha, text, flags);
    }
}

// Writes the guide's position into the caller's buffer and returns that buffer. The guide's
// snapshot must be set. Without the unit the text still ends in the separating space, which the
// label's measured width then includes.
char16_t *UI_GuideText(const guide_t *guide, int32_t with_unit, char16_t *buffer, int32_t capacity) {
    const snapshot_t *s = guide->snapshot;
    char16_t number[128];
    MT_SnPrintfWide(number, 128, SV_UnitFormat(s->unit, s->resolution), SV_GuidePosition(guide));
    UI_StripNegativeZero(number);
    const char16_t *name = with_unit ? SV_UnitName(s->unit) : u"";
    MT_SnPrintfWide(buffer, capacity, u"%ls %ls", number, name);
    return buffer;
}

guide_t *UI_FindGuide(int32_t id) { return UI_GuideIn(Snapshot(), id); }

// Labels hold serials and not pointers, so a removed guide shows up as a null result here instead
// of a dangling pointer. A null snapshot also gives null.
guide_t *UI_GuideIn(snapshot_t *s, int32_t id) {
    for (guide_t *g = s ? s->guides : nullptr; g; g = g->next) {
        if (g->serial == id) {
            return g;
        }
    }
    return nullptr;
}

// Sorts by place, but puts the held guide last wherever it is. ChooseShownLabels looks for it in
// the last entry, and painting in table order then draws it on top.
int UI_CompareRulerLabels(const ruler_t *ruler, const ruler_label_t *a, const ruler_label_t *b) {
    int ha = a->guide_id == ruler->held_guide, hb = b->guide_id == ruler->held_guide;
    if (ha != hb) {
        return ha ? 1 : -1;
    }
    return a->pos < b->pos ? -1 : a->pos > b->pos ? 1 : 0;
}

// qsort passes no context to its comparison, so the ruler goes through this variable, which must
// be set just before the sort.
static const ruler_t *sorting_ruler;

static int CompareForSort(const void *a, const void *b) {
    return UI_CompareRulerLabels(sorting_ruler, (const ruler_label_t *)a, (const ruler_label_t *)b);
}

// A label's box drawn over its neighbour's would cut that one's number into
// another ("1 3 60" for 10, 35 and 60): a label that does not fit beside
// the next shown one is left out whole. The held guide's label always shows;
// of the others the one further along wins, as it does for a press.
static void ChooseShownLabels(ruler_t *ruler) {
    int bottom = ruler->kind == RULER_BOTTOM;
    int32_t n = ruler->label_count;
    int32_t held_start = 0, held_end = 0;
    // A held_guide of 0 means none is held. The held label is taken off the end, so the loop below
    // sees only the others, in rising order.
    if (n > 0 && ruler->labels[n - 1].guide_id == ruler->held_guide && ruler->held_guide != 0) {
        ruler_label_t *held = &ruler->labels[--n];
        held->shown = 1;
        held_start = LabelStart((int32_t)Math_Round(held->pos - 0.001));
        held_end = held_start + LabelLength(bottom, held->text_width);
    }
    int32_t right_start = INT32_MAX;
    for (int32_t i = n - 1; i >= 0; i--) {
        ruler_label_t *label = &ruler->labels[i];
        int32_t start = LabelStart((int32_t)Math_Round(label->pos - 0.001));
        int32_t end = start + LabelLength(bottom, label->text_width);
        // Equal ends mean there is no held label; a real one cannot look like that, as its length
        // is at least 20.
        int beside_held = held_end == held_start || end <= held_start || start >= held_end;
        label->shown = end <= right_start && beside_held;
        // A hidden label does not move the limit, so the next one is tested against the last
        // shown. At scale 1 with texts 20 wide, guides at 10, 35 and 60 have boxes 0 to 46, 25 to
        // 71 and 50 to 96: 60 shows, 35 runs past 50 and is hidden, and 10 fits.
        if (label->shown) {
            right_start = start;
        }
    }
}

void UI_BuildRulerLabels(ruler_t *ruler) {
    // Cleared before the early return, so without a view or snapshot the ruler paints no stale
    // labels.
    ruler->label_count = 0;
    view_t *view = com_shell.view;
    snapshot_t *s = Snapshot();
    double p0[2], p1[2];
    if (!view || !s || !UI_RulerCanvasSpan(ruler, view, p0, p1)) {
        return;
    }
    int bottom = ruler->kind == RULER_BOTTOM;
    double extent = bottom ? WG_GetInnerWidth(ruler->widget) : WG_GetInnerHeight(ruler->widget);
    double keep = Scale(LABEL_KEEP);
    for (guide_t *g = s->guides; g && ruler->label_count < RULER_MAX_LABELS; g = g->next) {
        if (g->type != GUIDE_VERTICAL && g->type != GUIDE_HORIZONTAL) {
            continue;
        }
        double x, y;
        // Both guide directions are tried on each ruler, since rotation decides which one crosses
        // it. A guide parallel to the edge has no crossing and gets no label.
        if (!CrossLine(ruler, view, p0, p1, g->type == GUIDE_VERTICAL, g->position, &x, &y)) {
            continue;
        }
        double pos = bottom ? x : y;
        // The held guide stays in the table even far off the ruler, so a drag past the end does
        // not lose its label.
        if (g->serial != ruler->held_guide && (pos < -keep || pos > extent + keep)) {
            continue;
        }
        ruler_label_t *label = &ruler->labels[ruler->label_count++];
        label->guide_id = g->serial;
        label->pos = pos;
        label->x = x;
        label->y = y;
        UI_GuideText(g, 0, label->text, RULER_LABEL_TEXT);
        label->text_width = TextWidth(label->text);
    }
    sorting_ruler = ruler;
    // The sort must come before the choice of labels, which relies on rising places with the held
    // guide last.
    qsort(ruler->labels, (size_t)ruler->label_count, sizeof(ruler_label_t), CompareForSort);
    ChooseShownLabels(ruler);
}

// Draws from the table left by UI_BuildRulerLabels. Ticks go first so the guide labels lie over
// them, and all of it is clipped to the ruler's content.
void UI_PaintRuler(ruler_t *ruler) {
    view_t *view = com_shell.view;
    if (!view) {
        return;
    }
    const uint32_t tag = 0x52554C52u;
    R_PushClip(tag);
    const wg_rect_t *clip = WG_GetContentClip(ruler->widget);
    r_rect_t rect = {clip->x0, clip->y0, clip->x1, clip->y1};
    R_SetClip(&rect);
    // Both scales are requested for either ruler; DrawTicks returns early for the one that does
    // not belong at the current rotation.
    UI_DrawRulerTicksY(ruler, view, 0);
    UI_DrawRulerTicksY(ruler, view, 1);
    UI_DrawRulerTicksX(ruler, view, 0);
    UI_DrawRulerTicksX(ruler, view, 1);
    Color_HsvToRgb(guide_color, host_values.guide_color_v2);
    for (int32_t i = 0; i < ruler->label_count; i++) {
        const ruler_label_t *label = &ruler->labels[i];
        if (label->shown && UI_FindGuide(label->guide_id)) {
            UI_DrawRulerMark(ruler, 2, (int32_t)Math_Round(label->pos - 0.001), 1.0f, label->text);
        }
    }
    R_PopClip(tag);
}
