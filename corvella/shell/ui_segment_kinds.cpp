// The segment kinds every ribbon label is built from, and the painters of
// the four that draw their content themselves (swatch, gauge, brush sliders,
// marquee). The two pictures are rebuilt only when what they show changed,
// so an idle ribbon costs no pixel work; both builders write only inside the
// picture they were given.
#include <math.h>
#include <string.h>

#include "brush/br_brush.h"
#include "corvella/app/com_public.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/shell/ui_scratchpad.h"
#include "server/sv_public.h"
#include "utilities/color.h"
#include "utilities/im_blur.h"
#include "utilities/im_edit.h"
#include "utilities/mem_temp.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"

const char16_t *textMenuTool = u"Tool";

#define VALUE_TEXT_FLAGS \
    (TF_FADE_LEFT | TF_FADE_RIGHT | TF_LARGE | TF_CENTER_X | TF_CENTER_Y | TF_SHADOW_50 | TF_SHADOW_WIDE)
#define SWATCH_WIDTH 26
#define SWATCH_RADIUS 2
#define SHADOW_SHIFT 1
#define SHADOW_BLUR 3
#define SHADOW_ALPHA 112
#define GRADIENT_DIVISOR 28
#define SWATCH_FADE_RATE 5.25f

// Makes the child that a self-drawing segment paints in. It takes no hits, so the pointer reaches
// the segment, and its data block has `size` bytes. The callers leave fields such as `frames`
// unset and test them in the first think, so they count on the block starting zeroed.
static widget_t *CreateContent(label_segment_t *segment, wg_proc_t handler, int32_t size) {
    widget_t *w = I_CreateWidget(segment->widget, "segment_content", handler);
    w->hit_testable = 0;
    WG_SetTop(w, WG_EDGE_TOP, UI_Scale(UI_SEGMENT_CONTENT_TOP));
    WG_SetBottom(w, WG_EDGE_HEIGHT, UI_GetRibbonRowHeight());
    I_AttachData(w, size);
    segment->content = w;
    return w;
}

// Places an item in the content row, across the segment's width.
static void PlaceInRow(widget_t *w, int32_t margin, int32_t height) {
    WG_SetLeft(w, WG_EDGE_LEFT, margin);
    WG_SetRight(w, WG_EDGE_RIGHT, margin);
    WG_SetTop(w, WG_EDGE_TOP, UI_Scale(UI_SEGMENT_CONTENT_TOP));
    WG_SetBottom(w, WG_EDGE_HEIGHT, height);
}

label_segment_t *UI_AddTextSegment(ribbon_label_t *label, int32_t width) {
    label_segment_t *s = UI_AddLabelSegment(label, width);
    i_text_t *text = I_CreateTextEx(s->widget, u"", VALUE_TEXT_FLAGS);
    UI_Hex(text->color, 0xEEEEEE);
    text->opacity = 1.0f;
    text->widget->hit_testable = 0;
    PlaceInRow(text->widget, 0, UI_GetRibbonRowHeight());
    s->value_text = text;
    return s;
}

label_segment_t *UI_AddToolIconSegment(ribbon_label_t *label, r_image_t *image) {
    label_segment_t *s = UI_AddLabelSegment(label, UI_Scale(UI_TOOL_SEGMENT_WIDTH));
    s->icon_flags = ICON_CENTER_X | ICON_CENTER_Y | ICON_NO_HIT;
    s->icon_offset = 0;
    s->flags |= SEGF_COMMAND_ON_PRESS | SEGF_FIXED_WIDTH;
    // UI_SendSegmentCommand does nothing without a target, so a label with nobody to notify
    // receives the command itself.
    s->command_target = label->notify ? label->notify : label->widget;
    s->command = ACTION_PANEL_TOOL;
    UI_SetLabelIcon(s, ICON_TRANSITION_NONE, image);
    UI_SetLabelCaption(s, textMenuTool);
    // An empty segment after the icon makes up half of what the tool segment lacks to the standard
    // width: 80 against 50 would add 15, scaled after the halving. The caller gets the icon
    // segment, not this one.
    UI_AddLabelSegment(label, UI_Scale((UI_StandardSegmentWidth() - UI_TOOL_SEGMENT_WIDTH) / 2));
    return s;
}

