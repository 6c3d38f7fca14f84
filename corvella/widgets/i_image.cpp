// The image item: an image at its natural size from the content box's
// corner, optionally over a chessboard that shows where it is transparent.
// Its owner makes the widget, attaches the record and sets the handler; a
// widget whose record is not an image record is a fault of that owner.
#include "corvella/widgets/i_local.h"

static void Paint(widget_t *widget, const i_image_t *item) {
    int32_t w = widget->size[WG_BOX_CONTENT].width, h = widget->size[WG_BOX_CONTENT].height;
    r_color_t tint = {item->tint[0], item->tint[1], item->tint[2]};
    if (item->chessboard) {
        r_image_t *board = R_ChessboardImage(4, 204);
        if (board && board->width > 0 && board->height > 0) {
            // Whole tiles, and the ones at the right and bottom edges cut.
            for (int32_t y = 0; y < h; y += board->height) {
                for (int32_t x = 0; x < w; x += board->width) {
                    int32_t tw = w - x < board->width ? w - x : board->width;
                    int32_t th = h - y < board->height ? h - y : board->height;
                    R_DrawImageStretched(x, y, tw, th, board, &tint, 1.0f);
                }
            }
        }
    }
    if (item->image) {
        R_DrawImage(0, 0, item->image, &tint, 1.0f, 0);
    }
}

int32_t I_ImageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_PAINT) {
        const i_image_t *item = (const i_image_t *)WG_GetDataSized(widget, (int32_t)sizeof(i_image_t));
        if (item) {
            Paint(widget, item);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
