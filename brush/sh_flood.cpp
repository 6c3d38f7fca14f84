// Flood fills over bit tiles (magic wand and bucket) and the shape they leave.
#include "brush/sh_flood.h"

#include <algorithm>
#include <string.h>

#include "brush/sh_main.h"
#include "utilities/assertion.h"
#include "utilities/mem_heap.h"

// Spreads a four-connected fill over 128 x 128 tiles, one tile per call, so that the caller needs
// to supply the pixels of one tile at a time. SH_FloodTest marks a pixel visited and leaves it
// pending in its tile; SH_FloodNextTile names the tile that has waited longest; SH_FloodTilePoints
// or SH_FloodTileWhole then takes that tile's points, fills what matches the seed colour and
// passes the border on to the neighbours. The fill is done when no tile is queued, and has leaked
// when a step returns 0. SH_ShapeFromFlood turns the filled bits into a shape, after which
// SH_FreeFlood must still release the flood.
flood_t *sh_current_flood;

// Free lists shared by all floods and chained through next. Their blocks are not returned to the
// heap, since the entries of one block may be in use by different owners. There is no lock, so
// floods must stay on one thread at a time.
static flood_point_t *free_points;
static flood_bits_t *free_tiles;

// The links of the returned point still hold old values; the caller has to set both.
static flood_point_t *NewPoint(int32_t x, int32_t y) {
    if (free_points == nullptr) {
        flood_point_t *block = (flood_point_t *)Mem_Alloc(1024 * (int64_t)sizeof(flood_point_t));
        for (int i = 0; i < 1024; i++) {
            block[i].next = free_points;
            free_points = &block[i];
        }
    }
    flood_point_t *point = free_points;
    free_points = point->next;
    point->x = x;
    point->y = y;
    return point;
}

static void FreePoint(flood_point_t *point) {
    point->next = free_points;
    free_points = point;
}

// A tile from the pool still carries the bits of its last flood, so it is cleared here. The
// pending ring is empty when its sentinel points to itself, which also means a tile must not be
// moved in memory.
static flood_bits_t *NewTile(int32_t tx, int32_t ty) {
    if (free_tiles == nullptr) {
        flood_bits_t *block = (flood_bits_t *)Mem_Alloc(256 * (int64_t)sizeof(flood_bits_t));
        for (int i = 0; i < 256; i++) {
            block[i].next = free_tiles;
            free_tiles = &block[i];
        }
    }
    flood_bits_t *tile = free_tiles;
    free_tiles = tile->next;
    memset(tile, 0, sizeof(*tile));
    tile->tx = tx;
    tile->ty = ty;
    tile->pending.next = tile->pending.prev = &tile->pending;
    return tile;
}

// Neighbouring lookups mostly hit the same tile, so the last one is tried before the hash. The
// bucket comes from the low five bits of each coordinate: tile (33, 2) falls into bucket 2 * 32 +
// 1 = 65 together with tile (1, 2), which is why both coordinates are compared along the chain. A
// failed lookup without create leaves last_tile as it was.
static flood_bits_t *FindTile(flood_t *flood, int32_t tx, int32_t ty, int create) {
    flood_bits_t *tile = flood->last_tile;
    if (tile != nullptr && tile->tx == tx && tile->ty == ty) {
        return tile;
    }
    flood_bits_t **bucket = &flood->visited[(ty & 31) * 32 + (tx & 31)];
    for (tile = *bucket; tile != nullptr; tile = tile->next) {
        if (tile->tx == tx && tile->ty == ty) {
            flood->last_tile = tile;
            return tile;
        }
    }
    if (!create) {
        return nullptr;
    }
    tile = NewTile(tx, ty);
    tile->next = *bucket;
    *bucket = tile;
    tile->all_next = flood->all_tiles;
    flood->all_tiles = tile;
    flood->last_tile = tile;
    return tile;
}

