// Smudge pick-up. The buffer is addressed in dab-local pixels, so what it
// carries keeps its place relative to the brush from one dab to the next:
// that is how colour travels along the stroke.
#include "brush/br_smudge.h"

#include <string.h>

#include "brush/br_extern.h"
#include "brush/br_tile.h"
#include "utilities/assertion.h"
#include "utilities/mem_heap.h"

namespace {

// Picks canvas colour up into a buffer that a stroke carries along, and blends rows of colour back
// into a tile. BR_PickupDab runs for each tile a dab touches: it prepares the dab's region and
// mixes the tile's pixels in. BR_PickupNormalize then closes the round by turning the blur cells'
// sums into averages, and BR_PickupSample reads rows from the result. Sampling a blurred dab
// before that would read raw sums. The pending flag on the buffer marks an open round.
const int32_t MAX_BLUR_SHIFT = 10;

// Shared by all blurred calls of BR_PickupSample, so a row must be used before the next call
// overwrites it.
im_q14_t sample_row[BR_SCRATCH_ROW];

// A cell is five integers: the sums of r, g, b and a, then the number of pixels added. Coordinates
// are signed, counted from the centre cell.
int32_t *Cell(br_pickup_t *p, int32_t cx, int32_t cy) { return p->cell_centre + 5 * ((int64_t)cy * p->cell_side + cx); }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

int Inside(int32_t x, int32_t y, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

}  // namespace

br_pickup_t *BR_CreatePickup(int32_t side) {
    br_pickup_t *p = (br_pickup_t *)Mem_Alloc((int64_t)sizeof(br_pickup_t));
    memset(p, 0, sizeof(br_pickup_t));
    int64_t n = (int64_t)side * side;
    p->pixels = (im_q14_t *)Mem_Alloc(n * (int64_t)sizeof(im_q14_t));
    memset(p->pixels, 0, (size_t)n * sizeof(im_q14_t));
    p->cells = (int32_t *)Mem_Alloc(n * 5 * (int64_t)sizeof(int32_t));
    memset(p->cells, 0, (size_t)n * 5 * sizeof(int32_t));
    p->side = side;
    p->cell_side = side;
    p->centre = p->pixels + (int64_t)(side / 2) * side + side / 2;
    p->cell_centre = p->cells + 5 * ((int64_t)(side / 2) * side + side / 2);
    // The zeroed bounds describe a region of one pixel, (0, 0), which BR_PickupPrepare takes as
    // already filled. An alpha of -1 marks it unset, so the first pick-up copies the canvas
    // instead of mixing with black.
    p->centre->a = -1;
    return p;
}

void BR_FreePickup(br_pickup_t *p) {
    if (!p) {
        return;
    }
    Mem_Free(p->cells);
    Mem_Free(p->pixels);
    Mem_Free(p);
}

// The shift is the log2 of the cell side in pixels. When smudging it shrinks by one for every two
// levels: blur 5 at level 4 gives 3, cells of 8 pixels.
int32_t BR_BlurShift(const dab_t *dab, int32_t level) {
    int32_t b = dab->blur;
    if (dab->smudge != 0) {
        b -= level / 2;
    }
    return Clamp(b, 0, MAX_BLUR_SHIFT);
}

// A side of 64 holds offsets -32..31 and gives a reach of 30, which leaves a margin at both edges.
int32_t BR_PickupReach(const br_pickup_t *p) { return p->side / 2 - 2; }

// Mirrored dabs have buffers of their own, so the two sides of a stroke do not mix their colours.
// Callers must expect null.
br_pickup_t *BR_DabPickup(const dab_t *dab, int32_t level) {
    if (level < 0 || level >= BR_PICKUP_LEVELS) {
        return nullptr;
    }
    return dab->stroke->pickup[dab->mirror ? 1 : 0][level];
}

void BR_PickupDab(stroke_tile_t *tile, dab_t *dab) {
    ASSERT(tile->level >= 0);
    if (tile->level < 0) {
        return;
    }
    int32_t level = tile->level;
    br_pickup_t *p = BR_DabPickup(dab, level);
    if (!p) {
        return;
    }
    dab_cache_entry_t *e = BR_CachedDab(dab, level);
    // Repeated for each tile with the same bounds. While the round is open this keeps what earlier
    // tiles added.
    BR_PickupPrepare(dab, level, e->x0, e->x1, e->y0, e->y1);
    // The region as Prepare kept it (clipped to the buffer), in level pixels.
    int32_t ox = dab->tile_x[level], oy = dab->tile_y[level];
    int32_t x0 = p->x0 + ox > tile->x0 ? p->x0 + ox : tile->x0;
    int32_t x1 = p->x1 + ox < tile->x1 ? p->x1 + ox : tile->x1;
    int32_t y0 = p->y0 + oy > tile->y0 ? p->y0 + oy : tile->y0;
    int32_t y1 = p->y1 + oy < tile->y1 ? p->y1 + oy : tile->y1;
    if (x0 > x1 || y0 > y1) {
        return;
    }
    const im_q14_t *colour = (const im_q14_t *)tile->buffer[0];
    for (int32_t y = y0; y <= y1; y++) {
        const im_q14_t *row = colour + (y - tile->y0) * BR_TILE_SIDE + (x0 - tile->x0);
        BR_PickupAccumulate(dab, level, y - oy, x0 - ox, x1 - x0 + 1, row);
    }
}

void BR_PickupPrepare(dab_t *dab, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    br_pickup_t *p = BR_DabPickup(dab, level);
    if (!p) {
        return;
    }
    // A dab stretched beyond the buffer (pen tilt makes dabs up to 1.75
    // times their size) is picked up and painted only as far as the buffer
    // reaches.
    int32_t reach = BR_PickupReach(p);
    x0 = Clamp(x0, -reach, reach);
    x1 = Clamp(x1, -reach, reach);
    y0 = Clamp(y0, -reach, reach);
    y1 = Clamp(y1, -reach, reach);
    for (int32_t y = y0; y <= y1; y++) {
        im_q14_t *row = p->centre + (int64_t)y * p->side;
        for (int32_t x = x0; x <= x1; x++) {
            // Pixels shared with the previous region keep their carried colour; newly covered ones
            // are marked unset, so old leftovers are not mixed in.
            if (!Inside(x, y, p->x0, p->x1, p->y0, p->y1)) {
                row[x].a = -1;
            }
        }
    }
    int32_t b = BR_BlurShift(dab, level);
    if (b > 0) {
        // The shift rounds down for negatives too: with b = 2, pixels -5..5 fall in cells -2..1.
        // Cells are cleared when a new round opens, or when they lie outside the region of the
        // open one.
        int32_t px0 = p->x0 >> b, px1 = p->x1 >> b, py0 = p->y0 >> b, py1 = p->y1 >> b;
        for (int32_t cy = y0 >> b; cy <= y1 >> b; cy++) {
            for (int32_t cx = x0 >> b; cx <= x1 >> b; cx++) {
                if (!p->pending || !Inside(cx, cy, px0, px1, py0, py1)) {
                    memset(Cell(p, cx, cy), 0, 5 * sizeof(int32_t));
                }
            }
        }
    }
    // Stored after both loops, which compare against the old region.
    p->x0 = x0;
    p->x1 = x1;
    p->y0 = y0;
    p->y1 = y1;
    p->pending = 1;
}

// Here y and x are dab-local and must lie in the prepared region. Pass each pixel once a round,
// since a second pass would mix it again and count it twice in its cell.
void BR_PickupAccumulate(dab_t *dab, int32_t level, int32_t y, int32_t x, int32_t count, const im_q14_t *source) {
    br_pickup_t *p = BR_DabPickup(dab, level);
    if (!p) {
        return;
    }
    int32_t smudge = dab->smudge;
    int32_t b = BR_BlurShift(dab, level);
    im_q14_t *row = p->centre + (int64_t)y * p->side + x;
    for (int32_t i = 0; i < count; i++) {
        const im_q14_t s = source[i];
        im_q14_t *d = &row[i];
        if (d->a == -1) {
            *d = s;
        } else {
            // smudge is the share of carried colour kept, with 16384 as one: carried 16000 over
            // canvas 0 at 8192 leaves 8000, and 0 takes the canvas colour.
            d->r = (int16_t)(s.r + ((d->r - s.r) * smudge >> 14));
            d->g = (int16_t)(s.g + ((d->g - s.g) * smudge >> 14));
            d->b = (int16_t)(s.b + ((d->b - s.b) * smudge >> 14));
            d->a = (int16_t)(s.a + ((d->a - s.a) * smudge >> 14));
        }
        if (b > 0) {
            int32_t *c = Cell(p, (x + i) >> b, y >> b);
            c[0] += d->r;
            c[1] += d->g;
            c[2] += d->b;
            c[3] += d->a;
            c[4] += 1;
        }
    }
}

void BR_PickupNormalize(dab_t *dab, int32_t level) {
    if (level < 0) {
        return;
    }
    br_pickup_t *p = BR_DabPickup(dab, level);
    // A second call in the same round returns here, so averages are not divided again.
    if (!p || !p->pending) {
        return;
    }
    int32_t b = BR_BlurShift(dab, level);
    if (b > 0) {
        const int16_t *fallback = dab->stroke->fallback_colour;
        int32_t cx0 = p->x0 >> b, cx1 = p->x1 >> b, cy0 = p->y0 >> b, cy1 = p->y1 >> b;
        for (int32_t cy = cy0; cy <= cy1; cy++) {
            for (int32_t cx = cx0; cx <= cx1; cx++) {
                int32_t *c = Cell(p, cx, cy);
                for (int k = 0; k < 4; k++) {
                    // A cell that received no pixels takes the stroke's fallback colour, which
                    // also avoids dividing by zero.
                    c[k] = c[4] ? c[k] / c[4] : fallback[k];
                }
                c[4] = 1;
            }
        }
        // Copies the edge cells one cell outwards, because sampling near the border reads
        // neighbours there. The columns go first so that the row loop, which runs one cell wider,
        // fills the corners too.
        for (int32_t cy = cy0; cy <= cy1; cy++) {
            memcpy(Cell(p, cx0 - 1, cy), Cell(p, cx0, cy), 5 * sizeof(int32_t));
            memcpy(Cell(p, cx1 + 1, cy), Cell(p, cx1, cy), 5 * sizeof(int32_t));
        }
        for (int32_t cx = cx0 - 1; cx <= cx1 + 1; cx++) {
            memcpy(Cell(p, cx, cy0 - 1), Cell(p, cx, cy0), 5 * sizeof(int32_t));
            memcpy(Cell(p, cx, cy1 + 1), Cell(p, cx, cy1), 5 * sizeof(int32_t));
        }
    }
    p->pending = 0;
}

// Needs a buffer at this level. Without blur the result points straight into it; with blur it is
// the shared row, filled for at most BR_SCRATCH_ROW pixels.
const im_q14_t *BR_PickupSample(dab_t *dab, int32_t level, int32_t y, int32_t x, int32_t count) {
    br_pickup_t *p = BR_DabPickup(dab, level);
    int32_t b = BR_BlurShift(dab, level);
    if (b == 0) {
        return p->centre + (int64_t)y * p->side + x;
    }
    int32_t g = 1 << b;
    int32_t half = 1 << (13 - b);
    // Measures from cell centres, so that the blend runs between neighbouring averages. With b =
    // 3, y = 4 gives qy = 0, cell 0 and fy = 1024, one sixteenth: the pixel's centre is half a
    // pixel past the cell's centre.
    int32_t qy = y - g / 2;
    int32_t cy = qy >> b;
    int32_t fy = ((qy & (g - 1)) << (14 - b)) + half;
    if (count > BR_SCRATCH_ROW) {
        count = BR_SCRATCH_ROW;
    }
    for (int32_t i = 0; i < count; i++) {
        int32_t qx = x + i - g / 2;
        int32_t cx = qx >> b;
        int32_t fx = ((qx & (g - 1)) << (14 - b)) + half;
        const int32_t *c00 = Cell(p, cx, cy), *c01 = Cell(p, cx + 1, cy);
        const int32_t *c10 = Cell(p, cx, cy + 1), *c11 = Cell(p, cx + 1, cy + 1);
        int32_t v[4];
        for (int k = 0; k < 4; k++) {
            int32_t top = c00[k] + ((c01[k] - c00[k]) * fx >> 14);
            int32_t bottom = c10[k] + ((c11[k] - c10[k]) * fx >> 14);
            v[k] = top + ((bottom - top) * fy >> 14);
        }
        sample_row[i] = {(int16_t)v[0], (int16_t)v[1], (int16_t)v[2], (int16_t)v[3]};
    }
    return sample_row;
}

void BR_SmudgeJaggedRow(im_q14_t *tile_row, const int16_t *coverage, const int16_t *grain, const int16_t *deckle,
                        const im_q14_t *source, const dab_t *dab, int32_t level, int32_t count) {
    int32_t k = dab->flow;
    if (dab->smudge == 0 && level > 0) {
        // Without smudge the flow drops to a quarter for each level: 16384 becomes 1024 at level
        // 2.
        k >>= 2 * level;
    }
    int32_t tx = dab->texture;
    for (int32_t i = 0; i < count; i++) {
        // A bristle of 0x4000 leaves the coverage as it is, and less lowers it: 12288 with 14336
        // gives 10240. The test below is all or nothing and the weight ignores coverage, which
        // makes the edge hard.
        int32_t a = coverage[i] + dab->bristle - 0x4000;
        a = a < 0 ? 0 : a;
        if ((dab->interior * a >> 14) < deckle[i]) {
            continue;
        }
        int32_t tf = 0x4000 - tx + (tx * grain[i] >> 14);
        // Opaque pixels take half the weight and transparent ones all of it: with full flow and no
        // texture, w is 8192 at alpha 16384 and 16384 at alpha 0.
        int32_t w = (0x2000 + ((0x4000 - tile_row[i].a) * 0x2000 >> 14)) * (k * tf >> 14) >> 14;
        im_q14_t *d = &tile_row[i];
        const im_q14_t s = source[i];
        d->r = (int16_t)(d->r + ((s.r - d->r) * w >> 14));
        d->g = (int16_t)(d->g + ((s.g - d->g) * w >> 14));
        d->b = (int16_t)(d->b + ((s.b - d->b) * w >> 14));
        d->a = (int16_t)(d->a + ((s.a - d->a) * w >> 14));
    }
}

// Shows the unmirrored level 0 buffer, cut to its current region. The caller's image is reused
// while its size matches, else freed and replaced through the pointer.
void BR_ShowPickup(stroke_t *stroke, r_image_t **image) {
    br_pickup_t *p = stroke->pickup[0][0];
    if (!p) {
        return;
    }
    if (!p->pixels) {
        BR_FreeImage(*image);
        *image = nullptr;
        return;
    }
    int32_t w = p->x1 - p->x0 + 1, h = p->y1 - p->y0 + 1;
    if (w < 1 || h < 1) {
        return;
    }
    int32_t image_width = 0, image_height = 0;
    if (*image && br_extern.image_size) {
        br_extern.image_size(*image, &image_width, &image_height);
    }
    if (!*image || image_width != w || image_height != h) {
        BR_FreeImage(*image);
        *image = BR_CreateImage("SMUDGE", w, h, 0);
    }
    if (!*image) {
        return;
    }
    uint8_t *rgba = (uint8_t *)Mem_Alloc((int64_t)w * h * 4);
    for (int32_t y = 0; y < h; y++) {
        const im_q14_t *row = p->centre + (int64_t)(p->y0 + y) * p->side + p->x0;
        for (int32_t x = 0; x < w; x++) {
            uint8_t *o = rgba + 4 * ((int64_t)y * w + x);
            o[0] = Q14_TO_8[Q14_Index(row[x].r)];
            o[1] = Q14_TO_8[Q14_Index(row[x].g)];
            o[2] = Q14_TO_8[Q14_Index(row[x].b)];
            o[3] = Q14_TO_8[Q14_Index(row[x].a)];
        }
    }
    BR_UploadImage(*image, w, h, rgba);
    Mem_Free(rgba);
}
