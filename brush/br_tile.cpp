// Stroke tiles. The inner loops are 16-bit fixed point with one table
// look-up for the build-up curve; coverage is read row by row from the
// shared dab cache.
#include "brush/br_tile.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brush/br_smudge.h"
#include "utilities/assertion.h"
#include "utilities/blend.h"
#include "utilities/mem_heap.h"

namespace {

// Gathers the dabs of a stroke in 128 x 128 tiles and turns those tiles into rows for blending.
// BR_RenderDab finds or creates the level-0 tiles under a dab; BR_RenderDabToTile then draws into
// the tile or into four children of twice the resolution, with RenderLeaf choosing the row loop by
// kind and stage. BR_BlendTileRow fetches finished rows through BR_GetTileRow, which averages
// children into their parent and multiplies in the second stage. A fetched row may lie in the
// tile's scratch memory, so use it before the next fetch from that tile.
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// The list is a ring through its head, so an empty list needs no special case as long as the head
// points at itself. head->prev is changed last because the lines before it still need the old
// tail.
void ListAppend(br_link_t *head, br_link_t *link) {
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

// Leaves the link pointing at itself, so unlinking again, or unlinking a tile that was never in a
// list, changes nothing else.
void ListUnlink(br_link_t *link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = link;
}

int Supersampled(const stroke_t *s, int32_t level) {
    if (s->tile_channels != 1 || level != 0) {
        return 0;
    }
    uint32_t f = s->params.flags;
    // The size limits apply to the scaled size: roundness 0.5 and size 30 give 15, which the
    // limits of 20 and above accept and the limit of 10 does not.
    float size = s->params.roundness * s->params.size;
    return (f & BRF_SUPERSAMPLE) || (size < 10 && (f & BRF_SUPERSAMPLE_10)) || (size < 20 && (f & BRF_SUPERSAMPLE_20)) ||
           (size < 40 && (f & BRF_SUPERSAMPLE_40)) || (size < 60 && (f & BRF_SUPERSAMPLE_60)) ||
           (size < 80 && (f & BRF_SUPERSAMPLE_80));
}

stroke_tile_t *NewTile(stroke_t *s, int32_t level, int32_t x0, int32_t y0) {
    stroke_tile_t *t = (stroke_tile_t *)Mem_Alloc((int64_t)sizeof(stroke_tile_t));
    // Zeroed children and buffers matter later: a null children[0] marks a tile without children,
    // and a null buffer marks a stage that is not drawn.
    memset(t, 0, sizeof(stroke_tile_t));
    t->link.next = t->link.prev = &t->link;
    t->stroke = s;
    t->level = level;
    t->x0 = x0;
    // Bounds include their last pixel, so a tile at 128 ends at 255.
    t->x1 = x0 + BR_TILE_SIDE - 1;
    t->y0 = y0;
    t->y1 = y0 + BR_TILE_SIDE - 1;
    return t;
}

// Un-premultiplies, maps each colour channel through `table` and
// premultiplies again.
void ConvertLinear(im_q14_t *out, const im_q14_t *in, int32_t count, const int16_t *table) {
    for (int32_t i = 0; i < count; i++) {
        int32_t a = in[i].a;
        int32_t c[3] = {in[i].r, in[i].g, in[i].b};
        for (int k = 0; k < 3; k++) {
            // Without alpha there is no colour to recover, so 0 is looked up and division by zero
            // avoided. Colour 0x1000 at alpha 0x2000 recovers 0x2000, half intensity, which is
            // mapped and scaled by alpha again.
            int32_t v = a < 1 ? 0 : c[k] * 0x4000 / a;
            c[k] = table[Q14_Index(v)] * a >> 14;
        }
        out[i] = {(int16_t)c[0], (int16_t)c[1], (int16_t)c[2], (int16_t)a};
    }
}

// The texture row a dab reads: `level` of the texture, wrapped, for the
// columns x .. x + count - 1 of level row y.
const int16_t *TextureRow(const br_texture_t *tex, int32_t level, int32_t x, int32_t y, int32_t count, int16_t *out) {
    // level_table starts at levels[1], so level -1, used by supersampled children, reaches
    // levels[0], the finest image.
    const br_texture_level_t *lv = tex ? &tex->level_table[level] : nullptr;
    if (!lv || !lv->data || lv->width < 1 || lv->height < 1) {
        memset(out, 0, (size_t)count * sizeof(int16_t));
        return out;
    }
    // The masks need power-of-two sides and also wrap negative coordinates: row -1 of 128 reads
    // row 127.
    const int16_t *row = lv->data + (int64_t)(y & (lv->height - 1)) * lv->width;
    int32_t mask = lv->width - 1;
    for (int32_t i = 0; i < count; i++) {
        out[i] = row[(x + i) & mask];
    }
    return out;
}

#if defined(__SSE2__)
// The 16 bits of (a * b) >> 14 in each lane, from the product's two halves.
inline __m128i MulQ14(__m128i a, __m128i b) {
    // The high half supplies the upper bits and the low half its top two. For 0x2000 * 0x2000 the
    // halves are 0x0400 and 0, giving 0x1000, which is 0.5 * 0.5 in Q14.
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 2), _mm_srli_epi16(_mm_mullo_epi16(a, b), 14));
}

