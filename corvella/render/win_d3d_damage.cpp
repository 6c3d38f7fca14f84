// What part of the back buffer a frame changes, so that only that part is
// rasterised again. What must never happen: a pixel left as the last frame
// drew it where this frame draws it otherwise. The back buffer keeps the
// last frame's pixels between frames; a pixel is left alone only when every
// primitive that covers it is byte for byte the one of the last frame and
// samples nothing that changed since (an uploaded image, a tile slot, a
// render target drawn in this frame). Anything this file cannot follow (a
// first frame, a reset, a target drawn twice in a frame or sampled before it
// is drawn, a cleared back buffer, too many uploads to list) draws the whole
// frame.
#include <math.h>
#include <string.h>

#include "utilities/mem_heap.h"
#include "corvella/render/win_d3d_local.h"

#define CHANGED_IMAGES 64
#define FRAME_TARGETS 64
// Pixels around a primitive's vertices that it may still touch: lines are
// moved off pixel centres and linear filtering reads one texel further.
#define MARGIN 2

struct frame_target_t {
    int32_t id;
    int32_t drawn;
    int32_t sampled;
    gx_rect_t rect;  // what this frame draws in it, in its pixels
};

static struct {
    // The back buffer's primitive records of the last frame drawn, one after
    // another, and where each starts.
    uint8_t *kept;
    int64_t kept_size;
    int64_t kept_capacity;
    int64_t *kept_starts;
    int64_t kept_count;
    int64_t kept_starts_capacity;
    int32_t kept_valid;

    // Images whose pixels changed since the last frame drawn.
    int32_t changed[CHANGED_IMAGES];
    int32_t changed_count;
    int32_t changed_overflow;
    int32_t tiles_changed;

    // This frame's back-buffer records and render targets.
    const uint8_t **records;
    int32_t walked;  // the whole frame was followed
    int64_t record_count;
    int64_t record_capacity;
    frame_target_t targets[FRAME_TARGETS];
    int32_t target_count;
} damage;

static int Grow(void **block, int64_t *capacity, int64_t wanted, int64_t item) {
    if (wanted <= *capacity) {
        return 1;
    }
    int64_t count = *capacity > 0 ? *capacity : 256;
    while (count < wanted) {
        count *= 2;
    }
    void *grown = Mem_Realloc(*block, count * item);
    if (!grown) {
        return 0;
    }
    *block = grown;
    *capacity = count;
    return 1;
}

static int IsEmpty(const gx_rect_t *r) { return r->x1 <= r->x0 || r->y1 <= r->y0; }

static void Unite(gx_rect_t *into, const gx_rect_t *r) {
    if (IsEmpty(r)) {
        return;
    }
    if (IsEmpty(into)) {
        *into = *r;
        return;
    }
    into->x0 = r->x0 < into->x0 ? r->x0 : into->x0;
    into->y0 = r->y0 < into->y0 ? r->y0 : into->y0;
    into->x1 = r->x1 > into->x1 ? r->x1 : into->x1;
    into->y1 = r->y1 > into->y1 ? r->y1 : into->y1;
}

static int64_t Area(const gx_rect_t *r) { return IsEmpty(r) ? 0 : (int64_t)(r->x1 - r->x0) * (r->y1 - r->y0); }

static int Overlap(const gx_rect_t *a, const gx_rect_t *b) {
    return a->x0 < b->x1 && b->x0 < a->x1 && a->y0 < b->y1 && b->y0 < a->y1;
}

