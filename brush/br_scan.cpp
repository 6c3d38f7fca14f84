// The dab cache. Masks are made from the tip's hull (only the rows and
// columns the dab can cover) and each row is rasterised on its first read,
// so a dab that touches a tile with a few rows costs only those rows.
#include "brush/br_scan.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include "brush/br_stage.h"
#include "utilities/assertion.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"

// Packs a dab's placement into a key for each level, and turns a tip and such a key into a
// coverage mask that is kept for reuse. BR_InitTables has to run first, since keys and masks both
// read br_tables. BR_CachedDab then looks a key up, scans a new entry on a miss, and BR_GetDabRow
// hands out its rows. An entry sits in a bucket chain and in the recency list at once, and holds
// one use of its tip. These globals are changed without a lock, so calls must not overlap.
br_tables_t br_tables;
dab_cache_t br_dab_cache;

namespace {

// Positions beyond this many pixels are not painted; it keeps the fixed
// point of the keys and tile offsets inside 32 bits.
const float MAX_COORD = 1.0e7f;

int32_t FloorToInt(float v) {
    // The negated test sends NaN to the lower clamp instead of into the integer conversion.
    if (!(v > -MAX_COORD * 16)) {
        v = -MAX_COORD * 16;
    } else if (v > MAX_COORD * 16) {
        v = MAX_COORD * 16;
    }
    // Floor by truncation: inside the clamp every value fits 32 bits, and
    // the truncation converts back exactly (a float from 2^23 up is whole).
    int32_t t = (int32_t)v;
    return t - (v < (float)t ? 1 : 0);
}

// The entry must be in the list: a null recent_prev is taken to mean it is the first, so unlinking
// a loose entry would overwrite recent_first.
void RecentUnlink(dab_cache_entry_t *e) {
    dab_cache_t *c = &br_dab_cache;
    if (e->recent_prev) {
        e->recent_prev->recent_next = e->recent_next;
    } else {
        c->recent_first = e->recent_next;
    }
    if (e->recent_next) {
        e->recent_next->recent_prev = e->recent_prev;
    } else {
        c->recent_last = e->recent_prev;
    }
    e->recent_next = e->recent_prev = nullptr;
}

void RecentPushFront(dab_cache_entry_t *e) {
    dab_cache_t *c = &br_dab_cache;
    e->recent_prev = nullptr;
    e->recent_next = c->recent_first;
    if (c->recent_first) {
        c->recent_first->recent_prev = e;
    } else {
        c->recent_last = e;
    }
    c->recent_first = e;
}

// The standard reflected CRC-32 table (polynomial 0xEDB88320) and the
// tables that take a byte through one to seven more zero bytes, so that
// eight bytes go through the register in one step.
struct crc_slices_t {
    uint32_t table[8][256];
};

crc_slices_t CrcSlices(void) {
    crc_slices_t c;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t crc = i;
        for (int k = 0; k < 8; k++) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        c.table[0][i] = crc;
    }
    for (int k = 1; k < 8; k++) {
        for (int i = 0; i < 256; i++) {
            uint32_t prev = c.table[k - 1][i];
            c.table[k][i] = (prev >> 8) ^ c.table[0][prev & 0xFF];
        }
    }
    return c;
}

// BR_FreeCachedDab works the bucket out again for the head of a chain, so the tip's hash words and
// the key must not change while an entry is cached.
uint32_t EntryBucket(const br_tip_t *tip, dab_key_t key) { return BR_DabCacheHash(tip->hash[0], tip->hash[1], key); }