// max(0, coverage + bristle - 1) in Q14: a sum that saturates below -1
// gives 0 either way, while the bristle value lies in 0..1.
inline __m128i Bristled(const int16_t *cov, __m128i bias) {
    return _mm_max_epi16(_mm_adds_epi16(_mm_loadu_si128((const __m128i *)cov), bias), _mm_setzero_si128());
}
#endif

// The build-up kind's row without texture: a pixel below the opacity moves
// towards it by the coverage through the bristle value and the flow, times
// the dampening of what is left. Eight pixels a step in 16-bit lanes while
// the bristle value lies in 0..1, with the dampening looked up one pixel at
// a time unless `plain`; the numbers are those of the one-at-a-time loop.
void BuildUpRow(int16_t *cur, const int16_t *cov, int32_t count, int32_t br, int32_t fl, int32_t op,
                const int16_t *D, int plain) {
    // Shared by both loops: the vector loop stops at the last full eight, and the scalar loop
    // finishes the row or does all of it when the vector loop is not entered.
    int32_t i = 0;
#if defined(__SSE2__)
    if (br >= 0 && br <= 0x4000) {
        const __m128i bias = _mm_set1_epi16((int16_t)(br - 0x4000));
        const __m128i flow = _mm_set1_epi16((int16_t)fl);
        const __m128i opacity = _mm_set1_epi16((int16_t)op);
        // A plain dampening is what is left itself: no look-up while the
        // pixels are not negative and the opacity at most 1.
        plain = plain && op >= 0 && op <= 0x4000;
        for (; i + 8 <= count; i += 8) {
            __m128i *out = (__m128i *)(cur + i);
            __m128i c = _mm_loadu_si128(out);
            // A pixel at or above the opacity takes nothing (a dampening of 0).
            __m128i below = _mm_cmpgt_epi16(opacity, c);
            __m128i damp;
            // One negative pixel among the eight sends the whole group to the table, since its
            // distance to the opacity could exceed 1.
            if (plain && !_mm_movemask_epi8(_mm_cmplt_epi16(c, _mm_setzero_si128()))) {
                damp = _mm_and_si128(below, _mm_sub_epi16(opacity, c));
            } else {
                // _mm_load_si128 needs this 16-byte alignment. The look-ups read `cur` before the
                // group is stored, so they see the old pixels.
                alignas(16) int16_t looked_up[8];
                for (int k = 0; k < 8; k++) {
                    looked_up[k] = cur[i + k] < op ? D[op - cur[i + k]] : 0;
                }
                damp = _mm_load_si128((const __m128i *)looked_up);
            }
            __m128i v = MulQ14(Bristled(cov + i, bias), flow);
            _mm_storeu_si128(out, _mm_add_epi16(c, MulQ14(v, damp)));
        }
    }
#endif
    for (; i < count; i++) {
        int32_t c = cur[i];
        if (c < op) {
            int32_t a = Max(0, cov[i] + br - 0x4000);
            // With full coverage and bristle, flow 0x2000, opacity 0x3000 and a plain dampening, a
            // pixel of 0x1000 gains half of the missing 0x2000 and becomes 0x2000. The casts keep
            // 16 bits, as the lanes above do.
            int32_t v = (int16_t)(a * fl >> 14);
            cur[i] = (int16_t)(c + (v * D[op - c] >> 14));
        }
    }
}

