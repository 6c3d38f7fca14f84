// Marching ants: traces a selection's outline into edge points for the view.
#include "brush/sh_ant.h"

#include <stdlib.h>
#include <string.h>

#include "brush/sh_main.h"
#include "brush/sh_span.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

// Turns the soft edge of a shape into line segments by marching squares: a corner sample above
// this threshold counts as inside. SH_TraceAnts walks the cells between neighbouring rows of
// spans, looks up which cell edges the contour crosses, and has SH_AntsAddEdgePoint place a point
// on each of them. Points are appended in pairs, one pair per segment, to an array that grows as
// needed; Finish then converts it to document pixels and trims it. The console commands at the end
// only read the shape list, the level list and the span counters.
#define ANTS_INSIDE 8192

// Keeps more than ten free points after every call, so AddPoint can write without a check of its
// own. The new capacity is the first power of two above the old one, and at least 1024: from 0 it
// becomes 1024, and at 1014 points of 1024 it becomes 2048.
static void Reserve(sh_outline_t *outline) {
    if (outline->count + 10 < outline->capacity) {
        return;
    }
    int32_t capacity = 1;
    while (capacity < outline->capacity + 1) {
        capacity *= 2;
    }
    if (capacity < 1024) {
        capacity = 1024;
    }
    outline->points = (float *)Mem_Realloc(outline->points, (int64_t)capacity * 2 * (int64_t)sizeof(float));
    outline->capacity = capacity;
}

static void AddPoint(sh_outline_t *outline, float x, float y) {
    Reserve(outline);
    outline->points[outline->count * 2] = x;
    outline->points[outline->count * 2 + 1] = y;
    outline->count++;
}

// The edges run clockwise round the cell: 0 top, 1 right, 2 bottom, 3 left. top and bottom point
// at the cell's left corners, so index 1 has to be readable in both rows.
void SH_AntsAddEdgePoint(sh_outline_t *outline, int32_t cx, int32_t cy, const int16_t *top, const int16_t *bottom,
                         int32_t edge) {
    // Corners of the edge and their values, from its first corner on.
    int32_t ax, ay, bx, by, c0, c1;
    switch (edge & 3) {
    case 0:
        ax = cx, ay = cy, bx = cx + 1, by = cy, c0 = top[0], c1 = top[1];
        break;
    case 1:
        ax = cx + 1, ay = cy, bx = cx + 1, by = cy + 1, c0 = top[1], c1 = bottom[1];
        break;
    case 2:
        ax = cx + 1, ay = cy + 1, bx = cx, by = cy + 1, c0 = bottom[1], c1 = bottom[0];
        break;
    default:
        ax = cx, ay = cy + 1, bx = cx, by = cy, c0 = bottom[0], c1 = top[0];
        break;
    }
    // Linear interpolation to where the value meets the threshold: with c0 = 0 and c1 = 10240, t
    // is 0.8, so on edge 0 of the cell at cx = 5 the point lies at x = 5.8. Equal corners would
    // divide by zero and take the first corner instead.
    float t = c0 == c1 ? 0.0f : (float)(ANTS_INSIDE - c0) / (float)(c1 - c0);
    AddPoint(outline, (float)ax + t * (float)(bx - ax), (float)ay + t * (float)(by - ay));
}

// Segments of each corner pattern (bit 0 top-left, 1 top-right,
// 2 bottom-right, 3 bottom-left inside), as pairs of edges; a saddle keeps
// its two inside corners connected.
static const int8_t cell_edges[16][4] = {
    {-1, -1, -1, -1}, {3, 0, -1, -1}, {0, 1, -1, -1}, {3, 1, -1, -1},
    {1, 2, -1, -1},   {0, 1, 2, 3},   {0, 2, -1, -1}, {2, 3, -1, -1},
    {2, 3, -1, -1},   {0, 2, -1, -1}, {3, 0, 1, 2},   {1, 2, -1, -1},
    {3, 1, -1, -1},   {0, 1, -1, -1}, {3, 0, -1, -1}, {-1, -1, -1, -1},
};