// Adds a changed box: it takes in every rectangle it overlaps, and once all
// are taken the box joins the rectangle it grows the least.
static void AddDamage(rb_damage_t *region, const gx_rect_t *box) {
    if (IsEmpty(box)) {
        return;
    }
    gx_rect_t r = *box;
    for (int32_t i = 0; i < region->count;) {
        if (Overlap(&r, &region->rects[i])) {
            Unite(&r, &region->rects[i]);
            region->rects[i] = region->rects[--region->count];
            i = 0;
        } else {
            i++;
        }
    }
    if (region->count == RB_DAMAGE_RECTS) {
        int32_t best = 0;
        int64_t best_growth = 0;
        for (int32_t i = 0; i < region->count; i++) {
            gx_rect_t both = r;
            Unite(&both, &region->rects[i]);
            int64_t growth = Area(&both) - Area(&region->rects[i]) - Area(&r);
            if (i == 0 || growth < best_growth) {
                best = i;
                best_growth = growth;
            }
        }
        Unite(&r, &region->rects[best]);
        region->rects[best] = region->rects[--region->count];
        AddDamage(region, &r);
        return;
    }
    region->rects[region->count++] = r;
}

gx_rect_t RB_IntersectRect(const gx_rect_t *a, const gx_rect_t *b) {
    gx_rect_t r = {a->x0 > b->x0 ? a->x0 : b->x0, a->y0 > b->y0 ? a->y0 : b->y0, a->x1 < b->x1 ? a->x1 : b->x1,
                   a->y1 < b->y1 ? a->y1 : b->y1};
    if (IsEmpty(&r)) {
        r = gx_rect_t{0, 0, 0, 0};
    }
    return r;
}

static const r_vertex_t *Vertices(const rc_primitive_t *p) { return (const r_vertex_t *)(p + 1); }

// The pixels a primitive can touch: its vertices' box with a margin, inside
// its clip rectangle.
static gx_rect_t Bounds(const rc_primitive_t *p) {
    if (p->vertex_count < 1 || p->index_count < 1) {
        return gx_rect_t{0, 0, 0, 0};
    }
    const r_vertex_t *v = Vertices(p);
    float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
    for (int32_t i = 1; i < p->vertex_count; i++) {
        x0 = v[i].x < x0 ? v[i].x : x0;
        y0 = v[i].y < y0 ? v[i].y : y0;
        x1 = v[i].x > x1 ? v[i].x : x1;
        y1 = v[i].y > y1 ? v[i].y : y1;
    }
    // Far outside any target, or not a number: only the clip bounds it.
    const float far = 1.0e8f;
    if (!(x0 > -far && y0 > -far && x1 < far && y1 < far)) {
        return gx_rect_t{p->clip_x0, p->clip_y0, p->clip_x1, p->clip_y1};
    }
    gx_rect_t box = {(int32_t)floorf(x0) + p->offset_x - MARGIN, (int32_t)floorf(y0) + p->offset_y - MARGIN,
                     (int32_t)ceilf(x1) + p->offset_x + MARGIN + 1, (int32_t)ceilf(y1) + p->offset_y + MARGIN + 1};
    gx_rect_t clip = {p->clip_x0, p->clip_y0, p->clip_x1, p->clip_y1};
    return RB_IntersectRect(&box, &clip);
}

static frame_target_t *FindTarget(int32_t id, int add) {
    for (int32_t i = 0; i < damage.target_count; i++) {
        if (damage.targets[i].id == id) {
            return &damage.targets[i];
        }
    }
    if (!add || damage.target_count == FRAME_TARGETS) {
        return nullptr;
    }
    frame_target_t *t = &damage.targets[damage.target_count++];
    *t = frame_target_t{id, 0, 0, {0, 0, 0, 0}};
    return t;
}

static int IsTarget(int32_t id) {
    rb_image_t *image = id > 0 ? RB_FindImage(id) : nullptr;
    return image && image->kind == ATLAS_TARGET;
}

void RB_NoteImageChanged(int32_t id) {
    if (id <= 0) {
        damage.tiles_changed = 1;
        return;
    }
    for (int32_t i = 0; i < damage.changed_count; i++) {
        if (damage.changed[i] == id) {
            return;
        }
    }
    if (damage.changed_count == CHANGED_IMAGES) {
        damage.changed_overflow = 1;
        return;
    }
    damage.changed[damage.changed_count++] = id;
}

static int ImageChanged(int32_t id) {
    if (id <= 0) {
        return damage.tiles_changed;
    }
    for (int32_t i = 0; i < damage.changed_count; i++) {
        if (damage.changed[i] == id) {
            return 1;
        }
    }
    return 0;
}

