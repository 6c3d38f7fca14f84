// Coverage rows of a selection shape: 129 Q14 values per 128-pixel block at
// one document level, with grow and feather, kept in a hashed LRU cache.
#pragma once

#include <stdint.h>

struct shape_t;

#define SH_SPAN_WIDTH 129
#define SH_SPAN_BUCKETS 0x20000
#define SH_SPAN_MAX 0x80000
#define SH_MAX_FEATHER 40
#define SH_MAX_GROW 20

// Request flags; callers pass 0, the separable passes set 2 and 4.
#define SH_SPAN_SHRINK 1
#define SH_SPAN_HGROW 2
#define SH_SPAN_HFEATHER 4

struct sh_span_t {
    sh_span_t *hash_next, *hash_prev;
    sh_span_t *lru_next, *lru_prev;
    int32_t bx;
    int32_t row;
    int32_t key;
    uint32_t hash;
    int32_t level_id;
    int16_t values[SH_SPAN_WIDTH];
};

extern int32_t sh_span_count;  // entries in use; only grows
extern int32_t sh_span_fast, sh_span_hits, sh_span_misses;
extern const int16_t *sh_span_full;
extern const int16_t *sh_span_empty;

void SH_InitSpanCache(void);
// Coverage of pixel x of the row; the values up to bx + 128 may be read.
// Never write through the pointer.
const int16_t *SH_GetSpan(const shape_t *shape, int32_t level, int32_t x, int32_t row, int32_t grow, int32_t feather,
                          int32_t flags);
int16_t *SH_GetSpanRun(const shape_t *shape, int32_t level, int32_t x, int32_t row, int32_t count, int32_t grow,
                       int32_t feather, int32_t flags, int16_t *out);
