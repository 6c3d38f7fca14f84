// Dabs and the dab cache: the per-level keys of a dab and the coverage
// masks made from the brush tip, shared by every dab with the same tip and
// key until the least recently used ones are evicted.
#pragma once

#include <stdint.h>

#include "brush/br_stroke.h"

#define BR_LEVELS 8          // levels -1 .. 6
#define BR_LADDER_SIZE 512
#define BR_ANGLES 1024
#define BR_CACHE_BUCKETS 0x8000
#define BR_CACHE_BUDGET 204800000LL
#define BR_CACHE_MAX_EVICT 100

#define DAB_PICKUP 1
#define DAB_MIRROR 2

typedef uint64_t dab_key_t;

struct dab_t {
    br_link_t link;
    stroke_t *stroke;
    int32_t *tile_x;   // indexed by level -1 .. 6
    int32_t *tile_y;
    dab_key_t *key;
    int32_t tile_x_store[BR_LEVELS];
    int32_t tile_y_store[BR_LEVELS];
    dab_key_t key_store[BR_LEVELS];
    int16_t colour[3];
    int16_t opacity;
    int16_t interior;
    int16_t texture;
    int16_t smudge;
    int16_t bristle;
    int16_t flow;
    int16_t blur;
    int32_t x0, x1, y0, y1;  // level-0 canvas pixels, x1 and y1 exclusive
    int32_t flags;
    int32_t stage;
    int32_t mirror;
    // The placement the dab was made from, as given: the keys and bounds
    // above are derived from it; previews and checks read it back.
    float x, y, major, minor, angle;
    float placed_opacity, placed_flow, placed_bristle, placed_texture, placed_interior;
};

struct dab_cache_entry_t {
    dab_cache_entry_t *bucket_next;
    dab_cache_entry_t *bucket_prev;
    dab_cache_entry_t *recent_next;
    dab_cache_entry_t *recent_prev;
    br_tip_t *tip;
    dab_key_t key;
    int32_t inverse[9];  // dab-local pixel to tip coordinates, 18 fraction bits
    int32_t size;        // bytes counted against the budget
    int32_t width_step;
    int32_t height_step;
    int32_t x0, x1, y0, y1;  // inclusive, dab-local pixels
    int32_t *row_first;
    int32_t *row_last;
    int32_t *row_offset;
    int32_t *row_pending;
    int16_t *values;
};

struct dab_cache_t {
    dab_cache_entry_t *buckets[BR_CACHE_BUCKETS];
    dab_cache_entry_t *recent_first;  // most recently used
    dab_cache_entry_t *recent_last;
    int64_t count;
    int64_t bytes;
    int64_t hits;
    int64_t misses;
};

struct br_tables_t {
    float ladder[BR_LADDER_SIZE];
    float subpixel[16];
    float flip[2];
    float cosine[BR_ANGLES];
    float sine[BR_ANGLES];
    int32_t ramp_start[256];
    int32_t ramp_end[256];
};

extern br_tables_t br_tables;
extern dab_cache_t br_dab_cache;

void BR_InitTables(void);
// Largest ladder index whose size is at most `size`.
int32_t BR_SizeIndex(float size);
// The key of a dab at the level of scale `scale`, with its tile offsets.
dab_key_t BR_DabKey(float x, float y, float major, float minor, float angle, float ramp_start, float ramp_end,
                    int32_t flags, float scale, int32_t *out_tile_x, int32_t *out_tile_y);
// The keys and tile offsets of every level, from the dab's placement and
// flags: BR_DabKey at each level's scale.
void BR_DabKeys(dab_t *dab, float ramp_start, float ramp_end);
void BR_DabBounds(dab_t *dab, float x, float y, float major, float minor, float angle);
uint32_t BR_DabCacheHash(uint64_t tip_word_1, uint64_t tip_word_2, dab_key_t key);
// The tip a dab is made from: the stroke's first tip for stage 0, else its second.
br_tip_t *BR_DabTip(const dab_t *dab);
dab_cache_entry_t *BR_FindCachedDab(dab_t *dab, int32_t level);
dab_cache_entry_t *BR_ScanDab(dab_t *dab, int32_t level);
// Find, else scan.
dab_cache_entry_t *BR_CachedDab(dab_t *dab, int32_t level);
const int16_t *BR_GetDabRow(dab_cache_entry_t *entry, const dab_t *dab, int32_t level, int32_t y, int32_t x0,
                            int32_t x1);
void BR_FreeCachedDab(dab_cache_entry_t *entry);
// Frees every entry made from this tip, so that a tip its brush has
// replaced is not kept alive by the cache.
void BR_DropCachedTip(br_tip_t *tip);
void BR_PurgeDabCache(void);
