// The slider, the interface's main value control, and the progress bar.
// The slider edits a float its owner binds, maps value and handle position
// linearly or through a curve, eases the handle toward the value and opens
// a number field on its value text. What must never happen: a stored value
// outside the slider's range (angle ranges wrap into their own range, every
// other range clamps), a fractional value in an integer slider after a
// drag, or a division by a track too short to hold the dots.
#include <math.h>
#include <string.h>

#include "corvella/widgets/i_local.h"
#include "utilities/stringz.h"
#include "utilities/color.h"
#include "utilities/math.h"
#include "utilities/mt_sprintf.h"

// Messages the open number field sends back to I_SliderProc: I_SliderToggleEditor stores them in
// the field as its focus commands.
enum { SLIDER_COMMIT = 1001, SLIDER_CLOSE = 1002 };

// One flag for all sliders: set when a press lands on a track, cleared by a pointer release in any
// slider, whether or not that one was being dragged.
int32_t i_slider_dragging;

// ---- mappings ----------------------------------------------------------------------------

static float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Each point is {position, value}, both rising along the table. The first segment whose end
// reaches the value is interpolated: with (0, 0), (0.5, 10), (1, 100) the value 55 is halfway
// through the second segment and gives 0.75. Fewer than two points, or a table that ends below the
// value, leave the plain linear mapping at the end.
float I_SliderValueToPos(float value, float min, float max, const float (*points)[2], int32_t count) {
    float v = Clamp(value, min, max);
    for (int32_t i = 1; i < count; i++) {
        if (v <= points[i][1]) {
            float span = points[i][1] - points[i - 1][1];
            // A segment with no rise in value has no slope to divide by; its start stands for all
            // of it.
            float t = span != 0 ? (v - points[i - 1][1]) / span : 0.0f;
            return points[i - 1][0] + (points[i][0] - points[i - 1][0]) * t;
        }
    }
    return max != min ? (v - min) / (max - min) : 0.0f;
}

// The inverse of I_SliderValueToPos, walking the same table by its position column: 0.75 in the
// example there gives 55 again. A change to the segment choice in one must be made in the other,
// or the handle settles away from where it was dropped.
float I_SliderPosToValue(float pos, float min, float max, const float (*points)[2], int32_t count) {
    float p = Clamp(pos, 0.0f, 1.0f);
    for (int32_t i = 1; i < count; i++) {
        if (p <= points[i][0]) {
            float span = points[i][0] - points[i - 1][0];
            float t = span != 0 ? (p - points[i - 1][0]) / span : 0.0f;
            return points[i - 1][1] + (points[i][1] - points[i - 1][1]) * t;
        }
    }
    return min + (max - min) * p;
}

#define QUAD_POINTS 20

// Samples value = min + range x position squared, which gives low values more of the track: for
// 0..100, half the track covers only about the first quarter. Dividing by QUAD_POINTS - 1 makes
// the last entry land exactly on max.
static void QuadTable(float table[QUAD_POINTS][2], float min, float max) {
    for (int i = 0; i < QUAD_POINTS; i++) {
        float x = (float)i / (QUAD_POINTS - 1);
        table[i][0] = x;
        table[i][1] = min + (max - min) * x * x;
    }
}

// The square curve goes through the same straight segments in both directions. An exact square
// root here would not undo the interpolation in I_SliderPosToValueQuad.
float I_SliderValueToPosQuad(float value, float min, float max) {
    float table[QUAD_POINTS][2];
    QuadTable(table, min, max);
    return I_SliderValueToPos(value, min, max, table, QUAD_POINTS);
}

float I_SliderPosToValueQuad(float pos, float min, float max) {
    float table[QUAD_POINTS][2];
    QuadTable(table, min, max);
    return I_SliderPosToValue(pos, min, max, table, QUAD_POINTS);
}