void RB_ForgetFrame(void) { damage.kept_valid = 0; }

void RB_FreeFrameDamage(void) {
    Mem_Free(damage.kept);
    Mem_Free(damage.kept_starts);
    Mem_Free(damage.records);
    memset(&damage, 0, sizeof(damage));
}

// Collects this frame's back-buffer records and what it draws into each
// render target. 0 when the frame must be drawn whole.
static int FollowFrame(const uint8_t *record, const uint8_t *end) {
    damage.record_count = 0;
    damage.target_count = 0;
    while (record && RB_RecordSize(record, end) && *(const int32_t *)record != RC_END_FRAME) {
        if (*(const int32_t *)record != RC_BEGIN_SCENE) {
            return 0;
        }
        const rc_begin_scene_t *scene = (const rc_begin_scene_t *)record;
        record += sizeof(rc_begin_scene_t);
        frame_target_t *target = nullptr;
        if (scene->target == 0) {
            if (scene->clear) {
                return 0;
            }
        } else {
            target = FindTarget((int32_t)scene->target, 1);
            // Drawn twice, or sampled before it is drawn: what the back
            // buffer shows of it is not what it holds at the end.
            if (!target || target->drawn || target->sampled) {
                return 0;
            }
            target->drawn = 1;
            rb_image_t *image = RB_FindImage((int32_t)scene->target);
            if (scene->clear && image) {
                target->rect = gx_rect_t{0, 0, image->width, image->height};
            }
        }
        for (;;) {
            int64_t size = RB_RecordSize(record, end);
            if (size == 0) {
                return 0;
            }
            int32_t kind = *(const int32_t *)record;
            if (kind == RC_END_SCENE) {
                record += size;
                break;
            }
            if (kind != RC_TRIANGLES && kind != RC_LINES && kind != RC_LINE_STRIP) {
                return 0;
            }
            const rc_primitive_t *p = (const rc_primitive_t *)record;
            if (target) {
                gx_rect_t box = Bounds(p);
                Unite(&target->rect, &box);
            } else {
                if (IsTarget(p->image)) {
                    frame_target_t *sampled = FindTarget(p->image, 1);
                    if (!sampled) {
                        return 0;
                    }
                    sampled->sampled = 1;
                }
                if (!Grow((void **)&damage.records, &damage.record_capacity, damage.record_count + 1,
                          (int64_t)sizeof(const uint8_t *))) {
                    return 0;
                }
                damage.records[damage.record_count++] = record;
            }
            record += size;
        }
    }
    return record != nullptr;
}

static int Walk(const uint8_t *record, const uint8_t *end) {
    damage.walked = FollowFrame(record, end);
    return damage.walked;
}

static int64_t PrimitiveSize(const rc_primitive_t *p) {
    return (int64_t)sizeof(rc_primitive_t) + 20 * (int64_t)p->vertex_count + 4 * (int64_t)p->index_count;
}

static int Same(const rc_primitive_t *a, const rc_primitive_t *b) {
    int64_t size = PrimitiveSize(a);
    return size == PrimitiveSize(b) && memcmp(a, b, (size_t)size) == 0;
}

static const rc_primitive_t *Kept(int64_t i) { return (const rc_primitive_t *)(damage.kept + damage.kept_starts[i]); }

static const rc_primitive_t *Current(int64_t i) { return (const rc_primitive_t *)damage.records[i]; }