// The queued flag keeps a tile from being linked twice, which would corrupt the list; a tile that
// gains more points keeps its place.
static void Enqueue(flood_t *flood, flood_bits_t *tile) {
    if (tile->queued) {
        return;
    }
    tile->queued = 1;
    tile->queue_next = nullptr;
    tile->queue_prev = flood->queue_last;
    if (flood->queue_last != nullptr) {
        flood->queue_last->queue_next = tile;
    } else {
        flood->queue_first = tile;
    }
    flood->queue_last = tile;
}

// Unlinks from any position, because the caller may process a tile that is not at the front.
static void Dequeue(flood_t *flood, flood_bits_t *tile) {
    if (!tile->queued) {
        return;
    }
    tile->queued = 0;
    if (tile->queue_prev != nullptr) {
        tile->queue_prev->queue_next = tile->queue_next;
    } else {
        flood->queue_first = tile->queue_next;
    }
    if (tile->queue_next != nullptr) {
        tile->queue_next->queue_prev = tile->queue_prev;
    } else {
        flood->queue_last = tile->queue_prev;
    }
    tile->queue_next = tile->queue_prev = nullptr;
}

// Inserting before the sentinel puts the point at the end of the ring, and a tile with pending
// points is thereby always queued.
static void AppendPending(flood_t *flood, flood_bits_t *tile, int32_t x, int32_t y) {
    flood_point_t *point = NewPoint(x, y);
    point->next = &tile->pending;
    point->prev = tile->pending.prev;
    tile->pending.prev->next = point;
    tile->pending.prev = point;
    flood->pending_count++;
    Enqueue(flood, tile);
}

// Takes the tile off the queue and gives its pending points back to the
// pool, calling visit for each.
template <typename Visit>
static void DrainPending(flood_t *flood, flood_bits_t *tile, Visit visit) {
    // visit must not add points to this tile: it has already left the queue, and the ring is reset
    // below.
    Dequeue(flood, tile);
    flood_point_t *point = tile->pending.next;
    while (point != &tile->pending) {
        // FreePoint overwrites next, so it has to be read first.
        flood_point_t *next = point->next;
        visit(point->x, point->y);
        FreePoint(point);
        flood->pending_count--;
        point = next;
    }
    tile->pending.next = tile->pending.prev = &tile->pending;
}

// The bounds are half-open. The flood is returned but not made the current one, and nothing is
// pending yet: the caller has to store it in sh_current_flood and pass the starting pixel to
// SH_FloodTest.
flood_t *SH_CreateFlood(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const int16_t *colour, int32_t mode,
                        int32_t tolerance, int32_t outside_rule) {
    flood_t *flood = (flood_t *)Mem_Alloc(sizeof(flood_t));
    memset(flood, 0, sizeof(*flood));
    flood->outside_rule = outside_rule;
    flood->x0 = x0;
    flood->x1 = x1;
    flood->y0 = y0;
    flood->y1 = y1;
    flood->mode = mode;
    flood->tolerance = (int16_t)tolerance;
    for (int c = 0; c < 4; c++) {
        flood->seed[c] = colour[c];
    }
    flood->level = SH_CreateLevel(x0, y0, x1, y1);
    return flood;
}

// Two int16_t values can lie 65535 apart, so the difference needs the wider type.
static inline int32_t Distance(int16_t a, int16_t b) {
    int32_t d = (int32_t)a - (int32_t)b;
    return d < 0 ? -d : d;
}

// The tolerance is inclusive and applies to each channel separately, not to a sum: with seed 100
// and tolerance 10, values 90 to 110 match. A negative tolerance matches nothing in modes 0 to 2.
int SH_FloodMatch(const flood_t *flood, const int16_t *pixel) {
    int32_t t = flood->tolerance;
    const int16_t *s = flood->seed;
    switch (flood->mode) {
    case 0:
        return Distance(pixel[0], s[0]) <= t && Distance(pixel[1], s[1]) <= t && Distance(pixel[2], s[2]) <= t &&
               Distance(pixel[3], s[3]) <= t;
    case 1:
        return Distance(pixel[0], s[0]) <= t && Distance(pixel[1], s[1]) <= t && Distance(pixel[2], s[2]) <= t;
    case 2:
        return Distance(pixel[3], s[3]) <= t;
    }
    return 1;
}

