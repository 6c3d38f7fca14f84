// The span cache: a shape level's coverage of one tile row, feathered, looked
// up by the compositor.
#include "brush/sh_span.h"

#include <math.h>
#include <string.h>
#include <zlib.h>

#include "brush/sh_main.h"
#include "utilities/assertion.h"
#include "utilities/mem_heap.h"

// Serves coverage rows in blocks of 128 pixels, with 0x4000 as full coverage. SH_GetSpan tries two
// constant rows, then a hash table, and only then runs Compute. Compute filters in separate
// passes, each fetching the rows of the pass beneath through SH_GetSpanRun and so through the
// cache, until the lowest one rasterises crossing lists. An entry sits in a hash bucket and a
// recency ring at once, and the least recently used one is recycled when the cache is full. A
// returned pointer may lead into such an entry, so values needed beyond further calls must be
// copied.
int32_t sh_span_count;
// Requests answered by a constant row, by a cached entry, and by computing; the inner requests of
// the filter passes count as well.
int32_t sh_span_fast, sh_span_hits, sh_span_misses;

static int16_t full_row[SH_SPAN_WIDTH];
static int16_t empty_row[SH_SPAN_WIDTH];
const int16_t *sh_span_full = full_row;
const int16_t *sh_span_empty = empty_row;

static sh_span_t *buckets[SH_SPAN_BUCKETS];
static sh_span_t recency;  // sentinel: most recently used at lru_next
static sh_span_t *free_spans;
// Row r holds the 2r + 1 weights for feather radius r, scaled so that 16384 stands for one.
static int16_t kernels[SH_MAX_FEATHER + 1][2 * SH_MAX_FEATHER + 1];
static int initialised;

void SH_InitSpanCache(void) {
    // Cached rows from an earlier initialisation stay valid: level ids are
    // never reused, so a second call only rebuilds the tables.
    // The buckets start empty as static storage; clearing them would only
    // make their megabyte of pages resident before any span is cached.
    if (!initialised) {
        // An empty ring points at itself. Doing this again later would cut every cached entry out
        // of the recency order.
        recency.lru_next = recency.lru_prev = &recency;
    }
    for (int i = 0; i < SH_SPAN_WIDTH; i++) {
        full_row[i] = 0x4000;
        empty_row[i] = 0;
    }
    for (int r = 0; r <= SH_MAX_FEATHER; r++) {
        float taps[2 * SH_MAX_FEATHER + 1];
        float sigma = (float)r * 0.5f;
        float sum = 0;
        for (int k = -r; k <= r; k++) {
            // Radius 0 has a sigma of zero, so the division is avoided and its single tap becomes
            // the full weight.
            float tap = sigma < 0.00001f ? 1.0f : expf(-((float)k / sigma) * ((float)k / sigma) / 2.0f);
            taps[k + r] = tap;
            sum += tap;
        }
        for (int k = 0; k < 2 * r + 1; k++) {
            // Truncation can leave the sum a little under 16384. Radius 1 has taps 0.135, 1 and
            // 0.135, which become 1745, 12893 and 1745, together 16383.
            kernels[r][k] = (int16_t)(taps[k] / sum * 16384.0f);
        }
    }
    initialised = 1;
}

// The words are laid out low byte first by hand, so the hash does not depend on the machine's byte
// order. Different spans can share a hash, which is why SH_GetSpan compares the full identity too.
static uint32_t SpanHash(int32_t level_id, int32_t key, int32_t bx, int32_t row) {
    uint8_t bytes[16];
    int32_t words[4] = {level_id, key, bx, row};
    for (int i = 0; i < 4; i++) {
        uint32_t w = (uint32_t)words[i];
        bytes[i * 4 + 0] = (uint8_t)w;
        bytes[i * 4 + 1] = (uint8_t)(w >> 8);
        bytes[i * 4 + 2] = (uint8_t)(w >> 16);
        bytes[i * 4 + 3] = (uint8_t)(w >> 24);
    }
    return (uint32_t)crc32(0L, bytes, 16);
}