label_segment_t *UI_AddColorSegment(ribbon_label_t *label, int32_t width) {
    label_segment_t *s = UI_AddLabelSegment(label, width);
    // The data block holds nothing but a pointer back to the segment; the colours and fades come
    // from globals.
    widget_t *w = CreateContent(s, UI_ColorSwatchProc, sizeof(label_segment_t *));
    *(label_segment_t **)WG_GetData(w) = s;
    PlaceInRow(w, 0, UI_GetRibbonRowHeight());
    s->content_width = UI_Scale(SWATCH_WIDTH);
    WG_Send(w, MSG_THINK, 0, 0, nullptr);
    return s;
}

// `source` points at the pointer to the record, so the gauge follows when another record is put
// there, and `offset` is in bytes from the record's start. The curve is kept by pointer and not
// copied, so it must live as long as the gauge.
label_segment_t *UI_AddGaugeSegment(ribbon_label_t *label, int32_t width, void **source, int32_t offset, float min,
                                    float max, const float *curve, int32_t curve_count) {
    label_segment_t *s = UI_AddLabelSegment(label, width);
    widget_t *w = CreateContent(s, UI_GaugeProc, sizeof(gauge_t));
    PlaceInRow(w, 0, UI_GetRibbonRowHeight());
    auto *g = (gauge_t *)WG_GetData(w);
    g->segment = s;
    g->source = source;
    g->offset = offset;
    g->min = min;
    g->max = max;
    g->curve = curve;
    g->curve_count = curve_count;
    r_image_t *back = R_GetMedia("cvl_ribbon_gauge_back.png");
    s->content_width = back ? back->width : 0;
    // A think of zero milliseconds puts the hand at its value before the first paint, so a new
    // gauge does not glide up from zero.
    WG_Send(w, MSG_THINK, 0, 0, nullptr);
    return s;
}

label_segment_t *UI_AddFieldSegment(ribbon_label_t *label, i_field_t **out_field) {
    label_segment_t *s = UI_AddLabelSegment(label, UI_Scale(UI_FIELD_SEGMENT_WIDTH));
    i_field_t *field = I_CreateField(s->widget, s->widget, 0);
    // An odd height centres the field's one-pixel lines.
    PlaceInRow(field->widget, UI_Scale(UI_SEGMENT_FIELD_MARGIN), UI_GetRibbonRowHeight() | 1);
    // Setting the field is what makes UI_SegmentInput focus it on a press and, together with a
    // panel id, lets the numpad open.
    s->field = field;
    if (out_field) {
        *out_field = field;
    }
    return s;
}

label_segment_t *UI_AddComboSegment(ribbon_label_t *label, int32_t width, i_combo_t **out_combo) {
    label_segment_t *s = UI_AddLabelSegment(label, width);
    i_combo_t *combo = I_CreateCombo(s->widget, nullptr, nullptr);
    PlaceInRow(combo->widget, 0, UI_GetRibbonRowHeight());
    s->combo = combo;
    if (out_combo) {
        *out_combo = combo;
    }
    return s;
}

// Only for segments made by UI_AddComboSegment, since the combo is used without a test. The
// margins are taken as pixels, without UI_Scale, and are kept in the segment as well as applied.
void UI_SetComboMargins(label_segment_t *segment, int32_t left, int32_t right) {
    segment->combo_margin[0] = left;
    segment->combo_margin[1] = right;
    WG_SetLeft(segment->combo->widget, WG_EDGE_LEFT, left);
    WG_SetRight(segment->combo->widget, WG_EDGE_RIGHT, right);
}

// Unlike a field or combo, the box is not remembered in the segment, so a caller that needs it
// later must take it through out_checkbox.
label_segment_t *UI_AddCheckboxSegment(ribbon_label_t *label, int32_t width, i_checkbox_t **out_checkbox) {
    label_segment_t *s = UI_AddLabelSegment(label, width);
    i_checkbox_t *box = I_CreateCheckbox(s->widget, 0, 0);
    PlaceInRow(box->widget, 0, UI_GetRibbonRowHeight());
    if (out_checkbox) {
        *out_checkbox = box;
    }
    return s;
}

