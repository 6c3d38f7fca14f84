// The scratchpad. What the pad shows must always be what the brush would
// paint now: it keeps the samples of the user's scribble (the first 300)
// and, whenever the brush's parameters or the zoom change, replays them
// into a new stroke rather than scaling an old picture. Rendering is cut
// into slices of a few milliseconds per frame and the picture is composed
// only once a stroke is complete, so a heavy brush never stalls the frame.
// The opacity of the paint and eraser pads is applied when drawing, which
// makes dragging the opacity cost nothing.
#include "corvella/shell/ui_scratchpad.h"

#include <math.h>
#include <string.h>

#include "brush/br_alloc.h"
#include "brush/br_brush.h"
#include "brush/br_stroke.h"
#include "brush/br_tile.h"
#include "brush/lm_main.h"
#include "corvella/shell/ui_local.h"
#include "utilities/im_pixel.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/standard.h"

#define CHECKER_CELL 12
// Pixels are in fixed point with 0x4000 as one, so this is about 0.97. It goes into all four
// channels alike, alpha included.
#define CHECKER_GREY 0x3E00
#define ERASER_CELL 6
#define ERASER_SHADE 7099
#define STROKE_MARGIN 12
#define SIZE_CAP 40
#define TAP_RADIUS 5
#define THROBBER_INSET 14
// The clock is read between dabs and not during one, so a single slow dab can still run past this.
#define DAB_BUDGET_MS 7

// The handler is what marks a widget as a pad: any other widget, or null, gives nullptr, so its
// data is never read as the wrong type.
scratchpad_t *UI_GetScratchpad(widget_t *widget) {
    return widget && widget->handler == UI_ScratchpadProc ? (scratchpad_t *)WG_GetData(widget) : nullptr;
}

static float TargetZoom(void) { return com.target.zoom; }

// The zoom is a power of two: size 100 at zoom 2 gives 100 / 4 = 25. The cap is in scaled
// interface pixels, so a huge brush still fits the pad.
static float CappedSize(float size, float zoom) {
    float s = size / exp2f(zoom);
    float cap = (float)UI_Scale(SIZE_CAP);
    return s < cap ? s : cap;
}

// Tells whether the brush has changed since the last replay. It writes to the live brush for a
// moment, so the opacity must be put back before returning.
int64_t UI_ScratchpadChecksum(scratchpad_t *pad) {
    // Opacity is applied when the pad is drawn, except where it changes
    // what the smudge picks up.
    float opacity = pad->brush->params.opacity;
    // With the opacity held at zero, dragging it leaves the sum unchanged and starts no replay.
    // The smudge pad keeps it in the sum and so is replayed.
    if (pad->slot != BRUSH_SLOT_SMUDGE) {
        pad->brush->params.opacity = 0.0f;
    }
    int64_t sum = (int64_t)BR_ParamsChecksum(pad->brush);
    pad->brush->params.opacity = opacity;
    return sum;
}

// Lays the checkerboard into the stroke's own tiles, so that the brush has something to work on.
// It does nothing for strokes whose tiles lack four channels, and must run before the first point
// is added.
void UI_ScratchpadPreloadTiles(scratchpad_t *pad) {
    if (!pad->stroke || pad->stroke->tile_channels != 4) {
        return;
    }
    im_q14_t *block = (im_q14_t *)Temp_Alloc(__FILE__, __LINE__, BR_TILE_PIXELS * (int64_t)sizeof(im_q14_t));
    for (int32_t ty = 0; ty < pad->height; ty += BR_TILE_SIDE) {
        for (int32_t tx = 0; tx < pad->width; tx += BR_TILE_SIDE) {
            for (int32_t y = 0; y < BR_TILE_SIDE; y++) {
                for (int32_t x = 0; x < BR_TILE_SIDE; x++) {
                    // Tiles at the right and bottom edge can reach beyond the pad. Those pixels
                    // become zero, since reading the background there would run into the next row
                    // or past its end.
                    int inside = tx + x < pad->width && ty + y < pad->height;
                    block[y * BR_TILE_SIDE + x] =
                        inside ? pad->background[(int64_t)(ty + y) * pad->width + tx + x] : im_q14_t{0, 0, 0, 0};
                }
            }
            BR_CreateStrokeTile(pad->stroke, 0, tx, ty, block);
        }
    }
    locked_Free(__FILE__, __LINE__, block);
}

