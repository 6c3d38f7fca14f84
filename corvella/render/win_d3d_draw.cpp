// Batching: primitives are copied into one dynamic vertex buffer and one
// index buffer, and each run of primitives with equal state becomes one
// draw. What must never happen: a write past either buffer. A primitive
// that could never fit is dropped with a line in the console; one that does
// not fit in what is left flushes the batch first.
#include <math.h>
#include <string.h>

#include "utilities/assertion.h"
#include "utilities/print.h"
#include "corvella/render/win_d3d_local.h"

void RB_BeginBatch(void) {
    void *vertices = nullptr;
    void *indices = nullptr;
    int32_t result = Gx_LockBuffer(rb.vertex_buffer, &vertices);
    if (result != GX_OK) {
        Win_ReportAssert("Gx_LockVertexBuffer failed (%s)", RB_ErrorString(result));
    }
    result = Gx_LockBuffer(rb.index_buffer, &indices);
    if (result != GX_OK) {
        Win_ReportAssert("Gx_LockIndexBuffer failed (%s)", RB_ErrorString(result));
    }
    rb.vertex_data = (gx_vertex_t *)vertices;
    rb.index_data = (uint32_t *)indices;
    rb.vertex_locked = vertices != nullptr;
    rb.index_locked = indices != nullptr;
    rb.vertices_written = 0;
    rb.indices_written = 0;
    rb.batch_count = 0;
}

static int32_t PrimitiveType(int32_t kind) {
    switch (kind) {
    case RC_TRIANGLES:
        return GX_PT_TRIANGLELIST;
    case RC_LINES:
        return GX_PT_LINELIST;
    case RC_LINE_STRIP:
        return GX_PT_LINESTRIP;
    }
    return 0;
}

static int SameState(const rb_batch_t *a, const rb_batch_t *b) {
    return a->type == b->type && a->atlas == b->atlas && a->min_filter == b->min_filter &&
           a->mag_filter == b->mag_filter && a->address == b->address && a->premultiplied == b->premultiplied &&
           a->inverting == b->inverting && a->copying == b->copying && a->under_color == b->under_color && a->x0 == b->x0 && a->y0 == b->y0 && a->x1 == b->x1 && a->y1 == b->y1;
}

// The device puts pixel centres at whole coordinates. The rasteriser's
// diamond-exit test is unstable for a line end that lies exactly on a
// centre: where two pieces of a line running up the screen meet, both leave
// that pixel out, and a guide drawn in 16-pixel pieces shows a hole every
// 16 pixels. A sixty-fourth of a pixel off the centre the test is stable,
// and the line covers the pixels the device's rule gives it.
static float OffCentre(float v) { return v == floorf(v) ? v + 1.0f / 64.0f : v; }

