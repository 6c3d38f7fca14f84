// The paint pass, the default painters and the look setters. What must
// never happen: a widget drawing outside the box of its step, a widget that
// is hidden or going away drawing at all, or the clip stack left unbalanced.
// Every step moves the drawing offset to its box first, every push has its
// pop with the same guard tag in the same call, and the look setters
// invalidate the layout whenever they change a width.
#include <math.h>

#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_extern.h"
#include "corvella/widgets/wg_local.h"
#include "utilities/color.h"

// A fresh guard tag for each widget's own clip entry: a painter that pops
// an entry it did not push is caught at that widget's pop.
static uint32_t paint_tag_state = 0x2545F491u;

// Steps an xorshift generator. A non-zero state can't turn into zero this way, so the non-zero
// seed keeps the sequence from sticking at 0. The state is a plain static, which relies on
// painting from one thread.
static uint32_t NextPaintTag(void) {
    uint32_t x = paint_tag_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    paint_tag_state = x;
    // Never one of the fixed tags of the pass.
    return (x & 0x7FFFFFFFu) | 0x01000000u;
}

// After this call the painters' (0, 0) is the top left of the box, so they draw from 0 to the
// box's width and height although the rectangles hold window coordinates.
static void OffsetTo(const wg_rect_t *box) {
    r_point_t point = {box->x0, box->y0};
    R_SetOffset(&point);
}

// Sets the clip without pushing an entry. Both callers push one first, so that their pop ends the
// narrower clip.
static void ClipTo(const wg_rect_t *rect) {
    r_rect_t r = {rect->x0, rect->y0, rect->x1, rect->y1};
    R_SetClip(&r);
}

static int AnyNonZero(const int32_t v[4]) { return v[0] || v[1] || v[2] || v[3]; }