// Moves at far_speed when more than 1 away and slows evenly to near_speed as the gap closes. With
// speeds 0.3 and 7, a gap of 0.5 gives 3.65, so a 0.016 second frame moves 0.0584. The nonzero
// near speed the slider passes is what lets the handle arrive instead of creeping forever.
float I_SliderApproach(float target, float current, float near_speed, float far_speed, float factor) {
    float d = fabsf(target - current);
    float speed = d > 1.0f ? far_speed : near_speed + (far_speed - near_speed) * d;
    float step = speed * factor;
    // The last step lands on the target exactly; without this the handle would overshoot and swing
    // around it.
    if (step >= d) {
        return target;
    }
    return current + (target > current ? step : -step);
}

// A range of a full turn keeps its own start: -180..180 stays there, where
// a wrap into 0..360 would store values outside the range.
float I_SliderFitTyped(float value, float min, float max) {
    // Only these two exact ranges wrap; a partial range such as 0..90 clamps like any other.
    int angle = (min == 0.0f && max == 360.0f) || (min == -180.0f && max == 180.0f);
    if (!angle) {
        // Written as a negated test so that a value that is not a number fails it and becomes the
        // minimum.
        return !(value >= min) ? min : value > max ? max : value;
    }
    // A full turn is split into 2^20 units counted from min, so that wrapping becomes a bit mask.
    double turns = ((double)value - min) * 1048576.0 / 360.0;
    if (!(fabs(turns) < 2147483647.0)) {
        turns = 0;  // not a number, or too far to wrap exactly
    }
    // The mask on the two's complement bits wraps negatives upward too: -90 in 0..360 is -262144
    // units, masked to 786432, which is 270. The maximum itself wraps to the minimum: 360 gives 0,
    // and 180 gives -180.
    int32_t q = (int32_t)((uint32_t)(int32_t)turns & 0xFFFFFu);
    return (float)(q * 360.0 / 1048576.0 + min);
}

// ---- the slider ----------------------------------------------------------------------------

static float *ValueSlot(const i_slider_t *s) {
    // The record pointer is fetched again on each access, so an owner can switch the slider to
    // another record by changing its own pointer. A null at either level means there is no slot:
    // reads then give 0 and writes do nothing.
    void *record = s->binding ? *s->binding : nullptr;
    return record ? (float *)((char *)record + s->offset) : nullptr;
}

float I_SliderGetValue(const i_slider_t *s) {
    float *slot = ValueSlot(s);
    float v = 0;
    if (slot) {
        memcpy(&v, slot, sizeof(v));
    }
    return v;
}

// Stores the value as given, without limiting it or setting the changed flag; Drag and Commit do
// both around this call.
void I_SliderSetValue(i_slider_t *s, float value) {
    float *slot = ValueSlot(s);
    if (slot) {
        memcpy(slot, &value, sizeof(value));
    }
}

static float ToPos(const i_slider_t *s, float v) {
    return I_SliderValueToPos(v, s->minimum, s->maximum, s->curve, s->curve_count);
}
static float ToValue(const i_slider_t *s, float p) {
    return I_SliderPosToValue(p, s->minimum, s->maximum, s->curve, s->curve_count);
}
// Applied after the position has been turned into a value, since rounding the position would not
// give whole values.
static float Rounded(const i_slider_t *s, float v) {
    return (s->flags & SLIDER_INTEGER) ? (float)Math_Round((double)v) : v;
}

// A picture that is not there counts as zero wide, so the layout still works without it.
static int32_t PictureWidth(const char *name) {
    r_image_t *image = R_GetMedia(name);
    return image ? image->width : 0;
}
static int32_t PictureHeight(const char *name) {
    r_image_t *image = R_GetMedia(name);
    return image ? image->height : 0;
}

