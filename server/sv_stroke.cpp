// Strokes in the engine. Main thread only: the sinks queue work links, the
// calculation loop renders them later in queue order (dabs, composite,
// release) on every node.
#include "server/sv_stroke.h"
#include "server/sv_local.h"
#include "server/sv_select_all.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "brush/br_alloc.h"
#include "brush/br_brush.h"
#include "brush/br_scan.h"
#include "brush/br_smudge.h"
#include "brush/br_stage.h"
#include "utilities/blend.h"
#include "utilities/color.h"
#include "win/win_misc.h"

// Turns pen samples into queued work on one layer. SV_BeginStroke fixes the blend, brush kind,
// colour and mirror line and publishes the stroke in sv_tool_state; the point calls then feed the
// brush code, and LinkNewDabs turns the dabs it produces into links. SV_EndStroke queues the
// composite and release links after the last dabs and clears the shared state, so the calls must
// come in that order. Point calls without a running stroke do nothing. The pencil bypasses all
// this and queues one fill link per pixel.
sv_tool_state_t sv_tool_state;
int32_t sv_stroke_layer = -1;

namespace {

// Rows of the parameter table that flag 0x2 takes out of the stroke's mask.
const int32_t UNEXPOSED_ROWS[] = {5, 6, 7, 8, 10};

// Dates the current step in whole seconds and marks it dirty, so the new time gets saved.
void StampCurrent(void) {
    snapshot_t *s = sv_current_snapshot;
    if (s) {
        s->time = (int64_t)time(nullptr);
        SV_MarkDirty(&s->header);
    }
}

// Finds the layer by id in the current snapshot on each call instead of keeping a pointer. It
// gives null when no stroke has set sv_stroke_layer, whose idle value is -1.
layer_t *StrokeLayer(void) {
    snapshot_t *s = sv_current_snapshot;
    ASSERT(sv_stroke_layer <= SV_MAX_LAYERS);
    if (!s || sv_stroke_layer < 1 || sv_stroke_layer > SV_MAX_LAYERS) {
        return nullptr;
    }
    return SV_GetLayerById(s, sv_stroke_layer);
}

// Converts to fixed point where 1.0 is 16384, so 0.5 becomes 8192; fractions are cut off. Only
// three channels are written.
void CurrentColour(int16_t out[3]) {
    const float *rgb = Color_CurrentRgb();
    for (int i = 0; i < 3; i++) {
        out[i] = (int16_t)(rgb[i] * 16384.0f);
    }
}

// The selection a stroke's links keep to: never the inverted one, and a
// smudge, which carries colour across the selection's edge, none at all.
int32_t ClipFlags(const stroke_t *s) {
    return SV_LINK_NO_INVERTED_SELECTION | (s->params.kind == BR_KIND_SMUDGE ? SV_LINK_NO_SELECTION : 0);
}

// Moves every new dab to the done list and queues its work link.
void LinkNewDabs(stroke_t *s, layer_t *layer) {
    int32_t flags = SV_StrokeLinkFlags(layer) | ClipFlags(s) | SV_LINK_DAB;
    for (dab_t *dab = BR_TakeNewDab(s); dab != nullptr; dab = BR_TakeNewDab(s)) {
        sv_link_t *link = SV_CreateLink(layer, 0, flags);
        if (!link) {
            continue;
        }
        link->dab = dab;
        link->name = "SV_StrokeAddPoint";
        // Narrows the link's bounds to the dab's box: the larger minimum and the smaller maximum
        // win on each axis. A link spanning 0 to 100 and a dab spanning 90 to 130 leave 90 to 100.
        const int32_t box[4] = {dab->x0, dab->y0, dab->x1, dab->y1};
        for (int axis = 0; axis < 2; axis++) {
            if (link->bounds[axis] < box[axis]) {
                link->bounds[axis] = box[axis];
            }
            if (link->bounds[axis + 2] > box[axis + 2]) {
                link->bounds[axis + 2] = box[axis + 2];
            }
        }
        SV_QueueLink(link);
    }
}

// Shared by the first and later points; they differ only in the brush call, and both queue the
// resulting dabs at once.
void AddPoint(int first, const pen_sample_t *sample) {
    stroke_t *s = sv_tool_state.stroke;
    if (!s) {
        return;
    }
    StampCurrent();
    layer_t *layer = StrokeLayer();
    if (!layer) {
        return;
    }
    if (first) {
        BR_AddFirstPoint(s, sample);
    } else {
        BR_AddStrokePoint(s, sample);
    }
    LinkNewDabs(s, layer);
}

// Row kernel of the release link, which is queued for its flags and draws nothing.
void NoRows(sv_row_job_t *, void *) {}

}  // namespace