static inline int InBounds(const flood_t *flood, int32_t x, int32_t y) {
    return x >= flood->x0 && x < flood->x1 && y >= flood->y0 && y < flood->y1;
}

// Takes canvas coordinates; the masks reduce them to the tile, for negative values too. Pixel
// (133, 130) gives 2 * 16 + 0 = 32, and its bit is 133 & 7 = 5.
static inline int BitIndex(int32_t x, int32_t y) { return (y & 127) * 16 + ((x >> 3) & 15); }

int SH_FloodMark(flood_t *flood, int32_t x, int32_t y) {
    flood_bits_t *tile = FindTile(flood, x >> 7, y >> 7, 1);
    uint8_t bit = (uint8_t)(1u << (x & 7));
    uint8_t *byte = &tile->bits[BitIndex(x, y)];
    if (*byte & bit) {
        return 0;
    }
    *byte |= bit;
    return 1;
}

// Returns 0 only for a leak through the bounds. The colour is not compared here, because the pixel
// may lie in a tile whose pixels are not at hand; that waits until the tile is processed. A pixel
// visited before is not queued again, which is what makes the fill end.
int SH_FloodTest(flood_t *flood, int32_t x, int32_t y) {
    if (!InBounds(flood, x, y)) {
        return (flood->outside_rule & 1) ? 1 : 0;
    }
    if (SH_FloodMark(flood, x, y)) {
        // The mark left its tile as the last one looked up.
        AppendPending(flood, flood->last_tile, x, y);
    }
    return 1;
}

// Leaves the tile in the queue, so repeated calls name the same one until its points are drained.
int SH_FloodNextTile(const flood_t *flood, int32_t *tx, int32_t *ty) {
    if (flood == nullptr || flood->queue_first == nullptr) {
        return 0;
    }
    *tx = flood->queue_first->tx * 128;
    *ty = flood->queue_first->ty * 128;
    return 1;
}

// pixels holds the whole tile, 128 rows of 128 four-channel pixels, and tx, ty may be any pixel in
// it. After a 0 the points still on the local stack are lost, so the fill must be given up rather
// than continued.
int SH_FloodTilePoints(int32_t tx, int32_t ty, const int16_t *pixels) {
    flood_t *flood = sh_current_flood;
    ASSERT(flood != nullptr);
    if (flood == nullptr) {
        return 0;
    }
    tx &= ~127;
    ty &= ~127;
    // A tile that does not exist has never received a point, so there is nothing to do.
    flood_bits_t *tile = FindTile(flood, tx >> 7, ty >> 7, 0);
    if (tile == nullptr) {
        return 1;
    }
    // Points of this tile go on a local stack; a pixel is pushed only when
    // its visited bit is first set, so 16,384 places always suffice.
    static uint16_t stack[128 * 128];
    int32_t depth = 0;
    // A place is packed as row * 128 + column: local pixel (3, 2) becomes 259, and the loop below
    // takes it apart again.
    DrainPending(flood, tile, [&](int32_t x, int32_t y) { stack[depth++] = (uint16_t)(((y - ty) << 7) | (x - tx)); });
    // The part of the tile inside the bounds, where neighbours need no
    // bounds test; local coordinates.
    int32_t inner_x0 = std::max(flood->x0 - tx, 0), inner_x1 = std::min(flood->x1 - tx, 128);
    int32_t inner_y0 = std::max(flood->y0 - ty, 0), inner_y1 = std::min(flood->y1 - ty, 128);
    uint8_t *bits = tile->bits;
    uint8_t *filled = tile->filled;
    while (depth > 0) {
        int32_t index = stack[--depth];
        int32_t lx = index & 127, ly = index >> 7;
        // A pixel that does not match stays visited but unfilled, so it stops the spread and is
        // not compared again.
        if (!SH_FloodMatch(flood, pixels + ly * 512 + lx * 4)) {
            continue;
        }
        const int32_t nx[4] = {lx - 1, lx + 1, lx, lx};
        const int32_t ny[4] = {ly, ly, ly - 1, ly + 1};
        for (int n = 0; n < 4; n++) {
            int32_t x = nx[n], y = ny[n];
            // Neighbours inside the tile and the bounds go straight onto the stack. The rest go
            // through SH_FloodTest, which queues them in the next tile or applies the rule for the
            // outside. That may create tiles, but the pointers held here stay valid.
            if (x >= inner_x0 && x < inner_x1 && y >= inner_y0 && y < inner_y1) {
                uint8_t bit = (uint8_t)(1u << (x & 7));
                uint8_t *byte = &bits[y * 16 + (x >> 3)];
                if (!(*byte & bit)) {
                    *byte |= bit;
                    stack[depth++] = (uint16_t)((y << 7) | x);
                }
            } else if (!SH_FloodTest(flood, tx + x, ty + y)) {
                return 0;
            }
        }
        filled[ly * 16 + (lx >> 3)] |= (uint8_t)(1u << (lx & 7));
        tile->any_filled = 1;
    }
    return 1;
}

