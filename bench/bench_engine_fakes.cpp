// Neighbours of the engine that the display modules pull in from the engine
// library; the benchmarks have no strokes and no storage.
#include <string.h>

#include "server/sv_display.h"

void SV_SendRequest(int32_t, int32_t) {}
void SV_KernelFillColor(sv_row_job_t *, void *) {}
void SV_KernelScaleAlpha(sv_row_job_t *, void *) {}
void SV_KernelCopyRow(sv_row_job_t *, void *) {}
void SV_KernelBlendSource(sv_row_job_t *, void *) {}
void BR_FreeDab(dab_t *) {}
im_q14_t *BR_BlendTileRow(stroke_tile_t *, int32_t, int32_t, int32_t, int32_t, im_q14_t *dst) { return dst; }
cvar_t sv_debug_upload;