// The maximum kind's row without texture: each pixel becomes at least the
// coverage through the bristle value times the opacity. Eight pixels a step
// in 16-bit lanes while the bristle value lies in 0..1 and the opacity is
// not negative, the rest one at a time; the numbers are the same.
void MaxRow(int16_t *cur, const int16_t *cov, int32_t count, int32_t br, int32_t op) {
    int32_t i = 0;
#if defined(__SSE2__)
    if (br >= 0 && br <= 0x4000 && op >= 0) {
        const __m128i bias = _mm_set1_epi16((int16_t)(br - 0x4000));
        const __m128i o = _mm_set1_epi16((int16_t)op);
        for (; i + 8 <= count; i += 8) {
            __m128i v = MulQ14(Bristled(cov + i, bias), o);
            __m128i *out = (__m128i *)(cur + i);
            _mm_storeu_si128(out, _mm_max_epi16(_mm_loadu_si128(out), v));
        }
    }
#endif
    for (; i < count; i++) {
        // Coverage 0x4000 with bristle 0x3000 leaves 0x3000, and opacity 0x2000 makes that 0x1800.
        // A pixel of 0x1000 rises to it and one of 0x2000 stays, so drawing the same dab twice
        // changes nothing more.
        int32_t a = Max(0, cov[i] + br - 0x4000);
        cur[i] = (int16_t)Max(cur[i], (int16_t)(a * op >> 14));
    }
}

