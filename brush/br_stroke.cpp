// Strokes. Main thread only; the image engine, the previews and the
// scratchpad each hold stroke pointers and let go with BR_ReleaseStroke.
#include "brush/br_stroke.h"

#include <math.h>
#include <string.h>

#include "brush/br_alloc.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_smudge.h"
#include "brush/br_stage.h"
#include "brush/br_tile.h"
#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/os_job.h"

br_stroke_list_t br_strokes;

namespace {

void ListInit(br_link_t *head) { head->next = head->prev = head; }

int ListEmpty(const br_link_t *head) { return head->next == head; }

void StoreSample(stroke_t *s, int32_t index, const pen_sample_t *sample) {
    float tilt_x = sample->tilt_x, tilt_y = sample->tilt_y;
    s->samples[BR_SAMPLE_X][index] = sample->x;
    s->samples[BR_SAMPLE_Y][index] = sample->y;
    s->samples[BR_SAMPLE_PRESSURE][index] = sample->pressure;
    s->samples[BR_SAMPLE_TILT_X][index] = tilt_x;
    s->samples[BR_SAMPLE_TILT_Y][index] = tilt_y;
    s->samples[BR_SAMPLE_UPRIGHTNESS][index] = 1.0f - sqrtf(tilt_x * tilt_x + tilt_y * tilt_y);
    s->samples[BR_SAMPLE_ROTATION][index] = sample->rotation;
    s->samples[BR_SAMPLE_TIME][index] = (float)sample->time;
}

// One more sample whose values are given per channel.
void AddChannels(stroke_t *s, const float v[BR_SAMPLE_CHANNELS]) {
    pen_sample_t sample = {v[BR_SAMPLE_X],      v[BR_SAMPLE_Y],        v[BR_SAMPLE_PRESSURE], v[BR_SAMPLE_TILT_X],
                           v[BR_SAMPLE_TILT_Y], v[BR_SAMPLE_ROTATION], v[BR_SAMPLE_TIME],     0};
    BR_AddStrokePoint(s, &sample);
}

// The dabs of the first sample: a pick-up dab before the paint dab of a
// smudge stroke, and the second stage's first dab.
void MakeFirstDabs(stroke_t *s) {
    float t = s->walk[0];
    if (s->params.kind == BR_KIND_SMUDGE) {
        BR_PlaceDab(s, 0, s->dab_index[0], t, 1);
    }
    BR_PlaceDab(s, 0, s->dab_index[0], t, 0);
    s->dab_index[0]++;
    if (s->params.flags & BRF_SECOND_STAGE) {
        BR_PlaceDab(s, 1, s->dab_index[1], s->walk[1], 0);
        s->dab_index[1]++;
    }
}

void TakeTip(br_tip_t *tip) {
    if (tip) {
        tip->use_count++;
    }
}

void TakeTexture(br_texture_t *texture) {
    if (texture) {
        texture->use_count++;
    }
}

void SwapTip(br_tip_t **slot, br_tip_t *tip) {
    if (*slot != tip) {
        TakeTip(tip);
        BR_ReleaseTip(*slot);
        *slot = tip;
    }
}

void SwapTexture(br_texture_t **slot, br_texture_t *texture) {
    if (*slot != texture) {
        TakeTexture(texture);
        BR_ReleaseTexture(*slot);
        *slot = texture;
    }
}

// The pieces a stroke would draw with that its brush holds only as
// placeholders while their first job runs. Right after the start every
// brush is in that state, and a stroke made with a placeholder tip would be
// lost; one made while a built tip is being replaced keeps the old tip.
int32_t PiecesBeingBuilt(const brush_t *b, const brush_params_t *p) {
    int32_t pieces = 0;
    if (b->tip_a_job && b->tip_a && b->tip_a->placeholder) {
        pieces |= BR_AWAIT_TIP_A;
    }
    if ((p->flags & BRF_SECOND_STAGE) && b->tip_b_job && b->tip_b && b->tip_b->placeholder) {
        pieces |= BR_AWAIT_TIP_B;
    }
    if ((p->flags & BRF_JAGGED) && b->deckle_job && b->deckle && b->deckle->placeholder) {
        pieces |= BR_AWAIT_DECKLE;
    }
    if ((p->texture > 0 || (p->flags & BRF_JAGGED)) && b->grain_job && b->grain && b->grain->placeholder) {
        pieces |= BR_AWAIT_GRAIN;
    }
    return pieces;
}

}  // namespace

dab_t *BR_TakeNewDab(stroke_t *s) {
    if (ListEmpty(&s->pending)) {
        return nullptr;
    }
    dab_t *dab = (dab_t *)s->pending.next;
    dab->link.prev->next = dab->link.next;
    dab->link.next->prev = dab->link.prev;
    dab->link.prev = s->done.prev;
    dab->link.next = &s->done;
    s->done.prev->next = &dab->link;
    s->done.prev = &dab->link;
    return dab;
}

int32_t BR_PickupSide(float size, int32_t level) {
    int32_t whole = (int32_t)floorf(size) * 11 / 10;
    return (whole >> level) + 16;
}

