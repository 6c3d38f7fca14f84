// Stand-ins for the neighbours of the persistence code that are not built
// yet (kernels, dabs, image import). Tests only: the
// documents they drive never paint or import.
#include <string.h>

#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "utilities/mem_heap.h"

void SV_KernelFillColor(sv_row_job_t *job, void *parameters) {
    for (int32_t i = 0; i < job->width; i++) {
        memcpy(job->row + 4 * i, parameters, 8);
    }
}
void SV_KernelScaleAlpha(sv_row_job_t *, void *) {}
void SV_KernelCopyRow(sv_row_job_t *, void *) {}
void SV_KernelBlendSource(sv_row_job_t *, void *) {}
void SV_KernelPastePixels(sv_row_job_t *, void *) {}
void SV_KernelFillClear(sv_row_job_t *, void *) {}
void BR_FreeDab(dab_t *) {}

// Compositing and the sample job's end are not built yet: a rectangle
// request finds every tile and composes flat opaque grey.
int32_t SV_SampleRect(sv_rect_request_t *request, int32_t, int32_t) {
    for (int32_t y = request->canvas_rect[1]; y < request->canvas_rect[3]; y++) {
        int16_t *row = request->buffer + (int64_t)(y - request->canvas_rect[1]) * request->pitch;
        for (int32_t x = 0; x < request->canvas_rect[2] - request->canvas_rect[0]; x++) {
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 8192;
            row[x * 4 + 3] = 16384;
        }
    }
    return 0;
}

int32_t SV_ExportCompositeMode(void) { return 0; }

void SV_CancelSample(void) {
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        Heap_LockedFree(sv_sample.rects[i].done);
        if (sv_sample.rects[i].pixels != nullptr) {
            Heap_LockedFree(sv_sample.rects[i].pixels);
        }
    }
    sv_sample.rect_count = 0;
    sv_sample.kind = SAMPLE_NONE;
}