// Where a primitive that samples a render target shows the part of the
// target drawn in this frame: the target's rectangle carried through the
// primitive's texture mapping when that is one affine map, else all of the
// primitive.
static gx_rect_t SampledPart(const rc_primitive_t *p, const frame_target_t *target) {
    gx_rect_t whole = Bounds(p);
    rb_image_t *image = RB_FindImage(target->id);
    const r_vertex_t *v = Vertices(p);
    const uint32_t *index = (const uint32_t *)(v + p->vertex_count);
    if (!image || p->kind != RC_TRIANGLES || p->index_count < 3) {
        return whole;
    }
    const r_vertex_t &a = v[index[0]], &b = v[index[1]], &c = v[index[2]];
    double du1 = b.u - a.u, dv1 = b.v - a.v, du2 = c.u - a.u, dv2 = c.v - a.v;
    double det = du1 * dv2 - du2 * dv1;
    if (fabs(det) < 1e-12) {
        return whole;
    }
    // x = a.x + mx_u (u - a.u) + mx_v (v - a.v), and the same for y.
    double mx_u = ((b.x - a.x) * dv2 - (c.x - a.x) * dv1) / det;
    double mx_v = ((c.x - a.x) * du1 - (b.x - a.x) * du2) / det;
    double my_u = ((b.y - a.y) * dv2 - (c.y - a.y) * dv1) / det;
    double my_v = ((c.y - a.y) * du1 - (b.y - a.y) * du2) / det;
    for (int32_t i = 0; i < p->vertex_count; i++) {
        double x = a.x + mx_u * (v[i].u - a.u) + mx_v * (v[i].v - a.v);
        double y = a.y + my_u * (v[i].u - a.u) + my_v * (v[i].v - a.v);
        if (fabs(x - v[i].x) > 0.01 || fabs(y - v[i].y) > 0.01) {
            return whole;
        }
    }
    // A texel more on each side: linear filtering spreads a texel over its
    // neighbours, however far the mapping magnifies it.
    gx_rect_t r = {target->rect.x0 - 1, target->rect.y0 - 1, target->rect.x1 + 1, target->rect.y1 + 1};
    double corners[4][2] = {{(double)r.x0, (double)r.y0},
                            {(double)r.x1, (double)r.y0},
                            {(double)r.x1, (double)r.y1},
                            {(double)r.x0, (double)r.y1}};
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (auto &corner : corners) {
        double u = corner[0] / image->width, t = corner[1] / image->height;
        double x = a.x + mx_u * (u - a.u) + mx_v * (t - a.v) + p->offset_x;
        double y = a.y + my_u * (u - a.u) + my_v * (t - a.v) + p->offset_y;
        x0 = x < x0 ? x : x0;
        y0 = y < y0 ? y : y0;
        x1 = x > x1 ? x : x1;
        y1 = y > y1 ? y : y1;
    }
    if (!(x0 > -1e8 && y0 > -1e8 && x1 < 1e8 && y1 < 1e8)) {
        return whole;
    }
    gx_rect_t part = {(int32_t)floor(x0) - MARGIN, (int32_t)floor(y0) - MARGIN, (int32_t)ceil(x1) + MARGIN + 1,
                      (int32_t)ceil(y1) + MARGIN + 1};
    return RB_IntersectRect(&part, &whole);
}

// What an unchanged primitive draws differently because something it samples
// changed.
static gx_rect_t SampledChange(const rc_primitive_t *p) {
    if (ImageChanged(p->image)) {
        return Bounds(p);
    }
    frame_target_t *target = p->image > 0 ? FindTarget(p->image, 0) : nullptr;
    if (target && target->drawn && !IsEmpty(&target->rect)) {
        return SampledPart(p, target);
    }
    return gx_rect_t{0, 0, 0, 0};
}

// How far ahead either frame's list is searched for the primitive the other
// one holds, when the two lists part.
#define RESYNC_WINDOW 128

