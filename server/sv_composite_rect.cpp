// Rectangle requests: a rectangle of any size at one depth, composed node by
// node into the caller's buffer. The caller drives a request again until no
// node is missing.
#include "server/sv_display.h"

#include <string.h>

#include "win/win_misc.h"

// Walks the node tree down from a given node, skips what lies outside the canvas rectangle or the
// frame, and at the requested depth composes each remaining tile and copies its overlap into the
// caller's buffer. SV_SampleRectNode returns 1 for done and 0 for not ready; SV_SampleRect turns
// that into a count of missing nodes summed over the tree. The request's rect is in samples at its
// level, while canvas_rect is in canvas units.
int SV_SampleRectNode(sv_rect_request_t *request, int32_t key, int32_t depth) {
    int32_t mins[2], maxs[2];
    SV_NodeRect(mins, maxs, key, depth);
    int32_t level = request->level;
    int32_t nx = mins[0] >> level, ny = mins[1] >> level;
    int32_t r0[2] = {request->rect[0] - nx, request->rect[1] - ny};
    int32_t r1[2] = {request->rect[2] - nx, request->rect[3] - ny};
    for (int axis = 0; axis < 2; axis++) {
        r0[axis] = r0[axis] < 0 ? 0 : r0[axis];
        r1[axis] = r1[axis] > SV_TILE_SIZE ? SV_TILE_SIZE : r1[axis];
    }
    if (r1[0] <= r0[0] || r1[1] <= r0[1]) {
        return 1;  // nothing of the request lies in this node
    }
    sv_surface_t view;
    sv_surface_t *result =
        SV_CompositeTile(&view, request->snapshot, request->mode, key, depth, r0, r1, request->flags & SV_RECT_REQUEST);
    if (result == nullptr) {
        return 0;
    }
    // The view's box may be larger than the part asked for, since a node's own surface can come
    // back uncut.
    int32_t x0 = result->x0 > r0[0] ? result->x0 : r0[0];
    int32_t x1 = result->x1 < r1[0] ? result->x1 : r1[0];
    int32_t y0 = result->y0 > r0[1] ? result->y0 : r0[1];
    int32_t y1 = result->y1 < r1[1] ? result->y1 : r1[1];
    if (x1 <= x0 || y1 <= y0) {
        ASSERT(x1 > x0 && y1 > y0);
        return 1;
    }
    // Without a buffer the call still composes, so it reports readiness and can send load
    // requests.
    if (request->buffer == nullptr) {
        return 1;
    }
    for (int32_t y = y0; y < y1; y++) {
        int16_t *dst = request->buffer + (int64_t)(ny + y - request->rect[1]) * request->pitch +
                       (int64_t)(nx + x0 - request->rect[0]) * 4;
        memcpy(dst, result->pixels + (int64_t)y * result->pitch + 4 * x0, (size_t)(x1 - x0) * 4 * sizeof(int16_t));
    }
    return 1;
}

int32_t SV_SampleRect(sv_rect_request_t *request, int32_t key, int32_t depth) {
    int32_t mins[2], maxs[2];
    if (!SV_NodeRect(mins, maxs, key, depth)) {
        return 0;
    }
    const int32_t *c = request->canvas_rect;
    if (maxs[0] <= c[0] || mins[0] >= c[2] || maxs[1] <= c[1] || mins[1] >= c[3]) {
        return 0;
    }
    if (!(request->flags & SV_RECT_NO_FRAME) && SV_IsNodeOutsideFrame(request->snapshot, key, depth)) {
        return 0;
    }
    if (depth >= request->depth) {
        return 1 - SV_SampleRectNode(request, key, depth);
    }
    int32_t missing = 0;
    for (int32_t q = 0; q < 4; q++) {
        // The child number goes above the parent's bits: key 1 at depth 1 with q = 2 gives 1 | 2
        // << 2 = 9. A missing child does not stop the others, so one pass can request them all.
        missing += SV_SampleRect(request, key | (q << (2 * depth)), depth + 1);
    }
    return missing;
}