// Stacks the slider under whatever the cursor has passed: with the cursor at 40 and a total height
// of 60 it takes 40..100, reports 40 in top_out and leaves the cursor at 100 for the next item.
// Either pointer may be null.
i_slider_t *I_CreateSlider(widget_t *parent, int32_t top_margin, int32_t gap, int32_t bottom_margin, int32_t *top_out,
                           int32_t *cursor, int32_t flags) {
    widget_t *widget = I_CreateWidget(parent, WG_HERE, I_SliderProc);
    widget->flags |= WG_FLAG_SECONDARY_PRESS | WG_FLAG_TERTIARY_PRESS;
    i_slider_t *s = (i_slider_t *)I_AttachData(widget, sizeof(i_slider_t));
    s->widget = widget;
    s->notify = parent;
    // Until the owner binds a value the slider edits its own: the binding leads to the record
    // pointer, that to own_value, at the zero offset of a fresh record. These pointers lead into
    // the record itself, so it must not be copied or moved.
    s->record = &s->own_value;
    s->binding = &s->record;
    s->changed = &s->own_changed;
    s->minimum = 0.0f;
    s->maximum = 1.0f;
    s->format = u"%.1f%%";
    s->suffix = u"";
    s->scale = 1.0f;
    s->flags = flags;
    s->inset = metric_slider_inset;
    s->top_margin = top_margin;
    // Without a label the row takes no height, and the track moves up by as much.
    s->label_height = (flags & SLIDER_NO_LABEL) ? 0 : metric_slider_label_row;
    s->track_top = top_margin + s->label_height + gap;
    // The pictures carry an empty margin on every side, which is taken off to get the handle's
    // visible height.
    s->handle_height = PictureHeight("cvl_slider_handle_rest.png") - 2 * metric_slider_picture_margin;
    s->handle_height = s->handle_height > 0 ? s->handle_height : 0;
    s->total_height = s->track_top + s->handle_height + bottom_margin;
    int32_t top = 0, local = 0;
    int32_t *out = top_out ? top_out : &top;
    int32_t *at = cursor ? cursor : &local;
    *out = *at;
    *at += s->total_height;
    WG_SetTop(widget, WG_EDGE_TOP, *out);
    WG_SetBottom(widget, WG_EDGE_TOP, *at);
    return s;
}

// Takes count pairs of position and value laid out flat and copies them, so the caller's array
// need not stay alive. Points past the record's room are dropped; a count of 0 returns the slider
// to the linear mapping.
void I_SliderSetCurve(i_slider_t *s, int32_t count, const float *points) {
    s->curve_count = count < 0 ? 0 : count > I_SLIDER_POINTS ? I_SLIDER_POINTS : count;
    for (int32_t i = 0; i < s->curve_count; i++) {
        s->curve[i][0] = points[2 * i];
        s->curve[i][1] = points[2 * i + 1];
    }
}

static int32_t HandleWidth(void) {
    int32_t o = PictureWidth("cvl_slider_handle_rest.png") - 2 * metric_slider_picture_margin;
    return o > 0 ? o : 0;
}

// Where the track pictures are drawn, their margin included. I_SliderProc also uses it as the
// border between the label row above and the draggable track below.
static int32_t TrackY(const i_slider_t *s) { return s->track_top - metric_slider_picture_margin; }

void I_SliderToggleEditor(i_slider_t *s) {
    if (s->editor) {
        // The field is only marked for destruction, but the pointer is cleared at once, so the
        // next paint shows the value text again and a later SLIDER_CLOSE finds nothing to do.
        s->editor->widget->destroy_requested = 1;
        s->editor = nullptr;
        return;
    }
    i_field_t *f = I_CreateField(s->widget, s->widget,
                                 FIELD_NUMBER | FIELD_KEYBOARD_TOUCH | FIELD_SPIN_BUTTONS | FIELD_SPIN_FLOAT);
    // Starts from the stored value rather than the displayed one, which may still be easing toward
    // it.
    I_FieldPrintf(f, s->format, (double)(I_SliderGetValue(s) * s->scale));
    I_FieldSetTabCycle(f, s->tab_root, s->tab_index, s->tab_count);
    // The field covers the value text and reaches one line width past the label row on every outer
    // side, hence the extra two widths in its height.
    WG_SetTop(f->widget, WG_EDGE_TOP, s->top_margin - metric_slider_line);
    WG_SetLeft(f->widget, WG_EDGE_RIGHT, metric_slider_value_width + s->inset);
    WG_SetRight(f->widget, WG_EDGE_RIGHT, s->inset - metric_slider_line);
    WG_SetBottom(f->widget, WG_EDGE_HEIGHT, s->label_height + 2 * metric_slider_line);
    f->focus_lost_command = SLIDER_COMMIT;
    f->focus_out_command = SLIDER_CLOSE;
    // The field is recorded, with both commands set, before it is given the focus.
    s->editor = f;
    WG_SetFocus(f->widget, wg.last_pointer.device);
}

