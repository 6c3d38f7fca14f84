// Shape levels: the crossing lists of a shape at one resolution, built from
// lines, rectangles and polygons, and normalised into sorted runs.
#include "brush/sh_mip.h"

#include <algorithm>
#include <limits.h>
#include <math.h>
#include <string.h>

#include "utilities/assertion.h"
#include "utilities/mem_heap.h"

// Keeps the winding changes of a row in a linked list sorted by x, so that the sum of the deltas
// up to a position tells inside (nonzero) from outside (zero). Raw crossings may overlap and carry
// various deltas; the normalising, combining and halving routines walk the rows, watch that sum
// and pass its changes of state to an emitter_t, which appends them as +1 and -1 and records the
// bounds in use. Crossing records come from one free list shared by all levels, and the levels
// themselves hang in a ring around this sentinel.
shape_level_t sh_levels = {&sh_levels, &sh_levels, 0, 0, 0, 0, 0, nullptr};
int32_t sh_level_count;

// Ids start at 1, so the zeroed row cursors of the span cache, which hold level id 0, match no
// level before they are first filled.
static int32_t next_level_id = 1;
static shape_edge_t *free_edges;

// The last insertion point: crossings of one row usually arrive in
// ascending x (mask rows, rectangles), so the next insertion starts there.
static const shape_level_t *hint_level;
// Only meaningful together with hint_level: the hint counts when level and row both match and its
// edge lies strictly left of the new crossing.
static int32_t hint_row;
static shape_edge_t *hint_edge;

// Pops a record off the free list, refilling the list first when it is empty. The record comes
// back unlinked, and the caller has to place it in a row.
static shape_edge_t *NewEdge(int32_t x, int32_t delta) {
    if (free_edges == nullptr) {
        // Crossings are never given back to the heap; a block is threaded
        // onto the free list once.
        shape_edge_t *block = (shape_edge_t *)Mem_Alloc(8192 * (int64_t)sizeof(shape_edge_t));
        for (int i = 0; i < 8192; i++) {
            block[i].next = free_edges;
            free_edges = &block[i];
        }
    }
    shape_edge_t *edge = free_edges;
    free_edges = edge->next;
    edge->next = nullptr;
    edge->x = x;
    edge->delta = delta;
    return edge;
}

// Returns a whole chain to the free list, following next to its end. To free a single record out
// of a row, set its next to null first, or the rest of the row goes with it.
static void FreeEdges(shape_edge_t *edge) {
    while (edge != nullptr) {
        shape_edge_t *next = edge->next;
        edge->next = free_edges;
        free_edges = edge;
        edge = next;
    }
}

// The new level joins the global ring at its tail with a fresh id. An inverted row range (end <
// first) gives a level whose rows pointer is null, so code that indexes rows has to allow for
// that.
shape_level_t *SH_CreateLevel(int32_t x0, int32_t first, int32_t x1, int32_t end) {
    shape_level_t *level = (shape_level_t *)Mem_Alloc(sizeof(shape_level_t));
    memset(level, 0, sizeof(*level));
    level->id = next_level_id++;
    level->x0 = x0;
    level->x1 = x1;
    level->first = first;
    level->end = end;
    if (end >= first) {
        // One head more than there are rows: crossings may also be added on row end itself. The
        // count is formed in 64 bits so that a wide range cannot overflow it.
        int64_t count = (int64_t)end - first + 1;
        level->rows = (shape_edge_t **)Mem_Alloc(count * (int64_t)sizeof(shape_edge_t *));
        memset(level->rows, 0, count * sizeof(shape_edge_t *));
    }
    level->prev = sh_levels.prev;
    level->next = &sh_levels;
    sh_levels.prev->next = level;
    sh_levels.prev = level;
    sh_level_count++;
    return level;
}

void SH_FreeLevel(shape_level_t *level) {
    if (level == nullptr) {
        return;
    }
    // A later level may be allocated at this same address and would then match the old hint, whose
    // edge is back on the free list.
    if (level == hint_level) {
        hint_level = nullptr;
        hint_edge = nullptr;
    }
    if (level->rows != nullptr) {
        // Runs through end inclusive, because the spare head can own crossings too.
        for (int64_t r = 0; r <= (int64_t)level->end - level->first; r++) {
            FreeEdges(level->rows[r]);
        }
        Mem_Free(level->rows);
    }
    level->prev->next = level->next;
    level->next->prev = level->prev;
    sh_level_count--;
    Mem_Free(level);
}