static void LruUnlink(sh_span_t *span) {
    span->lru_prev->lru_next = span->lru_next;
    span->lru_next->lru_prev = span->lru_prev;
}

static void LruFront(sh_span_t *span) {
    span->lru_next = recency.lru_next;
    span->lru_prev = &recency;
    recency.lru_next->lru_prev = span;
    recency.lru_next = span;
}

// A null hash_prev marks the head of a bucket; the bucket is then found from the stored hash, so
// this must run before the entry's hash is overwritten.
static void BucketUnlink(sh_span_t *span) {
    if (span->hash_prev != nullptr) {
        span->hash_prev->hash_next = span->hash_next;
    } else {
        buckets[span->hash & (SH_SPAN_BUCKETS - 1)] = span->hash_next;
    }
    if (span->hash_next != nullptr) {
        span->hash_next->hash_prev = span->hash_prev;
    }
}

// Returns an entry that is in neither the ring nor a bucket, with old contents; the caller fills
// and links it. At the limit the oldest entry is taken over, so sh_span_count stays as it is.
static sh_span_t *TakeEntry(void) {
    if (sh_span_count >= SH_SPAN_MAX) {
        sh_span_t *oldest = recency.lru_prev;
        LruUnlink(oldest);
        BucketUnlink(oldest);
        return oldest;
    }
    if (free_spans == nullptr) {
        sh_span_t *block = (sh_span_t *)Mem_Alloc(256 * (int64_t)sizeof(sh_span_t));
        for (int i = 0; i < 256; i++) {
            // Free entries are chained through hash_next, which is not otherwise in use until they
            // are placed in a bucket.
            block[i].hash_next = free_spans;
            free_spans = &block[i];
        }
    }
    sh_span_t *span = free_spans;
    free_spans = span->hash_next;
    sh_span_count++;
    return span;
}

// A deterministic dither in 0..63 per pixel, so that a recomputed row gives
// the same values as before.
static int32_t Dither(int32_t level_id, int32_t key, int32_t x, int32_t row) {
    uint32_t h = (uint32_t)level_id * 0x9E3779B1u ^ (uint32_t)key * 0x85EBCA77u;
    h ^= (uint32_t)x * 0xC2B2AE3Du;
    h ^= (uint32_t)row * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return (int32_t)(h & 63);
}

// Where the last walk along a row of a shape level stopped. Rows are read
// block after block from left to right, and a row of a detailed shape holds
// thousands of crossings: each block resumes where the previous one ended
// instead of walking the row from its start. Shape levels never change once
// finished and level ids are never reused, so an entry cannot go stale.
struct row_cursor_t {
    int32_t level_id;
    int32_t row;
    // The position the walk was asked for; sum is the winding before it and edge the first
    // crossing at or after it.
    int32_t x;
    int32_t sum;
    const shape_edge_t *edge;
};

static row_cursor_t cursors[4096];

// The first crossing of the row at or after x; *sum = the winding before it.
static const shape_edge_t *SeekRow(const shape_level_t *level, int32_t row, int32_t x, int32_t *sum) {
    // The shift leaves 12 bits, matching the 4096 slots. Rows that share a slot overwrite each
    // other, which only costs a walk from the row's start.
    row_cursor_t *cursor = &cursors[((uint32_t)row * 0x9E3779B1u ^ (uint32_t)level->id * 0x85EBCA77u) >> 20];
    const shape_edge_t *edge;
    int32_t s;
    // A cursor can only go forward, so a request left of its position starts again at the row
    // head.
    if (cursor->level_id == level->id && cursor->row == row && cursor->x <= x) {
        edge = cursor->edge;
        s = cursor->sum;
    } else {
        edge = level->rows[row - level->first];
        s = 0;
    }
    while (edge != nullptr && edge->x < x) {
        s += edge->delta;
        edge = edge->next;
    }
    cursor->level_id = level->id;
    cursor->row = row;
    cursor->x = x;
    cursor->sum = s;
    cursor->edge = edge;
    *sum = s;
    return edge;
}