// Replaces the pad's stroke, so no pointer to the old one may be kept across this call. The new
// stroke is left open: the caller adds the points and ends it with BR_EndStroke.
void UI_ScratchpadBeginStroke(scratchpad_t *pad) {
    if (pad->stroke) {
        BR_FreeStroke(pad->stroke);
        pad->stroke = nullptr;
    }
    brush_params_t *p = pad->params;
    // Paint and eraser strokes are made at full opacity because Paint applies the brush's own when
    // drawing; using it here too would apply it twice.
    float opacity = pad->slot == BRUSH_SLOT_SMUDGE ? p->opacity : 1.0f;
    pad->stroke = BR_BeginStroke(pad->brush, p, p->kind, CappedSize(p->size, TargetZoom()), opacity, 0, "scratchpad");
    pad->stroke->colour[0] = pad->stroke->colour[1] = pad->stroke->colour[2] = 0x4000;
    UI_ScratchpadPreloadTiles(pad);
    // Only the count is reset and the sample arrays stay as they are, which Replay depends on.
    pad->sample_count = 0;
}

// The pad's pen has no tilt or rotation.
static void AddUprightPoint(stroke_t *stroke, float x, float y, float pressure, float time) {
    const pen_sample_t sample = {x, y, pressure, 0.0f, 0.0f, 0.0f, time, 0};
    BR_AddStrokePoint(stroke, &sample);
}

// Maps the raw pressure through the user's pressure range and firmness, clamps it to 0..1 and
// stores the result. Replay therefore must not map it again. A stroke must already have been
// begun.
void UI_ScratchpadAddPoint(scratchpad_t *pad, float x, float y, float pressure, float time) {
    float mapped = Math_PowMap(pressure, lm_pressure_min, lm_pressure_max, 0.0f, 1.0f, lm_pressure_firm);
    mapped = mapped < 0.0f ? 0.0f : mapped > 1.0f ? 1.0f : mapped;
    if (pad->sample_count < UI_SCRATCHPAD_SAMPLES) {
        int32_t i = pad->sample_count++;
        pad->sample_x[i] = x;
        pad->sample_y[i] = y;
        pad->sample_pressure[i] = mapped;
        pad->sample_time[i] = time;
    }
    AddUprightPoint(pad->stroke, x, y, mapped, time);
}

// Draws one period of a sine wave from eight points. Pressure climbs from 0 and falls back to 0;
// the two middle points, at t = 3/7 and 4/7, get the highest, 6/7. The points bypass the sample
// store, so this scribble is never kept as the user's.
void UI_ScratchpadDrawDefault(scratchpad_t *pad) {
    const brush_params_t *p = pad->params;
    float s = p->size;
    // This size only sets how far the ends stay from the sides; the stroke itself is begun with
    // the full size. The ends have no pressure, so the smallest size is what counts there.
    if (p->flags & BRF_PRESSURE_SIZE) {
        s *= p->min_size;
    }
    s = CappedSize(s, TargetZoom());
    float b = s / 2.0f;
    float l = (float)pad->height / 2.0f;
    // Keeps the wave's crests inside the pad even at the largest capped size. At a scale of one, a
    // height of 100 gives 50 - 20 - 6 = 24; at 52 or less the wave becomes a straight line.
    float r = l - (float)UI_Scale(SIZE_CAP) / 2.0f - 2.0f * (float)UI_Scale(3);
    r = r > 0.0f ? r : 0.0f;
    float x0 = (float)UI_Scale(STROKE_MARGIN) + b;
    float x1 = (float)pad->width - b - (float)UI_Scale(STROKE_MARGIN);
    UI_ScratchpadBeginStroke(pad);
    for (int i = 0; i < 8; i++) {
        float t = (float)i / 7.0f;
        float pressure = t <= 0.5f ? 2.0f * t : 1.0f - (t - 0.5f) * 2.0f;
        AddUprightPoint(pad->stroke, x0 + (x1 - x0) * t + 0.5f, sinf(2.0f * (float)M_PI * t) * r + l + 0.5f, pressure,
                        t);
    }
    BR_EndStroke(pad->stroke);
    // Makes later replays draw the default again, until a press clears it.
    pad->default_shown = 1;
}