// The slot must be paint, eraser or smudge, the three SlotBrush knows. The picture takes its size
// from the track pixels; when these are empty no image is made and the segment paints nothing.
label_segment_t *UI_AddBrushSlidersSegment(ribbon_label_t *label, int32_t slot) {
    label_segment_t *s = UI_AddLabelSegment(label, UI_Scale(UI_StandardSegmentWidth()));
    widget_t *w = CreateContent(s, UI_BrushSlidersProc, sizeof(brush_sliders_t));
    PlaceInRow(w, 0, UI_GetRibbonRowHeight());
    auto *b = (brush_sliders_t *)WG_GetData(w);
    b->slot = slot;
    b->width = r_ribbon_sliders.width;
    b->height = r_ribbon_sliders.height;
    s->content_width = b->width;
    if (b->width > 0 && b->height > 0) {
        b->image = R_CreateImage("BRUSH-SLIDERS", b->width, b->height, nullptr, ATLAS_UI, IMG_RGBA8);
    }
    WG_Send(w, MSG_THINK, 0, 0, nullptr);
    return s;
}

label_segment_t *UI_AddMarqueeSegment(ribbon_label_t *label) {
    label_segment_t *s = UI_AddLabelSegment(label, UI_Scale(UI_StandardSegmentWidth()));
    widget_t *w = CreateContent(s, UI_MarqueeProc, sizeof(marquee_t));
    PlaceInRow(w, 0, UI_GetRibbonRowHeight());
    auto *m = (marquee_t *)WG_GetData(w);
    // The mark must differ from every real phase, 0 included, or the first think would take the
    // picture as already built.
    m->phase = UI_MARQUEE_NO_PHASE;
    int32_t width = 0, height = 0;
    if (UI_MarqueePictureSize(win_scale_level, &width, &height)) {
        s->content_width = width;
        m->image = R_CreateImage("MARQUEE", width, height, nullptr, ATLAS_UI, IMG_RGBA8);
    }
    WG_Send(w, MSG_THINK, 0, 0, nullptr);
    return s;
}

// ---- colour swatch --------------------------------------------------------------------------

static void RoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t top, int32_t bottom, const float rgb[3]) {
    r_color_t c = {rgb[0], rgb[1], rgb[2]};
    R_DrawRoundedRect(x, y, w, h, top, top, bottom, bottom, &c, &c, 1.0f, 0);
}

