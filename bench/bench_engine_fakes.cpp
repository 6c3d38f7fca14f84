// Neighbours of the engine that the display modules pull in from the engine
// library; the benchmarks have no strokes and import nothing.
#include <string.h>

#include "server/sv_display.h"

void SV_KernelFillColor(sv_row_job_t *, void *) {}
void SV_KernelScaleAlpha(sv_row_job_t *, void *) {}
void SV_KernelCopyRow(sv_row_job_t *, void *) {}
void SV_KernelBlendSource(sv_row_job_t *, void *) {}
void BR_FreeDab(dab_t *) {}
// The real stroke-row blend brings the brush engine and its renderer with it.
im_q14_t *BR_BlendTileRow(stroke_tile_t *, int32_t, int32_t, int32_t, int32_t, im_q14_t *dst) { return dst; }
int SV_LoadImportImage(const char16_t *) { return 0; }
int SV_ImportImageAsLayer(void) { return 0; }