// The pending dabs form a ring whose head points to itself when empty. No stroke counts as empty
// too, so a caller that finds dabs pending may use the stroke without a null check.
static int PendingEmpty(const stroke_t *s) { return s == nullptr || s->pending.next == &s->pending; }

static void Replay(scratchpad_t *pad) {
    if (pad->default_shown || pad->sample_count == 0) {
        UI_ScratchpadDrawDefault(pad);
        return;
    }
    // The samples are stored mapped already: they go in as they are.
    int32_t count = pad->sample_count;
    // Beginning a stroke sets the sample count to zero, so it is saved before and restored after;
    // otherwise the next change of the brush would find no scribble to replay.
    UI_ScratchpadBeginStroke(pad);
    pad->sample_count = count;
    for (int32_t i = 0; i < count; i++) {
        AddUprightPoint(pad->stroke, pad->sample_x[i], pad->sample_y[i], pad->sample_pressure[i], pad->sample_time[i]);
    }
    BR_EndStroke(pad->stroke);
}

// Returns 1 only from the call that renders the last pending dab, and 0 while dabs remain or when
// there were none. Both loops rely on BR_FreeDab taking the dab off the list.
int32_t UI_ScratchpadRenderDabs(scratchpad_t *pad) {
    stroke_t *s = pad->stroke;
    int was_pending = !PendingEmpty(s);
    // A stroke begun before its brush had a tip has nothing to draw with.
    if (was_pending && !s->tip_a) {
        while (!PendingEmpty(s)) {
            BR_FreeDab((dab_t *)s->pending.next);
        }
        return 0;
    }
    uint32_t start = Std_Milliseconds();
    while (!PendingEmpty(s) && Std_Milliseconds() - start <= DAB_BUDGET_MS) {
        dab_t *dab = (dab_t *)s->pending.next;
        BR_RenderDab(s, dab, pad->width, pad->height);
        BR_FreeDab(dab);
    }
    return was_pending && PendingEmpty(s);
}

static void Think(scratchpad_t *pad, int32_t ms) {
    float dt = (float)ms / 1000.0f;
    pad->throbber_angle -= dt * 225.0f;
    if (!BR_IsBrushReady(pad->brush)) {
        // The throbber fades in within 50 ms and out in about 83 ms.
        pad->throbber_alpha = fminf(1.0f, pad->throbber_alpha + dt * 20.0f);
    } else {
        pad->throbber_alpha = fmaxf(0.0f, pad->throbber_alpha - dt * 12.0f);
    }
    if (!pad->brush->tip_a) {
        // Replayed once the tip is there.
        pad->checksum = 0;
        return;
    }
    // Never while the pen is still drawing: its stroke is not finished.
    int drawing = wg.pointer_capture == pad->widget;
    // A change also waits until the running replay has rendered its last dab. Restarting on each
    // change would keep a heavy brush from ever finishing a picture while a slider is dragged.
    if (PendingEmpty(pad->stroke) && !drawing) {
        int64_t sum = UI_ScratchpadChecksum(pad);
        float zoom = TargetZoom();
        if (sum != pad->checksum || zoom != pad->zoom) {
            Replay(pad);
            pad->checksum = sum;
            pad->zoom = zoom;
        }
    }
    // An earlier mark is kept when this call finishes nothing, because only composing the picture
    // clears it.
    pad->dirty = UI_ScratchpadRenderDabs(pad) ? 1 : pad->dirty;
}