// Erasing and painting under an alpha lock cannot add paint where the layer has none, so their
// links need not grow the tree. The running stroke is read from sv_tool_state, and layer may be
// null.
int32_t SV_StrokeLinkFlags(const layer_t *layer) {
    stroke_t *s = sv_tool_state.stroke;
    if ((s && s->blend == BLEND_ERASE) || (layer && (layer->flags & LAYER_ALPHA_LOCK))) {
        return SV_LINK_NO_GROW;
    }
    return 0;
}

void SV_BeginStroke(int32_t interpolation, int32_t flags, const char16_t *text, int32_t paint_blend, int32_t seed) {
    // A call while a stroke is running ends that stroke and starts no new one; the caller has to
    // call again.
    if (sv_tool_state.stroke) {
        SV_EndStroke();
        return;
    }
    snapshot_t *S = SV_BeginChange(text, nullptr, 0);
    if (!S || !br.active || !br.params) {
        return;
    }
    layer_t *layer = SV_GetFirstSelectedLayer(S);
    // Erasing would change alpha, so an alpha-locked layer refuses it.
    if (!layer || ((flags & STROKE_ERASE) && (layer->flags & LAYER_ALPHA_LOCK))) {
        return;
    }
    int background = (layer->flags & LAYER_BACKGROUND) != 0;
    sv_stroke_layer = layer->id;
    int16_t colour[3];
    CurrentColour(colour);

    int32_t brush_kind = br.params->kind;
    // A smudge brush has no erasing form of its own and erases as a buildup brush.
    int32_t erase_kind = brush_kind == BR_KIND_SMUDGE ? BR_KIND_BUILDUP : brush_kind;
    int32_t blend, kind;
    // Copy alone forces the smudge kind whatever the brush is. Copy with erase keeps BLEND_COPY
    // but takes the erasing kind: flags 0x60 with a smudge brush give BLEND_COPY and
    // BR_KIND_BUILDUP.
    if ((flags & STROKE_COPY) && !(flags & STROKE_ERASE)) {
        blend = BLEND_COPY;
        kind = BR_KIND_SMUDGE;
    } else if (flags & STROKE_ERASE) {
        blend = (flags & STROKE_COPY) ? BLEND_COPY : BLEND_ERASE;
        kind = erase_kind;
    } else {
        blend = paint_blend;
        kind = brush_kind;
    }

    stroke_t *s = BR_BeginStroke(br.active, br.params, kind, br.params->size, br.params->opacity,
                                 background ? SV_PackColor(S->clearColor) : 0, "");
    // Runs after the blend was chosen and overrides it. As the blend is then no longer
    // BLEND_ERASE, SV_StrokeLinkFlags does not hold back growth on that account.
    if (background && (flags & STROKE_ERASE)) {
        // Erasing the background paints the background colour.
        for (int i = 0; i < 3; i++) {
            colour[i] = S->clearColor[i];
        }
        blend = BLEND_NORMAL;
    }
    s->interpolate = interpolation == 1 ? BR_InterpolateLinear : BR_InterpolateCubic;
    s->unlimited = (flags & STROKE_UNLIMITED) ? 1 : 0;
    s->defer_first_dab = (flags & STROKE_DEFER_FIRST) ? 1 : 0;
    if (flags & STROKE_SUPERSAMPLE) {
        // Clears bits in the stroke's own parameters, leaving br.params as it was.
        for (int32_t row : UNEXPOSED_ROWS) {
            s->params.exposed &= ~(1u << row);
        }
    }
    s->blend = blend;
    memcpy(s->colour, colour, sizeof(s->colour));
    s->seed = seed;
    snprintf(s->name, BR_STROKE_NAME_SIZE, "engine%s%s", background ? " in background" : "",
             S->selection ? " with marquee" : "");

    // Stores the mirror line as a unit normal and its offset: a point is on the line when x *
    // symmetry[0] + y * symmetry[1] equals symmetry[2]. Points (10, 0) and (10, 20) give the
    // normal (1, 0) and offset 10, the line x = 10. Two equal points have length 0 and leave the
    // stroke unmirrored.
    if (S->symmetryShown) {
        const float *P = S->symmetryPoint1, *Q = S->symmetryPoint2;
        float nx = Q[1] - P[1], ny = P[0] - Q[0];
        float length = sqrtf(nx * nx + ny * ny);
        if (length > 0) {
            s->symmetry[0] = nx / length;
            s->symmetry[1] = ny / length;
            s->symmetry[2] = s->symmetry[0] * P[0] + s->symmetry[1] * P[1];
            s->mirrored = 1;
            if (kind == BR_KIND_SMUDGE) {
                // The same sides as the first set: every level's buffer must
                // hold the dab at that level.
                for (int i = 0; i < BR_PICKUP_LEVELS; i++) {
                    s->pickup[1][i] = BR_CreatePickup(BR_PickupSide(s->params.size, i));
                }
            }
        }
    }
    // Published last, once the stroke is fully set up; the early returns above leave no stroke
    // running.
    sv_tool_state.stroke = s;
    sv_tool_state.stroke_flags = flags;
}