// SH_TestLevelRun through the row cursors.
static int TestRun(const shape_level_t *level, int32_t x, int32_t row, int32_t count) {
    // Has to come before SeekRow, which indexes the row heads without checking the range.
    if (row < level->first || row >= level->end || (int64_t)x + count < level->x0 || x >= level->x1) {
        return -1;
    }
    int32_t s;
    const shape_edge_t *edge = SeekRow(level, row, x, &s);
    // Only the local edge moves past crossings at x. The cursor stays at x itself, so Rasterise
    // can resume there for the same block.
    while (edge != nullptr && edge->x <= x) {
        s += edge->delta;
        edge = edge->next;
    }
    int32_t running = s;
    int64_t stop = (int64_t)x + count;
    for (; edge != nullptr && edge->x < stop; edge = edge->next) {
        running += edge->delta;
        if ((running == 0) != (s == 0)) {
            return 0;
        }
    }
    return s != 0 ? 1 : -1;
}

// Adds 1024 for each quarter unit in [a, b), split at pixel borders; 16 of them, four in each of
// four subrows, make 0x4000. A run from 2 to 9 adds 2048 to pixel 0, 4096 to pixel 1 and 1024 to
// pixel 2.
static void AddRun(int16_t *values, int64_t a, int64_t b) {
    for (int64_t q = a; q < b;) {
        int64_t pixel = q >> 2;
        int64_t stop = (pixel + 1) * 4 < b ? (pixel + 1) * 4 : b;
        values[pixel] = (int16_t)(values[pixel] + 1024 * (stop - q));
        q = stop;
    }
}

// Adds four crossing rows into one pixel row, so values must be zero on entry. Subrows outside the
// level contribute nothing.
static void Rasterise(const shape_level_t *level, int32_t bx, int32_t row, int16_t *values) {
    int32_t base = bx * 4;
    const int32_t width = SH_SPAN_WIDTH * 4;
    for (int32_t s = 0; s < 4; s++) {
        int32_t r = row * 4 + s;
        if (r < level->first || r >= level->end) {
            continue;
        }
        int32_t sum;
        const shape_edge_t *edge = SeekRow(level, r, base, &sum);
        // A run already open at the block's left edge starts at 0; the winding from SeekRow tells
        // whether there is one.
        int64_t a = 0;  // start of the run in progress, relative to base
        for (; edge != nullptr && (int64_t)edge->x - base < width; edge = edge->next) {
            int64_t x = (int64_t)edge->x - base;
            int32_t next = sum + edge->delta;
            if (sum != 0 && next == 0) {
                AddRun(values, a, x);
            } else if (sum == 0 && next != 0) {
                a = x;
            }
            sum = next;
        }
        // A run that goes on past the block is closed at its right edge.
        if (sum != 0) {
            AddRun(values, a, width);
        }
    }
}