// Turns the stroke's tiles into the pad's picture. It runs from Paint but does the work only after
// rendering has marked the pad dirty.
void UI_ScratchpadCompose(scratchpad_t *pad) {
    if (!pad->dirty || !pad->image) {
        return;
    }
    pad->dirty = 0;
    int32_t w = pad->width, h = pad->height;
    int64_t n = (int64_t)w * h;
    im_q14_t *buffer = (im_q14_t *)Temp_Alloc(__FILE__, __LINE__, n * (int64_t)sizeof(im_q14_t));
    if (pad->slot == BRUSH_SLOT_SMUDGE) {
        memcpy(buffer, pad->background, (size_t)n * sizeof(im_q14_t));
    } else {
        memset(buffer, 0, (size_t)n * sizeof(im_q14_t));
    }
    for (int32_t y = 0; y < h; y++) {
        im_q14_t *row = buffer + (int64_t)y * w;
        // The mask rounds down to the tile's edge, which needs a power of two as the tile side.
        // Each row is walked in runs as wide as a tile, so a tile is looked up once per run and
        // not once per pixel.
        int32_t ty = y & ~(BR_TILE_SIDE - 1);
        for (int32_t x = 0; x < w;) {
            int32_t tx = x & ~(BR_TILE_SIDE - 1);
            int32_t end = tx + BR_TILE_SIDE < w ? tx + BR_TILE_SIDE : w;
            stroke_tile_t *tile = pad->stroke ? BR_FindStrokeTile(pad->stroke, tx, ty) : nullptr;
            if (tile) {
                BR_BlendTileRow(tile, x - tx, y - ty, end - x, 0, row + x);
            } else {
                memset(row + x, 0, (size_t)(end - x) * sizeof(im_q14_t));
            }
            x = end;
        }
    }
    if (pad->slot == BRUSH_SLOT_ERASER) {
        int32_t cell = UI_Scale(ERASER_CELL);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                // Every other cell has colour and alpha scaled alike, to about 43 percent. The
                // division by alpha below restores the colour, so the pattern shows as a
                // difference in opacity.
                if ((x / cell + y / cell) & 1) {
                    im_q14_t *p = &buffer[(int64_t)y * w + x];
                    p->r = (int16_t)(p->r * ERASER_SHADE / 16384);
                    p->g = (int16_t)(p->g * ERASER_SHADE / 16384);
                    p->b = (int16_t)(p->b * ERASER_SHADE / 16384);
                    p->a = (int16_t)(p->a * ERASER_SHADE / 16384);
                }
            }
        }
    }
    // The colours are multiplied by alpha up to here and are divided by it for the upload: 0x2000
    // at alpha 0x2000 becomes 0x4000. Pixels without alpha become zero, which avoids dividing by
    // zero.
    for (int64_t i = 0; i < n; i++) {
        im_q14_t *p = &buffer[i];
        int32_t a = p->a;
        p->r = (int16_t)(a > 0 ? p->r * 0x4000 / a : 0);
        p->g = (int16_t)(a > 0 ? p->g * 0x4000 / a : 0);
        p->b = (int16_t)(a > 0 ? p->b * 0x4000 / a : 0);
    }
    R_UploadImage(pad->image, w, h, w, buffer, IMG_RGBA14);
    locked_Free(__FILE__, __LINE__, buffer);
}

static void Paint(scratchpad_t *pad) {
    UI_ScratchpadCompose(pad);
    r_color_t white = {1.0f, 1.0f, 1.0f};
    // Read afresh at each paint, so a new opacity shows without a replay. The smudge pad's stroke
    // already contains it.
    float opacity = pad->slot == BRUSH_SLOT_SMUDGE ? 1.0f : pad->params->opacity;
    if (pad->image) {
        R_DrawImage(0, 0, pad->image, &white, opacity, 0);
    }
    int32_t cx = pad->width - UI_Scale(THROBBER_INSET), cy = pad->height - UI_Scale(THROBBER_INSET);
    R_DrawImageRotated(cx, cy + 1, pad->throbber_angle, R_GetMedia("cvl_page_throbber_shadow.png"),
                       pad->throbber_alpha);
    R_DrawImageRotated(cx, cy, pad->throbber_angle, R_GetMedia("cvl_page_throbber_normal.png"), pad->throbber_alpha);
}

// Without pointer data the widget coordinates, full pressure and time zero stand in. The stroke
// must be begun before the point is added, as that discards the old stroke and its samples.
static void PointerDown(scratchpad_t *pad, const wg_pointer_t *p, int32_t x, int32_t y) {
    pad->default_shown = 0;
    pad->press_time = p ? p->time : 0;
    pad->tap = 1;
    pad->press_x = x;
    pad->press_y = y;
    UI_ScratchpadBeginStroke(pad);
    UI_ScratchpadAddPoint(pad, p ? p->x : (float)x, p ? p->y : (float)y, p ? p->pressure : 1.0f, 0.0f);
}