// Paints depth first and back to front: glow, shadow, outline, frame, header, background, content,
// then the children, then the two overlays on top of them. Each step is a message, so a handler
// can replace the default painter. Moving a step changes what covers what.
void WG_Paint(widget_t *widget) {
    // Returning here drops the whole subtree, since children are reached only through their
    // parent. No MSG_PAINT_BEGIN has gone out yet, so begin and end stay paired for the handler.
    if (widget->destroy_requested || !widget->visible || (widget->transition && widget->transition_progress < 0.001f)) {
        return;
    }
    // Sent before the layout update, so edges or widths that a handler changes here still count in
    // this paint.
    WG_Send(widget, MSG_PAINT_BEGIN, 0, 0, nullptr);
    // Kept in a local because each child painted below advances the generator, and the pop needs
    // this very value.
    uint32_t tag = NextPaintTag();
    R_PushClip(tag);
    WG_UpdateLayout(widget);
    // The glow covers the window and not just the widget, hence the zero offset and the lifted
    // clip, both inside an entry of their own. It comes before the off-screen switch, so it isn't
    // drawn into the transition's image.
    if (widget->flags & WG_FLAG_GLOW) {
        R_PushClip(0);
        r_point_t zero = {0, 0};
        R_SetOffset(&zero);
        R_SetClip(nullptr);
        WG_Send(widget, MSG_PAINT_GLOW, 0, 0, nullptr);
        R_PopClip(0);
    }
    // A null target means that the widget paints directly, as it does without a transition or once
    // progress reaches 1. The composite step below depends on that null.
    r_image_t *previous_target = nullptr, *target = nullptr;
    if (widget->transition && widget->transition_progress < 1.0f) {
        WG_BeginOffscreen(widget, &previous_target, &target);
    }
    if ((widget->flags & WG_FLAG_SHADOW) && !WG_IsClippedOut(widget)) {
        // The shadow has its own entry because the clip may be cut to the parent's content box,
        // which must not carry over to the outline and later steps.
        R_PushClip(0);
        OffsetTo(&widget->rect[WG_BOX_FRAME]);
        // The root has no parent to clip to, hence the second test.
        if ((widget->flags & WG_FLAG_CLIP_SHADOW) && widget->parent) {
            ClipTo(&widget->parent->clip[WG_BOX_CONTENT]);
        }
        WG_Send(widget, MSG_PAINT_SHADOW, 0, 0, nullptr);
        R_PopClip(0);
    }
    if (AnyNonZero(widget->outline_width) && !WG_IsClippedOut(widget)) {
        OffsetTo(&widget->rect[WG_BOX_MARGIN]);
        WG_Send(widget, MSG_PAINT_OUTLINE, 0, 0, nullptr);
    }
    // Fetched after the outline message and read before the next one, because the rectangle is
    // valid only until the widget's next layout update. With x1 exclusive, x0 = 10 and x1 = 11 is
    // one pixel wide and still painted.
    const wg_rect_t *frame_clip = WG_GetFrameClip(widget);
    if (AnyNonZero(widget->frame_width) && frame_clip->x1 - frame_clip->x0 >= 1 && frame_clip->y1 - frame_clip->y0 >= 1) {
        OffsetTo(&widget->rect[WG_BOX_FRAME]);
        WG_Send(widget, MSG_PAINT_FRAME, 0, 0, nullptr);
    }
    // The header goes before the background, which then covers the header strip from header_height
    // downward.
    if ((widget->flags & WG_FLAG_HEADER) && !WG_IsBackgroundClippedOut(widget)) {
        OffsetTo(&widget->rect[WG_BOX_INNER]);
        WG_Send(widget, MSG_PAINT_HEADER, 0, 0, nullptr);
    }
    if ((widget->flags & WG_FLAG_BACKGROUND) && !WG_IsBackgroundClippedOut(widget)) {
        OffsetTo(&widget->rect[WG_BOX_INNER]);
        WG_Send(widget, MSG_PAINT_BACKGROUND, 0, 0, nullptr);
    }
    // MSG_PAINT has no case in WG_PaintDefault: the content is up to the widget's handler.
    if (!WG_IsContentClippedOut(widget)) {
        OffsetTo(&widget->rect[WG_BOX_CONTENT]);
        WG_Send(widget, MSG_PAINT, 0, 0, nullptr);
    }
    // Pushed even when children aren't clipped, so the pop below needs no condition. Without
    // WG_FLAG_CLIP_CHILDREN a child may draw beyond the content box.
    R_PushClip(R_CLIP_TAG_CHILDREN);
    if (widget->flags & WG_FLAG_CLIP_CHILDREN) {
        ClipTo(&widget->clip[WG_BOX_CONTENT]);
    }
    // Slot order is stacking order: a later child covers an earlier one. Empty slots are skipped.
    for (int32_t i = 0; i < widget->child_count; i++) {
        if (widget->children[i]) {
            WG_Paint(widget->children[i]);
        }
    }
    R_PopClip(R_CLIP_TAG_CHILDREN);
    // The children have moved the offset to their own boxes, so each overlay step has to set it
    // again.
    if ((widget->flags & WG_FLAG_OVERLAY) && !WG_IsContentClippedOut(widget)) {
        OffsetTo(&widget->rect[WG_BOX_CONTENT]);
        WG_Send(widget, MSG_PAINT_OVERLAY, 0, 0, nullptr);
    }
    if ((widget->flags & WG_FLAG_TOP_OVERLAY) && !WG_IsContentClippedOut(widget)) {
        OffsetTo(&widget->rect[WG_BOX_CONTENT]);
        WG_Send(widget, MSG_PAINT_TOP, 0, 0, nullptr);
    }
    // The widget's entry is popped before compositing, so the off-screen image isn't drawn under
    // the clip entry that served to record it.
    R_PopClip(tag);
    if (target) {
        WG_CompositeOffscreen(widget, previous_target, target);
    }
    WG_Send(widget, MSG_PAINT_END, 0, 0, nullptr);
}

// ---- default painters ----------------------------------------------------------------

static r_color_t Rgb(const float c[3]) { return {c[0], c[1], c[2]}; }

static r_vertex_t Vertex(float x, float y, const float color[3], float alpha) {
    r_vertex_t v = {x, y, 0, 0, R_ColorByte(color[0]), R_ColorByte(color[1]), R_ColorByte(color[2]), R_ColorByte(alpha)};
    return v;
}

static void Quad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const float color[3], float alpha) {
    r_color_t c = Rgb(color);
    R_DrawQuad(x0, y0, x1, y1, 0, 0, 1, 1, nullptr, &c, alpha, 0);
}