// Inserts in front of crossings with equal x, since the walk stops at the first one that is not
// smaller. SH_HalveLevel reproduces exactly this order.
void SH_AddCrossing(shape_level_t *level, int32_t x, int32_t row, int32_t delta) {
    ASSERT(level->rows != nullptr && row >= level->first && row <= level->end);
    // Tested again as ordinary code, so a row out of range is dropped before a record is taken or
    // a head is indexed.
    if (level->rows == nullptr || row < level->first || row > level->end) {
        return;
    }
    shape_edge_t *edge = NewEdge(x, delta);
    shape_edge_t **link = &level->rows[row - level->first];
    // The hint must be strictly smaller than x: starting behind an edge of equal x would put the
    // new one after it and break the order among equals.
    if (hint_level == level && hint_row == row && hint_edge != nullptr && hint_edge->x < x) {
        link = &hint_edge->next;
    }
    while (*link != nullptr && (*link)->x < x) {
        link = &(*link)->next;
    }
    edge->next = *link;
    *link = edge;
    hint_level = level;
    hint_row = row;
    hint_edge = edge;
}

// Takes constant time, as nothing is walked. The insertion hint can stay, because its edge is
// still linked further down the row.
void SH_PrependCrossing(shape_level_t *level, int32_t x, int32_t row, int32_t delta) {
    ASSERT(level->rows != nullptr && row >= level->first && row <= level->end);
    if (level->rows == nullptr || row < level->first || row > level->end) {
        return;
    }
    shape_edge_t **head = &level->rows[row - level->first];
    ASSERT(*head == nullptr || (*head)->x >= x);
    shape_edge_t *edge = NewEdge(x, delta);
    edge->next = *head;
    *head = edge;
}

// Walks the line with an integer error term and adds one crossing per row change, at the x reached
// by then: +1 going up, -1 going down. From (0,0) to (4,2) that is -1 at x = 2 on row 1 and -1 at
// x = 4 on row 2.
void SH_AddLine(shape_level_t *level, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (y0 == y1) {
        // A horizontal line marks its own extent on its row. Drawn right to left the winding in
        // between is -1, which is still nonzero and therefore inside.
        if (x0 != x1) {
            SH_AddCrossing(level, x0, y0, 1);
            SH_AddCrossing(level, x1, y0, -1);
        }
        return;
    }
    int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    int32_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    int32_t sx = x1 > x0 ? 1 : (x1 < x0 ? -1 : 0);
    int32_t sy = y1 > y0 ? 1 : -1;
    int32_t err = dx - dy;
    int32_t x = x0, y = y0;
    int upward = y1 < y0;
    while (x != x1 || y != y1) {
        int32_t e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            // Going up, the row is recorded before the step; going down, after it. Either way the
            // smallest y gets no crossing and the largest does, so both sides of a closed outline
            // touch the same rows and their deltas sum to zero.
            if (upward) {
                SH_AddCrossing(level, x, y, 1);
                y += sy;
                err += dx;
            } else {
                y += sy;
                err += dx;
                SH_AddCrossing(level, x, y, -1);
            }
        }
    }
}

// Covers x0 to x1 - 1 on rows y0 to y1 - 1. Adding the left side first lets the right side start
// from the insertion hint.
void SH_AddRectRows(shape_level_t *level, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y < y1; y++) {
        SH_AddCrossing(level, x0, y, 1);
        SH_AddCrossing(level, x1, y, -1);
    }
}