// The cycle is kept in the record because the number field comes and goes: I_SliderToggleEditor
// hands it to each field it opens. Without a root the slider's own widget gets a count of 0.
void I_SliderSetTabCycle(i_slider_t *s, widget_t *root, int32_t index, int32_t count) {
    s->tab_root = root;
    s->tab_index = index;
    s->tab_count = count;
    s->widget->tab_index = index;
    s->widget->tab_count = root ? count : 0;
}

static void Drag(i_slider_t *s, int32_t x) {
    if (!s->dragging) {
        return;
    }
    int32_t w = s->widget->size[WG_BOX_CONTENT].width, d = s->inset, o = HandleWidth();
    // The handle's centre can travel the width less both insets and half a handle at each end. For
    // a width of 300, inset 10 and handle 20 that is 260, and x = 150 gives (150 - 20) / 260 =
    // 0.5. A slider too narrow for any travel stays at position 0.
    int32_t span = w - o - 2 * d;
    float pos = span > 0 ? (float)(x - s->grab - (d + o / 2)) / (float)span : 0.0f;
    float value = Rounded(s, ToValue(s, Clamp(pos, 0.0f, 1.0f)));
    I_SliderSetValue(s, value);
    // The handle follows the pointer without easing, and is placed from the rounded value, so an
    // integer slider's handle jumps from one whole value to the next.
    s->displayed = ToPos(s, value);
    *s->changed = 1;
}

static void Commit(i_slider_t *s, const char16_t *text) {
    char narrow[256];
    Str_WideToNarrow(narrow, text ? text : u"", sizeof(narrow));
    // Typed numbers are in shown units: with a scale of 100, 50 is stored as 0.5. A scale of 0
    // cannot be undone and gives the minimum.
    float v = s->scale != 0 ? Str_ToFloat(narrow) / s->scale : s->minimum;
    v = Rounded(s, I_SliderFitTyped(v, s->minimum, s->maximum));
    I_SliderSetValue(s, v);
    // The field is rewritten with the value actually stored, so a number that was clamped, wrapped
    // or rounded does not stay on screen as typed.
    if (s->editor) {
        char16_t shown[128];
        MT_SnPrintfWide(shown, 128, s->format, (double)(v * s->scale));
        shown[127] = 0;
        I_FieldReplaceText(s->editor, shown, 0);
    }
    s->displayed = ToPos(s, v);
    *s->changed = 1;
}

// ---- paint -----------------------------------------------------------------------------------

static void TrackColor(const i_slider_t *s, float t, float out[3]) {
    // The colour at fraction t of the track. Modes 1 to 3 vary one RGB channel, 4 and 5 the hue of
    // an HSV colour, 6 and 7 its other two components, and 8 to 10 do the same for HSL. The
    // components not varied come from color_source, which must be in the mode's own colour space;
    // any other mode gives white.
    const float *src = s->color_source;
    float hsv[3], x[3] = {1, 1, 1};
    switch (s->color_mode) {
    case 1:
    case 2:
    case 3:
        for (int i = 0; i < 3; i++) {
            x[i] = src ? src[i] : 0;
        }
        x[s->color_mode - 1] = t;
        break;
    case 4:
        hsv[0] = t * 360.0f, hsv[1] = 1, hsv[2] = 1;
        Color_HsvToRgb(x, hsv);
        break;
    case 5:
        hsv[0] = t * 360.0f, hsv[1] = src ? src[1] : 1, hsv[2] = src ? src[2] : 1;
        Color_HsvToRgb(x, hsv);
        break;
    case 6:
    case 7:
        hsv[0] = src ? src[0] : 0, hsv[1] = src ? src[1] : 1, hsv[2] = src ? src[2] : 1;
        // Mode 6 replaces element 1 and mode 7 element 2; the subtraction for modes 9 and 10 below
        // works the same way.
        hsv[s->color_mode - 5] = t;
        Color_HsvToRgb(x, hsv);
        break;
    case 8:
        Color_HslToRgb(x, t * 360.0f, src ? src[1] : 1, src ? src[2] : 0.5f);
        break;
    case 9:
    case 10: {
        float hsl[3] = {src ? src[0] : 0, src ? src[1] : 1, src ? src[2] : 0.5f};
        hsl[s->color_mode - 8] = t;
        Color_HslToRgb(x, hsl[0], hsl[1], hsl[2]);
        break;
    }
    }
    memcpy(out, x, sizeof(x));
}

