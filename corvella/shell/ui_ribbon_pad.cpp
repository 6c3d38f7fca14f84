// The try-out pad in its plainest form: a checkered field the size asked
// for, where the scratchpad module draws the brush's strokes. The ribbon
// only needs the pad to exist under its balloon and take its room.
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_ribbon.h"

static int32_t PadProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_PAINT) {
        r_image_t *board = R_ChessboardImage(UI_Scale(8), 225);
        if (board) {
            R_DrawImageStretched(0, 0, WG_GetInnerWidth(widget), WG_GetInnerHeight(widget), board, nullptr, 1.0f);
        }
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

widget_t *UI_CreateScratchpad(widget_t *parent, brush_t *brush, int32_t width, int32_t height, int32_t slot) {
    (void)brush;
    (void)slot;
    widget_t *w = I_CreateWidget(parent, "scratchpad", PadProc);
    w->hit_testable = 0;
    WG_SetLeft(w, WG_EDGE_LEFT, 1);
    WG_SetRight(w, WG_EDGE_WIDTH, width);
    WG_SetTop(w, WG_EDGE_TOP, 1);
    WG_SetBottom(w, WG_EDGE_HEIGHT, height);
    return w;
}