void BR_BuildCurve(br_curve_t *curve, float min, float firm) {
    for (int i = 0; i < BR_CURVE_POINTS; i++) {
        float x = i / 15.0f;
        curve->points[i][0] = x;
        curve->points[i][1] = min + (1.0f - min) * powf(x, firm);
    }
}

float BR_EvalCurve(float x, const br_curve_t *curve) {
    x = x < 0 ? 0 : (x > 1 ? 1 : x);
    if (x != x) {
        x = 0;  // a NaN pressure counts as none
    }
    // The first point at or past x. The points lie evenly apart in
    // increasing order: start next to it and step to it.
    const int last = BR_CURVE_POINTS - 1;
    int i = (int)(x * (float)last);
    i = i < 1 ? 1 : (i > last ? last : i);
    while (i > 1 && curve->points[i - 1][0] >= x) {
        i--;
    }
    while (i < last && curve->points[i][0] < x) {
        i++;
    }
    if (curve->points[i][0] >= x) {
        float x0 = curve->points[i - 1][0], y0 = curve->points[i - 1][1];
        float x1 = curve->points[i][0], y1 = curve->points[i][1];
        return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
    return 1.0f;
}

stroke_t *BR_BeginStroke(brush_t *brush, const brush_params_t *params, int32_t kind, float size, float opacity,
                         uint64_t colour, const char *name) {
    // A preset painted with before anything picked it: its pieces are made
    // here, as nothing else would post their jobs for the stroke to wait on.
    BR_PrepareBrushNow(brush);
    // The same for the second tip of a stroke with the second stage, which
    // may have been switched on since the last frame posted jobs.
    if (job_initialised) {
        BR_UpdateSecondTip(brush, params->flags);
    }
    stroke_t *s = (stroke_t *)Mem_Alloc((int64_t)sizeof(stroke_t));
    memset(s, 0, sizeof(stroke_t));
    s->tip_a = brush->tip_a;
    s->tip_b = brush->tip_b;
    s->deckle = brush->deckle;
    s->grain = brush->grain;
    TakeTip(s->tip_a);
    TakeTip(s->tip_b);
    TakeTexture(s->deckle);
    TakeTexture(s->grain);
    s->awaiting = PiecesBeingBuilt(brush, params);
    s->brush = s->awaiting ? brush : nullptr;

    s->params = *params;
    s->params.kind = kind;
    s->params.size = size;
    s->params.opacity = opacity;
    s->tile_channels = kind == BR_KIND_SMUDGE ? 4 : 1;
    for (int i = 0; i < 4; i++) {
        s->fallback_colour[i] = (int16_t)(uint16_t)(colour >> (16 * i));
    }
    if (name) {
        strncpy(s->name, name, BR_STROKE_NAME_SIZE - 1);
    }
    s->interpolate = BR_InterpolateCubic;
    ListInit(&s->tiles);
    ListInit(&s->pending);
    ListInit(&s->done);

    if (kind == BR_KIND_SMUDGE) {
        for (int i = 0; i < BR_PICKUP_LEVELS; i++) {
            s->pickup[0][i] = BR_CreatePickup(BR_PickupSide(size, i));
        }
    }

    const brush_params_t *p = &s->params;
    BR_BuildCurve(&s->curves[BR_CURVE_SIZE], p->min_size, p->firm_size);
    BR_BuildCurve(&s->curves[BR_CURVE_FLOW], p->min_flow, p->firm_flow);
    BR_BuildCurve(&s->curves[BR_CURVE_OPACITY], p->min_opacity, p->firm_opacity);
    BR_BuildCurve(&s->curves[BR_CURVE_BRISTLE], p->min_bristle, p->firm_bristle);
    BR_BuildCurve(&s->curves[BR_CURVE_INTERIOR], p->min_interior, p->firm_interior);

    if (p->dampen != 1.0f) {
        for (int i = 0; i < BR_DAMPEN_SIZE; i++) {
            s->dampen[i] = (int16_t)floor(16384.0 * pow(i / 16384.0, (double)p->dampen));
        }
    } else {
        for (int i = 0; i < BR_DAMPEN_SIZE; i++) {
            s->dampen[i] = (int16_t)i;
        }
        s->dampen_plain = 1;
    }

    for (int c = 0; c < BR_SAMPLE_CHANNELS; c++) {
        s->samples[c] = (float *)Mem_Alloc(BR_MAX_SAMPLES * (int64_t)sizeof(float));
    }
    s->prev = br_strokes.last;
    if (br_strokes.last) {
        br_strokes.last->next = s;
    } else {
        br_strokes.first = s;
    }
    br_strokes.last = s;
    return s;
}

void BR_AddFirstPoint(stroke_t *s, const pen_sample_t *sample) {
    if (s->sample_count + 4 >= BR_MAX_SAMPLES) {
        return;
    }
    s->walk[0] = s->walk[1] = (float)s->sample_count;
    s->dab_index[0] = s->dab_index[1] = s->sample_count;
    for (int i = 0; i < 4; i++) {
        StoreSample(s, s->sample_count++, sample);
    }
    if (!s->defer_first_dab) {
        MakeFirstDabs(s);
    }
}

void BR_AddStrokePoint(stroke_t *s, const pen_sample_t *sample) {
    if (s->sample_count >= BR_MAX_SAMPLES) {
        return;
    }
    if (s->sample_count == 0) {
        BR_AddFirstPoint(s, sample);
        return;
    }
    int32_t index = s->sample_count++;
    StoreSample(s, index, sample);
    int32_t end = index - (s->interpolate == BR_InterpolateLinear ? 0 : 1);
    if (end < 0) {
        end = 0;
    }
    if (s->defer_first_dab && s->dab_count == 0) {
        MakeFirstDabs(s);
    }
    BR_LineToStage(s, 0, (float)end);
    BR_LineToStage(s, 1, (float)end);
}

void BR_EndStroke(stroke_t *s) {
    if (s->interpolate == BR_InterpolateLinear) {
        return;
    }
    ASSERT(s->sample_count >= 2);
    if (s->sample_count < 2) {
        return;  // nothing to extrapolate from
    }
    float v[BR_SAMPLE_CHANNELS];
    int32_t last = s->sample_count - 1;
    for (int c = 0; c < BR_SAMPLE_CHANNELS; c++) {
        v[c] = 2.0f * s->samples[c][last] - s->samples[c][last - 1];
    }
    AddChannels(s, v);
}

int BR_SettleStroke(stroke_t *s) {
    int32_t last = s->sample_count - 1;
    if (s->interpolate == BR_InterpolateLinear || last < 1 || s->sample_count >= BR_MAX_SAMPLES) {
        return 0;
    }
    float v[BR_SAMPLE_CHANNELS];
    int settled = 1;
    for (int c = 0; c < BR_SAMPLE_CHANNELS; c++) {
        v[c] = s->samples[c][last];
        settled &= v[c] == s->samples[c][last - 1];
    }
    // Already at rest there: the curve reaches the last sample.
    if (settled) {
        return 0;
    }
    AddChannels(s, v);
    return 1;
}

int BR_IsStrokeReady(stroke_t *s) {
    if (s->awaiting && s->brush) {
        brush_t *b = s->brush;
        BR_PollTipA(b);
        BR_PollTipB(b);
        BR_PollDeckle(b);
        BR_PollGrain(b);
    }
    return s->awaiting == 0;
}

void BR_HandOver(brush_t *b, int32_t pieces) {
    for (stroke_t *s = br_strokes.first; s; s = s->next) {
        int32_t due = s->brush == b ? s->awaiting & pieces : 0;
        if (due & BR_AWAIT_TIP_A) {
            SwapTip(&s->tip_a, b->tip_a);
        }
        if (due & BR_AWAIT_TIP_B) {
            SwapTip(&s->tip_b, b->tip_b);
        }
        if (due & BR_AWAIT_DECKLE) {
            SwapTexture(&s->deckle, b->deckle);
        }
        if (due & BR_AWAIT_GRAIN) {
            SwapTexture(&s->grain, b->grain);
        }
        s->awaiting &= ~due;
        if (!s->awaiting) {
            s->brush = nullptr;
        }
    }
}

void BR_ReleaseStroke(stroke_t **pointer) {
    stroke_t *s = *pointer;
    if (!s || !s->finished || !ListEmpty(&s->pending) || !ListEmpty(&s->done) || !ListEmpty(&s->tiles)) {
        return;
    }
    // A tip its brush has replaced is of no use to later strokes: its cache
    // entries go with the stroke instead of holding it until they are evicted.
    br_tip_t *tips[2] = {s->tip_a, s->tip_b};
    for (br_tip_t *tip : tips) {
        if (tip && tip->released) {
            BR_DropCachedTip(tip);
        }
    }
    BR_ReleaseTip(s->tip_a);
    BR_ReleaseTip(s->tip_b);
    BR_ReleaseTexture(s->deckle);
    BR_ReleaseTexture(s->grain);
    for (int set = 0; set < 2; set++) {
        for (int i = 0; i < BR_PICKUP_LEVELS; i++) {
            if (s->pickup[set][i]) {
                BR_FreePickup(s->pickup[set][i]);
            }
        }
    }
    for (int c = 0; c < BR_SAMPLE_CHANNELS; c++) {
        Mem_Free(s->samples[c]);
    }
    if (s->prev) {
        s->prev->next = s->next;
    } else {
        br_strokes.first = s->next;
    }
    if (s->next) {
        s->next->prev = s->prev;
    } else {
        br_strokes.last = s->prev;
    }
    Mem_Free(s);
    *pointer = nullptr;
}

void BR_FreeStroke(stroke_t *s) {
    while (!ListEmpty(&s->pending)) {
        BR_FreeDab((dab_t *)s->pending.next);
    }
    while (!ListEmpty(&s->done)) {
        BR_FreeDab((dab_t *)s->done.next);
    }
    while (!ListEmpty(&s->tiles)) {
        BR_FreeStrokeTile((stroke_tile_t *)s->tiles.next);
    }
    s->finished = 1;
    stroke_t *pointer = s;
    BR_ReleaseStroke(&pointer);
    ASSERT(pointer == nullptr);
}