// Widens the row spans over the integer line from (x0, y0) to (x1, y1).
void WalkEdge(int32_t *first, int32_t *last, int32_t top, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    int32_t dy = y1 > y0 ? y0 - y1 : y1 - y0;  // negative
    int32_t sx = x0 < x1 ? 1 : -1;
    int32_t sy = y0 < y1 ? 1 : -1;
    // Bresenham's walk, with both end points included. From (0, 0) to (2, 1) it visits (0, 0), (1,
    // 1) and (2, 1), so row 0 spans 0..0 and row 1 spans 1..2.
    int32_t err = dx + dy;
    for (;;) {
        int32_t r = y0 - top;
        if (x0 < first[r]) {
            first[r] = x0;
        }
        if (x0 > last[r]) {
            last[r] = x0;
        }
        if (x0 == x1 && y0 == y1) {
            break;
        }
        int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Carries each pixel back into the tip by stepping the inverse matrix along x, then blends the
// four nearest mask texels.
void RasteriseRow(dab_cache_entry_t *e, int32_t r) {
    const br_tip_level_t *lv = &e->tip->levels[e->height_step * BR_TIP_STEPS + e->width_step];
    int32_t first = e->row_first[r], last = e->row_last[r];
    int16_t *out = e->values + e->row_offset[r];
    int32_t y = e->y0 + r;
    const int32_t *a = e->inverse;
    int64_t acc_u = (int64_t)first * a[0] + (int64_t)y * a[3] + a[6];
    int64_t acc_v = (int64_t)first * a[1] + (int64_t)y * a[4] + a[7];
    const int32_t w = lv->width, h = lv->height, stride = lv->stride;
    const int16_t *mask = lv->mask;
    int32_t start_byte = (int32_t)((e->key >> 37) & 255), end_byte = (int32_t)((e->key >> 45) & 255);
    int ramp = start_byte != end_byte;
    int32_t rs = br_tables.ramp_start[start_byte], re = br_tables.ramp_end[end_byte];
    for (int32_t x = first; x <= last; x++, acc_u += a[0], acc_v += a[1]) {
        // Dropping 5 of the 18 fraction bits and reading the rest with 14 halves the tip's -1..1;
        // adding 8192 moves that to 0..16384 across the mask.
        int32_t u = (int32_t)(acc_u >> 5) + 8192;
        int32_t v = (int32_t)(acc_v >> 5) + 8192;
        // Taking off half a texel puts whole numbers on texel centres. With w = 64 and u = 8192,
        // pu is 516096, so ix is 31 and fx is 8192: half way between texels 31 and 32.
        int64_t pu = (int64_t)w * u - 8192, pv = (int64_t)h * v - 8192;
        int32_t ix = (int32_t)(pu >> 14), iy = (int32_t)(pv >> 14);
        int32_t value = 0;
        // At index -1 and at w - 1 one of the blended texels lies outside the mask, so the mask
        // needs a readable margin one texel wide. Pixels further out stay 0.
        if (ix >= -1 && ix <= w - 1 && iy >= -1 && iy <= h - 1) {
            int32_t fx = (int32_t)(pu & 0x3FFF), fy = (int32_t)(pv & 0x3FFF);
            const int16_t *p = mask + (int64_t)iy * stride + ix;
            int32_t top = p[0] + (((p[1] - p[0]) * fx) >> 14);
            int32_t bottom = p[stride] + (((p[stride + 1] - p[stride]) * fx) >> 14);
            value = top + (((bottom - top) * fy) >> 14);
            if (ramp) {
                // Full strength at rs, zero at re, whichever is larger. Bytes 0 and 255 with u =
                // 4096 give 12288, three quarters. Different bytes have different table values, so
                // the divisor is not zero.
                int32_t f = (int32_t)((((int64_t)(re - u)) << 14) / (re - rs));
                f = f < 0 ? 0 : (f > 0x4000 ? 0x4000 : f);
                value = value * f >> 14;
            }
        }
        out[x - first] = (int16_t)value;
    }
    e->row_pending[r] = 0;
}

// BR_SizeIndex, for the keys' inner loop.
inline int32_t LadderIndex(float size) {
    const float *ladder = br_tables.ladder;
    if (!(size >= ladder[0])) {
        return 0;
    }
    const int32_t last = BR_LADDER_SIZE - 1;
    if (size >= ladder[last]) {
        return last;
    }
    // The ladder's runs of equal steps give the index at once, near enough;
    // the ladder itself has the last word.
    int32_t i;
    // For 10.3 the guess is 31 + 4 = 35; ladder[35] is 10 and the next size 10.5, so the loops
    // below leave it. The constants follow the runs in BR_InitTables.
    if (size < 8) {
        i = (int32_t)(size * 4) - 1;
    } else if (size < 40) {
        i = 31 + (int32_t)((size - 8) * 2);
    } else if (size < 136) {
        i = 95 + (int32_t)(size - 40);
    } else if (size < 520) {
        i = 191 + (int32_t)((size - 136) * 0.5f);
    } else {
        i = 383 + (int32_t)((size - 520) * 0.25f);
    }
    i = i < 0 ? 0 : (i > last ? last : i);
    while (i > 0 && ladder[i] > size) {
        i--;
    }
    while (i < last && ladder[i + 1] <= size) {
        i++;
    }
    return i;
}

}  // namespace

void BR_InitTables(void) {
    br_tables_t *t = &br_tables;
    // The steps widen with size: 0.25 up to 8, 0.5 up to 40, 1 up to 136, 2 up to 520 and 4 up to
    // 1032. That covers the range with an index that fits the key's 9 bits.
    for (int i = 0; i < BR_LADDER_SIZE; i++) {
        float v;
        if (i < 32) {
            v = 0.25f * (i + 1);
        } else if (i < 96) {
            v = 8 + 0.5f * (i - 31);
        } else if (i < 192) {
            v = 40 + (float)(i - 95);
        } else if (i < 384) {
            v = 136 + 2.0f * (i - 191);
        } else {
            v = 520 + 4.0f * (i - 383);
        }
        t->ladder[i] = v;
    }
    for (int i = 0; i < 16; i++) {
        t->subpixel[i] = i / 16.0f;
    }
    t->flip[0] = 1;
    t->flip[1] = -1;
    for (int i = 0; i < BR_ANGLES; i++) {
        double a = i * 360.0 / 1024.0 * M_PI / 180.0;
        t->cosine[i] = (float)cos(a);
        t->sine[i] = (float)sin(a);
    }
    for (int i = 0; i < 256; i++) {
        t->ramp_start[i] = i * 16384 / 255;
        t->ramp_end[i] = i * 16384 / 255;
    }
}

int32_t BR_SizeIndex(float size) { return LadderIndex(size); }

namespace {

// What a dab's keys share at every level: its ramp bytes and flip, and its
// wrapped angle in steps of the sine table.
struct key_parts_t {
    float x, y, major, minor;
    float angle_steps;
    dab_key_t fixed;
};

key_parts_t KeyParts(float x, float y, float major, float minor, float angle, float ramp_start, float ramp_end,
                     int32_t flags) {
    int32_t rs = (int32_t)floorf(ramp_start * 255), re = (int32_t)floorf(ramp_end * 255);
    rs = rs < 0 ? 0 : (rs > 255 ? 255 : rs);
    re = re < 0 ? 0 : (re > 255 ? 255 : re);
    int32_t flip = (flags & DAB_MIRROR) ? 1 : 0;
    dab_key_t fixed = (dab_key_t)flip << 36 | (dab_key_t)rs << 37 | (dab_key_t)re << 45;
    return {x, y, major, minor, BR_WrapAngle(angle) * (1024.0f / 360.0f), fixed};
}

// Quantises the scaled placement so that nearby dabs share a key. The whole-pixel part goes out as
// the tile offset, so one mask serves anywhere on the canvas.
dab_key_t LevelKey(const key_parts_t &k, float scale, int32_t *out_tile_x, int32_t *out_tile_y) {
    // Counted in sixteenths of a pixel, rounded down: at scale 1, x = 10.3 gives 164, pixel 10 and
    // phase 4, while x = -0.3 gives -5, pixel -1 and phase 11.
    int32_t sx = FloorToInt(16 * k.x * scale);
    int32_t sy = FloorToInt(16 * k.y * scale);
    *out_tile_x = sx >> 4;
    *out_tile_y = sy >> 4;
    float smajor = scale * k.major, sminor = scale * k.minor;
    int32_t major_index = LadderIndex(smajor);
    int32_t minor_index = LadderIndex(sminor);
    float m = smajor < sminor ? smajor : sminor;
    // Larger dabs keep fewer phases: eighths once the short side passes 16, quarters past 64,
    // halves past 256. The tile offset is not affected.
    uint32_t sub_mask = 15;
    if (m > 256) {
        sub_mask = 8;
    } else if (m > 64) {
        sub_mask = 12;
    } else if (m > 16) {
        sub_mask = 14;
    }
    // The angle goes to the nearest step of the sine table (1024 a turn),
    // coarser on thin dabs. Rounding to the nearest step keeps a mirrored
    // dab the mirror image of its original: always rounding down turned the
    // two halves of a mirrored stroke in the same direction, and a thin
    // calligraphic dab then left several percent less ink on one side.
    int32_t step = m < 8 ? 8 : (m < 16 ? 4 : (m < 32 ? 2 : 1));
    float steps = k.angle_steps / (float)step;
    // The wrapped angle is not negative: truncation is floor.
    int32_t angle_index = ((int32_t)(steps + 0.5f) * step) & 1023;
    // From bit 0: x and y phase (4 bits each), angle (10), major and minor (9 each), flip (1) and
    // two ramp bytes. BR_ScanDab and RasteriseRow unpack with the same shifts, so all must change
    // together. Whatever alters a mask has to be in the key, or dabs would share a wrong one.
    return (dab_key_t)(sx & sub_mask) | (dab_key_t)(sy & sub_mask) << 4 | (dab_key_t)angle_index << 8 |
           (dab_key_t)major_index << 18 | (dab_key_t)minor_index << 27 | k.fixed;
}

}  // namespace

dab_key_t BR_DabKey(float x, float y, float major, float minor, float angle, float ramp_start, float ramp_end,
                    int32_t flags, float scale, int32_t *out_tile_x, int32_t *out_tile_y) {
    key_parts_t k = KeyParts(x, y, major, minor, angle, ramp_start, ramp_end, flags);
    return LevelKey(k, scale, out_tile_x, out_tile_y);
}

// The placement and flags must be set first. The arrays are written from index -1, so their
// pointers must already stand one element into the storage.
void BR_DabKeys(dab_t *dab, float ramp_start, float ramp_end) {
    key_parts_t k = KeyParts(dab->x, dab->y, dab->major, dab->minor, dab->angle, ramp_start, ramp_end, dab->flags);
    static const float scales[BR_LEVELS] = {2.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f};
    for (int level = -1; level < BR_LEVELS - 1; level++) {
        dab->key[level] = LevelKey(k, scales[level + 1], &dab->tile_x[level], &dab->tile_y[level]);
    }
}

void BR_DabBounds(dab_t *dab, float x, float y, float major, float minor, float angle) {
    float a = angle * (float)(M_PI / 180.0);
    float c = cosf(a), s = sinf(a);
    // Each half extent is the sum of the two half sides projected on that axis. At angle 0, x = 20
    // and major = 10 give x0 = 15 and x1 = 26.
    float ex = fabsf(major / 2 * c) + fabsf(minor / 2 * s);
    float ey = fabsf(major / 2 * s) + fabsf(minor / 2 * c);
    dab->x0 = FloorToInt(x - ex);
    dab->x1 = FloorToInt(x + ex) + 1;
    dab->y0 = FloorToInt(y - ey);
    dab->y1 = FloorToInt(y + ey) + 1;
}

uint32_t BR_DabCacheHash(uint64_t tip_word_1, uint64_t tip_word_2, dab_key_t key) {
    // The standard CRC-32 of the three words' little-endian bytes, eight
    // bytes a step: every lookup of the cache pays for one.
    static const crc_slices_t slices = CrcSlices();
    const uint32_t(*t)[256] = slices.table;
    uint32_t crc = 0xFFFFFFFFu;
    const uint64_t words[3] = {tip_word_1, tip_word_2, key};
    for (uint64_t word : words) {
        // The register is four bytes wide, so it is folded into the low half alone. The lowest
        // byte has seven more to follow in this step and therefore uses table 7.
        uint32_t low = crc ^ (uint32_t)word, high = (uint32_t)(word >> 32);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    return ~crc & 0x7FFF;
}

br_tip_t *BR_DabTip(const dab_t *dab) { return dab->stage == 0 ? dab->stroke->tip_a : dab->stroke->tip_b; }

// The hash picks just the bucket and tips are compared by address, so tips with equal hash words
// do not share entries. A hit moves the entry to the front, away from eviction.
dab_cache_entry_t *BR_FindCachedDab(dab_t *dab, int32_t level) {
    br_tip_t *tip = BR_DabTip(dab);
    dab_key_t key = dab->key[level];
    dab_cache_t *c = &br_dab_cache;
    for (dab_cache_entry_t *e = c->buckets[EntryBucket(tip, key)]; e; e = e->bucket_next) {
        if (e->tip == tip && e->key == key) {
            if (c->recent_first != e) {
                RecentUnlink(e);
                RecentPushFront(e);
            }
            c->hits++;
            return e;
        }
    }
    c->misses++;
    return nullptr;
}

// Works from the key, not the dab's exact placement, so that the mask suits later dabs with the
// same key. It does not look for an existing entry, so call it after a miss or a duplicate is
// linked. It may evict, which leaves earlier entry and row pointers dangling.
dab_cache_entry_t *BR_ScanDab(dab_t *dab, int32_t level) {
    br_tip_t *tip = BR_DabTip(dab);
    dab_key_t key = dab->key[level];
    const br_tables_t *t = &br_tables;
    // Whole local coordinates stand for pixel centres, hence the half pixel: phase 4 gives 0.25 -
    // 0.5 = -0.25.
    float ox = t->subpixel[key & 15] - 0.5f;
    float oy = t->subpixel[(key >> 4) & 15] - 0.5f;
    int32_t angle_index = (int32_t)((key >> 8) & 1023);
    float big = t->ladder[(key >> 18) & 511];
    float small = t->ladder[(key >> 27) & 511];
    float c = t->cosine[angle_index], n = t->sine[angle_index];
    float f = t->flip[(key >> 36) & 1];

    // One step for each halving of the dab against the full tip, chosen separately for each side.
    // A tip 256 wide and a dab of 50 give log2(5.12), about 2.36, so step 2; a dab larger than the
    // tip uses step 0.
    int32_t j = (int32_t)floorf(log2f((float)tip->levels[0].width / big));
    int32_t i = (int32_t)floorf(log2f((float)tip->levels[0].height / small));
    j = j < 0 ? 0 : (j > BR_TIP_STEPS - 1 ? BR_TIP_STEPS - 1 : j);
    i = i < 0 ? 0 : (i > BR_TIP_STEPS - 1 ? BR_TIP_STEPS - 1 : i);
    const br_tip_level_t *lv = &tip->levels[i * BR_TIP_STEPS + j];

    // Takes tip coordinates, as row vectors, to local pixels; the flip negates the minor axis. The
    // ladder starts at 0.25, so neither size is zero and the inverse exists.
    float m[9] = {c * big / 2, -n * big / 2, 0, n * small * f / 2, c * small * f / 2, 0, ox, oy, 1};
    int32_t count = lv->hull_count;
    int32_t *px = (int32_t *)Mem_Alloc((int64_t)(count > 0 ? count : 1) * 2 * (int64_t)sizeof(int32_t));
    int32_t *py = px + (count > 0 ? count : 1);
    int32_t top = INT_MAX, bottom = INT_MIN;
    for (int32_t k = 0; k < count; k++) {
        float hx = lv->hull[2 * k], hy = lv->hull[2 * k + 1];
        px[k] = (int32_t)(hx * m[0] + hy * m[3] + m[6]);
        py[k] = (int32_t)(hx * m[1] + hy * m[4] + m[7]);
        top = py[k] < top ? py[k] : top;
        bottom = py[k] > bottom ? py[k] : bottom;
    }
    int32_t rows = count > 0 ? bottom - top + 1 : 0;
    int32_t *first = (int32_t *)Mem_Alloc((int64_t)(rows > 0 ? rows : 1) * 2 * (int64_t)sizeof(int32_t));
    int32_t *last = first + (rows > 0 ? rows : 1);
    for (int32_t r = 0; r < rows; r++) {
        first[r] = INT_MAX;
        last[r] = INT_MIN;
    }
    // No edge is walked from the last point to the first: the outline is closed only if the hull
    // repeats its first point.
    for (int32_t k = 1; k < count; k++) {
        WalkEdge(first, last, top, px[k - 1], py[k - 1], px[k], py[k]);
    }
    if (count == 1) {
        WalkEdge(first, last, top, px[0], py[0], px[0], py[0]);
    }
    int64_t pixels = 0;
    int32_t left = INT_MAX, right = INT_MIN;
    for (int32_t r = 0; r < rows; r++) {
        if (first[r] > last[r]) {
            first[r] = 0;  // not reached by the walk: an empty row
            last[r] = -1;
        }
        pixels += last[r] - first[r] + 1;
        left = first[r] < left ? first[r] : left;
        right = last[r] > right ? last[r] : right;
    }
    // A level without a hull still gets an entry, with y1 below y0, for which BR_GetDabRow returns
    // null.
    if (rows == 0) {
        left = 0;
        right = -1;
        top = 0;
        bottom = -1;
    }

    // Sixteen bytes a row pay for the four int32_t arrays and two a pixel for the values: 50 rows
    // with 1500 pixels count as 3952.
    int64_t size = 152 + 16 * (int64_t)rows + 2 * pixels;
    dab_cache_t *cache = &br_dab_cache;
    // The cap bounds the work of one scan, so the total can stay above the budget, and a mask too
    // large for the budget is still stored.
    for (int evicted = 0; cache->recent_last && cache->bytes + size > BR_CACHE_BUDGET && evicted < BR_CACHE_MAX_EVICT;
         evicted++) {
        BR_FreeCachedDab(cache->recent_last);
    }
    // Header, row arrays and values share one block, so a single Mem_Free releases them. The
    // values stay unset until their row is rasterised.
    int64_t bytes = (int64_t)sizeof(dab_cache_entry_t) + 16 * (int64_t)rows + 2 * pixels;
    dab_cache_entry_t *e = (dab_cache_entry_t *)Mem_Alloc(bytes);
    memset(e, 0, sizeof(dab_cache_entry_t));
    e->tip = tip;
    tip->use_count++;
    e->key = key;
    e->size = (int32_t)size;
    e->width_step = j;
    e->height_step = i;
    e->x0 = left;
    e->x1 = right;
    e->y0 = top;
    e->y1 = bottom;
    e->row_first = (int32_t *)(e + 1);
    e->row_last = e->row_first + rows;
    e->row_offset = e->row_last + rows;
    e->row_pending = e->row_offset + rows;
    e->values = (int16_t *)(e->row_pending + rows);
    int32_t offset = 0;
    for (int32_t r = 0; r < rows; r++) {
        e->row_first[r] = first[r];
        e->row_last[r] = last[r];
        e->row_offset[r] = offset;
        e->row_pending[r] = 1;
        offset += last[r] - first[r] + 1;
    }
    Mem_Free(first);
    Mem_Free(px);

    uint32_t bucket = EntryBucket(tip, key);
    // The new entry heads its chain; its bucket_prev is null from the memset, which
    // BR_FreeCachedDab reads as being the head.
    e->bucket_next = cache->buckets[bucket];
    if (e->bucket_next) {
        e->bucket_next->bucket_prev = e;
    }
    cache->buckets[bucket] = e;
    RecentPushFront(e);
    cache->count++;
    cache->bytes += size;

    float inverse[9];
    Math_Inverse3x3(inverse, m);
    for (int k = 0; k < 9; k++) {
        e->inverse[k] = (int32_t)floorf(inverse[k] * 262144.0f + 0.5f);
    }
    return e;
}

dab_cache_entry_t *BR_CachedDab(dab_t *dab, int32_t level) {
    dab_cache_entry_t *e = BR_FindCachedDab(dab, level);
    return e ? e : BR_ScanDab(dab, level);
}

// Takes level pixels, x1 included. The result starts at the first covered pixel from x0 on, so the
// caller must clip in the same way: for a row covering -5..5 at tile offset 100, asking for
// 90..120 returns the value of pixel 95. Null means nothing is covered. The pointer lasts as long
// as the entry.
const int16_t *BR_GetDabRow(dab_cache_entry_t *e, const dab_t *dab, int32_t level, int32_t y, int32_t x0,
                            int32_t x1) {
    int32_t r = y - dab->tile_y[level] - e->y0;
    if (r < 0 || r > e->y1 - e->y0) {
        return nullptr;
    }
    int32_t lx0 = x0 - dab->tile_x[level], lx1 = x1 - dab->tile_x[level];
    int32_t first = e->row_first[r], last = e->row_last[r];
    if (first > last || lx1 < first || lx0 > last) {
        return nullptr;
    }
    if (e->row_pending[r]) {
        RasteriseRow(e, r);
    }
    return e->values + e->row_offset[r] + ((lx0 > first ? lx0 : first) - first);
}

void BR_FreeCachedDab(dab_cache_entry_t *e) {
    dab_cache_t *c = &br_dab_cache;
    c->count--;
    c->bytes -= e->size;
    if (e->bucket_prev) {
        e->bucket_prev->bucket_next = e->bucket_next;
    } else {
        c->buckets[EntryBucket(e->tip, e->key)] = e->bucket_next;
    }
    if (e->bucket_next) {
        e->bucket_next->bucket_prev = e->bucket_prev;
    }
    RecentUnlink(e);
    // The tip is released last, because finding the bucket above reads its hash, and its pointer
    // is copied out before the entry's memory goes.
    br_tip_t *tip = e->tip;
    Mem_Free(e);
    BR_ReleaseTip(tip);
}

void BR_DropCachedTip(br_tip_t *tip) {
    if (!tip) {
        return;
    }
    // Holding one use ourselves keeps the tip alive until the walk is done.
    tip->use_count++;
    dab_cache_entry_t *e = br_dab_cache.recent_first;
    while (e) {
        dab_cache_entry_t *next = e->recent_next;
        if (e->tip == tip) {
            BR_FreeCachedDab(e);
        }
        e = next;
    }
    BR_ReleaseTip(tip);
}

// Each call removes the last entry, which ends the loop. The hit and miss counts are kept.
void BR_PurgeDabCache(void) {
    while (br_dab_cache.recent_last) {
        BR_FreeCachedDab(br_dab_cache.recent_last);
    }
}