// When blocks are added left to right, a run that goes on into the next block leaves -1 and +1 at
// the shared x with the later +1 in front. The winding goes 1, 2, 1 there, so normalising leaves
// no seam.
void SH_AddMaskRows(shape_level_t *level, int32_t x, int32_t y, const uint8_t *mask) {
    for (int32_t row = 0; row < 128; row++) {
        const uint8_t *bytes = mask + row * 128;
        int inside = 0;
        for (int32_t i = 0; i < 128; i++) {
            int now = bytes[i] != 0;
            if (now != inside) {
                SH_AddCrossing(level, x + i, y + row, now ? 1 : -1);
                inside = now;
            }
        }
        if (inside) {
            SH_AddCrossing(level, x + 128, y + row, -1);
        }
    }
}

// Converts the points to quarter pixels, adds each side including the closing one, then merges
// crossings per row. For the rectangle (0,0), (4,0), (4,2), (0,2) in level units, the bottom side
// on row 2 cancels against the two upright sides, leaving rows 0 and 1 covered from 0 to 4.
shape_level_t *SH_PolygonLevel(int32_t count, const float *xs, const float *ys) {
    // One allocation holds both coordinate arrays, py being its second half, so freeing px
    // releases the two together.
    int32_t *px = (int32_t *)Mem_Alloc((int64_t)(count > 0 ? count : 1) * 2 * (int64_t)sizeof(int32_t));
    int32_t *py = px + (count > 0 ? count : 1);
    // With no points these start values survive and give an inverted row range, hence a level
    // without rows.
    int32_t minx = 99999999, miny = 99999999, maxx = -99999999, maxy = -99999999;
    for (int32_t i = 0; i < count; i++) {
        // Rounds down for negative coordinates too: 1.3 becomes 5, and -0.1 becomes -1 where a
        // plain cast would give 0.
        px[i] = (int32_t)floorf(4.0f * xs[i]);
        py[i] = (int32_t)floorf(4.0f * ys[i]);
        minx = std::min(minx, px[i]);
        maxx = std::max(maxx, px[i]);
        miny = std::min(miny, py[i]);
        maxy = std::max(maxy, py[i]);
    }
    // Sides put crossings on row maxy as well, so the exclusive end has to be one past it.
    shape_level_t *level = SH_CreateLevel(minx, miny, maxx, maxy + 1);
    for (int32_t i = 0; i < count; i++) {
        int32_t j = (i + 1) % count;
        SH_AddLine(level, px[i], py[i], px[j], py[j]);
    }
    Mem_Free(px);
    // Merge crossings of equal x and drop the ones that cancel out.
    if (level->rows != nullptr) {
        for (int64_t r = 0; r < (int64_t)level->end - level->first; r++) {
            shape_edge_t **link = &level->rows[r];
            while (*link != nullptr) {
                shape_edge_t *edge = *link;
                // Merged deltas may exceed one in size, for example 2 where two sides meet; only
                // SH_NormalizeLevel and its in-place form reduce them to +1 and -1.
                while (edge->next != nullptr && edge->next->x == edge->x) {
                    shape_edge_t *merged = edge->next;
                    edge->delta += merged->delta;
                    edge->next = merged->next;
                    merged->next = nullptr;
                    FreeEdges(merged);
                }
                // After a removal the link already names the following edge, so it only advances
                // past an edge that is kept.
                if (edge->delta == 0) {
                    *link = edge->next;
                    edge->next = nullptr;
                    FreeEdges(edge);
                } else {
                    link = &edge->next;
                }
            }
        }
    }
    return level;
}

// Appends normalised crossings row by row in ascending x, tracking the
// bounds that the result really uses.
struct emitter_t {
    shape_level_t *level;
    // The next pointer to fill in the current row; it is set by EmitRow, which must come before
    // the first append to a row.
    shape_edge_t **tail;
    int32_t row;
    int32_t sum;
    int32_t minx, maxx, first_row, last_row;
    // While this is zero the bounds above hold no real values.
    int any;
};

static void EmitBegin(emitter_t *e, shape_level_t *level) {
    memset(e, 0, sizeof(*e));
    e->level = level;
    e->row = level->first - 1;
}

// Moves to the end of the row's list, so appending takes constant time. The row must lie within
// the level the emitter was begun with, as the head is indexed directly.
static void EmitRow(emitter_t *e, int32_t row) {
    e->row = row;
    e->tail = &e->level->rows[row - e->level->first];
    while (*e->tail != nullptr) {
        e->tail = &(*e->tail)->next;
    }
}