void RB_DrawPrimitive(const rc_primitive_t *header, const r_vertex_t *vertices, const uint32_t *indices) {
    rb_image_t *image = RB_FindImage(header->image);
    if (!image) {
        Print_Printf("RB_DrawPrimitive: Unknown image %i\n", header->image);
        return;
    }
    int32_t nv = header->vertex_count;
    int32_t ni = header->index_count;
    if (nv > RB_VERTICES || ni > RB_INDICES) {
        Print_Printf("RB_DrawPrimitive: a primitive of %i vertices and %i indices does not fit, dropped\n", nv, ni);
        rb.stats.dropped++;
        return;
    }
    // An index outside the record's own vertices would read another
    // primitive's vertices.
    for (int32_t i = 0; i < ni; i++) {
        if (indices[i] >= (uint32_t)nv) {
            Print_Printf("RB_DrawPrimitive: index %u beyond the %i vertices, dropped\n", indices[i], nv);
            rb.stats.dropped++;
            return;
        }
    }
    if (!rb.vertex_locked || !rb.index_locked) {
        return;
    }
    if (rb.vertices_written + nv > RB_VERTICES) {
        RB_DrawBatch();
        RB_BeginBatch();
    }
    if (rb.indices_written + ni > RB_INDICES) {
        RB_DrawBatch();
        RB_BeginBatch();
    }
    if (rb.batch_count >= RB_BATCHES) {
        RB_DrawBatch();
        RB_BeginBatch();
    }
    if (!rb.vertex_locked || !rb.index_locked) {
        return;
    }
    rb_batch_t entry;
    memset(&entry, 0, sizeof(entry));
    entry.type = PrimitiveType(header->kind);
    if (entry.type == 0) {
        BUG();
        return;
    }
    uint32_t flags = header->flags;
    entry.atlas = image->atlas;
    entry.min_filter = (flags & RF_POINT_MIN) ? GX_TEXF_POINT : GX_TEXF_LINEAR;
    entry.mag_filter = (flags & RF_POINT_MAG) ? GX_TEXF_POINT : GX_TEXF_LINEAR;
    entry.address = (flags & RF_WRAP) ? GX_TADDRESS_WRAP : GX_TADDRESS_CLAMP;
    entry.x0 = header->clip_x0;
    entry.y0 = header->clip_y0;
    entry.x1 = header->clip_x1;
    entry.y1 = header->clip_y1;
    entry.premultiplied = (flags & RF_PREMULTIPLIED) != 0;
    entry.inverting = (flags & RF_INVERT) != 0;
    entry.copying = (flags & RF_COPY) != 0;
    entry.under_color = (flags & RF_UNDER_COLOR) != 0;
    rb_batch_t *last = rb.batch_count > 0 ? &rb.batches[rb.batch_count - 1] : nullptr;
    if (last && entry.type != GX_PT_LINESTRIP && SameState(last, &entry)) {
        last->vertex_count += nv;
        last->index_count += ni;
    } else {
        entry.first_vertex = rb.vertices_written;
        entry.first_index = rb.indices_written;
        entry.vertex_count = nv;
        entry.index_count = ni;
        rb.batches[rb.batch_count++] = entry;
    }
    uint32_t base = (uint32_t)rb.vertices_written;
    uint32_t *out_index = rb.index_data + rb.indices_written;
    for (int32_t i = 0; i < ni; i++) {
        out_index[i] = base + indices[i];
    }
    // The white image is sampled at its centre whatever the vertex says, so
    // its primitives show their vertex colours only.
    int white = image->kind == ATLAS_WHITE;
    float half = (flags & RF_NO_HALF_PIXEL) ? 0.0f : 0.5f;
    float width = image->right - image->left;
    float height = image->bottom - image->top;
    float centre_u = image->left + width * 0.5f;
    float centre_v = image->top + height * 0.5f;
    int line = entry.type == GX_PT_LINELIST || entry.type == GX_PT_LINESTRIP;
    gx_vertex_t *out = rb.vertex_data + rb.vertices_written;
    for (int32_t i = 0; i < nv; i++) {
        const r_vertex_t *in = &vertices[i];
        out[i].x = in->x + (float)header->offset_x - half;
        out[i].y = in->y + (float)header->offset_y - half;
        if (line) {
            out[i].x = OffCentre(out[i].x);
            out[i].y = OffCentre(out[i].y);
        }
        out[i].z = 0.0f;
        out[i].rhw = 1.0f;
        out[i].diffuse = (uint32_t)in->a << 24 | (uint32_t)in->r << 16 | (uint32_t)in->g << 8 | (uint32_t)in->b;
        out[i].u = white ? centre_u : image->left + width * in->u;
        out[i].v = white ? centre_v : image->top + height * in->v;
    }
    rb.vertices_written += nv;
    rb.indices_written += ni;
}