// Paints the current colour rising over the previous one after a change. Both fades fall in the
// think and live in globals; the paint turns them into a cut row and an opacity. The think goes on
// to the default handler, the paint does not.
int32_t UI_ColorSwatchProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    com_color_change_t *change = &com_color_change;
    color_compare_t *compare = &ui_color_compare;
    if (message == MSG_THINK) {
        if (!change->hold) {
            // At 5.25 per second a full fade lasts about 190 ms; a 16 ms think takes off 0.084.
            // While the change is held the fade stays put, and so does the split in the swatch.
            change->fade -= (float)a * SWATCH_FADE_RATE / 1000.0f;
            change->fade = change->fade < 0.0f ? 0.0f : change->fade;
        }
        if (!compare->captured) {
            compare->shown -= (float)a * SWATCH_FADE_RATE / 1000.0f;
            compare->shown = compare->shown < 0.0f ? 0.0f : compare->shown;
        }
    } else if (message == MSG_PAINT) {
        int32_t W = WG_GetInnerWidth(widget), H = WG_GetInnerHeight(widget);
        int32_t sw = UI_Scale(SWATCH_WIDTH), r = UI_Scale(SWATCH_RADIUS);
        // A segment narrower than the swatch starts it at 0 rather than at a negative x.
        int32_t x0 = (W - sw > 0 ? W - sw : 0) / 2;
        float old[3], outline[3], now[3];
        // Once the fade is over, the old colour is the current one, so the lower layer cannot show
        // a stale colour at the rounded edges.
        const float *old_hsl = change->fade != 0.0f ? change->previous : color_current;
        Color_HslToRgb(old, old_hsl[0], old_hsl[1], old_hsl[2]);
        Color_HslToRgb(now, color_current[0], color_current[1], color_current[2]);
        for (int i = 0; i < 3; i++) {
            outline[i] = old[i] + 0.2f > 1.0f ? 1.0f : old[i] + 0.2f;
        }
        R_DrawShadowRect(x0, 0, sw, H, 1, 0, R_ShadowImage(UI_Scale(2), UI_Scale(SHADOW_BLUR)), 0.5f);
        // The outline is the same shape one row higher and 0.2 brighter, so just its top row shows
        // above the layer drawn next.
        RoundRect(x0, 0, sw, H - 2, r, r, outline);
        RoundRect(x0, 1, sw, H - 2, r, r, old);
        // The cut between old and new follows the square of the fade. With H at 40 it is at 20 for
        // a fade of 1, at 5 for 0.5 and at 0 at the end, when the new colour fills the swatch.
        int32_t c = (int32_t)(change->fade * change->fade * (float)(H / 2));
        // The top radius shrinks by the cut, so the new colour has a straight edge in the middle
        // of the swatch and becomes round again as it reaches the top.
        RoundRect(x0, c + 1, sw, H - c - 1, r - c > 0 ? r - c : 0, r, now);
        if (compare->shown > 0.0f) {
            // The colour from before the colour panel's edits, beside the new one.
            float held[3];
            Color_HslToRgb(held, compare->colour[0], compare->colour[1], compare->colour[2]);
            r_color_t k = {held[0], held[1], held[2]};
            R_DrawRoundedRect(x0, 1, sw / 2, H - 2, r, 0, r, 0, &k, &k, compare->shown, 0);
        }
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- gauge ----------------------------------------------------------------------------------------

// A value's place on a slider through its curve, or straight between the
// ends when the curve was never filled.
static float ValueToPosition(float v, float min, float max, const float *curve, int32_t count) {
    if (!curve || count < 2 || curve[(count - 1) * 2] == 0.0f) {
        // Equal bounds would divide by zero and give 0 instead. The clamp keeps the picture inside
        // its track when the value is outside the bounds.
        float t = max != min ? (v - min) / (max - min) : 0.0f;
        return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    }
    return I_SliderValueToPos(v, min, max, (const float(*)[2])curve, count);
}

// The glide of a picture toward its value: 1 + 6 x the distance per second,
// at most 7, never past the value.
static float Glide(float shown, float target, int32_t ms) {
    // From 0 toward 0.5 the speed is 4 per second, so 16 ms moves it by 0.064. The last step
    // returns the target itself rather than a sum; SlidersThink compares floats exactly and would
    // otherwise go on rebuilding its picture.
    float d = fabsf(target - shown);
    float speed = 1.0f + 6.0f * d;
    speed = speed > 7.0f ? 7.0f : speed;
    float step = speed * (float)ms / 1000.0f;
    if (step >= d) {
        return target;
    }
    return shown + (target > shown ? step : -step);
}

int32_t UI_GaugeProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *g = (gauge_t *)WG_GetData(widget);
    if (!g) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    if (message == MSG_THINK) {
        // With no source or no record the last target is kept, so the gauge stands still instead
        // of dropping to zero.
        const uint8_t *record = g->source ? (const uint8_t *)*g->source : nullptr;
        if (record) {
            float v;
            // Copying the bytes reads a float at a plain byte offset without casting the record to
            // a type the gauge does not know.
            memcpy(&v, record + g->offset, sizeof(v));
            g->target = ValueToPosition(v, g->min, g->max, g->curve, g->curve_count);
        }
        // While the value is being dragged the hand must stay with the pointer, so the glide is
        // skipped; the first think skips it too. Glide then finds no distance and returns the
        // target. The segment is asked about the press because the content widget takes no hits.
        if (WG_IsPressed(g->segment->widget) || i_slider_dragging || g->frames == 0) {
            g->shown = g->target;
        }
        g->shown = Glide(g->shown, g->target, a);
        g->frames++;
    } else if (message == MSG_PAINT) {
        r_image_t *back = R_GetMedia("cvl_ribbon_gauge_back.png");
        r_image_t *fill = R_GetMedia("cvl_ribbon_gauge_fill.png");
        r_image_t *hand = R_GetMedia("cvl_ribbon_gauge_hand.png");
        // The gauge is drawn whole or not at all; one missing picture leaves the segment blank.
        if (!back || !fill || !hand) {
            return 0;
        }
        int32_t W = WG_GetInnerWidth(widget), H = WG_GetInnerHeight(widget);
        int32_t x0 = (W - back->width) / 2, y0 = (H - back->height) / 2;
        int32_t m = win_scale_level == 4 ? 6 : 4;
        r_color_t white = {1, 1, 1};
        R_DrawImage(x0, y0, back, &white, 1.0f, 0);
        // The fill runs from margin to margin: a back 100 wide with m at 4 is filled to 4, 50 and
        // 96 for values 0, 0.5 and 1.
        int32_t fw = (int32_t)((float)(back->width - 2 * m) * g->shown + (float)m);
        R_DrawImageStretched(x0, y0, fw, back->height, fill, &white, 1.0f);
        // The hand's left edge travels the back's width less its own, plus half the margin. A hand
        // 10 wide on a back of 100 with m at 4 ends at 92, two pixels past the right edge.
        R_DrawImage(x0 + (int32_t)((float)(m / 2 + back->width - hand->width) * g->shown), y0, hand, &white, 1.0f,
                    0);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- shared picture steps --------------------------------------------------------------------

// Gives the picture in A (alpha set, colour not yet) its grey gradient from
// white downward inside rows [y0, y0 + rows) and its soft black shadow one
// row lower, composing A over the shadow into `out`.
static void ShadeAndCompose(im_rgba8_t *A, int32_t w, int32_t h, int32_t y0, int32_t rows, int32_t divisor,
                            uint8_t *out) {
    auto *B = (im_rgba8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)w * h * 4);
    memset(B, 0, (size_t)w * h * 4);
    // Row 0 has no row above it and stays empty. Starting at 1 both shifts the shadow down and
    // keeps the read inside A. The colour bytes stay zero, which makes the shadow black.
    for (int32_t y = 1; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            B[y * w + x].a = A[(y - 1) * w + x].a;
        }
    }
    // Starting at the first alpha byte with a step of 4 blurs the alpha channel alone. Scaling
    // comes after it and brings a full 255 down to 112.
    Im_Blur(&B[0].a, w, h, w * 4, 4, SHADOW_BLUR);
    for (int32_t i = 0; i < w * h; i++) {
        B[i].a = (uint8_t)(B[i].a * SHADOW_ALPHA / 255);
    }
    for (int32_t y = 0; y < h; y++) {
        int32_t j = y - y0;
        // With a divisor of 28, row 0 is 255, row 14 is 224 and row 28 is 193. Rows outside the
        // range stay white. The divisor must keep j * 62 / divisor at 255 or less, since the cast
        // would wrap to a bright grey; at 28 that holds up to row 115.
        uint8_t grey = (j >= 0 && j < rows) ? (uint8_t)(255 - j * 62 / divisor) : 255;
        for (int32_t x = 0; x < w; x++) {
            A[y * w + x].r = A[y * w + x].g = A[y * w + x].b = grey;
        }
    }
    Im_Over8((im_rgba8_t *)out, w, h, B, A);
    locked_Free(__FILE__, __LINE__, B);
}