// Peels off one filter pass per call. Unwound, the order is rasterise, grow along x, grow along y,
// feather along x, feather along y, with the flags telling the x pass from the y pass.
static void Compute(const shape_t *shape, int32_t level, int32_t bx, int32_t row, int32_t grow, int32_t feather,
                    int32_t flags, int32_t level_id, int32_t key, int16_t *values) {
    int32_t magnitude = grow < 0 ? -grow : grow;
    // Radii are in canvas pixels and halve with each level, so a small one can reach zero at a
    // coarse level, and its pass is then skipped.
    int32_t f = feather >> level;
    int32_t g = magnitude >> level;
    if (f != 0) {
        // Points at the middle tap, so that k can run from -f to f.
        const int16_t *kernel = kernels[f] + f;
        if (flags & SH_SPAN_HFEATHER) {
            int16_t row_values[SH_SPAN_WIDTH + 2 * SH_MAX_FEATHER];
            // Fetches f extra pixels on each side, so index j + f + k stays within the buffer.
            // Feather 0 and the cleared flag send the request on to the grow passes.
            SH_GetSpanRun(shape, level, bx - f, row, SH_SPAN_WIDTH + 2 * f, grow, 0, flags & ~SH_SPAN_HFEATHER,
                          row_values);
            for (int32_t j = 0; j < SH_SPAN_WIDTH; j++) {
                int32_t sum = 0;
                for (int32_t k = -f; k <= f; k++) {
                    sum += (kernel[k] * row_values[j + f + k]) >> 14;
                }
                values[j] = (int16_t)sum;
            }
        } else {
            static int16_t rows[2 * SH_MAX_FEATHER + 1][SH_SPAN_WIDTH];
            // The rows are fetched before any is combined, so one static
            // buffer suffices: the horizontal passes underneath never come
            // back here.
            for (int32_t k = -f; k <= f; k++) {
                SH_GetSpanRun(shape, level, bx, row + k, SH_SPAN_WIDTH, grow, feather, flags | SH_SPAN_HFEATHER,
                              rows[k + f]);
            }
            for (int32_t j = 0; j < SH_SPAN_WIDTH; j++) {
                int32_t sum = 0;
                for (int32_t k = -f; k <= f; k++) {
                    sum += (kernel[k] * rows[k + f][j]) >> 14;
                }
                sum = (int16_t)sum;
                // Dither is added in this last pass only, as an offset from -32 to 31, and the
                // clamp keeps the result within 0 to 0x4000.
                sum += Dither(level_id, key, bx + j, row) - 32;
                values[j] = (int16_t)(sum < 0 ? 0 : (sum > 0x4000 ? 0x4000 : sum));
            }
        }
        return;
    }
    if (g != 0) {
        int shrink = grow < 0;
        if (flags & SH_SPAN_HGROW) {
            int16_t row_values[SH_SPAN_WIDTH + 2 * SH_MAX_GROW];
            SH_GetSpanRun(shape, level, bx - g, row, SH_SPAN_WIDTH + 2 * g, 0, 0, 0, row_values);
            for (int32_t j = 0; j < SH_SPAN_WIDTH; j++) {
                // Shrinking takes the minimum over 2g + 1 pixels and growing the maximum, so each
                // starts from the opposite extreme. The x and y passes together cover a square
                // window.
                int32_t v = shrink ? 0x4000 : 0;
                for (int32_t k = 0; k <= 2 * g; k++) {
                    int32_t w = row_values[j + k];
                    v = shrink ? (w < v ? w : v) : (w > v ? w : v);
                }
                values[j] = (int16_t)v;
            }
        } else {
            int16_t rows[2 * SH_MAX_GROW + 1][SH_SPAN_WIDTH];
            for (int32_t k = -g; k <= g; k++) {
                SH_GetSpanRun(shape, level, bx, row + k, SH_SPAN_WIDTH, grow, 0, flags | SH_SPAN_HGROW, rows[k + g]);
            }
            for (int32_t j = 0; j < SH_SPAN_WIDTH; j++) {
                int32_t v = shrink ? 0x4000 : 0;
                for (int32_t k = 0; k <= 2 * g; k++) {
                    int32_t w = rows[k][j];
                    v = shrink ? (w < v ? w : v) : (w > v ? w : v);
                }
                values[j] = (int16_t)v;
            }
        }
        return;
    }
    Rasterise(shape->levels[level], bx, row, values);
}