// Takes a new record, for results built in a level apart from the input. The caller supplies
// ascending x; nothing is sorted here.
static void EmitRaw(emitter_t *e, int32_t x, int32_t delta) {
    shape_edge_t *edge = NewEdge(x, delta);
    *e->tail = edge;
    e->tail = &edge->next;
    if (!e->any) {
        e->any = 1;
        e->minx = e->maxx = x;
        e->first_row = e->last_row = e->row;
    } else {
        e->minx = std::min(e->minx, x);
        e->maxx = std::max(e->maxx, x);
        e->first_row = std::min(e->first_row, e->row);
        e->last_row = std::max(e->last_row, e->row);
    }
}

// Appends an existing crossing record (in-place normalisation).
static void EmitEdge(emitter_t *e, shape_edge_t *edge) {
    // Overwrites the link to the rest of the input row, so the caller must have saved it
    // beforehand.
    edge->next = nullptr;
    *e->tail = edge;
    e->tail = &edge->next;
    int32_t x = edge->x;
    if (!e->any) {
        e->any = 1;
        e->minx = e->maxx = x;
        e->first_row = e->last_row = e->row;
    } else {
        e->minx = std::min(e->minx, x);
        e->maxx = std::max(e->maxx, x);
        e->first_row = std::min(e->first_row, e->row);
        e->last_row = std::max(e->last_row, e->row);
    }
}

// One crossing of the input in row order: emits the change of the
// nonzero-winding state.
static void EmitWinding(emitter_t *e, int32_t x, int32_t delta, int32_t *sum) {
    // Deltas +1, +1, -1, -1 at x = 0, 2, 4, 6 emit just +1 at 0 and -1 at 6, because the sum stays
    // nonzero in between.
    int32_t s = *sum, t = s + delta;
    if (s == 0 && t != 0) {
        EmitRaw(e, x, 1);
    } else if (s != 0 && t == 0) {
        EmitRaw(e, x, -1);
    }
    *sum = t;
}

// Sets the tight bounds after normalisation.
static void EmitFinish(emitter_t *e) {
    shape_level_t *level = e->level;
    // A result without crossings gets bounds of one unit by one row at the old origin instead of
    // an empty range.
    if (!e->any) {
        level->x1 = level->x0 + 1;
        level->end = level->first + 1;
        return;
    }
    // Adding a crossing checks its row but not its x, so an x outside the level's bounds first
    // shows up here.
    ASSERT(e->minx >= level->x0);
    ASSERT(e->first_row >= level->first);
    ASSERT(e->maxx <= level->x1);
    ASSERT(e->last_row + 1 <= level->end);
    // The row heads stay allocated for the old range; only rows inside the
    // new range can hold crossings, and the heads are moved to match.
    int32_t shift = e->first_row - level->first;
    if (shift > 0) {
        int64_t count = (int64_t)level->end - level->first + 1;
        // Heads are indexed from first, so raising first means moving them down. With rows 10 to
        // 20 and first use on row 12, the shift is 2: nine of the eleven heads move and the last
        // two are cleared.
        memmove(level->rows, level->rows + shift, (count - shift) * sizeof(shape_edge_t *));
        memset(level->rows + (count - shift), 0, shift * sizeof(shape_edge_t *));
    }
    level->x0 = e->minx;
    level->x1 = e->maxx;
    level->first = e->first_row;
    level->end = e->last_row + 1;
}

shape_level_t *SH_NormalizeLevel(const shape_level_t *level) {
    shape_level_t *out = SH_CreateLevel(level->x0, level->first, level->x1, level->end);
    emitter_t e;
    EmitBegin(&e, out);
    for (int32_t row = level->first; row < level->end && level->rows != nullptr; row++) {
        EmitRow(&e, row);
        int32_t sum = 0;
        for (shape_edge_t *edge = level->rows[row - level->first]; edge != nullptr; edge = edge->next) {
            EmitWinding(&e, edge->x, edge->delta, &sum);
        }
    }
    EmitFinish(&e);
    return out;
}