// For a tile whose pixels all have one colour. Any point in it then reaches the whole tile, so the
// pending points can be dropped unread and a single comparison decides.
int SH_FloodTileWhole(int32_t tx, int32_t ty, const int16_t *pixel) {
    flood_t *flood = sh_current_flood;
    ASSERT(flood != nullptr);
    if (flood == nullptr) {
        return 0;
    }
    tx &= ~127;
    ty &= ~127;
    flood_bits_t *tile = FindTile(flood, tx >> 7, ty >> 7, 1);
    DrainPending(flood, tile, [](int32_t, int32_t) {});
    if (!SH_FloodMatch(flood, pixel)) {
        return 1;
    }
    // All 512 pixels bordering the tile are offered, and a leak ends the call before anything is
    // filled.
    for (int32_t i = 0; i < 128; i++) {
        if (!SH_FloodTest(flood, tx + i, ty - 1) || !SH_FloodTest(flood, tx + i, ty + 128) ||
            !SH_FloodTest(flood, tx - 1, ty + i) || !SH_FloodTest(flood, tx + 128, ty + i)) {
            return 0;
        }
    }
    // The tile's own pixels are not marked visited: a later point inside
    // brings the tile back, and filling it again changes nothing.
    int32_t x0 = std::max(tx, flood->x0) - tx, x1 = std::min(tx + 128, flood->x1) - tx;
    int32_t y0 = std::max(ty, flood->y0) - ty, y1 = std::min(ty + 128, flood->y1) - ty;
    for (int32_t y = y0; y < y1; y++) {
        uint8_t *row = tile->filled + y * 16;
        // A row cut by the bounds is set bit by bit, so that no pixel outside them counts as
        // filled.
        if (x0 == 0 && x1 == 128) {
            memset(row, 0xFF, 16);
        } else {
            for (int32_t x = x0; x < x1; x++) {
                row[x >> 3] |= (uint8_t)(1u << (x & 7));
            }
        }
        tile->any_filled = 1;
    }
    return 1;
}

// Tiles and points go back to the pools, not to the heap. Clearing the pointer makes a second call
// harmless.
void SH_FreeFlood(void) {
    flood_t *flood = sh_current_flood;
    if (flood == nullptr) {
        return;
    }
    flood_bits_t *tile = flood->all_tiles;
    while (tile != nullptr) {
        flood_bits_t *next = tile->all_next;
        DrainPending(flood, tile, [](int32_t, int32_t) {});
        tile->next = free_tiles;
        free_tiles = tile;
        tile = next;
    }
    SH_FreeLevel(flood->level);
    Mem_Free(flood);
    sh_current_flood = nullptr;
}

