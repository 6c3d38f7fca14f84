// Stand-ins for the neighbours of the engine that are not built yet
// (dabs and stroke tiles, compositing, frame building, the
// sampling, flood and select stages, image import). Tests and benchmarks
// only: the documents they drive never stroke, import or draw, and
// their links read no source through compositing.
#include <string.h>

#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "utilities/mem_heap.h"
#include "server/sv_select_all.h"


void SV_MaskRow(int16_t *, const int16_t *, const int16_t *, int32_t) {}
void SV_MaskRowInverted(int16_t *, const int16_t *, const int16_t *, int32_t) {}
sv_surface_t *SV_CompositeTile(sv_surface_t *, snapshot_t *, int32_t, int32_t, int32_t, const int32_t *,
                               const int32_t *, int32_t) {
    return nullptr;
}
void SV_BuildUnionTrees(snapshot_t *, const sv_api_t *, int32_t, int32_t, int32_t) {}
void SV_BuildFrame(frame_t *, const sv_api_t *) {}
static sv_surface_t empty_surface = {nullptr, 512, 4, 128, 128, 0, 0, nullptr};
sv_surface_t *sv_empty_view = &empty_surface;
sv_surface_t *sv_background_view = nullptr;
uint64_t SV_SamplePoint(int32_t, float, float) { return 0; }
sv_node_t *SV_GetNodeForScan(int32_t) { return nullptr; }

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