static void Triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const float color[3],
                     float alpha) {
    r_color_t c = Rgb(color);
    R_DrawTriangle(x0, y0, x1, y1, x2, y2, &c, alpha);
}

// What PaintGlow hands to GlowAt through the data pointer: the centre of the widget's outer box in
// window coordinates, and the widget's glow as strength.
struct glow_field_t {
    float center_x, center_y;
    float reach;  // L
    float strength;
};

// Gives black, and as its result a strength that grows with the distance from the centre: 0.2 of
// the full strength at the centre, 0.6 from one reach outward. With strength 0.5 at half the
// reach, the shade is 0.4 * 0.5 + 0.2 = 0.4 and the result 0.2. The reach is a divisor and must be
// above zero.
static float GlowAt(r_color_t *out, float x, float y, void *data) {
    const glow_field_t *g = (const glow_field_t *)data;
    *out = {0, 0, 0};
    float d = hypotf(x - g->center_x, y - g->center_y);
    float shade = (0.4f * d + 0.2f * g->reach) / g->reach;
    shade = shade < 0.2f ? 0.2f : shade > 0.6f ? 0.6f : shade;
    return g->strength * shade;
}

// Darkens the window except around the widget.
static void PaintGlow(widget_t *widget) {
    widget_t *root = WG_GetRoot();
    if (widget->glow < 0.001f || !root) {
        return;
    }
    // WG_Paint has updated only the widget's own layout; the root's size is read below.
    WG_UpdateLayout(root);
    const wg_rect_t *r = &widget->rect[WG_BOX_OUTER];
    // The midpoint is taken in floats, so an odd sum keeps its half: x0 = 100 and x1 = 301 give
    // 200.5.
    glow_field_t field = {(float)(r->x0 + r->x1) * 0.5f, (float)(r->y0 + r->y1) * 0.5f, 7.0f * (float)metric_glow_reach,
                          widget->glow};
    R_DrawColorField(0, 0, root->size[WG_BOX_CONTENT].width, root->size[WG_BOX_CONTENT].height, 40, nullptr, GlowAt,
                     &field);
}

static int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
static int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

static void PaintShadow(widget_t *widget) {
    int32_t w = widget->size[WG_BOX_FRAME].width, h = widget->size[WG_BOX_FRAME].height;
    if (w < 1 || h < 1 || widget->shadow_opacity < 0.01f) {
        return;
    }
    r_image_t *image = widget->shadow_image;
    if (!image) {
        // Radius and blur are held to half the shorter side, so that opposite corners can't
        // overlap. A 100 by 40 frame gives s = 20: a radius of 30 becomes 20, a blur of 12 stays.
        int32_t s = Min(w, h) / 2;
        const int32_t *rad = widget->radius;
        int32_t largest = Max(Max(rad[0], rad[1]), Max(rad[2], rad[3]));
        image = R_ShadowImage(Min(largest, s), Min(widget->shadow_blur, s));
    }
    if (!image) {
        return;
    }
    // The plain frame box, clockwise from the top left. Its vertices are opaque because offset,
    // spread and opacity are passed separately.
    r_vertex_t quad[4] = {Vertex(0, 0, widget->shadow_color, 1), Vertex((float)w, 0, widget->shadow_color, 1),
                          Vertex((float)w, (float)h, widget->shadow_color, 1), Vertex(0, (float)h, widget->shadow_color, 1)};
    R_DrawShadowQuad(quad, (float)widget->shadow_offset_x, (float)widget->shadow_offset_y, (float)widget->shadow_spread,
                     image, widget->shadow_opacity);
}