// ---- brush sliders -------------------------------------------------------------------------------

struct sliders_row_t {
    // x0 and x1 are the centres of a handle at values 0 and 1, and y holds the centre rows of the
    // three tracks, all in pixels of the picture.
    int32_t x0, x1, y[3];
};

// One row for each scale level from 0 to 4. The numbers belong to the track picture of that level
// and must change together with it.
static const sliders_row_t sliders_rows[5] = {
    {7, 25, {8, 16, 24}},   {8, 31, {10, 20, 30}},  {10, 38, {12, 24, 36}},
    {14, 50, {16, 32, 48}}, {17, 63, {21, 41, 61}},
};

// Draws the three tracks with their handles at the positions in `shown`. `out` must hold the
// tracks' width times height times 4 bytes. A return of 0 means it was not written and must not be
// uploaded.
int32_t UI_BuildBrushSlidersPicture(int32_t level, const float shown[3], const r_pixels_t *tracks,
                                    const r_pixels_t *handle, uint8_t *out) {
    if (level < 0 || level > 4) {
        BUG();
        return 0;
    }
    if (!tracks->rgba || !handle->rgba || tracks->width < 1 || tracks->height < 1) {
        return 0;
    }
    const sliders_row_t *row = &sliders_rows[level];
    int32_t w = tracks->width, h = tracks->height;
    auto *A = (im_rgba8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)w * h * 4);
    memset(A, 0, (size_t)w * h * 4);
    for (int32_t i = 0; i < w * h; i++) {
        // Only the alpha of the track and handle pictures is used; the grey is set later by
        // ShadeAndCompose.
        A[i].a = tracks->rgba[i * 4 + 3];
    }
    for (int32_t k = 0; k < 3; k++) {
        // At level 0 a value of 0.5 gives 7 + 9 = 16, and a handle 9 wide then starts at column
        // 12.
        int32_t cx = row->x0 + (int32_t)((float)(row->x1 - row->x0) * shown[k]);
        int32_t left = cx - handle->width / 2, top = row->y[k] - handle->height / 2;
        for (int32_t y = 0; y < handle->height; y++) {
            for (int32_t x = 0; x < handle->width; x++) {
                int32_t px = left + x, py = top + y;
                // Handles near an end may stick out of the picture, so each pixel is tested;
                // without this the write would land in a neighbouring row or outside A.
                if (px < 0 || py < 0 || px >= w || py >= h) {
                    continue;
                }
                // The larger alpha wins, so a handle's transparent corners leave the track visible
                // and the overlap cannot pass 255.
                uint8_t alpha = handle->rgba[(y * handle->width + x) * 4 + 3];
                uint8_t *dst = &A[py * w + px].a;
                *dst = alpha > *dst ? alpha : *dst;
            }
        }
    }
    ShadeAndCompose(A, w, h, 0, h, GRADIENT_DIVISOR, out);
    locked_Free(__FILE__, __LINE__, A);
    return 1;
}

