// The flood fill of the magic wand and the paint bucket: pending points,
// visited bits and the filled area, advanced one 128 x 128 tile at a time by
// the image engine.
#pragma once

#include <stdint.h>

struct shape_t;
struct shape_level_t;

#define FLOOD_BUCKETS 1024

struct flood_point_t {
    flood_point_t *next, *prev;
    int32_t x, y;
};

// Per touched tile: visited bits, the filled pixels, and the tile's own
// pending points so that a step costs only what that tile holds.
struct flood_bits_t {
    flood_bits_t *next;  // chain of the bucket
    int32_t tx, ty;      // x >> 7, y >> 7
    uint8_t bits[2048];  // pixel (x, y): bit (x & 7) of byte (y & 127) * 16 + ((x >> 3) & 15)
    uint8_t filled[2048];  // same layout
    int32_t any_filled;
    flood_point_t pending;        // sentinel of this tile's pending points
    flood_bits_t *queue_next;     // tiles with pending points, oldest first
    flood_bits_t *queue_prev;
    int32_t queued;
    flood_bits_t *all_next;       // every tile of the flood
};

struct flood_t {
    flood_bits_t *queue_first, *queue_last;
    flood_bits_t *visited[FLOOD_BUCKETS];
    shape_level_t *level;
    int32_t outside_rule;  // bit 0: outside the bounds is a wall; else a leak
    int32_t x0, x1, y0, y1;
    int32_t mode;          // 0 RGBA, 1 RGB, 2 alpha; other values match all
    int16_t tolerance;
    int16_t seed[4];
    flood_bits_t *all_tiles;
    flood_bits_t *last_tile;  // the tile of the previous lookup
    int32_t pending_count;
};

// The image engine's flood in progress; the functions without a flood
// argument act on it.
extern flood_t *sh_current_flood;

flood_t *SH_CreateFlood(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const int16_t *colour, int32_t mode,
                        int32_t tolerance, int32_t outside_rule);
int SH_FloodMatch(const flood_t *flood, const int16_t *pixel);
// Sets the visited bit of (x, y), making its bit tile when it has none;
// 1 when the pixel had not been visited before.
int SH_FloodMark(flood_t *flood, int32_t x, int32_t y);
int SH_FloodTest(flood_t *flood, int32_t x, int32_t y);
// The first pending point's tile (top-left pixel); 0 when nothing is pending.
int SH_FloodNextTile(const flood_t *flood, int32_t *tx, int32_t *ty);
int SH_FloodTilePoints(int32_t tx, int32_t ty, const int16_t *pixels);
int SH_FloodTileWhole(int32_t tx, int32_t ty, const int16_t *pixel);
void SH_FreeFlood(void);
shape_t *SH_ShapeFromFlood(void);