static float WrapHue(float v) {
    // fmodf keeps the sign of its argument, so a slider over -180..180 needs the added turn: -30
    // becomes 330.
    float h = fmodf(v, 360.0f);
    return h < 0 ? h + 360.0f : h;
}

// The handle's colour for the displayed value.
static void HandleColor(const i_slider_t *s, float v, float out[3]) {
    // Unlike TrackColor this takes the slider's value, not a track fraction: hues arrive in
    // degrees, the other components as they are stored.
    const float *src = s->color_source;
    float hsv[3];
    float s1 = src ? src[1] : 1, s2 = src ? src[2] : 1;
    switch (s->color_mode) {
    case 4:
    case 5:
        hsv[0] = WrapHue(v), hsv[1] = s->color_mode == 4 ? 1 : s1, hsv[2] = s->color_mode == 4 ? 1 : s2;
        Color_HsvToRgb(out, hsv);
        return;
    case 6:
    case 7:
        hsv[0] = src ? src[0] : 0, hsv[1] = s1, hsv[2] = s2;
        hsv[s->color_mode - 5] = v;
        Color_HsvToRgb(out, hsv);
        return;
    case 8:
        Color_HslToRgb(out, WrapHue(v), s1, src ? src[2] : 0.5f);
        return;
    case 9:
    case 10: {
        float hsl[3] = {src ? src[0] : 0, s1, src ? src[2] : 0.5f};
        hsl[s->color_mode - 8] = v;
        Color_HslToRgb(out, hsl[0], hsl[1], hsl[2]);
        return;
    }
    }
    // The RGB modes show the source colour whole, or white without one.
    for (int i = 0; i < 3; i++) {
        out[i] = src ? src[i] : 1;
    }
}

// The gradient is drawn on a white picture of the filled track's shape: the
// vertex colours are multiplied by the picture's, so on the accent-coloured
// filled track every channel would be dimmed by the accent's.
static void PaintGradient(const i_slider_t *s, int32_t w, int32_t T, r_image_t *track) {
    // Builds 32 columns of two vertices: one strip for each rounded end, half a picture wide, and
    // 29 equal strips between them. Many strips are needed because colours blend linearly between
    // vertices, which would miss the turns of a hue sweep.
    int32_t d = s->inset, c = metric_slider_picture_margin, pw = track->width, ph = track->height;
    float left = (float)(d - c), right = (float)(w + c - d);
    float xs[32];
    xs[0] = left;
    xs[1] = left + (float)pw / 2;
    xs[30] = right - (float)pw / 2;
    xs[31] = right;
    for (int j = 2; j < 30; j++) {
        xs[j] = xs[1] + (xs[30] - xs[1]) * (float)(j - 1) / 29.0f;
    }
    r_vertex_t v[64];
    uint32_t quads[124];
    for (int j = 0; j < 32; j++) {
        // The end strips map the picture's two halves; all inner columns sample its middle, so
        // stretching the track leaves the rounded ends undistorted.
        float u = j == 0 ? 0.0f : j == 31 ? 1.0f : 0.5f;
        float rgb[3];
        TrackColor(s, right > left ? (xs[j] - left) / (right - left) : 0.0f, rgb);
        for (int k = 0; k < 2; k++) {
            r_vertex_t *p = &v[2 * j + k];
            p->x = xs[j];
            p->y = (float)(T + k * ph);
            p->u = u;
            p->v = (float)k;
            p->r = R_ColorByte(rgb[0]), p->g = R_ColorByte(rgb[1]), p->b = R_ColorByte(rgb[2]), p->a = 255;
        }
    }
    for (uint32_t j = 0; j < 31; j++) {
        // Corner order is top left, top right, bottom right, bottom left, as even vertices are the
        // top row and odd ones the bottom. 31 strips of 4 indices fill the 124.
        uint32_t q[4] = {2 * j, 2 * j + 2, 2 * j + 3, 2 * j + 1};
        memcpy(quads + 4 * j, q, sizeof(q));
    }
    R_DrawQuads(64, 124, v, quads, track, 0);
}

