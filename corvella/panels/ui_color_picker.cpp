// The three colour pickers: the disc (hue and saturation on a flat disc),
// the square (saturation and value at one hue) and the wheel (a hue ring
// around a saturation and lightness triangle).
//
// What must hold: a press on or near a marker never makes the value jump,
// whether the marker sits on the triangle, in the square or on the ring
// across the 0/360 degree seam; and a drag past an edge keeps the value on
// the nearest point of the shape, never outside it. Every press therefore
// remembers the offset between the pointer and the marker, and every drag
// clamps after the offset is applied.
#include <math.h>

#include "corvella/panels/p_color.h"
#include "corvella/panels/p_local.h"
#include "utilities/color.h"
#include "utilities/math.h"
#include "win/win_keys.h"

// ---- shared geometry ---------------------------------------------------------------------------

float UI_HueFromAngle(float degrees) {
    // A full turn is cut into 2^20 steps, so masking the low 20 bits wraps any number of turns,
    // negative ones included. For -90 degrees the step count is -262144, which masks to 786432 and
    // comes back as 270. The result is at least 0 and below 360.
    int64_t steps = (int64_t)((double)degrees * (1048576.0 / 360.0));
    return (float)(steps & 0xFFFFF) * (float)(360.0 / 1048576.0);
}

static int32_t WheelFieldSize(void) { return UI_Scale(COLOR_WHEEL_SIZE) - 2 * UI_Scale(COLOR_WHEEL_MARGIN); }

// Works in wheel units, where the outer rim has radius 1 and the centre is 0. A ring 20 pixels
// thick on a 200 pixel field gives an inner radius of 0.8.
float UI_WheelRingInner(void) {
    return 1.0f - 2.0f * (float)UI_Scale(COLOR_WHEEL_RING) / (float)WheelFieldSize();
}

// Corner 0 is black, corner 1 the pure hue and corner 2 white. Since y grows downwards, 120
// degrees is at the bottom left and -120 at the top left. All three lie on the ring's inner
// circle.
void UI_WheelTriangleCorner(int32_t corner, float out[2]) {
    static const float angles[3] = {120.0f, 0.0f, -120.0f};
    float e = UI_WheelRingInner(), radians = angles[corner % 3] * (float)(M_PI / 180.0);
    out[0] = corner == 1 ? e : e * cosf(radians);
    out[1] = corner == 1 ? 0.0f : e * sinf(radians);
}

// Turns wheel units into triangle coordinates: tx runs from 0 on the vertical left side to 1 at
// the hue corner, and tl from 0 at black to 1 at white. The corners become (0, 0), (1, 0.5) and
// (0, 1). Nothing is clamped, so callers can tell points outside the triangle.
void UI_WheelTriangleCoords(float x, float y, float *tx, float *tl) {
    float a[2], b[2], c[2];
    UI_WheelTriangleCorner(0, a);
    UI_WheelTriangleCorner(1, b);
    UI_WheelTriangleCorner(2, c);
    *tx = (x - a[0]) / (b[0] - a[0]);
    *tl = (y - a[1]) / (c[1] - a[1]);
}

// The extent of the triangle in tx at a given lightness: 1 at 0.5, 0.5 at 0.25, and 0 at the black
// and white tips. It goes negative outside that range.
static float TriangleWidth(float tl) { return 1.0f - fabsf(2.0f * tl - 1.0f); }

// Saturation is the share of the width available at that lightness: tx 0.25 at tl 0.25 gives 0.5.
// Near the tips the width vanishes, so 0 is returned instead of dividing by almost nothing. The
// result can fall outside 0 to 1.
float UI_WheelSaturation(float tx, float tl) {
    float w = TriangleWidth(tl);
    return w <= 0.001f ? 0.0f : tx / w;
}

static float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// ---- mask tests ---------------------------------------------------------------------------------

static float Radius2(float u, float v) { return (2 * u - 1) * (2 * u - 1) + (2 * v - 1) * (2 * v - 1); }

int32_t UI_InsideColorDisk(float u, float v) {
    float r2 = Radius2(u, v);
    // The lower bound leaves a hole of radius 0.01 at the centre, which MSG_ACCEPT_POINT makes up
    // for by testing the distance itself.
    return r2 >= 1e-4f && r2 <= 1.0f;
}

int32_t UI_InsideWheelFill(float u, float v) { return Radius2(u, v) < 1.0f; }