// Pairs the primitives between the unchanged head and tail of the two lists
// in order, greedily: where the lists part, each one's next primitive is
// looked for a little way ahead in the other, and what the shorter skip
// passes over is new or gone. A key press changes the tool bar and the
// ribbon, which lie far apart in the list; the canvas and the bars painted
// between them stay, and are not drawn again. Paired primitives keep their
// order among the paired, so a pixel that only paired primitives cover is
// drawn as the last frame drew it; everything else is changed.
static void PairMiddle(int64_t head, int64_t now_end, int64_t then_end, rb_damage_t *changed) {
    int64_t i = head, j = head;
    while (i < now_end && j < then_end) {
        if (Same(Current(i), Kept(j))) {
            gx_rect_t box = SampledChange(Current(i));
            AddDamage(changed, &box);
            i++;
            j++;
            continue;
        }
        int64_t gone = 0, added = 0;
        for (int64_t k = 1; k <= RESYNC_WINDOW && j + k < then_end && !gone; k++) {
            gone = Same(Current(i), Kept(j + k)) ? k : 0;
        }
        for (int64_t k = 1; k <= RESYNC_WINDOW && i + k < now_end && !added; k++) {
            added = Same(Current(i + k), Kept(j)) ? k : 0;
        }
        if (gone && (!added || gone <= added)) {
            for (; gone > 0; gone--, j++) {
                gx_rect_t box = Bounds(Kept(j));
                AddDamage(changed, &box);
            }
        } else if (added) {
            for (; added > 0; added--, i++) {
                gx_rect_t box = Bounds(Current(i));
                AddDamage(changed, &box);
            }
        } else {
            gx_rect_t now_box = Bounds(Current(i++)), then_box = Bounds(Kept(j++));
            AddDamage(changed, &now_box);
            AddDamage(changed, &then_box);
        }
    }
    for (; i < now_end; i++) {
        gx_rect_t box = Bounds(Current(i));
        AddDamage(changed, &box);
    }
    for (; j < then_end; j++) {
        gx_rect_t box = Bounds(Kept(j));
        AddDamage(changed, &box);
    }
}

int RB_FrameDamage(const uint8_t *record, const uint8_t *end, int32_t width, int32_t height, rb_damage_t *out) {
    out->rects[0] = gx_rect_t{0, 0, width, height};
    out->count = 1;
    if (!Walk(record, end) || !damage.kept_valid || damage.changed_overflow) {
        return 0;
    }
    int64_t now = damage.record_count, then = damage.kept_count;
    int64_t head = 0;
    while (head < now && head < then && Same(Current(head), Kept(head))) {
        head++;
    }
    int64_t tail = 0;
    while (tail < now - head && tail < then - head && Same(Current(now - 1 - tail), Kept(then - 1 - tail))) {
        tail++;
    }
    rb_damage_t changed = {};
    PairMiddle(head, now - tail, then - tail, &changed);
    for (int64_t i = 0; i < now; i++) {
        if (i == head) {
            i = now - tail;
            if (i >= now) {
                break;
            }
        }
        gx_rect_t box = SampledChange(Current(i));
        AddDamage(&changed, &box);
    }
    gx_rect_t screen = {0, 0, width, height};
    out->count = 0;
    for (int32_t i = 0; i < changed.count; i++) {
        gx_rect_t r = RB_IntersectRect(&changed.rects[i], &screen);
        if (!IsEmpty(&r)) {
            out->rects[out->count++] = r;
        }
    }
    return 1;
}

void RB_KeepFrame(void) {
    damage.changed_count = 0;
    damage.changed_overflow = 0;
    damage.tiles_changed = 0;
    damage.kept_valid = 0;
    if (!damage.walked) {
        return;
    }
    int64_t bytes = 0;
    for (int64_t i = 0; i < damage.record_count; i++) {
        bytes += PrimitiveSize(Current(i));
    }
    if (!Grow((void **)&damage.kept, &damage.kept_capacity, bytes > 0 ? bytes : 1, 1) ||
        !Grow((void **)&damage.kept_starts, &damage.kept_starts_capacity,
              damage.record_count > 0 ? damage.record_count : 1, (int64_t)sizeof(int64_t))) {
        return;
    }
    int64_t at = 0;
    for (int64_t i = 0; i < damage.record_count; i++) {
        int64_t size = PrimitiveSize(Current(i));
        memcpy(damage.kept + at, damage.records[i], (size_t)size);
        damage.kept_starts[i] = at;
        at += size;
    }
    damage.kept_size = at;
    damage.kept_count = damage.record_count;
    damage.kept_valid = 1;
}