static void PaintSlider(i_slider_t *s) {
    widget_t *widget = s->widget;
    int32_t w = widget->size[WG_BOX_CONTENT].width, d = s->inset, c = metric_slider_picture_margin;
    int32_t o = HandleWidth(), L = w - 2 * d, T = TrackY(s);
    // The left edge of the visible handle. With the width of 300 used in Drag, 0.5 gives 260 x 0.5
    // + 10 = 140, a centre of 150, so drawing and dragging agree.
    int32_t hx = (int32_t)((float)(L - o) * s->displayed) + d;
    r_image_t *filled = R_GetMedia("cvl_slider_filled.png");
    r_image_t *unfilled = R_GetMedia("cvl_slider_unfilled.png");
    r_color_t white = {1, 1, 1};
    int32_t ph = filled ? filled->height : 0, pw = filled ? filled->width : 0;
    if ((s->flags & SLIDER_INTEGER) && s->maximum + 0.1f > s->minimum) {
        r_color_t tick = I_HexColor("#555555");
        int32_t n = 0;
        // The extra 0.1 keeps the tick at the maximum when repeated adding drifts slightly above
        // it. The count bounds the work for huge ranges, and ends the loop where adding 1 no
        // longer changes the float.
        for (float v = s->minimum; v < s->maximum + 0.1f && n < 1000; v += 1.0f, n++) {
            int32_t x = (int32_t)(ToPos(s, v) * (float)(w - 2 * (o / 2) - 2 * d) + (float)d + (float)(o / 2)) - 1;
            R_DrawRect(x, T + ph - metric_slider_tick, metric_slider_line, metric_slider_tick, &tick, 1.0f);
        }
    }
    // If the colour track picture is not available, the slider falls back to the plain tracks.
    r_image_t *color_track = s->color_mode ? R_GetMedia("cvl_slider_color_track.png") : nullptr;
    if (color_track) {
        PaintGradient(s, w, T, color_track);
        float rgb[3];
        HandleColor(s, ToValue(s, s->displayed), rgb);
        r_color_t tint = {rgb[0], rgb[1], rgb[2]};
        r_image_t *ring = R_GetMedia("cvl_slider_handle_color_1.png");
        r_image_t *fill = R_GetMedia("cvl_slider_handle_color_2.png");
        if (ring) {
            R_DrawImage(hx - c, T, ring, &white, 1.0f, 0);
        }
        if (fill) {
            R_DrawImage(hx - c, T, fill, &tint, 1.0f, 0);
        }
    } else if (filled && unfilled) {
        // Four pieces: left end, filled middle, unfilled middle, right end. The middles sample one
        // column of their picture, and the filled one runs 2 pixels past the handle's left edge so
        // that no gap shows where they meet.
        R_DrawQuad(d - c, T, d - c + pw / 2, T + ph, 0.0f, 0.0f, 0.5f, 1.0f, filled, &white, 1.0f, 0);
        R_DrawQuad(d - c + pw / 2, T, hx + 2, T + ph, 0.5f, 0.0f, 0.5f, 1.0f, filled, &white, 1.0f, 0);
        R_DrawQuad(hx, T, w + c - pw / 2 - d, T + ph, 0.5f, 0.0f, 0.5f, 1.0f, unfilled, &white, 1.0f, 0);
        R_DrawQuad(w + c - pw / 2 - d, T, w + c - d, T + ph, 0.5f, 0.0f, 1.0f, 1.0f, unfilled, &white, 1.0f, 0);
        r_image_t *handle = R_GetMedia(s->dragging ? "cvl_slider_handle_down.png" : "cvl_slider_handle_rest.png");
        if (handle) {
            R_DrawImage(hx - c, T, handle, &white, 1.0f, 0);
        }
    }
    char16_t text[128];
    // The text comes from the displayed position, so the number runs along with the easing handle.
    // It is held to 64 characters, which leaves the rest of the buffer for the suffix.
    MT_SnPrintfWide(text, 64, s->format, (double)(ToValue(s, s->displayed) * s->scale));
    text[63] = 0;
    int32_t n = Str_WideLength(text);
    I_CopyText(text + n, 128 - n, s->suffix);
    r_color_t ink = I_HexColor("#EEEEEE");
    if (!(s->flags & SLIDER_NO_LABEL)) {
        R_DrawText(d, s->top_margin, L, s->label_height, &ink, 1.0f, s->label, TF_CENTER_Y);
        if (!s->editor) {
            R_DrawText(d, s->top_margin, L, s->label_height, &ink, 1.0f, text, TF_RIGHT | TF_CENTER_Y);
        }
    }
    if (s->flags & SLIDER_WARNING) {
        r_image_t *warning = R_GetMedia("cvl_slider_warning.png");
        if (warning) {
            int32_t lw = R_TextWidth(s->label, TF_CENTER_Y, Str_WideLength(s->label));
            R_DrawImageCentered(lw + metric_slider_warning_gap + d, s->top_margin + s->label_height / 2, warning, &white,
                                1.0f, 0);
        }
    }
    // Painted last, as a half transparent sheet that greys everything drawn above.
    if (!widget->enabled) {
        r_color_t grey = I_HexColor("#424242");
        int32_t r = metric_menu_radius;
        R_DrawRoundedRect(0, 0, w, widget->size[WG_BOX_CONTENT].height, r, r, r, r, &grey, &grey, 0.5f, 0);
    }
}

