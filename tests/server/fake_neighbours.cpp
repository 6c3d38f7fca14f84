// Stand-ins for the neighbours of the persistence code that are not built
// yet (kernels, dabs, image import). Tests only: the
// documents they drive never paint or import.
#include <string.h>

#include "server/sv_local.h"
#include "server/sv_display.h"

void SV_KernelFillColor(sv_row_job_t *job, void *parameters) {
    for (int32_t i = 0; i < job->width; i++) {
        memcpy(job->row + 4 * i, parameters, 8);
    }
}
void SV_KernelScaleAlpha(sv_row_job_t *, void *) {}
void SV_KernelCopyRow(sv_row_job_t *, void *) {}
void SV_KernelBlendSource(sv_row_job_t *, void *) {}
void BR_FreeDab(dab_t *) {}
// The driver paints no strokes: no layer holds a live stroke tile.
im_q14_t *BR_BlendTileRow(stroke_tile_t *, int32_t, int32_t, int32_t, int32_t, im_q14_t *dst) { return dst; }
int SV_LoadImportImage(const char16_t *) { return 0; }
int SV_ImportImageAsLayer(void) { return 0; }
