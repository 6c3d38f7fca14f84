// Off-screen transitions and the render-target pool. What must never
// happen: two widgets of one frame painted into the same target (the second
// would overwrite the first before it is composited), or a target switch
// left unbalanced. A pooled target is taken at most once per frame, and the
// switch back is made by the same paint call that switched away.
#include <math.h>

#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_extern.h"
#include "corvella/widgets/wg_local.h"
#include "utilities/mem_hunk.h"
#include "utilities/mt_system.h"

// Paints a widget into a pooled render target and then draws that target as one quad, moved,
// scaled or faded by the widget's transition. WG_BeginOffscreen picks a target, switches to it and
// hands back the previous one; after the painting, WG_CompositeOffscreen needs both to switch back
// and draw. The pool is a linked list searched by exact size, and its nodes also remember how far
// the painting was shifted, which nested off-screen widgets need. Shut-down frees the images but
// keeps the nodes for reuse.
struct wg_pool_node_t {
    wg_pool_node_t *next;
    r_image_t *image;
    int32_t offset_x, offset_y;
    int32_t frame;  // the frame in which it was last taken
};

static wg_pool_node_t *pool_first;
static wg_pool_node_t *pool_last;
static wg_pool_node_t *pool_spare;  // nodes of a pool given up at shut-down

// Must itself be a power of two, so that the doubling in WG_OffscreenSide lands on it exactly.
#define TARGET_LIMIT 4096

// Rounding up lets widgets of similar size share targets: with a margin of 16, outer sides of 300
// and 400 need 332 and 432, and both get 512.
int32_t WG_OffscreenSide(int32_t outer, int32_t monitor, int32_t pow2_only) {
    int32_t margin = metric_offscreen_margin;
    int32_t wanted = outer + 2 * margin;
    wanted = wanted > 256 ? wanted : 256;
    if (pow2_only || wanted <= TARGET_LIMIT) {
        int32_t side = 2;
        while (side < wanted && side < TARGET_LIMIT) {
            side *= 2;
        }
        return side < wanted ? TARGET_LIMIT : side;
    }
    return monitor + 2 * margin >= TARGET_LIMIT ? monitor + 2 * margin : TARGET_LIMIT;
}

static wg_pool_node_t *FindNode(const r_image_t *image) {
    for (wg_pool_node_t *n = pool_first; n; n = n->next) {
        if (n->image == image) {
            return n;
        }
    }
    return nullptr;
}

// Does not mark the node as taken; the caller must stamp its frame, or the next call in this frame
// could return it again.
static wg_pool_node_t *TakeNode(int32_t width, int32_t height) {
    for (wg_pool_node_t *n = pool_first; n; n = n->next) {
        if (n->image->width == width && n->image->height == height && n->frame != win_frame_count) {
            return n;
        }
    }
    // Created before any node is touched, so a failure leaves both lists as they were.
    r_image_t *image = R_CreateRenderTarget("render-target", width, height);
    if (!image) {
        return nullptr;
    }
    wg_pool_node_t *node = pool_spare;
    if (node) {
        pool_spare = node->next;
    } else {
        node = (wg_pool_node_t *)Hunk_Alloc(sizeof(wg_pool_node_t));
    }
    *node = {};
    // Clearing the node also cut its old link; otherwise the pool's tail would run on into the
    // spare list.
    node->image = image;
    if (pool_last) {
        pool_last->next = node;
    } else {
        pool_first = node;
    }
    pool_last = node;
    return node;
}

// A null target on return means nothing was switched, and there is nothing to composite.
void WG_BeginOffscreen(widget_t *widget, r_image_t **previous_target, r_image_t **target) {
    *previous_target = r_target;
    *target = nullptr;
    WG_UpdateLayout(widget);
    // The OpenGL device takes textures of any size; the power-of-two rule
    // of devices that demand it never applies here.
    int32_t width = WG_OffscreenSide(widget->size[WG_BOX_OUTER].width, Win_GetMonitorWidth(), 0);
    int32_t height = WG_OffscreenSide(widget->size[WG_BOX_OUTER].height, Win_GetMonitorHeight(), 0);
    wg_pool_node_t *node = TakeNode(width, height);
    if (!node) {
        return;  // no target can be made: the widget is painted in place
    }
    int32_t margin = metric_offscreen_margin;
    node->frame = win_frame_count;
    // Moves the widget's outer corner to (margin, margin) in the target: with a margin of 16 and
    // x0 of 300 the shift is -284, so 300 lands on 16.
    node->offset_x = margin - widget->rect[WG_BOX_OUTER].x0;
    node->offset_y = margin - widget->rect[WG_BOX_OUTER].y0;
    *target = node->image;
    R_SetRenderTarget(node->image, 1);
    r_clip_top->origin_x = node->offset_x;
    r_clip_top->origin_y = node->offset_y;
    r_clip_top->x0 = r_clip_top->y0 = 0;
    r_clip_top->x1 = node->image->width;
    r_clip_top->y1 = node->image->height;
}