static void SetBlend(const rb_batch_t *entry) {
    gx_device_t *device = rb.device;
    // A copy is drawn with blending off rather than as ONE, ZERO: the same
    // pixels, but a software rasteriser then neither reads the target nor
    // keeps what earlier draws left under a 64-pixel block it covers whole.
    Gx_SetRenderState(device, GX_RS_ALPHABLENDENABLE, entry->copying ? 0 : 1);
    if (entry->copying) {
        Gx_SetRenderState(device, GX_RS_SEPARATEALPHABLENDENABLE, 0);
        Gx_SetRenderState(device, GX_RS_DESTBLEND, GX_BLEND_ZERO);
        Gx_SetRenderState(device, GX_RS_SRCBLEND, GX_BLEND_ONE);
    } else if (entry->inverting) {
        Gx_SetRenderState(device, GX_RS_SEPARATEALPHABLENDENABLE, 0);
        Gx_SetRenderState(device, GX_RS_DESTBLEND, GX_BLEND_INVSRCALPHA);
        Gx_SetRenderState(device, GX_RS_SRCBLEND, GX_BLEND_INVDESTCOLOR);
    } else if (entry->premultiplied) {
        Gx_SetRenderState(device, GX_RS_SEPARATEALPHABLENDENABLE, 0);
        Gx_SetRenderState(device, GX_RS_DESTBLEND, GX_BLEND_INVSRCALPHA);
        Gx_SetRenderState(device, GX_RS_SRCBLEND, GX_BLEND_ONE);
    } else {
        Gx_SetRenderState(device, GX_RS_SEPARATEALPHABLENDENABLE, 1);
        Gx_SetRenderState(device, GX_RS_DESTBLENDALPHA, GX_BLEND_ONE);
        Gx_SetRenderState(device, GX_RS_DESTBLEND, GX_BLEND_INVSRCALPHA);
        Gx_SetRenderState(device, GX_RS_SRCBLEND, GX_BLEND_SRCALPHA);
    }
}

void RB_DrawBatch(void) {
    ASSERT(rb.vertex_locked);
    ASSERT(rb.index_locked);
    gx_device_t *device = rb.device;
    if (rb.vertex_locked) {
        int32_t result = Gx_UnlockBuffer(rb.vertex_buffer, rb.vertices_written * (int32_t)sizeof(gx_vertex_t));
        if (result != GX_OK) {
            Win_ReportAssert("RB_DrawBatch: Gx_UnlockVertexBuffer failed (%s)", RB_ErrorString(result));
        }
    }
    if (rb.index_locked) {
        int32_t result = Gx_UnlockBuffer(rb.index_buffer, rb.indices_written * 4);
        if (result != GX_OK) {
            Win_ReportAssert("RB_DrawBatch: Gx_UnlockIndexBuffer failed (%s)", RB_ErrorString(result));
        }
    }
    int ready = rb.vertex_locked && rb.index_locked;
    rb.vertex_locked = 0;
    rb.index_locked = 0;
    if (ready) {
        Gx_SetRenderState(device, GX_RS_LIGHTING, 0);
        Gx_SetRenderState(device, GX_RS_CULLMODE, GX_CULL_NONE);
        Gx_SetRenderState(device, GX_RS_SCISSORTESTENABLE, 1);
        Gx_SetRenderState(device, GX_RS_BLENDOP, GX_BLENDOP_ADD);
        Gx_SetRenderState(device, GX_RS_DITHERENABLE, 0);
        Gx_SetIndices(device, rb.index_buffer);
        Gx_SetStreamSource(device, rb.vertex_buffer);
        Gx_SetRenderState(device, GX_RS_COLORWRITEENABLE, 15);
        for (int32_t i = 0; i < rb.batch_count; i++) {
            const rb_batch_t *entry = &rb.batches[i];
            Gx_SetSamplerState(device, GX_SAMP_MINFILTER, entry->min_filter);
            Gx_SetSamplerState(device, GX_SAMP_MAGFILTER, entry->mag_filter);
            SetBlend(entry);
            Gx_SetTextureStageState(device, GX_TSS_COLOROP,
                                    entry->under_color ? GX_TOP_BLENDTEXTUREALPHAPM : GX_TOP_MODULATE);
            if (!entry->atlas) {
                Print_Printf("RB_DrawBatch: atlas is NULL\n");
                continue;
            }
            Gx_SetTexture(device, entry->atlas->texture);
            Gx_SetSamplerState(device, GX_SAMP_ADDRESSU, entry->address);
            Gx_SetSamplerState(device, GX_SAMP_ADDRESSV, entry->address);
            int32_t primitives = 0;
            switch (entry->type) {
            case GX_PT_TRIANGLELIST:
                primitives = entry->index_count / 3;
                break;
            case GX_PT_LINELIST:
                primitives = entry->index_count / 2;
                break;
            case GX_PT_LINESTRIP:
                primitives = entry->index_count - 1;
                break;
            default:
                BUG();
                continue;
            }
            if (primitives < 1) {
                continue;
            }
            // The parts drawn again share no pixel, so a batch drawn once in
            // each keeps every pixel's order of primitives.
            gx_rect_t whole = {entry->x0, entry->y0, entry->x1, entry->y1};
            int partial = rb.damage_active && rb.drawing_back_buffer;
            int32_t parts = partial ? rb.damage.count : 1;
            for (int32_t part = 0; part < parts; part++) {
                gx_rect_t scissor = partial ? RB_IntersectRect(&whole, &rb.damage.rects[part]) : whole;
                if (scissor.x1 <= scissor.x0) {
                    continue;
                }
                Gx_SetScissorRect(device, &scissor);
                Gx_DrawIndexedPrimitive(device, entry->type, entry->first_vertex, entry->vertex_count,
                                        entry->first_index, primitives);
                rb.stats.draw_calls++;
                rb.stats.primitives += primitives;
            }
        }
        Gx_SetRenderState(device, GX_RS_SCISSORTESTENABLE, 0);
    }
    rb.vertices_written = 0;
    rb.indices_written = 0;
    rb.batch_count = 0;
}