int32_t I_SliderProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_slider_t *s = I_DATA(i_slider_t, widget);
    // I_CreateWidget installs this handler before I_AttachData has run, so a message can arrive
    // with no record; it then goes straight to the default handling.
    if (s) {
        int32_t w = widget->size[WG_BOX_CONTENT].width;
        switch (message) {
        case MSG_POINTER_DOWN:
            if (b >= TrackY(s)) {
                s->dragging = 1;
                i_slider_dragging = 1;
                int32_t o = HandleWidth();
                int32_t centre = (int32_t)((float)(w - 2 * s->inset - o) * s->displayed) + s->inset + o / 2;
                // A press on the handle keeps its distance from the centre, so the handle does not
                // jump: with the centre at 150, a press at 156 gives a grab of 6, which Drag
                // subtracts again. A press elsewhere on the track brings the centre to the
                // pointer.
                s->grab = abs(a - centre) <= o / 2 ? a - centre : 0;
                Drag(s, a);
            }
            break;
        case MSG_POINTER_DRAG:
            Drag(s, a);
            break;
        case MSG_POINTER_UP:
            if (s->dragging) {
                // Rounds whatever the slot holds at release, which covers a value the owner wrote
                // during the drag.
                I_SliderSetValue(s, Rounded(s, I_SliderGetValue(s)));
            }
            s->dragging = 0;
            i_slider_dragging = 0;
            break;
        case MSG_LBUTTON_DOWN:
            // Only a press on the value text at the right of the label row toggles the field; the
            // double click below takes the rest of that row.
            if (!(s->flags & SLIDER_NO_LABEL) && b < TrackY(s) && a > s->inset + w - metric_slider_value_width) {
                I_SliderToggleEditor(s);
            }
            break;
        case MSG_DBLCLICK:
            if (s->dblclick_command && b < TrackY(s) && a <= s->inset + w - metric_slider_value_width) {
                WG_Send(s->notify, s->dblclick_command, 0, 0, widget);
            }
            break;
        case MSG_FOCUS_IN:
            I_SliderToggleEditor(s);
            break;
        case MSG_THINK:
            // A one-time request to show the stored value at once, used up here; every other frame
            // eases toward it.
            if (s->snap) {
                s->snap = 0;
                s->displayed = ToPos(s, I_SliderGetValue(s));
            } else {
                // Easing works on positions, so the handle moves equally fast whatever the value
                // range. The message carries milliseconds, the speeds are track lengths per
                // second.
                s->displayed = I_SliderApproach(ToPos(s, I_SliderGetValue(s)), s->displayed, 0.3f, 7.0f,
                                                (float)a / 1000.0f);
            }
            break;
        case MSG_PAINT:
            PaintSlider(s);
            break;
        case SLIDER_COMMIT:
            Commit(s, (const char16_t *)p);
            break;
        case SLIDER_CLOSE:
            if (s->editor) {
                s->editor->widget->destroy_requested = 1;
                s->editor = nullptr;
            }
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- the progress bar --------------------------------------------------------------------------

i_progress_t *I_CreateProgress(widget_t *parent) {
    // The zeroed record means an empty bar with no running dots until the owner sets fraction and
    // dot_count.
    widget_t *widget = I_CreateWidget(parent, WG_HERE, I_ProgressProc);
    i_progress_t *bar = (i_progress_t *)I_AttachData(widget, sizeof(i_progress_t));
    bar->widget = widget;
    bar->inset = metric_slider_inset;
    return bar;
}

int32_t I_ProgressDotX(const i_progress_t *bar, int32_t w, int32_t k) {
    int32_t c = metric_slider_picture_margin;
    // The offset is in tenths of a pixel: 250 moves every dot 25 pixels, and each dot follows the
    // one before by the gap. The remainder brings a dot that leaves the right end back in at the
    // left.
    int32_t run = bar->dot_offset / 10 + k * metric_progress_dot_gap;
    // A bar no wider than the picture margin has no room to run in.
    return bar->inset - c + (w - c > 0 ? run % (w - c) : 0);
}

static void PaintProgress(i_progress_t *bar) {
    widget_t *widget = bar->widget;
    int32_t w = widget->size[WG_BOX_CONTENT].width, h = widget->size[WG_BOX_CONTENT].height;
    int32_t i = bar->inset, c = metric_slider_picture_margin;
    r_image_t *filled = R_GetMedia("cvl_slider_filled.png");
    r_image_t *unfilled = R_GetMedia("cvl_slider_unfilled.png");
    if (!filled || !unfilled) {
        return;
    }
    r_color_t white = {1, 1, 1};
    int32_t pw = unfilled->width, ph = unfilled->height, y = h / 2 - ph / 2;
    // Draws a picture from x0 to x1 with its halves as unstretched ends and its middle column
    // stretched between them.
    auto stretch = [&](r_image_t *image, int32_t x0, int32_t x1) {
        R_DrawQuad(x0, y, x0 + pw / 2, y + ph, 0.0f, 0.0f, 0.5f, 1.0f, image, &white, 1.0f, 0);
        R_DrawQuad(x0 + pw / 2, y, x1 - pw / 2, y + ph, 0.5f, 0.0f, 0.5f, 1.0f, image, &white, 1.0f, 0);
        R_DrawQuad(x1 - pw / 2, y, x1, y + ph, 0.5f, 0.0f, 1.0f, 1.0f, image, &white, 1.0f, 0);
    };
    stretch(unfilled, i - c, w + c - i);
    float f = Clamp(bar->fraction, 0.0f, 1.0f);
    // The filled part is never narrower than its two rounded ends together, which would otherwise
    // overlap. A fraction of 0 therefore still shows a short rounded piece, and 1 ends exactly
    // where the unfilled bar does.
    int32_t least = 2 * (i - c) + pw, L = (int32_t)((float)w * f);
    L = L > least ? L : least;
    stretch(filled, i - c, L + c - i);
    r_image_t *dot = R_GetMedia("cvl_slider_dot.png");
    for (int32_t k = 0; dot && k < bar->dot_count; k++) {
        R_DrawImage(I_ProgressDotX(bar, w, k), y, dot, &white, 1.0f, 0);
    }
}

int32_t I_ProgressProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_progress_t *bar = I_DATA(i_progress_t, widget);
    if (bar) {
        if (message == MSG_THINK && bar->dot_count) {
            // At a speed of 1 the dots run 15 pixels a second. Counting tenths keeps slow motion
            // alive: a 16 millisecond frame gives 2 tenths, where whole pixels would give 0 every
            // time.
            bar->dot_offset += a * metric_progress_dot_speed * 150 / 1000;
        } else if (message == MSG_PAINT) {
            PaintProgress(bar);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
