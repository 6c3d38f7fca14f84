// Neighbours of the engine that the display modules pull in from the engine
// library; the benchmarks have no selection, no strokes and no storage.
#include <string.h>

#include "server/sv_display.h"

void SV_SendRequest(int32_t, int32_t) {}
void SV_KernelFillColor(sv_row_job_t *, void *) {}
void SV_KernelScaleAlpha(sv_row_job_t *, void *) {}
void SV_KernelCopyRow(sv_row_job_t *, void *) {}
void SV_KernelBlendSource(sv_row_job_t *, void *) {}
int SH_TestSpan(shape_t *, int32_t, int32_t, int32_t, int32_t) { return 1; }
void SH_GetLevelBounds(const shape_t *, int32_t, int32_t bounds[4]) { memset(bounds, 0, 16); }
void BR_FreeDab(dab_t *) {}
void SH_ReleaseShape(shape_t *) {}
void SH_RetainShape(shape_t *) {}
static int16_t span_row[SV_TILE_SIZE + 1];
const int16_t *sh_span_full = span_row;
const int16_t *sh_span_empty = span_row;
const int16_t *SH_GetSpan(const shape_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return span_row; }
im_q14_t *BR_BlendTileRow(stroke_tile_t *, int32_t, int32_t, int32_t, int32_t, im_q14_t *dst) { return dst; }
cvar_t sv_debug_upload;