// The first draw with a new combination of states makes the driver build
// code for it (a software rasteriser compiles a shader for every blend,
// filter and texture format it meets: tens of milliseconds). The canvas
// first copies tiles out of the tile atlas in the first stroke's frame, so
// that frame paid for it. Drawing a tile once in each way the canvas does,
// through the same batching and states, builds the code ahead. The target
// is a small texture of its own, thrown away at once: nothing on screen and
// no picture the program keeps is drawn into.
#define PREPARE_TARGET_SIZE 16

int RB_PrepareTileDraws(void) {
    if (!rb.device || rb.lost || rb.tile_count < 1 || rb.vertex_locked || rb.index_locked) {
        return 0;
    }
    gx_texture_t *texture = nullptr;
    if (Gx_CreateTexture(rb.device, PREPARE_TARGET_SIZE, PREPARE_TARGET_SIZE, GX_USAGE_RENDERTARGET, GX_POOL_DEFAULT,
                         &texture) != GX_OK) {
        return 0;
    }
    gx_surface_t *surface = nullptr;
    Gx_GetSurfaceLevel(texture, &surface);
    int32_t drawing_back_buffer = rb.drawing_back_buffer;
    rb.drawing_back_buffer = 0;
    Gx_SetRenderTarget(rb.device, surface);
    RB_BeginBatch();
    // As the canvas draws tiles into a cleared texture, over their old pixels
    // in one it keeps, and over the paper in one pass.
    static const uint32_t canvas_flags[] = {RF_PREMULTIPLIED | RF_POINT_MIN | RF_POINT_MAG,
                                            RF_COPY | RF_POINT_MIN | RF_POINT_MAG,
                                            RF_COPY | RF_UNDER_COLOR | RF_POINT_MIN | RF_POINT_MAG};
    const float size = (float)PREPARE_TARGET_SIZE;
    const r_vertex_t quad[4] = {{0, 0, 0, 0, 255, 255, 255, 255},
                                {size, 0, 1, 0, 255, 255, 255, 255},
                                {size, size, 1, 1, 255, 255, 255, 255},
                                {0, size, 0, 1, 255, 255, 255, 255}};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t flags : canvas_flags) {
        rc_primitive_t header = {};
        header.kind = RC_TRIANGLES;
        header.flags = flags;
        header.image = 0;  // the first tile slot
        header.clip_x1 = PREPARE_TARGET_SIZE;
        header.clip_y1 = PREPARE_TARGET_SIZE;
        header.vertex_count = 4;
        header.index_count = 6;
        RB_DrawPrimitive(&header, quad, indices);
    }
    RB_DrawBatch();
    rb.drawing_back_buffer = drawing_back_buffer;
    Gx_ReleaseSurface(surface);
    Gx_ReleaseTexture(texture);
    return 1;
}
