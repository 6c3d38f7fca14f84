// Replay of a recorded frame: scene by scene, in the order recorded, so a
// render target's scene is drawn before the scene that samples it. What
// must never happen: reading past the recorded stream. Every record's size
// is checked against the bytes that remain before it is followed.
#include <string.h>

#include "corvella/render/r_local.h"
#include "utilities/assertion.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "corvella/render/win_d3d_local.h"

// The size of the record at `record`, or 0 when it is malformed or does
// not fit in what remains of the stream.
int64_t RB_RecordSize(const uint8_t *record, const uint8_t *end) {
    int64_t left = end - record;
    if (left < 4) {
        return 0;
    }
    int32_t kind;
    memcpy(&kind, record, 4);
    int64_t size = 0;
    switch (kind) {
    case RC_BEGIN_SCENE:
        size = sizeof(rc_begin_scene_t);
        break;
    case RC_TRIANGLES:
    case RC_LINES:
    case RC_LINE_STRIP: {
        if (left < (int64_t)sizeof(rc_primitive_t)) {
            return 0;
        }
        const rc_primitive_t *header = (const rc_primitive_t *)record;
        if (header->vertex_count < 0 || header->index_count < 0) {
            return 0;
        }
        size = (int64_t)sizeof(rc_primitive_t) + 20 * (int64_t)header->vertex_count + 4 * (int64_t)header->index_count;
        break;
    }
    case RC_END_SCENE:
    case RC_END_FRAME:
        size = 4;
        break;
    default:
        return 0;
    }
    return size <= left ? size : 0;
}

static gx_surface_t *SceneTarget(uint32_t id) {
    if (id == 0) {
        return rb.back_buffer;
    }
    rb_image_t *image = RB_FindImage((int32_t)id);
    if (!image || !image->atlas || !image->atlas->surface) {
        Print_Printf("BeginScene: Couldn't find render target %i\n", (int32_t)id);
        return nullptr;
    }
    return image->atlas->surface;
}

const uint8_t *RenderScene(const uint8_t *record, const uint8_t *end) {
    if (RB_RecordSize(record, end) == 0 || *(const int32_t *)record != RC_BEGIN_SCENE) {
        Win_ReportAssert("RenderScene: First command must be RC_BEGIN_SCENE\n");
        return nullptr;
    }
    const rc_begin_scene_t *scene = (const rc_begin_scene_t *)record;
    record += sizeof(rc_begin_scene_t);
    // A scene whose target is gone is walked but not drawn.
    gx_surface_t *surface = SceneTarget(scene->target);
    rb.drawing_back_buffer = scene->target == 0;
    if (surface) {
        Gx_SetRenderTarget(rb.device, surface);
        Gx_BeginScene(rb.device);
        if (scene->clear) {
            Gx_Clear(rb.device, 0);
        }
        RB_BeginBatch();
        rb.stats.scenes++;
    }
    for (;;) {
        int64_t size = RB_RecordSize(record, end);
        if (size == 0) {
            Win_ReportAssert("Found a bug at %s @ %i", __FILE_NAME__, __LINE__);
            record = nullptr;
            break;
        }
        int32_t kind = *(const int32_t *)record;
        if (kind == RC_END_SCENE) {
            record += size;
            break;
        }
        if (kind != RC_TRIANGLES && kind != RC_LINES && kind != RC_LINE_STRIP) {
            Win_ReportAssert("Found a bug at %s @ %i", __FILE_NAME__, __LINE__);
            record = nullptr;
            break;
        }
        if (surface) {
            const rc_primitive_t *header = (const rc_primitive_t *)record;
            const r_vertex_t *vertices = (const r_vertex_t *)(header + 1);
            const uint32_t *indices = (const uint32_t *)(vertices + header->vertex_count);
            RB_DrawPrimitive(header, vertices, indices);
        }
        record += size;
    }
    if (surface) {
        RB_DrawBatch();
        Gx_EndScene(rb.device);
    }
    return record;
}

int RB_RenderFrame(rb_frame_stats_t *out_stats, int32_t *out_replay_ms, int32_t *out_present_ms) {
    if (out_stats) {
        memset(out_stats, 0, sizeof(*out_stats));
    }
    *out_replay_ms = 0;
    *out_present_ms = 0;
    int32_t *end_frame = (int32_t *)R_AllocCommand(4);
    if (!rb.device || !end_frame) {
        return 0;
    }
    *end_frame = RC_END_FRAME;
    // Taken only now: the append may have moved the buffer.
    const uint8_t *record = R_GetCommandBuffer();
    const uint8_t *end = record + R_GetCommandBufferSize();
    if (RB_IsRendererLostInternal() && !RB_TryToResetRendererInternal()) {
        return 0;
    }
    memset(&rb.stats, 0, sizeof(rb.stats));
    uint32_t start = Std_Milliseconds();
    // Only the part of the back buffer that this frame draws otherwise than
    // the last is rasterised again; the rest keeps the last frame's pixels.
    rb_damage_t redrawn;
    rb.damage_active = RB_FrameDamage(record, end, rb.params.width, rb.params.height, &redrawn);
    rb.damage = redrawn;
    r_rect_t bounds = {0, 0, 0, 0};
    for (int32_t i = 0; i < redrawn.count; i++) {
        const gx_rect_t &r = redrawn.rects[i];
        bounds = i == 0 ? r_rect_t{r.x0, r.y0, r.x1, r.y1}
                        : r_rect_t{r.x0 < bounds.x0 ? r.x0 : bounds.x0, r.y0 < bounds.y0 ? r.y0 : bounds.y0,
                                   r.x1 > bounds.x1 ? r.x1 : bounds.x1, r.y1 > bounds.y1 ? r.y1 : bounds.y1};
        rb.stats.redrawn_pixels += (int64_t)(r.x1 - r.x0) * (r.y1 - r.y0);
    }
    rb.stats.redrawn = bounds;
    while (record && RB_RecordSize(record, end) && *(const int32_t *)record != RC_END_FRAME) {
        record = RenderScene(record, end);
    }
    int partial = rb.damage_active;
    rb.damage_active = 0;
    if (record) {
        RB_KeepFrame();
    } else {
        RB_ForgetFrame();
    }
    uint32_t replayed = Std_Milliseconds();
    *out_replay_ms = (int32_t)(replayed - start);
    if (out_stats) {
        *out_stats = rb.stats;
    }
    Gx_SetPresentRects(rb.device, redrawn.rects, partial ? redrawn.count : -1);
    int32_t result = Gx_Present(rb.device);
    *out_present_ms = (int32_t)(Std_Milliseconds() - replayed);
    if (result == GXERR_DEVICELOST) {
        Print_Printf("OpenGL driver lost inside Present()\n");
        RB_OnLostRenderer();
        return 0;
    }
    if (result != GX_OK) {
        Win_ReportAssert("Gx_Present failed (%s)", RB_ErrorString(result));
        return 0;
    }
    rb_frames_presented++;
    return 1;
}