// Works like SH_NormalizeLevel but relinks the crossings it keeps and frees the others, so
// pointers to edges of this level held elsewhere do not survive the call.
void SH_NormalizeLevelInPlace(shape_level_t *level) {
    if (level == hint_level) {
        hint_level = nullptr;
        hint_edge = nullptr;
    }
    if (level->rows == nullptr) {
        return;
    }
    // The spare head after the last row is not part of the level.
    FreeEdges(level->rows[level->end - level->first]);
    level->rows[level->end - level->first] = nullptr;
    emitter_t e;
    EmitBegin(&e, level);
    for (int32_t row = level->first; row < level->end; row++) {
        shape_edge_t *edge = level->rows[row - level->first];
        // The row is detached first, since EmitRow would otherwise walk to the end of the old list
        // and append to it.
        level->rows[row - level->first] = nullptr;
        EmitRow(&e, row);
        int32_t sum = 0;
        while (edge != nullptr) {
            shape_edge_t *next = edge->next;
            int32_t t = sum + edge->delta;
            // True only when the sum goes from zero to nonzero or back. Deltas -1 at 0 and +1 at 4
            // thus become +1 at 0 and -1 at 4.
            if ((sum == 0) != (t == 0)) {
                edge->delta = sum == 0 ? 1 : -1;
                EmitEdge(&e, edge);
            } else {
                edge->next = nullptr;
                FreeEdges(edge);
            }
            sum = t;
            edge = next;
        }
    }
    EmitFinish(&e);
}

static int CombineInside(int32_t op, int32_t sa, int32_t sb) {
    switch (op) {
    case SH_UNION:
        return sa != 0 || sb != 0;
    case SH_SUBTRACT:
        return sa != 0 && sb == 0;
    case SH_INTERSECT:
        return sa != 0 && sb != 0;
    }
    return 0;
}

// Sweeps both rows together in ascending x, keeping one winding sum per input, so the inputs need
// sorted rows but no normalising. Subtracting 2..4 from 0..8 emits +1 at 0, -1 at 2, +1 at 4 and
// -1 at 8. The bounds remain the union of both inputs and are not tightened.
shape_level_t *SH_CombineLevels(const shape_level_t *a, const shape_level_t *b, int32_t op) {
    shape_level_t *out = SH_CreateLevel(std::min(a->x0, b->x0), std::min(a->first, b->first),
                                        std::max(a->x1, b->x1), std::max(a->end, b->end));
    emitter_t e;
    EmitBegin(&e, out);
    for (int32_t row = out->first; row < out->end; row++) {
        EmitRow(&e, row);
        const shape_edge_t *ea = SH_Row(a, row);
        const shape_edge_t *eb = SH_Row(b, row);
        int32_t sa = 0, sb = 0;
        while (ea != nullptr || eb != nullptr) {
            int before = CombineInside(op, sa, sb);
            int32_t x;
            // At equal x the crossing of b is taken first. In a union where b starts just where a
            // ends, the state therefore stays inside and the two runs join.
            if (eb != nullptr && (ea == nullptr || eb->x <= ea->x)) {
                x = eb->x;
                sb += eb->delta;
                eb = eb->next;
            } else {
                x = ea->x;
                sa += ea->delta;
                ea = ea->next;
            }
            int after = CombineInside(op, sa, sb);
            if (!before && after) {
                EmitRaw(&e, x, 1);
            } else if (before && !after) {
                EmitRaw(&e, x, -1);
            }
        }
    }
    return out;
}

// A group of crossings that halve to the same x, kept between calls.
static shape_edge_t **group;
static int32_t group_capacity;