// Square corners where both adjacent widths are set.
static void PaintOutline(widget_t *widget) {
    int32_t w = widget->size[WG_BOX_MARGIN].width, h = widget->size[WG_BOX_MARGIN].height;
    const int32_t *o = widget->outline_width;
    int32_t t = o[WG_SIDE_TOP], l = o[WG_SIDE_LEFT], r = o[WG_SIDE_RIGHT], b = o[WG_SIDE_BOTTOM];
    const float *c = widget->outline_color;
    float a = widget->outline_opacity;
    // The bands leave out the corners, and each corner is filled once below; overlapping pieces
    // would show darker at partial opacity. At 100 by 50 with all widths 2, the top band runs from
    // x = 2 to 98.
    Quad(l, 0, w - r, t, c, a);
    Quad(0, t, l, h - b, c, a);
    Quad(w - r, t, w, h - b, c, a);
    Quad(l, h - b, w - r, h, c, a);
    // With only one of the two widths set there is no corner to fill: for l = 0 the top band
    // already starts at x = 0.
    if (t && l) {
        Quad(0, 0, l, t, c, a);
    }
    if (t && r) {
        Quad(w - r, 0, w, t, c, a);
    }
    if (b && r) {
        Quad(w - r, h - b, w, h, c, a);
    }
    if (b && l) {
        Quad(0, h - b, l, h, c, a);
    }
}

// One rounded ring when any corner is round, else four bands with mitred
// corners, each half of a corner in the colour of the side it touches.
static void PaintFrame(widget_t *widget) {
    int32_t w = widget->size[WG_BOX_FRAME].width, h = widget->size[WG_BOX_FRAME].height;
    if (w < 1 || h < 1 || widget->frame_opacity < 0.001f) {
        return;
    }
    const int32_t *f = widget->frame_width;
    int32_t t = f[WG_SIDE_TOP], l = f[WG_SIDE_LEFT], r = f[WG_SIDE_RIGHT], b = f[WG_SIDE_BOTTOM];
    const float(*c)[3] = widget->frame_color;
    if (AnyNonZero(widget->radius)) {
        const int32_t *rad = widget->radius;
        // Same order as WG_CORNER_*. The stored radius belongs to the inner edge, where
        // PaintBackground uses it; the outer edge adds the thinner adjacent band so both curves
        // run together. Radius 8 with top 2 and left 3 gives 10. A square corner stays 0.
        int32_t corner_widths[4] = {Min(t, l), Min(t, r), Min(b, l), Min(b, r)};
        int32_t radii[4];
        for (int i = 0; i < 4; i++) {
            radii[i] = rad[i] ? rad[i] + corner_widths[i] : 0;
        }
        r_color_t top = Rgb(c[WG_SIDE_TOP]), bottom = Rgb(c[WG_SIDE_BOTTOM]);
        R_DrawRoundedRect(0, 0, w, h, radii[0], radii[1], radii[2], radii[3], &top, &bottom, 1.0f, RF_ROUNDED_FRAME);
        return;
    }
    float a = widget->frame_opacity;
    Quad(l, 0, w - r, t, c[WG_SIDE_TOP], a);
    Quad(0, t, l, h - b, c[WG_SIDE_LEFT], a);
    Quad(w - r, t, w, h - b, c[WG_SIDE_RIGHT], a);
    Quad(l, h - b, w - r, h, c[WG_SIDE_BOTTOM], a);
    // The cut runs from the outer corner to the inner one, here (0, 0) to (l, t). If just one
    // width is set, both triangles have no area, so testing for either is enough.
    if (t || l) {
        Triangle(0, 0, l, 0, l, t, c[WG_SIDE_TOP], a);
        Triangle(0, 0, l, t, 0, t, c[WG_SIDE_LEFT], a);
    }
    if (t || r) {
        Triangle(w - r, 0, w, 0, w - r, t, c[WG_SIDE_TOP], a);
        Triangle(w, 0, w, t, w - r, t, c[WG_SIDE_RIGHT], a);
    }
    if (b || r) {
        Triangle(w - r, h - b, w, h - b, w, h, c[WG_SIDE_RIGHT], a);
        Triangle(w - r, h - b, w, h, w - r, h, c[WG_SIDE_BOTTOM], a);
    }
    if (b || l) {
        Triangle(0, h - b, l, h - b, 0, h, c[WG_SIDE_LEFT], a);
        Triangle(l, h - b, l, h, 0, h, c[WG_SIDE_BOTTOM], a);
    }
}

static void PaintHeader(widget_t *widget) {
    if (!widget->header_height) {
        return;
    }
    int32_t w = widget->size[WG_BOX_INNER].width, h = widget->size[WG_BOX_INNER].height;
    const int32_t *rad = widget->radius;
    r_color_t color = Rgb(widget->header_color);
    // Only tall enough to reach past the rounded corners. With radius 6 the strip is 22 high; at
    // header_height 10 its lower 12 rows lie behind the background, so the header colour shows at
    // the background's rounded top corners.
    R_DrawRoundedRect(0, 0, w, Min(h, Max(rad[0], rad[1]) + 16), rad[0], rad[1], rad[2], rad[3], &color, &color, 1.0f, 0);
}

