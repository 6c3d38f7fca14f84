// The render command buffer, the clip stack and the frame test. What must
// never happen: a changed frame that is not drawn, or a record written past
// the buffer. Every record goes through one reservation of R_AllocCommand,
// the hash covers every byte recorded, and a frame that did not reach the
// screen is never remembered as drawn.
#include "corvella/render/r_local.h"

#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <string.h>

#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

r_cbuffer_t r_cbuffer;
r_clip_t r_clip_stack[R_CLIP_ENTRIES];
r_clip_t *r_clip_top = r_clip_stack;
r_image_t *r_target;
int32_t r_window_width;
int32_t r_window_height;
int32_t r_frame_number;

// Pushes refused because the stack was full; their pops are taken first, so
// the painters above them keep a consistent stack.
static int32_t refused_pushes;

// A single frame's stream never needs this much; a larger request is a
// runaway count, refused before any arithmetic can overflow.
#define R_CBUFFER_LIMIT 0x40000000

uint8_t *R_AllocCommand(int32_t n) {
    if (n < 0 || n > R_CBUFFER_LIMIT - r_cbuffer.used) {
        Win_ReportAssert("Assert fail in %s @ %i", __FILE_NAME__, __LINE__);
        return nullptr;
    }
    if (r_cbuffer.used + n > r_cbuffer.capacity) {
        int64_t capacity = 16384;
        while (capacity < (int64_t)r_cbuffer.capacity + 1 || capacity < (int64_t)r_cbuffer.used + n) {
            capacity *= 2;
        }
        uint8_t *data = (uint8_t *)Mem_Realloc(r_cbuffer.data, capacity);
        if (!data) {
            return nullptr;
        }
        r_cbuffer.data = data;
        r_cbuffer.capacity = (int32_t)capacity;
    }
    uint8_t *reserved = r_cbuffer.data + r_cbuffer.used;
    r_cbuffer.used += n;
    return reserved;
}

uint8_t *R_GetCommandBuffer(void) { return r_cbuffer.data; }

int32_t R_GetCommandBufferSize(void) { return r_cbuffer.used; }

// A 128-bit hash of every byte: any change anywhere in the stream changes it
// (a sum of rotated words would let equal changes far apart cancel out).
void R_GetCommandBufferHash(uint64_t *out_hash1, uint64_t *out_hash2) {
    // The library picks the widest vector unit the processor has.
    XXH128_hash_t hash = XXH3_128bits_dispatch(r_cbuffer.data ? r_cbuffer.data : (const uint8_t *)"", (size_t)r_cbuffer.used);
    *out_hash1 = hash.low64;
    *out_hash2 = hash.high64;
}

static void WriteBeginScene(uint32_t target, uint32_t clear) {
    rc_begin_scene_t *record = (rc_begin_scene_t *)R_AllocCommand(sizeof(rc_begin_scene_t));
    if (record) {
        record->kind = RC_BEGIN_SCENE;
        record->target = target;
        record->clear = clear;
    }
}

static void WriteKind(int32_t kind) {
    int32_t *record = (int32_t *)R_AllocCommand(4);
    if (record) {
        *record = kind;
    }
}

void R_BeginFrame(void) {
    r_cbuffer.used = 0;
    r_clip_top = r_clip_stack;
    r_clip_stack[0] = {0, 0, 0, 0, 0, r_window_width, r_window_height, 0, 0};
    refused_pushes = 0;
    r_target = nullptr;
    r_frame_number++;
    WriteBeginScene(0, 0);
}

void R_EndFrame(void) { WriteKind(RC_END_SCENE); }

int R_PushClip(uint32_t tag) {
    if (r_clip_top == &r_clip_stack[R_CLIP_ENTRIES - 1]) {
        Print_Printf("R_PushClip: the clip stack is full (%i entries)\n", R_CLIP_ENTRIES);
        refused_pushes++;
        return 0;
    }
    r_clip_top[1] = r_clip_top[0];
    r_clip_top++;
    r_clip_top->tag = tag;
    return 1;
}

void R_PopClip(uint32_t tag) {
    if (refused_pushes > 0) {
        refused_pushes--;
        return;
    }
    if (r_clip_top == r_clip_stack) {
        Print_Printf("R_PopClip: nothing to pop\n");
        return;
    }
    if (r_clip_top->tag != tag) {
        // A painter that left an entry behind: reported, and the entry goes
        // anyway so that painting continues on a consistent stack.
        Win_ReportAssert("Assert fail in %s @ %i", __FILE_NAME__, __LINE__);
    }
    r_clip_top--;
}

