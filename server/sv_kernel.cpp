// The row driver of work links and the plain row kernels. Pixels are
// premultiplied Q14; products are 32-bit and shift right arithmetically.
#include "server/sv_local.h"

#include <string.h>

#include "brush/sh_span.h"
#include "utilities/blend.h"
#include "win/win_misc.h"

// A partly selected row is worked on a copy, then blended back under the
// coverage so that the unselected part keeps its old pixels.
static int16_t masked_row[SV_TILE_SIZE * 4];

// Runs the link's kernel on each row of the job, limited to a selection when one applies. Each row
// takes one of three ways: skipped when nothing in it is selected, worked in place when all of it
// is, or worked in masked_row and blended back. Partly selected rows share that one static buffer,
// so a kernel must not call back into this function.
void SV_KernelRows(sv_tile_job_t *job, snapshot_t *snapshot, snapshot_t *source_snapshot, sv_link_t *link) {
    ASSERT(link->row_kernel != nullptr);
    if (link->row_kernel == nullptr) {
        return;
    }
    snapshot_t *mask = nullptr;
    if (!(link->flags & SV_LINK_NO_SELECTION)) {
        mask = (link->flags & SV_LINK_SOURCE_SELECTION) ? source_snapshot : snapshot;
    }
    // Inversion needs both the link's flag and bit 0 of the mask's selectionFlags. Without a shape
    // it has no effect, and all rows count as wholly selected.
    int inverted = (link->flags & SV_LINK_NO_INVERTED_SELECTION) && mask != nullptr && (mask->selectionFlags & 1);
    const shape_t *shape = mask != nullptr ? mask->selection : nullptr;

    sv_row_job_t row;
    row.width = job->width;
    row.depth = job->depth;
    row.level = job->level;
    row.sample_size = job->sample_size;
    row.x = job->x;
    memcpy(row.clear, link->clear, sizeof(row.clear));
    row.data = link->data;
    row.name = link->name;
    row.stroke_tile = job->stroke_tile;
    for (int32_t r = 0; r < job->height; r++) {
        int16_t *pixels = job->dst + (int64_t)r * job->dst_pitch;
        row.y = job->y + r;
        row.row = pixels;
        // Stays null when the job has no source; kernels that read it test for that.
        row.source = job->src != nullptr ? (int16_t *)job->src + (int64_t)r * job->src_pitch : nullptr;
        const int16_t *span = nullptr;
        if (shape != nullptr) {
            span = SH_GetSpan(shape, job->level, row.x, row.y, mask->selectSpread, mask->selectBlur, 0);
            // The two sentinel spans are compared by address. Under inversion their roles swap: a
            // full span then means that nothing is left to change.
            if (span == (inverted ? sh_span_full : sh_span_empty)) {
                continue;
            }
            if (span == sh_span_full || span == sh_span_empty) {
                span = nullptr;  // wholly selected
            }
        }
        if (span == nullptr) {
            link->row_kernel(&row, link->parameters);
            continue;
        }
        int32_t count = job->width < SV_TILE_SIZE ? job->width : SV_TILE_SIZE;
        // The copy starts with the old pixels because kernels such as SV_KernelScaleAlpha read the
        // row they change.
        memcpy(masked_row, pixels, sizeof(int16_t) * 4 * count);
        row.row = masked_row;
        link->row_kernel(&row, link->parameters);
        if (inverted) {
            SV_MaskRowInverted(masked_row, pixels, span, count);
        } else {
            SV_MaskRow(masked_row, pixels, span, count);
        }
        memcpy(pixels, masked_row, sizeof(int16_t) * 4 * count);
    }
}

// The parameters hold one whole pixel, four 16-bit channels in 8 bytes; memcpy reads it without
// asking for 8-byte alignment.
void SV_KernelFillColor(sv_row_job_t *job, void *parameters) {
    uint64_t color;
    memcpy(&color, parameters, sizeof(color));
    for (int32_t i = 0; i < job->width; i++) {
        memcpy(job->row + 4 * i, &color, sizeof(color));
    }
}

void SV_KernelFillClear(sv_row_job_t *job, void *) {
    for (int32_t i = 0; i < job->width; i++) {
        memcpy(job->row + 4 * i, job->clear, sizeof(job->clear));
    }
}

// Colour and alpha shrink by the same Q14 factor, which keeps the pixel premultiplied. With k
// 8192, a channel of 1001 becomes 500, as the shift rounds down.
void SV_KernelScaleAlpha(sv_row_job_t *job, void *parameters) {
    int32_t k = *(const int16_t *)parameters;
    int16_t *p = job->row;
    for (int32_t i = 0; i < job->width * 4; i++) {
        p[i] = (int16_t)((p[i] * k) >> 14);
    }
}

// Reads block->pixels from its start whatever job->y is, so the same pixels are blended onto each
// row that shares the block.
void SV_KernelBlendRow(sv_row_job_t *job, void *parameters) {
    const sv_blend_row_t *block = (const sv_blend_row_t *)parameters;
    Blend_Row((im_q14_t *)job->row, (const im_q14_t *)block->pixels, BLEND_NORMAL, 1.0f, job->width, block->flags);
}

// Erasing the background fades toward its clear colour by the same amount
// the pixel loses, so the result stays a valid premultiplied pixel.
void SV_KernelEraseToClear(sv_row_job_t *job, void *parameters) {
    int32_t amount = *(const int16_t *)parameters;
    int32_t k = 0x4000 - amount;
    int16_t *p = job->row;
    // Only an opaque clear colour is faded in; with any other the pixel simply fades toward zero.
    // For amount 4096, k is 12288: a channel of 8000 over a clear value of 16384 becomes 6000 +
    // 4096 = 10096.
    if (job->clear[3] == 0x4000) {
        int16_t add[4];
        for (int c = 0; c < 4; c++) {
            add[c] = (int16_t)((job->clear[c] * amount) >> 14);
        }
        for (int32_t i = 0; i < job->width; i++) {
            for (int c = 0; c < 4; c++) {
                p[4 * i + c] = (int16_t)(((p[4 * i + c] * k) >> 14) + add[c]);
            }
        }
    } else {
        for (int32_t i = 0; i < job->width * 4; i++) {
            p[i] = (int16_t)((p[i] * k) >> 14);
        }
    }
}

// Without a source the row keeps its pixels.
void SV_KernelCopyRow(sv_row_job_t *job, void *) {
    ASSERT(job->source != nullptr);
    if (job->source != nullptr) {
        memcpy(job->row, job->source, sizeof(int16_t) * 4 * job->width);
    }
}

// Unlike SV_KernelBlendRow, this takes mode and opacity from its parameters and a source that
// advances with the rows.
void SV_KernelBlendSource(sv_row_job_t *job, void *parameters) {
    const sv_blend_source_t *blend = (const sv_blend_source_t *)parameters;
    ASSERT(job->source != nullptr);
    if (job->source != nullptr) {
        Blend_Row((im_q14_t *)job->row, (const im_q14_t *)job->source, blend->mode, blend->opacity, job->width,
                  blend->flags);
    }
}