static void PointerDrag(scratchpad_t *pad, const wg_pointer_t *p, int32_t x, int32_t y) {
    int32_t dx = x - pad->press_x, dy = y - pad->press_y, radius = UI_Scale(TAP_RADIUS);
    // Compared as squares to avoid a root. With a radius of 5, a move of (3, 4) gives 25 and is
    // still a tap, while (4, 4) gives 32 and is not. Returning to the start does not make it a tap
    // again.
    if (dx * dx + dy * dy > radius * radius) {
        pad->tap = 0;
    }
    // Once the store is full, further movement is not drawn either, so a replay shows the same
    // scribble the user saw.
    if (pad->stroke && pad->sample_count < UI_SCRATCHPAD_SAMPLES) {
        float time = p ? (float)(p->time - pad->press_time) / 1000.0f : 0.0f;
        UI_ScratchpadAddPoint(pad, p ? p->x : (float)x, p ? p->y : (float)y, p ? p->pressure : 1.0f, time);
    }
}

static void PointerUp(scratchpad_t *pad) {
    if (pad->tap) {
        // The pen's unfinished stroke needs no ending here, since drawing the default frees it.
        UI_ScratchpadDrawDefault(pad);  // a tap resets the pad
    } else if (pad->stroke) {
        BR_EndStroke(pad->stroke);
    }
}

int32_t UI_ScratchpadProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    scratchpad_t *pad = (scratchpad_t *)WG_GetData(widget);
    // The handler is installed before the brush is set, so a message that comes in between goes to
    // the default handling alone.
    if (pad && pad->brush) {
        switch (message) {
        case MSG_POINTER_DOWN:
            PointerDown(pad, (const wg_pointer_t *)p, a, b);
            break;
        case MSG_POINTER_DRAG:
            PointerDrag(pad, (const wg_pointer_t *)p, a, b);
            break;
        case MSG_POINTER_UP:
            PointerUp(pad);
            break;
        case MSG_THINK:
            Think(pad, a);
            break;
        case MSG_PAINT:
            Paint(pad);
            break;
        case MSG_DESTROY:
            if (pad->stroke) {
                BR_FreeStroke(pad->stroke);
                pad->stroke = nullptr;
            }
            // The picture and the checkerboard go with the pad, not at exit.
            if (pad->image) {
                R_FreeImage(pad->image);
                pad->image = nullptr;
            }
            if (pad->background) {
                Heap_LockedFree(pad->background);
                pad->background = nullptr;
            }
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Takes the active brush when none is given, and returns nullptr without a parent, a brush or a
// size of at least one pixel. The pad keeps pointers to the brush and its parameters, so the brush
// must outlive it.
widget_t *UI_CreateScratchpad(widget_t *parent, brush_t *brush, int32_t width, int32_t height, int32_t slot) {
    brush = brush ? brush : br.active;
    if (!parent || !brush || width < 1 || height < 1) {
        return nullptr;
    }
    widget_t *w = WG_Create(parent, WG_HERE);
    scratchpad_t *pad = (scratchpad_t *)I_AttachData(w, (int32_t)sizeof(scratchpad_t));
    w->saved_handler = w->handler;
    w->handler = UI_ScratchpadProc;
    w->takes_pointer_down = 1;
    WG_SetRight(w, WG_EDGE_WIDTH, width);
    WG_SetBottom(w, WG_EDGE_HEIGHT, height);
    pad->widget = w;
    pad->brush = brush;
    pad->params = &brush->params;
    pad->slot = slot;
    pad->width = width;
    pad->height = height;
    pad->image = R_CreateImage("SCRATCHPAD", width, height, nullptr, ATLAS_UNIQUE, IMG_RGBA8);
    int64_t n = (int64_t)width * height;
    pad->background = (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, n * (int64_t)sizeof(im_q14_t));
    int32_t cell = UI_Scale(CHECKER_CELL);
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            int16_t v = ((x / cell + y / cell) & 1) ? CHECKER_GREY : 0;
            pad->background[(int64_t)y * width + x] = {v, v, v, v};
        }
    }
    // Recorded together with the first scribble, so that the first think does not take the brush
    // for changed and draw it all again.
    pad->checksum = UI_ScratchpadChecksum(pad);
    pad->zoom = TargetZoom();
    UI_ScratchpadDrawDefault(pad);
    return w;
}