const int16_t *SH_GetSpan(const shape_t *shape, int32_t level, int32_t x, int32_t row, int32_t grow, int32_t feather,
                          int32_t flags) {
    if (!initialised) {
        SH_InitSpanCache();
    }
    ASSERT(shape != nullptr && level >= 0 && level < SH_LEVELS);
    ASSERT(feather >= 0 && feather <= SH_MAX_FEATHER && grow >= -SH_MAX_GROW && grow <= SH_MAX_GROW);
    feather = feather < 0 ? 0 : (feather > SH_MAX_FEATHER ? SH_MAX_FEATHER : feather);
    grow = grow < -SH_MAX_GROW ? -SH_MAX_GROW : (grow > SH_MAX_GROW ? SH_MAX_GROW : grow);
    // Rounds down to the block start for negative x too: -1 gives -128.
    int32_t bx = x & ~127;
    const shape_level_t *source = shape->levels[level];
    if (grow == 0 && feather == 0) {
        // 2 means no subrow tested yet. The verdict stays 1 or -1 only while all four subrows
        // agree; the first mixed or differing one makes it 0 and ends the loop.
        int verdict = 2;
        for (int32_t s = 0; s < 4 && verdict != 0; s++) {
            // Tests one unit beyond the block, so a crossing exactly on its right edge also counts
            // as mixed and the row is computed.
            int v = TestRun(source, bx * 4, row * 4 + s, SH_SPAN_WIDTH * 4 + 1);
            verdict = verdict == 2 ? v : (verdict == v ? v : 0);
        }
        if (verdict != 0) {
            sh_span_fast++;
            return (verdict > 0 ? full_row : empty_row) + (x - bx);
        }
    }
    int32_t magnitude = grow < 0 ? -grow : grow;
    // The magnitude has lost its sign, so the shrink flag is what keeps growing by 3 and shrinking
    // by 3 apart.
    int32_t key = flags | (grow < 0 ? SH_SPAN_SHRINK : 0) | (feather << 8) | (magnitude << 16) | (level << 24);
    uint32_t hash = SpanHash(source->id, key, bx, row);
    for (sh_span_t *span = buckets[hash & (SH_SPAN_BUCKETS - 1)]; span != nullptr; span = span->hash_next) {
        if (span->hash == hash && span->level_id == source->id && span->key == key && span->bx == bx &&
            span->row == row) {
            // Moves the entry to the front, away from the end where TakeEntry recycles.
            LruUnlink(span);
            LruFront(span);
            sh_span_hits++;
            return span->values + (x - bx);
        }
    }
    // The values are computed before the entry is taken: the passes below
    // ask the cache for further rows.
    int16_t values[SH_SPAN_WIDTH];
    // Needed because Rasterise adds to what is there and may leave pixels untouched.
    memset(values, 0, sizeof(values));
    Compute(shape, level, bx, row, grow, feather, flags, source->id, key, values);
    sh_span_t *span = TakeEntry();
    span->bx = bx;
    span->row = row;
    span->key = key;
    span->hash = hash;
    span->level_id = source->id;
    memcpy(span->values, values, sizeof(values));
    LruFront(span);
    sh_span_t **head = &buckets[hash & (SH_SPAN_BUCKETS - 1)];
    span->hash_prev = nullptr;
    span->hash_next = *head;
    if (*head != nullptr) {
        (*head)->hash_prev = span;
    }
    *head = span;
    sh_span_misses++;
    return span->values + (x - bx);
}

// Copies a run of any length by cutting it at block borders: x = 100 with count 100 takes 28
// values, then 72. Copying at once matters, since fetching the next block may recycle the entry
// just read.
int16_t *SH_GetSpanRun(const shape_t *shape, int32_t level, int32_t x, int32_t row, int32_t count, int32_t grow,
                       int32_t feather, int32_t flags, int16_t *out) {
    int32_t done = 0;
    while (done < count) {
        int32_t step = 128 - (x & 127);
        if (step > count - done) {
            step = count - done;
        }
        const int16_t *values = SH_GetSpan(shape, level, x, row, grow, feather, flags);
        memcpy(out + done, values, (size_t)step * sizeof(int16_t));
        done += step;
        x += step;
    }
    return out;
}