// `entry`: the dab's mask at the tile's level once a tile of that level
// looked it up (null before), so that tiles of one level look it up once.
void RenderLeaf(stroke_tile_t *tile, dab_t *dab, dab_cache_entry_t **entry) {
    stroke_t *s = dab->stroke;
    const int32_t L = tile->level;
    const int32_t stage = dab->stage;
    const int32_t kind = stage == 0 ? s->params.kind : s->params.stage2_kind;
    // Only the first stage can hold four values per pixel; the second-stage buffer holds one.
    const int32_t stride = stage == 0 ? s->tile_channels : 1;
    if (stage == 1 && kind == BR_KIND_SMUDGE) {
        return;
    }
    int16_t *buffer = tile->buffer[stage];
    if (!buffer) {
        return;
    }
    if (!*entry) {
        *entry = BR_CachedDab(dab, L);
    }
    dab_cache_entry_t *e = *entry;
    const int smudge = kind == BR_KIND_SMUDGE;
    const int jagged = stage == 0 && (s->params.flags & BRF_JAGGED);
    const int32_t ox = dab->tile_x[L], oy = dab->tile_y[L];
    // Mask bounds are relative to the dab's position at this level, so they are shifted by it
    // before being clipped to the tile.
    int32_t y0 = Max(tile->y0, oy + e->y0), y1 = Min(tile->y1, oy + e->y1);
    int32_t cx0 = tile->x0, cx1 = tile->x1;
    if (smudge) {
        br_pickup_t *p = BR_DabPickup(dab, L);
        if (!p) {
            return;
        }
        // The pickup is normalized before any row is sampled from it. Its reach narrows the area
        // further: with oy = 140 and reach 5, only rows 135 to 145 remain.
        BR_PickupNormalize(dab, L);
        int32_t reach = BR_PickupReach(p);
        y0 = Max(y0, oy - reach);
        y1 = Min(y1, oy + reach);
        cx0 = Max(cx0, ox - reach);
        cx1 = Min(cx1, ox + reach);
    }
    const int32_t op = dab->opacity, fl = dab->flow, br = dab->bristle, in = dab->interior, tx = dab->texture;
    // A placeholder grain counts as no texture, so a dab drawn while the real one is being built
    // takes the untextured loops.
    const int textured = s->grain && !s->grain->placeholder && tx >= 1;
    const int16_t *D = s->dampen;
    int16_t grain[BR_TILE_SIDE], deckle[BR_TILE_SIDE];

    for (int32_t y = y0; y <= y1; y++) {
        int32_t r = y - oy - e->y0;
        int32_t first = e->row_first[r], last = e->row_last[r];
        // A mask row without coverage has its first column after its last.
        if (first > last) {
            continue;
        }
        int32_t A = Max(cx0, ox + first), C = Min(cx1, ox + last);
        if (A > C) {
            continue;
        }
        const int16_t *cov = BR_GetDabRow(e, dab, L, y, A, C);
        if (!cov) {
            continue;
        }
        const int32_t count = C - A + 1;
        int16_t *cur = buffer + ((int64_t)(y - tile->y0) * BR_TILE_SIDE + (A - tile->x0)) * stride;
        // `g` stays null unless the dab is textured or the stroke jagged; only those branches may
        // read it.
        const int16_t *g = (textured || jagged) ? TextureRow(s->grain, L, A, y, count, grain) : nullptr;

        if (smudge) {
            const im_q14_t *src = BR_PickupSample(dab, L, y - oy, A - ox, count);
            if (jagged) {
                const int16_t *dk = TextureRow(s->deckle, L, A, y, count, deckle);
                BR_SmudgeJaggedRow((im_q14_t *)cur, cov, g, dk, src, dab, L, count);
                continue;
            }
            // When dab->smudge is 0, the flow falls to a quarter with each level: 0x4000 becomes
            // 0x1000 at level 1 and 0x400 at level 2.
            int32_t k = fl;
            if (dab->smudge == 0 && L > 0) {
                k >>= 2 * L;
            }
            im_q14_t *d = (im_q14_t *)cur;
            for (int32_t i = 0; i < count; i++) {
                // Each channel moves towards the picked-up colour by t: from 0x1000 towards 0x3000
                // with t = 0x2000 it reaches 0x2000.
                int32_t t = cov[i] * k >> 14;
                d[i].r = (int16_t)(d[i].r + ((src[i].r - d[i].r) * t >> 14));
                d[i].g = (int16_t)(d[i].g + ((src[i].g - d[i].g) * t >> 14));
                d[i].b = (int16_t)(d[i].b + ((src[i].b - d[i].b) * t >> 14));
                d[i].a = (int16_t)(d[i].a + ((src[i].a - d[i].a) * t >> 14));
            }
            continue;
        }

        if (jagged && kind == BR_KIND_BUILDUP) {
            const int16_t *dk = TextureRow(s->deckle, L, A, y, count, deckle);
            for (int32_t i = 0; i < count; i++) {
                int32_t a = Max(0, cov[i] + br - 0x4000);
                int32_t c = cur[i];
                // Coverage only decides whether a pixel is painted, which gives the hard edge.
                // With interior 0x4000 and coverage 0x2000, a deckle of 0x1800 lets the pixel
                // through at the full textured flow and one of 0x2800 blocks it.
                if ((in * a >> 14) >= dk[i] && c < op) {
                    int32_t tf = 0x4000 - tx + (tx * g[i] >> 14);
                    cur[i] = (int16_t)(c + ((int16_t)(fl * tf >> 14) * D[op - c] >> 14));
                }
            }
        } else if (jagged && kind == BR_KIND_MAX) {
            const int16_t *dk = TextureRow(s->deckle, L, A, y, count, deckle);
            for (int32_t i = 0; i < count; i++) {
                int32_t a = Max(0, cov[i] + br - 0x4000);
                // The strict comparison leaves pixels without coverage alone even where the deckle
                // is 0.
                if (dk[i] < (in * a >> 14)) {
                    int32_t tf = 0x4000 - tx + (tx * g[i] >> 14);
                    cur[i] = (int16_t)Max(cur[i], (int16_t)(op * tf >> 14));
                }
            }
        } else if (kind == BR_KIND_BUILDUP) {
            if (textured) {
                for (int32_t i = 0; i < count; i++) {
                    int32_t c = cur[i];
                    if (c < op) {
                        int32_t a = Max(0, cov[i] + br - 0x4000);
                        // Texture strength blends between no effect and the grain itself: at
                        // strength 0x2000, grain 0 halves the flow and grain 0x4000 leaves it
                        // whole.
                        int32_t tf = 0x4000 - tx + (tx * g[i] >> 14);
                        int32_t v = (int16_t)(a * fl >> 14);
                        v = (int16_t)(v * tf >> 14);
                        cur[i] = (int16_t)(c + (v * D[op - c] >> 14));
                    }
                }
            } else {
                BuildUpRow(cur, cov, count, br, fl, op, D, s->dampen_plain);
            }
        } else if (kind == BR_KIND_MAX) {
            if (textured) {
                for (int32_t i = 0; i < count; i++) {
                    int32_t a = Max(0, cov[i] + br - 0x4000);
                    int32_t tf = 0x4000 - tx + (tx * g[i] >> 14);
                    cur[i] = (int16_t)Max(cur[i], (int16_t)((int16_t)(a * fl >> 14) * tf >> 14));
                }
            } else {
                MaxRow(cur, cov, count, br, op);
            }
        }
    }
}

}  // namespace