// Runs of one pixel row of a tile's filled bits, as [start, end) pairs in
// canvas x, joined to a run that ends where this tile begins.
static int32_t RowRuns(const uint8_t *row, int32_t base, int32_t *runs, int32_t n) {
    int32_t x = 0;
    while (x < 128) {
        uint8_t byte = row[x >> 3];
        // On a byte boundary, eight empty pixels are skipped at once; full bytes are handled the
        // same way below.
        if ((x & 7) == 0 && byte == 0) {
            x += 8;
            continue;
        }
        if (!(byte & (1u << (x & 7)))) {
            x++;
            continue;
        }
        int32_t start = x;
        while (x < 128) {
            byte = row[x >> 3];
            if ((x & 7) == 0 && byte == 0xFF) {
                x += 8;
            } else if (byte & (1u << (x & 7))) {
                x++;
            } else {
                break;
            }
        }
        // Joining works only if the tiles of a row come from left to right with the same runs and
        // n. A run [100, 128) followed by a tile at base 128 whose run is 0 to 20 becomes [100,
        // 148).
        if (n > 0 && runs[2 * n - 1] == base + start) {
            runs[2 * n - 1] = base + x;
        } else {
            runs[2 * n] = base + start;
            runs[2 * n + 1] = base + x;
            n++;
        }
    }
    return n;
}

shape_t *SH_ShapeFromFlood(void) {
    flood_t *flood = sh_current_flood;
    if (flood == nullptr) {
        return nullptr;
    }
    // Shapes keep four cells per pixel in each direction at their finest level, so all coordinates
    // are multiplied by 4.
    shape_level_t *lifted = SH_CreateLevel(flood->x0 * 4, flood->y0 * 4, flood->x1 * 4, flood->y1 * 4);
    int32_t count = 0;
    for (flood_bits_t *tile = flood->all_tiles; tile != nullptr; tile = tile->all_next) {
        count += tile->any_filled ? 1 : 0;
    }
    flood_bits_t **tiles = (flood_bits_t **)Mem_Alloc((int64_t)(count > 0 ? count : 1) * (int64_t)sizeof(void *));
    int32_t n = 0;
    for (flood_bits_t *tile = flood->all_tiles; tile != nullptr; tile = tile->all_next) {
        if (tile->any_filled) {
            tiles[n++] = tile;
        }
    }
    // Brings tiles of one tile row together and orders them left to right, as the grouping below
    // and RowRuns require.
    std::sort(tiles, tiles + n, [](const flood_bits_t *a, const flood_bits_t *b) {
        return a->ty != b->ty ? a->ty < b->ty : a->tx < b->tx;
    });
    int32_t *runs = nullptr;
    int32_t capacity = 0;
    for (int32_t first = 0; first < n;) {
        int32_t last = first;
        while (last < n && tiles[last]->ty == tiles[first]->ty) {
            last++;
        }
        // Each tile row of 128 pixels holds at most 64 runs per tile.
        if (capacity < (last - first) * 128 + 2) {
            capacity = (last - first) * 128 + 2;
            runs = (int32_t *)Mem_Realloc(runs, (int64_t)capacity * (int64_t)sizeof(int32_t));
        }
        for (int32_t row = 0; row < 128; row++) {
            int32_t y = tiles[first]->ty * 128 + row;
            int32_t count_runs = 0;
            for (int32_t t = first; t < last; t++) {
                count_runs = RowRuns(tiles[t]->filled + row * 16, tiles[t]->tx * 128, runs, count_runs);
            }
            // Each pixel row becomes four equal rows. Runs go in from the right, end before start,
            // so that prepending leaves the crossings ascending in x: run [10, 20) of row 3 gives
            // +1 at 40 and -1 at 80 in rows 12 to 15.
            for (int32_t s = 0; s < 4; s++) {
                for (int32_t r = count_runs - 1; r >= 0; r--) {
                    SH_PrependCrossing(lifted, runs[2 * r + 1] * 4, y * 4 + s, -1);
                    SH_PrependCrossing(lifted, runs[2 * r] * 4, y * 4 + s, 1);
                }
            }
        }
        first = last;
    }
    Mem_Free(runs);
    Mem_Free(tiles);
    SH_FreeLevel(flood->level);
    // Without this, SH_FreeFlood would free the level a second time.
    flood->level = nullptr;
    return SH_FinishShape(lifted);
}