// A sample stands for the centre of its cell, hence the half added before scaling: at j = 2 the
// coordinate 3.5 becomes 16. Points of every level thus end up in document pixels. An empty
// outline skips the trim and keeps its null array.
static void Finish(sh_outline_t *outline, int32_t j) {
    float scale = (float)(1 << j);
    for (int32_t i = 0; i < outline->count * 2; i++) {
        outline->points[i] = (outline->points[i] + 0.5f) * scale;
    }
    if (outline->count > 0 && outline->count != outline->capacity) {
        outline->points = (float *)Mem_Realloc(outline->points, (int64_t)outline->count * 2 * (int64_t)sizeof(float));
    }
    outline->capacity = outline->count;
}

sh_outline_t *SH_TraceAnts(const shape_t *shape, int32_t j) {
    const shape_level_t *m = shape->levels[j + 2];
    sh_outline_t *outline = (sh_outline_t *)Mem_Alloc(sizeof(sh_outline_t));
    memset(outline, 0, sizeof(*outline));
    if (shape->plain_rect) {
        // A rectangle needs no tracing: its four sides are written directly as four point pairs.
        // The half taken off here is what Finish adds back, so bounds 10 and 20 at j = 1 come out
        // as exactly 20 and 40.
        float x0 = (float)m->x0 - 0.5f, x1 = (float)m->x1 - 0.5f;
        float y0 = (float)m->first - 0.5f, y1 = (float)m->end - 0.5f;
        outline->points = (float *)Mem_Alloc(16 * (int64_t)sizeof(float));
        outline->capacity = 8;
        const float p[16] = {x0, y0, x1, y0, x1, y0, x1, y1, x1, y1, x0, y1, x0, y1, x0, y0};
        memcpy(outline->points, p, sizeof(p));
        outline->count = 8;
        Finish(outline, j);
        return outline;
    }
    // Blocks start on multiples of 128 and reach past both sides of the shape: x0 = 10 and x1 =
    // 200 give -128 up to 256. The rows likewise begin one above the shape, because a contour
    // shows only in cells that have an outside corner too.
    int32_t start = (m->x0 - 128) & ~127;
    int32_t stop = (m->x1 + 128) & ~127;
    for (int32_t s = m->first - 1; s <= m->end; s++) {
        for (int32_t bx = start; bx < stop; bx += 128) {
            const int16_t *a = SH_GetSpan(shape, j, bx, s, 0, 0, 0);
            const int16_t *b = SH_GetSpan(shape, j, bx, s + 1, 0, 0, 0);
            // Two equal constant rows hold no contour: wholly inside or
            // wholly outside.
            if (a == b && (a == sh_span_full || a == sh_span_empty)) {
                continue;
            }
            for (int32_t i = 0; i < 128; i++) {
                // Reads index i + 1 up to 128, so a span must supply 129 values. If just the two
                // right corners are inside, the pattern is 2 + 4 = 6 and the segment runs from the
                // top edge to the bottom edge.
                int pattern = (a[i] > ANTS_INSIDE ? 1 : 0) | (a[i + 1] > ANTS_INSIDE ? 2 : 0) |
                              (b[i + 1] > ANTS_INSIDE ? 4 : 0) | (b[i] > ANTS_INSIDE ? 8 : 0);
                if (pattern == 0 || pattern == 15) {
                    continue;
                }
                const int8_t *edges = cell_edges[pattern];
                for (int k = 0; k < 4 && edges[k] >= 0; k++) {
                    SH_AntsAddEdgePoint(outline, bx + i, s, a + i, b + i, edges[k]);
                }
                // Null tells the caller that the outline is too long to keep. The test follows a
                // whole cell, so the count may pass the limit by a few points first.
                if (outline->count > SH_ANTS_MAX_POINTS) {
                    Mem_Free(outline->points);
                    Mem_Free(outline);
                    return nullptr;
                }
            }
        }
    }
    Finish(outline, j);
    return outline;
}

// ---- console commands ---------------------------------------------------

static void Help(const char *name, const char *what, const char *synopsis) {
    Print_Printfln("NAME");
    Print_Printfln("    %s -- %s", name, what);
    Print_Printfln("SYNOPSIS");
    // synopsis is itself the format string and must hold exactly one %s, for the name.
    Print_Printfln(synopsis, name);
}