// The pixel slot has no sliders and ends in BUG() like an unknown one. Null is also what a listed
// slot gives while its brush is unset, so the caller has to test for it.
static brush_t *SlotBrush(int32_t slot) {
    switch (slot) {
    case BRUSH_SLOT_PAINT: return br.paint;
    case BRUSH_SLOT_ERASER: return br.eraser;
    case BRUSH_SLOT_SMUDGE: return br.smudge;
    }
    BUG();
    return nullptr;
}

// Reads the slot's brush, moves the three handles toward it and rebuilds the picture when one of
// them moved. The targets are in the order of the track rows: size, opacity, flow.
static void SlidersThink(brush_sliders_t *s, int32_t ms) {
    brush_t *brush = SlotBrush(s->slot);
    if (!brush) {
        return;
    }
    const brush_params_t *params = &brush->params;
    s->target[0] = ValueToPosition(params->size, params->size_min, params->size_max, params->size_curve,
                                   params->size_curve_points);
    // Opacity and flow run from 0.01 to 1, so 0.505 puts the handle in the middle and the smallest
    // value at the very left.
    s->target[1] = (params->opacity - 0.01f) / 0.99f;
    s->target[2] = (params->flow - 0.01f) / 0.99f;
    // The first think must build the picture even if all three values equal the starting
    // positions, or there would be nothing to paint.
    int differs = s->frames == 0;
    for (int k = 0; k < 3; k++) {
        differs = differs || s->target[k] != s->shown[k];
    }
    if (!differs) {
        return;
    }
    for (int k = 0; k < 3; k++) {
        s->shown[k] = (i_slider_dragging || s->frames == 0) ? s->target[k] : Glide(s->shown[k], s->target[k], ms);
    }
    if (s->image) {
        // The builder writes as many pixels as the tracks have, while this buffer uses the size
        // copied from them when the segment was made, so the two have to agree.
        uint8_t *pixels = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)s->width * s->height * 4);
        if (UI_BuildBrushSlidersPicture(win_scale_level, s->shown, &r_ribbon_sliders, &r_ribbon_sliders_handle,
                                        pixels)) {
            R_UploadImage(s->image, s->width, s->height, s->width, pixels, IMG_RGBA8);
        }
        locked_Free(__FILE__, __LINE__, pixels);
    }
    // Counts just the thinks that got past the test above. Its one use is to tell the first build
    // from later ones.
    s->frames++;
}