void SV_StrokeFirstPoint(const pen_sample_t *sample) {
    AddPoint(1, sample);
}

void SV_StrokeAddPoint(const pen_sample_t *sample) {
    AddPoint(0, sample);
}

void SV_StrokeRest(void) {
    stroke_t *s = sv_tool_state.stroke;
    layer_t *layer = s ? StrokeLayer() : nullptr;
    // The step is stamped only when settling the stroke produced something, so a resting pen does
    // not keep dirtying the snapshot.
    if (layer && BR_SettleStroke(s)) {
        StampCurrent();
        LinkNewDabs(s, layer);
    }
}

// Applies to the running stroke only, so it must follow SV_BeginStroke; without a stroke the
// values are dropped.
void SV_StrokeSetVectorA(float a, float b, float c) {
    stroke_t *s = sv_tool_state.stroke;
    if (s) {
        s->clip_a[0] = a;
        s->clip_a[1] = b;
        s->clip_a[2] = c;
    }
}

void SV_StrokeSetVectorB(float a, float b, float c) {
    stroke_t *s = sv_tool_state.stroke;
    if (s) {
        s->clip_b[0] = a;
        s->clip_b[1] = b;
        s->clip_b[2] = c;
    }
}

void SV_EndStroke(void) {
    stroke_t *s = sv_tool_state.stroke;
    if (!s) {
        return;
    }
    StampCurrent();
    layer_t *layer = StrokeLayer();
    if (!layer) {
        return;
    }
    int32_t flags = sv_tool_state.stroke_flags;
    // Unless the caller asked for dirty marks, both end links carry SV_LINK_SECOND_COUNTER.
    int32_t no_invalidate = (flags & STROKE_MARK_DIRTY) ? 0 : SV_LINK_SECOND_COUNTER;
    // A dropped stroke skips its last dabs and the composite, so it is not blended into the layer,
    // but the release link below is still queued to free its stroke tiles.
    if (!(flags & STROKE_DROP)) {
        // A stroke that never got its first sample has no path to extend.
        if (s->sample_count > 0) {
            BR_EndStroke(s);
        }
        LinkNewDabs(s, layer);
        sv_link_t *composite = SV_CreateLink(
            layer, 0, SV_LINK_NO_INVERTED_SELECTION | SV_LINK_NO_GROW | SV_LINK_TOUCHED_ONLY | no_invalidate);
        if (composite) {
            composite->name = "SV_EndStroke";
            composite->row_kernel = SV_KernelStrokeTile;
            // Passed to the kernel as the first four bytes of the link's parameters.
            int32_t row_flags = (layer->flags & LAYER_ALPHA_LOCK) ? BLEND_KEEP_ALPHA : 0;
            memcpy(composite->parameters, &row_flags, sizeof(row_flags));
            SV_QueueLink(composite);
        }
    }
    // Must be queued after the composite, which still reads the stroke tiles that this link frees.
    sv_link_t *release = SV_CreateLink(layer, 0,
                                       ClipFlags(s) | SV_LINK_NO_GROW | SV_LINK_TOUCHED_ONLY |
                                           SV_LINK_FREE_STROKE_TILE | SV_LINK_UNTOUCH | no_invalidate);
    if (release) {
        release->name = "SV_EndStroke";
        release->row_kernel = NoRows;
        SV_QueueLink(release);
    }
    // Set before the release, after which s is not to be used.
    s->finished = 1;
    BR_ReleaseStroke(&s);
    sv_tool_state.stroke = nullptr;
    sv_tool_state.stroke_flags = 0;
    sv_stroke_layer = -1;
}