static void ShapeList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Help(argv[0], "Print active shape list", "    %s");
        return;
    }
    Print_Printf("--- GUID   WIDTH  HEIGHT  REFCOUNT\n");
    int32_t shapes = 0;
    for (shape_t *shape = sh_shapes.next; shape != &sh_shapes; shape = shape->next) {
        const shape_level_t *level = shape->levels[2];
        Print_Printfln("    %-6i %-6i %-7i %i", (int)shape->guid, level->x1 - level->x0, level->end - level->first,
                       shape->refcount);
        shapes++;
    }
    int32_t levels = 0;
    for (shape_level_t *level = sh_levels.next; level != &sh_levels; level = level->next) {
        levels++;
    }
    Print_Printfln("%i shapes (%i mips)", shapes, levels);
    // The sum comes out even only if every listed shape owns a full set of levels and no level
    // exists outside a shape.
    if (shapes * SH_LEVELS != levels) {
        Print_Printfln("WARNING: shapes*%i dont match mips", SH_LEVELS);
    }
}

static void ShapeInfo(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Help(argv[0], "Print shape info", "    %s <guid>");
        return;
    }
    if (argc < 2) {
        Print_Printf("Error: You must specify <guid>\n");
        return;
    }
    // Text that is not a number gives 0, which is refused like a negative value, since guids start
    // at 1.
    int guid = atoi(argv[1]);
    shape_t *shape = guid > 0 ? SH_FindShape((uint32_t)guid) : nullptr;
    if (shape == nullptr) {
        Print_Printf("Error: Couldn't find shape with guid %i\n", guid);
        return;
    }
    const shape_level_t *level = shape->levels[2];
    int32_t edges = 0;
    for (int L = 0; L < SH_LEVELS; L++) {
        edges += SH_CountCrossings(shape->levels[L]);
    }
    Print_Printfln("      Guid : %i", (int)shape->guid);
    Print_Printfln("     Min X : %i", level->x0);
    Print_Printfln("     Min Y : %i", level->first);
    Print_Printfln("     Max X : %i", level->x1);
    Print_Printfln("     Max Y : %i", level->end);
    Print_Printfln("     Width : %i", level->x1 - level->x0);
    Print_Printfln("    Height : %i", level->end - level->first);
    Print_Printfln("  Refcount : %i", shape->refcount);
    Print_Printfln("     Edges : %i", edges);
    Print_Printfln("----------------------");
    for (int i = 0; i <= 10; i++) {
        const sh_outline_t *outline = shape->outlines[i + 2];
        // A null outline is how SH_TraceAnts reports too many points.
        if (outline != nullptr) {
            Print_Printfln("   Mip%2i : %i points", i, outline->count);
        } else {
            Print_Printfln("   Mip%2i : overflow", i);
        }
    }
}

static void ShapeCache(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Help(argv[0], "Print shape cache statistics", "    %s");
        return;
    }
    double spans = sh_span_count;
    Print_Printfln("%.0f spans is %.1f MB", spans, spans * 314.0 / 1024000.0);
    // The cast makes the whole sum a double, so large counters cannot overflow it; a zero total
    // skips the percentages.
    double total = (double)sh_span_fast + sh_span_hits + sh_span_misses;
    if (total > 0) {
        Print_Printfln("%.0f fast (%.1f%%)", (double)sh_span_fast, sh_span_fast * 100.0 / total);
        Print_Printfln("%.0f hits (%.1f%%)", (double)sh_span_hits, sh_span_hits * 100.0 / total);
        Print_Printfln("%.0f miss (%.1f%%)", (double)sh_span_misses, sh_span_misses * 100.0 / total);
    }
}

// Add and remove receive no count, so the null row has to stay last.
const cmd_def_t sh_commands[] = {
    {"shapeList", ShapeList},
    {"shapeInfo", ShapeInfo},
    {"shapeCache", ShapeCache},
    {nullptr, nullptr},
};

void SH_AddCommands(void) { Cmd_AddCommands(sh_commands); }

void SH_RemoveCommands(void) { Cmd_RemoveCommands(sh_commands); }