int32_t UI_InsideWheelRing(float u, float v) {
    float e = UI_WheelRingInner(), r2 = Radius2(u, v);
    // The inner edge belongs to the ring, and the triangle test refuses the same radius, so the
    // two masks do not share a point.
    return r2 >= e * e && r2 < 1.0f;
}

int32_t UI_InsideWheelTriangle(float u, float v) {
    float e = UI_WheelRingInner();
    if (Radius2(u, v) >= e * e) {
        return 0;
    }
    // The mask generator samples mirrored in both directions. Mirrored
    // upside down the triangle is the same, but mirrored sideways its pure
    // hue corner would point left, away from where the field draws it.
    float tx, tl;
    UI_WheelTriangleCoords(1 - 2 * u, 2 * v - 1, &tx, &tl);
    float w = TriangleWidth(tl);
    // The width is tested before it divides. All bounds are strict, so points exactly on the
    // triangle's sides stay outside the mask.
    return tl > 0.0f && tl < 1.0f && w > 0.001f && tx / w > 0.0f && tx / w < 1.0f;
}

// The renderer makes each mask once and keeps it by size and test.
static r_image_t *Mask(const char *name, int32_t size, r_inside_fn inside) {
    return R_MaskImage(size, size, inside, name, 0);
}

// ---- markers -------------------------------------------------------------------------------------

static int32_t RoundHalfUp(float v) { return (int32_t)Math_Round((double)v); }

// The white outer picture goes down first and the tinted one on top of it. Each is looked up on
// its own, so a missing picture drops only its own layer.
static void DrawMarker(float x, float y, const char *outer, const char *inner, const float rgb[3]) {
    static const r_color_t white = {1, 1, 1};
    r_color_t tint = {rgb[0], rgb[1], rgb[2]};
    int32_t px = RoundHalfUp(x), py = RoundHalfUp(y);
    if (r_image_t *image = R_FindImage(outer)) {
        R_DrawImageCentered(px, py, image, &white, 1.0f, 0);
    }
    if (r_image_t *image = R_FindImage(inner)) {
        R_DrawImageCentered(px, py, image, &tint, 1.0f, 0);
    }
}

// The pointer's offset from the marker, kept only when the press is within
// the grab radius, so a press away from the marker moves it under the pen.
static void GrabOffset(int32_t px, int32_t py, float mx, float my, int32_t radius, int32_t *dx, int32_t *dy) {
    float ox = (float)px - mx, oy = (float)py - my;
    // A press exactly at the radius still counts as a grab. The offset is pointer minus marker, so
    // the drag code subtracts it.
    if (sqrtf(ox * ox + oy * oy) > (float)radius) {
        *dx = *dy = 0;
        return;
    }
    *dx = (int32_t)ox;
    *dy = (int32_t)oy;
}

// ---- the disc ------------------------------------------------------------------------------------

float *Com_WheelToHueSat(float rgb[3], float x, float y, float value, float gamma) {
    float r = sqrtf(x * x + y * y);
    // The angle is negated because y grows downwards, which makes hue run anticlockwise on the
    // disc: the top, (0, -1), is hue 90. Gamma bends the radius into saturation, so gamma 2 turns
    // a radius of 0.5 into 0.25, and anything past the rim is held at 1.
    float hsv[3] = {UI_HueFromAngle(-atan2f(y, x) * (float)(180.0 / M_PI)), fminf(1.0f, powf(r, gamma)), value};
    return Color_HsvToRgb(rgb, hsv);
}

static int32_t DiskDiameter(void) { return UI_Scale(COLOR_DISK_SIZE) - 2 * UI_Scale(COLOR_DISK_INSET); }

// Maps a widget pixel to -1 to 1 on both axes, using the width for both. With a width of 220 and a
// diameter of 200, pixel 110 gives 0 and pixel 210 gives 1. The clamp is to the enclosing square
// only, so callers still have to check the length.
void UI_ColorDiskPoint(float out[2], int32_t px, int32_t py, int32_t w) {
    float d = (float)DiskDiameter();
    float x = ((float)(2 * px) - (float)w) / d, y = ((float)(2 * py) - (float)w) / d;
    x = x < -1 ? -1 : x > 1 ? 1 : x;
    y = y < -1 ? -1 : y > 1 ? 1 : y;
    out[0] = x, out[1] = y;
}

struct disk_field_t {
    const color_disk_t *disk;
    float cx, cy, half;
};