// Starts and ends gently: 0.25 gives about 0.16, 0.5 gives 0.5, and the pressed-in progress of
// 0.85 gives about 0.94.
static float Eased(float p) {
    if (p < 0) {
        return 0;
    }
    if (p >= 1) {
        return 1;
    }
    return 3 * p * p - 2 * p * p * p;
}

void WG_CompositeOffscreen(widget_t *widget, r_image_t *previous_target, r_image_t *target) {
    R_SetRenderTarget(previous_target, 0);
    R_PushClip(R_CLIP_TAG_OFFSCREEN);
    r_clip_top->offset_x = r_clip_top->offset_y = 0;
    r_clip_top->x0 = r_clip_top->y0 = 0;
    r_clip_top->x1 = previous_target ? previous_target->width : r_window_width;
    r_clip_top->y1 = previous_target ? previous_target->height : r_window_height;
    // The nearest clipping ancestor is enough, because its content clip is already cut by those
    // above it.
    for (widget_t *a = widget->parent; a; a = a->parent) {
        if (a->flags & WG_FLAG_CLIP_CHILDREN) {
            WG_UpdateLayout(a);
            const wg_rect_t *c = &a->clip[WG_BOX_CONTENT];
            r_rect_t clip = {c->x0, c->y0, c->x1, c->y1};
            R_SetClip(&clip);
            break;
        }
    }
    // When the previous target is itself pooled, its content is shifted, and the quad must be
    // shifted the same way. For the window both offsets are 0.
    const wg_pool_node_t *outer = previous_target ? FindNode(previous_target) : nullptr;
    int32_t ox = outer ? outer->offset_x : 0, oy = outer ? outer->offset_y : 0;
    int32_t m = metric_offscreen_margin;
    const wg_rect_t *r = &widget->rect[WG_BOX_OUTER];
    float left = (float)(r->x0 - m + ox), top = (float)(r->y0 - m + oy);
    float right = (float)(r->x1 + m + ox), bottom = (float)(r->y1 + m + oy);
    // Only part of the target is in use, 332 of 512 in the case of a 300 wide widget with a margin
    // of 16. Computed before the transition moves the corners, so a scaled quad still shows
    // exactly that part.
    float u1 = (right - left) / (float)target->width, v1 = (bottom - top) / (float)target->height;

    float e = Eased(widget->transition_progress);
    // With premultiplied blending alpha alone would not dim the colour, so both get the same
    // factor.
    float shade = e, alpha = e;
    float width = right - left, height = bottom - top;
    // Splitting the push along the diagonal keeps the proportions: a 300 by 400 quad pushed by 5
    // moves each corner 3 across and 4 down or up. The test guards against dividing by zero.
    float diagonal = sqrtf(width * width + height * height);
    float ux = diagonal > 0 ? width / diagonal : 0, uy = diagonal > 0 ? height / diagonal : 0;
    float push = (float)metric_transition_push * (1 - e);
    switch (widget->transition) {
    case WG_TRANSITION_SHRINK_FADE:
    case WG_TRANSITION_SHRINK:
        left -= push * ux, right += push * ux, top -= push * uy, bottom += push * uy;
        break;
    case WG_TRANSITION_GROW_FADE:
    case WG_TRANSITION_GROW:
        left += push * ux, right -= push * ux, top += push * uy, bottom -= push * uy;
        break;
    case WG_TRANSITION_FROM_RIGHT:
        left += 6 * (1 - e), right += 6 * (1 - e);
        break;
    case WG_TRANSITION_FROM_LEFT:
        left -= 6 * (1 - e), right -= 6 * (1 - e);
        break;
    case WG_TRANSITION_FROM_ABOVE:
        top -= (float)metric_transition_rise * (1 - e), bottom -= (float)metric_transition_rise * (1 - e);
        break;
    case WG_TRANSITION_FROM_BELOW:
        top += (float)metric_transition_rise * (1 - e), bottom += (float)metric_transition_rise * (1 - e);
        break;
    }
    // These two only change size; the other transitions also fade in with the progress.
    if (widget->transition == WG_TRANSITION_SHRINK || widget->transition == WG_TRANSITION_GROW) {
        shade = alpha = 1;
    }
    r_color_t color = {shade, shade, shade};
    R_DrawQuad((int32_t)lrintf(left), (int32_t)lrintf(top), (int32_t)lrintf(right), (int32_t)lrintf(bottom), 0, 0, u1, v1,
               target, &color, alpha, RF_PREMULTIPLIED);
    if (!FindNode(target)) {
        WG_ReportBug("wg_paint", 118);
    }
    R_PopClip(R_CLIP_TAG_OFFSCREEN);
}

void WG_ShutdownOffscreen(void) {
    for (wg_pool_node_t *n = pool_first; n; n = n->next) {
        R_FreeImage(n->image);
    }
    // Puts the whole pool in front of the spare nodes with one link; an empty pool has no tail to
    // link from.
    if (pool_last) {
        pool_last->next = pool_spare;
        pool_spare = pool_first;
    }
    pool_first = pool_last = nullptr;
}