// Draws a line from the last pencil position to x, y, both ends included, using integer steps.
// Going from (0, 0) to (3, 1) fills (0, 0), (1, 0), (2, 1) and (3, 1).
void SV_PencilTo(int32_t x, int32_t y) {
    if (!sv_tool_state.pencil_active) {
        return;
    }
    StampCurrent();
    layer_t *layer = SV_GetFirstSelectedLayer(sv_current_snapshot);
    if (!layer) {
        return;
    }
    int16_t colour[4];
    CurrentColour(colour);
    // Full alpha on the scale of CurrentColour, where 0x4000 is 16384.
    colour[3] = 0x4000;
    int32_t lx = sv_tool_state.pencil_x, ly = sv_tool_state.pencil_y;
    int32_t dx = x > lx ? x - lx : lx - x, dy = y > ly ? y - ly : ly - y;
    int32_t sx = lx < x ? 1 : -1, sy = ly < y ? 1 : -1;
    int32_t err = (dx > dy ? dx : -dy) / 2;
    for (;;) {
        sv_link_t *link = SV_CreateLink(layer, 0, 0);
        if (link) {
            link->name = "SV_PencilTo";
            link->row_kernel = SV_KernelFillColor;
            memcpy(link->parameters, colour, sizeof(colour));
            // One pixel as a half-open box, then cut to the bounds the link already has.
            const int32_t box[4] = {lx, ly, lx + 1, ly + 1};
            for (int axis = 0; axis < 2; axis++) {
                link->bounds[axis] = link->bounds[axis] > box[axis] ? link->bounds[axis] : box[axis];
                link->bounds[axis + 2] = link->bounds[axis + 2] < box[axis + 2] ? link->bounds[axis + 2] : box[axis + 2];
            }
            SV_QueueLink(link);
        }
        // Tested after drawing, so a call that ends where it starts still fills one pixel.
        if (lx == x && ly == y) {
            break;
        }
        // Both tests must see the error from before this step; otherwise the x step would alter
        // the decision for y.
        int32_t e = err;
        if (e > -dx) {
            err -= dy;
            lx += sx;
        }
        if (e < dy) {
            err += dx;
            ly += sy;
        }
    }
    // The next call continues from here, which makes successive calls a connected line.
    sv_tool_state.pencil_x = x;
    sv_tool_state.pencil_y = y;
}