// Samples outside the disc still get a valid colour, as the saturation is capped; the mask cuts
// them off.
static float UI_ColorDiskField(r_color_t *out, float x, float y, void *data) {
    const disk_field_t *f = (const disk_field_t *)data;
    float rgb[3];
    Com_WheelToHueSat(rgb, (x - f->cx) / f->half, (y - f->cy) / f->half, 1.0f, f->disk->gamma);
    out->r = rgb[0], out->g = rgb[1], out->b = rgb[2];
    return 1.0f;
}

int32_t UI_ColorDiskProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    color_disk_t *disk = (color_disk_t *)WG_GetData(widget);
    // The bound values may be gone by the time the widget is destroyed.
    if (!disk || !disk->x || !disk->y || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    int32_t inset = UI_Scale(COLOR_DISK_INSET), d = DiskDiameter(), w = WG_GetInnerWidth(widget);
    // The inverse of UI_ColorDiskPoint. The two agree only while the inner width equals the
    // diameter plus both insets, so size and inset have to change together.
    float mx = (float)inset + (*disk->x + 1) * (float)d / 2, my = (float)inset + (*disk->y + 1) * (float)d / 2;
    switch (message) {
    case MSG_POINTER_DOWN:
        // The offset is fixed once per press and then reused by each drag. Falling through applies
        // the press at once, so a click without movement also picks a colour.
        GrabOffset(a, b, mx, my, UI_Scale(COLOR_DISK_GRAB), &disk->grab_dx, &disk->grab_dy);
        [[fallthrough]];
    case MSG_POINTER_DRAG: {
        float v[2];
        UI_ColorDiskPoint(v, a - disk->grab_dx, b - disk->grab_dy, w);
        float length = sqrtf(v[0] * v[0] + v[1] * v[1]);
        // Scaling by the length brings a point in the corners of the square back to the rim
        // without changing its direction.
        if (length > 1) {
            v[0] /= length, v[1] /= length;
        }
        *disk->x = v[0], *disk->y = v[1];
        // The change flag is optional, unlike the bound x and y, which are checked before any
        // message is handled.
        if (disk->changed) {
            *disk->changed = 1;
        }
        break;
    }
    case MSG_ACCEPT_POINT: {
        // The centre pixel is outside the mask but still a point to pick.
        float v[2];
        UI_ColorDiskPoint(v, a - disk->grab_dx, b - disk->grab_dy, w);
        return sqrtf(v[0] * v[0] + v[1] * v[1]) <= 1.0f;
    }
    case MSG_PAINT: {
        disk_field_t field = {disk, (float)inset + (float)d / 2, (float)inset + (float)d / 2, (float)d / 2};
        R_DrawColorField(inset, inset, d, d, UI_Scale(10), Mask("colordisk", d, UI_InsideColorDisk),
                         UI_ColorDiskField, &field);
        float rgb[3];
        // Uses the same conversion as the field, so the marker's tint matches the colour beneath
        // it.
        Com_WheelToHueSat(rgb, *disk->x, *disk->y, 1.0f, disk->gamma);
        DrawMarker(mx, my, "cvl_hue_handle_1.png", "cvl_hue_handle_2.png", rgb);
        return 0;
    }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- the square ----------------------------------------------------------------------------------

void UI_ColorSquareSet(color_square_t *square, float x, float y, int32_t lock) {
    x = Clamp01(x), y = Clamp01(y);
    // The lock keeps the axis that has moved farther from the press and returns the other to its
    // pressed value. From (0.2, 0.5) to (0.6, 0.4) the travel is 0.4 against 0.1, so y goes back
    // to 0.5. A tie holds x.
    if (lock) {
        if (fabsf(square->press_x - x) > fabsf(square->press_y - y)) {
            y = square->press_y;
        } else {
            x = square->press_x;
        }
    }
    // The position is kept apart from the bound values because it cannot always be recovered from
    // them: along the black bottom edge every x gives the same colour. Up is brighter, so y 0
    // means value 1.
    square->pos_x = x, square->pos_y = y;
    float hsv[3] = {square->hue ? *square->hue : 0.0f, x, 1.0f - y}, hsl[3];
    Color_HsvToHsl(hsl, hsv);
    *square->saturation = square->last_saturation = Clamp01(hsl[1]);
    *square->lightness = square->last_lightness = Clamp01(hsl[2]);
}

// Exact comparison is intended: UI_ColorSquareSet stores the same floats in both places, so a
// difference means the values were changed from outside. Without this test the marker would lose
// its place along the black edge.
void UI_ColorSquareFollow(color_square_t *square) {
    if (*square->saturation == square->last_saturation && *square->lightness == square->last_lightness) {
        return;
    }
    square->last_saturation = *square->saturation;
    square->last_lightness = *square->lightness;
    // Hue has no influence on the saturation and value that come out, so 0 will do.
    float hsl[3] = {0, *square->saturation, *square->lightness}, hsv[3];
    Color_HslToHsv(hsv, hsl);
    square->pos_x = hsv[1];
    square->pos_y = 1.0f - hsv[2];
}

static float UI_ColorSquareField(r_color_t *out, float x, float y, void *data) {
    const float *f = (const float *)data;  // hue, left, top, width, height
    float hsv[3] = {f[0], Clamp01((x - f[1]) / f[3]), 1.0f - Clamp01((y - f[2]) / f[4])}, rgb[3];
    Color_HsvToRgb(rgb, hsv);
    out->r = rgb[0], out->g = rgb[1], out->b = rgb[2];
    return 1.0f;
}

// The capture test keeps the lock working when a drag leaves the square; the hover test shows the
// guide lines before a press.
static int32_t SquareLocked(widget_t *widget) {
    return Win_IsKeyDown(KEY_SHIFT) && (WG_IsHoverTarget(widget) || wg.pointer_capture == widget);
}

int32_t UI_ColorSquareProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    color_square_t *sq = (color_square_t *)WG_GetData(widget);
    if (!sq || !sq->saturation || !sq->lightness) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    int32_t inset = UI_Scale(COLOR_SQUARE_INSET);
    int32_t fw = WG_GetInnerWidth(widget) - 2 * inset, fh = WG_GetInnerHeight(widget) - 2 * inset;
    // Both sizes are divisors below, so a square with no room inside its insets handles nothing
    // itself.
    if (fw < 1 || fh < 1) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    // Taken from the stored position and not from saturation and lightness, so the marker stays
    // where it was put even where the colour is black.
    float mx = (float)inset + (float)fw * sq->pos_x, my = (float)inset + (float)fh * sq->pos_y;
    switch (message) {
    case MSG_POINTER_DOWN:
        GrabOffset(a, b, mx, my, UI_Scale(COLOR_SQUARE_GRAB), &sq->grab_dx, &sq->grab_dy);
        // The press point after the grab offset is the anchor that UI_ColorSquareSet measures the
        // locked axis from. It must be set before the fall-through, which already calls that
        // function.
        sq->press_x = Clamp01((float)(a - sq->grab_dx - inset) / (float)fw);
        sq->press_y = Clamp01((float)(b - sq->grab_dy - inset) / (float)fh);
        sq->pos_x = sq->press_x, sq->pos_y = sq->press_y;
        [[fallthrough]];
    case MSG_POINTER_DRAG:
        UI_ColorSquareSet(sq, (float)(a - sq->grab_dx - inset) / (float)fw,
                          (float)(b - sq->grab_dy - inset) / (float)fh, SquareLocked(widget));
        break;
    case MSG_THINK:
        // Picks up values changed elsewhere, and does nothing after the square's own edits.
        UI_ColorSquareFollow(sq);
        break;
    case MSG_PAINT: {
        R_DrawShadowRect(inset, inset, fw, fh, 0, 0, R_ShadowImage(UI_Scale(2), UI_Scale(5)), 0.3f);
        float field[5] = {sq->hue ? *sq->hue : 0.0f, (float)inset, (float)inset, (float)fw, (float)fh};
        R_DrawColorField(inset, inset, fw, fh, UI_Scale(8), R_WhiteImage(), UI_ColorSquareField, field);
        // The lines cross at the marker and show the two directions a locked drag can take.
        if (SquareLocked(widget)) {
            static const r_color_t white = {1, 1, 1};
            int32_t w = WG_GetInnerWidth(widget), h = WG_GetInnerHeight(widget);
            R_DrawLine((float)inset, my, (float)(w - inset), my, &white, 0.175f, 0);
            R_DrawLine(mx, (float)inset, mx, (float)(h - inset), &white, 0.175f, 0);
        }
        float rgb[3];
        Color_HslToRgb(rgb, sq->hue ? *sq->hue : 0.0f, *sq->saturation, *sq->lightness);
        DrawMarker(mx, my, "cvl_hue_handle_1.png", "cvl_hue_handle_2.png", rgb);
        return 0;
    }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- the wheel -----------------------------------------------------------------------------------

static float PointerHue(float x, float y) { return UI_HueFromAngle(atan2f(y, x) * (float)(180.0 / M_PI)); }

// The order of the tests decides what a press means: outside the wheel, near the triangle marker,
// inside the triangle, in the gap, and last the ring. A result of 0 marks the gap, where
// UI_ColorWheelProc stops without calling the default procedure.
int32_t UI_ColorWheelPress(color_wheel_t *wheel, float x, float y) {
    float r2 = x * x + y * y;
    wheel->hue_offset = wheel->x_offset = wheel->lightness_offset = 0;
    // The limit is 1.05 squared, so a press up to five per cent beyond the rim still reaches the
    // ring.
    if (r2 >= 1.1025f) {
        wheel->drag = WHEEL_DRAG_NOTHING;
        return 1;
    }
    float tx, tl, l = color_current[2];
    UI_WheelTriangleCoords(x, y, &tx, &tl);
    // Saturation turned back into tx: lightness 0.25 and saturation 0.5 give a width of 0.5 and cx
    // 0.25. The offsets here are marker minus pointer, the reverse of GrabOffset, and the drag
    // adds them.
    float cx = TriangleWidth(l) * color_current[1], dx = cx - tx, dl = l - tl;
    // Tested before the triangle itself, so a marker on an edge can be grabbed from just outside.
    if (sqrtf(dx * dx + dl * dl) < 0.08f) {
        wheel->drag = WHEEL_DRAG_TRIANGLE;
        wheel->x_offset = dx, wheel->lightness_offset = dl;
        return 1;
    }
    float s = UI_WheelSaturation(tx, tl);
    if (s >= 0.0f && s <= 1.0f && tl >= 0.0f && tl <= 1.0f) {
        wheel->drag = WHEEL_DRAG_TRIANGLE;
        return 1;
    }
    // Widens the ring inwards by 15 pixels, which are not scaled. With a ring of 20 on a field of
    // 200 the limit drops from 0.8 to 0.65, so a near miss still turns the hue.
    float inner = 1.0f - 2.0f * (float)(UI_Scale(COLOR_WHEEL_RING) + 15) / (float)WheelFieldSize();
    if (r2 < inner * inner) {
        return 0;
    }
    float hue = PointerHue(x, y);
    if (Math_AngleDistance(color_current[0], hue) < 3.7f) {
        // The offset may be close to a full turn and needs no correction. With hue 359 and the
        // pointer at 1 it is 358; when the pointer moves to 3, the sum 361 wraps to 1 in
        // UI_HueFromAngle.
        wheel->hue_offset = color_current[0] - hue;
    }
    wheel->drag = WHEEL_DRAG_RING;
    return 1;
}

// Only the part chosen by the press is changed: the triangle sets saturation and lightness, the
// ring sets hue. WHEEL_DRAG_NOTHING matches neither branch, so such a drag has no effect.
void UI_ColorWheelDrag(color_wheel_t *wheel, float x, float y) {
    if (wheel->drag == WHEEL_DRAG_TRIANGLE) {
        float tx, tl;
        UI_WheelTriangleCoords(x, y, &tx, &tl);
        static const float a[2] = {0, 0}, b[2] = {1, 0.5f}, c[2] = {0, 1};
        float point[2] = {tx + wheel->x_offset, tl + wheel->lightness_offset}, near_point[2];
        // The offset is added before the point is brought back onto the triangle, so a grabbed
        // marker cannot be carried past an edge. The clamps below take up rounding.
        Math_ClosestPointOnTriangle(near_point, point, a, b, c);
        color_current[2] = Clamp01(near_point[1]);
        color_current[1] = Clamp01(UI_WheelSaturation(near_point[0], near_point[1]));
    } else if (wheel->drag == WHEEL_DRAG_RING) {
        color_current[0] = UI_HueFromAngle(PointerHue(x, y) + wheel->hue_offset);
    }
}

struct wheel_field_t {
    float half;  // of the content width: pixels per wheel unit
};

static void WheelUnits(const wheel_field_t *f, float px, float py, float *x, float *y) {
    *x = px / f->half - 1.0f;
    *y = py / f->half - 1.0f;
}

static float UI_WheelShadeField(r_color_t *out, float px, float py, void *data) {
    float x, y;
    WheelUnits((const wheel_field_t *)data, px, py, &x, &y);
    out->r = out->g = out->b = 0;
    // A black shade that is strongest in the middle, 0.7 at the centre and 0.2 at the rim.
    return Clamp01(0.7f - sqrtf(x * x + y * y) / 2);
}

static float UI_WheelHueField(r_color_t *out, float px, float py, void *data) {
    float x, y, rgb[3];
    WheelUnits((const wheel_field_t *)data, px, py, &x, &y);
    // Goes through the same PointerHue as a press, so the hue picked is the one drawn under the
    // pointer.
    float hsv[3] = {PointerHue(x, y), 1, 1};
    Color_HsvToRgb(rgb, hsv);
    out->r = rgb[0], out->g = rgb[1], out->b = rgb[2];
    return 1.0f;
}

static float UI_WheelTriangleField(r_color_t *out, float px, float py, void *data) {
    float x, y, tx, tl, rgb[3];
    WheelUnits((const wheel_field_t *)data, px, py, &x, &y);
    UI_WheelTriangleCoords(x, y, &tx, &tl);
    // Samples also fall outside the triangle, where both coordinates can leave their range, so
    // they are clamped before the conversion.
    Color_HslToRgb(rgb, color_current[0], Clamp01(UI_WheelSaturation(tx, tl)), Clamp01(tl));
    out->r = rgb[0], out->g = rgb[1], out->b = rgb[2];
    return 1.0f;
}

static void PaintWheel(widget_t *widget) {
    int32_t w = WG_GetInnerWidth(widget), size = WheelFieldSize(), step = size / 8;
    if (w < 2) {
        return;
    }
    wheel_field_t field = {(float)w / 2};
    // The shade covers the whole disc and must come first; the ring and the triangle are drawn
    // over it, and the markers go on top of all three.
    R_DrawColorField(0, 0, w, w, step, Mask("wheelfill", size, UI_InsideWheelFill), UI_WheelShadeField, &field);
    R_DrawColorField(0, 0, w, w, step, Mask("wheelwheel", size, UI_InsideWheelRing), UI_WheelHueField, &field);
    R_DrawColorField(0, 0, w, w, step, Mask("wheeltri", size, UI_InsideWheelTriangle), UI_WheelTriangleField,
                     &field);

    float h = color_current[0] * (float)(M_PI / 180.0);
    // The middle of the ring, halfway between its inner edge and the rim: 0.9 when the inner
    // radius is 0.8.
    float m = 1.0f - (float)UI_Scale(COLOR_WHEEL_RING) / (float)size;
    float hsv[3] = {color_current[0], 1, 1}, rgb[3];
    Color_HsvToRgb(rgb, hsv);
    DrawMarker((cosf(h) * m + 1) * field.half, (sinf(h) * m + 1) * field.half, "cvl_hue_handle_1.png",
               "cvl_hue_handle_2.png", rgb);

    float a[2], b[2], c[2];
    UI_WheelTriangleCorner(0, a);
    UI_WheelTriangleCorner(1, b);
    UI_WheelTriangleCorner(2, c);
    float l = color_current[2], cx = TriangleWidth(l) * color_current[1];
    // Undoes UI_WheelTriangleCoords by walking from corner 0 along both axes. Full saturation at
    // lightness 0.5 gives cx 1 and lands on the hue corner.
    float x = a[0] + (b[0] - a[0]) * cx, y = a[1] + (c[1] - a[1]) * l;
    Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
    DrawMarker((x + 1) * field.half, (y + 1) * field.half, "cvl_color_handle_1.png", "cvl_color_handle_2.png", rgb);
}

int32_t UI_ColorWheelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    color_wheel_t *wheel = (color_wheel_t *)WG_GetData(widget);
    int32_t w = WG_GetInnerWidth(widget);
    if (!wheel || w < 2) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    // Both axes are divided by the width, as in the painting code, so the wheel expects a square
    // widget. The width check above keeps the divisor from being zero.
    float x = 2.0f * (float)a / (float)w - 1.0f, y = 2.0f * (float)b / (float)w - 1.0f;
    switch (message) {
    case MSG_POINTER_DOWN:
        if (!UI_ColorWheelPress(wheel, x, y)) {
            return 0;
        }
        // Applies the press straight away. With a grab offset the value stays put; without one the
        // marker moves to the pointer.
        UI_ColorWheelDrag(wheel, x, y);
        break;
    case MSG_POINTER_DRAG:
        UI_ColorWheelDrag(wheel, x, y);
        break;
    case MSG_PAINT:
        PaintWheel(widget);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
