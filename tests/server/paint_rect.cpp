/*
 * Fills in a link's bounds, kernel and colour, then queues it as the last step.
 */
#include "tests/server/paint_rect.h"

#include <string.h>

#include "server/sv_local.h"

void PaintRect(layer_t *layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const int16_t color[4]) {
    sv_link_t *link = SV_CreateLink(layer, 0, SV_LINK_NO_FRAME);
    link->bounds[0] = x0;
    link->bounds[1] = y0;
    link->bounds[2] = x1;
    link->bounds[3] = y1;
    link->row_kernel = SV_KernelFillColor;
    // Copied into the link, so the caller's array need not outlive this call.
    memcpy(link->parameters, color, 4 * sizeof(int16_t));
    SV_QueueLink(link);
}