stroke_tile_t *BR_CreateStrokeTile(stroke_t *s, int32_t level, int32_t x0, int32_t y0, const im_q14_t *pixels) {
    stroke_tile_t *t = NewTile(s, level, x0, y0);
    ListAppend(&s->tiles, &t->link);
    if (s->tile_channels == 4) {
        if (pixels) {
            t->buffer[0] = BR_AllocColourBuffer(1);
            im_q14_t *out = (im_q14_t *)t->buffer[0];
            // Layer pixels are decoded once here and encoded again by BR_GetTileRow, so dabs mix
            // with the decoded values in between.
            if (s->params.flags & BRF_LINEAR_HACK_V2) {
                ConvertLinear(out, pixels, BR_TILE_PIXELS, Q14_SRGB_DECODE);
            } else {
                memcpy(out, pixels, BR_TILE_PIXELS * sizeof(im_q14_t));
            }
        } else {
            t->buffer[0] = BR_AllocColourBuffer(0);
        }
    } else {
        t->buffer[0] = BR_AllocTileBuffer();
    }
    if (s->params.flags & BRF_SECOND_STAGE) {
        t->buffer[1] = BR_AllocTileBuffer();
    }
    if (Supersampled(s, level)) {
        // Children cover the same area at doubled coordinates: a tile at x0 = 128 gets children at
        // 256 and 384. They stay out of the stroke's list and are reached through their parent, in
        // the order BR_GetTileRow indexes them.
        for (int i = 0; i < 4; i++) {
            stroke_tile_t *c = NewTile(s, -1, 2 * x0 + BR_TILE_SIDE * (i & 1), 2 * y0 + BR_TILE_SIDE * (i >> 1));
            c->buffer[0] = BR_AllocTileBuffer();
            if (s->params.flags & BRF_SECOND_STAGE) {
                c->buffer[1] = BR_AllocTileBuffer();
            }
            t->children[i] = c;
        }
    }
    return t;
}

void BR_RenderDabToTile(stroke_tile_t *tile, dab_t *dab) {
    if (dab->flags & DAB_PICKUP) {
        BR_PickupDab(tile, dab);
        return;
    }
    dab_cache_entry_t *entry = nullptr;
    // The children are created together, so the first stands for all four.
    if (tile->children[0]) {
        // The four children are of one level and share the dab's mask.
        for (int i = 0; i < 4; i++) {
            stroke_tile_t *child = tile->children[i];
            if (child->children[0]) {
                BR_RenderDabToTile(child, dab);
            } else {
                RenderLeaf(child, dab, &entry);
            }
        }
        return;
    }
    RenderLeaf(tile, dab, &entry);
}

const int16_t *BR_GetTileRow(stroke_tile_t *tile, int32_t x, int32_t y, int32_t count) {
    stroke_t *s = tile->stroke;
    // The shortened count is not reported back, so a caller must itself keep x + count within the
    // 128 pixels of the tile.
    if (count > BR_TILE_SIDE - x) {
        count = BR_TILE_SIDE - x;
    }
    // The parent's buffers are refreshed from the children on each fetch, for the requested pixels
    // only; outside them they may be out of date.
    if (tile->children[0]) {
        for (int b = 0; b < 2; b++) {
            if (!tile->buffer[b]) {
                continue;
            }
            int16_t *out = tile->buffer[b] + y * BR_TILE_SIDE;
            for (int32_t i = 0; i < count; i++) {
                int32_t px = x + i;
                // Row 70, column 10 lies in child 2, bottom-left, and averages its rows 12 and 13
                // at columns 20 and 21.
                const stroke_tile_t *c = tile->children[(y >= 64 ? 2 : 0) + (px >= 64 ? 1 : 0)];
                const int16_t *p = c->buffer[b] + (2 * (y & 63)) * BR_TILE_SIDE + 2 * (px & 63);
                out[px] = (int16_t)((p[0] + p[1] + p[BR_TILE_SIDE] + p[BR_TILE_SIDE + 1]) >> 2);
            }
        }
    }
    if (s->tile_channels != 1 && tile->buffer[1]) {
        ASSERT(0);
        return tile->buffer[0] + ((int64_t)y * BR_TILE_SIDE + x) * s->tile_channels;
    }
    if (s->tile_channels == 4) {
        const im_q14_t *row = (const im_q14_t *)tile->buffer[0] + y * BR_TILE_SIDE + x;
        if (s->params.flags & BRF_LINEAR_HACK_V2) {
            // Encoding goes to scratch so that the tile keeps its decoded pixels for later dabs. A
            // full row takes 128 * 4 = 512 of the 640 values.
            ConvertLinear((im_q14_t *)tile->scratch, row, count, Q14_SRGB_ENCODE);
            return tile->scratch;
        }
        return (const int16_t *)row;
    }
    const int16_t *row = tile->buffer[0] + y * BR_TILE_SIDE + x;
    if (!tile->buffer[1]) {
        return row;
    }
    const int16_t *second = tile->buffer[1] + y * BR_TILE_SIDE + x;
    for (int32_t i = 0; i < count; i++) {
        // Both stages are Q14 factors: 0x3000 and 0x2000 give 0x1800. Neither buffer is altered,
        // so dabs can still be added to each.
        tile->scratch[i] = (int16_t)(row[i] * second[i] >> 14);
    }
    return tile->scratch;
}