static void TargetSize(int32_t *width, int32_t *height) {
    if (r_target) {
        *width = r_target->width;
        *height = r_target->height;
    } else {
        *width = r_window_width;
        *height = r_window_height;
    }
}

int R_SetClip(const r_rect_t *rect) {
    r_clip_t *top = r_clip_top;
    if (rect) {
        top->x0 = top->origin_x + rect->x0;
        top->y0 = top->origin_y + rect->y0;
        top->x1 = top->origin_x + rect->x1;
        top->y1 = top->origin_y + rect->y1;
    } else {
        top->x0 = 0;
        top->y0 = 0;
        TargetSize(&top->x1, &top->y1);
    }
    if (top->x1 < top->x0) {
        top->x1 = top->x0;
    }
    if (top->y1 < top->y0) {
        top->y1 = top->y0;
    }
    return top->x1 > top->x0 && top->y1 > top->y0;
}

void R_SetOffset(const r_point_t *point) {
    if (point) {
        r_clip_top->offset_x = r_clip_top->origin_x + point->x;
        r_clip_top->offset_y = r_clip_top->origin_y + point->y;
    } else {
        r_clip_top->offset_x = 0;
        r_clip_top->offset_y = 0;
    }
}

void R_SetRenderTarget(r_image_t *image, int32_t clear) {
    WriteKind(RC_END_SCENE);
    r_target = image;
    WriteBeginScene(image ? (uint32_t)image->id : 0, (uint32_t)clear);
}

rc_primitive_t *R_BeginPrimitive(int32_t kind, uint32_t flags, const r_image_t *image, int32_t vertex_count,
                                 int32_t index_count) {
    if (vertex_count < 0 || index_count < 0 || vertex_count > R_CBUFFER_LIMIT / 20 ||
        index_count > R_CBUFFER_LIMIT / 4) {
        return nullptr;
    }
    int64_t size = (int64_t)sizeof(rc_primitive_t) + 20 * (int64_t)vertex_count + 4 * (int64_t)index_count;
    if (size > R_CBUFFER_LIMIT) {
        return nullptr;
    }
    rc_primitive_t *record = (rc_primitive_t *)R_AllocCommand((int32_t)size);
    if (!record) {
        return nullptr;
    }
    const r_clip_t *top = r_clip_top;
    record->kind = kind;
    record->flags = flags;
    record->image = image ? image->id : 0;
    record->clip_x0 = top->x0;
    record->clip_y0 = top->y0;
    record->clip_x1 = top->x1;
    record->clip_y1 = top->y1;
    record->offset_x = top->offset_x;
    record->offset_y = top->offset_y;
    record->vertex_count = vertex_count;
    record->index_count = index_count;
    return record;
}

// ---------------------------------------------------------------------------
// The frame test

int R_SubmitFrame(r_frame_memory_t *last, int32_t force, rb_frame_stats_t *out_stats, const char **out_reason) {
    uint64_t hash1, hash2;
    R_GetCommandBufferHash(&hash1, &hash2);
    if (force) {
        last->hash1 = 0;
        last->hash2 = 0;
        RB_ForgetFrame();
    }
    int hash_differs = hash1 != last->hash1 || hash2 != last->hash2;
    if (!hash_differs && rb_lock_count == last->lock_count && rb_reset_count == last->reset_count) {
        *out_reason = "";
        if (out_stats) {
            memset(out_stats, 0, sizeof(*out_stats));
        }
        return 0;
    }
    if (hash_differs) {
        *out_reason = "Hash";
    } else if (rb_lock_count != last->lock_count) {
        *out_reason = "Upload";
    } else if (rb_reset_count != last->reset_count) {
        *out_reason = "Device";
    } else {
        *out_reason = "Unknown";
    }
    int32_t replay_ms = 0, present_ms = 0;
    int presented = RB_RenderFrame(out_stats, &replay_ms, &present_ms);
    if (out_stats) {
        out_stats->replay_ms = replay_ms;
        out_stats->present_ms = present_ms;
    }
    if (!presented) {
        // Nothing reached the screen: whatever comes next is drawn, so a lost
        // device never leaves a stale picture behind once it is back.
        last->hash1 = 0;
        last->hash2 = 0;
        return 0;
    }
    last->hash1 = hash1;
    last->hash2 = hash2;
    last->lock_count = rb_lock_count;
    last->reset_count = rb_reset_count;
    return 1;
}