static void PaintBackground(widget_t *widget) {
    int32_t w = widget->size[WG_BOX_INNER].width, h = widget->size[WG_BOX_INNER].height;
    if (w < 1 || h < 1 || widget->opacity < 0.001f) {
        return;
    }
    // header_height counts only while the flag is set. An inner height of 100 with a header of 20
    // leaves 80 rows, and the gradient spans just those.
    int32_t y0 = (widget->flags & WG_FLAG_HEADER) ? widget->header_height : 0;
    const int32_t *rad = widget->radius;
    r_color_t top = Rgb(widget->background[0]), bottom = Rgb(widget->background[1]);
    R_DrawRoundedRect(0, y0, w, h - y0, rad[0], rad[1], rad[2], rad[3], &top, &bottom, widget->opacity, 0);
}

// An inner shading along the edges of the content box: bands that fade
// inward, and corner squares where two bands meet.
static void PaintOverlay(widget_t *widget) {
    float w = (float)widget->size[WG_BOX_CONTENT].width, h = (float)widget->size[WG_BOX_CONTENT].height;
    const int32_t *band = widget->overlay_width;
    const float *op = widget->overlay_opacity;
    const float *c = widget->overlay_color;
    float T = (float)band[WG_SIDE_TOP], L = (float)band[WG_SIDE_LEFT], R = (float)band[WG_SIDE_RIGHT],
          B = (float)band[WG_SIDE_BOTTOM];
    // Named orr because "or" is an operator word in C++.
    float ot = op[WG_SIDE_TOP], ol = op[WG_SIDE_LEFT], orr = op[WG_SIDE_RIGHT], ob = op[WG_SIDE_BOTTOM];
    auto polygon = [&](r_vertex_t v0, r_vertex_t v1, r_vertex_t v2, r_vertex_t v3) {
        r_vertex_t v[4] = {v0, v1, v2, v3};
        R_DrawPolygon(4, v, nullptr, 0);
    };
    // The outermost point of a corner is a little stronger than the stronger of its two bands: 0.3
    // and 0.5 give 0.575, and 0.95 is capped at 1.
    auto corner = [](float a, float b) { return fminf(1.0f, fmaxf(a, b) + 0.075f); };
    // Each band has its side's opacity on the outer edge and 0 on the inner one, and stops where
    // the neighbouring bands begin. The polygons here list their points clockwise on screen; keep
    // that order in new ones.
    if (band[WG_SIDE_TOP]) {
        polygon(Vertex(L, 0, c, ot), Vertex(w - R, 0, c, ot), Vertex(w - R, T, c, 0), Vertex(L, T, c, 0));
    }
    if (band[WG_SIDE_LEFT]) {
        polygon(Vertex(0, h - B, c, ol), Vertex(0, T, c, ol), Vertex(L, T, c, 0), Vertex(L, h - B, c, 0));
    }
    if (band[WG_SIDE_RIGHT]) {
        polygon(Vertex(w, T, c, orr), Vertex(w, h - B, c, orr), Vertex(w - R, h - B, c, 0), Vertex(w - R, T, c, 0));
    }
    if (band[WG_SIDE_BOTTOM]) {
        polygon(Vertex(w - R, h, c, ob), Vertex(L, h, c, ob), Vertex(L, h - B, c, 0), Vertex(w - R, h - B, c, 0));
    }
    // The corner repeats the bands' opacities at the points it shares with them, ot at (L, 0), ol
    // at (0, T) and 0 at (L, T), so no seam shows.
    if (band[WG_SIDE_TOP] && band[WG_SIDE_LEFT]) {
        polygon(Vertex(0, 0, c, corner(ot, ol)), Vertex(L, 0, c, ot), Vertex(L, T, c, 0), Vertex(0, T, c, ol));
    }
    if (band[WG_SIDE_TOP] && band[WG_SIDE_RIGHT]) {
        polygon(Vertex(w - R, 0, c, ot), Vertex(w, 0, c, corner(ot, orr)), Vertex(w, T, c, orr), Vertex(w - R, T, c, 0));
    }
    if (band[WG_SIDE_BOTTOM] && band[WG_SIDE_RIGHT]) {
        polygon(Vertex(w - R, h - B, c, 0), Vertex(w, h - B, c, orr), Vertex(w, h, c, corner(ob, orr)),
                Vertex(w - R, h, c, ob));
    }
    if (band[WG_SIDE_BOTTOM] && band[WG_SIDE_LEFT]) {
        polygon(Vertex(0, h - B, c, ol), Vertex(L, h - B, c, 0), Vertex(L, h, c, ob), Vertex(0, h, c, corner(ob, ol)));
    }
}