static void PaintCentered(widget_t *widget, r_image_t *image) {
    if (!image) {
        return;
    }
    r_color_t white = {1, 1, 1};
    int32_t W = WG_GetInnerWidth(widget), H = WG_GetInnerHeight(widget);
    R_DrawImage((W - image->width) / 2, (H - image->height) / 2, image, &white, 1.0f, 0);
}

// Destroying frees the image and clears the pointer, then goes on to the default handler, as
// thinking does. Painting ends here.
int32_t UI_BrushSlidersProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *s = (brush_sliders_t *)WG_GetData(widget);
    if (s) {
        switch (message) {
        case MSG_DESTROY:
            if (s->image) {
                R_FreeImage(s->image);
                s->image = nullptr;
            }
            break;
        case MSG_THINK:
            SlidersThink(s, a);
            break;
        case MSG_PAINT:
            PaintCentered(widget, s->image);
            return 0;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- marquee ------------------------------------------------------------------------------------

struct marquee_row_t {
    // Width and height are those of the dashed outline. The margin is the total for two opposite
    // sides, so half of it lies on each. The on and off lengths are given apart for horizontal and
    // vertical edges.
    int32_t width, height, margin, thickness;
    int32_t on_h, off_h, on_v, off_v;
};

static const marquee_row_t marquee_rows[5] = {
    {22, 20, 6, 2, 4, 2, 3, 2},   {26, 24, 8, 2, 5, 2, 4, 2},     {33, 31, 10, 3, 6, 3, 5, 3},
    {44, 40, 12, 4, 8, 4, 6, 4},  {52, 48, 16, 4, 10, 4, 8, 4},
};

// The picture is the outline plus its margin, 28 by 26 at level 0. For a level outside 0 to 4 the
// outputs are left as they were, so callers must look at the result before using them.
int32_t UI_MarqueePictureSize(int32_t level, int32_t *width, int32_t *height) {
    if (level < 0 || level > 4) {
        BUG();
        return 0;
    }
    *width = marquee_rows[level].width + marquee_rows[level].margin;
    *height = marquee_rows[level].height + marquee_rows[level].margin;
    return 1;
}

// Whether a dash is on at position `at` of an edge; the phase may be
// negative, so the remainder is brought back into the period.
static int DashOn(int32_t at, int32_t on, int32_t off) {
    // In C++ the remainder of a negative number is negative, so a whole period is added before the
    // second remainder. With 4 on and 2 off, position -1 gives 5, which is off, just as position 5
    // is.
    int32_t period = on + off;
    return ((on + at % period + off) % period) < on;
}

// A corner block of the outline is solid once any of its pixels is set, so
// the rings meet without notches.
static void UI_FillMarqueeCorner(im_rgba8_t *A, int32_t stride, int32_t x0, int32_t y0, int32_t t) {
    int any = 0;
    for (int32_t y = 0; y < t; y++) {
        for (int32_t x = 0; x < t; x++) {
            any = any || A[(y0 + y) * stride + x0 + x].a != 0;
        }
    }
    // A corner that lies wholly in a gap stays empty, so gaps can still pass through the corners.
    if (!any) {
        return;
    }
    for (int32_t y = 0; y < t; y++) {
        for (int32_t x = 0; x < t; x++) {
            A[(y0 + y) * stride + x0 + x].a = 255;
        }
    }
}

// `out` must hold the size given by UI_MarqueePictureSize times 4 bytes. The outline is set as
// alpha first, then the corners are closed, then the grey and shadow are added; a return of 0
// leaves `out` unwritten.
int32_t UI_BuildMarqueePicture(int32_t level, int32_t phase, uint8_t *out) {
    int32_t W, H;
    if (!UI_MarqueePictureSize(level, &W, &H)) {
        return 0;
    }
    const marquee_row_t *r = &marquee_rows[level];
    // Half the margin on each side leaves room for the blurred shadow around the outline.
    int32_t w = r->width, h = r->height, t = r->thickness, ox = r->margin / 2, oy = r->margin / 2;
    auto *A = (im_rgba8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)W * H * 4);
    memset(A, 0, (size_t)W * H * 4);
    for (int32_t i = 0; i < t; i++) {
        for (int32_t j = 0; j < w; j++) {
            // One test serves the top and bottom edges, so their dashes run the same way: to the
            // left while the phase grows, to the right while it falls. The left and right edges
            // share theirs in the same manner.
            if (DashOn(phase + j, r->on_h, r->off_h)) {
                A[(oy + i) * W + ox + j].a = 255;
                A[(oy + h - 1 - i) * W + ox + j].a = 255;
            }
        }
        for (int32_t j = 0; j < h; j++) {
            if (DashOn(phase - 1 + j, r->on_v, r->off_v)) {
                A[(oy + j) * W + ox + i].a = 255;
                A[(oy + j) * W + ox + w - 1 - i].a = 255;
            }
        }
    }
    // The corners come after both loops, because each block is judged by what the horizontal and
    // the vertical edge put into it.
    UI_FillMarqueeCorner(A, W, ox, oy, t);
    UI_FillMarqueeCorner(A, W, ox + w - t, oy, t);
    UI_FillMarqueeCorner(A, W, ox, oy + h - t, t);
    UI_FillMarqueeCorner(A, W, ox + w - t, oy + h - t, t);
    // The gradient spans just the outline's rows. With the height as divisor it ends close to 193
    // at whatever level: 197 in the last of the 20 rows at level 0.
    ShadeAndCompose(A, W, H, oy, h, h, out);
    locked_Free(__FILE__, __LINE__, A);
    return 1;
}

static void MarqueeThink(marquee_t *m, int32_t ms) {
    snapshot_t *s = sv_current_snapshot;
    int selected = s && s->selection;
    // Without a selection the time goes back to 0, so the dashes rest at phase 0 and a new
    // selection starts them from there.
    m->elapsed = selected ? m->elapsed + ms : 0;
    int32_t speed = win_scale_level >= 3 ? 9 : 6;
    // The dashes move 6 pixels a second, or 9 from scale level 3 up: 1500 ms at 6 is phase 9. The
    // product is taken in 64 bits so that a long-lived selection cannot overflow it.
    int32_t phase = (int32_t)((int64_t)m->elapsed * speed / 1000);
    // Bit 0 of the selection's flags sets the direction: with it the phase grows, without it the
    // phase falls below zero, which DashOn allows for.
    if (!(selected && (s->selectionFlags & 1))) {
        phase = -phase;
    }
    // The phase is a whole number of pixels, so most thinks end here and the picture is rebuilt
    // just a few times a second.
    if (phase == m->phase) {
        return;
    }
    int32_t W, H;
    if (!m->image || !UI_MarqueePictureSize(win_scale_level, &W, &H)) {
        return;
    }
    uint8_t *pixels = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)W * H * 4);
    if (UI_BuildMarqueePicture(win_scale_level, phase, pixels)) {
        R_UploadImage(m->image, W, H, W, pixels, IMG_RGBA8);
    }
    locked_Free(__FILE__, __LINE__, pixels);
    // Stored after the build, so a think that left earlier for want of an image does not count as
    // having drawn this phase.
    m->phase = phase;
}

// Owns the image in the same way as UI_BrushSlidersProc: freed and cleared on destroy, with the
// default handler still called afterwards.
int32_t UI_MarqueeProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *m = (marquee_t *)WG_GetData(widget);
    if (m) {
        switch (message) {
        case MSG_DESTROY:
            if (m->image) {
                R_FreeImage(m->image);
                m->image = nullptr;
            }
            break;
        case MSG_THINK:
            MarqueeThink(m, a);
            break;
        case MSG_PAINT:
            PaintCentered(widget, m->image);
            return 0;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