// Works on sorted input and normalises as it goes, so the halved rows are never stored in raw
// form. A row is inside where the summed winding of its two source rows is nonzero.
shape_level_t *SH_HalveLevel(const shape_level_t *level) {
    int32_t x0 = level->x0 >> 1, first = level->first >> 1;
    // The exclusive maxima are halved through their last unit: an end of 5 has last row 4, which
    // halves to 2, giving 3. Shifting 5 directly would give 2 and lose that row.
    int32_t x1 = ((level->x1 - 1) >> 1) + 1, end = ((level->end - 1) >> 1) + 1;
    shape_level_t *out = SH_CreateLevel(x0, first, x1, end);
    emitter_t e;
    EmitBegin(&e, out);
    for (int32_t row = first; row < end; row++) {
        // Rows 2k and 2k + 1 merged as sorted insertion of the first row's
        // crossings and then the second's would order them: ascending x, and
        // among equal x the later one first.
        shape_edge_t *a = SH_Row(level, row * 2), *b = SH_Row(level, row * 2 + 1);
        if (a == nullptr && b == nullptr) {
            continue;
        }
        EmitRow(&e, row);
        int32_t sum = 0;
        while (a != nullptr || b != nullptr) {
            // The smaller halved x of the two list fronts. INT32_MAX stands in for a finished
            // first list, so the second one decides.
            int32_t v = a != nullptr ? a->x >> 1 : INT32_MAX;
            if (b != nullptr && (b->x >> 1) < v) {
                v = b->x >> 1;
            }
            int32_t n = 0;
            for (int half = 0; half < 2; half++) {
                shape_edge_t **list = half == 0 ? &a : &b;
                while (*list != nullptr && ((*list)->x >> 1) == v) {
                    if (n == group_capacity) {
                        group_capacity = group_capacity ? group_capacity * 2 : 256;
                        group = (shape_edge_t **)Mem_Realloc(group, group_capacity * (int64_t)sizeof(shape_edge_t *));
                    }
                    group[n++] = *list;
                    *list = (*list)->next;
                }
            }
            // Taken backwards because insertion puts the later of equal crossings first. The order
            // matters to the winding sum, which may or may not pass through zero within the group.
            for (int32_t i = n - 1; i >= 0; i--) {
                EmitWinding(&e, v, group[i]->delta, &sum);
            }
        }
    }
    EmitFinish(&e);
    return out;
}

// The offsets are in the level's own units. The copy has its own id and crossings, and appending
// at the tail keeps the order among equal x.
shape_level_t *SH_CopyLevel(const shape_level_t *level, int32_t dx, int32_t dy) {
    shape_level_t *out = SH_CreateLevel(level->x0 + dx, level->first + dy, level->x1 + dx, level->end + dy);
    if (level->rows != nullptr) {
        for (int64_t r = 0; r <= (int64_t)level->end - level->first; r++) {
            shape_edge_t **tail = &out->rows[r];
            for (const shape_edge_t *edge = level->rows[r]; edge != nullptr; edge = edge->next) {
                *tail = NewEdge(edge->x + dx, edge->delta);
                tail = &(*tail)->next;
            }
        }
    }
    return out;
}

// Counts the spare head's crossings too; a null level or one without rows gives 0.
int32_t SH_CountCrossings(const shape_level_t *level) {
    int32_t count = 0;
    if (level != nullptr && level->rows != nullptr) {
        for (int64_t r = 0; r <= (int64_t)level->end - level->first; r++) {
            for (const shape_edge_t *edge = level->rows[r]; edge != nullptr; edge = edge->next) {
                count++;
            }
        }
    }
    return count;
}

// Takes the state at x itself and compares it with the state after each crossing inside the run.
// For a row covered from 0 to 8, x = 4 with count 4 gives 1, while x = 6 with count 4 meets the
// crossing at 8 and gives 0.
int SH_TestLevelRun(const shape_level_t *level, int32_t x, int32_t row, int32_t count) {
    if (row < level->first || row >= level->end || (int64_t)x + count < level->x0 || x >= level->x1) {
        return -1;
    }
    const shape_edge_t *edge = level->rows[row - level->first];
    int32_t s = 0;
    while (edge != nullptr && edge->x <= x) {
        s += edge->delta;
        edge = edge->next;
    }
    int32_t running = s;
    int64_t stop = (int64_t)x + count;
    for (; edge != nullptr && edge->x < stop; edge = edge->next) {
        running += edge->delta;
        // Compares inside with inside, not the sums themselves: going from 1 to 2 is no change.
        if ((running == 0) != (s == 0)) {
            return 0;
        }
    }
    return s != 0 ? 1 : -1;
}