// Messages without a case draw nothing. The painters count on WG_Paint for the flag tests, the
// current layout and the offset.
void WG_PaintDefault(widget_t *widget, int32_t message) {
    switch (message) {
    case MSG_PAINT_GLOW:
        PaintGlow(widget);
        break;
    case MSG_PAINT_SHADOW:
        PaintShadow(widget);
        break;
    case MSG_PAINT_OUTLINE:
        PaintOutline(widget);
        break;
    case MSG_PAINT_FRAME:
        PaintFrame(widget);
        break;
    case MSG_PAINT_HEADER:
        PaintHeader(widget);
        break;
    case MSG_PAINT_BACKGROUND:
        PaintBackground(widget);
        break;
    case MSG_PAINT_OVERLAY:
        PaintOverlay(widget);
        break;
    }
}

// ---- look setters ----------------------------------------------------------------------

static widget_t *SetWidths(widget_t *widget, int32_t *sides, int first, int count, int32_t v) {
    for (int i = first; i < first + count; i++) {
        if (sides[i] != v) {
            WG_InvalidateLayout(widget);
            sides[i] = v;
        }
    }
    return widget;
}

widget_t *WG_SetMargins(widget_t *widget, int32_t v) { return SetWidths(widget, widget->margin, 0, 4, v); }
widget_t *WG_SetPadding(widget_t *widget, int32_t v) { return SetWidths(widget, widget->padding, 0, 4, v); }
widget_t *WG_SetFrameWidth(widget_t *widget, int32_t v) { return SetWidths(widget, widget->frame_width, 0, 4, v); }
widget_t *WG_SetRadius(widget_t *widget, int32_t v) { return SetWidths(widget, widget->radius, 0, 4, v); }
// Relies on the two bottom corners being neighbours, indices 2 and 3.
widget_t *WG_SetBottomRadius(widget_t *widget, int32_t v) {
    return SetWidths(widget, widget->radius, WG_CORNER_BOTTOM_LEFT, 2, v);
}

// Writes the target along with the current colour; otherwise blending toward the old target could
// undo the change. Colours move no box, so the layout stays valid. The colour must not be null.
widget_t *WG_SetFrameColor(widget_t *widget, const float rgb[3]) {
    for (int side = 0; side < 4; side++) {
        for (int i = 0; i < 3; i++) {
            widget->frame_color[side][i] = widget->frame_target[side][i] = rgb[i];
        }
    }
    return widget;
}

// The local array is enough because the setter copies the three values before returning.
widget_t *WG_SetFrameColorHex(widget_t *widget, const char *text) {
    float rgb[3];
    return WG_SetFrameColor(widget, Color_ParseHex(rgb, text));
}

widget_t *WG_SetBackground(widget_t *widget, const float rgb[3]) {
    static const float white[3] = {1, 1, 1};
    const float *c = rgb ? rgb : white;
    // Both ends of the gradient get the same colour, which makes the background flat.
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < 3; i++) {
            widget->background[k][i] = widget->background_target[k][i] = c[i];
        }
    }
    if (rgb) {
        widget->flags |= WG_FLAG_BACKGROUND;
    } else {
        widget->flags &= ~(uint32_t)WG_FLAG_BACKGROUND;
    }
    return widget;
}

// A null from the parser would reach WG_SetBackground as "no background".
widget_t *WG_SetBackgroundHex(widget_t *widget, const char *text) {
    float rgb[3];
    return WG_SetBackground(widget, Color_ParseHex(rgb, text));
}