im_q14_t *BR_BlendTileRow(stroke_tile_t *tile, int32_t x, int32_t y, int32_t count, int32_t flags, im_q14_t *dst) {
    stroke_t *s = tile->stroke;
    const int16_t *row = BR_GetTileRow(tile, x, y, count);
    // Four-channel tiles already hold colour and replace the destination by the stroke's opacity.
    // Single-channel rows are amounts of the stroke's one colour, applied with its blend mode.
    // `dst` points at the pixel for column x, not at the start of the tile row.
    if (s->tile_channels == 4) {
        Blend_Row(dst, (const im_q14_t *)row, BLEND_REPLACE, s->params.opacity, count, flags);
    } else {
        Blend_ColorRow(dst, row, s->blend, s->colour, count, flags);
    }
    return dst;
}

void BR_FreeStrokeTile(stroke_tile_t *tile) {
    for (int i = 0; i < 4; i++) {
        if (tile->children[i]) {
            BR_FreeStrokeTile(tile->children[i]);
            tile->children[i] = nullptr;
        }
    }
    // Unlinking comes before the stroke is released because the list head lives inside the stroke.
    // Children link only to themselves, so this is harmless for them.
    ListUnlink(&tile->link);
    BR_FreeTileBuffer(tile->buffer[0]);
    BR_FreeTileBuffer(tile->buffer[1]);
    BR_ReleaseStroke(&tile->stroke);
    Mem_Free(tile);
}

stroke_tile_t *BR_FindStrokeTile(stroke_t *s, int32_t x0, int32_t y0) {
    for (br_link_t *l = s->tiles.next; l != &s->tiles; l = l->next) {
        // The cast relies on `link` being the first member of stroke_tile_t.
        stroke_tile_t *t = (stroke_tile_t *)l;
        // The list can also hold tiles of other levels, whose corners may have the same numbers,
        // so the level is checked too.
        if (t->level == 0 && t->x0 == x0 && t->y0 == y0) {
            return t;
        }
    }
    return nullptr;
}

void BR_RenderDab(stroke_t *s, dab_t *dab, int32_t width, int32_t height) {
    // The dab's x1 and y1 lie one past its last pixel and become inclusive here. A dab from 100 to
    // 300 on a width of 260 covers 100 to 259, which is tile columns 0 to 2.
    int32_t x0 = Max(0, dab->x0), x1 = Min(width, dab->x1) - 1;
    int32_t y0 = Max(0, dab->y0), y1 = Min(height, dab->y1) - 1;
    if (x0 > x1 || y0 > y1) {
        return;
    }
    for (int32_t ty = y0 >> 7; ty <= y1 >> 7; ty++) {
        for (int32_t tx = x0 >> 7; tx <= x1 >> 7; tx++) {
            stroke_tile_t *t = BR_FindStrokeTile(s, tx * BR_TILE_SIDE, ty * BR_TILE_SIDE);
            if (!t) {
                // Without layer pixels to copy, a colour tile made here starts from the buffer
                // BR_AllocColourBuffer(0) returns.
                t = BR_CreateStrokeTile(s, 0, tx * BR_TILE_SIDE, ty * BR_TILE_SIDE, nullptr);
            }
            BR_RenderDabToTile(t, dab);
        }
    }
}
